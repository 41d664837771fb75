// TVOP_LOCALCOPY between compute local memory and registers.
#ifndef ZOR_FRONTEND_LOCAL_COPY_H
#define ZOR_FRONTEND_LOCAL_COPY_H

#include "frontend/convert_sequence.h"

// Bytes of one copied element (4, 2, 1) from the register operand's format,
// or ZOR_UNDEF for a format that has none.
ZEL_UINT32 GetLocalCopyElementSize(ZOR_STATE *psState, const INPUT_INST *psInputInst);
// Refuses a copy of uDwords dwords from element uOffset that leaves the array.
void CheckLocalCopyRange(ZOR_STATE *psState, ZEL_UINT32 uArray, ZEL_UINT32 uOffset, ZEL_UINT64 uDwords);

#endif // ZOR_FRONTEND_LOCAL_COPY_H
