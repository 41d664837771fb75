/*
 * Shrinks the if regions of a lowered function in three passes that ExecPredFoldCndEnds runs in
 * order. The first collects the ICNDEND instructions and, where a region is just a jump, either
 * moves the if's test onto that jump or drops a jump that changes nothing. The other two keep the
 * ifs and gather counter steps: ends that follow one another become ICNDEND_NOEMIT with step 0,
 * and a later end takes the combined step. Both walk the blocks with an EXECPRED_ITER and stack
 * one static flag per open if, so that each end finds the flag of its own start.
 */
#include "execpred/cnd_fold.h"

#include "data/stack.h"
#include "execpred/exec_mask.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"

// ---------------------------------------------------------------------------
// Ifs whose then or else region is one jump.

// Serialisation leaves empty join blocks between region ends and in front
// of regions; they run nothing and change no counter, so the walks here look
// through them.
static ZEL_BOOL IsEmptyJoin(const CODEBLOCK *psBlock)
{
	return (GetFirstInst(psBlock) == nullptr && psBlock->eType == CBTYPE_UNCOND && psBlock->uNumSuccs == 1U)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Returns the first block from psBlock on that is not an empty join, which can be psBlock itself.
// The path must contain such a block, as the walk has no step limit.
static CODEBLOCK *SkipEmptyJoins(CODEBLOCK *psBlock)
{
	while (IsEmptyJoin(psBlock)) {
		psBlock = psBlock->asSuccs[0].psDest;
	}
	return psBlock;
}

// Zero arguments mean that the jump has no test yet, so each instance reaching it takes it. A jump
// that MakeJumpConditional has already given a test has two arguments and is refused.
static ZEL_BOOL IsArgLessJump(const CODEBLOCK *psBlock)
{
	const INST *psInst = GetFirstInst(psBlock);
	if (psInst == nullptr) {
		return ZEL_FALSE;
	}
	if (psInst->eOpcode != IBREAK && psInst->eOpcode != ICONTINUE && psInst->eOpcode != IRETURN) {
		return ZEL_FALSE;
	}
	return GetArgumentCount(psInst) == 0U ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsImmediate(const ARG *psArg, ZEL_UINT32 uValue)
{
	return (psArg->uType == ZOR_REGTYPE_IMMEDIATE && psArg->uNumber == uValue) ? ZEL_TRUE : ZEL_FALSE;
}

// Needs a block that starts with a jump. A return goes to the graph's exit whatever the block's
// successors are; breaks and continues use successor 1, successor 0 being the fall-through.
static CODEBLOCK *JumpTarget(const CODEBLOCK *psJumpBlock)
{
	if (GetFirstInst(psJumpBlock)->eOpcode == IRETURN) {
		return psJumpBlock->psOwner->psExit;
	}
	return psJumpBlock->asSuccs[1].psDest;
}

// The jump takes the if's test: it is taken by the instances for which
// (predicate == sense) fails, as every conditional jump is.
static void MakeJumpConditional(ZOR_STATE *psState, INST *psJump, const ARG *psPred, ZEL_UINT32 uSense,
                                ZEL_BOOL bStatic)
{
	// With sense 0 the instances whose predicate is true take the jump, with sense 1 those whose
	// predicate is false.
	SetArgumentCount(psState, psJump, 2U);
	SetSrcFromArg(psState, psJump, 0, psPred);
	SetSrc(psState, psJump, 1, ZOR_REGTYPE_IMMEDIATE, uSense);
	psJump->u.psEPJump->bStatic = bStatic ? 1U : 0U;
}

// Handles an if whose else region is one jump. All conditions are tested before anything changes,
// so ZEL_FALSE leaves the graph as it was and FoldThenJump can still try.
static ZEL_BOOL FoldElseJump(ZOR_STATE *psState, INST *psCndEndInst, CODEBLOCK *psEndBlock, CODEBLOCK *psElseBlock,
                             CODEBLOCK *psStBlock)
{
	if (psElseBlock == nullptr || psElseBlock->uNumSuccs != 2U) {
		return ZEL_FALSE;
	}
	INST *psElseInst = GetFirstInst(psElseBlock);
	if (!IsImmediate(&psElseInst->asArg[1], 0U) || psElseInst->asArg[2].uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZEL_FALSE;
	}
	// Empty joins may sit in front of the jump and behind it, so both stretches are looked
	// through. The fall-through must then arrive at the block the else skips to; otherwise more
	// code lies behind the jump.
	CODEBLOCK *psJumpBlock = SkipEmptyJoins(psElseBlock->asSuccs[0].psDest);
	if (!IsArgLessJump(psJumpBlock) || psJumpBlock->uNumSuccs != 2U ||
	    SkipEmptyJoins(psJumpBlock->asSuccs[0].psDest) != psElseBlock->asSuccs[1].psDest) {
		return ZEL_FALSE;
	}
	INST *psStInst = GetFirstInst(psStBlock);
	if (psStInst == nullptr || psStInst->eOpcode != ICNDST || psStInst->asArg[1].uType != ZOR_REGTYPE_PREDICATE ||
	    UseDefGetDefInst(psState, ZOR_REGTYPE_PREDICATE, psStInst->asArg[1].uNumber, nullptr) == nullptr) {
		return ZEL_FALSE;
	}
	INST *psJump = GetFirstInst(psJumpBlock);
	CODEBLOCK *psTarget = JumpTarget(psJumpBlock);
	// Where instances go on once the if is over. A jump to this block achieves nothing that the
	// end does not; an end without successors stands in for it.
	CODEBLOCK *psBehind = psEndBlock->uNumSuccs > 0U ? psEndBlock->asSuccs[0].psDest : psEndBlock;
	CODEBLOCK *psThen = psStBlock->asSuccs[0].psDest;
	if (psElseInst->asArg[2].uNumber == 1U && psTarget != psBehind) {
		// The else region runs exactly for the instances that the start
		// disables: they take the jump from the head, the rest run the then
		// region unguarded.
		ZOR_ASSERT(psStInst->asArg[2].uType == ZOR_REGTYPE_IMMEDIATE);
		// The sense is flipped because the jump serves the other side of the if. With a start
		// sense of 1 the else instances have a true predicate; the jump gets sense 0, (true == 0)
		// fails, and so those instances take it.
		const ARG sPred = psStInst->asArg[1];
		MakeJumpConditional(psState, psJump, &sPred, psStInst->asArg[2].uNumber != 1U ? 1U : 0U,
		                    psStBlock->bStatic);
		ZOR_ASSERT(psCndEndInst != NULL);
		RemoveAndFreeInst(psState, psStInst);
		RemoveAndFreeInst(psState, psElseInst);
		RemoveAndFreeInst(psState, psCndEndInst);
		// The jump is unlinked without being freed, because the start block takes it over. The
		// jump block keeps its successors for now, as the edge to the target is still read from it
		// below.
		RemoveInst(psState, psJumpBlock, psJump);
		AppendInst(psState, psStBlock, psJump);
		if (psJumpBlock->eType == CBTYPE_UNCOND) {
			SetBlockUnconditional(psState, psStBlock, psThen);
		} else {
			ZOR_ASSERT(psJumpBlock->eType == CBTYPE_COND &&
			           psJumpBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_EXECPRED);
			SetBlockExecPredCond(psState, psStBlock, psThen, psJumpBlock->asSuccs[1].psDest, psJumpBlock->bStatic);
		}
	} else {
		// The else region never runs, or its jump lands where the if ends
		// anyway: what is left is an if without else.
		RemoveAndFreeInst(psState, psElseInst);
		RemoveAndFreeInst(psState, psJump);
		// The start instruction stays, but its skip edge now goes straight to the end, since no
		// ICNDEF is left to switch instances.
		SetBlockExecPredCond(psState, psStBlock, psThen, psEndBlock, psStBlock->bStatic);
	}
	// Both emptied blocks stay as plain links, because the then region can still lead through them
	// to the end.
	SetBlockUnconditional(psState, psElseBlock, psElseBlock->asSuccs[0].psDest);
	SetBlockUnconditional(psState, psJumpBlock, psEndBlock);
	return ZEL_TRUE;
}

// Handles an if whose then region is one jump. Instances that enter the region leave by the jump,
// so those still running behind it belong to the else side, and the else and end instructions can
// go with the start. Here the jump must follow the start directly, without empty joins.
static void FoldThenJump(ZOR_STATE *psState, INST *psCndEndInst, CODEBLOCK *psStBlock)
{
	INST *psStInst = GetFirstInst(psStBlock);
	if (psStInst == nullptr || psStInst->eOpcode != ICNDST || psStInst->asArg[1].uType != ZOR_REGTYPE_PREDICATE ||
	    psStInst->asArg[2].uType != ZOR_REGTYPE_IMMEDIATE || psStBlock->uNumSuccs != 2U) {
		return;
	}
	CODEBLOCK *psJumpBlock = psStBlock->asSuccs[0].psDest;
	CODEBLOCK *psSkip = psStBlock->asSuccs[1].psDest;
	if (!IsArgLessJump(psJumpBlock) || psJumpBlock->uNumSuccs < 1U || psJumpBlock->asSuccs[0].psDest != psSkip) {
		return;
	}
	INST *psSkipInst = GetFirstInst(psSkip);
	if (psSkipInst == nullptr) {
		return;
	}
	if (psSkipInst->eOpcode == ICNDEF) {
		if (!IsImmediate(&psSkipInst->asArg[1], 0U) || !IsImmediate(&psSkipInst->asArg[2], 1U)) {
			return;
		}
	} else if (psSkipInst->eOpcode != ICNDEND) {
		return;
	}
	// Copied out first, because the start is freed before the jump receives its test. The sense is
	// kept this time: with a start sense of 1 the then instances have a false predicate, (false ==
	// 1) fails, and the same instances take the jump.
	const ARG sPred = psStInst->asArg[1];
	const ZEL_UINT32 uSense = psStInst->asArg[2].uNumber != 0U ? 1U : 0U;
	const ZEL_BOOL bStatic = psStBlock->bStatic;
	RemoveAndFreeInst(psState, psStInst);
	SetBlockUnconditional(psState, psStBlock, psJumpBlock);
	// Without an else the skip target holds an ICNDEND, which must not be freed here, as the end
	// is removed below in either case.
	if (psSkipInst->eOpcode == ICNDEF) {
		ZOR_ASSERT(psSkip->uNumSuccs == 2);
		RemoveAndFreeInst(psState, psSkipInst);
		SetBlockUnconditional(psState, psSkip, psSkip->asSuccs[0].psDest);
	}
	ZOR_ASSERT(psCndEndInst->eOpcode == ICNDEND);
	RemoveAndFreeInst(psState, psCndEndInst);
	MakeJumpConditional(psState, GetFirstInst(psJumpBlock), &sPred, uSense, bStatic);
}

void FoldSerialJump(ZOR_STATE *psState, INST *psCndEndInst)
{
	if (GetInstFlag(psCndEndInst, INST_NOEMIT)) {
		return;
	}
	CODEBLOCK *psEndBlock = psCndEndInst->psBlock;
	CODEBLOCK *psElseBlock = nullptr;
	CODEBLOCK *psStBlock = nullptr;
	FindIfHeadBlocks(psState, psEndBlock, &psElseBlock, &psStBlock);
	// A successful else fold may have freed psCndEndInst, so the then fold runs only after the
	// else fold has declined.
	if (!FoldElseJump(psState, psCndEndInst, psEndBlock, psElseBlock, psStBlock)) {
		FoldThenJump(psState, psCndEndInst, psStBlock);
	}
}

static void FoldSerialJumps(ZOR_STATE *psState, CFG *psCfg)
{
	// Collected first: a fold frees only its own if's instructions, so the
	// other ends stay valid while the blocks change.
	ZOR_STACK *psEnds = ZorStackCreate(psState, sizeof(INST *));
	// Blocks are pushed from the highest index down, so the ends of the lowest-numbered blocks are
	// popped first. With three blocks the pushes run 2, 1, 0 and the pops begin with block 0.
	for (ZEL_UINT32 uBlock = psCfg->uNumBlocks; uBlock-- > 0U;) {
		for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == ICNDEND) {
				ZorStackPush(psState, psEnds, &psInst);
			}
		}
	}
	while (!ZorStackEmpty(psEnds)) {
		INST *psEnd = *static_cast<INST **>(ZorStackTop(psEnds));
		ZorStackPop(psState, psEnds);
		FoldSerialJump(psState, psEnd);
	}
	ZorStackDelete(psState, psEnds);
}

