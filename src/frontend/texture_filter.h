// Filtering in shader code of samples the texture unit must not filter: the
// sampler state picks the filter at run time, and the texels or the texels
// with their weights come from the hardware and are blended arithmetically.
#ifndef ZOR_FRONTEND_TEXTURE_FILTER_H
#define ZOR_FRONTEND_TEXTURE_FILTER_H

#include "ir/cfg.h"

// Fields of pair 0 of a sampler state descriptor: bit position, width.
#define SAMPLER_STATE_MIN_LOD 13U, 12U
#define SAMPLER_STATE_MAX_LOD 25U, 12U
#define SAMPLER_STATE_MAG_FILTER 40U, 2U
#define SAMPLER_STATE_MIN_FILTER 42U, 2U
#define SAMPLER_STATE_MIP_FILTER 44U, 1U
// A filter field value; any other value means point sampling.
#define SAMPLER_FILTER_LINEAR 1U

// Replaces one marked sample by the code that filters its result; the
// sample itself is freed.
void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst);

// Filters the sample's channels from a footprint of one or two levels
// (bBilinear: 2 x 2 texels per layer, else one) into its destinations.
void EmulateTextureFilter(ZOR_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock, ZEL_BOOL bBilinear,
                          ZEL_BOOL bMip);

// A copy of the sample returning other data into uDestCount new temporaries,
// appended to psBlock.
INST *FilterEmuCloneSample(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ZEL_UINT32 eReturnData,
                           ZEL_UINT32 uDestCount);
// psBlock branches on (value != 0) to two new blocks; the join block is new
// and unlinked: the caller leads both arms there.
void FilterEmuSplitBlock(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psValue,
                         CODEBLOCK **ppsTaken, CODEBLOCK **ppsNotTaken, CODEBLOCK **ppsJoin);
// asAccum[c] = weight x texel[c], plus asAccum[c] unless bFirst.
void FilterEmuWeightedSum(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psWeight,
                          const ARG *asTexel, ZEL_UINT32 uChanCount, const ARG *asAccum, ZEL_BOOL bFirst);
// Moves the values into the sample's destinations under its predicate.
void FilterEmuWriteResults(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ZEL_UINT32 uChanCount,
                           const ARG *asValues);
// psArg *= 255/256, the largest value of an 8-bit fraction.
void FilterEmuMulByMaxFraction(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSmpInst, const ARG *psArg);
// An unsigned 8.8 fixed-point field of pair 0 as a float.
void FilterEmuExtractFraction(ZOR_STATE *psState, const ARG *asWords, const INST *psSmpInst, CODEBLOCK *psBlock,
                              ZEL_UINT32 uBitPos, ZEL_UINT64 uInvMask, ARG *psOut);
// A new temporary holding 1 - x.
void EmitOneMinusToNewTemp(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ARG *psOut,
                           const ARG *psArg);

#endif // ZOR_FRONTEND_TEXTURE_FILTER_H
