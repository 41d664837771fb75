/*
 * Checks the iterator's scan for the next set bit and the two conversions between byte masks and
 * channel masks.
 */
#include "data/bit_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(BitIterator, FindsTheNextSetBitOrTheWordAlignedEnd)
{
	ZEL_UINT32 auBits[2] = {1U << 3, 1U << (40 - 32)};
	struct {
		ZEL_UINT32 uFrom;
		// The bit count of 50 rounds up to two whole words, so with no set bit left the scan ends
		// on 64.
		ZEL_UINT32 uExpected;
	} asCases[] = {{0, 3}, {3, 3}, {4, 40}, {32, 40}, {41, 64}, {64, 64}, {100, 64}};
	for (auto &c : asCases) {
		BIT_ITERATOR s = {auBits, 50, c.uFrom};
		BitItr_Next(&s);
		EXPECT_EQ(s.uCurrent, c.uExpected) << c.uFrom;
	}
	BIT_ITERATOR sEmpty = {auBits, 0, 0};
	BitItr_Next(&sEmpty);
	EXPECT_EQ(sEmpty.uCurrent, 0U);
	ZEL_UINT32 uTop = 0x80000000U;
	BIT_ITERATOR sTop = {&uTop, 32, 0};
	BitItr_Next(&sTop);
	EXPECT_EQ(sTop.uCurrent, 31U);
}

TEST(ChannelMasks, ConvertBothWays)
{
	EXPECT_EQ(ByteMaskToChanMask(0x00FF00FFU), 0x5U);
	EXPECT_EQ(ByteMaskToChanMask(0x01000000U), 0x8U);
	EXPECT_EQ(ByteMaskToChanMask(0), 0U);
	EXPECT_EQ(ChanMaskToByteMask(0xAU), 0xFF00FF00U);
	// Just the low four bits name channels, so 0xF0 selects none.
	EXPECT_EQ(ChanMaskToByteMask(0xF0U), 0U);
	for (ZEL_UINT32 u = 0; u < 16; u++) {
		EXPECT_EQ(ByteMaskToChanMask(ChanMaskToByteMask(u)), u);
	}
}

} // namespace
