/*
 * Builds the compute program that the driver tests write and read back, and supplies tools to
 * inspect and edit its image. Records are first filled with a nonzero pattern, then given real
 * counts and pointers into the sample's own vectors. The zero-range lists name the bytes of a
 * record that an image holds as zeros, and MaskedBytes turns a record into those expected bytes.
 * ImageLayout reads the header's sizes, from which the part editors find the bytes of a kernel.
 * The test heap counts its calls to decide which allocation fails.
 */
#include "tvir_sample.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Never zero, so that a byte the writer clears is seen.
void FillPattern(void *pvRecord, size_t uBytes, size_t uSeed)
{
	// 37 and 255 share no factor, so the pattern repeats only after 255 bytes and neighbouring
	// bytes differ. With seed 5 the first byte is 1 + 185 = 186.
	ZEL_UINT8 *pby = static_cast<ZEL_UINT8 *>(pvRecord);
	for (size_t i = 0; i < uBytes; i++) {
		pby[i] = static_cast<ZEL_UINT8>(1 + ((i + uSeed) * 37) % 255);
	}
}

template <typename T>
T *FakePointer(uintptr_t uAddress)
{
	return reinterpret_cast<T *>(uAddress);
}

void LinkInsts(std::vector<INPUT_INST> &vInsts)
{
	// The links point into the vector itself, so it must not be resized once they are set.
	for (size_t i = 0; i < vInsts.size(); i++) {
		vInsts[i].psPrev = i == 0 ? nullptr : &vInsts[i - 1];
		vInsts[i].psNext = i + 1 == vInsts.size() ? nullptr : &vInsts[i + 1];
		vInsts[i].sSrcPosition.pvSrcAux = FakePointer<const void>(0xA000 + i);
	}
}

} // namespace

void *TestHeap::Alloc(void *pvHandle, size_t uBytes)
{
	TestHeap *psHeap = static_cast<TestHeap *>(pvHandle);
	// The counter rises before the comparison, so the first call is number 1 and a uFailAt of 0
	// fails none. A refused call counts too.
	psHeap->uAllocCalls++;
	if (psHeap->uAllocCalls == psHeap->uFailAt) {
		return nullptr;
	}
	// A request for zero bytes still gets a block of its own, so that null stays a sign of
	// failure.
	void *pvBlock = std::calloc(uBytes == 0 ? 1 : uBytes, 1);
	psHeap->sLive.insert(pvBlock);
	return pvBlock;
}

void TestHeap::Free(void *pvHandle, void *pvBlock)
{
	TestHeap *psHeap = static_cast<TestHeap *>(pvHandle);
	if (pvBlock == nullptr) {
		return;
	}
	// A second free of the same block also ends up here, because the first one took it out of the
	// set.
	if (psHeap->sLive.erase(pvBlock) != 1) {
		ADD_FAILURE() << "free of a block the test heap did not hand out";
		return;
	}
	std::free(pvBlock);
}

