/*
 * Takes work out of loops: an instruction whose inputs don't change in a loop moves to the loop's
 * preheader, and float sums and products of a loop counter become counters of their own, stepped
 * by addition. Each function's loops are walked from the inside out, so what leaves a nested loop
 * lands where the enclosing loop can hoist it again. Within a loop the exits are gathered first,
 * since hoisting asks which blocks dominate them, and counters are split last. Hull shaders also
 * get their patch-constant stores hoisted, pruned and forwarded, the latter two once all loops are
 * done. One LICM_LOOP serves all loops, so its arrays keep their storage while its counts start
 * over.
 */
#include "opt/licm.h"

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/inst_dominance.h"
#include "cfg/loops.h"
#include "cfg/simplify_drain.h"
#include "data/bit_utils.h"
#include "ir/cfg_phi.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/patch_const.h"
#include "ir/simplify.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"

namespace {

// The blocks of one function in dominator pre-order: a subtree is a range.
// Per loop header (by pre-order index), the blocks of its loop in pre-order,
// nested loops' included: a header dominates all code after a loop that
// every path leaves through it, so walking its subtree would be quadratic.
typedef struct LICM_FUNC_TAG {
	// Indexed by pre-order number minus uFirstPreNum. An entry stays NULL if no block of the CFG
	// has that number, so readers test for it.
	CODEBLOCK **apsPreOrder;
	ZEL_UINT32 uNumBlocks;
	ZEL_UINT32 uFirstPreNum;
	// With auLoopCount, the slice of apsLoopBlocks that belongs to the header at the same index;
	// the count is 0 for a block that heads no loop.
	ZEL_UINT32 *auLoopFirst;
	ZEL_UINT32 *auLoopCount;
	CODEBLOCK **apsLoopBlocks;
	// Length of apsLoopBlocks. A block inside three nested loops is counted three times, once for
	// each list it appears in.
	ZEL_UINT32 uLoopBlocks;
} LICM_FUNC;

// One derived induction variable: its value, step and initial value.
typedef struct DERIVED_IV_TAG {
	// The result of the new PHI in the header, against which FindDerived matches the addend of an
	// IFMAD.
	ARG sValue;
	// Added once per iteration; either the counter's own step or a value computed in the
	// preheader.
	ARG sStep;
	// The value on entry to the loop, computed in the preheader.
	ARG sInit;
} DERIVED_IV;

// A reader of the counter that AcceptIVUser has approved. Readers are collected first and
// rewritten only when all of them qualify.
typedef struct IV_CANDIDATE_TAG {
	INST *psUser;
	ZEL_UINT32 uSlot;
	// The derived variable an IFMAD adds, or NULL.
	const DERIVED_IV *psAddend;
} IV_CANDIDATE;

typedef struct LICM_LOOP_TAG {
	CODEBLOCK *psHeader;
	CODEBLOCK *psPreHeader;
	// Blocks of the loop with an edge out of it.
	CODEBLOCK **apsExits;
	ZEL_UINT32 uNumExits;
	ZEL_UINT32 uExitsAlloc;
	DERIVED_IV *asDerived;
	ZEL_UINT32 uNumDerived;
	ZEL_UINT32 uDerivedAlloc;
	IV_CANDIDATE *asCandidates;
	ZEL_UINT32 uCandidatesAlloc;
	// Holds the copies placed in preheaders until ReduceInductionVariables has finished with the
	// loop's PHIs.
	SIMPLIFY_WORKLIST sSimplifyList;
} LICM_LOOP;

void BuildLoopBlockLists(ZOR_STATE *psState, LICM_FUNC *psFunc);

// Needs current dominator numbers. The entry's subtree is the inclusive range uPreNum to uLastNum:
// with 5 and 9 there are 5 blocks, and the block numbered 7 gets index 2.
void BuildPreOrder(ZOR_STATE *psState, CFG *psCfg, LICM_FUNC *psFunc)
{
	const CODEBLOCK_TREE_NODE *psEntryNode = &psCfg->psEntry->sDomNode;
	psFunc->uFirstPreNum = psEntryNode->uPreNum;
	psFunc->uNumBlocks = psEntryNode->uLastNum - psEntryNode->uPreNum + 1U;
	psFunc->apsPreOrder = ZorAllocArray<CODEBLOCK *>(psState, psFunc->uNumBlocks);
	for (ZEL_UINT32 uIdx = 0; uIdx < psFunc->uNumBlocks; uIdx++) {
		psFunc->apsPreOrder[uIdx] = nullptr;
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		const ZEL_UINT32 uPreNum = psBlock->sDomNode.uPreNum;
		// The first test keeps the unsigned subtraction from wrapping; blocks numbered outside the
		// entry's subtree are left out.
		if (uPreNum >= psFunc->uFirstPreNum && uPreNum - psFunc->uFirstPreNum < psFunc->uNumBlocks) {
			psFunc->apsPreOrder[uPreNum - psFunc->uFirstPreNum] = psBlock;
		}
	}
	BuildLoopBlockLists(psState, psFunc);
}

// The pre-order index of a header, or uNumBlocks when it has none.
ZEL_UINT32 PreOrderIndex(const LICM_FUNC *psFunc, const CODEBLOCK *psBlock)
{
	const ZEL_UINT32 uPreNum = psBlock->sDomNode.uPreNum;
	// uNumBlocks is one past the last valid index, so callers detect a miss with a single
	// comparison.
	return (uPreNum >= psFunc->uFirstPreNum && uPreNum - psFunc->uFirstPreNum < psFunc->uNumBlocks)
	           ? uPreNum - psFunc->uFirstPreNum
	           : psFunc->uNumBlocks;
}

// Calls fnVisit(header index, block) for every loop a block lies in, the
// innermost first.
template <typename F>
void ForEachEnclosingLoop(ZOR_STATE *psState, const LICM_FUNC *psFunc, CODEBLOCK *psBlock, F &&fnVisit)
{
	// A header's psLoopHeader names the loop around it, so a header has to start with itself or
	// its own loop would be missed.
	const CODEBLOCK *psHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
	for (; psHeader != nullptr; psHeader = psHeader->psLoopHeader) {
		const ZEL_UINT32 uHeaderIdx = PreOrderIndex(psFunc, psHeader);
		if (uHeaderIdx < psFunc->uNumBlocks) {
			// Only the header index is passed on; a visitor that needs the block captures it.
			fnVisit(uHeaderIdx);
		}
	}
}

// Packs the per-loop lists into one array in three passes: count the blocks of each loop, turn the
// counts into start offsets, then fill. If index 0 heads a loop of 5 blocks and index 2 a nested
// one of 2, the counts 5, 0, 2 give the starts 0, 5, 5 and a total of 7.
void BuildLoopBlockLists(ZOR_STATE *psState, LICM_FUNC *psFunc)
{
	const ZEL_UINT32 uNumBlocks = psFunc->uNumBlocks;
	psFunc->auLoopFirst = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	psFunc->auLoopCount = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	for (ZEL_UINT32 uIdx = 0; uIdx < uNumBlocks; uIdx++) {
		psFunc->auLoopCount[uIdx] = 0;
	}
	psFunc->uLoopBlocks = 0;
	for (ZEL_UINT32 uIdx = 0; uIdx < uNumBlocks; uIdx++) {
		if (psFunc->apsPreOrder[uIdx] != nullptr) {
			ForEachEnclosingLoop(psState, psFunc, psFunc->apsPreOrder[uIdx], [&](ZEL_UINT32 uHeaderIdx) {
				psFunc->auLoopCount[uHeaderIdx]++;
				psFunc->uLoopBlocks++;
			});
		}
	}
	ZEL_UINT32 uNext = 0;
	for (ZEL_UINT32 uIdx = 0; uIdx < uNumBlocks; uIdx++) {
		psFunc->auLoopFirst[uIdx] = uNext;
		uNext += psFunc->auLoopCount[uIdx];
		// The counts restart at zero to act as write positions in the fill pass, which brings them
		// back to their former values.
		psFunc->auLoopCount[uIdx] = 0;
	}
	psFunc->apsLoopBlocks = ZorAllocArray<CODEBLOCK *>(psState, psFunc->uLoopBlocks);
	// Walking in pre-order again puts each loop's slice in pre-order too, which HoistInvariants
	// relies on.
	for (ZEL_UINT32 uIdx = 0; uIdx < uNumBlocks; uIdx++) {
		CODEBLOCK *psBlock = psFunc->apsPreOrder[uIdx];
		if (psBlock != nullptr) {
			ForEachEnclosingLoop(psState, psFunc, psBlock, [&](ZEL_UINT32 uHeaderIdx) {
				psFunc->apsLoopBlocks[psFunc->auLoopFirst[uHeaderIdx] + psFunc->auLoopCount[uHeaderIdx]++] = psBlock;
			});
		}
	}
}

void FreeLicmFunc(ZOR_STATE *psState, LICM_FUNC *psFunc)
{
	// The sizes must still be those used for allocation. Slices returned by LoopBlocks end their
	// life here.
	ZorFreeArray(psState, &psFunc->apsLoopBlocks, psFunc->uLoopBlocks);
	ZorFreeArray(psState, &psFunc->auLoopCount, psFunc->uNumBlocks);
	ZorFreeArray(psState, &psFunc->auLoopFirst, psFunc->uNumBlocks);
	ZorFreeArray(psState, &psFunc->apsPreOrder, psFunc->uNumBlocks);
}

// The blocks of psHeader's loop in pre-order; *puCount of them.
CODEBLOCK *const *LoopBlocks(const LICM_FUNC *psFunc, const CODEBLOCK *psHeader, ZEL_UINT32 *puCount)
{
	const ZEL_UINT32 uHeaderIdx = PreOrderIndex(psFunc, psHeader);
	// A header without an index yields an empty list, so callers' loops simply don't run.
	if (uHeaderIdx >= psFunc->uNumBlocks) {
		*puCount = 0;
		return nullptr;
	}
	*puCount = psFunc->auLoopCount[uHeaderIdx];
	// Points into the array shared by all loops; the caller doesn't own it.
	return psFunc->apsLoopBlocks + psFunc->auLoopFirst[uHeaderIdx];
}

// Blocks whose innermost loop is the header's, the header first.
ZEL_BOOL IsOwnLoopBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
	// The header of a directly nested loop also names psHeader as its psLoopHeader, but it belongs
	// to its own loop, hence the extra test.
	return (psBlock == psHeader || (psBlock->psLoopHeader == psHeader && !IsLoopHeader(psState, psBlock)))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

void FindLoopExits(ZOR_STATE *psState, const LICM_FUNC *psFunc, LICM_LOOP *psLoop)
{
	psLoop->uNumExits = 0;
	ZEL_UINT32 uCount;
	CODEBLOCK *const *apsBlocks = LoopBlocks(psFunc, psLoop->psHeader, &uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		CODEBLOCK *psBlock = apsBlocks[uIdx];
		// The lists were built before the first hoist in this function, so membership is asked
		// again.
		if (!BlockInLoop(psBlock, psLoop->psHeader)) {
			continue;
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			if (!BlockInLoop(psBlock->asSuccs[uSucc].psDest, psLoop->psHeader)) {
				ZorReserveArray(psState, &psLoop->apsExits, &psLoop->uExitsAlloc, psLoop->uNumExits + 1U, 0U);
				psLoop->apsExits[psLoop->uNumExits++] = psBlock;
				// One edge out is enough; stopping here lists a block once even if several of its
				// successors lie outside.
				break;
			}
		}
	}
}

// Tells whether a block has run by the time the loop is left through any of its exits. In a loop
// that tests at the top, the header is itself an exit and the body doesn't dominate it, so the
// body gets no. In one that tests only at the bottom, a body block that every iteration passes
// through gets yes.
ZEL_BOOL DominatesEveryExit(ZOR_STATE *psState, const LICM_LOOP *psLoop, const CODEBLOCK *psBlock)
{
	// Once an edit of this walk has made the dominators stale, the walk's
	// pre-order no longer matches a fresh tree: answer no, which only keeps
	// guarded accesses inside their loop.
	if (psBlock->psOwner->bDominatorsChanged) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uExit = 0; uExit < psLoop->uNumExits; uExit++) {
		if (!Dominates(psState, psBlock, psLoop->apsExits[uExit])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Arithmetic may move even from a guarded block, since running it needlessly only yields an unread
// result. Memory loads, texture samples and instructions flagged DESC_FLAGS2_INITIALIZE_SOURCES
// need bDominatesExits as well.
ZEL_BOOL CanHoist(ZOR_STATE *psState, const LICM_LOOP *psLoop, const INST *psInst, ZEL_BOOL bDominatesExits)
{
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	if (psInst->eOpcode == IPHI || psInst->eOpcode == ISELECT_FIRST_VALID || psInst->eOpcode == IBROADCAST ||
	    psInst->eOpcode == static_cast<IOPCODE>(19) || MemDepsIncludeOtherBufferTypes(psState, psInst) ||
	    InstHasSideEffects(psInst)) {
		return ZEL_FALSE;
	}
	// A read in a guarded or never-entered body would run anyway.
	if (!bDominatesExits && ((psDesc->uFlags & (DESC_FLAGS_MEMLOAD | DESC_FLAGS_TEXTURESAMPLE)) != 0U ||
	                         (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0U)) {
		return ZEL_FALSE;
	}
	// Temps and unused destinations leave the instruction free to move. Other registers can be
	// tied to the place where they are written, so one such destination keeps the whole
	// instruction in the loop.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ZEL_UINT32 uType = psInst->asDest[uDest].uType;
		if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_UNUSEDDEST) {
			return ZEL_FALSE;
		}
	}
	return IsInstLoopInvariant(psState, psLoop->psHeader, psInst);
}

// A preheader holding a call keeps the call alone: appending moves the call
// into a new block in front, which lies in the preheader's loops (in its own
// too when it heads one). Without that the call's results would count as
// made outside every loop and their users would be hoisted above the call.
void AppendToPreheader(ZOR_STATE *psState, CODEBLOCK *psPreHeader, INST *psInst)
{
	// AppendInst doesn't report a split; a change in the block count is how it is noticed here.
	const ZEL_UINT32 uBlocksBefore = psPreHeader->psOwner->uNumBlocks;
	// Taken before the append, while the preheader still stands as it was, because the new front
	// block has to inherit this loop.
	CODEBLOCK *psLoopOfMoved = IsLoopHeader(psState, psPreHeader) ? psPreHeader : psPreHeader->psLoopHeader;
	AppendInst(psState, psPreHeader, psInst);
	if (psPreHeader->psOwner->uNumBlocks != uBlocksBefore) {
		// After a split the preheader is entered only from the new block, so its single
		// predecessor is the one that now holds the call.
		ZOR_ASSERT(psPreHeader->uNumPreds == 1);
		psPreHeader->asPreds[0].psDest->psLoopHeader = psLoopOfMoved;
	}
}

// Because the blocks come in dominator pre-order, a definition is visited before the ordinary
// instructions that read it. With a = u * 2 and b = a + 1, moving a to the preheader makes b
// invariant by the time it is reached, so a whole chain leaves in one pass. Appending at the end
// keeps a ahead of b.
void HoistInvariants(ZOR_STATE *psState, const LICM_FUNC *psFunc, LICM_LOOP *psLoop)
{
	ZEL_UINT32 uCount;
	CODEBLOCK *const *apsBlocks = LoopBlocks(psFunc, psLoop->psHeader, &uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		CODEBLOCK *psBlock = apsBlocks[uIdx];
		// Blocks of nested loops had their turn when those loops were processed; what could leave
		// them now sits in their preheaders.
		if (!IsOwnLoopBlock(psState, psBlock, psLoop->psHeader)) {
			continue;
		}
		const ZEL_BOOL bDominatesExits = DominatesEveryExit(psState, psLoop, psBlock);
		INST *psNext;
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
			// Fetched before the move, since hoisting links psInst into another block's list.
			psNext = GetNextInst(psInst);
			if (CanHoist(psState, psLoop, psInst, bDominatesExits)) {
				RemoveInst(psState, psBlock, psInst);
				AppendToPreheader(psState, psLoop->psPreHeader, psInst);
			}
		}
	}
}

ZEL_BOOL SlotHasModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	// A nonzero component counts as a modifier: the slot then doesn't read the register plainly,
	// and swapping in another value would change the meaning.
	return (psMod != nullptr && (IsSourceModifierUsed(psMod) || psMod->uComponent != 0U)) ? ZEL_TRUE : ZEL_FALSE;
}

