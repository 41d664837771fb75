// Edits of a graph's shape: splitting blocks and edges, both sides of every
// edge, block kinds with their kind data, and PHI arguments that follow the
// predecessor positions.
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/cfg_phi.h"
#include "ir/operand.h"
#include "ir/simplify.h"

// Takes over asOld: the old array is freed and the returned one replaces it, so the caller must
// store the result. Shrinking keeps the leading edges (3 to 1 keeps edge 0), growing leaves the
// added entries for the caller to fill, and a new count of 0 gives NULL.
static CODEBLOCK_EDGE *ResizeEdgeArray(ZOR_STATE *psState, CODEBLOCK_EDGE *asOld, ZEL_UINT32 uOldCount,
                                       ZEL_UINT32 uNewCount)
{
	CODEBLOCK_EDGE *asNew = NULL;
	if (uNewCount > 0) {
		asNew = static_cast<CODEBLOCK_EDGE *>(ZorAlloc(psState, EdgeArraySize(psState, uNewCount)));
		if (asOld != NULL) {
			std::memcpy(asNew, asOld, sizeof(CODEBLOCK_EDGE) * (uOldCount < uNewCount ? uOldCount : uNewCount));
		}
	}
	// The free needs the byte size of the old allocation, so uOldCount must be the count the array
	// was allocated with.
	ZorFree(psState, &asOld, EdgeArraySize(psState, uOldCount));
	return asNew;
}

/* Predecessor arrays. Edges come and go one at a time, so the arrays keep a
 * capacity that doubles when full and halves once three-quarters empty. */

static void SetPredCapacity(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNew)
{
	// The live edges are copied by uNumPreds below, so a smaller capacity would overrun the new
	// array.
	ZOR_ASSERT(uNew >= psBlock->uNumPreds);
	if (uNew == 0) {
		FreePredArray(psState, psBlock);
		return;
	}
	// Regrowing an existing array leaves the flag as it was; it is set when the first array
	// appears before intermediate code exists, and FreePredArray clears it.
	if (psBlock->asPreds == NULL && (psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) == 0) {
		psBlock->uFlags |= ZOR_CODEBLOCK_FRONT_END_PREDS;
	}
	CODEBLOCK_EDGE *asNew = static_cast<CODEBLOCK_EDGE *>(ZorAlloc(psState, EdgeArraySize(psState, uNew)));
	if (psBlock->uNumPreds > 0) {
		std::memcpy(asNew, psBlock->asPreds, sizeof(CODEBLOCK_EDGE) * psBlock->uNumPreds);
	}
	// Freed by capacity, not by uNumPreds, because the allocation is usually larger than the live
	// count.
	ZorFree(psState, &psBlock->asPreds, EdgeArraySize(psState, psBlock->uPredsAllocated));
	psBlock->asPreds = asNew;
	psBlock->uPredsAllocated = uNew;
}

// Makes room without changing uNumPreds. Adding one edge at a time gives capacities 1, 2, 4, 8; a
// bulk request beyond the doubled size gets exactly what it needs, so 5 edges on a capacity of 2
// give 5, not 4.
static void ReservePreds(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNeeded)
{
	ZEL_UINT32 uOld = psBlock->uPredsAllocated;
	if (uNeeded <= uOld && psBlock->asPreds != NULL) {
		return;
	}
	// Doubling is done in 64 bits so that a capacity of 2^31 or more cannot wrap to a small number
	// before the range check.
	ZEL_UINT64 uNew = uOld == 0 ? 1U : static_cast<ZEL_UINT64>(uOld) * 2U;
	if (uNew < uNeeded) {
		uNew = uNeeded;
	}
	ZOR_ASSERT(uNew <= 0xFFFFFFFFU);
	SetPredCapacity(psState, psBlock, static_cast<ZEL_UINT32>(uNew));
}

// Run after uNumPreds has dropped. Capacity 8 with 2 edges left becomes 4, which is still only
// half full, so adding and removing around the limit does not reallocate on each step. Capacities
// below 8 stay until the last edge goes.
static void TrimPreds(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ZEL_UINT32 uCapacity = psBlock->uPredsAllocated;
	if (psBlock->uNumPreds == 0) {
		SetPredCapacity(psState, psBlock, 0);
	} else if (uCapacity >= 8U && psBlock->uNumPreds <= uCapacity / 4U) {
		SetPredCapacity(psState, psBlock, uCapacity / 2U);
	}
}

// uNumPreds is left alone. MovePredecessors relies on that when it drops an array but still needs
// the count.
void FreePredArray(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ZorFree(psState, &psBlock->asPreds, EdgeArraySize(psState, psBlock->uPredsAllocated));
	psBlock->uPredsAllocated = 0;
	psBlock->uFlags &= ~ZOR_CODEBLOCK_FRONT_END_PREDS;
}

// Whether the block's predecessors are only counted: a block the front end
// linked before it kept arrays.
static ZEL_BOOL PredsOnlyCounted(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	// A block without predecessors does not count as counted-only, so its first edge may start an
	// array.
	if (psBlock->asPreds != NULL || psBlock->uNumPreds == 0) {
		return ZEL_FALSE;
	}
	// Once intermediate code exists, a block with predecessors must have its array.
	ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED)==0);
	return ZEL_TRUE;
}

/* Splitting. */

