// The register-group step and bank legalisation over generated programs:
// what a program computes stays the same, every run of operands ends up a
// mandatory chain and every source legal for its slot.
#include <cstring>
#include <string>

#include "cfg/walk.h"
#include "ir/arg_precolour.h"
#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/srcmod.h"
#include "regalloc/bank_moves.h"
#include "regalloc/reg_group_setup.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

void GroupStep(ZOR_STATE *psState)
{
	SetupRegisterGroups(psState);
	DoOnAllFuncs(psState, nullptr, SetupInstRegisterGroups, ZEL_FALSE, nullptr);
}

// Sources a slot refuses, judged by the bank rules alone.
std::string IllegalSources(ZOR_STATE *psState)
{
	std::string sOut;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					const ARG *psArg = &psInst->asArg[uArg];
					if (psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
						continue;
					}
					const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
					bool bModOk = psMod == nullptr || IsSourceModifierSupported(psState, psInst, uArg, psMod->bNegate,
					                                                             psMod->bAbsolute, psMod->bFlr,
					                                                             psMod->uComponent);
					if (!CanUseSrcArg(psState, psInst, uArg, psArg) || !bModOk) {
						sOut += "instruction " + std::to_string(psInst->uGlobalId) + " (opcode " +
						        std::to_string(psInst->eOpcode) + ") source " + std::to_string(uArg) + "\n";
					}
				}
			}
		}
	}
	return sOut;
}

// One generated program through a pass: whether it computes the same, and
// what the checks after the pass report.
struct PassOutcome {
	HarnessReport sReport;
	std::string sChecks;
	// Links between register-group nodes after the pass.
	ZEL_UINT32 uLinks = 0;
};

ZEL_UINT32 CountGroupLinks(ZOR_STATE *psState)
{
	ZEL_UINT32 uLinks = 0;
	if (psState->psRegGroupIndex == nullptr) {
		return 0;
	}
	for (const ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		for (const REGISTER_GROUP *psNode = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry); psNode->psNext != nullptr;
		     psNode = psNode->psNext) {
			uLinks++;
		}
	}
	return uLinks;
}

PassOutcome RunOnGeneratedProgram(ZEL_UINT64 uSeed, bool bFloat, const HarnessPass &fnPass,
                                  std::string (*pfnCheck)(ZOR_STATE *))
{
	PassOutcome sOutcome;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = 128;
	ZEL_UINT32 uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, true);
		ProgramGenOptions sOptions;
		sOptions.uRegions = 6;
		sOptions.bFloat = bFloat;
		GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
		sOutcome.sReport = CheckPassKeepsMeaning(psState, sProgram.HarnessCaseFor(uSeed), fnPass);
		sOutcome.sChecks = pfnCheck(psState);
		sOutcome.uLinks = CountGroupLinks(psState);
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	if (uCode != TV_OK) {
		sOutcome.sChecks += "ended with code " + std::to_string(uCode) + ": " + sState.Alloc().sPrinted;
	}
	return sOutcome;
}

TEST(RegGroupSetupEquivalenceTest, GroupedProgramsComputeTheSameWithEveryRunAChain)
{
	ZEL_UINT32 uCompared = 0;
	ZEL_UINT32 uLinks = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		PassOutcome sOutcome = RunOnGeneratedProgram(uSeed, true, GroupStep, CheckIrWithRegisterGroups);
		EXPECT_TRUE(sOutcome.sReport.bSame) << sOutcome.sReport.sText;
		EXPECT_EQ(sOutcome.sChecks, "");
		uCompared += sOutcome.sReport.uTrialsCompared > 0 ? 1U : 0U;
		uLinks += sOutcome.uLinks;
	}
	EXPECT_GT(uCompared, 0U);
	// The programs' memory accesses give the step runs to chain.
	EXPECT_GT(uLinks * kSeedStride, 20U);
}

std::string CheckBanks(ZOR_STATE *psState)
{
	return CheckIr(psState) + IllegalSources(psState);
}

// Float code is left out: a modifier that its slot refuses is applied by an
// IFMOV, which gives the canonical NaN where the instruction would have
// passed a NaN's sign and payload on.
TEST(RegGroupSetupEquivalenceTest, LegalisedProgramsComputeTheSameWithEverySourceLegal)
{
	ZEL_UINT32 uCompared = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		PassOutcome sOutcome = RunOnGeneratedProgram(
		    uSeed, false,
		    [](ZOR_STATE *psPassState) {
			    GroupStep(psPassState);
			    AssignBanks(psPassState);
		    },
		    CheckBanks);
		EXPECT_TRUE(sOutcome.sReport.bSame) << sOutcome.sReport.sText;
		EXPECT_EQ(sOutcome.sChecks, "");
		uCompared += sOutcome.sReport.uTrialsCompared > 0 ? 1U : 0U;
	}
	EXPECT_GT(uCompared, 0U);
}

} // namespace
