// Test helpers for the instruction core: turning use/def tracking on, and an
// invariant checker for the chains.
#ifndef ZOR_TESTS_SUPPORT_USEDEF_CHECK_H
#define ZOR_TESTS_SUPPORT_USEDEF_CHECK_H

#include <string>

#include "ir/inst.h"

// Creates register tables and marks temporary and predicate chains valid;
// bSSA also sets SSA form. Must run guarded.
void EnableUseDefInfo(ZOR_STATE *psState, bool bSSA);

// Checks every chain of every temporary, predicate and vector array, and every
// operand slot of every instruction on the per-opcode lists: each linked
// record sits in the chain of the register its operand names, counts and
// order are exact, and in SSA form psDef is the one definition. Returns ""
// when all hold, else a description of the first fault.
std::string CheckUseDefChains(ZOR_STATE *psState);

// The chain's records in order, as "kind:location" items, e.g. "src:2 dest:1".
std::string DescribeChain(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber);

// Frees every instruction still on the per-opcode lists (they must be in no
// block), every vector array and both register tables. Must run guarded.
void ReleaseInstCore(ZOR_STATE *psState);

#endif // ZOR_TESTS_SUPPORT_USEDEF_CHECK_H
