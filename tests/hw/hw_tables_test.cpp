// The tables themselves: layout of the records, placement of the bits, and
// the default dwords that decide an instruction's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "support/hw_decoder.h"

namespace {

// Cross-checks the encoder's group, form, field and bit-run tables, then encodes default
// instructions to check how many dwords they take. A form's runs name a field by the word it
// starts at in the instruction record, which is how StoredBits and the last test get from fields
// to bits and back. Operand and fence fields take two such words, the bank or mode first and the
// offset after it, and store auBase of the first plus the second. The tables are read and never
// written, so the tests can run in any order.
bool IsTwoWordField(const HWASM_FIELD &sField)
{
	return sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE;
}

// Value bits of the field that the form stores, by value bit.
std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> StoredBits(const HWASM_FORM &sForm, const HWASM_FIELD &sField)
{
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asBits; // {value bit, dword * 32 + bit}
	for (ZEL_UINT32 r = 0; r < sForm.uRunCount; r++) {
		const HWASM_BIT_RUN &sRun = sForm.psRuns[r];
		if (sRun.uWord == sField.uWord) {
			for (ZEL_UINT32 b = sRun.uFirstBit; b <= sRun.uLastBit; b++) {
				// Value bit b lies b - uFirstBit places above the start of the run. A run at dword
				// 1, bit 4, holding value bits 8 to 12, puts value bit 10 at 32 + 4 + 10 - 8 = 38,
				// which is bit 6 of dword 1.
				asBits.push_back({b, sRun.uDword * 32U + sRun.uDwordBit + b - sRun.uFirstBit});
			}
		}
	}
	return asBits;
}

TEST(HwAsmTables, FieldsFillTheirGroupRecordInOrder)
{
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		ZEL_UINT32 uWord = 1;
		for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
			EXPECT_EQ(sGroup.psFields[f].uWord, uWord) << sGroup.pszName << "." << sGroup.psFields[f].pszName;
			uWord += IsTwoWordField(sGroup.psFields[f]) ? 2 : 1;
		}
		// The counter ends one past the last word in use: an operand followed by a plain field
		// goes 1, 3, 4, and the group has 3 field words.
		EXPECT_EQ(uWord - 1, sGroup.uFieldWords) << sGroup.pszName;
		EXPECT_LE(sGroup.uFieldWords, ISA_INST_FIELD_WORDS);
		// The checks read the synchronisation fields at fixed words.
		if (t == ISA_CTRL) {
			EXPECT_EQ(FieldWord(t, "BCC"), 1U);
			EXPECT_EQ(FieldWord(t, "DESCHED_WAIT"), 2U);
			EXPECT_EQ(FieldWord(t, "STALL_WAIT"), 3U);
			EXPECT_EQ(FieldWord(t, "OP"), 4U);
		} else {
			EXPECT_EQ(FieldWord(t, "PRED"), 1U) << sGroup.pszName;
			EXPECT_EQ(FieldWord(t, "FENCE_SET"), 2U) << sGroup.pszName;
			EXPECT_EQ(FieldWord(t, "DESCHED_WAIT"), 4U) << sGroup.pszName;
			EXPECT_EQ(FieldWord(t, "STALL_WAIT"), 5U) << sGroup.pszName;
		}
	}
	// Together with the upper bound in the loop this makes the constant the exact size of the
	// largest record, with no slack.
	EXPECT_EQ(g_asHwAsmGroups[ISA_INT].uFieldWords, ISA_INST_FIELD_WORDS);
}

