#include "opt/iteration_wcache.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/dataflow.h"
#include "data/stack.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

namespace {

typedef struct WCACHE_BLOCK_TAG {
	ZEL_UINT32 eAvailableWCacheIn;
	ZEL_UINT32 eAvailableWCacheOut;
	ZEL_UINT32 eNeededWCacheIn;
	ZEL_UINT32 eNeededWCacheOut;
	ZEL_UINT32 bDone;
	// Read from the block once, so that the solves touch no instruction: the
	// label of the function a call block calls (ZOR_UNDEF for other blocks),
	// the state the block's unpredicated iterations leave (uninitialized for
	// none) and the number of its iterations per sample mode.
	ZEL_UINT32 uCalleeLabel;
	ZEL_UINT32 eOwnOut;
	ZEL_UINT32 auModeCount[3];
} WCACHE_BLOCK;

typedef struct WCACHE_FUNC_TAG {
	ZEL_UINT32 eAvailableWCacheIn;
	ZEL_UINT32 eAvailableWCacheOut;
	ZEL_UINT32 eNeededWCacheIn;
	ZEL_UINT32 eNeededWCacheOut;
	// One per block, by block index; NULL for a function that takes no part.
	WCACHE_BLOCK *asBlocks;
	ZEL_UINT32 uNumBlocks;
} WCACHE_FUNC;

typedef struct WCACHE_CONTEXT_TAG {
	// One per function label.
	WCACHE_FUNC *asWCacheFuncs;
	ZEL_UINT32 uNumFuncs;
	// The functions that take part, callers before callees.
	FUNC **apsOrder;
	ZEL_UINT32 uNumOrdered;
	// 0 while every function is solved as if entered with nothing cached;
	// 1 once function inputs come from call sites.
	ZEL_UINT32 uPass;
	// The function being solved.
	WCACHE_FUNC *psFunc;
	const CFG *psCfg;
} WCACHE_CONTEXT;

ZEL_BOOL IsModeState(ZEL_UINT32 eState)
{
	return (eState >= WCACHED_MODE0 && eState <= WCACHED_MODE2) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsNoneOrConflict(ZEL_UINT32 eState)
{
	return (eState == WCACHED_NONE || eState == WCACHED_CONFLICT) ? ZEL_TRUE : ZEL_FALSE;
}

// Iterations the fence and group bookkeeping leaves out take no part either.
ZEL_BOOL TakesPart(const INST *psInst)
{
	return (psInst->eOpcode == IFITERATIONP && !GetInstFlag(psInst, INST_NOEMIT) &&
	        !GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS) &&
	        psInst->u.psIteration->eWCacheMode == ITERATION_WCACHE_MODE_OWN)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_UINT32 GetIterationWCacheState(ZOR_STATE *psState, const INST *psInst)
{
	ZEL_UINT32 eSampleMode = psInst->u.psIteration->eSampleMode;
	if (eSampleMode > 2U) {
		ZOR_UNREACHABLE();
	}
	return WCACHED_MODE0 + eSampleMode;
}

// 0 takes the other value; different values conflict.
ZEL_UINT32 MergeStates(ZEL_UINT32 eA, ZEL_UINT32 eB)
{
	if (eA == WCACHED_UNINITIALIZED) {
		return eB;
	}
	if (eB == WCACHED_UNINITIALIZED || eA == eB) {
		return eA;
	}
	return WCACHED_CONFLICT;
}

ZEL_UINT32 WCacheMeetPreferring(ZOR_STATE *psState, ZEL_UINT32 ePreferred, ZEL_UINT32 eLeft, ZEL_UINT32 eRight)
{
	ZOR_ASSERT_TEXT(eLeft != WCACHED_UNINITIALIZED && eRight != WCACHED_UNINITIALIZED,
	                "(eLeft != WCACHED_UNINITIALIZED) && (eRight != WCACHED_UNINITIALIZED)");
	if (!IsNoneOrConflict(ePreferred) && eLeft == ePreferred) {
		return eLeft;
	}
	if (!IsNoneOrConflict(ePreferred) && eRight == ePreferred) {
		return eRight;
	}
	if (eLeft == WCACHED_CONFLICT || eRight == WCACHED_CONFLICT) {
		return WCACHED_CONFLICT;
	}
	return WCACHED_NONE;
}

WCACHE_FUNC *GetCalleeRecord(ZOR_STATE *psState, const WCACHE_CONTEXT *psCtx, const WCACHE_BLOCK *psWCacheBlock)
{
	ZOR_ASSERT(psWCacheBlock->uCalleeLabel < psCtx->uNumFuncs);
	return &psCtx->asWCacheFuncs[psWCacheBlock->uCalleeLabel];
}

// Mode 0 is preferred, then 1, then 2.
void SummariseBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, WCACHE_BLOCK *psWCacheBlock)
{
	*psWCacheBlock = {WCACHED_NONE, WCACHED_UNINITIALIZED, WCACHED_NONE, WCACHED_NONE, ZEL_FALSE,
	                  ZOR_UNDEF,    WCACHED_UNINITIALIZED, {0, 0, 0}};
	INST *psCallInst;
	if (IsCall(psState, psBlock, &psCallInst)) {
		psWCacheBlock->uCalleeLabel = psCallInst->u.psCall->psTarget->uLabel;
		return;
	}
	ZEL_UINT32 eOwnOut = WCACHED_UNINITIALIZED;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (!TakesPart(psInst)) {
			continue;
		}
		ZEL_UINT32 eState = GetIterationWCacheState(psState, psInst);
		psWCacheBlock->auModeCount[eState - WCACHED_MODE0]++;
		if (NoPredicate(psState, psInst) && (eOwnOut == WCACHED_UNINITIALIZED || eState < eOwnOut)) {
			eOwnOut = eState;
		}
	}
	psWCacheBlock->eOwnOut = eOwnOut;
}

