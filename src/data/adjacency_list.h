// A list of 32-bit vertex numbers in one pooled array that grows
// geometrically, for neighbour and successor lists. A position stays put
// until a removal moves the last value into it, so owners can keep positions
// and remove in constant time.
#ifndef ZOR_DATA_ADJACENCY_LIST_H
#define ZOR_DATA_ADJACENCY_LIST_H

#include "api/talvern.h"
#include "base/state.h"

// Empty: no array and a count of 0.
typedef struct ADJACENCY_LIST_TAG {
	ZEL_UINT32 *auValues;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} ADJACENCY_LIST;

typedef struct ADJACENCY_LIST_ITERATOR_TAG {
	const ADJACENCY_LIST *psList;
	ZEL_UINT32 uIndex;
} ADJACENCY_LIST_ITERATOR;

// The new value's position is the count before the call.
void AdjacencyList_Append(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue);
// Moves the list's last value into the hole left by the first occurrence of uValue.
void AdjacencyList_Remove(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue);
// Moves the list's last value into position uPos; the array goes with the last value.
void AdjacencyList_RemoveAt(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uPos);
// Frees the array and leaves the list empty.
void AdjacencyList_Free(ZOR_STATE *psState, ADJACENCY_LIST *psList);

// Walk in list order. The list must not change during the walk.
inline void AdjacencyList_IterFirst(const ADJACENCY_LIST *psList, ADJACENCY_LIST_ITERATOR *psIter)
{
	psIter->psList = psList;
	psIter->uIndex = 0;
}

inline ZEL_BOOL AdjacencyList_IterContinue(const ADJACENCY_LIST_ITERATOR *psIter)
{
	return psIter->uIndex < psIter->psList->uCount ? ZEL_TRUE : ZEL_FALSE;
}

inline ZEL_UINT32 AdjacencyList_IterCurrent(const ADJACENCY_LIST_ITERATOR *psIter)
{
	return psIter->psList->auValues[psIter->uIndex];
}

inline void AdjacencyList_IterNext(ADJACENCY_LIST_ITERATOR *psIter) { psIter->uIndex++; }

#endif // ZOR_DATA_ADJACENCY_LIST_H
