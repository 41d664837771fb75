// Fences between dependent instructions whose pipes deliver results out of
// order: which instruction sets which hardware fence and which waits for it.
#ifndef ZOR_BACKEND_FENCE_H
#define ZOR_BACKEND_FENCE_H

#include "ir/cfg.h"

// The two kinds of hardware fence and how many of each there are.
typedef enum FENCE_TYPE_TAG : ZEL_UINT32 {
	// Waiting lets the thread be descheduled; the wait follows the waiting
	// instruction's issue.
	FENCE_TYPE_DESCHED = 0,
	// A stall counter: the waiting instruction stalls before it issues.
	FENCE_TYPE_WAIT = 1,
	FENCE_TYPE_COUNT = 2,
} FENCE_TYPE;

#define DVQ_ZORINST_DESCHED_FENCE_COUNT 3U
#define DVQ_ZORINST_STALL_FENCE_COUNTER_COUNT 2U

inline ZEL_BOOL NoFence(const INST *psInst)
{
	return psInst->sSetFence.eType == INST_SET_FENCE_NONE ? ZEL_TRUE : ZEL_FALSE;
}

// Fills the fence words of every instruction of the block. pauBlockEndMasks
// holds two words per block of the function (deschedule mask, stall mask)
// indexed by block index, or is NULL: the block's entry receives the waits
// its successors must make on entry.
void InsertFences(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 *pauBlockEndMasks);
// Waits at the block's start for what its predecessors left pending.
void InsertBlockEntryFenceWait(ZOR_STATE *psState, CODEBLOCK *psBlock, const ZEL_UINT32 *pauBlockEndMasks);
// Serialises the block: every instruction waits for the one before it.
void AssignStallFenceCounters(ZOR_STATE *psState, CODEBLOCK *psBlock);
// Fences every function: serialised under SYNCMEMOPS or without
// optimisation, else by dependence. The code must be final (no block splits
// on insertion).
void InsertFencesAllFuncs(ZOR_STATE *psState);

#endif // ZOR_BACKEND_FENCE_H
