// The driver model: register constants of each load format into shared
// registers, refusals by name, the secondary program before the main one,
// the main entry offset and broken records.
#include "hwsim_fixture.h"
#include "hw/hw_tables.h"
#include "support/hwsim/driver_model.h"

namespace {

// An output record over code that the test owns.
struct Record {
	TALVERN_HW sHw = {};
	TALVERN_CONST_BUFFER_SET sSet = {};
	std::vector<ZEL_UINT32> auMain;
	std::vector<ZEL_UINT32> auSecondary;
	std::vector<CONST_LOAD_ENTRY> asRegConsts;

	TALVERN_HW &Hw()
	{
		sHw.puMainCode = auMain.data();
		sHw.uMainCodeSizeInBytes = static_cast<ZEL_UINT32>(4 * auMain.size());
		sHw.puSecondaryCode = auSecondary.empty() ? nullptr : auSecondary.data();
		sHw.uSecondaryCodeSizeInBytes = static_cast<ZEL_UINT32>(4 * auSecondary.size());
		sSet.asBuffers[0].uRegConstCount = static_cast<ZEL_UINT32>(asRegConsts.size());
		sSet.asBuffers[0].psRegConsts = asRegConsts.data();
		sHw.uConstBufferSetCount = 1;
		sHw.psConstBufferSets = &sSet;
		return sHw;
	}
};

std::vector<ZEL_UINT32> JustEnd()
{
	SimCode sCode;
	sCode.Add(EndInst());
	return sCode.Assemble();
}

HwSimDriverInputs Inputs()
{
	HwSimDriverInputs sInputs;
	sInputs.mConstBuffers[0] = {0, 1, 2, 0x33, 0x44, 5, 6, 7};
	sInputs.amSpecials = {{{11, 100}}, {{11, 101}}};
	return sInputs;
}

TEST(DriverModel, RegisterConstantsByLoadFormat)
{
	Record sRecord;
	sRecord.auMain = JustEnd();
	sRecord.sSet.uInRegisterConstantOffset = 10;
	// {source words, destination, format, count}.
	sRecord.asRegConsts = {
	    {{3, 0}, 0, 0, 2},      // words 3 and 4 of buffer 0
	    {{0x1234, 0}, 2, 1, 1}, // a literal
	    {{0, 0}, 3, 2, 1},      // buffer 0's base address, low half
	    {{0, 32}, 4, 2, 1},     // and high half
	    {{0, 0}, 5, 5, 1},      // its size in bytes
	    {{0, 4}, 6, 5, 1},      // and in dwords
	    {{9, 0}, 7, 0, 1},      // a buffer the driver does not have: left undefined
	};
	HwSim sSim(2);
	HwSimDriverRun sRun = RunHwRecord(sSim, sRecord.Hw(), Inputs());
	ASSERT_TRUE(sRun.sResult.Ok()) << sRun.sResult.Describe();
	const ZEL_UINT64 uBase = HWSIM_CONST_BUFFER_BASE;
	const ZEL_UINT32 auExpected[] = {0x33, 0x44, 0x1234, static_cast<ZEL_UINT32>(uBase),
	                                 static_cast<ZEL_UINT32>(uBase >> 32), 32, 8};
	for (ZEL_UINT32 u = 0; u < 7; u++) {
		EXPECT_EQ(sSim.Reg(1, HWSIM_BANK_SHARED, 10 + u), HwSimValue::Of(auExpected[u])) << "sh" << 10 + u;
	}
	EXPECT_FALSE(sSim.Reg(0, HWSIM_BANK_SHARED, 17).Defined());
	EXPECT_EQ(sSim.Reg(1, HWSIM_BANK_SPECIAL, 11), HwSimValue::Of(101));
	// The constant buffer is in memory at its base address.
	ZEL_UINT32 uOffset = 0;
	ASSERT_NE(sSim.FindBuffer(uBase + 12, 4, &uOffset), nullptr);
	EXPECT_EQ(sSim.FindBuffer(uBase + 12, 4, &uOffset)->abBytes[uOffset], 0x33);
}

TEST(DriverModel, RefusalsByName)
{
	struct {
		CONST_LOAD_ENTRY sEntry;
		bool bMemConst;
		HwSimOutcome eOutcome;
		const char *pszWhy;
	} asCases[] = {
	    {{{0xFFFFFFFFU, 16}, 0, 3, 1}, false, HwSimOutcome::NotModelled, "offset 16 into the scratch area"},
	    {{{0, 0}, 0, 8, 1}, false, HwSimOutcome::NotModelled, "load format 8"},
	    {{{0, 0}, 0, 12, 1}, false, HwSimOutcome::NotModelled, "load format 12"},
	    {{{0, 2}, 0, 5, 1}, false, HwSimOutcome::NotModelled, "size word 2"},
	    {{{0, 0}, 0, 0, 1}, true, HwSimOutcome::NotModelled, "memory-constant tables"},
	    {{{0, 0}, 600, 1, 1}, false, HwSimOutcome::Finding, "past the shared registers"},
	    {{{0, 0}, 0, 1, 2}, false, HwSimOutcome::Finding, "count 2"},
	};
	for (const auto &c : asCases) {
		Record sRecord;
		sRecord.auMain = JustEnd();
		sRecord.asRegConsts = {c.sEntry};
		TALVERN_HW &sHw = sRecord.Hw();
		CONST_LOAD_ENTRY sMemConst = {};
		if (c.bMemConst) {
			sRecord.sSet.asBuffers[3].uMemConstCount = 1;
			sRecord.sSet.asBuffers[3].psMemConsts = &sMemConst;
		}
		HwSim sSim(1);
		HwSimDriverRun sRun = RunHwRecord(sSim, sHw, Inputs());
		EXPECT_EQ(sRun.sResult.eOutcome, c.eOutcome) << c.pszWhy << ": " << sRun.sResult.Describe();
		EXPECT_NE(sRun.sResult.sMessage.find(c.pszWhy), std::string::npos) << sRun.sResult.sMessage;
	}
}

// A record with private memory gets fresh scratch memory for every core,
// its base address in the format-3 constants, and every instance its core
// and slot unless the inputs give them.
TEST(DriverModel, ScratchAreaPerCore)
{
	Record sRecord;
	sRecord.auMain = JustEnd();
	sRecord.asRegConsts = {{{0xFFFFFFFFU, 0}, 0, 3, 1}, {{0xFFFFFFFFU, 32}, 1, 3, 1}};
	sRecord.sHw.uMemorySizeInBytes = 64;
	HwSimDriverInputs sInputs = Inputs();
	sInputs.amSpecials.push_back({{HWSIM_SPECIAL_CORE, 7}});
	HwSim sSim(4);
	HwSimDriverRun sRun = RunHwRecord(sSim, sRecord.Hw(), sInputs);
	ASSERT_TRUE(sRun.sResult.Ok()) << sRun.sResult.Describe();
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SHARED, 0), HwSimValue::Of(static_cast<ZEL_UINT32>(HWSIM_SCRATCH_BASE)));
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SHARED, 1), HwSimValue::Of(static_cast<ZEL_UINT32>(HWSIM_SCRATCH_BASE >> 32)));
	// {core, slot} of instances 0, 1 and 3; instance 2 keeps the core it was given.
	const ZEL_UINT32 aauPlace[][3] = {{0, 0, 0}, {1, 1, 0}, {3, 1, 1}};
	for (const auto &auPlace : aauPlace) {
		EXPECT_EQ(sSim.Reg(auPlace[0], HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_CORE), HwSimValue::Of(auPlace[1]));
		EXPECT_EQ(sSim.Reg(auPlace[0], HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_INSTANCE_SLOT), HwSimValue::Of(auPlace[2]));
	}
	EXPECT_EQ(sSim.Reg(2, HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_CORE), HwSimValue::Of(7));
	EXPECT_FALSE(sSim.Reg(2, HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_INSTANCE_SLOT).Defined());
	ZEL_UINT32 uOffset = 0;
	HwSimBuffer *psScratch = sSim.FindBuffer(HWSIM_SCRATCH_BASE, 64 * HWSIM_SCRATCH_CORES, &uOffset);
	ASSERT_NE(psScratch, nullptr);
	EXPECT_EQ(psScratch->abBytes.size(), 64U * HWSIM_SCRATCH_CORES);
	EXPECT_FALSE(psScratch->abDefined[0]);
}

