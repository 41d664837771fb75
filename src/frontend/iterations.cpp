#include "frontend/iterations.h"

#include <cstdlib>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "frontend/pixel_inputs.h"
#include "frontend/shader_io_helpers.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/emit.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"

#define FITERATION_COEFF_ARG_START 8U
#define ZOR_POINT_SPRITE_COORDS 4U
// Coefficient registers have been assigned to the pixel inputs.
#define ZOR_FLAGS_PIXEL_COEFFS_ALLOCATED 0x100000U

static ZEL_BOOL IsPixelShader(const ZOR_STATE *psState)
{
	return psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsIteration(const INST *psInst)
{
	return g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION ? ZEL_TRUE : ZEL_FALSE;
}

void DeletePixelInput(ZOR_STATE *psState, PIXELSHADER_INPUT *psInput)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	DeleteFixedReg(psState, psInput->psFixedReg);
	RemoveFromListFixItrs(&psPS->sInputList, &psInput->sListEntry);
	ZorFree(psState, &psInput, sizeof(*psInput));
}

ZEL_BOOL IsCoeffSetUsed(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uSet)
{
	ZEL_UINT32 uRegOffset = uSet * DVQ_ZOR_COEFFICIENT_SET_SIZE;
	ZOR_ASSERT(uRegOffset < psFixedReg->uConsecutiveRegsCount);
	for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
		const USEDEF_CHAIN *psChain =
		    GetRegisterUseDefChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegOffset + uReg]);
		if (psChain != nullptr && UseDefGetUsedChanMask(psState, psChain) != 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void AppendIterationCoeffArgs(ZOR_STATE *psState, INST *psTo, ZEL_UINT32 uFirstRepeat, INST *psFrom)
{
	ITERATION_PARAMS *psToParams = psTo->u.psIteration;
	ZEL_UINT32 uFromRepeat = psFrom->u.psIteration->uRepeat;
	ZEL_UINT32 uNewRepeat = uFirstRepeat + uFromRepeat;
	if (uNewRepeat > psToParams->uRepeat) {
		ZOR_ASSERT(GetArgumentCount(psTo) ==
		           (FITERATION_COEFF_ARG_START + psToParams->uRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE));
		SetArgumentCount(psState, psTo, FITERATION_COEFF_ARG_START + uNewRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE);
		psToParams->uRepeat = uNewRepeat;
	}
	for (ZEL_UINT32 uArg = 0; uArg < uFromRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE; uArg++) {
		MoveSrc(psState, psTo, FITERATION_COEFF_ARG_START + uFirstRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE + uArg, psFrom,
		        FITERATION_COEFF_ARG_START + uArg);
	}
}

void MergeConsecutiveIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (!IsIteration(psInst)) {
			continue;
		}
		// Consecutive destinations mean nothing before registers are numbered.
		ZOR_ASSERT(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS);
		for (;;) {
			INST *psNext = GetNextInst(psInst);
			if (psNext == nullptr || !IsIteration(psNext) ||
			    !CanCombineIterations(psState, psInst, psNext)) {
				break;
			}
			ZEL_UINT32 uOldDestCount = psInst->uDestCount;
			SetDestCount(psState, psInst, uOldDestCount + psNext->uDestCount);
			for (ZEL_UINT32 uDest = 0; uDest < psNext->uDestCount; uDest++) {
				MoveDestAndPartialDest(psState, psInst, uOldDestCount + uDest, psNext, uDest);
			}
			AppendIterationCoeffArgs(psState, psInst, psInst->u.psIteration->uRepeat, psNext);
			RemoveAndFreeInst(psState, psNext);
		}
	}
}