ZEL_BOOL StoreBlockStates(ZEL_UINT32 *peIn, ZEL_UINT32 *peOut, ZEL_UINT32 eIn, ZEL_UINT32 eOut)
{
	ZEL_BOOL bChanged = (*peIn != eIn || *peOut != eOut) ? ZEL_TRUE : ZEL_FALSE;
	*peIn = eIn;
	*peOut = eOut;
	return bChanged;
}

// Forward: what the cache holds where the block starts and ends.
ZEL_BOOL AvailableTransfer(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                           ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData)
{
	(void)psDFG;
	WCACHE_CONTEXT *psCtx = static_cast<WCACHE_CONTEXT *>(pvUserData);
	WCACHE_BLOCK *psWCacheBlock = static_cast<WCACHE_BLOCK *>(pvBlockData);
	WCACHE_FUNC *psFunc = psCtx->psFunc;
	ZEL_BOOL bCall = psWCacheBlock->uCalleeLabel != ZOR_UNDEF ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 eOldOut = psWCacheBlock->eAvailableWCacheOut;
	if (psCtx->uPass == 1 && !bCall && eOldOut != WCACHED_NONE && !psWCacheBlock->bDone &&
	    !(IsModeState(eOldOut) && psWCacheBlock->eAvailableWCacheIn == WCACHED_NONE)) {
		return ZEL_FALSE;
	}

	ZEL_UINT32 eIn = WCACHED_UNINITIALIZED;
	if (psBlock == psCtx->psCfg->psEntry) {
		ZOR_ASSERT_TEXT(psFunc->eAvailableWCacheIn != WCACHED_UNINITIALIZED,
		                "asWCacheFuncs[psBlock->psOwner->psFunc->uLabel].eAvailableWCacheIn != WCACHED_UNINITIALIZED");
		eIn = psFunc->eAvailableWCacheIn;
	} else if (uNumInputs == 0) {
		eIn = WCACHED_NONE;
	}
	// An entry that a loop comes back to also meets what its predecessors leave.
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		eIn = MergeStates(eIn, static_cast<const WCACHE_BLOCK *>(apvInputData[uInput])->eAvailableWCacheOut);
	}
	ZOR_ASSERT_TEXT(eIn != WCACHED_UNINITIALIZED, "psWCacheBlock->eAvailableWCacheIn != WCACHED_UNINITIALIZED");

	ZEL_UINT32 eOut;
	if (bCall) {
		WCACHE_FUNC *psCallee = GetCalleeRecord(psState, psCtx, psWCacheBlock);
		if (psCtx->uPass == 1) {
			psCallee->eAvailableWCacheIn = MergeStates(psCallee->eAvailableWCacheIn, eIn);
		}
		// A callee not solved yet (one that takes no part) could leave anything.
		eOut = psCallee->eAvailableWCacheOut == WCACHED_UNINITIALIZED ? WCACHED_CONFLICT
		       : psCallee->eAvailableWCacheOut == WCACHED_NONE          ? eIn
		                                                                : psCallee->eAvailableWCacheOut;
	} else if (eIn == WCACHED_MODE0 && psCtx->psCfg->psFunc->pchDesc != nullptr) {
		// Mode 0 stays cached through other modes' iterations, but only in a
		// program entry: a subroutine's results would depend on what its call
		// sites bring, which only the second pass knows, while its callers
		// already read them from the first.
		eOut = WCACHED_MODE0;
	} else {
		eOut = psWCacheBlock->eOwnOut != WCACHED_UNINITIALIZED ? psWCacheBlock->eOwnOut : eIn;
	}
	if (psCtx->uPass == 1) {
		psWCacheBlock->bDone = ZEL_TRUE;
	}
	if (psBlock == psCtx->psCfg->psExit) {
		psFunc->eAvailableWCacheOut = eOut;
	}
	return StoreBlockStates(&psWCacheBlock->eAvailableWCacheIn, &psWCacheBlock->eAvailableWCacheOut, eIn, eOut);
}

