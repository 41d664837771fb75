// Conversion of input instructions with a float destination (F32, F16, C10):
// dot products, normalisation, sine and cosine, discards, moves with format
// conversion, LOGP and fixed-point unpacking; everything else goes to the
// float ALU table, the integer dispatcher or the other converters.
#include "frontend/bit_ops.h"
#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/float_alu.h"
#include "ir/int64_sequences.h"
#include "frontend/integer_convert.h"
#include "frontend/operand_helpers.h"
#include "frontend/pixel_blend.h"
#include "frontend/pixel_inputs.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/texture_image.h"
#include "frontend/source_operand.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/const_buffer_range.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"

// Lowers each instruction one destination channel at a time into IR appended to
// psInputConv->psBlock, with ConvertFloatInstruction at the end choosing the converter by opcode.
// A converter walks the write mask, turns source channels into arguments with their modifiers, and
// attaches the input predicate to the instruction that writes the destination. Several converters
// compute every channel into temporaries before the first destination write, because source and
// destination may be the same register. Discards split the block and replace psInputConv->psBlock,
// so a block pointer taken before a split must not be used to append after it.
#define ZOR_FLOAT_ONE 0x3F800000U
// Bits 28 to 30 of the predicate word. The converters single out mode 1: there, one channel's
// predicate is not taken to stand for the other channels, so a result shared by several channels
// stays unpredicated in temporaries until the final moves.
#define ZOR_INPUT_PRED_MODE(uPredicate) (((uPredicate) >> 28) & 7U)

// Bit n of the mask stands for channel n, so mask 5 writes channels 0 and 2.
static ZEL_BOOL ChanWritten(ZEL_UINT32 uMask, ZEL_UINT32 uChan)
{
	return ((uMask >> uChan) & 1U) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Selectors are packed three bits per channel with channel 0 lowest. For uSwiz 0x688, channel 2
// gives (0x688 >> 6) & 7 = 2. Values 0 to 3 name register components; callers that need a real
// component must reject or set aside 4 and above.
static ZEL_UINT32 Selector(const INPUT_REGISTER *psSrc, ZEL_UINT32 uChan)
{
	return (psSrc->u.uSwiz >> (3U * uChan)) & 7U;
}


// A source channel straight into source uArg of psInst, with its modifier.
static SRC_MOD SourceToArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc, ZEL_UINT32 uChan,
                           INST *psInst, ZEL_UINT32 uArg)
{
	// psInst must not be in the block yet: converting the source is given psBlock to emit into,
	// and whatever it emits has to come before the instruction that uses it.
	ARG sArg;
	SRC_MOD sMod;
	ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, &sArg, ZEL_TRUE, &sMod, ZEL_TRUE);
	SetSrcFromArg(psState, psInst, uArg, &sArg);
	SetSourceModifier(psState, psInst, uArg, &sMod);
	// Returned so that the dot product can see when both factors of a product are negated.
	return sMod;
}

// The instruction comes back detached, without operands. The caller fills in sources, destination
// and predicate and then appends it, which keeps helper code for the sources ahead of it.
static INST *NewInst(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uDestCount, ZEL_BOOL bLowP)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowP);
	return psInst;
}

// A predicated IMOV of psSrc into channel uChan of psDest.
static INST *MoveToDestChannel(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                               const INPUT_REGISTER *psDest, ZEL_UINT32 uChan, const ARG *psSrc)
{
	// Destination modifiers are not applied here, unlike in MoveWithDestModifiers, so a caller
	// that needs them must have applied them to psSrc already.
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
	INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, psSrc);
	SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
	return psMove;
}

/*
 * Dot products.
 */

