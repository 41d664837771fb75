// Blocks, graphs and functions: creation, destruction and which blocks belong
// to which graph.
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/stack.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "ir/weak_ref.h"

static ZEL_UINT32 BlockArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
}

// The block is zeroed before it joins the graph, so its call count is 0 when AddBlockToCfg adds
// that count to the function. Blocks can't be created while the graph is frozen.
CODEBLOCK *AllocateBlock(ZOR_STATE *psState, CFG *psCfg)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_CFG_FROZEN) == 0);
	ZOR_ASSERT(psCfg != NULL);

	CODEBLOCK *psBlock = ZorAllocType<CODEBLOCK>(psState);
	std::memset(psBlock, 0, sizeof(*psBlock));
	psBlock->eType = CBTYPE_UNDEFINED;
	// The global index comes from a counter that this function only moves forward, while uIdx is
	// the block's place in its graph's array and changes when blocks are removed or moved to
	// another graph.
	psBlock->uGlobalIdx = psState->uNextBlockGlobalIdx++;
	psBlock->uLabel = ZOR_UNDEF;
	psBlock->sSrcPosition.uSrcLine = ZOR_SRCLINE_INTERNAL;
	AddBlockToCfg(psState, psBlock, psCfg);
	return psBlock;
}

// Resizes the block array to uNew entries (at least the blocks it holds).
static void SetBlockArrayCapacity(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uNew)
{
	ZOR_ASSERT(uNew >= psCfg->uNumBlocks);
	ZEL_UINT32 uOld = psCfg->uNumBlocksAllocated;
	// An empty graph gives its array back. The capacity of 0 recorded below then makes
	// ReserveBlocks start again from one entry.
	if (uNew == 0) {
		ZorFree(psState, &psCfg->apsAllBlocks, BlockArraySize(psState, uOld));
	} else {
		psCfg->apsAllBlocks = static_cast<CODEBLOCK **>(
		    ZorRealloc(psState, psCfg->apsAllBlocks, BlockArraySize(psState, uOld), BlockArraySize(psState, uNew)));
	}
	psCfg->uNumBlocksAllocated = uNew;
}

// Room for uNeeded blocks. The array doubles, so a graph built or rebuilt a
// block at a time copies each pointer a constant number of times.
static void ReserveBlocks(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uNeeded)
{
	ZEL_UINT32 uOld = psCfg->uNumBlocksAllocated;
	if (uNeeded <= uOld) {
		return;
	}
	// The doubling is done in 64 bits: from a capacity of 0x80000000 a 32-bit product would wrap
	// to 0, whereas here it becomes 0x100000000 and is clamped below.
	ZEL_UINT64 uNew = uOld == 0 ? 1U : static_cast<ZEL_UINT64>(uOld) * 2U;
	// One doubling may not be enough when many blocks arrive together. With a capacity of 4 and 11
	// blocks needed, doubling gives 8, so exactly 11 are allocated.
	if (uNew < uNeeded) {
		uNew = uNeeded;
	}
	if (uNew > 0xFFFFFFFFU) {
		uNew = 0xFFFFFFFFU;
	}
	SetBlockArrayCapacity(psState, psCfg, static_cast<ZEL_UINT32>(uNew));
}

// Appends the block and makes psCfg its owner. A block coming from another graph must have been
// taken out with RemoveBlockFromCfg first, because nothing here clears its old place.
// psCfg->psFunc must already be set, since the call count is kept on the function.
void AddBlockToCfg(ZOR_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg)
{
	ZOR_ASSERT(psCfg->uNumBlocks < 0xFFFFFFFFU);
	ReserveBlocks(psState, psCfg, psCfg->uNumBlocks + 1);
	psBlock->uIdx = psCfg->uNumBlocks;
	psBlock->psOwner = psCfg;
	psCfg->apsAllBlocks[psCfg->uNumBlocks] = psBlock;
	psCfg->uNumBlocks++;
	// A block brings its calls with it, so the function's total stays right when blocks move
	// between functions. RemoveBlockFromCfg makes the opposite change.
	psCfg->psFunc->uCallCount += psBlock->uCallCount;
	SetCfgChanged(psCfg);
}

