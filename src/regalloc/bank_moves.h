// Sharing of the moves that bank legalisation makes: one move serves every
// instruction of a function that needs the same value in a register.
#ifndef ZOR_REGALLOC_BANK_MOVES_H
#define ZOR_REGALLOC_BANK_MOVES_H

#include "ir/inst.h"

// Moves an earlier move so that it dominates psUseInst (the compile driver
// installs it as the state's pfnMoveInstToDominate).
void MoveBankMoveToDominate(ZOR_STATE *psState, INST *psMoveInst, INST *psUseInst);

#endif // ZOR_REGALLOC_BANK_MOVES_H
