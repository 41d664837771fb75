/*
 * Converts float arithmetic, comparisons, selects, broadcasts, mask reads and texture loads, one
 * written destination channel at a time. The usual path reads the channel's sources, emits the
 * operation into the current block, sets the input predicate on the instruction that writes the
 * result, and then applies the destination's scale and clamp. Where a destination is also a
 * source, the arithmetic and select converters collect their results in temporaries and copy them
 * after the last channel. Source modifiers are folded into the instruction where it accepts them
 * and otherwise go through a move.
 */
#include "frontend/float_alu.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "ir/int64_sequences.h"
#include "frontend/integer_convert.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_sample.h"
#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

#define ZOR_FLOAT_INFINITY 0x7F800000U

/*
 * Source modifiers and shared pieces.
 */

void ApplyInstSourceModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, const SRC_MOD *asSrcMod,
                              ZEL_BOOL bLowPrecision)
{
	// psInst must have its sources set but must not be in the block yet: the moves made here are
	// appended to psBlock and have to come before the instruction that reads them.
	ZEL_UINT32 uCount = GetArgumentCount(psInst) < MAX_MODIFIER_SOURCES ? GetArgumentCount(psInst)
	                                                                     : MAX_MODIFIER_SOURCES;
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		const SRC_MOD *psMod = &asSrcMod[uArg];
		if (!psMod->bNegate && !psMod->bAbsolute && !psMod->bFlr) {
			continue;
		}
		ZOR_ASSERT(psMod->uComponent == 0);
		// The modifier stays on the instruction only if both checks agree. Otherwise a source such
		// as -r5 is moved, negated, into a new temporary, and the instruction reads that temporary
		// unmodified.
		if (CanApplySourceModifier(psState, psInst, uArg, psMod, nullptr) &&
		    IsSourceModifierSupported(psState, psInst, uArg, psMod->bNegate, psMod->bAbsolute, psMod->bFlr, 0)) {
			ApplySourceModifier(psState, psInst, uArg, psMod);
			continue;
		}
		ARG sArg = psInst->asArg[uArg];
		ARG sTemp = MakeNewTempArg(psState);
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sTemp, &sArg);
		SetSourceModifier(psState, psMove, 0, psMod);
		SetInstFlag(psMove, INST_LOW_PRECISION, bLowPrecision);
		SetSrcFromArg(psState, psInst, uArg, &sTemp);
	}
}

// Sets the same form, 1, that ConvertFloatALU gives TVOP_SIN and TVOP_COS. The modifier is put
// straight on the instruction with no fallback move, and psSrcMod must point to one even if it is
// clear. The instruction is returned already placed in psBlock.
INST *EmitSinCos(ZOR_STATE *psState, IOPCODE eOpcode, CODEBLOCK *psBlock, ZEL_UINT32 uDestTemp, const ARG *psSrc,
                 const SRC_MOD *psSrcMod, ZEL_BOOL bLowPrecision)
{
	ZOR_ASSERT(eOpcode == IFSIN || eOpcode == IFCOS);
	ZOR_ASSERT_TEXT(psSrcMod != NULL, "psTempSrcMod != NULL");
	ARG sDest;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uDestTemp, &sDest);
	INST *psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, psSrc);
	SetSourceModifier(psState, psInst, 0, psSrcMod);
	psInst->u.psSinCos->uForm = 1;
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowPrecision);
	return psInst;
}

// Whether the destination is also a source of the instruction.
static ZEL_BOOL UseTemps(const INPUT_INST *psInputInst)
{
	// The channel loops write one channel before they read the sources of the next. For r0.xy =
	// r0.yx, channel y would otherwise read the x that was just overwritten.
	return DestOverlapsSource(psInputInst);
}


// The destination argument of a channel: a new temporary under an overlap,
// else the destination channel with the channel's predicate on psInst.
static void ChannelDest(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst, ZEL_UINT32 uChan,
                        ZEL_BOOL bOverlap, ARG *psTemps, ARG *psDest)
{
	// Under an overlap only the entries of written channels are filled. MoveTempsToDest goes by
	// the same write mask, so it does not read an unset entry.
	if (bOverlap) {
		psTemps[uChan] = MakeNewTempArg(psState);
		*psDest = psTemps[uChan];
	} else {
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, psDest);
	}
}

