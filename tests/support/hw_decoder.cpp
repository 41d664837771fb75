/*
 * Turns encoded hardware words back into ISA_INST values using the assembler's own form and field
 * tables, and makes random valid instructions to feed such round trips. DecodeInst settles the
 * length and the form and fills in absent dwords, then DecodeFull rejects stray bits and reads the
 * fields. DecodeProgram cuts a whole code buffer into instructions at the last-dword bit and
 * records their addresses, which CheckBranchTargets uses to judge branches. Decoding problems come
 * back as text, in sWhy or the error string, rather than failing the test directly.
 */
#include "support/hw_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

namespace {

// What a form implies for the fields it does not store.
struct ImpliedField {
	ZEL_UINT32 uInstType;
	ZEL_UINT32 uForm;
	const char *pszName;
	ZEL_UINT32 uValue;  // the value, or the bank of an operand
	ZEL_UINT32 uOffset; // operands only
};

// DecodeFull starts from a zeroed instruction, so a field that its form does not store and that
// has no row here decodes as 0. The ISA_CTRL rows must agree with the values Repair writes for
// that group, or random instructions meant for form 1 would not fit it.
const ImpliedField g_asImplied[] = {
	{ISA_BIT, 0, "DST1_REG", ISA_REGISTER_BANK_NONE, 0},
	{ISA_BIT, 0, "VAL0", 1, 0},
	{ISA_BIT, 0, "CTL12", 0, 0},
	{ISA_BIT, 1, "VAL0", 0, 0},
	{ISA_CTRL, 1, "BCC", 0, 0},
	{ISA_CTRL, 1, "OP", 5, 0},
	{ISA_CTRL, 1, "IMM32", 0, 0},
	{ISA_CTRL, 1, "DST_REG", 2, 0},
	{ISA_CTRL, 1, "LINK", 0, 0},
	{ISA_CTRL, 1, "VAL4", 0, 0},
	{ISA_CTRL, 1, "CTL1", 1, 0},
	{ISA_CTRL, 1, "CTL2", 0, 0},
	{ISA_CTRL, 1, "CTL3", 1, 0},
	{ISA_CTRL, 1, "VAL5", 0, 0},
	{ISA_CTRL, 1, "VAL6", 0, 0},
};

// A field may be spread over several bit runs; a single run naming its word is enough to count as
// stored.
bool FormStoresField(const HWASM_FORM &sForm, const HWASM_FIELD &sField)
{
	for (ZEL_UINT32 r = 0; r < sForm.uRunCount; r++) {
		if (sForm.psRuns[r].uWord == sField.uWord) {
			return true;
		}
	}
	return false;
}

// Splits a flat register number into bank and offset. Each bank covers its base up to base plus
// limit, both included: with base 64 and limit 31, number 70 gives offset 6 and number 96 belongs
// elsewhere. Banks are tried in ascending order and the first fit wins. For a fence field the mode
// plays the part of the bank.
bool DecodeOperand(const HWASM_FIELD &sField, ZEL_UINT32 uNumber, ZEL_UINT32 *peBank, ZEL_UINT32 *puOffset)
{
	if (sField.eKind == HWASM_FIELD_KIND_FENCE) {
		for (ZEL_UINT32 m = 0; m < HWASM_FENCE_MODE_COUNT; m++) {
			// The first comparison guards the unsigned subtraction, which would wrap for a number
			// below the base.
			if (uNumber >= sField.auBase[m] && uNumber - sField.auBase[m] <= g_auHwAsmFenceSetLimit[m]) {
				*peBank = m;
				*puOffset = uNumber - sField.auBase[m];
				return true;
			}
		}
		return false;
	}
	for (ZEL_UINT32 b = sField.uLow; b <= sField.uHigh; b++) {
		// A negative limit means the slot cannot hold this bank at all.
		ZEL_INT32 iLimit = HwAsm_SlotStoredLimit(sField.eSlotKind, b);
		if (iLimit >= 0 && uNumber >= sField.auBase[b] &&
		    uNumber - sField.auBase[b] <= static_cast<ZEL_UINT32>(iLimit)) {
			*peBank = b;
			*puOffset = uNumber - sField.auBase[b];
			return true;
		}
	}
	return false;
}

// Expects all four dwords filled in, defaults included. On a failure it returns early with sWhy
// set, before bOk becomes true.
DecodedInst DecodeFull(ZEL_UINT32 uInstType, ZEL_UINT32 uForm, const ZEL_UINT32 auFull[HWASM_MAX_DWORDS])
{
	DecodedInst sOut;
	const HWASM_GROUP &sGroup = g_asHwAsmGroups[uInstType];
	const HWASM_FORM &sForm = sGroup.psForms[uForm];
	sOut.uForm = uForm;
	std::memset(&sOut.sInst, 0, sizeof(sOut.sInst));
	sOut.sInst.uInstType = uInstType;

	// Every bit outside the pattern and the fields must be clear.
	ZEL_UINT32 auUsed[HWASM_MAX_DWORDS] = {(1U << sForm.uPatternBits) - 1U, 0, 0, 0};
	for (ZEL_UINT32 r = 0; r < sForm.uRunCount; r++) {
		const HWASM_BIT_RUN &sRun = sForm.psRuns[r];
		for (ZEL_UINT32 b = sRun.uFirstBit; b <= sRun.uLastBit; b++) {
			// Builds the mask of positions that a run occupies. A run of value bits 8 to 10 placed
			// at dword bit 20 marks dword bits 20, 21 and 22.
			auUsed[sRun.uDword] |= 1U << (sRun.uDwordBit + b - sRun.uFirstBit);
		}
	}
	for (ZEL_UINT32 d = 0; d < HWASM_MAX_DWORDS; d++) {
		// The last-dword bit marks the length and belongs to no field, so it is not counted as
		// stray.
		if ((auFull[d] & ~auUsed[d] & ~HWASM_LAST_DWORD_BIT) != 0U) {
			std::ostringstream s;
			s << "stray bits 0x" << std::hex << (auFull[d] & ~auUsed[d]) << " in dword " << d;
			sOut.sWhy = s.str();
			return sOut;
		}
	}

	for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
		const HWASM_FIELD &sField = sGroup.psFields[f];
		bool bOperand = sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE;
		if (!FormStoresField(sForm, sField)) {
			for (const ImpliedField &sImplied : g_asImplied) {
				if (sImplied.uInstType == uInstType && sImplied.uForm == uForm &&
				    std::strcmp(sImplied.pszName, sField.pszName) == 0) {
					HwAsm_SetWord(&sOut.sInst, sField.uWord, sImplied.uValue);
					if (bOperand) {
						// An operand or fence field takes two consecutive words, the bank or mode
						// first and the offset after it.
						HwAsm_SetWord(&sOut.sInst, sField.uWord + 1, sImplied.uOffset);
					}
				}
			}
			continue;
		}
		ZEL_UINT32 uValue = 0;
		for (ZEL_UINT32 r = 0; r < sForm.uRunCount; r++) {
			const HWASM_BIT_RUN &sRun = sForm.psRuns[r];
			if (sRun.uWord != sField.uWord) {
				continue;
			}
			for (ZEL_UINT32 b = sRun.uFirstBit; b <= sRun.uLastBit; b++) {
				// Each bit goes back to its own position b in the value, so the runs of a split
				// field can be read in any order.
				uValue |= ((auFull[sRun.uDword] >> (sRun.uDwordBit + b - sRun.uFirstBit)) & 1U) << b;
			}
		}
		if (bOperand) {
			ZEL_UINT32 eBank = 0, uOffset = 0;
			if (!DecodeOperand(sField, uValue, &eBank, &uOffset)) {
				sOut.sWhy = std::string("no bank holds register number ") + std::to_string(uValue) + " of " +
				            sField.pszName;
				return sOut;
			}
			HwAsm_SetWord(&sOut.sInst, sField.uWord, eBank);
			HwAsm_SetWord(&sOut.sInst, sField.uWord + 1, uOffset);
		} else {
			HwAsm_SetWord(&sOut.sInst, sField.uWord, uValue);
		}
	}
	sOut.bOk = true;
	return sOut;
}

} // namespace

