// Source operands: the intermediate argument holding one channel of an input
// source, with whatever instructions produce it; known static constants;
// relative indices.
#ifndef ZOR_FRONTEND_SOURCE_OPERAND_H
#define ZOR_FRONTEND_SOURCE_OPERAND_H

#include "ir/cfg.h"
#include "frontend/input_program.h"
#include "ir/srcmod.h"
#include "ir/static_consts.h"

// Converts channel uChan (0-3) of psSource, appending any code to psBlock.
// With bWantModifiers the negate and absolute bits come back in psModOut;
// bAllowNegatedConst lets a negative static constant become a negated
// hardware constant.
void ConvertInputSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uChan, ARG *psArgOut, ZEL_BOOL bWantModifiers, SRC_MOD *psModOut,
                               ZEL_BOOL bAllowNegatedConst);
void ConvertSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                          ARG *psArgOut, ZEL_BOOL bWantModifiers, SRC_MOD *psModOut);
// Channel uChan of the register itself: identity swizzle, no modifiers.
void ConvertSourceChannelNoSwizzle(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psReg,
                                   ZEL_UINT32 uChan, ARG *psArgOut);
// Straight into source uArg of psInst with its modifier record.
SRC_MOD *ConvertSourceChannelToInstArg(ZOR_STATE *psState, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                                       CODEBLOCK *psBlock, INST *psInst, ZEL_UINT32 uArg);
void ConvertSourceChannelInPlace(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                 ZEL_UINT32 uChan, INST *psInst, ZEL_UINT32 uArg);
// A move of the channel into temporary uTempNum (IFMOV when it has negate or absolute).
void EmitSourceChannelMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                           ZEL_UINT32 uTempNum);
// The channel as an integer in a new temporary, 16-bit formats extended.
void ConvertIntegerSourceToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                ZEL_UINT32 uChan, ARG *psArgOut);

// The relative index of an operand and its stride in bytes; a plain operand
// gives the no-index argument and stride ZOR_UNDEF.
void GetRelativeIndexArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ARG *psIndexOut,
                         ZEL_UINT32 *puStrideInBytes);
// The relative index in dwords (the operand must be indexed).
void GetRelativeIndexInDwords(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                              ARG *psIndexOut);

#endif // ZOR_FRONTEND_SOURCE_OPERAND_H
