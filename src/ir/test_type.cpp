#include "ir/test_type.h"

#include "cfg/walk.h"
#include "data/stack.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/usedef_query.h"

/* Test types. */

void ComparisonAbort(ZOR_STATE *psState)
{
	ZorAbort(psState, TV_ERR_INTERNAL, nullptr, __FILE__, static_cast<ZEL_UINT32>(__LINE__));
}

// The test word leads the records of both compare types.
static ZEL_UINT32 *TestTypeWord(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_INTCOMPARE:
		return &psInst->u.psIntCompare->eTestType;
	case ZOR_INST_TYPE_FLTCOMPARE:
		return &psInst->u.psFltCompare->eTestType;
	default:
		ComparisonAbort(psState);
	}
}

TEST_TYPE GetInstTestType(ZOR_STATE *psState, const INST *psInst)
{
	return static_cast<TEST_TYPE>(*TestTypeWord(psState, psInst));
}

void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType)
{
	ZEL_UINT32 *puWord = TestTypeWord(psState, psInst);
	ZOR_ASSERT(eTestType != TEST_TYPE_INVALID);
	ZOR_ASSERT(eTestType < TEST_TYPE_COUNT);
	*puWord = eTestType;
}

static const TEST_TYPE g_aeInvertedTestType[TEST_TYPE_COUNT] = {
    TEST_TYPE_INVALID, // TEST_TYPE_INVALID
    TEST_TYPE_LTE,     // TEST_TYPE_GT
    TEST_TYPE_LT,      // TEST_TYPE_GTE
    TEST_TYPE_NEQ,     // TEST_TYPE_EQ
    TEST_TYPE_GTE,     // TEST_TYPE_LT
    TEST_TYPE_GT,      // TEST_TYPE_LTE
    TEST_TYPE_EQ,      // TEST_TYPE_NEQ
    TEST_TYPE_NOT_LT,  // TEST_TYPE_NOT_GTE
    TEST_TYPE_NOT_GTE, // TEST_TYPE_NOT_LT
};

void InvertInstTestType(ZOR_STATE *psState, INST *psInst)
{
	TEST_TYPE eTestType = GetInstTestType(psState, psInst);
	if (eTestType < TEST_TYPE_GT || eTestType > TEST_TYPE_NOT_LT) {
		ComparisonAbort(psState);
	}
	SetInstTestType(psState, psInst, g_aeInvertedTestType[eTestType]);
}

ZEL_BOOL IsTestTypeOpcode(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= ICOMP235) {
		return ZEL_TRUE;
	}
	// Inverting a float test is exact only when NaNs need no care.
	if (psInst->eOpcode == IFCOMP) {
		return (psState->uCompilerFlags & TV_FPMATH_SPECIAL_VALUES) == 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_FALSE;
}

/* Fold placement. */

typedef ZEL_BOOL (*PFN_READ_REG)(ZOR_STATE *psState, const ARG *psArg, void *pvData);

// Every register psInst reads: sources, present old destinations, and a predicate.
// Stops at the first for which pfRead answers FALSE.
static ZEL_BOOL ForEachReadReg(ZOR_STATE *psState, const INST *psInst, PFN_READ_REG pfRead, void *pvData)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (!pfRead(psState, &psInst->asArg[uArg], pvData)) {
			return ZEL_FALSE;
		}
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->apsOldDest[uDest] != nullptr && !pfRead(psState, psInst->apsOldDest[uDest], pvData)) {
			return ZEL_FALSE;
		}
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && !pfRead(psState, &psInst->sPredSrc, pvData)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// Whether every use of psFirst's results still sees them from psSecond's place.
static ZEL_BOOL ResultsReachUsesFrom(ZOR_STATE *psState, const INST *psFirst, const INST *psSecond)
{
	for (ZEL_UINT32 uDest = 0; uDest < psFirst->uDestCount; uDest++) {
		const ARG *psDest = &psFirst->asDest[uDest];
		USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psDest->uType, psDest->uNumber);
		if (psChain == nullptr) {
			continue;
		}
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			if (!InstDominatesUse(psState, UseDefFromTreeNode(sIter.psCurrent), psSecond, 0)) {
				return ZEL_FALSE;
			}
		}
	}
	return ZEL_TRUE;
}

