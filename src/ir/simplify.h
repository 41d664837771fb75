// The arithmetic simplifier's work list, which other passes feed.
#ifndef ZOR_IR_SIMPLIFY_H
#define ZOR_IR_SIMPLIFY_H

#include "ir/inst.h"
#include "ir/weak_ref.h"

// Weak references to instructions (marked with INST_LOCAL0 while queued) and
// to blocks whose branch argument changed: a member that is freed leaves the
// list by itself.
typedef struct SIMPLIFY_WORKLIST_TAG {
	WEAK_REF_LIST sList;
} SIMPLIFY_WORKLIST;

// At the head, so that it is simplified next.
void PushSimplifyWorkItem(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst);
// Adds an instruction whose opcode has a simplification handler, once.
void AddToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst);
void AddBlockToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, struct CODEBLOCK_TAG *psBlock);
// An instruction whose sources are all equal becomes a move of that source
// (a predicate move for predicates, IUNINIT for uninitialised values).
void SimplifyIdenticalSources(ZOR_STATE *psState, INST *psInst);

// An ISHADERGROUP whose source 0 is the same in every instance becomes a move
// of what the group operation gives then: the source itself for ANY and ALL,
// 1 for EQUAL and 0 for NOTEQUAL.
void ConvertShaderGroupToMove(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_IR_SIMPLIFY_H
