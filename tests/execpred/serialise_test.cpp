// The duplication policy of a serialised level, the flag blocks of delayed
// sub-regions, the exit-selector test and the removal of trailing returns.
#include <vector>

#include "data/tree_map.h"
#include "execpred/cf_abstraction.h"
#include "execpred/serialise.h"
#include "hw/hw_const.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "support/ir_fixture.h"

namespace {

// Exercises separate helpers of the serialiser, some on plain numbers and some on small functions
// built by hand. Tests that need IR use this fixture, whose base supplies the compiler state
// psState and the builder B, and run their body inside Ok. They build blocks, call one helper,
// then inspect the resulting instructions, edges and block counts directly. The flag register in a
// sub-region record links the block that sets the flag to the block that tests it.
class SerialiseTest : public IrBuilderTest {};

TEST(SerialisePolicy, AvoidsDuplicationByWeightedSize)
{
	// Rows sit on both sides of a bound. For a sum of 14001 the bound is 1.75 x 14001 = 24501.75,
	// so 24500 is still copied and 24502 is the first whole total that avoids.
	struct {
		ZEL_UINT64 uSum;
		ZEL_UINT64 uTotal;
		bool bGroupOp;
		bool bAvoid;
	} asCases[] = {
	    // 10 000 instructions with 2.5 parents on average avoid, with 2.4 they
	    // are copied.
	    {10000, 25000, false, true},
	    {10000, 24000, false, false},
	    {14000, 24500, false, false},
	    {14000, 24501, false, true},
	    // Above 14 000 the total must exceed 1.75 times the sum.
	    {20000, 35000, false, false},
	    {20000, 35001, false, true},
	    {14001, 24500, false, false},
	    {14001, 24502, false, true},
	    // A group operation forces avoidance whatever the sizes.
	    {1, 1, true, true},
	    {0, 0, false, false},
	    // Sizes past 32 bits (weighted sums of huge levels) keep their order.
	    {0x100000000ULL, 0x200000000ULL, false, true},
	};
	for (const auto &sCase : asCases) {
		EXPECT_EQ(ExecPredAvoidDuplication(sCase.uSum, sCase.uTotal, sCase.bGroupOp ? ZEL_TRUE : ZEL_FALSE) != ZEL_FALSE,
		          sCase.bAvoid)
		    << sCase.uSum << " " << sCase.uTotal;
	}
}

TEST_F(SerialiseTest, GroupOperationsAreFoundInABlock)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		B.Mov(psBlock, 3);
		EXPECT_FALSE(BlockHasGroupOp(psBlock));
		// These instructions stay outside the block, so the opcode alone decides the answer and
		// the block's own result cannot change yet.
		for (IOPCODE eOpcode : {IFDSX, IFDSY_FINE, ISMP, ISMPBIAS, ISWITCHVALUE, IBROADCAST_SAFE, IBROADCAST,
		                        ISELECT_FIRST_VALID, ISHADERGROUP}) {
			INST *psInst = B.Inst(eOpcode);
			EXPECT_TRUE(IsGroupOpInst(psInst)) << eOpcode;
		}
		// The sample follows a plain move, so the scan has to look past the first instruction to
		// find it.
		INST *psSample = B.Append(psBlock, ISMP);
		(void)psSample;
		EXPECT_TRUE(BlockHasGroupOp(psBlock));
	});
}

