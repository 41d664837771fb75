/*
 * Turns constant loads that were not served from registers into fetches from the buffers' memory.
 * LowerConstLoadToMemory works out the byte offset of the dword, either in the buffer's compacted
 * copy or in the buffer itself, and EmitConstLoadFromMemory finds the base address, and the size
 * when the fetch is range-checked, before it emits the fetch. A base address that itself lies in
 * another buffer comes through LoadExplicitBaseAddress, which calls EmitConstLoadFromMemory again
 * for its words. The base address constants must exist before the first load is lowered, as they
 * are looked up here and not added.
 */
#include <cstring>

#include "ir/const_buffer_range.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "regalloc/const_promote.h"

#define LOADCONST_BUFFER_ARGINDEX 0U
#define LOADCONST_STATIC_OFFSET_ARGINDEX 1U
#define LOADCONST_DYNAMIC_OFFSET_ARGINDEX 2U
#define LDST_BUFFER_TYPE_CONSTANT 1U

// Distance in array elements between the same word of two neighbouring buffers, read off from
// where their constants sit in the array; base pairs laid out two words per buffer give 2. Both
// constants must lie in one array with A before B, or the unsigned difference would wrap.
ZEL_UINT32 GetConstArrayStride(ZOR_STATE *psState, const DRIVER_CONST *psConstA, const DRIVER_CONST *psConstB)
{
	ARG sArg1;
	ARG sArg2;
	GetInRegisterConstArg(psState, psConstA, &sArg1);
	GetInRegisterConstArg(psState, psConstB, &sArg2);
	ZOR_ASSERT(sArg1.uType == ZOR_REGTYPE_REGARRAY);
	ZOR_ASSERT(sArg1.uNumber == sArg2.uNumber);
	ZOR_ASSERT(sArg1.uArrayOffset < sArg2.uArrayOffset);
	return sArg2.uArrayOffset - sArg1.uArrayOffset;
}

// An element of a register array of driver-loaded constants, chosen by an index.
static void EmitIndexedConstLoad(ZOR_STATE *psState, INST *psInsertBefore, const DRIVER_CONST *psConst,
                                 const ARG *psIndex, ZEL_UINT32 uStride, ARG *psDest)
{
	ZOR_ASSERT_TEXT(psConst != NULL && psConst->psResult != NULL && psConst->psResult->bPartOfRange,
	                "psSharedReg->psResult->bPartOfRange");
	ARG sElement;
	GetInRegisterConstArg(psState, psConst, &sElement);
	*psDest = MakeNewTempArg(psState);
	// psConst is the element for index 0, so the index steps away from it: with a stride of 2,
	// index 3 reads six elements further on.
	EmitIndexedArrayLoadStore(psState, psInsertBefore->psBlock, psInsertBefore, psInsertBefore, psDest, &sElement,
	                          psIndex, uStride, ZEL_TRUE);
}

// Raises the loaded size to at least uNeeded dwords and never lowers it, so calls may come in any
// order. For a compacted buffer the same field is the next free position of the copy, which is why
// LowerConstLoadToMemory calls this just for buffers that are not compacted.
static void RaiseLoadedSize(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uNeeded)
{
	ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
	if (uNeeded > psBuffer->uLoadedSize) {
		psBuffer->uLoadedSize = uNeeded;
	}
}

// Declared ahead because this function and LoadExplicitBaseAddress call each other. The recursion
// ends at a buffer whose base words are in-register constants.
static INST *EmitConstLoadFromMemory(ZOR_STATE *psState, INST *psInsertBefore, const ARG *psBufferArg,
                                     ZEL_UINT32 uIndexStaticPart, const ARG *psDynOffArg, ZEL_UINT32 uStrideInBytes,
                                     ZEL_UINT32 uStaticOffsetInBytes);

