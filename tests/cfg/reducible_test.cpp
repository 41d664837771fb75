// Making graphs reducible: reducible graphs stay as they are; the classic
// irreducible shapes and random graphs come out reducible with no path lost
// or made up (every original block carries a marker instruction, which copies
// and merges keep); a graph whose splitting would explode is refused.
#include <set>

#include "cfg/reducible.h"
#include "cfg/transform_fixture.h"

namespace {

// Runs MakeCfgReducible on small, random and deliberately explosive graphs and judges the outcome
// without relying on the pass's own analysis. Build gives each block of a shape one move of this
// base plus the block's index, so a copied or merged block still tells where it came from.
// ReadResult turns the transformed function into plain successor and marker lists. IsReducible
// then tests the shape of those lists, and ExpectSamePaths compares their edges with the original
// ones.
constexpr ZEL_UINT32 MARKER_BASE = 1000;

// A snapshot of a function as plain numbers. Both lists are indexed by block; aaMarkers holds the
// original block indices in instruction order, more than one where blocks were merged.
struct Result {
	std::vector<std::vector<int>> aaSuccs;
	std::vector<std::vector<int>> aaMarkers;
	int iEntry = 0;
};

Result ReadResult(const FUNC *psFunc)
{
	Result sResult;
	const CFG *psCfg = &psFunc->sCfg;
	// Read from the graph and not taken to be 0, since the pass may leave the entry at another
	// index.
	sResult.iEntry = static_cast<int>(psCfg->psEntry->uIdx);
	for (ZEL_UINT32 u = 0; u < psCfg->uNumBlocks; u++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
		std::vector<int> aiSuccs;
		for (CODEBLOCK *psSucc : BlockSuccs(psBlock)) {
			aiSuccs.push_back(static_cast<int>(psSucc->uIdx));
		}
		sResult.aaSuccs.push_back(aiSuccs);
		std::vector<int> aiMarkers;
		for (INST *psInst : BlockInsts(psBlock)) {
			// Takes the first source of every instruction without looking at the opcode, so it
			// works only on blocks made purely of markers. A source of 1003 gives block 3.
			aiMarkers.push_back(static_cast<int>(SrcValues(psInst)[0] - MARKER_BASE));
		}
		sResult.aaMarkers.push_back(aiMarkers);
	}
	return sResult;
}

// Every retreating edge of a depth-first walk leads to a dominator of its source.
bool IsReducible(const std::vector<std::vector<int>> &aaSuccs, int iEntry)
{
	const int n = static_cast<int>(aaSuccs.size());
	std::vector<std::vector<int>> aaPreds(n);
	for (int i = 0; i < n; i++) {
		for (int j : aaSuccs[i]) {
			aaPreds[j].push_back(i);
		}
	}
	// Dominator sets start full, except the entry's, and shrink by intersection over the
	// predecessors until nothing changes. Starting from empty sets would settle too early and miss
	// dominators around loops.
	std::vector<std::vector<bool>> aabDom(n, std::vector<bool>(n, true));
	aabDom[iEntry].assign(n, false);
	aabDom[iEntry][iEntry] = true;
	for (bool bChanged = true; bChanged;) {
		bChanged = false;
		for (int i = 0; i < n; i++) {
			if (i == iEntry) {
				continue;
			}
			std::vector<bool> abNew(n, true);
			for (int p : aaPreds[i]) {
				for (int k = 0; k < n; k++) {
					abNew[k] = abNew[k] && aabDom[p][k];
				}
			}
			abNew[i] = true;
			if (abNew != aabDom[i]) {
				aabDom[i] = abNew;
				bChanged = true;
			}
		}
	}
	// 0 is unvisited, 1 is on the current path, 2 is finished. An edge to a block in state 1 is a
	// retreating edge.
	std::vector<int> aiState(n, 0);
	std::vector<std::pair<int, size_t>> asStack{{iEntry, 0}};
	aiState[iEntry] = 1;
	while (!asStack.empty()) {
		auto &sTop = asStack.back();
		if (sTop.second == aaSuccs[sTop.first].size()) {
			aiState[sTop.first] = 2;
			asStack.pop_back();
			continue;
		}
		// The source is copied and the edge counter advanced before the push below, which may
		// reallocate the stack and leave sTop dangling.
		int iFrom = sTop.first;
		int iTo = aaSuccs[iFrom][sTop.second++];
		// With 0 -> 1, 2 and 1 <-> 2, the walk 0, 1, 2 meets the edge 2 -> 1 while 1 is on the
		// path. Block 2 can be reached directly from 0, so 1 does not dominate it and the graph is
		// irreducible.
		if (aiState[iTo] == 1 && !aabDom[iFrom][iTo]) {
			return false;
		}
		if (aiState[iTo] == 0) {
			aiState[iTo] = 1;
			asStack.push_back({iTo, 0});
		}
	}
	return true;
}

// The result's paths, read through the markers, are exactly paths of the
// original graph, and every original edge is still taken somewhere.
void ExpectSamePaths(const GraphShape &sShape, const Result &sResult)
{
	std::set<std::pair<int, int>> sOrigEdges;
	for (int i = 0; i < sShape.Size(); i++) {
		for (int j : sShape.aaSuccs[i]) {
			sOrigEdges.insert({i, j});
		}
	}
	std::set<std::pair<int, int>> sSeen;
	ASSERT_FALSE(sResult.aaMarkers[sResult.iEntry].empty());
	EXPECT_EQ(sResult.aaMarkers[sResult.iEntry][0], 0);
	for (size_t i = 0; i < sResult.aaSuccs.size(); i++) {
		const std::vector<int> &aiMarkers = sResult.aaMarkers[i];
		ASSERT_FALSE(aiMarkers.empty()) << "block " << i << " lost its marker";
		// Neighbouring markers in a merged block stand for an edge that is no longer in the graph:
		// markers 1, 2 count as taking 1 -> 2.
		for (size_t k = 1; k < aiMarkers.size(); k++) {
			std::pair<int, int> sEdge{aiMarkers[k - 1], aiMarkers[k]};
			EXPECT_TRUE(sOrigEdges.count(sEdge)) << sEdge.first << "->" << sEdge.second << " made up";
			sSeen.insert(sEdge);
		}
		for (int j : sResult.aaSuccs[i]) {
			ASSERT_FALSE(sResult.aaMarkers[j].empty());
			// Between blocks, the original edge runs from the last marker of the source to the
			// first marker of the target.
			std::pair<int, int> sEdge{aiMarkers.back(), sResult.aaMarkers[j].front()};
			EXPECT_TRUE(sOrigEdges.count(sEdge)) << sEdge.first << "->" << sEdge.second << " made up";
			sSeen.insert(sEdge);
		}
	}
	// Copies carry the same markers, so their edges fall together in the set. An edge missing here
	// means the pass lost a path.
	EXPECT_EQ(sSeen, sOrigEdges);
}

std::string Dump(const std::vector<std::vector<int>> &aa)
{
	std::string s;
	for (size_t i = 0; i < aa.size(); i++) {
		s += std::to_string(i) + ":";
		for (int j : aa[i]) {
			s += " " + std::to_string(j);
		}
		s += "; ";
	}
	return s;
}

class ReducibleTest : public TransformTest {
protected:
	FUNC *Build(const GraphShape &sShape)
	{
		FUNC *psFunc = BuildGraph(B, sShape);
		for (int i = 0; i < sShape.Size(); i++) {
			B.Mov(Blk(psFunc, i), MARKER_BASE + static_cast<ZEL_UINT32>(i));
		}
		return psFunc;
	}

