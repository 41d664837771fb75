#include "ir/dwarf_hooks.h"

// Debug tables are not built yet: no instruction, input or output ever gets
// a debug-data set, so there is nothing for the hooks to keep in step. A
// compile that asks for the tables is refused at entry.

// Stand-in: the debug-data hooks of the debug information
void DwarfFreeDestDbgData(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	ZOR_ASSERT(psInst->apsDestDbgData[uDestIdx] == NULL || psState->psDwarfState != NULL);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfFreeSrcDefSetEntry(ZOR_STATE *psState, SRC_DEF_SET_ENTRY *psEntry)
{
	(void)psEntry;
	ZOR_ASSERT(psState->psDwarfState != NULL);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfFreeInstDbgData(ZOR_STATE *psState, INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		DwarfFreeDestDbgData(psState, psInst, uDest);
	}
}

// Stand-in: the debug-data hooks of the debug information
void DwarfCopyDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, const INST *psFromInst,
                          ZEL_UINT32 uFromIdx)
{
	ZOR_ASSERT(uToIdx < psToInst->uDestCount && uFromIdx < psFromInst->uDestCount);
	ZOR_ASSERT(psFromInst->apsDestDbgData[uFromIdx] == NULL || psState->psDwarfState != NULL);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfMoveDbgDataToSrcDef(ZOR_STATE *psState, INST *psMoveInst, INST *psInst, ZEL_UINT32 uSrcIdx)
{
	(void)psInst;
	(void)uSrcIdx;
	DwarfFreeDestDbgData(psState, psMoveInst, 0);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfPropagateDbgDataToSource(ZOR_STATE *psState, INST *psMoveInst, INST *psDefInst, ZEL_UINT32 uDefDestIdx)
{
	(void)psDefInst;
	(void)uDefDestIdx;
	DwarfFreeDestDbgData(psState, psMoveInst, 0);
}

// Stand-in: the debug-data hooks of the debug information
SRC_DEF_SET_ENTRY *DwarfMergeSrcDefSets(ZOR_STATE *psState, const SRC_DEF_SET_ENTRY *psFirst,
                                        const SRC_DEF_SET_ENTRY *psSecond)
{
	ZOR_ASSERT((psFirst == NULL && psSecond == NULL) || psState->psDwarfState != NULL);
	return nullptr;
}

// Stand-in: the debug-data hooks of the debug information
void DwarfFreeDbgDataArray(ZOR_STATE *psState, SRC_DEF_SET_ENTRY **apsSets, ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ZOR_ASSERT(apsSets[i] == NULL || psState->psDwarfState != NULL);
	}
}

// Stand-in: the debug-data hooks of the debug information
void DwarfMergeDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst,
                           ZEL_UINT32 uFromIdx)
{
	ZOR_ASSERT(uToIdx < psToInst->uDestCount);
	DwarfFreeDestDbgData(psState, psFromInst, uFromIdx);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfTransferDbgDataToDefs(ZOR_STATE *psState, const ARG *psFirstRegArg, SRC_DEF_SET_ENTRY **apsSets,
                                ZEL_UINT32 uCount)
{
	(void)psFirstRegArg;
	DwarfFreeDbgDataArray(psState, apsSets, uCount);
}

// Stand-in: the debug-data hooks of the debug information
void DwarfClearFixedRegLocations(ZOR_STATE *psState, const struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	(void)psState;
	(void)psFixedReg;
	(void)uRegIdx;
}

void DwarfInitDestDbgData(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToDestIdx, const SRC_DEF_SET_ENTRY *psSet,
                          const struct FUNC_TAG *psFunc)
{
	(void)psFunc;
	ZOR_ASSERT(uToDestIdx < psToInst->uDestCount);
	ZOR_ASSERT(psToInst->apsDestDbgData == NULL || psToInst->apsDestDbgData[uToDestIdx] == NULL);
	ZOR_ASSERT(psSet == NULL || psState->psDwarfState != NULL);
}
