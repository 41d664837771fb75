/*
 * Serves constant loads from in-register constants as far as the register budget allows and sends
 * the rest to memory. PromoteConstantBufferLoads drives the pass: it checks the input, records the
 * loads by declared range and by single dword, reserves the constants that memory fetches need,
 * and spends what is left on the candidates with the most loads. Rewritten loads become moves that
 * are then propagated; the remaining loads go to LowerConstLoadToMemory. One CP_STATE carries the
 * records between the steps, whose order matters because an earlier reservation shrinks the budget
 * of a later step.
 */
#include "regalloc/const_promote.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/move_elim.h"
#include "data/sort.h"
#include "data/tree_map.h"
#include "ir/const_buffer_range.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/static_consts.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Argument positions of a constant load. const_memory.cpp defines the same three, so both places
// must change together.
#define LOADCONST_BUFFER_ARGINDEX 0U
#define LOADCONST_STATIC_OFFSET_ARGINDEX 1U
#define LOADCONST_DYNAMIC_OFFSET_ARGINDEX 2U

// Byte offsets of memory fetches are 32 bits wide.
#define MAX_CONST_DWORD_OFFSET 0x3FFFFFFFU

/*
 * Small containers of the pass.
 */

// A map element keyed by two words.
typedef struct CP_KEYED_TAG {
	// Packed by MakeKey with the buffer in the upper half, so a walk over a map goes by buffer
	// first and by the lower word second.
	ZEL_UINT64 uKey;
	// The map holds just this pointer; FreeCPState frees the object behind it separately.
	void *pvValue;
} CP_KEYED;

// Compares instead of subtracting, because a 64-bit difference would not fit the 32-bit result.
static ZEL_INT32 CompareKeyed(void *pvUserData, const void *pvA, const void *pvB)
{
	(void)pvUserData;
	const ZEL_UINT64 uA = static_cast<const CP_KEYED *>(pvA)->uKey;
	const ZEL_UINT64 uB = static_cast<const CP_KEYED *>(pvB)->uKey;
	return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

// Buffer 3 and dword 5 give 0x300000005. The cast has to come before the shift, since shifting a
// 32-bit value by 32 is undefined.
static ZEL_UINT64 MakeKey(ZEL_UINT32 uHigh, ZEL_UINT32 uLow)
{
	return (static_cast<ZEL_UINT64>(uHigh) << 32) | uLow;
}

// The probe needs nothing but its key, as CompareKeyed looks at no other field. The callers store
// non-null pointers, so null means that the key is absent.
static void *KeyedGet(const TREE_MAP *psMap, ZEL_UINT64 uKey)
{
	CP_KEYED sKey = {uKey, nullptr};
	const CP_KEYED *psElem = static_cast<const CP_KEYED *>(TreeMapGet(psMap, &sKey));
	return psElem != nullptr ? psElem->pvValue : nullptr;
}

// Appends to an array that grows through ZorReserveArray. *puAlloc holds the allocated length,
// which differs from the count in use and is the one FreeCPState passes when freeing.
template <typename T>
static void AppendPtr(ZOR_STATE *psState, T ***papsArray, ZEL_UINT32 *puCount, ZEL_UINT32 *puAlloc, T *psValue)
{
	ZorReserveArray(psState, papsArray, puAlloc, *puCount + 1U, 0);
	(*papsArray)[(*puCount)++] = psValue;
}

// Disjoint pieces of dwords, each mapped to a value; sorted by start.
typedef struct CP_PIECES_TAG {
	// Pieces in use. The three arrays are allocated for twice the number of declared ranges, and
	// FreePieces works out their size from that number again.
	ZEL_UINT32 uCount;
	ZEL_UINT32 *auStart;
	// Exclusive.
	ZEL_UINT32 *auEnd;
	// Index of the answering range in the buffer's asRanges.
	ZEL_UINT32 *auValue;
} CP_PIECES;

// Binary search for the number of pieces that start at or below uDword; the last of these is the
// one piece that can hold it. With pieces [0, 4) and [8, 12), dword 5 leaves uLow at 1, and as 5
// is past the end of piece 0 the answer is ZOR_UNDEF.
static ZEL_UINT32 FindPiece(const CP_PIECES *psPieces, ZEL_UINT32 uDword)
{
	ZEL_UINT32 uLow = 0;
	ZEL_UINT32 uHigh = psPieces->uCount;
	while (uLow < uHigh) {
		const ZEL_UINT32 uMid = uLow + (uHigh - uLow) / 2U;
		if (psPieces->auStart[uMid] <= uDword) {
			uLow = uMid + 1U;
		} else {
			uHigh = uMid;
		}
	}
	// Either the dword lies before the first piece, or it falls in the gap behind the piece found.
	if (uLow == 0 || uDword >= psPieces->auEnd[uLow - 1U]) {
		return ZOR_UNDEF;
	}
	return psPieces->auValue[uLow - 1U];
}

// Lets the comparison reach the ranges while the sort moves nothing but their indices.
typedef struct DECLARED_SORT_TAG {
	const TALVERN_CONST_RANGE *asRanges;
} DECLARED_SORT;

static int CompareDeclaredStart(const void *pvA, const void *pvB, void *pvContext)
{
	const TALVERN_CONST_RANGE *asRanges = static_cast<DECLARED_SORT *>(pvContext)->asRanges;
	const ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	const ZEL_INT32 iOrder = CompareUInt32(asRanges[uA].uStart, asRanges[uB].uStart);
	// Heap sort does not keep equal elements in order, so a tie on the start falls back to the
	// index.
	return iOrder != 0 ? iOrder : CompareUInt32(uA, uB);
}

// Binary min-heap of range indices, the lowest index on top.
static void HeapPush(ZEL_UINT32 *auHeap, ZEL_UINT32 *puSize, ZEL_UINT32 uValue)
{
	// The new slot at the end rises past larger parents, which move down one by one, and the value
	// is written once at the end. The caller provides the room: BuildDeclaredPieces pushes a range
	// at most once, so uCount slots are enough.
	ZEL_UINT32 uPos = (*puSize)++;
	while (uPos > 0 && auHeap[(uPos - 1U) / 2U] > uValue) {
		auHeap[uPos] = auHeap[(uPos - 1U) / 2U];
		uPos = (uPos - 1U) / 2U;
	}
	auHeap[uPos] = uValue;
}

// Removes the top by sinking the former last element from the root. The heap must not be empty, or
// the size would wrap below zero.
static void HeapPop(ZEL_UINT32 *auHeap, ZEL_UINT32 *puSize)
{
	const ZEL_UINT32 uLast = auHeap[--(*puSize)];
	ZEL_UINT32 uPos = 0;
	for (;;) {
		ZEL_UINT32 uChild = 2U * uPos + 1U;
		if (uChild >= *puSize) {
			break;
		}
		// The smaller child moves up, so that it stays below its sibling as well.
		if (uChild + 1U < *puSize && auHeap[uChild + 1U] < auHeap[uChild]) {
			uChild++;
		}
		if (auHeap[uChild] >= uLast) {
			break;
		}
		auHeap[uPos] = auHeap[uChild];
		uPos = uChild;
	}
	// If the element removed was the last one, there is nothing left to place.
	if (*puSize > 0) {
		auHeap[uPos] = uLast;
	}
}

// The buffer's declared ranges as pieces answering with the first range
// holding each dword: one sweep over the sorted bounds, the active ranges
// kept in a heap by index.
static void BuildDeclaredPieces(ZOR_STATE *psState, const ZOR_CONST_BUFFER *psBuffer, CP_PIECES *psPieces)
{
	const ZEL_UINT32 uCount = psBuffer->uNumRanges;
	*psPieces = CP_PIECES{};
	// Nothing is allocated for a buffer without ranges, and FreePieces makes the same test.
	if (uCount == 0) {
		return;
	}
	const TALVERN_CONST_RANGE *asRanges = psBuffer->asRanges;
	ZEL_UINT32 *auOrder = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	// Between two neighbouring bounds the set of ranges that hold a dword cannot change, so one
	// answer serves the whole gap between them.
	ZEL_UINT32 *auBounds = ZorAllocArray<ZEL_UINT32>(psState, 2U * uCount);
	ZEL_UINT32 *auHeap = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		auOrder[uIdx] = uIdx;
		auBounds[2U * uIdx] = asRanges[uIdx].uStart;
		auBounds[2U * uIdx + 1U] = asRanges[uIdx].uEnd;
	}
	DECLARED_SORT sSort = {asRanges};
	// The sort is given the address of the last element, not one past it, so it needs at least one
	// element; the test for an empty buffer above makes sure of that.
	HeapSortWithContext(auOrder, auOrder + uCount - 1U, sizeof(ZEL_UINT32), CompareDeclaredStart, &sSort);
	HeapSortWithContext(auBounds, auBounds + 2U * uCount - 1U, sizeof(ZEL_UINT32),
	                    [](const void *pvA, const void *pvB, void *) -> int {
		                    return CompareUInt32(*static_cast<const ZEL_UINT32 *>(pvA),
		                                         *static_cast<const ZEL_UINT32 *>(pvB));
	                    },
	                    nullptr);
	// The 2n sorted bounds leave at most 2n - 1 gaps, and a gap adds at most one piece, so these
	// arrays cannot overflow.
	psPieces->auStart = ZorAllocArray<ZEL_UINT32>(psState, 2U * uCount);
	psPieces->auEnd = ZorAllocArray<ZEL_UINT32>(psState, 2U * uCount);
	psPieces->auValue = ZorAllocArray<ZEL_UINT32>(psState, 2U * uCount);
	ZEL_UINT32 uHeapSize = 0;
	ZEL_UINT32 uNext = 0;
	// Ranges 0 = [0, 8) and 1 = [4, 12) give the bounds 0, 4, 8 and 12. The gaps 0 to 4 and 4 to 8
	// both answer with range 0 and merge into one piece; at 8 range 0 is popped, and the gap 8 to
	// 12 answers with range 1.
	for (ZEL_UINT32 uBound = 0; uBound + 1U < 2U * uCount; uBound++) {
		const ZEL_UINT32 uFrom = auBounds[uBound];
		const ZEL_UINT32 uTo = auBounds[uBound + 1U];
		while (uNext < uCount && asRanges[auOrder[uNext]].uStart <= uFrom) {
			HeapPush(auHeap, &uHeapSize, auOrder[uNext++]);
		}
		// Just the top has to be a live range. An ended range deeper in the heap does no harm, as
		// this loop drops it once it comes up.
		while (uHeapSize > 0 && asRanges[auHeap[0]].uEnd <= uFrom) {
			HeapPop(auHeap, &uHeapSize);
		}
		// Equal bounds enclose no dword, and with an empty heap no range covers the gap.
		if (uFrom == uTo || uHeapSize == 0) {
			continue;
		}
		// A range can be active here only while its end lies beyond uFrom, but
		// a lower-numbered one may end first: the heap top must still cover uTo.
		const ZEL_UINT32 uRange = auHeap[0];
		ZEL_UINT32 uPiece = psPieces->uCount;
		// A neighbouring gap with the same answer lengthens the last piece instead of starting a
		// new one.
		if (uPiece > 0 && psPieces->auEnd[uPiece - 1U] == uFrom && psPieces->auValue[uPiece - 1U] == uRange) {
			psPieces->auEnd[uPiece - 1U] = uTo;
			continue;
		}
		psPieces->auStart[uPiece] = uFrom;
		psPieces->auEnd[uPiece] = uTo;
		psPieces->auValue[uPiece] = uRange;
		psPieces->uCount++;
	}
	ZorFree(psState, &auOrder, ZorArraySize(psState, uCount, sizeof(ZEL_UINT32)));
	ZorFree(psState, &auBounds, ZorArraySize(psState, 2U * uCount, sizeof(ZEL_UINT32)));
	ZorFree(psState, &auHeap, ZorArraySize(psState, uCount, sizeof(ZEL_UINT32)));
}

