#include "ir/test_type.h"

#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/srcmod.h"

#include <cstring>

void ComparisonAbort(ZOR_STATE *psState)
{
	ZorAbort(psState, TV_ERR_INTERNAL, nullptr, __FILE__, static_cast<ZEL_UINT32>(__LINE__));
}

// The test word leads the records of both compare types.
static ZEL_UINT32 *TestTypeWord(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_INTCOMPARE:
		return &psInst->u.psIntCompare->eTestType;
	case ZOR_INST_TYPE_FLTCOMPARE:
		return &psInst->u.psFltCompare->eTestType;
	default:
		ComparisonAbort(psState);
	}
}

TEST_TYPE GetInstTestType(ZOR_STATE *psState, const INST *psInst)
{
	return static_cast<TEST_TYPE>(*TestTypeWord(psState, psInst));
}

void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType)
{
	ZEL_UINT32 *puWord = TestTypeWord(psState, psInst);
	ZOR_ASSERT(eTestType != TEST_TYPE_INVALID);
	ZOR_ASSERT(eTestType < TEST_TYPE_COUNT);
	*puWord = eTestType;
}

static const TEST_TYPE g_aeInvertedTestType[TEST_TYPE_COUNT] = {
    TEST_TYPE_INVALID, // TEST_TYPE_INVALID
    TEST_TYPE_LTE,     // TEST_TYPE_GT
    TEST_TYPE_LT,      // TEST_TYPE_GTE
    TEST_TYPE_NEQ,     // TEST_TYPE_EQ
    TEST_TYPE_GTE,     // TEST_TYPE_LT
    TEST_TYPE_GT,      // TEST_TYPE_LTE
    TEST_TYPE_EQ,      // TEST_TYPE_NEQ
    TEST_TYPE_NOT_LT,  // TEST_TYPE_NOT_GTE
    TEST_TYPE_NOT_GTE, // TEST_TYPE_NOT_LT
};

static const TEST_TYPE g_aeSwappedTestType[TEST_TYPE_COUNT] = {
    TEST_TYPE_INVALID, // TEST_TYPE_INVALID
    TEST_TYPE_LT,      // TEST_TYPE_GT
    TEST_TYPE_LTE,     // TEST_TYPE_GTE
    TEST_TYPE_EQ,      // TEST_TYPE_EQ
    TEST_TYPE_GT,      // TEST_TYPE_LT
    TEST_TYPE_GTE,     // TEST_TYPE_LTE
    TEST_TYPE_NEQ,     // TEST_TYPE_NEQ
    TEST_TYPE_INVALID, // TEST_TYPE_NOT_GTE
    TEST_TYPE_INVALID, // TEST_TYPE_NOT_LT
};

TEST_TYPE InvertTestType(TEST_TYPE eTestType)
{
	return eTestType < TEST_TYPE_COUNT ? g_aeInvertedTestType[eTestType] : TEST_TYPE_INVALID;
}

TEST_TYPE SwapTestTypeOperands(TEST_TYPE eTestType)
{
	return eTestType < TEST_TYPE_COUNT ? g_aeSwappedTestType[eTestType] : TEST_TYPE_INVALID;
}

void InvertInstTestType(ZOR_STATE *psState, INST *psInst)
{
	TEST_TYPE eTestType = GetInstTestType(psState, psInst);
	if (eTestType < TEST_TYPE_GT || eTestType > TEST_TYPE_NOT_LT) {
		ComparisonAbort(psState);
	}
	SetInstTestType(psState, psInst, g_aeInvertedTestType[eTestType]);
}

ZEL_BOOL IsTestTypeOpcode(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= ICOMP235) {
		return ZEL_TRUE;
	}
	// Inverting a float test is exact only when NaNs need no care.
	if (psInst->eOpcode == IFCOMP) {
		return (psState->uCompilerFlags & TV_FPMATH_SPECIAL_VALUES) == 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_FALSE;
}

// Inverses of ordered float tests that also hold when an operand is a NaN.
typedef struct COMPARISON_INVERT_ROW_TAG {
	TEST_TYPE eTestType;
	COMPARISON_INVERT sInvert;
} COMPARISON_INVERT_ROW;

static const COMPARISON_INVERT_ROW g_asUnorderedInverts[] = {
    {TEST_TYPE_GT, {TEST_TYPE_NOT_LT, ZEL_FALSE, ZEL_TRUE}},
    {TEST_TYPE_LTE, {TEST_TYPE_NOT_GTE, ZEL_FALSE, ZEL_TRUE}},
    {TEST_TYPE_GTE, {TEST_TYPE_NOT_GTE, ZEL_TRUE, ZEL_FALSE}},
    {TEST_TYPE_LT, {TEST_TYPE_NOT_LT, ZEL_TRUE, ZEL_FALSE}},
};

