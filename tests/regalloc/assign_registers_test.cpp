// The allocation driver as the pipeline calls it: generated programs keep
// their meaning through dead-code elimination, coalescing, colouring and the
// rewrite, with an independent check of every colouring; the order of the
// programs, the counts the output builder reads, the scratch area's clean-up
// and the link-in common temporaries.
#include <cstring>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/shader_state.h"
#include "regalloc/assign_registers.h"
#include "regalloc/pending_passes.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_state.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/reg_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// What the shared-register layout does for the constants' results: each
// takes the next shared register.
void NumberConstantRegisters(ZOR_STATE *psState)
{
	ZEL_UINT32 uNext = GetInRegisterConstantOffset(psState);
	for (ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sResultList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		for (FIXED_REG *psFixedReg : {psResult->psInFixedReg, psResult->psOutFixedReg}) {
			if (psFixedReg != nullptr) {
				ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_SHARED, uNext);
			}
		}
		uNext++;
	}
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
}

struct DriverRun {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	HarnessReport sReport;
	std::string sChecks;
	ZEL_UINT32 uTempsLeft = 0;
	ZEL_UINT32 uFlags2 = 0;
	ZEL_UINT32 auStateCounts[ZOR_PROGRAM_COUNT] = {};
	ZEL_UINT32 auRecordCounts[ZOR_PROGRAM_COUNT] = {};
	bool bRefusedNoCodeGeneration = false;
};

// A generated main program of a vertex shader through the fix-ups and the
// whole driver, judged by the interpreter and the register checker.
DriverRun RunGenerated(ZEL_UINT64 uSeed, ZEL_UINT32 uTempLimit, ZEL_UINT32 uOptLevel, bool bDiamonds)
{
	DriverRun sRun;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	sParams.uTempRegisterLimit = uTempLimit;
	sParams.uSampleCount = 1;
	std::string sColouring;
	sRun.uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		psState->uOptimisationLevel = uOptLevel;
		psState->uNumVertexInputRegisters = 32;
		IrBuilder sBuilder(psState);
		GeneratedProgram sProgram = GenerateMainProgram(psState, uSeed, bDiamonds);
		HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
		sCase.bFixedRegIO = true;
		InstallRegisterColouringCheck(psState, &sColouring);
		sRun.sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			RunPreAllocationFixups(psPassState);
			AssignRegisters(psPassState);
		});
		sRun.sChecks = CheckIr(psState);
		sRun.uTempsLeft = CountTempOperands(psState);
		sRun.uFlags2 = psState->uFlags2;
		for (ZEL_UINT32 eProgram = 0; eProgram < ZOR_PROGRAM_COUNT; eProgram++) {
			sRun.auStateCounts[eProgram] = psState->auHwTempCount[eProgram];
			sRun.auRecordCounts[eProgram] = psState->sHWRegs.auHwTempCount[eProgram];
		}
		psState->pfnRegAllocApplyHook = nullptr;
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	sRun.bRefusedNoCodeGeneration = psState->bRefusedNoCodeGeneration != 0;
	if (sRun.bRefusedNoCodeGeneration) {
		// What the pass left behind goes as the compile entry would drop it.
		sState.bAborted = true;
	}
	sRun.sChecks += sColouring;
	sRun.sPrinted = sState.Alloc().sPrinted;
	return sRun;
}

// With room to spare every generated program is coloured completely, with
// and without move grouping: no temporary is left, the checker finds no two
// live values in one register, the rewritten program computes the same
// outputs, and the output builder's copy of the counts is the allocator's.
TEST(AssignRegistersTest, GeneratedProgramsKeepTheirMeaning)
{
	ZEL_UINT32 uCompared = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 24; uSeed += kSeedStride) {
		for (ZEL_UINT32 uOptLevel : {0U, 3U}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " optimisation " + std::to_string(uOptLevel));
			DriverRun sRun = RunGenerated(uSeed, 128, uOptLevel, uSeed % 2 == 0);
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			if (sRun.bRefusedNoCodeGeneration) {
				// A value only the two internal registers can hold may need spilling, not built yet.
				EXPECT_NE(sRun.sPrinted.find("regalloc_spill"), std::string::npos) << sRun.sPrinted;
				continue;
			}
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sPrinted << sRun.sReport.sText;
			EXPECT_EQ(sRun.sChecks, "");
			EXPECT_EQ(sRun.uTempsLeft, 0U);
			EXPECT_NE(sRun.uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS, 0U);
			for (ZEL_UINT32 eProgram = 0; eProgram < ZOR_PROGRAM_COUNT; eProgram++) {
				EXPECT_EQ(sRun.auRecordCounts[eProgram], sRun.auStateCounts[eProgram]);
			}
			EXPECT_LE(sRun.auRecordCounts[PROGRAM_MAIN], 128U);
			uCompared += sRun.sReport.uTrialsCompared > 0 ? 1U : 0U;
		}
	}
	EXPECT_GT(uCompared, 20U / kSeedStride);
}

