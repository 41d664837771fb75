// Where two instructions may be merged, and the merge.
#include <cstring>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/fold_placement.h"
#include "cfg/walk.h"
#include "ir/inst_types.h"
#include "support/ir_block_fixture.h"

namespace {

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
		// A value read in another function is not SSA form.
		RemoveAndFreeInst(psState, psElsewhere);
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

} // namespace
