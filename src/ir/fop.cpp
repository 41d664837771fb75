/*
 * Rewrites plain float moves, arithmetic, compares, selects, packs and unpacks as IFOP
 * instructions. ConvertToFOP classifies the test, looks up a row of g_asFOPConversions, settles
 * the test and select stages, and moves modifiers the target slots refuse into extra copies. Only
 * then does it build the IFOP, move the operands across and free the original. The order matters,
 * because classification and select matching read operands and modifiers that the copies replace.
 * The select-form helpers at the end can also be called ahead of a conversion to learn whether an
 * IMOVC has a usable form.
 */
#include "ir/fop.h"

#include "api/talvern.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

#define FOP_MOD_NEGATE 0x01U
#define FOP_MOD_ABSOLUTE 0x02U
#define FOP_MOD_FLOOR 0x04U
#define FOP_MOD_CLAMP 0x08U
#define FOP_MOD_FORMAT_F32 0x10U
#define FOP_MOD_FORMAT_F16 0x20U
#define FOP_MOD_FORMAT_UNORM8 0x40U
#define FOP_MOD_FORMAT_BYTES16 0x80U

// Floor only on source 2; the clamp and formats 3 and 4 on none.
const ZEL_UINT32 g_auFOP_SrcModsSupported[FOP_ALU_SOURCE_COUNT] = {0x33, 0x33, 0x37};

#define FLOAT_IMM_ONE 0x3F800000U
#define FLOAT_IMM_POSITIVE_INFINITY 0x7F800000U

// Tells whether ALU source uSrc can read a value with this format and modifier. Each requested
// modifier must have its bit in the slot's mask: floor on source 0 fails because 0x33 lacks 0x04,
// while source 2 with 0x37 takes it.
ZEL_BOOL IsFOPSrcModSupported(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uSrc,
                              const FOP_SRC_FORMAT_AND_MOD *psFormatAndMod)
{
	ZOR_ASSERT(eOpcode == IFOP);
	ZOR_ASSERT(uSrc < FOP_ALU_SOURCE_COUNT);
	ZEL_UINT32 uMask = g_auFOP_SrcModsSupported[uSrc];
	const SRC_MOD *psMod = &psFormatAndMod->sMod;
	if ((psMod->bNegate && (uMask & FOP_MOD_NEGATE) == 0) || (psMod->bAbsolute && (uMask & FOP_MOD_ABSOLUTE) == 0) ||
	    (psMod->bFlr && (uMask & FOP_MOD_FLOOR) == 0)) {
		return ZEL_FALSE;
	}
	// A clamp decides the answer by itself, and the format is not looked at. No slot has the clamp
	// bit, so the answer is currently false for each of them.
	if (psMod->bClamp) {
		return (uMask & FOP_MOD_CLAMP) != 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	switch (psFormatAndMod->eFormat) {
	case FLOAT_FMT_F16:
		return (uMask & FOP_MOD_FORMAT_F16) != 0 ? ZEL_TRUE : ZEL_FALSE;
	case FLOAT_FMT_F32:
		return (uMask & FOP_MOD_FORMAT_F32) != 0 ? ZEL_TRUE : ZEL_FALSE;
	case FLOAT_FMT_UNORM8:
		return (uMask & FOP_MOD_FORMAT_UNORM8) != 0 ? ZEL_TRUE : ZEL_FALSE;
	case FLOAT_FMT_BYTES16:
		return (uMask & FOP_MOD_FORMAT_BYTES16) != 0 ? ZEL_TRUE : ZEL_FALSE;
	// Formats without a bit of their own are not restricted.
	default:
		return ZEL_TRUE;
	}
}

// Puts every source in a known unused state, so that a builder needs to set only the slots its
// operation reads.
static void SetAllSrcsUnused(ZOR_STATE *psState, INST *psInst)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		SetSrcUnused(psState, psInst, uArg);
	}
}

