// Edges on both sides, block kinds, splitting, and PHI arguments following
// predecessor positions.
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Edits small control-flow graphs and checks that both ends of each edge still agree. An edge is
// held in the successor list of one block and the predecessor list of the other, and uDestIdx in
// the successor entry gives the position in that predecessor list. PHI arguments are matched to
// the same positions, so an edit that removes or shifts a predecessor must treat the arguments
// alike. Tests build a graph through B inside Ok, apply an edit, compare the lists and run
// EXPECT_IR_VALID on the whole state. Calls on unsupported or inconsistent input go through
// S.RunCapture instead.
class CfgEditTest : public IrBuilderTest {
protected:
	// The tests start with the code marked as generated; the front-end test switches this off for
	// its own edits.
	void SetUp() override
	{
		Ok([&] { B.SetCodeGenerated(); });
	}

	// Predecessor positions of psBlock's successor edges.
	static std::vector<ZEL_UINT32> SuccBackIdx(const CODEBLOCK *psBlock)
	{
		std::vector<ZEL_UINT32> auIdx;
		for (ZEL_UINT32 i = 0; i < psBlock->uNumSuccs; i++) {
			// Two edges to the same block differ in this index alone, so comparing successor
			// blocks would not show which edge is which.
			auIdx.push_back(psBlock->asSuccs[i].uDestIdx);
		}
		return auIdx;
	}
};

TEST_F(CfgEditTest, ConditionalWithEqualSuccessorsIsUnconditionalUnlessKept)
{
	for (ZEL_BOOL bKeep : {ZEL_FALSE, ZEL_TRUE}) {
		Ok([&] {
			FUNC *psFunc = B.Func(2);
			CODEBLOCK *psBlock = B.Block(psFunc, 0);
			CODEBLOCK *psSucc = B.Block(psFunc, 1);
			// Cleared first, so that finding them set afterwards proves the call set them and not
			// the building of the graph.
			psFunc->sCfg.bChanged = psFunc->sCfg.bDominatorsChanged = ZEL_FALSE;
			// The last two arguments are the static flag and the request to keep equal successors.
			// Without that request a branch whose two targets are the same block collapses to one
			// edge; with it, both edges remain and take predecessor positions 0 and 1.
			SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, 3, psSucc, psSucc, ZEL_TRUE, bKeep);
			EXPECT_TRUE(psFunc->sCfg.bChanged && psFunc->sCfg.bDominatorsChanged);
			if (!bKeep) {
				EXPECT_EQ(psBlock->eType, CBTYPE_UNCOND);
				EXPECT_EQ(psBlock->uNumSuccs, 1U);
				EXPECT_EQ(psSucc->uNumPreds, 1U);
			} else {
				EXPECT_EQ(psBlock->eType, CBTYPE_COND);
				EXPECT_EQ(BlockSuccs(psBlock), (std::vector<CODEBLOCK *>{psSucc, psSucc}));
				EXPECT_EQ(SuccBackIdx(psBlock), (std::vector<ZEL_UINT32>{0, 1}));
				EXPECT_EQ(psBlock->u.sCond.sPredSrc.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
				EXPECT_EQ(psBlock->u.sCond.sPredSrc.uNumber, 3U);
				EXPECT_EQ(psBlock->u.sCond.sPredSrcUse.eType, USE_TYPE_COND);
				EXPECT_EQ(psBlock->u.sCond.eGroupOp, SHADER_GROUP_OP_NONE);
				EXPECT_EQ(psBlock->u.sCond.bKeepEqualSuccs, 1U);
				EXPECT_EQ(psBlock->bStatic, 1U);
			}
			EXPECT_IR_VALID(psState);
			// The loop body builds a new function on its second pass, so the first one is released
			// here.
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CfgEditTest, ExecPredConditionalHasNoTrackedPredicate)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		SetBlockExecPredCond(psState, psBlock, B.Block(psFunc, 1), B.Block(psFunc, 2), ZEL_FALSE);
		EXPECT_EQ(psBlock->eType, CBTYPE_COND);
		EXPECT_EQ(psBlock->u.sCond.sPredSrc.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EXECPRED));
		EXPECT_EQ(psBlock->u.sCond.sPredSrc.uNumber, 0U);
		// The execution predicate is recorded as the source, but its use is linked into no use-def
		// chain, unlike that of a predicate register.
		EXPECT_EQ(psBlock->u.sCond.sPredSrcUse.psUseDefChain, nullptr);
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, SplitPredEdgeKeepsEveryPhiArgumentInItsPosition)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psA = B.Block(psFunc, 0);
		CODEBLOCK *psB = B.Block(psFunc, 1);
		CODEBLOCK *psC = B.Block(psFunc, 2);
		CODEBLOCK *psTo = B.Block(psFunc, 3);
		CODEBLOCK *psExit = B.Block(psFunc, 4);
		B.Cond(psA, psB, psTo);
		B.Cond(psB, psC, psTo);
		B.Uncond(psC, psTo);
		B.Uncond(psTo, psExit);
		INST *psPhi = B.Phi(psTo, {1, 2, 3});

		// Position 1 of psTo belongs to the edge from psB. The new block must take over that
		// position: if it were appended instead, the order would be psA, psC, psNew and PHI value
		// 2 would arrive from psC.
		CODEBLOCK *psNew = SplitPredEdge(psState, psTo, 1);
		EXPECT_EQ(BlockPreds(psTo), (std::vector<CODEBLOCK *>{psA, psNew, psC}));
		EXPECT_EQ(SrcValues(psPhi), (std::vector<ZEL_UINT32>{1, 2, 3}));
		EXPECT_EQ(psNew->eType, CBTYPE_UNCOND);
		EXPECT_EQ(BlockPreds(psNew), std::vector<CODEBLOCK *>{psB});
		EXPECT_EQ(BlockSuccs(psNew), std::vector<CODEBLOCK *>{psTo});
		// The old predecessor reaches the new block through the same successor.
		EXPECT_EQ(BlockSuccs(psB), (std::vector<CODEBLOCK *>{psC, psNew}));
		EXPECT_IR_VALID(psState);
	});
}

