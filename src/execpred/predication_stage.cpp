/*
 * Takes the program out of SSA form and lowers its control flow to counter-driven execution
 * predication, in one fixed order run by RunPredicationStage. The helpers before it each serve one
 * step. The counter array is shared by the later steps: an entry stays empty until a program's
 * counter is bound, and the discard fix-up skips programs whose entry is still empty. Several
 * steps add, merge or empty blocks, so clean-ups and loop header calculations sit between them and
 * must stay ahead of the steps that read their results.
 */
#include "execpred/predication_stage.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_params.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/if_convert.h"
#include "cfg/liveness.h"
#include "cfg/loops.h"
#include "cfg/walk.h"
#include "execpred/cf_abstraction.h"
#include "execpred/discard.h"
#include "execpred/emc_overflow.h"
#include "execpred/exec_mask.h"
#include "execpred/switch_pred.h"
#include "ir/emit.h"
#include "ir/inst.h"
#include "ir/operand.h"

// Used with the opcode searches, so that the mere presence of one listed instruction refuses the
// program.
static void RefuseInstCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

static void ExpandCallArgumentMovesCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ExpandCallArgumentMoves(psState, psInst);
}

// The allocator's fix-ups and coalescing come through hooks the pass
// pipeline installs; without them (a caller that only lowers control flow)
// nothing may need them.
static void PreAllocationFixups(ZOR_STATE *psState)
{
	// The hook takes over the whole step; the opcode search below is only for callers that
	// installed none.
	if (psState->pfnPreAllocationFixups != nullptr) {
		psState->pfnPreAllocationFixups(psState);
		return;
	}
	static const IOPCODE s_aeNeedFixup[] = {IFOP, IPCKF16F32, IDOT_INTRIN, IIDXLOAD, IIDXSTORE, IMOVLOAD, IPHI};
	ForAllInstsWithOpcodes(psState, sizeof(s_aeNeedFixup) / sizeof(s_aeNeedFixup[0]), s_aeNeedFixup,
	                       RefuseInstCallback, nullptr);
}

static void CoalesceRegisters(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, PROGRAM_LIVENESS *psSlotLiveness)
{
	// Without the hook, registers keep their present assignment and both liveness records stay as
	// they were built.
	if (psState->pfnCoalesceRegisters == nullptr) {
		return;
	}
	psState->pfnCoalesceRegisters(psState, PROGRAM_MAIN, psLiveness, psSlotLiveness);
	// The sample-rate program is coalesced only when the split flag is set, and it works on the
	// same two liveness records as the main program.
	if ((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0) {
		psState->pfnCoalesceRegisters(psState, PROGRAM_MAIN_SAMPLERATE, psLiveness, psSlotLiveness);
	}
}

// An arm of the branch that is one move to a temporary and goes straight to
// the join: the move goes into the branch block under the branch predicate.
// Only the first such arm of a branch is taken.
static void PredicateSingleMoveArm(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psCondBlock)
{
	// The branch predicate is going to be put on an instruction, so a branch that combines
	// instances through a group operation, or that tests something other than a predicate
	// register, does not qualify.
	if (psCondBlock->eType != CBTYPE_COND || psCondBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE ||
	    psCondBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		return;
	}
	ZOR_ASSERT_TEXT(psCondBlock->uNumSuccs == 2, "psCondBlock->uNumSuccs == 2");
	const ZEL_UINT32 uPredReg = psCondBlock->u.sCond.sPredSrc.uNumber;
	// The join is the parent in the post-dominator tree, so the caller must have computed that
	// tree for the current graph.
	const CODEBLOCK *psJoin = psCondBlock->sPostDomNode.psParent;
	for (ZEL_UINT32 uSucc = 0; uSucc < psCondBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psCondBlock->asSuccs[uSucc].psDest;
		ZOR_ASSERT_TEXT(psSucc->asPreds[psCondBlock->asSuccs[uSucc].uDestIdx].psDest == psCondBlock,
		                "psSucc->asPreds[psCondBlock->asSuccs[uSucc].uDestIdx].psDest == psCondBlock");
		// The arm must be entered from this branch alone, or the move would also have served
		// another path. It must lead straight to the join and hold at most one instruction, and it
		// can be neither the join nor the function's entry.
		if (psSucc->uNumPreds != 1 || psSucc == psSucc->psOwner->psEntry || psSucc == psJoin ||
		    psSucc->eType != CBTYPE_UNCOND || psSucc->asSuccs[0].psDest != psJoin || psSucc->uInstCount > 1) {
			continue;
		}
		// Successor 0 is taken when the predicate is true, so a move from successor 1 has to run
		// under the negated predicate.
		const ZEL_BOOL bNegate = uSucc == 1 ? ZEL_TRUE : ZEL_FALSE;
		INST *psMove = GetFirstInst(psSucc);
		// An empty arm passes the filter as well; it ends the search with nothing to move.
		if (psMove != nullptr) {
			if (psMove->eOpcode != IMOV) {
				continue;
			}
			ZOR_ASSERT_TEXT(psMove->uDestCount == 1, "psInst->uDestCount == 1");
			if (psMove->asDest[0].uType != ZOR_REGTYPE_TEMP || !CanPredicate(psState, IMOV) ||
			    !PredicateMatchesSense(psMove, uPredReg, bNegate)) {
				continue;
			}
			// The move leaves its old block before it is appended to the new one, and the arm
			// stays behind as an empty block.
			RemoveInst(psState, psSucc, psMove);
			AppendInst(psState, psCondBlock, psMove);
			SetPredSrc(psState, psMove, uPredReg, bNegate);
			const ARG sDest = psMove->asDest[0];
			BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psCondBlock, ZEL_FALSE);
			// Where the other way reads the old value, the move keeps it.
			if (psRecord == nullptr || LiveSet_CheckArgument(psState, &psRecord->sLiveOut, &sDest)) {
				SetPartialDest(psState, psMove, 0, &sDest);
			} else {
				LiveSet_SetArgument(psState, &psRecord->sLiveOut, &sDest);
			}
		}
		return;
	}
}

