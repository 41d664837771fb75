// Atomics, mutexes and barriers: image and texel atomics under their skip
// conditions, and the mutex instructions.
#ifndef ZOR_FRONTEND_ATOMICS_H
#define ZOR_FRONTEND_ATOMICS_H

#include "frontend/convert_sequence.h"

// Operation codes of memory and local-memory atomics.
#define ATOMIC_OP_ADD 1U
#define ATOMIC_OP_SUB 2U
#define ATOMIC_OP_XCHG 3U
#define ATOMIC_OP_UMIN 4U
#define ATOMIC_OP_IMIN 5U
#define ATOMIC_OP_UMAX 6U
#define ATOMIC_OP_IMAX 7U
#define ATOMIC_OP_AND 8U
#define ATOMIC_OP_OR 9U
#define ATOMIC_OP_XOR 10U
#define ATOMIC_OP_CMPXCHG 11U
#define ATOMIC_OP_SUB_PRE 12U
#define ATOMIC_OP_AND_NR 13U
#define ATOMIC_OP_OR_NR 14U
#define ATOMIC_OP_XOR_NR 15U

// The operation code of an input atomic on data of the format.
ZEL_UINT32 GetAtomicOp(ZOR_STATE *psState, ZEL_INT32 eInputOpcode, ZEL_UINT32 eDataFormat);

// The memory atomic, followed by an image barrier; with a condition
// predicate it runs in a block of its own, skipped when the predicate equals
// bSkipWhenTrue. Returns the block that follows.
CODEBLOCK *EmitConditionalMemAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOp, const ARG *psDest,
                                    const ARG *psAddrPair, const ARG *psValue, const ARG *psCompare,
                                    const ARG *psCondPred, ZEL_BOOL bSkipWhenTrue);

// The 64-bit address of a memory atomic: low word from source 1, high from
// source 0.
void GetAtomicAddress(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ARG *psAddrPair);
// Memory-buffer atomics (MEM_ADD .. MEM_CMPXCHG).
void ConvertMemAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// Flat-address atomics: global or local memory by the address's type bits.
void ConvertFlatAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

#endif // ZOR_FRONTEND_ATOMICS_H