static void ConvertDotProduct(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Builds one chain of a multiply and multiply-adds, then copies the single result to every
	// written channel. DOT3 becomes t = a0*b0, t = a1*b1 + t, result = a2*b2 + t. Where possible
	// the last step writes a destination channel itself, which saves one move.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_UINT32 uMask = psDest->u.byMask;
	if (uMask == 0) {
		return;
	}
	// DOT2ADD has two products and a third source that is added afterwards; the other two opcodes
	// have no third source to examine.
	ZEL_UINT32 uProducts = psInputInst->eOpCode == TVOP_DOT2ADD ? 2U : psInputInst->eOpCode == TVOP_DOT3 ? 3U : 4U;
	ZEL_UINT32 uSrcCount = psInputInst->eOpCode == TVOP_DOT2ADD ? 3U : 2U;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	CODEBLOCK *psBlock = psInputConv->psBlock;

	// The channel the last product may write directly: one that no source
	// naming the destination still reads.
	ZEL_INT32 iResultChan = -1;
	// In mode 1 the chosen channel could be predicated off while another is on, and the moves at
	// the end would then copy a stale value from it. The result stays in a temporary instead.
	if (ZOR_INPUT_PRED_MODE(psInputInst->uPredicate) != 1) {
		for (ZEL_UINT32 uChan = 0; uChan < 4 && iResultChan < 0; uChan++) {
			if (!ChanWritten(uMask, uChan)) {
				continue;
			}
			ZEL_BOOL bConflict = ZEL_FALSE;
			for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount && !bConflict; uSrc++) {
				const INPUT_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
				if (psSrc->eType != psDest->eType || psSrc->uNum != psDest->uNum) {
					continue;
				}
				// The addend is read in channel 2 only, while the two factors are read in one
				// channel per product. For DOT2ADD this matters most, since the addend is read
				// after the last product has been written.
				ZEL_UINT32 uFirst = uSrc == 2 ? 2U : 0U;
				ZEL_UINT32 uEnd = uSrc == 2 ? 3U : uProducts;
				for (ZEL_UINT32 uLane = uFirst; uLane < uEnd; uLane++) {
					// The selector is compared, not the lane number. With DOT3 writing channels 0
					// and 3 of a register that is also a source with selectors 0, 1, 2, channel 0
					// conflicts and channel 3 is chosen. If every written channel conflicts,
					// iResultChan stays -1.
					if (Selector(psSrc, uLane) == uChan) {
						bConflict = ZEL_TRUE;
					}
				}
			}
			if (!bConflict) {
				iResultChan = static_cast<ZEL_INT32>(uChan);
			}
		}
	}
	ZEL_BOOL bPreciseStrict = psDest->bPreciseStrict ? ZEL_TRUE : ZEL_FALSE;
	// All channels share one chain, so a single written channel that is a precise shader output
	// makes the whole chain strict.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (ChanWritten(uMask, uChan) && IsPreciseShaderOutput(psState, psDest, uChan)) {
			bPreciseStrict = ZEL_TRUE;
		}
	}
	ZEL_BOOL bPrecise = psDest->bPrecise ? ZEL_TRUE : ZEL_FALSE;

	// sSum holds the partial sums. sResult names the same temporary unless the last product is
	// sent to a destination channel, and everything after the loop reads sResult.
	ARG sSum = MakeNewTempArg(psState);
	ARG sResult = sSum;
	ZEL_UINT32 uResultPred = ZOR_PREDREG_NONE;
	ZEL_BOOL bResultNeg = ZEL_FALSE;
	INST *psLast = nullptr;
	for (ZEL_UINT32 uLane = 0; uLane < uProducts; uLane++) {
		ZEL_BOOL bLastProduct = uLane + 1U == uProducts ? ZEL_TRUE : ZEL_FALSE;
		INST *psInst = NewInst(psState, uLane == 0 ? IFMUL : IFMAD, 1, bLowP);
		SRC_MOD sMod0 = SourceToArg(psState, psBlock, &psInputInst->asSrc[0], uLane, psInst, 0);
		SRC_MOD sMod1 = SourceToArg(psState, psBlock, &psInputInst->asSrc[1], uLane, psInst, 1);
		// Two negations cancel, as (-a) * (-b) = a * b. Only the negate bits are cleared, so
		// absolute modifiers stay in force.
		if (sMod0.bNegate && sMod1.bNegate) {
			SetNegateModifier(psState, psInst, 0, ZEL_FALSE);
			SetNegateModifier(psState, psInst, 1, ZEL_FALSE);
		}
		if (uLane != 0) {
			SetSrcFromArg(psState, psInst, 2, &sSum);
		}
		SetInstPreciseFlags(psState, psInst, bPrecise, bPreciseStrict);
		// Only the last product may touch the destination. The partial sums before it go to the
		// temporary without a predicate.
		if (bLastProduct && iResultChan >= 0) {
			ConvertInputDestChannel(psState, psInputConv, psDest, static_cast<ZEL_UINT32>(iResultChan), &sResult);
			SetDestFromArg(psState, psInst, 0, &sResult);
			// The decoded predicate is kept in uResultPred and bResultNeg because the addition of
			// DOT2ADD updates the same register and must be predicated alike. Both keep their
			// unpredicated defaults when the result stays in a temporary.
			DecodeOptionalInputPredicate(psState, &uResultPred, &bResultNeg, psInputInst->uPredicate,
			                             static_cast<ZEL_UINT32>(iResultChan));
			SetOptionalPredicate(psState, psInst, uResultPred, bResultNeg);
		} else {
			SetDestFromArg(psState, psInst, 0, &sSum);
		}
		AppendInst(psState, psBlock, psInst);
		psLast = psInst;
	}
	if (psInputInst->eOpCode == TVOP_DOT2ADD) {
		// The addend is added in place onto sResult, so for DOT2ADD this instruction, not the last
		// product, is the final writer that the destination modifiers are applied to.
		INST *psAdd = NewInst(psState, IFADD, 1, bLowP);
		SetDestFromArg(psState, psAdd, 0, &sResult);
		SetSrcFromArg(psState, psAdd, 0, &sResult);
		SourceToArg(psState, psBlock, &psInputInst->asSrc[2], 2, psAdd, 1);
		SetInstPreciseFlags(psState, psAdd, bPrecise, bPreciseStrict);
		SetOptionalPredicate(psState, psAdd, uResultPred, bResultNeg);
		AppendInst(psState, psBlock, psAdd);
		psLast = psAdd;
	}
	// Applied once to the shared result before it is copied, so that every channel receives the
	// modified value and the plain moves below need no modifiers of their own.
	ApplyDestModifiers(psState, psBlock, &sResult, psDest, psLast,
	                   iResultChan >= 0 ? static_cast<ZEL_UINT32>(iResultChan) : 0U);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		// The channel written directly is skipped, as it already holds the result.
		if (ChanWritten(uMask, uChan) && static_cast<ZEL_INT32>(uChan) != iResultChan) {
			MoveToDestChannel(psState, psInputConv, psInputInst, psDest, uChan, &sResult);
		}
	}
}

/*
 * FRC, NRM, SINCOS, ATANHP.
 */

static void ConvertFraction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Two passes: first every fraction into its own temporary, then the moves. For a destination
	// r0 in channels 0 and 1 with source r0 and selectors 1, 0, writing channel 0 at once would
	// destroy the value that channel 1 still has to read.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psDest->u.byMask, uChan)) {
			continue;
		}
		INST *psFrc = NewInst(psState, IFFRC, 1, bLowP);
		SourceToArg(psState, psInputConv->psBlock, &psInputInst->asSrc[0], uChan, psFrc, 0);
		SetInstPreciseFlags(psState, psFrc, psDest->bPrecise, IsChannelPreciseStrict(psState, psDest, uChan));
		asTemps[uChan] = MakeNewTempArg(psState);
		SetDestFromArg(psState, psFrc, 0, &asTemps[uChan]);
		AppendInst(psState, psInputConv->psBlock, psFrc);
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (ChanWritten(psDest->u.byMask, uChan)) {
			MoveToDestChannel(psState, psInputConv, psInputInst, psDest, uChan, &asTemps[uChan]);
		}
	}
}

