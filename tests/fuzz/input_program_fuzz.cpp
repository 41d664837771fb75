// Any input program, however broken, ends its compile with a result code:
// no crash, no overread, nothing left allocated, and no internal error other
// than the refusal for missing code generation (which the compile reports
// through its test hook). The program goes through the compile entry and,
// directly, through input conversion on a state set up as the entry sets it
// up. With ZOR_FUZZ_REPORT set, the share of programs that get past
// conversion is printed at exit.
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/convert_program.h"
#include "input_program_encoding.h"
#include "driver/compile_entry.h"

namespace {

// Allocations past this many live bytes fail, as a caller's allocator may.
const size_t kAllocationCap = 256U << 20;

struct FUZZ_HEAP {
	long lLive;
	size_t uLiveBytes;
};

void *FuzzAlloc(void *pvHandle, ZEL_UINT32 uSize)
{
	FUZZ_HEAP *psHeap = static_cast<FUZZ_HEAP *>(pvHandle);
	if (psHeap->uLiveBytes + uSize > kAllocationCap) {
		return nullptr;
	}
	size_t *puBlock = static_cast<size_t *>(std::malloc(sizeof(size_t) * 2 + uSize));
	if (puBlock == nullptr) {
		return nullptr;
	}
	puBlock[0] = uSize;
	psHeap->lLive++;
	psHeap->uLiveBytes += uSize;
	return puBlock + 2;
}

void FuzzFree(void *pvHandle, void *pvBlock)
{
	if (pvBlock == nullptr) {
		return;
	}
	FUZZ_HEAP *psHeap = static_cast<FUZZ_HEAP *>(pvHandle);
	size_t *puBlock = static_cast<size_t *>(pvBlock) - 2;
	psHeap->lLive--;
	psHeap->uLiveBytes -= puBlock[0];
	std::free(puBlock);
}

// Quiet unless ZOR_FUZZ_VERBOSE is set: then a finding shows where the compile stopped.
void FuzzPrint(void *, const char *pszFormat, ...)
{
	static const bool s_bVerbose = std::getenv("ZOR_FUZZ_VERBOSE") != nullptr;
	if (!s_bVerbose) {
		return;
	}
	va_list sArgs;
	va_start(sArgs, pszFormat);
	std::vfprintf(stderr, pszFormat, sArgs);
	va_end(sArgs);
}

const ZEL_UINT32 g_auKnown[1] = {0x0F0FU};
const ZEL_UINT32 g_auValues[16] = {0x3F800000U, 5, 0xBF800000U, 0x80000000U, 0, 0, 0, 0,
                                   0xC0000000U, 0x12345678U, 3, 300, 0, 0, 0, 0};
const TALVERN_STATIC_CONSTS g_sStaticConsts = {16, g_auKnown, g_auValues};
// Hull and domain shaders are refused without one.
const TALVERN_TESSELLATION_DESC g_sTessellation = {TALVERN_TESS_DOMAIN_TRIANGLE, {0, 1, 2, 3}, {4, 5}, 4, 4, 8, 0};

// An internal error is a finding unless it is the stand-in's refusal.
bool IsAcceptedResult(ZEL_UINT32 uCode, ZEL_UINT32 bRefusedNoCodeGeneration)
{
	if (uCode == TV_ERR_INTERNAL) {
		return bRefusedNoCodeGeneration != 0;
	}
	return uCode <= TV_ERR_INVALID_PROG || uCode == TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED;
}

struct FUZZ_REPORT {
	size_t uPrograms;
	size_t uConverted;
	size_t uCompiled;
	size_t uRefusedNoCodeGeneration;
};
FUZZ_REPORT g_sReport;

void PrintReport()
{
	std::fprintf(stderr, "programs %zu, converted %zu, compiled %zu, refused for missing code generation %zu\n",
	             g_sReport.uPrograms, g_sReport.uConverted, g_sReport.uCompiled, g_sReport.uRefusedNoCodeGeneration);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	if (std::getenv("ZOR_FUZZ_REPORT") != nullptr) {
		std::atexit(PrintReport);
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t uSize)
{
	std::vector<INPUT_INST> asInsts;
	fuzz::DecodeProgram(pbyData, uSize, &asInsts);
	for (size_t i = 0; i < asInsts.size(); i++) {
		asInsts[i].psNext = i + 1 < asInsts.size() ? &asInsts[i + 1] : nullptr;
		asInsts[i].psPrev = i > 0 ? &asInsts[i - 1] : nullptr;
	}
	const INPUT_INST *psProgram = asInsts.empty() ? nullptr : &asInsts[0];

	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = uSize > 0 ? pbyData[0] % 8U : 1U;
	sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	sParams.uSampleCount = 1;
	sParams.uTempRegisterLimit = 64;
	// Room for the scratch-area constants and some promoted loads.
	sParams.uInRegisterConstantLimit = 32;
	sParams.psTessellationDesc = const_cast<TALVERN_TESSELLATION_DESC *>(&g_sTessellation);
	uint8_t byFlags = uSize > 1 ? pbyData[1] : 0;
	if (byFlags & fuzz::kFlagGlsl) {
		sParams.uCompilerFlags |= TV_GLSL;
	}
	if (byFlags & fuzz::kFlagRegisterMap) {
		sParams.uCompilerFlags2 |= TV2_ERRORCHECK_UNINITIALISED_TEMPS;
	}

	FUZZ_HEAP sHeap = {0, 0};
	TALVERN_CONTEXT *psContext =
	    QXRTalvernCreateContext(&sHeap, FuzzAlloc, FuzzFree, &sHeap, FuzzPrint, nullptr, nullptr, nullptr);
	if (psContext == nullptr) {
		return 0;
	}
	long lContextBlocks = sHeap.lLive;

	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	g_sReport.uPrograms++;
	ZEL_UINT32 bRefused = ZEL_FALSE;
	ZEL_UINT32 uCode = CompileToHw(psContext, psProgram, &g_sStaticConsts, &sParams, &sHw, &bRefused);
	if (!IsAcceptedResult(uCode, bRefused)) {
		std::fprintf(stderr, "compile returned %u\n", uCode);
		std::abort();
	}
	g_sReport.uCompiled += uCode == TV_OK ? 1U : 0U;
	g_sReport.uRefusedNoCodeGeneration += bRefused ? 1U : 0U;
	if (uCode == TV_OK) {
		QXRCleanupTalvernHw(psContext, &sHw);
	}
	if (sHeap.lLive != lContextBlocks) {
		std::fprintf(stderr, "compile left %ld blocks\n", sHeap.lLive - lContextBlocks);
		std::abort();
	}

	ZOR_STATE *psState = ZorCreateState(psContext);
	if (psState != nullptr) {
		uCode = ZorCallGuarded(psState, [&] {
			SetUpCompileState(psState, &sParams, &g_sStaticConsts);
			ConvertInputProgram(psState, psProgram);
			TearDownCompileState(psState);
		});
		if (uCode != TV_OK) {
			ZorDropAllocationList(psState);
		}
		bRefused = psState->bRefusedNoCodeGeneration;
		ZorDestroyState(psState);
		g_sReport.uConverted += uCode == TV_OK ? 1U : 0U;
		if (!IsAcceptedResult(uCode, bRefused)) {
			std::fprintf(stderr, "conversion ended with %u\n", uCode);
			std::abort();
		}
		if (sHeap.lLive != lContextBlocks) {
			std::fprintf(stderr, "conversion left %ld blocks\n", sHeap.lLive - lContextBlocks);
			std::abort();
		}
	}
	QXRTalvernDestroyContext(psContext);
	return 0;
}
