// Register limits of the hardware operand slots: for each slot kind, the
// largest register offset it can encode in each bank, or -1 when it cannot
// address the bank. The bank rules take the queries by address.
#ifndef ZOR_HW_HW_LIMITS_H
#define ZOR_HW_HW_LIMITS_H

#include "hw/hw_inst.h"

// Slot kinds 1 to 35; 0 stands for "not an operand".
typedef enum HWASM_SLOT_KIND_TAG {
	HWASM_SLOT_KIND_NONE = 0,
	HWASM_SLOT_KIND_1, HWASM_SLOT_KIND_2, HWASM_SLOT_KIND_3, HWASM_SLOT_KIND_4, HWASM_SLOT_KIND_5,
	HWASM_SLOT_KIND_6, HWASM_SLOT_KIND_7, HWASM_SLOT_KIND_8, HWASM_SLOT_KIND_9, HWASM_SLOT_KIND_10,
	HWASM_SLOT_KIND_11, HWASM_SLOT_KIND_12, HWASM_SLOT_KIND_13, HWASM_SLOT_KIND_14, HWASM_SLOT_KIND_15,
	HWASM_SLOT_KIND_16, HWASM_SLOT_KIND_17, HWASM_SLOT_KIND_18, HWASM_SLOT_KIND_19, HWASM_SLOT_KIND_20,
	HWASM_SLOT_KIND_21, HWASM_SLOT_KIND_22, HWASM_SLOT_KIND_23, HWASM_SLOT_KIND_24, HWASM_SLOT_KIND_25,
	HWASM_SLOT_KIND_26, HWASM_SLOT_KIND_27, HWASM_SLOT_KIND_28, HWASM_SLOT_KIND_29, HWASM_SLOT_KIND_30,
	HWASM_SLOT_KIND_31, HWASM_SLOT_KIND_32, HWASM_SLOT_KIND_33, HWASM_SLOT_KIND_34, HWASM_SLOT_KIND_35,
	HWASM_SLOT_KIND_COUNT
} HWASM_SLOT_KIND;

// Shared registers the hardware has.
#define ZOR_SHARED_REGISTER_COUNT 512U

// The bank of coefficient registers, which the compiler numbers in sets of
// three per hardware register.
#define HWASM_COEFFICIENT_BANK 6U
#define HWASM_COEFFICIENT_SET_SIZE 3U

typedef ZEL_INT32 (*PFN_HWASM_SLOT_MAX_OFFSET)(ZEL_UINT32 eBank);

// The limits as the hardware slot stores them (the field check's view).
extern const ZEL_INT32 g_aaiHwAsmSlotLimits[HWASM_SLOT_KIND_COUNT][ISA_REGISTER_BANK_COUNT];

// The query of each slot kind (the bank rules' view): the stored limit, except
// that kind 35 answers in compiler numbering for coefficients, 3 x limit + 2.
// Entry 0 answers -1 for every bank.
extern const PFN_HWASM_SLOT_MAX_OFFSET g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_COUNT];

// The query of eSlotKind for eBank; -1 for a bank or kind out of range.
ZEL_INT32 HwAsm_SlotMaxOffset(ZEL_UINT32 eSlotKind, ZEL_UINT32 eBank);

// The stored limit of eSlotKind for eBank; -1 for a bank or kind out of range.
ZEL_INT32 HwAsm_SlotStoredLimit(ZEL_UINT32 eSlotKind, ZEL_UINT32 eBank);

// The slot kind of the operand field at uWord of group uInstType (see
// ISA_FIELD_WORD); HWASM_SLOT_KIND_NONE when that word starts no register
// operand.
HWASM_SLOT_KIND HwAsm_GetOperandSlotKind(ZEL_UINT32 uInstType, ZEL_UINT32 uWord);

#endif // ZOR_HW_HW_LIMITS_H