static void PredicateSingleMoveArms(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	// A flattening limit of zero switches this conversion off.
	if (psState->uMaxALUInstsToFlatten == 0) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		// The trees are computed here, per function, because the arm test reads the post-dominator
		// parent of each branch and the clean-up before this step may have changed the graph.
		CalcDominators(psState, psCfg);
		DOMTREE_POST_ITR sItr;
		for (DomTreePostItr_Init(psState, psCfg->psEntry, &sItr); sItr.psCurrent != nullptr; DomTreePostItr_Next(&sItr)) {
			PredicateSingleMoveArm(psState, psLiveness, sItr.psCurrent);
		}
		DomTreePostItr_End(&sItr);
	}
}

// Stand-in: LowerConditionalFeedback of the pixel-shader setup
static void LowerConditionalFeedbackStandIn(ZOR_STATE *psState, ARG *asEMCReg)
{
	(void)asEMCReg;
	ForAllInstsWithOpcode(psState, IISPCFB, RefuseInstCallback, nullptr);
}

// Stand-in: the multisample pixel-output workaround
static void MultisampleOutputWorkaroundStandIn(ZOR_STATE *psState)
{
	if (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
	    (psState->uCompilerFlags & TV_MSAA_RT) != 0 && AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Conversions keep every edge, so the trees are recomputed once per
// function after the walk rather than after each loop.
static void ConvertCountedLoops(ZOR_STATE *psState)
{
	if (psState->pfnCountedLoopBlockHook == nullptr) {
		return;
	}
	ZEL_UINT32 uChanged = 0;
	// The hook reports through uChanged; if it is still zero afterwards, no graph was touched and
	// the recomputation is skipped.
	DoOnAllFuncs(psState, nullptr, psState->pfnCountedLoopBlockHook, ZEL_TRUE, &uChanged);
	if (uChanged == 0) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		// Functions without an entry block, or whose graph is not marked as changed, are left out.
		if (psCfg->psEntry == nullptr || !psCfg->bChanged) {
			continue;
		}
		CalcDominators(psState, psCfg);
		CalcLoopHeaders(psState, psCfg);
	}
}

// Every output, then every input, of every function.
static void DropFuncParameters(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
			const ZEL_BOOL bInputs = uPass == 1 ? ZEL_TRUE : ZEL_FALSE;
			// Read before the removal, because the flag array must be freed with the size it was
			// allocated with, whatever the removal does to the function's own count.
			const ZEL_UINT32 uCount = bInputs ? psFunc->sIn.uCount : psFunc->sOut.uCount;
			if (uCount == 0) {
				continue;
			}
			// One flag per parameter tells RemoveFuncParameters what to drop; setting all of them
			// drops the whole list.
			ZEL_BOOL *abAll = ZorAllocArray<ZEL_BOOL>(psState, uCount);
			for (ZEL_UINT32 uParam = 0; uParam < uCount; uParam++) {
				abAll[uParam] = ZEL_TRUE;
			}
			RemoveFuncParameters(psState, psFunc, bInputs, abAll);
			ZorFreeArray(psState, &abAll, uCount);
		}
	}
}

// Rewrites an equal or not-equal group test as two plain ones, "all" followed by "any", on the
// same predicate. Other blocks are left alone, which lets it run over every block of every
// function.
void SplitSpecialCondBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_COND) {
		return;
	}
	const SHADER_GROUP_OP eOp = psBlock->u.sCond.eGroupOp;
	if (eOp != SHADER_GROUP_OP_EQUAL && eOp != SHADER_GROUP_OP_NOTEQUAL) {
		return;
	}
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	// The successors and the predicate are copied first, since the block's own branch is
	// overwritten below while the second block still needs them.
	CODEBLOCK *psTrue = psBlock->asSuccs[0].psDest;
	CODEBLOCK *psFalse = psBlock->asSuccs[1].psDest;
	const ARG sPred = psBlock->u.sCond.sPredSrc;
	const ZEL_BOOL bStatic = psBlock->bStatic;
	CODEBLOCK *psNew = AllocateBlock(psState, psBlock->psOwner);
	psNew->sSrcPosition = psBlock->sSrcPosition;
	// "All equal": every instance agrees; otherwise "any" tells which way
	// they all went. "Not equal" is the same test with the arms swapped.
	const ZEL_BOOL bEqual = eOp == SHADER_GROUP_OP_EQUAL ? ZEL_TRUE : ZEL_FALSE;
	SetBlockConditionalEx(psState, psBlock, sPred.uType, sPred.uNumber, bEqual ? psTrue : psFalse, psNew, bStatic,
	                      ZEL_TRUE);
	psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
	// For "equal" with every instance true, the first test already goes to psTrue. With every
	// instance false, "all" fails, "any" fails too, and successor 1 is again psTrue. With mixed
	// values "all" fails but "any" holds, which leads to psFalse.
	SetBlockConditionalEx(psState, psNew, sPred.uType, sPred.uNumber, bEqual ? psFalse : psTrue,
	                      bEqual ? psTrue : psFalse, bStatic, ZEL_TRUE);
	psNew->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
	SetCfgChanged(psBlock->psOwner);
}

// The main function may have no description either, and a function nobody
// calls has no return address: neither is a subroutine.
static ZEL_BOOL IsProgramEntryFunc(ZOR_STATE *psState, const FUNC *psFunc)
{
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		if (GetProgramFunction(psState, eProgram) == psFunc) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Keeps the return address of each called subroutine in a temporary, from its entry to its exit,
// so that it survives whatever the body does to the register. Functions with a description,
// without call sites or serving as a program's entry are skipped.
void InsertReturnAddressSaveRestore(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->pchDesc != nullptr || psFunc->psCallSiteHead == nullptr || IsProgramEntryFunc(psState, psFunc)) {
			continue;
		}
		CODEBLOCK *psNewEntry = SplitBlockForEMC(psState, psFunc->sCfg.psEntry, ZEL_TRUE);
		// The exit's code moves into a block in front of it: the exit, now
		// empty, is the new exit and keeps the source position.
		CODEBLOCK *psNewExit = SplitBlockForEMC(psState, psFunc->sCfg.psExit, ZEL_FALSE);

		// One return address for the whole group: it lives in a slot register.
		const ARG sSaved = MakeNewUniformTempArg(psState);
		INST *psSave = AllocateInst(psState, nullptr);
		SetOpcode(psState, psSave, IPCSAVE);
		SetDestFromArg(psState, psSave, 0, &sSaved);
		SetSrc(psState, psSave, 0, ZOR_REGTYPE_RETURN_ADDRESS, 0);
		// RemoveNoEmitCnd does not drop the save or the restore despite this flag: neither opcode
		// is in its list, and that sweep has already run in this stage.
		SetInstFlag(psSave, INST_NOEMIT, ZEL_TRUE);
		psSave->sSrcPosition.uSrcAux |= 1U;
		PrependInst(psState, psNewEntry, psSave);

		INST *psRestore = AllocateInst(psState, nullptr);
		SetOpcode(psState, psRestore, IPCRESTORE);
		SetDest(psState, psRestore, 0, ZOR_REGTYPE_RETURN_ADDRESS, 0);
		SetSrcFromArg(psState, psRestore, 0, &sSaved);
		SetInstFlag(psRestore, INST_NOEMIT, ZEL_TRUE);
		psRestore->sSrcPosition = psNewExit->sSrcPosition;
		psRestore->sSrcPosition.uSrcAux |= 2U;
		// Appended, so the address is back in its register after everything else in the exit
		// block.
		AppendInst(psState, psNewExit, psRestore);
	}
	// Set even when no function qualified: it records that this step has run, not that a save
	// exists.
	psState->uFlags2 |= ZOR_FLAGS2_INSERTED_PCSAVERESTORE;
}

// The loop list of every function, each loop knowing the loop around it.
static void BuildLoopList(ZOR_STATE *psState, ZOR_LIST *psFuncLoops)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		EXECPRED_FUNC_LOOPS *psRecord = ZorAllocType<EXECPRED_FUNC_LOOPS>(psState);
		psRecord->psFunc = psFunc;
		psRecord->sLoops = ZOR_LIST{};
		psRecord->sListEntry = ZOR_LIST_ENTRY{};
		// The list entry is embedded in the record, so the record must stay allocated for as long
		// as the list is in use.
		AppendToListFixItrs(psFuncLoops, &psRecord->sListEntry);
		FindNaturalLoops(psState, psFunc->sCfg.psEntry, &psRecord->sLoops);
		for (ZOR_LIST_ENTRY *psLoopEntry = psRecord->sLoops.psHead; psLoopEntry != nullptr;
		     psLoopEntry = psLoopEntry->psNext) {
			LOOP_INFO *psLoop = LOOP_INFO_FROM_ENTRY(psLoopEntry);
			psLoop->psEnclosingLoopInfo = nullptr;
			// Relies on loop headers being calculated beforehand; a header without an outer header
			// belongs to an outermost loop and keeps a null enclosing loop.
			const CODEBLOCK *psOuterHeader = psLoop->psHeader->psLoopHeader;
			if (psOuterHeader == nullptr) {
				continue;
			}
			// Only later entries are searched, which depends on inner loops being listed before
			// the loops around them. For a list of inner then outer, the inner loop finds its
			// parent one step on. If no entry matches, the pointer stays null.
			for (ZOR_LIST_ENTRY *psLater = psLoopEntry->psNext; psLater != nullptr; psLater = psLater->psNext) {
				if (LOOP_INFO_FROM_ENTRY(psLater)->psHeader == psOuterHeader) {
					psLoop->psEnclosingLoopInfo = LOOP_INFO_FROM_ENTRY(psLater);
					break;
				}
			}
		}
	}
}

static void FreeLoopList(ZOR_STATE *psState, ZOR_LIST *psFuncLoops)
{
	while (psFuncLoops->psHead != nullptr) {
		EXECPRED_FUNC_LOOPS *psRecord = EXECPRED_FUNC_LOOPS_FROM_ENTRY(psFuncLoops->psHead);
		// The record is unlinked before it is freed, because its list entry lies inside it, and
		// its loops are released while it can still be reached.
		RemoveFromListFixItrs(psFuncLoops, &psRecord->sListEntry);
		FreeLoopInfoList(psState, &psRecord->sLoops);
		ZorFree(psState, &psRecord, sizeof(EXECPRED_FUNC_LOOPS));
	}
}

// GetEMCReg gives the entry this type when it first binds the counter, so the type doubles as the
// sign that the program uses one.
static ZEL_BOOL EMCRegUsed(const ARG *psEMC)
{
	return psEMC->uType == ZOR_REGTYPE_EMC ? ZEL_TRUE : ZEL_FALSE;
}

void RunPredicationStage(ZOR_STATE *psState)
{
	// 1. Out of SSA form.
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	// Argument passing has to become explicit moves before DropFuncParameters empties the
	// parameter lists, or the link between a call's values and the function's registers would be
	// lost.
	ForAllInstsWithOpcode(psState, ICALL, ExpandCallArgumentMovesCallback, nullptr);
	CleanupAllCfgs(psState);
	DropFuncParameters(psState);
	// 2.
	PreAllocationFixups(psState);
	CleanupAllCfgs(psState);
	// 3, 4.
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sLivenessNoExecPred;
	// The two records differ only in the first flag. Coalescing takes both, while
	// PredicateSingleMoveArms reads and updates only the first, so they are freed after it.
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sLivenessNoExecPred, ZEL_FALSE, ZEL_TRUE);
	CoalesceRegisters(psState, &sLiveness, &sLivenessNoExecPred);
	CleanupAllCfgs(psState);
	PredicateSingleMoveArms(psState, &sLiveness);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sLivenessNoExecPred);
	// 5, 6.
	FixNonUniformConditionalFeedback(psState);
	MultisampleOutputWorkaroundStandIn(psState);
	// 7.
	psState->uFlags |= ZOR_FLAGS_EXECUTION_PREDICATED;
	EXECPRED_EMC_REGS asEMCReg;
	// Has to precede every step that is given the array, since an uninitialised type could be
	// mistaken for a bound counter.
	InitEMCRegs(asEMCReg);
	// 8 to 10.
	DoOnAllFuncs(psState, nullptr, SplitSpecialCondBlock, ZEL_TRUE, nullptr);
	LowerConditionalFeedbackStandIn(psState, asEMCReg);
	FUNC *psRemaining = nullptr;
	FUNC *psFeedback = nullptr;
	FUNC *psPostFeedback = nullptr;
	ZEL_BOOL bSplit = ZEL_FALSE;
	// The three functions are filled in only by this split and are used again only under bSplit.
	if ((psState->uFlags & 0x8U) != 0 && psState->psPreFeedbackBlock != nullptr) {
		bSplit = InsertFeedbackSplit(psState, &psRemaining, &psFeedback, &psPostFeedback);
	}
	// 11 to 15.
	DoOnAllFuncs(psState, nullptr, GroupSwitchCasesBySucc, ZEL_TRUE, nullptr);
	// The order matters: the loop list holds block pointers and reads the loop headers, so blocks
	// are tidied first, headers are calculated next and the list is built last.
	CleanupAllCfgs(psState);
	CalcLoopHeadersAllFuncs(psState);
	ZOR_LIST sFuncLoops = {};
	BuildLoopList(psState, &sFuncLoops);
	ExecPredControlFlowAbstraction(psState, asEMCReg, &sFuncLoops);
	if (bSplit) {
		// The feedback function's exit becomes the recorded block. It is marked against merging
		// before the clean-up below, which could otherwise join it with the code that follows.
		psState->psPreFeedbackBlock = psFeedback->sCfg.psExit;
		psState->psPreFeedbackBlock->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		// Feedback is merged first and post-feedback second, so they run in that order. The exit
		// is read again for the second merge, as the first may have moved it.
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psFeedback);
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psPostFeedback);
		CleanupAllCfgs(psState);
	}
	FreeLoopList(psState, &sFuncLoops);
	// 16 to 18.
	ForAllInstsWithOpcodes(psState, sizeof(g_aeNoEmitCndOpcodes) / sizeof(g_aeNoEmitCndOpcodes[0]),
	                       g_aeNoEmitCndOpcodes, RemoveNoEmitCnd, nullptr);
	CleanupAllCfgs(psState);
	ExpandSwitchLoops(psState, asEMCReg);
	for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram < PROGRAM_MAX; eProgram++) {
		// Checked only after switch expansion, which is also given the array; a program with an
		// empty entry has no counter for its discards to use.
		if (!EMCRegUsed(&asEMCReg[eProgram])) {
			continue;
		}
		FUNC *psEntryFunc = GetProgramFunction(psState, eProgram);
		ZOR_ASSERT(psEntryFunc != NULL);
		ExecPredFixDiscards(psState, psEntryFunc->sCfg.psEntry, &asEMCReg[eProgram]);
	}
	// 19, 20.
	InsertReturnAddressSaveRestore(psState);
	// The last step to receive the counter array, placed after the others that work with it.
	HandleEMCOverflowForCompile(psState, asEMCReg);
	// 21.
	CleanupAllCfgs(psState);
	// The final clean-up may have changed the graph, so headers are refreshed for all functions
	// here; ConvertCountedLoops itself recomputes them only for functions it changed.
	CalcLoopHeadersAllFuncs(psState);
	ConvertCountedLoops(psState);
}
