// The pixel shader's set-up around the conversion of its main function: the
// inputs, output registers, link registers and discard predicate made with the
// main function, and the feedback, output-buffer copies, sample-rate programs
// and link fixed registers added once the program is converted.
#include "api/talvern.h"
#include "base/state_flags.h"
#include "frontend/convert_program.h"
#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "frontend/pixel_inputs.h"
#include "frontend/pixel_output_buffers.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/source_operand.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// One temporary for each bit of the output masks: 16 outputs of four channels.
#define ZOR_PIXEL_OUTPUT_TEMPS 64U

// SetUpPixelShaderEntry asks this to decide whether to make the output fixed register, and
// FinishPixelShader to decide whether to store the outputs. Both must get the same answer, or
// register outputs would be copied to temporaries that no output fixed register uses.
static ZEL_BOOL OutputBuffersStored(const ZOR_STATE *psState)
{
	return (psState->uCompilerFlags & TV_NOENDFLAG) == 0 ||
	       (psState->uCompilerFlags2 & TV2_MRT_LOADSTORE) != 0;
}

// Makes the registers that FinishPixelShader later works on: the output temporaries, the block
// bound to the hardware output registers, the link registers and the discard predicate.
void SetUpPixelShaderEntry(ZOR_STATE *psState, FUNC *psMain)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	// W first: every perspective-correct iteration reads it.
	GetOrAddPixelInput(psState, TALVERN_ITERATION_TYPE_W, 0);

	psPS->psPositionFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_POSITION, 0, 1);
	BindFixedRegVRegs(psState, psPS->psPositionFixedReg, ZOR_REGTYPE_TEMP, GetNextTempRegisters(psState, 1),
	                  ZOR_UNDEF);

	psPS->uPixelOutputVRegBase = GetNextTempRegisters(psState, ZOR_PIXEL_OUTPUT_TEMPS);
	// Channel c of output o is temporary base + 4o + c, so number 22 is channel 2 of output 5.
	// ConvertPixelOutputBuffers relies on the same numbering when it turns a mask bit into a
	// temporary.
	for (ZEL_UINT32 uReg = 0; uReg < ZOR_PIXEL_OUTPUT_TEMPS; uReg++) {
		RecordInputRegisterMappingByNumber(psState, TVREG_TYPE_PIXELOUTPUT, uReg / 4, uReg % 4, ZOR_REGTYPE_TEMP,
		                                   psPS->uPixelOutputVRegBase + uReg, ZEL_FALSE);
	}
	// The input and the output fixed register are both bound to this one block, so a hardware
	// register that no copy writes leaves the program with the value it came in with.
	psPS->uHwPixelOutputTempReg = GetNextTempRegisters(psState, DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);

	const ZEL_UINT32 uOutputRegs = DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL;
	if (OutputBuffersStored(psState)) {
		psPS->psOutAccumBufferFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
		                                                ZOR_REGTYPE_PIXEL_OUTPUT, 0, uOutputRegs);
		BindFixedRegVRegs(psState, psPS->psOutAccumBufferFixedReg, ZOR_REGTYPE_TEMP, psPS->uHwPixelOutputTempReg,
		                  ZOR_UNDEF);
	}
	psPS->psInAccumBufferFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
	                                               ZOR_REGTYPE_PIXEL_OUTPUT, 0, uOutputRegs);
	BindFixedRegVRegs(psState, psPS->psInAccumBufferFixedReg, ZOR_REGTYPE_TEMP, psPS->uHwPixelOutputTempReg,
	                  ZOR_UNDEF);

	ZEL_UINT32 uLinkRegs = psState->uInputLinkInOutRegisterCount;
	if (uLinkRegs > 0) {
		if (psState->uFlags & ZOR_FLAGS_INDEXED_LINK_OUTPUTS) {
			// Indexed access needs the registers in a vector array. Its base register then stands
			// in for the first temporary of a plain block, so later code can use
			// uPSLinkVRegStartNum either way.
			psPS->uPSLinkRegArrayIdx =
			    AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4U * uLinkRegs);
			psPS->uPSLinkVRegStartNum = psState->apsVecArrayReg[psPS->uPSLinkRegArrayIdx]->uBaseReg;
		} else {
			psPS->uPSLinkVRegStartNum = GetNextTempRegisters(psState, 4U * uLinkRegs);
		}
	}

	// The predicate starts as 1 in the entry block, so it is defined on paths that meet no
	// discard. FinishPixelShader hands it to EmitCoverageFeedback at the end of the program if
	// there is a discard at all.
	if ((psState->uCompilerFlags & TV_DISCARD_IS_PROGRAM_EXIT) == 0) {
		psPS->sDiscardPred = MakeNewPredicateArg(psState);
		ARG sTrue;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sTrue);
		EmitInst1Src(psState, psMain->sCfg.psEntry, nullptr, nullptr, IMOVPRED, &psPS->sDiscardPred, &sTrue);
	}
}

