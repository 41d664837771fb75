#include "opt/cse.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/fold_placement.h"
#include "cfg/inst_dominance.h"
#include "data/bit_utils.h"
#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/simplify.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"

namespace {

// Instructions in the CSE map carry INST_LOCAL0, so that an edit of one
// (whose key may change) first takes it out.
typedef struct CSE_CONTEXT_TAG {
	TREE_MAP *psMap;
} CSE_CONTEXT;

ZEL_INT32 CompareInstsForCSE(void *pvUserData, const void *pvElemA, const void *pvElemB)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvUserData);
	INST *const *ppsInst1 = static_cast<INST *const *>(pvElemA);
	INST *const *ppsInst2 = static_cast<INST *const *>(pvElemB);
	const INST *psInst1 = *ppsInst1;
	const INST *psInst2 = *ppsInst2;
	const ZEL_UINT32 uLabel1 = psInst1->psBlock->psOwner->psFunc->uLabel;
	const ZEL_UINT32 uLabel2 = psInst2->psBlock->psOwner->psFunc->uLabel;
	if (uLabel1 != uLabel2) {
		return uLabel1 < uLabel2 ? -1 : 1;
	}
	const ZEL_INT32 iCmp = CompareInstPtrs(psState, ppsInst1, ppsInst2);
	if (iCmp != 0) {
		return iCmp;
	}
	// Dropping one of two samples or source initialisations with different
	// predicates would run the other on sources that may be undefined.
	const INST_DESC *psDesc = &g_psInstDesc[psInst1->eOpcode];
	if ((psDesc->uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0U || (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0U) {
		return ComparePredicates(psInst1, psInst2);
	}
	return 0;
}

INST *MapFind(const CSE_CONTEXT *psCtx, INST *psInst)
{
	INST **ppsFound = static_cast<INST **>(TreeMapGet(psCtx->psMap, &psInst));
	return ppsFound != nullptr ? *ppsFound : nullptr;
}

void MapInsertIfAbsent(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psInst)
{
	if (psCtx == nullptr || MapFind(psCtx, psInst) != nullptr) {
		return;
	}
	TreeMapSet(psState, psCtx->psMap, &psInst);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
}

void MapRemove(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psInst)
{
	if (psCtx == nullptr || !GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	ZOR_ASSERT(MapFind(psCtx, psInst) == psInst);
	TreeMapRemove(psState, psCtx->psMap, &psInst, nullptr, nullptr);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_FALSE);
}

void ClearMapFlag(void *pvData, void *pvElem)
{
	(void)pvData;
	SetInstFlag(*static_cast<INST **>(pvElem), INST_LOCAL0, ZEL_FALSE);
}

CSE_CONTEXT CreateCSEMap(ZOR_STATE *psState)
{
	CSE_CONTEXT sCtx;
	sCtx.psMap = TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(INST *)), CompareInstsForCSE, psState);
	return sCtx;
}

void FreeCSEMap(ZOR_STATE *psState, CSE_CONTEXT *psCtx)
{
	TreeMapForEach(psCtx->psMap, ClearMapFlag, nullptr);
	TreeMapFree(psState, psCtx->psMap, nullptr, nullptr);
	psCtx->psMap = nullptr;
}

// The constant-calculation result written through psFixedReg is dropped.
void DropResultOfFixedReg(ZOR_STATE *psState, const FIXED_REG *psFixedReg)
{
	ZEL_BOOL bFound = ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sResultList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		if (psResult->eType == SAPROG_RESULT_TYPE_CALC && psResult->psOutFixedReg == psFixedReg) {
			DropConstCalcResult(psState, psResult);
			bFound = ZEL_TRUE;
			break;
		}
	}
	ZOR_ASSERT(bFound);
}

