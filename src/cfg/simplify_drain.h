// Draining the simplifier's work list: queued instructions run their
// opcode's handler, queued blocks whose selector became constant fold.
#ifndef ZOR_CFG_SIMPLIFY_DRAIN_H
#define ZOR_CFG_SIMPLIFY_DRAIN_H

#include "ir/cfg.h"
#include "ir/simplify.h"

// Runs until the list is empty, then drains the dead-instruction queue.
void ProcessSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psSimplifyList,
                             ZEL_BOOL bRestartWithPhiRewrite);
// A SWITCH block on a constant keeps only the successor the constant picks.
void FoldConstantSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, SIMPLIFY_WORKLIST *psSimplifyList);

#endif // ZOR_CFG_SIMPLIFY_DRAIN_H
