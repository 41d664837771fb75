// Dominator and post-dominator trees, loop headers, frontiers and tree walks,
// checked against brute-force models on random graphs.
#include <pthread.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "support/graph_oracle.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Every test starts with the builder's code-generated flag set. LongFunc drops it only while it
// allocates its blocks and sets it again before returning, so edges are added in the same mode in
// every test.
class DomTest : public IrBuilderTest {
protected:
	void SetUp() override { B.SetCodeGenerated(); }

	CODEBLOCK *Blk(const FUNC *psFunc, int i) { return B.Block(psFunc, static_cast<ZEL_UINT32>(i)); }

	// Block index of a tree parent, -1 for none.
	static int Idx(const CODEBLOCK *psBlock) { return psBlock == nullptr ? -1 : static_cast<int>(psBlock->uIdx); }

	// A chain of blocks made before the front end is marked finished, so that
	// the block array doubles instead of growing by one.
	FUNC *LongFunc(ZEL_UINT32 uBlocks)
	{
		B.SetCodeGenerated(false);
		FUNC *psFunc = B.Func(uBlocks);
		B.SetCodeGenerated(true);
		return psFunc;
	}
};

// Runs fnBody on a thread with a 1 MiB stack: an algorithm that recursed once
// per block of a long chain would overflow it.
void RunOnSmallStack(const std::function<void()> &fnBody)
{
	pthread_attr_t sAttr;
	pthread_attr_init(&sAttr);
	pthread_attr_setstacksize(&sAttr, 1U << 20);
	pthread_t sThread;
	auto fnTrampoline = [](void *pv) -> void * {
		(*static_cast<const std::function<void()> *>(pv))();
		return nullptr;
	};
	// The thread receives only a pointer to fnBody, which may be a temporary made from the
	// caller's lambda. The join before returning keeps that object alive for as long as the thread
	// uses it. The const_cast is there because pthread_create takes a plain void pointer; the
	// trampoline casts back to const.
	ASSERT_EQ(pthread_create(&sThread, &sAttr, fnTrampoline, const_cast<std::function<void()> *>(&fnBody)), 0);
	pthread_join(sThread, nullptr);
	pthread_attr_destroy(&sAttr);
}

// The children of each node, in the order the depth-first fill gives them:
// each block registers with its parent when its own visit finishes, from the
// end of the parent's array.
std::vector<std::vector<int>> ExpectedChildOrder(const GraphShape &sShape, const std::vector<int> &aiParent,
                                                 bool bForward)
{
	const int n = sShape.Size();
	// Post-dominators are dominators of the reversed graph, so the backward case runs the same
	// search over predecessor lists. The order of each list matters: it decides which neighbour is
	// visited first and so the finishing order.
	std::vector<std::vector<int>> aaAdj = bForward ? sShape.aaSuccs : sShape.Preds();
	std::vector<std::vector<int>> aaChildren(n);
	std::vector<int> aiFinished;
	std::vector<bool> abSeen(n, false);
	std::function<void(int)> fnVisit = [&](int b) {
		abSeen[b] = true;
		for (int a : aaAdj[b]) {
			if (!abSeen[a]) {
				fnVisit(a);
			}
		}
		aiFinished.push_back(b);
	};
	std::vector<int> aiRoots;
	if (bForward) {
		aiRoots.push_back(0);
	} else {
		// The backward search starts at the exit and then at each no-return block in index order.
		// A block already reached from an earlier root is not visited again. Blocks that reach no
		// root, such as those of an infinite loop, never enter aiFinished.
		aiRoots.push_back(sShape.Exit());
		for (int i = 0; i < n; i++) {
			if (sShape.abNoReturn[i]) {
				aiRoots.push_back(i);
			}
		}
	}
	for (int r : aiRoots) {
		if (!abSeen[r]) {
			fnVisit(r);
		}
	}
	// Inserting at the front reverses the finishing order among siblings. For 0 -> {1, 2}, 1 -> 3,
	// 2 -> 3 the blocks finish as 3, 1, 2, 0, and block 0 gets the children {2, 1, 3}. A parent of
	// -1 marks a root or a block without an immediate dominator, which belongs to no child list.
	for (int b : aiFinished) {
		if (aiParent[b] != -1) {
			aaChildren[aiParent[b]].insert(aaChildren[aiParent[b]].begin(), b);
		}
	}
	return aaChildren;
}

std::vector<int> ChildIndices(const CODEBLOCK_TREE_NODE *psNode)
{
	std::vector<int> aiChildren;
	for (ZEL_UINT32 i = 0; i < psNode->uNumChildren; i++) {
		aiChildren.push_back(static_cast<int>(psNode->apsChildren[i]->uIdx));
	}
	return aiChildren;
}

// One family of random graphs. The block count in sOptions is not used as it stands but as the
// modulus that spreads the rounds over different sizes.
struct ShapeCase {
	const char *pszName;
	GraphGenOptions sOptions;
};

