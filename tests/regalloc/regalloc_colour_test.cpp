// Colouring and writing colours back: generated programs keep their meaning
// through build, coalescing, simplify/select and the rewrite to hardware
// registers, with an independent check of the colouring before the rewrite;
// under a tight budget every node left to spill really has no free colour;
// bank clashes, weak links, chains no budget can hold, and the rewrite's
// special cases.
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/fop.h"
#include "ir/inst_query.h"
#include "ir/hw_moves.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_state.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/reg_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

struct ColourOutcome {
	ZEL_UINT32 uSpilled = 0;
	// Attempts that fixed colours sent back to a new build.
	ZEL_UINT32 uRestarts = 0;
	// Nodes left to spill that could have taken a hardware temporary.
	ZEL_UINT32 uSpilledWithTempPools = 0;
	bool bRestart = false;
	std::string sProperty;
};

using InspectFn = std::function<void(ZOR_STATE *, REGALLOC_STATE *, ColourOutcome &)>;

// What the allocation driver does for one program while nothing needs
// spilling: build, coalesce until a pass changes nothing, colour, and write
// the colours back when every node got one.
ColourOutcome ColourProgram(ZOR_STATE *psState, ZEL_UINT32 eProgram, const InspectFn &fnInspect = nullptr)
{
	ColourOutcome sOutcome;
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	CalcLoopHeadersAllFuncs(psState);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sSlotLiveness};
	COALESCE_CONTEXT sCtx = {nullptr, 1};
	while (sCtx.bChanged != 0) {
		sCtx.bChanged = 0;
		RegAlloc_BuildRegState(psState, &sCtx.psRegState, eProgram, apsLiveness, ZEL_TRUE);
		DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, eProgram);
	}
	REGALLOC_STATE *psRegState = sCtx.psRegState;
	ZEL_BOOL bRestart = ZEL_FALSE;
	RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
	while (bRestart && sOutcome.uRestarts < 4) {
		sOutcome.uRestarts++;
		RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
		RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
	}
	sOutcome.bRestart = bRestart != 0;
	for (ZEL_UINT32 uNode = psRegState->uSpillListHead; uNode != ZOR_UNDEF;
	     uNode = psRegState->asNodes[uNode].uSpillNext) {
		sOutcome.uSpilled++;
		sOutcome.uSpilledWithTempPools += (psRegState->asNodes[uNode].uPoolFlags & 0x60U) != 0 ? 1U : 0U;
	}
	if (fnInspect) {
		fnInspect(psState, psRegState, sOutcome);
	}
	if (sOutcome.uSpilled == 0 && !sOutcome.bRestart) {
		RegAlloc_ApplyColouring(psState, psRegState);
	}
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sSlotLiveness);
	return sOutcome;
}

// One build of the program's allocator state (graphs, pools, alternative
// copies with bAltSets), handed to fnInspect and freed.
void InspectBuild(ZOR_STATE *psState, ZEL_BOOL bAltSets, const std::function<void(REGALLOC_STATE *)> &fnInspect)
{
	PROGRAM_LIVENESS sLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
	REGALLOC_STATE *psRegState = nullptr;
	RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, bAltSets);
	fnInspect(psRegState);
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
}

struct GeneratedRun {
	HarnessReport sReport;
	std::string sChecks;
	ColourOutcome sOutcome;
	ZEL_UINT32 uTempsLeft = 0;
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
};

GeneratedRun RunGenerated(ZEL_UINT64 uSeed, ZEL_UINT32 uTempLimit, ZEL_UINT32 uFlags2, bool bLoopsOnly,
                          bool bInputsInTemps, const InspectFn &fnInspect = nullptr)
{
	GeneratedRun sRun;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = uTempLimit;
	sParams.uSampleCount = 1;
	std::string sColouring;
	sRun.uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags2 |= uFlags2;
		psState->uNumVertexInputRegisters = 32;
		IrBuilder sBuilder(psState);
		GeneratedProgram sProgram = GenerateMainProgram(psState, uSeed, !bLoopsOnly);
		if (bInputsInTemps) {
			BindMainInputsToTemporaries(psState);
		}
		HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
		sCase.bFixedRegIO = true;
		InstallRegisterColouringCheck(psState, &sColouring);
		sRun.sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			RunPreAllocationFixups(psPassState);
			sRun.sOutcome = ColourProgram(psPassState, PROGRAM_MAIN, fnInspect);
		});
		sRun.sChecks = CheckIr(psState);
		sRun.uTempsLeft = CountTempOperands(psState);
		psState->pfnRegAllocApplyHook = nullptr;
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	sRun.sChecks += sColouring;
	sRun.sPrinted = sState.Alloc().sPrinted;
	return sRun;
}

// Inputs in vertex-input registers (every third program in temporaries).
// With temporaries to spare, only values that some slot restricts to the two
// internal registers (or the slot registers) can be left to spill; every
// other program is coloured completely, the checker finds no two live values
// in one register, and the rewritten program computes the same outputs from
// its hardware registers.
TEST(RegAllocColourTest, GeneratedProgramsKeepTheirMeaningThroughColouringAndRewrite)
{
	ZEL_UINT32 uCompared = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 20; uSeed++) {
		for (ZEL_UINT32 uFlags2 : {0U, static_cast<ZEL_UINT32>(TV2_NO_BANKCLASH_HANDLING)}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " flags " + std::to_string(uFlags2));
			GeneratedRun sRun = RunGenerated(uSeed, 128, uFlags2, uSeed % 2 == 0, uSeed % 3 == 0);
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			EXPECT_EQ(sRun.sOutcome.uSpilledWithTempPools, 0U);
			EXPECT_FALSE(sRun.sOutcome.bRestart);
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sPrinted << sRun.sReport.sText;
			EXPECT_EQ(sRun.sChecks, "");
			if (sRun.sOutcome.uSpilled == 0) {
				EXPECT_EQ(sRun.uTempsLeft, 0U);
				uCompared += sRun.sReport.uTrialsCompared > 0 ? 1U : 0U;
			}
		}
	}
	// Most programs colour completely.
	EXPECT_GT(uCompared, 20U);
}

