// Indexable temporary arrays: the accesses the operand converters make, and
// the passes that fold, bound and lower them to registers or memory.
#ifndef ZOR_FRONTEND_TEMP_ARRAYS_H
#define ZOR_FRONTEND_TEMP_ARRAYS_H

#include "ir/cfg.h"
#include "ir/emit.h"

// Set once the program accesses an indexable temporary array.
#define ZOR_FLAGS_TEMP_ARRAYS_ACCESSED 0x4U

// Per-instruction callbacks on ILDARR and ISTARR.
void FoldTempArrayConstIndex(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void MarkTempArrayDynamicIndex(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void CheckTempArrayBounds(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void LowerTempArrayAccessToRegs(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// Whole-program passes, run after the arrays that fit are given registers.
void PromoteConstantTempArrays(ZOR_STATE *psState);
void LowerTempArraysToMemory(ZOR_STATE *psState);

// The per-instance address of the private scratch area (base + core's area +
// instance slot x stride), computed at the start of the main program.
void EmitScratchAddress(ZOR_STATE *psState, const ARG *psAddressPair, const ARG *psBasePair,
                        ZEL_UINT32 uInstanceStrideInDwords);

#endif // ZOR_FRONTEND_TEMP_ARRAYS_H