// FALSE when the register is defined in psFirst's block after psFirst.
static ZEL_BOOL NotRedefinedAfterFirst(ZOR_STATE *psState, const ARG *psArg, void *pvData)
{
	const INST *psFirst = static_cast<const INST *>(pvData);
	const INST *psDefInst = UseDefGetDefInst(psState, psArg->uType, psArg->uNumber, nullptr);
	if (psDefInst != nullptr && psDefInst->psBlock == psFirst->psBlock && InstGetOrder(psDefInst, psFirst) > 0) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

typedef struct FOLD_READ_CHECK_TAG {
	const INST *psFirst;
	const INST *psSecond;
} FOLD_READ_CHECK;

// Across blocks psSecond may only read constants and psFirst's results.
static ZEL_BOOL ReadsOnlyFirstResults(ZOR_STATE *psState, const ARG *psArg, void *pvData)
{
	const FOLD_READ_CHECK *psCheck = static_cast<const FOLD_READ_CHECK *>(pvData);
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST ||
	    psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		return ZEL_TRUE;
	}
	if (IsNonSSAArg(psState, psCheck->psSecond, psArg)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psCheck->psFirst->uDestCount; uDest++) {
		if (EqualArgs(psArg, &psCheck->psFirst->asDest[uDest])) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

FOLD_MODE GetInstFoldMode(ZOR_STATE *psState, INST *psFirst, INST *psSecond)
{
	CODEBLOCK *psFirstBlock = psFirst->psBlock;
	CODEBLOCK *psSecondBlock = psSecond->psBlock;
	ZOR_ASSERT(psFirstBlock != NULL && psSecondBlock != NULL);
	if (psFirstBlock->psOwner->psFunc != psSecondBlock->psOwner->psFunc) {
		return FOLD_MODE_NONE;
	}

	if (psFirstBlock == psSecondBlock) {
		if (GetNextInst(psFirst) == psSecond) {
			return FOLD_MODE_FIRST_FORWARD;
		}
		if (!IsInstReferencingNonSSAData(psState, psFirst) && ResultsReachUsesFrom(psState, psFirst, psSecond)) {
			return FOLD_MODE_FIRST_FORWARD;
		}
		if (IsInstReferencingNonSSAData(psState, psSecond)) {
			return FOLD_MODE_NONE;
		}
		if (!ForEachReadReg(psState, psSecond, NotRedefinedAfterFirst, psFirst)) {
			return FOLD_MODE_NONE;
		}
		return FOLD_MODE_SECOND_BACKWARD;
	}

	for (ZEL_UINT32 uDest = 0; uDest < psSecond->uDestCount; uDest++) {
		ZEL_UINT32 uType = psSecond->asDest[uDest].uType;
		if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_UNUSEDDEST) {
			return FOLD_MODE_NONE;
		}
	}
	FOLD_READ_CHECK sCheck = {psFirst, psSecond};
	if (!ForEachReadReg(psState, psSecond, ReadsOnlyFirstResults, &sCheck)) {
		return FOLD_MODE_NONE;
	}
	return FOLD_MODE_SECOND_BACKWARD;
}

void ApplyInstFold(ZOR_STATE *psState, INST *psFirst, INST *psSecond, FOLD_MODE eFoldMode)
{
	if (eFoldMode == FOLD_MODE_FIRST_FORWARD) {
		RemoveInst(psState, psFirst->psBlock, psFirst);
		InsertInstBefore(psState, psSecond->psBlock, psFirst, psSecond);
	} else {
		ZOR_ASSERT(eFoldMode == FOLD_MODE_SECOND_BACKWARD);
	}
	RemoveAndFreeInst(psState, psSecond);
}

/* Source-line statistics. */

static ZEL_BOOL IsSecondaryBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	return (psState->psConstCalcProg != NULL && psBlock->psOwner != NULL &&
	        psBlock->psOwner->psFunc == psState->psConstCalcProg)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static ZEL_UINT32 FunctionCallCount(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CALL_COUNTS *psCallCounts)
{
	if (psCallCounts == nullptr || psCallCounts->uFuncCount == 0 || psCallCounts->puCallCounts == nullptr) {
		return 1;
	}
	const FUNC *psFunc = psBlock->psOwner != nullptr ? psBlock->psOwner->psFunc : nullptr;
	ZEL_UINT32 uFuncIdx = 0xFFFFFFFFU;
	ZEL_UINT32 uPosition = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext, uPosition++) {
		if (FUNC_FROM_LIST_ENTRY(psEntry) == psFunc) {
			uFuncIdx = uPosition;
			break;
		}
	}
	ZOR_ASSERT(uFuncIdx != 0xFFFFFFFFU);
	ZOR_ASSERT(uFuncIdx < psCallCounts->uFuncCount);
	ZEL_UINT32 uCallCount = psCallCounts->puCallCounts[uFuncIdx];
	ZOR_ASSERT(uCallCount != 0xFFFFFFFFU);
	return uCallCount;
}

