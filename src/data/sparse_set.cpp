/*
 * Keeps numbers below a fixed capacity in two arrays: auDense lists the members without gaps in
 * its first uCount slots, and auSparse gives each member's slot there. Adding appends, and
 * removing fills the gap with the last member, so a removal can change the order of the members.
 */
#include "data/sparse_set.h"

#include <cstring>

#include "base/pool_alloc.h"

SPARSE_SET *SparseSet_Create(ZOR_STATE *psState, ZEL_UINT32 uCapacity)
{
	SPARSE_SET *psSet = ZorAllocType<SPARSE_SET>(psState);
	psSet->auSparse = nullptr;
	psSet->auDense = nullptr;
	psSet->uCount = 0;
	psSet->uCapacity = uCapacity;
	ZEL_UINT32 uArraySize = ZorArraySize(psState, uCapacity, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	// Cleared although membership never trusts stale slots: reading them uninitialised is still undefined.
	psSet->auSparse = ZorAllocArray<ZEL_UINT32>(psState, uCapacity);
	psSet->auDense = ZorAllocArray<ZEL_UINT32>(psState, uCapacity);
	if (uArraySize != 0U) {
		std::memset(psSet->auSparse, 0, uArraySize);
		std::memset(psSet->auDense, 0, uArraySize);
	}
	return psSet;
}

void SparseSet_Add(ZOR_STATE *psState, SPARSE_SET *psSet, ZEL_UINT32 uValue)
{
	ZOR_ASSERT(uValue < psSet->uCapacity);
	if (SparseSet_IsMember(psSet, uValue)) {
		return;
	}
	psSet->auSparse[uValue] = psSet->uCount;
	psSet->auDense[psSet->uCount] = uValue;
	psSet->uCount++;
}

void SparseSet_Remove(ZOR_STATE *psState, SPARSE_SET *psSet, ZEL_UINT32 uValue)
{
	ZOR_ASSERT(uValue < psSet->uCapacity);
	if (!SparseSet_IsMember(psSet, uValue)) {
		return;
	}
	ZEL_UINT32 uSlot = psSet->auSparse[uValue];
	// With members 5, 8, 9 in slots 0 to 2, removing 5 moves 9 to slot 0 and leaves 9, 8. When
	// uValue is itself the last member, both writes store what is already there and only the count
	// changes.
	ZEL_UINT32 uLast = psSet->auDense[psSet->uCount - 1U];
	psSet->auDense[uSlot] = uLast;
	psSet->auSparse[uLast] = uSlot;
	psSet->uCount--;
}

void SparseSet_Delete(ZOR_STATE *psState, SPARSE_SET *psSet)
{
	ZEL_UINT32 uArraySize = ZorArraySize(psState, psSet->uCapacity, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	ZorFree(psState, &psSet->auSparse, uArraySize);
	ZorFree(psState, &psSet->auDense, uArraySize);
	ZorFree(psState, &psSet, static_cast<ZEL_UINT32>(sizeof(SPARSE_SET)));
}
