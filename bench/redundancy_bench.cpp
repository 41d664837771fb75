// Redundancy passes and late analyses over programs of 10^3 to 10^5
// instructions: common subexpressions and loop invariants over whole SSA
// programs, reassociation over a long block of many product trees,
// overlap-check placement for output writes in many sibling blocks (arms of
// a chain of if-then blocks, none dominating another) and the iteration
// write-cache analysis over chains of diamonds with iterations and calls.
// Reports time and peak memory per instruction; neither should grow with
// the program.
#include <cstring>
#include <vector>

#include "base/state_flags.h"
#include "cfg/overlap_checks.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "cfg/walk.h"
#include "ir/emit.h"
#include "opt/cse.h"
#include "opt/iteration_wcache.h"
#include "opt/licm.h"
#include "opt/reassociate.h"
#include "support/bench_program.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

constexpr ZEL_UINT32 kInstsPerBlock = 8;

// Block 2i is the test of arm i, block 2i + 1 the arm; the last block is the exit.
std::vector<std::vector<int>> IfThenChain(ZEL_UINT32 uArms)
{
	std::vector<std::vector<int>> aa(2 * uArms + 1);
	for (ZEL_UINT32 i = 0; i < uArms; i++) {
		aa[2 * i] = {static_cast<int>(2 * i + 1), static_cast<int>(2 * i + 2)};
		aa[2 * i + 1] = {static_cast<int>(2 * i + 2)};
	}
	return aa;
}

INST *AppendPlain(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, IFADD);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_HWTEMP, 0);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

void BM_PlaceOverlapChecks(benchmark::State &sState)
{
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(0));
	const ZEL_UINT32 uArms = uInsts / (2 * kInstsPerBlock);
	std::vector<std::vector<int>> aa = IfThenChain(uArms);
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
	sParams.uSampleCount = 1;
	const OVERLAP_CHECK_INFO sTrigger = {0, 1, 1, 0};
	RunOnFreshState(
	    sState, uInsts,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    CreateShaderState(psState);
		    psState->sShader.psPS->uOutputRegsNoOverlapCheck = ~1U;
		    FUNC *psFunc = BuildBenchFunc(psState, aa, false);
		    for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			    CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
			    for (ZEL_UINT32 uInst = 0; uInst < kInstsPerBlock; uInst++) {
				    INST *psInst = AppendPlain(psState, psBlock);
				    // Every arm writes output register 0 once.
				    if ((uBlock & 1U) != 0 && uInst == kInstsPerBlock / 2) {
					    SetDest(psState, psInst, 0, ZOR_REGTYPE_PIXEL_OUTPUT, 0);
				    }
			    }
		    }
		    psState->psMainFirstFragment = psFunc;
		    psState->psMainLastFragment = psFunc;
	    },
	    [&](ZOR_STATE *psState) { PlaceOverlapChecks(psState, &sTrigger, nullptr); });
}

// Block 3i tests, blocks 3i + 1 and 3i + 2 are the arms, the last block
// is the exit.
std::vector<std::vector<int>> DiamondChain(ZEL_UINT32 uDiamonds)
{
	std::vector<std::vector<int>> aa(3 * uDiamonds + 1);
	for (ZEL_UINT32 i = 0; i < uDiamonds; i++) {
		aa[3 * i] = {static_cast<int>(3 * i + 1), static_cast<int>(3 * i + 2)};
		aa[3 * i + 1] = {static_cast<int>(3 * i + 3)};
		aa[3 * i + 2] = {static_cast<int>(3 * i + 3)};
	}
	return aa;
}

void AppendIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uCount, ZEL_UINT32 *puSeed)
{
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		*puSeed = *puSeed * 1664525U + 1013904223U;
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IFITERATIONP);
		psInst->u.psIteration->eSampleMode = (*puSeed >> 16) % 3U;
		AppendInst(psState, psBlock, psInst);
	}
}