// Backward: what the code after the block's start and end wants cached.
ZEL_BOOL NeededTransfer(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData, ZEL_UINT32 uNumInputs,
                        void **apvInputData, void *pvUserData)
{
	(void)psDFG;
	WCACHE_CONTEXT *psCtx = static_cast<WCACHE_CONTEXT *>(pvUserData);
	WCACHE_BLOCK *psWCacheBlock = static_cast<WCACHE_BLOCK *>(pvBlockData);
	WCACHE_FUNC *psFunc = psCtx->psFunc;
	ZEL_BOOL bCall = psWCacheBlock->uCalleeLabel != ZOR_UNDEF ? ZEL_TRUE : ZEL_FALSE;
	// Every block is recomputed in the second pass too: what a function's
	// callers want at its end can reach blocks whose own need is settled.
	ZEL_UINT32 eAvailableOut = psWCacheBlock->eAvailableWCacheOut;
	ZEL_UINT32 eNeedOut = psBlock == psCtx->psCfg->psExit ? psFunc->eNeededWCacheOut : WCACHED_NONE;
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		eNeedOut = WCacheMeetPreferring(psState, eAvailableOut, eNeedOut,
		                                static_cast<const WCACHE_BLOCK *>(apvInputData[uInput])->eNeededWCacheIn);
	}
	if (eNeedOut != eAvailableOut) {
		eNeedOut = WCACHED_NONE;
	}

	ZEL_UINT32 eAvailableIn = psWCacheBlock->eAvailableWCacheIn;
	ZEL_UINT32 eNeedIn;
	if (bCall) {
		WCACHE_FUNC *psCallee = GetCalleeRecord(psState, psCtx, psWCacheBlock);
		ZEL_UINT32 eThrough = psCallee->eNeededWCacheIn == WCACHED_NONE ? eNeedOut : psCallee->eNeededWCacheIn;
		eNeedIn = eThrough == eAvailableIn ? eThrough : WCACHED_NONE;
		if (psCtx->uPass == 1) {
			ZEL_UINT32 eCalleeOut = psCallee->eAvailableWCacheOut;
			ZEL_UINT32 eCalleeNeed =
			    psCallee->eNeededWCacheOut == WCACHED_UNINITIALIZED
			        ? eNeedOut
			        : WCacheMeetPreferring(psState, eCalleeOut, psCallee->eNeededWCacheOut, eNeedOut);
			psCallee->eNeededWCacheOut = eCalleeNeed != eCalleeOut ? WCACHED_NONE : eCalleeNeed;
		}
	} else {
		const ZEL_UINT32 *auModeCount = psWCacheBlock->auModeCount;
		if (IsModeState(eAvailableIn) && auModeCount[eAvailableIn - WCACHED_MODE0] != 0) {
			eNeedIn = eAvailableIn;
		} else if (eAvailableIn == eNeedOut && eAvailableIn != WCACHED_NONE) {
			eNeedIn = eNeedOut;
		} else if (eAvailableIn != eNeedOut && eNeedOut != WCACHED_NONE) {
			eNeedIn = WCACHED_CONFLICT;
		} else {
			eNeedIn = WCACHED_NONE;
			ZEL_BOOL bRepeated = auModeCount[0] >= 2 || auModeCount[1] >= 2 || auModeCount[2] >= 2;
			if (psCtx->uPass == 1 && bRepeated) {
				eNeedIn = WCACHED_CONFLICT;
			}
		}
	}
	if (psBlock == psCtx->psCfg->psEntry) {
		psFunc->eNeededWCacheIn = eNeedIn;
	}
	return StoreBlockStates(&psWCacheBlock->eNeededWCacheIn, &psWCacheBlock->eNeededWCacheOut, eNeedIn, eNeedOut);
}

