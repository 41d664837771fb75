// Graph clean-up and exits for infinite loops.
//
// Every walk over the graph keeps its own pooled stack: a chain of blocks can
// be as long as the program.
#include "cfg/cleanup.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "data/stack.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/simplify.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

namespace {

ZEL_BOOL IsEmptyBlock(const CODEBLOCK *psBlock)
{
	return psBlock->uInstCount == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL HasPhis(const CODEBLOCK *psBlock)
{
	return psBlock->sPHIInstList.psHead != NULL ? ZEL_TRUE : ZEL_FALSE;
}

// Compares only the block's first instruction and is FALSE for a block without instructions, so
// callers need no emptiness check of their own.
ZEL_BOOL StartsWith(const CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	const INST *psFirst = GetFirstInst(psBlock);
	return (psFirst != NULL && psFirst->eOpcode == eOpcode) ? ZEL_TRUE : ZEL_FALSE;
}

// The merged block starts where the emptied one did.
void CopyBlockLiveIn(ZOR_STATE *psState, struct PROGRAM_LIVENESS_TAG *psLiveData, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	LiveSet_Copy(psState, DceGetBlockLiveSet(psState, psLiveData, psFrom, ZEL_FALSE),
	             DceGetBlockLiveSet(psState, psLiveData, psTo, ZEL_FALSE));
}

// Drops every block the entry does not reach. An unreachable exit stays, emptied.
void RemoveUnreachableBlocks(ZOR_STATE *psState, CFG *psCfg, SIMPLIFY_WORKLIST *psSimplifyList)
{
	// The count is kept because freeing blocks can change psCfg->uNumBlocks, while the bit array
	// must be released at the end with the size it was allocated with.
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auReached = ZorAllocBitArray(psState, uNumBlocks);
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	ZOR_ASSERT(psCfg->psEntry != NULL);
	// A block is marked when it is pushed, not when it is popped, so a block with several reached
	// predecessors enters the stack once and uNumReached counts it once.
	SetBit(auReached, psCfg->psEntry->uIdx, ZEL_TRUE);
	ZorStackPush(psState, psStack, &psCfg->psEntry);
	ZEL_UINT32 uNumReached = 1;
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			ZOR_ASSERT(psSucc->uIdx < uNumBlocks);
			if (!GetBit(auReached, psSucc->uIdx)) {
				SetBit(auReached, psSucc->uIdx, ZEL_TRUE);
				ZorStackPush(psState, psStack, &psSucc);
				uNumReached++;
			}
		}
	}

	CODEBLOCK *psExit = psCfg->psExit;
	if (psExit != NULL && !GetBit(auReached, psExit->uIdx)) {
		// The exit keeps its place in the graph even when nothing leads to it. Marking it reached
		// and counting it keeps the loop below from collecting it.
		FreeBlockInsts(psState, psExit);
		SetBit(auReached, psExit->uIdx, ZEL_TRUE);
		uNumReached++;
	}
	// With equal counts nothing was missed and the scan over all blocks is skipped.
	if (uNumReached < uNumBlocks) {
		for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
			if (GetBit(auReached, uBlock)) {
				continue;
			}
			CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
				DwarfFreeInstDbgData(psState, psInst);
			}
			// The edges of every unreachable block go before the first block is freed. Two
			// unreachable blocks that branch to each other would otherwise each keep a
			// predecessor, and FreeBlockIfUnreachable would refuse them.
			RemoveAllSuccessors(psState, psBlock, psSimplifyList);
			ZorStackPush(psState, psStack, &psBlock);
		}
		// The walk above left the stack empty, so it now holds just the blocks to free. Collecting
		// pointers first keeps the scan by index apart from the freeing.
		while (!ZorStackEmpty(psStack)) {
			CODEBLOCK **ppsStackTop = static_cast<CODEBLOCK **>(ZorStackTop(psStack));
			ZOR_ASSERT_TEXT(ppsStackTop != NULL, "psStackTop != NULL");
			CODEBLOCK *psBlock = *ppsStackTop;
			ZorStackPop(psState, psStack);
			ZEL_BOOL bRet = FreeBlockIfUnreachable(psState, psBlock);
			ZOR_ASSERT(bRet);
		}
	}
	ZorStackDelete(psState, psStack);
	ZorFree(psState, &auReached, ZorBitArraySize(uNumBlocks));
}