// uCount must be the exact length of one instruction; a longer buffer has to be cut first, as
// DecodeProgram does.
DecodedInst DecodeInst(const ZEL_UINT32 *puDwords, ZEL_UINT32 uCount)
{
	DecodedInst sFail;
	if (uCount == 0 || uCount > HWASM_MAX_DWORDS) {
		sFail.sWhy = "bad count";
		return sFail;
	}
	ZEL_UINT32 uLength = 0;
	// With uCount 3, bit 31 must be clear in dwords 0 and 1 and set in dword 2, which leaves
	// uLength at 2. If no dword has it, uLength reaches 3 and the test below fails.
	while (uLength < uCount && (puDwords[uLength] & HWASM_LAST_DWORD_BIT) == 0U) {
		uLength++;
	}
	if (uLength + 1U != uCount) {
		sFail.sWhy = "bit 31 not on the last dword only";
		return sFail;
	}

	ZEL_UINT32 uMatches = 0, uType = 0, uForm = 0;
	for (ZEL_UINT32 t = 0; t < ISA_INST_TYPE_COUNT; t++) {
		for (ZEL_UINT32 f = 0; f < g_asHwAsmGroups[t].uFormCount; f++) {
			const HWASM_FORM &sForm = g_asHwAsmGroups[t].psForms[f];
			// Only the low uPatternBits bits identify a form. All forms of all groups are tried
			// without stopping at the first match, so overlapping patterns are caught as well as
			// unknown ones.
			if ((puDwords[0] & ((1U << sForm.uPatternBits) - 1U)) == sForm.uPattern) {
				uMatches++;
				uType = t;
				uForm = f;
			}
		}
	}
	if (uMatches != 1) {
		sFail.sWhy = "dword 0 names " + std::to_string(uMatches) + " forms";
		return sFail;
	}

	const HWASM_FORM &sForm = g_asHwAsmGroups[uType].psForms[uForm];
	ZEL_UINT32 auFull[HWASM_MAX_DWORDS] = {};
	// The encoding may be shorter or longer than the form. For a form of 3 dwords, a count of 2
	// takes dword 2 from the defaults, while a count of 4 requires dword 3 to be zero apart from
	// bit 31.
	for (ZEL_UINT32 d = 0; d < HWASM_MAX_DWORDS; d++) {
		if (d < uCount) {
			auFull[d] = puDwords[d] & ~HWASM_LAST_DWORD_BIT;
			if (d >= sForm.uDwords && auFull[d] != 0U) {
				sFail.sWhy = "padding dword " + std::to_string(d) + " not zero";
				return sFail;
			}
		} else if (d < sForm.uDwords) {
			auFull[d] = sForm.auDefault[d];
		}
	}
	DecodedInst sOut = DecodeFull(uType, uForm, auFull);
	sOut.uLength = uCount;
	return sOut;
}

