// Building predecessor arrays once conversion is over, and walking fixed registers.
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// The tests build small control flow graphs by hand, then compare the predecessor arrays kept
// during front-end edits with those a pass over the finished blocks writes.
class PredecessorArrayTest : public IrBuilderTest {};

TEST_F(PredecessorArrayTest, ArraysFollowBlockAndSuccessorOrder)
{
	Ok([&] {
		// 0 -> {1, 2}; 1 -> 3; 2 -> 3; 3 -> exit 4, linked in another order.
		FUNC *psFunc = B.Func(5);
		// Edges into block 3 are made from block 2 before block 1, so the edit-time array reads
		// {2, 1} and cannot pass for block order.
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		B.Uncond(psJoin, B.Block(psFunc, 4));
		B.Uncond(B.Block(psFunc, 2), psJoin);
		B.Uncond(B.Block(psFunc, 1), psJoin);
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 2), B.Block(psFunc, 1));
		SwapCondBlockSuccessors(psState, B.Block(psFunc, 0));
		// The front end's own arrays follow its edits.
		EXPECT_EQ(BlockPreds(psJoin), (std::vector<CODEBLOCK *>{B.Block(psFunc, 2), B.Block(psFunc, 1)}));
		EXPECT_IR_VALID(psState);

		// Block 0 adds two edges, blocks 1, 2 and 3 one each and the exit none: 2 + 1 + 1 + 1 + 0
		// = 5.
		ZEL_UINT32 uSuccs = 0;
		for (ZEL_UINT32 i = 0; i < psFunc->sCfg.uNumBlocks; i++) {
			uSuccs += SetSuccessorPredecessors(psState, B.Block(psFunc, i));
		}
		// Raised only after the loop has handled all blocks, so the last validity check sees the
		// finished arrays together with the flag.
		psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
		EXPECT_EQ(uSuccs, 5U);
		EXPECT_EQ(BlockPreds(psJoin), (std::vector<CODEBLOCK *>{B.Block(psFunc, 1), B.Block(psFunc, 2)}));
		EXPECT_EQ(BlockPreds(B.Block(psFunc, 2)), (std::vector<CODEBLOCK *>{B.Block(psFunc, 0)}));
		for (ZEL_UINT32 i = 0; i < psFunc->sCfg.uNumBlocks; i++) {
			EXPECT_EQ(B.Block(psFunc, i)->uFlags & ZOR_CODEBLOCK_FRONT_END_PREDS, 0U);
		}
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(PredecessorArrayTest, ASuccessorCountedWithoutPredecessorsAborts)
{
	CODEBLOCK *psFrom = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		psFrom = B.Block(psFunc, 0);
		// The edge from 0 to 1 stays while the target's count says it has no predecessors.
		B.Block(psFunc, 1)->uNumPreds = 0;
	});
	AbortResult r = S.RunCapture([&] { SetSuccessorPredecessors(psState, psFrom); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("psSucc->uNumPreds"), std::string::npos);
}

void CollectFixedReg(ZOR_STATE *, FIXED_REG *psFixedReg, void *pvUser)
{
	// The cast is unchecked, so callers must pass the address of exactly this vector type.
	static_cast<std::vector<FIXED_REG *> *>(pvUser)->push_back(psFixedReg);
}

TEST_F(PredecessorArrayTest, FixedRegistersAreVisitedProgramByProgramInListOrder)
{
	Ok([&] {
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
		// The secondary register is created first and still expected last, so creation order
		// cannot explain the result.
		FIXED_REG *psSecondary = CreateFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 0, 1);
		FIXED_REG *psOutput = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SHARED, 1, 1);
		FIXED_REG *psInput = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 5, 1);
		std::vector<FIXED_REG *> apsSeen;
		ForAllFixedRegs(psState, CollectFixedReg, &apsSeen);
		EXPECT_EQ(apsSeen, (std::vector<FIXED_REG *>{psInput, psOutput, psSecondary}));
	});
}

} // namespace
