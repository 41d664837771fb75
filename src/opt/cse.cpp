/*
 * Removes repeated work: an instruction that computes what another already holds is deleted, and
 * its readers are pointed at the one that stays. EliminateCommonSubexpressions runs the stages in
 * order: a dominator-tree walk per function, with the parameters of called subroutines merged
 * around it, then the two arms of branches, wide and narrow arithmetic pairs, and feedback
 * instructions. Block matching goes through a hash set keyed by instruction content, so a stored
 * instruction leaves the set before an edit and returns after it. MergeDuplicate hands over
 * results both for that matching and for the wide pairs, and the stages that work without the set
 * pass a null context.
 */
#include "opt/cse.h"

#include <cstdint>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/fold_placement.h"
#include "cfg/inst_dominance.h"
#include "cfg/move_elim.h"
#include "data/bit_utils.h"
#include "data/sort.h"
#include "data/stack.h"
#include "data/hash_set.h"
#include "data/tree_map.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/int_const.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/simplify.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "ir/weak_ref.h"

namespace {

// Instructions in the CSE map carry INST_LOCAL0, so that an edit of one
// (whose key may change) first takes it out.
typedef struct CSE_CONTEXT_TAG {
	// Holds pointers to instructions that stay owned by their blocks, at most one for each group
	// that compares equal.
	HASH_SET sMap;
} CSE_CONTEXT;

// Total order whose zero means one instruction can stand in for the other. The function label
// comes first because one map serves the walks of all functions, and a register number means
// nothing across them.
ZEL_INT32 CompareInstsForCSE(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	const ZEL_UINT32 uLabel1 = psInst1->psBlock->psOwner->psFunc->uLabel;
	const ZEL_UINT32 uLabel2 = psInst2->psBlock->psOwner->psFunc->uLabel;
	if (uLabel1 != uLabel2) {
		return uLabel1 < uLabel2 ? -1 : 1;
	}
	// CompareInstPtrs takes the addresses of two INST pointers, so the pair is put in an array;
	// const is cast away only to fit that signature.
	INST *apsInsts[2] = {const_cast<INST *>(psInst1), const_cast<INST *>(psInst2)};
	const ZEL_INT32 iCmp = CompareInstPtrs(psState, &apsInsts[0], &apsInsts[1]);
	if (iCmp != 0) {
		return iCmp;
	}
	// Dropping one of two samples or source initialisations with different
	// predicates would run the other on sources that may be undefined.
	const INST_DESC *psDesc = &g_psInstDesc[psInst1->eOpcode];
	if ((psDesc->uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0U || (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0U) {
		return ComparePredicates(psInst1, psInst2);
	}
	// For other opcodes a difference in predicates is not tested here. CSEBlockInsts makes up for
	// it by clearing the predicate of the instruction it keeps.
	return 0;
}

ZEL_BOOL EqualForCSE(void *pvUserData, const void *pvStored, const void *pvKey)
{
	return CompareInstsForCSE(static_cast<ZOR_STATE *>(pvUserData), static_cast<const INST *>(pvStored),
	                          static_cast<const INST *>(pvKey)) == 0
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Reads only what every pair equal under CompareInstsForCSE shares: the
// function, the opcode and the arguments.
ZEL_UINT32 HashInstForCSE(const INST *psInst)
{
	// Predicates stay out of the hash because two instructions that differ in them may still
	// compare equal, and equal elements must hash alike. Leaving out source modifiers only costs
	// collisions, which the comparison sorts out.
	ZEL_UINT32 uHash = HashCombine(psInst->psBlock->psOwner->psFunc->uLabel, static_cast<ZEL_UINT32>(psInst->eOpcode));
	uHash = HashCombine(uHash, psInst->uArgumentCount);
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		uHash = HashCombine(uHash, psArg->uType);
		uHash = HashCombine(uHash, psArg->uNumber);
		uHash = HashCombine(uHash, psArg->uArrayOffset);
	}
	return uHash;
}

// Returns the equal instruction already in the map, or NULL when psInst went in.
INST *MapInsertIfAbsent(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psInst)
{
	// Without a map nothing is stored and the flag stays clear, so callers that work outside the
	// block walk can share the same code.
	if (psCtx == nullptr) {
		return nullptr;
	}
	INST *psFound = static_cast<INST *>(HashSetInsert(psState, &psCtx->sMap, HashInstForCSE(psInst), psInst));
	if (psFound == nullptr) {
		SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
	}
	return psFound;
}

// Takes an instruction out of the map. It must run before the operands change, since the hash is
// computed again from what the instruction holds now and an edited one would be looked up in the
// wrong place.
void MapRemove(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psInst)
{
	// The flag decides, not a lookup: the set matches by content, so searching for an instruction
	// that was never stored could hit an equal one that was.
	if (psCtx == nullptr || !GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	const ZEL_BOOL bRemoved = HashSetRemove(&psCtx->sMap, HashInstForCSE(psInst), psInst);
	ZOR_ASSERT(bRemoved);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_FALSE);
}

void ClearMapFlag(void *pvData, void *pvElem)
{
	(void)pvData;
	SetInstFlag(static_cast<INST *>(pvElem), INST_LOCAL0, ZEL_FALSE);
}

CSE_CONTEXT CreateCSEMap(ZOR_STATE *psState)
{
	CSE_CONTEXT sCtx;
	HashSetInit(&sCtx.sMap, EqualForCSE, psState);
	return sCtx;
}

// Clears the flag on whatever is still stored before the set goes away. A flag left behind would
// make MapRemove look for the instruction in a later map that does not hold it, and its assertion
// would fail.
void FreeCSEMap(ZOR_STATE *psState, CSE_CONTEXT *psCtx)
{
	HashSetForEach(&psCtx->sMap, ClearMapFlag, nullptr);
	HashSetFree(psState, &psCtx->sMap);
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
			// Stops at the first match, so the loop does not step on from an entry that was just
			// dropped.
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
		// The chain lists the definition along with the uses; only the uses are redirected.
		if (UseDefIsDef(psUse->eType)) {
			continue;
		}
		// A fixed register of the secondary program is not rewritten to the replacement. The
		// constant-calculation result behind it is dropped instead.
		if (psUse->eType == USE_TYPE_FIXEDREG && psUse->u.psFixedReg->eProgram == PROGRAM_SECONDARY) {
			DropResultOfFixedReg(psState, psUse->u.psFixedReg);
			continue;
		}
		INST *psUseInst = UseDefIsInstUseDef(psUse->eType) ? psUse->u.psInst : nullptr;
		// Remembered before the removal clears the flag, so that only instructions that were in
		// the map go back in.
		const ZEL_BOOL bInMap = (psUseInst != nullptr && GetInstFlag(psUseInst, INST_LOCAL0)) ? ZEL_TRUE : ZEL_FALSE;
		if (bInMap) {
			MapRemove(psState, psCtx, psUseInst);
		}
		UseDefReplaceUse(psState, psUse, psReplacement);
		// With its new operand the user may now equal another stored instruction. Then it stays
		// out with the flag clear, and it is not merged at this point.
		if (bInMap) {
			MapInsertIfAbsent(psState, psCtx, psUseInst);
		}
	}
}

// Gives each register result of psRemove to psRetain, by index. It does not delete psRemove: the
// callers free it afterwards, once nothing reads its results. A caller whose psRetain is in the
// map takes it out first, as its destinations change here.
void MergeDuplicate(ZOR_STATE *psState, CSE_CONTEXT *psCtx, INST *psRemove, INST *psRetain)
{
	if (psRetain->uDestCount < psRemove->uDestCount) {
		const ZEL_UINT32 uOld = psRetain->uDestCount;
		SetDestCount(psState, psRetain, psRemove->uDestCount);
		// The added destinations start out unused, so the loop below fills them by transfer. With
		// one result on psRetain and two on psRemove, destination 1 is added as unused and then
		// takes over the register of psRemove.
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
		// psRetain does not write this result yet, so it takes over the register itself and the
		// readers need no change.
		if (psDestToRetain->uType == ZOR_REGTYPE_UNUSEDDEST) {
			TransferDest(psState, psRetain, uDest, psRemove, uDest);
			continue;
		}
		ZOR_ASSERT(psDestToRemove->uType == psDestToRetain->uType);
		// The surviving register now serves the readers of both, so it is live if either was.
		if (psRemove->abDestLive != nullptr && psRetain->abDestLive != nullptr && psRemove->abDestLive[uDest]) {
			psRetain->abDestLive[uDest] = ZEL_TRUE;
		}
		DwarfMergeDestDbgData(psState, psRetain, uDest, psRemove, uDest);
		const ARG sReplacement = *psDestToRetain;
		ReplaceRegUses(psState, psCtx, psDestToRemove->uType, psDestToRemove->uNumber, &sReplacement);
	}
}

// Instructions that must not be matched by content. Calls and side effects have to happen as often
// as written, and a register outside SSA form can hold different values at two places that name
// it.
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
	// No modifier gives the same key as one with no flag set and component 0.
	if (psMod == nullptr) {
		return 0;
	}
	// The flags take bits 0 to 3 and the component starts at bit 4. Negate and absolute on
	// component 2 give 1 + 2 + 32 = 35.
	return (psMod->bNegate ? 1U : 0U) | (psMod->bAbsolute ? 2U : 0U) | (psMod->bFlr ? 4U : 0U) |
	       (psMod->bClamp ? 8U : 0U) | (psMod->uComponent << 4);
}

// Whether source uTo could carry the modifier that source uFrom has now. A source without one fits
// in either place.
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
	// A swap moves both modifiers, so each source must accept the other's. If one cannot, the
	// order stays as written and a mirrored twin may go unmatched.
	if (!AcceptsModifierOf(psState, psInst, 0, 1) || !AcceptsModifierOf(psState, psInst, 1, 0)) {
		return;
	}
	// The operand that compares greater goes first. This has to be settled before the map lookup,
	// because the hash and the comparison both depend on operand order.
	const ZEL_INT32 iCmp = CompareArgs(&psInst->asArg[0], &psInst->asArg[1]);
	ZEL_BOOL bSwap = iCmp < 0 ? ZEL_TRUE : ZEL_FALSE;
	if (iCmp == 0) {
		// The same register on both sides is ordered by modifier, larger key first: a + (-a) has
		// keys 0 and 1 and is swapped, (-a) + a has 1 and 0 and stays, so both end up alike.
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

// Matches the instructions of one block against the map, in order, and adds those that find no
// equal. Working top down matters: once a duplicate is merged, its readers further down name the
// retained register and can match in turn. With a null psHoistBlock the retained instruction stays
// where it is; otherwise it moves to the end of that block.
void CSEBlockInsts(ZOR_STATE *psState, CSE_CONTEXT *psCtx, CODEBLOCK *psBlock, CODEBLOCK *psHoistBlock)
{
	INST *psNext;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
		// Read first, because psInst may be freed before the loop comes round.
		psNext = GetNextInst(psInst);
		if (SkipForCSE(psState, psInst)) {
			continue;
		}
		if (psInst->eOpcode == IPHI) {
			// A phi whose sources agree can turn into a move here. The move is then dissolved by
			// pointing the readers of its destination straight at its source, provided the use-def
			// check allows the replacement.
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
			// The simplification may have changed the opcode or the operands, so the earlier
			// answer no longer counts.
			if (SkipForCSE(psState, psInst)) {
				continue;
			}
		}
		CanonicaliseOperandOrder(psState, psInst);
		INST *psRetain = MapInsertIfAbsent(psState, psCtx, psInst);
		if (psRetain == nullptr) {
			continue;
		}
		// Its key may change below: out of the map while it is edited.
		MapRemove(psState, psCtx, psRetain);
		// The two ran under different conditions, and the one that stays must deliver its result
		// wherever either was needed, so it now runs unconditionally.
		if (!EqualPredicates(psRetain, psInst)) {
			ClearPredicate(psState, psRetain);
		}
		// The precision flags are joined: the survivor must satisfy readers of both, so a flag set
		// on either one is kept.
		if (GetInstFlag(psInst, INST_PRECISE0)) {
			SetInstFlag(psRetain, INST_PRECISE0, ZEL_TRUE);
		}
		if (GetInstFlag(psInst, INST_PRECISE1) && !GetInstFlag(psRetain, INST_PRECISE1)) {
			SetInstFlag(psRetain, INST_PRECISE1, ZEL_TRUE);
			psState->uFlags2 |= ZOR_FLAGS2_PRECISE1_USED;
		}
		MergeDuplicate(psState, psCtx, psInst, psRetain);
		// When the arms of a branch are matched, neither arm runs before the other. Only the
		// branch block comes before the readers in both, so the retained instruction has to go
		// there.
		if (psHoistBlock != nullptr) {
			RemoveInst(psState, psRetain->psBlock, psRetain);
			AppendInst(psState, psHoistBlock, psRetain);
		}
		// Back under its current content, so that a third copy further on finds it as well.
		MapInsertIfAbsent(psState, psCtx, psRetain);
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
	}
}

// Instructions that were skipped or never stored carry no flag, and MapRemove passes over them.
void RemoveBlockFromMap(ZOR_STATE *psState, CSE_CONTEXT *psCtx, CODEBLOCK *psBlock)
{
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		MapRemove(psState, psCtx, psInst);
	}
}

