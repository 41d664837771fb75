// Finalisation of allocated intermediate code: the step list. The steps
// themselves live with what they rewrite (back end, execution predication,
// overlap checks).
#include "driver/finalise.h"

#include <cstring>

#include "backend/fence.h"
#include "backend/finalise.h"
#include "backend/loadstore.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/walk.h"
#include "driver/early_passes.h"
#include "execpred/emc_save_restore.h"
#include "opt/pending_passes.h"

namespace {

// One row of the step list. The name is what DriverStepRuns is asked about, so renaming a step
// changes that query; work that needs a callback or a condition gets a Step wrapper to fit this
// signature.
typedef struct FINALISE_STEP_TAG {
	const char *pszName;
	void (*pfnRun)(ZOR_STATE *psState);
} FINALISE_STEP;

} // namespace

// Rewrites nothing: it only asserts that the SSA flag was cleared before the later steps run.
static void StepCheckOutOfSSA(ZOR_STATE *psState)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) == 0);
}

static void ResetEMCCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	InsertResetEMC(psState, psInst);
}

static void RestoreEMCCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	InsertRestoreEMC(psState, psInst);
}

// Graphs are cleaned before either walk, and all IRESETEMC instructions are handled across the
// program before the first IRESTOREEMC.
static void StepExpandCounterSaves(ZOR_STATE *psState)
{
	CleanupAllCfgs(psState);
	ForAllInstsWithOpcode(psState, IRESETEMC, ResetEMCCallback, nullptr);
	ForAllInstsWithOpcode(psState, IRESTOREEMC, RestoreEMCCallback, nullptr);
}

// Summaries of what each called function accesses, callees first so that a
// call can read its callee's.
static void SummariseFunctionAccesses(ZOR_STATE *psState, OVERLAP_CHECK_INFO *asFuncInfos)
{
	ZEL_UINT32 uFuncs;
	FUNC **apsOrder = OrderFunctionsCallersFirst(psState, &uFuncs);
	// The order lists callers first, so it is walked backwards to reach callees first. With three
	// functions uPos takes 2, 1, 0; with none the test fails at once, before the unsigned index is
	// used.
	for (ZEL_UINT32 uPos = uFuncs; uPos-- > 0;) {
		const FUNC *psFunc = apsOrder[uPos];
		// Functions with a pchDesc are passed over, so their summary stays as the caller zeroed
		// it.
		if (psFunc->pchDesc != nullptr) {
			continue;
		}
		// Indexed by label, not by position in the order, which is why the caller sizes the array
		// by uMaxLabel.
		OVERLAP_CHECK_INFO *psSummary = &asFuncInfos[psFunc->uLabel];
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				OVERLAP_CHECK_INFO sInfo;
				std::memset(&sInfo, 0, sizeof(sInfo));
				GetInstOverlapCheckInfo(psState, psInst, asFuncInfos, &sInfo);
				// Flags are reduced to 0 or 1 and gathered over the whole function, while the
				// register masks are merged bit by bit: 0x1 and 0x4 give 0x5.
				psSummary->bMemoryOrFeedback |= sInfo.bMemoryOrFeedback != 0U ? 1U : 0U;
				psSummary->bPixelOutputs |= sInfo.bPixelOutputs != 0U ? 1U : 0U;
				psSummary->bOutputRegsRead |= sInfo.bOutputRegsRead != 0U ? 1U : 0U;
				psSummary->uOutputRegsReadMask |= sInfo.uOutputRegsReadMask;
			}
		}
	}
	ZorFreeArray(psState, &apsOrder, uFuncs);
}

// Pixel shaders only. The summaries are built once and serve both placements, so they must be
// complete before the first and freed after the second.
static void StepOverlapChecks(ZOR_STATE *psState)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		return;
	}
	CleanupAllCfgs(psState);
	const ZEL_UINT32 uLabels = psState->uMaxLabel;
	OVERLAP_CHECK_INFO *asFuncInfos = ZorAllocArray<OVERLAP_CHECK_INFO>(psState, uLabels);
	if (asFuncInfos != nullptr) {
		std::memset(asFuncInfos, 0, uLabels * sizeof(OVERLAP_CHECK_INFO));
	}
	SummariseFunctionAccesses(psState, asFuncInfos);
	// Memory and feedback first, then pixel outputs with the output registers read.
	static const ZEL_UINT32 s_auMemory[] = {1, 0, 0};
	static const ZEL_UINT32 s_auOutputs[] = {0, 1, 1};
	PlaceOverlapChecks(psState, s_auMemory, asFuncInfos);
	PlaceOverlapChecks(psState, s_auOutputs, asFuncInfos);
	ZorFreeArray(psState, &asFuncInfos, uLabels);
}

