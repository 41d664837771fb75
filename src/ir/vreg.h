// Virtual registers: the records of temporaries and predicates and the
// per-register properties shared by bank rules, uniformity and allocation.
#ifndef ZOR_IR_VREG_H
#define ZOR_IR_VREG_H

#include "ir/regtype.h"
#include "ir/usedef.h"

struct ARG_TAG;

// A new temporary may live in every hardware type from 1 to 27 except
// hardware constants and slot registers.
#define VREG_INITIAL_HW_MASK 0x0FFFFDDEU

typedef struct VREGISTER_TAG {
	USEDEF_CHAIN sUseDefChain;
	ZEL_UINT32 sValidHwRegisterMask;
	ZEL_UINT32 uHwRegNum;
	ZEL_UINT32 bUniform;
	ZEL_UINT32 eType;
	ZEL_UINT32 uNumber;
} VREGISTER;

ZEL_UINT32 GetNextRegister(ZOR_STATE *psState, ZEL_UINT32 eType, VREGISTER **ppsVReg);
ZEL_UINT32 GetNextTempRegister(ZOR_STATE *psState);
ZEL_UINT32 GetNextPredicateRegister(ZOR_STATE *psState);
ZEL_UINT32 GetNextTempRegisters(ZOR_STATE *psState, ZEL_UINT32 uCount);

VREGISTER *GetVRegister(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
VREGISTER *GetVecArrayRegister(ZOR_STATE *psState, ZEL_UINT32 uNumber);

ZEL_BOOL IsUniformRegister(const struct ARG_TAG *psArg);
VREGISTER *MarkUniformRegister(const struct ARG_TAG *psArg);
VREGISTER *MarkUniformVRegister(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
void CopyRegisterUniform(ZOR_STATE *psState, ZEL_UINT32 uDestTemp, ZEL_UINT32 uSrcTemp);

ZEL_BOOL IsRegisterSlotValid(ZOR_STATE *psState, ZEL_UINT32 uTemp);
void SetRegisterSlotValid(const struct ARG_TAG *psArg, ZEL_BOOL bValid);
// Whether a temporary's record still allows a hardware register type; the
// allocator takes slot and internal registers from values that may live elsewhere.
ZEL_BOOL IsRegisterHwTypeValid(ZOR_STATE *psState, ZEL_UINT32 uTemp, ZEL_UINT32 eHwType);
void SetRegisterHwTypeValid(const struct ARG_TAG *psArg, ZEL_UINT32 eHwType, ZEL_BOOL bValid);
void CopyRegisterSlotValid(ZOR_STATE *psState, ZEL_UINT32 uDestTemp, ZEL_UINT32 uSrcTemp);

inline ZEL_BOOL IsEmptyValidHwRegMask(ZEL_UINT32 uMask)
{
	return uMask == 0 ? ZEL_TRUE : ZEL_FALSE;
}
void RestrictVRegHwRegMask(ZOR_STATE *psState, const struct ARG_TAG *psArg, ZEL_UINT32 uMask);
ZEL_UINT32 GetArgRegTypeMask(ZOR_STATE *psState, const struct ARG_TAG *psArg, ZEL_UINT32 *puNumber);

// Register records exist only while the tables do (SSA construction makes
// them); without a table registers get numbers but no records.
void CreateRegisterTables(ZOR_STATE *psState);
// Frees every register record and both tables.
void FreeRegisterTables(ZOR_STATE *psState);

#endif // ZOR_IR_VREG_H
