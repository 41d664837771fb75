// Comparison of operands.
#ifndef ZOR_IR_INST_COPY_H
#define ZOR_IR_INST_COPY_H

#include "ir/inst.h"

// Same type, number and array offset; the register record is not compared.
ZEL_BOOL EqualArgs(const ARG *psArgA, const ARG *psArgB);
// Same number and array offset.
ZEL_BOOL EqualArgNumbers(const ARG *psArgA, const ARG *psArgB);

#endif // ZOR_IR_INST_COPY_H
