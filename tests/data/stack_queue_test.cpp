#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "data/queue.h"
#include "data/stack.h"
#include "support/zor_test.h"

namespace {

// 64-byte elements make every chunk bigger than the pooled sizes, so each
// chunk is a block of its own with the caller's allocator and can be counted.
struct Wide {
	ZEL_UINT32 uValue;
	ZEL_UINT8 auPad[60];
};

Wide MakeWide(ZEL_UINT32 uValue)
{
	Wide sWide;
	sWide.uValue = uValue;
	std::memset(sWide.auPad, static_cast<int>(uValue & 0xFF), sizeof(sWide.auPad));
	return sWide;
}

void ExpectWide(const void *pvElem, ZEL_UINT32 uValue)
{
	Wide sExpected = MakeWide(uValue);
	EXPECT_EQ(std::memcmp(pvElem, &sExpected, sizeof(Wide)), 0) << "element " << uValue;
}

class StackTest : public ZorStateTest {};

TEST_F(StackTest, ChunksComeAndGoAtEightElements)
{
	Ok([&] {
		// Warm the pool the stack record comes from, so that only chunks are counted.
		void *pvWarm = ZorAlloc(psState, sizeof(ZOR_STACK));
		ZorFree(psState, &pvWarm, sizeof(ZOR_STACK));
		size_t uBefore = S.Alloc().Outstanding();
		ZOR_STACK *psStack = ZorStackCreate(psState, sizeof(Wide));
		size_t uOneChunk = S.Alloc().Outstanding();
		EXPECT_EQ(uOneChunk, uBefore + 1U);
		EXPECT_TRUE(ZorStackEmpty(psStack));
		EXPECT_EQ(ZorStackTop(psStack), nullptr);

		for (ZEL_UINT32 u = 1; u <= 9; u++) {
			Wide sElem = MakeWide(u);
			void *pvSlot = ZorStackPush(psState, psStack, &sElem);
			EXPECT_EQ(pvSlot, ZorStackTop(psStack));
			EXPECT_EQ(S.Alloc().Outstanding(), uOneChunk + (u == 9 ? 1U : 0U)) << "after push " << u;
		}
		for (ZEL_UINT32 u = 9; u >= 1; u--) {
			ExpectWide(ZorStackTop(psStack), u);
			EXPECT_TRUE(ZorStackPop(psState, psStack));
			// The second chunk goes with the ninth element; the first stays.
			EXPECT_EQ(S.Alloc().Outstanding(), uOneChunk) << "after popping " << u;
		}
		EXPECT_TRUE(ZorStackEmpty(psStack));
		EXPECT_FALSE(ZorStackPop(psState, psStack));
		EXPECT_EQ(ZorStackTop(psStack), nullptr);

		// With no element the slot is handed back to be filled in place.
		Wide *psSlot = static_cast<Wide *>(ZorStackPush(psState, psStack, nullptr));
		*psSlot = MakeWide(77);
		ExpectWide(ZorStackTop(psStack), 77);

		ZorStackDelete(psState, psStack);
		EXPECT_EQ(S.Alloc().Outstanding(), uBefore);
	});
}

TEST_F(StackTest, LastInFirstOutAcrossManyChunks)
{
	Ok([&] {
		ZOR_STACK *psStack = ZorStackCreate(psState, sizeof(ZEL_UINT32));
		std::vector<ZEL_UINT32> auRef;
		std::mt19937 sRng(8);
		for (int iStep = 0; iStep < 5000; iStep++) {
			// Drift upwards so the stack spans many chunks, with pops crossing boundaries.
			if (sRng() % 5 < 3) {
				ZEL_UINT32 uValue = sRng();
				ZorStackPush(psState, psStack, &uValue);
				auRef.push_back(uValue);
			} else {
				ASSERT_EQ(ZorStackPop(psState, psStack), auRef.empty() ? ZEL_FALSE : ZEL_TRUE);
				if (!auRef.empty()) {
					auRef.pop_back();
				}
			}
			const ZEL_UINT32 *puTop = static_cast<const ZEL_UINT32 *>(ZorStackTop(psStack));
			if (auRef.empty()) {
				ASSERT_EQ(puTop, nullptr);
			} else {
				ASSERT_NE(puTop, nullptr);
				ASSERT_EQ(*puTop, auRef.back());
			}
		}
		ZorStackDelete(psState, psStack);
	});
}

TEST_F(StackTest, AbsentStackIsAnInternalError)
{
	ZEL_UINT32 uValue = 1;
	AbortResult sResult = S.RunCapture([&] { ZorStackPush(psState, nullptr, &uValue); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("TV_ERR_INTERNAL: psStack != NULL ***"), std::string::npos) << sResult.sPrinted;
}

class QueueTest : public ZorStateTest {};

TEST_F(QueueTest, TwentyElementsInOrderAndNoChunkLeft)
{
	Ok([&] {
		QUEUE *psQueue = Queue_Create(psState, sizeof(Wide));
		size_t uEmpty = S.Alloc().Outstanding();
		EXPECT_TRUE(Queue_IsEmpty(psQueue));
		for (ZEL_UINT32 u = 0; u < 20; u++) {
			Wide sElem = MakeWide(u);
			EXPECT_EQ(Queue_Push(psState, psQueue, &sElem), u % 8U + 1U);
		}
		EXPECT_EQ(S.Alloc().Outstanding(), uEmpty + 3U);
		for (ZEL_UINT32 u = 0; u < 20; u++) {
			Wide sOut = {};
			Queue_Pop(psState, psQueue, &sOut);
			ExpectWide(&sOut, u);
			// A chunk goes as soon as its last slot has been read, or when the
			// reads catch up with the writes.
			size_t uChunksLeft = u < 7 ? 3U : (u < 15 ? 2U : (u < 19 ? 1U : 0U));
			EXPECT_EQ(S.Alloc().Outstanding(), uEmpty + uChunksLeft) << "after pop " << u;
		}
		EXPECT_TRUE(Queue_IsEmpty(psQueue));
		EXPECT_EQ(psQueue->psTail, nullptr);
		EXPECT_EQ(psQueue->uReadOffset, 0U);
		EXPECT_EQ(psQueue->uWriteCount, QUEUE_CHUNK_SIZE);

		Wide sElem = MakeWide(42);
		EXPECT_EQ(Queue_Push(psState, psQueue, &sElem), 1U);
		EXPECT_EQ(S.Alloc().Outstanding(), uEmpty + 1U);
		Queue_Delete(psState, psQueue);
	});
}

TEST_F(QueueTest, FirstInFirstOutWithInterleavedPushAndPop)
{
	Ok([&] {
		QUEUE *psQueue = Queue_Create(psState, sizeof(ZEL_UINT32));
		std::deque<ZEL_UINT32> auRef;
		std::mt19937 sRng(21);
		for (int iStep = 0; iStep < 5000; iStep++) {
			// Phases of mostly pushes and mostly pops, so the queue both grows and drains.
			bool bPushPhase = (iStep / 300) % 2 == 0;
			if (auRef.empty() || sRng() % 10 < (bPushPhase ? 7U : 3U)) {
				ZEL_UINT32 uValue = sRng();
				Queue_Push(psState, psQueue, &uValue);
				auRef.push_back(uValue);
			} else {
				ZEL_UINT32 uOut = 0;
				Queue_Pop(psState, psQueue, &uOut);
				ASSERT_EQ(uOut, auRef.front());
				auRef.pop_front();
			}
			ASSERT_EQ(Queue_IsEmpty(psQueue), auRef.empty() ? ZEL_TRUE : ZEL_FALSE);
		}
		Queue_Delete(psState, psQueue);
	});
}

TEST_F(QueueTest, PopFromEmptyQueueIsAnInternalError)
{
	QUEUE *psQueue = nullptr;
	Ok([&] { psQueue = Queue_Create(psState, sizeof(ZEL_UINT32)); });
	ZEL_UINT32 uOut = 0;
	AbortResult sResult = S.RunCapture([&] { Queue_Pop(psState, psQueue, &uOut); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("TV_ERR_INTERNAL: !Queue_IsEmpty(psQueue) ***"), std::string::npos)
	    << sResult.sPrinted;
}

} // namespace
