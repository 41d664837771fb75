#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opt/cse.h"
#include "opt/opt_program.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

// entry: p = a < b; s = a + b; lo:hi = (a:c) + (b:d); branch on p
// then:  s' = b + a (dominated repeat, commuted); m = a * b; t = s' + m
// else:  m' = b * a (the other arm's repeat); f = m' + 7
// join:  out0 = phi(t, f); out1 = s; out2 = hi; out3 = a + b (dominated)
TEST(CseTest, RepeatsInDominatedBlocksArmsAndWideHalvesAreShared)
{
	std::unique_ptr<OptProgram> psProgram;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psProgram = std::make_unique<OptProgram>(psState, B, 4, 4, 4);
		    OptProgram &P = *psProgram;
		    CODEBLOCK *psEntry = P.Block(0);
		    CODEBLOCK *psThen = P.Block(1);
		    CODEBLOCK *psElse = P.Block(2);
		    CODEBLOCK *psJoin = P.Block(3);
		    ZEL_UINT32 uPred = P.Less(psEntry, P.In(0), P.In(1));
		    ARG sSum = P.New();
		    P.Emit(psEntry, IUADD32, {sSum}, {P.In(0), P.In(1)});
		    ARG sLo = P.New();
		    ARG sHi = P.New();
		    P.Emit(psEntry, IADD64, {sLo, sHi}, {P.In(0), P.In(2), P.In(1), P.In(3)});
		    B.Cond(psEntry, psThen, psElse, uPred);
		    ARG sSum2 = P.New();
		    ARG sMul = P.New();
		    ARG sThen = P.New();
		    P.Emit(psThen, IUADD32, {sSum2}, {P.In(1), P.In(0)});
		    P.Emit(psThen, IUMUL32, {sMul}, {P.In(0), P.In(1)});
		    P.Emit(psThen, IUADD32, {sThen}, {sSum2, sMul});
		    ARG sMul2 = P.New();
		    ARG sElse = P.New();
		    P.Emit(psElse, IUMUL32, {sMul2}, {P.In(1), P.In(0)});
		    P.Emit(psElse, IUADD32, {sElse}, {sMul2, P.Arg(ZOR_REGTYPE_IMMEDIATE, 7)});
		    B.Uncond(psThen, psJoin);
		    B.Uncond(psElse, psJoin);
		    P.Phi(psJoin, P.Out(0), {{psThen, sThen}, {psElse, sElse}});
		    P.Emit(psJoin, IMOV, {P.Out(1)}, {sSum});
		    P.Emit(psJoin, IMOV, {P.Out(2)}, {sHi});
		    P.Emit(psJoin, IUADD32, {P.Out(3)}, {P.In(0), P.In(1)});
		    return P.Case();
	    },
	    [&](ZOR_STATE *psState) {
		    EliminateCommonSubexpressions(psState);
		    OptProgram &P = *psProgram;
		    // Only the wide addition computes a + b; the multiplication moved up.
		    EXPECT_EQ(P.Count(P.Block(0), IUADD32), 0U);
		    EXPECT_EQ(P.Count(P.Block(0), IADD64), 1U);
		    EXPECT_EQ(P.Count(P.Block(0), IUMUL32), 1U);
		    EXPECT_EQ(P.Count(P.Block(1), IUMUL32) + P.Count(P.Block(2), IUMUL32), 0U);
		    EXPECT_EQ(P.Count(P.Block(1), IUADD32), 1U);
		    EXPECT_EQ(P.Count(P.Block(3), IUADD32), 0U);
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
}

