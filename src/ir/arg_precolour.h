// Operands and the hardware registers they are pinned to.
#ifndef ZOR_IR_ARG_PRECOLOUR_H
#define ZOR_IR_ARG_PRECOLOUR_H

#include "ir/inst.h"

// The register type the operand will occupy and, through puHwNum, its number
// there (-1 while not known): hardware registers are their own, vector-array
// elements resolve through their array, temporaries through the fixed
// register their group is bound to.
ZEL_UINT32 GetArgPrecolouredRegister(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puHwNum);

// A special-register number no operand reads.
#define ZOR_SPECIAL_REG_NONE 60U

// The special register the operand reads, directly or through a temporary
// defined by a special register's fixed register; ZOR_SPECIAL_REG_NONE otherwise.
ZEL_UINT32 GetArgSpecialRegNum(ZOR_STATE *psState, const ARG *psArg);

#endif // ZOR_IR_ARG_PRECOLOUR_H