// An input of the sets [uFirstSet, uFirstSet + uCount) of psOld, taking over their registers.
static PIXELSHADER_INPUT *SplitPixelInput(ZOR_STATE *psState, const PIXELSHADER_INPUT *psOld, ZEL_UINT32 uFirstSet,
                                          ZEL_UINT32 uCount)
{
	const FIXED_REG *psOldReg = psOld->psFixedReg;
	PIXELSHADER_INPUT *psInput = ZorAllocType<PIXELSHADER_INPUT>(psState);
	std::memset(psInput, 0, sizeof(*psInput));
	psInput->eIterationType = psOld->eIterationType;
	psInput->uCoeffSetIndex = ZOR_UNDEF;
	psInput->uSrcStart = psOld->uSrcStart + uFirstSet;
	psInput->uCoeffSetCount = uCount;
	psInput->uFlags = psOld->uFlags;
	FIXED_REG *psNewReg = CreateFixedReg(psState, psOldReg->eProgram, psOldReg->eLocation, psOldReg->sPReg.uType,
	                                     ZOR_UNDEF, uCount * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	psNewReg->uVRegType = psOldReg->uVRegType;
	for (ZEL_UINT32 uReg = 0; uReg < uCount * DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
		psNewReg->auVRegNum[uReg] = psOldReg->auVRegNum[uFirstSet * DVQ_ZOR_COEFFICIENT_SET_SIZE + uReg];
	}
	psInput->psFixedReg = psNewReg;
	return psInput;
}

void RedirectUsesToArrayElement(ZOR_STATE *psState, USEDEF_CHAIN *psChain, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uOffset)
{
	const VREGISTER *psOldReg = psChain->psRegister;
	ZEL_BOOL bOldIsArray = psOldReg->eType == ZOR_REGTYPE_REGARRAY ? ZEL_TRUE : ZEL_FALSE;
	if (bOldIsArray) {
		ZOR_ASSERT(psOldReg->uNumber < psState->uNumVecArrayRegs);
		ZOR_ASSERT(psState->apsVecArrayReg[psOldReg->uNumber] != NULL);
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsUse(psUse->eType) || psUse->eType == USE_TYPE_FIXEDREG) {
			continue;
		}
		ZEL_UINT32 uElemOffset = 0;
		if (bOldIsArray) {
			const ARG *psOldArg = psUse->eType == USE_TYPE_FUNCOUTPUT ? &psUse->u.psFunc->sOut.asArray[psUse->uLocation]
			                                                           : UseDefGetArg(psState, psUse);
			ZOR_ASSERT(psOldArg->uType == ZOR_REGTYPE_REGARRAY);
			uElemOffset = psOldArg->uArrayOffset;
		}
		ARG sElement;
		InitArrayArg(psState, uArrayIdx, uOffset + uElemOffset, &sElement);
		if (psUse->eType != USE_TYPE_FUNCOUTPUT) {
			UseDefReplaceUse(psState, psUse, &sElement);
			continue;
		}
		// A function's outputs are registers of its own: copy the element into one at the end.
		CODEBLOCK *psExit = psUse->u.psFunc->sCfg.psExit;
		ARG sCopy = MakeNewTempArg(psState);
		EmitInst1Src(psState, psExit, nullptr, nullptr, IMOV, &sCopy, &sElement);
		UseDefReplaceUse(psState, psUse, &sCopy);
	}
}

// A read-only array read at constant offsets only: each read takes the element's own register.
static void SplitTexCoordArrayReads(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray)
{
	const VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
	ZOR_ASSERT(psVecArray->uRegType == ZOR_REGTYPE_TEMP);
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psVecArray->sArrayVReg.sUseDefChain.sTree, &sIter); sIter.psCurrent != nullptr;
	     TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord->eType == DEF_TYPE_FIXEDREG) {
			continue;
		}
		if (psRecord->eType != USE_TYPE_SRC && psRecord->eType != USE_TYPE_OLDDEST) {
			// Written, or passed whole: only a real array-to-registers conversion can place these.
			ZOR_REFUSE_NO_CODE_GENERATION();
		}
		const ARG *psArg = UseDefGetArg(psState, psRecord);
		ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY);
		ZOR_ASSERT(psArg->uArrayOffset < psVecArray->uRegs);
		ARG sElement;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psVecArray->uBaseReg + psArg->uArrayOffset, &sElement);
		UseDefReplaceUse(psState, psRecord, &sElement);
	}
}

// With no index into it, an array is only a run of separate inputs.
static void DissolveTexCoordArray(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray)
{
	ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
	SplitTexCoordArrayReads(psState, psArray);
	for (ZEL_UINT32 uElem = 0; uElem < psArray->uArrayLengthInCoeffSets; uElem++) {
		PIXELSHADER_INPUT *psElem = psArray->apsElements[uElem];
		ZOR_ASSERT(psElem->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY);
		psElem->uFlags &= ~PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY;
		FIXED_REG *psFixedReg = psElem->psFixedReg;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			UseDefDropFixedRegDef(psState, psFixedReg, uReg);
		}
		psFixedReg->uRegArrayIdx = ZOR_UNDEF;
		psFixedReg->uRegArrayOffset = 0;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			UseDefSetFixedRegDef(psState, psFixedReg, uReg);
		}
	}
	psArray->uRegArrayIdx = ZOR_UNDEF;
	ZorFree(psState, &psArray->apsElements,
	        ZorArraySize(psState, psArray->uArrayLengthInCoeffSets, sizeof(PIXELSHADER_INPUT *)));
}