// One level of the walk down the dominator tree, kept on an explicit stack in place of recursion.
// uNextChild is the index of the child to visit when this level is on top again.
typedef struct DOM_WALK_ITEM_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uNextChild;
} DOM_WALK_ITEM;

// Each block is value-numbered against the blocks that dominate it; a block
// leaves the map with its subtree.
void CSEDominatorWalk(ZOR_STATE *psState, CSE_CONTEXT *psCtx, FUNC *psFunc)
{
	CFG *psCfg = &psFunc->sCfg;
	// The walk reads the dominator tree directly, so a stale one is rebuilt first.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_WALK_ITEM)));
	DOM_WALK_ITEM sRoot = {psCfg->psEntry, 0};
	// A block is processed before it is pushed. Being on the stack therefore means that its
	// instructions are already available to the blocks below it.
	CSEBlockInsts(psState, psCtx, psCfg->psEntry, nullptr);
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		DOM_WALK_ITEM *psTop = static_cast<DOM_WALK_ITEM *>(ZorStackTop(psStack));
		ZOR_ASSERT(psTop != NULL);
		CODEBLOCK *psBlock = psTop->psBlock;
		if (psTop->uNextChild < psBlock->sDomNode.uNumChildren) {
			// The index advances in the stacked item before the child goes on top, so the parent
			// resumes with the next child once this one is popped.
			CODEBLOCK *psChild = psBlock->sDomNode.apsChildren[psTop->uNextChild++];
			CSEBlockInsts(psState, psCtx, psChild, nullptr);
			DOM_WALK_ITEM sItem = {psChild, 0};
			ZorStackPush(psState, psStack, &sItem);
			continue;
		}
		// All children are done, so the block's instructions go. If A dominates the siblings B and
		// C, B has left the map before C is processed, and C matches only against A; a value from
		// B might not have been computed on the way to C.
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
		// Each arm must be entered from this branch alone. With another way in, code moved up to
		// the branch block would be missing on that path. Two edges to the same block leave no
		// separate arms to compare.
		if (psFirst == psSecond || psFirst->uNumPreds != 1U || psSecond->uNumPreds != 1U) {
			continue;
		}
		// A new map for each branch keeps matches within its two arms. The first call fills it and
		// the second finds the repeats.
		CSE_CONTEXT sCtx = CreateCSEMap(psState);
		CSEBlockInsts(psState, &sCtx, psFirst, psBlock);
		CSEBlockInsts(psState, &sCtx, psSecond, psBlock);
		FreeCSEMap(psState, &sCtx);
	}
}

