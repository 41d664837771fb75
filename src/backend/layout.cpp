// Layout of a program's hardware records, assembly with branch resolution,
// and the walk over the placed code.
#include "backend/layout.h"

#include <cstring>

#include "backend/asm.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/inst_types.h"

/*
 * Layout state and labels.
 */

void InitLayoutState(ZOR_STATE *psState, LAYOUT_STATE *psLayout, TALVERN_HW *psHw)
{
	// Every field that isn't set below starts at zero or null, which the empty jump table list,
	// the zero CFB count and the free path rely on. The three PHAS fields need ZOR_UNDEF instead,
	// because 0 is a real byte offset.
	std::memset(psLayout, 0, sizeof(*psLayout));
	psLayout->psState = psState;
	psLayout->psHw = psHw;
	psLayout->sAllocHandler.pfRealloc = ReallocLayoutSlots;
	// The handler gets a pointer to this very layout state, so a copy of the structure would still
	// allocate through the original, which has to outlive the working memory of an assembly.
	psLayout->sAllocHandler.pvUserData = psLayout;
	psLayout->uPHASOffsetInBytes = ZOR_UNDEF;
	psLayout->uLoadPHASOffsetInBytes = ZOR_UNDEF;
	psLayout->uLoadPHASLengthInBytes = ZOR_UNDEF;

	psLayout->uLabelBaseCount = psState->uMaxLabel;
	if (psLayout->uLabelBaseCount != 0U) {
		psLayout->auLabelBase = ZorAllocArray<ZEL_UINT32>(psState, psLayout->uLabelBaseCount);
		// Filling with 0xFF bytes gives ZOR_UNDEF in each element, so a function label without a
		// base, or a block label not placed yet, can be told from label 0 or address 0.
		std::memset(psLayout->auLabelBase, 0xFF, psLayout->uLabelBaseCount * sizeof(ZEL_UINT32));
	}
	// Two labels per block, given out from the most recent function on.
	ZEL_UINT64 uTotal = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		ZOR_ASSERT(psFunc->uLabel < psLayout->uLabelBaseCount);
		// A function's labels are one contiguous run. If the first list entry has 3 blocks, it
		// takes labels 0 to 5 and the next function's base is 6.
		psLayout->auLabelBase[psFunc->uLabel] = static_cast<ZEL_UINT32>(uTotal);
		uTotal += 2U * static_cast<ZEL_UINT64>(psFunc->sCfg.uNumBlocks);
		// Every label number stays below ZOR_UNDEF, which marks "none".
		ZOR_ASSERT(uTotal < ZOR_UNDEF);
	}
	psLayout->uLabelCount = static_cast<ZEL_UINT32>(uTotal);
	if (psLayout->uLabelCount != 0U) {
		psLayout->auLabels = ZorAllocArray<ZEL_UINT32>(psState, psLayout->uLabelCount);
		std::memset(psLayout->auLabels, 0xFF, static_cast<size_t>(psLayout->uLabelCount) * sizeof(ZEL_UINT32));
	}
}

// Frees what the layout state itself owns: both label arrays and the jump table list. The arrays
// are released by the same counts they were allocated with, so the counts must not change in
// between. Line records hang on the output record and are left alone.
void FreeLayoutState(ZOR_STATE *psState, LAYOUT_STATE *psLayout)
{
	ZorFreeArray(psState, &psLayout->auLabelBase, psLayout->uLabelBaseCount);
	ZorFreeArray(psState, &psLayout->auLabels, psLayout->uLabelCount);
	while (psLayout->psJumpTableHead != nullptr) {
		JUMP_TABLE_ENTRY *psNext = psLayout->psJumpTableHead->psNext;
		ZorFree(psState, &psLayout->psJumpTableHead, static_cast<ZEL_UINT32>(sizeof(JUMP_TABLE_ENTRY)));
		psLayout->psJumpTableHead = psNext;
	}
	psLayout->psJumpTableTail = nullptr;
}

// Adapter between the two calling conventions: the handler passes the new size before the old one,
// while ZorRealloc takes the old size first.
void *ReallocLayoutSlots(void *pvLayout, void *pvOld, ZEL_UINT32 uNewSize, ZEL_UINT32 uOldSize)
{
	LAYOUT_STATE *psLayout = static_cast<LAYOUT_STATE *>(pvLayout);
	return ZorRealloc(psLayout->psState, pvOld, uOldSize, uNewSize);
}

ZEL_UINT32 BlockStartLabel(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->psOwner != NULL && psBlock->psOwner->psFunc != NULL);
	const FUNC *psBlockFunc = psBlock->psOwner->psFunc;
	ZOR_ASSERT_TEXT(psBlockFunc->uLabel < psState->uMaxLabel, "psBlockFunc->uLabel < psState->uMaxLabel");
	ZOR_ASSERT(psBlockFunc->uLabel < psLayout->uLabelBaseCount);
	// The start label is even relative to the function's base and the end label is the odd one
	// after it. With base 6, block 1 gets 6 + 2 * 1 = 8 for its start and 9 for its end, which is
	// why the next check covers uLabel + 1 as well.
	ZEL_UINT64 uLabel = psLayout->auLabelBase[psBlockFunc->uLabel] + 2U * static_cast<ZEL_UINT64>(psBlock->uIdx);
	ZOR_ASSERT(uLabel + 1U < psLayout->uLabelCount);
	return static_cast<ZEL_UINT32>(uLabel);
}

// Gives the block's start in bytes, while auLabels holds word addresses. It works only once the
// program holding the block has been assembled, because ProcessPlacedRecord fills the label's
// address; before that the assertion fires.
ZEL_UINT32 BlockAddress(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uBlockAddress = psLayout->auLabels[BlockStartLabel(psState, psLayout, psBlock)];
	ZOR_ASSERT(uBlockAddress != ZOR_UNDEF);
	// Placed addresses lie inside a code buffer, whose size in bytes fits 32 bits.
	return uBlockAddress * LONG_SIZE;
}

