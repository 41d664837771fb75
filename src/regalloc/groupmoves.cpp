/*
 * Merges a move M with an earlier instruction F of the same block into one instruction with two
 * destinations, placed where F stood. The block is walked backwards, for IMOV_BIT and then for
 * IMOV: a conflict search finds how far up M may move, partners from there down to M are tried, a
 * form is chosen, and the merged instruction is built before the pair is removed. While
 * allocating, operands are nodes whose pool sets a merge narrows, and live counts, built on first
 * need, tell whether registers remain. Otherwise operands are hardware registers and just the
 * preceding instruction is tried.
 */
#include "regalloc/groupmoves.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "hw/hw_const.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/hw_forms.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"

// The values 1, 2 and 3 of these masks double as class numbers: class minus one indexes the live
// count arrays.
#define POOL_MASK_SLOT 0x1U
#define POOL_MASK_INTERNAL 0x2U
#define POOL_MASK_SLOT_OR_INTERNAL 0x3U
// Vertex inputs and hardware temporaries.
#define POOL_MASK_CONSECUTIVE_CAPABLE 0x70U
// Stands in for the pools of a destination that has no node, such as the unused first destination
// of an ALU instruction.
#define POOL_MASK_ALL 0xFFFFFFFFU

// Live temporary nodes after each instruction of one block by pool class
// ({slot}, {internal}, {slot or internal}), indexed by uId counted from the
// block's last instruction.
typedef struct GROUPMOVES_LIVE_COUNTS_TAG {
	// Instructions in the block when the counts were built; the uId of an instruction must stay
	// below it.
	ZEL_UINT32 uInstCount;
	// Indexed by class minus one, then by uId: apuCounts[1][0] is the internal-only count after
	// the block's last instruction.
	ZEL_UINT32 *apuCounts[3];
} GROUPMOVES_LIVE_COUNTS;

// State of one block, shared by the IMOV_BIT and the IMOV walk. The counts are valid only while
// bCountsBuilt is set.
typedef struct GROUPMOVES_BLOCK_TAG {
	GROUPMOVES_CONTEXT *psContext;
	CODEBLOCK *psBlock;
	GROUPMOVES_LIVE_COUNTS sCounts;
	ZEL_BOOL bCountsBuilt;
} GROUPMOVES_BLOCK;

// An ALU instruction can take over a move only if its second result is free. For IUDOT8 that is
// tested by counting the used destinations: exactly one must be in use, so zero or two both
// refuse.
ZEL_BOOL IsFoldableALU(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode == IUDOT8) {
		ZEL_UINT32 uUsed = 0;
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			uUsed += psInst->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST ? 1U : 0U;
		}
		return uUsed == 1 ? ZEL_TRUE : ZEL_FALSE;
	}
	return (psInst->eOpcode == IFOP && !FOP_WritesSecondDest(psState, psInst)) ? ZEL_TRUE : ZEL_FALSE;
}

// The builders read source 0 and destination 0 of a move without further checks, so the operand
// counts are tested here.
static ZEL_BOOL IsBasicMove(const INST *psInst)
{
	return ((psInst->eOpcode == IMOV || psInst->eOpcode == IMOV_BIT) && psInst->uDestCount == 1 &&
	        psInst->uArgumentCount >= 1)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

/* Pool-class live counts (first run). */

static ZEL_UINT32 ClassOfPoolMask(ZOR_STATE *psState, ZEL_UINT32 uMask)
{
	ZOR_ASSERT(uMask != 0);
	// A mask with a pool outside slot and internal yields 0 and is not counted, since that node
	// can still be coloured elsewhere: 0x3 gives class 3, 0x12 gives 0.
	return (uMask & ~POOL_MASK_SLOT_OR_INTERNAL) == 0 ? uMask : 0;
}

// Adds iDelta to the class of a pool mask, and does nothing for a mask that belongs to no class.
static void GroupMoves_CountClass(ZOR_STATE *psState, ZEL_UINT32 *auClassCounts, ZEL_UINT32 uPoolMask, ZEL_INT32 iDelta)
{
	const ZEL_UINT32 uClass = ClassOfPoolMask(psState, uPoolMask);
	if (uClass == 0) {
		return;
	}
	ZOR_ASSERT(uClass >= 1 && uClass <= 3);
	// The sum goes through signed arithmetic so that a delta of -1 takes one off the unsigned
	// counter.
	auClassCounts[uClass - 1] = static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(auClassCounts[uClass - 1]) + iDelta);
}

// The class-counted node of a temporary operand, or ZOR_UNDEF.
static ZEL_UINT32 CountedNode(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
	// Accepts a null operand, which lets callers pass entries of apsOldDest without testing them
	// first.
	if (psArg == nullptr || psArg->uType != ZOR_REGTYPE_TEMP || !RegAlloc_IsArgNode(psRegState, psArg, ZEL_FALSE)) {
		return ZOR_UNDEF;
	}
	const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	// Members of a register group are left out of the counts, in line with ChooseVirtualForm,
	// which refuses grouped nodes as the second destination.
	return RegAlloc_GetNodeGroup(psRegState, uNode) == nullptr ? uNode : ZOR_UNDEF;
}

