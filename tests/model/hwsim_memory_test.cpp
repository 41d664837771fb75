// The simulator's move unit (plain, burst and indexed moves of 32, 16 and 8
// bits) and memory instructions (loads, stores and atomics on the flat
// memory, with the buffer rules).
#include <functional>

#include "hwsim_fixture.h"

namespace {

void MovPlain(ISA_MOV_INST &s, ZEL_UINT32 uFrom, ZEL_UINT32 uTo, ZEL_UINT32 uFormat = 0, ZEL_UINT32 uBurst = 1)
{
	// The format in slot 2 is 0 for 32 bits, 1 for 16 and 2 for 8; slot 3 holds the number of
	// registers in the burst. No index is set, so an indexed case adds CTL1 and OPND0_REG after
	// this call.
	s.SRC0_REG = R(uFrom);
	s.DST0_REG = R(uTo);
	s.OPND0_REG = None();
	s.SRC1_REG = Imm(0);
	s.SRC2_REG = Imm(uFormat);
	s.SRC3_REG = Imm(uBurst);
}

// One row of the move table: fnSetup builds the instruction, and the listed registers are compared
// after the run. Listing a neighbour with kOld as its word checks that the move did not spill into
// it.
struct MovCase {
	const char *pszName;
	std::function<void(ISA_MOV_INST &)> fnSetup;
	// r0 holds the index; r10.. the words 0x10101010 x (n + 1).
	ZEL_UINT32 uIndex;
	// Registers checked and their expected words.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asExpected;
};

ZEL_UINT32 Word(ZEL_UINT32 uReg)
{
	// Word(10) is 0x10101010 and Word(12) is 0x30303030: the repeated digit tells which register a
	// value came from, even when only a byte or a half is moved.
	return 0x10101010U * (uReg - 9);
}

// Fills r1 to r9 before a move, so bytes that a narrow move must keep, and registers that it must
// not touch, can be recognised.
const ZEL_UINT32 kOld = 0xABCD1234U;

const MovCase g_asMovCases[] = {
	{"Plain", [](ISA_MOV_INST &s) { MovPlain(s, 10, 5); }, 0, {{5, Word(10)}, {6, kOld}}},
	{"BurstOfThree", [](ISA_MOV_INST &s) { MovPlain(s, 10, 5, 0, 3); }, 0,
	 {{5, Word(10)}, {6, Word(11)}, {7, Word(12)}, {8, kOld}}},
	{"SixteenBitsKeepTheUpperHalf", [](ISA_MOV_INST &s) { MovPlain(s, 10, 5, 1); }, 0,
	 {{5, (kOld & 0xFFFF0000U) | (Word(10) & 0xFFFFU)}}},
	{"EightBits", [](ISA_MOV_INST &s) { MovPlain(s, 12, 5, 2); }, 0, {{5, (kOld & 0xFFFFFF00U) | 0x30U}}},
	{"IndexedSource",
	 [](ISA_MOV_INST &s) {
		 // CTL1 = 1 adds the index to the source: r10 with index 3 reads r13.
		 MovPlain(s, 10, 5);
		 s.CTL1 = 1;
		 s.OPND0_REG = R(0);
	 },
	 3, {{5, Word(13)}}},
	{"IndexedDestination",
	 [](ISA_MOV_INST &s) {
		 // CTL1 = 2 adds the index to the destination: r5 with index 2 writes r7, and r5 itself
		 // keeps its old word.
		 MovPlain(s, 10, 5);
		 s.CTL1 = 2;
		 s.OPND0_REG = R(0);
	 },
	 2, {{5, kOld}, {7, Word(10)}}},
	// Halves: index 3 is the high half of r11.
	{"IndexedSourceInHalves",
	 [](ISA_MOV_INST &s) {
		 // The index counts halves from r10, so 0 and 1 lie in r10, and 2 and 3 in r11. The
		 // destination is not indexed and gets the value in its low half.
		 MovPlain(s, 10, 5, 1);
		 s.CTL1 = 1;
		 s.OPND0_REG = R(0);
	 },
	 3, {{5, (kOld & 0xFFFF0000U) | (Word(11) >> 16)}}},
	{"IndexedDestinationInBytes",
	 [](ISA_MOV_INST &s) {
		 // The index counts bytes from r5, so 5 is byte 1 of r6. The low byte of r12, 0x30, goes
		 // to bits 8 to 15 and turns 0xABCD1234 into 0xABCD3034.
		 MovPlain(s, 12, 5, 2);
		 s.CTL1 = 2;
		 s.OPND0_REG = R(0);
	 },
	 5, {{5, kOld}, {6, (kOld & 0xFFFF00FFU) | 0x3000U}}},
	{"ImmediateIndex",
	 [](ISA_MOV_INST &s) {
		 MovPlain(s, 10, 5);
		 s.CTL1 = 1;
		 s.OPND0_REG = Imm(4);
	 },
	 0, {{5, Word(14)}}},
};

class HwSimMovTest : public ::testing::TestWithParam<MovCase> {};

// Sets up r0 as the index, r1 to r9 as old contents and r10 to r15 as source words, then runs the
// row's move and compares the listed registers.
TEST_P(HwSimMovTest, Moves)
{
	const MovCase &c = GetParam();
	HwSim sSim(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, c.uIndex);
	for (ZEL_UINT32 u = 1; u < 10; u++) {
		sSim.SetReg(0, HWSIM_BANK_TEMP, u, kOld);
	}
	for (ZEL_UINT32 u = 10; u < 16; u++) {
		sSim.SetReg(0, HWSIM_BANK_TEMP, u, Word(u));
	}
	ISA_INST sInst = Inst(ISA_MOV);
	c.fnSetup(sInst.u.sMOVInst);
	HwSimResult sResult = RunOne(sSim, sInst);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	for (const auto &sExpected : c.asExpected) {
		EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, sExpected.first), HwSimValue::Of(sExpected.second))
		    << "r" << sExpected.first << std::hex << " " << sSim.Reg(0, HWSIM_BANK_TEMP, sExpected.first).uBits;
	}
}