// Moves an emptied X's predecessors to its successor S and frees X.
void MergeEmptyBlockIntoSucc(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                             struct PROGRAM_LIVENESS_TAG *psLiveData)
{
	// X's live-in set must be read while X still exists. S takes it over because S now begins with
	// whatever X held.
	if (psLiveData != NULL) {
		CopyBlockLiveIn(psState, psLiveData, psBlock, psSucc);
	}
	// X leaves S's predecessor list first, using the position stored in its only edge; that
	// position is lost once the edge array is freed. With no successors left and its predecessors
	// moved to S, X can be freed, which the assert confirms.
	RemovePredecessor(psState, psSucc, psBlock->asSuccs[0].uDestIdx);
	ZorFree(psState, &psBlock->asSuccs,
	        ZorArraySize(psState, psBlock->uNumSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK_EDGE))));
	psBlock->uNumSuccs = 0;
	MovePredecessors(psState, psBlock, psSucc);
	ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psBlock);
	ZOR_ASSERT(bFreed);
	SetCfgChanged(psCfg);
}

// Whether an UNCOND block X can be folded into its successor S; empties X
// when its code moves.
ZEL_BOOL TryEmptyIntoSucc(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                          ZEL_BOOL *pbLoopHeadersValid)
{
	// A block that branches to itself has no other block to fold into, and the flag lets a block
	// opt out of merging.
	if (psSucc == psBlock || (psBlock->uFlags & ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC) != 0) {
		return ZEL_FALSE;
	}
	if (psBlock->uNumPreds > 1) {
		// A join in front of a loop header stays as the loop's pre-header.
		if (!*pbLoopHeadersValid) {
			CalcLoopHeaders(psState, psCfg);
			*pbLoopHeadersValid = ZEL_TRUE;
		}
		if (IsLoopHeader(psState, psSucc)) {
			return ZEL_FALSE;
		}
	}

	// Both cases here leave X without instructions and answer TRUE, after which MergeRound hands X
	// to MergeEmptyBlockIntoSucc.
	if (!IsEmptyBlock(psBlock) && !IsEmptyBlock(psSucc)) {
		if (StartsWith(psBlock, ICNDST) && StartsWith(psSucc, ICNDEF)) {
			// A lowered conditional whose first part is empty: start on the inverted condition.
			RemoveAndFreeInst(psState, GetFirstInst(psSucc));
			INST *psCNDSTInst = GetFirstInst(psBlock);
			ZOR_ASSERT(psCNDSTInst != NULL);
			RemoveInst(psState, psBlock, psCNDSTInst);
			ZOR_ASSERT(IsEmptyBlock(psBlock));
			AppendInst(psState, psSucc, psCNDSTInst);
			ZOR_ASSERT(psCNDSTInst->uArgumentCount > 2);
			// The argument at index 2 is flipped: 0 becomes 1, and any other value becomes 0.
			SetSrcImmediateValue(psState, psCNDSTInst, 2, psCNDSTInst->asArg[2].uNumber == 0 ? 1U : 0U);
			return ZEL_TRUE;
		}
		if (StartsWith(psBlock, ICNDEF) && (StartsWith(psSucc, ICNDEND) || StartsWith(psSucc, ICNDEND_NOEMIT))) {
			// An empty second part.
			RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			ZOR_ASSERT(IsEmptyBlock(psBlock));
			return ZEL_TRUE;
		}
	}

	if (!IsEmptyBlock(psBlock)) {
		// Code moved into S would also run for S's other predecessors, or at the start of the
		// function if S is the entry.
		if (psSucc->uNumPreds >= 2 || psSucc == psCfg->psEntry) {
			return ZEL_FALSE;
		}
		// The code would land in front of S's PHIs, which then need an
		// argument per predecessor of X.
		if (HasPhis(psSucc)) {
			return ZEL_FALSE;
		}
		// A block with a call or flagged instruction may move only into an empty S, so nothing
		// ends up behind that instruction in the same block.
		if (BlockHasCallOrFlaggedInst(psState, psBlock) && !IsEmptyBlock(psSucc)) {
			return ZEL_FALSE;
		}
		// The same holds the other way round: if S has such an instruction, X's code is not put in
		// front of it.
		if (BlockHasCallOrFlaggedInst(psState, psSucc)) {
			return ZEL_FALSE;
		}
		// Until the code is finalised, a call must sit in a block with a single unconditional way
		// out; the program-wide data-flow graph asserts this for every call site.
		if ((psState->uFlags2 & ZOR_FLAGS2_CODE_FINALISED) == 0 && IsCall(psState, psBlock, NULL) &&
		    psSucc->eType != CBTYPE_UNCOND) {
			return ZEL_FALSE;
		}
		// The sum is formed in 64 bits so that two large counts cannot wrap. For example, 9000 +
		// 999 = 9999 still merges, while 9000 + 1000 does not.
		if (static_cast<ZEL_UINT64>(psBlock->uInstCount) + psSucc->uInstCount > CLEANUP_MERGE_INST_LIMIT) {
			return ZEL_FALSE;
		}
		// X ran before S, so its instructions go in front of those already in S.
		MoveInstsToBlockStart(psState, psBlock, psSucc);
		ZOR_ASSERT(IsEmptyBlock(psBlock));
		return ZEL_TRUE;
	}
	// Even an empty X stays in front of PHIs: they hold one argument for the edge from X, and
	// moving X's predecessors to S would replace that edge with any number of others.
	if (HasPhis(psSucc)) {
		return ZEL_FALSE;
	}
	// X itself is one predecessor of S, so a count above 1 means another edge enters S. The entry
	// block then stays separate instead of S becoming an entry that is also a branch target.
	if (psBlock == psCfg->psEntry && psSucc->uNumPreds > 1) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// One round over the blocks; TRUE when a block was merged away.
ZEL_BOOL MergeRound(ZOR_STATE *psState, CFG *psCfg, struct PROGRAM_LIVENESS_TAG *psLiveData)
{
	ZEL_BOOL bMerged = ZEL_FALSE;
	// Loop headers are computed once a round, on first need: nothing else keeps them current.
	ZEL_BOOL bLoopHeadersValid = ZEL_FALSE;
	// The bound is read again on each step because a merge frees a block while the scan is
	// running.
	for (ZEL_UINT32 uPos = 0; uPos < psCfg->uNumBlocks; uPos++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uPos];
		if (psBlock->eType == CBTYPE_COND) {
			ZOR_ASSERT(psBlock->uNumSuccs == 2);
			CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
			// Both edges lead to the same place, so the condition decides nothing. PHIs in the
			// target prevent the change, since they can take a different value for each of the two
			// edges.
			if (psSucc == psBlock->asSuccs[1].psDest && !HasPhis(psSucc) && !psBlock->u.sCond.bKeepEqualSuccs) {
				MergeEqualCondSuccessors(psState, psBlock, 0);
			}
		}
		// The type is tested afresh here, so a conditional block that has just lost its second
		// edge can be folded in the same step.
		if (psBlock->eType != CBTYPE_UNCOND) {
			continue;
		}
		ZOR_ASSERT(psBlock->uNumSuccs == 1);
		CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
		if (TryEmptyIntoSucc(psState, psCfg, psBlock, psSucc, &bLoopHeadersValid)) {
			MergeEmptyBlockIntoSucc(psState, psCfg, psBlock, psSucc, psLiveData);
			bMerged = ZEL_TRUE;
		}
	}
	return bMerged;
}

