/*
 * Answers two questions for folding pixel-output accesses, both by walking a register's use-def
 * chain: whether a register is referenced between two instructions, and which IPOUTREAD
 * instructions read it. CollectPOutReadUses allocates the array that FreePOutReadUses gives back.
 */
#include "backend/pout_rw.h"

#include "base/pool_alloc.h"
#include "ir/usedef_query.h"

ZEL_BOOL IsRegRedefinedBetween(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx,
                               const INST *psStartInst, const INST *psEndInst, ZEL_BOOL bDefsOnly)
{
	const CODEBLOCK *psBlock = psStartInst->psBlock;
	if (psBlock != psEndInst->psBlock) {
		return ZEL_TRUE;
	}
	ZOR_ASSERT(uRegIdx < psFixedReg->uConsecutiveRegsCount);
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegIdx]);
	// Without a chain there is no reference that could stand in the way.
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsInstUseDef(psRecord->eType) || (bDefsOnly && psRecord->eType != DEF_TYPE_INST)) {
			continue;
		}
		const INST *psInst = psRecord->u.psInst;
		// Both comparisons are strict, so references made by the start and end instructions
		// themselves do not count.
		if (psInst->psBlock == psBlock && InstGetOrder(psStartInst, psInst) < 0 && InstGetOrder(psInst, psEndInst) < 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void CollectPOutReadUses(ZOR_STATE *psState, const USEDEF_CHAIN *psUseDefChain, POUT_READ_USES *psOut)
{
	// The number of records bounds the number of reads. It is also the size handed to the free, so
	// it must stay as it is while the array lives.
	psOut->uCapacity = psUseDefChain->uUseDefCount;
	psOut->uCount = 0;
	psOut->apsInsts = psOut->uCapacity != 0 ? ZorAllocArray<INST *>(psState, psOut->uCapacity) : nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psUseDefChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (psRef->eType != USE_TYPE_SRC || psRef->u.psInst->eOpcode != IPOUTREAD) {
			continue;
		}
		INST *psRead = psRef->u.psInst;
		ZOR_ASSERT(psRef->uLocation == 0);
		ZOR_ASSERT(GetArgumentCount(psRead) == 1);
		ZOR_ASSERT(psRead->uDestCount == 1);
		ZOR_ASSERT(psOut->uCount < psOut->uCapacity);
		psOut->apsInsts[psOut->uCount++] = psRead;
	}
}

void FreePOutReadUses(ZOR_STATE *psState, POUT_READ_USES *psUses)
{
	ZorFreeArray(psState, &psUses->apsInsts, psUses->uCapacity);
	psUses->uCount = 0;
	psUses->uCapacity = 0;
}
