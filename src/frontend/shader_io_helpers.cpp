/*
 * Provides the shared steps for moving shader inputs and outputs between hardware registers,
 * driver constants and virtual registers, and builds a few instructions with unusual source
 * layouts. Fixed registers go through BindFixedRegVRegs, which numbers their virtual registers and
 * records each as a definition or a use; code that changes a binding afterwards has to redo that
 * record. The functions keep no state of their own: results go into the ZOR_STATE, block,
 * instruction or argument passed in. Most only add code to a block, but EmitCoverageFeedback also
 * closes the block it is given.
 */
#include "frontend/shader_io_helpers.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/operand_helpers.h"
#include "frontend/pixel_inputs.h"
#include "frontend/source_operand.h"
#include "frontend/tessellation.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Output buffers 0..7 of the two banks.
static const ZEL_UINT32 g_auOutputBufferSpecialRegs[2][DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL] = {
	{17, 18, 19, 20, 38, 39, 40, 41},
	{21, 22, 23, 24, 42, 43, 44, 45},
};

// The first channel an INTERLEAVED_DOT operand reads.
static ZEL_UINT32 InterleavedBaseChannel(ZOR_STATE *psState, const INPUT_REGISTER *psSrc)
{
	// The low three bits select the first channel. Selectors beyond W name no register channel, so
	// counting on from them would make no sense.
	ZEL_UINT32 uBaseChan = psSrc->u.uSwiz & 7U;
	if (uBaseChan > TVREG_SWIZ_W) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uBaseChan <= TVREG_SWIZ_W");
	}
	return uBaseChan;
}

// Fills uCount sources from consecutive channels, running on into the following registers:
// starting at channel 2 of register 5, four sources are channels 2 and 3 of register 5, then 0 and
// 1 of register 6.
static void SetInterleavedSources(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, const INPUT_REGISTER *psSrc,
                                  ZEL_UINT32 uFirstArg, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uBaseChan = InterleavedBaseChannel(psState, psSrc);
	INPUT_REGISTER sReg = *psSrc;
	// uChan already includes the base channel, so the swizzle is reset to keep it from being
	// applied a second time.
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ZEL_UINT32 uChan = uBaseChan + i;
		sReg.uNum = psSrc->uNum + uChan / 4U;
		ARG sArg;
		ConvertSourceChannel(psState, psBlock, &sReg, uChan % 4U, &sArg, ZEL_FALSE, nullptr);
		SetSrcFromArg(psState, psInst, uFirstArg + i, &sArg);
	}
}

void ConvertInterleavedDot(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psCount = &psInputInst->asSrc[3];
	if (psCount->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "INTERLEAVED_DOT needs an immediate count.");
	}
	// Source 0 is unused, 1 and 2 take asSrc[2], then come uCount channels of asSrc[0] and 2 *
	// uCount of asSrc[1]. A count of 4 gives 3 + 4 + 8 = 15 sources. The sum is 64-bit, so an
	// oversized count fails the check below instead of wrapping.
	ZEL_UINT64 uArgCount = 3ULL * psCount->uNum + 3ULL;
	if (uArgCount > 3ULL * 0x10000U + 3ULL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "INTERLEAVED_DOT count out of range.");
	}
	ZEL_UINT32 uCount = psCount->uNum;
	CODEBLOCK *psBlock = psInputConv->psBlock;

	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, IDOT_INTRIN, 2);
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uDest, &sDest);
		SetDestFromArg(psState, psInst, uDest, &sDest);
	}
	SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(uArgCount));
	psInst->u.psDot_Intrin->uCount = uCount;
	// Not indexed: the expansion before allocation reads B from registers.
	SetSrcUnused(psState, psInst, 0);
	for (ZEL_UINT32 uChan = 0; uChan < 2; uChan++) {
		ARG sArg;
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], uChan, &sArg, ZEL_FALSE, nullptr);
		SetSrcFromArg(psState, psInst, 1 + uChan, &sArg);
	}
	SetInterleavedSources(psState, psBlock, psInst, &psInputInst->asSrc[0], 3, uCount);
	SetInterleavedSources(psState, psBlock, psInst, &psInputInst->asSrc[1], 3 + uCount, 2 * uCount);
	AppendInst(psState, psBlock, psInst);
}

