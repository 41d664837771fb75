// Test types, fold placement and source-line costs.
#include <cstring>
#include <vector>

#include "cfg/walk.h"
#include "ir/inst_types.h"
#include "ir/test_type.h"
#include "ir_block_fixture.h"
#include "zor/pool_alloc.h"

namespace {

class TestTypeTest : public IrBlockTest {};

TEST_F(TestTypeTest, InversionNegatesEveryTestAndIsItsOwnInverse)
{
	const struct {
		TEST_TYPE eTest;
		TEST_TYPE eInverse;
	} asCases[] = {
	    {TEST_TYPE_GT, TEST_TYPE_LTE},    {TEST_TYPE_GTE, TEST_TYPE_LT},     {TEST_TYPE_EQ, TEST_TYPE_NEQ},
	    {TEST_TYPE_LT, TEST_TYPE_GTE},    {TEST_TYPE_LTE, TEST_TYPE_GT},     {TEST_TYPE_NEQ, TEST_TYPE_EQ},
	    {TEST_TYPE_NOT_GTE, TEST_TYPE_NOT_LT}, {TEST_TYPE_NOT_LT, TEST_TYPE_NOT_GTE},
	};
	Ok([&] {
		for (IOPCODE eOpcode : {IUCOMP32, IFCOMP, IMOVC}) {
			INST *psInst = B.Inst(eOpcode);
			for (const auto &sCase : asCases) {
				SetInstTestType(psState, psInst, sCase.eTest);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eTest);
				InvertInstTestType(psState, psInst);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eInverse) << eOpcode << " " << sCase.eTest;
				InvertInstTestType(psState, psInst);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eTest);
			}
		}
	});
}

TEST_F(TestTypeTest, TestAccessorsRefuseOtherTypesAndValues)
{
	INST *psComp = nullptr, *psMov = nullptr;
	Ok([&] {
		psComp = B.Inst(IICOMP16);
		psMov = B.Inst(IMOV);
	});
	EXPECT_EQ(Abort([&] { GetInstTestType(psState, psMov); }), "");
	EXPECT_EQ(Abort([&] { SetInstTestType(psState, psComp, TEST_TYPE_INVALID); }), "eTestType != TEST_TYPE_INVALID");
	EXPECT_EQ(Abort([&] { SetInstTestType(psState, psComp, TEST_TYPE_COUNT); }), "eTestType < TEST_TYPE_COUNT");
	EXPECT_EQ(Abort([&] {
		psComp->u.psIntCompare->eTestType = TEST_TYPE_COUNT;
		InvertInstTestType(psState, psComp);
	}),
	          "");
	EXPECT_EQ(psComp->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_COUNT));
}

TEST_F(TestTypeTest, OnlyIntegerTestsAndFloatTestsWithoutSpecialValuesMayBeInverted)
{
	Ok([&] {
		for (ZEL_UINT32 uOpcode = IUCOMP8; uOpcode <= ICOMP235; uOpcode++) {
			EXPECT_TRUE(IsTestTypeOpcode(psState, B.Inst(static_cast<IOPCODE>(uOpcode)))) << uOpcode;
		}
		EXPECT_FALSE(IsTestTypeOpcode(psState, B.Inst(IFCOMPBOOL)));
		EXPECT_FALSE(IsTestTypeOpcode(psState, B.Inst(IFATANHP)));
		INST *psFComp = B.Inst(IFCOMP);
		INST *psMovc = B.Inst(IMOVC);
		EXPECT_TRUE(IsTestTypeOpcode(psState, psFComp));
		EXPECT_FALSE(IsTestTypeOpcode(psState, psMovc));
		psState->uCompilerFlags |= TV_FPMATH_SPECIAL_VALUES;
		EXPECT_FALSE(IsTestTypeOpcode(psState, psFComp));
		EXPECT_TRUE(IsTestTypeOpcode(psState, B.Inst(IUCOMP8)));
	});
}

class FoldTest : public IrBlockTest {
protected:
	FUNC *psFunc = nullptr;
	CODEBLOCK *psEntry = nullptr;
	CODEBLOCK *psNext = nullptr;

	void Build()
	{
		Chains(true);
		Ok([&] {
			psFunc = B.Func(3);
			psEntry = B.Block(psFunc, 0);
			psNext = B.Block(psFunc, 1);
			B.Uncond(psEntry, psNext);
			B.Uncond(psNext, B.Block(psFunc, 2));
			CalcDominators(psState, &psFunc->sCfg);
		});
	}

	// IMOV of uSrc (a temporary, or an immediate when ZOR_UNDEF) into a new temporary.
	INST *Mov(CODEBLOCK *psBlock, ZEL_UINT32 uSrc, ZEL_UINT32 *puDest = nullptr)
	{
		INST *psInst = B.Inst(IMOV);
		ZEL_UINT32 uDest = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		if (uSrc == ZOR_UNDEF) {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 5);
		} else {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
		}
		AppendInst(psState, psBlock, psInst);
		if (puDest != nullptr) {
			*puDest = uDest;
		}
		return psInst;
	}
};

