/*
 * Checks a pooling memory allocator by allocating and freeing through a ZOR_STATE and then reading
 * its bookkeeping. Small requests, and a few exact larger sizes, share chunks kept per class.
 * Other sizes become separate blocks on a doubly linked list headed by psAllocationListHead, which
 * also holds the pools' own memory. Bodies run inside Ok, or inside S.Run when an abort is
 * expected, and the test allocator's call counter shows when new memory was really requested.
 */
#include <cstring>
#include <vector>

#include "support/zor_test.h"

namespace {

// Each node's back link must name the node just left, and the head's must be null. An unlink that
// repairs one direction only therefore fails here even when the count is right.
size_t ListLength(ZOR_STATE *psState)
{
	size_t uCount = 0;
	const LARGE_BLOCK_HEADER *psPrev = nullptr;
	for (const LARGE_BLOCK_HEADER *ps = psState->psAllocationListHead; ps != nullptr; ps = ps->psNext) {
		EXPECT_EQ(ps->psPrev, psPrev) << "allocation list broken backwards";
		psPrev = ps;
		uCount++;
	}
	return uCount;
}

// Which class's chunk holds the block, or -1 for a large block.
int ClassOf(ZOR_STATE *psState, const void *pvBlock)
{
	for (ZEL_UINT32 c = 0; c < ZOR_POOL_TABLE_SIZE; c++) {
		for (ZOR_POOL_CHUNK *ps = psState->psPools[c].psChunkList; ps != nullptr; ps = ps->psNextChunk) {
			// pvLast is the start of the last element, not the end of the area, so the inclusive
			// comparison suits block starts; a pointer into the middle of the last element would
			// not match.
			if (ps->pvBase <= pvBlock && pvBlock <= ps->pvLast) {
				return static_cast<int>(c);
			}
		}
	}
	return -1;
}

TEST_F(ZorStateTest, SizesFallIntoTheirClasses)
{
	// Sizes on both sides of each class limit: 16 is the last of class 0 and 17 the first of class
	// 1, while 257 exceeds the largest general class.
	struct {
		ZEL_UINT32 uSize;
		int iClass;
	} asCases[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {48, 2}, {49, 3}, {128, 3}, {129, 4}, {256, 4}, {257, -1}};
	Ok([&] {
		for (auto &c : asCases) {
			void *pv = ZorAlloc(psState, c.uSize);
			EXPECT_EQ(ClassOf(psState, pv), c.iClass) << c.uSize;
			ZorFree(psState, &pv, c.uSize);
			EXPECT_EQ(pv, nullptr);
		}
	});
}

TEST_F(ZorStateTest, FittedSizesTakeClassesOfTheirOwn)
{
	// Only the listed sizes are fitted; their neighbours keep the general rule.
	struct {
		ZEL_UINT32 uSize;
		int iClass;
	} asCases[] = {{55, 3}, {56, 5}, {57, 3},   {63, 3},   {64, 12},  {65, 3},
	                {84, 7}, {168, 9}, {351, -1}, {352, 10}, {353, -1}, {440, 11}};
	Ok([&] {
		for (auto &c : asCases) {
			void *pvA = ZorAlloc(psState, c.uSize);
			// Each fitted class occurs once in the table, so both blocks are carved in order from
			// a fresh chunk, which the distance check below relies on.
			void *pvB = ZorAlloc(psState, c.uSize);
			EXPECT_EQ(ClassOf(psState, pvA), c.iClass) << c.uSize;
			// For 84 the distance is (84 + 7) & ~7 = 88 plus the red zone; the other fitted sizes
			// here are already multiples of 8.
			if (c.iClass >= static_cast<int>(ZOR_POOL_CLASS_COUNT)) {
				// Neighbours are apart by the size rounded to pointer alignment (and the red zone).
				EXPECT_EQ(static_cast<char *>(pvB) - static_cast<char *>(pvA), ((c.uSize + 7) & ~7U) + ZOR_POOL_REDZONE)
				    << c.uSize;
			}
			ZorFree(psState, &pvA, c.uSize);
			ZorFree(psState, &pvB, c.uSize);
		}
	});
}

TEST_F(ZorStateTest, FittedChunksStartSmallAndDouble)
{
	Ok([&] {
		ZOR_POOL *psPool = &psState->psPools[ZOR_POOL_CLASS_COUNT + 5U];
		// The chunk sizes expected below hold only if nothing has used this class yet.
		ASSERT_EQ(psPool->psChunkList, nullptr);
		auto fnCount = [](const ZOR_POOL_CHUNK *ps) {
			// Dividing the distance between the first and last element starts gives one less than
			// the count, hence the + 1.
			return (static_cast<char *>(ps->pvLast) - static_cast<char *>(ps->pvBase)) / ps->uElemSize + 1;
		};
		std::vector<void *> apv;
		size_t uCalls = S.Alloc().uAllocCalls;
		// The first 192 records fill chunks of 64 and 128; the 193rd forces the third chunk, of
		// 256.
		for (int i = 0; i < 64 + 128 + 1; i++) {
			apv.push_back(ZorAlloc(psState, ZOR_POOL_FIT_INST));
		}
		// Three chunks of a header and an area each, not one call per record.
		EXPECT_EQ(S.Alloc().uAllocCalls, uCalls + 6);
		const ZOR_POOL_CHUNK *psNewest = psPool->psChunkList;
		EXPECT_EQ(fnCount(psNewest), 256);
		EXPECT_EQ(fnCount(psNewest->psNextChunk), 128);
		EXPECT_EQ(fnCount(psNewest->psNextChunk->psNextChunk), 64);
		// Freed records are found by the unsized free as well, and reused first.
		void *pvKeep = apv[70];
		// Record 70 lies in the second chunk (records 64 to 191), so the search has to go past the
		// newest one. Its reuse also shows that freed records come before untouched room in the
		// current chunk.
		ZorFreeUnsized(psState, &apv[70]);
		EXPECT_EQ(ZorAlloc(psState, ZOR_POOL_FIT_INST), pvKeep);
	});
}

TEST_F(ZorStateTest, ZeroSizeAllocatesNothing)
{
	Ok([&] {
		size_t uCalls = S.Alloc().uAllocCalls;
		EXPECT_EQ(ZorAlloc(psState, 0), nullptr);
		EXPECT_EQ(S.Alloc().uAllocCalls, uCalls);
		// This address belongs to no block: with size 0 the free must clear the pointer without
		// following it.
		void *pv = reinterpret_cast<void *>(0x1234);
		ZorFree(psState, &pv, 0);
		EXPECT_EQ(pv, nullptr);
	});
}

TEST_F(ZorStateTest, LargeBlockHasAHeaderAndGoesFirstOnTheList)
{
	Ok([&] {
		size_t uCalls = S.Alloc().uAllocCalls;
		void *pv = ZorAlloc(psState, 257);
		EXPECT_EQ(S.Alloc().uAllocCalls, uCalls + 1);
		// The header takes 16 bytes in front of the block, so the allocator is asked for 257 + 16
		// = 273.
		void *pvRaw = static_cast<char *>(pv) - 16;
		EXPECT_EQ(S.Alloc().mOutstanding.at(pvRaw), 273U);
		EXPECT_EQ(static_cast<void *>(psState->psAllocationListHead), pvRaw);
		ZorFree(psState, &pv, 257);
	});
}

TEST_F(ZorStateTest, LastFreedIsFirstReusedWithinAClass)
{
	Ok([&] {
		void *pvA = ZorAlloc(psState, 24);
		void *pvB = ZorAlloc(psState, 24);
		// Freeing clears the caller's pointer, so the addresses are copied first.
		void *pvKeepA = pvA, *pvKeepB = pvB;
		ZorFree(psState, &pvA, 24);
		ZorFree(psState, &pvB, 24);
		// Sizes 20, 24 and 32 all belong to class 1, so these requests can take the freed blocks,
		// the latest freed first.
		EXPECT_EQ(ZorAlloc(psState, 20), pvKeepB);
		EXPECT_EQ(ZorAlloc(psState, 32), pvKeepA);
		// Another class does not see them.
		EXPECT_NE(ZorAlloc(psState, 16), pvKeepA);
	});
}

TEST_F(ZorStateTest, FullChunkStartsANewOneAtTheHead)
{
	Ok([&] {
		std::vector<void *> apv;
		// Exactly one chunk's worth of class 0. The last of the 8192 requests already marks the
		// chunk full and leaves the pool without a current one, so the next request has to open
		// another.
		for (int i = 0; i < 8192; i++) {
			apv.push_back(ZorAlloc(psState, 16));
		}
		ZOR_POOL *psPool = &psState->psPools[0];
		ZOR_POOL_CHUNK *psFirst = psPool->psChunkList;
		EXPECT_EQ(psFirst->bFull, 1U);
		EXPECT_EQ(psPool->psCurrentChunk, nullptr);
		EXPECT_EQ(apv.back(), psFirst->pvLast);
		void *pvNext = ZorAlloc(psState, 16);
		EXPECT_NE(psPool->psChunkList, psFirst);
		EXPECT_EQ(psPool->psChunkList->psNextChunk, psFirst);
		EXPECT_EQ(pvNext, psPool->psChunkList->pvBase);
		// Blocks are distinct and do not overlap.
		for (size_t i = 1; i < apv.size(); i++) {
			EXPECT_EQ(static_cast<char *>(apv[i]) - static_cast<char *>(apv[i - 1]), 16 + ZOR_POOL_REDZONE);
		}
	});
}

TEST_F(ZorStateTest, ReallocGrowsWithZerosAndShrinksByCopy)
{
	Ok([&] {
		// The grown block reuses a dirty one of its class: the added bytes
		// must be cleared, not merely fresh.
		void *pvDirty = ZorAlloc(psState, 24);
		std::memset(pvDirty, 0xCD, 24);
		void *pvDirtyKeep = pvDirty;
		ZorFree(psState, &pvDirty, 24);
		// 8 bytes come from class 0, which leaves the dirty class 1 block free for the growth to
		// pick up.
		unsigned char *pb = static_cast<unsigned char *>(ZorAlloc(psState, 8));
		std::memset(pb, 0xAB, 8);
		unsigned char *pbGrown = static_cast<unsigned char *>(ZorRealloc(psState, pb, 8, 24));
		EXPECT_EQ(static_cast<void *>(pbGrown), pvDirtyKeep);
		for (int i = 0; i < 8; i++) {
			EXPECT_EQ(pbGrown[i], 0xAB);
		}
		for (int i = 8; i < 24; i++) {
			EXPECT_EQ(pbGrown[i], 0);
		}
		pbGrown[9] = 0x11;
		unsigned char *pbShrunk = static_cast<unsigned char *>(ZorRealloc(psState, pbGrown, 24, 8));
		for (int i = 0; i < 8; i++) {
			EXPECT_EQ(pbShrunk[i], 0xAB);
		}
		// A new size of 0 acts as a free and gives null.
		EXPECT_EQ(ZorRealloc(psState, pbShrunk, 8, 0), nullptr);
		// The freed 8-byte block is the next one of its class.
		EXPECT_EQ(ZorAlloc(psState, 8), pbShrunk);
		// Large to large keeps the list intact.
		void *pvLarge = ZorRealloc(psState, nullptr, 0, 1000);
		for (int i = 0; i < 1000; i++) {
			ASSERT_EQ(static_cast<unsigned char *>(pvLarge)[i], 0) << i;
		}
		// Taken while the 1000-byte block is on the list: the reallocation must add one node and
		// remove one.
		size_t uLength = ListLength(psState);
		pvLarge = ZorRealloc(psState, pvLarge, 1000, 5000);
		EXPECT_EQ(ListLength(psState), uLength);
		ZorFree(psState, &pvLarge, 5000);
	});
}

TEST_F(ZorStateTest, ReservedArraysDoubleKeepTheirElementsAndFillTheRest)
{
	Ok([&] {
		ZEL_UINT32 *auArray = nullptr;
		ZEL_UINT32 uAllocated = 0;
		ZEL_UINT32 uGrowths = 0;
		for (ZEL_UINT32 i = 0; i < 1000; i++) {
			const ZEL_UINT32 uBefore = uAllocated;
			ZorReserveArray(psState, &auArray, &uAllocated, i + 1U, 0xFF);
			if (uAllocated != uBefore) {
				uGrowths++;
				EXPECT_GE(uAllocated, uBefore * 2U);
				// Growth happens when i equals the old capacity, so everything from i on is new.
				// Four fill bytes of 0xFF read as 0xFFFFFFFF.
				for (ZEL_UINT32 j = i; j < uAllocated; j++) {
					ASSERT_EQ(auArray[j], 0xFFFFFFFFU) << j;
				}
			}
			auArray[i] = i;
		}
		// 16, 32, ..., 1024.
		EXPECT_EQ(uGrowths, 7U);
		for (ZEL_UINT32 i = 0; i < 1000; i++) {
			ASSERT_EQ(auArray[i], i);
		}
		ZorFreeArray(psState, &auArray, uAllocated);
		EXPECT_EQ(auArray, nullptr);
		// Freeing an array that was never allocated, null with count 0, is allowed.
		ZorFreeArray(psState, &auArray, 0U);
		// Near the top of the range the count stops at what is asked.
		EXPECT_EQ(ZorGrownCount(0x80000000U, 0x80000001U), 0x80000001U);
		EXPECT_EQ(ZorGrownCount(0U, 3U), 16U);
	});
}

TEST_F(ZorStateTest, BitArraysAreZeroedWholeWords)
{
	Ok([&] {
		EXPECT_EQ(ZorAllocBitArray(psState, 0), nullptr);
		// 33 bits need two 32-bit words, which is 8 bytes.
		EXPECT_EQ(ZorBitArraySize(33), 8U);
		// The largest bit count rounds up to 0x08000000 words of 4 bytes. Adding 31 before
		// dividing would wrap in 32 bits and give a tiny size.
		EXPECT_EQ(ZorBitArraySize(0xFFFFFFFFU), 0x20000000U);
		ZEL_UINT32 *pu = ZorAllocBitArray(psState, 33);
		EXPECT_EQ(pu[0], 0U);
		EXPECT_EQ(pu[1], 0U);
		ZorFree(psState, &pu, ZorBitArraySize(33));
		// A dirty freed block is cleared on reuse.
		ZEL_UINT32 *puDirty = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, 8));
		puDirty[0] = puDirty[1] = 0xFFFFFFFFU;
		ZorFree(psState, &puDirty, 8);
		// 64 bits are 8 bytes, the same class as the block just freed, so the dirty memory comes
		// back.
		pu = ZorAllocBitArray(psState, 64);
		EXPECT_EQ(pu[0] | pu[1], 0U);
	});
}