// Ends psBlock: its successors are set here, so the caller must carry on in psSucc. The flag
// decides whether the feedback can end the program at this point or only reports the predicate.
void EmitCoverageFeedback(ZOR_STATE *psState, const ARG *psPredArg, CODEBLOCK *psBlock, CODEBLOCK *psSucc)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, IISPCFB, 1);
	SetSrcFromArg(psState, psInst, 0, psPredArg);
	SetSrcUnused(psState, psInst, 1);
	SetSrcUnused(psState, psInst, 2);
	AppendInst(psState, psBlock, psInst);
	if (psState->uCompilerFlags & TV_DISCARD_IS_PROGRAM_EXIT) {
		// The instruction returns a predicate, and the block branches on it either to psSucc or to
		// a new block that never returns.
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		CODEBLOCK *psNoReturn = CreateBlockInCfg(psState, psBlock);
		SetBlockConditional(psState, psBlock, uPred, psSucc, psNoReturn, ZEL_FALSE);
		SetBlockNoReturn(psState, psNoReturn);
	} else {
		SetDestUnused(psState, psInst, 0);
		SetBlockUnconditional(psState, psBlock, psSucc);
	}
}

void GetPixelOutputBufferSpecialReg(ZOR_STATE *psState, ZEL_BOOL bFirstBank, ZEL_UINT32 uBufferOffset,
                                    ARG *psArgOut)
{
	// Guards the table lookup below, as each bank has one entry for each output register.
	ZOR_ASSERT(uBufferOffset < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER,
	                         g_auOutputBufferSpecialRegs[bFirstBank ? 0 : 1][uBufferOffset], PROGRAM_MAIN, psArgOut,
	                         ZEL_FALSE);
}

// The range is half-open, and apsFixedRegs is indexed by the input's own number, not from 0:
// uStart 4 and uEnd 7 fill entries 4, 5 and 6 from temporaries uBase to uBase + 2. An empty range
// leaves the array untouched.
void CreateInputFixedRegRange(ZOR_STATE *psState, ZEL_UINT32 eProgram, FIXED_REG **apsFixedRegs, ZEL_UINT32 uStart,
                              ZEL_UINT32 uEnd, ZEL_BOOL bUseArray)
{
	ZOR_ASSERT(uStart <= uEnd);
	ZEL_UINT32 uCount = uEnd - uStart;
	if (uCount == 0) {
		return;
	}
	ZEL_UINT32 uArray = ZOR_UNDEF;
	ZEL_UINT32 uBase;
	if (bUseArray) {
		uArray = AddVecArrayReg(psState, 3, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uCount);
		uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
	} else {
		uBase = GetNextTempRegisters(psState, uCount);
	}
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		FIXED_REG *psFixedReg =
		    CreateFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, uStart + i, 1);
		BindFixedRegVRegs(psState, psFixedReg, ZOR_REGTYPE_TEMP, uBase + i, ZOR_UNDEF);
		if (bUseArray) {
			// BindFixedRegVRegs would give every register array offset 0, so it is called without
			// the array and the real offset is set here. The definition it recorded is dropped
			// first and set again afterwards, so that the use-def record matches the new array
			// fields.
			UseDefDropFixedRegDef(psState, psFixedReg, 0);
			psFixedReg->uRegArrayIdx = uArray;
			psFixedReg->uRegArrayOffset = i;
			UseDefSetFixedRegDef(psState, psFixedReg, 0);
		}
		apsFixedRegs[uStart + i] = psFixedReg;
	}
}

// Each set bit of auMask takes one source, counted from 1; source 0 is left to the caller. Without
// auSrcIdx, bits 1 and 3 become sources 1 and 2. With it, entry n gives the place of the n-th set
// bit.
void SetSourcesFromOutputMask(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNumOutputs, const ZEL_UINT32 *auMask,
                              const ZEL_UINT32 *auSrcIdx)
{
	const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	SetArgumentCount(psState, psInst, uNumOutputs + 1U);
	ZEL_UINT32 uValidCount = 0;
	for (ZEL_UINT32 uOut = 0; uOut < ZOR_MAX_GS_OUTPUTS; uOut++) {
		if (((auMask[uOut / 32] >> (uOut % 32)) & 1U) == 0) {
			continue;
		}
		ZOR_ASSERT(uValidCount < uNumOutputs);
		ZEL_UINT32 uSrc = uValidCount;
		if (auSrcIdx != nullptr) {
			uSrc = auSrcIdx[uValidCount];
			ZOR_ASSERT(uSrc != ZOR_UNDEF);
		}
		ZOR_ASSERT(uSrc < uNumOutputs);
		// A source that is already filled would mean that auSrcIdx sends two outputs to the same
		// place.
		ZOR_ASSERT(psInst->asArg[uSrc + 1].uType == ZOR_REGTYPE_DUMMY);
		if (psVS->uOutputArrayIdx != ZOR_UNDEF) {
			SetArraySrc(psState, psInst, uSrc + 1, psVS->uOutputArrayIdx, uOut);
		} else {
			SetSrc(psState, psInst, uSrc + 1, ZOR_REGTYPE_TEMP, psVS->uOutputRegBase + uOut);
		}
		uValidCount++;
	}
	// uNumOutputs must equal the number of set bits, or some sources would stay unset.
	ZOR_ASSERT(uValidCount == uNumOutputs);
}

