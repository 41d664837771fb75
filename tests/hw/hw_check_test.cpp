// The field check, the rules across fields and the checked entry points.
#include <gtest/gtest.h>

#include <functional>

#include "support/hw_decoder.h"

namespace {

// A fresh instruction of the group with a fence the group may set, so that
// only what a test changes can break a rule.
ISA_INST ValidInst(ZEL_UINT32 uInstType)
{
	ISA_INST sInst;
	HwAsm_InitISAInst(&sInst, uInstType);
	// This kind is not the mode that FENCE_SET stores: ISA_SMP is expected to pass with kind 2
	// here, while a stored mode of 2 is expected to give code 397 in the rules table.
	ZEL_UINT32 eKind = 2;
	if (uInstType == ISA_CTRL) {
		eKind = 0;
	}
	EXPECT_TRUE(HwAsm_SetSyncFields(&sInst, 0, 0, eKind, 0));
	if (uInstType == ISA_POUTW) {
		sInst.u.sPOUTWInst.SRC0_REG.eBank = 4;
	}
	if (uInstType == ISA_BIT) {
		// Form A: no second destination.
		sInst.u.sBITInst.VAL0 = 1;
	}
	// Both checks must accept the starting point, or a code seen later could come from here and
	// not from the change under test. A failure names the group number and lets the test go on.
	EXPECT_EQ(HwAsm_CheckFields(&sInst), 0U) << uInstType;
	EXPECT_EQ(HwAsm_CheckConstraints(&sInst), 0U) << uInstType;
	return sInst;
}

// Values just outside a field's range, with the field check's answer.
TEST(HwAsmCheckFields, EveryFieldRefusesValuesItCannotHold)
{
	// The loops follow the group and field tables themselves, so a field added to a table is
	// tested without a change here.
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		const ISA_INST sValid = ValidInst(t);
		for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
			const HWASM_FIELD &sField = sGroup.psFields[f];
			SCOPED_TRACE(std::string(sGroup.pszName) + "." + sField.pszName);
			std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asBad; // {word 0, word 1}
			switch (sField.eKind) {
			case HWASM_FIELD_KIND_FENCE:
				// The second word's limit depends on the first. Mode 0 takes numbers 0 and 1, mode
				// 1 takes 0 to 2, mode 2 takes only 0, and modes from 3 up are refused.
				asBad = {{3, 0}, {0xFFFFFFFF, 0}, {0, 2}, {1, 3}, {2, 1}};
				break;
			case HWASM_FIELD_KIND_OPERAND:
				asBad.push_back({sField.uHigh + 1, 0});
				asBad.push_back({0xFFFFFFFF, 0});
				// The values are unsigned: with uLow at 0 there is nothing below the range, and
				// the subtraction would wrap round to 0xFFFFFFFF.
				if (sField.uLow > 0) {
					asBad.push_back({sField.uLow - 1, 0});
				}
				// Each bank in range is tried with the first offset it cannot store. For SRC0_REG
				// of ISA_FOP, bank 7 has the limit 511, so {7, 512} must fail. A negative limit
				// means that the slot cannot address the bank at all, so offset 0 must already
				// fail, as with {3, 0}.
				for (ZEL_UINT32 b = sField.uLow; b <= sField.uHigh; b++) {
					ZEL_INT32 iLimit = HwAsm_SlotStoredLimit(sField.eSlotKind, b);
					asBad.push_back({b, iLimit < 0 ? 0U : static_cast<ZEL_UINT32>(iLimit) + 1U});
				}
				break;
			default:
				if (sField.bRangeChecked) {
					asBad.push_back({sField.uHigh + 1, 0});
					if (sField.uLow > 0) {
						asBad.push_back({sField.uLow - 1, 0});
					}
				}
				// A field of 3 bits holds 0 to 7, so 1 << 3 = 8 is its first bad value. The guard
				// also keeps the shift count below 32, since shifting a 32-bit value by 32 is
				// undefined.
				if (sField.uWidth < 32) {
					asBad.push_back({1U << sField.uWidth, 0});
				}
				asBad.push_back({0xFFFFFFFF, 0});
				// 0xFFFFFFFF was added above without a condition, but a full-width field with no
				// range of its own can hold it, so the list is emptied.
				if (sField.uWidth >= 32 && !sField.bRangeChecked) {
					asBad.clear(); // every value fits
				}
				break;
			}
			for (auto &sBad : asBad) {
				// Starting again from the valid copy keeps a single field wrong at a time, so the
				// code returned can be tied to that field.
				ISA_INST sInst = sValid;
				HwAsm_SetWord(&sInst, sField.uWord, sBad.first);
				// Operand and fence fields take two consecutive words. For a one-word field the
				// next word may belong to another field, so it is left alone.
				if (sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE) {
					HwAsm_SetWord(&sInst, sField.uWord + 1, sBad.second);
				}
				EXPECT_EQ(HwAsm_CheckFields(&sInst), sField.uError) << sBad.first << " " << sBad.second;
			}
		}
	}
}