void SolveFunc(ZOR_STATE *psState, WCACHE_CONTEXT *psCtx, FUNC *psFunc, ZEL_BOOL bForward)
{
	WCACHE_FUNC *psRecord = &psCtx->asWCacheFuncs[psFunc->uLabel];
	psCtx->psFunc = psRecord;
	psCtx->psCfg = &psFunc->sCfg;
	ZOR_ASSERT(psRecord->uNumBlocks == psFunc->sCfg.uNumBlocks);
	DFG_SolveCfg(psState, &psFunc->sCfg, bForward, ZEL_TRUE, static_cast<ZEL_UINT32>(sizeof(WCACHE_BLOCK)),
	             psRecord->asBlocks, bForward ? AvailableTransfer : NeededTransfer, nullptr, psCtx);
}

// Solves every function: pass 0 callees first, with nothing cached on entry
// and nothing wanted on return; pass 1 callers first, so that each function
// meets what all its call sites bring and want.
void SolveAllFuncs(ZOR_STATE *psState, WCACHE_CONTEXT *psCtx, ZEL_BOOL bForward)
{
	for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
		psCtx->uPass = uPass;
		for (ZEL_UINT32 u = 0; u < psCtx->uNumOrdered; u++) {
			WCACHE_FUNC *psRecord = &psCtx->asWCacheFuncs[psCtx->apsOrder[u]->uLabel];
			ZEL_UINT32 eStart = (uPass == 0 || psCtx->apsOrder[u]->pchDesc != nullptr) ? WCACHED_NONE
			                                                                            : WCACHED_UNINITIALIZED;
			if (bForward) {
				psRecord->eAvailableWCacheIn = eStart;
			} else {
				psRecord->eNeededWCacheOut = eStart;
			}
		}
		for (ZEL_UINT32 u = 0; u < psCtx->uNumOrdered; u++) {
			FUNC *psFunc = psCtx->apsOrder[uPass == 0 ? psCtx->uNumOrdered - 1U - u : u];
			WCACHE_FUNC *psRecord = &psCtx->asWCacheFuncs[psFunc->uLabel];
			// A function no solved caller reaches starts with nothing known.
			ZEL_UINT32 *peStart = bForward ? &psRecord->eAvailableWCacheIn : &psRecord->eNeededWCacheOut;
			if (*peStart == WCACHED_UNINITIALIZED) {
				*peStart = WCACHED_NONE;
			}
			SolveFunc(psState, psCtx, psFunc, bForward);
		}
	}
	for (ZEL_UINT32 u = 0; u < psCtx->uNumOrdered; u++) {
		WCACHE_FUNC *psRecord = &psCtx->asWCacheFuncs[psCtx->apsOrder[u]->uLabel];
		for (ZEL_UINT32 uBlock = 0; uBlock < psRecord->uNumBlocks; uBlock++) {
			psRecord->asBlocks[uBlock].bDone = ZEL_FALSE;
		}
	}
}

