#include "frontend/temp_arrays.h"

#include "frontend/converters.h"
#include "frontend/source_operand.h"
#include "base/pool_alloc.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/vec_array.h"

/* Conversion of array operands */

void ConvertTempArrayAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                            ZEL_UINT32 uChan, ARG *psArg)
{
	*psArg = MakeNewTempArg(psState);
	psState->uFlags |= ZOR_FLAGS_TEMP_ARRAYS_ACCESSED;

	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZEL_UINT32 uArrayNum = 0;
	while (uArrayNum < psState->uIndexableTempArrayCount &&
	       psParams->psIndexableTempArraySizes[uArrayNum].uTag != psOperand->uArrayTag) {
		uArrayNum++;
	}
	if (uArrayNum == psState->uIndexableTempArrayCount) {
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "Indexable temporary array not declared in the parameter block.");
	}

	ARG sIndex;
	ZEL_UINT32 uDynOffsetStrideInBytes = 0;
	ZEL_BOOL bRelative = psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE ? ZEL_TRUE : ZEL_FALSE;
	if (bRelative) {
		GetRelativeIndexArg(psState, psBlock, psOperand, &sIndex, &uDynOffsetStrideInBytes);
		ZOR_ASSERT((uDynOffsetStrideInBytes % LONG_SIZE) == 0);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
	}

	ZEL_UINT64 uElemOffset = static_cast<ZEL_UINT64>(psOperand->uNum) * 4U + uChan;
	if (uElemOffset >= ZOR_UNDEF) {
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "Indexable temporary register out of range.");
	}

	TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArrayNum];
	if (psArray == nullptr) {
		psArray = ZorAllocType<TEMP_VEC_ARRAY>(psState);
		ZEL_UINT32 uSize = psParams->psIndexableTempArraySizes[uArrayNum].uSize;
		*psArray = TEMP_VEC_ARRAY{psOperand->uArrayTag, uSize, uSize, 0, 0, ZOR_UNDEF, ZEL_TRUE, ZEL_FALSE, 0, 0};
		psState->apsTempVecArray[uArrayNum] = psArray;
	}
	if (bLoad) {
		psArray->uLoads++;
	} else {
		psArray->uStores++;
	}

	INST *psInst;
	if (bLoad) {
		psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, ILDARR, psArg, &sIndex);
	} else {
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, ISTARR, nullptr, &sIndex, psArg);
	}
	psInst->u.psLdStArray->uArrayNum = uArrayNum;
	psInst->u.psLdStArray->uElemOffsetInComponents = static_cast<ZEL_UINT32>(uElemOffset);
	psInst->u.psLdStArray->uRelativeStrideInComponents = 0;
	if (bRelative) {
		psArray->bConstIndexed = ZEL_FALSE;
		psInst->u.psLdStArray->uRelativeStrideInComponents = uDynOffsetStrideInBytes / LONG_SIZE;
	}
}

INST *EmitIndexedArrayLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psTemplateInst,
                                INST *psInsertBefore, const ARG *psValue, const ARG *psElement, const ARG *psIndex,
                                ZEL_UINT32 uStride, ZEL_BOOL bLoad)
{
	ARG sScaledIndex = *psIndex;
	if (uStride > 1) {
		ARG sStride;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uStride, &sStride);
		sScaledIndex = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psTemplateInst, psInsertBefore, IUMUL16, &sScaledIndex, psIndex, &sStride);
	}
	INST *psInst;
	if (bLoad) {
		psInst = EmitIndexedLoadStore(psState, psBlock, psTemplateInst, psInsertBefore, IIDXLOAD, psValue, psElement,
		                              &sScaledIndex);
	} else {
		psInst = EmitIndexedLoadStore(psState, psBlock, psTemplateInst, psInsertBefore, IIDXSTORE, psElement, psValue,
		                              &sScaledIndex);
	}
	SetIdxRWParam1(psState, psInst, uStride);
	return psInst;
}

/* Per-access passes */

