/*
 * Takes instructions and blocks off a shared work list until it is empty, running an opcode
 * handler or folding a constant switch, while both may add further work to the same list.
 */
#include "cfg/simplify_drain.h"

#include "cfg/cleanup.h"
#include "ir/inst_query.h"

void FoldConstantSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, SIMPLIFY_WORKLIST *psSimplifyList)
{
	if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs < 2) {
		return;
	}
	const CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	ZEL_UINT32 uValue;
	if (!IsImmediateSrc(psState, &psSwitch->sArg, &uValue)) {
		return;
	}
	// The default holds unless a case matches; the first match wins. For cases 1 and 4, a constant
	// 3 keeps the default successor.
	ZEL_UINT32 uSucc = psSwitch->uDefaultSucc;
	for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
		if (psSwitch->auCaseValues[uCase] == uValue) {
			uSucc = psSwitch->auCaseSuccs[uCase];
			break;
		}
	}
	ZOR_ASSERT(uSucc < psBlock->uNumSuccs);
	RetainSingleSuccessor(psState, psBlock, uSucc, psSimplifyList);
}

void ProcessSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psSimplifyList, ZEL_BOOL bRestartWithPhiRewrite)
{
	INST *psInst = nullptr;
	CODEBLOCK *psBlock = nullptr;
	while (WeakRefListPop(psState, &psSimplifyList->sList, &psInst, &psBlock)) {
		if (psBlock != nullptr) {
			ZOR_ASSERT(psInst == NULL);
			FoldConstantSwitch(psState, psBlock, psSimplifyList);
			CleanupAllCfgsEx(psState, psSimplifyList);
		} else {
			ZOR_ASSERT(psInst != NULL);
			// Cleared before the handler runs, so that a flag the handler sets on this instruction
			// survives.
			SetInstFlag(psInst, INST_LOCAL0, ZEL_FALSE);
			ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
			PFN_SIMPLIFY pfSimplify = g_psInstDesc[psInst->eOpcode].pfSimplify;
			ZOR_ASSERT(pfSimplify != NULL);
			pfSimplify(psState, psInst, psSimplifyList);
		}
		if (bRestartWithPhiRewrite && psSimplifyList->sList.psHead == nullptr) {
			// Stand-in: the simplifier's conditional-PHI rewrite over every block, which may queue more work
			CleanupAllCfgsEx(psState, psSimplifyList);
		}
	}
	UseDefEliminateDeadInsts(psState);
}
