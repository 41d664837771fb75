// The compile's memory: pooled size classes for small blocks, tracked large
// blocks from the caller's allocator for the rest.
#ifndef ZOR_BASE_POOL_ALLOC_H
#define ZOR_BASE_POOL_ALLOC_H

#include <cstring>

#include "base/state.h"

// The general classes: a size takes the first one that holds it.
#define ZOR_POOL_CLASS_COUNT 5U
#define ZOR_POOL_MAX_ELEM_SIZE 256U

extern const ZEL_UINT32 g_auPoolElemSize[ZOR_POOL_CLASS_COUNT];
extern const ZEL_UINT32 g_auPoolChunkElemCount[ZOR_POOL_CLASS_COUNT];

// Fitted classes: records that a large program holds by the hundred thousand
// (instructions, blocks, use/def records and their arrays, register records,
// arithmetic parameters, sparse bit-vector nodes and the shortest adjacency
// arrays) take a class of exactly their size, so that they neither waste most
// of a general class nor go to the caller one by one.
// Only these exact sizes select them; the records' owners check with
// static_assert that their sizes are listed.
#define ZOR_POOL_FITTED_CLASS_COUNT 8U
#define ZOR_POOL_FIT_USEDEF 56U
#define ZOR_POOL_FIT_ARG3 72U
#define ZOR_POOL_FIT_MODIFIER_PARAMS 84U
#define ZOR_POOL_FIT_USEDEF2 112U
#define ZOR_POOL_FIT_USEDEF3 168U
#define ZOR_POOL_FIT_INST 352U
#define ZOR_POOL_FIT_CODEBLOCK 440U
// Sparse bit-vector nodes, and adjacency arrays at their first size (16 words).
#define ZOR_POOL_FIT_BVT_NODE 64U

extern const ZEL_UINT32 g_auPoolFittedSize[ZOR_POOL_FITTED_CLASS_COUNT];

// Records in the pool table: the general classes, then the fitted ones.
#define ZOR_POOL_TABLE_SIZE (ZOR_POOL_CLASS_COUNT + ZOR_POOL_FITTED_CLASS_COUNT)

// Under AddressSanitizer a pooled block is addressable for its requested
// size only: the rest of its element, and a red zone after each element,
// stay poisoned, as does a freed element past its free-list link. An overrun
// inside a pool is then reported like one past a heap block.
#if defined(__SANITIZE_ADDRESS__)
#define ZOR_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_POOL_POISON 1
#endif
#endif
#ifdef ZOR_POOL_POISON
#define ZOR_POOL_REDZONE 16U
#else
#define ZOR_POOL_REDZONE 0U
#endif

// Whether a record of uSize bytes is served by a fitted class.
constexpr bool ZorPoolHasFittedClass(ZEL_UINT32 uSize)
{
	return uSize == ZOR_POOL_FIT_USEDEF || uSize == ZOR_POOL_FIT_ARG3 || uSize == ZOR_POOL_FIT_MODIFIER_PARAMS ||
	       uSize == ZOR_POOL_FIT_USEDEF2 || uSize == ZOR_POOL_FIT_USEDEF3 || uSize == ZOR_POOL_FIT_INST ||
	       uSize == ZOR_POOL_FIT_CODEBLOCK || uSize == ZOR_POOL_FIT_BVT_NODE;
}

// Sits in front of every large block, linking it into psAllocationListHead.
typedef struct LARGE_BLOCK_HEADER_TAG {
	struct LARGE_BLOCK_HEADER_TAG *psPrev;
	struct LARGE_BLOCK_HEADER_TAG *psNext;
} LARGE_BLOCK_HEADER;

typedef struct ZOR_POOL_CHUNK_TAG {
	ZEL_UINT32 uElemSize;
	void *pvBase;
	void *pvNext;
	void *pvLast;
	struct ZOR_POOL_CHUNK_TAG *psNextChunk;
	ZEL_UINT32 bFull;
} ZOR_POOL_CHUNK;

typedef struct ZOR_POOL_TAG {
	ZOR_POOL_CHUNK *psChunkList;
	ZOR_POOL_CHUNK *psCurrentChunk;
	void *psFreeList;
} ZOR_POOL;

// Never NULL for a non-zero size: exhaustion leaves with TV_ERR_NO_MEMORY.
// Pooled blocks come uncleared.
void *ZorAlloc(ZOR_STATE *psState, ZEL_UINT32 uSize);
void *ZorAllocLarge(ZOR_STATE *psState, ZEL_UINT32 uSize);
// As ZorAllocLarge, but answers NULL instead of leaving the compile.
void *ZorTryAllocLarge(ZOR_STATE *psState, ZEL_UINT32 uSize);
void *ZorRealloc(ZOR_STATE *psState, void *pvOld, ZEL_UINT32 uOldSize, ZEL_UINT32 uNewSize);
ZEL_UINT32 *ZorAllocBitArray(ZOR_STATE *psState, ZEL_UINT32 uBitCount);

