/*
 * Turns one channel of an input source operand into an intermediate argument, appending to the
 * given block whatever instructions are needed to produce it. ConvertInputSourceChannel is the
 * hub. It decodes the swizzle selector, dispatches on the register type, records the mapping,
 * applies the arithmetic transform and reports negate and absolute. The other converters are thin
 * wrappers that choose which modifiers they accept and where the result lands. Relative indices go
 * through the same hub when the index lives in a register, so an operand conversion may nest
 * another one. A sign taken out of a static constant travels beside the argument in bNegated until
 * the transform or the modifier record absorbs it.
 */
#include "frontend/source_operand.h"

#include <cstring>

#include "frontend/convert_program.h"
#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "hw/hw_const.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

// These are IEEE single-precision bit patterns, held as integers because constants are matched and
// emitted by their bits.
#define ZOR_FLOAT_ONE 0x3F800000U
#define ZOR_FLOAT_HALF 0x3F000000U
#define ZOR_FLOAT_TWO 0x40000000U
#define ZOR_FLOAT_SIGN 0x80000000U
// Global registers 0 to 3 map straight onto the special registers of the same number in the
// secondary program, so this bound also limits which of those can be reached.
#define ZOR_NUM_GLOBAL_REGISTERS 4U

// The values of swizzle selectors 4 to 7.
static const ZEL_UINT32 g_auSwizzleConstants[4] = {ZOR_FLOAT_ONE, 0U, ZOR_FLOAT_HALF, ZOR_FLOAT_TWO};
// The values of TVREG_TYPE_FIXEDCONST registers 0 to 3.
static const ZEL_UINT32 g_auFixedConstants[4] = {0U, ZOR_FLOAT_ONE, ZOR_FLOAT_HALF, ZOR_FLOAT_TWO};

// Below 0.0 as a float: the sign set, and neither -0.0 nor a NaN.
static ZEL_BOOL IsNegativeFloatBits(ZEL_UINT32 uBits)
{
	// The upper bound keeps minus infinity in and NaNs out. 0xBF800000 (-1.0) has magnitude
	// 0x3F800000 and passes, 0x80000000 has magnitude 0 and fails, and 0xFFC00000 has magnitude
	// 0x7FC00000, above 0x7F800000, and fails.
	return ((uBits & ZOR_FLOAT_SIGN) != 0 && (uBits & 0x7FFFFFFFU) != 0 && (uBits & 0x7FFFFFFFU) <= 0x7F800000U)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// A constant-buffer source; *pbNegated says the result holds the negated value.
static void ConvertConstSource(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uSel, ARG *psArgOut, ZEL_BOOL bAllowNegatedConst, ZEL_BOOL *pbNegated)
{
	ZEL_UINT32 uBuffer = psSource->uArrayTag;
	// The array tag of a constant operand is its buffer number, and it is checked before it is
	// compared or turned into an immediate.
	if (uBuffer >= TV_CONSTBUFFERID_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uConstBuffNum < TV_CONSTBUFFERID_COUNT");
	}
	ZEL_UINT32 uValue;
	// Folding needs a plain, unindexed operand in the static buffer. The lookup comes last in the
	// condition, so uValue is read only after it has been filled in.
	if (psSource->eRelativeIndex == TVREG_RELATIVEINDEX_NONE && uBuffer == psState->uStaticConstBuffer &&
	    GetStaticConstValue(psState, psSource->uNum, uSel, &uValue)) {
		if (IsNegativeFloatBits(uValue) && bAllowNegatedConst) {
			// A hardware constant may exist for the magnitude alone. For -2.0 (0xC0000000) the
			// lookup is for 0x40000000; on a hit the argument holds 2.0 and *pbNegated tells the
			// caller to put the sign back.
			ZEL_UINT32 uConst = FindHardwareConstantInt(psState, uValue ^ ZOR_FLOAT_SIGN);
			if (uConst != ZOR_UNDEF) {
				InitInstArg(psState, ZOR_REGTYPE_HWCONST, uConst, psArgOut);
				*pbNegated = ZEL_TRUE;
				return;
			}
		}
		// No sign is split off here: the argument carries the complete value and *pbNegated keeps
		// the caller's initial ZEL_FALSE.
		InitHwConstOrImmediateArg(psState, uValue, psArgOut);
		return;
	}
	// A value not known now is fetched by generated code, with the buffer number handed over as an
	// immediate argument.
	ARG sBuffer;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uBuffer, &sBuffer);
	ConvertConstantChannel(psState, psBlock, psSource, uSel, &sBuffer, psArgOut, 0);
}

