/*
 * Makes the sources of an instruction readable by the slots they sit in. BankFix_LegaliseInst
 * marks the single sources that are illegal and then tries remedies in turn: a swap within a pair,
 * a hardware constant, a commuted order, a shared register holding the constant, and last a move
 * into a temporary. Several helpers take a check-only flag, so that a swap can be judged before
 * anything is altered. The move map comes from the caller and is kept between instructions, which
 * lets a later one with the same source reuse an earlier move; BankFix_FreeMoveMap releases it.
 */
#include "ir/bank_fix.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "data/bit_utils.h"
#include "hw/hw_const.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/bitwise_slots.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_reg_groups.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

#define MOVLOAD_SRC_ARGINDEX 0U
#define FLOAT_SIGN_BIT 0x80000000U
#define FLOAT_INFINITY_BITS 0x7F800000U

// Sources whose slots the hardware reads as a pair.
#define SMP_PAIR_A_FIRST 14U
#define SMP_PAIR_B_FIRST 16U
#define GROUP14_PAIR_FIRST 4U

/*
 * The move map.
 */

static ZEL_INT32 CompareMoveMapEntries(void *pvUnused, const void *pvA, const void *pvB)
{
	(void)pvUnused;
	const MOVE_MAP_ENTRY *psA = static_cast<const MOVE_MAP_ENTRY *>(pvA);
	const MOVE_MAP_ENTRY *psB = static_cast<const MOVE_MAP_ENTRY *>(pvB);
	// The function is part of the key, so a move made in one function is not offered to another.
	if (psA->psFunc->uLabel != psB->psFunc->uLabel) {
		return psA->psFunc->uLabel < psB->psFunc->uLabel ? -1 : 1;
	}
	ZEL_INT32 iCmp = CompareArgs(&psA->sArg, &psB->sArg);
	if (iCmp != 0) {
		return iCmp;
	}
	if (psA->eMoveKind != psB->eMoveKind) {
		return psA->eMoveKind < psB->eMoveKind ? -1 : 1;
	}
	return CompareFiveKeys(&psA->sSrcMod, &psB->sSrcMod);
}

// A sixth word would stay out of the comparison, and sources with different modifiers could then
// share one move.
static_assert(sizeof(SRC_MOD) == 5 * sizeof(ZEL_UINT32), "a source modifier is compared as five words");

TREE_MAP *BankFix_CreateMoveMap(ZOR_STATE *psState)
{
	return TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(MOVE_MAP_ENTRY)), CompareMoveMapEntries, nullptr);
}

// Frees the list nodes of one entry. The move instructions they point to belong to the program and
// stay.
static void FreeMoveList(void *pvState, void *pvElem)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	MOVE_MAP_ENTRY *psEntry = static_cast<MOVE_MAP_ENTRY *>(pvElem);
	while (psEntry->psMoveHead != nullptr) {
		BANK_MOVE_NODE *psNode = psEntry->psMoveHead;
		psEntry->psMoveHead = psNode->psNext;
		ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(BANK_MOVE_NODE)));
	}
	psEntry->psMoveTail = nullptr;
}

void BankFix_FreeMoveMap(ZOR_STATE *psState, TREE_MAP *psMoveMap)
{
	TreeMapFree(psState, psMoveMap, FreeMoveList, psState);
}

/*
 * Legality.
 */

ZEL_BOOL IsArgLegalInSlot(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSlot, const ARG *psArg,
                          ZEL_BOOL bNegate, ZEL_BOOL bAbsolute, ZEL_BOOL bFloor, ZEL_UINT32 uComponent)
{
	ZEL_UINT32 uHwNum;
	// The slot is judged by the bank the operand ends up in: a temporary bound to a fixed register
	// counts as that register. The number may be ZOR_UNDEF where only the bank is known.
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psArg, &uHwNum);
	return (CanUseSrc(psState, psInst, uSlot, eHwType, uHwNum) &&
	        IsSourceModifierSupported(psState, psInst, uSlot, bNegate, bAbsolute, bFloor, uComponent))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Asks whether source uArgIdx of psSrcInst could stand in slot uSlot of psInst. The indices are
