#include "ir/saprog_result.h"

#include <cstdint>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/tree_map.h"
#include "ir/reg_groups.h"
#include "ir/vreg.h"

ZEL_BOOL AllocConstSharedRegs(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 *puFirstAllocatedSH,
                              ZEL_UINT32 *puFirstFree)
{
	if (puFirstAllocatedSH != nullptr) {
		*puFirstAllocatedSH = ZOR_UNDEF;
	}
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	ZOR_ASSERT(psConstCalc->uNextSharedRegisterHardwareNum >= psParams->uInRegisterConstantOffset);
	ZEL_UINT32 uRoom = psParams->uInRegisterConstantOffset + psConstCalc->uInRegisterConstantLimit -
	                   psConstCalc->uNextSharedRegisterHardwareNum;
	if (uRoom < uCount) {
		ZOR_ASSERT(puFirstAllocatedSH == NULL);
		return ZEL_FALSE;
	}
	if (puFirstAllocatedSH != nullptr) {
		*puFirstAllocatedSH = psConstCalc->uNextSharedRegisterHardwareNum;
		psConstCalc->uNextSharedRegisterHardwareNum += uCount;
	} else if (puFirstFree != nullptr) {
		*puFirstFree = psConstCalc->uNextSharedRegisterHardwareNum;
	}
	return ZEL_TRUE;
}

static FIXED_REG *CreateResultFixedReg(ZOR_STATE *psState, ZEL_UINT32 eLocation, ZEL_UINT32 uHwNum,
                                       ZEL_UINT32 uRegNum, ZEL_BOOL bPartOfRange, ZEL_UINT32 uArrayIdx,
                                       ZEL_UINT32 uArrayOffset)
{
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_SECONDARY, eLocation, ZOR_REGTYPE_SHARED, uHwNum, 1);
	psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
	psFixedReg->auVRegNum[0] = uRegNum;
	if (bPartOfRange) {
		psFixedReg->uRegArrayIdx = uArrayIdx;
		psFixedReg->uRegArrayOffset = uArrayOffset;
	}
	if (eLocation == FIXED_REG_LOCATION_INPUT) {
		UseDefSetFixedRegDef(psState, psFixedReg, 0);
	} else {
		ZOR_ASSERT(psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
		UseDefSetFixedRegUse(psState, psFixedReg, 0);
	}
	return psFixedReg;
}

SAPROG_RESULT *CreateSAProgResult(ZOR_STATE *psState, ZEL_UINT32 uRegNum, SAPROG_RESULT_TYPE eType,
                                  ZEL_BOOL bPartOfRange, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uArrayOffset)
{
	ZEL_UINT32 uHwNum = ZOR_UNDEF;
	if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) && eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
		AllocConstSharedRegs(psState, 1, &uHwNum, nullptr);
	}

	SAPROG_RESULT *psResult = ZorAllocType<SAPROG_RESULT>(psState);
	std::memset(psResult, 0, sizeof(*psResult));
	if (eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
		psResult->psInFixedReg = CreateResultFixedReg(psState, FIXED_REG_LOCATION_INPUT, uHwNum, uRegNum, bPartOfRange,
		                                              uArrayIdx, uArrayOffset);
	}
	psResult->psOutFixedReg = CreateResultFixedReg(psState, FIXED_REG_LOCATION_OUTPUT, uHwNum, uRegNum, bPartOfRange,
	                                               uArrayIdx, uArrayOffset);
	psResult->uNumHwRegisters = 1;
	psResult->eType = eType;
	psResult->bPartOfRange = bPartOfRange;

	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	if (eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
		// The register map of constants is kept by the constant's creation.
		AppendToListFixItrs(&psConstCalc->sDriverLoadedResultList, &psResult->sDriverLoadedListEntry);
	}
	if (psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) {
		AttachSAProgResultRegGroup(psState, psResult);
	}
	AppendToListFixItrs(&psConstCalc->sResultList, &psResult->sListEntry);
	psConstCalc->uNumResults++;
	if (eType == SAPROG_RESULT_TYPE_CALC) {
		psConstCalc->uNumInstResults++;
	}
	psConstCalc->uConstSharedRegCount += psResult->uNumHwRegisters;
	if (bPartOfRange) {
		MarkUniformVRegister(psState, ZOR_REGTYPE_REGARRAY, uArrayIdx);
	} else {
		MarkUniformVRegister(psState, ZOR_REGTYPE_TEMP, uRegNum);
	}
	return psResult;
}

void AttachSAProgResultRegGroup(ZOR_STATE *psState, SAPROG_RESULT *psResult)
{
	FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	REGISTER_GROUP *psGroup = GetOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[0]);
	psGroup->psFixedReg = psFixedReg;
	psGroup->uFixedRegOffset = 0;
	VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
	ZOR_ASSERT(psVReg != NULL);
	psVReg->sValidHwRegisterMask = 1U << psFixedReg->sPReg.uType;
}