INSTANTIATE_TEST_SUITE_P(Table, HwSimMovTest, ::testing::ValuesIn(g_asMovCases),
                         [](const ::testing::TestParamInfo<MovCase> &s) { return std::string(s.param.pszName); });

// Separates two kinds of failure: Undefined for a move whose index has no valid result, and
// NotModelled for an instruction form that the simulator refuses. The message text ties each
// outcome to its cause.
TEST(HwSimMov, IndexFaultsAndRefusals)
{
	struct {
		std::function<void(ISA_MOV_INST &)> fnSetup;
		ZEL_UINT32 uIndex;
		bool bIndexDefined;
		HwSimOutcome eOutcome;
		const char *pszWhy;
	} asCases[] = {
	    {[](ISA_MOV_INST &s) { s.CTL1 = 1; }, 250, true, HwSimOutcome::Undefined, "past its register bank"},
	    {[](ISA_MOV_INST &s) { s.CTL1 = 2; }, 0, false, HwSimOutcome::Undefined, "undefined index"},
	    {[](ISA_MOV_INST &s) { s.SRC2_REG = Imm(5); }, 0, true, HwSimOutcome::NotModelled, "conversion format 5"},
	    {[](ISA_MOV_INST &s) { s.SRC2_REG = Sh(0); }, 0, true, HwSimOutcome::NotModelled, "in a register"},
	    {[](ISA_MOV_INST &s) { s.SRC0_REG = ISA_OPERAND{6, 0}; }, 0, true, HwSimOutcome::NotModelled, "cf0"},
	    {[](ISA_MOV_INST &s) { s.VAL0 = 1; }, 0, true, HwSimOutcome::NotModelled, "through memory"},
	};
	for (const auto &c : asCases) {
		HwSim sSim(1);
		// Skipping this write leaves r0 without a value, which is what the undefined index case
		// needs.
		if (c.bIndexDefined) {
			sSim.SetReg(0, HWSIM_BANK_TEMP, 0, c.uIndex);
		}
		// The source gets a value so that it cannot be the reason for an Undefined outcome.
		sSim.SetReg(0, HWSIM_BANK_TEMP, 10, 1);
		ISA_INST sInst = Inst(ISA_MOV);
		MovPlain(sInst.u.sMOVInst, 10, 5);
		// The index operand is in place before fnSetup runs, so the index cases need only set
		// CTL1.
		sInst.u.sMOVInst.OPND0_REG = R(0);
		c.fnSetup(sInst.u.sMOVInst);
		HwSimResult sResult = RunOne(sSim, sInst);
		EXPECT_EQ(sResult.eOutcome, c.eOutcome) << c.pszWhy << ": " << sResult.Describe();
		EXPECT_NE(sResult.sMessage.find(c.pszWhy), std::string::npos) << sResult.sMessage;
	}
}

