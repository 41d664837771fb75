// "TVIR" images of compute programs: a header of little-endian words, the
// parameter block, each kernel's part, then each kernel's instructions.
//
// Images come from outside. Every size is summed in 64 bits and checked
// against the bytes it claims before anything is allocated or copied, and no
// pointer an image holds is ever used: records are read field by field and
// their pointers are rebuilt or left NULL. The writer stores zeros for
// pointers and alignment gaps, so that no address leaves the process.
#include "driver/tvir.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/byte_stream.h"

namespace {

// Largest image the format can describe: sizes inside it are 32-bit words, so the writer refuses a
// sum above this while still holding it in 64 bits.
constexpr ZEL_UINT64 U32_LIMIT = 0xFFFFFFFFU;
constexpr ZEL_UINT8 TVIR_MAGIC[4] = {'T', 'V', 'I', 'R'};
// Magic, program word, header size, payload size, parameter block size and kernel count, at byte
// offsets 0, 4, 8, 12, 16 and 20. The reader loads these offsets directly, so a change here must
// be made in both directions.
constexpr ZEL_UINT64 FIXED_HEADER_BYTES = 24;
// One word in each of three arrays: part size, instruction count and instruction size. An image of
// 2 kernels thus has a header of 24 + 2 * 12 = 48 bytes.
constexpr ZEL_UINT64 PER_KERNEL_HEADER_BYTES = 12;
constexpr ZEL_UINT64 PARAMS_BYTES = 3232;
constexpr ZEL_UINT64 KERNEL_RECORD_BYTES = 160;
// The record and the second copy of its attribute bytes: a part's least size.
constexpr ZEL_UINT64 KERNEL_FIXED_PART_BYTES = KERNEL_RECORD_BYTES + TALVERN_KERNEL_ATTRIBUTE_BYTES;
constexpr ZEL_UINT64 TABLE_ENTRY_BYTES = 12;
constexpr ZEL_UINT64 BUFFER_RECORD_BYTES = 16;
constexpr ZEL_UINT64 RANGE_BYTES = 8;
constexpr ZEL_UINT64 WORD_BYTES = 4;
constexpr ZEL_UINT64 INST_BYTES = 776;

static_assert(sizeof(TALVERN_COMPILE_PARAMS) == PARAMS_BYTES, "the block is read into a record of its own size");

// Rounds up to whole 32-bit words: 0 channels need 0 words, 32 need 1 and 33 need 2. The channel
// count is widened first, so that adding 31 to a count near the 32-bit limit does not wrap to a
// tiny result.
ZEL_UINT64 ValidityWordCount(ZEL_UINT32 uChannels)
{
	return (static_cast<ZEL_UINT64>(uChannels) + 31U) / 32U;
}

void *HeapAlloc(const TVIR_HEAP &sHeap, ZEL_UINT64 uBytes)
{
	// Where size_t is narrower than 64 bits, the cast below would shorten a large request and hand
	// back a block smaller than the caller counted on. Such a request fails like any other
	// allocation.
	if (uBytes > SIZE_MAX) {
		return nullptr;
	}
	return sHeap.pfnZeroAlloc(sHeap.pvHandle, static_cast<size_t>(uBytes));
}

// Takes the pointer by reference and clears it, so releasing the same field twice frees the block
// once. The const_cast lets fields that point to const data go through the same routine.
template <typename T>
void HeapRelease(const TVIR_HEAP &sHeap, T *&psBlock)
{
	if (psBlock != nullptr) {
		sHeap.pfnFree(sHeap.pvHandle, const_cast<void *>(static_cast<const void *>(psBlock)));
	}
	psBlock = nullptr;
}

// The records, field by field in stream order: one routine for both
// directions, so that writer and reader cannot drift apart. The record type
// is const for the writer.

template <typename IO, typename P>
void VisitParams(IO &sIO, P &sParams)
{
	sIO.Word(sParams.uCompilerFlags);
	sIO.Word(sParams.uCompilerFlags2);
	sIO.Word(sParams.uCompilerFlags3);
	sIO.Word(sParams.eShaderType);
	sIO.Word(sParams.eMSAAMode);
	sIO.Word(sParams.uSampleCount);
	sIO.Word(sParams.uInRegisterConstantOffset);
	sIO.Word(sParams.uInRegisterConstantLimit);
	sIO.Word(sParams.uIndexableTempArrayCount);
	sIO.Pad(4);
	sIO.Pointer(sParams.psIndexableTempArraySizes);
	sIO.Word(sParams.uLocalMemoryCount);
	sIO.Pad(4);
	sIO.Pointer(sParams.psLocalMemory);
	sIO.Word(sParams.uTempRegisterLimit);
	VisitWords(sIO, sParams.aeRenderTargetOLCHK);
	sIO.Word(sParams.uReserved132);
	sIO.Word(sParams.uNumShaderOutputRanges);
	sIO.Pad(4);
	sIO.Pointer(sParams.psShaderOutputRanges);
	sIO.Word(sParams.uNumVertexInputs);
	sIO.Pad(4);
	sIO.Pointer(sParams.psVertexInputs);
	VisitWords(sIO, sParams.auAccessedOutputMask);
	VisitWords(sIO, sParams.auInputPacking);
	VisitWords(sIO, sParams.auOutputRegisterTable);
	VisitWords(sIO, sParams.auOverlapTestMask);
	sIO.Word(sParams.uOptimisationLevel);
	sIO.Word(sParams.uSchedulingLimit);
	sIO.Word(sParams.uMaxALUInstsToFlatten);
	sIO.Word(sParams.eInliningStrategy);
	sIO.Word(sParams.uReserved776);
	VisitWords(sIO, sParams.auVertexWords);
	VisitWords(sIO, sParams.auReserved796);
	sIO.Word(sParams.uEmitStreamWord);
	VisitWords(sIO, sParams.auReserved896);
	for (auto &sDesc : sParams.asConstBuffDesc) {
		sIO.Word(sDesc.uNumRanges);
		sIO.Pad(4);
		sIO.Pointer(sDesc.asRanges);
		sIO.Pointer(sDesc.pvRangeData);
		VisitWords(sIO, sDesc.auBufferWords);
	}
	sIO.Pointer(sParams.psMRTSetup);
	sIO.Pointer(sParams.psMRTSetupAlt0);
	sIO.Pointer(sParams.psMRTSetupAlt1);
	sIO.Pointer(sParams.psDebugEntries);
	sIO.Pointer(sParams.psTessellationDesc);
	sIO.Word(sParams.uNumConstBufferArrayRanges);
	sIO.Pad(4);
	sIO.Pointer(sParams.asConstBufferArrayRanges);
	sIO.Pointer(sParams.psMemoryBufferDescs);
	VisitWords(sIO, sParams.auReserved3208);
	sIO.Pointer(sParams.psMemoryCachePolicy);
}

template <typename IO, typename K>
void VisitKernelRecord(IO &sIO, K &sKernel)
{
	sIO.Word(sKernel.uKernelWord);
	sIO.Word(sKernel.uNameLength);
	sIO.Pointer(sKernel.pszName);
	sIO.Word(sKernel.uNumTableA);
	sIO.Pad(4);
	sIO.Raw(sKernel.abyKernelData);
	sIO.Pointer(sKernel.psTableA);
	VisitWords(sIO, sKernel.auIndexableTempArraySizes);
	sIO.Raw(sKernel.abyAttributes);
	sIO.Pad(2);
	sIO.Word(sKernel.uNumTableB);
	sIO.Pointer(sKernel.psTableB);
	sIO.Word(sKernel.uNumBuffers);
	sIO.Pad(4);
	sIO.Pointer(sKernel.psBuffers);
	sIO.Word(sKernel.uNumStaticConsts);
	sIO.Pad(4);
	sIO.Pointer(sKernel.puStaticConstValid);
	sIO.Pointer(sKernel.puStaticConstValues);
	sIO.Word(sKernel.uNumConstRanges);
	sIO.Pad(4);
	sIO.Pointer(sKernel.psConstRanges);
	sIO.Pointer(sKernel.psFirstInst);
	sIO.Pointer(sKernel.psHw);
}

template <typename IO, typename R>
void VisitInputRegister(IO &sIO, R &sReg)
{
	sIO.Word(sReg.uNum);
	sIO.Word(sReg.eType);
	sIO.Word(sReg.eFormat);
	sIO.Raw(sReg.u);
	sIO.Byte(sReg.byMod);
	sIO.Pad(1);
	sIO.Word(sReg.eRelativeIndex);
	sIO.Word(sReg.eIndexRegType);
	sIO.Word(sReg.uIndexRegNum);
	sIO.Byte(sReg.byIndexRegChan);
	sIO.Pad(3);
	sIO.Word(sReg.uArrayTag);
	sIO.Word(sReg.uIndexStride);
	sIO.Word(sReg.bPrecise);
	sIO.Word(sReg.bPreciseStrict);
}

template <typename IO, typename I>
void VisitInputInst(IO &sIO, I &sInst)
{
	sIO.Word(sInst.eOpCode);
	VisitInputRegister(sIO, sInst.sDest);
	VisitInputRegister(sIO, sInst.sDest2);
	for (auto &sSrc : sInst.asSrc) {
		VisitInputRegister(sIO, sSrc);
	}
	sIO.Word(sInst.uPredicate);
	sIO.Pointer(sInst.psNext);
	sIO.Pointer(sInst.psPrev);
	sIO.Word(sInst.uMemoryFlags);
	sIO.Pad(4);
	sIO.Word(sInst.sSrcPosition.uSrcLine);
	sIO.Word(sInst.sSrcPosition.uSrcAux);
	sIO.Pointer(sInst.sSrcPosition.pvSrcAux);
	sIO.Long(sInst.sSrcPosition.uSrcAux64);
}

template <typename IO, typename E>
void VisitTableEntry(IO &sIO, E &sEntry)
{
	VisitWords(sIO, sEntry.auWords);
}

template <typename IO, typename B>
void VisitBufferRecord(IO &sIO, B &sBuffer)
{
	sIO.Word(sBuffer.uBufferWord);
	sIO.Word(sBuffer.uSizeInBytes);
	sIO.Pointer(sBuffer.pvData);
}

template <typename IO, typename R>
void VisitRange(IO &sIO, R &sRange)
{
	sIO.Word(sRange.uStart);
	sIO.Word(sRange.uEnd);
}

/*
 * Writing
 */

void PrintSerialiseError()
{
	std::fputs("Error to serialise talvern binary.\n", stderr);
}

// A kernel's part size, or false when the kernel lacks an array its counts
// announce or its part would not fit a 32-bit size word.
bool MeasureKernelPart(const TALVERN_KERNEL &sKernel, ZEL_UINT64 *puBytes)
{
	if ((sKernel.uNameLength != 0 && sKernel.pszName == nullptr) ||
	    (sKernel.uNumTableA != 0 && sKernel.psTableA == nullptr) ||
	    (sKernel.uNumTableB != 0 && sKernel.psTableB == nullptr) ||
	    (sKernel.uNumBuffers != 0 && sKernel.psBuffers == nullptr) ||
	    (sKernel.uNumConstRanges != 0 && sKernel.psConstRanges == nullptr) ||
	    (sKernel.uNumStaticConsts != 0 &&
	     (sKernel.puStaticConstValid == nullptr || sKernel.puStaticConstValues == nullptr))) {
		return false;
	}
	// Everything but the buffer contents, whose sizes stand in the buffer records. Each static
	// constant costs 8 bytes, one validity word and one value word, so a kernel with a 4-byte
	// name, one table A entry, one 10-byte buffer and 3 constants takes the fixed part plus 4 + 12
	// + 16 + 10 + 24 = 66 bytes.
	ZEL_UINT64 uBytes = KERNEL_FIXED_PART_BYTES + sKernel.uNameLength +
	                    TABLE_ENTRY_BYTES * (static_cast<ZEL_UINT64>(sKernel.uNumTableA) + sKernel.uNumTableB) +
	                    BUFFER_RECORD_BYTES * sKernel.uNumBuffers + RANGE_BYTES * sKernel.uNumConstRanges +
	                    2U * WORD_BYTES * sKernel.uNumStaticConsts;
	// Stops as soon as the sum passes the limit, since the part is refused then whatever the
	// remaining buffers hold.
	for (ZEL_UINT32 uBuffer = 0; uBuffer < sKernel.uNumBuffers && uBytes <= U32_LIMIT; uBuffer++) {
		const TALVERN_KERNEL_BUFFER &sBuffer = sKernel.psBuffers[uBuffer];
		if (sBuffer.uSizeInBytes != 0 && sBuffer.pvData == nullptr) {
			return false;
		}
		uBytes += sBuffer.uSizeInBytes;
	}
	*puBytes = uBytes;
	return uBytes <= U32_LIMIT;
}

// Instructions on the kernel's list, or false when their bytes would not fit
// a 32-bit size word (which also ends the walk of a list that loops).
bool CountKernelInsts(const TALVERN_KERNEL &sKernel, ZEL_UINT32 *puCount)
{
	ZEL_UINT64 uCount = 0;
	for (const INPUT_INST *psInst = sKernel.psFirstInst; psInst != nullptr; psInst = psInst->psNext) {
		uCount++;
		// Compared before the count is narrowed to 32 bits. The longest list that passes has
		// 5534751 instructions, which take 4294966776 bytes; one more would exceed the limit.
		if (uCount * INST_BYTES > U32_LIMIT) {
			return false;
		}
	}
	*puCount = static_cast<ZEL_UINT32>(uCount);
	return true;
}

// Emits the sections in the order in which ReadKernelPart consumes them, and exactly the bytes
// MeasureKernelPart counted. A section added to one of the three has to be added to the other two.
// The kernel must have passed MeasureKernelPart, as the arrays are read here without a check for
// NULL.
void WriteKernelPart(LE_WRITER &sOut, const TALVERN_KERNEL &sKernel)
{
	VisitKernelRecord(sOut, sKernel);
	sOut.Bytes(sKernel.pszName, sKernel.uNameLength);
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumTableA; uIdx++) {
		VisitTableEntry(sOut, sKernel.psTableA[uIdx]);
	}
	sOut.Raw(sKernel.abyAttributes);
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumTableB; uIdx++) {
		VisitTableEntry(sOut, sKernel.psTableB[uIdx]);
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumBuffers; uIdx++) {
		VisitBufferRecord(sOut, sKernel.psBuffers[uIdx]);
	}
	// The contents follow only after the last buffer record, so the reader knows each block's size
	// before it reaches the first block.
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumBuffers; uIdx++) {
		sOut.Bytes(sKernel.psBuffers[uIdx].pvData, sKernel.psBuffers[uIdx].uSizeInBytes);
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumConstRanges; uIdx++) {
		VisitRange(sOut, sKernel.psConstRanges[uIdx]);
	}
	// The form keeps a validity word per channel, but a caller's bit set ends
	// after the word of its last channel: the words past it are stored as zeros.
	ZEL_UINT64 uValidWords = ValidityWordCount(sKernel.uNumStaticConsts);
	for (ZEL_UINT64 uIdx = 0; uIdx < uValidWords; uIdx++) {
		sOut.Word(sKernel.puStaticConstValid[uIdx]);
	}
	// For 40 channels the bit set has 2 words, and 38 words or 152 bytes of zeros follow. The
	// difference cannot go below zero, because the rounded word count never exceeds the channel
	// count.
	sOut.Pad(WORD_BYTES * (sKernel.uNumStaticConsts - uValidWords));
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumStaticConsts; uIdx++) {
		sOut.Word(sKernel.puStaticConstValues[uIdx]);
	}
}

