#include <algorithm>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/walk.h"
#include "cfg/liveness.h"
#include "data/sort.h"
#include "ir/dwarf_hooks.h"
#include "ir/hw_forms.h"
#include "ir/inst_query.h"
#include "ir/liveset.h"
#include "ir/operand.h"
#include "ir/inst.h"
#include "ir/reg_groups.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_state.h"

ZEL_BOOL RegAlloc_CanMergeNodes(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNodeA, ZEL_UINT32 uNodeB)
{
	const ALLOC_NODE *psA = RegAlloc_Node(psRegState, uNodeA);
	const ALLOC_NODE *psB = RegAlloc_Node(psRegState, uNodeB);
	if (IntfGraphIsEdge(psRegState->psIntfGraph, uNodeA, uNodeB)) {
		return ZEL_FALSE;
	}
	if ((psA->uPoolFlags & psB->uPoolFlags & 1U) != 0 && IntfGraphIsEdge(psRegState->psSlotIntfGraph, uNodeA, uNodeB)) {
		return ZEL_FALSE;
	}
	return (psA->uPoolFlags & psB->uPoolFlags) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// References of one instruction in block order: block, position in the
// block, definitions before uses, then kind and location.
typedef struct REGALLOC_REF_TAG {
	const USEDEF *psRef;
	ZEL_UINT32 uBlockIdx;
	ZEL_UINT32 uInstId;
} REGALLOC_REF;

ZEL_INT32 RegAlloc_CompareRefs(const void *pvA, const void *pvB)
{
	const REGALLOC_REF *psA = static_cast<const REGALLOC_REF *>(pvA);
	const REGALLOC_REF *psB = static_cast<const REGALLOC_REF *>(pvB);
	if (psA->uBlockIdx != psB->uBlockIdx) {
		return psA->uBlockIdx < psB->uBlockIdx ? -1 : 1;
	}
	if (psA->uInstId != psB->uInstId) {
		return psA->uInstId < psB->uInstId ? -1 : 1;
	}
	const ZEL_BOOL bDefA = UseDefIsDef(psA->psRef->eType);
	const ZEL_BOOL bDefB = UseDefIsDef(psB->psRef->eType);
	if (bDefA != bDefB) {
		return bDefA ? -1 : 1;
	}
	if (psA->psRef->eType != psB->psRef->eType) {
		return psA->psRef->eType < psB->psRef->eType ? -1 : 1;
	}
	if (psA->psRef->uLocation != psB->psRef->uLocation) {
		return psA->psRef->uLocation < psB->psRef->uLocation ? -1 : 1;
	}
	return 0;
}

// Whether the IFOP's partial write of destination 0 is one the merge must
// make keep the other value's channels.
static ZEL_BOOL IsUnmaskedFopWrite(const USEDEF *psRef)
{
	if (psRef->eType != DEF_TYPE_INST || psRef->uLocation != 0) {
		return ZEL_FALSE;
	}
	const INST *psInst = psRef->u.psInst;
	return psInst->eOpcode == IFOP && GetArgumentCount(psInst) > FOP_MASKDEST_SOURCE_IDX &&
	               psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType == ZOR_REGTYPE_UNUSEDSOURCE
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static int CompareRefsForSort(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	return RegAlloc_CompareRefs(pvA, pvB);
}

// Adds the instruction references of one register's chain.
static ZEL_UINT32 CollectInstRefs(ZOR_STATE *psState, const ARG *psReg, REGALLOC_REF *asRefs, ZEL_UINT32 uCount,
                                  ZEL_UINT32 uRoom)
{
	TREE_ITERATOR sIter;
	for (UseDefGetUseIterator(psState, psReg, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (g_aeUseDefContainerType[psRef->eType] != USEDEF_CONTAINER_TYPE_INST) {
			continue;
		}
		ZOR_ASSERT(uCount < uRoom);
		const INST *psInst = psRef->u.psInst;
		asRefs[uCount++] = {psRef, psInst->psBlock->uGlobalIdx, psInst->uId};
	}
	return uCount;
}

// Two partly used values become one register: an IFOP writing some channels
// of one while the other is live afterwards takes the merged register as its
// mask source, so that the other's channels survive the write.
static void MaskFopWritesBeforeMerge(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ARG *psTo, const ARG *psFrom)
{
	const USEDEF_CHAIN *psToChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psTo->uNumber);
	const USEDEF_CHAIN *psFromChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFrom->uNumber);
	const ZEL_UINT32 uRoom = psToChain->uUseDefCount + psFromChain->uUseDefCount;
	if (uRoom == 0) {
		return;
	}
	REGALLOC_REF *asRefs = ZorAllocArray<REGALLOC_REF>(psState, uRoom);
	ZEL_UINT32 uCount = CollectInstRefs(psState, psTo, asRefs, 0, uRoom);
	uCount = CollectInstRefs(psState, psFrom, asRefs, uCount, uRoom);
	if (uCount > 1) {
		HeapSortWithContext(&asRefs[0], &asRefs[uCount - 1], sizeof(REGALLOC_REF), CompareRefsForSort, nullptr);
	}
	// One backward walk: per block, whether each register is live after the
	// instruction being looked at (ZOR_UNDEF: not yet known, the live-out set decides).
	const USEDEF_CHAIN *apsChains[2] = {psToChain, psFromChain};
	const ARG *apsRegs[2] = {psTo, psFrom};
	ZEL_UINT32 auLive[2] = {ZOR_UNDEF, ZOR_UNDEF};
	REGISTER_LIVESET *psLive = nullptr;
	for (ZEL_UINT32 uEnd = uCount; uEnd > 0;) {
		const INST *psInst = asRefs[uEnd - 1].psRef->u.psInst;
		ZEL_UINT32 uStart = uEnd - 1;
		while (uStart > 0 && asRefs[uStart - 1].psRef->u.psInst == psInst) {
			uStart--;
		}
		if (uEnd == uCount || asRefs[uEnd].uBlockIdx != asRefs[uStart].uBlockIdx) {
			auLive[0] = ZOR_UNDEF;
			auLive[1] = ZOR_UNDEF;
		}
		for (ZEL_UINT32 uIdx = uStart; uIdx < uEnd; uIdx++) {
			if (!IsUnmaskedFopWrite(asRefs[uIdx].psRef)) {
				continue;
			}
			const ZEL_UINT32 uOther = asRefs[uIdx].psRef->psUseDefChain == psToChain ? 1U : 0U;
			if (auLive[uOther] == ZOR_UNDEF) {
				if (psLive == nullptr) {
					psLive = LiveSet_Create(psState);
				}
				GetLiveSetAtBlockEnd(psState, psRegState->apsLiveness[0], psInst->psBlock, psLive);
				auLive[uOther] = LiveSet_CheckArgument(psState, psLive, apsRegs[uOther]) ? 1U : 0U;
			}
			if (auLive[uOther] != 0) {
				INST *psFop = asRefs[uIdx].psRef->u.psInst;
				SetLiveBytesInDest(psState, psFop, 0, ALL_BYTES_LIVE);
				SetSrcFromArg(psState, psFop, FOP_MASKDEST_SOURCE_IDX, psTo);
			}
		}
		// Before the instruction: live where it reads the register; dead
		// where it writes it whole without reading it.
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			ZEL_BOOL bRead = ZEL_FALSE;
			ZEL_BOOL bWritten = ZEL_FALSE;
			for (ZEL_UINT32 uIdx = uStart; uIdx < uEnd; uIdx++) {
				const USEDEF *psRef = asRefs[uIdx].psRef;
				if (psRef->psUseDefChain == apsChains[uReg]) {
					bRead = bRead || !UseDefIsDef(psRef->eType) ? ZEL_TRUE : ZEL_FALSE;
					bWritten = bWritten || UseDefIsDef(psRef->eType) ? ZEL_TRUE : ZEL_FALSE;
				}
			}
			if (bRead) {
				auLive[uReg] = 1;
			} else if (bWritten && psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
				auLive[uReg] = 0;
			}
		}
		uEnd = uStart;
	}
	if (psLive != nullptr) {
		LiveSet_Destroy(psState, psLive);
	}
	ZorFreeArray(psState, &asRefs, uRoom);
}