TEST(HwAsmCheckFields, CodesOfTheFields)
{
	// uOffset is used only for operand and fence fields, where uValue is the bank or mode; for
	// other fields it is ignored. Pairs such as offsets 511 and 512 pin both sides of a limit.
	struct {
		ZEL_UINT32 uInstType;
		const char *pszField;
		ZEL_UINT32 uValue;
		ZEL_UINT32 uOffset;
		ZEL_UINT32 uError; // 0: accepted
	} asCases[] = {
		{ISA_FOP, "PRED", 4, 0, 100},
		{ISA_FOP, "PRED", 3, 0, 0},
		{ISA_FOP, "FENCE_SET", 0, 2, 101},
		{ISA_FOP, "OP", 12, 0, 122},
		{ISA_FOP, "SRC0_REG", 0, 0, 109},     // bank below the slot's range
		{ISA_FOP, "SRC0_REG", 3, 0, 109},     // bank in range that the slot cannot address
		{ISA_FOP, "SRC0_REG", 7, 512, 109},
		{ISA_FOP, "SRC0_REG", 7, 511, 0},
		{ISA_INT, "SRC2_REG", 4, 128, 151},   // a narrower temporary range in this slot
		{ISA_INT, "SRC2_REG", 5, 127, 0},
		{ISA_MOV, "SRC0_REG", 6, 131, 0},
		{ISA_MOV, "SRC0_REG", 6, 132, 201},   // stored limit, not the compiler's 395
		{ISA_MOV, "OPND0_REG", 12, 28671, 0},
		{ISA_MOV, "OPND0_REG", 12, 28672, 205},
		{ISA_ITR, "VAL2", 1, 0, 226},
		{ISA_DMA, "BL_Y", 12, 2048, 241},
		{ISA_SMP, "VAL12", 1, 0, 316},
		{ISA_SMP, "VAL13", 4, 0, 316},
		{ISA_CND, "VAL7", 2047, 0, 0},
		{ISA_CND, "VAL7", 2048, 0, 353},
		{ISA_CTRL, "DST_REG", 2, 16, 334},
		{ISA_CTRL, "DST_REG", 4, 0, 334},
		{ISA_LMATOM, "CTL1", 15, 0, 377},
		// Fields without a range of their own are bounded by what they store.
		{ISA_FOP, "SAT", 2, 0, 107},
		{ISA_FOP, "DESCHED_WAIT", 8, 0, 102},
		{ISA_FOP, "STALL_WAIT", 4, 0, 103},
		{ISA_BIT, "VAL0", 2, 0, 188},
		{ISA_BIT, "LOGIC_TABLE", 0xFFFFFFFF, 0, 0},
		{ISA_CTRL, "VAL2", 0x3FFFF, 0, 0},
		{ISA_CTRL, "VAL2", 0x40000, 0, 336},
		{ISA_CTRL, "VAL4", 16, 0, 337},
		{ISA_CTRL, "IMM32", 0xFFFFFFFF, 0, 0},
		{ISA_CND, "VAL1", 8, 0, 349},
		{ISA_CND, "VAL2", 2, 0, 350},
		{ISA_CND, "VAL4", 8, 0, 351},
		{ISA_CND, "VAL5", 2, 0, 352},
		{ISA_INT, "RESULT_MASK", 16, 0, 169},
	};
	for (auto &c : asCases) {
		ISA_INST sInst = ValidInst(c.uInstType);
		const HWASM_FIELD *psField = FindField(c.uInstType, c.pszField);
		// A misspelt field name ends the test here, before the null pointer is used below.
		ASSERT_NE(psField, nullptr) << c.pszField;
		HwAsm_SetWord(&sInst, psField->uWord, c.uValue);
		if (psField->eKind == HWASM_FIELD_KIND_OPERAND || psField->eKind == HWASM_FIELD_KIND_FENCE) {
			HwAsm_SetWord(&sInst, psField->uWord + 1, c.uOffset);
		}
		EXPECT_EQ(HwAsm_CheckFields(&sInst), c.uError)
		    << g_asHwAsmGroups[c.uInstType].pszName << "." << c.pszField << " " << c.uValue << " " << c.uOffset;
	}
}

