/*
 * Checks that a TALVERN_HW record survives being written to a flat byte stream, read back and
 * released, and that damaged input is refused without leaking. The tests share one fixture, which
 * owns a counting allocator and the record sHw; MakeSample fills that record and Write turns it
 * into bytes. The tests then read those bytes back, cut them short, edit single words or make
 * allocations fail. Leak checks compare the allocator's outstanding blocks with a baseline, so the
 * baseline has to be taken before the read or fill under test. TearDown releases whatever sHw
 * still holds.
 */
#include "driver/hw_binary.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/zor_test.h"

namespace {

constexpr ZEL_UINT32 HEAD = TALVERN_HW_HEAD_SIZE;
// Stream bytes of a set whose lists are all empty: two words for the set, then 41 buffers of four
// words each (two list counts and two buffer words), so 8 + 656 = 664. Mapping entries come on top
// of this.
constexpr ZEL_UINT32 EMPTY_SET = 8 + 41 * 16;

// Records whose arrays come from the test allocator, as a compile would hang them.
class HwBinaryTest : public ::testing::Test {
protected:
	TestContext C;
	TALVERN_HW sHw;
	TALVERN_COMPILE_PARAMS sParams;

	// TearDown cleans up sHw in every test, even one that never fills it, so its pointers and
	// counts have to start at zero.
	HwBinaryTest()
	{
		std::memset(&sHw, 0, sizeof(sHw));
		std::memset(&sParams, 0, sizeof(sParams));
	}

	void TearDown() override { QXRCleanupTalvernHw(C.psContext, &sHw); }

	// Memory comes back zeroed, so fields that MakeSample leaves alone have known values:
	// untouched buffers get zero counts and null lists. The blocks belong to C.sAlloc and count as
	// outstanding until the record holding them is released.
	template <typename T>
	T *Alloc(size_t uCount)
	{
		void *pv = TestAllocator::Alloc(&C.sAlloc, static_cast<ZEL_UINT32>(uCount * sizeof(T)));
		std::memset(pv, 0, uCount * sizeof(T));
		return static_cast<T *>(pv);
	}

	// Every array part present, every head byte distinct from its neighbours.
	void MakeSample(TALVERN_HW *ps)
	{
		// Fills the head with a pattern first and sets the real counts afterwards. The order
		// matters: a count left holding a pattern byte would not match the array behind it.
		// Neighbouring bytes differ by 131 modulo 256, so a head copied with a shift shows up in
		// the comparison.
		ZEL_UINT8 *pbyHead = reinterpret_cast<ZEL_UINT8 *>(ps);
		for (ZEL_UINT32 i = 0; i < HEAD; i++) {
			pbyHead[i] = static_cast<ZEL_UINT8>(i * 131U + 7U);
		}
		ps->uIterationCount = 3;
		ps->psIterations = Alloc<TALVERN_ITERATION>(3);
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			ps->psIterations[i] = TALVERN_ITERATION{i, 0x100 + i, 4 * i, 0xFFFFFFF0 + i};
		}
		ps->uMainCodeSizeInBytes = 24;
		ps->uMainInstCount = 3;
		ps->puMainCode = Alloc<ZEL_UINT32>(6);
		for (ZEL_UINT32 i = 0; i < 6; i++) {
			ps->puMainCode[i] = 0xA0000000U + i;
		}
		ps->uSecondaryCodeSizeInBytes = 8;
		ps->puSecondaryCode = Alloc<ZEL_UINT32>(2);
		ps->puSecondaryCode[0] = 0x12345678;
		ps->puSecondaryCode[1] = 0x9ABCDEF0;
		ps->uDebugImageSize = 5;
		ps->pvDebugImage = Alloc<ZEL_UINT8>(5);
		// The literal is split because a hex escape takes every hex digit that follows, and E is
		// one. Exactly five bytes are copied, without the terminating zero.
		std::memcpy(ps->pvDebugImage, "\x7F" "ELF\x02", 5);

