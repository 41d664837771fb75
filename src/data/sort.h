// In-place sorting of fixed-size elements.
#ifndef ZOR_DATA_SORT_H
#define ZOR_DATA_SORT_H

#include <cstddef>

#include "api/talvern.h"

typedef int (*PFN_SORT_COMPARE)(const void *pvA, const void *pvB, void *pvContext);

// Sorts the elements from pvFirst to pvLast inclusive; not stable. The first
// element of each range is its pivot.
void QuickSortWithContext(void *pvFirst, void *pvLast, size_t uElemSize, PFN_SORT_COMPARE pfnCompare, void *pvContext);

// The same contract in O(n log n) comparisons whatever the input order: for
// long lists that may arrive sorted, which the quicksort above takes
// quadratic time over.
void HeapSortWithContext(void *pvFirst, void *pvLast, size_t uElemSize, PFN_SORT_COMPARE pfnCompare, void *pvContext);

// Three-way comparison of unsigned keys: negative, zero or positive. Keys are
// compared as unsigned values, never by their difference, which is not a
// total order once keys lie 2^31 or more apart.
inline ZEL_INT32 CompareUInt32(ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	if (uA < uB) {
		return -1;
	}
	return uA > uB ? 1 : 0;
}

#endif // ZOR_DATA_SORT_H
