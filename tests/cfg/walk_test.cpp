// Walkers, block orders, block work lists and program points.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "ir/fixed_reg.h"
#include "support/graph_oracle.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Fixture shared by the walk, order, work list and layout tests; the point tests derive from it
// too.
class WalkTest : public IrBuilderTest {
protected:
	void SetUp() override { B.SetCodeGenerated(); }

	// Looks the block up by its present array position, so after a reorder or removal the same
	// index can name another block. Tests that change the order take their pointers beforehand.
	CODEBLOCK *Blk(const FUNC *psFunc, int i) { return B.Block(psFunc, static_cast<ZEL_UINT32>(i)); }

	// The blocks of a graph in array order.
	static std::vector<CODEBLOCK *> Order(const CFG *psCfg)
	{
		// This is a copy, so a result taken before a reorder stays usable as the reference
		// afterwards.
		return std::vector<CODEBLOCK *>(psCfg->apsAllBlocks, psCfg->apsAllBlocks + psCfg->uNumBlocks);
	}
};

// Block callbacks record what they see here; order functions count their calls.
std::vector<CODEBLOCK *> g_apsVisited;
// Not reset between tests; a test that reads it sets it to zero first.
int g_iOrderCalls;

// The user data is either null or a pointer to a std::function taking a CODEBLOCK pointer; another
// type behind the void pointer would break the cast. Through it a test can edit the graph in the
// middle of a walk.
void RecordBlock(ZOR_STATE *, CODEBLOCK *psBlock, void *pvUserData)
{
	// Recorded before the hook runs, so a block that the hook removes still shows up as visited.
	g_apsVisited.push_back(psBlock);
	if (pvUserData != nullptr) {
		(*static_cast<std::function<void(CODEBLOCK *)> *>(pvUserData))(psBlock);
	}
}

// Reverses the block array.
void ReverseOrder(ZOR_STATE *, CFG *psCfg)
{
	g_iOrderCalls++;
	std::reverse(psCfg->apsAllBlocks, psCfg->apsAllBlocks + psCfg->uNumBlocks);
	// An order function must also renumber the blocks: uIdx has to equal the array position, which
	// SwapBlockPositions checks.
	for (ZEL_UINT32 i = 0; i < psCfg->uNumBlocks; i++) {
		psCfg->apsAllBlocks[i]->uIdx = i;
	}
}

// The graph remembers its last order function in pfBlockOrder, and a walk asking for that same
// function leaves the array alone. Reversal makes a repeat visible: applied twice, it would give
// back the original order.
TEST_F(WalkTest, AnOrderIsAppliedOnceUntilTheGraphForgetsIt)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CFG *psCfg = &psFunc->sCfg;
		std::vector<CODEBLOCK *> apsBlocks = Order(psCfg);
		g_iOrderCalls = 0;
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, ReverseOrder, RecordBlock, ZEL_FALSE, nullptr);
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{apsBlocks[2], apsBlocks[1], apsBlocks[0]}));
		EXPECT_EQ(psCfg->pfBlockOrder, &ReverseOrder);
		DoOnCfgBlocks(psState, psCfg, ReverseOrder, RecordBlock, ZEL_FALSE, nullptr);
		// The second walk found ReverseOrder already recorded, so the count stays at one.
		EXPECT_EQ(g_iOrderCalls, 1);
		// Without a closure the walk only orders.
		psCfg->pfBlockOrder = nullptr;
		DoOnCfgBlocks(psState, psCfg, ReverseOrder, nullptr, ZEL_FALSE, nullptr);
		EXPECT_EQ(g_iOrderCalls, 2);
		// Clearing pfBlockOrder forced a second reversal, which undoes the first.
		EXPECT_EQ(Order(psCfg), apsBlocks);
		// Without an order the blocks come as they stand.
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_FALSE, nullptr);
		EXPECT_EQ(g_apsVisited, apsBlocks);
	});
	// A walk with neither an order nor a closure has nothing to do and is rejected as an internal
	// error.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		DoOnCfgBlocks(psState, &B.Func()->sCfg, nullptr, nullptr, ZEL_FALSE, nullptr);
	})),
	          "pfClosure");
}

