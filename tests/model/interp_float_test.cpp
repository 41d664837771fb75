// The interpreter's float opcodes: arithmetic, modifiers, special values,
// comparisons and selects, on hand-computed values.
#include <cmath>
#include <limits>

#include "interp_fixture.h"

namespace {

class InterpFloatTest : public InterpTest {};

// A single-destination case whose sources and result are raw bit patterns.
struct FloatCase {
	const char *pszName;
	IOPCODE eOpcode;
	std::vector<ZEL_UINT32> auSrcs;
	ZEL_UINT32 uExpected;
};

TEST_F(InterpFloatTest, ArithmeticAndSpecialValues)
{
	const FloatCase asCases[] = {
		{"add", IFADD, {F(1.5f), F(2.25f)}, F(3.75f)},
		{"add of opposite zeros is +0", IFADD, {NEG_ZERO, 0}, 0},
		{"mul", IFMUL, {F(-3.0f), F(0.5f)}, F(-1.5f)},
		{"inf times zero is the canonical NaN", IFMUL, {POS_INF, 0}, QNAN},
		{"a NaN source gives the canonical NaN", IFADD, {NAN_PAYLOAD, F(1.0f)}, QNAN},
		// 2^-100 x -2^-40 is a denormal: the result is flushed to a signed zero.
		{"denormal product flushed", IFMUL, {F(std::ldexp(1.0f, -100)), F(-std::ldexp(1.0f, -40))}, NEG_ZERO},
		{"move keeps a denormal", IFMOV, {DENORM}, DENORM},
		{"move of a NaN is canonical", IFMOV, {0xFFC00123U}, QNAN},
		{"fraction of -1.25", IFFRC, {F(-1.25f)}, F(0.75f)},
		{"truncation of -1.5", IFTRC, {F(-1.5f)}, F(-1.0f)},
		{"ceiling of 1.25", IFCEIL, {F(1.25f)}, F(2.0f)},
		{"saturate of -3", IFSAT01, {F(-3.0f)}, 0},
		{"saturate of 2", IFSAT01, {F(2.0f)}, F(1.0f)},
		{"saturate keeps a NaN", IFSAT01, {NAN_PAYLOAD}, QNAN},
		{"max", IFMAX, {F(-2.0f), F(-3.0f)}, F(-2.0f)},
		{"min of an infinity", IFMIN, {NEG_INF, F(-3.0f)}, NEG_INF},
		{"pow of 2 and 10", IFPOW, {F(2.0f), F(10.0f)}, F(1024.0f)},
	};
	for (const FloatCase &sCase : asCases) {
		OpRun sRun = RunOp(sCase.eOpcode, sCase.auSrcs);
		EXPECT_RAN(sRun);
		// Comparing bits rather than floats keeps -0 apart from +0 and lets a NaN equal itself, so
		// the canonical NaN can be checked exactly.
		EXPECT_EQ(sRun.Dest(), sCase.uExpected) << sCase.pszName;
	}
}

// Covers reciprocals, roots, exponents, logarithms, sine, cosine and the sRGB curves, with inputs
// whose results can be compared bit for bit.
TEST_F(InterpFloatTest, ComplexMathsOnF32)
{
	const FloatCase asCases[] = {
		{"reciprocal", IFRCP, {F(4.0f)}, F(0.25f)},
		{"reciprocal of -0 is -inf", IFRCP, {NEG_ZERO}, NEG_INF},
		{"reciprocal square root", IFRSQ, {F(4.0f)}, F(0.5f)},
		{"square root", IFSQRT, {F(16.0f)}, F(4.0f)},
		{"square root of -1 is the canonical NaN", IFSQRT, {F(-1.0f)}, QNAN},
		{"exponent base 2", IFEXP, {F(3.0f)}, F(8.0f)},
		{"logarithm base 2", IFLOG, {F(8.0f)}, F(3.0f)},
		{"logarithm of 0", IFLOG, {0}, NEG_INF},
		{"sine of 0", IFSIN, {0}, 0},
		{"cosine of 0", IFCOS, {0}, F(1.0f)},
		{"linear to sRGB, linear part", IFGCMP, {F(0.001f)}, F(0.001f * 12.92f)},
		{"sRGB to linear of 1 is 1", IFGEXP, {F(1.0f)}, F(1.0f)},
	};
	for (const FloatCase &sCase : asCases) {
		OpRun sRun = RunOp(sCase.eOpcode, sCase.auSrcs, 1, [&](INST *psInst) {
			// RunOp fills one source per listed value, so source 1 of the opcodes that are not of
			// the plain float type is still open and has to be marked unused.
			if (g_psInstDesc[psInst->eOpcode].eType != ZOR_INST_TYPE_FLOAT) {
				SetSrcUnused(psState, psInst, 1);
			}
		});
		EXPECT_RAN(sRun);
		EXPECT_EQ(sRun.Dest(), sCase.uExpected) << sCase.pszName;
	}
	// Complex maths in another format is not modelled.
	OpRun sRun = RunOp(IFRCP, {F(2.0f)}, 1, [&](INST *psInst) {
		SetSrcUnused(psState, psInst, 1);
		// Only the source format differs from the reciprocal that ran above, so the refusal comes
		// from the format and not from the opcode.
		psInst->u.psAF32->eSrcFormat = FLOAT_FMT_F16;
	});
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::NotModelled);
	EXPECT_NE(sRun.sResult.sMessage.find("IFRCP"), std::string::npos) << sRun.sResult.sMessage;
}

