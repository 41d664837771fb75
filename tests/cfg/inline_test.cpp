// Function inlining: the strategies and the cost model as one table of call
// situations, block frequencies, the budget, moving a callee called once,
// copying a callee called several times, and a deep chain of calls.
#include "cfg/inline.h"
#include "cfg/dominators.h"
#include "cfg/transform_fixture.h"

namespace {

// The state points at the fixture's own sInlining record, so a test can preset it before
// InlineFunctions and read the chosen limits and counters from it afterwards. The helpers build
// callees and a main whose shape the tests vary in one respect at a time.
class InlineTest : public TransformTest {
protected:
	INLINING_PARAMS sInlining;

	// The base SetUp comes first because it provides psState. The record starts as all zero bytes,
	// so bFilled is false until a test or InlineFunctions sets it.
	void SetUp() override
	{
		TransformTest::SetUp();
		std::memset(&sInlining, 0, sizeof(sInlining));
		psState->psInliningParams = &sInlining;
		Ok([&] { EnableUseDefInfo(psState, true); });
	}

	// The record is a member of the fixture and not the state's own, so the state lets go of it
	// before the base tears the state down.
	void TearDown() override
	{
		psState->psInliningParams = nullptr;
		TransformTest::TearDown();
	}

	// A one-block callee: out = in + ... through uSize moves; returns it.
	FUNC *StraightCallee(ZEL_UINT32 uSize, ZEL_UINT32 uInputs = 1, const char *pchDesc = nullptr)
	{
		FUNC *psFunc = B.Func(1, pchDesc);
		std::vector<ARG> asIn;
		// Every input is declared, but only the first is read; StraightCallee(3, 2) has a second
		// input that nothing in the body uses.
		for (ZEL_UINT32 i = 0; i < uInputs; i++) {
			asIn.push_back(Reg(ZOR_REGTYPE_TEMP, Temp()));
		}
		// Without inputs the chain starts from the constant 1, so the body still has something to
		// move.
		ARG sLast = uInputs > 0 ? asIn[0] : Reg(ZOR_REGTYPE_IMMEDIATE, 1);
		// Each move reads the result of the one before, so with uSize 3 the chain is in -> a -> b
		// -> c and c is the output. No move is dead, and the body size is exactly uSize. With
		// uSize 0 the output is the input itself.
		for (ZEL_UINT32 i = 0; i < uSize; i++) {
			sLast = Reg(ZOR_REGTYPE_TEMP, MovFrom(psFunc->sCfg.psEntry, sLast));
		}
		SetParams(psFunc, true, asIn);
		SetParams(psFunc, false, {sLast});
		return psFunc;
	}