// The select property: a node left for spilling has every colour of its
// pools held by a present neighbour. Checked from the graphs and colours alone.
std::string SpillListHasNoFreeColour(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	std::string sFaults;
	for (ZEL_UINT32 uNode = psRegState->uSpillListHead; uNode != ZOR_UNDEF;
	     uNode = psRegState->asNodes[uNode].uSpillNext) {
		const ALLOC_NODE &sNode = psRegState->asNodes[uNode];
		if (sNode.sColour.eType != COLOUR_TYPE_NONE) {
			sFaults += "node " + std::to_string(uNode) + " is coloured and listed\n";
		}
		std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> sTaken;
		for (const INTF_GRAPH *psGraph : {psRegState->psIntfGraph, psRegState->psSlotIntfGraph}) {
			ADJACENCY_LIST_ITERATOR sIter;
			for (AdjacencyList_IterFirst(&psGraph->asVertices[uNode].sAdjacent, &sIter);
			     AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
				const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
				if (!IntfGraphIsVertexRemoved(psGraph, uOther)) {
					const COLOUR sColour = psRegState->asNodes[uOther].sColour;
					sTaken.insert({sColour.eType, sColour.uNum});
				}
			}
		}
		// The temporary pools: colours below 128 - c, then up to 256 - c.
		const ZEL_UINT32 uCommon = psState->uNumCommonTemporaryRegisters;
		const ZEL_UINT32 uMax = psRegState->asColourConfig[COLOUR_TYPE_TEMP].uMaxAvailRegs;
		for (ZEL_UINT32 uColour = 0; uColour < uMax; uColour++) {
			const ZEL_UINT32 uPool = uColour + uCommon < 128 ? 5U : 6U;
			if ((sNode.uPoolFlags & (1U << uPool)) != 0 && sTaken.count({COLOUR_TYPE_TEMP, uColour}) == 0) {
				sFaults += "node " + std::to_string(uNode) + " could take temporary colour " + std::to_string(uColour) + "\n";
			}
		}
	}
	return sFaults;
}

TEST(RegAllocColourTest, NodesLeftToSpillHaveNoFreeColourInTheirPools)
{
	ZEL_UINT32 uSpilled = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 16; uSeed++) {
		for (ZEL_UINT32 uLimit : {3U, 4U, 6U}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " limit " + std::to_string(uLimit));
			GeneratedRun sRun = RunGenerated(uSeed, uLimit, 0, uSeed % 2 == 0, true,
			                                 [](ZOR_STATE *psState, REGALLOC_STATE *psRegState, ColourOutcome &sOutcome) {
				                                 sOutcome.sProperty = SpillListHasNoFreeColour(psState, psRegState);
			                                 });
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			EXPECT_EQ(sRun.sOutcome.sProperty, "");
			// A complete colouring under a tight budget must still be right.
			if (sRun.sOutcome.uSpilled == 0) {
				EXPECT_TRUE(sRun.sReport.bSame) << sRun.sReport.sText;
				EXPECT_EQ(sRun.sChecks, "");
			}
			uSpilled += sRun.sOutcome.uSpilled;
		}
	}
	EXPECT_GT(uSpilled, 0U);
}

/* Small programs. */

class RegAllocColourFixture : public PooledStateTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	std::string sColouring;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 64;
		sParams.uSampleCount = 1;
		psState->psSAOffsets = &sParams;
		// Temporaries only: no internal or vertex-input registers to choose from.
		psState->uCompilerFlags2 |= TV2_NO_INTERNALREGS_ALLOC;
	}
	void TearDown() override
	{
		psState->psSAOffsets = nullptr;
		psState->pfnRegAllocApplyHook = nullptr;
		PooledStateTest::TearDown();
	}

	// A main program of one block reading uInputs inputs and writing uOutputs outputs.
	struct Program {
		FUNC *psMain;
		CODEBLOCK *psBlock;
		std::vector<ZEL_UINT32> auIn;
		std::vector<ZEL_UINT32> auOut;
	};

	static Program MakeProgram(ZOR_STATE *psState, IrBuilder &sBuilder, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs)
	{
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		Program sProgram;
		sProgram.psMain = sBuilder.Func(1, "MAIN");
		sProgram.psBlock = sProgram.psMain->sCfg.psEntry;
		sProgram.auIn = sBuilder.Params(sProgram.psMain, true, uInputs);
		sProgram.auOut = sBuilder.Params(sProgram.psMain, false, uOutputs);
		return sProgram;
	}

	static INST *Add(ZOR_STATE *psState, IrBuilder &sBuilder, CODEBLOCK *psBlock, ZEL_UINT32 uDest, ZEL_UINT32 uA,
	                 ZEL_UINT32 uB)
	{
		INST *psInst = sBuilder.Append(psBlock, IIADD32);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uB);
		return psInst;
	}

	static ZEL_UINT32 CountMoves(CODEBLOCK *psBlock)
	{
		ZEL_UINT32 uMoves = 0;
		for (const INST *psInst : BlockInsts(psBlock)) {
			uMoves += psInst->eOpcode == IMOV ? 1U : 0U;
		}
		return uMoves;
	}

	// ColourProgram on the program out of SSA form, its meaning compared
	// before and after with inputs and outputs in their fixed registers.
	static HarnessReport ColourKeepingMeaning(ZOR_STATE *psState, FUNC *psMain, ColourOutcome *psOutcome,
	                                          const InspectFn &fnInspect)
	{
		HarnessCase sHarness;
		sHarness.psMain = psMain;
		sHarness.bFixedRegIO = true;
		return CheckPassKeepsMeaning(psState, sHarness, [&](ZOR_STATE *psPassState) {
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			*psOutcome = ColourProgram(psPassState, PROGRAM_MAIN, fnInspect);
		});
	}

	// New temporaries linked into one chain in order.
	static std::vector<ZEL_UINT32> NewChain(ZOR_STATE *psState, IrBuilder &sBuilder, ZEL_UINT32 uCount,
	                                        ZEL_UINT32 ePriority)
	{
		std::vector<ZEL_UINT32> auTemps(uCount);
		std::vector<ARG> asArgs(uCount);
		for (ZEL_UINT32 u = 0; u < uCount; u++) {
			auTemps[u] = sBuilder.Temp();
			InitInstArg(psState, ZOR_REGTYPE_TEMP, auTemps[u], &asArgs[u]);
		}
		MakeArgsConsecutive(psState, asArgs.data(), uCount, ePriority, 0);
		return auTemps;
	}

	static INST *Move(ZOR_STATE *psState, IrBuilder &sBuilder, CODEBLOCK *psBlock, ZEL_UINT32 uDest, ZEL_UINT32 uSrc)
	{
		INST *psInst = sBuilder.Append(psBlock, IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
		return psInst;
	}
};

// Five values live together, then read in pairs: with bank-clash handling
// each pair lands in two banks, where the lowest free colours would put the
// first and the fifth in one.
TEST_F(RegAllocColourFixture, ValuesReadTogetherLandInDifferentBanks)
{
	COLOUR asColour[5] = {};
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 1, 3);
		ZEL_UINT32 auT[5];
		for (ZEL_UINT32 &uT : auT) {
			uT = sBuilder.Temp();
			Add(psState, sBuilder, sProgram.psBlock, uT, sProgram.auIn[0], sProgram.auIn[0]);
		}
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], auT[0], auT[4]);
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[1], auT[1], auT[2]);
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[2], auT[3], auT[3]);
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
			for (ZEL_UINT32 u = 0; u < 5; u++) {
				asColour[u] = psRegState->asNodes[psRegState->uTempStart + auT[u]].sColour;
			}
		});
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
	for (const COLOUR &sColour : asColour) {
		EXPECT_EQ(sColour.eType, COLOUR_TYPE_TEMP);
	}
	EXPECT_NE(asColour[0].uNum % 4, asColour[4].uNum % 4);
	EXPECT_NE(asColour[1].uNum % 4, asColour[2].uNum % 4);
}