// A buffer's base address (and with bRangeCheck its size) fetched from the
// explicit-range buffer its description names; psIndexArg picks one of
// uNumBuffers buffers from uBufferNum on.
static void LoadExplicitBaseAddress(ZOR_STATE *psState, INST *psInsertBefore, const ARG *psIndexArg,
                                    ZEL_UINT32 uBufferNum, ZEL_UINT32 uNumBuffers, ZEL_BOOL bRangeCheck,
                                    ARG *asAddress, ARG *psSize)
{
	CONST_BUFFER_DESC_INFO sDesc;
	GetConstBufferDesc(psState, uBufferNum, &sDesc);
	ZOR_ASSERT_TEXT(sDesc.bExplicitBaseRange, "psStartCB->bExplicitBaseRange");
	const ZEL_UINT32 uSource = ZOR_EXPLICIT_RANGE_FIRST_BUFFER + sDesc.uBaseRangeBuffer;
	ARG sSource = MakeImmediateArg(psState, uSource);
	ZEL_UINT32 uBaseStride = 0;
	ZEL_UINT32 uSizeStride = 0;
	if (uNumBuffers >= 2U) {
		ZOR_ASSERT_TEXT((uBufferNum + 1U) < TV_CONSTBUFFERID_COUNT,
		                "(uRangeStart + 1) < ARRAY_SIZE(psState->psSAOffsets->asConstBuffDesc)");
		// The first two descriptions fix the stride; CheckDynRangeBases has already made sure that
		// the rest of the range keeps it. Address offsets of 8 and 12 dwords give a stride of 16
		// bytes.
		CONST_BUFFER_DESC_INFO sNext;
		GetConstBufferDesc(psState, uBufferNum + 1U, &sNext);
		uBaseStride = (sNext.uBaseAddressOffset - sDesc.uBaseAddressOffset) * LONG_SIZE;
		uSizeStride = (sNext.uSizeOffset - sDesc.uSizeOffset) * LONG_SIZE;
	}
	// The fetches below may read any of the buffers' words.
	RaiseLoadedSize(psState, uSource, psIndexArg != nullptr ? ZOR_UNDEF : sDesc.uBaseAddressOffset + 2U);
	// The base address is two consecutive dwords, fetched one by one.
	for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
		INST *psFetch = EmitConstLoadFromMemory(psState, psInsertBefore, &sSource, 0, psIndexArg, uBaseStride,
		                                        (sDesc.uBaseAddressOffset + uWord) * LONG_SIZE);
		asAddress[uWord] = MakeNewTempArg(psState);
		SetDestFromArg(psState, psFetch, 0, &asAddress[uWord]);
	}
	if (bRangeCheck) {
		RaiseLoadedSize(psState, uSource, psIndexArg != nullptr ? ZOR_UNDEF : sDesc.uSizeOffset + 1U);
		INST *psFetch = EmitConstLoadFromMemory(psState, psInsertBefore, &sSource, 0, psIndexArg, uSizeStride,
		                                        sDesc.uSizeOffset * LONG_SIZE);
		*psSize = MakeNewTempArg(psState);
		SetDestFromArg(psState, psFetch, 0, psSize);
	}
}

// The size in bytes of a static buffer, for a range-checked fetch.
static void GetStaticBufferSize(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ARG *psSize)
{
	const ZEL_UINT32 uDwords = GetConstBufferSizeInDwords(psState, uBuffer);
	// A size known at compile time becomes an immediate and takes no register: 100 dwords give 400
	// bytes.
	if (uDwords != ZOR_UNDEF) {
		// A size past 32 bits in bytes covers every offset a fetch can have.
		const ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(uDwords) * LONG_SIZE;
		*psSize = MakeImmediateArg(psState, uBytes > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uBytes));
		return;
	}
	DRIVER_CONST *psConst;
	ZEL_BOOL bRet = FindBufferRangeConst(psState, uBuffer, 0, &psConst);
	ZOR_ASSERT(bRet);
	GetInRegisterConstArg(psState, psConst, psSize);
}