SampleProgram::SampleProgram()
    : vKernels(3), vName{'a', 'l', 'p', 'h', 'a'}, vShortName{'b'}, vTableA{{{1, 2, 3}}, {{4, 5, 6}}},
      vTableB{{{7, 8, 9}}}, vBuffers{{0xB0, 7, nullptr}, {0xB1, 0, nullptr}}, vData{10, 11, 12, 13, 14, 15, 16},
      vRanges{{0, 4}, {8, 12}, {100, 0xFFFFFFFF}}, vValid{0xFFFF0001U, 0x1U}, vValues(33), vInsts(3), vLoneInst(1)
{
	// The pattern overwrites the whole record, so it has to go in before the pointers are set.
	FillPattern(&sParams, sizeof(sParams), 0);
	sParams.psIndexableTempArraySizes = FakePointer<TALVERN_INDEXABLE_TEMP_SIZE>(0x1040);
	sParams.psLocalMemory = FakePointer<TALVERN_LOCAL_MEMORY>(0x1056);
	sParams.psShaderOutputRanges = FakePointer<void>(0x1144);
	sParams.psVertexInputs = FakePointer<void>(0x1160);
	for (TALVERN_CONST_BUFFER_DESC &sDesc : sParams.asConstBuffDesc) {
		sDesc.asRanges = FakePointer<TALVERN_CONST_RANGE>(0x2008);
		sDesc.pvRangeData = FakePointer<void>(0x2016);
	}
	sParams.psMRTSetup = FakePointer<TALVERN_RT_SETUP>(0x3144);
	sParams.psMRTSetupAlt0 = FakePointer<TALVERN_RT_SETUP>(0x3152);
	sParams.psMRTSetupAlt1 = FakePointer<TALVERN_RT_SETUP>(0x3160);
	sParams.psDebugEntries = FakePointer<void>(0x3168);
	sParams.psTessellationDesc = FakePointer<void>(0x3176);
	sParams.asConstBufferArrayRanges = FakePointer<TALVERN_CONST_RANGE>(0x3192);
	sParams.psMemoryBufferDescs = FakePointer<void>(0x3200);
	sParams.psMemoryCachePolicy = FakePointer<TALVERN_MEMORY_CACHE_POLICY>(0x3224);

	vBuffers[0].pvData = vData.data();
	for (size_t i = 0; i < vValues.size(); i++) {
		vValues[i] = 0x3F800000U + static_cast<ZEL_UINT32>(i);
	}
	for (size_t i = 0; i < vInsts.size(); i++) {
		FillPattern(&vInsts[i], sizeof(INPUT_INST), 11 * (i + 1));
	}
	// Linking comes after the fill, which would wipe the links. The seeds 11, 22 and 33 make the
	// records differ, so a wrong order shows.
	LinkInsts(vInsts);
	FillPattern(&vLoneInst[0], sizeof(INPUT_INST), 99);
	LinkInsts(vLoneInst);

	TALVERN_KERNEL &sFull = vKernels[0];
	// Fields not set below keep the pattern, while each count must match the vector its pointer
	// leads to.
	FillPattern(&sFull, sizeof(sFull), 5);
	sFull.uNameLength = static_cast<ZEL_UINT32>(vName.size());
	sFull.pszName = vName.data();
	sFull.uNumTableA = static_cast<ZEL_UINT32>(vTableA.size());
	sFull.psTableA = vTableA.data();
	sFull.auIndexableTempArraySizes[0] = 5;
	sFull.auIndexableTempArraySizes[1] = 9;
	sFull.uNumTableB = static_cast<ZEL_UINT32>(vTableB.size());
	sFull.psTableB = vTableB.data();
	sFull.uNumBuffers = static_cast<ZEL_UINT32>(vBuffers.size());
	sFull.psBuffers = vBuffers.data();
	sFull.uNumStaticConsts = static_cast<ZEL_UINT32>(vValues.size());
	sFull.puStaticConstValid = vValid.data();
	sFull.puStaticConstValues = vValues.data();
	sFull.uNumConstRanges = static_cast<ZEL_UINT32>(vRanges.size());
	sFull.psConstRanges = vRanges.data();
	sFull.psFirstInst = vInsts.data();
	sFull.psHw = FakePointer<TALVERN_HW>(0x4152);

	std::memset(&vKernels[1], 0, sizeof(TALVERN_KERNEL));
	vKernels[1].uNameLength = 1;
	vKernels[1].pszName = vShortName.data();
	vKernels[1].uKernelWord = 0x11;

	std::memset(&vKernels[2], 0, sizeof(TALVERN_KERNEL));
	vKernels[2].psFirstInst = vLoneInst.data();
	// This is the last of the 18 attribute bytes and, with no name or arrays, also the last byte
	// of this kernel's 178-byte part.
	vKernels[2].abyAttributes[17] = 0x77;

	std::memset(&sProgram, 0, sizeof(sProgram));
	sProgram.uProgramWord = 0x600DF00DU;
	// An image does not carry this value: the test that reads the sample back expects 0.
	sProgram.uInRegisterConstantOffsetCopy = 77;
	sProgram.uNumKernels = static_cast<ZEL_UINT32>(vKernels.size());
	sProgram.psKernels = vKernels.data();
	sProgram.psParams = &sParams;
}

