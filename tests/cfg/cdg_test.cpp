// Control dependences: the table and its iterator, and the graph's regions,
// against the definition from post-dominance on random graphs.
#include <map>
#include <random>
#include <set>

#include "cfg/analysis_fixture.h"
#include "cfg/cdg.h"
#include "cfg/dominators.h"

namespace {

// Tests control dependences in two forms: the table read through its iterator, and the graph whose
// regions hang under branch blocks. NaiveDependences works out the expected edges of each block
// straight from post-dominance, TableDeps drains the iterator into a set of the same kind, and the
// random test compares the two before turning the expected map round to check the regions.
// CalcDominators has to run on a graph before either form is built. The other tests use hand-built
// shapes: a diamond, a loop, a switch and a long chain.
class CdgTest : public CfgAnalysisTest {};



// D depends on edge (A, k) to S when D post-dominates S and does not
// strictly post-dominate A.
std::map<int, std::multiset<Edge>> NaiveDependences(const GraphShape &sShape)
{
	std::vector<int> aiIPDom = NaiveIPostDoms(sShape);
	std::map<int, std::multiset<Edge>> mDeps;
	for (int a = 0; a < sShape.Size(); a++) {
		for (int k = 0; k < static_cast<int>(sShape.aaSuccs[a].size()); k++) {
			int s = sShape.aaSuccs[a][k];
			for (int d = 0; d < sShape.Size(); d++) {
				// A block does not strictly post-dominate itself, so d == a stays in. That lets a
				// loop's branch block depend on its own back edge.
				bool bStrict = d != a && PostDominatesByIPDom(aiIPDom, d, a);
				if (PostDominatesByIPDom(aiIPDom, d, s) && !bStrict) {
					// The successor slot is stored, not the target, so two edges from one block to
					// the same target count as two dependences.
					mDeps[d].insert(Edge{a, k});
				}
			}
		}
	}
	return mDeps;
}

std::multiset<Edge> TableDeps(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, CODEBLOCK *psBlock)
{
	std::multiset<Edge> sDeps;
	CTRL_DEP_ITERATOR sItr;
	CtrlDepItr_Init(psState, psTable, psBlock, &sItr);
	// Init only prepares the iterator: Next has to run once before psEdge is read, and a null
	// psEdge marks the end.
	for (CtrlDepItr_Next(&sItr); sItr.psEdge != nullptr; CtrlDepItr_Next(&sItr)) {
		// A multiset keeps repeats, so an edge handed out twice by the iterator fails the
		// comparison with the expected set, which holds it once.
		sDeps.insert(Edge{static_cast<int>(sItr.psEdge->psSrc->uIdx), static_cast<int>(sItr.psEdge->uSuccIdx)});
	}
	EXPECT_EQ(sItr.psStack, nullptr);
	return sDeps;
}

TEST_F(CdgTest, TableAndGraphMatchTheDefinitionOnRandomGraphs)
{
	std::mt19937 sRng(142);
	for (int iRound = 0; iRound < 150; iRound++) {
		GraphGenOptions sOptions;
		sOptions.iBlocks = 2 + iRound % 40;
		sOptions.bReducible = iRound % 2 == 0;
		GraphShape sShape = RandomGraph(sRng, sOptions);
		std::map<int, std::multiset<Edge>> mExpected = NaiveDependences(sShape);
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			CalcDominators(psState, &psFunc->sCfg);
			CTRL_DEP_TABLE *psTable = CalcControlDependences(psState, &psFunc->sCfg);
			for (int d = 0; d < sShape.Size(); d++) {
				// For a block without dependences mExpected[d] adds an empty set, so such blocks
				// are checked too; the empty entries add nothing when the map is turned round
				// below.
				EXPECT_EQ(TableDeps(psState, psTable, Blk(psFunc, d)), mExpected[d]) << "block " << d << " round " << iRound;
			}
			FreeControlDependences(psState, psTable, &psFunc->sCfg);

			// A region per (A, k) holding exactly the blocks that depend on it.
			CTRL_DEP_GRAPH *psGraph = CDG_Create(psState, &psFunc->sCfg, ZEL_TRUE);
			std::map<Edge, std::set<int>> mRegions;
			for (int a = 0; a < sShape.Size(); a++) {
				const CTRL_DEP_BLOCK *psNode = &psGraph->asBlocks[a];
				std::vector<CTRL_DEP_REGION *> apsRegions;
				if (psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK) {
					// True goes before false so that the position in apsRegions equals the
					// successor slot k of the expected edges.
					apsRegions = {psNode->u.sBlock.u.sCond.psTrueSucc, psNode->u.sBlock.u.sCond.psFalseSucc};
				} else if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
					for (ZEL_UINT32 k = 0; k < psNode->u.sBlock.u.sSwitch.uSuccCount; k++) {
						apsRegions.push_back(psNode->u.sBlock.u.sSwitch.asSuccs[k].psSucc);
					}
				}
				for (size_t k = 0; k < apsRegions.size(); k++) {
					// An edge without a region leaves no key in mRegions, just as an edge that no
					// block depends on leaves none in mExpectedRegions.
					if (apsRegions[k] == nullptr) {
						continue;
					}
					EXPECT_EQ(apsRegions[k]->psParent, psNode);
					for (ZOR_LIST_ENTRY *psEntry = apsRegions[k]->sChildren.psHead; psEntry; psEntry = psEntry->psNext) {
						const CTRL_DEP_BLOCK *psChild = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psEntry)->u.psBlock;
						mRegions[Edge{a, static_cast<int>(k)}].insert(static_cast<int>(psChild->u.sBlock.psBlock->uIdx));
					}
				}
			}
			std::map<Edge, std::set<int>> mExpectedRegions;
			for (const auto &sPair : mExpected) {
				for (const Edge &sEdge : sPair.second) {
					// Turns blocks-to-edges into edges-to-blocks: if blocks 0 and 1 both depend on
					// (1, 0), that edge ends up with the set {0, 1}.
					mExpectedRegions[sEdge].insert(sPair.first);
				}
			}
			EXPECT_EQ(mRegions, mExpectedRegions) << "round " << iRound;
			EXPECT_EQ(psGraph->psRoot, &psGraph->asBlocks[psFunc->sCfg.psEntry->uIdx]);
			CDG_Destroy(psState, &psGraph);
			EXPECT_EQ(psGraph, nullptr);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CdgTest, DiamondAndLoopFixtures)
{
	Ok([&] {
		// A(0) -> {T(1), F(2)} -> J(3) -> exit(4).
		FUNC *psFunc = B.Func(5);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 3), Blk(psFunc, 4));
		CalcDominators(psState, &psFunc->sCfg);
		CTRL_DEP_TABLE *psTable = CalcControlDependences(psState, &psFunc->sCfg);
		EXPECT_EQ(TableDeps(psState, psTable, Blk(psFunc, 1)), (std::multiset<Edge>{{0, 0}}));
		EXPECT_EQ(TableDeps(psState, psTable, Blk(psFunc, 2)), (std::multiset<Edge>{{0, 1}}));
		EXPECT_TRUE(TableDeps(psState, psTable, Blk(psFunc, 0)).empty());
		// J strictly post-dominates A, as both arms lead to it, so neither edge of A controls it.
		EXPECT_TRUE(TableDeps(psState, psTable, Blk(psFunc, 3)).empty());
		FreeControlDependences(psState, psTable, &psFunc->sCfg);
		CTRL_DEP_GRAPH *psGraph = CDG_Create(psState, &psFunc->sCfg, ZEL_TRUE);
		const CTRL_DEP_BLOCK *psA = &psGraph->asBlocks[0];
		ASSERT_NE(psA->u.sBlock.u.sCond.psTrueSucc, nullptr);
		ASSERT_NE(psA->u.sBlock.u.sCond.psFalseSucc, nullptr);
		EXPECT_EQ(psGraph->asBlocks[1].u.sBlock.psIDomOfFirst, Blk(psFunc, 0));
		EXPECT_EQ(psGraph->asBlocks[3].u.sBlock.psIDomOfFirst, nullptr);
		EXPECT_EQ(psGraph->asBlocks[3].u.sBlock.u.sCond.uPredNum, ZOR_UNDEF);
		CDG_Destroy(psState, &psGraph);

		// H(0) -> L(1) -> {H, exit(2)}: H and L depend on the back edge.
		FUNC *psLoop = B.Func(3);
		B.Uncond(Blk(psLoop, 0), Blk(psLoop, 1));
		B.Cond(Blk(psLoop, 1), Blk(psLoop, 0), Blk(psLoop, 2));
		CalcDominators(psState, &psLoop->sCfg);
		psTable = CalcControlDependences(psState, &psLoop->sCfg);
		EXPECT_EQ(TableDeps(psState, psTable, Blk(psLoop, 0)), (std::multiset<Edge>{{1, 0}}));
		// Edge (1, 0) leads to H. L post-dominates H and is itself the source of the edge, so the
		// strict test does not rule it out.
		EXPECT_EQ(TableDeps(psState, psTable, Blk(psLoop, 1)), (std::multiset<Edge>{{1, 0}}));
		FreeControlDependences(psState, psTable, &psLoop->sCfg);
	});
}

