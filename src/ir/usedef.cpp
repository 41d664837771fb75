/*
 * Keeps, for each tracked register, a sorted tree of the places that define or use it, and removes
 * instructions whose results are not read. The records are embedded in instructions, blocks, fixed
 * registers and functions. Adding a record links it into its register's chain; dropping a use
 * unlinks it and puts the chain on the state's dead-chain list. UseDefEliminateDeadInsts later
 * drains that list and works out which channels the remaining uses read. A record must be unlinked
 * before it is linked again, and a lookup by register finds no chain while the matching validity
 * flag in uFlags2 is clear.
 */
#include "ir/usedef.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/sort.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/liveset.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Instructions with one to three sources or destinations keep their records
// in fitted pool classes.
static_assert(ZorPoolHasFittedClass(sizeof(USEDEF)) && ZorPoolHasFittedClass(2U * sizeof(USEDEF)) &&
                  ZorPoolHasFittedClass(3U * sizeof(USEDEF)),
              "use/def arrays have pool classes of their size");
static_assert(ZorPoolHasFittedClass(sizeof(VREGISTER)), "register records have a pool class of their size");

// Indexed directly by USEDEF_TYPE, so the entries must follow the order of the enum: DEF_TYPE_INST
// is 9 and finds the tenth entry. UseDefCompare sorts by these values first, so a changed entry
// alters the order of the trees as well as the lookup.
const USEDEF_CONTAINER_TYPE g_aeUseDefContainerType[DEF_TYPE_LAST + 1] = {
    USEDEF_CONTAINER_TYPE_NONE,     // USEDEF_TYPE_UNDEF
    USEDEF_CONTAINER_TYPE_INST,     // USE_TYPE_OLDDEST
    USEDEF_CONTAINER_TYPE_INST,     // USE_TYPE_SRC
    USEDEF_CONTAINER_TYPE_INST,     // USE_TYPE_PREDICATE
    USEDEF_CONTAINER_TYPE_FIXEDREG, // USE_TYPE_FIXEDREG
    USEDEF_CONTAINER_TYPE_FUNC,     // USE_TYPE_FUNCOUTPUT
    USEDEF_CONTAINER_TYPE_BLOCK,    // USE_TYPE_SWITCH
    USEDEF_CONTAINER_TYPE_BLOCK,    // USE_TYPE_COND
    USEDEF_CONTAINER_TYPE_BLOCK,    // USE_TYPE_BRLT
    USEDEF_CONTAINER_TYPE_INST,     // DEF_TYPE_INST
    USEDEF_CONTAINER_TYPE_FIXEDREG, // DEF_TYPE_FIXEDREG
    USEDEF_CONTAINER_TYPE_FUNC,     // DEF_TYPE_FUNCINPUT
    USEDEF_CONTAINER_TYPE_BLOCK,    // DEF_TYPE_BRLT
};

// The tree links only the embedded sNode, so the record is found by stepping back from the node's
// address. The node must not be null; walks test psCurrent before they come here.
static USEDEF *UseDefFromNode(const TREE_NODE *psNode)
{
	return ZOR_CONTAINING_RECORD(const_cast<TREE_NODE *>(psNode), USEDEF, sNode);
}

void UseDefInitChain(USEDEF_CHAIN *psChain, VREGISTER *psRegister)
{
	psChain->psRegister = psRegister;
	psChain->pvReserved = nullptr;
	psChain->psDef = nullptr;
	psChain->uUseDefCount = 0;
	psChain->sTree.psBase = nullptr;
	// The order has to be in place before the first UseDefAddUse, which inserts into the tree
	// without naming one.
	psChain->sTree.pfCompareNodes = UseDefCompare;
	psChain->sTree.pvCompareNodesData = nullptr;
	psChain->sDeadChainListEntry.psPrev = nullptr;
	psChain->sDeadChainListEntry.psNext = nullptr;
	psChain->pvLinkData = nullptr;
	psChain->psLinkAlways = nullptr;
}

