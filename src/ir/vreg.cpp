/*
 * Hands out numbers for temporaries and predicates and, while the record tables exist, keeps one
 * VREGISTER per number that the property functions read and change. Numbers come from two counters
 * in ZOR_STATE; records are found again by type and number, or straight through an operand's
 * psRegister. CreateRegisterTables has to run before numbering for a register to get a record, and
 * FreeRegisterTables ends the life of every record. Array operands are answered from the array's
 * own entry in apsVecArrayReg instead of the two tables.
 */
#include "ir/vreg.h"

#include <cstdint>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_vector_tree.h"
#include "ir/inst.h"
#include "ir/vec_array.h"

static BVT_ELEMENT_ARRAY *RegisterTable(ZOR_STATE *psState, ZEL_UINT32 eType)
{
	// Everything that is not a temporary maps to the predicate table, so the caller must have
	// checked the type first.
	return eType == ZOR_REGTYPE_TEMP ? psState->psTempVRegTable : psState->psPredVRegTable;
}

ZEL_UINT32 GetNextRegister(ZOR_STATE *psState, ZEL_UINT32 eType, VREGISTER **ppsVReg)
{
	if (eType != ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT(eType == ZOR_REGTYPE_PREDICATE);
	}
	ZEL_UINT32 *puCounter = eType == ZOR_REGTYPE_TEMP ? &psState->uNumRegisters : &psState->uNumPredicates;
	// The all-ones number means "undefined" and is never handed out.
	ZOR_ASSERT(*puCounter != ZOR_UNDEF);
	// The number is used up whether or not a record is made for it, so numbering goes on the same
	// without a table.
	ZEL_UINT32 uNumber = (*puCounter)++;

	VREGISTER *psVReg = nullptr;
	BVT_ELEMENT_ARRAY *psTable = RegisterTable(psState, eType);
	if (psTable != nullptr) {
		psVReg = ZorAllocType<VREGISTER>(psState);
		UseDefInitChain(&psVReg->sUseDefChain, psVReg);
		psVReg->eType = eType;
		psVReg->uNumber = uNumber;
		UseDefQueueChainForDCE(psState, &psVReg->sUseDefChain);
		psVReg->bUniform = ZEL_FALSE;
		psVReg->sValidHwRegisterMask = VREG_INITIAL_HW_MASK;
		psVReg->uHwRegNum = ZOR_UNDEF;
		// Table elements are 64-bit integers, so the pointer is stored through uintptr_t;
		// LookUpVRegister and FreeVRegisterElement reverse the same casts.
		BitVectorTree_SetElement(psState, psTable, uNumber, static_cast<ZEL_UINT64>(reinterpret_cast<uintptr_t>(psVReg)));
	}
	if (ppsVReg != nullptr) {
		*ppsVReg = psVReg;
	}
	return uNumber;
}

ZEL_UINT32 GetNextTempRegister(ZOR_STATE *psState)
{
	return GetNextRegister(psState, ZOR_REGTYPE_TEMP, nullptr);
}

ZEL_UINT32 GetNextPredicateRegister(ZOR_STATE *psState)
{
	return GetNextRegister(psState, ZOR_REGTYPE_PREDICATE, nullptr);
}

// Relies on the counter rising by one per call to get consecutive numbers: with the counter at 10
// and uCount 3 it returns 10 and leaves 13. A uCount of 0 still takes one number.
ZEL_UINT32 GetNextTempRegisters(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uFirst = GetNextTempRegister(psState);
	for (ZEL_UINT32 i = 1; i < uCount; i++) {
		GetNextTempRegister(psState);
	}
	return uFirst;
}

static VREGISTER *LookUpVRegister(BVT_ELEMENT_ARRAY *psTable, ZEL_UINT32 uNumber)
{
	// Without a table no register has a record, and callers get null instead of a lookup.
	if (psTable == nullptr) {
		return nullptr;
	}
	return reinterpret_cast<VREGISTER *>(static_cast<uintptr_t>(BitVectorTree_GetElement(psTable, uNumber)));
}

VREGISTER *GetVRegister(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	switch (uType) {
	case ZOR_REGTYPE_TEMP:
		return LookUpVRegister(psState->psTempVRegTable, uNumber);
	case ZOR_REGTYPE_PREDICATE:
		// Once this flag is set a predicate number no longer leads to a record, even if the table
		// still holds one under that number.
		if (psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) {
			return nullptr;
		}
		return LookUpVRegister(psState->psPredVRegTable, uNumber);
	case ZOR_REGTYPE_REGARRAY:
	case ZOR_REGTYPE_WHOLEARRAY:
		return GetVecArrayRegister(psState, uNumber);
	default:
		return nullptr;
	}
}