		ps->uConstBufferSetCount = 2;
		ps->psConstBufferSets = Alloc<TALVERN_CONST_BUFFER_SET>(2);
		// The lists sit in buffers 0 and 40, the two ends of the 41, and in buffer 5 of the second
		// set. All other buffers stay empty, so the stream mixes empty and filled lists.
		TALVERN_CONST_BUFFER_SET &s0 = ps->psConstBufferSets[0];
		s0.uInRegisterConstantOffset = 0xFFFFFFFF;
		s0.uConstSharedRegCount = 9;
		SetList(&s0.asBuffers[0].uRegConstCount, &s0.asBuffers[0].psRegConsts, 2, 1);
		SetList(&s0.asBuffers[0].uMemConstCount, &s0.asBuffers[0].psMemConsts, 1, 2);
		SetList(&s0.asBuffers[40].uRegConstCount, &s0.asBuffers[40].psRegConsts, 1, 3);
		s0.asBuffers[40].auBufferWords[0] = 0xB0;
		s0.asBuffers[40].auBufferWords[1] = 0xB1;
		TALVERN_CONST_BUFFER_SET &s1 = ps->psConstBufferSets[1];
		s1.uConstSharedRegCount = 1;
		SetList(&s1.asBuffers[5].uMemConstCount, &s1.asBuffers[5].psMemConsts, 3, 4);
		s1.asBuffers[5].auBufferWords[1] = 0xC5;

		ps->uOPTDWD_ISPCFB_Count = 2;
		ps->puISPCFBOffsets = Alloc<ZEL_UINT32>(2);
		ps->puISPCFBOffsets[0] = 17;
		ps->puISPCFBOffsets[1] = 0x80000001;
		ps->uExtraEntryCount = 2;
		ps->psExtraEntries = Alloc<TALVERN_HW_EXTRA_ENTRY>(2);
		ps->psExtraEntries[1].auWords[2] = 0xE2;

		// Not part of the binary, but owned by the record.
		LINE_RECORD *psFirst = Alloc<LINE_RECORD>(1);
		psFirst->psNext = Alloc<LINE_RECORD>(1);
		ps->psLineRecords = psFirst;
		ps->uLineCostCount = 1;
		ps->uTotalLineCost = 12;
		ps->psLineCosts = Alloc<TALVERN_LINE_COST>(1);
		// Points at a fixture member, not at an allocated block, so releasing the record must
		// clear this pointer without freeing it.
		ps->psSAOffsets = &sParams;
	}

	// Keeps a count and its list in step. The third word of an entry is its destination, 0x40 plus
	// the index: a list of 3 gets 0x40, 0x41 and 0x42. The seed goes into the first word and tells
	// the lists apart.
	void SetList(ZEL_UINT32 *puCount, CONST_LOAD_ENTRY **ppsList, ZEL_UINT32 uCount, ZEL_UINT32 uSeed)
	{
		*puCount = uCount;
		*ppsList = Alloc<CONST_LOAD_ENTRY>(uCount);
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			(*ppsList)[i] = CONST_LOAD_ENTRY{{uSeed, i}, 0x40 + i, uSeed % 11, 1};
		}
	}

	// Entries: 2 + 1 + 1 + 3 mapping entries of 20 bytes.
	static ZEL_UINT32 SampleSize()
	{
		// Mirrors MakeSample term by term, so a change to the sample needs the same change here.
		// After the head it comes to 48 + 24 + 8 + 5 + 4 + 1328 + 140 + 8 + 24 = 1589 bytes. The
		// single 4 is the set count, which the stream stores again in front of the sets.
		return HEAD + 3 * 16 + 24 + 8 + 5 + 4 + 2 * EMPTY_SET + 7 * 20 + 2 * 4 + 2 * 12;
	}
	// Where the sample's stream keeps NB, and the first count of set 0's first list.
	static constexpr ZEL_UINT32 NB_POS = HEAD + 3 * 16 + 24 + 8 + 5;
	// Skips the set count (4) and the two words that open set 0 (8). The entries of a list follow
	// directly after its count, so later positions depend on how many entries came before.
	static constexpr ZEL_UINT32 FIRST_REG_COUNT_POS = NB_POS + 4 + 8;

	// Measures with a null buffer first, then writes into a vector of that size and expects the
	// same size back.
	std::vector<ZEL_UINT8> Write(const TALVERN_HW *ps)
	{
		ZEL_UINT32 uSize = QXRTalvernWriteHWBinary(nullptr, ps);
		std::vector<ZEL_UINT8> v(uSize);
		EXPECT_EQ(QXRTalvernWriteHWBinary(v.data(), ps), uSize);
		return v;
	}

	// Everything after the head: the arrays and the counts kept with them.
	static bool PointersCleared(const TALVERN_HW &s)
	{
		// Looks at raw bytes from psIterations to the end of the record, so padding has to be zero
		// as well. Head fields are not covered; IsCleared is the stricter check for the whole
		// record.
		const ZEL_UINT8 *pbyTail = reinterpret_cast<const ZEL_UINT8 *>(&s.psIterations);
		for (size_t i = 0; i < sizeof(s) - offsetof(TALVERN_HW, psIterations); i++) {
			if (pbyTail[i] != 0) {
				return false;
			}
		}
		return true;
	}

	static bool IsCleared(const TALVERN_HW &s)
	{
		TALVERN_HW sZero;
		std::memset(&sZero, 0, sizeof(sZero));
		return std::memcmp(&s, &sZero, sizeof(s)) == 0;
	}
};