// uRanges must be the count the pieces were built with, because the freed sizes are derived from
// it; the buffer's uNumRanges therefore has to stay the same during the pass.
static void FreePieces(ZOR_STATE *psState, CP_PIECES *psPieces, ZEL_UINT32 uRanges)
{
	if (uRanges == 0) {
		return;
	}
	const ZEL_UINT32 uSize = ZorArraySize(psState, 2U * uRanges, sizeof(ZEL_UINT32));
	ZorFree(psState, &psPieces->auStart, uSize);
	ZorFree(psState, &psPieces->auEnd, uSize);
	ZorFree(psState, &psPieces->auValue, uSize);
}

// Index of the lowest-numbered declared range that holds the dword, or ZOR_UNDEF. The pieces are
// built once, before ScanLoads, and answer for the rest of the pass.
ZEL_UINT32 CPFindDeclaredRange(const CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uDword)
{
	return FindPiece(&psCPState->asDeclared[uBuffer], uDword);
}

// Null for a load that lies in no declared range. ClassifyLoad fills the map under the
// instruction's global id, and LowerConstLoadToMemory reads it to decide whether a whole range is
// copied.
CP_RANGE *CPGetLoadRange(const CP_STATE *psCPState, const INST *psLoad)
{
	return static_cast<CP_RANGE *>(TreeMapGetUInt(psCPState->psInstRangeMap, psLoad->uGlobalId));
}

/*
 * Loaded ranges of compacted buffers: the list the output builder reads, and
 * a map of disjoint pieces that answers where a dword sits in the copy (the
 * first range in list order that holds it).
 */

typedef struct LOADED_PIECE_TAG {
	// The map compares pieces by this field alone.
	ZEL_UINT32 uStart;
	// Exclusive.
	ZEL_UINT32 uEnd;
	// Offset in the compacted copy of uStart.
	ZEL_UINT32 uDest;
} LOADED_PIECE;

static ZEL_INT32 CompareLoadedPiece(void *pvUserData, const void *pvA, const void *pvB)
{
	(void)pvUserData;
	return CompareUInt32(static_cast<const LOADED_PIECE *>(pvA)->uStart,
	                     static_cast<const LOADED_PIECE *>(pvB)->uStart);
}

// The piece with the greatest start not above uDword, or NULL.
static const LOADED_PIECE *FloorPiece(const TREE_MAP *psMap, ZEL_UINT32 uDword)
{
	const LOADED_PIECE *psBest = nullptr;
	for (const TREE_NODE *psNode = psMap->sCore.psBase; psNode != nullptr;) {
		const LOADED_PIECE *psPiece = static_cast<const LOADED_PIECE *>(TreeNodeElement(psNode));
		// A piece starting at or below uDword is a candidate, and a better one can lie just to its
		// right, where the starts are greater.
		if (psPiece->uStart <= uDword) {
			psBest = psPiece;
			psNode = psNode->psRight;
		} else {
			psNode = psNode->psLeft;
		}
	}
	return psBest;
}

// The piece with the least start above uDword, or NULL.
static const LOADED_PIECE *CeilingPiece(const TREE_MAP *psMap, ZEL_UINT32 uDword)
{
	const LOADED_PIECE *psBest = nullptr;
	for (const TREE_NODE *psNode = psMap->sCore.psBase; psNode != nullptr;) {
		const LOADED_PIECE *psPiece = static_cast<const LOADED_PIECE *>(TreeNodeElement(psNode));
		if (psPiece->uStart > uDword) {
			psBest = psPiece;
			psNode = psNode->psLeft;
		} else {
			psNode = psNode->psRight;
		}
	}
	return psBest;
}

// Position of a dword in the compacted copy. A piece [8, 12) placed at 20 answers 22 for dword 10.
// A buffer without a map, or a dword in no piece, gives ZOR_UNDEF, upon which
// LowerConstLoadToMemory adds the dword to the copy.
ZEL_UINT32 FindConstBufferLoadedOffset(const CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uDword)
{
	const TREE_MAP *psMap = psCPState->apsLoadedPieces[uBuffer];
	const LOADED_PIECE *psPiece = psMap != nullptr ? FloorPiece(psMap, uDword) : nullptr;
	if (psPiece == nullptr || uDword >= psPiece->uEnd) {
		return ZOR_UNDEF;
	}
	return psPiece->uDest + (uDword - psPiece->uStart);
}

// The most dwords the mapping table's 16-bit offsets reach.
#define MAPPING_TABLE_DWORDS 0x10000U

// Appends uCount dwords from uStart on to the buffer's compacted copy. They take the positions
// from the present uLoadedSize on, so the order of the calls decides the layout; the list entry
// describes the copy and the piece map answers later lookups.
void AddConstBufferLoadedRange(ZOR_STATE *psState, CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uStart,
                               ZEL_UINT32 eFormat, ZEL_UINT32 uCount)
{
	if (uCount == 0) {
		return;
	}
	ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
	const ZEL_BOOL bPerDword = (psState->uCompilerFlags & TV_GLSL) == 0 ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_UINT32 uDest = psBuffer->uLoadedSize;
	// Both sums are formed in 64 bits, so a large start cannot wrap round and slip under the
	// limit. With an entry per dword the last source dword has to fit as well, otherwise just the
	// start.
	const ZEL_UINT64 uLastSrc = static_cast<ZEL_UINT64>(uStart) + (bPerDword ? uCount - 1U : 0U);
	if (static_cast<ZEL_UINT64>(uDest) + uCount > MAPPING_TABLE_DWORDS || uLastSrc >= MAPPING_TABLE_DWORDS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many constant-buffer dwords for the constant mapping table.");
	}
	MEM_CONST_LOAD *psLoad = ZorAllocType<MEM_CONST_LOAD>(psState);
	std::memset(psLoad, 0, sizeof(*psLoad));
	psLoad->eSrcFormat = eFormat;
	psLoad->uSrc = uStart;
	psLoad->uCount = uCount;
	psLoad->bPerDword = bPerDword;
	AppendToListFixItrs(&psBuffer->sMemConstList, &psLoad->sListEntry);
	psBuffer->uLoadedSize += uCount;
	// Sixteen dwords count as sixteen ranges without TV_GLSL and as one range with it.
	psBuffer->uNumLoadedRanges += bPerDword ? uCount : 1U;

	// Fill the gaps of [uStart, uEnd) that no earlier range holds.
	TREE_MAP *&psMap = psCPState->apsLoadedPieces[uBuffer];
	// Created on first use; FreeCPState destroys the maps that exist.
	if (psMap == nullptr) {
		psMap = TreeMapCreate(psState, sizeof(LOADED_PIECE), CompareLoadedPiece, nullptr);
	}
	const ZEL_UINT32 uEnd = uStart + uCount;
	ZEL_UINT32 uFrom = uStart;
	const LOADED_PIECE *psBefore = FloorPiece(psMap, uFrom);
	if (psBefore != nullptr && psBefore->uEnd > uFrom) {
		uFrom = psBefore->uEnd;
	}
	while (uFrom < uEnd) {
		const LOADED_PIECE *psNext = CeilingPiece(psMap, uFrom);
		const ZEL_UINT32 uTo = (psNext != nullptr && psNext->uStart < uEnd) ? psNext->uStart : uEnd;
		if (uTo > uFrom) {
			LOADED_PIECE sPiece = {uFrom, uTo, uDest + (uFrom - uStart)};
			TreeMapSet(psState, psMap, &sPiece);
		}
		if (psNext == nullptr || psNext->uStart >= uEnd) {
			break;
		}
		uFrom = psNext->uEnd;
	}
}

/*
 * Driver-loaded constants of buffers.
 */

static void AddConstBufferBaseConst(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uWordSel,
                                    DRIVER_CONST **ppsConst)
{
	// The register limit is asserted here and not handled. CheckBaseConstBudget makes sure
	// beforehand that the base addresses will fit, so a new caller has to be counted there too.
	ZOR_ASSERT(uBuffer < TV_CONSTBUFFERID_COUNT);
	ZOR_ASSERT(!psState->asConstantBuffer[uBuffer].bExplicitConst);
	ZOR_ASSERT_TEXT(psState->sConstCalcProg.uConstSharedRegCount < psState->sConstCalcProg.uInRegisterConstantLimit,
	                "psState->sConstCalcProg.uConstSharedRegCount < psState->sConstCalcProg.uInRegisterConstantLimit");
	AddInRegisterConstant(psState, uWordSel, INREGISTER_CONST_FORMAT_BUFFER_BASE, uBuffer, ZOR_UNDEF, ZOR_UNDEF,
	                      ZOR_UNDEF, ppsConst, nullptr);
}

// Links a size constant to its buffer, where FindBufferRangeConst finds it again instead of adding
// a second one.
static void AddBufferRangeNode(ZOR_STATE *psState, ZEL_UINT32 uBuffer, DRIVER_CONST *psConst)
{
	BUFFER_RANGE_CONST *psNode = ZorAllocType<BUFFER_RANGE_CONST>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->psConst = psConst;
	AppendToListFixItrs(&psState->asConstantBuffer[uBuffer].sBufferRangeConstList, &psNode->sListEntry);
}

// Finds size constant uNum of a buffer and adds it when there is none yet. FALSE means that no
// register was left, or that the buffer takes its size from an explicit-range buffer and has no
// constant of that number. ppsConst may be null when the caller just wants the constant to exist.
ZEL_BOOL FindBufferRangeConst(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uNum, DRIVER_CONST **ppsConst)
{
	ZOR_ASSERT(uBuffer < TV_CONSTBUFFERID_COUNT);
	ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
	if (psBuffer->bExplicitConst) {
		if (uNum != 0 || psBuffer->psExplicitConstRange == nullptr) {
			return ZEL_FALSE;
		}
		if (ppsConst != nullptr) {
			*ppsConst = psBuffer->psExplicitConstRange;
		}
		return ZEL_TRUE;
	}
	for (const ZOR_LIST_ENTRY *psEntry = psBuffer->sBufferRangeConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		DRIVER_CONST *psConst = BUFFER_RANGE_CONST_FROM_ENTRY(psEntry)->psConst;
		if (psConst->uNum == uNum) {
			if (ppsConst != nullptr) {
				*ppsConst = psConst;
			}
			return ZEL_TRUE;
		}
	}
	// Asked after the search, because a constant that already exists needs no further register.
	if (!CheckSharedRegsAvailable(psState, 1, nullptr)) {
		return ZEL_FALSE;
	}
	DRIVER_CONST *psConst;
	AddInRegisterConstant(psState, uNum, INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE, uBuffer, ZOR_UNDEF, ZOR_UNDEF,
	                      ZOR_UNDEF, &psConst, nullptr);
	AddBufferRangeNode(psState, uBuffer, psConst);
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
	return ZEL_TRUE;
}

/*
 * Checks of the caller's input, all before anything changes.
 */

static ZEL_BOOL IsExplicitRangeBuffer(ZEL_UINT32 uBuffer)
{
	return (uBuffer >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER && uBuffer <= ZOR_EXPLICIT_RANGE_LAST_BUFFER) ? ZEL_TRUE
	                                                                                                 : ZEL_FALSE;
}

static void CheckConstBufferArrayRanges(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// The array ranges are checked just for TV_GLSL programs that have some.
	if ((psState->uCompilerFlags & TV_GLSL) == 0 || psParams->uNumConstBufferArrayRanges == 0) {
		return;
	}
	const ZEL_UINT32 uCount = psParams->uNumConstBufferArrayRanges;
	const TALVERN_CONST_RANGE *asRanges = psParams->asConstBufferArrayRanges;
	// Disjoint non-empty ranges of 40 buffers number at most 40.
	if (asRanges == nullptr || uCount > TV_CONSTBUFFERID_COUNT) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Constant buffer array ranges are missing or overlap.");
	}
	ZEL_UINT32 abCovered[TV_CONSTBUFFERID_COUNT] = {};
	for (ZEL_UINT32 uRange = 0; uRange < uCount; uRange++) {
		const TALVERN_CONST_RANGE sRange = asRanges[uRange];
		// This comes before the inner loop, which uses the buffer number as an index into
		// abCovered: an end past the last buffer would write outside the array. It also keeps the
		// later uEnd - uStart from wrapping.
		if (sRange.uStart >= sRange.uEnd || sRange.uEnd > TV_CONSTBUFFERID_COUNT) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A constant buffer array range is empty or ends past the last buffer.");
		}
		for (ZEL_UINT32 uBuffer = sRange.uStart; uBuffer < sRange.uEnd; uBuffer++) {
			if (abCovered[uBuffer]) {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "Constant buffer array ranges are missing or overlap.");
			}
			// The explicit-range buffers are never selected at run time.
			if (IsExplicitRangeBuffer(uBuffer) && sRange.uEnd - sRange.uStart > 1U) {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "A constant buffer array range holds an explicit-range buffer.");
			}
			abCovered[uBuffer] = ZEL_TRUE;
		}
	}
}

