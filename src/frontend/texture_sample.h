// Texture reads: one intermediate sample instruction per input texture read,
// with the moves that prepare its operands; the image dimensionality operand;
// and the per-sample callbacks of the pass pipeline (projection folding and
// dropping unused results).
#ifndef ZOR_FRONTEND_TEXTURE_SAMPLE_H
#define ZOR_FRONTEND_TEXTURE_SAMPLE_H

#include "frontend/convert_sequence.h"
#include "ir/inst_types.h"

// Dimensionality values of an image dimensionality operand (bits 0-1).
#define TALVERN_DIMENSIONALITY_TYPE_1D 0U
#define TALVERN_DIMENSIONALITY_TYPE_2D 1U
#define TALVERN_DIMENSIONALITY_TYPE_3D 2U
#define TALVERN_DIMENSIONALITY_TYPE_CUBE 3U
#define TALVERN_DIMENSIONALITY_ARRAY 0x4U
#define TALVERN_DIMENSIONALITY_SAMPLE_INDEX 0x8U

// The register type of a gather's channel-select source.
#define TVREG_TYPE_CHANNEL_SELECT 20U

// Results of a sample-information sample per level.
#define DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT 7U
#define VECTOR_LENGTH 4U

// eReturnData of a sample.
#define SMP_RETURNDATA_NORMAL 0U
#define SMP_RETURNDATA_SAMPLEINFO 1U
#define SMP_RETURNDATA_RAWSAMPLES 2U
#define SMP_RETURNDATA_GATHER 4U

// eFilterMode of a sample that returns texels and weights.
#define HARDWARE_FILTER_MODE_BILINEAR 1U
#define HARDWARE_FILTER_MODE_TRILINEAR 2U

// Level-of-detail modes, in the order of the four sample opcodes.
#define SMP_LOD_MODE_NONE 0U
#define SMP_LOD_MODE_BIAS 1U
#define SMP_LOD_MODE_REPLACE 2U
#define SMP_LOD_MODE_GRADIENTS 3U

// Sources of a sample beyond its data arguments.
#define SMP_MAX_DATA_ARGS 14U
#define SMP_TEXTURE_ARG_START 14U
#define SMP_SAMPLER_ARG_START 16U
#define SMP_LOD_ARG_START 18U
#define SMP_ARGUMENT_COUNT 19U

// The flag words of the sample record that texture lowering defines.
inline ZEL_UINT32 &SmpIntegerCoords(SMP_PARAMS *p) { return p->uWord1; }
inline ZEL_UINT32 &SmpOffsets(SMP_PARAMS *p) { return p->uWord9; }
// Two 16-bit results share a register (set by later passes).
inline ZEL_UINT32 &SmpPackedResults(SMP_PARAMS *p) { return p->uWord12; }
inline ZEL_UINT32 &SmpSampleIndex(SMP_PARAMS *p) { return p->uWord14; }
inline ZEL_UINT32 &SmpDepthCompare(SMP_PARAMS *p) { return p->uWord15; }
// Starts at 1.
inline ZEL_UINT32 &SmpFloatResult(SMP_PARAMS *p) { return p->uWord16; }
inline ZEL_UINT32 &SmpF16Result(SMP_PARAMS *p) { return p->uWord17; }
// Filtering in shader code was asked for (memory flag bit 28).
inline ZEL_UINT32 &SmpFilterEmulation(SMP_PARAMS *p) { return p->uWord26; }
// Memory flag bit 20, carried for the back end.
inline ZEL_UINT32 &SmpMemFlag20(SMP_PARAMS *p) { return p->uWord29; }
inline ZEL_UINT32 &SmpF16Coords(SMP_PARAMS *p) { return p->uWord30; }
// Bit 5 of the coordinate source's modifier byte.
inline ZEL_UINT32 &SmpCoordModBit5(SMP_PARAMS *p) { return p->uWord31; }

