// The simulator's fused float unit: operations, halves, modifiers in their
// order, saturation, NaN and denormal results, the tests and the selects,
// each on assembled instructions.
#include <cmath>
#include <functional>
#include <limits>

#include "hwsim_fixture.h"

namespace {

// r0, r1, r2 in; the result in r3 (which starts as kOld), P0 as given.
const ZEL_UINT32 kOld = 0xABCD1234U;

// One row of the table. fnSetup edits the float fields of an instruction that Inst has already
// initialised, so a row states only what differs from that.
struct FopCase {
	const char *pszName;
	std::function<void(ISA_FOP_INST &)> fnSetup;
	// Raw register bits rather than floats, so a row can give exact NaN payloads or two packed
	// halves.
	ZEL_UINT32 auIn[3];
	// The value of r3, or undefined; P0 afterwards (-1 undefined).
	bool bDefined;
	// Compared only when bDefined is true; rows with an undefined result put 0 here.
	ZEL_UINT32 uExpected;
	// With -1 the test never calls SetP0, which leaves P0 undefined.
	ZEL_INT32 iP0In;
	ZEL_INT32 iP0Out;
};

// dst r3, src0 r0, src1 r1, src2 r2, whole registers.
void Plain(ISA_FOP_INST &s, ZEL_UINT32 uOp)
{
	// A row calls this first and changes single fields afterwards, because it overwrites operands
	// and half selectors set earlier.
	s.OP = uOp;
	s.DST0_REG = R(3);
	s.DST1_REG = None();
	// Half selector 2 is the whole register, 0 the low half and 1 the high half.
	s.DST0_HALF = 2;
	s.SRC0_REG = R(0);
	s.SRC1_REG = R(1);
	s.SRC2_REG = R(2);
	s.SRC0_HALF = s.SRC1_HALF = s.SRC2_HALF = 2;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const ZEL_UINT32 kCanonicalNaN = 0x7FC00000U;

// The row names become test names, so they must be unique and contain only letters, digits and
// underscores.
const FopCase g_asFopCases[] = {
	{"FaddReadsSlotsZeroAndTwo", [](ISA_FOP_INST &s) { Plain(s, 2); }, {F(1.5f), F(100.0f), F(2.25f)}, true,
	 F(3.75f), 0, 0},
	{"FmulReadsSlotsZeroAndOne", [](ISA_FOP_INST &s) { Plain(s, 1); }, {F(1.5f), F(-4.0f), F(100.0f)}, true,
	 F(-6.0f), 0, 0},
	{"FmadExact", [](ISA_FOP_INST &s) { Plain(s, 0); }, {F(2.0f), F(3.0f), F(1.0f)}, true, F(7.0f), 0, 0},
	// (1 + 2^-12)^2 - (1 + 2^-11): 2^-24 fused, 0 when the product rounds first.
	{"FmadWhoseRoundingMattersIsUndefined", [](ISA_FOP_INST &s) { Plain(s, 0); },
	 {F(1.0f + 0x1p-12f), F(1.0f + 0x1p-12f), F(-(1.0f + 0x1p-11f))}, false, 0, 0, 0},
	{"InfinityMinusInfinityIsTheCanonicalNaN", [](ISA_FOP_INST &s) { Plain(s, 2); }, {F(kInf), 0, F(-kInf)}, true,
	 kCanonicalNaN, 0, 0},
	{"NaNPayloadsAreNotPropagated", [](ISA_FOP_INST &s) { Plain(s, 1); }, {0x7F800123U, F(1.0f), 0}, true,
	 kCanonicalNaN, 0, 0},
	{"DenormalResultBecomesZero", [](ISA_FOP_INST &s) { Plain(s, 1); }, {F(1e-20f), F(1e-20f), 0}, true, 0, 0, 0},
	{"NegativeDenormalResultBecomesNegativeZero", [](ISA_FOP_INST &s) { Plain(s, 1); }, {F(-1e-20f), F(1e-20f), 0},
	 true, 0x80000000U, 0, 0},
	{"NegateAndAbsolute",
	 [](ISA_FOP_INST &s) {
		 // -1.0 + |-5.0| = 4.0; each modifier touches only its own source.
		 Plain(s, 2);
		 s.SRC0_NEG = 1;
		 s.SRC2_ABS = 1;
	 },
	 {F(1.0f), 0, F(-5.0f)}, true, F(4.0f), 0, 0},
	// Floor, then absolute value, then negate.
	{"FloorAbsoluteNegateInThatOrder",
	 [](ISA_FOP_INST &s) {
		 // -1.5 floors to -2.0, becomes 2.0, then -2.0. Taking the absolute value before the floor
		 // would give -1.0 instead.
		 Plain(s, 8);
		 s.SRC2_FLR = s.SRC2_ABS = s.SRC2_NEG = 1;
	 },
	 {0, 0, F(-1.5f)}, true, F(-2.0f), 0, 0},
	{"FmovCopiesNaNBits", [](ISA_FOP_INST &s) { Plain(s, 8); }, {0, 0, 0x7F800001U}, true, 0x7F800001U, 0, 0},
	{"FmovNegateFlipsTheSignOfANaN",
	 [](ISA_FOP_INST &s) {
		 // Only bit 31 changes. Unlike the arithmetic rows, a move does not replace the NaN with
		 // the canonical one.
		 Plain(s, 8);
		 s.SRC2_NEG = 1;
	 },
	 {0, 0, 0x7F800001U}, true, 0xFF800001U, 0, 0},
	{"FfrcOfANegativeValue", [](ISA_FOP_INST &s) { Plain(s, 11); }, {F(-1.25f), 0, 0}, true, F(0.75f), 0, 0},
	{"SaturateClampsAboveOne",
	 [](ISA_FOP_INST &s) {
		 // 0.75 + 0.75 = 1.5, which is clamped to 1.0.
		 Plain(s, 2);
		 s.SAT = 1;
	 },
	 {F(0.75f), 0, F(0.75f)}, true, F(1.0f), 0, 0},
	{"SaturateClampsBelowZero",
	 [](ISA_FOP_INST &s) {
		 Plain(s, 8);
		 s.SAT = 1;
	 },
	 {0, 0, F(-3.0f)}, true, 0, 0, 0},
	// The high half of r0 (1.0) plus r2; an F16 result into the low half of r3.
	{"HalvesInAndOut",
	 [](ISA_FOP_INST &s) {
		 // The low half of r0 is 0xFFFF, a NaN as F16, so reading the wrong half could not pass.
		 // 1.0 + 0.5 = 1.5 is 0x3E00, and the high half of r3 keeps 0xABCD.
		 Plain(s, 2);
		 s.SRC0_HALF = 1;
		 s.DST0_HALF = 0;
	 },
	 {0x3C00FFFFU, 0, F(0.5f)}, true, 0xABCD3E00U, 0, 0},
	{"HighHalfResult",
	 [](ISA_FOP_INST &s) {
		 Plain(s, 8);
		 s.DST0_HALF = 1;
	 },
	 {0, 0, F(-2.0f)}, true, 0xC0001234U, 0, 0},
	{"HalfResultRoundsToNearestEven",
	 [](ISA_FOP_INST &s) {
		 // 1 + 2^-11 lies exactly between 0x3C00 and 0x3C01; the tie goes to the even 0x3C00.
		 Plain(s, 8);
		 s.DST0_HALF = 0;
	 },
	 {0, 0, F(1.0f + 0x1p-11f)}, true, 0xABCD3C00U, 0, 0},
	{"PmovcTakesSlotTwoWhenP0", [](ISA_FOP_INST &s) { Plain(s, 7); }, {F(1.0f), 0, F(2.0f)}, true, F(2.0f), 1, 1},
	{"PmovcTakesSlotZeroOtherwise", [](ISA_FOP_INST &s) { Plain(s, 7); }, {F(1.0f), 0, F(2.0f)}, true, F(1.0f), 0,
	 0},
	{"PmovcOnAnUndefinedP0IsUndefined", [](ISA_FOP_INST &s) { Plain(s, 7); }, {F(1.0f), 0, F(2.0f)}, false, 0, -1,
	 -1},
	// The ALU tests (TST 1-7) look at the result; TST_OP1 combines with P0.
	{"ZeroTestOfTheResult",
	 [](ISA_FOP_INST &s) {
		 // With TST_OP1 left at 0 the test result replaces P0 instead of being combined with it.
		 Plain(s, 2);
		 s.TST = 1;
	 },
	 {F(1.0f), 0, F(-1.0f)}, true, 0, 0, 1},
	{"NaNTestOfTheResult",
	 [](ISA_FOP_INST &s) {
		 Plain(s, 2);
		 s.TST = 2;
	 },
	 {F(kInf), 0, F(-kInf)}, true, kCanonicalNaN, 0, 1},
	{"LessThanZeroXorP0",
	 [](ISA_FOP_INST &s) {
		 // -1.0 < 0 is true, and true XOR a P0 of 1 gives 0.
		 Plain(s, 8);
		 s.TST = 7;
		 s.TST_OP1 = 1;
	 },
	 {0, 0, F(-1.0f)}, true, F(-1.0f), 1, 0},
	{"GreaterThanZeroAndP0",
	 [](ISA_FOP_INST &s) {
		 // 3.0 > 0 is true, but AND with a P0 of 0 keeps it 0.
		 Plain(s, 8);
		 s.TST = 4;
		 s.TST_OP1 = 2;
	 },
	 {0, 0, F(3.0f)}, true, F(3.0f), 0, 0},
	{"ZeroOrP0",
	 [](ISA_FOP_INST &s) {
		 // 3.0 is not zero, so the 1 comes from the old P0 alone.
		 Plain(s, 8);
		 s.TST = 1;
		 s.TST_OP1 = 3;
	 },
	 {0, 0, F(3.0f)}, true, F(3.0f), 1, 1},
	// The predicate move forms: FMOV of constant 0, zero test, XOR with P0.
	{"PredicateNegation",
	 [](ISA_FOP_INST &s) {
		 // The zero test of constant 0 is true, and true XOR P0 is the negation of P0. Without
		 // destinations r3 must keep kOld.
		 s.OP = 8;
		 s.DST0_REG = s.DST1_REG = None();
		 s.SRC2_REG = Hw(0);
		 s.SRC2_HALF = 2;
		 s.TST = 1;
		 s.TST_OP1 = 1;
	 },
	 {0, 0, 0}, true, kOld, 1, 0},
	{"FmovcSelectsSlotTwoOnTrue",
	 [](ISA_FOP_INST &s) {
		 // Here TST compares slot 0 with slot 2: 1.0 < 2.0 holds, so slot 2 is taken. The FMOVC
		 // rows all expect P0 to be undefined afterwards, whatever it was before.
		 Plain(s, 10);
		 s.TST = 7;
	 },
	 {F(1.0f), 0, F(2.0f)}, true, F(2.0f), 1, -1},
	{"FmovcSelectsSlotZeroOnTrue",
	 [](ISA_FOP_INST &s) {
		 Plain(s, 10);
		 s.TST = 7;
		 s.TST_OP1 = 1;
	 },
	 {F(1.0f), 0, F(2.0f)}, true, F(1.0f), 0, -1},
	{"FmovcOneOrZero",
	 [](ISA_FOP_INST &s) {
		 // For FMOVC, TST_OP1 picks the pair to select from. 1.0 > 2.0 is false, so this form
		 // gives 0 and the next one, with the values swapped, gives 1.0.
		 Plain(s, 10);
		 s.TST = 4;
		 s.TST_OP1 = 2;
	 },
	 {F(1.0f), 0, F(2.0f)}, true, 0, 0, -1},
	{"FmovcZeroOrOne",
	 [](ISA_FOP_INST &s) {
		 Plain(s, 10);
		 s.TST = 4;
		 s.TST_OP1 = 3;
	 },
	 {F(1.0f), 0, F(2.0f)}, true, F(1.0f), 0, -1},
	{"UndefinedSourceGivesAnUndefinedResult", [](ISA_FOP_INST &s) {
		 // r7 is never written. The undefinedness travels with the value into r3, and the run
		 // itself still ends Ok.
		 Plain(s, 2);
		 s.SRC2_REG = R(7);
	 },
	 {F(1.0f), 0, 0}, false, 0, 0, 0},
};

class HwSimFopTest : public ::testing::TestWithParam<FopCase> {};

TEST_P(HwSimFopTest, Computes)
{
	const FopCase &c = GetParam();
	HwSim sSim(1);
	for (ZEL_UINT32 u = 0; u < 3; u++) {
		sSim.SetReg(0, HWSIM_BANK_TEMP, u, c.auIn[u]);
	}
	// A known old value shows which bits a half result leaves alone, and that an instruction
	// without a destination writes nothing.
	sSim.SetReg(0, HWSIM_BANK_TEMP, 3, kOld);
	if (c.iP0In >= 0) {
		sSim.SetP0(0, c.iP0In != 0);
	}
	ISA_INST sInst = Inst(ISA_FOP);
	c.fnSetup(sInst.u.sFOPInst);
	HwSimResult sResult = RunOne(sSim, sInst);
	// Rows with an undefined result must pass this too: computing an undefined value is not an
	// Undefined outcome.
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	HwSimValue sR3 = sSim.Reg(0, HWSIM_BANK_TEMP, 3);
	EXPECT_EQ(sR3.Defined(), c.bDefined) << std::hex << sR3.uBits;
	if (c.bDefined) {
		EXPECT_EQ(sR3.uBits, c.uExpected) << std::hex << sR3.uBits;
	}
	EXPECT_EQ(sSim.P0(0), c.iP0Out);
}

INSTANTIATE_TEST_SUITE_P(Table, HwSimFopTest, ::testing::ValuesIn(g_asFopCases),
                         [](const ::testing::TestParamInfo<FopCase> &s) { return std::string(s.param.pszName); });

// The compare codes of FTEST and FMOVC, the inverse of the translation's
// mapping of test types: on ordered values, on equal values and on a NaN.
TEST(HwSimFop, CompareCodesOnOrderedEqualAndUnorderedOperands)
{
	// Codes 2 and 7 differ only on unordered operands, as do 3 and 5, so the NaN column is what
	// tells them apart.
	struct {
		ZEL_UINT32 uCode;
		bool bLess, bEqual, bGreater, bUnordered;
	} asCodes[] = {
	    {0, true, false, true, true},   // !=
	    {1, false, true, false, false}, // ==
	    {2, true, false, false, true},  // not >=
	    {3, false, true, true, true},   // not <
	    {4, false, false, true, false}, // >
	    {5, false, true, true, false},  // >=
	    {6, true, true, false, false},  // <=
	    {7, true, false, false, false}, // <
	};
	// The order of the pairs must match the order of abExpected: less, equal, greater, unordered.
	const float afPairs[4][2] = {{1.0f, 2.0f}, {2.0f, 2.0f}, {3.0f, 2.0f}, {kNaN, 2.0f}};
	for (const auto &c : asCodes) {
		const bool abExpected[4] = {c.bLess, c.bEqual, c.bGreater, c.bUnordered};
		for (ZEL_UINT32 uPair = 0; uPair < 4; uPair++) {
			// A fresh simulator starts with P0 undefined, so a 0 afterwards was really written by
			// the compare.
			HwSim sSim(1);
			sSim.SetReg(0, HWSIM_BANK_TEMP, 0, F(afPairs[uPair][0]));
			sSim.SetReg(0, HWSIM_BANK_TEMP, 2, F(afPairs[uPair][1]));
			ISA_INST sInst = Inst(ISA_FOP);
			Plain(sInst.u.sFOPInst, 9);
			sInst.u.sFOPInst.DST0_REG = None();
			sInst.u.sFOPInst.TST = c.uCode;
			HwSimResult sResult = RunOne(sSim, sInst);
			ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
			EXPECT_EQ(sSim.P0(0), abExpected[uPair] ? 1 : 0) << "code " << c.uCode << " pair " << uPair;
		}
	}
}

TEST(HwSimFop, SecondDestinationTakesTheRawSourceRegister)
{
	HwSim sSim(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, F(1.0f));
	sSim.SetReg(0, HWSIM_BANK_TEMP, 1, 0x12345678U);
	ISA_INST sInst = Inst(ISA_FOP);
	Plain(sInst.u.sFOPInst, 8);
	sInst.u.sFOPInst.SRC2_REG = R(0);
	sInst.u.sFOPInst.DST1_REG = In(2);
	// Selector 1 copies the register of source 1, although the move itself reads only source 2.
	sInst.u.sFOPInst.DST1_SRC = 1;
	ASSERT_TRUE(RunOne(sSim, sInst).Ok());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_INTERNAL, 2).uBits, 0x12345678U);
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 3).uBits, F(1.0f));

	// The raw copy is modelled for a whole source 1 only; selecting a half of it is refused.
	sInst.u.sFOPInst.SRC1_HALF = 0;
	HwSimResult sResult = RunOne(sSim, sInst);
	EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled) << sResult.Describe();
}

