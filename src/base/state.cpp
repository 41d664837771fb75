/*
 * Creates and tears down the per-compile state and carries the path that abandons a compile. Work
 * runs under ZorCallGuarded, and a failed check goes through ZorAbort, which prints one line and
 * has ZorLeave throw the code back to that guard. Teardown takes ZorReleaseStateMemory normally or
 * ZorDropAllocationList after an abort; ZorDestroyState must come last, because both of them read
 * the state.
 */
#include "base/state.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/str_buf.h"

[[noreturn]] void ZorLeave(ZOR_STATE *psState, ZEL_UINT32 uCode)
{
	// The flag is set only while a ZorCallGuarded frame is active; without one nothing here would
	// catch the throw, so the process stops instead.
	if (psState == nullptr || !psState->bExceptionReturnValid) {
		std::abort();
	}
	throw ZOR_EXCEPTION_RETURN{uCode};
}

void ZorPrintAbortLine(const TALVERN_CONTEXT *psContext, ZEL_UINT32 uCode, const char *pszExpr, const char *pszFile,
                       ZEL_UINT32 uLine)
{
	// Base name: scan back from the end towards the second character for a separator.
	const char *pszBase = pszFile;
	size_t uPathLength = std::strlen(pszFile);
	// The character at index 0 is not tested, so "/a.cpp" keeps its slash, while
	// "src/base/state.cpp" gives "state.cpp" and finally "state".
	for (size_t uPos = uPathLength; uPos > 1; uPos--) {
		if (pszFile[uPos - 1] == '/' || pszFile[uPos - 1] == '\\') {
			pszBase = pszFile + uPos;
			break;
		}
	}
	// Check sites pass their file's path; the printed name carries no extension.
	char acBase[128];
	size_t uBaseLength = std::strlen(pszBase);
	const char *pszDot = std::strrchr(pszBase, '.');
	// A name that starts with its only dot is kept whole, as cutting there would leave nothing to
	// print.
	if (pszDot != nullptr && pszDot != pszBase) {
		uBaseLength = static_cast<size_t>(pszDot - pszBase);
	}
	// Longer names are cut to 127 characters, leaving room for the terminator.
	if (uBaseLength >= sizeof(acBase)) {
		uBaseLength = sizeof(acBase) - 1U;
	}
	std::memcpy(acBase, pszBase, uBaseLength);
	acBase[uBaseLength] = '\0';

	psContext->pfnPrint(psContext->pvPrintHandle, "\n*** ZOR_ABORT %s(%u): %s%s%s ***", acBase, uLine,
	                    QXRTalvernGetErrorString(uCode), pszExpr != nullptr ? ": " : "",
	                    pszExpr != nullptr ? pszExpr : "");
}

[[noreturn]] void ZorAbort(ZOR_STATE *psState, ZEL_UINT32 uCode, const char *pszExpr, const char *pszFile,
                           ZEL_UINT32 uLine)
{
	if (psState == nullptr) {
		std::abort();
	}
	ZorPrintAbortLine(psState->psContext, uCode, pszExpr, pszFile, uLine);
	ZorLeave(psState, uCode);
}

[[noreturn]] void ZorRefuseNoCodeGeneration(ZOR_STATE *psState, const char *pszFile, ZEL_UINT32 uLine)
{
	if (psState != nullptr) {
		// Has to be set first, since ZorAbort does not return.
		psState->bRefusedNoCodeGeneration = ZEL_TRUE;
	}
	ZorAbort(psState, TV_ERR_INTERNAL, ZOR_MSG_NO_CODE_GENERATION, pszFile, uLine);
}

void ZorWarning(ZOR_STATE *psState, const char *pszFormat, ...)
{
	// Either flag is enough to let warnings through.
	if ((psState->uCompilerFlags & TV_ENABLE_SOURCE_LINE_COSTS) == 0 &&
	    (psState->uCompilerFlags2 & TV2_ERRORCHECK_UNINITIALISED_TEMPS) == 0) {
		return;
	}
	STR_BUF sBuf = {};
	sBuf.bGrowable = ZEL_TRUE;
	sBuf.psState = psState;
	StrBuf_Printf(&sBuf, "**** Warning ****");
	StrBuf_Printf(&sBuf, ": ");
	va_list vaArgs;
	va_start(vaArgs, pszFormat);
	StrBuf_VPrintf(&sBuf, pszFormat, vaArgs);
	va_end(vaArgs);
	TALVERN_CONTEXT *psContext = psState->psContext;
	// The finished text goes through "%s" so that a percent sign in it is not read as a format
	// again.
	psContext->pfnPrint(psContext->pvPrintHandle, "%s", sBuf.pszData != nullptr ? sBuf.pszData : "");
	StrBuf_Release(&sBuf);
	psState->bWarningPrinted = ZEL_TRUE;
}

ZOR_STATE *ZorCreateState(TALVERN_CONTEXT *psContext)
{
	ZOR_STATE *psState =
	    static_cast<ZOR_STATE *>(psContext->pfnAlloc(psContext->pvAllocHandle, static_cast<ZEL_UINT32>(sizeof(ZOR_STATE))));
	if (psState == nullptr) {
		return nullptr;
	}
	// Zeroing also leaves bExceptionReturnValid false, so ZorLeave aborts until a guard arms it.
	std::memset(psState, 0, sizeof(*psState));
	psState->psContext = psContext;
	psState->uNumRegisters = 9;
	psState->uNumPredicates = 1;
	psState->sCurSrcPosition.uSrcLine = ZOR_SRCLINE_UNDEFINED;
	psState->uTotalLines = ZOR_UNDEF;
	psState->uOptimisationLevel = ZOR_UNDEF;
	psState->uSchedulingLimit = ZOR_UNDEF;
	return psState;
}

void ZorReleaseStateMemory(ZOR_STATE *psState)
{
	// The pool table is itself a large block, so the list can only be empty once the pools are
	// gone.
	ZorReleasePools(psState);
	ZOR_ASSERT(psState->psAllocationListHead == NULL);
}

void ZorDropAllocationList(ZOR_STATE *psState)
{
	TALVERN_CONTEXT *psContext = psState->psContext;
	ZorUnpoisonPools(psState);
	while (psState->psAllocationListHead != nullptr) {
		LARGE_BLOCK_HEADER *psHeader = psState->psAllocationListHead;
		// The link lies inside the block being freed, so the head moves on first.
		psState->psAllocationListHead = psHeader->psNext;
		psContext->pfnFree(psContext->pvAllocHandle, psHeader);
	}
	// The table went with the list, so the old pointer would dangle.
	psState->psPools = nullptr;
}

void ZorDestroyState(ZOR_STATE *psState)
{
	TALVERN_CONTEXT *psContext = psState->psContext;
	psState->bExceptionReturnValid = ZEL_FALSE;
	psContext->pfnFree(psContext->pvAllocHandle, psState);
}
