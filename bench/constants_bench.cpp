// Constant-buffer load promotion and lowering of 10^3 to 10^5 ILOADCONSTs in
// an SSA program: loads repeating a few hundred dwords, loads of distinct
// dwords (every one lowered into a growing compacted copy), loads at run-time
// offsets inside many declared ranges, and loads of buffers chosen at run
// time. Each reports time and peak memory per load.
#include <cstring>

#include "base/pool_alloc.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "regalloc/const_promote.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

// AddLoads turns the case into a buffer, a static offset and sometimes a run-time index for each
// load; only Ranges also changes what SetUpParams builds.
enum class ConstCase { Repeated, Distinct, Ranges, RunTime };

// Declared ranges of buffer 0: 16 dwords each, over the dwords that the
// mapping table's 16-bit offsets reach.
constexpr ZEL_UINT32 kRangeDwords = 16;
// At 16 dwords a range this gives 32768 / 16 = 2048 declared ranges.
constexpr ZEL_UINT32 kRangedDwords = 32768;

// Every state built here keeps a pointer to this block in psSAOffsets, so it has to outlive
// SetUpParams; each call wipes and refills it.
TALVERN_COMPILE_PARAMS g_sParams;

void SetUpParams(ZOR_STATE *psState, ConstCase eCase)
{
	std::memset(&g_sParams, 0, sizeof(g_sParams));
	g_sParams.uCompilerFlags = TV_USE_CONSTBUFFER_DESCS | TV_GLSL;
	g_sParams.uCompilerFlags2 = TV2_NEVERSPILL;
	// The memset leaves these words zero, which is not ZOR_UNDEF, so they have to be marked in
	// every descriptor.
	for (TALVERN_CONST_BUFFER_DESC &sDesc : g_sParams.asConstBuffDesc) {
		sDesc.auBufferWords[TV_CONSTBUFFERDESC_SIZE_IN_DWORDS] = ZOR_UNDEF;
		sDesc.auBufferWords[TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET] = ZOR_UNDEF;
		sDesc.auBufferWords[TV_CONSTBUFFERDESC_SIZE_OFFSET] = ZOR_UNDEF;
	}
	psState->psSAOffsets = &g_sParams;
	// The flags are held both in the parameter block and in the state, and the two copies have to
	// agree.
	psState->uCompilerFlags = g_sParams.uCompilerFlags;
	psState->uCompilerFlags2 = g_sParams.uCompilerFlags2;
	psState->sConstCalcProg.uInRegisterConstantLimit = 64;
	psState->sConstCalcProg.uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
	for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
		sExplicit = ZOR_EXPLICIT_CONST_BUFFER{};
		sExplicit.uMinOffset = ZOR_UNDEF;
		sExplicit.uRegArrayIdx = ZOR_UNDEF;
	}
	if (eCase == ConstCase::Ranges) {
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[0];
		psBuffer->uNumRanges = kRangedDwords / kRangeDwords;
		psBuffer->asRanges = ZorAllocArray<TALVERN_CONST_RANGE>(psState, psBuffer->uNumRanges);
		for (ZEL_UINT32 uRange = 0; uRange < psBuffer->uNumRanges; uRange++) {
			// The ranges touch without gaps or overlap: range 3 runs from 48 to 64, where range 4
			// starts.
			psBuffer->asRanges[uRange] = TALVERN_CONST_RANGE{uRange * kRangeDwords, (uRange + 1U) * kRangeDwords};
		}
	}
}

