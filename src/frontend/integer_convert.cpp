/*
 * Turns input instructions with integer results into IR instructions, one channel at a time.
 * ConvertIntegerInstruction takes a whole instruction, sends the special groups to their own
 * converters and leaves the rest to ConvertIntegerALU. That function settles the format, finds
 * repeated and overlapping channels, lowers each channel through LowerIntegerMove or
 * LowerIntegerChannel, and finally copies out what was held in temporaries. An INT_ALU carries the
 * sources and modifiers, reloaded for each channel, and an INT_ALU_CHAN carries that channel's
 * destinations and predicate. The width, bit-field and compare emitters can also be called on
 * their own, and LowerUnpack16Inst expands 16-bit unpacks already present in the IR.
 */
#include "frontend/integer_convert.h"

#include "frontend/bit_ops.h"
#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/float_alu.h"
#include "ir/int64_sequences.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "base/state_flags.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

// The mode sits in bits 28 to 30 of the predicate word, so 0x10000000 gives 1; bit 31 is masked
// away. ConvertIntegerALU uses it to decide whether channels may share one result.
#define ZOR_INPUT_PRED_MODE(uPredicate) (((uPredicate) >> 28) & 7U)

// Returns false for a format that is not an integer one and then leaves both outputs untouched, so
// a caller must test the result before it reads the width or the sign.
ZEL_BOOL GetIntFormatInfo(ZEL_UINT32 eFormat, ZEL_UINT32 *puWidth, ZEL_BOOL *pbSigned)
{
	switch (eFormat) {
	case TV_REGFORMAT_I32:
		*puWidth = 32;
		*pbSigned = ZEL_TRUE;
		return ZEL_TRUE;
	case TV_REGFORMAT_U32:
		*puWidth = 32;
		*pbSigned = ZEL_FALSE;
		return ZEL_TRUE;
	case TV_REGFORMAT_I16:
		*puWidth = 16;
		*pbSigned = ZEL_TRUE;
		return ZEL_TRUE;
	case TV_REGFORMAT_U16:
		*puWidth = 16;
		*pbSigned = ZEL_FALSE;
		return ZEL_TRUE;
	case TV_REGFORMAT_I8_UN:
		*puWidth = 8;
		*pbSigned = ZEL_TRUE;
		return ZEL_TRUE;
	// Both unsigned 8-bit formats give the same width and sign here. Emitters that can't take
	// TV_REGFORMAT_U8 have to test for it separately, as EmitIntModifierMove and ConvertIntegerALU
	// do.
	case TV_REGFORMAT_U8_UN:
	case TV_REGFORMAT_U8:
		*puWidth = 8;
		*pbSigned = ZEL_FALSE;
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Turns the false result of GetIntFormatInfo into a user error, so the code after a call may rely
// on the width and the sign being set.
static void RequireIntFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 *puWidth, ZEL_BOOL *pbSigned)
{
	if (!GetIntFormatInfo(eFormat, puWidth, pbSigned)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported integer format.");
	}
}

// The low uWidth bits set; all 32 for a width of 32.
static ZEL_UINT32 LowMask(ZEL_UINT32 uWidth)
{
	// Shifting a 32-bit value by 32 is undefined in C++, hence the test before the shift. A width
	// of 8 gives 0xFF, and a width of 0 gives 0.
	return uWidth >= 32 ? 0xFFFFFFFFU : (1U << uWidth) - 1U;
}

static void Immediate(ZOR_STATE *psState, ZEL_UINT32 uValue, ARG *psArg)
{
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, psArg);
}

/*
 * Modifier moves and ALU emitters.
 */

static void EmitIntModifierMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 eFormat,
                                ARG *psResult, ZEL_BOOL bAbsolute)
{
	ZEL_UINT32 uWidth;
	ZEL_BOOL bSigned;
	// TV_REGFORMAT_U8 passes GetIntFormatInfo but is refused here, so a source of that format can
	// be converted only when it has no modifier left to apply.
	if (!GetIntFormatInfo(eFormat, &uWidth, &bSigned) || eFormat == TV_REGFORMAT_U8) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "Integer source modifier on an unsupported format.");
	}
	// The result goes to a fresh temporary and *psResult is written last, so callers may pass the
	// same argument as source and result. ConvertIntSourceChannel and ApplyModMoves do so.
	ARG sTemp = MakeNewTempArg(psState);
	INST *psInst;
	// A 32-bit value takes its modifier on a plain move. The narrow widths use an add of 0
	// instead, with the modifier on source 0, so that the negation or absolute value is taken at
	// 16 or 8 bits.
	if (uWidth == 32) {
		psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, bSigned ? IIMOV32 : IUMOV32, &sTemp, psArg);
	} else {
		// The absolute value of a narrow value is always taken as signed.
		ZEL_BOOL bSignedOp = (bSigned || bAbsolute) ? ZEL_TRUE : ZEL_FALSE;
		IOPCODE eOp = uWidth == 16 ? (bSignedOp ? IIADD16 : IUADD16) : (bSignedOp ? IIADD8 : IUADD8);
		ARG sZero;
		Immediate(psState, 0, &sZero);
		psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, eOp, &sTemp, psArg, &sZero);
	}
	if (bAbsolute) {
		SetAbsoluteModifier(psState, psInst, 0, ZEL_TRUE);
	} else {
		SetNegateModifier(psState, psInst, 0, ZEL_TRUE);
	}
	*psResult = sTemp;
}

void EmitIntNegateMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 eFormat, ARG *psResult)
{
	EmitIntModifierMove(psState, psBlock, psArg, eFormat, psResult, ZEL_FALSE);
}

void EmitIntAbsMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 eFormat, ARG *psResult)
{
	EmitIntModifierMove(psState, psBlock, psArg, eFormat, psResult, ZEL_TRUE);
}

// Sets the source first and then marks the modifiers on that same slot. Unlike EmitIntModifierMove
// it emits no instruction of its own: the modifier becomes part of psInst.
void SetSrcWithModifiers(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const ARG *psArg, ZEL_BOOL bNegate,
                         ZEL_BOOL bAbsolute)
{
	SetSrcFromArg(psState, psInst, uArg, psArg);
	if (bNegate) {
		SetNegateModifier(psState, psInst, uArg, ZEL_TRUE);
	}
	if (bAbsolute) {
		SetAbsoluteModifier(psState, psInst, uArg, ZEL_TRUE);
	}
}

// Sources an ALU kind reads.
static ZEL_UINT32 AluKindSourceCount(ZOR_STATE *psState, ZEL_INT32 eKind)
{
	switch (eKind) {
	case TVOP_MOV:
		return 1;
	case TVOP_ADD:
	case TVOP_ADD2:
	case TVOP_MUL:
	case TVOP_MUL2:
		return 2;
	case TVOP_MAD:
	case TVOP_MAD2:
		return 3;
	default:
		ZOR_UNREACHABLE();
	}
}

// Emits one 32-bit instruction. psDest may be null or a dummy, which marks destination 0 unused; a
// non-null psDest2 adds a second destination, which LowerMul64Hi uses for the high word of a
// product and LowerAdd64Hi for a carry. A null asMod means that no source has a modifier.
INST *EmitInt32ALU(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_INT32 eKind, const ARG *psDest, ZEL_UINT32 uPredNum,
                   ZEL_BOOL bPredNeg, const ARG *psDest2, const ARG *asSrc, const SRC_MOD *asMod, ZEL_BOOL bSigned,
                   ZEL_BOOL bSaturate, const INST *psSrcPosInst)
{
	IOPCODE eOpcode;
	switch (eKind) {
	case TVOP_ADD:
	case TVOP_ADD2:
		eOpcode = bSigned ? IIADD32 : IUADD32;
		break;
	case TVOP_MUL:
	case TVOP_MUL2:
		eOpcode = bSigned ? IIMUL32 : IUMUL32;
		break;
	case TVOP_MAD:
	case TVOP_MAD2:
		eOpcode = bSigned ? IIMAD32 : IUMAD32;
		break;
	case TVOP_MOV:
		eOpcode = bSigned ? IIMOV32 : IUMOV32;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	// The destination count is fixed before the destinations are set, since slot 1 exists only
	// when psDest2 was given.
	SetOpcodeAndDestCount(psState, psInst, eOpcode, psDest2 != nullptr ? 2U : 1U);
	if (psDest != nullptr && psDest->uType != ZOR_REGTYPE_DUMMY) {
		SetDestFromArg(psState, psInst, 0, psDest);
	} else {
		SetDestUnused(psState, psInst, 0);
	}
	if (psDest2 != nullptr) {
		SetDestFromArg(psState, psInst, 1, psDest2);
	}
	ZEL_UINT32 uSrcCount = AluKindSourceCount(psState, eKind);
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		SetSrcWithModifiers(psState, psInst, uSrc, &asSrc[uSrc], asMod != nullptr && asMod[uSrc].bNegate,
		                    asMod != nullptr && asMod[uSrc].bAbsolute);
	}
	if (bSaturate) {
		SetDestModFlag(psState, psInst);
	}
	SetOptionalPredicate(psState, psInst, uPredNum, bPredNeg);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

// Emits one 16-bit or 8-bit instruction with a single destination. Callers must have ruled out
// 32-bit formats and TV_REGFORMAT_U8 already, because both are treated here as unreachable rather
// than as a user error.
INST *EmitInt16Or8ALU(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_INT32 eKind, const ARG *psDest, ZEL_UINT32 uPredNum,
                      ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod, ZEL_UINT32 eFormat,
                      ZEL_BOOL bSignedOverride, ZEL_BOOL bSaturate)
{
	ZEL_UINT32 uWidth;
	ZEL_BOOL bSigned;
	if (!GetIntFormatInfo(eFormat, &uWidth, &bSigned) || uWidth == 32 || eFormat == TV_REGFORMAT_U8) {
		ZOR_UNREACHABLE();
	}
	// The override can only make an unsigned format signed; it can't turn a signed format into an
	// unsigned one.
	bSigned = (bSigned || bSignedOverride) ? ZEL_TRUE : ZEL_FALSE;
	// Columns: add, multiply, multiply-add; the move is an add of 0.
	static const IOPCODE aeOps16[2][3] = {{IUADD16, IUMUL16, IUMAD16}, {IIADD16, IIMUL16, IIMAD16}};
	// The first index is the signedness, with 0 for unsigned, so a signed 8-bit multiply-add is
	// aeOps8[1][2], which is IIMAD8.
	static const IOPCODE aeOps8[2][3] = {{IUADD8, IUMUL8, IUMAD8}, {IIADD8, IIMUL8, IIMAD8}};
	ZEL_UINT32 uColumn;
	switch (eKind) {
	case TVOP_ADD:
	case TVOP_ADD2:
	case TVOP_MOV:
		uColumn = 0;
		break;
	case TVOP_MUL:
	case TVOP_MUL2:
		uColumn = 1;
		break;
	case TVOP_MAD:
	case TVOP_MAD2:
		uColumn = 2;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	IOPCODE eOpcode = uWidth == 16 ? aeOps16[bSigned ? 1 : 0][uColumn] : aeOps8[bSigned ? 1 : 0][uColumn];
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, 1);
	if (psDest != nullptr && psDest->uType != ZOR_REGTYPE_DUMMY) {
		SetDestFromArg(psState, psInst, 0, psDest);
	} else {
		SetDestUnused(psState, psInst, 0);
	}
	ZEL_UINT32 uSrcCount = AluKindSourceCount(psState, eKind);
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		SetSrcWithModifiers(psState, psInst, uSrc, &asSrc[uSrc], asMod != nullptr && asMod[uSrc].bNegate,
		                    asMod != nullptr && asMod[uSrc].bAbsolute);
	}
	// AluKindSourceCount gives 1 for a move, so the loop above filled source 0 alone. The add
	// opcode that stands in for the move still needs its second operand, and the 0 leaves the
	// value unchanged.
	if (eKind == TVOP_MOV) {
		SetSrcImmediateValue(psState, psInst, 1, 0);
	}
	if (bSaturate) {
		SetDestModFlag(psState, psInst);
	}
	SetOptionalPredicate(psState, psInst, uPredNum, bPredNeg);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

// Returns a plain value with its modifiers already applied in instructions appended to psBlock, so
// the caller has no modifier left to pass on. The absolute value comes before the negation: with
// both set, 5 becomes -5 and -5 stays -5.
void ConvertIntSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                             ARG *psResult, ZEL_UINT32 eFormat)
{
	SRC_MOD sMod;
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, psResult, ZEL_TRUE, &sMod, ZEL_FALSE);
	if (sMod.bAbsolute) {
		EmitIntAbsMove(psState, psBlock, psResult, eFormat, psResult);
	}
	if (sMod.bNegate) {
		EmitIntNegateMove(psState, psBlock, psResult, eFormat, psResult);
	}
}