TEST(HwAsmTables, EveryDwordBitBelongsToOneFieldAtMost)
{
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		for (ZEL_UINT32 fo = 0; fo < sGroup.uFormCount; fo++) {
			const HWASM_FORM &sForm = sGroup.psForms[fo];
			SCOPED_TRACE(std::string(sGroup.pszName) + " form " + std::to_string(fo));
			std::set<ZEL_UINT32> sUsed;
			EXPECT_LT(sForm.uPattern, 1U << sForm.uPatternBits);
			for (ZEL_UINT32 r = 0; r < sForm.uRunCount; r++) {
				const HWASM_BIT_RUN &sRun = sForm.psRuns[r];
				// An inverted run would skip the bit loop below and pass its checks unseen, so the
				// order is tested on its own.
				EXPECT_LE(sRun.uFirstBit, sRun.uLastBit);
				EXPECT_LT(sRun.uDword, sForm.uDwords);
				for (ZEL_UINT32 b = sRun.uFirstBit; b <= sRun.uLastBit; b++) {
					ZEL_UINT32 uBit = sRun.uDwordBit + b - sRun.uFirstBit;
					EXPECT_LT(uBit, 31U) << "bit 31 marks the last dword";
					// The pattern takes the low uPatternBits bits of dword 0, and a field stored
					// there would change which form the dword names.
					EXPECT_FALSE(sRun.uDword == 0 && uBit < sForm.uPatternBits) << "pattern bit " << uBit;
					EXPECT_TRUE(sUsed.insert(sRun.uDword * 32U + uBit).second)
					    << "W" << unsigned(sRun.uDword) << "." << uBit << " used twice";
				}
			}
			// The defaults leave the last-dword mark to the encoder, which sets it on whichever
			// dword ends the instruction. Dwords past the form are zero because longer requests
			// are padded with zeros.
			for (ZEL_UINT32 d = 1; d < HWASM_MAX_DWORDS; d++) {
				EXPECT_EQ(sForm.auDefault[d] & HWASM_LAST_DWORD_BIT, 0U);
				if (d >= sForm.uDwords) {
					EXPECT_EQ(sForm.auDefault[d], 0U);
				}
			}
		}
	}
}

TEST(HwAsmTables, EveryStoredValueFitsItsField)
{
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
			const HWASM_FIELD &sField = sGroup.psFields[f];
			SCOPED_TRACE(std::string(sGroup.pszName) + "." + sField.pszName);
			ZEL_UINT32 uWidest = 0;
			for (ZEL_UINT32 fo = 0; fo < sGroup.uFormCount; fo++) {
				auto asBits = StoredBits(sGroup.psForms[fo], sField);
				// Each form stores value bits 0 to n-1, each once.
				std::set<ZEL_UINT32> sValueBits;
				for (auto &sBit : asBits) {
					sValueBits.insert(sBit.first);
				}
				EXPECT_EQ(sValueBits.size(), asBits.size());
				if (!asBits.empty()) {
					// With no duplicates, a highest bit of n - 1 among n bits leaves no gap: bits
					// 0, 1 and 3 give 3 + 1 = 4 against a count of 3.
					EXPECT_EQ(*sValueBits.rbegin() + 1U, asBits.size());
				}
				ZEL_UINT32 uBits = static_cast<ZEL_UINT32>(asBits.size());
				uWidest = std::max(uWidest, uBits);
				// A form that does not store this field has no bits to hold a value, so the range
				// checks below do not apply to it.
				if (uBits == 0) {
					continue;
				}
				if (sField.eKind == HWASM_FIELD_KIND_OPERAND) {
					// Every register of every accepted bank has a number of its own.
					std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asRanges;
					for (ZEL_UINT32 b = 0; b < ISA_REGISTER_BANK_COUNT; b++) {
						ZEL_INT32 iLimit = HwAsm_SlotStoredLimit(sField.eSlotKind, b);
						if (iLimit < 0) {
							continue;
						}
						// One direction only: an accepted bank lies within uLow to uHigh, but a
						// bank in that range may still be refused by the slot.
						EXPECT_TRUE(b >= sField.uLow && b <= sField.uHigh) << "bank " << b;
						// Added in 64 bits so that a large base cannot wrap round and pass the
						// check.
						ZEL_UINT64 uLast = ZEL_UINT64(sField.auBase[b]) + ZEL_UINT64(iLimit);
						EXPECT_LT(uLast, 1ULL << uBits) << "bank " << b;
						asRanges.push_back({sField.auBase[b], static_cast<ZEL_UINT32>(uLast)});
					}
					std::sort(asRanges.begin(), asRanges.end());
					// Once sorted by first number, comparing neighbours is enough: 0 to 15
					// followed by 16 to 271 passes, while a second range starting at 15 fails.
					for (size_t i = 1; i < asRanges.size(); i++) {
						EXPECT_LT(asRanges[i - 1].second, asRanges[i].first) << "banks overlap";
					}
				} else if (sField.eKind == HWASM_FIELD_KIND_FENCE) {
					for (ZEL_UINT32 m = 0; m < HWASM_FENCE_MODE_COUNT; m++) {
						EXPECT_LT(sField.auBase[m] + g_auHwAsmFenceSetLimit[m], 1U << uBits);
					}
				} else if (sField.bRangeChecked) {
					EXPECT_LT(ZEL_UINT64(sField.uHigh), 1ULL << uBits);
				}
			}
			if (t == ISA_BIT && std::string(sField.pszName) == "VAL0") {
				// Stored by neither form; its bit 0 picks the form.
				EXPECT_EQ(uWidest, 0U);
				EXPECT_EQ(sField.uWidth, 1U);
			} else if (!(sField.bRangeChecked && sField.uHigh == 0)) {
				EXPECT_EQ(sField.uWidth, uWidest);
			}
			if (sField.eKind == HWASM_FIELD_KIND_OPERAND) {
				EXPECT_GE(HwAsm_SlotStoredLimit(sField.eSlotKind, sField.uInitial), 0) << "initial bank";
			}
		}
	}
}

