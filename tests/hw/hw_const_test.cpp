// Lookups in the hardware constant table.
#include <gtest/gtest.h>

#include <cstring>

#include "hw/hw_const.h"
#include "support/zor_test.h"

namespace {

// The first word, and within it the lowest byte position, that holds the
// value under the mask, found the slow way.
static ZEL_UINT32 BruteForce(ZEL_UINT32 uValue, ZEL_UINT32 uMask, ZEL_UINT32 uCount, ZEL_UINT32 uGranularity,
                             ZEL_UINT32 *puByteSelect)
{
	for (ZEL_UINT32 uWord = 0; uWord < uCount && uWord < ISA_C_ECOUNT; uWord++) {
		for (ZEL_UINT32 uShift = 0; uShift < 4; uShift += uGranularity) {
			if (((g_auHwConstants[uWord] >> (8 * uShift)) & uMask) == (uValue & uMask)) {
				*puByteSelect = uShift;
				return uWord;
			}
		}
	}
	return ZOR_UNDEF;
}

TEST_F(ZorStateTest, HardwareConstantLookupsMatchBruteForce)
{
	struct Shape {
		ZEL_UINT32 uMask, uGranularity;
	};
	const Shape asShapes[] = {{0xFFFFFFFFU, 4}, {0xFFFFU, 2}, {0xFFU, 1}, {0x1FU, 1}};
	for (const Shape &sShape : asShapes) {
		// Every word of the table, every half and byte of it, and values near them.
		for (ZEL_UINT32 uWord = 0; uWord < ISA_C_ECOUNT; uWord++) {
			for (ZEL_UINT32 uShift = 0; uShift < 32; uShift += 8) {
				for (ZEL_UINT32 uDelta : {0U, 1U, 0x100U}) {
					ZEL_UINT32 uValue = (g_auHwConstants[uWord] >> uShift) + uDelta;
					for (ZEL_UINT32 uCount : {0U, 5U, 64U, 128U, 1000U}) {
						ZEL_UINT32 uWantSelect = 0, uGotSelect = 7;
						ZEL_UINT32 uWant = BruteForce(uValue, sShape.uMask, uCount, sShape.uGranularity, &uWantSelect);
						ZEL_UINT32 uGot = FindHardwareConstant(psState, uValue, sShape.uMask, uCount,
						                                       sShape.uGranularity, &uGotSelect);
						ASSERT_EQ(uGot, uWant) << std::hex << uValue << " mask " << sShape.uMask << " count " << uCount;
						if (uWant != ZOR_UNDEF) {
							ASSERT_EQ(uGotSelect, uWantSelect);
						}
					}
				}
			}
		}
	}
}

TEST_F(ZorStateTest, HardwareConstantLookupEdges)
{
	EXPECT_EQ(FindHardwareConstantInt(psState, 0), 0U);
	EXPECT_EQ(FindHardwareConstantFloat(psState, 1.0f), 1U);
	EXPECT_EQ(FindHardwareConstantInt(psState, 0xFFFFFFFFU), 36U);
	EXPECT_EQ(FindHardwareConstantInt(psState, 0x12345678U), ZOR_UNDEF);
	ZEL_UINT32 uSelect = 7;
	// 16-bit 1.0 is the low half of word 2, long before word 15.
	EXPECT_EQ(FindHardwareConstant(psState, 0x3C00, 0xFFFF, ISA_C_ECOUNT, 2, &uSelect), 2U);
	EXPECT_EQ(uSelect, 0U);
	// Without a byte select only whole-word positions may match.
	AbortResult r = S.RunCapture([&] { FindHardwareConstant(psState, 0x4000, 0xFFFF, ISA_C_ECOUNT, 2, nullptr); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uByteSelect == 0"), std::string::npos);
	r = S.RunCapture([&] { AbortHwConstIndexRange(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uConstIdx < ISA_C_ECOUNT"), std::string::npos);
}

} // namespace
