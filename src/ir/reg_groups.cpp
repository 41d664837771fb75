/*
 * Keeps virtual registers that are to get consecutive hardware registers in doubly linked chains,
 * one node per register. The index in the state finds a node by register number through a tree map
 * and holds a list of the chain heads; linking, cutting and replacing keep psPrev, psNext, psHead
 * and that list in step. A link has a priority, stored in its earlier node, and gives way only to
 * a stronger request. Operand runs and fixed registers both go through AddRegisterGroupLink, which
 * refuses before it changes anything. The index must exist before a node is created.
 */
#include "ir/reg_groups.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

/*
 * The index.
 */

static REGISTER_GROUP *NodeFromMapNode(const TREE_NODE *psNode)
{
	return ZOR_CONTAINING_RECORD(const_cast<TREE_NODE *>(psNode), REGISTER_GROUP, sMapNode);
}

// Compares rather than subtracts, because the difference of two unsigned register numbers need not
// fit the signed result.
ZEL_INT32 CompareRegisterGroupKeys(void *pvUnused, const TREE_NODE *psA, const TREE_NODE *psB)
{
	(void)pvUnused;
	ZEL_UINT32 uA = NodeFromMapNode(psA)->uRegister;
	ZEL_UINT32 uB = NodeFromMapNode(psB)->uRegister;
	return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

void CreateRegisterGroupIndex(ZOR_STATE *psState)
{
	ZOR_ASSERT(psState->psRegGroupIndex == NULL);
	REGISTER_GROUP_INDEX *psIndex = ZorAllocType<REGISTER_GROUP_INDEX>(psState);
	std::memset(psIndex, 0, sizeof(*psIndex));
	psIndex->sGroupMap.pfCompareNodes = CompareRegisterGroupKeys;
	psState->psRegGroupIndex = psIndex;
	psState->uFlags2 |= ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE;
}

// Frees the memory alone. The node is not taken out of the tree map or the lists, so this suits
// teardown, where the whole index goes next.
void FreeRegisterGroupIndexElem(ZOR_STATE *psState, REGISTER_GROUP *psNode)
{
	ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(REGISTER_GROUP)));
}

void FreeRegisterGroupIndex(ZOR_STATE *psState)
{
	REGISTER_GROUP_INDEX *psIndex = psState->psRegGroupIndex;
	if (psIndex == nullptr) {
		return;
	}
	// Every node lies on the chain of exactly one head.
	ZOR_LIST_ENTRY *psEntry = psIndex->sHeadList.psHead;
	while (psEntry != nullptr) {
		// Both next pointers are read before the free, since the list entry and the chain link lie
		// inside the node being freed.
		ZOR_LIST_ENTRY *psNextEntry = psEntry->psNext;
		REGISTER_GROUP *psNode = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry);
		while (psNode != nullptr) {
			REGISTER_GROUP *psNext = psNode->psNext;
			FreeRegisterGroupIndexElem(psState, psNode);
			psNode = psNext;
		}
		psEntry = psNextEntry;
	}
	ZorFree(psState, &psState->psRegGroupIndex, static_cast<ZEL_UINT32>(sizeof(REGISTER_GROUP_INDEX)));
	// Code after register allocation sees no groups, and makes none.
	psState->uFlags2 &= ~ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE;
}

// A null result means either that there is no index or that the register has no node.
REGISTER_GROUP *FindRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	const REGISTER_GROUP_INDEX *psIndex = psState->psRegGroupIndex;
	if (psIndex == nullptr) {
		return nullptr;
	}
	REGISTER_GROUP sKey;
	sKey.uRegister = uRegister;
	TREE_NODE *psFound = TreeMapFindNode(&psIndex->sGroupMap, &sKey.sMapNode);
	return psFound != nullptr ? NodeFromMapNode(psFound) : nullptr;
}

REGISTER_GROUP *GetOrCreateRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	REGISTER_GROUP_INDEX *psIndex = psState->psRegGroupIndex;
	ZOR_ASSERT(psIndex != NULL);
	REGISTER_GROUP *psNode = FindRegisterGroup(psState, uRegister);
	if (psNode != nullptr) {
		return psNode;
	}
	psNode = ZorAllocType<REGISTER_GROUP>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	// A new node is a complete chain of one: its own head, in the head list, with no binding and
	// no alignment.
	psNode->psHead = psNode;
	psNode->uFixedRegOffset = ZOR_UNDEF;
	psNode->uRegister = uRegister;
	psNode->ePriority = REG_GROUP_PRI_NONE;
	AppendToListFixItrs(&psIndex->sHeadList, &psNode->sHeadListEntry);
	TreeMapInsertNode(psState, &psIndex->sGroupMap, &psNode->sMapNode);
	return psNode;
}

