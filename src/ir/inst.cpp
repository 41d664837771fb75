/*
 * Builds and tears down intermediate instructions and keeps them findable by opcode. An
 * instruction starts without an opcode; giving it one sizes its source and destination arrays,
 * puts it on that opcode's list in the state and sets up the parameter record of its instruction
 * type. Freeing undoes this, and needs the instruction to be out of its block first. The
 * per-opcode lists are the shared state: walks over them tolerate callbacks that add, move or
 * remove instructions. Call targets are also kept here, and a function that loses its last call
 * may be freed through a queue in the state.
 */
#include "ir/inst.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_vector_tree.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/weak_ref.h"

// OpcodeList checks its index against IOPCODE_MAX only, so the array in the state must have
// exactly that many lists.
static_assert(ZOR_OPCODE_LIST_COUNT == IOPCODE_MAX, "one instruction list per opcode");
static_assert(ZorPoolHasFittedClass(sizeof(INST)), "instructions have a pool class of their size");
static_assert(ZorPoolHasFittedClass(sizeof(CODEBLOCK)), "blocks have a pool class of their size");
static_assert(ZorPoolHasFittedClass(3U * sizeof(ARG)), "three sources have a pool class of their size");

// Before intermediate code is complete the new instruction takes the state's current source
// position and psSrcPosInst is ignored; afterwards it copies the position of psSrcPosInst, or is
// marked internal when that is null. The result is in no block and on no opcode list.
INST *AllocateInst(ZOR_STATE *psState, const INST *psSrcPosInst)
{
	INST *psInst = ZorAllocType<INST>(psState);
	std::memset(psInst, 0, sizeof(*psInst));
	// IINVALID tells SetOpcodeAndDestCount and FreeInst that there is no type record to clear and
	// no opcode list to leave.
	psInst->eOpcode = IINVALID;
	InitEmptyArg(&psInst->sPredSrc);
	UseDefInitRecord(&psInst->sPredSrcUseDef, psInst, USE_TYPE_PREDICATE, 0);
	psInst->uId = ZOR_UNDEF;
	psInst->sArgGrouped.uLength = 0;
	// The bit vector starts by pointing into the instruction itself, so a bytewise copy of an INST
	// would still refer to the source's word.
	psInst->sArgGrouped.puVec = psInst->sArgGrouped.auSmallVec;
	psInst->uGlobalId = psState->uNextInstGlobalId++;

	if (psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) {
		if (psSrcPosInst != nullptr) {
			psInst->sSrcPosition = psSrcPosInst->sSrcPosition;
		} else {
			psInst->sSrcPosition.uSrcLine = ZOR_SRCLINE_INTERNAL;
		}
	} else {
		const ZOR_SRC_POSITION *psCur = &psState->sCurSrcPosition;
		// The input language marks code without a line with -1: nothing to check then.
		if (!IsUndefinedSrcPosition(psCur)) {
			ZOR_ASSERT_TEXT(IsInternalSrcPosition(&psState->sCurSrcPosition) ||
			                    static_cast<ZEL_UINT32>(psState->sCurSrcPosition.uSrcLine) < psState->uTotalLines,
			                "IsInternalSrcPosition(&psState->sCurSrcPosition) || "
			                "psState->sCurSrcPosition.uSrcLine < psState->uTotalLines");
		}
		psInst->sSrcPosition = *psCur;
	}
	return psInst;
}

// Opcodes not named here get one destination. SetOpcode relies on this count; a caller that needs
// another uses SetOpcodeAndDestCount.
ZEL_UINT32 GetOpcodeDefaultDestCount(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IMOVLOAD:
	case IIDXLOAD:
	case IIDXSTORE:
		return 3;
	case IUDOT8:
	case IMKFLATADRS:
		return 2;
	case IEND:
		return 0;
	case IADD64:
	case IUADD6432:
	case ISADD6432:
	case IUADD32:
	case IUMUL32:
	case IUMAD32:
	case IIADD32:
	case IIMUL32:
	case IIMAD32:
	case IUMADD64:
	case ISMADD64:
		return 2;
	default:
		return 1;
	}
}

void SetOpcode(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode)
{
	SetOpcodeAndDestCount(psState, psInst, eOpcode, GetOpcodeDefaultDestCount(eOpcode));
}

static ZOR_LIST *OpcodeList(ZOR_STATE *psState, ZEL_UINT32 eOpType)
{
	ZOR_ASSERT(eOpType < IOPCODE_MAX);
	return &psState->asOpcodeInstList[eOpType];
}

