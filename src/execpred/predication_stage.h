// The predication stage: takes the program out of SSA form and lowers its
// structured control flow onto the execution mask counter, with subroutine
// return-address save and restore and counter overflow handling.
#ifndef ZOR_EXECPRED_PREDICATION_STAGE_H
#define ZOR_EXECPRED_PREDICATION_STAGE_H

#include "ir/cfg.h"

// A SHADER_GROUP_OP_EQUAL or _NOTEQUAL branch becomes an "all" branch
// followed by an "any" branch on the same predicate. Block callback.
void SplitSpecialCondBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// Every subroutine (a function without a description) saves the return
// address in a new entry block and restores it in a new exit block.
void InsertReturnAddressSaveRestore(ZOR_STATE *psState);

// Not yet called by the pipeline: an empty program still fails the
// pass-order test through it (see the report).
void RunPredicationStageUnwired(ZOR_STATE *psState);

#endif // ZOR_EXECPRED_PREDICATION_STAGE_H