	// Leaves the function in the state, so that a caller can inspect it further; callers that run
	// several shapes free it between runs.
	void RunAndCheck(const GraphShape &sShape, const char *pszName)
	{
		SCOPED_TRACE(pszName);
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = Build(sShape);
			MakeCfgReducible(psState, &psFunc->sCfg);
		});
		Result sResult = ReadResult(psFunc);
		EXPECT_TRUE(IsReducible(sResult.aaSuccs, sResult.iEntry)) << Dump(sShape.aaSuccs) << " -> " << Dump(sResult.aaSuccs) << " entry " << sResult.iEntry << " markers " << Dump(sResult.aaMarkers);
		ExpectSamePaths(sShape, sResult);
		EXPECT_IR_VALID(psState);
	}
};

TEST_F(ReducibleTest, ReducibleGraphsAreLeftAlone)
{
	struct Case {
		const char *pszName;
		GraphShape sShape;
	};
	const std::vector<Case> asCases = {
	    {"chain", {{{1}, {2}, {}}, {}}},
	    {"diamond", {{{1, 2}, {3}, {3}, {}}, {}}},
	    {"nested loops", {{{1}, {2}, {3}, {2, 4}, {1, 5}, {}}, {}}},
	    {"self loop", {{{1}, {1, 2}, {}}, {}}},
	    {"switch into a loop", {{{1, 2, 3}, {4}, {4}, {4}, {0, 5}, {}}, {}}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			FUNC *psFunc = Build(sCase.sShape);
			MakeCfgReducible(psState, &psFunc->sCfg);
			Result sResult = ReadResult(psFunc);
			// Equal block counts rule out copies and merges, and make the indexing in the loop
			// below valid.
			ASSERT_EQ(sResult.aaSuccs.size(), sCase.sShape.aaSuccs.size());
			for (int i = 0; i < sCase.sShape.Size(); i++) {
				EXPECT_EQ(sResult.aaMarkers[i], std::vector<int>{i});
				EXPECT_EQ(sResult.aaSuccs[i], sCase.sShape.aaSuccs[i]);
			}
			B.FreeAllFuncs();
		});
	}
}

