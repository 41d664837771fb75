// Precise propagation.
//
// Calls are followed into their callees without native recursion: each
// function being walked is a frame on an explicit stack, and a callee's
// frame hands its inputs back to the call when it ends.
#include "opt/precise.h"

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "data/stack.h"
#include "ir/inst_query.h"
#include "ir/reg_access.h"

namespace {

// Register types whose values can be precise: TEMP, VERTEX_INPUT, SHARED,
// INTERNAL, SLOT and PREDICATE.
constexpr ZEL_UINT32 PRECISE_CARRYING_TYPES = 8971U;

ZEL_BOOL CarriesPrecision(ZEL_UINT32 uType)
{
	return (uType < 32U && ((PRECISE_CARRYING_TYPES >> uType) & 1U) != 0) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL DestIsPrecise(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest, REGISTER_LIVESET *psPrecise)
{
	const ARG *psDest = &psInst->asDest[uDest];
	if (!CarriesPrecision(psDest->uType)) {
		return ZEL_FALSE;
	}
	return IsDestIndexed(psState, psInst, uDest) ? LiveSet_CheckArgumentRange(psState, psPrecise, psDest)
	                                             : LiveSet_CheckArgument(psState, psPrecise, psDest);
}

typedef struct PRECISE_FRAME_TAG {
	FUNC *psFunc;
	REGISTER_LIVESET *psPrecise;
	// The function's blocks in dominator pre-order, walked from the end.
	CODEBLOCK **apsBlocks;
	ZEL_UINT32 uNumBlocks;
	ZEL_UINT32 uNextBlock;
	// The next instruction to visit; NULL starts the next block.
	INST *psNextInst;
	// The call that opened the frame, whose set is the callee's own.
	INST *psCall;
} PRECISE_FRAME;

void OpenFrame(ZOR_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psPrecise, INST *psCall, PRECISE_FRAME *psFrame)
{
	CFG *psCfg = &psFunc->sCfg;
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	// The pre-order numbers of the entry's subtree are consecutive.
	const CODEBLOCK_TREE_NODE *psEntryNode = &psCfg->psEntry->sDomNode;
	const ZEL_UINT32 uFirst = psEntryNode->uPreNum;
	psFrame->uNumBlocks = psEntryNode->uLastNum - uFirst + 1U;
	psFrame->apsBlocks = ZorAllocArray<CODEBLOCK *>(psState, psFrame->uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		const ZEL_UINT32 uPreNum = psBlock->sDomNode.uPreNum;
		if (uPreNum >= uFirst && uPreNum - uFirst < psFrame->uNumBlocks) {
			psFrame->apsBlocks[uPreNum - uFirst] = psBlock;
		}
	}
	psFrame->psFunc = psFunc;
	psFrame->psPrecise = psPrecise;
	psFrame->uNextBlock = psFrame->uNumBlocks;
	psFrame->psNextInst = nullptr;
	psFrame->psCall = psCall;
}

// The callee's set of a call: its outputs behind the call's precise results.
REGISTER_LIVESET *CalleePreciseSet(ZOR_STATE *psState, const INST *psCall, REGISTER_LIVESET *psPrecise)
{
	const FUNC *psTargetFunc = psCall->u.psCall->psTarget;
	REGISTER_LIVESET *psCalleeSet = nullptr;
	for (ZEL_UINT32 uIdx = 0; uIdx < psCall->uDestCount; uIdx++) {
		if (!DestIsPrecise(psState, psCall, uIdx, psPrecise)) {
			continue;
		}
		ZOR_ASSERT_TEXT(psTargetFunc->sOut.uCount > uIdx, "psTargetFunc->sOut.uCount > uIdx");
		if (psCalleeSet == nullptr) {
			psCalleeSet = LiveSet_Create(psState);
		}
		LiveSet_SetArgument(psState, psCalleeSet, &psTargetFunc->sOut.asArray[uIdx]);
	}
	return psCalleeSet;
}

// The arguments whose callee inputs the callee's walk found precise.
void ReturnFromCallee(ZOR_STATE *psState, const PRECISE_FRAME *psFrame, REGISTER_LIVESET *psCallerSet)
{
	const INST *psInst = psFrame->psCall;
	const FUNC *psCallee = psFrame->psFunc;
	for (ZEL_UINT32 uIdx = 0; uIdx < psCallee->sIn.uCount; uIdx++) {
		if (!LiveSet_CheckArgument(psState, psFrame->psPrecise, &psCallee->sIn.asArray[uIdx])) {
			continue;
		}
		ZOR_ASSERT_TEXT(GetArgumentCount(psInst) > uIdx, "GetArgumentCount(psInst) > uIdx");
		LiveSet_SetArgumentRange(psState, psCallerSet, &psInst->asArg[uIdx], IsSrcIndexed(psState, psInst, uIdx));
	}
}

// The next instruction of the frame's walk, or NULL at its end.
INST *NextInst(PRECISE_FRAME *psFrame)
{
	while (psFrame->psNextInst == nullptr) {
		if (psFrame->uNextBlock == 0) {
			return nullptr;
		}
		psFrame->psNextInst = GetLastInst(psFrame->apsBlocks[--psFrame->uNextBlock]);
	}
	INST *psInst = psFrame->psNextInst;
	psFrame->psNextInst = GetPrevInst(psInst);
	return psInst;
}

void VisitInst(ZOR_STATE *psState, INST *psInst, REGISTER_LIVESET *psPrecise)
{
	if (GetInstFlag(psInst, INST_PRECISE1)) {
		AddPreciseSources(psState, psInst, psPrecise);
		return;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (DestIsPrecise(psState, psInst, uDest, psPrecise)) {
			SetInstFlag(psInst, INST_PRECISE1, ZEL_TRUE);
			AddPreciseSources(psState, psInst, psPrecise);
			return;
		}
	}
}

// Walks psFunc, and every callee a call passes precision into, to the end.
// When psFirstCall opened the walk, what the function's inputs bring goes
// back to psCallerSet.
void RunFrames(ZOR_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psPrecise, INST *psFirstCall,
               REGISTER_LIVESET *psCallerSet)
{
	ZOR_STACK *psFrames = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(PRECISE_FRAME)));
	// A function on the stack twice would be recursion, which the input refuses.
	ZEL_UINT8 *abOnStack = ZorAllocArray<ZEL_UINT8>(psState, psState->uMaxLabel);
	for (ZEL_UINT32 uLabel = 0; uLabel < psState->uMaxLabel; uLabel++) {
		abOnStack[uLabel] = 0;
	}
	PRECISE_FRAME sFrame;
	OpenFrame(psState, psFunc, psPrecise, psFirstCall, &sFrame);
	ZOR_ASSERT(psFunc->uLabel < psState->uMaxLabel);
	abOnStack[psFunc->uLabel] = 1;
	ZorStackPush(psState, psFrames, &sFrame);
	while (!ZorStackEmpty(psFrames)) {
		PRECISE_FRAME *psTop = static_cast<PRECISE_FRAME *>(ZorStackTop(psFrames));
		INST *psInst = NextInst(psTop);
		if (psInst == nullptr) {
			PRECISE_FRAME sDone = *psTop;
			ZorStackPop(psState, psFrames);
			abOnStack[sDone.psFunc->uLabel] = 0;
			if (sDone.psCall != nullptr) {
				PRECISE_FRAME *psCaller = static_cast<PRECISE_FRAME *>(ZorStackTop(psFrames));
				ReturnFromCallee(psState, &sDone, psCaller != nullptr ? psCaller->psPrecise : psCallerSet);
				LiveSet_Destroy(psState, sDone.psPrecise);
			}
			ZorFreeArray(psState, &sDone.apsBlocks, sDone.uNumBlocks);
			continue;
		}
		if (psInst->eOpcode != ICALL || !psState->bPreciseOutputsPresent) {
			VisitInst(psState, psInst, psTop->psPrecise);
			continue;
		}
		REGISTER_LIVESET *psCalleeSet = CalleePreciseSet(psState, psInst, psTop->psPrecise);
		if (psCalleeSet == nullptr) {
			continue;
		}
		FUNC *psCallee = psInst->u.psCall->psTarget;
		ZOR_ASSERT(psCallee->uLabel < psState->uMaxLabel && !abOnStack[psCallee->uLabel]);
		abOnStack[psCallee->uLabel] = 1;
		OpenFrame(psState, psCallee, psCalleeSet, psInst, &sFrame);
		ZorStackPush(psState, psFrames, &sFrame);
	}
	ZorFreeArray(psState, &abOnStack, psState->uMaxLabel);
	ZorStackDelete(psState, psFrames);
}

} // namespace

void AddPreciseSources(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psPrecise)
{
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		LiveSet_SetArgument(psState, psPrecise, &psInst->sPredSrc);
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		LiveSet_SetArgumentRange(psState, psPrecise, &psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg));
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->apsOldDest[uDest] != nullptr) {
			LiveSet_SetArgument(psState, psPrecise, psInst->apsOldDest[uDest]);
		}
	}
}

void PropagatePrecise(ZOR_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psPrecise)
{
	RunFrames(psState, psFunc, psPrecise, nullptr, nullptr);
}

void PropagatePreciseCall(ZOR_STATE *psState, INST *psInst, REGISTER_LIVESET *psPrecise)
{
	ZOR_ASSERT_TEXT(psInst->eOpcode == ICALL, "psInst->eOpcode == ICALL");
	REGISTER_LIVESET *psCalleeSet = CalleePreciseSet(psState, psInst, psPrecise);
	if (psCalleeSet == nullptr) {
		return;
	}
	RunFrames(psState, psInst->u.psCall->psTarget, psCalleeSet, psInst, psPrecise);
}