ZEL_BOOL GetInvertedComparison(ZOR_STATE *psState, const INST *psInst, COMPARISON_INVERT *psInvert)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_INST_TYPE eInstType = g_psInstDesc[psInst->eOpcode].eType;
	if (eInstType != ZOR_INST_TYPE_INTCOMPARE && eInstType != ZOR_INST_TYPE_FLTCOMPARE) {
		return ZEL_FALSE;
	}
	TEST_TYPE eTestType = GetInstTestType(psState, psInst);
	if (eTestType < TEST_TYPE_GT || eTestType > TEST_TYPE_NOT_LT) {
		ComparisonAbort(psState);
	}
	psInvert->eType = g_aeInvertedTestType[eTestType];
	psInvert->bNegateSources = ZEL_FALSE;
	psInvert->bSwapSources = ZEL_FALSE;
	if (eInstType == ZOR_INST_TYPE_INTCOMPARE || eTestType == TEST_TYPE_EQ || eTestType == TEST_TYPE_NEQ ||
	    !IsInstSpecialValuesPreserved(psState, psInst)) {
		return ZEL_TRUE;
	}
	// An unordered operand makes the ordered test and its plain inverse both
	// fail: only the forms that hold when unordered are exact, and they need
	// the operands turned round.
	ZEL_FLOAT fSrc1;
	if (psInst->uArgumentCount < 2 || !GetFloatConstantSource(psState, psInst, 1, &fSrc1) || fSrc1 != fSrc1) {
		return ZEL_FALSE;
	}
	for (const COMPARISON_INVERT_ROW &sRow : g_asUnorderedInverts) {
		if (sRow.eTestType == eTestType) {
			*psInvert = sRow.sInvert;
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void ApplyComparisonInvert(ZOR_STATE *psState, const COMPARISON_INVERT *psInvert, INST *psInst)
{
	SetInstTestType(psState, psInst, psInvert->eType);
	if (psInvert->bSwapSources || psInvert->bNegateSources) {
		SwapSrcsAndModifiers(psState, psInst, 0, 1);
	}
	if (psInvert->bNegateSources) {
		InvertNegateModifier(psState, psInst, 0);
		InvertNegateModifier(psState, psInst, 1);
	}
}

ZEL_BOOL EvaluateIntTest(ZOR_STATE *psState, TEST_TYPE eTestType, ZEL_UINT32 uBitWidth, ZEL_BOOL bSigned,
                         ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	ZOR_ASSERT(uBitWidth >= 1 && uBitWidth <= 32);
	ZEL_INT64 iA;
	ZEL_INT64 iB;
	if (uBitWidth < 32) {
		ZEL_UINT32 uMask = (1U << uBitWidth) - 1U;
		uA &= uMask;
		uB &= uMask;
		if (bSigned) {
			ZEL_UINT32 uSign = 1U << (uBitWidth - 1U);
			iA = static_cast<ZEL_INT64>(uA ^ uSign) - static_cast<ZEL_INT64>(uSign);
			iB = static_cast<ZEL_INT64>(uB ^ uSign) - static_cast<ZEL_INT64>(uSign);
		} else {
			iA = uA;
			iB = uB;
		}
	} else if (bSigned) {
		iA = static_cast<ZEL_INT32>(uA);
		iB = static_cast<ZEL_INT32>(uB);
	} else {
		iA = uA;
		iB = uB;
	}
	switch (eTestType) {
	case TEST_TYPE_GT:
		return iA > iB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_GTE:
		return iA >= iB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_EQ:
		return iA == iB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_LT:
		return iA < iB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_LTE:
		return iA <= iB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_NEQ:
		return iA != iB ? ZEL_TRUE : ZEL_FALSE;
	default:
		ComparisonAbort(psState);
	}
}

ZEL_BOOL EvaluateFloatTest(ZOR_STATE *psState, TEST_TYPE eTestType, ZEL_FLOAT fA, ZEL_FLOAT fB)
{
	switch (eTestType) {
	case TEST_TYPE_GT:
		return fA > fB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_GTE:
	case TEST_TYPE_NOT_LT:
		return fA >= fB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_EQ:
		return fA == fB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_LT:
	case TEST_TYPE_NOT_GTE:
		return fA < fB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_LTE:
		return fA <= fB ? ZEL_TRUE : ZEL_FALSE;
	case TEST_TYPE_NEQ:
		return fA != fB ? ZEL_TRUE : ZEL_FALSE;
	default:
		ComparisonAbort(psState);
	}
}

ZEL_BOOL GetFloatConstantSource(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_FLOAT *pfValue)
{
	ZOR_ASSERT(uSrc < psInst->uArgumentCount);
	ZEL_UINT32 uBits;
	if (!IsImmediateSrc(psState, &psInst->asArg[uSrc], &uBits)) {
		return ZEL_FALSE;
	}
	ZEL_FLOAT fValue;
	memcpy(&fValue, &uBits, sizeof(fValue));
	fValue = ApplySourceModifierToValue(psState, psInst, uSrc, fValue);
	memcpy(&uBits, &fValue, sizeof(uBits));
	// The hardware reads denormals as zero of the same sign.
	if ((uBits & 0x7F800000U) == 0) {
		uBits &= 0x80000000U;
		memcpy(&fValue, &uBits, sizeof(fValue));
	}
	*pfValue = fValue;
	return ZEL_TRUE;
}
