/*
 * Copies instructions, orders them for sorting and equality, and builds moves out of existing
 * ones. A copy is allocated first and then filled field by field, ending with a copier picked by
 * the opcode's instruction type; comparison uses the same per-type table. CompareInst looks at the
 * computation alone, and CompareInstPtrs adds old destinations and some predicates on top of it.
 * The move builders allocate a fresh instruction with the position of an existing one, and those
 * that link it put it in front of a given instruction. Whether destinations are copied depends on
 * the SSA flag in the shared state.
 */
#include "ir/inst_copy.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/sort.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/simplify.h"
#include "ir/weak_ref.h"

/* Copying. */

static void CopyArgGrouped(ZOR_STATE *psState, INST_ARG_BITS *psTo, const INST_ARG_BITS *psFrom)
{
	// The sources were just resized to the same count, and the bits with them.
	ZOR_ASSERT(psTo->uLength == psFrom->uLength);
	// Widening to 64 bits keeps the + 31 from wrapping for lengths near 2^32. A length of 32 gives
	// 63 / 32 = 1 word, 33 gives 64 / 32 = 2, and 0 gives none.
	ZEL_UINT32 uWords = static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(psFrom->uLength) + 31U) / 32U);
	// memcpy needs valid pointers even for zero bytes, so an empty vector skips the call.
	if (uWords > 0) {
		std::memcpy(psTo->puVec, psFrom->puVec, static_cast<size_t>(uWords) * sizeof(ZEL_UINT32));
	}
}

void CopyInstContents(ZOR_STATE *psState, INST *psInst, const INST *psSrcInst)
{
	// Sets the destination count before the loop below writes asDest, apsOldDest and abDestLive up
	// to the source's count.
	SetOpcodeAndDestCount(psState, psInst, psSrcInst->eOpcode, psSrcInst->uDestCount);

	// The counts have to agree before the sources are copied one by one, and before
	// CopyArgGrouped, which asserts equal lengths.
	if (GetArgumentCount(psInst) != GetArgumentCount(psSrcInst)) {
		SetArgumentCount(psState, psInst, GetArgumentCount(psSrcInst));
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psSrcInst); uArg++) {
		CopySrc(psState, psInst, uArg, psSrcInst, uArg);
	}

	ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psSrcInst->uDestCount; uDest++) {
		if (!bSSA) {
			SetDestFromArg(psState, psInst, uDest, &psSrcInst->asDest[uDest]);
		} else {
			// A register has one definition in SSA form.
			ClearDest(psState, psInst, uDest);
		}
		// The old destination and live mask are copied in both forms: an old destination is a
		// value that is read, so sharing it adds no second definition.
		SetPartialDest(psState, psInst, uDest, psSrcInst->apsOldDest[uDest]);
		psInst->abDestLive[uDest] = psSrcInst->abDestLive[uDest];
	}

	CopyArgGrouped(psState, &psInst->sArgGrouped, &psSrcInst->sArgGrouped);

	psInst->sSetFence = psSrcInst->sSetFence;
	psInst->uDeschedFenceMask = psSrcInst->uDeschedFenceMask;
	psInst->uStallFenceMask = psSrcInst->uStallFenceMask;
	psInst->auFlag[0] = psSrcInst->auFlag[0];
	CopyPredicate(psState, psInst, psSrcInst);

	ZOR_ASSERT(psSrcInst->eOpcode < IOPCODE_MAX);
	// The type selects the routine that copies the parameter record behind u. A new instruction
	// type needs a pfCopyInst entry, or the assertion below fires.
	ZEL_UINT32 eInstType = g_psInstDesc[psSrcInst->eOpcode].eType;
	ZOR_ASSERT_TEXT(eInstType < ZOR_INST_TYPE_COUNT, "eInstType < ARRAY_SIZE(g_asInstType)");
	ZOR_ASSERT(g_asInstType[eInstType].pfCopyInst != NULL);
	g_asInstType[eInstType].pfCopyInst(psState, psInst, psSrcInst);
}

INST *CopyInst(ZOR_STATE *psState, const INST *psSrcInst)
{
	INST *psInst = AllocateInst(psState, psSrcInst);
	CopyInstContents(psState, psInst, psSrcInst);
	return psInst;
}

INST *CopyInstWithDestDebugData(ZOR_STATE *psState, const INST *psSrcInst)
{
	INST *psCopy = CopyInst(psState, psSrcInst);
	// In SSA form the copy's destinations stay empty: linking the original's
	// registers again would define them twice.
	ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psCopy->uDestCount; uDest++) {
		if (!bSSA) {
			SetDestFromArg(psState, psCopy, uDest, &psSrcInst->asDest[uDest]);
		}
		// Debug data is copied in both forms, so it is already in place when the caller of an SSA
		// copy supplies the new registers.
		DwarfCopyDestDbgData(psState, psCopy, uDest, psSrcInst, uDest);
	}
	return psCopy;
}

/* Comparison. */