static void StepPerOpcodeRewrites(ZOR_STATE *psState)
{
	ForAllInstsWithOpcode(psState, IBROADCAST_SAFE, ExpandBroadcastSafe, nullptr);
	ForAllInstsWithOpcode(psState, IPCSAVE, RecordPCSave, nullptr);
	ForAllInstsWithOpcode(psState, IPCRESTORE, RecordPCRestore, nullptr);
	ForAllInstsWithOpcode(psState, IOP257, ExpandPredicateFromValue, nullptr);
}

static void RemoveMarkedCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvEmptied)
{
	RemoveMarkedInsts(psState, psBlock, static_cast<ZEL_BOOL *>(pvEmptied));
}

static void StepRemoveMarkedInsts(ZOR_STATE *psState)
{
	// One flag is shared by the walk over all functions, so the graphs are cleaned at most once,
	// after the walk, and not while blocks are still being visited.
	ZEL_BOOL bEmptied = ZEL_FALSE;
	DoOnAllFuncs(psState, nullptr, RemoveMarkedCallback, ZEL_TRUE, &bEmptied);
	if (bEmptied) {
		CleanupAllCfgs(psState);
	}
}

static void StepExecPredConds(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, ConvertExecPredCond, ZEL_TRUE, nullptr);
}

// The one walk here that is given a block order: branches are added with blocks visited in layout
// order, so the step has to follow Finalise.LayoutOrder.
static void StepBlockEndBranches(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, LayoutBlockOrder, AddBlockEndBranches, ZEL_TRUE, nullptr);
}

static void SplitFlatAccessCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	SplitFlatAccess(psState, psInst);
}

static void StepFlatAccesses(ZOR_STATE *psState)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		return;
	}
	// The count passed below is derived from this array, so an opcode added here is picked up
	// without another edit.
	static const IOPCODE s_aeFlat[] = {ILDFLAT, ISTFLAT};
	ForAllInstsWithOpcodes(psState, sizeof(s_aeFlat) / sizeof(s_aeFlat[0]), s_aeFlat, SplitFlatAccessCallback,
	                       nullptr);
}

// Sets one bit and leaves the other flags alone. The steps that call CleanupAllCfgs and the one
// that adds block-end branches all come earlier in the list.
static void StepFreezeGraphs(ZOR_STATE *psState) { psState->uFlags2 |= ZOR_FLAGS2_CFG_FROZEN; }

static void StepClearCoveredSampleIndices(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, ClearCoveredSampleIndices, ZEL_TRUE, nullptr);
}

// Array order is execution order. Marked instructions go after the per-opcode rewrites, and fences
// are inserted once branches and flat accesses have their final form.
static const FINALISE_STEP g_asFinaliseSteps[] = {
    {"Finalise.CheckOutOfSSA", StepCheckOutOfSSA},
    {"Finalise.IfExitPredicates", RemoveIfExitPredicates},
    {"Finalise.CounterSaves", StepExpandCounterSaves},
    {"Finalise.OverlapChecks", StepOverlapChecks},
    {"Finalise.PerOpcodeRewrites", StepPerOpcodeRewrites},
    {"Finalise.RemoveMarkedInsts", StepRemoveMarkedInsts},
    {"Finalise.ExecPredConds", StepExecPredConds},
    {"Finalise.EmptyMainProgram", MarkEmptyMainProgram},
    {"Finalise.ProgramEnds", AppendProgramEnds},
    {"Finalise.LayoutOrder", FixLayoutOrder},
    {"Finalise.DoubleBarriers", DoubleMemoryBarriers},
    {"Finalise.BlockEndBranches", StepBlockEndBranches},
    {"Finalise.FlatAccesses", StepFlatAccesses},
    {"Finalise.FreezeGraphs", StepFreezeGraphs},
    {"Finalise.Fences", InsertFencesAllFuncs},
    {"Finalise.CoveredSampleIndices", StepClearCoveredSampleIndices},
    {"Finalise.RegisterArrays", ReplaceRegisterArrayOperands},
};

void FinaliseIntermediateCode(ZOR_STATE *psState)
{
	for (const FINALISE_STEP &sStep : g_asFinaliseSteps) {
		// Each step is asked for by name just before it would run; a refused step is skipped and
		// the loop goes on, so later steps cannot count on it having run.
		if (DriverStepRuns(psState, sStep.pszName)) {
			sStep.pfnRun(psState);
		}
	}
}
