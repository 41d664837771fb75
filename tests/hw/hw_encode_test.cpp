// Encoding: random instructions of every group and form round-trip through
// the test decoder; lengths, forms and a few words checked by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "support/hw_decoder.h"

namespace {

struct Encoded {
	ZEL_INT32 iCount;
	ZEL_UINT32 uError;
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS + 2];
};

// Encodes through the checked entry point into a buffer with guard words.
Encoded EncodeChecked(const ISA_INST &sInst, ZEL_UINT32 uHint)
{
	Encoded sOut;
	for (ZEL_UINT32 &uWord : sOut.auWords) {
		uWord = 0xDEADBEEF;
	}
	sOut.uError = 0xDEADBEEF;
	sOut.iCount = HwAsm_EncodeISAInstToDwords(&sInst, uHint, sOut.auWords, &sOut.uError);
	return sOut;
}

TEST(HwAsmEncode, RandomInstructionsOfEveryGroupRoundTrip)
{
	std::mt19937 sRng(20240611);
	ZEL_UINT32 auFormsSeen[ISA_INST_TYPE_COUNT][2] = {};
	ZEL_UINT32 auLengthsSeen[ISA_INST_TYPE_COUNT][HWASM_MAX_DWORDS + 1] = {};
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		for (int iRound = 0; iRound < 600; iRound++) {
			ISA_INST sInst = RandomValidInst(sRng, t, iRound % 2 == 0);
			ZEL_UINT32 uHint = std::uniform_int_distribution<ZEL_UINT32>(0, HWASM_MAX_DWORDS)(sRng);
			Encoded sEnc = EncodeChecked(sInst, uHint);
			ASSERT_EQ(sEnc.uError, WELKOASM_ERROR_SUCCESS) << sGroup.pszName;
			ASSERT_GE(sEnc.iCount, static_cast<ZEL_INT32>(std::max(1U, uHint)));
			ASSERT_LE(sEnc.iCount, static_cast<ZEL_INT32>(HWASM_MAX_DWORDS));
			ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(sEnc.iCount);
			EXPECT_EQ(sEnc.auWords[uCount], 0xDEADBEEFU) << "written past the instruction";

			DecodedInst sDec = DecodeInst(sEnc.auWords, uCount);
			ASSERT_TRUE(sDec.bOk) << sGroup.pszName << ": " << sDec.sWhy;
			ASSERT_EQ(sDec.sInst.uInstType, t);
			std::string sDiff = CompareInsts(sInst, sDec.sInst, sDec.uForm);
			EXPECT_EQ(sDiff, "") << "hint " << uHint;

			// Only a length request keeps a dword that holds its default.
			const HWASM_FORM &sForm = sGroup.psForms[sDec.uForm];
			if (uCount > std::max(1U, uHint)) {
				EXPECT_NE(sEnc.auWords[uCount - 1] & ~HWASM_LAST_DWORD_BIT, sForm.auDefault[uCount - 1]);
			}
			auFormsSeen[t][sDec.uForm]++;
			auLengthsSeen[t][uCount]++;
		}
		for (ZEL_UINT32 f = 0; f < sGroup.uFormCount; f++) {
			EXPECT_GT(auFormsSeen[t][f], 0U) << sGroup.pszName << " form " << f;
		}
		for (ZEL_UINT32 l = 1; l <= HWASM_MAX_DWORDS; l++) {
			EXPECT_GT(auLengthsSeen[t][l], 0U) << sGroup.pszName << " length " << l;
		}
	}
}

TEST(HwAsmEncode, IntWithDefaultDwordsTakesOneWordOrTheHint)
{
	DecodedInst sDefault = DecodeDefaultForm(ISA_INT, 0);
	ASSERT_TRUE(sDefault.bOk);
	ISA_INST sInst = sDefault.sInst;
	// The default dwords set stall counter 0: 4 -> bit 2 -> W1.13.
	EXPECT_EQ(sInst.u.sINTInst.FENCE_SET.eMode, ISA_FENCE_SET_STALL);
	EXPECT_EQ(sInst.u.sINTInst.FENCE_SET.uNumber, 0U);
	Encoded sOne = EncodeChecked(sInst, 0);
	ASSERT_EQ(sOne.uError, 0U);
	ASSERT_EQ(sOne.iCount, 1);
	EXPECT_EQ(sOne.auWords[0], 0x80000000U);

	Encoded sFour = EncodeChecked(sInst, 4);
	ASSERT_EQ(sFour.iCount, 4);
	EXPECT_EQ(sFour.auWords[0], 0U);
	EXPECT_EQ(sFour.auWords[1], 0x01902008U);
	EXPECT_EQ(sFour.auWords[2], 0x040C0A98U);
	EXPECT_EQ(sFour.auWords[3], 0x80000000U);

	// A field of dword 3 keeps all four words.
	ISA_INST sMovc = sInst;
	sMovc.u.sINTInst.MOVC = 4; // bit 2 -> W3.22
	Encoded sWithMovc = EncodeChecked(sMovc, 0);
	ASSERT_EQ(sWithMovc.iCount, 4);
	EXPECT_EQ(sWithMovc.auWords[3], 0x80000000U | (1U << 22));

	// Deschedule fence 1 stores 2: bit 1 -> W3.24, and bit 2 leaves W1.13.
	sInst.u.sINTInst.FENCE_SET = {ISA_FENCE_SET_DESCHED, 1};
	Encoded sFence = EncodeChecked(sInst, 0);
	ASSERT_EQ(sFence.iCount, 4);
	EXPECT_EQ(sFence.auWords[1], 0x01902008U & ~(1U << 13));
	EXPECT_EQ(sFence.auWords[3], 0x80000000U | (1U << 24));
}