/*
 * Reading
 */

enum TVIR_READ { TVIR_READ_OK, TVIR_READ_CORRUPT, TVIR_READ_NO_MEMORY };

// uCount entries of uEntryBytes each, allocated once the part is known to
// hold them, so that a huge count allocates nothing. The block is hung on the
// record at once: the failure path releases whatever the record holds.
template <typename T, typename F>
TVIR_READ ReadEntries(LE_READER &sIn, const TVIR_HEAP &sHeap, ZEL_UINT64 uCount, ZEL_UINT64 uEntryBytes,
                      T **ppsArray, F &&fnEntry)
{
	// Both factors are 64-bit, and the callers pass 32-bit counts and entry sizes of at most
	// INST_BYTES, so the product cannot wrap into a size that seems to fit.
	if (!sIn.Has(uCount * uEntryBytes)) {
		return TVIR_READ_CORRUPT;
	}
	// An empty array leaves the record's pointer as the cleared record had it, NULL, and allocates
	// nothing.
	if (uCount == 0) {
		return TVIR_READ_OK;
	}
	// Sized by the type in memory, not by uEntryBytes, which is only the entry's size in the
	// image. The two need not agree, as entries are decoded field by field.
	T *psArray = static_cast<T *>(HeapAlloc(sHeap, uCount * sizeof(T)));
	if (psArray == nullptr) {
		return TVIR_READ_NO_MEMORY;
	}
	*ppsArray = psArray;
	for (ZEL_UINT64 uIdx = 0; uIdx < uCount; uIdx++) {
		fnEntry(psArray[uIdx]);
	}
	return sIn.bFailed ? TVIR_READ_CORRUPT : TVIR_READ_OK;
}

