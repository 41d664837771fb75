// Late rewrites of the back end on programs that grow: counted loops in a
// row (the down counter, then the hardware counter), the expansion step over
// a block of expandable instructions and the denormal analysis over chains
// of copies, and the pixel-output pass over many reads of the previous
// contents. Reports time and peak memory per element.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/brlt.h"
#include "backend/expand_ops.h"
#include "backend/ps_output.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "driver/expand_ops_table.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "support/bench_state.h"

namespace {

// Use/def chains on for temporaries and predicates, in SSA form or not.
void EnableChains(ZOR_STATE *psState, bool bSSA)
{
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	if (bSSA) {
		psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM;
	}
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
}

ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// A function of one entry block, uBlocks more in a chain, and the exit.
FUNC *ChainFunc(ZOR_STATE *psState, ZEL_UINT32 uBlocks, std::vector<CODEBLOCK *> *papsBlocks)
{
	FUNC *psFunc = CreateFunction(psState, "main");
	psFunc->eProgram = PROGRAM_MAIN;
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	ClearBlockType(psState, psEntry);
	SetBlockType(psEntry, CBTYPE_UNDEFINED);
	papsBlocks->push_back(psEntry);
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
		papsBlocks->push_back(AllocateBlock(psState, &psFunc->sCfg));
	}
	CODEBLOCK *psExit = AllocateBlock(psState, &psFunc->sCfg);
	SetExitBlock(psState, psExit);
	papsBlocks->push_back(psExit);
	return psFunc;
}

// Times fnRun (which says whether it did its work) on what fnBuild makes in
// a fresh state each iteration.
template <typename FBuild, typename FRun>
void TimeOnFreshStates(benchmark::State &sState, double dElements, FBuild &&fnBuild, FRun &&fnRun)
{
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		if (!sBench.Run(sState, [&] { fnBuild(psState); })) {
			return;
		}
		sBench.ResetPeak();
		sState.ResumeTiming();
		bool bWorked = false;
		if (!sBench.Run(sState, [&] { bWorked = fnRun(psState); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		if (!bWorked) {
			sState.SkipWithError("the pass did nothing");
			return;
		}
		sState.ResumeTiming();
	}
	ReportPerElement(sState, dElements, uPeak);
}

/* Counted loops. */

// n one-block loops in a row, each counting from 0 to 8 (bHardware: each
// closed by a fused decrement and test, outside SSA form).
FUNC *LoopRow(ZOR_STATE *psState, ZEL_UINT32 uLoops, bool bHardware, std::vector<CODEBLOCK *> *papsHeaders)
{
	std::vector<CODEBLOCK *> apsBlocks;
	FUNC *psFunc = ChainFunc(psState, uLoops, &apsBlocks);
	ARG sUnused;
	InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &sUnused);
	for (ZEL_UINT32 uLoop = 0; uLoop < uLoops; uLoop++) {
		CODEBLOCK *psPre = apsBlocks[uLoop];
		CODEBLOCK *psLoop = apsBlocks[uLoop + 1];
		CODEBLOCK *psNext = apsBlocks[uLoop + 2];
		// Each loop is entered from the one before it.
		if (uLoop == 0) {
			SetBlockUnconditional(psState, psPre, psLoop);
		}
		ARG sPred = MakeNewPredicateArg(psState);
		if (bHardware) {
			ARG sCounter = MakeNewUniformTempArg(psState);
			ARG sStart = Imm(psState, 8);
			EmitInst1Src(psState, psPre, nullptr, nullptr, IMOV, &sCounter, &sStart);
			INST *psUpdate = AllocateInst(psState, nullptr);
			SetOpcode(psState, psUpdate, IINTHW);
			SetDestCount(psState, psUpdate, 3);
			SetDestFromArg(psState, psUpdate, 0, &sCounter);
			SetDestFromArg(psState, psUpdate, 1, &sUnused);
			SetDestFromArg(psState, psUpdate, 2, &sPred);
			SetSrcFromArg(psState, psUpdate, 0, &sCounter);
			ARG sOne;
			InitHwConstArg(psState, 1, &sOne);
			SetSrcFromArg(psState, psUpdate, 1, &sOne);
			INTHW_PARAMS *psParams = psUpdate->u.psIntHw;
			psParams->eOp = INTHW_OPCODE_ADD;
			psParams->eResultFormat = 5;
			psParams->asSrcMod[0].eFormat = 5;
			psParams->asSrcMod[1].eFormat = 5;
			psParams->asSrcMod[1].bNegate = ZEL_TRUE;
			psParams->eTestOp = 2;
			AppendInst(psState, psLoop, psUpdate);
		} else {
			ARG sCounter = MakeNewTempArg(psState);
			ARG sNext = MakeNewTempArg(psState);
			ARG sOne = Imm(psState, 1);
			ARG sTrip = Imm(psState, 8);
			ARG sZero = Imm(psState, 0);
			EmitInst2Src(psState, psLoop, nullptr, nullptr, IUADD32, &sNext, &sCounter, &sOne);
			EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sNext, &sTrip);
			INST *psPhi = EmitPhiInst(psState, psLoop, nullptr, &sCounter);
			SetBlockConditional(psState, psLoop, sPred.uNumber, psNext, psLoop, ZEL_TRUE);
			SetPhiArgForEdge(psState, psPhi, psPre, 0, &sZero);
			SetPhiArgForEdge(psState, psPhi, psLoop, 1, &sNext);
			papsHeaders->push_back(psLoop);
			continue;
		}
		SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, psNext, ZEL_TRUE);
		papsHeaders->push_back(psLoop);
	}
	CalcDominators(psState, &psFunc->sCfg);
	CalcLoopHeaders(psState, &psFunc->sCfg);
	return psFunc;
}

