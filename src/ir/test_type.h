// Test types of compare instructions, where two instructions may be merged
// into one, and the per-source-line cost statistics.
#ifndef ZOR_IR_TEST_TYPE_H
#define ZOR_IR_TEST_TYPE_H

#include "cfg/cfg.h"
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

typedef enum FOLD_MODE_TAG : ZEL_UINT32 {
	// The two instructions cannot be merged.
	FOLD_MODE_NONE = 0,
	// The merged instruction takes the second instruction's place.
	FOLD_MODE_FIRST_FORWARD = 1,
	// The merged instruction stays where the first one is.
	FOLD_MODE_SECOND_BACKWARD = 2,
} FOLD_MODE;

// How often each function is reached, in function-list order; -1 while not
// computed. An empty record counts every function once.
typedef struct CALL_COUNTS_TAG {
	ZEL_UINT32 uFuncCount;
	ZEL_UINT32 *puCallCounts;
} CALL_COUNTS;

typedef struct SRCPOS_COUNT_CONTEXT_TAG {
	// The order for nested graphs; NULL keeps each graph's own.
	PFN_BLOCK_ORDER pfBlockOrder;
	ZEL_UINT32 bIncludeCallBlocks;
	// uTotalLines + 1 counters; the last collects code internal to the compiler.
	ZEL_UINT32 *puLineCosts;
	const CALL_COUNTS *psCallCounts;
} SRCPOS_COUNT_CONTEXT;

TEST_TYPE GetInstTestType(ZOR_STATE *psState, const INST *psInst);
void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType);
// The result becomes its logical negation. For float compares this holds
// only while NaNs need no care: callers ask IsTestTypeOpcode first.
void InvertInstTestType(ZOR_STATE *psState, INST *psInst);
ZEL_BOOL IsTestTypeOpcode(ZOR_STATE *psState, const INST *psInst);
[[noreturn]] void ComparisonAbort(ZOR_STATE *psState);

// psFirst stands before psSecond; both are in blocks.
FOLD_MODE GetInstFoldMode(ZOR_STATE *psState, INST *psFirst, INST *psSecond);
// Puts psFirst where the mode says and deletes psSecond.
void ApplyInstFold(ZOR_STATE *psState, INST *psFirst, INST *psSecond, FOLD_MODE eFoldMode);

// Block callback (pvContext: an SRCPOS_COUNT_CONTEXT).
void SrcPos_AccumulateBlockCounts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

#endif // ZOR_IR_TEST_TYPE_H
