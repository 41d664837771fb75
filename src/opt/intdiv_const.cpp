/*
 * Turns 8-, 16- and 32-bit integer divisions by a known divisor into multiplies, shifts and masks
 * emitted in front of the divide. A row of the width table supplies the opcodes, and
 * ChooseDivisionMultiplier supplies the reciprocal that the unsigned and signed expansions
 * multiply by. Both expansions settle the quotient first, since a remainder that is not a plain
 * mask is computed from it, and then free the divide. A separate path handles an unsigned
 * remainder whose sole use is an equality test, and rewrites that test so that no quotient is
 * needed.
 */
#include "opt/intdiv_const.h"

#include <bit>

#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/int_const.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"

// The opcodes a division by a constant uses, one row per width.
typedef struct CONST_DIVIDE_WIDTH_TAG {
	IOPCODE eUnsignedDivide;
	IOPCODE eSignedDivide;
	// In bits; also the lookup key when there is no divide opcode to match.
	ZEL_UINT32 uWidth;
	IOPCODE eUnsignedMad;
	IOPCODE eSignedMad;
	IOPCODE eSignedAdd;
	IOPCODE eArithShiftRight;
	IOPCODE eSignedMovc;
	IOPCODE eRotateLeft;
} CONST_DIVIDE_WIDTH;

// The initialisers are positional, so each row must keep the field order of the struct.
static const CONST_DIVIDE_WIDTH g_asConstDivideWidths[] = {
    {IUDIVMOD8, IIDIVMOD8, 8, IUMAD8, IIMAD8, IIADD8, IASR8, IMOVC_I8, IROL8},
    {IUDIVMOD16, IIDIVMOD16, 16, IUMAD16, IIMAD16, IIADD16, IASR16, IMOVC_I16, IROL16},
    {IUDIVMOD32, IIDIVMOD32, 32, IUMAD32, IIMAD32, IIADD32, IASR, IMOVC_I32, IROL},
};

// The row of a divide opcode of the given signedness, or of a width (eOpcode
// IINVALID); any other aborts.
static const CONST_DIVIDE_WIDTH *FindConstDivideWidth(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_BOOL bSigned,
                                                      ZEL_UINT32 uWidth)
{
	for (const CONST_DIVIDE_WIDTH &sRow : g_asConstDivideWidths) {
		IOPCODE eRowOpcode = bSigned ? sRow.eSignedDivide : sRow.eUnsignedDivide;
		if (eOpcode != IINVALID ? eOpcode == eRowOpcode : uWidth == sRow.uWidth) {
			return &sRow;
		}
	}
	ZOR_UNREACHABLE();
}

// Holds for widths up to 63; a width of 64 would shift by the full size of the type, which is
// undefined.
static ZEL_UINT64 WidthMask(ZEL_UINT32 uWidth)
{
	return (1ULL << uWidth) - 1ULL;
}

// Finds m and a post-shift s so that floor(a / d) = floor(a m / 2^(N+s)) for dividends of
// uPrecision bits. At N = 8 with precision 8, d = 10 gives l = 4 and the bounds 409 and 411, which
// halve once to 204 and 205, so m = 205 and s = 3: 255 x 205 = 52275, shifted right by 11, is 25.
// The multiplier may need N + 1 bits, as with d = 7, where m = 293; callers must check for that.
// The divisor must not be zero.
void ChooseDivisionMultiplier(ZEL_UINT32 uDivisor, ZEL_UINT32 uWidth, ZEL_UINT32 uPrecision,
                              DIVISION_MULTIPLIER *psResult)
{
	const ZEL_UINT64 uD = uDivisor;
	const ZEL_UINT32 uN = uWidth;
	ZEL_UINT32 uL = 0;
	while (uL < uN && (1ULL << uL) < uD) {
		uL++;
	}
	// floor(2^(N+l) / d) and floor((2^(N+l) + 2^(N+l-p)) / d), without 2^(N+l).
	ZEL_UINT64 uLow = (1ULL << uN) + (((1ULL << uL) - uD) << uN) / uD;
	// For N = 32 and l = 32 the term 2^(N+l) would be 2^64 and overflow, so 2^N is split off as a
	// separate summand, which leaves numerators that fit in 64 bits.
	ZEL_UINT64 uHigh = (1ULL << uN) + ((1ULL << (uN - uPrecision + uL)) + (((1ULL << uL) - uD) << uN)) / uD;
	ZEL_UINT32 uShift = uL;
	// Halving goes on while the halved bounds still differ, because an integer above the low bound
	// then remains to serve as multiplier. Each step saves one bit of multiplier and one of
	// post-shift.
	while (uShift > 0 && (uLow >> 1) < (uHigh >> 1)) {
		uLow >>= 1;
		uHigh >>= 1;
		uShift--;
	}
	// Width 32 takes the value unmasked, since WidthMask(64) would be an undefined shift.
	psResult->uMultiplier = uN == 32 ? uHigh : (uHigh & WidthMask(2 * uN));
	psResult->uPostShift = uShift;
	psResult->uLog2Ceil = uL;
}

