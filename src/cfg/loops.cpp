// Natural loops with exit grouping.
//
// Membership of the walk, the absorbed set and the region is kept in
// per-block stamps rather than by scanning lists, so a graph with many loops
// costs the size of its loop bodies, and no walk recurses.
#include "cfg/loops.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/fixed_reg.h"
#include "ir/vec_array.h"

// Register arrays of this kind hold constants that no instruction of the
// main program writes.
constexpr ZEL_UINT32 INVARIANT_ARRAY_TYPE = 5U;

namespace {

// Working state for one FindNaturalLoops call, shared by the helpers below. The arrays are sized
// by the block count and reused for each loop. A stamp array marks a block as a member when its
// entry equals the current serial, so raising the serial empties the set without touching the
// array.
typedef struct NATURAL_LOOPS_TAG {
	ZOR_STATE *psState;
	CFG *psCfg;
	ZOR_LIST *psLoopList;
	ZEL_UINT32 uNumBlocks;
	// Per block by uIdx: the loop whose walk visited it, the loop that
	// absorbed it, the region it joined, the region whose pending list may
	// hold an edge into it.
	ZEL_UINT32 *auWalkStamp;
	ZEL_UINT32 *auAbsorbedStamp;
	ZEL_UINT32 *auRegionStamp;
	ZEL_UINT32 *auPendingStamp;
	// One bit per block heading a loop of the list.
	ZEL_UINT32 *auHasLoopInfo;
	// Raised before each loop is recorded, so live serials start at 1 and the zero-filled stamps
	// match no loop. That also makes 0 usable as a "not a member" value.
	ZEL_UINT32 uLoopSerial;
	// Raised for each region, on its own counter, because one loop can grow several regions.
	ZEL_UINT32 uRegionSerial;
	// The blocks of the loop walk, then of one region.
	CODEBLOCK **apsWalk;
	// Also the end of the worklist: WalkLoop appends blocks while it is still stepping through the
	// array.
	ZEL_UINT32 uWalkCount;
	CODEBLOCK **apsRegion;
	ZEL_UINT32 uRegionCount;

	// The loop being recorded.
	CODEBLOCK *psHeader;
	LOOP_INFO *psInfo;
	// Exit edges found by the first walk over the loop. It is not lowered when an exit is recorded
	// or its target absorbed, so CanAbsorb sees the same figure throughout the loop.
	ZEL_UINT32 uExitCount;
	// Exits found by the first walk and not yet recorded (LOOP_EDGE). A
	// block's exits sit together there; per block by uIdx, stamped with the
	// loop's serial, the first of them still pending.
	ZOR_LIST sPendingExits;
	ZEL_UINT32 *auPendingExitStamp;
	// Meaningful only where auPendingExitStamp holds the current loop serial; other entries may be
	// uninitialised or point to freed edges.
	LOOP_EDGE **apsPendingExitAt;
	// The region root's edges (X, k) and their target S.
	CODEBLOCK *psRegionFrom;
	// Together with psRegionFrom this is the edge by which the loop enters the region. Exits found
	// deeper in the region are recorded with it as their loop-side edge.
	ZEL_UINT32 uRegionSuccIdx;
	CODEBLOCK *psRegionRoot;
	// Edges waiting until every predecessor of their target is known (LOOP_EDGE).
	ZOR_LIST sRegionPending;
	// Per block by uIdx, for the loop being recorded (stamped with its
	// serial): its exit-target record there, and whether one of its exit
	// edges leaves from the block, or also starts there. Recording an exit
	// then scans the records only where a match may be.
	ZEL_UINT32 *auTargetStamp;
	// Read only behind a matching auTargetStamp, which is why the array is never cleared.
	LOOP_EXIT_TARGET **apsTargetAt;
	ZEL_UINT32 *auExitFromStamp;
	ZEL_UINT32 *auSelfExitStamp;
} NATURAL_LOOPS;

LOOP_EXIT_EDGE *RecordLoopExit(ZOR_STATE *psState, NATURAL_LOOPS *psNL, ZOR_LIST *psExitTargets, CODEBLOCK *psBlock,
                               ZEL_UINT32 uSuccIdx);
void RecordLoopExitEdge(ZOR_STATE *psState, NATURAL_LOOPS *psNL, ZOR_LIST *psExitTargets, CODEBLOCK *psTarget,
                        CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx, CODEBLOCK *psExitFrom, ZEL_UINT32 uExitSuccIdx);

// Every index into the per-block arrays should come from here or from a Tracked check, since uIdx
// is only meaningful within the owning graph.
ZEL_UINT32 IdxOf(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	ZOR_STATE *psState = psNL->psState;
	ZOR_ASSERT(psBlock->psOwner == psNL->psCfg && psBlock->uIdx < psNL->uNumBlocks);
	return psBlock->uIdx;
}

// Whether psDom (post-)dominates psBlock; constant time on the trees' numbering.
ZEL_BOOL TreeDominates(NATURAL_LOOPS *psNL, const CODEBLOCK *psDom, const CODEBLOCK *psBlock, ZEL_BOOL bPost)
{
	// Both must be blocks of the graph being searched.
	IdxOf(psNL, psDom);
	IdxOf(psNL, psBlock);
	// The two helpers take their blocks in opposite order. Callers of this function pass the
	// dominating block first in both cases.
	return bPost ? PostDominates(psNL->psState, psBlock, psDom) : Dominates(psNL->psState, psDom, psBlock);
}

ZEL_BOOL HasLoopInfo(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	return GetBit(psNL->auHasLoopInfo, IdxOf(psNL, psBlock));
}

ZEL_BOOL InRegion(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	return psNL->auRegionStamp[IdxOf(psNL, psBlock)] == psNL->uRegionSerial ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsAbsorbed(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	return psNL->auAbsorbedStamp[IdxOf(psNL, psBlock)] == psNL->uLoopSerial ? ZEL_TRUE : ZEL_FALSE;
}

// Appends at the tail. CollectLoopExits relies on this to keep the pending exits of one block next
// to each other.
LOOP_EDGE *NewLoopEdge(ZOR_STATE *psState, ZOR_LIST *psList, CODEBLOCK *psBlock, ZEL_UINT32 uSuccIdx)
{
	LOOP_EDGE *psEdge = ZorAllocType<LOOP_EDGE>(psState);
	std::memset(psEdge, 0, sizeof(*psEdge));
	psEdge->psBlock = psBlock;
	psEdge->uSuccIdx = uSuccIdx;
	AppendToListFixItrs(psList, &psEdge->sListEntry);
	return psEdge;
}

void DropLoopEdge(ZOR_STATE *psState, ZOR_LIST *psList, LOOP_EDGE *psEdge)
{
	RemoveFromListFixItrs(psList, &psEdge->sListEntry);
	ZorFree(psState, &psEdge, static_cast<ZEL_UINT32>(sizeof(LOOP_EDGE)));
}

// The destination is read from the block's successor array at each call, so the graph's edges must
// not change while a LOOP_EDGE is held.
CODEBLOCK *EdgeDest(const LOOP_EDGE *psEdge)
{
	return psEdge->psBlock->asSuccs[psEdge->uSuccIdx].psDest;
}

// Whether absorbing C would cross a loop nest.
ZEL_BOOL LoopHeaderChainEscapes(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
	// The block must be in the loop already or sit directly in the same enclosing loop as the
	// header. Anything deeper or further out would tear a block out of another loop.
	const CODEBLOCK *psHeaderOuter = psHeader->psLoopHeader;
	if (!BlockInLoop(psBlock, psHeader) && psBlock->psLoopHeader != psHeaderOuter) {
		return ZEL_TRUE;
	}
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		if (BlockInLoop(psSucc, psHeader) || psSucc->psLoopHeader == psHeaderOuter) {
			continue;
		}
		// The block itself heads a loop beside this one, and the successor lies directly in that
		// loop. This is not an escape, because the edge stays under the block's own header.
		if (psBlock->psLoopHeader == psHeaderOuter && psSucc->psLoopHeader == psBlock) {
			continue;
		}
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// Checks both the exits already recorded and those still pending, so the answer covers exits that
// the second walk has not reached yet. Its cost grows with the number of exits in both lists.
ZEL_BOOL ExitTargetPostDominates(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	for (ZOR_LIST_ENTRY *psEntry = psNL->psInfo->sExitTargets.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		if (TreeDominates(psNL, LOOP_EXIT_TARGET_FROM_ENTRY(psEntry)->psTarget, psBlock, ZEL_TRUE)) {
			return ZEL_TRUE;
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psNL->sPendingExits.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		if (TreeDominates(psNL, EdgeDest(LOOP_EDGE_FROM_ENTRY(psEntry)), psBlock, ZEL_TRUE)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Predecessors inside a loop headed by psBlock are allowed, because such a loop is entered through
// psBlock. Any other predecessor outside the loop would give the grown loop a second way in.
ZEL_BOOL PredsInLoopOrOwnLoop(const CODEBLOCK *psHeader, const CODEBLOCK *psBlock)
{
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
		if (!BlockInLoop(psPred, psHeader) && !BlockInLoop(psPred, psBlock)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// The tests a block outside the loop passes before the loop takes it in:
// psDom is the block whose dominance bounds the region, (psFrom, uSuccIdx)
// the edge that reaches it.
ZEL_BOOL CanAbsorb(NATURAL_LOOPS *psNL, const CODEBLOCK *psDom, const CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx,
                   const CODEBLOCK *psBlock)
{
	const CODEBLOCK *psHeader = psNL->psHeader;
	// A loop with exactly one exit edge takes nothing in. Otherwise the block must be dominated by
	// psDom, stay within the loop nest, have a successor, and not be post-dominated by an exit
	// target.
	if (psNL->uExitCount == 1 || !TreeDominates(psNL, psDom, psBlock, ZEL_FALSE) || LoopHeaderChainEscapes(psBlock, psHeader) ||
	    psBlock->uNumSuccs == 0 || ExitTargetPostDominates(psNL, psBlock)) {
		return ZEL_FALSE;
	}
	// A block that dominates the graph's exit lies on every path to it, so it is code that follows
	// the loop and not part of one way out.
	if (psNL->psCfg->psExit != NULL && TreeDominates(psNL, psBlock, psNL->psCfg->psExit, ZEL_FALSE)) {
		return ZEL_FALSE;
	}
	// The source is a two-way branch that either repeats the loop or leaves it. With uSuccIdx 0
	// the other edge is 1 - 0 = 1; if that one goes to the header, the block stays outside.
	if (psFrom->uNumSuccs == 2 && psFrom->asSuccs[1 - uSuccIdx].psDest == psHeader) {
		return ZEL_FALSE;
	}
	return PredsInLoopOrOwnLoop(psHeader, psBlock);
}

// Adds the block to the current region and, if it was outside the loop, to the loop. The caller
// must have checked that it is not in the region yet: with each block entered once, apsRegion
// cannot overflow.
void AbsorbBlock(NATURAL_LOOPS *psNL, CODEBLOCK *psBlock)
{
	ZEL_UINT32 uIdx = IdxOf(psNL, psBlock);
	psNL->auRegionStamp[uIdx] = psNL->uRegionSerial;
	psNL->apsRegion[psNL->uRegionCount++] = psBlock;
	if (!BlockInLoop(psBlock, psNL->psHeader)) {
		psNL->auAbsorbedStamp[uIdx] = psNL->uLoopSerial;
		// Changing the header chain makes BlockInLoop count the block as a member from here on,
		// for the rest of this loop and for the enclosing loops recorded later.
		psBlock->psLoopHeader = psNL->psHeader;
	}
}

// Records every pending region edge into psTarget as an exit (or just drops them).
void FlushPendingInto(NATURAL_LOOPS *psNL, const CODEBLOCK *psTarget, ZEL_BOOL bRecord)
{
	ZOR_STATE *psState = psNL->psState;
	// Without the stamp no pending edge leads to this target, so the list need not be scanned.
	if (psNL->auPendingStamp[IdxOf(psNL, psTarget)] != psNL->uRegionSerial) {
		return;
	}
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psNL->sRegionPending.psHead; psEntry != NULL; psEntry = psNext) {
		// Fetched first because dropping the edge frees the entry being visited.
		psNext = psEntry->psNext;
		LOOP_EDGE *psEdge = LOOP_EDGE_FROM_ENTRY(psEntry);
		if (EdgeDest(psEdge) != psTarget) {
			continue;
		}
		if (bRecord) {
			RecordLoopExitEdge(psState, psNL, &psNL->psInfo->sExitTargets, EdgeDest(psEdge), psNL->psRegionFrom,
			                   psNL->uRegionSuccIdx, psEdge->psBlock, psEdge->uSuccIdx);
		}
		DropLoopEdge(psState, &psNL->sRegionPending, psEdge);
	}
	// No edge into the target is left, and 0 never equals a live region serial. A second flush for
	// the same target returns at once.
	psNL->auPendingStamp[IdxOf(psNL, psTarget)] = 0;
}

// Called once every outside way into psBlock is known to come from the region. Blocks already in
// the loop join the region without further tests; others must pass CanAbsorb with the region root
// as the dominating block. On refusal this edge and all pending edges into psBlock become exits.
void TryAbsorbBlock(NATURAL_LOOPS *psNL, CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx, CODEBLOCK *psBlock)
{
	if (IsAbsorbed(psNL, psBlock) || BlockInLoop(psBlock, psNL->psHeader) ||
	    CanAbsorb(psNL, psNL->psRegionRoot, psFrom, uSuccIdx, psBlock)) {
		AbsorbBlock(psNL, psBlock);
		return;
	}
	RecordLoopExitEdge(psNL->psState, psNL, &psNL->psInfo->sExitTargets, psBlock, psNL->psRegionFrom,
	                   psNL->uRegionSuccIdx, psFrom, uSuccIdx);
	FlushPendingInto(psNL, psBlock, ZEL_TRUE);
}

// Grows the region that starts at the absorbed root over whatever flows
// only out of it.
void ExtendRegion(NATURAL_LOOPS *psNL, CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx, CODEBLOCK *psRoot)
{
	ZOR_STATE *psState = psNL->psState;
	// A new serial empties both the region set and the pending stamps. The pending list is already
	// empty, since each call drains it before returning.
	psNL->uRegionSerial++;
	psNL->uRegionCount = 0;
	psNL->psRegionFrom = psFrom;
	psNL->uRegionSuccIdx = uSuccIdx;
	psNL->psRegionRoot = psRoot;
	AbsorbBlock(psNL, psRoot);
	// The region array doubles as a breadth-first worklist: AbsorbBlock raises uRegionCount, so
	// blocks that join are visited in turn.
	for (ZEL_UINT32 uPos = 0; uPos < psNL->uRegionCount; uPos++) {
		CODEBLOCK *psY = psNL->apsRegion[uPos];
		for (ZEL_UINT32 uSucc = 0; uSucc < psY->uNumSuccs; uSucc++) {
			CODEBLOCK *psC = psY->asSuccs[uSucc].psDest;
			if (InRegion(psNL, psC)) {
				continue;
			}
			ZEL_BOOL bOtherEntry = ZEL_FALSE;
			for (ZEL_UINT32 uPred = 0; uPred < psC->uNumPreds; uPred++) {
				const CODEBLOCK *psPred = psC->asPreds[uPred].psDest;
				// Predecessors within a loop headed by psC do not count as other entries. They are
				// reached through psC, so waiting for them would keep psC out for good.
				if (!InRegion(psNL, psPred) && !BlockInLoop(psPred, psC)) {
					bOtherEntry = ZEL_TRUE;
					break;
				}
			}
			if (bOtherEntry) {
				// The edge waits, as the missing predecessor may still join. Say root R has
				// successors C and A, and A leads to C: R's edge to C is held back because A is
				// unknown, then A joins, and A's own edge to C finds every predecessor in the
				// region.
				NewLoopEdge(psState, &psNL->sRegionPending, psY, uSucc);
				psNL->auPendingStamp[IdxOf(psNL, psC)] = psNL->uRegionSerial;
				continue;
			}
			TryAbsorbBlock(psNL, psY, uSucc, psC);
			// If psC joined, the edges held back for it are now internal and are dropped
			// unrecorded. If it was refused, TryAbsorbBlock has already turned them into exits and
			// this does nothing.
			FlushPendingInto(psNL, psC, ZEL_FALSE);
		}
	}
	// What is left leads to blocks that kept an entry from elsewhere. Those edges leave the
	// region, so they are recorded as exits with the edge into the root as their loop side.
	while (psNL->sRegionPending.psHead != NULL) {
		LOOP_EDGE *psEdge = LOOP_EDGE_FROM_ENTRY(psNL->sRegionPending.psHead);
		CODEBLOCK *psC = EdgeDest(psEdge);
		if (!InRegion(psNL, psC)) {
			RecordLoopExitEdge(psState, psNL, &psNL->psInfo->sExitTargets, psC, psFrom, uSuccIdx, psEdge->psBlock,
			                   psEdge->uSuccIdx);
		}
		DropLoopEdge(psState, &psNL->sRegionPending, psEdge);
	}
	psNL->uRegionCount = 0;
}

// Only counts and queues the exits. Handling them must wait until the whole loop has been walked,
// because CanAbsorb depends on the full count and on all pending targets.
void CollectLoopExits(NATURAL_LOOPS *psNL, CODEBLOCK *psBlock)
{
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		if (BlockInLoop(psBlock->asSuccs[uSucc].psDest, psNL->psHeader)) {
			continue;
		}
		// An inner loop's exits are its own.
		if (psBlock != psNL->psHeader && HasLoopInfo(psNL, psBlock)) {
			continue;
		}
		LOOP_EDGE *psEdge = NewLoopEdge(psNL->psState, &psNL->sPendingExits, psBlock, uSucc);
		const ZEL_UINT32 uIdx = IdxOf(psNL, psBlock);
		// Only the first exit of the block is remembered; the others follow it directly in the
		// list.
		if (psNL->auPendingExitStamp[uIdx] != psNL->uLoopSerial) {
			psNL->auPendingExitStamp[uIdx] = psNL->uLoopSerial;
			psNL->apsPendingExitAt[uIdx] = psEdge;
		}
		psNL->uExitCount++;
	}
}

// Only the block's own run of pending exits is searched: scanning the whole
// list per edge is quadratic in a loop with many breaks.
void DropPendingExit(NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock, ZEL_UINT32 uSucc)
{
	const ZEL_UINT32 uIdx = IdxOf(psNL, psBlock);
	if (psNL->auPendingExitStamp[uIdx] != psNL->uLoopSerial) {
		return;
	}
	for (LOOP_EDGE *psEdge = psNL->apsPendingExitAt[uIdx]; psEdge != NULL;) {
		ZOR_LIST_ENTRY *psNextEntry = psEdge->sListEntry.psNext;
		LOOP_EDGE *psNext = psNextEntry != NULL ? LOOP_EDGE_FROM_ENTRY(psNextEntry) : NULL;
		// Pending exits are queued block by block, so an entry of a different block marks the end
		// of this block's run.
		if (psNext != NULL && psNext->psBlock != psBlock) {
			psNext = NULL;
		}
		if (psEdge->uSuccIdx == uSucc) {
			// The remembered start must move on before the edge is freed, or it would dangle. For
			// a block with exits at successors 0 and 2, dropping 0 moves the start to 2, and
			// dropping 2 clears the stamp.
			if (psEdge == psNL->apsPendingExitAt[uIdx]) {
				psNL->apsPendingExitAt[uIdx] = psNext;
				if (psNext == NULL) {
					psNL->auPendingExitStamp[uIdx] = 0;
				}
			}
			DropLoopEdge(psNL->psState, &psNL->sPendingExits, psEdge);
			return;
		}
		psEdge = psNext;
	}
}

// Sorts each successor edge of one loop block: edges to the header become back edges, edges that
// stay inside are ignored, and each remaining edge either starts a region or is recorded as an
// exit.
void ExtendLoopFromBlock(NATURAL_LOOPS *psNL, CODEBLOCK *psBlock)
{
	ZOR_STATE *psState = psNL->psState;
	CODEBLOCK *psHeader = psNL->psHeader;
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		if (psSucc == psHeader) {
			NewLoopEdge(psState, &psNL->psInfo->sBackEdges, psBlock, uSucc);
			continue;
		}
		// This also covers targets absorbed through an earlier edge. Their pending entries stay
		// queued until RecordLoop frees the list.
		if (BlockInLoop(psSucc, psHeader)) {
			continue;
		}
		if (psBlock != psHeader && HasLoopInfo(psNL, psBlock)) {
			continue;
		}
		// Must come before CanAbsorb. While the edge is still pending, its own destination counts
		// among the exit targets that the block is tested against.
		DropPendingExit(psNL, psBlock, uSucc);
		if (IsAbsorbed(psNL, psSucc) || CanAbsorb(psNL, psBlock, psBlock, uSucc, psSucc)) {
			ExtendRegion(psNL, psBlock, uSucc, psSucc);
		} else {
			RecordLoopExit(psState, psNL, &psNL->psInfo->sExitTargets, psBlock, uSucc);
		}
	}
}

// The loop's blocks: the header, the sources of its back edges from
// predecessor uFirstBackEdge on, then whatever reaches them without passing
// the header.
void WalkLoop(NATURAL_LOOPS *psNL, ZEL_UINT32 uFirstBackEdge)
{
	CODEBLOCK *psHeader = psNL->psHeader;
	psNL->uWalkCount = 0;
	// Marking the header first keeps it from being added again, and apsWalk never holds more than
	// one entry per block.
	psNL->auWalkStamp[IdxOf(psNL, psHeader)] = psNL->uLoopSerial;
	psNL->apsWalk[psNL->uWalkCount++] = psHeader;
	for (ZEL_UINT32 uPred = uFirstBackEdge; uPred < psHeader->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
		// Entry edges from outside are not dominated by the header and are passed over. A
		// self-loop adds nothing, as the header is already in the array.
		if (psPred == psHeader || !TreeDominates(psNL, psHeader, psPred, ZEL_FALSE)) {
			continue;
		}
		ZEL_UINT32 uIdx = IdxOf(psNL, psPred);
		if (psNL->auWalkStamp[uIdx] != psNL->uLoopSerial) {
			psNL->auWalkStamp[uIdx] = psNL->uLoopSerial;
			psNL->apsWalk[psNL->uWalkCount++] = psPred;
		}
	}
	// Starts behind the header, whose predecessors include the blocks that enter the loop.
	// Following them would pull in code from outside.
	for (ZEL_UINT32 uPos = 1; uPos < psNL->uWalkCount; uPos++) {
		CODEBLOCK *psBody = psNL->apsWalk[uPos];
		for (ZEL_UINT32 uPred = 0; uPred < psBody->uNumPreds; uPred++) {
			CODEBLOCK *psPred = psBody->asPreds[uPred].psDest;
			if (psPred == psHeader) {
				continue;
			}
			ZEL_UINT32 uIdx = IdxOf(psNL, psPred);
			if (psNL->auWalkStamp[uIdx] != psNL->uLoopSerial) {
				psNL->auWalkStamp[uIdx] = psNL->uLoopSerial;
				psNL->apsWalk[psNL->uWalkCount++] = psPred;
			}
		}
	}
}

// Records the loop headed by psHeader, if there is one. It finds a back edge, meaning a
// predecessor the header dominates, collects the body, queues its exits, and then absorbs or
// records each exit. Headers already on the list and blocks without a back edge are left alone.
void RecordLoop(NATURAL_LOOPS *psNL, CODEBLOCK *psHeader)
{
	ZOR_STATE *psState = psNL->psState;
	if (HasLoopInfo(psNL, psHeader)) {
		return;
	}
	ZEL_UINT32 uFirstBackEdge = ZOR_UNDEF;
	for (ZEL_UINT32 uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
		if (TreeDominates(psNL, psHeader, psHeader->asPreds[uPred].psDest, ZEL_FALSE)) {
			uFirstBackEdge = uPred;
			break;
		}
	}
	if (uFirstBackEdge == ZOR_UNDEF) {
		return;
	}

	LOOP_INFO *psInfo = ZorAllocType<LOOP_INFO>(psState);
	std::memset(psInfo, 0, sizeof(*psInfo));
	psInfo->psHeader = psHeader;
	AppendToListFixItrs(psNL->psLoopList, &psInfo->sListEntry);
	// Set before the body is walked; when an enclosing loop is recorded later, this bit tells it
	// to leave the header's outgoing edges alone.
	SetBit(psNL->auHasLoopInfo, IdxOf(psNL, psHeader), ZEL_TRUE);

	psNL->uLoopSerial++;
	psNL->psHeader = psHeader;
	psNL->psInfo = psInfo;
	psNL->uExitCount = 0;
	WalkLoop(psNL, uFirstBackEdge);
	for (ZEL_UINT32 uPos = 0; uPos < psNL->uWalkCount; uPos++) {
		CollectLoopExits(psNL, psNL->apsWalk[uPos]);
	}
	// Absorbing changes no edge, so the second walk meets the same blocks.
	for (ZEL_UINT32 uPos = 0; uPos < psNL->uWalkCount; uPos++) {
		ExtendLoopFromBlock(psNL, psNL->apsWalk[uPos]);
	}
	// Frees the entries whose targets were absorbed in the meantime, so the next loop does not
	// test against exits of this one.
	FreeEdgeList(psState, &psNL->sPendingExits);
	psNL->psHeader = NULL;
	psNL->psInfo = NULL;
}

// One level of an explicit depth-first stack: a block and the index of the next child or successor
// to visit. FindNaturalLoops steps over dominator children with it, MoveRegionToCfg over
// successors.
typedef struct DOM_WALK_FRAME_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uChild;
} DOM_WALK_FRAME;

// The zero fill is required: a leftover value equal to a live serial would pass for membership.
ZEL_UINT32 *AllocStamps(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	ZEL_UINT32 *auStamps = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	std::memset(auStamps, 0, sizeof(ZEL_UINT32) * uCount);
	return auStamps;
}

void FreeStamps(ZOR_STATE *psState, ZEL_UINT32 **pauStamps, ZEL_UINT32 uCount)
{
	ZorFree(psState, pauStamps, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

// Whether the lookups of psNL (NULL: none) cover psBlock.
ZEL_BOOL Tracked(const NATURAL_LOOPS *psNL, const CODEBLOCK *psBlock)
{
	// False for the list-only callers, which pass NULL, and for blocks of another graph, whose
	// uIdx would select an unrelated entry. The functions below then fall back to scanning the
	// lists.
	return (psNL != NULL && psBlock->psOwner == psNL->psCfg && psBlock->uIdx < psNL->uNumBlocks) ? ZEL_TRUE
	                                                                                          : ZEL_FALSE;
}

// Returns the list's single record for psTarget, creating it at the tail when there is none.
LOOP_EXIT_TARGET *FindExitTarget(ZOR_STATE *psState, NATURAL_LOOPS *psNL, ZOR_LIST *psExitTargets,
                                 CODEBLOCK *psTarget, ZEL_BOOL *pbCreated)
{
	*pbCreated = ZEL_FALSE;
	const ZEL_BOOL bTracked = Tracked(psNL, psTarget);
	if (bTracked && psNL->auTargetStamp[psTarget->uIdx] == psNL->uLoopSerial) {
		return psNL->apsTargetAt[psTarget->uIdx];
	}
	// A tracked target without the stamp has no record in this loop's list, since every record
	// made for a tracked block is stamped below. The scan is therefore skipped and a new record is
	// made straight away.
	for (ZOR_LIST_ENTRY *psEntry = bTracked ? NULL : psExitTargets->psHead; psEntry != NULL;
	     psEntry = psEntry->psNext) {
		LOOP_EXIT_TARGET *psExitTarget = LOOP_EXIT_TARGET_FROM_ENTRY(psEntry);
		if (psExitTarget->psTarget == psTarget) {
			return psExitTarget;
		}
	}
	LOOP_EXIT_TARGET *psExitTarget = ZorAllocType<LOOP_EXIT_TARGET>(psState);
	std::memset(psExitTarget, 0, sizeof(*psExitTarget));
	psExitTarget->psTarget = psTarget;
	psExitTarget->psOwnerList = psExitTargets;
	AppendToListFixItrs(psExitTargets, &psExitTarget->sListEntry);
	*pbCreated = ZEL_TRUE;
	if (bTracked) {
		psNL->auTargetStamp[psTarget->uIdx] = psNL->uLoopSerial;
		psNL->apsTargetAt[psTarget->uIdx] = psExitTarget;
	}
	return psExitTarget;
}

// An exit edge now starts at psFrom and leaves from psExitFrom.
void NoteExitEdge(NATURAL_LOOPS *psNL, const CODEBLOCK *psFrom, const CODEBLOCK *psExitFrom)
{
	if (!Tracked(psNL, psExitFrom)) {
		return;
	}
	psNL->auExitFromStamp[psExitFrom->uIdx] = psNL->uLoopSerial;
	if (psFrom == psExitFrom) {
		psNL->auSelfExitStamp[psExitFrom->uIdx] = psNL->uLoopSerial;
	}
}

LOOP_EXIT_EDGE *AppendExitEdge(ZOR_STATE *psState, NATURAL_LOOPS *psNL, LOOP_EXIT_TARGET *psExitTarget,
                               CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx, CODEBLOCK *psExitFrom,
                               ZEL_UINT32 uExitSuccIdx)
{
	LOOP_EXIT_EDGE *psEdge = ZorAllocType<LOOP_EXIT_EDGE>(psState);
	std::memset(psEdge, 0, sizeof(*psEdge));
	psEdge->psFrom = psFrom;
	psEdge->uSuccIdx = uSuccIdx;
	psEdge->psExitFrom = psExitFrom;
	psEdge->uExitSuccIdx = uExitSuccIdx;
	psEdge->psOwner = psExitTarget;
	AppendToListFixItrs(&psExitTarget->sEdges, &psEdge->sListEntry);
	NoteExitEdge(psNL, psFrom, psExitFrom);
	return psEdge;
}

// psNL, when given, holds the lookups of the loop whose list psExitTargets is.
LOOP_EXIT_EDGE *RecordLoopExit(ZOR_STATE *psState, NATURAL_LOOPS *psNL, ZOR_LIST *psExitTargets, CODEBLOCK *psBlock,
                               ZEL_UINT32 uSuccIdx)
{
	ZOR_ASSERT(uSuccIdx < psBlock->uNumSuccs);
	ZEL_BOOL bCreated;
	LOOP_EXIT_TARGET *psTarget =
	    FindExitTarget(psState, psNL, psExitTargets, psBlock->asSuccs[uSuccIdx].psDest, &bCreated);
	// An identical record starts and leaves at psBlock, so it would have set the self-exit stamp.
	// Without that stamp nothing can match.
	const ZEL_BOOL bMayRepeat = (!Tracked(psNL, psBlock) || psNL->auSelfExitStamp[psBlock->uIdx] == psNL->uLoopSerial)
	                                ? ZEL_TRUE
	                                : ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = bMayRepeat ? psTarget->sEdges.psHead : NULL; psEntry != NULL;
	     psEntry = psEntry->psNext) {
		const LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psEntry);
		// The successor index is part of the match. If successors 0 and 1 both lead to T, T's
		// record holds two edges; asking for index 0 again returns NULL and adds nothing.
		if (psEdge->psFrom == psBlock && psEdge->uSuccIdx == uSuccIdx && psEdge->psExitFrom == psBlock &&
		    psEdge->uExitSuccIdx == uSuccIdx) {
			return NULL;
		}
	}
	return AppendExitEdge(psState, psNL, psTarget, psBlock, uSuccIdx, psBlock, uSuccIdx);
}

void RecordLoopExitEdge(ZOR_STATE *psState, NATURAL_LOOPS *psNL, ZOR_LIST *psExitTargets, CODEBLOCK *psTarget,
                        CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx, CODEBLOCK *psExitFrom, ZEL_UINT32 uExitSuccIdx)
{
	// Within a target's record, an edge is identified by where it leaves: psExitFrom and
	// uExitSuccIdx. The loop side is only an attribute, so a second call with another loop side
	// updates the entry or leaves it, but does not add one.
	ZEL_BOOL bCreated;
	LOOP_EXIT_TARGET *psExitTarget = FindExitTarget(psState, psNL, psExitTargets, psTarget, &bCreated);
	const ZEL_BOOL bMayRepeat =
	    (!Tracked(psNL, psExitFrom) || psNL->auExitFromStamp[psExitFrom->uIdx] == psNL->uLoopSerial) ? ZEL_TRUE
	                                                                                                : ZEL_FALSE;
	LOOP_EXIT_EDGE *psFound = NULL;
	for (ZOR_LIST_ENTRY *psEntry = bMayRepeat ? psExitTarget->sEdges.psHead : NULL; psEntry != NULL;
	     psEntry = psEntry->psNext) {
		LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psEntry);
		if (psEdge->psExitFrom == psExitFrom && psEdge->uExitSuccIdx == uExitSuccIdx) {
			psFound = psEdge;
			break;
		}
	}
	if (psFound == NULL) {
		AppendExitEdge(psState, psNL, psExitTarget, psFrom, uSuccIdx, psExitFrom, uExitSuccIdx);
		return;
	}
	if (psFound->psFrom == psFrom && psFound->uSuccIdx == uSuccIdx) {
		return;
	}
	// Keep the loop-side edge nearest the exit.
	CODEBLOCK *psOldFrom = psFound->psFrom;
	ZEL_BOOL bTakeNew;
	// If the old source reaches the new one, the new one wins. This is tested first, so it also
	// decides when each reaches the other, as blocks on a common cycle do.
	if (BlockReaches(psState, psOldFrom, psFrom)) {
		bTakeNew = ZEL_TRUE;
	} else if (BlockReaches(psState, psFrom, psOldFrom)) {
		bTakeNew = ZEL_FALSE;
	} else {
		// Neither reaches the other, so the source with more successors wins: 3 replaces 2, while
		// 2 against 2 keeps the old edge.
		bTakeNew = psFrom->uNumSuccs > psOldFrom->uNumSuccs ? ZEL_TRUE : ZEL_FALSE;
	}
	if (bTakeNew) {
		psFound->psFrom = psFrom;
		psFound->uSuccIdx = uSuccIdx;
		// The new source may be the leaving block itself, which makes this a self-exit that
		// RecordLoopExit has to be able to find.
		NoteExitEdge(psNL, psFrom, psExitFrom);
	}
}

} // namespace

// Appends to psLoopList each loop whose header psBlock dominates, an inner loop ahead of the loops
// around it. Dominators must be up to date. Absorbed blocks keep their changed loop header after
// the call, and the caller releases the list with FreeLoopInfoList.
void FindNaturalLoops(ZOR_STATE *psState, CODEBLOCK *psBlock, ZOR_LIST *psLoopList)
{
	ZOR_ASSERT(psBlock != NULL && psBlock->psOwner != NULL);
	CFG *psCfg = psBlock->psOwner;
	// Membership below reads the header chains, which nothing else keeps current.
	CalcLoopHeaders(psState, psCfg);
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);

	NATURAL_LOOPS sNL;
	std::memset(&sNL, 0, sizeof(sNL));
	sNL.psState = psState;
	sNL.psCfg = psCfg;
	sNL.psLoopList = psLoopList;
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	sNL.uNumBlocks = uNumBlocks;
	sNL.auWalkStamp = AllocStamps(psState, uNumBlocks);
	sNL.auAbsorbedStamp = AllocStamps(psState, uNumBlocks);
	sNL.auRegionStamp = AllocStamps(psState, uNumBlocks);
	sNL.auPendingStamp = AllocStamps(psState, uNumBlocks);
	sNL.auTargetStamp = AllocStamps(psState, uNumBlocks);
	sNL.auExitFromStamp = AllocStamps(psState, uNumBlocks);
	sNL.auSelfExitStamp = AllocStamps(psState, uNumBlocks);
	sNL.apsTargetAt = ZorAllocArray<LOOP_EXIT_TARGET *>(psState, uNumBlocks);
	sNL.auPendingExitStamp = AllocStamps(psState, uNumBlocks);
	sNL.apsPendingExitAt = ZorAllocArray<LOOP_EDGE *>(psState, uNumBlocks);
	sNL.auHasLoopInfo = ZorAllocBitArray(psState, uNumBlocks);
	sNL.apsWalk = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	sNL.apsRegion = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	// Loops already on the list are not recorded twice. Headers from other graphs are skipped
	// because their uIdx belongs to a different numbering.
	for (ZOR_LIST_ENTRY *psEntry = psLoopList->psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		const CODEBLOCK *psHeader = LOOP_INFO_FROM_ENTRY(psEntry)->psHeader;
		if (psHeader != NULL && psHeader->psOwner == psCfg && psHeader->uIdx < uNumBlocks) {
			SetBit(sNL.auHasLoopInfo, psHeader->uIdx, ZEL_TRUE);
		}
	}

	// Post-order over the dominator tree: inner loops are recorded first.
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_WALK_FRAME)));
	DOM_WALK_FRAME sRoot = {psBlock, 0};
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		DOM_WALK_FRAME *psTop = static_cast<DOM_WALK_FRAME *>(ZorStackTop(psStack));
		CODEBLOCK *psX = psTop->psBlock;
		if (psTop->uChild < psX->sDomNode.uNumChildren) {
			// The child index is advanced before the push, because afterwards psTop may no longer
			// be the top frame.
			DOM_WALK_FRAME sChild = {psX->sDomNode.apsChildren[psTop->uChild++], 0};
			ZorStackPush(psState, psStack, &sChild);
			continue;
		}
		// The block was copied into psX beforehand, as psTop must not be used after the pop.
		ZorStackPop(psState, psStack);
		RecordLoop(&sNL, psX);
	}
	ZorStackDelete(psState, psStack);

	// The sizes passed to ZorFree repeat those used at allocation, so uNumBlocks must be the count
	// read at the start.
	ZorFree(psState, &sNL.apsRegion, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &sNL.apsWalk, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &sNL.auHasLoopInfo, ZorBitArraySize(uNumBlocks));
	ZorFree(psState, &sNL.apsPendingExitAt,
	        ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(LOOP_EDGE *))));
	FreeStamps(psState, &sNL.auPendingExitStamp, uNumBlocks);
	ZorFree(psState, &sNL.apsTargetAt,
	        ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_TARGET *))));
	FreeStamps(psState, &sNL.auSelfExitStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auExitFromStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auTargetStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auPendingStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auRegionStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auAbsorbedStamp, uNumBlocks);
	FreeStamps(psState, &sNL.auWalkStamp, uNumBlocks);
}

