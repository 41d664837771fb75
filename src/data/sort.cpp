/*
 * Sorts an array in place by quicksort or heapsort, treating elements as plain bytes that
 * SwapBytes exchanges and the caller's compare function orders. Partition splits a range for the
 * quicksort, and SiftDown builds and repairs the heap for the heapsort. Both entry points return
 * at once when the last element does not lie after the first.
 */
#include "data/sort.h"

static void SwapBytes(unsigned char *pA, unsigned char *pB, size_t uSize)
{
	for (size_t i = 0; i < uSize; i++) {
		unsigned char uTmp = pA[i];
		pA[i] = pB[i];
		pB[i] = uTmp;
	}
}

// Partitions [pFirst, pLast] around the first element; returns where the pivot ends up.
static unsigned char *Partition(unsigned char *pFirst, unsigned char *pLast, size_t uElemSize,
                                PFN_SORT_COMPARE pfnCompare, void *pvContext)
{
	unsigned char *pLeft = pFirst;
	unsigned char *pRight = pLast;
	// pFirst keeps the pivot until the final swap. For 3, 5, 1, 4 the scans stop at 5 and 1 and
	// swap them, then pRight falls back to the 1, and the final swap gives 1, 3, 5, 4.
	while (pLeft < pRight) {
		while (pLeft < pRight && pfnCompare(pLeft, pFirst, pvContext) <= 0) {
			pLeft += uElemSize;
		}
		while (pRight > pFirst && pfnCompare(pRight, pFirst, pvContext) > 0) {
			pRight -= uElemSize;
		}
		if (pLeft < pRight) {
			SwapBytes(pLeft, pRight, uElemSize);
		}
	}
	SwapBytes(pFirst, pRight, uElemSize);
	return pRight;
}

void QuickSortWithContext(void *pvFirst, void *pvLast, size_t uElemSize, PFN_SORT_COMPARE pfnCompare, void *pvContext)
{
	unsigned char *pFirst = static_cast<unsigned char *>(pvFirst);
	unsigned char *pLast = static_cast<unsigned char *>(pvLast);
	while (pFirst < pLast) {
		unsigned char *pPivot = Partition(pFirst, pLast, uElemSize, pfnCompare, pvContext);
		// Recurse into the smaller side and loop on the larger, so the depth stays logarithmic.
		if (pPivot - pFirst < pLast - pPivot) {
			// With the pivot at the first element this side is empty, and pPivot - uElemSize would
			// lie before the range.
			if (pPivot > pFirst) {
				QuickSortWithContext(pFirst, pPivot - uElemSize, uElemSize, pfnCompare, pvContext);
			}
			pFirst = pPivot + uElemSize;
		} else {
			if (pPivot < pLast) {
				QuickSortWithContext(pPivot + uElemSize, pLast, uElemSize, pfnCompare, pvContext);
			}
			pLast = pPivot - uElemSize;
		}
	}
}

// Moves element uRoot down the max-heap of the first uCount elements.
static void SiftDown(unsigned char *pBase, size_t uRoot, size_t uCount, size_t uElemSize, PFN_SORT_COMPARE pfnCompare,
                     void *pvContext)
{
	for (;;) {
		size_t uChild = 2 * uRoot + 1;
		if (uChild >= uCount) {
			return;
		}
		if (uChild + 1 < uCount &&
		    pfnCompare(pBase + uChild * uElemSize, pBase + (uChild + 1) * uElemSize, pvContext) < 0) {
			uChild++;
		}
		if (pfnCompare(pBase + uRoot * uElemSize, pBase + uChild * uElemSize, pvContext) >= 0) {
			return;
		}
		SwapBytes(pBase + uRoot * uElemSize, pBase + uChild * uElemSize, uElemSize);
		uRoot = uChild;
	}
}

void HeapSortWithContext(void *pvFirst, void *pvLast, size_t uElemSize, PFN_SORT_COMPARE pfnCompare, void *pvContext)
{
	unsigned char *pBase = static_cast<unsigned char *>(pvFirst);
	unsigned char *pLast = static_cast<unsigned char *>(pvLast);
	if (pLast <= pBase) {
		return;
	}
	size_t uCount = static_cast<size_t>(pLast - pBase) / uElemSize + 1;
	// Elements from uCount / 2 on have no children and are heaps already. Testing before the
	// decrement lets root 0 take its turn.
	for (size_t uRoot = uCount / 2; uRoot-- > 0;) {
		SiftDown(pBase, uRoot, uCount, uElemSize, pfnCompare, pvContext);
	}
	// The largest remaining element goes to the end, and the heap shrinks to uEnd elements so that
	// it stays there.
	for (size_t uEnd = uCount - 1; uEnd > 0; uEnd--) {
		SwapBytes(pBase, pBase + uEnd * uElemSize, uElemSize);
		SiftDown(pBase, 0, uEnd, uElemSize, pfnCompare, pvContext);
	}
}
