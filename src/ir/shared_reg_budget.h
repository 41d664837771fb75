// Budgets of shared registers and secondary-program results that a pass
// reserves before it rewrites code, so that it can check room first and take
// the registers only once it commits.
#ifndef ZOR_IR_SHARED_REG_BUDGET_H
#define ZOR_IR_SHARED_REG_BUDGET_H

#include "ir/inst.h"

typedef struct SHADD_TAG {
	// Shared registers still to take.
	ZEL_UINT32 uNewSHCount;
	// Results computed by the secondary program still to take.
	ZEL_UINT32 uNewCCResultCount;
} SHADD;

inline void SHAdd_Init(SHADD *psSHAdd)
{
	psSHAdd->uNewSHCount = 0;
	psSHAdd->uNewCCResultCount = 0;
}

inline ZEL_BOOL SHAdd_IsEmptySet(const SHADD *psSHAdd)
{
	return (psSHAdd->uNewSHCount == 0 && psSHAdd->uNewCCResultCount == 0) ? ZEL_TRUE : ZEL_FALSE;
}

// The most results the secondary program may compute.
ZEL_UINT32 GetMaxConstCalcResults(const ZOR_STATE *psState);
// Whether one more shared register and one more result fit beside those reserved.
ZEL_BOOL SHAdd_Fits(const ZOR_STATE *psState, const SHADD *psSHAdd);
void SHAdd_AddOne(SHADD *psSHAdd);
// Takes one reserved register and result: a new result of the secondary program, as a TEMP operand.
void SHAdd_TakeSharedReg(ZOR_STATE *psState, SHADD *psSHAdd, ARG *psArg);
// Takes one reserved register and result: the existing TEMP psArg becomes a
// result of the secondary program.
struct SAPROG_RESULT_TAG *SHAdd_TakeCalcResult(ZOR_STATE *psState, SHADD *psSHAdd, const ARG *psArg);
// Takes one reserved register for a new driver-loaded constant that holds
// what psConst holds, in a new TEMP given as an operand.
void SHAdd_AddConstant(ZOR_STATE *psState, SHADD *psSHAdd, const struct DRIVER_CONST_TAG *psConst, ARG *psArg);

// Under EXTRACTCONSTANTCALCS, when one more shared register and result fit:
// a new result register of the secondary program as a TEMP operand.
ZEL_BOOL SHAdd_TryNewResultReg(ZOR_STATE *psState, ARG *psArg);

// A new TEMP that the secondary program computes for the main program.
ZEL_UINT32 NewCalcResultReg(ZOR_STATE *psState);

#endif // ZOR_IR_SHARED_REG_BUDGET_H
