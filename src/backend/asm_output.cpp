// Translations into the emit unit (ISA_EMIT) and the pixel-output units
// (ISA_POUTW, ISA_POUTR): vertex emits, depth/discard feedback, tessellation
// writes, pixel-output writes, blends and reads.
#include "backend/asm.h"

#include "ir/cfg.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

// Clears all three operand slots before the caller adds its own, so each emit form sets just the
// ones it uses. It must therefore run before any operand is encoded, or it would erase it.
static ISA_EMIT_INST *StartEmitInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord,
                                    ZEL_UINT32 uCondition)
{
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, uCondition);
	ISA_EMIT_INST *psEMIT = &psRecord->sInst.u.sEMITInst;
	SetNoOperand(&psEMIT->SRC0_REG);
	SetNoOperand(&psEMIT->SRC1_REG);
	SetNoOperand(&psEMIT->OPND0_REG);
	return psEMIT;
}

// A vertex or domain shader whose outputs are not redirected to memory
// emits its one vertex itself.
static ZEL_BOOL IsSingleVertexUVSWShader(ZOR_STATE *psState)
{
	// EncodeEmit uses this to verify that a single-vertex emit appears in a shader that may have
	// one.
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	return ((eShaderType == ZOR_SHADERTYPE_VERTEX || eShaderType == ZOR_SHADERTYPE_DOMAIN) &&
	        (psState->uCompilerFlags & TV_REDIRECTVSOUTPUTS) == 0U)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

#define EMIT_NO_STREAM 0xFFFFFFFFU
#define EMIT_OPERATION_LAST_STREAMED EMIT_OPERATION_EMIT_THEN_CUT
// CTL0 of the emit operations 1 to 5.
#define ISA_EMIT_OP_FIRST_EMIT 15U

// Maps an emit operation to its CTL0 code and checks that the shader type allows it. The stream
// number is written when the instruction names a stream.
void EncodeEmit(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const EMIT_PARAMS *psParams = psIn->u.psEmit;
	ISA_EMIT_INST *psEMIT = StartEmitInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	if (psParams->uStream != EMIT_NO_STREAM) {
		ZOR_ASSERT(psParams->eOperation >= EMIT_OPERATION_EMIT && psParams->eOperation <= EMIT_OPERATION_LAST_STREAMED);
		psEMIT->VAL1 = 0;
		psEMIT->VAL2 = psParams->uStream;
	}
	ZEL_UINT32 eOperation = psParams->eOperation;
	if (eOperation == EMIT_OPERATION_SINGLE_VERTEX) {
		ZOR_ASSERT(IsSingleVertexUVSWShader(psState));
	} else {
		// The remaining operations belong to geometry shaders, which can emit more than one
		// vertex.
		ZOR_ASSERT(eOperation >= 1U && eOperation <= 4U);
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY);
	}
	// Operations count from 1, so operation 1 gives 15 and operation 4 gives 18. The mapping needs
	// the hardware codes to stay consecutive.
	psEMIT->CTL0 = ISA_EMIT_OP_FIRST_EMIT + eOperation - 1U;
}

#define ISPFEEDBACK_PREDICATE_ARGINDEX 0U
#define ISPFEEDBACK_COVERAGE_ARGINDEX 1U
#define ISPFEEDBACK_DEPTH_ARGINDEX 2U