static void SpecialRegister(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eProgram, ARG *psArgOut)
{
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, eProgram, psArgOut, ZEL_FALSE);
}

// Predicate 0 = the face register is not 0.
static void EmitFaceTest(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	// The result goes to the fixed predicate 0, not to a new one. The caller has to use it before
	// anything else writes that predicate.
	ARG sFace;
	ARG sZero;
	ARG sPred;
	SpecialRegister(psState, 8, PROGRAM_MAIN, &sFace);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, 0, &sPred);
	INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, IICOMP32, &sPred, &sFace, &sZero);
	SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
}

static void ConvertMiscSource(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uSel,
                              ARG *psArgOut)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZEL_BOOL bLowPrecision =
	    (psSource->eFormat == TV_REGFORMAT_F16 || psSource->eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
	switch (psSource->uNum) {
	case 0:
		// The last choice depends on the MSAA mode: 0 in pixel mode, 1 otherwise. Numbers 14 and
		// 15 below ask for 0 and 1 outright, whatever the mode.
		ReadFragmentPosition(psState, psBlock, uSel, psParams->eMSAAMode == ZOR_MSAA_MODE_PIXEL ? 0U : 1U,
		                     bLowPrecision, psArgOut);
		return;
	case 14:
	case 15:
		ReadFragmentPosition(psState, psBlock, uSel, psSource->uNum - 14U, bLowPrecision, psArgOut);
		return;
	case 1:
	case 2: {
		// Both face values are built as a default followed by an overwrite under predicate 0.
		// Number 1 starts at 1.0 and is negated to -1.0 where the face register is not 0; number 2
		// starts at 0xFFFFFFFF and becomes 0 there.
		EmitFaceTest(psState, psBlock);
		ARG sTemp = MakeNewTempArg(psState);
		ARG sValue;
		InitHwConstOrImmediateArg(psState, psSource->uNum == 1 ? ZOR_FLOAT_ONE : 0xFFFFFFFFU, &sValue);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTemp, &sValue);
		INST *psFlip;
		if (psSource->uNum == 1) {
			// The sign change uses IFMOV because negation is a float source modifier. It reads the
			// temporary just written, so it must follow the IMOV.
			psFlip = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sTemp, &sTemp);
			SetNegateModifier(psState, psFlip, 0, ZEL_TRUE);
		} else {
			InitHwConstOrImmediateArg(psState, 0, &sValue);
			psFlip = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTemp, &sValue);
		}
		// Without the predicate the second move would replace the default in all cases and the
		// face test would have no effect.
		SetPredSrc(psState, psFlip, 0, ZEL_FALSE);
		*psArgOut = sTemp;
		return;
	}
	case 3:
		// The flag is raised before the stage is looked at. Hull and domain shaders then take the
		// value from their stage inputs, and pixel shaders take it as an interpolated-input
		// channel restricted to 32-bit integer formats.
		psState->uFlags2 |= ZOR_FLAGS2_PRIMITIVE_ID_READ;
		if (psParams->eShaderType == ZOR_SHADERTYPE_HULL || psParams->eShaderType == ZOR_SHADERTYPE_DOMAIN) {
			GetShaderStageMiscArg(psState, psBlock, psSource, uSel, psArgOut);
		} else if (psParams->eShaderType == ZOR_SHADERTYPE_PIXEL) {
			if (psSource->eFormat != TV_REGFORMAT_I32 && psSource->eFormat != TV_REGFORMAT_U32) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
				               "(psSource->eFormat == TV_REGFORMAT_I32) || (psSource->eFormat == TV_REGFORMAT_U32)");
			}
			ConvertPixelInputChannel(psState, psBlock, TVREG_TYPE_MISC, psSource, uSel, psArgOut);
		} else {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "No primitive number in this shader type.");
		}
		return;
	case 4:
		SpecialRegister(psState, 37, PROGRAM_MAIN, psArgOut);
		return;
	case 5:
		SpecialRegister(psState, 16, PROGRAM_MAIN, psArgOut);
		return;
	case 6:
		if (psParams->eShaderType != ZOR_SHADERTYPE_GEOMETRY) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The instance number is a geometry shader's.");
		}
		psState->uFlags2 |= ZOR_FLAGS2_GS_INSTANCE_READ;
		GetShaderStageMiscArg(psState, psBlock, psSource, uSel, psArgOut);
		return;
	case 7:
		SpecialRegister(psState, 9, PROGRAM_SECONDARY, psArgOut);
		return;
	case 8:
		SpecialRegister(psState, 11, PROGRAM_MAIN, psArgOut);
		return;
	case 9:
		SpecialRegister(psState, 12, PROGRAM_MAIN, psArgOut);
		return;
	case 10:
		SpecialRegister(psState, 14, PROGRAM_MAIN, psArgOut);
		return;
	case 11:
		if (psParams->eShaderType != ZOR_SHADERTYPE_DOMAIN) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The domain location is a domain shader's.");
		}
		GetShaderStageMiscArg(psState, psBlock, psSource, uSel, psArgOut);
		return;
	case 12:
		// This value has two channels. Selectors 0 and 1 read special registers 46 and 47 through
		// IREADSPECIAL into a new temporary, and selectors 2 and 3 give 0.
		if (uSel >= 2) {
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psArgOut);
			return;
		}
		{
			ARG sSpecial;
			GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 46 + uSel, PROGRAM_MAIN, &sSpecial,
			                         ZEL_TRUE);
			*psArgOut = MakeNewTempArg(psState);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IREADSPECIAL, psArgOut, &sSpecial);
		}
		return;
	case 13:
		SpecialRegister(psState, 26, PROGRAM_MAIN, psArgOut);
		return;
	case 16:
		SpecialRegister(psState, 31, PROGRAM_MAIN, psArgOut);
		return;
	case 17:
	case 18:
		if (psParams->eShaderType != ZOR_SHADERTYPE_PIXEL) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Depth and stencil reads are a pixel shader's.");
		}
		psState->uFlags2 |= ZOR_FLAGS2_PS_NEEDS_FEEDBACK;
		GetShaderStageMiscArg(psState, psBlock, psSource, uSel, psArgOut);
		return;
	case 19:
		// The switch counts on ZOR_USER_ERROR not returning, as there is no return between this
		// case and the next.
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Reading the protected tile flag isn't supported on this config");
	case 255:
		// Channel 0 is passed whatever the swizzle selects, so all four channels of this operand
		// read the same value.
		ConvertPixelInputChannel(psState, psBlock, TVREG_TYPE_MISC, psSource, 0, psArgOut);
		return;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid special value.");
	}
}