// Writes the high part of x m, that is x m / 2^N rounded down, to psDest. A narrow source may
// carry stray bits above its width, so callers need not mask it first. For a signed multiply the
// multiplier must already be extended to 32 bits, as the shift moves only the source.
void EmitShiftedMulHigh(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBeforeInst,
                        const ARG *psDest, const ARG *psSrc, ZEL_UINT32 uMultiplier, ZEL_UINT32 uWidth,
                        ZEL_BOOL bSigned)
{
	ARG sSrc = *psSrc;
	if (uWidth < 32) {
		// At the top of the word the high word of the product is x m / 2^N,
		// and the bits above the width drop out.
		sSrc = MakeNewTempArg(psState);
		ARG sShift = MakeImmediateArg(psState, 32 - uWidth);
		EmitInst2Src(psState, psBlock, psSrcPosInst, psBeforeInst, ISHL, &sSrc, psSrc, &sShift);
	}
	ARG sMultiplier = MakeImmediateArg(psState, uMultiplier);
	EmitMulHigh32(psState, psBlock, psSrcPosInst, psBeforeInst, bSigned, psDest, &sSrc, &sMultiplier);
}

// Emits a new test of psNewSrc against the immediate, in that operand order, so that LTE and GT
// read as "source against limit". The new test takes over the old one's destination and predicate,
// and the old test is freed: callers must not touch psTestInst afterwards.
void ReplaceTestWithImmediate(ZOR_STATE *psState, INST *psTestInst, const ARG *psNewSrc, ZEL_UINT32 uImmediate,
                              TEST_TYPE eTestType, IOPCODE ePredOpcode, IOPCODE eMaskOpcode, ZEL_BOOL bMask)
{
	ARG sImmediate = MakeImmediateArg(psState, uImmediate);
	INST *psNew = EmitInst2Src(psState, psTestInst->psBlock, psTestInst, psTestInst, bMask ? eMaskOpcode : ePredOpcode,
	                           nullptr, psNewSrc, &sImmediate);
	SetInstTestType(psState, psNew, eTestType);
	MoveDestAndCopyPredicate(psState, psNew, psTestInst, 0);
	RemoveAndFreeInst(psState, psTestInst);
}

// The inverse of an odd d modulo 2^N (extended Euclid).
static ZEL_UINT64 ModularInverse(ZEL_UINT64 uOdd, ZEL_UINT32 uWidth)
{
	// Each remainder r stays congruent to s times uOdd modulo 2^N, so when r reaches 0 the
	// previous s is the inverse. For uOdd = 3 and N = 8 the quotient 85 gives s = -85, which
	// becomes 171 below, and 3 x 171 = 513 = 2 x 256 + 1. Signed 64-bit values leave room for 2^32
	// and for the negative coefficients.
	ZEL_INT64 iOldR = static_cast<ZEL_INT64>(1ULL << uWidth);
	ZEL_INT64 iR = static_cast<ZEL_INT64>(uOdd);
	ZEL_INT64 iOldS = 0;
	ZEL_INT64 iS = 1;
	while (iR != 0) {
		ZEL_INT64 iQuot = iOldR / iR;
		ZEL_INT64 iNextR = iOldR - iQuot * iR;
		ZEL_INT64 iNextS = iOldS - iQuot * iS;
		iOldR = iR;
		iR = iNextR;
		iOldS = iS;
		iS = iNextS;
	}
	if (iOldS < 0) {
		iOldS += static_cast<ZEL_INT64>(1ULL << uWidth);
	}
	return static_cast<ZEL_UINT64>(iOldS);
}