// Orders containers by their numeric ids rather than by address, so a walk does not depend on
// where things were allocated. Both pointers must be of the kind eContainerType names, as they are
// cast without a check. Two containers of one kind with the same id compare equal.
ZEL_INT32 UseDefCompareContainerOrder(USEDEF_CONTAINER_TYPE eContainerType, const void *pvContainerA,
                                      const void *pvContainerB)
{
	switch (eContainerType) {
	case USEDEF_CONTAINER_TYPE_INST:
		return CompareUInt32(static_cast<const INST *>(pvContainerA)->uGlobalId,
		                        static_cast<const INST *>(pvContainerB)->uGlobalId);
	case USEDEF_CONTAINER_TYPE_BLOCK:
		return CompareUInt32(static_cast<const CODEBLOCK *>(pvContainerA)->uGlobalIdx,
		                        static_cast<const CODEBLOCK *>(pvContainerB)->uGlobalIdx);
	case USEDEF_CONTAINER_TYPE_FIXEDREG:
		return CompareUInt32(static_cast<const FIXED_REG *>(pvContainerA)->uFixedRegId,
		                        static_cast<const FIXED_REG *>(pvContainerB)->uFixedRegId);
	case USEDEF_CONTAINER_TYPE_FUNC:
		return CompareUInt32(static_cast<const FUNC *>(pvContainerA)->uLabel,
		                        static_cast<const FUNC *>(pvContainerB)->uLabel);
	// Without a container kind there is no id to compare, so UseDefCompare falls through to the
	// record type and location.
	default:
		return 0;
	}
}

// Sorts by container kind, container, record type and location, in that order. Records of one
// instruction are therefore neighbours in a chain: a register read as sources 0 and 2 and as the
// predicate gives SRC 0, SRC 2, PREDICATE. None of these keys may change while the record is
// linked, or the tree is no longer in order.
ZEL_INT32 UseDefCompare(void *pvUnused, const TREE_NODE *psNodeA, const TREE_NODE *psNodeB)
{
	(void)pvUnused;
	const USEDEF *psA = UseDefFromNode(psNodeA);
	const USEDEF *psB = UseDefFromNode(psNodeB);
	USEDEF_CONTAINER_TYPE eContainerA = UseDefGetContainerType(psA->eType);
	USEDEF_CONTAINER_TYPE eContainerB = UseDefGetContainerType(psB->eType);
	if (eContainerA != eContainerB) {
		return CompareUInt32(eContainerA, eContainerB);
	}
	ZEL_INT32 iCmp = UseDefCompareContainerOrder(eContainerA, psA->u.pvContainer, psB->u.pvContainer);
	if (iCmp != 0) {
		return iCmp;
	}
	if (psA->eType != psB->eType) {
		return CompareUInt32(psA->eType, psB->eType);
	}
	return CompareUInt32(psA->uLocation, psB->uLocation);
}

