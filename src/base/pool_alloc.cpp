/*
 * Hands out memory for a ZOR_STATE from pools of fixed element sizes, and sends other sizes to the
 * context's pfnAlloc. Blocks from pfnAlloc carry a hidden header that chains them on
 * psAllocationListHead; the pool table, chunk headers and chunk areas are such blocks too. A pool
 * serves its free list first, then the current chunk, then a new chunk. Elements record no size,
 * so a free either repeats the allocation size or searches the chunks. Until ZorInitPools runs,
 * and again after ZorReleasePools, each nonzero request becomes a tracked block.
 */
#include "base/pool_alloc.h"

#include <cstdint>
#include <cstring>

#ifdef ZOR_POOL_POISON
#include <sanitizer/asan_interface.h>
#define POISON(pv, uBytes) ASAN_POISON_MEMORY_REGION((pv), (uBytes))
#define UNPOISON(pv, uBytes) ASAN_UNPOISON_MEMORY_REGION((pv), (uBytes))
#else
#define POISON(pv, uBytes) ((void)(pv), (void)(uBytes))
#define UNPOISON(pv, uBytes) ((void)(pv), (void)(uBytes))
#endif

// Must stay in ascending order: PoolClassForSize takes the first entry that is large enough.
const ZEL_UINT32 g_auPoolElemSize[ZOR_POOL_CLASS_COUNT] = {16, 32, 48, 128, 256};
const ZEL_UINT32 g_auPoolChunkElemCount[ZOR_POOL_CLASS_COUNT] = {8192, 16384, 8192, 8192, 8192};

// An entry's position here, plus ZOR_POOL_CLASS_COUNT, is its index in the pool table.
const ZEL_UINT32 g_auPoolFittedSize[ZOR_POOL_FITTED_CLASS_COUNT] = {
    ZOR_POOL_FIT_USEDEF, ZOR_POOL_FIT_ARG3,      ZOR_POOL_FIT_MODIFIER_PARAMS, ZOR_POOL_FIT_USEDEF2,
    ZOR_POOL_FIT_USEDEF3, ZOR_POOL_FIT_INST, ZOR_POOL_FIT_CODEBLOCK, ZOR_POOL_FIT_BVT_NODE};

// A fitted class's first chunk is small, so that a small program keeps a
// small footprint; each further chunk doubles up to the largest.
#define ZOR_POOL_FITTED_FIRST_CHUNK_COUNT 64U
#define ZOR_POOL_FITTED_MAX_CHUNK_COUNT 2048U

static bool IsPooledSize(ZOR_STATE *psState, ZEL_UINT32 uSize)
{
	return psState->psPools != nullptr && uSize != 0 && (uSize <= ZOR_POOL_MAX_ELEM_SIZE || ZorPoolHasFittedClass(uSize));
}

// An exact fitted size wins over the fixed classes; otherwise the smallest sufficient one is
// taken, so 100 bytes go to the 128 class, index 3. Neither loop checks a bound, so the size must
// have passed IsPooledSize.
static ZEL_UINT32 PoolClassForSize(ZEL_UINT32 uSize)
{
	if (ZorPoolHasFittedClass(uSize)) {
		ZEL_UINT32 uFitted = 0;
		while (g_auPoolFittedSize[uFitted] != uSize) {
			uFitted++;
		}
		return ZOR_POOL_CLASS_COUNT + uFitted;
	}
	ZEL_UINT32 uClass = 0;
	while (g_auPoolElemSize[uClass] < uSize) {
		uClass++;
	}
	return uClass;
}

// The distance between elements: fitted elements are rounded up to pointer
// alignment, and sanitizer builds keep a red zone after each.
static ZEL_UINT32 PoolElemSize(ZEL_UINT32 uClass)
{
	if (uClass < ZOR_POOL_CLASS_COUNT) {
		return g_auPoolElemSize[uClass] + ZOR_POOL_REDZONE;
	}
	// Adding 7 and masking rounds up to a multiple of 8: 20 becomes 24, while 24 stays 24.
	return ((g_auPoolFittedSize[uClass - ZOR_POOL_CLASS_COUNT] + 7U) & ~7U) + ZOR_POOL_REDZONE;
}