// Takes the block out of the array without freeing it and without touching its edges or
// instructions. The graph's psEntry is left alone too, so a caller that removes the entry block
// has to deal with that pointer.
void RemoveBlockFromCfg(ZOR_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg)
{
	ZOR_ASSERT(psCfg->apsAllBlocks != NULL);
	ZOR_ASSERT(psBlock->uIdx < psCfg->uNumBlocks);
	ZOR_ASSERT(psCfg->apsAllBlocks[psBlock->uIdx] == psBlock);

	// The last block fills the gap, which avoids shifting the array but changes that block's
	// index. Removing block 1 of 4 turns block 3 into block 1, so an index saved before the call
	// may name a different block afterwards. If the block is itself the last one, these lines
	// change nothing.
	CODEBLOCK *psLast = psCfg->apsAllBlocks[psCfg->uNumBlocks - 1];
	psCfg->apsAllBlocks[psBlock->uIdx] = psLast;
	psLast->uIdx = psBlock->uIdx;

	ZOR_ASSERT(psCfg->psFunc->uCallCount >= psBlock->uCallCount);
	psCfg->psFunc->uCallCount -= psBlock->uCallCount;

	// The exit role belongs to the graph, not to the block. It is dropped here so that the block
	// can join another graph as an ordinary one, and SetExitBlock has to be called again if it
	// should be an exit there.
	if (psCfg->psExit == psBlock) {
		psCfg->psExit = NULL;
		ZOR_ASSERT(psBlock->eType == CBTYPE_EXIT);
		psBlock->eType = CBTYPE_UNDEFINED;
	}

	psCfg->uNumBlocks--;
	// Halved only once it is three-quarters empty, so that removals and
	// additions around one size never copy the array each time.
	ZEL_UINT32 uCapacity = psCfg->uNumBlocksAllocated;
	// The count is already lowered here, so removing the last block frees the array whatever its
	// capacity.
	if (psCfg->uNumBlocks == 0) {
		SetBlockArrayCapacity(psState, psCfg, 0);
	} else if (uCapacity >= 16U && psCfg->uNumBlocks <= uCapacity / 4U) {
		SetBlockArrayCapacity(psState, psCfg, uCapacity / 2U);
	}
	SetCfgChanged(psCfg);
	psBlock->psOwner = NULL;
}

void FreeBlockInsts(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	if (psBlock == NULL) {
		return;
	}
	// The head is read again on each pass because the instruction just handled has been unlinked
	// and freed, so its own link can't be followed.
	for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetFirstInst(psBlock)) {
		RemoveInst(psState, psBlock, psInst);
		DwarfFreeInstDbgData(psState, psInst);
		FreeInst(psState, psInst);
	}
}

// Only the array of child pointers is freed. The child blocks belong to their graph and are left
// alone.
static void FreeTreeNodeChildren(ZOR_STATE *psState, CODEBLOCK_TREE_NODE *psNode)
{
	ZorFree(psState, &psNode->apsChildren, BlockArraySize(psState, psNode->uNumChildren));
	psNode->uNumChildren = 0;
}

ZEL_UINT32 EdgeArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK_EDGE)));
}

// Releases everything the block holds and then the block itself, but doesn't take it out of its
// graph's array. The caller does that, either with RemoveBlockFromCfg beforehand or, as
// FreeFunction does, by clearing the array entry afterwards.
void FreeBlock(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ClearBlockType(psState, psBlock);
	FreePredArray(psState, psBlock);
	psBlock->uNumPreds = 0;
	// The count gives the size of the allocation, so it is reset only after the array has been
	// freed. The same order is used for the child arrays of the two tree nodes.
	ZorFree(psState, &psBlock->asSuccs, EdgeArraySize(psState, psBlock->uNumSuccs));
	psBlock->uNumSuccs = 0;
	FreeTreeNodeChildren(psState, &psBlock->sDomNode);
	FreeTreeNodeChildren(psState, &psBlock->sPostDomNode);
	FreeBlockInsts(psState, psBlock);
	psBlock->psOwner = NULL;
	psBlock->uIdx = ZOR_UNDEF;
	// Weak references to the block are released while its memory still exists, since the list they
	// hang on is inside the block.
	WeakRefsReleaseTarget(psState, &psBlock->sRefList);
	ZorFree(psState, &psBlock, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK)));
}

// Returns true when the block is gone, which includes a null block, and the caller must then stop
// using the pointer. Reachability is judged by the predecessor count alone: blocks that form a
// loop cut off from the entry still have predecessors, so they are kept. The entry and exit blocks
// are kept even without predecessors.
ZEL_BOOL FreeBlockIfUnreachable(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	if (psBlock == NULL) {
		return ZEL_TRUE;
	}
	CFG *psCfg = psBlock->psOwner;
	ZOR_ASSERT(psCfg != NULL);
	ZOR_ASSERT(psBlock->uIdx < psCfg->uNumBlocks);
	ZOR_ASSERT(psCfg->apsAllBlocks[psBlock->uIdx] == psBlock);
	if (psBlock->uNumPreds > 0 || psCfg->psEntry == psBlock || IsExitBlock(psBlock)) {
		return ZEL_FALSE;
	}
	// The edges go first, while the block still has its owner and its index. Otherwise the
	// successors would go on listing a freed block as a predecessor.
	RemoveAllSuccessors(psState, psBlock, NULL);
	RemoveBlockFromCfg(psState, psBlock, psCfg);
	FreeBlock(psState, psBlock);
	return ZEL_TRUE;
}

