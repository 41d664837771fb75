#include "execpred/predication_stage.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "cfg/walk.h"
#include "execpred/cf_abstraction.h"
#include "execpred/discard.h"
#include "execpred/emc_overflow.h"
#include "execpred/exec_mask.h"
#include "execpred/switch_pred.h"
#include "ir/emit.h"
#include "ir/inst.h"
#include "ir/operand.h"

static void RefuseInstCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: ExpandCallArgumentMoves of the liveness subsystem
static void ExpandCallArgumentMovesStandIn(ZOR_STATE *psState)
{
	ForAllInstsWithOpcode(psState, ICALL, RefuseInstCallback, nullptr);
}

// Stand-in: the register-allocation fix-ups, PHI lowering and register groups
static void PreAllocationFixupsStandIn(ZOR_STATE *psState)
{
	static const IOPCODE s_aeNeedFixup[] = {IFOP, IPCKF16F32, IDOT_INTRIN, IIDXLOAD, IIDXSTORE, IMOVLOAD, IPHI};
	ForAllInstsWithOpcodes(psState, sizeof(s_aeNeedFixup) / sizeof(s_aeNeedFixup[0]), s_aeNeedFixup,
	                       RefuseInstCallback, nullptr);
}

// Stand-in: program liveness, register coalescing and single-move arm predication
static void LivenessCoalescingStandIn(ZOR_STATE *psState)
{
	(void)psState;
}

// Stand-in: LowerConditionalFeedback of the pixel-shader setup
static void LowerConditionalFeedbackStandIn(ZOR_STATE *psState, ARG *asEMCReg)
{
	(void)asEMCReg;
	ForAllInstsWithOpcode(psState, IISPCFB, RefuseInstCallback, nullptr);
}

// Stand-in: the multisample pixel-output workaround
static void MultisampleOutputWorkaroundStandIn(ZOR_STATE *psState)
{
	if (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
	    (psState->uCompilerFlags & TV_MSAA_RT) != 0 && AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Conversions keep every edge, so the trees are recomputed once per
// function after the walk rather than after each loop.
static void ConvertCountedLoops(ZOR_STATE *psState)
{
	if (psState->pfnCountedLoopBlockHook == nullptr) {
		return;
	}
	ZEL_UINT32 uChanged = 0;
	DoOnAllFuncs(psState, nullptr, psState->pfnCountedLoopBlockHook, ZEL_TRUE, &uChanged);
	if (uChanged == 0) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->psEntry == nullptr || !psCfg->bChanged) {
			continue;
		}
		CalcDominators(psState, psCfg);
		CalcLoopHeaders(psState, psCfg);
	}
}

static void DropFuncParameters(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		RemoveFuncParameters(psState, psFunc, ZEL_FALSE, nullptr);
		RemoveFuncParameters(psState, psFunc, ZEL_TRUE, nullptr);
	}
}

void SplitSpecialCondBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_COND) {
		return;
	}
	const SHADER_GROUP_OP eOp = psBlock->u.sCond.eGroupOp;
	if (eOp != SHADER_GROUP_OP_EQUAL && eOp != SHADER_GROUP_OP_NOTEQUAL) {
		return;
	}
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	CODEBLOCK *psTrue = psBlock->asSuccs[0].psDest;
	CODEBLOCK *psFalse = psBlock->asSuccs[1].psDest;
	const ARG sPred = psBlock->u.sCond.sPredSrc;
	const ZEL_BOOL bStatic = psBlock->bStatic;
	CODEBLOCK *psNew = AllocateBlock(psState, psBlock->psOwner);
	psNew->sSrcPosition = psBlock->sSrcPosition;
	// "All equal": every instance agrees; otherwise "any" tells which way
	// they all went. "Not equal" is the same test with the arms swapped.
	const ZEL_BOOL bEqual = eOp == SHADER_GROUP_OP_EQUAL ? ZEL_TRUE : ZEL_FALSE;
	SetBlockConditionalEx(psState, psBlock, sPred.uType, sPred.uNumber, bEqual ? psTrue : psFalse, psNew, bStatic,
	                      ZEL_TRUE);
	psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
	SetBlockConditionalEx(psState, psNew, sPred.uType, sPred.uNumber, bEqual ? psFalse : psTrue,
	                      bEqual ? psTrue : psFalse, bStatic, ZEL_TRUE);
	psNew->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
	SetCfgChanged(psBlock->psOwner);
}

