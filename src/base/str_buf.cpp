#include "base/str_buf.h"

#include <cstdio>
#include <cstring>

#include "base/pool_alloc.h"

#define STR_BUF_MAX_ENLARGEMENTS 10U
#define STR_BUF_MIN_ENLARGEMENT 64U
// From this capacity on a buffer grows by at least half of itself, so that
// text built piece by piece is copied a bounded number of times per byte;
// below it, it grows to the size the text needs.
#define STR_BUF_GEOMETRIC_FROM 256U

// Moves the text into a block of uNewCapacity bytes; false when none could be had.
static bool StrBuf_Grow(STR_BUF *psBuf, ZEL_UINT32 uNewCapacity)
{
	char *pszNew = static_cast<char *>(ZorTryAllocLarge(psBuf->psState, uNewCapacity));
	if (pszNew == nullptr) {
		return false;
	}
	if (psBuf->pszData != nullptr) {
		std::memcpy(pszNew, psBuf->pszData, psBuf->uCapacity);
		void *pvOld = psBuf->pszData;
		FreeTrackedBlock(psBuf->psState, &pvOld);
	}
	psBuf->pszData = pszNew;
	psBuf->uCapacity = uNewCapacity;
	return true;
}

int StrBuf_VPrintf(STR_BUF *psBuf, const char *pszFormat, va_list vaArgs)
{
	ZEL_UINT32 uStart = psBuf->uLength;
	ZEL_UINT32 uEnlargements = 0;
	for (;;) {
		va_list vaCopy;
		va_copy(vaCopy, vaArgs);
		ZEL_UINT32 uRoom = psBuf->uCapacity - uStart;
		int iResult = std::vsnprintf(psBuf->pszData != nullptr ? psBuf->pszData + uStart : nullptr, uRoom, pszFormat,
		                             vaCopy);
		va_end(vaCopy);

		if (iResult < 0) {
			psBuf->uLength = psBuf->uCapacity;
		} else {
			ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(uStart) + static_cast<ZEL_UINT32>(iResult);
			if (uEnd < psBuf->uCapacity) {
				psBuf->uLength = static_cast<ZEL_UINT32>(uEnd);
				return iResult;
			}
			psBuf->uLength = psBuf->uCapacity;
		}

		if (!psBuf->bGrowable || uEnlargements == STR_BUF_MAX_ENLARGEMENTS) {
			return iResult;
		}
		ZEL_UINT64 uGrowth = STR_BUF_MIN_ENLARGEMENT;
		if (iResult > 0) {
			uGrowth = static_cast<ZEL_UINT64>(uStart) + static_cast<ZEL_UINT32>(iResult) + 1U - psBuf->uCapacity;
		}
		const ZEL_UINT64 uLimit = 0xFFFFFFFFULL - 16U;
		ZEL_UINT64 uNeeded = psBuf->uCapacity + uGrowth;
		ZEL_UINT64 uGenerous = uNeeded;
		if (psBuf->uCapacity >= STR_BUF_GEOMETRIC_FROM && uGrowth < psBuf->uCapacity / 2U) {
			uGenerous = psBuf->uCapacity + psBuf->uCapacity / 2U;
		}
		// The generous size is only a preference: the size the text needs is tried when it cannot be had.
		bool bGrown = uGenerous <= uLimit && StrBuf_Grow(psBuf, static_cast<ZEL_UINT32>(uGenerous));
		if (!bGrown && uGenerous != uNeeded) {
			bGrown = uNeeded <= uLimit && StrBuf_Grow(psBuf, static_cast<ZEL_UINT32>(uNeeded));
		}
		if (!bGrown) {
			return iResult;
		}
		uEnlargements++;
		psBuf->uLength = uStart;
	}
}

int StrBuf_Printf(STR_BUF *psBuf, const char *pszFormat, ...)
{
	va_list vaArgs;
	va_start(vaArgs, pszFormat);
	int iResult = StrBuf_VPrintf(psBuf, pszFormat, vaArgs);
	va_end(vaArgs);
	return iResult;
}

void StrBuf_Release(STR_BUF *psBuf)
{
	void *pvData = psBuf->pszData;
	FreeTrackedBlock(psBuf->psState, &pvData);
	psBuf->pszData = nullptr;
	psBuf->uCapacity = 0;
	psBuf->uLength = 0;
}
