/*
 * Decides whether one instruction comes before or after another on every path, and moves an
 * instruction up until it reaches a use. Instructions of one block are compared by their order,
 * blocks of one CFG by the dominator or post-dominator relation, and instructions of different
 * CFGs by program, where the secondary program counts as running first. InstDominatesUse reduces a
 * use to the place where the value must be ready and then asks the same questions. The answers
 * rest on a current dominator tree, which InstDominatesRefresh rebuilds first when the CFG is
 * marked as changed.
 */
#include "cfg/inst_dominance.h"

#include "cfg/dominators.h"
#include "ir/cfg.h"

static ZEL_UINT32 InstProgram(const INST *psInst)
{
	const CFG *psCfg = psInst->psBlock->psOwner;
	return (psCfg != NULL && psCfg->psFunc != NULL) ? psCfg->psFunc->eProgram : PROGRAM_UNASSIGNED;
}

ZEL_BOOL InstDominates(ZOR_STATE *psState, const INST *psDomInst, const INST *psChildInst)
{
	ZOR_ASSERT(psDomInst != NULL);
	ZOR_ASSERT(psChildInst != NULL);
	const CODEBLOCK *psDomBlock = psDomInst->psBlock;
	const CODEBLOCK *psChildBlock = psChildInst->psBlock;
	ZOR_ASSERT(psDomBlock != NULL && psChildBlock != NULL);
	if (psDomBlock == psChildBlock) {
		return InstGetOrder(psDomInst, psChildInst) < 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psDomBlock->psOwner == psChildBlock->psOwner) {
		return Dominates(psState, psDomBlock, psChildBlock);
	}
	// The secondary update program runs before the others.
	return (InstProgram(psDomInst) == PROGRAM_SECONDARY && InstProgram(psChildInst) != PROGRAM_SECONDARY)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL InstDominatesRefresh(ZOR_STATE *psState, const INST *psDomInst, const INST *psChildInst)
{
	ZOR_ASSERT(psDomInst != NULL && psChildInst != NULL);
	if (psDomInst->psBlock != psChildInst->psBlock && psDomInst->psBlock->psOwner == psChildInst->psBlock->psOwner) {
		CFG *psCfg = psDomInst->psBlock->psOwner;
		if (psCfg != nullptr && psCfg->bDominatorsChanged) {
			CalcDominators(psState, psCfg);
		}
	}
	return InstDominates(psState, psDomInst, psChildInst);
}

ZEL_BOOL InstPostDominates(ZOR_STATE *psState, const INST *psChildInst, const INST *psPDomInst)
{
	ZOR_ASSERT(psPDomInst != NULL);
	ZOR_ASSERT(psChildInst != NULL);
	const CODEBLOCK *psPDomBlock = psPDomInst->psBlock;
	const CODEBLOCK *psChildBlock = psChildInst->psBlock;
	ZOR_ASSERT(psPDomBlock != NULL && psChildBlock != NULL);
	if (psPDomBlock == psChildBlock) {
		return InstGetOrder(psPDomInst, psChildInst) > 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psPDomBlock->psOwner == psChildBlock->psOwner) {
		return PostDominates(psState, psChildBlock, psPDomBlock);
	}
	return (InstProgram(psChildInst) == PROGRAM_SECONDARY && InstProgram(psPDomInst) != PROGRAM_SECONDARY)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

void MoveInstToDominate(ZOR_STATE *psState, INST *psInst, INST *psUseInst)
{
	if (InstDominates(psState, psInst, psUseInst)) {
		return;
	}
	if (InstDominates(psState, psUseInst, psInst)) {
		// The use comes first, so the instruction goes directly in front of it. Nothing here
		// checks that its own sources are available there; the caller has to know that.
		RemoveInst(psState, psInst->psBlock, psInst);
		InsertInstBefore(psState, psUseInst->psBlock, psInst, psUseInst);
		return;
	}
	CODEBLOCK *psBlockA = psInst->psBlock;
	CODEBLOCK *psBlockB = psUseInst->psBlock;
	ZOR_ASSERT(psBlockA->psOwner == psBlockB->psOwner);
	// Neither instruction dominates the other, so they sit on separate paths. The end of a block
	// that dominates both is early enough for the use and for the old position.
	CODEBLOCK *psDomBlock = FindCommonDominator(psState, psBlockA, psBlockB, ZEL_FALSE);
	ZOR_ASSERT(psDomBlock != NULL);
	RemoveInst(psState, psBlockA, psInst);
	AppendInst(psState, psDomBlock, psInst);
}

ZEL_BOOL InstDominatesUse(ZOR_STATE *psState, const USEDEF *psUse, const INST *psInst, ZEL_UINT32 uFlags)
{
	if (UseDefIsDef(psUse->eType)) {
		return ZEL_TRUE;
	}
	if (psUse->eType == USE_TYPE_SWITCH) {
		return Dominates(psState, psInst->psBlock, psUse->u.psBlock);
	}
	// Uses that are not made by an instruction are reported as reached without any dominance test.
	if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE) {
		return ZEL_TRUE;
	}
	const INST *psUseInst = psUse->u.psInst;
	if (psUse->eType == USE_TYPE_SRC && psUseInst->eOpcode == IPHI) {
		// The value comes in along the predecessor edge of the argument's index.
		const CODEBLOCK *psPHIBlock = psUseInst->psBlock;
		ZOR_ASSERT(psPHIBlock != NULL);
		ZOR_ASSERT(psUse->uLocation < psPHIBlock->uNumPreds);
		ZOR_ASSERT(psPHIBlock->asPreds != NULL);
		return Dominates(psState, psInst->psBlock, psPHIBlock->asPreds[psUse->uLocation].psDest);
	}
	// Without the strict flag an instruction's own sources count as reached. With it the test
	// falls through to InstDominates, which does not let an instruction precede itself.
	if (psUseInst == psInst && (uFlags & INST_DOMINATES_USE_STRICT) == 0) {
		return ZEL_TRUE;
	}
	return InstDominates(psState, psInst, psUseInst);
}