// Covers the call-block flag and the two ways a callback can change the block array under a
// running walk: growing it and shrinking it.
TEST_F(WalkTest, BlockWalkSeesAddedBlocksAndSkipsCallBlocksUnlessAsked)
{
	Ok([&] {
		FUNC *psCallee = B.Func(1, "CALLEE");
		FUNC *psFunc = B.Func(3);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		// Turns the middle block into a call block. The walk with ZEL_FALSE then yields blocks 0
		// and 2, the one with ZEL_TRUE yields three.
		B.Call(Blk(psFunc, 1), psCallee);
		CFG *psCfg = &psFunc->sCfg;

		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_FALSE, nullptr);
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{Blk(psFunc, 0), Blk(psFunc, 2)}));
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_TRUE, nullptr);
		EXPECT_EQ(g_apsVisited.size(), 3U);

		// A block added while walking is visited in the same walk.
		CODEBLOCK *psAdded = nullptr;
		// Adds one block while block 0 is being visited; the null test on psAdded keeps it to a
		// single addition.
		std::function<void(CODEBLOCK *)> fnAdd = [&](CODEBLOCK *psBlock) {
			if (psBlock == Blk(psFunc, 0) && psAdded == nullptr) {
				psAdded = B.NewBlock(psFunc);
				SetBlockNoReturn(psState, psAdded);
			}
		};
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_TRUE, &fnAdd);
		// The new block joins the end of the array, so it comes fourth, after the three old ones.
		// A walk that read the block count once at the start would miss it.
		EXPECT_EQ(g_apsVisited.back(), psAdded);
		EXPECT_EQ(g_apsVisited.size(), 4U);

	});
	// Removing the current block moves the last one into its place, which is then skipped.
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		CFG *psCfg = &psFunc->sCfg;
		for (int i = 0; i < 3; i++) {
			B.Uncond(Blk(psFunc, i), Blk(psFunc, i + 1));
		}
		// Both pointers are taken before the walk, because the removal changes which block stands
		// at index 1.
		CODEBLOCK *psLast = Blk(psFunc, 3);
		CODEBLOCK *psRemoved = Blk(psFunc, 1);
		std::function<void(CODEBLOCK *)> fnRemove = [&](CODEBLOCK *psBlock) {
			if (psBlock == psRemoved) {
				RemoveBlockFromCfg(psState, psRemoved, psCfg);
			}
		};
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_TRUE, &fnRemove);
		// At index 1 the removal turns 0, 1, 2, 3 into 0, 3, 2. The walk goes on at index 2, so it
		// sees old block 2 and ends without visiting old block 3.
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{Blk(psFunc, 0), psRemoved, Blk(psFunc, 2)}));
		EXPECT_EQ(std::count(g_apsVisited.begin(), g_apsVisited.end(), psLast), 0);
		// Puts the block back so that the graph holds its four blocks again when the closure ends.
		AddBlockToCfg(psState, psRemoved, psCfg);
	});
}

// A null entry is accepted for a graph with no blocks, where the walk calls nothing. With blocks
// present it is an internal error.
TEST_F(WalkTest, GraphWithoutEntryIsSkippedOnlyWhenEmpty)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CFG *psCfg = &psFunc->sCfg;
		CODEBLOCK *psBlock = psCfg->psEntry;
		RemoveBlockFromCfg(psState, psBlock, psCfg);
		psCfg->psEntry = nullptr;
		g_apsVisited.clear();
		DoOnCfgBlocks(psState, psCfg, nullptr, RecordBlock, ZEL_TRUE, nullptr);
		EXPECT_TRUE(g_apsVisited.empty());
		// Undoes the emptying: the block returns to the array and becomes entry and exit again.
		AddBlockToCfg(psState, psBlock, psCfg);
		psCfg->psEntry = psBlock;
		SetExitBlock(psState, psBlock);
	});
	// Two blocks remain in the array here, so the missing entry trips the check on the block
	// count.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		FUNC *psFunc = B.Func(2);
		psFunc->sCfg.psEntry = nullptr;
		DoOnCfgBlocks(psState, &psFunc->sCfg, nullptr, RecordBlock, ZEL_TRUE, nullptr);
	})),
	          "psCfg->uNumBlocks == 0");
}

