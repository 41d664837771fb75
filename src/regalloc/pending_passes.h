// Register-allocation passes that the pass pipeline calls by their final
// names.
#ifndef ZOR_REGALLOC_PENDING_PASSES_H
#define ZOR_REGALLOC_PENDING_PASSES_H

#include "ir/cfg.h"

struct TREE_MAP_TAG;

void PromoteConstantBufferLoads(ZOR_STATE *psState);
void ProcessUNPCK16Insts(ZOR_STATE *psState);
void PackInputRegisters(ZOR_STATE *psState);
void AssignSharedRegisterLayout(ZOR_STATE *psState);
void AssignRegisters(ZOR_STATE *psState);

#endif // ZOR_REGALLOC_PENDING_PASSES_H
