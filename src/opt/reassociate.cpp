/*
 * Flattens trees of float multiplies inside a block into lists of factors and multiplies them out
 * again in a better order. ReassociateBlock walks the block backwards, so it meets a tree's root
 * before its interior. For each root it collects the factors, decides whether reordering pays,
 * then sorts them, emits new products and points the root at the last two. Signs are counted apart
 * from the factors and put back on the root. One REASSOC_INFO carries factors, interior
 * instructions and counts between these steps; the counts restart for each tree, the arrays live
 * until the block is done.
 */
#include "opt/reassociate.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "data/bit_utils.h"
#include "data/sort.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "opt/pending_passes.h"

namespace {

// Sort classes of a factor: lower classes are multiplied first.
enum REASSOC_CLASS : ZEL_UINT32 {
	REASSOC_CLASS_CONSTANT = 0,
	REASSOC_CLASS_UNIFORM = 1,
	REASSOC_CLASS_CONSTCALC_OTHER_BLOCK = 2,
	// Ordered by position in the block, like REASSOC_CLASS_THIS_BLOCK; within the other classes
	// the arguments themselves are compared.
	REASSOC_CLASS_CONSTCALC_THIS_BLOCK = 3,
	// Also the fallback for function inputs, fixed registers that are not shared, other register
	// arrays and registers without a known definition.
	REASSOC_CLASS_OUTSIDE = 4,
	REASSOC_CLASS_THIS_BLOCK = 5,
};

// Register-array kinds whose elements are the same for every instance.
constexpr ZEL_UINT32 UNIFORM_ARRAY_TYPE_A = 5U;
constexpr ZEL_UINT32 UNIFORM_ARRAY_TYPE_B = 6U;

// The backward search for places to spread new products over stops after
// this many instructions, so a long block costs linear time.
constexpr ZEL_UINT32 INSERT_POINT_WINDOW = 64U;

typedef struct REASSOC_ARG_TAG {
	ARG sArg;
	// Negate is always clear: negations are counted for the whole tree.
	SRC_MOD sMod;
	// A placeholder from AddFactor until RebuildTree classifies the finished list.
	ZEL_UINT32 uClass;
	// Set during classification when an instruction defines the factor. The two classes of this
	// block need it, since the sort compares positions through it.
	INST *psDefInst;
	// Order of collection: ties of the sort keep it.
	ZEL_UINT32 uSeq;
} REASSOC_ARG;

// A source still to be examined: operand uArg of psInst. The entries form the explicit stack of
// CollectReassocArgs.
typedef struct REASSOC_PENDING_TAG {
	INST *psInst;
	ZEL_UINT32 uArg;
} REASSOC_PENDING;

// Arrays reused by every tree of one block call; they grow geometrically.
typedef struct REASSOC_INFO_TAG {
	REASSOC_ARG *asArgs;
	ZEL_UINT32 uArgsCount;
	ZEL_UINT32 uArgsAlloc;
	// Interior multiplies, each listed before the ones that feed it. The root is not among them.
	INST **apsInstToRemove;
	ZEL_UINT32 uInstToRemove;
	ZEL_UINT32 uInstToRemoveAlloc;
	// Instructions that define factors. They stay in place and new products must come after them;
	// one that defines a repeated factor is listed more than once, which does no harm to setting
	// flags.
	INST **apsNonReassocInsts;
	ZEL_UINT32 uNonReassocInstCount;
	ZEL_UINT32 uNonReassocAlloc;
	REASSOC_PENDING *asPending;
	ZEL_UINT32 uPendingAlloc;
	INST **apsInsertPoints;
	ZEL_UINT32 uInsertPointsAlloc;
	ZEL_UINT32 uNegateCount;
	// A factor raises at most one of this count and the next two, so their sum never exceeds
	// uArgsCount.
	ZEL_UINT32 uImmediateCount;
	ZEL_UINT32 uConstCalcCount;
	ZEL_UINT32 uSharedCount;
} REASSOC_INFO;

ZEL_BOOL IsConstCalcInst(const INST *psInst)
{
	return GetInstFlag(psInst, INST_CONSTCALC_CANDIDATE);
}

void PushInst(ZOR_STATE *psState, INST ***papsArray, ZEL_UINT32 *puCount, ZEL_UINT32 *puAlloc, INST *psInst)
{
	ZorReserveArray(psState, papsArray, puAlloc, *puCount + 1U, 0U);
	(*papsArray)[(*puCount)++] = psInst;
}

// Gives a result only for a temporary defined by a fixed register whose physical register is of
// the shared type. Such a factor counts as constant-like and sorts as uniform.
const FIXED_REG *SharedFixedRegDef(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return nullptr;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	if (psChain == nullptr || psChain->psDef == nullptr || psChain->psDef->eType != DEF_TYPE_FIXEDREG) {
		return nullptr;
	}
	const FIXED_REG *psFixedReg = psChain->psDef->u.psFixedReg;
	return psFixedReg->sPReg.uType == ZOR_REGTYPE_SHARED ? psFixedReg : nullptr;
}

// Whether a source of an IFMUL may be looked through: no modifier, or only
// a negate (which the tree's sign absorbs).
ZEL_BOOL HasOnlyPlainNegate(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	if (psMod == nullptr) {
		return ZEL_TRUE;
	}
	return (!psMod->bAbsolute && !psMod->bFlr && !psMod->bClamp && psMod->uComponent == 0U) ? ZEL_TRUE : ZEL_FALSE;
}

// Appends source uArg of psInst, moving its negate into the tree's count: -x is stored as x plus
// one negation. The three constant-like counters filled here are what ShouldReassociate judges by.
void AddFactor(ZOR_STATE *psState, REASSOC_INFO *psInfo, INST *psInst, ZEL_UINT32 uArg)
{
	ZorReserveArray(psState, &psInfo->asArgs, &psInfo->uArgsAlloc, psInfo->uArgsCount + 1U, 0U);
	REASSOC_ARG *psEntry = &psInfo->asArgs[psInfo->uArgsCount];
	psEntry->sArg = psInst->asArg[uArg];
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	if (psMod != nullptr) {
		psEntry->sMod = *psMod;
	} else {
		ClearSourceModifier(&psEntry->sMod);
	}
	if (psEntry->sMod.bNegate) {
		psInfo->uNegateCount++;
		psEntry->sMod.bNegate = 0;
	}
	psEntry->uClass = REASSOC_CLASS_THIS_BLOCK;
	psEntry->psDefInst = nullptr;
	psEntry->uSeq = psInfo->uArgsCount;
	psInfo->uArgsCount++;

	const ARG *psArg = &psEntry->sArg;
	INST *psDef = UseDefGetDefInstOfSrc(psState, psInst, uArg, nullptr);
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) {
		psInfo->uImmediateCount++;
	} else if (psDef != nullptr && IsConstCalcInst(psDef)) {
		psInfo->uConstCalcCount++;
	} else if (SharedFixedRegDef(psState, psArg) != nullptr) {
		psInfo->uSharedCount++;
	}
}

