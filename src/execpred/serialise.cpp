#include "execpred/serialise.h"

#include "base/pool_alloc.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/vreg.h"

// Above this many instructions a level compares its weighted size with the
// plain one; below it only the weighted size counts.
#define SERIALISE_LARGE_LEVEL_SIZE 14000U
#define SERIALISE_SMALL_LEVEL_MAX_TOTAL 24500U
#define SERIALISE_LARGE_LEVEL_GROWTH 1.75

static const IOPCODE g_aeGroupOpOpcodes[] = {
    IFDSX, IFDSY, IFDSX_FINE, IFDSY_FINE, ISMP, ISMPBIAS, ISWITCHVALUE, IBROADCAST_SAFE, IBROADCAST,
    ISELECT_FIRST_VALID, ISHADERGROUP,
};

ZEL_BOOL IsGroupOpInst(const INST *psInst)
{
	for (IOPCODE eOpcode : g_aeGroupOpOpcodes) {
		if (psInst->eOpcode == eOpcode) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL BlockHasGroupOp(const CODEBLOCK *psBlock)
{
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (IsGroupOpInst(psInst)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL ExecPredAvoidDuplication(ZEL_UINT64 uSum, ZEL_UINT64 uTotal, ZEL_BOOL bGroupOp)
{
	if (bGroupOp) {
		return ZEL_TRUE;
	}
	if (uSum <= SERIALISE_LARGE_LEVEL_SIZE) {
		return uTotal > SERIALISE_SMALL_LEVEL_MAX_TOTAL ? ZEL_TRUE : ZEL_FALSE;
	}
	return static_cast<double>(uSum) < static_cast<double>(uTotal) / SERIALISE_LARGE_LEVEL_GROWTH ? ZEL_TRUE
	                                                                                            : ZEL_FALSE;
}

CODEBLOCK *MakeSetFlagBlock(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uFlagReg, const ZOR_SRC_POSITION *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = *psSrcPos;
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = *psSrcPos;
	SetOpcode(psState, psInst, ILIMM);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uFlagReg);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	PrependInst(psState, psBlock, psInst);
	return psBlock;
}

EXECPRED_SUB_REGION *NewSubRegionRecord(ZOR_STATE *psState, TREE_MAP *psSubRegions, ZEL_UINT32 uBlockIdx)
{
	EXECPRED_SUB_REGION *psRecord = ZorAllocType<EXECPRED_SUB_REGION>(psState);
	psRecord->uFlagReg = GetNextTempRegister(psState);
	psRecord->uBlockIdx = uBlockIdx;
	TreeMapSetUInt(psState, psSubRegions, uBlockIdx, psRecord);
	return psRecord;
}

static void FreeSubRegionRecord(void *pvState, void *pvValue)
{
	EXECPRED_SUB_REGION *psRecord = static_cast<EXECPRED_SUB_REGION *>(pvValue);
	ZorFree(static_cast<ZOR_STATE *>(pvState), &psRecord, static_cast<ZEL_UINT32>(sizeof(*psRecord)));
}

void FreeSubRegionMap(ZOR_STATE *psState, TREE_MAP *psSubRegions)
{
	TreeMapDestroyEx(psState, psSubRegions, FreeSubRegionRecord, psState);
}

static ZEL_BOOL IsDroppableReturn(const CODEBLOCK *psBlock)
{
	const INST *psFirst = GetFirstInst(psBlock);
	return (psFirst != nullptr && psFirst->eOpcode == IRETURN && psBlock->uNumSuccs == 1 &&
	        psBlock->psOwner->psEntry != psBlock && !IsExitBlock(psBlock))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

void DropTrailingReturns(ZOR_STATE *psState, CODEBLOCK *psExit)
{
	// A return block's own return predecessors become the exit's when its
	// predecessors move there, and are met again later in the same scan.
	ZEL_UINT32 uPred = 0;
	while (uPred < psExit->uNumPreds) {
		CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
		if (!IsDroppableReturn(psPred)) {
			uPred++;
			continue;
		}
		MovePredecessors(psState, psPred, psExit);
		ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psPred);
		ZOR_ASSERT(bFreed);
		// Removing the edge leaves the earlier entries where they were.
	}
}