ZEL_BOOL EqualArgNumbers(const ARG *psArgA, const ARG *psArgB)
{
	// The type is left out, so a temporary numbered 5 and an immediate 5 match here. EqualArgs
	// adds the type.
	return (psArgA->uNumber == psArgB->uNumber && psArgA->uArrayOffset == psArgB->uArrayOffset) ? ZEL_TRUE
	                                                                                            : ZEL_FALSE;
}

ZEL_BOOL EqualArgs(const ARG *psArgA, const ARG *psArgB)
{
	return (psArgA->uType == psArgB->uType && EqualArgNumbers(psArgA, psArgB)) ? ZEL_TRUE : ZEL_FALSE;
}

// A later field counts only when the earlier ones tie: with equal types, number 4 offset 2 sorts
// after number 4 offset 0, but before number 5 offset 0.
ZEL_INT32 CompareArgs(const ARG *psArgA, const ARG *psArgB)
{
	ZEL_INT32 iCmp = CompareUInt32(psArgA->uType, psArgB->uType);
	if (iCmp == 0) {
		iCmp = CompareUInt32(psArgA->uNumber, psArgB->uNumber);
	}
	if (iCmp == 0) {
		iCmp = CompareUInt32(psArgA->uArrayOffset, psArgB->uArrayOffset);
	}
	return iCmp;
}

// Instructions that are only equal within one block.
static ZEL_BOOL IsBlockBoundOpcode(IOPCODE eOpcode)
{
	// A phi chooses its value by the edge control came in on, so equal sources in two blocks can
	// still mean two values.
	return (eOpcode == IPHI || eOpcode == ISHADERGROUP || eOpcode == ISELECT_FIRST_VALID) ? ZEL_TRUE : ZEL_FALSE;
}

// Destinations and predicates take no part, so 0 means the same computation and not that one
// instruction can simply replace the other. Cheap keys come first: opcode, precision, type
// parameters, block where it matters, then sources.
ZEL_INT32 CompareInst(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	ZOR_ASSERT(psInst1->eOpcode < IOPCODE_MAX);
	if (psInst1->eOpcode != psInst2->eOpcode) {
		return CompareUInt32(psInst1->eOpcode, psInst2->eOpcode);
	}
	IOPCODE eOpcode = psInst1->eOpcode;

	if (OperationSupportsLowP(eOpcode)) {
		ZOR_ASSERT(OperationSupportsLowP(psInst2->eOpcode));
		ZEL_BOOL bLowP1 = GetInstFlag(psInst1, INST_LOW_PRECISION);
		ZEL_BOOL bLowP2 = GetInstFlag(psInst2, INST_LOW_PRECISION);
		// For equal opcodes the low-precision instruction sorts after the full-precision one.
		if (bLowP1 && !bLowP2) {
			return 1;
		}
		if (!bLowP1 && bLowP2) {
			return -1;
		}
	}

	ZEL_UINT32 eInstType = g_psInstDesc[eOpcode].eType;
	ZOR_ASSERT(g_asInstType[eInstType].pfCompareInst != NULL);
	ZEL_INT32 iCmp = g_asInstType[eInstType].pfCompareInst(psState, psInst1, psInst2);
	if (iCmp != 0) {
		return iCmp;
	}

	if (IsBlockBoundOpcode(eOpcode)) {
		ZOR_ASSERT(psInst1->psBlock != NULL && psInst2->psBlock != NULL);
		if (psInst1->psBlock != psInst2->psBlock) {
			// Ordering by block index rather than by address gives the same sort result from run
			// to run.
			return CompareUInt32(psInst1->psBlock->uGlobalIdx, psInst2->psBlock->uGlobalIdx);
		}
	}

	// Equal counts also make every index in the loop below valid for both instructions.
	if (psInst1->uArgumentCount != psInst2->uArgumentCount) {
		return CompareUInt32(psInst1->uArgumentCount, psInst2->uArgumentCount);
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst1->uArgumentCount; uArg++) {
		iCmp = CompareArgs(&psInst1->asArg[uArg], &psInst2->asArg[uArg]);
		if (iCmp != 0) {
			return iCmp;
		}
	}
	return 0;
}

