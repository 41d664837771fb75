// Rewrites of a lowered function's if regions before its jumps are lowered:
// an if whose then or else region is a single jump becomes a conditional
// jump, and nests of dynamic ifs whose ends meet share one counter step.
#ifndef ZOR_EXECPRED_CND_FOLD_H
#define ZOR_EXECPRED_CND_FOLD_H

#include "ir/cfg.h"

// Folds the if closed by psCndEndInst (an ICNDEND) when its then or else
// region is one argument-less jump; leaves any other if alone.
void FoldSerialJump(ZOR_STATE *psState, INST *psCndEndInst);

// Nests of up to six dynamic ifs, without else at the outermost, whose ends
// are adjacent: the inner ends stop stepping the counter (ICNDEND_NOEMIT),
// the last end and the outermost start step by the nest depth, and the inner
// starts get a source limit so instances the outermost disabled stay put.
void MergeStaticNestEnds(ZOR_STATE *psState, CFG *psCfg);

// Program-level functions: adjacent dynamic ends at the top level fold into
// the end of the outermost if while the summed step stays within bounds.
void MergeAdjacentEnds(ZOR_STATE *psState, CFG *psCfg);

// Every rewrite above, in order, on one function whose static regions are
// known and whose jumps are not yet lowered.
void ExecPredFoldCndEnds(ZOR_STATE *psState, FUNC *psFunc);

#endif // ZOR_EXECPRED_CND_FOLD_H