// One group operation with two expectations: what swapping the successors of a block does with it,
// and what InvertGroupOp returns for it. The two can differ, since a swap may be declined for an
// operation that still has an inverse.
struct SwapCase {
	ZEL_UINT32 eGroupOp;
	bool bSwapped;
	ZEL_UINT32 eNewGroupOp;
	ZEL_UINT32 eInverted;
	ZEL_BOOL bNegate;
};

class SwapTest : public CfgEditTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapTest, SwapFollowsTheGroupOperation)
{
	const SwapCase &sCase = GetParam();
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		CODEBLOCK *psTrue = B.Block(psFunc, 1);
		CODEBLOCK *psFalse = B.Block(psFunc, 2);
		B.Uncond(psTrue, psFalse);
		B.Cond(psBlock, psTrue, psFalse);
		psBlock->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(sCase.eGroupOp);
		psFunc->sCfg.bChanged = ZEL_FALSE;

		SwapCondBlockSuccessors(psState, psBlock);
		std::vector<CODEBLOCK *> apsExpected = sCase.bSwapped ? std::vector<CODEBLOCK *>{psFalse, psTrue}
		                                                      : std::vector<CODEBLOCK *>{psTrue, psFalse};
		EXPECT_EQ(BlockSuccs(psBlock), apsExpected);
		EXPECT_EQ(psBlock->u.sCond.eGroupOp, sCase.eNewGroupOp);
		// A swap reorders two existing edges and leaves the set of edges alone, so the graph must
		// not be marked as changed.
		EXPECT_FALSE(psFunc->sCfg.bChanged);
		EXPECT_IR_VALID(psState);

		// 7 equals neither expected value, so an InvertGroupOp that fails to write its output is
		// caught.
		ZEL_BOOL bNegate = 7;
		EXPECT_EQ(InvertGroupOp(psState, sCase.eGroupOp, &bNegate), sCase.eInverted);
		EXPECT_EQ(bNegate, sCase.bNegate);
	});
}

// "Not any" equals "all of the negated values", so ANY and ALL change places and ask for negation.
// With values 1 and 0, ANY holds and takes the first successor; after the swap ALL of the negated
// values fails and takes the second, which is the same block. EQUAL and NOTEQUAL are left
// unswapped, and their inverses need no negation.
INSTANTIATE_TEST_SUITE_P(GroupOps, SwapTest,
                         ::testing::Values(SwapCase{SHADER_GROUP_OP_NONE, true, SHADER_GROUP_OP_NONE, 0, ZEL_TRUE},
                                           SwapCase{SHADER_GROUP_OP_ANY, true, SHADER_GROUP_OP_ALL, 2, ZEL_TRUE},
                                           SwapCase{SHADER_GROUP_OP_ALL, true, SHADER_GROUP_OP_ANY, 1, ZEL_TRUE},
                                           SwapCase{SHADER_GROUP_OP_EQUAL, false, SHADER_GROUP_OP_EQUAL, 4, ZEL_FALSE},
                                           SwapCase{SHADER_GROUP_OP_NOTEQUAL, false, SHADER_GROUP_OP_NOTEQUAL, 3,
                                                    ZEL_FALSE}));

