// Encoding of a checked ISA_INST into machine words, with the choice between
// the two forms of ISA_BIT and ISA_CTRL and of the shortest length.
#include <cstring>

#include "hw/hw_inst.h"
#include "hw/hw_tables.h"

ZEL_UINT32 HwAsm_FieldEncodedValue(const ISA_INST *psInst, const HWASM_FIELD *psField)
{
	ZEL_UINT32 uValue = HwAsm_GetWord(psInst, psField->uWord);
	switch (psField->eKind) {
	case HWASM_FIELD_KIND_OPERAND: {
		// The bank is checked before encoding; an unchecked one must still not
		// read outside the table.
		ZEL_UINT32 uBase = uValue < ISA_REGISTER_BANK_COUNT ? psField->auBase[uValue] : 0U;
		return uBase + HwAsm_GetWord(psInst, psField->uWord + 1U);
	}
	case HWASM_FIELD_KIND_FENCE:
		if (uValue >= HWASM_FENCE_MODE_COUNT) {
			return 0;
		}
		return psField->auBase[uValue] + HwAsm_GetWord(psInst, psField->uWord + 1U);
	case HWASM_FIELD_KIND_CODE:
	case HWASM_FIELD_KIND_VALUE:
	default:
		return uValue;
	}
}

namespace {

// What every field of the group stores, indexed by the field's first word.
typedef struct ENCODED_FIELDS_TAG {
	ZEL_UINT32 auValue[ISA_INST_FIELD_WORDS + 1U];
} ENCODED_FIELDS;

void GetEncodedFields(const ISA_INST *psInst, const HWASM_GROUP *psGroup, ENCODED_FIELDS *psEncoded)
{
	std::memset(psEncoded, 0, sizeof(*psEncoded));
	for (ZEL_UINT32 uField = 0; uField < psGroup->uFieldCount; uField++) {
		const HWASM_FIELD *psField = &psGroup->psFields[uField];
		psEncoded->auValue[psField->uWord] = HwAsm_FieldEncodedValue(psInst, psField);
	}
}

ZEL_UINT32 Encoded(const ENCODED_FIELDS *psEncoded, size_t uWord)
{
	return psEncoded->auValue[uWord];
}

// Builds the form and drops the trailing dwords that hold their defaults.
// uHint is at most HWASM_MAX_DWORDS. Returns the length.
ZEL_UINT32 BuildForm(const HWASM_FORM *psForm, const ENCODED_FIELDS *psEncoded, ZEL_UINT32 uHint,
                     ZEL_UINT32 auDwords[HWASM_MAX_DWORDS])
{
	std::memset(auDwords, 0, HWASM_MAX_DWORDS * sizeof(auDwords[0]));
	auDwords[0] = psForm->uPattern;
	for (ZEL_UINT32 uRun = 0; uRun < psForm->uRunCount; uRun++) {
		const HWASM_BIT_RUN *psRun = &psForm->psRuns[uRun];
		ZEL_UINT32 uValue = psEncoded->auValue[psRun->uWord];
		for (ZEL_UINT32 uBit = psRun->uFirstBit; uBit <= psRun->uLastBit; uBit++) {
			ZEL_UINT32 uDwordBit = psRun->uDwordBit + (uBit - psRun->uFirstBit);
			auDwords[psRun->uDword] |= ((uValue >> uBit) & 1U) << uDwordBit;
		}
	}

	ZEL_UINT32 uLength = psForm->uDwords;
	while (uLength > 1U && auDwords[uLength - 1U] == psForm->auDefault[uLength - 1U]) {
		uLength--;
	}
	if (uHint > uLength) {
		// Past the longest form the extra dwords are zero.
		uLength = uHint;
	}
	auDwords[uLength - 1U] |= HWASM_LAST_DWORD_BIT;
	return uLength;
}

#define WORD(G, F) ISA_FIELD_WORD(G, F)

// Form A carries no second destination and a fixed CTL12.
ZEL_BOOL BITFormAApplies(const ENCODED_FIELDS *psEncoded)
{
	return (Encoded(psEncoded, WORD(BIT, DST1_REG)) & 0x1FU) == 0x1CU &&
	       (Encoded(psEncoded, WORD(BIT, VAL0)) & 1U) == 1U && (Encoded(psEncoded, WORD(BIT, CTL12)) & 7U) == 0U;
}

// Form B holds only a 16-bit logic table.
ZEL_BOOL BITFormBApplies(const ENCODED_FIELDS *psEncoded)
{
	return (Encoded(psEncoded, WORD(BIT, VAL0)) & 1U) == 0U && Encoded(psEncoded, WORD(BIT, LOGIC_TABLE)) <= 0xFFFFU;
}

// The one-dword control form: everything but the wait masks and VAL2 fixed.
ZEL_BOOL CTRLFormBApplies(const ENCODED_FIELDS *psEncoded)
{
	return (Encoded(psEncoded, WORD(CTRL, BCC)) & 7U) == 0U && (Encoded(psEncoded, WORD(CTRL, OP)) & 0xFU) == 5U &&
	       Encoded(psEncoded, WORD(CTRL, IMM32)) == 0U && (Encoded(psEncoded, WORD(CTRL, DST_REG)) & 0xFU) == 0U &&
	       (Encoded(psEncoded, WORD(CTRL, LINK)) & 1U) == 0U && (Encoded(psEncoded, WORD(CTRL, VAL4)) & 0xFU) == 0U &&
	       (Encoded(psEncoded, WORD(CTRL, CTL1)) & 1U) == 1U && (Encoded(psEncoded, WORD(CTRL, CTL2)) & 1U) == 0U &&
	       (Encoded(psEncoded, WORD(CTRL, CTL3)) & 1U) == 1U && (Encoded(psEncoded, WORD(CTRL, VAL5)) & 1U) == 0U &&
	       (Encoded(psEncoded, WORD(CTRL, VAL6)) & 1U) == 0U;
}

} // namespace

