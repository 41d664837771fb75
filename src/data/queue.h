// First-in first-out queue of fixed-size elements, kept in chunks of eight.
#ifndef ZOR_DATA_QUEUE_H
#define ZOR_DATA_QUEUE_H

#include "base/state.h"

#define QUEUE_CHUNK_SIZE 8U

// The element slots follow the chunk record.
typedef struct QUEUE_CHUNK_TAG {
	struct QUEUE_CHUNK_TAG *psPrev;
	struct QUEUE_CHUNK_TAG *psNext;
} QUEUE_CHUNK;

typedef struct QUEUE_TAG {
	ZEL_UINT32 uElemSize;
	QUEUE_CHUNK *psHead;
	QUEUE_CHUNK *psTail;
	// Slot of the oldest element in the head chunk.
	ZEL_UINT32 uReadOffset;
	// Slots filled in the tail chunk; QUEUE_CHUNK_SIZE means the next push needs a chunk.
	ZEL_UINT32 uWriteCount;
} QUEUE;

QUEUE *Queue_Create(ZOR_STATE *psState, ZEL_UINT32 uElemSize);
// Returns how many elements the tail chunk now holds (1 to QUEUE_CHUNK_SIZE).
ZEL_UINT32 Queue_Push(ZOR_STATE *psState, QUEUE *psQueue, const void *pvElem);
// Copies the oldest element to pvDest and drops it; the queue must not be empty.
void Queue_Pop(ZOR_STATE *psState, QUEUE *psQueue, void *pvDest);
// Takes the queue itself; the caller clears its own pointer.
void Queue_Delete(ZOR_STATE *psState, QUEUE *psQueue);

inline ZEL_BOOL Queue_IsEmpty(const QUEUE *psQueue)
{
	return psQueue->psHead == nullptr;
}

#endif // ZOR_DATA_QUEUE_H
