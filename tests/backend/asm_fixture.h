// Fixture for the translation into hardware records: instructions with
// hardware registers written as short operand lists, translation under the
// abort guard, assembly through the checked entry point and decoding with the
// test decoder, and field expectations written as text.
#ifndef ZOR_TESTS_BACKEND_ASM_FIXTURE_H
#define ZOR_TESTS_BACKEND_ASM_FIXTURE_H

#include <functional>
#include <string>

#include "backend/asm.h"
#include "backend/layout.h"
#include "support/hw_decoder.h"
#include "support/ir_fixture.h"

// An instruction through translation and assembly.
struct Encoded {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	ISA_INST_RECORD sRecord = {};
	// Assembly of the record (only when the translation succeeded).
	ZEL_UINT32 uAsmError = 0;
	ZEL_INT32 iCount = 0;
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS] = {};
	// What decoding the words gives back, and how it differs from the record.
	ISA_INST sDecoded = {};
	std::string sRoundTrip;
};

// Sets what an operand list cannot say (parameters, flags, predicates).
typedef std::function<void(ZOR_STATE *, INST *)> FIXUP;

// An instruction and the fields its record must hold.
struct FieldCase {
	const char *pszName;
	IOPCODE eOpcode;
	const char *pszDests;
	const char *pszSrcs;
	FIXUP pfFixup;
	const char *pszExpect;
};

void PrintTo(const FieldCase &sCase, std::ostream *psOut);

class AsmTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams = {};
	FUNC *psFunc = nullptr;
	// Ends in an unconditional edge to the function's exit.
	CODEBLOCK *psBlock = nullptr;

	void SetUp() override;

	// An instruction appended to psBlock. Operand lists are space-separated:
	// a letter for the register type and its number, '-' for an unused slot:
	// T hardware temporary, S shared, I immediate, C hardware constant, X slot,
	// N internal, V vertex input, K coefficient, O pixel output, P predicate,
	// E execution-mask counter, L local memory, R special register.
	INST *Make(IOPCODE eOpcode, const char *pszDests, const char *pszSrcs);
	void SetArg(ARG *psArg, const std::string &sToken);

	// Gives the instruction the fence its group must set to be accepted.
	void SetRequiredFence(INST *psInst);
	// Make, then pfFixup (if any) and SetRequiredFence.
	INST *MakeFixed(IOPCODE eOpcode, const char *pszDests, const char *pszSrcs, const FIXUP &pfFixup);
	// Encodes the case's instruction and checks its fields and round trip.
	void ExpectFields(const FieldCase &sCase);
	// Translates (with psLayout for branches) and assembles what translates.
	Encoded Encode(const INST *psInst, const LAYOUT_STATE *psLayout = nullptr);
	// Runs fnBody guarded without marking the test aborted (nothing it does
	// allocates); returns the code and what was printed.
	template <typename F>
	AbortResult Guarded(F &&fnBody)
	{
		size_t uBefore = S.Alloc().sPrinted.size();
		ZEL_UINT32 uCode = ZorCallGuarded(psState, fnBody);
		return AbortResult{uCode, S.Alloc().sPrinted.substr(uBefore)};
	}
};

// One operand token as Make reads it, into psArg (no use/def link).
void SetHwArg(ARG *psArg, const std::string &sToken);
// A new instruction with Make's operand lists appended to psBlock; runs
// under the state's abort guard.
INST *AppendHwInst(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs);

// Compares fields of an instruction with "NAME=value" or "NAME=bank:offset"
// items; "" when all match.
std::string CheckFields(const ISA_INST &sInst, const std::string &sExpect);

#endif // ZOR_TESTS_BACKEND_ASM_FIXTURE_H
