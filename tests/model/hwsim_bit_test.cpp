// The simulator's bitwise unit on the field patterns the translation
// produces: truth tables, final shifts, the element insert, the bit reverse
// and the predicate combine; other patterns are refused by name.
#include <functional>

#include "hwsim_fixture.h"

namespace {

// Truth-table input 0 = source 0, input 1 = source 1, both passed through.
void BitPlain(ISA_BIT_INST &s, ZEL_UINT32 uTable)
{
	s.DST0_REG = R(3);
	s.SRC0_REG = R(0);
	s.SRC1_REG = R(1);
	s.CTL1 = 0;
	s.CTL2 = 1;
	s.CTL4 = 2;
	s.CTL5 = 3;
	// Input 0 is bit 0 of the table index and input 1 is bit 1, so 0x8888 (index 3 in each group
	// of four) is AND and 0xAAAA passes input 0 through. Repeating one hex digit four times makes
	// the other two inputs irrelevant.
	s.LOGIC_TABLE = uTable;
}

// The shifts: the value r1 shifted by r0.
void BitShift(ISA_BIT_INST &s, ZEL_UINT32 uShift)
{
	// This replaces the whole instruction, so any field changes must come after it.
	s = BitShiftInst(R(3), R(0), R(1), uShift).u.sBITInst;
}

// A mask of A one-bits at bit B (hardware constants uSizeConst and
// uStartConst) chooses source 0 over source 3 (i1).
void ElementInsert(ISA_BIT_INST &s, ZEL_UINT32 uStartConst, ZEL_UINT32 uSizeConst)
{
	// In 0xD8D8 input 0 is the mask: where it is 1 the result is input 1, here source 0, and where
	// it is 0 the result is input 2, here source 3. The call comes first because the lines below
	// override several fields it sets.
	BitPlain(s, 0xD8D8);
	s.SRC1_REG = Hw(uStartConst);
	s.SRC2_REG = Hw(uSizeConst);
	s.SRC3_REG = In(1);
	s.CTL0 = 8;
	s.CTL1 = 4;
	s.CTL2 = 0;
	s.CTL4 = 0;
	s.CTL6 = 1;
}

// One row of the table. uR1 is loaded into both r1 and i1, and uExpected is ignored when bDefined
// is false. A negative iP0In leaves P0 unset, and an iP0Out of -1 expects P0 to be undefined.
struct BitCase {
	const char *pszName;
	std::function<void(ISA_BIT_INST &)> fnSetup;
	ZEL_UINT32 uR0, uR1;
	bool bDefined;
	ZEL_UINT32 uExpected;
	ZEL_INT32 iP0In, iP0Out;
};

// Every hex digit of the low halves pairs the bits as 11, 10, 01 and 00 in some order, so a wrong
// entry in a two-input table changes the result.
const ZEL_UINT32 kA = 0xF0F0CC33U;
const ZEL_UINT32 kB = 0xFF00AA55U;

const BitCase g_asBitCases[] = {
	{"And", [](ISA_BIT_INST &s) { BitPlain(s, 0x8888); }, kA, kB, true, kA & kB, 0, 0},
	{"Xor", [](ISA_BIT_INST &s) { BitPlain(s, 0x6666); }, kA, kB, true, kA ^ kB, 0, 0},
	{"Or", [](ISA_BIT_INST &s) { BitPlain(s, 0xEEEE); }, kA, kB, true, kA | kB, 0, 0},
	{"Nand", [](ISA_BIT_INST &s) { BitPlain(s, 0x7777); }, kA, kB, true, ~(kA & kB), 0, 0},
	{"Nor", [](ISA_BIT_INST &s) { BitPlain(s, 0x1111); }, kA, kB, true, ~(kA | kB), 0, 0},
	{"Xnor", [](ISA_BIT_INST &s) { BitPlain(s, 0x9999); }, kA, kB, true, ~(kA ^ kB), 0, 0},
	{"NotOfTheFirstInput", [](ISA_BIT_INST &s) { BitPlain(s, 0x5555); }, kA, kB, true, ~kA, 0, 0},
	{"ShiftLeftTakesTheAmountModulo32", [](ISA_BIT_INST &s) { BitShift(s, 1); }, 33, 0x40000001U, true, 0x80000002U,
	 0, 0},
	{"LogicalShiftRight", [](ISA_BIT_INST &s) { BitShift(s, 2); }, 4, 0x80000000U, true, 0x08000000U, 0, 0},
	{"ArithmeticShiftRight", [](ISA_BIT_INST &s) { BitShift(s, 3); }, 4, 0x80000000U, true, 0xF8000000U, 0, 0},
	{"ArithmeticShiftOfTheLowHalf", [](ISA_BIT_INST &s) { BitShift(s, 4); }, 1, 0x12348000U, true, 0xFFFFC000U, 0,
	 0},
	// Bytes 1 and 2 of r0 into i1 (a copy of r1): 16 one-bits at bit 8.
	{"ElementInsert", [](ISA_BIT_INST &s) { ElementInsert(s, 46, 39); }, 0x11223344U, 0xAABBCCDDU, true, 0xAA2233DDU, 0,
	 0},
	// 24 one-bits at bit 24.
	{"MaskPastBit31IsUndefined", [](ISA_BIT_INST &s) { ElementInsert(s, 48, 48); }, 1, 2, false, 0, 0, 0},
	{"BitReverse",
	 [](ISA_BIT_INST &s) {
		 // 0xCCCC returns input 1, which the two overrides below feed with the reversed r0. As r1
		 // is 0, passing source 1 through instead would give 0, not 0xC0000000.
		 BitPlain(s, 0xCCCC);
		 s.CTL4 = 0;
		 s.CTL5 = 1;
	 },
	 0x00000003U, 0, true, 0xC0000000U, 0, 0},
	// The predicate combine: (r0 != 0) AND P0 into P0.
	{"TestNotZeroAndP0",
	 [](ISA_BIT_INST &s) {
		 BitPlain(s, 0xAAAA);
		 // With no destination register, r3 must keep the 0x77777777 loaded before the run.
		 s.DST0_REG = None();
		 s.CTL10 = 1;
		 s.CTL11 = 1;
		 s.CTL12 = 1;
		 s.VAL2 = 1;
	 },
	 5, 0, true, 0x77777777U, 1, 1},
	{"TestZeroOrNotP0",
	 [](ISA_BIT_INST &s) {
		 BitPlain(s, 0xAAAA);
		 s.DST0_REG = None();
		 s.CTL10 = 1;
		 s.CTL11 = 0;
		 // With r0 = 5 and P0 = 1 both sides are false: 5 is not zero and NOT P0 is 0, so P0
		 // becomes 0.
		 s.CTL12 = 4;
		 s.VAL2 = 1;
	 },
	 5, 0, true, 0x77777777U, 1, 0},
	{"TestWithoutAPredicateDestinationLeavesP0Undefined",
	 [](ISA_BIT_INST &s) {
		 BitPlain(s, 0xAAAA);
		 s.CTL10 = 1;
	 },
	 5, 0, true, 5, 1, -1},
};

class HwSimBitTest : public ::testing::TestWithParam<BitCase> {};

TEST_P(HwSimBitTest, Computes)
{
	const BitCase &c = GetParam();
	HwSim sSim(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, c.uR0);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 1, c.uR1);
	sSim.SetReg(0, HWSIM_BANK_INTERNAL, 1, c.uR1);
	// A known filler shows whether the instruction wrote r3 at all.
	sSim.SetReg(0, HWSIM_BANK_TEMP, 3, 0x77777777U);
	if (c.iP0In >= 0) {
		sSim.SetP0(0, c.iP0In != 0);
	}
	ISA_INST sInst = Inst(ISA_BIT);
	c.fnSetup(sInst.u.sBITInst);
	HwSimResult sResult = RunOne(sSim, sInst);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	HwSimValue sR3 = sSim.Reg(0, HWSIM_BANK_TEMP, 3);
	EXPECT_EQ(sR3.Defined(), c.bDefined);
	if (c.bDefined) {
		EXPECT_EQ(sR3.uBits, c.uExpected) << std::hex << sR3.uBits;
	}
	// Checked for every row, so the plain logic and shift rows also prove that P0 keeps its 0.
	EXPECT_EQ(sSim.P0(0), c.iP0Out);
}