// Arrays share the flag of temporaries, so clearing that flag hides their chains as well. Register
// types not listed here are untracked.
ZEL_BOOL UseDefInfoValidForRegType(const ZEL_UINT32 *puFlags2, ZEL_UINT32 uType)
{
	switch (uType) {
	case ZOR_REGTYPE_TEMP:
	case ZOR_REGTYPE_REGARRAY:
	case ZOR_REGTYPE_WHOLEARRAY:
		return (*puFlags2 & ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID) ? ZEL_TRUE : ZEL_FALSE;
	case ZOR_REGTYPE_PREDICATE:
		return (*puFlags2 & ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID) ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

// Null means either that the information for this type is not valid at present or that the
// register has no record, so the result needs a test before it is walked.
USEDEF_CHAIN *GetRegisterUseDefChain(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	if (!UseDefInfoValidForRegType(&psState->uFlags2, uType)) {
		return nullptr;
	}
	VREGISTER *psVReg = GetVRegister(psState, uType, uNumber);
	return psVReg != nullptr ? &psVReg->sUseDefChain : nullptr;
}

// Works by elimination. The early cases answer no for operands outside a block, for the listed
// register types and for predicates once their numbers are assigned. What remains is decided by
// the register assignment flag of the program that owns the block.
ZEL_BOOL SkipUseDefForArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, VREGISTER **ppsRegister)
{
	if (psBlock == nullptr) {
		return ZEL_FALSE;
	}
	switch (psArg->uType) {
	case ZOR_REGTYPE_INTERNAL:
	case ZOR_REGTYPE_SLOT:
	case ZOR_REGTYPE_REGARRAY:
		return ZEL_FALSE;
	case ZOR_REGTYPE_PREDICATE:
		if (psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) {
			return ZEL_FALSE;
		}
		break;
	default:
		break;
	}
	// Blocks of psConstCalcProg follow a flag of their own. The null test matters because an owner
	// with a null psFunc would otherwise match a program that is not set.
	if (psBlock->psOwner != nullptr && psBlock->psOwner->psFunc == psState->psConstCalcProg &&
	    psState->psConstCalcProg != nullptr) {
		return (psState->uFlags & ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS) ? ZEL_TRUE : ZEL_FALSE;
	}
	// A record slot supplied by the caller takes precedence over the operand's own record, even
	// when the slot holds null; the psLinkAlways test is then passed over.
	VREGISTER *psRegister = ppsRegister != nullptr ? *ppsRegister : psArg->psRegister;
	// A chain with psLinkAlways set goes on being linked after the primary register numbers are
	// assigned.
	if (psRegister != nullptr && psRegister->sUseDefChain.psLinkAlways != nullptr) {
		return ZEL_FALSE;
	}
	return (psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS) ? ZEL_TRUE : ZEL_FALSE;
}

// In SSA form a temporary or predicate has a single definition, which is what lets psDef name it.
// For other chains UseDefAddUse leaves psDef alone, since they may hold several definitions.
static ZEL_BOOL ChainIsSSATempOrPred(ZOR_STATE *psState, const USEDEF_CHAIN *psChain)
{
	return ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 && psChain->psRegister != nullptr &&
	        IsTempOrPredRegType(psChain->psRegister->eType))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Links definitions as well as uses. The record's container, type and location must already be
// set, because the insertion compares them.
void UseDefAddUse(ZOR_STATE *psState, USEDEF_CHAIN *psUseDefToAddTo, USEDEF *psUseToAdd)
{
	if (UseDefIsDef(psUseToAdd->eType) && ChainIsSSATempOrPred(psState, psUseDefToAddTo)) {
		// A second definition would break single assignment, so an old one has to be removed
		// before its successor is added.
		ZOR_ASSERT(psUseDefToAddTo->psDef == NULL);
		psUseDefToAddTo->psDef = psUseToAdd;
	}
	ZOR_ASSERT(psUseToAdd->psUseDefChain == NULL);
	psUseToAdd->psUseDefChain = psUseDefToAddTo;
	TreeMapInsertNode(psState, &psUseDefToAddTo->sTree, &psUseToAdd->sNode);
	psUseDefToAddTo->uUseDefCount++;
}

void UseDefRemoveUse(ZOR_STATE *psState, USEDEF_CHAIN *psUseDef, USEDEF *psUse)
{
	ZOR_ASSERT(psUse->psUseDefChain == psUseDef);
	// If psDef kept pointing at a removed record, later lookups would report a place that no
	// longer defines this register.
	if (psUseDef->psDef == psUse) {
		psUseDef->psDef = nullptr;
	}
	TreeMapRemoveNode(psState, &psUseDef->sTree, &psUse->sNode);
	psUse->psUseDefChain = nullptr;
	ZOR_ASSERT(psUseDef->uUseDefCount > 0);
	psUseDef->uUseDefCount--;
}

void UseDefAddUseForReg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, USEDEF *psRecord)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	if (psChain != nullptr) {
		UseDefAddUse(psState, psChain, psRecord);
	} else {
		// The record is left explicitly unlinked, so a later drop finds a null chain and does
		// nothing.
		psRecord->psUseDefChain = nullptr;
	}
}

void UseDefAddUseForArg(ZOR_STATE *psState, const ARG *psArg, USEDEF *psRecord)
{
	UseDefAddUseForReg(psState, psArg->uType, psArg->uNumber, psRecord);
}

// Losing a use may leave the register's definition unread, so the chain is queued here and judged
// later by UseDefEliminateDeadInsts. No instruction is freed during the drop itself. An unlinked
// record is accepted and ignored.
void UseDefDropUse(ZOR_STATE *psState, USEDEF *psRecord)
{
	USEDEF_CHAIN *psChain = psRecord->psUseDefChain;
	if (psChain == nullptr) {
		return;
	}
	UseDefRemoveUse(psState, psChain, psRecord);
	UseDefQueueChainForDCE(psState, psChain);
}

