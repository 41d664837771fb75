#include "regalloc/assign_registers.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dataflow.h"
#include "cfg/dce.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/shader_state.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "regalloc/common_temps.h"
#include "regalloc/groupmoves.h"
#include "regalloc/pending_passes.h"
#include "regalloc/regalloc_spill.h"

/* One program. */

static ZEL_UINT32 CountFixedRegRegisters(const FIXED_REG_LIST *psList)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const ZEL_UINT32 uRegs = FIXED_REG_FROM_ENTRY(psEntry)->uConsecutiveRegsCount;
		uCount = uCount > 0xFFFFFFFFU - uRegs ? 0xFFFFFFFFU : uCount + uRegs;
	}
	return uCount;
}

static ZEL_BOOL CoalesceProgram(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eProgram)
{
	COALESCE_CONTEXT sCtx = {psRegState, 0};
	DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, eProgram);
	return sCtx.bChanged != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL GroupProgramMoves(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eProgram)
{
	GROUPMOVES_CONTEXT sCtx = {psRegState, psRegState != nullptr ? 1U : 0U, 0};
	DoOnProgramFuncs(psState, SortBlocksByLoopNesting, GroupMoves_ProcessBlock, &sCtx, eProgram);
	return sCtx.bChanged != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Move grouping belongs to optimising compiles (level above 0).
static ZEL_BOOL MoveGroupingRuns(ZOR_STATE *psState)
{
	return psState->uOptimisationLevel != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void AssignRegistersForProgram(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS **apsLiveness)
{
	// Coalescing merges two registers per change and a spill round spills a
	// register never spilled again; restarts replace fixed registers' members.
	const ZEL_UINT64 uRegisterBound =
	    static_cast<ZEL_UINT64>(psState->uNumRegisters) + psState->uNumVecArrayRegs + ASSIGN_REGISTERS_EXTRA_ATTEMPTS;
	ZEL_UINT64 uRestartBound = static_cast<ZEL_UINT64>(ASSIGN_REGISTERS_EXTRA_ATTEMPTS) +
	                           CountFixedRegRegisters(psState->apsProgram[eProgram == PROGRAM_MAIN_SAMPLERATE ? PROGRAM_MAIN : eProgram]);
	if (eProgram == PROGRAM_MAIN_SAMPLERATE) {
		uRestartBound += CountFixedRegRegisters(psState->apsProgram[PROGRAM_MAIN_SAMPLERATE]);
	}

	REGALLOC_STATE *psRegState = nullptr;
	const ZEL_BOOL bOpt = MoveGroupingRuns(psState);
	ZEL_UINT64 uAttempt = 0;
	ZEL_UINT64 uCoalesceRounds = 0;
	ZEL_UINT64 uRestarts = 0;
	for (;;) {
		RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
		if (uAttempt == 0) {
			if (CoalesceProgram(psState, psRegState, eProgram)) {
				uCoalesceRounds++;
				ZOR_ASSERT_TEXT(uCoalesceRounds < uRegisterBound, "coalescing reached no fixed point");
				continue;
			}
			// Merged moves restrict their destinations' pools: colour the
			// merged code on a state built for it.
			if (bOpt && GroupProgramMoves(psState, psRegState, eProgram)) {
				RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
			}
		}
		ZEL_BOOL bRestart = ZEL_FALSE;
		RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
		while (psRegState->uSpillListHead == ZOR_UNDEF && bRestart) {
			// Fixed colours forced copies: colour the new code afresh.
			uRestarts++;
			ZOR_ASSERT_TEXT(uRestarts < uRestartBound, "fixed colours keep forcing copies");
			uAttempt++;
			RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
			RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
		}
		if (psRegState->uSpillListHead == ZOR_UNDEF) {
			break;
		}
		// The first failed colouring after coalescing is retried once on a
		// fresh state before anything is spilled.
		if (uAttempt != 0) {
			RegAlloc_SpillStep(psState, psRegState);
		}
		uAttempt++;
		ZOR_ASSERT_TEXT(uAttempt < uRegisterBound + uRestartBound, "spilling does not converge");
	}
	RegAlloc_ApplyColouring(psState, psRegState);
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	if (bOpt) {
		GroupProgramMoves(psState, nullptr, eProgram);
	}
}

/* Gradient initialisation. */

// What the gradient solve keeps per block. Uniformity is the pass's own:
// blocks keep the uniformity analysis's bUniformPred, which translation reads.
typedef struct GRADIENT_BLOCK_TAG {
	ZEL_UINT32 bUniform;
	// Uniform blocks: every register written. Others: the coordinates read
	// by gradient instructions.
	REGISTER_LIVESET sDefsOrCoords;
	// Registers a gradient instruction may read before a uniform write.
	REGISTER_LIVESET sNeeded;
} GRADIENT_BLOCK;

typedef struct GRADIENT_STATE_TAG {
	DFG_PROGRAM_DATA *psProg;
	BLOCK_WORK_LIST sQueue;
	REGISTER_LIVESET sWork;
} GRADIENT_STATE;

static GRADIENT_BLOCK *GradientBlock(ZOR_STATE *psState, const GRADIENT_STATE *psGrad, const CODEBLOCK *psBlock)
{
	return static_cast<GRADIENT_BLOCK *>(DFG_GetBlockData(psState, psGrad->psProg, psBlock));
}

static ZEL_BOOL AnyGradientInst(ZOR_STATE *psState)
{
	for (ZEL_UINT32 eOpcode = 1; eOpcode < ZOR_OPCODE_LIST_COUNT && eOpcode < IOPCODE_MAX; eOpcode++) {
		if ((g_psInstDesc[eOpcode].uFlags & DESC_FLAGS_GRADIENTS) != 0 &&
		    AnyInstWithOpcode(psState, static_cast<IOPCODE>(eOpcode))) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

static ZEL_BOOL StartsDivergentRegion(const CODEBLOCK *psBlock)
{
	const INST *psFirst = GetFirstInst(psBlock);
	const ZEL_BOOL bSuccsDiffer =
	    psBlock->uNumSuccs >= 2 && psBlock->asSuccs[0].psDest != psBlock->asSuccs[1].psDest ? ZEL_TRUE : ZEL_FALSE;
	if (psFirst != nullptr && psFirst->eOpcode == ICNDLT) {
		return psBlock->eType != CBTYPE_EXECPRED_COND || bSuccsDiffer ? ZEL_TRUE : ZEL_FALSE;
	}
	return psBlock->bStatic == 0 && (psBlock->eType != CBTYPE_EXECPRED_COND || bSuccsDiffer) ? ZEL_TRUE : ZEL_FALSE;
}

static void MarkDivergent(ZOR_STATE *psState, GRADIENT_STATE *psGrad, CODEBLOCK *psBlock)
{
	GRADIENT_BLOCK *psData = GradientBlock(psState, psGrad, psBlock);
	if (psData->bUniform != 0) {
		psData->bUniform = ZEL_FALSE;
		AppendBlockToWorkList(&psGrad->sQueue, psBlock);
	}
}

// Every block from each successor up to the block's immediate post-dominator.
static void MarkRegion(ZOR_STATE *psState, GRADIENT_STATE *psGrad, const CODEBLOCK *psBlock)
{
	const CODEBLOCK *psEnd = psBlock->sPostDomNode.psParent;
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 2) {
			continue;
		}
		for (CODEBLOCK *psWalk = psBlock->asSuccs[uSucc].psDest; psWalk != nullptr && psWalk != psEnd;
		     psWalk = psWalk->sPostDomNode.psParent) {
			MarkDivergent(psState, psGrad, psWalk);
		}
	}
}

// A call from a divergent block runs its callee divergently, and the callee's
// calls theirs; the queue stands in for recursion.
static void DrainDivergentQueue(ZOR_STATE *psState, GRADIENT_STATE *psGrad)
{
	while (psGrad->sQueue.psHead != nullptr) {
		CODEBLOCK *psBlock = PopBlockFromWorkList(psState, &psGrad->sQueue);
		MarkRegion(psState, psGrad, psBlock);
		INST *psCall = nullptr;
		if (!IsCall(psState, psBlock, &psCall)) {
			continue;
		}
		CFG *psCallee = &psCall->u.psCall->psTarget->sCfg;
		if (GradientBlock(psState, psGrad, psCallee->psEntry)->bUniform == 0) {
			continue;
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCallee->uNumBlocks; uBlock++) {
			MarkDivergent(psState, psGrad, psCallee->apsAllBlocks[uBlock]);
		}
	}
}

static void CollectGradientSets(ZOR_STATE *psState, const GRADIENT_STATE *psGrad, CODEBLOCK *psBlock)
{
	GRADIENT_BLOCK *psData = GradientBlock(psState, psGrad, psBlock);
	for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psData->bUniform != 0) {
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				LiveSet_SetArgument(psState, &psData->sDefsOrCoords, &psInst->asDest[uDest]);
			}
		} else if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_GRADIENTS) != 0) {
			ZEL_UINT32 uFirst = 0;
			ZEL_UINT32 uCount = 0;
			GetCoordinateSrcRange(psState, psInst, &uFirst, &uCount);
			for (ZEL_UINT32 uArg = uFirst; uArg < uFirst + uCount && uArg < psInst->uArgumentCount; uArg++) {
				LiveSet_SetArgument(psState, &psData->sDefsOrCoords, &psInst->asArg[uArg]);
			}
		}
	}
}

