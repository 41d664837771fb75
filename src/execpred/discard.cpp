/*
 * Splits a function around its feedback block and adapts feedback and discard instructions to the
 * execution mask. InsertFeedbackSplit cuts twice with CutRegionFunction, the later region first,
 * and each cut moves a dominator subtree into a new function of the same program. Conditional
 * feedback in non-uniform blocks gets a rebuilt predicate. SetDiscardMaskLevel gives an
 * ICNDSMDISCARD its level, while ExecPredFixDiscards turns such discards into start instructions
 * if nothing else in the program refers to the counter, and then settles whether the counter needs
 * an initialisation.
 */
#include "execpred/discard.h"

#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

// Moves all that psRoot dominates into a new function and makes psNewExit the exit of the old one.
// The conditions on the region are only asserted here, so a caller that cannot guarantee them asks
// RegionEnteredOnlyThrough first.
FUNC *CutRegionFunction(ZOR_STATE *psState, CODEBLOCK *psNewExit, const char *pchDesc)
{
	ZOR_ASSERT(psNewExit != NULL);
	ZOR_ASSERT(psNewExit->eType == CBTYPE_UNCOND);
	ZOR_ASSERT(psNewExit->uNumSuccs == 1);
	CFG *psOldCfg = psNewExit->psOwner;
	CODEBLOCK *psRoot = psNewExit->asSuccs[0].psDest;
	// Dominance decides both whether the cut is allowed and which blocks move, so a stale tree has
	// to be rebuilt first.
	if (psOldCfg->bDominatorsChanged) {
		CalcDominators(psState, psOldCfg);
	}
	// The cut must leave no edge between the two functions: the root is
	// entered from psNewExit alone (or from inside its own subtree) and the
	// whole rest of the function, exit included, lies in that subtree.
	for (ZEL_UINT32 uPred = 0; uPred < psRoot->uNumPreds; uPred++) {
		const CODEBLOCK *psPred = psRoot->asPreds[uPred].psDest;
		ZOR_ASSERT(psPred == psNewExit || Dominates(psState, psRoot, psPred));
	}
	ZOR_ASSERT(psOldCfg->psExit != NULL && Dominates(psState, psRoot, psOldCfg->psExit));
	// PHIs would lose the argument of the edge that goes.
	ZOR_ASSERT(psRoot->sPHIInstList.psHead == NULL);

	FUNC *psNewFunc = CreateFunction(psState, pchDesc);
	// OnlyDiscardsUseEMC and MakeStartDiscard select functions by eProgram, so the new function
	// must carry the same value to be covered with the rest of its program.
	psNewFunc->eProgram = psOldCfg->psFunc->eProgram;
	CFG *psNewCfg = &psNewFunc->sCfg;
	CODEBLOCK *psNewFuncExit = psNewCfg->psExit;
	psNewFuncExit->bUniformPred = ZEL_TRUE;

	// Kept in a local because SetExitBlock below gives the old graph another exit. This block
	// moves along with the subtree and then leads into the new function's own exit. The edge into
	// psRoot is removed before the move, so that no successor crosses between the graphs.
	CODEBLOCK *psOldExit = psOldCfg->psExit;
	ClearBlockType(psState, psNewExit);
	RemoveAllSuccessors(psState, psNewExit, NULL);
	MoveDomSubtreeToCfg(psState, psNewCfg, psOldCfg, psRoot, NULL);
	ZOR_ASSERT(psOldExit->psOwner == psNewCfg);
	SetBlockUnconditional(psState, psOldExit, psNewFuncExit);
	SetExitBlock(psState, psNewExit);
	SetCfgChanged(psOldCfg);
	SetCfgChanged(psNewCfg);
	return psNewFunc;
}

// Whether the code behind psNewExit, exit included, is entered through it
// alone. An infinite loop's exit edge (never taken) may also lead there.
static ZEL_BOOL RegionEnteredOnlyThrough(ZOR_STATE *psState, CODEBLOCK *psNewExit)
{
	// Makes the same entry and exit tests that CutRegionFunction asserts, but returns the answer
	// so that the split can be declined.
	CFG *psCfg = psNewExit->psOwner;
	CODEBLOCK *psRoot = psNewExit->asSuccs[0].psDest;
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	for (ZEL_UINT32 uPred = 0; uPred < psRoot->uNumPreds; uPred++) {
		const CODEBLOCK *psPred = psRoot->asPreds[uPred].psDest;
		if (psPred != psNewExit && !Dominates(psState, psRoot, psPred)) {
			return ZEL_FALSE;
		}
	}
	return psCfg->psExit != NULL && Dominates(psState, psRoot, psCfg->psExit) ? ZEL_TRUE : ZEL_FALSE;
}

