// Graph transforms on generated programs: copying a whole graph in SSA form,
// making irreducible graphs reducible, and inlining a call tree. Each reports
// the time and the peak memory per block (copy, reducibility) or per function
// (inlining).
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cfg_copy.h"
#include "cfg/inline.h"
#include "cfg/reducible.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/bench_graphs.h"
#include "support/bench_program.h"
#include "support/bench_state.h"

namespace {

// n blocks in a chain with a diamond every fifth block; each block defines a
// temporary from the one before, so every copy renames a chain of uses.
FUNC *BuildSsaChain(ZOR_STATE *psState, ZEL_UINT32 n)
{
	psState->uFlags &= ~ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	FUNC *psFunc = CreateFunction(psState, nullptr);
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	for (ZEL_UINT32 u = 1; u < n; u++) {
		AllocateBlock(psState, &psFunc->sCfg);
	}
	ClearBlockType(psState, psEntry);
	SetBlockType(psEntry, CBTYPE_UNDEFINED);
	SetExitBlock(psState, psFunc->sCfg.apsAllBlocks[n - 1]);
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CODEBLOCK **apsBlocks = psFunc->sCfg.apsAllBlocks;
	ZEL_UINT32 uPrev = GetNextTempRegister(psState);
	INST *psFirst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psFirst, IMOV);
	SetDest(psState, psFirst, 0, ZOR_REGTYPE_TEMP, uPrev);
	SetSrc(psState, psFirst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	AppendInst(psState, apsBlocks[0], psFirst);
	for (ZEL_UINT32 u = 1; u < n; u++) {
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IMOV);
		ZEL_UINT32 uNext = GetNextTempRegister(psState);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uNext);
		// Blocks inside a diamond arm read the value before the branch.
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uPrev);
		AppendInst(psState, apsBlocks[u], psInst);
		if (u % 5 != 1 && u % 5 != 2) {
			uPrev = uNext;
		}
	}
	for (ZEL_UINT32 u = 0; u + 1 < n; u++) {
		if (u % 5 == 0 && u + 3 < n) {
			SetBlockConditional(psState, apsBlocks[u], 0, apsBlocks[u + 1], apsBlocks[u + 2], ZEL_FALSE);
		} else if (u % 5 == 1) {
			SetBlockUnconditional(psState, apsBlocks[u], apsBlocks[u + 2 < n ? u + 2 : n - 1]);
		} else {
			SetBlockUnconditional(psState, apsBlocks[u], apsBlocks[u + 1]);
		}
	}
	return psFunc;
}

void BM_CopyCfg(benchmark::State &sState)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(sState.range(0));
	BenchState sBench;
	ZOR_STATE *psState = sBench.psState;
	FUNC *psSrc = nullptr;
	if (!sBench.Run(sState, [&] {
		    CreateRegisterTables(psState);
		    psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID |
		                        ZOR_FLAGS2_SSA_FORM;
		    psSrc = BuildSsaChain(psState, n);
	    })) {
		return;
	}
	sBench.ResetPeak();
	for (auto _ : sState) {
		if (!sBench.Run(sState, [&] {
			    FUNC *psDest = CreateFunction(psState, "copy");
			    CODEBLOCK *psEntry;
			    CODEBLOCK *psExit;
			    CopyCfgInto(psState, &psSrc->sCfg, &psDest->sCfg, nullptr, nullptr, &psEntry, &psExit);
			    FreeFunction(psState, psDest);
		    })) {
			return;
		}
	}
	ReportPerElement(sState, n, sBench.PeakSinceReset());
}

// iRegions loops, each entered both at its head and in its middle; every
// loop's two halves are straight runs of iRun blocks. In series each region
// leads to the next; otherwise a chain of branches enters each region and
// every region leaves to the exit.
std::vector<std::vector<int>> IrreducibleShape(int iRegions, int iRun, bool bSeries)
{
	std::vector<std::vector<int>> aa;
	int iNext = 0;
	auto fnNew = [&]() {
		aa.emplace_back();
		return iNext++;
	};
	int iPrev = fnNew();
	std::vector<int> aiTails;
	for (int r = 0; r < iRegions; r++) {
		int iHead = fnNew();
		aa[iPrev].push_back(iHead);
		if (!bSeries) {
			int iDispatch = fnNew();
			aa[iPrev].push_back(iDispatch);
			iPrev = iDispatch;
		}
		std::vector<int> aiA, aiB;
		for (int k = 0; k < iRun; k++) {
			aiA.push_back(fnNew());
		}
		for (int k = 0; k < iRun; k++) {
			aiB.push_back(fnNew());
		}
		aa[iHead] = {aiA[0], aiB[0]};
		for (int k = 0; k + 1 < iRun; k++) {
			aa[aiA[k]] = {aiA[k + 1]};
			aa[aiB[k]] = {aiB[k + 1]};
		}
		int iTail = fnNew();
		aa[aiA[iRun - 1]] = {aiB[0]};
		aa[aiB[iRun - 1]] = {aiA[0], iTail};
		if (bSeries) {
			iPrev = iTail;
		} else {
			aiTails.push_back(iTail);
		}
	}
	int iExit = fnNew();
	aa[iPrev].push_back(iExit);
	for (int iTail : aiTails) {
		aa[iTail].push_back(iExit);
	}
	return aa;
}


