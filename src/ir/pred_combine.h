// The predicate combination the hardware has no single form for, rewritten
// into selects, a bitwise operation and a compare.
#ifndef ZOR_IR_PRED_COMBINE_H
#define ZOR_IR_PRED_COMBINE_H

#include "ir/inst.h"

// Parameter words of IPREDCOMBINE.
#define PREDCOMBINE_MODE_AND 1U
#define PREDCOMBINE_MODE_OR 2U
#define PREDCOMBINE_MODE_XOR 3U
// A value source 0 counts as true when equal to zero, or when not.
#define PREDCOMBINE_VALUE_TEST_EQ_ZERO 1U
#define PREDCOMBINE_VALUE_TEST_NE_ZERO 2U

void ExpandPredCombine(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_IR_PRED_COMBINE_H
