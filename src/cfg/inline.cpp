// Function inlining.
//
// A round keeps one record per function and one per call; call sites wait on
// a list sorted by cost and are inlined cheapest first while the program
// stays within the instruction budget. Calls inside an inlined body become
// sites of the caller in the same round.
#include "cfg/inline.h"

#include <cmath>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cfg_copy.h"
#include "cfg/cleanup.h"
#include "cfg/dce.h"
#include "cfg/dominators.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_types.h"
#include "data/tree_map.h"
#include "ir/operand.h"

namespace {

// One row of tuning values for a strategy. SetInliningPreset copies it field by field into
// INLINING_PARAMS, so auLimits is purely positional: compute limit, small limit, small limit with
// arguments, tiny limit, tiny limit less constants.
typedef struct INLINING_PRESET_TAG {
	ZEL_UINT32 auLimits[5];
	ZEL_UINT32 uBudgetPercent;
	ZEL_UINT32 uInstBudget;
	ZEL_FLOAT fLoopFactor;
	ZEL_FLOAT fMinFrequency;
	ZEL_UINT32 uMinMergeable;
	ZEL_UINT32 uFreeCost;
	ZEL_UINT32 uMaxCost;
} INLINING_PRESET;

// Short form that keeps the table below readable. As uInstBudget it means that no budget applies,
// which is how NextSiteToInline reads it.
constexpr ZEL_UINT32 U = ZOR_UNDEF;

// Rows are looked up by the numeric strategy value, so their order has to follow the strategy
// enum. Inserting a strategy in the middle of the enum means inserting a row at the same place
// here.
constexpr INLINING_PRESET g_asInliningPresets[TALVERN_INLINING_STRATEGY_COUNT] = {
    {{U, U, U, U, U}, 200, 1000, 4.0f, 0.125f, 1, 5, 40},
    {{0, 0, 0, 0, 0}, U, U, 4.0f, 0.0f, 0, 0, 0},
    {{U, U, U, U, U}, U, U, 4.0f, 0.0f, 0, 0, 0},
    {{25, 15, 25, 20, 10}, U, U, 4.0f, 0.0f, 0, 0, 0},
};

ZEL_UINT32 U32Size(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 uElem)
{
	return ZorArraySize(psState, uCount, uElem);
}

// Sums the counts stored on the blocks. This gives the starting value of a record; InlineCallSite
// then keeps the record's count up to date by arithmetic instead of counting again.
ZEL_UINT32 CfgInstCount(const CFG *psCfg)
{
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		uCount += psCfg->apsAllBlocks[uBlock]->uInstCount;
	}
	return uCount;
}

ZEL_BOOL IsCallBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	return IsCall(psState, psBlock, NULL);
}

// From the entry through blocks of at most one successor and one predecessor
// to the exit.
ZEL_BOOL IsStraightLine(const CFG *psCfg)
{
	const CODEBLOCK *psBlock = psCfg->psEntry;
	// The step limit ends the walk in a ring of single-successor blocks that never meets the exit;
	// the answer is then FALSE, as it is for a function with no entry block.
	for (ZEL_UINT32 uSteps = 0; psBlock != NULL && uSteps <= psCfg->uNumBlocks; uSteps++) {
		if (psBlock == psCfg->psExit) {
			return ZEL_TRUE;
		}
		if (psBlock->uNumSuccs >= 2 || psBlock->uNumPreds >= 2 || psBlock->uNumSuccs == 0) {
			return ZEL_FALSE;
		}
		psBlock = psBlock->asSuccs[0].psDest;
		// This has to look at the next block before the loop comes round, because the exit test
		// stands first there and would accept an exit that several paths join.
		if (psBlock->uNumPreds >= 2) {
			return ZEL_FALSE;
		}
	}
	return ZEL_FALSE;
}

// Instructions of the straight chain that runs into psBlock (not counting psBlock).
ZEL_UINT32 ChainIntoBlock(ZOR_STATE *psState, const CFG *psCfg, const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uCount = 0;
	const CODEBLOCK *psCurr = psBlock;
	for (ZEL_UINT32 uSteps = 0; uSteps < psCfg->uNumBlocks; uSteps++) {
		// The walk stops at the entry because control also arrives there from outside, and at a
		// block with several predecessors because the code before it is then no single run. With
		// blocks of 3 and 4 instructions leading straight into the call block, the result is 7.
		if (psCurr == psCfg->psEntry || psCurr->uNumPreds != 1) {
			break;
		}
		const CODEBLOCK *psPred = psCurr->asPreds[0].psDest;
		if (IsCallBlock(psState, psPred) || psPred->uNumSuccs != 1) {
			break;
		}
		uCount += psPred->uInstCount;
		psCurr = psPred;
	}
	return uCount;
}

// Instructions of the straight chain that runs out of psBlock (not counting psBlock).
ZEL_UINT32 ChainOutOfBlock(ZOR_STATE *psState, const CFG *psCfg, const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uCount = 0;
	const CODEBLOCK *psCurr = psBlock;
	for (ZEL_UINT32 uSteps = 0; uSteps < psCfg->uNumBlocks; uSteps++) {
		// An entry block with predecessors is reached both from the function's start and from a
		// jump back, so it can't begin a run. The exit ends one because control leaves the
		// function there.
		if (psCurr == psCfg->psExit || (psCurr == psCfg->psEntry && psCurr->uNumPreds > 0) ||
		    psCurr->uNumSuccs != 1) {
			break;
		}
		const CODEBLOCK *psSucc = psCurr->asSuccs[0].psDest;
		if (IsCallBlock(psState, psSucc) || psSucc->uNumPreds != 1) {
			break;
		}
		uCount += psSucc->uInstCount;
		psCurr = psSucc;
	}
	return uCount;
}

// The instructions on both sides of the call that could join up with an inlined body. The call
// block itself counts for neither side.
ZEL_UINT32 CallerRun(ZOR_STATE *psState, const CODEBLOCK *psCallBlock)
{
	const CFG *psCfg = psCallBlock->psOwner;
	return ChainIntoBlock(psState, psCfg, psCallBlock) + ChainOutOfBlock(psState, psCfg, psCallBlock);
}

// The instructions at the two ends of the callee that could join up with the caller's code: the
// run that starts at the entry plus the run that ends at the exit. An end that is itself a call
// block adds nothing.
ZEL_UINT32 CalleeRun(ZOR_STATE *psState, const FUNC_INFO *psCallee)
{
	const CFG *psCfg = &psCallee->psFunc->sCfg;
	ZEL_UINT32 uRun = 0;
	const CODEBLOCK *psEntry = psCfg->psEntry;
	if (!IsCallBlock(psState, psEntry) && psEntry->uNumPreds == 0) {
		uRun += psEntry->uInstCount + ChainOutOfBlock(psState, psCfg, psEntry);
	}
	// In a straight-line callee the entry and the exit lie on the same chain, so adding the exit's
	// run as well could count the same blocks twice.
	if (!psCallee->bStraightLine) {
		const CODEBLOCK *psExit = psCfg->psExit;
		if (!IsCallBlock(psState, psExit)) {
			uRun += psExit->uInstCount + ChainIntoBlock(psState, psCfg, psExit);
		}
	}
	return uRun;
}