TEST(HwAsmCheckFields, FirstFieldInRecordOrderWins)
{
	ISA_INST sInst = ValidInst(ISA_FOP);
	// Two fields are wrong at once and one code comes back. Adding a bad PRED then changes the
	// answer to 100 although the first two are still wrong, because PRED comes earlier in the
	// record.
	sInst.u.sFOPInst.TST_OP1 = 4;
	sInst.u.sFOPInst.SRC1_HALF = 3;
	EXPECT_EQ(HwAsm_CheckFields(&sInst), 114U);
	sInst.u.sFOPInst.PRED = 9;
	EXPECT_EQ(HwAsm_CheckFields(&sInst), 100U);

	ISA_INST sBad;
	// A type past the last group has no fields to refuse, so this check answers 0. Refusing such a
	// type is left to the constraint check, which gives 378.
	HwAsm_InitISAInst(&sBad, ISA_INST_TYPE_COUNT);
	EXPECT_EQ(HwAsm_CheckFields(&sBad), 0U);
}

// One row per rule across fields: the change that breaks it and its code.
struct RuleCase {
	const char *pszRule;
	ZEL_UINT32 uInstType;
	// Applied to a fresh instruction for each row. It must leave each field within its own range,
	// because the test stops at a row that the field check refuses.
	std::function<void(ISA_INST &)> fnBreak;
	// 0 marks a row whose change must be accepted by both checks and encoded.
	ZEL_UINT32 uError;
};

ISA_OPERAND Op(ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{eBank, uOffset};
}

ISA_FENCE_SET Fence(ZEL_UINT32 eMode, ZEL_UINT32 uNumber)
{
	// Mode 0 sets the stall counter with the given number. Mode 2 sets no fence, which is why a
	// sample with Fence(2, 0) is refused.
	return ISA_FENCE_SET{eMode, uNumber};
}

// A DMA instruction of operation uOp that meets every rule of that operation.
void DMAOp(ISA_INST &s, ZEL_UINT32 uOp)
{
	ISA_DMA_INST &d = s.u.sDMAInst;
	// CTL0 and five operands are overwritten here, so a row calls this first and makes its own
	// change afterwards.
	d.CTL0 = uOp;
	d.BL_Y = Op(ISA_REGISTER_BANK_IMM, 1);
	d.SRC4_REG = Op(ISA_REGISTER_BANK_NONE, 0);
	// The data size starts at 8 for operation 7 and at 4 for the others. The rows for code 388
	// depend on this: operation 6 breaks when raised to 8, and operation 7 breaks at 8 once CTL2
	// is 3, where the accepted row uses 16.
	d.SRC3_REG = Op(ISA_REGISTER_BANK_IMM, uOp == 7 ? 8 : 4);
	d.OPND0_REG = Op(4, 0);
	d.SRC2_REG = Op(5, 0);
}

