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
	ZOR_ASSERT_TEXT(false, "register groups are not available");
}