// Divides and drops the fraction: 10 by 4.0 gives 2. The result never reaches ZOR_UNDEF, because
// as a cost that value means the site is refused.
ZEL_UINT32 TruncDiv(ZEL_UINT32 uValue, ZEL_FLOAT fBy)
{
	ZEL_FLOAT fResult = static_cast<ZEL_FLOAT>(uValue) / fBy;
	// Written as a negated test so that a NaN, from 0 divided by 0, and an infinity take the
	// clamped path too. The constant rounds to 2 to the power 32 as a float, so whatever passes
	// fits the cast below.
	if (!(fResult < 4294967295.0f)) {
		return ZOR_UNDEF - 1U;
	}
	return static_cast<ZEL_UINT32>(fResult);
}

// Builds a record that is in no list yet. The zeroed links matter, since the IsCallSite tests read
// membership from them and the Add functions assert that no function is set. The caller has to
// link the record to both functions and then run Decide, because the cost starts out as refused.
CALL_SITE *NewCallSite(ZOR_STATE *psState, INLINING_INFO *psInfo, INST *psCallInst, ZEL_UINT32 uNumConstArgs,
                       ZEL_FLOAT fFrequency)
{
	CALL_SITE *psNewCallSiteInfo = ZorAllocType<CALL_SITE>(psState);
	ZOR_ASSERT(psNewCallSiteInfo != NULL);
	std::memset(psNewCallSiteInfo, 0, sizeof(*psNewCallSiteInfo));
	psNewCallSiteInfo->psCallInst = psCallInst;
	psNewCallSiteInfo->uBlockIdx = psCallInst->psBlock->uIdx;
	psNewCallSiteInfo->uNumConstArgs = uNumConstArgs;
	psNewCallSiteInfo->fFrequency = fFrequency;
	psNewCallSiteInfo->iCost = ZOR_UNDEF;
	psInfo->uCallSiteCount++;
	return psNewCallSiteInfo;
}

// Counts the arguments that are immediates or hardware constants. The result is at most
// uNumInputs, and DecideInlineCost relies on that when it subtracts it from the number of inputs
// without a check.
ZEL_UINT32 CountConstArgs(const INST *psCallInst, ZEL_UINT32 uNumInputs)
{
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uArgs = GetArgumentCount(psCallInst);
	for (ZEL_UINT32 uArg = 0; uArg < uNumInputs && uArg < uArgs; uArg++) {
		ZEL_UINT32 uType = psCallInst->asArg[uArg].uType;
		if (uType == ZOR_REGTYPE_IMMEDIATE || uType == ZOR_REGTYPE_HWCONST) {
			uCount++;
		}
	}
	return uCount;
}

// Measures a function and puts its record at the front of the list, so walking from psLastFuncInfo
// through psPrev visits the functions in the order they were added.
FUNC_INFO *NewFuncInfo(ZOR_STATE *psState, INLINING_INFO *psInfo, FUNC *psFunc, const INLINING_PARAMS *psParams)
{
	FUNC_INFO *psNewFuncInfo = ZorAllocType<FUNC_INFO>(psState);
	ZOR_ASSERT(psNewFuncInfo != NULL);
	std::memset(psNewFuncInfo, 0, sizeof(*psNewFuncInfo));
	CFG *psCfg = &psFunc->sCfg;
	psNewFuncInfo->psFunc = psFunc;
	psNewFuncInfo->uNumInputs = psFunc->sIn.uCount;
	psNewFuncInfo->uNumBlocks = psCfg->uNumBlocks;
	psNewFuncInfo->uInstCount = CfgInstCount(psCfg);
	psNewFuncInfo->bStraightLine = IsStraightLine(psCfg);
	// Kept apart from uNumBlocks, which grows as calls are inlined into this function, while the
	// frequency array keeps its first size. FreeFuncInfo needs that size to release the array.
	psNewFuncInfo->uNumFrequencies = psCfg->uNumBlocks;
	psNewFuncInfo->pfBlockFrequencies =
	    ZorAllocArray<ZEL_FLOAT>(psState, psCfg->uNumBlocks > 0 ? psCfg->uNumBlocks : 1U);
	if (psCfg->uNumBlocks > 0) {
		// The frequencies depend on loop membership and nesting level, so the dominators and then
		// the loop headers have to be brought up to date first.
		CalcDominators(psState, psCfg);
		CalcLoopHeaders(psState, psCfg);
		CalcBlockFrequencies(psState, psCfg, psParams->fLoopFactor, psNewFuncInfo->pfBlockFrequencies);
	}

	psNewFuncInfo->psNext = psInfo->psFirstFuncInfo;
	if (psInfo->psFirstFuncInfo != NULL) {
		psInfo->psFirstFuncInfo->psPrev = psNewFuncInfo;
	} else {
		psInfo->psLastFuncInfo = psNewFuncInfo;
	}
	psInfo->psFirstFuncInfo = psNewFuncInfo;
	psInfo->uFuncCount++;
	return psNewFuncInfo;
}

// Recomputes the cost and puts the site back at its sorted place. The two steps belong together: a
// cost changed without the insertion would leave the list out of order, and NextSiteToInline stops
// at the first refused site.
void Decide(ZOR_STATE *psState, INLINING_INFO *psInfo, const INLINING_PARAMS *psParams, CALL_SITE *psSite)
{
	DecideInlineCost(psState, psParams, psSite);
	InsertCallSiteToInline(psState, psInfo, psSite);
}

