// Surface descriptions, their placement into output registers and tile-buffer
// chunks, and the setup checksum.
#include "driver/rt_setup.h"

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/zor_test.h"

namespace {

// Checks how surfaces are described, placed and checksummed. A setup is built from an array of
// descriptors: eight output registers of 4 bytes are filled first, what does not fit goes to
// tile-buffer chunks, and the results stand in the order of the input array whatever the order of
// placement. A table covers the placement, followed by tests for refused input, failed
// allocations, the packing routine on its own, the checksum and the channel masks of formats. Each
// setup handed out is destroyed with the context that made it.
TALVERN_MRT_DESC Desc(ZEL_UINT32 uSize, ZEL_UINT32 uPriority = 0, ZEL_UINT32 uStores = 0)
{
	TALVERN_MRT_DESC sDesc;
	std::memset(&sDesc, 0, sizeof(sDesc));
	sDesc.ui32IntermediateSizeInBytes = uSize;
	sDesc.ui32Priority = uPriority;
	sDesc.ui32StoreCount = uStores;
	return sDesc;
}

struct Placement {
	ZEL_UINT32 eDest;
	ZEL_UINT32 uWord0; // register index, or chunk index
	ZEL_UINT32 uWord1; // start byte offset, or register offset in the chunk
};

constexpr ZEL_UINT32 REG = TV_RT_OUTPUT_REGISTERS;
constexpr ZEL_UINT32 MEM = TV_RT_MEMORY;

struct SetupCase {
	const char *pszName;
	std::vector<TALVERN_MRT_DESC> asDescs;
	ZEL_UINT32 uReserved;
	// Indexed like asDescs, not by order of placement.
	std::vector<Placement> asExpected;
	// Each row has 2, 4 or 8 here: the registers used, rounded up, with at least 2 even for no
	// surface. Rows that use a chunk have 8.
	ZEL_UINT32 uOutputRegs;
	// Counts chunks taken up wholly by the reservation too: 20 reserved leaves 12 after the
	// registers, so chunk 0 is full and the surface sits at offset 4 of chunk 1, making 2 chunks.
	ZEL_UINT32 uChunks;
};

std::vector<TALVERN_MRT_DESC> Fours(ZEL_UINT32 uCount)
{
	return std::vector<TALVERN_MRT_DESC>(uCount, Desc(4));
}

TEST(RenderTargetSetup, PlacesSurfacesAsTheTableSays)
{
	// In the row with every width, the 32-byte surface fills registers 0 to 7. In chunk 0 the
	// 16-byte one takes offsets 0 to 3 and the 12-byte one 4 to 6. The 8-byte one needs an even
	// start with two free registers, so it moves on to chunk 1 and the 4-byte one gets offset 7.
	// In the priority row the same rule sends the 8-byte surface to register 2 and leaves register
	// 1 for the 4-byte one.
	const SetupCase asCases[] = {
	    {"one 4-byte surface", Fours(1), 0, {{REG, 0, 0}}, 2, 0},
	    {"eight equal surfaces fill registers 0 to 7 in array order",
	     Fours(8),
	     0,
	     {{REG, 0, 0}, {REG, 1, 0}, {REG, 2, 0}, {REG, 3, 0}, {REG, 4, 0}, {REG, 5, 0}, {REG, 6, 0}, {REG, 7, 0}},
	     8,
	     0},
	    {"a ninth goes to chunk 0",
	     Fours(9),
	     0,
	     {{REG, 0, 0},
	      {REG, 1, 0},
	      {REG, 2, 0},
	      {REG, 3, 0},
	      {REG, 4, 0},
	      {REG, 5, 0},
	      {REG, 6, 0},
	      {REG, 7, 0},
	      {MEM, 0, 0}},
	     8,
	     1},
	    {"reserved registers come first", Fours(1), 3, {{REG, 3, 0}}, 4, 0},
	    {"higher priority first, then the larger surface",
	     {Desc(4, 0), Desc(8, 0), Desc(4, 7)},
	     0,
	     {{REG, 1, 0}, {REG, 2, 0}, {REG, 0, 0}},
	     4,
	     0},
	    {"16 bytes only at multiples of 8",
	     {Desc(4, 1), Desc(16)},
	     0,
	     {{REG, 0, 0}, {REG, 2, 0}},
	     8,
	     0},
	    {"8 bytes step over a 4-byte hole",
	     {Desc(4, 2), Desc(4, 2), Desc(4, 2), Desc(8, 1)},
	     0,
	     {{REG, 0, 0}, {REG, 1, 0}, {REG, 2, 0}, {REG, 4, 0}},
	     8,
	     0},
	    {"every width: the 32-byte one takes the registers, the 8-byte one finds no aligned room in chunk 0",
	     {Desc(4), Desc(8), Desc(12), Desc(16), Desc(32)},
	     0,
	     {{MEM, 0, 7}, {MEM, 1, 0}, {MEM, 0, 4}, {MEM, 0, 0}, {REG, 0, 0}},
	     8,
	     2},
	    {"surfaces spread over two chunks",
	     std::vector<TALVERN_MRT_DESC>(5, Desc(16)),
	     0,
	     {{REG, 0, 0}, {REG, 4, 0}, {MEM, 0, 0}, {MEM, 0, 4}, {MEM, 1, 0}},
	     8,
	     2},
	    {"three 12-byte surfaces", {Desc(12), Desc(12), Desc(12)}, 0, {{REG, 0, 0}, {REG, 3, 0}, {MEM, 0, 0}}, 8, 1},
	    {"the widest surface sets the chunk width", {Desc(32)}, 1, {{MEM, 0, 0}}, 8, 1},
	    {"a reservation beyond the registers moves into chunk 0", Fours(1), 10, {{MEM, 0, 2}}, 8, 1},
	    {"a reservation of a whole chunk and more", Fours(1), 20, {{MEM, 1, 4}}, 8, 2},
	    {"an empty surface takes no room", {Desc(0), Desc(4)}, 0, {{REG, 0, 0}, {REG, 0, 0}}, 2, 0},
	    {"no surfaces", {}, 0, {}, 2, 0},
	    {"no surfaces, all registers reserved", {}, 8, {}, 8, 0},
	    {"no surfaces, reservation left over", {}, 9, {}, 8, 1},
	};
	for (const SetupCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		TestContext C;
		TALVERN_RT_SETUP *psSetup = QXRTalvernCreateRenderTargetSetup(
		    C.psContext, sCase.asDescs.data(), static_cast<ZEL_UINT32>(sCase.asDescs.size()), sCase.uReserved, 1);
		ASSERT_NE(psSetup, nullptr);
		EXPECT_EQ(psSetup->ui32NumRenderTargets, sCase.asDescs.size());
		EXPECT_EQ(psSetup->ui32NumOutputRegisters, sCase.uOutputRegs);
		EXPECT_EQ(psSetup->ui32NumTileBufferChunks, sCase.uChunks);
		EXPECT_EQ(psSetup->ui32TileBufferSize, 0x400000U);
		for (size_t i = 0; i < sCase.asExpected.size(); i++) {
			const TALVERN_MRT_RESOURCE &sRes = psSetup->psResources[i];
			SCOPED_TRACE("resource " + std::to_string(i));
			EXPECT_EQ(sRes.eRenderTargetDest, sCase.asExpected[i].eDest);
			// Read through sOutputRegisters for chunk placements too; this relies on the two union
			// members keeping their two words in matching positions, as the Placement fields do.
			EXPECT_EQ(sRes.u.sOutputRegisters.ui32RegisterIndex, sCase.asExpected[i].uWord0);
			EXPECT_EQ(sRes.u.sOutputRegisters.ui32StartByteOffset, sCase.asExpected[i].uWord1);
			EXPECT_EQ(sRes.ui32IntermediateSizeInBytes, sCase.asDescs[i].ui32IntermediateSizeInBytes);
			EXPECT_EQ(std::memcmp(&sRes.sMRTDesc, &sCase.asDescs[i], sizeof(TALVERN_MRT_DESC)), 0);
		}
		QXRTalvernDestroyRenderTargetSetup(C.psContext, psSetup);
	}
}

TEST(RenderTargetSetup, UserFlagZeroSetsUserFlagClear)
{
	TestContext C;
	TALVERN_MRT_DESC sDesc = Desc(4);
	TALVERN_RT_SETUP *psClear = QXRTalvernCreateRenderTargetSetup(C.psContext, &sDesc, 1, 0, 0);
	// 5 stands for any nonzero flag; the stored field is the inverse, expected as 0 or 1.
	TALVERN_RT_SETUP *psSet = QXRTalvernCreateRenderTargetSetup(C.psContext, &sDesc, 1, 0, 5);
	ASSERT_NE(psClear, nullptr);
	ASSERT_NE(psSet, nullptr);
	EXPECT_EQ(psClear->bUserFlagClear, 1U);
	EXPECT_EQ(psSet->bUserFlagClear, 0U);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psClear);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psSet);
}