// Fetches one dword at the base address plus the static offset plus the dynamic offset times its
// stride. An immediate buffer operand names one buffer; otherwise the operand is an index into the
// buffer range that holds uIndexStaticPart, and base and size are picked at run time. The callers
// give the returned fetch its destination.
static INST *EmitConstLoadFromMemory(ZOR_STATE *psState, INST *psInsertBefore, const ARG *psBufferArg,
                                     ZEL_UINT32 uIndexStaticPart, const ARG *psDynOffArg, ZEL_UINT32 uStrideInBytes,
                                     ZEL_UINT32 uStaticOffsetInBytes)
{
	ARG asAddress[2];
	ARG sSize;
	ZEL_UINT32 uValue;
	ZEL_BOOL bRangeCheck;
	if (IsImmediateSrc(psState, psBufferArg, &uValue)) {
		// The buffer the load reads is the operand plus the static part, and
		// that buffer decides the range check.
		const ZEL_UINT32 uBuffer = uValue + uIndexStaticPart;
		ZOR_ASSERT_TEXT(uBuffer < TV_CONSTBUFFERID_COUNT, "uConstsBuffNum < TV_CONSTBUFFERID_COUNT");
		bRangeCheck = IsConstBufferRangeChecked(psState, uBuffer);
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		psBuffer->bLoadedFromMemory = ZEL_TRUE;
		ARG sLoadedSize;
		if (!psBuffer->bBaseAddressInMemory) {
			for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
				ZOR_ASSERT_TEXT(psBuffer->apsBaseConst[uWord] != NULL, "psConstBuf->apsBaseConst[uReg] != NULL");
				GetInRegisterConstArg(psState, psBuffer->apsBaseConst[uWord], &asAddress[uWord]);
			}
		} else {
			LoadExplicitBaseAddress(psState, psInsertBefore, nullptr, uBuffer, 1, bRangeCheck, asAddress,
			                        &sLoadedSize);
		}
		if (bRangeCheck) {
			// The size word that was fetched along with the address counts just when the size is
			// not known at compile time.
			if (psBuffer->bBaseAddressInMemory && GetConstBufferSizeInDwords(psState, uBuffer) == ZOR_UNDEF) {
				sSize = sLoadedSize;
			} else {
				GetStaticBufferSize(psState, uBuffer, &sSize);
			}
		}
	} else {
		bRangeCheck = IsConstBufferRangeChecked(psState, ZOR_UNDEF);
		TALVERN_CONST_RANGE sRange;
		ZEL_BOOL bRet = GetIndexedConstStaticPart(psState, uIndexStaticPart, &sRange);
		ZOR_ASSERT(bRet);
		const ZEL_UINT32 uStart = sRange.uStart;
		const ZEL_UINT32 uCount = sRange.uEnd - sRange.uStart;
		// Which buffer is read is settled at run time, so the whole range counts as loaded from
		// memory.
		for (ZEL_UINT32 uBuffer = uStart; uBuffer < sRange.uEnd; uBuffer++) {
			psState->asConstantBuffer[uBuffer].bLoadedFromMemory = ZEL_TRUE;
		}
		const ZOR_CONST_BUFFER *psFirst = &psState->asConstantBuffer[uStart];
		CONST_BUFFER_DESC_INFO sDesc;
		GetConstBufferDesc(psState, uStart, &sDesc);
		// The index into the range, bounded so that no address comes from
		// outside it: past the end it reads the entry of base 0 and size 0
		// when there is one, else the last buffer.
		ARG sIndex = *psBufferArg;
		// The operand counts from uIndexStaticPart, but the base and size arrays begin at the
		// range's first buffer. In a range starting at 4 with a static part of 6, the index is
		// raised by 2.
		if (uIndexStaticPart != uStart) {
			ARG sSum = MakeNewTempArg(psState);
			ARG sPart = MakeImmediateArg(psState, uIndexStaticPart - uStart);
			EmitInst2Src(psState, psInsertBefore->psBlock, psInsertBefore, psInsertBefore, IUADD32, &sSum, &sIndex,
			             &sPart);
			sIndex = sSum;
		}
		// This must agree with MakeDynRangeArrays, which puts the zero entry after the last
		// buffer. For four buffers the limit is 4 with that entry and 3 without it.
		const ZEL_BOOL bZeroEntry = bRangeCheck && !sDesc.bExplicitBaseRange;
		ARG sBounded = MakeNewTempArg(psState);
		ARG sLimit = MakeImmediateArg(psState, bZeroEntry ? uCount : uCount - 1U);
		// The minimum is unsigned, so a negative index also ends at the limit.
		EmitInst2Src(psState, psInsertBefore->psBlock, psInsertBefore, psInsertBefore, IUMIN32, &sBounded, &sIndex,
		             &sLimit);
		if (psFirst->bBaseAddressInMemory) {
			LoadExplicitBaseAddress(psState, psInsertBefore, &sBounded, uStart, uCount, bRangeCheck, asAddress, &sSize);
		} else {
			// With a single buffer there is no neighbour to measure, yet the index can still be 1
			// for the zero entry, which lies two elements on.
			const ZEL_UINT32 uStride =
			    uCount > 1U ? GetConstArrayStride(psState, psFirst->apsBaseConst[0],
			                                      psState->asConstantBuffer[uStart + 1U].apsBaseConst[0])
			                : 2U;
			for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
				EmitIndexedConstLoad(psState, psInsertBefore, psFirst->apsBaseConst[uWord], &sBounded, uStride,
				                     &asAddress[uWord]);
			}
			if (bRangeCheck) {
				DRIVER_CONST *psSizeConst;
				bRet = FindBufferRangeConst(psState, uStart, 0, &psSizeConst);
				ZOR_ASSERT(bRet);
				// One size per buffer, so the zero entry of a single buffer is the next element.
				ZEL_UINT32 uSizeStride = 1;
				if (uCount > 1U) {
					DRIVER_CONST *psNextSize;
					bRet = FindBufferRangeConst(psState, uStart + 1U, 0, &psNextSize);
					ZOR_ASSERT(bRet);
					uSizeStride = GetConstArrayStride(psState, psSizeConst, psNextSize);
				}
				EmitIndexedConstLoad(psState, psInsertBefore, psSizeConst, &sBounded, uSizeStride, &sSize);
			}
		}
	}

	// An immediate offset of 0 is dropped together with its stride.
	const ZEL_BOOL bDynamic = (psDynOffArg != nullptr && !IsImmediateSrcValue(psState, psDynOffArg, 0)) ? ZEL_TRUE
	                                                                                                    : ZEL_FALSE;
	INST *psFetch = EmitLoadStore(psState, psInsertBefore->psBlock, psInsertBefore, psInsertBefore, ZEL_TRUE, 0, 1,
	                              LONG_SIZE, asAddress, uStaticOffsetInBytes, ZOR_SIGNEDNESS_UNSIGNED,
	                              bDynamic ? psDynOffArg : nullptr, bDynamic ? uStrideInBytes : 0U,
	                              ZOR_SIGNEDNESS_UNSIGNED);
	if (bRangeCheck) {
		SetMemStartAddrSrcs(psState, psFetch, asAddress);
		SetMemBufferSizeSrc(psState, psFetch, &sSize);
	}
	const ZEL_UINT32 uBufferNumArg = GetMemBufferNumArgIdx(psFetch);
	if (uBufferNumArg != ZOR_UNDEF) {
		SetSrc(psState, psFetch, uBufferNumArg, ZOR_REGTYPE_UNUSEDSOURCE, 0);
	}
	AddMemDep(psState, psFetch, LDST_BUFFER_TYPE_CONSTANT, ZOR_UNDEF);
	return psFetch;
}

