/*
 * Turns accesses to indexable temporary arrays into ILDARR and ISTARR instructions, then rewrites
 * those as register moves, indexed register accesses, reads of a constant array or scratch memory
 * accesses. The first access to an array creates its record in apsTempVecArray, and the passes
 * share these records and the per-opcode instruction lists. The per-access callbacks fold constant
 * indices, note dynamic ones, bound them and lower arrays that were given registers.
 * PromoteConstantTempArrays frees the records of arrays it replaces, so LowerTempArraysToMemory
 * first clears accesses whose record is gone, then lays out the rest in scratch memory.
 */
#include "frontend/temp_arrays.h"

#include "frontend/converters.h"
#include "frontend/source_operand.h"
#include "base/pool_alloc.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/memdeps.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/scratch_area.h"
#include "ir/vec_array.h"

/* Conversion of array operands */

void ConvertTempArrayAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                            ZEL_UINT32 uChan, ARG *psArg)
{
	*psArg = MakeNewTempArg(psState);
	psState->uFlags |= ZOR_FLAGS_TEMP_ARRAYS_ACCESSED;

	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZEL_UINT32 uArrayNum = 0;
	// The tag is looked up only here. From now on the array's position in the parameter block is
	// its number, which also indexes apsTempVecArray.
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
		// The stride arrives in bytes but the instruction keeps it in components, so a remainder
		// would be lost in the division at the end.
		ZOR_ASSERT((uDynOffsetStrideInBytes % LONG_SIZE) == 0);
	} else {
		// A direct access gets a zero index and later a zero stride, so both kinds of access have
		// the same instruction shape.
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
	}

	// A register has four components: register 3, channel 2 is component 14. The sum is formed in
	// 64 bits because register 0x40000000 would otherwise wrap to component 0 and pass the range
	// check.
	ZEL_UINT64 uElemOffset = static_cast<ZEL_UINT64>(psOperand->uNum) * 4U + uChan;
	if (uElemOffset >= ZOR_UNDEF) {
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "Indexable temporary register out of range.");
	}

	TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArrayNum];
	// The record is made on first access, so an array that is declared but not accessed can have a
	// null entry here. Its size counts components, the same unit as the element offsets.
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
	// The index is source 0 in both opcodes, and a store's value is source 1. The later passes
	// rely on these positions.
	if (bLoad) {
		psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, ILDARR, psArg, &sIndex);
	} else {
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, ISTARR, nullptr, &sIndex, psArg);
	}
	psInst->u.psLdStArray->uArrayNum = uArrayNum;
	psInst->u.psLdStArray->uElemOffsetInComponents = static_cast<ZEL_UINT32>(uElemOffset);
	psInst->u.psLdStArray->uRelativeStrideInComponents = 0;
	if (bRelative) {
		// The flag starts as true with the record and is only ever cleared, so a single relative
		// access settles it for the whole array.
		psArray->bConstIndexed = ZEL_FALSE;
		psInst->u.psLdStArray->uRelativeStrideInComponents = uDynOffsetStrideInBytes / LONG_SIZE;
	}
}

/* Per-access passes */

static TEMP_VEC_ARRAY *GetAccessArray(ZOR_STATE *psState, const INST *psInst)
{
	// These asserts also cover the callers that go on to index per-array tables with the same
	// array number.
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
	// Offset 6 with stride 4 and index 3 gives component 18. The cast comes before the
	// multiplication, and the largest product plus the largest offset still fits in 64 bits, so
	// the test below sees the true value.
	ZEL_UINT64 uOffset = psParams->uElemOffsetInComponents +
	                     static_cast<ZEL_UINT64>(psParams->uRelativeStrideInComponents) * uIndex;
	return uOffset >= ZOR_UNDEF ? ZOR_UNDEF : static_cast<ZEL_UINT32>(uOffset);
}

// Moves a constant index into the element offset: offset 2, stride 4, index 5 becomes offset 22,
// index 0. The stride stays but no longer adds anything, so running this again changes nothing.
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

