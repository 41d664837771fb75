// Predicate allocation, internal-register copies, move grouping and one spill
// step at 10^3 to 10^5 elements: a block defining a predicate per test with
// four of them live at a time (most must spill), a block of IFOP chains each
// of whose values is read twice, a block of moves into consecutive hardware
// temporaries (after colouring) and one of moves into virtual temporaries
// (before it), a block keeping 64 values live under a budget of 16
// temporaries, and an array referenced along a block moved into the scratch
// area. Each reports time and peak memory per element.
#include <cstring>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "cfg/dominators.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/reg_groups.h"
#include "ir/fop.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/groupmoves.h"
#include "regalloc/iregcopy.h"
#include "regalloc/pregalloc.h"
#include "regalloc/regalloc_spill.h"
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
	RunOnWarmState(
	    sState, dPredicates,
	    [&](ZOR_STATE *psState) {
		    BuildPredicateBlock(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    dPredicates = static_cast<double>(sState.range(0));
	    },
	    [&](ZOR_STATE *psState) { AllocatePredicateRegisters(psState); });
}

// One block built by fnBuild with uInsts instructions in a main program,
// and the allocator's state over it, set up further by fnPrepare; the
// block's pass runs in fnBody.
template <typename B, typename P, typename F>
void RunOnAllocatorBlock(benchmark::State &sState, B &&fnBuild, P &&fnPrepare, F &&fnBody)
{
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = 128;
	sParams.uSampleCount = 1;
	double dInsts = 0;
	PROGRAM_LIVENESS sLiveness = {};
	REGALLOC_STATE *psRegState = nullptr;
	CODEBLOCK *psBlock = nullptr;
	RunOnWarmState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    fnBuild(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    dInsts = static_cast<double>(sState.range(0));
		    psBlock = psState->psMainFirstFragment->sCfg.psExit;
		    CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
		    PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
		    psRegState = nullptr;
		    RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
		    fnPrepare(psState, psRegState);
	    },
	    [&](ZOR_STATE *psState) { fnBody(psState, psRegState, psBlock); });
}

void BM_InternalRegisterCopies(benchmark::State &sState)
{
	RunOnAllocatorBlock(
	    sState, BuildFopBlock,
	    [](ZOR_STATE *psState, REGALLOC_STATE *psRegState) {
		    // As after colouring: every temporary has its register.
		    for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
			    RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp))->sColour =
			        COLOUR{COLOUR_TYPE_TEMP, uTemp % 128U};
		    }
	    },
	    [](ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock) {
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
	RunOnWarmState(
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

// Before colouring: d_i = x and e_i = s_(i-1) by bit moves into virtual
// temporaries, s_i = d_i + e_i, so that each pair may merge into one double
// move while few values are live.
void BuildVirtualMovePairs(ZOR_STATE *psState, ZEL_UINT32 uInsts)
{
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psExit;
	ARG sX = MakeNewTempArg(psState);
	ARG sImm;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 3, &sImm);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sX, &sImm);
	ARG sPrev = sX;
	for (ZEL_UINT32 uIdx = 0; uIdx + 3 <= uInsts; uIdx += 3) {
		ARG sD = MakeNewTempArg(psState);
		ARG sE = MakeNewTempArg(psState);
		ARG sSum = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV_BIT, &sD, &sX);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV_BIT, &sE, &sPrev);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sSum, &sD, &sE);
		sPrev = sSum;
	}
}

void BM_MoveGroupingBeforeColouring(benchmark::State &sState)
{
	RunOnAllocatorBlock(sState, BuildVirtualMovePairs, [](ZOR_STATE *, REGALLOC_STATE *) {},
	                    [&](ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock) {
		                    GROUPMOVES_CONTEXT sContext = {psRegState, 1, 0};
		                    GroupMoves_ProcessBlock(psState, psBlock, &sContext);
		                    ZEL_UINT32 uMerged = 0;
		                    for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
		                         psInst = GetNextInst(psInst)) {
			                    uMerged += psInst->uDestCount == 2 ? 1U : 0U;
		                    }
		                    sState.counters["merged"] = uMerged;
	                    });
}