static void AppendRecord(LAYOUT_PROGRAM *psProg, ISA_INST_RECORD *psRecord)
{
	psRecord->psPrev = psProg->psLastRecord;
	psRecord->psNext = nullptr;
	if (psProg->psLastRecord != nullptr) {
		psProg->psLastRecord->psNext = psRecord;
	} else {
		psProg->psFirstRecord = psRecord;
	}
	psProg->psLastRecord = psRecord;
}

// Adds a zero-size marker to the current program, so psLayout->psProg must be set first. psSource
// may be null here, since a label record is handled in ProcessPlacedRecord before the source is
// looked at.
void AppendLabelRecord(ZOR_STATE *psState, LAYOUT_STATE *psLayout, ZEL_UINT32 uLabel, void *psSource)
{
	ZOR_ASSERT(psLayout->psProg != NULL);
	ZOR_ASSERT_TEXT(uLabel < psLayout->uLabelCount, "uLabelNum < psLayout->uLabelCount");
	ISA_INST_RECORD *psRecord = ZorAllocType<ISA_INST_RECORD>(psState);
	HwAsm_InitInst(psRecord, ISA_CTRL);
	psRecord->eKind = ISA_INST_RECORD_LABEL;
	psRecord->uLabel = uLabel;
	psRecord->psSource = psSource;
	AppendRecord(psLayout->psProg, psRecord);
}

// Brackets the block's instructions with its start and end labels. An empty block still gets both,
// and they then resolve to the same address. Blocks must be visited in the order they should lie
// in memory, because the record order is the placement order. uInstCount counts instructions and
// not labels.
void LayoutBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvLayout)
{
	LAYOUT_STATE *psLayout = static_cast<LAYOUT_STATE *>(pvLayout);
	LAYOUT_PROGRAM *psProg = psLayout->psProg;
	ZOR_ASSERT(psProg != NULL);
	ZEL_UINT32 uStartLabel = BlockStartLabel(psState, psLayout, psBlock);
	AppendLabelRecord(psState, psLayout, uStartLabel, psBlock);
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ISA_INST_RECORD *psRecord = ZorAllocType<ISA_INST_RECORD>(psState);
		// Translation clears the record's head, so the record is linked after it.
		EncodeInstruction(psState, psLayout, psInst, psRecord);
		psRecord->psSource = psInst;
		AppendRecord(psProg, psRecord);
		psProg->uInstCount++;
	}
	AppendLabelRecord(psState, psLayout, uStartLabel + 1U, nullptr);
}

/*
 * Slots and their running sums.
 */

void LayoutSlots_SetSize(LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot, ZEL_UINT32 uSize)
{
	LAYOUT_SLOT *psSlot = &psSlots->asSlots[uSlot];
	// Sizes may go down as well as up: the sums are kept modulo 2^64.
	ZEL_UINT64 uDelta = static_cast<ZEL_UINT64>(uSize) - static_cast<ZEL_UINT64>(psSlot->uSize);
	psSlot->uSize = uSize;
	// auSizeSums is a Fenwick tree with 1-based indices, so slot n is element n + 1. Adding the
	// lowest set bit of i moves to the next element whose range includes the slot. With 8 slots, a
	// change to slot 4 updates elements 5, 6 and 8.
	for (ZEL_UINT64 i = static_cast<ZEL_UINT64>(uSlot) + 1U; i <= psSlots->uCount; i += i & (~i + 1U)) {
		psSlots->auSizeSums[i] += uDelta;
	}
}

// Sums the sizes of the slots before uSlot, not its own, which is its word address; slot 0 gives
// 0. Removing the lowest set bit steps through disjoint ranges: for slot 6, element 6 holds slots
// 4 and 5, and element 4 holds slots 0 to 3. Both this and a size change take logarithmic time, so
// branches can be re-encoded often.
ZEL_UINT64 LayoutSlots_Address(const LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot)
{
	ZEL_UINT64 uSum = 0;
	for (ZEL_UINT64 i = uSlot; i > 0U; i -= i & (~i + 1U)) {
		uSum += psSlots->auSizeSums[i];
	}
	return uSum;
}

// Reach of a branch offset, in 32-bit words.
#define BRANCH_MAX_FORWARD 0x1FFFFFFFULL
// The relative limits are those of a signed 30-bit number, which reaches one word further backward
// than forward. The mask below cuts a negative offset to these 30 bits.
#define BRANCH_MAX_BACKWARD 0x20000000ULL
#define BRANCH_MAX_ABSOLUTE 0x3FFFFFFEULL
#define BRANCH_OFFSET_MASK 0x3FFFFFFFU
// Control operations whose offset is relative to the branch.
#define ISA_CTRL_OP_BRANCH 0U
#define ISA_CTRL_OP_BRANCH_AND_LINK 2U
#define ISA_CTRL_OP_ABSOLUTE 1U

static ZEL_BOOL IsRelativeBranch(const ISA_INST_RECORD *psRecord)
{
	ZEL_UINT32 uOp = psRecord->sInst.u.sCTRLInst.OP;
	return (uOp == ISA_CTRL_OP_BRANCH || uOp == ISA_CTRL_OP_BRANCH_AND_LINK) ? ZEL_TRUE : ZEL_FALSE;
}

