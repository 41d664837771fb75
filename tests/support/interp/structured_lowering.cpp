/*
 * Prepares a function's switches, finds its loops and how they nest, then hands both to the
 * control flow abstraction, optionally expanding switch loops afterwards.
 */
#include "support/interp/structured_lowering.h"

#include <vector>

#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "execpred/switch_pred.h"

void LowerWithLoops(ZOR_STATE *psState, FUNC *psFunc, bool bExpandSwitchLoops)
{
	// The switch preparations of the pass pipeline, the constant layout and
	// the predication stage, in that order.
	std::vector<CODEBLOCK *> apsBlocks(psFunc->sCfg.apsAllBlocks, psFunc->sCfg.apsAllBlocks + psFunc->sCfg.uNumBlocks);
	// Walks a copy of the block array, so blocks added by these steps are not visited.
	for (CODEBLOCK *psBlock : apsBlocks) {
		MarkDenseSwitch(psState, psBlock, nullptr);
		AllocSwitchJumpTableConsts(psState, psBlock, nullptr);
		GroupSwitchCasesBySucc(psState, psBlock, nullptr);
	}
	CalcDominators(psState, &psFunc->sCfg);
	EXECPRED_FUNC_LOOPS sRecord = {};
	sRecord.psFunc = psFunc;
	FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sRecord.sLoops);
	for (ZOR_LIST_ENTRY *psEntry = sRecord.sLoops.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LOOP_INFO *psLoop = LOOP_INFO_FROM_ENTRY(psEntry);
		for (ZOR_LIST_ENTRY *psOther = sRecord.sLoops.psHead; psOther != nullptr; psOther = psOther->psNext) {
			// A loop whose header matches no other loop's enclosing header keeps the link it had.
			if (LOOP_INFO_FROM_ENTRY(psOther)->psHeader == psLoop->psHeader->psLoopHeader) {
				psLoop->psEnclosingLoopInfo = LOOP_INFO_FROM_ENTRY(psOther);
			}
		}
	}
	// The same registers serve the abstraction and the switch expansion, so they are set up once.
	EXECPRED_EMC_REGS asEMC;
	InitEMCRegs(asEMC);
	ZOR_LIST sList = {};
	AppendToListFixItrs(&sList, &sRecord.sListEntry);
	ExecPredControlFlowAbstraction(psState, asEMC, &sList);
	// Freed only after the abstraction, which reaches the loops through the record.
	FreeLoopInfoList(psState, &sRecord.sLoops);
	if (bExpandSwitchLoops) {
		// The predication stage's last switch step.
		ExpandSwitchLoops(psState, asEMC);
	}
}