static ZEL_UINT32 InstCost(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uCallCount)
{
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	if ((psDesc->uFlags2 & DESC_FLAGS2_NOCOST) != 0) {
		return 0;
	}
	switch (GetInstPipe(psState, psInst)) {
	case INST_PIPE_IALU:
	case INST_PIPE_OP3:
	case INST_PIPE_POUT:
		return 4 * uCallCount;
	case INST_PIPE_MOV:
	case INST_PIPE_MOV_SLOT:
		switch (psDesc->eType) {
		case ZOR_INST_TYPE_MOVHW:
			return 4 * uCallCount * psInst->u.psMovHw->uBurstCount;
		case ZOR_INST_TYPE_PACKCOUNT:
			return 4 * uCallCount * psInst->u.psPackCount->uCount;
		case ZOR_INST_TYPE_PCKTO:
			return 4 * uCallCount * psInst->u.psPckTo->uChanCount;
		default:
			return 4 * uCallCount;
		}
	case INST_PIPE_ITR: {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION);
		const ITERATION_PARAMS *psIteration = psInst->u.psIteration;
		ZEL_UINT32 uCost = uCallCount * psIteration->uRepeat;
		if (psInst->eOpcode == IFITERATIONP && (psIteration->eWCacheMode == 1 || psIteration->eWCacheMode == 2)) {
			uCost += uCallCount;
		}
		return uCost;
	}
	case INST_PIPE_SFU:
	case INST_PIPE_SFU_SLOT: {
		ZEL_UINT32 uLatency = GetAF32Latency(psState, psInst);
		// An unknown latency would count as four thousand million cycles.
		ZOR_ASSERT(uLatency != ZOR_UNDEF);
		return uCallCount * uLatency;
	}
	default:
		return psInst->eOpcode == IFPOW ? 33 * uCallCount : uCallCount;
	}
}

static void AccumulateBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock, const SRCPOS_COUNT_CONTEXT *psContext)
{
	ZEL_UINT32 uCallCount = FunctionCallCount(psState, psBlock, psContext->psCallCounts);
	for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ZEL_INT32 iLine = psInst->sSrcPosition.uSrcLine;
		ZEL_UINT32 uSrcLine;
		if (iLine == ZOR_SRCLINE_INTERNAL) {
			uSrcLine = psState->uTotalLines;
		} else if (iLine == ZOR_SRCLINE_UNDEFINED) {
			// Code without a line counts with entry 0.
			uSrcLine = 0;
		} else {
			uSrcLine = static_cast<ZEL_UINT32>(iLine);
		}
		ZEL_UINT32 uCost = InstCost(psState, psInst, uCallCount);
		ZOR_ASSERT(uSrcLine <= psState->uTotalLines);
		psContext->puLineCosts[uSrcLine] += uCost;
	}
}

typedef struct SRCPOS_FRAME_TAG {
	CFG *psCfg;
	ZEL_UINT32 uNextBlock;
} SRCPOS_FRAME;

static void PushNestedCfg(ZOR_STATE *psState, ZOR_STACK *psStack, CFG *psCfg, const SRCPOS_COUNT_CONTEXT *psContext)
{
	if (psContext->pfBlockOrder != nullptr) {
		// Orders the graph only.
		DoOnCfgBlocks(psState, psCfg, psContext->pfBlockOrder, nullptr, psContext->bIncludeCallBlocks, nullptr);
	}
	if (psCfg->psEntry == NULL) {
		ZOR_ASSERT(psCfg->uNumBlocks == 0);
		return;
	}
	SRCPOS_FRAME sFrame = {psCfg, 0};
	ZorStackPush(psState, psStack, &sFrame);
}

void SrcPos_AccumulateBlockCounts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	const SRCPOS_COUNT_CONTEXT *psContext = static_cast<const SRCPOS_COUNT_CONTEXT *>(pvContext);
	if (IsSecondaryBlock(psState, psBlock)) {
		return;
	}
	AccumulateBlock(psState, psBlock, psContext);
	if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) == 0) {
		return;
	}
	// Graphs nest as deep as the program's regions: walk them with a stack.
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(SRCPOS_FRAME)));
	PushNestedCfg(psState, psStack, psBlock->u.psNestedCfg, psContext);
	while (!ZorStackEmpty(psStack)) {
		SRCPOS_FRAME *psFrame = static_cast<SRCPOS_FRAME *>(ZorStackTop(psStack));
		if (psFrame->uNextBlock >= psFrame->psCfg->uNumBlocks) {
			ZorStackPop(psState, psStack);
			continue;
		}
		CODEBLOCK *psNested = psFrame->psCfg->apsAllBlocks[psFrame->uNextBlock++];
		if (!psContext->bIncludeCallBlocks && IsCall(psState, psNested, NULL)) {
			continue;
		}
		if (IsSecondaryBlock(psState, psNested)) {
			continue;
		}
		AccumulateBlock(psState, psNested, psContext);
		if ((psNested->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
			PushNestedCfg(psState, psStack, psNested->u.psNestedCfg, psContext);
		}
	}
	ZorStackDelete(psState, psStack);
}
