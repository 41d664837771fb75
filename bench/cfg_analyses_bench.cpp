// Control-flow analyses on generated graphs of 10^3 to 10^5 blocks: nested
// loops, long chains with diamonds, wide switches and random irreducible
// graphs. Each reports the time and the peak memory per block.
#include <random>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cdg.h"
#include "cfg/cleanup.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

// The values index the names in KindName, so the two lists must keep the same order.
enum GraphKind { NESTED_LOOPS = 0, CHAIN = 1, SWITCHES = 2, IRREDUCIBLE = 3 };

// Successor lists; block 0 is the entry, the last block the exit.
std::vector<std::vector<int>> MakeShape(int iKind, int n)
{
	std::vector<std::vector<int>> aa(n);
	const int iExit = n - 1;
	std::mt19937 sRng(static_cast<unsigned>(n * 7 + iKind));
	int i = 0;
	auto fnNext = [&](int j) { return j < iExit ? j : iExit; };
	switch (iKind) {
	case NESTED_LOOPS:
		// Nests four deep: headers h1..h4, a body, latches l4..l1 (l_k -> {h_k, next}).
		while (i + 9 < iExit) {
			// One nest takes nine blocks. From i = 0, blocks 0 to 3 are the headers and 4 the
			// body; latch 5 goes back to 3 or on to 6, and latch 8 back to 0 or on to 9, the next
			// nest's outer header.
			for (int k = 0; k < 5; k++) {
				aa[i + k] = {i + k + 1};
			}
			for (int k = 0; k < 4; k++) {
				int iLatch = i + 5 + k;
				aa[iLatch] = {i + 3 - k, iLatch + 1};
			}
			i += 9;
		}
		break;
	case CHAIN:
		// Every fifth block opens a diamond.
		while (i + 3 < iExit) {
			if (i % 5 == 0) {
				// Block 0 goes to 1 or 2 and block 1 falls into 2, so i + 2 is the join.
				aa[i] = {i + 1, i + 2};
			} else {
				aa[i] = {i + 1};
			}
			i++;
		}
		break;
	case SWITCHES:
		// A 64-way switch whose cases meet in a join.
		while (i + 66 < iExit) {
			// Each switch takes 66 blocks: the head i, cases i + 1 to i + 64 and the join i + 65,
			// which leads to the next head.
			for (int k = 1; k <= 64; k++) {
				aa[i].push_back(i + k);
				aa[i + k] = {i + 65};
			}
			aa[i + 65] = {i + 66};
			i += 66;
		}
		break;
	default: {
		// A forward chain keeps every block on a path to the exit; extra edges
		// anywhere make loops with several entries.
		std::uniform_real_distribution<double> sCoin(0.0, 1.0);
		for (; i + 1 < iExit; i++) {
			aa[i] = {i + 1};
			if (sCoin(sRng) < 0.3) {
				// The target may be any block but the exit, including i itself or an earlier one,
				// which closes a loop. A pick of i + 1 is dropped, as that edge already exists.
				std::uniform_int_distribution<int> sPick(0, iExit - 1);
				int j = sPick(sRng);
				if (j != i + 1) {
					aa[i].push_back(j);
				}
			}
		}
		break;
	}
	}
	// Chains what the shape left over to the exit. With n = 1000, fifteen switches cover blocks 0
	// to 989, and 990 to 998 run on to 999. The exit keeps an empty list.
	for (; i < iExit; i++) {
		aa[i] = {fnNext(i + 1)};
	}
	return aa;
}


const char *KindName(int iKind)
{
	static const char *const apszNames[] = {"nested_loops", "chain", "switches", "irreducible"};
	return apszNames[iKind];
}

// Builds the graph once and repeats the analysis on it, so fnAnalysis must leave the graph usable
// for the next iteration and free what it allocates. Dominators asked for here are computed before
// the timed loop.
template <typename F>
void RunAnalysis(benchmark::State &sState, bool bNeedsDominators, F &&fnAnalysis)
{
	const int iKind = static_cast<int>(sState.range(0));
	const int n = static_cast<int>(sState.range(1));
	sState.SetLabel(KindName(iKind));
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	FUNC *psFunc = nullptr;
	std::vector<std::vector<int>> aaShape = MakeShape(iKind, n);
	if (!sBench.Run(sState, [&] {
		    psFunc = BuildBenchFunc(psState, aaShape, false);
		    if (bNeedsDominators) {
			    CalcDominators(psState, &psFunc->sCfg);
		    }
	    })) {
		return;
	}
	sBench.ResetPeak();
	for (auto _ : sState) {
		if (!sBench.Run(sState, [&] { fnAnalysis(psState, psFunc); })) {
			return;
		}
	}
	ReportPerElement(sState, n, sBench.PeakSinceReset());
}

void BM_Dominators(benchmark::State &sState)
{
	RunAnalysis(sState, false, [](ZOR_STATE *psState, FUNC *psFunc) { CalcDominators(psState, &psFunc->sCfg); });
}

struct LiveBits {
	ZEL_UINT64 uIn;
	ZEL_UINT64 uOut;
};

struct LiveProblem {
	std::vector<ZEL_UINT64> auUse, auDef;
};

// Backward transfer for liveness: live-out is the union of the inputs' live-in, then in = use |
// (out & ~def). With use 001, def 010 and out 110, in is 101. Only a change in uIn is reported,
// because the transfer reads nothing else from its inputs. Without inputs, uOut is 0 and uIn is
// the use set.
ZEL_BOOL LiveTransfer(ZOR_STATE *, DFG *, CODEBLOCK *psBlock, void *pvData, ZEL_UINT32 uNumInputs, void **apvInputs,
                      void *pvUser)
{
	const LiveProblem *psProblem = static_cast<const LiveProblem *>(pvUser);
	LiveBits *psData = static_cast<LiveBits *>(pvData);
	ZEL_UINT64 uOut = 0;
	for (ZEL_UINT32 i = 0; i < uNumInputs; i++) {
		uOut |= static_cast<const LiveBits *>(apvInputs[i])->uIn;
	}
	ZEL_UINT64 uIn = psProblem->auUse[psBlock->uIdx] | (uOut & ~psProblem->auDef[psBlock->uIdx]);
	ZEL_BOOL bChanged = uIn != psData->uIn ? ZEL_TRUE : ZEL_FALSE;
	psData->uIn = uIn;
	psData->uOut = uOut;
	return bChanged;
}

void BM_DataflowLiveness(benchmark::State &sState)
{
	const int n = static_cast<int>(sState.range(1));
	LiveProblem sProblem;
	std::mt19937_64 sRng(99);
	for (int i = 0; i < n; i++) {
		// Three ANDed words leave a bit set one time in eight, two one time in four, so uses are
		// sparser than definitions.
		sProblem.auUse.push_back(sRng() & sRng() & sRng());
		sProblem.auDef.push_back(sRng() & sRng());
	}
	std::vector<LiveBits> asData(n);
	RunAnalysis(sState, false, [&](ZOR_STATE *psState, FUNC *psFunc) {
		// Clears the previous solution; starting from it, the solver would find nothing left to
		// change.
		std::fill(asData.begin(), asData.end(), LiveBits{0, 0});
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_FALSE, ZEL_FALSE, sizeof(LiveBits), asData.data(), LiveTransfer, NULL,
		             &sProblem);
	});
}

void BM_NaturalLoops(benchmark::State &sState)
{
	RunAnalysis(sState, true, [](ZOR_STATE *psState, FUNC *psFunc) {
		ZOR_LIST sLoops = {};
		FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sLoops);
		// Freed inside the timed step, so lists do not pile up from one iteration to the next.
		FreeLoopInfoList(psState, &sLoops);
	});
}

void BM_ControlDependences(benchmark::State &sState)
{
	RunAnalysis(sState, true, [](ZOR_STATE *psState, FUNC *psFunc) {
		CTRL_DEP_TABLE *psTable = CalcControlDependences(psState, &psFunc->sCfg);
		ZEL_UINT64 uEdges = 0;
		for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
			CTRL_DEP_ITERATOR sItr;
			CtrlDepItr_Init(psState, psTable, psFunc->sCfg.apsAllBlocks[u], &sItr);
			for (CtrlDepItr_Next(&sItr); sItr.psEdge != NULL; CtrlDepItr_Next(&sItr)) {
				uEdges++;
			}
		}
		benchmark::DoNotOptimize(uEdges);
		FreeControlDependences(psState, psTable, &psFunc->sCfg);
	});
}

// CleanupCfg alters the graph it is given, so unlike RunAnalysis this builds a new state and graph
// for each iteration, with the timer paused. The successor lists are made once and shared.
void BM_Cleanup(benchmark::State &sState)
{
	const int iKind = static_cast<int>(sState.range(0));
	const int n = static_cast<int>(sState.range(1));
	sState.SetLabel(KindName(iKind));
	std::vector<std::vector<int>> aaShape = MakeShape(iKind, n);
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		FUNC *psFunc = nullptr;
		if (!sBench.Run(sState, [&] { psFunc = BuildBenchFunc(psState, aaShape, false); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { CleanupCfg(psState, &psFunc->sCfg, NULL, NULL); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

void GraphArgs(benchmark::internal::Benchmark *psBench)
{
	for (int iKind = NESTED_LOOPS; iKind <= IRREDUCIBLE; iKind++) {
		for (long lSize : BenchSizes()) {
			psBench->Args({iKind, lSize});
		}
	}
	psBench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Dominators)->Apply(GraphArgs);
BENCHMARK(BM_DataflowLiveness)->Apply(GraphArgs);
BENCHMARK(BM_NaturalLoops)->Apply(GraphArgs);
BENCHMARK(BM_ControlDependences)->Apply(GraphArgs);
BENCHMARK(BM_Cleanup)->Apply(GraphArgs);

} // namespace