// A slot written by every enabled instance takes the first one's value: a
// select of the first valid value is a plain move into a slot.
TEST(HwSimMov, SlotWrittenByEveryInstance)
{
	// The first round leaves all three instances enabled and expects the value of instance 0; the
	// second disables instance 0 and expects that of instance 1, 0x11223301.
	for (ZEL_UINT32 uDisabled : {0xFFFFFFFFU, 0U}) {
		SCOPED_TRACE(uDisabled);
		HwSim sSim(3);
		for (ZEL_UINT32 u = 0; u < 3; u++) {
			sSim.SetReg(u, HWSIM_BANK_TEMP, 10, 0x11223300U + u);
		}
		if (uDisabled != 0xFFFFFFFFU) {
			sSim.SetEmc(uDisabled, 1);
		}
		ISA_INST sInst = Inst(ISA_MOV);
		MovPlain(sInst.u.sMOVInst, 10, 5);
		sInst.u.sMOVInst.DST0_REG = Sl(1);
		// Only the enabled instances write.
		sInst.u.sMOVInst.PRED = 1;
		ASSERT_TRUE(RunOne(sSim, sInst).Ok());
		// The slot is read through instance 0 in both rounds, including the one where that
		// instance wrote nothing, because the slot is shared by the group.
		HwSimValue sSlot = sSim.Reg(0, HWSIM_BANK_SLOT, 1);
		EXPECT_EQ(sSlot.uDefined, 0xFU);
		EXPECT_EQ(sSlot.uBits, uDisabled == 0 ? 0x11223301U : 0x11223300U);
	}
}

// ---------------------------------------------------------------------------
// Memory.

const ZEL_UINT64 kBase = 0x100000000ULL;

// A group whose r8, r9 hold kBase and whose memory is 64 bytes 0, 1, 2 ...
HwSim MemoryGroup(ZEL_UINT32 uInstances)
{
	HwSim sSim(uInstances);
	for (ZEL_UINT32 u = 0; u < uInstances; u++) {
		sSim.SetReg(u, HWSIM_BANK_TEMP, 8, static_cast<ZEL_UINT32>(kBase));
		sSim.SetReg(u, HWSIM_BANK_TEMP, 9, static_cast<ZEL_UINT32>(kBase >> 32));
	}
	// Each byte holds its own offset, so a loaded word shows where it came from: offset 4 gives
	// 0x07060504.
	std::vector<ZEL_UINT8> abBytes(64);
	for (ZEL_UINT32 u = 0; u < 64; u++) {
		abBytes[u] = static_cast<ZEL_UINT8>(u);
	}
	sSim.AddBuffer(kBase, abBytes);
	return sSim;
}

ZEL_UINT32 MemWord(const HwSim &sSim, ZEL_UINT32 uOffset)
{
	// Assembles the word lowest byte first from the first buffer, so offset 0 of a fresh group
	// gives 0x03020100. It does not look at abDefined, and uOffset + 3 must lie inside the buffer.
	const HwSimBuffer &sBuffer = sSim.Buffer(0);
	ZEL_UINT32 uWord = 0;
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		uWord |= static_cast<ZEL_UINT32>(sBuffer.abBytes[uOffset + u]) << (8 * u);
	}
	return uWord;
}

