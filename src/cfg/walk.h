// Walkers over functions, blocks and instructions, the block orders they can
// apply first, block work lists and positions in a graph.
#ifndef ZOR_CFG_WALK_H
#define ZOR_CFG_WALK_H

#include "ir/cfg.h"

typedef void (*PFN_BLOCK_CALLBACK)(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// Blocks queued through psWorkListNext; the list owns none of them.
typedef struct BLOCK_WORK_LIST_TAG {
	CODEBLOCK *psHead;
	CODEBLOCK *psTail;
} BLOCK_WORK_LIST;

typedef enum CFG_POINT_TYPE_TAG : ZEL_UINT32 {
	// Before every instruction of the block.
	CFG_POINT_TYPE_START = 0,
	// At an instruction.
	CFG_POINT_TYPE_MIDDLE = 1,
	// After every instruction of the block.
	CFG_POINT_TYPE_END = 2,
} CFG_POINT_TYPE;

// Sub-orders of a MIDDLE point.
#define CFG_POINT_SUBORDER_SRCS 1U
#define CFG_POINT_SUBORDER_DESTS 2U

typedef struct CFG_POINT_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 eType;
	INST *psInst;
	ZEL_UINT32 uSubOrder;
} CFG_POINT;

// psStart NULL: the empty range.
typedef struct BLOCK_RANGE_TAG {
	CODEBLOCK *psStart;
	CODEBLOCK *psEnd;
} BLOCK_RANGE;

void DoOnCfgBlocks(ZOR_STATE *psState, CFG *psCfg, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure,
                   ZEL_BOOL bIncludeCallBlocks, void *pvUserData);
void DoOnAllFuncs(ZOR_STATE *psState, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure,
                  ZEL_BOOL bIncludeCallBlocks, void *pvUserData);
void DoOnProgramFuncs(ZOR_STATE *psState, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure, void *pvUserData,
                      ZEL_UINT32 eProgram);
void DoOnAllInsts(ZOR_STATE *psState, PFN_INST_CALLBACK pfInstCallback, void *pvUserData);

void AppendBlockToWorkList(BLOCK_WORK_LIST *psList, CODEBLOCK *psBlock);
CODEBLOCK *PopBlockFromWorkList(ZOR_STATE *psState, BLOCK_WORK_LIST *psList);

// Every function of the state, each after all of its callers (functions
// nobody calls in the order of the function list first); *puCount gets the
// number. The array is the caller's to free (ZorFreeArray). Calls must not
// recurse.
FUNC **OrderFunctionsCallersFirst(ZOR_STATE *psState, ZEL_UINT32 *puCount);

// Block orders.
void SortBlocksByLoopNesting(ZOR_STATE *psState, CFG *psCfg);
void LayoutBlockOrder(ZOR_STATE *psState, CFG *psCfg);
void SwapBlockPositions(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uIdxA, ZEL_UINT32 uIdxB);
ZEL_BOOL CanFallThrough(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psFrom, CODEBLOCK *psTo, ZEL_BOOL bNoExitTarget);

// Program points.
void GetRefPoint(ZOR_STATE *psState, const USEDEF *psUseDef, CFG_POINT *psPoint);
void InsertInstAfterPoint(ZOR_STATE *psState, const CFG_POINT *psPoint, INST *psInst);
void InsertInstBeforePoint(ZOR_STATE *psState, const CFG_POINT *psPoint, INST *psInst);
void GetPointBlockAndInst(ZOR_STATE *psState, const CFG_POINT *psPoint, CODEBLOCK **ppsBlock, INST **ppsInst);
void FindCommonDominatingPoint(ZOR_STATE *psState, CFG_POINT *psOut, const CFG_POINT *psA, const CFG_POINT *psB,
                               ZEL_BOOL bPostDom);
ZEL_BOOL PointDominates(ZOR_STATE *psState, const CFG_POINT *psA, const CFG_POINT *psB);

void MergeBlockRanges(ZOR_STATE *psState, BLOCK_RANGE *psRange, const BLOCK_RANGE *psOther);

#endif // ZOR_CFG_WALK_H
