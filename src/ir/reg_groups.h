// Register groups: chains of temporaries that must occupy consecutive
// hardware registers, some bound to fixed registers.
#ifndef ZOR_IR_REG_GROUPS_H
#define ZOR_IR_REG_GROUPS_H

#include "base/state.h"

struct FIXED_REG_TAG;
struct ARG_TAG;

typedef struct REGISTER_GROUP_TAG {
	struct FIXED_REG_TAG *psFixedReg;
	ZEL_UINT32 uFixedRegOffset;
} REGISTER_GROUP;

// The group node of a temporary, or NULL when it is in no group.
REGISTER_GROUP *FindRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum);
REGISTER_GROUP *GetOrCreateRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uTempNum);
void SetupFixedVRegGroups(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg);
// Moves group membership and fixed-register binding from temporary psFrom to
// psTo, which must be in no group; nothing for operands not in a group.
void ReplaceRegisterInGroup(ZOR_STATE *psState, const struct ARG_TAG *psFrom, const struct ARG_TAG *psTo);

#endif // ZOR_IR_REG_GROUPS_H
