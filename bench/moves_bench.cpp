// Move elimination, saturation removal and bit-level dead code elimination on
// SSA programs of 10^3 to 10^5 instructions: copy chains in front of every
// reader, a predicate of one use per instruction made constant, moves of
// values into hardware registers at the end of one block, and the two
// bit passes over the same programs. Each reports time and peak memory per
// instruction.
#include <functional>
#include <vector>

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

// In the entry block, n/2 values computed first and then moved one by one
// into hardware temporaries (as many as there are): each move's coalescing
// walks the range from its value's definition, the quadratic case of move
// elimination.
constexpr ZEL_UINT32 kHwTemps = 256;

void AddOutputMoves(ZOR_STATE *psState, FUNC *psMain, ZEL_UINT32 uInsts)
{
	CODEBLOCK *psBlock = psMain->sCfg.psEntry;
	ARG sBase = MakeNewTempArg(psState);
	ARG sSeed = MakeImmediateArg(psState, 7);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sBase, &sSeed);
	std::vector<ARG> asValues;
	for (ZEL_UINT32 uIdx = 0; uIdx < uInsts / 2; uIdx++) {
		ARG sValue = MakeNewTempArg(psState);
		ARG sStep = MakeImmediateArg(psState, uIdx);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sValue, &sBase, &sStep);
		asValues.push_back(sValue);
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < asValues.size(); uIdx++) {
		ARG sOut;
		InitInstArg(psState, ZOR_REGTYPE_HWTEMP, uIdx % kHwTemps, &sOut);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOut, &asValues[uIdx]);
	}
}

enum class MovesCase { CopyChains, ConstantPredicate, OutputMoves, DeadBits, Saturation };

void RunMovesCase(benchmark::State &sState, MovesCase eCase)
{
	double dInsts = 0;
	RunOnFreshState(
	    sState, dInsts,
	    [&](ZOR_STATE *psState) {
		    BenchProgramShape sShape;
		    sShape.uInsts = eCase == MovesCase::OutputMoves ? 16U : static_cast<ZEL_UINT32>(sState.range(0));
		    sShape.uVariables = 48;
		    sShape.bSSA = true;
		    FUNC *psMain = BuildBenchProgram(psState, sShape);
		    if (eCase == MovesCase::CopyChains) {
			    InsertCopyChains(psState);
		    } else if (eCase == MovesCase::ConstantPredicate) {
			    AddConstantPredicate(psState, psMain);
		    } else if (eCase == MovesCase::OutputMoves) {
			    AddOutputMoves(psState, psMain, static_cast<ZEL_UINT32>(sState.range(0)));
		    }
		    dInsts = CountBenchInsts(psState);
	    },
	    [&](ZOR_STATE *psState) {
		    switch (eCase) {
		    case MovesCase::CopyChains:
		    case MovesCase::ConstantPredicate:
		    case MovesCase::OutputMoves:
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
void BM_OutputMoves(benchmark::State &sState) { RunMovesCase(sState, MovesCase::OutputMoves); }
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
BENCHMARK(BM_OutputMoves)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadBits)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Saturation)->Apply(Sizes)->Unit(benchmark::kMillisecond);
