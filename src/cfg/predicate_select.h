// Choices made by predicates after if-conversion become single
// instructions: conditional moves selecting by a comparison or a mask, and
// two comparisons of one value against 0 and 1 become one comparison.
#ifndef ZOR_CFG_PREDICATE_SELECT_H
#define ZOR_CFG_PREDICATE_SELECT_H

#include "cfg/if_convert.h"
#include "ir/test_type.h"

typedef struct IFCONV_COMPARE_INFO_TAG {
	TEST_TYPE eTestType;
	// A constant operand is always the second one.
	ARG asArgs[2];
} IFCONV_COMPARE_INFO;

// The opcode of the test's mask-producing form, or IINVALID.
IOPCODE GetCompMaskOpcode(IOPCODE eOpcode);
void IfConv_GetCompareInfo(ZOR_STATE *psState, const INST *psTestInst, IFCONV_COMPARE_INFO *psOut);
ZEL_BOOL IfConv_IsImmediateValue(const ARG *psArg, ZEL_UINT32 uValue);
// The pair means 0 <= x <= 1.
ZEL_BOOL IfConv_IsSelectOneZero(const IFCONV_COMPARE_INFO *psA, const IFCONV_COMPARE_INFO *psB);
// The pair means 0 < x < 1.
ZEL_BOOL IfConv_IsSelectOneZeroAlt(const IFCONV_COMPARE_INFO *psA, const IFCONV_COMPARE_INFO *psB);
// The mask form of a test, writing psDest, inserted before the test.
INST *IfConv_MakeCompMaskInst(ZOR_STATE *psState, INST *psCompInst, const ARG *psDest);
// A conditional move before the test: psDest = test ? psTrueSrc : psFalseSrc.
INST *IfConv_EmitMovcFromTest(ZOR_STATE *psState, INST *psTestInst, const ARG *psDest, const ARG *psTrueSrc,
                              const ARG *psFalseSrc);
ZEL_BOOL IfConv_AppendDefiningTest(ZOR_STATE *psState, ZOR_LIST *psTestList, INST *psInst, ZEL_UINT32 uArgIdx);
ZEL_BOOL IfConv_CanCombineTests(ZOR_STATE *psState, const ARG *psPredArg, IFCONV_TESTS *psTests);
void IfConv_EmitSelectMove(ZOR_STATE *psState, INST *psTestInst, INST *psUseInst, const IFCONV_COMPARE_INFO *psInfo);
void IfConv_EmitSelectCompare(ZOR_STATE *psState, INST *psTestInst, INST *psUseInst,
                              const IFCONV_COMPARE_INFO *psInfo);
void CombinePredicateWrites(ZOR_STATE *psState);
// The opcode of the conditional move made from psFirstMoveInst (an IMOV),
// or 0 when it stays.
ZEL_UINT32 ConvertPredicatedMovesToMovc(ZOR_STATE *psState, INST *psFirstMoveInst);

#endif // ZOR_CFG_PREDICATE_SELECT_H