// Hands the callee's blocks to the caller without copying them, which is possible when no other
// call needs the body. The FUNC survives this with an empty graph, and its input and output lists
// stay readable for InlineCallSite.
void MoveCalleeBlocks(ZOR_STATE *psState, FUNC *psCallee, CFG *psDestCfg, CODEBLOCK **ppsEntry, CODEBLOCK **ppsExit)
{
	CFG *psSrcCfg = &psCallee->sCfg;
	ZEL_UINT32 uFirst = psDestCfg->uNumBlocks;
	ReserveCfgBlocks(psState, psDestCfg, psSrcCfg->uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < psSrcCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psSrcCfg->apsAllBlocks[uBlock];
		// Blocks keep their relative order behind the caller's own: with 10 blocks in the caller,
		// callee blocks 0, 1 and 2 become 10, 11 and 12. InlineCallSite finds the inner calls
		// again by this offset.
		psBlock->uIdx = uFirst + uBlock;
		psBlock->psOwner = psDestCfg;
		psDestCfg->apsAllBlocks[uFirst + uBlock] = psBlock;
		psSrcCfg->apsAllBlocks[uBlock] = NULL;
	}
	psDestCfg->uNumBlocks = uFirst + psSrcCfg->uNumBlocks;
	// The calls inside the moved blocks now belong to the caller, so their number moves along with
	// them.
	psDestCfg->psFunc->uCallCount += psCallee->uCallCount;
	psCallee->uCallCount = 0;

	*ppsEntry = psSrcCfg->psEntry;
	*ppsExit = psSrcCfg->psExit;
	// The callee keeps no block: nothing may reach the moved blocks through it.
	ZorFree(psState, &psSrcCfg->apsAllBlocks,
	        ZorArraySize(psState, psSrcCfg->uNumBlocksAllocated, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	psSrcCfg->uNumBlocks = 0;
	psSrcCfg->uNumBlocksAllocated = 0;
	psSrcCfg->psEntry = NULL;
	psSrcCfg->psExit = NULL;
	psSrcCfg->pfBlockOrder = NULL;
	SetCfgChanged(psSrcCfg);
	(*ppsExit)->eType = CBTYPE_UNDEFINED;
	SetCfgChanged(psDestCfg);
	psDestCfg->pfBlockOrder = NULL;
}

// Replaces the call of psSite by the callee's code; returns the change of the
// program's instruction total.
ZEL_INT64 InlineCallSite(ZOR_STATE *psState, INLINING_INFO *psInfo, const INLINING_PARAMS *psParams, CALL_SITE *psSite)
{
	INST *psCallInst = psSite->psCallInst;
	CODEBLOCK *psCallBlock = psCallInst->psBlock;
	FUNC_INFO *psCalleeInfo = psSite->psCalledFuncInfo;
	FUNC_INFO *psCallerInfo = psSite->psCallingFuncInfo;
	FUNC *psFunc = psCalleeInfo->psFunc;
	FUNC *psCaller = psCallerInfo->psFunc;
	CFG *psCallerCfg = &psCaller->sCfg;
	ZOR_ASSERT(psFunc->sCfg.uNumBlocks);
	ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0);
	ZOR_ASSERT(psCallBlock != NULL && psCallBlock->psOwner == psCallerCfg);

	// Read before blocks are added, because it is the offset at which the callee's blocks will
	// start in the caller.
	ZEL_UINT32 uOldCallerNumBlocks = psCallerCfg->uNumBlocks;
	ZEL_UINT32 uOldCallerInstCount = psCallerInfo->uInstCount;
	// Saved now because the callee's record may already be freed when the result is worked out at
	// the end.
	ZEL_UINT32 uCalleeInstCount = psCalleeInfo->uInstCount;
	// The caller's new count without a walk over all its blocks: it gains
	// the body and the moves and loses the call.
	ZEL_UINT32 uNewCallerInstCount = uOldCallerInstCount + uCalleeInstCount - 1U;
	// TRUE when this is the only call instruction left for the callee. The body can then be moved;
	// otherwise the other calls still need it and it is copied.
	ZEL_BOOL bMoved = (psFunc->psCallSiteHead == psCallInst && psCallInst->u.psCall->psNextCallSite == NULL)
	                      ? ZEL_TRUE
	                      : ZEL_FALSE;

	CODEBLOCK *psNewEntry = NULL;
	CODEBLOCK *psNewExit = NULL;
	FUNC_INOUT_REMAP sRemap;
	// Only the copying path fills this, but FreeFuncInOutRemap runs on both, so it has to start
	// out empty.
	std::memset(&sRemap, 0, sizeof(sRemap));
	ZEL_BOOL bRemapped = ZEL_FALSE;
	if (bMoved) {
		MoveCalleeBlocks(psState, psFunc, psCallerCfg, &psNewEntry, &psNewExit);
	} else {
		CopyCfgInto(psState, &psFunc->sCfg, psCallerCfg, psFunc, &sRemap, &psNewEntry, &psNewExit);
		// Only in SSA form are the copy's input and output registers looked up in the remap; in
		// the other cases the moves use the callee's own register numbers.
		bRemapped = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	}

	// Whatever led to the call block now enters the body, and the body's exit leads to the call
	// block. That block keeps its own successors and so becomes the point where the caller resumes
	// once the call is taken out of it.
	MovePredecessors(psState, psCallBlock, psNewEntry);
	SetBlockUnconditional(psState, psNewExit, psCallBlock);

	// Outputs.
	ZOR_ASSERT(psCallInst->uDestCount <= psFunc->sOut.uCount);
	// A move at the end of the body passes a result to the register the call was to write. Unused
	// destinations need none, nor does a destination that already is the callee's output register.
	for (ZEL_UINT32 uOut = 0; uOut < psCallInst->uDestCount; uOut++) {
		const ARG *psDest = &psCallInst->asDest[uOut];
		if (psDest->uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		ZEL_UINT32 uOutType = psFunc->sOut.asArray[uOut].uType;
		ZEL_UINT32 uOutNum = bRemapped ? sRemap.auOutput[uOut] : psFunc->sOut.asArray[uOut].uNumber;
		if (psDest->uType == uOutType && psDest->uNumber == uOutNum) {
			continue;
		}
		INST *psMove = AllocateInst(psState, psCallInst);
		SetOpcodeAndDestCount(psState, psMove, psDest->uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV, 1);
		MoveDest(psState, psMove, 0, psCallInst, uOut);
		SetSrc(psState, psMove, 0, uOutType, uOutNum);
		AppendInst(psState, psNewExit, psMove);
		uNewCallerInstCount++;
	}

	// Inputs, from the last so that they stand in order at the entry.
	ZEL_UINT32 uNumArgs = GetArgumentCount(psCallInst);
	ZOR_ASSERT(uNumArgs <= psFunc->sIn.uCount || uNumArgs == 0);
	// The body of the loop is skipped for a call without arguments. With three arguments the moves
	// are placed in front in the order 2, 1, 0 and so read 0, 1, 2.
	for (ZEL_UINT32 uIn = uNumArgs; uIn-- > 0;) {
		ARG sInput = psFunc->sIn.asArray[uIn];
		const SRC_DEF_SET_ENTRY *psDbg = psFunc->sIn.apsDbgData != NULL ? psFunc->sIn.apsDbgData[uIn] : NULL;
		if (bMoved) {
			// The move takes over the input's definition.
			UseDefDropFuncInput(psState, psFunc, uIn);
			psDbg = NULL;
		}
		INST *psMove = AllocateInst(psState, psCallInst);
		SetOpcodeAndDestCount(psState, psMove, sInput.uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV, 1);
		MoveSrc(psState, psMove, 0, psCallInst, uIn);
		SetDest(psState, psMove, 0, sInput.uType, bRemapped ? sRemap.auInput[uIn] : sInput.uNumber);
		DwarfInitDestDbgData(psState, psMove, 0, psDbg, psCaller);
		PrependInst(psState, psNewEntry, psMove);
		uNewCallerInstCount++;
		if (bMoved) {
			// The register is now defined by the move in the caller, so the emptied callee must
			// not go on naming it as an input.
			InitInstArg(psState, ZOR_REGTYPE_DUMMY, ZOR_UNDEF, &psFunc->sIn.asArray[uIn]);
		}
	}
	FreeFuncInOutRemap(psState, &sRemap);

	// Stand-in: the inlined-subroutine debug hooks (DwarfProcessInlinedDIEs, DwarfRemapBlockDbgData)
	ZOR_ASSERT_TEXT(psState->psDwarfState == NULL, "debug tables are not available");

	// Freeing the last call of an undescribed callee frees the callee; its
	// record is not read through psFunc from here on.
	RemoveInst(psState, psCallBlock, psCallInst);
	FreeInst(psState, psCallInst);
	// A described callee never gets here, since DecideInlineCost refuses it, so a moved callee has
	// just lost its last call. Clearing the pointer keeps the record from leading to the released
	// function until it is freed below.
	psCalleeInfo->psFunc = bMoved ? NULL : psFunc;

	// Calls of the inlined body are now calls of the caller.
	CALL_SITE *psInner = psCalleeInfo->psCallsInFuncHead;
	while (psInner != NULL) {
		// Read ahead because the old site is freed in this pass when the body was moved.
		CALL_SITE *psNextInner = psInner->psNextCallInFunc;
		// uBlockIdx is still the number the block had within the callee, even after a move: with
		// 10 old caller blocks, a call in callee block 2 is found in block 12.
		ZEL_UINT32 uInlinedCallBlockIdx = uOldCallerNumBlocks + psInner->uBlockIdx;
		ZOR_ASSERT(uInlinedCallBlockIdx < psCallerInfo->psFunc->sCfg.uNumBlocks);
		INST *psInlinedCallInst = NULL;
		IsCall(psState, psCallerCfg->apsAllBlocks[uInlinedCallBlockIdx], &psInlinedCallInst);
		ZOR_ASSERT(psInlinedCallInst != NULL);
		// The constant arguments are the same as in the callee. The frequencies multiply: an inner
		// call at 0.5 in a body called at 4.0 counts as 2.0.
		CALL_SITE *psNewSite = NewCallSite(psState, psInfo, psInlinedCallInst, psInner->uNumConstArgs,
		                                   psInner->fFrequency * psSite->fFrequency);
		FUNC_INFO *psInnerCallee = psInner->psCalledFuncInfo;
		AddCallSiteToFunc(psState, psInnerCallee, psNewSite);
		AddCallSiteInFunc(psState, psCallerInfo, psNewSite);
		if (bMoved) {
			// The old site's call now is the new site's: counting both would
			// make a callee called once look called twice.
			FreeCallSite(psState, psInfo, psInner);
		}
		Decide(psState, psInfo, psParams, psNewSite);
		psInner = psNextInner;
	}
	// This waits until the loop above has read the site's frequency. It has to come before the
	// steps below, so that the caller's list no longer holds the site and the callee's call count
	// has dropped.
	FreeCallSite(psState, psInfo, psSite);

	psCallerInfo->uNumBlocks = psCallerCfg->uNumBlocks;
	psCallerInfo->uInstCount = uNewCallerInstCount;
	// The caller stays straight only if both were, as a branching body brings its branches along.
	if (!psCalleeInfo->bStraightLine) {
		psCallerInfo->bStraightLine = ZEL_FALSE;
	}
	// The straight runs around the caller's other calls may have grown or been cut, and the cost
	// model depends on them, so these sites are priced again.
	for (CALL_SITE *ps = psCallerInfo->psCallsInFuncHead; ps != NULL; ps = ps->psNextCallInFunc) {
		Decide(psState, psInfo, psParams, ps);
	}
	// Example: a caller of 20 takes in a callee of 8 with three moves, giving 20 + 8 - 1 + 3 = 30
	// and a change of 10. If the callee has no calls left, its own 8 go as well and the program
	// grows by 2. With no moves the change is -1, hence the signed type.
	ZEL_INT64 iDelta = static_cast<ZEL_INT64>(uNewCallerInstCount) - static_cast<ZEL_INT64>(uOldCallerInstCount);
	if (psCalleeInfo->uCallsToFuncCount == 0) {
		FreeFuncInfo(psState, psInfo, psCalleeInfo);
		iDelta -= uCalleeInstCount;
	}
	// The caller is itself the callee of these sites, and its size, block count and shape have
	// just changed. The loop comes after the callee's record is freed, since that also frees
	// sites.
	for (CALL_SITE *ps = psCallerInfo->psCallsToFuncHead; ps != NULL; ps = ps->psNextCallToFunc) {
		Decide(psState, psInfo, psParams, ps);
	}
	return iDelta;
}

// Summed in 64 bits so that neither the total nor its product with the budget percentage wraps.
ZEL_UINT64 TotalInstCount(const INLINING_INFO *psInfo)
{
	ZEL_UINT64 uTotal = 0;
	for (const FUNC_INFO *ps = psInfo->psFirstFuncInfo; ps != NULL; ps = ps->psNext) {
		uTotal += ps->uInstCount;
	}
	return uTotal;
}

// The first site in list order that may be inlined now, or NULL.
CALL_SITE *NextSiteToInline(const INLINING_INFO *psInfo, const INLINING_PARAMS *psParams, ZEL_UINT64 uTotal)
{
	for (CALL_SITE *ps = psInfo->psFirstCallToInline; ps != NULL; ps = ps->psNextCallToInline) {
		if (ps->iCost == ZOR_UNDEF) {
			// Sorted: every later site is refused too.
			return NULL;
		}
		// Sites of cost 0 ignore the budget. For the others it is a strict limit on the total plus
		// the callee's size: with a budget of 1000 and a total of 950, a callee of 60 is passed
		// over, while a later, costlier site with a callee of 30 can still be taken.
		if (ps->iCost == 0 || psParams->uInstBudget == ZOR_UNDEF ||
		    uTotal + ps->psCalledFuncInfo->uInstCount < psParams->uInstBudget) {
			return ps;
		}
	}
	return NULL;
}

void FillParams(ZOR_STATE *psState, INLINING_PARAMS *psParams)
{
	ZOR_ASSERT(psState->psSAOffsets != NULL);
	ZEL_UINT32 eStrategy = psState->psSAOffsets->eInliningStrategy;
	if (!(eStrategy < TALVERN_INLINING_STRATEGY_COUNT)) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Unhandled inlining strategy!");
	}
	// The compiler flag overrides the requested strategy, and InlineFunctions then returns before
	// it builds any records.
	if ((psState->uCompilerFlags2 & TV2_NO_INLINING) != 0) {
		eStrategy = INLINING_STRATEGY_NONE;
	}
	SetInliningPreset(psState, psParams, eStrategy);
	psParams->bFilled = ZEL_TRUE;
}

} // namespace