// range(0): 0 the down counter, 1 the hardware counter; range(1): loops.
void BM_CountedLoops(benchmark::State &sState)
{
	const bool bHardware = sState.range(0) != 0;
	const ZEL_UINT32 uLoops = static_cast<ZEL_UINT32>(sState.range(1));
	sState.SetLabel(bHardware ? "hardware_counter" : "down_counter");
	std::vector<CODEBLOCK *> apsHeaders;
	FUNC *psFunc = nullptr;
	TimeOnFreshStates(
	    sState, uLoops,
	    [&](ZOR_STATE *psState) {
		    apsHeaders.clear();
		    EnableChains(psState, !bHardware);
		    psFunc = LoopRow(psState, uLoops, bHardware, &apsHeaders);
	    },
	    [&](ZOR_STATE *psState) {
		    ZEL_UINT32 uChanged = 0;
		    if (bHardware) {
			    DoOnCfgBlocks(psState, &psFunc->sCfg, nullptr, ConvertLoopToBRLT, ZEL_TRUE, &uChanged);
		    } else {
			    for (CODEBLOCK *psHeader : apsHeaders) {
				    uChanged += FormLoopCounter(psState, psHeader);
			    }
		    }
		    return uChanged != 0;
	    });
}

/* The expansion step. */

// A block of n instructions cycling through ceilings, compare masks and group
// operations, each reading the previous results.
FUNC *ExpansionBlock(ZOR_STATE *psState, ZEL_UINT32 uInsts)
{
	std::vector<CODEBLOCK *> apsBlocks;
	FUNC *psFunc = ChainFunc(psState, 0, &apsBlocks);
	CODEBLOCK *psBody = apsBlocks[0];
	SetBlockUnconditional(psState, psBody, apsBlocks[1]);
	ARG sLast = Imm(psState, 0x3FC00000U);
	for (ZEL_UINT32 uInst = 0; uInst < uInsts; uInst++) {
		ARG sDest = MakeNewTempArg(psState);
		INST *psInst = nullptr;
		switch (uInst % 4) {
		case 0:
			psInst = EmitInst1Src(psState, psBody, nullptr, nullptr, IFCEIL, &sDest, &sLast);
			break;
		case 1: {
			ARG sZero = Imm(psState, 0);
			psInst = EmitInst4Src(psState, psBody, nullptr, nullptr, ICOMPMASK220, &sDest, &sLast, &sZero, &sLast, &sZero);
			SetInstTestType(psState, psInst, TEST_TYPE_LT);
			break;
		}
		case 2:
			psInst = EmitInst1Src(psState, psBody, nullptr, nullptr, ISHADERGROUP, &sDest, &sLast);
			psInst->u.psShaderGroup->eGroupOp = SHADER_GROUP_OP_EQUAL;
			break;
		default:
			psInst = EmitInst1Src(psState, psBody, nullptr, nullptr, IFMOV, &sDest, &sLast);
			break;
		}
		sLast = psInst->asDest[0];
	}
	return psFunc;
}