	// main: entry -> [call blocks...] -> exit, each call in its own block;
	// the program's outputs are the results of the calls.
	FUNC *MainCalling(const std::vector<std::pair<FUNC *, std::vector<ARG>>> &asCalls)
	{
		// The two extra blocks are the entry and the exit. Two calls give blocks 0 to 3, with the
		// calls in blocks 1 and 2.
		FUNC *psMain = B.Func(static_cast<ZEL_UINT32>(asCalls.size()) + 2, "main");
		std::vector<ARG> asResults;
		for (size_t i = 0; i < asCalls.size(); i++) {
			CODEBLOCK *psBlock = Blk(psMain, static_cast<int>(i) + 1);
			B.Uncond(Blk(psMain, static_cast<int>(i)), psBlock);
			// A new temporary for each call keeps to one definition per register, even when the
			// same callee is called repeatedly.
			asResults.push_back(Reg(ZOR_REGTYPE_TEMP, Temp()));
			CallWith(psBlock, asCalls[i].first, asCalls[i].second, {asResults.back()});
		}
		// The loop has linked everything up to the last call block, whose index is the number of
		// calls; this adds its edge to the exit. With no calls it links the entry straight to the
		// exit.
		B.Uncond(Blk(psMain, static_cast<int>(asCalls.size())), Blk(psMain, static_cast<int>(asCalls.size()) + 1));
		MakeMain(psMain, asResults);
		return psMain;
	}
};

TEST_F(InlineTest, PresetsFollowTheStrategyAndNoInliningForcesNone)
{
	struct Case {
		ZEL_UINT32 eStrategy;
		ZEL_UINT32 uFlags2;
		ZEL_UINT32 eExpected;
		ZEL_UINT32 uSmallMaxInsts;
		ZEL_UINT32 uMaxCost;
	};
	// Only strategy 0 gets a cost limit and only strategy 3 a finite, nonzero size limit. The last
	// row asks for strategy 2, but the flag turns it into 1, with the limits of 1 as well.
	const std::vector<Case> asCases = {
	    {0, 0, 0, ZOR_UNDEF, 40},
	    {1, 0, 1, 0, 0},
	    {2, 0, 2, ZOR_UNDEF, 0},
	    {3, 0, 3, 15, 0},
	    {2, TV2_NO_INLINING, 1, 0, 0},
	};
	for (const Case &sCase : asCases) {
		// Starting from an empty record means the values checked below come from this row's call
		// and not from the row before.
		std::memset(&sInlining, 0, sizeof(sInlining));
		sParams.eInliningStrategy = sCase.eStrategy;
		psState->uCompilerFlags2 = sCase.uFlags2;
		Ok([&] { InlineFunctions(psState, 0); });
		EXPECT_EQ(sInlining.eStrategy, sCase.eExpected);
		EXPECT_EQ(sInlining.uSmallMaxInsts, sCase.uSmallMaxInsts);
		EXPECT_EQ(sInlining.uMaxCost, sCase.uMaxCost);
		// The loop factor is the same for all strategies, and 4.0 is exact in binary, so a plain
		// comparison is enough.
		EXPECT_EQ(sInlining.fLoopFactor, 4.0f);
	}
	psState->uCompilerFlags2 = 0;
}

TEST_F(InlineTest, UnknownStrategyIsRefused)
{
	// The preset table covers strategies 0 to 3, so 4 is the first value past them.
	sParams.eInliningStrategy = 4;
	// The abort is captured, so that both its code and the printed message can be checked.
	AbortResult sResult = S.RunCapture([&] { InlineFunctions(psState, 0); });
	EXPECT_EQ(sResult.uCode, TV_ERR_GENERIC);
	EXPECT_NE(sResult.sPrinted.find("Unhandled inlining strategy!"), std::string::npos);
}

TEST_F(InlineTest, StrategiesAndCostsDecideEachCall)
{
	// Each callee is called twice from main (so being called once does not
	// decide); the table says whether the calls go.
	struct Case {
		const char *pszName;
		ZEL_UINT32 eStrategy;
		ZEL_UINT32 uFlags2;
		ZEL_UINT32 uCalleeSize;
		// Passes the constant 7 to both calls instead of a temporary defined in the entry.
		bool bImmediateArgs;
		// A description given to the callee keeps it out of line even under inline-all.
		const char *pchDesc;
		bool bInlined;
	};
	// The sizes lie on either side of the preset limits: 5 and 30 around the 15 instructions of
	// strategy 3, and 4 and 60 around the cost of 40 of strategy 0. The last two rows differ only
	// in the argument, which shows that constant arguments lift the cost limit for the same 60
	// moves.
	const std::vector<Case> asCases = {
	    {"no inlining", 1, 0, 3, false, nullptr, false},
	    {"NO_INLINING over inline-all", 2, TV2_NO_INLINING, 3, false, nullptr, false},
	    {"inline-all, large callee", 2, 0, 60, false, nullptr, true},
	    {"inline-all, described callee", 2, 0, 3, false, "kept", false},
	    {"size-limited, tiny callee", 3, 0, 5, false, nullptr, true},
	    {"size-limited, callee over the limits", 3, 0, 30, false, nullptr, false},
	    {"cost model, cheap callee is free", 0, 0, 4, false, nullptr, true},
	    {"cost model, large callee costs too much", 0, 0, 60, false, nullptr, false},
	    {"cost model, all arguments constant", 0, 0, 60, true, nullptr, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		std::memset(&sInlining, 0, sizeof(sInlining));
		sParams.eInliningStrategy = sCase.eStrategy;
		psState->uCompilerFlags2 = sCase.uFlags2;
		FUNC *psMain = nullptr;
		FUNC *psCallee = nullptr;
		Ok([&] {
			psCallee = StraightCallee(sCase.uCalleeSize, 1, sCase.pchDesc);
			ARG sArg = sCase.bImmediateArgs ? Reg(ZOR_REGTYPE_IMMEDIATE, 7) : Reg(ZOR_REGTYPE_TEMP, Temp());
			if (!sCase.bImmediateArgs) {
				// Defined in the entry so that the program is whole.
				psMain = MainCalling({{psCallee, {sArg}}, {psCallee, {sArg}}});
				// The definition can be appended after main is built, because the entry runs
				// before both call blocks; its place among the blocks matters, not the time it was
				// made.
				INST *psDef = B.Inst(IMOV);
				SetDest(psState, psDef, 0, sArg.uType, sArg.uNumber);
				SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 3);
				AppendInst(psState, psMain->sCfg.psEntry, psDef);
			} else {
				psMain = MainCalling({{psCallee, {sArg}}, {psCallee, {sArg}}});
			}
			InlineFunctions(psState, 0);
		});
		// Both calls share one callee and one frequency, so they go or stay together: the count is
		// 0 or 2, never 1.
		EXPECT_EQ(CountCalls(psMain), sCase.bInlined ? 0 : 2);
		// A callee leaves the function list once its last call has been inlined, and must still be
		// there while calls remain.
		EXPECT_EQ(FuncListed(psState, psCallee), !sCase.bInlined);
		EXPECT_IR_VALID(psState);
		// Frees this row's main and callee, so that the next row does not find their calls in the
		// program.
		Ok([&] { B.FreeAllFuncs(); });
	}
	psState->uCompilerFlags2 = 0;
}

TEST_F(InlineTest, FrequenciesFollowBranchesAndLoopNesting)
{
	Ok([&] {
		// 0 -> 1 (diamond 1 -> 2, 3 -> 4) -> 5 (loop 5 -> 6 -> 7 -> 6, 7 -> 8 -> 5, 8 -> 9) -> 9 exit
		FUNC *psFunc = B.Func(10);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		// Each side of a branch gets half the frequency of its block, so blocks 2 and 3 get 0.5
		// and block 4 adds them up to 1 again.
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 2), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 4));
		B.Uncond(Blk(psFunc, 3), Blk(psFunc, 4));
		B.Uncond(Blk(psFunc, 4), Blk(psFunc, 5));
		B.Uncond(Blk(psFunc, 5), Blk(psFunc, 6));
		B.Uncond(Blk(psFunc, 6), Blk(psFunc, 7));
		// This is the back edge of the inner loop, 7 -> 6; the one from 8 to 5 closes the outer
		// loop around it.
		B.Cond(Blk(psFunc, 7), Blk(psFunc, 6), Blk(psFunc, 8));
		B.Cond(Blk(psFunc, 8), Blk(psFunc, 5), Blk(psFunc, 9));
		// Loop headers are found from dominance, and the frequencies depend on loop nesting, so
		// the three computations run in this order.
		CalcDominators(psState, &psFunc->sCfg);
		CalcLoopHeaders(psState, &psFunc->sCfg);
		// The result is written through a bare pointer, one value per block in index order, so the
		// vector must already have a place for each of the ten blocks.
		std::vector<ZEL_FLOAT> afFreq(10);
		CalcBlockFrequencies(psState, &psFunc->sCfg, 4.0f, afFreq.data());
		// Entering a loop multiplies by the factor 4: block 5 gets 1 * 4 = 4 and block 6 gets 4 *
		// 4 = 16. Leaving undoes it, so block 8 is back at 4 and block 9 at 1. All values are
		// powers of two and compare exactly.
		EXPECT_EQ(afFreq, (std::vector<ZEL_FLOAT>{1, 1, 0.5f, 0.5f, 1, 4, 16, 16, 4, 1}));
	});
}

