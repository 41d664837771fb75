// Precise propagation: chains feeding a precise instruction, the order of
// the single backward walk, register types that carry precision, and calls
// with and without precise shader outputs.
#include "cfg/program_fixture.h"
#include "opt/precise.h"

namespace {

// Propagate leaves its register set in psSet so that a test can query it afterwards. A test that
// propagates more than once has to destroy the set and clear the pointer between runs.
class PreciseTest : public ProgramTest {
protected:
	REGISTER_LIVESET *psSet = nullptr;

	void TearDown() override
	{
		// The set is released through psState, so this comes before the base class tears down;
		// after an abort the release is skipped.
		if (psSet != nullptr && !S.bAborted) {
			Ok([&] { LiveSet_Destroy(psState, psSet); });
		}
		ProgramTest::TearDown();
	}

	// The flag set by hand here is the seed from which the pass spreads precision to other
	// instructions.
	INST *PreciseOp(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = Op(psBlock, eOpcode, asDests, asSrcs);
		SetInstFlag(psInst, INST_PRECISE1, ZEL_TRUE);
		return psInst;
	}

	// Overwrites psSet without releasing an earlier set, so the pointer must not own one on entry.
	void Propagate(FUNC *psFunc)
	{
		psSet = LiveSet_Create(psState);
		PropagatePrecise(psState, psFunc, psSet);
	}

