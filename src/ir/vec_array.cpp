/*
 * Creates, frees and sizes the vector-array registers held in the state's pointer table. An array
 * is known by its table index, which is also the number of its embedded register. Adding appends a
 * slot and freeing only empties one, so the other indices stay valid and code reading the table
 * must expect null slots. The table's byte size is not stored but recomputed from the count, so
 * growing and freeing must both use the same size function.
 */
#include "ir/vec_array.h"

#include <cstring>

#include "base/pool_alloc.h"

ZEL_UINT32 VecArrayTableSize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	// Held in 64 bits so that doubling past 2^31 cannot wrap to zero and loop forever. A count of
	// 5 gives 8 slots; zero, or a count above 2^31, is used unrounded.
	ZEL_UINT64 uCapacity = 1;
	while (uCapacity < uCount) {
		uCapacity *= 2U;
	}
	if (uCount == 0 || uCapacity > 0xFFFFFFFFULL) {
		uCapacity = uCount;
	}
	return ZorArraySize(psState, static_cast<ZEL_UINT32>(uCapacity), static_cast<ZEL_UINT32>(sizeof(VEC_ARRAY_REG *)));
}

ZEL_UINT32 AddVecArrayReg(ZOR_STATE *psState, ZEL_UINT32 eArrayType, ZEL_UINT32 uSourceArrayIdx, ZEL_UINT32 uRegType,
                          ZEL_UINT32 uRegs)
{
	ZEL_UINT32 uIdx = psState->uNumVecArrayRegs;
	ZOR_ASSERT(uIdx != ZOR_UNDEF);
	ZEL_UINT32 uOldSize = VecArrayTableSize(psState, uIdx);
	ZEL_UINT32 uNewSize = VecArrayTableSize(psState, uIdx + 1);
	// Sizes differ only when the rounded capacity changes: going from 4 to 5 arrays grows the
	// table to 8 slots, from 5 to 6 leaves it alone.
	if (uNewSize != uOldSize) {
		psState->apsVecArrayReg =
		    static_cast<VEC_ARRAY_REG **>(ZorRealloc(psState, psState->apsVecArrayReg, uOldSize, uNewSize));
	}
	psState->apsVecArrayReg[uIdx] = nullptr;
	psState->uNumVecArrayRegs = uIdx + 1;

	VEC_ARRAY_REG *psArray = ZorAllocType<VEC_ARRAY_REG>(psState);
	std::memset(psArray, 0, sizeof(*psArray));
	psArray->uSourceArrayIdx = uSourceArrayIdx;
	psArray->uRegs = uRegs;
	psArray->eArrayType = eArrayType;

	VREGISTER *psVReg = &psArray->sArrayVReg;
	UseDefInitChain(&psVReg->sUseDefChain, psVReg);
	psVReg->sValidHwRegisterMask = VREG_INITIAL_HW_MASK;
	psVReg->uHwRegNum = ZOR_UNDEF;
	// Array types 5 and 6 hold values that are the same in every instance.
	psVReg->bUniform = (eArrayType == 5U || eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR) ? ZEL_TRUE : ZEL_FALSE;
	psVReg->eType = ZOR_REGTYPE_REGARRAY;
	psVReg->uNumber = uIdx;

	psArray->uSpillAddress = ZOR_UNDEF;
	psArray->uReserved0 = ZOR_UNDEF;
	psArray->uReserved1 = 1;

	psArray->uRegType = uRegType;
	psArray->uBaseReg = uRegType == ZOR_REGTYPE_TEMP ? GetNextTempRegisters(psState, uRegs) : 0;

	if (eArrayType == ARRAY_TYPE_NORMAL || eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT) {
		const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
		ZEL_BOOL bSampleRatePixel = (psParams != nullptr && psParams->eShaderType == ZOR_SHADERTYPE_PIXEL &&
		                             psParams->eMSAAMode != ZOR_MSAA_MODE_PIXEL)
		                                ? ZEL_TRUE
		                                : ZEL_FALSE;
		psArray->uPhaseClass = bSampleRatePixel ? 2U : 0U;
	} else {
		psArray->uPhaseClass = 5U;
	}

	// Published last, so the slot reads null until the record is complete.
	psState->apsVecArrayReg[uIdx] = psArray;
	return uIdx;
}

void FreeVecArrayReg(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx)
{
	ZOR_ASSERT(uArrayIdx < psState->uNumVecArrayRegs);
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayIdx];
	if (psArray == nullptr) {
		return;
	}
	// The chain lives inside the record, so it must be emptied before the memory goes.
	UseDefClearChain(psState, &psArray->sArrayVReg.sUseDefChain);
	ZorFree(psState, &psArray, sizeof(VEC_ARRAY_REG));
	// The null makes a repeated free return early; the count stays as it is.
	psState->apsVecArrayReg[uArrayIdx] = nullptr;
}

ZEL_INT32 CompareFiveKeys(const void *pvA, const void *pvB)
{
	const ZEL_UINT32 *puA = static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 *puB = static_cast<const ZEL_UINT32 *>(pvB);
	for (ZEL_UINT32 i = 0; i < 5; i++) {
		// Compared, not subtracted, since an unsigned difference may not fit the signed result: 0
		// against 0xFFFFFFFF gives -1.
		if (puA[i] != puB[i]) {
			return puA[i] < puB[i] ? -1 : 1;
		}
	}
	return 0;
}