static void MovePhisToFront(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	// From the back, so that they keep their order at the front of psTo.
	INST *psInst = GetLastInst(psFrom);
	// Stops as soon as the PHI list is empty, so the rest of a long block is not walked.
	while (psInst != NULL && psFrom->sPHIInstList.psHead != nullptr) {
		// The neighbour is fetched first because the instruction is about to be linked into
		// another block's list.
		INST *psPrev = GetPrevInst(psInst);
		if (psInst->eOpcode == IPHI) {
			RemoveInst(psState, psFrom, psInst);
			PrependInst(psState, psTo, psInst);
		}
		psInst = psPrev;
	}
}

// Moves every instruction before psStop (NULL: all) to the front of psTo,
// nearest first, so psTo keeps their order.
static void MoveInstsBefore(ZOR_STATE *psState, CODEBLOCK *psFrom, INST *psStop, CODEBLOCK *psTo)
{
	// The walk starts just before psStop, which itself stays in psFrom; if psStop is the first
	// instruction nothing moves.
	INST *psInst = psStop != NULL ? GetPrevInst(psStop) : GetLastInst(psFrom);
	while (psInst != NULL) {
		INST *psPrev = GetPrevInst(psInst);
		RemoveInst(psState, psFrom, psInst);
		PrependInst(psState, psTo, psInst);
		psInst = psPrev;
	}
}

// The new block takes the front part: the predecessors, the PHIs and the instructions before the
// cut. psBlock keeps the rest together with its kind and successors, and ends up without
// predecessors. No edge is made between the two, so the caller must still give the new block its
// kind and successor.
CODEBLOCK *SplitBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eSplitPos, INST *psInst)
{
	CODEBLOCK *psNew = AllocateBlock(psState, psBlock->psOwner);
	psNew->bUniformPred = psBlock->bUniformPred;
	// If psBlock was the entry, this also makes the new block the entry. A loop edge from psBlock
	// to itself now runs from psBlock to the new block.
	MovePredecessors(psState, psBlock, psNew);

	if (eSplitPos == SPLIT_POS_BEFORE_INST || eSplitPos == SPLIT_POS_AFTER_INST) {
		ZOR_ASSERT(psInst != NULL && psInst->psBlock == psBlock);
	}
	// Nothing follows the last instruction, so cutting after it is the same as cutting at the end.
	// Without this, GetNextInst would hand NULL on as the stop, which MoveInstsBefore reads as
	// "all".
	if (eSplitPos == SPLIT_POS_AFTER_INST && GetNextInst(psInst) == NULL) {
		eSplitPos = SPLIT_POS_END;
	}
	switch (eSplitPos) {
	case SPLIT_POS_BEFORE_INST:
		MoveInstsBefore(psState, psBlock, psInst, psNew);
		// PHIs at or behind the cut must go as well: their arguments are matched to predecessor
		// positions, and the predecessors now belong to psNew.
		MovePhisToFront(psState, psBlock, psNew);
		break;
	case SPLIT_POS_AFTER_INST:
		MoveInstsBefore(psState, psBlock, GetNextInst(psInst), psNew);
		MovePhisToFront(psState, psBlock, psNew);
		break;
	case SPLIT_POS_END:
		MoveInstsToBlockStart(psState, psBlock, psNew);
		break;
	default:
		// A cut at the start moves just the PHIs; ordinary instructions stay in psBlock.
		MovePhisToFront(psState, psBlock, psNew);
		break;
	}
	return psNew;
}

// Puts an empty block in front of psBlock that takes over its incoming edges and, if psBlock was
// the entry, that role too.
CODEBLOCK *InsertBlockBefore(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	CODEBLOCK *psNew = AllocateBlock(psState, psBlock->psOwner);
	// Must come before the new edge is made; otherwise the edge from psNew to psBlock would be
	// moved too and psNew would branch to itself.
	MovePredecessors(psState, psBlock, psNew);
	SetBlockUnconditional(psState, psNew, psBlock);
	return psNew;
}

// Puts a new block in the middle of one edge, named by its position at psTo. If successor 1 of P
// is predecessor 2 of psTo, then successor 1 of P becomes the new block, and the new block's
// successor 0 becomes predecessor 2 of psTo.
CODEBLOCK *SplitPredEdge(ZOR_STATE *psState, CODEBLOCK *psTo, ZEL_UINT32 uPredIdx)
{
	ZOR_ASSERT(uPredIdx < psTo->uNumPreds);
	// The edge is found through the array, so a block whose predecessors are merely counted cannot
	// be used here.
	ZOR_ASSERT(psTo->asPreds != NULL);
	CODEBLOCK *psOldPred = psTo->asPreds[uPredIdx].psDest;
	ZEL_UINT32 uOldPredIdx = psTo->asPreds[uPredIdx].uDestIdx;
	ZOR_ASSERT(uOldPredIdx < psOldPred->uNumSuccs);
	ZOR_ASSERT(psOldPred->asSuccs[uOldPredIdx].psDest == psTo);
	ZOR_ASSERT(psOldPred->asSuccs[uOldPredIdx].uDestIdx == uPredIdx);

	CODEBLOCK *psNew = AllocateBlock(psState, psTo->psOwner);
	// Both old positions are kept, so the PHIs of psTo need no change.
	ZEL_UINT32 uNewPredIdx = AddPredecessor(psState, psOldPred, psNew, uOldPredIdx);
	psOldPred->asSuccs[uOldPredIdx].psDest = psNew;
	psOldPred->asSuccs[uOldPredIdx].uDestIdx = uNewPredIdx;
	// SetBlockUnconditional would not do: it appends a predecessor at the end of psTo, while this
	// edge has to take over the existing position uPredIdx.
	SetSingleSuccessor(psState, psNew, psTo, uPredIdx);
	psTo->asPreds[uPredIdx].psDest = psNew;
	// The new block has a single successor, so its edge has index 0.
	psTo->asPreds[uPredIdx].uDestIdx = 0;
	SetBlockType(psNew, CBTYPE_UNCOND);
	return psNew;
}