static void CheckConstBufferDescs(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		for (ZEL_UINT32 uRange = 0; uRange < psBuffer->uNumRanges; uRange++) {
			// GetOrAddRange later computes uEnd - 1 and uEnd - uStart without a test, and an empty
			// range would make them wrap or come out as zero.
			if (psBuffer->asRanges[uRange].uStart >= psBuffer->asRanges[uRange].uEnd) {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "A declared constant range does not start below its end.");
			}
		}
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uBuffer, &sDesc);
		if (!sDesc.bExplicitBaseRange) {
			continue;
		}
		// The number later indexes abExplicitSpan and asExplicitConstBuffer, so it has to lie
		// below their length.
		if (sDesc.uBaseRangeBuffer >= ZOR_EXPLICIT_CONST_BUFFER_COUNT) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "The base-range buffer of a constant buffer is above 7.");
		}
		if (IsConstBufferRangeChecked(psState, uBuffer) && sDesc.uSizeInDwords == ZOR_UNDEF &&
		    sDesc.uSizeOffset == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A range-checked buffer with an explicit base range has no size.");
		}
		// The address takes two dwords and the size one, so the address offset must leave room for
		// one more dword; hence >= in one test and > in the other.
		if (sDesc.uBaseAddressOffset >= MAX_CONST_DWORD_OFFSET ||
		    (sDesc.uSizeOffset != ZOR_UNDEF && sDesc.uSizeOffset > MAX_CONST_DWORD_OFFSET)) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "The base address or size offset of a constant buffer is out of range.");
		}
	}
}

// A run-time buffer index reads the base addresses (and sizes) of its range
// at a fixed stride from the first buffer's.
static void CheckDynRangeBases(ZOR_STATE *psState, const TALVERN_CONST_RANGE *psRange)
{
	CONST_BUFFER_DESC_INFO sFirst;
	GetConstBufferDesc(psState, psRange->uStart, &sFirst);
	for (ZEL_UINT32 uBuffer = psRange->uStart + 1U; uBuffer < psRange->uEnd; uBuffer++) {
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uBuffer, &sDesc);
		// The fetch code takes the way to the base address from the first buffer, so one range
		// cannot mix addresses in registers with addresses in memory.
		if (sDesc.bExplicitBaseRange != sFirst.bExplicitBaseRange) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Buffers indexed at run time differ in where their base addresses are.");
		}
		if (!sFirst.bExplicitBaseRange) {
			continue;
		}
		// Held in 64 bits, so that the products below cannot wrap round to a matching offset.
		const ZEL_UINT64 uStep = uBuffer - psRange->uStart;
		CONST_BUFFER_DESC_INFO sSecond;
		GetConstBufferDesc(psState, psRange->uStart + 1U, &sSecond);
		const ZEL_BOOL bSizes = IsConstBufferRangeChecked(psState, ZOR_UNDEF);
		// Address offsets 0, 4 and 8 pass, while 0, 4 and 9 fail at the third buffer. The second
		// offset may not lie below the first, since the stride is computed without a sign.
		const ZEL_BOOL bBaseEven =
		    sSecond.uBaseAddressOffset >= sFirst.uBaseAddressOffset &&
		    sDesc.uBaseAddressOffset ==
		        sFirst.uBaseAddressOffset + uStep * (sSecond.uBaseAddressOffset - sFirst.uBaseAddressOffset);
		// The sizes need an even stride just when the fetches are range-checked.
		const ZEL_BOOL bSizeEven =
		    !bSizes || (sFirst.uSizeOffset != ZOR_UNDEF && sSecond.uSizeOffset != ZOR_UNDEF &&
		                sDesc.uSizeOffset != ZOR_UNDEF && sSecond.uSizeOffset >= sFirst.uSizeOffset &&
		                sDesc.uSizeOffset == sFirst.uSizeOffset + uStep * (sSecond.uSizeOffset - sFirst.uSizeOffset));
		if (sDesc.uBaseRangeBuffer != sFirst.uBaseRangeBuffer || !bBaseEven || !bSizeEven) {
			ZOR_USER_ERROR(TV_ERR_GENERIC,
			               "Buffers indexed at run time do not keep their base addresses at one stride.");
		}
	}
}

// What the walk over the loads learns before anything changes.
typedef struct LOAD_SCAN_TAG {
	// Explicit-range buffers that some load or description needs.
	ZEL_UINT32 abExplicitSpan[ZOR_EXPLICIT_CONST_BUFFER_COUNT];
} LOAD_SCAN;

static ZEL_BOOL IsImmediateOrHwConst(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puValue)
{
	return IsImmediateSrc(psState, psArg, puValue);
}

// The buffer range of a load (end exclusive) and its static buffer number
// (ZOR_UNDEF when chosen at run time).
static void GetLoadBufferRange(ZOR_STATE *psState, const CP_STATE *psCPState, const INST *psLoad,
                               TALVERN_CONST_RANGE *psRange, ZEL_UINT32 *puBuffer)
{
	const LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
	ZEL_UINT32 uValue;
	if (IsImmediateOrHwConst(psState, &psLoad->asArg[LOADCONST_BUFFER_ARGINDEX], &uValue)) {
		// Added in 64 bits, so that a huge operand fails the test below instead of wrapping to a
		// valid buffer number.
		const ZEL_UINT64 uBuffer = static_cast<ZEL_UINT64>(uValue) + psParams->uIndexStaticPart;
		if (uBuffer >= TV_CONSTBUFFERID_COUNT) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "A constant load names a buffer beyond the last.");
		}
		*puBuffer = static_cast<ZEL_UINT32>(uBuffer);
		psRange->uStart = *puBuffer;
		psRange->uEnd = *puBuffer + 1U;
		// A load of a fixed buffer inside a run-time range is treated as a load of that whole
		// range, so that both kinds share one layout. This works once the first walk of ScanLoads
		// has filled abDynRange; during that walk no fixed buffer gets here.
		for (ZEL_UINT32 uFirst = 0; uFirst <= *puBuffer; uFirst++) {
			if (psCPState->abDynRange[uFirst] && psCPState->asDynRange[uFirst].uEnd > *puBuffer) {
				*psRange = psCPState->asDynRange[uFirst];
			}
		}
		return;
	}
	*puBuffer = ZOR_UNDEF;
	// The static part is what names the range: the index itself is not known here.
	if (psParams->uIndexStaticPart == ZOR_UNDEF ||
	    !GetIndexedConstStaticPart(psState, psParams->uIndexStaticPart, psRange)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "A run-time constant buffer index lies in no buffer range.");
	}
}

// The dword a load reads before its dynamic offset: the static offset with an
// immediate dynamic offset added; checks what the fetch's byte offsets need.
static ZEL_UINT32 GetFoldedOffset(ZOR_STATE *psState, const INST *psLoad, ZEL_BOOL *pbStatic)
{
	const ARG *psStatic = &psLoad->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX];
	ZOR_ASSERT_TEXT(psStatic->uType == ZOR_REGTYPE_IMMEDIATE,
	                "psInst->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uType == ZOR_REGTYPE_IMMEDIATE");
	ZEL_UINT64 uOffset = psStatic->uNumber;
	ZEL_UINT32 uDynValue;
	*pbStatic = ZEL_FALSE;
	if (IsImmediateOrHwConst(psState, &psLoad->asArg[LOADCONST_DYNAMIC_OFFSET_ARGINDEX], &uDynValue)) {
		*pbStatic = ZEL_TRUE;
		// Static offset 10 with dynamic offset 3 and a stride of 8 bytes adds 24 bytes, or 6
		// dwords, and gives dword 16.
		if (uDynValue != 0) {
			const ZEL_UINT32 uStride = psLoad->u.psLoadConst->uRelativeStrideInBytes;
			const ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(uDynValue) * uStride;
			if (uStride == ZOR_UNDEF || (uBytes % LONG_SIZE) != 0) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG,
				               "A constant's dynamic offset times its stride is not a multiple of 4.");
			}
			uOffset += uBytes / LONG_SIZE;
		}
	}
	// Tested after folding, so the limit covers the sum: the largest dword allowed, 0x3FFFFFFF, is
	// byte 0xFFFFFFFC and still fits 32 bits.
	if (uOffset > MAX_CONST_DWORD_OFFSET) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "A constant load's offset is out of range.");
	}
	return static_cast<ZEL_UINT32>(uOffset);
}

// Step 2 and the checks of every load, without changing anything.
static void ScanLoads(ZOR_STATE *psState, CP_STATE *psCPState, LOAD_SCAN *psScan)
{
	LIST_ITERATOR sItr;
	// The first walk gathers the buffer ranges chosen at run time. It has to finish before the
	// second walk, in which GetLoadBufferRange widens loads of fixed buffers to these ranges.
	for (ListItr_Init(&psState->asOpcodeInstList[ILOADCONST], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		const INST *psLoad = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		ZEL_UINT32 uValue;
		if (IsImmediateOrHwConst(psState, &psLoad->asArg[LOADCONST_BUFFER_ARGINDEX], &uValue)) {
			continue;
		}
		psCPState->bDynamicallyIndexedConstantBuffers = ZEL_TRUE;
		TALVERN_CONST_RANGE sRange;
		ZEL_UINT32 uBuffer;
		GetLoadBufferRange(psState, psCPState, psLoad, &sRange, &uBuffer);
		// One check per range is enough, made at the first load that uses it.
		if (!psCPState->abDynRange[sRange.uStart]) {
			CheckDynRangeBases(psState, &sRange);
		}
		psCPState->abDynRange[sRange.uStart] = ZEL_TRUE;
		psCPState->asDynRange[sRange.uStart] = sRange;
	}
	ListItr_Finish(&sItr);

	for (ListItr_Init(&psState->asOpcodeInstList[ILOADCONST], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		const INST *psLoad = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		TALVERN_CONST_RANGE sRange;
		ZEL_UINT32 uBuffer;
		GetLoadBufferRange(psState, psCPState, psLoad, &sRange, &uBuffer);
		ZEL_BOOL bStatic;
		const ZEL_UINT32 uOffset = GetFoldedOffset(psState, psLoad, &bStatic);
		const ZEL_UINT32 uDeclared = CPFindDeclaredRange(psCPState, sRange.uStart, uOffset);
		// A compacted copy holds only what the program names; an offset chosen at
		// run time must stay inside a declared range.
		if (!bStatic && uDeclared == ZOR_UNDEF && IsConstBufferInRegisters(psState, sRange.uStart)) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG,
			               "A constant read at a run-time offset lies in no declared range of its buffer.");
		}
		// Here just a note in the pass's own state for the budget check; ClassifyLoad sets the
		// buffers' bReferenced later.
		for (ZEL_UINT32 uRef = sRange.uStart; uRef < sRange.uEnd; uRef++) {
			psCPState->abReferenced[uRef] = ZEL_TRUE;
		}
		if (psCPState->abDynRange[sRange.uStart] && bStatic) {
			// One past the highest fixed dword read through the range: a read of dword 9 gives 10.
			// MakeDynRangeArrays copies at least this much of each buffer.
			const ZEL_UINT32 uReach = uOffset + 1U;
			if (uReach > psCPState->auDynRangeReach[sRange.uStart]) {
				psCPState->auDynRangeReach[sRange.uStart] = uReach;
			}
		}
		// Loads that can give an explicit-range buffer a span are noted here, so that
		// CheckBaseConstBudget sets aside its two base words.
		if (sRange.uEnd == sRange.uStart + 1U && IsExplicitRangeBuffer(sRange.uStart)) {
			CONST_BUFFER_DESC_INFO sDesc;
			GetConstBufferDesc(psState, sRange.uStart, &sDesc);
			if (uDeclared != ZOR_UNDEF || (bStatic && sDesc.uBufferKind == 0)) {
				psScan->abExplicitSpan[sRange.uStart - ZOR_EXPLICIT_RANGE_FIRST_BUFFER] = ZEL_TRUE;
			}
		}
	}
	ListItr_Finish(&sItr);
	// A description counts even if no load reads its buffer, because ComputeExplicitSpans widens
	// the span for it in the same way.
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uBuffer, &sDesc);
		if (sDesc.bExplicitBaseRange) {
			psScan->abExplicitSpan[sDesc.uBaseRangeBuffer] = ZEL_TRUE;
		}
	}
}

