// Loop-invariant code motion: instructions whose operands do not change in
// a loop move to its pre-header, inner loops first; float values affine in
// a float counter become counters of their own, so their multiplication
// leaves the loop.
#ifndef ZOR_OPT_LICM_H
#define ZOR_OPT_LICM_H

#include "ir/cfg.h"

void HoistLoopInvariants(ZOR_STATE *psState);

#endif // ZOR_OPT_LICM_H
