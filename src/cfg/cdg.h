// Control dependences from the post-dominator tree: a compact table walked
// by an iterator, and the control-dependence graph of execution predication.
// Block D depends on the edge A -> S when D lies on the post-dominator-tree
// path from S up to, but not including, the immediate post-dominator of A.
#ifndef ZOR_CFG_CDG_H
#define ZOR_CFG_CDG_H

#include "data/stack.h"
#include "ir/cfg.h"

typedef struct CTRL_DEP_EDGE_TAG {
	// The successor S.
	CODEBLOCK *psDest;
	// The immediate post-dominator of the source.
	CODEBLOCK *psEndBlock;
	// The branching block A and the edge's index in it.
	CODEBLOCK *psSrc;
	ZEL_UINT32 uSuccIdx;
	ZOR_LIST_ENTRY sListEntry;
} CTRL_DEP_EDGE;

typedef struct CTRL_DEP_LIST_NODE_TAG {
	struct CTRL_DEP_LIST_NODE_TAG *psPrev;
	struct CTRL_DEP_LIST_NODE_TAG *psNext;
	CTRL_DEP_EDGE *psEdge;
} CTRL_DEP_LIST_NODE;

typedef struct CTRL_DEP_LIST_TAG {
	CTRL_DEP_LIST_NODE *psHead;
	CTRL_DEP_LIST_NODE *psTail;
} CTRL_DEP_LIST;

typedef struct CTRL_DEP_INFO_TAG {
	// Edges whose end block, respectively whose destination, is this block.
	ZEL_UINT32 uNumPathEnds;
	ZEL_UINT32 uNumPathStarts;
	ZEL_INT32 iOpenPaths;
	ZEL_UINT32 uSubtreeSize;
	CODEBLOCK *psListOwner;
	// Set: sDeps holds every edge the block depends on. Clear: only those
	// that start at it; the rest are in the lists of its subtree.
	ZEL_UINT32 bOwnList;
	CTRL_DEP_LIST sDeps;
	// Depth in the post-dominator tree; the exit is 0.
	ZEL_UINT32 uDepth;
} CTRL_DEP_INFO;

typedef struct CTRL_DEP_TABLE_TAG {
	// By uIdx.
	CTRL_DEP_INFO *asBlocks;
	ZEL_UINT32 uNumBlocks;
	// CTRL_DEP_EDGE records.
	ZOR_LIST sEdges;
} CTRL_DEP_TABLE;

typedef struct CTRL_DEP_ITERATOR_TAG {
	ZOR_STATE *psState;
	CTRL_DEP_TABLE *psTable;
	// {block, next child index}, made when a walk goes below the first list.
	ZOR_STACK *psStack;
	ZEL_UINT32 uDepthLimit;
	CODEBLOCK *psCurrent;
	CTRL_DEP_LIST_NODE *psListNode;
	// The result; NULL at the end.
	CTRL_DEP_EDGE *psEdge;
} CTRL_DEP_ITERATOR;

// Needs current post-dominators.
CTRL_DEP_TABLE *CalcControlDependences(ZOR_STATE *psState, CFG *psCfg);
void FreeControlDependences(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, CFG *psCfg);
// Walks the edges psBlock depends on: CtrlDepItr_Next until psEdge is NULL.
void CtrlDepItr_Init(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, CODEBLOCK *psBlock, CTRL_DEP_ITERATOR *psItr);
void CtrlDepItr_Next(CTRL_DEP_ITERATOR *psItr);

typedef enum CTRL_DEP_TYPE_TAG : ZEL_UINT32 {
	CTRL_DEP_TYPE_COND_BLOCK = 0,
	CTRL_DEP_TYPE_SWITCH_BLOCK = 1,
	CTRL_DEP_TYPE_REGION = 2,
	CTRL_DEP_TYPE_EXIT_BLOCK = 3,
} CTRL_DEP_TYPE;

struct CTRL_DEP_BLOCK_TAG;
struct CTRL_DEP_REGION_TAG;

// A list of graph nodes: region children or parent regions.
typedef struct CTRL_DEP_NODE_ENTRY_TAG {
	union {
		struct CTRL_DEP_BLOCK_TAG *psBlock;
		struct CTRL_DEP_REGION_TAG *psRegion;
	} u;
	ZOR_LIST_ENTRY sListEntry;
} CTRL_DEP_NODE_ENTRY;

#define CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, CTRL_DEP_NODE_ENTRY, sListEntry)

typedef struct CTRL_DEP_REGION_TAG {
	CTRL_DEP_TYPE eCtrlDepType;
	// Block nodes in order of discovery.
	ZOR_LIST sChildren;
	// The node of the branching block.
	struct CTRL_DEP_BLOCK_TAG *psParent;
} CTRL_DEP_REGION;

typedef struct CTRL_DEP_COND_TAG {
	// The condition's predicate number; 0xFFFFFFFF for an unconditional block.
	ZEL_UINT32 uPredNum;
	CTRL_DEP_REGION *psTrueSucc;
	CTRL_DEP_REGION *psFalseSucc;
} CTRL_DEP_COND;

typedef struct CTRL_DEP_SWITCH_SUCC_TAG {
	ZEL_UINT32 *auCaseValues;
	ZEL_UINT32 uNumCaseValues;
	ZEL_UINT32 bIsDefault;
	CTRL_DEP_REGION *psSucc;
} CTRL_DEP_SWITCH_SUCC;

typedef struct CTRL_DEP_SWITCH_TAG {
	ARG sSelector;
	ZEL_UINT32 uDefaultSucc;
	ZEL_UINT32 bStatic;
	ZEL_UINT32 uSuccCount;
	CTRL_DEP_SWITCH_SUCC *asSuccs;
} CTRL_DEP_SWITCH;

typedef struct CTRL_DEP_BLOCK_DATA_TAG {
	CODEBLOCK *psBlock;
	union {
		CTRL_DEP_COND sCond;
		CTRL_DEP_SWITCH sSwitch;
	} u;
	// With the create flag: the block's immediate dominator, set when the
	// block first joins a region.
	CODEBLOCK *psIDomOfFirst;
	// The regions the block belongs to.
	ZOR_LIST sParentRegions;
} CTRL_DEP_BLOCK_DATA;

typedef struct CTRL_DEP_BLOCK_TAG {
	CTRL_DEP_TYPE eCtrlDepType;
	union {
		CTRL_DEP_BLOCK_DATA sBlock;
	} u;
} CTRL_DEP_BLOCK;

typedef struct CTRL_DEP_GRAPH_TAG {
	CTRL_DEP_BLOCK *psRoot;
	ZEL_UINT32 uNumBlocks;
	// By uIdx.
	CTRL_DEP_BLOCK *asBlocks;
	// The create flag: blocks record their immediate dominator.
	ZEL_UINT32 bSetIDomOfFirst;
} CTRL_DEP_GRAPH;

// Needs current dominators and post-dominators.
CTRL_DEP_GRAPH *CDG_Create(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bCreate);
// The per-block step of CDG_Create (pvUserData is the graph).
void CDG_BuildBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
void CDG_Destroy(ZOR_STATE *psState, CTRL_DEP_GRAPH **ppsGraph);
void CDG_FreeNodeList(ZOR_STATE *psState, ZOR_LIST *psList);

#endif // ZOR_CFG_CDG_H
