// Memory dependency lists: the buffers a memory instruction may touch, kept
// in the parameter records of the memory-touching instruction types.
#include "ir/memdeps.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "ir/inst.h"
#include "ir/inst_types.h"

namespace {

// Room for uCount entries: the next power of two, so that adding buffers one
// at a time copies the list a logarithmic number of times.
ZEL_UINT32 MemDepsArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	// The 64-bit capacity keeps the doubling from wrapping. A count above 0x80000000 takes it to
	// 0x100000000 and ends the loop, where 32 bits would wrap to 0 and loop forever.
	ZEL_UINT64 uCapacity = 1;
	while (uCapacity < uCount) {
		uCapacity *= 2U;
	}
	// Five entries step through 1, 2, 4, 8 and get room for eight. An empty list gets size zero
	// rather than one entry, and a power of two too large for 32 bits falls back to the exact
	// count.
	if (uCount == 0 || uCapacity > 0xFFFFFFFFULL) {
		uCapacity = uCount;
	}
	return ZorArraySize(psState, static_cast<ZEL_UINT32>(uCapacity), static_cast<ZEL_UINT32>(sizeof(INST_MEMDEP)));
}

// The list inside the instruction's record, or NULL for types without one.
INST_MEMDEPS *FindMemDeps(ZOR_STATE *psState, const INST *psInst)
{
	// Checked first because the opcode indexes the descriptor table, whose last row is IOPCODE_MAX
	// - 1.
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_SMP:
		return &psInst->u.psSmp->sMemDeps;
	case ZOR_INST_TYPE_LDST:
		return &psInst->u.psLdSt->sMemDeps;
	case ZOR_INST_TYPE_MOVHW:
		return &psInst->u.psMovHw->sMemDeps;
	case ZOR_INST_TYPE_ISPMISC:
		return &psInst->u.psISPMisc->sMemDeps;
	case ZOR_INST_TYPE_IDF:
		return &psInst->u.psIdf->sMemDeps;
	case ZOR_INST_TYPE_MEMATOMIC:
		return &psInst->u.psMemAtomic->sMemDeps;
	case ZOR_INST_TYPE_IDXRW:
		return &psInst->u.psIdxRW->sMemDeps;
	case ZOR_INST_TYPE_LOCALMEM:
		return &psInst->u.psLocalMem->sMemDeps;
	case ZOR_INST_TYPE_LMATOM:
		return &psInst->u.psLMAtom->sMemDeps;
	case ZOR_INST_TYPE_MEMBARRIER:
		return &psInst->u.psMemBarrier->sMemDeps;
	case ZOR_INST_TYPE_DOT_INTRIN:
		return &psInst->u.psDot_Intrin->sMemDeps;
	default:
		return nullptr;
	}
}

} // namespace

// The size given back is recomputed from uCount, so the count must still match the allocation at
// that point and is zeroed only afterwards.
void FreeMemDepsBuffer(ZOR_STATE *psState, INST_MEMDEPS *psMemDeps)
{
	if (psMemDeps->asBuffers != nullptr) {
		ZorFree(psState, &psMemDeps->asBuffers, MemDepsArraySize(psState, psMemDeps->uCount));
	}
	psMemDeps->uCount = 0;
}

// Overwrites psDest without freeing anything, so a list it already owns must be released first, as
// CopyMemDeps does.
void DuplicateMemDeps(ZOR_STATE *psState, INST_MEMDEPS *psDest, const INST_MEMDEPS *psSrc)
{
	psDest->uCount = psSrc->uCount;
	psDest->asBuffers = nullptr;
	if (psSrc->uCount > 0) {
		ZEL_UINT32 uSize = MemDepsArraySize(psState, psSrc->uCount);
		psDest->asBuffers = static_cast<INST_MEMDEP *>(ZorAlloc(psState, uSize));
		// Copies the rounded-up capacity, not just the used entries. This relies on the source
		// buffer having been sized by MemDepsArraySize too.
		std::memcpy(psDest->asBuffers, psSrc->asBuffers, uSize);
	}
}

INST_MEMDEPS *GetMemDeps(ZOR_STATE *psState, INST *psInst)
{
	return FindMemDeps(psState, psInst);
}