static void ConvertNormalise(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// One instruction with four destinations and four sources produces all channels together, so
	// it can carry only one predicate, and unused slots have to be marked as such.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_UINT32 uMask = psDest->u.byMask;
	if (uMask == 0) {
		return;
	}
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	INST *psNrm = NewInst(psState, IFOP255, 4, bLowP);
	for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
		// The first three sources are supplied whatever the mask is, since each normalised
		// component depends on all three. The fourth is read only for a written channel 3.
		if (uSrc < 3 || ChanWritten(uMask, 3)) {
			SourceToArg(psState, psBlock, &psInputInst->asSrc[0], uSrc, psNrm, uSrc);
		} else {
			SetSrcUnused(psState, psNrm, uSrc);
		}
	}
	SetInstPreciseFlags(psState, psNrm, psDest->bPrecise, psDest->bPreciseStrict);
	// Temporaries are needed when the channels may have different predicates, which one
	// instruction can't express, or when destination modifiers must be applied before the value
	// reaches the destination.
	ZEL_BOOL bThroughTemps =
	    (ZOR_INPUT_PRED_MODE(psInputInst->uPredicate) == 1 || psDest->byMod != 0) ? ZEL_TRUE : ZEL_FALSE;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(uMask, uChan)) {
			SetDestUnused(psState, psNrm, uChan);
			continue;
		}
		if (bThroughTemps) {
			asTemps[uChan] = MakeNewTempArg(psState);
			SetDestFromArg(psState, psNrm, uChan, &asTemps[uChan]);
		} else {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
			SetDestFromArg(psState, psNrm, uChan, &sDest);
		}
	}
	if (!bThroughTemps) {
		// Outside mode 1 the predicate of channel 0 stands for all channels. With temporaries the
		// instruction stays unpredicated and the moves carry the predicates.
		SetInstPredicateFromInput(psState, psNrm, psInputInst->uPredicate, 0);
	}
	AppendInst(psState, psBlock, psNrm);
	if (!bThroughTemps) {
		return;
	}
	// Modifiers go onto the temporary first and the predicated move follows, so a channel whose
	// predicate fails keeps its old value untouched.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (ChanWritten(uMask, uChan)) {
			ApplyDestModifiers(psState, psBlock, &asTemps[uChan], psDest, psNrm, uChan);
			MoveToDestChannel(psState, psInputConv, psInputInst, psDest, uChan, &asTemps[uChan]);
		}
	}
}

// The move of a computed channel into its destination, then its modifiers.
static void MoveWithDestModifiers(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                                  const INPUT_REGISTER *psDest, ZEL_UINT32 uChan, const ARG *psSrc)
{
	// Here the modifiers are applied to the destination after the move, with the move named as its
	// writer. The callers therefore pass raw, unmodified results.
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
	INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, psSrc);
	SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
	ApplyDestModifiers(psState, psInputConv->psBlock, &sDest, psDest, psMove, uChan);
}

static void ConvertSinCos(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Handles two forms. TVOP_SINCOS reads source channel 3 and returns the cosine in channel 0
	// and the sine in channel 1; TVOP_SINCOS2 works per channel, with sines in sDest and cosines
	// in sDest2.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	if (psInputInst->eOpCode == TVOP_SINCOS) {
		ARG sValue;
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 3, &sValue, ZEL_TRUE, &sMod, ZEL_TRUE);
		ARG sSin;
		ARG sCos;
		// The sine is computed before channel 0 is written and moved only after that, so both
		// functions see the original source even when it lies in the destination register.
		if (ChanWritten(psDest->u.byMask, 1)) {
			ZEL_UINT32 uTemp = GetNextTempRegister(psState);
			EmitSinCos(psState, IFSIN, psBlock, uTemp, &sValue, &sMod, bLowP);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sSin);
		}
		if (ChanWritten(psDest->u.byMask, 0)) {
			ZEL_UINT32 uTemp = GetNextTempRegister(psState);
			EmitSinCos(psState, IFCOS, psBlock, uTemp, &sValue, &sMod, bLowP);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sCos);
			MoveWithDestModifiers(psState, psInputConv, psInputInst, psDest, 0, &sCos);
		}
		if (ChanWritten(psDest->u.byMask, 1)) {
			MoveWithDestModifiers(psState, psInputConv, psInputInst, psDest, 1, &sSin);
		}
		return;
	}
	const INPUT_REGISTER *apsDest[2] = {&psInputInst->sDest, &psInputInst->sDest2};
	// Four consecutive temporaries per destination, indexed by channel: the cosine of channel 2 is
	// in auBase[1] + 2. Registers of unwritten channels are left unused.
	ZEL_UINT32 auBase[2] = {GetNextTempRegisters(psState, 4), GetNextTempRegisters(psState, 4)};
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ZEL_BOOL bSin = ChanWritten(apsDest[0]->u.byMask, uChan);
		ZEL_BOOL bCos = ChanWritten(apsDest[1]->u.byMask, uChan);
		if (!bSin && !bCos) {
			continue;
		}
		ARG sValue;
		SRC_MOD sMod;
		// A channel wanted by either destination is converted once, and both functions share the
		// argument and its modifier.
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue, ZEL_TRUE, &sMod,
		                          ZEL_TRUE);
		if (bSin) {
			EmitSinCos(psState, IFSIN, psBlock, auBase[0] + uChan, &sValue, &sMod, bLowP);
		}
		if (bCos) {
			// Each destination has its own format, so the cosine's precision comes from sDest2 and
			// not from bLowP, which belongs to sDest.
			EmitSinCos(psState, IFCOS, psBlock, auBase[1] + uChan, &sValue, &sMod,
			           IsLowPrecisionFormat(apsDest[1]->eFormat));
		}
	}
	// The moves start only when every function result is in a temporary, because writing either
	// destination could overwrite source channels that are still to be read.
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if (ChanWritten(apsDest[uDest]->u.byMask, uChan)) {
				ARG sTemp;
				InitInstArg(psState, ZOR_REGTYPE_TEMP, auBase[uDest] + uChan, &sTemp);
				MoveWithDestModifiers(psState, psInputConv, psInputInst, apsDest[uDest], uChan, &sTemp);
			}
		}
	}
}

static void ConvertAtanHP(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psDest->u.byMask, uChan)) {
			continue;
		}
		INST *psInst = NewInst(psState, IFATANHP, 1, bLowP);
		ARG sArg;
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psInputConv->psBlock, &psInputInst->asSrc[0], uChan, &sArg, ZEL_TRUE,
		                          &sMod, ZEL_TRUE);
		SetSrcFromArg(psState, psInst, 0, &sArg);
		// A null modifier slot means the instruction can't take modifiers on this source. A negate
		// or absolute is then worked into a temporary by a separate instruction, which precedes
		// psInst because psInst is appended only later.
		SRC_MOD *psSrcMod = GetSourceModifier(psState, psInst, 0);
		if (psSrcMod != nullptr) {
			*psSrcMod = sMod;
		} else if (sMod.bNegate || sMod.bAbsolute) {
			ARG sTemp;
			ApplySourceModifiers(psState, psInputConv->psBlock, &sArg, &sTemp, &sMod, bLowP);
			SetSrcFromArg(psState, psInst, 0, &sTemp);
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
		SetDestFromArg(psState, psInst, 0, &sDest);
		// A predicated instruction writes only where its predicate holds.
		SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
		AppendInst(psState, psInputConv->psBlock, psInst);
		ApplyDestModifiers(psState, psInputConv->psBlock, &sDest, psDest, psInst, uChan);
	}
}