static TEMP_VEC_ARRAY *GetAccessArray(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == ILDARR || psInst->eOpcode == ISTARR);
	ZOR_ASSERT(psInst->u.psLdStArray->uArrayNum < psState->uIndexableTempArrayCount);
	ZOR_ASSERT(psState->apsTempVecArray[psInst->u.psLdStArray->uArrayNum]);
	return psState->apsTempVecArray[psInst->u.psLdStArray->uArrayNum];
}

// Offset + stride x index; an offset past 32 bits is out of every array, so
// it saturates rather than wrapping back inside one.
static ZEL_UINT32 ConstAccessOffset(const INST *psInst, ZEL_UINT32 uIndex)
{
	const LDSTARR_PARAMS *psParams = psInst->u.psLdStArray;
	ZEL_UINT64 uOffset = psParams->uElemOffsetInComponents +
	                     static_cast<ZEL_UINT64>(psParams->uRelativeStrideInComponents) * uIndex;
	return uOffset >= ZOR_UNDEF ? ZOR_UNDEF : static_cast<ZEL_UINT32>(uOffset);
}

void FoldTempArrayConstIndex(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ZOR_ASSERT(psInst->eOpcode == ILDARR || psInst->eOpcode == ISTARR);
	ZEL_UINT32 uIndex;
	if (!IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
		return;
	}
	psInst->u.psLdStArray->uElemOffsetInComponents = ConstAccessOffset(psInst, uIndex);
	SetSrcImmediateValue(psState, psInst, 0, 0);
}

void MarkTempArrayDynamicIndex(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	ZEL_UINT32 uType = psInst->asArg[0].uType;
	if (uType != ZOR_REGTYPE_IMMEDIATE && uType != ZOR_REGTYPE_HWCONST) {
		psArray->bConstIndexed = ZEL_FALSE;
	}
}

void CheckTempArrayBounds(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ZEL_UINT32 uArrayNum = psInst->u.psLdStArray->uArrayNum;
	TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	ZOR_ASSERT(psState->apsTempVecArray[uArrayNum]->bInRegs);
	ZEL_UINT32 uRegArrayNum = psArray->uRegArray;
	ZOR_ASSERT(uRegArrayNum < psState->uNumVecArrayRegs);
	ZEL_UINT32 uIndex;
	if (!IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
		return;
	}
	ZEL_UINT32 uOffset = ConstAccessOffset(psInst, uIndex);
	if (uOffset >= psState->apsVecArrayReg[uRegArrayNum]->uRegs) {
		ZorWarning(psState, "array out-of-bounds access (at offset %d) for array %d, setting offset to 0",
		           static_cast<int>(uOffset), static_cast<int>(uArrayNum));
		psInst->u.psLdStArray->uElemOffsetInComponents = 0;
		SetSrcImmediateValue(psState, psInst, 0, 0);
	}
}

void LowerTempArrayAccessToRegs(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	ZOR_ASSERT(psArray->bInRegs && psArray->uRegArray < psState->uNumVecArrayRegs);
	CODEBLOCK *psBlock = psInst->psBlock;
	ZEL_BOOL bLoad = psInst->eOpcode == ILDARR ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uIndex;
	INST *psNew;
	if (IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
		ZEL_UINT32 uOffset = ConstAccessOffset(psInst, uIndex);
		ZOR_ASSERT(uOffset < psState->apsVecArrayReg[psArray->uRegArray]->uRegs);
		ARG sElement;
		InitArrayArg(psState, psArray->uRegArray, uOffset, &sElement);
		if (bLoad) {
			psNew = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, nullptr, &sElement);
			MoveDestsAndPredicate(psState, psNew, psInst);
		} else {
			psNew = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, &sElement, &psInst->asArg[1]);
			CopyPredicate(psState, psNew, psInst);
		}
	} else {
		ARG sElement;
		InitArrayArg(psState, psArray->uRegArray, psInst->u.psLdStArray->uElemOffsetInComponents, &sElement);
		ZEL_UINT32 uStride = psInst->u.psLdStArray->uRelativeStrideInComponents;
		ARG sValue;
		if (bLoad) {
			sValue = psInst->asDest[0];
			SetDestUnused(psState, psInst, 0);
		} else {
			sValue = psInst->asArg[1];
		}
		psNew = EmitIndexedArrayLoadStore(psState, psBlock, psInst, psInst, &sValue, &sElement, &psInst->asArg[0],
		                                  uStride, bLoad);
		CopyPredicate(psState, psNew, psInst);
	}
	RemoveAndFreeInst(psState, psInst);
}

