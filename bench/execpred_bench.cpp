// Structured lowering onto the execution mask, whole (loops cut into levels,
// returns inserted, levels serialised, jumps lowered), on three shapes: a
// deep if-nest with an early return at every level, a long chain of loops
// each left by a break, and a lattice of branches whose every block is
// shared by two paths (a group operation makes it wait behind flags rather
// than be copied). Reports time and peak memory per block.
#include <cstdlib>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/bench_graphs.h"
#include "support/bench_state.h"

namespace {

// Successor lists; the last node is the exit.
struct Shape {
	std::vector<std::vector<int>> aa;
	int New()
	{
		aa.emplace_back();
		return static_cast<int>(aa.size()) - 1;
	}
};

// if (c) { if (r) return; if (c) { if (r) return; ... } } with n levels.
std::vector<std::vector<int>> IfNestWithReturns(int n)
{
	Shape s;
	int iEntry = s.New();
	std::vector<int> aiHeads, aiThens, aiJoins;
	for (int i = 0; i < n; i++) {
		aiHeads.push_back(i == 0 ? iEntry : s.New());
		aiThens.push_back(s.New());
		aiJoins.push_back(s.New());
	}
	const int iExit = s.New();
	for (int i = 0; i < n; i++) {
		const int iInner = i + 1 < n ? aiHeads[i + 1] : aiJoins[i];
		s.aa[aiHeads[i]] = {aiThens[i], aiJoins[i]};
		// The then block returns or goes deeper.
		s.aa[aiThens[i]] = {iExit, iInner};
		s.aa[aiJoins[i]] = {i > 0 ? aiJoins[i - 1] : iExit};
	}
	return s.aa;
}

// n loops in a row; each body breaks out or reaches the latch.
std::vector<std::vector<int>> LoopChain(int n)
{
	Shape s;
	int iPrev = s.New();
	for (int i = 0; i < n; i++) {
		const int iHeader = s.New();
		const int iBody = s.New();
		const int iLatch = s.New();
		const int iAfter = s.New();
		s.aa[iPrev] = {iHeader};
		s.aa[iHeader] = {iBody};
		s.aa[iBody] = {iAfter, iLatch};
		s.aa[iLatch] = {iHeader, iAfter};
		iPrev = iAfter;
	}
	const int iExit = s.New();
	s.aa[iPrev] = {iExit};
	return s.aa;
}

// The loop chain inside one outer loop, whose latch goes round or leaves.
std::vector<std::vector<int>> LoopChainInLoop(int n)
{
	std::vector<std::vector<int>> aa = LoopChain(n);
	// Entry -> outer header (the chain's first block) ... chain end -> latch.
	const int iChainExit = static_cast<int>(aa.size()) - 1;
	const int iLatch = iChainExit;
	const int iExit = iChainExit + 1;
	aa.emplace_back();
	aa[static_cast<size_t>(iLatch)] = {0, iExit};
	// A fresh entry in front, so the outer header has a way in from outside.
	for (auto &aiSuccs : aa) {
		for (int &i : aiSuccs) {
			i++;
		}
	}
	aa.insert(aa.begin(), std::vector<int>{1});
	return aa;
}

// One loop whose body is a chain of n conditional breaks to one block.
std::vector<std::vector<int>> LoopWithBreaks(int n)
{
	Shape s;
	const int iEntry = s.New();
	const int iHeader = s.New();
	const int iAfter = s.New();
	s.aa[iEntry] = {iHeader};
	int iPrev = iHeader;
	for (int i = 0; i < n; i++) {
		const int iNext = s.New();
		s.aa[iPrev] = {iAfter, iNext};
		iPrev = iNext;
	}
	s.aa[iPrev] = {iHeader, iAfter};
	const int iExit = s.New();
	s.aa[iAfter] = {iExit};
	return s.aa;
}

// if (a) { if (b) return; x; } y; n times in a row: every return is
// rerouted into the code after its if. With bIfFirst, the return follows
// if (s) U; else V; so the region rerouted starts above it.
std::vector<std::vector<int>> ReturnSequence(int n, bool bIfFirst)
{
	Shape s;
	int iPrev = s.New();
	std::vector<int> aiReturns;
	for (int i = 0; i < n; i++) {
		const int iA = s.New();
		const int iB = s.New();
		const int iReturn = s.New();
		const int iX = s.New();
		const int iY = s.New();
		s.aa[iPrev] = {iA};
		s.aa[iA] = {iB, iY};
		s.aa[iB] = {iReturn, iX};
		if (bIfFirst) {
			const int iS = s.New();
			const int iU = s.New();
			const int iV = s.New();
			s.aa[iB] = {iS, iX};
			s.aa[iS] = {iU, iV};
			s.aa[iU] = {iReturn};
			s.aa[iV] = {iReturn};
		}
		s.aa[iX] = {iY};
		aiReturns.push_back(iReturn);
		iPrev = iY;
	}
	const int iExit = s.New();
	s.aa[iPrev] = {iExit};
	for (const int iReturn : aiReturns) {
		s.aa[iReturn] = {iExit};
	}
	return s.aa;
}

// Rows of four blocks; block j of a row branches to blocks j and j + 1 of
// the next, so every block has two paths into it.
std::vector<std::vector<int>> Lattice(int n)
{
	const int iWidth = 4;
	const int iRows = n / iWidth > 1 ? n / iWidth : 2;
	Shape s;
	const int iEntry = s.New();
	std::vector<std::vector<int>> aiRows(static_cast<size_t>(iRows));
	for (auto &aiRow : aiRows) {
		for (int j = 0; j < iWidth; j++) {
			aiRow.push_back(s.New());
		}
	}
	const int iLeft = s.New();
	const int iRight = s.New();
	const int iExit = s.New();
	s.aa[iEntry] = {iLeft, iRight};
	s.aa[iLeft] = {aiRows[0][0], aiRows[0][1]};
	s.aa[iRight] = {aiRows[0][2], aiRows[0][3]};
	for (int r = 0; r < iRows; r++) {
		for (int j = 0; j < iWidth; j++) {
			const int iBlock = aiRows[static_cast<size_t>(r)][static_cast<size_t>(j)];
			if (r + 1 == iRows) {
				s.aa[iBlock] = {iExit};
				continue;
			}
			const auto &aiNext = aiRows[static_cast<size_t>(r) + 1];
			s.aa[iBlock] = {aiNext[static_cast<size_t>(j)], aiNext[static_cast<size_t>((j + 1) % iWidth)]};
		}
	}
	return s.aa;
}

void Lower(ZOR_STATE *psState, FUNC *psFunc)
{
	CalcDominators(psState, &psFunc->sCfg);
	EXECPRED_FUNC_LOOPS sRecord = {};
	sRecord.psFunc = psFunc;
	FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sRecord.sLoops);
	EXECPRED_EMC_REGS asEMC;
	InitEMCRegs(asEMC);
	ZOR_LIST sList = {};
	AppendToListFixItrs(&sList, &sRecord.sListEntry);
	ExecPredControlFlowAbstraction(psState, asEMC, &sList);
	FreeLoopInfoList(psState, &sRecord.sLoops);
}