/*
 * Discards.
 */

static void SplitBlockAfterDiscard(ZOR_STATE *psState, INPUT_CONV *psInputConv, const ARG *psKeepPred)
{
	// Ends the current block at a discard. psKeepPred is true where the pixel survives, the
	// opposite of the discard condition. Conversion continues in the new block, so callers must
	// read psInputConv->psBlock again after this call.
	CODEBLOCK *psNew = CreateBlockInCfg(psState, psInputConv->psBlock);
	psState->uFlags |= ZOR_FLAGS_PS_DISCARD;
	EmitCoverageFeedback(psState, psKeepPred, psInputConv->psBlock, psNew);
	psInputConv->psBlock = psNew;
}

// True only for a comparison operator given as a literal; an operator held in a register has
// another type and takes the run-time path.
static ZEL_BOOL IsCompOp(const INPUT_REGISTER *psSrc, ZEL_UINT32 uValue)
{
	return (psSrc->eType == TVREG_TYPE_COMPOP && psSrc->uNum == uValue) ? ZEL_TRUE : ZEL_FALSE;
}

// The keep predicate of a run-time comparison operator: one case block per value.
static void EmitRunTimeKill(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                            ZEL_UINT32 uChan, const ARG *psPred)
{
	// Used when the operator of TVOP_KILLP is known only at run time. The block ends in a switch
	// on the operator, each case sets psPred in its own way, and all cases meet in a join block
	// where the caller then splits on the predicate.
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asOp[2];
	for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &asOp[uSrc], ZEL_TRUE, &sMod,
		                          ZEL_TRUE);
		ARG sMoved;
		// Modifiers are worked into the operands before the switch, so the six comparison blocks
		// can share plain values.
		if (EmitModifiedFloatMove(psState, psBlock, &sMoved, &asOp[uSrc], &sMod, ZEL_FALSE)) {
			asOp[uSrc] = sMoved;
		}
	}
	ARG sSelector;
	ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[2], uChan, &sSelector, ZEL_FALSE, nullptr,
	                          ZEL_FALSE);
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psBlock);
	// Indexed by operator value minus one: operator 3 takes entry 2 and keeps the pixel if the
	// first operand is greater than or equal to the second. Reordering the entries changes the
	// meaning of the input operators.
	static const TEST_TYPE aeTests[] = {TEST_TYPE_GT,  TEST_TYPE_EQ,  TEST_TYPE_GTE,
	                                    TEST_TYPE_LT,  TEST_TYPE_NEQ, TEST_TYPE_LTE};
	// Room for the eight case blocks followed by the join block.
	CODEBLOCK **apsSuccs = ZorAllocArray<CODEBLOCK *>(psState, 9);
	ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, 8);
	ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, 8);
	for (ZEL_UINT32 uCase = 0; uCase < 8; uCase++) {
		CODEBLOCK *psCase = CreateBlockInCfg(psState, psBlock);
		if (uCase < 6) {
			INST *psTest = EmitInst2Src(psState, psCase, nullptr, nullptr, IFCOMP, psPred, &asOp[0], &asOp[1]);
			SetInstTestType(psState, psTest, aeTests[uCase]);
		} else {
			// Operator 7 sets the predicate to 0, which discards, and operator 8 sets it to 1,
			// which keeps. ConvertDiscard gives the literal operators 7 and 8 the same meaning.
			ARG sValue;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uCase == 6 ? 0U : 1U, &sValue);
			EmitInst1Src(psState, psCase, nullptr, nullptr, IMOVPRED, psPred, &sValue);
		}
		SetBlockUnconditional(psState, psCase, psJoin);
		apsSuccs[uCase] = psCase;
		// Switch values start at 1 while successor indices start at 0, so value 1 selects block 0
		// and value 8 selects block 7.
		auValues[uCase] = uCase + 1U;
		auSuccs[uCase] = uCase;
	}
	apsSuccs[8] = psJoin;
	SetBlockSwitch(psState, psBlock, 9, apsSuccs, &sSelector, psInputInst->asSrc[2].eFormat, ZEL_FALSE, 8, 8, auValues,
	               auSuccs);
	ZorFree(psState, &apsSuccs, ZorArraySize(psState, 9, sizeof(CODEBLOCK *)));
	// The caller's split has to start from the join, where the cases have come together.
	psInputConv->psBlock = psJoin;
}