TEST(RenderTargetSetup, HugeReservationSkipsWhollyReservedChunks)
{
	TestContext C;
	TALVERN_MRT_DESC sDesc = Desc(4);
	// The surface still fits because only 7 of the last chunk's 8 registers are reserved. Rounding
	// the reservation up by adding to it before dividing would wrap at this value.
	TALVERN_RT_SETUP *psSetup = QXRTalvernCreateRenderTargetSetup(C.psContext, &sDesc, 1, 0xFFFFFFFFU, 1);
	ASSERT_NE(psSetup, nullptr);
	// 0xFFFFFFF7 left after the registers: 0x1FFFFFFE full chunks, then 7 reserved registers.
	EXPECT_EQ(psSetup->ui32NumTileBufferChunks, 0x1FFFFFFFU);
	EXPECT_EQ(psSetup->psResources[0].eRenderTargetDest, TV_RT_MEMORY);
	EXPECT_EQ(psSetup->psResources[0].u.sTileBuffer.ui32ChunkIndex, 0x1FFFFFFEU);
	EXPECT_EQ(psSetup->psResources[0].u.sTileBuffer.ui32RegisterOffset, 7U);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psSetup);
}

TEST(RenderTargetSetup, RefusesWhatItCannotPlace)
{
	TestContext C;
	const size_t uContextBlocks = C.sAlloc.Outstanding();
	std::vector<TALVERN_MRT_DESC> asSeventeen = Fours(17);
	TALVERN_MRT_DESC sTooWide = Desc(33);
	// Rounding this size up to whole registers in 32 bits, as (size + 3) / 4, would wrap to 0 and
	// make it look like an empty surface.
	TALVERN_MRT_DESC sHuge = Desc(0xFFFFFFFFU);
	EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(C.psContext, asSeventeen.data(), 17, 0, 1), nullptr);
	EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(C.psContext, &sTooWide, 1, 0, 1), nullptr);
	EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(C.psContext, &sHuge, 1, 0, 1), nullptr);
	EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(C.psContext, nullptr, 1, 0, 1), nullptr);
	// A count of 0 keeps the too-wide descriptor out of play, so the refusal is due to the null
	// context.
	EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(nullptr, &sTooWide, 0, 0, 1), nullptr);
	EXPECT_EQ(C.sAlloc.Outstanding(), uContextBlocks);

	// Sixteen is the limit, and 32 bytes the widest.
	std::vector<TALVERN_MRT_DESC> asSixteen(16, Desc(32));
	// The first surface fills all eight registers and each of the other 15 fills a chunk.
	TALVERN_RT_SETUP *psSetup = QXRTalvernCreateRenderTargetSetup(C.psContext, asSixteen.data(), 16, 0, 1);
	ASSERT_NE(psSetup, nullptr);
	EXPECT_EQ(psSetup->ui32NumTileBufferChunks, 15U);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psSetup);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, nullptr);
}

