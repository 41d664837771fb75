/*
 * Creates, numbers and removes the values the secondary program leaves in shared registers for
 * other code to read. A result is either driver-loaded, with an input and an output fixed register
 * on the same temporary, or calculated, with an output one only. Creation and removal share the
 * counters and lists in psState->sConstCalcProg, which must change together. Once
 * ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS is set, hardware numbers are handed out upwards from a running
 * next number. Callers can probe for room with CheckSharedRegsAvailable before creating a result.
 */
#include "ir/saprog_result.h"

#include <cstdint>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/tree_map.h"
#include "hw/hw_limits.h"
#include "ir/in_reg_const.h"
#include "ir/reg_groups.h"
#include "ir/vreg.h"

// Clamped to ZOR_SHARED_REGISTER_COUNT, so an offset beyond the register file becomes its end.
ZEL_UINT32 GetInRegisterConstantOffset(const ZOR_STATE *psState)
{
	ZEL_UINT32 uOffset = psState->psSAOffsets->uInRegisterConstantOffset;
	return uOffset < ZOR_SHARED_REGISTER_COUNT ? uOffset : ZOR_SHARED_REGISTER_COUNT;
}

// Calculated results have no input register, hence the fallback. Where both exist they were
// created with the same temporary and hardware number, so either one answers for the result.
static const FIXED_REG *GetResultFixedReg(const SAPROG_RESULT *psResult)
{
	return psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

ZEL_UINT32 GetSAProgResultRegNum(ZOR_STATE *psState, const SAPROG_RESULT *psResult)
{
	const FIXED_REG *psFixedReg = GetResultFixedReg(psResult);
	ZOR_ASSERT(psFixedReg != NULL);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	return psFixedReg->auVRegNum[0];
}

// Has two modes: with puFirstAllocatedSH the registers are reserved and the next number moves on;
// without it nothing changes and puFirstFree merely receives the next number. A reserving call
// must fit, since a refusal asserts that no reservation was asked for.
ZEL_BOOL AllocConstSharedRegs(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 *puFirstAllocatedSH,
                              ZEL_UINT32 *puFirstFree)
{
	if (puFirstAllocatedSH != nullptr) {
		*puFirstAllocatedSH = ZOR_UNDEF;
	}
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	const ZEL_UINT32 uOffset = GetInRegisterConstantOffset(psState);
	ZOR_ASSERT(psConstCalc->uNextSharedRegisterHardwareNum >= uOffset);
	// In 64 bits: the caller's limit may be anything, and no room is a refusal, not a wrap.
	ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(uOffset) + psConstCalc->uInRegisterConstantLimit;
	// With offset 4, limit 10 and next number 12, the end is 14 and the room 2: a count of 2 fits,
	// 3 is refused. If the next number is already past the end this subtraction wraps to a huge
	// value, so the test below compares the two before trusting uRoom.
	ZEL_UINT64 uRoom = uEnd - psConstCalc->uNextSharedRegisterHardwareNum;
	if (uEnd < psConstCalc->uNextSharedRegisterHardwareNum || uRoom < uCount) {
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

// Reserves nothing. Two limits apply: the numbers left, once numbers are assigned, and the count
// of registers in use. The first register stays ZOR_UNDEF before numbers are assigned, and it is
// written before the second test, so it means something only when TRUE is returned.
ZEL_BOOL CheckSharedRegsAvailable(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 *puFirstSharedReg)
{
	ZEL_UINT32 uFirst = ZOR_UNDEF;
	if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) && !AllocConstSharedRegs(psState, uCount, nullptr, &uFirst)) {
		uFirst = ZOR_UNDEF;
		if (puFirstSharedReg != nullptr) {
			*puFirstSharedReg = uFirst;
		}
		return ZEL_FALSE;
	}
	if (puFirstSharedReg != nullptr) {
		*puFirstSharedReg = uFirst;
	}
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// With 6 registers in use and a limit of 8, a count of 2 passes and 3 gives 9, which fails.
	ZEL_UINT64 uNeeded = static_cast<ZEL_UINT64>(uCount) + psConstCalc->uConstSharedRegCount;
	return uNeeded <= psConstCalc->uInRegisterConstantLimit ? ZEL_TRUE : ZEL_FALSE;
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
	// An input register defines the temporary, as its value is there on entry; an output register
	// uses it, which keeps the value wanted up to the program's end.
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
	// Reserved once, ahead of both fixed registers, so that input and output get the same number.
	// A calculated result starts with ZOR_UNDEF.
	if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) && eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
		AllocConstSharedRegs(psState, 1, &uHwNum, nullptr);
	}

	SAPROG_RESULT *psResult = ZorAllocType<SAPROG_RESULT>(psState);
	// The zeroed psInFixedReg is what later marks a calculated result as having an output register
	// only. psDriverConst also starts null; for a driver-loaded result it has to be set before
	// DropConstCalcResult, which asserts it.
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
	// Must follow the creation of the fixed registers, because the group is bound to one of them.
	if (psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) {
		AttachSAProgResultRegGroup(psState, psResult);
	}
	AppendToListFixItrs(&psConstCalc->sResultList, &psResult->sListEntry);
	psConstCalc->uNumResults++;
	if (eType == SAPROG_RESULT_TYPE_CALC) {
		psConstCalc->uNumInstResults++;
	}
	psConstCalc->uConstSharedRegCount += psResult->uNumHwRegisters;
	// For a range the whole array is marked uniform, not the single temporary.
	if (bPartOfRange) {
		MarkUniformVRegister(psState, ZOR_REGTYPE_REGARRAY, uArrayIdx);
	} else {
		MarkUniformVRegister(psState, ZOR_REGTYPE_TEMP, uRegNum);
	}
	return psResult;
}