// Dword 0 is the bare pattern, so fields stored there decode from zero bits; the other dwords hold
// the form's defaults.
DecodedInst DecodeDefaultForm(ZEL_UINT32 uInstType, ZEL_UINT32 uForm)
{
	const HWASM_FORM &sForm = g_asHwAsmGroups[uInstType].psForms[uForm];
	ZEL_UINT32 auFull[HWASM_MAX_DWORDS] = {sForm.uPattern, sForm.auDefault[1], sForm.auDefault[2],
	                                       sForm.auDefault[3]};
	return DecodeFull(uInstType, uForm, auFull);
}

const HWASM_FIELD *FindField(ZEL_UINT32 uInstType, const char *pszName)
{
	const HWASM_GROUP &sGroup = g_asHwAsmGroups[uInstType];
	for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
		if (std::strcmp(sGroup.psFields[f].pszName, pszName) == 0) {
			return &sGroup.psFields[f];
		}
	}
	return nullptr;
}

// An unknown name gives word 0, so callers must pass a name from that group's table.
ZEL_UINT32 FieldWord(ZEL_UINT32 uInstType, const char *pszName)
{
	const HWASM_FIELD *psField = FindField(uInstType, pszName);
	return psField != nullptr ? psField->uWord : 0U;
}

bool FieldLostInForm(ZEL_UINT32 uInstType, ZEL_UINT32 uForm, ZEL_UINT32 uWord)
{
	// Form A of ISA_CTRL has no room for VAL2.
	return uInstType == ISA_CTRL && uForm == 0 && uWord == FieldWord(ISA_CTRL, "VAL2");
}

