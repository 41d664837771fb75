// The early-pass driver.
#include "driver/early_passes.h"

#include <algorithm>
#include <cstring>

#include "backend/expand_ops.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_params.h"
#include "cfg/cdg.h"
#include "cfg/cleanup.h"
#include "cfg/dce.h"
#include "cfg/dominators.h"
#include "cfg/inline.h"
#include "cfg/reducible.h"
#include "cfg/ssa.h"
#include "cfg/walk.h"
#include "data/bit_utils.h"
#include "driver/pass_pipeline.h"
#include "dwarf/pending_passes.h"
#include "execpred/discard.h"
#include "frontend/convert_program.h"
#include "frontend/pending_passes.h"
#include "frontend/texture_filter.h"
#include "frontend/texture_sample.h"
#include "ir/cfg_phi.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "opt/bitdce.h"
#include "opt/pending_passes.h"
#include "opt/precise.h"

// Inlining strategy that leaves inlining to the pass pipeline.
#define INLINING_STRATEGY_PIPELINE_ONLY 3U
#define PCK_FORMAT_F16F16 9U

// With no hook installed every step runs. A hook returning false drops that one step and the rest
// still go ahead, so a step that relies on the result of an earlier one has to cope with its
// absence, as StepSSA does for liveness.
ZEL_BOOL DriverStepRuns(ZOR_STATE *psState, const char *pszStep)
{
	PFN_DRIVER_STEP_HOOK pfnHook = psState->pfnDriverStepHook;
	return pfnHook == nullptr || pfnHook(psState, pszStep, psState->pvDriverStepHookData);
}

namespace {

// State handed from step to step during one compile. CompileIntermediateProgram zeroes it on its
// own stack, so both flags start false.
typedef struct EARLY_CONTEXT_TAG {
	const INPUT_INST *psInputProgram;
	// The pack and unpack folding changed something.
	ZEL_BOOL bFoldChanged;
	// The liveness dead code elimination leaves for SSA construction.
	ZEL_BOOL bLiveness;
	// Valid while bLiveness is set. StepDeadCode fills it and StepSSA uses and frees it, so
	// whoever frees it must clear the flag as well, or it would be freed a second time at the end
	// of the compile.
	PROGRAM_LIVENESS sLiveness;
} EARLY_CONTEXT;

// One row of the step table. The gate is asked immediately before its step, not up front, so it
// can depend on what earlier steps left in the state or in EARLY_CONTEXT.
typedef struct EARLY_STEP_TAG {
	// The name DriverStepRuns passes to the hook; changing it changes what a hook has to match.
	const char *pszName;
	// NULL: always runs.
	ZEL_BOOL (*pfnGate)(ZOR_STATE *psState, const EARLY_CONTEXT *psCtx);
	void (*pfnRun)(ZOR_STATE *psState, EARLY_CONTEXT *psCtx);
} EARLY_STEP;

} // namespace

/* Function order */

typedef struct FUNC_RANK_TAG {
	FUNC *psFunc;
	ZEL_UINT32 uDepth;
	// Place in the list before sorting. std::sort is not stable, so without this tie-break
	// functions of equal depth could change places.
	ZEL_UINT32 uPosition;
} FUNC_RANK;