VREGISTER *GetVecArrayRegister(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	// The number indexes apsVecArrayReg directly, so it must be in range; an entry in range may
	// still be null, which is passed on as null.
	ZOR_ASSERT(uNumber < psState->uNumVecArrayRegs);
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
	return psArray != nullptr ? &psArray->sArrayVReg : nullptr;
}

// Constants, immediates and unused sources are uniform by their type alone. Temporaries and arrays
// depend on the flag in their record, and a missing record counts as not uniform, as does any
// other type, predicates included.
ZEL_BOOL IsUniformRegister(const ARG *psArg)
{
	switch (psArg->uType) {
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_UNUSEDSOURCE:
		return ZEL_TRUE;
	case ZOR_REGTYPE_TEMP:
	case ZOR_REGTYPE_REGARRAY:
		return (psArg->psRegister != nullptr && psArg->psRegister->bUniform) ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

// Works on the record the operand already points to; without one nothing is marked and null is
// returned, so the caller can tell.
VREGISTER *MarkUniformRegister(const ARG *psArg)
{
	VREGISTER *psVReg = psArg->psRegister;
	if (psVReg != nullptr) {
		psVReg->bUniform = ZEL_TRUE;
	}
	return psVReg;
}

VREGISTER *MarkUniformVRegister(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	VREGISTER *psVReg = GetVRegister(psState, uType, uNumber);
	if (psVReg != nullptr) {
		psVReg->bUniform = ZEL_TRUE;
	}
	return psVReg;
}

// The operations on a temporary by number need its record.
static VREGISTER *GetTempRecord(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, uTemp);
	ZOR_ASSERT(psVReg != NULL);
	return psVReg;
}

void CopyRegisterUniform(ZOR_STATE *psState, ZEL_UINT32 uDestTemp, ZEL_UINT32 uSrcTemp)
{
	// Copies the flag in both directions of change: a non-uniform source also clears the
	// destination's flag. Both temporaries must have records.
	GetTempRecord(psState, uDestTemp)->bUniform = GetTempRecord(psState, uSrcTemp)->bUniform;
}

ZEL_BOOL IsRegisterHwTypeValid(ZOR_STATE *psState, ZEL_UINT32 uTemp, ZEL_UINT32 eHwType)
{
	// The type is used as a bit position in a 32-bit mask, and a shift by 32 or more is undefined.
	ZOR_ASSERT(eHwType < 32U);
	return (GetTempRecord(psState, uTemp)->sValidHwRegisterMask & (1U << eHwType)) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void SetRegisterHwTypeValid(const ARG *psArg, ZEL_UINT32 eHwType, ZEL_BOOL bValid)
{
	VREGISTER *psVReg = psArg->psRegister;
	// Unlike the query, the setter quietly ignores an operand without a record or a type that has
	// no bit in the mask.
	if (psVReg == nullptr || eHwType >= 32U) {
		return;
	}
	if (bValid) {
		psVReg->sValidHwRegisterMask |= 1U << eHwType;
	} else {
		psVReg->sValidHwRegisterMask &= ~(1U << eHwType);
	}
}

ZEL_BOOL IsRegisterSlotValid(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	return IsRegisterHwTypeValid(psState, uTemp, ZOR_REGTYPE_SLOT);
}

void SetRegisterSlotValid(const ARG *psArg, ZEL_BOOL bValid)
{
	SetRegisterHwTypeValid(psArg, ZOR_REGTYPE_SLOT, bValid);
}

void CopyRegisterSlotValid(ZOR_STATE *psState, ZEL_UINT32 uDestTemp, ZEL_UINT32 uSrcTemp)
{
	VREGISTER *psDest = GetTempRecord(psState, uDestTemp);
	VREGISTER *psSrc = GetTempRecord(psState, uSrcTemp);
	// Replaces the slot bit alone; the destination keeps its own answer for every other hardware
	// type.
	psDest->sValidHwRegisterMask =
	    (psDest->sValidHwRegisterMask & ~(1U << ZOR_REGTYPE_SLOT)) | (psSrc->sValidHwRegisterMask & (1U << ZOR_REGTYPE_SLOT));
}

void RestrictVRegHwRegMask(ZOR_STATE *psState, const ARG *psReg, ZEL_UINT32 uMask)
{
	ZOR_ASSERT(psReg->uType == ZOR_REGTYPE_TEMP);
	VREGISTER *psVReg = GetTempRecord(psState, psReg->uNumber);
	// The mask can only shrink here, and at least one type must be left for the register to live
	// in: 0x6 restricted by 0x4 leaves 0x4, while restricting it by 0x8 leaves 0 and trips the
	// assertion.
	psVReg->sValidHwRegisterMask &= uMask;
	ZOR_ASSERT(!IsEmptyValidHwRegMask(psVReg->sValidHwRegisterMask));
}

// Reduces an operand to the set of hardware types it may live in, one bit per type, and optionally
// to its hardware number. Temporaries and arrays of temporaries answer from their record's mask; a
// type that is already fixed gives a mask with just its own bit.
ZEL_UINT32 GetArgRegTypeMask(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puNumber)
{
	ZEL_UINT32 uArgType = psArg->uType;
	ZEL_UINT32 uArgNumber = psArg->uNumber;
	ZEL_UINT32 uOffset = 0;
	if (uArgType == ZOR_REGTYPE_REGARRAY || uArgType == ZOR_REGTYPE_WHOLEARRAY) {
		ZOR_ASSERT(psArg->uNumber < psState->uNumVecArrayRegs);
		if (uArgType == ZOR_REGTYPE_REGARRAY) {
			uOffset = psArg->uArrayOffset;
		}
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
		ZOR_ASSERT(psArray != NULL);
		// An array placed in some other register type is replaced by that type and its base
		// number, and so takes the plain path at the end. The remaining arrays keep their array
		// number and are resolved by the next step.
		if (psArray->uRegType != ZOR_REGTYPE_TEMP && psArray->uRegType != ZOR_REGTYPE_REGARRAY) {
			uArgType = psArray->uRegType;
			uArgNumber = psArray->uBaseReg;
		} else {
			uArgType = ZOR_REGTYPE_REGARRAY;
		}
	}

	ZEL_UINT32 uMask;
	ZEL_UINT32 uNumber;
	if (uArgType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(uArgNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArgNumber];
		ZOR_ASSERT(psArray != NULL);
		if (psArray->uRegType != ZOR_REGTYPE_TEMP) {
			uMask = 1U << psArray->uRegType;
			uNumber = psArray->uBaseReg;
		} else {
			uMask = psArray->sArrayVReg.sValidHwRegisterMask;
			uNumber = psArray->sArrayVReg.uHwRegNum;
		}
	} else if (uArgType == ZOR_REGTYPE_TEMP) {
		const VREGISTER *psVReg = GetTempRecord(psState, uArgNumber);
		uMask = psVReg->sValidHwRegisterMask;
		uNumber = psVReg->uHwRegNum;
	} else {
		ZOR_ASSERT(uArgType < 32U);
		uMask = 1U << uArgType;
		uNumber = uArgNumber;
	}
	// The element offset is added to a known number only: base 16 with offset 2 gives 18. Adding 2
	// to the all-ones ZOR_UNDEF would wrap to 1 and look like an assigned register.
	if (puNumber != nullptr) {
		*puNumber = uNumber != ZOR_UNDEF ? uNumber + uOffset : ZOR_UNDEF;
	}
	return uMask;
}

// Each table is made only if absent, so a repeated call keeps the existing records. Registers
// numbered before the first call stay without a record.
void CreateRegisterTables(ZOR_STATE *psState)
{
	if (psState->psTempVRegTable == nullptr) {
		psState->psTempVRegTable = BitVectorTree_CreateElementArray(psState, 256);
	}
	if (psState->psPredVRegTable == nullptr) {
		psState->psPredVRegTable = BitVectorTree_CreateElementArray(psState, 64);
	}
}

static void FreeVRegisterElement(ZOR_STATE *psState, ZEL_UINT64 *puElement)
{
	VREGISTER *psVReg = reinterpret_cast<VREGISTER *>(static_cast<uintptr_t>(*puElement));
	if (psVReg != nullptr) {
		// The chain is embedded in the record, so it has to leave the queue before the memory
		// goes; otherwise the queue would keep a pointer into freed memory.
		UseDefUnqueueChain(psState, &psVReg->sUseDefChain);
		ZorFree(psState, &psVReg, sizeof(VREGISTER));
	}
	*puElement = 0;
}

void FreeRegisterTables(ZOR_STATE *psState)
{
	BVT_ELEMENT_ARRAY **appsTables[] = {&psState->psTempVRegTable, &psState->psPredVRegTable};
	for (BVT_ELEMENT_ARRAY **ppsTable : appsTables) {
		if (*ppsTable != nullptr) {
			// The elements hold only addresses of separately allocated records, so the callback
			// frees those records before the array that leads to them is destroyed.
			BitVectorTree_ClearElementArray(psState, *ppsTable, FreeVRegisterElement);
			BitVectorTree_DestroyElementArray(psState, ppsTable);
		}
	}
}