// Assembles the word from bytes, low byte first, so the check fixes the stream as little-endian
// and works at unaligned positions, which the five-byte debug image produces. The caller must keep
// uPos + 3 inside the vector.
ZEL_UINT32 WordAt(const std::vector<ZEL_UINT8> &v, size_t uPos)
{
	return static_cast<ZEL_UINT32>(v[uPos]) | (static_cast<ZEL_UINT32>(v[uPos + 1]) << 8) |
	       (static_cast<ZEL_UINT32>(v[uPos + 2]) << 16) | (static_cast<ZEL_UINT32>(v[uPos + 3]) << 24);
}

void SetWordAt(std::vector<ZEL_UINT8> &v, size_t uPos, ZEL_UINT32 uValue)
{
	for (int i = 0; i < 4; i++) {
		v[uPos + i] = static_cast<ZEL_UINT8>(uValue >> (8 * i));
	}
}

TEST_F(HwBinaryTest, WritesExactlyTheMeasuredSizeInStreamOrder)
{
	MakeSample(&sHw);
	ZEL_UINT32 uSize = QXRTalvernWriteHWBinary(nullptr, &sHw);
	ASSERT_EQ(uSize, SampleSize());

	// The 16 extra bytes of 0xEE are a guard area that a write beyond the measured size would
	// change.
	std::vector<ZEL_UINT8> v(uSize + 16, 0xEE);
	ASSERT_EQ(QXRTalvernWriteHWBinary(v.data(), &sHw), uSize);
	for (size_t i = uSize; i < v.size(); i++) {
		ASSERT_EQ(v[i], 0xEE) << "wrote past the measured size at " << i;
	}
	EXPECT_EQ(std::memcmp(v.data(), &sHw, HEAD), 0) << "the head is the record's first bytes";
	EXPECT_EQ(WordAt(v, 60), 3U);
	EXPECT_EQ(WordAt(v, HEAD + 2 * 16 + 12), 0xFFFFFFF2U) << "iteration entries come first";
	EXPECT_EQ(WordAt(v, HEAD + 48), 0xA0000000U) << "then the main code";
	EXPECT_EQ(WordAt(v, HEAD + 48 + 24), 0x12345678U) << "then the secondary code";
	EXPECT_EQ(v[HEAD + 48 + 32 + 1], 'E') << "then the debug image";
	EXPECT_EQ(WordAt(v, NB_POS), 2U);
	EXPECT_EQ(WordAt(v, NB_POS + 4), 0xFFFFFFFFU);
	EXPECT_EQ(WordAt(v, FIRST_REG_COUNT_POS), 2U);
	// Steps over the count (4), the first entry (20) and two words of the second entry (8) to
	// reach its destination, 0x40 + 1.
	EXPECT_EQ(WordAt(v, FIRST_REG_COUNT_POS + 4 + 20 + 8), 0x41U) << "second register entry's destination";
	// Counted from the end: 24 bytes of extra entries, before them 8 bytes of offsets, and 4 more
	// to reach the second offset.
	EXPECT_EQ(WordAt(v, uSize - 24 - 8 + 4), 0x80000001U) << "feedback offsets before the extra entries";
	EXPECT_EQ(WordAt(v, uSize - 4), 0xE2U);
}