/* Edges. */

ZEL_UINT32 AddPredecessor(ZOR_STATE *psState, CODEBLOCK *psPred, CODEBLOCK *psSucc, ZEL_UINT32 uSuccIdx)
{
	// Fills in the predecessor side alone. The caller must store the returned position as uDestIdx
	// of successor uSuccIdx in psPred, or the two sides disagree and later edits assert.
	ZOR_ASSERT(psSucc != NULL);
	ZOR_ASSERT(psPred->psOwner == psSucc->psOwner);
	// New edges go last, so the positions of existing edges, and the PHI arguments tied to them,
	// do not shift.
	ZEL_UINT32 uPredIdx = psSucc->uNumPreds;
	// The front end keeps arrays too, so that its edits need no search for
	// the edges into a block.
	if (!PredsOnlyCounted(psState, psSucc)) {
		ZOR_ASSERT(uPredIdx < 0xFFFFFFFFU);
		ReservePreds(psState, psSucc, uPredIdx + 1);
		psSucc->asPreds[uPredIdx].psDest = psPred;
		psSucc->asPreds[uPredIdx].uDestIdx = uSuccIdx;
	}
	// The count also rises for a counted-only block; the returned position then has no array entry
	// behind it until the arrays are built.
	psSucc->uNumPreds++;
	return uPredIdx;
}

// Drops one entry on the predecessor side and closes the gap in order, since PHI arguments follow
// these positions. The successor entry of the removed edge and the PHI arguments are left to the
// caller.
void RemovePredecessor(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredIdx)
{
	ZEL_UINT32 uPredIdxToRemove = uPredIdx;
	ZOR_ASSERT(uPredIdxToRemove < psBlock->uNumPreds);
	if (psBlock->asPreds != NULL) {
		for (ZEL_UINT32 uSrcPredIdx = uPredIdxToRemove + 1; uSrcPredIdx < psBlock->uNumPreds; uSrcPredIdx++) {
			CODEBLOCK_EDGE *psEdge = &psBlock->asPreds[uSrcPredIdx];
			CODEBLOCK *psEdgeDest = psEdge->psDest;
			ZOR_ASSERT(psEdge->uDestIdx < psEdgeDest->uNumSuccs);
			ZOR_ASSERT(psEdgeDest->asSuccs[psEdge->uDestIdx].psDest == psBlock);
			ZOR_ASSERT(psEdgeDest->asSuccs[psEdge->uDestIdx].uDestIdx == uSrcPredIdx);
			// The blocks at the other end hold the position too and must follow the shift. With 4
			// predecessors, removing position 1 turns 2 and 3 into 1 and 2 and moves two entries
			// down.
			psEdgeDest->asSuccs[psEdge->uDestIdx].uDestIdx = uSrcPredIdx - 1;
		}
		ZEL_UINT32 uNewCount = psBlock->uNumPreds - 1;
		std::memmove(psBlock->asPreds + uPredIdxToRemove, psBlock->asPreds + uPredIdxToRemove + 1,
		             sizeof(CODEBLOCK_EDGE) * (uNewCount - uPredIdxToRemove));
		psBlock->uNumPreds = uNewCount;
		TrimPreds(psState, psBlock);
	} else {
		ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED)==0);
		psBlock->uNumPreds--;
	}
}

// Writes the successor side only and overwrites what was there. Old edges must already be detached
// from their successors, and psSucc must hold a matching entry at uPredIdx whose uDestIdx is 0.
void SetSingleSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc, ZEL_UINT32 uPredIdx)
{
	if (psBlock->uNumSuccs != 1) {
		psBlock->asSuccs = ResizeEdgeArray(psState, psBlock->asSuccs, psBlock->uNumSuccs, 1);
		psBlock->uNumSuccs = 1;
	}
	psBlock->asSuccs[0].psDest = psSucc;
	psBlock->asSuccs[0].uDestIdx = uPredIdx;
}

// Redirects one edge while the block's other successors keep their indices. The edge becomes the
// last predecessor of psDest, even if it already led there. PHI arguments are not touched here, so
// the caller has to keep them in step in both blocks.
void SetBlockSuccessor(ZOR_STATE *psState, CODEBLOCK *psSource, ZEL_UINT32 uSucc, CODEBLOCK *psDest)
{
	ZOR_ASSERT(uSucc < psSource->uNumSuccs);
	ZOR_ASSERT(psSource->psOwner == psDest->psOwner);
	CODEBLOCK_EDGE *psOld = &psSource->asSuccs[uSucc];
	RemovePredecessor(psState, psOld->psDest, psOld->uDestIdx);
	ZEL_UINT32 uPredIdx = AddPredecessor(psState, psSource, psDest, uSucc);
	psSource->asSuccs[uSucc].psDest = psDest;
	psSource->asSuccs[uSucc].uDestIdx = uPredIdx;
	SetCfgChanged(psSource->psOwner);
}

void AppendSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc)
{
	ZOR_ASSERT(psBlock->psOwner == psSucc->psOwner);
	const ZEL_UINT32 uSucc = psBlock->uNumSuccs;
	ZOR_ASSERT(uSucc < 0xFFFFFFFFU);
	psBlock->asSuccs = ResizeEdgeArray(psState, psBlock->asSuccs, uSucc, uSucc + 1U);
	psBlock->uNumSuccs = uSucc + 1U;
	psBlock->asSuccs[uSucc].psDest = psSucc;
	psBlock->asSuccs[uSucc].uDestIdx = AddPredecessor(psState, psBlock, psSucc, uSucc);
	SetCfgChanged(psBlock->psOwner);
}

// Replaces the whole successor list. A block listed twice gets two edges with separate predecessor
// positions. Old PHI arguments are removed with the old edges, but none are added for the new
// ones.
void SetBlockSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNumSuccs, CODEBLOCK *const *apsSuccs)
{
	RemoveAllSuccessors(psState, psBlock, NULL);
	if (uNumSuccs > 0) {
		psBlock->asSuccs = static_cast<CODEBLOCK_EDGE *>(ZorAlloc(psState, EdgeArraySize(psState, uNumSuccs)));
	}
	psBlock->uNumSuccs = uNumSuccs;
	for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
		psBlock->asSuccs[uSucc].psDest = apsSuccs[uSucc];
		psBlock->asSuccs[uSucc].uDestIdx = AddPredecessor(psState, psBlock, apsSuccs[uSucc], uSucc);
	}
}

void RemoveAllSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_ASSERT(psBlock != NULL);
	// Removing one entry can renumber a later edge to the same successor, so
	// each edge is read afresh.
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
		// Must precede RemovePredecessor, because the PHI code asserts that the argument count
		// still equals uNumPreds.
		RemovePhiArgumentsForPred(psState, psSucc, uPredIdx, psSimplifyList);
		RemovePredecessor(psState, psSucc, uPredIdx);
	}
	ZorFree(psState, &psBlock->asSuccs, EdgeArraySize(psState, psBlock->uNumSuccs));
	psBlock->uNumSuccs = 0;
}

// Redirects the edges into psFrom to psTo, behind those psTo already has, and hands over the entry
// role. PHIs are not moved; SplitBlock does that itself.
void MovePredecessors(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	ZOR_ASSERT(psFrom->psOwner == psTo->psOwner);
	CFG *psCfg = psTo->psOwner;
	if (psFrom->uNumPreds == 0) {
		// Nothing moves.
	} else if (!PredsOnlyCounted(psState, psFrom) && !PredsOnlyCounted(psState, psTo)) {
		// With 2 predecessors in psTo and 3 in psFrom, the moved edges take positions 2, 3 and 4.
		ZEL_UINT32 uFirst = psTo->uNumPreds;
		ZOR_ASSERT(psFrom->uNumPreds <= 0xFFFFFFFFU - uFirst);
		ReservePreds(psState, psTo, uFirst + psFrom->uNumPreds);
		for (ZEL_UINT32 uPred = 0; uPred < psFrom->uNumPreds; uPred++) {
			CODEBLOCK_EDGE *psPredEdge = &psFrom->asPreds[uPred];
			ZOR_ASSERT(psPredEdge->psDest->psOwner == psTo->psOwner);
			ZOR_ASSERT(psPredEdge->uDestIdx < psPredEdge->psDest->uNumSuccs);
			CODEBLOCK_EDGE *psSuccEdge = &psPredEdge->psDest->asSuccs[psPredEdge->uDestIdx];
			ZOR_ASSERT(psSuccEdge->psDest == psFrom);
			ZOR_ASSERT(psSuccEdge->uDestIdx == uPred);
			psSuccEdge->psDest = psTo;
			psSuccEdge->uDestIdx = uFirst + uPred;
			// The edge is copied whole: its source block and successor index there are unchanged,
			// only the far end has moved.
			psTo->asPreds[uFirst + uPred] = *psPredEdge;
		}
		psTo->uNumPreds = uFirst + psFrom->uNumPreds;
		FreePredArray(psState, psFrom);
	} else {
		// Blocks linked without arrays: only the successor sides name psFrom.
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			CODEBLOCK *psPred = psCfg->apsAllBlocks[uBlock];
			for (ZEL_UINT32 uSucc = 0; uSucc < psPred->uNumSuccs; uSucc++) {
				if (psPred->asSuccs[uSucc].psDest == psFrom) {
					psPred->asSuccs[uSucc].psDest = psTo;
				}
			}
		}
		// Counted edges cannot join an array: psTo is counted too until the
		// arrays are built.
		if (psTo->asPreds != NULL) {
			ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED)==0);
			FreePredArray(psState, psTo);
		}
		FreePredArray(psState, psFrom);
		psTo->uNumPreds += psFrom->uNumPreds;
	}
	// FreePredArray does not reset the count, so it is cleared here for both paths.
	psFrom->uNumPreds = 0;
	if (psCfg->psEntry == psFrom) {
		psCfg->psEntry = psTo;
	}
	// The walk order recorded for the graph was worked out with the old edges, so it is marked
	// unknown.
	psCfg->pfBlockOrder = NULL;
}