// After the last channel: the temporaries into the destination channels.
static void MoveTempsToDest(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                            const ARG *asTemps, ZEL_BOOL bPrecise)
{
	// The real destination arguments are first made here, when the sources of all channels have
	// been read. The input predicate goes on these moves, so a channel that is predicated off
	// keeps its old value although its temporary was computed.
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
		INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, &asTemps[uChan]);
		if (bPrecise) {
			SetInstPreciseFlags(psState, psMove, psDest->bPrecise, IsChannelPreciseStrict(psState, psDest, uChan));
		}
		SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
	}
}

/*
 * The float ALU table.
 */

ZEL_BOOL IsFloatALUOpcode(ZEL_INT32 eOpCode)
{
	// This list and the cases of FloatALUOpcode must stay in step: an opcode accepted here without
	// a case there ends in ZOR_UNREACHABLE.
	switch (eOpCode) {
	case TVOP_ADD:
	case TVOP_MUL:
	case TVOP_MAD:
	case TVOP_RECIP:
	case TVOP_RSQRT:
	case TVOP_EXP:
	case TVOP_LOG:
	case TVOP_LOGHP:
	case TVOP_FLR:
	case TVOP_MOV:
	case TVOP_MOV_RTE:
	case TVOP_TRC:
	case TVOP_CEIL:
	case TVOP_POW:
	case TVOP_MIN:
	case TVOP_MAX:
	case TVOP_SIN:
	case TVOP_COS:
	case TVOP_SINMP:
	case TVOP_COSMP:
	case TVOP_SINHP:
	case TVOP_COSHP:
	case TVOP_DSX_COARSE:
	case TVOP_DSY_COARSE:
	case TVOP_DSX_FINE:
	case TVOP_DSX_FASTEST:
	case TVOP_DSY_FINE:
	case TVOP_DSY_FASTEST:
	case TVOP_SETBEQ:
	case TVOP_SETBGE:
	case TVOP_SETBLT:
	case TVOP_SETBNE:
	case TVOP_SETBGT:
	case TVOP_SETBLE:
	case TVOP_SETBINF:
	case TVOP_SETBNAN:
	case TVOP_SQRT:
	case TVOP_GCMP:
	case TVOP_GEXP:
	case TVOP_SETANYINSTANCESTRUE:
	case TVOP_SETALLINSTANCESTRUE:
	case TVOP_SETALLINSTANCESEQUAL:
	case TVOP_BROADCAST_FIRST:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Gives the first choice of opcode; ConvertFloatALU replaces it for channel w of GCMP and GEXP,
// for a square root made from a reciprocal, and for moves without modifiers. TVOP_FLR maps to a
// move because the rounding down is done by a source modifier.
static IOPCODE FloatALUOpcode(ZOR_STATE *psState, ZEL_INT32 eOpCode)
{
	switch (eOpCode) {
	case TVOP_ADD:
		return IFADD;
	case TVOP_MUL:
		return IFMUL;
	case TVOP_MAD:
		return IFMAD;
	case TVOP_RECIP:
		return IFRCP;
	case TVOP_RSQRT:
		return IFRSQ;
	case TVOP_EXP:
		return IFEXP;
	case TVOP_LOG:
		return IFLOG;
	case TVOP_LOGHP:
		return IFLOG_HP;
	case TVOP_FLR:
	case TVOP_MOV:
	case TVOP_MOV_RTE:
		return IFMOV;
	case TVOP_TRC:
		return IFTRC;
	case TVOP_CEIL:
		return IFCEIL;
	case TVOP_POW:
		return IFPOW;
	case TVOP_MIN:
		return IFMIN;
	case TVOP_MAX:
		return IFMAX;
	case TVOP_SIN:
	case TVOP_SINMP:
	case TVOP_SINHP:
		return IFSIN;
	case TVOP_COS:
	case TVOP_COSMP:
	case TVOP_COSHP:
		return IFCOS;
	case TVOP_DSX_COARSE:
		return IFDSX;
	case TVOP_DSY_COARSE:
		return IFDSY;
	case TVOP_DSX_FINE:
	case TVOP_DSX_FASTEST:
		return IFDSX_FINE;
	case TVOP_DSY_FINE:
	case TVOP_DSY_FASTEST:
		return IFDSY_FINE;
	case TVOP_SETBEQ:
	case TVOP_SETBGE:
	case TVOP_SETBLT:
	case TVOP_SETBNE:
	case TVOP_SETBGT:
	case TVOP_SETBLE:
	case TVOP_SETBINF:
	case TVOP_SETBNAN:
		return IFCOMPBOOL;
	case TVOP_SQRT:
		return IFSQRT;
	case TVOP_GCMP:
		return IFGCMP;
	case TVOP_GEXP:
		return IFGEXP;
	case TVOP_SETANYINSTANCESTRUE:
	case TVOP_SETALLINSTANCESTRUE:
	case TVOP_SETALLINSTANCESEQUAL:
		return ISHADERGROUP;
	case TVOP_BROADCAST_FIRST:
		return ISELECT_FIRST_VALID;
	default:
		ZOR_UNREACHABLE();
	}
}

// The default serves SETBNE and SETBNAN: the latter compares a value with itself, and only NaN
// differs from itself. SETBINF tests for equality because its second operand is made infinity.
static TEST_TYPE SetBTestType(ZEL_INT32 eOpCode)
{
	switch (eOpCode) {
	case TVOP_SETBEQ:
	case TVOP_SETBINF:
		return TEST_TYPE_EQ;
	case TVOP_SETBGE:
		return TEST_TYPE_GTE;
	case TVOP_SETBLT:
		return TEST_TYPE_LT;
	case TVOP_SETBGT:
		return TEST_TYPE_GT;
	case TVOP_SETBLE:
		return TEST_TYPE_LTE;
	default:
		return TEST_TYPE_NEQ;
	}
}

// The main instruction of a channel is allocated outside the block, and the opcode's case may
// first append helper instructions whose temporaries it reads. It is appended once its sources,
// modifiers and destination are settled. psResult ends up as the instruction that writes the
// channel, which is the one that takes the predicate and the destination modifiers.
void ConvertFloatALU(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOp = psInputInst->eOpCode;
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	ZEL_BOOL bOverlap = UseTemps(psInputInst);
	ZEL_UINT32 uSrcCount = GetInputInstDesc(psState, eOp)->uNumSrcArgs;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ZEL_BOOL bPrecise = psDest->bPrecise ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bInvariant = IsChannelPreciseStrict(psState, psDest, uChan);
		// The test is x != x, which ordinary float simplification could reduce to false, so the
		// instruction is marked precise whatever the destination says.
		if (eOp == TVOP_SETBNAN) {
			bPrecise = ZEL_TRUE;
		}
		IOPCODE eOpcode = FloatALUOpcode(psState, eOp);
		// Channel w of GCMP and GEXP is a plain move: a move from the start,
		// since an opcode never changes to one of another instruction type.
		if ((eOp == TVOP_GCMP || eOp == TVOP_GEXP) && uChan == 3) {
			eOpcode = IFMOV;
		}
		ZEL_BOOL bSqrtByRecip = ZEL_FALSE;
		// The square root is taken as the reciprocal of the reciprocal square root: for 4 these
		// are 0.5 and then 2. The two steps may round differently from a direct square root, so
		// precise, invariant and strict-math cases keep IFSQRT.
		if (eOp == TVOP_SQRT && (psState->uCompilerFlags & TV_GLSL) != 0 &&
		    (psState->uCompilerFlags2 & TV2_STRICT_FPMATH) == 0 && !bPrecise && !bInvariant) {
			eOpcode = IFRCP;
			bSqrtByRecip = ZEL_TRUE;
		}
		INST *psMain = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psMain, eOpcode, 1);
		SetInstFlag(psMain, INST_LOW_PRECISION, bLowP);
		SetInstPreciseFlags(psState, psMain, bPrecise, bInvariant);

		SRC_MOD asSrcMod[MAX_MODIFIER_SOURCES];
		// All slots are cleared, not just those of real sources, because the modifier pass looks
		// at as many slots as the main instruction has arguments.
		for (SRC_MOD &sMod : asSrcMod) {
			ClearSourceModifier(&sMod);
		}
		ARG asSrc[MAX_MODIFIER_SOURCES];
		ZOR_ASSERT(uSrcCount <= MAX_MODIFIER_SOURCES);
		for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
			// Modifiers are not emitted here but handed back in asSrcMod, so the cases below can
			// change them before they reach an instruction.
			ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &asSrc[uSrc], ZEL_TRUE,
			                          &asSrcMod[uSrc], ZEL_TRUE);
		}
		// Instructions that run before the main one, and the one that writes the result.
		INST *psResult = psMain;
		switch (eOp) {
		case TVOP_FLR: {
			// The source's own modifiers are applied by a copy first, and the rounding then works
			// on the copy. For -x with x = 1.5 the copy holds -1.5 and the result is -2; rounding
			// before the negation would give -1.
			ARG sTemp = MakeNewTempArg(psState);
			INST *psCopy = AllocateInst(psState, nullptr);
			SetOpcodeAndDestCount(psState, psCopy, IFMOV, 1);
			SetDestFromArg(psState, psCopy, 0, &sTemp);
			SetSrcFromArg(psState, psCopy, 0, &asSrc[0]);
			SetInstFlag(psCopy, INST_LOW_PRECISION, bLowP);
			SetInstPreciseFlags(psState, psCopy, bPrecise, bInvariant);
			ApplyInstSourceModifiers(psState, psBlock, psCopy, asSrcMod, bLowP);
			AppendInst(psState, psBlock, psCopy);
			asSrc[0] = sTemp;
			ClearSourceModifier(&asSrcMod[0]);
			asSrcMod[0].bFlr = ZEL_TRUE;
			break;
		}
		case TVOP_POW:
			// The base is read as an absolute value: a base of -2 without modifiers counts as 2. A
			// rounding modifier on the base is refused.
			if (asSrcMod[0].bFlr) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "!asSrcMod[0].bFlr");
			}
			asSrcMod[0].bAbsolute = ZEL_TRUE;
			break;
		case TVOP_SETBINF:
			// Compares |x| with positive infinity, so both infinities pass. The sign no longer
			// matters, and the source's negate is dropped.
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, ZOR_FLOAT_INFINITY, &asSrc[1]);
			ClearSourceModifier(&asSrcMod[1]);
			asSrcMod[0].bAbsolute = ZEL_TRUE;
			asSrcMod[0].bNegate = ZEL_FALSE;
			break;
		case TVOP_SETBNAN:
			// The modifiers are copied along with the source; both sides must be the same value
			// for the self-comparison to single out NaN.
			asSrc[1] = asSrc[0];
			asSrcMod[1] = asSrcMod[0];
			break;
		case TVOP_SQRT:
			if (bSqrtByRecip) {
				// The source modifiers go on the reciprocal square root and are then cleared, or
				// the final reciprocal would apply them a second time.
				ARG sTemp = MakeNewTempArg(psState);
				INST *psRsq = AllocateInst(psState, nullptr);
				SetOpcodeAndDestCount(psState, psRsq, IFRSQ, 1);
				SetDestFromArg(psState, psRsq, 0, &sTemp);
				SetSrcFromArg(psState, psRsq, 0, &asSrc[0]);
				SetInstFlag(psRsq, INST_LOW_PRECISION, bLowP);
				ApplyInstSourceModifiers(psState, psBlock, psRsq, asSrcMod, bLowP);
				AppendInst(psState, psBlock, psRsq);
				asSrc[0] = sTemp;
				ClearSourceModifier(&asSrcMod[0]);
			}
			break;
		case TVOP_SETANYINSTANCESTRUE:
		case TVOP_SETALLINSTANCESTRUE:
		case TVOP_SETALLINSTANCESEQUAL:
			ZOR_ASSERT(eOpcode == ISHADERGROUP);
			// The group operation is the opcode's number less 156, so it depends on the numeric
			// values of these three opcodes and changes if they are renumbered.
			psMain->u.psShaderGroup->eGroupOp = static_cast<ZEL_UINT32>(eOp - 156);
			break;
		default:
			break;
		}
		if (eOpcode == IFSIN || eOpcode == IFCOS) {
			psMain->u.psSinCos->uForm = (eOp == TVOP_SIN || eOp == TVOP_COS) ? 1U : 0U;
		}
		// The main instruction can take fewer sources than the input has: the move used for
		// channel w reads source 0 alone. SETBINF and SETBNAN filled in their second operand
		// above, so the count is set to 2 for them.
		ZEL_UINT32 uMainSrcs = GetArgumentCount(psMain) < uSrcCount ? GetArgumentCount(psMain) : uSrcCount;
		if (eOp == TVOP_SETBINF || eOp == TVOP_SETBNAN) {
			uMainSrcs = 2;
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < uMainSrcs; uSrc++) {
			SetSrcFromArg(psState, psMain, uSrc, &asSrc[uSrc]);
		}
		// Without modifiers a float move is a plain copy and becomes IMOV. TVOP_FLR is kept out by
		// the bFlr flag set in its case, and the opcode test further down skips the modifier pass
		// since nothing is left to apply.
		if (psMain->eOpcode == IFMOV && !asSrcMod[0].bNegate && !asSrcMod[0].bAbsolute && !asSrcMod[0].bFlr) {
			// The two moves have different instruction types: the type data is rebuilt.
			SetOpcode(psState, psMain, IMOV);
			SetInstPreciseFlags(psState, psMain, bPrecise, bInvariant);
			SetInstFlag(psMain, INST_LOW_PRECISION, bLowP);
		}
		if (psMain->eOpcode != IMOV) {
			ApplyInstSourceModifiers(psState, psBlock, psMain, asSrcMod, bLowP);
		}

		ARG sDest;
		ChannelDest(psState, psInputConv, psInputInst, uChan, bOverlap, asTemps, &sDest);
		if (psMain->eOpcode == IFCOMPBOOL) {
			SetInstTestType(psState, psMain, SetBTestType(eOp));
			// The comparison goes to a temporary, and a select turns any nonzero result into
			// 0xFFFFFFFF and zero into 0. The comparison runs unpredicated; the predicate goes on
			// the select, which is the instruction that writes the destination.
			ARG sBool = MakeNewTempArg(psState);
			SetDestFromArg(psState, psMain, 0, &sBool);
			AppendInst(psState, psBlock, psMain);
			ARG sAllOnes;
			ARG sZero;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0xFFFFFFFFU, &sAllOnes);
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
			psResult = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &sDest, &sBool, &sAllOnes, &sZero,
			                        TEST_TYPE_NEQ);
			SetInstPreciseFlags(psState, psResult, bPrecise, bInvariant);
		} else if (psMain->eOpcode == ISELECT_FIRST_VALID) {
			// The selected value takes a detour through a temporary so that the input predicate
			// falls on the move and not on the selection itself.
			ARG sFirst = MakeNewTempArg(psState);
			SetDestFromArg(psState, psMain, 0, &sFirst);
			AppendInst(psState, psBlock, psMain);
			psResult = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sFirst);
			SetInstPreciseFlags(psState, psResult, bPrecise, bInvariant);
		} else {
			SetDestFromArg(psState, psMain, 0, &sDest);
			AppendInst(psState, psBlock, psMain);
		}
		// Under an overlap the temporary is written unconditionally and the final move carries the
		// predicate. This must come before the modifiers, which copy their predicate from
		// psResult.
		if (!bOverlap) {
			SetInstPredicateFromInput(psState, psResult, psInputInst->uPredicate, uChan);
		}
		ApplyDestModifiers(psState, psBlock, &sDest, psDest, psResult, uChan);
	}
	if (bOverlap) {
		MoveTempsToDest(psState, psInputConv, psInputInst, asTemps, ZEL_TRUE);
	}
}