// Applies transform kinds 1 to 4 into a new temporary; clears *pbNegated.
static void ApplySourceTransform(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                 ZEL_UINT32 uKind, ZEL_UINT32 uTemp, ARG *psArg, ZEL_BOOL *pbNegated)
{
	ARG sDest;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sDest);
	ARG sOne;
	ARG sHalf;
	ARG sTwo;
	INST *psInst;
	// A sign held back by ConvertConstSource is folded into the negate modifier of source 0, so
	// the new temporary holds the true value and the flag can be cleared.
	ZEL_BOOL bNegateSrc = *pbNegated;
	switch (uKind) {
	case TVREG_SOURCE_COMPLEMENT:
		InitHwConstArg(psState, ZOR_FLOAT_ONE, &sOne);
		// Computes 1 - x as -x + 1, which is why the pending negation is flipped. For the constant
		// -2.0 held as 2.0 with the flag set, the two negations cancel and the sum is 2 + 1 = 3,
		// which is 1 - (-2).
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, psArg, &sOne);
		bNegateSrc = !bNegateSrc;
		break;
	case TVREG_SOURCE_BX2:
		InitHwConstArg(psState, ZOR_FLOAT_TWO, &sTwo);
		InitHwConstArg(psState, ZOR_FLOAT_ONE, &sOne);
		// Computes 2x - 1 in one multiply-add, with the subtraction made by negating source 2. An
		// input of 0.75 gives 0.5.
		psInst = EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, &sDest, psArg, &sTwo, &sOne);
		SetNegateModifier(psState, psInst, 2, ZEL_TRUE);
		break;
	case TVREG_SOURCE_BIAS:
		InitHwConstArg(psState, ZOR_FLOAT_HALF, &sHalf);
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, psArg, &sHalf);
		// Negating the second source turns the addition into x - 0.5.
		SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		break;
	case TVREG_SOURCE_X2:
		InitHwConstArg(psState, ZOR_FLOAT_TWO, &sTwo);
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sDest, psArg, &sTwo);
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "Invalid source modifier.");
	}
	SetNegateModifier(psState, psInst, 0, bNegateSrc);
	ZEL_BOOL bLowPrecision =
	    (psSource->eFormat == TV_REGFORMAT_F16 || psSource->eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowPrecision);
	*psArg = sDest;
	*pbNegated = ZEL_FALSE;
}

// The order of the steps matters: fetch, record the mapping, transform, then report modifiers. The
// mapping has to name the register as fetched, and the modifiers apply to the transformed value.
// Pass bAllowNegatedConst only together with bWantModifiers, because with no transform the
// modifier record is the one way a split-off sign reaches the caller.
void ConvertInputSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uChan, ARG *psArgOut, ZEL_BOOL bWantModifiers, SRC_MOD *psModOut,
                               ZEL_BOOL bAllowNegatedConst)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_ASSERT(uChan < 4);
	InitEmptyArg(psArgOut);
	// Each channel has a 3-bit selector. Channel 2 uses bits 6 to 8; selectors 0 to 3 name a
	// register channel and 4 to 7 a constant, so selector 6 gives 0.5.
	ZEL_UINT32 uSel = (psSource->u.uSwiz >> (3U * uChan)) & 7U;
	ZEL_BOOL bNegated = ZEL_FALSE;
	ZEL_BOOL bRecord = ZEL_TRUE;
	if (uSel >= 4) {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, g_auSwizzleConstants[uSel - 4], psArgOut);
		// A constant selector reads no register, so there is no mapping to record.
		bRecord = ZEL_FALSE;
	} else {
		switch (psSource->eType) {
		case TVREG_TYPE_TEMP:
			if (psSource->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psSource->eRelativeIndex == TVREG_RELATIVEINDEX_NONE");
			}
			InitInstArg(psState, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, psSource->uNum, uSel), psArgOut);
			break;
		case TVREG_TYPE_VARYING1:
		case TVREG_TYPE_VARYING:
		case TVREG_TYPE_POINTSPRITE:
			ConvertPixelInputChannel(psState, psBlock, psSource->eType, psSource, uSel, psArgOut);
			break;
		case TVREG_TYPE_CONST:
			ConvertConstSource(psState, psBlock, psSource, uSel, psArgOut, bAllowNegatedConst, &bNegated);
			break;
		case TVREG_TYPE_FIXEDCONST:
			if (psSource->uNum > 3) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid fixed constant.");
			}
			InitHwConstArg(psState, g_auFixedConstants[psSource->uNum], psArgOut);
			break;
		case TVREG_TYPE_PIXELOUTPUT:
			ConvertPixelOutputRegister(psState, psArgOut, psSource, uSel, ZEL_TRUE);
			break;
		case TVREG_TYPE_LINK_IN:
		case TVREG_TYPE_LINK_OUT:
			GetLinkRegisterArg(psState, psBlock, psSource, uSel, ZEL_TRUE, psArgOut);
			break;
		case TVREG_TYPE_MISC:
			ConvertMiscSource(psState, psBlock, psSource, uSel, psArgOut);
			break;
		case TVREG_TYPE_VERTEXINPUT:
			GetVertexInputArg(psState, nullptr, psBlock, psArgOut, psSource, uSel, ZEL_TRUE);
			break;
		case TVREG_TYPE_OUTPUT:
			GetShaderOutputArg(psState, psBlock, psArgOut, psSource, uSel, ZEL_TRUE);
			break;
		case TVREG_TYPE_INDEXABLETEMP:
			ConvertTempArrayAccess(psState, psBlock, ZEL_TRUE, psSource, uSel, psArgOut);
			break;
		case TVREG_TYPE_IMMEDIATE:
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, psSource->uNum, psArgOut);
			break;
		case TVREG_TYPE_COEFFICIENT:
			GetCoefficientArg(psState, psBlock, ZEL_TRUE, psSource, uSel, psArgOut);
			break;
		case TVREG_TYPE_GLOBAL:
			if (psSource->uNum >= ZOR_NUM_GLOBAL_REGISTERS || psSource->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psSource->uNum < DVQ_FEATURE_ZOR_NUM_GLOBAL_REGISTERS");
			}
			// A global register has one channel. Selectors 1 to 3 read as 0 and touch no special
			// register.
			if (uSel == 0) {
				SpecialRegister(psState, psSource->uNum, PROGRAM_SECONDARY, psArgOut);
			} else {
				InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psArgOut);
			}
			break;
		case TVREG_TYPE_LOCAL:
			if (psParams->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE");
			}
			ConvertLocalMemoryAccess(psState, psBlock, psArgOut, psSource, uSel, ZEL_TRUE);
			// A local-memory read is kept out of the register mapping, unlike the other register
			// types in this switch.
			bRecord = ZEL_FALSE;
			break;
		case TVREG_TYPE_PATCHCONSTANT:
			ConvertPatchConstantAccess(psState, psBlock, psArgOut, psSource, uSel, ZEL_TRUE);
			break;
		case TVREG_TYPE_MEMORY_BUFFER:
		case TVREG_TYPE_MEMORY_BUFFER_COHERENT: {
			ZEL_UINT32 uTemp = GetNextTempRegister(psState);
			ConvertMemoryBufferAccess(psState, psBlock, psSource, uSel, ZEL_TRUE, uTemp);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, psArgOut);
			break;
		}
		case TVREG_TYPE_SHARED: {
			if (psParams->eShaderType != ZOR_SHADERTYPE_CTXSWITCH) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
				               "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_CTXSWITCH");
			}
			// The element number is formed in 64 bits because 4 * 0x40000000 would wrap to 0 in 32
			// bits and slip past the range check. Register 5, channel 2 is element 22.
			ZEL_UINT64 uElement = 4ULL * psSource->uNum + uSel;
			if (uElement >= ZOR_UNDEF) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Shared register out of range.");
			}
			GetSharedRegisterArg(psState, psBlock, psSource, static_cast<ZEL_UINT32>(uElement), ZEL_TRUE, psArgOut);
			break;
		}
		default:
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid source register type.");
		}
	}
	if (bRecord) {
		RecordInputRegisterMapping(psState, psSource, uSel, psArgOut, ZEL_FALSE);
	}

	// A temporary is taken whatever the transform, as the numbering of later temporaries expects.
	ZEL_UINT32 uKind = psSource->byMod & 7U;
	// The low three bits of byMod hold the transform kind, and kind 0 means none.
	ZEL_UINT32 uTemp = GetNextTempRegister(psState);
	if (uKind != 0) {
		ApplySourceTransform(psState, psBlock, psSource, uKind, uTemp, psArgOut, &bNegated);
	}
	if (bWantModifiers) {
		ClearSourceModifier(psModOut);
		ZEL_BOOL bAbsolute = (psSource->byMod & TVREG_SOURCE_ABS) ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bNegate = (psSource->byMod & TVREG_SOURCE_NEGATE) ? ZEL_TRUE : ZEL_FALSE;
		// Absolute value discards the sign split off a constant, while an explicit negate still
		// applies after it. A constant -2.0 held as 2.0 gives 1 ^ 1 = 0 under negate, so the
		// result is 2.0. Under negate and absolute it gives 0 ^ 1 = 1, so the result is -2.0.
		psModOut->bNegate = (bAbsolute ? ZEL_FALSE : bNegated) ^ bNegate;
		psModOut->bAbsolute = bAbsolute;
	}
}

void ConvertSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                          ARG *psArgOut, ZEL_BOOL bWantModifiers, SRC_MOD *psModOut)
{
	// No sign may be split off a constant here, so a caller that ignores the modifiers still gets
	// the full value of a static constant.
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, psArgOut, bWantModifiers, psModOut, ZEL_FALSE);
}

void ConvertSourceChannelNoSwizzle(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psReg,
                                   ZEL_UINT32 uChan, ARG *psArgOut)
{
	// Works on a copy so the caller's operand stays as it was. Clearing byMod removes the
	// arithmetic transform along with negate and absolute, since all of them share that field.
	INPUT_REGISTER sReg = *psReg;
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	sReg.byMod = 0;
	ConvertInputSourceChannel(psState, psBlock, &sReg, uChan, psArgOut, ZEL_FALSE, nullptr, ZEL_FALSE);
}

SRC_MOD *ConvertSourceChannelToInstArg(ZOR_STATE *psState, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                                       CODEBLOCK *psBlock, INST *psInst, ZEL_UINT32 uArg)
{
	ARG sArg;
	SRC_MOD sMod;
	// The code that produces the value is appended to psBlock, so psInst has to execute after it.
	// Splitting the sign off a constant is allowed here because sMod is stored with the source
	// below.
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, &sArg, ZEL_TRUE, &sMod, ZEL_TRUE);
	SetSrcFromArg(psState, psInst, uArg, &sArg);
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	ZOR_ASSERT(psMod != NULL);
	SetSourceModifier(psState, psInst, uArg, &sMod);
	return psMod;
}

void ConvertSourceChannelInPlace(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                 ZEL_UINT32 uChan, INST *psInst, ZEL_UINT32 uArg)
{
	ConvertSourceChannelToInstArg(psState, psSource, uChan, psBlock, psInst, uArg);
}

void EmitSourceChannelMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                           ZEL_UINT32 uTempNum)
{
	ARG sArg;
	SRC_MOD sMod;
	// Splitting off a constant's sign is not allowed here. With neither modifier bit set sMod is
	// therefore empty, and the plain IMOV below loses nothing.
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, &sArg, ZEL_TRUE, &sMod, ZEL_FALSE);
	ARG sDest;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTempNum, &sDest);
	if (psSource->byMod & (TVREG_SOURCE_NEGATE | TVREG_SOURCE_ABS)) {
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sDest, &sArg);
		SetSourceModifier(psState, psMove, 0, &sMod);
	} else {
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sArg);
	}
}

void ConvertIntegerSourceToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                ZEL_UINT32 uChan, ARG *psArgOut)
{
	// Negate and absolute are float modifiers. The conversion below does not ask for them, so
	// without these two checks they would be dropped silently.
	if (psSource->byMod & TVREG_SOURCE_NEGATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "(psInputSource->byMod & TVREG_SOURCE_NEGATE) == 0");
	}
	if (psSource->byMod & TVREG_SOURCE_ABS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "(psInputSource->byMod & TVREG_SOURCE_ABS) == 0");
	}
	ARG sArg;
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, &sArg, ZEL_FALSE, nullptr, ZEL_FALSE);
	ARG sTemp = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTemp, &sArg);
	switch (psSource->eFormat) {
	case TV_REGFORMAT_F32:
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
		*psArgOut = sTemp;
		return;
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		// The low 16 bits are widened by the sign of the format: 0xFFFF becomes 0xFFFFFFFF for I16
		// and stays 0x0000FFFF for U16. The 32-bit formats above, F32 included, return their bits
		// unchanged.
		EmitBitFieldExtractToTemp(psState, psBlock, psSource->eFormat == TV_REGFORMAT_I16, 16, &sTemp, 0, psArgOut);
		return;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported integer source format.");
	}
}

void GetRelativeIndexArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ARG *psIndexOut,
                         ZEL_UINT32 *puStrideInBytes)
{
	ZEL_UINT32 eIndex = psSource->eRelativeIndex;
	if (eIndex == TVREG_RELATIVEINDEX_NONE) {
		InitInstArg(psState, ZOR_REGTYPE_NOINDEX, ZOR_UNDEF, psIndexOut);
		psIndexOut->uArrayOffset = ZOR_UNDEF;
		*puStrideInBytes = ZOR_UNDEF;
		return;
	}
	if (eIndex == TVREG_RELATIVEINDEX_REGISTER) {
		// The index register is wrapped in an operand of its own, with identity swizzle and a
		// zeroed byMod, so that it can be fetched by the ordinary conversion.
		INPUT_REGISTER sIndexReg;
		std::memset(&sIndexReg, 0, sizeof(sIndexReg));
		sIndexReg.uNum = psSource->uIndexRegNum;
		sIndexReg.eType = psSource->eIndexRegType;
		sIndexReg.eFormat = TV_REGFORMAT_U32;
		sIndexReg.u.uSwiz = TVREG_SWIZ_NONE;
		// Checked here so that a bad channel ends in a user error before it reaches the assertion
		// in ConvertInputSourceChannel.
		if (psSource->byIndexRegChan >= 4) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid index register channel.");
		}
		ConvertInputSourceChannel(psState, psBlock, &sIndexReg, psSource->byIndexRegChan, psIndexOut, ZEL_FALSE,
		                          nullptr, ZEL_FALSE);
	} else if (eIndex >= TVREG_RELATIVEINDEX_A0X && eIndex <= TVREG_RELATIVEINDEX_A0W) {
		// The address register's channels live in fixed temporaries. An eIndex of 1 uses temporary
		// 4 and is recorded as channel 0.
		InitInstArg(psState, ZOR_REGTYPE_TEMP, eIndex + 3U, psIndexOut);
		RecordInputRegisterMappingByNumber(psState, TVREG_TYPE_ADDRESS, 0, eIndex - 1U, ZOR_REGTYPE_TEMP, eIndex + 3U,
		                                   ZEL_FALSE);
	} else {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
		               "psSource->eRelativeIndex >= TVREG_RELATIVEINDEX_A0X && psSource->eRelativeIndex <= "
		               "TVREG_RELATIVEINDEX_A0W");
	}
	if (psState->uCompilerFlags & (TV_GLSL | TV_OPENCL)) {
		// 0x3FFFFFFF is the largest dword stride whose byte count, 0xFFFFFFFC, still fits in 32
		// bits. In these two language modes the operand carries its own stride; otherwise it is
		// fixed at 4 bytes for local memory and control points and at 16 for the rest.
		if (psSource->uIndexStride > 0x3FFFFFFFU) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Index stride out of range.");
		}
		*puStrideInBytes = 4U * psSource->uIndexStride;
	} else if (psSource->eType == TVREG_TYPE_LOCAL || psSource->eType == TVREG_TYPE_CONTROLPOINT) {
		*puStrideInBytes = 4;
	} else {
		*puStrideInBytes = 16;
	}
}

void GetRelativeIndexInDwords(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                              ARG *psIndexOut)
{
	ZOR_ASSERT(psSource->eRelativeIndex != TVREG_RELATIVEINDEX_NONE);
	ZEL_UINT32 uIndexStrideInBytes;
	ARG sIndex;
	GetRelativeIndexArg(psState, psBlock, psSource, &sIndex, &uIndexStrideInBytes);
	ZOR_ASSERT((uIndexStrideInBytes % 4U) == 0);
	// An index that already counts dwords is returned as it is, without an extra temporary.
	if (uIndexStrideInBytes == 4) {
		*psIndexOut = sIndex;
		return;
	}
	ARG sScale;
	// With a stride of 16 bytes the scale is 4, so index 3 becomes dword 12.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uIndexStrideInBytes / 4U, &sScale);
	*psIndexOut = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IUMUL16, psIndexOut, &sIndex, &sScale);
}
