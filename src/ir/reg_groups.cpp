#include "ir/reg_groups.h"

#include "base/state_flags.h"
#include "ir/inst.h"

// No pass can form a group yet (making one is refused), so no temporary is
// in one, also once the pipeline tracks groups.
// Stand-in: register groups of the register allocator
REGISTER_GROUP *FindRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum)
{
	(void)psState;
	(void)uTempNum;
	return nullptr;
}

// Stand-in: register groups of the register allocator
REGISTER_GROUP *GetOrCreateRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum)
{
	(void)uTempNum;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: register groups of the register allocator
void SetupFixedVRegGroups(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg)
{
	(void)psFixedReg;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: register groups of the register allocator
void ReplaceRegisterInGroup(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
	(void)psTo;
	if (psFrom->uType != ZOR_REGTYPE_TEMP || FindRegisterGroup(psState, psFrom->uNumber) == nullptr) {
		return;
	}
	ZOR_REFUSE_NO_CODE_GENERATION();
}

ZEL_BOOL CanMakeArgsConsecutive(ZOR_STATE *psState, const ARG *psFirst, const ARG *psSecond, ZEL_UINT32 ePriority)
{
	(void)ePriority;
	if (psFirst->uType != psSecond->uType) {
		return ZEL_FALSE;
	}
	if (psFirst->uType == ZOR_REGTYPE_REGARRAY) {
		return (psFirst->uNumber == psSecond->uNumber &&
		        static_cast<ZEL_UINT64>(psFirst->uArrayOffset) + 1 == psSecond->uArrayOffset)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	if (psFirst->uType != ZOR_REGTYPE_TEMP) {
		return static_cast<ZEL_UINT64>(psFirst->uNumber) + 1 == psSecond->uNumber ? ZEL_TRUE : ZEL_FALSE;
	}
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
	// Without group chains no link can be promised.
	// Stand-in: register groups of the register allocator
	return ZEL_FALSE;
}

void RequireConsecutiveArgs(ZOR_STATE *psState, const ARG *psFirst, const ARG *psSecond, ZEL_UINT32 ePriority)
{
	(void)ePriority;
	ZOR_ASSERT(psFirst->uType == psSecond->uType);
	if (psFirst->uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(psFirst->uNumber == psSecond->uNumber);
		ZOR_ASSERT((psFirst->uArrayOffset + 1) == psSecond->uArrayOffset);
		return;
	}
	if (psFirst->uType != ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT((psFirst->uNumber + 1) == psSecond->uNumber);
		return;
	}
	// Stand-in: register groups of the register allocator
	ZOR_REFUSE_NO_CODE_GENERATION();
}

void MakeArgsConsecutive(ZOR_STATE *psState, const ARG *asSetArg, ZEL_UINT32 uCount, ZEL_UINT32 ePriority,
                         ZEL_UINT32 uSHAlignLog2)
{
	(void)ePriority;
	(void)uSHAlignLog2;
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		ZOR_ASSERT(asSetArg[uArg].uType == ZOR_REGTYPE_TEMP);
	}
	if (uCount < 2) {
		return;
	}
	// Stand-in: register groups of the register allocator
	ZOR_REFUSE_NO_CODE_GENERATION();
}
