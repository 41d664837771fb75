/*
 * Collects 4-byte patch-constant accesses that share one base address, with one entry per byte
 * offset. A tracker is initialised, fed one instruction at a time, and its entry array freed at
 * the end. The first access that gets as far as the base check fixes the base, and later ones must
 * have equal base operands. A refused access gets no entry.
 */
#include "ir/patch_const.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "ir/cfg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"

void InitPatchConstantTracker(PATCH_CONST_TRACKER *psTracker)
{
	std::memset(psTracker, 0, sizeof(*psTracker));
	psTracker->bFirstUse = ZEL_TRUE;
}

ZEL_BOOL InstHasPatchConstantMemDep(ZOR_STATE *psState, const INST *psInst)
{
	const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
	if (psDeps == nullptr) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 i = 0; i < psDeps->uCount; i++) {
		if (psDeps->asBuffers[i].eBufferType == LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// pbRemoved is set here but never cleared, so a caller that reads it must initialise it first.
ZEL_BOOL TrackPatchConstantAccess(ZOR_STATE *psState, PATCH_CONST_TRACKER *psTracker, INST *psInst, ZEL_BOOL bReplace,
                                  ZEL_BOOL *pbRemoved)
{
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	ZOR_ASSERT(psMemDeps != NULL);
	if (psMemDeps->uCount != 1) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psMemDeps->asBuffers[0].eBufferType == LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT);
	if (GetMemLoadStoreDataSize(psInst) != 4) {
		return ZEL_FALSE;
	}
	const ARG *asBaseAddr = GetMemAddressSrcs(psInst);
	ZOR_ASSERT(asBaseAddr != NULL);
	// The base is taken before the offset is examined, so a first access refused for its offset
	// still fixes the base for later calls.
	if (psTracker->bFirstUse) {
		psTracker->asBaseAddr[0] = asBaseAddr[0];
		psTracker->asBaseAddr[1] = asBaseAddr[1];
		psTracker->bFirstUse = ZEL_FALSE;
	} else if (!EqualArgs(&psTracker->asBaseAddr[0], &asBaseAddr[0]) ||
	           !EqualArgs(&psTracker->asBaseAddr[1], &asBaseAddr[1])) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uOffset;
	if (!GetMemDynOffsetImmediate(psInst, &uOffset)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 i = 0; i < psTracker->uCount; i++) {
		PATCH_CONST_ACCESS *psEntry = &psTracker->asEntries[i];
		if (psEntry->uOffset != uOffset) {
			continue;
		}
		if (bReplace) {
			if (psEntry->psInst != nullptr) {
				RemoveInst(psState, psEntry->psInst->psBlock, psEntry->psInst);
				FreeInst(psState, psEntry->psInst);
			}
			psEntry->psInst = psInst;
			*pbRemoved = ZEL_TRUE;
		} else {
			// The entry stays without an instruction, so a third access to this offset still finds
			// it instead of adding a duplicate.
			psEntry->psInst = nullptr;
		}
		return ZEL_TRUE;
	}
	if (psTracker->uCount == psTracker->uCapacity) {
		// Capacity runs 0, 8, 16, 32. The reallocation also needs the old size, so uCapacity
		// changes only after it.
		ZEL_UINT32 uNewCapacity = psTracker->uCapacity == 0 ? 8U : psTracker->uCapacity * 2U;
		psTracker->asEntries = static_cast<PATCH_CONST_ACCESS *>(
		    ZorRealloc(psState, psTracker->asEntries, ZorArraySize(psState, psTracker->uCapacity, sizeof(PATCH_CONST_ACCESS)),
		               ZorArraySize(psState, uNewCapacity, sizeof(PATCH_CONST_ACCESS))));
		psTracker->uCapacity = uNewCapacity;
	}
	psTracker->asEntries[psTracker->uCount].psInst = psInst;
	psTracker->asEntries[psTracker->uCount].uOffset = uOffset;
	psTracker->uCount++;
	return ZEL_TRUE;
}

// bFirstUse and the base keep their values, so tracking another base takes a new
// InitPatchConstantTracker.
void FreePatchConstantAccessList(ZOR_STATE *psState, PATCH_CONST_TRACKER *psTracker)
{
	if (psTracker->asEntries != nullptr) {
		ZorFree(psState, &psTracker->asEntries, ZorArraySize(psState, psTracker->uCapacity, sizeof(PATCH_CONST_ACCESS)));
	}
	psTracker->uCount = 0;
	psTracker->uCapacity = 0;
}
