// Final forms of memory accesses: buffer accesses kept inside their buffer,
// register-array bursts the hardware can encode, flat accesses and flat
// addresses of local memory.
#ifndef ZOR_BACKEND_LOADSTORE_H
#define ZOR_BACKEND_LOADSTORE_H

#include "ir/cfg.h"

// ILD, IST and IMEMATOM with a buffer range run only when the whole access
// lies inside it; a suppressed load or atomic leaves 0 (or the value it had
// to keep). TRUE when rewritten.
ZEL_BOOL LowerLoadStoreInst(ZOR_STATE *psState, INST *psInst);
// A register-array ILD or IST whose element count may exceed one access
// becomes accesses of at most 2048 elements. TRUE when rewritten.
ZEL_BOOL SplitRegArrayLoadStore(ZOR_STATE *psState, INST *psInst);
// The predicate operand of a flat access: whether its address is global.
void SetFlatAccessPredicate(ZOR_STATE *psState, INST *psInst);
// An IMKFLATADRS of a local-memory array becomes arithmetic.
void LowerMakeFlatAddress(ZOR_STATE *psState, INST *psInst);
// A flat access becomes its global form and a local copy, each run where
// the address has that kind.
void SplitFlatAccess(ZOR_STATE *psState, INST *psInst);

// The 64-bit pair plus a 32-bit value, inserted before psBefore.
INST *EmitAddressAdd(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *asDestPair, const ARG *psSrc32,
                     const ARG *asSrcPair);
// Splits psInst's block before it and returns the new upper block, which
// takes the predecessors (and the entry) and has no kind yet.
CODEBLOCK *SplitBlockBeforeInst(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_BACKEND_LOADSTORE_H