TEST(HwSimDma, LoadsAndStoresOfBursts)
{
	// Two words at base + r0 into r3, r4.
	HwSim sSim = MemoryGroup(1);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 4);
	ISA_INST sLoad = DmaInst(5, R(8), 8);
	sLoad.u.sDMAInst.OPND0_REG = R(0);
	sLoad.u.sDMAInst.DST0_REG = R(3);
	ASSERT_TRUE(RunOne(sSim, sLoad).Ok());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 3), HwSimValue::Of(0x07060504U));
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 4), HwSimValue::Of(0x0B0A0908U));

	// Two rows of 8 bytes, 16 bytes apart.
	sLoad.u.sDMAInst.BL_Y = Imm(2);
	sLoad.u.sDMAInst.SRC4_REG = Imm(16);
	// Without the offset the rows start at the base: bytes 0 to 7 fill r3 and r4, and bytes 16 to
	// 23 fill r5 and r6.
	sLoad.u.sDMAInst.OPND0_REG = None();
	ASSERT_TRUE(RunOne(sSim, sLoad).Ok());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 5).uBits, 0x13121110U);
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 6).uBits, 0x17161514U);

	// r3 and an undefined r7 stored at base + 40: the second word's bytes are undefined.
	ISA_INST sStore = DmaInst(4, R(8), 8);
	sStore.u.sDMAInst.OPND0_REG = R(10);
	// The data comes from r6, loaded just above, and from r7, which nothing has written.
	sStore.u.sDMAInst.SRC0_REG = R(6);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 10, 40);
	ASSERT_TRUE(RunOne(sSim, sStore).Ok());
	EXPECT_EQ(MemWord(sSim, 40), 0x17161514U);
	// Offset 44 is the first byte of the second stored word and loses its defined state; offset 48
	// is the first byte past the store and keeps it.
	EXPECT_FALSE(sSim.Buffer(0).abDefined[44]);
	EXPECT_TRUE(sSim.Buffer(0).abDefined[48]);
}

// Atomics run instance by instance: each sees the value the one before left.
TEST(HwSimDma, AtomicsInInstanceOrder)
{
	struct {
		ZEL_UINT32 uOp;
		ZEL_UINT32 uFinal;
		std::vector<ZEL_UINT32> auOld;
	} asCases[] = {
	    {0, 0x03020100U + 10, {0x03020100U, 0x03020101U, 0x03020103U, 0x03020106U}},
	    {2, 4, {0x03020100U, 1, 2, 3}},
	    {4, 1, {0x03020100U, 1, 1, 1}},
	    {5, 0xFFFFFFFDU, {0x03020100U, 1, 0xFFFFFFFFU, 0xFFFFFFFFU}},
	    {7, 0x03020100U, {0x03020100U, 0x03020100U, 0x03020100U, 0x03020100U}},
	    {10, 0x03020100U ^ 1 ^ 2 ^ 3 ^ 4, {0x03020100U, 0x03020101U, 0x03020103U, 0x03020100U}},
	};
	for (const auto &c : asCases) {
		// A new group for each operation, since an atomic changes the memory that the next case
		// expects to start from 0x03020100.
		HwSim sSim = MemoryGroup(4);
		// Data: 1, 2, 3, 4, or -1, -2 ... for the signed minimum.
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			// Operation 5 gets 1, -1, 1 and -3 (0xFFFFFFFD). The signed minimum therefore drops at
			// instances 0, 1 and 3, and instance 2 leaves -1 in place.
			sSim.SetReg(u, HWSIM_BANK_TEMP, 1, c.uOp == 5 ? (u % 2 == 0 ? 1 : 0xFFFFFFFFU - u / 2 * 2) : u + 1);
		}
		ISA_INST sAtom = DmaInst(6, R(8), 4);
		sAtom.u.sDMAInst.CTL2 = c.uOp;
		sAtom.u.sDMAInst.SRC0_REG = R(1);
		// r2 receives the value from before the operation. For the add the instances see
		// 0x03020100 plus 0, 1, 3 and 6, and memory ends 10 higher.
		sAtom.u.sDMAInst.DST0_REG = R(2);
		HwSimResult sResult = RunOne(sSim, sAtom);
		ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
		EXPECT_EQ(MemWord(sSim, 0), c.uFinal) << "operation " << c.uOp;
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			EXPECT_EQ(sSim.Reg(u, HWSIM_BANK_TEMP, 2).uBits, c.auOld[u]) << "operation " << c.uOp << " instance " << u;
		}
	}
}

