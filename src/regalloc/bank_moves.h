// Sharing of the moves that bank legalisation makes: one move serves every
// instruction of a function that needs the same value in a register.
#ifndef ZOR_REGALLOC_BANK_MOVES_H
#define ZOR_REGALLOC_BANK_MOVES_H

#include "ir/inst.h"

// Moves an earlier move so that it dominates psUseInst (installed as the
// state's pfnMoveInstToDominate).
void MoveBankMoveToDominate(ZOR_STATE *psState, INST *psMoveInst, INST *psUseInst);

// The bank step: the immediates of every instruction, the shared-register
// layout, then every source of every instruction, each walk sharing moves
// within a function.
void AssignBanks(ZOR_STATE *psState);

#endif // ZOR_REGALLOC_BANK_MOVES_H
