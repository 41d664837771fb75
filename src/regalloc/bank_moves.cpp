/*
 * Drives bank legalisation as two walks over the instructions, each handing its own move map to
 * the legaliser through the callback's context pointer, while a hook in the state moves a shared
 * move to where it dominates a further use.
 */
#include "regalloc/bank_moves.h"

#include "cfg/dominators.h"
#include "cfg/inst_dominance.h"
#include "cfg/walk.h"
#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "regalloc/pending_passes.h"

void MoveBankMoveToDominate(ZOR_STATE *psState, INST *psMoveInst, INST *psUseInst)
{
	ZOR_ASSERT(psUseInst->psBlock != NULL);
	CFG *psCfg = psUseInst->psBlock->psOwner;
	// Dominance is defined within one flow graph, so both instructions must sit in blocks of the
	// same function.
	ZOR_ASSERT(psCfg != NULL && psMoveInst->psBlock != NULL && psMoveInst->psBlock->psOwner == psCfg);
	// Legalisation adds instructions but never blocks; the tree is made once per function.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	MoveInstToDominate(psState, psMoveInst, psUseInst);
}

static void LegaliseImmediatesCallback(ZOR_STATE *psState, INST *psInst, void *pvMap)
{
	LegaliseImmediateSources(psState, psInst, static_cast<TREE_MAP *>(pvMap));
}

static void BankFixCallback(ZOR_STATE *psState, INST *psInst, void *pvMap)
{
	BankFix_LegaliseInst(psState, psInst, static_cast<TREE_MAP *>(pvMap));
}

void AssignBanks(ZOR_STATE *psState)
{
	// Set ahead of both walks, so the hook is in place before any instruction is legalised.
	psState->pfnMoveInstToDominate = MoveBankMoveToDominate;
	TREE_MAP *psMap = BankFix_CreateMoveMap(psState);
	DoOnAllInsts(psState, LegaliseImmediatesCallback, psMap);
	BankFix_FreeMoveMap(psState, psMap);
	AssignSharedRegisterLayout(psState);
	// A fresh map: moves recorded before the layout was assigned are not carried into this walk.
	psMap = BankFix_CreateMoveMap(psState);
	DoOnAllInsts(psState, BankFixCallback, psMap);
	BankFix_FreeMoveMap(psState, psMap);
}