// Frees the loops together with their exit targets, exit edges and back edges, and leaves the list
// empty. The blocks they refer to are not touched.
void FreeLoopInfoList(ZOR_STATE *psState, ZOR_LIST *psLoopList)
{
	while (psLoopList->psHead != NULL) {
		LOOP_INFO *psInfo = LOOP_INFO_FROM_ENTRY(psLoopList->psHead);
		RemoveFromListFixItrs(psLoopList, &psInfo->sListEntry);
		while (psInfo->sExitTargets.psHead != NULL) {
			LOOP_EXIT_TARGET *psTarget = LOOP_EXIT_TARGET_FROM_ENTRY(psInfo->sExitTargets.psHead);
			RemoveFromListFixItrs(&psInfo->sExitTargets, &psTarget->sListEntry);
			while (psTarget->sEdges.psHead != NULL) {
				LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psTarget->sEdges.psHead);
				RemoveFromListFixItrs(&psTarget->sEdges, &psEdge->sListEntry);
				ZorFree(psState, &psEdge, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_EDGE)));
			}
			ZorFree(psState, &psTarget, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_TARGET)));
		}
		FreeEdgeList(psState, &psInfo->sBackEdges);
		ZorFree(psState, &psInfo, static_cast<ZEL_UINT32>(sizeof(LOOP_INFO)));
	}
}

