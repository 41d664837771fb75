// Predicate allocation, internal-register copies and move grouping at 10^3
// to 10^5 elements: a block defining a predicate per test with four of them
// live at a time (most must spill), a block of IFOP chains each of whose
// values is read twice, and a block of moves into consecutive hardware
// temporaries. Each reports time and peak memory per element.
#include <cstring>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "ir/emit.h"
#include "ir/fop.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "regalloc/groupmoves.h"
#include "regalloc/iregcopy.h"
#include "regalloc/pregalloc.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

// Live predicates at a time in the predicate block.
#define BENCH_PRED_LIVE_WIDTH 4U

FUNC *SmallProgram(ZOR_STATE *psState)
{
	BenchProgramShape sShape;
	sShape.uInsts = 8;
	sShape.uCallees = 0;
	sShape.bSSA = true;
	FUNC *psMain = BuildBenchProgram(psState, sShape);
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	return psMain;
}

// p_i = (x < i); then r = i under p_(i - width), keeping width predicates live.
void BuildPredicateBlock(ZOR_STATE *psState, ZEL_UINT32 uPredicates)
{
	FUNC *psMain = SmallProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psExit;
	ARG sX = MakeNewTempArg(psState);
	ARG sR = MakeNewTempArg(psState);
	ARG sImm;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 3, &sImm);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sX, &sImm);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sR, &sImm);
	ZEL_UINT32 auPreds[BENCH_PRED_LIVE_WIDTH] = {};
	for (ZEL_UINT32 uIdx = 0; uIdx < uPredicates + BENCH_PRED_LIVE_WIDTH; uIdx++) {
		const ZEL_UINT32 uSlot = uIdx % BENCH_PRED_LIVE_WIDTH;
		if (uIdx >= BENCH_PRED_LIVE_WIDTH) {
			ARG sValue;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uIdx, &sValue);
			INST *psSet = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sR, &sValue);
			SetPartialDest(psState, psSet, 0, &sR);
			SetPredSrc(psState, psSet, auPreds[uSlot], ZEL_FALSE);
		}
		if (uIdx < uPredicates) {
			ARG sPred = MakeNewPredicateArg(psState);
			ARG sBound;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uIdx, &sBound);
			INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, &sX, &sBound);
			SetInstTestType(psState, psTest, TEST_TYPE_LT);
			auPreds[uSlot] = sPred.uNumber;
		}
	}
}

// t_i = a * b_i; u_i = t_i + c; v_i = t_i * u_i: every product is read twice.
void BuildFopBlock(ZOR_STATE *psState, ZEL_UINT32 uInsts)
{
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psExit;
	ARG sA = MakeNewTempArg(psState);
	ARG sC = MakeNewTempArg(psState);
	ARG sOne;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0x3F800000U, &sOne);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sA, &sOne);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sC, &sOne);
	ARG sPrev = sA;
	for (ZEL_UINT32 uIdx = 0; uIdx + 3 <= uInsts; uIdx += 3) {
		ARG sT = MakeNewTempArg(psState);
		ARG sU = MakeNewTempArg(psState);
		ARG sV = MakeNewTempArg(psState);
		ConvertToFOP(psState, EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sT, &sA, &sPrev));
		ConvertToFOP(psState, EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sU, &sT, &sC));
		ConvertToFOP(psState, EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sV, &sT, &sU));
		sPrev = sV;
	}
}

void BM_PredicateAllocation(benchmark::State &sState)
{
	double dPredicates = 0;
	RunOnFreshState(
	    sState, dPredicates,
	    [&](ZOR_STATE *psState) {
		    BuildPredicateBlock(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    dPredicates = static_cast<double>(sState.range(0));
	    },
	    [&](ZOR_STATE *psState) { AllocatePredicateRegisters(psState); });
}

void BM_InternalRegisterCopies(benchmark::State &sState)
{
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = 128;
	sParams.uSampleCount = 1;
	double dInsts = 0;
	PROGRAM_LIVENESS sLiveness = {};
	REGALLOC_STATE *psRegState = nullptr;
	CODEBLOCK *psBlock = nullptr;
	RunOnFreshState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    BuildFopBlock(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    dInsts = static_cast<double>(sState.range(0));
		    psBlock = psState->psMainFirstFragment->sCfg.psExit;
		    CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
		    PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
		    psRegState = nullptr;
		    RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
		    for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
			    RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp))->sColour =
			        COLOUR{COLOUR_TYPE_TEMP, uTemp % 128U};
		    }
	    },
	    [&](ZOR_STATE *psState) {
		    IREGCOPY_CONTEXT sContext = {psRegState, 2, 0};
		    IRegCopy_ProcessBlock(psState, psBlock, &sContext);
	    });
}

// Pairs of moves into consecutive hardware temporaries, as after colouring.
void BuildMovePairs(ZOR_STATE *psState, ZEL_UINT32 uInsts)
{
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psExit;
	for (ZEL_UINT32 uIdx = 0; uIdx < uInsts; uIdx++) {
		ARG sDest;
		ARG sSrc;
		InitInstArg(psState, ZOR_REGTYPE_HWTEMP, uIdx % 64U, &sDest);
		InitInstArg(psState, ZOR_REGTYPE_HWTEMP, 64U + (uIdx * 7U) % 64U, &sSrc);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV_BIT, &sDest, &sSrc);
	}
}

void BM_MoveGrouping(benchmark::State &sState)
{
	double dInsts = 0;
	CODEBLOCK *psBlock = nullptr;
	RunOnFreshState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    BuildMovePairs(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    dInsts = static_cast<double>(sState.range(0));
		    psBlock = psState->psMainFirstFragment->sCfg.psExit;
	    },
	    [&](ZOR_STATE *psState) {
		    GROUPMOVES_CONTEXT sContext = {nullptr, 0, 0};
		    GroupMoves_ProcessBlock(psState, psBlock, &sContext);
	    });
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Arg(lSize);
	}
}

} // namespace

BENCHMARK(BM_PredicateAllocation)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternalRegisterCopies)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveGrouping)->Apply(Sizes)->Unit(benchmark::kMillisecond);
