/*
 * Removes copies by handing the copy's source to the readers of its destination and deletes the
 * copy once they have all taken it. EliminateMoves sweeps the program opcode by opcode from a
 * table, and EliminateMoveList feeds the same handlers from a list of weak references. A handler
 * may swap the register in the use-def data directly, merge two predicated moves, or go through
 * SubstituteMoveSource, which walks the uses twice: first only asking, then rewriting.
 * MOVE_SUBST_CONTEXT carries the copy's modifier and the optional simplify worklist through both
 * walks to the callbacks. The deletions rest on each register having one definition, and a handler
 * may free the instruction it was given.
 */
#include "cfg/move_elim.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/inst_dominance.h"
#include "cfg/simplify_drain.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"

/* The pass. */

static void EliminateMOVRow(ZOR_STATE *psState, INST *psInst, void *)
{
	// The pass supplies no worklist, so users rewritten from here are not queued for
	// simplification.
	EliminateMOV(psState, psInst, nullptr);
}

static void EliminateMOVPRow(ZOR_STATE *psState, INST *psInst, void *)
{
	EliminateMOVP(psState, psInst, nullptr);
}

static void EliminateFMOVRow(ZOR_STATE *psState, INST *psInst, void *)
{
	EliminateFMOV(psState, psInst, nullptr);
}

static void EliminateUNINITRow(ZOR_STATE *psState, INST *psInst, void *)
{
	EliminateUNINIT(psState, psInst, nullptr);
}

static void FoldShaderGroupBranchRow(ZOR_STATE *psState, INST *psInst, void *)
{
	FoldShaderGroupBranch(psState, psInst);
}

static void FoldConstantPHIComparisonsRow(ZOR_STATE *psState, INST *psInst, void *)
{
	FoldConstantPHIComparisons(psState, psInst);
}

// One sweep of the pass. Rows run in table order, and each finishes its opcode over the whole
// program before the next begins.
typedef struct MOVE_ELIM_PASS_TAG {
	IOPCODE eOpcode;
	PFN_INST_CALLBACK pfnHandler;
	// When false, the row is skipped while bGLSLOverlapFlag is set.
	ZEL_BOOL bAlwaysRun;
	// When true, the row is skipped under TV2_STRICT_FPMATH.
	ZEL_BOOL bSkipFlag;
} MOVE_ELIM_PASS;

// IMOV runs twice: the first visit of a predicated move may only prepare its
// removal (the conditional move merge), the second completes it.
static const MOVE_ELIM_PASS g_asMoveElimPasses[] = {
    {IMOV, EliminateMOVRow, ZEL_TRUE, ZEL_FALSE},
    {IMOVPRED, EliminateMOVPRow, ZEL_TRUE, ZEL_FALSE},
    {IFMOV, EliminateFMOVRow, ZEL_TRUE, ZEL_FALSE},
    {IMOV, EliminateMOVRow, ZEL_TRUE, ZEL_FALSE},
    {ISHADERGROUP, FoldShaderGroupBranchRow, ZEL_FALSE, ZEL_FALSE},
    {IUNINIT, EliminateUNINITRow, ZEL_FALSE, ZEL_FALSE},
    {IPHI, FoldConstantPHIComparisonsRow, ZEL_FALSE, ZEL_FALSE},
};

void EliminateMoves(ZOR_STATE *psState)
{
	for (const MOVE_ELIM_PASS &sRow : g_asMoveElimPasses) {
		if (!sRow.bAlwaysRun && psState->bGLSLOverlapFlag) {
			continue;
		}
		if (sRow.bSkipFlag && (psState->uCompilerFlags2 & TV2_STRICT_FPMATH) != 0) {
			continue;
		}
		ForAllInstsWithOpcode(psState, sRow.eOpcode, sRow.pfnHandler, nullptr);
	}
	// Cleanup waits for the last row, so it runs once and not between sweeps.
	CleanupAllCfgs(psState);
}

/* Shared helpers. */

static ZEL_BOOL IsPredicated(const INST *psInst)
{
	return psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
}

