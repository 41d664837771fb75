/*
 * Lets a pass count the shared registers and results it will need, then draw on that count as it
 * rewrites code. Reserving changes only the caller's SHADD; the compiler state changes when a
 * register or result is actually taken. A pass asks SHAdd_Fits before each SHAdd_AddOne, since
 * adding checks nothing itself.
 */
#include "ir/shared_reg_budget.h"

#include "ir/in_reg_const.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/vreg.h"

ZEL_UINT32 GetMaxConstCalcResults(const ZOR_STATE *psState)
{
	// Results take the shared registers above the caller's offset.
	return psState->uNumFreeSharedRegisters;
}

ZEL_BOOL SHAdd_Fits(const ZOR_STATE *psState, const SHADD *psSHAdd)
{
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// In 64 bits: the counts come from the caller's limits and must not wrap.
	ZEL_UINT64 uSH = static_cast<ZEL_UINT64>(psSHAdd->uNewSHCount) + psConstCalc->uConstSharedRegCount + 1U;
	// The 1 is the result being asked about: with 2 reserved and 5 existing, 8 must fit.
	ZEL_UINT64 uResults = static_cast<ZEL_UINT64>(psSHAdd->uNewCCResultCount) + psConstCalc->uNumInstResults + 1U;
	return (uSH <= psConstCalc->uInRegisterConstantLimit && uResults <= GetMaxConstCalcResults(psState)) ? ZEL_TRUE
	                                                                                                      : ZEL_FALSE;
}

void SHAdd_AddOne(SHADD *psSHAdd)
{
	psSHAdd->uNewSHCount++;
	psSHAdd->uNewCCResultCount++;
}

static void TakeOneOfEach(ZOR_STATE *psState, SHADD *psSHAdd)
{
	// The counts are unsigned, so taking more than was reserved would wrap them around.
	ZOR_ASSERT(psSHAdd->uNewSHCount > 0);
	ZOR_ASSERT(psSHAdd->uNewCCResultCount > 0);
	psSHAdd->uNewSHCount--;
	psSHAdd->uNewCCResultCount--;
}

void SHAdd_TakeSharedReg(ZOR_STATE *psState, SHADD *psSHAdd, ARG *psArg)
{
	TakeOneOfEach(psState, psSHAdd);
	InitInstArg(psState, ZOR_REGTYPE_TEMP, NewCalcResultReg(psState), psArg);
}

SAPROG_RESULT *SHAdd_TakeCalcResult(ZOR_STATE *psState, SHADD *psSHAdd, const ARG *psArg)
{
	TakeOneOfEach(psState, psSHAdd);
	// The operand's register number becomes the result's, so no new register is made here.
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_TEMP);
	return CreateSAProgResult(psState, psArg->uNumber, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
}

ZEL_BOOL SHAdd_TryNewResultReg(ZOR_STATE *psState, ARG *psArg)
{
	// An empty reservation makes SHAdd_Fits test for exactly one more of each. On failure psArg is
	// left untouched.
	SHADD sNone;
	SHAdd_Init(&sNone);
	if ((psState->uCompilerFlags & TV_EXTRACTCONSTANTCALCS) == 0 || !SHAdd_Fits(psState, &sNone)) {
		return ZEL_FALSE;
	}
	InitInstArg(psState, ZOR_REGTYPE_TEMP, NewCalcResultReg(psState), psArg);
	return ZEL_TRUE;
}

ZEL_UINT32 NewCalcResultReg(ZOR_STATE *psState)
{
	ZEL_UINT32 uRegNum = GetNextTempRegisters(psState, 1);
	CreateSAProgResult(psState, uRegNum, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
	return uRegNum;
}

void SHAdd_AddConstant(ZOR_STATE *psState, SHADD *psSHAdd, const DRIVER_CONST *psConst, ARG *psArg)
{
	ZOR_ASSERT(psSHAdd->uNewSHCount >= 1);
	// Only the register count drops, because the driver loads this value and the secondary program
	// computes nothing for it.
	psSHAdd->uNewSHCount--;
	ZEL_UINT32 uRegNum;
	AddInRegisterConstant(psState, psConst->uNum, psConst->eFormat, psConst->uSrcBuffer, ZOR_UNDEF, ZOR_UNDEF,
	                      ZOR_UNDEF, nullptr, &uRegNum);
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uRegNum, psArg);
}