void SetupIndexedCoefficientArrays(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	if (psPS->uInputCount != 0 && !UseDefInfoValidForRegType(&psState->uFlags2, ZOR_REGTYPE_TEMP)) {
		// Every set would look unread, and inputs still read would be deleted.
		// Stand-in: the use/def chains built for the passes after conversion replace this refusal
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
	for (ZEL_UINT32 uArray = 0; uArray < psPS->uTexCoordArrayCount; uArray++) {
		if (psPS->asTexCoordArrays[uArray].uRegArrayIdx != ZOR_UNDEF) {
			DissolveTexCoordArray(psState, &psPS->asTexCoordArrays[uArray]);
		}
	}

	// Rebuild the list: array elements stay, other inputs keep only the runs of sets read.
	ZOR_LIST sOld = psPS->sInputList;
	psPS->sInputList.psHead = nullptr;
	psPS->sInputList.psTail = nullptr;
	psPS->uInputCount = 0;
	ZOR_LIST_ENTRY *psNextEntry;
	for (ZOR_LIST_ENTRY *psEntry = sOld.psHead; psEntry != nullptr; psEntry = psNextEntry) {
		psNextEntry = psEntry->psNext;
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		psEntry->psNext = nullptr;
		psEntry->psPrev = nullptr;
		if (psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) {
			AppendToListFixItrs(&psPS->sInputList, psEntry);
			psPS->uInputCount++;
			continue;
		}
		FIXED_REG *psOldReg = psInput->psFixedReg;
		ZEL_UINT32 uSetCount = psInput->uCoeffSetCount;
		ZEL_UINT32 uSet = 0;
		while (uSet < uSetCount) {
			if (!IsCoeffSetUsed(psState, psOldReg, uSet)) {
				uSet++;
				continue;
			}
			ZEL_UINT32 uRunEnd = uSet + 1;
			while (uRunEnd < uSetCount && IsCoeffSetUsed(psState, psOldReg, uRunEnd)) {
				uRunEnd++;
			}
			for (ZEL_UINT32 uReg = uSet * DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg < uRunEnd * DVQ_ZOR_COEFFICIENT_SET_SIZE;
			     uReg++) {
				UseDefDropFixedRegDef(psState, psOldReg, uReg);
			}
			PIXELSHADER_INPUT *psRun = SplitPixelInput(psState, psInput, uSet, uRunEnd - uSet);
			for (ZEL_UINT32 uReg = 0; uReg < psRun->psFixedReg->uConsecutiveRegsCount; uReg++) {
				UseDefSetFixedRegDef(psState, psRun->psFixedReg, uReg);
			}
			AppendToListFixItrs(&psPS->sInputList, &psRun->sListEntry);
			psPS->uInputCount++;
			uSet = uRunEnd;
		}
		DeleteFixedReg(psState, psOldReg);
		ZorFree(psState, &psInput, sizeof(*psInput));
	}
}

void GroupPointSpriteInputs(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	PIXELSHADER_INPUT *apsPointSprite[ZOR_POINT_SPRITE_COORDS] = {};
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->eIterationType != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
			continue;
		}
		ZOR_ASSERT(psInput->uSrcStart < ZOR_POINT_SPRITE_COORDS);
		ZOR_ASSERT(apsPointSprite[psInput->uSrcStart] == NULL);
		apsPointSprite[psInput->uSrcStart] = psInput;
		uCount = psInput->uSrcStart + 1 > uCount ? psInput->uSrcStart + 1 : uCount;
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		if (apsPointSprite[uIdx] == nullptr) {
			// The hardware iterates the coordinates as one run from the first.
			apsPointSprite[uIdx] = CreatePixelInput(psState, TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, uIdx, ZOR_UNDEF);
			SetupFixedVRegGroups(psState, apsPointSprite[uIdx]->psFixedReg);
		}
		ZOR_ASSERT(apsPointSprite[uIdx]->psFixedReg->uConsecutiveRegsCount == DVQ_ZOR_COEFFICIENT_SET_SIZE);
	}
}

static ZEL_UINT32 AssignCoefficients(ZOR_STATE *psState, PIXELSHADER_INPUT *psInput, ZEL_UINT32 uNext)
{
	FIXED_REG *psFixedReg = psInput->psFixedReg;
	ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_COEFFICIENT);
	ZOR_ASSERT(psFixedReg->sPReg.uNumber == ZOR_UNDEF);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == psInput->uCoeffSetCount * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_COEFFICIENT, uNext);
	return uNext + psFixedReg->uConsecutiveRegsCount;
}