TEST(RenderTargetSetup, AllocationFailureLeavesNothingBehind)
{
	std::vector<TALVERN_MRT_DESC> asDescs = Fours(3);
	// Fails the first and then the second allocation; in the second round the block already
	// obtained has to be given back.
	for (size_t uFail = 1; uFail <= 2; uFail++) {
		SCOPED_TRACE(uFail);
		TestContext C;
		const size_t uContextBlocks = C.sAlloc.Outstanding();
		// Reset after the context is made, so that uFailAt counts from the first allocation of the
		// setup call.
		C.sAlloc.uAllocCalls = 0;
		C.sAlloc.uFailAt = uFail;
		EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(C.psContext, asDescs.data(), 3, 0, 1), nullptr);
		EXPECT_EQ(C.sAlloc.Outstanding(), uContextBlocks);
		C.sAlloc.uFailAt = 0;
	}
}

TEST(RenderTargetSetup, ChunkNarrowerThanTheReservationTakesNothing)
{
	TALVERN_MRT_RESOURCE sRes;
	std::memset(&sRes, 0, sizeof(sRes));
	sRes.ui32IntermediateSizeInBytes = 4;
	TALVERN_MRT_RESOURCE *apsSorted[] = {&sRes};
	// Starts at 99 so that the 0 expected below shows the counter was really written.
	ZEL_UINT32 uPlaced = 99, uReserved = 5;
	// Chunk 3 is 2 registers wide and 5 are reserved, so nothing fits, and the reservation is
	// cleared rather than reduced to 3. The next call therefore places the surface at offset 0 of
	// chunk 4.
	PackRenderTargets(1, apsSorted, TV_RT_MEMORY, 3, 2, &uPlaced, nullptr, &uReserved);
	EXPECT_EQ(uPlaced, 0U);
	EXPECT_EQ(uReserved, 0U);
	EXPECT_EQ(sRes.eRenderTargetDest, TV_RT_NOT_PLACED);
	PackRenderTargets(1, apsSorted, TV_RT_MEMORY, 4, 2, &uPlaced, nullptr, &uReserved);
	EXPECT_EQ(uPlaced, 1U);
	EXPECT_EQ(sRes.u.sTileBuffer.ui32ChunkIndex, 4U);
	EXPECT_EQ(sRes.u.sTileBuffer.ui32RegisterOffset, 0U);
}

