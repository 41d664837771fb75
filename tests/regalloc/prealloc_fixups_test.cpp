// The pre-allocation fix-ups and the coalescing that follows them: generated
// programs in SSA form compute the same after leaving SSA and after copies
// are merged away, no PHI is left, and copies between interfering values stay.
#include <cstring>
#include <string>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "regalloc/prealloc_fixups.h"
#include "support/interp/harness.h"
#include "support/interp/interp.h"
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

// An unindexed dot product of uN components reading auIn (the addends, then
// A, then B) and writing auOut.
void AppendDot(ZOR_STATE *psState, IrBuilder &sBuilder, FUNC *psFunc, ZEL_UINT32 uN,
               const std::vector<ZEL_UINT32> &auIn, const std::vector<ZEL_UINT32> &auOut)
{
	INST *psDot = sBuilder.Append(psFunc->sCfg.psEntry, IDOT_INTRIN);
	SetDestCount(psState, psDot, 2);
	SetArgumentCount(psState, psDot, 3 + 3 * uN);
	psDot->u.psDot_Intrin->uCount = uN;
	SetSrcUnused(psState, psDot, 0);
	for (ZEL_UINT32 uArg = 1; uArg < 3 + 3 * uN; uArg++) {
		SetSrc(psState, psDot, uArg, ZOR_REGTYPE_TEMP, auIn[uArg - 1]);
	}
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		SetDest(psState, psDot, uDest, ZOR_REGTYPE_TEMP, auOut[uDest]);
	}
}

// The dot-product intrinsic becomes a chain of fused multiply-adds, the two
// results alternating: the first of each chain adds the addend, the middle
// ones accumulate in two temporaries bound to internal registers 0 and 1,
// the last writes the intrinsic's destination. The interpreter computes
// C_k + sum A[d] * B[d][k] from the expansion.
TEST(PreAllocFixupsTest, DotIntrinsicBecomesAlternatingFusedMultiplyAdds)
{
	for (ZEL_UINT32 uN : {1U, 2U, 3U}) {
		SCOPED_TRACE("components " + std::to_string(uN));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		ZEL_UINT32 uCode = sState.Run([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			FUNC *psFunc = sBuilder.Func(1, "MAIN");
			const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psFunc, true, 2 + 3 * uN);
			const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psFunc, false, 2);
			AppendDot(psState, sBuilder, psFunc, uN, auIn, auOut);
			RunPreAllocationFixups(psState);
			EXPECT_EQ(CountOpcode(psState, IDOT_INTRIN), 0U);
			std::vector<INST *> apsFmads;
			for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr; psInst = GetNextInst(psInst)) {
				ASSERT_EQ(psInst->eOpcode, IFOP);
				EXPECT_EQ(psInst->u.psFOP->eOp, FOP_OP_FMAD);
				apsFmads.push_back(psInst);
			}
			ASSERT_EQ(apsFmads.size(), 2 * uN);
			const FIXED_REG *psAccReg = nullptr;
			for (ZOR_LIST_ENTRY *psEntry = psState->apsProgram[PROGRAM_MAIN]->sList.psHead; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				psAccReg = FIXED_REG_FROM_ENTRY(psEntry);
			}
			ASSERT_NE(psAccReg, nullptr);
			EXPECT_EQ(psAccReg->sPReg.uType, ZOR_REGTYPE_INTERNAL);
			EXPECT_EQ(psAccReg->sPReg.uNumber, 0U);
			ASSERT_EQ(psAccReg->uConsecutiveRegsCount, 2U);
			for (ZEL_UINT32 uIdx = 0; uIdx < 2 * uN; uIdx++) {
				const ZEL_UINT32 uD = uIdx / 2;
				const ZEL_UINT32 uK = uIdx % 2;
				const INST *psFmad = apsFmads[uIdx];
				EXPECT_EQ(psFmad->asArg[0].uNumber, auIn[2 + uD]) << uIdx;
				EXPECT_EQ(psFmad->asArg[1].uNumber, auIn[2 + uN + 2 * uD + uK]) << uIdx;
				EXPECT_EQ(psFmad->asArg[2].uNumber, uD == 0 ? auIn[uK] : psAccReg->auVRegNum[uK]) << uIdx;
				EXPECT_EQ(psFmad->asDest[0].uNumber, uD + 1 == uN ? auOut[uK] : psAccReg->auVRegNum[uK]) << uIdx;
			}
			Interp sInterp(psState, 1);
			float afExpected[2] = {0.5f, -2.0f};
			sInterp.SetInputF(0, 0, afExpected[0]);
			sInterp.SetInputF(0, 1, afExpected[1]);
			for (ZEL_UINT32 uD = 0; uD < uN; uD++) {
				const float fA = 1.0f + static_cast<float>(uD);
				sInterp.SetInputF(0, 2 + uD, fA);
				for (ZEL_UINT32 uK = 0; uK < 2; uK++) {
					const float fB = static_cast<float>(3 * uD + uK) - 1.5f;
					sInterp.SetInputF(0, 2 + uN + 2 * uD + uK, fB);
					afExpected[uK] += fA * fB;
				}
			}
			const InterpResult sResult = sInterp.Run(psFunc);
			ASSERT_EQ(sResult.eOutcome, InterpOutcome::Ok) << sResult.Describe();
			for (ZEL_UINT32 uK = 0; uK < 2; uK++) {
				EXPECT_EQ(sInterp.Output(0, uK).uBits, InterpFloatBits(afExpected[uK])) << "result " << uK;
			}
			EXPECT_EQ(CheckIr(psState), "");
			sBuilder.ReleaseAll();
		});
		EXPECT_EQ(uCode, TV_OK) << sState.Alloc().sPrinted;
	}
}

// A dot product of no components (the front end accepts a count of 0)
// gives each result its addend.
TEST(PreAllocFixupsTest, DotIntrinsicOfNoComponentsCopiesTheAddends)
{
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	ZEL_UINT32 uCode = sState.Run([&] {
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		FUNC *psFunc = sBuilder.Func(1, "MAIN");
		const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psFunc, true, 2);
		const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psFunc, false, 2);
		AppendDot(psState, sBuilder, psFunc, 0, auIn, auOut);
		RunPreAllocationFixups(psState);
		EXPECT_EQ(CountOpcode(psState, IDOT_INTRIN), 0U);
		Interp sInterp(psState, 1);
		sInterp.SetInputF(0, 0, 0.5f);
		sInterp.SetInputF(0, 1, -2.0f);
		const InterpResult sResult = sInterp.Run(psFunc);
		ASSERT_EQ(sResult.eOutcome, InterpOutcome::Ok) << sResult.Describe();
		EXPECT_EQ(sInterp.Output(0, 0).uBits, InterpFloatBits(0.5f));
		EXPECT_EQ(sInterp.Output(0, 1).uBits, InterpFloatBits(-2.0f));
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(uCode, TV_OK) << sState.Alloc().sPrinted;
}

} // namespace