// Works on a bare exit-target list, without the per-block stamps, so duplicates are found by
// scanning. Returns NULL when the same edge is already recorded.
LOOP_EXIT_EDGE *AddLoopExit(ZOR_STATE *psState, ZOR_LIST *psExitTargets, CODEBLOCK *psBlock, ZEL_UINT32 uSuccIdx)
{
	return RecordLoopExit(psState, NULL, psExitTargets, psBlock, uSuccIdx);
}

void AddLoopExitEdge(ZOR_STATE *psState, ZOR_LIST *psExitTargets, CODEBLOCK *psTarget, CODEBLOCK *psFrom,
                     ZEL_UINT32 uSuccIdx, CODEBLOCK *psExitFrom, ZEL_UINT32 uExitSuccIdx)
{
	RecordLoopExitEdge(psState, NULL, psExitTargets, psTarget, psFrom, uSuccIdx, psExitFrom, uExitSuccIdx);
}

// Moves psBlock and what it reaches into psCfg, appending each block to psVisited in depth-first
// order. psStopBlock is moved too, but its successors are not followed: for A to B to S with S as
// the stop, the list gains A, B, S. Blocks already on psVisited are neither moved nor passed
// through, and the caller frees the list.
void MoveRegionToCfg(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psStopBlock, CODEBLOCK *psBlock, ZOR_LIST *psVisited)
{
	// Blocks change graphs (and numbers) as they move, so visits are kept on
	// the list; a map by global index answers "seen?" without scanning it.
	TREE_MAP *psSeen = TreeMapCreateUInt(psState);
	for (ZOR_LIST_ENTRY *psEntry = psVisited->psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		TreeMapSetUInt(psState, psSeen, BLOCK_LIST_NODE_FROM_ENTRY(psEntry)->psBlock->uGlobalIdx, NULL);
	}
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_WALK_FRAME)));
	CODEBLOCK *psEnter = psBlock;
	for (;;) {
		if (psEnter != NULL) {
			TREE_MAP_UINT_ELEMENT sKey = {psEnter->uGlobalIdx, NULL};
			// The map stores NULL for every block, so only the presence of a node tells whether a
			// block was seen.
			if (TreeMapFindNode(psSeen, &sKey) == NULL) {
				TreeMapSetUInt(psState, psSeen, psEnter->uGlobalIdx, NULL);
				BlockList_Append(psState, psVisited, psEnter);
				// Blocks already in the target graph are still listed and followed, but keep their
				// place and number.
				if (psEnter->psOwner != psCfg) {
					RemoveBlockFromCfg(psState, psEnter, psEnter->psOwner);
					AddBlockToCfg(psState, psEnter, psCfg);
				}
				DOM_WALK_FRAME sFrame = {psEnter, 0};
				ZorStackPush(psState, psStack, &sFrame);
			}
			psEnter = NULL;
		}
		if (ZorStackEmpty(psStack)) {
			break;
		}
		DOM_WALK_FRAME *psTop = static_cast<DOM_WALK_FRAME *>(ZorStackTop(psStack));
		if (psTop->psBlock != psStopBlock && psTop->uChild < psTop->psBlock->uNumSuccs) {
			psEnter = psTop->psBlock->asSuccs[psTop->uChild++].psDest;
			continue;
		}
		ZorStackPop(psState, psStack);
	}
	ZorStackDelete(psState, psStack);
	TreeMapDestroy(psState, psSeen);
}