static void ConvertDiscard(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Every form is turned into a keep predicate followed by a block split. Conditions that can be
	// decided at conversion time are handled first: those that never discard emit nothing, and
	// those that always discard skip the per-channel tests.
	ZEL_INT32 eOp = psInputInst->eOpCode;
	if (psInputInst->uPredicate != TV_PRED_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "A discard can't be predicated.");
	}
	const INPUT_REGISTER *psSrc0 = &psInputInst->asSrc[0];
	ZEL_UINT32 uNegAbs = psSrc0->byMod & (TVREG_SOURCE_NEGATE | TVREG_SOURCE_ABS);
	// An integer test of source channel 2 against zero. Without negate the pixel is kept when the
	// value is 0, so a value of 5 discards it; the negate bit reverses the test rather than the
	// sign of the value.
	if (eOp == TVOP_KPNZBIT) {
		ARG sValue;
		ConvertInputSourceChannel(psState, psInputConv->psBlock, psSrc0, 2, &sValue, ZEL_FALSE, nullptr, ZEL_FALSE);
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
		ARG sPred;
		EmitTestToNewPredicate(psState, psInputConv->psBlock, nullptr, nullptr, IUCOMP32, &sPred,
		                       (psSrc0->byMod & TVREG_SOURCE_NEGATE) ? TEST_TYPE_NEQ : TEST_TYPE_EQ, &sValue, &sZero);
		SplitBlockAfterDiscard(psState, psInputConv, &sPred);
		return;
	}
	const INPUT_REGISTER *psOp = &psInputInst->asSrc[2];
	// An absolute value is never below zero, and operator 8 keeps every pixel. Returning before
	// the split also leaves the discard flag of the state unset by this instruction.
	if ((eOp == TVOP_KPLT && uNegAbs == TVREG_SOURCE_ABS) || (eOp == TVOP_KILLP && IsCompOp(psOp, 8))) {
		return;
	}
	// Selectors of 4 and above don't pick a register component, so the register alone would not
	// tell the tested value. The two register checks below apply only when all four selectors are
	// below 4.
	ZEL_BOOL bNoConstSelectors = ZEL_TRUE;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (Selector(psSrc0, uChan) >= 4) {
			bNoConstSelectors = ZEL_FALSE;
		}
	}
	ZEL_BOOL bAlways = ZEL_FALSE;
	// Operator 7 discards unconditionally, and so does KPLE on a negated absolute value, since
	// -|x| <= 0 holds for every number.
	if ((eOp == TVOP_KILLP && IsCompOp(psOp, 7)) ||
	    (eOp == TVOP_KPLE && uNegAbs == (TVREG_SOURCE_NEGATE | TVREG_SOURCE_ABS))) {
		bAlways = ZEL_TRUE;
	}
	if (eOp == TVOP_KPLT && bNoConstSelectors) {
		if (psSrc0->eType == TVREG_TYPE_FIXEDCONST && psSrc0->uNum == 1 && uNegAbs == TVREG_SOURCE_NEGATE) {
			bAlways = ZEL_TRUE;
		}
		// An immediate carries its bits in uNum, so 0xBF800000, which is -1.0, is recognised here.
		// An absolute modifier need not be checked: KPLT with absolute alone has already returned,
		// and this test excludes negate.
		if (psSrc0->eType == TVREG_TYPE_IMMEDIATE && (psSrc0->uNum & 0x80000000U) != 0 &&
		    (psSrc0->byMod & TVREG_SOURCE_NEGATE) == 0) {
			bAlways = ZEL_TRUE;
		}
	}
	// One predicate register serves all channels, because each test is used by its own split
	// before the next test writes it again.
	ARG sPred = MakeNewPredicateArg(psState);
	if (bAlways) {
		ARG sFalse;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sFalse);
		// A constant false predicate still goes through the normal split, so instructions after
		// the discard have a block to be converted into.
		EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOVPRED, &sPred, &sFalse);
		SplitBlockAfterDiscard(psState, psInputConv, &sPred);
		return;
	}
	ZEL_BOOL bRunTime = (eOp == TVOP_KILLP && psOp->eType != TVREG_TYPE_COMPOP) ? ZEL_TRUE : ZEL_FALSE;
	if (bRunTime && psOp->byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "psCompOp->byMod == 0");
	}
	// Literals 7 and 8 have left the function by now, which leaves 1 to 6 as the real comparisons.
	if (eOp == TVOP_KILLP && !bRunTime && (psOp->uNum < 1 || psOp->uNum > 6)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
	}
	// Number of sources whose selectors decide whether two channels perform the same test: both
	// operands and the operator for KILLP, just the tested value otherwise.
	ZEL_UINT32 uSrcCount = eOp == TVOP_KILLP ? 3U : 1U;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ZEL_BOOL bRepeat = ZEL_FALSE;
		// A channel with the same selectors as an earlier one would repeat its test. With
		// selectors 0, 1, 0, 1 on a one-source discard, channels 2 and 3 are skipped and two tests
		// remain; with 0, 0, 0, 0 only one does.
		for (ZEL_UINT32 uEarlier = 0; uEarlier < uChan && !bRepeat; uEarlier++) {
			ZEL_BOOL bSame = ZEL_TRUE;
			for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
				if (Selector(&psInputInst->asSrc[uSrc], uChan) != Selector(&psInputInst->asSrc[uSrc], uEarlier)) {
					bSame = ZEL_FALSE;
				}
			}
			bRepeat = bSame;
		}
		if (bRepeat) {
			continue;
		}
		if (bRunTime) {
			EmitRunTimeKill(psState, psInputConv, psInputInst, uChan, &sPred);
		} else {
			INST *psTest = NewInst(psState, IFCOMP, 1, ZEL_FALSE);
			SetDestFromArg(psState, psTest, 0, &sPred);
			SourceToArg(psState, psInputConv->psBlock, psSrc0, uChan, psTest, 0);
			if (eOp == TVOP_KILLP) {
				SourceToArg(psState, psInputConv->psBlock, &psInputInst->asSrc[1], uChan, psTest, 1);
				SetInstTestType(psState, psTest, GetTestTypeForInputCompOp(psState, psOp->uNum));
			} else {
				SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 0);
				// The test is the opposite of the discard condition: KPLT discards below zero and
				// so keeps x >= 0, while KPLE keeps x > 0. A value of exactly 0 survives KPLT and
				// is discarded by KPLE.
				SetInstTestType(psState, psTest, eOp == TVOP_KPLT ? TEST_TYPE_GTE : TEST_TYPE_GT);
			}
			AppendInst(psState, psInputConv->psBlock, psTest);
		}
		// Each tested channel gets its own split, so one failing channel is enough to discard the
		// pixel. The next channel's test goes into the block created here, which is why the loop
		// reads psInputConv->psBlock each time.
		SplitBlockAfterDiscard(psState, psInputConv, &sPred);
	}
}

/*
 * Moves, LOGP, fixed point, the address register.
 */

static ZEL_BOOL IsHalfFormat(ZEL_UINT32 eFormat)
{
	return IsLowPrecisionFormat(eFormat);
}

