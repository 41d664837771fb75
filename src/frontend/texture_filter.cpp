/*
 * Replaces a marked texture sample with a small control-flow graph that reads the sampler's filter
 * fields at run time and does the blending in shader arithmetic. EmulateSampleFilter drives it: it
 * splits the block at the sample, loads the sampler words, picks the minifying or magnifying
 * filter and builds a linear and a point path that meet again where the sample stood. The blending
 * paths get texels, fractions or weights from clones of the sample, sum them in temporaries and
 * write the sample's destinations last. The helpers read the original instruction throughout, so
 * it is freed only after the paths are emitted.
 */
#include "frontend/texture_filter.h"

#include "frontend/texture_image.h"
#include "frontend/texture_sample.h"
#include "ir/inst_query.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

// The float constants are given as IEEE single-precision bits, since FloatConstArg takes a raw
// 32-bit word and not a float.
#define FLOAT_BITS_ONE 0x3F800000U
#define FLOAT_BITS_HALF 0x3F000000U
// 255/256: the largest 8-bit fraction.
#define FLOAT_BITS_MAX_FRACTION 0x3F7F0000U
// 1/256: the step of an 8.8 fixed-point field.
#define FLOAT_BITS_FIXED_8_8_STEP 0x3B800000U
// Scale and bias that recover the signed whole part of the level of detail from a 0..1 result:
// 130/255 x 255 - 128 = 2.
#define FLOAT_BITS_255 0x437F0000U
#define FLOAT_BITS_MINUS_128 0xC3000000U

// Sample-information results of level 0 (level 1 at + DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT).
#define SAMPLEINFO_FRACTION_U 0U
#define SAMPLEINFO_FRACTION_V 1U
#define SAMPLEINFO_FRACTION_W 2U
#define SAMPLEINFO_LOD_INTEGER 4U
#define SAMPLEINFO_LEVEL_FRACTION 5U
#define SAMPLEINFO_LOD_FRACTION 6U
// Clones that return sample information reserve results for both levels, even when only level 0 is
// used afterwards.
#define SAMPLEINFO_LEVEL_COUNT 2U

// Texels of one level of a combined sample, then as many weights.
#define COMBINED_TEXELS_PER_LEVEL 4U

static ARG FloatConstArg(ZOR_STATE *psState, ZEL_UINT32 uBits)
{
	ARG sArg;
	InitHwConstOrImmediateArg(psState, uBits, &sArg);
	return sArg;
}

static ARG DestArg(const INST *psInst, ZEL_UINT32 uDest)
{
	return psInst->asDest[uDest];
}

// The SAMPLER_STATE_ macros expand to a position and a width, so one macro at the call fills both
// parameters. Only pair 0 is read, which needs the first two descriptor words.
static void ExtractSamplerField(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asWords, ZEL_UINT32 uBitPos,
                                ZEL_UINT32 uWidth, ARG *psOut)
{
	*psOut = MakeNewTempArg(psState);
	FilterEmuExtractBitField(psState, psBlock, psOut, asWords, 0, uBitPos, DescriptorFieldInvMask(uBitPos, uWidth),
	                         ZEL_FALSE);
}

// Keeps the sample's other operands but redirects the results, so the same sample can be asked for
// several kinds of data without touching its real destinations. uDestCount must match what
// eReturnData delivers for the sample's channels and dimensionality.
INST *FilterEmuCloneSample(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ZEL_UINT32 eReturnData,
                           ZEL_UINT32 uDestCount)
{
	INST *psClone = CopyInst(psState, psSmpInst);
	psClone->u.psSmp->eReturnData = eReturnData;
	// The copy is what the hardware runs: it must not be emulated again.
	SmpFilterEmulation(psClone->u.psSmp) = 0;
	SetDestCount(psState, psClone, uDestCount);
	for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
		ARG sTemp = MakeNewTempArg(psState);
		SetDestFromArg(psState, psClone, uDest, &sTemp);
		// A new temporary has no earlier value to preserve, so the link to an old destination that
		// came with the copy is dropped.
		SetPartialDest(psState, psClone, uDest, nullptr);
	}
	AppendInst(psState, psBlock, psClone);
	return psClone;
}