// ---------------------------------------------------------------------------
// Ends that step the counter together.

static const ARG *EndAdjust(ZOR_STATE *psState, const INST *psInst)
{
	// An end keeps its counter step in argument 1, a start in argument 3.
	const ARG *psAdjustSrc = &psInst->asArg[1];
	ZOR_ASSERT(psAdjustSrc->uType == ZOR_REGTYPE_IMMEDIATE);
	return psAdjustSrc;
}

// The instruction stays as a marker of where its if closes: MergeAdjacentEnds still pops a static
// flag for it, while FoldSerialJump passes over it because of INST_NOEMIT.
static void MakeNoEmitEnd(ZOR_STATE *psState, INST *psInst)
{
	ModifyOpcode(psState, psInst, ICNDEND_NOEMIT);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0U);
	SetInstFlag(psInst, INST_NOEMIT, ZEL_TRUE);
}

// Rewrites a nest that ScanNest found complete, emptying psStarts on the way. At depth 3 the first
// two ends become ICNDEND_NOEMIT, the last end and the outermost start step by 3, and the two
// inner starts keep step 1 with a source limit of 2. The ends and starts must still step by 1 and
// the starts must have no limit, so a nest can be merged just once.
static void MergeNest(ZOR_STATE *psState, CODEBLOCK *psFirstEnd, CODEBLOCK *psLastEnd, ZOR_STACK *psStarts,
                      ZEL_UINT32 uDepth)
{
	CODEBLOCK *psEndifBlock = psFirstEnd;
	for (;;) {
		if (IsEmptyJoin(psEndifBlock)) {
			ZOR_ASSERT(psEndifBlock->uNumSuccs == 1);
			psEndifBlock = psEndifBlock->asSuccs[0].psDest;
			continue;
		}
		INST *psCNDENDInst = GetFirstInst(psEndifBlock);
		ZOR_ASSERT(psCNDENDInst != NULL);
		ZOR_ASSERT(psCNDENDInst->eOpcode == ICNDEND);
		const ARG *psAdjustSrc = EndAdjust(psState, psCNDENDInst);
		ZOR_ASSERT(psAdjustSrc->uNumber == 1);
		if (psEndifBlock == psLastEnd) {
			SetSrc(psState, psCNDENDInst, 1, ZOR_REGTYPE_IMMEDIATE, uDepth);
			break;
		}
		MakeNoEmitEnd(psState, psCNDENDInst);
		ZOR_ASSERT(psEndifBlock->uNumSuccs == 1);
		psEndifBlock = psEndifBlock->asSuccs[0].psDest;
	}
	// The stack holds the starts innermost first; the bottom one is the
	// outermost.
	while (!ZorStackEmpty(psStarts)) {
		INST *psInst = *static_cast<INST **>(ZorStackTop(psStarts));
		ZorStackPop(psState, psStarts);
		const ARG *psAdjustSrc = &psInst->asArg[3];
		ZOR_ASSERT(psAdjustSrc->uType == ZOR_REGTYPE_IMMEDIATE);
		ZOR_ASSERT(psAdjustSrc->uNumber == 1);
		CND_PARAMS *psCnd = psInst->u.psCnd;
		ZOR_ASSERT(!psCnd->bSrcLimitSet);
		// Tested after the pop, so an empty stack means that the start just taken is the
		// outermost.
		if (ZorStackEmpty(psStarts)) {
			SetSrc(psState, psInst, 3, ZOR_REGTYPE_IMMEDIATE, uDepth);
		} else {
			psCnd->bSrcLimitSet = 1U;
			psCnd->uSrcLimit = uDepth - 1U;
		}
	}
}