// Hardware constants count as constant indices here, although ConstAccessOffset can't fold them.
// The callback only clears the flag, so the order of visits doesn't matter.
void MarkTempArrayDynamicIndex(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, psInst);
	ZEL_UINT32 uType = psInst->asArg[0].uType;
	if (uType != ZOR_REGTYPE_IMMEDIATE && uType != ZOR_REGTYPE_HWCONST) {
		psArray->bConstIndexed = ZEL_FALSE;
	}
}

// Handles constant indices of arrays already in registers; any other index is left as it is. It
// has to run before LowerTempArrayAccessToRegs, which asserts that a constant offset lies inside
// the register array.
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
	// The limit is the number of registers the array was given, not the declared size in its
	// record.
	if (uOffset >= psState->apsVecArrayReg[uRegArrayNum]->uRegs) {
		ZorWarning(psState, "array out-of-bounds access (at offset %d) for array %d, setting offset to 0",
		           static_cast<int>(uOffset), static_cast<int>(uArrayNum));
		// Offset and index are both cleared, since either could carry the access out of range. The
		// access then names element 0 whatever its stride is.
		psInst->u.psLdStArray->uElemOffsetInComponents = 0;
		SetSrcImmediateValue(psState, psInst, 0, 0);
	}
}

// Replaces one access to an array held in registers: a constant index becomes a plain move from or
// to the element, any other index an indexed register access.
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
			// The move is emitted without a destination and takes over the load's own, along with
			// its predicate. A store has no destination to hand over, so in that case only the
			// predicate is copied.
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
			// The destination is copied first and then detached from the old load, so that two
			// instructions never define the same register at once.
			SetDestUnused(psState, psInst, 0);
		} else {
			sValue = psInst->asArg[1];
		}
		// The element offset is already part of sElement, so the index and stride supply only the
		// dynamic part of the position.
		psNew = EmitIndexedArrayLoadStore(psState, psBlock, psInst, psInst, &sValue, &sElement, &psInst->asArg[0],
		                                  uStride, bLoad);
		CopyPredicate(psState, psNew, psInst);
	}
	// The old instruction goes last because its arguments, parameters and predicate are read until
	// here, and it marks the place where the new one is inserted.
	RemoveAndFreeInst(psState, psInst);
}

/* Whole-program passes */

// What promotion learns of one array from its accesses.
typedef struct PROMOTE_ARRAY_TAG {
	// Set by a load whose index is not an immediate. Arrays without such a load are not promoted.
	ZEL_UINT32 bCandidate;
	// Set for an unusable size or an unsuitable store and never cleared, so one bad store rules
	// out the whole array.
	ZEL_UINT32 bRefused;
	// Per element its value and whether a store wrote it.
	ZEL_UINT32 *auValues;
	ZEL_UINT8 *abWritten;
	// Non-null once the array is promoted. The replacement and clean-up loops go by this pointer.
	struct EXPLICIT_CONST_ARRAY_TAG *psConstArray;
} PROMOTE_ARRAY;

// Records a store's value if the array can still become a constant table. The store must belong to
// psMainFirstFragment and have an immediate index and value; otherwise the array is refused.
static void CollectPromotedStore(ZOR_STATE *psState, const INST *psInst, PROMOTE_ARRAY *psInfo, ZEL_UINT32 uSize)
{
	ZEL_UINT32 uIndex;
	ZEL_UINT32 uValue;
	const CODEBLOCK *psBlock = psInst->psBlock;
	if (psBlock->psOwner == nullptr || psBlock->psOwner->psFunc != psState->psMainFirstFragment ||
	    !IsImmediateSrc(psState, &psInst->asArg[0], &uIndex) || !IsImmediateSrc(psState, &psInst->asArg[1], &uValue)) {
		psInfo->bRefused = ZEL_TRUE;
		return;
	}
	ZEL_UINT32 uElement = ConstAccessOffset(psInst, uIndex);
	// A store past the end changes no element, so it is ignored without refusing the array.
	if (uElement >= uSize) {
		return;
	}
	// The table holds one value per element, so a second store to an element refuses the array
	// even when both values are equal.
	if (psInfo->abWritten[uElement]) {
		psInfo->bRefused = ZEL_TRUE;
		return;
	}
	psInfo->abWritten[uElement] = ZEL_TRUE;
	psInfo->auValues[uElement] = uValue;
}