void ReplaceRegUses(ZOR_STATE *psState, CSE_CONTEXT *psCtx, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                    const ARG *psReplacement)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	if (psChain == nullptr) {
		return;
	}
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		USEDEF *psUse = UseDefFromTreeNode(sItr.psCurrent);
		if (UseDefIsDef(psUse->eType)) {
			continue;
		}
		if (psUse->eType == USE_TYPE_FIXEDREG && psUse->u.psFixedReg->eProgram == PROGRAM_SECONDARY) {
			DropResultOfFixedReg(psState, psUse->u.psFixedReg);
			continue;
		}
		INST *psUseInst = UseDefIsInstUseDef(psUse->eType) ? psUse->u.psInst : nullptr;
		const ZEL_BOOL bInMap = (psUseInst != nullptr && GetInstFlag(psUseInst, INST_LOCAL0)) ? ZEL_TRUE : ZEL_FALSE;
		if (bInMap) {
			MapRemove(psState, psCtx, psUseInst);
		}
		UseDefReplaceUse(psState, psUse, psReplacement);
		if (bInMap) {
			MapInsertIfAbsent(psState, psCtx, psUseInst);
		}
	}
}

void MergeDuplicate(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psRemove, INST *psRetain)
{
	if (psRetain->uDestCount < psRemove->uDestCount) {
		const ZEL_UINT32 uOld = psRetain->uDestCount;
		SetDestCount(psState, psRetain, psRemove->uDestCount);
		for (ZEL_UINT32 uDest = uOld; uDest < psRetain->uDestCount; uDest++) {
			SetDestUnused(psState, psRetain, uDest);
		}
	}
	for (ZEL_UINT32 uDest = 0; uDest < psRemove->uDestCount; uDest++) {
		const ARG *psDestToRemove = &psRemove->asDest[uDest];
		if (psDestToRemove->uType != ZOR_REGTYPE_TEMP && psDestToRemove->uType != ZOR_REGTYPE_PREDICATE) {
			ZOR_ASSERT(psDestToRemove->uType == ZOR_REGTYPE_UNUSEDDEST);
			continue;
		}
		const ARG *psDestToRetain = &psRetain->asDest[uDest];
		if (psDestToRetain->uType == ZOR_REGTYPE_UNUSEDDEST) {
			TransferDest(psState, psRetain, uDest, psRemove, uDest);
			continue;
		}
		ZOR_ASSERT(psDestToRemove->uType == psDestToRetain->uType);
		if (psRemove->abDestLive != nullptr && psRetain->abDestLive != nullptr && psRemove->abDestLive[uDest]) {
			psRetain->abDestLive[uDest] = ZEL_TRUE;
		}
		DwarfMergeDestDbgData(psState, psRetain, uDest, psRemove, uDest);
		const ARG sReplacement = *psDestToRetain;
		ReplaceRegUses(psState, psCtx, psDestToRemove->uType, psDestToRemove->uNumber, &sReplacement);
	}
}

ZEL_BOOL SkipForCSE(ZOR_STATE *psState, const INST *psInst)
{
	return (psInst->eOpcode == ICALL || psInst->eOpcode == IUNINIT || MemDepsIncludeOtherBufferTypes(psState, psInst) ||
	        IsInstReferencingNonSSAData(psState, psInst) ||
	        (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0U)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Negate, absolute, floor, component and clamp as one sortable key.
ZEL_UINT32 ModifierKey(const SRC_MOD *psMod)
{
	if (psMod == nullptr) {
		return 0;
	}
	return (psMod->bNegate ? 1U : 0U) | (psMod->bAbsolute ? 2U : 0U) | (psMod->bFlr ? 4U : 0U) |
	       (psMod->bClamp ? 8U : 0U) | (psMod->uComponent << 4);
}

ZEL_BOOL AcceptsModifierOf(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uTo, ZEL_UINT32 uFrom)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uFrom);
	if (psMod == nullptr) {
		return ZEL_TRUE;
	}
	return IsSourceModifierSupported(psState, psInst, uTo, psMod->bNegate, psMod->bAbsolute, psMod->bFlr,
	                                 psMod->uComponent);
}

// Commutative operands in one order, so a + b and b + a find each other.
void CanonicaliseOperandOrder(ZOR_STATE *psState, INST *psInst)
{
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) == 0U || GetArgumentCount(psInst) < 2U) {
		return;
	}
	if (!AcceptsModifierOf(psState, psInst, 0, 1) || !AcceptsModifierOf(psState, psInst, 1, 0)) {
		return;
	}
	const ZEL_INT32 iCmp = CompareArgs(&psInst->asArg[0], &psInst->asArg[1]);
	ZEL_BOOL bSwap = iCmp < 0 ? ZEL_TRUE : ZEL_FALSE;
	if (iCmp == 0) {
		const ZEL_UINT32 uKey0 = ModifierKey(GetSourceModifier(psState, psInst, 0));
		const ZEL_UINT32 uKey1 = ModifierKey(GetSourceModifier(psState, psInst, 1));
		bSwap = uKey0 < uKey1 ? ZEL_TRUE : ZEL_FALSE;
	}
	if (bSwap) {
		CommuteSrc01(psState, psInst);
	}
}