// The factors of the tree rooted at psRoot, left operand first; without
// native recursion, as a chain may be as long as the block.
void CollectReassocArgs(ZOR_STATE *psState, INST *psRoot, REASSOC_INFO *psInfo)
{
	ZEL_UINT32 uPending = 0;
	// Source 1 is pushed first so that source 0 is popped first, giving the left-to-right order
	// that uSeq records.
	for (ZEL_UINT32 uArg = 2; uArg-- > 0;) {
		ZorReserveArray(psState, &psInfo->asPending, &psInfo->uPendingAlloc, uPending + 1U, 0U);
		psInfo->asPending[uPending++] = REASSOC_PENDING{psRoot, uArg};
	}
	while (uPending > 0) {
		// Copied by value, because the pushes below can overwrite this slot or move the array.
		const REASSOC_PENDING sItem = psInfo->asPending[--uPending];
		INST *psInst = sItem.psInst;
		const ZEL_UINT32 uArg = sItem.uArg;
		INST *psDef = UseDefGetDefInstOfSrc(psState, psInst, uArg, nullptr);
		// Sources of a constant-calculation candidate are not looked through, so a root of that
		// kind yields two factors and is refused later. A modifier such as absolute value ends the
		// descent too, because it applies to the product as a whole.
		if (IsConstCalcInst(psInst) || !HasOnlyPlainNegate(psState, psInst, uArg)) {
			if (psDef != nullptr) {
				PushInst(psState, &psInfo->apsNonReassocInsts, &psInfo->uNonReassocInstCount,
				         &psInfo->uNonReassocAlloc, psDef);
			}
			AddFactor(psState, psInfo, psInst, uArg);
			continue;
		}
		if (psDef != nullptr) {
			ZEL_UINT32 uUseSrc;
			// The defining multiply may join the tree only if no other reader would miss it: this
			// source must be its sole use. It must also be in the same block, not precise, and
			// pass the predicate check. The low-precision flags have to agree because each new
			// product takes the root's flag.
			const ZEL_BOOL bInTree =
			    (!IsConstCalcInst(psDef) && !IsInstPrecise(psDef) && psDef->psBlock == psInst->psBlock &&
			     psDef->eOpcode == psInst->eOpcode && psDef->uDestCount == 1U && GetArgumentCount(psDef) == 2U &&
			     psDef->asDest[0].uType == ZOR_REGTYPE_TEMP &&
			     UseDefGetSoleUseInst(psState, &psDef->asDest[0], &uUseSrc) == psInst && uUseSrc == uArg &&
			     GetInstFlag(psDef, INST_LOW_PRECISION) == GetInstFlag(psInst, INST_LOW_PRECISION) &&
			     PredicateContains(psDef, psInst))
			        ? ZEL_TRUE
			        : ZEL_FALSE;
			if (bInTree) {
				// A negate on an interior product flips the sign of the whole tree: -(a*b)*c adds
				// one negation and leaves a, b and c as they are.
				if (GetNegateModifier(psState, psInst, uArg)) {
					ZOR_ASSERT(psInst->eOpcode == IFMUL);
					psInfo->uNegateCount++;
				}
				PushInst(psState, &psInfo->apsInstToRemove, &psInfo->uInstToRemove, &psInfo->uInstToRemoveAlloc,
				         psDef);
				for (ZEL_UINT32 uDefArg = 2; uDefArg-- > 0;) {
					ZorReserveArray(psState, &psInfo->asPending, &psInfo->uPendingAlloc, uPending + 1U, 0U);
					psInfo->asPending[uPending++] = REASSOC_PENDING{psDef, uDefArg};
				}
				continue;
			}
			PushInst(psState, &psInfo->apsNonReassocInsts, &psInfo->uNonReassocInstCount, &psInfo->uNonReassocAlloc,
			         psDef);
		}
		AddFactor(psState, psInfo, psInst, uArg);
	}
}