// Overwrites the tuning values but leaves bFilled and the running total of inlined calls alone, so
// choosing a preset again doesn't lose that total.
void SetInliningPreset(ZOR_STATE *psState, INLINING_PARAMS *psParams, ZEL_UINT32 eStrategy)
{
	ZOR_ASSERT(eStrategy < TALVERN_INLINING_STRATEGY_COUNT);
	const INLINING_PRESET *psPreset = &g_asInliningPresets[eStrategy];
	psParams->eStrategy = eStrategy;
	psParams->uComputeMaxInsts = psPreset->auLimits[0];
	psParams->uSmallMaxInsts = psPreset->auLimits[1];
	psParams->uSmallMaxInstsWithArgs = psPreset->auLimits[2];
	psParams->uTinyMaxInsts = psPreset->auLimits[3];
	psParams->uTinyMaxInstsLessConsts = psPreset->auLimits[4];
	psParams->uBudgetPercent = psPreset->uBudgetPercent;
	psParams->uInstBudget = psPreset->uInstBudget;
	psParams->fLoopFactor = psPreset->fLoopFactor;
	psParams->fMinFrequency = psPreset->fMinFrequency;
	psParams->uMinMergeable = psPreset->uMinMergeable;
	psParams->uFreeCost = psPreset->uFreeCost;
	psParams->uMaxCost = psPreset->uMaxCost;
}

