// Per-source-line cost statistics.
#include <cstring>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/source_line_costs.h"
#include "cfg/walk.h"
#include "ir/inst_types.h"
#include "support/ir_block_fixture.h"

namespace {

// Gives instructions known source lines, runs the block callback over a function's graph and
// checks the cost added up for each line. Walks add to the shared auCosts, which sContext reaches
// through a raw pointer, so a test that needs fresh totals clears the vector at its existing size.
// Call counts are optional and scale a function's costs by its place in the function list.
class SrcPosTest : public IrBlockTest {
protected:
	std::vector<ZEL_UINT32> auCosts;
	SRCPOS_COUNT_CONTEXT sContext = {};

	void SetUp() override
	{
		IrBlockTest::SetUp();
		psState->uTotalLines = 10;
		auCosts.assign(11, 0);
		sContext.puLineCosts = auCosts.data();
		sContext.bIncludeCallBlocks = ZEL_TRUE;
	}

	INST *At(CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_INT32 iLine)
	{
		INST *psInst = B.Append(psBlock, eOpcode);
		psInst->sSrcPosition.uSrcLine = iLine;
		return psInst;
	}

	void Walk(FUNC *psFunc) { DoOnCfgBlocks(psState, &psFunc->sCfg, nullptr, SrcPos_AccumulateBlockCounts, ZEL_TRUE, &sContext); }
};

TEST_F(SrcPosTest, CostsByPipeTimesTheCallCount)
{
	Ok([&] {
		// The function built last stands first in the list, so psFunc takes auCounts[0] = 3 and
		// psOther, though built earlier, takes auCounts[1] = 5.
		FUNC *psOther = B.Func(1);
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		At(psBlock, IFPOW, 1);
		At(psBlock, IMOVHW, 2)->u.psMovHw->uBurstCount = 2;
		At(psBlock, IAND, 3);
		At(psBlock, IFRCP, 4);
		INST *psSin = At(psBlock, IFSIN, 4);
		psSin->u.psSinCos->uForm = 1;
		INST *psItr = At(psBlock, IFITERATIONP, 5);
		psItr->u.psIteration->uRepeat = 2;
		psItr->u.psIteration->eWCacheMode = 2;
		At(psBlock, IFITERATION, 5)->u.psIteration->uRepeat = 3;
		At(psBlock, IPCK, 6)->u.psPckTo->uChanCount = 3;
		At(psBlock, INOP, 7);
		At(psBlock, IMOV, ZOR_SRCLINE_INTERNAL);
		At(psBlock, IMOV, ZOR_SRCLINE_UNDEFINED);
		At(B.Block(psOther, 0), IMOV, 8);

		// The function stands first in the function list: count 3.
		ZEL_UINT32 auCounts[2] = {3, 5};
		CALL_COUNTS sCounts = {2, auCounts};
		sContext.psCallCounts = &sCounts;
		Walk(psFunc);
		Walk(psOther);
		EXPECT_EQ(auCosts, (std::vector<ZEL_UINT32>{3, 99, 24, 12, 3 * 4 + 3 * 56, 3 * 2 + 3 + 3 * 3, 3 * 4 * 3, 0, 5, 0, 3}));

		// Without counts every function counts once.
		auCosts.assign(11, 0);
		sContext.psCallCounts = nullptr;
		Walk(psFunc);
		EXPECT_EQ(auCosts[1], 33U);
		EXPECT_EQ(auCosts[2], 8U);
	});
}

TEST_F(SrcPosTest, SecondaryProgramAndNestedGraphs)
{
	Ok([&] {
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		psState->psConstCalcProg = psSecondary;
		At(B.Block(psSecondary, 0), IMOV, 1);
		Walk(psSecondary);
		EXPECT_EQ(auCosts[1], 0U);
		psState->psConstCalcProg = nullptr;

		// A placeholder block whose region holds a further region.
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psOuter = B.Block(psFunc, 0);
		B.Uncond(psOuter, B.Block(psFunc, 1));
		At(psOuter, IMOV, 1);
		CFG *apsNested[2];
		CODEBLOCK *psPlaceholder = psOuter;
		for (int i = 0; i < 2; i++) {
			CFG *psCfg = ZorAllocType<CFG>(psState);
			std::memset(psCfg, 0, sizeof(*psCfg));
			psCfg->psFunc = psFunc;
			CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
			CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
			SetExitBlock(psState, psExit);
			psCfg->psEntry = psEntry;
			B.Uncond(psEntry, psExit);
			At(psEntry, IMOV, 2 + i);
			At(psExit, IAND, 2 + i);
			psPlaceholder->uFlags |= ZOR_CODEBLOCK_NESTED_CFG;
			psPlaceholder->u.psNestedCfg = psCfg;
			psPlaceholder = psEntry;
			apsNested[i] = psCfg;
		}
		Walk(psFunc);
		EXPECT_EQ(auCosts[1], 1U);
		EXPECT_EQ(auCosts[2], 5U);
		EXPECT_EQ(auCosts[3], 5U);
		(void)apsNested;
		// Dissolves the nested graphs so that the function does not end the test with placeholder
		// blocks.
		FlattenNestedCfgs(psState, &psFunc->sCfg);
	});
}

TEST_F(SrcPosTest, BadLinesAndCallCountsAreInternalErrors)
{
	FUNC *psFunc = nullptr;
	INST *psInst = nullptr;
	ZEL_UINT32 auCounts[1] = {ZOR_UNDEF};
	CALL_COUNTS sCounts = {1, auCounts};
	Ok([&] {
		B.Func(1);
		psFunc = B.Func(1);
		psInst = At(B.Block(psFunc, 0), IMOV, 4);
	});
	sContext.psCallCounts = &sCounts;
	EXPECT_EQ(Abort([&] { Walk(psFunc); }), "uCallCount != 0xFFFFFFFFU");
	sCounts.uFuncCount = 0;
	psInst->sSrcPosition.uSrcLine = 11;
	EXPECT_EQ(Abort([&] { Walk(psFunc); }), "uSrcLine <= psState->uTotalLines");
	// Neither aborted walk may have written a cost.
	EXPECT_EQ(auCosts, std::vector<ZEL_UINT32>(11, 0));
}

TEST_F(SrcPosTest, FunctionBeyondTheCountsIsAnInternalError)
{
	FUNC *psOld = nullptr;
	ZEL_UINT32 auCounts[1] = {1};
	CALL_COUNTS sCounts = {1, auCounts};
	Ok([&] {
		// Built first, so psOld stands second in the list: index 1, with only one count given.
		psOld = B.Func(1);
		B.Func(1);
		At(B.Block(psOld, 0), IMOV, 4);
	});
	sContext.psCallCounts = &sCounts;
	EXPECT_EQ(Abort([&] { Walk(psOld); }), "uFuncIdx < psCallCounts->uFuncCount");
}

} // namespace
