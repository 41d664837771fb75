/*
 * Lowers float selects to either a fused operation or a compare feeding a predicate select, and
 * derivatives to a fine derivative plus an exchange across the quad. The select path keeps a map
 * of compares so that a new one can give way to an equal one that dominates it. BeginMovcExpansion
 * fills the map from the existing IFCOMP instructions and publishes it in the state,
 * ExpandMovcToPredMovc searches it and adds what it creates, and EndMovcExpansion tears it down. A
 * call made while no map is published opens and closes its own.
 */
#include "opt/fop_expand.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/inst_dominance.h"
#include "data/tree_map.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/fop.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

// One link in a chain of equal compares. Links are indices into asNodes and not pointers, because
// the array can move when it grows.
typedef struct MOVC_COMPARE_NODE_TAG {
	INST *psCompare;
	// The next compare of the same element; ZOR_UNDEF at the end.
	ZEL_UINT32 uNext;
} MOVC_COMPARE_NODE;

namespace {

// Compares that compute the same predicate value: equal content under the
// same predicate in the same function.
typedef struct MOVC_COMPARE_KEY_TAG {
	// Stands for the whole group in every key comparison, so it must stay allocated and keep its
	// content and predicate while the map lives.
	INST *psKeyInst;
	// First and last node of the chain. Keeping the last one lets AddCompare append without
	// walking the chain.
	ZEL_UINT32 uFirst;
	ZEL_UINT32 uLast;
} MOVC_COMPARE_KEY;

ZEL_UINT32 InstFuncLabel(const INST *psInst)
{
	return psInst->psBlock->psOwner->psFunc->uLabel;
}

// Orders by content, then predicate, then function label. The label keeps equal compares of two
// functions in separate elements, as one could not dominate the other.
ZEL_INT32 CompareMovcCompareKeys(void *pvState, const void *pvA, const void *pvB)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	const INST *psA = static_cast<const MOVC_COMPARE_KEY *>(pvA)->psKeyInst;
	const INST *psB = static_cast<const MOVC_COMPARE_KEY *>(pvB)->psKeyInst;
	ZEL_INT32 iCompare = CompareInst(psState, psA, psB);
	if (iCompare != 0) {
		return iCompare;
	}
	iCompare = ComparePredicates(psA, psB);
	if (iCompare != 0) {
		return iCompare;
	}
	ZEL_UINT32 uLabelA = InstFuncLabel(psA);
	ZEL_UINT32 uLabelB = InstFuncLabel(psB);
	return uLabelA == uLabelB ? 0 : (uLabelA < uLabelB ? -1 : 1);
}

// The first compare of a kind becomes a map element whose two indices both name its node; a later
// one is linked behind uLast. If equal compares are filed as nodes 0, 3 and 5, uFirst stays 0,
// uLast ends at 5 and the links run 0, 3, 5.
void AddCompare(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion, INST *psCompare)
{
	ZorReserveArray(psState, &psExpansion->asNodes, &psExpansion->uNodesAllocated, psExpansion->uNodeCount + 1, 0);
	ZEL_UINT32 uNode = psExpansion->uNodeCount++;
	psExpansion->asNodes[uNode].psCompare = psCompare;
	psExpansion->asNodes[uNode].uNext = ZOR_UNDEF;
	MOVC_COMPARE_KEY sKey = {psCompare, uNode, uNode};
	MOVC_COMPARE_KEY *psKey = static_cast<MOVC_COMPARE_KEY *>(TreeMapGet(psExpansion->psCompareMap, &sKey));
	if (psKey == nullptr) {
		TreeMapSet(psState, psExpansion->psCompareMap, &sKey);
		return;
	}
	// The old tail is linked before uLast moves on; in the other order the new node would point at
	// itself and the chain would never end.
	psExpansion->asNodes[psKey->uLast].uNext = uNode;
	psKey->uLast = uNode;
}

