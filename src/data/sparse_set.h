// Set of small unsigned numbers below a fixed capacity, with constant-time
// add, remove, membership and clearing (set uCount to 0).
#ifndef ZOR_DATA_SPARSE_SET_H
#define ZOR_DATA_SPARSE_SET_H

#include "base/state.h"

// v is a member exactly when auSparse[v] < uCount and auDense[auSparse[v]] == v.
// The members are auDense[0 .. uCount - 1], in insertion order except that a
// removal moves the last member into the hole.
typedef struct SPARSE_SET_TAG {
	ZEL_UINT32 *auSparse;
	ZEL_UINT32 *auDense;
	ZEL_UINT32 uCount;
	// Values must be below this; anything else is refused.
	ZEL_UINT32 uCapacity;
} SPARSE_SET;

SPARSE_SET *SparseSet_Create(ZOR_STATE *psState, ZEL_UINT32 uCapacity);
void SparseSet_Add(ZOR_STATE *psState, SPARSE_SET *psSet, ZEL_UINT32 uValue);
void SparseSet_Remove(ZOR_STATE *psState, SPARSE_SET *psSet, ZEL_UINT32 uValue);
// Takes the set itself; the caller clears its own pointer.
void SparseSet_Delete(ZOR_STATE *psState, SPARSE_SET *psSet);

inline ZEL_BOOL SparseSet_IsMember(const SPARSE_SET *psSet, ZEL_UINT32 uValue)
{
	if (uValue >= psSet->uCapacity) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uSlot = psSet->auSparse[uValue];
	return uSlot < psSet->uCount && psSet->auDense[uSlot] == uValue;
}

#endif // ZOR_DATA_SPARSE_SET_H
