// Test-only helpers over the assembler's tables: a decoder from machine words
// back to an ISA_INST, field lookup, and a generator of random valid
// instructions.
#ifndef ZOR_TESTS_SUPPORT_HW_DECODER_H
#define ZOR_TESTS_SUPPORT_HW_DECODER_H

#include <random>
#include <string>
#include <vector>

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

// One decoded instruction of a code buffer.
struct PlacedInst {
	ZEL_UINT32 uAddressInDwords;
	DecodedInst sDecoded;
};

// The code as a run of instructions, each ending at the word with bit 31
// set: every instruction decoded, the lengths adding up to the size. What
// does not decode is reported, a line each, through psErrors.
std::vector<PlacedInst> DecodeProgram(const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes, std::string *psErrors);

// The target in words of a decoded branch (relative or absolute).
ZEL_UINT32 BranchTarget(const PlacedInst &sInst);

// Every branch of the code lands on an instruction or at the end; "" when all do.
std::string CheckBranchTargets(const std::vector<PlacedInst> &asCode, ZEL_UINT32 uSizeInBytes);

#endif // ZOR_TESTS_SUPPORT_HW_DECODER_H