void AddCompareCallback(ZOR_STATE *psState, INST *psInst, void *pvExpansion)
{
	AddCompare(psState, static_cast<MOVC_EXPANSION *>(pvExpansion), psInst);
}

// The first other compare equal to psNew that dominates it. A register may
// change between the two outside SSA form, or when it is one of those that
// stay out of SSA form, so nothing is reused then.
INST *FindReusableCompare(ZOR_STATE *psState, const MOVC_EXPANSION *psExpansion, const INST *psNew)
{
	if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) == 0 || IsInstReferencingNonSSAData(psState, psNew)) {
		return nullptr;
	}
	// The key comparison reads psKeyInst alone, so a search key needs no valid node indices.
	MOVC_COMPARE_KEY sKey = {const_cast<INST *>(psNew), ZOR_UNDEF, ZOR_UNDEF};
	const MOVC_COMPARE_KEY *psKey =
	    static_cast<const MOVC_COMPARE_KEY *>(TreeMapGet(psExpansion->psCompareMap, &sKey));
	if (psKey == nullptr) {
		return nullptr;
	}
	for (ZEL_UINT32 uNode = psKey->uFirst; uNode != ZOR_UNDEF; uNode = psExpansion->asNodes[uNode].uNext) {
		INST *psCompare = psExpansion->asNodes[uNode].psCompare;
		// Equal content is not enough: a compare in one arm of a branch has not run when the other
		// arm executes.
		if (psCompare != psNew && InstDominates(psState, psCompare, psNew)) {
			return psCompare;
		}
	}
	return nullptr;
}

// An argument read through a modifier is copied by an IFMOV into a new
// temporary, so that instructions without modifiers can read it.
ARG GetPlainSrcCopy(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	if (psMod == nullptr || !IsSourceModifierUsed(psMod)) {
		return psInst->asArg[uArg];
	}
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMov = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IFMOV, &sTemp, &psInst->asArg[uArg]);
	SetSourceModifier(psState, psMov, 0, psMod);
	return sTemp;
}

// Arguments 0 and 1 of an IMOVC are compared; argument 2 is the value when the test holds and
// argument 3 the value otherwise.
void ExpandMovcWith(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion, INST *psInst)
{
	// The float selects with a fused form need no expansion: whether or not
	// the float driver ran, none of these opcodes outlives this step.
	if (psInst->eOpcode != IMOVC || GetInstMovcFOPForm(psState, psInst) != FOP_MOVC_UNDEF) {
		ZOR_ASSERT(psInst->eOpcode == IMOVC || psInst->eOpcode == IFMIN || psInst->eOpcode == IFMAX ||
		           psInst->eOpcode == IFCOMPBOOL);
		ConvertToFOP(psState, psInst);
		return;
	}
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG sTrue = GetPlainSrcCopy(psState, psInst, 2);
	ARG sFalse = GetPlainSrcCopy(psState, psInst, 3);

	ARG sPred = MakeNewPredicateArg(psState);
	INST *psCompare = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psCompare, IFCOMP, 1);
	CopySrcAndModifier(psState, psCompare, 0, psInst, 0);
	CopySrcAndModifier(psState, psCompare, 1, psInst, 1);
	SetInstTestType(psState, psCompare, GetInstTestType(psState, psInst));
	SetDestFromArg(psState, psCompare, 0, &sPred);
	CopyPredicate(psState, psCompare, psInst);
	CopyInstPreciseFlags(psState, psCompare, psInst);
	SetInstFlag(psCompare, INST_LOW_PRECISION, GetInstFlag(psInst, INST_LOW_PRECISION));
	InsertInstBefore(psState, psBlock, psCompare, psInst);

	// The new compare must be complete and already in its block here, because the search reads its
	// content, its predicate and its position.
	INST *psReused = FindReusableCompare(psState, psExpansion, psCompare);
	if (psReused != nullptr) {
		ZOR_ASSERT(psReused->uDestCount > 0 && psReused->asDest[0].uType != ZOR_REGTYPE_UNUSEDDEST);
		sPred = psReused->asDest[0];
		// The dropped compare was not yet filed, so the map keeps no pointer to it.
		RemoveAndFreeInst(psState, psCompare);
	} else {
		AddCompare(psState, psExpansion, psCompare);
	}

	INST *psSelect = EmitInst3Src(psState, psBlock, psInst, psInst, IMOVC_PRED, nullptr, &sPred, &sTrue, &sFalse);
	MoveDestAndCopyPredicate(psState, psSelect, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}

} // namespace