static int ComparePixelInputs(const void *pvA, const void *pvB)
{
	const PIXELSHADER_INPUT *psA = *static_cast<PIXELSHADER_INPUT *const *>(pvA);
	const PIXELSHADER_INPUT *psB = *static_cast<PIXELSHADER_INPUT *const *>(pvB);
	return psA->uCoeffSetIndex < psB->uCoeffSetIndex ? -1 : (psA->uCoeffSetIndex > psB->uCoeffSetIndex ? 1 : 0);
}

void AllocatePixelInputCoefficients(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	for (ZEL_UINT32 uArray = 0; uArray < psPS->uTexCoordArrayCount; uArray++) {
		// Arrays still indexed are dissolved or refused before this point.
		ZOR_ASSERT(psPS->asTexCoordArrays[uArray].uRegArrayIdx == ZOR_UNDEF);
	}

	// Point-sprite coordinates take one run in index order, placed where the first is met.
	PIXELSHADER_INPUT *apsPointSprite[ZOR_POINT_SPRITE_COORDS] = {};
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->eIterationType == TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
			ZOR_ASSERT(psInput->uSrcStart < ZOR_POINT_SPRITE_COORDS);
			apsPointSprite[psInput->uSrcStart] = psInput;
		}
	}
	ZEL_UINT32 uNext = 0;
	ZEL_BOOL bPointSpritesPlaced = ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		ZOR_ASSERT(!(psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY));
		if (psInput->eIterationType != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
			uNext = AssignCoefficients(psState, psInput, uNext);
			continue;
		}
		if (bPointSpritesPlaced) {
			continue;
		}
		bPointSpritesPlaced = ZEL_TRUE;
		for (ZEL_UINT32 uIdx = 0; uIdx < ZOR_POINT_SPRITE_COORDS; uIdx++) {
			// Grouping made the run whole from coordinate 0.
			if (apsPointSprite[uIdx] == nullptr) {
				for (ZEL_UINT32 uRest = uIdx; uRest < ZOR_POINT_SPRITE_COORDS; uRest++) {
					ZOR_ASSERT(apsPointSprite[uRest] == NULL);
				}
				break;
			}
			uNext = AssignCoefficients(psState, apsPointSprite[uIdx], uNext);
		}
	}

	ZEL_UINT32 uInputCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		ZOR_ASSERT(psInput->psFixedReg->sPReg.uNumber < uNext);
		psInput->uCoeffSetIndex = psInput->psFixedReg->sPReg.uNumber / DVQ_ZOR_COEFFICIENT_SET_SIZE;
		uInputCount++;
	}
	ZOR_ASSERT(uInputCount == psPS->uInputCount);
	psPS->uCoeffRegCount = uNext;

	if (uInputCount > 0) {
		PIXELSHADER_INPUT **apsInputs = ZorAllocArray<PIXELSHADER_INPUT *>(psState, uInputCount);
		ZEL_UINT32 uInput = 0;
		for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			apsInputs[uInput++] = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		}
		std::qsort(apsInputs, uInputCount, sizeof(apsInputs[0]), ComparePixelInputs);
		psPS->sInputList.psHead = nullptr;
		psPS->sInputList.psTail = nullptr;
		for (uInput = 0; uInput < uInputCount; uInput++) {
			apsInputs[uInput]->sListEntry.psNext = nullptr;
			apsInputs[uInput]->sListEntry.psPrev = nullptr;
			AppendToListFixItrs(&psPS->sInputList, &apsInputs[uInput]->sListEntry);
		}
		ZorFree(psState, &apsInputs, ZorArraySize(psState, uInputCount, sizeof(PIXELSHADER_INPUT *)));
	}
	psState->uFlags |= ZOR_FLAGS_PIXEL_COEFFS_ALLOCATED;
	if (uInputCount == 0) {
		return;
	}

	// Every read of an input becomes a read of the coefficient registers themselves.
	ZEL_UINT32 uCoeffArray = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, ZOR_REGTYPE_COEFFICIENT, uNext);
	ZOR_ASSERT(uCoeffArray < psState->uNumVecArrayRegs);
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = PIXELSHADER_INPUT_FROM_ENTRY(psEntry)->psFixedReg;
		ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		ZOR_ASSERT(psFixedReg->uRegArrayIdx == ZOR_UNDEF);
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
			if (psChain != nullptr) {
				RedirectUsesToArrayElement(psState, psChain, uCoeffArray, psFixedReg->sPReg.uNumber + uReg);
			}
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = PIXELSHADER_INPUT_FROM_ENTRY(psEntry)->psFixedReg;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			UseDefDropFixedRegDef(psState, psFixedReg, uReg);
			psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
		}
		psFixedReg->uVRegType = ZOR_REGTYPE_COEFFICIENT;
		psFixedReg->uRegArrayIdx = ZOR_UNDEF;
	}
}
