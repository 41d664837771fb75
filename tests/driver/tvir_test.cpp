/*
 * Checks that compute programs survive the trip to a "TVIR" image and back, and that damaged
 * programs, images and files are refused. The sample program is written, its image compared with
 * bytes built by hand or edited, and the result read into a record that is compared and written
 * again. Refusals are judged by the result, the exact text on stderr, a cleared record and an
 * empty test heap. The fixture releases its read record after each test and then expects no live
 * block, so a test that reads into another record must release that one itself.
 */
#include "driver/tvir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tvir_sample.h"

namespace {

// These are compared with the whole captured stderr, so a second message or a missing newline
// fails a test as well.
const std::string INVALID_BUFFER = "Invalid buffer.\n";
const std::string BAD_MAGIC = "Invalid magic number, expect 'TVIR'.\n";
const std::string BAD_HEADER = "Invalid header of talvern binary.\n";
const std::string CORRUPT = "Error to deserialise talvern binary.\n";
const std::string NO_MEMORY = "Out of memory.\n";
const std::string WRITE_ERROR = "Error to serialise talvern binary.\n";

// The sizes are 64-bit because the header and payload words can add up to more than 32 bits hold.
std::string SizeMessage(ZEL_UINT64 uGiven, ZEL_UINT64 uClaimed)
{
	return "Invalid buffer size, actual read: '" + std::to_string(uGiven) + "', self contains: '" +
	       std::to_string(uClaimed) + "'\n";
}

struct Outcome {
	ZEL_UINT32 uResult;
	std::string sStderr;
};

Outcome Read(TestHeap &sHeap, const std::vector<ZEL_UINT8> &vImage, TALVERN_COMPUTE_PROGRAM *psProgram)
{
	// Only one stderr capture can be active at a time, so a caller must not have started its own.
	testing::internal::CaptureStderr();
	ZEL_UINT32 uResult = DeserialiseComputeProgram(sHeap.Heap(), vImage.data(), static_cast<ZEL_UINT32>(vImage.size()),
	                                               psProgram);
	return {uResult, testing::internal::GetCapturedStderr()};
}

bool IsCleared(const TALVERN_COMPUTE_PROGRAM &sProgram)
{
	TALVERN_COMPUTE_PROGRAM sZero;
	// memcmp sees alignment gaps too, so the reference is cleared with memset, which covers them.
	std::memset(&sZero, 0, sizeof(sZero));
	return std::memcmp(&sProgram, &sZero, sizeof(sZero)) == 0;
}

template <typename T>
std::vector<ZEL_UINT8> BytesOf(const T *ps, size_t uCount = 1)
{
	// Given the address of an array, T is the array type, so one element covers it whole:
	// &abyAttributes yields all 18 bytes.
	const ZEL_UINT8 *pby = reinterpret_cast<const ZEL_UINT8 *>(ps);
	return std::vector<ZEL_UINT8>(pby, pby + sizeof(T) * uCount);
}

std::vector<ZEL_UINT8> Slice(const std::vector<ZEL_UINT8> &v, ZEL_UINT64 uFrom, ZEL_UINT64 uBytes)
{
	// There is no range check: uFrom + uBytes must not pass the end of v.
	return std::vector<ZEL_UINT8>(v.begin() + static_cast<ptrdiff_t>(uFrom),
	                              v.begin() + static_cast<ptrdiff_t>(uFrom + uBytes));
}

void Append(std::vector<ZEL_UINT8> &v, const std::vector<ZEL_UINT8> &vMore)
{
	v.insert(v.end(), vMore.begin(), vMore.end());
}

// Offsets inside kernel 0's part of the sample image.
constexpr ZEL_UINT64 NAME_AT = 160;
constexpr ZEL_UINT64 TABLE_A_AT = NAME_AT + 5;
// The attributes sit between the two tables and are there even when both are empty. That makes 160
// + 18 = 178 bytes the smallest part.
constexpr ZEL_UINT64 ATTRIBUTES_AT = TABLE_A_AT + 2 * 12;
constexpr ZEL_UINT64 TABLE_B_AT = ATTRIBUTES_AT + 18;
constexpr ZEL_UINT64 BUFFERS_AT = TABLE_B_AT + 12;
// The data of all buffers follows the last buffer record, not its own record. Only the first
// sample buffer has any, 7 bytes.
constexpr ZEL_UINT64 DATA_AT = BUFFERS_AT + 2 * 16;
constexpr ZEL_UINT64 RANGES_AT = DATA_AT + 7;
// An image spends a full word on each of the 33 channels here, though the caller's bit set has
// only two.
constexpr ZEL_UINT64 VALID_AT = RANGES_AT + 3 * 8;
constexpr ZEL_UINT64 VALUES_AT = VALID_AT + 33 * 4;
// The offsets come to 160, 165, 189, 207, 219, 251, 258, 282 and 414, and 414 + 132 is 546. A
// change to the sample that breaks them stops the build.
static_assert(VALUES_AT + 33 * 4 == SampleProgram::FULL_PART_BYTES, "the sample's part");

class TvirTest : public ::testing::Test {
protected:
	SampleProgram S;
	TestHeap H;
	TALVERN_COMPUTE_PROGRAM sRead;

	// TearDown releases sRead whether or not a test filled it, so it has to start out empty rather
	// than with stray pointers.
	TvirTest() { std::memset(&sRead, 0, sizeof(sRead)); }

