// Hardware code generation passes that the compile drivers call by their
// final names. Until each is built it changes nothing a caller relies on:
// rewrites the hardware needs refuse the compile when there is code to
// rewrite.
#ifndef ZOR_BACKEND_PENDING_PASSES_H
#define ZOR_BACKEND_PENDING_PASSES_H

#include "ir/cfg.h"

// Temporaries that cannot hold a denormal, as a bit array over temporary
// numbers (uNumTemps bits, allocated by the call).
typedef struct DENORM_FREE_TEMPS_TAG {
	ZEL_UINT32 uNumTemps;
	ZEL_UINT32 *auTemps;
} DENORM_FREE_TEMPS;
void ComputeDenormFreeTemps(ZOR_STATE *psState, DENORM_FREE_TEMPS *psTemps);
ZEL_BOOL FlushDenormSource(ZOR_STATE *psState, const DENORM_FREE_TEMPS *psTemps, INST *psInst, ZEL_UINT32 uSrc,
                           ZEL_BOOL bFlush);

void FormLoopCounter(ZOR_STATE *psState, CODEBLOCK *psLoopHeader);

typedef void (*PFN_EXPAND_OP)(ZOR_STATE *psState, INST *psInst);
typedef struct EXPAND_OP_TAG {
	ZEL_UINT32 eOpcode;
	PFN_EXPAND_OP pfExpand;
	ZEL_UINT32 bStrictOnly;
} EXPAND_OP;
#define EXPAND_OPS_TABLE_COUNT 14U
extern const EXPAND_OP g_asExpandOpsTable[EXPAND_OPS_TABLE_COUNT];
// The early expansions of opcode 255 and of IFPOW.
void ExpandNormalise3(ZOR_STATE *psState, INST *psInst);
void ExpandFPOW(ZOR_STATE *psState, INST *psInst);

void FixPixelShaderOutputs(ZOR_STATE *psState);

#endif // ZOR_BACKEND_PENDING_PASSES_H