TEST_F(HwBinaryTest, ARecordWithoutMappingSetsIsHeadCodeTablesAndTheSetCount)
{
	sHw.uMainCodeSizeInBytes = 8;
	sHw.puMainCode = Alloc<ZEL_UINT32>(2);
	sHw.uSecondaryCodeSizeInBytes = 4;
	sHw.puSecondaryCode = Alloc<ZEL_UINT32>(1);
	sHw.uOPTDWD_ISPCFB_Count = 1;
	sHw.puISPCFBOffsets = Alloc<ZEL_UINT32>(1);
	// Beyond the head: 8 bytes of main code, 4 of secondary code, 4 for the set count, which is
	// written even when it is 0, and 4 for the one feedback offset.
	EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, &sHw), HEAD + 8 + 4 + 4 + 4);
	TALVERN_HW sEmpty;
	std::memset(&sEmpty, 0, sizeof(sEmpty));
	EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, &sEmpty), HEAD + 4);
	EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, nullptr), 0U);
}

TEST_F(HwBinaryTest, ReadingWhatWasWrittenWritesTheSameBytes)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> v = Write(&sHw);
	size_t uBaseline = C.sAlloc.Outstanding();

	for (bool bChecked : {true, false}) {
		TALVERN_HW sRead;
		// The junk fill shows that the reader does not depend on what the record held before;
		// fields absent from the stream must come out as zero rather than 0x5A.
		std::memset(&sRead, 0x5A, sizeof(sRead));
		ZEL_UINT32 uRead = bChecked ? QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead)
		                            : QXRTalvernReadHWBinary(C.psContext, v.data(), &sRead);
		ASSERT_EQ(uRead, v.size());
		EXPECT_EQ(Write(&sRead), v);
		EXPECT_EQ(sRead.psSAOffsets, nullptr);
		EXPECT_EQ(sRead.psLineRecords, nullptr);
		EXPECT_EQ(sRead.psLineCosts, nullptr);
		EXPECT_EQ(sRead.uLineCostCount, 0U);
		EXPECT_EQ(sRead.psConstBufferSets[1].asBuffers[5].psMemConsts[2].uDest, 0x42U);
		// An empty list reads back as a null pointer and takes no allocation, which is why only
		// four mapping lists count among the blocks below.
		EXPECT_EQ(sRead.psConstBufferSets[0].asBuffers[1].psRegConsts, nullptr);
		// The iterations, 2 codes, the debug image, the sets, 4 mapping lists, feedback offsets, extra entries.
		EXPECT_EQ(C.sAlloc.Outstanding() - uBaseline, 11U);
		QXRCleanupTalvernHw(C.psContext, &sRead);
		EXPECT_EQ(C.sAlloc.Outstanding(), uBaseline) << "every block the reader allocated goes back";
		EXPECT_TRUE(PointersCleared(sRead));
	}
}

TEST_F(HwBinaryTest, ReadingStopsAtTheEndOfTheBinary)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> v = Write(&sHw);
	size_t uSize = v.size();
	// Trailing bytes are tolerated: the reader returns the number of bytes it consumed, not the
	// length it was given.
	v.resize(uSize + 100, 0xFF);
	TALVERN_HW sRead;
	ASSERT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead), uSize);
	QXRCleanupTalvernHw(C.psContext, &sRead);
}