	void TearDown() override
	{
		// The release must come before the check, since a program that was read still owns its
		// blocks.
		FreeComputeProgramParts(H.Heap(), &sRead);
		EXPECT_TRUE(H.sLive.empty()) << H.sLive.size() << " blocks left on the heap";
	}
};

/*
 * Writing
 */

// The image stores every record byte for byte at its fixed offsets, with
// zeros for pointers and alignment gaps, and a validity word per channel of
// which only those of the caller's bit set are not zero.
TEST_F(TvirTest, WritesTheFixedLayoutWithoutAddresses)
{
	std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	ASSERT_FALSE(vImage.empty());
	ImageLayout L(vImage);

	EXPECT_EQ(std::string(vImage.begin(), vImage.begin() + 4), "TVIR");
	EXPECT_EQ(GetWord(vImage, 4), 0x600DF00DU);
	EXPECT_EQ(L.uHeader, 24U + 12U * 3U);
	EXPECT_EQ(GetWord(vImage, 16), 3232U);
	EXPECT_EQ(L.uKernels, 3U);
	// The three sizes are 546, 179 and 178: the full kernel, one with a single name byte, and one
	// with nothing beyond the minimum.
	EXPECT_EQ(L.vPartBytes, (std::vector<ZEL_UINT32>{SampleProgram::FULL_PART_BYTES, 178 + 1, 178}));
	EXPECT_EQ(L.vInstCount, (std::vector<ZEL_UINT32>{3, 0, 1}));
	EXPECT_EQ(L.vInstBytes, (std::vector<ZEL_UINT32>{3 * 776, 0, 776}));
	EXPECT_EQ(L.uPayload, 3232U + SampleProgram::FULL_PART_BYTES + 179 + 178 + 4 * 776);
	EXPECT_EQ(vImage.size(), ZEL_UINT64{L.uHeader} + L.uPayload);

	// The source gaps hold nonzero pattern bytes, so a writer that copied the record unmasked
	// would fail here.
	EXPECT_EQ(Slice(vImage, L.uHeader, 3232), MaskedBytes(&S.sParams, 3232, ParamsZeroRanges()));

	const TALVERN_KERNEL &sFull = S.vKernels[0];
	// The expected part is put together in stored order: record, name, table A, attributes, table
	// B, buffer records, buffer data, ranges, validity words, values.
	std::vector<ZEL_UINT8> vPart = MaskedBytes(&sFull, 160, KernelZeroRanges());
	vPart.insert(vPart.end(), S.vName.begin(), S.vName.end());
	Append(vPart, BytesOf(S.vTableA.data(), 2));
	Append(vPart, BytesOf(&sFull.abyAttributes));
	Append(vPart, BytesOf(S.vTableB.data(), 1));
	for (const TALVERN_KERNEL_BUFFER &sBuffer : S.vBuffers) {
		// A buffer record is 16 bytes with its pointer in the last 8, which the image holds as
		// zeros.
		Append(vPart, MaskedBytes(&sBuffer, 16, {{8, 8}}));
	}
	Append(vPart, S.vData);
	Append(vPart, BytesOf(S.vRanges.data(), 3));
	Append(vPart, BytesOf(S.vValid.data(), 2));
	// The two words of the bit set and 31 zero words make up one word for each of the 33 channels.
	vPart.insert(vPart.end(), 31 * 4, 0);
	Append(vPart, BytesOf(S.vValues.data(), 33));
	EXPECT_EQ(Slice(vImage, L.PartStart(0), L.vPartBytes[0]), vPart);
	std::vector<ZEL_UINT8> vShort = MaskedBytes(&S.vKernels[1], 160, KernelZeroRanges());
	vShort.push_back('b');
	Append(vShort, BytesOf(&S.vKernels[1].abyAttributes));
	EXPECT_EQ(Slice(vImage, L.PartStart(1), 179), vShort);

	for (ZEL_UINT32 i = 0; i < 3; i++) {
		EXPECT_EQ(Slice(vImage, L.InstStart(0) + 776 * i, 776), MaskedBytes(&S.vInsts[i], 776, InstZeroRanges()))
		    << "instruction " << i;
	}
	// Kernel 1 has no instruction bytes, so kernel 2's instruction directly follows the three of
	// kernel 0, at 6523.
	EXPECT_EQ(Slice(vImage, L.InstStart(2), 776), MaskedBytes(&S.vLoneInst[0], 776, InstZeroRanges()));
}

TEST_F(TvirTest, AProgramWithoutKernelsIsAHeaderAndTheBlock)
{
	// A null kernel array is accepted only together with a count of zero; with the count left at 3
	// it is one of the refusals tested below.
	S.sProgram.uNumKernels = 0;
	S.sProgram.psKernels = nullptr;
	std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	ASSERT_EQ(vImage.size(), 24U + 3232U);
	EXPECT_EQ(GetWord(vImage, 8), 24U);
	EXPECT_EQ(GetWord(vImage, 12), 3232U);

	ASSERT_EQ(Read(H, vImage, &sRead).uResult, 1U);
	EXPECT_EQ(sRead.uNumKernels, 0U);
	EXPECT_EQ(sRead.psKernels, nullptr);
	EXPECT_EQ(Serialise(sRead), vImage);
}

// fnBreak spoils one thing in an otherwise good sample, so a refusal can be traced to that edit.
struct WRITE_REFUSAL {
	const char *pszName;
	std::function<void(SampleProgram &)> fnBreak;
};

// A program whose counts its arrays do not back, or whose image would not
// fit a 32-bit size, is refused before a byte of it is read or written.
TEST_F(TvirTest, WriterRefusesProgramsItCannotStore)
{
	// Edits to vKernels or vBuffers reach the writer because the program points into those
	// vectors. The kernel count 0x20000000 needs 12 header bytes each, 0x180000000 in all, which
	// 32 bits would cut to 0x80000000. The looping list has no null link at which a walk could
	// end.
	const WRITE_REFUSAL asCases[] = {
	    {"no parameter block", [](SampleProgram &s) { s.sProgram.psParams = nullptr; }},
	    {"no kernel array", [](SampleProgram &s) { s.sProgram.psKernels = nullptr; }},
	    {"name missing", [](SampleProgram &s) { s.vKernels[1].pszName = nullptr; }},
	    {"table A missing", [](SampleProgram &s) { s.vKernels[0].psTableA = nullptr; }},
	    {"table B missing", [](SampleProgram &s) { s.vKernels[0].psTableB = nullptr; }},
	    {"buffer records missing", [](SampleProgram &s) { s.vKernels[0].psBuffers = nullptr; }},
	    {"buffer data missing", [](SampleProgram &s) { s.vBuffers[0].pvData = nullptr; }},
	    {"ranges missing", [](SampleProgram &s) { s.vKernels[0].psConstRanges = nullptr; }},
	    {"validity words missing", [](SampleProgram &s) { s.vKernels[0].puStaticConstValid = nullptr; }},
	    {"values missing", [](SampleProgram &s) { s.vKernels[0].puStaticConstValues = nullptr; }},
	    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits; the data behind them is 7 bytes.
	    {"buffers past 4 GiB",
	     [](SampleProgram &s) {
		     s.vBuffers[0].uSizeInBytes = 0xFFFFFFF0U;
		     s.vBuffers[1].uSizeInBytes = 0x20U;
		     // The sample's second buffer has no data pointer. It gets one here so that the
		     // refusal comes from the sizes and not from missing data.
		     s.vBuffers[1].pvData = s.vData.data();
	     }},
	    {"name past 4 GiB", [](SampleProgram &s) { s.vKernels[0].uNameLength = 0xFFFFFFFFU; }},
	    {"kernels past a 32-bit header", [](SampleProgram &s) { s.sProgram.uNumKernels = 0x20000000U; }},
	    {"instruction list loops", [](SampleProgram &s) { s.vInsts[2].psNext = &s.vInsts[0]; }},
	};
	for (const WRITE_REFUSAL &sCase : asCases) {
		// Each case starts from a new sample, so one edit does not carry over to the next.
		SampleProgram sSample;
		sCase.fnBreak(sSample);
		// A nonzero start value shows whether the writer really sets the size to 0 when it
		// refuses.
		ZEL_UINT32 uSize = 0xDEAD;
		testing::internal::CaptureStderr();
		void *pvImage = SerialiseComputeProgram(H.Heap(), &sSample.sProgram, &uSize);
		std::string sErr = testing::internal::GetCapturedStderr();
		EXPECT_EQ(pvImage, nullptr) << sCase.pszName;
		EXPECT_EQ(uSize, 0U) << sCase.pszName;
		EXPECT_EQ(sErr, WRITE_ERROR) << sCase.pszName;
		EXPECT_TRUE(H.sLive.empty()) << sCase.pszName;
	}

	// Only the null result counts for these calls; the capture just keeps their messages out of
	// the test output.
	testing::internal::CaptureStderr();
	EXPECT_EQ(SerialiseComputeProgram(H.Heap(), nullptr, nullptr), nullptr);
	EXPECT_EQ(SerialiseComputeProgram(H.Heap(), &S.sProgram, nullptr), nullptr);
	testing::internal::GetCapturedStderr();

	ZEL_UINT32 uSize = 0xDEAD;
	// uFailAt counts from the heap's creation, so 1 hits this call only if none of the refusals
	// above allocated from H.
	H.uFailAt = 1;
	EXPECT_EQ(SerialiseComputeProgram(H.Heap(), &S.sProgram, &uSize), nullptr);
	EXPECT_EQ(uSize, 0U);
}

/*
 * Reading
 */

// Every part comes back; pointers are rebuilt, the name is terminated, and
// writing the program again gives the same bytes.
TEST_F(TvirTest, ReadsBackEveryPartAndWritesTheSameBytes)
{
	std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	Outcome sOut = Read(H, vImage, &sRead);
	ASSERT_EQ(sOut.uResult, 1U) << sOut.sStderr;
	EXPECT_EQ(sOut.sStderr, "");

	EXPECT_EQ(sRead.uProgramWord, 0x600DF00DU);
	// The sample holds 77 here. The image has no place for it, so it comes back as 0.
	EXPECT_EQ(sRead.uInRegisterConstantOffsetCopy, 0U);
	EXPECT_EQ(sRead.bOwnsInputInsts, 1U);
	ASSERT_EQ(sRead.uNumKernels, 3U);
	ASSERT_NE(sRead.psParams, nullptr);
	// The left side is not masked: the reader itself must leave zeros in this block's pointers and
	// gaps.
	EXPECT_EQ(BytesOf(sRead.psParams), MaskedBytes(&S.sParams, 3232, ParamsZeroRanges()));

	const TALVERN_KERNEL &sFull = sRead.psKernels[0];
	// Both sides are masked, because each record has live pointers of its own that cannot match.
	EXPECT_EQ(MaskedBytes(&sFull, 160, KernelZeroRanges()), MaskedBytes(&S.vKernels[0], 160, KernelZeroRanges()));
	EXPECT_STREQ(sFull.pszName, "alpha");
	EXPECT_EQ(BytesOf(sFull.psTableA, 2), BytesOf(S.vTableA.data(), 2));
	EXPECT_EQ(BytesOf(sFull.psTableB, 1), BytesOf(S.vTableB.data(), 1));
	EXPECT_EQ(sFull.psBuffers[0].uBufferWord, 0xB0U);
	EXPECT_EQ(std::vector<ZEL_UINT8>(static_cast<ZEL_UINT8 *>(sFull.psBuffers[0].pvData),
	                                 static_cast<ZEL_UINT8 *>(sFull.psBuffers[0].pvData) + 7),
	          S.vData);
	// A buffer of zero bytes gets a null pointer, not an empty block.
	EXPECT_EQ(sFull.psBuffers[1].pvData, nullptr);
	EXPECT_EQ(BytesOf(sFull.psConstRanges, 3), BytesOf(S.vRanges.data(), 3));
	// Of the 33 stored words only (33 + 31) / 32 = 2 belong to the bit set.
	EXPECT_EQ(std::vector<ZEL_UINT32>(sFull.puStaticConstValid, sFull.puStaticConstValid + 2), S.vValid);
	EXPECT_EQ(std::vector<ZEL_UINT32>(sFull.puStaticConstValues, sFull.puStaticConstValues + 33), S.vValues);
	EXPECT_EQ(sFull.psHw, nullptr);

	const INPUT_INST *psInst = sFull.psFirstInst;
	// The null check comes first in the body, so a list that is too short ends the test before the
	// loop follows psNext.
	for (ZEL_UINT32 i = 0; i < 3; i++, psInst = psInst->psNext) {
		ASSERT_NE(psInst, nullptr);
		// Expecting psInst - 1 demands more than correct links: a kernel's instructions must lie
		// side by side in one array, in list order.
		EXPECT_EQ(psInst->psPrev, i == 0 ? nullptr : psInst - 1);
		EXPECT_EQ(psInst->sSrcPosition.pvSrcAux, nullptr);
		EXPECT_EQ(MaskedBytes(psInst, 776, InstZeroRanges()), MaskedBytes(&S.vInsts[i], 776, InstZeroRanges()));
	}
	// After three steps the list must end, which rules out surplus instructions.
	EXPECT_EQ(psInst, nullptr);

	EXPECT_STREQ(sRead.psKernels[1].pszName, "b");
	EXPECT_EQ(sRead.psKernels[1].uKernelWord, 0x11U);
	// A kernel with no instructions has no first instruction.
	EXPECT_EQ(sRead.psKernels[1].psFirstInst, nullptr);
	// A name length of 0 reads back as an empty string, not as null.
	EXPECT_STREQ(sRead.psKernels[2].pszName, "");
	EXPECT_EQ(sRead.psKernels[2].abyAttributes[17], 0x77);
	ASSERT_NE(sRead.psKernels[2].psFirstInst, nullptr);
	EXPECT_EQ(sRead.psKernels[2].psFirstInst->psNext, nullptr);
	EXPECT_EQ(sRead.psKernels[2].psFirstInst->psPrev, nullptr);

	EXPECT_EQ(Serialise(sRead), vImage);

	// The instruction blocks are the program's: releasing it leaves nothing.
	FreeComputeProgramParts(H.Heap(), &sRead);
	// The record must be cleared as well as released, since TearDown releases it again and would
	// otherwise free the same blocks twice.
	EXPECT_TRUE(IsCleared(sRead));
	EXPECT_TRUE(H.sLive.empty());
}

// Another writer may leave anything in the validity words past the bit set's
// last: they are skipped, and writing the program again stores zeros there.
TEST_F(TvirTest, ValidityWordsPastTheBitSetAreSkipped)
{
	const std::vector<ZEL_UINT8> vGood = Serialise(S.sProgram);
	std::vector<ZEL_UINT8> vImage = vGood;
	// For the sample this is 3292 + 282 = 3574.
	const ZEL_UINT64 uValidAt = ImageLayout(vImage).PartStart(0) + VALID_AT;
	// Words 0 and 1 already hold the bits for channels 0 to 32, so words 2 to 32 are spare.
	for (ZEL_UINT64 uWord = 2; uWord < 33; uWord++) {
		PutWord(vImage, uValidAt + 4 * uWord, 0xFFFFFFFFU);
	}

	Outcome sOut = Read(H, vImage, &sRead);
	ASSERT_EQ(sOut.uResult, 1U) << sOut.sStderr;
	EXPECT_EQ(std::vector<ZEL_UINT32>(sRead.psKernels[0].puStaticConstValid, sRead.psKernels[0].puStaticConstValid + 2),
	          S.vValid);
	EXPECT_EQ(std::vector<ZEL_UINT32>(sRead.psKernels[0].puStaticConstValues,
	                                  sRead.psKernels[0].puStaticConstValues + 33),
	          S.vValues);
	// The comparison is with vGood and not vImage, as the filler is expected to be lost.
	EXPECT_EQ(Serialise(sRead), vGood);
}

// Whatever an image holds where pointers were is never used, the output
// record's pointer at 152 included.
TEST_F(TvirTest, PointersInTheImageAreNeverUsed)
{
	std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	ImageLayout L(vImage);
	// Overwrites the pointers and also the alignment gaps, so both must be ignored by the reader.
	auto Scribble = [&](ZEL_UINT64 uBase, const std::vector<ZERO_RANGE> &vRanges) {
		for (const ZERO_RANGE &sRange : vRanges) {
			std::memset(vImage.data() + uBase + sRange.uOffset, 0xAB, sRange.uBytes);
		}
	};
	Scribble(L.uHeader, ParamsZeroRanges());
	for (ZEL_UINT32 k = 0; k < 3; k++) {
		Scribble(L.PartStart(k), KernelZeroRanges());
	}
	// With records of 16 bytes, the two buffer pointers are at 8 and at 16 + 8 = 24.
	Scribble(L.PartStart(0) + BUFFERS_AT, {{8, 8}, {24, 8}});
	// Four instructions are reached from kernel 0's start: its own three and kernel 2's one, with
	// none of kernel 1 between them.
	for (ZEL_UINT32 i = 0; i < 4; i++) {
		Scribble(L.InstStart(0) + 776 * i, InstZeroRanges());
	}

	Outcome sOut = Read(H, vImage, &sRead);
	ASSERT_EQ(sOut.uResult, 1U) << sOut.sStderr;
	EXPECT_EQ(BytesOf(sRead.psParams), MaskedBytes(&S.sParams, 3232, ParamsZeroRanges()));
	for (ZEL_UINT32 k = 0; k < 3; k++) {
		EXPECT_EQ(sRead.psKernels[k].psHw, nullptr);
	}
	EXPECT_EQ(sRead.psKernels[0].psBuffers[1].pvData, nullptr);
	EXPECT_EQ(sRead.psKernels[0].psFirstInst->psPrev, nullptr);
	EXPECT_EQ(sRead.psKernels[0].psFirstInst->sSrcPosition.pvSrcAux, nullptr);
	// The last instruction must end the list even though its stored link was filled with 0xAB.
	EXPECT_EQ(sRead.psKernels[0].psFirstInst[2].psNext, nullptr);
	EXPECT_EQ(sRead.psKernels[1].psFirstInst, nullptr);
	// The rewritten image must equal that of the untouched sample, so none of the filler got
	// through.
	EXPECT_EQ(Serialise(sRead), Serialise(S.sProgram));
}

struct HOSTILE_IMAGE {
	const char *pszName;
	// Takes the image by value, so an edit works on its own copy and vGood stays intact for the
	// next case.
	std::function<std::vector<ZEL_UINT8>(std::vector<ZEL_UINT8>)> fnEdit;
	std::string sExpected;
};

std::function<std::vector<ZEL_UINT8>(std::vector<ZEL_UINT8>)> SetWord(std::function<ZEL_UINT64(const ImageLayout &)> fnAt,
                                                                      ZEL_UINT32 uValue)
{
	// The closure outlives this call and therefore copies fnAt and uValue. The offset is worked
	// out from the image before the word changes, because a new kernel count would move the header
	// arrays.
	return [=](std::vector<ZEL_UINT8> v) {
		PutWord(v, fnAt(ImageLayout(v)), uValue);
		return v;
	};
}

// Each hostile image is refused with its message, leaves the caller's
// record cleared and nothing allocated.
TEST_F(TvirTest, RefusesHostileImages)
{
	const std::vector<ZEL_UINT8> vGood = Serialise(S.sProgram);
	const ZEL_UINT64 uSize = vGood.size();
	const ImageLayout L(vGood);
	// Gives an offset in kernel 0's part, which may also lie behind its 160-byte record:
	// BUFFERS_AT + 4 is the first buffer's size. The inner lambda copies uField because it is
	// called later.
	auto Record = [](ZEL_UINT64 uField) { return [=](const ImageLayout &l) { return l.PartStart(0) + uField; }; };
	// Disagreements between header words end in BAD_HEADER, counts that do not fit their part in
	// CORRUPT. Some counts are chosen to wrap 32 bits: 0x15555556 table entries of 12 bytes come
	// to 8, and 0x20000000 ranges of 8 bytes come to 0. Others miss narrowly, such as a name of 6
	// bytes where 5 are stored.
	const std::vector<HOSTILE_IMAGE> vCases = {
	    {"three bytes", [](auto v) { v.resize(3); return v; }, INVALID_BUFFER},
	    {"bad magic", [](auto v) { v[3] = 'X'; return v; }, BAD_MAGIC},
	    {"header cut inside its fixed words", [](auto v) { v.resize(20); return v; }, BAD_HEADER},
	    {"one byte short", [](auto v) { v.pop_back(); return v; }, SizeMessage(uSize - 1, uSize)},
	    {"one byte over", [](auto v) { v.push_back(0); return v; }, SizeMessage(uSize + 1, uSize)},
	    {"header and payload sizes wrap 32 bits",
	     [&](auto v) {
		     // The two words add up to uSize + 2^32. A 32-bit sum would be uSize again, 7299 for
		     // the sample, and would match the buffer.
		     PutWord(v, 8, 0x80000000U);
		     PutWord(v, 12, static_cast<ZEL_UINT32>(uSize + 0x80000000U));
		     return v;
	     },
	     SizeMessage(uSize, uSize + 0x100000000ULL)},
	    {"kernel count one more", SetWord([](auto &) { return 20; }, 4), BAD_HEADER},
	    {"kernel count one less", SetWord([](auto &) { return 20; }, 2), BAD_HEADER},
	    {"header size for a kernel more",
	     [&](auto v) {
		     // Moving 12 bytes from payload to header, 60 to 72 and 7239 to 7227, keeps the total
		     // right. Only the kernel count contradicts the header size.
		     PutWord(v, 8, L.uHeader + 12);
		     PutWord(v, 12, L.uPayload - 12);
		     return v;
	     },
	     BAD_HEADER},
	    {"parameter block 3231", SetWord([](auto &) { return 16; }, 3231), BAD_HEADER},
	    {"parameter block 3233", SetWord([](auto &) { return 16; }, 3233), BAD_HEADER},
	    {"part sizes past the payload", SetWord([](auto &) { return ImageLayout::PartSizeWord(0); }, L.vPartBytes[0] + 1),
	     BAD_HEADER},
	    {"part smaller than a kernel record", [](auto v) { return CutPart(v, 2, 170, 171); }, BAD_HEADER},
	    {"instruction bytes not count x 776",
	     [&](auto v) {
		     // The image, its payload size and the instruction bytes all shrink by one, so the
		     // sizes agree and only 1 x 776 against 775 is left to catch.
		     v.pop_back();
		     PutWord(v, L.InstBytesWord(2), 775);
		     PutWord(v, 12, L.uPayload - 1);
		     return v;
	     },
	     BAD_HEADER},
	    // (3 + 2^29) x 776 is 3 x 776 in 32 bits.
	    {"instruction count wrapping 32 bits",
	     SetWord([](auto &l) { return l.InstCountWord(0); }, 3 + 0x20000000U), BAD_HEADER},
	    {"instructions counted without bytes", SetWord([](auto &l) { return l.InstCountWord(1); }, 1), BAD_HEADER},
	    {"huge name length", SetWord(Record(4), 0xFFFFFFFFU), CORRUPT},
	    {"name one byte longer", SetWord(Record(4), 6), CORRUPT},
	    {"huge table A count", SetWord(Record(16), 0x15555556U), CORRUPT},
	    {"huge table B count", SetWord(Record(76), 0xFFFFFFFFU), CORRUPT},
	    {"huge buffer count", SetWord(Record(88), 0xFFFFFFFFU), CORRUPT},
	    {"buffer data past the part", SetWord(Record(BUFFERS_AT + 4), 0xFFFFFFFFU), CORRUPT},
	    {"huge static-constant count", SetWord(Record(104), 0xFFFFFFFFU), CORRUPT},
	    {"one static constant more", SetWord(Record(104), 34), CORRUPT},
	    {"huge range count", SetWord(Record(128), 0x20000000U), CORRUPT},
	    {"part longer than what it holds",
	     [](auto v) { return GrowPart(v, 0, SampleProgram::FULL_PART_BYTES, 1); }, CORRUPT},
	};
	for (const HOSTILE_IMAGE &sCase : vCases) {
		// A heap for each case ties a leaked block to the case that caused it.
		TestHeap sHeap;
		TALVERN_COMPUTE_PROGRAM sProgram;
		// The record starts as garbage, so IsCleared passes only if the reader clears it on
		// refusal.
		std::memset(&sProgram, 0xCD, sizeof(sProgram));
		Outcome sOut = Read(sHeap, sCase.fnEdit(vGood), &sProgram);
		EXPECT_EQ(sOut.uResult, 0U) << sCase.pszName;
		EXPECT_EQ(sOut.sStderr, sCase.sExpected) << sCase.pszName;
		EXPECT_TRUE(IsCleared(sProgram)) << sCase.pszName;
		EXPECT_TRUE(sHeap.sLive.empty()) << sCase.pszName;
	}

	TALVERN_COMPUTE_PROGRAM sProgram;
	std::memset(&sProgram, 0xCD, sizeof(sProgram));
	testing::internal::CaptureStderr();
	EXPECT_EQ(DeserialiseComputeProgram(H.Heap(), vGood.data(), static_cast<ZEL_UINT32>(uSize), nullptr), 0U);
	EXPECT_EQ(DeserialiseComputeProgram(H.Heap(), nullptr, 100, &sProgram), 0U);
	// Both calls share one capture, so this also checks their order: first the missing record,
	// then the null buffer.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "User should allocate memory for psProgram.\n" + INVALID_BUFFER);
	EXPECT_TRUE(IsCleared(sProgram));
}

// Images cut short at every boundary: as a whole (the sizes disagree), and
// inside a kernel's part with the header adjusted to match, so that the
// part's own counts must catch it.
TEST_F(TvirTest, RefusesImagesCutAtEveryBoundary)
{
	const std::vector<ZEL_UINT8> vGood = Serialise(S.sProgram);
	const ImageLayout L(vGood);
	// The shortest cut is 24 bytes, the fixed header words. A shorter image that still has its
	// magic is refused as a bad header, as the 20-byte case above shows, and not with the size
	// message.
	std::vector<ZEL_UINT64> vBoundaries = {24, L.uHeader, ZEL_UINT64{L.uHeader} + 3232};
	for (ZEL_UINT32 k = 0; k < 3; k++) {
		vBoundaries.push_back(L.PartStart(k) + 160);
		vBoundaries.push_back(L.InstStart(k));
	}
	// This is the start of the last instruction, 6523 in the sample. InstStart(1) and InstStart(2)
	// give the same offset, so that cut is repeated.
	vBoundaries.push_back(vGood.size() - 776);
	for (ZEL_UINT64 uCut : vBoundaries) {
		TestHeap sHeap;
		Outcome sOut = Read(sHeap, Slice(vGood, 0, uCut), &sRead);
		EXPECT_EQ(sOut.uResult, 0U) << uCut;
		EXPECT_EQ(sOut.sStderr, SizeMessage(uCut, vGood.size())) << uCut;
	}

	// Each cut drops everything from that offset to the end of kernel 0's part. At VALID_AT + 8
	// the two words of the bit set remain while the spare ones are missing, which must still be
	// refused.
	const ZEL_UINT64 auInsidePart[] = {0,        80,        NAME_AT,  TABLE_A_AT, ATTRIBUTES_AT, TABLE_B_AT,
	                                   BUFFERS_AT, DATA_AT, RANGES_AT, VALID_AT, VALID_AT + 8, VALUES_AT, VALUES_AT + 4};
	for (ZEL_UINT64 uCut : auInsidePart) {
		TestHeap sHeap;
		TALVERN_COMPUTE_PROGRAM sProgram;
		Outcome sOut = Read(sHeap, CutPart(vGood, 0, uCut, SampleProgram::FULL_PART_BYTES), &sProgram);
		EXPECT_EQ(sOut.uResult, 0U) << uCut;
		// A part too small for a record is the header's fault.
		EXPECT_EQ(sOut.sStderr, uCut < 178 ? BAD_HEADER : CORRUPT) << uCut;
		EXPECT_TRUE(IsCleared(sProgram)) << uCut;
		EXPECT_TRUE(sHeap.sLive.empty()) << uCut;
	}
}

// Running out of memory at any allocation frees exactly what was allocated.
TEST_F(TvirTest, OutOfMemoryAtEveryAllocationLeavesNothing)
{
	const std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	TestHeap sCount;
	TALVERN_COMPUTE_PROGRAM sProgram;
	ASSERT_EQ(Read(sCount, vImage, &sProgram).uResult, 1U);
	// A complete read with no forced failure tells how many allocations there are to fail in turn.
	const size_t uAllocs = sCount.uAllocCalls;
	FreeComputeProgramParts(sCount.Heap(), &sProgram);
	// Guards the loop below against passing on a handful of steps, or on none.
	ASSERT_GT(uAllocs, 10U);

	for (size_t uFail = 1; uFail <= uAllocs; uFail++) {
		TestHeap sHeap;
		// Allocations before uFail succeed, so each round leaves a different set of blocks to
		// release. Freeing one twice is reported by the test heap, and one forgotten stays in
		// sLive.
		sHeap.uFailAt = uFail;
		std::memset(&sProgram, 0xCD, sizeof(sProgram));
		Outcome sOut = Read(sHeap, vImage, &sProgram);
		EXPECT_EQ(sOut.uResult, 0U) << uFail;
		EXPECT_EQ(sOut.sStderr, NO_MEMORY) << uFail;
		EXPECT_TRUE(IsCleared(sProgram)) << uFail;
		EXPECT_TRUE(sHeap.sLive.empty()) << uFail;
	}
}

/*
 * Reading a file
 */

// A stream that claims uClaimed bytes and holds the bytes of vData.
struct FAKE_FILE {
	std::vector<ZEL_UINT8> vData;
	// This is what seeking to the end reports. It may differ from the size of vData, which is how
	// a file that lies about its length is made.
	long iClaimed;
	long iPos;
};

// The stream keeps psFake itself, not a copy, so the FAKE_FILE must live until the stream is
// closed.
FILE *OpenFakeFile(FAKE_FILE *psFake)
{
	cookie_io_functions_t sFunctions = {};
	sFunctions.read = [](void *pvCookie, char *pcBuf, size_t uSize) -> ssize_t {
		FAKE_FILE *ps = static_cast<FAKE_FILE *>(pvCookie);
		// At or past the held bytes this is 0, which the stream takes as end of file; a plain
		// subtraction would wrap. With 100 bytes held, a read at 100 returns nothing whatever
		// iClaimed says.
		size_t uLeft = ps->iPos < static_cast<long>(ps->vData.size()) ? ps->vData.size() - static_cast<size_t>(ps->iPos) : 0;
		size_t uCopy = uSize < uLeft ? uSize : uLeft;
		std::memcpy(pcBuf, ps->vData.data() + ps->iPos, uCopy);
		ps->iPos += static_cast<long>(uCopy);
		return static_cast<ssize_t>(uCopy);
	};
	sFunctions.seek = [](void *pvCookie, off64_t *piOffset, int iWhence) -> int {
		FAKE_FILE *ps = static_cast<FAKE_FILE *>(pvCookie);
		// The base is the claimed size, the current position or 0. The new position goes back
		// through piOffset, where the stream expects it.
		ps->iPos = static_cast<long>((iWhence == SEEK_END ? ps->iClaimed : iWhence == SEEK_CUR ? ps->iPos : 0) + *piOffset);
		*piOffset = ps->iPos;
		return 0;
	};
	return fopencookie(psFake, "rb", sFunctions);
}

Outcome ReadFile(TestHeap &sHeap, FILE *psFile, const char *pszPath, TALVERN_COMPUTE_PROGRAM *psProgram)
{
	testing::internal::CaptureStderr();
	ZEL_UINT32 uResult = DeserialiseComputeProgramFile(sHeap.Heap(), psFile, pszPath, psProgram);
	std::string sErr = testing::internal::GetCapturedStderr();
	// The stream is closed here and not by the function under test, so a caller hands it over and
	// must not use it again.
	std::fclose(psFile);
	return {uResult, sErr};
}

TEST_F(TvirTest, ReadsAProgramFromAFile)
{
	const std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);
	const std::string sPath = testing::TempDir() + "tvir_test_program.tvir";
	FILE *psFile = std::fopen(sPath.c_str(), "wb");
	ASSERT_NE(psFile, nullptr);
	ASSERT_EQ(std::fwrite(vImage.data(), 1, vImage.size(), psFile), vImage.size());
	std::fclose(psFile);

