#include "data/adjacency_list.h"

#include "base/pool_alloc.h"

static_assert(ZorPoolHasFittedClass(sizeof(ADJACENCY_LIST_CHUNK)), "list chunks have a pool class of their size");

void AdjacencyList_Append(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue)
{
	if (psList->psTail == nullptr || psList->uCountInLastChunk == ADJACENCY_LIST_CHUNK_SIZE) {
		ADJACENCY_LIST_CHUNK *psChunk = ZorAllocType<ADJACENCY_LIST_CHUNK>(psState);
		psChunk->psNext = nullptr;
		if (psList->psTail != nullptr) {
			psList->psTail->psNext = psChunk;
		} else {
			psList->psHead = psChunk;
		}
		psList->psTail = psChunk;
		psList->uCountInLastChunk = 0;
	}
	psList->psTail->auValues[psList->uCountInLastChunk++] = uValue;
}

void AdjacencyList_Remove(ZOR_STATE *psState, ADJACENCY_LIST *psList, ZEL_UINT32 uValue)
{
	ZEL_UINT32 *puHole = nullptr;
	for (ADJACENCY_LIST_CHUNK *psChunk = psList->psHead; psChunk != nullptr && puHole == nullptr;
	     psChunk = psChunk->psNext) {
		ZEL_UINT32 uCount = psChunk == psList->psTail ? psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
			if (psChunk->auValues[uIdx] == uValue) {
				puHole = &psChunk->auValues[uIdx];
				break;
			}
		}
	}
	if (puHole == nullptr) {
		ZOR_UNREACHABLE();
	}
	ZOR_ASSERT(psList->uCountInLastChunk > 0);

	ADJACENCY_LIST_CHUNK *psTail = psList->psTail;
	*puHole = psTail->auValues[psList->uCountInLastChunk - 1U];
	psList->uCountInLastChunk--;
	if (psList->uCountInLastChunk == 0) {
		if (psList->psHead == psTail) {
			psList->psHead = nullptr;
			psList->psTail = nullptr;
		} else {
			ADJACENCY_LIST_CHUNK *psPrev = psList->psHead;
			while (psPrev->psNext != psTail) {
				psPrev = psPrev->psNext;
			}
			psPrev->psNext = nullptr;
			psList->psTail = psPrev;
			psList->uCountInLastChunk = ADJACENCY_LIST_CHUNK_SIZE;
		}
		ZorFree(psState, &psTail, static_cast<ZEL_UINT32>(sizeof(ADJACENCY_LIST_CHUNK)));
	}
}

void AdjacencyList_Free(ZOR_STATE *psState, ADJACENCY_LIST *psList)
{
	ADJACENCY_LIST_CHUNK *psChunk = psList->psHead;
	while (psChunk != nullptr) {
		ADJACENCY_LIST_CHUNK *psNext = psChunk->psNext;
		ZorFree(psState, &psChunk, static_cast<ZEL_UINT32>(sizeof(ADJACENCY_LIST_CHUNK)));
		psChunk = psNext;
	}
	psList->psHead = nullptr;
	psList->psTail = nullptr;
	psList->uCountInLastChunk = 0;
}
