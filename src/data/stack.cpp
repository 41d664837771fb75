/*
 * Keeps the elements in a backward-linked list of chunks in which only the top one can be part
 * full. Push and pop move uCountInChunk and add or drop a chunk at its borders. Elements are not
 * relocated as the stack grows, so a slot's address holds until that element is popped or the
 * stack deleted.
 */
#include "data/stack.h"

#include <cstring>

#include "base/pool_alloc.h"

// Slots start on a 16-byte boundary whatever the chunk record's size.
static const ZEL_UINT32 STACK_SLOTS_OFFSET = 16U;
static_assert(sizeof(ZOR_STACK_CHUNK) <= STACK_SLOTS_OFFSET, "chunk record fits before the slots");

static ZEL_UINT32 StackChunkSize(ZOR_STATE *psState, ZEL_UINT32 uElemSize)
{
	ZEL_UINT32 uSlots = ZorArraySize(psState, ZOR_STACK_CHUNK_SIZE, uElemSize);
	// Keeps the sum below from wrapping: the largest slot area let through is 0xFFFFFFEF bytes.
	if (uSlots > 0xFFFFFFFFU - STACK_SLOTS_OFFSET) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	return STACK_SLOTS_OFFSET + uSlots;
}

static void *StackSlot(const ZOR_STACK *psStack, ZEL_UINT32 uSlot)
{
	return reinterpret_cast<char *>(psStack->psChunk) + STACK_SLOTS_OFFSET + static_cast<size_t>(uSlot) * psStack->uElemSize;
}

static ZOR_STACK_CHUNK *NewStackChunk(ZOR_STATE *psState, ZEL_UINT32 uElemSize, ZOR_STACK_CHUNK *psPrev)
{
	ZOR_STACK_CHUNK *psChunk = static_cast<ZOR_STACK_CHUNK *>(ZorAlloc(psState, StackChunkSize(psState, uElemSize)));
	psChunk->psPrev = psPrev;
	return psChunk;
}

ZOR_STACK *ZorStackCreate(ZOR_STATE *psState, ZEL_UINT32 uElemSize)
{
	ZOR_STACK *psStack = ZorAllocType<ZOR_STACK>(psState);
	psStack->uElemSize = uElemSize;
	psStack->uCountInChunk = 0;
	psStack->psChunk = nullptr;
	psStack->psChunk = NewStackChunk(psState, uElemSize, nullptr);
	return psStack;
}

void *ZorStackPush(ZOR_STATE *psState, ZOR_STACK *psStack, const void *pvElem)
{
	ZOR_ASSERT(psStack != NULL);
	// The ninth push finds eight elements here, links a new chunk on top and lands in its slot 0.
	if (psStack->uCountInChunk == ZOR_STACK_CHUNK_SIZE) {
		psStack->psChunk = NewStackChunk(psState, psStack->uElemSize, psStack->psChunk);
		psStack->uCountInChunk = 0;
	}
	void *pvSlot = StackSlot(psStack, psStack->uCountInChunk);
	psStack->uCountInChunk++;
	// Without a source the slot is not written here; the caller fills it through the returned
	// pointer.
	if (pvElem != nullptr) {
		std::memcpy(pvSlot, pvElem, psStack->uElemSize);
	}
	return pvSlot;
}

void *ZorStackTop(const ZOR_STACK *psStack)
{
	if (psStack->uCountInChunk == 0U) {
		return nullptr;
	}
	return StackSlot(psStack, psStack->uCountInChunk - 1U);
}

ZEL_BOOL ZorStackPop(ZOR_STATE *psState, ZOR_STACK *psStack)
{
	ZOR_ASSERT(psStack != NULL);
	if (psStack->uCountInChunk == 0U) {
		return ZEL_FALSE;
	}
	psStack->uCountInChunk--;
	// The first chunk stays until the stack is deleted.
	if (psStack->uCountInChunk == 0U && psStack->psChunk->psPrev != nullptr) {
		ZOR_STACK_CHUNK *psChunk = psStack->psChunk;
		psStack->psChunk = psChunk->psPrev;
		// The chunk below was full when this one was added, so its count is eight again. Leaving 0
		// here would make the stack look empty.
		psStack->uCountInChunk = ZOR_STACK_CHUNK_SIZE;
		ZorFree(psState, &psChunk, StackChunkSize(psState, psStack->uElemSize));
	}
	return ZEL_TRUE;
}

void ZorStackDelete(ZOR_STATE *psState, ZOR_STACK *psStack)
{
	ZEL_UINT32 uChunkSize = StackChunkSize(psState, psStack->uElemSize);
	ZOR_STACK_CHUNK *psChunk = psStack->psChunk;
	while (psChunk != nullptr) {
		// The link lies inside the chunk, so it is read before the chunk is freed.
		ZOR_STACK_CHUNK *psPrev = psChunk->psPrev;
		ZorFree(psState, &psChunk, uChunkSize);
		psChunk = psPrev;
	}
	ZorFree(psState, &psStack, static_cast<ZEL_UINT32>(sizeof(ZOR_STACK)));
}
