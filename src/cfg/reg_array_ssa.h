// Dissolving a register array that is only ever addressed by constant
// offsets: each element becomes an SSA variable of ordinary temporaries,
// with PHIs where control flow joins. The program is in SSA form already.
#ifndef ZOR_CFG_REG_ARRAY_SSA_H
#define ZOR_CFG_REG_ARRAY_SSA_H

#include "base/state.h"

// Afterwards the array number is free, every access names a temporary, and
// fixed registers that pointed into the array name those temporaries. An
// array of no elements stays, its accesses made undefined.
void ConvertRegisterArrayToSSA(ZOR_STATE *psState, ZEL_UINT32 uArrayNum);

#endif // ZOR_CFG_REG_ARRAY_SSA_H
