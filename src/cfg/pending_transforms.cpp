#include "cfg/pending_transforms.h"

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "data/bit_utils.h"
#include "data/stack.h"

namespace {

typedef struct DFS_FRAME_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uNextSucc;
} DFS_FRAME;

} // namespace

// Stand-in: node splitting that makes a graph reducible (an irreducible graph is refused)
void MakeCfgReducible(ZOR_STATE *psState, CFG *psCfg)
{
	if (psCfg->uNumBlocks <= 1) {
		return;
	}
	CalcDominators(psState, psCfg);
	// A graph is reducible when every edge back to a block on the search
	// path goes to a block that dominates its source.
	ZEL_UINT32 *auVisited = ZorAllocBitArray(psState, psCfg->uNumBlocks);
	ZEL_UINT32 *auOnPath = ZorAllocBitArray(psState, psCfg->uNumBlocks);
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DFS_FRAME)));
	DFS_FRAME sRoot = {psCfg->psEntry, 0};
	SetBit(auVisited, sRoot.psBlock->uIdx, ZEL_TRUE);
	SetBit(auOnPath, sRoot.psBlock->uIdx, ZEL_TRUE);
	ZorStackPush(psState, psStack, &sRoot);
	ZEL_BOOL bReducible = ZEL_TRUE;
	while (bReducible && !ZorStackEmpty(psStack)) {
		DFS_FRAME *psFrame = static_cast<DFS_FRAME *>(ZorStackTop(psStack));
		CODEBLOCK *psBlock = psFrame->psBlock;
		if (psFrame->uNextSucc == psBlock->uNumSuccs) {
			SetBit(auOnPath, psBlock->uIdx, ZEL_FALSE);
			ZorStackPop(psState, psStack);
			continue;
		}
		CODEBLOCK *psSucc = psBlock->asSuccs[psFrame->uNextSucc++].psDest;
		if (GetBit(auOnPath, psSucc->uIdx)) {
			bReducible = Dominates(psState, psSucc, psBlock);
		} else if (!GetBit(auVisited, psSucc->uIdx)) {
			SetBit(auVisited, psSucc->uIdx, ZEL_TRUE);
			SetBit(auOnPath, psSucc->uIdx, ZEL_TRUE);
			DFS_FRAME sFrame = {psSucc, 0};
			ZorStackPush(psState, psStack, &sFrame);
		}
	}
	ZorStackDelete(psState, psStack);
	ZorFree(psState, &auOnPath, ZorBitArraySize(psCfg->uNumBlocks));
	ZorFree(psState, &auVisited, ZorBitArraySize(psCfg->uNumBlocks));
	if (!bReducible) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: function inlining (calls stay calls)
void InlineFunctions(ZOR_STATE *psState, ZEL_UINT32 uRound)
{
	(void)psState;
	(void)uRound;
}

// Stand-in: if-conversion
ZEL_BOOL IfConvert(ZOR_STATE *psState)
{
	(void)psState;
	return ZEL_FALSE;
}

// Stand-in: predicated moves into conditional moves
ZEL_UINT32 ConvertPredicatedMovesToMovc(ZOR_STATE *psState, INST *psFirstMoveInst)
{
	(void)psState;
	(void)psFirstMoveInst;
	return 0;
}
