/*
 * Gives the argument that a converted instruction writes for one channel of an input destination,
 * and emits the result scale and clamp that the destination asks for. Temporaries, address
 * channels, pixel outputs and directly indexed vertex inputs need no block after the instruction;
 * for the other kinds an accessor is handed the post block. A caller gets the argument, emits its
 * instruction into psBlock, then applies the modifiers there on the same argument. The post block
 * is linked after psBlock, so a store placed in it sees the scaled and clamped value.
 */
#include "frontend/dest_operand.h"

#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

// Result scales 1 to 7 as single-precision bit patterns: 2, 4, 8, 1/16, 1/8, 1/4, 1/2.
static const ZEL_UINT32 g_auDestScaleFactors[8] = {
	0U, 0x40000000U, 0x40800000U, 0x41000000U, 0x3D800000U, 0x3E000000U, 0x3E800000U, 0x3F000000U,
};

// Where writes that must follow the instruction go; made on first need.
static CODEBLOCK *PostBlock(ZOR_STATE *psState, INPUT_CONV *psInputConv)
{
	// Repeated calls for one input instruction return the same block, so the stores of its
	// channels gather in one place. The new block belongs to the owner of psBlock, which must
	// therefore be set before the first call.
	if (psInputConv->psPostBlock == nullptr) {
		psInputConv->psPostBlock = AllocateBlock(psState, psInputConv->psBlock->psOwner);
	}
	return psInputConv->psPostBlock;
}

// Picks the argument by register type and leaves the write itself to the caller, which must still
// emit an instruction with psArgOut as its destination. Register types that the switch does not
// list, or that the current shader type may not write, raise a user error.
void ConvertInputDestChannel(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest,
                             ZEL_UINT32 uChan, ARG *psArgOut)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_ASSERT(uChan < 4);
	InitEmptyArg(psArgOut);
	// Local memory is the one kind that clears this; for the rest, the chosen argument is recorded
	// at the end as the place of this input register channel.
	ZEL_BOOL bRecord = ZEL_TRUE;
	switch (psDest->eType) {
	case TVREG_TYPE_TEMP:
		if (psDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psDest->eRelativeIndex == TVREG_RELATIVEINDEX_NONE");
		}
		InitInstArg(psState, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, psDest->uNum, uChan), psArgOut);
		break;
	case TVREG_TYPE_PIXELOUTPUT:
		ConvertPixelOutputRegister(psState, psArgOut, psDest, uChan, ZEL_FALSE);
		break;
	case TVREG_TYPE_LINK_OUT:
		GetLinkRegisterArg(psState, PostBlock(psState, psInputConv), psDest, uChan, ZEL_FALSE, psArgOut);
		break;
	case TVREG_TYPE_VERTEXINPUT: {
		// A directly indexed vertex input needs no code after the instruction, so no post block is
		// made for it. A relative index sends the access to the post block.
		CODEBLOCK *psBlock = psDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE ? PostBlock(psState, psInputConv)
		                                                                         : psInputConv->psBlock;
		GetVertexInputArg(psState, psInputConv, psBlock, psArgOut, psDest, uChan, ZEL_FALSE);
		break;
	}
	case TVREG_TYPE_OUTPUT:
		GetShaderOutputArg(psState, PostBlock(psState, psInputConv), psArgOut, psDest, uChan, ZEL_FALSE);
		break;
	case TVREG_TYPE_ADDRESS:
		// The address register lives in temporaries 4 to 7: channel y (1) gives temporary 5. The
		// operand's number plays no part here, which is why the mapping below records it as 0.
		InitInstArg(psState, ZOR_REGTYPE_TEMP, 4U + uChan, psArgOut);
		break;
	case TVREG_TYPE_INDEXABLETEMP:
		ConvertTempArrayAccess(psState, PostBlock(psState, psInputConv), ZEL_FALSE, psDest, uChan, psArgOut);
		break;
	case TVREG_TYPE_COEFFICIENT:
		if (psParams->eShaderType == ZOR_SHADERTYPE_PIXEL) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Pixel shaders can't write coefficients.");
		}
		GetCoefficientArg(psState, PostBlock(psState, psInputConv), ZEL_FALSE, psDest, uChan, psArgOut);
		break;
	case TVREG_TYPE_GLOBAL:
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Global registers can't be written.");
	case TVREG_TYPE_LOCAL:
		if (psParams->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE");
		}
		ConvertLocalMemoryAccess(psState, PostBlock(psState, psInputConv), psArgOut, psDest, uChan, ZEL_FALSE);
		bRecord = ZEL_FALSE;
		break;
	case TVREG_TYPE_PATCHCONSTANT:
		ConvertPatchConstantAccess(psState, PostBlock(psState, psInputConv), psArgOut, psDest, uChan, ZEL_FALSE);
		break;
	case TVREG_TYPE_MEMORY_BUFFER:
	case TVREG_TYPE_MEMORY_BUFFER_COHERENT: {
		// The instruction writes a new temporary, and the access placed in the post block stores
		// that temporary to the buffer. The mapping recorded below names the temporary too.
		ZEL_UINT32 uTemp = GetNextTempRegister(psState);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, psArgOut);
		ConvertMemoryBufferAccess(psState, PostBlock(psState, psInputConv), psDest, uChan, ZEL_FALSE, uTemp);
		break;
	}
	case TVREG_TYPE_SHARED: {
		if (psParams->eShaderType != ZOR_SHADERTYPE_CTXSWITCH) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_CTXSWITCH");
		}
		// Four elements for a register: register 2, channel 1 gives element 9. The product is 64
		// bits wide because in 32 bits register 0x40000000 would wrap round to element 0 and pass
		// the range check.
		ZEL_UINT64 uElement = 4ULL * psDest->uNum + uChan;
		if (uElement >= ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Shared register out of range.");
		}
		GetSharedRegisterArg(psState, PostBlock(psState, psInputConv), psDest, static_cast<ZEL_UINT32>(uElement),
		                     ZEL_FALSE, psArgOut);
		break;
	}
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psDest->eType == TVREG_TYPE_TEMP");
	}
	if (bRecord) {
		// There is one address register, whatever number the operand gives it.
		INPUT_REGISTER sMapped = *psDest;
		if (sMapped.eType == TVREG_TYPE_ADDRESS) {
			sMapped.uNum = 0;
		}
		RecordInputRegisterMapping(psState, &sMapped, uChan, psArgOut, ZEL_TRUE);
	}
}

