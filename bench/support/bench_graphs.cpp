/*
 * Turns successor lists into a function's control-flow graph, and builds a straight main program
 * on top of that. Blocks are all allocated first and linked afterwards, since a list may name a
 * later block. The straight variant prepares the register tables and the use/def flags before any
 * instruction exists, then registers the function as the main program.
 */
#include "support/bench_graphs.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"

FUNC *BuildBenchFunc(ZOR_STATE *psState, const std::vector<std::vector<int>> &aa, bool bMovePerBlock)
{
	const ZEL_UINT32 n = static_cast<ZEL_UINT32>(aa.size());
	// Blocks made while the front end runs grow the array geometrically.
	psState->uFlags &= ~ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	FUNC *psFunc = CreateFunction(psState, "BENCH");
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	for (ZEL_UINT32 u = 1; u < n; u++) {
		AllocateBlock(psState, &psFunc->sCfg);
	}
	ClearBlockType(psState, psEntry);
	SetBlockType(psEntry, CBTYPE_UNDEFINED);
	SetExitBlock(psState, psFunc->sCfg.apsAllBlocks[n - 1]);
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	// Read only after the last allocation, as growing the array may move it.
	CODEBLOCK **apsBlocks = psFunc->sCfg.apsAllBlocks;
	// Every move writes temporary 1, so with more than one block the result is not in SSA form.
	for (ZEL_UINT32 u = 0; bMovePerBlock && u < n; u++) {
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, u);
		AppendInst(psState, apsBlocks[u], psInst);
	}
	// The last list is not read, since its block is the exit; each list before it must name at
	// least one successor.
	for (ZEL_UINT32 u = 0; u + 1 < n; u++) {
		const std::vector<int> &aSuccs = aa[u];
		if (aSuccs.size() == 1) {
			SetBlockUnconditional(psState, apsBlocks[u], apsBlocks[aSuccs[0]]);
		} else if (aSuccs.size() == 2) {
			SetBlockConditional(psState, apsBlocks[u], 0, apsBlocks[aSuccs[0]], apsBlocks[aSuccs[1]], ZEL_FALSE);
		} else {
			ZEL_UINT32 uNumSuccs = static_cast<ZEL_UINT32>(aSuccs.size());
			std::vector<CODEBLOCK *> apsSuccs;
			for (int j : aSuccs) {
				apsSuccs.push_back(apsBlocks[j]);
			}
			// The last successor gets no case: four successors give cases 0, 1 and 2 for
			// successors 0, 1 and 2, and none for successor 3.
			ZEL_UINT32 uNumCases = uNumSuccs - 1;
			ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
			ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
			for (ZEL_UINT32 c = 0; c < uNumCases; c++) {
				auValues[c] = c;
				auSuccs[c] = c;
			}
			ARG sSelector;
			InitEmptyArg(&sSelector);
			sSelector.uType = ZOR_REGTYPE_IMMEDIATE;
			SetBlockSwitch(psState, apsBlocks[u], uNumSuccs, apsSuccs.data(), &sSelector, ZOR_UNDEF, ZEL_FALSE,
			               uNumCases, uNumCases, auValues, auSuccs);
		}
	}
	return psFunc;
}

FUNC *BuildStraightMainProgram(ZOR_STATE *psState, ZEL_UINT32 uBlocks)
{
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID | ZOR_FLAGS2_SSA_FORM;
	// The extra list stays empty for the exit: uBlocks = 3 links 0 to 1 to 2 to 3, and block 3 is
	// the exit.
	std::vector<std::vector<int>> aa(uBlocks + 1);
	for (ZEL_UINT32 u = 0; u < uBlocks; u++) {
		aa[u] = {static_cast<int>(u + 1)};
	}
	FUNC *psFunc = BuildBenchFunc(psState, aa, false);
	psFunc->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
	return psFunc;
}
