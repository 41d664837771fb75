/*
 * Creates and destroys the context that compiles run with: the caller's allocation, free and print
 * callbacks together with overrides read from application hints. Creation allocates the context
 * through the caller's own callback, stores the callbacks, then reads a few single hints and walks
 * the flag table twice, once for flags to force on and once for flags to force off.
 * ApplyContextOverrides applies the result in each compile. Hints are read only at creation, so a
 * later change to them does not reach an existing context.
 */
#include "driver/context.h"

#include <cstdio>
#include <cstring>

#include "driver/app_hints.h"

// Not sorted by bit: the order is the hint-reading order.
const COMPILER_FLAG_NAME g_asCompilerFlagNames[COMPILER_FLAG_NAME_COUNT] = {
	{0, TV_GLSL, "GLSL"},
	{0, TV_OPENCL, "OPENCL"},
	{0, TV_VULKAN, "VULKAN"},
	{0, TV_NOCONSTREMAP, "NOCONSTREMAP"},
	{0, TV_ENABLE_SOURCE_LINE_COSTS, "ENABLE_SOURCE_LINE_COSTS"},
	{0, TV_MULTICORE_ATOMICS, "MULTICORE_ATOMICS"},
	{0, TV_DISCARD_IS_PROGRAM_EXIT, "DISCARD_IS_PROGRAM_EXIT"},
	{0, TV_NOENDFLAG, "NOENDFLAG"},
	{0, TV_EXTRACTCONSTANTCALCS, "EXTRACTCONSTANTCALCS"},
	{0, TV_SMPIMMCOORDOFFSETS, "SMPIMMCOORDOFFSETS"},
	{0, TV_ONEKERNELPERTASK, "ONEKERNELPERTASK"},
	{0, TV_RENAMEVERTEXOUT, "RENAMEVERTEXOUT"},
	{0, TV_MSAA_RT, "MSAA_RT"},
	{0, TV_REDIRECTVSOUTPUTS, "REDIRECTVSOUTPUTS"},
	{0, TV_ITERATION_SAMPLE_MASK, "ITERATION_SAMPLE_MASK"},
	{0, TV_ENABLE_EARLY_DISCARD_CHECK, "ENABLE_EARLY_DISCARD_CHECK"},
	{0, TV_ENABLE_DISCARD_OPT_DWD, "ENABLE_DISCARD_OPT_DWD"},
	{0, TV_ITERATION_TIR, "ITERATION_TIR"},
	{0, TV_IMAGES_ARE_READ_WRITE, "IMAGES_ARE_READ_WRITE"},
	{0, TV_FPMATH_SPECIAL_VALUES, "FPMATH_SPECIAL_VALUES"},
	{0, TV_NO_EMC_OVERFLOW, "NO_EMC_OVERFLOW"},
	{1, TV2_TEST_SPILLING_DEBUG_ONLY, "TEST_SPILLING_DEBUG_ONLY"},
	{1, TV2_UNPACKED_VSOUTPUTS, "UNPACKED_VSOUTPUTS"},
	{1, TV2_SYNCMEMOPS, "SYNCMEMOPS"},
	{1, TV2_STOP_PRECISE_PROPAGATION, "STOP_PRECISE_PROPAGATION"},
	{1, TV2_NEVERSPILL, "NEVERSPILL"},
	{1, TV2_NO_FP_CONTRACT, "NO_FP_CONTRACT"},
	{1, TV2_NO_INTERNALREGS_ALLOC, "NO_INTERNALREGS_ALLOC"},
	{1, TV2_NO_BANKCLASH_HANDLING, "NO_BANKCLASH_HANDLING"},
	{1, TV2_STRICT_FPMATH, "STRICT_FPMATH"},
	{1, TV2_FIRST_PHASE, "FIRST_PHASE"},
	{1, TV2_NO_LATENCY_REORDER, "NO_LATENCY_REORDER"},
	{1, TV2_NO_PRESSURE_REORDER, "NO_PRESSURE_REORDER"},
	{1, TV2_ENABLE_SAMPLE_RATE_SPLIT, "ENABLE_SAMPLE_RATE_SPLIT"},
	{1, TV2_NEGATE_BEFORE_SIGNEXT, "NEGATE_BEFORE_SIGNEXT"},
	{1, TV2_TEST_SPILLING, "TEST_SPILLING"},
	{1, TV2_ENABLE_DEBUG_TABLES, "ENABLE_DEBUG_TABLES"},
	{1, TV2_SAMPLE_RATE_LINK_IN, "SAMPLE_RATE_LINK_IN"},
	{1, TV2_PACK_VERTEX_INPUTS, "PACK_VERTEX_INPUTS"},
	{1, TV2_PROCESS_VI_USE_AND_PACK, "PROCESS_VI_USE_AND_PACK"},
	{1, TV2_ERRORCHECK_UNINITIALISED_TEMPS, "ERRORCHECK_UNINITIALISED_TEMPS"},
	{1, TV2_ERRORCHECK_UNWRITTEN_OUTPUTS, "ERRORCHECK_UNWRITTEN_OUTPUTS"},
	{1, TV2_DISABLE_DISCARD_DCE, "DISABLE_DISCARD_DCE"},
	{1, TV2_NO_INLINING, "NO_INLINING"},
	{1, TV2_NO_FAST_CLEARS, "NO_FAST_CLEARS"},
	{1, TV2_DISCARD_INHIBIT_FEEDBACK, "DISCARD_INHIBIT_FEEDBACK"},
	{1, TV2_RANGE_CHECK_SSBOS, "RANGE_CHECK_SSBOS"},
	{1, TV2_NEVER_SPILL_CONSTANT_BUFFERS, "NEVER_SPILL_CONSTANT_BUFFERS"},
	{1, TV2_INITIALIZE_GRADIENTS, "INITIALIZE_GRADIENTS"},
	{1, TV2_DISABLE_F16_ALU, "DISABLE_F16_ALU"},
	{2, TV3_TEST_INLINE_ON_PASS3_ONLY, "TEST_INLINE_ON_PASS3_ONLY"},
	{2, TV3_DISABLE_FOP_VECTORISATION, "DISABLE_FOP_VECTORISATION"},
};