// Returns the first difference in table order, or an empty string. Only words that belong to a
// table field are compared.
std::string CompareInsts(const ISA_INST &sExpected, const ISA_INST &sActual, ZEL_UINT32 uForm)
{
	if (sExpected.uInstType != sActual.uInstType) {
		return "group differs";
	}
	const HWASM_GROUP &sGroup = g_asHwAsmGroups[sExpected.uInstType];
	for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
		const HWASM_FIELD &sField = sGroup.psFields[f];
		// The encoding drops this field, so the decoded value cannot be expected to match.
		if (FieldLostInForm(sExpected.uInstType, uForm, sField.uWord)) {
			continue;
		}
		ZEL_UINT32 uWords = (sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE) ? 2 : 1;
		for (ZEL_UINT32 w = 0; w < uWords; w++) {
			ZEL_UINT32 uE = HwAsm_GetWord(&sExpected, sField.uWord + w);
			ZEL_UINT32 uA = HwAsm_GetWord(&sActual, sField.uWord + w);
			if (uE != uA) {
				std::ostringstream s;
				s << sGroup.pszName << "." << sField.pszName << " word " << w << ": expected " << uE << ", got "
				  << uA;
				return s.str();
			}
		}
	}
	return "";
}

namespace {

// uBound must be at least 1, since 0 - 1 would wrap to the largest value. It is 64 bits wide so
// that a full 32-bit field can pass 1ULL << 32.
ZEL_UINT32 RandomBelow(std::mt19937 &sRng, ZEL_UINT64 uBound)
{
	return static_cast<ZEL_UINT32>(std::uniform_int_distribution<ZEL_UINT64>(0, uBound - 1)(sRng));
}

void RandomiseField(std::mt19937 &sRng, ISA_INST *psInst, const HWASM_FIELD &sField)
{
	switch (sField.eKind) {
	case HWASM_FIELD_KIND_FENCE: {
		ZEL_UINT32 uMode = RandomBelow(sRng, HWASM_FENCE_MODE_COUNT);
		HwAsm_SetWord(psInst, sField.uWord, uMode);
		// The limits are inclusive, hence the + 1: a limit of 2 draws from 0, 1 and 2.
		HwAsm_SetWord(psInst, sField.uWord + 1, RandomBelow(sRng, g_auHwAsmFenceSetLimit[uMode] + 1ULL));
		break;
	}
	case HWASM_FIELD_KIND_OPERAND: {
		ZEL_UINT32 auBanks[ISA_REGISTER_BANK_COUNT];
		ZEL_UINT32 uBanks = 0;
		// Keeps only the banks this slot can store. At least one must qualify, or the draw below
		// would have a bound of 0.
		for (ZEL_UINT32 b = sField.uLow; b <= sField.uHigh; b++) {
			if (HwAsm_SlotStoredLimit(sField.eSlotKind, b) >= 0) {
				auBanks[uBanks++] = b;
			}
		}
		ZEL_UINT32 eBank = auBanks[RandomBelow(sRng, uBanks)];
		ZEL_UINT32 uLimit = static_cast<ZEL_UINT32>(HwAsm_SlotStoredLimit(sField.eSlotKind, eBank));
		HwAsm_SetWord(psInst, sField.uWord, eBank);
		// Half of the draws force offset 0; the rest cover the whole range, 0 included.
		HwAsm_SetWord(psInst, sField.uWord + 1, RandomBelow(sRng, 2) ? RandomBelow(sRng, uLimit + 1ULL) : 0U);
		break;
	}
	case HWASM_FIELD_KIND_CODE:
	case HWASM_FIELD_KIND_VALUE:
		if (sField.bRangeChecked) {
			// With uLow 3 and uHigh 6 the bound is 4, giving 3 to 6. The 1ULL widens the sum, so a
			// range of all 32-bit values does not wrap to a bound of 0.
			HwAsm_SetWord(psInst, sField.uWord, sField.uLow + RandomBelow(sRng, sField.uHigh - sField.uLow + 1ULL));
		} else if (RandomBelow(sRng, 2)) {
			HwAsm_SetWord(psInst, sField.uWord, RandomBelow(sRng, 1ULL << sField.uWidth));
		} else {
			HwAsm_SetWord(psInst, sField.uWord, 0);
		}
		break;
	}
}

void SetOperand(ISA_INST *psInst, ZEL_UINT32 uInstType, const char *pszName, ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	ZEL_UINT32 uWord = FieldWord(uInstType, pszName);
	HwAsm_SetWord(psInst, uWord, eBank);
	HwAsm_SetWord(psInst, uWord + 1, uOffset);
}

void SetField(ISA_INST *psInst, ZEL_UINT32 uInstType, const char *pszName, ZEL_UINT32 uValue)
{
	HwAsm_SetWord(psInst, FieldWord(uInstType, pszName), uValue);
}

// Nudges an instruction towards the rules that random values rarely meet.
void Repair(std::mt19937 &sRng, ISA_INST *psInst)
{
	// Only these three groups are adjusted. The result is not guaranteed valid; RandomValidInst
	// still runs both checks on it.
	switch (psInst->uInstType) {
	case ISA_BIT:
		// Each instruction must fit one of the two forms.
		if (RandomBelow(sRng, 2)) {
			// These are the values g_asImplied lists for form 0, which does not store them. The
			// other branch sets form 1's implied VAL0 of 0 and cuts LOGIC_TABLE to 16 bits.
			psInst->u.sBITInst.VAL0 = 1;
			psInst->u.sBITInst.DST1_REG.eBank = ISA_REGISTER_BANK_NONE;
			psInst->u.sBITInst.DST1_REG.uOffset = 0;
			psInst->u.sBITInst.CTL12 = 0;
		} else {
			psInst->u.sBITInst.VAL0 = 0;
			psInst->u.sBITInst.LOGIC_TABLE &= 0xFFFFU;
		}
		break;
	case ISA_CTRL:
		// One time in three, every field that g_asImplied lists for form 1 gets its implied value,
		// so that form can come up; random values would almost never match all of them at once.
		if (RandomBelow(sRng, 3) == 0) {
			SetField(psInst, ISA_CTRL, "BCC", 0);
			SetField(psInst, ISA_CTRL, "OP", 5);
			SetField(psInst, ISA_CTRL, "IMM32", 0);
			SetOperand(psInst, ISA_CTRL, "DST_REG", 2, 0);
			SetField(psInst, ISA_CTRL, "LINK", 0);
			SetField(psInst, ISA_CTRL, "VAL4", 0);
			SetField(psInst, ISA_CTRL, "CTL1", 1);
			SetField(psInst, ISA_CTRL, "CTL2", 0);
			SetField(psInst, ISA_CTRL, "CTL3", 1);
			SetField(psInst, ISA_CTRL, "VAL5", 0);
			SetField(psInst, ISA_CTRL, "VAL6", 0);
		}
		break;
	case ISA_DMA: {
		ISA_DMA_INST *psDMA = &psInst->u.sDMAInst;
		ZEL_UINT32 uOp = psDMA->CTL0;
		if (uOp == 6 || uOp == 7 || uOp == 9 || uOp == 10) {
			psDMA->BL_Y = {ISA_REGISTER_BANK_IMM, 1};
			psDMA->SRC4_REG = {ISA_REGISTER_BANK_NONE, 0};
			if (uOp == 6 || uOp == 7) {
				// Operation 6 starts from 4 and operation 7 from 8, doubled when CTL2 is 3:
				// operation 7 gives 16 then and 8 otherwise.
				psDMA->SRC3_REG = {ISA_REGISTER_BANK_IMM, (uOp == 6 ? 4U : 8U) * (psDMA->CTL2 == 3 ? 2U : 1U)};
			} else if (uOp == 9) {
				psDMA->SRC3_REG = {ISA_REGISTER_BANK_IMM, RandomBelow(sRng, 2) ? 4U : 8U};
				// Picks bank 4 or 5 and keeps the offset within 0 to 127.
				psDMA->OPND0_REG.eBank = 4 + RandomBelow(sRng, 2);
				psDMA->OPND0_REG.uOffset &= 127U;
			} else {
				psDMA->SRC2_REG.eBank = 4 + RandomBelow(sRng, 2);
				psDMA->SRC2_REG.uOffset &= 127U;
			}
		}
		if (psDMA->SRC2_REG.eBank == 7) {
			// Rounds the offset down to an even number, 13 to 12 for example. The same bank in
			// SRC5_REG below needs a multiple of four, so 14 becomes 12 there.
			psDMA->SRC2_REG.uOffset &= ~1U;
		}
		if (psDMA->SRC5_REG.eBank == 2) {
			psDMA->SRC5_REG.uOffset &= 1U;
		}
		if (psDMA->SRC5_REG.eBank == 7) {
			psDMA->SRC5_REG.uOffset &= ~3U;
		}
		break;
	}
	default:
		break;
	}
}

} // namespace