// Functions are visited in reverse order of creation. The secondary program is recognised by the
// psConstCalcProg pointer and not by eProgram, so it drops out of the main walk and is the single
// result of the secondary one.
TEST_F(WalkTest, FunctionWalksGoNewestFirstAndProgramWalksKeepTheSecondaryApart)
{
	Ok([&] {
		FUNC *psOld = B.Func(1);
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		FUNC *psNew = B.Func(1);
		psOld->eProgram = PROGRAM_MAIN;
		psNew->eProgram = PROGRAM_MAIN;
		// Even marked as main, the secondary program is not a main-program function.
		psSecondary->eProgram = PROGRAM_MAIN;
		psState->psConstCalcProg = psSecondary;

		g_apsVisited.clear();
		DoOnAllFuncs(psState, nullptr, RecordBlock, ZEL_TRUE, nullptr);
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{Blk(psNew, 0), Blk(psSecondary, 0), Blk(psOld, 0)}));

		g_apsVisited.clear();
		DoOnProgramFuncs(psState, nullptr, RecordBlock, nullptr, PROGRAM_MAIN);
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{Blk(psNew, 0), Blk(psOld, 0)}));

		g_apsVisited.clear();
		DoOnProgramFuncs(psState, nullptr, RecordBlock, nullptr, PROGRAM_SECONDARY);
		EXPECT_EQ(g_apsVisited, (std::vector<CODEBLOCK *>{Blk(psSecondary, 0)}));
		psState->psConstCalcProg = nullptr;
	});
}

// Logs the instruction first and then frees it if it is an IMOV. The log keeps bare pointers,
// which may be compared later but not followed.
void RemoveMoves(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	static_cast<std::vector<INST *> *>(pvUserData)->push_back(psInst);
	if (psInst->eOpcode == IMOV) {
		RemoveAndFreeInst(psState, psInst);
	}
}

// The callback may free the instruction it is given, so the walk cannot rely on reading the next
// link from it afterwards. Seeing psNop after psMov shows the walk survived the removal.
TEST_F(WalkTest, InstructionWalkLetsTheCallbackRemoveTheCurrentInstruction)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		INST *psMov = B.Mov(Blk(psFunc, 0), 1);
		INST *psNop = B.Append(Blk(psFunc, 0), INOP);
		INST *psNop2 = B.Append(Blk(psFunc, 1), INOP);
		std::vector<INST *> apsSeen;
		DoOnAllInsts(psState, RemoveMoves, &apsSeen);
		// psMov is already freed at this point; the comparison uses its address and does not read
		// through it.
		EXPECT_EQ(apsSeen, (std::vector<INST *>{psMov, psNop, psNop2}));
		EXPECT_EQ(BlockInsts(Blk(psFunc, 0)), std::vector<INST *>{psNop});
	});
}

// The list is first in, first out, and appending a block that is already queued changes nothing.
// Its links live in the blocks themselves, through psWorkListNext.
TEST_F(WalkTest, WorkListQueuesEachBlockOnce)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		BLOCK_WORK_LIST sList = {nullptr, nullptr};
		EXPECT_EQ(PopBlockFromWorkList(psState, &sList), nullptr);
		AppendBlockToWorkList(&sList, Blk(psFunc, 1));
		// Repeats are tried in three positions: here block 1 is the sole entry, further down it is
		// the head with block 0 behind it, and last block 0 is the tail.
		AppendBlockToWorkList(&sList, Blk(psFunc, 1));
		AppendBlockToWorkList(&sList, Blk(psFunc, 0));
		AppendBlockToWorkList(&sList, Blk(psFunc, 1));
		AppendBlockToWorkList(&sList, Blk(psFunc, 0));
		EXPECT_EQ(PopBlockFromWorkList(psState, &sList), Blk(psFunc, 1));
		// Once popped, a block may be queued again and goes to the back, so block 0 comes out
		// before it.
		AppendBlockToWorkList(&sList, Blk(psFunc, 1));
		EXPECT_EQ(PopBlockFromWorkList(psState, &sList), Blk(psFunc, 0));
		EXPECT_EQ(PopBlockFromWorkList(psState, &sList), Blk(psFunc, 1));
		EXPECT_EQ(PopBlockFromWorkList(psState, &sList), nullptr);
		// Draining the list must also clear the tail and the link of the popped block, so that no
		// stale pointer survives into later use.
		EXPECT_EQ(sList.psTail, nullptr);
		EXPECT_EQ(Blk(psFunc, 1)->psWorkListNext, nullptr);
	});
}

