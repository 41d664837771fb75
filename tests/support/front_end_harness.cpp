/*
 * Runs one input program through the front end inside a guarded call and gathers the result code,
 * printed text, dump and checker report. ConvertProgram hangs a hook and a pointer to its own
 * locals on the state; the conversion calls AfterConversion with that pointer, which fills the
 * result while the converted program still exists. The state is then torn down and destroyed, so
 * callers see only copied text. CompileToHwAndRelease takes the whole compile path instead and
 * keeps nothing but the code.
 */
#include "support/front_end_harness.h"

#include <cstring>

#include "frontend/convert_program.h"
#include "support/ir_check.h"
#include "support/ir_dump.h"
#include "driver/compile_entry.h"
#include "base/state_flags.h"

TALVERN_COMPILE_PARAMS FrontEndParams(ZEL_UINT32 eShaderType)
{
	TALVERN_COMPILE_PARAMS s;
	std::memset(&s, 0, sizeof(s));
	s.eShaderType = eShaderType;
	s.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	s.uSampleCount = 1;
	s.uTempRegisterLimit = 64;
	// Room for the scratch-area constants that every compile that may spill makes.
	s.uInRegisterConstantLimit = 8;
	return s;
}

TALVERN_MRT_RESOURCE InRegisters(ZEL_UINT32 uSize, ZEL_UINT32 uRegister)
{
	TALVERN_MRT_RESOURCE sRes = {};
	sRes.eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	sRes.ui32IntermediateSizeInBytes = uSize;
	sRes.u.sOutputRegisters.ui32RegisterIndex = uRegister;
	return sRes;
}

TALVERN_MRT_RESOURCE InMemory(ZEL_UINT32 uSize, ZEL_UINT32 uChunk, ZEL_UINT32 uOffset)
{
	TALVERN_MRT_RESOURCE sRes = {};
	sRes.eRenderTargetDest = TV_RT_MEMORY;
	sRes.ui32IntermediateSizeInBytes = uSize;
	sRes.u.sTileBuffer.ui32ChunkIndex = uChunk;
	sRes.u.sTileBuffer.ui32RegisterOffset = uOffset;
	return sRes;
}

namespace {

struct HOOK_DATA {
	const std::function<void(ZOR_STATE *)> *pfnInspect;
	ConvertResult *psResult;
};

// Builds the predecessor arrays the way the early passes do, so that the
// invariant checker sees finished graphs.
void FinishGraphs(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			SetSuccessorPredecessors(psState, psCfg->apsAllBlocks[uBlock]);
		}
	}
	// Set only after every block of every function has its predecessors, since the checker runs
	// next and expects finished graphs.
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
}

void AfterConversion(ZOR_STATE *psState, void *pvData)
{
	HOOK_DATA *psData = static_cast<HOOK_DATA *>(pvData);
	// The dump comes before the inspection, so changes made by the callback show in the checker's
	// report but not in sDump.
	psData->psResult->sDump = DumpProgram(psState);
	// Calling an empty std::function throws, and the default argument is an empty one.
	if (*psData->pfnInspect) {
		(*psData->pfnInspect)(psState);
	}
	FinishGraphs(psState);
	psData->psResult->sIrReport = CheckIr(psState);
}

} // namespace

ConvertResult ConvertProgram(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams,
                             const INPUT_INST *psProgram, const TALVERN_STATIC_CONSTS *psStaticConsts,
                             const std::function<void(ZOR_STATE *)> &fnInspect)
{
	ConvertResult sResult{TV_OK, "", "", ""};
	HOOK_DATA sHook = {&fnInspect, &sResult};
	// The context's printed text accumulates over calls. With 40 characters already there,
	// substr(40) below returns only what this conversion printed.
	size_t uBefore = sContext.sAlloc.sPrinted.size();
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	EXPECT_NE(psState, nullptr);
	sResult.uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, &sParams, psStaticConsts);
		psState->pfnInputConversionHook = AfterConversion;
		psState->pvInputConversionHookData = &sHook;
		ConvertInputProgram(psState, psProgram);
		TearDownCompileState(psState);
	});
	// A run that failed may not have reached the teardown above, so its allocations are dropped
	// here before the state goes. The hook may already have filled sDump when a later step failed,
	// hence the clear.
	if (sResult.uCode != TV_OK) {
		ZorDropAllocationList(psState);
		sResult.sDump.clear();
	}
	ZorDestroyState(psState);
	sResult.sPrinted = sContext.sAlloc.sPrinted.substr(uBefore);
	return sResult;
}

ZEL_UINT32 CompileToHwAndRelease(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams,
                                 const INPUT_INST *psProgram)
{
	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	ZEL_UINT32 uCode = QXRTalvernCompileToHw(sContext.psContext, psProgram, nullptr, &sParams, &sHw);
	if (uCode == TV_OK) {
		QXRCleanupTalvernHw(sContext.psContext, &sHw);
	}
	return uCode;
}