// Under a budget of a few registers a program either colours (and is then
// right) or reaches the spill step; nothing else stops it.
TEST(AssignRegistersTest, TightBudgetsColourRightOrReachTheSpillStep)
{
	ZEL_UINT32 uColoured = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 16; uSeed += kSeedStride) {
		for (ZEL_UINT32 uLimit : {4U, 8U, 16U}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " limit " + std::to_string(uLimit));
			DriverRun sRun = RunGenerated(uSeed, uLimit, 3, uSeed % 2 == 0);
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			if (sRun.bRefusedNoCodeGeneration) {
				// Spill code is not built yet: its step refuses.
				EXPECT_NE(sRun.sPrinted.find("regalloc_spill"), std::string::npos) << sRun.sPrinted;
				continue;
			}
			uColoured++;
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sPrinted << sRun.sReport.sText;
			EXPECT_EQ(sRun.sChecks, "");
			EXPECT_EQ(sRun.uTempsLeft, 0U);
			EXPECT_LE(sRun.auRecordCounts[PROGRAM_MAIN], uLimit);
		}
	}
	EXPECT_GT(uColoured, 0U);
}

/* Small programs. */

class AssignRegistersFixture : public PooledStateTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	std::vector<ZEL_UINT32> aeApplied;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
		sParams.uTempRegisterLimit = 64;
		sParams.uSampleCount = 1;
		sParams.uInRegisterConstantLimit = 16;
		psState->psSAOffsets = &sParams;
	}
	void TearDown() override
	{
		psState->psSAOffsets = nullptr;
		psState->pfnRegAllocApplyHook = nullptr;
		PooledStateTest::TearDown();
	}

	static void RecordProgram(ZOR_STATE *, const void *pvRegState, void *pvData)
	{
		static_cast<std::vector<ZEL_UINT32> *>(pvData)->push_back(
		    static_cast<const REGALLOC_STATE *>(pvRegState)->eProgram);
	}

	// A main program of one block that adds its input to itself into its output.
	static void MakeAddProgram(ZOR_STATE *psState, IrBuilder &sBuilder)
	{
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = sBuilder.Func(1, "MAIN");
		std::vector<ZEL_UINT32> auIn = sBuilder.Params(psMain, true, 1);
		std::vector<ZEL_UINT32> auOut = sBuilder.Params(psMain, false, 1);
		INST *psAdd = sBuilder.Append(psMain->sCfg.psEntry, IIADD32);
		SetDest(psState, psAdd, 0, ZOR_REGTYPE_TEMP, auOut[0]);
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_TEMP, auIn[0]);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_TEMP, auIn[0]);
		MakeMainProgram(psState, psMain);
	}

	void Allocate()
	{
		psState->pfnRegAllocApplyHook = RecordProgram;
		psState->pvRegAllocApplyHookData = &aeApplied;
		AssignRegisters(psState);
	}
};

// A shader other than a pixel shader allocates its main program, then the
// secondary program, each once, and sets the flag every later pass reads.
TEST_F(AssignRegistersFixture, AllocatesEveryProgramOnce)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		MakeAddProgram(psState, sBuilder);
		Allocate();
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS, 0U);
		EXPECT_EQ(CountTempOperands(psState), 0U);
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(aeApplied, (std::vector<ZEL_UINT32>{PROGRAM_MAIN, PROGRAM_SECONDARY}));
}

// Scratch constants that no spill needed tell the driver to fill nothing;
// the ones at the end of the constant registers are dropped.
TEST_F(AssignRegistersFixture, UnusedScratchConstantsAreDropped)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		MakeAddProgram(psState, sBuilder);
		DRIVER_CONST *psKept = nullptr;
		AddInRegisterConstant(psState, 7, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		                      &psKept, nullptr);
		EnsureScratchConstants(psState);
		NumberConstantRegisters(psState);
		const ZEL_UINT32 uBefore = psState->sConstCalcProg.uInRegisterConstantCount;
		Allocate();
		EXPECT_EQ(psState->apsTempBaseConst[0], nullptr);
		EXPECT_EQ(psState->apsTempBaseConst[1], nullptr);
		EXPECT_EQ(psState->psScratchSizeConst, nullptr);
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, uBefore - 3U);
		EXPECT_EQ(psKept->eFormat, INREGISTER_CONST_FORMAT_BUFFER_WORD);
		EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 0U);
		ReleaseInRegisterConstants(psState);
		sBuilder.ReleaseAll();
	});
}