TEST_F(CfgEditTest, SwapOfEqualSuccessorsAndUnknownGroupOperations)
{
	// Declared outside the lambda because the captured call after it works on the same block.
	CODEBLOCK *psBlock = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		psBlock = B.Block(psFunc, 0);
		CODEBLOCK *psSucc = B.Block(psFunc, 1);
		SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, 0, psSucc, psSucc, ZEL_FALSE, ZEL_TRUE);
		SwapCondBlockSuccessors(psState, psBlock);
		// Both successors are the same block, so the exchange shows only in the predecessor
		// positions, which go from {0, 1} to {1, 0}.
		EXPECT_EQ(SuccBackIdx(psBlock), (std::vector<ZEL_UINT32>{1, 0}));
		EXPECT_IR_VALID(psState);
		// Set after the validity check, because from here on the block carries an operation that
		// is not among the GroupOps cases.
		psBlock->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(5);
	});
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { SwapCondBlockSuccessors(psState, psBlock); })), "");
	ZEL_BOOL bNegate;
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { InvertGroupOp(psState, 5, &bNegate); })), "");
}

// uRetain is the index of the switch successor to keep. The lists hold the arguments expected to
// remain in the PHIs of S and D, and the flags say whether each instruction is still an IPHI; one
// left with a single argument is not.
struct RetainCase {
	ZEL_UINT32 uRetain;
	std::vector<ZEL_UINT32> auSPhi;
	bool bSPhiLeft;
	std::vector<ZEL_UINT32> auDPhi;
	bool bDPhiLeft;
};

class RetainTest : public CfgEditTest, public ::testing::WithParamInterface<RetainCase> {};

// A switches to S on cases 0 to 2 and to D by default; Q branches to S and D.
TEST_P(RetainTest, RetainSingleSuccessorOnASwitchDropsTheOtherEdgesAndTheirArguments)
{
	const RetainCase &sCase = GetParam();
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psA = B.Block(psFunc, 0);
		CODEBLOCK *psQ = B.Block(psFunc, 1);
		CODEBLOCK *psS = B.Block(psFunc, 2);
		CODEBLOCK *psD = B.Block(psFunc, 3);
		CODEBLOCK *psExit = B.Block(psFunc, 4);
		// The last entry is the default. S therefore has predecessors A, A, A, Q matching
		// arguments 10 to 13, and D has A, Q matching 20 and 21.
		B.Switch(psA, {psS, psS, psS, psD});
		B.Cond(psQ, psS, psD);
		B.Uncond(psS, psExit);
		B.Uncond(psD, psExit);
		INST *psSPhi = B.Phi(psS, {10, 11, 12, 13});
		INST *psDPhi = B.Phi(psD, {20, 21});
		psFunc->sCfg.bCheckInfiniteLoops = ZEL_FALSE;
		psFunc->sCfg.bChanged = ZEL_FALSE;

		EXPECT_TRUE(RetainSingleSuccessor(psState, psA, sCase.uRetain, nullptr));
		EXPECT_EQ(psA->eType, CBTYPE_UNCOND);
		// The switch data is looked at although the block is now unconditional: its case array
		// pointer must not survive the change of kind.
		EXPECT_EQ(psA->u.sSwitch.auCaseValues, nullptr);
		// The kept edge may have started at position 2 of S; once the edges before it are gone it
		// must have been renumbered to 0.
		EXPECT_EQ(SuccBackIdx(psA), std::vector<ZEL_UINT32>{0});
		EXPECT_TRUE(psFunc->sCfg.bCheckInfiniteLoops);
		EXPECT_TRUE(psFunc->sCfg.bChanged);
		EXPECT_EQ(SrcValues(psSPhi), sCase.auSPhi);
		EXPECT_EQ(psSPhi->eOpcode == IPHI, sCase.bSPhiLeft);
		EXPECT_EQ(SrcValues(psDPhi), sCase.auDPhi);
		EXPECT_EQ(psDPhi->eOpcode == IPHI, sCase.bDPhiLeft);
		EXPECT_IR_VALID(psState);
	});
}

// Keeping entry 2 leaves S with 12 from that edge and 13 from Q, while D loses 20 and has the
// single argument 21. Keeping entry 3 removes the three edges to S, leaving it 13, and D keeps
// both arguments.
INSTANTIATE_TEST_SUITE_P(Kept, RetainTest,
                         ::testing::Values(RetainCase{0, {10, 13}, true, {21}, false},
                                           RetainCase{2, {12, 13}, true, {21}, false},
                                           RetainCase{3, {13}, false, {20, 21}, true}));