static void ConvertFloatMove(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Moves between formats treated as equal go to the float ALU table; the rest are unpacked to
	// float channel by channel.
	ZEL_UINT32 eDestFormat = psInputInst->sDest.eFormat;
	ZEL_UINT32 eSrcFormat = psInputInst->asSrc[0].eFormat;
	// Without TV_OPENCL, a half format paired with another format counts as F32. F16 to F32 then
	// compares equal and goes to the table, while I32 to F16 compares as I32 against F32 and is
	// unpacked. With TV_OPENCL the formats stay distinct, so F16 to F32 uses the F16F16 unpack.
	if ((psState->uCompilerFlags & TV_OPENCL) == 0) {
		if (IsHalfFormat(eSrcFormat)) {
			if (IsHalfFormat(eDestFormat)) {
				ConvertFloatALU(psState, psInputConv, psInputInst);
				return;
			}
			eSrcFormat = TV_REGFORMAT_F32;
		} else if (IsHalfFormat(eDestFormat)) {
			eDestFormat = TV_REGFORMAT_F32;
		}
	}
	if (eSrcFormat == eDestFormat) {
		ConvertFloatALU(psState, psInputConv, psInputInst);
		return;
	}
	ZEL_UINT32 eUnpackFormat;
	switch (eSrcFormat) {
	case TV_REGFORMAT_I32:
		eUnpackFormat = TV_PCK_FORMAT_S32;
		break;
	case TV_REGFORMAT_U32:
		eUnpackFormat = TV_PCK_FORMAT_U32;
		break;
	case TV_REGFORMAT_I16:
		eUnpackFormat = TV_PCK_FORMAT_S1616;
		break;
	case TV_REGFORMAT_U16:
		eUnpackFormat = TV_PCK_FORMAT_U1616;
		break;
	case TV_REGFORMAT_I8_UN:
		eUnpackFormat = TV_PCK_FORMAT_S8888;
		break;
	case TV_REGFORMAT_U8_UN:
		eUnpackFormat = TV_PCK_FORMAT_U8888;
		break;
	case TV_REGFORMAT_F16:
		eUnpackFormat = TV_PCK_FORMAT_F16F16;
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported source format for a float move.");
	}
	const INPUT_REGISTER *psSrc = &psInputInst->asSrc[0];
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	// The loop below carries out only a negate before unpacking, so an absolute modifier is
	// refused rather than dropped silently.
	if (psSrc->byMod & TVREG_SOURCE_ABS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "!sSrcMod.bAbsolute");
	}
	// With source and destination in one register, the unpacked channels wait in temporaries,
	// since a later channel may select a component that an earlier one would have overwritten.
	ZEL_BOOL bSameReg = (psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum) ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psDest->u.byMask, uChan)) {
			continue;
		}
		ARG sValue;
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, &sValue, ZEL_TRUE, &sMod, ZEL_FALSE);
		if (sMod.bNegate) {
			// The negation is done on the integer in its source format, before the conversion to
			// float, and sValue is replaced by the negated value.
			EmitIntNegateMove(psState, psBlock, &sValue, psSrc->eFormat, &sValue);
		}
		ARG sDest;
		if (bSameReg) {
			asTemps[uChan] = MakeNewTempArg(psState);
			sDest = asTemps[uChan];
		} else {
			ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
		}
		INST *psUnpack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sDest, &sValue);
		UNPCK_PARAMS *psParams = psUnpack->u.psUnpck;
		psParams->eSrcFormat = eUnpackFormat;
		psParams->uParam0 = 0;
		psParams->uParam1 = 0;
		// Only 32-bit integer sources make TVOP_MOV and TVOP_MOV_RTE differ here. Those can hold
		// values a float can't represent exactly, such as 16777217, whereas 8-bit and 16-bit
		// integers always fit.
		psParams->uParam2 = (psInputInst->eOpCode == TVOP_MOV &&
		                     (eSrcFormat == TV_REGFORMAT_I32 || eSrcFormat == TV_REGFORMAT_U32))
		                        ? 1U
		                        : 0U;
		SetInstPredicateFromInput(psState, psUnpack, psInputInst->uPredicate, uChan);
		// Applied to whichever argument the unpack wrote, so the values in temporaries are already
		// modified when MoveToDestChannel copies them.
		ApplyDestModifiers(psState, psBlock, &sDest, psDest, psUnpack, uChan);
	}
	if (bSameReg) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if (ChanWritten(psDest->u.byMask, uChan)) {
				MoveToDestChannel(psState, psInputConv, psInputInst, psDest, uChan, &asTemps[uChan]);
			}
		}
	}
}

// The second source is a raw immediate, so callers pass shift counts, masks and bit patterns
// directly.
static INST *Emit2(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0,
                   ZEL_UINT32 uImm)
{
	ARG sImm;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uImm, &sImm);
	return EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, psDest, psSrc0, &sImm);
}

static void ConvertLogP(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Takes source channel 3 apart. For -10.0 the absolute value has bits 0x41200000: channel 0
	// gets the exponent 3.0, channel 1 the mantissa 1.25, channel 2 the logarithm of 10.0 and
	// channel 3 the constant 1.0.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_UINT32 uMask = psDest->u.byMask;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	ARG sValue;
	SRC_MOD sMod;
	ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 3, &sValue, ZEL_TRUE, &sMod, ZEL_TRUE);
	// Every channel reads |w|; the results go to temporaries so that a
	// destination that is also the source is read before it is written.
	ARG asResult[4];
	INST *apsLast[4] = {nullptr, nullptr, nullptr, nullptr};
	ARG sAbs;
	// Channels 0 and 1 work on the bits of the value and need the sign bit really cleared in a
	// register. The logarithm can use an absolute modifier instead and doesn't need this move.
	if ((uMask & 3U) != 0) {
		sAbs = MakeNewTempArg(psState);
		INST *psAbs = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sAbs, &sValue);
		SetFloorModifier(psState, psAbs, 0, ZEL_FALSE);
		// The source's own negate in sMod is not carried over, because |-w| equals |w|.
		SetAbsoluteModifier(psState, psAbs, 0, ZEL_TRUE);
		SetInstFlag(psAbs, INST_LOW_PRECISION, bLowP);
	}
	if (ChanWritten(uMask, 0)) {
		ARG sExp = MakeNewTempArg(psState);
		// With the sign bit clear, shifting by 23 leaves only the biased exponent: 0x41200000
		// gives 130.
		Emit2(psState, psBlock, ISHR, &sExp, &sAbs, 23);
		ARG sUnbiased = MakeNewTempArg(psState);
		INST *psSub = Emit2(psState, psBlock, IIADD16, &sUnbiased, &sExp, 127);
		// The negate turns the addition into 130 - 127 = 3. Smaller inputs go below zero, 0.5
		// giving 126 - 127 = -1, so the unpack that follows has to read a signed 16-bit value.
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
		asResult[0] = MakeNewTempArg(psState);
		apsLast[0] = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &asResult[0], &sUnbiased);
		apsLast[0]->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_S1616;
	}
	if (ChanWritten(uMask, 1)) {
		ARG sMant = MakeNewTempArg(psState);
		Emit2(psState, psBlock, IAND, &sMant, &sAbs, 0x7FFFFFU);
		asResult[1] = MakeNewTempArg(psState);
		// Joining the 23 mantissa bits with the bits of 1.0 puts the result in the range from 1 up
		// to but excluding 2: 0x200000 | 0x3F800000 = 0x3FA00000, which is 1.25. An input of zero
		// gives 1.0.
		apsLast[1] = Emit2(psState, psBlock, IOR, &asResult[1], &sMant, ZOR_FLOAT_ONE);
	}
	if (ChanWritten(uMask, 2)) {
		asResult[2] = MakeNewTempArg(psState);
		apsLast[2] = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFLOG, &asResult[2], &sValue);
		SetAbsoluteModifier(psState, apsLast[2], 0, ZEL_TRUE);
		SetInstFlag(apsLast[2], INST_LOW_PRECISION, bLowP);
	}
	if (ChanWritten(uMask, 3)) {
		ARG sOne;
		InitHwConstOrImmediateArg(psState, ZOR_FLOAT_ONE, &sOne);
		asResult[3] = MakeNewTempArg(psState);
		apsLast[3] = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asResult[3], &sOne);
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (ChanWritten(uMask, uChan)) {
			MoveWithDestModifiers(psState, psInputConv, psInputInst, psDest, uChan, &asResult[uChan]);
		}
	}
}

