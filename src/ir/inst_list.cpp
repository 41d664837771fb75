// A block's instruction list: insertion with order keys that make any two
// instructions of a block comparable in constant time, removal, and moving
// code between blocks.
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/cfg_phi.h"

// Keys live on a ring of 2^64 points; the distance to the base when the base
// is also the starting point is the whole ring, which needs a 65th bit.
typedef unsigned __int128 ZOR_UINT128;
static const ZOR_UINT128 g_uRingSize = static_cast<ZOR_UINT128>(1) << 64;

INST *GetFirstInst(const CODEBLOCK *psBlock)
{
	return INST_FROM_BLOCK_ENTRY(psBlock->sInstList.psHead);
}

INST *GetLastInst(const CODEBLOCK *psBlock)
{
	return INST_FROM_BLOCK_ENTRY(psBlock->sInstList.psTail);
}

INST *GetNextInst(const INST *psInst)
{
	return INST_FROM_BLOCK_ENTRY(psInst->sBlockListEntry.psNext);
}

INST *GetPrevInst(const INST *psInst)
{
	return INST_FROM_BLOCK_ENTRY(psInst->sBlockListEntry.psPrev);
}

ZEL_INT32 InstGetOrder(const INST *psInstA, const INST *psInstB)
{
	return OrderedList_Compare(&psInstA->psBlock->sInstList, &psInstA->sBlockListEntry, &psInstB->sBlockListEntry);
}

