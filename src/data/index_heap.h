// Min-heap of element numbers below a fixed capacity, each with a 64-bit
// key, that finds, removes and re-keys any member in logarithmic time. Equal
// keys come out in no fixed order: callers that need one fold a tie-breaker
// into the key.
#ifndef ZOR_DATA_INDEX_HEAP_H
#define ZOR_DATA_INDEX_HEAP_H

#include "base/state.h"

typedef struct INDEX_HEAP_TAG {
	// Heap order: auHeap[0] has the smallest key.
	ZEL_UINT32 *auHeap;
	// Position of each element in auHeap; ZOR_UNDEF when it is no member.
	ZEL_UINT32 *auPos;
	ZEL_UINT64 *auKey;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uCapacity;
} INDEX_HEAP;

void IndexHeap_Init(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uCapacity);
void IndexHeap_Free(ZOR_STATE *psState, INDEX_HEAP *psHeap);
// Adds the element, or changes its key when it is a member.
void IndexHeap_Set(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uElem, ZEL_UINT64 uKey);
void IndexHeap_Remove(ZOR_STATE *psState, INDEX_HEAP *psHeap, ZEL_UINT32 uElem);
// The element with the smallest key, or ZOR_UNDEF when empty; it stays a member.
ZEL_UINT32 IndexHeap_Top(const INDEX_HEAP *psHeap);

inline ZEL_BOOL IndexHeap_IsMember(const INDEX_HEAP *psHeap, ZEL_UINT32 uElem)
{
	return uElem < psHeap->uCapacity && psHeap->auPos[uElem] != ZOR_UNDEF ? ZEL_TRUE : ZEL_FALSE;
}

#endif // ZOR_DATA_INDEX_HEAP_H