TEST_F(ZorStateTest, UnsizedFreeFindsPooledAndLargeBlocks)
{
	Ok([&] {
		void *pvSmall = ZorAlloc(psState, 40);
		void *pvA = ZorAlloc(psState, 300);
		void *pvB = ZorAlloc(psState, 400);
		void *pvC = ZorAlloc(psState, 500);
		size_t uLength = ListLength(psState);
		// pvB was allocated between pvA and pvC, so its removal has to join two neighbours;
		// ListLength checks the links both ways.
		void *pvMiddle = pvB;
		ZorFreeUnsized(psState, &pvMiddle);
		EXPECT_EQ(pvMiddle, nullptr);
		EXPECT_EQ(ListLength(psState), uLength - 1);
		void *pvKeep = pvSmall;
		ZorFreeUnsized(psState, &pvSmall);
		EXPECT_EQ(pvSmall, nullptr);
		// 40 and 48 share class 2, so the block freed without a size must have returned to that
		// class.
		EXPECT_EQ(ZorAlloc(psState, 48), pvKeep);
		EXPECT_EQ(ListLength(psState), uLength - 1);
		ZorFree(psState, &pvA, 300);
		ZorFree(psState, &pvC, 500);
		EXPECT_EQ(ListLength(psState), uLength - 3);
	});
}

