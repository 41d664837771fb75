// Pixel-shader inputs as conversion meets them: the input records and their
// coefficient registers, iteration and coefficient reads, the fragment
// position, link registers and explicit evaluation of varyings.
#ifndef ZOR_FRONTEND_PIXEL_INPUTS_H
#define ZOR_FRONTEND_PIXEL_INPUTS_H

#include "frontend/convert_sequence.h"
#include "ir/shader_state.h"

// One pixel-input read.
typedef struct PIXEL_INPUT_ITER_PARAMS_TAG {
	PIXELSHADER_INPUT *psInput;
	const INPUT_REGISTER *psSource;
	ZEL_UINT32 bFlat;
	ZEL_UINT32 bLinear;
	ZEL_UINT32 eSampleMode;
	ZEL_UINT32 bLowPrecision;
} PIXEL_INPUT_ITER_PARAMS;

// A new input of one coefficient set, backed by uFirstTemp .. + 2 (three new
// temporaries when ZOR_UNDEF), appended to the pixel state's list.
PIXELSHADER_INPUT *CreatePixelInput(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uIndex, ZEL_UINT32 uFirstTemp);
// The input of that kind and index, made when missing (point-sprite
// coordinates come as one array of four).
PIXELSHADER_INPUT *GetOrAddPixelInput(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uIndex);
// An array of uLength inputs (eKind, uFirstIndex + i) read through one vector array.
TEXCOORD_ARRAY *AddTexCoordArray(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uFirstIndex, ZEL_UINT32 uLength);

void GetPixelInputIterParams(ZOR_STATE *psState, ZEL_UINT32 eRegType, const INPUT_REGISTER *psSource,
                             ZEL_UINT32 uChannel, PIXEL_INPUT_ITER_PARAMS *psParams);
void EmitPixelInputRead(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                        ARG *psArgOut);
// Coefficient uCoeffOffset (below 3) of the input into a new temporary.
void EmitCoefficientRead(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                         const INPUT_REGISTER *psSource, ZEL_UINT32 uCoeffOffset, ARG *psResult);
// The constant coefficient of a flat input or of the primitive number.
void EmitFlatCoefficient(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                         ARG *psResult);
// Element 0 of the position fixed register (pixel shaders only).
void GetPositionInputArg(ZOR_STATE *psState, ARG *psArgOut);

// EVALVARYING_SAMPLE, EVALVARYING_SNAPPED and EVALVARYING_ATOFFSET.
void ConvertEvalVarying(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

#endif // ZOR_FRONTEND_PIXEL_INPUTS_H
