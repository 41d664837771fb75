// The caller's context: callbacks, and the compile-flag overrides and tuning
// values that application hints impose on every compile.
#ifndef ZOR_DRIVER_CONTEXT_H
#define ZOR_DRIVER_CONTEXT_H

#include "api/talvern.h"

typedef struct COMPILER_FLAG_NAME_TAG {
	ZEL_UINT32 uWord;
	ZEL_UINT32 uBit;
	const char *pszName;
} COMPILER_FLAG_NAME;

#define COMPILER_FLAG_NAME_COUNT 52U

extern const COMPILER_FLAG_NAME g_asCompilerFlagNames[COMPILER_FLAG_NAME_COUNT];

// Reads "ZOR2_<pszWord>_<flag name>" for every named flag into auMask.
void ReadFlagOverrideHints(TALVERN_CONTEXT *psContext, void *hHintState, ZEL_UINT32 auMask[3], const char *pszWord);

#endif // ZOR_DRIVER_CONTEXT_H
