// Test types: the comparison a compare instruction performs.
#ifndef ZOR_IR_TEST_TYPE_H
#define ZOR_IR_TEST_TYPE_H

#include "ir/inst.h"

typedef enum TEST_TYPE_TAG : ZEL_UINT32 {
	TEST_TYPE_INVALID = 0,
	TEST_TYPE_GT = 1,
	TEST_TYPE_GTE = 2,
	TEST_TYPE_EQ = 3,
	TEST_TYPE_LT = 4,
	TEST_TYPE_LTE = 5,
	TEST_TYPE_NEQ = 6,
	// Float-only pair.
	TEST_TYPE_NOT_GTE = 7,
	TEST_TYPE_NOT_LT = 8,
	TEST_TYPE_COUNT = 9,
} TEST_TYPE;

void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType);

#endif // ZOR_IR_TEST_TYPE_H
