/*
 * Stores each edge in a row of its larger vertex, which answers edge tests, and in the neighbour
 * lists of both ends, which are walked. IntfGraphCreate picks bit rows or hashed rows by the
 * vertex count. IntfGraphSetBit changes either form, and its result tells adding and merging
 * whether the lists must change too. Each list entry records where its twin stands, so appending
 * and removing entries must keep both ends in step. Removing a vertex changes degrees alone, so
 * that restoring it can walk the same lists.
 */
#include "data/intfgraph.h"

#include <cstddef>
#include <cstring>

#include "base/pool_alloc.h"
#include "data/bit_utils.h"

#define INTF_ROW_FIRST_SLOTS 4U

// Fibonacci hashing of the smaller vertex: decided by vertex numbers only.
static ZEL_UINT32 RowHome(ZEL_UINT32 uLow, ZEL_UINT32 uSlots)
{
	// The mask needs uSlots to be a power of two. The 64-bit product may wrap, and its bits from
	// 32 upward pick the slot: with 4 slots, keys 1 and 4 both get slot 1, and key 2 gets slot 2.
	return static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(uLow) * 0x9E3779B97F4A7C15ULL) >> 32) & (uSlots - 1U);
}

// The key's slot in the row, or the empty slot where it would go.
static ZEL_UINT32 RowFind(const INTF_VERTEX *psHigh, ZEL_UINT32 uLow)
{
	// The row must be allocated, as 0 slots give no usable mask. The probe wraps round at the end
	// and stops because RowReserve keeps at least one slot empty.
	const ZEL_UINT32 uMask = psHigh->uLowerSlots - 1U;
	ZEL_UINT32 uSlot = RowHome(uLow, psHigh->uLowerSlots);
	while (psHigh->auLowerKeys[uSlot] != uLow && psHigh->auLowerKeys[uSlot] != INTF_EDGE_EMPTY_KEY) {
		uSlot = (uSlot + 1U) & uMask;
	}
	return uSlot;
}