// FALSE just when the program uses no private scratch area and TV2_NEVERSPILL is set. The budget
// check and step 6 both ask this function, so what is counted is what is added.
static ZEL_BOOL NeedsScratchConstants(const ZOR_STATE *psState)
{
	return (psState->uPrivateScratchAreaSizeInDwords != 0 || psState->uPrivateScratchPrefixInDwords != 0 ||
	        (psState->uCompilerFlags2 & TV2_NEVERSPILL) == 0)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Ranges are filed under their first buffer, so one that holds uBuffer must start at or below it.
static ZEL_BOOL IsInDynRange(const CP_STATE *psCPState, ZEL_UINT32 uBuffer)
{
	for (ZEL_UINT32 uFirst = 0; uFirst <= uBuffer; uFirst++) {
		if (psCPState->abDynRange[uFirst] && psCPState->asDynRange[uFirst].uEnd > uBuffer) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// The memory fetches need the base address of every buffer they read: when
// those constants cannot all be had, the caller's budget is too small.
static void CheckBaseConstBudget(ZOR_STATE *psState, const CP_STATE *psCPState, const LOAD_SCAN *psScan)
{
	ZEL_UINT64 uScratch = 0;
	if (NeedsScratchConstants(psState)) {
		// Constants that exist already are part of uConstSharedRegCount, so just the missing ones
		// are added.
		uScratch += psState->apsTempBaseConst[0] == nullptr ? 1U : 0U;
		uScratch += psState->apsTempBaseConst[1] == nullptr ? 1U : 0U;
		uScratch += psState->psScratchSizeConst == nullptr ? 1U : 0U;
	}
	const ZEL_UINT64 uRangeCheck = (psState->uCompilerFlags & TV_CONSTBUFFER_RANGE_CHECK) != 0 ? 1U : 0U;
	ZEL_UINT64 uBases = 0;
	for (ZEL_UINT32 uFirst = 0; uFirst < TV_CONSTBUFFERID_COUNT; uFirst++) {
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uFirst, &sDesc);
		if (psCPState->abDynRange[uFirst] && !sDesc.bExplicitBaseRange) {
			// Mirrors the arrays of MakeDynRangeArrays, and the two must change together. Four
			// buffers need 8 base words; with range checking a zero entry and the sizes join them,
			// giving (4 + 1) * 2 + 5 = 15 registers.
			const ZEL_UINT64 uCount = psCPState->asDynRange[uFirst].uEnd - uFirst;
			uBases += (uCount + uRangeCheck) * 2U + (uRangeCheck != 0 ? uCount + 1U : 0U);
		}
	}
	if ((psState->uCompilerFlags2 & TV2_NEVER_SPILL_CONSTANT_BUFFERS) == 0) {
		for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
			CONST_BUFFER_DESC_INFO sDesc;
			GetConstBufferDesc(psState, uBuffer, &sDesc);
			// Skipped here are buffers counted elsewhere or in no need of a pair: explicit-range
			// buffers follow below, run-time ranges were counted above, and an explicit base range
			// takes its address from another buffer.
			if (!psCPState->abReferenced[uBuffer] || IsExplicitRangeBuffer(uBuffer) || sDesc.bExplicitBaseRange ||
			    IsInDynRange(psCPState, uBuffer)) {
				continue;
			}
			const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
			uBases += psBuffer->apsBaseConst[0] == nullptr ? 1U : 0U;
			uBases += psBuffer->apsBaseConst[1] == nullptr ? 1U : 0U;
			if (IsConstBufferRangeChecked(psState, uBuffer) && sDesc.uSizeInDwords == ZOR_UNDEF &&
			    psBuffer->sBufferRangeConstList.psHead == nullptr) {
				uBases++;
			}
		}
	}
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		uBases += psScan->abExplicitSpan[uExplicit] ? 2U : 0U;
	}
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// Without any base address to place there is no error here, even if the scratch constants
	// alone pass the limit.
	if (uBases != 0 && psConstCalc->uConstSharedRegCount + uScratch + uBases > psConstCalc->uInRegisterConstantLimit) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too few in-register constants for the constant-buffer base addresses.");
	}
}

/*
 * Rewriting loads as reads of in-register constants.
 */

typedef struct CP_TARGET_TAG {
	// FALSE for a lone temporary, whose number is then in uRegOrArrayIdx.
	ZEL_BOOL bArray;
	ZEL_UINT32 uRegOrArrayIdx;
	// The dword that element 0 of the array holds.
	ZEL_UINT32 uFirstDword;
	// With a literal 0 after the values: its element, which out-of-range
	// indices read; else ZOR_UNDEF.
	ZEL_UINT32 uZeroElement;
} CP_TARGET;

// Replaces one load by a move from the register or array element that now holds its dword, and
// queues the move for PropagateMoves. A record may come here once; callers skip those with
// bRewritten set.
static void RewriteLoadToRegister(ZOR_STATE *psState, CP_STATE *psCPState, CP_LOAD *psRecord,
                                  const CP_TARGET *psTarget)
{
	INST *psLoad = psRecord->psInst;
	ZOR_ASSERT(!psRecord->bRewritten);
	psRecord->bRewritten = ZEL_TRUE;
	// The group's count falls whichever way the load was served, so PromoteWithinBudget does not
	// spend a register on a group that a range has already covered.
	if (psRecord->psGroup != nullptr) {
		ZOR_ASSERT(psRecord->psGroup->uNumLoads > 0);
		psRecord->psGroup->uNumLoads--;
	}
	CODEBLOCK *psBlock = psLoad->psBlock;
	const LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
	const ARG *psDynOff = &psLoad->asArg[LOADCONST_DYNAMIC_OFFSET_ARGINDEX];
	ARG sSrc;
	if (psTarget->bArray) {
		ZOR_ASSERT(psLoad->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uType == ZOR_REGTYPE_IMMEDIATE);
		ZOR_ASSERT(psParams->eFormat == TALVERN_CONST_FORMAT_F32);
		const ZEL_UINT32 uDword = psLoad->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uNumber;
		ZOR_ASSERT(uDword >= psTarget->uFirstDword);
		// Dword 20 of an array that begins with dword 16 is element 4.
		const ZEL_UINT32 uElement = uDword - psTarget->uFirstDword;
		ARG sElement;
		InitArrayArg(psState, psTarget->uRegOrArrayIdx, uElement, &sElement);
		if (psDynOff->uType == ZOR_REGTYPE_IMMEDIATE && psDynOff->uNumber == 0) {
			sSrc = sElement;
		} else {
			// The array is indexed in whole elements, so the byte stride has to divide evenly: 16
			// bytes become 4 elements.
			ZOR_ASSERT_TEXT((psParams->uRelativeStrideInBytes % LONG_SIZE) == 0,
			                "(uRelativeStrideInBytes % LONG_SIZE) == 0");
			ZOR_ASSERT_TEXT(psRecord->psRange != NULL, "psRange != NULL");
			sSrc = MakeNewTempArg(psState);
			INST *psIdxLoad = EmitIndexedArrayLoadStore(psState, psBlock, psLoad, psLoad, &sSrc, &sElement, psDynOff,
			                                            psParams->uRelativeStrideInBytes / LONG_SIZE, ZEL_TRUE);
			if (psTarget->uZeroElement != ZOR_UNDEF) {
				// Like the checked fetch, an index past the values reads 0: the
				// scaled index is bounded by the literal 0 after them.
				ARG sBounded = MakeNewTempArg(psState);
				// The bound is relative to the load's own element. With the zero at element 8 and
				// the load at element 2, the index is held to 6, and 2 + 6 reads the zero. As the
				// minimum is unsigned, a negative index ends there too.
				ARG sBound = MakeImmediateArg(psState, psTarget->uZeroElement - uElement);
				EmitInst2Src(psState, psBlock, psLoad, psIdxLoad, IUMIN32, &sBounded, &psIdxLoad->asArg[1], &sBound);
				SetSrcFromArg(psState, psIdxLoad, 1, &sBounded);
			}
		}
	} else {
		ZEL_UINT32 uDynOffValue;
		// A single register has nothing to index, so the dynamic offset must already be folded
		// away, as ClassifyLoad does for immediate ones.
		ZOR_ASSERT(IsImmediateSrc(psState, psDynOff, &uDynOffValue));
		ZOR_ASSERT(uDynOffValue == 0);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psTarget->uRegOrArrayIdx, &sSrc);
	}
	INST *psMove = EmitInst1Src(psState, psBlock, psLoad, psLoad, IMOV, nullptr, &sSrc);
	MoveDest(psState, psMove, 0, psLoad, 0);
	AppendPtr(psState, &psCPState->apsMoves, &psCPState->uNumMoves, &psCPState->uMovesAlloc, psMove);
	RemoveAndFreeInst(psState, psLoad);
	// The record outlives its instruction, since the range and group lists still link it;
	// bRewritten keeps them from using the pointer.
	psRecord->psInst = nullptr;
}

// A load can be in a range and in a group at once, so those already rewritten through their group
// are passed over.
static void RewriteRangeLoads(ZOR_STATE *psState, CP_STATE *psCPState, CP_RANGE *psRange, const CP_TARGET *psTarget)
{
	psRange->bCandidate = ZEL_FALSE;
	for (CP_LOAD *psRecord = psRange->psLoadHead; psRecord != nullptr; psRecord = psRecord->psRangeNext) {
		if (!psRecord->bRewritten) {
			RewriteLoadToRegister(psState, psCPState, psRecord, psTarget);
		}
	}
}

// Skips loads that were rewritten through their range.
static void RewriteLoadGroup(ZOR_STATE *psState, CP_STATE *psCPState, CP_GROUP *psGroup, const CP_TARGET *psTarget)
{
	psGroup->bCandidate = ZEL_FALSE;
	for (CP_LOAD *psRecord = psGroup->psLoadHead; psRecord != nullptr; psRecord = psRecord->psGroupNext) {
		if (!psRecord->bRewritten) {
			RewriteLoadToRegister(psState, psCPState, psRecord, psTarget);
		}
	}
}

// Handles the moves collected since the last call and then empties the list, so that no move is
// handed over twice.
static void PropagateMoves(ZOR_STATE *psState, CP_STATE *psCPState)
{
	for (ZEL_UINT32 uMove = 0; uMove < psCPState->uNumMoves; uMove++) {
		INST *psMove = psCPState->apsMoves[uMove];
		PropagateFMOVWithModifier(psState, psMove->psBlock, psMove, nullptr);
	}
	psCPState->uNumMoves = 0;
}

/*
 * Classification of the loads (step 3).
 */

static CP_LOAD *NewLoadRecord(ZOR_STATE *psState, CP_STATE *psCPState, INST *psLoad)
{
	// apsLoads owns the record; the range and group lists merely link it, so FreeCPState frees it
	// once through this array.
	CP_LOAD *psRecord = ZorAllocType<CP_LOAD>(psState);
	std::memset(psRecord, 0, sizeof(*psRecord));
	psRecord->psInst = psLoad;
	AppendPtr(psState, &psCPState->apsLoads, &psCPState->uNumLoads, &psCPState->uLoadsAlloc, psRecord);
	return psRecord;
}

