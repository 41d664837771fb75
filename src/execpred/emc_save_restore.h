// Expansion of the counter save (IRESETEMC) and restore (IRESTOREEMC) into
// ordinary instructions, for the finaliser.
#ifndef ZOR_EXECPRED_EMC_SAVE_RESTORE_H
#define ZOR_EXECPRED_EMC_SAVE_RESTORE_H

#include "ir/cfg.h"

// Both append their sequence to the end of the instruction's block, then
// remove and free the instruction.
void InsertResetEMC(ZOR_STATE *psState, INST *psResetInst);
void InsertRestoreEMC(ZOR_STATE *psState, INST *psRestoreInst);

#endif // ZOR_EXECPRED_EMC_SAVE_RESTORE_H