// Unlike UseDefDropUse, this does not queue the chain: the elimination starts from psDef, which is
// gone after this. An SSA chain left with no records is cleared, which also takes it off the
// dead-chain list.
void UseDefDropDef(ZOR_STATE *psState, USEDEF *psRecord)
{
	USEDEF_CHAIN *psChain = psRecord->psUseDefChain;
	if (psChain == nullptr) {
		return;
	}
	UseDefRemoveUse(psState, psChain, psRecord);
	if (ChainIsSSATempOrPred(psState, psChain) && psChain->uUseDefCount == 0) {
		UseDefClearChain(psState, psChain);
	}
}

// Points whatever referred to psOld (parent, children, chain) at psNew.
static void RepointMovedRecord(ZOR_STATE *psState, USEDEF *psOld, USEDEF *psNew)
{
	USEDEF_CHAIN *psChain = psNew->psUseDefChain;
	if (psChain->psDef == psOld) {
		psChain->psDef = psNew;
	}
	TREE_NODE *psOldNode = &psOld->sNode;
	TREE_NODE *psNewNode = &psNew->sNode;
	// A node without a parent is the root, so the tree's base pointer has to change in place of a
	// parent's child link. The shape and order of the tree stay as they were, because the sort
	// keys were copied unchanged.
	if (psOldNode->psParent == nullptr) {
		ZOR_ASSERT(psChain->sTree.psBase == psOldNode);
		psChain->sTree.psBase = psNewNode;
	} else if (psOldNode->psParent->psLeft == psOldNode) {
		psOldNode->psParent->psLeft = psNewNode;
	} else {
		ZOR_ASSERT(psOldNode->psParent->psRight == psOldNode);
		psOldNode->psParent->psRight = psNewNode;
	}
	if (psOldNode->psLeft != nullptr) {
		ZOR_ASSERT(psOldNode->psLeft->psParent == psOldNode);
		psOldNode->psLeft->psParent = psNewNode;
	}
	if (psOldNode->psRight != nullptr) {
		ZOR_ASSERT(psOldNode->psRight->psParent == psOldNode);
		psOldNode->psRight->psParent = psNewNode;
	}
}

USEDEF *UseDefResizeRefArray(ZOR_STATE *psState, USEDEF *asOld, ZEL_UINT32 uOldCount, ZEL_UINT32 uNewCount)
{
	USEDEF *asNew = ZorAllocArray<USEDEF>(psState, uNewCount);
	// When shrinking from 4 to 2, records 2 and 3 are not moved. They must be unlinked beforehand,
	// or their trees would go on pointing into the freed array.
	ZEL_UINT32 uCopyCount = uOldCount < uNewCount ? uOldCount : uNewCount;
	for (ZEL_UINT32 i = 0; i < uCopyCount; i++) {
		// Each record is copied and repointed before the next one is copied, because records of
		// one array may be linked to each other. If record 0 is the parent of record 1, moving 0
		// updates the parent link in the old record 1, and the later copy of 1 carries the new
		// address.
		asNew[i] = asOld[i];
		if (asNew[i].psUseDefChain != nullptr) {
			RepointMovedRecord(psState, &asOld[i], &asNew[i]);
		}
	}
	if (asOld != nullptr) {
		ZorFree(psState, &asOld, ZorArraySize(psState, uOldCount, sizeof(USEDEF)));
	}
	return asNew;
}

// Detaches all records without removing nodes one by one. The tree is not restructured during the
// walk, so the iterator stays valid while the records' chain pointers are cleared.
void UseDefClearChain(ZOR_STATE *psState, USEDEF_CHAIN *psUseDef)
{
	// An emptied chain must not wait on the dead-chain list, as it has no definition left to
	// judge.
	UseDefUnqueueChain(psState, psUseDef);
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psUseDef->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromNode(sIter.psCurrent);
		ZOR_ASSERT(psUseDef->uUseDefCount > 0);
		psUseDef->uUseDefCount--;
		psRecord->psUseDefChain = nullptr;
	}
	// Reaching zero exactly confirms that the count agreed with the number of nodes in the tree.
	ZOR_ASSERT(psUseDef->uUseDefCount == 0);
	// Records keep their stale links; they are relinked only once register records are rebuilt.
	psUseDef->sTree.psBase = nullptr;
	psUseDef->psDef = nullptr;
}