static ZEL_BOOL GradientTransfer(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                                 ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData)
{
	(void)psDFG;
	(void)psBlock;
	GRADIENT_BLOCK *psData = static_cast<GRADIENT_BLOCK *>(pvBlockData);
	REGISTER_LIVESET *psWork = &static_cast<GRADIENT_STATE *>(pvUserData)->sWork;
	LiveSet_ClearVectors(psState, psWork);
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		LiveSet_Union(psState, psWork, &static_cast<GRADIENT_BLOCK *>(apvInputData[uInput])->sNeeded);
	}
	if (psData->bUniform != 0) {
		LiveSet_Combine(psState, psWork, &psData->sDefsOrCoords, BVT_OP_DIFFERENCE);
	} else {
		LiveSet_Union(psState, psWork, &psData->sDefsOrCoords);
	}
	if (LiveSet_Equal(psState, psWork, &psData->sNeeded)) {
		return ZEL_FALSE;
	}
	LiveSet_Copy(psState, psWork, &psData->sNeeded);
	return ZEL_TRUE;
}

// Zeroes, at the entry, every hardware temporary a gradient may read there undefined.
static void ZeroNeededTemporaries(ZOR_STATE *psState, const GRADIENT_STATE *psGrad, CODEBLOCK *psEntry)
{
	GRADIENT_BLOCK *psData = GradientBlock(psState, psGrad, psEntry);
	INST *psFirst = GetFirstInst(psEntry);
	BVT_ITERATOR sIter;
	for (LiveSet_IterInitForType(psState, &psData->sNeeded, ZOR_REGTYPE_HWTEMP, &sIter); BitVectorTree_IterContinue(&sIter);
	     BitVectorTree_IterNext(&sIter)) {
		ARG sDest;
		InitInstArg(psState, ZOR_REGTYPE_HWTEMP, BitVectorTree_IterCurrent(&sIter), &sDest);
		ARG sZero;
		InitHwConstArg(psState, 0, &sZero);
		EmitInst1Src(psState, psEntry, psFirst, psFirst, IMOV, &sDest, &sZero);
	}
}