// range(0): 0 = a fixed 16 regions in series, of growing length; 1 = side by
// side regions of 8 blocks, as many as the size allows (one splitting round
// and one rebuild of the reduced graph each).
void BM_MakeReducible(benchmark::State &sState)
{
	const int iFamily = static_cast<int>(sState.range(0));
	const int n = static_cast<int>(sState.range(1));
	sState.SetLabel(iFamily == 0 ? "16_long_regions" : "many_small_regions");
	std::vector<std::vector<int>> aa =
	    iFamily == 0 ? IrreducibleShape(16, n / 32 > 1 ? n / 32 : 2, true)
	                 : IrreducibleShape(n / 11 > 1 ? n / 11 : 1, 4, false);
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		FUNC *psFunc = nullptr;
		if (!sBench.Run(sState, [&] { psFunc = BuildBenchFunc(psState, aa, true); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { MakeCfgReducible(psState, &psFunc->sCfg); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		sState.ResumeTiming();
	}
	ReportPerElement(sState, static_cast<double>(aa.size()), uPeak);
}

// n functions in a binary call tree under main; every function also calls
// one shared small leaf, which is therefore copied into each.
void BuildCallTree(ZOR_STATE *psState, int n)
{
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	FUNC *psLeaf = CreateFunction(psState, nullptr);
	for (int k = 0; k < 3; k++) {
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(k));
		AppendInst(psState, psLeaf->sCfg.psEntry, psInst);
	}
	std::vector<FUNC *> apsFuncs(static_cast<size_t>(n));
	for (int i = n - 1; i >= 0; i--) {
		FUNC *psFunc = CreateFunction(psState, nullptr);
		apsFuncs[static_cast<size_t>(i)] = psFunc;
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		std::vector<FUNC *> apsCallees{psLeaf};
		for (int c = 2 * i + 1; c <= 2 * i + 2 && c < n; c++) {
			apsCallees.push_back(apsFuncs[static_cast<size_t>(c)]);
		}
		// entry (body) -> call -> call ... -> exit (body)
		ClearBlockType(psState, psBlock);
		SetBlockType(psBlock, CBTYPE_UNDEFINED);
		CODEBLOCK *psPrev = psBlock;
		for (FUNC *psCallee : apsCallees) {
			CODEBLOCK *psCallBlock = AllocateBlock(psState, &psFunc->sCfg);
			INST *psCall = AllocateInst(psState, nullptr);
			SetOpcode(psState, psCall, ICALL);
			SetCallTarget(psState, psCall, psCallee);
			SetArgumentCount(psState, psCall, 0);
			SetDestCount(psState, psCall, 0);
			AppendInst(psState, psCallBlock, psCall);
			SetBlockUnconditional(psState, psPrev, psCallBlock);
			psPrev = psCallBlock;
		}
		CODEBLOCK *psLast = AllocateBlock(psState, &psFunc->sCfg);
		SetBlockUnconditional(psState, psPrev, psLast);
		SetExitBlock(psState, psLast);
		for (CODEBLOCK *psBody : {psBlock, psLast}) {
			for (int k = 0; k < 2; k++) {
				INST *psInst = AllocateInst(psState, nullptr);
				SetOpcode(psState, psInst, IMOV);
				SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
				SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(k));
				AppendInst(psState, psBody, psInst);
			}
		}
	}
	FUNC *psMain = CreateFunction(psState, "main");
	CODEBLOCK *psCallBlock = AllocateBlock(psState, &psMain->sCfg);
	CODEBLOCK *psEnd = AllocateBlock(psState, &psMain->sCfg);
	INST *psCall = AllocateInst(psState, nullptr);
	SetOpcode(psState, psCall, ICALL);
	SetCallTarget(psState, psCall, apsFuncs[0]);
	SetArgumentCount(psState, psCall, 0);
	SetDestCount(psState, psCall, 0);
	AppendInst(psState, psCallBlock, psCall);
	CODEBLOCK *psEntry = psMain->sCfg.psEntry;
	ClearBlockType(psState, psEntry);
	SetBlockType(psEntry, CBTYPE_UNDEFINED);
	SetBlockUnconditional(psState, psEntry, psCallBlock);
	SetBlockUnconditional(psState, psCallBlock, psEnd);
	SetExitBlock(psState, psEnd);
	// Inlining cleans up with dead-code elimination, which needs the programs.
	BindBenchPrograms(psState, psMain);
}

void BM_InlineCallTree(benchmark::State &sState)
{
	const int n = static_cast<int>(sState.range(0));
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		TALVERN_COMPILE_PARAMS sParams = {};
		sParams.eInliningStrategy = 0;
		psState->psSAOffsets = &sParams;
		INLINING_PARAMS sInlining = {};
		if (!sBench.Run(sState, [&] { BuildCallTree(psState, n); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		psState->psInliningParams = &sInlining;
		if (!sBench.Run(sState, [&] { InlineFunctions(psState, 0); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		psState->psInliningParams = nullptr;
		psState->psSAOffsets = nullptr;
		sState.ResumeTiming();
	}
	ReportPerElement(sState, n, uPeak);
}

void CopyArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Args({lSize});
	}
	psBench->Unit(benchmark::kMillisecond);
}

void ReducibleArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		psBench->Args({0, lSize});
	}
	// One full rebuild of the reduced graph per region, so this family grows
	// with the square of its size: kept to 3 x 10^3.
	for (long lSize : {1000L, 3000L}) {
		if (lSize <= BenchSizes().back()) {
			psBench->Args({1, lSize});
		}
	}
	psBench->Unit(benchmark::kMillisecond);
}

void CallTreeArgs(benchmark::internal::Benchmark *psBench)
{
	for (long lSize : BenchSizes()) {
		if (lSize <= 10000) {
			psBench->Args({lSize});
		}
	}
	psBench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CopyCfg)->Apply(CopyArgs);
BENCHMARK(BM_MakeReducible)->Apply(ReducibleArgs);
BENCHMARK(BM_InlineCallTree)->Apply(CallTreeArgs);

} // namespace
