// Register groups and bank legalisation at 10^3 to 10^5 instructions: the
// group step (chains of fixed registers, then every instruction's runs) and
// the two walks of bank legalisation over straight blocks of instructions
// with runs of fresh temporaries, burst-like runs of four, one source read by
// many runs (whose copies pile up in the block), and immediates in slots that
// refuse them (one shared move per value). Reports time and peak memory per
// instruction.
#include <vector>

#include "base/state_flags.h"
#include "cfg/walk.h"
#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vreg.h"
#include "regalloc/bank_moves.h"
#include "regalloc/reg_group_setup.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

constexpr ZEL_UINT32 kInstsPerBlock = 100;

ARG NewTemp(ZOR_STATE *psState)
{
	return ARG{ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), nullptr, 0};
}

ARG Defined(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uValue)
{
	ARG sTemp = NewTemp(psState);
	ARG sImm = {ZOR_REGTYPE_IMMEDIATE, uValue, nullptr, 0};
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTemp, &sImm);
	return sTemp;
}

INST *Pack(ZOR_STATE *psState, CODEBLOCK *psBlock, const std::vector<ARG> &asSrcs)
{
	INST *psPack = AllocateInst(psState, nullptr);
	SetOpcode(psState, psPack, IPCK);
	ARG sDest = NewTemp(psState);
	SetDestFromArg(psState, psPack, 0, &sDest);
	SetArgumentCount(psState, psPack, static_cast<ZEL_UINT32>(asSrcs.size()));
	psPack->u.psPckTo->uChanCount = static_cast<ZEL_UINT32>(asSrcs.size());
	for (ZEL_UINT32 uArg = 0; uArg < asSrcs.size(); uArg++) {
		SetSrcFromArg(psState, psPack, uArg, &asSrcs[uArg]);
	}
	AppendInst(psState, psBlock, psPack);
	return psPack;
}

// About n instructions in straight blocks of kInstsPerBlock, cycling through
// the four patterns.
void BuildProgram(ZOR_STATE *psState, ZEL_UINT32 n)
{
	const ZEL_UINT32 uBlocks = n / kInstsPerBlock + 1;
	FUNC *psFunc = BuildStraightMainProgram(psState, uBlocks);
	// X leads a chain of its own, so every run that reads it needs a copy.
	CODEBLOCK *psFirst = psFunc->sCfg.apsAllBlocks[0];
	ARG sShared = Defined(psState, psFirst, 7);
	Pack(psState, psFirst, {sShared, Defined(psState, psFirst, 8)});
	ZEL_UINT32 uMade = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks && uMade < n; uBlock++) {
		CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
		for (ZEL_UINT32 uInst = 0; uInst < kInstsPerBlock && uMade < n; uInst += 4, uMade += 4) {
			ARG sA = Defined(psState, psBlock, uInst);
			ARG sB = Defined(psState, psBlock, uInst + 1);
			switch ((uInst / 4) % 4) {
			case 0:
				Pack(psState, psBlock, {sA, sB});
				break;
			case 1:
				Pack(psState, psBlock, {sA, sB, Defined(psState, psBlock, 2), Defined(psState, psBlock, 3)});
				break;
			case 2:
				Pack(psState, psBlock, {sShared, sA});
				break;
			default: {
				ARG sDest = NewTemp(psState);
				ARG sImm = {ZOR_REGTYPE_IMMEDIATE, 0x12345678U, nullptr, 0};
				EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sDest, &sA, &sImm, &sB);
				break;
			}
			}
		}
	}
}

void GroupsAndBanks(ZOR_STATE *psState)
{
	SetupRegisterGroups(psState);
	DoOnAllFuncs(psState, nullptr, SetupInstRegisterGroups, ZEL_FALSE, nullptr);
	AssignBanks(psState);
}

void BM_GroupsAndBanks(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	TALVERN_COMPILE_PARAMS sParams{};
	sParams.uTempRegisterLimit = 128;
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		psState->psSAOffsets = &sParams;
		if (!sBench.Run(sState, [&] { BuildProgram(psState, n); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { GroupsAndBanks(psState); })) {
			return;
		}
		sState.PauseTiming();
		if (sBench.PeakSinceReset() > uPeak) {
			uPeak = sBench.PeakSinceReset();
		}
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

BENCHMARK(BM_GroupsAndBanks)->Apply([](benchmark::internal::Benchmark *psBench) {
	for (long l : BenchSizes()) {
		psBench->Arg(l);
	}
})->Unit(benchmark::kMillisecond);

} // namespace