// Rewrites one access to a promoted array. Stores simply disappear, because their values are
// already in the constant array.
static void ReplacePromotedAccess(ZOR_STATE *psState, INST *psInst, const PROMOTE_ARRAY *psInfo, ZEL_UINT32 uSize)
{
	if (psInst->eOpcode == ILDARR) {
		CODEBLOCK *psBlock = psInst->psBlock;
		ZEL_UINT32 uIndex;
		if (IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
			ZEL_UINT32 uElement = ConstAccessOffset(psInst, uIndex);
			ARG sValue;
			// A constant load needs no register array: it becomes a move of the known value.
			// Elements that were not stored read as 0, and so does element 9 of an array of 8.
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uElement < uSize ? psInfo->auValues[uElement] : 0U, &sValue);
			INST *psMove = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, nullptr, &sValue);
			MoveDestsAndPredicate(psState, psMove, psInst);
		} else {
			ARG sElement;
			InitArrayArg(psState, psInfo->psConstArray->uRegArrayIdx, psInst->u.psLdStArray->uElemOffsetInComponents,
			             &sElement);
			ARG sValue = psInst->asDest[0];
			SetDestUnused(psState, psInst, 0);
			INST *psLoad = EmitIndexedArrayLoadStore(psState, psBlock, psInst, psInst, &sValue, &sElement,
			                                         &psInst->asArg[0],
			                                         psInst->u.psLdStArray->uRelativeStrideInComponents, ZEL_TRUE);
			CopyPredicate(psState, psLoad, psInst);
		}
	}
	RemoveAndFreeInst(psState, psInst);
}