void EncodeISPFeedback(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ISPFEEDBACK_PARAMS *psParams = psIn->u.psISPFeedback;
	// The instruction is not conditioned on the execution mask. Its predicate is an argument,
	// checked near the end of the function, with VAL0 giving the inverted sense.
	ISA_EMIT_INST *psEMIT = StartEmitInst(psState, psIn, psRecord, EncodeAlwaysCondition(psState, psIn));
	ZEL_UINT32 uCoverage = psParams->bCoverage != 0U ? 1U : 0U;
	ZEL_UINT32 uDepth = psParams->bDepth != 0U ? 1U : 0U;
	if (psParams->bStencil != 0U) {
		ZOR_ASSERT(psIn->eOpcode == IISPFEEDBACK);
		// With stencil the code is 8 plus one bit each for coverage and depth: stencil alone gives
		// 8, and all three give 11.
		psEMIT->CTL0 = 8U + uCoverage + 2U * uDepth;
	} else if (uDepth != 0U) {
		ZOR_ASSERT(psIn->eOpcode == IISPFEEDBACK);
		// Depth without stencil has two codes of its own, 7 with coverage and 6 without, so the
		// sum used for stencil does not apply here.
		psEMIT->CTL0 = uCoverage != 0U ? 7U : 6U;
	} else {
		// The row's value selects the plain feedback, unless discards inhibit it.
		ZEL_UINT32 uFeedback =
		    (psState->uCompilerFlags2 & TV2_DISCARD_INHIBIT_FEEDBACK) != 0U ? 0U : GetEncodeRow(psState, psIn)->uValue;
		// Without depth and stencil the coverage flag is added to the row's value. When discards
		// inhibit feedback the row counts as 0, leaving CTL0 at 0 or 1.
		psEMIT->CTL0 = uCoverage + uFeedback;
	}
	if (uDepth != 0U) {
		EncodeSrcOperand(psState, psIn, ISPFEEDBACK_DEPTH_ARGINDEX, &psEMIT->SRC1_REG);
	}
	// Stencil feedback reads this argument even when coverage is off, so argument 1 must be valid
	// in that case too.
	if (uCoverage != 0U || psParams->bStencil != 0U) {
		EncodeSrcOperand(psState, psIn, ISPFEEDBACK_COVERAGE_ARGINDEX, &psEMIT->SRC0_REG);
	}
	CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, ISPFEEDBACK_PREDICATE_ARGINDEX));
	psEMIT->VAL0 = psParams->bInvert != 0U ? 1U : 0U;
}

#define ISA_EMIT_OP_STREAM 14U
#define ISA_EMIT_OP_STREAM_FINAL 20U
#define ISA_EMIT_OP_TESS_CLOSE 18U

void EncodeEmitStreamRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// Any nonzero uStream selects the final form; the number itself is not encoded.
	ZEL_BOOL bFinal = psIn->u.psEmitStream->uStream != 0U ? ZEL_TRUE : ZEL_FALSE;
	if (bFinal) {
		// The final form must not be predicated, because a skipped instance would never perform
		// its closing write.
		ZOR_ASSERT(NoPredicate(psState, psIn));
	}
	ISA_EMIT_INST *psEMIT = StartEmitInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	psEMIT->CTL0 = bFinal ? ISA_EMIT_OP_STREAM_FINAL : ISA_EMIT_OP_STREAM;
	// The operands are crossed: argument 0 goes to SRC1 and argument 1 to SRC0. EncodeTessWriteRow
	// uses the same order.
	EncodeSrcOperand(psState, psIn, 0, &psEMIT->SRC1_REG);
	EncodeSrcOperand(psState, psIn, 1, &psEMIT->SRC0_REG);
}

void EncodeISPReadRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// Every instance of the block reads the same depth or stencil.
	ZOR_ASSERT(psIn->psBlock != NULL && psIn->psBlock->bUniformPred);
	ISA_EMIT_INST *psEMIT = StartEmitInst(psState, psIn, psRecord, EncodeAlwaysCondition(psState, psIn));
	// The operation comes from the encode row, so several read opcodes can share this function.
	psEMIT->CTL0 = GetEncodeRow(psState, psIn)->uValue;
	EncodeDestOperand(psState, psIn, 0, &psEMIT->OPND0_REG);
}

void EncodeTessWriteRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ISPMISC_PARAMS *psParams = psIn->u.psISPMisc;
	const ZEL_UINT32 uDest = psParams->uWord0;
	ISA_EMIT_INST *psEMIT = StartEmitInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	// A nonzero uWord1 marks the last write. It may come without a destination, in which case the
	// instruction just closes; a write that is not the last must have one. uDest is tested against
	// ZOR_UNDEF but its value is not encoded.
	if (psParams->uWord1 != 0U) {
		if (uDest == ZOR_UNDEF) {
			psEMIT->CTL0 = ISA_EMIT_OP_TESS_CLOSE;
			// Returning here leaves SRC0 and SRC1 as "no operand", as StartEmitInst set them,
			// since a bare close carries no data.
			return;
		}
		psEMIT->CTL0 = ISA_EMIT_OP_STREAM_FINAL;
	} else {
		ZOR_ASSERT(uDest != ZOR_UNDEF);
		psEMIT->CTL0 = ISA_EMIT_OP_STREAM;
	}
	EncodeSrcOperand(psState, psIn, 0, &psEMIT->SRC1_REG);
	EncodeSrcOperand(psState, psIn, 1, &psEMIT->SRC0_REG);
}

/*
 * Pixel outputs.
 */