// Compares SortBlocksByLoopNesting with a stable sort on nesting levels, which are worked out
// separately from the naive dominators and loop headers of random graphs.
TEST_F(WalkTest, LoopNestingOrderPutsDeepestFirstAndKeepsOldOrderAmongEquals)
{
	// The fixed seed makes a failing round repeatable.
	std::mt19937 sRng(99);
	for (int iRound = 0; iRound < 40; iRound++) {
		GraphShape sShape = RandomGraph(sRng, {4 + iRound % 12, iRound % 3 != 0, iRound % 2 == 0, false});
		std::vector<int> aiIDom = NaiveIDoms(sShape);
		std::vector<int> aiHeader = NaiveLoopHeaders(sShape, aiIDom);
		const int n = sShape.Size();
		std::vector<int> aiLevel(n, 0);
		for (int b = 0; b < n; b++) {
			for (int iSucc : sShape.aaSuccs[b]) {
				// A block heads a loop if it branches to itself or to a block whose innermost
				// header it is. The level is set to 1, not incremented, so two such successors
				// count once.
				if (iSucc == b || aiHeader[iSucc] == b) {
					aiLevel[b] = 1;
				}
			}
			// Adds one level per enclosing header. A self-loop directly inside one outer loop gets
			// 1 for itself and 1 for the outer header, so 2.
			for (int h = aiHeader[b]; h != -1; h = aiHeader[h]) {
				aiLevel[b]++;
			}
		}
		std::vector<int> aiExpected(n);
		for (int i = 0; i < n; i++) {
			aiExpected[i] = i;
		}
		// Stability keeps equal levels in their old order: levels 0, 1, 2, 1 give the block order
		// 2, 1, 3, 0.
		std::stable_sort(aiExpected.begin(), aiExpected.end(), [&](int a, int b) { return aiLevel[a] > aiLevel[b]; });
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			std::vector<CODEBLOCK *> apsOld = Order(&psFunc->sCfg);
			CalcDominators(psState, &psFunc->sCfg);
			DoOnCfgBlocks(psState, &psFunc->sCfg, SortBlocksByLoopNesting, nullptr, ZEL_TRUE, nullptr);
			for (int i = 0; i < n; i++) {
				// aiExpected holds old positions, so the snapshot taken before the sort turns them
				// into block pointers.
				EXPECT_EQ(psFunc->sCfg.apsAllBlocks[i], apsOld[aiExpected[i]]) << "round " << iRound << " pos " << i;
				EXPECT_EQ(psFunc->sCfg.apsAllBlocks[i]->uIdx, static_cast<ZEL_UINT32>(i));
			}
		});
		// Frees the functions of this round so that graphs do not pile up over the 40 rounds.
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// The join has two predecessors but can directly follow just one of them. Arm A gets it, so arm B
// is placed after that chain and before the exit, which stays last.
TEST_F(WalkTest, LayoutFallsThroughAlongTheDiamondAndPutsTheOtherArmLast)
{
	Ok([&] {
		// entry -> {A, B} -> join -> exit, in the order entry, A, B, join, exit.
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psA = Blk(psFunc, 1), *psB = Blk(psFunc, 2), *psJoin = Blk(psFunc, 3);
		CODEBLOCK *psExit = Blk(psFunc, 4);
		B.Cond(psEntry, psA, psB);
		B.Uncond(psA, psJoin);
		B.Uncond(psB, psJoin);
		B.Uncond(psJoin, psExit);
		CalcDominators(psState, &psFunc->sCfg);
		LayoutBlockOrder(psState, &psFunc->sCfg);
		EXPECT_EQ(Order(&psFunc->sCfg), (std::vector<CODEBLOCK *>{psEntry, psA, psJoin, psB, psExit}));
		EXPECT_EQ(psEntry->psLayoutSucc, psA);
		EXPECT_EQ(psA->psLayoutSucc, psJoin);
		// The exit is put last without being matched to a predecessor, even though the join
		// branches straight to it.
		EXPECT_EQ(psExit->psLayoutPred, nullptr);
	});
}