// Besides returning the class, records psDefInst when an instruction defines the factor.
// CompareReassocArgs dereferences that through InstGetOrder, so the whole list has to be
// classified before it is sorted.
ZEL_UINT32 ClassifyReassocArg(ZOR_STATE *psState, const CODEBLOCK *psBlock, REASSOC_ARG *psEntry)
{
	const ARG *psArg = &psEntry->sArg;
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) {
		return REASSOC_CLASS_CONSTANT;
	}
	if (psArg->uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(psArg->uNumber < psState->uNumVecArrayRegs);
		const ZEL_UINT32 eArrayType = psState->apsVecArrayReg[psArg->uNumber]->eArrayType;
		return (eArrayType == UNIFORM_ARRAY_TYPE_A || eArrayType == UNIFORM_ARRAY_TYPE_B) ? REASSOC_CLASS_UNIFORM
		                                                                                 : REASSOC_CLASS_OUTSIDE;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	if (psChain == nullptr || psChain->psDef == nullptr) {
		return REASSOC_CLASS_OUTSIDE;
	}
	const USEDEF *psDef = psChain->psDef;
	switch (psDef->eType) {
	case DEF_TYPE_INST: {
		INST *psDefInst = psDef->u.psInst;
		psEntry->psDefInst = psDefInst;
		const ZEL_BOOL bHere = psDefInst->psBlock == psBlock ? ZEL_TRUE : ZEL_FALSE;
		if (IsConstCalcInst(psDefInst)) {
			return bHere ? REASSOC_CLASS_CONSTCALC_THIS_BLOCK : REASSOC_CLASS_CONSTCALC_OTHER_BLOCK;
		}
		return bHere ? REASSOC_CLASS_THIS_BLOCK : REASSOC_CLASS_OUTSIDE;
	}
	case DEF_TYPE_FIXEDREG:
		return psDef->u.psFixedReg->sPReg.uType == ZOR_REGTYPE_SHARED ? REASSOC_CLASS_UNIFORM : REASSOC_CLASS_OUTSIDE;
	case DEF_TYPE_FUNCINPUT:
		return REASSOC_CLASS_OUTSIDE;
	default:
		ZOR_ASSERT(psDef->eType == DEF_TYPE_INST);
		return REASSOC_CLASS_OUTSIDE;
	}
}