// Builds a move through source 2, the slot the conversion table also uses for FOP_OP_FMOV. The
// caller has to insert the result into a block.
INST *CreateFOPInst(ZOR_STATE *psState, const ARG *psDest, ZEL_UINT32 uDestComponent, const ARG *psSrc,
                    ZEL_UINT32 eSrcFormat, ZEL_UINT32 uSrcComponent)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, IFOP, 1);
	FOP_PARAMS *psFOP = psInst->u.psFOP;
	psFOP->eDestFormat = FLOAT_FMT_F16;
	psFOP->uDestComponent = uDestComponent;
	SetAllSrcsUnused(psState, psInst);
	SetSrcFromArg(psState, psInst, 2, psSrc);
	psFOP->asSrc[2].eFormat = eSrcFormat;
	// An F32 source fills the whole register, so the caller's component is ignored for it.
	if (eSrcFormat != FLOAT_FMT_F32) {
		psFOP->asSrc[2].uComponent = uSrcComponent;
	}
	psFOP->eOp = FOP_OP_FMOV;
	SetDestFromArg(psState, psInst, FOP_DST0_DEST_IDX, psDest);
	return psInst;
}

/* Conversion of the plain float instructions. */

namespace {

// How a compare's test is read.
enum FOP_TEST_FORM : ZEL_UINT32 {
	FOP_TEST_FORM_PLAIN,
	// x != x, which holds exactly for a NaN.
	FOP_TEST_FORM_NAN,
	// |x| == +infinity.
	FOP_TEST_FORM_INF,
};

// The test or select stage is taken from the instruction.
const ZEL_UINT32 FOP_FROM_INST = 0xFFFFFFFFU;

// One row describes how an opcode, in one test form, maps onto the stages of an IFOP.
// FOP_FROM_INST in the test or select field means that ConvertToFOP works the value out from the
// instruction.
typedef struct FOP_CONVERSION_TAG {
	IOPCODE eOpcode;
	FOP_TEST_FORM eTestForm;
	ZEL_UINT32 eOp;
	// Input argument i goes to IFOP source auSlot[i].
	ZEL_UINT32 uArgCount;
	// Entries from uArgCount on are padding and are not read. A slot can also be the predicate or
	// mask source, which lies beyond the ALU sources and takes no modifier.
	ZEL_UINT32 auSlot[3];
	ZEL_UINT32 eTestOp0;
	ZEL_UINT32 eMovc;
	ZEL_UINT32 bSaturate;
	// The compared value is read without the absolute modifier the
	// infinity test puts on it.
	ZEL_UINT32 bDropArg0Absolute;
} FOP_CONVERSION;

// IFADD with slots {0, 2} puts its second argument in source 2 and leaves source 1 unused. The NaN
// and infinity rows take one argument, because the other side is either the same value or the
// constant implied by the test. For IFMIN and IFMAX the test picks source 0 when it holds and
// source 2 otherwise.
const FOP_CONVERSION g_asFOPConversions[] = {
    {IFMAD, FOP_TEST_FORM_PLAIN, FOP_OP_FMAD, 3, {0, 1, 2}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IFMUL, FOP_TEST_FORM_PLAIN, FOP_OP_FMUL, 2, {0, 1, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IFFLUSHDENORM, FOP_TEST_FORM_PLAIN, FOP_OP_FMUL, 2, {0, 1, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IFADD, FOP_TEST_FORM_PLAIN, FOP_OP_FADD, 2, {0, 2, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IFMOV, FOP_TEST_FORM_PLAIN, FOP_OP_FMOV, 1, {2, 0, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IFSAT01, FOP_TEST_FORM_PLAIN, FOP_OP_FMOV, 1, {2, 0, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 1, 0},
    {IUNPCK, FOP_TEST_FORM_PLAIN, FOP_OP_FMOV, 1, {2, 0, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IPCKF16F32, FOP_TEST_FORM_PLAIN, FOP_OP_FMOV, 2, {FOP_MASKDEST_SOURCE_IDX, 2, 0}, FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF, 0, 0},
    {IFFRC, FOP_TEST_FORM_PLAIN, FOP_OP_FFRC, 1, {0, 0, 0}, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, 0, 0},
    {IMOVC_PRED, FOP_TEST_FORM_PLAIN, FOP_OP_PMOVC, 3, {FOP_PREDICATE_SOURCE_IDX, 2, 0}, FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF, 0, 0},
    {IFCOMP, FOP_TEST_FORM_PLAIN, FOP_OP_FTEST, 2, {0, 2, 0}, FOP_FROM_INST, FOP_MOVC_UNDEF, 0, 0},
    {IFCOMP, FOP_TEST_FORM_NAN, FOP_OP_FMOV, 1, {2, 0, 0}, FOP_TEST_NAN, FOP_MOVC_UNDEF, 0, 0},
    {IFCOMP, FOP_TEST_FORM_INF, FOP_OP_FMOV, 1, {2, 0, 0}, FOP_TEST_INF, FOP_MOVC_UNDEF, 0, 1},
    {IFCOMPBOOL, FOP_TEST_FORM_PLAIN, FOP_OP_FMOVC, 2, {0, 2, 0}, FOP_FROM_INST, FOP_MOVC_ONE_ZERO, 0, 0},
    {IMOVC, FOP_TEST_FORM_PLAIN, FOP_OP_FMOVC, 2, {0, 2, 0}, FOP_FROM_INST, FOP_FROM_INST, 0, 0},
    {IFMIN, FOP_TEST_FORM_PLAIN, FOP_OP_FMOVC, 2, {0, 2, 0}, FOP_TEST_MINCMP, FOP_MOVC_SRC0_SRC2, 0, 0},
    {IFMAX, FOP_TEST_FORM_PLAIN, FOP_OP_FMOVC, 2, {0, 2, 0}, FOP_TEST_MAXCMP, FOP_MOVC_SRC0_SRC2, 0, 0},
};

// The compare forms of the test types, by TEST_TYPE.
const ZEL_UINT32 g_aeFOPTestOfTestType[TEST_TYPE_COUNT] = {
    /* TEST_TYPE_INVALID */ FOP_TEST_UNUSED,
    /* TEST_TYPE_GT */ FOP_TEST_GT,
    /* TEST_TYPE_GTE */ FOP_TEST_GE,
    /* TEST_TYPE_EQ */ FOP_TEST_EQ,
    /* TEST_TYPE_LT */ FOP_TEST_LT,
    /* TEST_TYPE_LTE */ FOP_TEST_LE,
    /* TEST_TYPE_NEQ */ FOP_TEST_NE,
    /* TEST_TYPE_NOT_GTE */ FOP_TEST_MINCMP,
    /* TEST_TYPE_NOT_LT */ FOP_TEST_MAXCMP,
};

ZEL_BOOL HasUsedModifier(const SRC_MOD *psMod)
{
	return (psMod != nullptr && IsSourceModifierUsed(psMod)) ? ZEL_TRUE : ZEL_FALSE;
}

// |x| == +infinity, where neither side's modifier can move a value onto or
// off +infinity other than through the absolute value: a negate or clamp on
// either side would make the two tests differ.
ZEL_BOOL IsInfinityTest(ZOR_STATE *psState, const INST *psInst)
{
	const SRC_MOD *psMod0 = GetSourceModifier(psState, psInst, 0);
	const SRC_MOD *psMod1 = GetSourceModifier(psState, psInst, 1);
	if (psMod0 == nullptr || !psMod0->bAbsolute || psMod0->bNegate || psMod0->bClamp) {
		return ZEL_FALSE;
	}
	// An absolute or floor on this side is harmless, since both leave +infinity unchanged.
	if (psMod1 != nullptr && (psMod1->bNegate || psMod1->bClamp)) {
		return ZEL_FALSE;
	}
	return IsImmediateSrcValue(psState, &psInst->asArg[1], FLOAT_IMM_POSITIVE_INFINITY);
}

// Only IFCOMP takes the one-source forms: the select of IMOVC and IFCOMPBOOL
// pairs with the two-source compares alone.
FOP_TEST_FORM ClassifyTest(ZOR_STATE *psState, const INST *psIn)
{
	if (psIn->eOpcode != IFCOMP) {
		return FOP_TEST_FORM_PLAIN;
	}
	TEST_TYPE eTestType = GetInstTestType(psState, psIn);
	// The modifiers must match as well as the registers: x != -x also holds for ordinary numbers
	// such as 1, so it is no NaN test.
	if (eTestType == TEST_TYPE_NEQ && EqualSrcsAndModifiers(psState, psIn, 0, psIn, 1)) {
		return FOP_TEST_FORM_NAN;
	}
	if (eTestType == TEST_TYPE_EQ && IsInfinityTest(psState, psIn)) {
		return FOP_TEST_FORM_INF;
	}
	return FOP_TEST_FORM_PLAIN;
}

// The opcode and test form together pick the row, which is how the three IFCOMP rows are told
// apart. An opcode without a row is a caller error and ends in ZOR_UNREACHABLE.
const FOP_CONVERSION *FindFOPConversion(ZOR_STATE *psState, IOPCODE eOpcode, FOP_TEST_FORM eTestForm)
{
	for (const FOP_CONVERSION &sRow : g_asFOPConversions) {
		if (sRow.eOpcode == eOpcode && sRow.eTestForm == eTestForm) {
			return &sRow;
		}
	}
	ZOR_UNREACHABLE();
}

// An argument whose modifier the slot refuses is read through an IFMOV into
// a new temporary, and psIn reads that without modifier.
void LegaliseFOPArgument(ZOR_STATE *psState, INST *psIn, ZEL_UINT32 uArg, ZEL_UINT32 uSlot,
                         ZEL_BOOL bDropAbsolute)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psIn, uArg);
	if (!HasUsedModifier(psMod)) {
		return;
	}
	ZOR_ASSERT(uSlot < FOP_ALU_SOURCE_COUNT);
	// Checking as F32 also serves the F16 source of an IUNPCK, because each slot's mask has both
	// format bits set.
	FOP_SRC_FORMAT_AND_MOD sFormatAndMod = {FLOAT_FMT_F32, *psMod};
	// ConvertToFOP strips this absolute from the final source, so it must not force a copy here.
	if (bDropAbsolute) {
		sFormatAndMod.sMod.bAbsolute = ZEL_FALSE;
	}
	if (IsFOPSrcModSupported(psState, IFOP, uSlot, &sFormatAndMod)) {
		return;
	}
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMov;
	if (psMod->bClamp) {
		// No slot takes the clamp, so a move carrying it could never be
		// converted itself: the copy saturates instead, and the negate that
		// follows the clamp stays with the reader.
		psMov = AllocateInst(psState, psIn);
		SetOpcodeAndDestCount(psState, psMov, IFOP, 1);
		SetAllSrcsUnused(psState, psMov);
		// Only the register is meant to carry over with its floor and absolute, which act before
		// the copy saturates. The negate must come after: for x = 3 with clamp and negate, the
		// copy yields 1 and the reader -1, while negating inside the copy would saturate -3 to 0.
		CopySrc(psState, psMov, 2, psIn, uArg);
		FOP_PARAMS *psCopy = psMov->u.psFOP;
		psCopy->eOp = FOP_OP_FMOV;
		psCopy->eDestFormat = FLOAT_FMT_F32;
		psCopy->bSaturate = ZEL_TRUE;
		psCopy->asSrc[2].sMod.bFlr = psMod->bFlr;
		psCopy->asSrc[2].sMod.bAbsolute = psMod->bAbsolute;
		SetDestFromArg(psState, psMov, FOP_DST0_DEST_IDX, &sTemp);
		InsertInstBefore(psState, psIn->psBlock, psMov, psIn);
	} else {
		// With the clamp handled above, what is left to refuse is a floor on source 0 or 1. The
		// IFMOV can later be converted itself, since its argument goes to source 2, which takes
		// floor.
		psMov = EmitInst1Src(psState, psIn->psBlock, psIn, psIn, IFMOV, &sTemp, &psIn->asArg[uArg]);
		SetSourceModifier(psState, psMov, 0, psMod);
	}
	// The copy computes part of the same expression, so it follows the reader's precision
	// settings.
	SetInstFlag(psMov, INST_LOW_PRECISION, GetInstFlag(psIn, INST_LOW_PRECISION));
	CopyInstPreciseFlags(psState, psMov, psIn);
	SetSrcFromArg(psState, psIn, uArg, &sTemp);
	// Both flags are read before the modifier is cleared. Without a clamp the negate has already
	// gone into the IFMOV, and keeping it here would apply it twice.
	ZEL_BOOL bNegateAfterClamp = psMod->bClamp ? psMod->bNegate : ZEL_FALSE;
	ClearSourceModifier(psMod);
	psMod->bNegate = bNegateAfterClamp;
}

} // namespace

// The instruction must sit in a block, have exactly one destination and use an opcode listed in
// the table. psIn is freed at the end, so callers must continue with the returned instruction.
INST *ConvertToFOP(ZOR_STATE *psState, INST *psIn)
{
	ZOR_ASSERT(psIn->psBlock != NULL);
	ZOR_ASSERT(psIn->uDestCount == 1);
	// This has to come before any modifier is moved out, because the NaN and infinity forms are
	// recognised by their modifiers.
	FOP_TEST_FORM eTestForm = ClassifyTest(psState, psIn);
	const FOP_CONVERSION *psConv = FindFOPConversion(psState, psIn->eOpcode, eTestForm);

	ZEL_UINT32 eTestOp0 = psConv->eTestOp0;
	if (eTestOp0 == FOP_FROM_INST) {
		TEST_TYPE eTestType = GetInstTestType(psState, psIn);
		ZOR_ASSERT(eTestType > TEST_TYPE_INVALID && eTestType < TEST_TYPE_COUNT);
		eTestOp0 = g_aeFOPTestOfTestType[eTestType];
	}
	ZEL_UINT32 eMovc = psConv->eMovc;
	if (eMovc == FOP_FROM_INST) {
		// The form is found by comparing the selected arguments with the tested ones.
		// LegaliseFOPArgument may replace a tested argument with a temporary, after which they
		// would no longer match. An IMOVC without a form must not reach this point.
		eMovc = GetInstMovcFOPForm(psState, psIn);
		ZOR_ASSERT(eMovc != FOP_MOVC_UNDEF);
	}
	ZEL_UINT32 uSrcComponent = 0;
	ZEL_UINT32 eSrcFormat = FLOAT_FMT_F32;
	if (psIn->eOpcode == IUNPCK) {
		// Only a half-float unpack fits: the move reads half 0 or 1 of the source as F16 and
		// writes F32.
		ZOR_ASSERT(GetUNPCKSrcFormat(psState, psIn) == TV_PCK_FORMAT_F16F16);
		eSrcFormat = FLOAT_FMT_F16;
		uSrcComponent = GetUNPCKParam0(psState, psIn);
		ZOR_ASSERT(uSrcComponent <= 1);
	}

	// Refused modifiers are moved out before any source moves.
	for (ZEL_UINT32 uArg = 0; uArg < psConv->uArgCount; uArg++) {
		ZEL_UINT32 uSlot = psConv->auSlot[uArg];
		if (uSlot >= FOP_ALU_SOURCE_COUNT) {
			// The predicate and mask sources have no modifier fields, so a modifier there could
			// not be carried over.
			ZOR_ASSERT(!HasUsedModifier(GetSourceModifier(psState, psIn, uArg)));
			continue;
		}
		LegaliseFOPArgument(psState, psIn, uArg, uSlot, (uArg == 0 && psConv->bDropArg0Absolute) ? ZEL_TRUE : ZEL_FALSE);
	}

	INST *psFOP = AllocateInst(psState, psIn);
	// A compare delivers its result in the predicate destination. The destinations before it must
	// still exist, and the loop below marks them unused.
	ZEL_UINT32 uDestIdx = psIn->eOpcode == IFCOMP ? FOP_PREDICATE_DEST_IDX : FOP_DST0_DEST_IDX;
	SetOpcodeAndDestCount(psState, psFOP, IFOP, uDestIdx + 1);
	for (ZEL_UINT32 uDest = 0; uDest < uDestIdx; uDest++) {
		SetDestUnused(psState, psFOP, uDest);
	}
	SetInstFlag(psFOP, INST_LOW_PRECISION, GetInstFlag(psIn, INST_LOW_PRECISION));
	CopyInstPreciseFlags(psState, psFOP, psIn);
	// Inserting directly before psIn puts the IFOP in its place once psIn is removed.
	InsertInstBefore(psState, psIn->psBlock, psFOP, psIn);
	MoveDestAndPartialDest(psState, psFOP, uDestIdx, psIn, 0);
	CopyPredicate(psState, psFOP, psIn);

	FOP_PARAMS *psParams = psFOP->u.psFOP;
	// A pack writes one F16 half of the register, and its first argument, moved to the mask
	// source, supplies the bytes that the write leaves alone.
	if (psIn->eOpcode == IPCKF16F32) {
		ZOR_ASSERT(g_psInstDesc[psIn->eOpcode].eType == ZOR_INST_TYPE_PCKMASK);
		psParams->eDestFormat = FLOAT_FMT_F16;
		psParams->uDestComponent = psIn->u.psPckMask->uDestElem;
		ZOR_ASSERT(psParams->uDestComponent <= 1);
		psParams->auLiveBytesInDest[FOP_DST0_DEST_IDX] = GetLiveBytesInDest(psState, psIn, 0);
	} else {
		psParams->eDestFormat = FLOAT_FMT_F32;
		psParams->uDestComponent = 0;
	}
	psParams->eOp = psConv->eOp;
	psParams->eTestOp0 = eTestOp0;
	psParams->eTestOp1 = ISA_FOP_TST_OP1_TST;
	psParams->eMovc = eMovc;
	psParams->bSaturate = psConv->bSaturate;

	SetAllSrcsUnused(psState, psFOP);
	for (ZEL_UINT32 uArg = 0; uArg < psConv->uArgCount; uArg++) {
		ZEL_UINT32 uSlot = psConv->auSlot[uArg];
		MoveSrc(psState, psFOP, uSlot, psIn, uArg);
		// asSrc describes ALU sources only, so the predicate and mask sources are finished once
		// moved.
		if (uSlot >= FOP_ALU_SOURCE_COUNT) {
			continue;
		}
		FOP_SRC *psSrc = &psParams->asSrc[uSlot];
		const SRC_MOD *psMod = GetSourceModifier(psState, psIn, uArg);
		if (psMod != nullptr) {
			// The modifier is copied by value because psIn and its own modifiers go away below.
			psSrc->sMod = *psMod;
		} else {
			ClearSourceModifier(&psSrc->sMod);
		}
		// The absolute was part of recognising the infinity test, and FOP_TEST_INF now stands for
		// the whole comparison.
		if (uArg == 0 && psConv->bDropArg0Absolute) {
			psSrc->sMod.bAbsolute = ZEL_FALSE;
		}
		psSrc->eFormat = eSrcFormat;
		psSrc->uComponent = uSrcComponent;
	}
	RemoveAndFreeInst(psState, psIn);
	return psFOP;
}

void ConvertToFOPCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// ConvertToFOP asserts on such an unpack, so it must be filtered out before the call.
	if (psInst->eOpcode == IUNPCK && GetUNPCKSrcFormat(psState, psInst) != TV_PCK_FORMAT_F16F16) {
		return;
	}
	ConvertToFOP(psState, psInst);
}

/* Select forms. */

#define MOVC_ARG_TRUE 2U
#define MOVC_ARG_FALSE 3U

// Argument 1 of the IMOVC ends up in source 2, hence the names of the first two forms: test(a, b)
// ? b : a gives FOP_MOVC_SRC2_SRC0. Compared sources are tried before constants. A mix such as
// test(a, b) ? a : 0, with b other than 0, matches nothing.
ZEL_UINT32 GetMovcFOPForm(ZOR_STATE *psState, IOPCODE eOpcode, const ARG *asArg)
{
	ZOR_ASSERT(eOpcode == IMOVC);
	const ARG *psTrue = &asArg[MOVC_ARG_TRUE];
	const ARG *psFalse = &asArg[MOVC_ARG_FALSE];
	if (EqualArgs(psTrue, &asArg[0]) && EqualArgs(psFalse, &asArg[1])) {
		return FOP_MOVC_SRC0_SRC2;
	}
	if (EqualArgs(psTrue, &asArg[1]) && EqualArgs(psFalse, &asArg[0])) {
		return FOP_MOVC_SRC2_SRC0;
	}
	// Immediates are matched by their bits, 0x3F800000 being 1.0 and 0 being 0.0.
	if (IsImmediateSrcValue(psState, psTrue, FLOAT_IMM_ONE) && IsImmediateSrcValue(psState, psFalse, 0)) {
		return FOP_MOVC_ONE_ZERO;
	}
	if (IsImmediateSrcValue(psState, psTrue, 0) && IsImmediateSrcValue(psState, psFalse, FLOAT_IMM_ONE)) {
		return FOP_MOVC_ZERO_ONE;
	}
	return FOP_MOVC_UNDEF;
}

ZEL_UINT32 GetInstMovcFOPForm(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IMOVC);
	ZOR_ASSERT(GetArgumentCount(psInst) > MOVC_ARG_FALSE);
	ZEL_UINT32 eForm = GetMovcFOPForm(psState, psInst->eOpcode, psInst->asArg);
	// The one and zero forms do not return a compared source, so modifiers on the compare cannot
	// alter their result.
	if ((eForm == FOP_MOVC_SRC0_SRC2 || eForm == FOP_MOVC_SRC2_SRC0) &&
	    (HasUsedModifier(GetSourceModifier(psState, psInst, 0)) ||
	     HasUsedModifier(GetSourceModifier(psState, psInst, 1)))) {
		return FOP_MOVC_UNDEF;
	}
	return eForm;
}
