// The shared-register layout at 10^3 to 10^5 instructions: a full budget of
// driver-loaded constants (single ones and chains of four) read three at a
// time by ALU instructions, so that the affinities, the placement and the
// re-check of every reading instruction all run; one source in three reads
// an element of an explicit-range buffer's run of dwords. Reports time and
// peak memory per instruction.
#include <cstring>
#include <vector>

#include "base/state_flags.h"
#include "cfg/walk.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/pending_passes.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

constexpr ZEL_UINT32 kInstsPerBlock = 100;
// 192 single constants and 16 chains of 4 make 192 + 64 = 256 buffer words; with the 32 explicit
// dwords there are 288 constants to place, under the limit of 512.
constexpr ZEL_UINT32 kSingleConsts = 192;
constexpr ZEL_UINT32 kChains = 16;
constexpr ZEL_UINT32 kChainLength = 4;
constexpr ZEL_UINT32 kExplicitDwords = 32;

// Buffer 31's dwords as promotion leaves them: one array, joined as one run.
std::vector<ARG> BuildExplicitRange(ZOR_STATE *psState)
{
	ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[0];
	psExplicit->uRegArrayIdx =
	    AddVecArrayReg(psState, ARRAY_TYPE_EXPLICIT_SECATTR, ZOR_UNDEF, ZOR_REGTYPE_TEMP, kExplicitDwords);
	std::vector<ARG> asElems;
	DRIVER_CONST *psPrev = nullptr;
	for (ZEL_UINT32 i = 0; i < kExplicitDwords; i++) {
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, i, INREGISTER_CONST_FORMAT_EXPLICIT, ZOR_EXPLICIT_RANGE_FIRST_BUFFER, ZOR_UNDEF,
		                      psExplicit->uRegArrayIdx, i, &psConst, nullptr);
		AppendToListFixItrs(&psExplicit->sConstList, &psConst->sExplicitEntry);
		// The first dword has no predecessor; the other 31 each join the one before, so the joins
		// link all 32 in dword order.
		if (psPrev != nullptr) {
			JoinSharedRegGroups(psState, psPrev, psConst);
		}
		psPrev = psConst;
		ARG sElem;
		InitArrayArg(psState, psExplicit->uRegArrayIdx, i, &sElem);
		asElems.push_back(sElem);
	}
	return asElems;
}

void BuildProgram(ZOR_STATE *psState, const TALVERN_COMPILE_PARAMS *psParams, ZEL_UINT32 n)
{
	// Only the pointer is stored, so the caller's parameters must outlive the use of this state.
	psState->psSAOffsets = psParams;
	FUNC *psFunc = BuildStraightMainProgram(psState, n / kInstsPerBlock + 1);
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	psConstCalc->uInRegisterConstantLimit = psParams->uInRegisterConstantLimit;
	psConstCalc->uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
	psState->uNumFreeSharedRegisters = 512;
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	CreateRegisterGroupIndex(psState);

	std::vector<ARG> asConsts;
	for (ZEL_UINT32 i = 0; i < kSingleConsts + kChains * kChainLength; i++) {
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, i, INREGISTER_CONST_FORMAT_BUFFER_WORD, i % 4U, ZOR_UNDEF, ZOR_UNDEF,
		                      ZOR_UNDEF, &psConst, nullptr);
		ARG sArg;
		GetInRegisterConstArg(psState, psConst, &sArg);
		asConsts.push_back(sArg);
		// Chains start after the single constants: 192 begins one, 193 to 195 each join their
		// predecessor, 196 begins the next.
		if (i >= kSingleConsts && (i - kSingleConsts) % kChainLength != 0) {
			// The predecessor comes from the list links, which relies on a new constant being
			// linked directly behind the one added in the previous pass.
			DRIVER_CONST *psPrev = DRIVER_CONST_FROM_ENTRY(psConst->sListEntry.psPrev);
			JoinSharedRegGroups(psState, psPrev, psConst);
		}
	}

	const std::vector<ARG> asElems = BuildExplicitRange(psState);

	ZEL_UINT32 uSeed = 12345;
	for (ZEL_UINT32 uMade = 0; uMade < n; uMade++) {
		// The index stays in range because there are n / 100 + 1 blocks to fill: n = 1050 fills
		// blocks 0 to 9 and half of block 10.
		CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uMade / kInstsPerBlock];
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IFMAD);
		// A fresh destination per instruction keeps each temporary written once, as the SSA flag
		// set with the program requires.
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			// The fixed seed and wrapping 32-bit arithmetic give the same reads on every build.
			uSeed = uSeed * 1103515245U + 12345U;
			// Only the third source of every third instruction reads the array, one source in
			// nine; the rest read the buffer constants.
			const std::vector<ARG> &asFrom = uArg == 2U && uMade % 3U == 0 ? asElems : asConsts;
			// The low bits of a generator with a power-of-two modulus repeat quickly, so they are
			// shifted out: bits 8 to 15 choose among the 256 constants, bits 8 to 12 among the 32
			// elements.
			SetSrcFromArg(psState, psInst, uArg, &asFrom[(uSeed >> 8) % asFrom.size()]);
		}
		AppendInst(psState, psBlock, psInst);
	}
}

void BM_SharedRegisterLayout(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uInRegisterConstantLimit = 512;
	const double dElements = n;
	RunOnFreshState(
	    sState, dElements, [&](ZOR_STATE *psState) { BuildProgram(psState, &sParams, n); },
	    [&](ZOR_STATE *psState) { AssignSharedRegisterLayout(psState); });
}

BENCHMARK(BM_SharedRegisterLayout)->Apply([](benchmark::internal::Benchmark *psBench) {
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
})->Unit(benchmark::kMillisecond);

} // namespace