// Numbers the block's instructions from the end, then walks backwards from the live-out set and
// records the three class counts at each instruction. It overwrites the uId of each instruction in
// the block.
static void BuildLiveCounts(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx)
{
	REGALLOC_STATE *psRegState = psBlockCtx->psContext->psRegState;
	CODEBLOCK *psBlock = psBlockCtx->psBlock;
	GROUPMOVES_LIVE_COUNTS *psCounts = &psBlockCtx->sCounts;
	ZEL_UINT32 uCount = 0;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		psInst->uId = uCount++;
	}
	psCounts->uInstCount = uCount;
	for (ZEL_UINT32 uClass = 0; uClass < 3; uClass++) {
		// An empty block still gets one element per class; FreeLiveCounts must apply the same size
		// rule.
		psCounts->apuCounts[uClass] = ZorAllocArray<ZEL_UINT32>(psState, uCount == 0 ? 1 : uCount);
	}
	psBlockCtx->bCountsBuilt = ZEL_TRUE;

	REGISTER_LIVESET *psLive = LiveSet_Create(psState);
	ZEL_UINT32 auClassCounts[3] = {0, 0, 0};
	PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[0];
	BLOCK_LIVENESS *psInfo = psLiveness != nullptr ? DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE) : nullptr;
	// Without liveness for the block the walk starts from an empty set, so the counts then cover
	// just what the block itself reads.
	if (psInfo != nullptr) {
		LiveSet_Copy(psState, &psInfo->sLiveOut, psLive);
		BVT_ITERATOR sIter;
		for (LiveSet_IterInitForType(psState, psLive, ZOR_REGTYPE_TEMP, &sIter); BitVectorTree_IterContinue(&sIter);
		     BitVectorTree_IterNext(&sIter)) {
			ARG sArg;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, BitVectorTree_IterCurrent(&sIter), &sArg);
			const ZEL_UINT32 uNode = CountedNode(psRegState, &sArg);
			if (uNode != ZOR_UNDEF) {
				GroupMoves_CountClass(psState, auClassCounts, RegAlloc_Node(psRegState, uNode)->uPoolFlags, 1);
			}
		}
	}
	// Steps one operand in or out of the live set, counting its class.
	auto fnStep = [&](const ARG *psArg, ZEL_BOOL bLive) {
		const ZEL_UINT32 uNode = CountedNode(psRegState, psArg);
		// An operand already in the wanted state changes nothing. Without this test a register
		// read by two sources of one instruction would be counted twice.
		if (uNode == ZOR_UNDEF || LiveSet_CheckArgument(psState, psLive, psArg) == bLive) {
			return;
		}
		if (bLive) {
			LiveSet_SetArgument(psState, psLive, psArg);
		} else {
			LiveSet_ClearArgument(psState, psLive, psArg);
		}
		GroupMoves_CountClass(psState, auClassCounts, RegAlloc_Node(psRegState, uNode)->uPoolFlags, bLive ? 1 : -1);
	};
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		ZOR_ASSERT_TEXT(psInst->uId < psCounts->uInstCount, "psInst->uId < psBlockLiveCount->uInstCount");
		// Stored before the instruction's own operands are stepped, so the numbers describe what
		// is live after it.
		for (ZEL_UINT32 uClass = 0; uClass < 3; uClass++) {
			psCounts->apuCounts[uClass][psInst->uId] = auClassCounts[uClass];
		}
		// Going backwards, destinations leave the set before old destinations and sources enter
		// it. A register that is both written and read thus ends up live before the instruction;
		// the opposite order would lose it.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			fnStep(&psInst->asDest[uDest], ZEL_FALSE);
		}
		for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
			fnStep(psInst->apsOldDest[uDest], ZEL_TRUE);
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			fnStep(&psInst->asArg[uArg], ZEL_TRUE);
		}
	}
	LiveSet_Destroy(psState, psLive);
}

// Does nothing if no capacity question was asked in this block, because the arrays were then not
// allocated.
static void FreeLiveCounts(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx)
{
	if (!psBlockCtx->bCountsBuilt) {
		return;
	}
	const ZEL_UINT32 uCount = psBlockCtx->sCounts.uInstCount == 0 ? 1 : psBlockCtx->sCounts.uInstCount;
	for (ZEL_UINT32 uClass = 0; uClass < 3; uClass++) {
		ZorFreeArray(psState, &psBlockCtx->sCounts.apuCounts[uClass], uCount);
	}
	psBlockCtx->bCountsBuilt = ZEL_FALSE;
}

// The highest count of a class over the instructions from psLater back to psEarlier.
static ZEL_UINT32 MaxLiveCount(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, ZEL_UINT32 uClass,
                               const INST *psEarlier, const INST *psLater)
{
	// Built on the first query, so blocks whose merges are decided without a capacity check don't
	// pay for the liveness walk.
	if (!psBlockCtx->bCountsBuilt) {
		BuildLiveCounts(psState, psBlockCtx);
	}
	ZEL_UINT32 uMax = 0;
	// Both ends are included. psEarlier must be psLater or precede it in the same block, since
	// reaching it is what ends the loop.
	for (const INST *psInst = psLater;; psInst = GetPrevInst(psInst)) {
		ZOR_ASSERT_TEXT(psInst->uId < psBlockCtx->sCounts.uInstCount, "uId < psBlock->uInstCount");
		const ZEL_UINT32 uValue = psBlockCtx->sCounts.apuCounts[uClass - 1][psInst->uId];
		uMax = uValue > uMax ? uValue : uMax;
		if (psInst == psEarlier) {
			break;
		}
	}
	return uMax;
}

// Raises the class by one on each instruction from psLater back to psEarlier, both included, so
// that later capacity checks in this block see the register that a merge has added.
static void AddLiveCount(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, ZEL_UINT32 uClass, const INST *psEarlier,
                         const INST *psLater)
{
	if (!psBlockCtx->bCountsBuilt) {
		BuildLiveCounts(psState, psBlockCtx);
	}
	for (const INST *psInst = psLater;; psInst = GetPrevInst(psInst)) {
		ZOR_ASSERT_TEXT(psInst->uId < psBlockCtx->sCounts.uInstCount, "uId < psBlock->uInstCount");
		psBlockCtx->sCounts.apuCounts[uClass - 1][psInst->uId]++;
		if (psInst == psEarlier) {
			break;
		}
	}
}

/* Conflict search. */

// Operands that no instruction writes: a move of them hoists freely.
static ZEL_BOOL IsConstantOperand(ZOR_STATE *psState, const CODEBLOCK *psBlock, const ARG *psArg, const REG_ACCESS *psAccess)
{
	switch (psArg->uType) {
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_IMMEDIATE:
		return ZEL_TRUE;
	// Shared registers count as constant except in the secondary program, where the conflict
	// search has to look for writes to them. A block without an owning function is treated as not
	// secondary.
	case ZOR_REGTYPE_SHARED: {
		const FUNC *psFunc = psBlock->psOwner != nullptr ? psBlock->psOwner->psFunc : nullptr;
		return (psFunc == nullptr || psFunc->eProgram != PROGRAM_SECONDARY) ? ZEL_TRUE : ZEL_FALSE;
	}
	case ZOR_REGTYPE_DUMMY:
	case ZOR_REGTYPE_UNUSEDSOURCE:
		// With an index argument the access depends on a register that may be written, so such an
		// operand goes through the normal search.
		return psAccess->psIndexArg == nullptr ? ZEL_TRUE : ZEL_FALSE;
	default:
		(void)psState;
		return ZEL_FALSE;
	}
}