// A block of uBytes bytes copied as they are; none for an empty block.
TVIR_READ ReadByteBlock(LE_READER &sIn, const TVIR_HEAP &sHeap, ZEL_UINT64 uBytes, void **ppvBlock)
{
	// The size comes from the image, so it is compared with the bytes left before it is used for
	// an allocation.
	if (!sIn.Has(uBytes)) {
		return TVIR_READ_CORRUPT;
	}
	if (uBytes == 0) {
		return TVIR_READ_OK;
	}
	*ppvBlock = HeapAlloc(sHeap, uBytes);
	if (*ppvBlock == nullptr) {
		return TVIR_READ_NO_MEMORY;
	}
	sIn.Bytes(*ppvBlock, uBytes);
	return TVIR_READ_OK;
}

// Leaves the enclosing function at the first result that is not TVIR_READ_OK and passes it up
// unchanged. Nothing is released on the way: ReadProgram's caller frees what the record holds by
// then. The do-while makes the macro a single statement.
#define TVIR_CHECK(expr)                                                                                             \
	do {                                                                                                             \
		TVIR_READ eResult_ = (expr);                                                                                 \
		if (eResult_ != TVIR_READ_OK) {                                                                              \
			return eResult_;                                                                                         \
		}                                                                                                            \
	} while (0)

