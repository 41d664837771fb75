/*
 * Answers questions about use/def chains and rewrites operands through them. Most queries find a
 * register's chain, walk its sorted records and report null, false or ZOR_UNDEF when there is no
 * single answer. The set-uses iterator merges several chains, relying on their common sort order,
 * to visit one container at a time. Replacement writes the new operand into the container and then
 * moves the record to the new register's chain, so that the two agree. UseDefCanReplaceReg judges
 * a replacement, but the functions that perform one do not call it.
 */
#include "ir/usedef_query.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/simplify.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

/* Chain walks and records. */

void UseDefGetUseIterator(ZOR_STATE *psState, const ARG *psArg, TREE_ITERATOR *psIterator)
{
	// The chain must exist here, so the use/def information for the operand's register type has to
	// be valid.
	USEDEF_CHAIN *psUseDefChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	ZOR_ASSERT(psUseDefChain != NULL);
	TreeMapFirst(&psUseDefChain->sTree, psIterator);
}

// Takes the chain straight from the array's own register record, so the validity flags are not
// consulted.
void UseDefGetArrayUseIterator(VEC_ARRAY_REG *psVecArray, TREE_ITERATOR *psIterator)
{
	TreeMapFirst(&psVecArray->sArrayVReg.sUseDefChain.sTree, psIterator);
}

// Leads from a record back to the operand it describes. The result points into the container, so
// writing through it changes the code but no chain; UseDefReplaceUse does this and then relinks
// the record. For an old destination the stored pointer itself is returned, not the address of an
// embedded operand.
ARG *UseDefGetArg(ZOR_STATE *psState, const USEDEF *psRecord)
{
	const USEDEF *psUse = psRecord;
	ZEL_UINT32 uUseLocation = psRecord->uLocation;
	switch (psRecord->eType) {
	case USE_TYPE_OLDDEST: {
		INST *psUseInst = psRecord->u.psInst;
		ZOR_ASSERT(uUseLocation < psUseInst->uDestCount);
		return psUseInst->apsOldDest[uUseLocation];
	}
	case USE_TYPE_SRC: {
		INST *psUseInst = psRecord->u.psInst;
		ZOR_ASSERT(uUseLocation < GetArgumentCount(psUseInst));
		return &psUseInst->asArg[uUseLocation];
	}
	case USE_TYPE_PREDICATE:
		ZOR_ASSERT(uUseLocation == 0);
		return &psRecord->u.psInst->sPredSrc;
	case USE_TYPE_SWITCH:
		return &psRecord->u.psBlock->u.sSwitch.sArg;
	case USE_TYPE_COND:
		return &psRecord->u.psBlock->u.sCond.sPredSrc;
	case USE_TYPE_BRLT:
		return &psRecord->u.psBlock->u.sBRLT.sSource;
	case DEF_TYPE_INST:
		ZOR_ASSERT(uUseLocation < psUse->u.psInst->uDestCount);
		return &psRecord->u.psInst->asDest[uUseLocation];
	case DEF_TYPE_BRLT:
		return &psRecord->u.psBlock->u.sBRLT.sDest;
	default:
		// Fixed registers and function parameters have no operand.
		ZOR_UNREACHABLE();
	}
}

// Null for records held by blocks, fixed registers and functions, so a walk over a mixed chain can
// use it as a test.
INST *UseDefGetInst(const USEDEF *psRecord)
{
	return UseDefIsInstUseDef(psRecord->eType) ? psRecord->u.psInst : nullptr;
}

// Goes by the container table because UseDefIsBlockUseDef leaves out both BRLT types.
static ZEL_BOOL IsBlockRecord(ZEL_UINT32 eType)
{
	return UseDefGetContainerType(eType) == USEDEF_CONTAINER_TYPE_BLOCK ? ZEL_TRUE : ZEL_FALSE;
}

// Null has two meanings: the record belongs to a fixed register or a function, or its instruction
// is in no block at present.
CODEBLOCK *UseDefGetOwnerBlock(const USEDEF *psRecord)
{
	if (UseDefIsInstUseDef(psRecord->eType)) {
		return psRecord->u.psInst->psBlock;
	}
	if (IsBlockRecord(psRecord->eType)) {
		return psRecord->u.psBlock;
	}
	return nullptr;
}

// Function parameters name their function directly, while instruction and block records reach it
// through the block's owner. Fixed registers have neither and give null.
FUNC *UseDefGetOwnerFunc(const USEDEF *psRecord)
{
	if (UseDefGetContainerType(psRecord->eType) == USEDEF_CONTAINER_TYPE_FUNC) {
		return psRecord->u.psFunc;
	}
	const CODEBLOCK *psBlock = UseDefGetOwnerBlock(psRecord);
	if (psBlock == nullptr || psBlock->psOwner == nullptr) {
		return nullptr;
	}
	return psBlock->psOwner->psFunc;
}

