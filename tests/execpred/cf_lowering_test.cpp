// The structured lowering against the lock-step interpreter: generated
// programs keep their meaning, instance by instance, once lowered onto the
// execution mask.
#include <vector>

#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "support/interp/ir_print.h"
#include "support/interp/mask_interp.h"
#include "support/interp/structured_gen.h"
#include "support/ir_fixture.h"

namespace {

class CfLoweringTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] { B.SetCodeGenerated(); });
	}

	// Generates, lowers in place and compares one program per seed.
	void CheckSeeds(ZEL_UINT64 uFirst, ZEL_UINT64 uLast, const StructuredGenOptions &sOptions)
	{
		std::vector<ZEL_UINT64> auTrials;
		for (ZEL_UINT64 uTrial = 1; uTrial <= 6; uTrial++) {
			auTrials.push_back(uTrial);
		}
		for (ZEL_UINT64 uSeed = uFirst; uSeed <= uLast; uSeed++) {
			FUNC *psFunc = nullptr;
			Ok([&] { psFunc = GenerateStructuredProgram(B, uSeed, sOptions); });
			const std::string sBefore = PrintFunc(psFunc);
			MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
			    psState, psFunc,
			    [&](ZOR_STATE *psS) {
				    EXECPRED_EMC_REGS asEMC;
				    InitEMCRegs(asEMC);
				    EXECPRED_FUNC_LOOPS sRecord = {};
				    sRecord.psFunc = psFunc;
				    ZOR_LIST sList = {};
				    AppendToListFixItrs(&sList, &sRecord.sListEntry);
				    ExecPredControlFlowAbstraction(psS, asEMC, &sList);
			    },
			    auTrials);
			ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sBefore << "\n" << sReport.sText;
			ASSERT_GT(sReport.uTrialsCompared, 0U) << "seed " << uSeed;
			uLoweredIfs += PrintFunc(psFunc).find("ICNDST") != std::string::npos ? 1U : 0U;
		}
		// Many programs must have had a divergent if to lower.
		EXPECT_GT(uLoweredIfs, (uLast - uFirst) / 4U);
	}
	ZEL_UINT64 uLoweredIfs = 0;
};

TEST_F(CfLoweringTest, IfElseProgramsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bJumps = false;
	sOptions.bReturns = false;
	sOptions.bSwitches = false;
	CheckSeeds(1, 300, sOptions);
}

TEST_F(CfLoweringTest, IfElseProgramsWithReturnsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bSwitches = false;
	CheckSeeds(1, 300, sOptions);
}

} // namespace