// Encodes the branch over the sizes the slots have at this moment and stores the new size. It
// works on a copy of the instruction, so the record stays unchanged and the call can be repeated
// whenever sizes change. On an error the slot keeps its previous size.
ZEL_UINT32 HwAsm_EncodeBranch(LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot, ZEL_UINT32 uFormHint)
{
	LAYOUT_SLOT *psSlot = &psSlots->asSlots[uSlot];
	const ZEL_UINT32 uTarget = psSlot->uTarget;
	ISA_INST sInst = psSlot->psRecord->sInst;
	ZEL_UINT32 uOffset;
	if (IsRelativeBranch(psSlot->psRecord)) {
		const ZEL_UINT64 uTargetAddress = LayoutSlots_Address(psSlots, uTarget);
		const ZEL_UINT64 uBranchAddress = LayoutSlots_Address(psSlots, uSlot);
		if (uTarget > uSlot) {
			// The distance runs from the first word of the branch, so a forward offset includes
			// the branch's own size. If the branch grows from one word to two, its own offset is
			// out of date and it must be encoded again.
			ZEL_UINT64 uDistance = uTargetAddress - uBranchAddress;
			if (uDistance > BRANCH_MAX_FORWARD) {
				return WELKOASM_ERROR_BRANCH_OFFSET;
			}
			uOffset = static_cast<ZEL_UINT32>(uDistance);
		} else {
			ZEL_UINT64 uDistance = uBranchAddress - uTargetAddress;
			if (uDistance > BRANCH_MAX_BACKWARD) {
				return WELKOASM_ERROR_BRANCH_OFFSET;
			}
			// Negates the distance in two's complement and keeps 30 bits: 3 words back becomes
			// 0x3FFFFFFD. The branch's own size plays no part in this direction.
			uOffset = static_cast<ZEL_UINT32>(0U - uDistance) & BRANCH_OFFSET_MASK;
		}
	} else {
		ZEL_UINT64 uAddress = LayoutSlots_Address(psSlots, uTarget);
		if (uAddress > BRANCH_MAX_ABSOLUTE) {
			return WELKOASM_ERROR_BRANCH_OFFSET;
		}
		uOffset = static_cast<ZEL_UINT32>(uAddress);
	}
	sInst.u.sCTRLInst.IMM32 = uOffset;
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uError = HwAsm_EncodeInst(&sInst, uFormHint, psSlot->auWords, &uCount);
	if (uError != WELKOASM_ERROR_SUCCESS) {
		return uError;
	}
	LayoutSlots_SetSize(psSlots, uSlot, uCount);
	return WELKOASM_ERROR_SUCCESS;
}

/*
 * Assembly.
 */

// Working memory of one assembly, all from the layout's handler.
typedef struct ASSEMBLY_TAG {
	LAYOUT_STATE *psLayout;
	LAYOUT_SLOTS sSlots;
	ZEL_UINT32 uSlotBytes;
	ZEL_UINT32 uSumBytes;
	// Label number -> its slot.
	ZEL_UINT32 *auLabelSlot;
	// Branch number -> its slot.
	ZEL_UINT32 uBranchCount;
	ZEL_UINT32 *auBranchSlot;
	// The branches queued for re-encoding, first in first out, and a mark on each.
	ZEL_UINT32 *auQueue;
	// The queue is a ring of uBranchCount elements. It can't overflow, because abQueued lets a
	// branch be in it only once.
	ZEL_UINT32 uQueueHead;
	ZEL_UINT32 uQueueLength;
	ZEL_UINT8 *abQueued;
	// The branches whose offset spans each branch, as a segment tree over
	// branch numbers: node i lists auSpanEntries[auSpanStart[i]..auSpanStart[i+1]).
	ZEL_UINT32 uSpanLeaves;
	ZEL_UINT32 *auSpanStart;
	ZEL_UINT32 uSpanEntryCount;
	ZEL_UINT32 *auSpanEntries;
} ASSEMBLY;

static void *AssemblyAlloc(ZOR_STATE *psState, ASSEMBLY *psAsm, ZEL_UINT64 uCount, ZEL_UINT64 uElemSize,
                           ZEL_UINT32 *puBytes)
{
	// The division detects a wrapped product, and the second test keeps the size within the 32
	// bits the handler takes. Failure leaves through ZorLeave, so a null result means zero
	// elements, not lack of memory.
	ZEL_UINT64 uBytes = uCount * uElemSize;
	if (uCount != 0U && (uBytes / uCount != uElemSize || uBytes > 0xFFFFFFFFULL)) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	*puBytes = static_cast<ZEL_UINT32>(uBytes);
	if (uBytes == 0U) {
		return nullptr;
	}
	const LAYOUT_ALLOC_HANDLER *psHandler = &psAsm->psLayout->sAllocHandler;
	void *pvBlock = psHandler->pfRealloc(psHandler->pvUserData, nullptr, *puBytes, 0);
	if (pvBlock == nullptr) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	std::memset(pvBlock, 0, *puBytes);
	return pvBlock;
}

// The handler needs the old size, so uCount must be the count the block was allocated with. Null
// blocks are skipped and the pointer is cleared, so releasing a half-built or already released
// assembly does no harm.
template <typename T>
static void AssemblyFree(ASSEMBLY *psAsm, T **ppBlock, ZEL_UINT64 uCount)
{
	if (*ppBlock != nullptr) {
		const LAYOUT_ALLOC_HANDLER *psHandler = &psAsm->psLayout->sAllocHandler;
		psHandler->pfRealloc(psHandler->pvUserData, *ppBlock, 0, static_cast<ZEL_UINT32>(uCount * sizeof(T)));
		*ppBlock = nullptr;
	}
}

