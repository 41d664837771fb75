// The simulator's integer pipeline instruction: operations and their slots,
// formats and element selects, modifiers, saturation, 64-bit pairs, the
// bypasses and selects, tests and predicate combines.
#include <functional>

#include "hwsim_fixture.h"

namespace {

// Preloaded into r3 before each table run, so a case whose first destination is None can show that
// r3 was left alone.
const ZEL_UINT32 kOld = 0xABCD1234U;

// Formats: 0 U8, 1 I8, 2 U16, 3 I16, 4 U32, 5 I32, 6 U64, 7 I64.
void IntPlain(ISA_INT_INST &s, ZEL_UINT32 uOp, ZEL_UINT32 uFormat)
{
	// Baseline that the setups adjust: r0, r1 and r2 in slots 0 to 2, result in r3. It overwrites
	// these fields, so a setup calls it first and changes fields afterwards.
	s.ALU_OP = uOp;
	s.DST0_REG = R(3);
	s.DST1_REG = None();
	s.SRC0_REG = R(0);
	s.SRC1_REG = R(1);
	s.SRC2_REG = R(2);
	s.SRC3_REG = Hw(0);
	s.SRC0_FMT = s.SRC1_FMT = s.RES_FMT = uFormat;
	// Slot 2 does not take the 64-bit formats 6 and 7; it gets format 0 instead, as happens in
	// SixtyFourBitAdd.
	s.SRC2_FMT = uFormat > 5 ? 0 : uFormat;
	s.RESULT_MASK = 1;
	s.BYPASS0 = 3;
}

// (r2:r0) + (i0:r1) into the pair r4, r5.
void SixtyFourBitAdd(ISA_INT_INST &s)
{
	IntPlain(s, 0, 7);
	// Slots 2 and 3 carry the upper words of the two addends, so i0 has to replace the zero
	// constant that IntPlain put in slot 3.
	s.SRC3_REG = In(0);
	s.RES_FMT = 6;
	s.DST0_REG = R(4);
	s.DST1_REG = ISA_OPERAND{HWSIM_BANK_UPPER_PAIR, 0};
}

struct IntCase {
	const char *pszName;
	std::function<void(ISA_INT_INST &)> fnSetup;
	// r0, r1, r2 and internal register 0.
	ZEL_UINT32 auIn[4];
	ZEL_UINT32 uDest;
	// When false, the destination must read back as undefined and uExpected is ignored.
	bool bDefined;
	ZEL_UINT32 uExpected;
	// A negative value would leave P0 unset before the run; the rows here pass 0 or 1.
	ZEL_INT32 iP0In;
	ZEL_INT32 iP0Out;
};

// Operands are picked so that a wrong slot shows: the multiply-add gives 3 x 4 + 5 = 17, where 3 x
// 5 + 4 would give 19.
const IntCase g_asIntCases[] = {
	{"U32AddWraps", [](ISA_INT_INST &s) { IntPlain(s, 0, 4); }, {0xFFFFFFFFU, 2, 0, 0}, 3, true, 1, 0, 0},
	{"I32MulReadsSlotsZeroAndTwo", [](ISA_INT_INST &s) { IntPlain(s, 1, 5); }, {static_cast<ZEL_UINT32>(-3), 99, 5, 0},
	 3, true, static_cast<ZEL_UINT32>(-15), 0, 0},
	{"MadIsSlotZeroTimesSlotTwoPlusSlotOne", [](ISA_INT_INST &s) { IntPlain(s, 2, 4); }, {3, 5, 4, 0}, 3, true, 17, 0,
	 0},
	// Element 2 of r0 plus element 1 of r1; a narrow result takes the bytes
	// above it from bypass 0 (the zero constant in slot 3).
	{"U8ElementsByteResult",
	 [](ISA_INT_INST &s) {
		 // Byte 2 of 0x00AB0000 is 0xAB and byte 1 of 0x00000100 is 1, so the sum is 0xAC.
		 IntPlain(s, 0, 0);
		 s.SRC0_SEL = 2;
		 s.SRC1_SEL = 1;
	 },
	 {0x00AB0000U, 0x00000100U, 0, 0}, 3, true, 0xACU, 0, 0},
	{"I16AbsoluteOfMinusOne",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 3);
		 s.SRC0_ABS = 1;
	 },
	 {0x0000FFFFU, 0, 0, 0}, 3, true, 1, 0, 0},
	{"I16NegateOfTheHighElement",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 3);
		 s.SRC0_SEL = 1;
		 s.SRC0_NEG = 1;
	 },
	 {0x00020000U, 0, 0, 0}, 3, true, 0xFFFEU, 0, 0},
	{"I8SaturatingAdd",
	 [](ISA_INT_INST &s) {
		 // 100 + 100 = 200 does not fit a signed byte and clamps to 127, 0x7F.
		 IntPlain(s, 0, 1);
		 s.DEST_MOD = 1;
	 },
	 {100, 100, 0, 0}, 3, true, 0x7FU, 0, 0},
	{"U8SaturationBelowZeroIsUndefined",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 0, 0);
		 s.DEST_MOD = 1;
		 s.SRC1_NEG = 1;
	 },
	 {0, 1, 0, 0}, 3, false, 0, 0, 0},
	{"ElementPastTheRegisterIsUndefined",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 2);
		 s.SRC0_SEL = 2;
	 },
	 {0x12345678U, 0, 0, 0}, 3, false, 0, 0, 0},
	{"SixtyFourBitAddIntoAPair", SixtyFourBitAdd, {0xFFFFFFFFU, 1, 1, 0}, 5, true, 2, 0, 0},
	// The upper bytes come from whatever register bypass 0 names.
	{"NarrowResultTakesTheRestFromBypassZero",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 0, 2);
		 s.BYPASS0 = 2;
	 },
	 {1, 2, 0x12345678U, 0}, 3, true, 0x12340003U, 0, 0},
	// The MIN form: the MOV of slot 0 when it is below slot 1, else slot 1
	// (whose upper bytes the result keeps).
	{"SignedMinimumThroughTheSelect",
	 [](ISA_INT_INST &s) {
		 // As signed bytes, 0xFF is -1 and the low byte of 0x700 is 0, so slot 0 wins and 0xFF
		 // lands under the 0x700 of slot 1.
		 IntPlain(s, 3, 1);
		 s.MOVC = 2;
		 s.BYPASS0 = 1;
		 s.TST_OP = 7;
	 },
	 {0xFFU, 0x700, 0, 0}, 3, true, 0x7FFU, 0, 0},
	{"UnsignedMinimumThroughTheSelect",
	 [](ISA_INT_INST &s) {
		 // The same low byte 0xFF is 255 in format 0, which is not below 5, so slot 1 comes
		 // through whole as 0x705.
		 IntPlain(s, 3, 0);
		 s.MOVC = 2;
		 s.BYPASS0 = 1;
		 s.TST_OP = 7;
	 },
	 {0xFFU, 0x705, 0, 0}, 3, true, 0x705U, 0, 0},
	// The compare mask: -1 or 0 from hardware constants in slots 2 and 3.
	{"CompareMask",
	 [](ISA_INT_INST &s) {
		 // Bypass 1 names slot 2, the all-ones constant, and is taken when the test holds, as it
		 // does for 7 against 3; otherwise bypass 0 gives the zero of slot 3.
		 IntPlain(s, 3, 4);
		 s.MOVC = 1;
		 s.SRC2_REG = Hw(36);
		 s.BYPASS1 = 2;
		 s.BYPASS0 = 3;
		 s.TST_OP = 4;
	 },
	 {7, 3, 0, 0}, 3, true, 0xFFFFFFFFU, 0, 0},
	{"CompareMaskFalse",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 4);
		 s.MOVC = 1;
		 s.SRC2_REG = Hw(36);
		 s.BYPASS1 = 2;
		 s.BYPASS0 = 3;
		 s.TST_OP = 4;
	 },
	 {3, 3, 0, 0}, 3, true, 0, 0, 0},
	{"SignedCompareIntoP0",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 5);
		 s.DST0_REG = None();
		 s.PDST = 1;
		 s.TST_OP = 7;
	 },
	 {0xFFFFFFFFU, 1, 0, 0}, 3, true, kOld, 0, 1},
	{"UnsignedCompareIntoP0",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 4);
		 s.DST0_REG = None();
		 s.PDST = 1;
		 s.TST_OP = 7;
	 },
	 {0xFFFFFFFFU, 1, 0, 0}, 3, true, kOld, 1, 0},
	{"TestAgainstZeroAndNotP0",
	 [](ISA_INT_INST &s) {
		 // P0 starts at 1, so its inverse is 0 and the AND has to clear P0.
		 IntPlain(s, 3, 4);
		 s.DST0_REG = None();
		 s.PDST = 1;
		 s.TST_OP = 0;
		 s.PRED_COMBINE = 2;
	 },
	 {0, 0, 0, 0}, 3, true, kOld, 1, 0},
	{"TestOrP0",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 4);
		 s.DST0_REG = None();
		 s.PDST = 1;
		 s.TST_OP = 1;
		 s.PRED_COMBINE = 3;
	 },
	 {0, 0, 0, 0}, 3, true, kOld, 1, 1},
	// The predicate select: P0 chooses bypass 1 over bypass 0.
	{"PredicateSelectsBypassOne",
	 [](ISA_INT_INST &s) {
		 IntPlain(s, 3, 4);
		 s.MOVC = 3;
		 s.BYPASS0 = 2;
		 s.BYPASS1 = 1;
	 },
	 {0, 11, 22, 0}, 3, true, 11, 1, 1},
};

