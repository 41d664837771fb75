#include "ir/const_buffer_range.h"

ZEL_BOOL GetIndexedConstStaticPart(ZOR_STATE *psState, ZEL_UINT32 uIndexStaticPart, TALVERN_CONST_RANGE *psRange)
{
	ZOR_ASSERT(uIndexStaticPart != ZOR_UNDEF);
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	if ((psState->uCompilerFlags & TV_GLSL) == 0 || psParams->uNumConstBufferArrayRanges == 0) {
		psRange->uStart = 0;
		psRange->uEnd = (psState->uCompilerFlags & TV_GLSL) != 0 ? 16U : 14U;
		return uIndexStaticPart < psRange->uEnd ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psParams->asConstBufferArrayRanges == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Constant buffer array ranges are declared but missing.");
	}
	for (ZEL_UINT32 i = 0; i < psParams->uNumConstBufferArrayRanges; i++) {
		const TALVERN_CONST_RANGE *psCand = &psParams->asConstBufferArrayRanges[i];
		if (psCand->uStart <= uIndexStaticPart && uIndexStaticPart < psCand->uEnd) {
			*psRange = *psCand;
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}