// Replaces one load by a memory fetch and frees it. The load must have been through ClassifyLoad,
// which folds immediate dynamic offsets into the static one and records the declared range that is
// looked up here.
void LowerConstLoadToMemory(ZOR_STATE *psState, CP_STATE *psCPState, INST *psLoad)
{
	if ((psState->uCompilerFlags2 & TV2_NEVER_SPILL_CONSTANT_BUFFERS) != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "This program isn't allowed to load constants from memory");
	}
	const CP_RANGE *psRange = CPGetLoadRange(psCPState, psLoad);
	const ARG *psStatic = &psLoad->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX];
	ZOR_ASSERT_TEXT(psStatic->uType == ZOR_REGTYPE_IMMEDIATE,
	                "psInst->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX].uType == ZOR_REGTYPE_IMMEDIATE");
	const ZEL_UINT32 uDword = psStatic->uNumber;
	const LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
	const ARG *psDynOff = &psLoad->asArg[LOADCONST_DYNAMIC_OFFSET_ARGINDEX];
	const ZEL_BOOL bNoDynOff = IsImmediateSrcValue(psState, psDynOff, 0);

	TALVERN_CONST_RANGE sBuffers;
	ZEL_UINT32 uValue;
	if (IsImmediateSrc(psState, &psLoad->asArg[LOADCONST_BUFFER_ARGINDEX], &uValue)) {
		sBuffers.uStart = uValue + psParams->uIndexStaticPart;
		sBuffers.uEnd = sBuffers.uStart + 1U;
	} else {
		ZEL_BOOL bRet = GetIndexedConstStaticPart(psState, psParams->uIndexStaticPart, &sBuffers);
		ZOR_ASSERT(bRet);
	}
	// For an index chosen at run time the first buffer speaks for the whole range, since
	// MakeDynRangeArrays gives the compacted copies of its buffers one layout.
	const ZEL_UINT32 uBuffer = sBuffers.uStart;

	ZEL_UINT32 uByteOffset;
	if (IsConstBufferInRegisters(psState, uBuffer)) {
		ZEL_UINT32 uCopyOffset = FindConstBufferLoadedOffset(psCPState, uBuffer, uDword);
		if (uCopyOffset == ZOR_UNDEF) {
			// A load inside a declared range brings in the whole range, so that a run-time offset
			// can step through the copy. Dwords 16 to 31 appended to a copy of 10 dwords put dword
			// 20 at position 14, byte 56.
			if (psRange != nullptr) {
				ZOR_ASSERT_TEXT(psParams->eFormat == TALVERN_CONST_FORMAT_F32, "eFormat == TALVERN_CONST_FORMAT_F32");
				AddConstBufferLoadedRange(psState, psCPState, uBuffer, psRange->uRangeStart, TALVERN_CONST_FORMAT_F32,
				                          psRange->uRangeLast + 1U - psRange->uRangeStart);
			} else {
				ZOR_ASSERT_TEXT(bNoDynOff,
				                "psSourceRange != NULL || (psDynOff->uType == ZOR_REGTYPE_IMMEDIATE && "
				                "psDynOff->uNumber == 0)");
				AddConstBufferLoadedRange(psState, psCPState, uBuffer, uDword, psParams->eFormat, 1);
			}
			uCopyOffset = FindConstBufferLoadedOffset(psCPState, uBuffer, uDword);
			ZOR_ASSERT(uCopyOffset != ZOR_UNDEF);
		}
		uByteOffset = uCopyOffset * LONG_SIZE;
	} else {
		uByteOffset = uDword * LONG_SIZE;
		// The reach is the end of the declared range, else one past a fixed dword, else ZOR_UNDEF
		// for a run-time offset without a range.
		const ZEL_UINT32 uNeeded = psRange != nullptr ? psRange->uRangeLast + 1U : (bNoDynOff ? uDword + 1U : ZOR_UNDEF);
		for (ZEL_UINT32 uRef = sBuffers.uStart; uRef < sBuffers.uEnd; uRef++) {
			RaiseLoadedSize(psState, uRef, uNeeded);
		}
	}

	INST *psFetch =
	    EmitConstLoadFromMemory(psState, psLoad, &psLoad->asArg[LOADCONST_BUFFER_ARGINDEX], psParams->uIndexStaticPart,
	                            psDynOff, psParams->uRelativeStrideInBytes, uByteOffset);
	// The fetch takes over the destination before the load is freed, so the readers of the value
	// need no change.
	MoveDest(psState, psFetch, 0, psLoad, 0);
	RemoveAndFreeInst(psState, psLoad);
}