// Can run at any stage after the ASSEMBLY was zeroed, because arrays not allocated yet are still
// null. Each count here mirrors the one used at allocation, such as one extra element for the size
// sums and for the span starts.
static void FreeAssembly(ASSEMBLY *psAsm)
{
	AssemblyFree(psAsm, &psAsm->sSlots.asSlots, psAsm->sSlots.uCount);
	AssemblyFree(psAsm, &psAsm->sSlots.auSizeSums, static_cast<ZEL_UINT64>(psAsm->sSlots.uCount) + 1U);
	AssemblyFree(psAsm, &psAsm->auLabelSlot, psAsm->psLayout->uLabelCount);
	AssemblyFree(psAsm, &psAsm->auBranchSlot, psAsm->uBranchCount);
	AssemblyFree(psAsm, &psAsm->auQueue, psAsm->uBranchCount);
	AssemblyFree(psAsm, &psAsm->abQueued, psAsm->uBranchCount);
	AssemblyFree(psAsm, &psAsm->auSpanStart, 2U * static_cast<ZEL_UINT64>(psAsm->uSpanLeaves) + 1U);
	AssemblyFree(psAsm, &psAsm->auSpanEntries, psAsm->uSpanEntryCount);
}

// Releases the working memory before leaving: the assembler refused a record.
[[noreturn]] static void AssemblyFailed(ZOR_STATE *psState, ASSEMBLY *psAsm)
{
	FreeAssembly(psAsm);
	ZorAbort(psState, TV_ERR_INTERNAL, "uAsmError == WELKOASM_ERROR_SUCCESS", __FILE__,
	         static_cast<ZEL_UINT32>(__LINE__));
}