// Draws candidates until one passes the assembler's checks. bNearDefault starts from a decoded
// default form and changes a few fields; otherwise every field is random.
ISA_INST RandomValidInst(std::mt19937 &sRng, ZEL_UINT32 uInstType, bool bNearDefault)
{
	const HWASM_GROUP &sGroup = g_asHwAsmGroups[uInstType];
	// The limit keeps a group whose rules are hardly ever met from hanging the test. Running out
	// records a non-fatal failure and returns a freshly initialised instruction, so the caller
	// carries on.
	for (int iTry = 0; iTry < 100000; iTry++) {
		ISA_INST sInst;
		if (bNearDefault) {
			DecodedInst sBase = DecodeDefaultForm(uInstType, RandomBelow(sRng, sGroup.uFormCount));
			sInst = sBase.sInst;
			// Zero to three changes; the same field may be drawn twice.
			ZEL_UINT32 uChanges = RandomBelow(sRng, 4);
			for (ZEL_UINT32 c = 0; c < uChanges; c++) {
				RandomiseField(sRng, &sInst, sGroup.psFields[RandomBelow(sRng, sGroup.uFieldCount)]);
			}
			// The synchronisation fields decide most of the checks; keep them random.
			RandomiseField(sRng, &sInst, sGroup.psFields[1]);
		} else {
			HwAsm_InitISAInst(&sInst, uInstType);
			for (ZEL_UINT32 f = 0; f < sGroup.uFieldCount; f++) {
				RandomiseField(sRng, &sInst, sGroup.psFields[f]);
			}
		}
		// Repair must come before the checks, as it rewrites fields. The constraints are looked at
		// only when the single fields have passed.
		Repair(sRng, &sInst);
		if (HwAsm_CheckFields(&sInst) == 0 && HwAsm_CheckConstraints(&sInst) == 0) {
			return sInst;
		}
	}
	ADD_FAILURE() << "no valid instruction found for " << sGroup.pszName;
	ISA_INST sEmpty;
	HwAsm_InitISAInst(&sEmpty, uInstType);
	return sEmpty;
}