// A 64-bit operation and the 32-bit one that can give its low word. The pairing works because
// carries only travel upwards: the high words of the sources cannot affect the low word of the
// result.
typedef struct WIDE_NARROW_PAIR_TAG {
	IOPCODE eWide;
	IOPCODE eNarrow;
} WIDE_NARROW_PAIR;

const WIDE_NARROW_PAIR g_asWideNarrowPairs[] = {
    {IADD64, IUADD32}, {IUADD6432, IUADD32}, {ISADD6432, IIADD32}, {ISMADD64, IIMAD32}, {IUMADD64, IUMAD32},
};

// Separates the two source layouts. The multiply-adds have the factors in 0 and 1 and the addend
// in 2 and 3; the additions have their low words in 0 and 2.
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
		// The factors may come in either order, but the addend has its own slot and is compared
		// there.
		const ZEL_BOOL bProduct = ((EqualSrcAndModifier(psState, psWide, 0, psNarrow, 0) &&
		                            EqualSrcAndModifier(psState, psWide, 1, psNarrow, 1)) ||
		                           (EqualSrcAndModifier(psState, psWide, 0, psNarrow, 1) &&
		                            EqualSrcAndModifier(psState, psWide, 1, psNarrow, 0)))
		                              ? ZEL_TRUE
		                              : ZEL_FALSE;
		return (bProduct && EqualSrcAndModifier(psState, psWide, 2, psNarrow, 2)) ? ZEL_TRUE : ZEL_FALSE;
	}
	// Low words sit in sources 0 and 2 of the wide addition and in 0 and 1 of the narrow one,
	// again in either order. A wide addition with lo, hi and x in its first sources matches both
	// lo + x and x + lo.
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
	// A matching narrow instruction has to read the same low word, so going through the readers of
	// that register finds it without a search of the block.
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
		// MergeDuplicate pairs results by index, and the second result of the wide instruction is
		// its high word. A narrow instruction that uses a second result of its own therefore
		// cannot be merged.
		if (psNarrow == psWide || psNarrow->eOpcode != eNarrow || !CanShareInstResult(psState, psWide, psNarrow) ||
		    Int32ModUsesSecondDest(psState, psNarrow) || !ComputesLowWord(psState, psWide, psNarrow)) {
			continue;
		}
		return psNarrow;
	}
	return nullptr;
}

// Folds narrow instructions into psWide, whose first result already is their value. Each low-word
// source held in a temporary is tried in turn, as a match may share a register with one source and
// an immediate with another.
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
		// The search starts afresh after each merge, because the merged instruction is gone from
		// the chain that was being walked.
		while ((psNarrow = FindNarrowHalf(psState, psWide, eNarrow, &sReg)) != nullptr) {
			// Readers of the narrow result will read psWide, so psWide has to come first. If it
			// does not, the fold mode says whether it can be moved up to just before the narrow
			// instruction.
			if (!InstDominates(psState, psWide, psNarrow)) {
				const FOLD_MODE eMode = GetInstFoldMode(psState, psNarrow, psWide);
				if (eMode == FOLD_MODE_NONE) {
					// The next search would return the same instruction again, so this source is
					// given up and the loop goes on to the next.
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

// X = (c + z) * k + base and N = z * k + base, with c and k constants:
// X becomes N + k * c. Only where signed overflow is undefined (OpenCL), as
// c + z may wrap in 32 bits where N's form does not.
void ReuseOffsetWideAdd(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == ISADD6432 || psInst->eOpcode == ISMADD64);
	const ZEL_BOOL bMulAdd = psInst->eOpcode == ISMADD64 ? ZEL_TRUE : ZEL_FALSE;
	// The addition has the wide base in sources 0 and 1 and the narrow term in 2. The multiply-add
	// has k in 0, the narrow term in 1 and the base in 2 and 3.
	const ZEL_UINT32 uNarrowSlot = bMulAdd ? 1U : 2U;
	const ZEL_UINT32 uWideSlot = bMulAdd ? 2U : 0U;
	// The plain addition is handled as the case k = 1.
	ZEL_INT64 iFactor = 1;
	if (bMulAdd && !GetIntConstantSource(psState, psInst, 0, ZEL_TRUE, 32U, &iFactor)) {
		return;
	}
	// A modifier would apply to the whole of c + z, and the constant could no longer be split off
	// as it stands.
	if (HasAnySourceModifier(psState, psInst, uNarrowSlot)) {
		return;
	}
	INST *psOffsetAdd = UseDefGetDefInstOfSrc(psState, psInst, uNarrowSlot, nullptr);
	ZEL_INT64 iOffset;
	if (psOffsetAdd == nullptr || psOffsetAdd->eOpcode != IIADD32 || psOffsetAdd->asArg[1].uType != ZOR_REGTYPE_TEMP ||
	    !EqualArgs(&psOffsetAdd->asDest[0], &psInst->asArg[uNarrowSlot]) ||
	    !GetIntConstantSource(psState, psOffsetAdd, 0, ZEL_TRUE, 32U, &iOffset)) {
		return;
	}
	// The new offset has to fit a signed 32-bit immediate. With c = 4 and k = 8 it is 32; with c =
	// 0x40000000 and k = 4 it is 2^32, and the instruction is left alone.
	const ZEL_INT64 iScaled = iFactor * static_cast<ZEL_INT64>(static_cast<ZEL_INT32>(iOffset));
	if (iScaled < INT32_MIN || iScaled > INT32_MAX) {
		return;
	}
	const ARG sZ = psOffsetAdd->asArg[1];
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, sZ.uType, sZ.uNumber);
	if (psChain == nullptr) {
		return;
	}
	INST *psShared = nullptr;
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr && psShared == nullptr; TreeMapNext(&sItr)) {
		const USEDEF *psUse = UseDefFromTreeNode(sItr.psCurrent);
		// z must sit in the very slot where psInst reads c + z, otherwise the other instruction
		// computes something else.
		if (psUse->eType != USE_TYPE_SRC || psUse->uLocation != uNarrowSlot) {
			continue;
		}
		INST *psOther = psUse->u.psInst;
		// Everything apart from the narrow term has to agree: opcode, both words of the base and,
		// for the multiply-add, k.
		if (psOther == psInst || psOther->eOpcode != psInst->eOpcode || !CanShareInstResult(psState, psOther, psInst) ||
		    !EqualSrcAndModifier(psState, psOther, uWideSlot, psInst, uWideSlot) ||
		    !EqualSrcAndModifier(psState, psOther, uWideSlot + 1U, psInst, uWideSlot + 1U) ||
		    (bMulAdd && !EqualSrcAndModifier(psState, psOther, 0, psInst, 0))) {
			continue;
		}
		psShared = psOther;
	}
	if (psShared == nullptr) {
		return;
	}
	// psInst is about to read both results of the shared instruction, which must therefore run
	// before it.
	MoveInstToDominate(psState, psShared, psInst);
	ZOR_ASSERT(psShared->uDestCount == 2);
	for (ZEL_UINT32 uDest = 0; uDest < 2U; uDest++) {
		// A half that nobody read so far has no register. It gets a new temporary, since the base
		// of psInst needs both words.
		if (psShared->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			const ARG sNew = MakeNewTempArg(psState);
			SetDestFromArg(psState, psShared, uDest, &sNew);
			if (psShared->abDestLive != nullptr) {
				psShared->abDestLive[uDest] = ZEL_TRUE;
			}
		}
	}
	// The shared result replaces the base word by word. The modifiers on these slots belonged to
	// the old base and would alter the new one.
	for (ZEL_UINT32 uHalf = 0; uHalf < 2U; uHalf++) {
		SetSrcFromArg(psState, psInst, uWideSlot + uHalf, &psShared->asDest[uHalf]);
		ResetSourceModifier(psState, psInst, uWideSlot + uHalf);
	}
	// For c = 4 and k = 8 the multiply-add becomes 32 * 1 + N: the scaled offset takes the place
	// of k, and the factor 1 that of c + z. The plain addition just gets the offset as its narrow
	// term.
	if (bMulAdd) {
		SetSrcToImmediate(psState, psInst, 0, static_cast<ZEL_UINT32>(iScaled));
		SetSrcToImmediate(psState, psInst, 1, 1U);
	} else {
		SetSrcToImmediate(psState, psInst, 2, static_cast<ZEL_UINT32>(iScaled));
	}
}