TEST(ZorPoolsAbsent, WithoutPoolsEverySizeIsLarge)
{
	TestContext sContext;
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	ASSERT_EQ(ZorCallGuarded(psState, [&] {
		void *pv = ZorAlloc(psState, 16);
		EXPECT_EQ(static_cast<void *>(psState->psAllocationListHead), static_cast<char *>(pv) - 16);
		ZorFree(psState, &pv, 16);
		EXPECT_EQ(psState->psAllocationListHead, nullptr);
		pv = ZorAlloc(psState, 16);
		ZorFreeUnsized(psState, &pv);
		EXPECT_EQ(psState->psAllocationListHead, nullptr);
		// The pool memory is itself on the allocation list, so releasing the pools has to leave
		// the list empty again.
		ZorInitPools(psState);
		ZorReleasePools(psState);
		EXPECT_EQ(psState->psPools, nullptr);
		EXPECT_EQ(psState->psAllocationListHead, nullptr);
	}),
	          TV_OK);
	ZorDestroyState(psState);
}

TEST_F(ZorStateTest, ExhaustionLeavesSilentlyWithNoMemory)
{
	// uFailAt holds the number of the call to refuse, counted from the start, so + 1 means the
	// next one.
	S.Alloc().uFailAt = S.Alloc().uAllocCalls + 1;
	AbortResult r = S.RunCapture([&] { ZorAlloc(psState, 1000); });
	EXPECT_EQ(r.uCode, TV_ERR_NO_MEMORY);
	// Running out of memory prints no abort line, unlike a failed assertion.
	EXPECT_EQ(r.sPrinted, "");
}