static ZEL_UINT32 PoolNextChunkCount(const ZOR_POOL *psPool, ZEL_UINT32 uClass)
{
	if (uClass < ZOR_POOL_CLASS_COUNT) {
		return g_auPoolChunkElemCount[uClass];
	}
	const ZOR_POOL_CHUNK *psNewest = psPool->psChunkList;
	if (psNewest == nullptr) {
		return ZOR_POOL_FITTED_FIRST_CHUNK_COUNT;
	}
	// The count is recovered from the chunk's bounds, as pvLast is the start of the last element:
	// 64 elements of 48 bytes put it at offset 3024, and 3024 / 48 + 1 = 64, so the next chunk
	// gets 128. From 1024 on the result is the maximum, 2048.
	ZEL_UINT32 uLastCount = static_cast<ZEL_UINT32>(
	    (static_cast<const char *>(psNewest->pvLast) - static_cast<const char *>(psNewest->pvBase)) /
	        psNewest->uElemSize +
	    1);
	return uLastCount >= ZOR_POOL_FITTED_MAX_CHUNK_COUNT / 2U ? ZOR_POOL_FITTED_MAX_CHUNK_COUNT : uLastCount * 2U;
}

// Returns null on failure, unlike ZorAllocLarge. The caller gets the address just past the header,
// which FreeTrackedBlock steps back over.
void *ZorTryAllocLarge(ZOR_STATE *psState, ZEL_UINT32 uSize)
{
	TALVERN_CONTEXT *psContext = psState->psContext;
	// A size that wraps when the header is added cannot be served.
	if (uSize > 0xFFFFFFFFU - sizeof(LARGE_BLOCK_HEADER)) {
		return nullptr;
	}
	void *pvRaw = psContext->pfnAlloc(psContext->pvAllocHandle,
	                                  uSize + static_cast<ZEL_UINT32>(sizeof(LARGE_BLOCK_HEADER)));
	if (pvRaw == nullptr) {
		return nullptr;
	}
	LARGE_BLOCK_HEADER *psHeader = static_cast<LARGE_BLOCK_HEADER *>(pvRaw);
	psHeader->psPrev = nullptr;
	psHeader->psNext = psState->psAllocationListHead;
	if (psState->psAllocationListHead != nullptr) {
		psState->psAllocationListHead->psPrev = psHeader;
	}
	psState->psAllocationListHead = psHeader;
	return psHeader + 1;
}

// Reports failure through ZorLeave; callers here use the result without a null check.
void *ZorAllocLarge(ZOR_STATE *psState, ZEL_UINT32 uSize)
{
	void *pvBlock = ZorTryAllocLarge(psState, uSize);
	if (pvBlock == nullptr) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	return pvBlock;
}

// Accepts only blocks from ZorTryAllocLarge or ZorAllocLarge, since it reads the header in front
// of the block. The caller's pointer is not cleared here.
void FreeTrackedBlock(ZOR_STATE *psState, void **ppvBlock)
{
	if (*ppvBlock == nullptr) {
		return;
	}
	LARGE_BLOCK_HEADER *psHeader = static_cast<LARGE_BLOCK_HEADER *>(*ppvBlock) - 1;
	if (psHeader->psPrev != nullptr) {
		psHeader->psPrev->psNext = psHeader->psNext;
	} else {
		psState->psAllocationListHead = psHeader->psNext;
	}
	if (psHeader->psNext != nullptr) {
		psHeader->psNext->psPrev = psHeader->psPrev;
	}
	psState->psContext->pfnFree(psState->psContext->pvAllocHandle, psHeader);
}

static void *AllocFromPool(ZOR_STATE *psState, ZEL_UINT32 uClass, ZEL_UINT32 uSize)
{
	ZOR_POOL *psPool = &psState->psPools[uClass];
	if (psPool->psFreeList != nullptr) {
		void *pvElem = psPool->psFreeList;
		// A free element holds the link to the next one in its first bytes, so this pops the list
		// head.
		std::memcpy(&psPool->psFreeList, pvElem, sizeof(void *));
		// The link bytes are poisoned again before the requested size is opened, so a request
		// smaller than a pointer does not leave the rest of them addressable.
		POISON(pvElem, sizeof(void *));
		UNPOISON(pvElem, uSize);
		return pvElem;
	}
	if (psPool->psCurrentChunk == nullptr) {
		ZEL_UINT32 uElemSize = PoolElemSize(uClass);
		ZEL_UINT32 uCount = PoolNextChunkCount(psPool, uClass);
		ZOR_POOL_CHUNK *psChunk = static_cast<ZOR_POOL_CHUNK *>(ZorAllocLarge(psState, sizeof(ZOR_POOL_CHUNK)));
		std::memset(psChunk, 0, sizeof(*psChunk));
		// Link the header first so that a failed area allocation leaves nothing unowned.
		psChunk->uElemSize = uElemSize;
		psChunk->psNextChunk = psPool->psChunkList;
		psPool->psChunkList = psChunk;
		// Until the area exists the chunk counts as full and has a null pvBase, which the search
		// and release code below tolerate.
		psChunk->bFull = ZEL_TRUE;
		void *pvArea = ZorAllocLarge(psState, uElemSize * uCount);
		POISON(pvArea, static_cast<size_t>(uElemSize) * uCount);
		psChunk->pvBase = pvArea;
		psChunk->pvNext = pvArea;
		psChunk->pvLast = static_cast<char *>(pvArea) + static_cast<size_t>(uCount - 1U) * uElemSize;
		psChunk->bFull = ZEL_FALSE;
		psPool->psCurrentChunk = psChunk;
	}
	ZOR_POOL_CHUNK *psChunk = psPool->psCurrentChunk;
	void *pvElem = psChunk->pvNext;
	// Handing out the last element retires the chunk, so the next request that finds the free list
	// empty builds a new one.
	if (pvElem == psChunk->pvLast) {
		psChunk->bFull = ZEL_TRUE;
		psPool->psCurrentChunk = nullptr;
	}
	psChunk->pvNext = static_cast<char *>(pvElem) + psChunk->uElemSize;
	UNPOISON(pvElem, uSize);
	return pvElem;
}

