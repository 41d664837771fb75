#include "execpred/cf_abstraction.h"

#include <cstring>

#include "execpred/exec_mask.h"
#include "execpred/serialise.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

CODEBLOCK *EmitExitSelectorTest(ZOR_STATE *psState, ZEL_UINT32 uSelectorReg, ZEL_UINT32 uValue, ZEL_UINT32 *puPredOut,
                                CFG *psCfg, const ZOR_SRC_POSITION *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = *psSrcPos;
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = *psSrcPos;
	SetOpcode(psState, psInst, IICOMP32);
	SetInstTestType(psState, psInst, TEST_TYPE_EQ);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSelectorReg);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uValue);
	AppendInst(psState, psBlock, psInst);
	*puPredOut = uPred;
	return psBlock;
}

ZEL_INT32 CompareUInt64(void *pvUserData, const void *pvElemA, const void *pvElemB)
{
	(void)pvUserData;
	ZEL_UINT64 uA;
	ZEL_UINT64 uB;
	std::memcpy(&uA, pvElemA, sizeof(uA));
	std::memcpy(&uB, pvElemB, sizeof(uB));
	if (uA == uB) {
		return 0;
	}
	return uA < uB ? -1 : 1;
}

// Data of the jump-lowering walk; each region works on a copy and passes
// bJumpLowered and bDynamicReturn back up.
typedef struct SET_BRK_CONT_RET_LEVEL_DATA_TAG {
	ARG *psEMCRegs;
	ZEL_UINT32 uBrkNestingLevel;
	ZEL_UINT32 uRetNestingLevel;
	ZEL_UINT32 *puBreakCount;
	ZEL_UINT32 *puContinueCount;
	ZEL_UINT32 bInnermostLoopIsStatic;
	ZEL_UINT32 bAllLoopsAreStatic;
	ZEL_UINT32 bDynamicReturn;
	CODEBLOCK *psClosestReenablePoint;
	CODEBLOCK *psElseReenablePoint;
	ZEL_UINT32 bJumpLowered;
} SET_BRK_CONT_RET_LEVEL_DATA;

static void SetExecPredCond3(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psNext, CODEBLOCK *psTarget,
                             CODEBLOCK *psReenable)
{
	RemoveAllSuccessors(psState, psBlock, nullptr);
	ClearBlockType(psState, psBlock);
	CODEBLOCK *apsSuccs[CFG_EXECPRED_COND_SUCC_COUNT] = {psNext, psTarget, psReenable};
	SetBlockSuccessors(psState, psBlock, CFG_EXECPRED_COND_SUCC_COUNT, apsSuccs);
	SetBlockType(psBlock, CBTYPE_EXECPRED_COND);
	psBlock->bStatic = ZEL_FALSE;
}