// A pair of pixel-output registers starts at an even register.
static ZEL_BOOL IsNextOutputRegister(const ARG *psFirst, const ARG *psSecond)
{
	// Tests that the types match and the numbers are consecutive, not that the first is even. The
	// callers check evenness themselves on the pixel-output side of the pair.
	return (psFirst->uType == psSecond->uType && psSecond->uNumber == psFirst->uNumber + 1U) ? ZEL_TRUE
	                                                                                          : ZEL_FALSE;
}

// Writes one output register, or a pair. Just the first register of a pair is encoded, with VAL0
// set to 1, so the checks on the second source and destination are what guarantee that the
// hardware's implied registers match the instruction.
void EncodePixelOutputWrite(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// The write runs for every instance; a predicate would be lost.
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeAlwaysCondition(psState, psIn));
	ISA_POUTW_INST *psPOUTW = &psRecord->sInst.u.sPOUTWInst;
	psPOUTW->CTL0 = 1;
	EncodeSrcOperand(psState, psIn, 0, &psPOUTW->SRC0_REG);
	SetNoOperand(&psPOUTW->SRC1_REG);
	ZOR_ASSERT(psIn->uDestCount >= 1U && psIn->asDest[0].uType == ZOR_REGTYPE_PIXEL_OUTPUT);
	EncodeDestOperand(psState, psIn, 0, &psPOUTW->OPND0_REG);
	if (psIn->uDestCount == 2U) {
		const ARG *psD0 = &psIn->asDest[0];
		const ARG *psD1 = &psIn->asDest[1];
		ZOR_ASSERT((psD0->uNumber % 2U) == 0U && psD1->uType == ZOR_REGTYPE_PIXEL_OUTPUT);
		ZOR_ASSERT_TEXT(psD1->uNumber == (psD0->uNumber + 1U), "psD1->uNumber == (psD0->uNumber + 1)");
		ZOR_ASSERT(psIn->uArgumentCount >= 2U && IsNextOutputRegister(&psIn->asArg[0], &psIn->asArg[1]));
		psPOUTW->VAL0 = 1;
		// CTL3 holds the channel count less one, as in EncodePixelBlend: a pair covers four
		// channels and a single register two.
		psPOUTW->CTL3 = 3;
	} else {
		ZOR_ASSERT(psIn->uDestCount == 1U);
		// A second argument slot may exist, provided it is marked as absent.
		ZOR_ASSERT(psIn->uArgumentCount == 1U || !IsSrcPresent(psIn, 1));
		psPOUTW->VAL0 = 0;
		psPOUTW->CTL3 = 1;
	}
	psPOUTW->CTL1 = 2;
	psPOUTW->CTL2 = 2;
	psPOUTW->VAL1 = psIn->u.psPOutWrite->bLast;
}

// Words of the pixel-blend record.
#define PSB_WORD_KIND 0U
#define PSB_WORD_FORMAT 1U
#define PSB_WORD_COLOUR_OP 2U
#define PSB_WORD_ALPHA_OP 3U
// Each factor fills two words, its type and then its complement flag, which is why the factor
// words advance by two: source colour uses 4 and 5, source alpha 6 and 7.
#define PSB_WORD_SRC_COLOUR 4U
#define PSB_WORD_SRC_ALPHA 6U
#define PSB_WORD_DST_COLOUR 8U
#define PSB_WORD_DST_ALPHA 10U
#define PSB_WORD_CHANNELS 12U
#define PSB_WORD_SATURATE 13U
#define PSB_WORD_AUX 14U

#define PSB_SRC_HIGH_ARG (PSB_BLEND_ARG_SRC + 1U)
#define PSB_CONST_HIGH_ARG (PSB_BLEND_ARG_CONST + 1U)
#define PSB_BLEND_OP_ADD 0U
#define PSB_BLEND_OP_NONE 5U
#define PSB_FACTOR_ZERO 0U
#define PSB_FACTOR_TYPE_COUNT 9U

// One blend factor as read from the record. A nonzero bComplement means one minus the factor, so
// type 0 can express both zero and one.
typedef struct BLEND_FACTOR_TAG {
	ZEL_UINT32 eType;
	ZEL_UINT32 bComplement;
} BLEND_FACTOR;

static BLEND_FACTOR ReadFactor(const PSBBLEND_PARAMS *psParams, ZEL_UINT32 uWord)
{
	// uWord must be the first word of a factor, since the flag is taken from the word after it.
	return BLEND_FACTOR{psParams->auWords[uWord], psParams->auWords[uWord + 1U]};
}

