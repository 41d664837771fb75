// Counted loops: a loop whose counter runs up from zero to a uniform trip
// count gets a counter that runs down to -1, and the predication stage turns
// such a loop end into a block that the hardware counter closes.
#ifndef ZOR_BACKEND_BRLT_H
#define ZOR_BACKEND_BRLT_H

#include "ir/cfg.h"

// Rewrites the counter of the loop headed by psLoopHeader; true when it did.
ZEL_BOOL FormLoopCounter(ZOR_STATE *psState, CODEBLOCK *psLoopHeader);

// Block callback of the predication stage: psBlock becomes a CBTYPE_BRLT
// block when it closes a counted loop, and the ZEL_UINT32 at pvChanged is set
// to 1. The edges stay, so the dominator trees stay valid during a walk; the
// caller recomputes them once the walk is over.
void ConvertLoopToBRLT(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvChanged);

// The integer-pipeline add in the loop that updates the counter psCounterArg
// by a constant, with that constant through piStep; NULL when there is none.
INST *FindCounterUpdate(ZOR_STATE *psState, const INST *psTestInst, const ARG *psCounterArg,
                        const CODEBLOCK *psLoopHeader, ZEL_INT32 *piStep);
ZEL_BOOL IsOnEveryIteration(ZOR_STATE *psState, const CODEBLOCK *psInstBlock, const CODEBLOCK *psBranchBlock,
                            const CODEBLOCK *psLoopHeader);
// The value of a 32-bit literal constant that the driver loads into
// temporary uTemp.
ZEL_BOOL GetConstBufferConstValue(ZOR_STATE *psState, ZEL_UINT32 uTemp, ZEL_UINT32 *puValue);
// The instruction that defines predicate uPredNum, the only definition; NULL otherwise.
INST *GetPredicateDefInst(ZOR_STATE *psState, ZEL_UINT32 uPredNum, ZEL_UINT32 *puDestIdx);

#endif // ZOR_BACKEND_BRLT_H
