// Fixture for finalisation and the output builder: allocated code (hardware
// registers, as the translation tests write them) in a main program of a
// chosen shader type with its secondary program, run through the
// finaliser's steps and the builder, and the output record's code decoded
// with the test decoder.
#ifndef ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H
#define ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H

#include <string>
#include <vector>

#include "asm_fixture.h"

// One decoded instruction of a code buffer.
struct PlacedInst {
	ZEL_UINT32 uAddressInDwords;
	DecodedInst sDecoded;
};

class FinalCodeTest : public AsmTest {
protected:
	TALVERN_HW sHw = {};
	FUNC *psSecondary = nullptr;

	void SetUp() override;
	void ReleaseExtra() override;
	void TearDown() override;

	// Replaces the shader state with that of eShaderType.
	void UseShaderType(ZEL_UINT32 eShaderType);
public:
	// A function of uBlocks blocks in the main program (a called function when pchDesc is NULL).
	FUNC *AddFunc(ZEL_UINT32 uBlocks, const char *pchDesc = nullptr);
	// Make, into psTo.
	INST *Add(CODEBLOCK *psTo, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs);

protected:
	AbortResult Finalise();
	AbortResult Build();
	// Finalise then Build, both required to succeed.
	void FinaliseAndBuild();

	// The code as a run of instructions: every word decoded, the lengths
	// adding up to the size; a failure is reported.
	std::vector<PlacedInst> DecodeCode(const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes);
};

// Each block ends in an explicit branch, a jump or a return, or goes on to
// the block of index + 1 (its only place to go); "" when every block holds.
std::string CheckBlockEnds(ZOR_STATE *psState, const FUNC *psFunc);

// The branch target in words of a decoded relative or absolute branch.
ZEL_UINT32 BranchTarget(const PlacedInst &sInst);

#endif // ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H