// What a texture read needs of the sample instruction it becomes.
typedef struct SAMPLE_PARAMS_TAG {
	ZEL_UINT32 eLODMode;
	ZEL_BOOL bLODPresent;
	ARG sLOD;
	ARG sTextureState;
	ARG sSamplerState;
	ZEL_UINT32 eDimensionality;
	ZEL_UINT32 uCoordCount;
	// -1 when the texture is not known statically.
	ZEL_UINT32 uTextureNum;
	ARG asCoords[3];
	// The projection divisor.
	ZEL_BOOL bExtraComponent;
	ARG sExtraComponent;
	ZEL_BOOL bArrayIndex;
	ARG sArrayIndex;
	ZEL_BOOL bDepthCompare;
	ARG sDepthReference;
	// d/dx and d/dy of each coordinate, interleaved.
	ZEL_UINT32 uGradientCount;
	ARG asGradients[6];
	ZEL_BOOL bOffsets;
	ZEL_BOOL bPerCoordOffsets;
	ZEL_UINT32 uImmOffsets;
	ARG asOffsets[3];
	// Already shifted to bit 16 of the packed offset word.
	ZEL_BOOL bSampleIndex;
	ARG sSampleIndex;
	ZEL_UINT32 eC11Level;
	ZEL_UINT32 eC11Scope;
	ZEL_BOOL abCachePersistence[3];
	ZEL_UINT32 eCacheMode;
	ZEL_BOOL bFilterEmulation;
	ZEL_BOOL bMemFlag20;
	ZEL_BOOL bIntegerCoords;
	ZEL_BOOL bCoordModBit5;
	ZEL_BOOL bFloatResult;
	ZEL_BOOL bF16Result;
	ZEL_BOOL bF16Coords;
} SAMPLE_PARAMS;

// The dimensionality operand of an input instruction.
ZEL_UINT32 GetDimensionalitySourceIndex(ZOR_STATE *psState, const INPUT_INST *psInputInst);
void DecodeImageDimensionality(ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_UINT32 *peDim,
                               ZEL_BOOL *pbArray, ZEL_BOOL *pbSampleIndex);
// Coordinates of a dimensionality: 1, 2, 3, 3.
ZEL_UINT32 GetDimensionalityCoordCount(ZEL_UINT32 eDim);

// Channel 0 of the two state operands (sources 2 and 1).
void ConvertSampleStateSources(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psTexture,
                               const INPUT_REGISTER *psSampler, ARG *psTextureOut, ARG *psSamplerOut);
// The array index: the channel after the coordinates of source 0, in a new temporary.
void ConvertTextureArrayIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psCoordSrc,
                              ZEL_UINT32 eDim, ZEL_UINT32 uCoordCount, ARG *psArgOut);

// Converts one texture read (TVOP_LD .. TVOP_LD2DMS) at the end of psBlock;
// returns the block after the emitted code and the first of the consecutive
// result temporaries (4, or 14 for TVOP_LDLOD).
CODEBLOCK *ConvertSampleInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock,
                                    const INPUT_INST *psInputInst, ZEL_UINT32 *puFirstResultTemp);
INST *EmitSampleByLODMode(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uDestCount, const ARG *asDest,
                          ZEL_UINT32 uChannelCount, ZEL_UINT32 eReturnData, const SAMPLE_PARAMS *psParams);

// Data-argument index of the LOD group of a sample.
ZEL_UINT32 GetSmpLODArgIndex(ZOR_STATE *psState, const INST *psSmpInst);

// Pass-pipeline callbacks on every sample instruction.
void FoldProjectionIntoSample(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void UnpackSampleResults(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// Whether a sample is marked for filtering in shader code: float results of
// a plain filtered sample.
ZEL_BOOL SampleNeedsFilterEmulation(ZOR_STATE *psState, const INST *psSmpInst);

#endif // ZOR_FRONTEND_TEXTURE_SAMPLE_H
