#include "regalloc/bank_moves.h"

#include "cfg/dominators.h"
#include "cfg/inst_dominance.h"
#include "ir/cfg.h"

void MoveBankMoveToDominate(ZOR_STATE *psState, INST *psMoveInst, INST *psUseInst)
{
	ZOR_ASSERT(psUseInst->psBlock != NULL);
	CFG *psCfg = psUseInst->psBlock->psOwner;
	ZOR_ASSERT(psCfg != NULL && psMoveInst->psBlock != NULL && psMoveInst->psBlock->psOwner == psCfg);
	// Legalisation adds instructions but never blocks; the tree is made once per function.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	MoveInstToDominate(psState, psMoveInst, psUseInst);
}
