// Register allocation of one program with temporaries to spare: interference
// graphs, coalescing until nothing changes, simplify and select, and the
// rewrite to hardware registers, on 10^3 to 10^5 virtual registers. Shapes:
// a straight line of live width 16 whose every fourth value is a copy (0),
// and runs, diamonds and loop nests of 16 variables left out of SSA form (1).
// Each reports the time and the peak memory per virtual register. The whole
// allocation step (dead-code elimination, both livenesses, every program)
// runs on the same shapes.
#include <cstring>
#include <string>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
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

// Inputs in the lowest hardware temporaries, outputs in pixel-output registers.
void BindMain(ZOR_STATE *psState, const ZEL_UINT32 *auIn, const ZEL_UINT32 *auOut, ZEL_UINT32 uCount)
{
	FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, uCount);
	FIXED_REG *psOut =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uCount);
	psIn->uVRegType = ZOR_REGTYPE_TEMP;
	psOut->uVRegType = ZOR_REGTYPE_TEMP;
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		psIn->auVRegNum[u] = auIn[u];
		UseDefSetFixedRegDef(psState, psIn, u);
		psOut->auVRegNum[u] = auOut[u];
		UseDefSetFixedRegUse(psState, psOut, u);
	}
}

void BuildStraightLine(ZOR_STATE *psState, ZEL_UINT32 uRegisters)
{
	// Every value is written once: use/def chains from the start.
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	FUNC *psMain = BuildBareBenchProgram(psState);
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	ZEL_UINT32 auWindow[LIVE_WIDTH];
	ZEL_UINT32 auIn[LIVE_WIDTH];
	for (ZEL_UINT32 u = 0; u < LIVE_WIDTH; u++) {
		auIn[u] = auWindow[u] = GetNextTempRegister(psState);
	}
	for (ZEL_UINT32 u = LIVE_WIDTH; u < uRegisters; u++) {
		const ZEL_UINT32 uNew = GetNextTempRegister(psState);
		const ZEL_UINT32 uPrev = auWindow[(u - 1) % LIVE_WIDTH];
		INST *psInst;
		if (u % 4 == 0) {
			psInst = AppendOp(psState, psBlock, IMOV);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uPrev);
		} else {
			psInst = AppendOp(psState, psBlock, IUADD32);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uPrev);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, auWindow[u % LIVE_WIDTH]);
		}
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uNew);
		auWindow[u % LIVE_WIDTH] = uNew;
	}
	BindMain(psState, auIn, auWindow, LIVE_WIDTH);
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

// The core's loop (bWholeStep false) or the whole allocation step on one
// shape; the whole step groups moves when the third argument is 1 (an
// optimising compile).
void RunAllocation(benchmark::State &sState, bool bWholeStep)
{
	const bool bLoops = sState.range(0) != 0;
	const bool bGroupMoves = bWholeStep && sState.range(2) != 0;
	std::string sLabel = bLoops ? "loop nest" : "straight line";
	if (bWholeStep) {
		sLabel += bGroupMoves ? ", moves grouped" : ", no move grouping";
	}
	sState.SetLabel(sLabel);
	const ZEL_UINT32 uRegisters = static_cast<ZEL_UINT32>(sState.range(1));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	sParams.uTempRegisterLimit = 128;
	sParams.uSampleCount = 1;
	double dRegisters = 0;
	RunOnWarmState(
	    sState, dRegisters,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    psState->uOptimisationLevel = bGroupMoves ? 3U : 0U;
		    if (bLoops) {
			    BuildLoopNest(psState, uRegisters);
		    } else {
			    BuildStraightLine(psState, uRegisters);
		    }
		    dRegisters = psState->uNumRegisters;
	    },
	    [&](ZOR_STATE *psState) {
		    if (bWholeStep) {
			    AssignRegisters(psState);
		    } else {
			    AllocateMain(psState);
		    }
	    });
}

void BM_RegisterAllocation(benchmark::State &sState) { RunAllocation(sState, false); }

void BM_AssignRegisters(benchmark::State &sState) { RunAllocation(sState, true); }

void ShapeArgs(benchmark::internal::Benchmark *psBench)
{
	for (int iShape = 0; iShape < 2; iShape++) {
		for (long lSize : BenchSizes()) {
			psBench->Args({iShape, lSize, 0});
		}
	}
}

void GroupingShapeArgs(benchmark::internal::Benchmark *psBench)
{
	for (int iGroup = 0; iGroup < 2; iGroup++) {
		for (int iShape = 0; iShape < 2; iShape++) {
			for (long lSize : BenchSizes()) {
				psBench->Args({iShape, lSize, iGroup});
			}
		}
	}
}

} // namespace

BENCHMARK(BM_RegisterAllocation)->Apply(ShapeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignRegisters)->Apply(GroupingShapeArgs)->Unit(benchmark::kMillisecond);
