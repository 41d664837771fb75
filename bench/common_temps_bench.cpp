// The allocation step on a pixel program split into a pixel-rate and a
// sample-rate phase, on 10^3 to 10^5 virtual registers: each phase a straight
// line of live width 16, the pixel-rate window live across the phase change
// (the common temporaries), half of it redefined by the sample-rate phase (a
// copy each). Reports the time and the peak memory per virtual register.
#include <cstring>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/vreg.h"
#include "opt/pending_passes.h"
#include "regalloc/pending_passes.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

// Must be even, since the sample-rate phase pairs slots u and u + 1.
constexpr ZEL_UINT32 LIVE_WIDTH = 16U;

INST *AppendOp(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDest, ZEL_UINT32 uSrc0,
               ZEL_UINT32 uSrc1)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	AppendInst(psState, psBlock, psInst);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc0);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uSrc1);
	return psInst;
}

// uCount additions over the window, each writing a new value into it.
void StraightLine(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 *auWindow, ZEL_UINT32 uCount)
{
	// auWindow is a ring. Step 0 adds slots 15 and 0 and replaces slot 0; step 1 adds slots 0 and
	// 1 and replaces slot 1. A new value is thus read by the next step and again sixteen steps
	// later, when it is replaced, which holds the live width at sixteen.
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		const ZEL_UINT32 uNew = GetNextTempRegister(psState);
		AppendOp(psState, psBlock, IUADD32, uNew, auWindow[(u + LIVE_WIDTH - 1) % LIVE_WIDTH],
		         auWindow[u % LIVE_WIDTH]);
		auWindow[u % LIVE_WIDTH] = uNew;
	}
}

// Ties the window to a fixed register. Inputs are recorded as definitions, which start the live
// ranges; other locations as uses, which keep the values live to the end. The register number is
// stored before the record is made, as the call is given just the index.
FIXED_REG *BindWindow(ZOR_STATE *psState, ZEL_UINT32 eLocation, ZEL_UINT32 uType, const ZEL_UINT32 *auWindow)
{
	FIXED_REG *psFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, eLocation, uType, 0, LIVE_WIDTH);
	psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
	for (ZEL_UINT32 u = 0; u < LIVE_WIDTH; u++) {
		psFixedReg->auVRegNum[u] = auWindow[u];
		if (eLocation == FIXED_REG_LOCATION_INPUT) {
			UseDefSetFixedRegDef(psState, psFixedReg, u);
		} else {
			UseDefSetFixedRegUse(psState, psFixedReg, u);
		}
	}
	return psFixedReg;
}

// Lays out a pixel-rate entry, a block holding the phase change, and a separate function for the
// sample rate. One auWindow array serves both phases, so registers left in it by the first are
// read by the second without an edge between the functions.
void BuildSplitProgram(ZOR_STATE *psState, ZEL_UINT32 uRegisters)
{
	// The tables come first: later steps take register numbers and record definitions and uses.
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	CreateRegisterGroupIndex(psState);
	FUNC *psPixel = BuildBareBenchProgram(psState);
	CODEBLOCK *psEntry = psPixel->sCfg.psEntry;
	CODEBLOCK *psPhasBlock = AllocateBlock(psState, &psPixel->sCfg);
	SetBlockUnconditional(psState, psEntry, psPhasBlock);
	SetExitBlock(psState, psPhasBlock);
	FUNC *psSample = CreateFunction(psState, "SAMPLE RATE MAIN");
	psSample->eProgram = PROGRAM_MAIN_SAMPLERATE;
	psState->psMainLastFragment = psSample;
	psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] = AllocFixedRegList(psState);
	psState->uFlags2 |= ZOR_FLAGS2_SPLITCALC;

	ZEL_UINT32 auWindow[LIVE_WIDTH];
	for (ZEL_UINT32 u = 0; u < LIVE_WIDTH; u++) {
		auWindow[u] = GetNextTempRegister(psState);
	}
	BindWindow(psState, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, auWindow);
	// StraightLine makes one register per addition, so 1000 gives (1000 - 48) / 2 = 476 additions
	// per phase. The test keeps the unsigned subtraction from wrapping at small sizes.
	const ZEL_UINT32 uPerPhase = uRegisters > 3U * LIVE_WIDTH ? (uRegisters - 3U * LIVE_WIDTH) / 2U : 1U;
	StraightLine(psState, psEntry, auWindow, uPerPhase);
	// The next phase's offset, the same in every instance.
	const ZEL_UINT32 uOffset = GetNextTempRegister(psState);
	INST *psLoad = AllocateInst(psState, nullptr);
	SetOpcode(psState, psLoad, ILOAD_PHAS_OFFSET);
	AppendInst(psState, psEntry, psLoad);
	SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, uOffset);
	SetRegisterSlotValid(&psLoad->asDest[0], ZEL_TRUE);
	MarkUniformRegister(&psLoad->asDest[0]);
	INST *psPhas = AllocateInst(psState, nullptr);
	SetOpcode(psState, psPhas, IPHAS);
	AppendInst(psState, psPhasBlock, psPhas);
	SetSrc(psState, psPhas, 0, ZOR_REGTYPE_TEMP, uOffset);
	// The two instructions refer to each other, so both links have to be set.
	psPhas->u.psPhas->psLoadInst = psLoad;
	psLoad->u.psLoadPHASOffset->psPHASInst = psPhas;

	CODEBLOCK *psSampleBlock = psSample->sCfg.psEntry;
	// Even slots are written back to the register they came from, so eight of the sixteen common
	// temporaries get a second definition in this phase; odd slots are only read here.
	for (ZEL_UINT32 u = 0; u < LIVE_WIDTH; u += 2) {
		AppendOp(psState, psSampleBlock, IUADD32, auWindow[u], auWindow[u], auWindow[u + 1]);
	}
	StraightLine(psState, psSampleBlock, auWindow, uPerPhase);
	BindWindow(psState, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, auWindow);
}

void BM_SplitProgramAssignRegisters(benchmark::State &sState)
{
	const ZEL_UINT32 uRegisters = static_cast<ZEL_UINT32>(sState.range(0));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
	sParams.uTempRegisterLimit = 128;
	sParams.uSampleCount = 4;
	PIXELSHADER_STATE sPS;
	std::memset(&sPS, 0, sizeof(sPS));
	sPS.eMSAAFirstPhaseMode = ZOR_MSAA_MODE_PIXEL;
	sPS.eMSAASecondPhaseMode = ZOR_MSAA_MODE_PIXEL + 1U;
	double dRegisters = 0;
	RunOnFreshState(
	    sState, dRegisters,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    // The state borrows sPS, a local of this function; the pointer is cleared again after
		    // allocation.
		    psState->sShader.psPS = &sPS;
		    psState->uNumVertexInputRegisters = 32;
		    psState->pfnMergeToSinglePhase = MergeToSinglePhase;
		    BuildSplitProgram(psState, uRegisters);
		    dRegisters = psState->uNumRegisters;
	    },
	    [&](ZOR_STATE *psState) {
		    AssignRegisters(psState);
		    // Without the flag the run would have timed a program without common temporaries, so
		    // it is reported as an error instead of a result.
		    if ((psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED) == 0) {
			    sState.SkipWithError("the split was given up");
		    }
		    psState->sShader.psPS = nullptr;
	    });
}

void SizeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Args({lSize});
	}
}

} // namespace

BENCHMARK(BM_SplitProgramAssignRegisters)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
