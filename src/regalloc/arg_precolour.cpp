/*
 * Answers which register an operand is already tied to before allocation is complete. One query
 * follows arrays to their base register and temporaries to the fixed register of their group,
 * returning the type and, on request, the number. The other finds the special register behind an
 * operand through its definition.
 */
#include "regalloc/arg_precolour.h"

#include "ir/fixed_reg.h"
#include "ir/vec_array.h"
#include "regalloc/reg_groups.h"

namespace {

// A temporary (plus uOffset registers): the fixed register its group is
// bound to, if any.
ZEL_UINT32 ResolveTemp(ZOR_STATE *psState, ZEL_UINT32 uTempNum, ZEL_UINT32 uOffset, ZEL_UINT32 *puHwNum)
{
	const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTempNum);
	if (psGroup == nullptr || psGroup->psFixedReg == nullptr) {
		*puHwNum = ZOR_UNDEF;
		return ZOR_REGTYPE_TEMP;
	}
	// The type is known even when the number is still open, and no offset is added to an undefined
	// number. With fixed register 8, a group offset of 1 and uOffset 2, the result is 11.
	const FIXED_REG *psFixedReg = psGroup->psFixedReg;
	*puHwNum = psFixedReg->sPReg.uNumber == ZOR_UNDEF
	               ? ZOR_UNDEF
	               : psFixedReg->sPReg.uNumber + psGroup->uFixedRegOffset + uOffset;
	return psFixedReg->sPReg.uType;
}

// The array number must be in range and its table entry present.
const VEC_ARRAY_REG *GetArray(ZOR_STATE *psState, ZEL_UINT32 uArrayNum)
{
	ZOR_ASSERT_TEXT(uArrayNum < psState->uNumVecArrayRegs, "psArg->uNumber < psState->uNumVecArrayRegs");
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNum];
	ZOR_ASSERT(psArray != NULL);
	return psArray;
}

} // namespace

ZEL_UINT32 GetArgPrecolouredRegister(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puHwNum)
{
	ZEL_UINT32 uHwNum;
	ZEL_UINT32 uType;

	if (psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY) {
		const VEC_ARRAY_REG *psArray = GetArray(psState, psArg->uNumber);
		// A whole-array operand stands for the array's first register.
		ZEL_UINT32 uOffset = psArg->uType == ZOR_REGTYPE_REGARRAY ? psArg->uArrayOffset : 0;
		ZEL_UINT32 uBase = psArray->uBaseReg;
		uType = psArray->uRegType;
		// An array laid over another array: resolved once more.
		if (uType == ZOR_REGTYPE_REGARRAY) {
			const VEC_ARRAY_REG *psBaseArray = GetArray(psState, uBase);
			uType = psBaseArray->uRegType;
			uBase = psBaseArray->uBaseReg;
		}
		// Only the base temporary is looked up, so the offset assumes that the array's registers
		// are consecutive.
		if (uType == ZOR_REGTYPE_TEMP) {
			uType = ResolveTemp(psState, uBase, uOffset, &uHwNum);
		} else {
			uHwNum = uBase + uOffset;
		}
	} else if (psArg->uType == ZOR_REGTYPE_TEMP) {
		uType = ResolveTemp(psState, psArg->uNumber, 0, &uHwNum);
	} else {
		uType = psArg->uType;
		uHwNum = psArg->uNumber;
	}

	if (puHwNum != nullptr) {
		*puHwNum = uHwNum;
	}
	return uType;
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
		// uLocation is the position within the fixed register's range: base 20 and location 2 give
		// 22.
		return psDef->u.psFixedReg->sPReg.uNumber + psDef->uLocation;
	}
	return ZOR_SPECIAL_REG_NONE;
}