// Chains are emptied before the flag is cleared. Their records then have null chain pointers, so
// dropping them later does nothing, and lookups by register return null once the flag is gone.
void UseDefDropInfoForType(ZOR_STATE *psState, ZEL_UINT32 uType)
{
	switch (uType) {
	case ZOR_REGTYPE_TEMP:
		for (ZEL_UINT32 uReg = 0; uReg < psState->uNumRegisters; uReg++) {
			VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, uReg);
			if (psVReg != nullptr) {
				UseDefClearChain(psState, &psVReg->sUseDefChain);
			}
		}
		ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID) != 0);
		psState->uFlags2 &= ~ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID;
		break;
	case ZOR_REGTYPE_PREDICATE:
		for (ZEL_UINT32 uReg = 0; uReg < psState->uNumPredicates; uReg++) {
			VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_PREDICATE, uReg);
			if (psVReg != nullptr) {
				UseDefClearChain(psState, &psVReg->sUseDefChain);
			}
		}
		ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID) != 0);
		psState->uFlags2 &= ~ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
		break;
	// Arrays have no flag of their own. Their validity rides on the flag of temporaries, which
	// this case leaves as it is.
	case ZOR_REGTYPE_REGARRAY:
		for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
			VREGISTER *psVReg = GetVecArrayRegister(psState, uArray);
			if (psVReg != nullptr) {
				UseDefClearChain(psState, &psVReg->sUseDefChain);
			}
		}
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

ZEL_BOOL UseDefIsChainQueued(const ZOR_STATE *psState, const USEDEF_CHAIN *psChain)
{
	return IsEntryInList(&psState->sDeadChainList, &psChain->sDeadChainListEntry);
}

void UseDefUnqueueChain(ZOR_STATE *psState, USEDEF_CHAIN *psChain)
{
	if (UseDefIsChainQueued(psState, psChain)) {
		RemoveFromListFixItrs(&psState->sDeadChainList, &psChain->sDeadChainListEntry);
	}
}

void UseDefQueueChainForDCE(ZOR_STATE *psState, USEDEF_CHAIN *psChain)
{
	// With this flag set, drops still unlink their records but leave no work for
	// UseDefEliminateDeadInsts.
	if (psState->uFlags2 & ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE) {
		return;
	}
	// Array chains and chains without a register stay out of the queue; elimination depends on
	// psDef, which UseDefAddUse sets for temporaries and predicates.
	if (psChain->psRegister == nullptr || !IsTempOrPredRegType(psChain->psRegister->eType)) {
		return;
	}
	// A chain has a single list entry, so it may be on the list once at most. Several dropped uses
	// of one register lead to one visit.
	if (!UseDefIsChainQueued(psState, psChain)) {
		AppendToListFixItrs(&psState->sDeadChainList, &psChain->sDeadChainListEntry);
	}
}

// Gives the channels that one use reads as a four-bit mask, 15 meaning all four. Definitions have
// no such mask and must be filtered out first, as UseDefGetUsedChanMask does.
ZEL_UINT32 UseDefGetUseChanMask(ZOR_STATE *psState, const USEDEF *psUse)
{
	switch (psUse->eType) {
	case USE_TYPE_OLDDEST:
		return GetLiveChansInOldDest(psState, psUse->u.psInst, psUse->uLocation);
	case USE_TYPE_SRC:
		return GetLiveChansInArg(psState, psUse->u.psInst, psUse->uLocation);
	// Nothing narrower is worked out for these uses, so they count as reading all channels.
	case USE_TYPE_PREDICATE:
	case USE_TYPE_SWITCH:
	case USE_TYPE_COND:
	case USE_TYPE_BRLT:
		return 15U;
	case USE_TYPE_FIXEDREG:
		return GetFixedRegChanMask(psUse->u.psFixedReg, psUse->uLocation);
	case USE_TYPE_FUNCOUTPUT: {
		const FUNC *psFunc = psUse->u.psFunc;
		ZOR_ASSERT(psUse->uLocation < psFunc->sOut.uCount);
		return psFunc->sOut.auChanMask[psUse->uLocation];
	}
	default:
		ZOR_UNREACHABLE();
	}
}

// Joins the masks of the uses: masks 1 and 6 give 7. Zero means that no use counts, which is how a
// dead definition is recognised.
ZEL_UINT32 UseDefGetUsedChanMask(ZOR_STATE *psState, const USEDEF_CHAIN *psChain)
{
	ZEL_UINT32 uMask = 0;
	TREE_ITERATOR sIter;
	// Once all four bits are set, further uses cannot change the result.
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr && uMask != 15U; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromNode(sIter.psCurrent);
		if (UseDefIsDef(psUse->eType)) {
			continue;
		}
		// The secondary program's outputs count only through the main program's uses.
		if (psUse->eType == USE_TYPE_FIXEDREG && psUse->u.psFixedReg->eProgram == PROGRAM_SECONDARY) {
			continue;
		}
		uMask |= UseDefGetUseChanMask(psState, psUse);
	}
	return uMask;
}

