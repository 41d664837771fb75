// Application hints: named 32-bit settings the driver can set per application.
// This layer reads each hint from the environment variable of the same name.
#ifndef ZOR_DRIVER_APP_HINTS_H
#define ZOR_DRIVER_APP_HINTS_H

#include "api/talvern.h"

#define APPHINT_MODULE_COMPILER 17U
#define APPHINT_TYPE_UINT32 3U
#define APPHINT_TYPE_BOOL 5U

// Opens the hint state for a module; *phState is set even when no hint exists.
ZEL_BOOL QXRSRVCreateAppHintState(ZEL_UINT32 uModule, const void *pvReserved, void **phState);

// Stores the hint's value into *pvReturn, or the default when the hint is not
// set or is not a well-formed 32-bit number (decimal, or hexadecimal after 0x).
// Returns whether the hint was set.
ZEL_BOOL QXRSRVGetAppHint(void *hState, const char *pszName, ZEL_UINT32 uType, const void *pvDefault, void *pvReturn);

void QXRSRVFreeAppHintState(ZEL_UINT32 uModule, void *hState);

// The parser behind QXRSRVGetAppHint: accepts "0".."4294967295", "-2147483648".."-1"
// (stored as their 32-bit two's complement) and "0x0".."0xFFFFFFFF".
ZEL_BOOL ParseAppHintValue(const char *pszText, ZEL_UINT32 *puValue);

#endif // ZOR_DRIVER_APP_HINTS_H