// The colours go back into the code: a copy between two values of one
// register goes, an undefined source becomes hardware constant 0, and the
// register counts follow what was written.
TEST_F(RegAllocColourFixture, RewriteDropsSelfCopiesAndReplacesUndefinedSources)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 1, 1);
		const ZEL_UINT32 uA = sBuilder.Temp();
		const ZEL_UINT32 uB = sBuilder.Temp();
		Add(psState, sBuilder, sProgram.psBlock, uA, sProgram.auIn[0], sProgram.auIn[0]);
		Move(psState, sBuilder, sProgram.psBlock, uB, uA);
		INST *psAdd = Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], uB, uB);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_UNINITIALIZED, 0);
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN);
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		std::vector<INST *> apsInsts = BlockInsts(sProgram.psBlock);
		ASSERT_EQ(apsInsts.size(), 2U);
		EXPECT_EQ(apsInsts[1]->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(apsInsts[1]->asArg[1].uNumber, 0U);
		EXPECT_EQ(apsInsts[0]->asDest[0].uType, ZOR_REGTYPE_HWTEMP);
		EXPECT_EQ(apsInsts[1]->asArg[0].uType, ZOR_REGTYPE_HWTEMP);
		EXPECT_EQ(apsInsts[0]->asArg[0].uType, ZOR_REGTYPE_HWTEMP);
		EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, 0U);
		EXPECT_EQ(psState->auHwTempCount[PROGRAM_MAIN], apsInsts[0]->asDest[0].uNumber + 1);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS, 0U);
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
}

// An output bound to the hardware temporary that holds an input still live
// when the output is written: the output's value moves to a copy made at the
// end of the program, the attempt restarts, and the next one colours both.
TEST_F(RegAllocColourFixture, FixedColourHeldByALiveNeighbourGetsACopyAtTheEnd)
{
	ColourOutcome sOutcome;
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 1, 1);
		const ZEL_UINT32 uSum = sBuilder.Temp();
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], sProgram.auIn[0], sProgram.auIn[0]);
		Add(psState, sBuilder, sProgram.psBlock, uSum, sProgram.auOut[0], sProgram.auIn[0]);
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], uSum, sProgram.auIn[0]);
		MakeMainProgram(psState, sProgram.psMain);
		FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
		for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			ModifyFixedRegPhysicalReg(psState, FIXED_REG_FROM_ENTRY(psEntry), ZOR_REGTYPE_HWTEMP, 5);
		}
		InstallRegisterColouringCheck(psState, &sColouring);
		sOutcome = ColourProgram(psState, PROGRAM_MAIN);
		std::vector<INST *> apsInsts = BlockInsts(psState->psMainLastFragment->sCfg.psExit);
		ASSERT_FALSE(apsInsts.empty());
		EXPECT_EQ(apsInsts.back()->asDest[0].uType, ZOR_REGTYPE_HWTEMP);
		EXPECT_EQ(apsInsts.back()->asDest[0].uNumber, 5U);
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sOutcome.uRestarts, 1U);
	EXPECT_FALSE(sOutcome.bRestart);
	EXPECT_EQ(sOutcome.uSpilled, 0U);
	EXPECT_EQ(sColouring, "");
}

// A mandatory chain longer than the budget could never be coloured,
// whatever spilling did: it is refused with a user code before colouring.
TEST_F(RegAllocColourFixture, MandatoryChainLongerThanTheBudgetIsRefused)
{
	sParams.uTempRegisterLimit = 3;
	const AbortResult sResult = S.RunCapture([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 1, 1);
		CreateRegisterGroupIndex(psState);
		ZEL_UINT32 auT[4];
		for (ZEL_UINT32 &uT : auT) {
			uT = sBuilder.Temp();
			Add(psState, sBuilder, sProgram.psBlock, uT, sProgram.auIn[0], sProgram.auIn[0]);
		}
		ARG asArgs[4];
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			InitInstArg(psState, ZOR_REGTYPE_TEMP, auT[u], &asArgs[u]);
		}
		MakeArgsConsecutive(psState, asArgs, 4, REG_GROUP_PRI_MANDATORY, 0);
		INST *psSum = Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], auT[0], auT[1]);
		(void)psSum;
		Add(psState, sBuilder, sProgram.psBlock, auT[0], auT[2], auT[3]);
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		ColourProgram(psState, PROGRAM_MAIN);
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC));
	EXPECT_NE(sResult.sPrinted.find("uTempRegisterLimit"), std::string::npos) << sResult.sPrinted;
}

// Dropping a weak link: the first weak link at or after the node, then the
// first weak link before the node's mandatory run.
TEST_F(RegAllocColourFixture, DropWeakGroupLinkCutsAtMostOneLinkOnEachSide)
{
	struct Case {
		std::vector<ZEL_UINT32> aePriorities; // links between consecutive members
		ZEL_UINT32 uFrom;                      // member the drop starts at
		bool bDropped;
		std::vector<ZEL_UINT32> aePrioritiesAfter;
	};
	const ZEL_UINT32 M = REG_GROUP_PRI_MANDATORY, L = REG_GROUP_PRI_LOW, H = REG_GROUP_PRI_HIGH, N = REG_GROUP_PRI_NONE;
	const Case asCases[] = {
	    {{M, M}, 1, false, {M, M}},
	    {{M, L}, 0, true, {M, N}},
	    {{L, M, H}, 1, true, {N, M, N}},
	    {{H, M, M}, 2, true, {N, M, M}},
	    {{M, H, L}, 0, true, {M, N, L}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("case from member " + std::to_string(sCase.uFrom));
		Ok([&] {
			IrBuilder sBuilder(psState);
			EnableUseDefInfo(psState, false);
			CreateRegisterGroupIndex(psState);
			std::vector<ZEL_UINT32> auT;
			for (size_t u = 0; u <= sCase.aePriorities.size(); u++) {
				auT.push_back(sBuilder.Temp());
			}
			for (size_t u = 0; u < sCase.aePriorities.size(); u++) {
				ASSERT_TRUE(AddRegisterGroupLink(psState, auT[u], FindRegisterGroup(psState, auT[u]), auT[u + 1],
				                                 FindRegisterGroup(psState, auT[u + 1]), ZEL_FALSE, sCase.aePriorities[u]));
			}
			EXPECT_EQ(RegAlloc_DropWeakGroupLink(psState, FindRegisterGroup(psState, auT[sCase.uFrom])) != 0,
			          sCase.bDropped);
			for (size_t u = 0; u < sCase.aePriorities.size(); u++) {
				const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, auT[u]);
				EXPECT_EQ(psGroup->psNext != nullptr ? psGroup->ePriority : N, sCase.aePrioritiesAfter[u]) << "link " << u;
			}
			sBuilder.ReleaseAll();
		});
	}
}

/* Register arrays. */

// A temporary array of four, linked as one chain as the register-group step does.
ZEL_UINT32 MakeTempArray(ZOR_STATE *psState, ZEL_UINT32 uRegs, ZEL_UINT32 eArrayType = ARRAY_TYPE_NORMAL)
{
	const ZEL_UINT32 uArray = AddVecArrayReg(psState, eArrayType, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uRegs);
	if (psState->psRegGroupIndex == nullptr) {
		CreateRegisterGroupIndex(psState);
	}
	std::vector<ARG> asArgs(uRegs);
	for (ZEL_UINT32 u = 0; u < uRegs; u++) {
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psState->apsVecArrayReg[uArray]->uBaseReg + u, &asArgs[u]);
	}
	MakeArgsConsecutive(psState, asArgs.data(), uRegs, REG_GROUP_PRI_MANDATORY, 0);
	return uArray;
}

// An indexed store may leave any element as it was: the whole array stays
// live across it, a value made while the array is live shares no register
// with any element, the elements lose the slot and internal pools, and the
// array takes the hardware registers of its chain.
TEST_F(RegAllocColourFixture, IndexedArrayAccessesKeepTheWholeArrayLive)
{
	for (bool bIndexedLoad : {true, false}) {
	SCOPED_TRACE(bIndexedLoad ? "indexed load" : "plain reads after the store");
	sColouring.clear();
	psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS;
	ZEL_UINT32 uArray = 0;
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 2, 2);
		uArray = MakeTempArray(psState, 4);
		const ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
		CODEBLOCK *psBlock = sProgram.psBlock;
		const ZEL_UINT32 uT0 = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uT0, sProgram.auIn[0], sProgram.auIn[0]);
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			INST *psMove = sBuilder.Append(psBlock, IMOV);
			SetArrayDest(psState, psMove, 0, uArray, u);
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, u % 2 == 0 ? uT0 : sProgram.auIn[0]);
		}
		// Made after every element is written, dead at the store.
		const ZEL_UINT32 uT3 = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uT3, sProgram.auIn[0], sProgram.auIn[0]);
		const ZEL_UINT32 uT1 = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uT1, uT3, uT0);
		ARG sIndex;
		ARG sElement;
		ARG sValue;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, sProgram.auIn[1], &sIndex);
		InitArrayArg(psState, uArray, 0, &sElement);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uT1, &sValue);
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElement, &sValue, &sIndex);
		const ZEL_UINT32 uT2 = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uT2, uT1, uT1);
		ARG sOut;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, sProgram.auOut[0], &sOut);
		if (bIndexedLoad) {
			EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sOut, &sElement, &sIndex);
		} else {
			INST *psRead = Add(psState, sBuilder, psBlock, sProgram.auOut[0], uT2, uT2);
			SetArraySrc(psState, psRead, 0, uArray, 1);
			SetArraySrc(psState, psRead, 1, uArray, 2);
		}
		INST *psLast = Add(psState, sBuilder, psBlock, sProgram.auOut[1], uT2, uT2);
		SetArraySrc(psState, psLast, 1, uArray, 3);
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
			for (ZEL_UINT32 u = 0; u < 4; u++) {
				const ZEL_UINT32 uNode = psRegState->uTempStart + uBase + u;
				const ALLOC_NODE &sNode = psRegState->asNodes[uNode];
				EXPECT_NE(sNode.auFlags & NODE_FLAG_USED, 0U) << "element " << u;
				EXPECT_EQ(sNode.uPoolFlags & 0x3U, 0U) << "element " << u;
				// Read after the store: live across it whatever the index.
				if (bIndexedLoad || u != 0) {
					EXPECT_TRUE(IntfGraphIsEdge(psRegState->psIntfGraph, uNode, psRegState->uTempStart + uT3))
					    << "element " << u;
				}
			}
		});
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		EXPECT_EQ(CheckIr(psState), "");
		EXPECT_EQ(psState->apsVecArrayReg[uArray]->uRegType, ZOR_REGTYPE_HWTEMP);
		EXPECT_LE(psState->apsVecArrayReg[uArray]->uBaseReg + 4, psState->auHwTempCount[PROGRAM_MAIN]);
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
	}
}

// A switch can only read a slot register, which no indexed array access
// reaches: the selector reads a copy of the element made at the end of the
// block instead, and the array keeps the pools of its indexed store.
TEST_F(RegAllocColourFixture, ArrayElementReadWhereTheArrayCannotBeGoesThroughACopy)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = sBuilder.Func(3, "MAIN");
		const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psMain, true, 2);
		const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psMain, false, 1);
		CODEBLOCK *psEntry = sBuilder.Block(psMain, 0);
		const ZEL_UINT32 uArray = MakeTempArray(psState, 2);
		// A switch reads the same value in every instance.
		psState->apsVecArrayReg[uArray]->sArrayVReg.bUniform = ZEL_TRUE;
		for (ZEL_UINT32 u = 0; u < 2; u++) {
			INST *psMove = sBuilder.Append(psEntry, IMOV);
			SetArrayDest(psState, psMove, 0, uArray, u);
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, auIn[0]);
		}
		ARG sIndex;
		ARG sElement;
		ARG sValue;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[1], &sIndex);
		InitArrayArg(psState, uArray, 0, &sElement);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[0], &sValue);
		EmitIndexedLoadStore(psState, psEntry, nullptr, nullptr, IIDXSTORE, &sElement, &sValue, &sIndex);
		sBuilder.Switch(psEntry, {sBuilder.Block(psMain, 1), sBuilder.Block(psMain, 2)});
		ARG sSelector;
		InitArrayArg(psState, uArray, 1, &sSelector);
		SetBlockSourceArg(psState, psEntry, &sSelector);
		sBuilder.Uncond(sBuilder.Block(psMain, 1), sBuilder.Block(psMain, 2));
		Add(psState, sBuilder, sBuilder.Block(psMain, 2), auOut[0], auIn[0], auIn[0]);
		MakeMainProgram(psState, psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		const ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
			const ARG &sNewSelector = psEntry->u.sSwitch.sArg;
			ASSERT_EQ(sNewSelector.uType, ZOR_REGTYPE_TEMP);
			EXPECT_EQ(psRegState->asNodes[psRegState->uTempStart + sNewSelector.uNumber].sColour.eType, COLOUR_TYPE_SLOT);
			for (ZEL_UINT32 u = 0; u < 2; u++) {
				EXPECT_EQ(psRegState->asNodes[psRegState->uTempStart + uBase + u].uPoolFlags & 0x3U, 0U);
			}
			const INST *psCopy = GetLastInst(psEntry);
			ASSERT_NE(psCopy, nullptr);
			EXPECT_EQ(psCopy->asDest[0].uNumber, sNewSelector.uNumber);
			EXPECT_EQ(psCopy->asArg[0].uType, ZOR_REGTYPE_REGARRAY);
			EXPECT_EQ(psCopy->asArg[0].uArrayOffset, 1U);
		});
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
}