// A split position and the instruction it refers to. An iInst of -1 passes no instruction, for
// positions that don't need one.
struct SplitCase {
	const char *pszName;
	ZEL_UINT32 eSplitPos;
	// Index of psInst among the block's code M0 M1 M2 (after the two PHIs).
	int iInst;
	// How many of M0 M1 M2 move (the PHIs always do).
	size_t uMoved;
};

class SplitBlockTest : public CfgEditTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitBlockTest, SplitBlockMovesThePhisAndTheCodeBeforeThePosition)
{
	const SplitCase &sCase = GetParam();
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psP0 = B.Block(psFunc, 0);
		CODEBLOCK *psP1 = B.Block(psFunc, 1);
		CODEBLOCK *psBlock = B.Block(psFunc, 2);
		CODEBLOCK *psExit = B.Block(psFunc, 3);
		B.Uncond(psP0, psBlock);
		B.Uncond(psP1, psBlock);
		B.Uncond(psBlock, psExit);
		// Set so that the test can see the flag carried over to the new block.
		psBlock->bUniformPred = ZEL_TRUE;
		std::vector<INST *> apsCode;
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			apsCode.push_back(B.Mov(psBlock, i));
		}
		// The PHIs are created in reverse, after the ordinary code: B.Phi puts each one at the
		// front of the block, giving psPhi0, psPhi1, M0, M1, M2.
		INST *psPhi1 = B.Phi(psBlock, {1, 2});
		INST *psPhi0 = B.Phi(psBlock, {3, 4});

		INST *psInst = sCase.iInst >= 0 ? apsCode[static_cast<size_t>(sCase.iInst)] : nullptr;
		CODEBLOCK *psNew = SplitBlock(psState, psBlock, sCase.eSplitPos, psInst);
		// The new block takes the predecessors, and with them the PHIs, whose arguments depend on
		// predecessor order. It has no kind or successors yet, so the two halves are unconnected
		// until the caller links them.
		EXPECT_EQ(psNew->eType, CBTYPE_UNDEFINED);
		EXPECT_EQ(psNew->uNumSuccs, 0U);
		EXPECT_TRUE(psNew->bUniformPred);
		EXPECT_EQ(BlockPreds(psNew), (std::vector<CODEBLOCK *>{psP0, psP1}));
		EXPECT_EQ(psBlock->uNumPreds, 0U);

		std::vector<INST *> apsNewCode = {psPhi0, psPhi1};
		// For AfterMiddle, uMoved is 2: the new block holds both PHIs, M0 and M1, and the old one
		// keeps M2.
		apsNewCode.insert(apsNewCode.end(), apsCode.begin(), apsCode.begin() + static_cast<std::ptrdiff_t>(sCase.uMoved));
		std::vector<INST *> apsOldCode(apsCode.begin() + static_cast<std::ptrdiff_t>(sCase.uMoved), apsCode.end());
		EXPECT_EQ(BlockInsts(psNew), apsNewCode);
		EXPECT_EQ(BlockInsts(psBlock), apsOldCode);

		// The caller's part of a split. The graph is checked after this link, since before it the
		// new block has an undefined kind.
		B.Uncond(psNew, psBlock);
		EXPECT_IR_VALID(psState);
	});
}

// An unrecognised position, 9, gives the same result as the start position: the PHIs move and the
// code stays.
INSTANTIATE_TEST_SUITE_P(Positions, SplitBlockTest,
                         ::testing::Values(SplitCase{"Start", SPLIT_POS_START, -1, 0},
                                           SplitCase{"BeforeMiddle", SPLIT_POS_BEFORE_INST, 1, 1},
                                           SplitCase{"BeforeFirst", SPLIT_POS_BEFORE_INST, 0, 0},
                                           SplitCase{"AfterMiddle", SPLIT_POS_AFTER_INST, 1, 2},
                                           SplitCase{"AfterLast", SPLIT_POS_AFTER_INST, 2, 3},
                                           SplitCase{"End", SPLIT_POS_END, -1, 3},
                                           SplitCase{"Unknown", 9, -1, 0}),
                         [](const ::testing::TestParamInfo<SplitCase> &sInfo) { return std::string(sInfo.param.pszName); });