std::vector<ZERO_RANGE> ParamsZeroRanges()
{
	std::vector<ZERO_RANGE> v;
	for (size_t uPointer : {40, 56, 144, 160, 3144, 3152, 3160, 3168, 3176, 3192, 3200, 3224}) {
		v.push_back({uPointer, 8});
	}
	for (size_t uGap : {36, 52, 140, 156, 3188}) {
		v.push_back({uGap, 4});
	}
	// The 40 descriptors take 56 bytes each and fill 904 to 3143. The first has its gap at 908 and
	// its two pointers at 912 to 927.
	for (size_t uDesc = 0; uDesc < 40; uDesc++) {
		v.push_back({904 + 56 * uDesc + 4, 4});
		v.push_back({904 + 56 * uDesc + 8, 16});
	}
	return v;
}

std::vector<ZERO_RANGE> KernelZeroRanges()
{
	std::vector<ZERO_RANGE> v;
	for (size_t uPointer : {8, 40, 80, 96, 112, 120, 136, 144, 152}) {
		v.push_back({uPointer, 8});
	}
	// Gaps come from aligning the next field: the buffer count at 88 ends at 92 and the pointer
	// behind it starts at 96, hence {92, 4}.
	v.insert(v.end(), {{20, 4}, {74, 2}, {92, 4}, {108, 4}, {132, 4}});
	return v;
}

std::vector<ZERO_RANGE> InstZeroRanges()
{
	std::vector<ZERO_RANGE> v = {{728, 16}, {748, 4}, {760, 8}};
	// The 15 entries of 48 bytes start at 4 and end at 724. The first has zeros at 19 and at 33 to
	// 35.
	for (size_t uReg = 0; uReg < 15; uReg++) {
		v.push_back({4 + 48 * uReg + 15, 1});
		v.push_back({4 + 48 * uReg + 29, 3});
	}
	return v;
}

std::vector<ZEL_UINT8> MaskedBytes(const void *pvRecord, size_t uBytes, const std::vector<ZERO_RANGE> &vZero)
{
	const ZEL_UINT8 *pby = static_cast<const ZEL_UINT8 *>(pvRecord);
	std::vector<ZEL_UINT8> v(pby, pby + uBytes);
	for (const ZERO_RANGE &sRange : vZero) {
		// The ranges are not checked here and must lie inside uBytes.
		std::memset(v.data() + sRange.uOffset, 0, sRange.uBytes);
	}
	return v;
}

ZEL_UINT32 GetWord(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT64 uOffset)
{
	// Words are stored low byte first whatever the host's order: 3232 is A0 0C 00 00. A word that
	// runs past the image makes at() throw.
	return static_cast<ZEL_UINT32>(vImage.at(uOffset)) | (static_cast<ZEL_UINT32>(vImage.at(uOffset + 1)) << 8) |
	       (static_cast<ZEL_UINT32>(vImage.at(uOffset + 2)) << 16) | (static_cast<ZEL_UINT32>(vImage.at(uOffset + 3)) << 24);
}

void PutWord(std::vector<ZEL_UINT8> &vImage, ZEL_UINT64 uOffset, ZEL_UINT32 uValue)
{
	for (ZEL_UINT32 i = 0; i < 4; i++) {
		vImage.at(uOffset + i) = static_cast<ZEL_UINT8>(uValue >> (8 * i));
	}
}