// A counted loop reads and rewrites its counter in a slot register: the
// counter is coloured in the slot pool, and both terminator arguments,
// with their use/def records, name that register afterwards.
TEST_F(RegAllocColourFixture, CountedLoopCounterTakesASlotRegister)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = sBuilder.Func(3, "MAIN");
		const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psMain, true, 1);
		const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psMain, false, 1);
		ARG sCounter = MakeNewUniformTempArg(psState);
		INST *psInit = sBuilder.Append(sBuilder.Block(psMain, 0), IIADD32);
		SetDestFromArg(psState, psInit, 0, &sCounter);
		SetSrc(psState, psInit, 0, ZOR_REGTYPE_IMMEDIATE, 3);
		SetSrc(psState, psInit, 1, ZOR_REGTYPE_IMMEDIATE, 0);
		sBuilder.Uncond(sBuilder.Block(psMain, 0), sBuilder.Block(psMain, 1));
		CODEBLOCK *psLoop = sBuilder.Block(psMain, 1);
		Add(psState, sBuilder, psLoop, auOut[0], auIn[0], auIn[0]);
		sBuilder.Cond(psLoop, psLoop, sBuilder.Block(psMain, 2));
		SetBlockBRLT(psState, psLoop, &sCounter);
		MakeMainProgram(psState, psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		COLOUR sColour = {};
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
			const ALLOC_NODE &sNode = psRegState->asNodes[psRegState->uTempStart + sCounter.uNumber];
			EXPECT_EQ(sNode.uPoolFlags, 1U);
			sColour = sNode.sColour;
		});
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		EXPECT_EQ(sColour.eType, COLOUR_TYPE_SLOT);
		const CODEBLOCK_BRLT &sBRLT = psLoop->u.sBRLT;
		for (const ARG *psArg : {&sBRLT.sSource, &sBRLT.sDest}) {
			EXPECT_EQ(psArg->uType, ZOR_REGTYPE_SLOT);
			EXPECT_EQ(psArg->uNumber, sColour.uNum);
		}
		EXPECT_EQ(psInit->asDest[0].uType, ZOR_REGTYPE_SLOT);
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
}

// A uniform value may take a slot register only while its register record
// allows one: the spill step takes that from values that block a loaded
// immediate (slot registers only), and the chain's pool requirement, which
// starts from every pool for uniform values, must keep it.
class SlotValidityFixture : public RegAllocColourFixture {
protected:
	void Check(bool bSlotValid)
	{
		Ok([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
			FUNC *psMain = sBuilder.Func(1, "MAIN");
			const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psMain, true, 1);
			const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psMain, false, 1);
			ARG sValue = MakeNewUniformTempArg(psState);
			SetRegisterSlotValid(&sValue, bSlotValid ? ZEL_TRUE : ZEL_FALSE);
			CODEBLOCK *psBlock = psMain->sCfg.psEntry;
			INST *psDef = sBuilder.Append(psBlock, IIADD32);
			SetDestFromArg(psState, psDef, 0, &sValue);
			SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 3);
			SetSrc(psState, psDef, 1, ZOR_REGTYPE_IMMEDIATE, 4);
			Add(psState, sBuilder, psBlock, auOut[0], sValue.uNumber, auIn[0]);
			MakeMainProgram(psState, psMain);
			BindMainInputsToTemporaries(psState);
			InstallRegisterColouringCheck(psState, &sColouring);
			ColourOutcome sOutcome =
			    ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
				    const ALLOC_NODE &sNode = psRegState->asNodes[psRegState->uTempStart + sValue.uNumber];
				    EXPECT_EQ((sNode.uPoolFlags & 1U) != 0, bSlotValid) << std::hex << sNode.uPoolFlags;
				    EXPECT_NE(sNode.uPoolFlags & 0x60U, 0U);
				    if (!bSlotValid) {
					    EXPECT_NE(sNode.sColour.eType, static_cast<ZEL_UINT32>(COLOUR_TYPE_SLOT));
				    }
			    });
			EXPECT_EQ(sOutcome.uSpilled, 0U);
			EXPECT_EQ(CheckIr(psState), "");
			sBuilder.ReleaseAll();
		});
		EXPECT_EQ(sColouring, "") << "slot valid " << bSlotValid;
	}
};

TEST_F(SlotValidityFixture, UniformValueMayTakeASlotRegister) { Check(true); }
TEST_F(SlotValidityFixture, UniformValueWithoutSlotValidityKeepsOutOfSlotRegisters) { Check(false); }

// Values the secondary program computes become shared registers: the main
// program neither colours them nor rewrites their operands.
TEST_F(RegAllocColourFixture, SecondaryProgramResultsAreLeftToTheSharedRegisters)
{
	for (bool bArray : {false, true}) {
		SCOPED_TRACE(bArray ? "result array" : "result fixed register");
		psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS;
		Ok([&] {
			IrBuilder sBuilder(psState);
			Program sProgram = MakeProgram(psState, sBuilder, 1, 1);
			ZEL_UINT32 uResult = 0;
			if (bArray) {
				const ZEL_UINT32 uArray = MakeTempArray(psState, 2, ARRAY_TYPE_EXPLICIT_SECATTR);
				uResult = psState->apsVecArrayReg[uArray]->uBaseReg + 1;
			} else {
				uResult = sBuilder.Temp();
				if (psState->apsProgram[PROGRAM_SECONDARY] == nullptr) {
					psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
				}
				FIXED_REG *psFixedReg =
				    CreateFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SHARED, 8, 1);
				psFixedReg->auVRegNum[0] = uResult;
				psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
			}
			INST *psAdd = Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], sProgram.auIn[0], uResult);
			MakeMainProgram(psState, sProgram.psMain);
			BindMainInputsToTemporaries(psState);
			ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *psRegState, ColourOutcome &) {
				const ALLOC_NODE &sNode = psRegState->asNodes[psRegState->uTempStart + uResult];
				EXPECT_NE(sNode.auFlags & NODE_FLAG_NONALLOC, 0U);
				EXPECT_EQ(sNode.auFlags & NODE_FLAG_USED, 0U);
			});
			EXPECT_EQ(sOutcome.uSpilled, 0U);
			EXPECT_EQ(psAdd->asArg[1].uType, ZOR_REGTYPE_TEMP);
			EXPECT_EQ(psAdd->asArg[1].uNumber, uResult);
			EXPECT_EQ(psAdd->asArg[0].uType, ZOR_REGTYPE_HWTEMP);
			sBuilder.ReleaseAll();
		});
	}
}