TEST(HwAsmTables, ErrorCodesRiseInRecordOrder)
{
	// One below the first code, so the first field meets the plus-one rule like the others; the
	// count runs on across groups without a restart.
	ZEL_UINT32 uPrevious = WELKOASM_ERROR_FIRST_FIELD - 1;
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[t];
		for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
			ZEL_UINT32 uCode = sGroup.psFields[f].uError;
			// A must-be-zero field and the field after it share one code.
			EXPECT_TRUE(uCode == uPrevious + 1 || (uCode == uPrevious && f > 0 && sGroup.psFields[f - 1].uHigh == 0 &&
			                                                              sGroup.psFields[f - 1].bRangeChecked))
			    << sGroup.pszName << "." << sGroup.psFields[f].pszName << " " << uCode;
			uPrevious = uCode;
		}
	}
	EXPECT_EQ(uPrevious, WELKOASM_ERROR_LAST_FIELD);
}

TEST(HwAsmTables, DwordZeroNamesExactlyOneForm)
{
	std::vector<const HWASM_FORM *> apsForms;
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		for (ZEL_UINT32 fo = 0; fo < g_asHwAsmGroups[t].uFormCount; fo++) {
			apsForms.push_back(&g_asHwAsmGroups[t].psForms[fo]);
		}
	}
	for (size_t i = 0; i < apsForms.size(); i++) {
		for (size_t j = i + 1; j < apsForms.size(); j++) {
			// Two patterns clash when they agree on the bits of the shorter one, as a dword
			// matching the longer would match both. Pattern 1 in 2 bits clashes with pattern 5 in
			// 3 bits, since 5 & 3 = 1.
			ZEL_UINT32 uBits = std::min(apsForms[i]->uPatternBits, apsForms[j]->uPatternBits);
			ZEL_UINT32 uMask = (1U << uBits) - 1U;
			EXPECT_NE(apsForms[i]->uPattern & uMask, apsForms[j]->uPattern & uMask) << i << " " << j;
		}
	}
}

// The instruction whose later dwords equal their defaults takes one dword;
// a change in dword k makes it k + 1 long, a length request more.
struct FormCase {
	ZEL_UINT32 uInstType;
	ZEL_UINT32 uForm;
	ZEL_UINT32 uOneDword; // the whole encoding of the default instruction
	ZEL_UINT32 uLongest;
};

// Bit 31 is set in each uOneDword, because the single dword is also the last. ISA_BIT and ISA_CTRL
// have a row each for forms 0 and 1.
const FormCase g_asFormCases[] = {
	{ISA_FOP, 0, 0x80000001, 3},   {ISA_UDOT8, 0, 0x80000018, 3},  {ISA_INT, 0, 0x80000000, 4},
	{ISA_BIT, 0, 0x80000006, 4},   {ISA_BIT, 1, 0x80000038, 4},    {ISA_MOV, 0, 0x8000000A, 4},
	{ISA_ITR, 0, 0x8000000C, 3},   {ISA_DMA, 0, 0x8000000E, 4},    {ISA_EMIT, 0, 0x8000003A, 2},
	{ISA_POUTW, 0, 0x8000002A, 3}, {ISA_POUTR, 0, 0x8000002C, 1},  {ISA_SMP, 0, 0x8000003E, 4},
	{ISA_SFU, 0, 0x8000001A, 2},   {ISA_CTRL, 0, 0x8000001C, 3},   {ISA_CTRL, 1, 0x80000008, 1},
	{ISA_CND, 0, 0x8000001E, 2},   {ISA_GTA, 0, 0x8000003C, 2},    {ISA_LMATOM, 0, 0x80000028, 2},
};