TEST_F(DomTest, TreesLoopHeadersAndFrontiersMatchBruteForceOnRandomGraphs)
{
	const ShapeCase asCases[] = {
	    {"reducible", {14, true, false, false}},
	    {"reducible with no-return blocks", {14, true, true, false}},
	    {"irreducible", {14, false, false, false}},
	    {"irreducible with infinite loops", {16, false, true, true}},
	    {"reducible with infinite loops", {16, true, false, true}},
	};
	// The fixed seed makes a failing round repeatable. One generator runs through all cases, so
	// adding a case or changing the number of rounds also changes the graphs that come after it.
	std::mt19937 sRng(20240611);
	for (const ShapeCase &sCase : asCases) {
		for (int iRound = 0; iRound < 60; iRound++) {
			GraphGenOptions sOptions = sCase.sOptions;
			// Sizes cycle upwards from 2. With 14 the rounds ask for 2 to 15 blocks, with 16 for 2
			// to 17, so 60 rounds try each size at least three times.
			sOptions.iBlocks = 2 + iRound % sCase.sOptions.iBlocks;
			GraphShape sShape = RandomGraph(sRng, sOptions);
			SCOPED_TRACE(std::string(sCase.pszName) + " round " + std::to_string(iRound));
			const int n = sShape.Size();
			// All expected values come from the shape alone, before any tree is built. Loop
			// headers, frontiers and the forward child order build on the naive immediate
			// dominators, so an error in that model would show up in several checks at once.
			std::vector<int> aiIDom = NaiveIDoms(sShape);
			std::vector<int> aiIPDom = NaiveIPostDoms(sShape);
			std::vector<int> aiHeader = NaiveLoopHeaders(sShape, aiIDom);
			std::vector<std::set<int>> aFrontiers = NaiveFrontiers(sShape, aiIDom);
			std::vector<std::vector<int>> aaDomChildren = ExpectedChildOrder(sShape, aiIDom, true);
			std::vector<std::vector<int>> aaPostChildren = ExpectedChildOrder(sShape, aiIPDom, false);
			std::vector<int> aiExpectedPreOrder, aiExpectedHeaders;
			std::function<void(int)> fnPre = [&](int b) {
				aiExpectedPreOrder.push_back(b);
				for (auto it = aaDomChildren[b].rbegin(); it != aaDomChildren[b].rend(); ++it) {
					fnPre(*it);
				}
			};
			fnPre(0);
			// Children come in array order and the parent after them, the opposite direction to
			// fnPre, which takes the last child first.
			std::function<void(int)> fnPost = [&](int b) {
				for (int c : aaDomChildren[b]) {
					fnPost(c);
				}
				bool bHeader = false;
				for (int iSucc : sShape.aaSuccs[b]) {
					// A header's own entry in aiHeader names the enclosing loop, so a header is
					// recognised through its successors: one of them has b as its innermost
					// header. A self loop needs the separate test, because there the only
					// successor inside the loop may be b itself, whose entry points further out or
					// is -1.
					bHeader = bHeader || iSucc == b || aiHeader[iSucc] == b;
				}
				if (bHeader) {
					aiExpectedHeaders.push_back(b);
				}
			};
			fnPost(0);
			Ok([&] {
				FUNC *psFunc = BuildGraph(B, sShape);
				CFG *psCfg = &psFunc->sCfg;
				EXPECT_IR_VALID(psState);
				// The dominator trees must exist before the loop headers and frontiers are
				// computed, and the cleared flag is what lets the queries below run without an
				// internal error.
				CalcDominators(psState, psCfg);
				EXPECT_FALSE(psCfg->bDominatorsChanged);
				CalcLoopHeaders(psState, psCfg);
				FRONTIER_SET *asFrontiers = nullptr;
				CalcDominanceFrontiers(psState, psCfg, &asFrontiers);
				for (int i = 0; i < n; i++) {
					CODEBLOCK *psBlock = Blk(psFunc, i);
					SCOPED_TRACE("block " + std::to_string(i));
					EXPECT_EQ(Idx(psBlock->sDomNode.psParent), aiIDom[i]);
					EXPECT_EQ(Idx(psBlock->sPostDomNode.psParent), aiIPDom[i]);
					EXPECT_EQ(ChildIndices(&psBlock->sDomNode), aaDomChildren[i]);
					EXPECT_EQ(ChildIndices(&psBlock->sPostDomNode), aaPostChildren[i]);
					EXPECT_EQ(Idx(psBlock->psLoopHeader), aiHeader[i]);
					std::vector<int> aiFrontier;
					for (ZEL_UINT32 k = 0; k < asFrontiers[i].uCount; k++) {
						aiFrontier.push_back(Idx(asFrontiers[i].asBlocks[k]));
					}
					EXPECT_EQ(std::set<int>(aiFrontier.begin(), aiFrontier.end()), aFrontiers[i]);
					// The set comparison ignores order and would hide a repeated block; comparing
					// the sizes as well exposes it.
					EXPECT_EQ(aiFrontier.size(), aFrontiers[i].size()) << "a frontier member twice";
					for (int j = 0; j < n; j++) {
						EXPECT_EQ(Dominates(psState, psBlock, Blk(psFunc, j)), DominatesByIDom(aiIDom, i, j))
						    << "over " << j;
						// The argument order is the reverse of Dominates: the post-dominated block
						// comes first and the post-dominating one second. Hence j is passed before
						// i here, while the line above passes i before j.
						EXPECT_EQ(PostDominates(psState, Blk(psFunc, j), psBlock), DominatesByIDom(aiIPDom, i, j))
						    << "over " << j;
					}
				}
				ZorFreePairArray(psState, psCfg, &asFrontiers);
				EXPECT_EQ(asFrontiers, nullptr);

				// Pre-order: the root, then its subtrees from the last child to the first.
				std::vector<int> aiPreOrder;
				DOMTREE_ITR sItr;
				for (DomTreeItr_Init(psState, psCfg->psEntry, nullptr, ZEL_FALSE, &sItr); sItr.psCurrent != nullptr;
				     DomTreeItr_Next(&sItr)) {
					aiPreOrder.push_back(Idx(sItr.psCurrent));
				}
				DomTreeItr_End(&sItr);
				EXPECT_EQ(aiPreOrder, aiExpectedPreOrder);
				// Post-order over the loop headers.
				std::vector<int> aiHeaders;
				DOMTREE_POST_ITR sPost;
				// The step advances and then skips, so each stop of the loop is a header. Without
				// the skip the walk would also return the ordinary blocks between headers.
				for (DomTreePostItr_InitAtLoopHeader(psState, psCfg, &sPost); sPost.psCurrent != nullptr;
				     DomTreePostItr_Next(&sPost), DomTreePostItr_SkipToLoopHeader(&sPost)) {
					aiHeaders.push_back(Idx(sPost.psCurrent));
				}
				DomTreePostItr_End(&sPost);
				EXPECT_EQ(aiHeaders, aiExpectedHeaders);
			});
			Ok([&] { B.FreeAllFuncs(); });
		}
	}
}

