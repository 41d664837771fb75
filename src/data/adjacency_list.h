// A list of 32-bit vertex numbers held in pooled chunks of 32, for neighbour
// and successor lists.
#ifndef ZOR_DATA_ADJACENCY_LIST_H
#define ZOR_DATA_ADJACENCY_LIST_H

#include "api/talvern.h"
#include "base/state.h"

#define ADJACENCY_LIST_CHUNK_SIZE 32U

typedef struct ADJACENCY_LIST_CHUNK_TAG {
	struct ADJACENCY_LIST_CHUNK_TAG *psNext;
	ZEL_UINT32 auValues[ADJACENCY_LIST_CHUNK_SIZE];
} ADJACENCY_LIST_CHUNK;

// Every chunk but the tail is full. Empty: no chunks and a count of 0.
typedef struct ADJACENCY_LIST_TAG {
	ADJACENCY_LIST_CHUNK *psHead;
	ADJACENCY_LIST_CHUNK *psTail;
	ZEL_UINT32 uCountInLastChunk;
} ADJACENCY_LIST;

typedef struct ADJACENCY_LIST_ITERATOR_TAG {
	const ADJACENCY_LIST *psList;
	const ADJACENCY_LIST_CHUNK *psChunk;
	ZEL_UINT32 uIndex;
} ADJACENCY_LIST_ITERATOR;

void AdjacencyList_Append(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue);
// Moves the list's last value into the hole left by the first occurrence of uValue.
void AdjacencyList_Remove(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue);
// Frees every chunk and leaves the list empty.
void AdjacencyList_Free(ZOR_STATE *psState, ADJACENCY_LIST *psList);

// Walk in list order. The list must not change during the walk.
inline void AdjacencyList_IterFirst(const ADJACENCY_LIST *psList, ADJACENCY_LIST_ITERATOR *psIter)
{
	psIter->psList = psList;
	psIter->psChunk = psList->psHead;
	psIter->uIndex = 0;
}

inline ZEL_BOOL AdjacencyList_IterContinue(const ADJACENCY_LIST_ITERATOR *psIter)
{
	if (psIter->psChunk == nullptr) {
		return ZEL_FALSE;
	}
	if (psIter->psChunk == psIter->psList->psTail) {
		return psIter->uIndex < psIter->psList->uCountInLastChunk ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_TRUE;
}

inline ZEL_UINT32 AdjacencyList_IterCurrent(const ADJACENCY_LIST_ITERATOR *psIter)
{
	return psIter->psChunk->auValues[psIter->uIndex];
}

inline void AdjacencyList_IterNext(ADJACENCY_LIST_ITERATOR *psIter)
{
	psIter->uIndex++;
	if (psIter->uIndex == ADJACENCY_LIST_CHUNK_SIZE && psIter->psChunk != psIter->psList->psTail) {
		psIter->psChunk = psIter->psChunk->psNext;
		psIter->uIndex = 0;
	}
}

#endif // ZOR_DATA_ADJACENCY_LIST_H