/*
 * Comparisons into predicates.
 */

void ConvertFloatCompare(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	// The comparison's precision is taken from the first source alone, so the two formats have to
	// agree.
	if (psSrc1->eFormat != psSrc2->eFormat) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psSrc1->eFormat == psSrc2->eFormat");
	}
	if (uCompKind < 1 || uCompKind > 6) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
	}
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psSrc1->eFormat);
	const INPUT_REGISTER *apsSrc[2] = {psSrc1, psSrc2};
	ARG asArg[2];
	ZEL_UINT32 auComponent[2];
	for (ZEL_UINT32 uOp = 0; uOp < 2; uOp++) {
		SRC_MOD sMod;
		ConvertInputSourceChannel(psState, psBlock, apsSrc[uOp], uChan, &asArg[uOp], ZEL_TRUE, &sMod, ZEL_TRUE);
		// A component selection can stay on the comparison, but the other modifiers go through a
		// move. That move is given the whole modifier, component included, so the comparison then
		// reads component 0 of the temporary.
		auComponent[uOp] = sMod.uComponent;
		if (sMod.bNegate || sMod.bAbsolute || sMod.bFlr) {
			ARG sTemp = MakeNewTempArg(psState);
			INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, &sTemp, &asArg[uOp]);
			SetSourceModifier(psState, psMove, 0, &sMod);
			if (uOp == 0) {
				SetInstFlag(psMove, INST_LOW_PRECISION, bLowP);
			}
			asArg[uOp] = sTemp;
			auComponent[uOp] = 0;
		}
	}
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredDest, &sPred);
	INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFCOMP, &sPred, &asArg[0], &asArg[1]);
	for (ZEL_UINT32 uOp = 0; uOp < 2; uOp++) {
		if (auComponent[uOp] != 0) {
			SetSourceComponent(psState, psTest, uOp, auComponent[uOp]);
		}
	}
	SetInstTestType(psState, psTest, GetTestTypeForInputCompOp(psState, uCompKind));
	SetInstFlag(psTest, INST_LOW_PRECISION, bLowP);
	// uPredNum may be ZOR_PREDREG_NONE, which is what the optional decoding in ConvertSetPredicate
	// gives for an unpredicated instruction.
	SetOptionalPredicate(psState, psTest, uPredNum, bPredNeg);
}

