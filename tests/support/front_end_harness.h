// Test-only harness for the front end: a state set up from a parameter block
// as the compile entry does, the program converted, the state inspected in
// the hook after conversion and torn down again.
#ifndef ZOR_TESTS_SUPPORT_FRONT_END_HARNESS_H
#define ZOR_TESTS_SUPPORT_FRONT_END_HARNESS_H

#include <functional>
#include <string>

#include "support/zor_test.h"

// A valid parameter block of the shader type.
TALVERN_COMPILE_PARAMS FrontEndParams(ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX);

// Render targets of a layout: in output registers from uRegister, or in
// tile-buffer chunk uChunk from column uOffset.
TALVERN_MRT_RESOURCE InRegisters(ZEL_UINT32 uSize, ZEL_UINT32 uRegister);
TALVERN_MRT_RESOURCE InMemory(ZEL_UINT32 uSize, ZEL_UINT32 uChunk, ZEL_UINT32 uOffset);

struct ConvertResult {
	ZEL_UINT32 uCode;
	std::string sPrinted;
	// The converted program (DumpProgram), empty after an abort.
	std::string sDump;
	// The invariant checker's report on it (empty when valid).
	std::string sIrReport;
};

// Converts psProgram; fnInspect (when given) runs on the converted state
// before the graphs are finished for the checker. The state is torn down
// before the function returns, and leaks fail the test through the context.
ConvertResult ConvertProgram(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams,
                             const INPUT_INST *psProgram, const TALVERN_STATIC_CONSTS *psStaticConsts = nullptr,
                             const std::function<void(ZOR_STATE *)> &fnInspect = {});

// Compiles psProgram through QXRTalvernCompileToHw and releases the code it
// returns; the result code (the message is in the context's printed text).
ZEL_UINT32 CompileToHwAndRelease(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams,
                                 const INPUT_INST *psProgram);

#endif // ZOR_TESTS_SUPPORT_FRONT_END_HARNESS_H