// Binds the result's temporary to its fixed register, at offset 0 because that register is one
// long. Needs an existing virtual register for the temporary.
void AttachSAProgResultRegGroup(ZOR_STATE *psState, SAPROG_RESULT *psResult)
{
	FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	REGISTER_GROUP *psGroup = GetOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[0]);
	psGroup->psFixedReg = psFixedReg;
	psGroup->uFixedRegOffset = 0;
	VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
	ZOR_ASSERT(psVReg != NULL);
	// One bit per register type: ZOR_REGTYPE_SHARED is 3, giving mask 8, so no other bank is
	// allowed.
	psVReg->sValidHwRegisterMask = 1U << psFixedReg->sPReg.uType;
}

// Undoes CreateSAProgResult and frees psResult, so the caller's pointer is dead afterwards. The
// fixed registers go last because the steps before still read their numbers.
void DropConstCalcResult(ZOR_STATE *psState, SAPROG_RESULT *psResult)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	if (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) {
		const FIXED_REG *psFixedReg = GetResultFixedReg(psResult);
		const ZEL_UINT32 uOffsetBase = GetInRegisterConstantOffset(psState);
		ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_SHARED);
		ZOR_ASSERT(psFixedReg->sPReg.uNumber >= uOffsetBase);
		// End of the result counted from the constant offset: with offset 4, hardware number 9 and
		// one register it is 6, so the result is last when 6 registers are in use.
		ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psFixedReg->sPReg.uNumber - uOffsetBase) + psResult->uNumHwRegisters;
		ZOR_ASSERT(uEnd <= psConstCalc->uConstSharedRegCount);
		if (uEnd == psConstCalc->uConstSharedRegCount) {
			ZOR_ASSERT(psConstCalc->sResultList.psTail == &psResult->sListEntry);
			// A result in the middle leaves a hole; the last one gives its registers back.
			ZEL_UINT32 uShrunk = psConstCalc->uConstSharedRegCount - psResult->uNumHwRegisters;
			// The count never shrinks below the high water mark: going from 6 to 5 is allowed with
			// a mark of 5, but with a mark of 6 the count stays.
			if (uShrunk >= psConstCalc->uSharedRegHighWaterMark) {
				psConstCalc->uConstSharedRegCount = uShrunk;
			}
		}
	} else {
		// Without assigned numbers position doesn't matter, so the count simply drops, stopping at
		// zero rather than wrapping.
		psConstCalc->uConstSharedRegCount = psConstCalc->uConstSharedRegCount > psResult->uNumHwRegisters
		                                        ? psConstCalc->uConstSharedRegCount - psResult->uNumHwRegisters
		                                        : 0U;
	}

	RemoveFromListFixItrs(&psConstCalc->sResultList, &psResult->sListEntry);
	ZOR_ASSERT(psConstCalc->uNumResults > 0);
	psConstCalc->uNumResults--;

	if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
		DRIVER_CONST *psDriverConst = psResult->psDriverConst;
		ZOR_ASSERT(psDriverConst != NULL);
		// The constant outlives this result, so it is taken off its array's list and its back
		// pointer cleared; otherwise it would still point at freed memory.
		if (psDriverConst->psArray != nullptr) {
			RemoveFromListFixItrs(&psDriverConst->psArray->sConstList, &psDriverConst->sArrayEntry);
			psDriverConst->psArray = nullptr;
		}
		ZOR_ASSERT(psDriverConst->psResult == psResult);
		psDriverConst->psResult = nullptr;
		RemoveFromListFixItrs(&psConstCalc->sDriverLoadedResultList, &psResult->sDriverLoadedListEntry);
		if (psConstCalc->psInRegisterConstSharedRegister != nullptr) {
			const FIXED_REG *psFixedReg = GetResultFixedReg(psResult);
			// The map is keyed by the temporary's number, not the hardware number.
			TREE_MAP_UINT_ELEMENT sKey = {psFixedReg->auVRegNum[0], nullptr};
			TreeMapRemove(psState, psConstCalc->psInRegisterConstSharedRegister, &sKey, nullptr, nullptr);
		}
	} else {
		ZOR_ASSERT(psResult->eType == SAPROG_RESULT_TYPE_CALC);
		ZOR_ASSERT(psConstCalc->uNumInstResults > 0);
		psConstCalc->uNumInstResults--;
	}

	if (psResult->psInFixedReg != nullptr) {
		DeleteFixedReg(psState, psResult->psInFixedReg);
	}
	if (psResult->psOutFixedReg != nullptr) {
		DeleteFixedReg(psState, psResult->psOutFixedReg);
	}
	ZorFree(psState, &psResult, static_cast<ZEL_UINT32>(sizeof(SAPROG_RESULT)));
}