/*
 * Bit fields and widths.
 */

void EmitBitFieldExtract(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_BOOL bSigned, ZEL_UINT32 uWidth,
                         const ARG *psSrc, ZEL_UINT32 uByteOffset, const ARG *psDest)
{
	// The field must lie wholly inside one 32-bit word: 16 bits at byte offset 2 just fit, 16 bits
	// at offset 3 do not. The limits also keep the shift amounts below from wrapping under zero.
	ZOR_ASSERT(uWidth >= 1 && uWidth <= 32 && uWidth + 8U * uByteOffset <= 32);
	ARG sAmount;
	ARG sTemp;
	INST *apsNew[2] = {nullptr, nullptr};
	// A signed field is pushed to the top of the word and brought back with an arithmetic shift,
	// which copies its sign bit downwards. For 8 bits at byte offset 1 the shifts are 16 left and
	// 24 right, so 0x0000F000 becomes 0xF0000000 and then 0xFFFFFFF0.
	if (bSigned) {
		sTemp = MakeNewTempArg(psState);
		Immediate(psState, 32U - uWidth - 8U * uByteOffset, &sAmount);
		apsNew[0] = EmitInst2Src(psState, psBlock, nullptr, psBefore, ISHL, &sTemp, psSrc, &sAmount);
		Immediate(psState, 32U - uWidth, &sAmount);
		apsNew[1] = EmitInst2Src(psState, psBlock, nullptr, psBefore, IASR, psDest, &sTemp, &sAmount);
	} else {
		// An unsigned field at offset 0 needs only the mask, so no shift is emitted and slot 0 of
		// apsNew stays null. For 8 bits at byte offset 1 the word is shifted right by 8 and masked
		// with 0xFF.
		sTemp = *psSrc;
		if (uByteOffset != 0) {
			sTemp = MakeNewTempArg(psState);
			Immediate(psState, 8U * uByteOffset, &sAmount);
			apsNew[0] = EmitInst2Src(psState, psBlock, nullptr, psBefore, ISHR, &sTemp, psSrc, &sAmount);
		}
		Immediate(psState, LowMask(uWidth), &sAmount);
		apsNew[1] = EmitInst2Src(psState, psBlock, nullptr, psBefore, IAND, psDest, &sTemp, &sAmount);
	}
	// When the new instructions go in front of an existing one they take over its predicate, so
	// the field is written under the same condition as the instruction it prepares or replaces.
	// LowerUnpack16Inst depends on this.
	if (psBefore != nullptr) {
		for (INST *psNew : apsNew) {
			if (psNew != nullptr) {
				CopyPredicate(psState, psNew, psBefore);
			}
		}
	}
}

void EmitBitFieldExtractToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bSigned, ZEL_UINT32 uWidth,
                               const ARG *psSrc, ZEL_UINT32 uOffset, ARG *psArgOut)
{
	ARG sResult = MakeNewTempArg(psState);
	EmitBitFieldExtract(psState, psBlock, nullptr, bSigned, uWidth, psSrc, uOffset, &sResult);
	*psArgOut = sResult;
}

static INST *EmitPredicated2(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psDest,
                             const ARG *psSrc0, const ARG *psSrc1, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	INST *psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, psDest, psSrc0, psSrc1);
	SetOptionalPredicate(psState, psInst, uPredNum, bPredNeg);
	return psInst;
}

// Writes psSrc, read as eSrcFormat at uByteOffset, to psDest as eDestFormat. The cases are tried
// in order: equal formats are moved, saturating conversions that could lose a value are clamped,
// wider destinations get an extended field, and what remains keeps its low bits. Each path returns
// the block that was passed in, which LowerIntegerMove relies on when it ignores the result.
CODEBLOCK *EmitIntWidthConversion(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg,
                                  ZEL_UINT32 eDestFormat, const ARG *psDest, ZEL_UINT32 eSrcFormat, const ARG *psSrc,
                                  ZEL_UINT32 uByteOffset, ZEL_BOOL bSaturate)
{
	ZEL_UINT32 uWs;
	ZEL_UINT32 uWd;
	ZEL_BOOL bSrcSigned;
	ZEL_BOOL bDestSigned;
	RequireIntFormat(psState, eSrcFormat, &uWs, &bSrcSigned);
	RequireIntFormat(psState, eDestFormat, &uWd, &bDestSigned);
	// The source field has to fit in one word, so an 8-bit source may have an offset of up to 3, a
	// 16-bit one up to 2 and a 32-bit one only 0.
	ZOR_ASSERT(uWs + 8U * uByteOffset <= 32U);
	ARG sSrc = *psSrc;
	ARG sImm;
	// This condition picks out the paths that don't reach the extraction for wider destinations.
	// Setting the offset to 0 afterwards records that the shift is done, since sSrc now holds the
	// field at bit 0.
	if (uByteOffset != 0 && (eSrcFormat == eDestFormat || (!bSaturate && uWd <= uWs) ||
	                         (bSaturate && (uWd <= uWs || (bSrcSigned && !bDestSigned))))) {
		// The field at the offset is moved down first; an extraction below does it itself.
		ARG sShifted = MakeNewTempArg(psState);
		Immediate(psState, 8U * uByteOffset, &sImm);
		EmitPredicated2(psState, psBlock, ISHR, &sShifted, &sSrc, &sImm, uPredNum, bPredNeg);
		sSrc = sShifted;
		uByteOffset = 0;
	}
	if (eSrcFormat == eDestFormat) {
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, psDest, &sSrc);
		SetOptionalPredicate(psState, psMove, uPredNum, bPredNeg);
		return psBlock;
	}
	// Clamping is needed only when the destination is no wider than the source, or when a negative
	// value could meet an unsigned destination. U8_UN to I32 with saturation skips this, because
	// each 8-bit value fits.
	if (bSaturate && (uWd <= uWs || (bSrcSigned && !bDestSigned))) {
		static const IOPCODE aeMin[2][3] = {{IUMIN8, IUMIN16, IUMIN32}, {IIMIN8, IIMIN16, IIMIN32}};
		static const IOPCODE aeMax[2][3] = {{IUMAX8, IUMAX16, IUMAX32}, {IIMAX8, IIMAX16, IIMAX32}};
		// The compare width follows the source, because the value is still in its source format
		// while it is being clamped.
		ZEL_UINT32 uCol = uWs == 8 ? 0U : uWs == 16 ? 1U : 2U;
		IOPCODE eMin = aeMin[bSrcSigned ? 1 : 0][uCol];
		IOPCODE eMax = aeMax[bSrcSigned ? 1 : 0][uCol];
		if (bDestSigned) {
			ZEL_BOOL bMask = (bSrcSigned && uWd < uWs) ? ZEL_TRUE : ZEL_FALSE;
			ARG sClamped = (bSrcSigned || bMask) ? MakeNewTempArg(psState) : *psDest;
			// The largest signed value of the destination is one bit narrower than its width: 0x7F
			// for 8 bits. An unsigned source needs no lower bound, so 200 from a U16 becomes 127
			// with this one instruction.
			Immediate(psState, LowMask(uWd - 1U), &sImm);
			EmitPredicated2(psState, psBlock, eMin, &sClamped, &sSrc, &sImm, uPredNum, bPredNeg);
			if (bSrcSigned) {
				ARG sLow = bMask ? MakeNewTempArg(psState) : *psDest;
				// Inverting the upper bound gives the lower one in two's complement: ~0x7F is
				// 0xFFFFFF80, which is -128.
				Immediate(psState, ~LowMask(uWd - 1U), &sImm);
				EmitPredicated2(psState, psBlock, eMax, &sLow, &sClamped, &sImm, uPredNum, bPredNeg);
				// A negative result still has its sign bits above the destination's width. The
				// mask clears them, so -128 ends up as 0x80 rather than 0xFFFFFF80.
				if (bMask) {
					Immediate(psState, LowMask(uWd), &sImm);
					EmitPredicated2(psState, psBlock, IAND, psDest, &sLow, &sImm, uPredNum, bPredNeg);
				}
			}
		} else {
			ARG sClamped = bSrcSigned ? MakeNewTempArg(psState) : *psDest;
			// The upper bound matters only when the source can exceed it. A signed source no wider
			// than the destination can't, so it is just moved: I16 to U8 turns 300 into 255 here,
			// while I32 to U32 has nothing to cut.
			if (uWd <= uWs && (!bSrcSigned || uWs > uWd)) {
				Immediate(psState, LowMask(uWd), &sImm);
				EmitPredicated2(psState, psBlock, eMin, &sClamped, &sSrc, &sImm, uPredNum, bPredNeg);
			} else {
				INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sClamped, &sSrc);
				SetOptionalPredicate(psState, psMove, uPredNum, bPredNeg);
			}
			// Negative values are raised to 0 after the upper bound has been applied. For I16 to
			// U8, -5 passes the signed minimum with 255 unchanged and becomes 0 here.
			if (bSrcSigned) {
				Immediate(psState, 0, &sImm);
				EmitPredicated2(psState, psBlock, eMax, psDest, &sClamped, &sImm, uPredNum, bPredNeg);
			}
		}
		return psBlock;
	}
	// Widening can't overflow on this path, so bSaturate makes no difference to it. The extraction
	// handles the byte offset itself and extends by the sign of the source.
	if (uWs < uWd) {
		ARG sField = MakeNewTempArg(psState);
		EmitBitFieldExtract(psState, psBlock, nullptr, bSrcSigned, uWs, &sSrc, uByteOffset, &sField);
		// The extraction extends the sign through all 32 bits, but a 16-bit result is kept with
		// its upper half clear. An 8-bit -1 comes out as 0xFFFFFFFF and is cut to 0x0000FFFF.
		if (bSrcSigned && uWd == 16) {
			ARG sMasked = MakeNewTempArg(psState);
			Immediate(psState, 0xFFFFU, &sImm);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sMasked, &sField, &sImm);
			sField = sMasked;
		}
		// The steps before this one write fresh temporaries and need no predicate. Only this move
		// touches psDest, so it alone carries the condition.
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, psDest, &sField);
		SetOptionalPredicate(psState, psMove, uPredNum, bPredNeg);
		return psBlock;
	}
	// Without saturation a value keeps just its low bits: 0x1FF to an 8-bit format gives 0xFF.
	// Between the two 32-bit formats the mask is all ones and the bits pass unchanged.
	Immediate(psState, LowMask(uWd), &sImm);
	EmitPredicated2(psState, psBlock, IAND, psDest, &sSrc, &sImm, uPredNum, bPredNeg);
	return psBlock;
}