// Fixed registers carry their program themselves and are answered first, since the function lookup
// would find nothing for them. A record without a function counts as PROGRAM_UNASSIGNED.
ZEL_UINT32 UseDefGetRefProgram(const USEDEF *psRecord)
{
	if (psRecord->eType == USE_TYPE_FIXEDREG || psRecord->eType == DEF_TYPE_FIXEDREG) {
		return psRecord->u.psFixedReg->eProgram;
	}
	const FUNC *psFunc = UseDefGetOwnerFunc(psRecord);
	return psFunc != nullptr ? psFunc->eProgram : static_cast<ZEL_UINT32>(PROGRAM_UNASSIGNED);
}

// Looks at definitions as well as uses, so a register that is merely written in the program also
// gives true.
ZEL_BOOL UseDefIsUsedInProgram(const USEDEF_CHAIN *psChain, ZEL_UINT32 eProgram)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		if (UseDefGetRefProgram(UseDefFromTreeNode(sIter.psCurrent)) == eProgram) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

/* Single definition. */

INST *UseDefChainGetDefInst(const USEDEF_CHAIN *psChain, ZEL_UINT32 *puDestIdx)
{
	const USEDEF *psDef = psChain->psDef;
	// UseDefAddUse sets psDef only for temporaries and predicates in SSA form, so null does not
	// prove that the register is undefined. The caller's index is left untouched on failure.
	if (psDef == nullptr || psDef->eType != DEF_TYPE_INST) {
		return nullptr;
	}
	if (puDestIdx != nullptr) {
		*puDestIdx = psDef->uLocation;
	}
	return psDef->u.psInst;
}

INST *UseDefGetDefInst(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 *puDestIdx)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	return psChain != nullptr ? UseDefChainGetDefInst(psChain, puDestIdx) : nullptr;
}

// Adds a predicate condition to the plain lookup: the definition is accepted only if
// PredicateContains holds with the definition as first argument and the reader as second. The
// index goes through a local, so a definition that fails the test does not change the caller's
// value.
INST *UseDefGetArgDefInst(ZOR_STATE *psState, const INST *psInst, const ARG *psArg, ZEL_UINT32 *puDestIdx)
{
	ZEL_UINT32 uDestIdx;
	INST *psDefInst = UseDefGetDefInst(psState, psArg->uType, psArg->uNumber, &uDestIdx);
	if (psDefInst == nullptr || !PredicateContains(psDefInst, psInst)) {
		return nullptr;
	}
	if (puDestIdx != nullptr) {
		*puDestIdx = uDestIdx;
	}
	return psDefInst;
}

// Goes through the source's own record instead of looking the register up by number. That requires
// the source to be linked, which the assertion checks, and SSA form, without which the answer is
// null.
INST *UseDefGetDefInstOfSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 *puDestIdx)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) == 0 || !IsTempOrPredRegType(psInst->asArg[uSrcIdx].uType)) {
		return nullptr;
	}
	const USEDEF *psSrcUse = &psInst->asArgUseDef[uSrcIdx];
	ZOR_ASSERT(psSrcUse->psUseDefChain != NULL);
	return UseDefChainGetDefInst(psSrcUse->psUseDefChain, puDestIdx);
}

// Finds the definition by walking the chain instead of reading psDef, so it also works outside SSA
// form. Two definitions give null, and so does a single one that is not an instruction, such as a
// function input.
USEDEF *UseDefGetUniqueInstDef(const USEDEF_CHAIN *psChain)
{
	USEDEF *psFound = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsDef(psRecord->eType)) {
			continue;
		}
		if (psFound != nullptr) {
			return nullptr;
		}
		psFound = psRecord;
	}
	return (psFound != nullptr && psFound->eType == DEF_TYPE_INST) ? psFound : nullptr;
}

