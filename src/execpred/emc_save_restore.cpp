/*
 * Expands IRESETEMC and IRESTOREEMC, the two instructions bracketing an overflow region, into
 * sequences that work on the counter itself. The reset copies the counter to a save register and
 * restarts it at a low value; the restore merges that save with the value the region left. Both
 * read the counter before initialising it, compute the new value for disabled instances too, then
 * write it and finish with ICNDEND. The save register must survive the region unchanged, as the
 * restore has no other record of the entry state.
 */
#include "execpred/emc_save_restore.h"

#include "execpred/emc_overflow.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/test_type.h"

static INST *NewInst(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

static INST *EmitMov(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc)
{
	INST *psInst = NewInst(psState, psBlock, eOpcode);
	SetDestFromArg(psState, psInst, 0, psDest);
	SetSrcFromArg(psState, psInst, 0, psSrc);
	return psInst;
}

static void EmitInitEMC(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psEMC)
{
	INST *psInst = NewInst(psState, psBlock, IINITEMC);
	SetDestFromArg(psState, psInst, 0, psEMC);
}

static void EmitEndEMC(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psEMC)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, ICNDEND, 1);
	SetDestFromArg(psState, psInst, 0, psEMC);
	SetSrcFromArg(psState, psInst, 0, psEMC);
	// An adjustment of 0 closes no level: the counter keeps the value just written to it.
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0);
	AppendInst(psState, psBlock, psInst);
}

// dest = (src0 <test> src1) ? src2 : src3
static INST *EmitMovc(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *psTest0,
                      ZEL_UINT32 uTestHwConst, TEST_TYPE eTest, const ARG *psTrue, const ARG *psFalse)
{
	INST *psInst = NewInst(psState, psBlock, IMOVC_U32);
	SetDestFromArg(psState, psInst, 0, psDest);
	SetSrcFromArg(psState, psInst, 0, psTest0);
	SetSrcHwConst(psState, psInst, 1, uTestHwConst);
	SetSrcFromArg(psState, psInst, 2, psTrue);
	SetSrcFromArg(psState, psInst, 3, psFalse);
	SetInstTestType(psState, psInst, eTest);
	return psInst;
}

void InsertResetEMC(ZOR_STATE *psState, INST *psResetInst)
{
	ZOR_ASSERT(psResetInst->eOpcode == IRESETEMC);
	// Six arguments are expected: the counter, the disabled value and four temporaries, of which
	// only the first is used here. Fewer than two would wrap the unsigned result and fail the
	// assert.
	const ZEL_UINT32 uNumSaveRestoreTemps = psResetInst->uArgumentCount - 2U;
	ZOR_ASSERT(uNumSaveRestoreTemps == ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT);
	ZOR_ASSERT(psResetInst->uDestCount == 2);
	const ARG sNewEMC = psResetInst->asDest[0];
	const ARG sSave = psResetInst->asDest[1];
	const ARG sCurrEMC = psResetInst->asArg[0];
	const ARG *psDisabledEMC = &psResetInst->asArg[1];
	ZOR_ASSERT(psDisabledEMC->uType == ZOR_REGTYPE_IMMEDIATE);
	ZOR_ASSERT(EqualArgs(&sNewEMC, &sCurrEMC));
	const ARG sT0 = psResetInst->asArg[2];
	// The expansion is appended to the end of this block, so the reset must be its last
	// instruction; anything after it would end up ahead of the expansion.
	CODEBLOCK *psBlock = psResetInst->psBlock;

	EmitMov(psState, psBlock, IEXECPRED184, &sSave, &sCurrEMC);
	EmitInitEMC(psState, psBlock, &sCurrEMC);
	ARG sDisabled;
	ARG sZero;
	InitHwConstArg(psState, psDisabledEMC->uNumber, &sDisabled);
	InitHwConstArg(psState, 0, &sZero);
	// Any nonzero save means the instance was disabled on entry. With a disabled value of 2, a
	// save of 5 gives 2 and a save of 0 gives 0, so deep nesting shrinks to a small value.
	EmitMovc(psState, psBlock, &sT0, &sSave, 0, TEST_TYPE_GT, &sDisabled, &sZero);
	EmitMov(psState, psBlock, IEXECPRED183, &sNewEMC, &sT0);
	EmitEndEMC(psState, psBlock, &sNewEMC);
	RemoveAndFreeInst(psState, psResetInst);
}

