// Instruction lists: order keys, insertion rules of protected blocks, pins,
// removal and moving code.
#include <algorithm>
#include <random>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Tests a block's instruction list, in which a 64-bit order key, measured from the list's base
// key, tells which of two instructions comes first. The tests insert instructions and compare
// BlockInsts with a reference vector, and the IR checker confirms that links, keys and counts
// still agree. A second group covers insertions next to calls and other protected code, where the
// list may have to move instructions into a new block in front. The last tests take instructions
// out or move them between blocks and check what is left behind.
class InstListTest : public IrBuilderTest {};

// Half of the 2^64 key values, which is how far from the base the first instruction of an empty
// block is placed.
const ZEL_UINT64 g_uHalfRing = 1ULL << 63;

// The instruction must be in a block, since the base key is read through psBlock.
ZEL_UINT64 KeyFromBase(const INST *psInst)
{
	// Unsigned subtraction wraps, so the distance holds even when the key is numerically below the
	// base. With base 0xFFFFFFFFFFFFFFF0 the first key wraps to 0x7FFFFFFFFFFFFFF0, and the
	// difference is still 2^63.
	return psInst->sBlockListEntry.uOrderKey - psInst->psBlock->sInstList.uBaseKey;
}

TEST_F(InstListTest, AppendsHalveTheGapToTheEndUntilTheSixtyFifthRelabels)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		std::vector<INST *> apsInsts;
		for (ZEL_UINT32 k = 1; k <= 64; k++) {
			// Each append takes the midpoint between the last key and the end of the ring: 2^63
			// first, then 2^63 + 2^62, until the 64th lands on 2^64 - 1.
			apsInsts.push_back(B.Mov(psBlock, k));
			// k-th key: base + 2^64 - 2^(64-k); the base never moves meanwhile.
			ZEL_UINT64 uExpected = 0ULL - (1ULL << (64 - k));
			ASSERT_EQ(psBlock->sInstList.uBaseKey, 0U) << k;
			ASSERT_EQ(apsInsts.back()->sBlockListEntry.uOrderKey, uExpected) << k;
		}
		EXPECT_EQ(apsInsts[0]->sBlockListEntry.uOrderKey, g_uHalfRing);
		// The 64th leaves a gap of one to the end.
		EXPECT_EQ(0ULL - apsInsts.back()->sBlockListEntry.uOrderKey, 1U);

		// The 65th finds no room and moves the base halfway to the first.
		ZEL_UINT64 uP = apsInsts.back()->sBlockListEntry.uOrderKey;
		apsInsts.push_back(B.Mov(psBlock, 65));
		// From the last key, 2^64 - 1, round to the first, 2^63, is 2^63 + 1 steps. Half of that,
		// rounded down, is 2^62.
		EXPECT_EQ(psBlock->sInstList.uBaseKey, uP + (1ULL << 62));
		// This key wraps to 2^61 - 1, numerically the smallest in the block although it is last.
		// Comparing raw keys would get the order wrong; distances from the base do not.
		EXPECT_EQ(apsInsts.back()->sBlockListEntry.uOrderKey, uP + (1ULL << 61));
		for (ZEL_UINT32 k = 1; k <= 64; k++) {
			// Making room moves the base alone, and the keys already handed out stay as they were.
			EXPECT_EQ(apsInsts[k - 1]->sBlockListEntry.uOrderKey, 0ULL - (1ULL << (64 - k))) << k;
		}

		for (size_t i = 0; i < apsInsts.size(); i++) {
			for (size_t j = 0; j < apsInsts.size(); j++) {
				// The pairs include an instruction with itself, which is neither before nor after.
				ASSERT_EQ(InstIsBefore(psState, apsInsts[i], apsInsts[j]), i < j ? ZEL_TRUE : ZEL_FALSE) << i << " " << j;
				ASSERT_EQ(InstIsAfter(psState, apsInsts[i], apsInsts[j]), i > j ? ZEL_TRUE : ZEL_FALSE) << i << " " << j;
			}
		}
		// Goes on well past the first relabel, so that later ones must keep the order too.
		for (int k = 66; k <= 300; k++) {
			apsInsts.push_back(B.Mov(psBlock, static_cast<ZEL_UINT32>(k)));
		}
		EXPECT_EQ(BlockInsts(psBlock), apsInsts);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(InstListTest, FirstInstructionOfAnEmptyBlockSitsHalfwayRoundTheRing)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// A base just below the top makes the first key wrap past zero.
		psBlock->sInstList.uBaseKey = 0xFFFFFFFFFFFFFFF0ULL;
		INST *psInst = B.Mov(psBlock, 1);
		EXPECT_EQ(psInst->sBlockListEntry.uOrderKey, 0xFFFFFFFFFFFFFFF0ULL + g_uHalfRing);
		// At the start of a one-instruction block: halfway between base and it.
		INST *psFront = B.Inst(IMOV);
		PrependInst(psState, psBlock, psFront);
		// Half of the first key's distance of 2^63.
		EXPECT_EQ(KeyFromBase(psFront), 1ULL << 62);
		EXPECT_TRUE(InstIsBefore(psState, psFront, psInst));
	});
}