// Works on a fresh instruction and on one that already has an opcode. Sources and destinations
// below the new counts keep their contents: going from three sources to two keeps the first two.
void SetOpcodeAndDestCount(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode, ZEL_UINT32 uDestCount)
{
	ZOR_ASSERT(eOpcode < IOPCODE_MAX);
	SetArgumentCount(psState, psInst, g_psInstDesc[eOpcode].uDefaultArgumentCount);
	// This must come before eOpcode is overwritten, because the old opcode selects both the list
	// to leave and the clear function to call.
	if (psInst->eOpcode != IINVALID) {
		ClearInstTypeData(psState, psInst);
	}
	psInst->eOpcode = eOpcode;
	SetDestCount(psState, psInst, uDestCount);
	// IOPCODE259 is kept on no opcode list and its type's init function is not run, so list walks
	// do not find such instructions.
	if (eOpcode == IOPCODE259) {
		return;
	}
	// Appending at the tail lets a walk of this list that is already under way reach the
	// instruction.
	AppendToListFixItrs(OpcodeList(psState, eOpcode), &psInst->sOpcodeListEntry);
	ZEL_UINT32 eInstType = g_psInstDesc[eOpcode].eType;
	ZOR_ASSERT(g_asInstType[eInstType].pfInitInst != NULL);
	g_asInstType[eInstType].pfInitInst(psState, psInst);
}

// Swaps the opcode while keeping the parameter record and the destinations, so both opcodes must
// share an instruction type. Use SetOpcode when the type changes.
static void ModifyOpcodeCommon(ZOR_STATE *psState, INST *psInst, IOPCODE eNewOpcode)
{
	ZOR_ASSERT(eNewOpcode < IOPCODE_MAX);
	ZEL_UINT32 uOldCount = psInst->uArgumentCount;
	ZEL_UINT32 uNewCount = g_psInstDesc[eNewOpcode].uDefaultArgumentCount;
	SetArgumentCount(psState, psInst, uNewCount);
	// Only sources that were just added are reset: growing from two to three touches source 2 and
	// leaves the modifiers of 0 and 1 alone.
	for (ZEL_UINT32 uArg = uOldCount; uArg < uNewCount; uArg++) {
		ResetSourceModifier(psState, psInst, uArg);
	}
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(psInst->eOpcode != IOPCODE259 && eNewOpcode != IOPCODE259);
	// The list move happens even when the opcode stays the same, which sends the instruction to
	// the tail.
	RemoveFromListFixItrs(OpcodeList(psState, psInst->eOpcode), &psInst->sOpcodeListEntry);
	AppendToListFixItrs(OpcodeList(psState, eNewOpcode), &psInst->sOpcodeListEntry);
	// The record in the union is read according to the opcode's type; a change of type here would
	// leave a record of the wrong kind behind.
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == g_psInstDesc[eNewOpcode].eType);
	psInst->eOpcode = eNewOpcode;
}

void ModifyOpcode(ZOR_STATE *psState, INST *psInst, IOPCODE eNewOpcode)
{
	ModifyOpcodeCommon(psState, psInst, eNewOpcode);
	SetInstFlag(psInst, INST_LOW_PRECISION, ZEL_FALSE);
}

// The flag is read first and written back last. Nothing here checks OperationSupportsLowP, so the
// choice of a fitting opcode is the caller's.
void ModifyOpcodeKeepLowP(ZOR_STATE *psState, INST *psInst, IOPCODE eNewOpcode)
{
	ZEL_BOOL bLowP = GetInstFlag(psInst, INST_LOW_PRECISION);
	ModifyOpcodeCommon(psState, psInst, eNewOpcode);
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowP);
}

// Leaves eOpcode as it was, so the caller must set a new opcode or free the instruction next; a
// second call would try to unlink it from the list again.
void ClearInstTypeData(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	if (psInst->eOpcode != IOPCODE259) {
		RemoveFromListFixItrs(OpcodeList(psState, psInst->eOpcode), &psInst->sOpcodeListEntry);
	}
	ZEL_UINT32 eInstType = g_psInstDesc[psInst->eOpcode].eType;
	ZOR_ASSERT(g_asInstType[eInstType].pfClearInst != NULL);
	g_asInstType[eInstType].pfClearInst(psState, psInst);
}

// Rounds up to whole words: 32 bits need one word, 33 need two. The 64-bit sum keeps lengths near
// the 32-bit limit from wrapping.
static ZEL_UINT32 ArgBitsWords(ZEL_UINT32 uLength)
{
	return static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(uLength) + 31U) / 32U);
}

