/*
 * Weighs moving the first of two instructions down against pulling the second one up, then carries
 * out the choice. GetInstFoldMode prefers the second's place and falls back on the first's;
 * between blocks it considers only the first's place. Moving down is checked against the readers
 * of the first's results, pulling up against the definitions of what the second reads, which
 * ForEachReadReg hands to a callback one by one. ApplyInstFold needs the mode found for the same
 * pair, with the code unchanged since. It deletes the second instruction, so anything the first is
 * to take over must be copied beforehand.
 */
#include "cfg/fold_placement.h"

#include "cfg/inst_dominance.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/usedef_query.h"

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
	// Only a definition between the two matters: one in another block, or ahead of psFirst, is
	// already in effect at psFirst's place.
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
	// Tested before the match with psFirst's results, because a register outside SSA form can be
	// written again on the way to psSecond.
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
		// With nothing between the two, psFirst passes no other instruction, so neither its
		// sources nor its readers need checking.
		if (GetNextInst(psFirst) == psSecond) {
			return FOLD_MODE_FIRST_FORWARD;
		}
		if (!IsInstReferencingNonSSAData(psState, psFirst) && ResultsReachUsesFrom(psState, psFirst, psSecond)) {
			return FOLD_MODE_FIRST_FORWARD;
		}
		// Pulling psSecond up would carry its non-SSA accesses past whatever lies between, which
		// the check of definitions below does not cover.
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
		// psSecond marks the position for the insertion, so it can be deleted only afterwards.
		RemoveInst(psState, psFirst->psBlock, psFirst);
		InsertInstBefore(psState, psSecond->psBlock, psFirst, psSecond);
	} else {
		ZOR_ASSERT(eFoldMode == FOLD_MODE_SECOND_BACKWARD);
	}
	RemoveAndFreeInst(psState, psSecond);
}
