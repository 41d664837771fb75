// Walkers, block orders (loop nesting and layout), block work lists and
// program points.
#include "cfg/walk.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "data/queue.h"
#include "data/stack.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"

/* Walkers. */

void DoOnCfgBlocks(ZOR_STATE *psState, CFG *psCfg, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure,
                   ZEL_BOOL bIncludeCallBlocks, void *pvUserData)
{
	// A graph without an entry must hold no blocks either, so there is nothing to order or visit.
	if (psCfg->psEntry == NULL) {
		ZOR_ASSERT(psCfg->uNumBlocks == 0);
		return;
	}
	if (pfOrder != NULL) {
		// pfBlockOrder remembers the order applied last. Asking for the same one again does not
		// sort anew, and the blocks are visited at the positions they have by then.
		if (pfOrder != psCfg->pfBlockOrder) {
			pfOrder(psState, psCfg);
			psCfg->pfBlockOrder = pfOrder;
		}
		// An order without a callback is a request to sort only; without an order there must be a
		// callback.
		if (pfClosure == NULL) {
			return;
		}
	} else {
		ZOR_ASSERT(pfClosure);
	}
	// The count is read again each time: blocks the callback adds are visited too.
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		// The position is the only cursor, so a callback that moves blocks within the array can
		// make the walk skip one or visit it twice.
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (!bIncludeCallBlocks && IsCall(psState, psBlock, NULL)) {
			continue;
		}
		pfClosure(psState, psBlock, pvUserData);
	}
}

void DoOnAllFuncs(ZOR_STATE *psState, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure,
                  ZEL_BOOL bIncludeCallBlocks, void *pvUserData)
{
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psNext) {
		// The link is read before the callbacks run, so they may unlink the current function, but
		// not the one psNext already points to.
		psNext = psEntry->psNext;
		DoOnCfgBlocks(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg, pfOrder, pfClosure, bIncludeCallBlocks,
		              pvUserData);
	}
}

void DoOnProgramFuncs(ZOR_STATE *psState, PFN_BLOCK_ORDER pfOrder, PFN_BLOCK_CALLBACK pfClosure, void *pvUserData,
                      ZEL_UINT32 eProgram)
{
	// The secondary program is served from psConstCalcProg alone and may be absent. The list walk
	// below leaves that function out whatever its eProgram says, so it is not visited for another
	// program.
	if (eProgram == PROGRAM_SECONDARY) {
		if (psState->psConstCalcProg != NULL) {
			DoOnCfgBlocks(psState, &psState->psConstCalcProg->sCfg, pfOrder, pfClosure, ZEL_FALSE, pvUserData);
		}
		return;
	}
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psNext) {
		psNext = psEntry->psNext;
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram != eProgram || psFunc == psState->psConstCalcProg) {
			continue;
		}
		DoOnCfgBlocks(psState, &psFunc->sCfg, pfOrder, pfClosure, ZEL_FALSE, pvUserData);
	}
}

void DoOnAllInsts(ZOR_STATE *psState, PFN_INST_CALLBACK pfInstCallback, void *pvUserData)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			INST *psNextInst;
			for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != NULL; psInst = psNextInst) {
				// Reading the link first lets the callback remove the current instruction.
				// Instructions it inserts directly behind the current one are not visited.
				psNextInst = GetNextInst(psInst);
				pfInstCallback(psState, psInst, pvUserData);
			}
		}
	}
}

/* Block work lists. */

void AppendBlockToWorkList(BLOCK_WORK_LIST *psList, CODEBLOCK *psBlock)
{
	// A queued block has a non-NULL link unless it is the tail, which therefore needs its own
	// test. With a single link field per block, a block can be on only one work list at a time.
	if (psBlock->psWorkListNext != NULL || psList->psTail == psBlock) {
		return;
	}
	if (psList->psTail == NULL) {
		psList->psHead = psBlock;
	} else {
		psList->psTail->psWorkListNext = psBlock;
	}
	psList->psTail = psBlock;
}

CODEBLOCK *PopBlockFromWorkList(ZOR_STATE *psState, BLOCK_WORK_LIST *psList)
{
	CODEBLOCK *psHead = psList->psHead;
	if (psHead == NULL) {
		ZOR_ASSERT(psList->psTail == NULL);
		return NULL;
	}
	psList->psHead = psHead->psWorkListNext;
	// Clearing the link lets the block be queued again, even while the caller is still working on
	// it.
	psHead->psWorkListNext = NULL;
	// A stale tail would make the next append link behind a block that has left the list, with
	// psHead still NULL.
	if (psList->psTail == psHead) {
		psList->psTail = NULL;
		ZOR_ASSERT(psList->psHead == NULL);
	}
	return psHead;
}

/* Block orders. */