TEST_F(HwBinaryTest, MissingArraysAreWrittenAsZerosAndReadBackAsZeroedArrays)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> vFull = Write(&sHw);
	// The same counts with every array dropped.
	TALVERN_HW sBare;
	// A shallow copy that still shares the line records and line costs with sHw. It must not be
	// cleaned up itself, since TearDown releases those blocks through sHw.
	std::memcpy(&sBare, &sHw, sizeof(sBare));
	sBare.psIterations = nullptr;
	sBare.puMainCode = nullptr;
	sBare.puSecondaryCode = nullptr;
	sBare.pvDebugImage = nullptr;
	sBare.psConstBufferSets = nullptr;
	sBare.puISPCFBOffsets = nullptr;
	sBare.psExtraEntries = nullptr;
	ZEL_UINT32 uSize = QXRTalvernWriteHWBinary(nullptr, &sBare);
	// Equals SampleSize without the 7 * 20 bytes of mapping entries: the list counts live inside
	// the sets, so with the sets gone there are no lists to measure.
	ASSERT_EQ(uSize, HEAD + 3 * 16 + 24 + 8 + 5 + 4 + 2 * EMPTY_SET + 2 * 4 + 2 * 12);

	std::vector<ZEL_UINT8> v(uSize, 0xEE);
	ASSERT_EQ(QXRTalvernWriteHWBinary(v.data(), &sBare), uSize);
	// The comparison runs 4 bytes past the head and still matches, because the first word of the
	// sample's first iteration is 0, just like the zeros written for the missing array.
	EXPECT_EQ(std::memcmp(v.data(), vFull.data(), HEAD + 4), 0);
	for (size_t i = HEAD; i < NB_POS; i++) {
		ASSERT_EQ(v[i], 0) << i;
	}
	EXPECT_EQ(WordAt(v, NB_POS), 2U);
	for (size_t i = NB_POS + 4; i < uSize; i++) {
		ASSERT_EQ(v[i], 0) << i;
	}

	size_t uBaseline = C.sAlloc.Outstanding();
	TALVERN_HW sRead;
	ASSERT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), uSize, &sRead), uSize);
	ASSERT_NE(sRead.psIterations, nullptr);
	EXPECT_EQ(sRead.psIterations[2].uCount, 0U);
	ASSERT_NE(sRead.psConstBufferSets, nullptr);
	EXPECT_EQ(sRead.psConstBufferSets[1].asBuffers[40].uRegConstCount, 0U);
	EXPECT_EQ(Write(&sRead), v);
	QXRCleanupTalvernHw(C.psContext, &sRead);
	EXPECT_EQ(C.sAlloc.Outstanding(), uBaseline);
}

TEST_F(HwBinaryTest, ReleasingLeavesNoPointerNoCountAndNoBlock)
{
	size_t uBaseline = C.sAlloc.Outstanding();
	MakeSample(&sHw);
	// A known nonzero value, so that the check for 0 after the release proves something.
	sHw.uInRegisterConstCount = 4;
	FreeHwArrays(&C.sAlloc, TestAllocator::Free, &sHw);
	EXPECT_EQ(C.sAlloc.Outstanding(), uBaseline) << "the line records, line costs and extra entries go too";
	EXPECT_EQ(sHw.psSAOffsets, nullptr) << "cleared, and not handed to the free callback";
	EXPECT_EQ(sHw.uIterationCount, 0U);
	EXPECT_EQ(sHw.uInRegisterConstCount, 0U);
	EXPECT_EQ(sHw.uConstBufferSetCount, 0U);
	EXPECT_EQ(sHw.uMainCodeSizeInBytes, 0U);
	EXPECT_EQ(sHw.uMainInstCount, 0U);
	EXPECT_EQ(sHw.uSecondaryCodeSizeInBytes, 0U);
	EXPECT_EQ(sHw.uDebugImageSize, 0U);
	EXPECT_EQ(sHw.uOPTDWD_ISPCFB_Count, 0U);
	EXPECT_EQ(sHw.uLineCostCount, 0U);
	EXPECT_EQ(sHw.uTotalLineCost, 0U);
	EXPECT_EQ(sHw.uExtraEntryCount, 0U);
	EXPECT_TRUE(PointersCleared(sHw));
	// Releasing twice is harmless.
	FreeHwArrays(&C.sAlloc, TestAllocator::Free, &sHw);
	QXRCleanupTalvernHw(nullptr, &sHw);
	QXRCleanupTalvernHw(C.psContext, nullptr);
}

