/*
 * Emits the short instruction runs and register lookups that instruction converters are built
 * from. Most helpers append to the given block and hand their result back as an argument, often a
 * fresh temporary. Constant channels go from a register number to a dword offset and then to one
 * load; array elements become either a plain array argument or, through a combined index, an
 * indexed load or store. Pixel outputs are the stateful part: looking one up can also create its
 * temporary and record its use in the shader state.
 */
#include "frontend/operand_helpers.h"

#include "frontend/convert_program.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

#define ZOR_FLOAT_ONE 0x3F800000U

static void FlagSaturateInst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNegate,
                             ZEL_BOOL bLowPrecision, ZEL_BOOL bPrecise, ZEL_BOOL bInvariant)
{
	// Each instruction of a clamp carries the same predicate, so with the predicate off neither
	// half runs and the destination keeps its old value.
	if (uPredNum != ZOR_PREDREG_NONE) {
		SetPredSrc(psState, psInst, uPredNum, bPredNegate);
	}
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowPrecision);
	SetInstPreciseFlags(psState, psInst, bPrecise, bInvariant);
}

void EmitSaturate(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psDest, const ARG *psSrc,
                  ZEL_UINT32 uKind, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNegate, ZEL_BOOL bLowPrecision,
                  ZEL_BOOL bPrecise, ZEL_BOOL bInvariant)
{
	ARG sZero;
	ARG sOne;
	InitHwConstArg(psState, 0, &sZero);
	InitHwConstArg(psState, ZOR_FLOAT_ONE, &sOne);
	if (uKind == ZOR_SATURATE_ZERO) {
		INST *psMax = EmitInst2Src(psState, psBlock, nullptr, psBefore, IFMAX, psDest, psSrc, &sZero);
		FlagSaturateInst(psState, psMax, uPredNum, bPredNegate, bLowPrecision, bPrecise, bInvariant);
		return;
	}
	// The lower bound is applied first and the upper bound second, through a temporary. For 0 to
	// 1, an input of 1.5 gives max(1.5, 0) = 1.5 and then min(1.5, 1) = 1. ZOR_SATURATE_NONE must
	// be filtered out by the caller.
	ZOR_ASSERT(uKind == ZOR_SATURATE_ZERO_ONE || uKind == ZOR_SATURATE_MINUS_ONE_ONE);
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMax = EmitInst2Src(psState, psBlock, nullptr, psBefore, IFMAX, &sTemp, psSrc,
	                           uKind == ZOR_SATURATE_ZERO_ONE ? &sZero : &sOne);
	// The -1 bound is the constant 1 with a negate on the second source, so -3 becomes max(-3, -1)
	// = -1.
	if (uKind == ZOR_SATURATE_MINUS_ONE_ONE) {
		SetNegateModifier(psState, psMax, 1, ZEL_TRUE);
	}
	FlagSaturateInst(psState, psMax, uPredNum, bPredNegate, bLowPrecision, bPrecise, bInvariant);
	INST *psMin = EmitInst2Src(psState, psBlock, nullptr, psBefore, IFMIN, psDest, &sTemp, &sOne);
	FlagSaturateInst(psState, psMin, uPredNum, bPredNegate, bLowPrecision, bPrecise, bInvariant);
}

ZEL_BOOL EmitModifiedFloatMove(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psResult, const ARG *psArg,
                               const SRC_MOD *psMod, ZEL_BOOL bLowPrecision)
{
	// Selecting a component other than 0 needs a move as much as negate or absolute does. On a
	// false return psResult is left unwritten, so the caller must go on using psArg.
	if (psMod == nullptr || (!psMod->bNegate && !psMod->bAbsolute && psMod->uComponent == 0)) {
		return ZEL_FALSE;
	}
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sTemp, psArg);
	SetSourceModifier(psState, psMove, 0, psMod);
	SetInstFlag(psMove, INST_LOW_PRECISION, bLowPrecision);
	*psResult = sTemp;
	return ZEL_TRUE;
}

void EmitFloatModifierMove(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, ZEL_UINT32 byMod)
{
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sTemp, psArg);
	SetNegateModifier(psState, psMove, 0, (byMod & TVREG_SOURCE_NEGATE) ? ZEL_TRUE : ZEL_FALSE);
	SetAbsoluteModifier(psState, psMove, 0, (byMod & TVREG_SOURCE_ABS) ? ZEL_TRUE : ZEL_FALSE);
	*psArg = sTemp;
}

void ApplySourceModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ARG *psArgOut,
                          const SRC_MOD *psMod, ZEL_BOOL bLowPrecision)
{
	ARG sArg = *psArg;
	if (!EmitModifiedFloatMove(psState, psBlock, psArgOut, &sArg, psMod, bLowPrecision)) {
		*psArgOut = sArg;
	}
}

void ConvertSourceToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                         ARG *psResult)
{
	ARG sArg;
	SRC_MOD sMod;
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, &sArg, ZEL_TRUE, &sMod, ZEL_TRUE);
	*psResult = MakeNewTempArg(psState);
	// The move is made even without modifiers, so the caller owns the result and can overwrite it
	// without changing the source register.
	INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, psResult, &sArg);
	SetSourceModifier(psState, psMove, 0, &sMod);
}

void ConvertSourceChannelPlain(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uChan, ARG *psResult, ZEL_BOOL bWantModifiers, SRC_MOD *psMod)
{
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, psResult, bWantModifiers, psMod, ZEL_FALSE);
}

CODEBLOCK *CreateBlockInCfg(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	return AllocateBlock(psState, psBlock->psOwner);
}

ZEL_BOOL DestOverlapsSource(const INPUT_INST *psInst)
{
	// The opcode indexes the descriptor table, so one outside the table is reported as no overlap
	// before anything is looked up.
	if (psInst->eOpCode < 0 || psInst->eOpCode >= static_cast<ZEL_INT32>(TVOP_MAXIMUM)) {
		return ZEL_FALSE;
	}
	const INPUT_REGISTER *psDest = &psInst->sDest;
	for (ZEL_UINT32 uSrc = 0; uSrc < g_asInputInstDesc[psInst->eOpCode].uNumSrcArgs; uSrc++) {
		const INPUT_REGISTER *psSrc = &psInst->asSrc[uSrc];
		// Channels are not compared: writing x of a register whose y is read counts as an overlap.
		// The second test catches a source whose relative index lives in the destination register,
		// since writing it early would change which register is read.
		if (psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum) {
			return ZEL_TRUE;
		}
		if (psSrc->eRelativeIndex == TVREG_RELATIVEINDEX_REGISTER && psSrc->eIndexRegType == psDest->eType &&
		    psSrc->uIndexRegNum == psDest->uNum) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_UINT32 GetInputTempRegister(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 uChan)
{
	ZOR_ASSERT(uNum < psState->uInputTempRegisterCount);
	ZOR_ASSERT(uChan < 4);
	// Each input temporary takes four consecutive registers: with a base of 100, temporary 2,
	// channel 3 is 100 + 8 + 3 = 111. The 64-bit sum lets the assert see a value that would wrap
	// in 32 bits.
	ZEL_UINT64 uReg = static_cast<ZEL_UINT64>(psState->uInputTempRegisterBase) + 4ULL * uNum + uChan;
	ZOR_ASSERT(uReg < psState->uNumRegisters);
	return static_cast<ZEL_UINT32>(uReg);
}

// The temporary of a special pixel output's channel x, made on first use.
static void SpecialOutputTemp(ZOR_STATE *psState, ARG *psOutput, ARG *psResult)
{
	// ZOR_REGTYPE_DUMMY marks an output not used so far; later reads and writes then share the one
	// temporary.
	if (psOutput->uType == ZOR_REGTYPE_DUMMY) {
		*psOutput = MakeNewTempArg(psState);
	}
	*psResult = *psOutput;
}

void ConvertPixelOutputRegister(ZOR_STATE *psState, ARG *psResult, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChan,
                                ZEL_BOOL bSource)
{
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	ZOR_ASSERT(uChan < 4);
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ZEL_UINT32 uNum = psOperand->uNum;
	if (uNum <= TVREG_OUTPUT_MC15) {
		ZOR_ASSERT(psPS->uHwPixelOutputTempReg != ZOR_UNDEF);
		// One bit per output channel: output 2, channel 1 is bit 9 of the 64-bit read or written
		// mask, and a write also sets bit 2 of the per-output mask.
		ZEL_UINT32 uIdx = 4U * uNum + uChan;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psPS->uPixelOutputVRegBase + uIdx, psResult);
		if (bSource) {
			psPS->uOutputReadMask |= 1ULL << uIdx;
		} else {
			psPS->uOutputWrittenMask |= 1ULL << uIdx;
			psPS->uOutputRegsWrittenMask |= 1U << uNum;
		}
		return;
	}
	switch (uNum) {
	case ZOR_PIXEL_OUTPUT_DEPTH:
	case ZOR_PIXEL_OUTPUT_COVERAGE_MASK:
		if (!bSource) {
			psState->uFlags |= uNum == ZOR_PIXEL_OUTPUT_DEPTH ? ZOR_FLAGS_PS_DEPTH_OUTPUT : ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT;
		}
		// Only channel x carries the value. Other channels get a temporary that is not recorded in
		// the shader state, so writes to them do not reach the output, although they still set its
		// flag above.
		if (uChan == 0) {
			SpecialOutputTemp(psState, uNum == ZOR_PIXEL_OUTPUT_DEPTH ? &psPS->sZOutput : &psPS->sCoverageMaskOutput,
			                  psResult);
		} else {
			*psResult = MakeNewTempArg(psState);
		}
		return;
	case ZOR_PIXEL_OUTPUT_STENCIL_REF:
		if (!bSource) {
			psPS->bWritesStencilOutput = ZEL_TRUE;
		}
		if (uChan != 0) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Only the x channel of oSTENCIL_REF is Valid");
		}
		SpecialOutputTemp(psState, &psPS->sStencilOutput, psResult);
		return;
	default:
		ZOR_UNREACHABLE();
	}
}

INST *EmitConstantLoad(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uDwordOffset,
                       const ARG *psBuffer, const ARG *psDynIndex, ZEL_UINT32 uIndexStride, ARG *psResult,
                       ZEL_UINT32 uExtraValue)
{
	*psResult = MakeNewTempArg(psState);
	ARG sOffset;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uDwordOffset, &sOffset);
	INST *psLoad =
	    EmitInst3Src(psState, psBlock, nullptr, psBefore, ILOADCONST, psResult, psBuffer, &sOffset, psDynIndex);
	LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
	psParams->eFormat = 0;
	// An immediate index carries no stride, which is marked as undefined. Offsets here are in
	// dwords while the stride is in bytes.
	psParams->uRelativeStrideInBytes = psDynIndex->uType == ZOR_REGTYPE_IMMEDIATE ? ZOR_UNDEF : uIndexStride;
	psParams->uIndexStaticPart =
	    ((psState->uCompilerFlags & TV_GLSL) != 0 && psState->psSAOffsets->uNumConstBufferArrayRanges != 0)
	        ? uExtraValue
	        : 0U;
	psParams->uStaticOffset = uDwordOffset;
	return psLoad;
}

void ConvertConstantChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand,
                            ZEL_UINT32 uChan, const ARG *psBuffer, ARG *psResult, ZEL_UINT32 uExtraValue)
{
	// Register 5, channel 2 is dword 22. uChan is taken as it is, with no swizzle or modifier
	// applied here.
	ZEL_UINT64 uOffset = 4ULL * psOperand->uNum + uChan;
	if (uOffset >= ZOR_UNDEF) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Constant register out of range.");
	}
	ARG sIndex;
	ZEL_UINT32 uStride = ZOR_UNDEF;
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		GetRelativeIndexArg(psState, psBlock, psOperand, &sIndex, &uStride);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
	}
	EmitConstantLoad(psState, psBlock, nullptr, static_cast<ZEL_UINT32>(uOffset), psBuffer, &sIndex, uStride, psResult,
	                 uExtraValue);
}

INST *EmitIndexedAccessAt(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uArray,
                          ZEL_UINT32 uOffset, const ARG *psIndex, ARG *psData)
{
	ARG sElement;
	InitArrayArg(psState, uArray, uOffset, &sElement);
	// A load replaces psData with a new temporary, while a store reads the value already in it.
	if (bLoad) {
		*psData = MakeNewTempArg(psState);
		return EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, psData, &sElement, psIndex);
	}
	return EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElement, psData, psIndex);
}

void EmitIndexedRegisterAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uArray, ZEL_UINT32 uOffset, const ARG *psExtraIndex, ARG *psData)
{
	ARG sIndex;
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		GetRelativeIndexInDwords(psState, psBlock, psOperand, &sIndex);
		// The instruction takes a single index, so the two are added first. psExtraIndex must
		// count array elements, as the operand's index does after scaling to dwords.
		if (psExtraIndex != nullptr) {
			ARG sSum = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD16, &sSum, &sIndex, psExtraIndex);
			sIndex = sSum;
		}
	} else {
		ZOR_ASSERT(psExtraIndex != NULL);
		sIndex = *psExtraIndex;
	}
	EmitIndexedAccessAt(psState, psBlock, bLoad, uArray, uOffset, &sIndex, psData);
}

void AccessRegisterArrayElement(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad,
                                const INPUT_REGISTER *psOperand, ZEL_UINT32 uArray, ZEL_UINT32 uOffset,
                                const ARG *psExtraIndex, ARG *psData)
{
	// Without any index psData becomes the array element itself, for stores too: nothing is
	// emitted, and the caller must then write to that element. With an index, a store takes psData
	// as the value to write.
	if (psOperand->eRelativeIndex == TVREG_RELATIVEINDEX_NONE && psExtraIndex == nullptr) {
		InitArrayArg(psState, uArray, uOffset, psData);
		return;
	}
	EmitIndexedRegisterAccess(psState, psBlock, bLoad, psOperand, uArray, uOffset, psExtraIndex, psData);
}

void GetFixedRegCoefficientArg(ZOR_STATE *psState, ARG *psResult, const FIXED_REG *psFixedReg, ZEL_UINT32 uOffset)
{
	ZOR_ASSERT(uOffset < 3U);
	InitArgFromFixedReg(psState, psFixedReg, uOffset, psResult);
}