TEST(HwAsmEncode, PixelOutputReadIsOneWordUnlessAskedForMore)
{
	// Every field set, computed by hand from the field placements.
	ISA_INST sInst;
	HwAsm_InitISAInst(&sInst, ISA_POUTR);
	ASSERT_TRUE(HwAsm_SetSyncFields(&sInst, 1, 5, 2, 2));
	sInst.u.sPOUTRInst.PRED = 3;
	sInst.u.sPOUTRInst.OPND0_REG = {5, 3};
	sInst.u.sPOUTRInst.OPND1_REG = {3, 17};
	sInst.u.sPOUTRInst.VAL0 = 1;
	const ZEL_UINT32 uWord = 44U                      // pattern
	                         | (3U << 21)             // PRED
	                         | (1U << 7) | (1U << 6)  // FENCE_SET {1, 2}: 3
	                         | (1U << 11) | (1U << 18) // DESCHED_WAIT 5
	                         | (1U << 16)              // STALL_WAIT 1
	                         | (1U << 12) | (1U << 8) | (1U << 27) // OPND0_REG 0x103
	                         | (1U << 15) | (1U << 29) // OPND1_REG 17
	                         | (1U << 10);             // VAL0
	for (ZEL_UINT32 uHint = 0; uHint <= HWASM_MAX_DWORDS; uHint++) {
		Encoded sEnc = EncodeChecked(sInst, uHint);
		ASSERT_EQ(sEnc.uError, 0U);
		ZEL_UINT32 uExpected = std::max(1U, uHint);
		ASSERT_EQ(sEnc.iCount, static_cast<ZEL_INT32>(uExpected));
		EXPECT_EQ(sEnc.auWords[0] & ~HWASM_LAST_DWORD_BIT, uWord);
		for (ZEL_UINT32 d = 1; d < uExpected; d++) {
			EXPECT_EQ(sEnc.auWords[d] & ~HWASM_LAST_DWORD_BIT, 0U);
		}
		EXPECT_EQ(sEnc.auWords[uExpected - 1] & HWASM_LAST_DWORD_BIT, HWASM_LAST_DWORD_BIT);
	}
}

TEST(HwAsmEncode, LengthRequestAboveFourIsRefusedWithoutWriting)
{
	ISA_INST_RECORD sRecord;
	HwAsm_InitInst(&sRecord, ISA_CND);
	for (ZEL_UINT32 uHint : {5U, 6U, 0x80000000U, 0xFFFFFFFFU}) {
		sRecord.uFormHint = uHint;
		ZEL_UINT32 auOut[8];
		std::memset(auOut, 0x5A, sizeof(auOut));
		ZEL_UINT32 uError = 0;
		EXPECT_EQ(HwAsm_EncodeInstToDwords(&sRecord, auOut, &uError), 0);
		EXPECT_EQ(uError, WELKOASM_ERROR_NO_FORM);
		ZEL_UINT32 uCount = 77;
		EXPECT_EQ(HwAsm_EncodeInst(&sRecord.sInst, uHint, auOut, &uCount), WELKOASM_ERROR_NO_FORM);
		EXPECT_EQ(uCount, 77U);
		EXPECT_EQ(HwAsm_Encode(&sRecord.sInst, uHint, auOut, &uError), 0U);
		EXPECT_EQ(uError, WELKOASM_ERROR_NO_FORM);
		for (ZEL_UINT32 uWord : auOut) {
			EXPECT_EQ(uWord, 0x5A5A5A5AU);
		}
	}
}

