/*
 * Links chunks from head to tail: pushing writes into the tail chunk, popping reads from the head
 * chunk and frees it once its last element is out. A queue with no elements therefore holds no
 * chunk, which is what Queue_IsEmpty tests. Elements are copied in and out as raw bytes, so their
 * type must allow that. Chunk sizes are worked out again for each free, so uElemSize must not
 * change after Queue_Create.
 */
#include "data/queue.h"

#include <cstring>

#include "base/pool_alloc.h"

static const ZEL_UINT32 QUEUE_SLOTS_OFFSET = 16U;
static_assert(sizeof(QUEUE_CHUNK) <= QUEUE_SLOTS_OFFSET, "chunk record fits before the slots");

static ZEL_UINT32 QueueChunkSize(ZOR_STATE *psState, ZEL_UINT32 uElemSize)
{
	ZEL_UINT32 uSlots = ZorArraySize(psState, QUEUE_CHUNK_SIZE, uElemSize);
	// Adding the offset must not wrap, or the chunk would come out far too small.
	if (uSlots > 0xFFFFFFFFU - QUEUE_SLOTS_OFFSET) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	return QUEUE_SLOTS_OFFSET + uSlots;
}

static void *QueueSlot(ZOR_STATE *psState, const QUEUE *psQueue, QUEUE_CHUNK *psChunk, ZEL_UINT32 uChunkOffset)
{
	ZOR_ASSERT(uChunkOffset < QUEUE_CHUNK_SIZE);
	return reinterpret_cast<char *>(psChunk) + QUEUE_SLOTS_OFFSET + static_cast<size_t>(uChunkOffset) * psQueue->uElemSize;
}

QUEUE *Queue_Create(ZOR_STATE *psState, ZEL_UINT32 uElemSize)
{
	QUEUE *psQueue = ZorAllocType<QUEUE>(psState);
	psQueue->uElemSize = uElemSize;
	psQueue->psHead = nullptr;
	psQueue->psTail = nullptr;
	psQueue->uReadOffset = 0;
	// A full count with no tail chunk makes the first push allocate one.
	psQueue->uWriteCount = QUEUE_CHUNK_SIZE;
	return psQueue;
}

ZEL_UINT32 Queue_Push(ZOR_STATE *psState, QUEUE *psQueue, const void *pvElem)
{
	if (psQueue->uWriteCount == QUEUE_CHUNK_SIZE) {
		QUEUE_CHUNK *psChunk = static_cast<QUEUE_CHUNK *>(ZorAlloc(psState, QueueChunkSize(psState, psQueue->uElemSize)));
		psChunk->psPrev = psQueue->psTail;
		psChunk->psNext = nullptr;
		if (psQueue->psTail != nullptr) {
			psQueue->psTail->psNext = psChunk;
		} else {
			psQueue->psHead = psChunk;
		}
		psQueue->psTail = psChunk;
		psQueue->uWriteCount = 0;
	}
	std::memcpy(QueueSlot(psState, psQueue, psQueue->psTail, psQueue->uWriteCount), pvElem, psQueue->uElemSize);
	psQueue->uWriteCount++;
	return psQueue->uWriteCount;
}

void Queue_Pop(ZOR_STATE *psState, QUEUE *psQueue, void *pvDest)
{
	ZOR_ASSERT(!Queue_IsEmpty(psQueue));
	QUEUE_CHUNK *psHead = psQueue->psHead;
	std::memcpy(pvDest, QueueSlot(psState, psQueue, psHead, psQueue->uReadOffset), psQueue->uElemSize);
	psQueue->uReadOffset++;

	// The tail chunk can run out before all its slots were filled: after three pushes, the third
	// pop makes uReadOffset 3, equal to uWriteCount.
	ZEL_BOOL bHeadUsedUp = psQueue->uReadOffset == QUEUE_CHUNK_SIZE ||
	                       (psHead == psQueue->psTail && psQueue->uReadOffset == psQueue->uWriteCount);
	if (bHeadUsedUp) {
		psQueue->psHead = psHead->psNext;
		if (psQueue->psHead != nullptr) {
			psQueue->psHead->psPrev = nullptr;
		} else {
			psQueue->psTail = nullptr;
			// The tail is gone, so the next push must start a new chunk.
			psQueue->uWriteCount = QUEUE_CHUNK_SIZE;
		}
		psQueue->uReadOffset = 0;
		ZorFree(psState, &psHead, QueueChunkSize(psState, psQueue->uElemSize));
	}
}

void Queue_Delete(ZOR_STATE *psState, QUEUE *psQueue)
{
	ZEL_UINT32 uChunkSize = QueueChunkSize(psState, psQueue->uElemSize);
	QUEUE_CHUNK *psChunk = psQueue->psHead;
	while (psChunk != nullptr) {
		QUEUE_CHUNK *psNext = psChunk->psNext;
		ZorFree(psState, &psChunk, uChunkSize);
		psChunk = psNext;
	}
	ZorFree(psState, &psQueue, static_cast<ZEL_UINT32>(sizeof(QUEUE)));
}