// Appends the loads to the entry block, each followed by an IFADD that adds its result to a
// running sum. The chain gives every load a reader.
void AddLoads(ZOR_STATE *psState, FUNC *psMain, ConstCase eCase, ZEL_UINT32 uLoads)
{
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	ARG sZero = MakeImmediateArg(psState, 0);
	// The index value does not matter to the pass, only that it is a register.
	ARG sInput = MakeNewTempArg(psState);
	ARG sSeven = MakeImmediateArg(psState, 7);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sInput, &sSeven);
	ARG sIndex = MakeNewTempArg(psState);
	ARG sMask = MakeImmediateArg(psState, 3);
	// The mask keeps the index within 0 to 3, the same numbers the constant buffer choice below
	// uses.
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sIndex, &sInput, &sMask);
	ARG sSum = sZero;
	for (ZEL_UINT32 uLoad = 0; uLoad < uLoads; uLoad++) {
		ZEL_UINT32 uBuffer = uLoad % 4U;
		ZEL_UINT32 uOffset = 0;
		ARG sBuffer;
		ARG sDynOff = sZero;
		ZEL_UINT32 uStride = ZOR_UNDEF;
		switch (eCase) {
		case ConstCase::Repeated:
			// Buffer and offset both depend on the load number modulo 256, and 7 is odd, so 256
			// different dwords are read before load 256 repeats load 0.
			uOffset = (uLoad * 7U) % 256U;
			break;
		case ConstCase::Distinct:
			// Loads 0 to 3 read dword 0 of buffers 0 to 3 and load 4 reads dword 1 of buffer 0, so
			// no pair of buffer and offset comes twice.
			uOffset = uLoad / 4U;
			break;
		case ConstCase::Ranges:
			uBuffer = 0;
			// Loads go in pairs sharing an offset. Loads 38 and 39 both start from 38; the even
			// one drops back to 32, the start of its range, and adds the index in steps of 4
			// bytes, while the odd one reads dword 38 directly. Offsets wrap to 0 at load 32768.
			uOffset = ((uLoad / 2U) * 2U) % kRangedDwords;
			if (uLoad % 2U == 0) {
				uOffset -= uOffset % kRangeDwords;
				sDynOff = sIndex;
				uStride = 4;
			}
			break;
		case ConstCase::RunTime:
			uOffset = uLoad % 64U;
			break;
		}
		// Even loads take the buffer number from the register. Odd ones keep a constant number,
		// which is then 1 or 3.
		if (eCase == ConstCase::RunTime && uLoad % 2U == 0) {
			sBuffer = sIndex;
		} else {
			sBuffer = MakeImmediateArg(psState, uBuffer);
		}
		ARG sDest = MakeNewTempArg(psState);
		ARG sOffset = MakeImmediateArg(psState, uOffset);
		INST *psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest, &sBuffer, &sOffset, &sDynOff);
		LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
		psParams->eFormat = 0;
		// Stays ZOR_UNDEF except for the indexed loads of the Ranges case.
		psParams->uRelativeStrideInBytes = uStride;
		psParams->uIndexStaticPart = 0;
		// The static offset is also the instruction's second source, so change both together.
		psParams->uStaticOffset = uOffset;
		// SSA form allows one definition per register, so each partial sum needs a new temporary.
		ARG sNext = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sNext, &sSum, &sDest);
		sSum = sNext;
	}
}

void RunConstCase(benchmark::State &sState, ConstCase eCase)
{
	const ZEL_UINT32 uLoads = static_cast<ZEL_UINT32>(sState.range(0));
	// Counts the loads alone, not the IFADDs or the 16 instructions of the surrounding program.
	double dLoads = uLoads;
	RunOnFreshState(
	    sState, dLoads,
	    [&](ZOR_STATE *psState) {
		    BenchProgramShape sShape;
		    sShape.uInsts = 16;
		    sShape.uCallees = 0;
		    sShape.bSSA = true;
		    FUNC *psMain = BuildBenchProgram(psState, sShape);
		    SetUpParams(psState, eCase);
		    // Needs the entry block that BuildBenchProgram made, so it comes after it.
		    AddLoads(psState, psMain, eCase, uLoads);
	    },
	    [&](ZOR_STATE *psState) { PromoteConstantBufferLoads(psState); });
}

void BM_RepeatedLoads(benchmark::State &sState) { RunConstCase(sState, ConstCase::Repeated); }
void BM_DistinctLoads(benchmark::State &sState) { RunConstCase(sState, ConstCase::Distinct); }
void BM_RangeLoads(benchmark::State &sState) { RunConstCase(sState, ConstCase::Ranges); }
void BM_RunTimeBufferLoads(benchmark::State &sState) { RunConstCase(sState, ConstCase::RunTime); }

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Arg(lSize);
	}
}

} // namespace

BENCHMARK(BM_RepeatedLoads)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctLoads)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeLoads)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunTimeBufferLoads)->Apply(Sizes)->Unit(benchmark::kMillisecond);