// The derived variable whose current value psArg is, or NULL.
const DERIVED_IV *FindDerived(const LICM_LOOP *psLoop, const ARG *psArg)
{
	for (ZEL_UINT32 uIdx = 0; uIdx < psLoop->uNumDerived; uIdx++) {
		if (EqualArgs(&psLoop->asDerived[uIdx].sValue, psArg)) {
			return &psLoop->asDerived[uIdx];
		}
	}
	return nullptr;
}

// Whether a reader of the counter is stepped with it, filling the candidate.
ZEL_BOOL AcceptIVUser(ZOR_STATE *psState, const LICM_LOOP *psLoop, INST *psUser, ZEL_UINT32 uSlot,
                      IV_CANDIDATE *psCandidate)
{
	const CODEBLOCK *psHeader = psLoop->psHeader;
	// Precise instructions must keep their exact rounding, which repeated addition would not. A
	// predicate or an old destination means the result may partly keep an earlier value, and a
	// modifier means the slot doesn't read the plain counter; neither can be replaced by a stepped
	// value.
	if (psUser->psBlock == nullptr || !BlockInLoop(psUser->psBlock, psHeader) || IsInstPrecise(psUser) ||
	    psUser->sPredSrc.uType == ZOR_REGTYPE_PREDICATE || SlotHasModifier(psState, psUser, uSlot) ||
	    psUser->uDestCount != 1U || (psUser->apsOldDest != nullptr && psUser->apsOldDest[0] != nullptr) ||
	    psUser->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
		return ZEL_FALSE;
	}
	psCandidate->psUser = psUser;
	psCandidate->uSlot = uSlot;
	psCandidate->psAddend = nullptr;
	switch (psUser->eOpcode) {
	case IFADD:
	case IFMUL:
		// The other operand must be invariant, which also turns down i + i and i * i: there the
		// other operand is the counter itself.
		return (uSlot < 2U && IsArgLoopInvariant(psState, psHeader, &psUser->asArg[1U - uSlot])) ? ZEL_TRUE
		                                                                                          : ZEL_FALSE;
	case IFMAD:
		if (uSlot >= 2U || !IsArgLoopInvariant(psState, psHeader, &psUser->asArg[1U - uSlot])) {
			return ZEL_FALSE;
		}
		// An invariant addend only shifts the start value, so it needs no derived variable.
		if (IsArgLoopInvariant(psState, psHeader, &psUser->asArg[2])) {
			return ZEL_TRUE;
		}
		// The addend will be replaced by the derived variable's initial value and step, so it must
		// be read unmodified.
		if (SlotHasModifier(psState, psUser, 2)) {
			return ZEL_FALSE;
		}
		// Allows i * c + d where d is itself stepped once per iteration, so that the sum of the
		// two also advances by a fixed amount.
		psCandidate->psAddend = FindDerived(psLoop, &psUser->asArg[2]);
		return psCandidate->psAddend != nullptr ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

// A copy of the user with the counter replaced, appended to the pre-header.
INST *AppendUserCopy(ZOR_STATE *psState, LICM_LOOP *psLoop, const IV_CANDIDATE *psCandidate, const ARG *psCounter,
                     const ARG *psAddend, ARG *psDestOut)
{
	// Copying the user keeps its invariant operands and their modifiers. The same routine
	// therefore computes the start value, given the counter's entry value, and the step, given the
	// counter's step.
	INST *psCopy = CopyInst(psState, psCandidate->psUser);
	*psDestOut = MakeNewTempArg(psState);
	SetDestFromArg(psState, psCopy, 0, psDestOut);
	SetSrcFromArg(psState, psCopy, psCandidate->uSlot, psCounter);
	if (psAddend != nullptr) {
		SetSrcFromArg(psState, psCopy, 2, psAddend);
	}
	AppendToPreheader(psState, psLoop->psPreHeader, psCopy);
	// Constants often meet in these copies, such as 0 * 4 for a counter starting at 0, so they are
	// queued for folding.
	AddToSimplifyWorkList(psState, &psLoop->sSimplifyList, psCopy);
	return psCopy;
}

// Replaces one reader by a counter of its own. For i = 0, 1, 2 the reader i * 4 starts at 0 * 4 =
// 0 and steps by 1 * 4 = 4, giving 0, 4, 8; i * 4 + 7 starts at 7 with the same step, giving 7,
// 11, 15. If the addend is a derived variable with start 2 and step 3, the start is 0 * 4 + 2 = 2
// and the step 1 * 4 + 3 = 7, giving 2, 9, 16.
void MakeDerivedIV(ZOR_STATE *psState, LICM_LOOP *psLoop, INST *psPhi, INST *psAdd, ZEL_UINT32 uStepSlot,
                   ZEL_UINT32 uLoopEdge, const IV_CANDIDATE *psCandidate)
{
	INST *psUser = psCandidate->psUser;
	// The header has exactly two predecessors and PHI sources follow their order, so 1 - uLoopEdge
	// is the entry side.
	const ARG sEntryArg = psPhi->asArg[1U - uLoopEdge];
	const ARG sStep = psAdd->asArg[uStepSlot];
	DERIVED_IV sDerived;

	INST *psInit = AppendUserCopy(psState, psLoop, psCandidate, &sEntryArg,
	                              psCandidate->psAddend != nullptr ? &psCandidate->psAddend->sInit : nullptr,
	                              &sDerived.sInit);
	if (psCandidate->psAddend != nullptr) {
		ZOR_ASSERT(psInit->eOpcode == IFMAD);
	}
	if (psUser->eOpcode == IFADD) {
		ZOR_ASSERT(psCandidate->psAddend == NULL);
		// Adding an invariant moves the start but not the distance between iterations, so the
		// counter's step is reused as it is.
		sDerived.sStep = sStep;
	} else {
		INST *psCalcStep =
		    AppendUserCopy(psState, psLoop, psCandidate, &sStep,
		                   psCandidate->psAddend != nullptr ? &psCandidate->psAddend->sStep : nullptr, &sDerived.sStep);
		// An invariant addend is already in the start value. Leaving it in the step would add it
		// again on every iteration: 4 + 7 instead of 4 in the example above.
		if (psCalcStep->eOpcode == IFMAD && psCandidate->psAddend == nullptr) {
			ModifyOpcodeKeepLowP(psState, psCalcStep, IFMUL);
			SetArgumentCount(psState, psCalcStep, 2);
		} else if (psCandidate->psAddend != nullptr) {
			ZOR_ASSERT(psCalcStep->eOpcode == IFMAD);
		}
	}

	sDerived.sValue = MakeNewTempArg(psState);
	const ARG sNext = MakeNewTempArg(psState);
	CODEBLOCK *psHeader = psLoop->psHeader;
	INST *psNewPhi = EmitPhiInst(psState, psHeader, psPhi, &sDerived.sValue);
	SetArgumentCount(psState, psNewPhi, 2);
	SetSrcFromArg(psState, psNewPhi, uLoopEdge, &sNext);
	SetSrcFromArg(psState, psNewPhi, 1U - uLoopEdge, &sDerived.sInit);
	// The original IFADD may hold its step in either slot, so both sources of the copy are
	// overwritten and their modifiers cleared.
	INST *psNewAdd = CopyInst(psState, psAdd);
	SetDestFromArg(psState, psNewAdd, 0, &sNext);
	SetSrcFromArg(psState, psNewAdd, 0, &sDerived.sValue);
	SetSrcFromArg(psState, psNewAdd, 1, &sDerived.sStep);
	ResetSourceModifier(psState, psNewAdd, 0);
	ResetSourceModifier(psState, psNewAdd, 1);
	// Placed right behind the old increment, the new one reaches the loop edge on the same paths,
	// so the PHI finds its next value there.
	InsertInstAfter(psState, psAdd->psBlock, psNewAdd, psAdd);

	// For a temp the readers can take the new PHI's value directly and the instruction goes. Any
	// other destination still has to be written at this point, so the instruction stays as a move.
	if (psUser->asDest[0].uType == ZOR_REGTYPE_TEMP) {
		const ARG sOld = psUser->asDest[0];
		UseDefReplaceAllUses(psState, &sOld, &sDerived.sValue);
		RemoveAndFreeInst(psState, psUser);
	} else {
		ModifyOpcode(psState, psUser, IMOV);
		SetArgumentCount(psState, psUser, 1);
		SetSrcFromArg(psState, psUser, 0, &sDerived.sValue);
	}
	// Recorded so that a reader of a later PHI can use this value as its IFMAD addend.
	ZorReserveArray(psState, &psLoop->asDerived, &psLoop->uDerivedAlloc, psLoop->uNumDerived + 1U, 0U);
	psLoop->asDerived[psLoop->uNumDerived++] = sDerived;
}

// Φ = phi(init, Φ + step) with a loop-invariant step: its float readers
// become counters of their own.
void ReduceInductionVariable(ZOR_STATE *psState, LICM_LOOP *psLoop, INST *psPhi, ZEL_UINT32 uLoopEdge)
{
	ZOR_ASSERT(GetArgumentCount(psPhi) == 2);
	const CODEBLOCK *psHeader = psLoop->psHeader;
	const ARG *psPhiDest = &psPhi->asDest[0];
	if (psPhiDest->uType != ZOR_REGTYPE_TEMP || psPhi->asArg[uLoopEdge].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	INST *psAdd = UseDefGetDefInstOfSrc(psState, psPhi, uLoopEdge, nullptr);
	// The increment must be a plain, unconditional IFADD; otherwise the value doesn't grow by the
	// same step on each iteration.
	if (psAdd == nullptr || psAdd->eOpcode != IFADD || psAdd->sPredSrc.uType == ZOR_REGTYPE_PREDICATE ||
	    IsInstPrecise(psAdd) || psAdd->uDestCount != 1U || GetArgumentCount(psAdd) != 2U ||
	    (psAdd->apsOldDest != nullptr && psAdd->apsOldDest[0] != nullptr)) {
		return;
	}
	const ZEL_BOOL bSrc0 = EqualArgs(&psAdd->asArg[0], psPhiDest);
	const ZEL_BOOL bSrc1 = EqualArgs(&psAdd->asArg[1], psPhiDest);
	// Exactly one operand may be the counter. If both are, the value doubles instead of stepping;
	// if neither is, this isn't a counter.
	if (bSrc0 == bSrc1) {
		return;
	}
	const ZEL_UINT32 uStepSlot = bSrc0 ? 1U : 0U;
	// The next value may be read by the PHI alone. Another reader would keep the old increment
	// alive beside the new ones.
	if (SlotHasModifier(psState, psAdd, 0) || SlotHasModifier(psState, psAdd, 1) ||
	    !UseDefIsSoleUseAtSrc(psState, psPhi, uLoopEdge, &psAdd->asDest[0]) ||
	    !IsArgLoopInvariant(psState, psHeader, &psAdd->asArg[uStepSlot])) {
		return;
	}

	// Candidates are collected before anything is rewritten, because the rewriting changes the
	// very use chain walked here.
	ZEL_UINT32 uNumCandidates = 0;
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psPhiDest->uType, psPhiDest->uNumber);
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		const USEDEF *psRef = UseDefFromTreeNode(sItr.psCurrent);
		if (UseDefIsDef(psRef->eType)) {
			// The PHI has to be the counter's only definition.
			if (psRef->eType != DEF_TYPE_INST || psRef->u.psInst != psPhi) {
				return;
			}
			continue;
		}
		if (psRef->eType != USE_TYPE_SRC) {
			return;
		}
		if (psRef->u.psInst == psAdd) {
			continue;
		}
		IV_CANDIDATE sCandidate;
		// All or nothing: a single reader that can't be converted keeps the old counter in the
		// loop, and the new ones would only add to the work.
		if (!AcceptIVUser(psState, psLoop, psRef->u.psInst, psRef->uLocation, &sCandidate)) {
			return;
		}
		ZorReserveArray(psState, &psLoop->asCandidates, &psLoop->uCandidatesAlloc, uNumCandidates + 1U, 0U);
		psLoop->asCandidates[uNumCandidates++] = sCandidate;
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < uNumCandidates; uIdx++) {
		const IV_CANDIDATE sCandidate = psLoop->asCandidates[uIdx];
		MakeDerivedIV(psState, psLoop, psPhi, psAdd, uStepSlot, uLoopEdge, &sCandidate);
	}
}

// PHIs whose only reader computes the next value for the PHI alone.
void RemoveDeadCycles(ZOR_STATE *psState, LICM_LOOP *psLoop, ZEL_UINT32 uLoopEdge)
{
	// Once its readers are converted, a counter is read only by its increment, and the increment
	// only by the PHI. Neither ever shows as unused on its own, so the pair has to be recognised
	// and removed together.
	CODEBLOCK *psHeader = psLoop->psHeader;
	ZOR_LIST_ENTRY *psNextEntry;
	for (ZOR_LIST_ENTRY *psEntry = psHeader->sPHIInstList.psHead; psEntry != nullptr; psEntry = psNextEntry) {
		psNextEntry = psEntry->psNext;
		INST *psPhi = PhiFromListEntry(psEntry);
		if (psPhi->asDest[0].uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ZEL_UINT32 uSrc;
		INST *psUser = UseDefGetSoleUseInst(psState, &psPhi->asDest[0], &uSrc);
		if (psUser == nullptr || psUser == psPhi || InstHasSideEffects(psUser) || psUser->uDestCount != 1U ||
		    psUser->asDest[0].uType != ZOR_REGTYPE_TEMP ||
		    !UseDefIsSoleUseAtSrc(psState, psPhi, uLoopEdge, &psUser->asDest[0])) {
			continue;
		}
		// The reader may be the next PHI in the list and is about to be freed, so the saved
		// position moves past it.
		if (psNextEntry != nullptr && PhiFromListEntry(psNextEntry) == psUser) {
			psNextEntry = psNextEntry->psNext;
		}
		RemoveAndFreeInst(psState, psUser);
		RemoveAndFreeInst(psState, psPhi);
	}
}

void ReduceInductionVariables(ZOR_STATE *psState, LICM_LOOP *psLoop)
{
	CODEBLOCK *psHeader = psLoop->psHeader;
	// Stepping by repeated addition rounds differently from multiplying afresh, which strict float
	// math rules out. Two predecessors mean one entry edge and one edge from inside the loop.
	if ((psState->uCompilerFlags2 & TV2_STRICT_FPMATH) != 0U || psHeader->uNumPreds != 2U) {
		return;
	}
	ZEL_UINT32 uLoopEdge = ZOR_UNDEF;
	for (ZEL_UINT32 uPred = 0; uPred < 2U; uPred++) {
		if (BlockInLoop(psHeader->asPreds[uPred].psDest, psHeader)) {
			uLoopEdge = uPred;
		}
	}
	ZOR_ASSERT(uLoopEdge != ZOR_UNDEF);
	// Derived variables belong to a single loop, so the list is emptied while its storage is kept.
	psLoop->uNumDerived = 0;
	// Only the PHIs there were at the start: the new ones are derived.
	ZEL_UINT32 uNumPhis = 0;
	for (ZOR_LIST_ENTRY *psEntry = psHeader->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uNumPhis++;
	}
	// A snapshot is needed because MakeDerivedIV adds PHIs to the header's list while the loop
	// below is running.
	INST **apsPhis = ZorAllocArray<INST *>(psState, uNumPhis);
	ZEL_UINT32 uIdx = 0;
	for (ZOR_LIST_ENTRY *psEntry = psHeader->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		apsPhis[uIdx++] = PhiFromListEntry(psEntry);
	}
	for (uIdx = 0; uIdx < uNumPhis; uIdx++) {
		ReduceInductionVariable(psState, psLoop, apsPhis[uIdx], uLoopEdge);
	}
	ZorFreeArray(psState, &apsPhis, uNumPhis);
	// Without a derived variable no counter has lost its readers and no copy was queued.
	if (psLoop->uNumDerived > 0U) {
		RemoveDeadCycles(psState, psLoop, uLoopEdge);
		ProcessSimplifyWorkList(psState, &psLoop->sSimplifyList, ZEL_FALSE);
	}
}

ZEL_BOOL IsHullShader(const ZOR_STATE *psState)
{
	return (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL) ? ZEL_TRUE
	                                                                                                   : ZEL_FALSE;
}

// Hull shaders: the loop's patch-constant stores, when each offset is stored
// once and nothing else in the loop (nested loops and calls included)
// touches patch constants, move to the pre-header if invariant.
void HoistPatchConstantStores(ZOR_STATE *psState, const LICM_FUNC *psFunc, LICM_LOOP *psLoop)
{
	PATCH_CONST_TRACKER sTracker;
	InitPatchConstantTracker(&sTracker);
	ZEL_BOOL bComplete = ZEL_TRUE;
	ZEL_UINT32 uCount;
	CODEBLOCK *const *apsBlocks = LoopBlocks(psFunc, psLoop->psHeader, &uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount && bComplete; uIdx++) {
		CODEBLOCK *psBlock = apsBlocks[uIdx];
		if (!BlockInLoop(psBlock, psLoop->psHeader)) {
			continue;
		}
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr && bComplete; psInst = GetNextInst(psInst)) {
			// A callee could read or write patch constants, so one call rules out the whole loop.
			if (psInst->eOpcode == ICALL) {
				bComplete = ZEL_FALSE;
			} else if (InstHasPatchConstantMemDep(psState, psInst)) {
				ZEL_BOOL bRemoved = ZEL_FALSE;
				// Any patch-constant access other than a store the tracker accepts, in a block of
				// this loop itself, gives up on all stores. Moving even one could then change what
				// another access sees.
				bComplete = (psInst->eOpcode == IST && IsOwnLoopBlock(psState, psBlock, psLoop->psHeader) &&
				             TrackPatchConstantAccess(psState, &sTracker, psInst, ZEL_FALSE, &bRemoved))
				                ? ZEL_TRUE
				                : ZEL_FALSE;
			}
		}
	}
	if (bComplete) {
		for (ZEL_UINT32 uIdx = 0; uIdx < sTracker.uCount; uIdx++) {
			INST *psStore = sTracker.asEntries[uIdx].psInst;
			// The store must run whenever the loop is left; otherwise hoisting it would write a
			// value that might never have been written.
			if (psStore != nullptr && DominatesEveryExit(psState, psLoop, psStore->psBlock) &&
			    IsInstLoopInvariant(psState, psLoop->psHeader, psStore)) {
				RemoveInst(psState, psStore->psBlock, psStore);
				AppendToPreheader(psState, psLoop->psPreHeader, psStore);
			}
		}
	}
	FreePatchConstantAccessList(psState, &sTracker);
}

// A patch-constant store that a later one to the same offset in the entry
// block overwrites, with no patch-constant access or call between, goes.
void RemoveOverwrittenPatchConstantStores(ZOR_STATE *psState, CODEBLOCK *psEntry)
{
	PATCH_CONST_TRACKER sTracker;
	InitPatchConstantTracker(&sTracker);
	INST *psNext;
	for (INST *psInst = GetFirstInst(psEntry); psInst != nullptr; psInst = psNext) {
		// Fetched first, because the tracker is allowed to remove stores here.
		psNext = GetNextInst(psInst);
		if (psInst->eOpcode == ICALL) {
			// The callee might read what was stored so far. The walk ends here instead of starting
			// over, so stores behind the call are left as they are.
			break;
		}
		if (!InstHasPatchConstantMemDep(psState, psInst)) {
			continue;
		}
		ZEL_BOOL bRemoved = ZEL_FALSE;
		// A load, or a store the tracker can't follow, ends the walk as well, since the earlier
		// stores may be needed from here on.
		if (psInst->eOpcode != IST || !TrackPatchConstantAccess(psState, &sTracker, psInst, ZEL_TRUE, &bRemoved)) {
			break;
		}
	}
	FreePatchConstantAccessList(psState, &sTracker);
}

// The exit block's patch-constant outputs read loads of offsets that one
// store of the whole program writes: they read the stored value instead.
void ForwardPatchConstantStores(ZOR_STATE *psState, FUNC *psFunc)
{
	PATCH_CONST_TRACKER sTracker;
	InitPatchConstantTracker(&sTracker);
	ZEL_BOOL bAllTracked = ZEL_TRUE;
	LIST_ITERATOR sItr;
	for (InstListItrInit(psState, IST, &sItr); sItr.bValid && bAllTracked; ListItr_Next(&sItr)) {
		INST *psStore = sItr.psCurrent != nullptr ? INST_FROM_OPCODE_ENTRY(sItr.psCurrent) : nullptr;
		ZEL_BOOL bRemoved = ZEL_FALSE;
		if (psStore != nullptr && InstHasPatchConstantMemDep(psState, psStore) &&
		    !TrackPatchConstantAccess(psState, &sTracker, psStore, ZEL_FALSE, &bRemoved)) {
			bAllTracked = ZEL_FALSE;
		}
	}
	ListItr_Finish(&sItr);
	CODEBLOCK *psExit = psFunc->sCfg.psExit;
	for (INST *psOut = bAllTracked && psExit != nullptr ? GetFirstInst(psExit) : nullptr; psOut != nullptr;
	     psOut = GetNextInst(psOut)) {
		// Only outputs fed from a temp are of interest, as the value must come from a load that
		// can be found through its definition.
		if (psOut->eOpcode != IISP243 || GetArgumentCount(psOut) == 0U || psOut->asArg[0].uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		INST *psLoad = UseDefGetDefInstOfSrc(psState, psOut, 0, nullptr);
		ZEL_UINT32 uOffset;
		if (psLoad == nullptr || psLoad->eOpcode != ILD || psLoad->psBlock != psExit || psLoad->uDestCount != 1U ||
		    GetMemLoadStoreDataSize(psLoad) != LONG_SIZE || !InstHasPatchConstantMemDep(psState, psLoad) ||
		    sTracker.bFirstUse || !GetMemDynOffsetImmediate(psLoad, &uOffset)) {
			continue;
		}
		const ARG *asLoadBase = GetMemAddressSrcs(psLoad);
		ZOR_ASSERT(asLoadBase != NULL);
		// Offsets can be compared only when load and store use the same base address.
		if (!EqualArgs(&asLoadBase[0], &sTracker.asBaseAddr[0]) || !EqualArgs(&asLoadBase[1], &sTracker.asBaseAddr[1])) {
			continue;
		}
		INST *psMatchStore = nullptr;
		for (ZEL_UINT32 uIdx = 0; uIdx < sTracker.uCount; uIdx++) {
			if (sTracker.asEntries[uIdx].uOffset == uOffset) {
				psMatchStore = sTracker.asEntries[uIdx].psInst;
				break;
			}
		}
		// The store has to come before the load on every path, or the load might see a value from
		// before it.
		if (psMatchStore == nullptr || !InstDominates(psState, psMatchStore, psLoad)) {
			continue;
		}
		ZOR_ASSERT(GetMemLoadStoreDataSize(psMatchStore) == LONG_SIZE);
		const ARG sData = psMatchStore->asArg[GetMemDataArgIdx(psMatchStore)];
		// Only these kinds of operand are taken over as the source of a move; any other leaves the
		// load alone.
		if (sData.uType != ZOR_REGTYPE_TEMP && sData.uType != ZOR_REGTYPE_IMMEDIATE &&
		    sData.uType != ZOR_REGTYPE_HWCONST) {
			continue;
		}
		// The load turns into a move in place, so its destination and whatever reads it stay
		// untouched.
		ModifyOpcode(psState, psLoad, IMOV);
		SetArgumentCount(psState, psLoad, 1);
		SetSrcFromArg(psState, psLoad, 0, &sData);
	}
	FreePatchConstantAccessList(psState, &sTracker);
}

void HoistFuncLoops(ZOR_STATE *psState, FUNC *psFunc, LICM_LOOP *psLoop)
{
	CFG *psCfg = &psFunc->sCfg;
	if (psCfg->uNumBlocks <= 1U) {
		return;
	}
	// Pre-order numbers and loop headers both depend on a current dominator tree, so they are
	// rebuilt together before the block lists are made.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
		CalcLoopHeaders(psState, psCfg);
	}
	LICM_FUNC sFunc;
	BuildPreOrder(psState, psCfg, &sFunc);
	// Reverse pre-order: a nested loop's header before its parent's.
	for (ZEL_UINT32 uIdx = sFunc.uNumBlocks; uIdx-- > 0;) {
		CODEBLOCK *psHeader = sFunc.apsPreOrder[uIdx];
		if (psHeader == nullptr || !IsLoopHeader(psState, psHeader)) {
			continue;
		}
		psLoop->psHeader = psHeader;
		psLoop->psPreHeader = GetLoopPreheader(psHeader);
		// Without a preheader there is no place to move code to, and the loop is left as it is.
		if (psLoop->psPreHeader == nullptr) {
			continue;
		}
		FindLoopExits(psState, &sFunc, psLoop);
		HoistInvariants(psState, &sFunc, psLoop);
		if (IsHullShader(psState)) {
			HoistPatchConstantStores(psState, &sFunc, psLoop);
		}
		ReduceInductionVariables(psState, psLoop);
	}
	FreeLicmFunc(psState, &sFunc);
}

} // namespace

void HoistLoopInvariants(ZOR_STATE *psState)
{
	// HoistFuncLoops recomputes loop headers only for functions whose dominators changed, so all
	// functions need them up front.
	CalcLoopHeadersAllFuncs(psState);
	// Zeroed so that the arrays start out empty and grow on first use.
	LICM_LOOP sLoop = {};
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		HoistFuncLoops(psState, FUNC_FROM_LIST_ENTRY(psEntry), &sLoop);
	}
	if (IsHullShader(psState) && psState->psMainFirstFragment != nullptr) {
		// Pruning goes first: an offset written twice in the entry block may be down to one store
		// afterwards, which is what forwarding asks for. Both follow the loops, as hoisting may
		// have moved stores into the entry block.
		RemoveOverwrittenPatchConstantStores(psState, psState->psMainFirstFragment->sCfg.psEntry);
		ForwardPatchConstantStores(psState, psState->psMainFirstFragment);
	}
	ZorFreeArray(psState, &sLoop.apsExits, sLoop.uExitsAlloc);
	ZorFreeArray(psState, &sLoop.asDerived, sLoop.uDerivedAlloc);
	ZorFreeArray(psState, &sLoop.asCandidates, sLoop.uCandidatesAlloc);
}