// Byte size of a bit array made by ZorAllocBitArray.
inline ZEL_UINT32 ZorBitArraySize(ZEL_UINT32 uBitCount)
{
	return static_cast<ZEL_UINT32>(((static_cast<ZEL_UINT64>(uBitCount) + 31U) / 32U) * 4U);
}

void ZorFreeBlock(ZOR_STATE *psState, void **ppvBlock, ZEL_UINT32 uSize);
void ZorFreeUnsizedBlock(ZOR_STATE *psState, void **ppvBlock);
// Unlinks a large block and returns it to the caller; the owner's pointer is left alone.
void FreeTrackedBlock(ZOR_STATE *psState, void **ppvBlock);

// Frees the block at *ppvBlock (allocated with the same size) and clears the owner's pointer.
template <typename T>
inline void ZorFree(ZOR_STATE *psState, T **ppsBlock, ZEL_UINT32 uSize)
{
	void *pvBlock = const_cast<void *>(static_cast<const void *>(*ppsBlock));
	ZorFreeBlock(psState, &pvBlock, uSize);
	*ppsBlock = nullptr;
}

// For blocks whose size the caller no longer knows.
template <typename T>
inline void ZorFreeUnsized(ZOR_STATE *psState, T **ppsBlock)
{
	void *pvBlock = const_cast<void *>(static_cast<const void *>(*ppsBlock));
	ZorFreeUnsizedBlock(psState, &pvBlock);
	*ppsBlock = nullptr;
}

// Typed allocation of one record or an array of records; counts are checked
// so that a large count cannot wrap the byte size.
template <typename T>
inline T *ZorAllocType(ZOR_STATE *psState)
{
	return static_cast<T *>(ZorAlloc(psState, static_cast<ZEL_UINT32>(sizeof(T))));
}

// Byte size of uCount elements of uElemSize; aborts on a size past 32 bits.
ZEL_UINT32 ZorArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 uElemSize);

template <typename T>
inline T *ZorAllocArray(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return static_cast<T *>(ZorAlloc(psState, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(T)))));
}

// Count to grow an array of uHave elements to so that it holds uNeed: at
// least double (from 16), so an array filled an element at a time copies
// each element a constant number of times.
ZEL_UINT32 ZorGrownCount(ZEL_UINT32 uHave, ZEL_UINT32 uNeed);

// Resizes *ppArray from uOld to uNew elements; the new ones are filled with
// the byte uFill.
template <typename T>
inline void ZorResizeArray(ZOR_STATE *psState, T **ppArray, ZEL_UINT32 uOld, ZEL_UINT32 uNew, ZEL_UINT8 uFill)
{
	const ZEL_UINT32 uElem = static_cast<ZEL_UINT32>(sizeof(T));
	*ppArray = static_cast<T *>(
	    ZorRealloc(psState, *ppArray, ZorArraySize(psState, uOld, uElem), ZorArraySize(psState, uNew, uElem)));
	// ZorRealloc already zeroes what it adds.
	if (uNew > uOld && uFill != 0U) {
		std::memset(static_cast<void *>(*ppArray + uOld), uFill, static_cast<size_t>(uNew - uOld) * uElem);
	}
}

// Room for uNeed elements in *ppArray, which holds *puAllocated.
template <typename T>
inline void ZorReserveArray(ZOR_STATE *psState, T **ppArray, ZEL_UINT32 *puAllocated, ZEL_UINT32 uNeed,
                            ZEL_UINT8 uFill)
{
	if (uNeed <= *puAllocated) {
		return;
	}
	const ZEL_UINT32 uNew = ZorGrownCount(*puAllocated, uNeed);
	ZorResizeArray(psState, ppArray, *puAllocated, uNew, uFill);
	*puAllocated = uNew;
}

// Frees an array of uCount elements, if there is one.
template <typename T>
inline void ZorFreeArray(ZOR_STATE *psState, T **ppArray, ZEL_UINT32 uCount)
{
	if (*ppArray != nullptr) {
		ZorFree(psState, ppArray, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(T))));
	}
}

// Sets up the size classes (the table itself is a large block).
void ZorInitPools(ZOR_STATE *psState);
// Returns every chunk and the pool table; blocks still in use vanish with them.
void ZorReleasePools(ZOR_STATE *psState);
// Makes every chunk addressable again before it goes back to the caller
// unreleased (the abort path); nothing in sanitizer-free builds.
void ZorUnpoisonPools(ZOR_STATE *psState);

#endif // ZOR_BASE_POOL_ALLOC_H
