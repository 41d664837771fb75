/*
 * Plays the driver's part for an interpreter run: constant buffers become bytes at fixed made-up
 * addresses, those addresses and sizes go into the words of the buffers that describe them, and
 * the registers of driver-loaded constants are set. ConstDriverPrepare describes the buffers
 * first, because a describing buffer may itself be copied to memory or feed a constant, and both
 * must see the finished words. The source words come from the interpreter's mConstBuffers, so the
 * case's constants must be set before the call. LaidOutWords supplies the bytes put in memory as
 * well as the sizes reported for them.
 */
#include "support/interp/const_driver_model.h"

#include "ir/in_reg_const.h"
#include "ir/saprog_result.h"

ZEL_UINT64 ConstDriverBufferBase(ZEL_UINT32 uBuffer)
{
	// Bases lie 0x100000 bytes apart, so buffer 3 starts at 0x5500300000; a longer copy would run
	// into the next buffer's addresses.
	return 0x5500000000ULL + static_cast<ZEL_UINT64>(uBuffer) * 0x100000ULL;
}

namespace {

// The dwords the driver gives the program for one buffer: the loaded ranges
// one after another when the buffer has any (a compacted copy), else the
// whole buffer. A dword beyond the buffer's words reads as 0.
std::vector<ZEL_UINT32> LaidOutWords(ZOR_STATE *psState, const Interp &sInterp, ZEL_UINT32 uBuffer)
{
	auto sIt = sInterp.mConstBuffers.find(uBuffer);
	const std::vector<ZEL_UINT32> auEmpty;
	// auEmpty is const so that both arms have one type and the reference binds to the stored words
	// without a copy.
	const std::vector<ZEL_UINT32> &auWords = sIt != sInterp.mConstBuffers.end() ? sIt->second : auEmpty;
	const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
	if (psBuffer->sMemConstList.psHead == nullptr) {
		return auWords;
	}
	std::vector<ZEL_UINT32> auCopy;
	// List order decides the layout: ranges (uSrc 4, uCount 2) and then (0, 1) give words 4, 5, 0.
	for (const ZOR_LIST_ENTRY *psEntry = psBuffer->sMemConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const MEM_CONST_LOAD *psLoad = MEM_CONST_LOAD_FROM_ENTRY(psEntry);
		for (ZEL_UINT32 uWord = 0; uWord < psLoad->uCount; uWord++) {
			// The sum is 64 bits wide so that a start near the top of the 32-bit range cannot wrap
			// to a low, valid index.
			const ZEL_UINT64 uSrc = static_cast<ZEL_UINT64>(psLoad->uSrc) + uWord;
			auCopy.push_back(uSrc < auWords.size() ? auWords[uSrc] : 0U);
		}
	}
	return auCopy;
}

ZEL_UINT32 DescWord(const ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uWord)
{
	// Without descriptions the explicit-range word reads 0, which makes ConstDriverDescribeBuffers
	// pass over the buffer, and the offsets read as undefined.
	if ((psState->uCompilerFlags & TV_USE_CONSTBUFFER_DESCS) == 0) {
		return uWord == TV_CONSTBUFFERDESC_SIZE_IN_DWORDS || uWord == TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET ||
		               uWord == TV_CONSTBUFFERDESC_SIZE_OFFSET
		           ? ZOR_UNDEF
		           : 0U;
	}
	return psState->psSAOffsets->asConstBuffDesc[uBuffer].auBufferWords[uWord];
}

void SetWord(Interp &sInterp, ZEL_UINT32 uBuffer, ZEL_UINT32 uDword, ZEL_UINT32 uValue)
{
	std::vector<ZEL_UINT32> &auWords = sInterp.mConstBuffers[uBuffer];
	// Grows the buffer with zeros: writing dword 5 of a two-word buffer leaves dwords 2 to 4 at 0.
	if (auWords.size() <= uDword) {
		auWords.resize(static_cast<size_t>(uDword) + 1U, 0U);
	}
	auWords[uDword] = uValue;
}

// The register of a driver-loaded constant, in every instance.
void FillConstant(Interp &sInterp, const DRIVER_CONST *psConst, ZEL_UINT32 uValue)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	// The input register wins when both are set; one of the two must exist.
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	for (ZEL_UINT32 uInstance = 0; uInstance < sInterp.InstanceCount(); uInstance++) {
		if (psResult->bPartOfRange) {
			sInterp.SetArrayReg(uInstance, psFixedReg->uRegArrayIdx, psFixedReg->uRegArrayOffset, uValue);
		} else {
			sInterp.SetReg(uInstance, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0], uValue);
		}
	}
}

} // namespace

