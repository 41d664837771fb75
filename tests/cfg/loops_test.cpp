// Natural loops: headers, back edges and nesting order against brute force on
// random graphs, exit grouping fixtures, and reachability.
#include <random>
#include <set>

#include "cfg/analysis_fixture.h"
#include "cfg/dominators.h"
#include "cfg/loops.h"

namespace {

// The tests here build a graph, run CalcDominators before FindNaturalLoops, and compare the
// resulting records with sets worked out from the plain GraphShape. Loops copies the record
// pointers into a vector so that a test can count and index them. The list keeps ownership, so
// those pointers are dead once FreeLoopInfoList has run.
class LoopsTest : public CfgAnalysisTest {
protected:
	std::vector<LOOP_INFO *> Loops(ZOR_LIST *psList)
	{
		std::vector<LOOP_INFO *> apsLoops;
		for (ZOR_LIST_ENTRY *psEntry = psList->psHead; psEntry; psEntry = psEntry->psNext) {
			apsLoops.push_back(LOOP_INFO_FROM_ENTRY(psEntry));
		}
		return apsLoops;
	}
};

// The natural loop of H: H and every block reaching a back-edge source without passing H.
std::set<int> NaturalLoop(const GraphShape &sShape, const std::vector<int> &aiIDom, int iHeader)
{
	// The header enters the set before the walk starts, so inserting it again fails and the
	// backward walk never passes it. A self-loop therefore gives a body of just the header.
	std::vector<std::vector<int>> aaPreds = sShape.Preds();
	std::set<int> sBody{iHeader};
	std::vector<int> aiWork;
	for (int p : aaPreds[iHeader]) {
		// Only a predecessor that the header dominates is the source of a back edge. In 0 -> 1 ->
		// 2 -> {1, 3}, block 1 has predecessors 0 and 2; only 2 qualifies, and the body is {1, 2}.
		// Without this test the walk would climb through 0 as well.
		if (DominatesByIDom(aiIDom, iHeader, p) && sBody.insert(p).second) {
			aiWork.push_back(p);
		}
	}
	while (!aiWork.empty()) {
		int b = aiWork.back();
		aiWork.pop_back();
		for (int p : aaPreds[b]) {
			if (sBody.insert(p).second) {
				aiWork.push_back(p);
			}
		}
	}
	return sBody;
}

TEST_F(LoopsTest, HeadersBackEdgesAndNestingMatchBruteForce)
{
	std::mt19937 sRng(141);
	for (int iRound = 0; iRound < 120; iRound++) {
		GraphGenOptions sOptions;
		// Sizes run from 2 to 31, each four times in 120 rounds. Since 30 is even, even sizes
		// always ask for a reducible graph and odd sizes never do.
		sOptions.iBlocks = 2 + iRound % 30;
		sOptions.bReducible = iRound % 2 == 0;
		GraphShape sShape = RandomGraph(sRng, sOptions);
		std::vector<int> aiIDom = NaiveIDoms(sShape);
		std::vector<std::vector<int>> aaPreds = sShape.Preds();
		std::set<int> sExpectedHeaders;
		for (int h = 0; h < sShape.Size(); h++) {
			for (int p : aaPreds[h]) {
				if (DominatesByIDom(aiIDom, h, p)) {
					sExpectedHeaders.insert(h);
				}
			}
		}
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			CalcDominators(psState, &psFunc->sCfg);
			ZOR_LIST sLoops = {};
			FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sLoops);
			std::set<int> sHeaders;
			std::vector<int> aiOrder;
			for (LOOP_INFO *psInfo : Loops(&sLoops)) {
				int h = static_cast<int>(psInfo->psHeader->uIdx);
				// Loops that share a header must be merged into one record, so a second insertion
				// of the same header is a failure.
				EXPECT_TRUE(sHeaders.insert(h).second) << "two records for " << h;
				aiOrder.push_back(h);
				std::set<int> sBody = NaturalLoop(sShape, aiIDom, h);
				// Edges are (block, successor index) pairs, so a block with both successors on the
				// header counts as two edges. A multiset also makes an edge recorded twice fail,
				// which a set would hide.
				std::multiset<Edge> sBack, sExpectedBack;
				for (int b : sBody) {
					for (int k = 0; k < static_cast<int>(sShape.aaSuccs[b].size()); k++) {
						if (sShape.aaSuccs[b][k] == h) {
							sExpectedBack.insert({b, k});
						}
					}
				}
				for (ZOR_LIST_ENTRY *psE = psInfo->sBackEdges.psHead; psE; psE = psE->psNext) {
					const LOOP_EDGE *psEdge = LOOP_EDGE_FROM_ENTRY(psE);
					sBack.insert({static_cast<int>(psEdge->psBlock->uIdx), static_cast<int>(psEdge->uSuccIdx)});
				}
				EXPECT_EQ(sBack, sExpectedBack) << "header " << h << " round " << iRound;
				// Every recorded exit leaves the loop along a real edge, from the body.
				for (ZOR_LIST_ENTRY *psT = psInfo->sExitTargets.psHead; psT; psT = psT->psNext) {
					const LOOP_EXIT_TARGET *psTarget = LOOP_EXIT_TARGET_FROM_ENTRY(psT);
					EXPECT_FALSE(BlockInLoop(psTarget->psTarget, psInfo->psHeader));
					for (ZOR_LIST_ENTRY *psX = psTarget->sEdges.psHead; psX; psX = psX->psNext) {
						const LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psX);
						// The record names two blocks: psExitFrom must own the edge into the
						// target, while psFrom must lie in the body. They are not required to be
						// the same block.
						EXPECT_EQ(psEdge->psExitFrom->asSuccs[psEdge->uExitSuccIdx].psDest, psTarget->psTarget);
						EXPECT_TRUE(sBody.count(static_cast<int>(psEdge->psFrom->uIdx))) << "round " << iRound;
					}
				}
			}
			EXPECT_EQ(sHeaders, sExpectedHeaders) << "round " << iRound;
			// An inner loop's record comes before the record of any loop around it.
			for (size_t i = 0; i < aiOrder.size(); i++) {
				for (size_t j = i + 1; j < aiOrder.size(); j++) {
					// Record i may not be a loop around record j's header.
					std::set<int> sEarlier = NaturalLoop(sShape, aiIDom, aiOrder[i]);
					std::set<int> sLater = NaturalLoop(sShape, aiIDom, aiOrder[j]);
					// Fails when loop i holds header j but loop j does not hold header i, that is,
					// when i encloses j. With loop 1 around loop 2, the order 2, 1 passes and 1, 2
					// fails; disjoint loops pass in either order.
					EXPECT_FALSE(sEarlier.count(aiOrder[j]) && !sLater.count(aiOrder[i]))
					    << "loop " << aiOrder[i] << " around " << aiOrder[j] << " recorded first, round " << iRound;
				}
			}
			// The records point at blocks, so they are freed before the functions that hold those
			// blocks.
			FreeLoopInfoList(psState, &sLoops);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(LoopsTest, SingleBlockAndTwoBackEdgeLoops)
{
	Ok([&] {
		// 0 -> 1 -> {1, 2}; 2 exit.
		FUNC *psFunc = B.Func(3);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		// Block 1 is header, whole body and back-edge source at once, and its second successor is
		// the only way out.
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 1), Blk(psFunc, 2));
		CalcDominators(psState, &psFunc->sCfg);
		ZOR_LIST sLoops = {};
		FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sLoops);
		std::vector<LOOP_INFO *> apsLoops = Loops(&sLoops);
		ASSERT_EQ(apsLoops.size(), 1U);
		EXPECT_EQ(apsLoops[0]->psHeader, Blk(psFunc, 1));
		ASSERT_NE(apsLoops[0]->sBackEdges.psHead, nullptr);
		EXPECT_EQ(LOOP_EDGE_FROM_ENTRY(apsLoops[0]->sBackEdges.psHead)->psBlock, Blk(psFunc, 1));
		ASSERT_NE(apsLoops[0]->sExitTargets.psHead, nullptr);
		EXPECT_EQ(apsLoops[0]->sExitTargets.psHead->psNext, nullptr);
		EXPECT_EQ(LOOP_EXIT_TARGET_FROM_ENTRY(apsLoops[0]->sExitTargets.psHead)->psTarget, Blk(psFunc, 2));
		FreeLoopInfoList(psState, &sLoops);
	});
}