TEST_F(CfgEditTest, SplittingTheEntryMakesTheNewBlockTheEntry)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		B.Uncond(psEntry, B.Block(psFunc, 1));
		INST *psMov = B.Mov(psEntry, 1);
		CODEBLOCK *psNew = SplitBlock(psState, psEntry, SPLIT_POS_END, nullptr);
		// The new block holds the code that runs first, so the function must enter there; the old
		// block becomes its successor.
		EXPECT_EQ(psFunc->sCfg.psEntry, psNew);
		EXPECT_EQ(psMov->psBlock, psNew);
		// No block order may remain set after the split, since an order computed earlier would
		// lack the new block.
		EXPECT_EQ(psFunc->sCfg.pfBlockOrder, nullptr);
		B.Uncond(psNew, psEntry);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, RemoveAllSuccessorsDropsEveryEdgeToARepeatedSuccessor)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psQ1 = B.Block(psFunc, 0);
		CODEBLOCK *psA = B.Block(psFunc, 1);
		CODEBLOCK *psQ2 = B.Block(psFunc, 2);
		CODEBLOCK *psS = B.Block(psFunc, 3);
		B.Uncond(psQ1, psS);
		SetBlockConditionalEx(psState, psA, ZOR_REGTYPE_PREDICATE, 0, psS, psS, ZEL_FALSE, ZEL_TRUE);
		B.Uncond(psQ2, psS);
		B.Uncond(psS, B.Block(psFunc, 4));
		// The predecessors of psS are psQ1, psA, psA, psQ2, so values 2 and 3 belong to the two
		// edges of psA.
		INST *psPhi = B.Phi(psS, {1, 2, 3, 4});

		// Removing the first edge moves the second from position 2 to position 1. An index
		// remembered from before would hit psQ2 and drop value 4 instead of 3.
		RemoveAllSuccessors(psState, psA, nullptr);
		// With its successors gone, the block needs a kind that has none before the graph is
		// checked.
		SetBlockNoReturn(psState, psA);
		EXPECT_EQ(BlockPreds(psS), (std::vector<CODEBLOCK *>{psQ1, psQ2}));
		EXPECT_EQ(SrcValues(psPhi), (std::vector<ZEL_UINT32>{1, 4}));
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, RedirectingAnEdgeWithItsPhiArgument)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psP = B.Block(psFunc, 0);
		CODEBLOCK *psQ = B.Block(psFunc, 1);
		CODEBLOCK *psT = B.Block(psFunc, 2);
		CODEBLOCK *psU = B.Block(psFunc, 3);
		CODEBLOCK *psExit = B.Block(psFunc, 4);
		B.Cond(psP, psT, psU);
		B.Uncond(psQ, psT);
		B.Uncond(psT, psExit);
		B.Uncond(psU, psExit);
		INST *psTPhi = B.Phi(psT, {1, 2});
		INST *psExitPhi = B.Phi(psExit, {5, 6});

		// The caller keeps the PHIs: drop T's argument, then add one at U's end.
		RemovePhiArgumentsForPred(psState, psT, psP->asSuccs[0].uDestIdx, nullptr);
		psFunc->sCfg.bChanged = ZEL_FALSE;
		// The PHI argument had to go before this call: afterwards entry 0 holds a position among
		// the predecessors of psU, and the old position in psT can't be read from it. psU has no
		// PHI, so no argument needs adding there.
		SetBlockSuccessor(psState, psP, 0, psU);
		EXPECT_TRUE(psFunc->sCfg.bChanged);
		EXPECT_EQ(BlockSuccs(psP), (std::vector<CODEBLOCK *>{psU, psU}));
		EXPECT_EQ(BlockPreds(psU), (std::vector<CODEBLOCK *>{psP, psP}));
		EXPECT_EQ(BlockPreds(psT), std::vector<CODEBLOCK *>{psQ});
		EXPECT_EQ(SrcValues(psTPhi), std::vector<ZEL_UINT32>{2});
		// With one predecessor left, the instruction in psT stops being a PHI and keeps value 2 as
		// its source.
		EXPECT_NE(psTPhi->eOpcode, IPHI);
		EXPECT_EQ(SrcValues(psExitPhi), (std::vector<ZEL_UINT32>{5, 6}));

		// Merging the two equal edges keeps the PHIs' business to the caller too.
		MergeEqualCondSuccessors(psState, psP, 1);
		EXPECT_EQ(psP->eType, CBTYPE_UNCOND);
		EXPECT_EQ(BlockPreds(psU), std::vector<CODEBLOCK *>{psP});
		EXPECT_EQ(SuccBackIdx(psP), std::vector<ZEL_UINT32>{0});
		EXPECT_IR_VALID(psState);
	});
}

class MergeEqualTest : public CfgEditTest, public ::testing::WithParamInterface<ZEL_UINT32> {};