static ZEL_BOOL RowHas(const INTF_VERTEX *psHigh, ZEL_UINT32 uLow)
{
	if (psHigh->auLowerKeys == nullptr) {
		return ZEL_FALSE;
	}
	return psHigh->auLowerKeys[RowFind(psHigh, uLow)] == uLow ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_UINT32 RowBytes(ZOR_STATE *psState, ZEL_UINT32 uSlots)
{
	return ZorArraySize(psState, uSlots, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
}

// Room for one more key, at most three quarters of the slots used.
static void RowReserve(ZOR_STATE *psState, INTF_VERTEX *psHigh)
{
	// The division rounds down, and the final 1 makes up for it. A third key needs 3 * 4 / 3 + 1 =
	// 5 slots, so a row of 4 holding two keys grows to 8; a row of 8 takes five keys before it
	// grows.
	const ZEL_UINT64 uNeed = (static_cast<ZEL_UINT64>(psHigh->uLowerCount) + 1U) * 4U / 3U + 1U;
	if (uNeed <= psHigh->uLowerSlots) {
		return;
	}
	// Keeps the doubling below from wrapping to 0, since 2^31 is the largest power of two in 32
	// bits.
	ZOR_ASSERT(uNeed <= 0x80000000ULL);
	const ZEL_UINT32 uOldSlots = psHigh->uLowerSlots;
	ZEL_UINT32 *auOld = psHigh->auLowerKeys;
	// Powers of two from 4: most vertices have a few smaller neighbours.
	ZEL_UINT32 uSlots = uOldSlots == 0 ? INTF_ROW_FIRST_SLOTS : uOldSlots;
	while (uSlots < uNeed) {
		uSlots *= 2U;
	}
	psHigh->uLowerSlots = uSlots;
	psHigh->auLowerKeys = ZorAllocArray<ZEL_UINT32>(psState, psHigh->uLowerSlots);
	std::memset(psHigh->auLowerKeys, 0xFF, RowBytes(psState, psHigh->uLowerSlots));
	// A key's home depends on the slot count, so keys are placed afresh and not copied slot by
	// slot.
	for (ZEL_UINT32 uSlot = 0; uSlot < uOldSlots; uSlot++) {
		if (auOld[uSlot] != INTF_EDGE_EMPTY_KEY) {
			psHigh->auLowerKeys[RowFind(psHigh, auOld[uSlot])] = auOld[uSlot];
		}
	}
	if (auOld != nullptr) {
		ZorFree(psState, &auOld, RowBytes(psState, uOldSlots));
	}
}

// Empties a slot and moves later keys of its probe run back, so that every
// key stays reachable from its home slot without markers of deleted keys.
static void RowRemoveAt(INTF_VERTEX *psHigh, ZEL_UINT32 uHole)
{
	const ZEL_UINT32 uMask = psHigh->uLowerSlots - 1U;
	ZEL_UINT32 *auKeys = psHigh->auLowerKeys;
	ZEL_UINT32 uSlot = uHole;
	for (;;) {
		uSlot = (uSlot + 1U) & uMask;
		const ZEL_UINT32 uKey = auKeys[uSlot];
		if (uKey == INTF_EDGE_EMPTY_KEY) {
			break;
		}
		const ZEL_UINT32 uHome = RowHome(uKey, psHigh->uLowerSlots);
		// The key moves into the hole unless its home lies after the hole on
		// the way round to its slot.
		if (((uSlot - uHome) & uMask) >= ((uSlot - uHole) & uMask)) {
			// With 4 slots, keys 1 and 4 in slots 1 and 2 both have home 1. Taking out key 1 moves
			// key 4 to slot 1, as its distances 1 and 1 pass the test, and slot 2 becomes the
			// hole. Key 2 in slot 2 would stay, its distance from home being 0.
			auKeys[uHole] = uKey;
			uHole = uSlot;
		}
	}
	auKeys[uHole] = INTF_EDGE_EMPTY_KEY;
	psHigh->uLowerCount--;
}

static ZEL_UINT32 RowChange(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uHigh, ZEL_UINT32 uLow, ZEL_BOOL bSet)
{
	INTF_VERTEX *psHigh = &psGraph->asVertices[uHigh];
	if (RowHas(psHigh, uLow) == (bSet ? ZEL_TRUE : ZEL_FALSE)) {
		return 0;
	}
	if (!bSet) {
		RowRemoveAt(psHigh, RowFind(psHigh, uLow));
		psGraph->uEdgeCount--;
		return 1;
	}
	// Must come before RowFind: growing gives the keys new slots, and the first key needs a row to
	// exist.
	RowReserve(psState, psHigh);
	psHigh->auLowerKeys[RowFind(psHigh, uLow)] = uLow;
	psHigh->uLowerCount++;
	psGraph->uEdgeCount++;
	return 1;
}

INTF_GRAPH *IntfGraphCreate(ZOR_STATE *psState, ZEL_UINT32 uNumVertices)
{
	INTF_GRAPH *psGraph = ZorAllocType<INTF_GRAPH>(psState);
	psGraph->uNumVertices = 0;
	psGraph->asVertices = nullptr;
	// 2048 vertices still use bits, 2049 use hashed rows. Later calls read bSparse to know which
	// member of the row union is in use.
	psGraph->bSparse = uNumVertices > INTF_GRAPH_DENSE_MAX_VERTICES ? ZEL_TRUE : ZEL_FALSE;
	psGraph->uEdgeCount = 0;
	psGraph->asVertices = ZorAllocArray<INTF_VERTEX>(psState, uNumVertices);
	for (ZEL_UINT32 uVertex = 0; uVertex < uNumVertices; uVertex++) {
		INTF_VERTEX *psVertex = &psGraph->asVertices[uVertex];
		psVertex->sAdjacent = ADJACENCY_LIST{nullptr, 0, 0};
		psVertex->puTwinPos = nullptr;
		psVertex->puLowerBits = nullptr;
		psVertex->uLowerSlots = 0;
		psVertex->uLowerCount = 0;
		psVertex->uDegree = 1;
	}
	psGraph->uNumVertices = uNumVertices;
	return psGraph;
}

// Changes the edge test data only; callers keep the neighbour lists and degrees in step.
ZEL_UINT32 IntfGraphSetBit(ZOR_STATE *psState, INTF_VERTEX **pasVertices, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2,
                           ZEL_BOOL bSet)
{
	// A vertex's own bit would lie past the end of its row.
	ZOR_ASSERT(uVertex1 != uVertex2);
	ZEL_UINT32 uHigh = uVertex1 > uVertex2 ? uVertex1 : uVertex2;
	ZEL_UINT32 uLow = uVertex1 > uVertex2 ? uVertex2 : uVertex1;
	// The vertex array is always a graph's own field, so the graph is found from it.
	INTF_GRAPH *psGraph =
	    reinterpret_cast<INTF_GRAPH *>(reinterpret_cast<char *>(pasVertices) - offsetof(INTF_GRAPH, asVertices));
	if (psGraph->bSparse) {
		return RowChange(psState, psGraph, uHigh, uLow, bSet);
	}
	INTF_VERTEX *psHigh = &(*pasVertices)[uHigh];
	if (psHigh->puLowerBits == nullptr) {
		if (!bSet) {
			return 0;
		}
		// uHigh bits are enough, since uLow is smaller: the edge between 7 and 40 is bit 7 in a
		// row of 40 bits.
		psHigh->puLowerBits = ZorAllocBitArray(psState, uHigh);
	}
	ZEL_BOOL bOld = GetBit(psHigh->puLowerBits, uLow);
	ZEL_BOOL bNew = bSet ? ZEL_TRUE : ZEL_FALSE;
	if (bOld == bNew) {
		return 0;
	}
	SetBit(psHigh->puLowerBits, uLow, bNew);
	return 1;
}

ZEL_BOOL IntfGraphIsEdge(const INTF_GRAPH *psGraph, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2)
{
	// A vertex counts as its own neighbour here, though no such edge is stored. This comes before
	// the range check, so it holds for numbers out of range too.
	if (uVertex1 == uVertex2) {
		return ZEL_TRUE;
	}
	ZEL_UINT32 uHigh = uVertex1 > uVertex2 ? uVertex1 : uVertex2;
	ZEL_UINT32 uLow = uVertex1 > uVertex2 ? uVertex2 : uVertex1;
	if (uHigh >= psGraph->uNumVertices) {
		return ZEL_FALSE;
	}
	if (psGraph->bSparse) {
		return RowHas(&psGraph->asVertices[uHigh], uLow);
	}
	const ZEL_UINT32 *puRow = psGraph->asVertices[uHigh].puLowerBits;
	if (puRow == nullptr) {
		return ZEL_FALSE;
	}
	return GetBit(puRow, uLow);
}

static void AppendNeighbour(ZOR_STATE *psState, INTF_VERTEX *psVertex, ZEL_UINT32 uNeighbour, ZEL_UINT32 uTwinPos)
{
	const ZEL_UINT32 uOldAllocated = psVertex->sAdjacent.uAllocated;
	AdjacencyList_Append(psState, &psVertex->sAdjacent, uNeighbour);
	if (psVertex->sAdjacent.uAllocated != uOldAllocated) {
		ZorResizeArray(psState, &psVertex->puTwinPos, uOldAllocated, psVertex->sAdjacent.uAllocated, 0);
	}
	psVertex->puTwinPos[psVertex->sAdjacent.uCount - 1U] = uTwinPos;
}

static void FreeNeighbours(ZOR_STATE *psState, INTF_VERTEX *psVertex)
{
	// Goes first, because its length is read from the list that is freed next.
	ZorFreeArray(psState, &psVertex->puTwinPos, psVertex->sAdjacent.uAllocated);
	AdjacencyList_Free(psState, &psVertex->sAdjacent);
}

void IntfGraphAddEdge(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2)
{
	ZOR_ASSERT(uVertex1 < psGraph->uNumVertices);
	ZOR_ASSERT(uVertex2 < psGraph->uNumVertices);
	if (uVertex1 == uVertex2) {
		return;
	}
	// An edge already present must not enter the lists a second time.
	if (!IntfGraphSetBit(psState, &psGraph->asVertices, uVertex1, uVertex2, ZEL_TRUE)) {
		return;
	}
	INTF_VERTEX *psVertex1 = &psGraph->asVertices[uVertex1];
	INTF_VERTEX *psVertex2 = &psGraph->asVertices[uVertex2];
	// Degrees count present neighbours only, so a removed end changes neither;
	// restoring it later counts the edge.
	if (psVertex1->uDegree > 0 && psVertex2->uDegree > 0) {
		psVertex1->uDegree++;
		psVertex2->uDegree++;
	}
	// Each new entry lands at its list's old count, so both counts are read before either append.
	// With 2 and 5 neighbours the entries go to positions 2 and 5, and store 5 and 2 as their
	// twins.
	const ZEL_UINT32 uPos1 = psVertex1->sAdjacent.uCount;
	const ZEL_UINT32 uPos2 = psVertex2->sAdjacent.uCount;
	AppendNeighbour(psState, psVertex1, uVertex2, uPos2);
	AppendNeighbour(psState, psVertex2, uVertex1, uPos1);
}

// Takes entry uPos out of the vertex's lists as AdjacencyList_RemoveAt does,
// telling the moved entry's twin where it went.
static void RemoveNeighbourAt(ZOR_STATE *psState, INTF_GRAPH *psGraph, INTF_VERTEX *psVertex, ZEL_UINT32 uPos)
{
	const ZEL_UINT32 uLast = psVertex->sAdjacent.uCount - 1U;
	if (uLast == 0) {
		FreeNeighbours(psState, psVertex);
		return;
	}
	if (uPos != uLast) {
		INTF_VERTEX *psMoved = &psGraph->asVertices[psVertex->sAdjacent.auValues[uLast]];
		// The last entry is about to fill the gap at uPos, so its twin must point there, or a
		// later merge would take out the wrong entry.
		psMoved->puTwinPos[psVertex->puTwinPos[uLast]] = uPos;
		psVertex->puTwinPos[uPos] = psVertex->puTwinPos[uLast];
	}
	AdjacencyList_RemoveAt(psState, &psVertex->sAdjacent, uPos);
}

// The rows and lists stay as they are. A vertex with three present neighbours goes from degree 4
// to 1 and is then set to 0, while each of the three loses one.
void IntfGraphRemoveVertex(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uNumVertices);
	INTF_VERTEX *psVertex = &psGraph->asVertices[uVertex];
	ZOR_ASSERT(psVertex->uDegree > 0);
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(&psVertex->sAdjacent, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		INTF_VERTEX *psOtherVertex = &psGraph->asVertices[AdjacencyList_IterCurrent(&sIter)];
		if (psOtherVertex->uDegree == 0) {
			continue;
		}
		psVertex->uDegree--;
		ZOR_ASSERT(psVertex->uDegree > 0);
		psOtherVertex->uDegree--;
		ZOR_ASSERT(psOtherVertex->uDegree > 0);
	}
	ZOR_ASSERT(psVertex->uDegree == 1);
	psVertex->uDegree = 0;
}

void IntfGraphRestoreVertex(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uNumVertices);
	INTF_VERTEX *psVertex = &psGraph->asVertices[uVertex];
	ZOR_ASSERT(psVertex->uDegree == 0);
	psVertex->uDegree = 1;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(&psVertex->sAdjacent, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		INTF_VERTEX *psOtherVertex = &psGraph->asVertices[AdjacencyList_IterCurrent(&sIter)];
		// A neighbour still removed is not counted now; its own restoration will add 1 to both, so
		// vertices can come back in any order.
		if (psOtherVertex->uDegree == 0) {
			continue;
		}
		psVertex->uDegree++;
		psOtherVertex->uDegree++;
	}
}