// Reorders the list through a ranked array, then frees functions nobody needs. With A at depth 0
// and B and C at depth 2, the list A, B, C becomes B, C, A. The reordering is skipped when
// uMaxLabel is 0, but the freeing walk runs either way.
void OrderFunctions(ZOR_STATE *psState)
{
	if (psState->uMaxLabel != 0) {
		ZEL_UINT32 uCount = 0;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			uCount++;
		}
		FUNC_RANK *asRank = ZorAllocArray<FUNC_RANK>(psState, uCount);
		ZEL_UINT32 uPos = 0;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
			asRank[uPos] = FUNC_RANK{psFunc, psFunc->uNestingLevel, uPos};
			uPos++;
		}
		// Deepest first, the first met first among equals; the secondary program last.
		std::sort(asRank, asRank + uCount, [psState](const FUNC_RANK &sA, const FUNC_RANK &sB) {
			ZEL_BOOL bALast = sA.psFunc == psState->psConstCalcProg;
			ZEL_BOOL bBLast = sB.psFunc == psState->psConstCalcProg;
			// Tested before the depth, so the secondary program ends up last however deeply it is
			// nested. Comparing it with itself falls through to the position and gives false, as
			// std::sort requires.
			if (bALast != bBLast) {
				return !bALast;
			}
			if (sA.uDepth != sB.uDepth) {
				return sA.uDepth > sB.uDepth;
			}
			return sA.uPosition < sB.uPosition;
		});
		// The list is emptied completely before anything is appended, so the second loop alone
		// decides the new order.
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			RemoveFromListFixItrs(&psState->sFuncList, &asRank[i].psFunc->sFuncListEntry);
		}
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			AppendToListFixItrs(&psState->sFuncList, &asRank[i].psFunc->sFuncListEntry);
		}
		ZorFree(psState, &asRank, ZorArraySize(psState, uCount, sizeof(FUNC_RANK)));
	}

	// Freeing a function frees its calls, and a callee left uncalled without
	// a description goes with them, so one walk reaches the same end as
	// starting again after every free.
	LIST_ITERATOR sItr;
	// FreeFunction can take the current entry, and callees with it, off the list, so following
	// psNext directly could step through freed memory. The iterator copes with that, and a
	// position with no current entry is passed over.
	for (ListItr_Init(&psState->sFuncList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(sItr.psCurrent);
		// Either a call site or a description is enough to keep a function.
		if (psFunc->psCallSiteHead == nullptr && psFunc->pchDesc == nullptr) {
			FreeFunction(psState, psFunc);
		}
	}
	ListItr_Finish(&sItr);
}

/* Predecessors and old values */

static void SetSuccessorPredecessorsCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	SetSuccessorPredecessors(psState, psBlock);
}

// When the predicate is false the register keeps its earlier value, so that value has to count as
// an input of the instruction. A write of r5 under a predicate therefore gets r5 itself as its old
// value. This has to happen before SSA construction, while the old and new values still share one
// register number; afterwards each definition has its own.
void AddPredicatedOldDestCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
			continue;
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ARG *psDest = &psInst->asDest[uDest];
			// An old value that is already recorded is kept, and a destination that holds no real
			// register has none to preserve.
			if (psInst->apsOldDest[uDest] != nullptr || psDest->uType == ZOR_REGTYPE_UNUSEDDEST ||
			    psDest->uType == ZOR_REGTYPE_DUMMY) {
				continue;
			}
			// A copy, so the call does not receive a pointer into the destination array of the
			// instruction it works on.
			ARG sOld = *psDest;
			SetPartialDest(psState, psInst, uDest, &sOld);
		}
	}
}

// A loop that starts at the very top of a function has the entry block as its header, and then
// only the back edge shows up as a predecessor. With the new block in front, entering the function
// is an edge like any other, which PHIs and the loop entry count can refer to.
void InsertEntryBlocks(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		CODEBLOCK *psOldEntry = psCfg->psEntry;
		// A function without blocks, or whose entry is not a branch target, stays as it is.
		if (psOldEntry == nullptr || psOldEntry->uNumPreds == 0) {
			continue;
		}
		CODEBLOCK *psNewEntry = AllocateBlock(psState, psCfg);
		SetBlockUnconditional(psState, psNewEntry, psOldEntry);
		psCfg->psEntry = psNewEntry;
		SetCfgChanged(psCfg);
	}
}

/* Texture filter emulation */

static const IOPCODE g_aeSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD};

// A growing array of instruction pointers, filled by SelectFilteredSample and owned by
// EmulateTextureFilters, which frees it.
typedef struct FILTER_SELECTION_TAG {
	INST **apsSamples;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} FILTER_SELECTION;