// The parameter is the successor entry to keep. The predecessors of psS start as psQ1, psA, psA,
// psQ2. Keeping entry 0 removes position 2; keeping entry 1 removes position 1, and the kept edge
// slides from 2 to 1. Both ways psA ends at position 1 and psQ2 moves from 3 to 2.
TEST_P(MergeEqualTest, MergeEqualCondSuccessorsKeepsTheChosenEntry)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psQ1 = B.Block(psFunc, 0);
		CODEBLOCK *psA = B.Block(psFunc, 1);
		CODEBLOCK *psQ2 = B.Block(psFunc, 2);
		CODEBLOCK *psS = B.Block(psFunc, 3);
		B.Uncond(psQ1, psS);
		SetBlockConditionalEx(psState, psA, ZOR_REGTYPE_PREDICATE, 0, psS, psS, ZEL_FALSE, ZEL_TRUE);
		B.Uncond(psQ2, psS);
		B.Uncond(psS, B.Block(psFunc, 4));
		psFunc->sCfg.bChanged = ZEL_FALSE;

		MergeEqualCondSuccessors(psState, psA, GetParam());
		EXPECT_EQ(psA->eType, CBTYPE_UNCOND);
		EXPECT_TRUE(psFunc->sCfg.bChanged);
		EXPECT_EQ(BlockPreds(psS), (std::vector<CODEBLOCK *>{psQ1, psA, psQ2}));
		EXPECT_EQ(SuccBackIdx(psA), std::vector<ZEL_UINT32>{1});
		EXPECT_IR_VALID(psState);
	});
}

INSTANTIATE_TEST_SUITE_P(Kept, MergeEqualTest, ::testing::Values(0U, 1U));

