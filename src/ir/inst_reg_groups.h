// Register groups of an instruction: runs of operands that must occupy
// consecutive hardware registers, by opcode.
#ifndef ZOR_IR_INST_REG_GROUPS_H
#define ZOR_IR_INST_REG_GROUPS_H

#include "ir/inst.h"

#define ZOR_MAXIMUM_REGISTER_GROUP_COUNT 11U

// uCount operands from uStart; uKind (0, 1 or 2) is passed through to the
// register allocator.
typedef struct INST_REG_GROUP_TAG {
	ZEL_UINT32 uStart;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uKind;
} INST_REG_GROUP;

typedef struct INST_REG_GROUPS_TAG {
	ZEL_UINT32 uCount;
	INST_REG_GROUP asGroups[ZOR_MAXIMUM_REGISTER_GROUP_COUNT];
} INST_REG_GROUPS;

typedef void (*PFN_REG_GROUP_CALLBACK)(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest,
                                       const INST_REG_GROUP *psGroup, void *pvUserData);

// An empty list means the operands carry no constraint.
void GetDestRegGroups(ZOR_STATE *psState, const INST *psInst, INST_REG_GROUPS *psGroups);
void GetSrcRegGroups(ZOR_STATE *psState, const INST *psInst, INST_REG_GROUPS *psGroups);

// Calls pfCallback for each group; without groups, once per operand as a
// group of one.
void ForEachDestRegGroup(ZOR_STATE *psState, INST *psInst, PFN_REG_GROUP_CALLBACK pfCallback, void *pvUserData);
void ForEachSrcRegGroup(ZOR_STATE *psState, INST *psInst, PFN_REG_GROUP_CALLBACK pfCallback, void *pvUserData);

// Appends the run of sources from uStart without its unused tail; nothing
// when the whole run is unused.
void AddSrcRegGroup(ZOR_STATE *psState, const ARG *pasArgs, ZEL_UINT32 uStart, ZEL_UINT32 uCount, ZEL_UINT32 uKind,
                    INST_REG_GROUPS *psGroups);

#endif // ZOR_IR_INST_REG_GROUPS_H