ZEL_BOOL IsRegDest(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_TEMP || psArg->uType == ZOR_REGTYPE_PREDICATE) ? ZEL_TRUE : ZEL_FALSE;
}

void CSEBlockInsts(ZOR_STATE *psState, CSE_CONTEXT *psCtx, CODEBLOCK *psBlock, CODEBLOCK *psHoistBlock)
{
	INST *psNext;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
		psNext = GetNextInst(psInst);
		if (SkipForCSE(psState, psInst)) {
			continue;
		}
		if (psInst->eOpcode == IPHI) {
			SimplifyIdenticalSources(psState, psInst);
			if ((psInst->eOpcode == IMOV || psInst->eOpcode == IMOVPRED) && psInst->uDestCount == 1U &&
			    IsRegDest(&psInst->asDest[0]) && GetArgumentCount(psInst) >= 1U &&
			    UseDefCanReplaceReg(psState, &psInst->asDest[0], &psInst->asArg[0])) {
				const ARG sDest = psInst->asDest[0];
				const ARG sSrc = psInst->asArg[0];
				ReplaceRegUses(psState, psCtx, sDest.uType, sDest.uNumber, &sSrc);
				DwarfFreeInstDbgData(psState, psInst);
				RemoveAndFreeInst(psState, psInst);
				continue;
			}
			if (SkipForCSE(psState, psInst)) {
				continue;
			}
		}
		CanonicaliseOperandOrder(psState, psInst);
		INST *psRetain = MapFind(psCtx, psInst);
		if (psRetain == nullptr) {
			MapInsertIfAbsent(psState, psCtx, psInst);
			continue;
		}
		// Its key may change below: out of the map while it is edited.
		MapRemove(psState, psCtx, psRetain);
		if (!EqualPredicates(psRetain, psInst)) {
			ClearPredicate(psState, psRetain);
		}
		if (GetInstFlag(psInst, INST_PRECISE0)) {
			SetInstFlag(psRetain, INST_PRECISE0, ZEL_TRUE);
		}
		if (GetInstFlag(psInst, INST_PRECISE1) && !GetInstFlag(psRetain, INST_PRECISE1)) {
			SetInstFlag(psRetain, INST_PRECISE1, ZEL_TRUE);
			psState->uFlags2 |= ZOR_FLAGS2_PRECISE1_USED;
		}
		MergeDuplicate(psState, psCtx, psInst, psRetain);
		if (psHoistBlock != nullptr) {
			RemoveInst(psState, psRetain->psBlock, psRetain);
			AppendInst(psState, psHoistBlock, psRetain);
		}
		MapInsertIfAbsent(psState, psCtx, psRetain);
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
	}
}

void RemoveBlockFromMap(ZOR_STATE *psState, CSE_CONTEXT *psCtx, CODEBLOCK *psBlock)
{
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		MapRemove(psState, psCtx, psInst);
	}
}

typedef struct DOM_WALK_ITEM_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uNextChild;
} DOM_WALK_ITEM;

// Each block is value-numbered against the blocks that dominate it; a block
// leaves the map with its subtree.
void CSEDominatorWalk(ZOR_STATE *psState, CSE_CONTEXT *psCtx, FUNC *psFunc)
{
	CFG *psCfg = &psFunc->sCfg;
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_WALK_ITEM)));
	DOM_WALK_ITEM sRoot = {psCfg->psEntry, 0};
	CSEBlockInsts(psState, psCtx, psCfg->psEntry, nullptr);
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		DOM_WALK_ITEM *psTop = static_cast<DOM_WALK_ITEM *>(ZorStackTop(psStack));
		ZOR_ASSERT(psTop != NULL);
		CODEBLOCK *psBlock = psTop->psBlock;
		if (psTop->uNextChild < psBlock->sDomNode.uNumChildren) {
			CODEBLOCK *psChild = psBlock->sDomNode.apsChildren[psTop->uNextChild++];
			CSEBlockInsts(psState, psCtx, psChild, nullptr);
			DOM_WALK_ITEM sItem = {psChild, 0};
			ZorStackPush(psState, psStack, &sItem);
			continue;
		}
		RemoveBlockFromMap(psState, psCtx, psBlock);
		ZorStackPop(psState, psStack);
	}
	ZorStackDelete(psState, psStack);
}