TEST_F(SerialiseTest, FlagBlocksAndSubRegionRecords)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		ZOR_SRC_POSITION sPos = psFunc->sCfg.psEntry->sSrcPosition;
		// A distinctive line number shows below whether the position passed in reaches what the
		// helpers create.
		sPos.uSrcLine = 42;
		TREE_MAP *psMap = TreeMapCreateUInt(psState);
		// Keys go in as 7 then 3, so both lookups must work whatever the insertion order. Two
		// records sharing a flag register would overwrite each other's flag.
		EXECPRED_SUB_REGION *psA = NewSubRegionRecord(psState, psMap, 7);
		EXECPRED_SUB_REGION *psB = NewSubRegionRecord(psState, psMap, 3);
		EXPECT_NE(psA->uFlagReg, psB->uFlagReg);
		EXPECT_EQ(TreeMapGetUInt(psMap, 7), psA);
		EXPECT_EQ(TreeMapGetUInt(psMap, 3), psB);

		CODEBLOCK *psSet = MakeSetFlagBlock(psState, &psFunc->sCfg, psA->uFlagReg, &sPos);
		std::vector<INST *> apsInsts = BlockInsts(psSet);
		ASSERT_EQ(apsInsts.size(), 1U);
		EXPECT_EQ(apsInsts[0]->eOpcode, ILIMM);
		EXPECT_EQ(apsInsts[0]->asDest[0].uNumber, psA->uFlagReg);
		EXPECT_EQ(apsInsts[0]->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, 1U);
		EXPECT_EQ(apsInsts[0]->sSrcPosition.uSrcLine, 42);
		EXPECT_EQ(psSet->sSrcPosition.uSrcLine, 42);

		// Starts undefined, so the later comparison with the destination proves that the helper
		// reported the predicate it used.
		ZEL_UINT32 uPred = ZOR_UNDEF;
		CODEBLOCK *psTest = EmitExitSelectorTest(psState, psA->uFlagReg, 1, &uPred, &psFunc->sCfg, &sPos);
		apsInsts = BlockInsts(psTest);
		ASSERT_EQ(apsInsts.size(), 1U);
		EXPECT_EQ(apsInsts[0]->eOpcode, IICOMP32);
		EXPECT_EQ(GetInstTestType(psState, apsInsts[0]), TEST_TYPE_EQ);
		EXPECT_EQ(apsInsts[0]->asDest[0].uType, ZOR_REGTYPE_PREDICATE);
		EXPECT_EQ(apsInsts[0]->asDest[0].uNumber, uPred);
		EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, psA->uFlagReg);
		EXPECT_EQ(apsInsts[0]->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		// The value 1 is a hardware constant, so the compare can read it directly and one
		// instruction is enough.
		EXPECT_EQ(apsInsts[0]->asArg[1].uNumber, FindHardwareConstantInt(psState, 1));
		// No integer source slot encodes an immediate: a value that is no
		// hardware constant is loaded first.
		const ZEL_UINT32 uFar = 0x12345U;
		// Guards the premise of the second half: were this value a hardware constant, no load
		// would be needed and the checks below would test the wrong path.
		ASSERT_EQ(FindHardwareConstantInt(psState, uFar), ZOR_UNDEF);
		psTest = EmitExitSelectorTest(psState, psA->uFlagReg, uFar, &uPred, &psFunc->sCfg, &sPos);
		apsInsts = BlockInsts(psTest);
		ASSERT_EQ(apsInsts.size(), 2U);
		EXPECT_EQ(apsInsts[0]->eOpcode, ILIMM);
		EXPECT_EQ(apsInsts[0]->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, uFar);
		EXPECT_EQ(apsInsts[1]->eOpcode, IICOMP32);
		EXPECT_EQ(apsInsts[1]->asArg[1].uType, ZOR_REGTYPE_TEMP);
		// The compare must read the very temporary that the load has just written.
		EXPECT_EQ(apsInsts[1]->asArg[1].uNumber, apsInsts[0]->asDest[0].uNumber);
		// The flag register is read through psA up to the last emission, so the map is released
		// after that.
		FreeSubRegionMap(psState, psMap);
	});
}

TEST(SerialiseSizeMap, CompareUInt64IsUnsigned)
{
	// Keys ascend, so index order gives the expected sign. A signed compare would fail on the last
	// two: 0x8000000000000000 would sort below 0 instead of above 0x7FFFFFFFFFFFFFFF.
	const ZEL_UINT64 auKeys[] = {0, 1, 0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, ~0ULL};
	for (size_t i = 0; i < 5; i++) {
		for (size_t j = 0; j < 5; j++) {
			ZEL_INT32 iExpected = i == j ? 0 : (i < j ? -1 : 1);
			EXPECT_EQ(CompareUInt64(nullptr, &auKeys[i], &auKeys[j]), iExpected) << i << " " << j;
		}
	}
}

TEST_F(SerialiseTest, TrailingReturnsBeforeTheExitAreDropped)
{
	Ok([&] {
		// 0 -> {1, 2}; 1 = return -> 4 (exit); 2 -> {3, 4}; 3 = return -> 1.
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *ps0 = B.Block(psFunc, 0);
		CODEBLOCK *ps1 = B.Block(psFunc, 1);
		CODEBLOCK *ps2 = B.Block(psFunc, 2);
		CODEBLOCK *ps3 = B.Block(psFunc, 3);
		CODEBLOCK *psExit = B.Block(psFunc, 4);
		B.Cond(ps0, ps1, ps2, 1);
		B.Cond(ps2, ps3, psExit, 2);
		B.Append(ps1, IRETURN);
		B.Append(ps3, IRETURN);
		B.Uncond(ps1, psExit);
		B.Uncond(ps3, ps1);
		// Block 3 returns into block 1, not into the exit. It becomes a direct predecessor of the
		// exit only after block 1 is gone, so the removal has to carry on through newly exposed
		// returns.
		DropTrailingReturns(psState, psExit);
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
		EXPECT_EQ(BlockSuccs(ps0), (std::vector<CODEBLOCK *>{psExit, ps2}));
		EXPECT_EQ(BlockSuccs(ps2), (std::vector<CODEBLOCK *>{psExit, psExit}));
		// Parallel edges count separately: one from block 0 and two from block 2.
		EXPECT_EQ(psExit->uNumPreds, 3U);
	});
}

TEST_F(SerialiseTest, AReturnAtTheEntryIsDroppedAndTheExitBecomesTheEntry)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psReturn = B.Block(psFunc, 0);
		CODEBLOCK *psExit = B.Block(psFunc, 1);
		B.Append(psReturn, IRETURN);
		B.Uncond(psReturn, psExit);
		DropTrailingReturns(psState, psExit);
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1U);
		// The removed block was the entry, so the entry pointer must move on to the exit or it
		// would name a block no longer in the graph.
		EXPECT_EQ(psFunc->sCfg.psEntry, psExit);
		EXPECT_EQ(psFunc->sCfg.psExit, psExit);
		EXPECT_EQ(psExit->uNumPreds, 0U);
	});
}

} // namespace