// Sources 0 and 2 are the values compared, and source 1 carries the operator in its register
// number. The comparison function is chosen once from the format of source 0 and then called for
// each written channel; float and integer versions share one signature, so the loop does not care
// which it is.
void ConvertSetPredicate(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psSrc0 = &psInputInst->asSrc[0];
	const INPUT_REGISTER *psSrc2 = &psInputInst->asSrc[2];
	if (psSrc2->eFormat != psSrc0->eFormat) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psSrc->asSrc[2].eFormat == psSrc->asSrc[0].eFormat");
	}
	if (psInputInst->sDest.eType != TVREG_TYPE_PREDICATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "SETP writes a predicate register.");
	}
	if (psInputInst->asSrc[1].eType != TVREG_TYPE_COMPOP) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
	}
	PFN_INT_COMPARE_TO_PREDICATE pfnCompare;
	switch (psSrc0->eFormat) {
	case TV_REGFORMAT_F32:
	case TV_REGFORMAT_F16:
	case TV_REGFORMAT_C10:
		pfnCompare = ConvertFloatCompare;
		break;
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
		// The table is indexed by width: entry 0 for 32 bits, 1 for 16 and 2 for 8.
		pfnCompare = g_apfnConvertIntCompareToPredicate[0];
		break;
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		pfnCompare = g_apfnConvertIntCompareToPredicate[1];
		break;
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		pfnCompare = g_apfnConvertIntCompareToPredicate[2];
		break;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported comparison format.");
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psInputInst->sDest.u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		// Each channel of the destination is a predicate register of its own, and the guarding
		// predicate is decoded per channel too.
		ZEL_UINT32 uPredDest = GetInputPredicateRegister(psState, psInputInst->sDest.uNum, uChan);
		ZEL_UINT32 uPred;
		ZEL_BOOL bNeg;
		DecodeOptionalInputPredicate(psState, &uPred, &bNeg, psInputInst->uPredicate, uChan);
		pfnCompare(psState, psInputConv->psBlock, uPredDest, psInputInst->asSrc[1].uNum, psSrc0, psSrc2, uChan, uPred,
		           bNeg);
	}
}

