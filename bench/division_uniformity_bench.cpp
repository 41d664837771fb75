// Integer division expansion on one long function: n instructions in one
// block, every tenth a divide of a kind in turn (narrow, 32- and 64-bit,
// both signednesses), the rest arithmetic that feeds them. Reports the time
// and peak memory per instruction of the pipeline's division step (every
// expansion, then one clean-up).
// Uniformity on one function of n / 8 loops in a row, each with a branch on a
// per-instance input inside and a per-instance exit test, so that every
// branch walks its region and every loop gets its exit copies.
#include <memory>

#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "ir/test_type.h"
#include "opt/uniform.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "opt/intdiv.h"
#include "support/bench_state.h"

namespace {

// Taken in turn, one entry per divide. IUDIVMOD32 stands at both 0 and 6, so it makes up two of
// every eight divides.
const IOPCODE g_aeDivides[] = {IUDIVMOD32, IIDIVMOD32, IUDIVMOD16, IIDIVMOD8, IOP244, IOP245, IUDIVMOD32, IUDIVMOD8};

// A straight-line function in SSA form with use/def chains.
void BuildDivisionProgram(ZOR_STATE *psState, ZEL_UINT32 n)
{
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CreateRegisterTables(psState);
	// From here on the state claims valid use/def chains and SSA form, so the code below must
	// define each temporary just once.
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	CODEBLOCK *psBlock = CreateFunction(psState, "BENCH")->sCfg.psEntry;
	ARG asLive[4];
	// Four values stay live through the whole block, starting as 1000, 1077, 1154 and 1231. Each
	// later instruction reads some of them and replaces one.
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		asLive[u] = MakeNewTempArg(psState);
		ARG sValue = MakeImmediateArg(psState, 1000U + 77U * u);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asLive[u], &sValue);
	}
	ZEL_UINT32 uKind = 0;
	// Starts at 4 because the four moves above count towards n.
	for (ZEL_UINT32 u = 4; u < n; u++) {
		ARG sDest = MakeNewTempArg(psState);
		// At u = 5 the add reads slots 1 and 2 and its result replaces slot 1.
		if (u % 10 != 0) {
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sDest, &asLive[u % 4], &asLive[(u + 1) % 4]);
			asLive[u % 4] = sDest;
			continue;
		}
		IOPCODE eOpcode = g_aeDivides[uKind++ % (sizeof(g_aeDivides) / sizeof(g_aeDivides[0]))];
		INST *psDivide = AllocateInst(psState, nullptr);
		SetOpcode(psState, psDivide, eOpcode);
		// The argument count is known only once the opcode is set. The divide gets as many results
		// as it has sources.
		ZEL_UINT32 uDests = psDivide->uArgumentCount;
		SetDestCount(psState, psDivide, uDests);
		SetDestFromArg(psState, psDivide, 0, &sDest);
		// Results after the first get temporaries that nothing reads; only result 0 feeds later
		// code.
		for (ZEL_UINT32 uDest = 1; uDest < uDests; uDest++) {
			ARG sOther = MakeNewTempArg(psState);
			SetDestFromArg(psState, psDivide, uDest, &sOther);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < psDivide->uArgumentCount; uSrc++) {
			// The sources start at slot u % 4 and wrap round: at u = 10 they are slots 2, 3 and so
			// on, and result 0 then replaces slot 2.
			SetSrcFromArg(psState, psDivide, uSrc, &asLive[(u + uSrc) % 4]);
		}
		AppendInst(psState, psBlock, psDivide);
		asLive[u % 4] = sDest;
	}
}

// Times fnPass on a fresh state per iteration that fnBuild filled first.
template <typename FBuild, typename FPass>
void TimePass(benchmark::State &sState, ZEL_UINT32 n, FBuild &&fnBuild, FPass &&fnPass)
{
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		// Held by pointer so that the state can be destroyed at a chosen point, while the timer is
		// paused.
		std::unique_ptr<BenchState> psBench = std::make_unique<BenchState>();
		ZOR_STATE *psState = psBench->psState;
		if (!psBench->Run(sState, [&] { fnBuild(psState); })) {
			return;
		}
		// Comes after the build, so the peak covers the pass and not the making of its input.
		psBench->ResetPeak();
		sState.ResumeTiming();
		if (!psBench->Run(sState, [&] { fnPass(psState); })) {
			return;
		}
		sState.PauseTiming();
		// Keeps the highest peak of all iterations.
		uPeak = psBench->PeakSinceReset() > uPeak ? psBench->PeakSinceReset() : uPeak;
		psBench.reset();
		// The timer has to be running again when the loop comes round, because the next iteration
		// begins by pausing it.
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

void BM_ExpandDivisions(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	TimePass(
	    sState, n, [&](ZOR_STATE *psState) { BuildDivisionProgram(psState, n); },
	    [](ZOR_STATE *psState) { ExpandIntegerDivisions(psState); });
}

ARG EmitAdd(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psA, ZEL_UINT32 uImmediate)
{
	ARG sDest = MakeNewTempArg(psState);
	ARG sImm = MakeImmediateArg(psState, uImmediate);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sDest, psA, &sImm);
	return sDest;
}