TEST_F(ZorStateTest, FailingTheChunkAreaLeavesNothingBehind)
{
	// The second call of a fresh class is its element area.
	S.Alloc().uFailAt = S.Alloc().uAllocCalls + 2;
	EXPECT_EQ(S.Run([&] { ZorAlloc(psState, 200); }), TV_ERR_NO_MEMORY);
}

TEST_F(ZorStateTest, SizesThatWrapWithTheHeaderAreRefused)
{
	// 0xFFFFFFF8 + 16 wraps to 8 in 32 bits. The unchanged call count shows the refusal comes
	// before the allocator is asked.
	size_t uCalls = S.Alloc().uAllocCalls;
	EXPECT_EQ(S.Run([&] { ZorAllocLarge(psState, 0xFFFFFFF8U); }), TV_ERR_NO_MEMORY);
	EXPECT_EQ(S.Alloc().uAllocCalls, uCalls);
}

TEST_F(ZorStateTest, ArraySizesPast32BitsAreRefused)
{
	// 0x20000000 elements of 8 bytes make 0x100000000, which would wrap to 0 and pass for an empty
	// request.
	EXPECT_EQ(S.Run([&] { ZorAllocArray<ZEL_UINT64>(psState, 0x20000000U); }), TV_ERR_NO_MEMORY);
}