void LowerEPJump(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, ZEL_BOOL bStatic, CODEBLOCK *psTarget,
                 ZEL_UINT32 uMaskLevel, CODEBLOCK **ppsClosestReenablePoint, ZEL_UINT32 *pbJumpLowered,
                 CODEBLOCK **ppsNext)
{
	INST *psJumpInst = GetFirstInst(psBlock);
	ZOR_ASSERT(psJumpInst != nullptr && g_psInstDesc[psJumpInst->eOpcode].eType == ZOR_INST_TYPE_EPJUMP);
	*pbJumpLowered = ZEL_TRUE;
	ARG sCond = {};
	ZEL_BOOL bHasCond = ZEL_FALSE;
	ZEL_UINT32 uSense = 1;
	if (GetArgumentCount(psJumpInst) == 2U) {
		ZOR_ASSERT(psJumpInst->asArg[0].uType == ZOR_REGTYPE_PREDICATE);
		ZOR_ASSERT(psJumpInst->asArg[1].uType == ZOR_REGTYPE_IMMEDIATE);
		sCond = psJumpInst->asArg[0];
		bHasCond = ZEL_TRUE;
		uSense = psJumpInst->asArg[1].uNumber != 0U ? 1U : 0U;
	} else {
		ZOR_ASSERT(GetArgumentCount(psJumpInst) == 0);
	}
	RemoveInst(psState, psBlock, psJumpInst);
	FreeInst(psState, psJumpInst);
	EmitCndInst(psState, asEMCReg, psBlock, ICNDSM, bHasCond ? &sCond : nullptr, uSense, 0, uMaskLevel);
	ZOR_ASSERT(psBlock->uNumSuccs >= 1U);
	CODEBLOCK *psNext = psBlock->asSuccs[0].psDest;
	*ppsNext = psNext;
	if (bStatic) {
		INST *psSm = GetLastInst(psBlock);
		SetInstFlag(psSm, INST_NOEMIT, ZEL_TRUE);
		SetDestUnused(psState, psSm, 0);
		if (bHasCond) {
			SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, sCond.uNumber, uSense ? psNext : psTarget,
			                      uSense ? psTarget : psNext, ZEL_TRUE, ZEL_FALSE);
		} else {
			SetBlockUnconditional(psState, psBlock, psTarget);
		}
		return;
	}
	ZOR_ASSERT(*ppsClosestReenablePoint != nullptr);
	SetExecPredCond3(psState, psBlock, psNext, psTarget, *ppsClosestReenablePoint);
}

// One open region of the jump-lowering walk. The walk keeps these on a
// pooled stack instead of recursing per nesting level, so deep nests of ifs
// and loops cost heap, not native stack.
typedef enum JUMP_FRAME_KIND_TAG : ZEL_UINT32 {
	JUMP_FRAME_IF = 0,
	JUMP_FRAME_LOOP = 1,
} JUMP_FRAME_KIND;

typedef struct JUMP_FRAME_TAG {
	JUMP_FRAME_KIND eKind;
	// The region's own copy of the walk data.
	SET_BRK_CONT_RET_LEVEL_DATA sData;
	// If: the ICNDEND block that closes it. Loop: the ICNDLT block.
	CODEBLOCK *psEndBlock;
	ZEL_BOOL bNoEmitEnd;
	// Loop only: the ICNDSTLOOP block, whether the loop is static, and the
	// counts of dynamically lowered breaks and continues (the frames do not
	// move while on the stack, so the data may point at them).
	CODEBLOCK *psStartBlock;
	ZEL_BOOL bStaticLoop;
	ZEL_UINT32 uBreakCount;
	ZEL_UINT32 uContinueCount;
} JUMP_FRAME;

typedef struct JUMP_WALK_TAG {
	SET_BRK_CONT_RET_LEVEL_DATA sRoot;
	ZOR_STACK *psFrames;
	ZEL_BOOL bPixelShader;
	ZEL_BOOL bHasDesc;
} JUMP_WALK;

static SET_BRK_CONT_RET_LEVEL_DATA *CurrentLevel(JUMP_WALK *psWalk)
{
	if (ZorStackEmpty(psWalk->psFrames)) {
		return &psWalk->sRoot;
	}
	return &static_cast<JUMP_FRAME *>(ZorStackTop(psWalk->psFrames))->sData;
}

static JUMP_FRAME *PushFrame(ZOR_STATE *psState, JUMP_WALK *psWalk, JUMP_FRAME_KIND eKind)
{
	const SET_BRK_CONT_RET_LEVEL_DATA sParent = *CurrentLevel(psWalk);
	JUMP_FRAME *psFrame = static_cast<JUMP_FRAME *>(ZorStackPush(psState, psWalk->psFrames, nullptr));
	std::memset(psFrame, 0, sizeof(*psFrame));
	psFrame->eKind = eKind;
	psFrame->sData = sParent;
	psFrame->sData.bJumpLowered = ZEL_FALSE;
	return psFrame;
}