// Records the sample and changes nothing in the program, because the instructions are still being
// walked by opcode at this point.
static void SelectFilteredSample(ZOR_STATE *psState, INST *psSmpInst, void *pvSelection)
{
	ZOR_ASSERT(g_psInstDesc[psSmpInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
	if (!SampleNeedsFilterEmulation(psState, psSmpInst)) {
		return;
	}
	FILTER_SELECTION *psSel = static_cast<FILTER_SELECTION *>(pvSelection);
	if (psSel->uCount == psSel->uAllocated) {
		// The capacity goes 8, 16, 32 and so on; the ninth selected sample allocates 16 slots and
		// copies the first 8 pointers over.
		ZEL_UINT32 uNew = psSel->uAllocated == 0 ? 8U : psSel->uAllocated * 2U;
		INST **apsNew = ZorAllocArray<INST *>(psState, uNew);
		// On the first growth the old array is NULL, which memcpy must not be given even for zero
		// bytes.
		if (psSel->uCount != 0) {
			std::memcpy(apsNew, psSel->apsSamples, psSel->uCount * sizeof(INST *));
		}
		ZorFree(psState, &psSel->apsSamples, ZorArraySize(psState, psSel->uAllocated, sizeof(INST *)));
		psSel->apsSamples = apsNew;
		psSel->uAllocated = uNew;
	}
	psSel->apsSamples[psSel->uCount++] = psSmpInst;
}

// Works in two phases: all four sample opcodes are searched first, and the rewriting starts after
// that. Samples the emulation itself might create are therefore not in the list and are not
// emulated again.
void EmulateTextureFilters(ZOR_STATE *psState)
{
	FILTER_SELECTION sSel = {nullptr, 0, 0};
	for (IOPCODE eOpcode : g_aeSampleOpcodes) {
		ForAllInstsWithOpcode(psState, eOpcode, SelectFilteredSample, &sSel);
	}
	for (ZEL_UINT32 i = 0; i < sSel.uCount; i++) {
		INST *psSmpInst = sSel.apsSamples[i];
		// The list holds plain pointers, so emulating one sample must leave the later listed ones
		// in place. This catches one that has been turned into something else.
		ZOR_ASSERT(g_psInstDesc[psSmpInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
		EmulateSampleFilter(psState, psSmpInst);
	}
	ZorFree(psState, &sSel.apsSamples, ZorArraySize(psState, sSel.uAllocated, sizeof(INST *)));
}

/* Loop entries */

typedef struct LOOP_TO_FIX_TAG {
	CODEBLOCK *psHeader;
	// Predecessor count when the loop was collected. Fixing other loops in between must not take
	// predecessors away from this header, which FixLoopEntry asserts.
	ZEL_UINT32 uPredCount;
	ZEL_UINT32 uNumEntryEdgePreds;
	// Positions of the entry edges among the header's predecessors, ascending.
	ZEL_UINT32 *puEntryEdgePreds;
} LOOP_TO_FIX;

// The result must have the same register type as the header PHI it feeds. Header PHIs are expected
// to define temporaries or predicates; other types stop at the assert.
static ZEL_UINT32 NewRegisterLike(ZOR_STATE *psState, const ARG *psOrgPhiDest)
{
	if (psOrgPhiDest->uType == ZOR_REGTYPE_TEMP) {
		return GetNextRegister(psState, ZOR_REGTYPE_TEMP, nullptr);
	}
	ZOR_ASSERT(psOrgPhiDest->uType == ZOR_REGTYPE_PREDICATE);
	return GetNextPredicateRegister(psState);
}

// Takes a header with predecessors E0, B, E1, where B is the back edge, and a PHI (a, b, c). The
// new block gets r20 = PHI(a, c), and the header PHI grows to (a, b, c, r20). Removing position 0
// and then position 2 - 1 = 1 leaves (b, r20) with predecessors B and the new block. The entry
// edges reach the new block in the same order as the arguments of its PHI.
static void FixLoopEntry(ZOR_STATE *psState, LOOP_TO_FIX *psLoopToFix)
{
	CODEBLOCK *psHeader = psLoopToFix->psHeader;
	CFG *psCfg = psHeader->psOwner;
	ZEL_UINT32 uPredCount = psLoopToFix->uPredCount;
	ZEL_UINT32 uNumEntries = psLoopToFix->uNumEntryEdgePreds;
	ZOR_ASSERT(uPredCount > 1);
	ZEL_UINT32 uOrgNumPreds = psHeader->uNumPreds;
	ZOR_ASSERT(uOrgNumPreds >= uPredCount);

	CODEBLOCK *psPreHeader = AllocateBlock(psState, psCfg);

	// A PHI in the new block per header PHI, over the entry edges, feeding
	// the header PHI through the new edge.
	SetBlockUnconditional(psState, psPreHeader, psHeader);
	for (ZOR_LIST_ENTRY *psEntry = psHeader->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		INST *psOrgPhi = PhiFromListEntry(psEntry);
		const ARG *psOrgPhiDest = &psOrgPhi->asDest[0];
		// The step table runs this after SSA construction, where a register has one definition, so
		// the merged value needs a new register.
		ZEL_UINT32 uNewReg = NewRegisterLike(psState, psOrgPhiDest);
		ZEL_UINT32 uNewType = psOrgPhiDest->uType;
		INST *psNewPhi = AllocateInst(psState, psOrgPhi);
		SetOpcodeAndDestCount(psState, psNewPhi, IPHI, 1);
		SetArgumentCount(psState, psNewPhi, uNumEntries);
		SetDest(psState, psNewPhi, 0, uNewType, uNewReg);
		for (ZEL_UINT32 uEdge = 0; uEdge < uNumEntries; uEdge++) {
			CopySrc(psState, psNewPhi, uEdge, psOrgPhi, psLoopToFix->puEntryEdgePreds[uEdge]);
		}
		PrependInst(psState, psPreHeader, psNewPhi);
		// The edge from the new block was added before this loop and is the header's last
		// predecessor, so the argument has to go last too.
		ZEL_UINT32 uOrgCount = GetArgumentCount(psOrgPhi);
		SetArgumentCount(psState, psOrgPhi, uOrgCount + 1);
		SetSrc(psState, psOrgPhi, uOrgCount, uNewType, uNewReg);
	}

	// Entry edges move to the new block; each removal shifts the later positions down.
	for (ZEL_UINT32 uEdge = 0; uEdge < uNumEntries; uEdge++) {
		ZEL_UINT32 uPredIdx = psLoopToFix->puEntryEdgePreds[uEdge] - uEdge;
		ZOR_ASSERT(uPredIdx < psHeader->uNumPreds);
		for (ZOR_LIST_ENTRY *psEntry = psHeader->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			INST *psOrgPhi = PhiFromListEntry(psEntry);
			ZOR_ASSERT(uPredIdx < GetArgumentCount(psOrgPhi));
			// Arguments and predecessors match by index. The same index must go from every PHI of
			// the header and from the predecessor list before the next edge is handled.
			RemovePhiArgument(psState, psOrgPhi, uPredIdx, nullptr);
		}
		// Copied by value, since redirecting the edge changes the predecessor array. In a
		// predecessor entry psDest is the block the edge leaves and uDestIdx the successor slot
		// there, so resetting that slot moves the edge.
		CODEBLOCK_EDGE sEdge = psHeader->asPreds[uPredIdx];
		SetBlockSuccessor(psState, sEdge.psDest, sEdge.uDestIdx, psPreHeader);
	}
	psLoopToFix->uNumEntryEdgePreds = 0;
}

// Collects every loop with several entry edges before changing any, because the dominators and
// loop headers are computed once and describe the graph as it was before blocks were added.
void FixLoopEntries(ZOR_STATE *psState, FUNC *psFunc)
{
	CFG *psCfg = &psFunc->sCfg;
	CalcDominators(psState, psCfg);
	CalcLoopHeaders(psState, psCfg);

	ZEL_UINT32 uNumLoops = 0;
	// Kept in a local because FixLoopEntry adds blocks to the graph, while asLoops must be freed
	// with the size it was allocated with.
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	LOOP_TO_FIX *asLoops = nullptr;
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psHeader = psCfg->apsAllBlocks[uBlock];
		if (!IsLoopHeader(psState, psHeader)) {
			continue;
		}
		// With a NULL array the call just counts the entry edges; the second call below fills in
		// their positions.
		ZEL_UINT32 uNumEntries = GetLoopEntryPredecessors(psState, psHeader, nullptr);
		if (uNumEntries <= 1) {
			continue;
		}
		if (asLoops == nullptr) {
			// Allocated on first need, and sized for the extreme case in which every block is a
			// header to be fixed.
			asLoops = ZorAllocArray<LOOP_TO_FIX>(psState, uNumBlocks);
		}
		LOOP_TO_FIX *psLoop = &asLoops[uNumLoops++];
		psLoop->psHeader = psHeader;
		psLoop->uPredCount = psHeader->uNumPreds;
		psLoop->uNumEntryEdgePreds = uNumEntries;
		psLoop->puEntryEdgePreds = ZorAllocArray<ZEL_UINT32>(psState, uNumEntries);
		GetLoopEntryPredecessors(psState, psHeader, psLoop->puEntryEdgePreds);
		// FixLoopEntry corrects each position by the number of edges already removed, which is
		// right only when the positions ascend.
		std::sort(psLoop->puEntryEdgePreds, psLoop->puEntryEdgePreds + uNumEntries);
	}
	for (ZEL_UINT32 uLoop = 0; uLoop < uNumLoops; uLoop++) {
		LOOP_TO_FIX *psLoop = &asLoops[uLoop];
		// Read before the call, because FixLoopEntry resets the count to 0 and the free below
		// needs the allocated size.
		ZEL_UINT32 uNumEntries = psLoop->uNumEntryEdgePreds;
		FixLoopEntry(psState, psLoop);
		ZorFree(psState, &psLoop->puEntryEdgePreds, ZorArraySize(psState, uNumEntries, sizeof(ZEL_UINT32)));
	}
	ZorFree(psState, &asLoops, ZorArraySize(psState, uNumBlocks, sizeof(LOOP_TO_FIX)));
}

/* Feedback PHI clean-up */

typedef struct FEEDBACK_PHI_CTX_TAG {
	SAMPLE_INPUT_REGS sRegs;
} FEEDBACK_PHI_CTX;

// The range check comes before the bit is read, so a register numbered past the end of the
// collected set counts as not feeding a sample.
static ZEL_BOOL FeedsSample(const SAMPLE_INPUT_REGS *psRegs, const ARG *psDest)
{
	if (psDest->uType == ZOR_REGTYPE_TEMP) {
		return psDest->uNumber < psRegs->uNumTemps && GetBit(psRegs->auTemps, psDest->uNumber);
	}
	if (psDest->uType == ZOR_REGTYPE_PREDICATE) {
		return psDest->uNumber < psRegs->uNumPreds && GetBit(psRegs->auPreds, psDest->uNumber);
	}
	return ZEL_FALSE;
}

// Acts on a feedback whose argument is a constant zero. If its block enters a successor as
// predecessor 1, a PHI (r3, r4) there becomes (r3, uninitialised), which releases r4 on that path.
// PHIs whose result feeds a sample keep their argument.
static void ClearFeedbackPhiArgs(ZOR_STATE *psState, INST *psFeedback, void *pvCtx)
{
	const FEEDBACK_PHI_CTX *psCtx = static_cast<const FEEDBACK_PHI_CTX *>(pvCtx);
	if (!IsZeroImmediateSrc(psState, &psFeedback->asArg[0])) {
		return;
	}
	CODEBLOCK *psBlock = psFeedback->psBlock;
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		// The index of this edge among the successor's predecessors, which is also the index of
		// the matching PHI argument.
		ZEL_UINT32 uSuccEdge = psBlock->asSuccs[uSucc].uDestIdx;
		for (ZOR_LIST_ENTRY *psEntry = psSucc->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			INST *psPHIInst = PhiFromListEntry(psEntry);
			if (FeedsSample(&psCtx->sRegs, &psPHIInst->asDest[0])) {
				continue;
			}
			ZOR_ASSERT(uSuccEdge < GetArgumentCount(psPHIInst));
			SetSrc(psState, psPHIInst, uSuccEdge, ZOR_REGTYPE_UNINITIALIZED, 0);
		}
	}
}

// The register sets are gathered once for the whole program. They are looked up by PHI
// destination, and clearing replaces PHI sources alone, so the lookups stay consistent during the
// walk. Everything the collection allocated belongs to this function and is freed below.
void CleanupFeedbackPhis(ZOR_STATE *psState)
{
	FEEDBACK_PHI_CTX sCtx;
	CollectSampleInputRegisters(psState, &sCtx.sRegs);
	ForAllInstsWithOpcode(psState, IISPCFB, ClearFeedbackPhiArgs, &sCtx);

	SAMPLE_INPUT_REGS *psRegs = &sCtx.sRegs;
	ZorFree(psState, &psRegs->auTemps, ZorBitArraySize(psRegs->uNumTemps));
	ZorFree(psState, &psRegs->auPreds, ZorBitArraySize(psRegs->uNumPreds));
	if (psRegs->apsCtrlDeps != nullptr) {
		for (ZEL_UINT32 uLabel = 0; uLabel < psRegs->uNumCtrlDeps; uLabel++) {
			if (psRegs->apsCtrlDeps[uLabel] == nullptr) {
				continue;
			}
			// The tables are indexed by function label, but freeing one needs the graph it was
			// built for. The function is therefore looked up by label and must still be in the
			// list.
			FUNC *psFunc = nullptr;
			for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
				if (FUNC_FROM_LIST_ENTRY(psEntry)->uLabel == uLabel) {
					psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
				}
			}
			ZOR_ASSERT(psFunc != nullptr);
			FreeControlDependences(psState, psRegs->apsCtrlDeps[uLabel], &psFunc->sCfg);
		}
		ZorFree(psState, &psRegs->apsCtrlDeps,
		        ZorArraySize(psState, psRegs->uNumCtrlDeps, sizeof(struct CTRL_DEP_TABLE_TAG *)));
	}
}

/* The steps */

static void StepConvertInput(ZOR_STATE *psState, EARLY_CONTEXT *psCtx)
{
	ConvertInputProgram(psState, psCtx->psInputProgram);
}

static ZEL_BOOL GateDebugTables(ZOR_STATE *psState, const EARLY_CONTEXT *)
{
	return psState->psDwarfState != nullptr;
}

static void StepDebugTree(ZOR_STATE *psState, EARLY_CONTEXT *) { DwarfBuildDebugTree(psState); }

static void StepResetSourcePosition(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	// Clears the position the conversion ended on, so that later steps do not pick it up for their
	// own instructions.
	psState->sCurSrcPosition = ZOR_SRC_POSITION{ZOR_SRCLINE_UNDEFINED, 0, nullptr, 0};
	ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) == 0);
}