// One kernel's part, which must fill sIn exactly.
TVIR_READ ReadKernelPart(LE_READER &sIn, const TVIR_HEAP &sHeap, TALVERN_KERNEL &sKernel)
{
	// Fills in the counts and sizes that the rest of the function relies on. If the record runs
	// past the part, these are not usable, so the failure is tested before the first of them is
	// read.
	VisitKernelRecord(sIn, sKernel);
	if (sIn.bFailed) {
		return TVIR_READ_CORRUPT;
	}

	// Kept terminated, though the image stores no terminator.
	if (!sIn.Has(sKernel.uNameLength)) {
		return TVIR_READ_CORRUPT;
	}
	// The extra byte is added in 64 bits, so a length of 0xFFFFFFFF does not wrap to 0. The block
	// comes zeroed, which supplies the terminator, and a nameless kernel gets an empty string
	// instead of NULL.
	sKernel.pszName = static_cast<char *>(HeapAlloc(sHeap, static_cast<ZEL_UINT64>(sKernel.uNameLength) + 1U));
	if (sKernel.pszName == nullptr) {
		return TVIR_READ_NO_MEMORY;
	}
	sIn.Bytes(sKernel.pszName, sKernel.uNameLength);

	TVIR_CHECK(ReadEntries(sIn, sHeap, sKernel.uNumTableA, TABLE_ENTRY_BYTES, &sKernel.psTableA,
	                       [&](TALVERN_KERNEL_TABLE_ENTRY &sEntry) { VisitTableEntry(sIn, sEntry); }));
	// The copy after table A is the one the record keeps.
	sIn.Raw(sKernel.abyAttributes);
	TVIR_CHECK(ReadEntries(sIn, sHeap, sKernel.uNumTableB, TABLE_ENTRY_BYTES, &sKernel.psTableB,
	                       [&](TALVERN_KERNEL_TABLE_ENTRY &sEntry) { VisitTableEntry(sIn, sEntry); }));
	TVIR_CHECK(ReadEntries(sIn, sHeap, sKernel.uNumBuffers, BUFFER_RECORD_BYTES, &sKernel.psBuffers,
	                       [&](TALVERN_KERNEL_BUFFER &sBuffer) { VisitBufferRecord(sIn, sBuffer); }));
	// The records' pointers are still NULL at this point. If a later block fails, the release loop
	// skips the buffers that were not reached and frees those already filled.
	for (ZEL_UINT32 uIdx = 0; uIdx < sKernel.uNumBuffers; uIdx++) {
		TVIR_CHECK(ReadByteBlock(sIn, sHeap, sKernel.psBuffers[uIdx].uSizeInBytes, &sKernel.psBuffers[uIdx].pvData));
	}
	TVIR_CHECK(ReadEntries(sIn, sHeap, sKernel.uNumConstRanges, RANGE_BYTES, &sKernel.psConstRanges,
	                       [&](TALVERN_CONST_RANGE &sRange) { VisitRange(sIn, sRange); }));
	// A validity word per channel is stored; the bit set needs only the words
	// up to its last channel's, and the rest are skipped.
	const ZEL_UINT64 uValidWords = ValidityWordCount(sKernel.uNumStaticConsts);
	// Tests the full stored length, one word per channel, before anything is allocated. The check
	// inside ReadEntries would cover only the shorter bit set: for 40 channels 8 bytes instead of
	// 160.
	if (!sIn.Has(WORD_BYTES * static_cast<ZEL_UINT64>(sKernel.uNumStaticConsts))) {
		return TVIR_READ_CORRUPT;
	}
	TVIR_CHECK(ReadEntries(sIn, sHeap, uValidWords, WORD_BYTES, &sKernel.puStaticConstValid,
	                       [&](ZEL_UINT32 &uWord) { sIn.Word(uWord); }));
	sIn.Pad(WORD_BYTES * (sKernel.uNumStaticConsts - uValidWords));
	TVIR_CHECK(ReadEntries(sIn, sHeap, sKernel.uNumStaticConsts, WORD_BYTES, &sKernel.puStaticConstValues,
	                       [&](ZEL_UINT32 &uWord) { sIn.Word(uWord); }));

	// The header's size for the part must be the size of what it holds.
	return (sIn.bFailed || sIn.uPos != sIn.uEnd) ? TVIR_READ_CORRUPT : TVIR_READ_OK;
}

