/*
 * Orders instructions within a block by giving results fences that their readers wait on.
 * InsertFences builds the dependence graph, walks backwards choosing setters and waiters, merges
 * or splits fences until the hardware's numbers suffice, then walks forwards writing set words and
 * wait masks. These steps share one FENCE_CONTEXT, depend on that order, and find an instruction's
 * record through its uId. Waits left at a block's end go through a mask array to an INOP at each
 * successor's entry. A serialising path instead makes instructions wait for their predecessor.
 */
#include "backend/fence.h"

#include <algorithm>

#include "base/list.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_vector_tree.h"
#include "hw/hw_pipes.h"
#include "ir/dgraph.h"
#include "ir/inst_query.h"
#include "ir/operand.h"

static_assert(static_cast<ZEL_UINT32>(INST_PIPE_COUNT) == HW_PIPE_COUNT, "the pipe table has a row per pipe");

namespace {

// This table and the next are indexed by fence type, the deschedule entry first and the stall
// entry second.
constexpr ZEL_UINT32 g_auFenceLimit[FENCE_TYPE_COUNT] = {DVQ_ZORINST_DESCHED_FENCE_COUNT,
                                                         DVQ_ZORINST_STALL_FENCE_COUNTER_COUNT};
constexpr ZEL_UINT32 g_auSetFenceKind[FENCE_TYPE_COUNT] = {INST_SET_FENCE_DESCHED, INST_SET_FENCE_STALL};
// Sizes the number arrays and queues of both fence types, so the stall limit must not exceed the
// deschedule limit.
constexpr ZEL_UINT32 MAX_HW_FENCES = DVQ_ZORINST_DESCHED_FENCE_COUNT;

// How an instruction is predicated: not at all, on predicate 0, on its negation.
enum : ZEL_UINT32 {
	PREDICATE_MODE_NONE = 0,
	PREDICATE_MODE_SET = 1,
	PREDICATE_MODE_NEGATED = 2,
	PREDICATE_MODE_COUNT = 3,
};

enum : ZEL_UINT32 {
	// The instruction must wait for the fence.
	FENCE_REF_TYPE_WAIT = 0,
	// The instruction sets the fence.
	FENCE_REF_TYPE_SET = 1,
};

struct FENCE_TAG;

// One use of a fence by one instruction. After a merge the same instruction can hold both a wait
// and a set on one fence; the wait then stands first in the list.
typedef struct FENCE_REF_TAG {
	INST *psInst;
	ZEL_UINT32 eRefType;
	ZOR_LIST_ENTRY sEntry;
} FENCE_REF;

// A hardware number of one type. While it is in use, psFence and that fence's psHwFence point at
// each other; TakeHwFence and ReleaseHwFence change both sides together.
typedef struct HW_FENCE_TAG {
	ZEL_UINT32 bInUse;
	ZEL_UINT32 uNum;
	struct FENCE_TAG *psFence;
} HW_FENCE;

typedef struct FENCE_TAG {
	// The instruction of the first set reference, and the sort key of both lists. Changing it
	// means putting the fence back in order in each list that holds it.
	INST *psStart;
	// The last instruction before which the fence cannot be given to another.
	INST *psEnd;
	FENCE_TYPE eFenceType;
	// In instruction order.
	ZOR_LIST sRefList;
	// NULL until WriteFenceWords reaches the first setter, and again once the number is given
	// back.
	HW_FENCE *psHwFence;
	// In the list of its type, in start order.
	ZOR_LIST_ENTRY sTypeEntry;
	// In the live list while the fences of its type are bounded.
	ZOR_LIST_ENTRY sLiveEntry;
} FENCE;

typedef struct FENCE_INST_DATA_TAG {
	INST *psInst;
	// Later instructions whose dependence on this one is already ordered.
	BIT_VECTOR_TREE *psCovered;
	// Later instructions of the same pipe: they issue after this one and so
	// after anything that waited for it.
	BIT_VECTOR_TREE *psPipeLater;
	// The fence this instruction sets, or NULL. An instruction sets one fence at most, so merging
	// and splitting must redirect this whenever a set reference changes owner.
	FENCE *psSetFence;
	// Position for distances: 2v + 2 for vertex v, one less for an INOP put
	// before it; the block-end INOP takes vertex count's position.
	ZEL_UINT32 uPos;
} FENCE_INST_DATA;

// Free hardware fence numbers, handed out from the head and returned to the
// back, so that a number is not reused sooner than necessary.
typedef struct HW_FENCE_QUEUE_TAG {
	// A ring: uHead is the next number to hand out, and the uCount entries from there on are free.
	ZEL_UINT32 auNum[MAX_HW_FENCES];
	ZEL_UINT32 uHead;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uCapacity;
} HW_FENCE_QUEUE;

// State for the fences of one block. InsertFences starts it zeroed and FreeFenceContext releases
// what it owns.
typedef struct FENCE_CONTEXT_TAG {
	ZOR_STATE *psState;
	CODEBLOCK *psBlock;
	DGRAPH *psDGraph;
	ZEL_UINT32 uNumVertices;
	// Records by instruction uId: the vertices, then INOPs made here.
	FENCE_INST_DATA *asInstData;
	ZEL_UINT32 uInstDataCount;
	ZEL_UINT32 uInstDataAllocated;
	// Latest instruction so far (walking backwards: nearest later) of each
	// pipe under each predicate mode.
	FENCE_INST_DATA *apsPipeNext[INST_PIPE_COUNT][PREDICATE_MODE_COUNT];
	// Scratch of FindInstReferences: the pipes that need no further waiter for the current
	// instruction.
	ZEL_UINT32 abPipeWait[INST_PIPE_COUNT];
	// The INOP at the end of the block, NULL until GetBlockEndNop makes it.
	INST *psLastNOP;
	ZOR_LIST asFenceSets[FENCE_TYPE_COUNT];
	// Positions of the INOPs put before fence starts, ascending.
	ZEL_UINT32 *auSplitPos;
	ZEL_UINT32 uSplitCount;
	ZEL_UINT32 uSplitAllocated;
	// Scratch: dependents of one instruction, and its waiters.
	ZEL_UINT32 *auScratch;
	ZEL_UINT32 uScratchAllocated;
	INST **apsWaiters;
	ZEL_UINT32 uWaitersAllocated;
	HW_FENCE asHwFences[FENCE_TYPE_COUNT][MAX_HW_FENCES];
	HW_FENCE_QUEUE asQueues[FENCE_TYPE_COUNT];
} FENCE_CONTEXT;

FENCE *FenceFromTypeEntry(ZOR_LIST_ENTRY *psEntry)
{
	// Callers test the result against NULL at the end of a list, so a NULL entry has to come out
	// as a NULL fence. The two functions below follow the same rule.
	return ZOR_CONTAINING_RECORD(psEntry, FENCE, sTypeEntry);
}

FENCE *FenceFromLiveEntry(ZOR_LIST_ENTRY *psEntry)
{
	return ZOR_CONTAINING_RECORD(psEntry, FENCE, sLiveEntry);
}

FENCE_REF *RefFromEntry(ZOR_LIST_ENTRY *psEntry)
{
	return ZOR_CONTAINING_RECORD(psEntry, FENCE_REF, sEntry);
}

FENCE *NextFence(const FENCE *psFence)
{
	return FenceFromTypeEntry(psFence->sTypeEntry.psNext);
}

FENCE_REF *FirstRef(const FENCE *psFence)
{
	return RefFromEntry(psFence->sRefList.psHead);
}

ZEL_BOOL IsControlInst(const INST *psInst)
{
	return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_CONTROL) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_UINT32 GetPredicateMode(ZOR_STATE *psState, const INST *psInst)
{
	ZEL_UINT32 uPredRegNum;
	ZEL_BOOL bNegate;
	GetPredicate(psInst, &uPredRegNum, &bNegate);
	if (uPredRegNum == ZOR_PREDREG_NONE) {
		return PREDICATE_MODE_NONE;
	}
	// The modes tell apart one predicate and its negation, so any other predicate register would
	// be mistaken for it.
	ZOR_ASSERT(uPredRegNum == 0);
	return bNegate ? PREDICATE_MODE_NEGATED : PREDICATE_MODE_SET;
}

INST_PIPE GetFencePipe(ZOR_STATE *psState, const INST *psInst)
{
	INST_PIPE eInstPipe = GetInstPipe(psState, psInst);
	ZOR_ASSERT(eInstPipe < INST_PIPE_COUNT);
	return eInstPipe;
}

ZEL_BOOL WritesPredicate(const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

INST *NewNop(ZOR_STATE *psState)
{
	INST *psNop = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psNop, INOP, 0);
	return psNop;
}

/* The pair tests: TRUE when a dependence needs no fence. */

ZEL_BOOL FenceWriteAfterRead(ZOR_STATE *psState, INST *psEarlierInst, ZEL_INT32 iUnused, INST *psLaterInst,
                             ZEL_INT32 iLaterArg)
{
	(void)iUnused;
	(void)iLaterArg;
	// Across pipes the later write could overtake the earlier read; within one pipe the order of
	// issue is enough.
	return GetInstPipe(psState, psEarlierInst) == GetInstPipe(psState, psLaterInst) ? ZEL_TRUE : ZEL_FALSE;
}

// Two writes of the same register in one pipe need no fence, unless that pipe may finish its
// writes out of order.
ZEL_BOOL FenceWriteAfterWrite(ZOR_STATE *psState, INST *psEarlierInst, ZEL_INT32 iUnused, INST *psLaterInst,
                              ZEL_INT32 iLaterArg)
{
	(void)iUnused;
	(void)iLaterArg;
	INST_PIPE eSrcPipe = GetInstPipe(psState, psEarlierInst);
	ZOR_ASSERT(eSrcPipe < INST_PIPE_COUNT);
	return (eSrcPipe == GetInstPipe(psState, psLaterInst) && !g_asPipeDesc[eSrcPipe].bWritesOutOfOrder) ? ZEL_TRUE
	                                                                                                    : ZEL_FALSE;
}

// Reading a result needs a fence even within one pipe. The one exception is a pair in the SFU pipe
// where the later instruction reads it through argument 1.
ZEL_BOOL FenceReadAfterWrite(ZOR_STATE *psState, INST *psEarlierInst, ZEL_INT32 iUnused, INST *psLaterInst,
                             ZEL_INT32 iLaterArg)
{
	(void)iUnused;
	return (GetInstPipe(psState, psEarlierInst) == INST_PIPE_SFU && GetInstPipe(psState, psLaterInst) == INST_PIPE_SFU &&
	        iLaterArg == 1)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsMemoryPipe(INST_PIPE ePipe)
{
	return (ePipe == INST_PIPE_LOAD || ePipe == INST_PIPE_STORE || ePipe == INST_PIPE_MEMBARRIER ||
	        ePipe == INST_PIPE_MEMBARRIER_ORDERED)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Needs no fence when both instructions use a cache mode of at most 1 in the same pipe, or when
// both run in pipes of the memory group, whichever of those they are.
ZEL_BOOL FenceFlaggedWrite(ZOR_STATE *psState, INST *psEarlierInst, ZEL_INT32 iUnused, INST *psLaterInst,
                           ZEL_INT32 iLaterArg)
{
	(void)iUnused;
	(void)iLaterArg;
	INST_PIPE eEarlierPipe = GetInstPipe(psState, psEarlierInst);
	INST_PIPE eLaterPipe = GetInstPipe(psState, psLaterInst);
	if (GetMemCacheMode(psState, psEarlierInst) <= 1 && GetMemCacheMode(psState, psLaterInst) <= 1 &&
	    eEarlierPipe == eLaterPipe) {
		return ZEL_TRUE;
	}
	return (IsMemoryPipe(eEarlierPipe) && IsMemoryPipe(eLaterPipe)) ? ZEL_TRUE : ZEL_FALSE;
}

// DGraph_BuildBlock takes these by position, so the order of the rows must match the graph's
// filter indices.
const DGRAPH_EDGE_FILTER g_apfnFencePairTests[DGRAPH_FILTER_COUNT] = {
    FenceWriteAfterRead,
    FenceWriteAfterWrite,
    FenceReadAfterWrite,
    FenceFlaggedWrite,
};

/* Records, references and fences */

FENCE_INST_DATA *InstData(FENCE_CONTEXT *psCtx, const INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	// The record must point back at the instruction. This catches an instruction added to the
	// block without AddInstData, whose uId belongs to nothing here.
	ZOR_ASSERT(psInst->uId < psCtx->uInstDataCount && psCtx->asInstData[psInst->uId].psInst == psInst);
	return &psCtx->asInstData[psInst->uId];
}

// A record for an INOP made after the graph. The array may move: callers
// hold no record across this.
FENCE_INST_DATA *AddInstData(FENCE_CONTEXT *psCtx, INST *psInst, ZEL_UINT32 uPos)
{
	ZOR_STATE *psState = psCtx->psState;
	ZorReserveArray(psState, &psCtx->asInstData, &psCtx->uInstDataAllocated, psCtx->uInstDataCount + 1, 0);
	psInst->uId = psCtx->uInstDataCount++;
	FENCE_INST_DATA *psData = &psCtx->asInstData[psInst->uId];
	psData->psInst = psInst;
	// The backward scan does not visit INOPs, so their sets stay NULL; UnionInto and
	// FreeFenceContext allow for that.
	psData->psCovered = nullptr;
	psData->psPipeLater = nullptr;
	psData->psSetFence = nullptr;
	psData->uPos = uPos;
	return psData;
}

// Instructions in [psFirst, psLast] of the block, both counted.
ZEL_UINT32 InstDistance(FENCE_CONTEXT *psCtx, const INST *psFirst, const INST *psLast)
{
	ZOR_STATE *psState = psCtx->psState;
	ZOR_ASSERT_TEXT(psFirst->psBlock == psLast->psBlock, "psEarlierInst->psBlock == psLaterInst->psBlock");
	ZEL_UINT32 uLo = InstData(psCtx, psFirst)->uPos;
	ZEL_UINT32 uHi = InstData(psCtx, psLast)->uPos;
	// Callers may give the two ends in either order.
	if (uLo > uHi) {
		std::swap(uLo, uHi);
	}
	// Even positions are instructions of the graph (and the block-end INOP).
	ZEL_UINT32 uCount = uHi / 2U - (uLo - 1U) / 2U;
	// Vertices 0 and 2 have positions 2 and 6, which gives 3 - 0 = 3. Starting at an INOP put
	// before vertex 0, position 1, also gives 3, and the INOP itself is then added from
	// auSplitPos, making 4. Positions start at 1, so uLo - 1 does not wrap.
	const ZEL_UINT32 *puFirst = std::lower_bound(psCtx->auSplitPos, psCtx->auSplitPos + psCtx->uSplitCount, uLo);
	const ZEL_UINT32 *puEnd = std::upper_bound(psCtx->auSplitPos, psCtx->auSplitPos + psCtx->uSplitCount, uHi);
	return uCount + static_cast<ZEL_UINT32>(puEnd - puFirst);
}

FENCE_REF *NewRef(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eRefType)
{
	FENCE_REF *psRef = ZorAllocType<FENCE_REF>(psState);
	psRef->psInst = psInst;
	psRef->eRefType = eRefType;
	psRef->sEntry = ZOR_LIST_ENTRY{nullptr, nullptr};
	return psRef;
}

void AppendRef(FENCE *psFence, FENCE_REF *psRef)
{
	AppendToListFixItrs(&psFence->sRefList, &psRef->sEntry);
}

void FreeRef(ZOR_STATE *psState, FENCE *psFence, FENCE_REF *psRef)
{
	// Leaves the instruction's psSetFence as it is. Whoever drops or moves a set reference while
	// fences are still being reshaped has to update that field too.
	RemoveFromListFixItrs(&psFence->sRefList, &psRef->sEntry);
	ZorFree(psState, &psRef, static_cast<ZEL_UINT32>(sizeof(FENCE_REF)));
}

FENCE *NewFence(ZOR_STATE *psState, FENCE_TYPE eFenceType)
{
	FENCE *psFence = ZorAllocType<FENCE>(psState);
	psFence->psStart = nullptr;
	psFence->psEnd = nullptr;
	psFence->eFenceType = eFenceType;
	psFence->sRefList = ZOR_LIST{};
	psFence->psHwFence = nullptr;
	psFence->sTypeEntry = ZOR_LIST_ENTRY{nullptr, nullptr};
	psFence->sLiveEntry = ZOR_LIST_ENTRY{nullptr, nullptr};
	return psFence;
}

// The caller must have unlinked the fence from the type list and the live list before this; only
// its references are released here.
void FreeFence(ZOR_STATE *psState, FENCE *psFence)
{
	while (psFence->sRefList.psHead != nullptr) {
		FreeRef(psState, psFence, FirstRef(psFence));
	}
	ZorFree(psState, &psFence, static_cast<ZEL_UINT32>(sizeof(FENCE)));
}

// The INOP at the block's end that waits for results nothing in the block
// reads; made on first need.
INST *GetBlockEndNop(FENCE_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	// All results waiting at the block's end share this one INOP.
	if (psCtx->psLastNOP != nullptr) {
		return psCtx->psLastNOP;
	}
	INST *psLastInst = GetLastInst(psCtx->psBlock);
	ZOR_ASSERT(psLastInst != NULL);
	// Appending after an instruction that leaves the block would put the wait where it is not
	// reached.
	ZOR_ASSERT(psLastInst->eOpcode != IEND);
	ZOR_ASSERT(psLastInst->eOpcode != IBR);
	ZOR_ASSERT(psLastInst->eOpcode != ICALL);
	ZOR_ASSERT(!psCtx->abPipeWait[INST_PIPE_CONTROL]);
	INST *psNop = NewNop(psState);
	AppendInst(psState, psCtx->psBlock, psNop);
	// The position vertex uNumVertices would have had. InsertFences reserved the slot in advance,
	// so no record moves while the scan holds pointers to some.
	AddInstData(psCtx, psNop, 2U * psCtx->uNumVertices + 2U);
	psCtx->psLastNOP = psNop;
	return psNop;
}

// The last instruction before which the fence's number cannot be given to
// another fence: its last reference, or after a stall wait the instruction
// after the waiter (the waiter may not set the counter it waits on).
void SetFenceEndFromLastRef(FENCE_CONTEXT *psCtx, FENCE *psFence)
{
	ZOR_STATE *psState = psCtx->psState;
	ZOR_ASSERT(psFence->sRefList.psTail != NULL);
	const FENCE_REF *psLastRef = RefFromEntry(psFence->sRefList.psTail);
	INST *psEnd = psLastRef->psInst;
	// Take a stall fence set at instruction 1 and last waited on at instruction 4: it ends at 5,
	// so a fence starting at 5 may reuse the counter but one starting at 4 may not. A deschedule
	// fence ends at the waiter itself, and a fence without waiters at its last setter.
	if (psLastRef->eRefType == FENCE_REF_TYPE_WAIT && psFence->eFenceType == FENCE_TYPE_WAIT &&
	    GetInstPipe(psState, psEnd) != INST_PIPE_CONTROL) {
		// A waiter at the block's end still needs an instruction after it.
		psEnd = GetNextInst(psEnd) != nullptr ? GetNextInst(psEnd) : GetBlockEndNop(psCtx);
		ZOR_ASSERT(psEnd != NULL);
	}
	psFence->psEnd = psEnd;
}

// Inserts psFence into psList in start order, searching forwards from the
// entry after psHint (the list's head when NULL).
void InsertInStartOrder(ZOR_STATE *psState, ZOR_LIST *psList, ZOR_LIST_ENTRY *psHint, ZOR_LIST_ENTRY *psEntry,
                        FENCE *(*pfnFence)(ZOR_LIST_ENTRY *))
{
	const FENCE *psFence = pfnFence(psEntry);
	ZOR_LIST_ENTRY *psAfter = psHint;
	ZOR_LIST_ENTRY *psNext = psHint != nullptr ? psHint->psNext : psList->psHead;
	// The search only goes forwards, so the hint must start before the new entry.
	while (psNext != nullptr && InstGetOrder(pfnFence(psNext)->psStart, psFence->psStart) < 0) {
		psAfter = psNext;
		psNext = psNext->psNext;
	}
	// An instruction sets one fence at most, so two fences in a list cannot share a start.
	ZOR_ASSERT(psNext == NULL || pfnFence(psNext)->psStart != psFence->psStart);
	psEntry->psPrev = psAfter;
	psEntry->psNext = psNext;
	if (psAfter != nullptr) {
		psAfter->psNext = psEntry;
	} else {
		psList->psHead = psEntry;
	}
	if (psNext != nullptr) {
		psNext->psPrev = psEntry;
	} else {
		psList->psTail = psEntry;
	}
}

// Puts a fence whose start moved back in start order within one list.
void Reposition(ZOR_STATE *psState, ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry, FENCE *(*pfnFence)(ZOR_LIST_ENTRY *))
{
	const FENCE *psFence = pfnFence(psEntry);
	// Read before the entry is unlinked. Neighbours that now start later are skipped backwards,
	// after which the forward search finds the place.
	ZOR_LIST_ENTRY *psHint = psEntry->psPrev;
	RemoveFromListFixItrs(psList, psEntry);
	while (psHint != nullptr && InstGetOrder(pfnFence(psHint)->psStart, psFence->psStart) > 0) {
		psHint = psHint->psPrev;
	}
	InsertInStartOrder(psState, psList, psHint, psEntry, pfnFence);
}

/* Step 3: references of each instruction */

// The dependents of a vertex in block order, in the context's scratch array.
ZEL_UINT32 SortedDependents(FENCE_CONTEXT *psCtx, ZEL_UINT32 uVertex)
{
	ZOR_STATE *psState = psCtx->psState;
	ZEL_UINT32 uCount = 0;
	DAGRAPH_SUCC_ITERATOR sIter;
	for (DAGraph_SuccIterInit(psState, psCtx->psDGraph->psGraph, uVertex, &sIter); sIter.uCurrentVertex != ZOR_UNDEF;
	     DAGraph_SuccIterNext(&sIter)) {
		ZorReserveArray(psState, &psCtx->auScratch, &psCtx->uScratchAllocated, uCount + 1, 0);
		psCtx->auScratch[uCount++] = sIter.uCurrentVertex;
	}
	// Vertex numbers follow block order, so sorting them gives the nearest dependent first. The
	// next call overwrites the array.
	std::sort(psCtx->auScratch, psCtx->auScratch + uCount);
	return uCount;
}

BIT_VECTOR_TREE *NewSet(ZOR_STATE *psState)
{
	return BitVectorTree_Create(psState);
}

void UnionInto(ZOR_STATE *psState, BIT_VECTOR_TREE *psDest, BIT_VECTOR_TREE *psSrc)
{
	// Control instructions are skipped by the scan and have no sets, so a dependent in the control
	// pipe can bring NULL here.
	if (psSrc != nullptr) {
		BitVectorTree_SetOp(psState, BVT_OP_UNION, psDest, psDest, psSrc);
	}
}

FENCE_TYPE ChooseFenceType(FENCE_CONTEXT *psCtx, INST *psInst, INST_PIPE ePipe, const INST *const *apsWaiters,
                           ZEL_UINT32 uWaiters)
{
	ZOR_STATE *psState = psCtx->psState;
	// Outside the iteration pipe the setter alone decides: asynchronous instructions get a
	// deschedule fence, others a stall fence. An iteration looks at its waiters and takes a stall
	// fence if one of them is the block-end INOP or runs in the SMP pipe.
	if (ePipe != INST_PIPE_ITR) {
		return IsAsyncInst(psState, psInst) ? FENCE_TYPE_DESCHED : FENCE_TYPE_WAIT;
	}
	for (ZEL_UINT32 uWaiter = 0; uWaiter < uWaiters; uWaiter++) {
		if (apsWaiters[uWaiter] == psCtx->psLastNOP || GetInstPipe(psState, apsWaiters[uWaiter]) == INST_PIPE_SMP) {
			return FENCE_TYPE_WAIT;
		}
	}
	return FENCE_TYPE_DESCHED;
}

// A fence set by psData's instruction, waited at the given instructions
// (ascending); it joins the front of its type's list, since the walk goes
// backwards.
void MakeFence(FENCE_CONTEXT *psCtx, FENCE_INST_DATA *psData, INST_PIPE ePipe, INST **apsWaiters, ZEL_UINT32 uWaiters,
               ZEL_BOOL bFromScan)
{
	ZOR_STATE *psState = psCtx->psState;
	FENCE_TYPE eFenceType = ChooseFenceType(psCtx, psData->psInst, ePipe, apsWaiters, uWaiters);
	ZOR_ASSERT(eFenceType < FENCE_TYPE_COUNT);
	if (eFenceType == FENCE_TYPE_DESCHED && bFromScan && uWaiters > 1) {
		// One deschedule wait orders everything after it.
		uWaiters = 1;
	}
	FENCE *psFence = NewFence(psState, eFenceType);
	psFence->psStart = psData->psInst;
	// The setter comes before its waiters in the block, so appending it first keeps the reference
	// list in order.
	AppendRef(psFence, NewRef(psState, psData->psInst, FENCE_REF_TYPE_SET));
	for (ZEL_UINT32 uWaiter = 0; uWaiter < uWaiters; uWaiter++) {
		AppendRef(psFence, NewRef(psState, apsWaiters[uWaiter], FENCE_REF_TYPE_WAIT));
	}
	SetFenceEndFromLastRef(psCtx, psFence);
	psData->psSetFence = psFence;
	ZOR_LIST *psList = &psCtx->asFenceSets[eFenceType];
	// The scan runs backwards, so the new fence starts before those already listed and the search
	// stops at the head.
	InsertInStartOrder(psState, psList, nullptr, &psFence->sTypeEntry, FenceFromTypeEntry);
}

void ResetPredicatedPipeNext(FENCE_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	for (ZEL_UINT32 uPipe = 0; uPipe < INST_PIPE_COUNT; uPipe++) {
		FENCE_INST_DATA **apsPipeNext = psCtx->apsPipeNext[uPipe];
		for (ZEL_UINT32 eMode = PREDICATE_MODE_SET; eMode < PREDICATE_MODE_COUNT; eMode++) {
			// Walking backwards, an unpredicated instruction fills every mode, so a
			// predicated entry is never later than the unpredicated one.
			ZOR_ASSERT(apsPipeNext[PREDICATE_MODE_NONE] == NULL ||
			           InstGetOrder(apsPipeNext[eMode]->psInst, apsPipeNext[PREDICATE_MODE_NONE]->psInst) <= 0);
			// Above an instruction that writes the predicate, the same predicate mode refers to a
			// different value. Predicated successors below it can no longer stand in for earlier
			// instructions of that mode, while an unpredicated one still can.
			apsPipeNext[eMode] = apsPipeNext[PREDICATE_MODE_NONE];
		}
	}
}

// Decides which later instructions must wait for this one. It relies on the sets of all later
// vertices being complete, so vertices have to be visited from last to first.
void FindInstReferences(FENCE_CONTEXT *psCtx, ZEL_UINT32 uVertex)
{
	ZOR_STATE *psState = psCtx->psState;
	FENCE_INST_DATA *psData = &psCtx->asInstData[uVertex];
	INST *psInst = psData->psInst;
	INST_PIPE ePipe = GetFencePipe(psState, psInst);
	ZEL_UINT32 eMode = GetPredicateMode(psState, psInst);

	psData->psCovered = NewSet(psState);
	psData->psPipeLater = NewSet(psState);
	// What waits for the next instruction of this pipe under the same predicate mode is thereby
	// ordered after this one as well, so its covered set is the starting point.
	FENCE_INST_DATA *psPipeNext = psCtx->apsPipeNext[ePipe][eMode];
	if (psPipeNext != nullptr) {
		BitVectorTree_Copy(psState, psPipeNext->psCovered, psData->psCovered);
	}
	// Order of issue within a pipe does not depend on the predicate, so the successors of every
	// mode count. Their own sets are included, which makes this one complete.
	for (ZEL_UINT32 eOtherMode = 0; eOtherMode < PREDICATE_MODE_COUNT; eOtherMode++) {
		FENCE_INST_DATA *psLater = psCtx->apsPipeNext[ePipe][eOtherMode];
		if (psLater != nullptr) {
			UnionInto(psState, psData->psPipeLater, psLater->psPipeLater);
			BitVectorTree_SetBit(psState, psData->psPipeLater, psLater->psInst->uId, 1);
		}
	}

	for (ZEL_UINT32 uPipe = 0; uPipe < INST_PIPE_COUNT; uPipe++) {
		psCtx->abPipeWait[uPipe] = ZEL_FALSE;
	}
	// A pipe that runs in order needs no wait among its own instructions, so it is treated as if
	// it already had a waiter.
	if (g_asPipeDesc[ePipe].bInOrder) {
		psCtx->abPipeWait[ePipe] = ZEL_TRUE;
	}

	ZEL_UINT32 uDependents = SortedDependents(psCtx, uVertex);
	ZorReserveArray(psState, &psCtx->apsWaiters, &psCtx->uWaitersAllocated, uDependents + 1, 0);
	INST **apsWaiters = psCtx->apsWaiters;
	ZEL_UINT32 uWaiters = 0;
	ZEL_BOOL bFoundUncovered = ZEL_FALSE;
	for (ZEL_UINT32 uDep = 0; uDep < uDependents; uDep++) {
		ZEL_UINT32 uDepVertex = psCtx->auScratch[uDep];
		FENCE_INST_DATA *psDepData = &psCtx->asInstData[uDepVertex];
		INST_PIPE eDepPipe = GetFencePipe(psState, psDepData->psInst);
		// If vertex 0 is read by vertices 2 and 5 of one other pipe, 2 becomes the waiter. Its
		// psPipeLater holds 5, so 5 is covered by the time it is looked at and adds nothing. A
		// dependent in a pipe that already has a waiter is recorded as covered without a wait of
		// its own.
		if (!BitVectorTree_GetBit(psData->psCovered, uDepVertex)) {
			// Set even if no waiter is added, because it tells that something in the block depends
			// on the result, which rules out the wait at the block's end.
			bFoundUncovered = ZEL_TRUE;
			if (!psCtx->abPipeWait[eDepPipe]) {
				apsWaiters[uWaiters++] = psDepData->psInst;
				psCtx->abPipeWait[eDepPipe] = ZEL_TRUE;
			}
			BitVectorTree_SetBit(psState, psData->psCovered, uDepVertex, 1);
			UnionInto(psState, psData->psCovered, psDepData->psCovered);
			UnionInto(psState, psData->psCovered, psDepData->psPipeLater);
		}
		// The dependents are in block order; those after a control instruction are not considered.
		if (eDepPipe == INST_PIPE_CONTROL) {
			break;
		}
	}

	// Has to come after psPipeNext was read and before this instruction is entered: the
	// instruction itself still runs under the old predicate value, and so do the ones above it.
	if (WritesPredicate(psInst)) {
		ResetPredicatedPipeNext(psCtx);
	}
	// An unpredicated instruction runs whatever the predicate is, so it serves as the next one for
	// each mode. A predicated one may not run and serves its own mode alone.
	if (eMode == PREDICATE_MODE_NONE) {
		for (ZEL_UINT32 eOtherMode = 0; eOtherMode < PREDICATE_MODE_COUNT; eOtherMode++) {
			psCtx->apsPipeNext[ePipe][eOtherMode] = psData;
		}
	} else {
		psCtx->apsPipeNext[ePipe][eMode] = psData;
	}

	// With a waiter the fence is made here. Without one, a later instruction of the same pipe and
	// mode may already order this result; if there is none and nothing depends on it, the block's
	// end has to wait.
	if (uWaiters != 0) {
		MakeFence(psCtx, psData, ePipe, apsWaiters, uWaiters, ZEL_TRUE);
	} else if (!bFoundUncovered && psPipeNext == nullptr) {
		// Nothing here reads the result: the block's end waits for it.
		INST *psNop = GetBlockEndNop(psCtx);
		MakeFence(psCtx, psData, ePipe, &psNop, 1, ZEL_FALSE);
	} else if (g_asPipeDesc[ePipe].bAlwaysAttachFence) {
		// Ordered by a later instruction of its pipe, but the pipe wants a fence.
		MakeFence(psCtx, psData, ePipe, nullptr, 0, ZEL_FALSE);
	}
}

/* Step 4: at most the hardware's number of fences live at once */

FENCE_REF *FirstWaitRef(const FENCE *psFence)
{
	// NULL for a fence that is set but has no waiter, as pipes with bAlwaysAttachFence can
	// produce.
	for (ZOR_LIST_ENTRY *psEntry = psFence->sRefList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FENCE_REF *psRef = RefFromEntry(psEntry);
		if (psRef->eRefType == FENCE_REF_TYPE_WAIT) {
			return psRef;
		}
	}
	return nullptr;
}

ZEL_BOOL IsFaluInst(ZOR_STATE *psState, const INST *psInst)
{
	// Accepts NULL, since the first and last instructions of a block lack a neighbour.
	return (psInst != nullptr && GetInstPipe(psState, psInst) == INST_PIPE_FALU) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether the instruction next to psInst sets psOther and both run in the
// floating-point pipe: two such stall fences cannot share a counter.
ZEL_BOOL NeighbourSetsFence(FENCE_CONTEXT *psCtx, const INST *psInst, const FENCE *psOther)
{
	ZOR_STATE *psState = psCtx->psState;
	if (!IsFaluInst(psState, psInst)) {
		return ZEL_FALSE;
	}
	const INST *apsNeighbours[2] = {GetPrevInst(psInst), GetNextInst(psInst)};
	for (const INST *psNeighbour : apsNeighbours) {
		if (IsFaluInst(psState, psNeighbour) && InstData(psCtx, psNeighbour)->psSetFence == psOther) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Both fences would share one counter after a merge. That is ruled out if setters of the two stand
// side by side in the floating-point pipe, or if an instruction waiting on one of them sets
// either.
ZEL_BOOL CanMergeStallFences(FENCE_CONTEXT *psCtx, const FENCE *psA, const FENCE *psB)
{
	const FENCE *apsPair[2] = {psA, psB};
	for (const FENCE *psFence : apsPair) {
		const FENCE *psOther = psFence == psA ? psB : psA;
		for (ZOR_LIST_ENTRY *psEntry = psFence->sRefList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			const FENCE_REF *psRef = RefFromEntry(psEntry);
			if (psRef->eRefType == FENCE_REF_TYPE_SET) {
				// Being neighbours works both ways, so checking the setters of psA covers those of
				// psB.
				if (psFence == psA && NeighbourSetsFence(psCtx, psRef->psInst, psOther)) {
					return ZEL_FALSE;
				}
				continue;
			}
			// A waiter that also set the merged counter would wait on its own counter.
			const FENCE *psWaiterSets = InstData(psCtx, psRef->psInst)->psSetFence;
			if (psWaiterSets == psA || psWaiterSets == psB) {
				return ZEL_FALSE;
			}
		}
	}
	return ZEL_TRUE;
}

// A pair of live fences and what merging it costs: the distance between their starts, then the
// distance between their first waits to settle ties.
typedef struct MERGE_CHOICE_TAG {
	FENCE *psFirst;
	FENCE *psSecond;
	ZEL_UINT32 uStartDistance;
	ZEL_UINT32 uWaitDistance;
} MERGE_CHOICE;

// Pairs each live fence with one later fence: for deschedule fences the next in the list, for
// stall fences the nearest that passes CanMergeStallFences. Two live deschedule fences are enough
// for a pair, so it is stall fences that can come away without one and be split instead.
ZEL_BOOL ChooseMerge(FENCE_CONTEXT *psCtx, ZOR_LIST *psLiveList, FENCE_TYPE eFenceType, MERGE_CHOICE *psChoice)
{
	ZEL_BOOL bFound = ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = psLiveList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FENCE *psFirst = FenceFromLiveEntry(psEntry);
		FENCE *psSecond = nullptr;
		for (ZOR_LIST_ENTRY *psLater = psEntry->psNext; psLater != nullptr && psSecond == nullptr;
		     psLater = psLater->psNext) {
			FENCE *psCandidate = FenceFromLiveEntry(psLater);
			if (eFenceType == FENCE_TYPE_DESCHED || CanMergeStallFences(psCtx, psFirst, psCandidate)) {
				psSecond = psCandidate;
			}
			if (eFenceType == FENCE_TYPE_DESCHED) {
				break;
			}
		}
		if (psSecond == nullptr) {
			continue;
		}
		ZEL_UINT32 uStartDistance = InstDistance(psCtx, psFirst->psStart, psSecond->psStart);
		const FENCE_REF *psFirstWait = FirstWaitRef(psFirst);
		const FENCE_REF *psSecondWait = FirstWaitRef(psSecond);
		ZEL_UINT32 uWaitDistance = (psFirstWait != nullptr && psSecondWait != nullptr)
		                               ? InstDistance(psCtx, psFirstWait->psInst, psSecondWait->psInst)
		                               : 0U;
		// Close starts are preferred, because the merged fence then covers little more than the
		// two did apart. On a full tie the pair found first, the earlier one, stays.
		if (!bFound || uStartDistance < psChoice->uStartDistance ||
		    (uStartDistance == psChoice->uStartDistance && uWaitDistance < psChoice->uWaitDistance)) {
			*psChoice = MERGE_CHOICE{psFirst, psSecond, uStartDistance, uWaitDistance};
			bFound = ZEL_TRUE;
		}
	}
	return bFound;
}

// Whether psA goes before psB in a joined reference list.
ZEL_BOOL RefGoesFirst(const FENCE_REF *psA, const FENCE_REF *psB)
{
	ZEL_INT32 iOrder = InstGetOrder(psA->psInst, psB->psInst);
	if (iOrder != 0) {
		return iOrder < 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	// An instruction waits before it sets, so at the same instruction the wait comes first.
	// TakeWaits and SetInstFence consume the list in that order.
	return (psA->eRefType == FENCE_REF_TYPE_WAIT && psB->eRefType == FENCE_REF_TYPE_SET) ? ZEL_TRUE : ZEL_FALSE;
}

// Moves every reference of psSrc into psDest in instruction order.
void JoinRefLists(FENCE_CONTEXT *psCtx, FENCE *psDest, FENCE *psSrc)
{
	ZOR_STATE *psState = psCtx->psState;
	ZOR_LIST sJoined = {};
	while (psDest->sRefList.psHead != nullptr || psSrc->sRefList.psHead != nullptr) {
		FENCE_REF *psDestRef = FirstRef(psDest);
		FENCE_REF *psSrcRef = FirstRef(psSrc);
		FENCE *psFrom = psSrc;
		FENCE_REF *psRef = psSrcRef;
		// Takes from psSrc when its reference goes first or psDest has run out; on a tie psDest's
		// goes in first.
		if (psSrcRef == nullptr || (psDestRef != nullptr && !RefGoesFirst(psSrcRef, psDestRef))) {
			psFrom = psDest;
			psRef = psDestRef;
		}
		RemoveFromListFixItrs(&psFrom->sRefList, &psRef->sEntry);
		const FENCE_REF *psPrev = RefFromEntry(sJoined.psTail);
		// An instruction that waited on both fences needs one wait on the merged one. The two
		// waits end up next to each other, so comparing with the last joined entry finds them.
		if (psRef->eRefType == FENCE_REF_TYPE_WAIT && psPrev != nullptr && psPrev->eRefType == FENCE_REF_TYPE_WAIT &&
		    psPrev->psInst == psRef->psInst) {
			ZorFree(psState, &psRef, static_cast<ZEL_UINT32>(sizeof(FENCE_REF)));
			continue;
		}
		if (psRef->eRefType == FENCE_REF_TYPE_SET && psFrom == psSrc) {
			FENCE_INST_DATA *psInstData = InstData(psCtx, psRef->psInst);
			ZOR_ASSERT(psInstData->psSetFence == psSrc);
			// psSrc is about to be freed, so its setters must point at the fence that survives.
			psInstData->psSetFence = psDest;
		}
		AppendToListFixItrs(&sJoined, &psRef->sEntry);
	}
	// The entries are already linked to each other, so copying head and tail hands over the whole
	// list.
	psDest->sRefList = sJoined;
}

// Only the first wait after each set matters for a deschedule fence (it
// orders everything after it); a stall fence needs one waiter per pipe.
void DropRepeatedWaits(ZOR_STATE *psState, FENCE *psFence)
{
	ZEL_UINT32 abPipeWaited[INST_PIPE_COUNT] = {};
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psFence->sRefList.psHead; psEntry != nullptr; psEntry = psNext) {
		// Read ahead, since FreeRef may release the current entry.
		psNext = psEntry->psNext;
		FENCE_REF *psRef = RefFromEntry(psEntry);
		if (psRef->eRefType == FENCE_REF_TYPE_SET) {
			// A new set makes the fence pending again, so earlier waits no longer count.
			std::fill(abPipeWaited, abPipeWaited + INST_PIPE_COUNT, 0U);
			continue;
		}
		INST_PIPE ePipe = GetFencePipe(psState, psRef->psInst);
		if (abPipeWaited[ePipe]) {
			FreeRef(psState, psFence, psRef);
			continue;
		}
		// For waits in pipes FALU, SFU and FALU after one set, a stall fence keeps the first two
		// and a deschedule fence just the first.
		if (psFence->eFenceType == FENCE_TYPE_DESCHED) {
			std::fill(abPipeWaited, abPipeWaited + INST_PIPE_COUNT, 1U);
		} else {
			abPipeWaited[ePipe] = 1U;
		}
	}
}

// A setter followed, before any wait, by a later setter of its pipe under
// the same predicate is ordered by that one and sets nothing itself.
void DropCoveredSets(FENCE_CONTEXT *psCtx, FENCE *psFence)
{
	ZOR_STATE *psState = psCtx->psState;
	ZEL_UINT32 aabSetLater[INST_PIPE_COUNT][PREDICATE_MODE_COUNT] = {};
	ZOR_LIST_ENTRY *psPrev;
	// Runs from the back, so that each setter already knows which setters follow it before the
	// next wait.
	for (ZOR_LIST_ENTRY *psEntry = psFence->sRefList.psTail; psEntry != nullptr; psEntry = psPrev) {
		psPrev = psEntry->psPrev;
		FENCE_REF *psRef = RefFromEntry(psEntry);
		if (psRef->eRefType == FENCE_REF_TYPE_WAIT) {
			for (ZEL_UINT32 uPipe = 0; uPipe < INST_PIPE_COUNT; uPipe++) {
				std::fill(aabSetLater[uPipe], aabSetLater[uPipe] + PREDICATE_MODE_COUNT, 0U);
			}
			continue;
		}
		INST_PIPE ePipe = GetFencePipe(psState, psRef->psInst);
		ZEL_UINT32 eMode = GetPredicateMode(psState, psRef->psInst);
		// Pipes that want a fence on each instruction keep theirs even when a later setter would
		// do.
		if (aabSetLater[ePipe][eMode] && !g_asPipeDesc[ePipe].bAlwaysAttachFence) {
			FENCE_INST_DATA *psInstData = InstData(psCtx, psRef->psInst);
			ZOR_ASSERT(psInstData->psSetFence == psFence);
			psInstData->psSetFence = nullptr;
			FreeRef(psState, psFence, psRef);
			continue;
		}
		// A later unpredicated setter runs in any case and so covers earlier ones of every mode; a
		// predicated one covers its own mode.
		if (eMode == PREDICATE_MODE_NONE) {
			std::fill(aabSetLater[ePipe], aabSetLater[ePipe] + PREDICATE_MODE_COUNT, 1U);
		} else {
			aabSetLater[ePipe][eMode] = 1U;
		}
	}
}

// Merges the chosen pair; returns the fence that stays. The new fence stays
// when it is one of the pair, so that the walk still reaches it in order.
FENCE *MergeFences(FENCE_CONTEXT *psCtx, ZOR_LIST *psLiveList, const MERGE_CHOICE *psChoice, FENCE *psNewFence)
{
	ZOR_STATE *psState = psCtx->psState;
	FENCE *psDest = psChoice->psFirst;
	FENCE *psSrc = psChoice->psSecond;
	// BoundLiveFences goes on using psNewFence after this call, so that fence must not be the one
	// freed.
	if (psSrc == psNewFence) {
		psDest = psNewFence;
		psSrc = psChoice->psFirst;
	}
	ZOR_ASSERT(psDest != psSrc);
	RemoveFromListFixItrs(psLiveList, &psSrc->sLiveEntry);
	JoinRefLists(psCtx, psDest, psSrc);
	// The end is worked out last, because the two steps before it may remove the references it
	// depends on.
	DropRepeatedWaits(psState, psDest);
	DropCoveredSets(psCtx, psDest);
	SetFenceEndFromLastRef(psCtx, psDest);

	ZOR_LIST *psTypeList = &psCtx->asFenceSets[psDest->eFenceType];
	RemoveFromListFixItrs(psTypeList, &psSrc->sTypeEntry);
	FreeFence(psState, psSrc);

	ZOR_ASSERT(psDest->sRefList.psHead != NULL);
	const FENCE_REF *psFirstRef = FirstRef(psDest);
	ZOR_ASSERT(psFirstRef->eRefType == FENCE_REF_TYPE_SET);
	// The start can move back to a setter taken over from the other fence, or forward when the
	// first setter was dropped as covered. Both lists are sorted by start, so both are mended.
	if (psFirstRef->psInst != psDest->psStart) {
		psDest->psStart = psFirstRef->psInst;
		Reposition(psState, psTypeList, &psDest->sTypeEntry, FenceFromTypeEntry);
		Reposition(psState, psLiveList, &psDest->sLiveEntry, FenceFromLiveEntry);
	}
	return psDest;
}

// Ends the earliest live fence other than psFence at an INOP right before
// psFence's start; what it covered after that point moves to a new fence.
void SplitFence(FENCE_CONTEXT *psCtx, ZOR_LIST *psLiveList, FENCE *psFence)
{
	ZOR_STATE *psState = psCtx->psState;
	FENCE *psSplitFence = nullptr;
	for (ZOR_LIST_ENTRY *psEntry = psLiveList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FENCE *psOtherFence = FenceFromLiveEntry(psEntry);
		if (psOtherFence == psFence) {
			continue;
		}
		ZOR_ASSERT(InstIsBefore(psState, psOtherFence->psStart, psFence->psStart));
		// Picks the fence that started first. The assertion before this holds because live fences
		// are added in start order.
		if (psSplitFence == nullptr || InstIsBefore(psState, psOtherFence->psStart, psSplitFence->psStart)) {
			psSplitFence = psOtherFence;
		}
	}
	ZOR_ASSERT_TEXT(psSplitFence != NULL, "psBestFence != NULL");

	INST *psNop = NewNop(psState);
	InsertInstBefore(psState, psCtx->psBlock, psNop, psFence->psStart);
	// Graph instructions have even positions and this INOP the odd one just below: before vertex
	// 3, at position 8, it gets 7.
	ZEL_UINT32 uPos = InstData(psCtx, psFence->psStart)->uPos - 1U;
	AddInstData(psCtx, psNop, uPos);
	ZorReserveArray(psState, &psCtx->auSplitPos, &psCtx->uSplitAllocated, psCtx->uSplitCount + 1, 0);
	// Inserted in place to keep the array ascending, as the binary searches in InstDistance need.
	ZEL_UINT32 *puAt = std::lower_bound(psCtx->auSplitPos, psCtx->auSplitPos + psCtx->uSplitCount, uPos);
	std::copy_backward(puAt, psCtx->auSplitPos + psCtx->uSplitCount, psCtx->auSplitPos + psCtx->uSplitCount + 1);
	*puAt = uPos;
	psCtx->uSplitCount++;

	ZOR_LIST_ENTRY *psEntry = psSplitFence->sRefList.psHead;
	// Skips what lies before the cut. psEntry then stands at the first reference at or after the
	// start of psFence, or is NULL if there is none.
	while (psEntry != nullptr && InstGetOrder(RefFromEntry(psEntry)->psInst, psFence->psStart) < 0) {
		psEntry = psEntry->psNext;
	}
	FENCE_REF *psNopRef = NewRef(psState, psNop, FENCE_REF_TYPE_WAIT);
	FENCE *psNewFence = nullptr;
	if (psEntry == nullptr) {
		AppendRef(psSplitFence, psNopRef);
	} else {
		// Put the INOP's wait in front of psEntry.
		ZOR_LIST *psRefList = &psSplitFence->sRefList;
		// Linked by hand, since the INOP's wait belongs in the middle of the list and AppendRef
		// adds at the end.
		psNopRef->sEntry.psPrev = psEntry->psPrev;
		psNopRef->sEntry.psNext = psEntry;
		if (psEntry->psPrev != nullptr) {
			psEntry->psPrev->psNext = &psNopRef->sEntry;
		} else {
			psRefList->psHead = &psNopRef->sEntry;
		}
		psEntry->psPrev = &psNopRef->sEntry;
		// The INOP's wait covers the waits up to the next set.
		while (psEntry != nullptr && RefFromEntry(psEntry)->eRefType == FENCE_REF_TYPE_WAIT) {
			ZOR_LIST_ENTRY *psNext = psEntry->psNext;
			FreeRef(psState, psSplitFence, RefFromEntry(psEntry));
			psEntry = psNext;
		}
		// Setters after the cut still need a fence, so the remaining references move to a new one
		// that starts at the first of them. If waits were all that was left, the INOP replaces
		// them and no second fence is needed.
		if (psEntry != nullptr) {
			psNewFence = NewFence(psState, psSplitFence->eFenceType);
			psNewFence->psStart = RefFromEntry(psEntry)->psInst;
			while (psEntry != nullptr) {
				ZOR_LIST_ENTRY *psNext = psEntry->psNext;
				FENCE_REF *psRef = RefFromEntry(psEntry);
				RemoveFromListFixItrs(psRefList, psEntry);
				if (psRef->eRefType == FENCE_REF_TYPE_SET) {
					FENCE_INST_DATA *psRefData = InstData(psCtx, psRef->psInst);
					ZOR_ASSERT(psRefData->psSetFence == psSplitFence);
					psRefData->psSetFence = psNewFence;
				}
				AppendRef(psNewFence, psRef);
				psEntry = psNext;
			}
			// The old last reference moved here, so the old end still applies.
			psNewFence->psEnd = psSplitFence->psEnd;
		}
	}
	// TakeWaits gives the number back at the INOP, just before psFence needs one.
	psSplitFence->psEnd = psNop;
	RemoveFromListFixItrs(psLiveList, &psSplitFence->sLiveEntry);
	if (psNewFence != nullptr) {
		ZOR_ASSERT(psNewFence->eFenceType < FENCE_TYPE_COUNT);
		ZOR_ASSERT(InstIsBefore(psState, psSplitFence->psStart, psNewFence->psStart));
		// Goes into the type list alone. BoundLiveFences makes it live when its walk gets to its
		// start, and the old fence is a valid hint because it starts earlier.
		InsertInStartOrder(psState, &psCtx->asFenceSets[psNewFence->eFenceType], &psSplitFence->sTypeEntry,
		                   &psNewFence->sTypeEntry, FenceFromTypeEntry);
	}
}

// Sweeps the fences of one type in start order, keeping a list of those whose number is still
// taken. When a new start exceeds the limit, fences are merged if a pair allows it, and otherwise
// an older one is cut short.
void BoundLiveFences(FENCE_CONTEXT *psCtx, FENCE_TYPE eFenceType)
{
	ZOR_STATE *psState = psCtx->psState;
	ZOR_LIST sLiveList = {};
	ZEL_UINT32 uActiveFenceCount = 0;
	ZEL_UINT32 *puActiveFenceCount = &uActiveFenceCount;
	FENCE *psFence = FenceFromTypeEntry(psCtx->asFenceSets[eFenceType].psHead);
	while (psFence != nullptr) {
		ZOR_LIST_ENTRY *psNext;
		for (ZOR_LIST_ENTRY *psEntry = sLiveList.psHead; psEntry != nullptr; psEntry = psNext) {
			psNext = psEntry->psNext;
			FENCE *psLive = FenceFromLiveEntry(psEntry);
			// An end at the very instruction where the new fence starts counts as over: TakeWaits
			// releases numbers there before SetInstFence takes one.
			if (InstGetOrder(psLive->psEnd, psFence->psStart) <= 0) {
				ZOR_ASSERT((*puActiveFenceCount) > 0);
				RemoveFromListFixItrs(&sLiveList, psEntry);
				(*puActiveFenceCount)--;
			}
		}
		// Saved before any merge. If psFence moves back in the list, its successor there may be a
		// fence already dealt with, so the walk resumes from this one. It is not live yet, so no
		// merge can have freed it.
		FENCE *psAfter = NextFence(psFence);
		INST *psStart = psFence->psStart;
		AppendToListFixItrs(&sLiveList, &psFence->sLiveEntry);
		(*puActiveFenceCount)++;
		// A merge and a split each take one fence off the live list, hence the single decrement
		// for either.
		while (*puActiveFenceCount > g_auFenceLimit[eFenceType]) {
			MERGE_CHOICE sChoice;
			if (ChooseMerge(psCtx, &sLiveList, eFenceType, &sChoice)) {
				MergeFences(psCtx, &sLiveList, &sChoice, psFence);
			} else {
				SplitFence(psCtx, &sLiveList, psFence);
			}
			(*puActiveFenceCount)--;
		}
		// A fence that took over an earlier one's start moved back in the list;
		// a split may have put a new fence right after it.
		psFence = psFence->psStart == psStart ? NextFence(psFence) : psAfter;
	}
}

/* Step 5: hardware fence numbers and the fence words */

void InitHwFences(FENCE_CONTEXT *psCtx)
{
	for (ZEL_UINT32 eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
		HW_FENCE_QUEUE *psQueue = &psCtx->asQueues[eType];
		psQueue->uHead = 0;
		psQueue->uCount = g_auFenceLimit[eType];
		psQueue->uCapacity = g_auFenceLimit[eType];
		// All numbers start out free and are handed out in ascending order; a number is also its
		// index in asHwFences.
		for (ZEL_UINT32 uNum = 0; uNum < g_auFenceLimit[eType]; uNum++) {
			psQueue->auNum[uNum] = uNum;
			psCtx->asHwFences[eType][uNum] = HW_FENCE{ZEL_FALSE, uNum, nullptr};
		}
	}
}

void ReleaseHwFence(ZOR_STATE *psState, HW_FENCE_QUEUE *psQueue, HW_FENCE *psHwFence)
{
	ZOR_ASSERT(psHwFence->psFence != NULL);
	ZOR_ASSERT(psHwFence->psFence->psHwFence == psHwFence);
	ZOR_ASSERT(psQueue->uCount < psQueue->uCapacity);
	// Goes behind the last free entry, wrapping around: with capacity 6, head 5 and two free, the
	// slot is 7 % 6 = 1.
	psQueue->auNum[(psQueue->uHead + psQueue->uCount) % psQueue->uCapacity] = psHwFence->uNum;
	psQueue->uCount++;
	psHwFence->psFence->psHwFence = nullptr;
	psHwFence->psFence = nullptr;
	psHwFence->bInUse = ZEL_FALSE;
}

HW_FENCE *TakeHwFence(FENCE_CONTEXT *psCtx, FENCE *psFence)
{
	ZOR_STATE *psState = psCtx->psState;
	HW_FENCE_QUEUE *psQueue = &psCtx->asQueues[psFence->eFenceType];
	// The bound set by BoundLiveFences is what keeps the queue from being empty here.
	ZOR_ASSERT_TEXT(psQueue->uCount > 0, "psListEntry != NULL");
	ZEL_UINT32 uNum = psQueue->auNum[psQueue->uHead];
	psQueue->uHead = (psQueue->uHead + 1U) % psQueue->uCapacity;
	psQueue->uCount--;
	HW_FENCE *psHwFence = &psCtx->asHwFences[psFence->eFenceType][uNum];
	psHwFence->bInUse = ZEL_TRUE;
	psHwFence->psFence = psFence;
	psFence->psHwFence = psHwFence;
	return psHwFence;
}

ZEL_UINT32 GetFenceMask(const FENCE_CONTEXT *psCtx, FENCE_TYPE eFenceType)
{
	ZEL_UINT32 uMask = 0;
	for (ZEL_UINT32 uNum = 0; uNum < g_auFenceLimit[eFenceType]; uNum++) {
		if (psCtx->asHwFences[eFenceType][uNum].bInUse) {
			uMask |= 1U << uNum;
		}
	}
	return uMask;
}

// Drops the waits at psInst and frees the fences that end there; returns
// the waits' masks by fence type.
void TakeWaits(FENCE_CONTEXT *psCtx, INST *psInst, ZEL_UINT32 *auMask)
{
	ZOR_STATE *psState = psCtx->psState;
	for (ZEL_UINT32 eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
		auMask[eType] = 0;
		for (ZEL_UINT32 uNum = 0; uNum < g_auFenceLimit[eType]; uNum++) {
			HW_FENCE *psHwFence = &psCtx->asHwFences[eType][uNum];
			if (!psHwFence->bInUse) {
				continue;
			}
			FENCE *psFence = psHwFence->psFence;
			FENCE_REF *psNextRef = FirstRef(psFence);
			// References are used up in block order, so the wait for this instruction, if the
			// fence has one, is at the head. Joining removed repeated waits, so one check is
			// enough.
			if (psNextRef != nullptr && psNextRef->eRefType == FENCE_REF_TYPE_WAIT && psNextRef->psInst == psInst) {
				FreeRef(psState, psFence, psNextRef);
				auMask[eType] |= 1U << uNum;
				psNextRef = FirstRef(psFence);
			}
			ZOR_ASSERT_TEXT(psNextRef == NULL || InstGetOrder(psNextRef->psInst, psInst) >= 0,
			                "InstGetOrder(psNextRef->psInst, psInst) >= 0");
			ZOR_ASSERT(InstGetOrder(psHwFence->psFence->psEnd, psInst) >= 0);
			// For a stall fence this can be the instruction after the last waiter: the list is
			// already empty there, but the counter was held that long so that the waiter could not
			// set it.
			if (psFence->psEnd == psInst) {
				ZOR_ASSERT_TEXT(psFence->sRefList.psHead == NULL, "IsListEmpty(&psFence->sRefList)");
				ReleaseHwFence(psState, &psCtx->asQueues[eType], psHwFence);
			}
		}
	}
}

// The deschedule wait of psBeforeInst's position: on the instruction before
// it, which waits once it has issued, or on an INOP put there.
void AddDeschedWaitBefore(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBeforeInst, ZEL_UINT32 uMask)
{
	// A NULL psBeforeInst means the position at the end of the block.
	INST *psPrevInst = psBeforeInst != nullptr ? GetPrevInst(psBeforeInst) : GetLastInst(psBlock);
	// A waiter has its setter ahead of it in the block, so there is an instruction to look at.
	ZOR_ASSERT(psPrevInst != NULL);
	if (psPrevInst->eOpcode == INOP) {
		psPrevInst->uDeschedFenceMask |= uMask;
		return;
	}
	// Control instructions and ILMATOM_BARRIER do not carry the mask here; for them the wait gets
	// an INOP of its own.
	if (psPrevInst->eOpcode != ILMATOM_BARRIER && GetInstPipe(psState, psPrevInst) != INST_PIPE_CONTROL) {
		psPrevInst->uDeschedFenceMask |= uMask;
		return;
	}
	INST *psNop = NewNop(psState);
	psNop->uDeschedFenceMask = uMask;
	InsertInstBefore(psState, psBlock, psNop, psBeforeInst);
}

// Writes which fence the instruction sets and uses up the matching reference. TakeWaits must have
// run for the same instruction, so that the set is now at the head of the list.
void SetInstFence(FENCE_CONTEXT *psCtx, INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	FENCE *psSet = InstData(psCtx, psInst)->psSetFence;
	if (psSet == nullptr) {
		psInst->sSetFence = INST_FENCE{INST_SET_FENCE_NONE, 0};
		ZOR_ASSERT_TEXT(IsControlInst(psInst) || !g_asPipeDesc[GetInstPipe(psState, psInst)].bAlwaysAttachFence,
		                "NoFence(psInst) || !g_asPipeDesc[GetInstPipe(psState, psInst)].bAlwaysAttachFence");
		return;
	}
	FENCE_TYPE eFenceType = psSet->eFenceType;
	// The first setter takes a number; later setters of a merged fence go on using it.
	HW_FENCE *psHwFence = psSet->psHwFence != nullptr ? psSet->psHwFence : TakeHwFence(psCtx, psSet);
	psInst->sSetFence = INST_FENCE{g_auSetFenceKind[eFenceType], psHwFence->uNum};
	// A stall wait on the counter that the instruction itself sets must not occur;
	// SetFenceEndFromLastRef keeps a counter reserved past its last waiter for this reason.
	ZOR_ASSERT(!(eFenceType == FENCE_TYPE_WAIT && (psInst->uStallFenceMask & (1U << psInst->sSetFence.uNum)) != 0));
	FENCE_REF *psNextRef = FirstRef(psSet);
	ZOR_ASSERT(psNextRef != NULL);
	ZOR_ASSERT(psNextRef->psInst == psInst);
	ZOR_ASSERT(psNextRef->eRefType == FENCE_REF_TYPE_SET);
	FreeRef(psState, psSet, psNextRef);
	// Nothing is left to wait on this fence, so no later instruction would give the number back.
	if (psSet->sRefList.psHead == nullptr) {
		ReleaseHwFence(psState, &psCtx->asQueues[eFenceType], psHwFence);
	}
}

// Walks the block once from front to back, handing out numbers at setters and taking them back
// where fences end. Instructions handle their waits before their set, which lets a number freed at
// an instruction be set again by it.
void WriteFenceWords(FENCE_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	InitHwFences(psCtx);
	for (INST *psInst = GetFirstInst(psCtx->psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		INST_PIPE eInstPipe = GetInstPipe(psState, psInst);
		ZOR_ASSERT(eInstPipe != INST_PIPE_UNDEF);
		ZEL_UINT32 auMask[FENCE_TYPE_COUNT];
		TakeWaits(psCtx, psInst, auMask);
		if (auMask[FENCE_TYPE_DESCHED] != 0) {
			// Any INOP made here lands behind the walk, so it is not visited and needs no record.
			AddDeschedWaitBefore(psState, psCtx->psBlock, psInst, auMask[FENCE_TYPE_DESCHED]);
		}
		psInst->uStallFenceMask |= auMask[FENCE_TYPE_WAIT];
		// The block-end INOP waits but sets nothing.
		if (psInst != psCtx->psLastNOP) {
			SetInstFence(psCtx, psInst);
		}
	}
	// Every number must have come back by the end of the block, or a fence was left without its
	// end.
	ZOR_ASSERT_TEXT(GetFenceMask(psCtx, FENCE_TYPE_DESCHED) == 0,
	                "GetFenceMask(&asFenceSets[FENCE_TYPE_DESCHED], FENCE_TYPE_DESCHED) == 0");
	ZOR_ASSERT_TEXT(GetFenceMask(psCtx, FENCE_TYPE_WAIT) == 0,
	                "GetFenceMask(&asFenceSets[FENCE_TYPE_WAIT], FENCE_TYPE_WAIT) == 0");
}

// Step 6: the block-end INOP's waits move to the successors' entries, except
// in the exit block, where they stay.
void FinishBlockEndNop(FENCE_CONTEXT *psCtx, ZEL_UINT32 *pauBlockEndMasks)
{
	ZOR_STATE *psState = psCtx->psState;
	INST *psNop = psCtx->psLastNOP;
	if (psNop == nullptr) {
		return;
	}
	ZOR_ASSERT_TEXT(psNop->eOpcode == INOP, "sContext.psLastNOP->eOpcode == INOP");
	// The INOP can end up without waits, for instance when it just marked the end of a stall fence
	// or when its deschedule wait went onto the instruction before it.
	ZEL_BOOL bZero = (psNop->uDeschedFenceMask | psNop->uStallFenceMask) == 0 ? ZEL_TRUE : ZEL_FALSE;
	// Without a mask array the waits have nowhere to go but stay here.
	if ((psCtx->psBlock->eType != CBTYPE_EXIT && pauBlockEndMasks != nullptr) || bZero) {
		if (pauBlockEndMasks != nullptr) {
			// Two words per block: block 3 uses entry 6 for deschedule waits and entry 7 for stall
			// waits.
			pauBlockEndMasks[2U * psCtx->psBlock->uIdx] = psNop->uDeschedFenceMask;
			pauBlockEndMasks[2U * psCtx->psBlock->uIdx + 1U] = psNop->uStallFenceMask;
		}
		RemoveAndFreeInst(psState, psNop);
		psCtx->psLastNOP = nullptr;
	}
}

void FreeFenceContext(FENCE_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	for (ZEL_UINT32 uData = 0; uData < psCtx->uInstDataCount; uData++) {
		FENCE_INST_DATA *psData = &psCtx->asInstData[uData];
		if (psData->psCovered != nullptr) {
			BitVectorTree_Destroy(psState, &psData->psCovered);
		}
		if (psData->psPipeLater != nullptr) {
			BitVectorTree_Destroy(psState, &psData->psPipeLater);
		}
	}
	for (ZEL_UINT32 eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
		// WriteFenceWords uses up references but leaves the fences in their lists, so they are
		// released here.
		while (psCtx->asFenceSets[eType].psHead != nullptr) {
			FENCE *psFence = FenceFromTypeEntry(psCtx->asFenceSets[eType].psHead);
			RemoveFromListFixItrs(&psCtx->asFenceSets[eType], &psFence->sTypeEntry);
			FreeFence(psState, psFence);
		}
	}
	ZorFreeArray(psState, &psCtx->asInstData, psCtx->uInstDataAllocated);
	ZorFreeArray(psState, &psCtx->auSplitPos, psCtx->uSplitAllocated);
	ZorFreeArray(psState, &psCtx->auScratch, psCtx->uScratchAllocated);
	ZorFreeArray(psState, &psCtx->apsWaiters, psCtx->uWaitersAllocated);
	DGraph_Destroy(psState, &psCtx->psDGraph);
}

} // namespace

void InsertFences(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 *pauBlockEndMasks)
{
	// Cleared before the early return, so that an empty block hands no waits to its successors.
	if (pauBlockEndMasks != nullptr) {
		pauBlockEndMasks[2U * psBlock->uIdx] = 0;
		pauBlockEndMasks[2U * psBlock->uIdx + 1U] = 0;
	}
	if (GetFirstInst(psBlock) == nullptr) {
		return;
	}

	FENCE_CONTEXT sCtx = {};
	sCtx.psState = psState;
	sCtx.psBlock = psBlock;
	sCtx.psDGraph = DGraph_Create(psState);
	DGraph_BuildBlock(sCtx.psDGraph, psBlock, g_apfnFencePairTests, 1);
	sCtx.uNumVertices = sCtx.psDGraph->uNumInsts;
	// Room for the block-end INOP too: the walk over the instructions makes it
	// while it holds records (the pipes' latest instructions).
	ZorReserveArray(psState, &sCtx.asInstData, &sCtx.uInstDataAllocated, sCtx.uNumVertices + 1U, 0);
	for (ZEL_UINT32 uVertex = 0; uVertex < sCtx.uNumVertices; uVertex++) {
		FENCE_INST_DATA *psData = &sCtx.asInstData[uVertex];
		psData->psInst = DGraph_GetVertexInst(sCtx.psDGraph, uVertex);
		psData->psCovered = nullptr;
		psData->psPipeLater = nullptr;
		psData->psSetFence = nullptr;
		// Steps of two leave an odd position free before each vertex for an INOP from SplitFence.
		psData->uPos = 2U * uVertex + 2U;
	}
	sCtx.uInstDataCount = sCtx.uNumVertices;

	// Backwards: a result is ordered for a reader once a later instruction of
	// its pipe is, so each instruction learns from what follows it.
	for (ZEL_UINT32 uVertex = sCtx.uNumVertices; uVertex-- > 0;) {
		if (!IsControlInst(sCtx.asInstData[uVertex].psInst)) {
			FindInstReferences(&sCtx, uVertex);
		}
	}
	// Each type has its own numbers and is bounded by itself. Both must be done before numbers are
	// handed out.
	BoundLiveFences(&sCtx, FENCE_TYPE_DESCHED);
	BoundLiveFences(&sCtx, FENCE_TYPE_WAIT);
	WriteFenceWords(&sCtx);
	FinishBlockEndNop(&sCtx, pauBlockEndMasks);
	FreeFenceContext(&sCtx);
}

// Waits at the block's entry for whatever any predecessor left pending. It needs the masks of all
// predecessors, including those reached by a loop's back edge, so InsertFences must have run on
// them first.
void InsertBlockEntryFenceWait(ZOR_STATE *psState, CODEBLOCK *psBlock, const ZEL_UINT32 *pauBlockEndMasks)
{
	if (pauBlockEndMasks == nullptr || psBlock->uNumPreds == 0) {
		return;
	}
	ZEL_UINT32 uDeschedMask = 0;
	ZEL_UINT32 uStallMask = 0;
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
		// Masks are joined over the predecessors, so a path that left less pending takes part in
		// the same wait.
		uDeschedMask |= pauBlockEndMasks[2U * psPred->uIdx];
		uStallMask |= pauBlockEndMasks[2U * psPred->uIdx + 1U];
	}
	if ((uDeschedMask | uStallMask) == 0) {
		return;
	}
	INST *psNop = NewNop(psState);
	psNop->uDeschedFenceMask = uDeschedMask;
	psNop->uStallFenceMask = uStallMask;
	PrependInst(psState, psBlock, psNop);
}

// Makes each instruction wait for the one before it. Three ordinary instructions in a row set
// counters 0, 1 and 0; the second waits with mask 1 and the third with mask 2.
void AssignStallFenceCounters(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	ZEL_UINT32 uLastFenceOffset = ZOR_UNDEF;
	ZEL_UINT32 uWaitMask = 0;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		psInst->uStallFenceMask = uWaitMask;
		if (IsControlInst(psInst)) {
			uLastFenceOffset = ZOR_UNDEF;
		} else if (IsAsyncInst(psState, psInst)) {
			psInst->sSetFence = INST_FENCE{INST_SET_FENCE_DESCHED, 0};
			// The wait is placed directly behind the asynchronous instruction, so the next one has
			// no stall counter to wait for.
			AddDeschedWaitBefore(psState, psBlock, GetNextInst(psInst), 1U);
			uLastFenceOffset = ZOR_UNDEF;
		} else {
			// Alternates so that no instruction sets the counter it waits on. Starting afresh from
			// ZOR_UNDEF gives counter 0.
			uLastFenceOffset = uLastFenceOffset == 0 ? 1U : 0U;
			psInst->sSetFence = INST_FENCE{INST_SET_FENCE_STALL, uLastFenceOffset};
		}
		ZOR_ASSERT(uLastFenceOffset == ZOR_UNDEF || uLastFenceOffset < DVQ_ZORINST_STALL_FENCE_COUNTER_COUNT);
		uWaitMask = uLastFenceOffset == ZOR_UNDEF ? 0U : 1U << uLastFenceOffset;
	}
	// Waits for the last counter inside the block, so that the next block can start without a
	// wait.
	if (uLastFenceOffset != ZOR_UNDEF) {
		INST *psNop = NewNop(psState);
		psNop->uStallFenceMask = 1U << uLastFenceOffset;
		AppendInst(psState, psBlock, psNop);
	}
}

// Handles every function in one of two ways: the serialising path works on each block by itself,
// the other needs the blocks' leftover waits collected before any entry wait is placed.
void InsertFencesAllFuncs(ZOR_STATE *psState)
{
	ZEL_BOOL bSerialise =
	    ((psState->uCompilerFlags2 & TV2_SYNCMEMOPS) != 0 || psState->uOptimisationLevel == 0) ? ZEL_TRUE : ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (bSerialise) {
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				AssignStallFenceCounters(psState, psCfg->apsAllBlocks[uBlock]);
			}
			continue;
		}
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		ZEL_UINT32 uOrigNumBlocks = psFunc->sCfg.uNumBlocks;
		ZEL_UINT32 uMaskWords = 2U * uOrigNumBlocks;
		ZEL_UINT32 *pauBlockEndMasks = uOrigNumBlocks != 0 ? ZorAllocArray<ZEL_UINT32>(psState, uMaskWords) : nullptr;
		// All blocks come before any entry INOP: a loop header can have a predecessor later in the
		// array, and INOPs added early would turn up in a later block's dependence graph.
		for (ZEL_UINT32 uBlock = 0; uBlock < uOrigNumBlocks; uBlock++) {
			InsertFences(psState, psCfg->apsAllBlocks[uBlock], pauBlockEndMasks);
		}
		// The mask array was sized for this number of blocks and is indexed by uIdx.
		ZOR_ASSERT(psFunc->sCfg.uNumBlocks == uOrigNumBlocks);
		for (ZEL_UINT32 uBlock = 0; uBlock < uOrigNumBlocks; uBlock++) {
			InsertBlockEntryFenceWait(psState, psCfg->apsAllBlocks[uBlock], pauBlockEndMasks);
		}
		ZorFreeArray(psState, &pauBlockEndMasks, uMaskWords);
	}
}
