// Test-only canonical text of intermediate code, so that conversion tests
// compare readable expected output. Blocks are renamed B0, B1, ... in the
// order a depth-first walk from the entry meets them (unreached blocks come
// last, by index), so the text does not depend on allocation order; register
// numbers are the real ones.
//
//   func MAIN FUNCTION (nesting 0)
//   B0:
//     ITRIGGER
//     IICOMP32.ne p0, r9, hw0
//     ? p0 B1 : B2
//   B1: ...
//     -> B3
//   B3:
//     exit
#ifndef ZOR_TESTS_SUPPORT_IR_DUMP_H
#define ZOR_TESTS_SUPPORT_IR_DUMP_H

#include <string>

#include "ir/cfg.h"

std::string DumpArg(const ARG *psArg);
std::string DumpInst(ZOR_STATE *psState, const INST *psInst);
// The instructions of one block, one per line, without the block's ending.
std::string DumpBlockInsts(ZOR_STATE *psState, const CODEBLOCK *psBlock);
std::string DumpFunc(ZOR_STATE *psState, const FUNC *psFunc);
// Every function, oldest first.
std::string DumpProgram(ZOR_STATE *psState);

#endif // ZOR_TESTS_SUPPORT_IR_DUMP_H