// separate so that a swap can be tested while the sources are still in their old places.
ZEL_BOOL IsSrcLegalInSlot(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSlot, const INST *psSrcInst,
                          ZEL_UINT32 uArgIdx)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psSrcInst, uArgIdx);
	SRC_MOD sNone;
	ClearSourceModifier(&sNone);
	if (psMod == nullptr) {
		psMod = &sNone;
	}
	return IsArgLegalInSlot(psState, psInst, uSlot, &psSrcInst->asArg[uArgIdx], psMod->bNegate, psMod->bAbsolute,
	                        psMod->bFlr, psMod->uComponent);
}

/*
 * Constants in other banks.
 */

// The bits of an immediate source that the instruction reads.
static ZEL_UINT32 GetImmediateUsedBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	if (psInst->eOpcode == IGROUPBITWISE) {
		// Stand-in: the byte and half-word selects of the grouped bitwise stages (instruction selection's stage usage) narrow this to the bits the stages read
		return ~0U;
	}
	return ChanMaskToByteMask(GetLiveChansInArg(psState, psInst, uArgIdx));
}

// True from -0.0 to minus infinity and false for a NaN, whose magnitude bits lie above those of
// infinity. 0xBF800000 leaves 0x3F800000 and passes; 0xFFC00000 leaves 0x7FC00000 and fails.
static ZEL_BOOL IsNegativeFloat(ZEL_UINT32 uValue)
{
	return ((uValue & FLOAT_SIGN_BIT) != 0 && (uValue & ~FLOAT_SIGN_BIT) <= FLOAT_INFINITY_BITS) ? ZEL_TRUE
	                                                                                              : ZEL_FALSE;
}

// Looks for the value as it stands, then for its positive twin, and asks whether the slot takes
// that constant with the resulting modifier. The source is read at uArgIdx but written to uSlot;
// the calls here that write pass the same index for both, after any swap, so one source does not
// overwrite another. When no constant fits, the result is false and the instruction is unchanged.
ZEL_BOOL ReplaceImmWithHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                               ZEL_BOOL bCheckOnly)
{
	const ARG *psArg = &psInst->asArg[uArgIdx];
	if (psArg->uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uValue = psArg->uNumber;
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	SRC_MOD sNewMod;
	ClearSourceModifier(&sNewMod);
	if (psMod != nullptr) {
		sNewMod = *psMod;
	}
	ZEL_UINT32 uConst =
	    FindHardwareConstant(psState, uValue, GetImmediateUsedBits(psState, psInst, uArgIdx), ISA_C_ECOUNT, 4, nullptr);
	if (uConst == ZOR_UNDEF) {
		// A negative float may be read as its positive twin through a negate.
		// Floor and clamp do not commute with the sign, and after an absolute
		// value the sign of the constant no longer matters.
		if ((g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_FLOATSRCMOD) == 0 || !IsNegativeFloat(uValue) ||
		    psMod == nullptr || psMod->bFlr || psMod->bClamp) {
			return ZEL_FALSE;
		}
		uConst = FindHardwareConstantInt(psState, uValue ^ FLOAT_SIGN_BIT);
		if (uConst == ZOR_UNDEF) {
			return ZEL_FALSE;
		}
		// Flipping the negate makes up for the flipped sign: -2.0 without a negate becomes 2.0
		// with one, and -2.0 with a negate becomes a plain 2.0. Under an absolute value the negate
		// stays as it was.
		if (!psMod->bAbsolute) {
			sNewMod.bNegate = psMod->bNegate ? ZEL_FALSE : ZEL_TRUE;
		}
	}
	ARG sConstArg;
	InitInstArg(psState, ZOR_REGTYPE_HWCONST, uConst, &sConstArg);
	// The new modifier is tested and not the old one, since a slot may take the constant but not
	// the added negate.
	if (!IsArgLegalInSlot(psState, psInst, uSlot, &sConstArg, sNewMod.bNegate, sNewMod.bAbsolute, sNewMod.bFlr,
	                      sNewMod.uComponent)) {
		return ZEL_FALSE;
	}
	if (bCheckOnly) {
		return ZEL_TRUE;
	}
	SetSrcFromArg(psState, psInst, uSlot, &sConstArg);
	SRC_MOD *psSlotMod = GetSourceModifier(psState, psInst, uSlot);
	if (psSlotMod != nullptr) {
		psSlotMod->bNegate = sNewMod.bNegate;
		psSlotMod->bAbsolute = sNewMod.bAbsolute;
		psSlotMod->bFlr = sNewMod.bFlr;
	} else {
		ZOR_ASSERT(!(sNewMod.bNegate || sNewMod.bAbsolute || sNewMod.bFlr));
	}
	return ZEL_TRUE;
}

// Puts a shared register holding the same bits in place of a hardware constant or an immediate,
// and refuses other operands. The value does not change, so the modifiers are left as they are and
// need only be supported by the slot.
ZEL_BOOL ReplaceConstWithSharedReg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                                   ZEL_BOOL bCheckOnly)
{
	const ARG *psArg = &psInst->asArg[uArgIdx];
	ZEL_UINT32 uValue;
	if (psArg->uType == ZOR_REGTYPE_HWCONST) {
		if (psArg->uNumber >= ISA_C_ECOUNT) {
			AbortHwConstIndexRange(psState);
		}
		uValue = g_auHwConstants[psArg->uNumber];
	} else if (psArg->uType == ZOR_REGTYPE_IMMEDIATE) {
		uValue = psArg->uNumber;
	} else {
		return ZEL_FALSE;
	}
	if (!CanUseSrc(psState, psInst, uSlot, ZOR_REGTYPE_SHARED, ANY_REG_NUMBER)) {
		return ZEL_FALSE;
	}
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	if (psMod != nullptr && !IsSourceModifierSupported(psState, psInst, uSlot, psMod->bNegate, psMod->bAbsolute,
	                                                    psMod->bFlr, psMod->uComponent)) {
		return ZEL_FALSE;
	}
	if (bCheckOnly) {
		return FindInRegisterConst(psState, uValue, nullptr, nullptr);
	}
	ARG sConstArg;
	if (!FindInRegisterConst(psState, uValue, nullptr, nullptr) || !FindInRegisterConst(psState, uValue, nullptr, &sConstArg)) {
		return ZEL_FALSE;
	}
	SetSrcFromArg(psState, psInst, uSlot, &sConstArg);
	return ZEL_TRUE;
}

