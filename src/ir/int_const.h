// Integer constants carried by sources: immediates and hardware constant
// registers read at a given width, with the source's modifier applied.
#ifndef ZOR_IR_INT_CONST_H
#define ZOR_IR_INT_CONST_H

#include "ir/inst.h"

// An immediate or hardware constant cut to uBitWidth bits (below 32), then
// sign-extended from its top bit when bSigned.
ZEL_BOOL GetIntConstantWithWidth(ZOR_STATE *psState, const ARG *psArg, ZEL_BOOL bSigned, ZEL_UINT32 uBitWidth,
                                 ZEL_UINT32 *puValue);

// The constant widened to 64 bits and then modified: absolute value of a
// negative signed value, then negation.
ZEL_BOOL GetIntConstantSource(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_BOOL bSigned,
                              ZEL_UINT32 uBitWidth, ZEL_INT64 *piValue);

#endif // ZOR_IR_INT_CONST_H