TEST(RenderTargetSetup, ChecksumOfAnEmptySetup)
{
	TestContext C;
	// h = 2 ^ rol(0) = 2; h = 0 ^ rol(2) = 64; then the flag: bUserFlagClear ^ rol(64).
	TALVERN_RT_SETUP *psClear = QXRTalvernCreateRenderTargetSetup(C.psContext, nullptr, 0, 0, 0);
	TALVERN_RT_SETUP *psSet = QXRTalvernCreateRenderTargetSetup(C.psContext, nullptr, 0, 0, 1);
	ASSERT_NE(psClear, nullptr);
	ASSERT_NE(psSet, nullptr);
	// The rotation is by 5 bits, as 2 becomes 64 and 64 becomes 2048. The flag is inverted on the
	// way in: user flag 0 gives 1 ^ 2048 = 2049, and 1 gives 0 ^ 2048.
	EXPECT_EQ(psClear->ui32Checksum, 2049U);
	EXPECT_EQ(psSet->ui32Checksum, 2048U);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psClear);
	QXRTalvernDestroyRenderTargetSetup(C.psContext, psSet);
}

TEST(RenderTargetSetup, ChecksumTellsApartSetupsThatDifferInOneField)
{
	struct Variant {
		const char *pszName;
		TALVERN_MRT_DESC asDescs[2];
		ZEL_UINT32 uCount;
		ZEL_UINT32 uReserved;
		ZEL_UINT32 uUserFlag;
	};
	const TALVERN_MRT_DESC sA = Desc(4, 1, 1);
	const TALVERN_MRT_DESC sB = Desc(8, 0, 1);
	auto With = [](TALVERN_MRT_DESC sDesc, auto fnChange) {
		fnChange(sDesc);
		return sDesc;
	};
	// Rows such as priority or store count leave the placement as it was, so the checksum has to
	// cover the descriptors. The reserved register moves sA from register 0 to 1, while sB stays
	// at 2 for its even start.
	const Variant asVariants[] = {
	    {"base", {sA, sB}, 2, 0, 1},
	    {"one surface fewer", {sA, sB}, 1, 0, 1},
	    {"a larger surface", {sA, With(sB, [](TALVERN_MRT_DESC &s) { s.ui32IntermediateSizeInBytes = 12; })}, 2, 0, 1},
	    {"another size class", {With(sA, [](TALVERN_MRT_DESC &s) { s.ui32SizeClass = 2; }), sB}, 2, 0, 1},
	    {"another channel mask", {With(sA, [](TALVERN_MRT_DESC &s) { s.auChannelMask[3] = 1; }), sB}, 2, 0, 1},
	    {"another priority", {With(sA, [](TALVERN_MRT_DESC &s) { s.ui32Priority = 2; }), sB}, 2, 0, 1},
	    {"another store count", {sA, With(sB, [](TALVERN_MRT_DESC &s) { s.ui32StoreCount = 2; })}, 2, 0, 1},
	    {"a reserved register", {sA, sB}, 2, 1, 1},
	    {"user flag clear", {sA, sB}, 2, 0, 0},
	};
	TestContext C;
	std::set<ZEL_UINT32> sSeen;
	for (const Variant &sVariant : asVariants) {
		SCOPED_TRACE(sVariant.pszName);
		TALVERN_RT_SETUP *psFirst = QXRTalvernCreateRenderTargetSetup(C.psContext, sVariant.asDescs, sVariant.uCount,
		                                                              sVariant.uReserved, sVariant.uUserFlag);
		TALVERN_RT_SETUP *psAgain = QXRTalvernCreateRenderTargetSetup(C.psContext, sVariant.asDescs, sVariant.uCount,
		                                                              sVariant.uReserved, sVariant.uUserFlag);
		ASSERT_NE(psFirst, nullptr);
		ASSERT_NE(psAgain, nullptr);
		// Two separate setups from equal input must agree, so neither addresses nor leftover
		// memory contents may enter the sum.
		EXPECT_EQ(psFirst->ui32Checksum, psAgain->ui32Checksum);
		// Recomputed when ui32Checksum is already filled in, so that field must not enter its own
		// sum.
		EXPECT_EQ(psFirst->ui32Checksum, ComputeRenderTargetChecksum(psFirst));
		EXPECT_TRUE(sSeen.insert(psFirst->ui32Checksum).second) << "checksum repeats another variant's";
		QXRTalvernDestroyRenderTargetSetup(C.psContext, psFirst);
		QXRTalvernDestroyRenderTargetSetup(C.psContext, psAgain);
	}
}