// Decodes a whole buffer, carrying on after a bad instruction because the length comes from bit 31
// alone. *psErrors is overwritten and ends up empty when nothing went wrong.
std::vector<PlacedInst> DecodeProgram(const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes, std::string *psErrors)
{
	std::vector<PlacedInst> asInsts;
	std::ostringstream sErrors;
	if (uSizeInBytes % 4U != 0) {
		sErrors << "a size of " << uSizeInBytes << " bytes is not whole words\n";
	}
	// Rounds down, so the odd bytes of a size such as 10 are reported above and then ignored.
	const ZEL_UINT32 uWords = uSizeInBytes / 4U;
	for (ZEL_UINT32 uAt = 0; uAt < uWords;) {
		ZEL_UINT32 uCount = 1;
		// The bound is tested before the read. With 5 words and an instruction at word 3 that
		// never sets bit 31, uCount stops at 3 and 3 + 3 > 5 reports the cut-off code.
		while (uAt + uCount <= uWords && (puCode[uAt + uCount - 1U] & 0x80000000U) == 0) {
			uCount++;
		}
		if (uAt + uCount > uWords) {
			sErrors << "the code ends inside the instruction at word " << uAt << "\n";
			break;
		}
		DecodedInst sDecoded = DecodeInst(&puCode[uAt], uCount);
		if (!sDecoded.bOk) {
			sErrors << "word " << uAt << ": " << sDecoded.sWhy << "\n";
		}
		// Instructions that failed to decode are kept too, so their addresses still count as
		// starts in CheckBranchTargets.
		asInsts.push_back(PlacedInst{uAt, sDecoded});
		uAt += uCount;
	}
	*psErrors = sErrors.str();
	return asInsts;
}

