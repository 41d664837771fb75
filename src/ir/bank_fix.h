// Bank legalisation: the fixes that make a source fit its slot.
#ifndef ZOR_IR_BANK_FIX_H
#define ZOR_IR_BANK_FIX_H

#include "data/tree_map.h"
#include "ir/inst.h"

// Puts in slot uSlot, instead of immediate source uArgIdx, the hardware
// constant register that holds its value, when the slot takes it. With
// bCheckOnly only answers.
ZEL_BOOL ReplaceImmWithHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                               ZEL_BOOL bCheckOnly);

// Puts in slot uSlot, instead of the immediate or hardware constant source
// uArgIdx, a shared register that already holds its value.
ZEL_BOOL ReplaceConstWithSharedReg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                                   ZEL_BOOL bCheckOnly);

// Moves source uArg into a new register inserted before the instruction.
void BankFix_MoveSourceToReg(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg);

#endif // ZOR_IR_BANK_FIX_H