class HwSimIntTest : public ::testing::TestWithParam<IntCase> {};

// Loads the row's registers and P0, runs its single instruction in one instance, then checks the
// destination and P0.
TEST_P(HwSimIntTest, Computes)
{
	const IntCase &c = GetParam();
	HwSim sSim(1);
	for (ZEL_UINT32 u = 0; u < 3; u++) {
		sSim.SetReg(0, HWSIM_BANK_TEMP, u, c.auIn[u]);
	}
	sSim.SetReg(0, HWSIM_BANK_INTERNAL, 0, c.auIn[3]);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 3, kOld);
	if (c.iP0In >= 0) {
		sSim.SetP0(0, c.iP0In != 0);
	}
	ISA_INST sInst = Inst(ISA_INT);
	c.fnSetup(sInst.u.sINTInst);
	HwSimResult sResult = RunOne(sSim, sInst);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	HwSimValue sDest = sSim.Reg(0, HWSIM_BANK_TEMP, c.uDest);
	EXPECT_EQ(sDest.Defined(), c.bDefined) << std::hex << sDest.uBits;
	if (c.bDefined) {
		EXPECT_EQ(sDest.uBits, c.uExpected) << std::hex << sDest.uBits;
	}
	EXPECT_EQ(sSim.P0(0), c.iP0Out);
}