TEST(HwAsmTables, DefaultDwordsAreDroppedAndChangesKeepTheirDword)
{
	for (const FormCase &c : g_asFormCases) {
		const HWASM_GROUP &sGroup = g_asHwAsmGroups[c.uInstType];
		const HWASM_FORM &sForm = sGroup.psForms[c.uForm];
		SCOPED_TRACE(std::string(sGroup.pszName) + " form " + std::to_string(c.uForm));
		ASSERT_EQ(sForm.uDwords, c.uLongest);
		DecodedInst sDefault = DecodeDefaultForm(c.uInstType, c.uForm);
		ASSERT_TRUE(sDefault.bOk) << sDefault.sWhy;

		ZEL_UINT32 auOut[HWASM_MAX_DWORDS] = {};
		ZEL_UINT32 uError = 99;
		ASSERT_EQ(HwAsm_Encode(&sDefault.sInst, 0, auOut, &uError), 1U);
		EXPECT_EQ(uError, WELKOASM_ERROR_SUCCESS);
		EXPECT_EQ(auOut[0], c.uOneDword);

		// Requests run past the form's own length too: a form of 1 dword asked for 3 gives 3, the
		// extra two filled with zeros.
		for (ZEL_UINT32 uHint = 0; uHint <= HWASM_MAX_DWORDS; uHint++) {
			ZEL_UINT32 uExpected = std::max(1U, uHint);
			ASSERT_EQ(HwAsm_Encode(&sDefault.sInst, uHint, auOut, &uError), uExpected);
			for (ZEL_UINT32 d = 1; d < uExpected; d++) {
				ZEL_UINT32 uContent = d < sForm.uDwords ? sForm.auDefault[d] : 0U;
				EXPECT_EQ(auOut[d] & ~HWASM_LAST_DWORD_BIT, uContent) << "hint " << uHint << " dword " << d;
			}
		}

		// Flip one stored bit of some value or code field in each later dword.
		for (ZEL_UINT32 d = 1; d < sForm.uDwords; d++) {
			bool bFlipped = false;
			for (ZEL_UINT32 r = 0; r < sForm.uRunCount && !bFlipped; r++) {
				const HWASM_BIT_RUN &sRun = sForm.psRuns[r];
				const HWASM_FIELD *psField = nullptr;
				for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
					if (sGroup.psFields[f].uWord == sRun.uWord) {
						psField = &sGroup.psFields[f];
					}
				}
				if (sRun.uDword != d) {
					continue;
				}
				// Flip the stored bit; an operand's offset moves its register number.
				ISA_INST sChanged = sDefault.sInst;
				// Flipping the run's lowest bit alters dword d and leaves the later ones at their
				// defaults, so the length has to be d + 1.
				ZEL_UINT32 uStored = HwAsm_FieldEncodedValue(&sChanged, psField) ^ (1U << sRun.uFirstBit);
				if (IsTwoWordField(*psField)) {
					ZEL_UINT32 uBase = psField->auBase[HwAsm_GetWord(&sChanged, sRun.uWord)];
					// The subtraction may wrap below the base; adding the base back gives the same
					// stored value, which the assertion after it confirms.
					HwAsm_SetWord(&sChanged, sRun.uWord + 1, uStored - uBase);
				} else {
					HwAsm_SetWord(&sChanged, sRun.uWord, uStored);
				}
				ASSERT_EQ(HwAsm_FieldEncodedValue(&sChanged, psField), uStored);
				for (ZEL_UINT32 uHint = 0; uHint <= HWASM_MAX_DWORDS; uHint++) {
					EXPECT_EQ(HwAsm_Encode(&sChanged, uHint, auOut, &uError), std::max(d + 1U, uHint))
					    << psField->pszName << " in dword " << d << ", hint " << uHint;
				}
				bFlipped = true;
			}
			EXPECT_TRUE(bFlipped) << "no field in dword " << d;
		}
	}
}

} // namespace