// Checks CanFallThrough pair by pair, then changes block kinds and asks again. Each edge change is
// followed by CalcDominators, because the query refuses outdated dominators.
TEST_F(WalkTest, FallThroughNeverTakesABackEdgeASwitchOrTheEntry)
{
	Ok([&] {
		// entry -> L -> {L2, exit}; L2 -> L (a back edge).
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psL = Blk(psFunc, 1), *psL2 = Blk(psFunc, 2), *psExit = Blk(psFunc, 3);
		B.Uncond(psEntry, psL);
		B.Cond(psL, psL2, psExit);
		B.Uncond(psL2, psL);
		CFG *psCfg = &psFunc->sCfg;
		CalcDominators(psState, psCfg);
		// L dominates L2, which makes this edge a back edge.
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL2, psL, ZEL_FALSE));
		EXPECT_TRUE(CanFallThrough(psState, psCfg, psL, psL2, ZEL_FALSE));
		EXPECT_TRUE(CanFallThrough(psState, psCfg, psL, psExit, ZEL_FALSE));
		// The same edge was accepted one line earlier; the last argument, when true, rules out the
		// exit as a target.
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL, psExit, ZEL_TRUE));
		// This pair and the next two are not edges of the graph at all.
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL, psL, ZEL_FALSE));
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL, psEntry, ZEL_FALSE));
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psExit, psL, ZEL_FALSE));
		// By the source's kind.
		B.Switch(psL, {psL2, psExit});
		CalcDominators(psState, psCfg);
		// L2 is still a successor of L, but a switch source may not fall through.
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL, psL2, ZEL_FALSE));
		SetBlockNoReturn(psState, psL2);
		CalcDominators(psState, psCfg);
		EXPECT_TRUE(CanFallThrough(psState, psCfg, psEntry, psL, ZEL_FALSE));
		EXPECT_FALSE(CanFallThrough(psState, psCfg, psL2, psExit, ZEL_FALSE));
		// Gives L2 a way to the exit again before the layout is computed.
		SetBlockUnconditional(psState, psL2, psExit);
		CalcDominators(psState, psCfg);
		LayoutBlockOrder(psState, psCfg);
		EXPECT_EQ(psL->psLayoutSucc, nullptr);
	});
	// Adding the edge leaves the dominators marked as changed, and the missing CalcDominators call
	// trips the check.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		FUNC *psFunc = B.Func(2);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		CanFallThrough(psState, &psFunc->sCfg, Blk(psFunc, 0), Blk(psFunc, 1), ZEL_FALSE);
	})),
	          "!psCfg->bDominatorsChanged");
}

// Size of a maximum matching of sources to targets over the allowed edges.
int MaxMatching(int n, const std::vector<std::pair<int, int>> &aEdges)
{
	// Augmenting-path search: sources are added one at a time, and a source finding its target
	// taken tries to move the present owner elsewhere.
	std::vector<std::vector<int>> aaAdj(n);
	for (auto [a, b] : aEdges) {
		aaAdj[a].push_back(b);
	}
	// Holds the source that owns each target, or -1 while the target is free.
	std::vector<int> aiMatchOfTarget(n, -1);
	int iSize = 0;
	for (int a = 0; a < n; a++) {
		// Starts afresh for each source. Within one search a target is tried once, which bounds
		// the recursion.
		std::vector<bool> abSeen(n, false);
		std::function<bool(int)> fnTry = [&](int x) {
			for (int y : aaAdj[x]) {
				if (abSeen[y]) {
					continue;
				}
				abSeen[y] = true;
				// With edges 0 to 2, 0 to 3 and 1 to 2, source 0 first takes 2. Source 1 then
				// wants 2, the nested call moves source 0 to 3, and the size becomes 2.
				if (aiMatchOfTarget[y] == -1 || fnTry(aiMatchOfTarget[y])) {
					aiMatchOfTarget[y] = x;
					return true;
				}
			}
			return false;
		};
		// A matched source may change its target but does not lose its match, so the successes can
		// simply be added up.
		iSize += fnTry(a) ? 1 : 0;
	}
	return iSize;
}

// A block has at most one layout successor and one layout predecessor, so a set of fall-throughs
// is a matching over the allowed edges. The layout has to reach the maximum size, which a greedy
// choice can miss.
TEST_F(WalkTest, LayoutMatchesAsManyFallThroughsAsPossibleAndPlacesChainsTogether)
{
	std::mt19937 sRng(1234);
	for (int iRound = 0; iRound < 80; iRound++) {
		GraphShape sShape = RandomGraph(sRng, {3 + iRound % 14, true, iRound % 3 == 0, false});
		std::vector<int> aiIDom = NaiveIDoms(sShape);
		const int n = sShape.Size();
		std::vector<std::pair<int, int>> aAllowed;
		for (int a = 0; a < n; a++) {
			// One or two successors are taken as a plain or conditional branch; blocks with none
			// or more than two offer no fall-through.
			bool bBranch = sShape.aaSuccs[a].size() == 1 || sShape.aaSuccs[a].size() == 2;
			for (int b : sShape.aaSuccs[a]) {
				// Leaves out self edges, edges to the entry (number 0) or the exit, and back
				// edges, whose target dominates their source.
				if (bBranch && a != b && b != 0 && b != sShape.Exit() && !DominatesByIDom(aiIDom, b, a)) {
					aAllowed.emplace_back(a, b);
				}
			}
		}
		int iBest = MaxMatching(n, aAllowed);
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			std::vector<CODEBLOCK *> apsOld = Order(&psFunc->sCfg);
			// Maps blocks back to their numbers in the shape, since the shuffle and the layout
			// both overwrite uIdx.
			std::map<CODEBLOCK *, int> mOldIdx;
			for (int i = 0; i < n; i++) {
				mOldIdx[apsOld[i]] = i;
			}
			// Shuffle first: layout must not depend on the blocks already standing right.
			std::vector<int> aiPerm(n);
			for (int i = 0; i < n; i++) {
				aiPerm[i] = i;
			}
			std::shuffle(aiPerm.begin(), aiPerm.end(), sRng);
			for (int i = 0; i < n; i++) {
				psFunc->sCfg.apsAllBlocks[i] = apsOld[aiPerm[i]];
				// The index moves along with the block to keep uIdx equal to the position. Entry
				// and exit may now stand anywhere, and the layout must bring them to the two ends.
				apsOld[aiPerm[i]]->uIdx = static_cast<ZEL_UINT32>(i);
			}
			CalcDominators(psState, &psFunc->sCfg);
			DoOnCfgBlocks(psState, &psFunc->sCfg, LayoutBlockOrder, nullptr, ZEL_TRUE, nullptr);
			CFG *psCfg = &psFunc->sCfg;
			EXPECT_EQ(psCfg->psEntry->uIdx, 0U);
			EXPECT_EQ(psCfg->psExit->uIdx, static_cast<ZEL_UINT32>(n - 1));
			int iMatched = 0;
			for (int i = 0; i < n; i++) {
				CODEBLOCK *psBlock = psCfg->apsAllBlocks[i];
				EXPECT_EQ(psBlock->uIdx, static_cast<ZEL_UINT32>(i));
				if (psBlock->psLayoutSucc == nullptr) {
					continue;
				}
				iMatched++;
				std::pair<int, int> sPair(mOldIdx[psBlock], mOldIdx[psBlock->psLayoutSucc]);
				// Every match must be an allowed edge; the count alone would not show an illegal
				// one.
				EXPECT_NE(std::find(aAllowed.begin(), aAllowed.end(), sPair), aAllowed.end());
				// A matched successor has to stand directly behind its block, which makes whole
				// chains contiguous.
				EXPECT_EQ(psBlock->psLayoutSucc->uIdx, static_cast<ZEL_UINT32>(i + 1)) << "round " << iRound;
				EXPECT_EQ(psBlock->psLayoutSucc->psLayoutPred, psBlock);
			}
			EXPECT_EQ(iMatched, iBest) << "round " << iRound;
		});
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Swapping must exchange the array slots and both uIdx values, and it first checks that the old
// indices are right.
TEST_F(WalkTest, SwapBlockPositionsChecksTheIndices)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psA = Blk(psFunc, 0), *psC = Blk(psFunc, 2);
		SwapBlockPositions(psState, &psFunc->sCfg, 0, 2);
		EXPECT_EQ(Blk(psFunc, 0), psC);
		EXPECT_EQ(psA->uIdx, 2U);
		EXPECT_EQ(psC->uIdx, 0U);
	});
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		FUNC *psFunc = B.Func(2);
		// Spoils the index of the second block. Position 0 still passes, so the failure names
		// uIdxB.
		Blk(psFunc, 1)->uIdx = 5;
		SwapBlockPositions(psState, &psFunc->sCfg, 0, 1);
	})),
	          "psCfg->apsAllBlocks[uIdxB]->uIdx == uIdxB");
}

// Adds a diamond graph with two instructions in its entry, plus helpers for making points. The
// fields stay null until a test calls Build.
class PointTest : public WalkTest {
protected:
	FUNC *psFunc = nullptr;
	INST *psI1 = nullptr;
	INST *psI2 = nullptr;

	// entry(I1, I2) -> {L, R} -> join -> exit
	void Build()
	{
		psFunc = B.Func(5);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 3), Blk(psFunc, 4));
		psI1 = B.Append(Blk(psFunc, 0), INOP);
		psI2 = B.Append(Blk(psFunc, 0), INOP);
		// Comes after the last edge, because adding edges makes earlier dominators outdated.
		CalcDominators(psState, &psFunc->sCfg);
	}

	// Sub-order 1 is where an instruction reads its operands and 2 is where it writes its results,
	// as the table in ReferencePointsByRecordKind shows.
	static CFG_POINT Mid(INST *psInst, ZEL_UINT32 uSub) { return {psInst->psBlock, CFG_POINT_TYPE_MIDDLE, psInst, uSub}; }
	static CFG_POINT At(CODEBLOCK *psBlock, ZEL_UINT32 eType) { return {psBlock, eType, nullptr, 0}; }
};