TEST_F(CdgTest, SwitchSuccessorsListTheirCaseValuesAndExecPredBlocksAbort)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(4);
		ZEL_UINT32 *auValues = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, 3 * sizeof(ZEL_UINT32)));
		ZEL_UINT32 *auSuccs = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, 3 * sizeof(ZEL_UINT32)));
		auValues[0] = 1, auValues[1] = 2, auValues[2] = 3;
		// Each entry is the successor slot for the value at the same position: 1 and 3 go to slot
		// 0, 2 goes to slot 1. Slot 2 has no value and is the default.
		auSuccs[0] = 0, auSuccs[1] = 1, auSuccs[2] = 0;
		CODEBLOCK *apsSuccs[3] = {Blk(psFunc, 1), Blk(psFunc, 2), Blk(psFunc, 3)};
		ARG sSel;
		InitEmptyArg(&sSel);
		sSel.uType = ZOR_REGTYPE_IMMEDIATE;
		SetBlockSwitch(psState, Blk(psFunc, 0), 3, apsSuccs, &sSel, ZOR_UNDEF, ZEL_FALSE, 2, 3, auValues, auSuccs);
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		CalcDominators(psState, &psFunc->sCfg);
		CTRL_DEP_GRAPH *psGraph = CDG_Create(psState, &psFunc->sCfg, ZEL_FALSE);
		const CTRL_DEP_SWITCH *psSwitch = &psGraph->asBlocks[0].u.sBlock.u.sSwitch;
		ASSERT_EQ(psGraph->asBlocks[0].eCtrlDepType, CTRL_DEP_TYPE_SWITCH_BLOCK);
		ASSERT_EQ(psSwitch->asSuccs[0].uNumCaseValues, 2U);
		EXPECT_EQ(psSwitch->asSuccs[0].auCaseValues[0], 1U);
		EXPECT_EQ(psSwitch->asSuccs[0].auCaseValues[1], 3U);
		EXPECT_TRUE(psSwitch->asSuccs[2].bIsDefault);
		EXPECT_FALSE(psSwitch->asSuccs[0].bIsDefault);
		EXPECT_NE(psSwitch->asSuccs[0].psSucc, nullptr);
		// The default goes straight to block 3, which post-dominates the switch, so nothing
		// depends on that edge and it gets no region.
		EXPECT_EQ(psSwitch->asSuccs[2].psSucc, nullptr);
		EXPECT_EQ(psGraph->asBlocks[1].u.sBlock.psIDomOfFirst, nullptr);
		CDG_Destroy(psState, &psGraph);
		SetBlockExecPredCond(psState, Blk(psFunc, 1), Blk(psFunc, 3), Blk(psFunc, 2), ZEL_FALSE);
		SetBlockType(Blk(psFunc, 1), CBTYPE_EXECPRED_COND);
		CalcDominators(psState, &psFunc->sCfg);
	});
	// Run outside Ok because the abort is the expected result; psFunc is declared outside the
	// first lambda so that it can be used here.
	EXPECT_EQ(S.Run([&] { CDG_Create(psState, &psFunc->sCfg, ZEL_FALSE); }), TV_ERR_INTERNAL);
}

