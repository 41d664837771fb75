// The pre-allocation fix-ups and the coalescing that follows them: generated
// programs in SSA form compute the same after leaving SSA and after copies
// are merged away, no PHI is left, and copies between interfering values stay.
#include <cstring>
#include <string>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "regalloc/prealloc_fixups.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

ZEL_UINT32 CountOpcode(ZOR_STATE *psState, IOPCODE eOpcode)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

void LeaveSsa(ZOR_STATE *psState)
{
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	RunPreAllocationFixups(psState);
}

// Moves left after leaving SSA, for the coalescing pass to compare against.
ZEL_UINT32 g_uMovesBeforeCoalescing = 0;

void LeaveSsaAndCoalesce(ZOR_STATE *psState)
{
	LeaveSsa(psState);
	g_uMovesBeforeCoalescing = CountOpcode(psState, IMOV);
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	RegAlloc_CoalesceRegisters(psState, PROGRAM_MAIN, &sLiveness, &sSlotLiveness);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sSlotLiveness);
}

struct Outcome {
	HarnessReport sReport;
	std::string sChecks;
	ZEL_UINT32 uPhis = 0;
	ZEL_UINT32 uMoves = 0;
};

Outcome RunOnGeneratedProgram(ZEL_UINT64 uSeed, bool bLoopsOnly, const HarnessPass &fnPass)
{
	Outcome sOutcome;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = 128;
	ZEL_UINT32 uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder sBuilder(psState);
		GeneratedProgram sProgram = GenerateMainProgram(psState, uSeed, !bLoopsOnly);
		HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
		sCase.bFixedRegIO = true;
		sOutcome.sReport = CheckPassKeepsMeaning(psState, sCase, fnPass);
		sOutcome.sChecks = CheckIr(psState);
		sOutcome.uPhis = CountOpcode(psState, IPHI);
		sOutcome.uMoves = CountOpcode(psState, IMOV);
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	if (uCode != TV_OK) {
		sOutcome.sChecks += "ended with code " + std::to_string(uCode) + ": " + sState.Alloc().sPrinted;
	}
	return sOutcome;
}

// Loops give PHIs that read each other's values around the back edge (the
// swap and lost-copy shapes); diamonds give joins of two definitions.
TEST(PreAllocFixupsTest, LeavingSsaKeepsMeaningAndLeavesNoPhi)
{
	ZEL_UINT32 uCompared = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 24; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		Outcome sOutcome = RunOnGeneratedProgram(uSeed, uSeed % 2 == 0, LeaveSsa);
		EXPECT_TRUE(sOutcome.sReport.bSame) << sOutcome.sReport.sText;
		EXPECT_EQ(sOutcome.sChecks, "");
		EXPECT_EQ(sOutcome.uPhis, 0U);
		uCompared += sOutcome.sReport.uTrialsCompared > 0 ? 1U : 0U;
	}
	EXPECT_GT(uCompared, 0U);
}

TEST(PreAllocFixupsTest, CoalescingKeepsMeaningAndRemovesCopies)
{
	ZEL_UINT32 uCompared = 0;
	ZEL_UINT32 uMovesBefore = 0;
	ZEL_UINT32 uMovesAfter = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 24; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		Outcome sOutcome = RunOnGeneratedProgram(uSeed, uSeed % 2 == 0, LeaveSsaAndCoalesce);
		EXPECT_TRUE(sOutcome.sReport.bSame) << sOutcome.sReport.sText;
		EXPECT_EQ(sOutcome.sChecks, "");
		uCompared += sOutcome.sReport.uTrialsCompared > 0 ? 1U : 0U;
		uMovesBefore += g_uMovesBeforeCoalescing;
		uMovesAfter += sOutcome.uMoves;
	}
	EXPECT_GT(uCompared, 0U);
	// Leaving SSA isolates every PHI operand with copies; most of them go again.
	EXPECT_LT(uMovesAfter * 2, uMovesBefore);
}

} // namespace