void InsertRestoreEMC(ZOR_STATE *psState, INST *psRestoreInst)
{
	ZOR_ASSERT(psRestoreInst->eOpcode == IRESTOREEMC);
	const ZEL_UINT32 uNumSaveRestoreTemps = psRestoreInst->uArgumentCount - 5U;
	ZOR_ASSERT(uNumSaveRestoreTemps == ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT);
	const ARG sNewEMC = psRestoreInst->asDest[0];
	const ARG sCurrEMC = psRestoreInst->asArg[0];
	const ARG sSave = psRestoreInst->asArg[1];
	const ARG *psDisabledEMC = &psRestoreInst->asArg[2];
	const ARG *psBreakEMC = &psRestoreInst->asArg[3];
	const ARG *psReturnEMC = &psRestoreInst->asArg[4];
	ZOR_ASSERT(psDisabledEMC->uType == ZOR_REGTYPE_IMMEDIATE);
	ZOR_ASSERT(psBreakEMC->uType == ZOR_REGTYPE_IMMEDIATE);
	ZOR_ASSERT(psReturnEMC->uType == ZOR_REGTYPE_IMMEDIATE);
	ZOR_ASSERT(EqualArgs(&sNewEMC, &sCurrEMC));
	const ZEL_UINT32 uBreak = psBreakEMC->uNumber;
	const ZEL_UINT32 uReturn = psReturnEMC->uNumber;
	const ARG sT0 = psRestoreInst->asArg[5];
	const ARG sT1 = psRestoreInst->asArg[6];
	const ARG sT2 = psRestoreInst->asArg[7];
	const ARG sT3 = psRestoreInst->asArg[8];
	CODEBLOCK *psBlock = psRestoreInst->psBlock;
	ARG sSlot0;
	InitInstArg(psState, ZOR_REGTYPE_SLOT, 0, &sSlot0);
	ARG sPred0;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, 0, &sPred0);

	// T1 keeps the region's final counter, which still holds any break or return marker; the
	// initialisation below destroys it.
	EmitMov(psState, psBlock, IEXECPRED184, &sT1, &sCurrEMC);
	EmitInitEMC(psState, psBlock, &sCurrEMC);
	// Slot 0 and predicate 0 serve as scratch below and may hold live values, so T2 and T3 keep
	// them, the predicate as 1 or 0.
	EmitMov(psState, psBlock, IMOV, &sT2, &sSlot0);
	INST *psCps = NewInst(psState, psBlock, ICPS);
	SetDestFromArg(psState, psCps, 0, &sT3);
	SetSrcHwConst(psState, psCps, 0, 1);
	SetSrcHwConst(psState, psCps, 1, 0);
	SetSrcFromArg(psState, psCps, 2, &sPred0);
	EmitMov(psState, psBlock, IMOV, &sT0, &sT1);
	// Predicate 0 is true for instances that entered the region enabled; only they can carry a
	// marker worth translating.
	INST *psCmp = NewInst(psState, psBlock, IUCOMP32);
	SetDestFromArg(psState, psCmp, 0, &sPred0);
	SetSrcFromArg(psState, psCmp, 0, &sSave);
	SetSrcHwConst(psState, psCmp, 1, 0);
	SetInstTestType(psState, psCmp, TEST_TYPE_EQ);
	INST *psLimm = NewInst(psState, psBlock, ILIMM);
	SetDestFromArg(psState, psLimm, 0, &sSlot0);
	SetSrc(psState, psLimm, 0, ZOR_REGTYPE_IMMEDIATE, uBreak);
	// T0 changes only where T1 is 3: with a save of 0 and uBreak 7, it becomes 7, while a T1 of 0
	// stays 0. The partial destination keeps T0 where the predicate is false.
	INST *psMovc = EmitMovc(psState, psBlock, &sT0, &sT1, EMC_OVERFLOW_BREAK_EMC, TEST_TYPE_NEQ, &sT0, &sSlot0);
	SetPredSrc(psState, psMovc, 0, ZEL_FALSE);
	SetPartialDest(psState, psMovc, 0, &sT0);
	psLimm = NewInst(psState, psBlock, ILIMM);
	SetDestFromArg(psState, psLimm, 0, &sSlot0);
	SetSrc(psState, psLimm, 0, ZOR_REGTYPE_IMMEDIATE, uReturn);
	// Tests T1 again, not T0: a uBreak of 4 already placed in T0 would otherwise be taken for the
	// return marker.
	psMovc = EmitMovc(psState, psBlock, &sT0, &sT1, EMC_OVERFLOW_RETURN_EMC, TEST_TYPE_NEQ, &sT0, &sSlot0);
	SetPredSrc(psState, psMovc, 0, ZEL_FALSE);
	SetPartialDest(psState, psMovc, 0, &sT0);
	// Under the negated predicate, instances disabled on entry get their saved counter back,
	// whatever the region left in T1.
	INST *psMov = EmitMov(psState, psBlock, IMOV, &sT0, &sSave);
	SetPredSrc(psState, psMov, 0, ZEL_TRUE);
	SetPartialDest(psState, psMov, 0, &sT0);
	EmitMov(psState, psBlock, IEXECPRED183, &sNewEMC, &sT0);
	EmitMov(psState, psBlock, IMOV, &sSlot0, &sT2);
	psCmp = NewInst(psState, psBlock, IUCOMP32);
	SetDestFromArg(psState, psCmp, 0, &sPred0);
	SetSrcFromArg(psState, psCmp, 0, &sT3);
	SetSrcHwConst(psState, psCmp, 1, 0);
	SetInstTestType(psState, psCmp, TEST_TYPE_NEQ);
	EmitEndEMC(psState, psBlock, &sNewEMC);
	// Freed last, because the immediate operands are read through pointers into this instruction;
	// the registers were copied by value.
	RemoveAndFreeInst(psState, psRestoreInst);
}