// Selector 3 copies the result (what the internal-register copies of the
// register allocator forward); a half result has no described copy.
TEST(HwSimFop, SecondDestinationSelectorThreeTakesTheResult)
{
	HwSim sSim(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, F(1.5f));
	sSim.SetReg(0, HWSIM_BANK_TEMP, 1, F(2.0f));
	// A value that differs from the product makes a missing second write visible.
	sSim.SetReg(0, HWSIM_BANK_INTERNAL, 1, 0xDEADBEEFU);
	ISA_INST sInst = Inst(ISA_FOP);
	Plain(sInst.u.sFOPInst, 1);
	sInst.u.sFOPInst.SRC0_REG = R(0);
	sInst.u.sFOPInst.SRC1_REG = R(1);
	sInst.u.sFOPInst.DST1_REG = In(1);
	sInst.u.sFOPInst.DST1_SRC = 3;
	ASSERT_TRUE(RunOne(sSim, sInst).Ok());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 3).uBits, F(3.0f));
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_INTERNAL, 1).uBits, F(3.0f));

	sInst.u.sFOPInst.DST0_HALF = 1;
	HwSimResult sResult = RunOne(sSim, sInst);
	EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled) << sResult.Describe();
}

TEST(HwSimFop, QuadOperationsAndExecutionConditions)
{
	HwSim sSim(1);
	ISA_INST sInst = Inst(ISA_FOP);
	Plain(sInst.u.sFOPInst, 3);
	HwSimResult sResult = RunOne(sSim, sInst);
	EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled);
	EXPECT_NE(sResult.sMessage.find("quad"), std::string::npos) << sResult.sMessage;

	// PRED 3 runs where P0 is true, among the enabled instances; PRED 0 runs
	// every instance; PRED 3 on an undefined P0 is undefined behaviour.
	HwSim sGroup(4);
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		sGroup.SetReg(u, HWSIM_BANK_TEMP, 2, F(5.0f));
		sGroup.SetP0(u, u % 2 == 1);
	}
	// P0 is true in instances 1 and 3, and a nonzero counter disables 3, so only instance 1 may
	// run.
	sGroup.SetEmc(3, 1);
	ISA_INST sPred = Inst(ISA_FOP);
	Plain(sPred.u.sFOPInst, 8);
	sPred.u.sFOPInst.PRED = 3;
	ASSERT_TRUE(RunOne(sGroup, sPred).Ok());
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		// r3 was never set in this group, so being defined means that the instance executed the
		// move.
		EXPECT_EQ(sGroup.Reg(u, HWSIM_BANK_TEMP, 3).Defined(), u == 1) << u;
	}
	sPred.u.sFOPInst.PRED = 0;
	// A new destination keeps this check apart from the r3 written above. Instance 3 is still
	// disabled, yet PRED 0 must write its r4.
	sPred.u.sFOPInst.DST0_REG = R(4);
	ASSERT_TRUE(RunOne(sGroup, sPred).Ok());
	EXPECT_EQ(sGroup.Reg(3, HWSIM_BANK_TEMP, 4).uBits, F(5.0f));

	HwSim sUndefined(1);
	// PRED 2 also depends on P0, which was never set here, so whether the instance runs cannot be
	// decided.
	sPred.u.sFOPInst.PRED = 2;
	EXPECT_EQ(RunOne(sUndefined, sPred).eOutcome, HwSimOutcome::Undefined);
}

} // namespace
