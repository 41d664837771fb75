// Division by a constant, for the simplifier's divide handler: a remainder
// only compared with a constant becomes a divisibility test through the
// modular inverse, and a division becomes a multiply by a precomputed
// multiplier and shifts (Granlund and Montgomery, with Robison's round-down
// form for multipliers one bit too wide).
#ifndef ZOR_OPT_INTDIV_CONST_H
#define ZOR_OPT_INTDIV_CONST_H

#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/test_type.h"

typedef struct DIVISION_MULTIPLIER_TAG {
	ZEL_UINT64 uMultiplier;
	ZEL_UINT32 uPostShift;
	// The smallest l with 2^l >= the divisor, at most the width.
	ZEL_UINT32 uLog2Ceil;
} DIVISION_MULTIPLIER;

// A multiplier m and post-shift sh with floor(x m / 2^(N + sh)) =
// floor(x / uDivisor) for every x below 2^uPrecision; uDivisor > 0,
// uPrecision <= uWidth <= 32.
void ChooseDivisionMultiplier(ZEL_UINT32 uDivisor, ZEL_UINT32 uWidth, ZEL_UINT32 uPrecision,
                              DIVISION_MULTIPLIER *psResult);

// psDest = (psSrc x uMultiplier) >> uWidth: the high word of a 32-bit
// multiply, the source first shifted to the top of the word below 32 bits.
void EmitShiftedMulHigh(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBeforeInst,
                        const ARG *psDest, const ARG *psSrc, ZEL_UINT32 uMultiplier, ZEL_UINT32 uWidth,
                        ZEL_BOOL bSigned);

// When the divide's only result is a remainder compared for equality with a
// constant, the comparison is rewritten; TRUE then.
ZEL_BOOL ReplaceRemainderTestByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_UINT32 uDivisor,
                                        const INTEGER_DATA_TYPE_DESC *psDataType);

// Replace the divide by multiplies and shifts; the divisor is cut to the
// divide's width (uDivisor > 0, iDivisor != 0).
void ExpandUnsignedDivideByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_UINT32 uDivisor);
void ExpandSignedDivideByConstant(ZOR_STATE *psState, INST *psDivInst, ZEL_INT32 iDivisor);

// psTestInst becomes a test (mask form when bMask, else predicate form) of
// psNewSrc against uImmediate, keeping its destination and predicate.
void ReplaceTestWithImmediate(ZOR_STATE *psState, INST *psTestInst, const ARG *psNewSrc, ZEL_UINT32 uImmediate,
                              TEST_TYPE eTestType, IOPCODE ePredOpcode, IOPCODE eMaskOpcode, ZEL_BOOL bMask);

#endif // ZOR_OPT_INTDIV_CONST_H
