// If-conversion keeps what a program computes: generated programs with
// diamonds and loops, run by the interpreter before and after IfConvert
// under several size limits.
#include <cstring>

#include "cfg/if_convert.h"
#include "cfg/predicate_select.h"
#include "ir/inst.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

ZEL_UINT32 CountAllBlocks(ZOR_STATE *psState)
{
	ZEL_UINT32 uBlocks = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uBlocks += FUNC_FROM_LIST_ENTRY(psEntry)->sCfg.uNumBlocks;
	}
	return uBlocks;
}

TEST(IfConvertEquivalenceTest, GeneratedProgramsComputeTheSameAfterIfConversion)
{
	ZEL_UINT32 uProgramsChanged = 0;
	for (ZEL_UINT32 uLimit : {1U, 3U, 12U, 0xFFFFFFFFU}) {
		for (ZEL_UINT64 uSeed = 1; uSeed <= 30; uSeed++) {
			SCOPED_TRACE("limit " + std::to_string(uLimit) + " seed " + std::to_string(uSeed));
			TestState sState;
			ZOR_STATE *psState = sState.psState;
			TALVERN_COMPILE_PARAMS sParams;
			std::memset(&sParams, 0, sizeof(sParams));
			HarnessReport sReport;
			ZEL_UINT32 uBlocksBefore = 0;
			ZEL_UINT32 uBlocksAfter = 0;
			ASSERT_EQ(sState.Run([&] {
				psState->psSAOffsets = &sParams;
				IrBuilder sBuilder(psState);
				sBuilder.SetCodeGenerated();
				EnableUseDefInfo(psState, true);
				ProgramGenOptions sOptions;
				sOptions.uRegions = 6;
				sOptions.uMaxDepth = 3;
				sOptions.bCalls = uSeed % 3 == 0;
				GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
				uBlocksBefore = CountAllBlocks(psState);
				sReport = CheckPassKeepsMeaning(psState, sProgram.Spec(uSeed), [&](ZOR_STATE *psPassState) {
					psPassState->uMaxALUInstsToFlatten = uLimit;
					IfConvert(psPassState);
					// Then the predicated moves it left become conditional moves.
					ForAllInstsWithOpcode(
					    psPassState, IMOV,
					    [](ZOR_STATE *psS, INST *psInst, void *) { ConvertPredicatedMovesToMovc(psS, psInst); }, nullptr);
					CombinePredicateWrites(psPassState);
				});
				uBlocksAfter = CountAllBlocks(psState);
				EXPECT_IR_VALID(psState);
				sBuilder.ReleaseAll();
				psState->psSAOffsets = nullptr;
			}),
			          TV_OK);
			EXPECT_TRUE(sReport.bSame) << sReport.sText << sState.Alloc().sPrinted;
			EXPECT_GT(sReport.uTrialsCompared, 0U);
			uProgramsChanged += uBlocksAfter < uBlocksBefore ? 1U : 0U;
		}
	}
	// The generator must give if-conversion something to do.
	EXPECT_GT(uProgramsChanged, 40U);
}

} // namespace