// Accepts an instruction that is flagged as a candidate or already belongs to psConstCalcProg, and
// a fixed register of the secondary program. A chain without psDef gives false, even if
// definitions are linked in it.
ZEL_BOOL IsConstCalcDef(ZOR_STATE *psState, const USEDEF_CHAIN *psChain)
{
	const USEDEF_CHAIN *psUseDefChain = psChain;
	ZOR_ASSERT(psUseDefChain != NULL);
	const USEDEF *psDef = psChain->psDef;
	if (psDef == nullptr) {
		return ZEL_FALSE;
	}
	switch (psDef->eType) {
	case DEF_TYPE_INST: {
		const INST *psInst = psDef->u.psInst;
		if (GetInstFlag(psInst, INST_CONSTCALC_CANDIDATE)) {
			return ZEL_TRUE;
		}
		const FUNC *psFunc = UseDefGetOwnerFunc(psDef);
		// Both pointers may be null, so a missing function is ruled out before they are compared.
		return (psFunc != nullptr && psFunc == psState->psConstCalcProg) ? ZEL_TRUE : ZEL_FALSE;
	}
	case DEF_TYPE_FIXEDREG:
		return psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

/* Single use. */

ZEL_BOOL UseDefGetSingleUse(const USEDEF_CHAIN *psChain, void **ppvContainer, USEDEF_TYPE *peType,
                            ZEL_UINT32 *puLocation)
{
	// Counts records, not instructions: an instruction reading the register as sources 0 and 1 has
	// two uses and gives false. The outputs are written only on success.
	const USEDEF *psUse = nullptr;
	ZEL_BOOL bOtherDef = ZEL_FALSE;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord == psChain->psDef) {
			continue;
		}
		if (UseDefIsDef(psRecord->eType)) {
			// Outside SSA form one definition is not the chain's psDef.
			if (bOtherDef) {
				// At most one definition besides psDef is passed over; another one ends the
				// search.
				return ZEL_FALSE;
			}
			bOtherDef = ZEL_TRUE;
			continue;
		}
		if (psUse != nullptr) {
			return ZEL_FALSE;
		}
		psUse = psRecord;
	}
	if (psUse == nullptr) {
		return ZEL_FALSE;
	}
	*ppvContainer = psUse->u.pvContainer;
	*peType = psUse->eType;
	*puLocation = psUse->uLocation;
	return ZEL_TRUE;
}

ZEL_BOOL GetSoleUseOfRegister(const USEDEF_CHAIN *psChain, void **ppvContainer, USEDEF_TYPE *peType,
                              ZEL_UINT32 *puLocation)
{
	// A null chain is accepted, so the result of a lookup can be passed in directly. Arrays are
	// refused because one chain covers all their elements and cannot speak for a single one.
	if (psChain == nullptr || psChain->psRegister == nullptr || !IsTempOrPredRegType(psChain->psRegister->eType)) {
		return ZEL_FALSE;
	}
	return UseDefGetSingleUse(psChain, ppvContainer, peType, puLocation);
}

ZEL_BOOL GetSoleInstUseOfArg(const ARG *psArg, INST **ppsInst, USEDEF_TYPE *peType, ZEL_UINT32 *puLocation)
{
	// Uses the register record held by the operand instead of a lookup by number, so the validity
	// flags are not checked on this path.
	if (psArg->psRegister == nullptr) {
		return ZEL_FALSE;
	}
	void *pvContainer;
	USEDEF_TYPE eType;
	ZEL_UINT32 uLocation;
	if (!GetSoleUseOfRegister(&psArg->psRegister->sUseDefChain, &pvContainer, &eType, &uLocation)) {
		return ZEL_FALSE;
	}
	// This range covers types 1 to 3, whose container is an instruction. The cast below depends on
	// it.
	if (eType < USE_TYPE_FIRSTINSTUSE || eType > USE_TYPE_LASTINSTUSE) {
		return ZEL_FALSE;
	}
	*ppsInst = static_cast<INST *>(pvContainer);
	*peType = eType;
	*puLocation = uLocation;
	return ZEL_TRUE;
}

INST *UseDefGetSoleUseInst(ZOR_STATE *psState, const ARG *psDestArg, ZEL_UINT32 *puSrcIdx)
{
	(void)psState;
	INST *psUseInst;
	USEDEF_TYPE eType;
	ZEL_UINT32 uLocation;
	// A sole use as old destination or predicate is refused, because the index handed back is a
	// source index.
	if (!GetSoleInstUseOfArg(psDestArg, &psUseInst, &eType, &uLocation) || eType != USE_TYPE_SRC) {
		return nullptr;
	}
	if (puSrcIdx != nullptr) {
		*puSrcIdx = uLocation;
	}
	return psUseInst;
}