void MakeCacheReader(ZOR_STATE *psState, INST *psInst)
{
	psInst->u.psIteration->eWCacheMode = ITERATION_WCACHE_MODE_READ;
	SetSrc(psState, psInst, ITERATION_WCACHE_SRC, ZOR_REGTYPE_WCACHE, 0);
}

void MakeCacheWriter(ZOR_STATE *psState, INST *psInst)
{
	psInst->u.psIteration->eWCacheMode = ITERATION_WCACHE_MODE_WRITE;
	ZEL_UINT32 uDest = psInst->uDestCount;
	SetDestCount(psState, psInst, uDest + 1U);
	SetDest(psState, psInst, uDest, ZOR_REGTYPE_WCACHE, 0);
}

// Makes writers and readers of the block's iterations so that the cache
// holds at its end what the code after it wants.
void ApplyWCacheDecisions(ZOR_STATE *psState, CODEBLOCK *psBlock, const WCACHE_BLOCK *psWCacheBlock)
{
	ZEL_UINT32 eCached = psWCacheBlock->eAvailableWCacheIn;
	ZEL_UINT32 eNeedOut = psWCacheBlock->eNeededWCacheOut;
	if (IsNoneOrConflict(eCached) && IsNoneOrConflict(eNeedOut) &&
	    psWCacheBlock->eNeededWCacheIn != WCACHED_CONFLICT) {
		return;
	}
	// The last iteration that can leave what the successors want.
	INST *psTarget = nullptr;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr && IsModeState(eNeedOut);
	     psInst = GetPrevInst(psInst)) {
		if (TakesPart(psInst) && NoPredicate(psState, psInst) &&
		    GetIterationWCacheState(psState, psInst) == eNeedOut) {
			psTarget = psInst;
			break;
		}
	}
	ZEL_BOOL bPassedTarget = ZEL_FALSE;
	INST *psInst = GetFirstInst(psBlock);
	while (psInst != nullptr) {
		if (!TakesPart(psInst)) {
			psInst = GetNextInst(psInst);
			continue;
		}
		ZEL_UINT32 eState = GetIterationWCacheState(psState, psInst);
		INST *psNext = GetNextInst(psInst);
		if (eState == eCached) {
			MakeCacheReader(psState, psInst);
		} else if (IsModeState(eNeedOut) && (psTarget == nullptr || bPassedTarget)) {
			// Nothing may replace what the successors want.
		} else if (!NoPredicate(psState, psInst)) {
			// A predicated writer might not write.
		} else if (IsModeState(eNeedOut) && eNeedOut != eCached && psInst == psTarget) {
			MakeCacheWriter(psState, psInst);
			eCached = eState;
		} else {
			// Write when a later iteration of this mode can read it before
			// one reads what the cache holds now or the target comes.
			INST *psAhead = psNext;
			for (; psAhead != nullptr; psAhead = GetNextInst(psAhead)) {
				if (!TakesPart(psAhead)) {
					continue;
				}
				ZEL_UINT32 eAheadState = GetIterationWCacheState(psState, psAhead);
				if (eAheadState == eCached) {
					break;
				}
				if (eAheadState == eState) {
					MakeCacheWriter(psState, psInst);
					eCached = eState;
					break;
				}
				if (psAhead == psTarget) {
					break;
				}
			}
			if (psAhead == nullptr) {
				return;
			}
			psNext = psAhead;
		}
		if (psInst == psTarget) {
			bPassedTarget = ZEL_TRUE;
		}
		psInst = psNext;
	}
}

// Per caller label, its callees in the order of the calls: auCallee from
// auStart[label] up to auStart[label + 1].
typedef struct WCACHE_CALL_GRAPH_TAG {
	ZEL_UINT32 *auStart;
	ZEL_UINT32 *auFill;
	ZEL_UINT32 *auCallee;
} WCACHE_CALL_GRAPH;

