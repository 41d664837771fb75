// The encoding tables of the instruction groups: every field of every group
// with its range, error code and initial value, and for every encoding form
// the dword bit that receives each bit of each field. Shared by the
// assembler's initialisation, checks and encoder.
#ifndef ZOR_HW_HW_TABLES_H
#define ZOR_HW_HW_TABLES_H

#include "hw/hw_inst.h"
#include "hw/hw_limits.h"

typedef enum HWASM_FIELD_KIND_TAG {
	// The field's code is stored (the code of every value is the value).
	HWASM_FIELD_KIND_CODE,
	// The value is stored unchanged.
	HWASM_FIELD_KIND_VALUE,
	// {eBank, uOffset}: the register number auBase[eBank] + uOffset is stored.
	HWASM_FIELD_KIND_OPERAND,
	// FENCE_SET {eMode, uNumber}: stall counter n stores 4 + n, deschedule
	// fence n stores 1 + n, none stores 0.
	HWASM_FIELD_KIND_FENCE
} HWASM_FIELD_KIND;

typedef struct HWASM_FIELD_TAG {
	const char *pszName;
	// The first ISA_INST word of the field (an operand takes two).
	ZEL_UINT32 uWord;
	HWASM_FIELD_KIND eKind;
	// Valid values [uLow, uHigh] (banks for operands, modes for FENCE_SET).
	ZEL_BOOL bRangeChecked;
	ZEL_UINT32 uLow;
	ZEL_UINT32 uHigh;
	// How many value bits the widest form stores; a wider value is refused
	// rather than cut.
	ZEL_UINT32 uWidth;
	// What the field check answers when the field is out of range.
	ZEL_UINT32 uError;
	// Set by initialisation: the bank of an operand (offset 0), the mode of
	// FENCE_SET (number 0); other fields start at 0.
	ZEL_UINT32 uInitial;
	HWASM_SLOT_KIND eSlotKind;
	ZEL_UINT16 auBase[ISA_REGISTER_BANK_COUNT];
} HWASM_FIELD;

// Value bits uFirstBit..uLastBit of the field at uWord go to bits
// uDwordBit.. of dword uDword.
typedef struct HWASM_BIT_RUN_TAG {
	ZEL_UINT8 uWord;
	ZEL_UINT8 uFirstBit;
	ZEL_UINT8 uLastBit;
	ZEL_UINT8 uDword;
	ZEL_UINT8 uDwordBit;
} HWASM_BIT_RUN;

typedef struct HWASM_FORM_TAG {
	// Dword 0 bits 0..uPatternBits-1 hold uPattern, naming group and form.
	ZEL_UINT32 uPattern;
	ZEL_UINT32 uPatternBits;
	// The longest encoding; later dwords equal to their default are dropped.
	ZEL_UINT32 uDwords;
	ZEL_UINT32 auDefault[HWASM_MAX_DWORDS];
	const HWASM_BIT_RUN *psRuns;
	ZEL_UINT32 uRunCount;
} HWASM_FORM;

typedef struct HWASM_GROUP_TAG {
	const char *pszName;
	const HWASM_FIELD *psFields;
	ZEL_UINT32 uFieldCount;
	// Form A first where a group has two.
	const HWASM_FORM *psForms;
	ZEL_UINT32 uFormCount;
	// Words after uInstType that the group's fields take.
	ZEL_UINT32 uFieldWords;
} HWASM_GROUP;

#define HWASM_FENCE_MODE_COUNT 3U

// Bit 31 of a dword marks the last dword of an instruction.
#define HWASM_LAST_DWORD_BIT 0x80000000U

extern const HWASM_GROUP g_asHwAsmGroups[ISA_INST_TYPE_COUNT];

// Largest FENCE_SET number per mode.
extern const ZEL_UINT32 g_auHwAsmFenceSetLimit[HWASM_FENCE_MODE_COUNT];

// Word uWord of the record (0 is uInstType); the record is a run of words.
ZEL_UINT32 HwAsm_GetWord(const ISA_INST *psInst, ZEL_UINT32 uWord);
void HwAsm_SetWord(ISA_INST *psInst, ZEL_UINT32 uWord, ZEL_UINT32 uValue);

// The number the field stores, before it is spread over the dwords.
ZEL_UINT32 HwAsm_FieldEncodedValue(const ISA_INST *psInst, const HWASM_FIELD *psField);

#endif // ZOR_HW_HW_TABLES_H