static void StepOrderFunctions(ZOR_STATE *psState, EARLY_CONTEXT *) { OrderFunctions(psState); }

// The order matters: predecessors are derived from the successors the conversion left, the
// clean-up then works on graphs linked both ways, and old values are added to the blocks that
// remain.
static void StepSetUpGraphs(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	DoOnAllFuncs(psState, nullptr, SetSuccessorPredecessorsCallback, ZEL_TRUE, nullptr);
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CleanupAllCfgs(psState);
	DoOnAllFuncs(psState, nullptr, AddPredicatedOldDestCallback, ZEL_TRUE, nullptr);
}

static void StepEntryBlocks(ZOR_STATE *psState, EARLY_CONTEXT *) { InsertEntryBlocks(psState); }

// When the program is split at the feedback, its parts are separate functions while graphs are
// made reducible. They are then joined again at the exit of the remaining part, first the feedback
// and then what follows it, which restores program order.
static void StepReducible(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	FUNC *psRemaining = nullptr;
	FUNC *psFeedback = nullptr;
	FUNC *psPostFeedback = nullptr;
	ZEL_BOOL bSplit = ZEL_FALSE;
	if ((psState->uFlags & ZOR_FLAGS_FEEDBACK_SPLIT) != 0 && psState->psPreFeedbackBlock != nullptr) {
		bSplit = InsertFeedbackSplit(psState, &psRemaining, &psFeedback, &psPostFeedback);
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		MakeCfgReducible(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg);
	}
	if (bSplit) {
		ZOR_ASSERT(psRemaining != nullptr && psFeedback != nullptr && psPostFeedback != nullptr);
		CODEBLOCK *psFeedbackExit = psFeedback->sCfg.psExit;
		psState->psPreFeedbackBlock = psFeedbackExit;
		// Keeps the block recorded in psPreFeedbackBlock apart from its successor, so the clean-up
		// below cannot fold the two together and lose the boundary.
		psFeedbackExit->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psFeedback);
		// The exit is read again here, as the first merge may have given the remaining part a
		// different one.
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psPostFeedback);
		CleanupAllCfgs(psState);
	}
}