// What both arms of a two-way branch compute moves into the branch block.
void CSEBranchArms(ZOR_STATE *psState, FUNC *psFunc)
{
	CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (psBlock->eType != CBTYPE_COND || psBlock->uNumSuccs != 2U) {
			continue;
		}
		CODEBLOCK *psFirst = psBlock->asSuccs[0].psDest;
		CODEBLOCK *psSecond = psBlock->asSuccs[1].psDest;
		if (psFirst == psSecond || psFirst->uNumPreds != 1U || psSecond->uNumPreds != 1U) {
			continue;
		}
		CSE_CONTEXT sCtx = CreateCSEMap(psState);
		CSEBlockInsts(psState, &sCtx, psFirst, psBlock);
		CSEBlockInsts(psState, &sCtx, psSecond, psBlock);
		FreeCSEMap(psState, &sCtx);
	}
}

typedef struct WIDE_NARROW_PAIR_TAG {
	IOPCODE eWide;
	IOPCODE eNarrow;
} WIDE_NARROW_PAIR;

const WIDE_NARROW_PAIR g_asWideNarrowPairs[] = {
    {IADD64, IUADD32}, {IUADD6432, IUADD32}, {ISADD6432, IIADD32}, {ISMADD64, IIMAD32}, {IUMADD64, IUMAD32},
};

ZEL_BOOL IsWideMulAdd(IOPCODE eOpcode)
{
	return (eOpcode == ISMADD64 || eOpcode == IUMADD64) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether psNarrow computes the low word of psWide.
ZEL_BOOL ComputesLowWord(ZOR_STATE *psState, const INST *psWide, const INST *psNarrow)
{
	if (IsWideMulAdd(psWide->eOpcode)) {
		ZOR_ASSERT((psWide->eOpcode == IUMADD64 && psNarrow->eOpcode == IUMAD32) ||
		           (psWide->eOpcode == ISMADD64 && psNarrow->eOpcode == IIMAD32));
		const ZEL_BOOL bProduct = ((EqualSrcAndModifier(psState, psWide, 0, psNarrow, 0) &&
		                            EqualSrcAndModifier(psState, psWide, 1, psNarrow, 1)) ||
		                           (EqualSrcAndModifier(psState, psWide, 0, psNarrow, 1) &&
		                            EqualSrcAndModifier(psState, psWide, 1, psNarrow, 0)))
		                              ? ZEL_TRUE
		                              : ZEL_FALSE;
		return (bProduct && EqualSrcAndModifier(psState, psWide, 2, psNarrow, 2)) ? ZEL_TRUE : ZEL_FALSE;
	}
	return ((EqualSrcAndModifier(psState, psWide, 0, psNarrow, 0) &&
	         EqualSrcAndModifier(psState, psWide, 2, psNarrow, 1)) ||
	        (EqualSrcAndModifier(psState, psWide, 0, psNarrow, 1) &&
	         EqualSrcAndModifier(psState, psWide, 2, psNarrow, 0)))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// A narrow instruction reading psReg that computes psWide's low word, or NULL.
INST *FindNarrowHalf(ZOR_STATE *psState, INST *psWide, IOPCODE eNarrow, const ARG *psReg)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psReg->uType, psReg->uNumber);
	if (psChain == nullptr) {
		return nullptr;
	}
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		const USEDEF *psUse = UseDefFromTreeNode(sItr.psCurrent);
		if (psUse->eType != USE_TYPE_SRC) {
			continue;
		}
		INST *psNarrow = psUse->u.psInst;
		if (psNarrow == psWide || psNarrow->eOpcode != eNarrow || !CanShareInstResult(psState, psWide, psNarrow) ||
		    Int32ModUsesSecondDest(psState, psNarrow) || !ComputesLowWord(psState, psWide, psNarrow)) {
			continue;
		}
		return psNarrow;
	}
	return nullptr;
}