TEST_F(DomTest, CommonDominatorIsTheNearestSharedAncestorAndLeavesIndicesAlone)
{
	std::mt19937 sRng(7);
	for (int iRound = 0; iRound < 30; iRound++) {
		// Even rounds ask for reducible graphs and odd rounds for irreducible ones. No-return
		// blocks are enabled so that the post-dominator side can have several roots.
		GraphShape sShape = RandomGraph(sRng, {12, iRound % 2 == 0, true, false});
		std::vector<int> aiIDom = NaiveIDoms(sShape);
		std::vector<int> aiIPDom = NaiveIPostDoms(sShape);
		auto fnNearest = [](const std::vector<int> &aiParent, int a, int b) {
			// The climb starts at a itself, so when a dominates b the answer is a. It ends with -1
			// when the two parent chains share no block, which corresponds to a null result from
			// FindCommonDominator.
			for (int x = a; x != -1; x = aiParent[x]) {
				if (DominatesByIDom(aiParent, x, b)) {
					return x;
				}
			}
			return -1;
		};
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			CalcDominators(psState, &psFunc->sCfg);
			const int n = sShape.Size();
			for (int a = 0; a < n; a++) {
				for (int b = 0; b < n; b++) {
					CODEBLOCK *psA = Blk(psFunc, a);
					CODEBLOCK *psB = Blk(psFunc, b);
					// Forward, a parent of -1 on any block but 0 means the block was not reached,
					// and such pairs are left out. The post-dominator query below needs no such
					// guard: separate roots are ordinary there, and the expected answer is then
					// -1.
					if (aiIDom[a] != -1 || a == 0) {
						if (aiIDom[b] != -1 || b == 0) {
							EXPECT_EQ(Idx(FindCommonDominator(psState, psA, psB, ZEL_FALSE)), fnNearest(aiIDom, a, b));
						}
					}
					EXPECT_EQ(Idx(FindCommonDominator(psState, psA, psB, ZEL_TRUE)), fnNearest(aiIPDom, a, b));
				}
			}
			for (int i = 0; i < n; i++) {
				EXPECT_EQ(Blk(psFunc, i)->uIdx, static_cast<ZEL_UINT32>(i));
			}
		});
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(DomTest, OneBlockGraphHasEmptyTreesAndNoLoopHeader)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = Blk(psFunc, 0);
		// A wrong value is planted on purpose, so the null check at the end shows that
		// CalcLoopHeaders clears old headers and does not just leave the field untouched.
		psBlock->psLoopHeader = psBlock;
		CalcDominators(psState, &psFunc->sCfg);
		CalcLoopHeaders(psState, &psFunc->sCfg);
		EXPECT_EQ(psBlock->sDomNode.psParent, nullptr);
		EXPECT_EQ(psBlock->sDomNode.uNumChildren, 0U);
		EXPECT_EQ(psBlock->sPostDomNode.psParent, nullptr);
		EXPECT_EQ(psBlock->sPostDomNode.uNumChildren, 0U);
		EXPECT_EQ(psBlock->psLoopHeader, nullptr);
		EXPECT_TRUE(Dominates(psState, psBlock, psBlock));
		EXPECT_TRUE(PostDominates(psState, psBlock, psBlock));
	});
}