// Depth, coverage mask and stencil go to the hardware in one feedback instruction.
static void EmitPixelFeedback(ZOR_STATE *psState)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	CFG *psCfg = &psState->psMainLastFragment->sCfg;
	CODEBLOCK *psExit = psCfg->psExit;
	ZEL_BOOL bDepth = (psState->uFlags & ZOR_FLAGS_PS_DEPTH_OUTPUT) != 0;
	ZEL_BOOL bMask = (psState->uFlags & ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT) != 0;
	ZEL_BOOL bStencil = psPS->bWritesStencilOutput;
	ZEL_BOOL bAny = bDepth || bMask || bStencil || (psState->uFlags & ZOR_FLAGS_PS_DISCARD) != 0;
	// ZOR_FLAGS2_PS_NEEDS_FEEDBACK asks for the instruction even with nothing to report. It then
	// carries just the immediate 1 and two unused sources, and the exit block is not split.
	if (!bAny && (psState->uFlags2 & ZOR_FLAGS2_PS_NEEDS_FEEDBACK) == 0) {
		return;
	}
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, IISPFEEDBACK, 0);
	ISPFEEDBACK_PARAMS *psParams = psInst->u.psISPFeedback;
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	SetSrcUnused(psState, psInst, 1);
	SetSrcUnused(psState, psInst, 2);
	if (bAny) {
		ARG sStencil;
		ARG sMask;
		ARG sImm;
		if (bStencil) {
			psParams->bStencil = ZEL_TRUE;
			sStencil = MakeNewTempArg(psState);
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sImm);
			// Shifting by 0 leaves the value as it is. Stencil and coverage share source 1, with
			// stencil in the low eight bits and coverage from bit 8 up.
			EmitInst2Src(psState, psExit, nullptr, nullptr, ISHL, &sStencil, &psPS->sStencilOutput, &sImm);
			if (bMask) {
				ARG sMasked = MakeNewTempArg(psState);
				// Stencil bits above the eighth would run into the coverage bits when the two are
				// combined, so they are cleared if both are present.
				InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0xFF, &sImm);
				EmitInst2Src(psState, psExit, nullptr, nullptr, IAND, &sMasked, &sStencil, &sImm);
				sStencil = sMasked;
			}
		}
		if (bMask) {
			ZOR_ASSERT(psPS->sCoverageMaskOutput.uType != ZOR_REGTYPE_DUMMY);
			psParams->bCoverage = ZEL_TRUE;
			sMask = MakeNewTempArg(psState);
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 8, &sImm);
			EmitInst2Src(psState, psExit, nullptr, nullptr, ISHL, &sMask, &psPS->sCoverageMaskOutput, &sImm);
		}
		if (bStencil && bMask) {
			ARG sBoth = MakeNewTempArg(psState);
			// Stencil 0x12 and coverage 0x3 combine to 0x300 | 0x12 = 0x312.
			EmitInst2Src(psState, psExit, nullptr, nullptr, IOR, &sBoth, &sStencil, &sMask);
			SetSrcFromArg(psState, psInst, 1, &sBoth);
		} else if (bStencil || bMask) {
			SetSrcFromArg(psState, psInst, 1, bStencil ? &sStencil : &sMask);
		}
		if (bDepth) {
			psParams->bDepth = ZEL_TRUE;
			SetSrcFromArg(psState, psInst, 2, &psPS->sZOutput);
		}
	}
	AppendInst(psState, psExit, psInst);
	if (!bAny) {
		return;
	}
	// The exit moves to a new block behind the feedback. ConvertPixelOutputBuffers looks the exit
	// up again, so its stores land after the feedback, and the flag keeps the two blocks from
	// being merged back together.
	if ((psState->uCompilerFlags & TV_NOENDFLAG) == 0) {
		psExit->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		psState->psPreFeedbackBlock = psExit;
		CODEBLOCK *psNewExit = AllocateBlock(psState, psCfg);
		SetBlockUnconditional(psState, psExit, psNewExit);
		SetExitBlock(psState, psNewExit);
	}
	psState->uFlags |= ZOR_FLAGS_FEEDBACK_SPLIT;
}