// Tells which instructions keep the register operand of a dead destination, either through a flag
// of the opcode or through b64BitDest on IINTHW. Such a destination is still marked dead, so the
// instruction can go when no live one remains.
static ZEL_BOOL KeepsDeadDests(const INST *psInst)
{
	if (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_KEEPDEADDEST) {
		return ZEL_TRUE;
	}
	if (psInst->eOpcode == IINTHW && psInst->u.psIntHw != nullptr && psInst->u.psIntHw->b64BitDest != 0) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// Both conditions are needed: a destination of the unused type does not count, whatever its live
// flag says.
static ZEL_BOOL InstHasLiveDest(const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST && psInst->abDestLive[uDest]) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Accepts null, because an old-destination slot may have no record, and skips records that are on
// no chain.
static void QueueChainOfRecord(ZOR_STATE *psState, const USEDEF *psRecord)
{
	if (psRecord != nullptr && psRecord->psUseDefChain != nullptr) {
		UseDefQueueChainForDCE(psState, psRecord->psUseDefChain);
	}
}

// Works in rounds. The first stage drains the queue and marks unread destinations dead; the second
// keeps or removes the instructions collected. The second stage can queue chains again: if one of
// two destinations died, the instruction stays, but its sources may now be read in fewer channels
// and are judged in the next round.
void UseDefEliminateDeadInsts(ZOR_STATE *psState)
{
	while (psState->sDeadChainList.psHead != nullptr) {
		ZOR_LIST sDeadInsts = {};

		while (psState->sDeadChainList.psHead != nullptr) {
			ZOR_LIST_ENTRY *psEntry = psState->sDeadChainList.psHead;
			// Taken off the list before it is examined, so that later steps can queue it again.
			RemoveFromListFixItrs(&psState->sDeadChainList, psEntry);
			USEDEF_CHAIN *psChain = ZOR_CONTAINING_RECORD(psEntry, USEDEF_CHAIN, sDeadChainListEntry);
			USEDEF *psDef = psChain->psDef;
			// A definition by a fixed register, a function input or a block offers no instruction
			// to remove.
			if (psDef == nullptr || psDef->eType != DEF_TYPE_INST) {
				continue;
			}
			INST *psInst = psDef->u.psInst;
			ZEL_UINT32 uDest = psDef->uLocation;
			// A destination already marked dead has been dealt with, and one with a channel still
			// read has to stay.
			if (!psInst->abDestLive[uDest] || UseDefGetUsedChanMask(psState, psChain) != 0) {
				continue;
			}
			// An instruction with two dead destinations comes by twice but has one sTempListEntry;
			// the flag keeps it from being appended a second time.
			if (!GetInstFlag(psInst, INST_IN_DEAD_LIST)) {
				AppendToListFixItrs(&sDeadInsts, &psInst->sTempListEntry);
				SetInstFlag(psInst, INST_IN_DEAD_LIST, ZEL_TRUE);
			}
			psInst->abDestLive[uDest] = ZEL_FALSE;
			if (!KeepsDeadDests(psInst)) {
				DwarfFreeDestDbgData(psState, psInst, uDest);
				SetDestUnused(psState, psInst, uDest);
				SetPartialDest(psState, psInst, uDest, nullptr);
			}
		}

		// The queue was drained above, so without a collected instruction there is nothing left to
		// refill it.
		if (sDeadInsts.psHead == nullptr) {
			return;
		}
		while (sDeadInsts.psHead != nullptr) {
			INST *psInst = INST_FROM_TEMP_ENTRY(sDeadInsts.psHead);
			RemoveFromListFixItrs(&sDeadInsts, &psInst->sTempListEntry);
			// Cleared before the decision, so an instruction that stays can be collected again in
			// a later round.
			SetInstFlag(psInst, INST_IN_DEAD_LIST, ZEL_FALSE);
			// Such an instruction stays even when none of its results is read.
			if (InstHasSideEffects(psInst)) {
				continue;
			}
			if (InstHasLiveDest(psInst)) {
				// What it reads may have narrowed.
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					QueueChainOfRecord(psState, psInst->apsOldDestUseDef[uDest]);
				}
				for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
					QueueChainOfRecord(psState, &psInst->asArgUseDef[uArg]);
				}
				continue;
			}
			if (psInst->psBlock != nullptr) {
				RemoveInst(psState, psInst->psBlock, psInst);
			}
			// Debug data is dealt with before FreeInst, while the instruction that holds it still
			// exists.
			if (psInst->eOpcode == IMOV && psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE && psInst->uDestCount > 0 &&
			    psInst->apsDestDbgData[0] != nullptr) {
				DwarfMoveDbgDataToSrcDef(psState, psInst, psInst, 0);
			} else {
				DwarfFreeInstDbgData(psState, psInst);
			}
			FreeInst(psState, psInst);
		}
	}
}

