/*
 * Checks that regrouping float multiplications in a block keeps the computed values and gives the
 * expected trees. Each test hands CheckPassOnFreshState two callbacks: one builds a ChainProgram
 * and returns its harness case, the other runs ReassociateBlock and measures the result. The
 * program is owned outside the callbacks because the second works on what the first built. One
 * test compares exact tree shapes and multiplication counts; the other feeds seeded random blocks
 * and checks only values, the IR report and that some block changed its count.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "opt/reassociate.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

// Immediates are held as raw 32-bit patterns; memcpy takes the bits without a conversion or an
// aliasing violation.
ZEL_UINT32 FloatBits(float fValue)
{
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return uBits;
}

// Builds a one-block function whose inputs are named a, b, c... and whose
// output is the value the body returns.
struct ChainProgram {
	ZOR_STATE *psState;
	IrBuilder &B;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;
	std::vector<ZEL_UINT32> auIn;
	std::vector<ZEL_UINT32> auOut;
	ZEL_UINT32 uOut = 0;

	ChainProgram(ZOR_STATE *psStateIn, IrBuilder &sBuilder, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs = 1)
	    : psState(psStateIn), B(sBuilder)
	{
		psFunc = B.Func(1);
		psBlock = psFunc->sCfg.psEntry;
		auIn = B.Params(psFunc, true, uInputs);
		auOut = B.Params(psFunc, false, uOutputs);
		// Reads the first output unconditionally, so uOutputs must be at least 1.
		uOut = auOut[0];
	}
	ARG Temp(ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
		return sArg;
	}
	ARG In(ZEL_UINT32 uIdx) { return Temp(auIn[uIdx]); }
	ARG Imm(float fValue) { return MakeImmediateArg(psState, FloatBits(fValue)); }
	// Without psDest the product goes to a fresh temp. ppsInst hands back the instruction for
	// callers that set modifiers on it afterwards.
	ARG Mul(const ARG &sA, const ARG &sB, const ARG *psDest = nullptr, INST **ppsInst = nullptr)
	{
		ARG sDest = psDest != nullptr ? *psDest : Temp(B.Temp());
		INST *psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sDest, &sA, &sB);
		if (ppsInst != nullptr) {
			*ppsInst = psInst;
		}
		return sDest;
	}
	ARG Add(const ARG &sA, const ARG &sB)
	{
		ARG sDest = Temp(B.Temp());
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, &sA, &sB);
		return sDest;
	}
	// A chain (((f0 * f1) * f2) ...) into the output.
	INST *Chain(const std::vector<ARG> &asFactors)
	{
		// Needs at least two factors: with one, nothing is emitted and the result is null. For
		// three factors, f0 * f1 goes to a temp and the step with uIdx 2 (2 + 1 == 3) writes the
		// output.
		ARG sAcc = asFactors[0];
		INST *psLast = nullptr;
		for (size_t uIdx = 1; uIdx < asFactors.size(); uIdx++) {
			ARG sOut = Temp(uOut);
			sAcc = Mul(sAcc, asFactors[uIdx], uIdx + 1 == asFactors.size() ? &sOut : nullptr, &psLast);
		}
		return psLast;
	}
	HarnessCase Case(ZEL_UINT64 uSeed = 1)
	{
		HarnessCase sCase;
		sCase.psMain = psFunc;
		sCase.uSeed = uSeed;
		// Regrouping float products changes their rounding, so an exact comparison would reject
		// correct results.
		sCase.dFloatRelTolerance = 1e-5;
		return sCase;
	}

	// The product tree below a value: inputs as letters, immediates as numbers.
	std::string Shape(const INST *psInst, ZEL_UINT32 uArg)
	{
		const ARG &sArg = psInst->asArg[uArg];
		std::string sNeg = GetNegateModifier(psState, psInst, uArg) ? "-" : "";
		if (sArg.uType == ZOR_REGTYPE_IMMEDIATE) {
			float fValue;
			std::memcpy(&fValue, &sArg.uNumber, sizeof(fValue));
			// The cast drops any fraction, so 1.25 would print as 1; the shape cases use whole
			// constants only.
			return sNeg + std::to_string(static_cast<int>(fValue));
		}
		for (size_t uIdx = 0; uIdx < auIn.size(); uIdx++) {
			if (sArg.uType == ZOR_REGTYPE_TEMP && sArg.uNumber == auIn[uIdx]) {
				return sNeg + std::string(1, static_cast<char>('a' + uIdx));
			}
		}
		INST *psDef = UseDefGetDefInstOfSrc(psState, psInst, uArg, nullptr);
		// Whatever is neither an input, an immediate nor a product prints as "?", which also ends
		// the recursion.
		if (psDef == nullptr || psDef->eOpcode != IFMUL) {
			return sNeg + "?";
		}
		return sNeg + "(" + Shape(psDef) + ")";
	}
	// The root gets no outer parentheses, only nested products do: a root over a*b and c*6 prints
	// as "(a*b)*(c*6)".
	std::string Shape(const INST *psInst) { return Shape(psInst, 0) + "*" + Shape(psInst, 1); }
	// The second output copies input 0 unless the case wrote it.
	void WriteSecondOutput()
	{
		// Requires a program with two outputs, and must run after the case is built, since it
		// looks for an existing definition.
		ARG sSecondOut = Temp(auOut[1]);
		if (UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, sSecondOut.uNumber, nullptr) == nullptr) {
			ARG sIn = In(0);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sSecondOut, &sIn);
		}
	}
	ZEL_UINT32 CountMuls()
	{
		ZEL_UINT32 uCount = 0;
		for (INST *psInst : BlockInsts(psBlock)) {
			uCount += psInst->eOpcode == IFMUL ? 1U : 0U;
		}
		return uCount;
	}
};

// uMulsAfter counts the whole block, not just the tree. Folding shows up here: five factors with
// the immediates 2 and 3 start as 4 multiplications, and the single constant 6 leaves 3.
struct ShapeCase {
	const char *pchName;
	// Builds the program; returns the root multiplication.
	std::function<INST *(ChainProgram &)> fnBuild;
	const char *pchShape;
	ZEL_UINT32 uMulsAfter;
};

TEST(ReassociateTest, TreesAreRebuiltBalancedWithConstantsFolded)
{
	const std::vector<ShapeCase> asCases = {
	    {"six factors: a balanced tree",
	     [](ChainProgram &P) {
		     // Five multiplications before and after; only the depth changes, from five levels to
		     // three.
		     return P.Chain({P.In(0), P.In(1), P.In(2), P.In(3), P.In(4), P.In(5)});
	     },
	     "((a*b)*e)*((c*d)*f)", 5},
	    {"two immediates fold into one",
	     [](ChainProgram &P) { return P.Chain({P.In(0), P.Imm(2.0f), P.In(1), P.Imm(3.0f), P.In(2)}); },
	     "(a*b)*(c*6)", 3},
	    {"three factors stay as written",
	     [](ChainProgram &P) { return P.Chain({P.In(2), P.In(0), P.In(1)}); }, "(c*a)*b", 2},
	    {"an odd number of negations lands on source 0",
	     [](ChainProgram &P) {
		     INST *psRoot = P.Chain({P.In(0), P.In(1), P.In(2), P.In(3)});
		     // Source 0 of the root is the product that multiplies by c, so the three flags negate
		     // c, d and that whole product. Two of them cancel and one is left.
		     INST *psInner = UseDefGetDefInstOfSrc(P.psState, psRoot, 0, nullptr);
		     SetNegateModifier(P.psState, psInner, 1, ZEL_TRUE);
		     SetNegateModifier(P.psState, psRoot, 1, ZEL_TRUE);
		     SetNegateModifier(P.psState, psRoot, 0, ZEL_TRUE);
		     return psRoot;
	     },
	     "-(a*b)*(c*d)", 3},
	    {"a product with another reader is a leaf",
	     [](ChainProgram &P) {
		     // Both the second output and the chain read this product, so it stays whole as one
		     // factor. The chain's four factors take 3 multiplications; with this one and the one
		     // by 1.0 that makes 5.
		     ARG sShared = P.Mul(P.In(0), P.In(1));
		     ARG sSecondOut = P.Temp(P.auOut[1]);
		     P.Mul(sShared, P.Imm(1.0f), &sSecondOut);
		     return P.Chain({sShared, P.In(2), P.In(3), P.In(4)});
	     },
	     "(c*d)*(e*(a*b))", 5},
	};
	for (const ShapeCase &sShapeCase : asCases) {
		SCOPED_TRACE(sShapeCase.pchName);
		std::unique_ptr<ChainProgram> psProgram;
		INST *psRoot = nullptr;
		std::string sShape;
		ZEL_UINT32 uMuls = 0;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    // All cases share six inputs and two outputs; shorter chains leave some inputs
			    // unread.
			    psProgram = std::make_unique<ChainProgram>(psState, B, 6, 2);
			    psRoot = sShapeCase.fnBuild(*psProgram);
			    psProgram->WriteSecondOutput();
			    return psProgram->Case();
		    },
		    [&](ZOR_STATE *psState) {
			    ReassociateBlock(psState, psProgram->psBlock, nullptr);
			    // Starts from the instruction noted before the pass, so the expected shape also
			    // relies on the root staying in place as the last multiplication of its tree.
			    sShape = psProgram->Shape(psRoot);
			    uMuls = psProgram->CountMuls();
		    });
		// Stops on an error code, because the shape and the count may then never have been filled
		// in.
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
		EXPECT_EQ(sShape, sShapeCase.pchShape);
		EXPECT_EQ(uMuls, sShapeCase.uMulsAfter);
	}
}

// Random blocks of multiplications (chains, shared values, constants,
// negations) with additions in between, which give the new products
// earlier places to go.
TEST(ReassociateTest, RandomProductTreesKeepTheirValue)
{
	ZEL_UINT32 uRebuilt = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 24; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		std::unique_ptr<ChainProgram> psProgram;
		ZEL_UINT32 uMulsBefore = 0;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    psProgram = std::make_unique<ChainProgram>(psState, B, 5, 2);
			    ChainProgram &P = *psProgram;
			    // Seeding by the loop variable makes a failing block reproducible from the seed in
			    // the trace.
			    HarnessRng sRng(uSeed);
			    std::vector<ARG> asValues;
			    for (ZEL_UINT32 uIdx = 0; uIdx < 5; uIdx++) {
				    asValues.push_back(P.In(uIdx));
			    }
			    static const float s_afConsts[] = {2.0f, 0.5f, -3.0f, 1.25f};
			    // Picks a constant or one of the latest values, at most four back: with five
			    // values the index runs from 1 to 4. Staying near the end builds long chains and
			    // lets values be read more than once.
			    auto fnPick = [&]() {
				    return sRng.Chance(20) ? P.Imm(s_afConsts[sRng.Below(4)])
				                           : asValues[asValues.size() - 1U - sRng.Below(std::min<ZEL_UINT32>(
				                                                                  4U, asValues.size()))];
			    };
			    // Every step adds exactly one value, sum or product, so the five inputs grow to 29
			    // values.
			    for (ZEL_UINT32 uStep = 0; uStep < 24; uStep++) {
				    INST *psMul = nullptr;
				    // The two picks are separate statements so that the random numbers are drawn
				    // in a fixed order; as call arguments their order would be unspecified.
				    ARG sA = fnPick();
				    ARG sB = fnPick();
				    if (sRng.Chance(20)) {
					    asValues.push_back(P.Add(sA, sB));
					    continue;
				    }
				    asValues.push_back(P.Mul(sA, sB, nullptr, &psMul));
				    if (sRng.Chance(25)) {
					    SetNegateModifier(psState, psMul, sRng.Below(2), ZEL_TRUE);
				    }
			    }
			    // Both outputs read the last values, so every product is live.
			    ARG sOut0 = P.Temp(P.auOut[0]);
			    ARG sOut1 = P.Temp(P.auOut[1]);
			    P.Mul(asValues.back(), asValues[asValues.size() - 2U], &sOut0);
			    // With 29 values the product above reads indices 28 and 27, and this sum reads 26
			    // and 24.
			    EmitInst2Src(psState, P.psBlock, nullptr, nullptr, IFADD, &sOut1, &asValues[asValues.size() - 3U],
			                 &asValues[asValues.size() - 5U]);
			    // Taken after the output multiplication is emitted, so both counts cover the same
			    // block.
			    uMulsBefore = P.CountMuls();
			    return P.Case(uSeed);
		    },
		    [&](ZOR_STATE *psState) {
			    ReassociateBlock(psState, psProgram->psBlock, nullptr);
			    // Notices only a changed number of multiplications; a tree regrouped with the same
			    // number is not counted.
			    uRebuilt += psProgram->CountMuls() != uMulsBefore ? 1U : 0U;
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	// Keeps the test from passing when the pass leaves every block alone: at least one seed must
	// end with a different count.
	EXPECT_GT(uRebuilt, 0U);
}

} // namespace
