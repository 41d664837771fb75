// Register limits per slot kind and per operand.
#include <gtest/gtest.h>

#include <map>

#include "support/hw_decoder.h"

namespace {

using BankLimits = std::map<ZEL_UINT32, ZEL_INT32>;

// What each slot kind's query answers; every bank not listed answers -1.
const std::map<ZEL_UINT32, BankLimits> g_asSlotKinds = {
	{1, {{0, 0}, {4, 255}, {5, 127}}},
	{2, {{9, 1023}}},
	{3, {{0, 0}, {4, 255}, {5, 127}, {12, 1023}}},
	{4, {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{5, {{2, 15}}},
	{6, {{2, 15}, {4, 255}, {5, 127}}},
	{7, {{0, 0}, {2, 15}, {7, 511}}},
	{8, {{4, 255}, {5, 127}, {12, 1023}}},
	{9, {{2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{10, {{4, 255}, {5, 127}}},
	{11, {{3, 31}}},
	{12, {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 255}}},
	{13, {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 2047}}},
	{14, {{0, 0}, {3, 0}, {4, 255}, {5, 127}, {7, 511}, {9, 1023}}},
	{15, {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {14, 0}}},
	{16, {{0, 0}, {4, 255}, {5, 127}, {7, 511}, {9, 1023}}},
	{17, {{0, 0}, {7, 511}}},
	{18, {{6, 131}}},
	{19, {{0, 0}, {2, 15}}},
	{20, {{0, 0}, {6, 131}}},
	{21, {{2, 15}, {7, 511}, {12, 63}}},
	{22, {{2, 15}, {7, 511}, {12, 255}}},
	{23, {{2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 1023}}},
	{24, {{0, 0}, {4, 255}, {12, 28671}}},
	{25, {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {6, 131}, {9, 1023}, {11, 0}}},
	{26, {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {8, 127}, {10, 59}}},
	{27, {{0, 0}, {1, 7}, {2, 15}, {13, 0}}},
	{28, {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{29, {{1, 7}, {2, 15}, {8, 0}}},
	{30, {{1, 7}, {2, 15}, {4, 127}, {5, 127}, {8, 127}, {10, 59}}},
	{31, {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}, {10, 59}}},
	{32, {{0, 0}, {1, 7}}},
	{33, {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}}},
	{34, {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{35, {{4, 255}, {5, 127}, {6, 395}, {7, 511}, {9, 1023}, {11, 0}}},
};

// Checks each kind against the hand-written table by two routes, HwAsm_SlotMaxOffset and the
// function table behind g_apfnHwAsmSlotMaxOffset. The two must agree, so the entries have to stay
// in the order of the kind numbers.
TEST(HwAsmSlotLimits, EveryKindAnswersItsLimitsAndMinusOneElsewhere)
{
	// The table lists kinds 1 to 35 and leaves out HWASM_SLOT_KIND_NONE, hence the minus one. A
	// new kind without a row stops the test here.
	ASSERT_EQ(g_asSlotKinds.size(), HWASM_SLOT_KIND_COUNT - 1U);
	for (const auto &sKind : g_asSlotKinds) {
		// The range runs well past 14, the highest bank in the table, so unknown banks are tried
		// too.
		for (ZEL_UINT32 uBank = 0; uBank < 40; uBank++) {
			auto it = sKind.second.find(uBank);
			// A missing bank means -1, which differs from a limit of 0: kind 14 takes bank 3 at
			// offset 0 alone, while kind 1 does not take bank 3 at all.
			ZEL_INT32 iExpected = it == sKind.second.end() ? -1 : it->second;
			EXPECT_EQ(HwAsm_SlotMaxOffset(sKind.first, uBank), iExpected) << "kind " << sKind.first << " bank " << uBank;
			EXPECT_EQ(g_apfnHwAsmSlotMaxOffset[sKind.first](uBank), iExpected);
		}
		// Calls the entry directly with the largest bank number, so each function has to handle
		// out-of-range banks by itself.
		EXPECT_EQ(g_apfnHwAsmSlotMaxOffset[sKind.first](0xFFFFFFFFU), -1);
	}
	for (ZEL_UINT32 uBank = 0; uBank < ISA_REGISTER_BANK_COUNT; uBank++) {
		EXPECT_EQ(HwAsm_SlotMaxOffset(HWASM_SLOT_KIND_NONE, uBank), -1);
		// HWASM_SLOT_KIND_COUNT is one past the last kind, so it is tried through the function and
		// not used as an index into the table. HWASM_SLOT_KIND_NONE does have a callable entry,
		// which answers -1 for each bank.
		EXPECT_EQ(HwAsm_SlotMaxOffset(HWASM_SLOT_KIND_COUNT, uBank), -1);
		EXPECT_EQ(g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_NONE](uBank), -1);
	}
}

// Sets 0 to 131 are 132 sets, and at three components each that gives 396 components, numbered 0
// to 395. So HwAsm_SlotMaxOffset answers 395 where HwAsm_SlotStoredLimit answers 131.
TEST(HwAsmSlotLimits, KindThirtyFiveCountsCoefficientComponents)
{
	EXPECT_EQ(HwAsm_SlotMaxOffset(HWASM_SLOT_KIND_35, HWASM_COEFFICIENT_BANK), 395);
	// The hardware slot itself stores 131 coefficient sets...
	EXPECT_EQ(HwAsm_SlotStoredLimit(HWASM_SLOT_KIND_35, HWASM_COEFFICIENT_BANK), 131);
	// ...but the query never answers in hardware numbering.
	for (ZEL_UINT32 uBank = 0; uBank < 64; uBank++) {
		EXPECT_NE(HwAsm_SlotMaxOffset(HWASM_SLOT_KIND_35, uBank), 131) << uBank;
	}
	// No other kind is scaled.
	EXPECT_EQ(HwAsm_SlotMaxOffset(HWASM_SLOT_KIND_25, HWASM_COEFFICIENT_BANK), 131);
}

// The largest offset per bank of every operand, as the field check applies it.
struct OperandLimits {
	// Together with pszField this names the operand, since names such as SRC0_REG recur in many
	// groups with different limits.
	ZEL_UINT32 uInstType;
	// Looked up by name in the group's field table, so it must match the spelling there exactly.
	const char *pszField;
	// Limits as the slot stores them, so bank 6 of the MOV group's SRC0_REG is 131 here although
	// the table of kinds above gives 395 for kind 35.
	BankLimits sLimits;
};

// One row for each operand, in any order, because rows are found by name. Rows that look alike can
// differ in one number: SRC2_REG takes bank 4 up to 127 in the INT group but up to 255 in the BIT
// group.
const OperandLimits g_asOperandLimits[] = {
	{ISA_FOP, "DST0_REG", {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}}},
	{ISA_FOP, "DST1_REG", {{0, 0}, {1, 7}}},
	{ISA_FOP, "SRC0_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_FOP, "SRC1_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_FOP, "SRC2_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_UDOT8, "DST0_REG", {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}}},
	{ISA_UDOT8, "DST1_REG", {{0, 0}, {1, 7}}},
	{ISA_UDOT8, "SRC0_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_UDOT8, "SRC1_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_UDOT8, "SRC2_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}}},
	{ISA_INT, "DST0_REG", {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_INT, "DST1_REG", {{0, 0}, {1, 7}, {2, 15}, {13, 0}}},
	{ISA_INT, "SRC0_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}, {10, 59}}},
	{ISA_INT, "SRC1_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}, {10, 59}}},
	{ISA_INT, "SRC2_REG", {{1, 7}, {2, 15}, {4, 127}, {5, 127}, {8, 127}, {10, 59}}},
	{ISA_INT, "SRC3_REG", {{1, 7}, {2, 15}, {8, 0}}},
	{ISA_BIT, "DST0_REG", {{0, 0}, {1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_BIT, "DST1_REG", {{0, 0}, {1, 7}, {2, 15}, {13, 0}}},
	{ISA_BIT, "SRC0_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}, {10, 59}}},
	{ISA_BIT, "SRC1_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {8, 127}, {10, 59}}},
	{ISA_BIT, "SRC2_REG", {{1, 7}, {2, 15}, {4, 255}, {5, 127}, {8, 127}, {10, 59}}},
	{ISA_BIT, "SRC3_REG", {{1, 7}, {2, 15}, {8, 0}}},
	{ISA_MOV, "SRC0_REG", {{4, 255}, {5, 127}, {6, 131}, {7, 511}, {9, 1023}, {11, 0}}},
	{ISA_MOV, "DST0_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {6, 131}, {9, 1023}, {11, 0}}},
	{ISA_MOV, "OPND0_REG", {{0, 0}, {4, 255}, {12, 28671}}},
	{ISA_MOV, "SRC1_REG", {{2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 1023}}},
	{ISA_MOV, "SRC2_REG", {{2, 15}, {7, 511}, {12, 255}}},
	{ISA_MOV, "SRC3_REG", {{2, 15}, {7, 511}, {12, 63}}},
	{ISA_ITR, "SRC0_REG", {{0, 0}, {6, 131}}},
	{ISA_ITR, "SRC1_REG", {{0, 0}, {2, 15}}},
	{ISA_ITR, "OPND0_REG", {{6, 131}}},
	{ISA_ITR, "SRC2_REG", {{0, 0}, {2, 15}}},
	{ISA_ITR, "OPND1_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_ITR, "SRC3_REG", {{0, 0}, {7, 511}}},
	{ISA_ITR, "OPND2_REG", {{0, 0}, {7, 511}}},
	{ISA_DMA, "SRC0_REG", {{0, 0}, {4, 255}, {5, 127}, {7, 511}, {9, 1023}}},
	{ISA_DMA, "SRC1_REG", {{0, 0}, {2, 15}}},
	{ISA_DMA, "SRC2_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {14, 0}}},
	{ISA_DMA, "OPND0_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_DMA, "DST0_REG", {{0, 0}, {3, 0}, {4, 255}, {5, 127}, {7, 511}, {9, 1023}}},
	{ISA_DMA, "BL_Y", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 2047}}},
	{ISA_DMA, "SRC3_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 2047}}},
	{ISA_DMA, "SRC4_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 2047}}},
	{ISA_DMA, "SRC5_REG", {{0, 0}, {2, 15}, {7, 511}}},
	{ISA_EMIT, "SRC0_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}, {12, 255}}},
	{ISA_EMIT, "SRC1_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_EMIT, "OPND0_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_POUTW, "SRC0_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_POUTW, "SRC1_REG", {{0, 0}, {2, 15}, {7, 511}}},
	{ISA_POUTW, "OPND0_REG", {{3, 31}}},
	{ISA_POUTR, "OPND0_REG", {{4, 255}, {5, 127}}},
	{ISA_POUTR, "OPND1_REG", {{3, 31}}},
	{ISA_SMP, "OPND0_REG", {{4, 255}, {5, 127}}},
	{ISA_SMP, "SRC0_REG", {{2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_SMP, "SRC1_REG", {{4, 255}, {5, 127}, {12, 1023}}},
	{ISA_SMP, "SRC2_REG", {{2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_SMP, "SRC3_REG", {{4, 255}, {5, 127}, {12, 1023}}},
	{ISA_SMP, "SRC4_REG", {{0, 0}, {2, 15}, {7, 511}}},
	{ISA_SMP, "OPND1_REG", {{4, 255}, {5, 127}}},
	{ISA_SFU, "OPND0_REG", {{2, 15}, {4, 255}, {5, 127}}},
	{ISA_SFU, "OPND1_REG", {{2, 15}, {4, 255}, {5, 127}}},
	{ISA_CTRL, "DST_REG", {{2, 15}}},
	{ISA_GTA, "OPND0_REG", {{4, 255}, {5, 127}}},
	{ISA_GTA, "SRC0_REG", {{0, 0}, {2, 15}, {4, 255}, {5, 127}, {7, 511}}},
	{ISA_GTA, "SRC1_REG", {{0, 0}, {4, 255}, {5, 127}, {12, 1023}}},
	{ISA_GTA, "OPND1_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_LMATOM, "OPND0_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_LMATOM, "OPND1_REG", {{9, 1023}}},
	{ISA_LMATOM, "OPND2_REG", {{0, 0}, {4, 255}, {5, 127}}},
	{ISA_LMATOM, "OPND3_REG", {{0, 0}, {4, 255}, {5, 127}}},
};

// Follows the path from an operand's name to its field word, from there to its slot kind, and from
// the kind to a limit for each bank. A wrong kind assigned to an operand shows up here even when
// the kinds themselves answer correctly.
TEST(HwAsmSlotLimits, EveryOperandSlotAnswersThroughItsKind)
{
	size_t uOperands = 0;
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		for (ZEL_UINT32 f = 0; f < g_asHwAsmGroups[t].uFieldCount; f++) {
			// The comparison adds 1 for an operand and 0 for other fields.
			uOperands += g_asHwAsmGroups[t].psFields[f].eKind == HWASM_FIELD_KIND_OPERAND;
		}
	}
	// An operand added to a group without a row in the table above makes the counts differ. The
	// rows are still checked after such a failure.
	EXPECT_EQ(uOperands, std::size(g_asOperandLimits));

	for (const OperandLimits &c : g_asOperandLimits) {
		const HWASM_FIELD *psField = FindField(c.uInstType, c.pszField);
		// This has to stop the test, because the next line reads uWord through the pointer.
		ASSERT_NE(psField, nullptr) << c.pszField;
		HWASM_SLOT_KIND eKind = HwAsm_GetOperandSlotKind(c.uInstType, psField->uWord);
		EXPECT_NE(eKind, HWASM_SLOT_KIND_NONE);
		for (ZEL_UINT32 uBank = 0; uBank < ISA_REGISTER_BANK_COUNT; uBank++) {
			auto it = c.sLimits.find(uBank);
			ZEL_INT32 iExpected = it == c.sLimits.end() ? -1 : it->second;
			// Uses the stored limit and not HwAsm_SlotMaxOffset, in line with the numbering of the
			// table. The choice matters for kind 35, whose coefficient bank would answer 395
			// instead of 131.
			EXPECT_EQ(HwAsm_SlotStoredLimit(eKind, uBank), iExpected)
			    << g_asHwAsmGroups[c.uInstType].pszName << "." << c.pszField << " bank " << uBank;
		}
	}
	EXPECT_EQ(HwAsm_GetOperandSlotKind(ISA_MOV, ISA_FIELD_WORD(MOV, SRC0_REG)), HWASM_SLOT_KIND_35);
	// An operand is found by its first word alone. Plain fields, the fence and an operand's second
	// word, which holds the offset, all give HWASM_SLOT_KIND_NONE.
	EXPECT_EQ(HwAsm_GetOperandSlotKind(ISA_FOP, ISA_FIELD_WORD(FOP, PRED)), HWASM_SLOT_KIND_NONE);
	EXPECT_EQ(HwAsm_GetOperandSlotKind(ISA_FOP, ISA_FIELD_WORD(FOP, FENCE_SET)), HWASM_SLOT_KIND_NONE);
	EXPECT_EQ(HwAsm_GetOperandSlotKind(ISA_FOP, ISA_FIELD_WORD(FOP, SRC0_REG) + 1), HWASM_SLOT_KIND_NONE);
	// An instruction type past the last group must give HWASM_SLOT_KIND_NONE too, whatever the
	// word.
	EXPECT_EQ(HwAsm_GetOperandSlotKind(ISA_INST_TYPE_COUNT, 6), HWASM_SLOT_KIND_NONE);
}

} // namespace
