// Integer division and remainder as code the hardware runs: 8- and 16-bit
// forms through a float reciprocal, 32- and 64-bit forms through a branchy
// expansion that reads a reciprocal computed by the secondary program or runs
// a shift-and-subtract loop.
#ifndef ZOR_OPT_INTDIV_H
#define ZOR_OPT_INTDIV_H

#include "ir/cfg.h"

struct TREE_MAP_TAG;

// The expansions the pass pipeline runs once, row by row, on every
// instruction of the row's opcode. The map, made by TreeMapCreateUInt and
// shared by all rows, gives a divisor's TEMP number the TEMP that holds its
// reciprocal.
typedef void (*PFN_INTDIV_EXPANSION)(ZOR_STATE *psState, INST *psInst, struct TREE_MAP_TAG *psDivisorMap);
typedef struct INTDIV_EXPANSION_TAG {
	ZEL_UINT32 eOpcode;
	PFN_INTDIV_EXPANSION pfExpand;
} INTDIV_EXPANSION;
#define INTDIV_EXPANSION_COUNT 8U
extern const INTDIV_EXPANSION g_asIntDivExpansions[INTDIV_EXPANSION_COUNT];

// The pipeline's step: every row in order with one map, then each changed
// graph cleaned once.
void ExpandIntegerDivisions(ZOR_STATE *psState);

// Per narrow variant (opcode - IUDIVMOD8: U8, I8, U16, I16), one row per column.
#define NARROW_DIV_COMPMASK_OP 0U
#define NARROW_DIV_ZERO_REMAINDER 1U
#define NARROW_DIV_MAD_OP 2U
#define NARROW_DIV_SIGNED 3U
#define NARROW_DIV_PARAM_COUNT 4U
#define NARROW_DIV_VARIANT_COUNT 4U
extern const ZEL_UINT32 g_auNarrowDivParams[NARROW_DIV_PARAM_COUNT][NARROW_DIV_VARIANT_COUNT];

// Each replaces the divide, which must have no predicate (the narrow form
// keeps it). The branchy forms leave the graph to be cleaned by the caller.
// psReciprocalMap may be NULL: then no reciprocal is read or made.
void ExpandUnsignedDivide32(ZOR_STATE *psState, INST *psDivideInst, struct TREE_MAP_TAG *psReciprocalMap,
                            ZEL_UINT32 uZeroDivisorResult);
void ExpandSignedDivide32(ZOR_STATE *psState, INST *psDivideInst);
void ExpandUnsignedDivide64(ZOR_STATE *psState, INST *psDivideInst);
void ExpandSignedDivide64(ZOR_STATE *psState, INST *psDivideInst);
void ExpandNarrowDivide(ZOR_STATE *psState, INST *psDivideInst);

// Before the divide: psDest = psValue when psTestSrc >= 0 as a signed word,
// else -psValue. The 64-bit form takes low/high pairs.
void NegateIfNegative(ZOR_STATE *psState, INST *psDivideInst, const ARG *psDest, const ARG *psTestSrc,
                      const ARG *psValue);
void NegateInt64IfNegative(ZOR_STATE *psState, INST *psDivideInst, const ARG *psDestPair, const ARG *psTestSrc,
                           const ARG *psValuePair);

// Appends to psBlock the fixed-point reciprocal of a 32-bit divisor, a value
// from floor((2^32 - 1) / b) - 1 to floor((2^32 - 1) / b): five Newton steps
// from the largest power of two not above 2^32 / b.
void EmitDivisorReciprocal(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDivisor,
                           const ARG *psDest);

// The reciprocal map: the TEMP holding the divisor's reciprocal, ZOR_UNDEF for none.
ZEL_UINT32 GetDivisorReciprocal(const struct TREE_MAP_TAG *psReciprocalMap, ZEL_UINT32 uDivisorTemp);
void SetDivisorReciprocal(ZOR_STATE *psState, struct TREE_MAP_TAG *psReciprocalMap, ZEL_UINT32 uDivisorTemp,
                          ZEL_UINT32 uReciprocalTemp);

#endif // ZOR_OPT_INTDIV_H
