// Hardware moves: lowering indexed, local-memory and unpacking moves into
// IMOVHW, folding two chained moves into one, merging unpacks of one packed
// register, and joining consecutive moves into bursts.
#ifndef ZOR_OPT_MOVHW_H
#define ZOR_OPT_MOVHW_H

#include "ir/cfg.h"

// Pass callbacks, in the order the pipeline runs them.
void ConvertToMOVHW(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FoldMOVHWConversion(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void MergeMOVHWPairs(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
void FormMOVHWBursts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// A move that may start a burst: one-element conversions other than the 16-
// and 8-bit plain moves, not bound to coefficient registers, room to grow.
ZEL_BOOL IsMOVHWBurstCandidate(ZOR_STATE *psState, const INST *psInst);
// Whether psFrom, which follows the burst psBurst, can join it; changes nothing.
ZEL_BOOL AppendToMOVHWBurst(ZOR_STATE *psState, const INST *psBurst, const INST *psFrom);

#endif // ZOR_OPT_MOVHW_H