// Values live in a window of this many; with 16 temporaries most are spilled.
#define BENCH_SPILL_WINDOW 64U

// v_i is a constant (rematerialised when spilled), every eighth one a + i
// (spilled to the scratch area); s_i = s_(i-1) + v_(i-window) keeps a window
// of values live along the block.
void BuildWindowBlock(ZOR_STATE *psState, ZEL_UINT32 uValues)
{
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	const ARG sIn = MakeNewTempArg(psState);
	ARG sSum = sIn;
	ARG asWindow[BENCH_SPILL_WINDOW];
	for (ZEL_UINT32 uIdx = 0; uIdx < uValues + BENCH_SPILL_WINDOW; uIdx++) {
		const ZEL_UINT32 uSlot = uIdx % BENCH_SPILL_WINDOW;
		if (uIdx >= BENCH_SPILL_WINDOW) {
			ARG sNew = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sNew, &sSum, &asWindow[uSlot]);
			sSum = sNew;
		}
		if (uIdx < uValues) {
			asWindow[uSlot] = MakeNewTempArg(psState);
			const ARG sConst = MakeImmediateArg(psState, uIdx);
			const ARG sOne = MakeImmediateArg(psState, 1);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &asWindow[uSlot], uIdx % 8 == 0 ? &sIn : &sOne,
			             &sConst);
		}
	}
	FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, 1);
	FIXED_REG *psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, 1);
	psIn->uVRegType = ZOR_REGTYPE_TEMP;
	psOut->uVRegType = ZOR_REGTYPE_TEMP;
	psIn->auVRegNum[0] = sIn.uNumber;
	UseDefSetFixedRegDef(psState, psIn, 0);
	psOut->auVRegNum[0] = sSum.uNumber;
	UseDefSetFixedRegUse(psState, psOut, 0);
	EnsureScratchConstants(psState);
	CreateRegisterGroupIndex(psState);
}

// The allocator's state over a program built for a spill benchmark, with a
// budget of 16 temporaries.
struct SpillBench {
	TALVERN_COMPILE_PARAMS sParams;
	PROGRAM_LIVENESS asLiveness[2] = {};
	REGALLOC_STATE *psRegState = nullptr;

	SpillBench()
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 16;
		sParams.uSampleCount = 1;
	}
	void Build(ZOR_STATE *psState)
	{
		CreateProgramLiveness(psState, &asLiveness[0], ZEL_TRUE, ZEL_TRUE);
		CreateProgramLiveness(psState, &asLiveness[1], ZEL_FALSE, ZEL_TRUE);
		CalcLoopHeadersAllFuncs(psState);
		PROGRAM_LIVENESS *apsLiveness[2] = {&asLiveness[0], &asLiveness[1]};
		psRegState = nullptr;
		RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
	}
	void Free(ZOR_STATE *psState)
	{
		RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
		FreeProgramLiveness(psState, &asLiveness[0]);
		FreeProgramLiveness(psState, &asLiveness[1]);
		FreeRegisterGroupIndex(psState);
	}
};

// One spill step over the spill list of a colouring with 16 temporaries;
// the report's elements are the values spilled.
void BM_SpillStep(benchmark::State &sState)
{
	SpillBench sBench;
	double dSpilled = 0;
	RunOnWarmState(
	    sState, dSpilled,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sBench.sParams;
		    BuildWindowBlock(psState, static_cast<ZEL_UINT32>(sState.range(0)));
		    sBench.Build(psState);
		    REGALLOC_STATE *psRegState = sBench.psRegState;
		    ZEL_BOOL bRestart = ZEL_FALSE;
		    RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
		    dSpilled = 0;
		    for (ZEL_UINT32 uNode = psRegState->uSpillListHead; uNode != ZOR_UNDEF;
		         uNode = psRegState->asNodes[uNode].uSpillNext) {
			    dSpilled++;
		    }
	    },
	    [&](ZOR_STATE *psState) {
		    RegAlloc_SpillStep(psState, sBench.psRegState);
		    sBench.Free(psState);
	    });
}