// Goes from no change to a hardware constant to a shared register and stops at the first that
// works. pbSharedUsed links several calls: once one of them has used a shared register for a
// constant, the next may not. A null pointer lifts that limit.
ZEL_BOOL TryLegaliseSrcInSlot(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                              ZEL_BOOL bCheckOnly, ZEL_BOOL *pbSharedUsed)
{
	if (IsSrcLegalInSlot(psState, psInst, uSlot, psInst, uArgIdx)) {
		return ZEL_TRUE;
	}
	if (ReplaceImmWithHwConst(psState, psInst, uSlot, uArgIdx, bCheckOnly)) {
		return ZEL_TRUE;
	}
	if (pbSharedUsed != nullptr && *pbSharedUsed) {
		return ZEL_FALSE;
	}
	if (!ReplaceConstWithSharedReg(psState, psInst, uSlot, uArgIdx, bCheckOnly)) {
		return ZEL_FALSE;
	}
	if (pbSharedUsed != nullptr) {
		*pbSharedUsed = ZEL_TRUE;
	}
	return ZEL_TRUE;
}

// Works in two steps around a swap that the caller makes. With bCheckOnly set the sources are
// still in their old places, so each is tested in the other's slot. Without it the caller must
// already have swapped them, and each is fixed where it now stands.
ZEL_BOOL TrySwapSources(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_BOOL bCheckOnly)
{
	// One shared register between the two: the slots share a bank read.
	ZEL_BOOL bSharedUsed = ZEL_FALSE;
	if (bCheckOnly) {
		return (TryLegaliseSrcInSlot(psState, psInst, uB, uA, ZEL_TRUE, &bSharedUsed) &&
		        TryLegaliseSrcInSlot(psState, psInst, uA, uB, ZEL_TRUE, &bSharedUsed))
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	return (TryLegaliseSrcInSlot(psState, psInst, uA, uA, ZEL_FALSE, &bSharedUsed) &&
	        TryLegaliseSrcInSlot(psState, psInst, uB, uB, ZEL_FALSE, &bSharedUsed))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

/*
 * Moves.
 */

static FUNC *GetInstFunc(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->psBlock != NULL && psInst->psBlock->psOwner != NULL);
	FUNC *psFunc = psInst->psBlock->psOwner->psFunc;
	ZOR_ASSERT(psFunc != NULL);
	return psFunc;
}

// An earlier move of the key that slot uArg can read: it is made to dominate
// the instruction and serves it too.
static ZEL_BOOL ReuseMove(ZOR_STATE *psState, MOVE_MAP_ENTRY *psEntry, INST *psInst, ZEL_UINT32 uArg,
                          ZEL_UINT32 uSlotMask, ZEL_BOOL bCheckOnly)
{
	// Without the driver's dominance service no move can be placed for two users.
	if (psState->pfnMoveInstToDominate == nullptr) {
		return ZEL_FALSE;
	}
	for (BANK_MOVE_NODE *psNode = psEntry->psMoveHead; psNode != nullptr; psNode = psNode->psNext) {
		INST *psMoveInst = psNode->psMoveInst;
		const ARG *psMoveDest = &psMoveInst->asDest[0];
		ZOR_ASSERT(psMoveDest->uType == ZOR_REGTYPE_TEMP);
		// The temporary must still have a register kind in common with those this slot accepts.
		// Each reuse restricts it to the new slot's kinds as well, so a move that served one slot
		// may be passed over for a later one.
		if ((GetArgRegTypeMask(psState, psMoveDest, nullptr) & uSlotMask) == 0) {
			continue;
		}
		if (bCheckOnly) {
			return ZEL_TRUE;
		}
		psState->pfnMoveInstToDominate(psState, psMoveInst, psInst);
		// Under a different predicate the move might be skipped when the new user runs, so it is
		// made unconditional.
		if (!EqualPredicates(psMoveInst, psInst)) {
			ClearPredicate(psState, psMoveInst);
		}
		// The live bytes must cover the earlier readers and the new one: masks 0x3 and 0xC
		// together give 0xF.
		if (psMoveInst->eOpcode == IMOV) {
			ZEL_UINT32 uLive = GetLiveBytesInDest(psState, psMoveInst, 0) | GetLiveChansInArg(psState, psInst, uArg);
			SetLiveBytesInDest(psState, psMoveInst, 0, uLive);
		}
		RestrictVRegHwRegMask(psState, psMoveDest, uSlotMask);
		ARG sDest = *psMoveDest;
		SetSrcFromArg(psState, psInst, uArg, &sDest);
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

static void RecordMove(ZOR_STATE *psState, TREE_MAP *psMoveMap, const MOVE_MAP_ENTRY *psKey, INST *psMoveInst,
                       ZEL_UINT32 uSlotMask)
{
	ZOR_ASSERT(psMoveInst->asDest[0].uType == ZOR_REGTYPE_TEMP);
	MOVE_MAP_ENTRY *psEntry = static_cast<MOVE_MAP_ENTRY *>(TreeMapGet(psMoveMap, psKey));
	// The first move of a key creates the entry and later ones join at the tail, so ReuseMove
	// tries the oldest first.
	if (psEntry == nullptr) {
		psEntry = static_cast<MOVE_MAP_ENTRY *>(TreeMapSet(psState, psMoveMap, psKey));
		psEntry->psMoveHead = nullptr;
		psEntry->psMoveTail = nullptr;
	}
	BANK_MOVE_NODE *psNode = ZorAllocType<BANK_MOVE_NODE>(psState);
	psNode->psNext = nullptr;
	psNode->psMoveInst = psMoveInst;
	psNode->uRegTypeMask = uSlotMask;
	if (psEntry->psMoveTail != nullptr) {
		psEntry->psMoveTail->psNext = psNode;
	} else {
		psEntry->psMoveHead = psNode;
	}
	psEntry->psMoveTail = psNode;
}

// A plain move of the source (a whole move of local memory keeps the
// instruction's memory order).
static INST *EmitPlainBankMove(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const ARG *psDest, const ARG *psSrc)
{
	INST *psMove = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, psDest, psSrc);
	if (GetArgPrecolouredRegister(psState, psSrc, nullptr) == ZOR_REGTYPE_LOCAL_MEM) {
		CopyMemDeps(psState, psMove, psInst);
	}
	if (psMove->eOpcode == IMOV) {
		SetLiveBytesInDest(psState, psMove, 0, GetLiveChansInArg(psState, psInst, uArg));
	}
	CopyPredicate(psState, psMove, psInst);
	return psMove;
}

// An IFMOV applying the modifier; a source it cannot read comes through a plain move first.
static INST *EmitModifierBankMove(ZOR_STATE *psState, INST *psInst, const ARG *psDest, const ARG *psSrc,
                                  const SRC_MOD *psMod)
{
	INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IFMOV, psDest, psSrc);
	CopyPredicate(psState, psMove, psInst);
	ZOR_ASSERT_TEXT(IsSourceModifierSupported(psState, psMove, 0, psMod->bNegate, psMod->bAbsolute, psMod->bFlr,
	                                          psMod->uComponent),
	                "IsValidSourceModifier(psState, psMovInst, 0 )");
	SetSourceModifier(psState, psMove, 0, psMod);
	// The feeding move goes in front of the IFMOV, which gives the order feed, IFMOV, user. The
	// modifier stays on the IFMOV, so the feed carries the raw value and the modifier acts once.
	if (!CanUseSrcArg(psState, psMove, 0, psSrc)) {
		ARG sFeed;
		MakeNewTempArgLike(psState, psSrc, &sFeed);
		INST *psFeed = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psMove, &sFeed, psSrc);
		CopyPredicate(psState, psFeed, psInst);
		SetSrcFromArg(psState, psMove, 0, &sFeed);
	}
	return psMove;
}

