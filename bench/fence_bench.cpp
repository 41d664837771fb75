// Fence insertion over final code: single blocks of 10^3 and 10^4
// instructions (the per-block work is quadratic in block length), and
// programs of 10^3 and 10^5 instructions in blocks of 100, whose time per
// instruction should not grow with the program. Reports time and peak
// memory per instruction.
#include <cstdlib>
#include <vector>

#include "backend/fence.h"
#include "base/state_flags.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

struct BenchOp {
	IOPCODE eOpcode;
	ZEL_UINT32 uDests;
	ZEL_UINT32 uSrcs;
	ZEL_UINT32 eBufferType;
};

// Float and integer arithmetic, loads, stores, moves and special functions.
const BenchOp g_asOps[] = {
    {IFADD, 1, 2, 0}, {IFMUL, 1, 2, 0}, {IAND, 1, 2, 0}, {IOR, 1, 2, 0},
    {ILD, 1, 2, 6},   {IST, 0, 4, 6},   {IFRCP, 1, 1, 0}, {IDIRECTLOAD, 1, 1, 0},
};

// Instructions that read results a few instructions back, and now and then
// one from far back in the block.
void FillBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uInsts, ZEL_UINT32 *puSeed, ZEL_UINT32 uFirstTemp)
{
	for (ZEL_UINT32 uInst = 0; uInst < uInsts; uInst++) {
		*puSeed = *puSeed * 1664525U + 1013904223U;
		const BenchOp &sOp = g_asOps[(*puSeed >> 16) % (sizeof(g_asOps) / sizeof(g_asOps[0]))];
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, sOp.eOpcode);
		SetDestCount(psState, psInst, sOp.uDests);
		if (sOp.uDests != 0) {
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uFirstTemp + uInst);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
			if (uSrc >= sOp.uSrcs || uInst == 0) {
				SetSrcUnused(psState, psInst, uSrc);
				continue;
			}
			*puSeed = *puSeed * 1664525U + 1013904223U;
			ZEL_UINT32 uBack = (*puSeed >> 20) % 16U == 0 ? (*puSeed >> 8) % uInst : (*puSeed >> 8) % 6U;
			ZEL_UINT32 uFrom = uInst > uBack ? uInst - 1U - uBack : 0U;
			SetSrc(psState, psInst, uSrc, ZOR_REGTYPE_TEMP, uFirstTemp + uFrom);
		}
		if (sOp.eBufferType != 0) {
			AddMemDepAny(psState, psInst, sOp.eBufferType);
		}
		AppendInst(psState, psBlock, psInst);
	}
}

// range(0): instructions; range(1): instructions per block.
void BM_InsertFences(benchmark::State &sState)
{
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(0));
	const ZEL_UINT32 uPerBlock = static_cast<ZEL_UINT32>(sState.range(1));
	const ZEL_UINT32 uBlocks = (uInsts + uPerBlock - 1) / uPerBlock;
	std::vector<std::vector<int>> aa(uBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock + 1 < uBlocks; uBlock++) {
		aa[uBlock] = {static_cast<int>(uBlock) + 1};
	}
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		if (!sBench.Run(sState, [&] {
			    FUNC *psFunc = BuildBenchFunc(psState, aa, false);
			    ZEL_UINT32 uSeed = 1;
			    for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
				    FillBlock(psState, psFunc->sCfg.apsAllBlocks[uBlock], uPerBlock, &uSeed, 16U + uBlock * uPerBlock);
			    }
			    psState->uFlags2 |= ZOR_FLAGS2_CODE_FINALISED;
			    psState->uOptimisationLevel = ZOR_UNDEF;
		    })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { InsertFencesAllFuncs(psState); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, static_cast<double>(uBlocks * uPerBlock), uPeak);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	long lMax = 100000;
	if (const char *pszMax = std::getenv("ZOR_BENCH_MAX_ELEMS")) {
		lMax = std::atol(pszMax);
	}
	// Single blocks, then programs in blocks of 100.
	for (long l : {1000L, 10000L}) {
		if (l <= lMax) {
			psBench->Args({l, l});
		}
	}
	for (long l : {1000L, 100000L}) {
		if (l <= lMax) {
			psBench->Args({l, 100});
		}
	}
}

BENCHMARK(BM_InsertFences)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace
