/*
 * Keeps a pixel shader's list of iterated inputs and emits the code that reads or re-evaluates
 * them. An operand is first turned into an iteration kind plus a scalar index; that pair finds its
 * input in the shader's shared list, or adds it on first use. Each input owns a fixed register of
 * plane coefficients bound to temporaries, which a read either hands to an iteration instruction,
 * copies singly, or evaluates by arithmetic at a chosen position. Perspective-correct reads also
 * pull in the shared W input, so emitting a read can lengthen the list. The position register must
 * exist before a non-flat input is iterated.
 */
#include "frontend/pixel_inputs.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/operand_helpers.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Varyings per kind: 64 vectors of four.
#define ZOR_MAX_VARYINGS 256U
// Size of the array made on the first point sprite read, and so the exclusive limit for a
// coordinate index.
#define ZOR_POINT_SPRITE_COORDS 4U
#define ZOR_FLOAT_ONE 0x3F800000U
// IEEE-754 bits of 1/16, the weight of one step of a snapped offset.
#define ZOR_FLOAT_SIXTEENTH 0x3D800000U

// Other stages use other members of sShader, so psPS may be read only once the stage is known.
// This merely asserts; entry points reachable from other stages raise a user error before they get
// here.
static PIXELSHADER_STATE *PixelState(ZOR_STATE *psState)
{
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	return psState->sShader.psPS;
}

// Appends an input without looking for an existing one with the same kind and index; callers that
// need one per pair go through GetOrAddPixelInput. With uFirstTemp undefined the coefficients get
// new temporaries; otherwise the caller supplies the first of DVQ_ZOR_COEFFICIENT_SET_SIZE
// consecutive ones.
PIXELSHADER_INPUT *CreatePixelInput(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uIndex, ZEL_UINT32 uFirstTemp)
{
	PIXELSHADER_STATE *psPS = PixelState(psState);
	PIXELSHADER_INPUT *psInput = ZorAllocType<PIXELSHADER_INPUT>(psState);
	// Clearing the whole record matters because uFlags is later only ORed into.
	std::memset(psInput, 0, sizeof(*psInput));
	psInput->eIterationType = eKind;
	psInput->uCoeffSetIndex = ZOR_UNDEF;
	psInput->uSrcStart = uIndex;
	psInput->uCoeffSetCount = 1;
	if (uFirstTemp == ZOR_UNDEF) {
		uFirstTemp = GetNextTempRegisters(psState, DVQ_ZOR_COEFFICIENT_SET_SIZE);
	}
	psInput->psFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_COEFFICIENT,
	                                     ZOR_UNDEF, DVQ_ZOR_COEFFICIENT_SET_SIZE);
	BindFixedRegVRegs(psState, psInput->psFixedReg, ZOR_REGTYPE_TEMP, uFirstTemp, ZOR_UNDEF);
	// Iterations may read these temporaries as the coefficients themselves.
	psState->uFlags |= ZOR_FLAGS_COEFFICIENT_TEMPS;
	AppendToListFixItrs(&psPS->sInputList, &psInput->sListEntry);
	psPS->uInputCount++;
	return psInput;
}