// Enough values to grow the map several times. entry: a_i = x + i; branch
// to then or straight to join. then: x + i again (dominated), b_i = y + i.
// join (a sibling of then): y + i again, which must not find then's b_i,
// and x + i again.
TEST(CseTest, SiblingValuesLeaveTheMapWithTheirSubtree)
{
	constexpr ZEL_UINT32 kValues = 300;
	std::unique_ptr<OptProgram> psProgram;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psProgram = std::make_unique<OptProgram>(psState, B, 3, 2, 2);
		    OptProgram &P = *psProgram;
		    CODEBLOCK *psEntry = P.Block(0);
		    CODEBLOCK *psThen = P.Block(1);
		    CODEBLOCK *psJoin = P.Block(2);
		    const ZEL_UINT32 uPred = P.Less(psEntry, P.In(0), P.In(1));
		    auto fnAdd = [&](CODEBLOCK *psBlock, ZEL_UINT32 uIn, ZEL_UINT32 uImm) {
			    const ARG sDest = P.New();
			    P.Emit(psBlock, IUADD32, {sDest}, {P.In(uIn), P.Arg(ZOR_REGTYPE_IMMEDIATE, uImm)});
			    return sDest;
		    };
		    ARG sFirst = {};
		    ARG sLastB = {};
		    ARG sLastJoin = {};
		    for (ZEL_UINT32 u = 0; u < kValues; u++) {
			    fnAdd(psEntry, 0, u);
		    }
		    for (ZEL_UINT32 u = 0; u < kValues; u++) {
			    fnAdd(psThen, 0, u);
			    sLastB = fnAdd(psThen, 1, u);
		    }
		    for (ZEL_UINT32 u = 0; u < kValues; u++) {
			    sLastJoin = fnAdd(psJoin, 1, u);
			    const ARG sA = fnAdd(psJoin, 0, u);
			    sFirst = u == 0U ? sA : sFirst;
		    }
		    B.Cond(psEntry, psThen, psJoin, uPred);
		    B.Uncond(psThen, psJoin);
		    P.Phi(psJoin, P.Out(0), {{psEntry, P.In(1)}, {psThen, sLastB}});
		    P.Emit(psJoin, IUADD32, {P.Out(1)}, {sLastJoin, sFirst});
		    return P.Case();
	    },
	    [&](ZOR_STATE *psState) {
		    EliminateCommonSubexpressions(psState);
		    OptProgram &P = *psProgram;
		    EXPECT_EQ(P.Count(P.Block(0), IUADD32), kValues);
		    EXPECT_EQ(P.Count(P.Block(1), IUADD32), kValues);
		    EXPECT_EQ(P.Count(P.Block(2), IUADD32), kValues + 1U);
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
}

// Equal instructions under different predicates leave one, unpredicated;
// the harness checks that the kept one computes what both did.
TEST(CseTest, PredicatedRepeatsLeaveOneUnpredicatedInstruction)
{
	std::unique_ptr<OptProgram> psProgram;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psProgram = std::make_unique<OptProgram>(psState, B, 1, 3, 2);
		    OptProgram &P = *psProgram;
		    CODEBLOCK *psEntry = P.Block(0);
		    ZEL_UINT32 uPred = P.Less(psEntry, P.In(0), P.In(1));
		    ARG sX = P.New();
		    INST *psFirst = P.Emit(psEntry, IUADD32, {sX}, {P.In(0), P.In(2)});
		    SetPredSrc(psState, psFirst, uPred, ZEL_FALSE);
		    INST *psSecond = P.Emit(psEntry, IUADD32, {P.Out(1)}, {P.In(0), P.In(2)});
		    SetPredSrc(psState, psSecond, uPred, ZEL_TRUE);
		    P.Emit(psEntry, IMOV, {P.Out(0)}, {sX});
		    HarnessCase sCase = P.Case();
		    return sCase;
	    },
	    [&](ZOR_STATE *psState) {
		    EliminateCommonSubexpressions(psState);
		    std::vector<INST *> apsAdds;
		    for (INST *psInst : BlockInsts(psProgram->Block(0))) {
			    if (psInst->eOpcode == IUADD32) {
				    apsAdds.push_back(psInst);
			    }
		    }
		    ASSERT_EQ(apsAdds.size(), 1U);
		    EXPECT_NE(apsAdds[0]->sPredSrc.uType, ZOR_REGTYPE_PREDICATE);
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
}