// The test is made at run time, because the sampler state is not known when the shader is
// compiled. It ends psBlock: later code belongs in the arms or, once they are linked, in the join
// block.
void FilterEmuSplitBlock(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psValue,
                         CODEBLOCK **ppsTaken, CODEBLOCK **ppsNotTaken, CODEBLOCK **ppsJoin)
{
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	ARG sPred;
	EmitTestToNewPredicate(psState, psBlock, psSmpInst, nullptr, IUCOMP32, &sPred, TEST_TYPE_NEQ, psValue, &sZero);
	*ppsTaken = AllocateBlock(psState, psBlock->psOwner);
	*ppsNotTaken = AllocateBlock(psState, psBlock->psOwner);
	*ppsJoin = AllocateBlock(psState, psBlock->psOwner);
	SetBlockConditional(psState, psBlock, sPred.uNumber, *ppsTaken, *ppsNotTaken, ZEL_FALSE);
}

// Both arms of a split continue at its join block.
static void JoinArms(ZOR_STATE *psState, CODEBLOCK *psTaken, CODEBLOCK *psNotTaken, CODEBLOCK *psJoin)
{
	SetBlockUnconditional(psState, psTaken, psJoin);
	SetBlockUnconditional(psState, psNotTaken, psJoin);
}

// Emits one instruction per channel for one texel. Weights 0.75 and 0.25 on texels 4 and 8 give 3
// from the first call and 3 + 2 = 5 from the second.
void FilterEmuWeightedSum(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psWeight,
                          const ARG *asTexel, ZEL_UINT32 uChanCount, const ARG *asAccum, ZEL_BOOL bFirst)
{
	for (ZEL_UINT32 uChan = 0; uChan < uChanCount; uChan++) {
		INST *psMul =
		    EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMUL, &asAccum[uChan], psWeight, &asTexel[uChan]);
		// The accumulators hold nothing before the first term, so that term must stay a plain
		// multiply. Later terms become a multiply-add, whose third source is the running sum.
		if (!bFirst) {
			ModifyOpcode(psState, psMul, IFMAD);
			SetSrcFromArg(psState, psMul, 2, &asAccum[uChan]);
		}
	}
}

void FilterEmuWriteResults(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ZEL_UINT32 uChanCount,
                           const ARG *asValues)
{
	ZOR_ASSERT_TEXT(uChanCount == psSmpInst->uDestCount, "uChanCount == psSmpInst->uDestCount");
	for (ZEL_UINT32 uDest = 0; uDest < uChanCount; uDest++) {
		INST *psMove = EmitInst1Src(psState, psBlock, psSmpInst, nullptr, IMOV, &psSmpInst->asDest[uDest],
		                            &asValues[uDest]);
		// The move takes over the sample's predicate: where the sample would not have run, its
		// destinations must keep their values even though the blending itself was computed.
		CopyPredicate(psState, psMove, psSmpInst);
		if (psSmpInst->apsOldDest[uDest] != nullptr) {
			SetPartialDest(psState, psMove, uDest, psSmpInst->apsOldDest[uDest]);
		}
	}
}

// Works in place, so a second call on the same operand would scale it twice. A result of 128/255
// becomes 128/256 = 0.5, and 1.0 becomes 255/256, just short of a whole step.
void FilterEmuMulByMaxFraction(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSmpInst, const ARG *psArg)
{
	ARG sScale = FloatConstArg(psState, FLOAT_BITS_MAX_FRACTION);
	EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMUL, psArg, psArg, &sScale);
}

void FilterEmuExtractFraction(ZOR_STATE *psState, const ARG *asWords, const INST *psSmpInst, CODEBLOCK *psBlock,
                              ZEL_UINT32 uBitPos, ZEL_UINT64 uInvMask, ARG *psOut)
{
	ARG sField = MakeNewTempArg(psState);
	FilterEmuExtractBitField(psState, psBlock, &sField, asWords, 0, uBitPos, uInvMask, ZEL_FALSE);
	ARG sFloat = MakeNewTempArg(psState);
	INST *psUnpack = EmitInst1Src(psState, psBlock, psSmpInst, nullptr, IUNPCK, &sFloat, &sField);
	// The field is converted as a plain integer and the multiply below restores the binary point:
	// raw 384 becomes 384.0, then 384/256 = 1.5.
	psUnpack->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_U32;
	psUnpack->u.psUnpck->uParam0 = 0;
	psUnpack->u.psUnpck->uParam1 = 0;
	psUnpack->u.psUnpck->uParam2 = 0;
	*psOut = MakeNewTempArg(psState);
	ARG sStep = FloatConstArg(psState, FLOAT_BITS_FIXED_8_8_STEP);
	EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMUL, psOut, &sFloat, &sStep);
}