// On ZEL_FALSE the outputs are not written and psPreFeedbackBlock stays set, though the graphs
// have been cleaned up by then. On success the original function keeps the code ahead of the
// feedback and psPreFeedbackBlock is reset.
ZEL_BOOL InsertFeedbackSplit(ZOR_STATE *psState, FUNC **ppsRemaining, FUNC **ppsFeedback, FUNC **ppsPostFeedback)
{
	CODEBLOCK *psPreFeedback = psState->psPreFeedbackBlock;
	ZOR_ASSERT(psPreFeedback != NULL);

	CleanupAllCfgs(psState);
	ZOR_ASSERT(psPreFeedback->eType == CBTYPE_UNCOND && psPreFeedback->uNumSuccs == 1);
	if (!RegionEnteredOnlyThrough(psState, psPreFeedback)) {
		return ZEL_FALSE;
	}
	// Read before the cuts, because the second one moves psPreFeedback into the feedback function
	// and changes its owner. The first cut makes psPreFeedback the exit of what is left, which is
	// the exit the second cut takes along.
	FUNC *psRemaining = psPreFeedback->psOwner->psFunc;
	FUNC *psPostFeedback = CutRegionFunction(psState, psPreFeedback, "POST-FEEDBACK");
	CleanupAllCfgs(psState);

	// The feedback region starts where the straight run of unconditional
	// blocks leading into the feedback starts. A run can only come back to
	// itself without an entry, so its length bounds the walk.
	CODEBLOCK *psStart = psPreFeedback;
	ZEL_UINT32 uSteps = 0;
	// If a conditional block leads to A, and A leads through B to psPreFeedback, the walk stops at
	// A, and these three blocks become the feedback function. The blocks behind A have one
	// predecessor each, so the run has no side entry.
	while (psStart->uNumPreds == 1 && psStart->asPreds[0].psDest->eType == CBTYPE_UNCOND) {
		CODEBLOCK *psPred = psStart->asPreds[0].psDest;
		ZOR_ASSERT(psPred->uNumSuccs == 1);
		ZOR_ASSERT(++uSteps < psStart->psOwner->uNumBlocks);
		psStart = psPred;
	}
	// CutRegionFunction needs an unconditional block with one successor in front of the region.
	// The split supplies it, and it stays behind as the exit of the remaining function.
	CODEBLOCK *psNewStart = SplitBlock(psState, psStart, SPLIT_POS_START, NULL);
	SetBlockUnconditional(psState, psNewStart, psStart);
	FUNC *psFeedback = CutRegionFunction(psState, psNewStart, "FEEDBACK");
	CleanupAllCfgs(psState);

	// The flag is held through the cleanups above, during which this block must remain a separate
	// point to cut at.
	ZOR_ASSERT((psState->psPreFeedbackBlock->uFlags & ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC) != 0);
	psState->psPreFeedbackBlock->uFlags &= ~ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
	psState->psPreFeedbackBlock = NULL;
	*ppsRemaining = psRemaining;
	*ppsFeedback = psFeedback;
	*ppsPostFeedback = psPostFeedback;
	return ZEL_TRUE;
}

