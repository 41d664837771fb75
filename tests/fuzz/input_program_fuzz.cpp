// Any input program, however broken, ends its compile with a result code:
// no crash, no overread, nothing left allocated. The program goes through
// the public compile entry and, directly, through input conversion on a
// state set up as the entry sets it up; conversion must refuse with a user
// code, never an internal error.
#include <cstdint>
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

void FuzzPrint(void *, const char *, ...) {}

const ZEL_UINT32 g_auKnown[1] = {0x0F0FU};
const ZEL_UINT32 g_auValues[16] = {0x3F800000U, 5, 0xBF800000U, 0x80000000U, 0, 0, 0, 0,
                                   0xC0000000U, 0x12345678U, 3, 300, 0, 0, 0, 0};
const TALVERN_STATIC_CONSTS g_sStaticConsts = {16, g_auKnown, g_auValues};

bool IsResultCode(ZEL_UINT32 uCode)
{
	return uCode <= TV_ERR_INVALID_PROG || uCode == TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED;
}

} // namespace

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
	ZEL_UINT32 uCode = QXRTalvernCompileToHw(psContext, psProgram, &g_sStaticConsts, &sParams, &sHw);
	if (!IsResultCode(uCode)) {
		std::fprintf(stderr, "compile returned %u\n", uCode);
		std::abort();
	}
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
		ZorDestroyState(psState);
		if (!IsResultCode(uCode) || uCode == TV_ERR_INTERNAL) {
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