// Class decides first. Factors computed in this block then follow block order, and the rest are
// compared by argument, which brings equal arguments together. uSeq settles what remains, as a
// heap sort does not keep equal entries in their original order.
int CompareReassocArgs(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const REASSOC_ARG *psA = static_cast<const REASSOC_ARG *>(pvA);
	const REASSOC_ARG *psB = static_cast<const REASSOC_ARG *>(pvB);
	if (psA->uClass != psB->uClass) {
		return psA->uClass < psB->uClass ? -1 : 1;
	}
	if ((psA->uClass == REASSOC_CLASS_CONSTCALC_THIS_BLOCK || psA->uClass == REASSOC_CLASS_THIS_BLOCK) &&
	    psA->psDefInst != psB->psDefInst) {
		const ZEL_INT32 iOrder = InstGetOrder(psA->psDefInst, psB->psDefInst);
		if (iOrder != 0) {
			return iOrder;
		}
	} else {
		const ZEL_INT32 iOrder = CompareArgs(&psA->sArg, &psB->sArg);
		if (iOrder != 0) {
			return iOrder;
		}
	}
	return psA->uSeq < psB->uSeq ? -1 : (psA->uSeq > psB->uSeq ? 1 : 0);
}

// The value of an immediate or hardware-constant factor after its modifier.
ZEL_BOOL GetReassocArgFloatValue(ZOR_STATE *psState, const REASSOC_ARG *psEntry, ZEL_FLOAT *pfValue)
{
	ZEL_UINT32 uBits;
	// A clamp or a non-zero uComponent is not evaluated here. Such a factor keeps its constant
	// class but is multiplied by an emitted instruction.
	if (psEntry->sMod.uComponent != 0U || psEntry->sMod.bClamp || !IsImmediateSrc(psState, &psEntry->sArg, &uBits)) {
		return ZEL_FALSE;
	}
	ZEL_FLOAT fValue;
	std::memcpy(&fValue, &uBits, sizeof(fValue));
	*pfValue = ApplyFloatSourceModifiers(&psEntry->sMod, fValue);
	return ZEL_TRUE;
}

