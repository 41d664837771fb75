// The fixed-function colour blend applied in shader code (TVOP_PIXEL_BLEND),
// as one IPSB_BLEND that later passes fold into the output code or as plain
// float arithmetic; and the conversions between F32 channels and the pack
// formats that the blend and other converters use.
#ifndef ZOR_FRONTEND_PIXEL_BLEND_H
#define ZOR_FRONTEND_PIXEL_BLEND_H

#include "frontend/convert_sequence.h"

void ConvertPixelBlend(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// Channel masks of a blend: bits 0-2 colour, bit 3 alpha.
#define ZOR_ALPHA_CHAN 3U
#define ZOR_BLEND_COLOUR_MASK 0x7U
#define ZOR_BLEND_ALPHA_MASK 0x8U

// The blend arithmetic: asOutput receives the channels of uChanMask in
// eOutputFormat. asDestRegs hold the pixel's current value in that format
// (read only when the blend reads it); asSrc and asConst are four channels
// in eSrcFormat (F32 when already unpacked). uClampKind is the destination's
// saturation kind.
void EmitBlendEquation(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                       const ARG *asOutput, ZEL_UINT32 eOutputFormat, const TALVERN_PIXEL_BLEND *psBlend,
                       ZEL_UINT32 uClampKind, ZEL_UINT32 uChanMask, const ARG *asSrc, const ARG *asConst,
                       ZEL_UINT32 eSrcFormat, const ARG *asDestRegs);

ZEL_BOOL BlendKeepsDestination(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask);
ZEL_BOOL BlendPassesSource(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask);
// The destination channels the blend reads.
ZEL_UINT32 GetBlendDestChannels(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask);
ZEL_BOOL BlendUsesFactorType(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask, ZEL_UINT32 eType);
ZEL_BOOL BlendUsesConstant(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask);

// 1 - value into a new temporary (psResult).
void EmitOneMinus(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst, ARG *psResult,
                  const ARG *psValue, ZEL_BOOL bLowPrecision);

// Four F32 channels from registers packed in eFormat.
void ConvertFromPackFormat(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                           ARG *asResults, const ARG *asPacked, ZEL_UINT32 eFormat);
// The channels of uChanMask packed into asOutput in eFormat.
void ConvertToPackFormat(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                         const ARG *asOutput, ZEL_UINT32 eFormat, ZEL_UINT32 uChanMask, const ARG *asChannels);
void PackToF16F16(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                  ZEL_UINT32 eFormat, const ARG *asChannels, const ARG *asOutput, ZEL_UINT32 uChanMask);
// Four channels into two new temporaries of F16 pairs.
void PackFourToF16F16(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asChannels, ARG *asResults);

#endif // ZOR_FRONTEND_PIXEL_BLEND_H
