// Fixture for finalisation and the output builder: allocated code (hardware
// registers, as the translation tests write them) in a main program of a
// chosen shader type with its secondary program, run through the
// finaliser's steps and the builder, and the output record's code decoded
// with the test decoder.
#ifndef ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H
#define ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H

#include <random>
#include <set>
#include <string>
#include <vector>

#include "asm_fixture.h"

// The state of a compile that register allocation has just left, on
// psState (under its abort guard): psMain becomes the main program, a
// secondary program and the fixed-register lists are made, and the shader
// state of psParams' type.
void SetUpAllocatedProgram(ZOR_STATE *psState, IrBuilder &sB, TALVERN_COMPILE_PARAMS *psParams, FUNC *psMain);
// Frees what SetUpAllocatedProgram and the program made.
void ReleaseAllocatedProgram(ZOR_STATE *psState, IrBuilder &sB);
// psMain grown to uBlocks blocks in the order entry, new blocks, exit, each
// with a few instructions on hardware temporaries; each block goes on to
// the next, or branches on predicate 0 or the execution mask to one further
// on, or back to one before it (a loop whose exit is the straight path).
void BuildRandomMain(ZOR_STATE *psState, IrBuilder &sB, FUNC *psMain, ZEL_UINT32 uBlocks, std::mt19937 &sRng);

class FinalCodeTest : public AsmTest {
protected:
	TALVERN_HW sHw = {};
	FUNC *psSecondary = nullptr;
	// Finalisation steps left out (a pixel shader's overlap checks, say).
	std::set<std::string> sSkippedSteps;

	void SetUp() override;
	void ReleaseExtra() override;
	void TearDown() override;

public:
	// Replaces the shader state with that of eShaderType.
	void UseShaderType(ZEL_UINT32 eShaderType);
	// A function of uBlocks blocks in the main program (a called function when pchDesc is NULL).
	FUNC *AddFunc(ZEL_UINT32 uBlocks, const char *pchDesc = nullptr);
	// Make, into psTo.
	INST *Add(CODEBLOCK *psTo, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs);

protected:
	AbortResult Finalise();
	AbortResult Build();
	// Finalise then Build, both required to succeed.
	void FinaliseAndBuild();
	// Releases the record's arrays, so that it can be built again.
	void FreeRecord();

	// DecodeProgram, its errors reported as failures.
	std::vector<PlacedInst> DecodeCode(const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes);
};

// Each block ends in an explicit branch, a jump or a return, or goes on to
// the block of index + 1 (its only place to go); "" when every block holds.
std::string CheckBlockEnds(ZOR_STATE *psState, const FUNC *psFunc);

#endif // ZOR_TESTS_BACKEND_FINAL_CODE_FIXTURE_H