TEST_F(LoopsTest, BlockReachesMatchesBruteForceAndRegionsMove)
{
	std::mt19937 sRng(7);
	GraphGenOptions sOptions;
	sOptions.iBlocks = 20;
	sOptions.bReducible = false;
	GraphShape sShape = RandomGraph(sRng, sOptions);
	Ok([&] {
		FUNC *psFunc = BuildGraph(B, sShape);
		for (int a = 0; a < sShape.Size(); a++) {
			std::vector<bool> abReach = ReachableFrom(sShape, a);
			for (int b = 0; b < sShape.Size(); b++) {
				// All 400 ordered pairs are compared, including each block with itself.
				EXPECT_EQ(BlockReaches(psState, Blk(psFunc, a), Blk(psFunc, b)) != 0, static_cast<bool>(abReach[b]));
			}
		}
		// 0 -> 1 -> 2 -> 3 moved into another graph up to 2.
		FUNC *psChain = B.Func(4);
		for (int i = 0; i < 3; i++) {
			B.Uncond(Blk(psChain, i), Blk(psChain, i + 1));
		}
		CODEBLOCK *psOne = Blk(psChain, 1), *psTwo = Blk(psChain, 2), *psThree = Blk(psChain, 3);
		FUNC *psOther = B.Func(1);
		ZOR_LIST sVisited = {};
		// The region runs from psOne to psTwo, the last block to move. Its successor psThree must
		// keep its old owner even though an edge still leads to it.
		MoveRegionToCfg(psState, &psOther->sCfg, psTwo, psOne, &sVisited);
		EXPECT_EQ(psOne->psOwner, &psOther->sCfg);
		EXPECT_EQ(psTwo->psOwner, &psOther->sCfg);
		EXPECT_EQ(psThree->psOwner, &psChain->sCfg);
		FreeBlockList(psState, &sVisited);
		// Put them back so the graphs can be freed.
		sVisited = {};
		MoveRegionToCfg(psState, &psChain->sCfg, psTwo, psOne, &sVisited);
		FreeBlockList(psState, &sVisited);
	});
}