const INST_MEMDEPS *GetMemDeps(ZOR_STATE *psState, const INST *psInst)
{
	return FindMemDeps(psState, psInst);
}

void AddMemDep(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eBufferType, ZEL_UINT32 uBufferNum)
{
	INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	ZOR_ASSERT(psMemDeps != NULL);

	// An exact pair is kept once. LDST_BUFFER_ANY is compared like any other number, so an
	// any-buffer entry and a numbered entry of the same type can stand side by side.
	for (ZEL_UINT32 uIdx = 0; uIdx < psMemDeps->uCount; uIdx++) {
		const INST_MEMDEP *psDep = &psMemDeps->asBuffers[uIdx];
		if (psDep->eBufferType == eBufferType && psDep->uBufferNum == uBufferNum) {
			return;
		}
	}

	// Capacity is not stored but derived from the count before and after the addition. Going from
	// 4 to 5 entries grows the room from 4 to 8; going from 5 to 6 leaves the buffer alone.
	ZEL_UINT32 uOldSize = MemDepsArraySize(psState, psMemDeps->uCount);
	ZEL_UINT32 uNewSize = MemDepsArraySize(psState, psMemDeps->uCount + 1);
	if (uNewSize != uOldSize) {
		psMemDeps->asBuffers =
		    static_cast<INST_MEMDEP *>(ZorRealloc(psState, psMemDeps->asBuffers, uOldSize, uNewSize));
	}
	psMemDeps->asBuffers[psMemDeps->uCount].eBufferType = eBufferType;
	psMemDeps->asBuffers[psMemDeps->uCount].uBufferNum = uBufferNum;
	psMemDeps->uCount++;
}

void AddMemDepAny(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eBufferType)
{
	AddMemDep(psState, psInst, eBufferType, LDST_BUFFER_ANY);
}

void ResetMemDeps(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eBufferType)
{
	INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	ZOR_ASSERT(psMemDeps != NULL);
	// Freeing zeroes the count, so the addition below finds no duplicate and starts a new list.
	FreeMemDepsBuffer(psState, psMemDeps);
	AddMemDep(psState, psInst, eBufferType, LDST_BUFFER_ANY);
}

// Adds to whatever the list already holds and clears nothing first.
void AddDefaultMemDeps(ZOR_STATE *psState, INST *psInst)
{
	AddMemDepAny(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
	AddMemDepAny(psState, psInst, 6);
	AddMemDepAny(psState, psInst, 7);
}

void CopyMemDeps(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	INST_MEMDEPS *psDestMemDeps = GetMemDeps(psState, psDestInst);
	ZOR_ASSERT(psDestMemDeps != NULL);
	const INST_MEMDEPS *psSrcMemDeps = GetMemDeps(psState, psSrcInst);
	// Copying a list onto itself would free what is about to be copied.
	if (psSrcMemDeps == psDestMemDeps) {
		return;
	}
	// DuplicateMemDeps overwrites the destination's pointer, so the old buffer has to go first.
	FreeMemDepsBuffer(psState, psDestMemDeps);
	if (psSrcMemDeps != nullptr) {
		DuplicateMemDeps(psState, psDestMemDeps, psSrcMemDeps);
	}
}

// An empty list answers false, but an instruction type without a list fails the assertion, unlike
// in MemDepsIncludeOtherBufferTypes.
ZEL_BOOL MemDepsIncludeBufferType7(ZOR_STATE *psState, const INST *psInst)
{
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	ZOR_ASSERT(psMemDeps != NULL);
	for (ZEL_UINT32 uIdx = 0; uIdx < psMemDeps->uCount; uIdx++) {
		if (psMemDeps->asBuffers[uIdx].eBufferType == 7) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL MemDepsIncludeOtherBufferTypes(ZOR_STATE *psState, const INST *psInst)
{
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	if (psMemDeps == nullptr) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uIdx = 0; uIdx < psMemDeps->uCount; uIdx++) {
		switch (psMemDeps->asBuffers[uIdx].eBufferType) {
		case 1:
		case 4:
		case 8:
		case 10:
			// Leaves only the switch, so the scan goes on: types 1 and 4 together answer false,
			// and types 1 and 3 answer true.
			break;
		default:
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}