// The secondary program computes a shared register that the main program
// reads; the main program starts at its entry offset.
TEST(DriverModel, SecondaryProgramFirstThenMainFromItsEntry)
{
	Record sRecord;
	// The integer unit writes shared registers; its result is waited for
	// before the program ends.
	SimCode sSecondary;
	ISA_INST sSet = Synced(IntOp(3, Sh(20), Hw(46)), 0, 0, 1, 0);
	sSecondary.Add(sSet);
	ISA_INST sEnd = EndInst();
	sEnd.u.sCTRLInst.STALL_WAIT = 1;
	sSecondary.Add(sEnd);
	sRecord.auSecondary = sSecondary.Assemble();

	SimCode sMain;
	sMain.Add(FMovInst(R(1), Hw(46)));
	size_t uEntry = sMain.Add(FMovInst(R(0), Sh(20)));
	sMain.Add(EndInst());
	sRecord.auMain = sMain.Assemble();
	sRecord.sHw.uMainEntryOffsetInBytes = 4 * sMain.auAddress[uEntry];

	HwSim sSim(2);
	HwSimDriverRun sRun = RunHwRecord(sSim, sRecord.Hw(), Inputs());
	ASSERT_TRUE(sRun.sResult.Ok()) << sRun.sResult.Describe();
	EXPECT_EQ(sSim.Reg(1, HWSIM_BANK_TEMP, 0), HwSimValue::Of(8));
	EXPECT_FALSE(sSim.Reg(1, HWSIM_BANK_TEMP, 1).Defined());
	EXPECT_NE(sRun.sListing.find("main (entry at word"), std::string::npos) << sRun.sListing;
}