// A block reaches itself, even without a cycle, and never reaches a block of another graph. The
// search may visit the whole graph, so it is costly to call once per edge.
ZEL_BOOL BlockReaches(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	if (psFrom == psTo) {
		return ZEL_TRUE;
	}
	CFG *psCfg = psFrom->psOwner;
	ZOR_ASSERT(psCfg != NULL);
	if (psTo->psOwner != psCfg) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auVisited = ZorAllocBitArray(psState, uNumBlocks);
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	ZEL_BOOL bReaches = ZEL_FALSE;
	SetBit(auVisited, psFrom->uIdx, ZEL_TRUE);
	ZorStackPush(psState, psStack, &psFrom);
	while (!bReaches && !ZorStackEmpty(psStack)) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc == psTo) {
				bReaches = ZEL_TRUE;
				break;
			}
			ZOR_ASSERT(psSucc->uIdx < uNumBlocks);
			if (!GetBit(auVisited, psSucc->uIdx)) {
				// Marked when pushed rather than when popped, so no block is on the stack twice.
				SetBit(auVisited, psSucc->uIdx, ZEL_TRUE);
				ZorStackPush(psState, psStack, &psSucc);
			}
		}
	}
	ZorStackDelete(psState, psStack);
	ZorFree(psState, &auVisited, ZorBitArraySize(uNumBlocks));
	return bReaches;
}

