#include "ir/in_reg_const.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "data/tree_map.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// No run of constants is looked for or made yet: callers fall back to an
// immediate, a hardware constant or a move.
// Stand-in: the value map and the constant creation within the budget of the in-register constants
ZEL_BOOL FindInRegisterConsts(ZOR_STATE *psState, const ZEL_UINT32 *auValues, ZEL_UINT32 uCount,
                              ZEL_UINT32 *puFirstSharedReg, DRIVER_CONST **apsConsts, ARG *asArgs)
{
	(void)psState;
	(void)auValues;
	(void)uCount;
	(void)apsConsts;
	(void)asArgs;
	if (puFirstSharedReg != nullptr) {
		*puFirstSharedReg = ZOR_UNDEF;
	}
	return ZEL_FALSE;
}

ZEL_BOOL FindInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 *puSharedRegNum, ARG *psArgOut)
{
	return FindInRegisterConsts(psState, &uValue, 1, puSharedRegNum, nullptr, psArgOut);
}

ZEL_BOOL GetConstantForRegister(ZOR_STATE *psState, ZEL_UINT32 uRegNum, DRIVER_CONST **ppsConst)
{
	const TREE_MAP *psMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
	DRIVER_CONST *psConst =
	    psMap != nullptr ? static_cast<DRIVER_CONST *>(TreeMapGetUInt(psMap, uRegNum)) : nullptr;
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
	return psConst != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_UINT32 GetBufferListForSharedRegister(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	if (psConst->uSrcBuffer == ZOR_UNDEF) {
		return ZOR_CONST_LIST_NO_BUFFER;
	}
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_BUFFER_BASE ||
	    psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE) {
		return (psConst->uSrcBuffer >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER &&
		        psConst->uSrcBuffer <= ZOR_EXPLICIT_RANGE_LAST_BUFFER)
		           ? ZOR_CONST_LIST_EXPLICIT_RANGE_BASES
		           : ZOR_DRIVER_CONSTS_BUFFER;
	}
	ZOR_ASSERT(psConst->uSrcBuffer < ZOR_CONSTBUFFERID_COUNT);
	return psConst->uSrcBuffer;
}

// The temporary that holds a driver-loaded constant; its register group must exist.
static REGISTER_GROUP *GetConstantGroup(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL);
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	REGISTER_GROUP *psNode = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
	ZOR_ASSERT(psNode != NULL);
	return psNode;
}

void JoinSharedRegGroups(ZOR_STATE *psState, const DRIVER_CONST *psConstA, const DRIVER_CONST *psConstB)
{
	REGISTER_GROUP *psNodeA = GetConstantGroup(psState, psConstA);
	REGISTER_GROUP *psNodeB = GetConstantGroup(psState, psConstB);
	ZEL_BOOL bSuccess = AddRegisterGroupLink(psState, psNodeA->uRegister, psNodeA, psNodeB->uRegister, psNodeB,
	                                         ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
	ZOR_ASSERT(bSuccess);
}

// Stand-in: the register allocator's in-register constants (value map, numbering, removal) complete these records
static SAPROG_RESULT *AddConstantResult(ZOR_STATE *psState, ZEL_UINT32 *puRegNum, ZEL_UINT32 uRegArrayIdx,
                                        ZEL_UINT32 uArrayOffset)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
	if (uRegArrayIdx != ZOR_UNDEF) {
		ZOR_ASSERT(uRegArrayIdx < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uRegArrayIdx];
		ZOR_ASSERT(uArrayOffset < psArray->uRegs);
		*puRegNum = psArray->uBaseReg + uArrayOffset;
	} else if (*puRegNum == ZOR_UNDEF) {
		*puRegNum = GetNextTempRegister(psState);
	}
	return CreateSAProgResult(psState, *puRegNum, SAPROG_RESULT_TYPE_DRIVERLOADED, uRegArrayIdx != ZOR_UNDEF,
	                          uRegArrayIdx, uArrayOffset);
}

static DRIVER_CONST *LinkNewConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                     SAPROG_RESULT *psResult)
{
	ZOR_ASSERT((uSrcBuffer != ZOR_UNDEF) || (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS));
	DRIVER_CONST *psConst = ZorAllocType<DRIVER_CONST>(psState);
	std::memset(psConst, 0, sizeof(*psConst));
	psConst->eFormat = eFormat;
	psConst->uNum = uNum;
	psConst->uSrcBuffer = uSrcBuffer;
	psConst->psResult = psResult;
	psResult->psDriverConst = psConst;
	AppendToListFixItrs(&psState->sConstCalcProg.sInRegisterConstList, &psConst->sListEntry);
	psState->sConstCalcProg.uInRegisterConstantCount++;
	return psConst;
}

void AddInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                           ZEL_UINT32 uRegNum, ZEL_UINT32 uRegArrayIdx, ZEL_UINT32 uArrayOffset,
                           DRIVER_CONST **ppsConst, ZEL_UINT32 *puRegNum)
{
	SAPROG_RESULT *psResult = AddConstantResult(psState, &uRegNum, uRegArrayIdx, uArrayOffset);
	DRIVER_CONST *psConst = LinkNewConstant(psState, uNum, eFormat, uSrcBuffer, psResult);
	TREE_MAP *psRegMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
	if (psRegMap != nullptr) {
		TreeMapSetUInt(psState, psRegMap, uRegNum, psConst);
	}
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
	if (puRegNum != nullptr) {
		*puRegNum = uRegNum;
	}
}

void AddArrayInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                ZEL_UINT32 uResultRegNum, EXPLICIT_CONST_ARRAY *psArrayNode, DRIVER_CONST **ppsConst)
{
	DRIVER_CONST *psConst;
	if (psArrayNode == nullptr) {
		AddInRegisterConstant(psState, uNum, eFormat, uSrcBuffer, uResultRegNum, ZOR_UNDEF, ZOR_UNDEF, &psConst,
		                      nullptr);
	} else {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArrayNode->uRegArrayIdx];
		ZOR_ASSERT(uResultRegNum >= psArray->uBaseReg && uResultRegNum - psArray->uBaseReg < psArray->uRegs);
		AddInRegisterConstant(psState, uNum, eFormat, uSrcBuffer, uResultRegNum, psArrayNode->uRegArrayIdx,
		                      uResultRegNum - psArray->uBaseReg, &psConst, nullptr);
		AppendToListFixItrs(&psArrayNode->sConstList, &psConst->sArrayEntry);
		psConst->psArray = psArrayNode;
	}
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
}

EXPLICIT_CONST_ARRAY *AddExplicitConstArray(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                            ZEL_UINT32 uLength)
{
	EXPLICIT_CONST_ARRAY *psNode = ZorAllocType<EXPLICIT_CONST_ARRAY>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->eFormat = eFormat;
	psNode->uSrcBuffer = uSrcBuffer;
	psNode->uRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_DRIVER_CONSTS, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uLength);
	AppendToListFixItrs(&psState->sConstCalcProg.sExplicitConstArrayList, &psNode->sListEntry);
	return psNode;
}

void GetInRegisterConstArg(ZOR_STATE *psState, const DRIVER_CONST *psConst, ARG *psArg)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL);
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	if (psState->uFlags & ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS) {
		InitInstArg(psState, psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber, psArg);
	} else if (psResult->bPartOfRange) {
		InitArrayArg(psState, psFixedReg->uRegArrayIdx, psFixedReg->uRegArrayOffset, psArg);
	} else {
		InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[0], psArg);
	}
}

void EnsureScratchConstants(ZOR_STATE *psState)
{
	// Stand-in: constant-buffer load promotion makes these constants once it exists

	for (ZEL_UINT32 uDword = 0; uDword < 2; uDword++) {
		if (psState->apsTempBaseConst[uDword] == nullptr) {
			AddInRegisterConstant(psState, uDword * 32U, INREGISTER_CONST_FORMAT_SCRATCH_BASE, ZOR_DRIVER_CONSTS_BUFFER,
			                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psState->apsTempBaseConst[uDword], nullptr);
		}
	}
	if (psState->psPerCoreScratchAreaSizeInBytes == nullptr) {
		// The size is known only once the whole area is laid out; the output builder fills it in.
		AddInRegisterConstant(psState, ZOR_UNDEF, INREGISTER_CONST_FORMAT_UNDEF, ZOR_DRIVER_CONSTS_BUFFER, ZOR_UNDEF,
		                      ZOR_UNDEF, ZOR_UNDEF, &psState->psPerCoreScratchAreaSizeInBytes, nullptr);
	}
}

void ReleaseInRegisterConstants(ZOR_STATE *psState)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	while (psConstCalc->sInRegisterConstList.psHead != nullptr) {
		DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psConstCalc->sInRegisterConstList.psHead);
		RemoveFromListFixItrs(&psConstCalc->sInRegisterConstList, &psConst->sListEntry);
		ZorFree(psState, &psConst, static_cast<ZEL_UINT32>(sizeof(DRIVER_CONST)));
	}
	psConstCalc->uInRegisterConstantCount = 0;
	while (psConstCalc->sExplicitConstArrayList.psHead != nullptr) {
		EXPLICIT_CONST_ARRAY *psNode =
		    ZOR_CONTAINING_RECORD(psConstCalc->sExplicitConstArrayList.psHead, EXPLICIT_CONST_ARRAY, sListEntry);
		RemoveFromListFixItrs(&psConstCalc->sExplicitConstArrayList, &psNode->sListEntry);
		ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(EXPLICIT_CONST_ARRAY)));
	}
	while (psConstCalc->sResultList.psHead != nullptr) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psConstCalc->sResultList.psHead, SAPROG_RESULT, sListEntry);
		RemoveFromListFixItrs(&psConstCalc->sResultList, &psResult->sListEntry);
		ZorFree(psState, &psResult, static_cast<ZEL_UINT32>(sizeof(SAPROG_RESULT)));
	}
	psConstCalc->sDriverLoadedResultList = ZOR_LIST{};
	psConstCalc->uNumResults = 0;
	psConstCalc->uNumInstResults = 0;
	psState->apsTempBaseConst[0] = nullptr;
	psState->apsTempBaseConst[1] = nullptr;
	psState->psPerCoreScratchAreaSizeInBytes = nullptr;
}