void *ZorAlloc(ZOR_STATE *psState, ZEL_UINT32 uSize)
{
	if (uSize == 0) {
		return nullptr;
	}
	if (!IsPooledSize(psState, uSize)) {
		return ZorAllocLarge(psState, uSize);
	}
	return AllocFromPool(psState, PoolClassForSize(uSize), uSize);
}

// The link stays addressable: free lists are walked without knowing the class.
static void PushFree(ZOR_POOL *psPool, ZEL_UINT32 uElemSize, void *pvBlock)
{
	POISON(pvBlock, uElemSize);
	UNPOISON(pvBlock, sizeof(void *));
	std::memcpy(pvBlock, &psPool->psFreeList, sizeof(void *));
	psPool->psFreeList = pvBlock;
}

// uSize must be the size the block was allocated with, because the class is recomputed from it;
// another size could put the element on the wrong pool's free list. The caller's pointer ends up
// null in each case.
void ZorFreeBlock(ZOR_STATE *psState, void **ppvBlock, ZEL_UINT32 uSize)
{
	if (psState->psPools == nullptr || (uSize != 0 && !IsPooledSize(psState, uSize))) {
		FreeTrackedBlock(psState, ppvBlock);
	} else if (uSize != 0 && *ppvBlock != nullptr) {
		const ZEL_UINT32 uClass = PoolClassForSize(uSize);
		PushFree(&psState->psPools[uClass], PoolElemSize(uClass), *ppvBlock);
	}
	*ppvBlock = nullptr;
}

// Finds the owner by testing the address against each chunk's range, so its cost grows with the
// number of chunks. A block that no chunk contains is taken to be a tracked one.
void ZorFreeUnsizedBlock(ZOR_STATE *psState, void **ppvBlock)
{
	void *pvBlock = *ppvBlock;
	if (pvBlock != nullptr && psState->psPools != nullptr) {
		for (ZEL_UINT32 uClass = 0; uClass < ZOR_POOL_TABLE_SIZE; uClass++) {
			ZOR_POOL *psPool = &psState->psPools[uClass];
			for (ZOR_POOL_CHUNK *psChunk = psPool->psChunkList; psChunk != nullptr; psChunk = psChunk->psNextChunk) {
				// Blocks of other allocations are compared as addresses: ordering
				// pointers into unrelated objects is undefined.
				std::uintptr_t uBlock = reinterpret_cast<std::uintptr_t>(pvBlock);
				if (psChunk->pvBase != nullptr && reinterpret_cast<std::uintptr_t>(psChunk->pvBase) <= uBlock &&
				    uBlock <= reinterpret_cast<std::uintptr_t>(psChunk->pvLast)) {
					PushFree(psPool, psChunk->uElemSize, pvBlock);
					*ppvBlock = nullptr;
					return;
				}
			}
		}
	}
	FreeTrackedBlock(psState, ppvBlock);
	*ppvBlock = nullptr;
}

// Moves the data even if both sizes share a class, so the caller must replace its pointer with the
// result. Growing 100 bytes to 200 copies 100 and clears 100; a new size of 0 frees the old block
// and returns null.
void *ZorRealloc(ZOR_STATE *psState, void *pvOld, ZEL_UINT32 uOldSize, ZEL_UINT32 uNewSize)
{
	void *pvNew = nullptr;
	if (uNewSize != 0) {
		pvNew = ZorAlloc(psState, uNewSize);
		const ZEL_UINT32 uKept = pvOld == nullptr ? 0U : (uOldSize < uNewSize ? uOldSize : uNewSize);
		if (uKept != 0) {
			std::memcpy(pvNew, pvOld, uKept);
		}
		// Only what is added is cleared: arrays grown by doubling would
		// otherwise clear twice what they copy.
		if (uKept < uNewSize) {
			std::memset(static_cast<char *>(pvNew) + uKept, 0, uNewSize - uKept);
		}
	}
	ZorFreeBlock(psState, &pvOld, uOldSize);
	return pvNew;
}