TEST_F(DomTest, NoReturnBlockIsAPostDominatorRootOfItsOwn)
{
	// entry -> A -> {exit, N}; entry -> C -> exit. N never returns.
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psA = Blk(psFunc, 1), *psN = Blk(psFunc, 2), *psC = Blk(psFunc, 3);
		CODEBLOCK *psExit = Blk(psFunc, 4);
		B.Cond(psEntry, psA, psC);
		B.Cond(psA, psExit, psN);
		B.Uncond(psC, psExit);
		SetBlockNoReturn(psState, psN);
		CalcDominators(psState, &psFunc->sCfg);

		EXPECT_EQ(psN->sPostDomNode.psParent, nullptr);
		// A may end in either root: nothing post-dominates it, not even the exit.
		EXPECT_EQ(psA->sPostDomNode.psParent, nullptr);
		EXPECT_FALSE(PostDominates(psState, psA, psExit));
		EXPECT_EQ(psC->sPostDomNode.psParent, psExit);
		// N and C hang under different roots, so they share no post-dominator. In the next check
		// the exit is an ancestor of C and counts as its own ancestor, so it is the answer.
		EXPECT_EQ(FindCommonDominator(psState, psN, psC, ZEL_TRUE), nullptr);
		EXPECT_EQ(FindCommonDominator(psState, psExit, psC, ZEL_TRUE), psExit);
	});
}

TEST_F(DomTest, InfiniteLoopBlocksAreInNoPostDominatorTree)
{
	Ok([&] {
		// entry -> {L, exit}; L -> L.
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psLoop = Blk(psFunc, 1), *psExit = Blk(psFunc, 2);
		B.Cond(psEntry, psLoop, psExit);
		B.Uncond(psLoop, psLoop);
		CalcDominators(psState, &psFunc->sCfg);
		// The null parent alone does not tell L from a root. The query further down does: L cannot
		// reach the exit, so the exit does not post-dominate it.
		EXPECT_EQ(psLoop->sPostDomNode.psParent, nullptr);
		EXPECT_EQ(psEntry->sPostDomNode.psParent, psExit);
		EXPECT_EQ(psExit->sPostDomNode.uNumChildren, 1U);
		EXPECT_FALSE(PostDominates(psState, psLoop, psExit));

		// Nothing reaches the exit: the whole post-dominator tree is left empty.
		B.Uncond(psEntry, psLoop);
		CalcDominators(psState, &psFunc->sCfg);
		// The first calculation had linked the entry under the exit. Both the parent and the child
		// count must be reset by the second run, or the old link would survive the edge change.
		EXPECT_EQ(psEntry->sPostDomNode.psParent, nullptr);
		EXPECT_EQ(psExit->sPostDomNode.uNumChildren, 0U);
		// Forward, only an exit without predecessors may stay unreached.
		EXPECT_EQ(psExit->sDomNode.psParent, nullptr);
		EXPECT_EQ(psLoop->sDomNode.psParent, psEntry);
	});
}

TEST_F(DomTest, UnreachableBlockOtherThanTheExitIsAnInternalError)
{
	AbortResult sResult = S.RunCapture([&] {
		FUNC *psFunc = B.Func(3);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		CalcDominators(psState, &psFunc->sCfg);
	});
	// Block 1 has no predecessor and is never reached. The exit has two, from blocks 0 and 1, so
	// the condition that would excuse an unreached block is false, and its text is what the abort
	// reports.
	EXPECT_EQ(InternalErrorText(sResult), "psCfg->psExit->uNumPreds == 0");
}

TEST_F(DomTest, QueriesRefuseStaleTrees)
{
	std::string asTexts[2];
	for (int iQuery = 0; iQuery < 2; iQuery++) {
		// Each query gets its own state and builder, so the second does not run on what the first
		// abort left behind.
		TestState sState;
		ZOR_STATE *psLocal = sState.psState;
		IrBuilder sB(psLocal);
		sB.SetCodeGenerated();
		AbortResult sResult = sState.RunCapture([&] {
			FUNC *psFunc = sB.Func(2);
			sB.Uncond(sB.Block(psFunc, 0), sB.Block(psFunc, 1));
			CalcDominators(psLocal, &psFunc->sCfg);
			// No edge changes here. Setting the flag is enough to make the trees stale, so the
			// refusal depends on the flag and not on whether the answer would still be right.
			SetCfgChanged(&psFunc->sCfg);
			if (iQuery == 0) {
				Dominates(psLocal, sB.Block(psFunc, 0), sB.Block(psFunc, 1));
			} else {
				PostDominates(psLocal, sB.Block(psFunc, 0), sB.Block(psFunc, 1));
			}
		});
		asTexts[iQuery] = InternalErrorText(sResult);
	}
	EXPECT_EQ(asTexts[0], "psCfg->bDominatorsChanged == ZEL_FALSE");
	EXPECT_EQ(asTexts[1], "psCfg->bDominatorsChanged == ZEL_FALSE");
}