// Rows do not depend on each other's order. Several refusals have an accepted counterpart near the
// end of the table that shows where the rule stops, so a changed limit usually needs both rows
// changed.
const RuleCase g_asRules[] = {
	{"no synchronisation fields", 16, [](ISA_INST &) {}, 378},
	{"deschedule wait outside OP 10", ISA_CTRL, [](ISA_INST &s) { s.u.sCTRLInst.DESCHED_WAIT = 1; }, 380},
	{"wait on the own stall counter", ISA_FOP,
	 [](ISA_INST &s) {
		 s.u.sFOPInst.FENCE_SET = Fence(0, 1);
		 // STALL_WAIT is a bit mask over the counters. The fence sets counter 1, whose bit is 1 <<
		 // 1 = 2, so the instruction would wait on the counter it sets itself.
		 s.u.sFOPInst.STALL_WAIT = 2;
	 },
	 381},
	{"odd shared base", ISA_DMA, [](ISA_INST &s) { s.u.sDMAInst.SRC2_REG = Op(7, 1); }, 382},
	{"local atomic predicated", ISA_LMATOM,
	 [](ISA_INST &s) {
		 s.u.sLMATOMInst.CTL0 = 1;
		 s.u.sLMATOMInst.PRED = 2;
	 },
	 384},
	{"phase or end under a condition", ISA_CTRL,
	 [](ISA_INST &s) {
		 s.u.sCTRLInst.OP = 12;
		 s.u.sCTRLInst.BCC = 1;
	 },
	 385},
	{"atomic data size", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 6);
		 s.u.sDMAInst.SRC3_REG = Op(ISA_REGISTER_BANK_IMM, 8);
	 },
	 388},
	{"atomic data size of operation 3", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 7);
		 s.u.sDMAInst.CTL2 = 3;
	 },
	 388},
	{"tiled store data size", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 9);
		 s.u.sDMAInst.SRC3_REG = Op(ISA_REGISTER_BANK_IMM, 16);
	 },
	 388},
	{"single burst", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 10);
		 s.u.sDMAInst.BL_Y = Op(ISA_REGISTER_BANK_IMM, 2);
	 },
	 389},
	{"no fourth source", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 9);
		 // DMAOp left this source in the bank for no operand; giving it a real bank is the whole
		 // change.
		 s.u.sDMAInst.SRC4_REG = Op(7, 0);
	 },
	 390},
	{"stall counter from the pixel output", ISA_POUTR, [](ISA_INST &s) { s.u.sPOUTRInst.FENCE_SET = Fence(0, 0); },
	 391},
	{"stall counter from a plain load", ISA_DMA,
	 [](ISA_INST &s) {
		 s.u.sDMAInst.CTL0 = 5;
		 s.u.sDMAInst.FENCE_SET = Fence(0, 0);
	 },
	 391},
	{"stall counter from an emit", ISA_EMIT,
	 [](ISA_INST &s) {
		 // 11 is the last operation refused a stall counter; the accepted row uses 12.
		 s.u.sEMITInst.CTL0 = 11;
		 s.u.sEMITInst.FENCE_SET = Fence(0, 1);
	 },
	 391},
	{"emit predicated", ISA_EMIT,
	 [](ISA_INST &s) {
		 s.u.sEMITInst.CTL0 = 3;
		 s.u.sEMITInst.PRED = 1;
	 },
	 392},
	{"link on a relative branch", ISA_CTRL,
	 [](ISA_INST &s) {
		 s.u.sCTRLInst.OP = 2;
		 s.u.sCTRLInst.LINK = 1;
	 },
	 393},
	{"two internal destinations", ISA_FOP,
	 [](ISA_INST &s) {
		 s.u.sFOPInst.DST0_REG = Op(1, 0);
		 s.u.sFOPInst.DST1_REG = Op(1, 1);
	 },
	 394},
	{"two internal destinations (dot product)", ISA_UDOT8,
	 [](ISA_INST &s) {
		 s.u.sUDOT8Inst.DST0_REG = Op(1, 2);
		 s.u.sUDOT8Inst.DST1_REG = Op(1, 3);
	 },
	 394},
	{"blend source alignment", ISA_POUTW, [](ISA_INST &s) { s.u.sPOUTWInst.SRC1_REG = Op(7, 7); }, 395},
	{"no second source", ISA_POUTW,
	 [](ISA_INST &s) {
		 s.u.sPOUTWInst.CTL0 = 1;
		 s.u.sPOUTWInst.SRC1_REG = Op(2, 0);
	 },
	 396},
	{"no second source (store)", ISA_POUTW,
	 [](ISA_INST &s) {
		 s.u.sPOUTWInst.CTL0 = 2;
		 s.u.sPOUTWInst.SRC0_REG = Op(2, 0);
		 s.u.sPOUTWInst.SRC1_REG = Op(7, 0);
	 },
	 396},
	{"sample without a fence", ISA_SMP, [](ISA_INST &s) { s.u.sSMPInst.FENCE_SET = Fence(2, 0); }, 397},
	{"emit source bank", ISA_EMIT,
	 [](ISA_INST &s) {
		 s.u.sEMITInst.CTL0 = 20;
		 s.u.sEMITInst.SRC0_REG = Op(4, 0);
	 },
	 398},
	{"half-precision operands", ISA_FOP,
	 [](ISA_INST &s) {
		 s.u.sFOPInst.OP = 4;
		 s.u.sFOPInst.DST0_HALF = 2;
		 s.u.sFOPInst.SRC0_HALF = 1;
	 },
	 399},
	{"shared fifth source alignment", ISA_DMA, [](ISA_INST &s) { s.u.sDMAInst.SRC5_REG = Op(7, 6); }, 400},
	{"slot fifth source", ISA_DMA, [](ISA_INST &s) { s.u.sDMAInst.SRC5_REG = Op(2, 2); }, 401},
	{"output source bank", ISA_POUTW, [](ISA_INST &s) { s.u.sPOUTWInst.SRC0_REG = Op(7, 0); }, 404},
	{"store source bank", ISA_POUTW,
	 [](ISA_INST &s) {
		 s.u.sPOUTWInst.CTL0 = 3;
		 s.u.sPOUTWInst.SRC0_REG = Op(5, 0);
		 s.u.sPOUTWInst.SRC1_REG = Op(0, 0);
	 },
	 404},
	{"store source alignment", ISA_POUTW,
	 [](ISA_INST &s) {
		 // Bank 7 is allowed for a store, unlike in the output row that gives 404, but offset 2
		 // breaks the alignment and gives 405.
		 s.u.sPOUTWInst.CTL0 = 3;
		 s.u.sPOUTWInst.SRC0_REG = Op(7, 2);
		 s.u.sPOUTWInst.SRC1_REG = Op(0, 0);
	 },
	 405},
	{"upper register of a pair", ISA_INT,
	 [](ISA_INST &s) {
		 s.u.sINTInst.DST0_REG = Op(7, 0);
		 s.u.sINTInst.DST1_REG = Op(13, 0);
	 },
	 406},
	{"upper register of a pair (bitwise)", ISA_BIT,
	 [](ISA_INST &s) {
		 s.u.sBITInst.DST0_REG = Op(2, 0);
		 s.u.sBITInst.DST1_REG = Op(13, 0);
	 },
	 406},
	{"texel store base", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 10);
		 s.u.sDMAInst.SRC2_REG = Op(7, 0);
	 },
	 407},
	{"tiled store offset", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 9);
		 s.u.sDMAInst.OPND0_REG = Op(0, 0);
	 },
	 408},
	{"sample sources 0 and 1", ISA_SMP,
	 [](ISA_INST &s) {
		 // The rule concerns the two sources as a pair, so both are set. Banks 4 and 4, used in
		 // the ordering test below, give the same 409.
		 s.u.sSMPInst.SRC0_REG = Op(4, 0);
		 s.u.sSMPInst.SRC1_REG = Op(5, 0);
	 },
	 409},
	{"sample sources 2 and 3", ISA_SMP,
	 [](ISA_INST &s) {
		 s.u.sSMPInst.SRC2_REG = Op(5, 0);
		 s.u.sSMPInst.SRC3_REG = Op(4, 0);
	 },
	 410},
	{"texture address sources", ISA_GTA,
	 [](ISA_INST &s) {
		 s.u.sGTAInst.SRC0_REG = Op(4, 0);
		 s.u.sGTAInst.SRC1_REG = Op(4, 1);
	 },
	 411},
	{"move VAL1", ISA_MOV, [](ISA_INST &s) { s.u.sMOVInst.VAL1 = 1; }, 415},
	{"move CTL2", ISA_MOV, [](ISA_INST &s) { s.u.sMOVInst.CTL2 = 1; }, 415},
	// The rules hold where they should.
	{"deschedule wait on OP 10", ISA_CTRL,
	 [](ISA_INST &s) {
		 s.u.sCTRLInst.OP = 10;
		 s.u.sCTRLInst.DESCHED_WAIT = 7;
	 },
	 0},
	{"every DMA operation with its rules met", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 7);
		 s.u.sDMAInst.CTL2 = 3;
		 s.u.sDMAInst.SRC3_REG = Op(ISA_REGISTER_BANK_IMM, 16);
		 s.u.sDMAInst.FENCE_SET = Fence(1, 2);
	 },
	 0},
	{"tiled store sets a stall counter", ISA_DMA,
	 [](ISA_INST &s) {
		 DMAOp(s, 9);
		 s.u.sDMAInst.SRC3_REG = Op(ISA_REGISTER_BANK_IMM, 8);
		 s.u.sDMAInst.FENCE_SET = Fence(0, 1);
		 // Mask 1 waits on counter 0 while the fence sets counter 1, so the rule against waiting
		 // on the own counter holds.
		 s.u.sDMAInst.STALL_WAIT = 1;
	 },
	 0},
	{"emit beyond 11 sets a stall counter", ISA_EMIT,
	 [](ISA_INST &s) {
		 s.u.sEMITInst.CTL0 = 12;
		 // Neither the ban on a predicate nor the ban on a stall counter reaches operation 12, so
		 // this row tests the end of both rules together.
		 s.u.sEMITInst.PRED = 3;
		 s.u.sEMITInst.FENCE_SET = Fence(0, 0);
	 },
	 0},
	{"full-precision FOP operands", ISA_FOP,
	 [](ISA_INST &s) {
		 s.u.sFOPInst.OP = 6;
		 s.u.sFOPInst.DST0_HALF = 2;
		 s.u.sFOPInst.SRC0_HALF = 2;
	 },
	 0},
	{"CND sets a stall counter", ISA_CND, [](ISA_INST &s) { s.u.sCNDInst.FENCE_SET = Fence(0, 1); }, 0},
};