// Minimum and maximum commute, so the folder's a < b ? a : b cannot settle a
// NaN or zeros of both signs: those results are open.
TEST_F(InterpFloatTest, MinMaxOfNaNsAndSignedZerosAreOpen)
{
	// A comparison with a NaN is false, so a < b ? a : b returns b: 1 for (NaN, 1) but the NaN for
	// (1, NaN). The order would decide, hence no defined result.
	EXPECT_TRUE(RunOp(IFMIN, {NAN_PAYLOAD, F(1.0f)}).Open("IFMIN: a NaN"));
	EXPECT_TRUE(RunOp(IFMAX, {F(1.0f), QNAN}).Open("IFMAX: a NaN"));
	EXPECT_TRUE(RunOp(IFMAX, {NEG_ZERO, 0}).Open("IFMAX: a NaN or zeros of both signs"));
	// Two zeros of the same sign give the same bits in either order, so this result stays defined
	// and no open result is recorded.
	OpRun sRun = RunOp(IFMIN, {NEG_ZERO, NEG_ZERO});
	EXPECT_EQ(sRun.Dest(), NEG_ZERO);
	EXPECT_TRUE(sRun.mOpenResults.empty());
}

// The product of an IFMAD is rounded before the addition.
TEST_F(InterpFloatTest, MultiplyAddRoundsTheProduct)
{
	// The 2^-24 term of the square is exactly half a unit in the last place, and rounding to even
	// drops it.
	float fA = 1.0f + std::ldexp(1.0f, -12);
	// a x a = 1 + 2^-11 + 2^-24, which rounds to 1 + 2^-11.
	OpRun sRun = RunOp(IFMAD, {F(fA), F(fA), F(-(1.0f + std::ldexp(1.0f, -11)))});
	EXPECT_RAN(sRun);
	// A fused multiply-add would keep that term and give 2^-24 instead of zero.
	EXPECT_EQ(sRun.Dest(), 0U);
}

TEST_F(InterpFloatTest, SourceModifiers)
{
	// In the rows, the first three members of sMod switch on negate, absolute value and floor, and
	// the last one the clamp.
	struct ModCase {
		const char *pszName;
		SRC_MOD sMod;
		ZEL_UINT32 uSrc;
		ZEL_UINT32 uExpected;
	};
	// Floor, absolute value, clamp, negate, in that order.
	const ModCase asCases[] = {
		{"floor, abs and negate of -1.5", {1, 1, 1, 0, 0}, F(-1.5f), F(-2.0f)},
		{"clamp and negate of -0.5", {1, 0, 0, 0, 1}, F(-0.5f), NEG_ZERO},
		{"clamp of 3", {0, 0, 0, 0, 1}, F(3.0f), F(1.0f)},
		{"negate of +0", {1, 0, 0, 0, 0}, 0, NEG_ZERO},
		{"abs of -inf", {0, 1, 0, 0, 0}, NEG_INF, POS_INF},
		{"abs of -0", {0, 1, 0, 0, 0}, NEG_ZERO, 0},
		{"abs and negate of +0", {1, 1, 0, 0, 0}, 0, NEG_ZERO},
	};
	for (const ModCase &sCase : asCases) {
		// A plain move adds no arithmetic, so the result shows the modifiers alone. The order
		// matters: -1.5 is floored to -2, made 2 and negated to -2, while taking the absolute
		// value first would end at -1.
		OpRun sRun = RunOp(IFMOV, {sCase.uSrc}, 1,
		                   [&](INST *psInst) { SetSourceModifier(psState, psInst, 0, &sCase.sMod); });
		EXPECT_RAN(sRun);
		EXPECT_EQ(sRun.Dest(), sCase.uExpected) << sCase.pszName;
	}
	// A subtraction: 1 + (-3).
	OpRun sRun = RunOp(IFADD, {F(1.0f), F(3.0f)}, 1, Negate(1));
	EXPECT_EQ(sRun.Dest(), F(-2.0f));
}