void CalcBlockFrequencies(ZOR_STATE *psState, CFG *psCfg, ZEL_FLOAT fLoopFactor, ZEL_FLOAT *pafBlockFreq)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auFwdPreds = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	ZEL_UINT32 *auFwdSuccs = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	CODEBLOCK **apsQueue = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		auFwdPreds[uBlock] = 0;
		auFwdSuccs[uBlock] = 0;
		// Marks a block not visited yet. A block the walk never gets to keeps this value, which
		// fails the minimum frequency test of the cost model.
		pafBlockFreq[uBlock] = -1.0f;
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			// Edges back to a loop header are left out here and in both loops below. The three
			// tests have to agree, or the predecessor counts would never come down to zero.
			if (!BlockInLoop(psBlock, psSucc)) {
				auFwdSuccs[uBlock]++;
				auFwdPreds[psSucc->uIdx]++;
			}
		}
	}

	ZEL_UINT32 uHead = 0;
	ZEL_UINT32 uTail = 0;
	apsQueue[uTail++] = psCfg->psEntry;
	while (uHead < uTail) {
		CODEBLOCK *psBlock = apsQueue[uHead++];
		ZEL_FLOAT fFreq;
		// Fixed at 1 instead of being summed, since a call enters and leaves the function once.
		if (psBlock == psCfg->psEntry || psBlock == psCfg->psExit) {
			fFreq = 1.0f;
		} else {
			fFreq = 0.0f;
			for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
				CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
				if (BlockInLoop(psPred, psBlock)) {
					continue;
				}
				ZEL_FLOAT fPredFreq = pafBlockFreq[psPred->uIdx];
				// Counts forward edges only, so a block that either repeats its loop or leaves it
				// passes its whole frequency on to the way out.
				ZEL_UINT32 uPredNumSuccs = auFwdSuccs[psPred->uIdx];
				ZOR_ASSERT(fPredFreq >= 0.0f);
				ZOR_ASSERT(uPredNumSuccs > 0);
				fFreq += fPredFreq / static_cast<ZEL_FLOAT>(uPredNumSuccs);
			}
		}
		pafBlockFreq[psBlock->uIdx] = fFreq;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (BlockInLoop(psBlock, psSucc)) {
				continue;
			}
			ZOR_ASSERT(auFwdPreds[psSucc->uIdx] > 0);
			// A block is queued when its last forward predecessor is done, so the sum above finds
			// their frequencies ready. It also enters the queue at most once, which is why
			// uNumBlocks entries are enough.
			if (--auFwdPreds[psSucc->uIdx] == 0) {
				ZOR_ASSERT(uTail < uNumBlocks);
				apsQueue[uTail++] = psSucc;
			}
		}
	}
	// Loop weights are applied in a second pass; during the first, a loop's raised frequency would
	// flow into the blocks behind it. At nesting level 2 a factor of 4 gives 16 times the base
	// value.
	for (ZEL_UINT32 uPos = 0; uPos < uTail; uPos++) {
		CODEBLOCK *psBlock = apsQueue[uPos];
		ZOR_ASSERT(pafBlockFreq[psBlock->uIdx] >= 0.0f);
		ZEL_UINT32 uLevel = GetLoopNestingLevel(psState, psBlock);
		for (ZEL_UINT32 u = 0; u < uLevel; u++) {
			pafBlockFreq[psBlock->uIdx] *= fLoopFactor;
		}
	}
	ZEL_UINT32 uElem = static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32));
	ZorFree(psState, &auFwdPreds, U32Size(psState, uNumBlocks, uElem));
	ZorFree(psState, &auFwdSuccs, U32Size(psState, uNumBlocks, uElem));
	ZorFree(psState, &apsQueue, U32Size(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
}

// Membership is read from the links. A site alone in its list has neither neighbour, which is why
// the head is compared too. A linked site is reported whatever function is passed, so this doesn't
// tell whose list it is in. The three tests that follow work the same way.
ZEL_BOOL IsCallSiteToFunc(ZOR_STATE *psState, const FUNC_INFO *psFuncInfo, const CALL_SITE *psCallSite)
{
	ZOR_ASSERT((psFuncInfo != NULL) && (psCallSite != NULL));
	return (psCallSite->psPrevCallToFunc != NULL || psCallSite->psNextCallToFunc != NULL ||
	        psFuncInfo->psCallsToFuncHead == psCallSite)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsCallSiteInFunc(ZOR_STATE *psState, const FUNC_INFO *psFuncInfo, const CALL_SITE *psCallSite)
{
	ZOR_ASSERT((psFuncInfo != NULL) && (psCallSite != NULL));
	return (psCallSite->psPrevCallInFunc != NULL || psCallSite->psNextCallInFunc != NULL ||
	        psFuncInfo->psCallsInFuncHead == psCallSite)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsCallSiteToInline(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const CALL_SITE *psCallSite)
{
	ZOR_ASSERT((psInliningInfo != NULL) && (psCallSite != NULL));
	return (psCallSite->psPrevCallToInline != NULL || psCallSite->psNextCallToInline != NULL ||
	        psInliningInfo->psFirstCallToInline == psCallSite)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsFuncInfoInList(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const FUNC_INFO *psFuncInfo)
{
	ZOR_ASSERT((psInliningInfo != NULL) && (psFuncInfo != NULL));
	return (psFuncInfo->psPrev != NULL || psFuncInfo->psNext != NULL || psInliningInfo->psFirstFuncInfo == psFuncInfo)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Links the site at the front of the callee's calls. The count raised here decides in
// DecideInlineCost whether the function is called just once, so it has to match the list.
void AddCallSiteToFunc(ZOR_STATE *psState, FUNC_INFO *psFuncInfo, CALL_SITE *psCallSite)
{
	ZOR_ASSERT(IsCallSiteToFunc(psState, psFuncInfo, psCallSite) == ZEL_FALSE);
	ZOR_ASSERT(psCallSite->psCalledFuncInfo == NULL);
	psCallSite->psPrevCallToFunc = NULL;
	psCallSite->psNextCallToFunc = psFuncInfo->psCallsToFuncHead;
	if (psFuncInfo->psCallsToFuncHead != NULL) {
		psFuncInfo->psCallsToFuncHead->psPrevCallToFunc = psCallSite;
	} else {
		psFuncInfo->psCallsToFuncTail = psCallSite;
	}
	psFuncInfo->psCallsToFuncHead = psCallSite;
	psCallSite->psCalledFuncInfo = psFuncInfo;
	psFuncInfo->uCallsToFuncCount++;
}

// The caller's side of the same linking. A site is bound to one calling function for its whole
// life; a call that ends up in another function through inlining gets a new record.
void AddCallSiteInFunc(ZOR_STATE *psState, FUNC_INFO *psFuncInfo, CALL_SITE *psCallSite)
{
	ZOR_ASSERT(IsCallSiteInFunc(psState, psFuncInfo, psCallSite) == ZEL_FALSE);
	ZOR_ASSERT(psCallSite->psCallingFuncInfo == NULL);
	psCallSite->psPrevCallInFunc = NULL;
	psCallSite->psNextCallInFunc = psFuncInfo->psCallsInFuncHead;
	if (psFuncInfo->psCallsInFuncHead != NULL) {
		psFuncInfo->psCallsInFuncHead->psPrevCallInFunc = psCallSite;
	} else {
		psFuncInfo->psCallsInFuncTail = psCallSite;
	}
	psFuncInfo->psCallsInFuncHead = psCallSite;
	psCallSite->psCallingFuncInfo = psFuncInfo;
	psFuncInfo->uCallsInFuncCount++;
}

void RemoveCallSiteToInline(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite)
{
	ZOR_ASSERT(IsCallSiteToInline(psState, psInliningInfo, psCallSite) == ZEL_TRUE);
	if (psCallSite->psPrevCallToInline != NULL) {
		psCallSite->psPrevCallToInline->psNextCallToInline = psCallSite->psNextCallToInline;
	} else {
		psInliningInfo->psFirstCallToInline = psCallSite->psNextCallToInline;
	}
	if (psCallSite->psNextCallToInline != NULL) {
		psCallSite->psNextCallToInline->psPrevCallToInline = psCallSite->psPrevCallToInline;
	} else {
		psInliningInfo->psLastCallToInline = psCallSite->psPrevCallToInline;
	}
	// The links have to be cleared because IsCallSiteToInline judges by them; a stale one would
	// make the site look listed.
	psCallSite->psPrevCallToInline = NULL;
	psCallSite->psNextCallToInline = NULL;
}

void InsertCallSiteToInline(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite)
{
	// A site already waiting is taken out first, as its cost may have changed and its old place
	// may be wrong. This is what lets Decide run repeatedly on the same site.
	if (IsCallSiteToInline(psState, psInliningInfo, psCallSite)) {
		RemoveCallSiteToInline(psState, psInliningInfo, psCallSite);
	}
	// Before the first site of a larger cost, found from the back: the list
	// is sorted, and most sites cost nothing or are refused.
	CALL_SITE *psBefore = NULL;
	// The strict comparison puts a site behind others of equal cost: adding a 7 to 0, 7 and
	// ZOR_UNDEF places it after the first 7. Refused sites gather at the end because ZOR_UNDEF
	// sorts as the largest cost.
	for (CALL_SITE *ps = psInliningInfo->psLastCallToInline; ps != NULL && ps->iCost > psCallSite->iCost;
	     ps = ps->psPrevCallToInline) {
		psBefore = ps;
	}
	psCallSite->psNextCallToInline = psBefore;
	if (psBefore != NULL) {
		psCallSite->psPrevCallToInline = psBefore->psPrevCallToInline;
		psBefore->psPrevCallToInline = psCallSite;
	} else {
		psCallSite->psPrevCallToInline = psInliningInfo->psLastCallToInline;
		psInliningInfo->psLastCallToInline = psCallSite;
	}
	if (psCallSite->psPrevCallToInline != NULL) {
		psCallSite->psPrevCallToInline->psNextCallToInline = psCallSite;
	} else {
		psInliningInfo->psFirstCallToInline = psCallSite;
	}
}

// Unlinks the site from the caller's list, the callee's list and the waiting list before releasing
// it, and lowers the counts to match. A site not yet linked to either function is accepted. The
// call instruction itself is left alone.
void FreeCallSite(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite)
{
	FUNC_INFO *psFuncInfo = psCallSite->psCallingFuncInfo;
	if (psFuncInfo != NULL) {
		ZOR_ASSERT(psFuncInfo->uCallsInFuncCount > 0);
		if (psCallSite->psPrevCallInFunc != NULL) {
			psCallSite->psPrevCallInFunc->psNextCallInFunc = psCallSite->psNextCallInFunc;
		} else {
			psFuncInfo->psCallsInFuncHead = psCallSite->psNextCallInFunc;
		}
		if (psCallSite->psNextCallInFunc != NULL) {
			psCallSite->psNextCallInFunc->psPrevCallInFunc = psCallSite->psPrevCallInFunc;
		} else {
			psFuncInfo->psCallsInFuncTail = psCallSite->psPrevCallInFunc;
		}
		psFuncInfo->uCallsInFuncCount--;
	}
	psFuncInfo = psCallSite->psCalledFuncInfo;
	if (psFuncInfo != NULL) {
		ZOR_ASSERT(psFuncInfo->uCallsToFuncCount > 0);
		if (psCallSite->psPrevCallToFunc != NULL) {
			psCallSite->psPrevCallToFunc->psNextCallToFunc = psCallSite->psNextCallToFunc;
		} else {
			psFuncInfo->psCallsToFuncHead = psCallSite->psNextCallToFunc;
		}
		if (psCallSite->psNextCallToFunc != NULL) {
			psCallSite->psNextCallToFunc->psPrevCallToFunc = psCallSite->psPrevCallToFunc;
		} else {
			psFuncInfo->psCallsToFuncTail = psCallSite->psPrevCallToFunc;
		}
		psFuncInfo->uCallsToFuncCount--;
	}
	if (IsCallSiteToInline(psState, psInliningInfo, psCallSite)) {
		RemoveCallSiteToInline(psState, psInliningInfo, psCallSite);
	}
	ZOR_ASSERT(psInliningInfo->uCallSiteCount > 0);
	psInliningInfo->uCallSiteCount--;
	ZorFree(psState, &psCallSite, static_cast<ZEL_UINT32>(sizeof(CALL_SITE)));
}

// Releases the record and the sites on both of its lists, but not the FUNC. Both loops read the
// head afresh because FreeCallSite unlinks it; a function's call to itself is on both lists and is
// gone after the first loop.
void FreeFuncInfo(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, FUNC_INFO *psFuncInfo)
{
	while (psFuncInfo->psCallsInFuncHead != NULL) {
		FreeCallSite(psState, psInliningInfo, psFuncInfo->psCallsInFuncHead);
	}
	while (psFuncInfo->psCallsToFuncHead != NULL) {
		FreeCallSite(psState, psInliningInfo, psFuncInfo->psCallsToFuncHead);
	}
	ZOR_ASSERT(IsFuncInfoInList(psState, psInliningInfo, psFuncInfo) == ZEL_TRUE);
	ZOR_ASSERT(psInliningInfo->uFuncCount > 0);
	if (psFuncInfo->psPrev != NULL) {
		psFuncInfo->psPrev->psNext = psFuncInfo->psNext;
	} else {
		psInliningInfo->psFirstFuncInfo = psFuncInfo->psNext;
	}
	if (psFuncInfo->psNext != NULL) {
		psFuncInfo->psNext->psPrev = psFuncInfo->psPrev;
	} else {
		psInliningInfo->psLastFuncInfo = psFuncInfo->psPrev;
	}
	psInliningInfo->uFuncCount--;
	ZOR_ASSERT(psFuncInfo->pfBlockFrequencies != NULL);
	// Has to repeat the rule NewFuncInfo used for the allocation, where a function without blocks
	// still got one element.
	ZEL_UINT32 uFreqs = psFuncInfo->uNumFrequencies > 0 ? psFuncInfo->uNumFrequencies : 1U;
	ZorFree(psState, &psFuncInfo->pfBlockFrequencies,
	        ZorArraySize(psState, uFreqs, static_cast<ZEL_UINT32>(sizeof(ZEL_FLOAT))));
	ZorFree(psState, &psFuncInfo, static_cast<ZEL_UINT32>(sizeof(FUNC_INFO)));
}

FUNC_INFO *FindFuncInfo(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const FUNC *psFunc)
{
	ZOR_ASSERT(psFunc && psInliningInfo);
	for (FUNC_INFO *ps = psInliningInfo->psFirstFuncInfo; ps != NULL; ps = ps->psNext) {
		if (ps->psFunc == psFunc) {
			return ps;
		}
	}
	return NULL;
}

// Sets iCost to 0 for a site to inline regardless of the budget, to ZOR_UNDEF for one to refuse,
// and otherwise to a value from 1 up that orders the waiting list. The order of the tests matters,
// since the first that applies settles the result.
void DecideInlineCost(ZOR_STATE *psState, const INLINING_PARAMS *psInliningParams, CALL_SITE *psCallSite)
{
	const INLINING_PARAMS *psP = psInliningParams;
	const FUNC_INFO *psE = psCallSite->psCalledFuncInfo;
	ZOR_ASSERT(psE != NULL && psE->psFunc != NULL);
	// Comes first so that a function with a description is never inlined, not even when it is
	// called once or everything is to be inlined.
	if (psE->psFunc->pchDesc != NULL) {
		psCallSite->iCost = ZOR_UNDEF;
		return;
	}
	// With a single call the body need not be duplicated, so its size doesn't matter.
	if (psE->uCallsToFuncCount == 1 || psP->eStrategy == INLINING_STRATEGY_ALL) {
		psCallSite->iCost = 0;
		return;
	}
	if (psP->eStrategy == INLINING_STRATEGY_NONE) {
		psCallSite->iCost = ZOR_UNDEF;
		return;
	}
	ZEL_UINT32 uK = psCallSite->uNumConstArgs;
	if (psP->eStrategy == INLINING_STRATEGY_SIZE_LIMITED) {
		psCallSite->iCost = ZOR_UNDEF;
		if (psE->uNumBlocks < 2) {
			ZEL_UINT32 uS = psE->uInstCount;
			ZEL_BOOL bCompute = (psState->psSAOffsets != NULL &&
			                     psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE)
			                        ? ZEL_TRUE
			                        : ZEL_FALSE;
			// The limits are strict, and one of the three ways is enough. With limits 15 and 25, a
			// callee of 14 instructions and 12 inputs, 2 of them constant, gives 14 + 12 - 2 = 24
			// and passes.
			if ((bCompute && uS < psP->uComputeMaxInsts) ||
			    (uS < psP->uSmallMaxInsts && uS + psE->uNumInputs - uK < psP->uSmallMaxInstsWithArgs) ||
			    (uS < psP->uTinyMaxInsts && uS - uK < psP->uTinyMaxInstsLessConsts)) {
				psCallSite->iCost = 0;
			}
		}
		return;
	}

	ZOR_ASSERT(psP->eStrategy == INLINING_STRATEGY_COST_MODEL);
	// Holds when all inputs are constants, and also for a callee without inputs, where both sides
	// are 0.
	if (psE->uNumInputs == uK) {
		psCallSite->iCost = 0;
		return;
	}
	ZEL_UINT32 uCallerRun = CallerRun(psState, psCallSite->psCallInst->psBlock);
	ZEL_UINT32 uCalleeRun = CalleeRun(psState, psE);
	ZEL_UINT32 uMax = uCallerRun > uCalleeRun ? uCallerRun : uCalleeRun;
	// With no run long enough on either side there is nothing for the body to merge with, so the
	// site is refused whatever its size.
	if (uMax < psP->uMinMergeable) {
		psCallSite->iCost = ZOR_UNDEF;
		return;
	}
	ZEL_UINT32 uMinMergableInsts = uCallerRun < uCalleeRun ? uCallerRun : uCalleeRun;
	// Non-constant inputs count as the moves they will need. With 3 inputs, 1 constant, and 30
	// instructions the cost is 32; runs of 10 and 12 take off the smaller, leaving 22. At
	// frequency 4 that becomes 5, which a free cost of 5 turns into 0. At 0.5 it passes a maximum
	// of 40 and ends as 44 + 1 = 45.
	ZEL_UINT32 uCost = psE->uNumInputs - uK + psE->uInstCount;
	ZOR_ASSERT(uMinMergableInsts <= uCost);
	ZEL_FLOAT fFreq = psCallSite->fFrequency;
	// The negated form also refuses a NaN, along with the -1 of a block that has no frequency.
	if (!(fFreq >= psP->fMinFrequency)) {
		psCallSite->iCost = ZOR_UNDEF;
		return;
	}
	ZEL_UINT32 uC = uCost - uMinMergableInsts;
	// A frequent site is made cheaper before the limits are tested, but a rare one is made dearer
	// only after them, so its rarity moves it back in the list without causing a refusal.
	if (fFreq > 1.0f) {
		uC = TruncDiv(uC, fFreq);
	}
	if (uC <= psP->uFreeCost) {
		psCallSite->iCost = 0;
		return;
	}
	if (uC > psP->uMaxCost) {
		psCallSite->iCost = ZOR_UNDEF;
		return;
	}
	if (fFreq < 1.0f) {
		uC = TruncDiv(uC, fFreq);
	}
	// The added 1 keeps the cost away from 0, which would bypass the budget. If the sum lands on
	// ZOR_UNDEF it is lowered again, since that would turn an accepted site into a refused one.
	psCallSite->iCost = uC + 1U;
	if (psCallSite->iCost == ZOR_UNDEF) {
		psCallSite->iCost = ZOR_UNDEF - 1U;
	}
}

// InlineFunctions keeps the parameters on psState from round to round and doesn't release them
// itself, so this has to be called once no further round follows.
void FreeInliningParams(ZOR_STATE *psState)
{
	ZorFree(psState, &psState->psInliningParams, sizeof(INLINING_PARAMS));
}

// Runs one round: measure all functions, record all calls, price them, then inline one site at a
// time until none qualifies. The records last for this round only; the parameters, with their
// budget and the total of inlined calls, carry over to the next.
void InlineFunctions(ZOR_STATE *psState, ZEL_UINT32 uRound)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_INSERTED_PCSAVERESTORE) == 0);
	if (psState->psInliningParams == NULL) {
		psState->psInliningParams = ZorAllocType<INLINING_PARAMS>(psState);
		std::memset(psState->psInliningParams, 0, sizeof(INLINING_PARAMS));
	}
	INLINING_PARAMS *psParams = psState->psInliningParams;
	ZEL_BOOL bFirstFill = ZEL_FALSE;
	// Round 0 chooses the strategy anew. Later rounds reuse the parameters, so the budget stays
	// tied to the program's size at the start instead of growing with the code already inlined.
	if (uRound == 0 || !psParams->bFilled) {
		FillParams(psState, psParams);
		bFirstFill = ZEL_TRUE;
	}
	if (psParams->eStrategy == INLINING_STRATEGY_NONE) {
		return;
	}

	INLINING_INFO sInfo;
	std::memset(&sInfo, 0, sizeof(sInfo));
	INLINING_INFO *psInfo = &sInfo;

	// Callers are found by label rather than by a walk of the list per call.
	TREE_MAP *psByLabel = TreeMapCreateUInt(psState);
	// All functions need their record before any call is looked at, because a caller may stand
	// anywhere in the list. Labels have to be unique, as they are the map's keys.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		TreeMapSetUInt(psState, psByLabel, psFunc->uLabel, NewFuncInfo(psState, psInfo, psFunc, psParams));
	}
	for (FUNC_INFO *psCallee = psInfo->psLastFuncInfo; psCallee != NULL; psCallee = psCallee->psPrev) {
		for (INST *psCall = psCallee->psFunc->psCallSiteHead; psCall != NULL;
		     psCall = psCall->u.psCall->psNextCallSite) {
			ZOR_ASSERT(psCall->psBlock != NULL && psCall->psBlock->psOwner != NULL);
			const FUNC *psCaller = psCall->psBlock->psOwner->psFunc;
			FUNC_INFO *psCallingFuncInfo = static_cast<FUNC_INFO *>(TreeMapGetUInt(psByLabel, psCaller->uLabel));
			ZOR_ASSERT(psCallingFuncInfo != NULL && psCallingFuncInfo->psFunc == psCaller);
			ZOR_ASSERT(psCallingFuncInfo->pfBlockFrequencies != NULL);
			ZEL_UINT32 uBlockIdx = psCall->psBlock->uIdx;
			ZOR_ASSERT(uBlockIdx < psCallingFuncInfo->uNumFrequencies);
			CALL_SITE *psSite = NewCallSite(psState, psInfo, psCall, CountConstArgs(psCall, psCallee->uNumInputs),
			                                psCallingFuncInfo->pfBlockFrequencies[uBlockIdx]);
			AddCallSiteToFunc(psState, psCallee, psSite);
			AddCallSiteInFunc(psState, psCallingFuncInfo, psSite);
		}
	}

	TreeMapDestroy(psState, psByLabel);

	// The budget is the larger of the preset value and the percentage of the program's size. With
	// 1000 and 200 percent, a program of 2000 instructions gets 4000, while one of 300 would get
	// 600 and keeps 1000.
	if (bFirstFill && uRound == 0) {
		if (psParams->eStrategy == INLINING_STRATEGY_COST_MODEL) {
			if (psParams->uBudgetPercent != ZOR_UNDEF) {
				ZEL_UINT64 uScaled = TotalInstCount(psInfo) * psParams->uBudgetPercent / 100U;
				if (uScaled > psParams->uInstBudget) {
					// Clamped just below ZOR_UNDEF, which would stand for no budget at all.
					psParams->uInstBudget = uScaled >= ZOR_UNDEF ? ZOR_UNDEF - 1U : static_cast<ZEL_UINT32>(uScaled);
				}
			}
		} else {
			psParams->uInstBudget = ZOR_UNDEF;
		}
	}

	if (psInfo->uCallSiteCount > 0) {
		ZOR_ASSERT(psInfo->uCallsInlinedCount == 0);
		ZOR_ASSERT(psInfo->psFirstCallToInline == NULL);
		ZOR_ASSERT(psInfo->psLastCallToInline == NULL);
		// Pricing waits until all sites are linked. Done any earlier, a function called twice
		// would pass for one called once after its first site, and would be taken as free.
		for (FUNC_INFO *psFuncInfo = psInfo->psFirstFuncInfo; psFuncInfo != NULL; psFuncInfo = psFuncInfo->psNext) {
			for (CALL_SITE *ps = psFuncInfo->psCallsInFuncTail; ps != NULL; ps = ps->psPrevCallInFunc) {
				Decide(psState, psInfo, psParams, ps);
			}
		}
		ZEL_UINT64 uTotal = TotalInstCount(psInfo);
		for (;;) {
			CALL_SITE *psSite = NextSiteToInline(psInfo, psParams, uTotal);
			if (psSite == NULL) {
				break;
			}
			// The change can be negative, so the sum is done in signed arithmetic and converted
			// back.
			uTotal = static_cast<ZEL_UINT64>(static_cast<ZEL_INT64>(uTotal) +
			                                 InlineCallSite(psState, psInfo, psParams, psSite));
			psInfo->uCallsInlinedCount++;
		}
	}

	// The former call blocks remain as separate blocks and moves link the bodies to their callers,
	// so the graphs are tidied before dead code is removed. A round that inlined nothing skips
	// both.
	if (psInfo->uCallsInlinedCount > 0) {
		CleanupAllCfgs(psState);
		// Stand-in: EliminateMoves of move elimination (in SSA form), once it lives beside dead code elimination
		EliminateDeadCode(psState, nullptr);
	}

	// Freeing the function records also frees their remaining sites, which empties the waiting
	// list as the assertion below expects.
	while (psInfo->psFirstFuncInfo != NULL) {
		FreeFuncInfo(psState, psInfo, psInfo->psFirstFuncInfo);
	}
	ZOR_ASSERT(psInfo->uFuncCount == 0);
	ZOR_ASSERT(psInfo->psFirstCallToInline == NULL);
	psParams->uInlinedCallsTotal += psInfo->uCallsInlinedCount;
}