TEST(HwAsmCheckConstraints, EachRuleGivesItsCode)
{
	for (const RuleCase &c : g_asRules) {
		SCOPED_TRACE(c.pszRule);
		ISA_INST sInst;
		// The row with type 16 has no group behind it, and the checks inside ValidInst would fail
		// for it, so it is only initialised.
		if (c.uInstType < ISA_INST_TYPE_COUNT) {
			sInst = ValidInst(c.uInstType);
		} else {
			HwAsm_InitISAInst(&sInst, c.uInstType);
		}
		c.fnBreak(sInst);
		// HwAsm_EncodeISAInstToDwords runs the field check before the rules, so a bad field would
		// hide the code that the row is about.
		ASSERT_EQ(HwAsm_CheckFields(&sInst), 0U) << "the row must break a rule, not a field";
		EXPECT_EQ(HwAsm_CheckConstraints(&sInst), c.uError);

		// Both entry points report it, and write nothing.
		ZEL_UINT32 auOut[HWASM_MAX_DWORDS] = {7, 7, 7, 7};
		// 99 and the sevens in auOut are markers: after a refusal they must still be there. The
		// one buffer serves both calls, so its final check covers both.
		ZEL_UINT32 uCount = 99;
		ZEL_UINT32 uError = HwAsm_EncodeInst(&sInst, 0, auOut, &uCount);
		EXPECT_EQ(uError, c.uError);
		ZEL_UINT32 uError2 = 99;
		// This entry point returns the dword count, or -1 on refusal, and passes the code through
		// the pointer; HwAsm_EncodeInst does the reverse. On success the 99 in uError2 must be
		// replaced by 0.
		ZEL_INT32 iCount = HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError2);
		EXPECT_EQ(uError2, c.uError);
		if (c.uError != 0) {
			EXPECT_EQ(iCount, -1);
			EXPECT_EQ(uCount, 99U);
			EXPECT_EQ(auOut[0], 7U);
		} else {
			EXPECT_GT(iCount, 0);
			EXPECT_EQ(uCount, static_cast<ZEL_UINT32>(iCount));
		}
	}
}