// Pops the top frame into *psFrameOut and passes what the region learnt
// up to its parent.
static void PopFrame(ZOR_STATE *psState, JUMP_WALK *psWalk, JUMP_FRAME_KIND eKind, JUMP_FRAME *psFrameOut)
{
	ZOR_ASSERT(!ZorStackEmpty(psWalk->psFrames));
	JUMP_FRAME *psTop = static_cast<JUMP_FRAME *>(ZorStackTop(psWalk->psFrames));
	ZOR_ASSERT(psTop->eKind == eKind);
	*psFrameOut = *psTop;
	ZorStackPop(psState, psWalk->psFrames);
	SET_BRK_CONT_RET_LEVEL_DATA *psParent = CurrentLevel(psWalk);
	if (psFrameOut->sData.bDynamicReturn) {
		psParent->bDynamicReturn = ZEL_TRUE;
	}
	if (psFrameOut->sData.bJumpLowered) {
		psParent->bJumpLowered = ZEL_TRUE;
	}
}

static void LowerReturn(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                        void *pvUserData)
{
	(void)pbStop;
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(static_cast<JUMP_WALK *>(pvUserData));
	const ZEL_BOOL bStatic = (psData->bAllLoopsAreStatic && IsStaticJump(psState, GetFirstInst(psBlock))) ? ZEL_TRUE
	                                                                                                       : ZEL_FALSE;
	if (!bStatic) {
		psData->bDynamicReturn = ZEL_TRUE;
	}
	LowerEPJump(psState, psData->psEMCRegs, psBlock, bStatic, psBlock->psOwner->psExit, psData->uRetNestingLevel,
	            &psData->psClosestReenablePoint, &psData->bJumpLowered, ppsCursor);
}

// Break and continue: the target is the jump block's own successor 1 (set
// when the loop frame was built).
static void LowerLoopJump(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK **ppsCursor, JUMP_WALK *psWalk,
                          ZEL_BOOL bBreak)
{
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(psWalk);
	ZOR_ASSERT(psData->uBrkNestingLevel != ZOR_UNDEF);
	ZOR_ASSERT(psBlock->uNumSuccs == 2U && psBlock->eType == CBTYPE_COND);
	CODEBLOCK *psTarget = psBlock->asSuccs[1].psDest;
	const ZEL_BOOL bStatic =
	    (psData->bInnermostLoopIsStatic && IsStaticJump(psState, GetFirstInst(psBlock))) ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_UINT32 uLevel = psData->uBrkNestingLevel + (bBreak ? 2U : 1U);
	LowerEPJump(psState, psData->psEMCRegs, psBlock, bStatic, psTarget, uLevel, &psData->psClosestReenablePoint,
	            &psData->bJumpLowered, ppsCursor);
	if (bStatic) {
		return;
	}
	ZEL_UINT32 *puCount = bBreak ? psData->puBreakCount : psData->puContinueCount;
	ZOR_ASSERT(puCount != nullptr);
	if (bBreak && *puCount == 0U) {
		ZOR_ASSERT(psBlock->uNumSuccs == 3U);
		ZOR_ASSERT(psBlock->eType == CBTYPE_EXECPRED_COND);
		CODEBLOCK *psReenable = psBlock->asSuccs[2].psDest;
		INST *psMark = AllocateInst(psState, nullptr);
		SetOpcode(psState, psMark, ICNDBRKMARK);
		psMark->asArg[0] = GetFirstInst(psBlock)->asArg[0];
		SetInstFlag(psMark, INST_NOEMIT, ZEL_TRUE);
		InsertInstBefore(psState, psReenable, psMark, GetFirstInst(psReenable));
	}
	(*puCount)++;
}

static void LowerBreak(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                       void *pvUserData)
{
	(void)pbStop;
	LowerLoopJump(psState, psBlock, ppsCursor, static_cast<JUMP_WALK *>(pvUserData), ZEL_TRUE);
}

static void LowerContinue(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)pbStop;
	LowerLoopJump(psState, psBlock, ppsCursor, static_cast<JUMP_WALK *>(pvUserData), ZEL_FALSE);
}

