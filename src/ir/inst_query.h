// Instruction queries: execution pipe and latency, whether an instruction
// touches registers that are not in SSA form, and the operands of memory
// instructions.
#ifndef ZOR_IR_INST_QUERY_H
#define ZOR_IR_INST_QUERY_H

#include "ir/inst.h"

// Largest X burst a load or store encodes as an immediate.
#define DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE 2048U

// The form word of IFSIN and IFCOS; it selects the latency.
ZEL_UINT32 GetSINCOSParam0(ZOR_STATE *psState, const INST *psInst);

INST_PIPE GetInstPipe(ZOR_STATE *psState, const INST *psInst);
// Cycles of a complex-maths instruction; ZOR_UNDEF for other opcodes.
ZEL_UINT32 GetAF32Latency(ZOR_STATE *psState, const INST *psInst);

ZEL_BOOL IsNonSSARegister(ZOR_STATE *psState, const INST *psScopeInst, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
ZEL_BOOL IsNonSSAArg(ZOR_STATE *psState, const INST *psScopeInst, const ARG *psArg);
ZEL_BOOL IsInstReferencingNonSSAData(ZOR_STATE *psState, const INST *psInst);

// Stores the data size of a load or store and sets its burst-length sources.
void SetMemLoadStoreDataSize(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uBurstLengthInBytes);
// The start-address pair and buffer size of a range-checked access.
void SetMemStartAddrSrcs(ZOR_STATE *psState, INST *psInst, const ARG *psStartAddrPair);
void SetMemBufferSizeSrc(ZOR_STATE *psState, INST *psInst, const ARG *psBufferSize);

#endif // ZOR_IR_INST_QUERY_H
