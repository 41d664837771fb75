// If-conversion keeps what a program computes: generated programs with
// diamonds and loops, run by the interpreter before and after IfConvert
// under several size limits.
#include <cstdio>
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

ZEL_UINT32 CountOpcode(const ZOR_STATE *psState, IOPCODE eOpcode)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

TEST(IfConvertEquivalenceTest, GeneratedProgramsComputeTheSameAfterIfConversion)
{
	ZEL_UINT32 uProgramsChanged = 0;
	// Rewrites of the later steps seen over all programs, so that the
	// comparison shows they keep the meaning where they fire.
	ZEL_UINT32 uMovcPred = 0;
	ZEL_UINT32 uMovcMask = 0;
	ZEL_UINT32 uCombined = 0;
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
				sOptions.bRangeTests = true;
				GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
				uBlocksBefore = CountAllBlocks(psState);
				sReport = CheckPassKeepsMeaning(psState, sProgram.HarnessCaseFor(uSeed), [&](ZOR_STATE *psPassState) {
					psPassState->uMaxALUInstsToFlatten = uLimit;
					IfConvert(psPassState);
					// Then the predicated moves it left become conditional moves.
					ZEL_UINT32 auMovc[2] = {0, 0};
					ForAllInstsWithOpcode(
					    psPassState, IMOV,
					    [](ZOR_STATE *psS, INST *psInst, void *pvCounts) {
						    ZEL_UINT32 eUsed = ConvertPredicatedMovesToMovc(psS, psInst);
						    ZEL_UINT32 *puCounts = static_cast<ZEL_UINT32 *>(pvCounts);
						    puCounts[0] += eUsed == static_cast<ZEL_UINT32>(IMOVC_PRED) ? 1U : 0U;
						    puCounts[1] += eUsed == static_cast<ZEL_UINT32>(IMOVC_I32) ? 1U : 0U;
					    },
					    auMovc);
					uMovcPred += auMovc[0];
					uMovcMask += auMovc[1];
					// Each combined pair leaves one test fewer.
					ZEL_UINT32 uTestsBefore = CountOpcode(psPassState, IFCOMP) + CountOpcode(psPassState, IMOVC);
					CombinePredicateWrites(psPassState);
					uCombined += uTestsBefore - CountOpcode(psPassState, IFCOMP) - CountOpcode(psPassState, IMOVC);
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
	// The generated predicates each have one reader, so the moves mostly
	// select by mask; either form counts.
	EXPECT_GT(uMovcPred + uMovcMask, 0U);
	EXPECT_GT(uCombined, 0U);
	std::printf("conditional moves by predicate %u, by mask %u; test pairs combined %u\n", uMovcPred, uMovcMask,
	            uCombined);
}

} // namespace
