// Inlining keeps what a program computes: generated programs with calls,
// run by the interpreter before and after each strategy that inlines.
#include "cfg/inline.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Counts the call instructions present in the code, not calls made while running: a call in a loop
// counts once, and calls inside functions that are themselves called count too.
int CountAllCalls(ZOR_STATE *psState)
{
	int iCalls = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				iCalls += psInst->eOpcode == ICALL ? 1 : 0;
			}
		}
	}
	return iCalls;
}

TEST(InlineEquivalenceTest, GeneratedProgramsComputeTheSameAfterInlining)
{
	// Counts the runs in which inlining removed calls, not those that merely had some.
	ZEL_UINT32 uProgramsWithCalls = 0;
	for (ZEL_UINT32 eStrategy : {0U, 2U, 3U}) {
		for (ZEL_UINT64 uSeed = 1; uSeed <= 25; uSeed++) {
			SCOPED_TRACE("strategy " + std::to_string(eStrategy) + " seed " + std::to_string(uSeed));
			TestState sState;
			ZOR_STATE *psState = sState.psState;
			TALVERN_COMPILE_PARAMS sParams;
			std::memset(&sParams, 0, sizeof(sParams));
			sParams.eInliningStrategy = eStrategy;
			INLINING_PARAMS sInlining;
			std::memset(&sInlining, 0, sizeof(sInlining));
			HarnessReport sReport;
			int iCallsBefore = 0;
			int iCallsAfter = 0;
			ASSERT_EQ(sState.Run([&] {
				// The state points at locals of this loop body, here and for the inlining
				// parameters, so both pointers are set back to null before the locals go away.
				psState->psSAOffsets = &sParams;
				IrBuilder sBuilder(psState);
				sBuilder.SetCodeGenerated();
				EnableUseDefInfo(psState, true);
				ProgramGenOptions sOptions;
				sOptions.uRegions = 6;
				GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
				// Inlining ends with dead code elimination, which needs a whole program.
				MakeMainProgram(psState, sProgram.psMain);
				HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
				sCase.bFixedRegIO = true;
				// Taken before the check, which runs the pass on this same state; the count after
				// it then shows what was inlined.
				iCallsBefore = CountAllCalls(psState);
				sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
					psPassState->psInliningParams = &sInlining;
					InlineFunctions(psPassState, 0);
					psPassState->psInliningParams = nullptr;
				});
				iCallsAfter = CountAllCalls(psState);
				sBuilder.ReleaseAll();
				psState->psSAOffsets = nullptr;
			}),
			          TV_OK);
			EXPECT_TRUE(sReport.bSame) << sReport.sText;
			// A report without a single compared trial would say "same" without having shown
			// anything.
			EXPECT_GT(sReport.uTrialsCompared, 0U);
			// Only strategy 2 is held to inlining every call; the others may leave some.
			if (eStrategy == 2) {
				EXPECT_EQ(iCallsAfter, 0);
			}
			// There are 75 runs, 25 seeds under each of 3 strategies, and more than 20 must lose
			// calls.
			uProgramsWithCalls += iCallsBefore > iCallsAfter ? 1U : 0U;
		}
	}
	// The generator must give the inliner something to do.
	EXPECT_GT(uProgramsWithCalls, 20U);
}

} // namespace