// Makes the block the single exit of its graph. An exit has no successors, so existing ones are
// removed, and the graph must not have another exit at this point.
void SetExitBlock(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ClearBlockType(psState, psBlock);
	RemoveAllSuccessors(psState, psBlock, NULL);
	CFG *psCfg = psBlock->psOwner;
	ZOR_ASSERT(psCfg->psExit == NULL);
	psCfg->psExit = psBlock;
	SetBlockType(psBlock, CBTYPE_EXIT);
}

// New functions go to the front: walks visit the newest first.
static void PrependFunction(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry)
{
	ZOR_LIST_ENTRY *psOldHead = psList->psHead;
	// Iterators that are under way store their neighbours, so they are corrected before the list
	// changes. Forward walks need no change, because the new entry lies behind them.
	for (LIST_ITERATOR *psItr = psList->psFirstItr; psItr != nullptr; psItr = psItr->psNextItr) {
		// A backward walk standing on the old head still meets the new entry.
		if (psOldHead != nullptr && psItr->psCurrent == psOldHead) {
			psItr->psPrevEntry = psEntry;
		}
	}
	psEntry->psPrev = nullptr;
	psEntry->psNext = psOldHead;
	if (psOldHead != nullptr) {
		psOldHead->psPrev = psEntry;
	} else {
		psList->psTail = psEntry;
	}
	psList->psHead = psEntry;
}

// A new function holds one empty block that is both entry and exit. The description is kept as a
// pointer, not copied, so the string must live as long as the function.
FUNC *CreateFunction(ZOR_STATE *psState, const char *pchDesc)
{
	FUNC *psFunc = ZorAllocType<FUNC>(psState);
	std::memset(psFunc, 0, sizeof(*psFunc));
	psFunc->pchDesc = pchDesc;
	psFunc->uLabel = psState->uMaxLabel++;
	psFunc->uPCSaveReg = ZOR_UNDEF;
	psFunc->uPCRestoreReg = ZOR_UNDEF;
	psFunc->eProgram = PROGRAM_UNASSIGNED;
	// This back pointer has to be set before AllocateBlock runs, because adding a block to the
	// graph updates the call count through it.
	psFunc->sCfg.psFunc = psFunc;
	psFunc->sCfg.bCheckInfiniteLoops = ZEL_TRUE;
	PrependFunction(&psState->sFuncList, &psFunc->sFuncListEntry);

	CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
	SetExitBlock(psState, psBlock);
	psFunc->sCfg.psEntry = psBlock;
	return psFunc;
}

// One count sizes all four arrays, so it is cleared last. The use and definition records must
// already have been dropped from their chains, since their memory goes here.
static void FreeFuncParamArrays(ZOR_STATE *psState, FUNC_PARAMS *psParams)
{
	ZEL_UINT32 uCount = psParams->uCount;
	ZorFree(psState, &psParams->asArray, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(ARG))));
	ZorFree(psState, &psParams->asArrayUseDef, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(USEDEF))));
	ZorFree(psState, &psParams->auChanMask, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	ZorFree(psState, &psParams->apsDbgData,
	        ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(SRC_DEF_SET_ENTRY *))));
	psParams->uCount = 0;
}

