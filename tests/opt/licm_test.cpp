#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opt/licm.h"
#include "opt/opt_program.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

ZEL_UINT32 FloatBits(float fValue)
{
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return uBits;
}

// entry: (pre-header)
// header: i = phi(0.0, i'); k = phi(0, k'); acc = phi(0.0, acc'); k < 4?
// body:   x = i * 4.0; inv = a * b; ld = load (guarded by a branch inside
//         the loop when bGuardedLoad); acc' = acc + x + inv; i' = i + 1.0; k' = k + 1
// exit:   out0 = acc
struct CountedLoop {
	std::unique_ptr<OptProgram> psProgram;
	ZEL_UINT32 uMulsInBody = 0;
	ZEL_UINT32 uMulsInPreHeader = 0;

	HarnessCase Build(ZOR_STATE *psState, IrBuilder &B)
	{
		psProgram = std::make_unique<OptProgram>(psState, B, 4, 2, 1);
		OptProgram &P = *psProgram;
		CODEBLOCK *psEntry = P.Block(0);
		CODEBLOCK *psHeader = P.Block(1);
		CODEBLOCK *psBody = P.Block(2);
		CODEBLOCK *psExit = P.Block(3);
		const ARG sImm = P.Arg(ZOR_REGTYPE_IMMEDIATE, 0);
		B.Uncond(psEntry, psHeader);
		ARG sI = P.New(), sK = P.New(), sAcc = P.New();
		ARG sNextI = P.New(), sNextK = P.New(), sNextAcc = P.New();
		ZEL_UINT32 uPred = P.Less(psHeader, sK, P.Arg(ZOR_REGTYPE_IMMEDIATE, 4));
		B.Cond(psHeader, psBody, psExit, uPred);
		ARG sX = P.New(), sInv = P.New(), sT = P.New();
		P.Emit(psBody, IFMUL, {sX}, {sI, P.Arg(ZOR_REGTYPE_IMMEDIATE, FloatBits(4.0f))});
		P.Emit(psBody, IFMUL, {sInv}, {P.In(0), P.In(1)});
		P.Emit(psBody, IFADD, {sT}, {sX, sInv});
		P.Emit(psBody, IFADD, {sNextAcc}, {sAcc, sT});
		P.Emit(psBody, IFADD, {sNextI}, {sI, P.Arg(ZOR_REGTYPE_IMMEDIATE, FloatBits(1.0f))});
		P.Emit(psBody, IUADD32, {sNextK}, {sK, P.Arg(ZOR_REGTYPE_IMMEDIATE, 1)});
		B.Uncond(psBody, psHeader);
		P.Phi(psHeader, sI, {{psEntry, sImm}, {psBody, sNextI}});
		P.Phi(psHeader, sK, {{psEntry, sImm}, {psBody, sNextK}});
		P.Phi(psHeader, sAcc, {{psEntry, sImm}, {psBody, sNextAcc}});
		P.Emit(psExit, IMOV, {P.Out(0)}, {sAcc});
		HarnessCase sCase = P.Case();
		sCase.dFloatRelTolerance = 1e-5;
		return sCase;
	}
	void Count()
	{
		uMulsInBody = psProgram->Count(psProgram->Block(2), IFMUL);
		uMulsInPreHeader = psProgram->Count(psProgram->Block(0), IFMUL);
	}
};

TEST(LicmTest, InvariantsLeaveTheLoopAndFloatCountersAreReduced)
{
	struct Case {
		bool bStrict;
		ZEL_UINT32 uMulsInBody;
		ZEL_UINT32 uMulsInPreHeader;
	};
	// Strict float maths keeps the multiplication by the counter: only a * b moves.
	for (const Case &sCase : {Case{false, 0, 3}, Case{true, 1, 1}}) {
		SCOPED_TRACE(sCase.bStrict ? "strict" : "relaxed");
		CountedLoop sLoop;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    if (sCase.bStrict) {
				    psState->uCompilerFlags2 |= TV2_STRICT_FPMATH;
			    }
			    return sLoop.Build(psState, B);
		    },
		    [&](ZOR_STATE *psState) {
			    HoistLoopInvariants(psState);
			    sLoop.Count();
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
		EXPECT_EQ(sLoop.uMulsInBody, sCase.uMulsInBody);
		EXPECT_EQ(sLoop.uMulsInPreHeader, sCase.uMulsInPreHeader);
	}
}