// Appends a load to a range's or group's list, linked through psNextField.
static void AppendLoadRecord(CP_LOAD **ppsHead, CP_LOAD **ppsTail, CP_LOAD *CP_LOAD::*psNextField, CP_LOAD *psRecord)
{
	// Appending at the tail keeps the loads of a list in instruction-list order.
	if (*ppsTail != nullptr) {
		(*ppsTail)->*psNextField = psRecord;
	} else {
		*ppsHead = psRecord;
	}
	*ppsTail = psRecord;
}

static void AddToRange(CP_RANGE *psRange, CP_LOAD *psRecord)
{
	psRecord->psRange = psRange;
	AppendLoadRecord(&psRange->psLoadHead, &psRange->psLoadTail, &CP_LOAD::psRangeNext, psRecord);
	// Unlike a group's count this one is not lowered when loads are rewritten, so it stays the
	// weight by which the ranges were sorted.
	psRange->uNumLoads++;
}

// One record per pair of first buffer and declared range. A new one copies its bounds from the
// first buffer's declaration, starts as a candidate and is entered in both the map and the array;
// the array owns it.
static CP_RANGE *GetOrAddRange(ZOR_STATE *psState, CP_STATE *psCPState, const TALVERN_CONST_RANGE *psBuffers,
                               ZEL_UINT32 uRangeIdx, const INST *psLoad)
{
	const ZEL_UINT64 uKey = MakeKey(psBuffers->uStart, uRangeIdx);
	CP_RANGE *psRange = static_cast<CP_RANGE *>(KeyedGet(psCPState->psRangeMap, uKey));
	const ZEL_UINT32 eFormat = psLoad->u.psLoadConst->eFormat;
	const ZEL_BOOL bNoRemap = IsConstRangeNoRemap(psState, psBuffers->uStart, uRangeIdx);
	if (psRange != nullptr) {
		// The loads of a range share one array, so they have to agree on its format.
		ZOR_ASSERT_TEXT(psRange->eFormat == eFormat, "psRange->eFormat == psLoadInst->u.psLoadConst->eFormat");
		ZOR_ASSERT_TEXT(psRange->bNoRemap == bNoRemap, "psRange->bNoRemap == bRangeNoRemap");
		return psRange;
	}
	ZOR_ASSERT_TEXT(eFormat == TALVERN_CONST_FORMAT_F32, "psRange->eFormat == TALVERN_CONST_FORMAT_F32");
	psRange = ZorAllocType<CP_RANGE>(psState);
	std::memset(psRange, 0, sizeof(*psRange));
	const TALVERN_CONST_RANGE *psDeclared = &psState->asConstantBuffer[psBuffers->uStart].asRanges[uRangeIdx];
	psRange->uBufferStart = psBuffers->uStart;
	psRange->uBufferEnd = psBuffers->uEnd;
	psRange->uRangeIdx = uRangeIdx;
	psRange->eFormat = eFormat;
	psRange->uRangeStart = psDeclared->uStart;
	// Inclusive, unlike the declared end: a range [16, 32) has start 16, last 31 and size 16.
	psRange->uRangeLast = psDeclared->uEnd - 1U;
	psRange->uSize = psDeclared->uEnd - psDeclared->uStart;
	psRange->bNoRemap = bNoRemap;
	// The count before the append is the record's own position, which CompareRemapOrder uses to
	// break ties.
	psRange->uSeq = psCPState->uNumRanges;
	psRange->bCandidate = ZEL_TRUE;
	CP_KEYED sElem = {uKey, psRange};
	TreeMapSet(psState, psCPState->psRangeMap, &sElem);
	AppendPtr(psState, &psCPState->apsRanges, &psCPState->uNumRanges, &psCPState->uRangesAlloc, psRange);
	return psRange;
}

// A group collects the loads of one fixed dword, so that a single register can serve them all.
static void AddToGroup(ZOR_STATE *psState, CP_STATE *psCPState, CP_LOAD *psRecord, ZEL_UINT32 uBuffer,
                       ZEL_UINT32 uOffset)
{
	const ZEL_UINT64 uKey = MakeKey(uBuffer, uOffset);
	CP_GROUP *psGroup = static_cast<CP_GROUP *>(KeyedGet(psCPState->psGroupMap, uKey));
	if (psGroup == nullptr) {
		psGroup = ZorAllocType<CP_GROUP>(psState);
		std::memset(psGroup, 0, sizeof(*psGroup));
		psGroup->uBuffer = uBuffer;
		psGroup->uOffset = uOffset;
		psGroup->bCandidate = ZEL_TRUE;
		CP_KEYED sElem = {uKey, psGroup};
		TreeMapSet(psState, psCPState->psGroupMap, &sElem);
	}
	psRecord->psGroup = psGroup;
	AppendLoadRecord(&psGroup->psLoadHead, &psGroup->psLoadTail, &CP_LOAD::psGroupNext, psRecord);
	psGroup->uNumLoads++;
}

static void ClassifyLoad(ZOR_STATE *psState, CP_STATE *psCPState, INST *psLoad)
{
	// Step 3.1: an immediate dynamic offset joins the static one.
	ZEL_BOOL bStatic;
	const ZEL_UINT32 uOffset = GetFoldedOffset(psState, psLoad, &bStatic);
	if (bStatic) {
		// The dynamic operand becomes the immediate 0, the form that RewriteLoadToRegister and the
		// offset lookups rely on for a fixed load.
		SetSrc(psState, psLoad, LOADCONST_STATIC_OFFSET_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, uOffset);
		SetSrc(psState, psLoad, LOADCONST_DYNAMIC_OFFSET_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, 0);
	}
	TALVERN_CONST_RANGE sBuffers;
	ZEL_UINT32 uBuffer;
	GetLoadBufferRange(psState, psCPState, psLoad, &sBuffers, &uBuffer);
	// Marks the whole range when the buffer is chosen at run time, since any of its buffers may be
	// read.
	for (ZEL_UINT32 uRef = sBuffers.uStart; uRef < sBuffers.uEnd; uRef++) {
		psState->asConstantBuffer[uRef].bReferenced = ZEL_TRUE;
	}

	// Step 3.3: the declared range holding the dword the load reads.
	CP_RANGE *psRange = nullptr;
	const ZEL_UINT32 uDeclared = CPFindDeclaredRange(psCPState, sBuffers.uStart, uOffset);
	if (uDeclared != ZOR_UNDEF) {
		// Recorded for a run-time buffer range as well: such a range is not promoted, but the
		// memory fetch uses it to size or copy the data.
		psRange = GetOrAddRange(psState, psCPState, &sBuffers, uDeclared, psLoad);
		TreeMapSetUInt(psState, psCPState->psInstRangeMap, psLoad->uGlobalId, psRange);
	} else if (!bStatic) {
		// A run-time offset outside the declared ranges has no known extent, so it cannot be held
		// in an array and needs no record.
		return;
	}

	// Step 3.4: load records of single buffers of kind 0.
	CONST_BUFFER_DESC_INFO sDesc;
	GetConstBufferDesc(psState, sBuffers.uStart, &sDesc);
	// Loads that leave here have no record, so the budget loop cannot take them and they stay for
	// the memory step.
	if (sBuffers.uEnd != sBuffers.uStart + 1U || sDesc.uBufferKind != 0) {
		return;
	}
	CP_LOAD *psRecord = NewLoadRecord(psState, psCPState, psLoad);
	if (!bStatic) {
		// A run-time offset may touch any dword of the range, so just the whole range can serve
		// this load. psRange is set here, because a load without a fixed offset and without a
		// range has already returned.
		AddToRange(psRange, psRecord);
		psRange->bHasDynamicLoads = ZEL_TRUE;
		return;
	}
	// These loads join no group, so their dwords are not promoted one at a time apart from the
	// range.
	if (psRange != nullptr && psRange->bNoRemap) {
		AddToRange(psRange, psRecord);
		return;
	}
	// A fixed load in an ordinary range is linked in both places, and whichever is promoted first
	// serves it.
	AddToGroup(psState, psCPState, psRecord, sBuffers.uStart, uOffset);
	if (psRange != nullptr) {
		AddToRange(psRange, psRecord);
	}
}

/*
 * Candidate orders.
 */

static int CompareRemapOrder(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const CP_RANGE *psA = *static_cast<CP_RANGE *const *>(pvA);
	const CP_RANGE *psB = *static_cast<CP_RANGE *const *>(pvB);
	// The operands are swapped so that the range with the most loads comes first; equal counts
	// keep the order of creation.
	const ZEL_INT32 iOrder = CompareUInt32(psB->uNumLoads, psA->uNumLoads);
	return iOrder != 0 ? iOrder : CompareUInt32(psA->uSeq, psB->uSeq);
}

static int CompareLoadOrder(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const CP_GROUP *psA = *static_cast<CP_GROUP *const *>(pvA);
	const CP_GROUP *psB = *static_cast<CP_GROUP *const *>(pvB);
	// Most loads first, then by buffer and dword. Groups differ in at least one of the two, so the
	// order is fully determined.
	ZEL_INT32 iOrder = CompareUInt32(psB->uNumLoads, psA->uNumLoads);
	if (iOrder == 0) {
		iOrder = CompareUInt32(psA->uBuffer, psB->uBuffer);
	}
	return iOrder != 0 ? iOrder : CompareUInt32(psA->uOffset, psB->uOffset);
}

