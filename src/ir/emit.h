// Instruction emitters: make an instruction with its operands, take the
// source position of a given instruction and link it into a block; and new
// registers as operands.
#ifndef ZOR_IR_EMIT_H
#define ZOR_IR_EMIT_H

#include "ir/inst.h"
#include "ir/test_type.h"

struct CODEBLOCK_TAG;
struct ATOMIC_MODS_TAG;

// Signedness of an address offset; the values are bits, and both bits mark an
// offset that reads the same either way.
#define ZOR_SIGNEDNESS_UNKNOWN 0U
#define ZOR_SIGNEDNESS_SIGNED 1U
#define ZOR_SIGNEDNESS_UNSIGNED 2U

// New registers as operands.
ARG MakeNewTempArg(ZOR_STATE *psState);
ARG MakeNewPredicateArg(ZOR_STATE *psState);
// Two new temporaries, low word first.
void MakeNewTempArgPair(ZOR_STATE *psState, ARG *psPairOut);
// A new temporary, uniform when psSrcArg is.
void MakeNewTempArgLike(ZOR_STATE *psState, const ARG *psSrcArg, ARG *psOut);
ARG MakeNewUniformTempArg(ZOR_STATE *psState);
// The immediate uValue as an operand.
ARG MakeImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue);

// Plain emitters: one destination (set when given), inserted before
// psInsertBefore or appended when it is NULL.
INST *EmitInst0Src(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest);
INST *EmitInst1Src(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0);
// A source not given keeps the value the opcode gave it.
INST *EmitInst2Src(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1);
// A source not given is unused.
INST *EmitInst3Src(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1, const ARG *psSrc2);
INST *EmitInst4Src(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1, const ARG *psSrc2,
                   const ARG *psSrc3);

// Compares: source 1 of a test instruction is the constant 0.
INST *EmitTestInst(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                   INST *psInsertBefore, IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc2,
                   const ARG *psSrc3, TEST_TYPE eTestType);
INST *EmitTestToNewPredicate(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                             INST *psInsertBefore, IOPCODE eOpcode, ARG *psDestOut, TEST_TYPE eTestType,
                             const ARG *psSrc0, const ARG *psSrc1);

// 64-bit arithmetic on register pairs (low word first).
INST *EmitAdd6432(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, INST *psInsertBefore, const ARG *psDestPair,
                  const ARG *psSrc32, const ARG *psSrcPair, ZEL_BOOL bSigned);
INST *EmitMulAdd64(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, INST *psInsertBefore, const ARG *psDestPair,
                   const ARG *psSrc0, const ARG *psSrc1, const ARG *psAddPair, ZEL_BOOL bSigned);
// The high word of a 32-bit product.
INST *EmitMulHigh32(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                    INST *psInsertBefore, ZEL_BOOL bSigned, const ARG *psDestHigh, const ARG *psSrc0,
                    const ARG *psSrc1);

// A PHI without arguments at the start of the block.
INST *EmitPhiInst(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, const ARG *psDest);
// A PHI without arguments at the start of the block that takes over
// destination uDest of psFrom (its register, uses and debug data).
INST *EmitPhiTakingDest(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, INST *psFrom, ZEL_UINT32 uDest);
// Sets the PHI argument of successor edge uEdgeNum of psEdgeSrc.
void SetPhiArgForEdge(ZOR_STATE *psState, INST *psPhiInst, const struct CODEBLOCK_TAG *psEdgeSrc,
                      ZEL_UINT32 uEdgeNum, const ARG *psArg);

// IIDXLOAD or IIDXSTORE; for a store psBase is the data written.
INST *EmitIndexedLoadStore(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                           INST *psInsertBefore, IOPCODE eOpcode, const ARG *psDest, const ARG *psBase,
                           const ARG *psIndex);

// An indexed load (bLoad: psValue = psElement[psIndex x uStride]) or store
// (psElement[psIndex x uStride] = psValue) inserted before psInsertBefore.
INST *EmitIndexedArrayLoadStore(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psTemplateInst,
                                INST *psInsertBefore, const ARG *psValue, const ARG *psElement, const ARG *psIndex,
                                ZEL_UINT32 uStride, ZEL_BOOL bLoad);

// A load or store in no block, sources 5 to 11 unused.
INST *CreateLoadStoreInst(ZOR_STATE *psState, const INST *psSrcPosInst, IOPCODE eOpcode);

// A load (uSourceDestCount destinations) or store (the caller sets the data
// from source 12) of uSourceDestCount registers of uRegSizeInBytes each at
// the address pair plus static offset plus dynamic offset x scale.
INST *EmitLoadStore(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                    INST *psInsertBefore, ZEL_BOOL bLoad, ZEL_UINT32 uFlatKind, ZEL_UINT32 uSourceDestCount,
                    ZEL_UINT32 uRegSizeInBytes, const ARG *psAddressPair, ZEL_UINT32 uStaticOffsetInBytes,
                    ZEL_UINT32 eStaticOffsetSigned, const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale,
                    ZEL_UINT32 eDynOffsetSigned);

// Appends a memory atomic (with its locking and fencing when atomics are
// multi-core) to psBlock and returns the IMEMATOM.
INST *EmitMemAtomic(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                    ZEL_UINT32 eAtomicKind, const struct ATOMIC_MODS_TAG *psMemDesc, const ARG *psDest,
                    const ARG *psAddressPair, const ARG *psOOBPredicate, const ARG *psCompare, const ARG *psData,
                    ZEL_BOOL bWithBounds, const ARG *psStartAddrPair, const ARG *psBufferSize);

// A memory barrier on any buffer of eBufferType with both ordering words set
// (so it runs in the ordered barrier pipe), put before psBeforeInst or at the
// block's end when that is NULL.
INST *InsertMemBarrierBefore(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, ZEL_UINT32 eBufferType,
                             INST *psBeforeInst);

// Puts the 32-bit value into a source: as an immediate, a hardware constant
// or an in-register constant when the slot takes one, else through ILIMM.
void SetSrcToImmediate(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_UINT32 uValue);

#endif // ZOR_IR_EMIT_H
