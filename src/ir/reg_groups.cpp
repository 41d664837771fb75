#include "ir/reg_groups.h"

#include "base/state_flags.h"
#include "ir/inst.h"

// No pass forms groups yet, so no temporary is in one. Building or binding a
// group is refused rather than pretended.
REGISTER_GROUP *FindRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum)
{
	(void)uTempNum;
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) == 0);
	return nullptr;
}

REGISTER_GROUP *GetOrCreateRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum)
{
	(void)uTempNum;
	ZOR_ASSERT_TEXT(false, "register groups are not available");
	return nullptr;
}

void SetupFixedVRegGroups(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg)
{
	(void)psFixedReg;
	ZOR_ASSERT_TEXT(false, "register groups are not available");
}

void ReplaceRegisterInGroup(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
	(void)psTo;
	if (psFrom->uType != ZOR_REGTYPE_TEMP || FindRegisterGroup(psState, psFrom->uNumber) == nullptr) {
		return;
	}
	ZOR_ASSERT_TEXT(false, "register groups are not available");
}