// Within a block the order is start, I1 reading, I1 writing, I2 reading, and a point dominates
// itself. Across blocks the dominance of the blocks decides.
TEST_F(PointTest, PointDominanceInsideABlockAndAcrossBlocks)
{
	Ok([&] {
		Build();
		CODEBLOCK *psEntry = Blk(psFunc, 0);
		CFG_POINT sStart = At(psEntry, CFG_POINT_TYPE_START);
		CFG_POINT sI1Src = Mid(psI1, 1), sI1Dst = Mid(psI1, 2), sI2Src = Mid(psI2, 1);
		EXPECT_TRUE(PointDominates(psState, &sI1Src, &sI1Src));
		EXPECT_TRUE(PointDominates(psState, &sStart, &sI2Src));
		EXPECT_TRUE(PointDominates(psState, &sI1Src, &sI1Dst));
		EXPECT_FALSE(PointDominates(psState, &sI1Dst, &sI1Src));
		EXPECT_TRUE(PointDominates(psState, &sI1Dst, &sI2Src));
		EXPECT_FALSE(PointDominates(psState, &sI2Src, &sI1Dst));
		CFG_POINT sLeft = At(Blk(psFunc, 1), CFG_POINT_TYPE_START), sRight = At(Blk(psFunc, 2), CFG_POINT_TYPE_END);
		EXPECT_TRUE(PointDominates(psState, &sI2Src, &sLeft));
		EXPECT_FALSE(PointDominates(psState, &sLeft, &sRight));

		// Across blocks: the end of the common dominator, or the start of the common post-dominator.
		CFG_POINT sOut;
		FindCommonDominatingPoint(psState, &sOut, &sLeft, &sRight, ZEL_FALSE);
		EXPECT_EQ(sOut.psBlock, psEntry);
		EXPECT_EQ(sOut.eType, CFG_POINT_TYPE_END);
		FindCommonDominatingPoint(psState, &sOut, &sLeft, &sRight, ZEL_TRUE);
		EXPECT_EQ(sOut.psBlock, Blk(psFunc, 3));
		EXPECT_EQ(sOut.eType, CFG_POINT_TYPE_START);
		// In one block: the earlier for dominance, the later for post-dominance.
		FindCommonDominatingPoint(psState, &sOut, &sI2Src, &sI1Dst, ZEL_FALSE);
		EXPECT_EQ(sOut.psInst, psI1);
		FindCommonDominatingPoint(psState, &sOut, &sI2Src, &sI1Dst, ZEL_TRUE);
		EXPECT_EQ(sOut.psInst, psI2);
		// A point of a dominating block wins as it stands.
		FindCommonDominatingPoint(psState, &sOut, &sI2Src, &sRight, ZEL_FALSE);
		EXPECT_EQ(sOut.psInst, psI2);
		EXPECT_EQ(sOut.uSubOrder, 1U);
	});
}

// From I1, I2 the four inserts give A I1 I2, then A I1 B I2, then A C I1 B I2, and finally D at
// the end.
TEST_F(PointTest, InsertingAtPointsAndReadingThemBack)
{
	Ok([&] {
		Build();
		CODEBLOCK *psEntry = Blk(psFunc, 0);
		INST *psA = B.Inst(INOP), *psBInst = B.Inst(INOP), *psC = B.Inst(INOP), *psD = B.Inst(INOP);
		CFG_POINT sStart = At(psEntry, CFG_POINT_TYPE_START), sEnd = At(psEntry, CFG_POINT_TYPE_END);
		CFG_POINT sMid = Mid(psI1, 1);
		InsertInstAfterPoint(psState, &sStart, psA);
		InsertInstAfterPoint(psState, &sMid, psBInst);
		InsertInstBeforePoint(psState, &sMid, psC);
		InsertInstBeforePoint(psState, &sEnd, psD);
		EXPECT_EQ(BlockInsts(psEntry), (std::vector<INST *>{psA, psC, psI1, psBInst, psI2, psD}));

		CODEBLOCK *psBlock;
		INST *psInst;
		// A start point is resolved when it is read, so it now yields psA, inserted after the
		// point was made.
		GetPointBlockAndInst(psState, &sStart, &psBlock, &psInst);
		EXPECT_EQ(psInst, psA);
		GetPointBlockAndInst(psState, &sMid, &psBlock, &psInst);
		EXPECT_EQ(psInst, psI1);
		// An end point has a block but no instruction; the start of an empty block gives null as
		// well.
		GetPointBlockAndInst(psState, &sEnd, &psBlock, &psInst);
		EXPECT_EQ(psBlock, psEntry);
		EXPECT_EQ(psInst, nullptr);
		CFG_POINT sEmpty = At(Blk(psFunc, 1), CFG_POINT_TYPE_START);
		GetPointBlockAndInst(psState, &sEmpty, &psBlock, &psInst);
		EXPECT_EQ(psInst, nullptr);
	});
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		// Type 7 is neither start nor end, so it reaches the check for a middle point. The graph
		// from the closure above is reused.
		CFG_POINT sBad = At(Blk(psFunc, 0), 7);
		InsertInstBeforePoint(psState, &sBad, B.Inst(INOP));
	})),
	          "psPoint->eType == CFG_POINT_TYPE_MIDDLE");
}