// uCount instructions in one block, linked in image order.
TVIR_READ ReadKernelInsts(LE_READER &sIn, const TVIR_HEAP &sHeap, ZEL_UINT32 uCount, TALVERN_KERNEL &sKernel)
{
	// A single block holds the whole list, so releasing psFirstInst alone releases every
	// instruction of the kernel. The links are set only after the block is filled, because each
	// needs its neighbour's address.
	TVIR_CHECK(ReadEntries(sIn, sHeap, uCount, INST_BYTES, &sKernel.psFirstInst,
	                       [&](INPUT_INST &sInst) { VisitInputInst(sIn, sInst); }));
	INPUT_INST *psBlock = sKernel.psFirstInst;
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		// For 3 instructions the previous links are NULL, 0 and 1 and the next links are 1, 2 and
		// NULL. A count of 0 skips the loop and leaves the kernel with no list.
		psBlock[uIdx].psPrev = uIdx == 0 ? nullptr : &psBlock[uIdx - 1];
		psBlock[uIdx].psNext = uIdx + 1 == uCount ? nullptr : &psBlock[uIdx + 1];
	}
	return sIn.uPos == sIn.uEnd ? TVIR_READ_OK : TVIR_READ_CORRUPT;
}

// The image's three per-kernel arrays, read in place.
struct TVIR_HEADER {
	const ZEL_UINT8 *pbyImage;
	ZEL_UINT32 uKernels;

	// The arrays lie one after the other, each with uKernels words, in this order; the writer
	// fills them in the same order with three separate loops.
	ZEL_UINT32 PartBytes(ZEL_UINT32 uKernel) const { return ArrayWord(0, uKernel); }
	ZEL_UINT32 InstCount(ZEL_UINT32 uKernel) const { return ArrayWord(1, uKernel); }
	ZEL_UINT32 InstBytes(ZEL_UINT32 uKernel) const { return ArrayWord(2, uKernel); }

	ZEL_UINT32 ArrayWord(ZEL_UINT32 uArray, ZEL_UINT32 uKernel) const
	{
		// With 3 kernels, the instruction count of kernel 1 is at 24 + 4 * (1 * 3 + 1) = byte 40.
		// No bounds are tested here, so the header size must have been matched to the kernel count
		// before the first call.
		return LoadLEWord(pbyImage + FIXED_HEADER_BYTES + WORD_BYTES * (static_cast<ZEL_UINT64>(uArray) * uKernels + uKernel));
	}
};

// Whether the header's sizes add up to its payload size, every part can hold
// a kernel record and every instruction size is its count of instructions;
// all in 64 bits, so that no sum wraps into agreement.
bool HeaderIsConsistent(const TVIR_HEADER &sHeader, ZEL_UINT32 uPayloadBytes)
{
	ZEL_UINT64 uSum = PARAMS_BYTES;
	for (ZEL_UINT32 uKernel = 0; uKernel < sHeader.uKernels; uKernel++) {
		// Reads the arrays, so the caller must already know that they lie inside the image. Two
		// instructions, for example, must be announced as exactly 1552 bytes.
		if (sHeader.PartBytes(uKernel) < KERNEL_FIXED_PART_BYTES ||
		    sHeader.InstBytes(uKernel) != static_cast<ZEL_UINT64>(sHeader.InstCount(uKernel)) * INST_BYTES) {
			return false;
		}
		uSum += static_cast<ZEL_UINT64>(sHeader.PartBytes(uKernel)) + sHeader.InstBytes(uKernel);
	}
	return uSum == uPayloadBytes;
}