static ZEL_UINT32 CountFuncBlocks(const FUNC *psFunc)
{
	return psFunc != nullptr ? psFunc->sCfg.uNumBlocks : 0U;
}

void InitialiseGradientTemporaries(ZOR_STATE *psState)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL ||
	    (CountFuncBlocks(psState->psMainFirstFragment) <= 1 && CountFuncBlocks(psState->psMainLastFragment) <= 1) ||
	    !AnyGradientInst(psState)) {
		return;
	}
	GRADIENT_STATE sGrad = {};
	sGrad.psProg = DFG_CreateProgramData(psState, sizeof(GRADIENT_BLOCK), ZEL_FALSE);
	LiveSet_Initialise(psState, &sGrad.sWork);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		CalcDominatorTree(psState, psCfg, ZEL_FALSE);
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			GRADIENT_BLOCK *psData = GradientBlock(psState, &sGrad, psCfg->apsAllBlocks[uBlock]);
			psData->bUniform = ZEL_TRUE;
			LiveSet_Initialise(psState, &psData->sDefsOrCoords);
			LiveSet_Initialise(psState, &psData->sNeeded);
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (GradientBlock(psState, &sGrad, psCfg->psEntry)->bUniform == 0) {
			continue;
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			if (StartsDivergentRegion(psCfg->apsAllBlocks[uBlock])) {
				MarkRegion(psState, &sGrad, psCfg->apsAllBlocks[uBlock]);
				DrainDivergentQueue(psState, &sGrad);
			}
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			CollectGradientSets(psState, &sGrad, psCfg->apsAllBlocks[uBlock]);
		}
	}
	DFG_Solve(psState, sGrad.psProg->psDFG, ZEL_FALSE, DFG_GetVertexData, sGrad.psProg, GradientTransfer, nullptr,
	          &sGrad);
	ZeroNeededTemporaries(psState, &sGrad, psState->psMainFirstFragment->sCfg.psEntry);
	if (psState->psMainLastFragment != nullptr && psState->psMainLastFragment != psState->psMainFirstFragment) {
		ZeroNeededTemporaries(psState, &sGrad, psState->psMainLastFragment->sCfg.psEntry);
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			GRADIENT_BLOCK *psData = GradientBlock(psState, &sGrad, psCfg->apsAllBlocks[uBlock]);
			LiveSet_Deinitialise(psState, &psData->sDefsOrCoords);
			LiveSet_Deinitialise(psState, &psData->sNeeded);
		}
	}
	LiveSet_Deinitialise(psState, &sGrad.sWork);
	DFG_DestroyProgramData(psState, sGrad.psProg);
}