ZEL_BOOL InstIsBefore(ZOR_STATE *psState, const INST *psEarlierInst, const INST *psLaterInst)
{
	ZOR_ASSERT(psEarlierInst->psBlock == psLaterInst->psBlock);
	return InstGetOrder(psEarlierInst, psLaterInst) < 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL InstIsAfter(ZOR_STATE *psState, const INST *psLaterInst, const INST *psEarlierInst)
{
	ZOR_ASSERT(psEarlierInst->psBlock == psLaterInst->psBlock);
	return InstGetOrder(psLaterInst, psEarlierInst) > 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL BlockStartsWithPin(const CODEBLOCK *psBlock)
{
	const INST *psFirstInst = GetFirstInst(psBlock);
	return (psFirstInst != nullptr && (g_psInstDesc[psFirstInst->eOpcode].uFlags & DESC_FLAGS_PINNEDTOENTRY) != 0)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

INST *GetBlockStartInsertPoint(const CODEBLOCK *psBlock)
{
	INST *psInst = GetFirstInst(psBlock);
	while (psInst != nullptr &&
	       (psInst->eOpcode == IPHI || (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_PINNEDTOENTRY) != 0)) {
		psInst = GetNextInst(psInst);
	}
	return psInst;
}

// A point of the ring is an instruction's entry, or NULL for the base.
static ORDERED_LIST_ENTRY *RingNext(const ORDERED_LIST *psList, const ORDERED_LIST_ENTRY *psPoint)
{
	return psPoint == nullptr ? psList->psHead : psPoint->psNext;
}

static ZEL_UINT64 PointKey(const ORDERED_LIST *psList, const ORDERED_LIST_ENTRY *psPoint)
{
	return psPoint == nullptr ? psList->uBaseKey : psPoint->uOrderKey;
}

static void SetPointKey(ORDERED_LIST *psList, ORDERED_LIST_ENTRY *psPoint, ZEL_UINT64 uKey)
{
	if (psPoint == nullptr) {
		psList->uBaseKey = uKey;
	} else {
		psPoint->uOrderKey = uKey;
	}
}

// Distance round the ring from p to x; from the base back to itself it is the
// whole ring.
static ZOR_UINT128 RingDistance(const ORDERED_LIST *psList, const ORDERED_LIST_ENTRY *psP,
                                const ORDERED_LIST_ENTRY *psX)
{
	if (psP == nullptr && psX == nullptr) {
		return g_uRingSize;
	}
	return static_cast<ZEL_UINT64>(PointKey(psList, psX) - PointKey(psList, psP));
}

// Makes room after psAfter (NULL: the base) and returns the key for a new
// entry there. A run of points is respread only once it is denser than the
// square of its length, which keeps insertion amortised cheap.
static ZEL_UINT64 MakeOrderKey(ZOR_STATE *psState, ORDERED_LIST *psList, ORDERED_LIST_ENTRY *psAfter)
{
	ZEL_UINT64 uP = PointKey(psList, psAfter);
	ZEL_UINT64 uJ = 1;
	ORDERED_LIST_ENTRY *psX = RingNext(psList, psAfter);
	ZOR_UINT128 uDist = 0;
	ZEL_BOOL bRelabelAll = ZEL_FALSE;
	for (;;) {
		if (psX == psAfter && psAfter != nullptr) {
			bRelabelAll = ZEL_TRUE;
			break;
		}
		uDist = RingDistance(psList, psAfter, psX);
		if (static_cast<ZOR_UINT128>(uJ) * uJ < uDist) {
			break;
		}
		// The base at the end of a start insertion always stops the walk.
		ZOR_ASSERT(!(psX == nullptr && psAfter == nullptr));
		uJ++;
		psX = RingNext(psList, psX);
	}

	if (bRelabelAll) {
		// Every other point, the base included, spread evenly over the ring.
		ZEL_UINT64 uN = uJ - 1;
		ORDERED_LIST_ENTRY *psPoint = RingNext(psList, psAfter);
		for (ZEL_UINT64 uI = 1; uI <= uN; uI++) {
			ORDERED_LIST_ENTRY *psNextPoint = RingNext(psList, psPoint);
			ZOR_UINT128 uOffset = (static_cast<ZOR_UINT128>(uI) << 64) / (static_cast<ZOR_UINT128>(uN) + 1);
			SetPointKey(psList, psPoint, uP + static_cast<ZEL_UINT64>(uOffset));
			psPoint = psNextPoint;
		}
	} else if (uJ >= 2) {
		ORDERED_LIST_ENTRY *psPoint = RingNext(psList, psAfter);
		for (ZEL_UINT64 uI = 1; uI < uJ; uI++) {
			ORDERED_LIST_ENTRY *psNextPoint = RingNext(psList, psPoint);
			ZOR_UINT128 uOffset = (static_cast<ZOR_UINT128>(uI) * uDist) / uJ;
			SetPointKey(psList, psPoint, uP + static_cast<ZEL_UINT64>(uOffset));
			psPoint = psNextPoint;
		}
	}

	ZOR_UINT128 uGap = RingDistance(psList, psAfter, RingNext(psList, psAfter));
	return uP + static_cast<ZEL_UINT64>(uGap / 2);
}

// Gives psInst its key and links it after psAfter (NULL: at the start).
static void LinkInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psAfter)
{
	ORDERED_LIST *psList = &psBlock->sInstList;
	ORDERED_LIST_ENTRY *psAfterEntry = psAfter != NULL ? &psAfter->sBlockListEntry : nullptr;
	ORDERED_LIST_ENTRY *psEntry = &psInst->sBlockListEntry;
	psEntry->uOrderKey = MakeOrderKey(psState, psList, psAfterEntry);

	psEntry->psPrev = psAfterEntry;
	psEntry->psNext = psAfterEntry != nullptr ? psAfterEntry->psNext : psList->psHead;
	if (psEntry->psNext != nullptr) {
		psEntry->psNext->psPrev = psEntry;
	} else {
		psList->psTail = psEntry;
	}
	if (psAfterEntry != nullptr) {
		psAfterEntry->psNext = psEntry;
	} else {
		psList->psHead = psEntry;
	}
	psInst->psBlock = psBlock;
	psBlock->uInstCount++;

	if (psInst->eOpcode == IPHI) {
		InsertPhiListEntry(&psBlock->sPHIInstList, PhiListEntry(psInst));
	}
	if (psInst->eOpcode == ICALL) {
		psBlock->uCallCount++;
		if (psBlock->psOwner != NULL) {
			psBlock->psOwner->psFunc->uCallCount++;
		}
	}
}

void InsertInstAfter(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psAfter)
{
	INST *psInstToInsert = psInst;
	INST *psInstToInsertAfter = psAfter;

	ZOR_ASSERT(psBlock != NULL);
	ZOR_ASSERT(psInstToInsert->psBlock == NULL);
	ZOR_ASSERT(psInstToInsertAfter == NULL || psInstToInsertAfter->psBlock == psBlock);
	ZOR_ASSERT(!(psInstToInsertAfter != NULL &&
	             (g_psInstDesc[psInstToInsertAfter->eOpcode].uFlags & DESC_FLAGS_PINNEDTOEXIT) != 0));
	ZOR_ASSERT(!(psInstToInsertAfter == NULL && BlockStartsWithPin(psBlock)));

	if (BlockHasCallOrFlaggedInst(psState, psBlock)) {
		if (psInstToInsertAfter != NULL) {
			// The protected code moves, whole and in order, into a new block in
			// front; the new instruction takes the emptied block, which keeps
			// its kind and successors.
			ZOR_ASSERT(GetLastInst(psBlock) == psInstToInsertAfter);
			CODEBLOCK *psProtected = AllocateBlock(psState, psBlock->psOwner);
			MovePredecessors(psState, psBlock, psProtected);
			SetBlockUnconditional(psState, psProtected, psBlock);
			for (INST *psMoved = GetFirstInst(psBlock); psMoved != NULL; psMoved = GetFirstInst(psBlock)) {
				RemoveInst(psState, psBlock, psMoved);
				LinkInst(psState, psProtected, psMoved, GetLastInst(psProtected));
			}
			psInstToInsertAfter = NULL;
		} else {
			psBlock = InsertBlockBefore(psState, psBlock);
		}
	}
	LinkInst(psState, psBlock, psInstToInsert, psInstToInsertAfter);
}

void AppendInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
	ZOR_ASSERT(psBlock != NULL);
	InsertInstAfter(psState, psBlock, psInst, GetLastInst(psBlock));
}

void InsertInstBefore(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psBefore)
{
	if (psBefore == NULL) {
		AppendInst(psState, psBlock, psInst);
	} else {
		InsertInstAfter(psState, psBlock, psInst, GetPrevInst(psBefore));
	}
}

void PrependInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
	InsertInstBefore(psState, psBlock, psInst, GetFirstInst(psBlock));
}

void RemoveInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
	INST *psInstToRemove = psInst;
	ZOR_ASSERT(psInstToRemove->psBlock == psBlock);
	psInstToRemove->psBlock = NULL;

	if (psInstToRemove->eOpcode == IPHI) {
		RemoveFromListFixItrs(&psBlock->sPHIInstList, PhiListEntry(psInstToRemove));
	}

	ORDERED_LIST *psList = &psBlock->sInstList;
	ORDERED_LIST_ENTRY *psEntry = &psInstToRemove->sBlockListEntry;
	if (psEntry->psPrev != nullptr) {
		psEntry->psPrev->psNext = psEntry->psNext;
	} else {
		psList->psHead = psEntry->psNext;
	}
	if (psEntry->psNext != nullptr) {
		psEntry->psNext->psPrev = psEntry->psPrev;
	} else {
		psList->psTail = psEntry->psPrev;
	}
	psEntry->psPrev = nullptr;
	psEntry->psNext = nullptr;

	ZOR_ASSERT(psBlock->uInstCount > 0);
	psBlock->uInstCount--;
	if (psBlock->uInstCount == 0 && psBlock->psOwner != NULL) {
		psBlock->psOwner->bBlockEmptied = ZEL_TRUE;
	}

	if (psInstToRemove->eOpcode == ICALL) {
		ZOR_ASSERT(psBlock->uCallCount > 0);
		psBlock->uCallCount--;
		if (psBlock->psOwner != NULL) {
			ZOR_ASSERT(psBlock->psOwner->psFunc->uCallCount > 0);
			psBlock->psOwner->psFunc->uCallCount--;
		}
	}
}

void RemoveAllInsts(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock != NULL);
	for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetFirstInst(psBlock)) {
		RemoveInst(psState, psBlock, psInst);
	}
}

void MoveInstsToBlockStart(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	ZOR_ASSERT(psFrom != psTo);
	// Taken once: every moved instruction goes in front of psTo's own code,
	// after the ones moved before it.
	INST *psOldFirst = GetFirstInst(psTo);
	for (INST *psInst = GetFirstInst(psFrom); psInst != NULL; psInst = GetFirstInst(psFrom)) {
		RemoveInst(psState, psFrom, psInst);
		InsertInstBefore(psState, psTo, psInst, psOldFirst);
	}
}