	// Asks about the set as the walk left it: registers still needed precisely at the function's
	// start, with no earlier write to satisfy them.
	bool InSet(const ARG &sArg) { return LiveSet_CheckArgument(psState, psSet, &sArg) != ZEL_FALSE; }
	static bool Marked(const INST *psInst) { return GetInstFlag(psInst, INST_PRECISE1) != ZEL_FALSE; }
};

TEST_F(PreciseTest, AChainFeedingAPreciseInstructionIsMarkedAndLaterWritesAreNot)
{
	// Walking backwards, the precise multiplication puts d in the set; the addition writes d, is
	// marked and brings in a; the first multiplication writes a, is marked and brings in b and c.
	// Nothing reads e precisely, so it never enters.
	Ok([&] {
		Main(1);
		ZEL_UINT32 a = Temp(), b = Temp(), c = Temp(), d = Temp(), e = Temp(), g = Temp();
		CODEBLOCK *psBlock = Blk(psMain, 0);
		INST *psMul = Op(psBlock, IUMUL16, {T(a)}, {T(b), T(c)});
		INST *psAdd = Op(psBlock, IUADD32, {T(d)}, {T(a), Imm(1)});
		INST *psPrecise = PreciseOp(psBlock, IUMUL16, {T(e)}, {T(d), Imm(2)});
		// Behind the precise use: a new value of d and an unrelated one.
		INST *psLaterD = Op(psBlock, IMOV, {T(d)}, {Imm(7)});
		// Reads b, which ends up in the set, but an instruction is marked for what it writes, not
		// for sharing a source with a precise chain.
		INST *psOther = Op(psBlock, IUADD32, {T(g)}, {T(b), Imm(2)});
		Propagate(psMain);
		EXPECT_TRUE(Marked(psMul));
		EXPECT_TRUE(Marked(psAdd));
		EXPECT_TRUE(Marked(psPrecise));
		EXPECT_FALSE(Marked(psLaterD));
		EXPECT_FALSE(Marked(psOther));
		EXPECT_TRUE(InSet(T(b)));
		EXPECT_TRUE(InSet(T(c)));
		EXPECT_FALSE(InSet(T(e)));
	});
}

// One pass: in the loop 1 (x = y + 1) -> 2 (precise z = x * 2; y = z) -> 1,
// the walk meets y's write before the precise use that makes y precise.
TEST_F(PreciseTest, TheWalkDoesNotGoRoundLoops)
{
	Ok([&] {
		Main(4);
		ZEL_UINT32 x = Temp(), y = Temp(), z = Temp();
		INST *psInit = Op(Blk(psMain, 0), IMOV, {T(y)}, {Imm(0)});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psX = Op(Blk(psMain, 1), IUADD32, {T(x)}, {T(y), Imm(1)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		PreciseOp(Blk(psMain, 2), IUMUL16, {T(z)}, {T(x), Imm(2)});
		INST *psY = Op(Blk(psMain, 2), IMOV, {T(y)}, {T(z)});
		ZEL_UINT32 p = Test(Blk(psMain, 2), z);
		B.Cond(Blk(psMain, 2), Blk(psMain, 1), Blk(psMain, 3), p);
		Propagate(psMain);
		// From block 2 the walk carries x into block 1, where this addition writes it and brings
		// in y; the initial move in block 0 then writes y and is marked too.
		EXPECT_TRUE(Marked(psX));
		EXPECT_TRUE(Marked(psInit));
		// A second trip round the loop would find y in the set and mark this copy, so the
		// expectation pins the single pass.
		EXPECT_FALSE(Marked(psY));
	});
}

TEST_F(PreciseTest, OnlySomeRegisterTypesCarryPrecision)
{
	struct Case {
		ZEL_UINT32 uType;
		bool bCarries;
	};
	// Each row writes register 2 of its type and reads it back in a precise move, so the register
	// type alone decides whether the write is marked.
	const Case asCases[] = {
	    {ZOR_REGTYPE_TEMP, true},
	    {ZOR_REGTYPE_SHARED, true},
	    {ZOR_REGTYPE_INTERNAL, true},
	    {ZOR_REGTYPE_COEFFICIENT, false},
	    {ZOR_REGTYPE_VSOUTPUT, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("type " + std::to_string(sCase.uType));
		Ok([&] {
			Main(1);
			ZEL_UINT32 t = Temp();
			INST *psWrite = Op(Blk(psMain, 0), IMOV, {Reg(sCase.uType, 2)}, {Imm(5)});
			PreciseOp(Blk(psMain, 0), IMOV, {T(t)}, {Reg(sCase.uType, 2)});
			Propagate(psMain);
			EXPECT_EQ(Marked(psWrite), sCase.bCarries);
			// Each iteration cleans up after itself: the set goes before the builder's objects are
			// released, and the null pointer keeps TearDown from destroying it again.
			LiveSet_Destroy(psState, psSet);
			psSet = nullptr;
			B.ReleaseAll();
		});
	}
}

// F(r1, r2) = r1 * 2 by way of G(i) = i + 1; main: d = F(a, b); precise e = d + 1.
TEST_F(PreciseTest, CallsPassPrecisionThroughTheirCalleesOnlyWithPreciseOutputs)
{
	// Without precise outputs the call acts like a plain instruction: it writes d, so it is marked
	// itself and both arguments enter the set. With them the walk goes through the bodies instead:
	// o marks the multiplication, t leads into G and marks its addition, i leads back to r1, and
	// r1 to a.
	for (bool bPreciseOutputs : {false, true}) {
		SCOPED_TRACE(bPreciseOutputs ? "precise outputs" : "no precise outputs");
		Ok([&] {
			psState->bPreciseOutputsPresent = bPreciseOutputs ? 1U : 0U;
			ZEL_UINT32 i = Temp(), o2 = Temp(), r1 = Temp(), r2 = Temp(), t = Temp(), o = Temp();
			FUNC *psG = B.Func(1);
			INST *psGAdd = Op(Blk(psG, 0), IUADD32, {T(o2)}, {T(i), Imm(1)});
			SetParams(psG, true, {T(i)});
			SetParams(psG, false, {T(o2)});
			FUNC *psF = B.Func(3);
			B.Uncond(Blk(psF, 0), Blk(psF, 1));
			CallWith(Blk(psF, 1), psG, {T(r1)}, {T(t)});
			B.Uncond(Blk(psF, 1), Blk(psF, 2));
			INST *psFMul = Op(Blk(psF, 2), IUMUL16, {T(o)}, {T(t), Imm(2)});
			// The only reader of r2, with a result nobody uses, so no precise value depends on F's
			// second parameter.
			INST *psUnused = Op(Blk(psF, 2), IUADD32, {T(Temp())}, {T(r2), Imm(3)});
			SetParams(psF, true, {T(r1), T(r2)});
			SetParams(psF, false, {T(o)});
			Main(3);
			ZEL_UINT32 a = Temp(), b = Temp(), d = Temp(), e = Temp();
			B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
			INST *psCall = CallWith(Blk(psMain, 1), psF, {T(a), T(b)}, {T(d)});
			B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
			PreciseOp(Blk(psMain, 2), IUADD32, {T(e)}, {T(d), Imm(1)});
			Propagate(psMain);
			EXPECT_EQ(Marked(psCall), !bPreciseOutputs);
			EXPECT_EQ(Marked(psFMul), bPreciseOutputs);
			EXPECT_EQ(Marked(psGAdd), bPreciseOutputs);
			EXPECT_FALSE(Marked(psUnused));
			EXPECT_TRUE(InSet(T(a)));
			// b is passed as r2, so it is needed only when the call is handled as a whole;
			// following the callee shows that only r1 matters.
			EXPECT_EQ(InSet(T(b)), !bPreciseOutputs);
			// The callees' registers stay out of the caller's set.
			EXPECT_FALSE(InSet(T(i)));
			LiveSet_Destroy(psState, psSet);
			psSet = nullptr;
			B.ReleaseAll();
		});
	}
}

// A chain of calls far deeper than any native stack would allow for the
// walk: each function calls the next and adds one to its result.
TEST_F(PreciseTest, DeepCallChainsNeedNoNativeRecursion)
{
	Ok([&] {
		// Needed for the walk to enter callees at all; otherwise the outer call would just be
		// marked and the depth would go untested.
		psState->bPreciseOutputsPresent = 1U;
		const ZEL_UINT32 uDepth = 2000;
		FUNC *psCallee = nullptr;
		INST *psDeepest = nullptr;
		// Built from the innermost function outwards, since a call needs its callee to exist.
		// Level 0 is a single block returning its input plus 1; level 1 returns its input plus 2,
		// and the last one its input plus 2000.
		for (ZEL_UINT32 uLevel = 0; uLevel < uDepth; uLevel++) {
			ZEL_UINT32 uIn = Temp(), uOut = Temp();
			FUNC *psFunc = B.Func(psCallee == nullptr ? 1 : 3);
			CODEBLOCK *psLast = Blk(psFunc, 0);
			ARG sValue = T(uIn);
			if (psCallee != nullptr) {
				ZEL_UINT32 uResult = Temp();
				B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
				CallWith(Blk(psFunc, 1), psCallee, {T(uIn)}, {T(uResult)});
				B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
				psLast = Blk(psFunc, 2);
				sValue = T(uResult);
			}
			INST *psAdd = Op(psLast, IUADD32, {T(uOut)}, {sValue, Imm(1)});
			// Keeps the addition of level 0, the one furthest from main.
			psDeepest = psDeepest == nullptr ? psAdd : psDeepest;
			SetParams(psFunc, true, {T(uIn)});
			SetParams(psFunc, false, {T(uOut)});
			psCallee = psFunc;
		}
		Main(3);
		ZEL_UINT32 a = Temp(), d = Temp(), e = Temp();
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psCallee, {T(a)}, {T(d)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		PreciseOp(Blk(psMain, 2), IUADD32, {T(e)}, {T(d), Imm(1)});
		Propagate(psMain);
		// Marked only if precision went down through all 2000 levels; a in the set shows that it
		// also came back up through the parameters.
		EXPECT_TRUE(Marked(psDeepest));
		EXPECT_TRUE(InSet(T(a)));
	});
}

} // namespace