// The input and output link registers are bound to the same temporaries, four for each link
// register, so both sides see the same values. uArray is set only if those temporaries form a
// vector array.
static FIXED_REG *CreateLinkFixedReg(ZOR_STATE *psState, ZEL_UINT32 eLocation)
{
	const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ZEL_UINT32 uCount = 4U * psState->uInputLinkInOutRegisterCount;
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, eLocation, ZOR_REGTYPE_HWTEMP, 0, uCount);
	ZEL_UINT32 uArray =
	    (psState->uFlags & ZOR_FLAGS_INDEXED_LINK_OUTPUTS) != 0 ? psPS->uPSLinkRegArrayIdx : ZOR_UNDEF;
	BindFixedRegVRegs(psState, psFixedReg, ZOR_REGTYPE_TEMP, psPS->uPSLinkVRegStartNum, uArray);
	return psFixedReg;
}

// Outputs that only unreachable code writes have no register yet: they read
// as 0 rather than as an undefined value.
static void MakeUnreachedSpecialOutputs(ZOR_STATE *psState)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ARG *apsOutputs[2] = {nullptr, nullptr};
	if (psPS->bWritesStencilOutput) {
		apsOutputs[0] = &psPS->sStencilOutput;
	}
	if (psState->uFlags & ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT) {
		apsOutputs[1] = &psPS->sCoverageMaskOutput;
	}
	for (ARG *psOutput : apsOutputs) {
		// The dummy type marks an output that no converted instruction has given a register; one
		// that already has a register is left alone.
		if (psOutput == nullptr || psOutput->uType != ZOR_REGTYPE_DUMMY) {
			continue;
		}
		*psOutput = MakeNewTempArg(psState);
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
		// The entry block comes before the exit, where EmitPixelFeedback and GetStoreCoverage read
		// these values, so the 0 is in place by then.
		EmitInst1Src(psState, psState->psMainFirstFragment->sCfg.psEntry, nullptr, nullptr, IMOV, psOutput, &sZero);
	}
}