// Fills the cleared record from a header already checked; on anything but
// TVIR_READ_OK the caller releases what the record holds.
TVIR_READ ReadProgram(const TVIR_HEAP &sHeap, const TVIR_HEADER &sHeader, ZEL_UINT64 uHeaderBytes, ZEL_UINT64 uImageBytes,
                      TALVERN_COMPUTE_PROGRAM &sProgram)
{
	sProgram.psParams = static_cast<TALVERN_COMPILE_PARAMS *>(HeapAlloc(sHeap, sizeof(TALVERN_COMPILE_PARAMS)));
	if (sProgram.psParams == nullptr) {
		return TVIR_READ_NO_MEMORY;
	}
	// The reader starts behind the header and ends with the parameter block, so a field list that
	// is longer or shorter than the block shows up in the test below rather than shifting the
	// kernels.
	LE_READER sIn = {sHeader.pbyImage, uHeaderBytes + PARAMS_BYTES, uHeaderBytes, false};
	VisitParams(sIn, *sProgram.psParams);
	if (sIn.bFailed || sIn.uPos != sIn.uEnd) {
		return TVIR_READ_CORRUPT;
	}

	if (sHeader.uKernels != 0) {
		sProgram.psKernels =
		    static_cast<TALVERN_KERNEL *>(HeapAlloc(sHeap, static_cast<ZEL_UINT64>(sHeader.uKernels) * sizeof(TALVERN_KERNEL)));
		if (sProgram.psKernels == nullptr) {
			return TVIR_READ_NO_MEMORY;
		}
		// Set only once the array exists, so the release path does not see a count without kernels
		// behind it. The array is zeroed, which lets that path walk kernels that have not been
		// read yet.
		sProgram.uNumKernels = sHeader.uKernels;
	}

	ZEL_UINT64 uPos = sIn.uPos;
	for (ZEL_UINT32 uKernel = 0; uKernel < sHeader.uKernels; uKernel++) {
		// Each part gets a reader that ends at its own announced size, so wrong counts in one
		// kernel cannot reach into the next kernel's bytes. HeaderIsConsistent has shown that
		// these ends stay within the image.
		LE_READER sPart = {sHeader.pbyImage, uPos + sHeader.PartBytes(uKernel), uPos, false};
		TVIR_CHECK(ReadKernelPart(sPart, sHeap, sProgram.psKernels[uKernel]));
		uPos = sPart.uEnd;
	}
	// A second pass, because the instructions of the first kernel start only after the part of the
	// last one. uPos carries over from one loop to the next.
	for (ZEL_UINT32 uKernel = 0; uKernel < sHeader.uKernels; uKernel++) {
		LE_READER sInsts = {sHeader.pbyImage, uPos + sHeader.InstBytes(uKernel), uPos, false};
		TVIR_CHECK(ReadKernelInsts(sInsts, sHeap, sHeader.InstCount(uKernel), sProgram.psKernels[uKernel]));
		uPos = sInsts.uEnd;
	}
	return uPos == uImageBytes ? TVIR_READ_OK : TVIR_READ_CORRUPT;
}

void *ProcessHeapZeroAlloc(void *, size_t uBytes)
{
	// calloc may answer a request for 0 bytes with NULL, which callers would take for lack of
	// memory. With one byte instead, an empty file gets as far as the size check in
	// DeserialiseComputeProgram.
	return std::calloc(uBytes == 0 ? 1 : uBytes, 1);
}

void ProcessHeapFree(void *, void *pvBlock)
{
	std::free(pvBlock);
}

} // namespace

// The heap behind the exported functions. An image or program part made with it has to be released
// through it or with free.
const TVIR_HEAP g_sTvirProcessHeap = {nullptr, ProcessHeapZeroAlloc, ProcessHeapFree};

// Works in two passes: it measures every kernel to get the exact image size, then allocates once
// and writes. The program must not change in between. The image belongs to the caller, who
// releases it through the same heap; on failure the result is NULL and the size stays 0.
void *SerialiseComputeProgram(const TVIR_HEAP *psHeap, const TALVERN_COMPUTE_PROGRAM *psProgram, ZEL_UINT32 *puSize)
{
	if (puSize != nullptr) {
		*puSize = 0;
	}
	if (psProgram == nullptr || puSize == nullptr || psProgram->psParams == nullptr ||
	    (psProgram->uNumKernels != 0 && psProgram->psKernels == nullptr)) {
		PrintSerialiseError();
		return nullptr;
	}
	const ZEL_UINT32 uKernels = psProgram->uNumKernels;
	const ZEL_UINT64 uHeaderBytes = FIXED_HEADER_BYTES + PER_KERNEL_HEADER_BYTES * uKernels;
	ZEL_UINT64 uPayloadBytes = PARAMS_BYTES;
	// Ends early once the total passes the limit, and the test after the loop then refuses the
	// program. A single step adds two amounts that each fit 32 bits, so the 64-bit sum cannot
	// wrap. A program without kernels comes to 24 + 3232 = 3256 bytes.
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels && uHeaderBytes + uPayloadBytes <= U32_LIMIT; uKernel++) {
		ZEL_UINT64 uPartBytes = 0;
		ZEL_UINT32 uInstCount = 0;
		if (!MeasureKernelPart(psProgram->psKernels[uKernel], &uPartBytes) ||
		    !CountKernelInsts(psProgram->psKernels[uKernel], &uInstCount)) {
			PrintSerialiseError();
			return nullptr;
		}
		uPayloadBytes += uPartBytes + uInstCount * INST_BYTES;
	}
	const ZEL_UINT64 uImageBytes = uHeaderBytes + uPayloadBytes;
	if (uImageBytes > U32_LIMIT) {
		PrintSerialiseError();
		return nullptr;
	}

	ZEL_UINT8 *pbyImage = static_cast<ZEL_UINT8 *>(HeapAlloc(*psHeap, uImageBytes));
	if (pbyImage == nullptr) {
		return nullptr;
	}
	LE_WRITER sOut = {pbyImage, uImageBytes, 0, false};
	sOut.Bytes(TVIR_MAGIC, sizeof(TVIR_MAGIC));
	sOut.Word(psProgram->uProgramWord);
	sOut.Word(static_cast<ZEL_UINT32>(uHeaderBytes));
	sOut.Word(static_cast<ZEL_UINT32>(uPayloadBytes));
	sOut.Word(static_cast<ZEL_UINT32>(PARAMS_BYTES));
	sOut.Word(uKernels);
	// The results of measuring and counting are not tested again in these loops: getting here
	// means that the first pass visited each kernel and that it passed.
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels; uKernel++) {
		ZEL_UINT64 uPartBytes = 0;
		MeasureKernelPart(psProgram->psKernels[uKernel], &uPartBytes);
		sOut.Word(static_cast<ZEL_UINT32>(uPartBytes));
	}
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels; uKernel++) {
		ZEL_UINT32 uInstCount = 0;
		CountKernelInsts(psProgram->psKernels[uKernel], &uInstCount);
		sOut.Word(uInstCount);
	}
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels; uKernel++) {
		ZEL_UINT32 uInstCount = 0;
		CountKernelInsts(psProgram->psKernels[uKernel], &uInstCount);
		sOut.Word(static_cast<ZEL_UINT32>(uInstCount * INST_BYTES));
	}
	VisitParams(sOut, *psProgram->psParams);
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels; uKernel++) {
		WriteKernelPart(sOut, psProgram->psKernels[uKernel]);
	}
	for (ZEL_UINT32 uKernel = 0; uKernel < uKernels; uKernel++) {
		const INPUT_INST *psInst = psProgram->psKernels[uKernel].psFirstInst;
		for (; psInst != nullptr && !sOut.bOverrun; psInst = psInst->psNext) {
			VisitInputInst(sOut, *psInst);
		}
	}

	// The second pass must land exactly on the size the first one computed. A difference means
	// that measuring and writing disagree, and the image is dropped rather than returned with a
	// header that does not match it.
	if (sOut.bOverrun || sOut.uPos != uImageBytes) {
		PrintSerialiseError();
		HeapRelease(*psHeap, pbyImage);
		return nullptr;
	}
	*puSize = static_cast<ZEL_UINT32>(uImageBytes);
	return pbyImage;
}