/*
 * Compares into predicates.
 */

static void EmitIntCompareWidth(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uWidth, ZEL_UINT32 uPredDest,
                                ZEL_UINT32 uCompKind, const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2,
                                ZEL_UINT32 uChan, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	// GetTestTypeForInputCompOp is reached only with an operator from 1 to 6; other values are
	// reported as the caller's mistake before an instruction has been emitted.
	if (uCompKind < 1 || uCompKind > 6) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
	}
	ZEL_UINT32 uSrcWidth;
	ZEL_BOOL bSigned;
	RequireIntFormat(psState, psSrc1->eFormat, &uSrcWidth, &bSigned);
	ARG asArg[2];
	ConvertIntSourceChannel(psState, psBlock, psSrc1, uChan, &asArg[0], psSrc1->eFormat);
	ConvertIntSourceChannel(psState, psBlock, psSrc2, uChan, &asArg[1], psSrc2->eFormat);
	IOPCODE eOpcode = uWidth == 32 ? (bSigned ? IICOMP32 : IUCOMP32)
	                  : uWidth == 16 ? (bSigned ? IICOMP16 : IUCOMP16)
	                                 : (bSigned ? IICOMP8 : IUCOMP8);
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredDest, &sPred);
	INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &sPred, &asArg[0], &asArg[1]);
	SetInstTestType(psState, psTest, GetTestTypeForInputCompOp(psState, uCompKind));
	SetOptionalPredicate(psState, psTest, uPredNum, bPredNeg);
}

void ConvertIntCompare32(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	EmitIntCompareWidth(psState, psBlock, 32, uPredDest, uCompKind, psSrc1, psSrc2, uChan, uPredNum, bPredNeg);
}

void ConvertIntCompare16(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	EmitIntCompareWidth(psState, psBlock, 16, uPredDest, uCompKind, psSrc1, psSrc2, uChan, uPredNum, bPredNeg);
}

void ConvertIntCompare8(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                        const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                        ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	EmitIntCompareWidth(psState, psBlock, 8, uPredDest, uCompKind, psSrc1, psSrc2, uChan, uPredNum, bPredNeg);
}

// Indexed by width in falling order: entry 0 compares 32 bits, entry 1 16 bits and entry 2 8 bits.
const PFN_INT_COMPARE_TO_PREDICATE g_apfnConvertIntCompareToPredicate[3] = {ConvertIntCompare32, ConvertIntCompare16,
                                                                           ConvertIntCompare8};

/*
 * The integer ALU.
 */

// What one channel of ConvertIntegerALU writes: the argument of each
// destination (type ZOR_REGTYPE_DUMMY where none) and the predicate.
typedef struct INT_ALU_CHAN_TAG {
	ARG asDest[2];
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bPredNeg;
	// Set when the channel computes into temporaries. Its predicate then stays at
	// ZOR_PREDREG_NONE, because the closing moves of ConvertIntegerALU apply the condition.
	ZEL_BOOL bTemp;
} INT_ALU_CHAN;

// What the lowering of one instruction shares between its channels. Format, width, sign and
// saturation are taken once from the first destination that is written, whereas asSrc and asMod
// are loaded afresh for each channel; the lowering may therefore overwrite them freely.
typedef struct INT_ALU_TAG {
	const INPUT_INST *psInst;
	INPUT_CONV *psConv;
	ZEL_UINT32 eDestFormat;
	ZEL_UINT32 uWidth;
	ZEL_BOOL bSigned;
	ZEL_BOOL bSaturate;
	ZEL_UINT32 uSrcCount;
	// Four entries are the limit that ConvertIntegerALU checks uSrcCount against before it fills
	// them. A 64-bit operand takes two neighbouring entries, low word first, and its modifier is
	// read from the entry of the high word.
	ARG asSrc[4];
	SRC_MOD asMod[4];
} INT_ALU;

static ZEL_BOOL IsDest2Opcode(ZOR_STATE *psState, ZEL_INT32 eOpCode)
{
	return GetInputInstDesc(psState, eOpCode)->uNumDests == 2 ? ZEL_TRUE : ZEL_FALSE;
}

// The source with its absolute value and negation moved into temporaries.
static void ApplyModMoves(ZOR_STATE *psState, CODEBLOCK *psBlock, INT_ALU *psAlu, ZEL_UINT32 uSrc, ZEL_UINT32 eFormat)
{
	SRC_MOD *psMod = &psAlu->asMod[uSrc];
	if (psMod->bAbsolute) {
		EmitIntAbsMove(psState, psBlock, &psAlu->asSrc[uSrc], eFormat, &psAlu->asSrc[uSrc]);
	}
	if (psMod->bNegate) {
		EmitIntNegateMove(psState, psBlock, &psAlu->asSrc[uSrc], eFormat, &psAlu->asSrc[uSrc]);
	}
	// The flags must be cleared once the moves have applied them; otherwise an emitter that is
	// later given asMod would negate the value a second time.
	ClearSourceModifier(psMod);
}

// Looks at the first uCount sources only, so a caller with 64-bit operands has to count words: 2
// for the 32-bit and narrower compares, 4 for the 64-bit ones.
static void RefuseNegate(ZOR_STATE *psState, const INT_ALU *psAlu, ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 uSrc = 0; uSrc < uCount; uSrc++) {
		if (psAlu->asMod[uSrc].bNegate) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "A comparison source can't be negated.");
		}
	}
}

static ARG NewTemp(ZOR_STATE *psState)
{
	return MakeNewTempArg(psState);
}

// The result of channel uChan (or of channel iSrcChan when it is not -1)
// moved from its temporary into the destination, under the channel's predicate.
static void EmitChannelResultMove(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest,
                                  ZEL_UINT32 uPredicate, ZEL_UINT32 uChan, ZEL_INT32 iSrcChan, const ARG *pasTemps)
{
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
	const ARG *psFrom = &pasTemps[iSrcChan == -1 ? uChan : static_cast<ZEL_UINT32>(iSrcChan)];
	INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, psFrom);
	SetInstPredicateFromInput(psState, psMove, uPredicate, uChan);
}