// A scratch area in use keeps its constants and is rounded to whole blocks;
// one that no longer fits in 32 bits is refused.
TEST_F(AssignRegistersFixture, ScratchAreaInUseIsRoundedOrRefused)
{
	struct {
		ZEL_UINT32 uDwords;
		ZEL_UINT32 uCode;
		ZEL_UINT32 uRounded;
	} asCases[] = {{1, TV_OK, 4}, {8, TV_OK, 8}, {0xFFFFFFF9U, TV_OK, 0xFFFFFFFCU}, {0xFFFFFFFDU, TV_ERR_GENERIC, 0}};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.uDwords);
		TestState sState;
		ZOR_STATE *psCaseState = sState.psState;
		ZEL_UINT32 uRounded = 0;
		const ZEL_UINT32 uCode = sState.Run([&] {
			psCaseState->psSAOffsets = &sParams;
			IrBuilder sBuilder(psCaseState);
			MakeAddProgram(psCaseState, sBuilder);
			EnsureScratchConstants(psCaseState);
			NumberConstantRegisters(psCaseState);
			psCaseState->uPrivateScratchAreaSizeInDwords = sCase.uDwords;
			AssignRegisters(psCaseState);
			uRounded = psCaseState->uPrivateScratchAreaSizeInDwords;
			EXPECT_NE(psCaseState->psScratchSizeConst, nullptr);
			ReleaseInRegisterConstants(psCaseState);
			sBuilder.ReleaseAll();
			psCaseState->psSAOffsets = nullptr;
		});
		EXPECT_EQ(uCode, sCase.uCode) << sState.Alloc().sPrinted;
		if (uCode == TV_OK) {
			EXPECT_EQ(uRounded, sCase.uRounded);
		}
	}
}

// A pixel program whose first phase runs per sample keeps its link-in
// registers in the common temporaries, rounded up to four; a budget below
// that is the caller's to raise.
TEST_F(AssignRegistersFixture, LinkInRegistersTakeTheCommonTemporaries)
{
	struct {
		ZEL_UINT32 uLimit;
		ZEL_UINT32 uCode;
		const char *pszMessage;
	} asCases[] = {{64, TV_OK, ""},
	               // The common temporaries fit, and leave the program nothing of its own.
	               {8, TV_ERR_GENERIC, "No temporary registers for the sample-rate program"},
	               {7, TV_ERR_GENERIC, "Too few temporary registers for the pixel inputs"}};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.uLimit);
		TestState sState;
		ZOR_STATE *psCaseState = sState.psState;
		TALVERN_COMPILE_PARAMS sPixelParams = sParams;
		sPixelParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		sPixelParams.uTempRegisterLimit = sCase.uLimit;
		PIXELSHADER_STATE sPS;
		std::memset(&sPS, 0, sizeof(sPS));
		sPS.eMSAAFirstPhaseMode = sPS.eMSAASecondPhaseMode = ZOR_MSAA_MODE_PIXEL + 1U;
		FIXED_REG sLinkIn;
		std::memset(&sLinkIn, 0, sizeof(sLinkIn));
		sLinkIn.uConsecutiveRegsCount = 5;
		sPS.psPixelLinkInFixedReg = &sLinkIn;
		ZEL_UINT32 uCommon = 0;
		ZEL_UINT32 uRecordCommon = 0;
		const AbortResult sResult = sState.RunCapture([&] {
			psCaseState->psSAOffsets = &sPixelParams;
			psCaseState->sShader.psPS = &sPS;
			IrBuilder sBuilder(psCaseState);
			MakeAddProgram(psCaseState, sBuilder);
			psCaseState->psMainFirstFragment->eProgram = PROGRAM_MAIN_SAMPLERATE;
			psCaseState->apsProgram[PROGRAM_MAIN_SAMPLERATE] = AllocFixedRegList(psCaseState);
			AssignRegisters(psCaseState);
			uCommon = psCaseState->uNumCommonTemporaryRegisters;
			uRecordCommon = psCaseState->sHWRegs.uNumCommonTemporaryRegisters;
			sBuilder.ReleaseAll();
		});
		psCaseState->sShader.psPS = nullptr;
		psCaseState->psSAOffsets = nullptr;
		EXPECT_EQ(sResult.uCode, sCase.uCode) << sResult.sPrinted;
		if (sCase.uCode == TV_OK) {
			EXPECT_EQ(uCommon, 8U);
			EXPECT_EQ(uRecordCommon, 8U);
		} else {
			EXPECT_NE(sResult.sPrinted.find(sCase.pszMessage), std::string::npos) << sResult.sPrinted;
		}
	}
}

/* Gradient initialisation. */