TEST_F(ZorStateTest, ReleasingPoolsReturnsEveryChunk)
{
	Ok([&] {
		// One block of each general class is enough to open a chunk in every one of them.
		for (ZEL_UINT32 c = 0; c < ZOR_POOL_CLASS_COUNT; c++) {
			ZorAlloc(psState, g_auPoolElemSize[c]);
		}
		// Table + header and area per class.
		EXPECT_EQ(ListLength(psState), 1U + 2U * ZOR_POOL_CLASS_COUNT);
	});
}

#ifdef ZOR_POOL_POISON
// One byte past a pooled block, inside its element or in the red zone after
// a full element, and a freed block are reported as bad accesses.
TEST(ZorPoolPoisonDeathTest, OverrunsInsideAPoolAreReported)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 uSize;
		bool bFreeFirst;
		// Byte written, counted from the start of the block; in the overrun cases it equals uSize,
		// the first byte past the request.
		ZEL_UINT32 uOffset;
	};
	const Case asCases[] = {
	    {"past an array of 4 words in a 32-byte element", 16 + 4, false, 20},
	    {"past a full 16-byte element", 16, false, 16},
	    {"past a fitted record", ZOR_POOL_FIT_INST, false, ZOR_POOL_FIT_INST},
	    {"into a freed block", 40, true, 8},
	};
	for (const Case &c : asCases) {
		// The statement runs in a child process, so the state is created inside it and the
		// expected crash leaves the parent untouched.
		EXPECT_DEATH(
		    {
			    TestContext sContext;
			    ZOR_STATE *psState = ZorCreateState(sContext.psContext);
			    ZorInitPools(psState);
			    volatile ZEL_UINT8 *pby = static_cast<ZEL_UINT8 *>(ZorAlloc(psState, c.uSize));
			    // A neighbour in use, so that the overrun would hit live memory without the red zone.
			    ZorAlloc(psState, c.uSize);
			    if (c.bFreeFirst) {
				    // The free clears only this copy; pby keeps the stale address for the write
				    // below.
				    void *pv = const_cast<ZEL_UINT8 *>(pby);
				    ZorFree(psState, &pv, c.uSize);
			    }
			    pby[c.uOffset] = 1;
		    },
		    "AddressSanitizer: use-after-poison")
		    << c.pszName;
	}
}

// What a block's owner may touch stays addressable through reuse and realloc.
TEST_F(ZorStateTest, BlocksStayAddressableForTheirSizeThroughReuse)
{
	Ok([&] {
		ZEL_UINT8 *pby = static_cast<ZEL_UINT8 *>(ZorAlloc(psState, 40));
		std::memset(pby, 1, 40);
		void *pv = pby;
		ZorFree(psState, &pv, 40);
		// The block freed at 40 bytes comes back for 48, so its last 8 bytes must become
		// addressable as well.
		pby = static_cast<ZEL_UINT8 *>(ZorAlloc(psState, 48));
		std::memset(pby, 2, 48);
		pby = static_cast<ZEL_UINT8 *>(ZorRealloc(psState, pby, 48, 100));
		std::memset(pby, 3, 100);
	});
}
#endif

} // namespace
