/*
 * Keeps a binary min-heap in an array, the children of position p being 2p + 1 and 2p + 2,
 * together with the reverse map from element to position. Place writes both, so they stay each
 * other's inverse while the two sifts move elements. Setting or removing an element looks up its
 * position in that map and repairs the heap from there. Keys are stored by element number, so
 * sifting never moves them.
 */
#include "data/index_heap.h"

#include <cstring>

#include "base/pool_alloc.h"

void IndexHeap_Init(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uCapacity)
{
	const ZEL_UINT32 uSlots = uCapacity == 0 ? 1 : uCapacity;
	psHeap->auHeap = ZorAllocArray<ZEL_UINT32>(psState, uSlots);
	psHeap->auPos = ZorAllocArray<ZEL_UINT32>(psState, uSlots);
	psHeap->auKey = ZorAllocArray<ZEL_UINT64>(psState, uSlots);
	std::memset(psHeap->auPos, 0xFF, static_cast<size_t>(uSlots) * sizeof(ZEL_UINT32));
	psHeap->uCount = 0;
	psHeap->uCapacity = uCapacity;
}

void IndexHeap_Free(ZOR_STATE *psState, INDEX_HEAP *psHeap)
{
	// Must match the size IndexHeap_Init allocated, where capacity 0 gave one slot.
	const ZEL_UINT32 uSlots = psHeap->uCapacity == 0 ? 1 : psHeap->uCapacity;
	ZorFreeArray(psState, &psHeap->auHeap, uSlots);
	ZorFreeArray(psState, &psHeap->auPos, uSlots);
	ZorFreeArray(psState, &psHeap->auKey, uSlots);
	psHeap->uCount = 0;
	psHeap->uCapacity = 0;
}

static void Place(INDEX_HEAP *psHeap, ZEL_UINT32 uPos, ZEL_UINT32 uElem)
{
	psHeap->auHeap[uPos] = uElem;
	psHeap->auPos[uElem] = uPos;
}

// Larger parents slide down into the gap and uElem is written once at the end; an equal parent
// stops the climb.
static void SiftUp(INDEX_HEAP *psHeap, ZEL_UINT32 uPos)
{
	const ZEL_UINT32 uElem = psHeap->auHeap[uPos];
	const ZEL_UINT64 uKey = psHeap->auKey[uElem];
	while (uPos > 0) {
		const ZEL_UINT32 uParent = (uPos - 1) / 2;
		if (psHeap->auKey[psHeap->auHeap[uParent]] <= uKey) {
			break;
		}
		Place(psHeap, uPos, psHeap->auHeap[uParent]);
		uPos = uParent;
	}
	Place(psHeap, uPos, uElem);
}

static void SiftDown(INDEX_HEAP *psHeap, ZEL_UINT32 uPos)
{
	const ZEL_UINT32 uElem = psHeap->auHeap[uPos];
	const ZEL_UINT64 uKey = psHeap->auKey[uElem];
	for (;;) {
		// In 64 bits, since 2 * uPos + 1 would wrap at position 2^31.
		const ZEL_UINT64 uLeft = 2ULL * uPos + 1;
		if (uLeft >= psHeap->uCount) {
			break;
		}
		ZEL_UINT32 uChild = static_cast<ZEL_UINT32>(uLeft);
		if (uChild + 1 < psHeap->uCount &&
		    psHeap->auKey[psHeap->auHeap[uChild + 1]] < psHeap->auKey[psHeap->auHeap[uChild]]) {
			uChild++;
		}
		if (uKey <= psHeap->auKey[psHeap->auHeap[uChild]]) {
			break;
		}
		Place(psHeap, uPos, psHeap->auHeap[uChild]);
		uPos = uChild;
	}
	Place(psHeap, uPos, uElem);
}

void IndexHeap_Set(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uElem, ZEL_UINT64 uKey)
{
	ZOR_ASSERT(uElem < psHeap->uCapacity);
	if (psHeap->auPos[uElem] == ZOR_UNDEF) {
		ZOR_ASSERT(psHeap->uCount < psHeap->uCapacity);
		psHeap->auKey[uElem] = uKey;
		Place(psHeap, psHeap->uCount++, uElem);
		SiftUp(psHeap, psHeap->uCount - 1);
		return;
	}
	const ZEL_UINT64 uOld = psHeap->auKey[uElem];
	psHeap->auKey[uElem] = uKey;
	if (uKey < uOld) {
		SiftUp(psHeap, psHeap->auPos[uElem]);
	} else if (uKey > uOld) {
		SiftDown(psHeap, psHeap->auPos[uElem]);
	}
}

void IndexHeap_Remove(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uElem)
{
	ZOR_ASSERT(IndexHeap_IsMember(psHeap, uElem));
	const ZEL_UINT32 uPos = psHeap->auPos[uElem];
	psHeap->auPos[uElem] = ZOR_UNDEF;
	psHeap->uCount--;
	if (uPos == psHeap->uCount) {
		return;
	}
	const ZEL_UINT32 uMoved = psHeap->auHeap[psHeap->uCount];
	Place(psHeap, uPos, uMoved);
	SiftDown(psHeap, uPos);
	// The filler comes from the heap's end, perhaps from another subtree, so it may be smaller
	// than its new parent. With keys 1, 10, 2, 11, 12, 3, removing 11 puts 3 under 10, and it must
	// rise. SiftDown may have moved it, so its position is read again.
	SiftUp(psHeap, psHeap->auPos[uMoved]);
}

ZEL_UINT32 IndexHeap_Top(const INDEX_HEAP *psHeap) { return psHeap->uCount == 0 ? ZOR_UNDEF : psHeap->auHeap[0]; }
