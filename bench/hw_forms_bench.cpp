// Hardware forms on large blocks: the expansion of conditional moves into
// compares and predicate selects, which looks each compare up among the
// earlier ones, and the merging of unpacking moves, which scans ahead of
// each move. Each reports the time and peak memory per instruction.
#include <vector>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/hw_moves.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "opt/fop_expand.h"
#include "opt/movhw.h"
#include "support/bench_state.h"

namespace {

FUNC *NewBenchFunc(ZOR_STATE *psState)
{
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	return CreateFunction(psState, nullptr);
}

ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
	return sArg;
}

// n selects of values that are not their compared sources; each pair of
// selects tests the same two values, so the second reuses the first's compare.
CODEBLOCK *BuildSelects(ZOR_STATE *psState, ZEL_UINT32 n)
{
	FUNC *psFunc = NewBenchFunc(psState);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	std::vector<ARG> asValues;
	const ZEL_UINT32 uValues = n / 2 + 4;
	for (ZEL_UINT32 u = 0; u < uValues; u++) {
		ARG sValue = MakeNewTempArg(psState);
		ARG sImm;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, u, &sImm);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sValue, &sImm);
		asValues.push_back(sValue);
	}
	for (ZEL_UINT32 u = 0; u < n; u++) {
		ARG sDest = MakeNewTempArg(psState);
		ZEL_UINT32 uPair = u / 2;
		INST *psSelect = EmitInst4Src(psState, psBlock, nullptr, nullptr, IMOVC, &sDest, &asValues[uPair],
		                              &asValues[uPair + 1], &asValues[uPair + 2], &asValues[uPair + 3]);
		SetInstTestType(psState, psSelect, static_cast<TEST_TYPE>(1 + uPair % 6));
	}
	CalcDominators(psState, &psFunc->sCfg);
	return psBlock;
}

// One round of fnBuild (untimed) then fnStep (timed) per iteration, after a
// round whose memory the process keeps, so that first touches of fresh pages
// are not counted against the largest size alone.
template <typename FnBuild, typename FnStep>
void RunRounds(benchmark::State &sState, ZEL_UINT32 n, FnBuild &&fnBuild, FnStep &&fnStep)
{
	{
		BenchState sWarm;
		if (!sWarm.Run(sState, [&] { fnStep(sWarm.psState, fnBuild(sWarm.psState)); })) {
			return;
		}
	}
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		CODEBLOCK *psBlock = nullptr;
		if (!sBench.Run(sState, [&] { psBlock = fnBuild(psState); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { fnStep(psState, psBlock); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

void BM_MovcExpansion(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	RunRounds(
	    sState, n, [n](ZOR_STATE *psState) { return BuildSelects(psState, n); },
	    [](ZOR_STATE *psState, CODEBLOCK *) {
		    MOVC_EXPANSION sExpansion;
		    BeginMovcExpansion(psState, &sExpansion);
		    ForAllInstsWithOpcode(
		        psState, IMOVC, [](ZOR_STATE *psS, INST *psInst, void *) { ExpandMovcToPredMovc(psS, psInst); }, nullptr);
		    EndMovcExpansion(psState, &sExpansion);
	    });
}

// n unpacking moves into consecutive elements of an array: each register is
// unpacked by two moves, eight instructions apart, that merge.
CODEBLOCK *BuildUnpacks(ZOR_STATE *psState, ZEL_UINT32 n)
{
	FUNC *psFunc = NewBenchFunc(psState);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, n + 8);
	std::vector<ZEL_UINT32> auPacked;
	for (ZEL_UINT32 u = 0; u < n / 2 + 4; u++) {
		auPacked.push_back(GetNextTempRegister(psState));
	}
	const ZEL_UINT32 UNPACK_U8 = 90;
	for (ZEL_UINT32 u = 0; u < n; u++) {
		// Move u unpacks element (u / 4) % 2 of register u / 8 * 4 + u % 4.
		ZEL_UINT32 uPair = u / 8 * 4 + u % 4;
		ZEL_UINT32 uElement = (u / 4) % 2;
		INST *psMove = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psMove, IMOVHW, 1);
		SetSrc(psState, psMove, MOVHW_CONV_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, MakeMOVConvWord(UNPACK_U8, uElement));
		SetSrcUnused(psState, psMove, MOVHW_INDEX_ARGINDEX);
		SetSrcUnused(psState, psMove, MOVHW_UNUSED_ARGINDEX);
		ARG sPacked = TempArg(psState, auPacked[uPair]);
		SetSrcFromArg(psState, psMove, MOVHW_DATA_START_ARGINDEX, &sPacked);
		SetArrayDest(psState, psMove, 0, uArray, 2 * uPair + uElement);
		psMove->u.psMovHw->eConversion = UNPACK_U8;
		psMove->u.psMovHw->uSwizzle = uElement;
		AppendInst(psState, psBlock, psMove);
	}
	return psBlock;
}

void BM_MergeMOVHWPairs(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	RunRounds(
	    sState, n, [n](ZOR_STATE *psState) { return BuildUnpacks(psState, n); },
	    [](ZOR_STATE *psState, CODEBLOCK *psBlock) { MergeMOVHWPairs(psState, psBlock, nullptr); });
}

void SizeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Arg(lSize);
	}
	psBench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MovcExpansion)->Apply(SizeArgs);
BENCHMARK(BM_MergeMOVHWPairs)->Apply(SizeArgs);

} // namespace
