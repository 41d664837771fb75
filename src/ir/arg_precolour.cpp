/*
 * Resolves an operand to the register type it is pinned to and, where known, its number there. An
 * array operand is first replaced by its base register; a temporary, used directly or as the base
 * of an array, is then looked up through its register group. The special-register query follows
 * the definition of a temporary instead of its group.
 */
#include "ir/arg_precolour.h"

#include "ir/fixed_reg.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"

// A temporary bound through its group to a fixed register sits in that
// register's bank.
static ZEL_UINT32 GetTempPrecolouredRegister(ZOR_STATE *psState, ZEL_UINT32 uTempNum, ZEL_UINT32 uOffset,
                                             ZEL_UINT32 *puHwNum)
{
	const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTempNum);
	if (psGroup == nullptr || psGroup->psFixedReg == nullptr) {
		*puHwNum = ZOR_UNDEF;
		return ZOR_REGTYPE_TEMP;
	}
	const FIXED_REG *psFixedReg = psGroup->psFixedReg;
	// The bank can be settled while the number is still open, so the type is returned in both
	// cases. Fixed register 8 with group offset 2 and uOffset 1 gives 11.
	if (psFixedReg->sPReg.uNumber == ZOR_UNDEF) {
		*puHwNum = ZOR_UNDEF;
	} else {
		*puHwNum = psFixedReg->sPReg.uNumber + psGroup->uFixedRegOffset + uOffset;
	}
	return psFixedReg->sPReg.uType;
}

ZEL_UINT32 GetArgPrecolouredRegister(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puHwNum)
{
	ZEL_UINT32 uHwNum;
	ZEL_UINT32 eType;
	if (psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY) {
		ZOR_ASSERT(psArg->uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
		ZOR_ASSERT(psArray != NULL);
		ZEL_UINT32 uOffset = psArg->uType == ZOR_REGTYPE_REGARRAY ? psArg->uArrayOffset : 0U;
		eType = psArray->uRegType;
		ZEL_UINT32 uBase = psArray->uBaseReg;
		if (eType == ZOR_REGTYPE_REGARRAY) {
			// An array laid over another array's registers.
			ZEL_UINT32 uArgNumber = uBase;
			ZOR_ASSERT(uArgNumber < psState->uNumVecArrayRegs);
			const VEC_ARRAY_REG *psInner = psState->apsVecArrayReg[uArgNumber];
			ZOR_ASSERT(psInner != NULL);
			// One level of overlay is followed: the inner array supplies type and base, while the
			// element offset of the operand is kept.
			eType = psInner->uRegType;
			uBase = psInner->uBaseReg;
		}
		if (eType == ZOR_REGTYPE_TEMP) {
			eType = GetTempPrecolouredRegister(psState, uBase, uOffset, &uHwNum);
		} else {
			uHwNum = uBase + uOffset;
		}
	} else if (psArg->uType == ZOR_REGTYPE_TEMP) {
		eType = GetTempPrecolouredRegister(psState, psArg->uNumber, 0, &uHwNum);
	} else {
		eType = psArg->uType;
		uHwNum = psArg->uNumber + psArg->uArrayOffset;
	}
	if (puHwNum != nullptr) {
		*puHwNum = uHwNum;
	}
	return eType;
}

ZEL_UINT32 GetArgSpecialRegNum(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_SPECIAL_REGISTER) {
		return psArg->uNumber;
	}
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return ZOR_SPECIAL_REG_NONE;
	}
	const USEDEF_CHAIN *psArgChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	ZOR_ASSERT(psArgChain != NULL);
	const USEDEF *psDef = psArgChain->psDef;
	if (psDef != nullptr && psDef->eType == DEF_TYPE_FIXEDREG &&
	    psDef->u.psFixedReg->sPReg.uType == ZOR_REGTYPE_SPECIAL_REGISTER) {
		// The location counts on from the first register: number 4 with location 2 gives 6.
		return psDef->u.psFixedReg->sPReg.uNumber + psDef->uLocation;
	}
	return ZOR_SPECIAL_REG_NONE;
}
