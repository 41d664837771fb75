// Any byte string given to the checked reader is either refused with nothing
// left allocated, or read into a record that writes the bytes it consumed
// back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/talvern.h"

namespace {

struct FUZZ_HEAP {
	long lLive;
};

void *FuzzAlloc(void *pvHandle, ZEL_UINT32 uSize)
{
	void *pvBlock = std::malloc(uSize == 0 ? 1 : uSize);
	if (pvBlock != nullptr) {
		static_cast<FUZZ_HEAP *>(pvHandle)->lLive++;
	}
	return pvBlock;
}

void FuzzFree(void *pvHandle, void *pvBlock)
{
	static_cast<FUZZ_HEAP *>(pvHandle)->lLive--;
	std::free(pvBlock);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t uSize)
{
	if (uSize > 0xFFFFFFFFU) {
		return 0;
	}
	FUZZ_HEAP sHeap = {0};
	TALVERN_CONTEXT sContext;
	std::memset(&sContext, 0, sizeof(sContext));
	sContext.pvAllocHandle = &sHeap;
	sContext.pfnAlloc = FuzzAlloc;
	sContext.pfnFree = FuzzFree;

	TALVERN_HW sHw;
	ZEL_UINT32 uRead = QXRTalvernReadHWBinaryEx(&sContext, pbyData, static_cast<ZEL_UINT32>(uSize), &sHw);
	if (uRead == 0) {
		if (sHeap.lLive != 0) {
			std::abort();
		}
		return 0;
	}
	if (uRead > uSize || QXRTalvernWriteHWBinary(nullptr, &sHw) != uRead) {
		std::abort();
	}
	std::vector<uint8_t> vAgain(uRead);
	if (QXRTalvernWriteHWBinary(vAgain.data(), &sHw) != uRead || std::memcmp(vAgain.data(), pbyData, uRead) != 0) {
		std::abort();
	}
	QXRCleanupTalvernHw(&sContext, &sHw);
	if (sHeap.lLive != 0) {
		std::abort();
	}
	return 0;
}
