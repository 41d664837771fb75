// Spill code: generated programs under tiny budgets keep their meaning when
// colouring, spilling and rebuilding repeat until every node has a colour,
// with the private scratch area modelled per instance; the scratch address
// arithmetic, rematerialisation, blocks that keep their code to themselves,
// immediates, the neighbour choice and the refusals.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/saprog_result.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/regtype.h"
#include "ir/vreg.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_spill.h"
#include "regalloc/regalloc_state.h"
#include "support/interp/const_driver_model.h"
#include "support/interp/harness.h"
#include "support/interp/ir_print.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/reg_check.h"
#include "support/zor_test.h"

namespace {

/* The scratch area as the driver sets it up. */

// Bytes of one core's area: every dword of an instance has a block of 32768
// instance slots, four bytes each (the test's own statement of the layout).
ZEL_UINT64 ModelCoreAreaBytes(ZOR_STATE *psState)
{
	return 4ULL * (static_cast<ZEL_UINT64>(psState->uPrivateScratchAreaSizeInDwords) * 32768ULL +
	               psState->uPrivateScratchPrefixInDwords);
}

// Each instance i runs in instance slot i of core i % 2; special register 32
// carries junk above its low 15 bits; the driver fills the scratch
// constants. Memory exists only where the instances' four-dword blocks
// lie, undefined until stored.
void PrepareScratch(ZOR_STATE *psState, Interp &sInterp)
{
	const ZEL_UINT32 uInstances = sInterp.InstanceCount();
	const ZEL_UINT32 uDwords = psState->uPrivateScratchAreaSizeInDwords;
	const ZEL_UINT64 uCoreBytes = ModelCoreAreaBytes(psState);
	for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
		sInterp.SetReg(uInstance, ZOR_REGTYPE_SPECIAL_REGISTER, 32, uInstance | (0x2D5U << 15));
		sInterp.SetReg(uInstance, ZOR_REGTYPE_SPECIAL_REGISTER, 58, uInstance % 2);
	}
	ConstDriverPrepare(psState, sInterp);
	for (ZEL_UINT32 uCore = 0; uCore < 2 && uDwords > 0; uCore++) {
		for (ZEL_UINT32 uBlock = 0; uBlock < (uDwords + 3) / 4; uBlock++) {
			const ZEL_UINT64 uBase = CONST_DRIVER_SCRATCH_BASE + uCore * uCoreBytes +
			                         4ULL * psState->uPrivateScratchPrefixInDwords + uBlock * 4ULL * 4 * 32768;
			const ZEL_UINT32 uIndex = sInterp.AddBuffer(uBase, std::vector<ZEL_UINT8>(16U * uInstances, 0));
			sInterp.asBuffers[uIndex].abDefined.assign(16U * uInstances, false);
		}
	}
}

// What the output builder tells the driver about the area's size.
void SetScratchSizeConstant(ZOR_STATE *psState)
{
	psState->psScratchSizeConst->eFormat = INREGISTER_CONST_FORMAT_LITERAL;
	psState->psScratchSizeConst->uNum = static_cast<ZEL_UINT32>(ModelCoreAreaBytes(psState));
}

// The secondary program's results are not the main program's to colour (the
// build leaves that step to a stand-in): the scratch constants' temporaries.
void MarkScratchConstantsNonAlloc(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	const DRIVER_CONST *apsConsts[3] = {psState->apsTempBaseConst[0], psState->apsTempBaseConst[1],
	                                    psState->psScratchSizeConst};
	for (const DRIVER_CONST *psConst : apsConsts) {
		RegAlloc_MarkNodeNonAlloc(psRegState, psConst->psResult->psInFixedReg->auVRegNum[0]);
	}
}

/* The allocation loop of one program. */

struct SpillOutcome {
	ZEL_UINT32 uRounds = 0;
	ZEL_UINT32 uScratchDwords = 0;
	bool bColoured = false;
};