// Checks go from the cheapest fact to those that depend on it: magic, fixed header, total size,
// then the per-kernel arrays. Returns 1 with a filled record, or 0 with a cleared one once
// psProgram is not NULL. On success the caller releases the parts with FreeComputeProgramParts and
// the same heap.
ZEL_UINT32 DeserialiseComputeProgram(const TVIR_HEAP *psHeap, const void *pvImage, ZEL_UINT32 uSize,
                                     TALVERN_COMPUTE_PROGRAM *psProgram)
{
	if (psProgram == nullptr) {
		std::fputs("User should allocate memory for psProgram.\n", stderr);
		return 0;
	}
	// Whatever the record held is the caller's; from here on it holds only what this read allocates.
	std::memset(psProgram, 0, sizeof(*psProgram));
	const ZEL_UINT8 *pbyImage = static_cast<const ZEL_UINT8 *>(pvImage);
	if (pbyImage == nullptr || uSize < sizeof(TVIR_MAGIC)) {
		std::fputs("Invalid buffer.\n", stderr);
		return 0;
	}
	if (std::memcmp(pbyImage, TVIR_MAGIC, sizeof(TVIR_MAGIC)) != 0) {
		std::fputs("Invalid magic number, expect 'TVIR'.\n", stderr);
		return 0;
	}
	if (uSize < FIXED_HEADER_BYTES) {
		std::fputs("Invalid header of talvern binary.\n", stderr);
		return 0;
	}
	const ZEL_UINT32 uHeaderBytes = LoadLEWord(pbyImage + 8);
	const ZEL_UINT32 uPayloadBytes = LoadLEWord(pbyImage + 12);
	const ZEL_UINT64 uClaimedBytes = static_cast<ZEL_UINT64>(uHeaderBytes) + uPayloadBytes;
	// Once this holds, the header size is no larger than the image, which the per-kernel arrays
	// depend on.
	if (uClaimedBytes != uSize) {
		std::fprintf(stderr, "Invalid buffer size, actual read: '%u', self contains: '%llu'\n", uSize,
		             static_cast<unsigned long long>(uClaimedBytes));
		return 0;
	}
	// The per-kernel arrays lie inside the image once the header size is right.
	const TVIR_HEADER sHeader = {pbyImage, LoadLEWord(pbyImage + 20)};
	// The order of the tests matters: HeaderIsConsistent reads the arrays and may run only after
	// the header size agrees with the kernel count. The product is 64-bit; in 32 bits a count of
	// 357913942 would give 8 instead of 4294967304 and pass with a header of 32 bytes.
	if (uHeaderBytes != FIXED_HEADER_BYTES + PER_KERNEL_HEADER_BYTES * sHeader.uKernels ||
	    LoadLEWord(pbyImage + 16) != PARAMS_BYTES || !HeaderIsConsistent(sHeader, uPayloadBytes)) {
		std::fputs("Invalid header of talvern binary.\n", stderr);
		return 0;
	}

	psProgram->uProgramWord = LoadLEWord(pbyImage + 4);
	// Set before the instructions are read, so that a failure halfway also releases the
	// instruction blocks already allocated.
	psProgram->bOwnsInputInsts = ZEL_TRUE;
	TVIR_READ eResult = ReadProgram(*psHeap, sHeader, uHeaderBytes, uSize, *psProgram);
	if (eResult != TVIR_READ_OK) {
		std::fputs(eResult == TVIR_READ_NO_MEMORY ? "Out of memory.\n" : "Error to deserialise talvern binary.\n",
		           stderr);
		FreeComputeProgramParts(psHeap, psProgram);
		return 0;
	}
	return 1;
}