// Forms the upper 64 bits of a 128-bit product from four 32-bit partial products. Signed operands
// are multiplied as magnitudes, and the sign is put back at the end by choosing between the upper
// half and its negated form.
static void LowerMul64Hi(ZOR_STATE *psState, CODEBLOCK *psBlock, INT_ALU *psAlu, INT_ALU_CHAN *psChan)
{
	ZEL_UINT32 uPred = psChan->uPredNum;
	ZEL_BOOL bNeg = psChan->bPredNeg;
	ARG asA[2] = {psAlu->asSrc[0], psAlu->asSrc[1]};
	ARG asB[2] = {psAlu->asSrc[2], psAlu->asSrc[3]};
	ARG sSign;
	if (psAlu->bSigned) {
		// The upper half of |a| x |b|, negated across all 128 bits when the signs differ.
		ARG asAbsA[2];
		ARG asAbsB[2];
		InitEmptyArg(&asAbsA[0]);
		InitEmptyArg(&asAbsA[1]);
		InitEmptyArg(&asAbsB[0]);
		InitEmptyArg(&asAbsB[1]);
		EmitInt64Abs(psState, psBlock, nullptr, asAbsA, ZOR_PREDREG_NONE, ZEL_FALSE, &asA[0], &asA[1],
		             &psAlu->asMod[1]);
		EmitInt64Abs(psState, psBlock, nullptr, asAbsB, ZOR_PREDREG_NONE, ZEL_FALSE, &asB[0], &asB[1],
		             &psAlu->asMod[3]);
		// The sign of the product comes from the operands as modified.
		ARG asModA[2];
		ARG asModB[2];
		InitEmptyArg(&asModA[0]);
		InitEmptyArg(&asModA[1]);
		InitEmptyArg(&asModB[0]);
		InitEmptyArg(&asModB[1]);
		// Adding a 64-bit zero serves as a move that applies the operand's modifiers. The modifier
		// goes in entry 1, which belongs to the high word of the first operand.
		ARG asZeroSrc[4] = {asA[0], asA[1], {}, {}};
		Immediate(psState, 0, &asZeroSrc[2]);
		Immediate(psState, 0, &asZeroSrc[3]);
		SRC_MOD asMods[4];
		for (SRC_MOD &sMod : asMods) {
			ClearSourceModifier(&sMod);
		}
		asMods[1] = psAlu->asMod[1];
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asModA, ZOR_PREDREG_NONE, ZEL_FALSE,
		                 asZeroSrc, asMods, ZEL_FALSE);
		asZeroSrc[0] = asB[0];
		asZeroSrc[1] = asB[1];
		asMods[1] = psAlu->asMod[3];
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asModB, ZOR_PREDREG_NONE, ZEL_FALSE,
		                 asZeroSrc, asMods, ZEL_FALSE);
		sSign = NewTemp(psState);
		// Only bit 31 of this value matters: it is set when exactly one operand is negative. The
		// selection at the end tests it as a signed number.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IXOR, &sSign, &asModA[1], &asModB[1]);
		asA[0] = asAbsA[0];
		asA[1] = asAbsA[1];
		asB[0] = asAbsB[0];
		asB[1] = asAbsB[1];
	} else {
		ARG asTmpA[2];
		ARG asTmpB[2];
		SRC_MOD asModsA[2];
		(void)asModsA;
		// Unsigned operands carry no modifier that changes them but a negate.
		if (psAlu->asMod[1].bNegate || psAlu->asMod[3].bNegate) {
			// As in the signed case, a negated operand is rewritten by adding it to a 64-bit zero.
			// Operands without a negation are multiplied as they stand.
			ARG asZeroSrc[4] = {asA[0], asA[1], {}, {}};
			Immediate(psState, 0, &asZeroSrc[2]);
			Immediate(psState, 0, &asZeroSrc[3]);
			SRC_MOD asMods[4];
			for (SRC_MOD &sMod : asMods) {
				ClearSourceModifier(&sMod);
			}
			if (psAlu->asMod[1].bNegate) {
				InitEmptyArg(&asTmpA[0]);
				InitEmptyArg(&asTmpA[1]);
				asMods[1].bNegate = ZEL_TRUE;
				EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asTmpA, ZOR_PREDREG_NONE,
				                 ZEL_FALSE, asZeroSrc, asMods, ZEL_FALSE);
				asA[0] = asTmpA[0];
				asA[1] = asTmpA[1];
			}
			if (psAlu->asMod[3].bNegate) {
				asZeroSrc[0] = asB[0];
				asZeroSrc[1] = asB[1];
				asMods[1].bNegate = ZEL_TRUE;
				InitEmptyArg(&asTmpB[0]);
				InitEmptyArg(&asTmpB[1]);
				EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asTmpB, ZOR_PREDREG_NONE,
				                 ZEL_FALSE, asZeroSrc, asMods, ZEL_FALSE);
				asB[0] = asTmpB[0];
				asB[1] = asTmpB[1];
			}
		}
	}
	// (p1lo, p1hi) = a0 b0; (p2lo, p2hi) = a0 b1 + p1hi; (p3lo, p3hi) = a1 b0 + p2lo;
	// (p4lo, p4hi) = a1 b1 + p2hi; upper = (p4lo, p4hi) + p3hi.
	ARG asP1[2] = {NewTemp(psState), NewTemp(psState)};
	ARG asP2[2] = {NewTemp(psState), NewTemp(psState)};
	ARG asP3[2] = {NewTemp(psState), NewTemp(psState)};
	ARG asP4[2] = {NewTemp(psState), NewTemp(psState)};
	// The scheme is long multiplication with 32-bit words for digits. With decimal digits, 99 x 99
	// gives p1 = 81, p2 = 81 + 8 = 89, p3 = 81 + 9 = 90 and p4 = 81 + 8 = 89; adding p3's high
	// digit 9 gives 98, the upper half of 9801. A product plus one more word always fits in two
	// words, so no carry is lost.
	ARG asSrc3[3];
	asSrc3[0] = asA[0];
	asSrc3[1] = asB[0];
	EmitInt32ALU(psState, psBlock, TVOP_MUL2, &asP1[0], uPred, bNeg, &asP1[1], asSrc3, nullptr, ZEL_FALSE, ZEL_FALSE,
	             nullptr);
	asSrc3[0] = asA[0];
	asSrc3[1] = asB[1];
	asSrc3[2] = asP1[1];
	EmitInt32ALU(psState, psBlock, TVOP_MAD2, &asP2[0], uPred, bNeg, &asP2[1], asSrc3, nullptr, ZEL_FALSE, ZEL_FALSE,
	             nullptr);
	asSrc3[0] = asA[1];
	asSrc3[1] = asB[0];
	asSrc3[2] = asP2[0];
	EmitInt32ALU(psState, psBlock, TVOP_MAD2, &asP3[0], uPred, bNeg, &asP3[1], asSrc3, nullptr, ZEL_FALSE, ZEL_FALSE,
	             nullptr);
	asSrc3[0] = asA[1];
	asSrc3[1] = asB[1];
	asSrc3[2] = asP2[1];
	EmitInt32ALU(psState, psBlock, TVOP_MAD2, &asP4[0], uPred, bNeg, &asP4[1], asSrc3, nullptr, ZEL_FALSE, ZEL_FALSE,
	             nullptr);
	ARG asAddSrc[3] = {asP4[0], asP4[1], asP3[1]};
	// An unsigned product is finished with this sum, so it goes straight to the destination under
	// the channel's predicate.
	if (!psAlu->bSigned) {
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_6432, psChan->asDest, uPred, bNeg,
		                 asAddSrc, nullptr, ZEL_FALSE);
		return;
	}
	// The magnitude's upper half is kept in a temporary, because both it and its negated form are
	// needed before one of them is chosen.
	ARG asH[2] = {NewTemp(psState), NewTemp(psState)};
	EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_6432, asH, uPred, bNeg, asAddSrc, nullptr,
	                 ZEL_FALSE);
	// The low 64 bits of the magnitude are non-zero exactly when p1lo or p3lo is.
	ARG sLow = NewTemp(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sLow, &asP1[0], &asP3[0]);
	// Negating a 128-bit number inverts it and adds 1, and that 1 reaches the upper half only when
	// the low half is zero. Hence the negated upper half is -H when the low half is 0 and -H - 1
	// otherwise; this value supplies the extra 1.
	ARG sBorrow = NewTemp(psState);
	ARG sOne;
	ARG sZero;
	Immediate(psState, 1, &sOne);
	Immediate(psState, 0, &sZero);
	EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_U32, &sBorrow, &sLow, &sOne, &sZero, TEST_TYPE_NEQ);
	ARG asM[2] = {NewTemp(psState), NewTemp(psState)};
	ARG asNegSrc[3] = {asH[0], asH[1], sBorrow};
	SRC_MOD asNegMod[3];
	for (SRC_MOD &sMod : asNegMod) {
		ClearSourceModifier(&sMod);
	}
	// Entry 1 negates the pair H and entry 2 the borrow, which gives -H - borrow. For -1 x 1 the
	// magnitude has H = 0 and a low half of 1, so the borrow is 1 and the result is -1, all ones
	// in both words.
	asNegMod[1].bNegate = ZEL_TRUE;
	asNegMod[2].bNegate = ZEL_TRUE;
	EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_6432, asM, ZOR_PREDREG_NONE, ZEL_FALSE,
	                 asNegSrc, asNegMod, ZEL_TRUE);
	// Each word is selected separately, which lets a missing destination be skipped. A sign value
	// of zero or more takes the magnitude's word, a negative one the negated word.
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		if (psChan->asDest[uWord].uType == ZOR_REGTYPE_DUMMY) {
			continue;
		}
		INST *psSel = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &psChan->asDest[uWord], &sSign,
		                           &asH[uWord], &asM[uWord], TEST_TYPE_GTE);
		SetOptionalPredicate(psState, psSel, uPred, bNeg);
	}
}