ZEL_UINT32 *ZorAllocBitArray(ZOR_STATE *psState, ZEL_UINT32 uBitCount)
{
	ZEL_UINT32 uSize = ZorBitArraySize(uBitCount);
	if (uSize == 0) {
		return nullptr;
	}
	ZEL_UINT32 *puArray = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uSize));
	// Needed because a recycled element still holds its former contents.
	std::memset(puArray, 0, uSize);
	return puArray;
}

ZEL_UINT32 ZorArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 uElemSize)
{
	// Multiplied in 64 bits so that overflow is seen: 65536 elements of 65536 bytes make 2^32,
	// which would wrap to 0 in 32 bits.
	ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(uCount) * uElemSize;
	if (uBytes > 0xFFFFFFFFULL) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	return static_cast<ZEL_UINT32>(uBytes);
}

ZEL_UINT32 ZorGrownCount(ZEL_UINT32 uHave, ZEL_UINT32 uNeed)
{
	// Doubles from at least 16: having 16 and needing 40 gives 64. The 64-bit counter keeps the
	// doubling from wrapping to 0 and looping forever; a result beyond 32 bits falls back to
	// exactly uNeed.
	ZEL_UINT64 uNew = uHave < 16U ? 16U : uHave;
	while (uNew < uNeed) {
		uNew *= 2U;
	}
	return uNew > 0xFFFFFFFFULL ? uNeed : static_cast<ZEL_UINT32>(uNew);
}

void ZorInitPools(ZOR_STATE *psState)
{
	ZOR_POOL *psPools =
	    static_cast<ZOR_POOL *>(ZorAllocLarge(psState, sizeof(ZOR_POOL) * ZOR_POOL_TABLE_SIZE));
	// All-zero pools have no free list, no chunks and no current chunk, so the first request to
	// each builds its chunk.
	std::memset(psPools, 0, sizeof(ZOR_POOL) * ZOR_POOL_TABLE_SIZE);
	psState->psPools = psPools;
}

void ZorUnpoisonPools(ZOR_STATE *psState)
{
	if (psState->psPools == nullptr) {
		return;
	}
	for (ZEL_UINT32 uClass = 0; uClass < ZOR_POOL_TABLE_SIZE; uClass++) {
		for (ZOR_POOL_CHUNK *psChunk = psState->psPools[uClass].psChunkList; psChunk != nullptr;
		     psChunk = psChunk->psNextChunk) {
			if (psChunk->pvBase != nullptr) {
				// pvLast is the start of the last element, so one more element size is added to
				// cover the whole area.
				UNPOISON(psChunk->pvBase, static_cast<size_t>(static_cast<char *>(psChunk->pvLast) -
				                                              static_cast<char *>(psChunk->pvBase)) +
				                              psChunk->uElemSize);
			}
		}
	}
}

void ZorReleasePools(ZOR_STATE *psState)
{
	if (psState->psPools == nullptr) {
		return;
	}
	// The areas go back to the context's allocator, which must not receive memory that is still
	// poisoned.
	ZorUnpoisonPools(psState);
	for (ZEL_UINT32 uClass = 0; uClass < ZOR_POOL_TABLE_SIZE; uClass++) {
		ZOR_POOL *psPool = &psState->psPools[uClass];
		ZOR_POOL_CHUNK *psChunk = psPool->psChunkList;
		while (psChunk != nullptr) {
			// Read before the header is freed. The area goes first because its address is stored
			// in that header.
			ZOR_POOL_CHUNK *psNext = psChunk->psNextChunk;
			FreeTrackedBlock(psState, &psChunk->pvBase);
			psChunk->pvBase = nullptr;
			void *pvHeader = psChunk;
			FreeTrackedBlock(psState, &pvHeader);
			psChunk = psNext;
		}
		std::memset(psPool, 0, sizeof(*psPool));
	}
	void *pvPools = psState->psPools;
	// Cleared before the table is freed, so later calls no longer look for pools. Tracked blocks
	// that belong to no pool stay on the allocation list.
	psState->psPools = nullptr;
	FreeTrackedBlock(psState, &pvPools);
}
