// The late expansion table: per opcode without a hardware form, the routine
// that rewrites it into instructions the hardware has.
#ifndef ZOR_DRIVER_EXPAND_OPS_TABLE_H
#define ZOR_DRIVER_EXPAND_OPS_TABLE_H

#include "ir/inst.h"

typedef void (*PFN_EXPAND_OP)(ZOR_STATE *psState, INST *psInst);
typedef struct EXPAND_OP_TAG {
	ZEL_UINT32 eOpcode;
	PFN_EXPAND_OP pfExpand;
	// Set: the row applies only under STRICT_FPMATH.
	ZEL_UINT32 bStrictOnly;
} EXPAND_OP;

#define EXPAND_OPS_TABLE_COUNT 14U
extern const EXPAND_OP g_asExpandOpsTable[EXPAND_OPS_TABLE_COUNT];

#endif // ZOR_DRIVER_EXPAND_OPS_TABLE_H