// Checks the index and that the record has the role the caller expects, so that a definition is
// not linked or dropped as a use.
static FIXED_REG_LOCATION CheckFixedRegRecord(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx,
                                              USEDEF_TYPE eExpected)
{
	ZOR_ASSERT(uRegIdx < psFixedReg->uConsecutiveRegsCount);
	if (eExpected == DEF_TYPE_FIXEDREG) {
		ZOR_ASSERT(psFixedReg->asVRegUseDef[uRegIdx].eType == DEF_TYPE_FIXEDREG);
	} else {
		ZOR_ASSERT(psFixedReg->asVRegUseDef[uRegIdx].eType == USE_TYPE_FIXEDREG);
	}
	return psFixedReg->eLocation;
}

// With an array behind the fixed register, all its records join that array's one chain. Otherwise
// each joins its own register: with auVRegNum 10, 11, 12, index 2 goes to the chain of register
// 12.
static void LinkFixedRegRecord(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	USEDEF *psRecord = &psFixedReg->asVRegUseDef[uRegIdx];
	if (psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
		UseDefAddUseForReg(psState, ZOR_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx, psRecord);
	} else {
		UseDefAddUseForReg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegIdx], psRecord);
	}
}

void UseDefSetFixedRegDef(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	CheckFixedRegRecord(psState, psFixedReg, uRegIdx, DEF_TYPE_FIXEDREG);
	LinkFixedRegRecord(psState, psFixedReg, uRegIdx);
}

void UseDefSetFixedRegUse(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	CheckFixedRegRecord(psState, psFixedReg, uRegIdx, USE_TYPE_FIXEDREG);
	LinkFixedRegRecord(psState, psFixedReg, uRegIdx);
}

void UseDefDropFixedRegDef(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	CheckFixedRegRecord(psState, psFixedReg, uRegIdx, DEF_TYPE_FIXEDREG);
	UseDefDropDef(psState, &psFixedReg->asVRegUseDef[uRegIdx]);
}

// Unlike the definition variant, this can queue the register's chain, since the fixed register may
// have been its last reader.
void UseDefDropFixedRegUse(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	CheckFixedRegRecord(psState, psFixedReg, uRegIdx, USE_TYPE_FIXEDREG);
	UseDefDropUse(psState, &psFixedReg->asVRegUseDef[uRegIdx]);
}

static void FreeSrcDefSet(ZOR_STATE *psState, SRC_DEF_SET_ENTRY **ppsSet)
{
	while (*ppsSet != nullptr) {
		// The head moves on before the entry is freed, as its link cannot be read afterwards. The
		// caller's pointer ends up null.
		SRC_DEF_SET_ENTRY *psEntry = *ppsSet;
		*ppsSet = psEntry->psNext;
		DwarfFreeSrcDefSetEntry(psState, psEntry);
	}
}

// Unlinks the definition and frees its debug entries, but leaves the operand and the input count
// unchanged.
void UseDefDropFuncInput(ZOR_STATE *psState, FUNC *psFunc, ZEL_UINT32 uIdx)
{
	ZOR_ASSERT(uIdx < psFunc->sIn.uCount);
	UseDefDropDef(psState, &psFunc->sIn.asArrayUseDef[uIdx]);
	if (psFunc->sIn.apsDbgData != nullptr) {
		FreeSrcDefSet(psState, &psFunc->sIn.apsDbgData[uIdx]);
	}
}