// Type 0 with the complement is one.
static ZEL_BOOL IsFactorOne(const BLEND_FACTOR &sFactor)
{
	return (sFactor.eType == PSB_FACTOR_ZERO && sFactor.bComplement != 0U) ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsFactorZero(const BLEND_FACTOR &sFactor)
{
	return (sFactor.eType == PSB_FACTOR_ZERO && sFactor.bComplement == 0U) ? ZEL_TRUE : ZEL_FALSE;
}

// The hardware code of a factor, plain and complemented; ZOR_UNDEF: none.
static const ZEL_UINT32 g_aauColourFactor[PSB_FACTOR_TYPE_COUNT][2] = {
	{0, 1}, {2, 3}, {4, 5}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {6, ZOR_UNDEF}, {0, ZOR_UNDEF},
};
// Alpha has fewer codes than colour: types 1 and 2 share a pair, as do 3 and 4, and 5 and 6. The
// two tables are therefore not interchangeable.
static const ZEL_UINT32 g_aauAlphaFactor[PSB_FACTOR_TYPE_COUNT][2] = {
	{0, 1}, {2, 3}, {2, 3}, {5, 6}, {5, 6}, {7, 8}, {7, 8}, {4, ZOR_UNDEF}, {0, ZOR_UNDEF},
};

// Looks a factor up by type and complement in the table the caller passes. In the colour table
// type 3 gives 7, or 8 when complemented. Types 7 and 8 have no complemented code and fail the
// assertion if one is asked for.
static ZEL_UINT32 EncodeBlendFactor(ZOR_STATE *psState, const PSBBLEND_PARAMS *psParams, ZEL_UINT32 uWord,
                                    const ZEL_UINT32 (*aauCodes)[2])
{
	BLEND_FACTOR sFactor = ReadFactor(psParams, uWord);
	const BLEND_FACTOR *psFactor = &sFactor;
	ZOR_ASSERT(psFactor->eType < PSB_FACTOR_TYPE_COUNT);
	ZEL_UINT32 uCode = aauCodes[psFactor->eType][psFactor->bComplement != 0U ? 1 : 0];
	ZOR_ASSERT_TEXT(uCode != ZOR_UNDEF, "!psFactor->bComplement");
	return uCode;
}

static ZEL_UINT32 EncodeBlendOp(ZOR_STATE *psState, ZEL_UINT32 eOperation)
{
	ZOR_ASSERT(eOperation <= PSB_BLEND_OP_NONE);
	// "None" has no code of its own and is encoded like an addition, as 0; operations 1 to 4 keep
	// their numbers.
	return (eOperation == PSB_BLEND_OP_ADD || eOperation == PSB_BLEND_OP_NONE) ? 0U : eOperation;
}

static ZEL_UINT32 EncodeBlendFormat(ZOR_STATE *psState, ZEL_UINT32 uWord)
{
	// Two format words are supported: 1 becomes code 2 and 3 becomes code 0.
	switch (uWord) {
	case 1: return 2;
	case 3: return 0;
	default: ZOR_UNREACHABLE();
	}
}

// The blend writes the source unchanged: source one, destination zero, on
// colour and (with four channels) on alpha, without saturation.
static ZEL_BOOL IsPassThroughBlend(const PSBBLEND_PARAMS *psParams)
{
	const ZEL_UINT32 *auW = psParams->auWords;
	// The operation must be exactly an addition here. PSB_BLEND_OP_NONE does not qualify, although
	// EncodeBlendOp gives both the same code.
	if (auW[PSB_WORD_COLOUR_OP] != PSB_BLEND_OP_ADD || !IsFactorOne(ReadFactor(psParams, PSB_WORD_SRC_COLOUR)) ||
	    !IsFactorZero(ReadFactor(psParams, PSB_WORD_DST_COLOUR)) || auW[PSB_WORD_SATURATE] != 0U) {
		return ZEL_FALSE;
	}
	// With fewer than four channels the alpha operation and factors are not examined, so their
	// contents cannot prevent the pass-through form.
	if (auW[PSB_WORD_CHANNELS] < 4U) {
		return ZEL_TRUE;
	}
	return (auW[PSB_WORD_ALPHA_OP] == PSB_BLEND_OP_ADD && IsFactorOne(ReadFactor(psParams, PSB_WORD_SRC_ALPHA)) &&
	        IsFactorZero(ReadFactor(psParams, PSB_WORD_DST_ALPHA)))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Fills the fields common to both forms first, then either switches to the pass-through form and
// returns, or adds the operations, factors and saturation of a full blend.
void EncodePixelBlend(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const PSBBLEND_PARAMS *psParams = psIn->u.psPSBBlend;
	const ZEL_UINT32 *auW = psParams->auWords;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_POUTW_INST *psPOUTW = &psRecord->sInst.u.sPOUTWInst;
	psPOUTW->CTL0 = 0;
	EncodeSrcOperand(psState, psIn, 0, &psPOUTW->SRC0_REG);
	EncodeSrcOrNone(psState, psIn, PSB_BLEND_ARG_CONST, &psPOUTW->SRC1_REG);
	EncodeDestOperand(psState, psIn, 0, &psPOUTW->OPND0_REG);
	// VAL0 is 1 when either the source or the constant has its high register present, so one of
	// the two is enough to select the wide form.
	psPOUTW->VAL0 = (IsSrcPresent(psIn, PSB_SRC_HIGH_ARG) || IsSrcPresent(psIn, PSB_CONST_HIGH_ARG)) ? 1U : 0U;
	psPOUTW->CTL1 = EncodeBlendFormat(psState, auW[PSB_WORD_KIND]);
	psPOUTW->CTL2 = EncodeBlendFormat(psState, auW[PSB_WORD_FORMAT]);
	ZOR_ASSERT(auW[PSB_WORD_CHANNELS] >= 1U && auW[PSB_WORD_CHANNELS] <= 4U);
	// One to four channels are stored as 0 to 3; the range check above also prevents the
	// subtraction from wrapping at zero.
	psPOUTW->CTL3 = auW[PSB_WORD_CHANNELS] - 1U;
	psPOUTW->VAL1 = auW[PSB_WORD_AUX];

	if (IsPassThroughBlend(psParams)) {
		// The pass-through form reads no constant term.
		psPOUTW->CTL0 = 1;
		SetNoOperand(&psPOUTW->SRC1_REG);
		return;
	}
	psPOUTW->CTL4 = EncodeBlendOp(psState, auW[PSB_WORD_COLOUR_OP]);
	psPOUTW->CTL5 = EncodeBlendOp(psState, auW[PSB_WORD_ALPHA_OP]);
	// The colour factors must go through the colour table and the alpha factors through the alpha
	// table: type 3 is code 7 in one and 5 in the other.
	psPOUTW->CTL6 = EncodeBlendFactor(psState, psParams, PSB_WORD_SRC_COLOUR, g_aauColourFactor);
	psPOUTW->CTL7 = EncodeBlendFactor(psState, psParams, PSB_WORD_DST_COLOUR, g_aauColourFactor);
	psPOUTW->CTL8 = EncodeBlendFactor(psState, psParams, PSB_WORD_SRC_ALPHA, g_aauAlphaFactor);
	psPOUTW->CTL9 = EncodeBlendFactor(psState, psParams, PSB_WORD_DST_ALPHA, g_aauAlphaFactor);
	psPOUTW->VAL2 = auW[PSB_WORD_SATURATE];
}

// The read counterpart of EncodePixelOutputWrite, but it honours the execution condition. The
// pixel output is the source, in OPND1, and the result goes to OPND0.
void EncodePixelOutputRead(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_POUTR_INST *psPOUTR = &psRecord->sInst.u.sPOUTRInst;
	const ARG *psA0 = EncodeSrcArg(psState, psIn, 0);
	ZOR_ASSERT(psA0->uType == ZOR_REGTYPE_PIXEL_OUTPUT);
	EncodeRegisterOperand(psState, psA0->uType, psA0->uNumber, &psPOUTR->OPND1_REG);
	EncodeDestOperand(psState, psIn, 0, &psPOUTR->OPND0_REG);
	if (psIn->uDestCount == 2U) {
		// For a pair the source must start at an even register and both sides must be consecutive,
		// because just the first register of each is encoded. Outputs 2 and 3 can be read
		// together, outputs 1 and 2 cannot.
		ZOR_ASSERT(psIn->uArgumentCount == 2U && (psA0->uNumber % 2U) == 0U);
		ZOR_ASSERT(IsNextOutputRegister(psA0, &psIn->asArg[1]));
		const ARG *psD0 = &psIn->asDest[0];
		const ARG *psD1 = &psIn->asDest[1];
		ZOR_ASSERT(psD1->uType == psD0->uType);
		ZOR_ASSERT_TEXT(psD1->uNumber == (psD0->uNumber + 1U), "psD1->uNumber == (psD0->uNumber + 1)");
		psPOUTR->VAL0 = 1;
	} else {
		ZOR_ASSERT(psIn->uDestCount == 1U && psIn->uArgumentCount == 1U);
		psPOUTR->VAL0 = 0;
	}
}
