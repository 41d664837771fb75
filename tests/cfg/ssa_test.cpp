// SSA construction: pruned PHIs, undefined reads, registers that cross
// function boundaries, and join blocks in front of calls.
#include "cfg/dce.h"
#include "cfg/program_fixture.h"
#include "cfg/ssa.h"
#include "ir/usedef_query.h"

namespace {

class SsaTest : public ProgramTest {
protected:
	// Dead code elimination hands its liveness to SSA construction.
	void ToSSA()
	{
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
	}

	std::vector<INST *> Phis(const CODEBLOCK *psBlock)
	{
		std::vector<INST *> apsPhis;
		for (INST *psInst : BlockInsts(psBlock)) {
			if (psInst->eOpcode == IPHI) {
				apsPhis.push_back(psInst);
			}
		}
		return apsPhis;
	}

	// The main program's first output register.
	ARG Output0()
	{
		const FIXED_REG *psOut = FIXED_REG_FROM_ENTRY(psState->apsProgram[PROGRAM_MAIN]->sList.psTail);
		return Reg(psOut->uVRegType, psOut->auVRegNum[0]);
	}

	INST *DefOf(const ARG &sArg) { return UseDefGetDefInst(psState, sArg.uType, sArg.uNumber, nullptr); }


	// 0 -> {1, 2} -> 3 (exit); both arms write t1 and t2; 3 reads t1 or not.
	// Returns the number of PHIs at the join.
	size_t JoinPhis(bool bReadAfter)
	{
		size_t uPhis = 0;
		Ok([&] {
			Main(4);
			ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
			ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
			B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
			Op(Blk(psMain, 1), IUADD32, {T(t1)}, {T(t0), Imm(1)});
			Op(Blk(psMain, 1), IUADD32, {T(t2)}, {T(t1), T(t1)});
			Op(Blk(psMain, 2), IUADD32, {T(t1)}, {T(t0), Imm(2)});
			Op(Blk(psMain, 2), IUADD32, {T(t2)}, {T(t1), Imm(3)});
			B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
			B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
			Op(Blk(psMain, 3), IUADD32, {T(t2)}, {bReadAfter ? T(t1) : T(t2), T(t2)});
			Outputs({T(t2)});
			ToSSA();
			uPhis = Phis(psMain->sCfg.psExit).size();
		});
		return uPhis;
	}
};

// t2 always meets at the join, t1 only when read there.
TEST_F(SsaTest, ATemporaryWrittenInBothArmsAndReadAfterGetsAPhi)
{
	EXPECT_EQ(JoinPhis(true), 2U);
}

TEST_F(SsaTest, ATemporaryWrittenInBothArmsAndNotReadAfterGetsNone)
{
	EXPECT_EQ(JoinPhis(false), 1U);
}

TEST_F(SsaTest, ALoopHeaderGetsAPhiOnlyForValuesLiveThere)
{
	Ok([&] {
		// 0 -> 1 (header) -> 2 (body: t1 = t1 + 1; t3 = 5) -> {1, 3}; 3 exit reads t1.
		Main(4);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t3 = Temp(), t4 = Temp();
		Op(Blk(psMain, 0), IMOV, {T(t1)}, {Imm(0)});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Op(Blk(psMain, 2), IUADD32, {T(t1)}, {T(t1), Imm(1)});
		Op(Blk(psMain, 2), IMOV, {T(t3)}, {Imm(5)});
		Op(Blk(psMain, 2), IUADD32, {T(t4)}, {T(t3), T(t0)});
		ZEL_UINT32 uPred = Test(Blk(psMain, 2), t4);
		B.Cond(Blk(psMain, 2), Blk(psMain, 1), Blk(psMain, 3), uPred);
		Outputs({T(t1)});
		ToSSA();
		CODEBLOCK *psHeader = psMain->sCfg.psEntry->asSuccs[0].psDest;
		std::vector<INST *> apsPhis = Phis(psHeader);
		ASSERT_EQ(apsPhis.size(), 1U);
		// The PHI joins the first value and the incremented one.
		INST *psFirst = DefOf(apsPhis[0]->asArg[0]);
		ASSERT_NE(psFirst, nullptr);
		EXPECT_EQ(psFirst->eOpcode, IMOV);
		EXPECT_EQ(DefOf(apsPhis[0]->asArg[1])->eOpcode, IUADD32);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(SsaTest, ReadsBeforeAnyWriteBecomeUndefined)
{
	Ok([&] {
		// 0 -> 1 -> {2, 3} -> 4 (exit): 1 branches on a predicate nothing writes.
		Main(5);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp(), p = Pred();
		CODEBLOCK *psB0 = Blk(psMain, 0);
		B.Uncond(psB0, Blk(psMain, 1));
		INST *psRead = Op(psB0, IUADD32, {T(t1)}, {T(t0), Imm(1)});
		B.Cond(Blk(psMain, 1), Blk(psMain, 2), Blk(psMain, 3), p);
		Op(Blk(psMain, 2), IMOV, {T(t2)}, {T(t1)});
		Op(Blk(psMain, 3), IMOV, {T(t2)}, {Imm(3)});
		B.Uncond(Blk(psMain, 2), Blk(psMain, 4));
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		Outputs({T(t2)});
		ToSSA();
		EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNINITIALIZED));
		// The branch reads a new predicate that nothing writes.
		const CODEBLOCK *psBranch = nullptr;
		for (ZEL_UINT32 u = 0; u < psMain->sCfg.uNumBlocks; u++) {
			if (psMain->sCfg.apsAllBlocks[u]->eType == CBTYPE_COND) {
				psBranch = psMain->sCfg.apsAllBlocks[u];
			}
		}
		ASSERT_NE(psBranch, nullptr);
		const ARG &sPred = psBranch->u.sCond.sPredSrc;
		EXPECT_EQ(sPred.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
		EXPECT_NE(sPred.uNumber, p);
		EXPECT_EQ(DefOf(sPred), nullptr);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_SSA_FORM, 0U);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_SSA_CONSTRUCTED, 0U);
		EXPECT_EQ(psState->uFlags2 & ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE, 0U);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(SsaTest, RegistersCrossingCallsBecomeParametersUpToTheOutermostCaller)
{
	Ok([&] {
		// G: t2 = t1 * 2. F: calls G, then t3 = t2 + 1. Main: t1 = 5; calls
		// F; reads t2 and t3.
		ZEL_UINT32 t1 = Temp(), t2 = Temp(), t3 = Temp();
		FUNC *psG = B.Func(1);
		Op(Blk(psG, 0), IUADD32, {T(t2)}, {T(t1), T(t1)});
		FUNC *psF = B.Func(3);
		B.Uncond(Blk(psF, 0), Blk(psF, 1));
		CallWith(Blk(psF, 1), psG, {}, {});
		B.Uncond(Blk(psF, 1), Blk(psF, 2));
		Op(Blk(psF, 2), IUADD32, {T(t3)}, {T(t2), Imm(1)});
		Main(3);
		Op(Blk(psMain, 0), IMOV, {T(t1)}, {Imm(5)});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Outputs({T(t2), T(t3)});
		ToSSA();
		EXPECT_EQ(psG->sIn.uCount, 1U);
		EXPECT_EQ(psG->sOut.uCount, 1U);
		// F passes t1 to G and both results out.
		EXPECT_EQ(psF->sIn.uCount, 1U);
		EXPECT_EQ(psF->sOut.uCount, 2U);
		ASSERT_EQ(psCall->uArgumentCount, 1U);
		ASSERT_EQ(psCall->uDestCount, 2U);
		INST *psDef = DefOf(psCall->asArg[0]);
		ASSERT_NE(psDef, nullptr);
		EXPECT_EQ(SrcValues(psDef), std::vector<ZEL_UINT32>{5U});
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// A result of a call that its caller may pass by is an input of the caller
// too: where the call is skipped, the caller's own caller's value must come
// out, not an undefined one.
TEST_F(SsaTest, AResultOfACallThatMayBeSkippedIsAlsoAnInput)
{
	Ok([&] {
		// G: t2 = 7. F: 0 -> {1: calls G, 2 (exit)} on t0. Main: t0 = 3,
		// t2 = 5; calls F; reads t2.
		ZEL_UINT32 t0 = Temp(), t2 = Temp();
		FUNC *psG = B.Func(1);
		Op(Blk(psG, 0), IMOV, {T(t2)}, {Imm(7)});
		FUNC *psF = B.Func(3);
		ZEL_UINT32 uPred = Test(Blk(psF, 0), t0);
		B.Cond(Blk(psF, 0), Blk(psF, 1), Blk(psF, 2), uPred);
		CallWith(Blk(psF, 1), psG, {}, {});
		B.Uncond(Blk(psF, 1), Blk(psF, 2));
		Main(3);
		Op(Blk(psMain, 0), IMOV, {T(t0)}, {Imm(3)});
		Op(Blk(psMain, 0), IMOV, {T(t2)}, {Imm(5)});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Outputs({T(t2)});
		ToSSA();
		EXPECT_EQ(psG->sIn.uCount, 0U);
		EXPECT_EQ(psG->sOut.uCount, 1U);
		// F takes t0 and t2 and gives t2 back.
		EXPECT_EQ(psF->sIn.uCount, 2U);
		EXPECT_EQ(psF->sOut.uCount, 1U);
		bool bFivePassed = false;
		for (ZEL_UINT32 uArg = 0; uArg < psCall->uArgumentCount; uArg++) {
			const INST *psDef = DefOf(psCall->asArg[uArg]);
			bFivePassed |= psDef != nullptr && SrcValues(psDef) == std::vector<ZEL_UINT32>{5U};
		}
		EXPECT_TRUE(bFivePassed);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(SsaTest, ACallBlockThatJoinsGetsABlockInFrontForItsPhis)
{
	Ok([&] {
		// 0 -> {1, 2} -> 3 (call F) -> 4 (exit); the arms write t1, F reads it.
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(t2)}, {T(t1), Imm(1)});
		Main(5);
		ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
		B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
		Op(Blk(psMain, 1), IMOV, {T(t1)}, {Imm(1)});
		Op(Blk(psMain, 2), IMOV, {T(t1)}, {Imm(2)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		INST *psCall = CallWith(Blk(psMain, 3), psF, {}, {});
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		Outputs({T(t2)});
		ToSSA();
		CODEBLOCK *psCallBlock = psCall->psBlock;
		ASSERT_EQ(psCallBlock->uNumPreds, 1U);
		CODEBLOCK *psJoin = psCallBlock->asPreds[0].psDest;
		EXPECT_EQ(psJoin->uNumPreds, 2U);
		ASSERT_EQ(Phis(psJoin).size(), 1U);
		EXPECT_EQ(DefOf(psCall->asArg[0]), Phis(psJoin)[0]);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

} // namespace