// Repairs the predecessor side after a successor entry has moved from index uOldSucc to uSuccIdx
// within psBlock. The position is taken from the entry itself, so two edges to the same block are
// told apart.
void FixSuccBackIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccIdx, ZEL_UINT32 uOldSucc)
{
	CODEBLOCK_EDGE *psEdge = &psBlock->asSuccs[uSuccIdx];
	CODEBLOCK *psEdgeDest = psEdge->psDest;
	ZOR_ASSERT(psEdge->uDestIdx < psEdgeDest->uNumPreds);
	ZOR_ASSERT(psEdgeDest->asPreds[psEdge->uDestIdx].psDest == psBlock);
	ZOR_ASSERT(psEdgeDest->asPreds[psEdge->uDestIdx].uDestIdx == uOldSucc);
	psEdgeDest->asPreds[psEdge->uDestIdx].uDestIdx = uSuccIdx;
}

/* Block kinds. */

void ClearBlockType(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	// Releases what the current kind holds: use/def records, case arrays or the graph's exit role.
	// eType and the successors stay as they are, so the caller must set a new kind afterwards;
	// until then the kind data must not be used.
	ZOR_ASSERT(psBlock != NULL);
	switch (psBlock->eType) {
	case CBTYPE_EXIT:
		ZOR_ASSERT(IsExitBlock(psBlock));
		psBlock->psOwner->psExit = NULL;
		break;
	case CBTYPE_COND:
		UseDefDropUse(psState, &psBlock->u.sCond.sPredSrcUse);
		break;
	case CBTYPE_SWITCH: {
		CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
		UseDefDropUse(psState, &psSwitch->sArgUse);
		InitEmptyArg(&psSwitch->sArg);
		ZorFree(psState, &psSwitch->sSH.apsSuccAddrConstReg,
		        ZorArraySize(psState, psSwitch->sSH.uSuccAddrConstRegCount,
		                     static_cast<ZEL_UINT32>(sizeof(*psSwitch->sSH.apsSuccAddrConstReg))));
		psSwitch->sSH.uSuccAddrConstRegCount = 0;
		// The size has to be computed while uNumCases still holds the allocated count.
		ZEL_UINT32 uCaseArraySize = ZorArraySize(psState, psSwitch->uNumCases, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
		ZorFree(psState, &psSwitch->auCaseValues, uCaseArraySize);
		ZorFree(psState, &psSwitch->auCaseSuccs, uCaseArraySize);
		psSwitch->uNumCases = 0;
		break;
	}
	case CBTYPE_BRLT:
		UseDefDropUse(psState, &psBlock->u.sBRLT.sSourceUse);
		UseDefDropDef(psState, &psBlock->u.sBRLT.sDestDef);
		break;
	default:
		break;
	}
}

// Old edges are all removed first, even one that already led to psSucc. Its PHI arguments go with
// it and the new edge is added last, so PHIs in psSucc need a new argument. RetainSingleSuccessor
// is the way to keep an existing edge in place.
void SetBlockUnconditional(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc)
{
	ZOR_ASSERT(psBlock != NULL);
	ClearBlockType(psState, psBlock);
	RemoveAllSuccessors(psState, psBlock, NULL);
	SetSingleSuccessor(psState, psBlock, psSucc, AddPredecessor(psState, psBlock, psSucc, 0));
	SetBlockType(psBlock, CBTYPE_UNCOND);
}

void SetBlockNoReturn(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ClearBlockType(psState, psBlock);
	RemoveAllSuccessors(psState, psBlock, NULL);
	SetBlockType(psBlock, CBTYPE_NORETURN);
}

// Successor 0 is taken when the condition holds, successor 1 otherwise. With equal targets the
// branch decides nothing, so the block becomes unconditional and the predicate is dropped, unless
// bKeepEqualSuccs asks for both edges.
void SetBlockConditionalEx(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 ePredRegType, ZEL_UINT32 uPredRegNum,
                           CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, ZEL_BOOL bStatic, ZEL_BOOL bKeepEqualSuccs)
{
	if (!bKeepEqualSuccs && psTrueSucc == psFalseSucc) {
		SetBlockUnconditional(psState, psBlock, psTrueSucc);
		return;
	}
	ClearBlockType(psState, psBlock);
	SetBlockType(psBlock, CBTYPE_COND);
	CODEBLOCK *apsSuccs[2] = {psTrueSucc, psFalseSucc};
	SetBlockSuccessors(psState, psBlock, 2, apsSuccs);

	CODEBLOCK_COND *psCond = &psBlock->u.sCond;
	// The union may still hold another kind's data, and SetCondBlockPredicate begins by dropping
	// the old use, so the record must be initialised first.
	UseDefInitRecord(&psCond->sPredSrcUse, psBlock, USE_TYPE_COND, ZOR_UNDEF);
	if (ePredRegType == ZOR_REGTYPE_PREDICATE) {
		ZOR_ASSERT(uPredRegNum != ZOR_PREDREG_NONE);
		SetCondBlockPredicate(psState, psBlock, uPredRegNum);
	} else {
		ZOR_ASSERT(ePredRegType == ZOR_REGTYPE_EXECPRED || ePredRegType == ZOR_REGTYPE_IFEXITPRED);
		// These register types are named by type alone: uPredRegNum is ignored and no use is
		// recorded.
		InitEmptyArg(&psCond->sPredSrc);
		psCond->sPredSrc.uType = ePredRegType;
	}
	// Starts as a plain branch; a caller that wants a group operation sets it afterwards, as
	// CopyBlockType does.
	psCond->eGroupOp = SHADER_GROUP_OP_NONE;
	psCond->bKeepEqualSuccs = bKeepEqualSuccs;
	psBlock->bStatic = bStatic;
	SetCfgChanged(psBlock->psOwner);
}

void SetBlockConditional(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredRegNum, CODEBLOCK *psTrueSucc,
                         CODEBLOCK *psFalseSucc, ZEL_BOOL bStatic)
{
	SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, uPredRegNum, psTrueSucc, psFalseSucc, bStatic,
	                      ZEL_FALSE);
}