ZEL_UINT32 GetGroupNodePosition(const REGISTER_GROUP *psNode)
{
	ZEL_UINT32 uPosition = 0;
	for (const REGISTER_GROUP *psPrev = psNode->psPrev; psPrev != nullptr; psPrev = psPrev->psPrev) {
		uPosition++;
	}
	return uPosition;
}

ZEL_UINT32 GetGroupNodeSuccessorCount(const REGISTER_GROUP *psNode)
{
	ZEL_UINT32 uCount = 0;
	for (const REGISTER_GROUP *psNext = psNode->psNext; psNext != nullptr; psNext = psNext->psNext) {
		uCount++;
	}
	return uCount;
}

// Starts from the head, so any member will do, and the whole chain ends with the same alignment.
void SetGroupAlignment(ZOR_STATE *psState, REGISTER_GROUP *psNode, ZEL_UINT32 uAlignLog2)
{
	(void)psState;
	for (REGISTER_GROUP *psMember = psNode->psHead; psMember != nullptr; psMember = psMember->psNext) {
		psMember->uSHAlignLog2 = uAlignLog2;
	}
}

/*
 * Links.
 */

ZEL_BOOL CanLinkGroupNodes(ZOR_STATE *psState, const REGISTER_GROUP *psPrevNode, const REGISTER_GROUP *psNode,
                           ZEL_UINT32 ePriority, ZEL_BOOL *pbBreakNodeLink)
{
	(void)psState;
	*pbBreakNodeLink = ZEL_FALSE;
	if (psNode == nullptr) {
		return ZEL_TRUE;
	}
	if (psNode->psPrev != nullptr && psNode->psPrev != psPrevNode) {
		// The priority of the link into psNode is held by its predecessor. An equal priority does
		// not win, so the link made first stays.
		if (psNode->psPrev->ePriority >= ePriority) {
			return ZEL_FALSE;
		}
		*pbBreakNodeLink = ZEL_TRUE;
	}
	// Refuses a cycle: with the chain a, b, c, linking c in front of a would find c on the walk
	// from a.
	for (const REGISTER_GROUP *psSucc = psNode; psSucc != nullptr; psSucc = psSucc->psNext) {
		if (psSucc == psPrevNode) {
			return ZEL_FALSE;
		}
	}
	if (psNode->uSHAlignLog2 == 0 || psPrevNode == nullptr || psNode->psPrev == psPrevNode) {
		return ZEL_TRUE;
	}
	// The position psNode takes in the joined chain must keep its alignment.
	ZEL_UINT64 uPosition = 1U + static_cast<ZEL_UINT64>(GetGroupNodePosition(psPrevNode));
	// With alignment log2 1, a predecessor at position 1 puts psNode at 2 and passes; one at
	// position 2 puts it at 3 and fails.
	return (uPosition % (1ULL << psNode->uSHAlignLog2)) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsBound(const REGISTER_GROUP *psNode)
{
	return (psNode != nullptr && psNode->psFixedReg != nullptr) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether the register is an in-register constant, and which constant list holds it.
static ZEL_BOOL GetNodeConstant(ZOR_STATE *psState, const REGISTER_GROUP *psNode, DRIVER_CONST **ppsConst)
{
	return GetConstantForRegister(psState, psNode->uRegister, ppsConst);
}

// Two unbound nodes pass; a bound and an unbound one do not. Two bound ones must stand for
// hardware places that follow each other directly.
ZEL_BOOL CanFixedRegsBeConsecutive(ZOR_STATE *psState, const REGISTER_GROUP *psPrevNode, const REGISTER_GROUP *psNode)
{
	if (!IsBound(psPrevNode)) {
		return IsBound(psNode) ? ZEL_FALSE : ZEL_TRUE;
	}
	if (!IsBound(psNode)) {
		return ZEL_FALSE;
	}
	const FIXED_REG *psPrevFixed = psPrevNode->psFixedReg;
	const FIXED_REG *psFixed = psNode->psFixedReg;
	if (psPrevFixed->sPReg.uType != psFixed->sPReg.uType) {
		return ZEL_FALSE;
	}
	// While shared registers have no final numbers, a constant may be followed only by a constant,
	// and from the same buffer list.
	if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) == 0) {
		// Constants of different buffer lists are laid out apart.
		DRIVER_CONST *psPrevConst = nullptr;
		DRIVER_CONST *psConst = nullptr;
		ZEL_BOOL bPrevConst = GetNodeConstant(psState, psPrevNode, &psPrevConst);
		ZEL_BOOL bConst = GetNodeConstant(psState, psNode, &psConst);
		if (bPrevConst != bConst) {
			return ZEL_FALSE;
		}
		if (bPrevConst &&
		    GetBufferListForSharedRegister(psState, psPrevConst) != GetBufferListForSharedRegister(psState, psConst)) {
			return ZEL_FALSE;
		}
	}
	ZEL_UINT32 uPrevNum = psPrevFixed->sPReg.uNumber;
	ZEL_UINT32 uNum = psFixed->sPReg.uNumber;
	if (uPrevNum != ZOR_UNDEF && uNum != ZOR_UNDEF) {
		// Number 4 at offset 2 is hardware register 6, so the next must be 7, say number 7 at
		// offset 0. The sums are 64-bit so that they cannot wrap.
		return static_cast<ZEL_UINT64>(uPrevNum) + psPrevNode->uFixedRegOffset + 1U ==
		               static_cast<ZEL_UINT64>(uNum) + psNode->uFixedRegOffset
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	if (uNum != ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	if (uPrevNum != ZOR_UNDEF) {
		// Only the later one's number is unknown: nothing says where it will go.
		return ZEL_FALSE;
	}
	// With both numbers open, two cases are accepted: adjacent offsets in the same fixed register,
	// or the last register of one followed by the first of another.
	if (psPrevFixed == psFixed) {
		return static_cast<ZEL_UINT64>(psPrevNode->uFixedRegOffset) + 1U == psNode->uFixedRegOffset ? ZEL_TRUE
		                                                                                            : ZEL_FALSE;
	}
	return (static_cast<ZEL_UINT64>(psPrevNode->uFixedRegOffset) + 1U == psPrevFixed->uConsecutiveRegsCount &&
	        psNode->uFixedRegOffset == 0)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Cuts the chain behind psNode. The part from psNext on becomes a chain with its own head and
// enters the head list; both parts keep their alignment.
void DropRegisterGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psNode)
{
	ZOR_ASSERT(psNode->psNext != NULL);
	ZOR_ASSERT(psNode->psNext->psPrev == psNode);
	REGISTER_GROUP *psNext = psNode->psNext;
	psNode->ePriority = REG_GROUP_PRI_NONE;
	psNode->bOperandLink = ZEL_FALSE;
	psNext->psPrev = nullptr;
	for (REGISTER_GROUP *psGroup = psNext; psGroup != nullptr; psGroup = psGroup->psNext) {
		ZOR_ASSERT(psGroup->psHead == psNode->psHead);
		psGroup->psHead = psNext;
	}
	AppendToListFixItrs(&psState->psRegGroupIndex->sHeadList, &psNext->sHeadListEntry);
	psNode->psNext = nullptr;
}

// Either node may be null when its register has no node yet. FALSE leaves the groups unchanged. An
// existing link may be asked for again, which can raise its priority but not lower it.
ZEL_BOOL AddRegisterGroupLink(ZOR_STATE *psState, ZEL_UINT32 uPrevReg, REGISTER_GROUP *psPrevNode,
                              ZEL_UINT32 uNextReg, REGISTER_GROUP *psNextNode, ZEL_BOOL bOperandLink,
                              ZEL_UINT32 ePriority)
{
	ZOR_ASSERT(ePriority > REG_GROUP_PRI_NONE);
	if (uPrevReg == uNextReg || !CanFixedRegsBeConsecutive(psState, psPrevNode, psNextNode)) {
		return ZEL_FALSE;
	}
	// Every refusal comes before the first change.
	ZEL_BOOL bBreakNext = ZEL_FALSE;
	ZEL_BOOL bCutPrev = ZEL_FALSE;
	if (psPrevNode != nullptr) {
		if (psPrevNode->psNext != nullptr && psPrevNode->psNext != psNextNode) {
			if (psPrevNode->ePriority >= ePriority) {
				return ZEL_FALSE;
			}
			bCutPrev = ZEL_TRUE;
		}
		if (!CanLinkGroupNodes(psState, psPrevNode, psNextNode, ePriority, &bBreakNext)) {
			return ZEL_FALSE;
		}
		// Created only after the checks have passed, so a refusal leaves no stray node.
		if (psNextNode == nullptr) {
			psNextNode = GetOrCreateRegisterGroup(psState, uNextReg);
		}
		if (bCutPrev) {
			DropRegisterGroupLink(psState, psPrevNode);
		}
	} else {
		if (!CanLinkGroupNodes(psState, nullptr, psNextNode, ePriority, &bBreakNext)) {
			return ZEL_FALSE;
		}
		psPrevNode = GetOrCreateRegisterGroup(psState, uPrevReg);
		if (psNextNode == nullptr) {
			psNextNode = GetOrCreateRegisterGroup(psState, uNextReg);
		}
	}
	// The old link into psNextNode goes before the join, which needs psNextNode to head its chain.
	if (bBreakNext) {
		DropRegisterGroupLink(psState, psNextNode->psPrev);
	}

	if (ePriority > psPrevNode->ePriority) {
		psPrevNode->ePriority = ePriority;
	}
	if (bOperandLink) {
		psPrevNode->bOperandLink = ZEL_TRUE;
	}
	// Both sides are brought to the larger alignment while they are still separate chains, so the
	// joined chain has one value throughout: log2 0 joined to 2 gives 2 everywhere.
	if (psPrevNode->uSHAlignLog2 < psNextNode->uSHAlignLog2) {
		SetGroupAlignment(psState, psPrevNode, psNextNode->uSHAlignLog2);
	} else if (psNextNode->uSHAlignLog2 < psPrevNode->uSHAlignLog2) {
		SetGroupAlignment(psState, psNextNode, psPrevNode->uSHAlignLog2);
	}

	psPrevNode->psNext = psNextNode;
	if (psNextNode->psPrev == psPrevNode) {
		return ZEL_TRUE;
	}
	ZOR_ASSERT_TEXT(psNextNode->psPrev == NULL, "psNode->psPrev == psPrevNode");
	// psNextNode stops being a head, so it leaves the list; otherwise teardown would reach its
	// nodes twice and free them twice.
	RemoveFromListFixItrs(&psState->psRegGroupIndex->sHeadList, &psNextNode->sHeadListEntry);
	psNextNode->psPrev = psPrevNode;
	for (REGISTER_GROUP *psGroup = psNextNode; psGroup != nullptr; psGroup = psGroup->psNext) {
		ZOR_ASSERT_TEXT(psGroup->psHead == psNextNode, "psGroup->psHead == psNode");
		psGroup->psHead = psPrevNode->psHead;
	}
	return ZEL_TRUE;
}

// Moves a link: the one behind psCutNode is cut, and one with the same priority and operand flag
// is made from psPrevNode to psNextNode.
void RelinkRegisterGroupNode(ZOR_STATE *psState, REGISTER_GROUP *psCutNode, REGISTER_GROUP *psPrevNode,
                             REGISTER_GROUP *psNextNode)
{
	ZEL_UINT32 ePriority = psCutNode->ePriority;
	ZEL_BOOL bOperandLink = psCutNode->bOperandLink;
	DropRegisterGroupLink(psState, psCutNode);
	// The cut part carries its old chain's alignment, which asks nothing of
	// its own head's position: it is kept for the joined chain, not checked.
	ZEL_UINT32 uAlignLog2 = psNextNode->uSHAlignLog2;
	// Alignment 0 makes CanLinkGroupNodes skip its position test.
	SetGroupAlignment(psState, psNextNode, 0);
	ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrevNode->uRegister, psPrevNode, psNextNode->uRegister, psNextNode,
	                                     bOperandLink, ePriority);
	ZOR_ASSERT(bRet);
	// AddRegisterGroupLink has already spread psPrevNode's own alignment, so only a larger saved
	// one still has to be applied.
	if (psPrevNode->uSHAlignLog2 < uAlignLog2) {
		SetGroupAlignment(psState, psPrevNode, uAlignLog2);
	}
}

// The node of psFrom gives up its links, binding and alignment to psTo, which must be a temporary
// without a node. FALSE means psFrom had no link or binding to pass on.
ZEL_BOOL ReplaceRegisterInGroup(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
	if (psFrom->uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	REGISTER_GROUP *psOld = FindRegisterGroup(psState, psFrom->uNumber);
	if (psOld == nullptr || (psOld->psPrev == nullptr && psOld->psNext == nullptr && psOld->psFixedReg == nullptr)) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psTo->uType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(FindRegisterGroup(psState, psTo->uNumber) == NULL);
	REGISTER_GROUP *psNew = GetOrCreateRegisterGroup(psState, psTo->uNumber);
	psNew->psFixedReg = psOld->psFixedReg;
	psNew->uFixedRegOffset = psOld->uFixedRegOffset;
	// The old node loses the binding, so that two registers do not claim the same hardware place.
	psOld->psFixedReg = nullptr;
	psOld->uFixedRegOffset = ZOR_UNDEF;

	// The new register takes the old one's place in the chain as it stands:
	// cutting and relinking would ask the alignment of a chain head of every
	// later part, which a register in the middle of an aligned chain fails.
	psNew->uSHAlignLog2 = psOld->uSHAlignLog2;
	psNew->ePriority = psOld->ePriority;
	psNew->bOperandLink = psOld->bOperandLink;
	psNew->psPrev = psOld->psPrev;
	psNew->psNext = psOld->psNext;
	REGISTER_GROUP_INDEX *psIndex = psState->psRegGroupIndex;
	if (psOld->psPrev != nullptr) {
		psOld->psPrev->psNext = psNew;
		// GetOrCreateRegisterGroup listed the new node as a head; inside a chain it is not one.
		RemoveFromListFixItrs(&psIndex->sHeadList, &psNew->sHeadListEntry);
	}
	if (psOld->psNext != nullptr) {
		psOld->psNext->psPrev = psNew;
	}
	// If psOld was the head, both nodes are now heads and both are already listed. Otherwise
	// psOld, now a chain of one, has to be added to the list.
	if (psOld->psPrev == nullptr) {
		// The new node heads the chain.
		for (REGISTER_GROUP *psGroup = psNew; psGroup != nullptr; psGroup = psGroup->psNext) {
			psGroup->psHead = psNew;
		}
	} else {
		psNew->psHead = psOld->psHead;
		AppendToListFixItrs(&psIndex->sHeadList, &psOld->sHeadListEntry);
	}
	psOld->psPrev = nullptr;
	psOld->psNext = nullptr;
	psOld->psHead = psOld;
	psOld->ePriority = REG_GROUP_PRI_NONE;
	psOld->bOperandLink = ZEL_FALSE;
	psOld->uSHAlignLog2 = 0;
	return ZEL_TRUE;
}

/*
 * Operands.
 */

static ZEL_BOOL IsSecondaryProgramDefinition(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uRegister);
	if (psChain == nullptr || psChain->psDef == nullptr) {
		return ZEL_FALSE;
	}
	const USEDEF *psDef = psChain->psDef;
	if (psDef->eType == DEF_TYPE_INST) {
		const CODEBLOCK *psBlock = psDef->u.psInst->psBlock;
		return (psBlock != nullptr && psBlock->psOwner != nullptr && psState->psConstCalcProg != nullptr &&
		        psBlock->psOwner->psFunc == psState->psConstCalcProg)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	if (psDef->eType == DEF_TYPE_FIXEDREG) {
		return psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_FALSE;
}

// Links each argument to the next, so three arguments give two links. Each link has to succeed;
// CanMakeArgsConsecutive can be asked beforehand about a pair.
void MakeArgsConsecutive(ZOR_STATE *psState, const ARG *asSetArg, ZEL_UINT32 uCount, ZEL_UINT32 ePriority,
                         ZEL_UINT32 uSHAlignLog2)
{
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		ZOR_ASSERT(asSetArg[uArg].uType == ZOR_REGTYPE_TEMP);
	}
	// Before the register-group step the step itself will group every run
	// that an instruction needs; after allocation nothing is grouped.
	if (psState->psRegGroupIndex == nullptr) {
		return;
	}
	REGISTER_GROUP *psPrev = nullptr;
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, asSetArg[uArg].uNumber);
		if (psPrev != nullptr) {
			ZEL_BOOL bRet =
			    AddRegisterGroupLink(psState, psPrev->uRegister, psPrev, psNode->uRegister, psNode, ZEL_TRUE, ePriority);
			ZOR_ASSERT(bRet);
		}
		psPrev = psNode;
	}
	if (uSHAlignLog2 == 0 || uCount == 0) {
		return;
	}
	// Shared registers keep the run's alignment in the group; temporaries get
	// theirs from the register allocator.
	const ARG *psBaseArg = &asSetArg[0];
	ZOR_ASSERT(psBaseArg->uType == ZOR_REGTYPE_TEMP);
	if (!IsSecondaryProgramDefinition(psState, psBaseArg->uNumber)) {
		return;
	}
	ZOR_ASSERT(uSHAlignLog2 < 32U);
	REGISTER_GROUP *psBase = FindRegisterGroup(psState, psBaseArg->uNumber);
	// The run may start inside a longer chain, so its position there must already be a multiple of
	// the alignment: with log2 2, position 4 passes and 6 does not.
	ZEL_UINT32 uStartOffset = GetGroupNodePosition(psBase);
	ZOR_ASSERT((uStartOffset % (1U << uSHAlignLog2)) == 0);
	// Raised but never lowered, since an earlier request may need the larger value.
	if (psBase->uSHAlignLog2 < uSHAlignLog2) {
		SetGroupAlignment(psState, psBase, uSHAlignLog2);
	}
}

