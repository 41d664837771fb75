// The hardware binary: an output record flattened into one little-endian
// stream (the head, then the arrays) for the caller's cache of compiled
// programs, and rebuilt from it.
#include "driver/hw_binary.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/byte_stream.h"

namespace {

constexpr ZEL_UINT64 U32_LIMIT = 0xFFFFFFFFU;
constexpr ZEL_UINT64 UNKNOWN_STREAM_SIZE = UINT64_MAX;

// Stream sizes of the array entries.
constexpr ZEL_UINT64 ITERATION_ENTRY_BYTES = 16;
constexpr ZEL_UINT64 CONST_LOAD_ENTRY_BYTES = 20;
constexpr ZEL_UINT64 CFB_OFFSET_BYTES = 4;
constexpr ZEL_UINT64 EXTRA_ENTRY_BYTES = 12;
// A mapping set whose lists are all empty: its two words, then per list the
// two counts and the two buffer words.
constexpr ZEL_UINT64 EMPTY_CONST_SET_BYTES = 8 + TV_CONST_BUFFER_MAP_COUNT * 16;

// uCount entries; zeros in place of an array that is not there, and while
// only measuring.
template <typename T, typename F>
void WriteArray(LE_WRITER &sOut, const T *psArray, ZEL_UINT32 uCount, ZEL_UINT64 uEntryBytes, F &&fnEntry)
{
	if (sOut.pbyDest == nullptr || psArray == nullptr) {
		sOut.Pad(uCount * uEntryBytes);
		return;
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		fnEntry(psArray[uIdx]);
	}
}

// The head, field by field in record order: one routine for both directions,
// so that writer and reader cannot drift apart. HW is const for the writer.
template <typename IO, typename HW>
void VisitHwHead(IO &sIO, HW &sHw)
{
	sIO.Word(sHw.uHwFlags);
	sIO.Word(sHw.uMainCodeSizeInBytes);
	sIO.Word(sHw.uMainInstCount);
	sIO.Word(sHw.uMainEntryOffsetInBytes);
	sIO.Word(sHw.uCoeffUpdateEntryOffsetInBytes);
	sIO.Word(sHw.uSecondaryCodeSizeInBytes);
	sIO.Word(sHw.uSecondaryInstCount);
	sIO.Word(sHw.uInputRegisterCount);
	sIO.Word(sHw.uTemporaryRegisterCount);
	sIO.Word(sHw.uSecondaryTemporaryRegisterCount);
	sIO.Word(sHw.uCoeffUpdateTemporaryRegisterCount);
	sIO.Word(sHw.uOutputRegisterCount);
	VisitWords(sIO, sHw.auExtraOutputRegisterCounts);
	sIO.Word(sHw.uIterationCount);
	VisitWords(sIO, sHw.auShaderWords);
	sIO.Word(sHw.uConstBufferSetCount);
	sIO.Word(sHw.uInRegisterConstCount);
	sIO.Word(sHw.uMemorySizeInBytes);
	sIO.Word(sHw.uComputeWord);
	sIO.Word(sHw.uConstSharedRegCount);
	sIO.Word(sHw.uInRegisterConstantOffset);
	sIO.Raw(sHw.u);
	for (auto &sEntry : sHw.asVertexInputMap) {
		sIO.Word(sEntry.uMappedRegister);
		sIO.Byte(sEntry.byFlags);
		for (auto &uByte : sEntry.abyReserved) {
			sIO.Byte(uByte);
		}
	}
	sIO.Word(sHw.uGSWord);
	sIO.Word(sHw.uPerPixelTempCount);
	VisitWords(sIO, sHw.auOutputMask);
	VisitWords(sIO, sHw.auOutputRemap);
	for (auto &uHalf : sHw.auOutputRemapValues) {
		sIO.Half(uHalf);
	}
	VisitWords(sIO, sHw.auLinkInRegistersUsed);
	VisitWords(sIO, sHw.auLinkOutRegistersUsed);
	sIO.Word(sHw.eFirstPhaseMode);
	sIO.Word(sHw.eLastPhaseMode);
	sIO.Word(sHw.uSampleCount);
	sIO.Word(sHw.uDebugImageSize);
	VisitWords(sIO, sHw.auIteratedInputs);
	sIO.Word(sHw.uOPTDWD_LastISPFeedbackOffsetInDwords);
	sIO.Word(sHw.uOPTDWD_ISPCFB_Count);
	for (auto &sRecord : sHw.asStateRecords) {
		VisitWords(sIO, sRecord.auWords);
	}
	sIO.Word(sHw.eShaderType);
	sIO.Word(sHw.bPhaseFlag);
	sIO.Word(sHw.uExtraEntryCount);
	VisitWords(sIO, sHw.auSamplerChannels);
}

template <typename IO, typename E>
void VisitIteration(IO &sIO, E &sEntry)
{
	sIO.Word(sEntry.eIterationType);
	sIO.Word(sEntry.uDest);
	sIO.Word(sEntry.uSrcStart);
	sIO.Word(sEntry.uCount);
}

template <typename IO, typename E>
void VisitConstLoad(IO &sIO, E &sEntry)
{
	VisitWords(sIO, sEntry.auSrc);
	sIO.Word(sEntry.uDest);
	sIO.Word(sEntry.eSrcFormat);
	sIO.Word(sEntry.uCount);
}

// Parts in stream order. Code and the debug image are byte streams already
// held in little-endian order.
void WriteHwStream(LE_WRITER &sOut, const TALVERN_HW &sHw)
{
	VisitHwHead(sOut, sHw);
	WriteArray(sOut, sHw.psIterations, sHw.uIterationCount, ITERATION_ENTRY_BYTES,
	           [&](const TALVERN_ITERATION &sEntry) { VisitIteration(sOut, sEntry); });
	sOut.Bytes(sHw.puMainCode, sHw.uMainCodeSizeInBytes);
	sOut.Bytes(sHw.puSecondaryCode, sHw.uSecondaryCodeSizeInBytes);
	sOut.Bytes(sHw.pvDebugImage, sHw.uDebugImageSize);

	sOut.Word(sHw.uConstBufferSetCount);
	if (sHw.psConstBufferSets == nullptr) {
		sOut.Pad(sHw.uConstBufferSetCount * EMPTY_CONST_SET_BYTES);
	} else {
		for (ZEL_UINT32 uSet = 0; uSet < sHw.uConstBufferSetCount && !sOut.bOverrun; uSet++) {
			const TALVERN_CONST_BUFFER_SET &sSet = sHw.psConstBufferSets[uSet];
			sOut.Word(sSet.uInRegisterConstantOffset);
			sOut.Word(sSet.uConstSharedRegCount);
			for (const TALVERN_CONST_BUFFER_MAP &sMap : sSet.asBuffers) {
				sOut.Word(sMap.uRegConstCount);
				WriteArray(sOut, sMap.psRegConsts, sMap.uRegConstCount, CONST_LOAD_ENTRY_BYTES,
				           [&](const CONST_LOAD_ENTRY &sEntry) { VisitConstLoad(sOut, sEntry); });
				sOut.Word(sMap.uMemConstCount);
				WriteArray(sOut, sMap.psMemConsts, sMap.uMemConstCount, CONST_LOAD_ENTRY_BYTES,
				           [&](const CONST_LOAD_ENTRY &sEntry) { VisitConstLoad(sOut, sEntry); });
				VisitWords(sOut, sMap.auBufferWords);
			}
		}
	}

	WriteArray(sOut, sHw.puISPCFBOffsets, sHw.uOPTDWD_ISPCFB_Count, CFB_OFFSET_BYTES,
	           [&](const ZEL_UINT32 &uOffset) { sOut.Word(uOffset); });
	WriteArray(sOut, sHw.psExtraEntries, sHw.uExtraEntryCount, EXTRA_ENTRY_BYTES,
	           [&](const TALVERN_HW_EXTRA_ENTRY &sEntry) { VisitWords(sOut, sEntry.auWords); });
}

// A zero-filled block from the caller's allocator. A zero-byte request that
// gets no block is not a failure: there is nothing to hold.
bool AllocPart(const TALVERN_CONTEXT &sContext, ZEL_UINT64 uBytes, void **ppvBlock)
{
	*ppvBlock = nullptr;
	if (uBytes > U32_LIMIT) {
		return false;
	}
	void *pvBlock = sContext.pfnAlloc(sContext.pvAllocHandle, static_cast<ZEL_UINT32>(uBytes));
	if (pvBlock == nullptr) {
		return uBytes == 0;
	}
	std::memset(pvBlock, 0, static_cast<size_t>(uBytes));
	*ppvBlock = pvBlock;
	return true;
}

// Allocates uCount entries of T once the stream is known to hold them, so
// that a huge count in a short stream allocates nothing. The block is hung on
// the record at once: the failure path releases whatever the record holds.
template <typename T>
bool AllocEntries(LE_READER &sIn, const TALVERN_CONTEXT &sContext, ZEL_UINT64 uCount, ZEL_UINT64 uEntryStreamBytes,
                  T **ppsArray)
{
	void *pvBlock = nullptr;
	if (!sIn.Has(uCount * uEntryStreamBytes) || !AllocPart(sContext, uCount * sizeof(T), &pvBlock)) {
		return false;
	}
	*ppsArray = static_cast<T *>(pvBlock);
	return true;
}

// A byte part: allocated always, or only when it is not empty.
template <typename T>
bool ReadBytePart(LE_READER &sIn, const TALVERN_CONTEXT &sContext, ZEL_UINT32 uBytes, bool bEvenEmpty, T **ppvPart)
{
	if (uBytes == 0 && !bEvenEmpty) {
		return true;
	}
	void *pvBlock = nullptr;
	if (!sIn.Has(uBytes) || !AllocPart(sContext, uBytes, &pvBlock)) {
		return false;
	}
	*ppvPart = static_cast<T *>(pvBlock);
	if (uBytes != 0) {
		sIn.Bytes(pvBlock, uBytes);
	}
	return !sIn.bFailed;
}

bool ReadConstLoadList(LE_READER &sIn, const TALVERN_CONTEXT &sContext, ZEL_UINT32 *puCount,
                       CONST_LOAD_ENTRY **ppsList)
{
	sIn.Word(*puCount);
	if (sIn.bFailed) {
		return false;
	}
	if (*puCount == 0) {
		return true;
	}
	if (!AllocEntries(sIn, sContext, *puCount, CONST_LOAD_ENTRY_BYTES, ppsList)) {
		return false;
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < *puCount; uIdx++) {
		VisitConstLoad(sIn, (*ppsList)[uIdx]);
	}
	return !sIn.bFailed;
}

// Fills sHw from the stream; on false the caller releases what sHw holds.
bool ReadHwStream(LE_READER &sIn, const TALVERN_CONTEXT &sContext, TALVERN_HW &sHw)
{
	VisitHwHead(sIn, sHw);
	if (sIn.bFailed) {
		return false;
	}

	if (sHw.uIterationCount != 0) {
		if (!AllocEntries(sIn, sContext, sHw.uIterationCount, ITERATION_ENTRY_BYTES, &sHw.psIterations)) {
			return false;
		}
		for (ZEL_UINT32 uIdx = 0; uIdx < sHw.uIterationCount; uIdx++) {
			VisitIteration(sIn, sHw.psIterations[uIdx]);
		}
	}
	// The parameter block of the compile that made the binary is long gone.
	sHw.psSAOffsets = nullptr;

	if (!ReadBytePart(sIn, sContext, sHw.uMainCodeSizeInBytes, true, &sHw.puMainCode) ||
	    !ReadBytePart(sIn, sContext, sHw.uSecondaryCodeSizeInBytes, false, &sHw.puSecondaryCode) ||
	    !ReadBytePart(sIn, sContext, sHw.uDebugImageSize, false, &sHw.pvDebugImage)) {
		return false;
	}

	ZEL_UINT32 uSetCount = 0;
	sIn.Word(uSetCount);
	// The head already said how many sets there are; a stream that disagrees is not one of ours.
	if (sIn.bFailed || uSetCount != sHw.uConstBufferSetCount) {
		return false;
	}
	if (!AllocEntries(sIn, sContext, uSetCount, EMPTY_CONST_SET_BYTES, &sHw.psConstBufferSets)) {
		return false;
	}
	for (ZEL_UINT32 uSet = 0; uSet < uSetCount; uSet++) {
		TALVERN_CONST_BUFFER_SET &sSet = sHw.psConstBufferSets[uSet];
		sIn.Word(sSet.uInRegisterConstantOffset);
		sIn.Word(sSet.uConstSharedRegCount);
		for (TALVERN_CONST_BUFFER_MAP &sMap : sSet.asBuffers) {
			if (!ReadConstLoadList(sIn, sContext, &sMap.uRegConstCount, &sMap.psRegConsts) ||
			    !ReadConstLoadList(sIn, sContext, &sMap.uMemConstCount, &sMap.psMemConsts)) {
				return false;
			}
			VisitWords(sIn, sMap.auBufferWords);
		}
		if (sIn.bFailed) {
			return false;
		}
	}

	if (sHw.uOPTDWD_ISPCFB_Count != 0) {
		if (!AllocEntries(sIn, sContext, sHw.uOPTDWD_ISPCFB_Count, CFB_OFFSET_BYTES, &sHw.puISPCFBOffsets)) {
			return false;
		}
		for (ZEL_UINT32 uIdx = 0; uIdx < sHw.uOPTDWD_ISPCFB_Count; uIdx++) {
			sIn.Word(sHw.puISPCFBOffsets[uIdx]);
		}
	}
	if (sHw.uExtraEntryCount != 0) {
		if (!AllocEntries(sIn, sContext, sHw.uExtraEntryCount, EXTRA_ENTRY_BYTES, &sHw.psExtraEntries)) {
			return false;
		}
		for (ZEL_UINT32 uIdx = 0; uIdx < sHw.uExtraEntryCount; uIdx++) {
			VisitWords(sIn, sHw.psExtraEntries[uIdx].auWords);
		}
	}

	// Line records and line costs are not part of the binary.
	sHw.psLineRecords = nullptr;
	sHw.psLineCosts = nullptr;
	sHw.uLineCostCount = 0;
	sHw.uTotalLineCost = 0;
	return !sIn.bFailed && sIn.uPos <= U32_LIMIT;
}

ZEL_UINT32 ReadHwBinaryChecked(const TALVERN_CONTEXT *psContext, const void *pvStream, ZEL_UINT64 uStreamSize,
                               TALVERN_HW *psHw)
{
	if (psHw == nullptr) {
		return 0;
	}
	if (psContext == nullptr || psContext->pfnAlloc == nullptr || psContext->pfnFree == nullptr ||
	    pvStream == nullptr) {
		std::memset(psHw, 0, sizeof(*psHw));
		return 0;
	}
	// Built aside, so that the caller's record never holds half a binary.
	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	LE_READER sIn = {static_cast<const ZEL_UINT8 *>(pvStream), uStreamSize, 0, false};
	if (!ReadHwStream(sIn, *psContext, sHw)) {
		FreeHwArrays(psContext->pvAllocHandle, psContext->pfnFree, &sHw);
		std::memset(psHw, 0, sizeof(*psHw));
		return 0;
	}
	std::memcpy(psHw, &sHw, sizeof(sHw));
	return static_cast<ZEL_UINT32>(sIn.uPos);
}

template <typename T>
void ReleaseBlock(void *pvAllocHandle, PFN_TALVERN_FREE pfnFree, T *&psBlock)
{
	if (psBlock != nullptr) {
		pfnFree(pvAllocHandle, const_cast<void *>(static_cast<const void *>(psBlock)));
	}
	psBlock = nullptr;
}

} // namespace