TEST_F(DomTest, DominanceFollowsTheLatestTreesAndIgnoresBlockPositions)
{
	Ok([&] {
		// entry -> A -> B -> exit, then B is reached straight from the entry too.
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psA = Blk(psFunc, 1), *psB = Blk(psFunc, 2), *psExit = Blk(psFunc, 3);
		B.Uncond(psEntry, psA);
		B.Uncond(psA, psB);
		B.Uncond(psB, psExit);
		CFG *psCfg = &psFunc->sCfg;
		CalcDominators(psState, psCfg);
		EXPECT_TRUE(Dominates(psState, psA, psB));
		EXPECT_TRUE(PostDominates(psState, psEntry, psA));

		// Moving blocks around the array changes no tree.
		SwapBlockPositions(psState, psCfg, 0, 3);
		// The array now holds exit, B, A, entry, so a test based on positions would give the
		// opposite answers. The trees are not recalculated before the queries, which also shows
		// that a swap does not mark them stale. From here on Blk would return other blocks, so the
		// test keeps to its saved pointers.
		SwapBlockPositions(psState, psCfg, 1, 2);
		EXPECT_TRUE(Dominates(psState, psA, psB));
		EXPECT_FALSE(Dominates(psState, psB, psA));
		EXPECT_TRUE(PostDominates(psState, psA, psB));

		// The entry now branches to both A and B. A loses its dominance over B and its
		// post-dominance over the entry, while B still lies on every path to the exit.
		B.Cond(psEntry, psA, psB);
		CalcDominators(psState, psCfg);
		EXPECT_FALSE(Dominates(psState, psA, psB));
		EXPECT_TRUE(Dominates(psState, psEntry, psB));
		EXPECT_FALSE(PostDominates(psState, psEntry, psA));
		EXPECT_TRUE(PostDominates(psState, psEntry, psB));
	});
}

TEST_F(DomTest, DifferentGraphsNeverDominateEachOther)
{
	Ok([&] {
		FUNC *psF1 = B.Func(1);
		FUNC *psF2 = B.Func(1);
		CalcDominators(psState, &psF1->sCfg);
		CalcDominators(psState, &psF2->sCfg);
		// Both blocks have index 0 and are the root of their own trees, so comparing indices or
		// tree positions alone would take them for the same block.
		EXPECT_FALSE(Dominates(psState, Blk(psF1, 0), Blk(psF2, 0)));
		EXPECT_FALSE(PostDominates(psState, Blk(psF1, 0), Blk(psF2, 0)));
	});
}

// entry -> b1 -> b2 -> ... -> bk -> ck -> ... -> c1 -> exit, ci -> bi: k nested loops.
FUNC *NestedLoops(IrBuilder &B, FUNC *psFunc, int k)
{
	auto fnB = [&](int i) { return B.Block(psFunc, static_cast<ZEL_UINT32>(i)); };
	// The function needs 2k + 2 blocks and k of at least 1. For k = 3, block 0 is the entry, 1 to
	// 3 are b1 to b3, 4 to 6 are c3 to c1, and 7 is the exit.
	const int iExit = 2 * k + 1;
	B.Uncond(fnB(0), fnB(1));
	for (int i = 1; i < k; i++) {
		B.Uncond(fnB(i), fnB(i + 1));
	}
	B.Uncond(fnB(k), fnB(k + 1));
	for (int i = k; i >= 1; i--) {
		// c_i sits at 2k + 1 - i: c_k right after b_k, c_1 just before the exit.
		int iC = 2 * k + 1 - i;
		int iNext = i == 1 ? iExit : iC + 1;
		// For k = 3 this gives 4 -> {3, 5}, 5 -> {2, 6} and 6 -> {1, 7}: each latch either repeats
		// its own loop or falls out into the next outer latch.
		B.Cond(fnB(iC), fnB(i), fnB(iNext));
	}
	return psFunc;
}