TEST_F(CfgEditTest, KindDataIsReleasedOnEveryChange)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		// 101 successors make 100 cases plus the default, which is the last entry and goes to
		// another block.
		std::vector<CODEBLOCK *> apsSuccs(101, B.Block(psFunc, 1));
		apsSuccs.back() = B.Block(psFunc, 2);
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		// Case arrays of this size come from the caller's allocator, so the
		// fixture sees any that is not released.
		B.Switch(psBlock, apsSuccs);
		EXPECT_EQ(B.Block(psFunc, 1)->uNumPreds, 100U);
		// Setting the same kind again must release the first case arrays and edges, otherwise
		// block 1 would gather 200 predecessor entries.
		B.Switch(psBlock, apsSuccs);
		EXPECT_EQ(psBlock->u.sSwitch.uNumCases, 100U);
		EXPECT_EQ(psBlock->u.sSwitch.sSH.uSwitchConstArrayIdx, ZOR_UNDEF);
		EXPECT_IR_VALID(psState);
		// Leaving the switch kind releases the second set as well, and the predecessors of block 1
		// drop from 100 to the one conditional edge.
		B.Cond(psBlock, B.Block(psFunc, 1), B.Block(psFunc, 2));
		EXPECT_EQ(B.Block(psFunc, 1)->uNumPreds, 1U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, BlockUsesOfPredicatesAndSelectorsFollowTheKind)
{
	Ok([&] {
		EnableUseDefInfo(psState, true);
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		CODEBLOCK *psCopy = B.Block(psFunc, 1);
		CODEBLOCK *psX = B.Block(psFunc, 2);
		CODEBLOCK *psExit = B.Block(psFunc, 3);
		B.Uncond(psX, psExit);
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		ZEL_UINT32 uOtherPred = GetNextPredicateRegister(psState);
		ZEL_UINT32 uSelector = B.Temp();
		// Gives the chain of a register as text with one entry per use, so a stale or doubled use
		// changes the string.
		auto Uses = [&](ZEL_UINT32 uType, ZEL_UINT32 uNumber) { return DescribeChain(psState, uType, uNumber); };

		B.Cond(psBlock, psX, psExit, uPred);
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "cond:4294967295");
		CODEBLOCK *apsSuccs[] = {psX, psExit};
		// The copy reads the same predicate as its source, so it must register a use of its own.
		CopyBlockType(psState, psCopy, psBlock, apsSuccs);
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "cond:4294967295 cond:4294967295");
		// Moves the copy's use from one chain to the other: uOtherPred gains an entry and uPred
		// falls back to the one from psBlock.
		SetCondBlockPredicate(psState, psCopy, uOtherPred);
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uOtherPred), "cond:4294967295");
		EXPECT_IR_VALID(psState);

		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "cond:4294967295");

		// Re-setting the kind drops the old use before anything else.
		B.Cond(psBlock, psExit, psX, uPred);
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "cond:4294967295");
		B.Switch(psBlock, {psX, psExit});
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "");
		ARG sSelector;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uSelector, &sSelector);
		// An arbitrary marker, written before the selector is set, to show that SetBlockSourceArg
		// leaves the format alone.
		psBlock->u.sSwitch.eSelectorFormat = 7;
		SetBlockSourceArg(psState, psBlock, &sSelector);
		EXPECT_EQ(Uses(ZOR_REGTYPE_TEMP, uSelector), "switch:4294967295");
		EXPECT_EQ(psBlock->u.sSwitch.eSelectorFormat, 7U);
		EXPECT_IR_VALID(psState);

		// Unconditional blocks read no register, so after both calls the three chains must be
		// empty.
		SetBlockUnconditional(psState, psBlock, psX);
		SetBlockUnconditional(psState, psCopy, psX);
		EXPECT_EQ(Uses(ZOR_REGTYPE_TEMP, uSelector), "");
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uPred), "");
		EXPECT_EQ(Uses(ZOR_REGTYPE_PREDICATE, uOtherPred), "");
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, CopyBlockTypeCopiesKindsOverNewSuccessors)
{
	Ok([&] {
		FUNC *psFunc = B.Func(6);
		CODEBLOCK *psSrc = B.Block(psFunc, 0);
		CODEBLOCK *psCopy = B.Block(psFunc, 1);
		CODEBLOCK *psX = B.Block(psFunc, 2);
		CODEBLOCK *psY = B.Block(psFunc, 3);
		CODEBLOCK *psNoRet = B.Block(psFunc, 4);
		B.Uncond(psX, psY);
		B.Uncond(psY, B.Block(psFunc, 5));
		SetBlockNoReturn(psState, psNoRet);
		// The reverse of the source's order, so a copy that took over the old successors would be
		// noticed.
		CODEBLOCK *apsNewSuccs[] = {psY, psX};

		SetBlockConditionalEx(psState, psSrc, ZOR_REGTYPE_PREDICATE, 4, psX, psY, ZEL_TRUE, ZEL_TRUE);
		psSrc->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
		psSrc->bUniformPred = ZEL_TRUE;
		CopyBlockType(psState, psCopy, psSrc, apsNewSuccs);
		EXPECT_EQ(psCopy->eType, CBTYPE_COND);
		EXPECT_EQ(BlockSuccs(psCopy), (std::vector<CODEBLOCK *>{psY, psX}));
		EXPECT_EQ(psCopy->u.sCond.sPredSrc.uNumber, 4U);
		// A group branch stays one.
		EXPECT_EQ(psCopy->u.sCond.eGroupOp, SHADER_GROUP_OP_ANY);
		EXPECT_EQ(psCopy->u.sCond.bKeepEqualSuccs, 1U);
		EXPECT_EQ(psCopy->bStatic, 1U);
		EXPECT_EQ(psCopy->bUniformPred, 1U);

		B.Switch(psSrc, {psX, psY});
		CopyBlockType(psState, psCopy, psSrc, apsNewSuccs);
		EXPECT_EQ(psCopy->eType, CBTYPE_SWITCH);
		EXPECT_EQ(psCopy->u.sSwitch.uNumCases, 1U);
		// The copy needs its own case array, because each block releases its array when its kind
		// changes.
		EXPECT_NE(psCopy->u.sSwitch.auCaseValues, psSrc->u.sSwitch.auCaseValues);
		// Cases refer to successors by index, so the copied index 0 now leads to psY, where in the
		// source it leads to psX.
		EXPECT_EQ(psCopy->u.sSwitch.auCaseSuccs[0], 0U);
		EXPECT_EQ(psCopy->u.sSwitch.uDefaultSucc, 1U);

		// A block that doesn't return has no successors, so no array is passed. The copy's earlier
		// edges must go too, leaving psSrc as the one predecessor of psX.
		CopyBlockType(psState, psCopy, psNoRet, nullptr);
		EXPECT_EQ(psCopy->eType, CBTYPE_NORETURN);
		EXPECT_EQ(psCopy->uNumSuccs, 0U);
		EXPECT_EQ(BlockPreds(psX), std::vector<CODEBLOCK *>{psSrc});
		B.Uncond(psSrc, psX);
		EXPECT_IR_VALID(psState);

		// Written directly after the last validity check, because the block's data and edges don't
		// belong to this kind. It is the input for the captured copy below.
		psSrc->eType = CBTYPE_BRLT;
	});
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		          // The block pointers were local to the first lambda, so the function is fetched
		          // again from the head of the list.
		          FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead);
		          CopyBlockType(psState, B.Block(psFunc, 1), B.Block(psFunc, 0), nullptr);
	          })),
	          "");
}