TEST_F(LoopsTest, LongLoopOnASmallStack)
{
	// Recursion once per block would need 50000 nested frames, so dominators, loop search and
	// cleanup must not use stack in proportion to the depth of the graph.
	RunOnSmallStack([&] {
		Ok([&] {
			// 0 -> 1 -> ... -> n-2 -> {1, n-1}: one loop over a chain as deep as the graph.
			const int n = 50000;
			FUNC *psFunc = LongFunc(static_cast<ZEL_UINT32>(n));
			// The last i is 49996, which links to 49997. That block then branches back to 1 or on
			// to 49998, so the loop body is 1 to 49997.
			for (int i = 0; i + 3 < n; i++) {
				B.Uncond(Blk(psFunc, i), Blk(psFunc, i + 1));
			}
			B.Cond(Blk(psFunc, n - 3), Blk(psFunc, 1), Blk(psFunc, n - 2));
			B.Uncond(Blk(psFunc, n - 2), Blk(psFunc, n - 1));
			CalcDominators(psState, &psFunc->sCfg);
			ZOR_LIST sLoops = {};
			FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sLoops);
			std::vector<LOOP_INFO *> apsLoops = Loops(&sLoops);
			ASSERT_EQ(apsLoops.size(), 1U);
			EXPECT_EQ(apsLoops[0]->psHeader, Blk(psFunc, 1));
			FreeLoopInfoList(psState, &sLoops);
		});
	});
}

} // namespace