// A record's location is fixed, so the link passes from one record to the other and the records
// stay in place. The target must already be unlinked and hold no debug entries, since its pointer
// is overwritten without being freed; UseDefDropFuncInput brings it into that state.
void UseDefMoveFuncInput(ZOR_STATE *psState, FUNC *psFunc, ZEL_UINT32 uToIdx, ZEL_UINT32 uFromIdx)
{
	if (uToIdx == uFromIdx) {
		return;
	}
	FUNC_PARAMS *psIn = &psFunc->sIn;
	ZOR_ASSERT(uFromIdx < psFunc->sIn.uCount);
	ZOR_ASSERT(uToIdx < psFunc->sIn.uCount);
	USEDEF *psFrom = &psIn->asArrayUseDef[uFromIdx];
	USEDEF *psTo = &psIn->asArrayUseDef[uToIdx];
	USEDEF_CHAIN *psUseDef = psFrom->psUseDefChain;
	ZOR_ASSERT(psUseDef != NULL);
	// Removal comes first because, in SSA form, UseDefAddUse requires a chain without a
	// definition.
	UseDefRemoveUse(psState, psUseDef, psFrom);
	UseDefAddUse(psState, psUseDef, psTo);
	psIn->asArray[uToIdx] = psIn->asArray[uFromIdx];
	// The vacated entry is invalidated so that the register is not listed as an input twice.
	psIn->asArray[uFromIdx].uType = ZOR_UNDEF;
	psIn->asArray[uFromIdx].uNumber = ZOR_UNDEF;
	if (psIn->auChanMask != nullptr) {
		psIn->auChanMask[uToIdx] = psIn->auChanMask[uFromIdx];
	}
	if (psIn->apsDbgData != nullptr) {
		psIn->apsDbgData[uToIdx] = psIn->apsDbgData[uFromIdx];
		psIn->apsDbgData[uFromIdx] = nullptr;
	}
}

ZEL_UINT32 CountLiveFuncIO(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ZEL_UINT32 *auMask, ZEL_UINT32 uType,
                           ZEL_UINT32 uCount, ZEL_UINT32 uArrayNum, FUNC *psFunc, ZEL_BOOL bInputs, ARG *asEntries,
                           ZEL_UINT32 uFirstEntry)
{
	// Doubles as the output index, so skipped registers leave no gaps: with mask bits 1, 4 and 6
	// set and register 4 not live, register 1 gets entry 0 and register 6 entry 1. With asEntries
	// null only the count is produced, which lets a caller size its arrays first.
	ZEL_UINT32 uLive = 0;
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		if (!GetBit(auMask, uReg)) {
			continue;
		}
		// For an array, uReg is an element of uArrayNum; for other types it is the register number
		// itself.
		ZEL_BOOL bIsLive = uType == ZOR_REGTYPE_REGARRAY
		                       ? LiveSet_TestRegisterBit(psState, psLiveSet, ZOR_REGTYPE_REGARRAY, uArrayNum, uReg)
		                       : LiveSet_CheckRegister(psState, psLiveSet, uType, uReg, 0);
		if (!bIsLive) {
			continue;
		}
		if (asEntries != nullptr) {
			ARG *psEntry = &asEntries[uLive];
			psEntry->uType = uType;
			psEntry->uNumber = uType == ZOR_REGTYPE_REGARRAY ? uArrayNum : uReg;
			psEntry->uArrayOffset = uType == ZOR_REGTYPE_REGARRAY ? uReg : 0;
			psEntry->psRegister = GetVRegister(psState, uType, psEntry->uNumber);
			FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
			ZEL_UINT32 uParam = uFirstEntry + uLive;
			if (bInputs) {
				ZOR_ASSERT_TEXT(uParam < psFunc->sIn.uCount, "uInput < psFunc->sIn.uCount");
			} else {
				ZOR_ASSERT_TEXT(uParam < psFunc->sOut.uCount, "uOutput < psFunc->sOut.uCount");
			}
			if (psParams->auChanMask != nullptr) {
				psParams->auChanMask[uParam] = 15U;
			}
			// All elements link into the one chain of their array. Entries of other types are
			// filled in but not linked here.
			if (uType == ZOR_REGTYPE_REGARRAY) {
				UseDefAddUseForReg(psState, ZOR_REGTYPE_REGARRAY, uArrayNum, &psParams->asArrayUseDef[uParam]);
			}
		}
		uLive++;
	}
	return uLive;
}