TEST_F(DomTest, SelfLoopAndNestedLoopsGiveNestingLevels)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2 * 3 + 2);
		NestedLoops(B, psFunc, 3);
		// A self loop on the innermost latch c3 (index 4).
		CODEBLOCK *psC3 = Blk(psFunc, 4);
		CODEBLOCK *apsSuccs[3] = {Blk(psFunc, 3), Blk(psFunc, 5), psC3};
		// The switch replaces the two-way branch from NestedLoops, keeping its targets 3 and 5 and
		// adding the block itself.
		B.Switch(psC3, {apsSuccs[0], apsSuccs[1], apsSuccs[2]});
		CalcDominators(psState, &psFunc->sCfg);
		CalcLoopHeaders(psState, &psFunc->sCfg);

		EXPECT_TRUE(IsLoopHeader(psState, psC3));
		// A header's psLoopHeader names the loop around it, not its own. The nesting level does
		// count its own loop, so c3 is at 4: its self loop plus the loops of b3, b2 and b1.
		EXPECT_EQ(psC3->psLoopHeader, Blk(psFunc, 3));
		EXPECT_EQ(GetLoopNestingLevel(psState, psC3), 4U);
		EXPECT_EQ(GetLoopNestingLevel(psState, Blk(psFunc, 3)), 3U);
		EXPECT_EQ(Blk(psFunc, 3)->psLoopHeader, Blk(psFunc, 2));
		EXPECT_EQ(GetLoopNestingLevel(psState, Blk(psFunc, 1)), 1U);
		EXPECT_EQ(GetLoopNestingLevel(psState, Blk(psFunc, 0)), 0U);
		EXPECT_EQ(GetLoopNestingLevel(psState, Blk(psFunc, 7)), 0U);
		// Block 5 is c2, whose innermost header is b2. Membership therefore has to follow the
		// headers outwards to find b1, and a header counts as part of its own loop.
		EXPECT_TRUE(BlockInLoop(Blk(psFunc, 5), Blk(psFunc, 1)));
		EXPECT_TRUE(BlockInLoop(Blk(psFunc, 1), Blk(psFunc, 1)));
		EXPECT_FALSE(BlockInLoop(Blk(psFunc, 7), Blk(psFunc, 1)));
	});
}

TEST_F(DomTest, FrontierOfALoopHeaderHoldsTheHeaderItself)
{
	Ok([&] {
		// entry -> H -> body -> {H, exit}
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psH = Blk(psFunc, 1), *psBody = Blk(psFunc, 2);
		B.Uncond(Blk(psFunc, 0), psH);
		B.Uncond(psH, psBody);
		B.Cond(psBody, psH, Blk(psFunc, 3));
		CalcDominators(psState, &psFunc->sCfg);
		FRONTIER_SET *asSets = nullptr;
		CalcDominanceFrontiers(psState, &psFunc->sCfg, &asSets);
		// H dominates body, a predecessor of H, but does not strictly dominate itself, so H is in
		// its own frontier. The entry strictly dominates H, which leaves its set empty.
		ASSERT_EQ(asSets[1].uCount, 1U);
		EXPECT_EQ(asSets[1].asBlocks[0], psH);
		ASSERT_EQ(asSets[2].uCount, 1U);
		EXPECT_EQ(asSets[2].asBlocks[0], psH);
		EXPECT_EQ(asSets[0].uCount, 0U);
		// The sets keep their own size: a block added later changes nothing.
		B.NewBlock(psFunc);
		ZorFreePairArray(psState, &psFunc->sCfg, &asSets);
	});
}

TEST_F(DomTest, PreOrderWalksSkipASubtreeAndStayInTheLoop)
{
	Ok([&] {
		// Dominator tree: 0 -> 1 -> {2 -> 3, 4}, 1 -> 5 -> 6(exit); loop 1..4 via 4 -> 1.
		FUNC *psFunc = B.Func(7);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Switch(Blk(psFunc, 1), {Blk(psFunc, 2), Blk(psFunc, 4), Blk(psFunc, 5)});
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 3), Blk(psFunc, 4));
		B.Uncond(Blk(psFunc, 4), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 5), Blk(psFunc, 6));
		CalcDominators(psState, &psFunc->sCfg);
		CalcLoopHeaders(psState, &psFunc->sCfg);

		auto fnWalk = [&](CODEBLOCK *psRoot, CODEBLOCK *psSkip, ZEL_BOOL bInLoop) {
			std::vector<int> aiSeen;
			DOMTREE_ITR sItr;
			for (DomTreeItr_Init(psState, psRoot, psSkip, bInLoop, &sItr); sItr.psCurrent != nullptr;
			     DomTreeItr_Next(&sItr)) {
				aiSeen.push_back(Idx(sItr.psCurrent));
			}
			DomTreeItr_End(&sItr);
			return aiSeen;
		};
		std::vector<int> aiChildren = ChildIndices(&Blk(psFunc, 1)->sDomNode);
		ASSERT_EQ(aiChildren.size(), 3U);
		// Children are pushed in array order, so the last is visited first.
		std::vector<int> aiAll = fnWalk(Blk(psFunc, 0), nullptr, ZEL_FALSE);
		EXPECT_EQ(aiAll.size(), 7U);
		EXPECT_EQ(aiAll[0], 0);
		EXPECT_EQ(aiAll[1], 1);
		EXPECT_EQ(aiAll[2], aiChildren[2]);

		// Skipping block 2 also drops block 3, which is below it in the tree. Block 4 stays: it
		// can be reached straight from 1, so it is a child of 1 and not of 3.
		std::vector<int> aiSkip = fnWalk(Blk(psFunc, 1), Blk(psFunc, 2), ZEL_FALSE);
		EXPECT_EQ(std::set<int>(aiSkip.begin(), aiSkip.end()), (std::set<int>{1, 4, 5, 6}));

		// Blocks 5 and 6 are dominated by the header but cannot get back to it, so the walk
		// restricted to the loop leaves them out.
		std::vector<int> aiLoop = fnWalk(Blk(psFunc, 1), nullptr, ZEL_TRUE);
		EXPECT_EQ(std::set<int>(aiLoop.begin(), aiLoop.end()), (std::set<int>{1, 2, 3, 4}));

		std::vector<int> aiRev;
		DOMTREE_ITR sItr;
		// The reverse walk has its own init and step functions and takes the first child first.
		// Starting at block 1 it sees six blocks, everything but the entry.
		for (DomTreeItr_InitRev(psState, Blk(psFunc, 1), &sItr); sItr.psCurrent != nullptr; DomTreeItr_NextRev(&sItr)) {
			aiRev.push_back(Idx(sItr.psCurrent));
		}
		DomTreeItr_End(&sItr);
		ASSERT_EQ(aiRev.size(), 6U);
		EXPECT_EQ(aiRev[1], aiChildren[0]);
	});
}