// The definition is the first argument of PredicateContains, as in UseDefGetArgDefInst, although
// the search here runs from the definition to its reader. The caller's index is written only after
// this test succeeds.
INST *UseDefGetSoleUseInstSamePred(ZOR_STATE *psState, const INST *psDefInst, const ARG *psDestArg,
                                   ZEL_UINT32 *puSrcIdx)
{
	ZEL_UINT32 uSrcIdx;
	INST *psUseInst = UseDefGetSoleUseInst(psState, psDestArg, &uSrcIdx);
	if (psUseInst == nullptr || !PredicateContains(psDefInst, psUseInst)) {
		return nullptr;
	}
	if (puSrcIdx != nullptr) {
		*puSrcIdx = uSrcIdx;
	}
	return psUseInst;
}

// Gives ZOR_UNDEF unless the one use of the register is a source of psInst.
ZEL_UINT32 UseDefGetSoleUseSrcIdx(ZOR_STATE *psState, const INST *psInst, const ARG *psDestArg)
{
	ZEL_UINT32 uSrcIdx;
	const INST *psUseInst = UseDefGetSoleUseInst(psState, psDestArg, &uSrcIdx);
	// Without the null test, a null psInst would match a failed search and return an index that
	// was never set.
	return psUseInst == psInst && psUseInst != nullptr ? uSrcIdx : ZOR_UNDEF;
}

ZEL_BOOL UseDefIsSoleUseAtSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psDestArg)
{
	ZEL_UINT32 uFound = UseDefGetSoleUseSrcIdx(psState, psInst, psDestArg);
	// The first comparison keeps a uSrcIdx equal to ZOR_UNDEF from matching a failed search.
	return (uFound != ZOR_UNDEF && uFound == uSrcIdx) ? ZEL_TRUE : ZEL_FALSE;
}

// Requires uniqueness in both directions: the register is defined by one instruction, and this
// source is its only use. That destination then has no other reader. A register read twice by
// psInst fails, as UseDefGetSingleUse counts the two sources separately.
INST *UseDefGetSoleDefOfSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 *puDestIdx)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	const ARG *psSrc = &psInst->asArg[uSrcIdx];
	if (!IsTempOrPredRegType(psSrc->uType)) {
		return nullptr;
	}
	ZEL_UINT32 uDestIdx;
	INST *psDefInst = UseDefGetDefInst(psState, psSrc->uType, psSrc->uNumber, &uDestIdx);
	if (psDefInst == nullptr || !UseDefIsSoleUseAtSrc(psState, psInst, uSrcIdx, &psDefInst->asDest[uDestIdx])) {
		return nullptr;
	}
	if (puDestIdx != nullptr) {
		*puDestIdx = uDestIdx;
	}
	return psDefInst;
}

// The predicate test comes last, so the caller's index is unchanged if either condition fails.
INST *UseDefGetSoleDefOfSrcSamePred(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx,
                                    ZEL_UINT32 *puDestIdx)
{
	ZEL_UINT32 uDestIdx;
	INST *psDefInst = UseDefGetSoleDefOfSrc(psState, psInst, uSrcIdx, &uDestIdx);
	if (psDefInst == nullptr || !PredicateContains(psDefInst, psInst)) {
		return nullptr;
	}
	if (puDestIdx != nullptr) {
		*puDestIdx = uDestIdx;
	}
	return psDefInst;
}

CODEBLOCK *UseDefGetSoleCondUseBlock(ZOR_STATE *psState, const ARG *psArg)
{
	void *pvContainer;
	USEDEF_TYPE eType;
	ZEL_UINT32 uUseLocation;
	if (!GetSoleUseOfRegister(GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber), &pvContainer, &eType,
	                          &uUseLocation) ||
	    eType != USE_TYPE_COND) {
		return nullptr;
	}
	// A conditional block has one predicate operand, and its record is expected to carry ZOR_UNDEF
	// instead of an index.
	ZOR_ASSERT(uUseLocation == ZOR_UNDEF);
	return static_cast<CODEBLOCK *>(pvContainer);
}

// Accepts a register used only as predicate or old destination, and by one instruction throughout.
// That instruction may appear more than once, for example in both roles. A source, block, fixed
// register or function use gives null, as does a chain with no uses.
INST *UseDefGetSoleInstUsingPred(ZOR_STATE *psState, const ARG *psArg)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	if (psChain == nullptr) {
		return nullptr;
	}
	INST *psFound = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psRecord->eType)) {
			continue;
		}
		if (psRecord->eType != USE_TYPE_OLDDEST && psRecord->eType != USE_TYPE_PREDICATE) {
			return nullptr;
		}
		if (psFound != nullptr && psFound != psRecord->u.psInst) {
			return nullptr;
		}
		psFound = psRecord->u.psInst;
	}
	return psFound;
}

