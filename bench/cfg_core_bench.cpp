// The control-flow core at 10^3 to 10^5 elements: dominance queries and the
// layout order on long chains of blocks, block creation and removal, sorted
// PHI insertion and InsertBlockBefore. Each reports the time and the peak
// pooled memory per element.
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "support/bench_state.h"

namespace {

// A chain entry -> ... -> exit where every fifth block opens a diamond, so
// that both trees are as deep as the graph is long. bCodeGenerated chooses
// whether the blocks carry predecessor arrays.
FUNC *BuildChain(ZOR_STATE *psState, ZEL_UINT32 n, bool bCodeGenerated)
{
	psState->uFlags &= ~ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	FUNC *psFunc = CreateFunction(psState, "BENCH");
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	for (ZEL_UINT32 u = 1; u < n; u++) {
		AllocateBlock(psState, &psFunc->sCfg);
	}
	ClearBlockType(psState, psEntry);
	SetBlockType(psEntry, CBTYPE_UNDEFINED);
	SetExitBlock(psState, psFunc->sCfg.apsAllBlocks[n - 1]);
	if (bCodeGenerated) {
		psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	}
	CODEBLOCK **apsBlocks = psFunc->sCfg.apsAllBlocks;
	for (ZEL_UINT32 u = 0; u + 1 < n; u++) {
		if (u % 5 == 0 && u + 2 < n - 1) {
			SetBlockConditional(psState, apsBlocks[u], 0, apsBlocks[u + 1], apsBlocks[u + 2], ZEL_FALSE);
		} else {
			SetBlockUnconditional(psState, apsBlocks[u], apsBlocks[u + 1]);
		}
	}
	return psFunc;
}

// Four dominance questions per block against both ends of the chain.
void BM_DominanceQueries(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	FUNC *psFunc = nullptr;
	if (!sBench.Run(sState, [&] {
		    psFunc = BuildChain(psState, n, true);
		    CalcDominators(psState, &psFunc->sCfg);
	    })) {
		return;
	}
	sBench.ResetPeak();
	for (auto _ : sState) {
		ZEL_UINT32 uTrue = 0;
		if (!sBench.Run(sState, [&] {
			    CFG *psCfg = &psFunc->sCfg;
			    for (ZEL_UINT32 u = 0; u < psCfg->uNumBlocks; u++) {
				    CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
				    uTrue += Dominates(psState, psCfg->psEntry, psBlock);
				    uTrue += Dominates(psState, psBlock, psCfg->psEntry);
				    uTrue += PostDominates(psState, psBlock, psCfg->psExit);
				    uTrue += PostDominates(psState, psCfg->psExit, psBlock);
			    }
		    })) {
			return;
		}
		benchmark::DoNotOptimize(uTrue);
	}
	ReportPerElement(sState, n, sBench.PeakSinceReset());
}

// The layout order asks for every edge whether it is a back edge.
void BM_LayoutChain(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	FUNC *psFunc = nullptr;
	if (!sBench.Run(sState, [&] {
		    psFunc = BuildChain(psState, n, true);
		    CalcDominators(psState, &psFunc->sCfg);
	    })) {
		return;
	}
	sBench.ResetPeak();
	for (auto _ : sState) {
		if (!sBench.Run(sState, [&] { LayoutBlockOrder(psState, &psFunc->sCfg); })) {
			return;
		}
	}
	ReportPerElement(sState, n, sBench.PeakSinceReset());
}

// n blocks made one by one after the front end, then removed from the front
// (the last block moves into each hole) and freed.
void BM_BlockCreateRemove(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	FUNC *psFunc = nullptr;
	RunOnFreshState(
	    sState, n,
	    [&](ZOR_STATE *psState) {
		    psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
		    psFunc = CreateFunction(psState, "BENCH");
	    },
	    [&](ZOR_STATE *psState) {
		    CFG *psCfg = &psFunc->sCfg;
		    for (ZEL_UINT32 u = 0; u < n; u++) {
			    AllocateBlock(psState, psCfg);
		    }
		    while (psCfg->uNumBlocks > 1) {
			    CODEBLOCK *psBlock = psCfg->apsAllBlocks[1];
			    RemoveBlockFromCfg(psState, psBlock, psCfg);
			    FreeBlock(psState, psBlock);
		    }
	    });
}

// n PHIs made in ascending order and placed in one block.
void BM_PhiInsert(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	FUNC *psFunc = nullptr;
	RunOnFreshState(
	    sState, n,
	    [&](ZOR_STATE *psState) {
		    psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
		    psFunc = CreateFunction(psState, "BENCH");
	    },
	    [&](ZOR_STATE *psState) {
		    CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		    for (ZEL_UINT32 u = 0; u < n; u++) {
			    INST *psPhi = AllocateInst(psState, nullptr);
			    SetOpcode(psState, psPhi, IPHI);
			    AppendInst(psState, psBlock, psPhi);
		    }
	    });
}

// A new block in front of every block of a chain; range(1) = 1 after the
// front end (predecessor arrays), 0 during it (counts only).
void BM_InsertBlockBefore(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	const bool bCodeGenerated = sState.range(1) != 0;
	sState.SetLabel(bCodeGenerated ? "with_pred_arrays" : "front_end");
	FUNC *psFunc = nullptr;
	RunOnFreshState(
	    sState, n, [&](ZOR_STATE *psState) { psFunc = BuildChain(psState, n, bCodeGenerated); },
	    [&](ZOR_STATE *psState) {
		    CFG *psCfg = &psFunc->sCfg;
		    for (ZEL_UINT32 u = 1; u < n; u++) {
			    InsertBlockBefore(psState, psCfg->apsAllBlocks[u]);
		    }
	    });
}

void SizeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Arg(lSize);
	}
	psBench->Unit(benchmark::kMillisecond);
}

void InsertBlockArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lFlag : {0L, 1L}) {
		for (long lSize : BenchSizes()) {
			psBench->Args({lSize, lFlag});
		}
	}
	psBench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DominanceQueries)->Apply(SizeArgs);
BENCHMARK(BM_LayoutChain)->Apply(SizeArgs);
BENCHMARK(BM_BlockCreateRemove)->Apply(SizeArgs);
BENCHMARK(BM_PhiInsert)->Apply(SizeArgs);
BENCHMARK(BM_InsertBlockBefore)->Apply(InsertBlockArgs);

} // namespace