// The nearest instruction before psRangeEnd, not before psRangeStart, that
// stops hoisting an access: one that writes it, or with bArgWritten also one
// that reads it; psRangeStart when none does. *pbWrites: the found one writes.
static INST *GroupMoves_FindConflict(ZOR_STATE *psState, INST *psRangeEnd, const ARG *psArg,
                                     const REG_ACCESS *psAccess, ZEL_BOOL bArgWritten, INST *psRangeStart,
                                     ZEL_BOOL *pbWrites)
{
	*pbWrites = ZEL_FALSE;
	ZOR_ASSERT_TEXT(psRangeStart != NULL && psRangeEnd != NULL, "psRangeStart != NULL");
	ZOR_ASSERT_TEXT(psRangeStart->psBlock == psRangeEnd->psBlock,
	                "psRangeStart->psBlock == psRangeEnd->psBlock");
	// An empty range: callers take a result equal to the end as having no partner to try.
	if (psRangeStart == psRangeEnd) {
		return psRangeEnd;
	}
	ZEL_UINT32 uHwNum;
	// An operand precoloured to a pixel output may move up by one instruction at most, whatever
	// the range allows.
	if (GetArgPrecolouredRegister(psState, psArg, &uHwNum) == ZOR_REGTYPE_PIXEL_OUTPUT) {
		return GetPrevInst(psRangeEnd);
	}
	// Nothing writes these operands, so the whole range is open without a scan. They cannot be a
	// move's destination, hence the assertion.
	if (IsConstantOperand(psState, psRangeEnd->psBlock, psArg, psAccess)) {
		ZOR_ASSERT_TEXT(!bArgWritten, "!bArgWritten");
		return psRangeStart;
	}
	ZEL_UINT32 uSteps = 0;
	for (INST *psInst = GetPrevInst(psRangeEnd);; psInst = GetPrevInst(psInst)) {
		if (InstWritesRegAccess(psState, psInst, psAccess)) {
			*pbWrites = ZEL_TRUE;
			return psInst;
		}
		if (bArgWritten && InstReadsRegAccess(psState, psInst, psAccess)) {
			return psInst;
		}
		// Reaching the start or the step limit returns the last instruction examined. It neither
		// writes nor conflicts, so it remains a possible partner itself.
		if (psInst == psRangeStart || ++uSteps >= GROUPMOVES_SEARCH_MAX_INSTS) {
			return psInst;
		}
	}
}

/* Building the merged instruction. */

static ZEL_UINT32 MoveLiveBytes(ZOR_STATE *psState, const INST *psMove)
{
	// A mask of zero is taken as all four bytes, so a move without recorded live bytes is treated
	// as needing its full value.
	const ZEL_UINT32 uMask = GetLiveBytesInDest(psState, psMove, 0);
	return uMask != 0 ? uMask : 0xFU;
}

// Whether the move copies the destination of psFirst.
static ZEL_BOOL CopiesDestOf(const INST *psMove, const INST *psFirst)
{
	return (psFirst->uDestCount > 0 && EqualArgs(&psMove->asArg[0], &psFirst->asDest[0])) ? ZEL_TRUE : ZEL_FALSE;
}

// The pools a temporary operand keeps in a slot of the merged instruction;
// ZOR_UNDEF when the operand has no node.
static ZEL_UINT32 SlotPools(const GROUPMOVES_CONTEXT *psContext, const INST *psInst, const ARG *psArg, ZEL_UINT32 uIdx,
                            ZEL_BOOL bDest, ZEL_UINT32 *puNode)
{
	// The result is the overlap of the node's pools and those the slot accepts: a node with 0x13
	// in a slot taking 0x70 keeps 0x10. An overlap of 0 is told apart from a missing node by
	// *puNode.
	REGALLOC_STATE *psRegState = psContext->psRegState;
	*puNode = ZOR_UNDEF;
	if (!psContext->bAllocating || psRegState == nullptr || psArg->uType != ZOR_REGTYPE_TEMP ||
	    !RegAlloc_IsArgNode(psRegState, psArg, ZEL_FALSE)) {
		return ZOR_UNDEF;
	}
	*puNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	const ZEL_UINT32 uAccepted = bDest ? RegAlloc_GetDestPoolMask(psRegState->psState, psRegState, psInst, uIdx, 0)
	                                   : RegAlloc_GetSrcPoolMask(psRegState->psState, psRegState, psInst, uIdx, 0);
	return RegAlloc_Node(psRegState, *puNode)->uPoolFlags & uAccepted;
}