// A rule for choosing insertion positions. pfChoose must return at most uCount, because the test
// indexes its reference vector with the position less one, and it must cope with an empty list.
// pszName becomes part of the test's name.
struct InsertPattern {
	const char *pszName;
	// Chooses the position (0: the start, i: after the i-th) among n instructions.
	size_t (*pfChoose)(std::mt19937 &sRng, size_t uCount, size_t uStep);
};

class InstListOrderTest : public InstListTest, public ::testing::WithParamInterface<InsertPattern> {};

// Makes every insertion twice, in the block and in a plain vector, and requires the two to match.
TEST_P(InstListOrderTest, RandomInsertionsKeepTheListOrder)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// The fixed seed makes a failing sequence repeatable.
		std::mt19937 sRng(12345);
		std::vector<INST *> apsRef;
		for (size_t uStep = 0; uStep < 1500; uStep++) {
			size_t uPos = GetParam().pfChoose(sRng, apsRef.size(), uStep);
			INST *psInst = B.Inst(IMOV);
			// A null predecessor means the start of the block, matching position 0.
			InsertInstAfter(psState, psBlock, psInst, uPos == 0 ? nullptr : apsRef[uPos - 1]);
			apsRef.insert(apsRef.begin() + static_cast<std::ptrdiff_t>(uPos), psInst);
			// Checks each of the first 80 steps, because halving one gap uses up 64 bits within
			// them, and from then on every hundredth step to keep the run short.
			if (uStep % 100 == 0 || uStep < 80) {
				ASSERT_EQ(BlockInsts(psBlock), apsRef) << uStep;
				ASSERT_EQ(CheckIrFunc(psState, psFunc), "") << uStep;
			}
		}
		ASSERT_EQ(BlockInsts(psBlock), apsRef);
		EXPECT_IR_VALID(psState);
		for (int iPair = 0; iPair < 20000; iPair++) {
			size_t i = sRng() % apsRef.size();
			size_t j = sRng() % apsRef.size();
			// Samples 20000 pairs instead of the 2.25 million that 1500 instructions would give.
			// Equal indices must compare as 0.
			ASSERT_EQ(InstGetOrder(apsRef[i], apsRef[j]), i < j ? -1 : (i > j ? 1 : 0));
		}
	});
}