static ZEL_BOOL IsFloatUnitInst(const ISA_INST_RECORD *psRecord)
{
	return (psRecord->eKind == ISA_INST_RECORD_INST &&
	        (psRecord->sInst.uInstType == ISA_FOP || psRecord->sInst.uInstType == ISA_UDOT8))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Two float-unit instructions in a row may not set the same stall counter
// nor wait on a common one: the second would issue before the first settles.
static ZEL_BOOL FloatUnitStallConflict(ISA_INST_RECORD *psFirst, ISA_INST_RECORD *psSecond)
{
	ISA_SYNC_FIELDS sFirst;
	ISA_SYNC_FIELDS sSecond;
	HwAsm_GetSyncFields(&psFirst->sInst, &sFirst);
	HwAsm_GetSyncFields(&psSecond->sInst, &sSecond);
	if (sFirst.psFenceSet->eMode == ISA_FENCE_SET_STALL && sSecond.psFenceSet->eMode == ISA_FENCE_SET_STALL &&
	    sFirst.psFenceSet->uNumber == sSecond.psFenceSet->uNumber) {
		return ZEL_TRUE;
	}
	// The wait fields are bit masks, so one shared bit is enough: waits of 3 and 6 have bit 1 in
	// common and conflict.
	return (*sFirst.puStallWait & *sSecond.puStallWait) != 0U ? ZEL_TRUE : ZEL_FALSE;
}

// Fills the slots in record order and numbers the branches.
static void FillSlots(ZOR_STATE *psState, ASSEMBLY *psAsm, ISA_INST_RECORD *psFirstRecord)
{
	LAYOUT_STATE *psLayout = psAsm->psLayout;
	ZEL_UINT32 uSlot = 0;
	ZEL_UINT32 uBranches = 0;
	ISA_INST_RECORD *psPrev = nullptr;
	for (ISA_INST_RECORD *psRecord = psFirstRecord; psRecord != nullptr; psRecord = psRecord->psNext, uSlot++) {
		LAYOUT_SLOT *psSlot = &psAsm->sSlots.asSlots[uSlot];
		psSlot->psRecord = psRecord;
		psSlot->uTarget = ZOR_UNDEF;
		// For a branch this count is also its own number, since numbers follow slot order from 0.
		// BranchSpan uses the difference between two such counts to turn a range of slots into a
		// range of branch numbers.
		psSlot->uBranchesBefore = uBranches;
		// psPrev is the preceding record of whatever kind, so a label between two float-unit
		// instructions means they are not compared.
		if (psPrev != nullptr && IsFloatUnitInst(psPrev) && IsFloatUnitInst(psRecord) &&
		    FloatUnitStallConflict(psPrev, psRecord)) {
			AssemblyFailed(psState, psAsm);
		}
		psPrev = psRecord;
		if (psRecord->eKind == ISA_INST_RECORD_LABEL) {
			ZOR_ASSERT_TEXT(psRecord->uLabel < psLayout->uLabelCount, "uLabelNum < psLayout->uLabelCount");
			psAsm->auLabelSlot[psRecord->uLabel] = uSlot;
		} else if (psRecord->eKind == ISA_INST_RECORD_BRANCH) {
			uBranches++;
		} else {
			ZOR_ASSERT(psRecord->eKind == ISA_INST_RECORD_INST);
		}
	}
	psAsm->uBranchCount = uBranches;
}

// Every branch finds the slot of its label.
static void ResolveTargets(ZOR_STATE *psState, ASSEMBLY *psAsm)
{
	// This has to be a separate pass after FillSlots, because the label of a forward branch lies
	// in a slot that was not reached when the branch was seen. Visiting slots in the same order
	// gives the same branch numbers.
	LAYOUT_STATE *psLayout = psAsm->psLayout;
	ZEL_UINT32 uBytes;
	psAsm->auBranchSlot = static_cast<ZEL_UINT32 *>(
	    AssemblyAlloc(psState, psAsm, psAsm->uBranchCount, sizeof(ZEL_UINT32), &uBytes));
	ZEL_UINT32 uBranch = 0;
	for (ZEL_UINT32 uSlot = 0; uSlot < psAsm->sSlots.uCount; uSlot++) {
		LAYOUT_SLOT *psSlot = &psAsm->sSlots.asSlots[uSlot];
		if (psSlot->psRecord->eKind != ISA_INST_RECORD_BRANCH) {
			continue;
		}
		ZEL_UINT32 uDestLabel = psSlot->psRecord->uLabel;
		ZOR_ASSERT(uDestLabel < psLayout->uLabelCount);
		// The label has no record in this program, so there is no distance to compute, even if the
		// block was placed by another program of the same layout.
		if (psAsm->auLabelSlot[uDestLabel] == ZOR_UNDEF) {
			AssemblyFailed(psState, psAsm);
		}
		psSlot->uTarget = psAsm->auLabelSlot[uDestLabel];
		psAsm->auBranchSlot[uBranch++] = uSlot;
	}
}

// The branches whose offset covers slot g: a relative branch B to T forward
// (B <= g < T) or backward (T < g < B), an absolute one before T (g < T).
// In branch numbers, an empty range comes back with uFirst > uLast.
static void BranchSpan(const ASSEMBLY *psAsm, ZEL_UINT32 uBranch, ZEL_UINT32 *puFirst, ZEL_UINT32 *puLast)
{
	const ZEL_UINT32 uSlot = psAsm->auBranchSlot[uBranch];
	const LAYOUT_SLOT *psSlot = &psAsm->sSlots.asSlots[uSlot];
	const ZEL_UINT32 uTarget = psSlot->uTarget;
	ZEL_UINT32 uFromSlot;
	ZEL_UINT32 uEndSlot;
	if (!IsRelativeBranch(psSlot->psRecord)) {
		uFromSlot = 0;
		uEndSlot = uTarget;
	} else if (uTarget > uSlot) {
		uFromSlot = uSlot;
		uEndSlot = uTarget;
	} else {
		// The target label is left out and so is the branch itself, as neither changes a backward
		// distance. A branch in slot 6 to a label in slot 2 covers slots 3 to 5.
		uFromSlot = uTarget + 1U;
		uEndSlot = uSlot;
	}
	// Branch numbers of the slots in [uFromSlot, uEndSlot).
	const LAYOUT_SLOT *asSlots = psAsm->sSlots.asSlots;
	// For a forward branch in slot 2 to slot 6, with further branches only in slot 4 and after the
	// target, the counts are 0 and 2, so the range is branches 0 to 1 and includes the branch
	// itself.
	ZEL_UINT32 uFirstBranch = asSlots[uFromSlot].uBranchesBefore;
	ZEL_UINT32 uEndBranch = uEndSlot < psAsm->sSlots.uCount ? asSlots[uEndSlot].uBranchesBefore : psAsm->uBranchCount;
	if (uFromSlot >= uEndSlot || uEndBranch <= uFirstBranch) {
		*puFirst = 1;
		*puLast = 0;
		return;
	}
	*puFirst = uFirstBranch;
	*puLast = uEndBranch - 1U;
}

// Visits the segment-tree nodes that cover [uFirst, uLast] exactly.
template <typename F>
static void ForSpanNodes(ZEL_UINT32 uLeaves, ZEL_UINT32 uFirst, ZEL_UINT32 uLast, F &&fnVisit)
{
	// Walks both ends up from the leaves, taking a node when its parent would reach outside the
	// range. With 8 leaves and the range 1 to 5, uLo is 9 and uHi 14: it visits node 9 for leaf 1,
	// node 5 for leaves 2 and 3, and node 6 for leaves 4 and 5. A range thus costs a logarithmic
	// number of entries instead of one per branch.
	ZEL_UINT64 uLo = static_cast<ZEL_UINT64>(uFirst) + uLeaves;
	ZEL_UINT64 uHi = static_cast<ZEL_UINT64>(uLast) + uLeaves + 1U;
	while (uLo < uHi) {
		if ((uLo & 1U) != 0U) {
			fnVisit(static_cast<ZEL_UINT32>(uLo++));
		}
		if ((uHi & 1U) != 0U) {
			fnVisit(static_cast<ZEL_UINT32>(--uHi));
		}
		uLo >>= 1;
		uHi >>= 1;
	}
}

// Indexes every branch under the branches its offset spans.
static void BuildSpanIndex(ZOR_STATE *psState, ASSEMBLY *psAsm)
{
	ZEL_UINT32 uBytes;
	ZEL_UINT32 uLeaves = 1;
	// Rounds up to a power of two so that node 1 is the root and halving a node number gives its
	// parent; 5 branches give 8 leaves. Without branches there is still one leaf, and the start
	// array is valid with all lists empty.
	while (uLeaves < psAsm->uBranchCount) {
		uLeaves *= 2U;
	}
	psAsm->uSpanLeaves = uLeaves;
	const ZEL_UINT64 uNodes = 2U * static_cast<ZEL_UINT64>(uLeaves);
	psAsm->auSpanStart = static_cast<ZEL_UINT32 *>(AssemblyAlloc(psState, psAsm, uNodes + 1U, sizeof(ZEL_UINT32), &uBytes));

	// Count per node, then turn the counts into start positions.
	ZEL_UINT64 uEntries = 0;
	for (ZEL_UINT32 uBranch = 0; uBranch < psAsm->uBranchCount; uBranch++) {
		ZEL_UINT32 uFirst, uLast;
		BranchSpan(psAsm, uBranch, &uFirst, &uLast);
		if (uFirst <= uLast) {
			ForSpanNodes(uLeaves, uFirst, uLast, [&](ZEL_UINT32 uNode) {
				// The count goes one element higher than the node, so that the running sum below
				// leaves each node's start in its own element and its end in the next.
				psAsm->auSpanStart[uNode + 1U]++;
				uEntries++;
			});
		}
	}
	if (uEntries >= ZOR_UNDEF) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	for (ZEL_UINT64 uNode = 1; uNode <= uNodes; uNode++) {
		psAsm->auSpanStart[uNode] += psAsm->auSpanStart[uNode - 1U];
	}
	psAsm->uSpanEntryCount = static_cast<ZEL_UINT32>(uEntries);
	psAsm->auSpanEntries =
	    static_cast<ZEL_UINT32 *>(AssemblyAlloc(psState, psAsm, uEntries, sizeof(ZEL_UINT32), &uBytes));
	// Fill, advancing each node's start to its end; then shift the starts back.
	for (ZEL_UINT32 uBranch = 0; uBranch < psAsm->uBranchCount; uBranch++) {
		ZEL_UINT32 uFirst, uLast;
		BranchSpan(psAsm, uBranch, &uFirst, &uLast);
		if (uFirst <= uLast) {
			ForSpanNodes(uLeaves, uFirst, uLast,
			             [&](ZEL_UINT32 uNode) { psAsm->auSpanEntries[psAsm->auSpanStart[uNode]++] = uBranch; });
		}
	}
	// After filling, each element holds the start of the following node. Going from the top down
	// reads every element before it is overwritten.
	for (ZEL_UINT64 uNode = uNodes; uNode > 0U; uNode--) {
		psAsm->auSpanStart[uNode] = psAsm->auSpanStart[uNode - 1U];
	}
	psAsm->auSpanStart[0] = 0;
}

static void QueueBranch(ASSEMBLY *psAsm, ZEL_UINT32 uBranch)
{
	if (psAsm->abQueued[uBranch] != 0U) {
		return;
	}
	// The new entry goes behind the last one, wrapping at the end of the ring. The modulus can't
	// be zero, as a branch to queue exists.
	psAsm->abQueued[uBranch] = 1;
	psAsm->auQueue[(psAsm->uQueueHead + psAsm->uQueueLength) % psAsm->uBranchCount] = uBranch;
	psAsm->uQueueLength++;
}

// Must not be called on an empty queue. The mark is cleared on removal, so the branch can be
// queued again while it is being processed, which a growing forward branch needs.
static ZEL_UINT32 PopBranch(ASSEMBLY *psAsm)
{
	ZEL_UINT32 uBranch = psAsm->auQueue[psAsm->uQueueHead];
	psAsm->uQueueHead = (psAsm->uQueueHead + 1U) % psAsm->uBranchCount;
	psAsm->uQueueLength--;
	psAsm->abQueued[uBranch] = 0;
	return uBranch;
}

// Queues every branch whose offset spans branch uGrown.
static void QueueSpanningBranches(ASSEMBLY *psAsm, ZEL_UINT32 uGrown)
{
	// Goes from the leaf of uGrown to the root. The nodes covering one range are disjoint, so a
	// spanning branch is listed on exactly one node of this path. With 8 leaves, branch 5 visits
	// nodes 13, 6, 3 and 1.
	for (ZEL_UINT64 uNode = static_cast<ZEL_UINT64>(uGrown) + psAsm->uSpanLeaves; uNode >= 1U; uNode >>= 1) {
		for (ZEL_UINT32 u = psAsm->auSpanStart[uNode]; u < psAsm->auSpanStart[uNode + 1U]; u++) {
			QueueBranch(psAsm, psAsm->auSpanEntries[u]);
		}
	}
}

// Every record at its first size: instructions encoded, forward branches at
// one word and queued, backward branches encoded over the sizes before them.
static void EncodeInitialSizes(ZOR_STATE *psState, ASSEMBLY *psAsm)
{
	ZEL_UINT32 uBytes;
	psAsm->auQueue = static_cast<ZEL_UINT32 *>(
	    AssemblyAlloc(psState, psAsm, psAsm->uBranchCount, sizeof(ZEL_UINT32), &uBytes));
	psAsm->abQueued =
	    static_cast<ZEL_UINT8 *>(AssemblyAlloc(psState, psAsm, psAsm->uBranchCount, sizeof(ZEL_UINT8), &uBytes));
	LAYOUT_SLOTS *psSlots = &psAsm->sSlots;
	ZEL_UINT32 uBranch = 0;
	for (ZEL_UINT32 uSlot = 0; uSlot < psSlots->uCount; uSlot++) {
		LAYOUT_SLOT *psSlot = &psSlots->asSlots[uSlot];
		const ISA_INST_RECORD *psRecord = psSlot->psRecord;
		if (psRecord->eKind == ISA_INST_RECORD_LABEL) {
			continue;
		}
		if (psRecord->eKind == ISA_INST_RECORD_INST) {
			ZEL_UINT32 uCount = 0;
			if (HwAsm_EncodeInst(&psRecord->sInst, psRecord->uFormHint, psSlot->auWords, &uCount) !=
			    WELKOASM_ERROR_SUCCESS) {
				AssemblyFailed(psState, psAsm);
			}
			LayoutSlots_SetSize(psSlots, uSlot, uCount);
			continue;
		}
		if (psSlot->uTarget > uSlot) {
			// The sizes up to the target are not known yet, so one word is the starting guess that
			// ResolveBranches corrects. No words are encoded here, which is why the branch must be
			// queued even if its size turns out right.
			LayoutSlots_SetSize(psSlots, uSlot, 1);
			// A backward branch is not queued: its offset is already right for the current sizes,
			// and it is encoded again only if a branch it spans grows.
			QueueBranch(psAsm, uBranch);
		} else if (HwAsm_EncodeBranch(psSlots, uSlot, psRecord->uFormHint) != WELKOASM_ERROR_SUCCESS) {
			AssemblyFailed(psState, psAsm);
		}
		uBranch++;
	}
}

// Re-encodes queued branches until none grows. A branch is never encoded
// shorter than before, so every pass only adds words and the loop ends.
static void ResolveBranches(ZOR_STATE *psState, ASSEMBLY *psAsm)
{
	LAYOUT_SLOTS *psSlots = &psAsm->sSlots;
	while (psAsm->uQueueLength != 0U) {
		ZEL_UINT32 uBranch = PopBranch(psAsm);
		ZEL_UINT32 uSlot = psAsm->auBranchSlot[uBranch];
		LAYOUT_SLOT *psSlot = &psSlots->asSlots[uSlot];
		ZEL_UINT32 uOldSize = psSlot->uSize;
		// Passing the current size as the least form keeps a branch from shrinking. Otherwise two
		// branches could keep undoing each other's sizes.
		ZEL_UINT32 uHint = psSlot->psRecord->uFormHint > uOldSize ? psSlot->psRecord->uFormHint : uOldSize;
		if (HwAsm_EncodeBranch(psSlots, uSlot, uHint) != WELKOASM_ERROR_SUCCESS) {
			AssemblyFailed(psState, psAsm);
		}
		if (psSlot->uSize > uOldSize) {
			// A forward branch spans itself, so it comes back too. One with offset 10 that grows
			// from one word to two must be encoded again with offset 11.
			QueueSpanningBranches(psAsm, uBranch);
		}
	}
}

// Turns the program's records into code in puCode and uses them up: the list is empty afterwards.
// It also sets uSizeInBytes, fills the label addresses and records what ProcessPlacedRecord
// collects. An empty program gets size 0 and nothing else is touched.
void AssembleLayout(ZOR_STATE *psState, LAYOUT_STATE *psLayout, LAYOUT_PROGRAM *psProg)
{
	psLayout->psProg = psProg;
	ZEL_UINT64 uRecords = 0;
	for (const ISA_INST_RECORD *psRecord = psProg->psFirstRecord; psRecord != nullptr; psRecord = psRecord->psNext) {
		uRecords++;
	}
	psProg->uSizeInBytes = 0;
	if (uRecords == 0U) {
		return;
	}

	ASSEMBLY sAsm;
	std::memset(&sAsm, 0, sizeof(sAsm));
	sAsm.psLayout = psLayout;
	sAsm.sSlots.asSlots = static_cast<LAYOUT_SLOT *>(
	    AssemblyAlloc(psState, &sAsm, uRecords, sizeof(LAYOUT_SLOT), &sAsm.uSlotBytes));
	// Set only after the allocation succeeded. A record count too large for 32 bits would already
	// have failed the size check there, so the cast loses nothing.
	sAsm.sSlots.uCount = static_cast<ZEL_UINT32>(uRecords);
	sAsm.sSlots.auSizeSums =
	    static_cast<ZEL_UINT64 *>(AssemblyAlloc(psState, &sAsm, uRecords + 1U, sizeof(ZEL_UINT64), &sAsm.uSumBytes));
	ZEL_UINT32 uBytes;
	sAsm.auLabelSlot = static_cast<ZEL_UINT32 *>(
	    AssemblyAlloc(psState, &sAsm, psLayout->uLabelCount, sizeof(ZEL_UINT32), &uBytes));
	if (sAsm.auLabelSlot != nullptr) {
		// Replaces the zero fill, since 0 is a valid slot and a missing label would otherwise look
		// like one at the start of the program.
		std::memset(sAsm.auLabelSlot, 0xFF, uBytes);
	}

	// The order matters: targets need the label slots and the branch count, the span index needs
	// the targets, and re-encoding needs both the index and a first size for each slot.
	FillSlots(psState, &sAsm, psProg->psFirstRecord);
	ResolveTargets(psState, &sAsm);
	BuildSpanIndex(psState, &sAsm);
	EncodeInitialSizes(psState, &sAsm);
	ResolveBranches(psState, &sAsm);

	// Place and copy out.
	ZEL_UINT64 uAddress = 0;
	for (ZEL_UINT32 uSlot = 0; uSlot < sAsm.sSlots.uCount; uSlot++) {
		const LAYOUT_SLOT *psSlot = &sAsm.sSlots.asSlots[uSlot];
		// The check comes before anything is written for the slot. The sum is kept in 64 bits, so
		// it can't wrap and pass by mistake.
		ZOR_ASSERT((uAddress + psSlot->uSize) * LONG_SIZE <= psProg->uBufferSize);
		ProcessPlacedRecord(psLayout, psSlot->psRecord, static_cast<ZEL_UINT32>(uAddress), psSlot->uSize);
		if (psSlot->uSize != 0U) {
			std::memcpy(&psProg->puCode[uAddress], psSlot->auWords, psSlot->uSize * sizeof(ZEL_UINT32));
		}
		uAddress += psSlot->uSize;
	}
	psProg->uSizeInBytes = static_cast<ZEL_UINT32>(uAddress * LONG_SIZE);

	FreeAssembly(&sAsm);
	// The records can go only now, because the slots point at them until the last one is placed.
	// The next pointer is read before its record is released.
	ISA_INST_RECORD *psRecord = psProg->psFirstRecord;
	while (psRecord != nullptr) {
		ISA_INST_RECORD *psNext = psRecord->psNext;
		ZorFree(psState, &psRecord, static_cast<ZEL_UINT32>(sizeof(ISA_INST_RECORD)));
		psRecord = psNext;
	}
	psProg->psFirstRecord = nullptr;
	psProg->psLastRecord = nullptr;
}

/*
 * The walk over the placed code.
 */

// The source position's words: line, flags, scope, file index.
static LINE_RECORD *NewLineRecord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uAddressInBytes)
{
	TALVERN_CONTEXT *psContext = psState->psContext;
	// This comes from the context's allocator and not from the state's pool, because the record is
	// handed over to the output.
	LINE_RECORD *psLine =
	    static_cast<LINE_RECORD *>(psContext->pfnAlloc(psContext->pvAllocHandle, sizeof(LINE_RECORD)));
	if (psLine == nullptr) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	std::memset(psLine, 0, sizeof(*psLine));
	psLine->uAddressInBytes = uAddressInBytes;
	psLine->uLine = static_cast<ZEL_UINT32>(psInst->sSrcPosition.uSrcLine);
	psLine->psScope = const_cast<void *>(psInst->sSrcPosition.pvSrcAux);
	psLine->uFile = static_cast<ZEL_UINT32>(psInst->sSrcPosition.uSrcAux64);
	return psLine;
}