void SetBlockExecPredCond(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc,
                          ZEL_BOOL bStatic)
{
	SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, psTrueSucc, psFalseSucc, bStatic,
	                      ZEL_FALSE);
}

void SetBlockBRLT(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psCounter)
{
	ZOR_ASSERT(psCounter->uType == ZOR_REGTYPE_TEMP);
	// Copied first because psCounter may point into this block's own kind data, which
	// ClearBlockType can empty and the new kind overwrites.
	const ARG sCounter = *psCounter;
	ClearBlockType(psState, psBlock);
	SetBlockType(psBlock, CBTYPE_BRLT);
	CODEBLOCK_BRLT *psBRLT = &psBlock->u.sBRLT;
	psBRLT->sSource = sCounter;
	UseDefInitRecord(&psBRLT->sSourceUse, psBlock, USE_TYPE_BRLT, ZOR_UNDEF);
	UseDefAddUseForArg(psState, &psBRLT->sSource, &psBRLT->sSourceUse);
	psBRLT->sDest = sCounter;
	UseDefInitRecord(&psBRLT->sDestDef, psBlock, DEF_TYPE_BRLT, ZOR_UNDEF);
	UseDefAddUseForArg(psState, &psBRLT->sDest, &psBRLT->sDestDef);
}

// Swaps the predicate register and its use record together; group operation and successors stay as
// they are.
void SetCondBlockPredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredRegNum)
{
	ZOR_ASSERT(psBlock->eType == CBTYPE_COND);
	CODEBLOCK_COND *psCond = &psBlock->u.sCond;
	UseDefDropUse(psState, &psCond->sPredSrcUse);
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredRegNum, &psCond->sPredSrc);
	UseDefAddUseForReg(psState, ZOR_REGTYPE_PREDICATE, uPredRegNum, &psCond->sPredSrcUse);
}

void SetBlockSourceArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg)
{
	ZOR_ASSERT(psBlock->eType == CBTYPE_COND || psBlock->eType == CBTYPE_SWITCH);
	// The copy lets psArg point at the very operand being replaced.
	ARG sArg = *psArg;
	if (psBlock->eType == CBTYPE_COND) {
		UseDefDropUse(psState, &psBlock->u.sCond.sPredSrcUse);
		psBlock->u.sCond.sPredSrc = sArg;
		UseDefAddUseForArg(psState, &psBlock->u.sCond.sPredSrc, &psBlock->u.sCond.sPredSrcUse);
	} else {
		UseDefDropUse(psState, &psBlock->u.sSwitch.sArgUse);
		psBlock->u.sSwitch.sArg = sArg;
		UseDefAddUseForArg(psState, &psBlock->u.sSwitch.sArg, &psBlock->u.sSwitch.sArgUse);
	}
}

void SetBlockSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNumSuccs, CODEBLOCK *const *apsSuccs,
                    const ARG *psSelector, ZEL_UINT32 eSelectorFormat, ZEL_BOOL bStatic, ZEL_UINT32 uDefaultSucc,
                    ZEL_UINT32 uNumCases, ZEL_UINT32 *auCaseValues, ZEL_UINT32 *auCaseSuccs)
{
	// The selector may live in the block being changed (a copy of itself).
	ARG sSelector = *psSelector;
	// This frees the block's present case arrays, so auCaseValues and auCaseSuccs must not be the
	// ones it already owns; CopyBlockType passes fresh copies.
	ClearBlockType(psState, psBlock);
	SetBlockSuccessors(psState, psBlock, uNumSuccs, apsSuccs);
	SetBlockType(psBlock, CBTYPE_SWITCH);

	CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	psSwitch->sArg = sSelector;
	UseDefInitRecord(&psSwitch->sArgUse, psBlock, USE_TYPE_SWITCH, ZOR_UNDEF);
	UseDefAddUseForArg(psState, &psSwitch->sArg, &psSwitch->sArgUse);
	psSwitch->eSelectorFormat = eSelectorFormat;
	psSwitch->uDefaultSucc = uDefaultSucc;
	psSwitch->uNumCases = uNumCases;
	psSwitch->auCaseValues = auCaseValues;
	psSwitch->auCaseSuccs = auCaseSuccs;
	psSwitch->bExecPred = ZEL_FALSE;
	psSwitch->sSH.uSwitchConstArrayIdx = ZOR_UNDEF;
	// The union can hold leftovers of another kind, and ClearBlockType later frees this pointer by
	// the count below, so both need a defined start.
	psSwitch->sSH.apsSuccAddrConstReg = NULL;
	psSwitch->sSH.uSuccAddrConstRegCount = 0;
	psBlock->bStatic = bStatic;
}

static ZEL_UINT32 *CopyCaseArray(ZOR_STATE *psState, const ZEL_UINT32 *auArray, ZEL_UINT32 uCount)
{
	if (uCount == 0) {
		return NULL;
	}
	ZEL_UINT32 *auCopy = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	std::memcpy(auCopy, auArray, sizeof(ZEL_UINT32) * uCount);
	return auCopy;
}

