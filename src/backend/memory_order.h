// Ordering of texture samples against texel stores and image atomics: a
// store that a later sample may read gets a barrier behind it.
#ifndef ZOR_BACKEND_MEMORY_ORDER_H
#define ZOR_BACKEND_MEMORY_ORDER_H

#include "cfg/dataflow.h"
#include "ir/cfg.h"

// Block data of the backward problem: the kind of the block's first
// instruction that matters (0 none, 1 a sample, 2 a store or barrier) and
// whether a sample may follow the block.
typedef struct MEMORDER_BLOCK_DATA_TAG {
	ZEL_UINT32 uFirstKind;
	ZEL_UINT32 bSampleLater;
} MEMORDER_BLOCK_DATA;

#define MEMORDER_KIND_NONE 0U
#define MEMORDER_KIND_SAMPLE 1U
#define MEMORDER_KIND_STORE 2U

// Texel stores, samples and atomics on image memory drop their cache persistence.
void MemOrder_InstCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData);
// pvProgData is the DFG_PROGRAM_DATA.
void MemOrder_BlockInit(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData);
ZEL_BOOL MemOrder_Meet(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData, ZEL_UINT32 uNumInputs,
                       void **apvInputData, void *pvUserData);
void MemOrder_InsertBarriers(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData);
// The instruction keeps one dependence: any buffer of type 8.
void MemOrder_ClearDeps(ZOR_STATE *psState, INST *psInst, void *pvUserData);

#endif // ZOR_BACKEND_MEMORY_ORDER_H