// Rewrites "a mod d == k" or "!= k" without computing the remainder. It applies only to unsigned
// divides with an unused quotient and a remainder read once, by a test under the same predicate.
// ZEL_FALSE means nothing was changed, as each check that can refuse comes before the first
// emitted instruction.
ZEL_BOOL ReplaceRemainderTestByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_UINT32 uDivisor,
                                        const INTEGER_DATA_TYPE_DESC *psDataType)
{
	if (psDataType->bSigned || uDivisor < 2 || psDivInst->uDestCount != 2 ||
	    psDivInst->asDest[0].uType != ZOR_REGTYPE_UNUSEDDEST || psDivInst->asDest[1].uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(uDivisor <= psDataType->uUnsignedMaximum);
	ZOR_ASSERT_TEXT(psDataType->eOtherSignedness < INTEGER_DATA_TYPE_COUNT,
	                "psDataType->eOtherSignedness < INTEGER_DATA_TYPE_COUNT");
	const INTEGER_DATA_TYPE_DESC *psOtherSignedness = &g_asIntegerDataType[psDataType->eOtherSignedness];
	ZEL_UINT32 uUseSrc;
	INST *psUseInst = UseDefGetSoleUseInstSamePred(psState, psDivInst, &psDivInst->asDest[1], &uUseSrc);
	if (psUseInst == nullptr) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bMask;
	// The test may be of either signedness, because equality compares the same bits both ways.
	if (psUseInst->eOpcode == psDataType->eMaskCompOp || psUseInst->eOpcode == psOtherSignedness->eMaskCompOp) {
		bMask = ZEL_TRUE;
	} else if (psUseInst->eOpcode == psDataType->ePredCompOp ||
	           psUseInst->eOpcode == psOtherSignedness->ePredCompOp) {
		bMask = ZEL_FALSE;
	} else {
		return ZEL_FALSE;
	}
	TEST_TYPE eTest = GetInstTestType(psState, psUseInst);
	if (eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT_TEXT(uUseSrc < 2, "uUseSrc < 2");
	ZEL_UINT32 uOtherSrc = 1 - uUseSrc;
	ZEL_UINT32 uWidth = psDataType->uBitWidth;
	ZEL_UINT32 uK;
	if (HasAnySourceModifier(psState, psUseInst, uUseSrc) || HasAnySourceModifier(psState, psUseInst, uOtherSrc) ||
	    !GetIntConstantWithWidth(psState, &psUseInst->asArg[uOtherSrc], ZEL_FALSE, uWidth, &uK)) {
		return ZEL_FALSE;
	}
	const ARG sDividend = psDivInst->asArg[0];

	// The divide stays in place here, with its remainder no longer read by the test; the other
	// successful paths free it.
	if (uK >= uDivisor) {
		// The remainder never equals k: the test has a constant result.
		ZEL_BOOL bResult = eTest == TEST_TYPE_NEQ ? ZEL_TRUE : ZEL_FALSE;
		ARG sValue = MakeImmediateArg(psState, bMask ? (bResult ? 0xFFFFFFFFU : 0U) : (bResult ? 1U : 0U));
		INST *psConst = EmitInst1Src(psState, psUseInst->psBlock, psUseInst, psUseInst, bMask ? IMOV : IMOVPRED,
		                             nullptr, &sValue);
		MoveDestAndCopyPredicate(psState, psConst, psUseInst, 0);
		RemoveAndFreeInst(psState, psUseInst);
		return ZEL_TRUE;
	}

	CODEBLOCK *psBlock = psDivInst->psBlock;
	ARG sTest = MakeNewTempArg(psState);
	// For a power of two the remainder is the low bits, so the test keeps its own opcode and
	// constant and only its source changes. The mask also drops stray bits above a narrow width.
	if ((uDivisor & (uDivisor - 1)) == 0) {
		ARG sLowBits = MakeImmediateArg(psState, uDivisor - 1);
		INST *psAnd = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, IAND, &sTest, &sDividend, &sLowBits);
		CopyPredicate(psState, psAnd, psDivInst);
		ReplaceTestWithImmediate(psState, psUseInst, &sTest, uK, eTest, psUseInst->eOpcode, psUseInst->eOpcode,
		                         bMask);
		RemoveAndFreeInst(psState, psDivInst);
		return ZEL_TRUE;
	}

	// d = d' 2^z: a mod d = k exactly when (a - k) times the inverse of d',
	// rotated right by z, lies at or below (Umax - k) / d.
	ZEL_UINT64 uMask = WidthMask(uWidth);
	ZEL_UINT32 uZeros = static_cast<ZEL_UINT32>(std::countr_zero(uDivisor));
	ZEL_UINT64 uInverse = ModularInverse(uDivisor >> uZeros, uWidth);
	// Folds the subtraction of k into the multiply: (a - k) inv = a inv + (-k inv) modulo 2^N.
	// With N = 8, d = 6 and k = 1, the inverse of 3 is 171 and the addend is 85. For a = 13 the
	// sum is 4 modulo 256, rotated right by one to 2, within the limit 42, so the test holds; a =
	// 12 gives 89, rotated to 172, and fails.
	ZEL_UINT64 uAddend = (0ULL - static_cast<ZEL_UINT64>(uK) * uInverse) & uMask;
	ARG sInverse = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uInverse));
	INST *psMul;
	// The addend is zero only for k = 0, since the inverse is odd and k is below 2^N; a plain
	// multiply is then enough.
	if (uAddend != 0) {
		ARG sAddend = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uAddend));
		psMul = EmitInst3Src(psState, psBlock, psDivInst, psDivInst, psDataType->eMadOp, &sTest, &sDividend,
		                     &sInverse, &sAddend);
	} else {
		psMul = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psDataType->eMulOp, &sTest, &sDividend,
		                     &sInverse);
	}
	CopyPredicate(psState, psMul, psDivInst);
	if (uZeros > 0) {
		const CONST_DIVIDE_WIDTH *psRow = FindConstDivideWidth(psState, IINVALID, ZEL_FALSE, uWidth);
		ARG sRotated = MakeNewTempArg(psState);
		// A left rotation by N - z is a right rotation by z. If a - k is not a multiple of 2^z,
		// nonzero low bits land at the top and push the value over the limit.
		ARG sBy = MakeImmediateArg(psState, uWidth - uZeros);
		INST *psRotate =
		    EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eRotateLeft, &sRotated, &sTest, &sBy);
		CopyPredicate(psState, psRotate, psDivInst);
		sTest = sRotated;
	}
	ZEL_UINT64 uUnsignedMax = psDataType->uUnsignedMaximum;
	// Equals floor((Umax - k) / d). For N = 8 and d = 6, 255 / 6 is 42 with 3 left over, so k = 3
	// keeps 42 while k = 4 gives 41.
	ZEL_UINT64 uLimit = uUnsignedMax / uDivisor - (uK > uUnsignedMax % uDivisor ? 1U : 0U);
	// Unsigned at the width whatever the use's signedness: the rotated value
	// spans the whole range.
	ReplaceTestWithImmediate(psState, psUseInst, &sTest, static_cast<ZEL_UINT32>(uLimit),
	                         eTest == TEST_TYPE_EQ ? TEST_TYPE_LTE : TEST_TYPE_GT, psDataType->ePredCompOp,
	                         psDataType->eMaskCompOp, bMask);
	RemoveAndFreeInst(psState, psDivInst);
	return ZEL_TRUE;
}

