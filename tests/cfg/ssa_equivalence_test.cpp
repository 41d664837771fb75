// Dead code elimination and SSA construction keep what a program computes:
// structured programs before SSA form (one accumulator written everywhere,
// calls of functions that read and write it, predicated writes, values
// nothing reads), run by the interpreter before and after.
#include "cfg/dce.h"
#include "cfg/ssa.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/interp/structured_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/zor_test.h"

namespace {

enum class Pass { DeadCode, SSA };

// Builds structured program uSeed, runs the pass on it and reports.
void CheckStructuredProgram(ZEL_UINT64 uSeed, Pass ePass, ZEL_UINT32 *puCalls)
{
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams = {};
	HarnessReport sReport;
	std::string sIr;
	std::string sLivenessCheck;
	ASSERT_EQ(sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder B(psState);
		B.SetCodeGenerated();
		StructuredGenOptions sOptions;
		sOptions.bCalls = true;
		sOptions.bPredicatedWrites = true;
		sOptions.bSwitches = false;
		FUNC *psMain = GenerateStructuredProgram(B, uSeed, sOptions);
		MakeMainProgram(psState, psMain);
		*puCalls += psMain->psCallSiteHead == nullptr ? 0U : 1U;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			*puCalls += FUNC_FROM_LIST_ENTRY(psEntry)->psCallSiteHead != nullptr ? 1U : 0U;
		}
		HarnessCase sCase;
		sCase.psMain = psMain;
		sCase.uSeed = uSeed;
		sCase.bFixedRegIO = true;
		sCase.uTrials = 12;
		sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
			PROGRAM_LIVENESS sLiveness;
			EliminateDeadCode(psPassState, &sLiveness);
			// The solve on what dead code elimination leaves is the least fixed point.
			PROGRAM_LIVENESS sFresh;
			CreateProgramLiveness(psPassState, &sFresh, ZEL_FALSE, ZEL_FALSE);
			sLivenessCheck = CheckLiveness(psPassState, &sFresh);
			FreeProgramLiveness(psPassState, &sFresh);
			if (ePass == Pass::SSA) {
				ConvertToSSAForm(psPassState, &sLiveness);
			}
			FreeProgramLiveness(psPassState, &sLiveness);
		});
		sIr = CheckIr(psState);
		B.ReleaseAll();
		psState->psSAOffsets = nullptr;
	}),
	          TV_OK);
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	EXPECT_GT(sReport.uTrialsCompared, 0U) << sReport.sText;
	EXPECT_EQ(sIr, "");
	EXPECT_EQ(sLivenessCheck, "");
}

TEST(SsaEquivalenceTest, DeadCodeEliminationKeepsWhatStructuredProgramsCompute)
{
	ZEL_UINT32 uCalls = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		CheckStructuredProgram(uSeed, Pass::DeadCode, &uCalls);
	}
	EXPECT_GT(uCalls, 10U);
}

TEST(SsaEquivalenceTest, SSAConstructionKeepsWhatStructuredProgramsCompute)
{
	ZEL_UINT32 uCalls = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		CheckStructuredProgram(uSeed, Pass::SSA, &uCalls);
	}
	EXPECT_GT(uCalls, 10U);
}

} // namespace