// Keeps the per-source bit vector as long as the sources; new bits are clear.
static void ResizeArgGrouped(ZOR_STATE *psState, INST_ARG_BITS *psVector, ZEL_UINT32 uNewLength)
{
	ZEL_UINT32 uOldLength = psVector->uLength;
	ZEL_UINT32 uOldWords = ArgBitsWords(uOldLength);
	ZEL_UINT32 uNewWords = ArgBitsWords(uNewLength);
	// The length alone decides where the bits live: up to 32 in auSmallVec, above that on the
	// heap. The cases below keep puVec in step with this rule.
	ZEL_BOOL bOldInline = uOldLength <= 32 ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bNewInline = uNewLength <= 32 ? ZEL_TRUE : ZEL_FALSE;

	if (bOldInline && !bNewInline) {
		ZOR_ASSERT(psVector->auSmallVec == psVector->puVec);
		ZEL_UINT32 *puHeap = ZorAllocArray<ZEL_UINT32>(psState, uNewWords);
		std::memset(puHeap, 0, static_cast<size_t>(uNewWords) * sizeof(ZEL_UINT32));
		// The inline word holds all the old bits, since the old length was at most 32.
		puHeap[0] = psVector->auSmallVec[0];
		psVector->puVec = puHeap;
	} else if (!bOldInline && bNewInline) {
		// Word 0 is saved before the heap array goes; the bits beyond it belong to removed
		// sources.
		psVector->auSmallVec[0] = psVector->puVec[0];
		ZorFree(psState, &psVector->puVec, ZorArraySize(psState, uOldWords, sizeof(ZEL_UINT32)));
		psVector->puVec = psVector->auSmallVec;
	} else if (!bOldInline && uOldWords != uNewWords) {
		psVector->puVec = static_cast<ZEL_UINT32 *>(ZorRealloc(psState, psVector->puVec,
		                                                       ZorArraySize(psState, uOldWords, sizeof(ZEL_UINT32)),
		                                                       ZorArraySize(psState, uNewWords, sizeof(ZEL_UINT32))));
	}
	psVector->uLength = uNewLength;
	// Clear the bits of new sources, including the unused high bits of the last old word.
	if (uNewLength > uOldLength) {
		// Shrinking leaves old bits in place, so growth has to clear them. From 3 to 5 sources
		// this clears bits 3 to 31; from 33 to 70 it clears bits 33 to 95.
		for (ZEL_UINT32 uBit = uOldLength; uBit < uNewWords * 32U; uBit++) {
			SetBit(psVector->puVec, uBit, ZEL_FALSE);
		}
	}
}

// Keeps the operands, their use records and the grouped bits at one length. Kept sources are
// unchanged and added ones are empty operands.
void SetArgumentCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNewCount)
{
	ZEL_UINT32 uOldCount = psInst->uArgumentCount;
	if (uNewCount == uOldCount) {
		return;
	}
	for (ZEL_UINT32 uArg = uNewCount; uArg < uOldCount; uArg++) {
		// The uses are dropped while their records still exist, before the arrays shrink, so that
		// no use chain keeps a record that is gone.
		UseDefDropUse(psState, &psInst->asArgUseDef[uArg]);
	}
	psInst->asArg = static_cast<ARG *>(ZorRealloc(psState, psInst->asArg, ZorArraySize(psState, uOldCount, sizeof(ARG)),
	                                              ZorArraySize(psState, uNewCount, sizeof(ARG))));
	psInst->asArgUseDef = UseDefResizeRefArray(psState, psInst->asArgUseDef, uOldCount, uNewCount);
	for (ZEL_UINT32 uArg = uOldCount; uArg < uNewCount; uArg++) {
		InitEmptyArg(&psInst->asArg[uArg]);
		UseDefInitRecord(&psInst->asArgUseDef[uArg], psInst, USE_TYPE_SRC, uArg);
	}
	psInst->uArgumentCount = uNewCount;
	ResizeArgGrouped(psState, &psInst->sArgGrouped, uNewCount);
}

// Resizes one of the per-destination arrays, keeping the common prefix.
template <typename T>
static T *ResizeDestArray(ZOR_STATE *psState, T *aOld, ZEL_UINT32 uOldCount, ZEL_UINT32 uNewCount)
{
	return static_cast<T *>(ZorRealloc(psState, aOld, ZorArraySize(psState, uOldCount, sizeof(T)),
	                                   ZorArraySize(psState, uNewCount, sizeof(T))));
}

