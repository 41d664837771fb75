/*
 * Drives QXRTalvernCompileKernels and QXRTalvernFreeComputeProgram through the public API. The
 * context allocates through a spy that copies parts of the caller's parameter block at the first
 * allocation of a compile, so a test can compare the block during the call with the block
 * afterwards. The fixture builds a two-kernel program on its own members, which the tests adjust
 * before compiling. Messages are checked by capturing stderr, and leaks by comparing the
 * allocator's outstanding blocks with the count taken right after context creation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/talvern.h"
#include "support/zor_test.h"

namespace {

// A test allocator that also records, at the first allocation of a compile,
// what the parameter block then holds: that is the block the compile sees.
struct SpyAllocator {
	TestAllocator sAlloc;
	// Null until Compile sets it, so the allocations of context creation are not recorded.
	const TALVERN_COMPILE_PARAMS *psWatched = nullptr;
	// Latches after one snapshot. A test that inspects a second compile has to clear it first.
	bool bSeen = false;
	ZEL_UINT32 uFlags = 0;
	ZEL_UINT32 uArrayCount = 0;
	// Copied by value, because the table the block points to during a compile need not outlive the
	// call.
	std::vector<TALVERN_INDEXABLE_TEMP_SIZE> vArraySizes;
	ZEL_UINT32 uBuffer1Ranges = 0;
	const TALVERN_CONST_RANGE *psBuffer1Ranges = nullptr;

	static void *Alloc(void *pvHandle, ZEL_UINT32 uSize)
	{
		SpyAllocator *ps = static_cast<SpyAllocator *>(pvHandle);
		if (ps->psWatched != nullptr && !ps->bSeen) {
			ps->bSeen = true;
			ps->uFlags = ps->psWatched->uCompilerFlags;
			ps->uArrayCount = ps->psWatched->uIndexableTempArrayCount;
			// The copy is limited to the two rows a kernel compile should show. If the block still
			// held the caller's three-row table, the vector would stay empty and the size check in
			// the test would fail.
			if (ps->psWatched->psIndexableTempArraySizes != nullptr && ps->uArrayCount <= 2) {
				ps->vArraySizes.assign(ps->psWatched->psIndexableTempArraySizes,
				                       ps->psWatched->psIndexableTempArraySizes + ps->uArrayCount);
			}
			ps->uBuffer1Ranges = ps->psWatched->asConstBuffDesc[1].uNumRanges;
			ps->psBuffer1Ranges = ps->psWatched->asConstBuffDesc[1].asRanges;
		}
		// The context's handle is the spy, but the inner allocator's callbacks expect their own
		// object, so the handle is swapped here and in Free.
		return TestAllocator::Alloc(&ps->sAlloc, uSize);
	}

	static void Free(void *pvHandle, void *pvBlock)
	{
		TestAllocator::Free(&static_cast<SpyAllocator *>(pvHandle)->sAlloc, pvBlock);
	}
};

// Kernels, parameters and program are members that point at each other, so they stay valid for the
// whole test and nothing in sProgram may be given to the freeing call. The destructor demands that
// no block at all is left once the context is gone.
class ComputeKernelsTest : public ::testing::Test {
protected:
	SpyAllocator sSpy;
	TALVERN_CONTEXT *psContext = nullptr;
	TALVERN_COMPILE_PARAMS sParams;
	TALVERN_KERNEL asKernels[2];
	TALVERN_CONST_RANGE asRanges[2] = {{0, 4}, {16, 20}};
	ZEL_UINT32 auValid[1] = {0x5};
	ZEL_UINT32 auValues[3] = {1, 2, 3};
	// Not terminated. The kernels take prefixes by length: 5 characters give "alpha", 4 give
	// "alph".
	char acName[8] = {'a', 'l', 'p', 'h', 'a', 'b', 'e', 't'};
	// Three rows, where the compile should see two, so the caller's table and the temporary one
	// cannot be confused.
	TALVERN_INDEXABLE_TEMP_SIZE asCallerSizes[3] = {{7, 1}, {8, 2}, {9, 3}};
	TALVERN_COMPUTE_PROGRAM sProgram;
	// The context's own blocks.
	size_t uContextBlocks = 0;

	ComputeKernelsTest()
	{
		psContext = QXRTalvernCreateContext(&sSpy, SpyAllocator::Alloc, SpyAllocator::Free, &sSpy.sAlloc,
		                                    TestAllocator::Print, nullptr, nullptr, nullptr);
		// Taken before any compile, so later comparisons show only blocks that outlived the call
		// under test.
		uContextBlocks = sSpy.sAlloc.Outstanding();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_COMPUTE;
		sParams.uInRegisterConstantOffset = 12;
		sParams.uIndexableTempArrayCount = 3;
		sParams.psIndexableTempArraySizes = asCallerSizes;
		std::memset(asKernels, 0, sizeof(asKernels));
		asKernels[0].uNameLength = 5;
		asKernels[0].pszName = acName;
		// Sizes 5 and 9 should appear as rows 0 and 1 of the table the compile sees.
		asKernels[0].auIndexableTempArraySizes[0] = 5;
		asKernels[0].auIndexableTempArraySizes[1] = 9;
		asKernels[0].uNumStaticConsts = 3;
		asKernels[0].puStaticConstValid = auValid;
		asKernels[0].puStaticConstValues = auValues;
		asKernels[1].uNameLength = 4;
		asKernels[1].pszName = acName;
		std::memset(&sProgram, 0, sizeof(sProgram));
		sProgram.uNumKernels = 2;
		sProgram.psKernels = asKernels;
		sProgram.psParams = &sParams;
	}

	~ComputeKernelsTest() override
	{
		QXRTalvernDestroyContext(psContext);
		EXPECT_EQ(sSpy.sAlloc.Outstanding(), 0U) << "blocks left with the context's allocator";
	}

	// Arms the spy, then returns the entry's result, 1 for success and 0 for failure, with
	// everything written to stderr meanwhile in psErr.
	ZEL_UINT32 Compile(std::string *psErr)
	{
		sSpy.psWatched = &sParams;
		testing::internal::CaptureStderr();
		ZEL_UINT32 uResult = QXRTalvernCompileKernels(&sProgram, psContext);
		*psErr = testing::internal::GetCapturedStderr();
		return uResult;
	}

	// An output record with arrays from the context, as a compile leaves one.
	TALVERN_HW *CompiledRecord()
	{
		// Writes a small record held on the stack to a binary and reads it back, so that the code
		// array of the result is allocated by the context. The first write, with a null buffer,
		// only returns the size needed.
		TALVERN_HW sSource;
		std::memset(&sSource, 0, sizeof(sSource));
		ZEL_UINT32 auCode[2] = {0xCAFEF00DU, 7};
		sSource.uMainCodeSizeInBytes = sizeof(auCode);
		sSource.puMainCode = auCode;
		std::vector<ZEL_UINT8> vBinary(QXRTalvernWriteHWBinary(nullptr, &sSource));
		QXRTalvernWriteHWBinary(vBinary.data(), &sSource);
		// The record itself comes from calloc, so only its arrays show up in the allocator's
		// count.
		TALVERN_HW *psHw = static_cast<TALVERN_HW *>(std::calloc(1, sizeof(TALVERN_HW)));
		EXPECT_EQ(QXRTalvernReadHWBinaryEx(psContext, vBinary.data(), static_cast<ZEL_UINT32>(vBinary.size()), psHw),
		          vBinary.size());
		return psHw;
	}
};

TEST_F(ComputeKernelsTest, RefusesAMissingContextOrProgram)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, nullptr), 0U);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "User needs to create a context for backend compiler.");

	// A program without a parameter block and a null program are refused with the same line, so
	// the captured text holds it twice.
	sProgram.psParams = nullptr;
	testing::internal::CaptureStderr();
	EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, psContext), 0U);
	EXPECT_EQ(QXRTalvernCompileKernels(nullptr, psContext), 0U);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid compute program.\nInvalid compute program.\n");
}

// Nothing to compile: the block is marked for kernels, and the caller's
// array table comes back instead of one that lived on the call's frame.
TEST_F(ComputeKernelsTest, AProgramWithoutKernelsCompiles)
{
	sProgram.uNumKernels = 0;
	std::string sErr;
	EXPECT_EQ(Compile(&sErr), 1U);
	EXPECT_EQ(sErr, "");
	// The flags started at zero, so equality also shows that the constant-buffer flag is not set
	// when no kernel brings ranges.
	EXPECT_EQ(sParams.uCompilerFlags, TV_KERNEL_COMPILE);
	EXPECT_EQ(sProgram.uInRegisterConstantOffsetCopy, 12U);
	EXPECT_EQ(sParams.psIndexableTempArraySizes, asCallerSizes);
	EXPECT_EQ(sParams.uIndexableTempArrayCount, 3U);
}

struct BLOCK_CASE {
	const char *pszName;
	ZEL_UINT32 uRanges;
	ZEL_UINT32 uExpectedFlags;
};

// The compile sees a two-row array table with the kernel's sizes and the
// kernel's ranges as buffer 1; the first failure ends the call and keeps no
// record, and the block is the caller's again afterwards.
TEST_F(ComputeKernelsTest, EachKernelIsCompiledWithItsOwnBlockSettings)
{
	const BLOCK_CASE asCases[] = {
	    {"with ranges", 2, TV_KERNEL_COMPILE | TV_USE_CONSTBUFFER_DESCS},
	    {"without ranges", 0, TV_KERNEL_COMPILE},
	};
	for (const BLOCK_CASE &sCase : asCases) {
		// The flags a compile sets stay in the block, as the check after the call shows. Without
		// this reset the second case would start with the first one's constant-buffer flag.
		sParams.uCompilerFlags = 0;
		sSpy.bSeen = false;
		asKernels[0].uNumConstRanges = sCase.uRanges;
		asKernels[0].psConstRanges = sCase.uRanges != 0 ? asRanges : nullptr;

		std::string sErr;
		EXPECT_EQ(Compile(&sErr), 0U) << sCase.pszName;
		// Code generation does not exist yet: the first kernel fails, the second is never tried.
		EXPECT_EQ(sErr, "ZOR: Failed to compile talvern alpha.\n") << sCase.pszName;
		EXPECT_EQ(asKernels[0].psHw, nullptr);
		EXPECT_EQ(asKernels[1].psHw, nullptr);

		// Without a snapshot the comparisons below would only read the spy's initial or earlier
		// values.
		ASSERT_TRUE(sSpy.bSeen) << sCase.pszName;
		EXPECT_EQ(sSpy.uFlags, sCase.uExpectedFlags) << sCase.pszName;
		EXPECT_EQ(sSpy.uArrayCount, 2U) << sCase.pszName;
		ASSERT_EQ(sSpy.vArraySizes.size(), 2U) << sCase.pszName;
		// The tag is the row index and the size comes from the kernel: rows {0, 5} and {1, 9}.
		EXPECT_EQ(sSpy.vArraySizes[0].uTag, 0U);
		EXPECT_EQ(sSpy.vArraySizes[0].uSize, 5U);
		EXPECT_EQ(sSpy.vArraySizes[1].uTag, 1U);
		EXPECT_EQ(sSpy.vArraySizes[1].uSize, 9U);
		EXPECT_EQ(sSpy.uBuffer1Ranges, sCase.uRanges) << sCase.pszName;
		// Compares pointers: the block refers to the kernel's own range array, not to a copy.
		EXPECT_EQ(sSpy.psBuffer1Ranges, asKernels[0].psConstRanges) << sCase.pszName;

		// Unlike the array table and its count, the flags are not put back after the call.
		EXPECT_EQ(sParams.uCompilerFlags, sCase.uExpectedFlags) << sCase.pszName;
		EXPECT_EQ(sParams.psIndexableTempArraySizes, asCallerSizes);
		EXPECT_EQ(sParams.uIndexableTempArrayCount, 3U);
	}
}

struct NAME_CASE {
	const char *pszName;
	ZEL_UINT32 uLength;
	const char *pszPrinted;
};

// The name is printed by its length: it need not be terminated, or be there.
TEST_F(ComputeKernelsTest, NamesAFailedKernelOnlyByWhatItHas)
{
	// Reading beyond the given length of 3 would run off the array.
	static const char acUnterminated[3] = {'a', 'b', 'c'};
	const NAME_CASE asCases[] = {
	    {acUnterminated, 3, "abc"},
	    {acUnterminated, 1, "a"},
	    {nullptr, 5, ""},
	    {"", 0, ""},
	};
	for (const NAME_CASE &sCase : asCases) {
		// The field is not const, hence the cast. A null name with length 5 must print nothing,
		// leaving just the full stop after the space.
		asKernels[0].pszName = const_cast<char *>(sCase.pszName);
		asKernels[0].uNameLength = sCase.uLength;
		std::string sErr;
		EXPECT_EQ(Compile(&sErr), 0U);
		EXPECT_EQ(sErr, std::string("ZOR: Failed to compile talvern ") + sCase.pszPrinted + ".\n");
	}
}

// Records of an earlier call are released before the kernels compile again.
TEST_F(ComputeKernelsTest, AnEarlierCallsRecordsAreReleased)
{
	asKernels[0].psHw = CompiledRecord();
	asKernels[1].psHw = CompiledRecord();
	// Shows that the records really hold context blocks; otherwise the final count would match
	// without any release.
	ASSERT_GT(sSpy.sAlloc.Outstanding(), uContextBlocks);
	std::string sErr;
	EXPECT_EQ(Compile(&sErr), 0U);
	EXPECT_EQ(asKernels[0].psHw, nullptr);
	// The first kernel's failure ends the call before the second is tried, yet the second record
	// is gone too, so the release covers all kernels before compiling starts.
	EXPECT_EQ(asKernels[1].psHw, nullptr);
	EXPECT_EQ(sSpy.sAlloc.Outstanding(), uContextBlocks);
}

// Makes a malloc block that the program under test can own. The copy is bytewise, so T must be
// trivially copyable, and a pointer inside an element passes to the copy along with its block. The
// vector must not be empty.
template <typename T>
T *HeapCopy(const std::vector<T> &v)
{
	T *ps = static_cast<T *>(std::malloc(sizeof(T) * v.size()));
	std::memcpy(ps, v.data(), sizeof(T) * v.size());
	return ps;
}

// A program the caller built: every block is released, the output record's
// arrays through the context, but not the record itself nor the caller's
// instructions (both on this frame: freeing them would be caught).
TEST_F(ComputeKernelsTest, FreeReleasesWhatTheProgramOwns)
{
	INPUT_INST asInsts[2];
	QXRTalvernInitInst(nullptr, &asInsts[0]);
	QXRTalvernInitInst(nullptr, &asInsts[1]);
	asInsts[0].eOpCode = TVOP_ADD;
	asInsts[0].psNext = &asInsts[1];
	asInsts[1].psPrev = &asInsts[0];

	TALVERN_COMPUTE_PROGRAM sOwned;
	std::memset(&sOwned, 0, sizeof(sOwned));
	sOwned.uNumKernels = 2;
	sOwned.psParams = static_cast<TALVERN_COMPILE_PARAMS *>(std::calloc(1, sizeof(TALVERN_COMPILE_PARAMS)));
	sOwned.psKernels = static_cast<TALVERN_KERNEL *>(std::calloc(2, sizeof(TALVERN_KERNEL)));
	TALVERN_KERNEL &sKernel = sOwned.psKernels[0];
	sKernel.uNameLength = 2;
	sKernel.pszName = HeapCopy(std::vector<char>{'k', '\0'});
	sKernel.uNumTableA = 1;
	sKernel.psTableA = HeapCopy(std::vector<TALVERN_KERNEL_TABLE_ENTRY>{{{1, 2, 3}}});
	sKernel.uNumTableB = 1;
	sKernel.psTableB = HeapCopy(std::vector<TALVERN_KERNEL_TABLE_ENTRY>{{{4, 5, 6}}});
	sKernel.uNumBuffers = 2;
	// One buffer with its own data block and one with neither size nor data, so the release meets
	// both.
	sKernel.psBuffers = HeapCopy(std::vector<TALVERN_KERNEL_BUFFER>{
	    {0, 4, HeapCopy(std::vector<ZEL_UINT8>{1, 2, 3, 4})}, {0, 0, nullptr}});
	sKernel.uNumStaticConsts = 1;
	sKernel.puStaticConstValid = HeapCopy(std::vector<ZEL_UINT32>{1});
	sKernel.puStaticConstValues = HeapCopy(std::vector<ZEL_UINT32>{42});
	sKernel.uNumConstRanges = 1;
	sKernel.psConstRanges = HeapCopy(std::vector<TALVERN_CONST_RANGE>{{0, 4}});
	sKernel.psFirstInst = asInsts;
	sKernel.psHw = CompiledRecord();
	// Everything else in this kernel is zero, so the release also has to cope with null pointers
	// and zero counts.
	sOwned.psKernels[1].psFirstInst = &asInsts[1];

	QXRTalvernFreeComputeProgram(&sOwned, psContext);
	TALVERN_COMPUTE_PROGRAM sZero;
	std::memset(&sZero, 0, sizeof(sZero));
	// The program struct itself stays with the caller and must come back entirely zeroed, with no
	// pointer left to a released block.
	EXPECT_EQ(std::memcmp(&sOwned, &sZero, sizeof(sZero)), 0);
	EXPECT_EQ(sSpy.sAlloc.Outstanding(), uContextBlocks);
	EXPECT_EQ(asInsts[0].eOpCode, TVOP_ADD);
	EXPECT_EQ(asInsts[0].psNext, &asInsts[1]);

	// A null program must be accepted and do nothing.
	QXRTalvernFreeComputeProgram(nullptr, psContext);
}

} // namespace
