// Local-memory atomic barriers that no later barrier of the same number
// follows stop waiting.
#ifndef ZOR_OPT_LM_ATOM_BARRIERS_H
#define ZOR_OPT_LM_ATOM_BARRIERS_H

#include "cfg/dataflow.h"
#include "ir/cfg.h"

// Per block: the numbers its waiting barriers use, and those waited for
// after it on some path. Bit n stands for n up to 30, bit 3 for larger ones.
typedef struct BARRIER_MASKS_TAG {
	ZEL_UINT32 uBarrierGen;
	ZEL_UINT32 uBarrierLater;
} BARRIER_MASKS;

// The bit of a barrier number.
ZEL_UINT32 BarrierNumberBit(ZEL_UINT32 uNumber);

ZEL_BOOL BarrierMask_Merge(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                           ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData);

typedef struct LMATOM_BARRIER_CTX_TAG {
	ZEL_UINT32 uAllMask;
	DFG_PROGRAM_DATA *psProgData;
} LMATOM_BARRIER_CTX;
// Block callback with a LMATOM_BARRIER_CTX.
void RemoveRedundantLMAtomBarriers(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCtx);

#endif // ZOR_OPT_LM_ATOM_BARRIERS_H