TEST(DriverModel, BrokenRecordsAreFindings)
{
	struct {
		const char *pszWhy;
		std::function<void(Record &)> fnBreak;
	} asCases[] = {
	    {"entry offset", [](Record &r) { r.sHw.uMainEntryOffsetInBytes = 2; }},
	    {"entry offset", [](Record &r) { r.sHw.uMainEntryOffsetInBytes = 400; }},
	    {"does not end", [](Record &r) { r.auMain[0] &= ~HWASM_LAST_DWORD_BIT; }},
	    {"decode to nothing", [](Record &r) { r.auMain = {HWASM_LAST_DWORD_BIT | 0x2U}; }},
	    // A float operation whose OP field decodes to 12.
	    {"the assembler refuses",
	     [](Record &r) {
		     ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
		     ZEL_UINT32 uCount = 0;
		     ISA_INST sInst = FMovInst(R(0), R(1));
		     ASSERT_EQ(HwAsm_EncodeInst(&sInst, 3, auWords, &uCount), WELKOASM_ERROR_SUCCESS);
		     auWords[1] |= 1U << 30;
		     r.auMain.assign(auWords, auWords + uCount);
	     }},
	};
	for (const auto &c : asCases) {
		Record sRecord;
		sRecord.auMain = JustEnd();
		c.fnBreak(sRecord);
		HwSim sSim(1);
		HwSimDriverRun sRun = RunHwRecord(sSim, sRecord.Hw(), Inputs());
		EXPECT_EQ(sRun.sResult.eOutcome, HwSimOutcome::Finding) << c.pszWhy;
		EXPECT_NE(sRun.sResult.sMessage.find(c.pszWhy), std::string::npos) << sRun.sResult.sMessage;
	}
}

} // namespace
