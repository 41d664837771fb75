// Test-only printer of intermediate code, for reports: one instruction per
// line, operands by register letter and number, modifiers around them.
#ifndef ZOR_TESTS_SUPPORT_INTERP_IR_PRINT_H
#define ZOR_TESTS_SUPPORT_INTERP_IR_PRINT_H

#include <string>

#include "ir/cfg.h"

// "r12", "p3", "#0x3f800000", "hc5", "a2[3]", "_" (unused), "-" (empty).
std::string PrintArg(const ARG &sArg);
// "IFADD r5 <- r1, -r2 if p3".
std::string PrintInst(const INST *psInst);
// Every block of the function in index order with its kind, successors and
// instructions.
std::string PrintFunc(const FUNC *psFunc);

#endif // ZOR_TESTS_SUPPORT_INTERP_IR_PRINT_H