// Returns false and changes nothing while the function still has call sites. Otherwise the
// function is unhooked from the state's lists and program slots before its contents are freed, so
// the state doesn't keep a pointer to it.
ZEL_BOOL FreeFunction(ZOR_STATE *psState, FUNC *psFunc)
{
	if (psFunc->psCallSiteHead != NULL) {
		return ZEL_FALSE;
	}
	RemoveFromListFixItrs(&psState->sFuncList, &psFunc->sFuncListEntry);
	if (IsEntryInList(&psState->sPendingFreeFuncs, &psFunc->sPendingFreeEntry)) {
		RemoveFromListFixItrs(&psState->sPendingFreeFuncs, &psFunc->sPendingFreeEntry);
	}

	// Every slot, so that a function that is both fragments leaves nothing behind.
	if (psState->psConstCalcProg == psFunc) {
		psState->psConstCalcProg = NULL;
	}
	if (psState->psMainFirstFragment == psFunc) {
		psState->psMainFirstFragment = NULL;
	}
	if (psState->psMainLastFragment == psFunc) {
		psState->psMainLastFragment = NULL;
	}
	if (psState->psCoeffUpdateProg == psFunc) {
		psState->psCoeffUpdateProg = NULL;
	}

	CFG *psCfg = &psFunc->sCfg;
	// The blocks are freed in place and not through RemoveBlockFromCfg, which would move the last
	// block into each gap and shrink the array under this loop.
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		FreeBlock(psState, psCfg->apsAllBlocks[uBlock]);
		psCfg->apsAllBlocks[uBlock] = NULL;
	}
	psCfg->psEntry = NULL;
	psCfg->psExit = NULL;
	// Freeing the instructions is expected to have brought the count down to zero. A failure here
	// means that the count and the calls in the blocks had drifted apart.
	ZOR_ASSERT(psFunc->uCallCount == 0);
	ZorFree(psState, &psCfg->apsAllBlocks, BlockArraySize(psState, psCfg->uNumBlocksAllocated));
	psCfg->uNumBlocks = 0;
	psCfg->uNumBlocksAllocated = 0;

	// Inputs are dropped as definitions and outputs as uses, in both cases before the arrays
	// holding their records are freed.
	for (ZEL_UINT32 uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
		UseDefDropFuncInput(psState, psFunc, uIn);
	}
	FreeFuncParamArrays(psState, &psFunc->sIn);
	for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
		UseDefDropUse(psState, &psFunc->sOut.asArrayUseDef[uOut]);
	}
	FreeFuncParamArrays(psState, &psFunc->sOut);

	ZorFree(psState, &psFunc, static_cast<ZEL_UINT32>(sizeof(FUNC)));
	return ZEL_TRUE;
}

// Returns null when the program has no function. The two fragment slots are also checked against
// eProgram because one function can fill both: if that function is PROGRAM_MAIN, asking for
// PROGRAM_MAIN_SAMPLERATE gives null rather than the main program again.
FUNC *GetProgramFunction(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	switch (eProgram) {
	case PROGRAM_MAIN:
		return (psState->psMainFirstFragment != NULL && psState->psMainFirstFragment->eProgram == PROGRAM_MAIN)
		           ? psState->psMainFirstFragment
		           : NULL;
	case PROGRAM_SECONDARY:
		return psState->psConstCalcProg;
	case PROGRAM_MAIN_SAMPLERATE:
		return (psState->psMainLastFragment != NULL && psState->psMainLastFragment->eProgram == PROGRAM_MAIN_SAMPLERATE)
		           ? psState->psMainLastFragment
		           : NULL;
	case PROGRAM_LOCAL_MEMORY_UPDATE:
		return psState->psCoeffUpdateProg;
	default:
		ZOR_UNREACHABLE();
	}
}

void FreeEdgeList(ZOR_STATE *psState, ZOR_LIST *psList)
{
	// Each entry is unlinked before it is freed, so the loop can simply take the head until the
	// list is empty, and iterators on the list are corrected as it goes.
	while (psList->psHead != nullptr) {
		EDGE_LIST_ENTRY *psEdge = ZOR_CONTAINING_RECORD(psList->psHead, EDGE_LIST_ENTRY, sListEntry);
		RemoveFromListFixItrs(psList, &psEdge->sListEntry);
		ZorFree(psState, &psEdge, static_cast<ZEL_UINT32>(sizeof(EDGE_LIST_ENTRY)));
	}
}

// Looking at the first instruction is enough, because until the code is finalised a call is alone
// in its block, unpredicated, and followed by an unconditional edge. After that these rules are no
// longer checked. ppsCallInst is written only when the result is true.
ZEL_BOOL IsCall(ZOR_STATE *psState, const CODEBLOCK *psBlock, INST **ppsCallInst)
{
	if (psBlock == NULL) {
		return ZEL_FALSE;
	}
	INST *psFirstInst = GetFirstInst(psBlock);
	if (psFirstInst == NULL || psFirstInst->eOpcode != ICALL) {
		return ZEL_FALSE;
	}
	if ((psState->uFlags2 & ZOR_FLAGS2_CODE_FINALISED) == 0) {
		ZOR_ASSERT(psFirstInst == GetLastInst(psBlock));
		ZOR_ASSERT(NoPredicate(psState, psFirstInst));
		ZOR_ASSERT(psBlock->eType == CBTYPE_UNCOND);
	}
	if (ppsCallInst != NULL) {
		*ppsCallInst = psFirstInst;
	}
	return ZEL_TRUE;
}