static void ListGroups(ZOR_STATE *psState, CP_STATE *psCPState)
{
	ZEL_UINT32 uCount = 0;
	TREE_ITERATOR sIter;
	// Counted first so that the array is allocated at its exact length, which FreeCPState uses to
	// free it.
	for (TreeMapFirst(psCPState->psGroupMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		uCount++;
	}
	psCPState->uNumGroups = uCount;
	if (uCount == 0) {
		return;
	}
	psCPState->apsGroups = ZorAllocArray<CP_GROUP *>(psState, uCount);
	ZEL_UINT32 uIdx = 0;
	for (TreeMapFirst(psCPState->psGroupMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		psCPState->apsGroups[uIdx++] = static_cast<CP_GROUP *>(
		    static_cast<CP_KEYED *>(TreeNodeElement(sIter.psCurrent))->pvValue);
	}
	// The order is fixed here, before any rewriting; later falls in a group's count do not move
	// it.
	HeapSortWithContext(psCPState->apsGroups, psCPState->apsGroups + uCount - 1U, sizeof(CP_GROUP *),
	                    CompareLoadOrder, nullptr);
}

/*
 * Driver-loaded constants that the memory fetches need (steps 6 to 10).
 */

static void MakeDynRangeArrays(ZOR_STATE *psState, CP_STATE *psCPState, const TALVERN_CONST_RANGE *psRange)
{
	const ZEL_UINT32 uStart = psRange->uStart;
	const ZEL_UINT32 uCount = psRange->uEnd - uStart;
	const ZEL_BOOL bRangeCheck = (psState->uCompilerFlags & TV_CONSTBUFFER_RANGE_CHECK) != 0 ? ZEL_TRUE : ZEL_FALSE;
	CONST_BUFFER_DESC_INFO sDesc;
	GetConstBufferDesc(psState, uStart, &sDesc);
	// Buffers with explicit base ranges need no arrays, as their addresses are fetched from
	// another buffer.
	if (!sDesc.bExplicitBaseRange) {
		// For three buffers with range checking, elements 0 to 5 hold the base pairs, 6 and 7 the
		// zero entry, and the size array holds three sizes and a zero. The clamp in
		// EmitConstLoadFromMemory counts on this layout.
		const ZEL_UINT32 uEntries = uCount + (bRangeCheck ? 1U : 0U);
		EXPLICIT_CONST_ARRAY *psBases =
		    AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_LITERAL, ZOR_UNDEF, uEntries * 2U);
		const ZEL_UINT32 uBaseReg = psState->apsVecArrayReg[psBases->uRegArrayIdx]->uBaseReg;
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
			ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uStart + uIdx];
			ZOR_ASSERT(!psBuffer->bExplicitConst);
			ZOR_ASSERT(psBuffer->apsBaseConst[0] == NULL && psBuffer->apsBaseConst[1] == NULL);
			for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
				// Element 2 * uIdx + uWord keeps the two words of a buffer together, so
				// neighbouring buffers are 2 apart, the stride that GetConstArrayStride measures.
				AddArrayInRegisterConstant(psState, uWord * 32U, INREGISTER_CONST_FORMAT_BUFFER_BASE, uStart + uIdx,
				                           uBaseReg + 2U * uIdx + uWord, psBases, &psBuffer->apsBaseConst[uWord]);
			}
		}
		if (bRangeCheck) {
			// The entry an out-of-range index is clamped to: base 0.
			for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
				AddArrayInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DRIVER_CONSTS_BUFFER,
				                           uBaseReg + 2U * uCount + uWord, psBases, nullptr);
			}
			EXPLICIT_CONST_ARRAY *psSizes =
			    AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_SCRATCH_BASE, ZOR_UNDEF, uCount + 1U);
			const ZEL_UINT32 uSizeReg = psState->apsVecArrayReg[psSizes->uRegArrayIdx]->uBaseReg;
			for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
				DRIVER_CONST *psSize;
				AddArrayInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE, uStart + uIdx,
				                           uSizeReg + uIdx, psSizes, &psSize);
				// Entered in the buffer's list, so a later request for size constant 0 finds this
				// array element and adds no other.
				AddBufferRangeNode(psState, uStart + uIdx, psSize);
			}
			AddArrayInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DRIVER_CONSTS_BUFFER,
			                           uSizeReg + uCount, psSizes, nullptr);
		}
	}
	if (IsConstBufferInRegisters(psState, uStart)) {
		// Every buffer of the range is laid out alike, so that one offset
		// reads the same dword whichever buffer the index picks.
		ZEL_UINT32 uReach = psCPState->auDynRangeReach[uStart];
		// The reach is the larger of the fixed reads and the declared ends over all the buffers. A
		// fixed read of dword 9 and a range ending at 16 give 16, so dwords 0 to 15 of each buffer
		// are copied.
		for (ZEL_UINT32 uBuffer = uStart; uBuffer < psRange->uEnd; uBuffer++) {
			const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
			for (ZEL_UINT32 uDeclared = 0; uDeclared < psBuffer->uNumRanges; uDeclared++) {
				if (psBuffer->asRanges[uDeclared].uEnd > uReach) {
					uReach = psBuffer->asRanges[uDeclared].uEnd;
				}
			}
		}
		for (ZEL_UINT32 uBuffer = uStart; uBuffer < psRange->uEnd; uBuffer++) {
			AddConstBufferLoadedRange(psState, psCPState, uBuffer, 0, TALVERN_CONST_FORMAT_F32, uReach);
		}
	}
}

// Gives referenced buffers their two base words, plus a size constant where a range-checked
// buffer's size is unknown. It runs after MakeDynRangeArrays, so buffers placed in arrays already
// have their words and get no second pair.
static void MakeBufferBaseConsts(ZOR_STATE *psState, const CP_STATE *psCPState)
{
	// With this flag LowerConstLoadToMemory reports an error instead of fetching, so the addresses
	// would have no reader.
	if ((psState->uCompilerFlags2 & TV2_NEVER_SPILL_CONSTANT_BUFFERS) != 0) {
		return;
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uBuffer, &sDesc);
		if (!psBuffer->bReferenced || IsExplicitRangeBuffer(uBuffer) || psBuffer->bBaseAddressInMemory ||
		    sDesc.bExplicitBaseRange) {
			continue;
		}
		if (psBuffer->apsBaseConst[0] == nullptr) {
			AddConstBufferBaseConst(psState, uBuffer, 0, &psBuffer->apsBaseConst[0]);
			AddConstBufferBaseConst(psState, uBuffer, 32, &psBuffer->apsBaseConst[1]);
		} else {
			ZOR_ASSERT_TEXT(psBuffer->bExplicitConst || psCPState->bDynamicallyIndexedConstantBuffers,
			                "psConstBuf->bExplicitConst || sCPState.bDynamicallyIndexedConstantBuffers");
		}
		if (IsConstBufferRangeChecked(psState, uBuffer) && sDesc.uSizeInDwords == ZOR_UNDEF) {
			ZEL_BOOL bRet = FindBufferRangeConst(psState, uBuffer, 0, nullptr);
			ZOR_ASSERT(bRet);
		}
	}
}

// Both ends are inclusive. A lower end of ZOR_UNDEF marks an empty span, so the first call always
// sets it.
static void WidenSpan(ZOR_EXPLICIT_CONST_BUFFER *psExplicit, ZEL_UINT32 uFirst, ZEL_UINT32 uLast)
{
	if (psExplicit->uMinOffset == ZOR_UNDEF || uFirst < psExplicit->uMinOffset) {
		psExplicit->uMinOffset = uFirst;
	}
	if (uLast > psExplicit->uMaxOffset) {
		psExplicit->uMaxOffset = uLast;
	}
}

static ZEL_BOOL HasSpan(const ZOR_EXPLICIT_CONST_BUFFER *psExplicit)
{
	return psExplicit->uMinOffset != ZOR_UNDEF && psExplicit->uMaxOffset >= psExplicit->uMinOffset ? ZEL_TRUE
	                                                                                               : ZEL_FALSE;
}

// Finds for each explicit-range buffer the span of dwords from the lowest to the highest that a
// load or a description needs. A buffer with a span also gets its base pair now, in case
// PlaceExplicitConstants has to leave it in memory; RemoveUnusedBufferConsts drops the pair if
// nothing reads it.
static void ComputeExplicitSpans(ZOR_STATE *psState, const CP_STATE *psCPState)
{
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		psExplicit->uMinOffset = ZOR_UNDEF;
		psExplicit->uMaxOffset = 0;
	}
	for (ZEL_UINT32 uRange = 0; uRange < psCPState->uNumRanges; uRange++) {
		const CP_RANGE *psRange = psCPState->apsRanges[uRange];
		if (psRange->uBufferEnd <= ZOR_EXPLICIT_RANGE_FIRST_BUFFER ||
		    psRange->uBufferStart > ZOR_EXPLICIT_RANGE_LAST_BUFFER) {
			continue;
		}
		ZOR_ASSERT_TEXT(psRange->uBufferStart + 1U == psRange->uBufferEnd,
		                "(psRange->sBufferRange.uRangeStart + 1) == psRange->sBufferRange.uRangeEnd");
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit =
		    &psState->asExplicitConstBuffer[psRange->uBufferStart - ZOR_EXPLICIT_RANGE_FIRST_BUFFER];
		// A run-time offset can reach any dword of the range, so the whole range joins the span.
		if (psRange->bHasDynamicLoads) {
			WidenSpan(psExplicit, psRange->uRangeStart, psRange->uRangeLast);
			continue;
		}
		// With fixed offsets alone, the span grows by just the dwords that are read, not by the
		// whole declaration.
		for (const CP_LOAD *psRecord = psRange->psLoadHead; psRecord != nullptr; psRecord = psRecord->psRangeNext) {
			const ARG *psOffset = &psRecord->psInst->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX];
			ZOR_ASSERT(psOffset->uType == ZOR_REGTYPE_IMMEDIATE);
			WidenSpan(psExplicit, psOffset->uNumber, psOffset->uNumber);
		}
	}
	// Groups add the fixed loads that lie in no declared range. Those also linked to a range were
	// counted above, and widening twice changes nothing.
	for (ZEL_UINT32 uGroup = 0; uGroup < psCPState->uNumGroups; uGroup++) {
		const CP_GROUP *psGroup = psCPState->apsGroups[uGroup];
		if (IsExplicitRangeBuffer(psGroup->uBuffer)) {
			WidenSpan(&psState->asExplicitConstBuffer[psGroup->uBuffer - ZOR_EXPLICIT_RANGE_FIRST_BUFFER],
			          psGroup->uOffset, psGroup->uOffset);
		}
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uBuffer, &sDesc);
		if (!sDesc.bExplicitBaseRange) {
			continue;
		}
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[sDesc.uBaseRangeBuffer];
		// The address is two dwords, so its second one belongs to the span too.
		WidenSpan(psExplicit, sDesc.uBaseAddressOffset, sDesc.uBaseAddressOffset + 1U);
		if (sDesc.uSizeOffset != ZOR_UNDEF) {
			WidenSpan(psExplicit, sDesc.uSizeOffset, sDesc.uSizeOffset);
		}
	}
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		if (!HasSpan(&psState->asExplicitConstBuffer[uExplicit])) {
			continue;
		}
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit];
		for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
			ZOR_ASSERT_TEXT(psBuffer->apsBaseConst[uWord] == NULL, "psCB->apsBaseConst[uReg] == NULL");
			AddConstBufferBaseConst(psState, ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit, uWord * 32U,
			                        &psBuffer->apsBaseConst[uWord]);
		}
	}
}

// The buffers whose descriptions keep their base addresses in explicit-range buffer uExplicit.
static ZEL_BOOL PointsAtExplicit(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uExplicit,
                                 CONST_BUFFER_DESC_INFO *psDesc)
{
	// psDesc is filled whatever the answer is. A buffer that no load references does not count,
	// even if its description names this one.
	GetConstBufferDesc(psState, uBuffer, psDesc);
	return (psDesc->bExplicitBaseRange && psDesc->uBaseRangeBuffer == uExplicit &&
	        psState->asConstantBuffer[uBuffer].bReferenced)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Places the whole span of an explicit-range buffer in one register array, or leaves all of it in
// memory when the registers do not suffice. In the first case its loads are rewritten, and the
// buffers whose descriptions name it get their base and size constants from the array.
static void PlaceExplicitConstants(ZOR_STATE *psState, CP_STATE *psCPState, ZEL_UINT32 uExplicit)
{
	ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
	const ZEL_UINT32 uBufferNum = ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit;
	// A span from dword 4 to dword 11 takes 8 registers, including dwords in between that nothing
	// reads.
	const ZEL_UINT32 uCount = psExplicit->uMaxOffset - psExplicit->uMinOffset + 1U;
	if (!CheckSharedRegsAvailable(psState, uCount, nullptr)) {
		// Read from memory through the buffer's two base constants.
		for (ZEL_UINT32 uRange = 0; uRange < psCPState->uNumRanges; uRange++) {
			// Clearing the flag keeps the budget loop from promoting parts of the buffer, so its
			// loads stay for the memory step.
			if (psCPState->apsRanges[uRange]->uBufferStart == uBufferNum) {
				psCPState->apsRanges[uRange]->bCandidate = ZEL_FALSE;
			}
		}
		for (ZEL_UINT32 uGroup = 0; uGroup < psCPState->uNumGroups; uGroup++) {
			if (psCPState->apsGroups[uGroup]->uBuffer == uBufferNum) {
				psCPState->apsGroups[uGroup]->bCandidate = ZEL_FALSE;
			}
		}
		for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
			CONST_BUFFER_DESC_INFO sDesc;
			if (PointsAtExplicit(psState, uBuffer, uExplicit, &sDesc)) {
				psState->asConstantBuffer[uBuffer].bExplicitConst = ZEL_TRUE;
				// Makes EmitConstLoadFromMemory fetch the address first, through
				// LoadExplicitBaseAddress.
				psState->asConstantBuffer[uBuffer].bBaseAddressInMemory = ZEL_TRUE;
			}
		}
		// The span is emptied because no array holds it, and the base pair is marked as needed.
		psExplicit->uMinOffset = ZOR_UNDEF;
		psExplicit->uMaxOffset = 0;
		psExplicit->bNeedsBaseConsts = ZEL_TRUE;
		return;
	}

	psExplicit->uRegArrayIdx =
	    AddVecArrayReg(psState, ARRAY_TYPE_EXPLICIT_SECATTR, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uCount);
	DRIVER_CONST **apsConsts = ZorAllocArray<DRIVER_CONST *>(psState, uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		AddInRegisterConstant(psState, psExplicit->uMinOffset + uIdx, INREGISTER_CONST_FORMAT_EXPLICIT, uBufferNum,
		                      ZOR_UNDEF, psExplicit->uRegArrayIdx, uIdx, &apsConsts[uIdx], nullptr);
		AppendToListFixItrs(&psExplicit->sConstList, &apsConsts[uIdx]->sExplicitEntry);
	}
	// Element 0 holds the lowest dword of the span. There is no zero element, so run-time indices
	// into this array are not clamped.
	CP_TARGET sTarget = {ZEL_TRUE, psExplicit->uRegArrayIdx, psExplicit->uMinOffset, ZOR_UNDEF};
	for (ZEL_UINT32 uRange = 0; uRange < psCPState->uNumRanges; uRange++) {
		CP_RANGE *psRange = psCPState->apsRanges[uRange];
		if (psRange->uBufferStart == uBufferNum) {
			RewriteRangeLoads(psState, psCPState, psRange, &sTarget);
		}
	}
	// Reaches the loads outside declared ranges; the others were rewritten in the loop above and
	// are skipped.
	for (ZEL_UINT32 uGroup = 0; uGroup < psCPState->uNumGroups; uGroup++) {
		CP_GROUP *psGroup = psCPState->apsGroups[uGroup];
		if (psGroup->uBuffer == uBufferNum) {
			RewriteLoadGroup(psState, psCPState, psGroup, &sTarget);
		}
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		CONST_BUFFER_DESC_INFO sDesc;
		if (!PointsAtExplicit(psState, uBuffer, uExplicit, &sDesc)) {
			continue;
		}
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		psBuffer->bExplicitConst = ZEL_TRUE;
		// Entries are counted from the start of the span: with a span from 4 and an address at 6,
		// the pair is entries 2 and 3. ComputeExplicitSpans widened the span by these dwords, so
		// the entries exist.
		psBuffer->apsBaseConst[0] = apsConsts[sDesc.uBaseAddressOffset - psExplicit->uMinOffset];
		psBuffer->apsBaseConst[1] = apsConsts[sDesc.uBaseAddressOffset + 1U - psExplicit->uMinOffset];
		if (sDesc.uSizeOffset != ZOR_UNDEF) {
			ZOR_ASSERT_TEXT(psBuffer->psExplicitConstRange == NULL, "psOutCB->psExplicitConstRange == NULL");
			psBuffer->psExplicitConstRange = apsConsts[sDesc.uSizeOffset - psExplicit->uMinOffset];
		}
	}
	// Frees just the array of pointers; the constants live on in their lists.
	ZorFree(psState, &apsConsts, ZorArraySize(psState, uCount, sizeof(DRIVER_CONST *)));
}