// Builds a key from the function, the operand and the modifier, looks for a recorded move under
// it, and otherwise makes a new one. With bCheckOnly set, true means that an existing move can be
// reused; false means that a new one would be needed, not that none can be made.
ZEL_BOOL BankFix_InsertMove(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg,
                            ZEL_BOOL bCheckOnly)
{
	ARG sSrc = psInst->asArg[uArg];
	MOVE_MAP_ENTRY sKey;
	std::memset(&sKey, 0, sizeof(sKey));
	sKey.psFunc = GetInstFunc(psState, psInst);
	sKey.sArg = sSrc;
	sKey.sArg.psRegister = nullptr;
	sKey.eMoveKind = BANK_MOVE_KIND_PLAIN;
	ClearSourceModifier(&sKey.sSrcMod);
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	ZEL_BOOL bModifier = (g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_FLOAT && psMod != nullptr &&
	                      (IsSourceModifierUsed(psMod) || psMod->uComponent != 0))
	                         ? ZEL_TRUE
	                         : ZEL_FALSE;
	if (bModifier) {
		if (sSrc.uType == ZOR_REGTYPE_IMMEDIATE && psMod->uComponent == 0) {
			// The move carries the modified value itself.
			ZEL_FLOAT fValue;
			std::memcpy(&fValue, &sSrc.uNumber, sizeof(fValue));
			// Folding the modifier into the number lets a plain move do the work: 2.0 under a
			// negate is keyed as -2.0 and can share a move with an unmodified -2.0.
			fValue = ApplyFloatSourceModifiers(psMod, fValue);
			std::memcpy(&sKey.sArg.uNumber, &fValue, sizeof(fValue));
		} else {
			sKey.eMoveKind = BANK_MOVE_KIND_FMOV;
			sKey.sSrcMod = *psMod;
		}
	}
	ZEL_UINT32 uSlotMask = GetSrcRegTypeMask(psState, psInst, uArg);
	// Without a map no move is shared.
	MOVE_MAP_ENTRY *psEntry =
	    psMoveMap != nullptr ? static_cast<MOVE_MAP_ENTRY *>(TreeMapGet(psMoveMap, &sKey)) : nullptr;
	// The first call only asks, so the modifier is reset just when a move will be reused.
	if (psEntry != nullptr && ReuseMove(psState, psEntry, psInst, uArg, uSlotMask, ZEL_TRUE)) {
		if (!bCheckOnly) {
			if (bModifier) {
				ResetSourceModifier(psState, psInst, uArg);
			}
			ReuseMove(psState, psEntry, psInst, uArg, uSlotMask, ZEL_FALSE);
		}
		return ZEL_TRUE;
	}
	if (bCheckOnly) {
		return ZEL_FALSE;
	}

	ARG sTemp;
	MakeNewTempArgLike(psState, &sSrc, &sTemp);
	RestrictVRegHwRegMask(psState, &sTemp, uSlotMask);
	SRC_MOD sMod = sKey.sSrcMod;
	if (bModifier) {
		// The move now applies the modifier. Left on the source as well it would act twice, and a
		// double negate would undo itself.
		ResetSourceModifier(psState, psInst, uArg);
	}
	INST *psMove;
	if (sKey.eMoveKind == BANK_MOVE_KIND_FMOV) {
		psMove = EmitModifierBankMove(psState, psInst, &sTemp, &sSrc, &sMod);
	} else {
		// The key's operand is passed and not sSrc, as it may hold the immediate with the modifier
		// folded in.
		psMove = EmitPlainBankMove(psState, psInst, uArg, &sTemp, &sKey.sArg);
	}
	// A register outside SSA form may change between two readers.
	if (psMoveMap != nullptr && !IsNonSSAArg(psState, psInst, &sSrc)) {
		RecordMove(psState, psMoveMap, &sKey, psMove, uSlotMask);
	}
	SetSrcFromArg(psState, psInst, uArg, &sTemp);
	// With its source in a temporary the instruction becomes a plain IMOV with one destination.
	// Its argument count can change here, so a loop over the sources must read the count again.
	if ((psInst->eOpcode == IPOUTWRITE || psInst->eOpcode == IPOUTREAD) && uArg == 0) {
		SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
	}
	return ZEL_TRUE;
}