TEST(HwAsmCheckConstraints, GroupRulesComeBeforeFenceRules)
{
	// A sample without a fence and with both coordinate sources in temporaries.
	ISA_INST sSmp = ValidInst(ISA_SMP);
	sSmp.u.sSMPInst.FENCE_SET = Fence(2, 0);
	sSmp.u.sSMPInst.SRC0_REG = Op(4, 0);
	sSmp.u.sSMPInst.SRC1_REG = Op(4, 1);
	// The missing fence alone would give 397, so 409 shows that the rule on the sources is tested
	// first.
	EXPECT_EQ(HwAsm_CheckConstraints(&sSmp), 409U);

	// A pixel output that cannot set a stall counter and also waits on it:
	// the group's permission is checked before the counter.
	ISA_INST sOut = ValidInst(ISA_POUTR);
	sOut.u.sPOUTRInst.FENCE_SET = Fence(0, 1);
	// Mask 2 is the bit of counter 1, the one being set, which alone would give 381.
	sOut.u.sPOUTRInst.STALL_WAIT = 2;
	EXPECT_EQ(HwAsm_CheckConstraints(&sOut), 391U);

	// An emit that may not set a counter and is predicated.
	ISA_INST sEmit = ValidInst(ISA_EMIT);
	sEmit.u.sEMITInst.CTL0 = 2;
	sEmit.u.sEMITInst.PRED = 1;
	sEmit.u.sEMITInst.FENCE_SET = Fence(0, 0);
	// The stall counter alone would give 391, so the predicate rule is shown to come earlier.
	EXPECT_EQ(HwAsm_CheckConstraints(&sEmit), 392U);
}

