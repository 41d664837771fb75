// The end-to-end harness: one Talvern program run twice, converted by the
// front end and run on the interpreter of the intermediate code, and
// compiled by QXRTalvernCompileToHw and run on the simulator through the
// driver model. Both runs get the same constant buffers, memory buffers and
// per-instance special registers; the memory the interpreter leaves defined
// must hold the same bytes after the simulated run, and every instance must
// finish in both.
//
// A run that one side cannot model is skipped with its reason, never passed;
// a compile that returns no code is refused cleanly with the compiler's code
// and message.
#ifndef ZOR_TESTS_SUPPORT_HWSIM_END_TO_END_H
#define ZOR_TESTS_SUPPORT_HWSIM_END_TO_END_H

#include <string>
#include <vector>

#include "support/front_end_harness.h"
#include "support/hwsim/driver_model.h"
#include "support/interp/interp.h"

struct EndToEndInputs {
	ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE;
	ZEL_UINT32 uInstances = 8;
	HwSimDriverInputs sDriver;
	// Compile flags added to the parameter block's words 0 and 1.
	ZEL_UINT32 uCompilerFlags = 0;
	ZEL_UINT32 uCompilerFlags2 = 0;
	// With bOptimise clear the optimisation level is 0; set, it is 3.
	bool bOptimise = false;
	// The indexable temporary arrays of the parameter block ({tag, size in
	// dwords} rows), and the temporary register budget (0: the default).
	std::vector<TALVERN_INDEXABLE_TEMP_SIZE> asTempArrays;
	ZEL_UINT32 uTempRegisterLimit = 0;
	// Named in reports, so that a failure can be replayed.
	ZEL_UINT64 uSeed = 0;
};

enum class EndToEndOutcome {
	Same,
	// A value, an instance's completion or a run differs.
	Different,
	// One side cannot run the program (named in sReason); not a pass.
	Skipped,
	// The compile returned an error and no code.
	NoCode,
};

const char *EndToEndOutcomeName(EndToEndOutcome eOutcome);

struct EndToEndReport {
	EndToEndOutcome eOutcome = EndToEndOutcome::Same;
	// One line: the first difference, why the run was skipped, or the
	// compile's code and message.
	std::string sReason;
	// For a difference: the seed, the program, the interpreter's converted
	// code and the decoded hardware listing.
	std::string sText;
	ZEL_UINT32 uCompileCode = TV_OK;
	// The private memory per core the compiled program asks for (scratch).
	ZEL_UINT32 uMemorySizeInBytes = 0;

	bool Same() const { return eOutcome == EndToEndOutcome::Same; }
};

EndToEndReport CompareEndToEnd(const INPUT_INST *psProgram, const EndToEndInputs &sInputs);

// The compile CompareEndToEnd makes, with the register checker run on every
// colouring: its findings ("" when all hold), or the compile's failure.
std::string CheckRegistersOfCompile(const INPUT_INST *psProgram, const EndToEndInputs &sInputs);

// The parts, for tests of the harness itself.
// The converted program's run on the interpreter.
struct ConvertedRun {
	ConvertResult sConverted;
	InterpResult sResult;
	std::vector<InterpBuffer> asBuffers;
	std::vector<bool> abReturned;
};
// The parameter block both sides use.
TALVERN_COMPILE_PARAMS EndToEndParams(const EndToEndInputs &sInputs);
ConvertedRun RunConverted(const INPUT_INST *psProgram, const EndToEndInputs &sInputs);
// The comparison with a given output record (what CompareEndToEnd does once
// the compile has returned one).
EndToEndReport CompareWithRecord(const INPUT_INST *psProgram, const EndToEndInputs &sInputs, const TALVERN_HW &sHw);

#endif // ZOR_TESTS_SUPPORT_HWSIM_END_TO_END_H