// AtStart, AfterFirst and Middle keep squeezing new keys into a narrow place, while Uniform
// spreads them. An empty list is handled in each: Uniform takes a remainder by 1, Middle halves 0
// and AfterFirst tests for it.
INSTANTIATE_TEST_SUITE_P(
    Patterns, InstListOrderTest,
    ::testing::Values(
        InsertPattern{"Uniform", [](std::mt19937 &sRng, size_t uCount, size_t) { return sRng() % (uCount + 1); }},
        InsertPattern{"AtStart", [](std::mt19937 &, size_t, size_t) { return size_t(0); }},
        InsertPattern{"AfterFirst", [](std::mt19937 &, size_t uCount, size_t) { return uCount == 0 ? 0 : size_t(1); }},
        // Always just after the middle one: a run that becomes dense.
        InsertPattern{"Middle", [](std::mt19937 &, size_t uCount, size_t) { return uCount / 2; }},
        InsertPattern{"AppendThenFront",
                      [](std::mt19937 &sRng, size_t uCount, size_t uStep) {
	                      // Appends 200 instructions to use up the room at the end, then mostly
	                      // inserts at the start, with about one step in four at a random
	                      // position.
	                      return uStep < 200 ? uCount : (sRng() % 4 == 0 ? sRng() % (uCount + 1) : size_t(0));
                      }}),
    [](const ::testing::TestParamInfo<InsertPattern> &sInfo) { return std::string(sInfo.param.pszName); });

TEST_F(InstListTest, PhisJoinTheBlocksPhiListByIdWhateverOrderTheyArrive)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		std::vector<INST *> apsPhis;
		for (int i = 0; i < 6; i++) {
			apsPhis.push_back(B.Inst(IPHI));
		}
		// Ascending runs are the usual case; the others must still land in place.
		for (int i : {2, 3, 0, 5, 1, 4}) {
			// The order 2, 3, 0, 5, 1, 4 needs an insertion at the head (0), at the tail (5) and
			// in between (1 and 4).
			AppendInst(psState, psBlock, apsPhis[i]);
		}
		std::vector<INST *> apsList;
		for (ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			apsList.push_back(PhiListEntryInst(psEntry));
		}
		// The phis were created in index order, so a list sorted by id must equal the creation
		// order.
		EXPECT_EQ(apsList, apsPhis);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(InstListTest, PinnedInstructionsRefuseNeighboursOnTheirSide)
{
	INST *psRestore = nullptr;
	INST *psSave = nullptr;
	CODEBLOCK *psBlock = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func();
		psBlock = psFunc->sCfg.psEntry;
		// The save is pinned to the start of the block and the restore to its exit, so new code
		// may go between them but not outside.
		psSave = B.Append(psBlock, IPCSAVE);
		B.Mov(psBlock, 1);
		psRestore = B.Append(psBlock, IPCRESTORE);
		// Between the two is fine.
		InsertInstBefore(psState, psBlock, B.Inst(IMOV), psRestore);
		InsertInstAfter(psState, psBlock, B.Inst(IMOV), psSave);
	});
	// An append would land after the restore, and the prepend below would land before the save.
	// Both are refused by an assertion and not redirected to another block.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { AppendInst(psState, psBlock, B.Inst(IMOV)); })),
	          "!(psInstToInsertAfter != NULL && (g_psInstDesc[psInstToInsertAfter->eOpcode].uFlags & "
	          "DESC_FLAGS_PINNEDTOEXIT) != 0)");
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { PrependInst(psState, psBlock, B.Inst(IMOV)); })),
	          "!(psInstToInsertAfter == NULL && BlockStartsWithPin(psBlock))");
}

// Supplies a call alone in the middle of a three-block chain, so a test can see how the edges on
// both sides are rewired.
class CallBlockTest : public InstListTest {
protected:
	// P -> C -> S, C holding only a call.
	void Build()
	{
		B.SetCodeGenerated();
		psCallee = B.Func(1, "callee");
		psFunc = B.Func(3);
		psPred = B.Block(psFunc, 0);
		psCallBlock = B.Block(psFunc, 1);
		psSucc = B.Block(psFunc, 2);
		B.Uncond(psPred, psCallBlock);
		B.Uncond(psCallBlock, psSucc);
		psCall = B.Call(psCallBlock, psCallee);
	}