TEST_F(DomTest, PostOrderWalkStartsAtTheFirstLoopHeaderAndClimbsTheTree)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2 * 3 + 2);
		NestedLoops(B, psFunc, 3);
		CalcDominators(psState, &psFunc->sCfg);
		CalcLoopHeaders(psState, &psFunc->sCfg);

		std::vector<int> aiOrder;
		DOMTREE_POST_ITR sItr;
		// There is no skip step here, so after the first header the walk returns every block,
		// including the entry, which heads no loop. Blocks 4 to 7 lie below header 3 in the tree
		// and are passed over by the init.
		for (DomTreePostItr_InitAtLoopHeader(psState, &psFunc->sCfg, &sItr); sItr.psCurrent != nullptr;
		     DomTreePostItr_Next(&sItr)) {
			aiOrder.push_back(Idx(sItr.psCurrent));
		}
		DomTreePostItr_End(&sItr);
		// The dominator tree is a chain: the innermost header first, then its dominators.
		EXPECT_EQ(aiOrder, (std::vector<int>{3, 2, 1, 0}));
	});
}

TEST_F(DomTest, MovingADominatorSubtreeTakesItsBlocksToTheOtherGraph)
{
	Ok([&] {
		// entry -> A -> {C, D} -> E -> exit: A's subtree is everything but the entry.
		FUNC *psFunc = B.Func(6);
		CODEBLOCK *apsBlk[6];
		for (int i = 0; i < 6; i++) {
			apsBlk[i] = Blk(psFunc, i);
		}
		B.Uncond(apsBlk[0], apsBlk[1]);
		B.Cond(apsBlk[1], apsBlk[2], apsBlk[3]);
		B.Uncond(apsBlk[2], apsBlk[4]);
		B.Uncond(apsBlk[3], apsBlk[4]);
		B.Uncond(apsBlk[4], apsBlk[5]);
		FUNC *psOther = B.Func(2);
		CODEBLOCK *psOtherEntry = Blk(psOther, 0);
		CODEBLOCK *psOtherExit = Blk(psOther, 1);
		B.Uncond(psOtherEntry, psOtherExit);
		CalcDominators(psState, &psFunc->sCfg);

		// The move relies on the source graph's dominator tree, so that tree is calculated first.
		// Five blocks change owner: the source goes from 6 to 1 and the target from 2 to 7. The
		// given predecessor's old edge to its exit is replaced by one to A.
		MoveDomSubtreeToCfg(psState, &psOther->sCfg, &psFunc->sCfg, apsBlk[1], psOtherEntry);
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1U);
		EXPECT_EQ(psOther->sCfg.uNumBlocks, 7U);
		for (int i = 1; i < 6; i++) {
			EXPECT_EQ(apsBlk[i]->psOwner, &psOther->sCfg) << i;
		}
		EXPECT_EQ(BlockSuccs(psOtherEntry), std::vector<CODEBLOCK *>{apsBlk[1]});
		EXPECT_EQ(psFunc->sCfg.psExit, nullptr);

		// Make both graphs whole again: the old exit leads on to the other's exit.
		SetExitBlock(psState, apsBlk[0]);
		B.Uncond(apsBlk[5], psOtherExit);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(DomTest, MovingASubtreeWithoutPredecessorMakesItTheEntry)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psMid = Blk(psFunc, 1), *psExit = Blk(psFunc, 2);
		B.Uncond(psEntry, psMid);
		B.Uncond(psMid, psExit);
		CalcDominators(psState, &psFunc->sCfg);
		FUNC *psOther = B.Func(1);
		// Saved before the move, because a null predecessor makes the moved root the new entry,
		// and psEntry then no longer leads to this block.
		CODEBLOCK *psOldEntry = psOther->sCfg.psEntry;
		MoveDomSubtreeToCfg(psState, &psOther->sCfg, &psFunc->sCfg, psMid, nullptr);
		EXPECT_EQ(psOther->sCfg.psEntry, psMid);
		EXPECT_EQ(psMid->psOwner, &psOther->sCfg);
		EXPECT_EQ(psExit->psOwner, &psOther->sCfg);
		// Whole again: the old entry is the first graph's exit, the other's old
		// single block becomes unreachable and is dropped, the moved exit is the exit.
		SetExitBlock(psState, psEntry);
		// Read before the block is freed and checked afterwards. The block has to be taken out of
		// its graph before FreeBlock, and only then is the moved exit made the graph's exit.
		ZEL_BOOL bOldExit = IsExitBlock(psOldEntry);
		RemoveBlockFromCfg(psState, psOldEntry, &psOther->sCfg);
		FreeBlock(psState, psOldEntry);
		EXPECT_TRUE(bOldExit);
		SetExitBlock(psState, psExit);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(DomTest, LongChainsAreWalkedWithoutRecursion)
{
	// At this length a 1 MiB stack leaves about 10 bytes per block, less than a call frame needs,
	// so recursion along the chain cannot go unnoticed.
	const ZEL_UINT32 uBlocks = 100000;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = LongFunc(uBlocks);
		for (ZEL_UINT32 i = 0; i + 1 < uBlocks; i++) {
			// Every block also jumps back to block 1: one loop around the whole chain.
			if (i >= 2 && i + 2 == uBlocks) {
				// Only i = 99998 takes this branch. Its single back edge closes a loop over blocks
				// 1 to 99998; block 0 and the exit, 99999, stay outside.
				B.Cond(B.Block(psFunc, i), B.Block(psFunc, i + 1), B.Block(psFunc, 1));
			} else {
				B.Uncond(B.Block(psFunc, i), B.Block(psFunc, i + 1));
			}
		}
	});
	ZEL_UINT32 uCode = TV_OK;
	ZEL_UINT32 uFrontierCount = 0, uPostOrderCount = 0, uPreOrderCount = 0;
	CODEBLOCK *psCommon = nullptr;
	CODEBLOCK *psFirstHeader = nullptr;
	RunOnSmallStack([&] {
		uCode = S.Run([&] {
			CFG *psCfg = &psFunc->sCfg;
			CalcDominators(psState, psCfg);
			CalcLoopHeaders(psState, psCfg);
			FRONTIER_SET *asSets = nullptr;
			CalcDominanceFrontiers(psState, psCfg, &asSets);
			uFrontierCount = asSets[uBlocks - 2].uCount;
			ZorFreePairArray(psState, psCfg, &asSets);
			DOMTREE_ITR sItr;
			for (DomTreeItr_Init(psState, psCfg->psEntry, nullptr, ZEL_FALSE, &sItr); sItr.psCurrent != nullptr;
			     DomTreeItr_Next(&sItr)) {
				uPreOrderCount++;
			}
			DomTreeItr_End(&sItr);
			// The walk descends to the last block and climbs back to the one header.
			DOMTREE_POST_ITR sPost;
			DomTreePostItr_InitAtLoopHeader(psState, psCfg, &sPost);
			// Taken before the loop, which ends with psCurrent null.
			psFirstHeader = sPost.psCurrent;
			for (; sPost.psCurrent != nullptr; DomTreePostItr_Next(&sPost)) {
				uPostOrderCount++;
			}
			DomTreePostItr_End(&sPost);
			psCommon = FindCommonDominator(psState, B.Block(psFunc, uBlocks - 2), B.Block(psFunc, 3), ZEL_TRUE);
		});
	});
	ASSERT_EQ(uCode, TV_OK);
	EXPECT_EQ(uPreOrderCount, uBlocks);
	EXPECT_EQ(psFirstHeader, B.Block(psFunc, 1));
	// The count covers the header, block 1, and then its dominator, block 0.
	EXPECT_EQ(uPostOrderCount, 2U);
	EXPECT_EQ(uFrontierCount, 1U);
	// Every path from block 3 to the exit passes block 99998, so that block post-dominates 3 and
	// is itself the common post-dominator.
	EXPECT_EQ(psCommon, B.Block(psFunc, uBlocks - 2));
	CODEBLOCK *psLast = B.Block(psFunc, uBlocks - 1);
	EXPECT_EQ(psLast->sDomNode.psParent, B.Block(psFunc, uBlocks - 2));
	EXPECT_EQ(B.Block(psFunc, 5)->psLoopHeader, B.Block(psFunc, 1));
	EXPECT_EQ(B.Block(psFunc, 1)->sPostDomNode.psParent, B.Block(psFunc, 2));
	Ok([&] { EXPECT_EQ(GetLoopNestingLevel(psState, B.Block(psFunc, uBlocks / 2)), 1U); });
}

} // namespace