static void StepDebugLocations(ZOR_STATE *psState, EARLY_CONTEXT *) { DwarfSetDebugLocations(psState); }

static void StepCheckAbortPath(ZOR_STATE *psState, EARLY_CONTEXT *) { ZOR_ASSERT(psState->bExceptionReturnValid); }

static void StepFilterEmulation(ZOR_STATE *psState, EARLY_CONTEXT *) { EmulateTextureFilters(psState); }

// Hands its liveness on to StepSSA, which then need not compute it again. The input register maps
// are released here, so later steps must not use them.
static void StepDeadCode(ZOR_STATE *psState, EARLY_CONTEXT *psCtx)
{
	EliminateDeadCode(psState, &psCtx->sLiveness);
	psCtx->bLiveness = ZEL_TRUE;
	FreeInputRegisterMaps(psState);
}

static void StepSSA(ZOR_STATE *psState, EARLY_CONTEXT *psCtx)
{
	// Reached when the hook skipped dead code elimination; the liveness is then built from
	// scratch.
	if (!psCtx->bLiveness) {
		CreateProgramLiveness(psState, &psCtx->sLiveness, ZEL_TRUE, ZEL_FALSE);
		psCtx->bLiveness = ZEL_TRUE;
	}
	ConvertToSSAForm(psState, &psCtx->sLiveness);
	FreeProgramLiveness(psState, &psCtx->sLiveness);
	psCtx->bLiveness = ZEL_FALSE;
}