ZEL_BOOL BlockHasCallOrFlaggedInst(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	// Once the code is finalised the answer is false for every block, even one that starts with a
	// call.
	if ((psState->uFlags2 & ZOR_FLAGS2_CODE_FINALISED) != 0) {
		return ZEL_FALSE;
	}
	if (IsCall(psState, psBlock, NULL)) {
		return ZEL_TRUE;
	}
	// Like a call, an instruction with this descriptor flag is looked for only at the start of the
	// block.
	const INST *psFirstInst = GetFirstInst(psBlock);
	return (psFirstInst != NULL && (g_psInstDesc[psFirstInst->eOpcode].uFlags2 & DESC_FLAGS2_OWNBLOCK) != 0) ? ZEL_TRUE
	                                                                                                        : ZEL_FALSE;
}

// Moves output uFromIdx of a function down to slot uToIdx, use record and all.
static void MoveFuncOutput(ZOR_STATE *psState, FUNC *psFunc, ZEL_UINT32 uToIdx, ZEL_UINT32 uFromIdx)
{
	ZOR_ASSERT(uFromIdx < psFunc->sOut.uCount);
	FUNC_PARAMS *psOut = &psFunc->sOut;
	ARG *psFromArg = &psOut->asArray[uFromIdx];
	// The chain is looked up while the source slot still names its register, as that name is wiped
	// below.
	USEDEF_CHAIN *psUseDef = GetRegisterUseDefChain(psState, psFromArg->uType, psFromArg->uNumber);
	ZOR_ASSERT(psUseDef != NULL);
	// The record isn't copied. The old slot's record leaves the chain and the target slot's own
	// record joins it, so the chain points at the slot that now holds the output.
	UseDefRemoveUse(psState, psUseDef, &psOut->asArrayUseDef[uFromIdx]);
	UseDefAddUse(psState, psUseDef, &psOut->asArrayUseDef[uToIdx]);

	psOut->asArray[uToIdx] = *psFromArg;
	psFromArg->uType = ZOR_UNDEF;
	psFromArg->uNumber = ZOR_UNDEF;
	if (psOut->auChanMask != NULL) {
		psOut->auChanMask[uToIdx] = psOut->auChanMask[uFromIdx];
	}
	if (psOut->apsDbgData != NULL) {
		psOut->apsDbgData[uToIdx] = psOut->apsDbgData[uFromIdx];
		psOut->apsDbgData[uFromIdx] = NULL;
	}
}

template <typename T>
static void ResizeParamArray(ZOR_STATE *psState, T **papsArray, ZEL_UINT32 uOldCount, ZEL_UINT32 uNewCount)
{
	// An array that was never allocated stays null, which is why other code here tests the channel
	// masks and debug data before using them.
	if (*papsArray != NULL) {
		ZEL_UINT32 uElem = static_cast<ZEL_UINT32>(sizeof(T));
		*papsArray = static_cast<T *>(ZorRealloc(psState, *papsArray, ZorArraySize(psState, uOldCount, uElem),
		                                         ZorArraySize(psState, uNewCount, uElem)));
	}
}

// Removes the marked parameters from the function and the matching operands from its call sites,
// keeping the others in order. abRemove needs one entry for each existing parameter. With three
// parameters and only the middle one marked, parameter 2 moves to slot 1 and the count becomes 2.
void RemoveFuncParameters(ZOR_STATE *psState, FUNC *psFunc, ZEL_BOOL bInputs, const ZEL_BOOL *abRemove)
{
	FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	// The old count is kept because the call sites are walked after uCount has been lowered, and
	// their operands still follow the old numbering.
	ZEL_UINT32 uOldCount = psParams->uCount;
	ZEL_UINT32 uWrite = 0;
	for (ZEL_UINT32 uRead = 0; uRead < uOldCount; uRead++) {
		if (abRemove[uRead]) {
			if (bInputs) {
				UseDefDropFuncInput(psState, psFunc, uRead);
			} else {
				UseDefDropUse(psState, &psParams->asArrayUseDef[uRead]);
			}
			continue;
		}
		if (uWrite != uRead) {
			if (bInputs) {
				UseDefMoveFuncInput(psState, psFunc, uWrite, uRead);
			} else {
				MoveFuncOutput(psState, psFunc, uWrite, uRead);
			}
		}
		uWrite++;
	}

	if (uWrite != uOldCount) {
		ResizeParamArray(psState, &psParams->asArray, uOldCount, uWrite);
		// The records are resized through the use-def helper, not ResizeParamArray, because the
		// chains are given the addresses of these records and the array may move.
		psParams->asArrayUseDef = UseDefResizeRefArray(psState, psParams->asArrayUseDef, uOldCount, uWrite);
		ResizeParamArray(psState, &psParams->auChanMask, uOldCount, uWrite);
		ResizeParamArray(psState, &psParams->apsDbgData, uOldCount, uWrite);
		psParams->uCount = uWrite;
	}

	// The call sites repeat the compaction, so operand i of a call keeps matching parameter i of
	// the function.
	for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL; psCall = psCall->u.psCall->psNextCallSite) {
		ZEL_UINT32 uNewArg = 0;
		for (ZEL_UINT32 uRead = 0; uRead < uOldCount; uRead++) {
			if (abRemove[uRead]) {
				continue;
			}
			if (uNewArg != uRead) {
				if (bInputs) {
					MoveSrc(psState, psCall, uNewArg, psCall, uRead);
				} else {
					MoveDest(psState, psCall, uNewArg, psCall, uRead);
					// The live mask of a result is moved separately so that it stays with its
					// destination.
					psCall->abDestLive[uNewArg] = psCall->abDestLive[uRead];
				}
			}
			uNewArg++;
		}
		ZOR_ASSERT(uNewArg == psParams->uCount);
		if (bInputs) {
			// The count is cut only after the operands to be kept have moved down, since shrinking
			// first would lose those at the end.
			SetArgumentCount(psState, psCall, uNewArg);
		} else {
			SetDestCount(psState, psCall, uNewArg);
		}
	}
}

