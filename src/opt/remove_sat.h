// Redundant saturation removal: range facts (non-negative, at most one) of
// float temporaries make clamps to [0, 1] and comparisons with 0.0 needless.
#ifndef ZOR_OPT_REMOVE_SAT_H
#define ZOR_OPT_REMOVE_SAT_H

#include "ir/inst.h"

struct SAT_RANGE_STATE_TAG;
struct SAT_RANGE_TAG;

void RemoveRedundantSaturation(ZOR_STATE *psState);
// Computes the facts of one instruction's result, rewriting it when a clamp
// or comparison is redundant.
void EvaluateSatRange(ZOR_STATE *psState, struct SAT_RANGE_STATE_TAG *psData, INST *psInst);
void GetTempSatRange(ZOR_STATE *psState, struct SAT_RANGE_STATE_TAG *psData, const ZEL_UINT32 *puRegNum,
                     ZEL_BOOL *pbNonNeg, ZEL_BOOL *pbAtMostOne);
// A change queues psInst so that its readers are evaluated again.
void SetTempSatRange(ZOR_STATE *psState, struct SAT_RANGE_STATE_TAG *psData, INST *psInst, ZEL_UINT32 uDestType,
                     const ZEL_UINT32 *puRegNum, struct SAT_RANGE_TAG sFacts);

#endif // ZOR_OPT_REMOVE_SAT_H