static void ConvertUnpackFixedPoint(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Splits a 32-bit value into halves, converts each to float and adds them. The sums wait in
	// temporaries until all source channels have been read.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psDest->u.byMask, uChan)) {
			continue;
		}
		ARG sValue;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue, ZEL_FALSE, nullptr,
		                          ZEL_FALSE);
		ARG sLow = MakeNewTempArg(psState);
		INST *psLow = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sLow, &sValue);
		// The low half is unsigned and the high half signed, so the sign comes from the high half
		// alone. A high half of 0xFFFE contributes -2, and the low half, which is never negative,
		// adds upwards from there.
		psLow->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_U1616;
		psLow->u.psUnpck->uParam0 = 0;
		psLow->u.psUnpck->uParam1 = 1;
		SetInstPredicateFromInput(psState, psLow, psInputInst->uPredicate, uChan);
		ARG sHigh = MakeNewTempArg(psState);
		INST *psHigh = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sHigh, &sValue);
		psHigh->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_S1616;
		psHigh->u.psUnpck->uParam0 = 1;
		psHigh->u.psUnpck->uParam1 = 0;
		SetInstPredicateFromInput(psState, psHigh, psInputInst->uPredicate, uChan);
		asTemps[uChan] = MakeNewTempArg(psState);
		INST *psAdd = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &asTemps[uChan], &sLow, &sHigh);
		SetInstPredicateFromInput(psState, psAdd, psInputInst->uPredicate, uChan);
		// The modifiers apply to the finished sum; applying them to a half would change the
		// result.
		ApplyDestModifiers(psState, psBlock, &asTemps[uChan], psDest, psAdd, uChan);
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (ChanWritten(psDest->u.byMask, uChan)) {
			MoveToDestChannel(psState, psInputConv, psInputInst, psDest, uChan, &asTemps[uChan]);
		}
	}
}

static void ConvertMoveToAddressRne(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Converts float channels to signed 32-bit integers with a pack instruction. Modifiers are
	// first worked into a temporary by EmitModifiedFloatMove, so the pack reads a plain value.
	CODEBLOCK *psBlock = psInputConv->psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psInputInst->sDest.u.byMask, uChan)) {
			continue;
		}
		ARG sValue;
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue, ZEL_TRUE, &sMod,
		                          ZEL_TRUE);
		ARG sMoved;
		if (EmitModifiedFloatMove(psState, psBlock, &sMoved, &sValue, &sMod, ZEL_FALSE)) {
			sValue = sMoved;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		INST *psPack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IPCK, &sDest, &sValue);
		psPack->u.psPckTo->uParam0 = TV_PCK_FORMAT_S32;
		psPack->u.psPckTo->uChanCount = 1;
		psPack->u.psPckTo->uParam2 = 0;
		psPack->u.psPckTo->uParam3 = 0;
		SetInstPredicateFromInput(psState, psPack, psInputInst->uPredicate, uChan);
	}
}

/*
 * Constant-buffer moves and centroid evaluation.
 */

void ConvertMoveFromConstBuffer(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Reads a constant from a buffer chosen at run time. asSrc[0] gives the constant and a base
	// buffer number in uArrayTag, and channel 0 of asSrc[1] gives the index added to that base.
	const INPUT_REGISTER *psConst = &psInputInst->asSrc[0];
	if (psConst->eType != TVREG_TYPE_CONST) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[0].eType == TVREG_TYPE_CONST");
	}
	// Checked before the range lookup, which takes the buffer number as its key.
	if (psConst->uArrayTag >= TV_CONSTBUFFERID_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uConstBuffNum < TV_CONSTBUFFERID_COUNT");
	}
	TALVERN_CONST_RANGE sRange;
	if (!GetIndexedConstStaticPart(psState, psConst->uArrayTag, &sRange)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The constant buffer cannot be indexed at run time.");
	}
	ZEL_UINT32 uStatic = sRange.uStart;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sBuffer;
	ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sBuffer, ZEL_FALSE, nullptr, ZEL_FALSE);
	// The run-time index must count from the start of the buffer range, not from the buffer named
	// by the instruction. With uArrayTag 5 and a range starting at 3, 2 is added to the index;
	// when both are equal no instruction is needed.
	if (psConst->uArrayTag != uStatic) {
		ARG sDelta;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, psConst->uArrayTag - uStatic, &sDelta);
		ARG sSum = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sSum, &sBuffer, &sDelta);
		sBuffer = sSum;
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psInputInst->sDest.u.byMask, uChan)) {
			continue;
		}
		ZEL_UINT32 uSel = Selector(psConst, uChan);
		// Selectors past W don't name a component of the constant, so there would be nothing to
		// load from the buffer.
		if (uSel > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "MOVCB reads components of a constant.");
		}
		ARG sValue;
		// uStatic and sBuffer belong together: the first is the start of the range, the second the
		// index rebased to it. Passing uArrayTag here instead would count the offset twice.
		ConvertConstantChannel(psState, psBlock, psConst, uSel, &sBuffer, &sValue, uStatic);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sValue);
		SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
	}
}

