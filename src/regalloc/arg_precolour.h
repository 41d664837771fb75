// What hardware register an operand is already pinned to, and which special
// register it reads.
#ifndef ZOR_REGALLOC_ARG_PRECOLOUR_H
#define ZOR_REGALLOC_ARG_PRECOLOUR_H

#include "ir/inst.h"

// A special-register number no operand reads.
#define ZOR_SPECIAL_REG_NONE 60U

// The register type the operand will occupy, with its hardware number in
// *puHwNum (when given): ZOR_UNDEF while not known. An unbound temporary
// gives ZOR_REGTYPE_TEMP.
ZEL_UINT32 GetArgPrecolouredRegister(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puHwNum);

// The special register the operand reads, directly or through a temporary
// defined by a special register's fixed register; ZOR_SPECIAL_REG_NONE otherwise.
ZEL_UINT32 GetArgSpecialRegNum(ZOR_STATE *psState, const ARG *psArg);

#endif // ZOR_REGALLOC_ARG_PRECOLOUR_H