// Scans the nest opened by the dynamic ICNDST the iterator is on. Returns
// whether the iterator is on the nest's last end (the caller moves past it);
// otherwise it is on the block at which the scan gave up, which the caller
// looks at afresh. The walk never goes back, so the whole pass is linear.
static ZEL_BOOL ScanNest(ZOR_STATE *psState, EXECPRED_ITER *psIter, ZOR_STACK *psStaticIf, ZOR_STACK *psStarts)
{
	// uIfCount is the number of dynamic ifs open now and uMaxDepth its peak. Starts are refused
	// once an end was seen, so a nest that gets through is a single chain and its peak equals the
	// number of entries on psStarts.
	ZEL_UINT32 uIfCount = 0;
	ZEL_UINT32 uMaxDepth = 0;
	ZEL_UINT32 uEndCount = 0;
	CODEBLOCK *psFirstEnd = nullptr;
	for (;;) {
		CODEBLOCK *psBlock = psIter->psBlock;
		switch (psIter->eKind) {
		case EXECPRED_ITER_CNDST: {
			INST *psInst = GetFirstInst(psBlock);
			// The caller enters on a start without a source limit and no end has been seen yet, so
			// the first turn cannot give up here. The iterator therefore moves at least one block
			// per scan, which keeps the caller's loop advancing.
			if (psFirstEnd != nullptr || psInst->u.psCnd->bSrcLimitSet) {
				return ZEL_FALSE;
			}
			// Static ifs get a flag too, so that their ends pop the right entry, but they do not
			// add to the depth.
			const ZEL_UINT32 bStatic = psBlock->bStatic ? 1U : 0U;
			ZorStackPush(psState, psStaticIf, &bStatic);
			if (!bStatic) {
				ZorStackPush(psState, psStarts, &psInst);
				uIfCount++;
				uMaxDepth = uIfCount > uMaxDepth ? uIfCount : uMaxDepth;
			}
			break;
		}
		case EXECPRED_ITER_CNDEF:
			// With one dynamic if open, the else may be that of the outermost if, which has to be
			// without one. Deeper elses are accepted until the first end.
			if (psFirstEnd != nullptr || uIfCount == 1U) {
				return ZEL_FALSE;
			}
			break;
		case EXECPRED_ITER_CNDEND: {
			const ZEL_UINT32 *psStackTop =
			    ZorStackEmpty(psStaticIf) ? nullptr : static_cast<const ZEL_UINT32 *>(ZorStackTop(psStaticIf));
			ZOR_ASSERT(psStackTop != NULL);
			const ZEL_UINT32 bStatic = *psStackTop;
			ZorStackPop(psState, psStaticIf);
			if (!bStatic) {
				uIfCount--;
				uEndCount++;
				if (psFirstEnd == nullptr) {
					psFirstEnd = psBlock;
				}
			}
			if (uIfCount == 0U) {
				ZOR_ASSERT(ZorStackEmpty(psStaticIf));
				// A lone end has nothing to share a step with, and a depth above the limit does
				// not fit into one step. Such a nest is left as it is but still counts as closed.
				if (uMaxDepth <= DVQ_ZORINST_COND_MAXIMUM_ADJUST_VALUE && uEndCount > 1U) {
					MergeNest(psState, psFirstEnd, psBlock, psStarts, uMaxDepth);
				}
				return ZEL_TRUE;
			}
			break;
		}
		case EXECPRED_ITER_OTHER:
			// Once an end was seen, nothing may run before the last one, because the step of the
			// earlier ends is delayed until there. Ahead of the first end ordinary code is fine,
			// but a call stops the scan anywhere.
			if ((psFirstEnd != nullptr && !IsEmptyJoin(psBlock)) || IsCall(psState, psBlock, nullptr)) {
				return ZEL_FALSE;
			}
			break;
		case EXECPRED_ITER_END: ZOR_ASSERT(uIfCount == 0); return ZEL_FALSE;
		default: return ZEL_FALSE;
		}
		ExecPredIterVisit(psState, psIter, psIter->psNext);
	}
}

