// Test types of compare instructions: read, set and inverted.
#ifndef ZOR_IR_TEST_TYPE_H
#define ZOR_IR_TEST_TYPE_H

#include "ir/cfg.h"
#include "ir/inst.h"

typedef enum TEST_TYPE_TAG : ZEL_UINT32 {
	TEST_TYPE_INVALID = 0,
	TEST_TYPE_GT = 1,
	TEST_TYPE_GTE = 2,
	TEST_TYPE_EQ = 3,
	TEST_TYPE_LT = 4,
	TEST_TYPE_LTE = 5,
	TEST_TYPE_NEQ = 6,
	// Float only: on ordinary values, less than; also holds when unordered.
	TEST_TYPE_NOT_GTE = 7,
	// Float only: on ordinary values, greater than or equal; also holds when unordered.
	TEST_TYPE_NOT_LT = 8,
	TEST_TYPE_COUNT = 9,
} TEST_TYPE;

TEST_TYPE GetInstTestType(ZOR_STATE *psState, const INST *psInst);
void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType);
// The result becomes its logical negation. For float compares this holds
// only while NaNs need no care: callers ask IsTestTypeOpcode first.
void InvertInstTestType(ZOR_STATE *psState, INST *psInst);
// The test of the logical negation; TEST_TYPE_INVALID stays.
TEST_TYPE InvertTestType(TEST_TYPE eTestType);
// The test that holds for (b, a) where eTestType holds for (a, b);
// TEST_TYPE_INVALID for the float-only tests, which have none.
TEST_TYPE SwapTestTypeOperands(TEST_TYPE eTestType);
ZEL_BOOL IsTestTypeOpcode(ZOR_STATE *psState, const INST *psInst);
[[noreturn]] void ComparisonAbort(ZOR_STATE *psState);

#endif // ZOR_IR_TEST_TYPE_H