TEST_F(FoldTest, InOneBlock)
{
	Build();
	Ok([&] {
		ZEL_UINT32 uA, uB, uC;
		INST *psFirst = Mov(psEntry, ZOR_UNDEF, &uA);
		INST *psSecond = Mov(psEntry, uA, &uB);
		// Adjacent: at the second's place, whatever the first writes.
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_FIRST_FORWARD);
		SetDest(psState, psFirst, 0, ZOR_REGTYPE_HWTEMP, 0);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_FIRST_FORWARD);
		SetDest(psState, psFirst, 0, ZOR_REGTYPE_TEMP, uA);

		// Not adjacent, every use of the first's result after the second: still forward.
		INST *psMiddle = Mov(psEntry, ZOR_UNDEF, &uC);
		RemoveInst(psState, psEntry, psMiddle);
		InsertInstBefore(psState, psEntry, psMiddle, psSecond);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_FIRST_FORWARD);

		// A use in between: the merged instruction must stay back, and may
		// only when what the second reads is not defined in between.
		SetSrc(psState, psMiddle, 0, ZOR_REGTYPE_TEMP, uA);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_SECOND_BACKWARD);
		SetSrc(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uC);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_NONE);
		SetSrc(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uA);
		// Its predicate counts as read too.
		ZEL_UINT32 uP = Pred();
		INST *psTest = B.Inst(IUCOMP32);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uP);
		InsertInstBefore(psState, psEntry, psTest, psSecond);
		SetPredSrc(psState, psSecond, uP, ZEL_FALSE);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_NONE);
		ClearPredicate(psState, psSecond);

		// The second writing data outside SSA form stays where it is.
		SetDest(psState, psSecond, 0, ZOR_REGTYPE_HWTEMP, 1);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_NONE);
		SetDest(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uB);
	});
}

TEST_F(FoldTest, AcrossBlocksAndFunctions)
{
	Build();
	Ok([&] {
		ZEL_UINT32 uA, uB, uOther;
		Mov(psEntry, ZOR_UNDEF, &uOther);
		INST *psFirst = Mov(psEntry, ZOR_UNDEF, &uA);
		INST *psSecond = B.Inst(IFADD);
		SetDest(psState, psSecond, 0, ZOR_REGTYPE_TEMP, Temp());
		SetSrc(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psSecond, 1, ZOR_REGTYPE_IMMEDIATE, 3);
		AppendInst(psState, psNext, psSecond);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_SECOND_BACKWARD);
		SetSrc(psState, psSecond, 1, ZOR_REGTYPE_TEMP, uOther);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_NONE);
		SetSrcUnused(psState, psSecond, 1);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_SECOND_BACKWARD);
		SetDest(psState, psSecond, 0, ZOR_REGTYPE_HWTEMP, 0);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psSecond), FOLD_MODE_NONE);

		FUNC *psOtherFunc = B.Func(1);
		INST *psElsewhere = Mov(B.Block(psOtherFunc, 0), uA, &uB);
		EXPECT_EQ(GetInstFoldMode(psState, psFirst, psElsewhere), FOLD_MODE_NONE);
	});
}

TEST_F(FoldTest, ApplyingAFoldPlacesTheFirstAndDeletesTheSecond)
{
	Build();
	INST *psFirst = nullptr, *psSecond = nullptr;
	Ok([&] {
		ZEL_UINT32 uA, uB;
		psFirst = Mov(psEntry, ZOR_UNDEF, &uA);
		INST *psMiddle = Mov(psEntry, ZOR_UNDEF, &uB);
		psSecond = Mov(psEntry, ZOR_UNDEF);
		ApplyInstFold(psState, psFirst, psSecond, FOLD_MODE_FIRST_FORWARD);
		EXPECT_EQ(BlockInsts(psEntry), (std::vector<INST *>{psMiddle, psFirst}));
		psSecond = Mov(psNext, ZOR_UNDEF);
		ApplyInstFold(psState, psFirst, psSecond, FOLD_MODE_SECOND_BACKWARD);
		EXPECT_EQ(BlockInsts(psEntry), (std::vector<INST *>{psMiddle, psFirst}));
		EXPECT_TRUE(BlockInsts(psNext).empty());
		psSecond = Mov(psNext, ZOR_UNDEF);
	});
	EXPECT_EQ(Abort([&] { ApplyInstFold(psState, psFirst, psSecond, FOLD_MODE_NONE); }),
	          "eFoldMode == FOLD_MODE_SECOND_BACKWARD");
}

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
	EXPECT_EQ(auCosts, std::vector<ZEL_UINT32>(11, 0));
}

TEST_F(SrcPosTest, FunctionBeyondTheCountsIsAnInternalError)
{
	FUNC *psOld = nullptr;
	ZEL_UINT32 auCounts[1] = {1};
	CALL_COUNTS sCounts = {1, auCounts};
	Ok([&] {
		psOld = B.Func(1);
		B.Func(1);
		At(B.Block(psOld, 0), IMOV, 4);
	});
	sContext.psCallCounts = &sCounts;
	EXPECT_EQ(Abort([&] { Walk(psOld); }), "uFuncIdx < psCallCounts->uFuncCount");
}

} // namespace