void ReuseOffsetWideAdds(ZOR_STATE *psState)
{
	static const IOPCODE s_aeOpcodes[] = {ISADD6432, ISMADD64};
	for (IOPCODE eOpcode : s_aeOpcodes) {
		LIST_ITERATOR sItr;
		for (InstListItrInit(psState, eOpcode, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				ReuseOffsetWideAdd(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
			}
		}
		ListItr_Finish(&sItr);
	}
}

ZEL_BOOL IsRegParam(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_TEMP || psArg->uType == ZOR_REGTYPE_PREDICATE) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether every call of the function is an ICALL with the function's input
// and output counts.
ZEL_BOOL CallSitesMatch(const FUNC *psFunc)
{
	// Parameters are compared and removed by index at each call, so one call with other counts or
	// another target rules the function out. An empty list passes, and the caller checks for that
	// case separately.
	for (const INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
		if (psCall->eOpcode != ICALL || psCall->u.psCall->psTarget != psFunc ||
		    GetArgumentCount(psCall) != psFunc->sIn.uCount || psCall->uDestCount != psFunc->sOut.uCount) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// What the sort callback needs to turn a parameter index into its key.
typedef struct PARAM_SORT_CTX_TAG {
	const FUNC *psFunc;
	ZEL_BOOL bInputs;
} PARAM_SORT_CTX;

// Inputs are keyed by their register type and what every call passes for
// them, outputs by their register: equal keys are duplicates.
int CompareParamKeys(const PARAM_SORT_CTX *psCtx, ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	const FUNC_PARAMS *psParams = psCtx->bInputs ? &psCtx->psFunc->sIn : &psCtx->psFunc->sOut;
	const ARG *psArgA = &psParams->asArray[uA];
	const ARG *psArgB = &psParams->asArray[uB];
	if (!psCtx->bInputs) {
		return CompareArgs(psArgA, psArgB);
	}
	// The register type counts even when the calls pass the same value, since one parameter has to
	// be able to replace the other in its readers.
	if (psArgA->uType != psArgB->uType) {
		return psArgA->uType < psArgB->uType ? -1 : 1;
	}
	// The first call that tells the two apart decides. Calls f(a, a) and f(b, b) make the inputs
	// duplicates; f(a, a) and f(b, c) do not.
	for (const INST *psCall = psCtx->psFunc->psCallSiteHead; psCall != nullptr;
	     psCall = psCall->u.psCall->psNextCallSite) {
		const ZEL_INT32 iCmp = CompareArgs(&psCall->asArg[uA], &psCall->asArg[uB]);
		if (iCmp != 0) {
			return iCmp;
		}
	}
	return 0;
}

int CompareParams(const void *pvA, const void *pvB, void *pvContext)
{
	const ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	const int iCmp = CompareParamKeys(static_cast<const PARAM_SORT_CTX *>(pvContext), uA, uB);
	if (iCmp != 0) {
		return iCmp;
	}
	// Ties go by index. The lowest index thus leads each run of equal keys, and
	// FindDuplicateParams relies on that to keep the earliest parameter.
	return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

// Marks each parameter that repeats an earlier one held in a temporary or
// predicate, and gives the earlier one's index; one sort instead of
// comparing every pair. Returns whether any was marked.
ZEL_BOOL FindDuplicateParams(ZOR_STATE *psState, const FUNC *psFunc, ZEL_BOOL bInputs, ZEL_BOOL *abRemove,
                             ZEL_UINT32 *auKeep)
{
	const FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	const ZEL_UINT32 uCount = psParams->uCount;
	ZEL_UINT32 *auOrder = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		auOrder[uIdx] = uIdx;
		abRemove[uIdx] = ZEL_FALSE;
		auKeep[uIdx] = uIdx;
	}
	PARAM_SORT_CTX sCtx = {psFunc, bInputs};
	// The end pointer is the last element, not one past it, so uCount must not be zero. Both
	// callers return early for fewer than two parameters.
	HeapSortWithContext(auOrder, auOrder + uCount - 1U, sizeof(ZEL_UINT32), CompareParams, &sCtx);
	ZEL_BOOL bAny = ZEL_FALSE;
	for (ZEL_UINT32 uPos = 1; uPos < uCount; uPos++) {
		const ZEL_UINT32 uPrev = auOrder[uPos - 1U];
		const ZEL_UINT32 uThis = auOrder[uPos];
		if (CompareParamKeys(&sCtx, uPrev, uThis) != 0) {
			continue;
		}
		// Copying the previous entry's choice carries the head of the run along. For equal
		// parameters 1, 4 and 6, 4 gets 1 from its neighbour and 6 gets 1 from 4.
		auKeep[uThis] = auKeep[uPrev];
		// auKeep may be set without a removal, so callers have to test abRemove before they act on
		// it.
		if (IsRegParam(&psParams->asArray[auKeep[uThis]])) {
			abRemove[uThis] = ZEL_TRUE;
			bAny = ZEL_TRUE;
		}
	}
	ZorFreeArray(psState, &auOrder, uCount);
	return bAny;
}

// An input every call passes the same value as an earlier one reads that one.
void MergeDuplicateInputs(ZOR_STATE *psState, FUNC *psFunc)
{
	const ZEL_UINT32 uCount = psFunc->sIn.uCount;
	if (uCount < 2U) {
		return;
	}
	ZEL_BOOL *abRemove = ZorAllocArray<ZEL_BOOL>(psState, uCount);
	ZEL_UINT32 *auKeep = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	if (FindDuplicateParams(psState, psFunc, ZEL_TRUE, abRemove, auKeep)) {
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
			const ARG sFrom = psFunc->sIn.asArray[uIdx];
			const ARG sTo = psFunc->sIn.asArray[auKeep[uIdx]];
			// When both entries name the same register there are no readers to redirect, and only
			// the parameter goes.
			if (abRemove[uIdx] && !EqualArgs(&sFrom, &sTo)) {
				ReplaceRegUses(psState, nullptr, sFrom.uType, sFrom.uNumber, &sTo);
			}
		}
		// Comes after the rewriting, because the indices in auKeep refer to the list as it was.
		RemoveFuncParameters(psState, psFunc, ZEL_TRUE, abRemove);
	}
	ZorFreeArray(psState, &abRemove, uCount);
	ZorFreeArray(psState, &auKeep, uCount);
}

// Every call's readers of a repeated output read the first one's result.
void MergeDuplicateOutputAtCall(ZOR_STATE *psState, FUNC *psFunc, INST *psCall, ZEL_UINT32 uDup, ZEL_UINT32 uKeep)
{
	if (psCall->asDest[uDup].uType == ZOR_REGTYPE_UNUSEDDEST) {
		return;
	}
	// Only the repeated result is read at this call. The kept slot takes over its register, so no
	// reader changes.
	if (psCall->asDest[uKeep].uType == ZOR_REGTYPE_UNUSEDDEST) {
		TransferDest(psState, psCall, uKeep, psCall, uDup);
		SetDestUnused(psState, psCall, uDup);
		return;
	}
	const ARG sDup = psCall->asDest[uDup];
	const ARG sKeep = psCall->asDest[uKeep];
	// If the call receives the result in a register of the output's own type, the readers are
	// redirected. Otherwise the register stays, and a move fills it from the kept result.
	if (sDup.uType == psFunc->sOut.asArray[uDup].uType) {
		ReplaceRegUses(psState, nullptr, sDup.uType, sDup.uNumber, &sKeep);
	} else {
		CODEBLOCK *psCallBlock = psCall->psBlock;
		ZOR_ASSERT(psCallBlock->eType == CBTYPE_UNCOND);
		// The assertion guarantees an unconditional block, so the first successor is where control
		// goes after the call.
		CODEBLOCK *psSucc = psCallBlock->asSuccs[0].psDest;
		INST *psMove = CreateMoveInst(psState, &sDup, &sKeep, psCall);
		InsertInstBefore(psState, psSucc, psMove, GetBlockStartInsertPoint(psSucc));
	}
	DwarfMergeDestDbgData(psState, psCall, uKeep, psCall, uDup);
	SetDestUnused(psState, psCall, uDup);
}

void MergeDuplicateOutputs(ZOR_STATE *psState, FUNC *psFunc)
{
	const ZEL_UINT32 uCount = psFunc->sOut.uCount;
	if (uCount < 2U) {
		return;
	}
	ZEL_BOOL *abRemove = ZorAllocArray<ZEL_BOOL>(psState, uCount);
	ZEL_UINT32 *auKeep = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	if (FindDuplicateParams(psState, psFunc, ZEL_FALSE, abRemove, auKeep)) {
		// All calls are adjusted before the outputs are removed, while the indices still fit both
		// the calls and the function.
		for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
			for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
				if (abRemove[uIdx]) {
					MergeDuplicateOutputAtCall(psState, psFunc, psCall, uIdx, auKeep[uIdx]);
				}
			}
		}
		RemoveFuncParameters(psState, psFunc, ZEL_FALSE, abRemove);
	}
	ZorFreeArray(psState, &abRemove, uCount);
	ZorFreeArray(psState, &auKeep, uCount);
}

// uOrder is the position at which the instruction was collected. It breaks ties, so the result
// does not depend on how the heap sort moves equal elements.
typedef struct FEEDBACK_ENTRY_TAG {
	INST *psInst;
	ZEL_UINT32 uOrder;
} FEEDBACK_ENTRY;

int CompareFeedbackEntries(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const FEEDBACK_ENTRY *psA = static_cast<const FEEDBACK_ENTRY *>(pvA);
	const FEEDBACK_ENTRY *psB = static_cast<const FEEDBACK_ENTRY *>(pvB);
	const ZEL_INT32 iCmp = CompareArgs(&psA->psInst->asArg[0], &psB->psInst->asArg[0]);
	if (iCmp != 0) {
		return iCmp;
	}
	return psA->uOrder < psB->uOrder ? -1 : (psA->uOrder > psB->uOrder ? 1 : 0);
}

// True when reaching psBlock means that psOther is reached too, and psOther is not reached without
// psBlock. A block before an if and the block where its arms join qualify; a block before the if
// and one of the arms do not.
ZEL_BOOL AlwaysRunsWith(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psOther)
{
	if (psBlock->psOwner != psOther->psOwner) {
		return ZEL_FALSE;
	}
	if (psBlock->psOwner->bDominatorsChanged) {
		CalcDominators(psState, psBlock->psOwner);
	}
	return (Dominates(psState, psBlock, psOther) && PostDominates(psState, psOther, psBlock)) ? ZEL_TRUE : ZEL_FALSE;
}

