// Last-in first-out stack of fixed-size elements, grown in chunks of eight.
#ifndef ZOR_DATA_STACK_H
#define ZOR_DATA_STACK_H

#include "base/state.h"

#define ZOR_STACK_CHUNK_SIZE 8U

// The element slots follow the chunk record.
typedef struct ZOR_STACK_CHUNK_TAG {
	struct ZOR_STACK_CHUNK_TAG *psPrev;
} ZOR_STACK_CHUNK;

typedef struct ZOR_STACK_TAG {
	ZEL_UINT32 uElemSize;
	// Elements in the top chunk; 0 only when the stack is empty.
	ZEL_UINT32 uCountInChunk;
	ZOR_STACK_CHUNK *psChunk;
} ZOR_STACK;

ZOR_STACK *ZorStackCreate(ZOR_STATE *psState, ZEL_UINT32 uElemSize);
// Copies the element in when given; either way returns the new top slot.
void *ZorStackPush(ZOR_STATE *psState, ZOR_STACK *psStack, const void *pvElem);
// Removes the top element without copying it out (read ZorStackTop first);
// ZEL_FALSE when the stack was empty.
ZEL_BOOL ZorStackPop(ZOR_STATE *psState, ZOR_STACK *psStack);
// Takes the stack itself; the caller clears its own pointer.
void ZorStackDelete(ZOR_STATE *psState, ZOR_STACK *psStack);

void *ZorStackTop(const ZOR_STACK *psStack);

inline ZEL_BOOL ZorStackEmpty(const ZOR_STACK *psStack)
{
	return psStack->uCountInChunk == 0U;
}

#endif // ZOR_DATA_STACK_H
