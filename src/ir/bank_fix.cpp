#include "ir/bank_fix.h"

#include "hw/hw_const.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/vreg.h"

#define MOVLOAD_SRC_ARGINDEX 0U

ZEL_BOOL ReplaceImmWithHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                               ZEL_BOOL bCheckOnly)
{
	const ARG *psArg = &psInst->asArg[uArgIdx];
	if (psArg->uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZEL_FALSE;
	}
	// Only a constant holding all 32 bits is looked for, and modifiers are
	// left to the later fixes: both are narrower than what the hardware
	// could take, never wider.
	if (HasAnySourceModifier(psState, psInst, uArgIdx)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uConst = FindHardwareConstantInt(psState, psArg->uNumber);
	if (uConst == ZOR_UNDEF || !CanUseSrc(psState, psInst, uSlot, ZOR_REGTYPE_HWCONST, uConst)) {
		return ZEL_FALSE;
	}
	if (!bCheckOnly) {
		SetSrc(psState, psInst, uSlot, ZOR_REGTYPE_HWCONST, uConst);
	}
	return ZEL_TRUE;
}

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
	ARG sConstArg;
	if (!FindInRegisterConst(psState, uValue, nullptr, &sConstArg)) {
		return ZEL_FALSE;
	}
	if (!bCheckOnly) {
		SetSrcFromArg(psState, psInst, uSlot, &sConstArg);
	}
	return ZEL_TRUE;
}

void BankFix_MoveSourceToReg(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg)
{
	// Moves are not shared between instructions yet.
	(void)psMoveMap;
	ZOR_ASSERT(!(psInst->eOpcode == IMOVLOAD && uArg == MOVLOAD_SRC_ARGINDEX));
	ARG sSrc = psInst->asArg[uArg];

	if (CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_PREDICATE, ANY_REG_NUMBER)) {
		ZOR_ASSERT(psInst->asArg[uArg].uType == ZOR_REGTYPE_IMMEDIATE);
		ARG sPred = MakeNewPredicateArg(psState);
		INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sSrc);
		CopyPredicate(psState, psMove, psInst);
		SetSrcFromArg(psState, psInst, uArg, &sPred);
		return;
	}

	ZOR_ASSERT(CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_TEMP, ANY_REG_NUMBER));
	ZEL_UINT32 uSlotMask = GetSrcRegTypeMask(psState, psInst, uArg);
	ARG sTemp;
	MakeNewTempArgLike(psState, &sSrc, &sTemp);
	if (sTemp.psRegister != nullptr) {
		RestrictVRegHwRegMask(psState, &sTemp, uSlotMask);
	}
	INST *psMove = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &sTemp, &sSrc);
	if (GetArgPrecolouredRegister(psState, &sSrc, nullptr) == ZOR_REGTYPE_LOCAL_MEM) {
		const INST_MEMDEPS *psFrom = GetMemDeps(psState, psInst);
		INST_MEMDEPS *psTo = GetMemDeps(psState, psMove);
		if (psFrom != nullptr && psTo != nullptr) {
			FreeMemDepsBuffer(psState, psTo);
			DuplicateMemDeps(psState, psTo, psFrom);
		}
	}
	CopyPredicate(psState, psMove, psInst);
	SetSrcFromArg(psState, psInst, uArg, &sTemp);
}