// Non-temporaries are consecutive by their numbers alone.
static ZEL_BOOL AreNonTempArgsConsecutive(const ARG *psFirstArg, const ARG *psSecondArg)
{
	if (psFirstArg->uType == ZOR_REGTYPE_REGARRAY) {
		return (psFirstArg->uNumber == psSecondArg->uNumber &&
		        static_cast<ZEL_UINT64>(psFirstArg->uArrayOffset) + 1U == psSecondArg->uArrayOffset)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	// The sum is 64-bit, so the largest number does not wrap round to match 0.
	return static_cast<ZEL_UINT64>(psFirstArg->uNumber) + 1U == psSecondArg->uNumber ? ZEL_TRUE : ZEL_FALSE;
}

// A demand, not a question: operands that are not temporaries must already be adjacent, while
// temporaries are linked here and the link has to succeed.
void RequireConsecutiveArgs(ZOR_STATE *psState, const ARG *psFirstArg, const ARG *psSecondArg, ZEL_UINT32 ePriority)
{
	ZOR_ASSERT(psFirstArg->uType == psSecondArg->uType);
	if (psFirstArg->uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(psFirstArg->uNumber == psSecondArg->uNumber);
		ZOR_ASSERT_TEXT(AreNonTempArgsConsecutive(psFirstArg, psSecondArg),
		                "(psFirstArg->uArrayOffset + 1) == psSecondArg->uArrayOffset");
		return;
	}
	if (psFirstArg->uType != ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT_TEXT(AreNonTempArgsConsecutive(psFirstArg, psSecondArg),
		                "(psFirstArg->uNumber + 1) == psSecondArg->uNumber");
		return;
	}
	if (psState->psRegGroupIndex == nullptr) {
		return;
	}
	ZEL_BOOL bRet = AddRegisterGroupLink(psState, psFirstArg->uNumber, FindRegisterGroup(psState, psFirstArg->uNumber),
	                                     psSecondArg->uNumber, FindRegisterGroup(psState, psSecondArg->uNumber),
	                                     ZEL_TRUE, ePriority);
	ZOR_ASSERT(bRet);
}

// For temporaries this runs the checks of AddRegisterGroupLink without creating nodes or cutting
// links. The two must be kept in step, or a TRUE here could be followed by a failed link.
ZEL_BOOL CanMakeArgsConsecutive(ZOR_STATE *psState, const ARG *psFirstArg, const ARG *psSecondArg,
                                ZEL_UINT32 ePriority)
{
	if (psFirstArg->uType != psSecondArg->uType) {
		return ZEL_FALSE;
	}
	if (psFirstArg->uType != ZOR_REGTYPE_TEMP) {
		return AreNonTempArgsConsecutive(psFirstArg, psSecondArg);
	}
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
	// Without the index no link can be recorded, so none is promised.
	if (psFirstArg->uNumber == psSecondArg->uNumber || psState->psRegGroupIndex == nullptr) {
		return ZEL_FALSE;
	}
	const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psFirstArg->uNumber);
	const REGISTER_GROUP *psSecond = FindRegisterGroup(psState, psSecondArg->uNumber);
	if (!CanFixedRegsBeConsecutive(psState, psFirst, psSecond)) {
		return ZEL_FALSE;
	}
	if (psFirst != nullptr && psFirst->psNext != nullptr && psFirst->psNext != psSecond &&
	    psFirst->ePriority >= ePriority) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bBreakNodeLink;
	return CanLinkGroupNodes(psState, psFirst, psSecond, ePriority, &bBreakNodeLink);
}