TEST(HwAsmEncode, BitwiseFormFollowsVal0)
{
	ISA_INST sInst;
	HwAsm_InitISAInst(&sInst, ISA_BIT);
	ZEL_UINT32 auOut[HWASM_MAX_DWORDS];
	ZEL_UINT32 uError = 0;

	// VAL0 set asks for form A, which has no second destination.
	sInst.u.sBITInst.VAL0 = 1;
	sInst.u.sBITInst.LOGIC_TABLE = 0xAAAACCCC;
	ZEL_INT32 iCount = HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError);
	ASSERT_GT(iCount, 0);
	EXPECT_EQ(auOut[0] & 0xFU, 6U);
	sInst.u.sBITInst.DST1_REG = {1, 0};
	EXPECT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 0);
	EXPECT_EQ(uError, WELKOASM_ERROR_NO_FORM);
	sInst.u.sBITInst.DST1_REG = {0, 0};
	sInst.u.sBITInst.CTL12 = 1;
	EXPECT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 0);
	EXPECT_EQ(uError, WELKOASM_ERROR_NO_FORM);

	// VAL0 clear asks for form B, which holds 16 bits of logic table.
	sInst.u.sBITInst.VAL0 = 0;
	EXPECT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 0);
	EXPECT_EQ(uError, WELKOASM_ERROR_NO_FORM);
	sInst.u.sBITInst.LOGIC_TABLE = 0xCCCC;
	sInst.u.sBITInst.DST1_REG = {1, 0};
	iCount = HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError);
	ASSERT_GT(iCount, 0);
	EXPECT_EQ(uError, 0U);
	EXPECT_EQ(auOut[0] & 0x3FU, 56U);
}

TEST(HwAsmEncode, ControlTakesTheOneWordFormWhenItFits)
{
	ISA_INST sInst;
	HwAsm_InitISAInst(&sInst, ISA_CTRL);
	sInst.u.sCTRLInst.OP = 5;
	sInst.u.sCTRLInst.CTL1 = 1;
	sInst.u.sCTRLInst.CTL3 = 1;
	sInst.u.sCTRLInst.STALL_WAIT = 2;
	sInst.u.sCTRLInst.VAL2 = 0x3FFFF;
	ZEL_UINT32 auOut[HWASM_MAX_DWORDS];
	ZEL_UINT32 uError = 0;
	ASSERT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 1);
	EXPECT_EQ(auOut[0], 0x80000000U | (0x3FFFFU << 13) | (2U << 6) | 8U);
	ASSERT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 3, auOut, &uError), 3);
	EXPECT_EQ(auOut[0], (0x3FFFFU << 13) | (2U << 6) | 8U);
	EXPECT_EQ(auOut[1], 0U);
	EXPECT_EQ(auOut[2], 0x80000000U);

	// With VAL2 zero both forms fit; the general one is never shorter.
	sInst.u.sCTRLInst.VAL2 = 0;
	ASSERT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 1);
	EXPECT_EQ(auOut[0], 0x80000000U | (2U << 6) | 8U);

	// Anything outside the one-word form's fixed values takes the general form.
	sInst.u.sCTRLInst.LINK = 1;
	ASSERT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 2);
	EXPECT_EQ(auOut[0] & 0x3FU, 28U);

	// A load of an immediate spreads IMM32 over dwords 0 and 1.
	HwAsm_InitISAInst(&sInst, ISA_CTRL);
	sInst.u.sCTRLInst.BCC = 1;
	sInst.u.sCTRLInst.OP = ISA_CTRL_OP_LIMM;
	sInst.u.sCTRLInst.DST_REG = {2, 3};
	sInst.u.sCTRLInst.IMM32 = 0x80000001U;
	ASSERT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), 2);
	// IMM32 bit 0 -> W0.16, bit 31 -> W1.19; BCC 1 -> W1.10; OP 6 -> W0.7-8;
	// DST_REG 3 -> W1.14 and W1.16.
	EXPECT_EQ(auOut[0], 28U | (6U << 6) | (1U << 16));
	EXPECT_EQ(auOut[1], 0x80000000U | (1U << 19) | (1U << 10) | (1U << 14) | (1U << 16));
}

TEST(HwAsmEncode, UncheckedGarbageStaysInsideTheBuffer)
{
	// The encoder trusts the checks but must stay safe without them.
	std::mt19937 sRng(7);
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT + 2; t++) {
		for (int i = 0; i < 50; i++) {
			ISA_INST sInst;
			for (ZEL_UINT32 w = 1; w <= ISA_INST_FIELD_WORDS; w++) {
				HwAsm_SetWord(&sInst, w, static_cast<ZEL_UINT32>(sRng()));
			}
			sInst.uInstType = t;
			ZEL_UINT32 auOut[HWASM_MAX_DWORDS + 1];
			auOut[HWASM_MAX_DWORDS] = 0x12345678;
			ZEL_UINT32 uError = 0;
			ZEL_UINT32 uCount = HwAsm_Encode(&sInst, i % 5, auOut, &uError);
			EXPECT_LE(uCount, HWASM_MAX_DWORDS);
			EXPECT_EQ(auOut[HWASM_MAX_DWORDS], 0x12345678U);
			EXPECT_EQ(uCount == 0, uError != WELKOASM_ERROR_SUCCESS);
		}
	}
}

} // namespace
