// Initialisation of instruction records and the synchronisation fields.
#include <gtest/gtest.h>

#include <cstring>

#include "support/hw_decoder.h"

namespace {

// Groups whose fresh FENCE_SET is stall counter 0 instead of no fence. The list is written by
// hand, so the expected value does not come from the code under test; a group that gains or loses
// this default must be changed here too.
bool StartsWithStallCounterZero(ZEL_UINT32 uInstType)
{
	return uInstType == ISA_FOP || uInstType == ISA_UDOT8 || uInstType == ISA_INT || uInstType == ISA_POUTW ||
	       uInstType == ISA_POUTR;
}

// The instruction is filled with 0xA5 first, so a word that initialisation skips reads 0xA5A5A5A5
// and cannot pass for a zero.
TEST(HwAsmInit, SetsTheGroupDefaultsAndNothingElse)
{
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		ISA_INST sInst;
		std::memset(&sInst, 0xA5, sizeof(sInst));
		HwAsm_InitISAInst(&sInst, t);
		EXPECT_EQ(sInst.uInstType, t);
		// Field words count from 1, and a group with fewer words than ISA_INST_FIELD_WORDS must
		// have its unused tail cleared as well.
		for (ZEL_UINT32 w = sGroup.uFieldWords + 1; w <= ISA_INST_FIELD_WORDS; w++) {
			EXPECT_EQ(HwAsm_GetWord(&sInst, w), 0U) << sGroup.pszName << " word " << w;
		}
		for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
			const HWASM_FIELD &sField = sGroup.psFields[f];
			ZEL_UINT32 uExpected = 0;
			if (sField.eKind == HWASM_FIELD_KIND_FENCE) {
				uExpected = StartsWithStallCounterZero(t) ? ISA_FENCE_SET_STALL : ISA_FENCE_SET_NONE;
			} else if (sField.eKind == HWASM_FIELD_KIND_OPERAND) {
				uExpected = sField.uInitial;
			}
			EXPECT_EQ(HwAsm_GetWord(&sInst, sField.uWord), uExpected) << sGroup.pszName << "." << sField.pszName;
			// Operands and fences take two words: bank then offset, or mode then number. The
			// second one starts at 0 whatever the first holds.
			if (sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE) {
				EXPECT_EQ(HwAsm_GetWord(&sInst, sField.uWord + 1), 0U);
			}
		}
		// Operands start in range, so a fresh instruction passes the field check.
		EXPECT_EQ(HwAsm_CheckFields(&sInst), 0U) << sGroup.pszName;
	}

	// The loop above takes its expected banks from uInitial in the field table, so a wrong entry
	// there would agree with itself. These literal banks pin a few of them independently.
	ISA_INST sFOP;
	HwAsm_InitISAInst(&sFOP, ISA_FOP);
	EXPECT_EQ(sFOP.u.sFOPInst.DST0_REG.eBank, 4U);
	EXPECT_EQ(sFOP.u.sFOPInst.DST1_REG.eBank, 1U);
	EXPECT_EQ(sFOP.u.sFOPInst.SRC0_REG.eBank, 7U);
	EXPECT_EQ(sFOP.u.sFOPInst.SRC2_REG.eBank, 7U);

	ISA_INST sBad;
	std::memset(&sBad, 0xA5, sizeof(sBad));
	// An out-of-range type is still stored and all field words are zeroed, which leaves a defined
	// instruction that later calls can refuse.
	HwAsm_InitISAInst(&sBad, ISA_INST_TYPE_COUNT);
	EXPECT_EQ(sBad.uInstType, ISA_INST_TYPE_COUNT);
	for (ZEL_UINT32 w = 1; w <= ISA_INST_FIELD_WORDS; w++) {
		EXPECT_EQ(HwAsm_GetWord(&sBad, w), 0U);
	}
}

TEST(HwAsmInit, RecordHeadAndHintAreCleared)
{
	ISA_INST_RECORD sRecord;
	std::memset(&sRecord, 0xA5, sizeof(sRecord));
	// Any non-null pointer would do, as it is compared and never followed. psSource is the one
	// head member checked here that initialisation must leave as the caller set it.
	void *psSource = &sRecord;
	sRecord.psSource = psSource;
	HwAsm_InitInst(&sRecord, ISA_SMP);
	EXPECT_EQ(sRecord.eKind, ISA_INST_RECORD_INST);
	EXPECT_EQ(sRecord.uLabel, 0U);
	EXPECT_EQ(sRecord.psPrev, nullptr);
	EXPECT_EQ(sRecord.psNext, nullptr);
	EXPECT_EQ(sRecord.uFormHint, 0U);
	EXPECT_EQ(sRecord.psSource, psSource);
	EXPECT_EQ(sRecord.sInst.uInstType, static_cast<ZEL_UINT32>(ISA_SMP));
	EXPECT_EQ(sRecord.sInst.u.sSMPInst.SRC1_REG.eBank, 12U);
}

