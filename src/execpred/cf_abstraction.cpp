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

static void LowerReturn(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                        void *pvUserData)
{
	(void)pbStop;
	SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvUserData);
	const ZEL_BOOL bStatic = (psData->bAllLoopsAreStatic && IsStaticJump(psState, GetFirstInst(psBlock))) ? ZEL_TRUE
	                                                                                                       : ZEL_FALSE;
	if (!bStatic) {
		psData->bDynamicReturn = ZEL_TRUE;
	}
	LowerEPJump(psState, psData->psEMCRegs, psBlock, bStatic, psBlock->psOwner->psExit, psData->uRetNestingLevel,
	            &psData->psClosestReenablePoint, &psData->bJumpLowered, ppsCursor);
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
	SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvUserData);
	ZOR_ASSERT(!psData->bInnermostLoopIsStatic && !psData->bAllLoopsAreStatic);
	psData->psClosestReenablePoint = psData->psElseReenablePoint;
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

static void StopAtEnd(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                      void *pvUserData)
{
	(void)psState;
	(void)pvUserData;
	*pbStop = ZEL_TRUE;
	*ppsCursor = psBlock;
}

static void NoEnd(ZOR_STATE *psState, ZEL_BOOL *pbStop, void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	(void)pvUserData;
}

static void LowerIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData);
static void LowerLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData);

static void UnloweredKind(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)psBlock;
	(void)pbStop;
	(void)ppsCursor;
	(void)pvUserData;
	// Stand-in: switch regions and loop jumps on the counter
	ZOR_REFUSE_NO_CODE_GENERATION();
}

static const EXECPRED_WALK_CALLBACKS g_sJumpLoweringCallbacks = {
    UnloweredKind, UnloweredKind, LowerReturn,   LowerIfJumps,  EnterElseJumps, StopAtEnd,
    UnloweredKind, UnloweredKind, UnloweredKind, UnloweredKind, LowerLoopJumps, MoveToSucc0,
    UnloweredKind, MoveToSucc0,   MoveToSucc0,   NoEnd,
};

static void LowerIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvUserData);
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
	SET_BRK_CONT_RET_LEVEL_DATA sInner = *psData;
	sInner.bJumpLowered = ZEL_FALSE;
	if (!bNoEmitEnd) {
		sInner.psClosestReenablePoint = psFalseSucc;
	}
	sInner.psElseReenablePoint = bNoEmitEnd ? psData->psClosestReenablePoint : psEndBlock;
	// Stand-in: ifs found uniform keep real branches once static determination runs
	sInner.bInnermostLoopIsStatic = ZEL_FALSE;
	sInner.bAllLoopsAreStatic = ZEL_FALSE;
	if (sInner.uBrkNestingLevel != ZOR_UNDEF) {
		sInner.uBrkNestingLevel++;
	}
	sInner.uRetNestingLevel++;
	ZEL_BOOL bStop = ZEL_FALSE;
	CODEBLOCK *psStopBlock = nullptr;
	ExecPred_WalkBlocks(psState, psBlock->asSuccs[0].psDest, &bStop, &psStopBlock, &g_sJumpLoweringCallbacks,
	                    &sInner);
	ZOR_ASSERT(bStop && psStopBlock == psEndBlock);
	ZOR_ASSERT(psEndBlock->eType == CBTYPE_UNCOND && psEndBlock->uNumSuccs == 1);
	psData->bDynamicReturn = (psData->bDynamicReturn || sInner.bDynamicReturn) ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psNext = psEndBlock->asSuccs[0].psDest;
	if (sInner.bJumpLowered) {
		psData->bJumpLowered = ZEL_TRUE;
		if (!bNoEmitEnd) {
			SetExecPredCond3(psState, psEndBlock, psNext, psNext, psData->psClosestReenablePoint);
		}
	}
	*ppsCursor = psNext;
}

static void LowerLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	UnloweredKind(psState, psBlock, pbStop, ppsCursor, pvUserData);
}

static void LowerFunctionJumps(ZOR_STATE *psState, ARG *asEMCReg, FUNC *psFunc)
{
	SET_BRK_CONT_RET_LEVEL_DATA sData = {};
	sData.psEMCRegs = asEMCReg;
	sData.uBrkNestingLevel = ZOR_UNDEF;
	sData.uRetNestingLevel = 1;
	sData.bAllLoopsAreStatic = ZEL_TRUE;
	sData.psClosestReenablePoint = psFunc->sCfg.psExit;
	ZEL_BOOL bStop = ZEL_FALSE;
	CODEBLOCK *psStopBlock = nullptr;
	ExecPred_WalkBlocks(psState, psFunc->sCfg.psEntry, &bStop, &psStopBlock, &g_sJumpLoweringCallbacks, &sData);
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