// Counts the calls per caller, or with the counts summed files each callee.
void AddCallEdge(ZOR_STATE *psState, INST *psCallInst, void *pvGraph)
{
	(void)psState;
	WCACHE_CALL_GRAPH *psGraph = static_cast<WCACHE_CALL_GRAPH *>(pvGraph);
	const CODEBLOCK *psBlock = psCallInst->psBlock;
	if (psBlock == nullptr || psBlock->psOwner == nullptr) {
		return;
	}
	ZEL_UINT32 uCaller = psBlock->psOwner->psFunc->uLabel;
	if (psGraph->auCallee == nullptr) {
		psGraph->auStart[uCaller + 1U]++;
	} else {
		psGraph->auCallee[psGraph->auStart[uCaller] + psGraph->auFill[uCaller]++] = psCallInst->u.psCall->psTarget->uLabel;
	}
}

// The functions that take part (all but the secondary program's), callers
// before callees: reverse post-order of the call graph, oldest function first.
void OrderFuncsByCalls(ZOR_STATE *psState, WCACHE_CONTEXT *psCtx)
{
	const ZEL_UINT32 uNumFuncs = psCtx->uNumFuncs;
	FUNC **apsByLabel = ZorAllocArray<FUNC *>(psState, uNumFuncs);
	std::memset(apsByLabel, 0, sizeof(FUNC *) * uNumFuncs);
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		ZOR_ASSERT(psFunc->uLabel < uNumFuncs);
		if (psFunc != psState->psConstCalcProg) {
			apsByLabel[psFunc->uLabel] = psFunc;
			uCount++;
		}
	}
	WCACHE_CALL_GRAPH sGraph;
	sGraph.auStart = ZorAllocArray<ZEL_UINT32>(psState, uNumFuncs + 1U);
	sGraph.auFill = ZorAllocArray<ZEL_UINT32>(psState, uNumFuncs + 1U);
	sGraph.auCallee = nullptr;
	std::memset(sGraph.auStart, 0, sizeof(ZEL_UINT32) * (uNumFuncs + 1U));
	std::memset(sGraph.auFill, 0, sizeof(ZEL_UINT32) * (uNumFuncs + 1U));
	ForAllInstsWithOpcode(psState, ICALL, AddCallEdge, &sGraph);
	for (ZEL_UINT32 u = 0; u < uNumFuncs; u++) {
		sGraph.auStart[u + 1U] += sGraph.auStart[u];
	}
	const ZEL_UINT32 uNumEdges = sGraph.auStart[uNumFuncs];
	sGraph.auCallee = ZorAllocArray<ZEL_UINT32>(psState, uNumEdges + 1U);
	ForAllInstsWithOpcode(psState, ICALL, AddCallEdge, &sGraph);

	// Reusing auFill: the next edge to follow, or ZOR_UNDEF once placed;
	// abOnStack tells a function being walked from one not reached yet.
	ZEL_UINT32 *auNext = sGraph.auFill;
	ZEL_UINT32 *abOnStack = ZorAllocBitArray(psState, uNumFuncs);
	for (ZEL_UINT32 u = 0; u < uNumFuncs; u++) {
		auNext[u] = sGraph.auStart[u];
	}
	psCtx->apsOrder = ZorAllocArray<FUNC *>(psState, uCount + 1U);
	psCtx->uNumOrdered = uCount;
	ZEL_UINT32 uPlaced = uCount;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		ZEL_UINT32 uRoot = FUNC_FROM_LIST_ENTRY(psEntry)->uLabel;
		if (apsByLabel[uRoot] == nullptr || auNext[uRoot] == ZOR_UNDEF) {
			continue;
		}
		SetBit(abOnStack, uRoot, ZEL_TRUE);
		ZorStackPush(psState, psStack, &uRoot);
		while (!ZorStackEmpty(psStack)) {
			ZEL_UINT32 uTop = *static_cast<ZEL_UINT32 *>(ZorStackTop(psStack));
			if (auNext[uTop] < sGraph.auStart[uTop + 1U]) {
				ZEL_UINT32 uCallee = sGraph.auCallee[auNext[uTop]++];
				ZOR_ASSERT(uCallee < uNumFuncs);
				if (apsByLabel[uCallee] != nullptr && auNext[uCallee] != ZOR_UNDEF && !GetBit(abOnStack, uCallee)) {
					SetBit(abOnStack, uCallee, ZEL_TRUE);
					ZorStackPush(psState, psStack, &uCallee);
				}
				continue;
			}
			ZorStackPop(psState, psStack);
			SetBit(abOnStack, uTop, ZEL_FALSE);
			auNext[uTop] = ZOR_UNDEF;
			psCtx->apsOrder[--uPlaced] = apsByLabel[uTop];
		}
	}
	ZorStackDelete(psState, psStack);
	ZOR_ASSERT(uPlaced == 0);
	ZorFree(psState, &abOnStack, ZorBitArraySize(uNumFuncs));
	ZorFreeArray(psState, &sGraph.auCallee, uNumEdges + 1U);
	ZorFreeArray(psState, &sGraph.auStart, uNumFuncs + 1U);
	ZorFreeArray(psState, &sGraph.auFill, uNumFuncs + 1U);
	ZorFreeArray(psState, &apsByLabel, uNumFuncs);
}

} // namespace

