// 64-bit integer arithmetic built from pairs of 32-bit registers (low word
// first): add, subtract, absolute value, multiply, compare, top-bit scan and
// shifts. A 64-bit operand's modifier lives on its high word.
#ifndef ZOR_IR_INT64_SEQUENCES_H
#define ZOR_IR_INT64_SEQUENCES_H

#include "ir/cfg.h"
#include "ir/regtype.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

// Kinds of EmitInt64AddInst.
#define ZOR_INT64_ADD_6432 1U
#define ZOR_INT64_ADD_64 2U
#define ZOR_INT64_MADD_64 6U

// Sets the predicate unless uPredNum is ZOR_PREDREG_NONE.
void SetOptionalPredicate(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);

// Kind 2: (sources 0, 1) + (sources 2, 3). Kind 1: (sources 0, 1) + source 2.
// Kind 6: source 0 x source 1 + (sources 2, 3). A destination of type
// ZOR_REGTYPE_DUMMY becomes a new temporary (written back into asDest).
// asMod may be NULL (no modifiers).
INST *EmitInt64AddInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBefore,
                       ZEL_UINT32 uKind, ARG *asDest, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc,
                       const SRC_MOD *asMod, ZEL_BOOL bSigned);
// a - b and |a| over (low, high) pairs; asMod as for kind 2.
INST *EmitInt64Sub(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                   ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod);
INST *EmitInt64Abs(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                   ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *psLow, const ARG *psHigh, const SRC_MOD *psMod);
// The low 64 bits of a x b; asSrc is a.lo, a.hi, b.lo, b.hi.
void EmitInt64Mul(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                  ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod, ZEL_BOOL bSigned);
// All ones in psDest when a (test) b holds, else 0.
INST *EmitInt64Compare(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDest,
                       const ARG *asSrc, TEST_TYPE eTestType, ZEL_BOOL bSigned);
// Index of the highest set bit of (low, high); all ones when both are 0.
void EmitInt64FindTopBit(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDest,
                         const ARG *psLow, const ARG *psHigh, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);
// The predicates of the two result words of a shift, low word first
// (ZOR_PREDREG_NONE: none).
typedef struct INT64_HALF_PREDS_TAG {
	ZEL_UINT32 auPredNum[2];
	ZEL_BOOL abPredNeg[2];
} INT64_HALF_PREDS;

// (low, high) shifted by the amount modulo 64: eShiftOp ISHL, ISHR or IASR.
// psPreds may be NULL (both results unpredicated).
void EmitInt64Shift(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const INT64_HALF_PREDS *psPreds,
                    IOPCODE eShiftOp, IOPCODE eCrossOp, const ARG *psLowResult, const ARG *psHighResult,
                    const ARG *psLow, const ARG *psHigh, const ARG *psAmount);

#endif // ZOR_IR_INT64_SEQUENCES_H