// Replaces arrays that are read with a dynamic index and filled only with constants by arrays of
// in-register constants. It gathers facts in asInfo, creates the constant arrays, rewrites the
// accesses and then frees the old records.
void PromoteConstantTempArrays(ZOR_STATE *psState)
{
	ZEL_UINT32 uCount = psState->uIndexableTempArrayCount;
	if (uCount == 0) {
		return;
	}
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// With a limit of 256 and 200 registers in use the room is 56, so an array of 64 is refused.
	// The comparison keeps the unsigned subtraction from wrapping when the limit is already
	// reached.
	ZEL_UINT32 uRoom = psConstCalc->uInRegisterConstantLimit > psConstCalc->uConstSharedRegCount
	                       ? psConstCalc->uInRegisterConstantLimit - psConstCalc->uConstSharedRegCount
	                       : 0U;
	PROMOTE_ARRAY *asInfo = ZorAllocArray<PROMOTE_ARRAY>(psState, uCount);
	for (ZEL_UINT32 uArray = 0; uArray < uCount; uArray++) {
		asInfo[uArray] = PROMOTE_ARRAY{};
		const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		// Arrays without a record are refused here, so the loop that creates constant arrays can
		// use the record without testing it.
		if (psArray == nullptr || psArray->uSize == 0 || psArray->uSize > uRoom) {
			asInfo[uArray].bRefused = ZEL_TRUE;
		}
	}

	// One walk over the loads finds the candidates, one over the stores checks them.
	LIST_ITERATOR sItr;
	for (ListItr_Init(&psState->asOpcodeInstList[ILDARR], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		const INST *psInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		ZEL_UINT32 uIndex;
		// Called only for its asserts, which make sure the array number is within asInfo.
		GetAccessArray(psState, psInst);
		PROMOTE_ARRAY *psInfo = &asInfo[psInst->u.psLdStArray->uArrayNum];
		if (!IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
			psInfo->bCandidate = ZEL_TRUE;
		}
	}
	ListItr_Finish(&sItr);
	for (ListItr_Init(&psState->asOpcodeInstList[ISTARR], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		const INST *psInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		ZEL_UINT32 uArray = psInst->u.psLdStArray->uArrayNum;
		PROMOTE_ARRAY *psInfo = &asInfo[uArray];
		ZEL_UINT32 uSize = GetAccessArray(psState, psInst)->uSize;
		// This test needs the walk over the loads to be complete, since that walk sets bCandidate.
		if (!psInfo->bCandidate || psInfo->bRefused) {
			continue;
		}
		// The tables are made at the first store that counts. A candidate without stores keeps
		// null tables and is filled with zeros further down.
		if (psInfo->auValues == nullptr) {
			psInfo->auValues = ZorAllocArray<ZEL_UINT32>(psState, uSize);
			psInfo->abWritten = ZorAllocArray<ZEL_UINT8>(psState, uSize);
			for (ZEL_UINT32 uElem = 0; uElem < uSize; uElem++) {
				psInfo->auValues[uElem] = 0;
				psInfo->abWritten[uElem] = ZEL_FALSE;
			}
		}
		CollectPromotedStore(psState, psInst, psInfo, uSize);
	}
	ListItr_Finish(&sItr);

	ZEL_BOOL bAny = ZEL_FALSE;
	for (ZEL_UINT32 uArray = 0; uArray < uCount; uArray++) {
		PROMOTE_ARRAY *psInfo = &asInfo[uArray];
		if (!psInfo->bCandidate || psInfo->bRefused) {
			continue;
		}
		ZEL_UINT32 uSize = psState->apsTempVecArray[uArray]->uSize;
		psInfo->psConstArray = AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_UNDEF, 39U, uSize);
		// Elements take consecutive registers from the constant array's base: with base 40,
		// element 3 goes to register 43.
		ZEL_UINT32 uBaseReg = psState->apsVecArrayReg[psInfo->psConstArray->uRegArrayIdx]->uBaseReg;
		for (ZEL_UINT32 uElem = 0; uElem < uSize; uElem++) {
			ZEL_UINT32 uValue = psInfo->auValues != nullptr ? psInfo->auValues[uElem] : 0U;
			AddArrayInRegisterConstant(psState, uValue, INREGISTER_CONST_FORMAT_LITERAL, 18U, uBaseReg + uElem,
			                           psInfo->psConstArray, nullptr);
		}
		bAny = ZEL_TRUE;
	}

	if (bAny) {
		static const IOPCODE aeOpcodes[] = {ISTARR, ILDARR};
		for (IOPCODE eOpcode : aeOpcodes) {
			for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
				// The replacement frees the instruction the iterator stands on, so the entry is
				// tested before it is used.
				if (sItr.psCurrent == nullptr) {
					continue;
				}
				INST *psInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
				ZEL_UINT32 uArray = psInst->u.psLdStArray->uArrayNum;
				if (asInfo[uArray].psConstArray != nullptr) {
					ReplacePromotedAccess(psState, psInst, &asInfo[uArray],
					                      psState->apsTempVecArray[uArray]->uSize);
				}
			}
			ListItr_Finish(&sItr);
		}
	}

	for (ZEL_UINT32 uArray = 0; uArray < uCount; uArray++) {
		PROMOTE_ARRAY *psInfo = &asInfo[uArray];
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		// A refused array can have tables too, so they are freed before the promotion test. Their
		// byte counts come from the record's size, which has to be read before the record is
		// freed.
		if (psInfo->auValues != nullptr) {
			ZorFree(psState, &psInfo->auValues, psArray->uSize * static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
			ZorFree(psState, &psInfo->abWritten, psArray->uSize);
		}
		if (psInfo->psConstArray == nullptr) {
			continue;
		}
		// A promoted array no longer needs the registers it may have been given earlier.
		if (psArray->uRegArray != ZOR_UNDEF) {
			ZOR_ASSERT(psArray->uRegArray < psState->uNumVecArrayRegs);
			FreeVecArrayReg(psState, psArray->uRegArray);
		}
		ZorFree(psState, &psState->apsTempVecArray[uArray], static_cast<ZEL_UINT32>(sizeof(TEMP_VEC_ARRAY)));
	}
	ZorFree(psState, &asInfo, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(PROMOTE_ARRAY))));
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

// Reads the array number directly, because GetAccessArray would assert on the null record this
// looks for. It has to run over all accesses before the passes that call GetAccessArray.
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
		// The loaded register may still have readers, so it gets an undefined value instead of
		// losing its definition.
		INST *psUninit = EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, nullptr);
		MoveDest(psState, psUninit, 0, psInst, 0);
	}
	RemoveAndFreeInst(psState, psInst);
}

// In blocks of four dwords a dynamic index may only move by whole blocks. Stride 8 keeps the
// position within the block, while stride 6 would shift it, so such an array falls back to
// single-dword blocks.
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

// The per-instance scratch addresses, one per block size in use.
typedef struct SCRATCH_ADDRESSES_TAG {
	// Each member is a two-part address. A pair is filled only when some remaining access uses its
	// block size.
	ARG asBlock4[2];
	ARG asBlock1[2];
} SCRATCH_ADDRESSES;

// A memory store's data starts at this source.
#define MEMSTORE_SOURCE_INDEX 12U

// Replaces one access by a load or store in the private scratch area. It needs the array's block
// size and scratch offset, and the address pair for that block size.
static void LowerArrayAccessToScratch(ZOR_STATE *psState, INST *psInst, const SCRATCH_ADDRESSES *psAddresses)
{
	const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[psInst->u.psLdStArray->uArrayNum];
	ZOR_ASSERT(psArray);
	if (psArray->bInRegs) {
		return;
	}
	const LDSTARR_PARAMS *psParams = psInst->u.psLdStArray;
	ZEL_UINT32 uBlockSizeInDwords = psArray->uBlockSizeInDwords;
	ZEL_UINT64 uElem = static_cast<ZEL_UINT64>(psArray->uScratchOffsetInDwords) + psParams->uElemOffsetInComponents;
	ZEL_UINT64 uOffsetInBytes =
	    ScratchDwordOffsetInBytes(psState->uPrivateScratchPrefixInDwords, uElem, uBlockSizeInDwords);
	if (uOffsetInBytes > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Indexable temporary arrays too large for the scratch area.");
	}
	// An offset below 2^31 reads the same as signed or unsigned, so both forms are allowed; from
	// there on only unsigned is right.
	ZEL_UINT32 eStaticSigned = uOffsetInBytes < 0x80000000ULL ? (ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED)
	                                                           : ZOR_SIGNEDNESS_UNSIGNED;

	CODEBLOCK *psBlock = psInst->psBlock;
	// An immediate index is passed on without the slot factor. FoldTempArrayConstIndex leaves such
	// an index at zero, so it adds nothing.
	ARG sDynOffset = psInst->asArg[0];
	ZEL_UINT32 uIndex;
	if (!IsImmediateSrc(psState, &psInst->asArg[0], &uIndex)) {
		ZOR_ASSERT((psInst->u.psLdStArray->uRelativeStrideInComponents % uBlockSizeInDwords) == 0);
		ARG sIndex = psInst->asArg[0];
		const ZEL_UINT32 uStride = psParams->uRelativeStrideInComponents;
		if (uStride != 0) {
			// Whatever the index holds, the access stays inside the array:
			// past it lie other arrays and other instances' slots.
			const ZEL_UINT32 uMaxIndex =
			    psParams->uElemOffsetInComponents < psArray->uSize
			        ? (psArray->uSize - 1U - psParams->uElemOffsetInComponents) / uStride
			        : 0U;
			// For size 16, offset 2 and stride 4 the largest index is (16 - 1 - 2) / 4 = 3, which
			// reaches component 14; index 4 would reach 18. An offset already past the end allows
			// only index 0.
			ARG sMax;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uMaxIndex, &sMax);
			ARG sClamped = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psInst, psInst, IUMIN32, &sClamped, &sIndex, &sMax);
			sIndex = sClamped;
		}
		// Blocks of different instances are interleaved, so a step within one array must skip the
		// blocks of all slots. The index is multiplied by the slot count here and by the stride in
		// bytes through uScale.
		ARG sSlots;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, SCRATCH_AREA_INSTANCE_SLOTS, &sSlots);
		sDynOffset = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psInst, psInst, IUMUL32, &sDynOffset, &sIndex, &sSlots);
	}
	ZEL_UINT64 uScale = static_cast<ZEL_UINT64>(psParams->uRelativeStrideInComponents) * LONG_SIZE;
	if (uScale > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Indexable temporary array stride too large.");
	}
	const ARG *psAddress = uBlockSizeInDwords == 4 ? psAddresses->asBlock4 : psAddresses->asBlock1;
	ZEL_BOOL bLoad = psInst->eOpcode == ILDARR ? ZEL_TRUE : ZEL_FALSE;
	INST *psMem = EmitLoadStore(psState, psBlock, psInst, psInst, bLoad, 0, 1, LONG_SIZE, psAddress,
	                            static_cast<ZEL_UINT32>(uOffsetInBytes), eStaticSigned, &sDynOffset,
	                            static_cast<ZEL_UINT32>(uScale), ZOR_SIGNEDNESS_UNSIGNED);
	if (bLoad) {
		MoveDestsAndPredicate(psState, psMem, psInst);
	} else {
		// EmitLoadStore takes no value argument, so a store's data is put into its source slot
		// afterwards.
		SetSrcFromArg(psState, psMem, MEMSTORE_SOURCE_INDEX, &psInst->asArg[1]);
		CopyPredicate(psState, psMem, psInst);
	}
	// psParams points into the old instruction, so the array number is read before that
	// instruction is freed.
	AddMemDep(psState, psMem, 2, psParams->uArrayNum);
	RemoveAndFreeInst(psState, psInst);
}