// Called once per record in address order, after all sizes are final. Labels only store their word
// address; an instruction adds a line record, and some opcodes also leave their position in the
// layout, the state or the output record.
void ProcessPlacedRecord(LAYOUT_STATE *psLayout, ISA_INST_RECORD *psRecord, ZEL_UINT32 uAddressInDwords,
                         ZEL_UINT32 uSizeInDwords)
{
	ZOR_STATE *psState = psLayout->psState;
	// Stand-in: the frame, scope-range and variable-location hooks of the debug information
	ZOR_ASSERT(psState->psDwarfState == NULL);

	if (psRecord->eKind == ISA_INST_RECORD_LABEL) {
		ZEL_UINT32 uLabelNum = psRecord->uLabel;
		ZOR_ASSERT_TEXT(uLabelNum < psLayout->uLabelCount, "uLabelNum < psLayout->uLabelCount");
		// Catches a label placed twice, also across programs assembled with the same layout state.
		ZOR_ASSERT_TEXT(psLayout->auLabels[uLabelNum] == ZOR_UNDEF, "psLayout->auLabels[uLabelNum] == ZOR_UNDEF");
		psLayout->auLabels[uLabelNum] = uAddressInDwords;
		return;
	}

	const INST *psInst = static_cast<const INST *>(psRecord->psSource);
	ZOR_ASSERT(psInst != NULL);
	const ZEL_UINT32 uAddressInBytes = uAddressInDwords * LONG_SIZE;
	TALVERN_HW *psHw = psLayout->psHw;
	ZOR_ASSERT(psHw != NULL);
	// The output record owns its line records from here, so an abort later
	// releases them with the record's arrays.
	LINE_RECORD *psLine = NewLineRecord(psState, psInst, uAddressInBytes);
	// New records go to the front, so the list runs from the last placed instruction to the first:
	// addresses 0, 8 and 16 are listed as 16, 8, 0.
	psLine->psNext = psHw->psLineRecords;
	psHw->psLineRecords = psLine;

	switch (psInst->eOpcode) {
	case ILOAD_PHAS_OFFSET:
		ZOR_ASSERT_TEXT(psLayout->uLoadPHASOffsetInBytes == ZOR_UNDEF, "psLayout->uLoadPHASOffsetInBytes == ZOR_UNDEF");
		ZOR_ASSERT_TEXT(psLayout->uLoadPHASLengthInBytes == ZOR_UNDEF, "psLayout->uLoadPHASLengthInBytes == ZOR_UNDEF");
		psLayout->uLoadPHASOffsetInBytes = uAddressInBytes;
		psLayout->uLoadPHASLengthInBytes = uSizeInDwords * LONG_SIZE;
		break;
	case IPHAS:
		ZOR_ASSERT_TEXT(psLayout->uPHASOffsetInBytes == ZOR_UNDEF, "psLayout->uPHASOffsetInBytes == ZOR_UNDEF");
		psLayout->uPHASOffsetInBytes = uAddressInBytes;
		psState->uFlags |= ZOR_FLAGS_PHASE_PLACED;
		break;
	case ILAPC_REL: {
		// Entries are added at the tail and so stay in placement order. The layout owns them until
		// FreeLayoutState.
		JUMP_TABLE_ENTRY *psEntry = ZorAllocType<JUMP_TABLE_ENTRY>(psState);
		psEntry->psBlock = psInst->psBlock;
		psEntry->uAddressInBytes = uAddressInBytes;
		psEntry->psNext = nullptr;
		if (psLayout->psJumpTableTail != nullptr) {
			psLayout->psJumpTableTail->psNext = psEntry;
		} else {
			psLayout->psJumpTableHead = psEntry;
		}
		psLayout->psJumpTableTail = psEntry;
		break;
	}
	case IISPFEEDBACK:
		ZOR_ASSERT_TEXT(psHw->uOPTDWD_LastISPFeedbackOffsetInDwords == ZOR_UNDEF,
		                "psLayout->psHw->uOPTDWD_LastISPFeedbackOffsetInDwords == ZOR_UNDEF");
		// Stored in words, unlike the PHAS offsets above, which are in bytes. The field must hold
		// ZOR_UNDEF before assembly, so at most one such instruction is accepted.
		psHw->uOPTDWD_LastISPFeedbackOffsetInDwords = uAddressInDwords;
		break;
	case IISPCFB:
		// The output array must already exist with the expected count. The check stops a write
		// past its end, and the offsets go in by placement order, in words.
		ZOR_ASSERT_TEXT(psLayout->uCFBCount < psHw->uOPTDWD_ISPCFB_Count,
		                "psLayout->uCFBCount < psLayout->psHw->uOPTDWD_ISPCFB_Count");
		ZOR_ASSERT(psHw->puISPCFBOffsets != NULL);
		psHw->puISPCFBOffsets[psLayout->uCFBCount++] = uAddressInDwords;
		break;
	default:
		break;
	}
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_QUADDERIV) != 0U) {
		psState->uFlags |= ZOR_FLAGS_QUADDERIV_PLACED;
	}
}
