// Operands and the hardware registers they are pinned to.
#ifndef ZOR_REGALLOC_ARG_PRECOLOUR_H
#define ZOR_REGALLOC_ARG_PRECOLOUR_H

#include "ir/inst.h"

// The register type the operand will occupy and, through puHwNum, its number
// there (-1 while not known): hardware registers are their own, vector-array
// elements resolve through their array, temporaries through the fixed
// register their group is bound to.
ZEL_UINT32 GetArgPrecolouredRegister(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puHwNum);

#endif // ZOR_REGALLOC_ARG_PRECOLOUR_H