/* Whole-program passes */

void PromoteConstantTempArrays(ZOR_STATE *psState)
{
	// Stand-in: promotion to driver constant arrays, once explicit in-register constant arrays exist
	(void)psState;
}

// Calls pfnVisit on every access of both opcodes; the visit may remove it.
static void ForEachArrayAccess(ZOR_STATE *psState, void (*pfnVisit)(ZOR_STATE *, INST *))
{
	static const IOPCODE aeOpcodes[] = {ILDARR, ISTARR};
	for (IOPCODE eOpcode : aeOpcodes) {
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				pfnVisit(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
			}
		}
		ListItr_Finish(&sItr);
	}
}

static void RemoveAccessOfDroppedArray(ZOR_STATE *psState, INST *psInst)
{
	ZEL_UINT32 uArrayNum = psInst->u.psLdStArray->uArrayNum;
	ZOR_ASSERT(uArrayNum < psState->uIndexableTempArrayCount);
	if (psState->apsTempVecArray[uArrayNum] == nullptr) {
		RemoveAndFreeInst(psState, psInst);
	}
}

static void LowerAccessOfEmptyArray(ZOR_STATE *psState, INST *psInst)
{
	const TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	if (psArray->bInRegs || psArray->uSize2 != 0) {
		return;
	}
	if (psInst->eOpcode == ILDARR) {
		INST *psUninit = EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, nullptr);
		MoveDest(psState, psUninit, 0, psInst, 0);
	}
	RemoveAndFreeInst(psState, psInst);
}

static void MarkNarrowStrideArray(ZOR_STATE *psState, INST *psInst)
{
	TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	if (psArray->bInRegs) {
		return;
	}
	ZEL_UINT32 uIndex;
	if (!IsImmediateSrc(psState, &psInst->asArg[0], &uIndex) &&
	    (psInst->u.psLdStArray->uRelativeStrideInComponents % 4U) != 0) {
		psArray->uBlockSizeInDwords = 1;
	}
}

void LowerTempArraysToMemory(ZOR_STATE *psState)
{
	ForEachArrayAccess(psState, RemoveAccessOfDroppedArray);
	ForEachArrayAccess(psState, LowerAccessOfEmptyArray);

	ZEL_BOOL bAnyInMemory = ZEL_FALSE;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		if (psArray != nullptr && !psArray->bInRegs) {
			psArray->uBlockSizeInDwords = 4;
			bAnyInMemory = ZEL_TRUE;
		}
	}
	if (!bAnyInMemory) {
		return;
	}
	ForEachArrayAccess(psState, MarkNarrowStrideArray);

	// Arrays of single-dword blocks start on a four-dword boundary and take whole blocks of four.
	ZEL_UINT64 uTotal = 0;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		if (psArray == nullptr || psArray->bInRegs) {
			continue;
		}
		ZEL_UINT64 uSize = psArray->uSize;
		if (psArray->uBlockSizeInDwords == 1) {
			uTotal = (uTotal + 3U) & ~3ULL;
			uSize = (uSize + 3U) & ~3ULL;
		}
		if (uTotal + uSize >= ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Indexable temporary arrays too large (psIndexableTempArraySizes).");
		}
		psArray->uScratchOffsetInDwords = static_cast<ZEL_UINT32>(uTotal);
		uTotal += uSize;
	}

	if (AnyInstWithOpcode(psState, ILDARR) || AnyInstWithOpcode(psState, ISTARR)) {
		// Stand-in: scratch-memory addressing of the arrays, once the driver's scratch base and per-core size constants exist
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