// A predicate slot gets its immediate through a new predicate, a source with no live channels gets
// a temporary that nothing writes, and the rest go through BankFix_InsertMove. The slot must
// accept a predicate or a temporary, and source 0 of IMOVLOAD must not be passed.
void BankFix_MoveSourceToReg(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(!(psInst->eOpcode == IMOVLOAD && uArg == MOVLOAD_SRC_ARGINDEX));
	// A predicate slot (one that takes no temporary: slots of the default
	// rule take every register kind) reads an immediate through a predicate.
	if (CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_PREDICATE, ANY_REG_NUMBER) &&
	    !CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_TEMP, ANY_REG_NUMBER)) {
		// A predicate the program reads before writing may hold anything: false.
		if (psInst->asArg[uArg].uType == ZOR_REGTYPE_UNINITIALIZED) {
			// If the slot takes the immediate 0 directly, no move is needed; otherwise the zero
			// goes on to the IMOVPRED below.
			SetSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, 0);
			if (CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, 0)) {
				return;
			}
		}
		ZOR_ASSERT(psInst->asArg[uArg].uType == ZOR_REGTYPE_IMMEDIATE);
		ARG sSrc = psInst->asArg[uArg];
		ARG sPred = MakeNewPredicateArg(psState);
		INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sSrc);
		CopyPredicate(psState, psMove, psInst);
		SetSrcFromArg(psState, psInst, uArg, &sPred);
		return;
	}
	ZOR_ASSERT(CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_TEMP, ANY_REG_NUMBER));
	if (GetLiveChansInArg(psState, psInst, uArg) == 0) {
		// Nothing is read: any register will do.
		ARG sTemp = MakeNewTempArg(psState);
		SetSrcFromArg(psState, psInst, uArg, &sTemp);
		return;
	}
	ZEL_BOOL bRet = BankFix_InsertMove(psState, psMoveMap, psInst, uArg, ZEL_FALSE);
	ZOR_ASSERT(bRet);
}

