// The private scratch area's layout: dword offsets and area sizes in 64 bits,
// and accesses cut at block boundaries with the address step between them.
#include <vector>

#include "ir/scratch_area.h"
#include "support/zor_test.h"

namespace {

TEST(ScratchArea, DwordOffsetsFollowTheBlockMajorLayout)
{
	struct Case {
		ZEL_UINT32 uPrefix;
		ZEL_UINT64 uDword;
		ZEL_UINT32 uBlock;
		ZEL_UINT64 uBytes;
	};
	const Case asCases[] = {
	    {0, 0, 4, 0},
	    {0, 3, 4, 12},
	    // The next block of four lies after the first block of every instance slot.
	    {0, 4, 4, 4ULL * 4 * 32768},
	    {0, 6, 4, 4ULL * (2 + 4 * 32768)},
	    {3, 5, 1, 4ULL * (3 + 5ULL * 32768)},
	    // Far past 32 bits, without wrapping.
	    {7, 1ULL << 31, 4, 4ULL * (7 + (1ULL << 31) * 32768)},
	};
	for (const Case &sCase : asCases) {
		EXPECT_EQ(ScratchDwordOffsetInBytes(sCase.uPrefix, sCase.uDword, sCase.uBlock), sCase.uBytes)
		    << "prefix " << sCase.uPrefix << ", dword " << sCase.uDword << ", block " << sCase.uBlock;
	}
}

TEST(ScratchArea, AreaSizesDoNotWrapAtThirtyTwoBits)
{
	EXPECT_EQ(ScratchAreaSizeInBytes(1, 0), 131072ULL);
	EXPECT_EQ(ScratchAreaSizeInBytes(2, 5), 4ULL * (2 * 32768 + 5));
	// 32768 dwords per instance make exactly 2^32 bytes: one past what a
	// 32-bit size can say.
	EXPECT_EQ(ScratchAreaSizeInBytes(32768, 0), 1ULL << 32);
	EXPECT_EQ(ScratchAreaSizeInBytes(0xFFFFFFFFULL, 0xFFFFFFFFU), 4ULL * (0xFFFFFFFFULL * 32768 + 0xFFFFFFFFULL));
}

class ScratchBurstTest : public ZorStateTest {};

TEST_F(ScratchBurstTest, AccessesAreCutAtBlockBoundaries)
{
	struct Case {
		const char *pszName;
		ZEL_UINT64 uFirst;
		ZEL_UINT32 uCount;
		ZEL_UINT32 uBlock;
		std::vector<SCRATCH_BURST> asExpected;
	};
	const ZEL_UINT64 uBlockStride = 4ULL * 4 * 32768;
	const std::vector<Case> asCases = {
	    {"four dwords from slot 6 in blocks of four: 2 and 2", 6, 4, 4,
	     {{6, 2, 0}, {8, 2, 4ULL * (131072 - 2)}}},
	    {"a whole aligned block", 8, 4, 4, {{8, 4, 0}}},
	    {"one dword each side of two whole blocks", 3, 10, 4,
	     {{3, 1, 0}, {4, 4, 4ULL * (131072 - 3)}, {8, 4, uBlockStride}, {12, 1, uBlockStride}}},
	    {"single-dword blocks", 5, 3, 1, {{5, 1, 0}, {6, 1, 4ULL * 32768}, {7, 1, 4ULL * 32768}}},
	    {"nothing", 9, 0, 4, {}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		SCRATCH_BURST asBursts[8] = {};
		ZEL_UINT32 uBursts = 0;
		Ok([&] { uBursts = SplitScratchBursts(psState, sCase.uFirst, sCase.uCount, sCase.uBlock, asBursts, 8); });
		ASSERT_EQ(uBursts, sCase.asExpected.size());
		for (ZEL_UINT32 uIdx = 0; uIdx < uBursts; uIdx++) {
			EXPECT_EQ(asBursts[uIdx].uFirstDword, sCase.asExpected[uIdx].uFirstDword) << "burst " << uIdx;
			EXPECT_EQ(asBursts[uIdx].uCount, sCase.asExpected[uIdx].uCount) << "burst " << uIdx;
			EXPECT_EQ(asBursts[uIdx].uAdvanceInBytes, sCase.asExpected[uIdx].uAdvanceInBytes) << "burst " << uIdx;
		}
	}
}

} // namespace