TEST_F(HwBinaryTest, MissingArgumentsReadNothing)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> v = Write(&sHw);
	TALVERN_HW sRead;
	std::memset(&sRead, 0x5A, sizeof(sRead));
	EXPECT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, nullptr, 100, &sRead), 0U);
	// With a record but no bytes, the reader still clears the record, so a caller never sees the
	// 0x5A fill.
	EXPECT_TRUE(IsCleared(sRead));
	EXPECT_EQ(QXRTalvernReadHWBinaryEx(nullptr, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead), 0U);
	EXPECT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), nullptr), 0U);
	EXPECT_EQ(QXRTalvernReadHWBinary(C.psContext, nullptr, &sRead), 0U);
	EXPECT_EQ(QXRTalvernReadHWBinary(C.psContext, v.data(), nullptr), 0U);
	EXPECT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), 0, &sRead), 0U);
}

TEST_F(HwBinaryTest, EveryTruncatedBinaryIsRefusedWithoutALeak)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> v = Write(&sHw);
	size_t uBaseline = C.sAlloc.Outstanding();
	// Runs over every proper prefix, from 0 bytes to one short of the full size. Each must return
	// 0, leave the record cleared and give back blocks allocated before the data ran out.
	for (size_t uLength = 0; uLength < v.size(); uLength++) {
		// A copy of exactly uLength bytes, so that the sanitizer sees any overread.
		std::vector<ZEL_UINT8> vShort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(uLength));
		TALVERN_HW sRead;
		std::memset(&sRead, 0x5A, sizeof(sRead));
		ASSERT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, vShort.data(), static_cast<ZEL_UINT32>(uLength), &sRead), 0U)
		    << "accepted " << uLength << " of " << v.size() << " bytes";
		ASSERT_TRUE(IsCleared(sRead));
		ASSERT_EQ(C.sAlloc.Outstanding(), uBaseline) << "leak after " << uLength << " bytes";
	}
}

// One 32-bit word to overwrite, at a byte position counted from the start of the stream.
struct Edit {
	ZEL_UINT32 uPos;
	ZEL_UINT32 uValue;
};

struct HostileCase {
	const char *pszName;
	std::vector<Edit> asEdits;
};

TEST_F(HwBinaryTest, HostileCountsAreRefusedWithoutALeak)
{
	MakeSample(&sHw);
	const std::vector<ZEL_UINT8> vGood = Write(&sHw);
	// The first register list holds 2 entries of 20 bytes, so the memory count comes 4 + 40 bytes
	// after the register count. The assertion below the table confirms the position by finding the
	// sample's count of 1 there.
	const ZEL_UINT32 uFirstMemCount = FIRST_REG_COUNT_POS + 4 + 2 * 20;
	// Positions below HEAD are counts in the head. Wrapping cases pick counts whose byte size
	// looks small in 32 bits: 0x10000000 * 16 gives 0, 0xCCCCCCCD * 20 gives 4, 0x15555556 * 12
	// gives 8. In the case of one byte too long, the main code itself still fits and ends 12 bytes
	// before the end; the 8 bytes of secondary code and 5 of debug image then run one byte over.
	// The set count is stored at 72 and at NB_POS, and the two must agree.
	const HostileCase asCases[] = {
	    {"iteration count huge", {{60, 0xFFFFFFFF}}},
	    {"iteration bytes wrap to 0 in 32 bits", {{60, 0x10000000}}},
	    {"iteration count one too many", {{60, 4}}},
	    {"main code past the end", {{4, 0xFFFFFFFF}}},
	    {"main code one byte too long", {{4, 24 + static_cast<ZEL_UINT32>(vGood.size()) - NB_POS + 1}}},
	    {"secondary code past the end", {{20, 0x7FFFFFFF}}},
	    {"debug image past the end", {{2020, 0xFFFFFFF0}}},
	    {"head announces a set more than the stream", {{72, 3}}},
	    {"stream announces a set fewer than the head", {{NB_POS, 1}}},
	    {"set count huge on both sides", {{72, 0xFFFFFFFF}, {NB_POS, 0xFFFFFFFF}}},
	    {"sets wrap in 32 bits", {{72, 0x9F1A9F1B}, {NB_POS, 0x9F1A9F1B}}},
	    {"register constants wrap in 32 bits", {{FIRST_REG_COUNT_POS, 0xCCCCCCCD}}},
	    {"register constants huge", {{FIRST_REG_COUNT_POS, 0xFFFFFFFF}}},
	    {"memory constants past the end", {{uFirstMemCount, 0x08000000}}},
	    {"feedback offsets wrap in 32 bits", {{2060, 0x40000000}}},
	    {"feedback offsets one too many", {{2060, 3}}},
	    {"extra entries wrap in 32 bits", {{2232, 0x15555556}}},
	    {"extra entries one too many", {{2232, 3}}},
	};
	ASSERT_EQ(WordAt(vGood, uFirstMemCount), 1U);
	size_t uBaseline = C.sAlloc.Outstanding();
	for (const HostileCase &c : asCases) {
		// Each case starts from a fresh copy, so edits do not add up from one case to the next.
		std::vector<ZEL_UINT8> v = vGood;
		for (const Edit &e : c.asEdits) {
			SetWordAt(v, e.uPos, e.uValue);
		}
		TALVERN_HW sRead;
		std::memset(&sRead, 0x5A, sizeof(sRead));
		EXPECT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead), 0U)
		    << c.pszName;
		EXPECT_TRUE(IsCleared(sRead)) << c.pszName;
		EXPECT_EQ(C.sAlloc.Outstanding(), uBaseline) << c.pszName;
	}
}