TEST(LicmTest, GeneratedLoopsKeepTheirMeaning)
{
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &) {
			    ProgramGenOptions sOptions;
			    sOptions.uRegions = 6;
			    sOptions.uMaxDepth = 3;
			    HarnessCase sCase = GenerateProgram(psState, uSeed, sOptions).HarnessCaseFor(uSeed);
			    sCase.dFloatRelTolerance = 1e-4;
			    return sCase;
		    },
		    [&](ZOR_STATE *psState) { HoistLoopInvariants(psState); });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
}

// Two loops in a row, the first with a loop nested in it:
// b0 -> outer header b1 (k < 4) -> inner pre-header b2 -> inner header b3
// (j < 3) -> inner body b4 -> b3; inner exit b5 -> b1; outer exit b6 -> second
// header b7 (m < 2) -> body b8 -> b7; exit b9. The outer header dominates the
// second loop, which is no part of its loop. Each body computes a * b: the
// inner one leaves both loops it lies in, the second loop's reaches its own
// pre-header (b6) and no further.
TEST(LicmTest, InvariantsLeaveEveryLoopTheyLieInAndNoOther)
{
	std::unique_ptr<OptProgram> psProgram;
	std::vector<ZEL_UINT32> auMulsPerBlock;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psProgram = std::make_unique<OptProgram>(psState, B, 10, 2, 1);
		    OptProgram &P = *psProgram;
		    const ARG sZero = P.Arg(ZOR_REGTYPE_IMMEDIATE, 0), sOne = P.Arg(ZOR_REGTYPE_IMMEDIATE, 1);
		    B.Uncond(P.Block(0), P.Block(1));
		    ARG sK = P.New(), sNextK = P.New(), sJ = P.New(), sNextJ = P.New(), sM = P.New(), sNextM = P.New();
		    ARG sAcc = P.New(), sInnerAcc = P.New(), sNextInnerAcc = P.New(), sAcc2 = P.New(), sNextAcc2 = P.New();
		    B.Cond(P.Block(1), P.Block(2), P.Block(6), P.Less(P.Block(1), sK, P.Arg(ZOR_REGTYPE_IMMEDIATE, 4)));
		    B.Uncond(P.Block(2), P.Block(3));
		    B.Cond(P.Block(3), P.Block(4), P.Block(5), P.Less(P.Block(3), sJ, P.Arg(ZOR_REGTYPE_IMMEDIATE, 3)));
		    // acc' = acc + a * b; counter' = counter + 1; back to the header.
		    auto fnBody = [&](CODEBLOCK *psBody, CODEBLOCK *psHeader, const ARG &sBodyAcc, const ARG &sNextBodyAcc,
		                      const ARG &sCounter, const ARG &sNextCounter) {
			    ARG sInv = P.New();
			    P.Emit(psBody, IUMUL32, {sInv}, {P.In(0), P.In(1)});
			    P.Emit(psBody, IUADD32, {sNextBodyAcc}, {sBodyAcc, sInv});
			    P.Emit(psBody, IUADD32, {sNextCounter}, {sCounter, sOne});
			    B.Uncond(psBody, psHeader);
		    };
		    fnBody(P.Block(4), P.Block(3), sInnerAcc, sNextInnerAcc, sJ, sNextJ);
		    P.Emit(P.Block(5), IUADD32, {sNextK}, {sK, sOne});
		    B.Uncond(P.Block(5), P.Block(1));
		    B.Uncond(P.Block(6), P.Block(7));
		    B.Cond(P.Block(7), P.Block(8), P.Block(9), P.Less(P.Block(7), sM, P.Arg(ZOR_REGTYPE_IMMEDIATE, 2)));
		    fnBody(P.Block(8), P.Block(7), sAcc2, sNextAcc2, sM, sNextM);
		    P.Phi(P.Block(1), sK, {{P.Block(0), sZero}, {P.Block(5), sNextK}});
		    P.Phi(P.Block(1), sAcc, {{P.Block(0), sZero}, {P.Block(5), sInnerAcc}});
		    P.Phi(P.Block(3), sJ, {{P.Block(2), sZero}, {P.Block(4), sNextJ}});
		    P.Phi(P.Block(3), sInnerAcc, {{P.Block(2), sAcc}, {P.Block(4), sNextInnerAcc}});
		    P.Phi(P.Block(7), sM, {{P.Block(6), sZero}, {P.Block(8), sNextM}});
		    P.Phi(P.Block(7), sAcc2, {{P.Block(6), sAcc}, {P.Block(8), sNextAcc2}});
		    P.Emit(P.Block(9), IMOV, {P.Out(0)}, {sAcc2});
		    return P.Case();
	    },
	    [&](ZOR_STATE *psState) {
		    HoistLoopInvariants(psState);
		    for (ZEL_UINT32 uBlock = 0; uBlock < 10; uBlock++) {
			    auMulsPerBlock.push_back(psProgram->Count(psProgram->Block(uBlock), IUMUL32));
		    }
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
	EXPECT_EQ(auMulsPerBlock, (std::vector<ZEL_UINT32>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

// b1 heads a loop whose body (b2) calls r = 2k + 1 in a block of its own (b3)
// and then runs an inner loop (b4, b5) that adds r * a: the product leaves
// the inner loop for b3, behind the call, and stays there. Appending to the
// call's block moves the call into a new block in front, which must count
// as inside the outer loop, or the product is hoisted above the call.
TEST(LicmTest, AnInvariantBehindACallStaysInTheLoopThatMakesItsValue)
{
	std::unique_ptr<OptProgram> psProgram;
	std::vector<ZEL_UINT32> auMulsPerBlock;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    // Calls keep blocks of their own once code is generated, as in a compile.
		    B.SetCodeGenerated();
		    FUNC *psCallee = B.Func(1, "callee");
		    const std::vector<ZEL_UINT32> auCalleeIn = B.Params(psCallee, true, 1);
		    const std::vector<ZEL_UINT32> auCalleeOut = B.Params(psCallee, false, 1);
		    psProgram = std::make_unique<OptProgram>(psState, B, 8, 2, 1);
		    OptProgram &P = *psProgram;
		    P.Emit(psCallee->sCfg.psEntry, IUMAD32, {P.Temp(auCalleeOut[0])},
		           {P.Temp(auCalleeIn[0]), P.Arg(ZOR_REGTYPE_IMMEDIATE, 2), P.Arg(ZOR_REGTYPE_IMMEDIATE, 1)});
		    const ARG sZero = P.Arg(ZOR_REGTYPE_IMMEDIATE, 0), sOne = P.Arg(ZOR_REGTYPE_IMMEDIATE, 1);
		    ARG sK = P.New(), sNextK = P.New(), sAcc = P.New(), sR = P.New();
		    ARG sJ = P.New(), sNextJ = P.New(), sInner = P.New(), sNextInner = P.New(), sX = P.New();
		    B.Uncond(P.Block(0), P.Block(1));
		    B.Cond(P.Block(1), P.Block(2), P.Block(7), P.Less(P.Block(1), sK, P.Arg(ZOR_REGTYPE_IMMEDIATE, 3)));
		    B.Uncond(P.Block(2), P.Block(3));
		    INST *psCall = B.Call(P.Block(3), psCallee);
		    SetArgumentCount(psState, psCall, 1);
		    SetDestCount(psState, psCall, 1);
		    SetSrcFromArg(psState, psCall, 0, &sK);
		    SetDestFromArg(psState, psCall, 0, &sR);
		    B.Uncond(P.Block(3), P.Block(4));
		    B.Cond(P.Block(4), P.Block(5), P.Block(6), P.Less(P.Block(4), sJ, P.Arg(ZOR_REGTYPE_IMMEDIATE, 2)));
		    P.Emit(P.Block(5), IUMUL32, {sX}, {sR, P.In(0)});
		    P.Emit(P.Block(5), IUADD32, {sNextInner}, {sInner, sX});
		    P.Emit(P.Block(5), IUADD32, {sNextJ}, {sJ, sOne});
		    B.Uncond(P.Block(5), P.Block(4));
		    P.Emit(P.Block(6), IUADD32, {sNextK}, {sK, sOne});
		    B.Uncond(P.Block(6), P.Block(1));
		    P.Phi(P.Block(1), sK, {{P.Block(0), sZero}, {P.Block(6), sNextK}});
		    P.Phi(P.Block(1), sAcc, {{P.Block(0), sZero}, {P.Block(6), sInner}});
		    P.Phi(P.Block(4), sJ, {{P.Block(3), sZero}, {P.Block(5), sNextJ}});
		    P.Phi(P.Block(4), sInner, {{P.Block(3), sAcc}, {P.Block(5), sNextInner}});
		    P.Emit(P.Block(7), IMOV, {P.Out(0)}, {sAcc});
		    return P.Case();
	    },
	    [&](ZOR_STATE *psState) {
		    HoistLoopInvariants(psState);
		    for (ZEL_UINT32 uBlock = 0; uBlock < 8; uBlock++) {
			    auMulsPerBlock.push_back(psProgram->Count(psProgram->Block(uBlock), IUMUL32));
		    }
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
	EXPECT_EQ(auMulsPerBlock, (std::vector<ZEL_UINT32>{0, 0, 0, 1, 0, 0, 0, 0}));
}

} // namespace
