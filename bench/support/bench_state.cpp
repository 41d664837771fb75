#include "support/bench_state.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "base/pool_alloc.h"

namespace {

// Each block carries its size in front, so frees can be counted.
void *CountingAlloc(void *pvHandle, ZEL_UINT32 uSize)
{
	BenchAllocator *psAlloc = static_cast<BenchAllocator *>(pvHandle);
	void *pvRaw = std::malloc(static_cast<size_t>(uSize) + 16U);
	if (pvRaw == nullptr) {
		return nullptr;
	}
	std::memcpy(pvRaw, &uSize, sizeof(uSize));
	psAlloc->uCurrent += uSize;
	if (psAlloc->uCurrent > psAlloc->uPeak) {
		psAlloc->uPeak = psAlloc->uCurrent;
	}
	return static_cast<char *>(pvRaw) + 16;
}

void CountingFree(void *pvHandle, void *pvBlock)
{
	if (pvBlock == nullptr) {
		return;
	}
	BenchAllocator *psAlloc = static_cast<BenchAllocator *>(pvHandle);
	char *pcRaw = static_cast<char *>(pvBlock) - 16;
	ZEL_UINT32 uSize;
	std::memcpy(&uSize, pcRaw, sizeof(uSize));
	psAlloc->uCurrent -= uSize;
	std::free(pcRaw);
}

void SilentPrint(void *, const char *, ...) {}

} // namespace

BenchState::BenchState()
{
	// A driver's heap keeps what it frees. glibc would hand large chunks back
	// to the system, and every fresh state would then pay its page faults
	// again: on a virtual machine that cost, not the compiler's, set the time
	// per element from 10^4 up.
	mallopt(M_MMAP_THRESHOLD, 32 << 20);
	mallopt(M_TRIM_THRESHOLD, 1 << 30);
	psContext = QXRTalvernCreateContext(&sAlloc, CountingAlloc, CountingFree, nullptr, SilentPrint, nullptr, nullptr,
	                                    nullptr);
	psState = ZorCreateState(psContext);
	ZorCallGuarded(psState, [&] { ZorInitPools(psState); });
}

BenchState::~BenchState()
{
	ZorDropAllocationList(psState);
	ZorDestroyState(psState);
	QXRTalvernDestroyContext(psContext);
}

void ReportPerElement(benchmark::State &sState, double dElements, size_t uPeakBytes)
{
	sState.counters["time_per_elem"] =
	    benchmark::Counter(dElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	sState.counters["bytes_per_elem"] = benchmark::Counter(static_cast<double>(uPeakBytes) / dElements);
}

std::vector<long> BenchSizes()
{
	long lMax = 100000;
	if (const char *pszMax = std::getenv("ZOR_BENCH_MAX_ELEMS")) {
		lMax = std::atol(pszMax);
	}
	std::vector<long> alSizes;
	for (long l : {1000L, 10000L, 100000L}) {
		if (l <= lMax) {
			alSizes.push_back(l);
		}
	}
	return alSizes;
}