static_assert(offsetof(TALVERN_HW, uReserved2252) == TALVERN_HW_HEAD_SIZE, "the head ends where the pointers begin");

void FreeHwArrays(void *pvAllocHandle, PFN_TALVERN_FREE pfnFree, TALVERN_HW *psHw)
{
	if (psHw == nullptr || pfnFree == nullptr) {
		return;
	}
	ReleaseBlock(pvAllocHandle, pfnFree, psHw->psIterations);
	psHw->uIterationCount = 0;
	psHw->uInRegisterConstCount = 0;

	if (psHw->psConstBufferSets != nullptr) {
		for (ZEL_UINT32 uSet = 0; uSet < psHw->uConstBufferSetCount; uSet++) {
			for (TALVERN_CONST_BUFFER_MAP &sMap : psHw->psConstBufferSets[uSet].asBuffers) {
				ReleaseBlock(pvAllocHandle, pfnFree, sMap.psMemConsts);
				ReleaseBlock(pvAllocHandle, pfnFree, sMap.psRegConsts);
				sMap.uMemConstCount = 0;
				sMap.uRegConstCount = 0;
			}
		}
	}
	ReleaseBlock(pvAllocHandle, pfnFree, psHw->psConstBufferSets);
	psHw->uConstBufferSetCount = 0;

	ReleaseBlock(pvAllocHandle, pfnFree, psHw->puSecondaryCode);
	psHw->uSecondaryCodeSizeInBytes = 0;
	psHw->uSecondaryInstCount = 0;
	ReleaseBlock(pvAllocHandle, pfnFree, psHw->puMainCode);
	psHw->uMainCodeSizeInBytes = 0;
	psHw->uMainInstCount = 0;

	ReleaseBlock(pvAllocHandle, pfnFree, psHw->puISPCFBOffsets);
	psHw->uOPTDWD_ISPCFB_Count = 0;

	ReleaseBlock(pvAllocHandle, pfnFree, psHw->psLineCosts);
	psHw->uLineCostCount = 0;
	psHw->uTotalLineCost = 0;
	while (psHw->psLineRecords != nullptr) {
		LINE_RECORD *psNext = psHw->psLineRecords->psNext;
		ReleaseBlock(pvAllocHandle, pfnFree, psHw->psLineRecords);
		psHw->psLineRecords = psNext;
	}

	ReleaseBlock(pvAllocHandle, pfnFree, psHw->pvDebugImage);
	psHw->uDebugImageSize = 0;

	ReleaseBlock(pvAllocHandle, pfnFree, psHw->psExtraEntries);
	psHw->uExtraEntryCount = 0;

	// Not ours to free, but it must not outlive the arrays as if it were.
	psHw->psSAOffsets = nullptr;
}