// Control operations that branch to an offset: relative, absolute, and
// relative with a link.
#define CTRL_OP_BRANCH 0U
#define CTRL_OP_ABSOLUTE 1U
#define CTRL_OP_BRANCH_AND_LINK 2U

// Gives the target in dwords from the start of the code. It is meaningful only for the three
// branching operations, which the caller must check first.
ZEL_UINT32 BranchTarget(const PlacedInst &sInst)
{
	const ISA_CTRL_INST &sCTRL = sInst.sDecoded.sInst.u.sCTRLInst;
	if (sCTRL.OP == CTRL_OP_ABSOLUTE) {
		return sCTRL.IMM32;
	}
	// A 30-bit offset in words from the branch.
	ZEL_UINT32 uOffset = sCTRL.IMM32 & 0x3FFFFFFFU;
	// Bit 29 is the sign of the offset and is copied into bits 30 and 31. An offset of 0x3FFFFFFF
	// becomes -1, so a branch at word 10 targets word 9.
	ZEL_INT32 iOffset = (uOffset & 0x20000000U) != 0 ? static_cast<ZEL_INT32>(uOffset | 0xC0000000U)
	                                                  : static_cast<ZEL_INT32>(uOffset);
	return static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(sInst.uAddressInDwords) + iOffset);
}

std::string CheckBranchTargets(const std::vector<PlacedInst> &asCode, ZEL_UINT32 uSizeInBytes)
{
	// The end of the code counts as a valid target. All starts are collected before any branch is
	// judged, since a branch may go forward.
	std::set<ZEL_UINT32> sStarts = {uSizeInBytes / 4U};
	for (const PlacedInst &sInst : asCode) {
		sStarts.insert(sInst.uAddressInDwords);
	}
	std::ostringstream sOut;
	for (const PlacedInst &sInst : asCode) {
		const ISA_INST &sDecoded = sInst.sDecoded.sInst;
		if (sDecoded.uInstType != ISA_CTRL ||
		    (sDecoded.u.sCTRLInst.OP != CTRL_OP_BRANCH && sDecoded.u.sCTRLInst.OP != CTRL_OP_ABSOLUTE &&
		     sDecoded.u.sCTRLInst.OP != CTRL_OP_BRANCH_AND_LINK)) {
			continue;
		}
		// A target past the end, or one before word 0 that wraps to a large unsigned value, is not
		// in the set either and gets the same message.
		if (sStarts.count(BranchTarget(sInst)) == 0) {
			sOut << "the branch at " << sInst.uAddressInDwords << " lands inside an instruction\n";
		}
	}
	return sOut.str();
}