static ZEL_BOOL QuotientUsed(const INST *psDivInst)
{
	return (psDivInst->uDestCount > 0 && psDivInst->asDest[0].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE
	                                                                                          : ZEL_FALSE;
}

// The instruction that computes the quotient writes the divide's quotient
// destination when it is used, else a new temporary; returns the quotient.
static ARG TakeQuotient(ZOR_STATE *psState, INST *psQuotientInst, INST *psDivInst)
{
	if (QuotientUsed(psDivInst)) {
		// The divide's destination and predicate move to this instruction, so a remainder emitted
		// later reads the quotient from the final destination.
		MoveDestAndCopyPredicate(psState, psQuotientInst, psDivInst, 0);
	} else {
		ARG sTemp = MakeNewTempArg(psState);
		SetDestFromArg(psState, psQuotientInst, 0, &sTemp);
	}
	return psQuotientInst->asDest[0];
}

static ZEL_BOOL RemainderUsed(const INST *psDivInst)
{
	return (psDivInst->uDestCount > 1 && psDivInst->asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE
	                                                                                          : ZEL_FALSE;
}

// The remainder a - q d into the divide's remainder destination.
static void EmitRemainder(ZOR_STATE *psState, INST *psDivInst, IOPCODE eMad, const ARG *psQuotient,
                          ZEL_UINT32 uDivisor)
{
	ARG sDivisor = MakeImmediateArg(psState, uDivisor);
	INST *psMad = EmitInst3Src(psState, psDivInst->psBlock, psDivInst, psDivInst, eMad, nullptr, psQuotient,
	                           &sDivisor, &psDivInst->asArg[0]);
	// Negating the first factor makes the multiply-add yield a - q d. It must come after the
	// instruction that writes the quotient, and it carries the divide's predicate.
	SetNegateModifier(psState, psMad, 0, ZEL_TRUE);
	MoveDestAndCopyPredicate(psState, psMad, psDivInst, 1);
}

// The dividend cut to the width (below 32 bits) into a new temporary.
static ARG EmitMaskedDividend(ZOR_STATE *psState, INST *psDivInst, ZEL_UINT32 uWidth)
{
	// Needed before a plain right shift, which works on the whole 32-bit word and would bring bits
	// from above a narrow width down into the result.
	if (uWidth == 32) {
		return psDivInst->asArg[0];
	}
	ARG sMasked = MakeNewTempArg(psState);
	ARG sMask = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(WidthMask(uWidth)));
	EmitInst2Src(psState, psDivInst->psBlock, psDivInst, psDivInst, IAND, &sMasked, &psDivInst->asArg[0], &sMask);
	return sMasked;
}

// Picks the cheapest of four forms: a shift and mask for a power of two, a multiply with an N-bit
// multiplier, the same after a pre-shift for some even divisors, or a round-down multiply for the
// remaining odd ones. The divisor must be nonzero and fit the width. Intermediate results go to
// new temporaries without a predicate; only instructions that write the divide's destinations take
// it. The divide is freed on return.
void ExpandUnsignedDivideByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_UINT32 uDivisor)
{
	ZOR_ASSERT_TEXT(uDivisor > 0, "uDivisor > 0");
	const CONST_DIVIDE_WIDTH *psRow = FindConstDivideWidth(psState, psDivInst->eOpcode, ZEL_FALSE, 0);
	const ZEL_UINT32 uN = psRow->uWidth;
	ZOR_ASSERT(uDivisor <= WidthMask(uN));
	CODEBLOCK *psBlock = psDivInst->psBlock;
	const ARG sA = psDivInst->asArg[0];
	DIVISION_MULTIPLIER sMul;
	ChooseDivisionMultiplier(uDivisor, uN, uN, &sMul);

	// Divisor 1 comes through here too: a shift by 0 gives the dividend and a mask of 0 gives
	// remainder 0.
	if (sMul.uLog2Ceil < uN && uDivisor == (1ULL << sMul.uLog2Ceil)) {
		if (QuotientUsed(psDivInst)) {
			ARG sMasked = EmitMaskedDividend(psState, psDivInst, uN);
			ARG sShift = MakeImmediateArg(psState, sMul.uLog2Ceil);
			INST *psShift = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, ISHR, nullptr, &sMasked, &sShift);
			TakeQuotient(psState, psShift, psDivInst);
		}
		if (RemainderUsed(psDivInst)) {
			ARG sLowBits = MakeImmediateArg(psState, uDivisor - 1);
			INST *psAnd = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, IAND, nullptr, &sA, &sLowBits);
			MoveDestAndCopyPredicate(psState, psAnd, psDivInst, 1);
		}
		RemoveAndFreeInst(psState, psDivInst);
		return;
	}

	ZEL_UINT32 uPreShift = 0;
	if (sMul.uMultiplier >= (1ULL << uN) && (uDivisor & 1U) == 0) {
		// An even divisor: dividing the dividend by its factor of two first
		// leaves a multiplier that fits.
		uPreShift = static_cast<ZEL_UINT32>(std::countr_zero(uDivisor));
		// The shifted dividend has only N - z significant bits, and the lower precision widens the
		// gap between the bounds. For N = 8 and d = 14, the first multiplier is 293; after a
		// pre-shift of 1, d = 7 with precision 7 gives m = 147 and post-shift 2. For a = 255: 127
		// x 147 / 256 = 72, and 72 >> 2 = 18.
		ChooseDivisionMultiplier(uDivisor >> uPreShift, uN, uN - uPreShift, &sMul);
	}
	INST *psQuotientInst;
	if (sMul.uMultiplier < (1ULL << uN)) {
		ARG sX = sA;
		if (uPreShift > 0) {
			ARG sMasked = EmitMaskedDividend(psState, psDivInst, uN);
			ARG sShift = MakeImmediateArg(psState, uPreShift);
			sX = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, ISHR, &sX, &sMasked, &sShift);
		}
		ARG sHigh = MakeNewTempArg(psState);
		EmitShiftedMulHigh(psState, psBlock, psDivInst, psDivInst, &sHigh, &sX,
		                   static_cast<ZEL_UINT32>(sMul.uMultiplier), uN, ZEL_FALSE);
		if (sMul.uPostShift != 0) {
			ARG sShift = MakeImmediateArg(psState, sMul.uPostShift);
			psQuotientInst = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, ISHR, nullptr, &sHigh, &sShift);
		} else {
			// With no post-shift a move is still emitted, because TakeQuotient needs an
			// instruction whose destination it can set.
			psQuotientInst = EmitInst1Src(psState, psBlock, psDivInst, psDivInst, IMOV, nullptr, &sHigh);
		}
	} else {
		// An odd divisor whose multiplier needs N + 1 bits: round down instead,
		// floor(M (a + 1) / 2^(N + p)) with the smallest p that keeps it exact.
		ZOR_ASSERT_TEXT(uPreShift == 0, "uPreShift == 0");
		ZEL_UINT32 uBits = 32U - static_cast<ZEL_UINT32>(std::countl_zero(uDivisor));
		ZEL_UINT32 uP = 0;
		ZEL_BOOL bFound = ZEL_FALSE;
		// p stays at or below 31, so 2^(N+p) is at most 2^63 and fits. For N = 8 and d = 7, p = 0
		// fails as 256 mod 7 = 4 is above 1, and p = 1 passes as 512 mod 7 = 1 is at most 2,
		// giving M = 73.
		for (; uP < uBits; uP++) {
			if ((1ULL << uP) >= (1ULL << (uN + uP)) % uDivisor) {
				bFound = ZEL_TRUE;
				break;
			}
		}
		ZOR_ASSERT_TEXT(bFound, "bFound");
		ZEL_UINT64 u64M = (1ULL << (uN + uP)) / uDivisor;
		ZEL_UINT64 u64_2PowPrec = 1ULL << uN;
		ZOR_ASSERT_TEXT(u64M < u64_2PowPrec, "u64M < u64_2PowPrec");
		ARG sM = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(u64M));
		ARG sSum = MakeNewTempArg(psState);
		ZEL_UINT32 uShift = uP;
		// M a + M stands in for M (a + 1), because a + 1 would wrap to 0 for the largest dividend.
		// Keeping only the high word of the 64-bit sum already divides by 2^32, so just p remains
		// to be shifted.
		if (uN == 32) {
			INST *psMad = EmitInst3Src(psState, psBlock, psDivInst, psDivInst, IUMAD32, nullptr, &sM, &sA, &sM);
			SetDestCount(psState, psMad, 2);
			SetDestUnused(psState, psMad, 0);
			SetDestFromArg(psState, psMad, 1, &sSum);
		} else {
			ARG sMasked = EmitMaskedDividend(psState, psDivInst, uN);
			// With both factors below 2^N the sum is at most (2^N - 1) 2^N and fits one 32-bit
			// word, so the shift must cover N + p. For d = 7 and a = 255: 73 x 256 = 18688, and
			// 18688 >> 9 = 36.
			EmitInst3Src(psState, psBlock, psDivInst, psDivInst, IUMAD32, &sSum, &sM, &sMasked, &sM);
			if (uN == 8) {
				ARG sLow = MakeNewTempArg(psState);
				ARG sMask = MakeImmediateArg(psState, 0xFFFFU);
				EmitInst2Src(psState, psBlock, psDivInst, psDivInst, IAND, &sLow, &sSum, &sMask);
				sSum = sLow;
			}
			uShift += uN;
		}
		ARG sShift = MakeImmediateArg(psState, uShift);
		psQuotientInst = EmitInst2Src(psState, psBlock, psDivInst, psDivInst, ISHR, nullptr, &sSum, &sShift);
	}
	ARG sQuotient = TakeQuotient(psState, psQuotientInst, psDivInst);
	if (RemainderUsed(psDivInst)) {
		EmitRemainder(psState, psDivInst, psRow->eUnsignedMad, &sQuotient, uDivisor);
	}
	RemoveAndFreeInst(psState, psDivInst);
}