// Backs uLength consecutive varyings with a single register array, one coefficient set per
// element. Element i gets index uFirstIndex + i and starts i sets into the array, so with
// uFirstIndex 0, element 2 is varying 2 and begins after two full sets.
TEXCOORD_ARRAY *AddTexCoordArray(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uFirstIndex, ZEL_UINT32 uLength)
{
	PIXELSHADER_STATE *psPS = PixelState(psState);
	ZOR_ASSERT(uLength > 0 && uLength <= ZOR_MAX_VARYINGS);
	// Growing the table may move it, so a TEXCOORD_ARRAY pointer from an earlier call must not be
	// held across this one. The inputs and the apsElements arrays are separate allocations and
	// stay where they are.
	psPS->asTexCoordArrays = static_cast<TEXCOORD_ARRAY *>(
	    ZorRealloc(psState, psPS->asTexCoordArrays,
	               ZorArraySize(psState, psPS->uTexCoordArrayCount, sizeof(TEXCOORD_ARRAY)),
	               ZorArraySize(psState, psPS->uTexCoordArrayCount + 1U, sizeof(TEXCOORD_ARRAY))));
	TEXCOORD_ARRAY *psArray = &psPS->asTexCoordArrays[psPS->uTexCoordArrayCount++];
	psArray->uArrayLengthInCoeffSets = uLength;
	psArray->uRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, ZOR_REGTYPE_TEMP,
	                                       uLength * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	psArray->apsElements = ZorAllocArray<PIXELSHADER_INPUT *>(psState, uLength);
	ZEL_UINT32 uBase = psState->apsVecArrayReg[psArray->uRegArrayIdx]->uBaseReg;
	for (ZEL_UINT32 i = 0; i < uLength; i++) {
		ZEL_UINT32 uOffset = i * DVQ_ZOR_COEFFICIENT_SET_SIZE;
		// Passing the array's own registers keeps CreatePixelInput from allocating separate
		// temporaries that the array would not cover.
		PIXELSHADER_INPUT *psInput = CreatePixelInput(psState, eKind, uFirstIndex + i, uBase + uOffset);
		FIXED_REG *psFixedReg = psInput->psFixedReg;
		// The definitions are dropped while the fixed register still has its old array fields and
		// set again once the new ones are in place. Changing the fields in between keeps the
		// use-def records in step with the register they describe.
		for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
			UseDefDropFixedRegDef(psState, psFixedReg, uReg);
		}
		psFixedReg->uRegArrayIdx = psArray->uRegArrayIdx;
		psFixedReg->uRegArrayOffset = uOffset;
		for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
			UseDefSetFixedRegDef(psState, psFixedReg, uReg);
		}
		psInput->uFlags |= PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY;
		psArray->apsElements[i] = psInput;
	}
	return psArray;
}

// Keeps one input per kind and index, so repeated reads of a varying share its coefficients. Point
// sprite coordinates are made together: the first request for coordinate 2 creates 0 to 3 and
// returns element 2, and a later request for 0 is found by the search.
PIXELSHADER_INPUT *GetOrAddPixelInput(ZOR_STATE *psState, ZEL_UINT32 eKind, ZEL_UINT32 uIndex)
{
	PIXELSHADER_STATE *psPS = PixelState(psState);
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->eIterationType == eKind && psInput->uSrcStart == uIndex) {
			return psInput;
		}
	}
	if (eKind != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
		return CreatePixelInput(psState, eKind, uIndex, ZOR_UNDEF);
	}
	// Must precede the array lookup below, since the caller passes the channel through unchecked.
	if (uIndex >= ZOR_POINT_SPRITE_COORDS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uVarying < psTCArray->uArrayLengthInCoeffSets");
	}
	TEXCOORD_ARRAY *psArray = AddTexCoordArray(psState, eKind, 0, ZOR_POINT_SPRITE_COORDS);
	return psArray->apsElements[uIndex];
}

// Besides filling psParams this changes state: it may add an input to the shader and may flag the
// primitive ID as read. Vector registers flatten to scalars, so register 5 channel 2 becomes
// varying 22.
void GetPixelInputIterParams(ZOR_STATE *psState, ZEL_UINT32 eRegType, const INPUT_REGISTER *psSource,
                             ZEL_UINT32 uChannel, PIXEL_INPUT_ITER_PARAMS *psParams)
{
	ZEL_UINT32 eKind;
	ZEL_UINT64 uVarying;
	switch (eRegType) {
	case TVREG_TYPE_VARYING1:
	case TVREG_TYPE_VARYING:
		eKind = eRegType == TVREG_TYPE_VARYING1 ? TALVERN_ITERATION_TYPE_VARYING1 : TALVERN_ITERATION_TYPE_VARYING;
		// The 64-bit product stops a huge register number from wrapping into range before the
		// check. Register 63 channel 3 gives 255 and passes; register 64 channel 0 gives 256 and
		// is rejected.
		uVarying = uChannel + 4ULL * psSource->uNum;
		if (uVarying >= ZOR_MAX_VARYINGS) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Pixel input out of range.");
		}
		break;
	case TVREG_TYPE_POINTSPRITE:
		eKind = TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD;
		// The register number plays no part here; the channel alone picks the coordinate, and
		// GetOrAddPixelInput checks its range.
		uVarying = uChannel;
		break;
	case TVREG_TYPE_MISC:
		if (psSource->uNum == 3) {
			if (psSource->eFormat != TV_REGFORMAT_I32 && psSource->eFormat != TV_REGFORMAT_U32) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
				               "(psSource->eFormat == TV_REGFORMAT_I32) || (psSource->eFormat == TV_REGFORMAT_U32)");
			}
			psState->uFlags2 |= ZOR_FLAGS2_PRIMITIVE_ID_READ;
			eKind = TALVERN_ITERATION_TYPE_PRIMITIVE_ID;
		} else if (psSource->uNum == 255) {
			eKind = TALVERN_ITERATION_TYPE_MISC;
		} else {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid special value.");
		}
		// Each special value is a single scalar, so the requested channel is ignored and every
		// read shares index 0.
		uVarying = 0;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	// Without coefficient arrays an index would run past the input's coefficients.
	if (psSource->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Indexed pixel inputs are not supported.");
	}
	psParams->psInput = GetOrAddPixelInput(psState, eKind, static_cast<ZEL_UINT32>(uVarying));
	psParams->psSource = psSource;
	psParams->bLowPrecision =
	    (psSource->eFormat == TV_REGFORMAT_F16 || psSource->eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
	// These kinds are iterated without the division by W. The primitive ID is not marked flat
	// either; EmitPixelInputRead recognises it by its kind instead.
	if (eKind == TALVERN_ITERATION_TYPE_PRIMITIVE_ID || eKind == TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
		psParams->bFlat = ZEL_FALSE;
		psParams->bLinear = ZEL_TRUE;
		psParams->eSampleMode = 0;
		return;
	}
	// The parameter block has no varying descriptors: every input is
	// perspective-correct, iterated at the pixel's default position.
	psParams->bFlat = ZEL_FALSE;
	psParams->bLinear = ZEL_FALSE;
	psParams->eSampleMode = 0;
}

// Hands out register 0 of the position's fixed register and emits nothing. It does not create that
// register, so psPositionFixedReg must have been set up earlier.
void GetPositionInputArg(ZOR_STATE *psState, ARG *psArgOut)
{
	const PIXELSHADER_STATE *psPS = PixelState(psState);
	ZOR_ASSERT(psPS->psPositionFixedReg != NULL);
	InitArgFromFixedReg(psState, psPS->psPositionFixedReg, 0, psArgOut);
}

// Copies one plane coefficient unchanged into a new temporary, with no interpolation.
void EmitCoefficientRead(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                         const INPUT_REGISTER *, ZEL_UINT32 uCoeffOffset, ARG *psResult)
{
	ZOR_ASSERT(uCoeffOffset < DVQ_ZOR_COEFFICIENT_SET_SIZE);
	ARG sCoeff;
	GetFixedRegCoefficientArg(psState, &sCoeff, psParams->psInput->psFixedReg, uCoeffOffset);
	*psResult = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IDIRECTLOAD, psResult, &sCoeff);
}

// A flat value is the plane's constant term, coefficient 2, since the x and y terms in
// coefficients 0 and 1 do not apply. The primitive ID is held in coefficient 0 instead.
void EmitFlatCoefficient(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                         ARG *psResult)
{
	ZEL_UINT32 uCoeff;
	if (psParams->psInput->eIterationType == TALVERN_ITERATION_TYPE_PRIMITIVE_ID) {
		uCoeff = 0;
	} else {
		ZOR_ASSERT(psParams->bFlat);
		uCoeff = 2;
	}
	EmitCoefficientRead(psState, psBlock, psParams, psParams->psSource, uCoeff, psResult);
}