void EmitOneMinusToNewTemp(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, ARG *psOut,
                           const ARG *psArg)
{
	*psOut = MakeNewTempArg(psState);
	ARG sOne = FloatConstArg(psState, FLOAT_BITS_ONE);
	INST *psAdd = EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFADD, psOut, psArg, &sOne);
	// Negating source 0 turns the addition into -x + 1, which saves a separate subtraction.
	SetNegateModifier(psState, psAdd, 0, ZEL_TRUE);
}

// A 3D sample blends two neighbouring depth layers. This also decides in EmulateSampleFilter
// whether the hardware's combined texels and weights can be used.
static ZEL_UINT32 SampleLayerCount(const INST *psSmpInst)
{
	return psSmpInst->u.psSmp->eImageType == TALVERN_DIMENSIONALITY_TYPE_3D ? 2U : 1U;
}

// a x b into a new temporary.
static ARG EmitProduct(ZOR_STATE *psState, const INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psA, const ARG *psB)
{
	ARG sResult = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMUL, &sResult, psA, psB);
	return sResult;
}

// Asks the hardware for the fractions and the raw texels in two clones, builds a weight per texel
// from the fractions and accumulates weight x texel over the levels. The destinations are written
// in psBlock itself, so the caller only has to link that block onwards.
void EmulateTextureFilter(ZOR_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock, ZEL_BOOL bBilinear,
                          ZEL_BOOL bMip)
{
	// With neither filter there is nothing to blend, and the point path below would use a level
	// weight that is set only for bMip.
	ZOR_ASSERT_TEXT(bBilinear || bMip, "bMipFilter");
	ZEL_UINT32 uChanCount = psSmpInst->u.psSmp->uChannelCount;
	ZOR_ASSERT_TEXT(uChanCount <= VECTOR_LENGTH, "uChanCount <= VECTOR_LENGTH");
	ZEL_UINT32 uLevels = bMip ? 2U : 1U;
	ZEL_UINT32 uLayers = SampleLayerCount(psSmpInst);
	ZEL_UINT32 uTexelsPerLayer = bBilinear ? 4U : 1U;

	INST *psInfo = FilterEmuCloneSample(psState, psSmpInst, psBlock, SMP_RETURNDATA_SAMPLEINFO,
	                                    SAMPLEINFO_LEVEL_COUNT * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT);
	static const ZEL_UINT32 auScaled[] = {SAMPLEINFO_LEVEL_FRACTION, SAMPLEINFO_FRACTION_U, SAMPLEINFO_FRACTION_V,
	                                      SAMPLEINFO_FRACTION_W};
	// The fractions are scaled once, before any weight is derived from them. Since psInfo is a
	// fresh clone in each call, calls for different arms do not scale each other's values.
	for (ZEL_UINT32 uLevel = 0; uLevel < uLevels; uLevel++) {
		for (ZEL_UINT32 uResult : auScaled) {
			ARG sResult = DestArg(psInfo, uLevel * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT + uResult);
			FilterEmuMulByMaxFraction(psState, psBlock, psSmpInst, &sResult);
		}
	}

	// For a bilinear 3D sample with four channels this is 4 x 2 x 4 = 32 results per level, or 64
	// for two levels.
	ZEL_UINT32 uLevelResults = uChanCount * uLayers * uTexelsPerLayer;
	INST *psFootprint =
	    FilterEmuCloneSample(psState, psSmpInst, psBlock, SMP_RETURNDATA_RAWSAMPLES, uLevels * uLevelResults);
	ARG asAccum[VECTOR_LENGTH];
	for (ARG &sAccum : asAccum) {
		sAccum = MakeNewTempArg(psState);
	}

	// Cleared after the first term of the whole sum and not per level, so level 1 adds to level 0
	// instead of overwriting it.
	ZEL_BOOL bFirst = ZEL_TRUE;
	ARG asTexel[VECTOR_LENGTH];
	for (ZEL_UINT32 uLevel = 0; uLevel < uLevels; uLevel++) {
		ARG sLevelWeight;
		if (bMip) {
			// Both levels blend by the fraction between them, read at level 0.
			ARG sFraction = DestArg(psInfo, SAMPLEINFO_LEVEL_FRACTION);
			if (uLevel == 0) {
				EmitOneMinusToNewTemp(psState, psSmpInst, psBlock, &sLevelWeight, &sFraction);
			} else {
				sLevelWeight = sFraction;
			}
		}
		if (!bBilinear) {
			// Only the first texel of each level is read.
			for (ZEL_UINT32 uChan = 0; uChan < uChanCount; uChan++) {
				asTexel[uChan] = DestArg(psFootprint, uLevel * uChanCount + uChan);
			}
			FilterEmuWeightedSum(psState, psSmpInst, psBlock, &sLevelWeight, asTexel, uChanCount, asAccum, bFirst);
			bFirst = ZEL_FALSE;
			continue;
		}

		ZEL_UINT32 uLevelBase = uLevel * uLevelResults;
		// Weights of the lower and upper neighbour along each axis.
		ZEL_UINT32 uInfoBase = uLevel * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT;
		ARG asAxis[3][2];
		for (ZEL_UINT32 uAxis = 0; uAxis < 3; uAxis++) {
			// A sample with one layer has no depth weight; asAxis[2] stays unset and is read only
			// when there are two layers.
			if (uAxis == 2 && uLayers == 1) {
				break;
			}
			// Index 1 is the upper neighbour, weighted by the fraction, and index 0 the lower one,
			// weighted by one minus it, so the two weights along an axis add up to 1.
			asAxis[uAxis][1] = DestArg(psInfo, uInfoBase + SAMPLEINFO_FRACTION_U + uAxis);
			EmitOneMinusToNewTemp(psState, psSmpInst, psBlock, &asAxis[uAxis][0], &asAxis[uAxis][1]);
		}
		// Texels are consumed with the column running fastest, then the row, then the layer, and
		// the loop order must match the order of the footprint results.
		ZEL_UINT32 uTexel = 0;
		for (ZEL_UINT32 uLayer = 0; uLayer < uLayers; uLayer++) {
			for (ZEL_UINT32 uRow = 0; uRow < 2; uRow++) {
				for (ZEL_UINT32 uCol = 0; uCol < 2; uCol++) {
					// With fractions 0.25 across and 0.5 down, the four texels get 0.375, 0.125,
					// 0.375 and 0.125, which add up to 1.
					ARG sWeight = EmitProduct(psState, psSmpInst, psBlock, &asAxis[0][uCol], &asAxis[1][uRow]);
					if (uLayers == 2) {
						sWeight = EmitProduct(psState, psSmpInst, psBlock, &sWeight, &asAxis[2][uLayer]);
					}
					if (bMip) {
						sWeight = EmitProduct(psState, psSmpInst, psBlock, &sWeight, &sLevelWeight);
					}
					for (ZEL_UINT32 uChan = 0; uChan < uChanCount; uChan++) {
						asTexel[uChan] = DestArg(psFootprint, uLevelBase + uTexel * uChanCount + uChan);
					}
					FilterEmuWeightedSum(psState, psSmpInst, psBlock, &sWeight, asTexel, uChanCount, asAccum,
					                     bFirst);
					bFirst = ZEL_FALSE;
					uTexel++;
				}
			}
		}
	}
	FilterEmuWriteResults(psState, psSmpInst, psBlock, uChanCount, asAccum);
}

