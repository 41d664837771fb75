// Dead code elimination over the whole program: instructions, destinations,
// calls and branches that nothing needs, and function inputs and outputs no
// caller or callee needs; with the error-check compile flags it also reports
// temporaries read before any write and outputs never written.
#ifndef ZOR_CFG_DCE_H
#define ZOR_CFG_DCE_H

#include "cfg/liveness.h"

// With psLivenessOut the liveness the pass computed stays valid for the code
// it leaves, and the caller frees it with FreeProgramLiveness.
void EliminateDeadCode(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessOut);

#endif // ZOR_CFG_DCE_H