	TALVERN_COMPUTE_PROGRAM sProgram;
	// The exported functions take no heap, so the fixture's leak check does not cover this program
	// and it is released explicitly below.
	ASSERT_EQ(QXRTalvernDeserialise(sPath.c_str(), &sProgram), 1U);
	EXPECT_EQ(Serialise(sProgram), vImage);
	QXRTalvernFreeComputeProgram(&sProgram, nullptr);
	EXPECT_TRUE(IsCleared(sProgram));
	// Besides tidying up, this makes the path a missing file for the check that follows.
	std::remove(sPath.c_str());

	testing::internal::CaptureStderr();
	EXPECT_EQ(QXRTalvernDeserialise(sPath.c_str(), &sProgram), 0U);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file '" + sPath + "'\n");
}

// A file that is not what its size says is refused, not half read.
TEST_F(TvirTest, RefusesFilesThatCannotBeReadWhole)
{
	const std::vector<ZEL_UINT8> vImage = Serialise(S.sProgram);

	// The stream claims the full image size but ends after 100 bytes.
	FAKE_FILE sShort = {Slice(vImage, 0, 100), static_cast<long>(vImage.size()), 0};
	Outcome sOut = ReadFile(H, OpenFakeFile(&sShort), "short", &sRead);
	EXPECT_EQ(sOut.uResult, 0U);
	EXPECT_EQ(sOut.sStderr, "WARNING: File size is different from ftell and fread\n");
	EXPECT_TRUE(IsCleared(sRead));

	// 2^32 is the first size that 32 bits cannot hold; cut to 32 bits it would be 0.
	FAKE_FILE sHuge = {vImage, 0x100000000L, 0};
	sOut = ReadFile(H, OpenFakeFile(&sHuge), "huge", &sRead);
	EXPECT_EQ(sOut.uResult, 0U);
	EXPECT_EQ(sOut.sStderr, "File 'huge' is too large\n");
	// The huge file must be refused before a buffer is requested for it.
	EXPECT_EQ(H.uAllocCalls, 1U) << "only the short file's buffer";

	int aiPipe[2];
	ASSERT_EQ(pipe(aiPipe), 0);
	// With the write end closed, a read would meet the end of the pipe instead of waiting. A pipe
	// cannot seek, so its size cannot be found that way.
	close(aiPipe[1]);
	sOut = ReadFile(H, fdopen(aiPipe[0], "rb"), "pipe", &sRead);
	EXPECT_EQ(sOut.uResult, 0U);
	EXPECT_EQ(sOut.sStderr, "Failed to read file 'pipe'\n");

	FAKE_FILE sEmpty = {{}, 0, 0};
	sOut = ReadFile(H, OpenFakeFile(&sEmpty), "empty", &sRead);
	EXPECT_EQ(sOut.uResult, 0U);
	EXPECT_EQ(sOut.sStderr, INVALID_BUFFER);

	FAKE_FILE sWhole = {vImage, static_cast<long>(vImage.size()), 0};
	// H has already counted earlier calls, so the next allocation is the current count plus 1.
	H.uFailAt = H.uAllocCalls + 1;
	sOut = ReadFile(H, OpenFakeFile(&sWhole), "whole", &sRead);
	EXPECT_EQ(sOut.uResult, 0U);
	// This text has no full stop, unlike NO_MEMORY, so it tells the failed file buffer from a
	// failure while the image is read.
	EXPECT_EQ(sOut.sStderr, "Out of memory\n");

	// The position lives in the fake and not in the stream, so a new stream over it would go on
	// from where the last one stopped. uFailAt now lies behind the counter and fails nothing more.
	sWhole.iPos = 0;
	sOut = ReadFile(H, OpenFakeFile(&sWhole), "whole", &sRead);
	EXPECT_EQ(sOut.uResult, 1U) << sOut.sStderr;
	EXPECT_EQ(Serialise(sRead), vImage);
}

} // namespace
