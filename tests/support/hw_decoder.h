// Test-only helpers over the assembler's tables: a decoder from machine words
// back to an ISA_INST, field lookup, and a generator of random valid
// instructions.
#ifndef ZOR_TESTS_SUPPORT_HW_DECODER_H
#define ZOR_TESTS_SUPPORT_HW_DECODER_H

#include <random>
#include <string>

#include "hw/hw_inst.h"
#include "hw/hw_limits.h"
#include "hw/hw_tables.h"

struct DecodedInst {
	bool bOk = false;
	std::string sWhy;
	ISA_INST sInst = {};
	ZEL_UINT32 uForm = 0;   // index into the group's forms
	ZEL_UINT32 uLength = 0; // dwords up to the one with bit 31
};

// Reads one instruction of exactly uCount words.
DecodedInst DecodeInst(const ZEL_UINT32 *puDwords, ZEL_UINT32 uCount);

// The instruction whose later dwords all hold their defaults.
DecodedInst DecodeDefaultForm(ZEL_UINT32 uInstType, ZEL_UINT32 uForm);

const HWASM_FIELD *FindField(ZEL_UINT32 uInstType, const char *pszName);
ZEL_UINT32 FieldWord(ZEL_UINT32 uInstType, const char *pszName);

// Fields that a form does not store and that decoding cannot restore.
bool FieldLostInForm(ZEL_UINT32 uInstType, ZEL_UINT32 uForm, ZEL_UINT32 uWord);

// Compares every field word the form stores; describes the first difference.
std::string CompareInsts(const ISA_INST &sExpected, const ISA_INST &sActual, ZEL_UINT32 uForm);

// A random instruction of the group that passes both checks. bNearDefault
// starts from the default dwords of a random form and changes a few fields,
// so that shorter lengths come up.
ISA_INST RandomValidInst(std::mt19937 &sRng, ZEL_UINT32 uInstType, bool bNearDefault);

#endif // ZOR_TESTS_SUPPORT_HW_DECODER_H