// Allows several uses as long as they lie in one instruction, and reports them as bit masks by
// operand index. A register read as sources 0 and 2 and kept as old destination 1 gives a source
// mask of 5 and an old-destination mask of 2.
INST *UseDefGetSoleUseInstMasks(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 *puSrcMask,
                                ZEL_UINT32 *puOldDestMask)
{
	*puSrcMask = 0;
	*puOldDestMask = 0;
	if (!IsTempOrPredRegType(uType)) {
		return nullptr;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	if (psChain == nullptr) {
		return nullptr;
	}
	INST *psFound = nullptr;
	ZEL_UINT32 uSrcMask = 0, uOldDestMask = 0;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (psUse == psChain->psDef) {
			ZOR_ASSERT_TEXT(UseDefIsDef(psUse->eType), "UseDefIsDef(psUse)");
			continue;
		}
		// Apart from psDef the chain may hold uses only, so a register with further definitions
		// must not be passed in.
		ZOR_ASSERT_TEXT(UseDefIsUse(psUse->eType), "UseDefIsUse(psUse)");
		// An index of 32 or more has no bit in the mask, and shifting by it would be undefined, so
		// such a use counts as a failure.
		if ((psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_OLDDEST) || psUse->uLocation >= 32 ||
		    (psFound != nullptr && psFound != psUse->u.psInst)) {
			return nullptr;
		}
		psFound = psUse->u.psInst;
		if (psUse->eType == USE_TYPE_SRC) {
			uSrcMask |= 1U << psUse->uLocation;
		} else {
			uOldDestMask |= 1U << psUse->uLocation;
		}
	}
	// The masks are handed out after the whole chain has passed, so they stay zero whenever the
	// result is null.
	if (psFound != nullptr) {
		*puSrcMask = uSrcMask;
		*puOldDestMask = uOldDestMask;
	}
	return psFound;
}

// Returns a mask, not an index: a register read as sources 1 and 2 of psInst gives 6. A use
// elsewhere or as an old destination gives ZOR_UNDEF, as the source mask alone would not describe
// all uses.
ZEL_UINT32 UseDefGetSrcMaskInInst(ZOR_STATE *psState, const INST *psInst, const ARG *psArg)
{
	ZEL_UINT32 uSrcMask, uOldDestMask;
	const INST *psUseInst = UseDefGetSoleUseInstMasks(psState, psArg->uType, psArg->uNumber, &uSrcMask, &uOldDestMask);
	if (psUseInst == nullptr || psUseInst != psInst || uSrcMask == 0 || uOldDestMask != 0) {
		return ZOR_UNDEF;
	}
	return uSrcMask;
}

// An unused destination has no readers and gives 0. Register types without per-register tracking
// here count as fully read, which is the cautious answer for a caller looking for dead channels.
ZEL_UINT32 GetArgRegUsedChanMask(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_UNUSEDDEST) {
		return 0;
	}
	if (!IsTempOrPredRegType(psArg->uType)) {
		return 15U;
	}
	const USEDEF_CHAIN *psUseDefChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	ZOR_ASSERT(psUseDefChain != NULL);
	return UseDefGetUsedChanMask(psState, psUseDefChain);
}

/* The set-uses iterator. */

static const USEDEF *ChainCurrent(const USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx)
{
	// A position without a node means that this chain is exhausted, reported as null.
	const TREE_NODE *psNode = psIter->asChainPositions[uIdx].psCurrent;
	return psNode != nullptr ? UseDefFromTreeNode(psNode) : nullptr;
}

// The lowest container, by container type and then the containers' order,
// among the chains' current records.
static void UseDefSetUsesIterator_SelectContainer(USEDEF_SET_USES_ITERATOR *psIter)
{
	psIter->pvCurrentContainer = nullptr;
	psIter->eCurrentContainerType = USEDEF_CONTAINER_TYPE_NONE;
	for (ZEL_UINT32 uIdx = 0; uIdx < psIter->uCount; uIdx++) {
		const USEDEF *psRecord = ChainCurrent(psIter, uIdx);
		if (psRecord == nullptr) {
			continue;
		}
		USEDEF_CONTAINER_TYPE eType = UseDefGetContainerType(psRecord->eType);
		void *pvContainer = psRecord->u.pvContainer;
		// Strictly lower containers replace the choice, so ties keep the one already found. The
		// comparison must match UseDefCompare; otherwise a container could be chosen while another
		// chain still stood before it.
		if (psIter->pvCurrentContainer == nullptr || eType < psIter->eCurrentContainerType ||
		    (eType == psIter->eCurrentContainerType &&
		     UseDefCompareContainerOrder(eType, psIter->pvCurrentContainer, pvContainer) > 0)) {
			psIter->pvCurrentContainer = pvContainer;
			psIter->eCurrentContainerType = eType;
		}
	}
}

