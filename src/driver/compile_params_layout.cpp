// The parameter block is stored byte for byte in "TVIR" images and built by
// callers from their own headers: its layout must never drift.
#include <cstddef>

#include "api/talvern.h"

// Turns each offset into a compile-time check, so a moved field stops the build with the field's
// name as the message.
#define PIN(field, offset) static_assert(offsetof(TALVERN_COMPILE_PARAMS, field) == (offset), #field)

PIN(uCompilerFlags, 0);
PIN(uCompilerFlags2, 4);
PIN(uCompilerFlags3, 8);
PIN(eShaderType, 12);
PIN(eMSAAMode, 16);
PIN(uSampleCount, 20);
PIN(uInRegisterConstantOffset, 24);
PIN(uInRegisterConstantLimit, 28);
PIN(uIndexableTempArrayCount, 32);
// The count before it ends at byte 36. An 8-byte pointer must start at a multiple of 8, hence 40
// with four bytes of padding.
PIN(psIndexableTempArraySizes, 40);
PIN(uLocalMemoryCount, 48);
PIN(psLocalMemory, 56);
PIN(uTempRegisterLimit, 64);
PIN(aeRenderTargetOLCHK, 68);
PIN(uNumShaderOutputRanges, 136);
PIN(psShaderOutputRanges, 144);
PIN(uNumVertexInputs, 152);
PIN(psVertexInputs, 160);
PIN(auAccessedOutputMask, 168);
PIN(auInputPacking, 200);
PIN(auOutputRegisterTable, 216);
// Together with auAccessedOutputMask this spans 32 bytes, the eight words that the overlap test in
// SetUpCompileState reads from each.
PIN(auOverlapTestMask, 728);
PIN(uOptimisationLevel, 760);
PIN(uSchedulingLimit, 764);
PIN(uMaxALUInstsToFlatten, 768);
PIN(eInliningStrategy, 772);
PIN(auVertexWords, 780);
PIN(uEmitStreamWord, 892);
// The space up to psMRTSetup is 3144 - 904 = 2240 bytes, which is 40 descriptions of 56 bytes.
// SetUpConstantBuffers indexes this array by buffer number.
PIN(asConstBuffDesc, 904);
PIN(psMRTSetup, 3144);
PIN(psMRTSetupAlt0, 3152);
PIN(psMRTSetupAlt1, 3160);
PIN(psDebugEntries, 3168);
PIN(psTessellationDesc, 3176);
PIN(uNumConstBufferArrayRanges, 3184);
PIN(asConstBufferArrayRanges, 3192);
PIN(psMemoryBufferDescs, 3200);
PIN(psMemoryCachePolicy, 3224);
// The last pinned pointer starts at 3224 and takes 8 bytes, so even a field appended at the end
// breaks this check.
static_assert(sizeof(TALVERN_COMPILE_PARAMS) == 3232, "parameter block size");

static_assert(sizeof(TALVERN_CONST_BUFFER_DESC) == 56, "constant buffer description size");
static_assert(offsetof(TALVERN_CONST_BUFFER_DESC, asRanges) == 8, "asRanges");
static_assert(offsetof(TALVERN_CONST_BUFFER_DESC, pvRangeData) == 16, "pvRangeData");
static_assert(offsetof(TALVERN_CONST_BUFFER_DESC, auBufferWords) == 24, "auBufferWords");
static_assert(sizeof(TALVERN_LOCAL_MEMORY) == 20, "local memory region size");
static_assert(sizeof(TALVERN_MEMORY_CACHE_POLICY) == 24, "memory-cache policy size");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fixed layouts assume a little-endian host");

static_assert(sizeof(TALVERN_MRT_DESC) == 32, "render-target description size");
static_assert(sizeof(TALVERN_MRT_RESOURCE) == 48, "render-target resource size");
static_assert(offsetof(TALVERN_RT_SETUP, psResources) == 16, "render-target setup layout");
static_assert(sizeof(TALVERN_RT_SETUP) == 32, "render-target setup size");