TEST_F(HwBinaryTest, EveryFailedAllocationIsRefusedWithoutALeak)
{
	MakeSample(&sHw);
	std::vector<ZEL_UINT8> v = Write(&sHw);
	size_t uBaseline = C.sAlloc.Outstanding();

	// A successful read first counts the allocations, so the loop below can fail each of them
	// once.
	size_t uCallsBefore = C.sAlloc.uAllocCalls;
	TALVERN_HW sRead;
	ASSERT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead), v.size());
	size_t uAllocations = C.sAlloc.uAllocCalls - uCallsBefore;
	QXRCleanupTalvernHw(C.psContext, &sRead);
	ASSERT_EQ(uAllocations, 11U);

	for (size_t uFail = 1; uFail <= uAllocations; uFail++) {
		// The failing call is given as an absolute call number, so it is worked out anew from the
		// running total in each round. Later rounds fail with more blocks already allocated, up to
		// ten in the last.
		C.sAlloc.uFailAt = C.sAlloc.uAllocCalls + uFail;
		std::memset(&sRead, 0x5A, sizeof(sRead));
		EXPECT_EQ(QXRTalvernReadHWBinaryEx(C.psContext, v.data(), static_cast<ZEL_UINT32>(v.size()), &sRead), 0U)
		    << "allocation " << uFail;
		EXPECT_TRUE(IsCleared(sRead));
		EXPECT_EQ(C.sAlloc.Outstanding(), uBaseline) << "allocation " << uFail;
	}
	C.sAlloc.uFailAt = 0;
}

TEST_F(HwBinaryTest, ABinaryPastFourGigabytesIsNotWritten)
{
	// Counts whose parts are all missing: nothing is read, only measured.
	sHw.uMainCodeSizeInBytes = 0xFFFFFFF0;
	// In 32 bits 0xFFFFFFF0 + 0x100 would wrap to 0xF0 and pass for a small binary; the writer has
	// to return 0 instead.
	sHw.uDebugImageSize = 0x100;
	EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, &sHw), 0U);
	// Clears the first pair of counts so that the set count alone causes the next refusal.
	sHw.uDebugImageSize = 0;
	sHw.uMainCodeSizeInBytes = 0;
	sHw.uConstBufferSetCount = 0xFFFFFFFF;
	EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, &sHw), 0U);
	// TearDown still hands sHw to the cleanup, and no array stands behind this count.
	sHw.uConstBufferSetCount = 0;
}

} // namespace