// Merges the chains without copying their records. The first container is already selected on
// return, so the caller reads before it calls Next. The array apsChains is not kept, but the trees
// are walked in place. The iterator is allocated and has to be given back through
// UseDefSetUsesIterator_Destroy.
USEDEF_SET_USES_ITERATOR *UseDefSetUsesIterator_Create(ZOR_STATE *psState, ZEL_UINT32 uCount,
                                                       USEDEF_CHAIN *const *apsChains)
{
	USEDEF_SET_USES_ITERATOR *psIter = ZorAllocType<USEDEF_SET_USES_ITERATOR>(psState);
	psIter->uCount = uCount;
	psIter->asChainPositions = ZorAllocArray<TREE_ITERATOR>(psState, uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		TreeMapFirst(apsChains[uIdx] != nullptr ? &apsChains[uIdx]->sTree : nullptr, &psIter->asChainPositions[uIdx]);
	}
	UseDefSetUsesIterator_SelectContainer(psIter);
	return psIter;
}

void UseDefSetUsesIterator_Destroy(ZOR_STATE *psState, USEDEF_SET_USES_ITERATOR *psIter)
{
	// The positions are freed first, because their pointer and count are read from the iterator.
	ZorFree(psState, &psIter->asChainPositions,
	        ZorArraySize(psState, psIter->uCount, static_cast<ZEL_UINT32>(sizeof(TREE_ITERATOR))));
	ZorFree(psState, &psIter, static_cast<ZEL_UINT32>(sizeof(USEDEF_SET_USES_ITERATOR)));
}