static void ConvertEvalCentroid(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Rejects other shader types up front, because the code below builds pixel input iterations.
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Varyings are evaluated in pixel shaders only.");
	}
	const INPUT_REGISTER *psVarying = &psInputInst->asSrc[0];
	switch (psVarying->eType) {
	case TVREG_TYPE_VARYING:
	case TVREG_TYPE_VARYING1:
	case TVREG_TYPE_POINTSPRITE:
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "EVALVARYING reads a varying.");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (!ChanWritten(psInputInst->sDest.u.byMask, uChan)) {
			continue;
		}
		ZEL_UINT32 uSel = Selector(psVarying, uChan);
		if (uSel > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "EVALVARYING reads a varying.");
		}
		// The parameters are built anew for each channel, since they depend on the component that
		// the selector picks.
		PIXEL_INPUT_ITER_PARAMS sParams;
		GetPixelInputIterParams(psState, psVarying->eType, psVarying, uSel, &sParams);
		// Has to follow GetPixelInputIterParams, which fills in the structure, so that the sample
		// mode wanted here is the one EmitPixelInputRead sees.
		sParams.eSampleMode = 2;
		ARG sValue;
		EmitPixelInputRead(psState, psBlock, &sParams, &sValue);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sValue);
	}
}

/*
 * The dispatcher.
 */

void ConvertFloatInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Tries the bit operations first, then the opcodes with a converter of their own, then the
	// texture load range and finally the float ALU table. An opcode that none of them accepts is
	// reported as an error.
	ZEL_INT32 eOp = psInputInst->eOpCode;
	if (IsInputBitOp(eOp)) {
		ConvertBitOp(psState, psInputConv, psInputInst);
		return;
	}
	switch (eOp) {
	case TVOP_DOT2ADD:
	case TVOP_DOT3:
	case TVOP_DOT4:
		ConvertDotProduct(psState, psInputConv, psInputInst);
		return;
	case TVOP_DOTU8:
		ConvertIntegerInstruction(psState, psInputConv, psInputInst);
		return;
	case TVOP_CMP:
	case TVOP_MOVCBIT:
		ConvertSelect(psState, psInputConv, psInputInst);
		return;
	case TVOP_FRC:
		ConvertFraction(psState, psInputConv, psInputInst);
		return;
	case TVOP_NRM:
		ConvertNormalise(psState, psInputConv, psInputInst);
		return;
	case TVOP_SINCOS:
	case TVOP_SINCOS2:
		ConvertSinCos(psState, psInputConv, psInputInst);
		return;
	case TVOP_KPLT:
	case TVOP_KPLE:
	case TVOP_KILLP:
	case TVOP_KPNZBIT:
		ConvertDiscard(psState, psInputConv, psInputInst);
		return;
	case TVOP_SETP:
		ConvertSetPredicate(psState, psInputConv, psInputInst);
		return;
	case TVOP_BROADCAST:
	case TVOP_BROADCAST_SAFE:
		ConvertBroadcast(psState, psInputConv, psInputInst);
		return;
	case TVOP_NOP:
		return;
	// Moves don't go straight to the float ALU table: ConvertFloatMove compares the formats first
	// and passes on only those that need no unpacking.
	case TVOP_MOV:
	case TVOP_MOV_RTE:
		ConvertFloatMove(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVA_RNE:
		ConvertMoveToAddressRne(psState, psInputConv, psInputInst);
		return;
	case TVOP_LOGP:
		ConvertLogP(psState, psInputConv, psInputInst);
		return;
	case TVOP_UNPACKF32FXD:
		ConvertUnpackFixedPoint(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVVI:
		ConvertMovVI(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETVIBASE:
		ConvertGetVIBase(psState, psInputConv, psInputInst);
		return;
	case TVOP_LOADVI:
		ConvertLoadVI(psState, psInputConv, psInputInst);
		return;
	case TVOP_SAVEMASK:
		ConvertSaveMask(psState, psInputConv, psInputInst);
		return;
	case TVOP_ATANHP:
		ConvertAtanHP(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICP:
	case TVOP_GETOCP:
		ConvertGetCP(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICPBASE:
	case TVOP_GETOCPBASE:
		ConvertGetCPBase(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICP2:
	case TVOP_GETOCP2:
		ConvertGetCP2(psState, psInputConv, psInputInst);
		return;
	case TVOP_SETOCP:
	case TVOP_SETOCP2:
		ConvertSetOutputControlPoint(psState, psInputConv, psInputInst);
		return;
	case TVOP_SHR64:
	case TVOP_SHL64:
	case TVOP_ASR64:
		ConvertShift64(psState, psInputConv, psInputInst);
		return;
	case TVOP_FTB64:
		ConvertFindTopBit64(psState, psInputConv, psInputInst);
		return;
	case TVOP_ROL64:
		ConvertRotate64(psState, psInputConv, psInputInst);
		return;
	case TVOP_PIXEL_BLEND:
		ConvertPixelBlend(psState, psInputConv, psInputInst);
		return;
	case TVOP_TEXDIM:
	case TVOP_IMAGEDIM:
		ConvertTextureDimensions(psState, psInputConv, psInputInst);
		return;
	case TVOP_IMAGELEVELS:
	case TVOP_IMAGESAMPLES:
		ConvertImageSamples(psState, psInputConv, psInputInst);
		return;
	case TVOP_EVALVARYING_SAMPLE:
	case TVOP_EVALVARYING_SNAPPED:
	case TVOP_EVALVARYING_ATOFFSET:
		ConvertEvalVarying(psState, psInputConv, psInputInst);
		return;
	case TVOP_EVALVARYING_CENTROID:
		ConvertEvalCentroid(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVCB:
		ConvertMoveFromConstBuffer(psState, psInputConv, psInputInst);
		return;
	default:
		break;
	}
	// A range test, so it relies on the load opcodes being numbered consecutively from TVOP_LD to
	// TVOP_LD2DMS. An opcode inserted between them would be treated as a texture load unless the
	// switch above handles it.
	if (eOp >= TVOP_LD && eOp <= TVOP_LD2DMS) {
		ConvertTextureLoad(psState, psInputConv, psInputInst);
		return;
	}
	// Asked before converting, so that an opcode without a row ends in the error below instead of
	// reaching ConvertFloatALU.
	if (IsFloatALUOpcode(eOp)) {
		ConvertFloatALU(psState, psInputConv, psInputInst);
		return;
	}
	ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Opcode not supported with a float destination.");
}