// The order of the steps matters. The discard feedback, the feedback instruction and the output
// stores each go to the current end of the program, so they run in the order they are made here.
// Depth, stencil and coverage need their registers before the feedback reads them.
void FinishPixelShader(ZOR_STATE *psState)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	if ((psState->uCompilerFlags & TV_DISCARD_IS_PROGRAM_EXIT) == 0 && (psState->uFlags & ZOR_FLAGS_PS_DISCARD) != 0) {
		CFG *psCfg = &psState->psMainLastFragment->sCfg;
		CODEBLOCK *psOldExit = psCfg->psExit;
		CODEBLOCK *psNewExit = AllocateBlock(psState, psCfg);
		// Ends the old exit block with a jump to the new one. SetExitBlock must follow, so that
		// later steps append behind the discard and not to a block that is already closed.
		EmitCoverageFeedback(psState, &psPS->sDiscardPred, psOldExit, psNewExit);
		SetExitBlock(psState, psNewExit);
	}
	if (psState->uFlags & ZOR_FLAGS_PS_DEPTH_OUTPUT) {
		if (psPS->sZOutput.uType == ZOR_REGTYPE_DUMMY) {
			psPS->sZOutput = MakeNewTempArg(psState);
		}
		// A block in front of the old entry gives the depth output a starting value, channel 2 of
		// misc register 0. Paths that never write depth then still pass a defined value to the
		// feedback.
		CODEBLOCK *psOldEntry = psState->psMainFirstFragment->sCfg.psEntry;
		CODEBLOCK *psNewEntry = InsertBlockBefore(psState, psOldEntry);
		INPUT_REGISTER sDepth = {};
		sDepth.eType = TVREG_TYPE_MISC;
		sDepth.uNum = 0;
		sDepth.eFormat = TV_REGFORMAT_F32;
		sDepth.u.uSwiz = 0x492;
		ARG sValue;
		ConvertInputSourceChannel(psState, psNewEntry, &sDepth, 2, &sValue, ZEL_FALSE, nullptr, ZEL_FALSE);
		EmitInst1Src(psState, psNewEntry, nullptr, nullptr, IMOV, &psPS->sZOutput, &sValue);
	}
	MakeUnreachedSpecialOutputs(psState);
	EmitPixelFeedback(psState);

	ConvertPixelOutputBuffers(psState, ZEL_TRUE);
	if (OutputBuffersStored(psState)) {
		ConvertPixelOutputBuffers(psState, ZEL_FALSE);
	}

	if (psParams->eMSAAMode == ZOR_MSAA_MODE_PIXEL) {
		psPS->eMSAAFirstPhaseMode = psPS->eMSAASecondPhaseMode = ZOR_MSAA_MODE_PIXEL;
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN);
	} else {
		psPS->eMSAAFirstPhaseMode = psPS->eMSAASecondPhaseMode = psParams->eMSAAMode;
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN_SAMPLERATE);
		// The sample-rate program gets its fixed-register list here; the assertion guards against
		// replacing one that already exists.
		ZOR_ASSERT(psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] == NULL);
		psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] = AllocFixedRegList(psState);
	}

	ZEL_UINT32 uLinkRegs = psState->uInputLinkInOutRegisterCount;
	if (uLinkRegs == 0) {
		psPS->psPixelLinkInFixedReg = nullptr;
		psPS->psPixelLinkOutFixedReg = nullptr;
		return;
	}
	// The input side is left out for TV2_FIRST_PHASE. The output side has its own condition, so a
	// program can have both, either one or neither.
	if ((psState->uCompilerFlags2 & TV2_FIRST_PHASE) == 0) {
		psPS->psPixelLinkInFixedReg = CreateLinkFixedReg(psState, FIXED_REG_LOCATION_INPUT);
	}
	if ((psState->uCompilerFlags & TV_NOENDFLAG) != 0 || (psState->uCompilerFlags2 & TV2_MRT_LOADSTORE) != 0) {
		psPS->psPixelLinkOutFixedReg = CreateLinkFixedReg(psState, FIXED_REG_LOCATION_OUTPUT);
	}
	// With neither side made, no fixed register is bound to the array, so it gives up its
	// link-output type.
	if ((psState->uFlags & ZOR_FLAGS_INDEXED_LINK_OUTPUTS) && psPS->psPixelLinkInFixedReg == nullptr &&
	    psPS->psPixelLinkOutFixedReg == nullptr) {
		ZOR_ASSERT(psPS->uPSLinkRegArrayIdx < psState->uNumVecArrayRegs);
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psPS->uPSLinkRegArrayIdx];
		ZOR_ASSERT(psArray->eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT);
		psArray->eArrayType = 0;
	}
	for (ZEL_UINT32 uReg = 0; uReg < uLinkRegs; uReg++) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			// Channel c of link register r is start + 4r + c, so channel 1 of register 2 is start
			// + 9. These are the temporaries CreateLinkFixedReg binds.
			RecordInputRegisterMappingByNumber(psState, TVREG_TYPE_LINK_OUT, uReg, uChan, ZOR_REGTYPE_TEMP,
			                                   psPS->uPSLinkVRegStartNum + 4U * uReg + uChan, ZEL_FALSE);
		}
	}
}