// Lets a feedback instruction in a non-uniform block test a freshly written predicate: the old one
// drives a select into a temporary, and the temporary is moved into the new one. Feedback in
// uniform blocks stays as it is.
static void FixConditionalFeedback(ZOR_STATE *psState, INST *psDiscardInst, void *)
{
	ZOR_ASSERT(NoPredicate(psState, psDiscardInst));
	if (psDiscardInst->psBlock->bUniformPred) {
		return;
	}
	ZOR_ASSERT(g_psInstDesc[psDiscardInst->eOpcode].eType == ZOR_INST_TYPE_ISPFEEDBACK);
	ISPFEEDBACK_PARAMS *psParams = psDiscardInst->u.psISPFeedback;
	ZOR_ASSERT(!psParams->bCoverage);
	ZOR_ASSERT(!psParams->bDepth);
	ZOR_ASSERT(!psParams->bStencil);
	// The inversion moves into the select's constants, so the flag is cleared; left set, it would
	// apply twice. Without inversion the sources are 1 then 0, with it 0 then 1.
	ZEL_UINT32 bInvert = psParams->bInvert;
	psParams->bInvert = 0;

	CODEBLOCK *psBlock = psDiscardInst->psBlock;
	ARG sTemp = MakeNewTempArg(psState);
	INST *psSelect = AllocateInst(psState, psDiscardInst);
	SetOpcode(psState, psSelect, ICPS);
	SetDestFromArg(psState, psSelect, 0, &sTemp);
	ARG sFirst;
	ARG sSecond;
	InitHwConstArg(psState, bInvert != 0 ? 0U : 1U, &sFirst);
	InitHwConstArg(psState, bInvert != 0 ? 1U : 0U, &sSecond);
	SetSrcFromArg(psState, psSelect, 0, &sFirst);
	SetSrcFromArg(psState, psSelect, 1, &sSecond);
	SetSrcFromArg(psState, psSelect, 2, &psDiscardInst->asArg[0]);
	InsertInstBefore(psState, psBlock, psSelect, psDiscardInst);

	ARG sPred = MakeNewPredicateArg(psState);
	INST *psMove = AllocateInst(psState, psDiscardInst);
	SetOpcode(psState, psMove, IOP257);
	SetDestFromArg(psState, psMove, 0, &sPred);
	SetSrcFromArg(psState, psMove, 0, &sTemp);
	// Inserting each instruction directly before the feedback gives the order select, move,
	// feedback, so each value is written before it is read. The feedback's own source is replaced
	// last, because the select had to copy the old predicate from it.
	InsertInstBefore(psState, psBlock, psMove, psDiscardInst);

	SetSrcFromArg(psState, psDiscardInst, 0, &sPred);
}

void FixNonUniformConditionalFeedback(ZOR_STATE *psState)
{
	ForAllInstsWithOpcode(psState, IISPCFB, FixConditionalFeedback, NULL);
}

static ZEL_BOOL IsStartCnd(IOPCODE eOpcode)
{
	return (eOpcode == ICNDST || eOpcode == ICNDSTSWITCH || eOpcode == ICNDSTLOOP || eOpcode == ICNDSTDISCARD)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Destinations count as well as sources, since an instruction that merely writes the counter also
// rules out the conversion in ExecPredFixDiscards.
static ZEL_BOOL InstRefersToEMC(const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_EMC) {
			return ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (psInst->asArg[uArg].uType == ZOR_REGTYPE_EMC) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Whether the program's counter is touched by discards alone. The counter
// has no use/def chain, so the program's code is searched once.
static ZEL_BOOL OnlyDiscardsUseEMC(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->psFunc->eProgram != eProgram) {
			continue;
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != NULL;
			     psInst = GetNextInst(psInst)) {
				// These discards are the candidates for conversion and so are exempt. A single
				// other reference in the program keeps all of them as they are.
				if (psInst->eOpcode != ICNDSMDISCARD && InstRefersToEMC(psInst)) {
					return ZEL_FALSE;
				}
			}
		}
	}
	return ZEL_TRUE;
}

// Carries the program to the callback, which has to skip instructions of other programs by itself.
typedef struct START_DISCARD_CONTEXT_TAG {
	ZEL_UINT32 eProgram;
	const ARG *psEMC;
} START_DISCARD_CONTEXT;

static void MakeStartDiscard(ZOR_STATE *psState, INST *psUseInst, void *pvContext)
{
	const START_DISCARD_CONTEXT *psContext = static_cast<const START_DISCARD_CONTEXT *>(pvContext);
	if (psUseInst->psBlock == NULL || psUseInst->psBlock->psOwner->psFunc->eProgram != psContext->eProgram) {
		return;
	}
	ZOR_ASSERT(psUseInst->eOpcode == ICNDSMDISCARD);
	ZOR_ASSERT(EqualArgs(&psUseInst->asArg[0], psContext->psEMC));
	const ARG *psSense = &psUseInst->asArg[2];
	ZOR_ASSERT_TEXT(psSense->uType == ZOR_REGTYPE_IMMEDIATE, "bRet");
	// The sense is reversed for the new opcode: 1 becomes 0, and 0 becomes 1. Argument 3, the mask
	// level of an ICNDSMDISCARD, is overwritten below with a counter step.
	ZEL_UINT32 uSense = psSense->uNumber != 0 ? 0U : 1U;
	ModifyOpcode(psState, psUseInst, ICNDSTDISCARD);
	SetSrc(psState, psUseInst, 2, ZOR_REGTYPE_IMMEDIATE, uSense);
	SetSrc(psState, psUseInst, 3, ZOR_REGTYPE_IMMEDIATE, EXECPRED_START_DISCARD_ADJUST);
}

