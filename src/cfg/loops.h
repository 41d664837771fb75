// Natural loops with their back edges and their exit edges grouped by
// target, extended over blocks just outside a loop that can only flow back
// into one place; region moves and reachability for the predication stage.
#ifndef ZOR_CFG_LOOPS_H
#define ZOR_CFG_LOOPS_H

#include "ir/cfg.h"

// An edge {block, successor index}: the back edges and pending exits.
typedef EDGE_LIST_ENTRY LOOP_EDGE;

typedef struct LOOP_EXIT_EDGE_TAG {
	// The edge of the loop body that leads out.
	CODEBLOCK *psFrom;
	ZEL_UINT32 uSuccIdx;
	// The edge that finally leaves the extended loop towards the target.
	CODEBLOCK *psExitFrom;
	ZEL_UINT32 uExitSuccIdx;
	ZOR_LIST_ENTRY sListEntry;
	// The target record listing this edge.
	struct LOOP_EXIT_TARGET_TAG *psOwner;
	// Free for a pass that indexes the records: an order number and a link.
	ZEL_UINT32 uSeq;
	ZOR_LIST_ENTRY sIndexEntry;
} LOOP_EXIT_EDGE;

typedef struct LOOP_EXIT_TARGET_TAG {
	// A block outside the loop.
	CODEBLOCK *psTarget;
	// LOOP_EXIT_EDGE records.
	ZOR_LIST sEdges;
	ZOR_LIST_ENTRY sListEntry;
	// The exit-target list holding this record.
	ZOR_LIST *psOwnerList;
	// Free for a pass that indexes the records.
	ZOR_LIST_ENTRY sIndexEntry;
} LOOP_EXIT_TARGET;

typedef struct LOOP_INFO_TAG {
	CODEBLOCK *psHeader;
	// LOOP_EXIT_TARGET records in order of discovery.
	ZOR_LIST sExitTargets;
	// LOOP_EDGE records: every edge from a loop block to the header.
	ZOR_LIST sBackEdges;
	// Filled by the predication stage.
	struct LOOP_INFO_TAG *psEnclosingLoopInfo;
	ZEL_UINT32 bDone;
	ZOR_LIST_ENTRY sListEntry;
} LOOP_INFO;

typedef struct BLOCK_LIST_NODE_TAG {
	CODEBLOCK *psBlock;
	ZOR_LIST_ENTRY sListEntry;
} BLOCK_LIST_NODE;

#define LOOP_INFO_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, LOOP_INFO, sListEntry)
#define LOOP_EXIT_TARGET_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, LOOP_EXIT_TARGET, sListEntry)
#define LOOP_EXIT_EDGE_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, LOOP_EXIT_EDGE, sListEntry)
#define LOOP_EDGE_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, LOOP_EDGE, sListEntry)
#define BLOCK_LIST_NODE_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, BLOCK_LIST_NODE, sListEntry)

// Appends a LOOP_INFO to psLoopList for every loop header in psBlock's
// dominator subtree (inner loops first) and gives absorbed blocks their new
// innermost header. Run on the entry with dominators current; loop headers
// are recomputed first.
void FindNaturalLoops(ZOR_STATE *psState, CODEBLOCK *psBlock, ZOR_LIST *psLoopList);
// Frees every LOOP_INFO of the list with its exit targets and back edges.
void FreeLoopInfoList(ZOR_STATE *psState, ZOR_LIST *psLoopList);

// Records the edge (psBlock, uSuccIdx) as an exit; returns the new record,
// or NULL when the edge was already recorded.
LOOP_EXIT_EDGE *AddLoopExit(ZOR_STATE *psState, ZOR_LIST *psExitTargets, CODEBLOCK *psBlock, ZEL_UINT32 uSuccIdx);
void AddLoopExitEdge(ZOR_STATE *psState, ZOR_LIST *psExitTargets, CODEBLOCK *psTarget, CODEBLOCK *psFrom,
                     ZEL_UINT32 uSuccIdx, CODEBLOCK *psExitFrom, ZEL_UINT32 uExitSuccIdx);

// Moves every block reachable from psBlock, up to and including psStopBlock,
// that another graph owns into psCfg. psVisited (a block list) receives every
// block walked.
void MoveRegionToCfg(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psStopBlock, CODEBLOCK *psBlock, ZOR_LIST *psVisited);
// Whether psTo is reachable from psFrom through successors (psFrom itself counts).
ZEL_BOOL BlockReaches(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);

// Whether an operand has one value throughout every iteration of the loop
// headed by psLoopHeader: a constant, an element of an array of constants,
// or a temporary or predicate defined outside the loop (an input counts).
ZEL_BOOL IsArgLoopInvariant(ZOR_STATE *psState, const CODEBLOCK *psLoopHeader, const ARG *psArg);
// The header's one predecessor outside the loop; NULL when there is none
// or more than one.
CODEBLOCK *GetLoopPreheader(const CODEBLOCK *psLoopHeader);
// Every source, old destination value and the predicate are invariant.
ZEL_BOOL IsInstLoopInvariant(ZOR_STATE *psState, const CODEBLOCK *psLoopHeader, const INST *psInst);

void BlockList_Append(ZOR_STATE *psState, ZOR_LIST *psList, CODEBLOCK *psBlock);
void FreeBlockList(ZOR_STATE *psState, ZOR_LIST *psList);

#endif // ZOR_CFG_LOOPS_H