void IntfGraphMergeVertices(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uDest, ZEL_UINT32 uSrc)
{
	ZOR_ASSERT(uDest < psGraph->uNumVertices);
	ZOR_ASSERT(uSrc < psGraph->uNumVertices);
	// Merging a vertex into itself would only strip its edges.
	ZOR_ASSERT(uDest != uSrc);
	INTF_VERTEX *psVertex1 = &psGraph->asVertices[uDest];
	INTF_VERTEX *psVertex2 = &psGraph->asVertices[uSrc];
	ZOR_ASSERT(psVertex1->uDegree > 0);
	ZOR_ASSERT(psVertex2->uDegree > 0);
	INTF_VERTEX *psSrc = psVertex2;

	// Only other vertices' lists change below (the twin positions of the
	// source's entries do not), so the source's lists can be walked.
	for (ZEL_UINT32 uEntry = 0; uEntry < psSrc->sAdjacent.uCount; uEntry++) {
		ZEL_UINT32 uValue = psSrc->sAdjacent.auValues[uEntry];
		ZOR_ASSERT_TEXT(uValue != uSrc, "uValue");
		// Does nothing when uValue is uDest itself or already its neighbour. Otherwise it appends
		// to uValue's list, which leaves the twin position used below valid.
		IntfGraphAddEdge(psState, psGraph, uDest, uValue);
		if (IntfGraphSetBit(psState, &psGraph->asVertices, uSrc, uValue, ZEL_FALSE)) {
			INTF_VERTEX *psOther = &psGraph->asVertices[uValue];
			if (psOther->uDegree > 0) {
				psSrc->uDegree--;
				psOther->uDegree--;
			}
			const ZEL_UINT32 uTwin = psSrc->puTwinPos[uEntry];
			ZOR_ASSERT(uTwin < psOther->sAdjacent.uCount && psOther->sAdjacent.auValues[uTwin] == uSrc);
			RemoveNeighbourAt(psState, psGraph, psOther, uTwin);
		}
	}
	// Waits until the walk is over, since the loop reads both arrays.
	FreeNeighbours(psState, psSrc);
	ZOR_ASSERT(psSrc->uDegree == 1);
}

void IntfGraphDestroy(ZOR_STATE *psState, INTF_GRAPH *psGraph)
{
	for (ZEL_UINT32 uVertex = 0; uVertex < psGraph->uNumVertices; uVertex++) {
		INTF_VERTEX *psVertex = &psGraph->asVertices[uVertex];
		FreeNeighbours(psState, psVertex);
		// Both row pointers share storage, so this test covers either form.
		if (psVertex->puLowerBits == nullptr) {
			continue;
		}
		if (psGraph->bSparse) {
			ZorFree(psState, &psVertex->auLowerKeys, RowBytes(psState, psVertex->uLowerSlots));
		} else {
			ZorFree(psState, &psVertex->puLowerBits, ZorBitArraySize(uVertex));
		}
	}
	ZorFree(psState, &psGraph->asVertices,
	        ZorArraySize(psState, psGraph->uNumVertices, static_cast<ZEL_UINT32>(sizeof(INTF_VERTEX))));
	ZorFree(psState, &psGraph, static_cast<ZEL_UINT32>(sizeof(INTF_GRAPH)));
}