/*
 * The budget loop (step 13).
 */

static void PromoteRange(ZOR_STATE *psState, CP_STATE *psCPState, CP_RANGE *psRange, ZEL_UINT32 uLength)
{
	ZOR_ASSERT(psRange->uBufferStart + 1U == psRange->uBufferEnd);
	const ZEL_UINT32 uBuffer = psRange->uBufferStart;
	// The array is made at its full length first; the loop then fills it element by element from
	// the base register on, in the order of the dwords.
	EXPLICIT_CONST_ARRAY *psNode = AddExplicitConstArray(psState, psRange->eFormat, uBuffer, uLength);
	const ZEL_UINT32 uBaseReg = psState->apsVecArrayReg[psNode->uRegArrayIdx]->uBaseReg;
	const ZEL_UINT32 eFormat = GetInRegisterConstFormat(psState, psRange->eFormat);
	ZEL_UINT32 uUsed = 0;
	for (ZEL_UINT32 uDword = psRange->uRangeStart; uDword <= psRange->uRangeLast; uDword++, uUsed++) {
		ZEL_UINT32 uValue;
		// A dword whose value is known at compile time is stored as a literal. GetStaticConstValue
		// counts in fours: dword 10 is constant 2, component 2.
		if (eFormat == INREGISTER_CONST_FORMAT_BUFFER_WORD && uBuffer == psState->sConstCalcProg.uUndefConstsBuffer &&
		    GetStaticConstValue(psState, uDword / 4U, uDword % 4U, &uValue)) {
			AddArrayInRegisterConstant(psState, uValue, INREGISTER_CONST_FORMAT_LITERAL, uBuffer, uBaseReg + uUsed,
			                           psNode, nullptr);
		} else {
			AddArrayInRegisterConstant(psState, uDword, eFormat, uBuffer, uBaseReg + uUsed, psNode, nullptr);
		}
	}
	CP_TARGET sTarget = {ZEL_TRUE, psNode->uRegArrayIdx, psRange->uRangeStart, ZOR_UNDEF};
	// RangeLength adds one register to the values just when a zero is wanted, so a remaining slot
	// means exactly that.
	if (uUsed < uLength) {
		AddArrayInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DRIVER_CONSTS_BUFFER,
		                           uBaseReg + uUsed, psNode, nullptr);
		// With 8 values the zero is element 8, and uUsed goes on to 9 to match uLength.
		sTarget.uZeroElement = uUsed++;
	}
	ZOR_ASSERT_TEXT(uLength == uUsed, "uArrayLength == uUsedSACount");
	RewriteRangeLoads(psState, psCPState, psRange, &sTarget);
}

static void PromoteGroup(ZOR_STATE *psState, CP_STATE *psCPState, CP_GROUP *psGroup)
{
	// The loads of a group read the same dword of the same buffer and so share a declared range:
	// promoting that range rewrites all of them or none. With uNumLoads above zero, as the caller
	// checks, the first record still has its instruction.
	const INST *psHead = psGroup->psLoadHead->psInst;
	ZOR_ASSERT_TEXT(psHead->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uType == ZOR_REGTYPE_IMMEDIATE,
	                "psInst->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uType == ZOR_REGTYPE_IMMEDIATE");
	ZEL_UINT32 uBufferSrcValue;
	ZOR_ASSERT_TEXT(IsImmediateSrc(psState, &psHead->asArg[LOADCONST_BUFFER_ARGINDEX], &uBufferSrcValue),
	                "IsImmediateSrc(psState, psBuffer, &uBufferSrcValue)");
	ZEL_UINT32 uRegNum;
	// One register for the dword; the format comes from the first load.
	AddInRegisterConstant(psState, psGroup->uOffset, GetInRegisterConstFormat(psState, psHead->u.psLoadConst->eFormat),
	                      psGroup->uBuffer, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, nullptr, &uRegNum);
	CP_TARGET sTarget = {ZEL_FALSE, uRegNum, 0, ZOR_UNDEF};
	RewriteLoadGroup(psState, psCPState, psGroup, &sTarget);
}

// The registers a range takes: with range checking, an indexed range gets a
// literal 0 after its values for out-of-range reads.
static ZEL_UINT32 RangeLength(ZOR_STATE *psState, const CP_RANGE *psRange)
{
	// Sixteen values with a run-time offset and range checking take 17 registers, otherwise 16.
	// The budget loop and PromoteRange have to use the same length.
	const ZEL_BOOL bZero = psRange->bHasDynamicLoads && IsConstBufferRangeChecked(psState, psRange->uBufferStart);
	return psRange->uSize + (bZero ? 1U : 0U);
}

// Spends the remaining registers greedily. Each turn compares the first range that still fits with
// the first group that still has loads and takes the one with more loads, the range on a tie. The
// registers a range costs are not weighed: 6 loads for 16 registers go before 5 loads for one.
static void PromoteWithinBudget(ZOR_STATE *psState, CP_STATE *psCPState, CP_RANGE **apsRemap, ZEL_UINT32 uNumRemap)
{
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// Guards the subtraction, which would wrap if more registers were in use than the limit
	// allows.
	ZEL_UINT32 uAvail = psConstCalc->uInRegisterConstantLimit > psConstCalc->uConstSharedRegCount
	                        ? psConstCalc->uInRegisterConstantLimit - psConstCalc->uConstSharedRegCount
	                        : 0U;
	ZEL_UINT32 uNextRange = 0;
	ZEL_UINT32 uNextGroup = 0;
	while (uAvail > 0) {
		CP_RANGE *psRange = nullptr;
		while (uNextRange < uNumRemap && psRange == nullptr) {
			CP_RANGE *psCand = apsRemap[uNextRange];
			if (!psCand->bCandidate) {
				uNextRange++;
			} else if (RangeLength(psState, psCand) > uAvail) {
				// Dropped for good, since uAvail never grows again. The group of a single dword
				// from this range may still be promoted.
				psCand->bCandidate = ZEL_FALSE;
				uNextRange++;
			} else {
				psRange = psCand;
			}
		}
		CP_GROUP *psGroup = nullptr;
		while (uNextGroup < psCPState->uNumGroups && psGroup == nullptr) {
			CP_GROUP *psCand = psCPState->apsGroups[uNextGroup];
			// A group whose loads were all served by a range has a count of zero and is passed
			// over.
			if (psCand->bCandidate && psCand->uNumLoads > 0) {
				psGroup = psCand;
			} else {
				uNextGroup++;
			}
		}
		if (psRange == nullptr && psGroup == nullptr) {
			break;
		}
		if (psRange != nullptr && (psGroup == nullptr || psRange->uNumLoads >= psGroup->uNumLoads)) {
			const ZEL_UINT32 uLength = RangeLength(psState, psRange);
			PromoteRange(psState, psCPState, psRange, uLength);
			// Must equal the number of constants PromoteRange added, as the count is kept here and
			// not read again.
			uAvail -= uLength;
			uNextRange++;
		} else {
			PromoteGroup(psState, psCPState, psGroup);
			uAvail--;
			uNextGroup++;
		}
	}
}

/*
 * Clean-up (steps 18 to 20).
 */

static ZEL_BOOL IsArrayRead(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx)
{
	// An array without a chain, or with no channel used, has no reader.
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_REGARRAY, uArrayIdx);
	return (psChain != nullptr && UseDefGetUsedChanMask(psState, psChain) != 0) ? ZEL_TRUE : ZEL_FALSE;
}

// Removes an array together with its constants when nothing reads it. The constants go first, then
// the array register, then the list node, which is still needed until the others are gone.
static void RemoveArrayIfUnread(ZOR_STATE *psState, EXPLICIT_CONST_ARRAY *psNode)
{
	if (IsArrayRead(psState, psNode->uRegArrayIdx)) {
		return;
	}
	const ZEL_UINT32 uArrayIdx = psNode->uRegArrayIdx;
	while (psNode->sConstList.psHead != nullptr) {
		// Dropping the constant's result unlinks it from the array.
		RemoveInRegisterConstant(psState, ZOR_CONTAINING_RECORD(psNode->sConstList.psHead, DRIVER_CONST, sArrayEntry));
	}
	FreeVecArrayReg(psState, uArrayIdx);
	RemoveFromListFixItrs(&psState->sConstCalcProg.sExplicitConstArrayList, &psNode->sListEntry);
	ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(EXPLICIT_CONST_ARRAY)));
}

// The base-address (and size) arrays of run-time buffer indices that every
// fetch ended up not needing.
static void RemoveUnreadBaseArrays(ZOR_STATE *psState, const CP_STATE *psCPState)
{
	for (ZEL_UINT32 uFirst = 0; uFirst < TV_CONSTBUFFERID_COUNT; uFirst++) {
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uFirst, &sDesc);
		const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uFirst];
		// Skips buffers that begin no run-time range and those for which MakeDynRangeArrays made
		// no arrays.
		if (!psCPState->abDynRange[uFirst] || sDesc.bExplicitBaseRange || psBuffer->bExplicitConst) {
			continue;
		}
		const DRIVER_CONST *psFirstBase = psBuffer->apsBaseConst[0];
		ZOR_ASSERT_TEXT(psFirstBase != NULL && psFirstBase->psArray != NULL, "psSH != NULL");
		EXPLICIT_CONST_ARRAY *psSizes = nullptr;
		for (const ZOR_LIST_ENTRY *psEntry = psBuffer->sBufferRangeConstList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			// A buffer may have several size constants; the one that belongs to an array leads to
			// the size array of the range.
			if (BUFFER_RANGE_CONST_FROM_ENTRY(psEntry)->psConst->psArray != nullptr) {
				psSizes = BUFFER_RANGE_CONST_FROM_ENTRY(psEntry)->psConst->psArray;
			}
		}
		// Bases and sizes are judged separately, as one array may be read while the other is not.
		RemoveArrayIfUnread(psState, psFirstBase->psArray);
		if (psSizes != nullptr) {
			RemoveArrayIfUnread(psState, psSizes);
		}
	}
}

