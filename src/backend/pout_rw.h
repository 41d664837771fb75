// Queries that decide whether two single-register writes or reads of the
// pixel-output registers may become one two-register instruction.
#ifndef ZOR_BACKEND_POUT_RW_H
#define ZOR_BACKEND_POUT_RW_H

#include "ir/cfg.h"

// The pixel-output reads of one register; the caller frees apsInsts with
// uCapacity entries.
typedef struct POUT_READ_USES_TAG {
	INST **apsInsts;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uCapacity;
} POUT_READ_USES;

// Whether register uRegIdx of the fixed register is referenced (only
// defined, with bDefsOnly) strictly between the two instructions of one
// block; instructions of different blocks always count as separated.
ZEL_BOOL IsRegRedefinedBetween(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx,
                               const INST *psStartInst, const INST *psEndInst, ZEL_BOOL bDefsOnly);
void CollectPOutReadUses(ZOR_STATE *psState, const USEDEF_CHAIN *psUseDefChain, POUT_READ_USES *psOut);
void FreePOutReadUses(ZOR_STATE *psState, POUT_READ_USES *psUses);

#endif // ZOR_BACKEND_POUT_RW_H
