// Instruction parameters and queries: the operands of memory instructions.
#ifndef ZOR_IR_INST_QUERY_H
#define ZOR_IR_INST_QUERY_H

#include "ir/inst.h"

// Largest X burst a load or store encodes as an immediate.
#define DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE 2048U

// Stores the data size of a load or store and sets its burst-length sources.
void SetMemLoadStoreDataSize(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uBurstLengthInBytes);
// The start-address pair and buffer size of a range-checked access.
void SetMemStartAddrSrcs(ZOR_STATE *psState, INST *psInst, const ARG *psStartAddrPair);
void SetMemBufferSizeSrc(ZOR_STATE *psState, INST *psInst, const ARG *psBufferSize);

#endif // ZOR_IR_INST_QUERY_H
