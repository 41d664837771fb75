// Move elimination, saturation removal and bit-level dead code elimination on
// SSA programs of 10^3 to 10^5 instructions: copy chains in front of every
// reader, a predicate of one use per instruction made constant, and the two
// bit passes over the same programs. Each reports time and peak memory per
// instruction.
#include <functional>

#include "cfg/move_elim.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "opt/bitdce.h"
#include "opt/remove_sat.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

// Before every temporary source, a chain of two copies of it.
void InsertCopyChains(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
			for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				if (psInst->eOpcode == IPHI || psInst->eOpcode == IMOV) {
					continue;
				}
				for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
					ARG sValue = psInst->asArg[uArg];
					if (sValue.uType != ZOR_REGTYPE_TEMP) {
						continue;
					}
					for (ZEL_UINT32 uCopy = 0; uCopy < 2; uCopy++) {
						ARG sDest = MakeNewTempArg(psState);
						EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, &sDest, &sValue);
						sValue = sDest;
					}
					SetSrcFromArg(psState, psInst, uArg, &sValue);
				}
			}
		}
	}
}

// A predicate copy of the constant 1 read by one predicated move per instruction.
void AddConstantPredicate(ZOR_STATE *psState, FUNC *psMain)
{
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	ARG sPred = MakeNewPredicateArg(psState);
	ARG sOne;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOVPRED, &sPred, &sOne);
	ZEL_UINT32 uCount = CountBenchInsts(psState);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		ARG sDest = MakeNewTempArg(psState);
		ARG sValue;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uIdx, &sValue);
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUMOV32, &sDest, &sValue);
		SetPredSrc(psState, psMove, sPred.uNumber, ZEL_FALSE);
	}
}

enum class MovesCase { CopyChains, ConstantPredicate, DeadBits, Saturation };

void RunMovesCase(benchmark::State &sState, MovesCase eCase)
{
	double dInsts = 0;
	RunOnFreshState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    BenchProgramShape sShape;
		    sShape.uInsts = static_cast<ZEL_UINT32>(sState.range(0));
		    sShape.uVariables = 48;
		    sShape.bSSA = true;
		    FUNC *psMain = BuildBenchProgram(psState, sShape);
		    if (eCase == MovesCase::CopyChains) {
			    InsertCopyChains(psState);
		    } else if (eCase == MovesCase::ConstantPredicate) {
			    AddConstantPredicate(psState, psMain);
		    }
		    dInsts = CountBenchInsts(psState);
	    },
	    [&](ZOR_STATE *psState) {
		    switch (eCase) {
		    case MovesCase::CopyChains:
		    case MovesCase::ConstantPredicate:
			    EliminateMoves(psState);
			    break;
		    case MovesCase::DeadBits:
			    EliminateDeadBits(psState);
			    break;
		    case MovesCase::Saturation:
			    RemoveRedundantSaturation(psState);
			    break;
		    }
	    });
}

void BM_CopyChains(benchmark::State &sState) { RunMovesCase(sState, MovesCase::CopyChains); }
void BM_ConstantPredicate(benchmark::State &sState) { RunMovesCase(sState, MovesCase::ConstantPredicate); }
void BM_DeadBits(benchmark::State &sState) { RunMovesCase(sState, MovesCase::DeadBits); }
void BM_Saturation(benchmark::State &sState) { RunMovesCase(sState, MovesCase::Saturation); }

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Arg(lSize);
	}
}

} // namespace

BENCHMARK(BM_CopyChains)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantPredicate)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadBits)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Saturation)->Apply(Sizes)->Unit(benchmark::kMillisecond);
