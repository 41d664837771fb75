// Finalisation and the output builder on allocated programs of 10^3 to 10^5
// instructions: blocks of ten arithmetic instructions on hardware
// temporaries, every fourth block branching over the next two and every
// sixteenth closing a loop eight blocks back. Reports time and peak working
// memory per instruction, and the bytes of the output record per
// instruction ("out_bytes_per_elem").
#include <cstring>
#include <vector>

#include "backend/hw_program.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "driver/finalise.h"
#include "driver/hw_binary.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

constexpr ZEL_UINT32 kInstsPerBlock = 10;

// Float and integer arithmetic that translates on hardware temporaries.
const IOPCODE g_aeOps[] = {IFADD, IFMUL, IAND, IXOR, ISHL, IFADD, IOR};

// Writes one block from a linear congruential sequence. The seed goes back to the caller through
// puSeed, so successive blocks differ, while a program of a given size comes out the same in every
// iteration.
void FillBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 *puSeed)
{
	for (ZEL_UINT32 uInst = 0; uInst < kInstsPerBlock; uInst++) {
		*puSeed = *puSeed * 1664525U + 1013904223U;
		INST *psInst = AllocateInst(psState, nullptr);
		// Choices come from the upper bits, since the low bits of a generator modulo 2^32 repeat
		// after short periods. IFADD stands twice among the seven entries and is picked about
		// twice as often as the others.
		SetOpcode(psState, psInst, g_aeOps[(*puSeed >> 16) % (sizeof(g_aeOps) / sizeof(g_aeOps[0]))]);
		psInst->asDest[0] = ARG{ZOR_REGTYPE_HWTEMP, (*puSeed >> 8) % 32U, nullptr, 0};
		// Source 0 takes bits 12 to 16 and source 1 bits 16 to 20, each giving a register from 0
		// to 31.
		for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
			psInst->asArg[uSrc] = ARG{ZOR_REGTYPE_HWTEMP, (*puSeed >> (12 + 4 * uSrc)) % 32U, nullptr, 0};
		}
		psInst->sSrcPosition.uSrcLine = static_cast<ZEL_INT32>(uInst + 1U);
		AppendInst(psState, psBlock, psInst);
	}
}

// The state register allocation leaves for a vertex shader of that shape.
void BuildAllocatedProgram(ZOR_STATE *psState, TALVERN_COMPILE_PARAMS *psParams, ZEL_UINT32 uInsts)
{
	// Rounds up to whole blocks: 1001 instructions give 101 blocks and so 1010 instructions.
	const ZEL_UINT32 uBlocks = (uInsts + kInstsPerBlock - 1U) / kInstsPerBlock;
	std::vector<std::vector<int>> aa(uBlocks);
	for (ZEL_UINT32 u = 0; u + 1 < uBlocks; u++) {
		const int iNext = static_cast<int>(u) + 1;
		// Block 15 goes on to 16 or back to 8, which makes blocks 8 to 15 the loop.
		if (u % 16U == 15U) {
			aa[u] = {iNext, static_cast<int>(u) - 7};
		} else if (u % 4U == 1U && u + 3U < uBlocks) {
			// Block 1 branches to 4 or falls to 2. The bound keeps the target inside the program;
			// near the end the block just runs on.
			aa[u] = {static_cast<int>(u) + 3, iNext};
		} else {
			aa[u] = {iNext};
		}
	}
	psState->psSAOffsets = psParams;
	psState->uTotalLines = kInstsPerBlock + 1U;
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	FUNC *psMain = BuildBenchFunc(psState, aa, false);
	psMain->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psMain;
	psState->psMainLastFragment = psMain;
	FUNC *psSecondary = CreateFunction(psState, "SECONDARY UPDATE");
	psSecondary->eProgram = PROGRAM_SECONDARY;
	psState->psConstCalcProg = psSecondary;
	CreateShaderState(psState);
	ZEL_UINT32 uSeed = 1;
	for (ZEL_UINT32 u = 0; u < uBlocks; u++) {
		FillBlock(psState, psMain->sCfg.apsAllBlocks[u], &uSeed);
	}
}

void BM_FinaliseAndBuild(benchmark::State &sState)
{
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(0));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	size_t uPeak = 0;
	size_t uOutput = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		TALVERN_HW sHw;
		// Zeroed first because the failure path below hands sHw to FreeHwArrays even if
		// GenerateHwProgram was not reached.
		std::memset(&sHw, 0, sizeof(sHw));
		if (!sBench.Run(sState, [&] { BuildAllocatedProgram(psState, &sParams, uInsts); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] {
			    FinaliseIntermediateCode(psState);
			    GenerateHwProgram(psState, &sHw);
		    })) {
			// The arrays are released with the callbacks of sBench's context, so this has to
			// happen before sBench goes out of scope.
			FreeHwArrays(sBench.psContext->pvAllocHandle, sBench.psContext->pfnFree, &sHw);
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		const size_t uWithRecord = sBench.sAlloc.uCurrent;
		FreeHwArrays(sBench.psContext->pvAllocHandle, sBench.psContext->pfnFree, &sHw);
		// The record's size is the drop in allocated bytes when it is freed: 5000 before and 4200
		// after mean 800. The last iteration's value is the one reported.
		uOutput = uWithRecord - sBench.sAlloc.uCurrent;
		sState.ResumeTiming();
	}
	ReportPerElement(sState, static_cast<double>(uInsts), uPeak);
	sState.counters["out_bytes_per_elem"] = benchmark::Counter(static_cast<double>(uOutput) / uInsts);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
}

BENCHMARK(BM_FinaliseAndBuild)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace
