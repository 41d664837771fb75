// Dead code elimination: what the liveness solve left unneeded goes.
#include "cfg/dce.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"

namespace {

// Register-type prefixes of input registers in the reports, by input type.
const char *const g_apszInputRegTypePrefix[] = {
    "r",  "v",   "tc",  "c",    "h",   "MC",    "LI", "LO",  "m",   "cop", "L",   "p",
    "vi", "vo",  "a",   "x",    "cp",  "I",     "s",  "cf",  "mode_", "g", "lc",  "pc",
    "ctp", "ctd", "dim", "mem", "memc", "sh",   "sel", "ray", "rayAttrib", "?",
};
// Position of "MC" in the table above, counting from 0. ReportLiveRegisters prints this type by
// dword instead of by colour channel, so the value must move with the table entry.
constexpr ZEL_UINT32 INPUT_REG_TYPE_OUTPUT_MC = 5U;
// Taken from the table itself, so the bound check in ReportLiveRegisters follows when a prefix is
// added or dropped.
constexpr ZEL_UINT32 INPUT_REG_TYPE_COUNT =
    static_cast<ZEL_UINT32>(sizeof(g_apszInputRegTypePrefix) / sizeof(g_apszInputRegTypePrefix[0]));

// Keyed by uGlobalIdx because one map serves the blocks of several functions, whereas uIdx only
// numbers blocks within one graph. Callers must handle null, which marks a block the solve did not
// record.
BLOCK_LIVENESS *FindBlockRecord(PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock)
{
	return static_cast<BLOCK_LIVENESS *>(TreeMapGetUInt(psLiveness->psBlockMap, psBlock->uGlobalIdx));
}

void RemoveAndFree(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
	// The debug data goes while the instruction still exists, and the instruction leaves its block
	// before its memory is freed.
	DwarfFreeInstDbgData(psState, psInst);
	RemoveInst(psState, psBlock, psInst);
	FreeInst(psState, psInst);
}

// True where RemoveDeadInsts must leave the destinations as they are even if some are unread:
// either the opcode's descriptor demands it, or an IINTHW writes a 64-bit result.
ZEL_BOOL KeepsEveryDest(const INST *psInst)
{
	if (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_KEEPDEADDEST) {
		return ZEL_TRUE;
	}
	return (psInst->eOpcode == IINTHW && psInst->u.psIntHw != nullptr && psInst->u.psIntHw->b64BitDest != 0) ? ZEL_TRUE
	                                                                                                        : ZEL_FALSE;
}

// Relies on the per-instruction flags the liveness solve left behind, such as abDestLive. It
// deletes whole instructions first and then trims unread destinations from the ones that stay.
void RemoveDeadInsts(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock)
{
	BLOCK_LIVENESS *psRecord = FindBlockRecord(psLiveness, psBlock);
	if (psRecord == nullptr) {
		// Not reached by any program's solve: nothing is known of it.
		return;
	}
	INST *psNext;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
		// Fetched before the body runs, since psInst may be freed there.
		psNext = GetNextInst(psInst);
		if (psInst->eOpcode == ICALL) {
			// Whether a call is needed is asked of the program's liveness, not read from
			// InstIsNeeded. A call that stays keeps all its destinations here;
			// RemoveDeadFuncParams later drops an output from the function once no call site reads
			// it.
			if (!IsCallNeeded(psState, psLiveness, psInst, &psRecord->sLiveOut)) {
				RemoveAndFree(psState, psBlock, psInst);
			}
			continue;
		}
		if (!InstIsNeeded(psInst)) {
			RemoveAndFree(psState, psBlock, psInst);
			continue;
		}
		// A needed move whose source equals its destination changes nothing, so it goes even
		// though its result is live.
		if (psInst->eOpcode == IMOV && psInst->uDestCount > 0 && EqualArgs(&psInst->asDest[0], &psInst->asArg[0])) {
			DwarfFreeDestDbgData(psState, psInst, 0);
			RemoveAndFree(psState, psBlock, psInst);
			continue;
		}
		if (KeepsEveryDest(psInst)) {
			continue;
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			// abDestLive may be false for a destination already marked unused; the type test
			// avoids freeing its debug data and rewriting it again.
			if (!psInst->abDestLive[uDest] && psInst->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST) {
				DwarfFreeDestDbgData(psState, psInst, uDest);
				SetDestUnused(psState, psInst, uDest);
				// A destination nobody reads keeps no old value either.
				SetPartialDest(psState, psInst, uDest, nullptr);
			}
		}
	}
}

// The blocks of the post-dominator tree, ancestors before descendants.
ZEL_UINT32 CollectPostDomPreOrder(ZOR_STATE *psState, const CFG *psCfg, CODEBLOCK **apsOrder)
{
	// An explicit stack replaces recursion, so a deep tree costs no call depth. The outer loop
	// starts from each block without a parent, as a graph can have several post-dominator roots.
	ZEL_UINT32 uCount = 0;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psRoot = psCfg->apsAllBlocks[uBlock];
		if (psRoot->sPostDomNode.psParent != nullptr) {
			continue;
		}
		ZorStackPush(psState, psStack, &psRoot);
		while (!ZorStackEmpty(psStack)) {
			// The block is read out before the pop, because the pointer returned refers to the
			// stack's own top element.
			CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
			ZorStackPop(psState, psStack);
			ZOR_ASSERT(uCount < psCfg->uNumBlocks);
			apsOrder[uCount++] = psBlock;
			const CODEBLOCK_TREE_NODE *psNode = &psBlock->sPostDomNode;
			// Pushed last to first so that the first child is popped first: with children A and B,
			// B is pushed, then A, and A's whole subtree is listed before B.
			for (ZEL_UINT32 uChild = psNode->uNumChildren; uChild-- > 0;) {
				ZorStackPush(psState, psStack, &psNode->apsChildren[uChild]);
			}
		}
	}
	ZorStackDelete(psState, psStack);
	return uCount;
}

// A branch whose decision nothing needs goes straight to the nearest
// post-dominator that is an exit, has one successor or holds needed code.
// Ancestors in the post-dominator tree are settled first, so the nearest
// such block of every block is known from its parent's.
void RemoveDeadBranches(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CFG *psCfg)
{
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	if (uNumBlocks == 0) {
		return;
	}
	CODEBLOCK **apsOrder = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	// Indexed by uIdx, unlike apsOrder, which is indexed by position. Entry i is block i itself if
	// a branch may land there, otherwise the target inherited from its post-dominator parent.
	CODEBLOCK **apsTarget = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	ZEL_UINT32 uCount = CollectPostDomPreOrder(psState, psCfg, apsOrder);
	for (ZEL_UINT32 uPos = 0; uPos < uCount; uPos++) {
		CODEBLOCK *psBlock = apsOrder[uPos];
		const BLOCK_LIVENESS *psRecord = FindBlockRecord(psLiveness, psBlock);
		CODEBLOCK *psPostDom = psBlock->sPostDomNode.psParent;
		// Already filled in, because the pre-order lists a parent before its children. It is null
		// for a root.
		CODEBLOCK *psAbove = psPostDom != nullptr ? apsTarget[psPostDom->uIdx] : nullptr;
		// Only multi-way blocks with a record saying the decision is unneeded are redirected.
		// Blocks of type CBTYPE_EXECPRED_COND keep their successors whatever the record says.
		if (psBlock->uNumSuccs >= 2 && psBlock->eType != CBTYPE_EXECPRED_COND && psRecord != nullptr &&
		    !psRecord->bBranchNeeded) {
			ZOR_ASSERT_TEXT(psAbove != NULL, "psPostDom != NULL");
			// The redirect creates a new edge into the target, and a phi there would need a value
			// for that edge, so the target must hold none.
			ZOR_ASSERT_TEXT(psAbove->sPHIInstList.psHead == nullptr, "IsListEmpty(&psPostDom->sPHIInstList)");
			SetBlockUnconditional(psState, psBlock, psAbove);
		}
		// Tested after the possible redirect, so the successor count is the current one. A block
		// without a record also stops the search, as nothing shows it can be bypassed. Example: if
		// D still has two successors, is no exit and is not useful, a block directly below it in
		// the tree gets D's own target, not D.
		ZEL_BOOL bStop = psBlock->eType == CBTYPE_EXIT || psBlock->uNumSuccs == 1 || psRecord == nullptr ||
		                 psRecord->bUseful;
		apsTarget[psBlock->uIdx] = bStop ? psBlock : psAbove;
	}
	ZorFreeArray(psState, &apsOrder, uNumBlocks);
	ZorFreeArray(psState, &apsTarget, uNumBlocks);
}

// Inputs whose registers are dead on entry, and outputs no call reads.
void RemoveDeadFuncParams(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, FUNC *psFunc)
{
	const BLOCK_LIVENESS *psEntryRecord = FindBlockRecord(psLiveness, psFunc->sCfg.psEntry);
	if (psEntryRecord == nullptr) {
		return;
	}
	// Saved up front because removing parameters changes sIn.uCount, while the array must be freed
	// with the size it was allocated with.
	const ZEL_UINT32 uOrigInCount = psFunc->sIn.uCount;
	if (uOrigInCount > 0) {
		ZEL_BOOL *abDead = ZorAllocArray<ZEL_BOOL>(psState, uOrigInCount);
		ZEL_BOOL bAnyDead = ZEL_FALSE;
		REGISTER_LIVESET *psEntryIn = const_cast<REGISTER_LIVESET *>(&psEntryRecord->sLiveIn);
		for (ZEL_UINT32 uIn = 0; uIn < uOrigInCount; uIn++) {
			// An input is dead when its register is not live into the entry block: the body does
			// not read the value passed in. The cast is needed because the set was reached through
			// a const record.
			abDead[uIn] = LiveSet_CheckArgument(psState, psEntryIn, &psFunc->sIn.asArray[uIn]) ? ZEL_FALSE : ZEL_TRUE;
			bAnyDead = bAnyDead || abDead[uIn];
		}
		// Checks only: each call must pass one argument per input, or removing by index would drop
		// the wrong arguments.
		for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
			ZOR_ASSERT_TEXT(psCall->u.psCall->psTarget == psFunc, "psCallInst->u.psCall->psTarget == psFunc");
			ZOR_ASSERT_TEXT(GetArgumentCount(psCall) == uOrigInCount, "GetArgumentCount(psCallInst) == uOrigInCount");
		}
		if (bAnyDead) {
			RemoveFuncParameters(psState, psFunc, ZEL_TRUE, abDead);
		}
		ZorFreeArray(psState, &abDead, uOrigInCount);
	}

	const ZEL_UINT32 uOutCount = psFunc->sOut.uCount;
	if (uOutCount > 0) {
		ZEL_BOOL *abDead = ZorAllocArray<ZEL_BOOL>(psState, uOutCount);
		for (ZEL_UINT32 uOut = 0; uOut < uOutCount; uOut++) {
			// Outputs count as dead until a call site proves otherwise, so a function with no call
			// sites left loses them all.
			abDead[uOut] = ZEL_TRUE;
		}
		for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
			ZOR_ASSERT_TEXT(psCall->u.psCall->psTarget == psFunc, "psCallInst->u.psCall->psTarget == psFunc");
			ZOR_ASSERT_TEXT(psCall->uDestCount == uOutCount, "psCallInst->uDestCount == psFunc->sOut.uCount");
			for (ZEL_UINT32 uOut = 0; uOut < uOutCount; uOut++) {
				// One reader is enough to keep an output. With two outputs and two calls, where
				// one call reads output 0 and the other reads nothing, abDead ends as false, true
				// and only output 1 is removed.
				if (psCall->abDestLive[uOut]) {
					abDead[uOut] = ZEL_FALSE;
				}
			}
		}
		ZEL_UINT32 uDeadOutputCount = 0;
		for (ZEL_UINT32 uOut = 0; uOut < uOutCount; uOut++) {
			uDeadOutputCount += abDead[uOut] ? 1U : 0U;
		}
		ZOR_ASSERT(uDeadOutputCount <= psFunc->sOut.uCount);
		if (uDeadOutputCount > 0) {
			RemoveFuncParameters(psState, psFunc, ZEL_FALSE, abDead);
		}
		ZorFreeArray(psState, &abDead, uOutCount);
	}
}

/* The error checks of temporaries read before any write and outputs never written. */

void ClearFixedRegCallback(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvSet)
{
	// Fixed registers at the input location hold a value before the program starts, so being live
	// on entry is no error for them.
	if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
		LiveSet_ClearRegisterList(psState, psFixedReg, static_cast<REGISTER_LIVESET *>(pvSet));
	}
}

// Covers every function in the list, not just main. A single predicated write to a register takes
// it out of the set, and so out of both reports.
void ClearPredicatedDests(ZOR_STATE *psState, REGISTER_LIVESET *psSet)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
					continue;
				}
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					LiveSet_ClearArgument(psState, psSet, &psInst->asDest[uDest]);
				}
			}
		}
	}
}

// One warning line per register of the set that the input program named.
void ReportLiveRegisters(ZOR_STATE *psState, REGISTER_LIVESET *psSet, const char *pszHeading)
{
	REGISTER_LIVESET_ITERATOR sIter;
	for (LiveSet_IterFirst(psState, psSet, &sIter); LiveSet_IterContinue(&sIter); LiveSet_IterNext(&sIter)) {
		ZEL_UINT32 uType = LiveSet_IterCurrentType(&sIter);
		// Without a map for the type there is no name from the input program to print, so the
		// register is skipped silently.
		if (psState->apsInputRegMap == nullptr || uType >= ZOR_REGTYPE_MAXIMUM) {
			continue;
		}
		const INPUT_REG_MAP_ENTRY *psEntry = static_cast<const INPUT_REG_MAP_ENTRY *>(
		    TreeMapGetUInt(psState->apsInputRegMap[uType], LiveSet_IterCurrentNumber(&sIter)));
		if (psEntry == nullptr) {
			continue;
		}
		ZEL_UINT32 eInputType = psEntry->sInputReg.eType;
		// Guards both lookups below: the prefix table and the four-letter channel string.
		if (eInputType >= INPUT_REG_TYPE_COUNT || psEntry->uChan >= 4U) {
			continue;
		}
		int iNumber = static_cast<int>(psEntry->sInputReg.uNum);
		// Number 3 with channel 2 prints as "MC3 dword 3" for this type, since dwords count from
		// 1, and as "r3.b" for type 0.
		if (eInputType == INPUT_REG_TYPE_OUTPUT_MC) {
			ZorWarning(psState, "  %s %s%d dword %d", pszHeading, "MC", iNumber, static_cast<int>(psEntry->uChan) + 1);
		} else {
			ZorWarning(psState, "  %s %s%d.%c", pszHeading, g_apszInputRegTypePrefix[eInputType], iNumber,
			           "rgba"[psEntry->uChan]);
		}
	}
}

// A register live into main's entry may be read before it is written. Outputs count as read at the
// end, so one left unwritten on some path also shows up there. The check is skipped once SSA form
// has been constructed.
void CheckUninitialisedAndUnwritten(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	const ZEL_BOOL bUninitialised = (psState->uCompilerFlags2 & TV2_ERRORCHECK_UNINITIALISED_TEMPS) != 0;
	const ZEL_BOOL bUnwritten = (psState->uCompilerFlags2 & TV2_ERRORCHECK_UNWRITTEN_OUTPUTS) != 0;
	FUNC *psMain = psState->psMainFirstFragment;
	if ((!bUninitialised && !bUnwritten) || (psState->uFlags2 & ZOR_FLAGS2_SSA_CONSTRUCTED) != 0 || psMain == nullptr) {
		return;
	}
	const BLOCK_LIVENESS *psEntryRecord = FindBlockRecord(psLiveness, psMain->sCfg.psEntry);
	if (psEntryRecord == nullptr) {
		return;
	}
	REGISTER_LIVESET sLive;
	LiveSet_Initialise(psState, &sLive);
	// Works on a copy, because the record belongs to a liveness result that the caller of
	// EliminateDeadCode may go on using.
	LiveSet_Copy(psState, const_cast<REGISTER_LIVESET *>(&psEntryRecord->sLiveIn), &sLive);
	ForAllFixedRegs(psState, ClearFixedRegCallback, &sLive);
	// Pixel shaders list their link-in registers separately, and these too have values on entry.
	if (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
	    psState->sShader.psPS != nullptr && psState->sShader.psPS->psPixelLinkInFixedReg != nullptr) {
		LiveSet_ClearRegisterList(psState, psState->sShader.psPS->psPixelLinkInFixedReg, &sLive);
	}
	if (!LiveSet_IsEmpty(&sLive)) {
		// A predicated write leaves the old value where the predicate is false.
		ClearPredicatedDests(psState, &sLive);
	}
	if (bUninitialised) {
		REGISTER_LIVESET sOutputs;
		REGISTER_LIVESET sReport;
		LiveSet_Initialise(psState, &sOutputs);
		LiveSet_Initialise(psState, &sReport);
		MarkFixedRegistersLive(psState, &sOutputs, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT);
		LiveSet_Copy(psState, &sLive, &sReport);
		// Splits the set in two. With r1 and an output o0 both live, the difference leaves r1 for
		// this report, and the intersection below leaves o0 in sLive for the unwritten-output
		// report.
		LiveSet_Combine(psState, &sReport, &sOutputs, BVT_OP_DIFFERENCE);
		ReportLiveRegisters(psState, &sReport, "Uninitialised temporary");
		LiveSet_Combine(psState, &sLive, &sOutputs, BVT_OP_INTERSECT);
		LiveSet_Deinitialise(psState, &sOutputs);
		LiveSet_Deinitialise(psState, &sReport);
	}
	if (bUnwritten) {
		ReportLiveRegisters(psState, &sLive, "Unwritten output");
	}
	LiveSet_Deinitialise(psState, &sLive);
}

} // namespace

// Solves liveness once, then handles each function in turn: instructions, branches, parameters and
// finally graph cleanup. If psLivenessOut is given, the result is left there and the caller must
// free it; otherwise a local one is used and released.
void EliminateDeadCode(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessOut)
{
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS *psLiveness = psLivenessOut != nullptr ? psLivenessOut : &sLiveness;
	CreateProgramLiveness(psState, psLiveness, ZEL_TRUE, ZEL_FALSE);

	// Oldest first. Removing calls and cleaning graphs can free functions;
	// the list iterator steps past them.
	LIST_ITERATOR sItr;
	for (ListItr_InitReverse(&psState->sFuncList, &sItr); sItr.bValid; ListItr_Prev(&sItr)) {
		// The current entry can be null while the iterator is still valid, so this skips the step
		// without ending the walk.
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(sItr.psCurrent);
		CFG *psCfg = &psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			RemoveDeadInsts(psState, psLiveness, psCfg->apsAllBlocks[uBlock]);
		}
		RemoveDeadBranches(psState, psLiveness, psCfg);
		// Functions with a pchDesc keep their inputs and outputs, since only the call sites in the
		// list are consulted before a parameter is dropped.
		if (psFunc->pchDesc == nullptr) {
			RemoveDeadFuncParams(psState, psLiveness, psFunc);
		}
		// A function no program reaches has no sets to keep.
		CleanupCfg(psState, psCfg, NULL,
		           FindBlockRecord(psLiveness, psCfg->psEntry) != nullptr ? psLiveness : nullptr);
	}
	ListItr_Finish(&sItr);

	// Must precede the release below, as it reads the entry block's live set.
	CheckUninitialisedAndUnwritten(psState, psLiveness);
	if (psLivenessOut == nullptr) {
		FreeProgramLiveness(psState, &sLiveness);
	}
}