// Adds uCount registers after the existing parameters and the same registers as operands of the
// function's call sites, so both sides still agree in number and order. Existing parameters keep
// their indices.
void AppendFuncParameters(ZOR_STATE *psState, FUNC *psFunc, ZEL_BOOL bInputs, const ARG *asRegs, ZEL_UINT32 uCount)
{
	if (uCount == 0) {
		return;
	}
	FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	const ZEL_UINT32 uOldCount = psParams->uCount;
	ZOR_ASSERT(uCount <= 0xFFFFFFFFU - uOldCount);
	const ZEL_UINT32 uNewCount = uOldCount + uCount;
	psParams->asArray = static_cast<ARG *>(ZorRealloc(psState, psParams->asArray, ZorArraySize(psState, uOldCount, sizeof(ARG)),
	                                                  ZorArraySize(psState, uNewCount, sizeof(ARG))));
	psParams->asArrayUseDef = UseDefResizeRefArray(psState, psParams->asArrayUseDef, uOldCount, uNewCount);
	psParams->auChanMask = static_cast<ZEL_UINT32 *>(
	    ZorRealloc(psState, psParams->auChanMask, ZorArraySize(psState, uOldCount, sizeof(ZEL_UINT32)),
	               ZorArraySize(psState, uNewCount, sizeof(ZEL_UINT32))));
	psParams->apsDbgData = static_cast<SRC_DEF_SET_ENTRY **>(
	    ZorRealloc(psState, psParams->apsDbgData, ZorArraySize(psState, uOldCount, sizeof(SRC_DEF_SET_ENTRY *)),
	               ZorArraySize(psState, uNewCount, sizeof(SRC_DEF_SET_ENTRY *))));
	psParams->uCount = uNewCount;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ZEL_UINT32 uParam = uOldCount + i;
		ARG *psEntry = &psParams->asArray[uParam];
		*psEntry = asRegs[i];
		// The register pointer is looked up from the type and number instead of being taken from
		// the caller's copy.
		psEntry->psRegister = GetVRegister(psState, psEntry->uType, psEntry->uNumber);
		psParams->auChanMask[uParam] = 15U;
		psParams->apsDbgData[uParam] = nullptr;
		USEDEF *psRecord = &psParams->asArrayUseDef[uParam];
		// The record has to know its function, kind and index before it joins the register's
		// chain, because that is how the chain's users find their way back to this parameter.
		UseDefInitRecord(psRecord, psFunc, bInputs ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, uParam);
		UseDefAddUseForArg(psState, psEntry, psRecord);
	}
	for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL; psCall = psCall->u.psCall->psNextCallSite) {
		if (bInputs) {
			// The first new index is read before the count is raised. A call with 2 arguments that
			// gains 3 gets them at indices 2, 3 and 4.
			ZEL_UINT32 uFirst = psCall->uArgumentCount;
			SetArgumentCount(psState, psCall, uFirst + uCount);
			for (ZEL_UINT32 i = 0; i < uCount; i++) {
				SetSrcFromArg(psState, psCall, uFirst + i, &asRegs[i]);
			}
		} else {
			ZEL_UINT32 uFirst = psCall->uDestCount;
			SetDestCount(psState, psCall, uFirst + uCount);
			for (ZEL_UINT32 i = 0; i < uCount; i++) {
				SetDestFromArg(psState, psCall, uFirst + i, &asRegs[i]);
			}
		}
	}
}