// Fills source 0 only. The caller must set source 1 once the value for the second incoming edge
// exists; for a loop counter that is after the loop body has been emitted.
ARG EmitPhi2(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psFirst)
{
	ARG sDest = MakeNewTempArg(psState);
	INST *psPhi = EmitPhiInst(psState, psBlock, nullptr, &sDest);
	SetArgumentCount(psState, psPhi, 2);
	SetSrcFromArg(psState, psPhi, 0, psFirst);
	return sDest;
}

// Chains loops of five blocks: the header branches to then or else, both meet in the latch, and
// the latch goes back to the header or on to the next block, from which the following loop starts.
// With input 20 and a counter of 10, the else side gives 12 and the latch 15, so it goes round; at
// counter 20 the then side gives 21 and the latch 24, so it leaves with 29. The state keeps
// psParams, which must outlive it.
void BuildLoopProgram(ZOR_STATE *psState, TALVERN_COMPILE_PARAMS *psParams, ZEL_UINT32 n)
{
	psState->psSAOffsets = psParams;
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	FUNC *psFunc = CreateFunction(psState, "MAIN");
	psFunc->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psFunc;
	psState->psMainLastFragment = psFunc;
	CFG *psCfg = &psFunc->sCfg;
	FIXED_REG *psInput = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, 0, 1);
	psInput->uVRegType = ZOR_REGTYPE_TEMP;
	psInput->auVRegNum[0] = GetNextTempRegister(psState);
	// No instruction writes the input's temporary, so the fixed register is recorded as its
	// definition.
	UseDefSetFixedRegDef(psState, psInput, 0);
	ARG sInput;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psInput->auVRegNum[0], &sInput);

	// The new function's one block is entry and exit: the last block becomes the exit.
	CODEBLOCK *psPre = psCfg->psEntry;
	ClearBlockType(psState, psPre);
	SetBlockType(psPre, CBTYPE_UNDEFINED);
	ARG sValue = EmitAdd(psState, psPre, &sInput, 1);
	// Each loop emits eight instructions, phis and tests included, so n / 8 loops come to about n:
	// for n = 1000, 126 loops and 1009 instructions with the first add. The + 1 gives at least one
	// loop for small n.
	for (ZEL_UINT32 uLoop = 0; uLoop < n / 8 + 1; uLoop++) {
		CODEBLOCK *psHeader = AllocateBlock(psState, psCfg);
		CODEBLOCK *psThen = AllocateBlock(psState, psCfg);
		CODEBLOCK *psElse = AllocateBlock(psState, psCfg);
		CODEBLOCK *psLatch = AllocateBlock(psState, psCfg);
		CODEBLOCK *psNext = AllocateBlock(psState, psCfg);
		SetBlockUnconditional(psState, psPre, psHeader);
		// Source 0 is the value from before the loop, matching the edge from psPre, which is made
		// first.
		ARG sCounter = EmitPhi2(psState, psHeader, &sValue);
		ARG sSplit;
		EmitTestToNewPredicate(psState, psHeader, nullptr, nullptr, IICOMP32, &sSplit, TEST_TYPE_EQ, &sCounter, &sInput);
		SetBlockConditional(psState, psHeader, sSplit.uNumber, psThen, psElse, ZEL_FALSE);
		ARG sThen = EmitAdd(psState, psThen, &sCounter, 1);
		ARG sElse = EmitAdd(psState, psElse, &sCounter, 2);
		SetBlockUnconditional(psState, psThen, psLatch);
		SetBlockUnconditional(psState, psElse, psLatch);
		ARG sJoined = EmitPhi2(psState, psLatch, &sThen);
		// The register's definition is the phi just emitted, which is how its instruction is found
		// again to add the else value.
		SetSrcFromArg(psState, GetVRegister(psState, ZOR_REGTYPE_TEMP, sJoined.uNumber)->sUseDefChain.psDef->u.psInst,
		              1, &sElse);
		ARG sStep = EmitAdd(psState, psLatch, &sJoined, 3);
		// Closes the cycle: the step is computed from the counter, so it could not be given when
		// the header's phi was made.
		SetSrcFromArg(psState, GetVRegister(psState, ZOR_REGTYPE_TEMP, sCounter.uNumber)->sUseDefChain.psDef->u.psInst,
		              1, &sStep);
		ARG sDone;
		EmitTestToNewPredicate(psState, psLatch, nullptr, nullptr, IICOMP32, &sDone, TEST_TYPE_GT, &sStep, &sInput);
		SetBlockConditional(psState, psLatch, sDone.uNumber, psNext, psHeader, ZEL_FALSE);
		sValue = EmitAdd(psState, psNext, &sStep, 5);
		psPre = psNext;
	}
	// Only the last block is left without a successor, so it becomes the exit.
	SetExitBlock(psState, psPre);
}

void BM_AnalyseUniformity(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	// Declared outside the builder because every iteration's state points to it.
	TALVERN_COMPILE_PARAMS sParams = {};
	TimePass(
	    sState, n, [&](ZOR_STATE *psState) { BuildLoopProgram(psState, &sParams, n); },
	    [](ZOR_STATE *psState) { AnalyseUniformity(psState); });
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
BENCHMARK(BM_AnalyseUniformity)->Apply(Sizes);