// Fresh fences fail in two ways. POUTW and POUTR start with stall counter 0, which they may not
// set; SMP, SFU, GTA and MOV start with no fence but need one. FOP and LMATOM are accepted as they
// start.
TEST(HwAsmInit, FreshFenceIsRefusedUntilTheSyncFieldsAreSet)
{
	struct {
		ZEL_UINT32 uInstType;
		ZEL_UINT32 uFreshError; // from the checked entry point
		ZEL_UINT32 eSetKind;    // a fence the group may set
	} asCases[] = {
		{ISA_POUTW, WELKOASM_ERROR_STALL_NOT_ALLOWED, 2}, {ISA_POUTR, WELKOASM_ERROR_STALL_NOT_ALLOWED, 0},
		{ISA_SMP, WELKOASM_ERROR_FENCE_REQUIRED, 2},      {ISA_SFU, WELKOASM_ERROR_FENCE_REQUIRED, 2},
		{ISA_GTA, WELKOASM_ERROR_FENCE_REQUIRED, 2},      {ISA_MOV, WELKOASM_ERROR_FENCE_REQUIRED, 1},
		{ISA_FOP, WELKOASM_ERROR_SUCCESS, 0},             {ISA_LMATOM, WELKOASM_ERROR_SUCCESS, 0},
	};
	for (auto &c : asCases) {
		ISA_INST_RECORD sRecord;
		HwAsm_InitInst(&sRecord, c.uInstType);
		if (c.uInstType == ISA_POUTW) {
			// Its default source bank does not suit the default operation.
			sRecord.sInst.u.sPOUTWInst.SRC0_REG.eBank = 4;
		}
		ZEL_UINT32 auOut[HWASM_MAX_DWORDS];
		ZEL_UINT32 uError = 99;
		ZEL_INT32 iCount = HwAsm_EncodeInstToDwords(&sRecord, auOut, &uError);
		EXPECT_EQ(uError, c.uFreshError) << g_asHwAsmGroups[c.uInstType].pszName;
		// A refusal by the checks gives a negative count, unlike WELKOASM_ERROR_NO_FORM, which
		// comes with a count of 0.
		EXPECT_EQ(iCount < 0, c.uFreshError != WELKOASM_ERROR_SUCCESS);

		// The same record is used again, so changing the fence alone must turn the refusal into a
		// success.
		ASSERT_TRUE(HwAsm_SetSyncFields(&sRecord.sInst, 0, 0, c.eSetKind, 0));
		iCount = HwAsm_EncodeInstToDwords(&sRecord, auOut, &uError);
		EXPECT_EQ(uError, WELKOASM_ERROR_SUCCESS) << g_asHwAsmGroups[c.uInstType].pszName;
		EXPECT_GT(iCount, 0);
	}
}

// The returned pointers must point into the caller's own instruction, at the words the field table
// names, because values are stored through them. psFenceSet is null for the control group, so it
// needs a check before use.
TEST(HwAsmSyncFields, LocatesTheFieldsOfEachGroup)
{
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		ISA_INST sInst;
		HwAsm_InitISAInst(&sInst, t);
		ISA_SYNC_FIELDS sFields;
		ASSERT_TRUE(HwAsm_GetSyncFields(&sInst, &sFields));
		const char *pszGroup = g_asHwAsmGroups[t].pszName;
		EXPECT_EQ(sFields.puStallWait, reinterpret_cast<ZEL_UINT32 *>(&sInst) + FieldWord(t, "STALL_WAIT")) << pszGroup;
		EXPECT_EQ(sFields.puDeschedWait, reinterpret_cast<ZEL_UINT32 *>(&sInst) + FieldWord(t, "DESCHED_WAIT"));
		if (t == ISA_CTRL) {
			EXPECT_EQ(sFields.psFenceSet, nullptr);
		} else {
			EXPECT_EQ(reinterpret_cast<ZEL_UINT32 *>(sFields.psFenceSet),
			          reinterpret_cast<ZEL_UINT32 *>(&sInst) + FieldWord(t, "FENCE_SET"));
		}
	}
	ISA_INST sBad;
	HwAsm_InitISAInst(&sBad, 16);
	ISA_SYNC_FIELDS sFields;
	EXPECT_FALSE(HwAsm_GetSyncFields(&sBad, &sFields));
}

