// Destination operands: the argument a converted instruction writes for one
// channel of an input destination (stores to the real home go to the post
// block), and the destination modifiers (result scale and clamp).
#ifndef ZOR_FRONTEND_DEST_OPERAND_H
#define ZOR_FRONTEND_DEST_OPERAND_H

#include "frontend/convert_sequence.h"

void ConvertInputDestChannel(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest,
                             ZEL_UINT32 uChan, ARG *psArgOut);

// Applies psDest's clamp and scale to psDestArg, which psInst has just written,
// under psInst's predicate.
void ApplyDestModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDestArg, const INPUT_REGISTER *psDest,
                        const INST *psInst, ZEL_UINT32 uChan);
// The worker: scale first, then clamp, both in place on psArg.
void EmitDestModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 uClampKind,
                       ZEL_UINT32 uScaleIndex, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNegate, ZEL_BOOL bLowPrecision,
                       ZEL_BOOL bPrecise, ZEL_BOOL bInvariant);

// A shader output the next stage reads and the caller marked precise.
ZEL_BOOL IsPreciseShaderOutput(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan);

// A channel that must be computed invariantly: marked strictly precise, or a
// precise shader output.
ZEL_BOOL IsChannelPreciseStrict(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan);

// The channel of a one-channel write mask.
ZEL_UINT32 GetSingleChannelIndex(ZOR_STATE *psState, ZEL_UINT32 uMask);

#endif // ZOR_FRONTEND_DEST_OPERAND_H
