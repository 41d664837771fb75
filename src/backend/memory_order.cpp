/*
 * Puts an IMEMBARRIER behind an image write that a texture sample may follow. MemOrder_BlockInit
 * sums up a block by its first relevant instruction, MemOrder_Meet carries the answer backward
 * from the successors, and MemOrder_InsertBarriers walks the block from its end with the settled
 * bSampleLater. The block data must therefore be initialised and solved before barriers go in.
 */
#include "backend/memory_order.h"

#include "ir/inst_query.h"
#include "ir/memdeps.h"

#define MEMORDER_IMAGE_BUFFER_TYPE 7U
#define MEMORDER_CLEARED_BUFFER_TYPE 8U

static ZEL_BOOL IsTextureSample(const INST *psInst)
{
	return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// A texel store, or an atomic that touches image memory.
static ZEL_BOOL IsImageWrite(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode == IST_TEXEL) {
		return ZEL_TRUE;
	}
	// An atomic counts only when its memory dependences include buffer type 7, so atomics on other
	// memory get no barrier.
	if ((g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0) {
		return MemDepsIncludeBufferType7(psState, psInst);
	}
	return ZEL_FALSE;
}

void MemOrder_InstCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// Texel stores and samples never carry a type-7 dependence themselves.
	if (psInst->eOpcode == IST_TEXEL || IsTextureSample(psInst) || IsImageWrite(psState, psInst)) {
		SetMemCachePersistence(psState, psInst, 0);
	}
}

void MemOrder_BlockInit(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData)
{
	MEMORDER_BLOCK_DATA *psData =
	    static_cast<MEMORDER_BLOCK_DATA *>(DFG_GetBlockData(psState, static_cast<DFG_PROGRAM_DATA *>(pvProgData), psBlock));
	psData->uFirstKind = MEMORDER_KIND_NONE;
	psData->bSampleLater = ZEL_FALSE;
	// The first match decides: a leading store or barrier hides later samples from the
	// predecessors, since whatever follows it is handled inside this block.
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->eOpcode == IMEMBARRIER || IsImageWrite(psState, psInst)) {
			psData->uFirstKind = MEMORDER_KIND_STORE;
			return;
		}
		if (IsTextureSample(psInst)) {
			psData->uFirstKind = MEMORDER_KIND_SAMPLE;
			return;
		}
	}
}

ZEL_BOOL MemOrder_Meet(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData, ZEL_UINT32 uNumInputs,
                       void **apvInputData, void *pvUserData)
{
	(void)psState;
	(void)psDFG;
	(void)psBlock;
	(void)pvUserData;
	MEMORDER_BLOCK_DATA *psData = static_cast<MEMORDER_BLOCK_DATA *>(pvBlockData);
	ZEL_UINT32 bLater = ZEL_FALSE;
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		const MEMORDER_BLOCK_DATA *psSucc = static_cast<const MEMORDER_BLOCK_DATA *>(apvInputData[uInput]);
		// A successor with nothing relevant passes on its own answer, so a sample several empty
		// blocks away is still seen.
		if (psSucc->uFirstKind == MEMORDER_KIND_SAMPLE ||
		    (psSucc->uFirstKind == MEMORDER_KIND_NONE && psSucc->bSampleLater)) {
			bLater = ZEL_TRUE;
			break;
		}
	}
	if (bLater == psData->bSampleLater) {
		return ZEL_FALSE;
	}
	psData->bSampleLater = bLater;
	return ZEL_TRUE;
}

void MemOrder_InsertBarriers(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData)
{
	const MEMORDER_BLOCK_DATA *psData = static_cast<const MEMORDER_BLOCK_DATA *>(
	    DFG_GetBlockData(psState, static_cast<DFG_PROGRAM_DATA *>(pvProgData), psBlock));
	ZEL_BOOL bSampleLater = psData->bSampleLater;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		if (psInst->eOpcode == IMEMBARRIER) {
			bSampleLater = ZEL_FALSE;
		} else if (IsTextureSample(psInst)) {
			bSampleLater = ZEL_TRUE;
		} else if (bSampleLater && IsImageWrite(psState, psInst)) {
			// MemOrder_InstCallback sets this to 0 for the same instruction, so running it
			// afterwards would undo this.
			SetMemCachePersistence(psState, psInst, 1);
			INST *psBarrier = AllocateInst(psState, psInst);
			SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
			ResetMemDeps(psState, psBarrier, MEMORDER_IMAGE_BUFFER_TYPE);
			InsertInstAfter(psState, psBlock, psBarrier, psInst);
			// One barrier serves the earlier writes too: in store, store, sample, only the second
			// store gets one.
			bSampleLater = ZEL_FALSE;
		}
	}
}

void MemOrder_ClearDeps(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ResetMemDeps(psState, psInst, MEMORDER_CLEARED_BUFFER_TYPE);
}
