/*
 * Adds up an estimated cost for each source line, walking a block and the graphs nested in it.
 * SrcPos_AccumulateBlockCounts is the callback: it counts the block it is given, then goes through
 * nested graphs with a stack of frames. Each instruction is priced by its pipe, weighted by how
 * often its function is called, and added to the line's counter in the context's puLineCosts. That
 * array belongs to the caller and is only added to here, so it must hold its starting values
 * before the first callback.
 */
#include "cfg/source_line_costs.h"

#include "cfg/walk.h"
#include "data/stack.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"

// Blocks owned by psConstCalcProg add nothing, whether handed to the callback or met in a nested
// graph; with no such program the answer is false.
static ZEL_BOOL IsSecondaryBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	return (psState->psConstCalcProg != NULL && psBlock->psOwner != NULL &&
	        psBlock->psOwner->psFunc == psState->psConstCalcProg)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static ZEL_UINT32 FunctionCallCount(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CALL_COUNTS *psCallCounts)
{
	// Without call counts each function weighs 1, so the result is the cost of one pass over the
	// code.
	if (psCallCounts == nullptr || psCallCounts->uFuncCount == 0 || psCallCounts->puCallCounts == nullptr) {
		return 1;
	}
	const FUNC *psFunc = psBlock->psOwner != nullptr ? psBlock->psOwner->psFunc : nullptr;
	ZEL_UINT32 uFuncIdx = 0xFFFFFFFFU;
	ZEL_UINT32 uPosition = 0;
	// The count array has no function key: an entry belongs to the function at the same position
	// in sFuncList. The third function in the list therefore reads puCallCounts[2], and a list
	// reordered after counting would give wrong weights.
	for (const ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext, uPosition++) {
		if (FUNC_FROM_LIST_ENTRY(psEntry) == psFunc) {
			uFuncIdx = uPosition;
			break;
		}
	}
	ZOR_ASSERT(uFuncIdx != 0xFFFFFFFFU);
	ZOR_ASSERT(uFuncIdx < psCallCounts->uFuncCount);
	ZEL_UINT32 uCallCount = psCallCounts->puCallCounts[uFuncIdx];
	ZOR_ASSERT(uCallCount != 0xFFFFFFFFU);
	return uCallCount;
}

// In 64 bits: counts and repeats multiply past 32 bits.
static ZEL_UINT64 InstCost(ZOR_STATE *psState, const INST *psInst, ZEL_UINT64 uCallCount)
{
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	if ((psDesc->uFlags2 & DESC_FLAGS2_NOCOST) != 0) {
		return 0;
	}
	switch (GetInstPipe(psState, psInst)) {
	case INST_PIPE_IALU:
	case INST_PIPE_OP3:
	case INST_PIPE_POUT:
		return 4 * uCallCount;
	case INST_PIPE_MOV:
	case INST_PIPE_MOV_SLOT:
		switch (psDesc->eType) {
		// These moves cost 4 for each register or channel they handle: a burst of 3 in a function
		// called twice adds 4 * 2 * 3 = 24.
		case ZOR_INST_TYPE_MOVHW:
			return 4 * uCallCount * psInst->u.psMovHw->uBurstCount;
		case ZOR_INST_TYPE_PACKCOUNT:
			return 4 * uCallCount * psInst->u.psPackCount->uCount;
		case ZOR_INST_TYPE_PCKTO:
			return 4 * uCallCount * psInst->u.psPckTo->uChanCount;
		default:
			return 4 * uCallCount;
		}
	case INST_PIPE_ITR: {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION);
		const ITERATION_PARAMS *psIteration = psInst->u.psIteration;
		// The cost is one per repeat, plus one per call for IFITERATIONP in cache mode 1 or 2.
		// With a repeat of 4 and 2 calls that is 8, or 10 in those modes.
		ZEL_UINT64 uCost = uCallCount * psIteration->uRepeat;
		if (psInst->eOpcode == IFITERATIONP && (psIteration->eWCacheMode == 1 || psIteration->eWCacheMode == 2)) {
			uCost += uCallCount;
		}
		return uCost;
	}
	case INST_PIPE_SFU:
	case INST_PIPE_SFU_SLOT: {
		ZEL_UINT32 uLatency = GetAF32Latency(psState, psInst);
		// An unknown latency would count as four thousand million cycles.
		ZOR_ASSERT(uLatency != ZOR_UNDEF);
		return uCallCount * uLatency;
	}
	default:
		return psInst->eOpcode == IFPOW ? 33 * uCallCount : uCallCount;
	}
}

static void AccumulateBlock(ZOR_STATE *psState, const CODEBLOCK *psBlock, const SRCPOS_COUNT_CONTEXT *psContext)
{
	ZEL_UINT32 uCallCount = FunctionCallCount(psState, psBlock, psContext->psCallCounts);
	for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ZEL_INT32 iLine = psInst->sSrcPosition.uSrcLine;
		ZEL_UINT32 uSrcLine;
		if (iLine == ZOR_SRCLINE_INTERNAL) {
			uSrcLine = psState->uTotalLines;
		} else if (iLine == ZOR_SRCLINE_UNDEFINED) {
			// Code without a line counts with entry 0.
			uSrcLine = 0;
		} else {
			uSrcLine = static_cast<ZEL_UINT32>(iLine);
		}
		ZEL_UINT64 uCost = InstCost(psState, psInst, uCallCount);
		// This also stops any other negative line, which the cast has turned into a huge index.
		ZOR_ASSERT(uSrcLine <= psState->uTotalLines);
		// Costs saturate rather than wrap.
		ZEL_UINT64 uSum = psContext->puLineCosts[uSrcLine] + uCost;
		psContext->puLineCosts[uSrcLine] = static_cast<ZEL_UINT32>(uSum < 0xFFFFFFFFULL ? uSum : 0xFFFFFFFFULL);
	}
}

// A graph being walked and the index of its next block, so that the walk can resume there once a
// deeper graph is done.
typedef struct SRCPOS_FRAME_TAG {
	CFG *psCfg;
	ZEL_UINT32 uNextBlock;
} SRCPOS_FRAME;

static void PushNestedCfg(ZOR_STATE *psState, ZOR_STACK *psStack, CFG *psCfg, const SRCPOS_COUNT_CONTEXT *psContext)
{
	if (psContext->pfBlockOrder != nullptr) {
		// Orders the graph only.
		DoOnCfgBlocks(psState, psCfg, psContext->pfBlockOrder, nullptr, psContext->bIncludeCallBlocks, nullptr);
	}
	// An empty graph gets no frame.
	if (psCfg->psEntry == NULL) {
		ZOR_ASSERT(psCfg->uNumBlocks == 0);
		return;
	}
	SRCPOS_FRAME sFrame = {psCfg, 0};
	ZorStackPush(psState, psStack, &sFrame);
}

void SrcPos_AccumulateBlockCounts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	const SRCPOS_COUNT_CONTEXT *psContext = static_cast<const SRCPOS_COUNT_CONTEXT *>(pvContext);
	if (IsSecondaryBlock(psState, psBlock)) {
		return;
	}
	AccumulateBlock(psState, psBlock, psContext);
	if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) == 0) {
		return;
	}
	// Graphs nest as deep as the program's regions: walk them with a stack.
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(SRCPOS_FRAME)));
	PushNestedCfg(psState, psStack, psBlock->u.psNestedCfg, psContext);
	while (!ZorStackEmpty(psStack)) {
		SRCPOS_FRAME *psFrame = static_cast<SRCPOS_FRAME *>(ZorStackTop(psStack));
		if (psFrame->uNextBlock >= psFrame->psCfg->uNumBlocks) {
			ZorStackPop(psState, psStack);
			continue;
		}
		// The index moves on in the stored frame before a nested graph is pushed above it;
		// otherwise the same block would be counted again on return.
		CODEBLOCK *psNested = psFrame->psCfg->apsAllBlocks[psFrame->uNextBlock++];
		if (!psContext->bIncludeCallBlocks && IsCall(psState, psNested, NULL)) {
			continue;
		}
		if (IsSecondaryBlock(psState, psNested)) {
			continue;
		}
		AccumulateBlock(psState, psNested, psContext);
		if ((psNested->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
			PushNestedCfg(psState, psStack, psNested->u.psNestedCfg, psContext);
		}
	}
	ZorStackDelete(psState, psStack);
}