void ClearHwArrays(TALVERN_HW *psHw)
{
	psHw->psIterations = nullptr;
	psHw->uIterationCount = 0;
	psHw->uInRegisterConstCount = 0;
	psHw->psConstBufferSets = nullptr;
	psHw->uConstBufferSetCount = 0;
	psHw->puSecondaryCode = nullptr;
	psHw->uSecondaryCodeSizeInBytes = 0;
	psHw->uSecondaryInstCount = 0;
	psHw->puMainCode = nullptr;
	psHw->uMainCodeSizeInBytes = 0;
	psHw->uMainInstCount = 0;
	psHw->puISPCFBOffsets = nullptr;
	psHw->uOPTDWD_ISPCFB_Count = 0;
	psHw->psLineCosts = nullptr;
	psHw->uLineCostCount = 0;
	psHw->uTotalLineCost = 0;
	psHw->psLineRecords = nullptr;
	psHw->pvDebugImage = nullptr;
	psHw->uDebugImageSize = 0;
	psHw->psExtraEntries = nullptr;
	psHw->uExtraEntryCount = 0;
	psHw->psSAOffsets = nullptr;
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernWriteHWBinary(void *pvDest, const TALVERN_HW *psHw)
{
	if (psHw == nullptr) {
		return 0;
	}
	LE_WRITER sMeasure = {nullptr, U32_LIMIT, 0, false};
	WriteHwStream(sMeasure, *psHw);
	if (sMeasure.bOverrun) {
		return 0;
	}
	if (pvDest != nullptr) {
		LE_WRITER sOut = {static_cast<ZEL_UINT8 *>(pvDest), U32_LIMIT, 0, false};
		WriteHwStream(sOut, *psHw);
	}
	return static_cast<ZEL_UINT32>(sMeasure.uPos);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernReadHWBinaryEx(const TALVERN_CONTEXT *psContext, const void *pvStream,
                                                              ZEL_UINT32 uStreamSize, TALVERN_HW *psHw)
{
	return ReadHwBinaryChecked(psContext, pvStream, uStreamSize, psHw);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernReadHWBinary(const TALVERN_CONTEXT *psContext, const void *pvStream,
                                                            TALVERN_HW *psHw)
{
	return ReadHwBinaryChecked(psContext, pvStream, UNKNOWN_STREAM_SIZE, psHw);
}

extern "C" TALVERN_EXPORT void QXRCleanupTalvernHw(const TALVERN_CONTEXT *psContext, TALVERN_HW *psHw)
{
	if (psContext == nullptr) {
		return;
	}
	FreeHwArrays(psContext->pvAllocHandle, psContext->pfnFree, psHw);
}
