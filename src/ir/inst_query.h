// Instruction queries: execution pipe and latency, and whether an
// instruction touches registers that are not in SSA form.
#ifndef ZOR_IR_INST_QUERY_H
#define ZOR_IR_INST_QUERY_H

#include "ir/inst.h"

// The form word of IFSIN and IFCOS; it selects the latency.
ZEL_UINT32 GetSINCOSParam0(ZOR_STATE *psState, const INST *psInst);

INST_PIPE GetInstPipe(ZOR_STATE *psState, const INST *psInst);
// Cycles of a complex-maths instruction; ZOR_UNDEF for other opcodes.
ZEL_UINT32 GetAF32Latency(ZOR_STATE *psState, const INST *psInst);

ZEL_BOOL IsNonSSARegister(ZOR_STATE *psState, const INST *psScopeInst, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
ZEL_BOOL IsNonSSAArg(ZOR_STATE *psState, const INST *psScopeInst, const ARG *psArg);
ZEL_BOOL IsInstReferencingNonSSAData(ZOR_STATE *psState, const INST *psInst);

#endif // ZOR_IR_INST_QUERY_H