TEST_F(CfgEditTest, FrontEndEditsKeepPredecessorArraysWithoutSearching)
{
	Ok([&] {
		B.SetCodeGenerated(false);
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psA = B.Block(psFunc, 0);
		CODEBLOCK *psFrom = B.Block(psFunc, 1);
		CODEBLOCK *psTo = B.Block(psFunc, 2);
		CODEBLOCK *psSucc = B.Block(psFunc, 3);
		// Two equal edges from psA check that both entries move and that their order and positions
		// stay matched.
		SetBlockConditionalEx(psState, psA, ZOR_REGTYPE_PREDICATE, 0, psFrom, psFrom, ZEL_FALSE, ZEL_TRUE);
		B.Uncond(psFrom, psSucc);
		B.Uncond(psTo, psSucc);
		EXPECT_EQ(BlockPreds(psFrom), (std::vector<CODEBLOCK *>{psA, psA}));

		// The edges are taken over with their positions: psFrom ends with no predecessor array,
		// while the successor entries of psA now name psTo.
		MovePredecessors(psState, psFrom, psTo);
		EXPECT_EQ(psFrom->uNumPreds, 0U);
		EXPECT_EQ(psFrom->asPreds, nullptr);
		EXPECT_EQ(BlockSuccs(psA), (std::vector<CODEBLOCK *>{psTo, psTo}));
		EXPECT_EQ(BlockPreds(psTo), (std::vector<CODEBLOCK *>{psA, psA}));
		EXPECT_IR_VALID(psState);
		// psFrom still has its own edge to psSucc, since moving predecessors doesn't touch
		// successors; changing its kind removes that edge.
		SetBlockNoReturn(psState, psFrom);
		EXPECT_EQ(BlockPreds(psSucc), (std::vector<CODEBLOCK *>{psTo}));
		EXPECT_IR_VALID(psState);
		B.SetCodeGenerated();
	});
}

TEST_F(CfgEditTest, PredecessorArraysGrowAndShrinkGeometrically)
{
	Ok([&] {
		B.SetCodeGenerated();
		const ZEL_UINT32 uPreds = 40;
		FUNC *psFunc = B.Func(uPreds + 2);
		CODEBLOCK *psJoin = B.Block(psFunc, uPreds);
		CODEBLOCK *psExit = B.Block(psFunc, uPreds + 1);
		B.Uncond(psJoin, psExit);
		std::vector<ZEL_UINT32> auCapacity;
		for (ZEL_UINT32 u = 0; u < uPreds; u++) {
			B.Uncond(B.Block(psFunc, u), psJoin);
			auCapacity.push_back(psJoin->uPredsAllocated);
		}
		// The capacity doubles when the array is full: the third edge finds 2 entries used and
		// grows it to 4, the ninth grows it from 8 to 16. Forty edges thus end with a capacity of
		// 64.
		EXPECT_EQ(std::vector<ZEL_UINT32>(auCapacity.begin(), auCapacity.begin() + 9),
		          (std::vector<ZEL_UINT32>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
		EXPECT_EQ(auCapacity.back(), 64U);

		// Moving one edge away and back reuses the array.
		CODEBLOCK_EDGE *asBefore = psJoin->asPreds;
		// The count goes from 40 to 39 and back, neither full nor near a quarter of 64, so the
		// array must be neither grown nor shrunk and the pointer stays equal.
		for (ZEL_UINT32 u = 0; u < 8; u++) {
			SetBlockSuccessor(psState, B.Block(psFunc, u), 0, psExit);
			SetBlockSuccessor(psState, B.Block(psFunc, u), 0, psJoin);
		}
		EXPECT_EQ(psJoin->asPreds, asBefore);
		EXPECT_IR_VALID(psState);

		// Removal keeps the order of the others and shrinks at a quarter.
		for (ZEL_UINT32 u = 0; u < uPreds - 2; u++) {
			SetBlockSuccessor(psState, B.Block(psFunc, u), 0, psExit);
		}
		EXPECT_EQ(psJoin->uNumPreds, 2U);
		// An upper bound, so the test doesn't fix the exact capacity after shrinking.
		EXPECT_LE(psJoin->uPredsAllocated, 8U);
		EXPECT_EQ(BlockPreds(psJoin), (std::vector<CODEBLOCK *>{B.Block(psFunc, 38), B.Block(psFunc, 39)}));
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgEditTest, RemovingACountedPredecessorAfterTheFrontEndAborts)
{
	CODEBLOCK *psSucc = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		psSucc = B.Block(psFunc, 1);
		// A count without its array, as a front end without arrays left it.
		psSucc->uNumPreds = 1;
		// With this mark set, a counted predecessor without an array is no longer accepted.
		B.SetCodeGenerated();
	});
	// The expected text is the failed condition itself, so rewording that condition in
	// RemovePredecessor also means changing this string.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { RemovePredecessor(psState, psSucc, 0); })),
	          "(psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED)==0");
}

} // namespace