// Gives psNewBlock the source's kind with other targets. apsNewSuccs must follow the source's
// successor order, since case and default indices are copied unchanged.
void CopyBlockType(ZOR_STATE *psState, CODEBLOCK *psNewBlock, const CODEBLOCK *psSrcBlock,
                   CODEBLOCK *const *apsNewSuccs)
{
	switch (psSrcBlock->eType) {
	// The exit role is not copied, as a graph has one psExit; psNewBlock keeps the kind it had.
	case CBTYPE_EXIT:
		break;
	case CBTYPE_UNCOND:
		ZOR_ASSERT(psSrcBlock->uNumSuccs == 1);
		SetBlockUnconditional(psState, psNewBlock, apsNewSuccs[0]);
		break;
	case CBTYPE_COND: {
		ZOR_ASSERT(psSrcBlock->uNumSuccs == 2);
		const CODEBLOCK_COND *psCond = &psSrcBlock->u.sCond;
		SetBlockConditionalEx(psState, psNewBlock, psCond->sPredSrc.uType, psCond->sPredSrc.uNumber, apsNewSuccs[0],
		                      apsNewSuccs[1], psSrcBlock->bStatic, psCond->bKeepEqualSuccs);
		// A copied group branch must stay one: without its group operation it
		// would branch per instance.
		psNewBlock->u.sCond.eGroupOp = psCond->eGroupOp;
		break;
	}
	case CBTYPE_SWITCH: {
		const CODEBLOCK_SWITCH *psSwitch = &psSrcBlock->u.sSwitch;
		// Each block owns and frees its case arrays, so sharing them would free them twice.
		ZEL_UINT32 *auCaseValues = CopyCaseArray(psState, psSwitch->auCaseValues, psSwitch->uNumCases);
		ZEL_UINT32 *auCaseSuccs = CopyCaseArray(psState, psSwitch->auCaseSuccs, psSwitch->uNumCases);
		SetBlockSwitch(psState, psNewBlock, psSrcBlock->uNumSuccs, apsNewSuccs, &psSwitch->sArg, psSwitch->eSelectorFormat,
		               psSrcBlock->bStatic, psSwitch->uDefaultSucc, psSwitch->uNumCases, auCaseValues, auCaseSuccs);
		break;
	}
	case CBTYPE_NORETURN:
		SetBlockNoReturn(psState, psNewBlock);
		break;
	default:
		ZOR_UNREACHABLE();
	}
	psNewBlock->bUniformPred = psSrcBlock->bUniformPred;
}

// Gives the operation that yields the opposite result, and tells whether the predicate must be
// negated as well. "Not any p" equals "all not p", so ANY becomes ALL with negation, while EQUAL
// simply becomes NOTEQUAL on the same predicate.
ZEL_UINT32 InvertGroupOp(ZOR_STATE *psState, ZEL_UINT32 eGroupOp, ZEL_BOOL *pbNegatePred)
{
	switch (eGroupOp) {
	case SHADER_GROUP_OP_NONE:
		*pbNegatePred = ZEL_TRUE;
		return SHADER_GROUP_OP_NONE;
	case SHADER_GROUP_OP_ANY:
		*pbNegatePred = ZEL_TRUE;
		return SHADER_GROUP_OP_ALL;
	case SHADER_GROUP_OP_ALL:
		*pbNegatePred = ZEL_TRUE;
		return SHADER_GROUP_OP_ANY;
	case SHADER_GROUP_OP_EQUAL:
		*pbNegatePred = ZEL_FALSE;
		return SHADER_GROUP_OP_NOTEQUAL;
	case SHADER_GROUP_OP_NOTEQUAL:
		*pbNegatePred = ZEL_FALSE;
		return SHADER_GROUP_OP_EQUAL;
	default:
		ZOR_UNREACHABLE();
	}
}

static void ExchangeSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	CODEBLOCK_EDGE sFirst = psBlock->asSuccs[0];
	psBlock->asSuccs[0] = psBlock->asSuccs[1];
	psBlock->asSuccs[1] = sFirst;
	// Entry 0 came from index 1 and entry 1 from index 0; the far ends still hold those old
	// indices.
	FixSuccBackIndex(psState, psBlock, 0, 1);
	FixSuccBackIndex(psState, psBlock, 1, 0);
}