void ComputeIterationWriteCache(ZOR_STATE *psState)
{
	WCACHE_CONTEXT sCtx = {};
	sCtx.uNumFuncs = psState->uMaxLabel;
	if (sCtx.uNumFuncs == 0 || !AnyInstWithOpcode(psState, IFITERATIONP)) {
		return;
	}
	sCtx.asWCacheFuncs = ZorAllocArray<WCACHE_FUNC>(psState, sCtx.uNumFuncs);
	std::memset(sCtx.asWCacheFuncs, 0, sizeof(WCACHE_FUNC) * sCtx.uNumFuncs);
	OrderFuncsByCalls(psState, &sCtx);
	for (ZEL_UINT32 u = 0; u < sCtx.uNumOrdered; u++) {
		const FUNC *psFunc = sCtx.apsOrder[u];
		WCACHE_FUNC *psRecord = &sCtx.asWCacheFuncs[psFunc->uLabel];
		psRecord->eAvailableWCacheIn = WCACHED_NONE;
		psRecord->eAvailableWCacheOut = WCACHED_UNINITIALIZED;
		psRecord->eNeededWCacheIn = WCACHED_NONE;
		psRecord->eNeededWCacheOut = WCACHED_NONE;
		psRecord->uNumBlocks = psFunc->sCfg.uNumBlocks;
		psRecord->asBlocks = ZorAllocArray<WCACHE_BLOCK>(psState, psRecord->uNumBlocks);
		for (ZEL_UINT32 uBlock = 0; uBlock < psRecord->uNumBlocks; uBlock++) {
			SummariseBlock(psState, psFunc->sCfg.apsAllBlocks[uBlock], &psRecord->asBlocks[uBlock]);
		}
	}

	SolveAllFuncs(psState, &sCtx, ZEL_TRUE);
	SolveAllFuncs(psState, &sCtx, ZEL_FALSE);

	// Newest function first, as the function list goes.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		const WCACHE_FUNC *psRecord = &sCtx.asWCacheFuncs[psFunc->uLabel];
		for (ZEL_UINT32 uBlock = 0; psRecord->asBlocks != nullptr && uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			if (psRecord->asBlocks[uBlock].uCalleeLabel == ZOR_UNDEF) {
				ApplyWCacheDecisions(psState, psFunc->sCfg.apsAllBlocks[uBlock], &psRecord->asBlocks[uBlock]);
			}
		}
	}

	for (ZEL_UINT32 u = 0; u < sCtx.uNumFuncs; u++) {
		ZorFreeArray(psState, &sCtx.asWCacheFuncs[u].asBlocks, sCtx.asWCacheFuncs[u].uNumBlocks);
	}
	ZorFreeArray(psState, &sCtx.apsOrder, sCtx.uNumOrdered + 1U);
	ZorFreeArray(psState, &sCtx.asWCacheFuncs, sCtx.uNumFuncs);
}