// Elements of the spilled array of the array case.
#define BENCH_SPILL_ARRAY_REGS 64U

// Element i % 64 of one array written from the input, then read into a sum,
// and every sixteenth read through an index: the references of the array
// grow with the block.
void BuildArrayBlock(ZOR_STATE *psState, ZEL_UINT32 uRefs, ZEL_UINT32 *puArray)
{
	BuildWindowBlock(psState, 1);
	CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
	const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, BENCH_SPILL_ARRAY_REGS);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
	for (ZEL_UINT32 uReg = 1; uReg < BENCH_SPILL_ARRAY_REGS; uReg++) {
		AddRegisterGroupLink(psState, psArray->uBaseReg + uReg - 1,
		                     GetOrCreateRegisterGroup(psState, psArray->uBaseReg + uReg - 1), psArray->uBaseReg + uReg,
		                     GetOrCreateRegisterGroup(psState, psArray->uBaseReg + uReg), ZEL_FALSE,
		                     REG_GROUP_PRI_MANDATORY);
	}
	ARG sSum = MakeNewTempArg(psState);
	const ARG sOne = MakeImmediateArg(psState, 1);
	INST *psFirst = GetFirstInst(psBlock);
	EmitInst1Src(psState, psBlock, nullptr, psFirst, IMOV, &sSum, &sOne);
	for (ZEL_UINT32 uIdx = 0; uIdx < uRefs; uIdx++) {
		ARG sElem;
		InitArrayArg(psState, uArray, uIdx % BENCH_SPILL_ARRAY_REGS, &sElem);
		const ARG sValue = MakeImmediateArg(psState, uIdx);
		if (uIdx < BENCH_SPILL_ARRAY_REGS) {
			EmitInst2Src(psState, psBlock, nullptr, psFirst, IUADD32, &sElem, &sSum, &sValue);
			continue;
		}
		ARG sNew = MakeNewTempArg(psState);
		if (uIdx % 16 == 0) {
			ARG sBase;
			InitArrayArg(psState, uArray, 0, &sBase);
			ARG sRead = MakeNewTempArg(psState);
			EmitIndexedLoadStore(psState, psBlock, nullptr, psFirst, IIDXLOAD, &sRead, &sBase, &sOne);
			EmitInst2Src(psState, psBlock, nullptr, psFirst, IUADD32, &sNew, &sSum, &sRead);
		} else {
			EmitInst2Src(psState, psBlock, nullptr, psFirst, IUADD32, &sNew, &sSum, &sElem);
		}
		sSum = sNew;
	}
	*puArray = uArray;
}

// Moving one array into the scratch area; the report's elements are its references.
void BM_SpillArray(benchmark::State &sState)
{
	SpillBench sBench;
	double dRefs = 0;
	ZEL_UINT32 uArray = 0;
	RunOnWarmState(
	    sState, dRefs,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sBench.sParams;
		    BuildArrayBlock(psState, static_cast<ZEL_UINT32>(sState.range(0)), &uArray);
		    dRefs = static_cast<double>(sState.range(0));
		    sBench.Build(psState);
	    },
	    [&](ZOR_STATE *psState) {
		    const ZEL_UINT32 uNode = sBench.psRegState->uTempStart + psState->apsVecArrayReg[uArray]->uBaseReg;
		    RegAlloc_SpillNode(psState, sBench.psRegState, uNode, ZEL_FALSE);
		    sBench.Free(psState);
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
BENCHMARK(BM_MoveGroupingBeforeColouring)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillStep)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillArray)->Apply(Sizes)->Unit(benchmark::kMillisecond);
