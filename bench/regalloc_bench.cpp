// Register allocation of one program with temporaries to spare: interference
// graphs, coalescing until nothing changes, simplify and select, and the
// rewrite to hardware registers, on 10^3 to 10^5 virtual registers. Shapes:
// a straight line of live width 16, runs, diamonds and loop nests of 16
// variables left out of SSA form, copy chains, and the straight line numbered
// high (see the shape list). Each reports the time and the peak memory per
// virtual register. The whole allocation step (dead-code elimination, both
// livenesses, every program, spilling) runs on the first two shapes with
// budgets of 128 and 8 temporaries and reports its colouring rounds.
#include <cstring>
#include <string>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/vreg.h"
#include "regalloc/pending_passes.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_state.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

constexpr ZEL_UINT32 LIVE_WIDTH = 16U;

INST *AppendOp(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

// uInputs inputs in the lowest hardware temporaries, uCount outputs in
// pixel-output registers.
void BindMain(ZOR_STATE *psState, const ZEL_UINT32 *auIn, ZEL_UINT32 uInputs, const ZEL_UINT32 *auOut,
              ZEL_UINT32 uCount)
{
	FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, uInputs);
	FIXED_REG *psOut =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uCount);
	psIn->uVRegType = ZOR_REGTYPE_TEMP;
	psOut->uVRegType = ZOR_REGTYPE_TEMP;
	for (ZEL_UINT32 u = 0; u < uInputs; u++) {
		psIn->auVRegNum[u] = auIn[u];
		UseDefSetFixedRegDef(psState, psIn, u);
	}
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		psOut->auVRegNum[u] = auOut[u];
		UseDefSetFixedRegUse(psState, psOut, u);
	}
}

// What the shared-register layout does for the constants' results: each
// takes the next shared register.
void NumberConstantRegisters(ZOR_STATE *psState)
{
	ZEL_UINT32 uNext = GetInRegisterConstantOffset(psState);
	for (ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sResultList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		for (FIXED_REG *psFixedReg : {psResult->psInFixedReg, psResult->psOutFixedReg}) {
			if (psFixedReg != nullptr) {
				ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_SHARED, uNext);
			}
		}
		uNext++;
	}
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
}

// The shapes of the benchmarks.
enum : long {
	// Every fourth value a copy of the one before, the others sums.
	SHAPE_STRAIGHT_LINE,
	SHAPE_LOOP_NEST,
	// Each of the 16 live values copied on to a new register seven times
	// in eight: chains of copies that coalescing folds into one register.
	SHAPE_COPY_CHAINS,
	// The straight line numbered above 65000 unused temporaries: the work
	// must follow the registers used, not the highest number.
	SHAPE_HIGH_NUMBERS,
	SHAPE_COUNT,
};

const char *const g_apszShapeNames[SHAPE_COUNT] = {"straight line", "loop nest", "copy chains",
                                                   "straight line numbered from 65000"};

#define HIGH_NUMBERS_UNUSED 65000U

// The first uInputs values of the window are inputs, the others constants.
void BuildStraightLine(ZOR_STATE *psState, ZEL_UINT32 uRegisters, long lShape, ZEL_UINT32 uInputs)
{
	// Every value is written once: use/def chains from the start.
	CreateRegisterTables(psState);
	if (lShape == SHAPE_HIGH_NUMBERS) {
		GetNextTempRegisters(psState, HIGH_NUMBERS_UNUSED);
	}
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	ZEL_UINT32 auWindow[LIVE_WIDTH];
	ZEL_UINT32 auIn[LIVE_WIDTH];
	for (ZEL_UINT32 u = 0; u < LIVE_WIDTH; u++) {
		auIn[u] = auWindow[u] = GetNextTempRegister(psState);
		if (u >= uInputs) {
			INST *psInst = AppendOp(psState, psBlock, IMOV);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, u);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, auWindow[u]);
		}
	}
	for (ZEL_UINT32 u = LIVE_WIDTH; u < uRegisters; u++) {
		const ZEL_UINT32 uNew = GetNextTempRegister(psState);
		const ZEL_UINT32 uPrev = auWindow[(u - 1) % LIVE_WIDTH];
		INST *psInst;
		if (lShape == SHAPE_COPY_CHAINS ? u % 8 != 0 : u % 4 == 0) {
			psInst = AppendOp(psState, psBlock, IMOV);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP,
			       lShape == SHAPE_COPY_CHAINS ? auWindow[u % LIVE_WIDTH] : uPrev);
		} else {
			psInst = AppendOp(psState, psBlock, IUADD32);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uPrev);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, auWindow[u % LIVE_WIDTH]);
		}
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uNew);
		auWindow[u % LIVE_WIDTH] = uNew;
	}
	BindMain(psState, auIn, uInputs, auWindow, LIVE_WIDTH);
	// Spilling reads the scratch area's constants and links the registers it makes.
	EnsureScratchConstants(psState);
	NumberConstantRegisters(psState);
	CreateRegisterGroupIndex(psState);
}

void BuildLoopNest(ZOR_STATE *psState, ZEL_UINT32 uRegisters)
{
	BenchProgramShape sShape;
	sShape.uInsts = uRegisters;
	sShape.uVariables = LIVE_WIDTH;
	sShape.uCallees = 0;
	sShape.bSSA = true;
	BuildBenchProgram(psState, sShape);
	// The bench program binds its inputs to registers of no hardware kind.
	FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
			ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_HWTEMP, 0);
		}
	}
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	RunPreAllocationFixups(psState);
}