// The main function may have no description either, and a function nobody
// calls has no return address: neither is a subroutine.
static ZEL_BOOL IsProgramEntryFunc(ZOR_STATE *psState, const FUNC *psFunc)
{
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		if (GetProgramFunction(psState, eProgram) == psFunc) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void InsertReturnAddressSaveRestore(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->pchDesc != nullptr || psFunc->psCallSiteHead == nullptr || IsProgramEntryFunc(psState, psFunc)) {
			continue;
		}
		CODEBLOCK *psNewEntry = SplitBlockForEMC(psState, psFunc->sCfg.psEntry, ZEL_TRUE);
		// The exit's code moves into a block in front of it: the exit, now
		// empty, is the new exit and keeps the source position.
		CODEBLOCK *psNewExit = SplitBlockForEMC(psState, psFunc->sCfg.psExit, ZEL_FALSE);

		const ARG sSaved = MakeNewTempArg(psState);
		INST *psSave = AllocateInst(psState, nullptr);
		SetOpcode(psState, psSave, IPCSAVE);
		SetDestFromArg(psState, psSave, 0, &sSaved);
		SetSrc(psState, psSave, 0, ZOR_REGTYPE_RETURN_ADDRESS, 0);
		SetInstFlag(psSave, INST_NOEMIT, ZEL_TRUE);
		psSave->sSrcPosition.uSrcAux |= 1U;
		PrependInst(psState, psNewEntry, psSave);

		INST *psRestore = AllocateInst(psState, nullptr);
		SetOpcode(psState, psRestore, IPCRESTORE);
		SetDest(psState, psRestore, 0, ZOR_REGTYPE_RETURN_ADDRESS, 0);
		SetSrcFromArg(psState, psRestore, 0, &sSaved);
		SetInstFlag(psRestore, INST_NOEMIT, ZEL_TRUE);
		psRestore->sSrcPosition = psNewExit->sSrcPosition;
		psRestore->sSrcPosition.uSrcAux |= 2U;
		AppendInst(psState, psNewExit, psRestore);
	}
	psState->uFlags2 |= ZOR_FLAGS2_INSERTED_PCSAVERESTORE;
}

// The loop list of every function, each loop knowing the loop around it.
static void BuildLoopList(ZOR_STATE *psState, ZOR_LIST *psFuncLoops)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		EXECPRED_FUNC_LOOPS *psRecord = ZorAllocType<EXECPRED_FUNC_LOOPS>(psState);
		psRecord->psFunc = psFunc;
		psRecord->sLoops = ZOR_LIST{};
		psRecord->sListEntry = ZOR_LIST_ENTRY{};
		AppendToListFixItrs(psFuncLoops, &psRecord->sListEntry);
		FindNaturalLoops(psState, psFunc->sCfg.psEntry, &psRecord->sLoops);
		for (ZOR_LIST_ENTRY *psLoopEntry = psRecord->sLoops.psHead; psLoopEntry != nullptr;
		     psLoopEntry = psLoopEntry->psNext) {
			LOOP_INFO *psLoop = LOOP_INFO_FROM_ENTRY(psLoopEntry);
			psLoop->psEnclosingLoopInfo = nullptr;
			const CODEBLOCK *psOuterHeader = psLoop->psHeader->psLoopHeader;
			if (psOuterHeader == nullptr) {
				continue;
			}
			for (ZOR_LIST_ENTRY *psLater = psLoopEntry->psNext; psLater != nullptr; psLater = psLater->psNext) {
				if (LOOP_INFO_FROM_ENTRY(psLater)->psHeader == psOuterHeader) {
					psLoop->psEnclosingLoopInfo = LOOP_INFO_FROM_ENTRY(psLater);
					break;
				}
			}
		}
	}
}