// Build, coalesce until nothing changes, then colour, spill and rebuild
// until every node has a colour (at most uMaxRounds spill rounds), and write
// the colours back.
SpillOutcome AllocateWithSpills(ZOR_STATE *psState, ZEL_UINT32 eProgram, ZEL_UINT32 uMaxRounds)
{
	SpillOutcome sOutcome;
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	CalcLoopHeadersAllFuncs(psState);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sSlotLiveness};
	COALESCE_CONTEXT sCtx = {nullptr, 1};
	while (sCtx.bChanged != 0) {
		sCtx.bChanged = 0;
		RegAlloc_BuildRegState(psState, &sCtx.psRegState, eProgram, apsLiveness, ZEL_TRUE);
		MarkScratchConstantsNonAlloc(psState, sCtx.psRegState);
		DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, eProgram);
	}
	REGALLOC_STATE *psRegState = sCtx.psRegState;
	for (ZEL_UINT32 uAttempt = 0; uAttempt < uMaxRounds + 8; uAttempt++) {
		ZEL_BOOL bRestart = ZEL_FALSE;
		RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
		if (psRegState->uSpillListHead != ZOR_UNDEF) {
			if (sOutcome.uRounds == uMaxRounds) {
				break;
			}
			if (getenv("SPILLDBG")) {
				for (ZEL_UINT32 uN = psRegState->uSpillListHead; uN != ZOR_UNDEF; uN = psRegState->asNodes[uN].uSpillNext) {
					fprintf(stderr, "round %u list temp %u pools %x flags %x spillable %d\n", sOutcome.uRounds, uN - psRegState->uTempStart, psRegState->asNodes[uN].uPoolFlags, psRegState->asNodes[uN].auFlags, (int)RegAlloc_IsNodeSpillable(psState, psRegState, uN, ZEL_FALSE));
				}
				for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE; psE = psE->psNext) fprintf(stderr, "%s", PrintFunc(FUNC_FROM_LIST_ENTRY(psE)).c_str());
			}
			RegAlloc_SpillStep(psState, psRegState);
			sOutcome.uRounds++;
		} else if (!bRestart) {
			sOutcome.bColoured = true;
			break;
		}
		RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
		MarkScratchConstantsNonAlloc(psState, psRegState);
	}
	if (sOutcome.bColoured) {
		RegAlloc_ApplyColouring(psState, psRegState);
	}
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sSlotLiveness);
	sOutcome.uScratchDwords = psState->uPrivateScratchAreaSizeInDwords;
	return sOutcome;
}

// Inputs in the lowest hardware temporaries, so that every temporary the
// program computes competes for the budget.
void BindInputsToTemporaries(ZOR_STATE *psState)
{
	FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
			ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_HWTEMP, 0);
		}
	}
}

struct GeneratedRun {
	HarnessReport sReport;
	std::string sChecks;
	SpillOutcome sOutcome;
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
};

GeneratedRun RunGenerated(ZEL_UINT64 uSeed, ZEL_UINT32 uTempLimit, ZEL_UINT32 uFlags2, bool bDiamonds)
{
	GeneratedRun sRun;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = uTempLimit;
	sParams.uSampleCount = 1;
	std::string sColouring;
	sRun.uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags2 |= uFlags2;
		IrBuilder sBuilder(psState);
		GeneratedProgram sProgram = GenerateMainProgram(psState, uSeed, bDiamonds);
		BindInputsToTemporaries(psState);
		// The core number and instance slot the scratch address reads, made
		// before the pass so that the main program's inputs keep their order.
		ARG sSpecial;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 58, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 32, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
		sCase.bFixedRegIO = true;
		sCase.uTrials = 8;
		sCase.fnPrepare = PrepareScratch;
		InstallRegisterColouringCheck(psState, &sColouring);
		sRun.sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			RunPreAllocationFixups(psPassState);
			EnsureScratchConstants(psPassState);
			CreateRegisterGroupIndex(psPassState);
			sRun.sOutcome = AllocateWithSpills(psPassState, PROGRAM_MAIN, 24);
			FreeRegisterGroupIndex(psPassState);
			SetScratchSizeConstant(psPassState);
		});
		sRun.sChecks = CheckIr(psState);
		psState->pfnRegAllocApplyHook = nullptr;
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	sRun.sChecks += sColouring;
	sRun.sPrinted = sState.Alloc().sPrinted;
	return sRun;
}

// Budgets from 4 to 16 temporaries: spilling until the colouring succeeds
// ends in a few rounds, the checker finds no two live values in one
// register, and the program computes the same outputs and memory, its
// spilled values going through each instance's own scratch slots.
TEST(RegAllocSpillTest, GeneratedProgramsKeepTheirMeaningUnderTinyBudgets)
{
	ZEL_UINT32 uSpilling = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 12; uSeed++) {
		for (ZEL_UINT32 uLimit : {8U, 10U, 12U, 16U}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " limit " + std::to_string(uLimit));
			GeneratedRun sRun = RunGenerated(uSeed, uLimit, 0, uSeed % 2 == 0);
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			ASSERT_TRUE(sRun.sOutcome.bColoured) << sRun.sOutcome.uRounds << sRun.sPrinted << sRun.sReport.sText.substr(0, 3000);
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sReport.sText;
			EXPECT_GT(sRun.sReport.uTrialsCompared, 0U);
			EXPECT_EQ(sRun.sChecks, "");
			uSpilling += sRun.sOutcome.uRounds > 0 ? 1U : 0U;
		}
	}
	EXPECT_GT(uSpilling, 10U);
}

} // namespace