// PHIs and copies in a loop of n blocks: each copy reads the one before, and
// the first PHI reads the last copy, so one non-free source empties the set.
FUNC *CopyChain(ZOR_STATE *psState, ZEL_UINT32 uInsts)
{
	std::vector<CODEBLOCK *> apsBlocks;
	FUNC *psFunc = ChainFunc(psState, 1, &apsBlocks);
	CODEBLOCK *psLoop = apsBlocks[1];
	SetBlockUnconditional(psState, apsBlocks[0], psLoop);
	ARG sIn = MakeNewTempArg(psState);
	ARG sBits = Imm(psState, 1);
	EmitInst2Src(psState, apsBlocks[0], nullptr, nullptr, IAND, &sIn, &sBits, &sBits);
	ARG sHead = MakeNewTempArg(psState);
	INST *psPhi = EmitPhiInst(psState, psLoop, nullptr, &sHead);
	ARG sLast = sHead;
	for (ZEL_UINT32 uInst = 0; uInst < uInsts; uInst++) {
		ARG sDest = MakeNewTempArg(psState);
		EmitInst1Src(psState, psLoop, nullptr, nullptr, IFMOV, &sDest, &sLast);
		sLast = sDest;
	}
	ARG sPred = MakeNewPredicateArg(psState);
	SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, apsBlocks[2], ZEL_FALSE);
	SetPhiArgForEdge(psState, psPhi, apsBlocks[0], 0, &sIn);
	SetPhiArgForEdge(psState, psPhi, psLoop, 0, &sLast);
	return psFunc;
}

void ExpandRow(ZOR_STATE *psState, INST *psInst, void *pvRow)
{
	static_cast<const EXPAND_OP *>(pvRow)->pfExpand(psState, psInst);
}

// range(0): 0 the expansion rows built here, 1 the denormal analysis;
// range(1): instructions.
void BM_Expansions(benchmark::State &sState)
{
	const bool bDenorm = sState.range(0) != 0;
	const ZEL_UINT32 uInsts = static_cast<ZEL_UINT32>(sState.range(1));
	sState.SetLabel(bDenorm ? "denormal_free_temps" : "expansion_rows");
	TimeOnFreshStates(
	    sState, uInsts,
	    [&](ZOR_STATE *psState) {
		    EnableChains(psState, true);
		    if (bDenorm) {
			    CopyChain(psState, uInsts);
		    } else {
			    ExpansionBlock(psState, uInsts);
		    }
	    },
	    [&](ZOR_STATE *psState) {
		    if (bDenorm) {
			    BIT_VECTOR_TREE *psSet = BitVectorTree_Create(psState);
			    ComputeDenormFreeTemps(psState, psSet);
			    BitVectorTree_Destroy(psState, &psSet);
			    return true;
		    }
		    // The select and derivative rows belong to the fused float operations.
		    for (ZEL_UINT32 uRow = 0; uRow < 8; uRow++) {
			    const EXPAND_OP *psRow = &g_asExpandOpsTable[uRow];
			    ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(psRow->eOpcode), ExpandRow,
			                          const_cast<EXPAND_OP *>(psRow));
		    }
		    return !AnyInstWithOpcode(psState, IFCEIL);
	    });
}

/* Pixel outputs. */

