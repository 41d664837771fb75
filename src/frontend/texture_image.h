// Images: texel addresses with their skip predicate, texel stores, the
// texture state descriptor read from memory, and the texture and image
// queries that read it.
#ifndef ZOR_FRONTEND_TEXTURE_IMAGE_H
#define ZOR_FRONTEND_TEXTURE_IMAGE_H

#include "frontend/convert_sequence.h"

// Words of a texture state descriptor; sampler state descriptors have four.
#define TEXTURE_STATE_WORD_COUNT 8U
#define SAMPLER_STATE_WORD_COUNT 4U
// The driver lays descriptors out this many bytes apart.
#define TEXTURE_STATE_STRIDE 16U

// The inverted mask of a field of a 64-bit descriptor word pair.
constexpr ZEL_UINT64 DescriptorFieldInvMask(ZEL_UINT32 uBitPos, ZEL_UINT32 uWidth)
{
	return ~(((uWidth >= 64 ? ~0ULL : ((1ULL << uWidth) - 1ULL))) << uBitPos);
}

// Loads uWordCount words of the descriptor at the index into new temporaries.
void LoadTextureStateWords(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psIndex, ARG *asWords,
                           ZEL_UINT32 uWordCount);
// A field of pair uPair (words 2 x uPair and 2 x uPair + 1) into psDest, plus one when asked.
void FilterEmuExtractBitField(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *asWords,
                              ZEL_UINT32 uPair, ZEL_UINT32 uBitPos, ZEL_UINT64 uInvMask, ZEL_BOOL bAddOne);

// The texel address pair of an image access and a predicate that is true
// when the access must be skipped.
void ConvertImageAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                        const INPUT_REGISTER *psImage, const INPUT_REGISTER *psSampleIndex, ARG *asAddress,
                        const ARG *psSkipPred);
// The texel store of four channels, under the predicate when one is given.
INST *ConvertImageStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, const ARG *asData,
                        const ARG *asAddress, const ARG *psPred, ZEL_BOOL bNegate);
// In pixel shaders, folds the pixel's validity (and whether it was discarded)
// into the predicate: with bSkipSense the predicate says "skip", else "execute".
void EmitPixelWritePredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bSkipSense, ZEL_BOOL bPredicated,
                             const ARG *psPred);
// Converts uCount texel data channels by the pack control word.
INST *EmitProgrammablePack(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uCount, const ARG *asValues,
                           const ARG *psControl, const ARG *asDests);

// TVOP_IMAGELEVELS and TVOP_IMAGESAMPLES.
void ConvertImageSamples(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// TVOP_TEXDIM and TVOP_IMAGEDIM; the conversion continues in a new join block.
void ConvertTextureDimensions(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

#endif // ZOR_FRONTEND_TEXTURE_IMAGE_H