// Flat inputs and the primitive ID become a coefficient copy; the rest become one iteration
// instruction. Its sources have fixed slots: position in 4, the W coefficients from 5 and the
// input's own coefficients from 8.
void EmitPixelInputRead(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXEL_INPUT_ITER_PARAMS *psParams,
                        ARG *psArgOut)
{
	if (psParams->bFlat || psParams->psInput->eIterationType == TALVERN_ITERATION_TYPE_PRIMITIVE_ID) {
		EmitFlatCoefficient(psState, psBlock, psParams, psArgOut);
		return;
	}
	IOPCODE eOpcode = psParams->bLinear ? IFITERATION : IFITERATIONP;
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	*psArgOut = MakeNewTempArg(psState);
	SetDestFromArg(psState, psInst, 0, psArgOut);
	// Slots 0 to 7 are marked unused first because the linear form never fills the W slots. The
	// position, and W where needed, overwrite their slots below.
	for (ZEL_UINT32 uArg = 0; uArg < 8; uArg++) {
		SetSrcUnused(psState, psInst, uArg);
	}
	for (ZEL_UINT32 uCoeff = 0; uCoeff < DVQ_ZOR_COEFFICIENT_SET_SIZE; uCoeff++) {
		ARG sCoeff;
		GetFixedRegCoefficientArg(psState, &sCoeff, psParams->psInput->psFixedReg, uCoeff);
		SetSrcFromArg(psState, psInst, 8 + uCoeff, &sCoeff);
	}
	if (eOpcode == IFITERATIONP) {
		// The first perspective-correct read creates the W input; later ones find it in the list.
		PIXELSHADER_INPUT *psW = GetOrAddPixelInput(psState, TALVERN_ITERATION_TYPE_W, 0);
		for (ZEL_UINT32 uCoeff = 0; uCoeff < DVQ_ZOR_COEFFICIENT_SET_SIZE; uCoeff++) {
			ARG sCoeff;
			GetFixedRegCoefficientArg(psState, &sCoeff, psW->psFixedReg, uCoeff);
			SetSrcFromArg(psState, psInst, 5 + uCoeff, &sCoeff);
		}
	}
	ARG sPosition;
	GetPositionInputArg(psState, &sPosition);
	SetSrcFromArg(psState, psInst, 4, &sPosition);
	ITERATION_PARAMS *psIter = psInst->u.psIteration;
	psIter->eSampleMode = psParams->eSampleMode;
	psIter->uIndexStride = ZOR_UNDEF;
	psIter->uWord6 = psParams->bLowPrecision;
	// Appended only after its opcode, sources and iteration parameters are complete.
	AppendInst(psState, psBlock, psInst);
}

void ConvertPixelInputChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eRegType,
                              const INPUT_REGISTER *psSource, ZEL_UINT32 uChannel, ARG *psArgOut)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Pixel inputs are a pixel shader's.");
	}
	PIXEL_INPUT_ITER_PARAMS sParams;
	GetPixelInputIterParams(psState, eRegType, psSource, uChannel, &sParams);
	EmitPixelInputRead(psState, psBlock, &sParams, psArgOut);
}

// Channels 0 and 1 are fixed registers returned directly, with uVariant selecting the neighbour:
// channel 1 with variant 1 is register 30. Channels 2 and 3 are iterated, with uVariant as the
// sample mode. bLowPrecision affects only the iterated pair.
void ReadFragmentPosition(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uChannel, ZEL_UINT32 uVariant,
                          ZEL_BOOL bLowPrecision, ARG *psArgOut)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The fragment position is a pixel shader's.");
	}
	switch (uChannel) {
	case 0:
	case 1:
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, (uChannel == 0 ? 27U : 29U) + uVariant,
		                         PROGRAM_MAIN, psArgOut, ZEL_FALSE);
		return;
	case 2:
	case 3: {
		PIXEL_INPUT_ITER_PARAMS sParams;
		sParams.psInput = GetOrAddPixelInput(
		    psState, uChannel == 2 ? TALVERN_ITERATION_TYPE_DEPTH : TALVERN_ITERATION_TYPE_W, 0);
		// A null source is fine only because neither of these kinds is flat or a primitive ID, so
		// EmitPixelInputRead never reaches the path that reads psSource.
		sParams.psSource = nullptr;
		sParams.bFlat = ZEL_FALSE;
		// Linear iteration returns the plane's own value; the perspective form would divide depth
		// and W by W.
		sParams.bLinear = ZEL_TRUE;
		sParams.eSampleMode = uVariant;
		sParams.bLowPrecision = bLowPrecision;
		EmitPixelInputRead(psState, psBlock, &sParams, psArgOut);
		return;
	}
	default:
		ZOR_UNREACHABLE();
	}
}