// X = base + (c + z) and N = base + z: X may become N + c only where signed
// overflow is undefined, as c + z wraps for z = 0x7fffffff, c = 1; k * c
// must fit a signed 32-bit immediate.
TEST(CseTest, OffsetSharingOnlyWhereOverflowIsUndefined)
{
	struct Case {
		const char *pchName;
		bool bOpenCL;
		IOPCODE eOpcode;
		ZEL_UINT32 uFactor;
		ZEL_UINT32 uOffset;
		bool bRewritten;
	};
	const Case asCases[] = {
	    {"add, not OpenCL", false, ISADD6432, 1, 1, false},
	    {"add, OpenCL", true, ISADD6432, 1, 1, true},
	    {"multiply-add, OpenCL", true, ISMADD64, 3, 5, true},
	    {"multiply-add, not OpenCL", false, ISMADD64, 3, 5, false},
	    {"k * c beyond 32 bits", true, ISMADD64, 0x10000, 0x10000, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pchName);
		std::unique_ptr<OptProgram> psProgram;
		INST *psWide = nullptr;
		bool bRewritten = false;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    if (sCase.bOpenCL) {
				    psState->uCompilerFlags |= TV_OPENCL;
			    }
			    psProgram = std::make_unique<OptProgram>(psState, B, 1, 3, 4);
			    OptProgram &P = *psProgram;
			    CODEBLOCK *psBlock = P.Block(0);
			    ARG sSum = P.New();
			    P.Emit(psBlock, IIADD32, {sSum}, {P.Arg(ZOR_REGTYPE_IMMEDIATE, sCase.uOffset), P.In(2)});
			    const ARG sK = P.Arg(ZOR_REGTYPE_IMMEDIATE, sCase.uFactor);
			    auto fnWide = [&](const ARG &sNarrow, ZEL_UINT32 uOut) {
				    if (sCase.eOpcode == ISADD6432) {
					    return P.Emit(psBlock, ISADD6432, {P.Out(uOut), P.Out(uOut + 1)}, {P.In(0), P.In(1), sNarrow});
				    }
				    return P.Emit(psBlock, ISMADD64, {P.Out(uOut), P.Out(uOut + 1)}, {sK, sNarrow, P.In(0), P.In(1)});
			    };
			    psWide = fnWide(sSum, 0);
			    fnWide(P.In(2), 2);
			    return P.Case();
		    },
		    [&](ZOR_STATE *psState) {
			    EliminateCommonSubexpressions(psState);
			    const ZEL_UINT32 uBase = psWide->eOpcode == ISADD6432 ? 0U : 2U;
			    const ARG sBase = psProgram->In(0);
			    bRewritten = !EqualArgs(&psWide->asArg[uBase], &sBase);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_EQ(bRewritten, sCase.bRewritten);
		EXPECT_EQ(sCheck.sIrReport, "");
		// The rewrite differs only where c + z wraps, which OpenCL leaves undefined.
		if (!sCase.bRewritten) {
			EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		}
	}
}

// Both calls pass one value as inputs 1 and 2 of a subroutine: input 2 goes
// from the subroutine and from both calls, and its reader reads input 1.
TEST(CseTest, InputsEveryCallPassesTwiceAreMerged)
{
	std::unique_ptr<OptProgram> psProgram;
	FUNC *psCallee = nullptr;
	std::vector<INST *> apsCalls;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psCallee = B.Func(1, nullptr);
		    std::vector<ZEL_UINT32> auIn = B.Params(psCallee, true, 3);
		    std::vector<ZEL_UINT32> auOut = B.Params(psCallee, false, 1);
		    psProgram = std::make_unique<OptProgram>(psState, B, 3, 2, 1);
		    OptProgram &P = *psProgram;
		    // A call is alone in its block.
		    B.Uncond(P.Block(0), P.Block(1));
		    B.Uncond(P.Block(1), P.Block(2));
		    ARG sSum = P.New();
		    P.Emit(psCallee->sCfg.psEntry, IUADD32, {sSum}, {P.Temp(auIn[0]), P.Temp(auIn[1])});
		    P.Emit(psCallee->sCfg.psEntry, IUMUL32, {P.Temp(auOut[0])}, {sSum, P.Temp(auIn[2])});
		    std::vector<ARG> asResults;
		    for (ZEL_UINT32 uCall = 0; uCall < 2; uCall++) {
			    INST *psCall = B.Call(P.Block(uCall), psCallee);
			    SetArgumentCount(psState, psCall, 3);
			    const ARG asArgs[] = {P.In(uCall), P.In(1U - uCall), P.In(1U - uCall)};
			    for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
				    SetSrcFromArg(psState, psCall, uArg, &asArgs[uArg]);
			    }
			    SetDestCount(psState, psCall, 1);
			    asResults.push_back(P.New());
			    SetDestFromArg(psState, psCall, 0, &asResults.back());
			    apsCalls.push_back(psCall);
		    }
		    P.Emit(P.Block(2), IUADD32, {P.Out(0)}, {asResults[0], asResults[1]});
		    return P.Case();
	    },
	    [&](ZOR_STATE *psState) {
		    EliminateCommonSubexpressions(psState);
		    EXPECT_EQ(psCallee->sIn.uCount, 2U);
		    for (INST *psCall : apsCalls) {
			    EXPECT_EQ(GetArgumentCount(psCall), 2U);
		    }
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
}

TEST(CseTest, GeneratedProgramsKeepTheirMeaning)
{
	for (ZEL_UINT64 uSeed = 1; uSeed <= 30; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &) {
			    ProgramGenOptions sOptions;
			    sOptions.uRegions = 6;
			    return GenerateProgram(psState, uSeed, sOptions).HarnessCaseFor(uSeed);
		    },
		    [&](ZOR_STATE *psState) { EliminateCommonSubexpressions(psState); });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
}

} // namespace
