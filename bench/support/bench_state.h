// Shared benchmark helpers: a compiler state on a context whose allocator
// counts the bytes it holds, so a benchmark can report the memory a step
// needs per element, and the sizes every benchmark runs at.
#ifndef ZOR_BENCH_SUPPORT_BENCH_STATE_H
#define ZOR_BENCH_SUPPORT_BENCH_STATE_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "base/state.h"

// Bytes held through the context's allocator (pool chunks and large blocks).
struct BenchAllocator {
	size_t uCurrent = 0;
	size_t uPeak = 0;
};

// A state with pools; everything it holds is dropped on destruction.
class BenchState {
public:
	BenchState();
	~BenchState();
	BenchState(const BenchState &) = delete;
	BenchState &operator=(const BenchState &) = delete;

	// Runs fnBody under the abort guard; an abort ends the benchmark with an error.
	template <typename F>
	bool Run(benchmark::State &sState, F &&fnBody)
	{
		ZEL_UINT32 uCode = ZorCallGuarded(psState, fnBody);
		if (uCode != TV_OK) {
			sState.SkipWithError("the compile aborted");
			return false;
		}
		return true;
	}

	// Starts measuring the peak held from what is held now.
	void ResetPeak() { sAlloc.uPeak = sAlloc.uCurrent; uBase = sAlloc.uCurrent; }
	size_t PeakSinceReset() const { return sAlloc.uPeak - uBase; }

	BenchAllocator sAlloc;
	TALVERN_CONTEXT *psContext = nullptr;
	ZOR_STATE *psState = nullptr;
	size_t uBase = 0;
};

// Sets the per-element counters: time per element and peak bytes per element.
void ReportPerElement(benchmark::State &sState, double dElements, size_t uPeakBytes);

// Builds with fnSetUp on a fresh state outside the timing, then times fnBody
// on that state; reports time and the highest peak memory per element
// (dElements is read at the end, so fnSetUp may count them).
template <typename S, typename F>
void RunOnFreshState(benchmark::State &sState, const double &dElements, S &&fnSetUp, F &&fnBody)
{
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		{
			BenchState sBench;
			ZOR_STATE *psState = sBench.psState;
			if (!sBench.Run(sState, [&] { fnSetUp(psState); })) {
				return;
			}
			sBench.ResetPeak();
			sState.ResumeTiming();
			if (!sBench.Run(sState, [&] { fnBody(psState); })) {
				return;
			}
			sState.PauseTiming();
			uPeak = sBench.PeakSinceReset() > uPeak ? sBench.PeakSinceReset() : uPeak;
		}
		sState.ResumeTiming();
	}
	ReportPerElement(sState, dElements, uPeak);
}

// As RunOnFreshState after one untimed run of both steps on a state of its
// own: a size that runs once (10^5) would otherwise be timed with the first
// touch of every page it uses, which the runs of smaller sizes spread over
// many iterations, and a driver's heap has long paid.
template <typename S, typename F>
void RunOnWarmState(benchmark::State &sState, const double &dElements, S &&fnSetUp, F &&fnBody)
{
	{
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		if (!sBench.Run(sState, [&] { fnSetUp(psState); }) || !sBench.Run(sState, [&] { fnBody(psState); })) {
			return;
		}
	}
	RunOnFreshState(sState, dElements, fnSetUp, fnBody);
}

// 10^3, 10^4 and 10^5, capped by ZOR_BENCH_MAX_ELEMS when set (CI's short run).
std::vector<long> BenchSizes();

#endif // ZOR_BENCH_SUPPORT_BENCH_STATE_H