TEST_F(InlineTest, RareCallsAreNotInlinedUnderTheCostModel)
{
	// Four nested branches put both calls at frequency 1/16, below 0.125:
	// the same small callee on the main path would be free.
	FUNC *psMain = nullptr;
	Ok([&] {
		// Four moves is the size that the table of strategies above shows as inlined under the
		// cost model, so the frequency alone makes the difference here.
		FUNC *psCallee = StraightCallee(4);
		psMain = B.Func(9, "main");
		ARG sVar = Reg(ZOR_REGTYPE_TEMP, Temp());
		INST *psDef = B.Inst(IMOV);
		SetDest(psState, psDef, 0, sVar.uType, sVar.uNumber);
		SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		AppendInst(psState, Blk(psMain, 0), psDef);
		// 0 -> 1; 1..4 branch deeper; 5 and 6 call; 7 joins; 8 exit.
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		// Every branch sends half of its frequency to the join, so blocks 2, 3, 4 and 5 run at
		// 1/2, 1/4, 1/8 and 1/16. Block 6 follows block 5 without a branch and stays at 1/16.
		for (int i = 1; i < 5; i++) {
			B.Cond(Blk(psMain, i), Blk(psMain, i + 1), Blk(psMain, 7));
		}
		CallWith(Blk(psMain, 5), psCallee, {sVar}, {Reg(ZOR_REGTYPE_TEMP, Temp())});
		B.Uncond(Blk(psMain, 5), Blk(psMain, 6));
		CallWith(Blk(psMain, 6), psCallee, {sVar}, {Reg(ZOR_REGTYPE_TEMP, Temp())});
		B.Uncond(Blk(psMain, 6), Blk(psMain, 7));
		B.Uncond(Blk(psMain, 7), Blk(psMain, 8));
		sParams.eInliningStrategy = 0;
		InlineFunctions(psState, 0);
	});
	EXPECT_EQ(CountCalls(psMain), 2);
	EXPECT_IR_VALID(psState);
}