// Merges the from-temporary into the to-temporary: graph vertices, flags,
// pools, register properties, every reference and every live set.
static void RenameNode(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uToNode, ZEL_UINT32 uFromNode)
{
	ALLOC_NODE *psTo = RegAlloc_Node(psRegState, uToNode);
	ALLOC_NODE *psFrom = RegAlloc_Node(psRegState, uFromNode);
	const ZEL_BOOL bBothPartial = (psTo->auFlags & psFrom->auFlags & NODE_FLAG_PARTIAL_USE) != 0 ? ZEL_TRUE : ZEL_FALSE;
	psTo->auFlags |= psFrom->auFlags & (NODE_FLAG_USED | NODE_FLAG_PARTIAL_USE | NODE_FLAG_NO_SPILL);
	psTo->uPoolFlags &= psFrom->uPoolFlags;
	IntfGraphMergeVertices(psState, psRegState->psIntfGraph, uToNode, uFromNode);
	IntfGraphMergeVertices(psState, psRegState->psSlotIntfGraph, uToNode, uFromNode);
	ARG sTo = {};
	ARG sFrom = {};
	sTo.uType = ZOR_REGTYPE_TEMP;
	sTo.uNumber = uToNode - psRegState->uTempStart;
	sTo.psRegister = GetVRegister(psState, ZOR_REGTYPE_TEMP, sTo.uNumber);
	sFrom.uType = ZOR_REGTYPE_TEMP;
	sFrom.uNumber = uFromNode - psRegState->uTempStart;
	sFrom.psRegister = GetVRegister(psState, ZOR_REGTYPE_TEMP, sFrom.uNumber);
	if (sFrom.psRegister != nullptr && sTo.psRegister != nullptr) {
		for (const REVOCABLE_POOL &sRow : g_asRevocablePools) {
			if (!IsRegisterHwTypeValid(psState, sFrom.uNumber, sRow.eHwType)) {
				SetRegisterHwTypeValid(&sTo, sRow.eHwType, ZEL_FALSE);
			}
		}
		if (!IsUniformRegister(&sFrom)) {
			sTo.psRegister->bUniform = ZEL_FALSE;
			SetRegisterSlotValid(&sTo, ZEL_FALSE);
		}
	}
	ZOR_ASSERT(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, sFrom.uNumber) != nullptr);
	if (bBothPartial) {
		MaskFopWritesBeforeMerge(psState, psRegState, &sTo, &sFrom);
	}
	// The walk finds each next reference before this one leaves the chain.
	TREE_ITERATOR sIter;
	for (UseDefGetUseIterator(psState, &sFrom, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (psRef->eType != USE_TYPE_FIXEDREG) {
			UseDefReplaceUse(psState, psRef, &sTo);
		}
	}
	for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
		if (psRegState->apsLiveness[uLiveness] != nullptr &&
		    (uLiveness == 0 || psRegState->apsLiveness[1] != psRegState->apsLiveness[0])) {
			ReplaceRegInLiveSets(psState, psRegState->apsLiveness[uLiveness], &sFrom, &sTo);
		}
	}
}