static void MoveToSucc0(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                        void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	(void)pvUserData;
	ZOR_ASSERT(psBlock->uNumSuccs <= 1U || psBlock->eType == CBTYPE_EXECPRED_COND);
	*ppsCursor = psBlock->uNumSuccs > 0 ? psBlock->asSuccs[0].psDest : nullptr;
}

static void EnterElseJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(static_cast<JUMP_WALK *>(pvUserData));
	ZOR_ASSERT(!psData->bInnermostLoopIsStatic && !psData->bAllLoopsAreStatic);
	psData->psClosestReenablePoint = psData->psElseReenablePoint;
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

static void NoEnd(ZOR_STATE *psState, ZEL_BOOL *pbStop, void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	(void)pvUserData;
}

static void UnloweredKind(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)psBlock;
	(void)pbStop;
	(void)ppsCursor;
	(void)pvUserData;
	// Stand-in: switch regions on the counter
	ZOR_REFUSE_NO_CODE_GENERATION();
}

static void LowerIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	CODEBLOCK *psFalseSucc = psBlock->asSuccs[1].psDest;
	const INST *psFalseInst = GetFirstInst(psFalseSucc);
	ZOR_ASSERT(psFalseInst != nullptr);
	CODEBLOCK *psEndBlock = psFalseSucc;
	if (psFalseInst->eOpcode == ICNDEF) {
		ZOR_ASSERT(psFalseSucc->uNumSuccs == 2);
		psEndBlock = psFalseSucc->asSuccs[1].psDest;
	} else {
		ZOR_ASSERT(psFalseInst->eOpcode == ICNDEND || psFalseInst->eOpcode == ICNDEND_NOEMIT);
	}
	const INST *psEndInst = GetFirstInst(psEndBlock);
	ZOR_ASSERT(psEndInst != nullptr && (psEndInst->eOpcode == ICNDEND || psEndInst->eOpcode == ICNDEND_NOEMIT));
	const ZEL_BOOL bNoEmitEnd = psEndInst->eOpcode == ICNDEND_NOEMIT ? ZEL_TRUE : ZEL_FALSE;
	JUMP_FRAME *psFrame = PushFrame(psState, psWalk, JUMP_FRAME_IF);
	psFrame->psEndBlock = psEndBlock;
	psFrame->bNoEmitEnd = bNoEmitEnd;
	SET_BRK_CONT_RET_LEVEL_DATA *psInner = &psFrame->sData;
	if (!bNoEmitEnd) {
		psInner->psClosestReenablePoint = psFalseSucc;
	}
	psInner->psElseReenablePoint = bNoEmitEnd ? psInner->psClosestReenablePoint : psEndBlock;
	// Stand-in: ifs found uniform keep real branches once static determination runs
	psInner->bInnermostLoopIsStatic = ZEL_FALSE;
	psInner->bAllLoopsAreStatic = ZEL_FALSE;
	if (psInner->uBrkNestingLevel != ZOR_UNDEF) {
		psInner->uBrkNestingLevel++;
	}
	psInner->uRetNestingLevel++;
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

// The ICNDEND closing the innermost open if.
static void CloseIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	JUMP_FRAME sFrame;
	PopFrame(psState, psWalk, JUMP_FRAME_IF, &sFrame);
	ZOR_ASSERT(psBlock == sFrame.psEndBlock);
	ZOR_ASSERT(psBlock->eType == CBTYPE_UNCOND && psBlock->uNumSuccs == 1);
	CODEBLOCK *psNext = psBlock->asSuccs[0].psDest;
	if (sFrame.sData.bJumpLowered && !sFrame.bNoEmitEnd) {
		SetExecPredCond3(psState, psBlock, psNext, psNext, CurrentLevel(psWalk)->psClosestReenablePoint);
	}
	*ppsCursor = psNext;
}