// Resizes the six parallel per-destination arrays together. A removed destination first gives up
// its debug data, its old-destination use and its definition, all of which are reached through
// those arrays.
void SetDestCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNewCount)
{
	ZEL_UINT32 uOldCount = psInst->uDestCount;
	if (uNewCount == uOldCount) {
		return;
	}
	for (ZEL_UINT32 uDest = uNewCount; uDest < uOldCount; uDest++) {
		DwarfFreeDestDbgData(psState, psInst, uDest);
		// An old destination and its use record exist as a pair or not at all; the assertion below
		// guards the second case.
		if (psInst->apsOldDest[uDest] != nullptr) {
			UseDefDropUse(psState, psInst->apsOldDestUseDef[uDest]);
		} else {
			ZOR_ASSERT(psInst->apsOldDestUseDef[uDest] == NULL);
		}
		UseDefDropDef(psState, &psInst->asDestUseDef[uDest]);
		// These are separate allocations, so shrinking the pointer arrays would not free them.
		if (psInst->apsOldDest[uDest] != nullptr) {
			ZorFree(psState, &psInst->apsOldDest[uDest], sizeof(ARG));
			ZorFree(psState, &psInst->apsOldDestUseDef[uDest], sizeof(USEDEF));
		}
	}
	psInst->asDest = ResizeDestArray(psState, psInst->asDest, uOldCount, uNewCount);
	psInst->asDestUseDef = UseDefResizeRefArray(psState, psInst->asDestUseDef, uOldCount, uNewCount);
	psInst->apsOldDest = ResizeDestArray(psState, psInst->apsOldDest, uOldCount, uNewCount);
	psInst->apsOldDestUseDef = ResizeDestArray(psState, psInst->apsOldDestUseDef, uOldCount, uNewCount);
	psInst->abDestLive = ResizeDestArray(psState, psInst->abDestLive, uOldCount, uNewCount);
	psInst->apsDestDbgData = ResizeDestArray(psState, psInst->apsDestDbgData, uOldCount, uNewCount);
	for (ZEL_UINT32 uDest = uOldCount; uDest < uNewCount; uDest++) {
		InitEmptyArg(&psInst->asDest[uDest]);
		psInst->apsOldDest[uDest] = nullptr;
		psInst->apsOldDestUseDef[uDest] = nullptr;
		// A new destination counts as live until something clears it.
		psInst->abDestLive[uDest] = ZEL_TRUE;
		UseDefInitRecord(&psInst->asDestUseDef[uDest], psInst, DEF_TYPE_INST, uDest);
		psInst->apsDestDbgData[uDest] = nullptr;
	}
	psInst->uDestCount = uNewCount;
}

// The instruction must already be out of its block. Setting both counts to zero frees the operand
// arrays, and zero sources also brings the grouped bits back inline, releasing any heap words.
void FreeInst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst != NULL);
	ZOR_ASSERT(psInst->psBlock == NULL);
	WeakRefsReleaseTarget(psState, &psInst->sWeakRefsToInst);
	SetArgumentCount(psState, psInst, 0);
	ClearPredicate(psState, psInst);
	// An instruction that never had an opcode has no record and is on no list.
	if (psInst->eOpcode != IINVALID) {
		ClearInstTypeData(psState, psInst);
	}
	SetDestCount(psState, psInst, 0);
	ZorFree(psState, &psInst, sizeof(INST));
}

// FreeInst asserts a null psBlock, so it depends on RemoveInst having detached the instruction
// first.
void RemoveAndFreeInst(ZOR_STATE *psState, INST *psInst)
{
	RemoveInst(psState, psInst->psBlock, psInst);
	FreeInst(psState, psInst);
}

void InstListItrInit(ZOR_STATE *psState, IOPCODE eOpcode, LIST_ITERATOR *psIterator)
{
	ListItr_Init(OpcodeList(psState, eOpcode), psIterator);
}