TEST(HwAsmCheckConstraints, UncheckedFieldsDoNotUpsetTheRules)
{
	// The constraint check runs first in HwAsm_EncodeInst, on raw values.
	ISA_INST sInst = ValidInst(ISA_FOP);
	// The all-ones mask has a bit for each counter that exists, but this number names no counter,
	// so the rule on the own counter must not match or shift by it. The field check that follows
	// then refuses the fence with 101.
	sInst.u.sFOPInst.FENCE_SET = Fence(0, 0xFFFFFFFF);
	sInst.u.sFOPInst.STALL_WAIT = 0xFFFFFFFF;
	EXPECT_EQ(HwAsm_CheckConstraints(&sInst), 0U);
	ZEL_UINT32 auOut[HWASM_MAX_DWORDS];
	ZEL_UINT32 uCount = 0;
	EXPECT_EQ(HwAsm_EncodeInst(&sInst, 0, auOut, &uCount), 101U);
}

TEST(HwAsmEntryPoints, EachRunsItsChecksInItsOrder)
{
	// Out of range in a field and against a rule at once.
	ISA_INST sInst = ValidInst(ISA_SMP);
	sInst.u.sSMPInst.FENCE_SET = Fence(2, 0);
	// CTL1 is out of range and has code 301, while the missing fence breaks the rule with code
	// 397. The code returned therefore tells which check ran first: the rules in HwAsm_EncodeInst,
	// the fields in the two dword entry points.
	sInst.u.sSMPInst.CTL1 = 5;
	ZEL_UINT32 auOut[HWASM_MAX_DWORDS];
	ZEL_UINT32 uCount = 0;
	EXPECT_EQ(HwAsm_EncodeInst(&sInst, 0, auOut, &uCount), 397U);
	ZEL_UINT32 uError = 0;
	EXPECT_EQ(HwAsm_EncodeISAInstToDwords(&sInst, 0, auOut, &uError), -1);
	EXPECT_EQ(uError, 301U);

	ISA_INST_RECORD sRecord;
	HwAsm_InitInst(&sRecord, ISA_SMP);
	// The instruction is copied in after HwAsm_InitInst so that the initialisation does not
	// overwrite it.
	sRecord.sInst = sInst;
	EXPECT_EQ(HwAsm_EncodeInstToDwords(&sRecord, auOut, &uError), -1);
	EXPECT_EQ(uError, 301U);

	// A group without synchronisation fields passes the field check first.
	ISA_INST sBad;
	HwAsm_InitISAInst(&sBad, 40);
	// Both orders end in the same code here, because the field check finds nothing to refuse in
	// type 40 and the constraint check decides in either case.
	EXPECT_EQ(HwAsm_EncodeInst(&sBad, 0, auOut, &uCount), 378U);
	EXPECT_EQ(HwAsm_EncodeISAInstToDwords(&sBad, 0, auOut, &uError), -1);
	EXPECT_EQ(uError, 378U);
}

} // namespace