void ConstDriverDescribeBuffers(ZOR_STATE *psState, Interp &sInterp)
{
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		if (DescWord(psState, uBuffer, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) == 0) {
			continue;
		}
		// Range numbers count from buffer 31, so number 2 puts the words in buffer 33.
		const ZEL_UINT32 uHolder = 31U + DescWord(psState, uBuffer, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER);
		const ZEL_UINT32 uBaseAt = DescWord(psState, uBuffer, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET);
		const ZEL_UINT32 uSizeAt = DescWord(psState, uBuffer, TV_CONSTBUFFERDESC_SIZE_OFFSET);
		const ZEL_UINT64 uBase = ConstDriverBufferBase(uBuffer);
		SetWord(sInterp, uHolder, uBaseAt, static_cast<ZEL_UINT32>(uBase));
		SetWord(sInterp, uHolder, uBaseAt + 1U, static_cast<ZEL_UINT32>(uBase >> 32));
		// The size word is optional, and counts the bytes of the laid-out copy: 6 loaded dwords
		// give 24.
		if (uSizeAt != ZOR_UNDEF) {
			const ZEL_UINT64 uBytes = 4ULL * LaidOutWords(psState, sInterp, uBuffer).size();
			SetWord(sInterp, uHolder, uSizeAt, static_cast<ZEL_UINT32>(uBytes));
		}
	}
}

void ConstDriverPrepare(ZOR_STATE *psState, Interp &sInterp)
{
	ConstDriverDescribeBuffers(psState, sInterp);
	// Memory only for what the program fetches, so that a run before the
	// lowering has the same buffers as the caller's case.
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		if (!psState->asConstantBuffer[uBuffer].bLoadedFromMemory) {
			continue;
		}
		std::vector<ZEL_UINT8> abBytes;
		for (ZEL_UINT32 uWord : LaidOutWords(psState, sInterp, uBuffer)) {
			for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
				// Lowest byte first: 0x11223344 is stored as 44 33 22 11.
				abBytes.push_back(static_cast<ZEL_UINT8>(uWord >> (8 * uByte)));
			}
		}
		sInterp.AddBuffer(ConstDriverBufferBase(uBuffer), abBytes);
	}
	for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (psConst->psResult == nullptr) {
			continue;
		}
		const ZEL_UINT32 uBuffer = psConst->uSrcBuffer;
		const bool bBuffer = uBuffer < TV_CONSTBUFFERID_COUNT;
		switch (psConst->eFormat) {
		case INREGISTER_CONST_FORMAT_BUFFER_WORD:
		case INREGISTER_CONST_FORMAT_EXPLICIT:
		case INREGISTER_CONST_FORMAT_EXPLICIT_UNREAD: {
			auto sIt = sInterp.mConstBuffers.find(uBuffer);
			// uNum indexes the buffer's own words, not the compacted copy; past the end the
			// register stays unwritten instead of becoming 0.
			if (sIt != sInterp.mConstBuffers.end() && psConst->uNum < sIt->second.size()) {
				FillConstant(sInterp, psConst, sIt->second[psConst->uNum]);
			}
			break;
		}
		case INREGISTER_CONST_FORMAT_LITERAL:
			FillConstant(sInterp, psConst, psConst->uNum);
			break;
		case INREGISTER_CONST_FORMAT_BUFFER_BASE:
			if (bBuffer) {
				const ZEL_UINT64 uBase = ConstDriverBufferBase(uBuffer);
				// uNum 32 picks the high half: for buffer 1 that is 0x55, and otherwise
				// 0x00100000.
				FillConstant(sInterp, psConst,
				             static_cast<ZEL_UINT32>(psConst->uNum == 32U ? uBase >> 32 : uBase & 0xFFFFFFFFU));
			}
			break;
		case INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE:
			if (bBuffer) {
				const ZEL_UINT32 uDwords = static_cast<ZEL_UINT32>(LaidOutWords(psState, sInterp, uBuffer).size());
				// uNum 4 asks for the size in dwords, other values for bytes.
				FillConstant(sInterp, psConst, psConst->uNum == 4U ? uDwords : 4U * uDwords);
			}
			break;
		case INREGISTER_CONST_FORMAT_SCRATCH_BASE:
			FillConstant(sInterp, psConst,
			             static_cast<ZEL_UINT32>(psConst->uNum == 32U ? CONST_DRIVER_SCRATCH_BASE >> 32
			                                                          : CONST_DRIVER_SCRATCH_BASE & 0xFFFFFFFFU));
			break;
		default:
			// Values the driver learns later (or never fills) stay undefined.
			break;
		}
	}
}