// A main program of diamonds whose blocks iterate, every eighth left arm a
// call of one of four small subroutines that iterate too.
void BM_IterationWriteCache(benchmark::State &sState)
{
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(0));
	const ZEL_UINT32 uDiamonds = uInsts / (3 * kInstsPerBlock);
	std::vector<std::vector<int>> aaMain = DiamondChain(uDiamonds);
	std::vector<std::vector<int>> aaCallee = DiamondChain(1);
	RunOnFreshState(
	    sState, uInsts,
	    [&](ZOR_STATE *psState) {
		    ZEL_UINT32 uSeed = 1;
		    FUNC *apsCallees[4];
		    for (FUNC *&psCallee : apsCallees) {
			    psCallee = BuildBenchFunc(psState, aaCallee, false);
			    psCallee->pchDesc = nullptr;
			    for (ZEL_UINT32 u = 0; u < psCallee->sCfg.uNumBlocks; u++) {
				    AppendIterations(psState, psCallee->sCfg.apsAllBlocks[u], 2, &uSeed);
			    }
		    }
		    FUNC *psMain = BuildBenchFunc(psState, aaMain, false);
		    for (ZEL_UINT32 u = 0; u < psMain->sCfg.uNumBlocks; u++) {
			    CODEBLOCK *psBlock = psMain->sCfg.apsAllBlocks[u];
			    if (u % 24U == 1U) {
				    INST *psCall = AllocateInst(psState, nullptr);
				    SetOpcode(psState, psCall, ICALL);
				    SetCallTarget(psState, psCall, apsCallees[(u / 24U) % 4U]);
				    AppendInst(psState, psBlock, psCall);
				    continue;
			    }
			    AppendIterations(psState, psBlock, kInstsPerBlock, &uSeed);
		    }
	    },
	    [&](ZOR_STATE *psState) { ComputeIterationWriteCache(psState); });
}

BenchProgramShape SSAProgram(ZEL_UINT32 uInsts)
{
	BenchProgramShape sShape;
	sShape.uInsts = uInsts;
	sShape.bSSA = true;
	return sShape;
}

void BM_EliminateCommonSubexpressions(benchmark::State &sState)
{
	const BenchProgramShape sShape = SSAProgram(static_cast<ZEL_UINT32>(sState.range(0)));
	RunOnFreshState(
	    sState, sShape.uInsts, [&](ZOR_STATE *psState) { BuildBenchProgram(psState, sShape); },
	    [&](ZOR_STATE *psState) { EliminateCommonSubexpressions(psState); });
}

void BM_HoistLoopInvariants(benchmark::State &sState)
{
	const BenchProgramShape sShape = SSAProgram(static_cast<ZEL_UINT32>(sState.range(0)));
	RunOnFreshState(
	    sState, sShape.uInsts, [&](ZOR_STATE *psState) { BuildBenchProgram(psState, sShape); },
	    [&](ZOR_STATE *psState) { HoistLoopInvariants(psState); });
}

// One block of chains of 16 multiplications, every fourth factor a
// constant, appended to an SSA program's entry.
void BM_Reassociate(benchmark::State &sState)
{
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(0));
	constexpr ZEL_UINT32 kChain = 16;
	BenchProgramShape sShape = SSAProgram(16);
	RunOnFreshState(
	    sState, uInsts,
	    [&](ZOR_STATE *psState) {
		    FUNC *psMain = BuildBenchProgram(psState, sShape);
		    CODEBLOCK *psBlock = psMain->sCfg.psEntry;
		    for (ZEL_UINT32 uTree = 0; uTree < uInsts / kChain; uTree++) {
			    ARG sAcc = MakeNewTempArg(psState);
			    for (ZEL_UINT32 uLink = 0; uLink < kChain; uLink++) {
				    const ARG sFactor =
				        (uLink % 4U) == 3U ? MakeImmediateArg(psState, 0x40000000U) : MakeNewTempArg(psState);
				    const ARG sDest = MakeNewTempArg(psState);
				    EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sDest, &sAcc, &sFactor);
				    sAcc = sDest;
			    }
		    }
	    },
	    [&](ZOR_STATE *psState) { DoOnAllFuncs(psState, nullptr, ReassociateBlock, ZEL_FALSE, nullptr); });
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
}

BENCHMARK(BM_EliminateCommonSubexpressions)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoistLoopInvariants)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reassociate)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceOverlapChecks)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterationWriteCache)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace
