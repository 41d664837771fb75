// Per-source-line cost statistics.
#ifndef ZOR_CFG_SOURCE_LINE_COSTS_H
#define ZOR_CFG_SOURCE_LINE_COSTS_H

#include "ir/cfg.h"
#include "ir/inst.h"

// How often each function is reached, in function-list order; -1 while not
// computed. An empty record counts every function once.
typedef struct CALL_COUNTS_TAG {
	ZEL_UINT32 uFuncCount;
	ZEL_UINT32 *puCallCounts;
} CALL_COUNTS;

typedef struct SRCPOS_COUNT_CONTEXT_TAG {
	// The order for nested graphs; NULL keeps each graph's own.
	PFN_BLOCK_ORDER pfBlockOrder;
	ZEL_UINT32 bIncludeCallBlocks;
	// uTotalLines + 1 counters; the last collects code internal to the compiler.
	ZEL_UINT32 *puLineCosts;
	const CALL_COUNTS *psCallCounts;
} SRCPOS_COUNT_CONTEXT;

// Block callback (pvContext: an SRCPOS_COUNT_CONTEXT).
void SrcPos_AccumulateBlockCounts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

#endif // ZOR_CFG_SOURCE_LINE_COSTS_H