void BeginMovcExpansion(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion)
{
	// Walks do not nest, since the state has room for one published map.
	ZOR_ASSERT(psState->psMovcExpansion == nullptr);
	psExpansion->psCompareMap =
	    TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(MOVC_COMPARE_KEY)), CompareMovcCompareKeys, psState);
	psExpansion->asNodes = nullptr;
	psExpansion->uNodeCount = 0;
	psExpansion->uNodesAllocated = 0;
	ForAllInstsWithOpcode(psState, IFCOMP, AddCompareCallback, psExpansion);
	psState->psMovcExpansion = psExpansion;
}

void EndMovcExpansion(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion)
{
	ZOR_ASSERT(psState->psMovcExpansion == psExpansion);
	TreeMapDestroy(psState, psExpansion->psCompareMap);
	psExpansion->psCompareMap = nullptr;
	ZorFreeArray(psState, &psExpansion->asNodes, psExpansion->uNodesAllocated);
	psExpansion->uNodeCount = 0;
	psExpansion->uNodesAllocated = 0;
	psState->psMovcExpansion = nullptr;
}

void ExpandMovcToPredMovc(ZOR_STATE *psState, INST *psInst)
{
	// Inside a walk the shared map is used, so a compare made for one select can serve the selects
	// expanded after it.
	if (psState->psMovcExpansion != nullptr) {
		ExpandMovcWith(psState, psState->psMovcExpansion, psInst);
		return;
	}
	MOVC_EXPANSION sExpansion;
	BeginMovcExpansion(psState, &sExpansion);
	ExpandMovcWith(psState, &sExpansion, psInst);
	EndMovcExpansion(psState, &sExpansion);
}

// Both candidate values are computed without a predicate into new temporaries; the final select
// alone takes over the destination and the predicate of the derivative.
void ExpandQuadDerivative(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IFDSX || psInst->eOpcode == IFDSY);
	ZEL_BOOL bX = psInst->eOpcode == IFDSX ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG sValue = GetPlainSrcCopy(psState, psInst, 0);
	// The fine derivative, and the same from the neighbour across the quad.
	ARG sFine = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, psInst, psInst, bX ? IFDSX_FINE : IFDSY_FINE, &sFine, &sValue);
	ARG sNeighbour = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, psInst, psInst, bX ? IFDSY_ALT : IFDSX_ALT, &sNeighbour, &sFine);
	// Whether this instance is in the quad's first row (IFDSX) or column.
	ARG sPosition;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 14, psBlock->psOwner->psFunc->eProgram,
	                         &sPosition, ZEL_FALSE);
	ARG sBit;
	// Bit 2 is tested for IFDSX and bit 1 for IFDSY. For IFDSX at position 3, 3 & 2 is 2, so the
	// test against zero fails and the exchanged value is chosen; at position 1, 1 & 2 is 0 and the
	// instance keeps its own fine derivative.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, bX ? 2U : 1U, &sBit);
	ARG sMasked = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, psInst, psInst, IAND, &sMasked, &sPosition, &sBit);
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	ARG sFirst;
	EmitTestToNewPredicate(psState, psBlock, psInst, psInst, IUCOMP32, &sFirst, TEST_TYPE_EQ, &sMasked, &sZero);
	INST *psSelect =
	    EmitInst3Src(psState, psBlock, psInst, psInst, IMOVC_PRED, nullptr, &sFirst, &sFine, &sNeighbour);
	MoveDestAndCopyPredicate(psState, psSelect, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}
