// The lowering of a generated structured function onto the execution mask,
// as the predication stage does it: the switch preparations of the pass
// pipeline, the constant layout, then the control-flow abstraction.
#ifndef ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_LOWERING_H
#define ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_LOWERING_H

#include "ir/cfg.h"

// With bExpandSwitchLoops also the predication stage's last switch step.
void LowerWithLoops(ZOR_STATE *psState, FUNC *psFunc, bool bExpandSwitchLoops = false);

#endif // ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_LOWERING_H
