// Memory conversions shared by the converters of loads, stores, atomics and
// local memory: store skeletons, uniform indices and local-memory atomics.
#ifndef ZOR_FRONTEND_MEMORY_ACCESS_H
#define ZOR_FRONTEND_MEMORY_ACCESS_H

#include "frontend/convert_sequence.h"

// Dwords one load of TVOP_FLAT_MEMLD moves at most, and the split size of
// TVOP_MEMLD and TVOP_MEMST.
#define MAX_LOAD_BURST_SIZE 16U

// Local-memory atomic operations as the atomic converters number them.
#define LMATOM_OP_ADD 1U
#define LMATOM_OP_XCHG 3U
#define LMATOM_OP_UMIN 4U
#define LMATOM_OP_IMIN 5U
#define LMATOM_OP_UMAX 6U
#define LMATOM_OP_IMAX 7U
#define LMATOM_OP_AND 8U
#define LMATOM_OP_OR 9U
#define LMATOM_OP_XOR 10U
#define LMATOM_OP_CMPXCHG 11U
#define LMATOM_OP_ANDNR 13U
#define LMATOM_OP_XORNR 15U

typedef struct ATOMIC_MODIFIERS_TAG {
	ZEL_UINT32 eBufferType;
	// The local-memory region's index, or LDST_BUFFER_ANY.
	ZEL_UINT32 uIndex;
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
} ATOMIC_MODIFIERS;

// An IST in no block with a dependency on any buffer of type 6, 14 sources,
// 8 bytes of data and the instruction's store cache flags.
INST *CreateStoreInst(ZOR_STATE *psState, const INPUT_INST *psInputInst);
// The operand's relative index in elements made uniform, or an unused source.
void GetUniformIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ARG *psResult);
// One ILMATOM appended to psBlock: psAddress is read and written in place,
// psResult (or nothing when NULL) receives the old value.
INST *EmitLocalMemoryAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOperation,
                            const ATOMIC_MODIFIERS *psAtomicMods, const ARG *psResult, const ARG *psAddress,
                            const ARG *psOffset, const ARG *psData, const ARG *psCompare);// An ILOADCONST of dword uDwordOffset of constant buffer uBufferNum (plus
// psDynIndex dwords when given) into a new temporary, before psBefore or at
// the end of psBlock.
INST *LoadConstantDword(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uBufferNum,
                        ZEL_UINT32 uDwordOffset, const ARG *psDynIndex, ZEL_UINT32 uExtraValue, ARG *psResult);
// In compute programs, makes psInst read and write every register array of
// local memory: one whole-array destination and source each from uFirstDest
// and uFirstSrc on. Other programs have no local memory: nothing changes.
void AttachLocalMemoryArrays(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uFirstDest, ZEL_UINT32 uFirstSrc);

#endif // ZOR_FRONTEND_MEMORY_ACCESS_H
