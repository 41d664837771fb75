/*
 * Keeps vertex numbers in a growable pooled array, where a removal fills its hole with the last
 * value instead of shifting the rest.
 */
#include "data/adjacency_list.h"

#include "base/pool_alloc.h"

void AdjacencyList_Append(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue)
{
	// At the limit, uCount + 1 would wrap to 0 in the reserve below.
	ZOR_ASSERT(psList->uCount < 0xFFFFFFFFU);
	ZorReserveArray(psState, &psList->auValues, &psList->uAllocated, psList->uCount + 1U, 0);
	psList->auValues[psList->uCount++] = uValue;
}

void AdjacencyList_Remove(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue)
{
	for (ZEL_UINT32 uPos = 0; uPos < psList->uCount; uPos++) {
		if (psList->auValues[uPos] == uValue) {
			AdjacencyList_RemoveAt(psState, psList, uPos);
			return;
		}
	}
	// Reached when no entry equals uValue, so callers may only remove a value the list holds.
	ZOR_UNREACHABLE();
}

void AdjacencyList_RemoveAt(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uPos)
{
	ZOR_ASSERT(uPos < psList->uCount);
	psList->uCount--;
	psList->auValues[uPos] = psList->auValues[psList->uCount];
	// An emptied list holds nothing, as a new one: vertices merged away or
	// removed leave no memory behind.
	if (psList->uCount == 0) {
		AdjacencyList_Free(psState, psList);
	}
}

void AdjacencyList_Free(ZOR_STATE *psState, ADJACENCY_LIST *psList)
{
	ZorFreeArray(psState, &psList->auValues, psList->uAllocated);
	psList->uCount = 0;
	psList->uAllocated = 0;
}