// Adjusts the branch for a predicate whose sense is being inverted; the predicate itself is not
// changed here. "any p ? A : B" becomes "all not p ? B : A", which takes the same path.
void SwapCondBlockSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->eType == CBTYPE_COND);
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	CODEBLOCK_COND *psCond = &psBlock->u.sCond;
	switch (psCond->eGroupOp) {
	case SHADER_GROUP_OP_NONE:
		ExchangeSuccessors(psState, psBlock);
		break;
	case SHADER_GROUP_OP_ANY:
		ExchangeSuccessors(psState, psBlock);
		psCond->eGroupOp = SHADER_GROUP_OP_ALL;
		break;
	case SHADER_GROUP_OP_ALL:
		ExchangeSuccessors(psState, psBlock);
		psCond->eGroupOp = SHADER_GROUP_OP_ANY;
		break;
	case SHADER_GROUP_OP_EQUAL:
	case SHADER_GROUP_OP_NOTEQUAL:
		// Their results do not depend on the predicate's sense.
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

// Turns a conditional or switch into a jump along one existing edge. That edge keeps its
// predecessor entry, so its PHI arguments survive, unlike with SetBlockUnconditional. The result
// is ZEL_TRUE in all cases.
ZEL_BOOL RetainSingleSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccToRetain,
                               SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_ASSERT(psBlock->eType == CBTYPE_COND || psBlock->eType == CBTYPE_SWITCH);
	ZOR_ASSERT(psBlock->uNumSuccs >= 2);
	ZOR_ASSERT(uSuccToRetain < psBlock->uNumSuccs);
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		if (uSucc == uSuccToRetain) {
			continue;
		}
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
		RemovePhiArgumentsForPred(psState, psSucc, uPredIdx, psSimplifyList);
		RemovePredecessor(psState, psSucc, uPredIdx);
	}
	ClearBlockType(psState, psBlock);

	ZEL_UINT32 uUncondSucc = uSuccToRetain;
	CODEBLOCK *psUncondSucc = psBlock->asSuccs[uUncondSucc].psDest;
	// Read after the loop, because removing another edge to the same block can shift it: if edges
	// 0 and 2 sit at positions 0 and 1 there, removing edge 0 moves edge 2 to position 0.
	ZEL_UINT32 uPredToRetain = psBlock->asSuccs[uUncondSucc].uDestIdx;
	ZOR_ASSERT(uPredToRetain < psUncondSucc->uNumPreds);
	ZOR_ASSERT(psUncondSucc->asPreds[uPredToRetain].psDest == psBlock);
	ZOR_ASSERT(psUncondSucc->asPreds[uPredToRetain].uDestIdx == uUncondSucc);
	// The kept edge becomes the block's only successor, so the far end must now name index 0.
	psUncondSucc->asPreds[uPredToRetain].uDestIdx = 0;
	SetSingleSuccessor(psState, psBlock, psUncondSucc, uPredToRetain);
	SetBlockType(psBlock, CBTYPE_UNCOND);
	// A removed edge may have been the last way out of a loop.
	psBlock->psOwner->bCheckInfiniteLoops = ZEL_TRUE;
	return ZEL_TRUE;
}

// Joins two edges to the same block into one. PHI arguments are not removed here, so the caller
// must drop the one at the position that goes away.
void MergeEqualCondSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccToRetain)
{
	ZOR_ASSERT(psBlock->uNumSuccs == 2 && uSuccToRetain < 2);
	ZOR_ASSERT(psBlock->asSuccs[0].psDest == psBlock->asSuccs[1].psDest);
	CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
	for (ZEL_UINT32 uSucc = 0; uSucc < 2; uSucc++) {
		ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
		ZOR_ASSERT(uPredIdx < psSucc->uNumPreds);
		ZOR_ASSERT(psSucc->asPreds[uPredIdx].psDest == psBlock);
		ZOR_ASSERT(psSucc->asPreds[uPredIdx].uDestIdx == uSucc);
	}
	// Removing the other entry lowers the kept edge's position when it lay behind.
	RemovePredecessor(psState, psSucc, psBlock->asSuccs[1 - uSuccToRetain].uDestIdx);
	ClearBlockType(psState, psBlock);
	// Read only now, after the removal: with the edges at positions 3 and 5, dropping 3 leaves the
	// kept one at 4.
	ZEL_UINT32 uPredToRetain = psBlock->asSuccs[uSuccToRetain].uDestIdx;
	psSucc->asPreds[uPredToRetain].uDestIdx = 0;
	SetSingleSuccessor(psState, psBlock, psSucc, uPredToRetain);
	SetBlockType(psBlock, CBTYPE_UNCOND);
}

/* PHI arguments. */

void RemovePhiArgument(ZOR_STATE *psState, INST *psPhi, ZEL_UINT32 uArgIdx, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZEL_UINT32 uCount = GetArgumentCount(psPhi);
	ZOR_ASSERT(uArgIdx < uCount);
	// Later arguments move down one place to stay aligned with the predecessors: removing argument
	// 1 of 4 moves 2 to 1 and 3 to 2, and the count becomes 3.
	for (ZEL_UINT32 uArg = uArgIdx + 1; uArg < uCount; uArg++) {
		MoveSrc(psState, psPhi, uArg - 1, psPhi, uArg);
	}
	SetArgumentCount(psState, psPhi, uCount - 1);
	// With one source left there is nothing to choose between, so the PHI is simplified at once
	// and, if a worklist was given, queued for further simplification.
	if (uCount - 1 == 1) {
		SimplifyIdenticalSources(psState, psPhi);
		if (psSimplifyList != NULL) {
			AddToSimplifyWorkList(psState, psSimplifyList, psPhi);
		}
	}
}

void RemovePhiArgumentsForPred(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredIdx,
                               SIMPLIFY_WORKLIST *psSimplifyList)
{
	// A PHI left with one argument becomes a move and leaves the list.
	LIST_ITERATOR sItr;
	for (ListItr_Init(&psBlock->sPHIInstList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psPHIInst = PhiFromListEntry(sItr.psCurrent);
		ZEL_UINT32 uArgumentCount = GetArgumentCount(psPHIInst);
		ZOR_ASSERT(psPHIInst->eOpcode == IPHI);
		ZOR_ASSERT(psPHIInst->psBlock == psBlock);
		// Holds only while the predecessor is still counted, so callers run this before
		// RemovePredecessor.
		ZOR_ASSERT(uArgumentCount == psBlock->uNumPreds);
		RemovePhiArgument(psState, psPHIInst, uPredIdx, psSimplifyList);
	}
	ListItr_Finish(&sItr);
}