// Moves the blocks of psBlock's nested graph into psCfg in place of psBlock's
// region; psBlock stays as the block after the region.
static void MergeNestedCfg(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock)
{
	CFG *psNested = psBlock->u.psNestedCfg;
	ZOR_ASSERT(psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED);
	ZOR_ASSERT(psNested != NULL && psNested->psEntry != NULL && psNested->psExit != NULL);

	CODEBLOCK *psNestedEntry = psNested->psEntry;
	CODEBLOCK *psNestedExit = psNested->psExit;
	ZEL_UINT32 uOldCount = psCfg->uNumBlocks;
	ZOR_ASSERT(psNested->uNumBlocks <= 0xFFFFFFFFU - uOldCount);
	ZEL_UINT32 uNewCount = uOldCount + psNested->uNumBlocks;
	// Room is made once for all the blocks, so the array can't move during the loop below.
	ReserveBlocks(psState, psCfg, uNewCount);
	// The blocks go to the end of the outer array. With 5 outer and 3 nested blocks they take
	// indices 5, 6 and 7, and the outer blocks keep theirs, which FlattenNestedCfgs relies on.
	for (ZEL_UINT32 uBlock = 0; uBlock < psNested->uNumBlocks; uBlock++) {
		CODEBLOCK *psMoved = psNested->apsAllBlocks[uBlock];
		psMoved->uIdx = uOldCount + uBlock;
		psMoved->psOwner = psCfg;
		psCfg->apsAllBlocks[uOldCount + uBlock] = psMoved;
		psNested->apsAllBlocks[uBlock] = NULL;
	}
	psCfg->uNumBlocks = uNewCount;

	// The region's exit is now an ordinary block of the outer graph.
	psNested->psExit = NULL;
	psNestedExit->eType = CBTYPE_UNDEFINED;

	// The order of these two calls matters. Edges into psBlock first go to the region's entry,
	// then edges into the region's exit go to psBlock. The other way round, the edges leaving the
	// region would be sent back to its entry. If entry and exit are the same block, the edges pass
	// through it and end at psBlock again.
	MovePredecessors(psState, psBlock, psNestedEntry);
	MovePredecessors(psState, psNestedExit, psBlock);
	// Whatever the region ends with still runs, now at the start of psBlock.
	if (psNestedExit->uInstCount != 0) {
		MoveInstsToBlockStart(psState, psNestedExit, psBlock);
	}
	// The old exit now has no predecessors and no instructions, so it can be freed. Its index is
	// among the appended ones, and so is that of the block filling its gap, so the original outer
	// blocks don't move.
	RemoveAllSuccessors(psState, psNestedExit, NULL);
	FreeBlockIfUnreachable(psState, psNestedExit);

	for (ZEL_UINT32 uBlock = 0; uBlock < psNested->uNumBlocks; uBlock++) {
		if (psNested->apsAllBlocks[uBlock] != NULL) {
			FreeBlock(psState, psNested->apsAllBlocks[uBlock]);
		}
	}
	ZorFree(psState, &psNested->apsAllBlocks, BlockArraySize(psState, psNested->uNumBlocksAllocated));
	ZorFree(psState, &psNested, static_cast<ZEL_UINT32>(sizeof(CFG)));

	SetCfgChanged(psCfg);
	// With the flag cleared, the block counts as an ordinary one and its union no longer refers to
	// the freed graph.
	psBlock->uFlags &= ~ZOR_CODEBLOCK_NESTED_CFG;
	psBlock->u.psNestedCfg = NULL;
}

typedef struct FLATTEN_FRAME_TAG {
	CFG *psCfg;
	// Blocks appended while this graph is flattened are not visited.
	ZEL_UINT32 uNumOrigBlocks;
	// The next block to look at. It is already past the pending block when a nested graph is
	// pushed, so the scan resumes after that block.
	ZEL_UINT32 uNextIdx;
	// The block whose nested graph the frame above is flattening.
	CODEBLOCK *psPending;
} FLATTEN_FRAME;

static void PushFlattenFrame(ZOR_STATE *psState, ZOR_STACK *psStack, CFG *psCfg)
{
	FLATTEN_FRAME sFrame = {psCfg, psCfg->uNumBlocks, 0, NULL};
	ZorStackPush(psState, psStack, &sFrame);
}

