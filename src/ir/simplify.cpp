#include "ir/simplify.h"

#include "ir/inst_copy.h"


void PushSimplifyWorkItem(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst)
{
	if (psInst->eOpcode >= IOPCODE_MAX || g_psInstDesc[psInst->eOpcode].pfSimplify == nullptr ||
	    GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	WeakRefListPushInst(psState, &psWorkList->sList, psInst);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
}

void AddToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	if (g_psInstDesc[psInst->eOpcode].pfSimplify == nullptr || GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	WeakRefListAddInst(psState, &psWorkList->sList, psInst);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
}

void AddBlockToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, struct CODEBLOCK_TAG *psBlock)
{
	WeakRefListAddBlock(psState, &psWorkList->sList, psBlock);
}

void SimplifyIdenticalSources(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->uArgumentCount > 0);
	for (ZEL_UINT32 uArg = 1; uArg < psInst->uArgumentCount; uArg++) {
		if (!EqualArgs(&psInst->asArg[uArg], &psInst->asArg[0])) {
			return;
		}
	}
	// Re-opcoding keeps the destinations and source 0.
	ZEL_UINT32 uType = psInst->asArg[0].uType;
	if (uType == ZOR_REGTYPE_UNINITIALIZED) {
		SetOpcode(psState, psInst, IUNINIT);
	} else {
		SetOpcode(psState, psInst, uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
	}
}