// Drops the stored block order, which no longer fits the changed graph, and recomputes dominators
// only if an edit marked them as stale.
void ClearAfterCleanup(ZOR_STATE *psState, CFG *psCfg)
{
	psCfg->pfBlockOrder = NULL;
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
}

// A function that computes nothing and returns nothing is not worth calling.
// TRUE when the function went with its last call.
ZEL_BOOL RemoveCallsOfEmptyFunc(ZOR_STATE *psState, CFG *psCfg)
{
	FUNC *psFunc = psCfg->psFunc;
	// The description is read up front because psFunc may no longer exist when the result is
	// formed after the loop.
	const char *pchDesc = psFunc->pchDesc;
	ZOR_ASSERT(psFunc->psCallSiteHead || pchDesc);
	// The clean-up's promises hold before the calls go: the function may go with them.
	ClearAfterCleanup(psState, psCfg);
	psCfg->bChanged = ZEL_FALSE;
	psCfg->bBlockEmptied = ZEL_FALSE;
	psCfg->bCheckInfiniteLoops = ZEL_FALSE;
	while (psFunc->psCallSiteHead != NULL) {
		INST *psCall = psFunc->psCallSiteHead;
		ZOR_ASSERT(psCall->psBlock != NULL);
		DwarfFreeInstDbgData(psState, psCall);
		// Whether this is the last call has to be known before it is freed: the link is stored in
		// the call, and after the last one even the loop condition could read a freed function.
		ZEL_BOOL bLast = psCall->u.psCall->psNextCallSite == NULL ? ZEL_TRUE : ZEL_FALSE;
		RemoveInst(psState, psCall->psBlock, psCall);
		// Freeing the last call of an undescribed function frees the function too.
		FreeInst(psState, psCall);
		if (bLast) {
			break;
		}
	}
	return pchDesc == NULL ? ZEL_TRUE : ZEL_FALSE;
}