static void LowerLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	const SET_BRK_CONT_RET_LEVEL_DATA *psParent = CurrentLevel(psWalk);
	const ZEL_UINT32 uParentRetLevel = psParent->uRetNestingLevel;
	const ZEL_BOOL bParentDynamicReturn = psParent->bDynamicReturn;
	INST *psLtInst = GetLoopTestInst(psState, psBlock);
	CODEBLOCK *psLtBlock = psLtInst->psBlock;
	JUMP_FRAME *psFrame = PushFrame(psState, psWalk, JUMP_FRAME_LOOP);
	SET_BRK_CONT_RET_LEVEL_DATA *psInner = &psFrame->sData;
	psFrame->psEndBlock = psLtBlock;
	psFrame->psStartBlock = psBlock;
	psInner->uBrkNestingLevel = 0;
	psInner->puBreakCount = &psFrame->uBreakCount;
	psInner->puContinueCount = &psFrame->uContinueCount;
	psInner->bInnermostLoopIsStatic = ZEL_FALSE;
	ARG *psAdjust = &psLtInst->asArg[3];
	ZOR_ASSERT(psAdjust->uType == ZOR_REGTYPE_IMMEDIATE);
	// Stand-in: loops found uniform keep real branches once static determination runs
	psAdjust->uNumber = 2;
	psFrame->bStaticLoop = ZEL_FALSE;
	psInner->bAllLoopsAreStatic = ZEL_FALSE;
	psInner->uRetNestingLevel += 2;
	ZOR_ASSERT(psLtBlock->uNumPreds == 1);
	CODEBLOCK *psEfBlock = psLtBlock->asPreds[0].psDest;
	const INST *psEfInst = GetFirstInst(psEfBlock);
	ZOR_ASSERT(psEfInst != nullptr && psEfInst->eOpcode == ICNDEFLOOP);
	psInner->psClosestReenablePoint = psEfBlock;
	if (!psWalk->bPixelShader && psWalk->bHasDesc && uParentRetLevel == 1U && !bParentDynamicReturn) {
		INST *psStInst = GetFirstInst(psBlock);
		SetInstFlag(psStInst, INST_NOEMIT, ZEL_TRUE);
		SetDestUnused(psState, psStInst, 0);
	}
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

static void SetNoEmit(ZOR_STATE *psState, INST *psInst)
{
	SetInstFlag(psInst, INST_NOEMIT, ZEL_TRUE);
	if (psInst->uDestCount > 0U) {
		SetDestUnused(psState, psInst, 0);
	}
}

// The ICNDLT closing the innermost open loop.
static void CloseLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	JUMP_FRAME sFrame;
	PopFrame(psState, psWalk, JUMP_FRAME_LOOP, &sFrame);
	ZOR_ASSERT(psBlock == sFrame.psEndBlock);
	ZOR_ASSERT(psBlock->uNumPreds == 1 && psBlock->uNumSuccs == 2);
	CODEBLOCK *psEfBlock = psBlock->asPreds[0].psDest;
	if (sFrame.uContinueCount == 0U || sFrame.bStaticLoop) {
		SetNoEmit(psState, GetFirstInst(psEfBlock));
	}
	if (sFrame.bStaticLoop) {
		INST *psCNDSTLoopInst = GetFirstInst(sFrame.psStartBlock);
		ZOR_ASSERT(psCNDSTLoopInst != nullptr);
		SetNoEmit(psState, psCNDSTLoopInst);
		INST *psLtInst = GetFirstInst(psBlock);
		SetInstFlag(psLtInst, INST_NOEMIT, ZEL_TRUE);
	}
	CODEBLOCK *psNext = psBlock->asSuccs[1].psDest;
	if (sFrame.sData.bDynamicReturn) {
		// Instances that returned inside the loop stay disabled until the
		// enclosing re-enable point.
		CODEBLOCK *psSplit = AllocateBlock(psState, psBlock->psOwner);
		SetBlockSuccessor(psState, psBlock, 1, psSplit);
		SetExecPredCond3(psState, psSplit, psNext, psNext, CurrentLevel(psWalk)->psClosestReenablePoint);
		psNext = psSplit;
	}
	*ppsCursor = psNext;
}