class GradientInitFixture : public PooledStateTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		psState->psSAOffsets = &sParams;
	}
	void TearDown() override
	{
		psState->psSAOffsets = nullptr;
		PooledStateTest::TearDown();
	}

	INST *Move(IrBuilder &sBuilder, CODEBLOCK *psBlock, ZEL_UINT32 uDest, ZEL_UINT32 uSrc)
	{
		INST *psInst = sBuilder.Append(psBlock, IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_HWTEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_HWTEMP, uSrc);
		return psInst;
	}

	// The hardware temporaries zeroed at the entry, in order.
	static std::vector<ZEL_UINT32> ZeroedAtEntry(const FUNC *psMain)
	{
		std::vector<ZEL_UINT32> auZeroed;
		for (const INST *psInst : BlockInsts(psMain->sCfg.psEntry)) {
			if (psInst->eOpcode == IMOV && psInst->asArg[0].uType == ZOR_REGTYPE_HWCONST) {
				auZeroed.push_back(psInst->asDest[0].uNumber);
			}
		}
		return auZeroed;
	}
};

// 0: (hw1 written when bUniformWrite) -> {1, 2} on a divergent branch;
// 1: derivatives of hw3 and hw1; 2: hw3 written; 3 exit. What the
// derivatives read and uniform code has not written is zeroed at the entry,
// in register order; a static branch, a single block and the missing compile
// flag insert nothing.
TEST_F(GradientInitFixture, DivergentGradientReadsOfUnwrittenTemporariesAreZeroed)
{
	struct {
		const char *pszName;
		bool bFlag;
		bool bStatic;
		bool bUniformWrite;
		bool bSingleBlock;
		std::vector<ZEL_UINT32> auZeroed;
	} asCases[] = {
	    {"divergent", true, false, false, false, {1, 3}},
	    {"hw1 written before the branch", true, false, true, false, {3}},
	    {"static branch", true, true, false, false, {}},
	    {"single block", true, false, false, true, {}},
	    {"flag off", false, false, false, false, {}},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			psState->uCompilerFlags2 = sCase.bFlag ? TV2_INITIALIZE_GRADIENTS : 0U;
			FUNC *psMain = sBuilder.Func(sCase.bSingleBlock ? 1 : 4, "MAIN");
			psState->psMainFirstFragment = psState->psMainLastFragment = psMain;
			CODEBLOCK *psEntry = psMain->sCfg.psEntry;
			if (sCase.bUniformWrite) {
				Move(sBuilder, psEntry, 1, 7);
			}
			CODEBLOCK *psGradBlock = psEntry;
			if (!sCase.bSingleBlock) {
				CODEBLOCK *apsBlocks[4];
				for (ZEL_UINT32 u = 0; u < 4; u++) {
					apsBlocks[u] = psMain->sCfg.apsAllBlocks[u];
				}
				sBuilder.Cond(apsBlocks[0], apsBlocks[1], apsBlocks[2]);
				apsBlocks[0]->bStatic = sCase.bStatic ? ZEL_TRUE : ZEL_FALSE;
				sBuilder.Uncond(apsBlocks[1], apsBlocks[3]);
				sBuilder.Uncond(apsBlocks[2], apsBlocks[3]);
				Move(sBuilder, apsBlocks[2], 3, 7);
				psGradBlock = apsBlocks[1];
			}
			INST *psDeriv = sBuilder.Append(psGradBlock, IFDSX);
			SetDest(psState, psDeriv, 0, ZOR_REGTYPE_HWTEMP, 5);
			SetSrc(psState, psDeriv, 0, ZOR_REGTYPE_HWTEMP, 3);
			INST *psDerivY = sBuilder.Append(psGradBlock, IFDSY);
			SetDest(psState, psDerivY, 0, ZOR_REGTYPE_HWTEMP, 6);
			SetSrc(psState, psDerivY, 0, ZOR_REGTYPE_HWTEMP, 1);
			// Only coordinates count: a plain read of hw2 needs nothing.
			INST *psSum = sBuilder.Append(psGradBlock, IFADD);
			SetDest(psState, psSum, 0, ZOR_REGTYPE_HWTEMP, 8);
			SetSrc(psState, psSum, 0, ZOR_REGTYPE_HWTEMP, 5);
			SetSrc(psState, psSum, 1, ZOR_REGTYPE_HWTEMP, 2);
			if (sCase.bFlag) {
				InitialiseGradientTemporaries(psState);
			}
			EXPECT_EQ(ZeroedAtEntry(psMain), sCase.auZeroed);
			psState->psMainFirstFragment = psState->psMainLastFragment = nullptr;
			sBuilder.ReleaseAll();
		});
	}
}

} // namespace