// Only temporaries and predicates get PHIs. A function without a description lists its outputs in
// sOut; a described one has them in the fixed registers of its program, where each consecutive
// register has its own use record.
void AddExitPhisForOutputs(ZOR_STATE *psState, FUNC *psFunc, CODEBLOCK *psExit, ZEL_UINT32 uNewPredIdx)
{
	if (psFunc->pchDesc == NULL) {
		for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
			ZEL_UINT32 uType = psFunc->sOut.asArray[uOut].uType;
			if (uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE) {
				InfLoop_AddExitPhi(psState, &psFunc->sOut.asArrayUseDef[uOut], psExit, uNewPredIdx);
			}
		}
		return;
	}
	ZOR_ASSERT_TEXT(psFunc->eProgram < ZOR_PROGRAM_COUNT, "eProgram < ARRAY_SIZE(psState->apsProgram)");
	FIXED_REG_LIST *psList = psState->apsProgram[psFunc->eProgram];
	if (psList == NULL) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT ||
		    (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP && psFixedReg->uVRegType != ZOR_REGTYPE_PREDICATE)) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			InfLoop_AddExitPhi(psState, &psFixedReg->asVRegUseDef[uReg], psExit, uNewPredIdx);
		}
	}
}

// Gives block B, whose every edge returns into its own loop, an edge to the exit.
void AddInfiniteLoopExit(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock)
{
	// The block is about to get a conditional branch, which a block with a call must not have. The
	// split puts the call in a block of its own that runs on into the now empty psBlock.
	if (IsCall(psState, psBlock, NULL)) {
		CODEBLOCK *psCallBlock = SplitBlock(psState, psBlock, SPLIT_POS_END, NULL);
		SetBlockUnconditional(psState, psCallBlock, psBlock);
	}
	ZOR_ASSERT(psBlock->uNumSuccs >= 1);
	CODEBLOCK *psNew;
	CODEBLOCK *psTarget;
	// The split-off block takes the code and becomes the one that branches, while psBlock keeps
	// its old outgoing edges. PHIs in its successors therefore keep their argument positions, and
	// a block with several successors needs no third kind of branch.
	if (psBlock->uNumSuccs > 1 || HasPhis(psBlock->asSuccs[0].psDest)) {
		ZOR_ASSERT(!IsCall(psState, psBlock, NULL));
		CODEBLOCK *psSplitBlock = SplitBlock(psState, psBlock, SPLIT_POS_END, NULL);
		SetBlockUnconditional(psState, psSplitBlock, psBlock);
		ZOR_ASSERT(psSplitBlock->eType == CBTYPE_UNCOND);
		ZOR_ASSERT(psSplitBlock->uNumSuccs == 1);
		psNew = psSplitBlock;
		psTarget = psBlock;
	} else {
		ZOR_ASSERT(psBlock->eType == CBTYPE_UNCOND);
		psNew = psBlock;
		psTarget = psBlock->asSuccs[0].psDest;
	}

	CODEBLOCK *psExit = psCfg->psExit;
	// Old exit code moves into a block in front, leaving an empty exit with that block as its only
	// predecessor. The new edge makes two. A second infinite loop finds the exit occupied and
	// splits again, so the count is two once more.
	if (psExit->uInstCount > 0 || psExit->uNumPreds > 0) {
		CODEBLOCK *psOldExitCode = SplitBlock(psState, psExit, SPLIT_POS_END, NULL);
		SetBlockUnconditional(psState, psOldExitCode, psExit);
		ZOR_ASSERT(psExit->uInstCount == 0);
	}
	// The predicate is never set: the loop runs on as before, but now the
	// exit post-dominates it.
	SetBlockConditionalEx(psState, psNew, ZOR_REGTYPE_IFEXITPRED, 0, psExit, psTarget, ZEL_TRUE, ZEL_FALSE);

	// With a single predecessor there is no other path to join, and the outputs need no PHI. The
	// position of the new edge comes from successor 0, which is the exit.
	if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 && psExit->uNumPreds == 2) {
		ZEL_UINT32 uNewPredIdx = psNew->asSuccs[0].uDestIdx;
		AddExitPhisForOutputs(psState, psCfg->psFunc, psExit, uNewPredIdx);
	}
}