// The row name becomes the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, HwSimIntTest, ::testing::ValuesIn(g_asIntCases),
                         [](const ::testing::TestParamInfo<IntCase> &s) { return std::string(s.param.pszName); });

// A table row reads back one register, r5 for this sum; here r4 is checked, where 0xFFFFFFFF + 1
// wraps to 0 and carries into the upper word.
TEST(HwSimInt, SixtyFourBitResultWritesTheLowWordToo)
{
	HwSim sSim(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 0xFFFFFFFFU);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 1, 1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 2, 1);
	sSim.SetReg(0, HWSIM_BANK_INTERNAL, 0, 0);
	ISA_INST sInst = Inst(ISA_INT);
	SixtyFourBitAdd(sInst.u.sINTInst);
	ASSERT_TRUE(RunOne(sSim, sInst).Ok());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 4), HwSimValue::Of(0));
}

TEST(HwSimInt, UndescribedFieldsAreRefusedByName)
{
	struct {
		std::function<void(ISA_INT_INST &)> fnSetup;
		const char *pszWhy;
	} asCases[] = {
	    {[](ISA_INT_INST &s) { s.ALU_OP = 4; }, "operation 4"},
	    {[](ISA_INT_INST &s) { s.AUX = 1; }, "AUX"},
	    {[](ISA_INT_INST &s) {
		     s.PDST = 1;
		     s.TST_OP = 9;
	     },
	     "test 9"},
	    {[](ISA_INT_INST &s) { s.RESULT_MASK = 2; }, "RESULT_MASK"},
	    {[](ISA_INT_INST &s) { s.DST1_REG = In(1); }, "second destination"},
	};
	for (const auto &c : asCases) {
		HwSim sSim(1);
		ISA_INST sInst = Inst(ISA_INT);
		// Each case starts from a plain 32-bit move and changes only the fields under test, and
		// the message must name the one that caused the refusal.
		IntPlain(sInst.u.sINTInst, 3, 4);
		c.fnSetup(sInst.u.sINTInst);
		HwSimResult sResult = RunOne(sSim, sInst);
		EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled) << c.pszWhy;
		EXPECT_NE(sResult.sMessage.find(c.pszWhy), std::string::npos) << sResult.sMessage;
	}
}

} // namespace