// A dropped feedback that writes a predicate leaves it set.
void DropFeedback(ZOR_STATE *psState, INST *psInst, INST ***papsMoves, ZEL_UINT32 *puMoves, ZEL_UINT32 *puAlloc)
{
	// The predicate may still have readers, so the instruction is turned into a move of 1 in
	// place. It is added to the list that RemoveDuplicateFeedback later hands to the move
	// elimination.
	if (psInst->uDestCount > 0U && psInst->asDest[0].uType == ZOR_REGTYPE_PREDICATE) {
		ModifyOpcode(psState, psInst, IMOVPRED);
		SetArgumentCount(psState, psInst, 1);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		ZorReserveArray(psState, papsMoves, puAlloc, *puMoves + 1U, 0U);
		(*papsMoves)[(*puMoves)++] = psInst;
		return;
	}
	ZOR_ASSERT(psInst->uDestCount == 0U || psInst->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST);
	DwarfFreeInstDbgData(psState, psInst);
	RemoveAndFreeInst(psState, psInst);
}

// Coverage feedback instructions with equal operands where one always runs
// with the other: one is enough. Returns whether there was any to look at.
ZEL_BOOL RemoveDuplicateFeedback(ZOR_STATE *psState)
{
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uAlloc = 0;
	FEEDBACK_ENTRY *asEntries = nullptr;
	LIST_ITERATOR sItr;
	// Candidates are collected first and dropped later, because dropping one frees it or changes
	// its opcode, which would disturb the list being walked here.
	for (InstListItrInit(psState, IISPCFB, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		INST *psInst = sItr.psCurrent != nullptr ? INST_FROM_OPCODE_ENTRY(sItr.psCurrent) : nullptr;
		if (psInst == nullptr || GetArgumentCount(psInst) < 3U || psInst->asArg[1].uType != ZOR_REGTYPE_UNUSEDSOURCE ||
		    psInst->asArg[2].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
			continue;
		}
		ZorReserveArray(psState, &asEntries, &uAlloc, uCount + 1U, 0U);
		asEntries[uCount] = FEEDBACK_ENTRY{psInst, uCount};
		uCount++;
	}
	ListItr_Finish(&sItr);
	if (uCount == 0U) {
		return ZEL_FALSE;
	}
	HeapSortWithContext(asEntries, asEntries + uCount - 1U, sizeof(FEEDBACK_ENTRY), CompareFeedbackEntries, nullptr);
	INST **apsMoves = nullptr;
	ZEL_UINT32 uMoves = 0;
	ZEL_UINT32 uMovesAlloc = 0;
	for (ZEL_UINT32 uStart = 0, uEnd; uStart < uCount; uStart = uEnd) {
		// After sorting, equal operands are adjacent, so only the pairs within a run from uStart
		// up to uEnd need comparing.
		for (uEnd = uStart + 1U;
		     uEnd < uCount && EqualArgs(&asEntries[uEnd].psInst->asArg[0], &asEntries[uStart].psInst->asArg[0]);
		     uEnd++) {
		}
		for (ZEL_UINT32 uI = uStart + 1U; uI < uEnd; uI++) {
			// A null entry is one already dropped. The inner loop ends when uI itself goes and
			// passes over earlier ones that went before.
			for (ZEL_UINT32 uJ = uStart; uJ < uI && asEntries[uI].psInst != nullptr; uJ++) {
				INST *psEarlier = asEntries[uJ].psInst;
				INST *psLater = asEntries[uI].psInst;
				if (psEarlier == nullptr) {
					continue;
				}
				// Both directions are tried, since the order of collection says nothing about
				// which block runs first. With equal feedback before an if, in one arm and at the
				// join, the one at the join goes and the one in the arm stays.
				if (AlwaysRunsWith(psState, psEarlier->psBlock, psLater->psBlock)) {
					DropFeedback(psState, psLater, &apsMoves, &uMoves, &uMovesAlloc);
					asEntries[uI].psInst = nullptr;
				} else if (AlwaysRunsWith(psState, psLater->psBlock, psEarlier->psBlock)) {
					DropFeedback(psState, psEarlier, &apsMoves, &uMoves, &uMovesAlloc);
					asEntries[uJ].psInst = nullptr;
				}
			}
		}
	}
	WEAK_REF_LIST sMoves = {};
	for (ZEL_UINT32 uMove = 0; uMove < uMoves; uMove++) {
		WeakRefListAddInst(psState, &sMoves, apsMoves[uMove]);
	}
	// Runs after all pairs are settled, as the simplification may change instructions that the
	// comparison still had to look at.
	EliminateMoveListAndSimplify(psState, &sMoves);
	WeakRefListClear(psState, &sMoves);
	ZorFreeArray(psState, &apsMoves, uMovesAlloc);
	ZorFreeArray(psState, &asEntries, uAlloc);
	return ZEL_TRUE;
}

} // namespace

