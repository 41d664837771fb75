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

// Link priorities: a link of a higher priority wins over a lower one.
#define REG_GROUP_PRI_NONE 0U
#define REG_GROUP_PRI_LOW 1U
#define REG_GROUP_PRI_MANDATORY 3U

// Whether psSecond can occupy the register after psFirst's.
ZEL_BOOL CanMakeArgsConsecutive(ZOR_STATE *psState, const struct ARG_TAG *psFirst, const struct ARG_TAG *psSecond,
                                ZEL_UINT32 ePriority);
// psSecond occupies the register after psFirst's; non-temporaries must already.
void RequireConsecutiveArgs(ZOR_STATE *psState, const struct ARG_TAG *psFirst, const struct ARG_TAG *psSecond,
                            ZEL_UINT32 ePriority);
// The temporaries of asSetArg occupy consecutive registers in order.
void MakeArgsConsecutive(ZOR_STATE *psState, const struct ARG_TAG *asSetArg, ZEL_UINT32 uCount, ZEL_UINT32 ePriority,
                         ZEL_UINT32 uSHAlignLog2);

#endif // ZOR_IR_REG_GROUPS_H