// Works depth first: a nested graph is fully flattened before it is merged into the one around it,
// so the blocks being moved have no nested graphs of their own. That is why appended blocks
// needn't be visited.
void FlattenNestedCfgs(ZOR_STATE *psState, CFG *psCfg)
{
	// Nesting follows the program's loops, so the walk keeps its own stack.
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(FLATTEN_FRAME)));
	PushFlattenFrame(psState, psStack, psCfg);
	while (!ZorStackEmpty(psStack)) {
		FLATTEN_FRAME *psFrame = static_cast<FLATTEN_FRAME *>(ZorStackTop(psStack));
		// This frame is on top again, so the nested graph pushed for the pending block is finished
		// and can be merged. The field is cleared first so that the merge happens once.
		if (psFrame->psPending != NULL) {
			CODEBLOCK *psBlock = psFrame->psPending;
			psFrame->psPending = NULL;
			MergeNestedCfg(psState, psFrame->psCfg, psBlock);
			continue;
		}
		CODEBLOCK *psNestedBlock = NULL;
		while (psFrame->uNextIdx < psFrame->uNumOrigBlocks) {
			CODEBLOCK *psBlock = psFrame->psCfg->apsAllBlocks[psFrame->uNextIdx++];
			if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
				psNestedBlock = psBlock;
				break;
			}
		}
		if (psNestedBlock == NULL) {
			ZorStackPop(psState, psStack);
			continue;
		}
		// The pending block is recorded before the push, as the new frame becomes the top and this
		// one is next seen when that frame has been popped.
		psFrame->psPending = psNestedBlock;
		PushFlattenFrame(psState, psStack, psNestedBlock->u.psNestedCfg);
	}
	ZorStackDelete(psState, psStack);
}

// Moves the body of psSubFunc into psBlock's graph and makes psBlock jump to it. The outer graph
// must have no exit at this point, because the body's exit takes that role. The result is that of
// FreeFunction: false means the function still has call sites and remains, though its blocks have
// been moved.
ZEL_BOOL MergeCfgIntoBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, FUNC *psSubFunc)
{
	CFG *psCfg = psBlock->psOwner;
	CFG *psSubCfg = &psSubFunc->sCfg;
	// Both pointers are saved first, because removing the exit block from the old graph clears
	// psExit.
	CODEBLOCK *psOldEntry = psSubCfg->psEntry;
	CODEBLOCK *psOldExit = psSubCfg->psExit;
	// Taking index 0 each time works because removal puts the last block there. Blocks A, B, C, D
	// are therefore appended as A, D, C, B, and the old order isn't kept.
	while (psSubCfg->uNumBlocks > 0) {
		CODEBLOCK *psMoved = psSubCfg->apsAllBlocks[0];
		RemoveBlockFromCfg(psState, psMoved, psSubCfg);
		AddBlockToCfg(psState, psMoved, psCfg);
	}
	SetBlockUnconditional(psState, psBlock, psOldEntry);
	SetExitBlock(psState, psOldExit);
	return FreeFunction(psState, psSubFunc);
}

// Rebuilds the predecessor side of this block's outgoing edges. It has to run for every
// predecessor of a successor before that successor's list is complete, and until then uNumPreds
// there is only the number filled in so far.
ZEL_UINT32 SetSuccessorPredecessors(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		// The front end's array holds the same edges in the order of its edits.
		if ((psSucc->uFlags & ZOR_CODEBLOCK_FRONT_END_PREDS) != 0) {
			FreePredArray(psState, psSucc);
		}
		if (psSucc->asPreds == NULL) {
			// On the first edge to reach a successor, its known predecessor count sizes the array
			// and is then reset to serve as the fill position. With three predecessors, the array
			// gets three entries and the edges take slots 0, 1 and 2 in the order of the calls.
			ZOR_ASSERT(psSucc->uNumPreds);
			psSucc->asPreds = ZorAllocArray<CODEBLOCK_EDGE>(psState, psSucc->uNumPreds);
			psSucc->uPredsAllocated = psSucc->uNumPreds;
			psSucc->uNumPreds = 0;
		}
		ZEL_UINT32 uPred = psSucc->uNumPreds++;
		// Each end of the edge stores its index in the other end's array, so either side can find
		// its partner without a search. Two edges between the same pair of blocks stay distinct
		// this way.
		psSucc->asPreds[uPred].psDest = psBlock;
		psSucc->asPreds[uPred].uDestIdx = uSucc;
		psBlock->asSuccs[uSucc].uDestIdx = uPred;
	}
	return psBlock->uNumSuccs;
}

// A function as CreateFunction leaves it, with one empty block, doesn't count as code. More than
// one block does, even if all are empty, because the control flow itself matters.
ZEL_BOOL AnyFuncHasCode(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->uNumBlocks > 1) {
			return ZEL_TRUE;
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			// PHIs are tested through their own list in addition to the instruction count, so a
			// block holding only PHIs still counts as code.
			if (psBlock->uInstCount != 0 || psBlock->sPHIInstList.psHead != nullptr) {
				return ZEL_TRUE;
			}
		}
	}
	return ZEL_FALSE;
}
