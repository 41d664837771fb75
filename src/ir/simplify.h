// The arithmetic simplifier's work list, which other passes feed.
#ifndef ZOR_IR_SIMPLIFY_H
#define ZOR_IR_SIMPLIFY_H

#include "ir/inst.h"

// Members are linked through sLocalListEntry and marked with INST_LOCAL0.
typedef struct SIMPLIFY_WORKLIST_TAG {
	ZOR_LIST sList;
} SIMPLIFY_WORKLIST;

void PushSimplifyWorkItem(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst);
// Adds an instruction whose opcode has a simplification handler, once.
void AddToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst);
// An instruction whose sources are all equal becomes a move of that source
// (a predicate move for predicates, IUNINIT for uninitialised values).
void SimplifyIdenticalSources(ZOR_STATE *psState, INST *psInst);

// An ISHADERGROUP whose source 0 is the same in every instance becomes a move
// of what the group operation gives then: the source itself for ANY and ALL,
// 1 for EQUAL and 0 for NOTEQUAL.
void ConvertShaderGroupToMove(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_IR_SIMPLIFY_H