/* The scratch area and its constants. */

static void RoundScratchArea(ZOR_STATE *psState)
{
	const ZEL_UINT64 uRounded = (static_cast<ZEL_UINT64>(psState->uPrivateScratchAreaSizeInDwords) + 3U) & ~3ULL;
	if (uRounded > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Private memory too large.");
	}
	psState->uPrivateScratchAreaSizeInDwords = static_cast<ZEL_UINT32>(uRounded);
}

// Scratch constants nobody reads tell the driver to fill nothing; those at the
// end of the constant registers give their registers back.
static void DropUnusedScratchConstants(ZOR_STATE *psState)
{
	DRIVER_CONST **apsNamed[3] = {&psState->apsTempBaseConst[0], &psState->apsTempBaseConst[1],
	                              &psState->psScratchSizeConst};
	ZEL_BOOL bAny = ZEL_FALSE;
	for (DRIVER_CONST **ppsConst : apsNamed) {
		if (*ppsConst != nullptr) {
			(*ppsConst)->eFormat = INREGISTER_CONST_FORMAT_NOT_FILLED;
			*ppsConst = nullptr;
			bAny = ZEL_TRUE;
		}
	}
	if (!bAny) {
		return;
	}
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	while (psConstCalc->sResultList.psTail != nullptr) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psConstCalc->sResultList.psTail, SAPROG_RESULT, sListEntry);
		// A jump table's entries share format 6 but are read: they belong to an array.
		if (psResult->eType != SAPROG_RESULT_TYPE_DRIVERLOADED || psResult->bPartOfRange ||
		    psResult->psDriverConst == nullptr ||
		    psResult->psDriverConst->eFormat != INREGISTER_CONST_FORMAT_NOT_FILLED) {
			break;
		}
		RemoveInRegisterConstant(psState, psResult->psDriverConst);
	}
}