TEST_F(InlineTest, CallsOverTheBudgetWaitWhileCheaperOnesGo)
{
	// A filled record from an earlier round with a tight budget: H (cost 31)
	// would pass it and is left; K (cost 37, smaller) fits; G has constant
	// arguments, costs nothing and goes whatever the budget.
	FUNC *psMain = nullptr;
	FUNC *psG = nullptr;
	FUNC *psH = nullptr;
	FUNC *psK = nullptr;
	Ok([&] {
		// The preset is filled in by hand and marked as filled, so that the budget set further
		// down is the one the inliner works with.
		SetInliningPreset(psState, &sInlining, 0);
		sInlining.bFilled = ZEL_TRUE;
		// At 50 moves G is over the cost limit of 40, so only its constant arguments let it go.
		psG = StraightCallee(50);
		psH = StraightCallee(30);
		psK = StraightCallee(8);
		ARG sVar = Reg(ZOR_REGTYPE_TEMP, Temp());
		psMain = B.Func(11, "main");
		std::vector<ARG> asResults;
		for (int i = 0; i < 6; i++) {
			asResults.push_back(Reg(ZOR_REGTYPE_TEMP, Temp()));
		}
		INST *psDef = B.Inst(IMOV);
		SetDest(psState, psDef, 0, sVar.uType, sVar.uNumber);
		SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		AppendInst(psState, Blk(psMain, 0), psDef);
		// 0 -> 1 (H) -> 2 (H) -> 3 -> {4, 7}; 4 -> {5, 9}: 5 (K) -> 6 (K) -> 9
		// at frequency 1/4; 7 (G) -> 8 (G) -> 9; 9 -> 10 exit.
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psH, {sVar}, {asResults[0]});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		CallWith(Blk(psMain, 2), psH, {sVar}, {asResults[1]});
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		B.Cond(Blk(psMain, 3), Blk(psMain, 4), Blk(psMain, 7));
		// Block 4 is reached at 1/2 and block 5 at 1/4. The lower frequency makes K cost more than
		// H although its body is smaller, which separates the order by cost from the growth
		// charged to the budget.
		B.Cond(Blk(psMain, 4), Blk(psMain, 5), Blk(psMain, 9));
		CallWith(Blk(psMain, 5), psK, {sVar}, {asResults[2]});
		B.Uncond(Blk(psMain, 5), Blk(psMain, 6));
		CallWith(Blk(psMain, 6), psK, {sVar}, {asResults[3]});
		B.Uncond(Blk(psMain, 6), Blk(psMain, 9));
		CallWith(Blk(psMain, 7), psG, {Reg(ZOR_REGTYPE_IMMEDIATE, 2)}, {asResults[4]});
		B.Uncond(Blk(psMain, 7), Blk(psMain, 8));
		CallWith(Blk(psMain, 8), psG, {Reg(ZOR_REGTYPE_IMMEDIATE, 3)}, {asResults[5]});
		B.Uncond(Blk(psMain, 8), Blk(psMain, 9));
		B.Uncond(Blk(psMain, 9), Blk(psMain, 10));
		// H's results are read at the end; the others are computed on branches only.
		MakeMain(psMain, {asResults[0], asResults[1]});
		ZEL_UINT32 uTotal = 0;
		// The total covers every function in the list, callees included, because the budget is set
		// against the size of the whole program.
		for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
			const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(ps)->sCfg;
			for (ZEL_UINT32 u = 0; u < psCfg->uNumBlocks; u++) {
				uTotal += psCfg->apsAllBlocks[u]->uInstCount;
			}
		}
		// G's two inlinings add 52 (bodies and moves less calls); then K
		// (+9) fits and H (+31) does not.
		sInlining.uInstBudget = uTotal + 70;
		InlineFunctions(psState, 1);
	});
	EXPECT_FALSE(FuncListed(psState, psG));
	EXPECT_FALSE(FuncListed(psState, psK));
	EXPECT_TRUE(FuncListed(psState, psH));
	// The two calls that remain are those of H.
	EXPECT_EQ(CountCalls(psMain), 2);
	EXPECT_IR_VALID(psState);
}