// Forms the upper 64 bits of the 128-bit sum of two 64-bit operands, each extended by zeros or by
// its sign according to psAlu->bSigned. Since the sum needs only one bit more than its operands,
// the result is just the extension of what overflows the low 64 bits.
static void LowerAdd64Hi(ZOR_STATE *psState, CODEBLOCK *psBlock, INT_ALU *psAlu, INT_ALU_CHAN *psChan)
{
	ZEL_UINT32 uPred = psChan->uPredNum;
	ZEL_BOOL bNeg = psChan->bPredNeg;
	ARG asA[2];
	ARG asB[2];
	InitEmptyArg(&asA[0]);
	InitEmptyArg(&asA[1]);
	InitEmptyArg(&asB[0]);
	InitEmptyArg(&asB[1]);
	for (ZEL_UINT32 uOp = 0; uOp < 2; uOp++) {
		// Each operand passes through an add of 0 so that its modifier is applied across both
		// words before the words are used separately.
		ARG asSrc[4] = {psAlu->asSrc[2 * uOp], psAlu->asSrc[2 * uOp + 1], {}, {}};
		Immediate(psState, 0, &asSrc[2]);
		Immediate(psState, 0, &asSrc[3]);
		SRC_MOD asMods[4];
		for (SRC_MOD &sMod : asMods) {
			ClearSourceModifier(&sMod);
		}
		asMods[1] = psAlu->asMod[2 * uOp + 1];
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, uOp == 0 ? asA : asB, uPred, bNeg,
		                 asSrc, asMods, ZEL_FALSE);
	}
	// The carry out of the low words.
	ARG sCarry = NewTemp(psState);
	ARG asSrc[3] = {asA[0], asB[0], {}};
	// Only the carry is wanted here, so the sum itself is left without a destination. The low
	// words are added as unsigned even for signed operands, since the sign belongs to the high
	// word.
	EmitInt32ALU(psState, psBlock, TVOP_ADD2, nullptr, uPred, bNeg, &sCarry, asSrc, nullptr, ZEL_FALSE, ZEL_FALSE,
	             nullptr);
	// The high words summed with their sign- or zero-extension: h the low word, u the upper.
	ARG sH = NewTemp(psState);
	ARG sU = NewTemp(psState);
	asSrc[0] = asA[1];
	asSrc[1] = asB[1];
	EmitInt32ALU(psState, psBlock, TVOP_ADD2, &sH, uPred, bNeg, &sU, asSrc, nullptr, psAlu->bSigned, ZEL_FALSE,
	             nullptr);
	ARG asV[2] = {NewTemp(psState), NewTemp(psState)};
	ARG asVSrc[3] = {sH, sU, sCarry};
	// The carry completes the sum of the high words. Unsigned 0xFFFFFFFFFFFFFFFF + 1 has a low
	// carry of 1 and high words adding up to 0xFFFFFFFF; with the carry this becomes h = 0 and u =
	// 1.
	EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_6432, asV, uPred, bNeg, asVSrc, nullptr,
	                 psAlu->bSigned);
	ARG asExtSrc[3];
	Immediate(psState, 0, &asExtSrc[0]);
	Immediate(psState, 0, &asExtSrc[1]);
	asExtSrc[2] = asV[1];
	// Adding the upper word to a 64-bit zero extends it to the full pair. The unsigned example
	// above gives 1; signed -1 + -1 leaves 0xFFFFFFFF in the upper word, which extends to -1.
	EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_6432, psChan->asDest, uPred, bNeg, asExtSrc,
	                 nullptr, psAlu->bSigned);
}

// A destination pair for a 64-bit emitter: missing halves become throw-away temporaries.
static void FillPair(ZOR_STATE *psState, INT_ALU_CHAN *psChan)
{
	// The temporaries put in here are not copied out later, because the closing loop of
	// ConvertIntegerALU goes by the write masks and not by the type of asDest.
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		if (psChan->asDest[uDest].uType == ZOR_REGTYPE_DUMMY) {
			psChan->asDest[uDest] = NewTemp(psState);
		}
	}
}

// Lowers one channel of an opcode other than a move. The destinations, the predicate and the
// loaded sources must be in place already; a case may rewrite psAlu->asSrc and asMod, as they are
// reloaded before the next channel. An opcode that has no case here is refused as a user error.
static void LowerIntegerChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, INT_ALU *psAlu, INT_ALU_CHAN *psChan)
{
	const INPUT_INST *psInst = psAlu->psInst;
	ZEL_INT32 eOp = psInst->eOpCode;
	ZEL_UINT32 uPred = psChan->uPredNum;
	ZEL_BOOL bNeg = psChan->bPredNeg;
	ARG *psD0 = &psChan->asDest[0];
	ARG *psD1 = &psChan->asDest[1];
	switch (eOp) {
	case TVOP_ADD:
	case TVOP_MAD:
	case TVOP_MUL2:
	case TVOP_ADD2:
	case TVOP_MAD2:
		if (psAlu->uWidth == 32) {
			// The second destination is passed on only for the opcodes that have one and only when
			// this channel writes it; with a null pointer EmitInt32ALU builds the one-result form.
			ZEL_BOOL bTwo = (eOp == TVOP_MUL2 || eOp == TVOP_ADD2 || eOp == TVOP_MAD2) &&
			                psD1->uType != ZOR_REGTYPE_DUMMY;
			EmitInt32ALU(psState, psBlock, eOp, psD0, uPred, bNeg, bTwo ? psD1 : nullptr, psAlu->asSrc, psAlu->asMod,
			             psAlu->bSigned, psAlu->bSaturate, nullptr);
		} else if (psD0->uType != ZOR_REGTYPE_DUMMY) {
			EmitInt16Or8ALU(psState, psBlock, eOp, psD0, uPred, bNeg, psAlu->asSrc, psAlu->asMod, psAlu->eDestFormat,
			                ZEL_FALSE, psAlu->bSaturate);
		}
		return;
	case TVOP_ADD6432:
	case TVOP_ADD64:
	case TVOP_MAD64: {
		// The 64-bit emitters produce both words of a result, so a word the program doesn't write
		// needs somewhere to go.
		FillPair(psState, psChan);
		ZEL_UINT32 uKind = eOp == TVOP_ADD6432 ? ZOR_INT64_ADD_6432 : eOp == TVOP_ADD64 ? ZOR_INT64_ADD_64
		                                                                                 : ZOR_INT64_MADD_64;
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, uKind, psChan->asDest, uPred, bNeg, psAlu->asSrc,
		                 psAlu->asMod, psAlu->bSigned);
		return;
	}
	case TVOP_SUB64:
		FillPair(psState, psChan);
		EmitInt64Sub(psState, psBlock, nullptr, psChan->asDest, uPred, bNeg, psAlu->asSrc, psAlu->asMod);
		return;
	case TVOP_ABS64:
		FillPair(psState, psChan);
		EmitInt64Abs(psState, psBlock, nullptr, psChan->asDest, uPred, bNeg, &psAlu->asSrc[0], &psAlu->asSrc[1],
		             &psAlu->asMod[1]);
		return;
	case TVOP_MUL64:
		FillPair(psState, psChan);
		EmitInt64Mul(psState, psBlock, nullptr, psChan->asDest, uPred, bNeg, psAlu->asSrc, psAlu->asMod,
		             psAlu->bSigned);
		return;
	case TVOP_MIN:
	case TVOP_MAX: {
		// Modifiers are applied at each source's own format, while the opcode below is chosen by
		// the width and sign of the destination.
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			ApplyModMoves(psState, psBlock, psAlu, uSrc, psInst->asSrc[uSrc].eFormat);
		}
		static const IOPCODE aeMin[2][3] = {{IUMIN8, IUMIN16, IUMIN32}, {IIMIN8, IIMIN16, IIMIN32}};
		static const IOPCODE aeMax[2][3] = {{IUMAX8, IUMAX16, IUMAX32}, {IIMAX8, IIMAX16, IIMAX32}};
		ZEL_UINT32 uCol = psAlu->uWidth == 8 ? 0U : psAlu->uWidth == 16 ? 1U : 2U;
		IOPCODE eOpcode = (eOp == TVOP_MIN ? aeMin : aeMax)[psAlu->bSigned ? 1 : 0][uCol];
		EmitPredicated2(psState, psBlock, eOpcode, psD0, &psAlu->asSrc[0], &psAlu->asSrc[1], uPred, bNeg);
		return;
	}
	case TVOP_SETBEQ:
	case TVOP_SETBGE:
	case TVOP_SETBLT:
	case TVOP_SETBNE:
	case TVOP_SETBGT:
	case TVOP_SETBLE: {
		RefuseNegate(psState, psAlu, 2);
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			ApplyModMoves(psState, psBlock, psAlu, uSrc, psInst->asSrc[uSrc].eFormat);
		}
		// Indexed by the distance from TVOP_SETBEQ, so the six opcodes must stay consecutive and
		// in the table's order. TVOP_SETBGE is entry 1 and gives operator 3.
		static const ZEL_UINT32 auCompOps[] = {2, 3, 4, 5, 1, 6};
		TEST_TYPE eTest = GetTestTypeForInputCompOp(psState, auCompOps[eOp - TVOP_SETBEQ]);
		if (psAlu->uWidth == 32) {
			INST *psCmp = EmitPredicated2(psState, psBlock, psAlu->bSigned ? IICOMPMASK32 : IUCOMPMASK32, psD0,
			                              &psAlu->asSrc[0], &psAlu->asSrc[1], uPred, bNeg);
			SetInstTestType(psState, psCmp, eTest);
			return;
		}
		IOPCODE eCmp = psAlu->uWidth == 16 ? (psAlu->bSigned ? IICOMPMASK16 : IUCOMPMASK16)
		                                   : (psAlu->bSigned ? IICOMPMASK8 : IUCOMPMASK8);
		// The narrow compare writes a temporary, and a select then turns it into a mask of exactly
		// the destination's width: 0xFFFF or 0xFF for true and 0 for false, with the bits above
		// clear. Only the select writes the destination, so only it is predicated.
		ARG sMask = NewTemp(psState);
		INST *psCmp = EmitInst2Src(psState, psBlock, nullptr, nullptr, eCmp, &sMask, &psAlu->asSrc[0],
		                           &psAlu->asSrc[1]);
		SetInstTestType(psState, psCmp, eTest);
		ARG sTrue;
		ARG sFalse;
		Immediate(psState, psAlu->uWidth == 16 ? 0xFFFFU : 0xFFU, &sTrue);
		Immediate(psState, 0, &sFalse);
		INST *psSel =
		    EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, psD0, &sMask, &sTrue, &sFalse, TEST_TYPE_NEQ);
		SetOptionalPredicate(psState, psSel, uPred, bNeg);
		return;
	}
	case TVOP_SETBEQ64:
	case TVOP_SETBNE64:
	case TVOP_SETBLT64:
	case TVOP_SETBGE64: {
		RefuseNegate(psState, psAlu, 4);
		// Indexed by the distance from TVOP_SETBEQ64; the order of the four opcodes and of this
		// table must match.
		static const TEST_TYPE aeTests[] = {TEST_TYPE_EQ, TEST_TYPE_NEQ, TEST_TYPE_LT, TEST_TYPE_GTE};
		// An absolute value is formed first; the compare reads plain words.
		for (ZEL_UINT32 uOp = 0; uOp < 2; uOp++) {
			if (psAlu->asMod[2 * uOp + 1].bAbsolute) {
				ARG asAbs[2];
				InitEmptyArg(&asAbs[0]);
				InitEmptyArg(&asAbs[1]);
				// EmitInt64Abs forms the absolute value itself, and a negation was refused above,
				// so it is handed cleared modifiers.
				SRC_MOD sNone;
				ClearSourceModifier(&sNone);
				EmitInt64Abs(psState, psBlock, nullptr, asAbs, ZOR_PREDREG_NONE, ZEL_FALSE, &psAlu->asSrc[2 * uOp],
				             &psAlu->asSrc[2 * uOp + 1], &sNone);
				psAlu->asSrc[2 * uOp] = asAbs[0];
				psAlu->asSrc[2 * uOp + 1] = asAbs[1];
			}
		}
		INST *psCmp = EmitInt64Compare(psState, psBlock, nullptr, psD0, psAlu->asSrc, aeTests[eOp - TVOP_SETBEQ64],
		                               psAlu->bSigned);
		SetOptionalPredicate(psState, psCmp, uPred, bNeg);
		return;
	}
	case TVOP_DIV:
	case TVOP_DIV2: {
		static const struct {
			ZEL_UINT32 eFormat;
			IOPCODE eOpcode;
		} asDivOps[] = {{TV_REGFORMAT_I32, IIDIVMOD32}, {TV_REGFORMAT_U32, IUDIVMOD32}, {TV_REGFORMAT_I16, IIDIVMOD16},
		                {TV_REGFORMAT_U16, IUDIVMOD16}, {TV_REGFORMAT_I8_UN, IIDIVMOD8}, {TV_REGFORMAT_U8_UN, IUDIVMOD8}};
		IOPCODE eOpcode = IINVALID;
		// The division is chosen by the format of source 0, not by the destination.
		// TV_REGFORMAT_U8 has no row and is therefore refused along with the non-integer formats.
		for (const auto &sRow : asDivOps) {
			if (sRow.eFormat == psInst->asSrc[0].eFormat) {
				eOpcode = sRow.eOpcode;
			}
		}
		if (eOpcode == IINVALID) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported division format.");
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			ApplyModMoves(psState, psBlock, psAlu, uSrc, psInst->asSrc[uSrc].eFormat);
		}
		INST *psDiv = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psDiv, eOpcode, 2);
		for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
			if (psChan->asDest[uDest].uType != ZOR_REGTYPE_DUMMY) {
				SetDestFromArg(psState, psDiv, uDest, &psChan->asDest[uDest]);
			} else {
				SetDestUnused(psState, psDiv, uDest);
			}
		}
		SetSrcFromArg(psState, psDiv, 0, &psAlu->asSrc[0]);
		SetSrcFromArg(psState, psDiv, 1, &psAlu->asSrc[1]);
		// The instruction is appended without a predicate. ConvertIntegerALU routes TVOP_DIV and
		// TVOP_DIV2 through temporaries, and the moves that follow carry the condition.
		AppendInst(psState, psBlock, psDiv);
		return;
	}
	case TVOP_DIV64:
	case TVOP_REM64: {
		ZEL_UINT32 eFormat = psInst->asSrc[0].eFormat;
		if (eFormat != TV_REGFORMAT_I32 && eFormat != TV_REGFORMAT_U32) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported 64-bit division format.");
		}
		// The division reads plain words: modifiers are applied first.
		for (ZEL_UINT32 uOp = 0; uOp < 2; uOp++) {
			SRC_MOD *psMod = &psAlu->asMod[2 * uOp + 1];
			// An operand without modifiers keeps its original words, so the extra add of 0 is
			// emitted only where it changes something.
			if (psMod->bNegate || psMod->bAbsolute) {
				ARG asSrc[4] = {psAlu->asSrc[2 * uOp], psAlu->asSrc[2 * uOp + 1], {}, {}};
				Immediate(psState, 0, &asSrc[2]);
				Immediate(psState, 0, &asSrc[3]);
				SRC_MOD asMods[4];
				for (SRC_MOD &sMod : asMods) {
					ClearSourceModifier(&sMod);
				}
				asMods[1] = *psMod;
				ARG asOut[2];
				InitEmptyArg(&asOut[0]);
				InitEmptyArg(&asOut[1]);
				EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asOut, ZOR_PREDREG_NONE,
				                 ZEL_FALSE, asSrc, asMods, ZEL_FALSE);
				psAlu->asSrc[2 * uOp] = asOut[0];
				psAlu->asSrc[2 * uOp + 1] = asOut[1];
			}
		}
		INST *psDiv = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psDiv, eFormat == TV_REGFORMAT_I32 ? IOP245 : IOP244, 4);
		// Both opcodes share one instruction with four destinations: TVOP_DIV64 takes destinations
		// 0 and 1, TVOP_REM64 takes 2 and 3. For TVOP_REM64, destination 3 is therefore asDest[1],
		// and the two it doesn't want are marked unused.
		ZEL_UINT32 uFirst = eOp == TVOP_DIV64 ? 0U : 2U;
		for (ZEL_UINT32 uDest = 0; uDest < 4; uDest++) {
			const ARG *psArg = (uDest >= uFirst && uDest < uFirst + 2U) ? &psChan->asDest[uDest - uFirst] : nullptr;
			if (psArg != nullptr && psArg->uType != ZOR_REGTYPE_DUMMY) {
				SetDestFromArg(psState, psDiv, uDest, psArg);
			} else {
				SetDestUnused(psState, psDiv, uDest);
			}
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
			SetSrcFromArg(psState, psDiv, uSrc, &psAlu->asSrc[uSrc]);
		}
		AppendInst(psState, psBlock, psDiv);
		return;
	}
	case TVOP_MUL64HI:
		LowerMul64Hi(psState, psBlock, psAlu, psChan);
		return;
	case TVOP_ADD64HI:
		LowerAdd64Hi(psState, psBlock, psAlu, psChan);
		return;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Opcode not supported with an integer destination.");
	}
}