static void StepLoopEntries(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FixLoopEntries(psState, FUNC_FROM_LIST_ENTRY(psEntry));
	}
}

static ZEL_BOOL GatePrecise(ZOR_STATE *psState, const EARLY_CONTEXT *)
{
	return (psState->uFlags2 & ZOR_FLAGS2_PRECISE1_USED) != 0;
}

// One live set serves all the runs. The comparison with the last fragment matters when the program
// has a single main function: both pointers are then equal and it must not be processed twice.
static void StepPrecise(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	REGISTER_LIVESET *psLiveSet = LiveSet_Create(psState);
	if (psState->psMainLastFragment != nullptr) {
		PropagatePrecise(psState, psState->psMainLastFragment, psLiveSet);
	}
	if (psState->psMainFirstFragment != nullptr && psState->psMainFirstFragment != psState->psMainLastFragment) {
		PropagatePrecise(psState, psState->psMainFirstFragment, psLiveSet);
	}
	if (psState->psConstCalcProg != nullptr) {
		PropagatePrecise(psState, psState->psConstCalcProg, psLiveSet);
	}
	LiveSet_Destroy(psState, psLiveSet);
}

static void StepMoves(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	EliminateMoves(psState);
	SubstituteConstantFunctionInputs(psState);
}

static ZEL_BOOL GateInlining(ZOR_STATE *psState, const EARLY_CONTEXT *)
{
	return psState->psSAOffsets->eInliningStrategy != INLINING_STRATEGY_PIPELINE_ONLY;
}