void CombineWideInst(ZOR_STATE *psState, INST *psWide, IOPCODE eNarrow)
{
	if (IsInstReferencingNonSSAData(psState, psWide)) {
		return;
	}
	const ZEL_BOOL bMulAdd = IsWideMulAdd(psWide->eOpcode);
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psWide); uArg++) {
		// Sources 1 and 3 of the additions and 3 of the multiply-adds are high words.
		if (uArg == 3U || (!bMulAdd && uArg == 1U)) {
			continue;
		}
		const ARG sReg = psWide->asArg[uArg];
		if (sReg.uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		INST *psNarrow;
		while ((psNarrow = FindNarrowHalf(psState, psWide, eNarrow, &sReg)) != nullptr) {
			if (!InstDominates(psState, psWide, psNarrow)) {
				const FOLD_MODE eMode = GetInstFoldMode(psState, psNarrow, psWide);
				if (eMode == FOLD_MODE_NONE) {
					break;
				}
				if (eMode == FOLD_MODE_SECOND_BACKWARD) {
					RemoveInst(psState, psWide->psBlock, psWide);
					InsertInstBefore(psState, psNarrow->psBlock, psWide, psNarrow);
				}
			}
			MergeDuplicate(psState, nullptr, psNarrow, psWide);
			DwarfFreeInstDbgData(psState, psNarrow);
			RemoveAndFreeInst(psState, psNarrow);
		}
	}
}

} // namespace

ZEL_BOOL EqualSrcAndModifier(ZOR_STATE *psState, const INST *psInst1, ZEL_UINT32 uArg1, const INST *psInst2,
                             ZEL_UINT32 uArg2)
{
	if (uArg1 >= GetArgumentCount(psInst1) || uArg2 >= GetArgumentCount(psInst2)) {
		return ZEL_FALSE;
	}
	return EqualSrcsAndModifiers(psState, psInst1, uArg1, psInst2, uArg2);
}

ZEL_BOOL CanShareInstResult(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	if (!EqualPredicates(psInst1, psInst2) || psInst1->psBlock != psInst2->psBlock ||
	    GetDestModFlag(psState, psInst1) || GetDestModFlag(psState, psInst2) ||
	    IsInstReferencingNonSSAData(psState, psInst1) || IsInstReferencingNonSSAData(psState, psInst2)) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uDests = psInst1->uDestCount < psInst2->uDestCount ? psInst1->uDestCount : psInst2->uDestCount;
	for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
		if (psInst1->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST ||
		    psInst2->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		const ARG *psOld1 = psInst1->apsOldDest[uDest];
		const ARG *psOld2 = psInst2->apsOldDest[uDest];
		if ((psOld1 == nullptr) != (psOld2 == nullptr) || (psOld1 != nullptr && !EqualArgs(psOld1, psOld2))) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

void MergeDuplicateInst(ZOR_STATE *psState, INST *psInstToRemove, INST *psInstToRetain)
{
	MergeDuplicate(psState, nullptr, psInstToRemove, psInstToRetain);
}

void ReplaceRegUsesForCSE(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, const ARG *psReplacement)
{
	ReplaceRegUses(psState, nullptr, uType, uNumber, psReplacement);
}

void CombineMAD64Halves(ZOR_STATE *psState)
{
	for (const WIDE_NARROW_PAIR &sPair : g_asWideNarrowPairs) {
		LIST_ITERATOR sItr;
		for (InstListItrInit(psState, sPair.eWide, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				CombineWideInst(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent), sPair.eNarrow);
			}
		}
		ListItr_Finish(&sItr);
	}
}

void EliminateCommonSubexpressions(ZOR_STATE *psState)
{
	CleanupAllCfgs(psState);
	CSE_CONTEXT sCtx = CreateCSEMap(psState);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		CSEDominatorWalk(psState, &sCtx, FUNC_FROM_LIST_ENTRY(psEntry));
	}
	FreeCSEMap(psState, &sCtx);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		CSEBranchArms(psState, FUNC_FROM_LIST_ENTRY(psEntry));
	}
	CombineMAD64Halves(psState);
}