// Use-def replacement treats the move as its destination's sole definition, which holds only in
// SSA form. Callers check this before they free the move.
static void RequireSSAForm(ZOR_STATE *psState)
{
	ZOR_ASSERT_TEXT((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0, "psState->uFlags2 & ZOR_FLAGS2_SSA_FORM");
}

// For moves whose debug data gets no new home on the source's definition. The data is reached
// through the instruction, so it has to go before the instruction is freed.
static void DeleteMoveAndDestDbgData(ZOR_STATE *psState, INST *psInst)
{
	DwarfFreeDestDbgData(psState, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}

/* IMOV. */

// D = P ? S : O where O is defined elsewhere.
static ZEL_BOOL MergeConditionalMove(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	// Operands are copied by value because the rewrites below may change them in place.
	ARG sDest = psInst->asDest[0];
	ARG sSrc = psInst->asArg[0];
	ARG sOld = *psInst->apsOldDest[0];
	if (sDest.uType != ZOR_REGTYPE_TEMP || sOld.uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	USEDEF_CHAIN *psOldDestUseDefChain = GetRegisterUseDefChain(psState, sOld.uType, sOld.uNumber);
	ZOR_ASSERT(psOldDestUseDefChain != NULL);
	ZEL_UINT32 uDefDest = 0;
	INST *psDefInst = UseDefChainGetDefInst(psOldDestUseDefChain, &uDefDest);
	// O must be written under the opposite predicate. Then exactly one of the two instructions
	// writes on any path, and they can share one register.
	if (psDefInst == nullptr || !ComplementaryPredicates(psDefInst, psInst)) {
		return ZEL_FALSE;
	}
	// What O holds where P is true. Null means O has no defined value there, so that half is free
	// to receive S.
	const ARG *psDefOld = psDefInst->apsOldDest[uDefDest];
	ZEL_BOOL bSrcSSA = IsNonSSAArg(psState, psInst, &sSrc) ? ZEL_FALSE : ZEL_TRUE;
	if (psDefOld != nullptr) {
		// When P is true, D takes S, and O has kept S as its old value; when P is false, D takes
		// O. The source must be in SSA form, or it could differ between the two instructions.
		if (EqualArgs(psDefOld, &sSrc) && bSrcSSA) {
			// O = !P ? v : S, so D always equals O.
			if (UseDefCanReplaceReg(psState, &sDest, &sOld)) {
				UseDefReplaceAllUsesEx(psState, &sDest, &sOld, &psInst->sSrcPosition, psSimplifyList);
			} else {
				// D has to keep its own register here, so a new IMOV copies O into it. The old
				// move gives up D first, which keeps D at one definition.
				SetDestUnused(psState, psInst, 0);
				EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sDest, &sOld);
			}
			DwarfPropagateDbgDataToSource(psState, psInst, psDefInst, uDefDest);
			DeleteMoveAndDestDbgData(psState, psInst);
			return ZEL_TRUE;
		}
		INST *psUseInst = nullptr;
		USEDEF_TYPE eUseType = USEDEF_TYPE_UNDEF;
		ZEL_UINT32 uUseLoc = 0;
		// Changing O's old value changes what O holds under P. That is invisible only if this move
		// is O's sole reader, and reads it as the old value of destination 0.
		if (!GetSoleInstUseOfArg(&sOld, &psUseInst, &eUseType, &uUseLoc) || psUseInst != psInst ||
		    eUseType != USE_TYPE_OLDDEST || uUseLoc != 0) {
			return ZEL_FALSE;
		}
	}
	if (!bSrcSSA) {
		return ZEL_FALSE;
	}
	if (sSrc.uType == ZOR_REGTYPE_TEMP) {
		INST *psSrcDef = UseDefGetDefInst(psState, sSrc.uType, sSrc.uNumber, nullptr);
		// S comes from the same instruction as O, which cannot take its own result as an old
		// value.
		if (psSrcDef == psDefInst) {
			return ZEL_FALSE;
		}
		// S becomes an operand of psDefInst, so it must already be computed there. Constants and
		// other non-TEMP sources skip this test.
		if (psSrcDef != nullptr && !InstDominatesRefresh(psState, psSrcDef, psDefInst)) {
			return ZEL_FALSE;
		}
	}
	// O now equals S under P, so the move's next visit deletes it.
	SetPartialDest(psState, psDefInst, uDefDest, &sSrc);
	// Example: O = !P ? v : (nothing) and D = P ? S : O. The first becomes O = !P ? v : S, and on
	// the next visit the EqualArgs branch above finds D equal to O.
	DwarfMergeDestDbgData(psState, psDefInst, uDefDest, psInst, 0);
	// TRUE reports a change, not a deletion: the move is still in the block.
	return ZEL_TRUE;
}

// Tries the cheapest removal first: undefined source, conditional merge, self copy, whole register
// replacement, use-by-use substitution, then coalescing into the source's definitions. After TRUE
// the caller must not touch psInst, since it may have been freed.
ZEL_BOOL EliminateMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_ASSERT(psInst->eOpcode == IMOV);
	ZOR_ASSERT(psInst->uDestCount == 1);
	CODEBLOCK *psBlock = psInst->psBlock;
	// A predicated move passes its old value through when the predicate is false. If nobody reads
	// the destination in that case, dropping the old value lets the move be treated like an
	// unconditional one below.
	if (IsPredicated(psInst) && psInst->apsOldDest[0] != nullptr &&
	    !DestUsedUnderOtherPredicate(psState, psInst, 0)) {
		SetPartialDest(psState, psInst, 0, nullptr);
	}
	ZEL_BOOL bKeepsOld = (IsPredicated(psInst) && psInst->apsOldDest[0] != nullptr) ? ZEL_TRUE : ZEL_FALSE;
	if (psInst->asArg[0].uType == ZOR_REGTYPE_UNINITIALIZED) {
		// D = P ? undefined : O may take any value under P, so O serves in both cases and plain
		// moves of the old value replace this one.
		if (bKeepsOld) {
			InsertOldDestMoves(psState, psInst, nullptr);
			DeleteMoveAndDestDbgData(psState, psInst);
			return ZEL_TRUE;
		}
		// With no old value left, the destination is wholly undefined. The opcode has changed even
		// if EliminateUNINIT then keeps the instruction, hence TRUE in both cases.
		SetOpcode(psState, psInst, IUNINIT);
		EliminateUNINIT(psState, psInst, psSimplifyList);
		return ZEL_TRUE;
	}
	if (bKeepsOld) {
		return MergeConditionalMove(psState, psInst, psSimplifyList);
	}
	const ARG *psDest = &psInst->asDest[0];
	const ARG *psSrc = &psInst->asArg[0];
	// A self copy changes nothing, so there are no readers to rewrite.
	if (EqualArgs(psDest, psSrc)) {
		RequireSSAForm(psState);
		DeleteMoveAndDestDbgData(psState, psInst);
		return ZEL_TRUE;
	}
	if (psDest->uType == ZOR_REGTYPE_TEMP && psSrc->uType == ZOR_REGTYPE_TEMP &&
	    UseDefCanReplaceReg(psState, psDest, psSrc)) {
		// Local copies, since psDest and psSrc point into the move that the replacement works on.
		ARG sDest = *psDest;
		ARG sSrc = *psSrc;
		UseDefReplaceAllUsesEx(psState, &sDest, &sSrc, &psInst->sSrcPosition, psSimplifyList);
		RequireSSAForm(psState);
		// The value lives on in the source register, so its debug data moves to that definition
		// and is not dropped.
		DwarfMoveDbgDataToSrcDef(psState, psInst, psInst, 0);
		RemoveAndFreeInst(psState, psInst);
		return ZEL_TRUE;
	}
	// Reached when the registers cannot be swapped wholesale, for instance with an immediate
	// source. Each reader is then asked on its own.
	if (psDest->uType != ZOR_REGTYPE_REGARRAY && PropagateFMOVWithModifier(psState, psBlock, psInst, psSimplifyList)) {
		return ZEL_TRUE;
	}
	// The first call only checks. The second applies the change, and a refusal there would abort,
	// so nothing may alter the block between the two.
	if (!CoalesceMoveIntoDefinitions(psState, psBlock, psInst, ZEL_TRUE)) {
		return ZEL_FALSE;
	}
	CoalesceMoveIntoDefinitions(psState, psBlock, psInst, ZEL_FALSE);
	return ZEL_TRUE;
}

ZEL_BOOL EliminateFMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	// Where the predicate is false the destination does not hold the source, so readers cannot
	// simply take the source.
	if (IsPredicated(psInst)) {
		return ZEL_FALSE;
	}
	return PropagateFMOVWithModifier(psState, psInst->psBlock, psInst, psSimplifyList);
}

