// Results of the secondary update program: values it computes (or the driver
// loads) into shared registers that the main program reads.
#ifndef ZOR_IR_SAPROG_RESULT_H
#define ZOR_IR_SAPROG_RESULT_H

#include "ir/fixed_reg.h"

struct DRIVER_CONST_TAG;

typedef enum SAPROG_RESULT_TYPE_TAG : ZEL_UINT32 {
	SAPROG_RESULT_TYPE_CALC = 1,
	SAPROG_RESULT_TYPE_DRIVERLOADED = 2,
} SAPROG_RESULT_TYPE;

typedef struct SAPROG_RESULT_TAG {
	FIXED_REG *psInFixedReg;
	FIXED_REG *psOutFixedReg;
	// On the state's list of all results.
	ZOR_LIST_ENTRY sListEntry;
	ZEL_UINT32 uNumHwRegisters;
	SAPROG_RESULT_TYPE eType;
	ZEL_UINT32 bPartOfRange;
	// On the state's list of driver-loaded results.
	ZOR_LIST_ENTRY sDriverLoadedListEntry;
	// The constant a driver-loaded result holds.
	struct DRIVER_CONST_TAG *psDriverConst;
} SAPROG_RESULT;

SAPROG_RESULT *CreateSAProgResult(ZOR_STATE *psState, ZEL_UINT32 uRegNum, SAPROG_RESULT_TYPE eType,
                                  ZEL_BOOL bPartOfRange, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uArrayOffset);
void AttachSAProgResultRegGroup(ZOR_STATE *psState, SAPROG_RESULT *psResult);
// Removes a result of either type with its fixed registers and frees it.
void DropConstCalcResult(ZOR_STATE *psState, SAPROG_RESULT *psResult);

// The first shared register of results: the caller's offset, saturated at the
// number of shared registers the hardware has.
ZEL_UINT32 GetInRegisterConstantOffset(const ZOR_STATE *psState);

// The virtual register of a result's fixed register (input, else output).
ZEL_UINT32 GetSAProgResultRegNum(ZOR_STATE *psState, const SAPROG_RESULT *psResult);

// Whether uCount more results fit the budget (and, once shared registers are
// numbered, the hardware range); the first free hardware number, or ZOR_UNDEF
// before numbering, through puFirstSharedReg.
ZEL_BOOL CheckSharedRegsAvailable(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 *puFirstSharedReg);

// Reserves uCount consecutive shared registers for in-register constants.
// With puFirstAllocatedSH it takes them (and aborts when they do not fit);
// without, it only checks, giving the first free number through puFirstFree.
ZEL_BOOL AllocConstSharedRegs(ZOR_STATE *psState, ZEL_UINT32 uCount, ZEL_UINT32 *puFirstAllocatedSH,
                              ZEL_UINT32 *puFirstFree);

#endif // ZOR_IR_SAPROG_RESULT_H