static void TidyScratchArea(ZOR_STATE *psState)
{
	const ZEL_BOOL bComputeSpillBuffer =
	    psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE &&
	            (psState->uCompilerFlags & TV_OPENCL) == 0 && psState->uPrivateScratchPrefixInDwords != 0
	        ? ZEL_TRUE
	        : ZEL_FALSE;
	if (psState->uPrivateScratchAreaSizeInDwords != 0 || bComputeSpillBuffer) {
		RoundScratchArea(psState);
		return;
	}
	// The prefix (local memory copied out) reads the base constants too.
	if (psState->uPrivateScratchPrefixInDwords == 0) {
		DropUnusedScratchConstants(psState);
	}
}

/* The whole step. */

static void AllocatePrograms(ZOR_STATE *psState, PROGRAM_LIVENESS **apsLiveness)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		AssignRegistersForProgram(psState, PROGRAM_MAIN, apsLiveness);
	} else {
		const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		if (psPS->eMSAASecondPhaseMode != ZOR_MSAA_MODE_PIXEL) {
			AssignRegistersForProgram(psState, PROGRAM_MAIN_SAMPLERATE, apsLiveness);
		}
		if (psPS->eMSAAFirstPhaseMode == ZOR_MSAA_MODE_PIXEL) {
			AssignRegistersForProgram(psState, PROGRAM_MAIN, apsLiveness);
		}
	}
	if (psState->psCoeffUpdateProg != nullptr) {
		AssignRegistersForProgram(psState, PROGRAM_LOCAL_MEMORY_UPDATE, apsLiveness);
	}
	AssignRegistersForProgram(psState, PROGRAM_SECONDARY, apsLiveness);
	psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
	// Array operands now stand for the registers behind them, so that the
	// dependency graphs of fence insertion and later passes see an array
	// access meet a reuse of the same registers.
	psState->uFlags |= ZOR_FLAGS_REGISTERS_ASSIGNED;
}

// Without a split the link-in registers of a pixel program that does not run
// its first phase per pixel occupy the common temporaries.
static void SetLinkInCommonTemporaries(ZOR_STATE *psState)
{
	ZEL_UINT32 uCommon = 0;
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
	    (psState->uCompilerFlags2 & TV2_SAMPLE_RATE_LINK_IN) == 0 &&
	    psState->sShader.psPS->eMSAAFirstPhaseMode != ZOR_MSAA_MODE_PIXEL &&
	    psState->sShader.psPS->psPixelLinkInFixedReg != nullptr) {
		const ZEL_UINT64 uRounded =
		    (static_cast<ZEL_UINT64>(psState->sShader.psPS->psPixelLinkInFixedReg->uConsecutiveRegsCount) + 3U) & ~3ULL;
		if (uRounded > psState->psSAOffsets->uTempRegisterLimit) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Too few temporary registers for the pixel inputs");
		}
		uCommon = static_cast<ZEL_UINT32>(uRounded);
	}
	SetNumCommonTemporaries(psState, uCommon);
}

/* Selects without internal registers. */

// A temporary that may not take a slot register (it varies by instance): in a
// slot of internal and slot registers only an internal register holds it.
static ZEL_BOOL NeedsInternalRegister(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	const ZEL_BOOL bSlot = psArg->psRegister != nullptr && IsUniformRegister(psArg) &&
	                       IsRegisterSlotValid(psState, psArg->uNumber);
	return bSlot ? ZEL_FALSE : ZEL_TRUE;
}