static void FreeLoopList(ZOR_STATE *psState, ZOR_LIST *psFuncLoops)
{
	while (psFuncLoops->psHead != nullptr) {
		EXECPRED_FUNC_LOOPS *psRecord = EXECPRED_FUNC_LOOPS_FROM_ENTRY(psFuncLoops->psHead);
		RemoveFromListFixItrs(psFuncLoops, &psRecord->sListEntry);
		FreeLoopInfoList(psState, &psRecord->sLoops);
		ZorFree(psState, &psRecord, sizeof(EXECPRED_FUNC_LOOPS));
	}
}

static ZEL_BOOL EMCRegUsed(const ARG *psEMC)
{
	return psEMC->uType == ZOR_REGTYPE_EMC ? ZEL_TRUE : ZEL_FALSE;
}

void RunPredicationStage(ZOR_STATE *psState)
{
	// 1. Out of SSA form.
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	ExpandCallArgumentMovesStandIn(psState);
	CleanupAllCfgs(psState);
	DropFuncParameters(psState);
	// 2 to 4.
	PreAllocationFixupsStandIn(psState);
	CleanupAllCfgs(psState);
	LivenessCoalescingStandIn(psState);
	// 5, 6.
	FixNonUniformConditionalFeedback(psState);
	MultisampleOutputWorkaroundStandIn(psState);
	// 7.
	psState->uFlags |= ZOR_FLAGS_EXECUTION_PREDICATED;
	EXECPRED_EMC_REGS asEMCReg;
	InitEMCRegs(asEMCReg);
	// 8 to 10.
	DoOnAllFuncs(psState, nullptr, SplitSpecialCondBlock, ZEL_TRUE, nullptr);
	LowerConditionalFeedbackStandIn(psState, asEMCReg);
	FUNC *psRemaining = nullptr;
	FUNC *psFeedback = nullptr;
	FUNC *psPostFeedback = nullptr;
	const ZEL_BOOL bSplit = (psState->uFlags & 0x8U) != 0 && psState->psPreFeedbackBlock != nullptr;
	if (bSplit) {
		InsertFeedbackSplit(psState, &psRemaining, &psFeedback, &psPostFeedback);
	}
	// 11 to 15.
	DoOnAllFuncs(psState, nullptr, GroupSwitchCasesBySucc, ZEL_TRUE, nullptr);
	CleanupAllCfgs(psState);
	CalcLoopHeadersAllFuncs(psState);
	ZOR_LIST sFuncLoops = {};
	BuildLoopList(psState, &sFuncLoops);
	ExecPredControlFlowAbstraction(psState, asEMCReg, &sFuncLoops);
	if (bSplit) {
		psState->psPreFeedbackBlock = psFeedback->sCfg.psExit;
		psState->psPreFeedbackBlock->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psFeedback);
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psPostFeedback);
		CleanupAllCfgs(psState);
	}
	FreeLoopList(psState, &sFuncLoops);
	// 16 to 18.
	ForAllInstsWithOpcodes(psState, sizeof(g_aeNoEmitCndOpcodes) / sizeof(g_aeNoEmitCndOpcodes[0]),
	                       g_aeNoEmitCndOpcodes, RemoveNoEmitCnd, nullptr);
	CleanupAllCfgs(psState);
	ExpandSwitchLoops(psState, asEMCReg);
	for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram < PROGRAM_MAX; eProgram++) {
		if (!EMCRegUsed(&asEMCReg[eProgram])) {
			continue;
		}
		FUNC *psEntryFunc = GetProgramFunction(psState, eProgram);
		ZOR_ASSERT(psEntryFunc != NULL);
		ExecPredFixDiscards(psState, psEntryFunc->sCfg.psEntry, &asEMCReg[eProgram]);
	}
	// 19, 20.
	InsertReturnAddressSaveRestore(psState);
	HandleEMCOverflowForCompile(psState, asEMCReg);
	// 21.
	CleanupAllCfgs(psState);
	CalcLoopHeadersAllFuncs(psState);
	ConvertCountedLoops(psState);
}
