// Program liveness, dead code elimination, SSA construction and the renaming
// of a register in the live sets (with and without the map of the sets that
// hold each temporary) on whole programs of 10^3 to 10^5 instructions with
// runs, diamonds, loops and calls. Each reports the time and the peak memory
// per instruction.
#include "cfg/dce.h"
#include "cfg/liveness.h"
#include "cfg/ssa.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

BenchProgramShape Shape(long lInsts, bool bSSA)
{
	BenchProgramShape sShape;
	sShape.uInsts = static_cast<ZEL_UINT32>(lInsts);
	sShape.uVariables = 48;
	sShape.bSSA = bSSA;
	return sShape;
}

// Liveness of an unchanging program, before SSA form (0) or in it (1).
void BM_ProgramLiveness(benchmark::State &sState)
{
	const bool bSSA = sState.range(0) != 0;
	sState.SetLabel(bSSA ? "ssa" : "pre-ssa");
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	// The first computation also tidies the graphs; that is not measured.
	if (!sBench.Run(sState, [&] {
		    BuildBenchProgram(psState, Shape(sState.range(1), bSSA));
		    PROGRAM_LIVENESS sLiveness;
		    CreateProgramLiveness(psState, &sLiveness, ZEL_FALSE, ZEL_FALSE);
		    FreeProgramLiveness(psState, &sLiveness);
	    })) {
		return;
	}
	const double dInsts = CountBenchInsts(psState);
	sBench.ResetPeak();
	for (auto _ : sState) {
		if (!sBench.Run(sState, [&] {
			    PROGRAM_LIVENESS sLiveness;
			    CreateProgramLiveness(psState, &sLiveness, ZEL_FALSE, ZEL_FALSE);
			    FreeProgramLiveness(psState, &sLiveness);
		    })) {
			return;
		}
	}
	ReportPerElement(sState, dInsts, sBench.PeakSinceReset());
}

// A pass that changes the program runs on a new copy each time; the build
// is not timed. With bSSA the pass is SSA construction after the timed-out
// dead code elimination, otherwise dead code elimination.
void RunOnFreshProgram(benchmark::State &sState, bool bSSA)
{
	double dInsts = 0;
	PROGRAM_LIVENESS sLiveness;
	RunOnFreshState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    BuildBenchProgram(psState, Shape(sState.range(0), false));
		    dInsts = CountBenchInsts(psState);
		    if (bSSA) {
			    EliminateDeadCode(psState, &sLiveness);
		    }
	    },
	    [&](ZOR_STATE *psState) {
		    if (bSSA) {
			    ConvertToSSAForm(psState, &sLiveness);
			    FreeProgramLiveness(psState, &sLiveness);
		    } else {
			    EliminateDeadCode(psState, nullptr);
		    }
	    });
}

void BM_DeadCode(benchmark::State &sState) { RunOnFreshProgram(sState, false); }
void BM_SSA(benchmark::State &sState) { RunOnFreshProgram(sState, true); }

// 64 temporaries renamed in every live set of an SSA program, without (0)
// or with (1) the map of the sets that hold each temporary; the sets are
// made anew, untimed, before each round.
void BM_ReplaceRegInLiveSets(benchmark::State &sState)
{
	const bool bMap = sState.range(0) != 0;
	sState.SetLabel(bMap ? "map" : "no map");
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	PROGRAM_LIVENESS sLiveness;
	ARG asFrom[64], asTo[64];
	if (!sBench.Run(sState, [&] {
		    BuildBenchProgram(psState, Shape(sState.range(1), true));
		    CreateProgramLiveness(psState, &sLiveness, ZEL_FALSE, ZEL_FALSE);
		    FreeProgramLiveness(psState, &sLiveness);
		    const ZEL_UINT32 uTemps = psState->uNumRegisters;
		    for (ZEL_UINT32 u = 0; u < 64; u++) {
			    InitInstArg(psState, ZOR_REGTYPE_TEMP, (u * 7919U) % uTemps, &asFrom[u]);
			    InitInstArg(psState, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), &asTo[u]);
		    }
	    })) {
		return;
	}
	const double dInsts = CountBenchInsts(psState);
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		if (!sBench.Run(sState, [&] { CreateProgramLiveness(psState, &sLiveness, ZEL_FALSE, bMap ? ZEL_TRUE : ZEL_FALSE); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] {
			    for (ZEL_UINT32 u = 0; u < 64; u++) {
				    ReplaceRegInLiveSets(psState, &sLiveness, &asFrom[u], &asTo[u]);
			    }
		    })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset() > uPeak ? sBench.PeakSinceReset() : uPeak;
		sBench.Run(sState, [&] { FreeProgramLiveness(psState, &sLiveness); });
		sState.ResumeTiming();
	}
	ReportPerElement(sState, dInsts, uPeak);
}

void FormArgs(benchmark::internal::Benchmark *psBench)
{
	for (int iForm = 0; iForm < 2; iForm++) {
		for (long lSize : BenchSizes()) {
			psBench->Args({iForm, lSize});
		}
	}
}

void SizeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Args({lSize});
	}
}

} // namespace

BENCHMARK(BM_ProgramLiveness)->Apply(FormArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadCode)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SSA)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceRegInLiveSets)->Apply(FormArgs)->Unit(benchmark::kMillisecond);