// Drops uCount factors from the front. Pointers into asArgs then name other factors, so callers
// must read what they need beforehand.
void RemoveReassocArgs(ZOR_STATE *psState, REASSOC_INFO *psInfo, ZEL_UINT32 uCount)
{
	ZOR_ASSERT(uCount <= psInfo->uArgsCount);
	std::memmove(psInfo->asArgs, psInfo->asArgs + uCount, (psInfo->uArgsCount - uCount) * sizeof(REASSOC_ARG));
	psInfo->uArgsCount -= uCount;
}

// uStart may equal uArgsCount, which appends. psEntry must not point into asArgs, since the array
// can be moved and shifted before the entry is read.
void InsertReassocArg(ZOR_STATE *psState, REASSOC_INFO *psInfo, ZEL_UINT32 uStart, const REASSOC_ARG *psEntry)
{
	ZOR_ASSERT(uStart <= psInfo->uArgsCount);
	ZorReserveArray(psState, &psInfo->asArgs, &psInfo->uArgsAlloc, psInfo->uArgsCount + 1U, 0U);
	std::memmove(psInfo->asArgs + uStart + 1U, psInfo->asArgs + uStart,
	             (psInfo->uArgsCount - uStart) * sizeof(REASSOC_ARG));
	psInfo->asArgs[uStart] = *psEntry;
	psInfo->uArgsCount++;
}

// The full modifier (negate included when set) of a factor on a source.
void ApplyReassocArgModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const REASSOC_ARG *psEntry)
{
	// The modifier is written only where the source can hold one, and it replaces the old one
	// entirely, so no stale negate survives.
	SetSrcFromArg(psState, psInst, uArg, &psEntry->sArg);
	if (GetSourceModifier(psState, psInst, uArg) != nullptr) {
		SetSourceModifier(psState, psInst, uArg, &psEntry->sMod);
	}
}

void SetFlags(ZEL_UINT32 uFlag, ZEL_BOOL bValue, ZEL_UINT32 uCount, INST *const *apsInsts)
{
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		SetInstFlag(apsInsts[uIdx], uFlag, bValue);
	}
}