void SwapBlockPositions(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uIdxA, ZEL_UINT32 uIdxB)
{
	// A block's uIdx equals its position in apsAllBlocks, before and after the swap. Equal
	// positions are allowed and change nothing, which LayoutPlaceChains relies on.
	ZOR_ASSERT(uIdxA < psCfg->uNumBlocks && uIdxB < psCfg->uNumBlocks);
	ZOR_ASSERT(psCfg->apsAllBlocks[uIdxA]->uIdx == uIdxA);
	ZOR_ASSERT(psCfg->apsAllBlocks[uIdxB]->uIdx == uIdxB);
	CODEBLOCK *psA = psCfg->apsAllBlocks[uIdxA];
	psCfg->apsAllBlocks[uIdxA] = psCfg->apsAllBlocks[uIdxB];
	psCfg->apsAllBlocks[uIdxB] = psA;
	psCfg->apsAllBlocks[uIdxA]->uIdx = uIdxA;
	psCfg->apsAllBlocks[uIdxB]->uIdx = uIdxB;
}

void SortBlocksByLoopNesting(ZOR_STATE *psState, CFG *psCfg)
{
	// The nesting levels are read from the loop headers, so these have to be computed first.
	CalcLoopHeaders(psState, psCfg);
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auLevel = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		auLevel[uBlock] = GetLoopNestingLevel(psState, psCfg->apsAllBlocks[uBlock]);
	}
	// Deepest first; the old position decides between equals, so the order is total.
	std::sort(psCfg->apsAllBlocks, psCfg->apsAllBlocks + uNumBlocks, [auLevel](const CODEBLOCK *psA, const CODEBLOCK *psB) {
		// During the sort uIdx still holds the old position, by which auLevel is indexed; that is
		// why renumbering waits for the loop below. Levels 0, 2, 1, 2 at positions 0 to 3 give the
		// order 1, 3, 2, 0.
		if (auLevel[psA->uIdx] != auLevel[psB->uIdx]) {
			return auLevel[psA->uIdx] > auLevel[psB->uIdx];
		}
		return psA->uIdx < psB->uIdx;
	});
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		psCfg->apsAllBlocks[uBlock]->uIdx = uBlock;
	}
	ZorFree(psState, &auLevel, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

ZEL_BOOL CanFallThrough(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psFrom, CODEBLOCK *psTo, ZEL_BOOL bNoExitTarget)
{
	// The layout puts the entry first and the exit last, so nothing falls into the entry or out of
	// the exit. The matching sets bNoExitTarget to keep the exit out of its chains;
	// LayoutPlaceExitChain asks again without it.
	if (psFrom == psTo || psTo == psCfg->psEntry || psFrom == psCfg->psExit ||
	    (bNoExitTarget && psTo == psCfg->psExit)) {
		return ZEL_FALSE;
	}
	// The dominance test below needs a tree that matches the current edges.
	ZOR_ASSERT(!psCfg->bDominatorsChanged);
	// A back edge.
	if (Dominates(psState, psTo, psFrom)) {
		return ZEL_FALSE;
	}
	switch (psFrom->eType) {
	case CBTYPE_UNCOND:
	case CBTYPE_COND:
		return ZEL_TRUE;
	case CBTYPE_BRLT:
		// Only successor 1 of such a block can follow it directly. The test compares destination
		// blocks, so if both successors are the same block, either edge passes.
		return (psFrom->uNumSuccs > 1 && psFrom->asSuccs[1].psDest == psTo) ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

namespace {

// This has to compare greater than every real level: LayoutBuildLevels expands a block only while
// its level is below that of the free target.
const ZEL_UINT32 LAYOUT_LEVEL_UNSET = ZOR_UNDEF;

// Bipartite matching of blocks (as sources) to blocks (as targets) over the
// edges that may fall through.
typedef struct LAYOUT_STATE_TAG {
	// The matching itself is kept in the blocks: psLayoutSucc is the target a source has taken,
	// psLayoutPred the source that holds a target, and both are NULL while unmatched.
	ZOR_STATE *psState;
	CFG *psCfg;
	// One level per position plus the free target's at uNumBlocks.
	ZEL_UINT32 *auLevel;
	// Index of the one level that all unmatched targets share, equal to uNumBlocks.
	ZEL_UINT32 uFree;
	// Per position, the first of its successor edges in abAllowed.
	ZEL_UINT32 *auEdgeBase;
	// One bit per successor edge, set if the edge may fall through.
	ZEL_UINT32 *abAllowed;
	// The frames of LayoutAugment; empty again whenever a search has ended.
	ZOR_STACK *psStack;
} LAYOUT_STATE;

// One level of the depth-first search: a source block and the next successor to try. While a frame
// above it is running, uEdge - 1 is the edge that led there.
typedef struct AUGMENT_FRAME_TAG {
	ZEL_UINT32 uBlock;
	ZEL_UINT32 uEdge;
} AUGMENT_FRAME;

ZEL_BOOL EdgeAllowed(const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock, ZEL_UINT32 uSucc)
{
	// The base is looked up by position, so no block may move between filling auEdgeBase and the
	// end of the matching.
	return GetBit(psLayout->abAllowed, psLayout->auEdgeBase[psBlock->uIdx] + uSucc);
}

// Levels by breadth-first search from the unmatched sources; FALSE when no
// augmenting path is left.
ZEL_BOOL LayoutBuildLevels(LAYOUT_STATE *psLayout)
{
	ZOR_STATE *psState = psLayout->psState;
	CFG *psCfg = psLayout->psCfg;
	ZEL_UINT32 *auLevel = psLayout->auLevel;
	QUEUE *psQueue = Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	// All unmatched sources start together at level 0, so the levels measure the shortest
	// alternating path from any of them.
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		if (psCfg->apsAllBlocks[uBlock]->psLayoutSucc == NULL) {
			auLevel[uBlock] = 0;
			Queue_Push(psState, psQueue, &uBlock);
		} else {
			auLevel[uBlock] = LAYOUT_LEVEL_UNSET;
		}
	}
	auLevel[psLayout->uFree] = LAYOUT_LEVEL_UNSET;
	while (!Queue_IsEmpty(psQueue)) {
		ZEL_UINT32 uA;
		Queue_Pop(psState, psQueue, &uA);
		// Once a free target has been reached, blocks at its level or deeper cannot be on a
		// shortest path and are not expanded.
		if (!(auLevel[uA] < auLevel[psLayout->uFree])) {
			continue;
		}
		CODEBLOCK *psA = psCfg->apsAllBlocks[uA];
		for (ZEL_UINT32 uSucc = 0; uSucc < psA->uNumSuccs; uSucc++) {
			CODEBLOCK *psDest = psA->asSuccs[uSucc].psDest;
			ZOR_ASSERT_TEXT(psDest != NULL, "psDest!= NULL");
			if (!EdgeAllowed(psLayout, psA, uSucc)) {
				continue;
			}
			// A target already held can be taken only if its holder moves elsewhere, so the search
			// goes on from the holder. If A wants C, C is held by B, and B may also fall into the
			// unmatched D, then A gets level 0, B level 1 and the free target level 2.
			CODEBLOCK *psP = psDest->psLayoutPred;
			if (psP != NULL) {
				if (auLevel[psP->uIdx] == LAYOUT_LEVEL_UNSET) {
					auLevel[psP->uIdx] = auLevel[uA] + 1;
					Queue_Push(psState, psQueue, &psP->uIdx);
				}
			} else if (auLevel[psLayout->uFree] == LAYOUT_LEVEL_UNSET) {
				auLevel[psLayout->uFree] = auLevel[uA] + 1;
			}
		}
	}
	Queue_Delete(psState, psQueue);
	return auLevel[psLayout->uFree] != LAYOUT_LEVEL_UNSET ? ZEL_TRUE : ZEL_FALSE;
}

// Depth-first search for an augmenting path from an unmatched source, along
// increasing levels; the path is long in long chains, so it keeps a stack.
ZEL_BOOL LayoutAugment(LAYOUT_STATE *psLayout, ZEL_UINT32 uStart)
{
	ZOR_STATE *psState = psLayout->psState;
	CFG *psCfg = psLayout->psCfg;
	ZEL_UINT32 *auLevel = psLayout->auLevel;
	AUGMENT_FRAME sStart = {uStart, 0};
	ZorStackPush(psState, psLayout->psStack, &sStart);
	ZEL_BOOL bReturning = ZEL_FALSE;
	ZEL_BOOL bResult = ZEL_FALSE;
	while (!ZorStackEmpty(psLayout->psStack)) {
		AUGMENT_FRAME *psFrame = static_cast<AUGMENT_FRAME *>(ZorStackTop(psLayout->psStack));
		CODEBLOCK *psA = psCfg->apsAllBlocks[psFrame->uBlock];
		if (bReturning) {
			bReturning = ZEL_FALSE;
			// The frame above has finished. uEdge was advanced before that frame was pushed, so
			// the edge under trial is uEdge - 1. On failure control drops to the loop below, which
			// resumes with the next edge.
			if (bResult) {
				// The block above took another target: this edge is free now.
				CODEBLOCK *psB = psA->asSuccs[psFrame->uEdge - 1].psDest;
				// The former holder of psB needs no clearing: its own frame has already pointed
				// its psLayoutSucc at another block.
				psB->psLayoutPred = psA;
				psA->psLayoutSucc = psB;
				ZorStackPop(psState, psLayout->psStack);
				bReturning = ZEL_TRUE;
				continue;
			}
		}
		ZEL_BOOL bCalled = ZEL_FALSE;
		while (psFrame->uEdge < psA->uNumSuccs) {
			ZEL_UINT32 uSucc = psFrame->uEdge++;
			if (!EdgeAllowed(psLayout, psA, uSucc)) {
				continue;
			}
			CODEBLOCK *psB = psA->asSuccs[uSucc].psDest;
			CODEBLOCK *psP = psB->psLayoutPred;
			ZEL_UINT32 uLevelP = psP != NULL ? auLevel[psP->uIdx] : auLevel[psLayout->uFree];
			// Only steps to exactly the next level are taken, so a path cannot meet a source
			// twice. A target taken earlier in this round is judged by its new holder, whose level
			// does not fit other sources of that level.
			if (uLevelP != auLevel[psFrame->uBlock] + 1) {
				continue;
			}
			// An unmatched target ends the path. The frames below then each take over the target
			// that the frame above them gave up.
			if (psP == NULL) {
				psB->psLayoutPred = psA;
				psA->psLayoutSucc = psB;
				ZorStackPop(psState, psLayout->psStack);
				bResult = ZEL_TRUE;
				bReturning = ZEL_TRUE;
			} else {
				AUGMENT_FRAME sCall = {psP->uIdx, 0};
				ZorStackPush(psState, psLayout->psStack, &sCall);
			}
			// This also covers a finished match. Either way psFrame may no longer be the top
			// frame, so the next round fetches the top again.
			bCalled = ZEL_TRUE;
			break;
		}
		if (!bCalled) {
			// No path leads on from here at the current levels. Unsetting the level keeps later
			// searches of this round from entering the block again.
			auLevel[psFrame->uBlock] = LAYOUT_LEVEL_UNSET;
			ZorStackPop(psState, psLayout->psStack);
			bResult = ZEL_FALSE;
			bReturning = ZEL_TRUE;
		}
	}
	return bResult;
}

void LayoutMatchFallThroughs(LAYOUT_STATE *psLayout)
{
	CFG *psCfg = psLayout->psCfg;
	// Each round lengthens the matching by at least one edge or ends the loop, and without an
	// augmenting path left the number of fall-throughs is the largest the allowed edges permit.
	// Blocks matched earlier stay matched, though perhaps to another partner.
	while (LayoutBuildLevels(psLayout)) {
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			if (psCfg->apsAllBlocks[uBlock]->psLayoutSucc == NULL) {
				LayoutAugment(psLayout, uBlock);
			}
		}
	}
}

// The chain falling through into the exit's last predecessor goes just before the exit.
void LayoutPlaceExitChain(ZOR_STATE *psState, CFG *psCfg)
{
	CODEBLOCK *psExit = psCfg->psExit;
	for (ZEL_UINT32 uPred = 0; uPred < psExit->uNumPreds; uPred++) {
		CODEBLOCK *psP = psExit->asPreds[uPred].psDest;
		if (!CanFallThrough(psState, psCfg, psP, psExit, ZEL_FALSE)) {
			continue;
		}
		// Nothing falls into the entry, so a chain containing it begins with it. Such a chain has
		// to stay at position 0, and the next predecessor is tried instead.
		ZEL_BOOL bHasEntry = psP == psCfg->psEntry ? ZEL_TRUE : ZEL_FALSE;
		CODEBLOCK *psHead = psP;
		ZEL_UINT32 uSteps = 0;
		while (psHead->psLayoutPred != NULL) {
			psHead = psHead->psLayoutPred;
			// Fall-throughs never close a cycle: each block is placed once.
			ZOR_ASSERT_TEXT(++uSteps < psCfg->uNumBlocks, "fall-through chain without a first block");
			if (psHead == psCfg->psEntry) {
				bHasEntry = ZEL_TRUE;
			}
		}
		if (!bHasEntry) {
			// LayoutPlaceChains starts chains by lowest position, so a first block parked just
			// before the exit has its chain placed last. With 10 blocks it goes to position 8 and
			// the exit keeps 9.
			SwapBlockPositions(psState, psCfg, psHead->uIdx, psCfg->uNumBlocks - 2);
			return;
		}
	}
}

// Positions that may hold a chain's first block (one no block falls through
// into), lowest first. A position whose block has moved on is dropped when
// it comes up: every move of a first block pushes its new position.
typedef struct CHAIN_HEADS_TAG {
	ZEL_UINT32 *auHeap;
	ZEL_UINT32 uCount;
} CHAIN_HEADS;

void ChainHeadsPush(CHAIN_HEADS *psHeads, ZEL_UINT32 uPos)
{
	// The capacity is not checked here; LayoutPlaceChains allocates the array and asserts that
	// there is room.
	psHeads->auHeap[psHeads->uCount++] = uPos;
	// The standard heap keeps its largest element in front; comparing with greater turns that
	// round, so auHeap[0] is the lowest position.
	std::push_heap(psHeads->auHeap, psHeads->auHeap + psHeads->uCount, std::greater<ZEL_UINT32>());
}

// Lays the chains out one after the other: each block is followed by the
// block that falls through from it, and a chain's end by the first block, in
// position order, of a chain not yet placed.
void LayoutPlaceChains(ZOR_STATE *psState, CFG *psCfg)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	// There is no position between the first and the last one to fill.
	if (uNumBlocks < 3) {
		return;
	}
	// Every block is a first block at most once at the start and once per swap
	// (a count, checked against overflow).
	ZEL_UINT32 uRoom = ZorArraySize(psState, uNumBlocks, 2U);
	CHAIN_HEADS sHeads;
	sHeads.auHeap = ZorAllocArray<ZEL_UINT32>(psState, uRoom);
	sHeads.uCount = 0;
	// Position 0 is left out because its block is already placed. An exit at the last position is
	// pushed too, but as the largest entry it comes up after the others.
	for (ZEL_UINT32 uPos = 1; uPos < uNumBlocks; uPos++) {
		if (psCfg->apsAllBlocks[uPos]->psLayoutPred == NULL) {
			ChainHeadsPush(&sHeads, uPos);
		}
	}
	// Positions below uBlock are final. Take E, A, B, C, X with E falling into B and B into C:
	// position 1 swaps A with B, position 2 swaps A with C, and at position 3 the chain has ended.
	// The heap then drops the stale 1 and 2 and yields 3, where A now stands, giving E, B, C, A,
	// X.
	for (ZEL_UINT32 uBlock = 1; uBlock + 1 < uNumBlocks; uBlock++) {
		CODEBLOCK *psPrev = psCfg->apsAllBlocks[uBlock - 1];
		CODEBLOCK *psNextBlock = psPrev->psLayoutSucc;
		if (psNextBlock == NULL) {
			while (sHeads.uCount > 0) {
				ZEL_UINT32 uTop = sHeads.auHeap[0];
				// Positions below uBlock are already filled, and a higher one may have received a
				// block that sits inside a chain. The entry taken stays in the heap and is tested
				// again when it next comes up.
				if (uTop >= uBlock && psCfg->apsAllBlocks[uTop]->psLayoutPred == NULL) {
					psNextBlock = psCfg->apsAllBlocks[uTop];
					break;
				}
				std::pop_heap(sHeads.auHeap, sHeads.auHeap + sHeads.uCount, std::greater<ZEL_UINT32>());
				sHeads.uCount--;
			}
			ZOR_ASSERT(psNextBlock != NULL);
		}
		// A block falls through from one block at most and chains have no cycles, so the successor
		// of a block just placed cannot have been placed before.
		ZOR_ASSERT(psNextBlock->uIdx >= uBlock);
		ZEL_UINT32 uOldPos = psNextBlock->uIdx;
		SwapBlockPositions(psState, psCfg, uBlock, uOldPos);
		// The displaced first block was known under position uBlock, which the next round treats
		// as filled. Without a new entry its chain would be lost.
		if (uOldPos != uBlock && psCfg->apsAllBlocks[uOldPos]->psLayoutPred == NULL) {
			ZOR_ASSERT(sHeads.uCount < uRoom);
			ChainHeadsPush(&sHeads, uOldPos);
		}
	}
	ZorFree(psState, &sHeads.auHeap, ZorArraySize(psState, uRoom, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

} // namespace

void LayoutBlockOrder(ZOR_STATE *psState, CFG *psCfg)
{
	ZOR_ASSERT(psCfg->psEntry != NULL && psCfg->psExit != NULL);
	if (psCfg->psEntry != psCfg->psExit) {
		ZOR_ASSERT(psCfg->psExit->psOwner == psCfg);
		ZOR_ASSERT(psCfg->uNumBlocks > 0);
		if (psCfg->psEntry->uIdx != 0) {
			SwapBlockPositions(psState, psCfg, 0, psCfg->psEntry->uIdx);
		}
		// The exit may be the very block that the first swap moved out of position 0, so its uIdx
		// is read only now.
		if (psCfg->psExit->uIdx != psCfg->uNumBlocks - 1) {
			SwapBlockPositions(psState, psCfg, psCfg->uNumBlocks - 1, psCfg->psExit->uIdx);
		}
	}
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		// Links left from an earlier layout would count as matches, so the matching has to start
		// with none.
		psCfg->apsAllBlocks[uBlock]->psLayoutPred = NULL;
		psCfg->apsAllBlocks[uBlock]->psLayoutSucc = NULL;
	}

	LAYOUT_STATE sLayout;
	sLayout.psState = psState;
	sLayout.psCfg = psCfg;
	sLayout.uFree = uNumBlocks;
	ZOR_ASSERT(uNumBlocks + 1 > uNumBlocks);
	sLayout.auLevel = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks + 1);
	sLayout.auEdgeBase = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks + 1);
	// Whether an edge may fall through does not change while matching: decide it once.
	ZEL_UINT64 uNumEdges = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		// The bases are running sums of the successor counts: counts 2, 1, 2 give bases 0, 2, 3
		// and a total of 5, and successor 1 of the block at position 2 is bit 4. Summing in 64
		// bits lets the assertion see an overflow before the value is narrowed.
		sLayout.auEdgeBase[uBlock] = static_cast<ZEL_UINT32>(uNumEdges);
		uNumEdges += psCfg->apsAllBlocks[uBlock]->uNumSuccs;
		ZOR_ASSERT(uNumEdges <= 0xFFFFFFFFU);
	}
	sLayout.auEdgeBase[uNumBlocks] = static_cast<ZEL_UINT32>(uNumEdges);
	sLayout.abAllowed = ZorAllocBitArray(psState, static_cast<ZEL_UINT32>(uNumEdges));
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psDest = psBlock->asSuccs[uSucc].psDest;
			ZOR_ASSERT_TEXT(psDest != NULL, "psDest!= NULL");
			// The exit's place is fixed at the end, so it is not offered as a target.
			if (CanFallThrough(psState, psCfg, psBlock, psDest, ZEL_TRUE)) {
				SetBit(sLayout.abAllowed, sLayout.auEdgeBase[uBlock] + uSucc, ZEL_TRUE);
			}
		}
	}
	sLayout.psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(AUGMENT_FRAME)));

	LayoutMatchFallThroughs(&sLayout);

	ZorStackDelete(psState, sLayout.psStack);
	ZorFree(psState, &sLayout.abAllowed, ZorBitArraySize(static_cast<ZEL_UINT32>(uNumEdges)));
	ZorFree(psState, &sLayout.auEdgeBase, ZorArraySize(psState, uNumBlocks + 1, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	ZorFree(psState, &sLayout.auLevel, ZorArraySize(psState, uNumBlocks + 1, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));

	if (psCfg->psEntry != psCfg->psExit && uNumBlocks >= 2) {
		// This has to come before LayoutPlaceChains, which collects the first blocks by the
		// positions they have when it starts.
		LayoutPlaceExitChain(psState, psCfg);
	}

	LayoutPlaceChains(psState, psCfg);

	ZOR_ASSERT((psCfg->psEntry->uIdx == 0) || psCfg->psExit->uNumPreds == 0);
	ZOR_ASSERT((psCfg->psExit->uIdx == psCfg->uNumBlocks - 1) || (psCfg->psExit == psCfg->psEntry));
}

/* Program points. */

void GetRefPoint(ZOR_STATE *psState, const USEDEF *psUseDef, CFG_POINT *psPoint)
{
	// Start and end points keep these values, so two such points of the same type in one block
	// compare as equal in PointIsEarlier.
	psPoint->psInst = NULL;
	psPoint->uSubOrder = 0;
	switch (psUseDef->eType) {
	case USE_TYPE_OLDDEST:
	case USE_TYPE_SRC:
	case USE_TYPE_PREDICATE:
	case DEF_TYPE_INST:
		psPoint->psBlock = psUseDef->u.psInst->psBlock;
		psPoint->eType = CFG_POINT_TYPE_MIDDLE;
		psPoint->psInst = psUseDef->u.psInst;
		// Old destinations and predicates count as read together with the sources. The suborder is
		// all that separates the reads of an instruction from its results.
		psPoint->uSubOrder = psUseDef->eType == DEF_TYPE_INST ? CFG_POINT_SUBORDER_DESTS : CFG_POINT_SUBORDER_SRCS;
		return;
	case USE_TYPE_COND:
	case USE_TYPE_SWITCH:
		// The block itself reads these values to choose its successor, after its last instruction.
		psPoint->psBlock = psUseDef->u.psBlock;
		psPoint->eType = CFG_POINT_TYPE_END;
		return;
	case USE_TYPE_FIXEDREG:
		// Fixed registers belong to no instruction: they are defined at the start of the main
		// program's last fragment and used at the end of it.
		ZOR_ASSERT(psState->psMainLastFragment != NULL);
		psPoint->psBlock = psState->psMainLastFragment->sCfg.psExit;
		psPoint->eType = CFG_POINT_TYPE_END;
		return;
	case DEF_TYPE_FIXEDREG:
		ZOR_ASSERT(psState->psMainLastFragment != NULL);
		psPoint->psBlock = psState->psMainLastFragment->sCfg.psEntry;
		psPoint->eType = CFG_POINT_TYPE_START;
		return;
	default:
		ZOR_UNREACHABLE();
	}
}

void InsertInstAfterPoint(ZOR_STATE *psState, const CFG_POINT *psPoint, INST *psInst)
{
	switch (psPoint->eType) {
	case CFG_POINT_TYPE_START:
		PrependInst(psState, psPoint->psBlock, psInst);
		break;
	case CFG_POINT_TYPE_MIDDLE:
		InsertInstAfter(psState, psPoint->psBlock, psInst, psPoint->psInst);
		break;
	case CFG_POINT_TYPE_END:
		// Nothing can follow the end of a block, so the instruction becomes its last one and still
		// precedes what the block reads there.
		AppendInst(psState, psPoint->psBlock, psInst);
		break;
	default:
		ZOR_ASSERT_TEXT(false, "psPoint->eType == CFG_POINT_TYPE_MIDDLE");
	}
}

void InsertInstBeforePoint(ZOR_STATE *psState, const CFG_POINT *psPoint, INST *psInst)
{
	// Only a middle point is handled differently from InsertInstAfterPoint; at a start or an end
	// both functions insert at the same place.
	switch (psPoint->eType) {
	case CFG_POINT_TYPE_START:
		PrependInst(psState, psPoint->psBlock, psInst);
		break;
	case CFG_POINT_TYPE_MIDDLE:
		InsertInstBefore(psState, psPoint->psBlock, psInst, psPoint->psInst);
		break;
	case CFG_POINT_TYPE_END:
		AppendInst(psState, psPoint->psBlock, psInst);
		break;
	default:
		ZOR_ASSERT_TEXT(false, "psPoint->eType == CFG_POINT_TYPE_MIDDLE");
	}
}

void GetPointBlockAndInst(ZOR_STATE *psState, const CFG_POINT *psPoint, CODEBLOCK **ppsBlock, INST **ppsInst)
{
	*ppsBlock = psPoint->psBlock;
	switch (psPoint->eType) {
	case CFG_POINT_TYPE_START:
		*ppsInst = GetFirstInst(psPoint->psBlock);
		break;
	case CFG_POINT_TYPE_MIDDLE:
		*ppsInst = psPoint->psInst;
		break;
	case CFG_POINT_TYPE_END:
		*ppsInst = NULL;
		break;
	default:
		ZOR_ASSERT_TEXT(false, "psPoint->eType == CFG_POINT_TYPE_MIDDLE");
	}
}

// Whether B comes before A; both are in one block.
static ZEL_BOOL PointIsEarlier(ZOR_STATE *psState, const CFG_POINT *psB, const CFG_POINT *psA)
{
	// The numeric order of the point types is taken as their order in the block: start, middle,
	// end.
	if (psB->eType != psA->eType) {
		return psB->eType < psA->eType ? ZEL_TRUE : ZEL_FALSE;
	}
	// Equal points answer false, so FindCommonDominatingPoint picks A for them when it looks for a
	// dominator.
	if (psB->psInst == psA->psInst) {
		return psB->uSubOrder < psA->uSubOrder ? ZEL_TRUE : ZEL_FALSE;
	}
	const INST *psEarlierInst = psB->psInst;
	const INST *psLaterInst = psA->psInst;
	ZOR_ASSERT(psEarlierInst->psBlock == psLaterInst->psBlock);
	return InstIsBefore(psState, psEarlierInst, psLaterInst);
}

void FindCommonDominatingPoint(ZOR_STATE *psState, CFG_POINT *psOut, const CFG_POINT *psA, const CFG_POINT *psB,
                               ZEL_BOOL bPostDom)
{
	if (psA->psBlock == psB->psBlock) {
		ZEL_BOOL bBEarlier = PointIsEarlier(psState, psB, psA);
		// Within a block the earlier point dominates the later one, and the later one
		// postdominates the earlier.
		if (!bPostDom) {
			*psOut = bBEarlier ? *psB : *psA;
		} else {
			*psOut = bBEarlier ? *psA : *psB;
		}
		return;
	}
	CODEBLOCK *psDom = FindCommonDominator(psState, psA->psBlock, psB->psBlock, bPostDom);
	// The other point lies in a different block, so every path to it (or from it, for
	// postdominance) passes through the whole of this block and the point itself can be the
	// answer.
	if (psDom == psA->psBlock) {
		*psOut = *psA;
	} else if (psDom == psB->psBlock) {
		*psOut = *psB;
	} else {
		psOut->psBlock = psDom;
		// Neither point is in the block found, so the place in it nearest to both is used: its end
		// for a dominator, its start for a postdominator.
		psOut->eType = bPostDom ? CFG_POINT_TYPE_START : CFG_POINT_TYPE_END;
		psOut->psInst = NULL;
		psOut->uSubOrder = 0;
	}
}

ZEL_BOOL PointDominates(ZOR_STATE *psState, const CFG_POINT *psA, const CFG_POINT *psB)
{
	CFG_POINT sCommon;
	FindCommonDominatingPoint(psState, &sCommon, psA, psB, ZEL_FALSE);
	// A dominates B if their common dominating point is A itself. A point therefore dominates
	// itself, and start and end points are settled by block and type alone.
	if (sCommon.psBlock != psA->psBlock || sCommon.eType != psA->eType) {
		return ZEL_FALSE;
	}
	if (psA->eType == CFG_POINT_TYPE_MIDDLE &&
	    (sCommon.psInst != psA->psInst || sCommon.uSubOrder != psA->uSubOrder)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

void MergeBlockRanges(ZOR_STATE *psState, BLOCK_RANGE *psRange, const BLOCK_RANGE *psOther)
{
	// A NULL psStart marks an empty range, which takes over the other range as it is.
	if (psRange->psStart == NULL) {
		*psRange = *psOther;
		return;
	}
	// Merging nothing in changes nothing.
	if (psOther->psStart == NULL) {
		return;
	}
	// The start moves up to a block that dominates both starts and the end down to one that
	// postdominates both ends, so the merged range can take in blocks of neither.
	psRange->psStart = FindCommonDominator(psState, psRange->psStart, psOther->psStart, ZEL_FALSE);
	psRange->psEnd = FindCommonDominator(psState, psRange->psEnd, psOther->psEnd, ZEL_TRUE);
}

/* Function order. */

FUNC **OrderFunctionsCallersFirst(ZOR_STATE *psState, ZEL_UINT32 *puCount)
{
	ZEL_UINT32 uFuncs = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		// Labels index the arrays below, so each must be under uMaxLabel.
		ZOR_ASSERT(FUNC_FROM_LIST_ENTRY(psEntry)->uLabel < psState->uMaxLabel);
		uFuncs++;
	}
	*puCount = uFuncs;
	if (uFuncs == 0) {
		return nullptr;
	}
	const ZEL_UINT32 uLabels = psState->uMaxLabel;
	// Per label: calls still to be ordered, then the calls it makes as runs
	// of one array (auFirstCall[label] .. auFirstCall[label + 1]).
	ZEL_UINT32 *auCallsLeft = ZorAllocArray<ZEL_UINT32>(psState, uLabels);
	ZEL_UINT32 *auFirstCall = ZorAllocArray<ZEL_UINT32>(psState, uLabels + 1U);
	std::memset(auCallsLeft, 0, uLabels * sizeof(ZEL_UINT32));
	std::memset(auFirstCall, 0, (uLabels + 1U) * sizeof(ZEL_UINT32));
	ZEL_UINT32 uCalls = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[ICALL].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const INST *psCall = INST_FROM_OPCODE_ENTRY(psEntry);
		ZOR_ASSERT(psCall->psBlock != NULL && psCall->psBlock->psOwner != NULL && psCall->u.psCall->psTarget != NULL);
		auCallsLeft[psCall->u.psCall->psTarget->uLabel]++;
		// Counting one slot up lets the running sum below turn counts into run starts. If labels 0
		// to 2 make 2, 0 and 1 calls, the array 0, 2, 0, 1 becomes 0, 2, 2, 3, and label 2 owns
		// slot 2 only.
		auFirstCall[psCall->psBlock->psOwner->psFunc->uLabel + 1U]++;
		uCalls++;
	}
	for (ZEL_UINT32 uLabel = 0; uLabel < uLabels; uLabel++) {
		auFirstCall[uLabel + 1U] += auFirstCall[uLabel];
	}
	FUNC **apsCallees = ZorAllocArray<FUNC *>(psState, uCalls);
	ZEL_UINT32 *auFill = ZorAllocArray<ZEL_UINT32>(psState, uLabels);
	// The fill positions advance in a copy, since auFirstCall is still needed for the bounds of
	// the runs.
	std::memcpy(auFill, auFirstCall, uLabels * sizeof(ZEL_UINT32));
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[ICALL].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const INST *psCall = INST_FROM_OPCODE_ENTRY(psEntry);
		apsCallees[auFill[psCall->psBlock->psOwner->psFunc->uLabel]++] = psCall->u.psCall->psTarget;
	}

	// The caller owns the returned array, which has *puCount entries.
	FUNC **apsOrder = ZorAllocArray<FUNC *>(psState, uFuncs);
	ZEL_UINT32 uOrdered = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// Functions that nothing calls come first, in list order.
		if (auCallsLeft[psFunc->uLabel] == 0) {
			apsOrder[uOrdered++] = psFunc;
		}
	}
	// The ordered part doubles as the queue of callers whose calls are still to be counted off.
	for (ZEL_UINT32 uNext = 0; uNext < uOrdered; uNext++) {
		const ZEL_UINT32 uLabel = apsOrder[uNext]->uLabel;
		for (ZEL_UINT32 uCall = auFirstCall[uLabel]; uCall < auFirstCall[uLabel + 1U]; uCall++) {
			FUNC *psCallee = apsCallees[uCall];
			// Several calls to one function were counted singly and are counted off singly, so it
			// is placed after its last caller. If A calls B and C, and B calls C, then C starts at
			// 2, drops to 1 with A and to 0 with B, giving A, B, C.
			if (--auCallsLeft[psCallee->uLabel] == 0) {
				ZOR_ASSERT(uOrdered < uFuncs);
				apsOrder[uOrdered++] = psCallee;
			}
		}
	}
	// Functions that call each other in a circle would wait for one another and not reach zero,
	// leaving the order short.
	ZOR_ASSERT_TEXT(uOrdered == uFuncs, "the calls do not recurse");

	ZorFreeArray(psState, &auFill, uLabels);
	ZorFreeArray(psState, &apsCallees, uCalls);
	ZorFreeArray(psState, &auFirstCall, uLabels + 1U);
	ZorFreeArray(psState, &auCallsLeft, uLabels);
	return apsOrder;
}