TEST(MRTDesc, DescribesChannelsOfEveryKindOfFormat)
{
	constexpr ZEL_UINT32 KEEP = 0xC1A55U; // the size class a format leaves alone
	constexpr ZEL_UINT32 ALL = 0xFFFFFFFFU;
	struct Case {
		const char *pszName;
		ZEL_INT32 iFormat;
		// The rows use 1 for one channel, 3 for two, 4 for three, and both 0 and 2 for four.
		ZEL_UINT32 uChannelCode;
		ZEL_UINT32 uResult;
		ZEL_UINT32 uSizeClass;
		ZEL_UINT32 auMask[4];
	};
	// F16F16 with three channels needs 48 bits: word 0 is full and word 1 gets the low 16. F111110
	// and S8D24 return 0 when asked for a channel they lack, but the mask is still filled for the
	// channels they do have.
	const Case asCases[] = {
	    {"all bits, whatever the channels", -1, 1, 1, KEEP, {ALL, ALL, ALL, ALL}},
	    {"U8888 one channel", TV_PCK_FORMAT_U8888, 1, 1, 1, {0xFF, 0, 0, 0}},
	    {"S8888 three channels", TV_PCK_FORMAT_S8888, 4, 1, 1, {0xFFFFFF, 0, 0, 0}},
	    {"U1010102 four channels", TV_PCK_FORMAT_U1010102, 0, 1, 4, {ALL, 0, 0, 0}},
	    {"U1616 two channels", TV_PCK_FORMAT_U1616, 3, 1, 2, {ALL, 0, 0, 0}},
	    {"F16F16 three channels cross into word 1", TV_PCK_FORMAT_F16F16, 4, 1, 2, {ALL, 0xFFFF, 0, 0}},
	    {"F32 three channels fill whole words", TV_PCK_FORMAT_F32, 4, 1, 4, {ALL, ALL, ALL, 0}},
	    {"S32 four channels", TV_PCK_FORMAT_S32, 2, 1, 4, {ALL, ALL, ALL, ALL}},
	    {"F111110 three channels", TV_PCK_FORMAT_F111110, 4, 1, 2, {ALL, 0, 0, 0}},
	    {"F111110 has no fourth channel", TV_PCK_FORMAT_F111110, 2, 0, 2, {ALL, 0, 0, 0}},
	    {"D24S8 two channels", TV_PCK_FORMAT_D24S8, 3, 1, 4, {ALL, 0, 0, 0}},
	    {"S8D24 has no third channel", TV_PCK_FORMAT_S8D24, 4, 0, 4, {ALL, 0, 0, 0}},
	    {"covmask has no channels", TV_PCK_FORMAT_COVMASK, 1, 0, KEEP, {0, 0, 0, 0}},
	    {"reserved has no channels", TV_PCK_FORMAT_RESERVED, 1, 0, 4, {0, 0, 0, 0}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		TALVERN_MRT_DESC sDesc;
		// Nonzero filler, so mask words the call must clear would show if left alone; the size
		// class is then set to a known value to see whether the format changes it.
		std::memset(&sDesc, 0xA5, sizeof(sDesc));
		sDesc.ui32SizeClass = KEEP;
		EXPECT_EQ(QXRTalvernCreateMRTDesc(3, 12, sCase.iFormat, 2, sCase.uChannelCode, &sDesc), sCase.uResult);
		EXPECT_EQ(sDesc.ui32Priority, 3U);
		EXPECT_EQ(sDesc.ui32IntermediateSizeInBytes, 12U);
		EXPECT_EQ(sDesc.ui32StoreCount, 2U);
		EXPECT_EQ(sDesc.ui32SizeClass, sCase.uSizeClass);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(sDesc.auChannelMask[i], sCase.auMask[i]) << "word " << i;
		}
	}
}

TEST(MRTDesc, RefusesFormatsOutsideTheTable)
{
	// -1 is left out because it is accepted as all bits; -2 and TV_PCK_FORMAT_COUNT are the
	// nearest refused values on either side.
	for (ZEL_INT32 iFormat : {-2, INT_MIN, static_cast<ZEL_INT32>(TV_PCK_FORMAT_COUNT), INT_MAX}) {
		SCOPED_TRACE(iFormat);
		TALVERN_MRT_DESC sDesc;
		std::memset(&sDesc, 0, sizeof(sDesc));
		EXPECT_EQ(QXRTalvernCreateMRTDesc(0, 4, iFormat, 0, 0, &sDesc), 0U);
		EXPECT_EQ(sDesc.auChannelMask[0], 0U);
	}
	EXPECT_EQ(QXRTalvernCreateMRTDesc(0, 4, 0, 0, 0, nullptr), 0U);
}

} // namespace