// A multi-register IMOVHW keeps its sources apart from its destinations
// unless it moves each register whole into the register of the same place:
// a plain move, or a conversion of one element a register on both sides
// with the identity swizzle.
TEST_F(RegAllocColourFixture, MultiRegisterMoveSharesRegistersOnlyWhenItMovesEachInPlace)
{
	ZEL_UINT32 eOnePerReg = ZOR_UNDEF;
	ZEL_UINT32 ePacked = ZOR_UNDEF;
	for (ZEL_UINT32 eConv = MOVHW_CONV_FMT_LAST_PLAIN + 1; eConv < MOVHW_CONV_FORMAT_COUNT; eConv++) {
		const MOVHW_CONVERSION &sConv = g_asConversion[eConv];
		const bool bOne = g_asConvElementFormat[sConv.eDestElemFormat].uElementsPerReg == 1 &&
		                  g_asConvElementFormat[sConv.eSrcElemFormat].uElementsPerReg == 1;
		(bOne ? eOnePerReg : ePacked) = (bOne ? eOnePerReg : ePacked) == ZOR_UNDEF ? eConv : (bOne ? eOnePerReg : ePacked);
	}
	ASSERT_NE(eOnePerReg, ZOR_UNDEF);
	ASSERT_NE(ePacked, ZOR_UNDEF);
	struct Case {
		ZEL_UINT32 eConversion;
		ZEL_UINT32 uSwizzle;
		bool bApart;
	};
	const Case asCases[] = {
	    {MOVHW_CONV_FMT_MOV32, ZOR_UNDEF, false}, {MOVHW_CONV_FMT_MOV16, 0x01, false}, {eOnePerReg, 0x3210, false},
	    {eOnePerReg, 0x10, false},                {eOnePerReg, 0x01, true},           {eOnePerReg, ZOR_UNDEF, true},
	    {ePacked, 0x10, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("conversion " + std::to_string(sCase.eConversion) + " swizzle " + std::to_string(sCase.uSwizzle));
		Ok([&] {
			IrBuilder sBuilder(psState);
			Program sProgram = MakeProgram(psState, sBuilder, 1, 2);
			ZEL_UINT32 auSrc[2];
			for (ZEL_UINT32 &uSrc : auSrc) {
				uSrc = sBuilder.Temp();
				Add(psState, sBuilder, sProgram.psBlock, uSrc, sProgram.auIn[0], sProgram.auIn[0]);
			}
			INST *psMove = sBuilder.Append(sProgram.psBlock, IMOVHW);
			SetDestCount(psState, psMove, 2);
			SetArgumentCount(psState, psMove, 5);
			psMove->u.psMovHw->uBurstCount = 2;
			psMove->u.psMovHw->eIndexType = MOVHW_INDEX_NONE;
			psMove->u.psMovHw->eConversion = sCase.eConversion;
			psMove->u.psMovHw->uSwizzle = sCase.uSwizzle;
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, sCase.eConversion);
			SetSrcUnused(psState, psMove, 1);
			SetSrcUnused(psState, psMove, 2);
			ZEL_UINT32 auDest[2];
			for (ZEL_UINT32 u = 0; u < 2; u++) {
				auDest[u] = sBuilder.Temp();
				SetDest(psState, psMove, u, ZOR_REGTYPE_TEMP, auDest[u]);
				SetSrc(psState, psMove, 3 + u, ZOR_REGTYPE_TEMP, auSrc[u]);
			}
			Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], auDest[0], auDest[1]);
			Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[1], auDest[1], auDest[1]);
			MakeMainProgram(psState, sProgram.psMain);
			InspectBuild(psState, ZEL_FALSE, [&](REGALLOC_STATE *psRegState) {
				for (ZEL_UINT32 uSrc : auSrc) {
					for (ZEL_UINT32 uDest : auDest) {
						EXPECT_EQ(IntfGraphIsEdge(psRegState->psIntfGraph, psRegState->uTempStart + uSrc,
						                          psRegState->uTempStart + uDest) != 0,
						          sCase.bApart);
					}
				}
			});
			sBuilder.ReleaseAll();
		});
	}
}

// A value bound to a vertex input and to a hardware temporary meets no pool of
// both: it splits into one copy per binding. Its immediate load then writes
// a new uniform temporary, which a copy moves into the chain, so that only
// the copy needs the chain's pools.
TEST_F(RegAllocColourFixture, ConflictingChainLoadsItsImmediateIntoAUniformTemporary)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 1, 1);
		const ZEL_UINT32 uT = sProgram.auIn[0];
		Add(psState, sBuilder, sProgram.psBlock, sProgram.auOut[0], uT, uT);
		INST *psLoad = sBuilder.Append(sProgram.psBlock, ILIMM);
		SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, uT);
		SetSrc(psState, psLoad, 0, ZOR_REGTYPE_IMMEDIATE, 7);
		MakeMainProgram(psState, sProgram.psMain);
		FIXED_REG *psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_HWTEMP, 5, 1);
		psOut->uVRegType = ZOR_REGTYPE_TEMP;
		psOut->auVRegNum[0] = uT;
		UseDefSetFixedRegUse(psState, psOut, 0);
		InspectBuild(psState, ZEL_TRUE, [](REGALLOC_STATE *) {});
		ASSERT_EQ(psLoad->asDest[0].uType, ZOR_REGTYPE_TEMP);
		EXPECT_NE(psLoad->asDest[0].uNumber, uT);
		EXPECT_TRUE(IsUniformRegister(&psLoad->asDest[0]));
		const INST *psCopy = GetNextInst(psLoad);
		ASSERT_NE(psCopy, nullptr);
		EXPECT_EQ(psCopy->eOpcode, IMOV);
		EXPECT_EQ(psCopy->asArg[0].uNumber, psLoad->asDest[0].uNumber);
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
}

// A copy between two partly used values merges them: the half-register
// write into the copy while the original's other half is still read takes
// the merged register as its mask source and keeps every byte of it.
TEST_F(RegAllocColourFixture, MergingPartlyUsedValuesMasksTheHalfWriteBetweenThem)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 2, 2);
		CODEBLOCK *psBlock = sProgram.psBlock;
		const ZEL_UINT32 uA = sBuilder.Temp();
		const ZEL_UINT32 uB = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uA, sProgram.auIn[0], sProgram.auIn[0]);
		Move(psState, sBuilder, psBlock, uB, uA);
		ARG sB;
		ARG sIn;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uB, &sB);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, sProgram.auIn[1], &sIn);
		INST *psHalfWrite = CreateFOPInst(psState, &sB, 1, &sIn, FLOAT_FMT_F32, 0);
		AppendInst(psState, psBlock, psHalfWrite);
		// Byte 0 of the original, byte 2 of the copy.
		for (ZEL_UINT32 u = 0; u < 2; u++) {
			INST *psAnd = sBuilder.Append(psBlock, IAND);
			SetDest(psState, psAnd, 0, ZOR_REGTYPE_TEMP, sProgram.auOut[u]);
			SetSrc(psState, psAnd, 0, ZOR_REGTYPE_TEMP, u == 0 ? uA : uB);
			SetSrc(psState, psAnd, 1, ZOR_REGTYPE_IMMEDIATE, u == 0 ? 0xFFU : 0xFF0000U);
		}
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN, [&](ZOR_STATE *, REGALLOC_STATE *, ColourOutcome &) {
			EXPECT_EQ(psHalfWrite->asDest[0].uNumber, uA);
			EXPECT_EQ(psHalfWrite->asArg[FOP_MASKDEST_SOURCE_IDX].uType, ZOR_REGTYPE_TEMP);
			EXPECT_EQ(psHalfWrite->asArg[FOP_MASKDEST_SOURCE_IDX].uNumber, uA);
			EXPECT_EQ(GetLiveBytesInDest(psState, psHalfWrite, 0), ALL_BYTES_LIVE);
		});
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		for (const INST *psInst : BlockInsts(psBlock)) {
			EXPECT_NE(psInst->eOpcode, IMOV);
		}
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
}

