// Building blocks the converters share: saturation, moves that apply source
// modifiers, block creation, the destination-overlap test, input temporaries
// and pixel outputs as intermediate registers, constant loads and indexed
// register-array access.
#ifndef ZOR_FRONTEND_OPERAND_HELPERS_H
#define ZOR_FRONTEND_OPERAND_HELPERS_H

#include "ir/cfg.h"
#include "frontend/input_program.h"
#include "ir/srcmod.h"

// Clamp kinds of a destination's low byMod nibble.
#define ZOR_SATURATE_NONE 0U
#define ZOR_SATURATE_ZERO_ONE 1U
#define ZOR_SATURATE_MINUS_ONE_ONE 2U
#define ZOR_SATURATE_ZERO 3U

// Pixel outputs 16 to 18.
#define ZOR_PIXEL_OUTPUT_DEPTH 16U
#define ZOR_PIXEL_OUTPUT_COVERAGE_MASK 17U
#define ZOR_PIXEL_OUTPUT_STENCIL_REF 18U

// Clamps psSrc into psDest with one or two instructions inserted before
// psBefore (appended when NULL), each under the given predicate.
void EmitSaturate(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psDest, const ARG *psSrc,
                  ZEL_UINT32 uKind, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNegate, ZEL_BOOL bLowPrecision,
                  ZEL_BOOL bPrecise, ZEL_BOOL bInvariant);

// IFMOV of psArg with the modifier into a new temporary (psResult) when the
// record has negate, absolute or a component; false and nothing emitted otherwise.
ZEL_BOOL EmitModifiedFloatMove(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psResult, const ARG *psArg,
                               const SRC_MOD *psMod, ZEL_BOOL bLowPrecision);
// IFMOV of psArg with negate and absolute from an input byMod; psArg becomes the new temporary.
void EmitFloatModifierMove(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, ZEL_UINT32 byMod);
// An IFMOV carrying psMod into a new temporary (psArgOut = psArg when the record is empty).
void ApplySourceModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ARG *psArgOut,
                          const SRC_MOD *psMod, ZEL_BOOL bLowPrecision);
// One source channel with its modifier moved into a new temporary.
void ConvertSourceToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                         ARG *psResult);
// The source channel without negated constants; without bWantModifiers its
// negate and absolute bits are not returned.
void ConvertSourceChannelPlain(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uChan, ARG *psResult, ZEL_BOOL bWantModifiers, SRC_MOD *psMod);

// A new block in psBlock's graph.
CODEBLOCK *CreateBlockInCfg(ZOR_STATE *psState, const CODEBLOCK *psBlock);

// Some read source names the destination register or indexes by it.
ZEL_BOOL DestOverlapsSource(const INPUT_INST *psInst);

// Intermediate temporary of input temporary uNum, channel uChan.
ZEL_UINT32 GetInputTempRegister(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 uChan);
#define GetInputTempRegNum GetInputTempRegister

// The register of a pixel-output operand channel (pixel shaders only).
void ConvertPixelOutputRegister(ZOR_STATE *psState, ARG *psResult, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChan,
                                ZEL_BOOL bSource);
#define GetPixelOutputArg(psState, psArgOut, psOperand, uChan, bRead) \
	ConvertPixelOutputRegister(psState, psArgOut, psOperand, uChan, bRead)

// ILOADCONST of a dword of a constant buffer into a new temporary.
INST *EmitConstantLoad(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uDwordOffset,
                       const ARG *psBuffer, const ARG *psDynIndex, ZEL_UINT32 uIndexStride, ARG *psResult,
                       ZEL_UINT32 uExtraValue);
// One channel of a TVREG_TYPE_CONST source, loaded from psBuffer.
void ConvertConstantChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand,
                            ZEL_UINT32 uChan, const ARG *psBuffer, ARG *psResult, ZEL_UINT32 uExtraValue);

// Reads (bLoad) or writes psData at element uOffset of array uArray, indexed
// by the operand's relative index in elements plus psExtraIndex.
void EmitIndexedRegisterAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uArray, ZEL_UINT32 uOffset, const ARG *psExtraIndex, ARG *psData);
// The element as a plain array argument when nothing indexes it, else through an indexed access.
void AccessRegisterArrayElement(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad,
                                const INPUT_REGISTER *psOperand, ZEL_UINT32 uArray, ZEL_UINT32 uOffset,
                                const ARG *psExtraIndex, ARG *psData);
// IIDXLOAD or IIDXSTORE of one element with a given index.
INST *EmitIndexedAccessAt(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uArray,
                          ZEL_UINT32 uOffset, const ARG *psIndex, ARG *psData);

// Coefficient uOffset (below 3) of a fixed register's pixel input.
void GetFixedRegCoefficientArg(ZOR_STATE *psState, ARG *psResult, const struct FIXED_REG_TAG *psFixedReg,
                               ZEL_UINT32 uOffset);

#endif // ZOR_FRONTEND_OPERAND_HELPERS_H
