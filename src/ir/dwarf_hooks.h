// Hooks through which every pass keeps source-variable debug data in step
// with the code. With debug tables off (no psDwarfState) no instruction
// carries debug data and every hook does nothing.
#ifndef ZOR_IR_DWARF_HOOKS_H
#define ZOR_IR_DWARF_HOOKS_H

#include "ir/inst.h"

// One entry of a destination's source-definition set.
typedef struct SRC_DEF_SET_ENTRY_TAG {
	struct SRC_DEF_SET_ENTRY_TAG *psNext;
	struct SRC_DEF_TAG *psSrcDef;
} SRC_DEF_SET_ENTRY;

void DwarfFreeDestDbgData(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx);
void DwarfFreeSrcDefSetEntry(ZOR_STATE *psState, SRC_DEF_SET_ENTRY *psEntry);
void DwarfFreeInstDbgData(ZOR_STATE *psState, INST *psInst);
void DwarfCopyDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, const INST *psFromInst,
                          ZEL_UINT32 uFromIdx);
void DwarfMoveDbgDataToSrcDef(ZOR_STATE *psState, INST *psMoveInst, INST *psInst, ZEL_UINT32 uSrcIdx);
// A deleted move's variables now live in destination uDefDestIdx of psDefInst.
void DwarfPropagateDbgDataToSource(ZOR_STATE *psState, INST *psMoveInst, INST *psDefInst, ZEL_UINT32 uDefDestIdx);
SRC_DEF_SET_ENTRY *DwarfMergeSrcDefSets(ZOR_STATE *psState, const SRC_DEF_SET_ENTRY *psFirst,
                                        const SRC_DEF_SET_ENTRY *psSecond);
void DwarfFreeDbgDataArray(ZOR_STATE *psState, SRC_DEF_SET_ENTRY **apsSets, ZEL_UINT32 uCount);
void DwarfMergeDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst,
                           ZEL_UINT32 uFromIdx);
void DwarfTransferDbgDataToDefs(ZOR_STATE *psState, const ARG *psFirstRegArg, SRC_DEF_SET_ENTRY **apsSets,
                                ZEL_UINT32 uCount);
// Gives destination uToDestIdx of an instruction copied into psFunc the
// definitions of psSet for psFunc's current instance; the slot must be empty.
void DwarfInitDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToDestIdx, const SRC_DEF_SET_ENTRY *psSet,
                          const struct FUNC_TAG *psFunc);
// Clears every debug-variable location that names the fixed register at an
// index from uRegIdx on.
void DwarfClearFixedRegLocations(ZOR_STATE *psState, const struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx);

#endif // ZOR_IR_DWARF_HOOKS_H