// With bSameValue the new operand must equal the first one. Otherwise it must be able to follow
// element uIdx - 1, at a low priority that does not displace links of the same or higher priority.
ZEL_BOOL CanAppendBurstArgs(ZOR_STATE *psState, const ARG *asArg, const ARG *psArg, ZEL_UINT32 uIdx,
                            ZEL_BOOL bSameValue)
{
	if (bSameValue) {
		return EqualArgs(&asArg[0], psArg);
	}
	ZOR_ASSERT(uIdx > 0);
	return CanMakeArgsConsecutive(psState, &asArg[uIdx - 1], psArg, REG_GROUP_PRI_LOW);
}

/*
 * Fixed registers.
 */

static FUNC *GetFixedRegProgramFunc(ZOR_STATE *psState, const FIXED_REG *psFixedVReg)
{
	FUNC *psFunc;
	switch (psFixedVReg->eProgram) {
	case PROGRAM_MAIN:
	case PROGRAM_MAIN_SAMPLERATE:
		psFunc = psState->psMainLastFragment;
		break;
	case PROGRAM_SECONDARY:
		psFunc = psState->psConstCalcProg;
		break;
	case PROGRAM_LOCAL_MEMORY_UPDATE:
		psFunc = psState->psCoeffUpdateProg;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	ZOR_ASSERT(psFunc != NULL);
	return psFunc;
}

// Whether register uIdx of the fixed register needs a private copy: it names
// a register already bound elsewhere, or one it names earlier.
static ZEL_BOOL FixedRegNeedsCopy(ZOR_STATE *psState, const FIXED_REG *psFixedVReg, ZEL_UINT32 uIdx)
{
	ZEL_UINT32 uVReg = psFixedVReg->auVRegNum[uIdx];
	// A node holds one binding and one offset, so with registers 7, 7 the second place needs a
	// register of its own.
	for (ZEL_UINT32 uEarlier = 0; uEarlier < uIdx; uEarlier++) {
		if (psFixedVReg->auVRegNum[uEarlier] == uVReg) {
			return ZEL_TRUE;
		}
	}
	const REGISTER_GROUP *psNode = FindRegisterGroup(psState, uVReg);
	if (psNode == nullptr || psNode->psFixedReg == nullptr) {
		return ZEL_FALSE;
	}
	const FIXED_REG *psBinding = psNode->psFixedReg;
	ZEL_BOOL bSameType = psBinding->sPReg.uType == psFixedVReg->sPReg.uType ? ZEL_TRUE : ZEL_FALSE;
	// The old binding may stay if it means the same hardware register: number 2 at offset 1 and
	// number 3 at offset 0 are both 3.
	if (psFixedVReg->sPReg.uNumber != ZOR_UNDEF) {
		ZEL_BOOL bEqual = (bSameType && psBinding->sPReg.uNumber != ZOR_UNDEF &&
		                   static_cast<ZEL_UINT64>(psBinding->sPReg.uNumber) + psNode->uFixedRegOffset ==
		                       static_cast<ZEL_UINT64>(psFixedVReg->sPReg.uNumber) + uIdx)
		                      ? ZEL_TRUE
		                      : ZEL_FALSE;
		return bEqual ? ZEL_FALSE : ZEL_TRUE;
	}
	// Neither number known: the same register only as the same place of a
	// fixed register of the same type whose number is also open.
	if (psBinding->eLocation == FIXED_REG_LOCATION_INPUT) {
		ZOR_ASSERT(psFixedVReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
		ZEL_BOOL bEqual =
		    (bSameType && psBinding->sPReg.uNumber == ZOR_UNDEF && psNode->uFixedRegOffset == uIdx) ? ZEL_TRUE
		                                                                                           : ZEL_FALSE;
		return bEqual ? ZEL_FALSE : ZEL_TRUE;
	}
	// With an open number, a binding that is not an input gives no proof of the same place, so a
	// copy is made.
	return ZEL_TRUE;
}

// The output fixed register reads a copy of register uIdx made at the end of its program.
static void CopyFixedRegVReg(ZOR_STATE *psState, FIXED_REG *psFixedVReg, ZEL_UINT32 uIdx)
{
	// A copy at the end of the program can serve an output, which is read after it, but not an
	// input.
	ZOR_ASSERT(psFixedVReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
	FUNC *psFunc = GetFixedRegProgramFunc(psState, psFixedVReg);
	ARG sOld;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psFixedVReg->auVRegNum[uIdx], &sOld);
	ARG sSource = sOld;
	INST *psDefInst = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, sOld.uNumber, nullptr);
	// A plain unpredicated move is looked through, so the copy reads its source directly. Under a
	// predicate the move might not take place, and its source need not be the register's value.
	if (psDefInst != nullptr && psDefInst->eOpcode == IMOV && NoPredicate(psState, psDefInst)) {
		sSource = psDefInst->asArg[0];
	}
	ARG sCopy;
	MakeNewTempArgLike(psState, &sOld, &sCopy);
	EmitInst1Src(psState, psFunc->sCfg.psExit, nullptr, nullptr, IMOV, &sCopy, &sSource);
	// Redirects the fixed register's use alone; this call leaves other uses of the old register as
	// they are.
	UseDefReplaceUse(psState, &psFixedVReg->asVRegUseDef[uIdx], &sCopy);
}

// The node of the last register of the fixed register before psFixedVReg in
// its program, when psFixedVReg continues its run of hardware registers.
static REGISTER_GROUP *GetContinuedChain(ZOR_STATE *psState, const FIXED_REG *psFixedVReg)
{
	const ZOR_LIST_ENTRY *psPrevEntry = psFixedVReg->sListEntry.psPrev;
	if (psPrevEntry == nullptr) {
		return nullptr;
	}
	const FIXED_REG *psPrevFixed = FIXED_REG_FROM_ENTRY(psPrevEntry);
	if (psPrevFixed->uVRegType != ZOR_REGTYPE_TEMP || psPrevFixed->sPReg.uType != psFixedVReg->sPReg.uType ||
	    psPrevFixed->eLocation != psFixedVReg->eLocation || psPrevFixed->sPReg.uNumber == ZOR_UNDEF ||
	    psFixedVReg->sPReg.uNumber == ZOR_UNDEF || psPrevFixed->uConsecutiveRegsCount == 0) {
		return nullptr;
	}
	// Number 0 with 4 registers is continued by number 4; the node returned is then that of the
	// earlier one's register at index 3.
	if (static_cast<ZEL_UINT64>(psPrevFixed->sPReg.uNumber) + psPrevFixed->uConsecutiveRegsCount !=
	    psFixedVReg->sPReg.uNumber) {
		return nullptr;
	}
	// Both must also lie in the same register array at adjoining offsets, or both in none.
	if (psPrevFixed->uRegArrayIdx != psFixedVReg->uRegArrayIdx) {
		return nullptr;
	}
	if (psFixedVReg->uRegArrayIdx != ZOR_UNDEF &&
	    static_cast<ZEL_UINT64>(psPrevFixed->uRegArrayOffset) + psPrevFixed->uConsecutiveRegsCount !=
	        psFixedVReg->uRegArrayOffset) {
		return nullptr;
	}
	REGISTER_GROUP *psPrevNodeGroup =
	    FindRegisterGroup(psState, psPrevFixed->auVRegNum[psPrevFixed->uConsecutiveRegsCount - 1]);
	// The earlier one's last register must have a node by now, so fixed registers that continue
	// one another have to be set up in list order.
	ZOR_ASSERT(psPrevNodeGroup != NULL);
	return psPrevNodeGroup;
}

void SetupFixedVRegGroups(ZOR_STATE *psState, FIXED_REG *psFixedVReg)
{
	ZOR_ASSERT(psFixedVReg->uVRegType == ZOR_REGTYPE_TEMP);
	// All copies are made before the first binding below, so FixedRegNeedsCopy does not take a
	// binding made by this call for a foreign one.
	for (ZEL_UINT32 uIdx = 0; uIdx < psFixedVReg->uConsecutiveRegsCount; uIdx++) {
		if (FixedRegNeedsCopy(psState, psFixedVReg, uIdx)) {
			CopyFixedRegVReg(psState, psFixedVReg, uIdx);
		}
	}

	// A fixed register whose hardware type is not known yet binds nothing,
	// but its registers stay in one run.
	ZEL_BOOL bBind = psFixedVReg->sPReg.uType < ZOR_REGTYPE_MAXIMUM ? ZEL_TRUE : ZEL_FALSE;
	// Without a hardware type there is no adjoining place to compare, so the run is not joined to
	// an earlier fixed register.
	REGISTER_GROUP *psPrev = bBind ? GetContinuedChain(psState, psFixedVReg) : nullptr;
	for (ZEL_UINT32 uIdx = 0; uIdx < psFixedVReg->uConsecutiveRegsCount; uIdx++) {
		ZEL_UINT32 uVReg = psFixedVReg->auVRegNum[uIdx];
		REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, uVReg);
		if (bBind) {
			// The binding comes before the link, because CanFixedRegsBeConsecutive refuses a bound
			// node next to an unbound one.
			psNode->psFixedReg = psFixedVReg;
			psNode->uFixedRegOffset = uIdx;
			VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, uVReg);
			if (psVReg != nullptr) {
				// The mask has one bit per register type, so only the fixed register's type
				// remains allowed for this register.
				psVReg->sValidHwRegisterMask = 1U << psFixedVReg->sPReg.uType;
			}
		}
		if (psPrev != nullptr) {
			ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrev->uRegister, psPrev, uVReg, psNode, ZEL_FALSE,
			                                     REG_GROUP_PRI_MANDATORY);
			// The links of an input have to succeed. An output's link may fail, and the next
			// register then still tries to follow this one.
			ZOR_ASSERT(psFixedVReg->eLocation != FIXED_REG_LOCATION_INPUT || bRet);
		}
		psPrev = psNode;
	}
}
