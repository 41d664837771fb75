// Compute programs and "TVIR" images for the driver tests: a program that
// uses every part of the form, a heap that counts and fails on request, and
// a view of an image's header for tests that edit images.
#ifndef ZOR_TESTS_DRIVER_TVIR_SAMPLE_H
#define ZOR_TESTS_DRIVER_TVIR_SAMPLE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/talvern.h"
#include "driver/tvir.h"

// A heap whose live blocks are counted; the uFailAt-th allocation (1-based) fails.
struct TestHeap {
	std::set<void *> sLive;
	size_t uAllocCalls = 0;
	size_t uFailAt = 0;
	TVIR_HEAP sHeap = {this, Alloc, Free};

	static void *Alloc(void *pvHandle, size_t uBytes);
	static void Free(void *pvHandle, void *pvBlock);
	const TVIR_HEAP *Heap() const { return &sHeap; }
};

// Three kernels: one with every part present, one with nothing but a name,
// one without a name holding a single instruction. Every byte a caller
// owns is set to a pattern, alignment gaps included; pointers the image must
// not carry point at nothing real.
struct SampleProgram {
	TALVERN_COMPILE_PARAMS sParams;
	std::vector<TALVERN_KERNEL> vKernels;
	// No terminator: the writer must take the length.
	std::vector<char> vName;
	std::vector<char> vShortName;
	std::vector<TALVERN_KERNEL_TABLE_ENTRY> vTableA;
	std::vector<TALVERN_KERNEL_TABLE_ENTRY> vTableB;
	std::vector<TALVERN_KERNEL_BUFFER> vBuffers;
	std::vector<ZEL_UINT8> vData;
	std::vector<TALVERN_CONST_RANGE> vRanges;
	// 33 channels: two validity words in the caller's bit set, 33 in an image.
	std::vector<ZEL_UINT32> vValid;
	std::vector<ZEL_UINT32> vValues;
	std::vector<INPUT_INST> vInsts;
	std::vector<INPUT_INST> vLoneInst;
	TALVERN_COMPUTE_PROGRAM sProgram;

	SampleProgram();
	SampleProgram(const SampleProgram &) = delete;
	SampleProgram &operator=(const SampleProgram &) = delete;

	// The part size of kernel 0 by the form's formula.
	static constexpr ZEL_UINT32 FULL_PART_BYTES = 178 + 5 + 12 * 3 + 16 * 2 + 7 + 8 * 3 + 4 * 33 + 4 * 33;
};

// Byte ranges of a record that an image holds as zeros: pointers and alignment gaps.
struct ZERO_RANGE {
	size_t uOffset;
	size_t uBytes;
};
std::vector<ZERO_RANGE> ParamsZeroRanges();
std::vector<ZERO_RANGE> KernelZeroRanges();
std::vector<ZERO_RANGE> InstZeroRanges();
// The record's bytes with those ranges cleared: what the image must hold for it.
std::vector<ZEL_UINT8> MaskedBytes(const void *pvRecord, size_t uBytes, const std::vector<ZERO_RANGE> &vZero);

ZEL_UINT32 GetWord(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT64 uOffset);
void PutWord(std::vector<ZEL_UINT8> &vImage, ZEL_UINT64 uOffset, ZEL_UINT32 uValue);

// Where the header of an image puts things.
struct ImageLayout {
	explicit ImageLayout(const std::vector<ZEL_UINT8> &vImage);
	ZEL_UINT32 uHeader;
	ZEL_UINT32 uPayload;
	ZEL_UINT32 uKernels;
	std::vector<ZEL_UINT32> vPartBytes;
	std::vector<ZEL_UINT32> vInstCount;
	std::vector<ZEL_UINT32> vInstBytes;

	ZEL_UINT64 PartStart(ZEL_UINT32 uKernel) const;
	ZEL_UINT64 InstStart(ZEL_UINT32 uKernel) const;
	static ZEL_UINT64 PartSizeWord(ZEL_UINT32 uKernel) { return 24 + 4 * uKernel; }
	ZEL_UINT64 InstCountWord(ZEL_UINT32 uKernel) const { return 24 + 4 * (uKernels + uKernel); }
	ZEL_UINT64 InstBytesWord(ZEL_UINT32 uKernel) const { return 24 + 4 * (2 * uKernels + uKernel); }
};

// Removes bytes [uFrom, uTo) of a kernel's part, or inserts uInsert bytes at
// uFrom, and keeps the header's part size and payload size in agreement.
std::vector<ZEL_UINT8> CutPart(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT32 uKernel, ZEL_UINT64 uFrom, ZEL_UINT64 uTo);
std::vector<ZEL_UINT8> GrowPart(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT32 uKernel, ZEL_UINT64 uAt,
                                ZEL_UINT64 uInsert);

// The image of a program as the exported writer makes it; empty when it refuses.
std::vector<ZEL_UINT8> Serialise(const TALVERN_COMPUTE_PROGRAM &sProgram);

#endif // ZOR_TESTS_DRIVER_TVIR_SAMPLE_H