static const EXECPRED_WALK_CALLBACKS g_sJumpLoweringCallbacks = {
    LowerBreak,    LowerContinue, LowerReturn,   LowerIfJumps,  EnterElseJumps, CloseIfJumps,
    UnloweredKind, UnloweredKind, UnloweredKind, UnloweredKind, LowerLoopJumps, MoveToSucc0,
    CloseLoopJumps, MoveToSucc0,  MoveToSucc0,   NoEnd,
};

static void LowerFunctionJumps(ZOR_STATE *psState, ARG *asEMCReg, FUNC *psFunc)
{
	JUMP_WALK sWalk = {};
	SET_BRK_CONT_RET_LEVEL_DATA &sData = sWalk.sRoot;
	sData.psEMCRegs = asEMCReg;
	sData.uBrkNestingLevel = ZOR_UNDEF;
	sData.uRetNestingLevel = 1;
	sData.bAllLoopsAreStatic = ZEL_TRUE;
	sData.psClosestReenablePoint = psFunc->sCfg.psExit;
	sWalk.bPixelShader = (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL)
	                         ? ZEL_TRUE
	                         : ZEL_FALSE;
	sWalk.bHasDesc = psFunc->pchDesc != nullptr ? ZEL_TRUE : ZEL_FALSE;
	sWalk.psFrames = ZorStackCreate(psState, sizeof(JUMP_FRAME));
	ZEL_BOOL bStop = ZEL_FALSE;
	CODEBLOCK *psStopBlock = nullptr;
	ExecPred_WalkBlocks(psState, psFunc->sCfg.psEntry, &bStop, &psStopBlock, &g_sJumpLoweringCallbacks, &sWalk);
	// Every region opened by the walk was closed by it.
	ZOR_ASSERT(ZorStackEmpty(sWalk.psFrames));
	ZorStackDelete(psState, sWalk.psFrames);
	if (!sData.bDynamicReturn) {
		return;
	}
	CFG *psCfg = &psFunc->sCfg;
	if (psFunc->pchDesc == nullptr) {
		CODEBLOCK *psStart = AllocateBlock(psState, psCfg);
		EmitCndInst(psState, asEMCReg, psStart, ICNDSTLOOP, nullptr, 1, 0, 1);
		SetBlockUnconditional(psState, psStart, psCfg->psEntry);
		psCfg->psEntry = psStart;
	}
	CODEBLOCK *psEndFunc = AllocateBlock(psState, psCfg);
	MovePredecessors(psState, psCfg->psExit, psEndFunc);
	EmitCndInst(psState, asEMCReg, psEndFunc, ICNDENDFUNC, nullptr, 0, 0, 1);
	SetBlockUnconditional(psState, psEndFunc, psCfg->psExit);
}

void ExecPredControlFlowAbstraction(ZOR_STATE *psState, ARG *asEMCReg, ZOR_LIST *psFuncLoops)
{
	for (ZOR_LIST_ENTRY *psEntry = psFuncLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		EXECPRED_FUNC_LOOPS *psRecord = EXECPRED_FUNC_LOOPS_FROM_ENTRY(psEntry);
		if (psRecord->sLoops.psHead != nullptr) {
			// Stand-in: loop regions cut into nested levels
			ZOR_REFUSE_NO_CODE_GENERATION();
		}
		ExecPredSerialiseCfg(psState, asEMCReg, &psRecord->psFunc->sCfg, ZEL_TRUE, nullptr);
	}
	for (ZOR_LIST_ENTRY *psEntry = psFuncLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LowerFunctionJumps(psState, asEMCReg, EXECPRED_FUNC_LOOPS_FROM_ENTRY(psEntry)->psFunc);
	}
}