TEST(HwSimDma, FaultsAndRefusals)
{
	struct {
		std::function<void(HwSim &, ISA_DMA_INST &)> fnSetup;
		HwSimOutcome eOutcome;
		const char *pszWhy;
	} asCases[] = {
	    {[](HwSim &sSim, ISA_DMA_INST &s) {
		     // The load covers 8 bytes, so from offset 60 it would run to 67, past the 64 bytes of
		     // the buffer.
		     sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 60);
		     s.OPND0_REG = R(0);
	     },
	     HwSimOutcome::Undefined, "outside every buffer"},
	    {[](HwSim &sSim, ISA_DMA_INST &s) {
		     sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 0x80000000U);
		     s.OPND0_REG = R(0);
	     },
	     HwSimOutcome::NotModelled, "bit 31"},
	    {[](HwSim &, ISA_DMA_INST &s) { s.SRC2_REG = R(20); }, HwSimOutcome::Undefined, "undefined address"},
	    {[](HwSim &, ISA_DMA_INST &s) { s.SRC5_REG = Sl(0); }, HwSimOutcome::NotModelled, "range-checked"},
	    {[](HwSim &, ISA_DMA_INST &s) { s.SRC3_REG = Imm(6); }, HwSimOutcome::NotModelled, "6 bytes"},
	    {[](HwSim &, ISA_DMA_INST &s) { s.CTL0 = 8; }, HwSimOutcome::NotModelled, "IIDF"},
	};
	for (const auto &c : asCases) {
		HwSim sSim = MemoryGroup(1);
		ISA_INST sLoad = DmaInst(5, R(8), 8);
		sLoad.u.sDMAInst.DST0_REG = R(3);
		// The setup also gets the simulator, because some cases need a register value as well as a
		// changed field.
		c.fnSetup(sSim, sLoad.u.sDMAInst);
		HwSimResult sResult = RunOne(sSim, sLoad);
		EXPECT_EQ(sResult.eOutcome, c.eOutcome) << c.pszWhy << ": " << sResult.Describe();
		EXPECT_NE(sResult.sMessage.find(c.pszWhy), std::string::npos) << sResult.sMessage;
	}

	HwSim sSim = MemoryGroup(1);
	ISA_INST sAtom = DmaInst(6, R(8), 8);
	// Compare-and-exchange is refused by name, unlike the atomics in the test above.
	sAtom.u.sDMAInst.CTL2 = 3;
	sAtom.u.sDMAInst.SRC0_REG = R(1);
	HwSimResult sResult = RunOne(sSim, sAtom);
	EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled);
	EXPECT_NE(sResult.sMessage.find("CMPXCHG"), std::string::npos) << sResult.sMessage;

	// A barrier changes nothing for one group.
	ISA_INST sBarrier = DmaInst(2, R(8), 4);
	sBarrier.u.sDMAInst.SRC2_REG = None();
	// The barrier moves no data, so the address, row count, row size and stride operands are all
	// cleared.
	sBarrier.u.sDMAInst.BL_Y = sBarrier.u.sDMAInst.SRC3_REG = sBarrier.u.sDMAInst.SRC4_REG = None();
	EXPECT_TRUE(RunOne(sSim, sBarrier).Ok());
}

} // namespace