/*
 * Selects.
 */

void ConvertSelect(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// TVOP_CMP takes source 1 where source 0 is at least zero and source 2 elsewhere; TVOP_MOVCBIT
	// takes source 1 where source 0 is nonzero as an integer.
	ZEL_INT32 eOp = psInputInst->eOpCode;
	ZOR_ASSERT_TEXT(eOp == TVOP_CMP || eOp == TVOP_MOVCBIT,
	                "psInputInst->eOpCode == TVOP_CMP || psInputInst->eOpCode == TVOP_MOVCBIT");
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_BOOL bLowP = IsLowPrecisionFormat(psDest->eFormat);
	ZEL_BOOL bOverlap = UseTemps(psInputInst);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	// For TVOP_CMP the modifiers of the condition are not simply applied: they decide which test
	// is emitted, and whether one is needed.
	ZEL_UINT32 uCondMod = psInputInst->asSrc[0].byMod & (TVREG_SOURCE_NEGATE | TVREG_SOURCE_ABS);
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG asSrc[3];
		for (ZEL_UINT32 uSrc = 0; uSrc < 3; uSrc++) {
			ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &asSrc[uSrc], ZEL_FALSE,
			                          nullptr, ZEL_FALSE);
			ZEL_UINT32 uMod = psInputInst->asSrc[uSrc].byMod & (TVREG_SOURCE_NEGATE | TVREG_SOURCE_ABS);
			// The two selected values get their modifiers through a move at once. The condition is
			// left as read, because the choice of test below accounts for its modifiers.
			if (uSrc != 0 && uMod != 0) {
				EmitFloatModifierMove(psState, psBlock, &asSrc[uSrc], uMod);
			}
		}
		ARG sDest;
		ChannelDest(psState, psInputConv, psInputInst, uChan, bOverlap, asTemps, &sDest);
		INST *psResult;
		if (eOp == TVOP_MOVCBIT) {
			psResult = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &sDest, &asSrc[0], &asSrc[1],
			                        &asSrc[2], TEST_TYPE_NEQ);
		} else if (uCondMod == TVREG_SOURCE_ABS) {
			// |x| >= 0 always holds.
			psResult = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asSrc[1]);
		} else {
			TEST_TYPE eTest = TEST_TYPE_GTE;
			// A lone negate is really carried out and the test stays at >= 0: x = 3 becomes -3 and
			// selects source 2. With both modifiers the unmodified x is compared with zero
			// instead, which saves the move.
			if (uCondMod == TVREG_SOURCE_NEGATE) {
				EmitFloatModifierMove(psState, psBlock, &asSrc[0], TVREG_SOURCE_NEGATE);
			} else if (uCondMod != 0) {
				// -|x| >= 0 only for x = 0.
				eTest = TEST_TYPE_EQ;
			}
			psResult = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC, &sDest, &asSrc[0], &asSrc[1],
			                        &asSrc[2], eTest);
		}
		SetInstFlag(psResult, INST_LOW_PRECISION, bLowP);
		SetInstPreciseFlags(psState, psResult, psDest->bPrecise, IsChannelPreciseStrict(psState, psDest, uChan));
		// As in ConvertFloatALU, the predicate goes here or on the final moves, and it has to be
		// set before the destination modifiers read it.
		if (!bOverlap) {
			SetInstPredicateFromInput(psState, psResult, psInputInst->uPredicate, uChan);
		}
		ApplyDestModifiers(psState, psBlock, &sDest, psDest, psResult, uChan);
	}
	if (bOverlap) {
		MoveTempsToDest(psState, psInputConv, psInputInst, asTemps, ZEL_TRUE);
	}
}