// The level of detail of the sample, clamped to the sampler's range, in
// psBlock or in the block the code continues in (returned).
static CODEBLOCK *EmitClampedLOD(ZOR_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock, const ARG *asWords,
                                 const ARG *psMipFlag, ARG *psLOD)
{
	*psLOD = MakeNewTempArg(psState);
	if (psSmpInst->eOpcode == ISMPLOD) {
		const ARG *psExplicit = &psSmpInst->asArg[SMP_LOD_ARG_START];
		// The explicit level has its own operand slot; when that is unused, it is found among the
		// sample's data operands instead.
		if (psExplicit->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
			psExplicit = &psSmpInst->asArg[SMP_DATA_ARG_START + GetSmpLODArgIndex(psState, psSmpInst)];
		}
		EmitInst1Src(psState, psBlock, psSmpInst, nullptr, IFMOV, psLOD, psExplicit);
		CODEBLOCK *psTaken;
		CODEBLOCK *psNotTaken;
		CODEBLOCK *psJoin;
		FilterEmuSplitBlock(psState, psSmpInst, psBlock, psMipFlag, &psTaken, &psNotTaken, &psJoin);
		ARG sHalf = FloatConstArg(psState, FLOAT_BITS_HALF);
		EmitInst2Src(psState, psTaken, psSmpInst, nullptr, IFADD, psLOD, psLOD, &sHalf);
		JoinArms(psState, psTaken, psNotTaken, psJoin);
		psBlock = psJoin;
	} else {
		// Without an explicit level, the hardware reports the one it computed, split into a whole
		// part and a fraction that are put together again here.
		INST *psInfo = FilterEmuCloneSample(psState, psSmpInst, psBlock, SMP_RETURNDATA_SAMPLEINFO,
		                                    SAMPLEINFO_LEVEL_COUNT * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT);
		ARG sInteger = DestArg(psInfo, SAMPLEINFO_LOD_INTEGER);
		ARG s255 = FloatConstArg(psState, FLOAT_BITS_255);
		ARG sMinus128 = FloatConstArg(psState, FLOAT_BITS_MINUS_128);
		ARG sBiased = MakeNewTempArg(psState);
		EmitInst3Src(psState, psBlock, psSmpInst, nullptr, IFMAD, &sBiased, &sInteger, &s255, &sMinus128);
		ARG sFloor = MakeNewTempArg(psState);
		INST *psFloor = EmitInst1Src(psState, psBlock, psSmpInst, nullptr, IFMOV, &sFloor, &sBiased);
		// Only the whole level is kept from this result; the part between two levels comes from
		// the fraction. A biased 2 and a fraction result of 128/255 give 2.5.
		SetFloorModifier(psState, psFloor, 0, ZEL_TRUE);
		ARG sFraction = DestArg(psInfo, SAMPLEINFO_LOD_FRACTION);
		FilterEmuMulByMaxFraction(psState, psBlock, psSmpInst, &sFraction);
		EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFADD, psLOD, &sFloor, &sFraction);
	}
	ARG sMinLOD;
	FilterEmuExtractFraction(psState, asWords, psSmpInst, psBlock, 13U,
	                         DescriptorFieldInvMask(SAMPLER_STATE_MIN_LOD), &sMinLOD);
	ARG sMaxLOD;
	FilterEmuExtractFraction(psState, asWords, psSmpInst, psBlock, 25U,
	                         DescriptorFieldInvMask(SAMPLER_STATE_MAX_LOD), &sMaxLOD);
	// The upper limit is applied last and so wins if the limits cross: level 5 with a minimum of 6
	// and a maximum of 4 ends at 4. Both limits are unsigned, so the result is not below 0.
	EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMAX, psLOD, psLOD, &sMinLOD);
	EmitInst2Src(psState, psBlock, psSmpInst, nullptr, IFMIN, psLOD, psLOD, &sMaxLOD);
	return psBlock;
}