/*
 * One instruction.
 */

static ZEL_BOOL HasSources(const INST *psInst, ZEL_UINT32 uSrcA, ZEL_UINT32 uSrcB)
{
	return (uSrcA < GetArgumentCount(psInst) && uSrcB < GetArgumentCount(psInst)) ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsTempLikeType(ZEL_UINT32 eType)
{
	return (eType == ZOR_REGTYPE_TEMP || eType == ZOR_REGTYPE_VERTEX_INPUT || eType == ZOR_REGTYPE_HWTEMP) ? ZEL_TRUE
	                                                                                                     : ZEL_FALSE;
}

// Settles the two sources together and clears both marks, so that the later steps leave them
// alone. Nothing happens when the instruction has too few sources. The sum step runs even if
// neither source was marked, because two temporaries can each be legal and still not work as a
// pair.
void SwapSourcePairForBanks(ZOR_STATE *psState, TREE_MAP *psMoveMap, ZEL_UINT32 *psIllegal, INST *psInst,
                            ZEL_UINT32 uSrcA, ZEL_UINT32 uSrcB)
{
	if (!HasSources(psInst, uSrcA, uSrcB)) {
		return;
	}
	if (GetBit(psIllegal, uSrcA) || GetBit(psIllegal, uSrcB)) {
		// Each source must fit the other's slot even when only one is illegal, or the swap would
		// make the legal one illegal.
		if (CanUseSrcArg(psState, psInst, uSrcA, &psInst->asArg[uSrcB]) &&
		    CanUseSrcArg(psState, psInst, uSrcB, &psInst->asArg[uSrcA])) {
			SwapSrcsAndModifiers(psState, psInst, uSrcA, uSrcB);
		} else {
			const ZEL_UINT32 auPair[] = {uSrcA, uSrcB};
			for (ZEL_UINT32 uSrc : auPair) {
				if (GetBit(psIllegal, uSrc)) {
					BankFix_MoveSourceToReg(psState, psMoveMap, psInst, uSrc);
				}
			}
		}
		SetBit(psIllegal, uSrcA, ZEL_FALSE);
		SetBit(psIllegal, uSrcB, ZEL_FALSE);
	}
	// The pair is read as one sum, which two temporary-like registers cannot give.
	if (IsTempLikeType(GetArgPrecolouredRegister(psState, &psInst->asArg[uSrcA], nullptr)) &&
	    IsTempLikeType(GetArgPrecolouredRegister(psState, &psInst->asArg[uSrcB], nullptr))) {
		ARG sSum = MakeNewTempArg(psState);
		INST *psAdd = EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUADD32, &sSum, &psInst->asArg[uSrcA],
		                           &psInst->asArg[uSrcB]);
		CopyPredicate(psState, psAdd, psInst);
		// The add above has already taken both operands, so they can be overwritten. Values 5 and
		// 7 become 12 and 0, which give the same sum.
		SetSrcFromArg(psState, psInst, uSrcA, &sSum);
		SetSrc(psState, psInst, uSrcB, ZOR_REGTYPE_IMMEDIATE, 0);
	}
}

