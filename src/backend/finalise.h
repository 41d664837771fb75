// The last rewrites of allocated intermediate code: the forms left over
// from execution predication and allocation are resolved, every program
// gets its end, the blocks are put in layout order and every block end is
// made explicit with branches, so that a block falls through only to the
// block the layout places next. The compile driver runs these in order.
#ifndef ZOR_BACKEND_FINALISE_H
#define ZOR_BACKEND_FINALISE_H

#include "ir/cfg.h"

// One block without instructions.
ZEL_BOOL IsEmptyProgram(const FUNC *psFunc);

// Conditions on the if-exit predicate are gone by now: such a block goes to
// its false successor, and the predicate reads as 0 in the counter
// instructions and predicate moves that read it.
void RemoveIfExitPredicates(ZOR_STATE *psState);

// Per-opcode callbacks (pvUserData unused).
void RecordPCSave(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void RecordPCRestore(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ExpandBroadcastSafe(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ExpandPredicateFromValue(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// Frees the block's instructions marked INST_NOEMIT; *pbEmptied is set when
// that leaves the block without instructions.
void RemoveMarkedInsts(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbEmptied);
// A CBTYPE_EXECPRED_COND block becomes a condition on the execution
// predicate between its successors 0 and 2.
void ConvertExecPredCond(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// Sets ZOR_FLAGS2_EMPTY_MAIN_PROGRAM when the last main fragment is one
// block without instructions.
void MarkEmptyMainProgram(ZOR_STATE *psState);
// The emits and ends that close each program (nothing under NOENDFLAG).
void AppendProgramEnds(ZOR_STATE *psState);
// Sets ZOR_FLAGS2_CODE_FINALISED, cleans every graph and puts its blocks in
// layout order.
void FixLayoutOrder(ZOR_STATE *psState);
// With a sample that asks for cache persistence, every memory barrier runs twice.
void DoubleMemoryBarriers(ZOR_STATE *psState);
// Makes the block's end explicit: the branches, returns and table jumps
// its kind needs, given the block after it in layout order.
void AddBlockEndBranches(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
// Register-array operands become the hardware registers behind them.
void ReplaceRegisterArrayOperands(ZOR_STATE *psState);

// New instructions at the block's end with the block's source position.
INST *AppendEnd(ZOR_STATE *psState, CODEBLOCK *psBlock);
INST *AppendEmit(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eOperation);
// ILAPC_ABS (a return) or, with bSwitch, ILAPC_REL (a jump through a table)
// reading slot register uSlot.
INST *AppendJumpThroughSlot(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSlot, ZEL_BOOL bSwitch);
INST *AppendBranch(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eBCC, ZEL_UINT32 uSucc);

#endif // ZOR_BACKEND_FINALISE_H