void AddInfiniteLoopExits(ZOR_STATE *psState, CFG *psCfg)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_BOOL bLoopHeadersDone = ZEL_FALSE;
	ZEL_BOOL bChanged = ZEL_FALSE;
	// Blocks made here go to the end of the array and are not visited.
	for (ZEL_UINT32 uPos = 0; uPos < uNumBlocks; uPos++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uPos];
		// Post-dominator parents come from the state CleanupCfg has just brought up to date. A
		// block with a parent already has a path to the end and needs nothing.
		if (psBlock->eType == CBTYPE_EXIT || psBlock->eType == CBTYPE_NORETURN ||
		    psBlock->sPostDomNode.psParent != NULL) {
			continue;
		}
		if (!bLoopHeadersDone) {
			CalcLoopHeaders(psState, psCfg);
			bLoopHeadersDone = ZEL_TRUE;
		}
		ZEL_BOOL bAllInLoop = ZEL_TRUE;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			// One successor whose loop does not contain this block is enough to leave it alone;
			// the extra edge belongs on a block whose edges all lead back.
			if (!BlockInLoop(psBlock, psBlock->asSuccs[uSucc].psDest)) {
				bAllInLoop = ZEL_FALSE;
				break;
			}
		}
		if (!bAllInLoop) {
			continue;
		}
		AddInfiniteLoopExit(psState, psCfg, psBlock);
		bChanged = ZEL_TRUE;
	}
	if (bChanged) {
		CalcDominators(psState, psCfg);
	}
}

} // namespace

ZEL_BOOL CleanupCfg(ZOR_STATE *psState, CFG *psCfg, SIMPLIFY_WORKLIST *psSimplifyList,
                    struct PROGRAM_LIVENESS_TAG *psLiveData)
{
	if (psCfg->uNumBlocks > 1) {
		RemoveUnreachableBlocks(psState, psCfg, psSimplifyList);
	}

	ZEL_BOOL bMerged = ZEL_FALSE;
	// A merge can make another possible in a block already passed, so rounds repeat until one
	// leaves both flags clear.
	do {
		psCfg->bChanged = ZEL_FALSE;
		psCfg->bBlockEmptied = ZEL_FALSE;
		if (MergeRound(psState, psCfg, psLiveData)) {
			bMerged = ZEL_TRUE;
		}
	} while (psCfg->bChanged || psCfg->bBlockEmptied);