namespace {

typedef struct ILLEGAL_SRC_MARKS_TAG {
	ZEL_UINT32 *puBits;
} ILLEGAL_SRC_MARKS;

// Looks at groups of one source. A source in a larger register group is not marked here, and
// neither is an unused one.
void MarkIllegalSingleSource(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const INST_REG_GROUP *psGroup,
                             void *pvMarks)
{
	(void)bDest;
	if (psGroup->uCount != 1 || psInst->asArg[psGroup->uStart].uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		return;
	}
	if (!IsSrcLegalInSlot(psState, psInst, psGroup->uStart, psInst, psGroup->uStart)) {
		SetBit(static_cast<ILLEGAL_SRC_MARKS *>(pvMarks)->puBits, psGroup->uStart, ZEL_TRUE);
	}
}

} // namespace

// A local-memory read out of its slot's reach loads through an index.
static void LowerLocalMemoryRead(ZOR_STATE *psState, INST *psInst)
{
	ARG sIndex;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
	ARG sBase = psInst->asArg[0];
	INST *psLoad = EmitIndexedLoadStore(psState, psInst->psBlock, psInst, psInst, IIDXLOAD, nullptr, &sBase, &sIndex);
	// Destination, memory order and predicate must be taken over before the old read is freed. The
	// index is 0, so the load still reads at the base itself.
	MoveDestAndPartialDest(psState, psLoad, 0, psInst, 0);
	CopyMemDeps(psState, psLoad, psInst);
	CopyPredicate(psState, psLoad, psInst);
	RemoveAndFreeInst(psState, psInst);
	LegaliseIndexedArgs(psState, psLoad);
}

// Commutative sources 0 and 1: an illegal one may fit the other's slot.
static void CommuteIllegalSources(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 *puIllegal)
{
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) == 0 || GetArgumentCount(psInst) < 2) {
		return;
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
		if (!GetBit(puIllegal, uSrc)) {
			continue;
		}
		ZEL_UINT32 uPartner = 1U - uSrc;
		// The partner is legal and must stay so: the swap is made only when both sources can be
		// read afterwards, with at most one constant turned into a shared register.
		if (!GetBit(puIllegal, uPartner)) {
			if (TrySwapSources(psState, psInst, uSrc, uPartner, ZEL_TRUE)) {
				SetBit(puIllegal, uSrc, ZEL_FALSE);
				SwapSrcsAndModifiers(psState, psInst, uSrc, uPartner);
				ZEL_BOOL bRet = TrySwapSources(psState, psInst, uSrc, uPartner, ZEL_FALSE);
				ZOR_ASSERT(bRet);
			}
			continue;
		}
		// Both are illegal, so a swap already helps if it cures this one. The other then gets a
		// try in its new slot and keeps its mark if that fails. If source 0 cannot use slot 1, the
		// next round tries source 1 in slot 0.
		if (TryLegaliseSrcInSlot(psState, psInst, uPartner, uSrc, ZEL_TRUE, nullptr)) {
			SwapSrcsAndModifiers(psState, psInst, uSrc, uPartner);
			ZEL_BOOL bRet = TryLegaliseSrcInSlot(psState, psInst, uPartner, uPartner, ZEL_FALSE, nullptr);
			ZOR_ASSERT(bRet);
			SetBit(puIllegal, uPartner, ZEL_FALSE);
			if (TryLegaliseSrcInSlot(psState, psInst, uSrc, uSrc, ZEL_FALSE, nullptr)) {
				SetBit(puIllegal, uSrc, ZEL_FALSE);
			}
		}
	}
}

