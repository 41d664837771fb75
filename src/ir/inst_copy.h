// Copying instructions, the total order that sorting and equality of
// instructions rest on, order and dominance between two instructions, and
// small builders of moves from existing instructions.
#ifndef ZOR_IR_INST_COPY_H
#define ZOR_IR_INST_COPY_H

#include "ir/inst.h"

struct CODEBLOCK_TAG;
struct SIMPLIFY_WORKLIST_TAG;
struct WEAK_REF_LIST_TAG;

// psInst (already allocated) becomes a copy of psSrcInst. In SSA form the
// copy's destinations stay empty: the caller gives it new registers.
void CopyInstContents(ZOR_STATE *psState, INST *psInst, const INST *psSrcInst);
// A new copy in no block, with psSrcInst's source position.
INST *CopyInst(ZOR_STATE *psState, const INST *psSrcInst);
// As CopyInst, and each destination takes a copy of the original's debug data.
INST *CopyInstWithDestDebugData(ZOR_STATE *psState, const INST *psSrcInst);

// Type, number and array offset; the register record takes no part.
ZEL_BOOL EqualArgs(const ARG *psArgA, const ARG *psArgB);
// Number and array offset.
ZEL_BOOL EqualArgNumbers(const ARG *psArgA, const ARG *psArgB);
// -1, 0 or 1 by type, number and array offset.
ZEL_INT32 CompareArgs(const ARG *psArgA, const ARG *psArgB);

// Total order on opcode, parameters and sources.
ZEL_INT32 CompareInst(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2);
// For sorting instruction pointers: CompareInst, then old destinations and,
// where they matter, predicates.
ZEL_INT32 CompareInstPtrs(ZOR_STATE *psState, INST *const *ppsInst1, INST *const *ppsInst2);


// A move (IMOVPRED into a predicate) in no block; either operand may be NULL.
INST *CreateMoveInst(ZOR_STATE *psState, const ARG *psDestArg, const ARG *psSrcArg, const INST *psSrcPosInst);
// A new IMOV before psInst takes over destination uDestIdx; its source is left for the caller.
INST *SplitDestIntoMove(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx,
                        struct SIMPLIFY_WORKLIST_TAG *psWorkList);
// Before a partially writing instruction is deleted: moves that carry the
// kept values into its destinations.
void InsertOldDestMoves(ZOR_STATE *psState, INST *psInst, struct WEAK_REF_LIST_TAG *psNewMoves);
// An IPCKF16F32 writing half uDestElem of psDest, inserted before psBeforeInst.
INST *CreatePCKMASKInst(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                        INST *psBeforeInst, const ARG *psDest, ZEL_UINT32 uDestElem, const ARG *psDataSrc,
                        const ARG *psMaskSrc);

#endif // ZOR_IR_INST_COPY_H