// Divides by the magnitude of the divisor, rounding towards zero, and negates the quotient at the
// end for a negative divisor. The divisor must be nonzero and within the signed range of the
// width. The divide is freed on return.
void ExpandSignedDivideByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_INT32 iDivisor)
{
	ZOR_ASSERT_TEXT(iDivisor != 0, "iDivisor != 0");
	const CONST_DIVIDE_WIDTH *psRow = FindConstDivideWidth(psState, psDivInst->eOpcode, ZEL_TRUE, 0);
	const ZEL_UINT32 uN = psRow->uWidth;
	ZOR_ASSERT(iDivisor >= -static_cast<ZEL_INT64>(1ULL << (uN - 1)) &&
	           iDivisor < static_cast<ZEL_INT64>(1ULL << (uN - 1)));
	CODEBLOCK *psBlock = psDivInst->psBlock;
	const ARG sA = psDivInst->asArg[0];
	// In unsigned arithmetic, so that the smallest divisor has a magnitude.
	ZEL_UINT32 uMagnitude = iDivisor < 0 ? 0U - static_cast<ZEL_UINT32>(iDivisor) : static_cast<ZEL_UINT32>(iDivisor);
	ARG sOne = MakeImmediateArg(psState, 1);

	ARG sQ0 = MakeNewTempArg(psState);
	if (uMagnitude == 1) {
		EmitInst1Src(psState, psBlock, psDivInst, psDivInst, IMOV, &sQ0, &sA);
	} else {
		DIVISION_MULTIPLIER sMul;
		// Precision N - 1 is enough, as one bit of the dividend is its sign.
		ChooseDivisionMultiplier(uMagnitude, uN, uN - 1, &sMul);
		ZEL_UINT32 uL = sMul.uLog2Ceil;
		if (uMagnitude == (1ULL << uL)) {
			// A negative dividend gets 2^l - 1 added so that the shift rounds towards zero.
			ARG sSign = MakeNewTempArg(psState);
			ARG sBy = MakeImmediateArg(psState, uL - 1);
			// The shift by l - 1 fills the top l bits with the sign, and the logical shift by N -
			// l below turns them into 2^l - 1 or 0. For N = 8, d = 8 and a = -9: -9 >> 2 = -3, or
			// 0xFD, and 0xFD >> 5 = 7; then -9 + 7 = -2, and -2 >> 3 = -1. The magnitude is at
			// least 2 here, so l - 1 is not negative.
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eArithShiftRight, &sSign, &sA, &sBy);
			// The arithmetic shift may leave sign bits above a narrow width, and the 32-bit
			// logical shift would carry them into the bias.
			if (uN < 32) {
				ARG sMasked = MakeNewTempArg(psState);
				ARG sMask = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(WidthMask(uN)));
				EmitInst2Src(psState, psBlock, psDivInst, psDivInst, IAND, &sMasked, &sSign, &sMask);
				sSign = sMasked;
			}
			ARG sBias = MakeNewTempArg(psState);
			ARG sBiasShift = MakeImmediateArg(psState, uN - uL);
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, ISHR, &sBias, &sSign, &sBiasShift);
			ARG sBiased = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eSignedAdd, &sBiased, &sA, &sBias);
			ARG sShift = MakeImmediateArg(psState, uL);
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eArithShiftRight, &sQ0, &sBiased, &sShift);
		} else {
			ARG sT = MakeNewTempArg(psState);
			// Such a multiplier is positive as a signed N-bit number and can be used as it is: for
			// N = 8 and d = 3 it is 86, and 100 x 86 / 256 gives 33.
			if (sMul.uMultiplier < (1ULL << (uN - 1))) {
				EmitShiftedMulHigh(psState, psBlock, psDivInst, psDivInst, &sT, &sA,
				                   static_cast<ZEL_UINT32>(sMul.uMultiplier), uN, ZEL_TRUE);
			} else {
				// m - 2^N is negative: the product falls short by a x 2^N.
				ARG sHigh = MakeNewTempArg(psState);
				// For N = 8 and d = 7, m = 147 becomes -109. With a = 100 the high part is -43,
				// the sum 57, and 57 >> 2 = 14. With a = -100 it is 42, the sum -58, and the shift
				// rounds down to -15, which the step below corrects to -14.
				EmitShiftedMulHigh(psState, psBlock, psDivInst, psDivInst, &sHigh, &sA,
				                   static_cast<ZEL_UINT32>(sMul.uMultiplier - (1ULL << uN)), uN, ZEL_TRUE);
				EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eSignedAdd, &sT, &sA, &sHigh);
			}
			ARG sT2 = sT;
			if (sMul.uPostShift != 0) {
				sT2 = MakeNewTempArg(psState);
				ARG sShift = MakeImmediateArg(psState, sMul.uPostShift);
				EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eArithShiftRight, &sT2, &sT, &sShift);
			}
			// A negative quotient is one below the truncated one.
			ARG sPlusOne = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psDivInst, psDivInst, psRow->eSignedAdd, &sPlusOne, &sT2, &sOne);
			// Tests t + 1 rather than t: above zero means t was not negative and is kept,
			// otherwise t + 1 is the result. So t = 0 stays 0 and t = -1 becomes 0.
			EmitTestInst(psState, psBlock, psDivInst, psDivInst, psRow->eSignedMovc, &sQ0, &sPlusOne, &sT2,
			             &sPlusOne, TEST_TYPE_GT);
		}
	}
	ARG sQ = sQ0;
	if (iDivisor < 0) {
		sQ = MakeNewTempArg(psState);
		INST *psNegate = EmitInst1Src(psState, psBlock, psDivInst, psDivInst, IIMOV32, &sQ, &sQ0);
		SetNegateModifier(psState, psNegate, 0, ZEL_TRUE);
	}
	if (QuotientUsed(psDivInst)) {
		// The quotient is copied out of sQ, which stays available to the remainder whether or not
		// the quotient itself is used.
		INST *psMove = EmitInst1Src(psState, psBlock, psDivInst, psDivInst, IMOV, nullptr, &sQ);
		MoveDestAndCopyPredicate(psState, psMove, psDivInst, 0);
	}
	if (RemainderUsed(psDivInst)) {
		// The signed divisor is passed, matching the already negated quotient, so the remainder
		// takes the sign of the dividend: -100 by -7 has quotient 14 and remainder -100 + 98 = -2.
		EmitRemainder(psState, psDivInst, psRow->eSignedMad, &sQ, static_cast<ZEL_UINT32>(iDivisor));
	}
	RemoveAndFreeInst(psState, psDivInst);
}