// Reads, including the old destination and the predicate, sit at sub-order 1 and definitions at 2.
// Conditions and switches are read at the end of their block.
TEST_F(PointTest, ReferencePointsByRecordKind)
{
	Ok([&] {
		Build();
		// Fixed-register records in the table have no container, so their function comes from
		// here: uses land at the end of its exit, definitions at the start of its entry.
		psState->psMainLastFragment = psFunc;
		USEDEF sRecord;
		CFG_POINT sPoint;
		const struct {
			USEDEF_TYPE eType;
			void *pvContainer;
			CODEBLOCK *psBlock;
			ZEL_UINT32 ePoint;
			ZEL_UINT32 uSub;
		} asCases[] = {
		    {USE_TYPE_SRC, psI2, Blk(psFunc, 0), CFG_POINT_TYPE_MIDDLE, 1},
		    {USE_TYPE_OLDDEST, psI2, Blk(psFunc, 0), CFG_POINT_TYPE_MIDDLE, 1},
		    {USE_TYPE_PREDICATE, psI2, Blk(psFunc, 0), CFG_POINT_TYPE_MIDDLE, 1},
		    {DEF_TYPE_INST, psI2, Blk(psFunc, 0), CFG_POINT_TYPE_MIDDLE, 2},
		    {USE_TYPE_COND, Blk(psFunc, 0), Blk(psFunc, 0), CFG_POINT_TYPE_END, 0},
		    {USE_TYPE_SWITCH, Blk(psFunc, 2), Blk(psFunc, 2), CFG_POINT_TYPE_END, 0},
		    {USE_TYPE_FIXEDREG, nullptr, Blk(psFunc, 4), CFG_POINT_TYPE_END, 0},
		    {DEF_TYPE_FIXEDREG, nullptr, Blk(psFunc, 0), CFG_POINT_TYPE_START, 0},
		};
		for (const auto &sCase : asCases) {
			UseDefInitRecord(&sRecord, sCase.pvContainer, sCase.eType, 0);
			GetRefPoint(psState, &sRecord, &sPoint);
			EXPECT_EQ(sPoint.psBlock, sCase.psBlock) << sCase.eType;
			EXPECT_EQ(sPoint.eType, sCase.ePoint) << sCase.eType;
			EXPECT_EQ(sPoint.uSubOrder, sCase.uSub) << sCase.eType;
		}
		psState->psMainLastFragment = nullptr;
	});
	// A function input has no point assigned to it, so asking for one is an internal error.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] {
		USEDEF sRecord;
		UseDefInitRecord(&sRecord, psFunc, DEF_TYPE_FUNCINPUT, 0);
		CFG_POINT sPoint;
		GetRefPoint(psState, &sRecord, &sPoint);
	})),
	          "");
}

// An empty range, with both ends null, changes nothing when merged and is replaced when merged
// into. Joining the two arms moves the start up to the entry and the end down to the join block.
TEST_F(PointTest, MergingRangesWidensToCommonDominatorAndPostDominator)
{
	Ok([&] {
		Build();
		BLOCK_RANGE sRange = {nullptr, nullptr};
		BLOCK_RANGE sLeft = {Blk(psFunc, 1), Blk(psFunc, 1)};
		BLOCK_RANGE sRight = {Blk(psFunc, 2), Blk(psFunc, 2)};
		BLOCK_RANGE sEmpty = {nullptr, nullptr};
		MergeBlockRanges(psState, &sRange, &sLeft);
		EXPECT_EQ(sRange.psStart, Blk(psFunc, 1));
		MergeBlockRanges(psState, &sRange, &sEmpty);
		EXPECT_EQ(sRange.psEnd, Blk(psFunc, 1));
		MergeBlockRanges(psState, &sRange, &sRight);
		EXPECT_EQ(sRange.psStart, Blk(psFunc, 0));
		EXPECT_EQ(sRange.psEnd, Blk(psFunc, 3));
	});
}

} // namespace