TEST_F(InlineTest, ACalleeCalledOnceIsMovedNotCopied)
{
	FUNC *psMain = nullptr;
	FUNC *psCallee = nullptr;
	std::vector<INST *> apsBody;
	Ok([&] {
		psCallee = StraightCallee(3, 2);
		// The instruction pointers are noted before inlining, while the callee still has its body.
		apsBody = BlockInsts(psCallee->sCfg.psEntry);
		ZEL_UINT32 uDest = Temp();
		psMain = B.Func(3, "main");
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psCallee, {Reg(ZOR_REGTYPE_IMMEDIATE, 4), Reg(ZOR_REGTYPE_IMMEDIATE, 5)},
		         {Reg(ZOR_REGTYPE_TEMP, uDest)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		// Reading the result in the block after the call checks that the value still arrives there
		// once the call is gone.
		ZEL_UINT32 uResult = MovFrom(Blk(psMain, 2), Reg(ZOR_REGTYPE_TEMP, uDest));
		MakeMain(psMain, {Reg(ZOR_REGTYPE_TEMP, uResult)});
		// Strategy 1 runs first and must leave even a callee with a single call alone. The record
		// is not cleared between the two runs, so the change to strategy 0 has to take effect on
		// it.
		sParams.eInliningStrategy = 1;
		InlineFunctions(psState, 0);
		EXPECT_EQ(CountCalls(psMain), 1);
		sParams.eInliningStrategy = 0;
		InlineFunctions(psState, 0);
	});
	EXPECT_FALSE(FuncListed(psState, psCallee));
	EXPECT_EQ(CountCalls(psMain), 0);
	// The very instructions of the callee now run in main, after the input moves.
	std::vector<INST *> apsAll;
	for (ZEL_UINT32 u = 0; u < psMain->sCfg.uNumBlocks; u++) {
		for (INST *psInst : BlockInsts(Blk(psMain, static_cast<int>(u)))) {
			apsAll.push_back(psInst);
		}
	}
	for (INST *psInst : apsBody) {
		// The comparison is by address: a copied body would have the same opcodes but other INST
		// objects, and would fail here.
		EXPECT_NE(std::find(apsAll.begin(), apsAll.end(), psInst), apsAll.end());
	}
	EXPECT_IR_VALID(psState);
	// The run under strategy 1 adds nothing to the total.
	EXPECT_EQ(sInlining.uInlinedCallsTotal, 1U);
}

TEST_F(InlineTest, ACalleeWithSeveralCallsIsCopiedForEach)
{
	FUNC *psMain = nullptr;
	FUNC *psCallee = nullptr;
	Ok([&] {
		// A branching callee, so that its blocks and PHI come along.
		psCallee = B.Func(4);
		ZEL_UINT32 uIn = Temp();
		ZEL_UINT32 uP = Pred();
		INST *psTest = B.Append(Blk(psCallee, 0), IUCOMP32);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uP);
		SetSrc(psState, psTest, 0, ZOR_REGTYPE_TEMP, uIn);
		B.Cond(Blk(psCallee, 0), Blk(psCallee, 1), Blk(psCallee, 2), uP);
		ZEL_UINT32 uA = MovFrom(Blk(psCallee, 1), Reg(ZOR_REGTYPE_TEMP, uIn));
		ZEL_UINT32 uB = MovFrom(Blk(psCallee, 2), Reg(ZOR_REGTYPE_IMMEDIATE, 2));
		// The order of these two edges fixes the predecessor order of block 3, and the PHI sources
		// follow it: uA from block 1 first, uB from block 2 second.
		B.Uncond(Blk(psCallee, 1), Blk(psCallee, 3));
		B.Uncond(Blk(psCallee, 2), Blk(psCallee, 3));
		INST *psPhi = B.Phi(Blk(psCallee, 3), {0, 0});
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, uB);
		SetParams(psCallee, true, {Reg(ZOR_REGTYPE_TEMP, uIn)});
		SetParams(psCallee, false, {psPhi->asDest[0]});

		ARG sVar = Reg(ZOR_REGTYPE_TEMP, Temp());
		psMain = MainCalling({{psCallee, {sVar}}, {psCallee, {sVar}}, {psCallee, {sVar}}});
		INST *psDef = B.Inst(IMOV);
		SetDest(psState, psDef, 0, sVar.uType, sVar.uNumber);
		SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		AppendInst(psState, psMain->sCfg.psEntry, psDef);
		sParams.eInliningStrategy = 2;
		InlineFunctions(psState, 0);
	});
	EXPECT_EQ(CountCalls(psMain), 0);
	EXPECT_FALSE(FuncListed(psState, psCallee));
	int iPhis = 0;
	for (ZEL_UINT32 u = 0; u < psMain->sCfg.uNumBlocks; u++) {
		for (INST *psInst : BlockInsts(Blk(psMain, static_cast<int>(u)))) {
			iPhis += psInst->eOpcode == IPHI ? 1 : 0;
		}
	}
	// Each of the three calls brings one body with one PHI. Fewer would mean a lost body, more a
	// PHI added at a join that does not need one.
	EXPECT_EQ(iPhis, 3);
	// One definition per register across the three bodies.
	EXPECT_IR_VALID(psState);
}