TEST_F(ReducibleTest, TwoBlocksEnteredFromTheEntryGetOneCopyOfTheFirst)
{
	// 0 -> 1, 2; 1 <-> 2; both leave to 3.
	GraphShape sShape{{{1, 2}, {2, 3}, {1, 3}, {}}, {}};
	RunAndCheck(sShape, "classic");
	// RunAndCheck does not return the function, but it is the only one in the state, so the head
	// of the list is the right one.
	const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead);
	Result sResult = ReadResult(psFunc);
	int iCopiesOfA = 0;
	int iCopiesOfB = 0;
	for (const std::vector<int> &aiMarkers : sResult.aaMarkers) {
		for (int iMarker : aiMarkers) {
			iCopiesOfA += iMarker == 1 ? 1 : 0;
			iCopiesOfB += iMarker == 2 ? 1 : 0;
		}
	}
	// The original and one copy. Block 2 must stay single, so splitting both blocks would fail the
	// test.
	EXPECT_EQ(iCopiesOfA, 2);
	EXPECT_EQ(iCopiesOfB, 1);
}

TEST_F(ReducibleTest, ClassicIrreducibleShapesBecomeReducible)
{
	struct Case {
		const char *pszName;
		GraphShape sShape;
	};
	const std::vector<Case> asCases = {
	    {"loop entered in the middle", {{{1, 2}, {2}, {3}, {1, 4}, {}}, {}}},
	    {"three-way cycle entered everywhere", {{{1, 2, 3}, {2, 4}, {3, 4}, {1, 4}, {}}, {}}},
	    {"nested irreducible regions", {{{1, 3}, {2}, {1, 3, 5}, {4}, {2, 3, 5}, {}}, {}}},
	    {"irreducible region inside a loop", {{{1}, {2, 3}, {3, 4}, {2, 4}, {1, 5}, {}}, {}}},
	};
	for (const Case &sCase : asCases) {
		RunAndCheck(sCase.sShape, sCase.pszName);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(ReducibleTest, RandomGraphsBecomeReducibleKeepingTheirPaths)
{
	std::mt19937 sRng(1234);
	int iIrreducible = 0;
	for (int iRound = 0; iRound < 200; iRound++) {
		// A forward chain keeps every block on a path to the exit; extra
		// edges anywhere make loops with several entries.
		const int n = 6 + iRound % 20;
		GraphShape sShape;
		sShape.aaSuccs.resize(n);
		// Starts at 1, so no edge leads back to the entry; self loops and edges to the last block
		// remain possible.
		std::uniform_int_distribution<int> sPick(1, n - 1);
		for (int i = 0; i + 1 < n; i++) {
			sShape.aaSuccs[i].push_back(i + 1);
			int j = sPick(sRng);
			// About one block in four gets a second successor, and never the same one twice.
			if (sRng() % 4 == 0 && j != i + 1) {
				sShape.aaSuccs[i].push_back(j);
			}
		}
		iIrreducible += IsReducible(sShape.aaSuccs, 0) ? 0 : 1;
		std::string sName = "round " + std::to_string(iRound);
		RunAndCheck(sShape, sName.c_str());
		Ok([&] { B.FreeAllFuncs(); });
		// Stops at the first failing round, so that its output is not buried under later ones.
		if (HasFailure()) {
			break;
		}
	}
	// The generator must exercise the splitting.
	EXPECT_GT(iIrreducible, 50);
}

TEST_F(ReducibleTest, OneBlockReturnsAtOnce)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		MakeCfgReducible(psState, &psFunc->sCfg);
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1U);
	});
}

// Expects the pass to give up with an error instead of growing the graph without limit.
TEST_F(ReducibleTest, ExplosiveSplittingIsRefusedAsAMalformedProgram)
{
	// Every pair of the middle blocks jumps both ways and the entry reaches
	// all of them: splitting multiplies the region each round.
	const int iMiddle = 14;
	GraphShape sShape;
	sShape.aaSuccs.resize(iMiddle + 2);
	for (int i = 1; i <= iMiddle; i++) {
		sShape.aaSuccs[0].push_back(i);
		for (int j = 1; j <= iMiddle; j++) {
			if (j != i) {
				sShape.aaSuccs[i].push_back(j);
			}
		}
		sShape.aaSuccs[i].push_back(iMiddle + 1);
	}
	FUNC *psFunc = nullptr;
	// Building happens outside the capture, so the abort checked below can only come from the
	// pass.
	Ok([&] { psFunc = Build(sShape); });
	AbortResult sResult = S.RunCapture([&] { MakeCfgReducible(psState, &psFunc->sCfg); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INVALID_PROG_STRUCT);
	EXPECT_NE(sResult.sPrinted.find("Irreducible control flow needs too much code duplication."), std::string::npos);
}

} // namespace