// MOV and MOV_RTE to an integer destination, one channel.
static void LowerIntegerMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInst, INT_ALU *psAlu,
                             INT_ALU_CHAN *psChan)
{
	const INPUT_REGISTER *psSrc = &psInst->asSrc[0];
	ZEL_UINT32 eSrcFormat = psSrc->eFormat;
	// A float source needs a real conversion, not a change of width. It is done by a pack of one
	// channel whose format is chosen from the destination's width and sign.
	if (IsLowPrecisionFormat(eSrcFormat) || eSrcFormat == TV_REGFORMAT_F32) {
		// Float to integer through a pack of the destination's width.
		ZEL_UINT32 eFormat;
		switch (psAlu->uWidth) {
		case 8:
			eFormat = TV_PCK_FORMAT_U8888;
			break;
		case 16:
			eFormat = TV_PCK_FORMAT_U1616;
			break;
		default:
			eFormat = TV_PCK_FORMAT_U32;
			break;
		}
		// Relies on each signed pack format directly following its unsigned counterpart in the
		// enumeration.
		if (psAlu->bSigned) {
			eFormat++;
		}
		ARG sValue = psAlu->asSrc[0];
		// The pack reads a plain value, so the source's absolute value and negation are applied by
		// a float move beforehand. Both TVOP_MOV and TVOP_MOV_RTE pass here and differ in uParam3.
		EmitModifiedFloatMove(psState, psBlock, &sValue, &psAlu->asSrc[0], &psAlu->asMod[0], ZEL_FALSE);
		INST *psPack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IPCK, &psChan->asDest[0], &sValue);
		PCKTO_PARAMS *psParams = psPack->u.psPckTo;
		psParams->uParam0 = eFormat;
		psParams->uChanCount = 1;
		psParams->uParam2 = 0;
		psParams->uParam3 = psInst->eOpCode == TVOP_MOV ? 1U : 0U;
		SetOptionalPredicate(psState, psPack, psChan->uPredNum, psChan->bPredNeg);
		return;
	}
	ZEL_UINT32 uWidth;
	ZEL_BOOL bSigned;
	if (!GetIntFormatInfo(eSrcFormat, &uWidth, &bSigned)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported source format for an integer move.");
	}
	ApplyModMoves(psState, psBlock, psAlu, 0, eSrcFormat);
	ZEL_BOOL bSaturate = psAlu->bSaturate;
	// In a vertex shader, a move whose source and destination are both TVREG_TYPE_VERTEXINPUT
	// saturates even if the instruction doesn't ask for it.
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_VERTEX && psSrc->eType == TVREG_TYPE_VERTEXINPUT &&
	    psInst->sDest.eType == TVREG_TYPE_VERTEXINPUT) {
		bSaturate = ZEL_TRUE;
	}
	EmitIntWidthConversion(psState, psBlock, psChan->uPredNum, psChan->bPredNeg, psAlu->eDestFormat,
	                       &psChan->asDest[0], eSrcFormat, &psAlu->asSrc[0], 0, bSaturate);
}