TEST_F(CdgTest, LongChainOfBranchesOnASmallStack)
{
	RunOnSmallStack([&] {
		Ok([&] {
			// Each block i branches to i + 1 and to the exit: every block depends on its predecessor's edge.
			const int iBlocks = 40000;
			FUNC *psFunc = LongFunc(static_cast<ZEL_UINT32>(iBlocks));
			CODEBLOCK *psExit = Blk(psFunc, iBlocks - 1);
			for (int i = 0; i + 2 < iBlocks; i++) {
				B.Cond(Blk(psFunc, i), Blk(psFunc, i + 1), psExit);
			}
			B.Uncond(Blk(psFunc, iBlocks - 2), psExit);
			CalcDominators(psState, &psFunc->sCfg);
			CTRL_DEP_TABLE *psTable = CalcControlDependences(psState, &psFunc->sCfg);
			// Block 39997 can leave for the exit, so 39998 does not post-dominate it and depends
			// on its slot 0. No earlier edge counts, because 39998 does not post-dominate that
			// edge's target.
			EXPECT_EQ(TableDeps(psState, psTable, Blk(psFunc, iBlocks - 2)), (std::multiset<Edge>{{iBlocks - 3, 0}}));
			FreeControlDependences(psState, psTable, &psFunc->sCfg);
			CTRL_DEP_GRAPH *psGraph = CDG_Create(psState, &psFunc->sCfg, ZEL_TRUE);
			CDG_Destroy(psState, &psGraph);
		});
	});
}

} // namespace
