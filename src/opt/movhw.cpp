/*
 * Lowers indexed accesses, local-memory reads and writes and unpacks into IMOVHW, then makes fewer
 * moves of them. ConvertToMOVHW rewrites one instruction in place; the fold, the unpack merge and
 * the burst pass work on the moves this yields. The fold and the unpack merge look across other
 * instructions and ask a MOVE_WINDOW whether a move may pass them, while bursts take direct
 * neighbours. A move carries its conversion both as an immediate operand and in MOVHW_PARAMS, and
 * a rewrite has to keep the two equal.
 */
#include "opt/movhw.h"

#include "base/pool_alloc.h"
#include "data/tree_map.h"
#include "ir/arg_precolour.h"
#include "ir/hw_moves.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/usedef_query.h"

namespace {

/* Lowering into IMOVHW. */

#define UNPACK_SRC_FORMAT_COUNT 14U
#define UNPACK_COLUMN_COUNT 4U

// The conversion of an unpack by its source format, in the column its
// parameter words 1 and 2 choose; MOVHW_CONV_FORMAT_COUNT: none.
const ZEL_UINT32 g_aauUnpackFormats[UNPACK_SRC_FORMAT_COUNT][UNPACK_COLUMN_COUNT] = {
    /* 0 */ {90, 90, 95, 95},  /* 1 */ {70, 70, 78, 78},  /* 2 */ {82, 82, 93, 93},  /* 3 */ {64, 64, 76, 76},
    /* 4 */ {85, 84, 96, 96},  /* 5 */ {67, 66, 96, 96},  /* 6 */ {80, 80, 91, 91},  /* 7 */ {62, 62, 74, 74},
    /* 8 */ {5, 5, 96, 96},    /* 9 */ {6, 6, 96, 96},    /* 10 */ {0, 0, 96, 96},   /* 11 */ {96, 96, 96, 96},
    /* 12 */ {4, 3, 96, 96},   /* 13 */ {73, 72, 96, 96},
};

// uParam1 picks the half of the row and uParam2 the column in it: (0, 1) gives 0, (0, 0) gives 1,
// (1, 1) gives 2 and (1, 0) gives 3. Source format 4 with both parameters zero therefore reads 84.
ZEL_UINT32 UnpackColumn(ZEL_UINT32 uParam1, ZEL_UINT32 uParam2)
{
	if (uParam1 == 0) {
		return uParam2 != 0 ? 0U : 1U;
	}
	return uParam2 != 0 ? 2U : 3U;
}

// The plain move of an indexed access of uSize bytes.
ZEL_UINT32 PlainFormatOfCopySize(ZOR_STATE *psState, ZEL_UINT32 uSize)
{
	switch (uSize) {
	case 4:
		return MOVHW_CONV_FMT_MOV32;
	case 2:
		return MOVHW_CONV_FMT_MOV16;
	case 1:
		return MOVHW_CONV_FMT_MOV8;
	default:
		ZOR_UNREACHABLE();
	}
}

// Bits of the element a plain format moves.
ZEL_UINT32 PlainFormatWidth(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	// Indexed by the format itself, so the plain formats must number from 0 in the order 32, 16
	// and 8 bits; the assertion keeps the converting formats out.
	static const ZEL_UINT32 s_auWidth[] = {32, 16, 8};
	ZOR_ASSERT(eFormat <= MOVHW_CONV_FMT_LAST_PLAIN);
	return s_auWidth[eFormat];
}

// The memory dependency list moves over whole: the old record keeps none.
INST_MEMDEPS TakeMemDeps(ZOR_STATE *psState, INST *psInst)
{
	INST_MEMDEPS sTaken = {0, 0, nullptr};
	INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	if (psMemDeps != nullptr) {
		sTaken = *psMemDeps;
		// The array has one owner at a time: clearing the old record keeps the list from being
		// reached through two records. An instruction without a record yields an empty list.
		psMemDeps->uCount = 0;
		psMemDeps->asBuffers = nullptr;
	}
	return sTaken;
}

/* Conditions shared by the folds and merges. */

const ZEL_UINT32 MOVHW_SCAN_LIMIT = 256U;

ZEL_BOOL IsImmediateArg(const ARG *psArg)
{
	return psArg->uType == ZOR_REGTYPE_IMMEDIATE ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsUnusedArg(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE || psArg->uType == ZOR_REGTYPE_DUMMY) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether an entry reads or writes is not looked at, so two loads from the same buffer conflict
// too. Within one buffer type, number 2 conflicts with 2 and with LDST_BUFFER_ANY, but not with 3.
ZEL_BOOL MemDepsConflict(const INST_MEMDEPS *psA, const INST_MEMDEPS *psB)
{
	for (ZEL_UINT32 uA = 0; uA < psA->uCount; uA++) {
		for (ZEL_UINT32 uB = 0; uB < psB->uCount; uB++) {
			const INST_MEMDEP *psDepA = &psA->asBuffers[uA];
			const INST_MEMDEP *psDepB = &psB->asBuffers[uB];
			if (psDepA->eBufferType == psDepB->eBufferType &&
			    (psDepA->uBufferNum == LDST_BUFFER_ANY || psDepB->uBufferNum == LDST_BUFFER_ANY ||
			     psDepA->uBufferNum == psDepB->uBufferNum)) {
				return ZEL_TRUE;
			}
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL HasMemDeps(ZOR_STATE *psState, const INST *psInst)
{
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	return (psMemDeps != nullptr && psMemDeps->uCount > 0) ? ZEL_TRUE : ZEL_FALSE;
}

// The other's memory dependencies join the instruction's own.
void AddMemDepsOf(ZOR_STATE *psState, INST *psInst, const INST *psOther)
{
	const INST_MEMDEPS *psOtherDeps = GetMemDeps(psState, psOther);
	for (ZEL_UINT32 uDep = 0; psOtherDeps != nullptr && uDep < psOtherDeps->uCount; uDep++) {
		AddMemDep(psState, psInst, psOtherDeps->asBuffers[uDep].eBufferType, psOtherDeps->asBuffers[uDep].uBufferNum);
	}
}

ZEL_BOOL CacheDetailsSet(const MEM_C11_DETAILS *psDetails)
{
	return (psDetails->eLevel != 0 || psDetails->eScope != 0) ? ZEL_TRUE : ZEL_FALSE;
}

// Two moves made one keep the memory order one of them asks for; two
// different orders cannot be one move.
ZEL_BOOL CacheDetailsJoin(const MOVHW_PARAMS *psA, const MOVHW_PARAMS *psB)
{
	return (!CacheDetailsSet(&psA->sCacheDetails) || !CacheDetailsSet(&psB->sCacheDetails) ||
	        (psA->sCacheDetails.eLevel == psB->sCacheDetails.eLevel &&
	         psA->sCacheDetails.eScope == psB->sCacheDetails.eScope))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Callers have passed CacheDetailsJoin first, so when both sides are set they are equal and
// keeping the receiver's own loses nothing.
void TakeCacheDetails(MOVHW_PARAMS *psInto, const MOVHW_PARAMS *psFrom)
{
	if (!CacheDetailsSet(&psInto->sCacheDetails)) {
		psInto->sCacheDetails = psFrom->sCacheDetails;
	}
}

/*
 * What the instructions a move would be taken over have read and written:
 * registers by (type, number), a register array as a whole, and the
 * instructions with memory dependencies or side effects. It grows as a scan
 * advances, so that asking whether a later instruction can move up past all
 * of them costs one lookup per operand.
 */
typedef struct MOVE_WINDOW_TAG {
	TREE_MAP *psWritten;
	TREE_MAP *psRead;
	// These are pointers to the instructions, not copies, so one entered here must not be freed
	// while the window is still asked.
	INST **apsMemory;
	ZEL_UINT32 uMemoryCount;
	ZEL_UINT32 uMemoryAllocated;
	ZEL_UINT32 bSideEffects;
} MOVE_WINDOW;

// Compares instead of subtracting, since the difference of two 64-bit keys need not fit the 32-bit
// result.
ZEL_INT32 CompareRegKeys(void *, const void *pvA, const void *pvB)
{
	ZEL_UINT64 uA = *static_cast<const ZEL_UINT64 *>(pvA);
	ZEL_UINT64 uB = *static_cast<const ZEL_UINT64 *>(pvB);
	return uA == uB ? 0 : (uA < uB ? -1 : 1);
}

// The key of the register an operand names, or false for constants and
// empty operands.
ZEL_BOOL RegKey(const ARG *psArg, ZEL_UINT64 *puKey)
{
	// The type goes in the upper 32 bits and the number in the lower, so equal numbers of
	// different types stay apart. An array operand is keyed without its offset, which makes two
	// elements of one array count as the same register and errs towards refusing a move.
	ZEL_UINT32 uType = psArg->uType;
	switch (uType) {
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_UNUSEDDEST:
	case ZOR_REGTYPE_DUMMY:
	case ZOR_REGTYPE_UNINITIALIZED:
		return ZEL_FALSE;
	case ZOR_REGTYPE_WHOLEARRAY:
		// Any element of the array: the same key as each of them.
		uType = ZOR_REGTYPE_REGARRAY;
		break;
	default:
		break;
	}
	*puKey = (static_cast<ZEL_UINT64>(uType) << 32) | psArg->uNumber;
	return ZEL_TRUE;
}

void InitMoveWindow(ZOR_STATE *psState, MOVE_WINDOW *psWindow)
{
	const ZEL_UINT32 uKeySize = static_cast<ZEL_UINT32>(sizeof(ZEL_UINT64));
	psWindow->psWritten = TreeMapCreate(psState, uKeySize, CompareRegKeys, nullptr);
	psWindow->psRead = TreeMapCreate(psState, uKeySize, CompareRegKeys, nullptr);
	psWindow->apsMemory = nullptr;
	psWindow->uMemoryCount = 0;
	psWindow->uMemoryAllocated = 0;
	psWindow->bSideEffects = ZEL_FALSE;
}

void FreeMoveWindow(ZOR_STATE *psState, MOVE_WINDOW *psWindow)
{
	TreeMapDestroy(psState, psWindow->psWritten);
	TreeMapDestroy(psState, psWindow->psRead);
	ZorFreeArray(psState, &psWindow->apsMemory, psWindow->uMemoryAllocated);
}

void AddRegKey(ZOR_STATE *psState, TREE_MAP *psSet, const ARG *psArg)
{
	ZEL_UINT64 uKey;
	if (RegKey(psArg, &uKey)) {
		TreeMapSet(psState, psSet, &uKey);
	}
}

ZEL_BOOL HasRegKey(const TREE_MAP *psSet, const ARG *psArg)
{
	ZEL_UINT64 uKey;
	return (RegKey(psArg, &uKey) && TreeMapGet(psSet, &uKey) != nullptr) ? ZEL_TRUE : ZEL_FALSE;
}

// Calls fnRead for every operand the instruction reads and fnWrite for
// every one it writes.
template <typename FnRead, typename FnWrite>
void ForEachOperand(const INST *psInst, FnRead &&fnRead, FnWrite &&fnWrite)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		fnRead(&psInst->asArg[uArg]);
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// An old destination counts as a read, so a write to it in between matters as much as one
		// to a source.
		if (psInst->apsOldDest[uDest] != nullptr) {
			fnRead(psInst->apsOldDest[uDest]);
		}
		fnWrite(&psInst->asDest[uDest]);
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		fnRead(&psInst->sPredSrc);
	}
}

void AddToMoveWindow(ZOR_STATE *psState, MOVE_WINDOW *psWindow, INST *psInst)
{
	ForEachOperand(
	    psInst, [&](const ARG *psArg) { AddRegKey(psState, psWindow->psRead, psArg); },
	    [&](const ARG *psArg) { AddRegKey(psState, psWindow->psWritten, psArg); });
	if (InstHasSideEffects(psInst)) {
		psWindow->bSideEffects = ZEL_TRUE;
	}
	if (HasMemDeps(psState, psInst)) {
		ZorReserveArray(psState, &psWindow->apsMemory, &psWindow->uMemoryAllocated, psWindow->uMemoryCount + 1, 0);
		psWindow->apsMemory[psWindow->uMemoryCount++] = psInst;
	}
}

// Side effects are taken to touch any memory, so they settle the question before the recorded
// dependencies are compared one by one. An instruction without dependencies of its own passes
// whatever the window holds.
ZEL_BOOL MemoryDisturbedInWindow(ZOR_STATE *psState, const MOVE_WINDOW *psWindow, const INST *psInst)
{
	if (!HasMemDeps(psState, psInst)) {
		return ZEL_FALSE;
	}
	if (psWindow->bSideEffects) {
		return ZEL_TRUE;
	}
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	for (ZEL_UINT32 uInst = 0; uInst < psWindow->uMemoryCount; uInst++) {
		if (MemDepsConflict(GetMemDeps(psState, psWindow->apsMemory[uInst]), psMemDeps)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Whether psInst's reads see what they did before the window: nothing in it
// writes them, and no memory it depends on is touched.
ZEL_BOOL ReadsUndisturbedByWindow(ZOR_STATE *psState, const MOVE_WINDOW *psWindow, const INST *psInst)
{
	ZEL_BOOL bDisturbed = ZEL_FALSE;
	ForEachOperand(
	    psInst,
	    [&](const ARG *psArg) {
		    if (HasRegKey(psWindow->psWritten, psArg)) {
			    bDisturbed = ZEL_TRUE;
		    }
	    },
	    [](const ARG *) {});
	return (!bDisturbed && !MemoryDisturbedInWindow(psState, psWindow, psInst)) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether psInst, after the window, can move to before it: its reads are
// undisturbed and nothing in the window reads or writes what it writes.
ZEL_BOOL CanMoveAboveWindow(ZOR_STATE *psState, const MOVE_WINDOW *psWindow, const INST *psInst)
{
	if (InstHasSideEffects(psInst) || !ReadsUndisturbedByWindow(psState, psWindow, psInst)) {
		return ZEL_FALSE;
	}
	// Moving a write up past a read would change what that read sees; past another write, it would
	// leave the wrong value behind.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		if (HasRegKey(psWindow->psWritten, psDest) || HasRegKey(psWindow->psRead, psDest)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

/* Folding two chained moves. */

ZEL_UINT32 ConvWordFormat(ZEL_UINT32 uWord)
{
	return uWord & DVQ_ZOR_MOV_CONV_FMT_FORMAT_MASK;
}

// When the converting move and the indexed one differ, the index counts in
// the plain move's elements: the conversion's side that the index reaches
// must have elements of that width.
ZEL_BOOL IndexedSideMatches(ZOR_STATE *psState, ZEL_UINT32 uConvWord, ZEL_UINT32 uIndexedWord, ZEL_BOOL bDestIndexed)
{
	// FoldOnce asks this when the indexed move's word is 0, the plain 32-bit move, so the width
	// looked for is 32. If a 32-bit indexed load feeds a conversion with 16-bit source elements,
	// 16 differs from 32 and the fold is refused.
	ZEL_UINT32 eIndexedFormat = ConvWordFormat(uIndexedWord);
	ZOR_ASSERT(eIndexedFormat <= MOVHW_CONV_FMT_LAST_PLAIN);
	ZEL_UINT32 uPlainWidth = PlainFormatWidth(psState, eIndexedFormat);
	ZEL_UINT32 eConvFormat = ConvWordFormat(uConvWord);
	ZOR_ASSERT(eConvFormat < MOVHW_CONV_FORMAT_COUNT);
	ZEL_UINT32 uSideWidth;
	if (eConvFormat <= MOVHW_CONV_FMT_LAST_PLAIN) {
		uSideWidth = PlainFormatWidth(psState, eConvFormat);
	} else {
		const MOVHW_CONVERSION *psConv = &g_asConversion[eConvFormat];
		ZEL_UINT32 eSide = bDestIndexed ? psConv->eDestElemFormat : psConv->eSrcElemFormat;
		ZOR_ASSERT(eSide < CONV_ELEM_FORMAT_COUNT);
		uSideWidth = g_asConvElementFormat[eSide].uElementWidth;
	}
	return uSideWidth == uPlainWidth ? ZEL_TRUE : ZEL_FALSE;
}

// M reads what F moved: M takes F's source, index and memory, with the one
// conversion of the two.
void MergeChainedMoves(ZOR_STATE *psState, INST *psMove, INST *psFrom, ZEL_UINT32 uConvWord)
{
	// The caller has made sure that at most one word is non-zero, that not both moves are indexed
	// and that the cache details join. F is freed at the end, so nothing besides M may still need
	// its result.
	MOVHW_PARAMS *psM = psMove->u.psMovHw;
	const MOVHW_PARAMS *psF = psFrom->u.psMovHw;
	MoveSrc(psState, psMove, MOVHW_DATA_START_ARGINDEX, psFrom, MOVHW_DATA_START_ARGINDEX);
	AddMemDepsOf(psState, psMove, psFrom);
	TakeCacheDetails(psM, psF);
	SetSrc(psState, psMove, MOVHW_CONV_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, uConvWord);
	psM->eConversion = ConvWordFormat(uConvWord);
	psM->uSwizzle = uConvWord >> MOVHW_CONV_SWIZZLE_SHIFT;
	// M keeps its own index when it has one, in which case F is known to have none. Otherwise F's
	// index type, alignment, copy size and index operand come over as a set, because they describe
	// one access.
	if (psM->eIndexType == MOVHW_INDEX_NONE) {
		psM->eIndexType = psF->eIndexType;
		psM->uIndexAlignment = psF->uIndexAlignment;
		psM->uCopySizeInBytes = psF->uCopySizeInBytes;
		MoveSrc(psState, psMove, MOVHW_INDEX_ARGINDEX, psFrom, MOVHW_INDEX_ARGINDEX);
	}
	RemoveAndFreeInst(psState, psFrom);
}

ZEL_BOOL FoldOnce(ZOR_STATE *psState, INST *psMove)
{
	const MOVHW_PARAMS *psM = psMove->u.psMovHw;
	// A source-indexed M reads through its index, not straight from a register F wrote, so it ends
	// the chain. Bursts are left alone because the merge handles a single data operand.
	if (psM->uBurstCount != 1 || psM->eIndexType == MOVHW_INDEX_SRC ||
	    GetArgumentCount(psMove) <= MOVHW_DATA_START_ARGINDEX || !IsImmediateArg(&psMove->asArg[MOVHW_CONV_ARGINDEX])) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uDestIdx = 0;
	INST *psFrom = UseDefGetSoleDefOfSrcSamePred(psState, psMove, MOVHW_DATA_START_ARGINDEX, &uDestIdx);
	// F must define M's data as its first destination and stand in the same block, since the scan
	// below follows the instruction list from F to M.
	if (psFrom == nullptr || psFrom->eOpcode != IMOVHW || psFrom->psBlock != psMove->psBlock || uDestIdx != 0) {
		return ZEL_FALSE;
	}
	const MOVHW_PARAMS *psF = psFrom->u.psMovHw;
	if (psF->uBurstCount != 1 || GetArgumentCount(psFrom) <= MOVHW_DATA_START_ARGINDEX ||
	    !IsImmediateArg(&psFrom->asArg[MOVHW_CONV_ARGINDEX])) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psF->eIndexType != MOVHW_INDEX_DST);
	ZEL_UINT32 uWordM = psMove->asArg[MOVHW_CONV_ARGINDEX].uNumber;
	ZEL_UINT32 uWordF = psFrom->asArg[MOVHW_CONV_ARGINDEX].uNumber;
	// A word of 0 is a plain 32-bit move and adds nothing, so the other word can stand for both.
	// Two non-zero words would need two conversions, which one move cannot carry.
	if (uWordM != 0 && uWordF != 0) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uWord = uWordM != 0 ? uWordM : uWordF;
	ZEL_BOOL bMIndexed = psM->eIndexType == MOVHW_INDEX_DST ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bFIndexed = psF->eIndexType == MOVHW_INDEX_SRC ? ZEL_TRUE : ZEL_FALSE;
	if (bMIndexed && bFIndexed) {
		return ZEL_FALSE;
	}
	if (uWord != 0 && (bMIndexed || bFIndexed)) {
		// A conversion in the indexed move itself already fits its index. When it comes from the
		// other move, the index was counting 32-bit elements and the side it reaches has to keep
		// that width.
		ZEL_BOOL bConvertingIsIndexed = bMIndexed ? (uWordM != 0) : (uWordF != 0);
		if (!bConvertingIsIndexed && !IndexedSideMatches(psState, uWord, bMIndexed ? uWordM : uWordF, bMIndexed)) {
			return ZEL_FALSE;
		}
	}
	// The folded move would run from F's source straight to M's destination, and these must not
	// both be bound to ZOR_REGTYPE_EMC. The middle register that kept them apart disappears with
	// F.
	ZEL_UINT32 eDestBinding = GetArgPrecolouredRegister(psState, &psMove->asDest[0], nullptr);
	ZEL_UINT32 eSrcBinding = GetArgPrecolouredRegister(psState, &psFrom->asArg[MOVHW_DATA_START_ARGINDEX], nullptr);
	ZOR_ASSERT(eDestBinding != ZOR_REGTYPE_COEFFICIENT && eSrcBinding != ZOR_REGTYPE_COEFFICIENT);
	if ((eDestBinding == ZOR_REGTYPE_EMC && eSrcBinding == ZOR_REGTYPE_EMC) || !CacheDetailsJoin(psM, psF)) {
		return ZEL_FALSE;
	}

	// What lies between the two: F's reads must survive it for M to take
	// them in place, or else M must be able to move up to F.
	MOVE_WINDOW sWindow;
	InitMoveWindow(psState, &sWindow);
	ZEL_BOOL bTooFar = ZEL_FALSE;
	ZEL_UINT32 uScanned = 0;
	for (INST *psInst = GetNextInst(psFrom); psInst != psMove; psInst = GetNextInst(psInst)) {
		// A window cut short has not seen the rest, so going over 256 instructions rules out both
		// ways of folding.
		if (++uScanned > MOVHW_SCAN_LIMIT) {
			bTooFar = ZEL_TRUE;
			break;
		}
		AddToMoveWindow(psState, &sWindow, psInst);
	}
	// Leaving M where it is gets tried first. If F reads r5 and an instruction in between
	// overwrites r5, M would pick up the new value there, but it may still fold by moving up to
	// just after F.
	ZEL_BOOL bInPlace = (!bTooFar && ReadsUndisturbedByWindow(psState, &sWindow, psFrom)) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bMoveUp = (!bTooFar && !bInPlace && CanMoveAboveWindow(psState, &sWindow, psMove)) ? ZEL_TRUE : ZEL_FALSE;
	FreeMoveWindow(psState, &sWindow);
	if (!bInPlace && !bMoveUp) {
		return ZEL_FALSE;
	}
	if (bMoveUp) {
		// M is placed before the merge because F is the anchor for the insertion and the merge
		// frees it.
		CODEBLOCK *psBlock = psMove->psBlock;
		RemoveInst(psState, psBlock, psMove);
		InsertInstAfter(psState, psBlock, psMove, psFrom);
	}
	MergeChainedMoves(psState, psMove, psFrom, uWord);
	return ZEL_TRUE;
}

/* Merging unpacks of one packed register. */

ZEL_UINT32 SwizzleComponent(ZEL_UINT32 uWord, ZEL_UINT32 uReg)
{
	// A register of a burst has four bits of swizzle, the first register in the lowest: with a
	// swizzle of 0x21, register 0 takes 1 and register 1 takes 2.
	return (uWord >> (MOVHW_CONV_SWIZZLE_SHIFT + MOVHW_SWIZZLE_NIBBLE_BITS * uReg)) & 0xFU;
}

ZEL_UINT32 SwizzleMask(ZEL_UINT32 uCount)
{
	// Two registers give 0xFF, three 0xFFF. The count has to stay below 8, as the shift would
	// otherwise reach the width of the 32-bit value.
	return (1U << (MOVHW_SWIZZLE_NIBBLE_BITS * uCount)) - 1U;
}

// A move that unpacks several elements of one register into 32-bit values.
ZEL_BOOL IsUnpackToMerge(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode != IMOVHW || psInst->u.psMovHw->uBurstCount > 3 ||
	    GetArgumentCount(psInst) <= MOVHW_DATA_START_ARGINDEX || psInst->uDestCount != psInst->u.psMovHw->uBurstCount ||
	    !IsImmediateArg(&psInst->asArg[MOVHW_CONV_ARGINDEX])) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 eFormat = ConvWordFormat(psInst->asArg[MOVHW_CONV_ARGINDEX].uNumber);
	ZOR_ASSERT(eFormat < MOVHW_CONV_FORMAT_COUNT);
	const MOVHW_CONVERSION *psConv = &g_asConversion[eFormat];
	return (psConv->eDestElemFormat == CONV_ELEM_FORMAT_DWORD &&
	        g_asConvElementFormat[psConv->eSrcElemFormat].uElementsPerReg > 1)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL CanMergeUnpacks(const INST *psA, const INST *psC)
{
	if (psC->eOpcode != IMOVHW || !EqualPredicates(psA, psC) ||
	    GetArgumentCount(psC) <= MOVHW_DATA_START_ARGINDEX || !IsImmediateArg(&psC->asArg[MOVHW_CONV_ARGINDEX])) {
		return ZEL_FALSE;
	}
	const MOVHW_PARAMS *psParamsA = psA->u.psMovHw;
	const MOVHW_PARAMS *psParamsC = psC->u.psMovHw;
	// The moves have to agree on format, packed register, index and predicate. The swizzle and the
	// destinations are free to differ, and those are what MergeUnpacks puts together.
	return (psParamsA->uBurstCount + psParamsC->uBurstCount <= MOVHW_MAX_BURST_COUNT &&
	        psC->uDestCount == psParamsC->uBurstCount &&
	        ConvWordFormat(psA->asArg[MOVHW_CONV_ARGINDEX].uNumber) ==
	            ConvWordFormat(psC->asArg[MOVHW_CONV_ARGINDEX].uNumber) &&
	        EqualArgs(&psA->asArg[MOVHW_DATA_START_ARGINDEX], &psC->asArg[MOVHW_DATA_START_ARGINDEX]) &&
	        EqualArgs(&psA->asArg[MOVHW_INDEX_ARGINDEX], &psC->asArg[MOVHW_INDEX_ARGINDEX]) &&
	        psParamsA->eIndexType == psParamsC->eIndexType && CacheDetailsJoin(psParamsA, psParamsC))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// C's registers join A's: the part with the lower first element comes first.
// False when neither order gives consecutive destinations.
ZEL_BOOL MergeUnpacks(ZOR_STATE *psState, INST *psA, INST *psC)
{
	ZEL_UINT32 uWordA = psA->asArg[MOVHW_CONV_ARGINDEX].uNumber;
	ZEL_UINT32 uWordC = psC->asArg[MOVHW_CONV_ARGINDEX].uNumber;
	ZEL_UINT32 uCountA = psA->u.psMovHw->uBurstCount;
	ZEL_UINT32 uCountC = psC->u.psMovHw->uBurstCount;
	// The two low bits of the first swizzle component order the parts, with C first on a tie. The
	// loop tries that order, then its reverse, and a break comes before the flip, so bAFirst names
	// the order that worked. Failure returns before either instruction is changed.
	ZEL_BOOL bAFirst = (SwizzleComponent(uWordA, 0) & 3U) < (SwizzleComponent(uWordC, 0) & 3U) ? ZEL_TRUE : ZEL_FALSE;
	for (ZEL_UINT32 uTry = 0; uTry < 2; uTry++, bAFirst = bAFirst ? ZEL_FALSE : ZEL_TRUE) {
		const INST *psFirst = bAFirst ? psA : psC;
		const INST *psSecond = bAFirst ? psC : psA;
		if (CanMakeArgsConsecutive(psState, &psFirst->asDest[psFirst->uDestCount - 1], &psSecond->asDest[0],
		                           REG_GROUP_PRI_MANDATORY)) {
			break;
		}
		if (uTry == 1) {
			return ZEL_FALSE;
		}
	}
	ZEL_UINT32 uCountFirst = bAFirst ? uCountA : uCountC;
	ZEL_UINT32 uCountSecond = bAFirst ? uCountC : uCountA;
	ZEL_UINT32 uWordFirst = bAFirst ? uWordA : uWordC;
	ZEL_UINT32 uWordSecond = bAFirst ? uWordC : uWordA;
	ZEL_UINT32 uCount = uCountA + uCountC;
	SetDestCount(psState, psA, uCount);
	if (bAFirst) {
		for (ZEL_UINT32 uDest = 0; uDest < uCountC; uDest++) {
			MoveDestAndPartialDest(psState, psA, uCountA + uDest, psC, uDest);
		}
	} else {
		// A's destinations move up to make room, the last one first. With two in A and one in C, 1
		// goes to 2 and then 0 to 1; the other way round, 0 would land on 1 before 1 had moved.
		for (ZEL_UINT32 uDest = uCountA; uDest-- > 0;) {
			MoveDestAndPartialDest(psState, psA, uCountC + uDest, psA, uDest);
		}
		for (ZEL_UINT32 uDest = 0; uDest < uCountC; uDest++) {
			MoveDestAndPartialDest(psState, psA, uDest, psC, uDest);
		}
	}
	// The parts are runs of their own already; the seam between them is the one link to add.
	RequireConsecutiveArgs(psState, &psA->asDest[uCountFirst - 1], &psA->asDest[uCountFirst], REG_GROUP_PRI_MANDATORY);
	// The second part's nibbles go above the first's. With A taking elements 2 and 3 (0x32) and C
	// taking 0 and 1 (0x10), C comes first and the result is 0x10 | (0x32 << 8) = 0x3210.
	ZEL_UINT32 uSwizzle = ((uWordFirst >> MOVHW_CONV_SWIZZLE_SHIFT) & SwizzleMask(uCountFirst)) |
	                      (((uWordSecond >> MOVHW_CONV_SWIZZLE_SHIFT) & SwizzleMask(uCountSecond))
	                       << (MOVHW_SWIZZLE_NIBBLE_BITS * uCountFirst));
	ZEL_UINT32 uWord = MakeMOVConvWord(ConvWordFormat(uWordFirst), uSwizzle);
	MOVHW_PARAMS *psParams = psA->u.psMovHw;
	SetSrc(psState, psA, MOVHW_CONV_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, uWord);
	psParams->uSwizzle = uSwizzle;
	psParams->uBurstCount = uCount;
	AddMemDepsOf(psState, psA, psC);
	TakeCacheDetails(psParams, psC->u.psMovHw);
	RemoveAndFreeInst(psState, psC);
	return ZEL_TRUE;
}

// Scans at most MOVHW_SCAN_LIMIT instructions after A for unpacks of the
// same register that can move up to it.
void MergeUnpacksAfter(ZOR_STATE *psState, INST *psA)
{
	MOVE_WINDOW sWindow;
	InitMoveWindow(psState, &sWindow);
	INST *psNext = nullptr;
	ZEL_UINT32 uScanned = 0;
	for (INST *psC = GetNextInst(psA); psC != nullptr && uScanned < MOVHW_SCAN_LIMIT &&
	                                    psA->u.psMovHw->uBurstCount < MOVHW_MAX_BURST_COUNT;
	     psC = psNext, uScanned++) {
		// Fetched first, since a merge frees C.
		psNext = GetNextInst(psC);
		if (CanMergeUnpacks(psA, psC)) {
			if (!CanMoveAboveWindow(psState, &sWindow, psC)) {
				break;
			}
			if (MergeUnpacks(psState, psA, psC)) {
				// The freed C must not enter the window, whose memory list would keep a pointer to
				// it.
				continue;
			}
		}
		// A later move of the same register would see another value; whether
		// the register is in SSA form or not.
		ZEL_BOOL bRedefines = ZEL_FALSE;
		for (ZEL_UINT32 uDest = 0; uDest < psC->uDestCount && !bRedefines; uDest++) {
			REG_ACCESS sAccess;
			GetDestRegAccess(psState, psC, uDest, &sAccess);
			bRedefines = InstReadsRegAccess(psState, psA, &sAccess);
		}
		if (bRedefines) {
			break;
		}
		AddToMoveWindow(psState, &sWindow, psC);
	}
	FreeMoveWindow(psState, &sWindow);
}

/* Bursts. */

ZEL_BOOL IsImmediateOrHwConst(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether two moves reach the same place (equal index operands) or
// consecutive places (immediate indices one burst apart).
typedef enum BURST_INDEX_TAG : ZEL_UINT32 {
	BURST_INDEX_NONE,
	BURST_INDEX_SAME,
	BURST_INDEX_CONSECUTIVE,
} BURST_INDEX;

BURST_INDEX BurstIndexMatches(const INST *psBurst, const INST *psFrom)
{
	const ARG *psB = &psBurst->asArg[MOVHW_INDEX_ARGINDEX];
	const ARG *psF = &psFrom->asArg[MOVHW_INDEX_ARGINDEX];
	// A burst of 2 at index 4 is followed by a move at index 6. The sum is taken in 64 bits, so an
	// index of 0xFFFFFFFF plus one register does not wrap round to match index 0.
	if (IsImmediateArg(psB) && IsImmediateArg(psF) &&
	    static_cast<ZEL_UINT64>(psB->uNumber) + psBurst->u.psMovHw->uBurstCount == psF->uNumber) {
		return BURST_INDEX_CONSECUTIVE;
	}
	return EqualArgs(psB, psF) ? BURST_INDEX_SAME : BURST_INDEX_NONE;
}

// Whether the run asAppend can follow the run asRun: each argument equal to
// the run's first (bEqualRequired), or able to take the register after the
// one before it.
ZEL_BOOL CanAppendBurstArgs(ZOR_STATE *psState, const ARG *asRun, ZEL_UINT32 uRunCount, const ARG *asAppend,
                            ZEL_UINT32 uAppendCount, ZEL_BOOL bEqualRequired)
{
	// The first appended argument is held against the end of the run, later ones against the one
	// before. Equality is for the indexed side of a consecutive pair, where both moves name the
	// same operand and the index tells the places apart.
	for (ZEL_UINT32 uArg = 0; uArg < uAppendCount; uArg++) {
		const ARG *psPrev = uArg == 0 ? &asRun[uRunCount - 1] : &asAppend[uArg - 1];
		ZEL_BOOL bOk = bEqualRequired ? EqualArgs(&asRun[0], &asAppend[uArg])
		                              : CanMakeArgsConsecutive(psState, psPrev, &asAppend[uArg], REG_GROUP_PRI_LOW);
		if (!bOk) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// An appended operand of a burst that indexes its run reaches the place the
// run's count further on.
void ShiftBurstArrayArg(ZOR_STATE *psState, const ARG *psFirst, ARG *psArg, ZEL_UINT32 uShift)
{
	// The joined burst keeps just the index of its first move, so the distance goes into the array
	// offset. Joining a move at index 6 to a burst of 2 at index 4 adds 2 to the offset of the
	// operand taken over.
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY && psFirst->uType == ZOR_REGTYPE_REGARRAY);
	ZOR_ASSERT(psArg->uNumber == psFirst->uNumber);
	psArg->uArrayOffset += uShift;
}

void JoinBurst(ZOR_STATE *psState, INST *psBurst, INST *psFrom)
{
	MOVHW_PARAMS *psB = psBurst->u.psMovHw;
	ZEL_UINT32 uCountB = psB->uBurstCount;
	ZEL_UINT32 uCountF = psFrom->u.psMovHw->uBurstCount;
	// This has to be worked out before uBurstCount grows: with 2 + 1 registers, index 4 would no
	// longer lead to 6.
	ZEL_BOOL bConsecutive = BurstIndexMatches(psBurst, psFrom) == BURST_INDEX_CONSECUTIVE ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bDestIndexed = (bConsecutive && psB->eIndexType == MOVHW_INDEX_DST) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSrcIndexed = (bConsecutive && psB->eIndexType == MOVHW_INDEX_SRC) ? ZEL_TRUE : ZEL_FALSE;

	SetDestCount(psState, psBurst, uCountB + uCountF);
	for (ZEL_UINT32 uReg = 0; uReg < uCountF; uReg++) {
		ZEL_UINT32 uDest = uCountB + uReg;
		MoveDestAndPartialDest(psState, psBurst, uDest, psFrom, uReg);
		if (bDestIndexed) {
			ARG sDest = psBurst->asDest[uDest];
			ShiftBurstArrayArg(psState, &psBurst->asDest[0], &sDest, uCountB);
			SetDestFromArg(psState, psBurst, uDest, &sDest);
		}
		ARG *psOld = psBurst->apsOldDest[uDest];
		if (psOld == nullptr) {
			continue;
		}
		if (bDestIndexed) {
			ZOR_ASSERT(psBurst->apsOldDest[0] != NULL && EqualArgs(psOld, psBurst->apsOldDest[0]));
			ARG sOld = *psOld;
			ShiftBurstArrayArg(psState, psBurst->apsOldDest[0], &sOld, uCountB);
			SetPartialDest(psState, psBurst, uDest, &sOld);
		} else if (uReg == 0 && GetArgPrecolouredRegister(psState, psBurst->apsOldDest[uDest - 1], nullptr) ==
		                            ZOR_REGTYPE_TEMP &&
		           !IsImmediateOrHwConst(psOld)) {
			RequireConsecutiveArgs(psState, psBurst->apsOldDest[uDest - 1], psOld, REG_GROUP_PRI_MANDATORY);
		}
	}
	// On an indexed side the operands name one array at different offsets, so no run of registers
	// has to be arranged; the same goes for the sources below.
	if (!bDestIndexed) {
		RequireConsecutiveArgs(psState, &psBurst->asDest[uCountB - 1], &psBurst->asDest[uCountB],
		                       REG_GROUP_PRI_MANDATORY);
	}

	SetArgumentCount(psState, psBurst, MOVHW_DATA_START_ARGINDEX + uCountB + uCountF);
	for (ZEL_UINT32 uReg = 0; uReg < uCountF; uReg++) {
		ZEL_UINT32 uArg = MOVHW_DATA_START_ARGINDEX + uCountB + uReg;
		MoveSrc(psState, psBurst, uArg, psFrom, MOVHW_DATA_START_ARGINDEX + uReg);
		if (bSrcIndexed) {
			ARG sSrc = psBurst->asArg[uArg];
			ShiftBurstArrayArg(psState, &psBurst->asArg[MOVHW_DATA_START_ARGINDEX], &sSrc, uCountB);
			SetSrcFromArg(psState, psBurst, uArg, &sSrc);
		}
	}
	if (!bSrcIndexed) {
		RequireConsecutiveArgs(psState, &psBurst->asArg[MOVHW_DATA_START_ARGINDEX + uCountB - 1],
		                       &psBurst->asArg[MOVHW_DATA_START_ARGINDEX + uCountB], REG_GROUP_PRI_MANDATORY);
	}
	psB->uBurstCount = uCountB + uCountF;
	AddMemDepsOf(psState, psBurst, psFrom);
	TakeCacheDetails(psB, psFrom->u.psMovHw);
	RemoveAndFreeInst(psState, psFrom);
}

} // namespace

void ConvertToMOVHW(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ZEL_UINT32 eFormat = MOVHW_CONV_FMT_MOV32;
	ZEL_UINT32 uSwizzle = 0;
	ZEL_UINT32 eIndexType = MOVHW_INDEX_NONE;
	ZEL_UINT32 uCopySizeInBytes = ZOR_UNDEF;
	ZEL_UINT32 uIndexAlignment = 0;
	MEM_C11_DETAILS sCacheDetails = {0, 0};
	switch (psInst->eOpcode) {
	case IIDXLOAD:
	case IIDXSTORE: {
		// Whatever is needed from these parameters is copied into locals here, because the change
		// of opcode below puts a MOVHW_PARAMS record in their place.
		const IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
		// Advancing the index, testing it and the three-register form have no
		// hardware move of their own.
		if (psIdxRW->eIdxOperation != ISA_MOV_IDX_OP_NONE || psIdxRW->eTestOperation != ISA_MOV_TST_OP_ECOUNT ||
		    psIdxRW->bThreeRegisterForm) {
			return;
		}
		eIndexType = psInst->eOpcode == IIDXLOAD ? MOVHW_INDEX_SRC : MOVHW_INDEX_DST;
		uCopySizeInBytes = psIdxRW->uCopySizeInBytes;
		uIndexAlignment = psIdxRW->uIndexAlignment;
		eFormat = PlainFormatOfCopySize(psState, uCopySizeInBytes);
		sCacheDetails = psIdxRW->sCacheDetails;
		// The move is given a single destination, so further ones must already be unused or their
		// results would be lost.
		for (ZEL_UINT32 uDest = 1; uDest < psInst->uDestCount; uDest++) {
			ZOR_ASSERT(psInst->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST);
		}
		break;
	}
	case ILMREAD:
	case ILMWRITE:
		break;
	case IUNPCK: {
		ZEL_UINT32 eSrcFormat = GetUNPCKSrcFormat(psState, psInst);
		ZOR_ASSERT(eSrcFormat < UNPACK_SRC_FORMAT_COUNT);
		eFormat = g_aauUnpackFormats[eSrcFormat][UnpackColumn(GetUNPCKParam1(psState, psInst),
		                                                      GetUNPCKParam2(psState, psInst))];
		ZOR_ASSERT(eFormat < MOVHW_CONV_FORMAT_COUNT);
		uSwizzle = GetUNPCKParam0(psState, psInst);
		ZOR_ASSERT(uSwizzle <= DVQ_ZOR_MOV_SWIZZLE_COMPONENT_MAX);
		break;
	}
	default:
		ZOR_UNREACHABLE();
	}
	// Taken before the opcode changes, while GetMemDeps still finds the list through the old
	// parameters.
	INST_MEMDEPS sMemDeps = TakeMemDeps(psState, psInst);
	ZEL_BOOL bIndexed = eIndexType != MOVHW_INDEX_NONE ? ZEL_TRUE : ZEL_FALSE;

	SetOpcodeAndDestCount(psState, psInst, IMOVHW, 1);
	MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
	psMovHw->uBurstCount = 1;
	psMovHw->eIndexType = eIndexType;
	psMovHw->uCopySizeInBytes = uCopySizeInBytes;
	psMovHw->uIndexAlignment = uIndexAlignment;
	psMovHw->sMemDeps = sMemDeps;
	psMovHw->sCacheDetails = sCacheDetails;
	psMovHw->eConversion = eFormat;
	psMovHw->uSwizzle = uSwizzle;
	// The data leaves slot 0 before the conversion, index and unused slots are filled, because
	// writing those first could overwrite it.
	MoveSrc(psState, psInst, MOVHW_DATA_START_ARGINDEX, psInst, 0);
	SetSrc(psState, psInst, MOVHW_CONV_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, MakeMOVConvWord(eFormat, uSwizzle));
	// An indexed access already has its index operand in this slot and keeps it. A 2-byte IIDXLOAD
	// thus ends as a MOV16 with MOVHW_INDEX_SRC and its old index.
	if (!bIndexed) {
		SetSrcUnused(psState, psInst, MOVHW_INDEX_ARGINDEX);
	}
	SetSrcUnused(psState, psInst, MOVHW_UNUSED_ARGINDEX);
}

void FoldMOVHWConversion(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// A successful round frees one earlier move and leaves this one reading that move's source,
	// which may come from yet another move. A chain of three can so become one after two rounds.
	while (psInst->eOpcode == IMOVHW && FoldOnce(psState, psInst)) {
	}
}

void MergeMOVHWPairs(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	// The unpack that others merge into survives, so the next instruction is read from it
	// afterwards, when the merged ones are gone.
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (IsUnpackToMerge(psState, psInst)) {
			MergeUnpacksAfter(psState, psInst);
		}
	}
}

// Decides whether a move can open a burst. The format is range-checked before
// IsSingleElementConversion sees it, and the burst must still have room for another register.
ZEL_BOOL IsMOVHWBurstCandidate(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode != IMOVHW || psInst->uDestCount == 0 ||
	    GetArgumentCount(psInst) <= MOVHW_DATA_START_ARGINDEX || !IsImmediateArg(&psInst->asArg[MOVHW_CONV_ARGINDEX])) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 eFormat = ConvWordFormat(psInst->asArg[MOVHW_CONV_ARGINDEX].uNumber);
	if (eFormat >= MOVHW_CONV_FORMAT_COUNT || !IsSingleElementConversion(psState, eFormat) ||
	    eFormat == MOVHW_CONV_FMT_MOV16 || eFormat == MOVHW_CONV_FMT_MOV8) {
		return ZEL_FALSE;
	}
	if (GetArgPrecolouredRegister(psState, &psInst->asDest[0], nullptr) == ZOR_REGTYPE_COEFFICIENT ||
	    GetArgPrecolouredRegister(psState, &psInst->asArg[MOVHW_DATA_START_ARGINDEX], nullptr) ==
	        ZOR_REGTYPE_COEFFICIENT) {
		return ZEL_FALSE;
	}
	return psInst->u.psMovHw->uBurstCount < MOVHW_MAX_BURST_COUNT ? ZEL_TRUE : ZEL_FALSE;
}

// Despite its name it just tests; JoinBurst makes the change. psBurst is expected to have passed
// IsMOVHWBurstCandidate, and since the conversion operands must be equal, that check's format
// limits hold for psFrom as well.
ZEL_BOOL AppendToMOVHWBurst(ZOR_STATE *psState, const INST *psBurst, const INST *psFrom)
{
	ZOR_ASSERT(psBurst->eOpcode == IMOVHW);
	if (psFrom->eOpcode != IMOVHW) {
		return ZEL_FALSE;
	}
	const MOVHW_PARAMS *psB = psBurst->u.psMovHw;
	const MOVHW_PARAMS *psF = psFrom->u.psMovHw;
	ZEL_UINT32 uCountB = psB->uBurstCount;
	ZEL_UINT32 uCountF = psF->uBurstCount;
	// One data source per register is required, so an unpack that MergeUnpacks has widened, with
	// several destinations and one source, is not taken in.
	if (uCountF == 0 || psFrom->uDestCount != uCountF || GetArgumentCount(psFrom) != MOVHW_DATA_START_ARGINDEX + uCountF) {
		return ZEL_FALSE;
	}
	if (InstReadsResultOf(psState, psBurst, psFrom, psB->eIndexType == MOVHW_INDEX_DST ? ZEL_TRUE : ZEL_FALSE) ||
	    !IsUnusedArg(&psBurst->asArg[MOVHW_UNUSED_ARGINDEX]) || !IsUnusedArg(&psFrom->asArg[MOVHW_UNUSED_ARGINDEX]) ||
	    uCountB + uCountF > MOVHW_MAX_BURST_COUNT || psB->eIndexType != psF->eIndexType ||
	    !EqualArgs(&psBurst->asArg[MOVHW_CONV_ARGINDEX], &psFrom->asArg[MOVHW_CONV_ARGINDEX]) ||
	    !EqualPredicates(psBurst, psFrom) || !CacheDetailsJoin(psB, psF)) {
		return ZEL_FALSE;
	}
	BURST_INDEX eIndex = BurstIndexMatches(psBurst, psFrom);
	if (eIndex == BURST_INDEX_NONE) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bConsecutive = eIndex == BURST_INDEX_CONSECUTIVE ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bDestIndexed = (bConsecutive && psB->eIndexType == MOVHW_INDEX_DST) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSrcIndexed = (bConsecutive && psB->eIndexType == MOVHW_INDEX_SRC) ? ZEL_TRUE : ZEL_FALSE;

	ZOR_ASSERT(psBurst->uDestCount == uCountB);
	if (!CanAppendBurstArgs(psState, psBurst->asDest, uCountB, psFrom->asDest, uCountF, bDestIndexed)) {
		return ZEL_FALSE;
	}
	const ARG *psOldB = psBurst->apsOldDest[uCountB - 1];
	const ARG *psOldF = psFrom->apsOldDest[0];
	if ((psOldB == nullptr) != (psOldF == nullptr)) {
		return ZEL_FALSE;
	}
	// Two constants need no register and so no place in a run. As soon as one of them is something
	// else, the pair has to follow the rule of the destinations.
	if (psOldB != nullptr && (!IsImmediateOrHwConst(psOldB) || !IsImmediateOrHwConst(psOldF))) {
		ZEL_BOOL bOk = bDestIndexed ? EqualArgs(psOldB, psOldF)
		                            : CanMakeArgsConsecutive(psState, psOldB, psOldF, REG_GROUP_PRI_LOW);
		if (!bOk) {
			return ZEL_FALSE;
		}
	}
	ZOR_ASSERT(GetArgumentCount(psBurst) == MOVHW_DATA_START_ARGINDEX + uCountB);
	return CanAppendBurstArgs(psState, &psBurst->asArg[MOVHW_DATA_START_ARGINDEX], uCountB,
	                          &psFrom->asArg[MOVHW_DATA_START_ARGINDEX], uCountF, bSrcIndexed);
}

void FormMOVHWBursts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	// The move that the next instruction may join. An instruction that does not join ends the
	// burst and, when suitable, opens the next one, so joined moves were direct neighbours and no
	// window is needed.
	INST *psBurst = nullptr;
	INST *psNext = nullptr;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
		// JoinBurst frees psInst, so its successor is taken first.
		psNext = GetNextInst(psInst);
		if (psBurst != nullptr && AppendToMOVHWBurst(psState, psBurst, psInst)) {
			JoinBurst(psState, psBurst, psInst);
			continue;
		}
		psBurst = IsMOVHWBurstCandidate(psState, psInst) ? psInst : nullptr;
	}
}