// Linear filtering of a texture with one layer from the texels and weights
// the hardware returns for one or two levels.
static void EmitCombinedLinearFilter(ZOR_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psMipFlag,
                                     CODEBLOCK *psFinal)
{
	ZEL_UINT32 uChanCount = psSmpInst->u.psSmp->uChannelCount;
	// A level returns its texels first and its four weights after them: with four channels 16 + 4
	// = 20 results, so level 1 starts at result 20.
	ZEL_UINT32 uLevelResults = COMBINED_TEXELS_PER_LEVEL * uChanCount + COMBINED_TEXELS_PER_LEVEL;
	INST *psCombined =
	    FilterEmuCloneSample(psState, psSmpInst, psBlock, SMP_RETURNDATA_BOTH, SAMPLEINFO_LEVEL_COUNT * uLevelResults);
	// Both levels are fetched by one instruction before the mip flag is tested, and the second
	// half is read only in the arm that blends levels.
	psCombined->u.psSmp->eFilterMode = HARDWARE_FILTER_MODE_TRILINEAR;
	ARG asAccum[VECTOR_LENGTH];
	for (ZEL_UINT32 uChan = 0; uChan < uChanCount; uChan++) {
		asAccum[uChan] = MakeNewTempArg(psState);
	}

	CODEBLOCK *psTaken;
	CODEBLOCK *psNotTaken;
	CODEBLOCK *psJoin;
	for (ZEL_UINT32 uLevel = 0; uLevel < SAMPLEINFO_LEVEL_COUNT; uLevel++) {
		if (uLevel == 1) {
			// The second level counts only when the sampler blends levels.
			FilterEmuSplitBlock(psState, psSmpInst, psBlock, psMipFlag, &psTaken, &psNotTaken, &psJoin);
			psBlock = psTaken;
		}
		ZEL_UINT32 uBase = uLevel * uLevelResults;
		for (ZEL_UINT32 uTexel = 0; uTexel < COMBINED_TEXELS_PER_LEVEL; uTexel++) {
			ARG asTexel[VECTOR_LENGTH];
			for (ZEL_UINT32 uChan = 0; uChan < uChanCount; uChan++) {
				asTexel[uChan] = DestArg(psCombined, uBase + uTexel * uChanCount + uChan);
			}
			// The weights come in the reverse order of the texels: with four channels, texel 0 of
			// level 0 pairs with result 19 and texel 3 with result 16. They are used as delivered,
			// with no level weight applied here.
			ARG sWeight = DestArg(psCombined, uBase + COMBINED_TEXELS_PER_LEVEL * uChanCount +
			                                      (COMBINED_TEXELS_PER_LEVEL - 1 - uTexel));
			FilterEmuWeightedSum(psState, psSmpInst, psBlock, &sWeight, asTexel, uChanCount, asAccum,
			                     (uLevel == 0 && uTexel == 0) ? ZEL_TRUE : ZEL_FALSE);
		}
	}
	// psNotTaken stays empty, so on that path the accumulators reach the join block holding the
	// sum of level 0 alone.
	JoinArms(psState, psTaken, psNotTaken, psJoin);
	FilterEmuWriteResults(psState, psSmpInst, psJoin, uChanCount, asAccum);
	SetBlockUnconditional(psState, psJoin, psFinal);
}