// A chain of n blocks each reading the previous contents of registers 0 and
// 1; the output registers are written in the first block, so every read must
// move in front of those writes.
void PixelReads(ZOR_STATE *psState, ZEL_UINT32 uReads)
{
	std::vector<CODEBLOCK *> apsBlocks;
	FUNC *psFunc = ChainFunc(psState, uReads, &apsBlocks);
	psState->psMainFirstFragment = psFunc;
	psState->psMainLastFragment = psFunc;
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	const ZEL_UINT32 uRegs = 2;
	const ZEL_UINT32 uBase = GetNextTempRegisters(psState, uRegs);
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	psPS->psOutAccumBufferFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uRegs);
	psPS->psInAccumBufferFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uRegs);
	for (FIXED_REG *psFixedReg : {psPS->psOutAccumBufferFixedReg, psPS->psInAccumBufferFixedReg}) {
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		for (ZEL_UINT32 uReg = 0; uReg < uRegs; uReg++) {
			psFixedReg->auVRegNum[uReg] = uBase + uReg;
			if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
				UseDefSetFixedRegDef(psState, psFixedReg, uReg);
			} else {
				UseDefSetFixedRegUse(psState, psFixedReg, uReg);
			}
		}
	}
	for (ZEL_UINT32 uReg = 0; uReg < uRegs; uReg++) {
		ARG sDest = MakeNewTempArg(psState);
		ARG sValue = Imm(psState, 7 + uReg);
		INST *psWrite = EmitInst1Src(psState, apsBlocks[0], nullptr, nullptr, IPOUTWRITE, &sDest, &sValue);
		UseDefReplaceUse(psState, &psPS->psOutAccumBufferFixedReg->asVRegUseDef[uReg], &psWrite->asDest[0]);
	}
	for (ZEL_UINT32 uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++) {
		SetBlockUnconditional(psState, apsBlocks[uBlock], apsBlocks[uBlock + 1]);
		if (uBlock == 0 || uBlock > uReads) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < uRegs; uReg++) {
			ARG sDest = MakeNewTempArg(psState);
			ARG sInput;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uBase + uReg, &sInput);
			EmitInst1Src(psState, apsBlocks[uBlock], nullptr, nullptr, IPOUTREAD, &sDest, &sInput);
		}
	}
	// The accumulation registers' temporaries are bound as the register-group step binds them.
	CreateRegisterGroupIndex(psState);
	SetupFixedVRegGroups(psState, psPS->psInAccumBufferFixedReg);
	SetupFixedVRegGroups(psState, psPS->psOutAccumBufferFixedReg);
	CalcDominators(psState, &psFunc->sCfg);
	CalcLoopHeaders(psState, &psFunc->sCfg);
}

// range(0): blocks, each with two reads.
void BM_PixelOutputs(benchmark::State &sState)
{
	const ZEL_UINT32 uReads = static_cast<ZEL_UINT32>(sState.range(0));
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
	TimeOnFreshStates(
	    sState, uReads,
	    [&](ZOR_STATE *psState) {
		    psState->psSAOffsets = &sParams;
		    EnableChains(psState, true);
		    CreateShaderState(psState);
		    PixelReads(psState, uReads);
	    },
	    [&](ZOR_STATE *psState) {
		    FixPixelShaderOutputs(psState);
		    return AnyInstWithOpcode(psState, IPOUTREAD);
	    });
}

long MaxElems(long lDefault)
{
	if (const char *pszMax = std::getenv("ZOR_BENCH_MAX_ELEMS")) {
		return std::atol(pszMax);
	}
	return lDefault;
}

void LoopSizes(benchmark::internal::Benchmark *psBench)
{
	for (long lKind = 0; lKind < 2; lKind++) {
		for (long l : {1000L, 3000L, 10000L}) {
			if (l <= MaxElems(10000)) {
				psBench->Args({lKind, l});
			}
		}
	}
}

void ExpansionSizes(benchmark::internal::Benchmark *psBench)
{
	for (long lKind = 0; lKind < 2; lKind++) {
		for (long l : BenchSizes()) {
			psBench->Args({lKind, l});
		}
	}
}

void PixelSizes(benchmark::internal::Benchmark *psBench)
{
	for (long l : {1000L, 3000L, 10000L}) {
		if (l <= MaxElems(10000)) {
			psBench->Args({l});
		}
	}
}

BENCHMARK(BM_CountedLoops)->Apply(LoopSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expansions)->Apply(ExpansionSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelOutputs)->Apply(PixelSizes)->Unit(benchmark::kMillisecond);

} // namespace