// The row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, HwSimBitTest, ::testing::ValuesIn(g_asBitCases),
                         [](const ::testing::TestParamInfo<BitCase> &s) { return std::string(s.param.pszName); });

TEST(HwSimBit, OtherPatternsAreRefusedByName)
{
	struct {
		std::function<void(ISA_BIT_INST &)> fnSetup;
		const char *pszWhy;
	} asCases[] = {
	    {[](ISA_BIT_INST &s) {
		     s.VAL0 = 1;
		     s.LOGIC_TABLE = 0xAAAACCCCU;
	     },
	     "32-bit truth table"},
	    {[](ISA_BIT_INST &s) { s.SHIFT_OP = 6; }, "shift 6"},
	    {[](ISA_BIT_INST &s) {
		     s.CTL7 = 1;
		     s.CTL8 = 3;
	     },
	     "auxiliary stage"},
	    {[](ISA_BIT_INST &s) {
		     s.LOGIC_TABLE = 0xCCCC;
		     s.CTL5 = 0;
	     },
	     "shift-stage operation 0"},
	    {[](ISA_BIT_INST &s) { s.VAL2 = 1; }, "without a test"},
	};
	for (const auto &c : asCases) {
		HwSim sSim(1);
		sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 1);
		sSim.SetReg(0, HWSIM_BANK_TEMP, 1, 1);
		ISA_INST sInst = Inst(ISA_BIT);
		// The starting point is the AND that the table above runs successfully, so a refusal comes
		// from the fields the case changes. The setup must follow, or this call would overwrite
		// its LOGIC_TABLE and CTL5.
		BitPlain(sInst.u.sBITInst, 0x8888);
		c.fnSetup(sInst.u.sBITInst);
		HwSimResult sResult = RunOne(sSim, sInst);
		EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled) << c.pszWhy << ": " << sResult.Describe();
		EXPECT_NE(sResult.sMessage.find(c.pszWhy), std::string::npos) << sResult.sMessage;
	}
}

} // namespace
