// The range of constant-buffer numbers that a run-time buffer index may
// select, shared by the loads the front end emits and the passes that place
// constant buffers.
#ifndef ZOR_IR_CONST_BUFFER_RANGE_H
#define ZOR_IR_CONST_BUFFER_RANGE_H

#include "ir/inst.h"

// The buffer-number range (end exclusive) that holds uIndexStaticPart, the
// fixed part of a run-time buffer index; false when no range holds it.
ZEL_BOOL GetIndexedConstStaticPart(ZOR_STATE *psState, ZEL_UINT32 uIndexStaticPart, TALVERN_CONST_RANGE *psRange);

#endif // ZOR_IR_CONST_BUFFER_RANGE_H