ZEL_UINT32 DeserialiseComputeProgramFile(const TVIR_HEAP *psHeap, FILE *psFile, const char *pszPath,
                                         TALVERN_COMPUTE_PROGRAM *psProgram)
{
	// Cleared before the file is touched, so a failure to seek, allocate or read leaves an empty
	// record too. A NULL record is reported later, by DeserialiseComputeProgram.
	if (psProgram != nullptr) {
		std::memset(psProgram, 0, sizeof(*psProgram));
	}
	if (pszPath == nullptr) {
		pszPath = "";
	}
	// Learns the size by seeking to the end, then returns to the start for the read. The file
	// stays open in every case; closing it is up to the caller.
	if (std::fseek(psFile, 0, SEEK_END) != 0) {
		std::fprintf(stderr, "Failed to read file '%s'\n", pszPath);
		return 0;
	}
	long iSize = std::ftell(psFile);
	if (iSize < 0 || std::fseek(psFile, 0, SEEK_SET) != 0) {
		std::fprintf(stderr, "Failed to read file '%s'\n", pszPath);
		return 0;
	}
	// The cast is valid because negative results were turned away above. The size has to fit 32
	// bits, as it is narrowed to that for the reader below.
	if (static_cast<unsigned long>(iSize) > U32_LIMIT) {
		std::fprintf(stderr, "File '%s' is too large\n", pszPath);
		return 0;
	}
	const size_t uSize = static_cast<size_t>(iSize);
	void *pvImage = HeapAlloc(*psHeap, uSize);
	if (pvImage == nullptr) {
		std::fputs("Out of memory\n", stderr);
		return 0;
	}
	// A file that changed under us is not the image its size promised.
	if (std::fread(pvImage, 1, uSize, psFile) != uSize) {
		std::fputs("WARNING: File size is different from ftell and fread\n", stderr);
		HeapRelease(*psHeap, pvImage);
		return 0;
	}
	ZEL_UINT32 uResult = DeserialiseComputeProgram(psHeap, pvImage, static_cast<ZEL_UINT32>(uSize), psProgram);
	// The image can go at once, even after success: the reader copies names, tables and buffer
	// contents into blocks of their own, so the program holds no pointer into it.
	HeapRelease(*psHeap, pvImage);
	return uResult;
}

// Also serves programs that were read only in part, since missing blocks are NULL and are skipped.
// The heap must be the one the parts came from. The record itself is not freed but cleared, so a
// second call finds nothing to release.
void FreeComputeProgramParts(const TVIR_HEAP *psHeap, TALVERN_COMPUTE_PROGRAM *psProgram)
{
	if (psProgram == nullptr) {
		return;
	}
	const TVIR_HEAP &sHeap = *psHeap;
	HeapRelease(sHeap, psProgram->psParams);
	if (psProgram->psKernels != nullptr) {
		// What a kernel holds goes before the kernel array, and buffer contents before the buffer
		// records, because the pointers to the inner blocks live in the outer ones.
		for (ZEL_UINT32 uKernel = 0; uKernel < psProgram->uNumKernels; uKernel++) {
			TALVERN_KERNEL &sKernel = psProgram->psKernels[uKernel];
			HeapRelease(sHeap, sKernel.pszName);
			HeapRelease(sHeap, sKernel.psTableA);
			HeapRelease(sHeap, sKernel.psTableB);
			HeapRelease(sHeap, sKernel.puStaticConstValid);
			HeapRelease(sHeap, sKernel.puStaticConstValues);
			HeapRelease(sHeap, sKernel.psConstRanges);
			if (sKernel.psBuffers != nullptr) {
				for (ZEL_UINT32 uBuffer = 0; uBuffer < sKernel.uNumBuffers; uBuffer++) {
					HeapRelease(sHeap, sKernel.psBuffers[uBuffer].pvData);
				}
			}
			HeapRelease(sHeap, sKernel.psBuffers);
			// A caller's instruction list stays the caller's.
			if (psProgram->bOwnsInputInsts) {
				// One call is enough for a list from ReadKernelInsts, which is a single block. The
				// flag must not be set for a list whose instructions were allocated one by one.
				HeapRelease(sHeap, sKernel.psFirstInst);
			}
		}
	}
	HeapRelease(sHeap, psProgram->psKernels);
	std::memset(psProgram, 0, sizeof(*psProgram));
}

extern "C" TALVERN_EXPORT void *QXRTalvernSerialise(const TALVERN_COMPUTE_PROGRAM *psProgram, ZEL_UINT32 *puSize)
{
	return SerialiseComputeProgram(&g_sTvirProcessHeap, psProgram, puSize);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernDeserialiseBuffer(const void *pvImage, ZEL_UINT32 uSize,
                                                                 TALVERN_COMPUTE_PROGRAM *psProgram)
{
	return DeserialiseComputeProgram(&g_sTvirProcessHeap, pvImage, uSize, psProgram);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernDeserialise(const char *pszPath, TALVERN_COMPUTE_PROGRAM *psProgram)
{
	// Opened in binary mode, so that no line-end translation changes the bytes or makes their
	// number differ from the size ftell reports. A NULL path takes the same way out as a file that
	// cannot be opened.
	FILE *psFile = pszPath != nullptr ? std::fopen(pszPath, "rb") : nullptr;
	if (psFile == nullptr) {
		std::fprintf(stderr, "Failed to open file '%s'\n", pszPath != nullptr ? pszPath : "");
		if (psProgram != nullptr) {
			std::memset(psProgram, 0, sizeof(*psProgram));
		}
		return 0;
	}
	ZEL_UINT32 uResult = DeserialiseComputeProgramFile(&g_sTvirProcessHeap, psFile, pszPath, psProgram);
	std::fclose(psFile);
	return uResult;
}