ImageLayout::ImageLayout(const std::vector<ZEL_UINT8> &vImage)
    : uHeader(GetWord(vImage, 8)), uPayload(GetWord(vImage, 12)), uKernels(GetWord(vImage, 20))
{
	// uKernels must be known by now, as it places the second and third arrays. For 3 kernels the
	// part sizes start at 24, the instruction counts at 36 and the instruction bytes at 48.
	for (ZEL_UINT32 k = 0; k < uKernels; k++) {
		vPartBytes.push_back(GetWord(vImage, PartSizeWord(k)));
		vInstCount.push_back(GetWord(vImage, InstCountWord(k)));
		vInstBytes.push_back(GetWord(vImage, InstBytesWord(k)));
	}
}

ZEL_UINT64 ImageLayout::PartStart(ZEL_UINT32 uKernel) const
{
	// uKernel may equal uKernels, which gives the end of the last part; InstStart relies on it.
	// The sample's parts start at 3292, 3838 and 4017 and end at 4195.
	ZEL_UINT64 uPos = uHeader + 3232ULL;
	for (ZEL_UINT32 k = 0; k < uKernel; k++) {
		uPos += vPartBytes[k];
	}
	return uPos;
}

ZEL_UINT64 ImageLayout::InstStart(ZEL_UINT32 uKernel) const
{
	ZEL_UINT64 uPos = PartStart(uKernels);
	for (ZEL_UINT32 k = 0; k < uKernel; k++) {
		uPos += vInstBytes[k];
	}
	return uPos;
}

std::vector<ZEL_UINT8> CutPart(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT32 uKernel, ZEL_UINT64 uFrom, ZEL_UINT64 uTo)
{
	ImageLayout sLayout(vImage);
	std::vector<ZEL_UINT8> v = vImage;
	ZEL_UINT64 uStart = sLayout.PartStart(uKernel);
	// Counts inside the kernel record are not adjusted, so a cut behind the record leaves them
	// asking for more than the part holds.
	v.erase(v.begin() + static_cast<ptrdiff_t>(uStart + uFrom), v.begin() + static_cast<ptrdiff_t>(uStart + uTo));
	PutWord(v, ImageLayout::PartSizeWord(uKernel), sLayout.vPartBytes[uKernel] - static_cast<ZEL_UINT32>(uTo - uFrom));
	PutWord(v, 12, sLayout.uPayload - static_cast<ZEL_UINT32>(uTo - uFrom));
	return v;
}

std::vector<ZEL_UINT8> GrowPart(const std::vector<ZEL_UINT8> &vImage, ZEL_UINT32 uKernel, ZEL_UINT64 uAt,
                                ZEL_UINT64 uInsert)
{
	ImageLayout sLayout(vImage);
	std::vector<ZEL_UINT8> v = vImage;
	ZEL_UINT64 uStart = sLayout.PartStart(uKernel);
	// uAt may be the part's own size, which appends to it.
	v.insert(v.begin() + static_cast<ptrdiff_t>(uStart + uAt), static_cast<size_t>(uInsert), ZEL_UINT8{0x5A});
	PutWord(v, ImageLayout::PartSizeWord(uKernel), sLayout.vPartBytes[uKernel] + static_cast<ZEL_UINT32>(uInsert));
	PutWord(v, 12, sLayout.uPayload + static_cast<ZEL_UINT32>(uInsert));
	return v;
}

std::vector<ZEL_UINT8> Serialise(const TALVERN_COMPUTE_PROGRAM &sProgram)
{
	ZEL_UINT32 uSize = 0;
	void *pvImage = QXRTalvernSerialise(&sProgram, &uSize);
	if (pvImage == nullptr) {
		return {};
	}
	const ZEL_UINT8 *pby = static_cast<const ZEL_UINT8 *>(pvImage);
	std::vector<ZEL_UINT8> v(pby, pby + uSize);
	std::free(pvImage);
	return v;
}