ZEL_UINT32 HwAsm_Encode(const ISA_INST *psInst, ZEL_UINT32 uHint, ZEL_UINT32 *puDwords, ZEL_UINT32 *puError)
{
	if (psInst->uInstType >= ISA_INST_TYPE_COUNT || uHint > HWASM_MAX_DWORDS) {
		*puError = WELKOASM_ERROR_NO_FORM;
		return 0;
	}
	const HWASM_GROUP *psGroup = &g_asHwAsmGroups[psInst->uInstType];
	ENCODED_FIELDS sEncoded;
	GetEncodedFields(psInst, psGroup, &sEncoded);

	ZEL_UINT32 auDwords[HWASM_MAX_DWORDS];
	ZEL_UINT32 uLength = 0;
	if (psInst->uInstType == ISA_BIT) {
		ZEL_UINT32 auFormB[HWASM_MAX_DWORDS];
		ZEL_UINT32 uLengthB = 0;
		if (BITFormAApplies(&sEncoded)) {
			uLength = BuildForm(&psGroup->psForms[0], &sEncoded, uHint, auDwords);
		}
		if (BITFormBApplies(&sEncoded)) {
			uLengthB = BuildForm(&psGroup->psForms[1], &sEncoded, uHint, auFormB);
		}
		// The shorter form wins; form A on a tie.
		if (uLengthB != 0U && (uLength == 0U || uLengthB < uLength)) {
			std::memcpy(auDwords, auFormB, sizeof(auDwords));
			uLength = uLengthB;
		}
	} else if (psInst->uInstType == ISA_CTRL) {
		if (CTRLFormBApplies(&sEncoded)) {
			uLength = BuildForm(&psGroup->psForms[1], &sEncoded, uHint, auDwords);
			if ((Encoded(&sEncoded, WORD(CTRL, VAL2)) & 0x3FFFFU) == 0U) {
				ZEL_UINT32 auFormA[HWASM_MAX_DWORDS];
				ZEL_UINT32 uLengthA = BuildForm(&psGroup->psForms[0], &sEncoded, uHint, auFormA);
				if (uLengthA < uLength) {
					std::memcpy(auDwords, auFormA, sizeof(auDwords));
					uLength = uLengthA;
				}
			}
		} else {
			uLength = BuildForm(&psGroup->psForms[0], &sEncoded, uHint, auDwords);
		}
	} else {
		uLength = BuildForm(&psGroup->psForms[0], &sEncoded, uHint, auDwords);
	}

	if (uLength == 0U) {
		*puError = WELKOASM_ERROR_NO_FORM;
		return 0;
	}
	std::memcpy(puDwords, auDwords, uLength * sizeof(auDwords[0]));
	*puError = WELKOASM_ERROR_SUCCESS;
	return uLength;
}