// Whether channel j can take channel i's result: same sources, same destinations.
static ZEL_BOOL CanReplicate(const INPUT_INST *psInst, ZEL_UINT32 uSrcCount, const ZEL_UINT32 *auMask, ZEL_UINT32 uI,
                             ZEL_UINT32 uJ)
{
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		// Channels uI and uJ must write the same set of destinations, since the copy takes over
		// each written result of uI. If only one of them wrote the second destination, there would
		// be a missing or surplus value.
		if (((auMask[uDest] >> uI) & 1U) != ((auMask[uDest] >> uJ) & 1U)) {
			return ZEL_FALSE;
		}
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		ZEL_UINT32 uSwiz = psInst->asSrc[uSrc].u.uSwiz;
		// A swizzle holds a 3-bit selector per channel, so channel 2's is in bits 6 to 8. With a
		// swizzle that picks element 0 for both channels 0 and 1, the two compute the same value.
		if (((uSwiz >> (3U * uI)) & 7U) != ((uSwiz >> (3U * uJ)) & 7U)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Compares the register's type and number only. The channel involved is settled by the caller
// through the swizzle and the write masks.
static ZEL_BOOL NamesRegister(const INPUT_REGISTER *psSrc, const INPUT_REGISTER *psDest)
{
	return (psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum) ? ZEL_TRUE : ZEL_FALSE;
}

// Works in two passes: the first computes each distinct channel, the second moves temporaries and
// repeated results into place. The split lets a source register also be a destination, because
// values that a later channel reads are not overwritten until the channels have been computed.
void ConvertIntegerALU(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOp = psInputInst->eOpCode;
	ZEL_BOOL bTwoDests = IsDest2Opcode(psState, eOp);
	const INPUT_REGISTER *apsDest[2] = {&psInputInst->sDest, &psInputInst->sDest2};
	ZEL_UINT32 auMask[2] = {psInputInst->sDest.u.byMask, bTwoDests ? psInputInst->sDest2.u.byMask : 0U};
	ZEL_UINT32 uWritten = auMask[0] | auMask[1];

	INT_ALU sAlu;
	sAlu.psInst = psInputInst;
	sAlu.psConv = psInputConv;
	// The first destination decides the format when any of its channels are written; otherwise the
	// second one does. One format then holds for the whole instruction.
	sAlu.eDestFormat = auMask[0] != 0 ? psInputInst->sDest.eFormat : psInputInst->sDest2.eFormat;
	sAlu.bSaturate = (apsDest[auMask[0] != 0 ? 0 : 1]->byMod & 0xFU) != 0 ? ZEL_TRUE : ZEL_FALSE;
	sAlu.uSrcCount = GetInputInstDesc(psState, eOp)->uNumSrcArgs;
	// No integer operation reads more than four sources: any opcode that does
	// (PIXEL_BLEND given an integer destination) is one this converter lacks.
	if (sAlu.uSrcCount > 4) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Opcode not supported with an integer destination.");
	}
	if (!GetIntFormatInfo(sAlu.eDestFormat, &sAlu.uWidth, &sAlu.bSigned) || sAlu.eDestFormat == TV_REGFORMAT_U8) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Unsupported integer destination format.");
	}

	// Channels that repeat an earlier one's computation copy its result;
	// channels whose result a later channel still reads compute into temporaries.
	ZEL_INT32 aiRepl[4] = {-1, -1, -1, -1};
	ZEL_UINT32 uOverlap = 0;
	ZEL_UINT32 uPredMode = ZOR_INPUT_PRED_MODE(psInputInst->uPredicate);
	ZEL_BOOL bPredicatedMove = (eOp == TVOP_MOV || eOp == TVOP_MOV_RTE) && uPredMode != 0;
	for (ZEL_UINT32 uI = 0; uI < 4; uI++) {
		if (((uWritten >> uI) & 1U) == 0 || aiRepl[uI] != -1) {
			continue;
		}
		for (ZEL_UINT32 uJ = uI + 1; uJ < 4; uJ++) {
			if (((uWritten >> uJ) & 1U) == 0 || aiRepl[uJ] != -1) {
				continue;
			}
			// The earlier channel may run under its own predicate, so its result can stand for
			// another channel's only if the same condition covers both. Sharing is therefore ruled
			// out in mode 1 and for predicated moves.
			if (uPredMode != 1 && !bPredicatedMove && CanReplicate(psInputInst, sAlu.uSrcCount, auMask, uI, uJ)) {
				aiRepl[uJ] = static_cast<ZEL_INT32>(uI);
				continue;
			}
			for (ZEL_UINT32 uSrc = 0; uSrc < sAlu.uSrcCount; uSrc++) {
				const INPUT_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
				// Only a source that reads element uI while a later channel is computed can be
				// harmed by writing uI early. Take a two-channel add of r0 to itself with elements
				// 0 and 1 swapped: channel 1 reads element 0, so bit 0 is set and channel 0 waits
				// in a temporary, while channel 1 can write directly.
				if (((psSrc->u.uSwiz >> (3U * uJ)) & 7U) != uI) {
					continue;
				}
				for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
					ZEL_BOOL bWrites = ((auMask[uDest] >> uI) & 1U) != 0 || ((auMask[uDest] >> uJ) & 1U) != 0;
					if (bWrites && NamesRegister(psSrc, apsDest[uDest])) {
						uOverlap |= 1U << uI;
					}
				}
			}
		}
	}
	// The lowering of these three opcodes sets no predicate on the division. Sending each written
	// channel through temporaries leaves the condition to the closing moves, so a false predicate
	// keeps the old destination.
	if (eOp == TVOP_DIV || eOp == TVOP_DIV2 || eOp == TVOP_DIV64) {
		uOverlap = uWritten;
	}

	CODEBLOCK *psBlock = psInputConv->psBlock;
	INT_ALU_CHAN asChan[4];
	for (ZEL_UINT32 uI = 0; uI < 4; uI++) {
		INT_ALU_CHAN *psChan = &asChan[uI];
		// Empty arguments mark destinations that this channel doesn't write; the lowering tests
		// for that type. Channels that are unwritten or repeated keep this state.
		InitEmptyArg(&psChan->asDest[0]);
		InitEmptyArg(&psChan->asDest[1]);
		psChan->uPredNum = ZOR_PREDREG_NONE;
		psChan->bPredNeg = ZEL_FALSE;
		psChan->bTemp = ZEL_FALSE;
		if (((uWritten >> uI) & 1U) == 0 || aiRepl[uI] != -1) {
			continue;
		}
		psChan->bTemp = ((uOverlap >> uI) & 1U) != 0 ? ZEL_TRUE : ZEL_FALSE;
		for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
			if (((auMask[uDest] >> uI) & 1U) == 0) {
				continue;
			}
			if (psChan->bTemp) {
				psChan->asDest[uDest] = NewTemp(psState);
			} else {
				ConvertInputDestChannel(psState, psInputConv, apsDest[uDest], uI, &psChan->asDest[uDest]);
			}
		}
		// A temporary is filled unconditionally and the predicate is applied by the closing move.
		// Only a channel that writes its real destination needs the condition now.
		if (!psChan->bTemp) {
			DecodeOptionalInputPredicate(psState, &psChan->uPredNum, &psChan->bPredNeg, psInputInst->uPredicate, uI);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < sAlu.uSrcCount; uSrc++) {
			const INPUT_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
			SRC_MOD *psMod = &sAlu.asMod[uSrc];
			ConvertInputSourceChannel(psState, psBlock, psSrc, uI, &sAlu.asSrc[uSrc], ZEL_TRUE, psMod, ZEL_FALSE);
			if (psMod->bAbsolute) {
				switch (psSrc->eFormat) {
				case TV_REGFORMAT_F32:
				case TV_REGFORMAT_F16:
				case TV_REGFORMAT_C10:
				case TV_REGFORMAT_I32:
				case TV_REGFORMAT_I16:
				case TV_REGFORMAT_I8_UN:
					break;
				// An unsigned value is its own absolute value, so the flag is dropped instead of
				// being passed to emitters that would treat the value as signed.
				case TV_REGFORMAT_U8:
				case TV_REGFORMAT_U8_UN:
				case TV_REGFORMAT_U32:
				case TV_REGFORMAT_U16:
					psMod->bAbsolute = ZEL_FALSE;
					break;
				default:
					ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "Absolute value of a source of this format.");
				}
			}
			// These opcodes give a result wider than their 32-bit sources, so it matters whether
			// the negation comes before or after the extension. For 0x80000000, negating first
			// leaves 0x80000000, which extends to -2147483648; negating the extended value would
			// give +2147483648. The flag asks for the first order.
			if ((psState->uCompilerFlags2 & TV2_NEGATE_BEFORE_SIGNEXT) != 0 && psMod->bNegate &&
			    psSrc->eFormat == TV_REGFORMAT_I32 && (eOp == TVOP_MUL2 || eOp == TVOP_ADD2 || eOp == TVOP_MAD2)) {
				EmitIntNegateMove(psState, psBlock, &sAlu.asSrc[uSrc], psSrc->eFormat, &sAlu.asSrc[uSrc]);
				psMod->bNegate = ZEL_FALSE;
			}
		}
		if (eOp == TVOP_MOV || eOp == TVOP_MOV_RTE) {
			LowerIntegerMove(psState, psBlock, psInputInst, &sAlu, psChan);
		} else {
			LowerIntegerChannel(psState, psBlock, &sAlu, psChan);
		}
	}

	// Must come after the loop that computes the channels, since that is what keeps a source
	// intact until its last read. A channel takes part if it was computed into a temporary or
	// repeats an earlier one.
	for (ZEL_UINT32 uJ = 0; uJ < 4; uJ++) {
		if (((uWritten >> uJ) & 1U) == 0 || (!asChan[uJ].bTemp && aiRepl[uJ] == -1)) {
			continue;
		}
		for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
			if (((auMask[uDest] >> uJ) & 1U) == 0) {
				continue;
			}
			ARG asTemps[4];
			for (ZEL_UINT32 uI = 0; uI < 4; uI++) {
				// For a repeated channel the entry chosen is that of the earlier channel, which
				// may be a temporary or the real destination it has already written.
				asTemps[uI] = asChan[uI].asDest[uDest];
			}
			EmitChannelResultMove(psState, psInputConv, apsDest[uDest], psInputInst->uPredicate, uJ, aiRepl[uJ],
			                      asTemps);
		}
	}
}

/*
 * PACKINT and UNPACKINT.
 */

