// Integer division expansion on one long function: n instructions in one
// block, every tenth a divide of a kind in turn (narrow, 32- and 64-bit,
// both signednesses), the rest arithmetic that feeds them. Reports the time
// and peak memory per instruction of the pipeline's division step (every
// expansion, then one clean-up).
#include <memory>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "opt/intdiv.h"
#include "support/bench_state.h"

namespace {

const IOPCODE g_aeDivides[] = {IUDIVMOD32, IIDIVMOD32, IUDIVMOD16, IIDIVMOD8, IOP244, IOP245, IUDIVMOD32, IUDIVMOD8};

// A straight-line function in SSA form with use/def chains.
void BuildDivisionProgram(ZOR_STATE *psState, ZEL_UINT32 n)
{
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	CODEBLOCK *psBlock = CreateFunction(psState, "BENCH")->sCfg.psEntry;
	ARG asLive[4];
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		asLive[u] = MakeNewTempArg(psState);
		ARG sValue = MakeImmediateArg(psState, 1000U + 77U * u);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asLive[u], &sValue);
	}
	ZEL_UINT32 uKind = 0;
	for (ZEL_UINT32 u = 4; u < n; u++) {
		ARG sDest = MakeNewTempArg(psState);
		if (u % 10 != 0) {
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sDest, &asLive[u % 4], &asLive[(u + 1) % 4]);
			asLive[u % 4] = sDest;
			continue;
		}
		IOPCODE eOpcode = g_aeDivides[uKind++ % (sizeof(g_aeDivides) / sizeof(g_aeDivides[0]))];
		INST *psDivide = AllocateInst(psState, nullptr);
		SetOpcode(psState, psDivide, eOpcode);
		ZEL_UINT32 uDests = psDivide->uArgumentCount;
		SetDestCount(psState, psDivide, uDests);
		SetDestFromArg(psState, psDivide, 0, &sDest);
		for (ZEL_UINT32 uDest = 1; uDest < uDests; uDest++) {
			ARG sOther = MakeNewTempArg(psState);
			SetDestFromArg(psState, psDivide, uDest, &sOther);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < psDivide->uArgumentCount; uSrc++) {
			SetSrcFromArg(psState, psDivide, uSrc, &asLive[(u + uSrc) % 4]);
		}
		AppendInst(psState, psBlock, psDivide);
		asLive[u % 4] = sDest;
	}
}

void BM_ExpandDivisions(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		std::unique_ptr<BenchState> psBench = std::make_unique<BenchState>();
		ZOR_STATE *psState = psBench->psState;
		if (!psBench->Run(sState, [&] { BuildDivisionProgram(psState, n); })) {
			return;
		}
		psBench->ResetPeak();
		sState.ResumeTiming();
		if (!psBench->Run(sState, [&] { ExpandIntegerDivisions(psState); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = psBench->PeakSinceReset() > uPeak ? psBench->PeakSinceReset() : uPeak;
		psBench.reset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
	psBench->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ExpandDivisions)->Apply(Sizes);
