// Memory and growth of the intermediate-code core at 10^3 to 10^5 elements:
// straight-line programs of two-source instructions built with the emitters,
// text built piece by piece in a string buffer, sparse interference graphs
// and removals from an acyclic graph that holds its transitive closure. Each
// reports the time and the peak pooled memory per element.
#include <memory>
#include <random>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "base/str_buf.h"
#include "data/dagraph.h"
#include "data/intfgraph.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/vreg.h"
#include "support/bench_state.h"

namespace {

// A fresh state per iteration: set-up and teardown are not timed, the peak is
// the largest seen by any iteration.
template <typename FSetUp, typename FBody>
void RunFresh(benchmark::State &sState, double dElements, FSetUp &&fnSetUp, FBody &&fnBody)
{
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		std::unique_ptr<BenchState> psBench = std::make_unique<BenchState>();
		ZOR_STATE *psState = psBench->psState;
		if (!psBench->Run(sState, [&] { fnSetUp(psState); })) {
			return;
		}
		psBench->ResetPeak();
		sState.ResumeTiming();
		if (!psBench->Run(sState, [&] { fnBody(psState); })) {
			return;
		}
		sState.PauseTiming();
		if (psBench->PeakSinceReset() > uPeak) {
			uPeak = psBench->PeakSinceReset();
		}
		psBench.reset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, dElements, uPeak);
}

// n two-source instructions, each writing a new temporary from the two
// before it; with use/def chains (register records and chains) or without.
void StraightLine(benchmark::State &sState, bool bUseDef)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	CODEBLOCK *psBlock = nullptr;
	RunFresh(
	    sState, n,
	    [&](ZOR_STATE *psState) {
		    psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
		    if (bUseDef) {
			    CreateRegisterTables(psState);
			    psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID |
			                        ZOR_FLAGS2_SSA_FORM;
		    }
		    psBlock = CreateFunction(psState, "BENCH")->sCfg.psEntry;
	    },
	    [&](ZOR_STATE *psState) {
		    ARG sOlder = MakeNewTempArg(psState);
		    ARG sOld = MakeNewTempArg(psState);
		    for (ZEL_UINT32 u = 0; u < n; u++) {
			    ARG sDest = MakeNewTempArg(psState);
			    EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, &sOlder, &sOld);
			    sOlder = sOld;
			    sOld = sDest;
		    }
	    });
}

void BM_StraightLineInsts(benchmark::State &sState)
{
	StraightLine(sState, false);
}

void BM_StraightLineInstsUseDef(benchmark::State &sState)
{
	StraightLine(sState, true);
}

// n appends of a short operand text to one buffer.
void BM_StrBufAppend(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	RunFresh(
	    sState, n, [](ZOR_STATE *) {},
	    [&](ZOR_STATE *psState) {
		    STR_BUF sBuf = {};
		    sBuf.bGrowable = ZEL_TRUE;
		    sBuf.psState = psState;
		    for (ZEL_UINT32 u = 0; u < n; u++) {
			    StrBuf_Printf(&sBuf, "r%u, ", u);
		    }
		    benchmark::DoNotOptimize(sBuf.uLength);
		    StrBuf_Release(&sBuf);
	    });
}

// n vertices, each joined to four others mostly nearby (live ranges overlap
// locally), then as many edge tests and a removal and restoration of all.
void BM_IntfGraph(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asEdges, asQueries;
	std::mt19937 sRng(n);
	for (ZEL_UINT32 v = 0; v < n; v++) {
		for (int k = 0; k < 4; k++) {
			ZEL_UINT32 uOther = (k == 3) ? static_cast<ZEL_UINT32>(sRng() % n) : (v + 1 + sRng() % 64) % n;
			asEdges.push_back({v, uOther});
			asQueries.push_back({static_cast<ZEL_UINT32>(sRng() % n), (v + sRng() % 32) % n});
		}
	}
	RunFresh(
	    sState, n, [](ZOR_STATE *) {},
	    [&](ZOR_STATE *psState) {
		    INTF_GRAPH *psGraph = IntfGraphCreate(psState, n);
		    for (auto &e : asEdges) {
			    IntfGraphAddEdge(psState, psGraph, e.first, e.second);
		    }
		    ZEL_UINT32 uHits = 0;
		    for (auto &q : asQueries) {
			    uHits += IntfGraphIsEdge(psGraph, q.first, q.second);
		    }
		    benchmark::DoNotOptimize(uHits);
		    for (ZEL_UINT32 v = 0; v < n; v++) {
			    IntfGraphRemoveVertex(psState, psGraph, v);
		    }
		    for (ZEL_UINT32 v = n; v-- > 0;) {
			    IntfGraphRestoreVertex(psState, psGraph, v);
		    }
		    IntfGraphDestroy(psState, psGraph);
	    });
}

// Groups of 32 vertices, each a chain with a skip edge every fourth vertex,
// as the dependences of a block's instructions; with the closure present,
// the middle vertex of every group (which lies on paths) is removed. The
// time per element is per removal.
void BM_DagRemovals(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	const ZEL_UINT32 uGroup = 32;
	DAGRAPH *psGraph = nullptr;
	RunFresh(
	    sState, n / uGroup,
	    [&](ZOR_STATE *psState) {
		    psGraph = DAGraph_Create(psState, n);
		    for (ZEL_UINT32 v = 0; v < n; v++) {
			    DAGraph_AddVertex(psState, psGraph, nullptr);
		    }
		    for (ZEL_UINT32 v = 0; v < n; v++) {
			    if ((v + 1) % uGroup != 0 && v + 1 < n) {
				    DAGraph_AddEdge(psState, psGraph, v, v + 1);
			    }
			    if (v % 4 == 0 && (v % uGroup) + 3 < uGroup && v + 3 < n) {
				    DAGraph_AddEdge(psState, psGraph, v, v + 3);
			    }
		    }
		    DAGraph_ComputeConnectedMatrix(psState, psGraph);
	    },
	    [&](ZOR_STATE *psState) {
		    for (ZEL_UINT32 v = uGroup / 2 + 1; v < n; v += uGroup) {
			    DAGraph_RemoveVertex(psState, psGraph, v);
		    }
		    benchmark::DoNotOptimize(DAGraph_IsConnected(psState, psGraph, 0, uGroup - 1));
	    });
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
	psBench->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_StraightLineInsts)->Apply(Sizes);
BENCHMARK(BM_StraightLineInstsUseDef)->Apply(Sizes);
BENCHMARK(BM_StrBufAppend)->Apply(Sizes);
BENCHMARK(BM_IntfGraph)->Apply(Sizes);
BENCHMARK(BM_DagRemovals)->Apply(Sizes);
