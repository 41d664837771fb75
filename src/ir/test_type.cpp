/*
 * Reads and changes the comparison that a compare instruction makes, which both compare types keep
 * in their record. TestTypeWord finds the word for the getter and the setter and aborts on other
 * types; two tables give the opposite test and the test for exchanged operands. IsTestTypeOpcode
 * tells which opcodes may have their test inverted, and InvertInstTestType does not check that
 * itself.
 */
#include "ir/test_type.h"

#include "ir/inst_query.h"
#include "ir/inst_types.h"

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
		// No return follows, so this relies on ComparisonAbort not coming back.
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

// Exchanging operands turns a < b into b > a, so LT gives GT, not its inverse GTE. The two NOT_
// types have no counterpart and give TEST_TYPE_INVALID, which SetInstTestType rejects by
// assertion.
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
	// TEST_TYPE_INVALID has an entry in the table, so the range has to be tested here before the
	// lookup.
	if (eTestType < TEST_TYPE_GT || eTestType > TEST_TYPE_NOT_LT) {
		ComparisonAbort(psState);
	}
	SetInstTestType(psState, psInst, g_aeInvertedTestType[eTestType]);
}

ZEL_BOOL IsTestTypeOpcode(ZOR_STATE *psState, const INST *psInst)
{
	// Depends on the opcode enum keeping these compares together.
	if (psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= ICOMP235) {
		return ZEL_TRUE;
	}
	// Inverting a float test is exact only when NaNs need no care.
	if (psInst->eOpcode == IFCOMP) {
		return (psState->uCompilerFlags & TV_FPMATH_SPECIAL_VALUES) == 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_FALSE;
}