// The conversion comes first because the walk below accepts ICNDSTDISCARD as a start, so a
// converted discard can be the one that makes the initialisation unnecessary. Either the first
// start loses its counter source, or an IINITEMC goes to the head of the entry block.
void ExecPredFixDiscards(ZOR_STATE *psState, CODEBLOCK *psEntry, const ARG *psEMC)
{
	ZOR_ASSERT(psEntry != NULL && psEntry->psOwner != NULL && psEntry->psOwner->psFunc != NULL);
	ZEL_UINT32 eProgram = psEntry->psOwner->psFunc->eProgram;
	ZOR_ASSERT(psEMC->uType == ZOR_REGTYPE_EMC);
	if (OnlyDiscardsUseEMC(psState, eProgram)) {
		START_DISCARD_CONTEXT sContext = {eProgram, psEMC};
		ForAllInstsWithOpcode(psState, ICNDSMDISCARD, MakeStartDiscard, &sContext);
	}

	// On a straight path from the entry every instance is still enabled when
	// the first start instruction runs, so it need not read the counter.
	CODEBLOCK *psBlock = psEntry;
	ZEL_UINT32 uSteps = 0;
	while (psBlock != NULL) {
		INST *psBody = GetFirstInst(psBlock);
		if (psBody != NULL && IsStartCnd(psBody->eOpcode) && !GetInstFlag(psBody, INST_NOEMIT)) {
			ZOR_ASSERT(EqualArgs(&psBody->asArg[0U], psEMC));
			ZOR_ASSERT(g_psInstDesc[psBody->eOpcode].eType == ZOR_INST_TYPE_CND);
			SetSrcUnused(psState, psBody, 0);
			psBody->u.psCnd->bNoEMCSource = ZEL_TRUE;
			return;
		}
		// A call or another instruction flagged for the execution mask ends the search, because
		// the counter may already matter there.
		if (psBody != NULL &&
		    (psBody->eOpcode == ICALL || (g_psInstDesc[psBody->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0)) {
			break;
		}
		CODEBLOCK *psNext = NULL;
		if (psBlock->eType == CBTYPE_UNCOND && psBlock->uNumSuccs == 1) {
			CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
			// A block with further predecessors could be reached after the counter has changed,
			// for example along a back edge, so the path ends in front of it.
			if (psSucc != psBlock && psSucc->uNumPreds == 1) {
				psNext = psSucc;
			}
		}
		// Single-predecessor chains only come back to the entry.
		if (++uSteps >= psBlock->psOwner->uNumBlocks) {
			break;
		}
		psBlock = psNext;
	}

	// Reached when the straight path held no start. At the head of the entry block the
	// initialisation comes before all other code there.
	INST *psInit = AllocateInst(psState, NULL);
	SetOpcode(psState, psInit, IINITEMC);
	SetDestFromArg(psState, psInit, 0, psEMC);
	PrependInst(psState, psEntry, psInit);
}

// Argument 3 must still be ZOR_UNDEF, so a discard can be given its level only once.
void SetDiscardMaskLevel(ZOR_STATE *psState, INST *psDiscard, ZEL_UINT32 uEntryLevel)
{
	ZOR_ASSERT(psDiscard->eOpcode == ICNDSMDISCARD);
	ZOR_ASSERT(psDiscard->asArg[3].uType == ZOR_REGTYPE_IMMEDIATE && psDiscard->asArg[3].uNumber == ZOR_UNDEF);
	// Subtracting on the limit's side keeps a very large entry level from wrapping around in a
	// sum. The highest accepted entry level yields EXECPRED_ABSOLUTE_EMC_LIMIT - 1; the next one
	// would reach the limit and is reported as an error.
	if (uEntryLevel >= EXECPRED_ABSOLUTE_EMC_LIMIT - EMC_OVERFLOW_DISCARD_EMC) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "A discard is nested too deeply in control flow.");
	}
	SetSrc(psState, psDiscard, 3, ZOR_REGTYPE_IMMEDIATE, uEntryLevel + EMC_OVERFLOW_DISCARD_EMC);
}