// The product is computed in the entry block of the first main fragment. Its register is both
// returned and kept in uScaledParamTemp for later users.
ZEL_UINT32 EmitScaledParamTemp(ZOR_STATE *psState, const ARG *psSrcArg, ZEL_UINT32 uMultiplier)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ARG sTemp = MakeNewTempArg(psState);
	psVS->uScaledParamTemp = sTemp.uNumber;
	ARG sMultiplier;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uMultiplier, &sMultiplier);
	EmitInst2Src(psState, psState->psMainFirstFragment->sCfg.psEntry, nullptr, nullptr, IUMUL16, &sTemp, psSrcArg,
	             &sMultiplier);
	return sTemp.uNumber;
}

void BindFixedRegVRegs(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uVRegType, ZEL_UINT32 uBase,
                       ZEL_UINT32 uArray)
{
	psFixedReg->uVRegType = uVRegType;
	if (uArray != ZOR_UNDEF) {
		psFixedReg->uRegArrayIdx = uArray;
		psFixedReg->uRegArrayOffset = 0;
	}
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		psFixedReg->auVRegNum[uReg] = uBase + uReg;
		// An input fixed register defines its virtual registers, since their values arrive with
		// it. An output one uses them, which keeps the values live up to the end of the program.
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
			UseDefSetFixedRegDef(psState, psFixedReg, uReg);
		} else {
			UseDefSetFixedRegUse(psState, psFixedReg, uReg);
		}
	}
}

// Three-way result in the form qsort expects. Subtracting would go wrong for 0 and 0xFFFFFFFF: the
// difference wraps to 1 and would place 0 last.
ZEL_INT32 CompareUInt32(const void *pvA, const void *pvB)
{
	ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	// Differences past the signed range would flip the order.
	return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

void LoadDriverConstant(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uBuffer,
                        ZEL_UINT32 uDword, const ARG *psIndex, ZEL_UINT32 uStride, ARG *psResult)
{
	ARG sBuffer;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uBuffer, &sBuffer);
	ARG sIndex;
	if (psIndex != nullptr) {
		sIndex = *psIndex;
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
		// Without an index the stride means nothing, so the caller's value is replaced;
		// AccessTileBuffer simply passes 0.
		uStride = ZOR_UNDEF;
	}
	EmitConstantLoad(psState, psBlock, psBefore, uDword, &sBuffer, &sIndex, uStride, psResult, 0);
}

// Most cases only name a temporary that already exists and emit nothing. The stencil and depth
// reads add an instruction to psBlock, with a new temporary on each call.
void GetShaderStageMiscArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                           ZEL_UINT32 uChannel, ARG *psArgOut)
{
	switch (psSource->uNum) {
	case 3:
		InitInstArg(psState, ZOR_REGTYPE_TEMP, GetTessellationState(psState)->uOptionalInputTemp, psArgOut);
		return;
	case 6:
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psState->sShader.psVS->uGSInstanceTemp, psArgOut);
		return;
	case 11:
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_DOMAIN);
		// Channels past the domain location's own read as 0 rather than running off the end of
		// auDomainLocTemp.
		if (uChannel < ZOR_TESS_DOMAIN_LOCATION_MAX_CHAN_COUNT) {
			InitInstArg(psState, ZOR_REGTYPE_TEMP, GetTessellationState(psState)->auDomainLocTemp[uChannel], psArgOut);
		} else {
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psArgOut);
		}
		return;
	case 17:
	case 18: {
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
		ARG sOne;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		ARG sPosition;
		GetPositionInputArg(psState, &sPosition);
		*psArgOut = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, psSource->uNum == 17 ? IISP_READ_STENCIL : IISP_READ_DEPTH,
		             psArgOut, &sOne, &sPosition);
		return;
	}
	default:
		// Repeats the case labels, so another register number fails here instead of leaving
		// psArgOut unset. A new case has to be added in both places.
		ZOR_ASSERT(psSource->uNum == 3 || psSource->uNum == 6 || psSource->uNum == 11 || psSource->uNum == 17 ||
		           psSource->uNum == 18);
	}
}