// Whether an operand fits a slot of the merged instruction: a hardware
// register the slot encodes, or a node with a pool left that the slot takes
// (so colouring never meets a node without pools).
static ZEL_BOOL FitsSlot(ZOR_STATE *psState, const GROUPMOVES_CONTEXT *psContext, const INST *psInst, const ARG *psArg,
                         ZEL_UINT32 uIdx, ZEL_BOOL bDest)
{
	ZEL_UINT32 uNode;
	// The node decides, not the pool value: ZOR_UNDEF as a pool mask is nonzero and would look
	// like a fit.
	const ZEL_UINT32 uPools = SlotPools(psContext, psInst, psArg, uIdx, bDest, &uNode);
	if (uNode != ZOR_UNDEF) {
		return uPools != 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return bDest ? CanUseDestArg(psState, psInst, uIdx, psArg) : CanUseSrcArg(psState, psInst, uIdx, psArg);
}

// First run: a source node keeps only the pools its new slot takes.
static void RestrictSlotPools(GROUPMOVES_CONTEXT *psContext, INST *psInst, ZEL_UINT32 uArg)
{
	ZEL_UINT32 uNode;
	const ZEL_UINT32 uPools = SlotPools(psContext, psInst, &psInst->asArg[uArg], uArg, ZEL_FALSE, &uNode);
	if (uNode != ZOR_UNDEF) {
		REGALLOC_STATE *psRegState = psContext->psRegState;
		// Removes the pools the node has and the slot refuses: with 0x13 on the node and 0x10
		// left, 0x03 goes. Outside allocation SlotPools reports no node, so nothing happens.
		RegAlloc_RemoveNodePools(psRegState, uNode, ~uPools & RegAlloc_Node(psRegState, uNode)->uPoolFlags);
	}
}

// Kind 2: F (IFOP or IUDOT8) also writes M's value into destination 1.
static INST *MakeAluCopy(ZOR_STATE *psState, GROUPMOVES_CONTEXT *psContext, INST *psAlu, INST *psMove)
{
	ZOR_ASSERT_TEXT(IsFoldableALU(psState, psAlu), "IsFoldableALU(psState, psInALU)");
	ZOR_ASSERT_TEXT(psMove->eOpcode == IMOV, "psMOV->eOpcode == IMOV");
	const ZEL_UINT32 uLive = MoveLiveBytes(psState, psMove);
	// For IFOP the search is limited to the ALU sources, the ones the second destination can
	// select.
	const ZEL_UINT32 uSrcCount = psAlu->eOpcode == IFOP ? FOP_ALU_SOURCE_COUNT : psAlu->uArgumentCount;
	ZEL_UINT32 uSelector = ZOR_UNDEF;
	ZEL_BOOL bBorrowed = ZEL_FALSE;
	// The second destination receives a source only: its selector 3 routes
	// none of them, so a copy of the result stays a move.
	if (CopiesDestOf(psMove, psAlu)) {
		return nullptr;
	}
	// A source F already reads is the cheapest choice because no slot is used up. For IFOP its
	// live bytes must cover those M needs: with 0x3 live in F and 0xF needed, (0x3 & 0xF) is not
	// 0xF and the source is passed over.
	for (ZEL_UINT32 uArg = 0; uSelector == ZOR_UNDEF && uArg < uSrcCount && uArg < psAlu->uArgumentCount; uArg++) {
		if (EqualArgs(&psAlu->asArg[uArg], &psMove->asArg[0]) &&
		    (psAlu->eOpcode != IFOP || (FOP_GetSrcLiveMask(psState, psAlu, uArg) & uLive) == uLive)) {
			uSelector = uArg;
		}
	}
	// Failing that, M's source is put into a slot F leaves unused, provided the slot can take that
	// operand.
	for (ZEL_UINT32 uArg = 0; uSelector == ZOR_UNDEF && uArg < uSrcCount && uArg < psAlu->uArgumentCount; uArg++) {
		if (psAlu->asArg[uArg].uType == ZOR_REGTYPE_UNUSEDSOURCE &&
		    FitsSlot(psState, psContext, psAlu, &psMove->asArg[0], uArg, ZEL_FALSE)) {
			uSelector = uArg;
			bBorrowed = ZEL_TRUE;
		}
	}
	if (uSelector == ZOR_UNDEF) {
		return nullptr;
	}
	ZOR_ASSERT(uSelector <= 2);
	// Work goes on in a copy, so a refusal below leaves F and M untouched and the caller can try
	// another partner.
	INST *psMerged = CopyInstWithDestDebugData(psState, psAlu);
	if (psMerged->uDestCount < 2) {
		SetDestCount(psState, psMerged, 2);
	}
	if (!FitsSlot(psState, psContext, psMerged, &psMove->asDest[0], 1, ZEL_TRUE)) {
		FreeInst(psState, psMerged);
		return nullptr;
	}
	// With different predicates the merged instruction runs unconditionally. TryPair has already
	// refused such pairs if either one keeps an old destination value under its predicate.
	if (!EqualPredicates(psAlu, psMove)) {
		ClearPredicate(psState, psMerged);
	}
	// This takes the destination away from M, so it comes after the last check that can fail.
	TransferDest(psState, psMerged, 1, psMove, 0);
	DwarfCopyDestDbgData(psState, psMerged, 1, psMove, 0);
	if (psMerged->eOpcode == IFOP) {
		psMerged->u.psFOP->uSecondDestSrc = uSelector;
		psMerged->u.psFOP->auLiveBytesInDest[FOP_DST1_DEST_IDX] = uLive;
	} else {
		psMerged->u.psDot8->uWord0 = uSelector;
	}
	// The borrowed slot was unused in F, so it gets M's source now, and that source's node gives
	// up the pools the slot refuses.
	if (bBorrowed) {
		SetSrcFromArg(psState, psMerged, uSelector, &psMove->asArg[0]);
		RestrictSlotPools(psContext, psMerged, uSelector);
	}
	return psMerged;
}

// An F32 move canonicalises a NaN: only a value known not to be another NaN
// may go through it.
static ZEL_BOOL KeepsBitsThroughFloatMove(const ARG *psValue)
{
	ZEL_UINT32 uBits;
	// Only immediates and hardware constants have bits known here; a register could hold any
	// pattern and is refused.
	if (psValue->uType == ZOR_REGTYPE_IMMEDIATE) {
		uBits = psValue->uNumber;
	} else if (psValue->uType == ZOR_REGTYPE_HWCONST && psValue->uNumber < ISA_C_ECOUNT) {
		uBits = g_auHwConstants[psValue->uNumber];
	} else {
		return ZEL_FALSE;
	}
	// An exponent of all ones with a nonzero mantissa is a NaN. 0x7F800000 is infinity and passes,
	// 0x7FC00000 is the canonical NaN and passes, 0x7FC00001 and 0xFFC00000 are refused.
	const ZEL_BOOL bNaN = ((uBits & 0x7F800000U) == 0x7F800000U && (uBits & 0x007FFFFFU) != 0) ? ZEL_TRUE : ZEL_FALSE;
	return (!bNaN || uBits == 0x7FC00000U) ? ZEL_TRUE : ZEL_FALSE;
}

// The value each move of the pair writes, as seen at the first one.
static void PairValues(INST *apsPair[2], ARG asValue[2])
{
	asValue[0] = apsPair[0]->asArg[0];
	// When M copies F's result, that result does not exist yet as an input of the merged
	// instruction, so F's own source takes its place: a = x; b = a becomes a = x, b = x.
	asValue[1] = CopiesDestOf(apsPair[1], apsPair[0]) ? apsPair[0]->asArg[0] : apsPair[1]->asArg[0];
}

// Kinds 0, 1 and 3: a double move; uD1Inst tells which of the pair gives
// destination 1. The integer form moves a 64-bit value whose words sit in
// slots 0 and 2 (the high word's slot of a 64-bit source 0), so each
// destination receives its word unchanged; the float form moves destination
// 0's value through the ALU and routes destination 1's past it.
static INST *MakeDoubleMove(ZOR_STATE *psState, GROUPMOVES_CONTEXT *psContext, INST *apsPair[2], ZEL_UINT32 uD1Inst,
                            GROUPMOVES_KIND eKind)
{
	ZOR_ASSERT_TEXT(uD1Inst < 2, "uD1Inst < 2");
	ZOR_ASSERT_TEXT(IsBasicMove(apsPair[0]), "IsBasicMove(psFirst)");
	ZOR_ASSERT_TEXT(IsBasicMove(apsPair[1]), "IsBasicMove(psSecond)");
	ZOR_ASSERT(eKind != GROUPMOVES_KIND_ALU_COPY);
	ARG asValue[2];
	// The values are copied out here, before TransferDest takes away the destinations that this
	// comparison needs.
	PairValues(apsPair, asValue);
	const ZEL_UINT32 uD0Inst = 1 - uD1Inst;
	const ZEL_BOOL bSameValue = EqualArgs(&asValue[0], &asValue[1]);
	const ZEL_BOOL bFop = eKind == GROUPMOVES_KIND_FOP_DOUBLE ? ZEL_TRUE : ZEL_FALSE;
	INST *psMerged = AllocateInst(psState, apsPair[0]);
	SetOpcodeAndDestCount(psState, psMerged, bFop ? IFOP : IINTHW, 2);
	// These are the slots of destination 0's and destination 1's value: 2 and 0 in the float form,
	// 0 and 2 in the integer form.
	const ZEL_UINT32 uFirstSlot = bFop ? 2U : 0U;
	const ZEL_UINT32 uSecondSlot = bFop ? 0U : 2U;
	ZOR_ASSERT_TEXT(!bFop || uFirstSlot == 2, "uD0Source == 2");
	for (ZEL_UINT32 uArg = 0; uArg < psMerged->uArgumentCount; uArg++) {
		SetSrcUnused(psState, psMerged, uArg);
	}
	// Two equal values share slot 2 in the float form, which leaves slot 0 unused. The integer
	// form fills both slots even then, as each destination has its own word.
	ZEL_UINT32 uDest1Slot = uFirstSlot;
	if (!bSameValue || !bFop) {
		uDest1Slot = uSecondSlot;
	}
	if (bFop) {
		FOP_PARAMS *psParams = psMerged->u.psFOP;
		psParams->eDestFormat = FLOAT_FMT_F32;
		psParams->uDestComponent = 0;
		psParams->eOp = FOP_OP_FMOV;
		psParams->uSecondDestSrc = uDest1Slot;
		for (ZEL_UINT32 uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
			psParams->asSrc[uSrc].eFormat = FLOAT_FMT_F32;
			psParams->asSrc[uSrc].uComponent = 0;
		}
		psParams->auLiveBytesInDest[FOP_DST0_DEST_IDX] = 0xFU;
		psParams->auLiveBytesInDest[FOP_DST1_DEST_IDX] = 0xFU;
	} else {
		INTHW_PARAMS *psParams = psMerged->u.psIntHw;
		psParams->eOp = INTHW_OPCODE_MOV;
		psParams->asSrcMod[uFirstSlot].eFormat = INTHW_FORMAT_U64;
		psParams->asSrcMod[uSecondSlot].eFormat = INTHW_FORMAT_U64;
		psParams->eResultFormat = INTHW_FORMAT_U64;
		psParams->uResultElementMask = 1;
		psParams->uBypass0 = uFirstSlot;
		psParams->uBypass1 = uDest1Slot;
		psParams->eMOVC = ISA_INT_MOVC_NONE;
		psParams->eTestOp = INTHW_TEST_NONE;
		psParams->uTestRHS = ZOR_UNDEF;
		// Set just for the consecutive form, where both destinations make up one register pair.
		psParams->b64BitDest = eKind == GROUPMOVES_KIND_INTHW_CONSECUTIVE ? 1U : 0U;
	}
	// Every operand must fit its new slot before the pair is taken apart.
	ZEL_BOOL bFits = FitsSlot(psState, psContext, psMerged, &asValue[uD0Inst], uFirstSlot, ZEL_FALSE);
	if (uDest1Slot != uFirstSlot) {
		bFits = bFits && FitsSlot(psState, psContext, psMerged, &asValue[uD1Inst], uDest1Slot, ZEL_FALSE);
	}
	bFits = bFits && FitsSlot(psState, psContext, psMerged, &apsPair[uD0Inst]->asDest[0], 0, ZEL_TRUE) &&
	        FitsSlot(psState, psContext, psMerged, &apsPair[uD1Inst]->asDest[0], 1, ZEL_TRUE);
	// Up to here the pair is unchanged, so dropping the new instruction is enough to give up.
	if (!bFits) {
		FreeInst(psState, psMerged);
		return nullptr;
	}
	SetSrcFromArg(psState, psMerged, uFirstSlot, &asValue[uD0Inst]);
	if (uDest1Slot != uFirstSlot) {
		SetSrcFromArg(psState, psMerged, uDest1Slot, &asValue[uD1Inst]);
	}
	// The predicate is carried over only if both moves have the same one, since it would govern
	// both writes.
	if (EqualPredicates(apsPair[0], apsPair[1])) {
		CopyPredicate(psState, psMerged, apsPair[0]);
	}
	TransferDest(psState, psMerged, 0, apsPair[uD0Inst], 0);
	DwarfCopyDestDbgData(psState, psMerged, 0, apsPair[uD0Inst], 0);
	TransferDest(psState, psMerged, 1, apsPair[uD1Inst], 0);
	DwarfCopyDestDbgData(psState, psMerged, 1, apsPair[uD1Inst], 0);
	// If both values share one slot, the second call finds nothing more to remove.
	RestrictSlotPools(psContext, psMerged, uFirstSlot);
	RestrictSlotPools(psContext, psMerged, uDest1Slot);
	return psMerged;
}

/* Choosing the form. */

static ZEL_BOOL IsInternalDest(const INST *psInst)
{
	return psInst->asDest[0].uType == ZOR_REGTYPE_INTERNAL ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsInternalOrSlotDest(const INST *psInst)
{
	return (psInst->asDest[0].uType == ZOR_REGTYPE_INTERNAL || psInst->asDest[0].uType == ZOR_REGTYPE_SLOT)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Second run: the form for hardware registers; FALSE for none.
static ZEL_BOOL ChooseHwForm(ZOR_STATE *psState, INST *psFirst, INST *psSecond, GROUPMOVES_KIND *peKind,
                             ZEL_UINT32 *puD1Inst)
{
	// F is an ALU instruction here. Its copy goes to destination 1, which this form fills only
	// with an internal register, so M must write an internal register and F must not.
	if (psFirst->eOpcode != IMOV && psFirst->eOpcode != IMOV_BIT) {
		ZOR_ASSERT_TEXT(psSecond->eOpcode == IMOV, "psSecond->eOpcode == IMOV");
		if (IsInternalDest(psFirst) && IsInternalDest(psSecond)) {
			return ZEL_FALSE;
		}
		if (!IsInternalDest(psSecond)) {
			return ZEL_FALSE;
		}
		*peKind = GROUPMOVES_KIND_ALU_COPY;
		*puD1Inst = 1;
		return ZEL_TRUE;
	}
	// Of two plain moves exactly one must write an internal register; that one becomes destination
	// 1, whichever comes first in the block.
	if (psFirst->eOpcode == IMOV && psSecond->eOpcode == IMOV) {
		*peKind = GROUPMOVES_KIND_FOP_DOUBLE;
		if (IsInternalDest(psFirst)) {
			if (IsInternalDest(psSecond)) {
				return ZEL_FALSE;
			}
			*puD1Inst = 0;
			return ZEL_TRUE;
		}
		if (IsInternalDest(psSecond)) {
			*puD1Inst = 1;
			return ZEL_TRUE;
		}
		return ZEL_FALSE;
	}
	ZOR_ASSERT_TEXT(IsBasicMove(psFirst), "IsBasicMove(psFirst)");
	const ARG *psD0 = &psFirst->asDest[0];
	const ARG *psD1 = &psSecond->asDest[0];
	if (psD0->uType == psD1->uType &&
	    (psD0->uType == ZOR_REGTYPE_HWTEMP || psD0->uType == ZOR_REGTYPE_VERTEX_INPUT)) {
		// Adjacent registers of one type form a pair with the lower one as destination 0. If F
		// writes 4 and M writes 5, M gives destination 1; if F writes 5 and M writes 4, F does.
		if (psD1->uNumber == psD0->uNumber + 1) {
			*peKind = GROUPMOVES_KIND_INTHW_CONSECUTIVE;
			*puD1Inst = 1;
			return ZEL_TRUE;
		}
		if (psD0->uNumber == psD1->uNumber + 1) {
			*peKind = GROUPMOVES_KIND_INTHW_CONSECUTIVE;
			*puD1Inst = 0;
			return ZEL_TRUE;
		}
	}
	(void)psState;
	*peKind = GROUPMOVES_KIND_INTHW_DOUBLE;
	// Without a pair, one of the moves must write an internal or slot register to serve as
	// destination 1. F is preferred if both do.
	if (IsInternalOrSlotDest(psFirst)) {
		*puD1Inst = 0;
		return ZEL_TRUE;
	}
	if (IsInternalOrSlotDest(psSecond)) {
		*puD1Inst = 1;
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// The number of registers a node could use in the internal and slot pools; other pools add
// nothing. With an internal count of 3, mask 0x3 gives 3 + 4 = 7.
static ZEL_UINT32 NodeCapacity(const REGALLOC_STATE *psRegState, ZEL_UINT32 uPools)
{
	ZEL_UINT32 uCapacity = 0;
	if ((uPools & POOL_MASK_INTERNAL) != 0) {
		uCapacity += psRegState->uInternalCount;
	}
	if ((uPools & POOL_MASK_SLOT) != 0) {
		uCapacity += 4;
	}
	return uCapacity;
}

// First run: the form for virtual registers; FALSE for none.
static ZEL_BOOL ChooseVirtualForm(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, INST *psFirst, INST *psSecond,
                                  GROUPMOVES_KIND *peKind, ZEL_UINT32 *puD1Inst)
{
	REGALLOC_STATE *psRegState = psBlockCtx->psContext->psRegState;
	const ZEL_BOOL bAlu = (psFirst->eOpcode != IMOV && psFirst->eOpcode != IMOV_BIT) ? ZEL_TRUE : ZEL_FALSE;
	const ARG *apsDest[2] = {&psFirst->asDest[0], &psSecond->asDest[0]};
	ZEL_UINT32 auNode[2] = {ZOR_UNDEF, ZOR_UNDEF};
	ZEL_UINT32 auPools[2] = {POOL_MASK_ALL, POOL_MASK_ALL};
	for (ZEL_UINT32 uIdx = 0; uIdx < 2; uIdx++) {
		// An ALU instruction whose first destination is unused has no node there; it keeps
		// ZOR_UNDEF and all pools, and fnCanTake then refuses it.
		if (bAlu && uIdx == 0 && apsDest[0]->uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		const INST *psInst = uIdx == 0 ? psFirst : psSecond;
		// Destinations that are not temporaries, are indexed or have no node have no pool set to
		// reason about, so the pair is refused.
		if (apsDest[uIdx]->uType != ZOR_REGTYPE_TEMP || IsDestIndexed(psState, psInst, 0) ||
		    !RegAlloc_IsArgNode(psRegState, apsDest[uIdx], ZEL_FALSE)) {
			return ZEL_FALSE;
		}
		auNode[uIdx] = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, apsDest[uIdx]->uNumber);
		auPools[uIdx] = RegAlloc_Node(psRegState, auNode[uIdx])->uPoolFlags;
	}
	ZEL_UINT32 uSecondPools;
	if (bAlu) {
		*peKind = GROUPMOVES_KIND_ALU_COPY;
		uSecondPools = POOL_MASK_INTERNAL;
	} else if (psFirst->eOpcode == IMOV && psSecond->eOpcode == IMOV) {
		*peKind = GROUPMOVES_KIND_FOP_DOUBLE;
		uSecondPools = POOL_MASK_INTERNAL;
	} else {
		// Destinations that may both take hardware temporaries or vertex
		// inputs become one register pair, linked once the merged
		// instruction is built.
		if ((auPools[0] & POOL_MASK_CONSECUTIVE_CAPABLE) != 0 && (auPools[1] & POOL_MASK_CONSECUTIVE_CAPABLE) != 0) {
			// Both orders are tried, since an existing group may allow just one of them. F as the
			// low half is asked first.
			ZEL_UINT32 uD1Inst = ZOR_UNDEF;
			if (CanMakeArgsConsecutive(psState, apsDest[0], apsDest[1], REG_GROUP_PRI_MANDATORY)) {
				uD1Inst = 1;
			} else if (CanMakeArgsConsecutive(psState, apsDest[1], apsDest[0], REG_GROUP_PRI_MANDATORY)) {
				uD1Inst = 0;
			}
			if (uD1Inst != ZOR_UNDEF) {
				*peKind = GROUPMOVES_KIND_INTHW_CONSECUTIVE;
				*puD1Inst = uD1Inst;
				return ZEL_TRUE;
			}
		}
		*peKind = GROUPMOVES_KIND_INTHW_DOUBLE;
		uSecondPools = POOL_MASK_SLOT_OR_INTERNAL;
	}
	// Whether a destination may become destination 1: it needs a node without a group and at least
	// one pool that destination 1 accepts. F's own result in an ALU copy stays destination 0 and
	// is excluded.
	auto fnCanTake = [&](ZEL_UINT32 uIdx) {
		if (auNode[uIdx] == ZOR_UNDEF || (uIdx == 0 && bAlu)) {
			return ZEL_FALSE;
		}
		return (RegAlloc_GetNodeGroup(psRegState, auNode[uIdx]) == nullptr && (auPools[uIdx] & uSecondPools) != 0)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	};
	if (*peKind != GROUPMOVES_KIND_INTHW_DOUBLE) {
		// In these forms destination 1 is the place for internal registers. Two nodes restricted
		// to the internal pool cannot both have it; a single one must get it.
		if (auPools[0] == POOL_MASK_INTERNAL) {
			if (auPools[1] == POOL_MASK_INTERNAL) {
				return ZEL_FALSE;
			}
			if (fnCanTake(0)) {
				*puD1Inst = 0;
				return ZEL_TRUE;
			}
		}
		if (auPools[1] == POOL_MASK_INTERNAL && fnCanTake(1)) {
			*puD1Inst = 1;
			return ZEL_TRUE;
		}
	}
	// A node whose pools already lie within those of destination 1 loses none by the merge, so no
	// capacity check is made.
	if (fnCanTake(0) && (auPools[0] & ~uSecondPools) == 0) {
		*puD1Inst = 0;
		return ZEL_TRUE;
	}
	if (fnCanTake(1) && (auPools[1] & ~uSecondPools) == 0) {
		*puD1Inst = 1;
		return ZEL_TRUE;
	}
	// Capacity: the second destination's class must have room.
	const ZEL_UINT32 uNeighbourPools = (auPools[0] & POOL_MASK_INTERNAL) != 0 ? psRegState->uInternalCount : 0;
	if (fnCanTake(0) &&
	    RegAlloc_CountNeighboursWithPools(psRegState, auNode[0], uNeighbourPools) < NodeCapacity(psRegState, auPools[0])) {
		*puD1Inst = 0;
		return ZEL_TRUE;
	}
	// M's destination would be written at F and so live longer than its present neighbours show.
	// The need is therefore the larger of the neighbour count and the highest live count from F to
	// M.
	if (fnCanTake(1)) {
		ZOR_ASSERT_TEXT(psFirst->psBlock == psSecond->psBlock, "psBlock == apsRange[1]->psBlock");
		ZEL_UINT32 uNeeded = RegAlloc_CountNeighboursWithPools(psRegState, auNode[1], uNeighbourPools);
		const ZEL_UINT32 uClass = ClassOfPoolMask(psState, auPools[1] & uSecondPools);
		if (uClass != 0) {
			const ZEL_UINT32 uLive = MaxLiveCount(psState, psBlockCtx, uClass, psFirst, psSecond);
			uNeeded = uLive > uNeeded ? uLive : uNeeded;
		}
		// Strictly less, as the node itself needs a register: with 2 neighbours, a live count of 3
		// and a capacity of 3, the merge is refused.
		if (uNeeded < NodeCapacity(psRegState, auPools[1])) {
			*puD1Inst = 1;
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// After a first-run merge: the pools of the destinations narrow to what the
// merged instruction accepts, and the second destination's class counts once
// more from F to M.
static void RestrictMergedPools(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, INST *psMerged, INST *psFirst,
                                INST *psSecond)
{
	REGALLOC_STATE *psRegState = psBlockCtx->psContext->psRegState;
	for (ZEL_UINT32 uDest = 0; uDest < 2 && uDest < psMerged->uDestCount; uDest++) {
		const ARG *psDest = &psMerged->asDest[uDest];
		if (psDest->uType != ZOR_REGTYPE_TEMP || !RegAlloc_IsArgNode(psRegState, psDest, ZEL_FALSE)) {
			continue;
		}
		const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psDest->uNumber);
		const ZEL_UINT32 uPools = RegAlloc_Node(psRegState, uNode)->uPoolFlags;
		const ZEL_UINT32 uAccepted = RegAlloc_GetDestPoolMask(psState, psRegState, psMerged, uDest, 0);
		const ZEL_UINT32 uCommon = uPools & uAccepted;
		// Counts a second destination that has just been narrowed into a class: pools 0x12 with
		// 0x2 accepted leave 0x2. A node that loses no pool is not added again.
		if (uDest == 1 && (uPools & ~uAccepted) != 0 && uCommon != 0 && (uCommon & ~POOL_MASK_SLOT_OR_INTERNAL) == 0) {
			// Comes before the pools are removed: if the counts are built by this very call, they
			// still see the old pools and don't count the node through its new class as well.
			AddLiveCount(psState, psBlockCtx, uCommon, psFirst, psSecond);
		}
		RegAlloc_RemoveNodePools(psRegState, uNode, ~uAccepted);
	}
}

/* The walk. */

// Tries F as the partner of the second move M; the merged instruction or NULL.
// bStartWritesPred, bStartWritesSrc: F is the range start and writes M's
// predicate, or M's source.
static INST *TryPair(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, INST *psFirst, INST *psSecond,
                     ZEL_BOOL bStartWritesPred, ZEL_BOOL bStartWritesSrc)
{
	GROUPMOVES_CONTEXT *psContext = psBlockCtx->psContext;
	// The flag bars F here just as it bars M in the walk.
	if (GetInstFlag(psFirst, INST_NO_DEST_REG_GROUPS)) {
		return nullptr;
	}
	const ZEL_BOOL bMoveFirst = (psFirst->eOpcode == IMOV || psFirst->eOpcode == IMOV_BIT) ? ZEL_TRUE : ZEL_FALSE;
	// A move as F needs the basic shape. An ALU instruction as F needs a free second result, and M
	// must then be a plain IMOV, as MakeAluCopy asserts.
	if (bMoveFirst ? !IsBasicMove(psFirst) : (!IsFoldableALU(psState, psFirst) || psSecond->eOpcode == IMOV_BIT)) {
		return nullptr;
	}
	// A predicated instruction with an old destination keeps that value when its predicate is
	// false. Such a pair can merge only under one common predicate, and only once predicate
	// registers are assigned.
	if (InstHasPredicatedOldDest(psFirst) || InstHasPredicatedOldDest(psSecond)) {
		if ((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) == 0 || !EqualPredicates(psFirst, psSecond)) {
			return nullptr;
		}
	}
	// The merged instruction would have to read the predicate before F has produced it.
	if (bStartWritesPred && !NoPredicate(psState, psSecond)) {
		return nullptr;
	}
	// M's value then exists at F only as the value F writes.
	if (bStartWritesSrc && !CopiesDestOf(psSecond, psFirst)) {
		return nullptr;
	}
	ZOR_ASSERT_TEXT(IsBasicMove(psSecond), "IsBasicMove(psSecond)");
	GROUPMOVES_KIND eKind;
	ZEL_UINT32 uD1Inst;
	const ZEL_BOOL bForm = psContext->bAllocating
	                           ? ChooseVirtualForm(psState, psBlockCtx, psFirst, psSecond, &eKind, &uD1Inst)
	                           : ChooseHwForm(psState, psFirst, psSecond, &eKind, &uD1Inst);
	if (!bForm) {
		return nullptr;
	}
	if (eKind == GROUPMOVES_KIND_ALU_COPY) {
		ZOR_ASSERT_TEXT(uD1Inst == 1, "uD1Inst == 1");
		return MakeAluCopy(psState, psContext, psFirst, psSecond);
	}
	INST *apsPair[2] = {psFirst, psSecond};
	if (eKind == GROUPMOVES_KIND_FOP_DOUBLE) {
		// Moves copy any bits: a value that could be a NaN other than the
		// canonical one takes the integer form, with the same destinations.
		ARG asValue[2];
		PairValues(apsPair, asValue);
		// Destination 0's value is the one that passes through the float ALU; destination 1's is
		// routed past it and needs no test.
		if (!KeepsBitsThroughFloatMove(&asValue[1 - uD1Inst])) {
			eKind = GROUPMOVES_KIND_INTHW_DOUBLE;
		}
	}
	INST *psMerged = MakeDoubleMove(psState, psContext, apsPair, uD1Inst, eKind);
	// The link is mandatory: the merged instruction writes one register pair.
	if (psMerged != nullptr && eKind == GROUPMOVES_KIND_INTHW_CONSECUTIVE && psContext->bAllocating) {
		REGALLOC_STATE *psRegState = psContext->psRegState;
		const ARG *psLow = &psMerged->asDest[0];
		const ARG *psHigh = &psMerged->asDest[1];
		// Both nodes are given a group before they are linked as low and high half of the pair.
		RegAlloc_CreateNodeGroup(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psLow->uNumber));
		RegAlloc_CreateNodeGroup(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psHigh->uNumber));
		RequireConsecutiveArgs(psState, psLow, psHigh, REG_GROUP_PRI_MANDATORY);
	}
	return psMerged;
}

static void GroupMoves_ProcessOpcode(ZOR_STATE *psState, GROUPMOVES_BLOCK *psBlockCtx, IOPCODE eOpcode)
{
	CODEBLOCK *psBlock = psBlockCtx->psBlock;
	GROUPMOVES_CONTEXT *psContext = psBlockCtx->psContext;
	// Read again after each merge, because F may have been the first instruction and is then gone.
	INST *psBlockFirst = GetFirstInst(psBlock);
	for (INST *psSecond = GetLastInst(psBlock); psSecond != nullptr;) {
		// Taken before a merge frees M; the walk goes on from here.
		INST *psPrev = GetPrevInst(psSecond);
		if (psSecond->eOpcode != eOpcode || psSecond == psBlockFirst || GetInstFlag(psSecond, INST_NO_DEST_REG_GROUPS) ||
		    GetInstFlag(psSecond, INST_ALWAYS_EXECUTE) || GetInstFlag(psSecond, INST_RESERVED9) ||
		    !IsBasicMove(psSecond)) {
			psSecond = psPrev;
			continue;
		}
		// Where M's write, its source and its predicate could move to.
		INST *psLimit = psContext->bAllocating ? psBlockFirst : psPrev;
		// While allocating, the search may reach the block's first instruction; otherwise the
		// limit is the instruction right before M.
		ZEL_BOOL bWrites;
		REG_ACCESS sAccess;
		GetDestRegAccess(psState, psSecond, 0, &sAccess);
		INST *psStart = GroupMoves_FindConflict(psState, psSecond, &psSecond->asDest[0], &sAccess, ZEL_TRUE, psLimit,
		                                        &bWrites);
		// Another write of M's destination must stay ahead of M's, so the range begins after it. A
		// reader stays in the range: merged with M, it reads the old value in the same instruction
		// that writes the new one.
		if (bWrites) {
			psStart = GetNextInst(psStart);
		}
		ZEL_BOOL bSrcWritten = ZEL_FALSE;
		INST *psSrcWriter = nullptr;
		if (psStart != psSecond) {
			GetSrcRegAccess(psState, psSecond, 0, &sAccess);
			// Each search ends at the start found by the one before, so the range can only shrink.
			// The writer of M's source stays in it, as M may be copying that very result.
			psStart = GroupMoves_FindConflict(psState, psSecond, &psSecond->asArg[0], &sAccess, ZEL_FALSE, psStart,
			                                  &bSrcWritten);
			// Kept apart from psStart because the predicate search may move the start further
			// down; the writer is then outside the range and the test in the loop matches nothing.
			psSrcWriter = bSrcWritten ? psStart : nullptr;
		}
		ZEL_BOOL bStartWritesPred = ZEL_FALSE;
		if (psStart != psSecond && psSecond->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
			InitPlainRegAccess(&psSecond->sPredSrc, &sAccess);
			psStart = GroupMoves_FindConflict(psState, psSecond, &psSecond->sPredSrc, &sAccess, ZEL_FALSE, psStart,
			                                  &bStartWritesPred);
		}
		INST *psMerged = nullptr;
		INST *psFirst = psStart;
		// Partners are tried from the earliest one down, and the first that merges is taken. If
		// the start is M itself, nothing is tried.
		for (; psFirst != psSecond; psFirst = GetNextInst(psFirst)) {
			const ZEL_BOOL bAtStart = psFirst == psStart ? ZEL_TRUE : ZEL_FALSE;
			psMerged = TryPair(psState, psBlockCtx, psFirst, psSecond, bAtStart && bStartWritesPred,
			                   psFirst == psSrcWriter ? ZEL_TRUE : ZEL_FALSE);
			if (psMerged != nullptr) {
				break;
			}
		}
		if (psMerged == nullptr) {
			psSecond = psPrev;
			continue;
		}
		// Must run while F and M are still in the block, because the live count update walks from
		// M back to F.
		if (psContext->bAllocating) {
			RestrictMergedPools(psState, psBlockCtx, psMerged, psFirst, psSecond);
		}
		InsertInstBefore(psState, psBlock, psMerged, psFirst);
		// Taking over F's number keeps the live counts usable: they are indexed by uId and not
		// rebuilt after a merge.
		psMerged->uId = psFirst->uId;
		// If F was the next instruction to visit, it is about to be freed, so the walk continues
		// at its replacement.
		if (psPrev == psFirst) {
			psPrev = psMerged;
		}
		DwarfFreeInstDbgData(psState, psFirst);
		RemoveAndFreeInst(psState, psFirst);
		DwarfFreeInstDbgData(psState, psSecond);
		RemoveAndFreeInst(psState, psSecond);
		psBlockFirst = GetFirstInst(psBlock);
		psContext->bChanged = 1;
		psSecond = psPrev;
	}
}

void GroupMoves_ProcessBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	GROUPMOVES_BLOCK sBlockCtx = {};
	sBlockCtx.psContext = static_cast<GROUPMOVES_CONTEXT *>(pvContext);
	sBlockCtx.psBlock = psBlock;
	// Bit moves choose first. An IMOV can still serve as their partner here, whereas the second
	// walk might already have merged it with something else.
	GroupMoves_ProcessOpcode(psState, &sBlockCtx, IMOV_BIT);
	GroupMoves_ProcessOpcode(psState, &sBlockCtx, IMOV);
	// Freed after both walks, as the second one reuses the counts and the numbering of the first.
	FreeLiveCounts(psState, &sBlockCtx);
}