// Comparing addresses is enough, since two different containers never share one. The null test
// covers the state after the last container.
ZEL_BOOL UseDefSetUsesIterator_InCurrentContainer(const USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx)
{
	const USEDEF *psRecord = ChainCurrent(psIter, uIdx);
	return (psRecord != nullptr && psIter->pvCurrentContainer != nullptr &&
	        psRecord->u.pvContainer == psIter->pvCurrentContainer)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Null says that this chain has no further record in the current container, though it may have
// some in later ones.
USEDEF *UseDefSetUsesIterator_GetUse(const USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx)
{
	return UseDefSetUsesIterator_InCurrentContainer(psIter, uIdx) ? const_cast<USEDEF *>(ChainCurrent(psIter, uIdx))
	                                                               : nullptr;
}

// Steps over a single record, which lets a caller see each use when one instruction reads the same
// register several times. At the end of the container it does nothing, so the chain cannot run
// ahead of the others.
void UseDefSetUsesIterator_AdvanceChain(USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx)
{
	if (UseDefSetUsesIterator_InCurrentContainer(psIter, uIdx)) {
		TreeMapNext(&psIter->asChainPositions[uIdx]);
	}
}

// Leaves the current container in all chains and selects the next. With chain A used by
// instructions 3 and 7 and chain B by 7, instruction 3 comes first and only A moves on; then both
// stand at 7, and after that no container is left.
void UseDefSetUsesIterator_Next(USEDEF_SET_USES_ITERATOR *psIter)
{
	for (ZEL_UINT32 uIdx = 0; uIdx < psIter->uCount; uIdx++) {
		// One chain can hold several records of the container. They are adjacent because chains
		// are sorted by container, so this loop passes them all.
		while (UseDefSetUsesIterator_InCurrentContainer(psIter, uIdx)) {
			TreeMapNext(&psIter->asChainPositions[uIdx]);
		}
	}
	UseDefSetUsesIterator_SelectContainer(psIter);
}

/* Replacement. */

ZEL_BOOL UseDefCanReplaceReg(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
	// An array's chain covers all its elements, so an array is refused both here and as the
	// replacement below.
	if (psFrom->uType == ZOR_REGTYPE_REGARRAY) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psFrom->uType == ZOR_REGTYPE_TEMP || psFrom->uType == ZOR_REGTYPE_PREDICATE);
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psFrom->uType, psFrom->uNumber);

	if (psFrom->uType == ZOR_REGTYPE_PREDICATE) {
		ZOR_ASSERT(psTo->uType == ZOR_REGTYPE_PREDICATE || psTo->uType == ZOR_REGTYPE_IMMEDIATE);
		// Another predicate fits wherever this one stood, and without a chain there are no
		// recorded uses to object.
		if (psTo->uType == ZOR_REGTYPE_PREDICATE || psChain == nullptr) {
			return ZEL_TRUE;
		}
		// An instruction cannot be predicated on a constant.
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			if (UseDefFromTreeNode(sIter.psCurrent)->eType == USE_TYPE_PREDICATE) {
				return ZEL_FALSE;
			}
		}
		return ZEL_TRUE;
	}

	if (psTo->uType != ZOR_REGTYPE_TEMP) {
		if (psTo->uType == ZOR_REGTYPE_REGARRAY) {
			return ZEL_FALSE;
		}
		if (psChain == nullptr) {
			return ZEL_TRUE;
		}
		// Fixed registers outside the secondary program and function outputs need a register.
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
			if (psUse->eType == USE_TYPE_FIXEDREG && psUse->u.psFixedReg->eProgram != PROGRAM_SECONDARY) {
				return ZEL_FALSE;
			}
			if (psUse->eType == USE_TYPE_FUNCOUTPUT) {
				return ZEL_FALSE;
			}
		}
		return ZEL_TRUE;
	}

	// While register groups are tracked, two temporaries must have a register type in common, and
	// at most one of them may belong to a group.
	if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0) {
		ZEL_UINT32 uFromMask = GetArgRegTypeMask(psState, psFrom, nullptr);
		ZEL_UINT32 uToMask = GetArgRegTypeMask(psState, psTo, nullptr);
		if ((uFromMask & uToMask) == 0) {
			return ZEL_FALSE;
		}
		if (FindRegisterGroup(psState, psFrom->uNumber) != nullptr && FindRegisterGroup(psState, psTo->uNumber) != nullptr) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

static void ReplaceParamEntry(ZOR_STATE *psState, FUNC_PARAMS *psParams, ZEL_UINT32 uLocation, const ARG *psReplacement)
{
	(void)psState;
	// Changes the parameter list alone; UseDefReplaceUse moves the matching record to its new
	// chain.
	ARG *psEntry = &psParams->asArray[uLocation];
	psEntry->uType = psReplacement->uType;
	psEntry->uNumber = psReplacement->uNumber;
	// Keep the entry's register record in step with its number.
	psEntry->psRegister = psReplacement->psRegister;
}

// Handles definitions as well as uses. For a definition in SSA form, the replacement register must
// not have one yet, as UseDefAddUse asserts.
void UseDefReplaceUse(ZOR_STATE *psState, USEDEF *psRecord, const ARG *psReplacement)
{
	// The replacement may be the very operand rewritten below.
	ARG sReplacement = *psReplacement;
	USEDEF *psUseToReplace = psRecord;
	// Null for a replacement that is not tracked, such as an immediate; the record then ends up on
	// no chain.
	USEDEF_CHAIN *psNewChain = GetRegisterUseDefChain(psState, sReplacement.uType, sReplacement.uNumber);

	switch (psRecord->eType) {
	case USE_TYPE_OLDDEST:
	case USE_TYPE_SRC:
	case USE_TYPE_PREDICATE:
	case USE_TYPE_SWITCH:
	case USE_TYPE_COND:
	case USE_TYPE_BRLT:
	case DEF_TYPE_INST:
	case DEF_TYPE_BRLT:
		*UseDefGetArg(psState, psRecord) = sReplacement;
		break;
	case USE_TYPE_FIXEDREG:
	case DEF_TYPE_FIXEDREG: {
		FIXED_REG *psFixedReg = psRecord->u.psFixedReg;
		ZEL_UINT32 uRegIdx = psRecord->uLocation;
		const ARG *psReplacementArg = &sReplacement;
		ZOR_ASSERT_TEXT(psReplacementArg->uType == psFixedReg->uVRegType, "psReplacement->uType == psFixedReg->uVRegType");
		ZOR_ASSERT(uRegIdx < psFixedReg->uConsecutiveRegsCount);
		// Checks the old number against the chain before it is overwritten. A record backed by an
		// array is exempt, because its chain carries the number of the array.
		ZOR_ASSERT(psUseToReplace->psUseDefChain == NULL ||
		           psUseToReplace->psUseDefChain->psRegister->eType == ZOR_REGTYPE_REGARRAY ||
		           psFixedReg->auVRegNum[uRegIdx] == psUseToReplace->psUseDefChain->psRegister->uNumber);
		psFixedReg->auVRegNum[uRegIdx] = sReplacement.uNumber;
		break;
	}
	case USE_TYPE_FUNCOUTPUT:
	case DEF_TYPE_FUNCINPUT: {
		FUNC *psFunc = psRecord->u.psFunc;
		ZOR_ASSERT_TEXT(sReplacement.uType == ZOR_REGTYPE_TEMP || sReplacement.uType == ZOR_REGTYPE_PREDICATE,
		                "psReplacement->uType == ZOR_REGTYPE_TEMP || psReplacement->uType == ZOR_REGTYPE_PREDICATE");
		if (psRecord->eType == USE_TYPE_FUNCOUTPUT) {
			ZOR_ASSERT(psUseToReplace->uLocation < psFunc->sOut.uCount);
			ReplaceParamEntry(psState, &psFunc->sOut, psUseToReplace->uLocation, &sReplacement);
		} else {
			ZOR_ASSERT(psUseToReplace->uLocation < psFunc->sIn.uCount);
			ReplaceParamEntry(psState, &psFunc->sIn, psUseToReplace->uLocation, &sReplacement);
		}
		break;
	}
	default:
		ZOR_UNREACHABLE();
	}

	// The record leaves its old chain before it joins the new one, since UseDefAddUse demands an
	// unlinked record. The drop also queues the old chain, so a definition that has lost its last
	// use is found by UseDefEliminateDeadInsts.
	UseDefDropUse(psState, psRecord);
	if (psNewChain != nullptr) {
		UseDefAddUse(psState, psNewChain, psRecord);
	}
}

void UseDefReplaceChainUses(ZOR_STATE *psState, const ZOR_SRC_POSITION *psSrcPos, USEDEF_CHAIN *psChain,
                            const ARG *psReplacement, SIMPLIFY_WORKLIST *psSimplifyList)
{
	// Copied once for the whole walk, as the caller's operand may be one of those rewritten in the
	// loop.
	ARG sReplacement = *psReplacement;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// The definition stays with the old register. A definition that is not psDef is rewritten
		// like a use.
		if (psRecord == psChain->psDef) {
			continue;
		}
		INST *psInst = UseDefGetInst(psRecord);
		if (psInst != nullptr) {
			// The given position replaces only an internal one, so an instruction that already has
			// a position from the source keeps it.
			if (psSrcPos != nullptr && !IsUndefinedSrcPosition(psSrcPos) && IsInternalSrcPosition(&psInst->sSrcPosition)) {
				psInst->sSrcPosition = *psSrcPos;
			}
			// Instructions whose operands change are handed over for another simplification pass;
			// blocks, fixed registers and functions have no instruction to add.
			if (psSimplifyList != nullptr) {
				AddToSimplifyWorkList(psState, psSimplifyList, psInst);
			}
		}
		UseDefReplaceUse(psState, psRecord, &sReplacement);
	}
}

