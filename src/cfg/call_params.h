// The boundary between a function and its callers: inputs that every call
// gives the same known value, and the moves that replace a call's operands
// when the program leaves SSA form.
#ifndef ZOR_CFG_CALL_PARAMS_H
#define ZOR_CFG_CALL_PARAMS_H

#include "ir/cfg.h"

// Removes every function input that all calls pass the same value known
// outside any call (an immediate, a hardware constant, an undefined value or
// a temporary defined once in the main program or by an input fixed
// register); the function reads that value instead. Callers first, so that
// a caller's substituted input reaches the calls it makes.
void SubstituteConstantFunctionInputs(ZOR_STATE *psState);

// The call's arguments become moves into the callee's input registers in a
// new block in front of it, and its results moves out of the callee's output
// registers behind it; the call is left alone in its block without operands.
void ExpandCallArgumentMoves(ZOR_STATE *psState, INST *psCallInst);

#endif // ZOR_CFG_CALL_PARAMS_H