// Copies between a chain member and a value outside any chain merge: the
// value takes the member's place in the chain, or the copy of a member
// becomes the member, and the chain stays consecutive.
TEST_F(RegAllocColourFixture, CopiesIntoAndOutOfAChainMergeWithIt)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Program sProgram = MakeProgram(psState, sBuilder, 2, 2);
		CODEBLOCK *psBlock = sProgram.psBlock;
		CreateRegisterGroupIndex(psState);
		const ZEL_UINT32 uA = sBuilder.Temp();
		const ZEL_UINT32 uB = sBuilder.Temp();
		Add(psState, sBuilder, psBlock, uA, sProgram.auIn[0], sProgram.auIn[0]);
		Add(psState, sBuilder, psBlock, uB, sProgram.auIn[0], sProgram.auIn[1]);
		const ZEL_UINT32 auG[2] = {sBuilder.Temp(), sBuilder.Temp()};
		ARG asG[2];
		for (ZEL_UINT32 u = 0; u < 2; u++) {
			InitInstArg(psState, ZOR_REGTYPE_TEMP, auG[u], &asG[u]);
		}
		MakeArgsConsecutive(psState, asG, 2, REG_GROUP_PRI_MANDATORY, 0);
		Move(psState, sBuilder, psBlock, auG[0], uA);
		Move(psState, sBuilder, psBlock, auG[1], uB);
		const ZEL_UINT32 uCopy = sBuilder.Temp();
		Move(psState, sBuilder, psBlock, uCopy, auG[1]);
		Add(psState, sBuilder, psBlock, sProgram.auOut[0], auG[0], auG[1]);
		Add(psState, sBuilder, psBlock, sProgram.auOut[1], uCopy, uCopy);
		MakeMainProgram(psState, sProgram.psMain);
		BindMainInputsToTemporaries(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		ColourOutcome sOutcome = ColourProgram(psState, PROGRAM_MAIN);
		EXPECT_EQ(sOutcome.uSpilled, 0U);
		for (const INST *psInst : BlockInsts(psBlock)) {
			EXPECT_NE(psInst->eOpcode, IMOV);
		}
		EXPECT_EQ(CheckIr(psState), "");
		sBuilder.ReleaseAll();
	});
	EXPECT_EQ(sColouring, "");
}

// Two chains of three, G and H, joined by one copy H[uDestPos] <- G[uSrcPos];
// every other G member dies before any other H member is written, unless
// uClash names one read again at the end (it then interferes with every H
// member written after the copy). Either the chains are laid over each
// other at the pair, members opposite each other becoming one register, or
// the copy stays; the colouring and the program's meaning are checked
// either way.
struct ChainCopyCase {
	const char *pszName;
	ZEL_UINT32 uSrcPos;
	ZEL_UINT32 uDestPos;
	ZEL_UINT32 ePriority;
	ZEL_UINT32 uClash;
	ZEL_UINT32 uTempLimit;
	// The merged chain from its head, as 'g'/'h' and a position; empty
	// when the copy stays.
	const char *pszChain;
	bool bCopyStays;
};

void PrintTo(const ChainCopyCase &sCase, std::ostream *psOut)
{
	*psOut << sCase.pszName;
}

class ChainCopyTest : public RegAllocColourFixture, public ::testing::WithParamInterface<ChainCopyCase> {};

const ChainCopyCase g_asChainCopyCases[] = {
	    {"aligned", 1, 1, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 64, "g0 g1 g2", false},
	    {"aligned at the heads", 0, 0, REG_GROUP_PRI_LOW, ZOR_UNDEF, 64, "g0 g1 g2", false},
	    {"destination chain starts earlier", 0, 1, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 64, "h0 g0 g1 g2", false},
	    {"source chain starts earlier", 1, 0, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 64, "g0 g1 g2 h2", false},
	    {"clash cuts a weak link of the copy's chain", 1, 1, REG_GROUP_PRI_LOW, 2, 64, "g0 g1 g2", false},
	    {"clash on a mandatory chain", 1, 1, REG_GROUP_PRI_MANDATORY, 2, 64, "", true},
	    {"clash before the pair", 1, 1, REG_GROUP_PRI_HIGH, 0, 64, "g0 g1 g2", false},
	    // Merged prefix and suffix of 2 each: the chain limit is the budget.
	    {"merged chain within the limit", 1, 1, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 5, "g0 g1 g2", false},
	    {"merged chain over the limit", 1, 1, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 4, "", true},
	    {"offset chain over the limit", 0, 1, REG_GROUP_PRI_MANDATORY, ZOR_UNDEF, 5, "", true},
};