static ZEL_BOOL IsCoalesceCandidate(const INST *psInst)
{
	if (psInst->eOpcode != IMOV && psInst->eOpcode != ISELECT_FIRST_VALID) {
		return ZEL_FALSE;
	}
	if (InstHasPredicatedOldDest(psInst)) {
		return ZEL_FALSE;
	}
	return psInst->eOpcode == IMOV && GetInstFlag(psInst, INST_RESERVED7) ? ZEL_FALSE : ZEL_TRUE;
}

static ZEL_BOOL IsWeakLink(const REGISTER_GROUP *psGroup)
{
	return psGroup->ePriority == REG_GROUP_PRI_LOW || psGroup->ePriority == REG_GROUP_PRI_HIGH ? ZEL_TRUE : ZEL_FALSE;
}

// Walking back from B's group node, drops the first weak link before
// reaching A's node or the chain head.
static ZEL_BOOL RegAlloc_BreakGroupLinkBefore(REGALLOC_STATE *psRegState, ZEL_UINT32 uNodeA, ZEL_UINT32 uNodeB)
{
	const REGISTER_GROUP *psA = RegAlloc_GetNodeGroup(psRegState, uNodeA);
	for (REGISTER_GROUP *psWalk = RegAlloc_GetNodeGroup(psRegState, uNodeB);
	     psWalk != nullptr && psWalk != psA && psWalk->psPrev != nullptr; psWalk = psWalk->psPrev) {
		if (IsWeakLink(psWalk->psPrev)) {
			DropRegisterGroupLink(psRegState->psState, psWalk->psPrev);
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Walking forward from A's group node, drops the first weak link before
// reaching B's node or the chain end.
static ZEL_BOOL RegAlloc_BreakGroupLinkAfter(REGALLOC_STATE *psRegState, ZEL_UINT32 uNodeA, ZEL_UINT32 uNodeB)
{
	const REGISTER_GROUP *psB = RegAlloc_GetNodeGroup(psRegState, uNodeB);
	for (REGISTER_GROUP *psWalk = RegAlloc_GetNodeGroup(psRegState, uNodeA);
	     psWalk != nullptr && psWalk != psB && psWalk->psNext != nullptr; psWalk = psWalk->psNext) {
		if (IsWeakLink(psWalk)) {
			DropRegisterGroupLink(psRegState->psState, psWalk);
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Cuts a weak link between the pair's node and a member of its chain,
// on the side given by bForward.
static ZEL_BOOL BreakLinkToward(REGALLOC_STATE *psRegState, ZEL_BOOL bForward, ZEL_UINT32 uPairNode, ZEL_UINT32 uMember)
{
	return bForward ? RegAlloc_BreakGroupLinkAfter(psRegState, uPairNode, uMember)
	                : RegAlloc_BreakGroupLinkBefore(psRegState, uMember, uPairNode);
}

// Members from uFirst to uLast (inclusive) of one chain keep only uPools.
static void IntersectPoolsOfRun(REGALLOC_STATE *psRegState, const REGISTER_GROUP *psFirst, const REGISTER_GROUP *psLast,
                                ZEL_UINT32 uPools)
{
	for (const REGISTER_GROUP *psMember = psFirst; psMember != nullptr; psMember = psMember->psNext) {
		RegAlloc_Node(psRegState, RegAlloc_GroupNodeToNode(psRegState, psMember))->uPoolFlags &= uPools;
		if (psMember == psLast) {
			break;
		}
	}
}

static void RegAlloc_IntersectGroupPools(REGALLOC_STATE *psRegState, const REGISTER_GROUP *psGroup, ZEL_UINT32 uNode)
{
	IntersectPoolsOfRun(psRegState, psGroup->psHead, nullptr, RegAlloc_Node(psRegState, uNode)->uPoolFlags);
}

static ZEL_BOOL IsBoundGroup(const REGISTER_GROUP *psGroup)
{
	return psGroup != nullptr && psGroup->psFixedReg != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// One side of a copy: its node, its chain node, and whether its register
// cannot move (bound to a fixed register or an element of a register array).
typedef struct COALESCE_SIDE_TAG {
	ZEL_UINT32 uNode;
	ZEL_BOOL bPinned;
} COALESCE_SIDE;

static COALESCE_SIDE MakeSide(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const ARG *psArg)
{
	COALESCE_SIDE sSide;
	sSide.uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	sSide.bPinned = IsBoundGroup(RegAlloc_GetNodeGroup(psRegState, sSide.uNode)) ||
	                        GetTempVecArrayIndex(psState, psArg->uNumber) != ZOR_UNDEF
	                    ? ZEL_TRUE
	                    : ZEL_FALSE;
	return sSide;
}

// Two chain members opposite each other may become one node; the absorbed
// one is renamed, which an array element or an unallocated node cannot be.
static ZEL_BOOL CanMergeMembers(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, ZEL_UINT32 uKeptMember,
                                ZEL_UINT32 uAbsorbedMember)
{
	if (((RegAlloc_Node(psRegState, uKeptMember)->auFlags | RegAlloc_Node(psRegState, uAbsorbedMember)->auFlags) &
	     NODE_FLAG_NONALLOC) != 0) {
		return ZEL_FALSE;
	}
	if (GetTempVecArrayIndex(psState, uAbsorbedMember - psRegState->uTempStart) != ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	return RegAlloc_CanMergeNodes(psRegState, uKeptMember, uAbsorbedMember);
}

static const REGISTER_GROUP *StepMember(const REGISTER_GROUP *psGroup, ZEL_BOOL bForward)
{
	return psGroup == nullptr ? nullptr : (bForward ? psGroup->psNext : psGroup->psPrev);
}

// Compares the two chains outward from the pair in one direction, cutting
// weak links until every pair of opposite members may merge and neither
// chain's remainder would join a chain that cannot grow.
static ZEL_BOOL FitChainsInDirection(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const COALESCE_SIDE *psDest,
                                     const COALESCE_SIDE *psSrc, ZEL_BOOL bDestKept, ZEL_BOOL bForward)
{
	// Every pass but the last cuts a link, so the loop ends.
	for (;;) {
		const REGISTER_GROUP *psD = StepMember(RegAlloc_GetNodeGroup(psRegState, psDest->uNode), bForward);
		const REGISTER_GROUP *psS = StepMember(RegAlloc_GetNodeGroup(psRegState, psSrc->uNode), bForward);
		while (psD != nullptr && psS != nullptr) {
			const ZEL_UINT32 uD = RegAlloc_GroupNodeToNode(psRegState, psD);
			const ZEL_UINT32 uS = RegAlloc_GroupNodeToNode(psRegState, psS);
			if (!CanMergeMembers(psState, psRegState, bDestKept ? uD : uS, bDestKept ? uS : uD)) {
				break;
			}
			psD = StepMember(psD, bForward);
			psS = StepMember(psS, bForward);
		}
		ZEL_BOOL bCut;
		if (psD != nullptr && psS != nullptr) {
			const ZEL_UINT32 uD = RegAlloc_GroupNodeToNode(psRegState, psD);
			const ZEL_UINT32 uS = RegAlloc_GroupNodeToNode(psRegState, psS);
			bCut = !psDest->bPinned && BreakLinkToward(psRegState, bForward, psDest->uNode, uD);
			bCut = bCut || BreakLinkToward(psRegState, bForward, psSrc->uNode, uS);
		} else if (psS == nullptr && psD != nullptr && psSrc->bPinned) {
			bCut = BreakLinkToward(psRegState, bForward, psDest->uNode, RegAlloc_GroupNodeToNode(psRegState, psD));
		} else if (psD == nullptr && psS != nullptr && psDest->bPinned) {
			bCut = BreakLinkToward(psRegState, bForward, psSrc->uNode, RegAlloc_GroupNodeToNode(psRegState, psS));
		} else {
			return ZEL_TRUE;
		}
		if (!bCut) {
			return ZEL_FALSE;
		}
	}
}

// Where a chain of shared registers must start aligned, the merged chain
// must keep that start aligned.
static ZEL_BOOL KeepsSharedAlignment(const REGALLOC_STATE *psRegState, const REGISTER_GROUP *psDestGroup,
                                     const REGISTER_GROUP *psSrcGroup)
{
	const ZEL_UINT32 uSharedPools = 0xCU;
	if (psDestGroup == nullptr || psSrcGroup == nullptr ||
	    (RegAlloc_Node(psRegState, RegAlloc_GroupNodeToNode(psRegState, psDestGroup))->uPoolFlags & uSharedPools) == 0 ||
	    (RegAlloc_Node(psRegState, RegAlloc_GroupNodeToNode(psRegState, psSrcGroup))->uPoolFlags & uSharedPools) == 0 ||
	    (psDestGroup->uSHAlignLog2 == 0 && psSrcGroup->uSHAlignLog2 == 0)) {
		return ZEL_TRUE;
	}
	const REGISTER_GROUP *psBound = IsBoundGroup(psDestGroup) ? psDestGroup : (IsBoundGroup(psSrcGroup) ? psSrcGroup : nullptr);
	if (psBound != nullptr) {
		const REGISTER_GROUP *psOther = psBound == psDestGroup ? psSrcGroup : psDestGroup;
		const FIXED_REG *psFixed = psBound->psFixedReg;
		if (psFixed->sPReg.uType == ZOR_REGTYPE_SHARED && psOther->uSHAlignLog2 != 0) {
			// The other chain's head lands k - 1 registers below the bound member.
			if (psFixed->sPReg.uNumber == ZOR_UNDEF || psBound->uFixedRegOffset == ZOR_UNDEF) {
				return ZEL_FALSE;
			}
			const ZEL_UINT64 uNumber = static_cast<ZEL_UINT64>(psFixed->sPReg.uNumber) + psBound->uFixedRegOffset;
			const ZEL_UINT64 uBefore = GetGroupNodePosition(psOther);
			if (uNumber < uBefore || psOther->uSHAlignLog2 >= 32 ||
			    ((uNumber - uBefore) & ((1ULL << psOther->uSHAlignLog2) - 1)) != 0) {
				return ZEL_FALSE;
			}
		}
	}
	// The chain with the shorter prefix starts that many members into the other.
	const ZEL_UINT32 uDestBefore = GetGroupNodePosition(psDestGroup);
	const ZEL_UINT32 uSrcBefore = GetGroupNodePosition(psSrcGroup);
	const REGISTER_GROUP *psShorter = uDestBefore <= uSrcBefore ? psDestGroup : psSrcGroup;
	const ZEL_UINT64 uExtra = uDestBefore <= uSrcBefore ? uSrcBefore - uDestBefore : uDestBefore - uSrcBefore;
	if (psShorter->uSHAlignLog2 >= 32) {
		return uExtra == 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return (uExtra & ((1ULL << psShorter->uSHAlignLog2) - 1)) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Whether the pair may merge into one node, and which survives; may cut
// weak links of either chain on the way (a refusal keeps those cuts).
static ZEL_BOOL ChoosePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ARG *psDestArg, const ARG *psSrcArg,
                           ZEL_UINT32 *puKept, ZEL_UINT32 *puAbsorbed)
{
	const COALESCE_SIDE sDest = MakeSide(psState, psRegState, psDestArg);
	const COALESCE_SIDE sSrc = MakeSide(psState, psRegState, psSrcArg);
	// A register that cannot move keeps its place: the other goes into it.
	if (sDest.bPinned && sSrc.bPinned) {
		return ZEL_FALSE;
	}
	const ZEL_BOOL bDestKept = sDest.bPinned;
	*puKept = bDestKept ? sDest.uNode : sSrc.uNode;
	*puAbsorbed = bDestKept ? sSrc.uNode : sDest.uNode;
	if (!RegAlloc_CanMergeNodes(psRegState, sSrc.uNode, sDest.uNode)) {
		return ZEL_FALSE;
	}
	const REGISTER_GROUP *psDestGroup = RegAlloc_GetNodeGroup(psRegState, sDest.uNode);
	const REGISTER_GROUP *psSrcGroup = RegAlloc_GetNodeGroup(psRegState, sSrc.uNode);
	if (psDestGroup != nullptr && psSrcGroup != nullptr && psDestGroup->psHead == psSrcGroup->psHead) {
		// Two members of one chain: only after cutting the chain between them.
		const ZEL_BOOL bCut = GetGroupNodePosition(psDestGroup) > GetGroupNodePosition(psSrcGroup)
		                          ? RegAlloc_BreakGroupLinkBefore(psRegState, sSrc.uNode, sDest.uNode)
		                          : RegAlloc_BreakGroupLinkAfter(psRegState, sDest.uNode, sSrc.uNode);
		if (!bCut) {
			return ZEL_FALSE;
		}
	}
	if (!FitChainsInDirection(psState, psRegState, &sDest, &sSrc, bDestKept, ZEL_TRUE) ||
	    !FitChainsInDirection(psState, psRegState, &sDest, &sSrc, bDestKept, ZEL_FALSE)) {
		return ZEL_FALSE;
	}
	if (!KeepsSharedAlignment(psRegState, psDestGroup, psSrcGroup)) {
		return ZEL_FALSE;
	}
	// Prefix and suffix at the pair both count the pair's member.
	ZEL_UINT64 uPrefix = 0;
	ZEL_UINT64 uSuffix = 0;
	const REGISTER_GROUP *apsGroups[2] = {psDestGroup, psSrcGroup};
	for (const REGISTER_GROUP *psGroup : apsGroups) {
		if (psGroup != nullptr) {
			uPrefix = std::max<ZEL_UINT64>(uPrefix, GetGroupNodePosition(psGroup) + 1ULL);
			uSuffix = std::max<ZEL_UINT64>(uSuffix, GetGroupNodeSuccessorCount(psGroup) + 1ULL);
		}
	}
	return uPrefix + uSuffix + 1 <= psRegState->uMaxGroupLength ? ZEL_TRUE : ZEL_FALSE;
}

// The absorbed node's chain is laid over the kept node's, aligned at the
// pair: opposite members merge, and the absorbed chain's members beyond
// either end of the kept chain extend it.
static void MergeChains(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uKept, ZEL_UINT32 uAbsorbed)
{
	REGISTER_GROUP *psKept = RegAlloc_GetNodeGroup(psRegState, uKept);
	REGISTER_GROUP *psAbsorbed = RegAlloc_GetNodeGroup(psRegState, uAbsorbed);
	ZOR_ASSERT(psAbsorbed->psFixedReg == nullptr);
	const ZEL_UINT32 uAbsorbedAlign = psAbsorbed->uSHAlignLog2;
	RenameNode(psState, psRegState, uKept, uAbsorbed);
	RegAlloc_IntersectGroupPools(psRegState, psKept, uKept);
	const ZEL_UINT32 uKeptPools = RegAlloc_Node(psRegState, uKept)->uPoolFlags;

	REGISTER_GROUP *psK = psKept;
	REGISTER_GROUP *psU = psAbsorbed;
	while (psK->psPrev != nullptr && psU->psPrev != nullptr) {
		psK = psK->psPrev;
		psU = psU->psPrev;
	}
	if (psU->psPrev != nullptr) {
		REGISTER_GROUP *psBefore = psU->psPrev;
		IntersectPoolsOfRun(psRegState, psBefore->psHead, psBefore, uKeptPools);
		RelinkRegisterGroupNode(psState, psBefore, psBefore, psK);
	}
	while (psU != nullptr) {
		REGISTER_GROUP *psUNext = psU->psNext;
		REGISTER_GROUP *psKNext = psK->psNext;
		const ZEL_UINT32 ePriority = psU->ePriority;
		const ZEL_UINT32 bOperandLink = psU->bOperandLink;
		if (psU->psPrev != nullptr) {
			DropRegisterGroupLink(psState, psU->psPrev);
		}
		if (psUNext != nullptr) {
			DropRegisterGroupLink(psState, psU);
			if (psKNext != nullptr) {
				psK->ePriority = std::max(psK->ePriority, ePriority);
				psK->bOperandLink = psK->bOperandLink || bOperandLink ? ZEL_TRUE : ZEL_FALSE;
			} else {
				ZOR_ASSERT(psUNext->uSHAlignLog2 == uAbsorbedAlign);
				IntersectPoolsOfRun(psRegState, psUNext, nullptr, uKeptPools);
				SetGroupAlignment(psState, psUNext, 0);
				const ZEL_BOOL bLinked = AddRegisterGroupLink(psState, psK->uRegister, psK, psUNext->uRegister, psUNext,
				                                              bOperandLink, ePriority);
				ZOR_ASSERT(bLinked);
				psUNext = nullptr;
			}
		}
		const ZEL_UINT32 uMember = RegAlloc_GroupNodeToNode(psRegState, psU);
		if (uMember != uAbsorbed) {
			RenameNode(psState, psRegState, RegAlloc_GroupNodeToNode(psRegState, psK), uMember);
		}
		psRegState->apsNodeGroup[uMember - psRegState->uTempStart] = nullptr;
		psU = psUNext;
		psK = psKNext;
	}
	if (uAbsorbedAlign > psKept->uSHAlignLog2) {
		SetGroupAlignment(psState, psKept, uAbsorbedAlign);
	}
}

// The absorbed node becomes the kept one: its chain, when it has one, is
// merged member by member into the kept node's.
static void MergePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uKept, ZEL_UINT32 uAbsorbed)
{
	REGISTER_GROUP *psAbsorbedGroup = RegAlloc_GetNodeGroup(psRegState, uAbsorbed);
	if (psAbsorbedGroup == nullptr) {
		RenameNode(psState, psRegState, uKept, uAbsorbed);
		const REGISTER_GROUP *psKeptGroup = RegAlloc_GetNodeGroup(psRegState, uKept);
		if (psKeptGroup != nullptr) {
			RegAlloc_IntersectGroupPools(psRegState, psKeptGroup, uKept);
		}
		return;
	}
	if (RegAlloc_GetNodeGroup(psRegState, uKept) == nullptr) {
		RegAlloc_CreateNodeGroup(psRegState, uKept);
	}
	MergeChains(psState, psRegState, uKept, uAbsorbed);
}

ZEL_BOOL RegAlloc_IsLiveAcrossPhase(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const ARG *psArg)
{
	const FUNC *psPixelRate = psState->psMainFirstFragment;
	if (psLiveness == nullptr || psPixelRate == nullptr || psPixelRate->sCfg.psExit == nullptr) {
		return ZEL_FALSE;
	}
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psLiveness, psPixelRate->sCfg.psExit, ZEL_FALSE);
	return psInfo != nullptr && LiveSet_CheckArgument(psState, &psInfo->sLiveOut, psArg) ? ZEL_TRUE : ZEL_FALSE;
}

// A value handed from the pixel-rate to the sample-rate phase stays out of
// register arrays: its common temporary would otherwise have to hold the
// whole array, and an array the sample-rate phase writes gives up the split.
static ZEL_BOOL JoinsArrayAcrossPhase(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const ARG *psDest,
                                      const ARG *psSrc)
{
	if ((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) == 0) {
		return ZEL_FALSE;
	}
	const ARG *psOther = nullptr;
	if (GetTempVecArrayIndex(psState, psDest->uNumber) != ZOR_UNDEF) {
		psOther = psSrc;
	} else if (GetTempVecArrayIndex(psState, psSrc->uNumber) != ZOR_UNDEF) {
		psOther = psDest;
	}
	return psOther != nullptr && RegAlloc_IsLiveAcrossPhase(psState, psRegState->apsLiveness[0], psOther) ? ZEL_TRUE
	                                                                                                      : ZEL_FALSE;
}

void RegAlloc_CoalesceBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	COALESCE_CONTEXT *psCtx = static_cast<COALESCE_CONTEXT *>(pvContext);
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;) {
		INST *psNext = GetNextInst(psInst);
		if (!IsCoalesceCandidate(psInst)) {
			psInst = psNext;
			continue;
		}
		ZOR_ASSERT(psInst->uDestCount <= 64);
		ZEL_BOOL bCoalesced = ZEL_FALSE;
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ZEL_UINT32 uSrcArg = RegAlloc_GetCopySourceArg(psState, psInst, uDest);
			if (uSrcArg == ZOR_UNDEF) {
				continue;
			}
			const ARG *psDest = &psInst->asDest[uDest];
			const ARG *psSrc = &psInst->asArg[uSrcArg];
			if (psDest->uType != ZOR_REGTYPE_TEMP || psSrc->uType != ZOR_REGTYPE_TEMP ||
			    !RegAlloc_IsArgNode(psRegState, psDest, ZEL_FALSE) || !RegAlloc_IsArgNode(psRegState, psSrc, ZEL_FALSE)) {
				continue;
			}
			if (JoinsArrayAcrossPhase(psState, psRegState, psDest, psSrc)) {
				continue;
			}
			if (psDest->uNumber == psSrc->uNumber) {
				bCoalesced = ZEL_TRUE;
				continue;
			}
			ZEL_UINT32 uKept;
			ZEL_UINT32 uAbsorbed;
			if (ChoosePair(psState, psRegState, psDest, psSrc, &uKept, &uAbsorbed)) {
				MergePair(psState, psRegState, uKept, uAbsorbed);
				bCoalesced = ZEL_TRUE;
			}
		}
		if (bCoalesced) {
			ZOR_ASSERT(psInst->uDestCount == 1);
			// Stand-in: DwarfMoveDbgDataToReachingDefs of the debug information (the copy's entry is dropped)
			DwarfFreeInstDbgData(psState, psInst);
			RemoveAndFreeInst(psState, psInst);
			psCtx->bChanged = 1;
		}
		psInst = psNext;
	}
}

void RegAlloc_CoalesceRegisters(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS *psLiveness,
                                PROGRAM_LIVENESS *psSlotLiveness)
{
	PROGRAM_LIVENESS *apsLiveness[2] = {psLiveness, psSlotLiveness};
	COALESCE_CONTEXT sCtx = {nullptr, 1};
	while (sCtx.bChanged != 0) {
		sCtx.bChanged = 0;
		RegAlloc_BuildRegState(psState, &sCtx.psRegState, eProgram, apsLiveness, ZEL_FALSE);
		DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, eProgram);
		RegAlloc_FreeRegState(psState, &sCtx.psRegState, ZEL_TRUE);
	}
}