ZEL_BOOL AnyInstWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode)
{
	return OpcodeList(psState, eOpcode)->psHead != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// Walks the whole list; AnyInstWithOpcode answers the empty test without that cost.
ZEL_UINT32 CountInstsWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = OpcodeList(psState, eOpcode)->psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

void ForAllInstsWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode, PFN_INST_CALLBACK pfCallback, void *pvUserData)
{
	ZOR_LIST *psList = OpcodeList(psState, eOpcode);
	if (psList->psHead == nullptr) {
		return;
	}
	// Instructions appended during the walk are visited, but an instruction
	// given its opcode again (which moves it to the tail) only once.
	BIT_VECTOR_TREE sVisited;
	BitVectorTree_Init(&sVisited, 256, 0);
	LIST_ITERATOR sItr;
	for (ListItr_Init(psList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		// The iterator can be valid with no current entry, in which case the walk just moves on.
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		if (BitVectorTree_GetBit(&sVisited, psInst->uGlobalId)) {
			continue;
		}
		// Marked before the callback, since psInst may no longer exist once the callback returns.
		BitVectorTree_SetBit(psState, &sVisited, psInst->uGlobalId, 1);
		pfCallback(psState, psInst, pvUserData);
	}
	// The iterator is finished only after the last callback, so the list functions can keep it
	// right throughout the walk.
	ListItr_Finish(&sItr);
	BitVectorTree_Clear(psState, &sVisited);
}

// Lists are walked one after another, each with its own visited set. An instruction that the
// callback moves from the first opcode to the second is therefore visited again.
void ForAllInstsWithOpcodes(ZOR_STATE *psState, ZEL_UINT32 uCount, const IOPCODE *aeOpcodes,
                            PFN_INST_CALLBACK pfCallback, void *pvUserData)
{
	ZOR_ASSERT(uCount >= 1);
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ForAllInstsWithOpcode(psState, aeOpcodes[i], pfCallback, pvUserData);
	}
}

// Freeing a function frees its calls, which may leave their own targets
// uncalled: a chain of calls would recurse as deep as the caller's program.
// Queue the function instead and let the outermost caller free the queue.
static void FreeUncalledFunction(ZOR_STATE *psState, FUNC *psFunc)
{
	// A function already waiting is not queued twice, as it has only one entry for this list.
	if (!IsEntryInList(&psState->sPendingFreeFuncs, &psFunc->sPendingFreeEntry)) {
		AppendToListFixItrs(&psState->sPendingFreeFuncs, &psFunc->sPendingFreeEntry);
	}
	// A nested call stops here; the loop of the outermost call picks up what it queued.
	if (psState->bFreeingPendingFuncs) {
		return;
	}
	psState->bFreeingPendingFuncs = ZEL_TRUE;
	while (psState->sPendingFreeFuncs.psHead != nullptr) {
		FUNC *psPending = ZOR_CONTAINING_RECORD(psState->sPendingFreeFuncs.psHead, FUNC, sPendingFreeEntry);
		// Unlinked first, because the list entry lies inside the function about to be freed.
		RemoveFromListFixItrs(&psState->sPendingFreeFuncs, &psPending->sPendingFreeEntry);
		FreeFunction(psState, psPending);
	}
	psState->bFreeingPendingFuncs = ZEL_FALSE;
}

// Each function heads a singly linked list of its calls, threaded through the calls' own records.
// A null psNewTarget leaves the call without a target.
void SetCallTarget(ZOR_STATE *psState, INST *psCallInst, FUNC *psNewTarget)
{
	CALL_PARAMS *psCall = psCallInst->u.psCall;
	FUNC *psOldTarget = psCall->psTarget;
	if (psOldTarget != nullptr) {
		// The slot is the link that points at the current call, so removing the head and removing
		// a later call are the same store.
		INST **ppsSlot = &psOldTarget->psCallSiteHead;
		while (*ppsSlot != psCallInst) {
			ZOR_ASSERT(*ppsSlot != NULL);
			ppsSlot = &(*ppsSlot)->u.psCall->psNextCallSite;
		}
		*ppsSlot = psCall->psNextCallSite;
		// A function with a pchDesc survives without calls; others are freed with their last one.
		if (psOldTarget->psCallSiteHead == nullptr && psOldTarget->pchDesc == nullptr) {
			FreeUncalledFunction(psState, psOldTarget);
		}
	}
	psCall->psTarget = psNewTarget;
	if (psNewTarget != nullptr) {
		// New calls go to the front, so the list runs from the newest call to the oldest.
		psCall->psNextCallSite = psNewTarget->psCallSiteHead;
		psNewTarget->psCallSiteHead = psCallInst;
	} else {
		psCall->psNextCallSite = nullptr;
	}
}

ZEL_BOOL InstHasSideEffects(const INST *psInst)
{
	// Calls count as having side effects whatever their descriptor flags say.
	if (psInst->eOpcode == ICALL) {
		return ZEL_TRUE;
	}
	return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// A whitelist: an opcode not named here is reported as unable to run at low precision.
ZEL_BOOL OperationSupportsLowP(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IFMOV:
	case IFADD:
	case IFMUL:
	case IFMAD:
	case IFMIN:
	case IFMAX:
	case IFCEIL:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}