void ConvertPackUnpackInt(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psSrc = &psInputInst->asSrc[0];
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_UINT32 uWa;
	ZEL_UINT32 uWb;
	ZEL_BOOL bSignedA;
	ZEL_BOOL bSignedB;
	RequireIntFormat(psState, psSrc->eFormat, &uWa, &bSignedA);
	RequireIntFormat(psState, psDest->eFormat, &uWb, &bSignedB);
	ZEL_BOOL bPack = psInputInst->eOpCode == TVOP_PACKINT ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uMask = psDest->u.byMask;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemp[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sValue;
		SRC_MOD sMod;
		ZEL_UINT32 uByteOffset = 0;
		if (bPack) {
			ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, &sValue, ZEL_TRUE, &sMod, ZEL_FALSE);
		} else {
			// For an unpack the swizzle names an element of the source, counted across its words,
			// and not a channel. Selectors of 4 and above name no element and are refused.
			ZEL_UINT32 uElem = (psSrc->u.uSwiz >> (3U * uChan)) & 7U;
			if (uElem >= 4) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "UNPACKINT reads elements of its source.");
			}
			INPUT_REGISTER sPlain = *psSrc;
			// The swizzle has already been used to find the element, so it is reset to fetch the
			// word by its plain index. With 16-bit elements, element 3 is in word 48 / 32 = 1.
			sPlain.u.uSwiz = TVREG_SWIZ_NONE;
			ConvertInputSourceChannel(psState, psBlock, &sPlain, (uElem * uWa) / 32U, &sValue, ZEL_TRUE, &sMod,
			                          ZEL_FALSE);
			// The byte position within the word: 16-bit element 3 starts at byte 6, which is
			// offset 2 in word 1, and 8-bit element 3 is at offset 3 in word 0.
			uByteOffset = ((uElem * uWa) / 8U) % 4U;
		}
		if (sMod.bAbsolute) {
			EmitIntAbsMove(psState, psBlock, &sValue, psSrc->eFormat, &sValue);
		}
		if (sMod.bNegate) {
			EmitIntNegateMove(psState, psBlock, &sValue, psSrc->eFormat, &sValue);
		}
		asTemp[uChan] = NewTemp(psState);
		ZEL_UINT32 uPred;
		ZEL_BOOL bNeg;
		DecodeOptionalInputPredicate(psState, &uPred, &bNeg, psInputInst->uPredicate, uChan);
		// Saturation is always on here, so an element too large for the destination is clamped to
		// its range: packing 300 into an unsigned 8-bit element stores 255.
		psBlock = EmitIntWidthConversion(psState, psBlock, uPred, bNeg, psDest->eFormat, &asTemp[uChan],
		                                 psSrc->eFormat, &sValue, uByteOffset, ZEL_TRUE);
	}
	psInputConv->psBlock = psBlock;
	// Without several elements in a word there is nothing to join, and each channel gets its own
	// converted value.
	if (!bPack || uWb == 32) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if (((uMask >> uChan) & 1U) != 0) {
				EmitChannelResultMove(psState, psInputConv, psDest, psInputInst->uPredicate, uChan, -1, asTemp);
			}
		}
		return;
	}
	// The write mask of a pack counts elements, not channels. Two 16-bit elements share a channel,
	// so elements 2 and 3 go to channel 1; four 8-bit elements all go to channel 0.
	ZEL_UINT32 uPerChan = 32U / uWb;
	for (ZEL_UINT32 uOut = 0; uOut * uPerChan < 4U; uOut++) {
		ARG sPacked;
		ZEL_BOOL bAny = ZEL_FALSE;
		ZEL_UINT32 uCovered = 0;
		for (ZEL_UINT32 uK = uOut * uPerChan; uK < (uOut + 1U) * uPerChan && uK < 4U; uK++) {
			if (((uMask >> uK) & 1U) == 0) {
				continue;
			}
			ZEL_UINT32 uShift = (uK % uPerChan) * uWb;
			ARG sPart = asTemp[uK];
			ARG sImm;
			// Bits above the element would spill into its neighbours, so they are cleared first.
			// The topmost element needs no mask, as the left shift pushes those bits out of the
			// word.
			if (uShift + uWb < 32U) {
				ARG sMasked = NewTemp(psState);
				Immediate(psState, LowMask(uWb), &sImm);
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sMasked, &sPart, &sImm);
				sPart = sMasked;
			}
			if (uShift != 0) {
				ARG sShifted = NewTemp(psState);
				Immediate(psState, uShift, &sImm);
				EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sShifted, &sPart, &sImm);
				sPart = sShifted;
			}
			if (bAny) {
				ARG sMerged = NewTemp(psState);
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sMerged, &sPacked, &sPart);
				sPacked = sMerged;
			} else {
				sPacked = sPart;
				bAny = ZEL_TRUE;
			}
			// Records which bits of the word have been supplied. Writing 8-bit elements 0 and 2
			// gives 0x00FF00FF.
			uCovered |= LowMask(uWb) << uShift;
		}
		if (!bAny) {
			continue;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psDest, uOut, &sDest);
		INST *psLast;
		// A word that is completely supplied can be written outright. Otherwise the old contents
		// are read and merged, so that the elements outside the mask survive: with 0x00FF00FF
		// covered, the old value is kept under 0xFF00FF00.
		if (uCovered == 0xFFFFFFFFU) {
			psLast = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sPacked);
		} else {
			ARG sOld;
			ConvertSourceChannelNoSwizzle(psState, psBlock, psDest, uOut, &sOld);
			ARG sImm;
			ARG sKept = NewTemp(psState);
			Immediate(psState, ~uCovered, &sImm);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sKept, &sOld, &sImm);
			ARG sNew = NewTemp(psState);
			Immediate(psState, uCovered, &sImm);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sNew, &sPacked, &sImm);
			psLast = EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sDest, &sKept, &sNew);
		}
		// Only the last instruction writes the destination; the masks, shifts and merges before it
		// fill temporaries and can run without a condition.
		SetInstPredicateFromInput(psState, psLast, psInputInst->uPredicate, uOut);
	}
}

/*
 * The dispatcher.
 */

static void ConvertMoveToAddress(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psSrc = &psInputInst->asSrc[0];
	CODEBLOCK *psBlock = psInputConv->psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psInputInst->sDest.u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sValue;
		ConvertIntSourceChannel(psState, psBlock, psSrc, uChan, &sValue, psSrc->eFormat);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		// An address needs the full 32 bits, so 16-bit sources are widened by sign or by zeros.
		// LowerUnpack16Inst later expands these two unpack opcodes; the other formats are moved as
		// they are.
		IOPCODE eOpcode = psSrc->eFormat == TV_REGFORMAT_I16   ? IUNPCKS32S16
		                  : psSrc->eFormat == TV_REGFORMAT_U16 ? IUNPCKU32U16
		                                                       : IMOV;
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, &sValue);
		SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
	}
}

static void ConvertDotU8(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// The result exists only in channel 0, so an instruction that doesn't write that channel emits
	// nothing, whatever the rest of its mask says.
	if ((psInputInst->sDest.u.byMask & 1U) == 0) {
		return;
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, 0, &sDest);
	INST *psDot = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psDot, IUDOT8, 2);
	SetDestFromArg(psState, psDot, 0, &sDest);
	// IUDOT8 is built with two destinations, but the input opcode supplies just one, so the second
	// is marked unused.
	SetDestUnused(psState, psDot, 1);
	for (ZEL_UINT32 uSrc = 0; uSrc < 3; uSrc++) {
		ARG sArg;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], 0, &sArg, ZEL_FALSE, nullptr,
		                          ZEL_FALSE);
		SetSrcFromArg(psState, psDot, uSrc, &sArg);
	}
	SetInstPreciseFlags(psState, psDot, psInputInst->sDest.bPrecise, psInputInst->sDest.bPreciseStrict);
	SetInstPredicateFromInput(psState, psDot, psInputInst->uPredicate, 0);
	AppendInst(psState, psBlock, psDot);
}

// The range check comes first because the tests after it depend on a valid opcode. Bit operations
// are taken next, then the opcodes with a converter of their own; what is left goes to
// ConvertIntegerALU, which refuses those it doesn't know.
void ConvertIntegerInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOp = psInputInst->eOpCode;
	if (eOp < 0 || eOp >= static_cast<ZEL_INT32>(TVOP_MAXIMUM)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "psSrc->eOpCode >= 0 && psSrc->eOpCode < TVOP_MAXIMUM");
	}
	if (IsInputBitOp(eOp)) {
		ConvertBitOp(psState, psInputConv, psInputInst);
		return;
	}
	switch (eOp) {
	case TVOP_DOTU8:
		ConvertDotU8(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVCBIT:
		ConvertSelect(psState, psInputConv, psInputInst);
		return;
	case TVOP_SETP:
		ConvertSetPredicate(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVA_INT:
		ConvertMoveToAddress(psState, psInputConv, psInputInst);
		return;
	case TVOP_PACKINT:
	case TVOP_UNPACKINT:
		ConvertPackUnpackInt(psState, psInputConv, psInputInst);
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
	case TVOP_MOVVI:
		ConvertMovVI(psState, psInputConv, psInputInst);
		return;
	case TVOP_LOADVI:
		ConvertLoadVI(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETVIBASE:
		ConvertGetVIBase(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICPBASE:
	case TVOP_GETOCPBASE:
		ConvertGetCPBase(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICP:
	case TVOP_GETOCP:
		ConvertGetCP(psState, psInputConv, psInputInst);
		return;
	case TVOP_GETICP2:
	case TVOP_GETOCP2:
		ConvertGetCP2(psState, psInputConv, psInputInst);
		return;
	case TVOP_SETOCP:
	case TVOP_SETOCP2:
		ConvertSetOutputControlPoint(psState, psInputConv, psInputInst);
		return;
	case TVOP_MOVCB:
		ConvertMoveFromConstBuffer(psState, psInputConv, psInputInst);
		return;
	case TVOP_SAVEMASK:
		ConvertSaveMask(psState, psInputConv, psInputInst);
		return;
	case TVOP_TEXDIM:
	case TVOP_IMAGEDIM:
		ConvertTextureDimensions(psState, psInputConv, psInputInst);
		return;
	case TVOP_IMAGELEVELS:
	case TVOP_IMAGESAMPLES:
		ConvertImageSamples(psState, psInputConv, psInputInst);
		return;
	default:
		break;
	}
	// The two range tests depend on the order of the enumeration: an opcode inserted between the
	// first and last of a group would be sent to that group's converter.
	if (eOp >= TVOP_LD && eOp <= TVOP_LD2DMS) {
		ConvertTextureLoad(psState, psInputConv, psInputInst);
		return;
	}
	if (eOp >= TVOP_IMAGE_ATOMIC_ADD && eOp <= TVOP_IMAGE_ATOMIC_CMPXCHG) {
		ConvertAtomicInstruction(psState, psInputConv, psInputInst);
		return;
	}
	ConvertIntegerALU(psState, psInputConv, psInputInst);
}

/*
 * Expansion of the 16-bit unpacks.
 */

void LowerUnpack16Inst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IUNPCKU32U16 || psInst->eOpcode == IUNPCKS32S16);
	ARG sDest = psInst->asDest[0];
	ARG sSrc = psInst->asArg[0];
	EmitBitFieldExtract(psState, psInst->psBlock, psInst, psInst->eOpcode == IUNPCKS32S16 ? ZEL_TRUE : ZEL_FALSE, 16,
	                    &sSrc, 0, &sDest);
	if (psInst->apsDestDbgData != nullptr) {
		DwarfTransferDbgDataToDefs(psState, &sDest, psInst->apsDestDbgData, psInst->uDestCount);
	}
	// The old instruction has to go last: until here it marks the insertion point, supplies the
	// predicate that the new instructions copy and holds the debug data for the destination.
	RemoveAndFreeInst(psState, psInst);
}