ZEL_INT32 CompareInstPtrs(ZOR_STATE *psState, INST *const *ppsInst1, INST *const *ppsInst2)
{
	const INST *psInst1 = *ppsInst1;
	const INST *psInst2 = *ppsInst2;
	ZEL_INT32 iCmp = CompareInst(psState, psInst1, psInst2);
	if (iCmp != 0) {
		return iCmp;
	}

	ZEL_BOOL bOldDestsCompared = ZEL_FALSE;
	// Only destinations that both instructions have are compared; a differing count alone does not
	// separate them.
	ZEL_UINT32 uDestCount = psInst1->uDestCount < psInst2->uDestCount ? psInst1->uDestCount : psInst2->uDestCount;
	for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
		// A destination unused in either instruction is passed over, so its old value cannot
		// decide the order.
		if (psInst1->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST ||
		    psInst2->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		const ARG *psOld1 = psInst1->apsOldDest[uDest];
		const ARG *psOld2 = psInst2->apsOldDest[uDest];
		// An instruction that keeps an old value sorts after one that does not.
		if (psOld1 != nullptr && psOld2 == nullptr) {
			return 1;
		}
		if (psOld1 == nullptr && psOld2 != nullptr) {
			return -1;
		}
		if (psOld1 != nullptr) {
			bOldDestsCompared = ZEL_TRUE;
			iCmp = CompareArgs(psOld1, psOld2);
			if (iCmp != 0) {
				return iCmp;
			}
		}
	}

	// Otherwise instructions that differ only in their predicates sort as equal.
	if (bOldDestsCompared || (g_psInstDesc[psInst1->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0 ||
	    psInst1->eOpcode == ISHADERGROUP || psInst1->eOpcode == ISELECT_FIRST_VALID) {
		return ComparePredicates(psInst1, psInst2);
	}
	return 0;
}

/* Moves made from existing instructions. */

INST *CreateMoveInst(ZOR_STATE *psState, const ARG *psDestArg, const ARG *psSrcArg, const INST *psSrcPosInst)
{
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	// Without a destination the opcode is IMOV, so a caller that wants IMOVPRED has to pass the
	// predicate destination here.
	ZEL_BOOL bPredicate = (psDestArg != nullptr && psDestArg->uType == ZOR_REGTYPE_PREDICATE) ? ZEL_TRUE : ZEL_FALSE;
	SetOpcodeAndDestCount(psState, psInst, bPredicate ? IMOVPRED : IMOV, 1);
	if (psDestArg != nullptr) {
		SetDestFromArg(psState, psInst, 0, psDestArg);
	}
	if (psSrcArg != nullptr) {
		SetSrcFromArg(psState, psInst, 0, psSrcArg);
	}
	return psInst;
}

INST *SplitDestIntoMove(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, SIMPLIFY_WORKLIST *psWorkList)
{
	const INST *psCopyFromInst = psInst;
	ZEL_UINT32 uCopyFromDestIdx = uDestIdx;
	ZOR_ASSERT(uCopyFromDestIdx < psCopyFromInst->uDestCount);
	INST *psMove = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
	MoveDest(psState, psMove, 0, psInst, uDestIdx);
	// This reads psInst's old destination after MoveDest has run, so MoveDest must leave that
	// entry in place.
	SetPartialDest(psState, psMove, 0, psInst->apsOldDest[uDestIdx]);
	// The move writes the original register, so it has to do so under the same predicate as psInst
	// did.
	CopyPredicate(psState, psMove, psInst);
	InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
	if (psWorkList != nullptr) {
		PushSimplifyWorkItem(psState, psWorkList, psMove);
	}
	return psMove;
}

// For a destination r7 with old value r3 this puts r7 = r3 in front of psInst. The destination
// itself goes to the move, so r7 still has a definition once psInst is gone.
void InsertOldDestMoves(ZOR_STATE *psState, INST *psInst, WEAK_REF_LIST *psNewMoves)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		// When the old value already sits in the destination register, the move would only copy it
		// onto itself.
		if (psOldDest == nullptr || EqualArgs(psOldDest, &psInst->asDest[uDest])) {
			continue;
		}
		// With no live channel in the old value nobody reads what the move would carry.
		if (GetLiveChansInOldDest(psState, psInst, uDest) == 0) {
			continue;
		}
		INST *psMove = AllocateInst(psState, psInst);
		IOPCODE eOpcode = psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV;
		SetOpcodeAndDestCount(psState, psMove, eOpcode, 1);
		MoveDest(psState, psMove, 0, psInst, uDest);
		MovePartialDestToSrc(psState, psMove, 0, psInst, uDest);
		InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
		if (psNewMoves != nullptr) {
			WeakRefListAddInst(psState, psNewMoves, psMove);
		}
	}
}

// Source 0 is the mask and source 1 the data. Without a mask, source 0 is explicitly marked
// unused.
INST *CreatePCKMASKInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBeforeInst,
                        const ARG *psDest, ZEL_UINT32 uDestElem, const ARG *psDataSrc, const ARG *psMaskSrc)
{
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcode(psState, psInst, IPCKF16F32);
	SetDestFromArg(psState, psInst, 0, psDest);
	SetSrcFromArg(psState, psInst, 1, psDataSrc);
	if (psMaskSrc != nullptr) {
		SetSrcFromArg(psState, psInst, 0, psMaskSrc);
	} else {
		SetSrcUnused(psState, psInst, 0);
	}
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_PCKMASK);
	// The record belongs to the PCKMASK type, so it can be written only after SetOpcode.
	// GetPCKMASKDestMask later turns this element into a byte mask and accepts 0 or 1.
	psInst->u.psPckMask->uDestElem = uDestElem;
	InsertInstBefore(psState, psBlock, psInst, psBeforeInst);
	return psInst;
}