// Makes the readers use an UNINITIALIZED operand in place of the register, then deletes the
// IUNINIT. If the replacement is not possible the instruction stays, and the caller is not told
// which happened.
void EliminateUNINIT(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_ASSERT(psInst->eOpcode == IUNINIT);
	if ((psState->uFlags2 & ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE) != 0 || psInst->uDestCount == 0 ||
	    psInst->asDest[0].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	ARG sDest = psInst->asDest[0];
	ARG sUndef;
	InitInstArg(psState, ZOR_REGTYPE_UNINITIALIZED, 0, &sUndef);
	if (!UseDefCanReplaceReg(psState, &sDest, &sUndef)) {
		return;
	}
	UseDefReplaceAllUsesEx(psState, &sDest, &sUndef, &psInst->sSrcPosition, psSimplifyList);
	RequireSSAForm(psState);
	DwarfMoveDbgDataToSrcDef(psState, psInst, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}

/* Forward substitution. */

ZEL_BOOL PropagateFMOVWithModifier(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst,
                                   SIMPLIFY_WORKLIST *psSimplifyList)
{
	MOVE_SUBST_CONTEXT sCtx;
	// Kept apart from the modifier because a float move restricts its readers even when it has no
	// modifier.
	sCtx.bFloatMove = psMoveInst->eOpcode == IFMOV ? ZEL_TRUE : ZEL_FALSE;
	ClearSourceModifier(&sCtx.sMoveMod);
	sCtx.psSimplifyList = psSimplifyList;
	sCtx.psMoveInst = psMoveInst;
	ZEL_BOOL bModifierCopy = ZEL_FALSE;
	// These opcodes can carry a source modifier. An IFMOV may come without a modifier record and
	// then keeps the cleared one; the integer moves must have one.
	if (psMoveInst->eOpcode == IFMOV || psMoveInst->eOpcode == IUMOV32 || psMoveInst->eOpcode == IIMOV32) {
		const SRC_MOD *psModTemp = GetSourceModifier(psState, psMoveInst, 0);
		if (psMoveInst->eOpcode != IFMOV) {
			ZOR_ASSERT(psModTemp != NULL);
		}
		if (psModTemp != nullptr) {
			sCtx.sMoveMod = *psModTemp;
		}
		bModifierCopy = ZEL_TRUE;
	}
	ARG sSrc = psMoveInst->asArg[0];
	ARG sDest = psMoveInst->asDest[0];
	// A source outside SSA form could be overwritten between the move and a reader, which would
	// then see the wrong value.
	if (IsNonSSAArg(psState, psMoveInst, &sSrc) || sDest.uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	// Without a block callback, a use as a switch selector is refused. That applies to each
	// modifier-capable opcode, even when no modifier is set.
	return SubstituteMoveSource(psState, psBlock, psMoveInst, &sSrc, &sDest, SubstituteMoveIntoInst,
	                            bModifierCopy ? nullptr : SubstituteMoveIntoSwitch, &sCtx);
}

ZEL_BOOL SubstituteMoveSource(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst, const ARG *psReplacement,
                              const ARG *psMoveDest, PFN_SUBST_INST_CALLBACK pfInstCallback,
                              PFN_SUBST_BLOCK_CALLBACK pfBlockCallback, void *pvContext)
{
	// The asserts establish that the move is the register's defining instruction and writes it as
	// destination 0. Otherwise deleting the move would leave readers without a value.
	ZOR_ASSERT(psMoveDest->uType == ZOR_REGTYPE_TEMP);
	USEDEF_CHAIN *psUseDef = GetRegisterUseDefChain(psState, psMoveDest->uType, psMoveDest->uNumber);
	ZOR_ASSERT(psUseDef != NULL);
	USEDEF *psDef = psUseDef->psDef;
	ZOR_ASSERT(psDef != NULL);
	ZOR_ASSERT(psDef->eType == DEF_TYPE_INST);
	ZOR_ASSERT(psDef->u.psInst == psMoveInst);
	ZOR_ASSERT(psDef->uLocation == 0);
	// The callers pass operands of the move itself, which the rewrite may change.
	ARG sReplacement = *psReplacement;
	ARG sMoveDest = *psMoveDest;
	// The question pass visits the uses until one refuses. Nothing has been rewritten at that
	// point, so returning here leaves the program as it was.
	if (!ReplaceRegisterUsesByInst(psState, &sReplacement, &sMoveDest, pfInstCallback, pfBlockCallback, pvContext,
	                               ZEL_TRUE, psUseDef)) {
		return ZEL_FALSE;
	}
	// Published for the apply walk only: FinishUserGroup copies it onto users that have just an
	// internal position. It is reset straight after so that later code does not inherit it.
	psState->sCurSrcPosition = psMoveInst->sSrcPosition;
	ReplaceRegisterUsesByInst(psState, &sReplacement, &sMoveDest, pfInstCallback, pfBlockCallback, pvContext,
	                          ZEL_FALSE, psUseDef);
	psState->sCurSrcPosition.uSrcLine = ZOR_SRCLINE_UNDEFINED;
	psState->sCurSrcPosition.uSrcAux = 0;
	psState->sCurSrcPosition.pvSrcAux = nullptr;
	psState->sCurSrcPosition.uSrcAux64 = 0;
	// Debug data is transferred while the move still exists.
	DwarfMoveDbgDataToSrcDef(psState, psMoveInst, psMoveInst, 0);
	RemoveInst(psState, psBlock, psMoveInst);
	FreeInst(psState, psMoveInst);
	return ZEL_TRUE;
}

static void InitUseSlotSet(ZOR_STATE *psState, USE_SLOT_SET *psSet, const INST *psInst)
{
	// Up to 32 sources fit the inline word. Beyond that the words are rounded up, so 40 sources
	// give (40 + 31) / 32 = 2. In the inline case puVec points into the set itself, so a set must
	// not be copied by value.
	psSet->sSrcSlots.uLength = psInst->uArgumentCount;
	psSet->sSrcSlots.auSmallVec[0] = 0;
	if (psInst->uArgumentCount <= 32U) {
		psSet->sSrcSlots.puVec = psSet->sSrcSlots.auSmallVec;
	} else {
		ZEL_UINT32 uWords = (psInst->uArgumentCount + 31U) / 32U;
		psSet->sSrcSlots.puVec = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uWords * sizeof(ZEL_UINT32)));
		memset(psSet->sSrcSlots.puVec, 0, uWords * sizeof(ZEL_UINT32));
	}
	psSet->bOldDestUse = ZEL_FALSE;
}

static void FreeUseSlotSet(ZOR_STATE *psState, USE_SLOT_SET *psSet)
{
	// The pointer tells inline from pooled storage. The freed size is recomputed from uLength,
	// which must therefore not change after InitUseSlotSet.
	if (psSet->sSrcSlots.puVec != psSet->sSrcSlots.auSmallVec) {
		ZEL_UINT32 uWords = (psSet->sSrcSlots.uLength + 31U) / 32U;
		ZorFree(psState, &psSet->sSrcSlots.puVec, uWords * sizeof(ZEL_UINT32));
	}
	psSet->sSrcSlots.puVec = nullptr;
}

// State of one walk over a use chain. It gathers the records of one user at a time, so that the
// callback sees all of that user's slots together.
typedef struct SUBST_WALK_TAG {
	const ARG *psReplacement;
	const ARG *psMoveDest;
	PFN_SUBST_INST_CALLBACK pfInstCallback;
	void *pvContext;
	ZEL_BOOL bCheckOnly;
	// The user whose records are being gathered, or NULL.
	INST *psGroupInst;
	// Initialised only while psGroupInst is set; FinishUserGroup frees it.
	USE_SLOT_SET sSlots;
} SUBST_WALK;

// The records of one user are adjacent in the chain: once past them, ask it.
static ZEL_BOOL FinishUserGroup(ZOR_STATE *psState, SUBST_WALK *psWalk)
{
	INST *psUser = psWalk->psGroupInst;
	if (psUser == nullptr) {
		return ZEL_TRUE;
	}
	// Cleared before asking, so a later call cannot ask the same user twice or free its slots
	// again.
	psWalk->psGroupInst = nullptr;
	ZEL_BOOL bAccepted = psWalk->pfInstCallback(psState, psUser->psBlock, psUser, &psWalk->sSlots,
	                                            psWalk->psReplacement, psWalk->psMoveDest, psWalk->pvContext,
	                                            psWalk->bCheckOnly);
	FreeUseSlotSet(psState, &psWalk->sSlots);
	if (!psWalk->bCheckOnly) {
		// In apply mode the user's records have already been rewritten, so a refusal now would
		// leave the register half replaced.
		ZOR_ASSERT_TEXT(bAccepted, "bCheckOnly");
		if (!IsUndefinedSrcPosition(&psState->sCurSrcPosition) && IsInternalSrcPosition(&psUser->sSrcPosition)) {
			psUser->sSrcPosition = psState->sCurSrcPosition;
		}
	}
	return bAccepted;
}

// Walks the chain once, as a question or to apply. A user reading the register in sources 0 and 2
// has two records but gets one callback, with bits 0 and 2 set.
ZEL_BOOL ReplaceRegisterUsesByInst(ZOR_STATE *psState, const ARG *psReplacement, const ARG *psMoveDest,
                                   PFN_SUBST_INST_CALLBACK pfInstCallback, PFN_SUBST_BLOCK_CALLBACK pfBlockCallback,
                                   void *pvContext, ZEL_BOOL bCheckOnly, USEDEF_CHAIN *psChain)
{
	SUBST_WALK sWalk;
	sWalk.psReplacement = psReplacement;
	sWalk.psMoveDest = psMoveDest;
	sWalk.pfInstCallback = pfInstCallback;
	sWalk.pvContext = pvContext;
	sWalk.bCheckOnly = bCheckOnly;
	sWalk.psGroupInst = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		// The chain also holds the definition, which is not a use.
		if (psUse == psChain->psDef) {
			continue;
		}
		if (psUse->eType == USE_TYPE_SRC || psUse->eType == USE_TYPE_OLDDEST) {
			INST *psUser = psUse->u.psInst;
			if (psUser != sWalk.psGroupInst) {
				// A new user closes the previous group. FinishUserGroup has released the slots by
				// the time it answers, so returning here leaves nothing allocated.
				if (!FinishUserGroup(psState, &sWalk)) {
					return ZEL_FALSE;
				}
				sWalk.psGroupInst = psUser;
				InitUseSlotSet(psState, &sWalk.sSlots, psUser);
			}
			if (psUse->eType == USE_TYPE_SRC) {
				ZOR_ASSERT(psUse->uLocation < sWalk.sSlots.sSrcSlots.uLength);
				SetBit(sWalk.sSlots.sSrcSlots.puVec, psUse->uLocation, ZEL_TRUE);
			} else {
				sWalk.sSlots.bOldDestUse = ZEL_TRUE;
			}
			// The record is switched before the callback runs, which is why the callback finds the
			// slots already reading the replacement.
			if (!bCheckOnly) {
				UseDefReplaceUse(psState, psUse, psReplacement);
			}
			continue;
		}
		// A use that is not an instruction operand also ends the group being gathered.
		if (!FinishUserGroup(psState, &sWalk)) {
			return ZEL_FALSE;
		}
		ZOR_ASSERT_TEXT(psUse->eType != USE_TYPE_PREDICATE && psUse->eType != DEF_TYPE_INST,
		                "psUse->eType == USE_TYPE_SRC || psUse->eType == USE_TYPE_OLDDEST");
		ZOR_ASSERT(psUse->eType != USE_TYPE_COND);
		if (psUse->eType == USE_TYPE_SWITCH && pfBlockCallback != nullptr) {
			ZEL_BOOL bAccepted = pfBlockCallback(psState, psUse->u.psBlock, psReplacement, pvContext, bCheckOnly);
			if (bCheckOnly && !bAccepted) {
				return ZEL_FALSE;
			}
			ZOR_ASSERT_TEXT(bAccepted, "bCheckOnly");
			if (!bCheckOnly) {
				UseDefReplaceUse(psState, psUse, psReplacement);
			}
			continue;
		}
		// Fixed registers, function outputs, counted-loop counters and other
		// definitions keep the register.
		ZOR_ASSERT_TEXT(bCheckOnly, "bCheckOnly");
		return ZEL_FALSE;
	}
	// The last user has no following record to close its group.
	return FinishUserGroup(psState, &sWalk);
}

static ZEL_BOOL IsFloatInstType(const INST *psInst)
{
	// Decides who may read past a float move, and whether a user's modifiers count as float or
	// integer ones.
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_FLTCOMPARE:
	case ZOR_INST_TYPE_SINCOS:
	case ZOR_INST_TYPE_AF32:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

static ZEL_BOOL IsSupportedModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod)
{
	return IsSourceModifierSupported(psState, psInst, uArg, psMod->bNegate, psMod->bAbsolute, psMod->bFlr,
	                                 psMod->uComponent);
}

static void ApplyMoveModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod)
{
	ApplySourceModifier(psState, psInst, uArg, psMod);
	// Combining the two modifiers can leave none on the operand. Such an IFMOV is turned into an
	// IMOV, which the IMOV handlers can then treat as a plain copy.
	if (psInst->eOpcode == IFMOV && !HasAnySourceModifier(psState, psInst, uArg)) {
		ModifyOpcodeKeepLowP(psState, psInst, IMOV);
	}
}

// Answers for one user with the same tests in both modes, and edits modifiers only in apply mode.
// The operand registers have been replaced by then, so this adds just the modifier and the
// worklist entry.
ZEL_BOOL SubstituteMoveIntoInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, USE_SLOT_SET *psUseSlots,
                                const ARG *psReplacement, const ARG *psMoveDest, void *pvContext,
                                ZEL_BOOL bCheckOnly)
{
	(void)psBlock;
	(void)psReplacement;
	(void)psMoveDest;
	MOVE_SUBST_CONTEXT *psCtx = static_cast<MOVE_SUBST_CONTEXT *>(pvContext);
	ZOR_ASSERT(psCtx != NULL);
	ZOR_ASSERT(psCtx->psMoveInst != NULL);
	ZOR_ASSERT(psInst != NULL);
	const SRC_MOD *psMoveMod = &psCtx->sMoveMod;
	ZEL_BOOL bMoveModUsed = (psMoveMod->bNegate || psMoveMod->bAbsolute || psMoveMod->bFlr) ? ZEL_TRUE : ZEL_FALSE;
	IOPCODE eMoveOpcode = psCtx->psMoveInst->eOpcode;
	// A 32-bit integer user that also writes a live second destination refuses a negated source.
	// With destination 1 unused, the negate goes on to the checks below.
	if ((eMoveOpcode == IUMOV32 || eMoveOpcode == IIMOV32) && psMoveMod->bNegate) {
		INTEGER_DATA_TYPE eType = GetIntegerDataType(psInst);
		if ((eType == INTEGER_DATA_TYPE_U32 || eType == INTEGER_DATA_TYPE_I32) && psInst->uDestCount == 2 &&
		    psInst->asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST) {
			return ZEL_FALSE;
		}
	}
	// An old value passes through unchanged and has no place for a modifier.
	if (psUseSlots->bOldDestUse && bMoveModUsed) {
		return ZEL_FALSE;
	}
	// A float move gives NaNs their canonical bits: only readers that do the
	// same may skip it.
	if (psCtx->bFloatMove && !IsFloatInstType(psInst)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psUseSlots->sSrcSlots.uLength; uArg++) {
		if (!UseSlotSetHas(psUseSlots, uArg)) {
			continue;
		}
		ZOR_ASSERT(uArg < psInst->sArgGrouped.uLength);
		// Sources marked in sArgGrouped must keep their register.
		if (GetBit(psInst->sArgGrouped.puVec, uArg)) {
			return ZEL_FALSE;
		}
		if (!bMoveModUsed) {
			continue;
		}
		// Float moves with non-float users were refused above, so this catches an integer modifier
		// headed for a float user.
		if (psCtx->bFloatMove != IsFloatInstType(psInst)) {
			return ZEL_FALSE;
		}
		SRC_MOD sCombined;
		// sCombined receives the user's own modifier merged with the move's. The combination must
		// be supported, not just the move's part.
		if (!CanApplySourceModifier(psState, psInst, uArg, psMoveMod, &sCombined)) {
			return ZEL_FALSE;
		}
		if (IsSupportedModifier(psState, psInst, uArg, &sCombined)) {
			if (!bCheckOnly) {
				ApplyMoveModifier(psState, psInst, uArg, psMoveMod);
			}
			continue;
		}
		// The modifier may fit on the other operand of a commutative pair.
		if (psInst->uArgumentCount != 2 || (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) == 0 ||
		    uArg != 1 || UseSlotSetHas(psUseSlots, 0)) {
			return ZEL_FALSE;
		}
		// With D = -S, OP(x, D) can become OP(-S, x). Both operands change place, so source 0's
		// modifier must also be legal on slot 1.
		const SRC_MOD *psSource0Modifier = GetSourceModifier(psState, psInst, 0);
		ZOR_ASSERT(psSource0Modifier != NULL);
		if (!IsSupportedModifier(psState, psInst, 0, &sCombined) ||
		    !IsSupportedModifier(psState, psInst, 1, psSource0Modifier)) {
			return ZEL_FALSE;
		}
		if (!bCheckOnly) {
			CommuteSrc01(psState, psInst);
			// The set follows the swap. The user's own modifier has travelled to slot 0 with its
			// operand, so adding the move's modifier there yields sCombined.
			SetBit(psUseSlots->sSrcSlots.puVec, 1, ZEL_FALSE);
			SetBit(psUseSlots->sSrcSlots.puVec, 0, ZEL_TRUE);
			ApplyMoveModifier(psState, psInst, 0, psMoveMod);
		}
	}
	if (!bCheckOnly && psCtx->psSimplifyList != nullptr) {
		AddToSimplifyWorkList(psState, psCtx->psSimplifyList, psInst);
	}
	return ZEL_TRUE;
}

ZEL_BOOL SubstituteMoveIntoSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psReplacement, void *pvContext,
                                  ZEL_BOOL bCheckOnly)
{
	(void)psReplacement;
	MOVE_SUBST_CONTEXT *psCtx = static_cast<MOVE_SUBST_CONTEXT *>(pvContext);
	ZOR_ASSERT(psCtx != NULL);
	const SRC_MOD *psMod = &psCtx->sMoveMod;
	// A switch selector has no modifier, so only an unmodified copy can be bypassed.
	if (psMod->bNegate || psMod->bAbsolute || psMod->bFlr) {
		return ZEL_FALSE;
	}
	if (!bCheckOnly && psCtx->psSimplifyList != nullptr) {
		AddBlockToSimplifyWorkList(psState, psCtx->psSimplifyList, psBlock);
	}
	return ZEL_TRUE;
}

void EliminateMoveList(ZOR_STATE *psState, WEAK_REF_LIST *psMoveList, SIMPLIFY_WORKLIST *psSimplifyList)
{
	INST *psMoveInst = nullptr;
	CODEBLOCK *psHeadBlock = nullptr;
	while (WeakRefListPop(psState, psMoveList, &psMoveInst, &psHeadBlock)) {
		// The list may also hold block references; those carry no move and are skipped.
		if (psHeadBlock != nullptr) {
			ZOR_ASSERT(psMoveInst == NULL);
			continue;
		}
		ZOR_ASSERT(psMoveInst != NULL);
		// Cleared before dispatch, because the handler may free the instruction.
		SetInstFlag(psMoveInst, INST_LOCAL0, ZEL_FALSE);
		ZEL_UINT32 uSrcType = psMoveInst->uArgumentCount > 0 ? psMoveInst->asArg[0].uType : ZOR_REGTYPE_DUMMY;
		// Users are queued only when they receive a constant, which may let them fold. Swapping
		// one register for another queues nothing.
		SIMPLIFY_WORKLIST *psList =
		    (uSrcType == ZOR_REGTYPE_IMMEDIATE || uSrcType == ZOR_REGTYPE_HWCONST) ? psSimplifyList : nullptr;
		switch (psMoveInst->eOpcode) {
		case IMOVPRED:
			EliminateMOVP(psState, psMoveInst, nullptr);
			break;
		case IFMOV:
			EliminateFMOV(psState, psMoveInst, psList);
			break;
		case IMOV:
			EliminateMOV(psState, psMoveInst, psList);
			break;
		// The opcode is read when the entry is popped; anything without a handler here, IUMOV32
		// for example, leaves the list untouched.
		default:
			break;
		}
	}
}

void EliminateMoveListAndSimplify(ZOR_STATE *psState, WEAK_REF_LIST *psMoveList)
{
	SIMPLIFY_WORKLIST sSimplifyList = {};
	// The move list is drained completely before the queued users are simplified.
	EliminateMoveList(psState, psMoveList, &sSimplifyList);
	ProcessSimplifyWorkList(psState, &sSimplifyList, ZEL_FALSE);
}