// The bounds check lets callers ask about a slot that one of the instructions lacks; the answer is
// then false.
ZEL_BOOL EqualSrcAndModifier(ZOR_STATE *psState, const INST *psInst1, ZEL_UINT32 uArg1, const INST *psInst2,
                             ZEL_UINT32 uArg2)
{
	if (uArg1 >= GetArgumentCount(psInst1) || uArg2 >= GetArgumentCount(psInst2)) {
		return ZEL_FALSE;
	}
	return EqualSrcsAndModifiers(psState, psInst1, uArg1, psInst2, uArg2);
}

// Whether two instructions, equal in their sources or not, run under the same conditions in the
// same block, so that one may take over results of the other. The callers compare the sources
// themselves.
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
		// A result that both write must also start from the same old value, or from none in both.
		// One that either leaves unused cannot conflict.
		const ARG *psOld1 = psInst1->apsOldDest[uDest];
		const ARG *psOld2 = psInst2->apsOldDest[uDest];
		if ((psOld1 == nullptr) != (psOld2 == nullptr) || (psOld1 != nullptr && !EqualArgs(psOld1, psOld2))) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Entry point for callers without a map. psInstToRemove is left in its block with its results
// handed over, and the caller has to free it.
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
	// Inputs are merged before the walk, so expressions over them become equal in time to be
	// matched. Outputs come after it, when merged results may have made two of them the same
	// register.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// Only called subroutines: an entry function's parameters are the
		// program's, and with no call every input would look like every other.
		const ZEL_BOOL bSubroutine =
		    (psFunc->pchDesc == nullptr && psFunc->psCallSiteHead != nullptr && CallSitesMatch(psFunc)) ? ZEL_TRUE
		                                                                                              : ZEL_FALSE;
		if (bSubroutine) {
			MergeDuplicateInputs(psState, psFunc);
		}
		CSEDominatorWalk(psState, &sCtx, psFunc);
		if (bSubroutine) {
			MergeDuplicateOutputs(psState, psFunc);
		}
	}
	// Freed before the branch arms are handled, because their maps mark instructions with the same
	// flag.
	FreeCSEMap(psState, &sCtx);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		CSEBranchArms(psState, FUNC_FROM_LIST_ENTRY(psEntry));
	}
	CombineMAD64Halves(psState);
	if ((psState->uCompilerFlags & TV_OPENCL) != 0U) {
		ReuseOffsetWideAdds(psState);
	}
	// The result says that candidates existed, not that one was dropped, so the control flow is
	// tidied in either case.
	if (RemoveDuplicateFeedback(psState)) {
		CleanupAllCfgs(psState);
	}
}
