// Common subexpression elimination: an instruction computing what a
// dominating one already computes is dropped and its readers read the first
// result; both arms of a branch share what they both compute; the low halves
// of 64-bit additions and multiply-adds serve 32-bit ones that compute the
// same word.
#ifndef ZOR_OPT_CSE_H
#define ZOR_OPT_CSE_H

#include "ir/cfg.h"

void EliminateCommonSubexpressions(ZOR_STATE *psState);

// Gives psInstToRetain's destinations to every reader of psInstToRemove's.
void MergeDuplicateInst(ZOR_STATE *psState, INST *psInstToRemove, INST *psInstToRetain);
// Rewrites every use of the register to psReplacement.
void ReplaceRegUsesForCSE(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, const ARG *psReplacement);

// A 32-bit addition or multiply-add that computes the low word of a 64-bit
// one reads the wide instruction's low destination instead.
void CombineMAD64Halves(ZOR_STATE *psState);
// Equal predicates, one block, no destination modifier, equal old values
// where both write, and no data outside SSA form.
ZEL_BOOL CanShareInstResult(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2);
ZEL_BOOL EqualSrcAndModifier(ZOR_STATE *psState, const INST *psInst1, ZEL_UINT32 uArg1, const INST *psInst2,
                             ZEL_UINT32 uArg2);

#endif // ZOR_OPT_CSE_H