void UseDefReplaceAllUsesEx(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo, const ZOR_SRC_POSITION *psSrcPos,
                            SIMPLIFY_WORKLIST *psSimplifyList)
{
	const ARG *psDest = psFrom;
	ReplaceRegisterInGroup(psState, psFrom, psTo);
	if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0 && psFrom->uType == ZOR_REGTYPE_TEMP &&
	    psTo->uType == ZOR_REGTYPE_TEMP) {
		VREGISTER *psFromVReg = GetVRegister(psState, psFrom->uType, psFrom->uNumber);
		VREGISTER *psToVReg = GetVRegister(psState, psTo->uType, psTo->uNumber);
		if (psFromVReg != nullptr && psToVReg != nullptr) {
			// The remaining register must satisfy the limits of both. If the old one allows mask
			// 0x0F and the new one 0x3C, 0x0C is left.
			psToVReg->sValidHwRegisterMask &= psFromVReg->sValidHwRegisterMask;
		}
	}
	ZOR_ASSERT(psDest->uType == ZOR_REGTYPE_TEMP || psDest->uType == ZOR_REGTYPE_PREDICATE);
	// Group and mask updates come before the uses move. The register's record is needed here,
	// because its chain is what gets walked.
	VREGISTER *psDestVReg = GetVRegister(psState, psDest->uType, psDest->uNumber);
	ZOR_ASSERT(psDestVReg != NULL);
	UseDefReplaceChainUses(psState, psSrcPos, &psDestVReg->sUseDefChain, psTo, psSimplifyList);
}

void UseDefReplaceAllUses(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
	ZOR_ASSERT(psTo->uType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(psFrom->uType == ZOR_REGTYPE_TEMP);
	ZOR_SRC_POSITION sUndefined = {};
	// An undefined position makes UseDefReplaceChainUses leave the positions of all instructions
	// as they are.
	sUndefined.uSrcLine = ZOR_SRCLINE_UNDEFINED;
	UseDefReplaceAllUsesEx(psState, psFrom, psTo, &sUndefined, nullptr);
}