TEST_F(InterpFloatTest, ComparisonsIncludingNaN)
{
	// bOneTwo is the expected answer for 1 against 2, bWithNaN for 1 against a NaN. The NOT_ tests
	// invert the whole comparison, so NOT_GTE is true with a NaN where LT is false.
	struct TestCase {
		TEST_TYPE eTest;
		bool bOneTwo;
		bool bWithNaN;
	};
	// 1 against 2, and 1 against a NaN.
	const TestCase asCases[] = {
		{TEST_TYPE_GT, false, false},  {TEST_TYPE_GTE, false, false},    {TEST_TYPE_EQ, false, false},
		{TEST_TYPE_LT, true, false},   {TEST_TYPE_LTE, true, false},     {TEST_TYPE_NEQ, true, true},
		{TEST_TYPE_NOT_GTE, true, true}, {TEST_TYPE_NOT_LT, false, true},
	};
	for (const TestCase &sCase : asCases) {
		OpRun sRun = RunOp(IFCOMP, {F(1.0f), F(2.0f)}, 1, Test(sCase.eTest));
		EXPECT_RAN(sRun);
		// IFCOMP yields the integers 1 and 0, not the float 1.0 that IFCOMPBOOL gives below.
		EXPECT_EQ(sRun.Dest(), sCase.bOneTwo ? 1U : 0U) << "test " << sCase.eTest;
		sRun = RunOp(IFCOMP, {F(1.0f), QNAN}, 1, Test(sCase.eTest));
		EXPECT_EQ(sRun.Dest(), sCase.bWithNaN ? 1U : 0U) << "test " << sCase.eTest << " with a NaN";
	}
	// IFCOMPBOOL gives 1.0 or 0.0; the compare's modifiers apply: |-3| > 2.
	OpRun sRun = RunOp(IFCOMPBOOL, {F(-3.0f), F(2.0f)}, 1, [&](INST *psInst) {
		SetInstTestType(psState, psInst, TEST_TYPE_GT);
		SetAbsoluteModifier(psState, psInst, 0, ZEL_TRUE);
	});
	EXPECT_EQ(sRun.Dest(), F(1.0f));
	// Without the absolute value, -3 > 2 is false and the result is 0.0, whose bits are all zero.
	sRun = RunOp(IFCOMPBOOL, {F(-3.0f), F(2.0f)}, 1, Test(TEST_TYPE_GT));
	EXPECT_EQ(sRun.Dest(), 0U);
}

TEST_F(InterpFloatTest, FloatSelectCanonicalisesNaNs)
{
	// IMOVC: source 0 against source 1, then source 2 when true, 3 otherwise.
	OpRun sRun = RunOp(IMOVC, {F(1.0f), F(0.0f), 0x12345678U, NAN_PAYLOAD}, 1, Test(TEST_TYPE_GTE));
	EXPECT_RAN(sRun);
	// 1 >= 0 holds, so source 2 is chosen and its bits arrive unchanged.
	EXPECT_EQ(sRun.Dest(), 0x12345678U);
	sRun = RunOp(IMOVC, {F(-1.0f), F(0.0f), 0x12345678U, NAN_PAYLOAD}, 1, Test(TEST_TYPE_GTE));
	// -1 >= 0 fails, so source 3 is chosen, and its NaN comes out as the canonical one without its
	// payload.
	EXPECT_EQ(sRun.Dest(), QNAN);
}

} // namespace
