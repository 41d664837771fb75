// Any byte string given to the "TVIR" reader is either refused with the
// record cleared and nothing left allocated, or read into a program that
// writes back an image of the same size, which reads back and writes again
// to the same bytes. Run with -close_fd_mask=2: the reader reports every
// refusal on the standard error stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/tvir.h"

namespace {

struct FUZZ_HEAP {
	long lLive;
};

void *FuzzAlloc(void *pvHandle, size_t uBytes)
{
	void *pvBlock = std::calloc(uBytes == 0 ? 1 : uBytes, 1);
	if (pvBlock != nullptr) {
		static_cast<FUZZ_HEAP *>(pvHandle)->lLive++;
	}
	return pvBlock;
}

void FuzzFree(void *pvHandle, void *pvBlock)
{
	if (pvBlock != nullptr) {
		static_cast<FUZZ_HEAP *>(pvHandle)->lLive--;
		std::free(pvBlock);
	}
}

bool IsCleared(const TALVERN_COMPUTE_PROGRAM &sProgram)
{
	TALVERN_COMPUTE_PROGRAM sZero;
	std::memset(&sZero, 0, sizeof(sZero));
	return std::memcmp(&sProgram, &sZero, sizeof(sZero)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t uSize)
{
	if (uSize > 0xFFFFFFFFU) {
		return 0;
	}
	FUZZ_HEAP sCount = {0};
	const TVIR_HEAP sHeap = {&sCount, FuzzAlloc, FuzzFree};

	TALVERN_COMPUTE_PROGRAM sProgram;
	std::memset(&sProgram, 0xCD, sizeof(sProgram));
	if (DeserialiseComputeProgram(&sHeap, pbyData, static_cast<ZEL_UINT32>(uSize), &sProgram) == 0) {
		if (sCount.lLive != 0 || !IsCleared(sProgram)) {
			std::abort();
		}
		return 0;
	}

	ZEL_UINT32 uFirstSize = 0;
	void *pvFirst = SerialiseComputeProgram(&sHeap, &sProgram, &uFirstSize);
	if (pvFirst == nullptr || uFirstSize != uSize) {
		std::abort();
	}
	TALVERN_COMPUTE_PROGRAM sAgain;
	if (DeserialiseComputeProgram(&sHeap, pvFirst, uFirstSize, &sAgain) == 0) {
		std::abort();
	}
	ZEL_UINT32 uSecondSize = 0;
	void *pvSecond = SerialiseComputeProgram(&sHeap, &sAgain, &uSecondSize);
	if (pvSecond == nullptr || uSecondSize != uFirstSize || std::memcmp(pvFirst, pvSecond, uFirstSize) != 0) {
		std::abort();
	}
	sHeap.pfnFree(sHeap.pvHandle, pvFirst);
	sHeap.pfnFree(sHeap.pvHandle, pvSecond);
	FreeComputeProgramParts(&sHeap, &sAgain);
	FreeComputeProgramParts(&sHeap, &sProgram);
	if (sCount.lLive != 0) {
		std::abort();
	}
	return 0;
}
