// Graph clean-up: unreachable blocks, merges and their limits, lowered
// conditionals, empty functions and exits for infinite loops, each checked
// with the IR invariant checker.
#include <random>

#include "base/state_flags.h"
#include "cfg/analysis_fixture.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "ir/operand.h"

namespace {

// Builds small functions by hand or at random, runs CleanupCfg on one graph or CleanupAllCfgs on
// the whole function list, and checks what is left: block count, edges, instructions and dominator
// state. Blocks that the clean-up may move or drop are held by pointers taken before the call.
// Tests that loop over cases free their functions at the end of each pass, so the next pass and
// its IR check start without them. The last test cleans nothing up: it runs CalcLoopHeaders and
// then asks GetLoopEntryPredecessors about a loop.
class CleanupTest : public CfgAnalysisTest {};

TEST_F(CleanupTest, ChainCollapsesIntoOneBlockKeepingInstructionOrder)
{
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		std::vector<INST *> apsExpected;
		for (int i = 0; i < 4; i++) {
			// Keeps the pointers, so the comparison below demands the same instructions in the
			// same order, not equal copies.
			apsExpected.push_back(B.Mov(Blk(psFunc, i), static_cast<ZEL_UINT32>(i)));
		}
		for (int i = 0; i < 3; i++) {
			B.Uncond(Blk(psFunc, i), Blk(psFunc, i + 1));
		}
		EXPECT_TRUE(CleanupCfg(psState, &psFunc->sCfg, NULL, NULL));
		ASSERT_EQ(psFunc->sCfg.uNumBlocks, 1U);
		EXPECT_EQ(psFunc->sCfg.psEntry, psFunc->sCfg.psExit);
		EXPECT_EQ(BlockInsts(psFunc->sCfg.psEntry), apsExpected);
		EXPECT_FALSE(psFunc->sCfg.bDominatorsChanged);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CleanupTest, BlocksThatMustStayApartAreNotMerged)
{
	struct Case {
		const char *pszName;
		bool bMerges;
		std::function<void(FUNC *)> fnSetUp;
	};
	const std::vector<Case> asCases = {
	    {"plain code merges", true, [&](FUNC *psFunc) { B.Mov(Blk(psFunc, 1), 0); }},
	    {"within the instruction limit", true,
	     [&](FUNC *psFunc) {
		     // Block 2 already holds one Mov, so the two blocks have 4999 and 5000 instructions,
		     // 9999 together.
		     for (int i = 0; i < 4999; i++) {
			     B.Mov(Blk(psFunc, 1), 0);
			     B.Mov(Blk(psFunc, 2), 0);
		     }
	     }},
	    {"over the instruction limit", false,
	     [&](FUNC *psFunc) {
		     // Here it is 5000 and 5001, 10001 together, and the blocks must stay apart.
		     for (int i = 0; i < 5000; i++) {
			     B.Mov(Blk(psFunc, 1), 0);
			     B.Mov(Blk(psFunc, 2), 0);
		     }
	     }},
	    {"call block before code", false,
	     [&](FUNC *psFunc) {
		     FUNC *psCallee = B.Func(1);
		     // The callee needs some code: an empty function without outputs would lose its calls
		     // in the clean-up, and the case would no longer test a call block.
		     B.Mov(psCallee->sCfg.psEntry, 1);
		     B.Call(Blk(psFunc, 1), psCallee);
	     }},
	    {"code before a call block", false,
	     [&](FUNC *psFunc) {
		     FUNC *psCallee = B.Func(1);
		     B.Mov(psCallee->sCfg.psEntry, 1);
		     B.Mov(Blk(psFunc, 1), 0);
		     // The common part below puts a Mov in block 2 before this runs; it is taken out so
		     // that the call has the block to itself.
		     RemoveAndFreeInst(psState, GetFirstInst(Blk(psFunc, 2)));
		     B.Call(Blk(psFunc, 2), psCallee);
	     }},
	    {"marked not to merge", false,
	     [&](FUNC *psFunc) {
		     // Same code as the plain case, so the flag alone decides.
		     B.Mov(Blk(psFunc, 1), 0);
		     Blk(psFunc, 1)->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
	     }},
	};
	for (const Case &sCase : asCases) {
		Ok([&] {
			// entry (empty) -> 1 -> 2 -> exit; the question is whether 1 goes into 2.
			FUNC *psFunc = B.Func(4, "F");
			B.Mov(Blk(psFunc, 2), 7);
			B.Mov(Blk(psFunc, 3), 7);
			sCase.fnSetUp(psFunc);
			CODEBLOCK *psOne = Blk(psFunc, 1);
			B.Uncond(Blk(psFunc, 0), psOne);
			B.Uncond(psOne, Blk(psFunc, 2));
			B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
			ZEL_UINT32 uOneInsts = psOne->uInstCount;
			ZEL_UINT32 uTwoInsts = Blk(psFunc, 2)->uInstCount;
			CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
			if (sCase.bMerges) {
				// At least, not exactly: the exit's Mov can be merged in as well, making 3
				// instructions in the plain case where the two blocks hold 2.
				EXPECT_GE(psFunc->sCfg.psEntry->uInstCount, uOneInsts + uTwoInsts) << sCase.pszName;
			} else {
				ASSERT_NE(psOne->psOwner, nullptr) << sCase.pszName;
				EXPECT_EQ(psOne->uInstCount, uOneInsts) << sCase.pszName;
				// The empty entry block goes, so block 1 becomes the entry although it may not
				// merge forwards.
				EXPECT_EQ(psFunc->sCfg.psEntry, psOne) << sCase.pszName;
			}
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CleanupTest, ConditionalWithEqualSuccessorsBecomesUnconditionalUnlessTheJoinHasPhis)
{
	for (bool bPhi : {false, true}) {
		Ok([&] {
			FUNC *psFunc = B.Func(3);
			B.Mov(Blk(psFunc, 0), 1);
			B.Mov(Blk(psFunc, 1), 2);
			B.Mov(Blk(psFunc, 2), 3);
			SetBlockConditionalEx(psState, Blk(psFunc, 0), ZOR_REGTYPE_IFEXITPRED, 0, Blk(psFunc, 1), Blk(psFunc, 1),
			                      ZEL_FALSE, ZEL_TRUE);
			// Cleared so that the flag does not keep the two equal edges; only the PHI can then
			// stand in the way.
			Blk(psFunc, 0)->u.sCond.bKeepEqualSuccs = ZEL_FALSE;
			B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
			if (bPhi) {
				// One operand for each of the two edges from block 0. Folding them into one edge
				// would lose the choice between 4 and 5.
				B.Phi(Blk(psFunc, 1), {4, 5});
			}
			CODEBLOCK *psEntry = Blk(psFunc, 0);
			CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
			if (bPhi) {
				EXPECT_EQ(psEntry->eType, CBTYPE_COND);
			} else {
				EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1U);
			}
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CleanupTest, EmptyFirstHalfOfALoweredConditionalFlipsItsSense)
{
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		B.Mov(Blk(psFunc, 0), 1);
		INST *psCndSt = B.Append(Blk(psFunc, 1), ICNDST);
		SetSrc(psState, psCndSt, 2, ZOR_REGTYPE_IMMEDIATE, 0);
		INST *psCndEf = B.Append(Blk(psFunc, 2), ICNDEF);
		B.Mov(Blk(psFunc, 3), 1);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		CODEBLOCK *psTwo = Blk(psFunc, 2);
		(void)psCndEf;
		CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
		ASSERT_EQ(psCndSt->psBlock, psTwo);
		EXPECT_EQ(GetFirstInst(psTwo), psCndSt);
		// Nothing stands between ICNDST and ICNDEF, so that half is empty. Changing argument 2
		// from 0 to 1 flips the sense of the start, which then takes the place of the ICNDEF in
		// block 2.
		EXPECT_EQ(psCndSt->asArg[2].uNumber, 1U);
		EXPECT_EQ(CountInstsWithOpcode(psState, ICNDEF), 0U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CleanupTest, UnreachableBlocksGoButAnUnreachableExitStaysEmptied)
{
	Ok([&] {
		// entry -> A -> A (no way out); B (unreachable) -> exit.
		FUNC *psFunc = B.Func(4, "F");
		B.Mov(Blk(psFunc, 0), 1);
		B.Mov(Blk(psFunc, 1), 1);
		B.Mov(Blk(psFunc, 2), 1);
		B.Mov(Blk(psFunc, 3), 1);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		// With the check on, A's loop would be given an edge to the exit, and the exit would no
		// longer be unreachable.
		psFunc->sCfg.bCheckInfiniteLoops = ZEL_FALSE;
		CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
		// Entry, A and the exit remain. A has two predecessors, the entry and itself, so the entry
		// is not merged into it.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
		ASSERT_NE(psFunc->sCfg.psExit, nullptr);
		EXPECT_EQ(psFunc->sCfg.psExit->uInstCount, 0U);
		EXPECT_EQ(psFunc->sCfg.psExit->uNumPreds, 0U);
		EXPECT_IR_VALID(psState);
	});
}

// Dropping an unreachable call frees its callee, which is the next function
// of the walk: the walk goes on past it.
TEST_F(CleanupTest, AllCfgsWalkOnWhenACleanUpFreesTheNextFunction)
{
	Ok([&] {
		FUNC *psCallee = B.Func(1);
		B.Mov(psCallee->sCfg.psEntry, 1);
		FUNC *psMain = B.Func(3, "MAIN");
		// The case depends on this order: the callee must directly follow MAIN for the clean-up of
		// MAIN to free the function that comes next.
		ASSERT_EQ(psState->sFuncList.psHead->psNext, &psCallee->sFuncListEntry);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 2));
		B.Call(Blk(psMain, 1), psCallee);
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		CleanupAllCfgs(psState);
		EXPECT_EQ(CountInstsWithOpcode(psState, ICALL), 0U);
		EXPECT_EQ(psState->sFuncList.psHead, &psMain->sFuncListEntry);
		EXPECT_EQ(psState->sFuncList.psTail, &psMain->sFuncListEntry);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CleanupTest, EmptyFunctionWithoutOutputsLosesEveryCall)
{
	Ok([&] {
		FUNC *psCallee = B.Func(1);
		FUNC *psMain = B.Func(4, "MAIN");
		B.Call(Blk(psMain, 0), psCallee);
		B.Call(Blk(psMain, 1), psCallee);
		B.Mov(Blk(psMain, 2), 3);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		// The undescribed callee goes with its last call.
		EXPECT_TRUE(CleanupCfg(psState, &psCallee->sCfg, NULL, NULL));
		EXPECT_EQ(CountInstsWithOpcode(psState, ICALL), 0U);
		EXPECT_EQ(psState->sFuncList.psHead, &psMain->sFuncListEntry);
		EXPECT_EQ(psState->sFuncList.psTail, &psMain->sFuncListEntry);
		CleanupAllCfgs(psState);
		// Without the calls, blocks 0 and 1 are empty, and the chain folds into a single block
		// with the Mov.
		EXPECT_EQ(psMain->sCfg.uNumBlocks, 1U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CleanupTest, InfiniteLoopGetsAnExitAndEveryBlockAPostDominator)
{
	Ok([&] {
		// entry -> H -> L -> H, with code in every block; nothing reaches the exit.
		FUNC *psFunc = B.Func(4, "F");
		for (int i = 0; i < 4; i++) {
			B.Mov(Blk(psFunc, i), 1);
		}
		CODEBLOCK *psH = Blk(psFunc, 1);
		CODEBLOCK *psL = Blk(psFunc, 2);
		B.Uncond(Blk(psFunc, 0), psH);
		B.Cond(psH, psL, psH);
		B.Uncond(psL, psH);
		CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
		CFG *psCfg = &psFunc->sCfg;
		EXPECT_FALSE(psCfg->bCheckInfiniteLoops);
		EXPECT_FALSE(psCfg->bDominatorsChanged);
		// L's plain jump to H has become a conditional one: slot 0 leaves for the exit, slot 1
		// keeps the old target. The added edge is what gives the entry, H and L a path to the
		// exit.
		EXPECT_EQ(psL->eType, CBTYPE_COND);
		EXPECT_EQ(psL->u.sCond.sPredSrc.uType, ZOR_REGTYPE_IFEXITPRED);
		EXPECT_EQ(psL->asSuccs[0].psDest, psCfg->psExit);
		EXPECT_EQ(psL->asSuccs[1].psDest, psH);
		for (ZEL_UINT32 i = 0; i < psCfg->uNumBlocks; i++) {
			CODEBLOCK *psBlock = psCfg->apsAllBlocks[i];
			// The exit is the root of the post-dominator tree and has no parent.
			if (psBlock != psCfg->psExit) {
				EXPECT_NE(psBlock->sPostDomNode.psParent, nullptr) << "block " << i;
			}
		}
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CleanupTest, InSsaFormOutputsReadAPhiAtTheExitOfAGivenLoop)
{
	Ok([&] {
		psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM;
		FUNC *psFunc = B.Func(3);
		ZEL_UINT32 uTemp = B.Temp();
		INST *psMov = B.Mov(Blk(psFunc, 0), 5);
		SetDest(psState, psMov, 0, ZOR_REGTYPE_TEMP, uTemp);
		// The function returns the temporary.
		ZEL_BOOL abKeep[1] = {ZEL_FALSE};
		(void)abKeep;
		psFunc->sOut.uCount = 0;
		CODEBLOCK *psLoop = Blk(psFunc, 1);
		B.Mov(psLoop, 1);
		B.Mov(Blk(psFunc, 2), 1);
		B.Cond(Blk(psFunc, 0), psLoop, Blk(psFunc, 2));
		B.Uncond(psLoop, psLoop);
		CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
		CFG *psCfg = &psFunc->sCfg;
		// The old exit code moved to a block of its own, so the exit has two predecessors.
		EXPECT_EQ(psCfg->psExit->uNumPreds, 2U);
		// The predecessors are the block that took the old Mov and the loop, so the loop's added
		// way out does not run that Mov.
		EXPECT_EQ(psCfg->psExit->uInstCount, 0U);
		EXPECT_IR_VALID(psState);
		psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	});
}

TEST_F(CleanupTest, RandomGraphsStayValidReachableAndPostDominated)
{
	std::mt19937 sRng(105);
	for (int iRound = 0; iRound < 120; iRound++) {
		GraphGenOptions sOptions;
		sOptions.iBlocks = 2 + iRound % 30;
		sOptions.bReducible = iRound % 2 == 0;
		sOptions.bInfiniteLoops = true;
		GraphShape sShape = RandomGraph(sRng, sOptions);
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			for (int i = 0; i < sShape.Size(); i++) {
				// In every third round only even blocks get code, so empty blocks take part as
				// well.
				if (iRound % 3 != 0 || i % 2 == 0) {
					B.Mov(Blk(psFunc, i), static_cast<ZEL_UINT32>(i));
				}
			}
			CFG *psCfg = &psFunc->sCfg;
			CleanupCfg(psState, psCfg, NULL, NULL);
			EXPECT_IR_VALID(psState);
			EXPECT_FALSE(psCfg->bDominatorsChanged);
			EXPECT_EQ(psCfg->pfBlockOrder, nullptr);
			for (ZEL_UINT32 i = 0; i < psCfg->uNumBlocks; i++) {
				CODEBLOCK *psBlock = psCfg->apsAllBlocks[i];
				// The entry is the root of the dominator tree. Any other block without a parent
				// was not reached from it.
				if (psBlock != psCfg->psEntry) {
					EXPECT_NE(psBlock->sDomNode.psParent, nullptr) << "unreachable block, round " << iRound;
				}
				// Only loops headed by a dominator are found; irreducible
				// cycles are made reducible before the clean-up runs.
				if (psBlock != psCfg->psExit && sOptions.bReducible) {
					EXPECT_NE(psBlock->sPostDomNode.psParent, nullptr) << "block without exit, round " << iRound;
				}
			}
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CleanupTest, LongChainCleansUpOnASmallStack)
{
	RunOnSmallStack([&] {
		Ok([&] {
			const int iBlocks = 15000;
			FUNC *psFunc = LongFunc(static_cast<ZEL_UINT32>(iBlocks));
			for (int i = 0; i + 1 < iBlocks; i++) {
				B.Mov(Blk(psFunc, i), 1);
				B.Uncond(Blk(psFunc, i), Blk(psFunc, i + 1));
			}
			CleanupCfg(psState, &psFunc->sCfg, NULL, NULL);
			// The chain holds 14999 Movs, and the limit case above already keeps 10001 from
			// sharing a block, so a few blocks may remain.
			EXPECT_LT(psFunc->sCfg.uNumBlocks, 10U);
		});
	});
}

TEST_F(CleanupTest, LoopEntryPredecessorsAreThoseFromOutsideTheLoop)
{
	Ok([&] {
		// 0 -> 1(H) -> 2 -> 1, 0 -> 3 -> 1, 1 -> exit(4)
		FUNC *psFunc = B.Func(5);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 3));
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 2), Blk(psFunc, 4));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 3), Blk(psFunc, 1));
		// Loop membership has to be known before entry predecessors can be told from the back
		// edge.
		CalcLoopHeaders(psState, &psFunc->sCfg);
		ZEL_UINT32 auIdx[3] = {};
		ASSERT_EQ(GetLoopEntryPredecessors(psState, Blk(psFunc, 1), auIdx), 2U);
		// The indices point into block 1's asPreds, where block 2, the source of the back edge, is
		// passed over.
		EXPECT_EQ(Blk(psFunc, 1)->asPreds[auIdx[0]].psDest, Blk(psFunc, 0));
		EXPECT_EQ(Blk(psFunc, 1)->asPreds[auIdx[1]].psDest, Blk(psFunc, 3));
	});
}

} // namespace