// Builds one hint name per table row and collects the bits of those that are set. The word
// "Enable" and the row "GLSL" give ZOR2_Enable_GLSL, and a nonzero value sets TV_GLSL in
// auMask[0]. The value itself does not matter, so 7 acts like 1.
void ReadFlagOverrideHints(TALVERN_CONTEXT *psContext, void *hHintState, ZEL_UINT32 auMask[3], const char *pszWord)
{
	(void)psContext;
	auMask[0] = auMask[1] = auMask[2] = 0;
	for (const COMPILER_FLAG_NAME &sRow : g_asCompilerFlagNames) {
		// Every name fits: the longest is well under the buffer.
		char acName[96];
		int iLength = std::snprintf(acName, sizeof(acName), "ZOR2_%s_%s", pszWord, sRow.pszName);
		// snprintf returns the length the full name would need. A name that was cut short is
		// skipped, since it would ask for a different hint.
		if (iLength < 0 || static_cast<size_t>(iLength) >= sizeof(acName)) {
			continue;
		}
		ZEL_UINT32 uDefault = 0;
		ZEL_UINT32 uResult = 0;
		QXRSRVGetAppHint(hHintState, acName, APPHINT_TYPE_UINT32, &uDefault, &uResult);
		if (uResult != 0) {
			// Words other than 0 and 1 go to index 2, which keeps the index inside the three-word
			// mask.
			auMask[sRow.uWord == 0 ? 0 : (sRow.uWord == 1 ? 1 : 2)] |= sRow.uBit;
		}
	}
}

extern "C" TALVERN_EXPORT TALVERN_CONTEXT *QXRTalvernCreateContext(void *pvAllocHandle, PFN_TALVERN_ALLOC pfnAlloc,
                                                                   PFN_TALVERN_FREE pfnFree, void *pvPrintHandle,
                                                                   PFN_TALVERN_PRINT pfnPrint, void *pvCallerData0,
                                                                   void *pvCallerData1, void *pvCallerData2)
{
	// Destroying the context calls the free callback: refuse a context that could not be destroyed.
	if (pfnAlloc == nullptr || pfnFree == nullptr) {
		return nullptr;
	}
	TALVERN_CONTEXT *psContext =
	    static_cast<TALVERN_CONTEXT *>(pfnAlloc(pvAllocHandle, static_cast<ZEL_UINT32>(sizeof(TALVERN_CONTEXT))));
	if (psContext == nullptr) {
		return nullptr;
	}
	// Everything not assigned below starts as zero or null.
	std::memset(psContext, 0, sizeof(*psContext));
	psContext->pvAllocHandle = pvAllocHandle;
	psContext->pfnAlloc = pfnAlloc;
	psContext->pfnFree = pfnFree;
	psContext->pvPrintHandle = pvPrintHandle;
	// Unlike the other two callbacks this one is not checked here, but CompileToHw refuses a
	// context whose print callback is null.
	psContext->pfnPrint = pfnPrint;
	psContext->pvCallerData0 = pvCallerData0;
	psContext->pvCallerData1 = pvCallerData1;
	psContext->pvCallerData2 = pvCallerData2;

	void *hHintState = nullptr;
	QXRSRVCreateAppHintState(APPHINT_MODULE_COMPILER, nullptr, &hHintState);

	// The default is all ones because zero would count as a real limit and replace the one in the
	// parameter block.
	ZEL_UINT32 uDefault = 0xFFFFFFFFU;
	QXRSRVGetAppHint(hHintState, "ZOR2MaxALUInstsToFlatten", APPHINT_TYPE_UINT32, &uDefault,
	                 &psContext->uMaxALUInstsToFlatten);
	uDefault = 0;
	QXRSRVGetAppHint(hHintState, "ZOR2InitializeGradients", APPHINT_TYPE_BOOL, &uDefault,
	                 &psContext->bInitializeGradients);
	uDefault = 0;
	QXRSRVGetAppHint(hHintState, "ZOR2DisableF16ALU", APPHINT_TYPE_BOOL, &uDefault, &psContext->bDisableF16ALU);
	// This switch defaults to on, unlike the two before it, so compiles get
	// TV3_DISABLE_FOP_VECTORISATION unless the hint is set to false.
	uDefault = 1;
	QXRSRVGetAppHint(hHintState, "ZOR2DisableFOPVectorisation", APPHINT_TYPE_BOOL, &uDefault,
	                 &psContext->bDisableFOPVectorisation);

	ReadFlagOverrideHints(psContext, hHintState, psContext->auForceOnFlags, "Enable");
	ReadFlagOverrideHints(psContext, hHintState, psContext->auForceOffFlags, "Disable");

	// Comes after the last hint is read. The context holds only the values, not this state.
	QXRSRVFreeAppHintState(APPHINT_MODULE_COMPILER, hHintState);
	return psContext;
}

// Returns the context through the free callback and handle it was created with. No compile may
// still be using it, and output records should be cleaned up first, since QXRCleanupTalvernHw
// takes the context too.
extern "C" TALVERN_EXPORT void QXRTalvernDestroyContext(TALVERN_CONTEXT *psContext)
{
	if (psContext == nullptr) {
		return;
	}
	psContext->pfnFree(psContext->pvAllocHandle, psContext);
}
