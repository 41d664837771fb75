// Register limits of the hardware operand slots.
#include "hw/hw_limits.h"

#include "hw/hw_tables.h"

// Largest offset per bank; -1: the slot cannot encode the bank.
const ZEL_INT32 g_aaiHwAsmSlotLimits[HWASM_SLOT_KIND_COUNT][ISA_REGISTER_BANK_COUNT] = {
	// bank:      0      1      2      3      4      5      6      7      8      9     10     11     12     13     14
	/* -- */ {    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  1 */ {     0,    -1,    -1,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  2 */ {    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,  1023,    -1,    -1,    -1,    -1,    -1},
	/*  3 */ {     0,    -1,    -1,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,  1023,    -1,    -1},
	/*  4 */ {     0,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  5 */ {    -1,    -1,    15,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  6 */ {    -1,    -1,    15,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  7 */ {     0,    -1,    15,    -1,    -1,    -1,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/*  8 */ {    -1,    -1,    -1,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,  1023,    -1,    -1},
	/*  9 */ {    -1,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 10 */ {    -1,    -1,    -1,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 11 */ {    -1,    -1,    -1,    31,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 12 */ {     0,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,   255,    -1,    -1},
	/* 13 */ {     0,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,  2047,    -1,    -1},
	/* 14 */ {     0,    -1,    -1,     0,   255,   127,    -1,   511,    -1,  1023,    -1,    -1,    -1,    -1,    -1},
	/* 15 */ {     0,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,     0},
	/* 16 */ {     0,    -1,    -1,    -1,   255,   127,    -1,   511,    -1,  1023,    -1,    -1,    -1,    -1,    -1},
	/* 17 */ {     0,    -1,    -1,    -1,    -1,    -1,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 18 */ {    -1,    -1,    -1,    -1,    -1,    -1,   131,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 19 */ {     0,    -1,    15,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 20 */ {     0,    -1,    -1,    -1,    -1,    -1,   131,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 21 */ {    -1,    -1,    15,    -1,    -1,    -1,    -1,   511,    -1,    -1,    -1,    -1,    63,    -1,    -1},
	/* 22 */ {    -1,    -1,    15,    -1,    -1,    -1,    -1,   511,    -1,    -1,    -1,    -1,   255,    -1,    -1},
	/* 23 */ {    -1,    -1,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,  1023,    -1,    -1},
	/* 24 */ {     0,    -1,    -1,    -1,   255,    -1,    -1,    -1,    -1,    -1,    -1,    -1, 28671,    -1,    -1},
	/* 25 */ {     0,    -1,    15,    -1,   255,   127,   131,    -1,    -1,  1023,    -1,     0,    -1,    -1,    -1},
	/* 26 */ {    -1,     7,    15,    -1,   255,   127,    -1,    -1,   127,    -1,    59,    -1,    -1,    -1,    -1},
	/* 27 */ {     0,     7,    15,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,     0,    -1},
	/* 28 */ {     0,     7,    15,    -1,   255,   127,    -1,   511,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 29 */ {    -1,     7,    15,    -1,    -1,    -1,    -1,    -1,     0,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 30 */ {    -1,     7,    15,    -1,   127,   127,    -1,    -1,   127,    -1,    59,    -1,    -1,    -1,    -1},
	/* 31 */ {    -1,     7,    15,    -1,   255,   127,    -1,   511,   127,    -1,    59,    -1,    -1,    -1,    -1},
	/* 32 */ {     0,     7,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 33 */ {     0,     7,    15,    -1,   255,   127,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 34 */ {    -1,     7,    15,    -1,   255,   127,    -1,   511,   127,    -1,    -1,    -1,    -1,    -1,    -1},
	/* 35 */ {    -1,    -1,    -1,    -1,   255,   127,   131,   511,    -1,  1023,    -1,     0,    -1,    -1,    -1},
};

// Both arguments are unsigned, so one upper bound each is enough. A stored 0 differs from -1: kind
// 1 can name offset 0 of bank 0 and nothing beyond it, while -1 means that the slot cannot name
// the bank at all.
ZEL_INT32 HwAsm_SlotStoredLimit(ZEL_UINT32 eSlotKind, ZEL_UINT32 eBank)
{
	// The test must come before the read, or the index would leave the array. Kind 36, for
	// example, stops here and gets the same answer as a bank that the slot cannot encode.
	if (eSlotKind >= HWASM_SLOT_KIND_COUNT || eBank >= ISA_REGISTER_BANK_COUNT) {
		return -1;
	}
	return g_aaiHwAsmSlotLimits[eSlotKind][eBank];
}

// Gives the limit in the numbering the compiler uses, starting from the stored one. The two differ
// for a single pair, kind 35 with the coefficient bank. Kinds 18, 20 and 25 also store 131 for
// bank 6, but answer with that 131 unchanged.
ZEL_INT32 HwAsm_SlotMaxOffset(ZEL_UINT32 eSlotKind, ZEL_UINT32 eBank)
{
	ZEL_INT32 iLimit = HwAsm_SlotStoredLimit(eSlotKind, eBank);
	// The compiler addresses each component of a coefficient set; this slot
	// reaches every component of the sets the hardware can encode.
	if (eSlotKind == HWASM_SLOT_KIND_35 && eBank == HWASM_COEFFICIENT_BANK && iLimit != -1) {
		// The last set starts at 3 x limit and holds three components, so its last component lies
		// 2 further on. The stored limit 131 gives 3 x 131 + 2 = 395. The casts keep the sum
		// signed, like the limit itself.
		return static_cast<ZEL_INT32>(HWASM_COEFFICIENT_SET_SIZE) * iLimit +
		       static_cast<ZEL_INT32>(HWASM_COEFFICIENT_SET_SIZE - 1U);
	}
	return iLimit;
}

namespace {

// The function pointer type takes a bank and nothing else, so the kind is fixed as a template
// argument and each kind gets a function of its own.
template <ZEL_UINT32 K>
ZEL_INT32 SlotQuery(ZEL_UINT32 eBank)
{
	return HwAsm_SlotMaxOffset(K, eBank);
}

} // namespace

// Entry n must hold SlotQuery<n>, because the entry is picked by kind. A new kind needs an entry
// here as well as a row in the limits table: a list that is too short still compiles and leaves a
// null pointer at its end. Indexing does not check the kind, so it must be below
// HWASM_SLOT_KIND_COUNT; the bank is checked inside the query.
const PFN_HWASM_SLOT_MAX_OFFSET g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_COUNT] = {
	SlotQuery<0>,  SlotQuery<1>,  SlotQuery<2>,  SlotQuery<3>,  SlotQuery<4>,  SlotQuery<5>,
	SlotQuery<6>,  SlotQuery<7>,  SlotQuery<8>,  SlotQuery<9>,  SlotQuery<10>, SlotQuery<11>,
	SlotQuery<12>, SlotQuery<13>, SlotQuery<14>, SlotQuery<15>, SlotQuery<16>, SlotQuery<17>,
	SlotQuery<18>, SlotQuery<19>, SlotQuery<20>, SlotQuery<21>, SlotQuery<22>, SlotQuery<23>,
	SlotQuery<24>, SlotQuery<25>, SlotQuery<26>, SlotQuery<27>, SlotQuery<28>, SlotQuery<29>,
	SlotQuery<30>, SlotQuery<31>, SlotQuery<32>, SlotQuery<33>, SlotQuery<34>, SlotQuery<35>,
};

// Walks the field list of the group until an operand field starts at uWord. An operand takes two
// words, the bank and then the offset, so asking for the offset word matches nothing and gives
// HWASM_SLOT_KIND_NONE.
HWASM_SLOT_KIND HwAsm_GetOperandSlotKind(ZEL_UINT32 uInstType, ZEL_UINT32 uWord)
{
	// The type indexes the group table directly, so it is checked before the address is formed.
	if (uInstType >= ISA_INST_TYPE_COUNT) {
		return HWASM_SLOT_KIND_NONE;
	}
	const HWASM_GROUP *psGroup = &g_asHwAsmGroups[uInstType];
	for (ZEL_UINT32 uField = 0; uField < psGroup->uFieldCount; uField++) {
		const HWASM_FIELD *psField = &psGroup->psFields[uField];
		// The word alone is not enough, since a code, value or fence field also starts at a word
		// and is no register operand.
		if (psField->uWord == uWord && psField->eKind == HWASM_FIELD_KIND_OPERAND) {
			return psField->eSlotKind;
		}
	}
	return HWASM_SLOT_KIND_NONE;
}