// Three factors or fewer are left alone. With extraction on and full precision, one immediate and
// two shared registers among four factors give 3 constant-like out of 4, which passes. Four shared
// registers out of four do not, as there is nothing variable to separate them from.
ZEL_BOOL ShouldReassociate(ZOR_STATE *psState, const INST *psInst, const REASSOC_INFO *psInfo)
{
	const ZEL_UINT32 uCount = psInfo->uArgsCount;
	if (uCount <= 3U) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uConstLike = psInfo->uImmediateCount + psInfo->uConstCalcCount + psInfo->uSharedCount;
	return (GetInstFlag(psInst, INST_LOW_PRECISION) || psInfo->uImmediateCount > 1U ||
	        (psState->uCompilerFlags & TV_EXTRACTCONSTANTCALCS) == 0U || (uConstLike >= 3U && uConstLike < uCount))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Earlier float ALU instructions of the block after every definition the
// tree reads, earliest first: the new products are spread over them.
ZEL_UINT32 FindInsertPoints(ZOR_STATE *psState, INST *psRoot, REASSOC_INFO *psInfo)
{
	// The marks turn the nearest interior multiply or factor definition into a barrier, so a
	// product placed at a point found here can read all factors. Interiors of refused trees still
	// waiting for their visit carry the same mark; meeting one merely ends the search sooner.
	SetFlags(INST_LOCAL0, ZEL_TRUE, psInfo->uInstToRemove, psInfo->apsInstToRemove);
	SetFlags(INST_LOCAL0, ZEL_TRUE, psInfo->uNonReassocInstCount, psInfo->apsNonReassocInsts);
	ZEL_UINT32 uPoints = 0;
	ZEL_UINT32 uWalked = 0;
	for (INST *psPrev = GetPrevInst(psRoot);
	     psPrev != nullptr && uPoints < psInfo->uInstToRemove && uWalked < INSERT_POINT_WINDOW;
	     psPrev = GetPrevInst(psPrev), uWalked++) {
		if (GetInstFlag(psPrev, INST_LOCAL0)) {
			break;
		}
		if (psPrev->eOpcode == IFMUL || psPrev->eOpcode == IFMAD || psPrev->eOpcode == IFADD) {
			ZorReserveArray(psState, &psInfo->apsInsertPoints, &psInfo->uInsertPointsAlloc, uPoints + 1U, 0U);
			psInfo->apsInsertPoints[uPoints++] = psPrev;
		}
	}
	// The marks must be gone on return: ReassociateBlock takes INST_LOCAL0 as a sign of a refused
	// tree and would skip the factor definitions when it reaches them.
	SetFlags(INST_LOCAL0, ZEL_FALSE, psInfo->uInstToRemove, psInfo->apsInstToRemove);
	SetFlags(INST_LOCAL0, ZEL_FALSE, psInfo->uNonReassocInstCount, psInfo->apsNonReassocInsts);
	// The walk ran backwards. Block order is needed because later products read earlier ones and
	// so must not land before them.
	for (ZEL_UINT32 uIdx = 0; uIdx < uPoints / 2U; uIdx++) {
		INST *psTmp = psInfo->apsInsertPoints[uIdx];
		psInfo->apsInsertPoints[uIdx] = psInfo->apsInsertPoints[uPoints - 1U - uIdx];
		psInfo->apsInsertPoints[uPoints - 1U - uIdx] = psTmp;
	}
	return uPoints;
}

void RebuildTree(ZOR_STATE *psState, INST *psRoot, REASSOC_INFO *psInfo, CONST_CALC_STATE *psCState)
{
	CODEBLOCK *psBlock = psRoot->psBlock;
	for (ZEL_UINT32 uIdx = 0; uIdx < psInfo->uArgsCount; uIdx++) {
		psInfo->asArgs[uIdx].uClass = ClassifyReassocArg(psState, psBlock, &psInfo->asArgs[uIdx]);
	}
	// The second argument is the last element, not one past it. The list is not empty here, since
	// ShouldReassociate demands at least four factors.
	HeapSortWithContext(psInfo->asArgs, psInfo->asArgs + psInfo->uArgsCount - 1U, sizeof(REASSOC_ARG),
	                    CompareReassocArgs, nullptr);

	const ZEL_UINT32 uPoints = FindInsertPoints(psState, psRoot, psInfo);
	ZOR_ASSERT(psInfo->uInstToRemove >= uPoints);
	// Five removable multiplies and two points give a spacing of 2: products 0 and 1 go before the
	// first point, 2 and 3 before the second, and product 4 before the root.
	const ZEL_UINT32 uSpacing = uPoints == 0U ? 1U : psInfo->uInstToRemove / uPoints;
	const ZEL_BOOL bExtract = (psState->uCompilerFlags & TV_EXTRACTCONSTANTCALCS) != 0U ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_BOOL bLowP = GetInstFlag(psRoot, INST_LOW_PRECISION);

	ZEL_UINT32 uProducts = 0;
	ZEL_UINT32 uNextPoint = 0;
	INST *psInsertBefore = nullptr;
	// A lone constant goes to the back once per product, so the loop ends.
	ZEL_BOOL bRotated = ZEL_FALSE;
	// Take the sorted factors 2, 3, a, b, c, where a, b and c are neither uniform nor constant
	// calculations. 2 and 3 fold to 6, the lone 6 moves to the back, a*b is emitted, then c*6, and
	// the root multiplies those two products.
	while (psInfo->uArgsCount > 2U) {
		REASSOC_ARG *psFirst = &psInfo->asArgs[0];
		REASSOC_ARG *psSecond = &psInfo->asArgs[1];
		ZEL_FLOAT fFirst, fSecond;
		const ZEL_BOOL bFirstImm = GetReassocArgFloatValue(psState, psFirst, &fFirst);
		const ZEL_BOOL bSecondImm = GetReassocArgFloatValue(psState, psSecond, &fSecond);
		// The exception keeps a constant next to a uniform when constant calculations are
		// extracted, so that their product can become a candidate.
		if (bFirstImm && !bSecondImm && !bRotated && !(psSecond->uClass == REASSOC_CLASS_UNIFORM && bExtract)) {
			const REASSOC_ARG sEntry = *psFirst;
			RemoveReassocArgs(psState, psInfo, 1U);
			InsertReassocArg(psState, psInfo, psInfo->uArgsCount, &sEntry);
			bRotated = ZEL_TRUE;
			continue;
		}
		// Folding emits no instruction and leaves uProducts alone. The result returns to the
		// front, where it can fold with a further constant.
		if (bFirstImm && bSecondImm) {
			const ZEL_FLOAT fProduct = fFirst * fSecond;
			REASSOC_ARG sEntry = {};
			ZEL_UINT32 uBits;
			std::memcpy(&uBits, &fProduct, sizeof(uBits));
			sEntry.sArg = MakeImmediateArg(psState, uBits);
			ClearSourceModifier(&sEntry.sMod);
			sEntry.uClass = REASSOC_CLASS_CONSTANT;
			sEntry.uSeq = psFirst->uSeq;
			RemoveReassocArgs(psState, psInfo, 2U);
			InsertReassocArg(psState, psInfo, 0U, &sEntry);
			continue;
		}
		if (psInsertBefore == nullptr || uProducts % uSpacing == 0U) {
			psInsertBefore = uNextPoint < uPoints ? psInfo->apsInsertPoints[uNextPoint++] : psRoot;
			ZOR_ASSERT(psInsertBefore != nullptr && psInsertBefore->psBlock == psRoot->psBlock);
		}
		REASSOC_ARG sEntry = {};
		sEntry.sArg = MakeNewTempArg(psState);
		ClearSourceModifier(&sEntry.sMod);
		sEntry.uSeq = psFirst->uSeq;
		INST *psMul = EmitInst2Src(psState, psBlock, psRoot, psInsertBefore, IFMUL, &sEntry.sArg, &psFirst->sArg,
		                           &psSecond->sArg);
		SetInstFlag(psMul, INST_LOW_PRECISION, bLowP);
		ApplyReassocArgModifier(psState, psMul, 0U, psFirst);
		ApplyReassocArgModifier(psState, psMul, 1U, psSecond);
		// Marking has to precede the IsConstCalcInst test below, which decides where the product
		// re-enters the list.
		if (psCState != nullptr) {
			MarkConstCalcCandidate(psState, psCState, psMul);
		}
		sEntry.psDefInst = psMul;
		RemoveReassocArgs(psState, psInfo, 2U);
		if (IsConstCalcInst(psMul)) {
			sEntry.uClass = REASSOC_CLASS_CONSTCALC_THIS_BLOCK;
			// At the front it is multiplied with the next factor straight away, so constant-like
			// factors gather in one sub-product.
			InsertReassocArg(psState, psInfo, 0U, &sEntry);
		} else {
			sEntry.uClass = REASSOC_CLASS_THIS_BLOCK;
			// Position 2 lets the next two factors be multiplied before this product is used
			// again, which grows two chains in turn. Eight ordinary factors a to h become
			// ((a*b)*e)*g and ((c*d)*f)*h, joined by the root: a depth of 4 instead of the 7 of a
			// single chain.
			InsertReassocArg(psState, psInfo, psInfo->uArgsCount < 2U ? psInfo->uArgsCount : 2U, &sEntry);
		}
		uProducts++;
		bRotated = ZEL_FALSE;
	}

	ZOR_ASSERT(psRoot->eOpcode == IFMUL);
	// Writing both sources also overwrites the root's own negates, which uNegateCount already
	// includes. The inversion below must therefore come afterwards, or it would be lost.
	ApplyReassocArgModifier(psState, psRoot, 0U, &psInfo->asArgs[0]);
	ApplyReassocArgModifier(psState, psRoot, 1U, &psInfo->asArgs[1]);
	// Negations cancel in pairs: with three of them one is left, and it goes on source 0.
	if ((psInfo->uNegateCount & 1U) != 0U) {
		InvertNegateModifier(psState, psRoot, 0U);
	}
	// The interior may be freed only now that the root reads the new products. The list order
	// removes each user before the multiply that fed it.
	for (ZEL_UINT32 uIdx = 0; uIdx < psInfo->uInstToRemove; uIdx++) {
		INST *psDead = psInfo->apsInstToRemove[uIdx];
		DwarfFreeInstDbgData(psState, psDead);
		RemoveAndFreeInst(psState, psDead);
	}
}

void FreeReassocInfo(ZOR_STATE *psState, REASSOC_INFO *psInfo)
{
	ZorFreeArray(psState, &psInfo->asArgs, psInfo->uArgsAlloc);
	ZorFreeArray(psState, &psInfo->apsInstToRemove, psInfo->uInstToRemoveAlloc);
	ZorFreeArray(psState, &psInfo->apsNonReassocInsts, psInfo->uNonReassocAlloc);
	ZorFreeArray(psState, &psInfo->asPending, psInfo->uPendingAlloc);
	ZorFreeArray(psState, &psInfo->apsInsertPoints, psInfo->uInsertPointsAlloc);
}

} // namespace

void ReassociateBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	CONST_CALC_STATE *psCState = static_cast<CONST_CALC_STATE *>(pvUserData);
	// Temporaries made by RebuildTree are numbered from here on, which tells new products from the
	// multiplies that were there before.
	const ZEL_UINT32 uRegsAtStart = psState->uNumRegisters;
	REASSOC_INFO sInfo = {};
	INST *psPrev;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = psPrev) {
		// RebuildTree can free this very instruction, which is why psPrev is fetched again after a
		// rebuild.
		psPrev = GetPrevInst(psInst);
		if (GetInstFlag(psInst, INST_LOCAL0)) {
			// Inside a tree already refused: no part of it qualifies either.
			SetInstFlag(psInst, INST_LOCAL0, ZEL_FALSE);
			continue;
		}
		if (psInst->eOpcode != IFMUL || GetArgumentCount(psInst) != 2U || IsInstPrecise(psInst)) {
			continue;
		}
		if (psInst->uDestCount > 0U && psInst->asDest[0].uType == ZOR_REGTYPE_TEMP &&
		    psInst->asDest[0].uNumber >= uRegsAtStart) {
			continue;
		}
		// Only the counts restart; the arrays and their allocated sizes carry over to the next
		// tree.
		sInfo.uArgsCount = 0;
		sInfo.uInstToRemove = 0;
		sInfo.uNonReassocInstCount = 0;
		sInfo.uNegateCount = 0;
		sInfo.uImmediateCount = 0;
		sInfo.uConstCalcCount = 0;
		sInfo.uSharedCount = 0;
		CollectReassocArgs(psState, psInst, &sInfo);
		if (!ShouldReassociate(psState, psInst, &sInfo)) {
			// The interior precedes the root in this block, so the walk reaches each marked
			// instruction, clears the mark and moves on. Without the marks a long refused chain
			// would be collected again from every link.
			SetFlags(INST_LOCAL0, ZEL_TRUE, sInfo.uInstToRemove, sInfo.apsInstToRemove);
			continue;
		}
		// The interior instructions are gone; the new products that now sit
		// before X are passed over by their register numbers.
		RebuildTree(psState, psInst, &sInfo, psCState);
		psPrev = GetPrevInst(psInst);
	}
	FreeReassocInfo(psState, &sInfo);
}