// Both steps read and write psArg, and both carry the predicate: without it a channel whose write
// was skipped would still be scaled or clamped. The order matters: 0.6 scaled by 2 and then
// clamped to at most 1 gives 1, while clamping first would leave 1.2.
void EmitDestModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 uClampKind,
                       ZEL_UINT32 uScaleIndex, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNegate, ZEL_BOOL bLowPrecision,
                       ZEL_BOOL bPrecise, ZEL_BOOL bInvariant)
{
	// The scale comes from a four-bit field that can hold up to 15, but the factor table has eight
	// entries, so the check must precede the lookup.
	if (uScaleIndex > 7U) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "Invalid destination scale.");
	}
	if (uClampKind > ZOR_SATURATE_ZERO) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "Invalid destination clamp.");
	}
	// Index 0 means no scale, so entry 0 of the table is not read. Index 3 multiplies by
	// 0x41000000, which is 8.0.
	if (uScaleIndex != 0) {
		ARG sFactor;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, g_auDestScaleFactors[uScaleIndex], &sFactor);
		INST *psMul = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, psArg, psArg, &sFactor);
		if (uPredNum != ZOR_PREDREG_NONE) {
			SetPredSrc(psState, psMul, uPredNum, bPredNegate);
		}
		SetInstFlag(psMul, INST_LOW_PRECISION, bLowPrecision);
		SetInstPreciseFlags(psState, psMul, bPrecise, bInvariant);
	}
	if (uClampKind != ZOR_SATURATE_NONE) {
		EmitSaturate(psState, psBlock, nullptr, psArg, psArg, uClampKind, uPredNum, bPredNegate, bLowPrecision,
		             bPrecise, bInvariant);
	}
}

// Takes the predicate from psInst and not from the input instruction, so psInst must have its
// predicate set before this call. When psInst wrote an unpredicated temporary, the modifiers run
// unpredicated as well.
void ApplyDestModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDestArg, const INPUT_REGISTER *psDest,
                        const INST *psInst, ZEL_UINT32 uChan)
{
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bPredNegate;
	GetPredicate(psInst, &uPredNum, &bPredNegate);
	ZEL_BOOL bLowPrecision =
	    (psDest->eFormat == TV_REGFORMAT_F16 || psDest->eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bInvariant = IsChannelPreciseStrict(psState, psDest, uChan);
	// The low four bits of byMod are the clamp and the high four the scale: 0x21 means clamp kind
	// 1 and scale index 2, a factor of 4.
	EmitDestModifiers(psState, psBlock, psDestArg, psDest->byMod & 0xFU, psDest->byMod >> 4, uPredNum, bPredNegate,
	                  bLowPrecision, psDest->bPrecise ? ZEL_TRUE : ZEL_FALSE, bInvariant);
}

ZEL_BOOL IsChannelPreciseStrict(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan)
{
	return (psDest->bPreciseStrict || IsPreciseShaderOutput(psState, psDest, uChan)) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsPreciseShaderOutput(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan)
{
	if (psDest->eType != TVREG_TYPE_OUTPUT || psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY ||
	    psDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		return ZEL_FALSE;
	}
	ZEL_UINT64 uOutputIndex = static_cast<ZEL_UINT64>(psDest->uNum) + uChan;
	if (uChan >= 4 || uOutputIndex >= ZOR_MAX_SHADER_OUTPUTS) {
		return ZEL_FALSE;
	}
	// The parameter block carries no set of precise outputs: no output is one.
	return ZEL_FALSE;
}

// The mask must have exactly one of its low four bits set: 4 gives channel 2. An empty mask or one
// with several channels ends in ZOR_UNREACHABLE.
ZEL_UINT32 GetSingleChannelIndex(ZOR_STATE *psState, ZEL_UINT32 uMask)
{
	switch (uMask) {
	case 1:
		return 0;
	case 2:
		return 1;
	case 4:
		return 2;
	case 8:
		return 3;
	default:
		ZOR_UNREACHABLE();
	}
}