/*
 * Broadcasts and SAVEMASK.
 */

static void SpecialRegisterArg(ZOR_STATE *psState, ZEL_UINT32 uNum, ARG *psArg)
{
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, PROGRAM_MAIN, psArg, ZEL_FALSE);
}

void ConvertBroadcast(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// For each written channel, a predicate is set where the lane number in source 1 equals
	// special register 14, and the broadcast takes the value together with that predicate. Results
	// go to temporaries even without an overlap: the input predicate then guards the final moves
	// and leaves the broadcast itself unconditional.
	ZEL_BOOL bSafe = psInputInst->eOpCode == TVOP_BROADCAST_SAFE ? ZEL_TRUE : ZEL_FALSE;
	if (bSafe && psInputInst->asSrc[2].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[2].eType == TVREG_TYPE_IMMEDIATE");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psInputInst->sDest.u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sValue;
		ARG sLane;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue, ZEL_FALSE, nullptr,
		                          ZEL_FALSE);
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[1], uChan, &sLane, ZEL_FALSE, nullptr,
		                          ZEL_FALSE);
		ARG sInstance;
		SpecialRegisterArg(psState, 14, &sInstance);
		ARG sPred;
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sLane,
		                       &sInstance);
		asTemps[uChan] = MakeNewTempArg(psState);
		if (bSafe) {
			ARG sImm;
			// The third source is an immediate, whose value is held in uNum; the check at the top
			// rejects other register types before that number is used.
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, psInputInst->asSrc[2].uNum, &sImm);
			EmitInst3Src(psState, psBlock, nullptr, nullptr, IBROADCAST_SAFE, &asTemps[uChan], &sValue, &sPred, &sImm);
		} else {
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IBROADCAST, &asTemps[uChan], &sValue, &sPred);
		}
	}
	MoveTempsToDest(psState, psInputConv, psInputInst, asTemps, ZEL_FALSE);
}