static void ClearStack(ZOR_STATE *psState, ZOR_STACK *psStack)
{
	while (!ZorStackEmpty(psStack)) {
		ZorStackPop(psState, psStack);
	}
}

void MergeStaticNestEnds(ZOR_STATE *psState, CFG *psCfg)
{
	ZOR_STACK *psStaticIf = ZorStackCreate(psState, sizeof(ZEL_UINT32));
	ZOR_STACK *psStarts = ZorStackCreate(psState, sizeof(INST *));
	EXECPRED_ITER sIter;
	ExecPredIterInit(&sIter, nullptr);
	ExecPredIterVisit(psState, &sIter, psCfg->psEntry);
	while (sIter.eKind != EXECPRED_ITER_END) {
		if (sIter.eKind == EXECPRED_ITER_CNDST && !sIter.psBlock->bStatic &&
		    !GetFirstInst(sIter.psBlock)->u.psCnd->bSrcLimitSet) {
			const ZEL_BOOL bClosed = ScanNest(psState, &sIter, psStaticIf, psStarts);
			// A scan that gave up leaves flags and starts behind, which must not leak into the
			// next nest.
			ClearStack(psState, psStaticIf);
			ClearStack(psState, psStarts);
			// The block at which the scan gave up may open a nest itself. With ifs B and C
			// directly in sequence inside A, the scan of A stops at C, and C is then scanned on
			// its own.
			if (!bClosed) {
				continue;
			}
		}
		ExecPredIterVisit(psState, &sIter, sIter.psNext);
	}
	ExecPredIterFinish(psState, &sIter);
	ZorStackDelete(psState, psStarts);
	ZorStackDelete(psState, psStaticIf);
}