void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst)
{
	ZOR_ASSERT(g_psInstDesc[psSmpInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
	CODEBLOCK *psSmpBlock = psSmpInst->psBlock;
	CFG *psCfg = psSmpBlock->psOwner;
	// psStart takes what comes before the sample, while psSmpBlock keeps the sample and what
	// follows. The new paths are built between the two and lead back to psSmpBlock.
	CODEBLOCK *psStart = SplitBlock(psState, psSmpBlock, SPLIT_POS_BEFORE_INST, psSmpInst);

	// The sampler state and the two filters it names.
	ARG sIndex = MakeNewTempArg(psState);
	// The two sampler operands add up to the index of the sampler's descriptor, which
	// LoadTextureStateWords scales to an address.
	EmitInst2Src(psState, psStart, psSmpInst, nullptr, IUADD32, &sIndex, &psSmpInst->asArg[SMP_SAMPLER_ARG_START],
	             &psSmpInst->asArg[SMP_SAMPLER_ARG_START + 1]);
	ARG asWords[SAMPLER_STATE_WORD_COUNT];
	LoadTextureStateWords(psState, psStart, &sIndex, asWords, SAMPLER_STATE_WORD_COUNT);
	ARG sMinFilter;
	ARG sMagFilter;
	ARG sMipFlag;
	ExtractSamplerField(psState, psStart, asWords, SAMPLER_STATE_MIN_FILTER, &sMinFilter);
	ExtractSamplerField(psState, psStart, asWords, SAMPLER_STATE_MAG_FILTER, &sMagFilter);
	ExtractSamplerField(psState, psStart, asWords, SAMPLER_STATE_MIP_FILTER, &sMipFlag);

	// The filter: the level of detail decides only when the two differ.
	ARG sFilter = MakeNewTempArg(psState);
	CODEBLOCK *psFilterBlock = AllocateBlock(psState, psCfg);
	CODEBLOCK *psLODBlock = AllocateBlock(psState, psCfg);
	CODEBLOCK *psSameBlock = AllocateBlock(psState, psCfg);
	ARG sDiffer;
	// When both filters are equal, the branch avoids computing the level of detail, which can cost
	// an extra sample. Both sides write sFilter, so psFilterBlock can test it whichever way it was
	// reached.
	EmitTestToNewPredicate(psState, psStart, psSmpInst, nullptr, IUCOMP32, &sDiffer, TEST_TYPE_NEQ, &sMinFilter,
	                       &sMagFilter);
	SetBlockConditional(psState, psStart, sDiffer.uNumber, psLODBlock, psSameBlock, ZEL_FALSE);
	EmitInst1Src(psState, psSameBlock, psSmpInst, nullptr, IMOV, &sFilter, &sMinFilter);
	SetBlockUnconditional(psState, psSameBlock, psFilterBlock);
	ARG sLOD;
	CODEBLOCK *psLODEnd = EmitClampedLOD(psState, psSmpInst, psLODBlock, asWords, &sMipFlag, &sLOD);
	// Magnification when the level of detail is not above 0.
	EmitTestInst(psState, psLODEnd, psSmpInst, nullptr, IMOVC, &sFilter, &sLOD, &sMinFilter, &sMagFilter,
	             TEST_TYPE_GT);
	SetBlockUnconditional(psState, psLODEnd, psFilterBlock);

	ZEL_UINT32 uChanCount = psSmpInst->u.psSmp->uChannelCount;
	ZOR_ASSERT_TEXT(uChanCount == psSmpInst->uDestCount, "uChanCount == psSmpInst->uDestCount");
	ZOR_ASSERT_TEXT(uChanCount <= VECTOR_LENGTH, "uChanCount <= VECTOR_LENGTH");
	ARG sLinear;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, SAMPLER_FILTER_LINEAR, &sLinear);
	ARG sIsLinear;
	EmitTestToNewPredicate(psState, psFilterBlock, psSmpInst, nullptr, IUCOMP32, &sIsLinear, TEST_TYPE_EQ, &sFilter,
	                       &sLinear);
	CODEBLOCK *psLinear = AllocateBlock(psState, psCfg);
	CODEBLOCK *psPoint = AllocateBlock(psState, psCfg);
	SetBlockConditional(psState, psFilterBlock, sIsLinear.uNumber, psLinear, psPoint, ZEL_FALSE);

	CODEBLOCK *psTaken;
	CODEBLOCK *psNotTaken;
	CODEBLOCK *psJoin;
	// The combined texels and weights are used for a single layer only, so a 3D sample goes
	// through the arithmetic path, with one arm per setting of the mip flag.
	if (SampleLayerCount(psSmpInst) == 2) {
		FilterEmuSplitBlock(psState, psSmpInst, psLinear, &sMipFlag, &psTaken, &psNotTaken, &psJoin);
		EmulateTextureFilter(psState, psSmpInst, psTaken, ZEL_TRUE, ZEL_TRUE);
		EmulateTextureFilter(psState, psSmpInst, psNotTaken, ZEL_TRUE, ZEL_FALSE);
		JoinArms(psState, psTaken, psNotTaken, psJoin);
		SetBlockUnconditional(psState, psJoin, psSmpBlock);
	} else {
		EmitCombinedLinearFilter(psState, psSmpInst, psLinear, &sMipFlag, psSmpBlock);
	}

	FilterEmuSplitBlock(psState, psSmpInst, psPoint, &sMipFlag, &psTaken, &psNotTaken, &psJoin);
	EmulateTextureFilter(psState, psSmpInst, psTaken, ZEL_FALSE, ZEL_TRUE);
	// One level of point samples is what the texture unit does itself.
	INST *psCopy = CopyInstWithDestDebugData(psState, psSmpInst);
	// This copy keeps the sample's own destinations, so the arm needs no FilterEmuWriteResults. As
	// with the other clones, the mark must go, or the copy would be emulated in turn.
	SmpFilterEmulation(psCopy->u.psSmp) = 0;
	AppendInst(psState, psNotTaken, psCopy);
	JoinArms(psState, psTaken, psNotTaken, psJoin);
	SetBlockUnconditional(psState, psJoin, psSmpBlock);

	// Last on purpose: the code above still takes operands, destinations and predicate from the
	// sample. Its debug data is released first, while the instruction exists.
	DwarfFreeInstDbgData(psState, psSmpInst);
	RemoveAndFreeInst(psState, psSmpInst);
}