	// Filled by Build and null until then, so a test has to call Build first.
	FUNC *psCallee = nullptr;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psPred = nullptr;
	CODEBLOCK *psCallBlock = nullptr;
	CODEBLOCK *psSucc = nullptr;
	INST *psCall = nullptr;
};

TEST_F(CallBlockTest, InsertingAfterTheCallMovesTheCallIntoABlockInFront)
{
	Ok([&] {
		Build();
		INST *psFirst = B.Inst(IMOV);
		InsertInstAfter(psState, psCallBlock, psFirst, psCall);
		// The call is what moves. psCallBlock keeps its successor and receives the new code, so
		// pointers to it now mean the block after the call.
		CODEBLOCK *psNew = psCall->psBlock;
		EXPECT_NE(psNew, psCallBlock);
		EXPECT_EQ(BlockSuccs(psPred), std::vector<CODEBLOCK *>{psNew});
		EXPECT_EQ(BlockSuccs(psNew), std::vector<CODEBLOCK *>{psCallBlock});
		EXPECT_EQ(BlockSuccs(psCallBlock), std::vector<CODEBLOCK *>{psSucc});
		EXPECT_EQ(BlockInsts(psNew), std::vector<INST *>{psCall});
		EXPECT_EQ(psNew->uCallCount, 1U);
		EXPECT_EQ(psCallBlock->uCallCount, 0U);
		// The call changed blocks within one function, so the function's total must not change
		// while the two block counts do.
		EXPECT_EQ(psFunc->uCallCount, 1U);
		EXPECT_IR_VALID(psState);

		// Further appends go to the same block, in order.
		INST *psSecond = B.Inst(IMOV);
		INST *psThird = B.Inst(IMOV);
		AppendInst(psState, psCallBlock, psSecond);
		AppendInst(psState, psCallBlock, psThird);
		EXPECT_EQ(BlockInsts(psCallBlock), (std::vector<INST *>{psFirst, psSecond, psThird}));
		// Three blocks plus the one made for the call. The later appends added none, as
		// psCallBlock no longer holds a call.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 4U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CallBlockTest, InsertingBeforeTheCallMakesABlockInFrontForTheNewCode)
{
	Ok([&] {
		Build();
		// The call block is the entry: the new block takes that place too.
		SetBlockNoReturn(psState, psPred);
		psFunc->sCfg.psEntry = psCallBlock;
		INST *psFirst = B.Inst(IMOV);
		INST *psSecond = B.Inst(IMOV);
		InsertInstBefore(psState, psCallBlock, psFirst, psCall);
		// The second insertion gets its own block between the first one and the call, and the
		// first block is not reused.
		InsertInstBefore(psState, psCallBlock, psSecond, psCall);
		CODEBLOCK *psFirstBlock = psFirst->psBlock;
		CODEBLOCK *psSecondBlock = psSecond->psBlock;
		EXPECT_EQ(psFunc->sCfg.psEntry, psFirstBlock);
		EXPECT_EQ(BlockSuccs(psFirstBlock), std::vector<CODEBLOCK *>{psSecondBlock});
		EXPECT_EQ(BlockSuccs(psSecondBlock), std::vector<CODEBLOCK *>{psCallBlock});
		EXPECT_EQ(BlockInsts(psCallBlock), std::vector<INST *>{psCall});
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(InstListTest, AppendingToAnOwnBlockKeepsItsCodeTogether)
{
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		B.Uncond(psBlock, B.Block(psFunc, 1));
		// Built with the block rules lifted, as a later pass may leave it.
		psState->uFlags2 |= ZOR_FLAGS2_CODE_FINALISED;
		INST *psOwn = B.Append(psBlock, ILOAD_PHAS_OFFSET);
		INST *psOwnTail = B.Mov(psBlock, 1);
		psState->uFlags2 &= ~ZOR_FLAGS2_CODE_FINALISED;

		// Only an append at the very end is possible, and it leaves the block.
		INST *psMov = B.Inst(IMOV);
		// Both earlier instructions move together into a block in front, so the protected one
		// keeps the code that followed it.
		AppendInst(psState, psBlock, psMov);
		CODEBLOCK *psOwnBlock = psOwn->psBlock;
		EXPECT_NE(psOwnBlock, psBlock);
		EXPECT_EQ(BlockInsts(psOwnBlock), (std::vector<INST *>{psOwn, psOwnTail}));
		EXPECT_EQ(BlockInsts(psBlock), std::vector<INST *>{psMov});
		EXPECT_EQ(BlockSuccs(psOwnBlock), std::vector<CODEBLOCK *>{psBlock});
		// The new block runs first, so it must also become the function's entry.
		EXPECT_EQ(psFunc->sCfg.psEntry, psOwnBlock);
		EXPECT_IR_VALID(psState);

		// The block no longer starts with the protected instruction.
		INST *psSecond = B.Inst(IMOV);
		InsertInstBefore(psState, psBlock, psSecond, psMov);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psSecond, psMov}));
		// Two blocks at the start plus one from the append. Inserting before psMov is now an
		// ordinary insertion and splits nothing.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
	});
}

TEST_F(InstListTest, RemoveInstKeepsCountsAndMarksEmptiedBlocks)
{
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psCallee = B.Func(1, "callee");
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		B.Uncond(psBlock, B.Block(psFunc, 1));
		INST *psCall = B.Call(psBlock, psCallee);
		// Both flags are cleared first, so what is read afterwards comes from the removal.
		psFunc->sCfg.bBlockEmptied = ZEL_FALSE;
		psFunc->sCfg.bChanged = ZEL_FALSE;
		RemoveInst(psState, psBlock, psCall);
		EXPECT_EQ(psCall->psBlock, nullptr);
		EXPECT_EQ(psBlock->uInstCount, 0U);
		EXPECT_EQ(psBlock->uCallCount, 0U);
		EXPECT_EQ(psFunc->uCallCount, 0U);
		EXPECT_TRUE(psFunc->sCfg.bBlockEmptied);
		// Emptying a block is reported separately from a change to the graph: the edges are still
		// the same.
		EXPECT_FALSE(psFunc->sCfg.bChanged);
		// Removal detaches without freeing, so the same call can go back in, and the counts must
		// rise again.
		AppendInst(psState, psBlock, psCall);
		EXPECT_EQ(psFunc->uCallCount, 1U);
		EXPECT_IR_VALID(psState);

		CODEBLOCK *psExit = B.Block(psFunc, 1);
		INST *psPhi = B.Phi(psExit, {4});
		INST *psMov = B.Mov(psExit, 5);
		RemoveInst(psState, psExit, psPhi);
		// A phi is in two lists, the block's instructions and its phis, and has to leave both
		// before it is freed.
		EXPECT_EQ(psExit->sPHIInstList.psHead, nullptr);
		EXPECT_EQ(BlockInsts(psExit), std::vector<INST *>{psMov});
		FreeInst(psState, psPhi);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(InstListTest, MoveInstsToBlockStartPutsTheMovedCodeFirstInItsOrder)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psFrom = B.Block(psFunc, 0);
		CODEBLOCK *psTo = B.Block(psFunc, 1);
		B.Uncond(psFrom, psTo);
		B.Uncond(psTo, B.Block(psFunc, 2));
		// Holds the moved code first (0, 1, 2) and then what the target already had (10, 11), each
		// in its own order.
		std::vector<INST *> apsExpected;
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			apsExpected.push_back(B.Mov(psFrom, i));
		}
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			apsExpected.push_back(B.Mov(psTo, 10 + i));
		}
		MoveInstsToBlockStart(psState, psFrom, psTo);
		EXPECT_EQ(psFrom->uInstCount, 0U);
		EXPECT_EQ(BlockInsts(psTo), apsExpected);
		EXPECT_IR_VALID(psState);
	});
}

} // namespace