// An ILMREAD whose source does not fit is replaced and freed, so the caller must not rely on
// psInst after the call.
void BankFix_LegaliseInst(ZOR_STATE *psState, INST *psInst, TREE_MAP *psMoveMap)
{
	if (psInst->eOpcode == ILMREAD && !CanUseSrcArg(psState, psInst, 0, &psInst->asArg[0])) {
		LowerLocalMemoryRead(psState, psInst);
		return;
	}
	LegaliseIndexedArgs(psState, psInst);
	if (psInst->eOpcode == IINTHW || psInst->eOpcode == IGROUPBITWISE) {
		AssignBitwiseSources(psState, psMoveMap, psInst);
		return;
	}

	ZEL_UINT32 uArgCount = GetArgumentCount(psInst);
	ZEL_UINT32 auSmall[1] = {0};
	// One word on the stack holds up to 32 marks; 33 or more sources take a bit array from the
	// allocator, which is cleared before use.
	ZEL_UINT32 *puIllegal = uArgCount <= 32 ? auSmall : ZorAllocBitArray(psState, uArgCount);
	if (puIllegal != auSmall) {
		std::memset(puIllegal, 0, ZorBitArraySize(uArgCount));
	}
	ILLEGAL_SRC_MARKS sMarks = {puIllegal};
	ForEachSrcRegGroup(psState, psInst, MarkIllegalSingleSource, &sMarks);

	// The pairs go first, since a swap or a sum changes the operands that the later steps see.
	if (g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SMP) {
		SwapSourcePairForBanks(psState, psMoveMap, puIllegal, psInst, SMP_PAIR_A_FIRST, SMP_PAIR_A_FIRST + 1U);
		SwapSourcePairForBanks(psState, psMoveMap, puIllegal, psInst, SMP_PAIR_B_FIRST, SMP_PAIR_B_FIRST + 1U);
	} else if (psInst->eOpcode == IGROUP14) {
		SwapSourcePairForBanks(psState, psMoveMap, puIllegal, psInst, GROUP14_PAIR_FIRST, GROUP14_PAIR_FIRST + 1U);
	}
	for (ZEL_UINT32 uArg = 0; uArg < uArgCount; uArg++) {
		if (GetBit(puIllegal, uArg) && ReplaceImmWithHwConst(psState, psInst, uArg, uArg, ZEL_FALSE)) {
			SetBit(puIllegal, uArg, ZEL_FALSE);
		}
	}
	// Hardware constants are already in place, so no swap is spent on a source that one of them
	// cures. The loop after this gives shared registers to constants that are still marked.
	CommuteIllegalSources(psState, psInst, puIllegal);
	for (ZEL_UINT32 uArg = 0; uArg < uArgCount; uArg++) {
		if (GetBit(puIllegal, uArg) && ReplaceConstWithSharedReg(psState, psInst, uArg, uArg, ZEL_FALSE)) {
			SetBit(puIllegal, uArg, ZEL_FALSE);
		}
	}
	// A pixel-output write whose data is moved becomes a move, with fewer sources.
	for (ZEL_UINT32 uArg = 0; uArg < uArgCount && uArg < GetArgumentCount(psInst); uArg++) {
		if (GetBit(puIllegal, uArg)) {
			BankFix_MoveSourceToReg(psState, psMoveMap, psInst, uArg);
		}
	}
	// The size comes from the count saved at the start, as the instruction may have fewer sources
	// by now.
	if (puIllegal != auSmall) {
		ZorFree(psState, &puIllegal, ZorBitArraySize(uArgCount));
	}
}