// In a pixel shader the register number counts scalar varyings, not vectors, and uCoeff picks the
// coefficient. Register 10 splits into vector 2 channel 2, which GetPixelInputIterParams flattens
// back to varying 10.
void GetCoefficientArg(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                       ZEL_UINT32 uCoeff, ARG *psArgOut)
{
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_PIXEL: {
		ZOR_ASSERT(bLoad);
		// Channels beyond the coefficient set read as zero rather than raising an error.
		if (uCoeff >= DVQ_ZOR_COEFFICIENT_SET_SIZE) {
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psArgOut);
			return;
		}
		// A local copy leaves the caller's operand untouched. It keeps the relative index, so an
		// indexed operand is still rejected by GetPixelInputIterParams.
		INPUT_REGISTER sVarying = *psOperand;
		sVarying.eType = TVREG_TYPE_VARYING;
		sVarying.uNum = psOperand->uNum / 4U;
		sVarying.u.uSwiz = TVREG_SWIZ_NONE;
		PIXEL_INPUT_ITER_PARAMS sParams;
		GetPixelInputIterParams(psState, TVREG_TYPE_VARYING, &sVarying, psOperand->uNum % 4U, &sParams);
		EmitCoefficientRead(psState, psBlock, &sParams, &sVarying, uCoeff, psArgOut);
		return;
	}
	case 6: {
		ZEL_UINT32 uArray = psState->sShader.psFixedArray->uArrayIdx;
		// Here coefficients are four per register in a fixed array, and the 64-bit sum keeps a
		// large register number from wrapping past the bounds check.
		ZEL_UINT64 uElement = uCoeff + 4ULL * psOperand->uNum;
		if (uElement >= psState->apsVecArrayReg[uArray]->uRegs) {
			ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG, "Coefficient out of range.");
		}
		AccessRegisterArrayElement(psState, psBlock, bLoad, psOperand, uArray, static_cast<ZEL_UINT32>(uElement),
		                           nullptr, psArgOut);
		return;
	}
	default:
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "Coefficients are a pixel shader's.");
	}
}

// Link registers are held four scalars apiece, either in a register array when indexed outputs are
// in use or in consecutive temporaries otherwise. In the second case register 2 channel 1 is
// element 9, nine temporaries after the first, and no code is emitted.
void GetLinkRegisterArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChannel,
                        ZEL_BOOL bLoad, ARG *psArgOut)
{
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		ZOR_USER_ERROR(uCode, "Link registers are a pixel shader's.");
	}
	const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	if (psOperand->uNum >= psState->uInputLinkInOutRegisterCount) {
		ZOR_USER_ERROR(uCode, "psOperand->uNum < psState->uInputLinkInOutRegisterCount");
	}
	ZEL_UINT32 uElement = uChannel + 4U * psOperand->uNum;
	if (psState->uFlags & ZOR_FLAGS_INDEXED_LINK_OUTPUTS) {
		AccessRegisterArrayElement(psState, psBlock, bLoad, psOperand, psPS->uPSLinkRegArrayIdx, uElement, nullptr,
		                           psArgOut);
		return;
	}
	ZOR_ASSERT(psPS->uPSLinkVRegStartNum != ZOR_UNDEF);
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		// Only LINK_OUT operands make link registers indexed.
		ZOR_USER_ERROR(uCode, "Indexed link registers must be written indexed.");
	}
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psPS->uPSLinkVRegStartNum + uElement, psArgOut);
}

/*
 * Explicit evaluation of a varying.
 */

static void SpecialReg(ZOR_STATE *psState, ZEL_UINT32 uNum, ARG *psArg)
{
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, PROGRAM_MAIN, psArg, ZEL_FALSE);
}

// c0 x px + (c1 x py + c2) of the input's plane.
static void EvaluatePlane(ZOR_STATE *psState, CODEBLOCK *psBlock, const PIXELSHADER_INPUT *psInput, const ARG *psX,
                          const ARG *psY, ARG *psResult)
{
	ARG asCoeff[3];
	for (ZEL_UINT32 i = 0; i < 3; i++) {
		GetFixedRegCoefficientArg(psState, &asCoeff[i], psInput->psFixedReg, i);
	}
	// The y and constant terms are summed first, then x is added. With coefficients 2, 3, 1 at
	// position (4, 5) the partial is 3 x 5 + 1 = 16 and the result 2 x 4 + 16 = 24.
	ARG sPartial = MakeNewTempArg(psState);
	EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, &sPartial, &asCoeff[1], psY, &asCoeff[2]);
	*psResult = MakeNewTempArg(psState);
	EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, psResult, &asCoeff[0], psX, &sPartial);
}

