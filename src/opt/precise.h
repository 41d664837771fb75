// Precise propagation: an instruction whose result feeds a precise
// instruction, directly or through others, becomes precise too, so that no
// later pass relaxes any part of the computation.
#ifndef ZOR_OPT_PRECISE_H
#define ZOR_OPT_PRECISE_H

#include "ir/cfg.h"
#include "ir/liveset.h"

// One backward walk of psFunc (blocks in reverse dominator pre-order):
// marks the definitions of registers in psPrecise and adds what marked
// instructions read. Registers are never taken out of the set.
void PropagatePrecise(ZOR_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psPrecise);

// With precise shader outputs, a call passes precision through its callee:
// only the arguments that feed its precise results become precise.
void PropagatePreciseCall(ZOR_STATE *psState, INST *psInst, REGISTER_LIVESET *psPrecise);

// The predicate, sources and old destinations of psInst join the set.
void AddPreciseSources(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psPrecise);

#endif // ZOR_OPT_PRECISE_H
