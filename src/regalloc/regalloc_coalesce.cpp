#include "base/pool_alloc.h"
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
		if (!IsRegisterSlotValid(psState, sFrom.uNumber)) {
			SetRegisterSlotValid(&sTo, ZEL_FALSE);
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

static ZEL_UINT32 ChainLength(const REGISTER_GROUP *psGroup)
{
	ZEL_UINT32 uLength = 0;
	for (const REGISTER_GROUP *psMember = psGroup->psHead; psMember != nullptr; psMember = psMember->psNext) {
		uLength++;
	}
	return uLength;
}

// Whether the pair may merge into one node, and which survives.
static ZEL_BOOL ChoosePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ARG *psDest, const ARG *psSrc,
                           ZEL_UINT32 *puKept, ZEL_UINT32 *puAbsorbed)
{
	const ZEL_UINT32 uDestNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psDest->uNumber);
	const ZEL_UINT32 uSrcNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psSrc->uNumber);
	const REGISTER_GROUP *psDestGroup = RegAlloc_GetNodeGroup(psRegState, uDestNode);
	const REGISTER_GROUP *psSrcGroup = RegAlloc_GetNodeGroup(psRegState, uSrcNode);
	// Stand-in: merging of two register-group chains member by member (a pair with both nodes grouped is left as a copy)
	if (psDestGroup != nullptr && psSrcGroup != nullptr) {
		return ZEL_FALSE;
	}
	// A bound destination keeps its register: the source goes into it.
	const ZEL_BOOL bDestBound = psDestGroup != nullptr && psDestGroup->psFixedReg != nullptr ? ZEL_TRUE : ZEL_FALSE;
	*puKept = bDestBound ? uDestNode : uSrcNode;
	*puAbsorbed = bDestBound ? uSrcNode : uDestNode;
	// An array element's register is fixed by its array's base.
	if (psDestGroup != nullptr || psSrcGroup != nullptr) {
		if (GetTempVecArrayIndex(psState, psDest->uNumber) != ZOR_UNDEF ||
		    GetTempVecArrayIndex(psState, psSrc->uNumber) != ZOR_UNDEF) {
			return ZEL_FALSE;
		}
	}
	if (!RegAlloc_CanMergeNodes(psRegState, uSrcNode, uDestNode)) {
		return ZEL_FALSE;
	}
	// Prefix and suffix at the pair both count the pair's member.
	const REGISTER_GROUP *psGroup = psDestGroup != nullptr ? psDestGroup : psSrcGroup;
	const ZEL_UINT64 uLength = psGroup != nullptr ? static_cast<ZEL_UINT64>(ChainLength(psGroup)) + 1 : 0;
	return uLength + 1 <= psRegState->uMaxGroupLength ? ZEL_TRUE : ZEL_FALSE;
}

// Every member of the chain keeps only the pools of uNode.
static void IntersectGroupPools(REGALLOC_STATE *psRegState, const REGISTER_GROUP *psGroup, ZEL_UINT32 uPools)
{
	for (const REGISTER_GROUP *psMember = psGroup->psHead; psMember != nullptr; psMember = psMember->psNext) {
		RegAlloc_Node(psRegState, RegAlloc_GroupNodeToNode(psRegState, psMember))->uPoolFlags &= uPools;
	}
}

// One node of the pair has a group: the merged node takes its place in the chain.
static void MergePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uKept, ZEL_UINT32 uAbsorbed)
{
	const ZEL_UINT32 uAbsorbedPools = RegAlloc_Node(psRegState, uAbsorbed)->uPoolFlags;
	REGISTER_GROUP *psAbsorbedGroup = RegAlloc_GetNodeGroup(psRegState, uAbsorbed);
	if (psAbsorbedGroup != nullptr) {
		ZOR_ASSERT(psAbsorbedGroup->psFixedReg == nullptr && RegAlloc_GetNodeGroup(psRegState, uKept) == nullptr);
		ARG sFrom = {};
		ARG sTo = {};
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uAbsorbed - psRegState->uTempStart, &sFrom);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uKept - psRegState->uTempStart, &sTo);
		if (ReplaceRegisterInGroup(psState, &sFrom, &sTo)) {
			psRegState->apsNodeGroup[uKept - psRegState->uTempStart] = FindRegisterGroup(psState, sTo.uNumber);
			psRegState->apsNodeGroup[uAbsorbed - psRegState->uTempStart] = nullptr;
		}
	}
	RenameNode(psState, psRegState, uKept, uAbsorbed);
	const REGISTER_GROUP *psKeptGroup = RegAlloc_GetNodeGroup(psRegState, uKept);
	if (psKeptGroup != nullptr) {
		IntersectGroupPools(psRegState, psKeptGroup, uAbsorbedPools);
	}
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