// Whether the argument keeps one value throughout the loop. Unknown register types answer no, so a
// caller may miss an invariant but is not told that an unhandled type is one. Loop header chains
// must be current.
ZEL_BOOL IsArgLoopInvariant(ZOR_STATE *psState, const CODEBLOCK *psLoopHeader, const ARG *psArg)
{
	switch (psArg->uType) {
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_HWCONST:
		return ZEL_TRUE;
	case ZOR_REGTYPE_REGARRAY: {
		ZOR_ASSERT(psArg->uNumber < psState->uNumVecArrayRegs);
		// Only the arrays of constants keep their elements while the main program runs.
		const FUNC *psFunc = psLoopHeader->psOwner != NULL ? psLoopHeader->psOwner->psFunc : NULL;
		return (psState->apsVecArrayReg[psArg->uNumber]->eArrayType == INVARIANT_ARRAY_TYPE && psFunc != NULL &&
		        psFunc->eProgram != PROGRAM_SECONDARY)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	case ZOR_REGTYPE_TEMP:
	case ZOR_REGTYPE_PREDICATE: {
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
		// With no definition on record, nothing in the loop can change the register.
		if (psChain == NULL || psChain->psDef == NULL) {
			return ZEL_TRUE;
		}
		const USEDEF *psDef = psChain->psDef;
		if (psDef->eType == DEF_TYPE_FIXEDREG || psDef->eType == DEF_TYPE_FUNCINPUT) {
			return ZEL_TRUE;
		}
		// Other kinds of definition, and instructions that are not in a block, cannot be placed
		// relative to the loop, so the answer is no.
		if (psDef->eType != DEF_TYPE_INST || psDef->u.psInst->psBlock == NULL) {
			return ZEL_FALSE;
		}
		const CODEBLOCK *psDefBlock = psDef->u.psInst->psBlock;
		// Another function (the secondary program) computes it before the loop runs.
		if (psDefBlock->psOwner != psLoopHeader->psOwner) {
			return ZEL_TRUE;
		}
		// Blocks absorbed by FindNaturalLoops count as inside here, because membership follows the
		// changed header chain.
		return BlockInLoop(psDefBlock, psLoopHeader) ? ZEL_FALSE : ZEL_TRUE;
	}
	default:
		return ZEL_FALSE;
	}
}

// Covers only the values the instruction reads: its sources, old destinations and predicate. It
// says nothing about side effects, so a caller that wants to move the instruction must check those
// separately.
ZEL_BOOL IsInstLoopInvariant(ZOR_STATE *psState, const CODEBLOCK *psLoopHeader, const INST *psInst)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (!IsArgLoopInvariant(psState, psLoopHeader, &psInst->asArg[uArg])) {
			return ZEL_FALSE;
		}
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// An old destination supplies the earlier value of a result that is not fully written,
		// which makes it an input like any other. The array, and each entry in it, may be NULL.
		const ARG *psOld = psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
		if (psOld != NULL && !IsArgLoopInvariant(psState, psLoopHeader, psOld)) {
			return ZEL_FALSE;
		}
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE &&
	    !IsArgLoopInvariant(psState, psLoopHeader, &psInst->sPredSrc)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// Does not check for duplicates; MoveRegionToCfg uses its own map for that. The node belongs to
// the list, the block does not.
void BlockList_Append(ZOR_STATE *psState, ZOR_LIST *psList, CODEBLOCK *psBlock)
{
	BLOCK_LIST_NODE *psNode = ZorAllocType<BLOCK_LIST_NODE>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->psBlock = psBlock;
	AppendToListFixItrs(psList, &psNode->sListEntry);
}

void FreeBlockList(ZOR_STATE *psState, ZOR_LIST *psList)
{
	while (psList->psHead != NULL) {
		BLOCK_LIST_NODE *psNode = BLOCK_LIST_NODE_FROM_ENTRY(psList->psHead);
		RemoveFromListFixItrs(psList, &psNode->sListEntry);
		ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(BLOCK_LIST_NODE)));
	}
}

// Returns the one predecessor from outside the loop, or nullptr when there is none or more than
// one. The result may have other successors besides the header, so code placed in it can also run
// when the loop does not.
CODEBLOCK *GetLoopPreheader(const CODEBLOCK *psLoopHeader)
{
	CODEBLOCK *psPreheader = nullptr;
	for (ZEL_UINT32 uPred = 0; uPred < psLoopHeader->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psLoopHeader->asPreds[uPred].psDest;
		if (BlockInLoop(psPred, psLoopHeader)) {
			continue;
		}
		// A second outside entry ends the search, even if it is the same block listed twice.
		if (psPreheader != nullptr) {
			return nullptr;
		}
		psPreheader = psPred;
	}
	return psPreheader;
}
