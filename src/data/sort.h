// In-place sorting of fixed-size elements.
#ifndef ZOR_DATA_SORT_H
#define ZOR_DATA_SORT_H

#include <cstddef>

#include "api/talvern.h"

typedef int (*PFN_SORT_COMPARE)(const void *pvA, const void *pvB, void *pvContext);

// Sorts the elements from pvFirst to pvLast inclusive; not stable. The first
// element of each range is its pivot.
void QuickSortWithContext(void *pvFirst, void *pvLast, size_t uElemSize, PFN_SORT_COMPARE pfnCompare, void *pvContext);

#endif // ZOR_DATA_SORT_H
