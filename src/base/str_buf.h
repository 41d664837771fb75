// Growable text buffer that printf-style formatting appends to.
#ifndef ZOR_BASE_STR_BUF_H
#define ZOR_BASE_STR_BUF_H

#include <cstdarg>

#include "base/state.h"

// A zero-filled buffer with bGrowable set and psState given is a valid empty
// buffer. Its text lives in tracked blocks of psState, so an abandoned compile
// releases it with everything else; StrBuf_Release frees it on normal paths.
typedef struct STR_BUF_TAG {
	char *pszData;
	ZEL_UINT32 uCapacity;
	ZEL_UINT32 uLength;
	ZEL_UINT32 bGrowable;
	ZOR_STATE *psState;
} STR_BUF;

// Appends formatted text; returns the length the text needed, or a negative
// value on a formatting error. Text that cannot fit is truncated.
int StrBuf_Printf(STR_BUF *psBuf, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
int StrBuf_VPrintf(STR_BUF *psBuf, const char *pszFormat, va_list vaArgs) __attribute__((format(printf, 2, 0)));

void StrBuf_Release(STR_BUF *psBuf);

#endif // ZOR_BASE_STR_BUF_H