TEST_P(ChainCopyTest, CopyBetweenTwoChainsMergesThemMemberByMember)
{
	{
		const ChainCopyCase &sCase = GetParam();
		sParams.uTempRegisterLimit = sCase.uTempLimit;
		std::string sChain;
		ZEL_UINT32 uMoves = ZOR_UNDEF;
		ColourOutcome sOutcome;
		HarnessReport sReport;
		Ok([&] {
			IrBuilder sBuilder(psState);
			Program sProgram = MakeProgram(psState, sBuilder, 2, 3);
			CODEBLOCK *psBlock = sProgram.psBlock;
			CreateRegisterGroupIndex(psState);
			const std::vector<ZEL_UINT32> auG = NewChain(psState, sBuilder, 3, sCase.ePriority);
			const std::vector<ZEL_UINT32> auH = NewChain(psState, sBuilder, 3, sCase.ePriority);
			for (ZEL_UINT32 u = 0; u < 3; u++) {
				Add(psState, sBuilder, psBlock, auG[u], sProgram.auIn[u % 2], sProgram.auIn[u / 2]);
			}
			// The other G members die here, except a clashing one.
			const ZEL_UINT32 uSum = sBuilder.Temp();
			Add(psState, sBuilder, psBlock, uSum, sProgram.auIn[0], sProgram.auIn[1]);
			for (ZEL_UINT32 u = 0; u < 3; u++) {
				if (u != sCase.uSrcPos && u != sCase.uClash) {
					Add(psState, sBuilder, psBlock, uSum, uSum, auG[u]);
				}
			}
			Move(psState, sBuilder, psBlock, auH[sCase.uDestPos], auG[sCase.uSrcPos]);
			for (ZEL_UINT32 u = 0; u < 3; u++) {
				if (u != sCase.uDestPos) {
					Add(psState, sBuilder, psBlock, auH[u], uSum, sProgram.auIn[u % 2]);
				}
			}
			Add(psState, sBuilder, psBlock, sProgram.auOut[0], auH[0], auH[2]);
			Add(psState, sBuilder, psBlock, sProgram.auOut[1], auH[1], uSum);
			Add(psState, sBuilder, psBlock, sProgram.auOut[2], sCase.uClash != ZOR_UNDEF ? auG[sCase.uClash] : uSum,
			    uSum);
			MakeMainProgram(psState, sProgram.psMain);
			BindMainInputsToTemporaries(psState);
			InstallRegisterColouringCheck(psState, &sColouring);
			sReport = ColourKeepingMeaning(psState, sProgram.psMain, &sOutcome, [&](ZOR_STATE *, REGALLOC_STATE *, ColourOutcome &) {
					uMoves = CountMoves(psBlock);
					const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, auG[sCase.uSrcPos]);
					for (const REGISTER_GROUP *psMember = psGroup != nullptr ? psGroup->psHead : nullptr;
					     psMember != nullptr; psMember = psMember->psNext) {
						for (ZEL_UINT32 u = 0; u < 3; u++) {
							if (psMember->uRegister == auG[u] || psMember->uRegister == auH[u]) {
								sChain += std::string(sChain.empty() ? "" : " ") +
								          (psMember->uRegister == auG[u] ? "g" : "h") + std::to_string(u);
							}
						}
					}
					// A member that is not in the merged chain was renamed away.
					for (ZEL_UINT32 u = 0; u < 3; u++) {
						const USEDEF_CHAIN *psRefs = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auH[u]);
						const bool bInChain = sChain.find("h" + std::to_string(u)) != std::string::npos;
						if (!sCase.bCopyStays && !bInChain && u != sCase.uClash) {
							EXPECT_TRUE(psRefs == nullptr || psRefs->uUseDefCount == 0) << "h" << u;
						}
					}
				});
			sBuilder.ReleaseAll();
		});
		EXPECT_EQ(uMoves, sCase.bCopyStays ? 1U : 0U);
		if (!sCase.bCopyStays) {
			EXPECT_EQ(sChain, sCase.pszChain);
		}
		if (sOutcome.uSpilled == 0 && !sOutcome.bRestart) {
			EXPECT_TRUE(sReport.bSame) << sReport.sText;
			EXPECT_GT(sReport.uTrialsCompared, 0U);
		}
		EXPECT_EQ(sColouring, "");
	}
}

// A copy into an output bound to its fixed register keeps the output and
// takes in the source, whose chain cannot follow it there: the source's
// chain must first give up its weak link, and a mandatory one keeps the
// copy. A copy between two members of one chain is coalesced only once a
// weak link between them is cut.
TEST_F(RegAllocColourFixture, CopiesAcrossAFixedRegisterOrWithinOneChainCutWeakLinksFirst)
{
	for (const bool bIntoOutput : {true, false}) {
		for (const ZEL_UINT32 ePriority : {REG_GROUP_PRI_LOW, REG_GROUP_PRI_MANDATORY}) {
			SCOPED_TRACE(std::string(bIntoOutput ? "into an output" : "within a chain") + " priority " +
			             std::to_string(ePriority));
			TestState sState;
			ZOR_STATE *psCaseState = sState.psState;
			std::string sCheck;
			ZEL_UINT32 uMoves = ZOR_UNDEF;
			bool bLinked = false;
			HarnessReport sReport;
			const ZEL_UINT32 uCode = sState.Run([&] {
				psCaseState->psSAOffsets = &sParams;
				psCaseState->uCompilerFlags2 |= TV2_NO_INTERNALREGS_ALLOC;
				IrBuilder sBuilder(psCaseState);
				Program sProgram = MakeProgram(psCaseState, sBuilder, 1, 1);
				CODEBLOCK *psBlock = sProgram.psBlock;
				CreateRegisterGroupIndex(psCaseState);
				const std::vector<ZEL_UINT32> auH = NewChain(psCaseState, sBuilder, 3, ePriority);
				const ZEL_UINT32 uSum = sBuilder.Temp();
				Add(psCaseState, sBuilder, psBlock, auH[0], sProgram.auIn[0], sProgram.auIn[0]);
				Add(psCaseState, sBuilder, psBlock, auH[1], auH[0], sProgram.auIn[0]);
				Add(psCaseState, sBuilder, psBlock, uSum, auH[0], auH[1]);
				if (bIntoOutput) {
					Move(psCaseState, sBuilder, psBlock, sProgram.auOut[0], auH[1]);
				} else {
					// h2 takes h1's value once h1 is dead: the two never interfere.
					Move(psCaseState, sBuilder, psBlock, auH[2], auH[1]);
					Add(psCaseState, sBuilder, psBlock, sProgram.auOut[0], auH[2], uSum);
				}
				MakeMainProgram(psCaseState, sProgram.psMain);
				BindMainInputsToTemporaries(psCaseState);
				FIXED_REG_LIST *psList = psCaseState->apsProgram[PROGRAM_MAIN];
				for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
					FIXED_REG *psFixed = FIXED_REG_FROM_ENTRY(psEntry);
					if (psFixed->auVRegNum[0] == sProgram.auOut[0]) {
						ModifyFixedRegPhysicalReg(psCaseState, psFixed, ZOR_REGTYPE_HWTEMP, 5);
						SetupFixedVRegGroups(psCaseState, psFixed);
					}
				}
				InstallRegisterColouringCheck(psCaseState, &sCheck);
				ColourOutcome sOutcome;
				sReport = ColourKeepingMeaning(psCaseState, sProgram.psMain, &sOutcome, [&](ZOR_STATE *, REGALLOC_STATE *, ColourOutcome &) {
						uMoves = CountMoves(psBlock);
						// The link before the copy's source, or after it within the chain.
						const REGISTER_GROUP *psCut = FindRegisterGroup(psCaseState, auH[bIntoOutput ? 0 : 1]);
						bLinked = psCut != nullptr && psCut->psNext != nullptr;
					});
				psCaseState->pfnRegAllocApplyHook = nullptr;
				sBuilder.ReleaseAll();
				psCaseState->psSAOffsets = nullptr;
			});
			ASSERT_EQ(uCode, TV_OK) << sState.Alloc().sPrinted;
			const bool bWeak = ePriority != REG_GROUP_PRI_MANDATORY;
			EXPECT_EQ(uMoves, bWeak ? 0U : 1U);
			EXPECT_EQ(bLinked, !bWeak);
			EXPECT_TRUE(sReport.bSame) << sReport.sText;
			EXPECT_EQ(sCheck, "");
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainCopyTest, ::testing::ValuesIn(g_asChainCopyCases),
                         [](const ::testing::TestParamInfo<ChainCopyCase> &sInfo) {
	                         std::string sName;
	                         for (const char *psz = sInfo.param.pszName; *psz != '\0'; psz++) {
		                         sName += std::isalnum(static_cast<unsigned char>(*psz)) ? *psz : '_';
	                         }
	                         return sName;
                         });

} // namespace