	FUNC *psFunc = psCfg->psFunc;
	// Without instructions and outputs a call has no effect. If the function goes with its last
	// call, psCfg went too, hence the immediate return.
	if (psCfg->uNumBlocks == 1 && IsEmptyBlock(psCfg->apsAllBlocks[0]) && psFunc->sOut.uCount == 0) {
		if (RemoveCallsOfEmptyFunc(psState, psCfg)) {
			return ZEL_TRUE;
		}
	}

	ClearAfterCleanup(psState, psCfg);
	if (psCfg->bCheckInfiniteLoops && (psState->uFlags & ZOR_FLAGS_EXECUTION_PREDICATED) == 0) {
		AddInfiniteLoopExits(psState, psCfg);
	}
	psCfg->bCheckInfiniteLoops = ZEL_FALSE;
	psCfg->bChanged = ZEL_FALSE;
	psCfg->bBlockEmptied = ZEL_FALSE;
	return bMerged;
}

void CleanupAllCfgsEx(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psNext) {
		// The clean-up can free the function it cleans.
		psNext = psEntry->psNext;
		CleanupCfg(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg, psSimplifyList, NULL);
	}
}

void CleanupAllCfgs(ZOR_STATE *psState)
{
	CleanupAllCfgsEx(psState, NULL);
}

// Positions are indices into asPreds. If predecessor 0 is outside and 1 is the back edge, the
// result is 1 and auPredIdx[0] is 0. A NULL array just counts; otherwise it needs room for every
// entry found.
ZEL_UINT32 GetLoopEntryPredecessors(ZOR_STATE *psState, const CODEBLOCK *psHeader, ZEL_UINT32 *auPredIdx)
{
	ZOR_ASSERT(IsLoopHeader(psState, psHeader));
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
		if (!BlockInLoop(psHeader->asPreds[uPred].psDest, psHeader)) {
			if (auPredIdx != NULL) {
				auPredIdx[uCount] = uPred;
			}
			uCount++;
		}
	}
	return uCount;
}

void InfLoop_AddExitPhi(ZOR_STATE *psState, USEDEF *psUse, CODEBLOCK *psExit, ZEL_UINT32 uNewPredIdx)
{
	ZOR_ASSERT(psExit->uNumPreds == 2);
	ZOR_ASSERT(uNewPredIdx < 2);
	ZOR_ASSERT(psUse->psUseDefChain != NULL && psUse->psUseDefChain->psRegister != NULL);
	// The original register is copied into an argument before the use is redirected, since the use
	// record leads to that register only until then.
	const VREGISTER *psOrigReg = psUse->psUseDefChain->psRegister;
	ARG sOrigArg;
	InitEmptyArg(&sOrigArg);
	sOrigArg.uType = psOrigReg->eType;
	sOrigArg.uNumber = psOrigReg->uNumber;
	ARG sNewArg;
	if (psOrigReg->eType == ZOR_REGTYPE_TEMP) {
		sNewArg = MakeNewTempArg(psState);
	} else {
		ZOR_ASSERT(psOrigReg->eType == ZOR_REGTYPE_PREDICATE);
		sNewArg = MakeNewPredicateArg(psState);
	}
	INST *psPhi = AllocateInst(psState, NULL);
	SetOpcode(psState, psPhi, IPHI);
	SetArgumentCount(psState, psPhi, 2);
	SetDestFromArg(psState, psPhi, 0, &sNewArg);
	// Two predecessors make the other position 1 - uNewPredIdx: for a new edge at 1, argument 0
	// carries the original value and argument 1 is uninitialised.
	SetSrc(psState, psPhi, uNewPredIdx, ZOR_REGTYPE_UNINITIALIZED, 0);
	SetSrcFromArg(psState, psPhi, 1 - uNewPredIdx, &sOrigArg);
	AppendInst(psState, psExit, psPhi);
	// Redirecting comes last: psUse now reads the PHI's result, while the PHI's own argument still
	// reads the original register.
	UseDefReplaceUse(psState, psUse, &sNewArg);
}