// Pending ends, most recent on top, fold into psOuter while the summed step
// stays encodable.
static void FoldPendingEnds(ZOR_STATE *psState, INST *psOuter, ZOR_STACK *psPending)
{
	while (!ZorStackEmpty(psPending)) {
		INST *psSub = *static_cast<INST **>(ZorStackTop(psPending));
		const ARG *psSubAdjustSrc = &psSub->asArg[1];
		ZOR_ASSERT(psSubAdjustSrc->uType == ZOR_REGTYPE_IMMEDIATE);
		ZOR_ASSERT(psSubAdjustSrc->uNumber <= DVQ_ZORINST_COND_MAXIMUM_ADJUST_VALUE);
		const ARG *psAdjustSrc = EndAdjust(psState, psOuter);
		ZOR_ASSERT(psAdjustSrc->uNumber <= DVQ_ZORINST_COND_MAXIMUM_ADJUST_VALUE);
		const ZEL_UINT32 uSum = psSubAdjustSrc->uNumber + psAdjustSrc->uNumber;
		// With a limit of 6, an outer step of 2 absorbs a pending 3 and becomes 5; a further
		// pending 2 would make 7 and stops the loop. Ends that are not absorbed keep their own
		// step.
		if (uSum > DVQ_ZORINST_COND_MAXIMUM_ADJUST_VALUE) {
			break;
		}
		SetSrc(psState, psOuter, 1, ZOR_REGTYPE_IMMEDIATE, uSum);
		MakeNoEmitEnd(psState, psSub);
		ZorStackPop(psState, psPending);
	}
	ClearStack(psState, psPending);
}