// Works in two stages: source 1 is turned into a position, then each written channel of the
// varying has its plane evaluated there. The position is finished in its own temporaries before
// any destination channel is written, so a destination overlapping source 1 cannot disturb later
// channels.
void ConvertEvalVarying(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Varyings are evaluated in pixel shaders only.");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sX;
	ARG sY;
	SpecialReg(psState, 33, &sX);
	SpecialReg(psState, 35, &sY);
	ARG asPos[2];
	const INPUT_REGISTER *psSrc1 = &psInputInst->asSrc[1];
	switch (psInputInst->eOpCode) {
	case TVOP_EVALVARYING_SAMPLE: {
		ARG sSample;
		ConvertSourceChannel(psState, psBlock, psSrc1, 0, &sSample, ZEL_FALSE, nullptr);
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			ARG sOffset;
			// The sample number indexes the driver's table of sample positions; i picks the x
			// offset, then the y offset.
			LoadDriverConstant(psState, psBlock, nullptr, TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS, i, &sSample, 8,
			                   &sOffset);
			asPos[i] = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &asPos[i], i == 0 ? &sX : &sY, &sOffset);
		}
		break;
	}
	case TVOP_EVALVARYING_ATOFFSET:
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			ARG sOffset;
			ConvertSourceChannel(psState, psBlock, psSrc1, i, &sOffset, ZEL_FALSE, nullptr);
			asPos[i] = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &asPos[i], i == 0 ? &sX : &sY, &sOffset);
		}
		break;
	case TVOP_EVALVARYING_SNAPPED:
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			ARG sPacked;
			ConvertSourceChannel(psState, psBlock, psSrc1, i, &sPacked, ZEL_FALSE, nullptr);
			ARG sField;
			// Only a four-bit field of each offset counts; it becomes a float and is scaled by
			// 1/16. A field of 4 therefore moves the position by 0.25.
			EmitBitFieldExtractToTemp(psState, psBlock, ZEL_TRUE, 4, &sPacked, 0, &sField);
			ARG sFloat = MakeNewTempArg(psState);
			INST *psUnpack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sFloat, &sField);
			SetUNPCKSrcFormat(psState, psUnpack, 5);
			ARG sSixteenth;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, ZOR_FLOAT_SIXTEENTH, &sSixteenth);
			asPos[i] = MakeNewTempArg(psState);
			// Scales and adds the base position in one instruction.
			EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, &asPos[i], &sFloat, &sSixteenth,
			             i == 0 ? &sX : &sY);
		}
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "psInputInst->eOpCode == TVOP_EVALVARYING_SNAPPED");
	}

	const INPUT_REGISTER *psVarying = &psInputInst->asSrc[0];
	// GetPixelInputIterParams treats unknown register types as unreachable and also accepts
	// special values that have no plane to evaluate, so both must be turned away here as user
	// errors.
	switch (psVarying->eType) {
	case TVREG_TYPE_VARYING:
	case TVREG_TYPE_VARYING1:
	case TVREG_TYPE_POINTSPRITE:
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "EVALVARYING reads a varying.");
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		// Skipping unwritten channels also avoids adding inputs that nothing reads.
		if ((psInputInst->sDest.u.byMask & (1U << uChan)) == 0) {
			continue;
		}
		// The swizzle holds three bits per channel, so channel 2 uses bits 6 to 8. Selectors above
		// W name no varying component and cannot serve as a channel number.
		ZEL_UINT32 uSel = (psVarying->u.uSwiz >> (3U * uChan)) & 7U;
		if (uSel > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "EVALVARYING reads a varying.");
		}
		PIXEL_INPUT_ITER_PARAMS sParams;
		GetPixelInputIterParams(psState, psVarying->eType, psVarying, uSel, &sParams);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		// A flat value does not depend on position, so asPos is ignored.
		if (sParams.bFlat) {
			ARG sFlat;
			EmitFlatCoefficient(psState, psBlock, &sParams, &sFlat);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sFlat);
			continue;
		}
		ARG sValue;
		EvaluatePlane(psState, psBlock, sParams.psInput, &asPos[0], &asPos[1], &sValue);
		if (sParams.bLinear) {
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sValue);
			continue;
		}
		// W must be evaluated at the same moved position as the value, or the perspective division
		// would mix two points. A plane value of 6 with W of 2 gives a reciprocal of 0.5 and a
		// result of 3.
		ARG sW;
		EvaluatePlane(psState, psBlock, GetOrAddPixelInput(psState, TALVERN_ITERATION_TYPE_W, 0), &asPos[0],
		              &asPos[1], &sW);
		ARG sRcp = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IFRCP, &sRcp, &sW);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sDest, &sValue, &sRcp);
	}
}
