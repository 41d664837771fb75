/*
 * Checks a printf-style text buffer that grows through the state's allocator. StrBuf_Printf
 * returns the full length of the formatted piece even when it could not be stored, so the tests
 * compare that result with uLength, uCapacity and the text kept. Growable buffers need bGrowable
 * and psState set before the first append, and StrBuf_Release gives the memory back.
 */
#include "base/str_buf.h"

#include <string>

#include "support/zor_test.h"

namespace {

STR_BUF Growable(ZOR_STATE *psState)
{
	STR_BUF s = {};
	s.bGrowable = ZEL_TRUE;
	s.psState = psState;
	return s;
}

TEST_F(ZorStateTest, AppendsJoinWithOneEnlargementEach)
{
	Ok([&] {
		STR_BUF s = Growable(psState);
		EXPECT_EQ(StrBuf_Printf(&s, "**** Warning ****"), 17);
		// 17 characters and the terminator; small buffers grow to exactly what is needed.
		EXPECT_EQ(s.uCapacity, 18U);
		EXPECT_EQ(StrBuf_Printf(&s, ": "), 2);
		EXPECT_EQ(s.uLength, 19U);
		EXPECT_EQ(s.uCapacity, 20U);
		EXPECT_STREQ(s.pszData, "**** Warning ****: ");
		StrBuf_Release(&s);
	});
}

TEST_F(ZorStateTest, ExactFitStillGrowsForTheTerminator)
{
	Ok([&] {
		STR_BUF s = Growable(psState);
		StrBuf_Printf(&s, "abc");
		ASSERT_EQ(s.uCapacity, 4U);
		// "d" needs exactly the one byte left, which the terminator takes.
		EXPECT_EQ(StrBuf_Printf(&s, "d"), 1);
		EXPECT_EQ(s.uCapacity, 5U);
		EXPECT_EQ(s.uLength, 4U);
		EXPECT_STREQ(s.pszData, "abcd");
		StrBuf_Release(&s);
	});
}

TEST_F(ZorStateTest, FixedBufferTruncatesAndReportsTheFullLength)
{
	Ok([&] {
		STR_BUF s = Growable(psState);
		StrBuf_Printf(&s, "0123456789");
		// From here the buffer may not grow. Its 11 bytes are full, so the append keeps the old
		// text and sets uLength to uCapacity, which marks the truncation.
		s.bGrowable = ZEL_FALSE;
		EXPECT_EQ(StrBuf_Printf(&s, "%s", "more text"), 9);
		EXPECT_EQ(s.uLength, s.uCapacity);
		EXPECT_EQ(std::string(s.pszData), "0123456789");
		StrBuf_Release(&s);
		STR_BUF sEmpty = {};
		sEmpty.psState = psState;
		EXPECT_EQ(StrBuf_Printf(&sEmpty, "x%dy", 12), 4);
		EXPECT_EQ(sEmpty.pszData, nullptr);
	});
}

TEST_F(ZorStateTest, LongTextNeedsOnlyOneEnlargement)
{
	Ok([&] {
		STR_BUF s = Growable(psState);
		std::string sLong(5000, 'q');
		StrBuf_Printf(&s, "%s", sLong.c_str());
		StrBuf_Printf(&s, "%d", 42);
		EXPECT_EQ(std::string(s.pszData), sLong + "42");
		StrBuf_Release(&s);
	});
}

TEST_F(ZorStateTest, LongTextBuiltPieceByPieceGrowsGeometrically)
{
	Ok([&] {
		STR_BUF s = Growable(psState);
		std::string sExpected;
		size_t uCalls = S.Alloc().uAllocCalls;
		// Each piece has three characters, so about 85 appends reach 256 bytes. Twelve steps by
		// half then pass the 30001 bytes needed, which keeps the total under 100.
		for (int i = 0; i < 10000; i++) {
			StrBuf_Printf(&s, "r%d,", i % 10);
			sExpected += "r" + std::to_string(i % 10) + ",";
		}
		EXPECT_EQ(std::string(s.pszData), sExpected);
		EXPECT_EQ(s.uLength, sExpected.size());
		// Exact growth up to 256 bytes (one per append), then by half each time.
		EXPECT_LT(S.Alloc().uAllocCalls - uCalls, 100U);
		StrBuf_Release(&s);
	});
}

TEST_F(ZorStateTest, RefusedGenerousGrowthFallsBackToTheNeededSize)
{
	STR_BUF s = Growable(psState);
	// 301 bytes with the terminator is past the 256-byte limit of exact growth, so the next append
	// asks for extra room first.
	std::string sFirst(300, 'a');
	Ok([&] { StrBuf_Printf(&s, "%s", sFirst.c_str()); });
	ASSERT_EQ(s.uCapacity, 301U);
	// Only the next call fails: the generous block; the needed one is granted.
	S.Alloc().uFailAt = S.Alloc().uAllocCalls + 1;
	Ok([&] { EXPECT_EQ(StrBuf_Printf(&s, "bc"), 2); });
	S.Alloc().uFailAt = 0;
	EXPECT_EQ(s.uCapacity, 303U);
	EXPECT_EQ(std::string(s.pszData), sFirst + "bc");
	Ok([&] { StrBuf_Release(&s); });
}

TEST_F(ZorStateTest, TextIsReleasedWhenTheCompileIsAbandoned)
{
	STR_BUF s = Growable(psState);
	EXPECT_EQ(S.Run([&] {
		StrBuf_Printf(&s, "%s", "held while the compile aborts");
		ZOR_ASSERT(s.uLength == 0);
	}),
	          TV_ERR_INTERNAL);
	// The fixture's teardown finds nothing outstanding with the allocator.
}

TEST_F(ZorStateTest, AllocationFailureKeepsTheTextSoFar)
{
	STR_BUF s = Growable(psState);
	Ok([&] { StrBuf_Printf(&s, "kept"); });
	S.Alloc().uFailAt = S.Alloc().uAllocCalls + 1;
	// Refusing every later call also defeats the retry with the smaller size.
	S.Alloc().bFailFromThenOn = true;
	Ok([&] { EXPECT_EQ(StrBuf_Printf(&s, "%s", " and a tail that does not fit"), 29); });
	S.Alloc().uFailAt = 0;
	EXPECT_EQ(std::string(s.pszData), "kept");
	Ok([&] { StrBuf_Release(&s); });
}

} // namespace