// Drops base and size constants that ended up without a reader. It has to run after the last load
// is lowered, since until then a fetch could still need them.
static void RemoveUnusedBufferConsts(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
			DRIVER_CONST *psConst = psBuffer->apsBaseConst[uWord];
			if (psConst != nullptr && RemoveUnusedInRegisterConstant(psState, psConst)) {
				// Cleared so that the removed constant is not used again, and so that the test
				// below sees the pair as gone.
				psBuffer->apsBaseConst[uWord] = nullptr;
			}
		}
		// An explicit-range buffer that only an unread buffer's description
		// names is never fetched: it has no base pair to keep together.
		if (uBuffer >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER && uBuffer <= ZOR_EXPLICIT_RANGE_LAST_BUFFER &&
		    psBuffer->apsBaseConst[0] == nullptr && psBuffer->apsBaseConst[1] == nullptr) {
			psState->asExplicitConstBuffer[uBuffer - ZOR_EXPLICIT_RANGE_FIRST_BUFFER].bNeedsBaseConsts = ZEL_FALSE;
		}
		ZOR_LIST_ENTRY *psNext;
		for (ZOR_LIST_ENTRY *psEntry = psBuffer->sBufferRangeConstList.psHead; psEntry != nullptr; psEntry = psNext) {
			// Read before the removal, which takes the current node out of the list.
			psNext = psEntry->psNext;
			// Removing the constant drops its node from the list.
			RemoveUnusedInRegisterConstant(psState, BUFFER_RANGE_CONST_FROM_ENTRY(psEntry)->psConst);
		}
	}
}

// Releases the records and lookup structures of the pass. The constants and arrays that were added
// belong to psState and stay.
static void FreeCPState(ZOR_STATE *psState, CP_STATE *psCPState)
{
	for (ZEL_UINT32 uLoad = 0; uLoad < psCPState->uNumLoads; uLoad++) {
		ZorFree(psState, &psCPState->apsLoads[uLoad], static_cast<ZEL_UINT32>(sizeof(CP_LOAD)));
	}
	ZorFreeArray(psState, &psCPState->apsLoads, psCPState->uLoadsAlloc);
	for (ZEL_UINT32 uRange = 0; uRange < psCPState->uNumRanges; uRange++) {
		ZorFree(psState, &psCPState->apsRanges[uRange], static_cast<ZEL_UINT32>(sizeof(CP_RANGE)));
	}
	ZorFreeArray(psState, &psCPState->apsRanges, psCPState->uRangesAlloc);
	TREE_ITERATOR sIter;
	// Groups are freed by walking their map, which must therefore be destroyed after this loop.
	for (TreeMapFirst(psCPState->psGroupMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		CP_GROUP *psGroup = static_cast<CP_GROUP *>(static_cast<CP_KEYED *>(TreeNodeElement(sIter.psCurrent))->pvValue);
		ZorFree(psState, &psGroup, static_cast<ZEL_UINT32>(sizeof(CP_GROUP)));
	}
	ZorFreeArray(psState, &psCPState->apsGroups, psCPState->uNumGroups);
	TreeMapDestroy(psState, psCPState->psGroupMap);
	TreeMapDestroy(psState, psCPState->psRangeMap);
	TreeMapDestroy(psState, psCPState->psInstRangeMap);
	ZorFreeArray(psState, &psCPState->apsMoves, psCPState->uMovesAlloc);
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		// uNumRanges is the count BuildDeclaredPieces used, so the sizes match.
		FreePieces(psState, &psCPState->asDeclared[uBuffer], psState->asConstantBuffer[uBuffer].uNumRanges);
		if (psCPState->apsLoadedPieces[uBuffer] != nullptr) {
			TreeMapDestroy(psState, psCPState->apsLoadedPieces[uBuffer]);
		}
	}
	ZorFreeArray(psState, &psCPState->asDeclared, TV_CONSTBUFFERID_COUNT);
}

/*
 * The pass.
 */

void PromoteConstantBufferLoads(ZOR_STATE *psState)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// The map is created below, so the pass expects that there is none yet.
	ZOR_ASSERT_TEXT(psConstCalc->psInRegisterConstSharedRegister == NULL,
	                "psState->sConstCalcProg.psInRegisterConstSharedRegister == NULL");

	CP_STATE sCPState;
	std::memset(&sCPState, 0, sizeof(sCPState));
	sCPState.asDeclared = ZorAllocArray<CP_PIECES>(psState, TV_CONSTBUFFERID_COUNT);
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		sCPState.asDeclared[uBuffer] = CP_PIECES{};
	}

	// Everything the caller gave is checked before anything changes.
	CheckConstBufferArrayRanges(psState);
	// Comes before BuildDeclaredPieces, because it rejects declared ranges that do not start below
	// their end.
	CheckConstBufferDescs(psState);
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		BuildDeclaredPieces(psState, &psState->asConstantBuffer[uBuffer], &sCPState.asDeclared[uBuffer]);
	}
	LOAD_SCAN sScan;
	std::memset(&sScan, 0, sizeof(sScan));
	ScanLoads(psState, &sCPState, &sScan);
	// Must come before the first constant is added: it reckons from the current register count and
	// from which base constants are still missing.
	CheckBaseConstBudget(psState, &sCPState, &sScan);

	// Step 1: the map from temporaries to the constants they hold.
	psConstCalc->psInRegisterConstSharedRegister = TreeMapCreateUInt(psState);
	for (ZOR_LIST_ENTRY *psEntry = psConstCalc->sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (psConst->psResult == nullptr) {
			continue;
		}
		// A constant's result is tied to an input or an output register; the input one is
		// preferred when both exist.
		const FIXED_REG *psFixedReg =
		    psConst->psResult->psInFixedReg != nullptr ? psConst->psResult->psInFixedReg : psConst->psResult->psOutFixedReg;
		if (psFixedReg->uVRegType == ZOR_REGTYPE_TEMP) {
			ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
			TreeMapSetUInt(psState, psConstCalc->psInRegisterConstSharedRegister, psFixedReg->auVRegNum[0], psConst);
		}
	}
	// No array and no need for base words yet; PlaceExplicitConstants sets one or the other.
	for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
		sExplicit.uRegArrayIdx = ZOR_UNDEF;
		sExplicit.bNeedsBaseConsts = ZEL_FALSE;
	}

	// Step 3: classification, in instruction-list order.
	sCPState.psInstRangeMap = TreeMapCreateUInt(psState);
	sCPState.psRangeMap = TreeMapCreate(psState, sizeof(CP_KEYED), CompareKeyed, nullptr);
	sCPState.psGroupMap = TreeMapCreate(psState, sizeof(CP_KEYED), CompareKeyed, nullptr);
	LIST_ITERATOR sItr;
	for (ListItr_Init(&psState->asOpcodeInstList[ILOADCONST], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		ClassifyLoad(psState, &sCPState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
	}
	ListItr_Finish(&sItr);

	// Steps 4 and 5: the candidate lists, largest first.
	CP_RANGE **apsRemap = sCPState.uNumRanges != 0 ? ZorAllocArray<CP_RANGE *>(psState, sCPState.uNumRanges) : nullptr;
	ZEL_UINT32 uNumRemap = 0;
	for (ZEL_UINT32 uRange = 0; uRange < sCPState.uNumRanges; uRange++) {
		CP_RANGE *psRange = sCPState.apsRanges[uRange];
		// A range of buffers chosen at run time can only be fetched.
		const ZEL_BOOL bSingleBuffer = psRange->uBufferEnd == psRange->uBufferStart + 1U ? ZEL_TRUE : ZEL_FALSE;
		// A range with fixed loads alone and without bNoRemap is left to its groups, which spend
		// registers just on the dwords that are read.
		if ((psRange->bNoRemap || psRange->bHasDynamicLoads) && bSingleBuffer) {
			apsRemap[uNumRemap++] = psRange;
		} else {
			psRange->bCandidate = ZEL_FALSE;
		}
	}
	for (ZEL_UINT32 uFirst = 0; uFirst < TV_CONSTBUFFERID_COUNT; uFirst++) {
		for (ZEL_UINT32 uBuffer = uFirst; sCPState.abDynRange[uFirst] && uBuffer < sCPState.asDynRange[uFirst].uEnd;
		     uBuffer++) {
			psState->asConstantBuffer[uBuffer].bReferenced = ZEL_TRUE;
		}
	}
	// Also covers the case of no ranges at all, where apsRemap is null.
	if (uNumRemap > 1) {
		HeapSortWithContext(apsRemap, apsRemap + uNumRemap - 1U, sizeof(CP_RANGE *), CompareRemapOrder, nullptr);
	}
	// Needs the finished group map and has to precede ComputeExplicitSpans, which reads the sorted
	// list.
	ListGroups(psState, &sCPState);

	// Step 6: the scratch area's constants.
	if (NeedsScratchConstants(psState)) {
		EnsureScratchConstants(psState);
	}
	// Steps 7 to 10: what the memory fetches and the explicit-range buffers need.
	for (ZEL_UINT32 uFirst = 0; uFirst < TV_CONSTBUFFERID_COUNT; uFirst++) {
		if (sCPState.abDynRange[uFirst]) {
			MakeDynRangeArrays(psState, &sCPState, &sCPState.asDynRange[uFirst]);
		}
	}
	// Run after the arrays, so that buffers in a run-time range already have their base words, and
	// before the budget loop, so that promoted values cannot take the registers the fetches need.
	MakeBufferBaseConsts(psState, &sCPState);
	ComputeExplicitSpans(psState, &sCPState);
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		if (HasSpan(&psState->asExplicitConstBuffer[uExplicit])) {
			PlaceExplicitConstants(psState, &sCPState, uExplicit);
		}
	}
	// Step 11.
	PropagateMoves(psState, &sCPState);
	// Step 12: a third size word of range-checked buffers of unknown size.
	if ((psState->uCompilerFlags & TV_CONSTBUFFER_RANGE_CHECK) != 0) {
		for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
			if (psState->asConstantBuffer[uBuffer].bReferenced && IsConstBufferRangeChecked(psState, uBuffer) &&
			    GetConstBufferSizeInDwords(psState, uBuffer) == ZOR_UNDEF) {
				// The result is not tested: when no register is left, the word is not added and
				// the pass goes on.
				FindBufferRangeConst(psState, uBuffer, 2, nullptr);
			}
		}
	}
	// Step 13.
	PromoteWithinBudget(psState, &sCPState, apsRemap, uNumRemap);
	ZorFreeArray(psState, &apsRemap, sCPState.uNumRanges);

	// Step 14: the rest is fetched from memory, in instruction-list order.
	for (ListItr_Init(&psState->asOpcodeInstList[ILOADCONST], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent != nullptr) {
			// The call frees the load on which the iterator stands, so this loop must not touch
			// that load afterwards.
			LowerConstLoadToMemory(psState, &sCPState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
		}
	}
	ListItr_Finish(&sItr);

	// Steps 15 to 20.
	PropagateMoves(psState, &sCPState);
	// Whether an array is read can be told just now, when the fetches exist and the moves have
	// been propagated.
	RemoveUnreadBaseArrays(psState, &sCPState);
	// Runs after the arrays are gone and looks at the constants that remain one by one.
	RemoveUnusedBufferConsts(psState);
	FreeCPState(psState, &sCPState);
}
