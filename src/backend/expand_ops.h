// Expansions of intermediate instructions the hardware has no form for, and
// the denormal analysis behind the flushing of strict float sources.
#ifndef ZOR_BACKEND_EXPAND_OPS_H
#define ZOR_BACKEND_EXPAND_OPS_H

#include "data/bit_vector_tree.h"
#include "ir/cfg.h"

// Handlers of the late expansion table.
void ExpandFCEIL(ZOR_STATE *psState, INST *psInst);
void ExpandShaderGroup(ZOR_STATE *psState, INST *psInst);
void ExpandInt64CompareMask(ZOR_STATE *psState, INST *psInst);

// The early expansions of IFPOW and of the normalisation (opcode 255).
void ExpandFPOW(ZOR_STATE *psState, INST *psInst);
void ExpandNormalise3(ZOR_STATE *psState, INST *psInst);

// Fills psSet (empty) with the temporaries that cannot hold a denormal float.
void ComputeDenormFreeTemps(ZOR_STATE *psState, BIT_VECTOR_TREE *psSet);
// Whether source uSrc may carry a denormal; with bFlush a denormal constant
// becomes a zero of its sign first, and then it carries none.
ZEL_BOOL FlushDenormSource(ZOR_STATE *psState, BIT_VECTOR_TREE *psSet, INST *psInst, ZEL_UINT32 uSrc,
                           ZEL_BOOL bFlush);

#endif // ZOR_BACKEND_EXPAND_OPS_H