// range(0): 0 = if-nest with returns, 1 = loop chain, 2 = shared lattice,
// 3 = loop chain inside a loop, 4 = one loop left by many breaks, 5 = a
// sequence of ifs each holding an early return, 6 = the same with an if
// before each return;
// range(1): blocks, about.
void BM_StructuredLowering(benchmark::State &sState)
{
	const int iShape = static_cast<int>(sState.range(0));
	const int n = static_cast<int>(sState.range(1));
	static const char *const s_apszLabels[] = {"if_nest_returns", "loop_chain", "shared_lattice",
	                                           "nested_loop_chain", "loop_breaks", "return_sequence",
	                                           "return_after_if"};
	sState.SetLabel(s_apszLabels[iShape]);
	const std::vector<std::vector<int>> aa = iShape == 0   ? IfNestWithReturns(n / 3)
	                                         : iShape == 1 ? LoopChain(n / 4)
	                                         : iShape == 2 ? Lattice(n)
	                                         : iShape == 3 ? LoopChainInLoop(n / 4)
	                                         : iShape == 4 ? LoopWithBreaks(n)
	                                         : iShape == 5 ? ReturnSequence(n / 5, false)
	                                                       : ReturnSequence(n / 8, true);
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		FUNC *psFunc = nullptr;
		if (!sBench.Run(sState, [&] {
			    psFunc = BuildBenchFunc(psState, aa, true);
			    psFunc->eProgram = PROGRAM_MAIN;
			    psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			    for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
				    CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
				    if (psBlock->eType == CBTYPE_COND) {
					    // Branches on predicates of their own.
					    psBlock->u.sCond.sPredSrc.uNumber = GetNextPredicateRegister(psState);
				    }
			    }
			    if (iShape == 2) {
				    INST *psInst = AllocateInst(psState, nullptr);
				    SetOpcode(psState, psInst, ISELECT_FIRST_VALID);
				    SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
				    SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
				    AppendInst(psState, psFunc->sCfg.apsAllBlocks[aa.size() / 2], psInst);
			    }
		    })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { Lower(psState, psFunc); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, static_cast<double>(aa.size()), uPeak);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	long lMax = 30000;
	if (const char *pszMax = std::getenv("ZOR_BENCH_MAX_ELEMS")) {
		lMax = std::atol(pszMax);
	}
	for (long lShape = 0; lShape < 7; lShape++) {
		for (long l : {100L, 1000L, 3000L, 10000L, 30000L}) {
			if (l <= lMax) {
				psBench->Args({lShape, l});
			}
		}
	}
}

BENCHMARK(BM_StructuredLowering)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace
