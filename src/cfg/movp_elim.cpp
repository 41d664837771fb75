// Predicate copies: readers take the copied predicate (negated in place where
// they can be) or a constant; a predicated copy becomes plain, or a
// comparison that computes the AND or OR of the two conditions directly.
#include "cfg/inst_dominance.h"
#include "base/state_flags.h"
#include "cfg/move_elim.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"

// Any nonzero word counts as negated, while the setter below stores exactly 1 or 0. Both read the
// psMovp parameters, so the instruction must be an IMOVPRED.
ZEL_BOOL InstGetMovpNegate(const INST *psInst)
{
	return psInst->u.psMovp->uWord0 != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static void InstSetMovpNegate(INST *psInst, ZEL_BOOL bNegate)
{
	psInst->u.psMovp->uWord0 = bNegate ? 1U : 0U;
}

/* Negating every use of a predicate. */

// Whether the use can be negated in place; with bApply, negates it.
static ZEL_BOOL InvertPredicateUse(ZOR_STATE *psState, ZEL_UINT32 uPredicate, const USEDEF *psUse, ZEL_BOOL bApply)
{
	if (psUse->eType == USE_TYPE_PREDICATE) {
		INST *psInst = psUse->u.psInst;
		ZEL_UINT32 uInstPredNum;
		ZEL_BOOL bNegate;
		GetPredicate(psInst, &uInstPredNum, &bNegate);
		ZOR_ASSERT(uInstPredNum == uPredicate);
		// Negating the use means flipping the instruction's own negate flag, so one that ran on !P
		// now runs on P. The predicate number stays the same.
		if (bApply) {
			SetPredSrc(psState, psInst, uPredicate, bNegate ? ZEL_FALSE : ZEL_TRUE);
		}
		return ZEL_TRUE;
	}
	if (psUse->eType == USE_TYPE_COND) {
		CODEBLOCK *psBlock = psUse->u.psBlock;
		ZOR_ASSERT(psBlock->eType == CBTYPE_COND);
		if (bApply) {
			SwapCondBlockSuccessors(psState, psBlock);
		}
		return ZEL_TRUE;
	}
	if (psUse->eType != USE_TYPE_SRC) {
		return ZEL_FALSE;
	}
	INST *psInst = psUse->u.psInst;
	switch (psInst->eOpcode) {
	case IMOVPRED:
		if (bApply) {
			InstSetMovpNegate(psInst, InstGetMovpNegate(psInst) ? ZEL_FALSE : ZEL_TRUE);
		}
		return ZEL_TRUE;
	case IMOVC_PRED:
		// A select that also returns the predicate would change its result.
		if (psUse->uLocation != 0) {
			return ZEL_FALSE;
		}
		if (bApply) {
			// Source 0 selects between sources 1 and 2, so exchanging those two, together with
			// their modifiers, has the same effect as negating the selector.
			SwapSrcsAndModifiers(psState, psInst, 1, 2);
		}
		return ZEL_TRUE;
	case IPREDCOMBINE:
		// Only source 1 has an invert flag here, in uWord1, so a predicate read through source 0
		// cannot be negated in place.
		if (psUse->uLocation == 0) {
			return ZEL_FALSE;
		}
		ZOR_ASSERT(psUse->uLocation == 1);
		if (bApply) {
			psInst->u.psPredCombine->uWord1 ^= 1U;
		}
		return ZEL_TRUE;
	case IISPFEEDBACK:
	case IISPCFB:
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ISPFEEDBACK);
		if (bApply) {
			psInst->u.psISPFeedback->bInvert ^= 1U;
		}
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Negates the readers only. The definition is left alone, so the caller must see to it that the
// readers get the opposite value. With bCheckOnly nothing changes and the result tells whether
// every use could be negated; a predicate without a chain has nothing to refuse and gives TRUE.
ZEL_BOOL InvertPredicateUses(ZOR_STATE *psState, ZEL_UINT32 uPredicate, ZEL_BOOL bCheckOnly)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uPredicate);
	if (psChain == nullptr) {
		return ZEL_TRUE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psUse->eType)) {
			continue;
		}
		if (!InvertPredicateUse(psState, uPredicate, psUse, bCheckOnly ? ZEL_FALSE : ZEL_TRUE)) {
			// A refusal while applying would leave the uses visited before it negated and the rest
			// not, so callers must run the check pass first.
			ZOR_ASSERT_TEXT(bCheckOnly, "bCheckOnly");
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

/* Replacing a predicate. */

static ZEL_BOOL CanReplaceByConstant(ZOR_STATE *psState, const USEDEF_CHAIN *psChain)
{
	// Looks at all uses before the first one is rewritten, so a refusal leaves the program as it
	// was.
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psUse->eType)) {
			continue;
		}
		// Only instruction operands and branch conditions can hold a constant.
		if (psUse->eType != USE_TYPE_OLDDEST && psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_PREDICATE &&
		    psUse->eType != USE_TYPE_COND) {
			return ZEL_FALSE;
		}
		// Once feedback is placed, the source of a feedback instruction has to remain a predicate;
		// before that, a constant is accepted there like in any other source.
		if ((psState->uFlags2 & ZOR_FLAGS2_ISPFEEDBACK_PLACED) != 0 && psUse->eType == USE_TYPE_SRC &&
		    g_psInstDesc[psUse->u.psInst->eOpcode].eType == ZOR_INST_TYPE_ISPFEEDBACK) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Rewrites one use; TRUE when code or an edge went, so the walk starts again.
static ZEL_BOOL ReplacePredicateUseByConstant(ZOR_STATE *psState, USEDEF *psUse, ZEL_BOOL bConstValue,
                                              SIMPLIFY_WORKLIST *psSimplifyList)
{
	switch (psUse->eType) {
	case USE_TYPE_OLDDEST:
		SetPartialDestReg(psState, psUse->u.psInst, psUse->uLocation, ZOR_REGTYPE_IMMEDIATE, bConstValue ? 1U : 0U);
		return ZEL_FALSE;
	case USE_TYPE_SRC:
		SetSrc(psState, psUse->u.psInst, psUse->uLocation, ZOR_REGTYPE_IMMEDIATE, bConstValue ? 1U : 0U);
		if (psSimplifyList != nullptr) {
			AddToSimplifyWorkList(psState, psSimplifyList, psUse->u.psInst);
		}
		return ZEL_FALSE;
	case USE_TYPE_PREDICATE: {
		INST *psInst = psUse->u.psInst;
		ZEL_UINT32 uPred;
		ZEL_BOOL bNegate;
		GetPredicate(psInst, &uPred, &bNegate);
		// The instruction runs when the constant differs from its negate flag: constant 1 with a
		// plain predicate runs (1 != 0), constant 1 with a negated one does not (1 == 1).
		if (bConstValue != bNegate) {
			ClearPredicate(psState, psInst);
			// Without a predicate the old value no longer stands in for a skipped write. It is
			// dropped unless some of its channels are still live.
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				if (psInst->apsOldDest[uDest] != nullptr && GetLiveChansInOldDest(psState, psInst, uDest) == 0) {
					SetPartialDest(psState, psInst, uDest, nullptr);
				}
			}
			if (psSimplifyList != nullptr) {
				AddToSimplifyWorkList(psState, psSimplifyList, psInst);
			}
			return ZEL_FALSE;
		}
		// The instruction can never run, so its results are just its old values. The moves that
		// carry them must be made while the instruction still exists to be read.
		InsertOldDestMoves(psState, psInst, nullptr);
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
		return ZEL_TRUE;
	}
	case USE_TYPE_COND: {
		CODEBLOCK *psBlock = psUse->u.psBlock;
		ZEL_UINT32 eGroupOp = psBlock->u.sCond.eGroupOp;
		ZEL_UINT32 uSucc;
		if (eGroupOp == SHADER_GROUP_OP_EQUAL) {
			// A constant is the same in every instance.
			uSucc = 0;
		} else if (eGroupOp == SHADER_GROUP_OP_NOTEQUAL) {
			// The not-equal test cannot hold for a constant, which leaves the second successor.
			uSucc = 1;
		} else {
			ZOR_ASSERT(eGroupOp <= SHADER_GROUP_OP_NOTEQUAL);
			// For the other group operations successor 0 is the path for true and successor 1 the
			// path for false.
			uSucc = bConstValue ? 0U : 1U;
		}
		RetainSingleSuccessor(psState, psBlock, uSucc, psSimplifyList);
		return ZEL_TRUE;
	}
	default:
		ZOR_UNREACHABLE();
	}
}

// Has two modes: with a real uReplacement the readers take that predicate, negated if bInvert, and
// bConstValue is ignored; with ZOR_UNDEF they take bConstValue and bInvert is ignored. FALSE means
// that no use was changed. The definition of uPredToReplace stays in place, for the caller to
// remove.
ZEL_BOOL ReplacePredicate(ZOR_STATE *psState, ZEL_UINT32 uPredToReplace, ZEL_UINT32 uReplacement, ZEL_BOOL bInvert,
                          ZEL_BOOL bConstValue, SIMPLIFY_WORKLIST *psSimplifyList)
{
	USEDEF_CHAIN *psPredToReplaceUseDef = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uPredToReplace);
	ZOR_ASSERT(psPredToReplaceUseDef != NULL);
	const USEDEF *psPredToReplaceDef = psPredToReplaceUseDef->psDef;
	ZOR_ASSERT(psPredToReplaceDef != NULL && UseDefIsDef(psPredToReplaceDef->eType));
	if (uReplacement != ZOR_UNDEF) {
		if (bInvert) {
			if (!InvertPredicateUses(psState, uPredToReplace, ZEL_TRUE)) {
				return ZEL_FALSE;
			}
			// Must come before the uses move to uReplacement. Afterwards they would share a chain
			// with the readers it already had, and those would be negated too.
			InvertPredicateUses(psState, uPredToReplace, ZEL_FALSE);
		}
		ARG sReplacement;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uReplacement, &sReplacement);
		ZOR_SRC_POSITION sUndefined = {ZOR_SRCLINE_UNDEFINED, 0, nullptr, 0};
		UseDefReplaceChainUses(psState, &sUndefined, psPredToReplaceUseDef, &sReplacement, psSimplifyList);
		return ZEL_TRUE;
	}
	if (!CanReplaceByConstant(psState, psPredToReplaceUseDef)) {
		return ZEL_FALSE;
	}
	// Every rewritten record leaves the chain, so a restart from the head
	// only steps over the definition again.
	TREE_ITERATOR sIter;
	TreeMapFirst(&psPredToReplaceUseDef->sTree, &sIter);
	while (sIter.psCurrent != nullptr) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psUse->eType)) {
			TreeMapNext(&sIter);
			continue;
		}
		if (ReplacePredicateUseByConstant(psState, psUse, bConstValue, psSimplifyList)) {
			// The removed instruction or edge may have taken further records of this chain with
			// it, for example when an instruction both reads the predicate and is predicated on
			// it, so the iterator's position cannot be relied on.
			TreeMapFirst(&psPredToReplaceUseDef->sTree, &sIter);
		} else {
			TreeMapNext(&sIter);
		}
	}
	return ZEL_TRUE;
}

/* IMOVPRED. */

// The value of a predicated IMOVPRED for one value of its predicate P:
// known when it is P itself or an immediate.
static ZEL_BOOL EvaluateMovpCase(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL bPredValue, ZEL_BOOL *pbValue)
{
	ZEL_UINT32 uPred;
	ZEL_BOOL bPredNeg;
	GetPredicate(psInst, &uPred, &bPredNeg);
	// Works out which operand supplies the result for this value of P: the copied source if the
	// copy runs, otherwise the old destination value.
	ZEL_BOOL bExecutes = bPredValue != bPredNeg ? ZEL_TRUE : ZEL_FALSE;
	const ARG *psValue = bExecutes ? &psInst->asArg[0] : psInst->apsOldDest[0];
	ZEL_BOOL bValue;
	ZEL_UINT32 uImm;
	if (psValue->uType == ZOR_REGTYPE_PREDICATE && psValue->uNumber == uPred) {
		bValue = bPredValue;
	} else if (IsImmediateSrc(psState, psValue, &uImm)) {
		bValue = uImm != 0 ? ZEL_TRUE : ZEL_FALSE;
	} else {
		return ZEL_FALSE;
	}
	// The negate flag belongs to the copied source, so an old value is taken as it stands. For "P
	// ? !P : 0", P = 1 gives 1 negated to 0 and P = 0 gives the old 0, so both cases yield 0.
	if (bExecutes && InstGetMovpNegate(psInst)) {
		bValue = bValue ? ZEL_FALSE : ZEL_TRUE;
	}
	*pbValue = bValue;
	return ZEL_TRUE;
}

// An operand whose comparison must be inverted: its definition is a test
// read only by the IMOVPRED.
static INST *GetInvertibleTest(ZOR_STATE *psState, INST *psDefInst, ZEL_BOOL bSoleUse)
{
	// Another reader would see the inverted result, hence the sole use. A predicated test is
	// refused because inverting it would not invert the old value it keeps when skipped.
	if (psDefInst == nullptr || !bSoleUse || !NoPredicate(psState, psDefInst) ||
	    !IsTestTypeOpcode(psState, psDefInst)) {
		return nullptr;
	}
	return psDefInst;
}

// P op (S xor n) computed by the later of the two definitions, predicated on the other.
static ZEL_BOOL FoldPredicatedMovp(ZOR_STATE *psState, INST *psInst)
{
	const ARG *psSrc = &psInst->asArg[0];
	const ARG *psOld = psInst->apsOldDest[0];
	if (psSrc->uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uPred;
	ZEL_BOOL bPredNeg;
	GetPredicate(psInst, &uPred, &bPredNeg);
	ZEL_BOOL bOr;
	ZEL_BOOL bInvertP;
	ZEL_UINT32 uImm;
	if (psOld->uType == ZOR_REGTYPE_PREDICATE && psOld->uNumber == uPred) {
		// With P as the old value, "P ? S : P" is P AND S, and "!P ? S : P" is P OR S; P itself is
		// needed as it is in both.
		bOr = bPredNeg;
		bInvertP = ZEL_FALSE;
	} else if (IsImmediateSrc(psState, psOld, &uImm)) {
		ZEL_BOOL bOldOne = uImm != 0 ? ZEL_TRUE : ZEL_FALSE;
		// An old value of 0 gives an AND and 1 gives an OR. P must be inverted when the old value
		// differs from the negate flag: "P ? S : 1" is !P OR S (1 != 0), while "!P ? S : 1" is P
		// OR S (1 == 1).
		bOr = bOldOne;
		bInvertP = bOldOne != bPredNeg ? ZEL_TRUE : ZEL_FALSE;
	} else {
		return ZEL_FALSE;
	}
	ZEL_BOOL bInvertS = InstGetMovpNegate(psInst);
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
	ARG sSrc = *psSrc;
	ZEL_UINT32 uPDest = 0;
	ZEL_UINT32 uSDest = 0;
	INST *psPDef = UseDefGetDefInst(psState, ZOR_REGTYPE_PREDICATE, uPred, &uPDest);
	INST *psSDef = UseDefGetDefInst(psState, ZOR_REGTYPE_PREDICATE, sSrc.uNumber, &uSDest);
	// The fold needs two separate instructions, one to be predicated on the result of the other.
	if (psPDef == nullptr || psSDef == nullptr || psPDef == psSDef) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bPSole = UseDefGetSoleInstUsingPred(psState, &sPred) == psInst ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSSole = UseDefIsSoleUseAtSrc(psState, psInst, 0, &sSrc);
	INST *psLater;
	ZEL_BOOL bLaterSole;
	ARG sOther;
	// The earlier result must be available wherever the later definition runs, so one has to
	// dominate the other. If neither does, there is no fold.
	if (InstDominatesRefresh(psState, psPDef, psSDef)) {
		psLater = psSDef;
		bLaterSole = bSSole;
		sOther = sPred;
	} else if (InstDominatesRefresh(psState, psSDef, psPDef)) {
		psLater = psPDef;
		bLaterSole = bPSole;
		sOther = sSrc;
	} else {
		return ZEL_FALSE;
	}
	// The later definition will produce the combined value and may be skipped at run time. So it
	// must have no predicate of its own, no second result, no side effects and no reader besides
	// this copy.
	if (!NoPredicate(psState, psLater) || psLater->uDestCount != 1 || InstHasSideEffects(psLater) || !bLaterSole) {
		return ZEL_FALSE;
	}
	// Both inversions are checked before either is applied, so a refusal leaves the two tests
	// untouched.
	if (bInvertP && GetInvertibleTest(psState, psPDef, bPSole) == nullptr) {
		return ZEL_FALSE;
	}
	if (bInvertS && GetInvertibleTest(psState, psSDef, bSSole) == nullptr) {
		return ZEL_FALSE;
	}
	if (bInvertP) {
		InvertInstTestType(psState, psPDef);
	}
	if (bInvertS) {
		InvertInstTestType(psState, psSDef);
	}
	MoveDest(psState, psLater, 0, psInst, 0);
	MovePartialDest(psState, psLater, 0, psInst, 0);
	ClearPredicate(psState, psInst);
	// For an AND the later test runs when the other predicate is 1, and otherwise the result keeps
	// that predicate's 0. For an OR the negate flag is set: the test runs when the other is 0, and
	// otherwise the result keeps its 1.
	SetPredSrc(psState, psLater, sOther.uNumber, bOr);
	SetPartialDest(psState, psLater, 0, &sOther);
	DwarfFreeInstDbgData(psState, psInst);
	RemoveAndFreeInst(psState, psInst);
	return ZEL_TRUE;
}

// TRUE means psInst has been freed and must not be used again. After FALSE it is still in the
// program, possibly already rewritten as an unpredicated copy.
ZEL_BOOL EliminateMOVP(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	ZOR_ASSERT(psInst->asDest[0].uType == ZOR_REGTYPE_PREDICATE);
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && psInst->apsOldDest[0] != nullptr) {
		ZEL_BOOL bWhenTrue;
		ZEL_BOOL bWhenFalse;
		if (!EvaluateMovpCase(psState, psInst, ZEL_TRUE, &bWhenTrue) ||
		    !EvaluateMovpCase(psState, psInst, ZEL_FALSE, &bWhenFalse)) {
			return FoldPredicatedMovp(psState, psInst);
		}
		ZEL_UINT32 uPred = psInst->sPredSrc.uNumber;
		// With both cases known the result depends on P alone, so the copy becomes a constant, P
		// or !P. For "P ? 1 : 0" the cases are 1 and 0, which makes it a plain copy of P.
		if (bWhenTrue == bWhenFalse) {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, bWhenTrue ? 1U : 0U);
			// The evaluated cases already include the negation; a flag left set would apply it a
			// second time.
			InstSetMovpNegate(psInst, ZEL_FALSE);
		} else {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
			InstSetMovpNegate(psInst, bWhenTrue ? ZEL_FALSE : ZEL_TRUE);
		}
		ClearPredicate(psState, psInst);
		SetPartialDest(psState, psInst, 0, nullptr);
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		// Without an old value the destination is undefined where P fails:
		// the copy's value serves there as well.
		ClearPredicate(psState, psInst);
	}
	ZEL_UINT32 uDest = psInst->asDest[0].uNumber;
	const ARG *psSrc = &psInst->asArg[0];
	ZEL_BOOL bNegate = InstGetMovpNegate(psInst);
	if (psSrc->uType == ZOR_REGTYPE_IMMEDIATE) {
		ZEL_BOOL bValue = (psSrc->uNumber != 0) != bNegate ? ZEL_TRUE : ZEL_FALSE;
		if (!ReplacePredicate(psState, uDest, ZOR_UNDEF, ZEL_FALSE, bValue, psSimplifyList)) {
			return ZEL_FALSE;
		}
	} else if (psSrc->uType != ZOR_REGTYPE_PREDICATE) {
		// A caller's program can move another kind of value into a predicate:
		// the move stays.
		return ZEL_FALSE;
	} else {
		ZEL_UINT32 uSrc = psSrc->uNumber;
		if (!ReplacePredicate(psState, uDest, uSrc, bNegate, ZEL_FALSE, psSimplifyList)) {
			if (!bNegate) {
				return ZEL_FALSE;
			}
			// Some reader cannot be negated in place, so the comparison that defines the source is
			// inverted instead, if it allows that.
			INST *psSrcDef = UseDefGetSoleDefOfSrcSamePred(psState, psInst, 0, nullptr);
			COMPARISON_INVERT sInvert;
			if (psSrcDef == nullptr || !GetInvertedComparison(psState, psSrcDef, &sInvert)) {
				return ZEL_FALSE;
			}
			ApplyComparisonInvert(psState, &sInvert, psSrcDef);
			// The source now holds the opposite value, so clearing the flag keeps the copy's
			// result the same and the second replacement needs no reader negated.
			InstSetMovpNegate(psInst, ZEL_FALSE);
			if (!ReplacePredicate(psState, uDest, uSrc, ZEL_FALSE, ZEL_FALSE, psSimplifyList)) {
				return ZEL_FALSE;
			}
		}
	}
	// By now the readers use the replacement or the constant, so nothing depends on the copy's
	// destination and it can go.
	DwarfFreeDestDbgData(psState, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
	return ZEL_TRUE;
}