// Gives each array outside registers a place in the private scratch area and turns its accesses
// into memory operations. Dropped arrays go first, then empty ones, then block sizes are chosen,
// offsets assigned and accesses rewritten.
void LowerTempArraysToMemory(ZOR_STATE *psState)
{
	ForEachArrayAccess(psState, RemoveAccessOfDroppedArray);
	ForEachArrayAccess(psState, LowerAccessOfEmptyArray);

	ZEL_BOOL bAnyInMemory = ZEL_FALSE;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		if (psArray != nullptr && !psArray->bInRegs) {
			// Blocks of four dwords are the starting choice; the walk below lowers it to one where
			// a stride demands that.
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
		// With 6 dwords used, a single-dword array of 5 starts at 8 and takes 8, so the total
		// becomes 16. Arrays with blocks of four keep their exact start and size.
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

	psState->uPrivateScratchAreaSizeInDwords = static_cast<ZEL_UINT32>(uTotal);

	// Addresses only for the block sizes that accesses still use.
	ZEL_BOOL abBlockSize[2] = {ZEL_FALSE, ZEL_FALSE};
	static const IOPCODE aeOpcodes[] = {ILDARR, ISTARR};
	for (IOPCODE eOpcode : aeOpcodes) {
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			const TEMP_VEC_ARRAY *psArray = GetAccessArray(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
			if (!psArray->bInRegs) {
				// Entry 0 stands for blocks of four dwords and entry 1 for single dwords. This
				// walk removes nothing.
				abBlockSize[psArray->uBlockSizeInDwords == 4 ? 0 : 1] = ZEL_TRUE;
			}
		}
		ListItr_Finish(&sItr);
	}
	// The area size is already set at this point, but without accesses in memory no address code
	// is emitted.
	if (!abBlockSize[0] && !abBlockSize[1]) {
		return;
	}
	// The base constants are read from apsTempBaseConst right after this call, so it has to come
	// first.
	EnsureScratchConstants(psState);
	ARG asBase[2];
	GetInRegisterConstArg(psState, psState->apsTempBaseConst[0], &asBase[0]);
	GetInRegisterConstArg(psState, psState->apsTempBaseConst[1], &asBase[1]);
	SCRATCH_ADDRESSES sAddresses;
	if (abBlockSize[0]) {
		MakeNewTempArgPair(psState, sAddresses.asBlock4);
		EmitScratchAddress(psState, sAddresses.asBlock4, asBase, 4);
	}
	if (abBlockSize[1]) {
		MakeNewTempArgPair(psState, sAddresses.asBlock1);
		EmitScratchAddress(psState, sAddresses.asBlock1, asBase, 1);
	}

	for (IOPCODE eOpcode : aeOpcodes) {
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				LowerArrayAccessToScratch(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent), &sAddresses);
			}
		}
		ListItr_Finish(&sItr);
	}
}