void ConvertSaveMask(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// The mode, held in the number of source 0, says which special register is copied. Modes 0 to
	// 2 give all written channels the same register, modes 3 and 4 use a different one for x than
	// for the others, and mode 5 chooses by the TV_MSAA_RT compiler flag.
	ZEL_UINT32 uMode = psInputInst->asSrc[0].uNum;
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask;
	if (uMode > 5) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid savemask mode");
	}
	// Mode 3 yields a pair, register 52 in x and 53 in y, so the mask must be exactly .xy.
	if (uMode == 3 && uMask != 3U) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "SAVEMASK dest should be .xy");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
		ARG sSpecial;
		if (uMode == 4) {
			SpecialRegisterArg(psState, uChan == 0 ? 54U : 55U, &sSpecial);
			INST *psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IOP213, &sDest, &sSpecial, nullptr);
			// IOP213 has a second source that this use does not fill; it is marked unused after
			// the instruction is made with a null argument.
			SetSrcUnused(psState, psInst, 1);
			continue;
		}
		// Modes 0 to 2 index this table; 3 and 5 pick their register in the branches below and 4
		// has already left the loop.
		static const ZEL_UINT32 auRegs[] = {48, 49, 50, 52};
		ZEL_UINT32 uReg;
		if (uMode == 5) {
			uReg = (psState->uCompilerFlags & TV_MSAA_RT) != 0 ? 48U : 49U;
		} else if (uMode == 3) {
			uReg = uChan == 0 ? 52U : 53U;
		} else {
			uReg = auRegs[uMode];
		}
		SpecialRegisterArg(psState, uReg, &sSpecial);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sSpecial);
	}
}