static void StepInlining(ZOR_STATE *psState, EARLY_CONTEXT *) { InlineFunctions(psState, 0); }

static ZEL_BOOL GateFeedbackPhis(ZOR_STATE *psState, const EARLY_CONTEXT *)
{
	return AnyInstWithOpcode(psState, IISPCFB) && (psState->uCompilerFlags & TV_DISCARD_IS_PROGRAM_EXIT) == 0;
}

static void StepFeedbackPhis(ZOR_STATE *psState, EARLY_CONTEXT *) { CleanupFeedbackPhis(psState); }

static void StepSimplify(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	SimplifyArithmetic(psState);
	FoldFormatConversions(psState);
}

// Looks for packs that use the unpacked value and lets them read the packed source directly, which
// saves converting to F32 and back. It needs SSA form: the source then has one definition and
// still holds the same value wherever the result is used. Precise instructions are left alone.
static void FoldUnpackCallback(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	EARLY_CONTEXT *psCtx = static_cast<EARLY_CONTEXT *>(pvCtx);
	const ARG *psSrc = &psInst->asArg[0];
	ZEL_BOOL bSSASrc = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 &&
	                   (psSrc->uType == ZOR_REGTYPE_TEMP || psSrc->uType == ZOR_REGTYPE_PREDICATE);
	if (!bSSASrc || IsInstPrecise(psInst) || psInst->u.psUnpck->eSrcFormat != PCK_FORMAT_F16F16) {
		return;
	}
	if (psInst->asDest[0].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	// Parameters for the callback: the half selector doubled, so 0 stays 0 and 1 becomes 2, and
	// the opcode of the pack to fold into.
	ZEL_UINT32 auParams[2] = {psInst->u.psUnpck->uParam0 * 2U, IPCKF16F32};
	// Local copies, since the substitution may change or remove the instruction these operands
	// come from.
	ARG sReplacement = *psSrc;
	ARG sDest = psInst->asDest[0];
	if (SubstituteMoveSource(psState, psInst->psBlock, psInst, &sReplacement, &sDest, FoldUnpackIntoPackCallback,
	                         nullptr, auParams)) {
		psCtx->bFoldChanged = ZEL_TRUE;
	}
}

static void FoldPackCallback(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	if (FoldPackConversion(psState, psInst)) {
		static_cast<EARLY_CONTEXT *>(pvCtx)->bFoldChanged = ZEL_TRUE;
	}
}

// Clears the flag first, so it reflects this step alone. Both walks can set it, and
// GateFoldChanged then decides whether another round of move elimination is worthwhile.
static void StepFoldPacking(ZOR_STATE *psState, EARLY_CONTEXT *psCtx)
{
	psCtx->bFoldChanged = ZEL_FALSE;
	ForAllInstsWithOpcode(psState, IUNPCK, FoldUnpackCallback, psCtx);
	ForAllInstsWithOpcode(psState, IPCK, FoldPackCallback, psCtx);
}

static ZEL_BOOL GateFoldChanged(ZOR_STATE *, const EARLY_CONTEXT *psCtx) { return psCtx->bFoldChanged; }

static void StepMovesAfterFolding(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	EliminateMoves(psState);
	ForAllInstsWithOpcode(psState, IELEMMOV, FoldELEMMOV, nullptr);
}

static void StepDeadBits(ZOR_STATE *psState, EARLY_CONTEXT *) { EliminateDeadBits(psState); }

static void ExpandNormalise3Callback(ZOR_STATE *psState, INST *psInst, void *) { ExpandNormalise3(psState, psInst); }
static void ExpandFPOWCallback(ZOR_STATE *psState, INST *psInst, void *) { ExpandFPOW(psState, psInst); }

// Last in the table, so the simplifying steps before it still see these operations as single
// instructions.
static void StepEarlyExpansions(ZOR_STATE *psState, EARLY_CONTEXT *)
{
	ForAllInstsWithOpcode(psState, IFOP255, ExpandNormalise3Callback, nullptr);
	ForAllInstsWithOpcode(psState, IFPOW, ExpandFPOWCallback, nullptr);
}

// Rows run from top to bottom and depend on that order. The graphs are linked and made reducible
// before SSA construction, loop entries are fixed after it because that edits PHIs, and the move
// step after folding reads a flag set one row earlier.
static const EARLY_STEP g_asEarlySteps[] = {
    {"ConvertInputProgram", nullptr, StepConvertInput},
    {"BuildDebugTree", GateDebugTables, StepDebugTree},
    {"ResetSourcePosition", nullptr, StepResetSourcePosition},
    {"OrderFunctions", nullptr, StepOrderFunctions},
    {"SetUpGraphs", nullptr, StepSetUpGraphs},
    {"InsertEntryBlocks", nullptr, StepEntryBlocks},
    {"MakeCfgsReducible", nullptr, StepReducible},
    {"SetDebugLocations", GateDebugTables, StepDebugLocations},
    {"CheckAbortPath", nullptr, StepCheckAbortPath},
    {"EmulateTextureFilters", nullptr, StepFilterEmulation},
    {"EliminateDeadCode", nullptr, StepDeadCode},
    {"ConvertToSSAForm", nullptr, StepSSA},
    {"FixLoopEntries", nullptr, StepLoopEntries},
    {"PropagatePrecise", GatePrecise, StepPrecise},
    {"EliminateMoves", nullptr, StepMoves},
    {"InlineFunctions0", GateInlining, StepInlining},
    {"CleanupFeedbackPhis", GateFeedbackPhis, StepFeedbackPhis},
    {"SimplifyArithmetic", nullptr, StepSimplify},
    {"FoldPacking", nullptr, StepFoldPacking},
    {"EliminateMovesAfterFolding", GateFoldChanged, StepMovesAfterFolding},
    {"EliminateDeadBits", nullptr, StepDeadBits},
    {"ExpandEarlyOpcodes", nullptr, StepEarlyExpansions},
};

// The gate is asked before the hook, so a hook does not hear of steps that do not apply. Steps
// return nothing, hence TV_OK whenever control comes back here.
ZEL_UINT32 CompileIntermediateProgram(ZOR_STATE *psState, const INPUT_INST *psInputProgram)
{
	EARLY_CONTEXT sCtx = {};
	sCtx.psInputProgram = psInputProgram;
	for (const EARLY_STEP &sStep : g_asEarlySteps) {
		if (sStep.pfnGate != nullptr && !sStep.pfnGate(psState, &sCtx)) {
			continue;
		}
		if (DriverStepRuns(psState, sStep.pszName)) {
			sStep.pfnRun(psState, &sCtx);
		}
	}
	// True when dead code elimination ran but the hook skipped SSA construction, which would have
	// freed the liveness.
	if (sCtx.bLiveness) {
		FreeProgramLiveness(psState, &sCtx.sLiveness);
	}
	RunPassPipeline(psState);
	return TV_OK;
}