// psPending holds inner dynamic ends with nothing but empty joins or further ends behind them;
// other blocks clear it, since a step must not be delayed past running code. Ifs inside loops and
// switches are not tracked, so the flags and uIfNestCount describe only ifs outside them.
void MergeAdjacentEnds(ZOR_STATE *psState, CFG *psCfg)
{
	ZOR_STACK *psStaticIf = ZorStackCreate(psState, sizeof(ZEL_UINT32));
	ZOR_STACK *psPending = ZorStackCreate(psState, sizeof(INST *));
	ZEL_UINT32 uNonIfNestCount = 0;
	ZEL_UINT32 uIfNestCount = 0;
	EXECPRED_ITER sIter;
	ExecPredIterInit(&sIter, nullptr);
	ExecPredIterVisit(psState, &sIter, psCfg->psEntry);
	while (sIter.eKind != EXECPRED_ITER_END && sIter.eKind != EXECPRED_ITER_RETURN) {
		CODEBLOCK *psBlock = sIter.psBlock;
		switch (sIter.eKind) {
		case EXECPRED_ITER_CNDSTSWITCH:
		case EXECPRED_ITER_CNDSTLOOP:
			uNonIfNestCount++;
			ClearStack(psState, psPending);
			break;
		case EXECPRED_ITER_CNDENDSWITCH:
		case EXECPRED_ITER_CNDLT:
			ZOR_ASSERT(uNonIfNestCount > 0);
			uNonIfNestCount--;
			ClearStack(psState, psPending);
			break;
		case EXECPRED_ITER_CNDST:
			if (uNonIfNestCount == 0U) {
				const ZEL_UINT32 bStatic = psBlock->bStatic ? 1U : 0U;
				ZorStackPush(psState, psStaticIf, &bStatic);
				uIfNestCount++;
			}
			ClearStack(psState, psPending);
			break;
		case EXECPRED_ITER_CNDEND:
			if (uNonIfNestCount == 0U) {
				INST *psInst = GetFirstInst(psBlock);
				const ZEL_UINT32 *pbIfWasStatic = ZorStackEmpty(psStaticIf)
				                                      ? nullptr
				                                      : static_cast<const ZEL_UINT32 *>(ZorStackTop(psStaticIf));
				ZOR_ASSERT(pbIfWasStatic != NULL);
				const ZEL_UINT32 bStatic = *pbIfWasStatic;
				ZorStackPop(psState, psStaticIf);
				ZOR_ASSERT(uIfNestCount > 0);
				// A static end, or one that has already lost its step, breaks the run.
				// uIfNestCount still includes the if being closed, so 1 means the outermost, which
				// absorbs the run; deeper ends wait on the stack.
				if (bStatic || psInst->eOpcode == ICNDEND_NOEMIT) {
					ClearStack(psState, psPending);
				} else if (uIfNestCount == 1U) {
					FoldPendingEnds(psState, psInst, psPending);
				} else {
					ZorStackPush(psState, psPending, &psInst);
				}
				uIfNestCount--;
			}
			break;
		default:
			// An else block carries an instruction, so it breaks the run just as ordinary code
			// does.
			if (!IsEmptyJoin(psBlock)) {
				ClearStack(psState, psPending);
			}
			break;
		}
		ExecPredIterVisit(psState, &sIter, sIter.psNext);
	}
	ExecPredIterFinish(psState, &sIter);
	ZorStackDelete(psState, psPending);
	ZorStackDelete(psState, psStaticIf);
}

// The order matters. Folding jumps removes starts and ends in pairs, which fits while each if
// still has a step of its own. MergeNest asserts a step of 1 on the ends it touches, so it has to
// run before MergeAdjacentEnds writes larger sums.
void ExecPredFoldCndEnds(ZOR_STATE *psState, FUNC *psFunc)
{
	FoldSerialJumps(psState, &psFunc->sCfg);
	MergeStaticNestEnds(psState, &psFunc->sCfg);
	if (psFunc->pchDesc != nullptr) {
		MergeAdjacentEnds(psState, &psFunc->sCfg);
	}
}