/*
 * Texture loads.
 */

void ConvertTextureLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// The sampling code leaves its results in consecutive temporaries from uFirst on, and this
	// function moves them to the destination. The destination is first written after the sample is
	// emitted, so an overlap with the sources needs no extra temporaries here.
	ZEL_UINT32 uFirst;
	CODEBLOCK *psBlock = ConvertSampleInstruction(psState, psInputConv, psInputConv->psBlock, psInputInst, &uFirst);
	// Sampling may end in a different block. The context has to follow it, because the destination
	// conversion below and the code after this instruction continue from psInputConv->psBlock.
	psInputConv->psBlock = psBlock;
	ZEL_BOOL bLod = psInputInst->eOpCode == TVOP_LDLOD ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
		INST *psMove;
		if (!bLod) {
			ARG sResult;
			// Results are placed by channel number and not packed by the mask: with only z
			// written, the value comes from uFirst + 2.
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uFirst + uChan, &sResult);
			psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sResult);
		} else if (uChan < 2) {
			// The level of detail comes as two parts to add: x from results 3 and 5, y from 4 and 6.
			ARG sA;
			ARG sB;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uFirst + 3U + uChan, &sA);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uFirst + 5U + uChan, &sB);
			psMove = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, &sA, &sB);
		} else {
			// A level-of-detail query has values for x and y only, so z and w are set to zero when
			// the mask asks for them.
			ARG sZero;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
			psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sZero);
		}
		// Set before the modifiers are applied, since they take their predicate from this move.
		SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
		ApplyDestModifiers(psState, psBlock, &sDest, psDest, psMove, uChan);
	}
}
