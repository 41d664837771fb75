/*
 * Looks settings up in the process environment and parses them strictly, falling back to the
 * caller's default. The state handle is the address of a shared constant, so opening allocates
 * nothing and freeing has nothing to release.
 */
#include "driver/app_hints.h"

#include <cstdlib>
#include <cstring>

namespace {
// The environment needs no per-state data; the handle only has to be non-NULL.
const ZEL_UINT32 g_uAppHintStateTag = APPHINT_MODULE_COMPILER;
} // namespace

ZEL_BOOL ParseAppHintValue(const char *pszText, ZEL_UINT32 *puValue)
{
	if (pszText == nullptr || *pszText == '\0') {
		return ZEL_FALSE;
	}
	bool bNegative = false;
	ZEL_UINT32 uBase = 10;
	const char *pszDigits = pszText;
	// A sign rules out the hexadecimal prefix: "-0x10" stays in base 10 and fails at the x.
	if (pszDigits[0] == '-') {
		bNegative = true;
		pszDigits++;
	} else if (pszDigits[0] == '0' && (pszDigits[1] == 'x' || pszDigits[1] == 'X')) {
		uBase = 16;
		pszDigits += 2;
	}
	// Refuses a lone "-" or "0x".
	if (*pszDigits == '\0') {
		return ZEL_FALSE;
	}
	ZEL_UINT64 uValue = 0;
	for (const char *pszChar = pszDigits; *pszChar != '\0'; pszChar++) {
		ZEL_UINT32 uDigit;
		char cChar = *pszChar;
		if (cChar >= '0' && cChar <= '9') {
			uDigit = static_cast<ZEL_UINT32>(cChar - '0');
		} else if (uBase == 16 && cChar >= 'a' && cChar <= 'f') {
			uDigit = static_cast<ZEL_UINT32>(cChar - 'a' + 10);
		} else if (uBase == 16 && cChar >= 'A' && cChar <= 'F') {
			uDigit = static_cast<ZEL_UINT32>(cChar - 'A' + 10);
		} else {
			return ZEL_FALSE;
		}
		uValue = uValue * uBase + uDigit;
		// Checked after each digit, so the next multiplication by at most 16 cannot overflow 64
		// bits.
		if (uValue > 0xFFFFFFFFULL) {
			return ZEL_FALSE;
		}
	}
	if (bNegative) {
		if (uValue > 0x80000000ULL) {
			return ZEL_FALSE;
		}
		// "-1" becomes 0xFFFFFFFF. The mask matters for "-0", which would otherwise give
		// 0x100000000.
		uValue = (0x100000000ULL - uValue) & 0xFFFFFFFFULL;
	}
	*puValue = static_cast<ZEL_UINT32>(uValue);
	return ZEL_TRUE;
}

ZEL_BOOL QXRSRVCreateAppHintState(ZEL_UINT32 uModule, const void *pvReserved, void **phState)
{
	(void)uModule;
	(void)pvReserved;
	*phState = const_cast<ZEL_UINT32 *>(&g_uAppHintStateTag);
	return ZEL_TRUE;
}

// The type is ignored: four bytes are read from pvDefault and written to pvReturn, for BOOL hints
// as well.
ZEL_BOOL QXRSRVGetAppHint(void *hState, const char *pszName, ZEL_UINT32 uType, const void *pvDefault, void *pvReturn)
{
	(void)uType;
	ZEL_UINT32 uValue = 0;
	std::memcpy(&uValue, pvDefault, sizeof(uValue));
	ZEL_BOOL bFound = ZEL_FALSE;
	if (hState != nullptr && ParseAppHintValue(std::getenv(pszName), &uValue)) {
		bFound = ZEL_TRUE;
	} else {
		std::memcpy(&uValue, pvDefault, sizeof(uValue));
	}
	std::memcpy(pvReturn, &uValue, sizeof(uValue));
	return bFound;
}

void QXRSRVFreeAppHintState(ZEL_UINT32 uModule, void *hState)
{
	(void)uModule;
	(void)hState;
}