TEST_F(InlineTest, DeepCallChainIsInlinedInOneRoundWithoutDeepRecursion)
{
	const int iDepth = 3000;
	FUNC *psMain = nullptr;
	Ok([&] {
		// f_k calls f_(k+1); main calls f_0.
		FUNC *psNext = StraightCallee(1);
		// The chain is built from the inside out, since a call needs its callee to exist. Every
		// function ends up with exactly one call site.
		for (int k = 0; k < iDepth; k++) {
			FUNC *psFunc = B.Func(3);
			ZEL_UINT32 uIn = Temp();
			ZEL_UINT32 uOut = Temp();
			B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
			CallWith(Blk(psFunc, 1), psNext, {Reg(ZOR_REGTYPE_TEMP, uIn)}, {Reg(ZOR_REGTYPE_TEMP, uOut)});
			B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
			SetParams(psFunc, true, {Reg(ZOR_REGTYPE_TEMP, uIn)});
			SetParams(psFunc, false, {Reg(ZOR_REGTYPE_TEMP, uOut)});
			psNext = psFunc;
		}
		psMain = MainCalling({{psNext, {Reg(ZOR_REGTYPE_IMMEDIATE, 1)}}});
		sParams.eInliningStrategy = 0;
	});
	// Only the inlining runs on the small stack. A walk that recursed once per call level would go
	// 3000 levels deep and run out of it.
	RunOnSmallStack([&] { Ok([&] { InlineFunctions(psState, 0); }); });
	EXPECT_EQ(CountCalls(psMain), 0);
	// There are 3000 calls inside the chain and one from main, so all 3001 must go in this single
	// round.
	EXPECT_EQ(sInlining.uInlinedCallsTotal, static_cast<ZEL_UINT32>(iDepth + 1));
	ZEL_UINT32 uFuncs = 0;
	for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
		uFuncs++;
	}
	// The main and the secondary program.
	EXPECT_EQ(uFuncs, 2U);
	EXPECT_IR_VALID(psState);
}

} // namespace
