/*
 * Answers questions about constant buffers from the compile parameters and compile flags.
 * GetConstBufferDesc unpacks one buffer's description words or falls back to defaults; the remap
 * and size queries build on it, while the range-check query depends on buffer number and flags
 * alone. Nothing here changes the compile state.
 */
#include "ir/const_buffer_range.h"

#include "ir/in_reg_const.h"

ZEL_BOOL GetIndexedConstStaticPart(ZOR_STATE *psState, ZEL_UINT32 uIndexStaticPart, TALVERN_CONST_RANGE *psRange)
{
	ZOR_ASSERT(uIndexStaticPart != ZOR_UNDEF);
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Without declared ranges the numbers from 0 up count as one range: index 14 is accepted with
	// TV_GLSL and rejected without it. psRange is filled in even when the answer is false.
	if ((psState->uCompilerFlags & TV_GLSL) == 0 || psParams->uNumConstBufferArrayRanges == 0) {
		psRange->uStart = 0;
		psRange->uEnd = (psState->uCompilerFlags & TV_GLSL) != 0 ? 16U : 14U;
		return uIndexStaticPart < psRange->uEnd ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psParams->asConstBufferArrayRanges == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Constant buffer array ranges are declared but missing.");
	}
	// The first range that holds the index wins, and psRange stays untouched when none does. A
	// range of 4 to 8 takes 7 but not 8.
	for (ZEL_UINT32 i = 0; i < psParams->uNumConstBufferArrayRanges; i++) {
		const TALVERN_CONST_RANGE *psCand = &psParams->asConstBufferArrayRanges[i];
		if (psCand->uStart <= uIndexStaticPart && uIndexStaticPart < psCand->uEnd) {
			*psRange = *psCand;
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void GetConstBufferDesc(const ZOR_STATE *psState, ZEL_UINT32 uBuffer, CONST_BUFFER_DESC_INFO *psInfo)
{
	// The defaults come first because the early return below leaves them as the answer when
	// descriptions are off or the number is out of range.
	psInfo->uBufferKind = 0;
	psInfo->uSizeInDwords = ZOR_UNDEF;
	psInfo->bExplicitBaseRange = ZEL_FALSE;
	psInfo->uBaseRangeBuffer = 0;
	psInfo->uBaseAddressOffset = ZOR_UNDEF;
	psInfo->uSizeOffset = ZOR_UNDEF;
	psInfo->bDoNotRemap = ZEL_FALSE;
	if ((psState->uCompilerFlags & TV_USE_CONSTBUFFER_DESCS) == 0 || uBuffer >= TV_CONSTBUFFERID_COUNT) {
		return;
	}
	const ZEL_UINT32 *auWords = psState->psSAOffsets->asConstBuffDesc[uBuffer].auBufferWords;
	psInfo->uBufferKind = auWords[TV_CONSTBUFFERDESC_KIND];
	psInfo->uSizeInDwords = auWords[TV_CONSTBUFFERDESC_SIZE_IN_DWORDS];
	psInfo->bExplicitBaseRange = auWords[TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE] != 0 ? ZEL_TRUE : ZEL_FALSE;
	psInfo->uBaseRangeBuffer = auWords[TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER];
	psInfo->uBaseAddressOffset = auWords[TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET];
	psInfo->uSizeOffset = auWords[TV_CONSTBUFFERDESC_SIZE_OFFSET];
	psInfo->bDoNotRemap = auWords[TV_CONSTBUFFERDESC_DO_NOT_REMAP] != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsConstBufferInRegisters(ZOR_STATE *psState, ZEL_UINT32 uBuffer)
{
	ZOR_ASSERT_TEXT(uBuffer < TV_CONSTBUFFERID_COUNT, "uBufferNum < ARRAY_SIZE(psState->psSAOffsets->asConstBuffDesc)");
	if ((psState->uCompilerFlags & TV_NOCONSTREMAP) != 0) {
		return ZEL_FALSE;
	}
	CONST_BUFFER_DESC_INFO sDesc;
	GetConstBufferDesc(psState, uBuffer, &sDesc);
	if (sDesc.bDoNotRemap) {
		return ZEL_FALSE;
	}
	return (uBuffer < ZOR_EXPLICIT_RANGE_FIRST_BUFFER || uBuffer > ZOR_EXPLICIT_RANGE_LAST_BUFFER) ? ZEL_TRUE
	                                                                                               : ZEL_FALSE;
}

ZEL_BOOL IsConstBufferRangeChecked(ZOR_STATE *psState, ZEL_UINT32 uBuffer)
{
	(void)psState;
	// These numbers are exempt whatever the flag says, so they are tested before it.
	if (uBuffer == 16U || uBuffer == 17U || uBuffer == TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS ||
	    (uBuffer >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER && uBuffer <= ZOR_EXPLICIT_RANGE_LAST_BUFFER)) {
		return ZEL_FALSE;
	}
	return (psState->uCompilerFlags & TV_CONSTBUFFER_RANGE_CHECK) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_UINT32 GetConstBufferSizeInDwords(ZOR_STATE *psState, ZEL_UINT32 uBuffer)
{
	ZOR_ASSERT_TEXT(uBuffer != TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS,
	                "uConstantBuffer != TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS");
	ZOR_ASSERT_TEXT(uBuffer < TV_CONSTBUFFERID_COUNT, "uConstantBuffer < TV_CONSTBUFFERID_COUNT");
	CONST_BUFFER_DESC_INFO sDesc;
	GetConstBufferDesc(psState, uBuffer, &sDesc);
	return sDesc.uSizeInDwords;
}

ZEL_BOOL IsConstRangeNoRemap(const ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uRange)
{
	const ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
	// Read as one 32-bit word per declared range; a missing array or a range beyond the count
	// answers false. uBuffer itself must be a valid index.
	const ZEL_UINT32 *auFlags = static_cast<const ZEL_UINT32 *>(psBuffer->pvRangeData);
	return (auFlags != nullptr && uRange < psBuffer->uNumRanges && auFlags[uRange] != 0) ? ZEL_TRUE : ZEL_FALSE;
}