// What the allocation driver does while nothing needs spilling.
void AllocateMain(ZOR_STATE *psState)
{
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	CalcLoopHeadersAllFuncs(psState);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sSlotLiveness};
	COALESCE_CONTEXT sCtx = {nullptr, 1};
	while (sCtx.bChanged != 0) {
		sCtx.bChanged = 0;
		RegAlloc_BuildRegState(psState, &sCtx.psRegState, PROGRAM_MAIN, apsLiveness, ZEL_TRUE);
		DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, PROGRAM_MAIN);
	}
	ZEL_BOOL bRestart = ZEL_FALSE;
	RegAlloc_SimplifyAndSelect(psState, sCtx.psRegState, &bRestart);
	if (sCtx.psRegState->uSpillListHead == ZOR_UNDEF && !bRestart) {
		RegAlloc_ApplyColouring(psState, sCtx.psRegState);
	}
	RegAlloc_FreeRegState(psState, &sCtx.psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sSlotLiveness);
}

// Colouring rounds of every program allocated: read when colours are applied.
void CountRounds(ZOR_STATE *, const void *pvRegState, void *pvRounds)
{
	*static_cast<double *>(pvRounds) += static_cast<const REGALLOC_STATE *>(pvRegState)->uBuilds;
}

// The core's loop (bWholeStep false) or the whole allocation step on one
// shape (first argument) of registers (second); the whole step groups moves
// when the third argument is 1 (an optimising compile) and colours with the
// fourth as its budget of temporaries, and reports the colouring rounds.
void RunAllocation(benchmark::State &sState, bool bWholeStep)
{
	const long lShape = sState.range(0);
	const bool bGroupMoves = bWholeStep && sState.range(2) != 0;
	const ZEL_UINT32 uBudget = bWholeStep ? static_cast<ZEL_UINT32>(sState.range(3)) : 128U;
	std::string sLabel = g_apszShapeNames[lShape];
	if (bWholeStep) {
		sLabel += bGroupMoves ? ", moves grouped" : ", no move grouping";
		sLabel += ", budget " + std::to_string(uBudget);
	}
	sState.SetLabel(sLabel);
	const ZEL_UINT32 uRegisters = static_cast<ZEL_UINT32>(sState.range(1));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	sParams.uTempRegisterLimit = uBudget;
	sParams.uSampleCount = 1;
	sParams.uInRegisterConstantLimit = 16;
	double dRegisters = 0;
	double dRounds = 0;
	RunOnWarmState(
	    sState, dRegisters,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    psState->uOptimisationLevel = bGroupMoves ? 3U : 0U;
		    if (lShape == SHAPE_LOOP_NEST) {
			    BuildLoopNest(psState, uRegisters);
		    } else {
			    // Inputs take at most half of the budget.
			    BuildStraightLine(psState, uRegisters, lShape, uBudget / 2 < LIVE_WIDTH ? uBudget / 2 : LIVE_WIDTH);
		    }
		    // Per register used: the unused numbers below them do not count.
		    dRegisters = lShape == SHAPE_HIGH_NUMBERS ? psState->uNumRegisters - HIGH_NUMBERS_UNUSED
		                                              : psState->uNumRegisters;
		    dRounds = 0;
		    psState->pfnRegAllocApplyHook = CountRounds;
		    psState->pvRegAllocApplyHookData = &dRounds;
	    },
	    [&](ZOR_STATE *psState) {
		    if (bWholeStep) {
			    AssignRegisters(psState);
		    } else {
			    AllocateMain(psState);
		    }
	    });
	if (bWholeStep) {
		sState.counters["rounds"] = dRounds;
	}
}

void BM_RegisterAllocation(benchmark::State &sState) { RunAllocation(sState, false); }

void BM_AssignRegisters(benchmark::State &sState) { RunAllocation(sState, true); }

void ShapeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lShape = 0; lShape < SHAPE_COUNT; lShape++) {
		for (long lSize : BenchSizes()) {
			psBench->Args({lShape, lSize});
		}
	}
}

// The straight line and the loop nest, with and without move grouping, with
// temporaries to spare; the straight line (whose inputs can be fewer) with 8,
// up to 10^4 registers.
void WholeStepArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lBudget : {128L, 8L}) {
		for (long lGroup = 0; lGroup < 2; lGroup++) {
			for (long lShape : {SHAPE_STRAIGHT_LINE, SHAPE_LOOP_NEST}) {
				if (lBudget < static_cast<long>(LIVE_WIDTH) && lShape == SHAPE_LOOP_NEST) {
					continue;
				}
				for (long lSize : BenchSizes()) {
					// Half of 10^5 values spilled, a dword each for every
					// instance, pass the scratch area's 4 GB: refused.
					if (lBudget < static_cast<long>(LIVE_WIDTH) && lSize > 10000) {
						continue;
					}
					psBench->Args({lShape, lSize, lGroup, lBudget});
				}
			}
		}
	}
}

} // namespace

BENCHMARK(BM_RegisterAllocation)->Apply(ShapeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignRegisters)->Apply(WholeStepArgs)->Unit(benchmark::kMillisecond);