// Fields are stored in the order stall, deschedule, fence, and a refusal does not undo earlier
// ones: stall 1 with deschedule 8 leaves 1 and 7. The rows mark the ranges: stall up to 3,
// deschedule up to 7, stall counters 0 to 1, deschedule counters 0 to 2. Kind 0 ignores its number
// and stores 0.
TEST(HwAsmSyncFields, StoresWhatFitsAndStopsAtTheFirstRefusal)
{
	struct Case {
		ZEL_UINT32 uInstType;
		ZEL_UINT32 uStall, uDesched, eKind, uNumber;
		ZEL_BOOL bResult;
		// What the fields hold afterwards, starting from {3 stall, 7 desched, fence {1, 2}}.
		ZEL_UINT32 uStallAfter, uDeschedAfter, eModeAfter, uNumberAfter;
	};
	const Case asCases[] = {
		{ISA_DMA, 1, 2, 0, 0, ZEL_TRUE, 1, 2, ISA_FENCE_SET_NONE, 0},
		{ISA_DMA, 0, 0, 0, 5, ZEL_TRUE, 0, 0, ISA_FENCE_SET_NONE, 0},
		{ISA_DMA, 2, 4, 1, 1, ZEL_TRUE, 2, 4, ISA_FENCE_SET_STALL, 1},
		{ISA_DMA, 0, 1, 2, 2, ZEL_TRUE, 0, 1, ISA_FENCE_SET_DESCHED, 2},
		{ISA_DMA, 4, 0, 0, 0, ZEL_FALSE, 3, 7, ISA_FENCE_SET_DESCHED, 2},
		{ISA_DMA, 1, 8, 0, 0, ZEL_FALSE, 1, 7, ISA_FENCE_SET_DESCHED, 2},
		{ISA_DMA, 1, 2, 1, 2, ZEL_FALSE, 1, 2, ISA_FENCE_SET_DESCHED, 2},
		{ISA_DMA, 1, 2, 2, 3, ZEL_FALSE, 1, 2, ISA_FENCE_SET_DESCHED, 2},
		{ISA_DMA, 1, 2, 3, 0, ZEL_FALSE, 1, 2, ISA_FENCE_SET_DESCHED, 2},
	};
	for (const Case &c : asCases) {
		ISA_INST sInst;
		HwAsm_InitISAInst(&sInst, c.uInstType);
		// The starting values are the largest accepted and none is zero, so a field left alone can
		// be told from one that was cleared.
		ASSERT_TRUE(HwAsm_SetSyncFields(&sInst, 3, 7, 2, 2));
		ISA_INST sBefore = sInst;
		EXPECT_EQ(HwAsm_SetSyncFields(&sInst, c.uStall, c.uDesched, c.eKind, c.uNumber), c.bResult);
		EXPECT_EQ(sInst.u.sDMAInst.STALL_WAIT, c.uStallAfter);
		EXPECT_EQ(sInst.u.sDMAInst.DESCHED_WAIT, c.uDeschedAfter);
		EXPECT_EQ(sInst.u.sDMAInst.FENCE_SET.eMode, c.eModeAfter);
		EXPECT_EQ(sInst.u.sDMAInst.FENCE_SET.uNumber, c.uNumberAfter);
		// The stall value is checked first, so its refusal must leave the whole instruction
		// unchanged.
		if (c.uStall >= 4) {
			EXPECT_EQ(std::memcmp(&sInst, &sBefore, sizeof(sInst)), 0);
		}
	}

	// The control group waits but sets no fence.
	ISA_INST sCtrl;
	HwAsm_InitISAInst(&sCtrl, ISA_CTRL);
	EXPECT_TRUE(HwAsm_SetSyncFields(&sCtrl, 2, 5, 0, 0));
	EXPECT_EQ(sCtrl.u.sCTRLInst.STALL_WAIT, 2U);
	EXPECT_EQ(sCtrl.u.sCTRLInst.DESCHED_WAIT, 5U);
	// Both refused calls repeat the waits already held, so the comparison shows that no other word
	// changes when a fence is asked for.
	ISA_INST sCtrlBefore = sCtrl;
	EXPECT_FALSE(HwAsm_SetSyncFields(&sCtrl, 2, 5, 1, 0));
	EXPECT_FALSE(HwAsm_SetSyncFields(&sCtrl, 2, 5, 2, 0));
	EXPECT_EQ(std::memcmp(&sCtrl, &sCtrlBefore, sizeof(sCtrl)), 0);

	ISA_INST sBad;
	HwAsm_InitISAInst(&sBad, 16);
	EXPECT_FALSE(HwAsm_SetSyncFields(&sBad, 0, 0, 0, 0));
	for (ZEL_UINT32 w = 1; w <= ISA_INST_FIELD_WORDS; w++) {
		EXPECT_EQ(HwAsm_GetWord(&sBad, w), 0U);
	}
}

} // namespace