// The value if false of a 32-bit integer select is read from an internal or a
// slot register only. Without internal registers a value that varies by
// instance cannot be there: the select takes its values the other way round,
// or, when both vary, becomes (t ? x : 0) | (!t ? y : 0).
static void SelectWithoutInternalRegs(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	if (psInst->psBlock == nullptr || !NeedsInternalRegister(psState, &psInst->asArg[3])) {
		return;
	}
	const TEST_TYPE eTest = GetInstTestType(psState, psInst);
	const TEST_TYPE eInverse = InvertTestType(eTest);
	ZOR_ASSERT(eInverse != TEST_TYPE_INVALID);
	const ARG sTrue = psInst->asArg[2];
	const ARG sFalse = psInst->asArg[3];
	if (sTrue.uType == ZOR_REGTYPE_TEMP && !NeedsInternalRegister(psState, &sTrue)) {
		SetSrcFromArg(psState, psInst, 2, &sFalse);
		SetSrcFromArg(psState, psInst, 3, &sTrue);
		SetInstTestType(psState, psInst, eInverse);
		return;
	}
	ARG sZero;
	InitHwConstArg(psState, 0, &sZero);
	CODEBLOCK *psBlock = psInst->psBlock;
	const ARG asPart[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	INST *psTakeTrue = EmitInst4Src(psState, psBlock, psInst, psInst, psInst->eOpcode, &asPart[0], &psInst->asArg[0],
	                                &psInst->asArg[1], &sTrue, &sZero);
	SetInstTestType(psState, psTakeTrue, eTest);
	INST *psTakeFalse = EmitInst4Src(psState, psBlock, psInst, psInst, psInst->eOpcode, &asPart[1], &psInst->asArg[0],
	                                 &psInst->asArg[1], &sFalse, &sZero);
	SetInstTestType(psState, psTakeFalse, eInverse);
	const ARG sPlaceholder = MakeNewTempArg(psState);
	INST *psOr = EmitInst2Src(psState, psBlock, psInst, psInst, IOR, &sPlaceholder, &asPart[0], &asPart[1]);
	MoveDestAndPartialDest(psState, psOr, 0, psInst, 0);
	CopyPredicate(psState, psOr, psInst);
	RemoveAndFreeInst(psState, psInst);
}

void AssignRegisters(ZOR_STATE *psState)
{
	if ((psState->uCompilerFlags2 & TV2_NO_INTERNALREGS_ALLOC) != 0) {
		static const IOPCODE aeSelects[] = {IMOVC_I32, IMOVC_U32};
		ForAllInstsWithOpcodes(psState, static_cast<ZEL_UINT32>(sizeof(aeSelects) / sizeof(aeSelects[0])), aeSelects,
		                       SelectWithoutInternalRegs, nullptr);
	}
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	// The first liveness is solved again with the map of the sets that hold
	// each temporary: coalescing renames through it instead of every block.
	EliminateDeadCode(psState, nullptr);
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	CalcLoopHeadersAllFuncs(psState);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sSlotLiveness};

	if ((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0 && !PlaceCommonTemporaries(psState, apsLiveness)) {
		// Undoing the split removed the phase change and its offset load,
		// which the sets still hold live.
		FreeProgramLiveness(psState, &sSlotLiveness);
		FreeProgramLiveness(psState, &sLiveness);
		CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
		CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	}
	if ((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) == 0) {
		SetLinkInCommonTemporaries(psState);
	}
	AllocatePrograms(psState, apsLiveness);
	// The allocator counts in the state; the output builder reads the hardware record.
	for (ZEL_UINT32 eProgram = 0; eProgram < ZOR_PROGRAM_COUNT; eProgram++) {
		psState->sHWRegs.auHwTempCount[eProgram] = psState->auHwTempCount[eProgram];
	}
	TidyScratchArea(psState);
	FreeProgramLiveness(psState, &sSlotLiveness);
	FreeProgramLiveness(psState, &sLiveness);
	if ((psState->uCompilerFlags2 & TV2_INITIALIZE_GRADIENTS) != 0) {
		InitialiseGradientTemporaries(psState);
	}
}
