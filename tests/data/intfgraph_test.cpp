/*
 * Drives the interference graph with random and hand-picked edits and compares it with a plain
 * adjacency-matrix model. RefIntf repeats each edit on its own vertices, and a map vector
 * translates them to graph vertices, so one model serves graphs of any size from 70 vertices up.
 * After each random step ExpectMatches checks edges, degrees and removal flags, and
 * ExpectListOrder checks the exact neighbour order. Further tests cover memory use of a large
 * graph, removal undone in reverse, small traced cases and the internal errors raised on broken
 * use.
 */
#include "data/intfgraph.h"

#include <algorithm>
#include <random>
#include <vector>

#include "support/pool_check.h"

namespace {

// Deriving from PooledContainerTest adds a leak check at teardown, so a test that runs to its end
// without an abort must destroy its graphs.
class IntfGraphTest : public PooledContainerTest {};

// Brute-force model: an adjacency matrix and a removed flag per vertex.
struct RefIntf {
	explicit RefIntf(ZEL_UINT32 uCount)
	    : uN(uCount), abEdge(uCount * uCount, false), abRemoved(uCount, false), aauOrder(uCount)
	{
	}
	ZEL_UINT32 uN;
	// Holds both halves of the symmetric matrix. Self edges are not stored here; ExpectMatches and
	// Degree account for them.
	std::vector<bool> abEdge;
	std::vector<bool> abRemoved;
	// Neighbour lists in the order walks see them: a new edge goes last, a
	// removed one takes the last entry into its place. Colouring and merging
	// follow this order, so it must not change with the lists' layout.
	std::vector<std::vector<ZEL_UINT32>> aauOrder;
	void Add(ZEL_UINT32 a, ZEL_UINT32 b)
	{
		// Self edges and repeats must not reach the lists, or a neighbour would be listed twice
		// and the order would no longer match the graph's.
		if (a != b && !Edge(a, b)) {
			Set(a, b, true);
			aauOrder[a].push_back(b);
			aauOrder[b].push_back(a);
		}
	}
	void Unlist(ZEL_UINT32 a, ZEL_UINT32 b)
	{
		// Requires b to be in a's list, since the result of the find is used unchecked. If b is
		// the last entry it is copied onto itself and then dropped.
		auto it = std::find(aauOrder[a].begin(), aauOrder[a].end(), b);
		*it = aauOrder[a].back();
		aauOrder[a].pop_back();
	}
	// Source b into destination a, in b's list order.
	void Merge(ZEL_UINT32 a, ZEL_UINT32 b)
	{
		// Needs a != b, so that nothing in the loop alters the list being walked. If a itself is a
		// neighbour of b, Add ignores the self edge and the edge a-b just disappears.
		for (ZEL_UINT32 n : aauOrder[b]) {
			// Adding before unlisting decides where a lands in n's list: with [b, x] it becomes
			// [b, x, a] and then [a, x]. The other way round would give [x, a].
			Add(a, n);
			Set(b, n, false);
			Unlist(n, b);
		}
		aauOrder[b].clear();
	}
	bool Edge(ZEL_UINT32 a, ZEL_UINT32 b) const { return abEdge[a * uN + b]; }
	void Set(ZEL_UINT32 a, ZEL_UINT32 b, bool bValue)
	{
		abEdge[a * uN + b] = bValue;
		abEdge[b * uN + a] = bValue;
	}
	ZEL_UINT32 Degree(ZEL_UINT32 v) const
	{
		// A removed vertex has degree 0. A live one counts itself plus its live neighbours, so an
		// isolated vertex has degree 1 and 0 can only mean removed.
		if (abRemoved[v]) {
			return 0;
		}
		ZEL_UINT32 uDegree = 1;
		for (ZEL_UINT32 u = 0; u < uN; u++) {
			uDegree += u != v && Edge(v, u) && !abRemoved[u] ? 1U : 0U;
		}
		return uDegree;
	}
};

// Sorted output suits comparisons of membership; pass false to see the order in which the graph's
// own walk yields the neighbours.
std::vector<ZEL_UINT32> Neighbours(const INTF_GRAPH *psGraph, ZEL_UINT32 v, bool bSorted = true)
{
	std::vector<ZEL_UINT32> au;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(&psGraph->asVertices[v].sAdjacent, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		au.push_back(AdjacencyList_IterCurrent(&sIter));
	}
	if (bSorted) {
		std::sort(au.begin(), au.end());
	}
	return au;
}

// The graph's lists in the model's order (model vertex i is graph vertex auMap[i]).
void ExpectListOrder(const INTF_GRAPH *psGraph, const RefIntf &sRef, const std::vector<ZEL_UINT32> &auMap)
{
	for (ZEL_UINT32 a = 0; a < sRef.uN; a++) {
		std::vector<ZEL_UINT32> auExpected;
		for (ZEL_UINT32 b : sRef.aauOrder[a]) {
			auExpected.push_back(auMap[b]);
		}
		ASSERT_EQ(Neighbours(psGraph, auMap[a], false), auExpected) << a;
	}
}

// The model's vertex i is the graph's vertex auMap[i].
void ExpectMatches(const INTF_GRAPH *psGraph, const RefIntf &sRef, const std::vector<ZEL_UINT32> &auMap)
{
	for (ZEL_UINT32 a = 0; a < sRef.uN; a++) {
		std::vector<ZEL_UINT32> auExpected;
		for (ZEL_UINT32 b = 0; b < sRef.uN; b++) {
			// The graph reports each vertex as adjacent to itself, although its neighbour list
			// leaves it out. Both (a, b) and (b, a) are queried, so symmetry is checked too.
			bool bEdge = a == b || sRef.Edge(a, b);
			ASSERT_EQ(IntfGraphIsEdge(psGraph, auMap[a], auMap[b]), bEdge ? ZEL_TRUE : ZEL_FALSE) << a << " " << b;
			if (a != b && sRef.Edge(a, b)) {
				auExpected.push_back(auMap[b]);
			}
		}
		std::sort(auExpected.begin(), auExpected.end());
		ASSERT_EQ(Neighbours(psGraph, auMap[a]), auExpected) << a;
		ASSERT_EQ(psGraph->asVertices[auMap[a]].uDegree, sRef.Degree(a)) << a;
		ASSERT_EQ(IntfGraphIsVertexRemoved(psGraph, auMap[a]), sRef.abRemoved[a] ? ZEL_TRUE : ZEL_FALSE);
	}
}

// Small graphs keep the edges as bits of a triangle, large ones in hashed rows;
// both must answer alike. The parameter is the graph's vertex count; the
// model's vertices are spread over all of it, in no sorted order.
class IntfGraphFormTest : public IntfGraphTest, public ::testing::WithParamInterface<ZEL_UINT32> {};

TEST_P(IntfGraphFormTest, RandomEditsKeepDegreesAndListsInStep)
{
	std::mt19937 sRng(17);
	const ZEL_UINT32 uN = 70;
	const ZEL_UINT32 uGraphVertices = GetParam();
	std::vector<ZEL_UINT32> m(uN);
	for (ZEL_UINT32 i = 0; i < uN; i++) {
		// Since 29 and 70 share no factor, the first term gives each vertex its own block, and the
		// second moves odd ones to the block's end. With 100000 vertices a block is 1428 wide:
		// vertex 1 maps to 29 * 1428 + 1427 = 42839, and the highest result is 99959. With 70
		// vertices it is a plain permutation.
		m[i] = (i * 29U) % uN * (uGraphVertices / uN) + (uGraphVertices / uN - 1U) * (i % 2U);
	}
	for (int iRound = 0; iRound < 4; iRound++) {
		Ok([&] {
			INTF_GRAPH *psGraph = IntfGraphCreate(psState, uGraphVertices);
			// Makes sure the parameter really selects the form it is meant to test.
			ASSERT_EQ(psGraph->bSparse != 0, uGraphVertices > INTF_GRAPH_DENSE_MAX_VERTICES);
			RefIntf sRef(uN);
			std::vector<ZEL_UINT32> auRemovedStack;
			for (int iStep = 0; iStep < 400; iStep++) {
				ZEL_UINT32 a = sRng() % uN;
				// One draw in five forces a == b, so that self edges come up often.
				ZEL_UINT32 b = sRng() % 5 == 0 ? a : sRng() % uN;
				// Out of ten: 0 to 4 add an edge, 5 and 6 remove a vertex, 7 and 8 restore one, 9
				// merges two.
				ZEL_UINT32 uOp = sRng() % 10;
				if (uOp < 5) {
					// Edges are also added to removed vertices; their degree must stay 0 until
					// they are restored.
					IntfGraphAddEdge(psState, psGraph, m[a], m[b]);
					sRef.Add(a, b);
				} else if (uOp < 7) {
					// Removing a vertex twice is an internal error, so the step is skipped.
					if (!sRef.abRemoved[a]) {
						IntfGraphRemoveVertex(psState, psGraph, m[a]);
						sRef.abRemoved[a] = true;
						auRemovedStack.push_back(a);
					}
				} else if (uOp < 9) {
					if (!auRemovedStack.empty()) {
						// Mostly in reverse order, as simplification undoes itself.
						size_t uPick = sRng() % 4 == 0 ? sRng() % auRemovedStack.size() : auRemovedStack.size() - 1;
						ZEL_UINT32 v = auRemovedStack[uPick];
						auRemovedStack.erase(auRemovedStack.begin() + static_cast<long>(uPick));
						IntfGraphRestoreVertex(psState, psGraph, m[v]);
						sRef.abRemoved[v] = false;
					}
				} else if (a != b && !sRef.abRemoved[a] && !sRef.abRemoved[b]) {
					// Merging requires two distinct live vertices; a removed one on either side
					// would abort.
					IntfGraphMergeVertices(psState, psGraph, m[a], m[b]);
					sRef.Merge(a, b);
				}
				ExpectMatches(psGraph, sRef, m);
				ExpectListOrder(psGraph, sRef, m);
				// A fatal assertion leaves only the helper it sits in, so the loop has to stop
				// itself here.
				if (::testing::Test::HasFatalFailure()) {
					return;
				}
			}
			IntfGraphDestroy(psState, psGraph);
		});
	}
}

// The middle two values lie on either side of the switch between the forms. A value below 70 would
// make the block width in the vertex mapping 0, so vertices would collide.
INSTANTIATE_TEST_SUITE_P(DenseAndSparse, IntfGraphFormTest,
                         ::testing::Values(70U, INTF_GRAPH_DENSE_MAX_VERTICES, INTF_GRAPH_DENSE_MAX_VERTICES + 1U,
                                           100000U));

TEST_F(IntfGraphTest, LargeSparseGraphHoldsMemoryByItsEdges)
{
	// 100000 vertices in a chain: the triangle would need about 600 MB.
	const ZEL_UINT32 uN = 100000;
	Ok([&] {
		size_t uBefore = 0;
		for (auto &sBlock : S.Alloc().mOutstanding) {
			uBefore += sBlock.second;
		}
		INTF_GRAPH *psGraph = IntfGraphCreate(psState, uN);
		for (ZEL_UINT32 v = 1; v < uN; v++) {
			IntfGraphAddEdge(psState, psGraph, v - 1, v);
		}
		size_t uAfter = 0;
		for (auto &sBlock : S.Alloc().mOutstanding) {
			uAfter += sBlock.second;
		}
		// Allows 512 bytes per vertex, edges included: 51.2 million bytes in total, under a tenth
		// of what the triangle would take.
		EXPECT_LT(uAfter - uBefore, static_cast<size_t>(uN) * 512U);
		EXPECT_EQ(psGraph->uEdgeCount, uN - 1U);
		EXPECT_TRUE(IntfGraphIsEdge(psGraph, uN - 1U, uN - 2U));
		EXPECT_FALSE(IntfGraphIsEdge(psGraph, uN - 1U, uN - 3U));
		// Removing every edge in the order they came empties the set; the
		// back-shifting removal keeps every later key reachable meanwhile.
		for (ZEL_UINT32 v = 1; v < uN; v++) {
			ASSERT_EQ(IntfGraphSetBit(psState, &psGraph->asVertices, v, v - 1, ZEL_FALSE), 1U);
			// The last vertex has no following edge. For the others, the next edge to be removed
			// must still be found.
			if (v + 1 < uN) {
				ASSERT_TRUE(IntfGraphIsEdge(psGraph, v, v + 1)) << v;
			}
		}
		EXPECT_EQ(psGraph->uEdgeCount, 0U);
		IntfGraphDestroy(psState, psGraph);
	});
}

TEST_F(IntfGraphTest, RemovalInOrderAndRestorationInReverseGiveTheDegreesBack)
{
	std::mt19937 sRng(4);
	Ok([&] {
		const ZEL_UINT32 uN = 40;
		INTF_GRAPH *psGraph = IntfGraphCreate(psState, uN);
		for (int i = 0; i < 150; i++) {
			// Repeated pairs and self edges may be drawn; they add nothing to a degree.
			IntfGraphAddEdge(psState, psGraph, sRng() % uN, sRng() % uN);
		}
		std::vector<ZEL_UINT32> auBefore;
		for (ZEL_UINT32 v = 0; v < uN; v++) {
			auBefore.push_back(psGraph->asVertices[v].uDegree);
		}
		std::vector<ZEL_UINT32> auOrder(uN);
		for (ZEL_UINT32 v = 0; v < uN; v++) {
			auOrder[v] = v;
		}
		std::shuffle(auOrder.begin(), auOrder.end(), sRng);
		for (ZEL_UINT32 v : auOrder) {
			IntfGraphRemoveVertex(psState, psGraph, v);
		}
		for (ZEL_UINT32 v = 0; v < uN; v++) {
			EXPECT_TRUE(IntfGraphIsVertexRemoved(psGraph, v));
		}
		// Undoing the removals last to first brings back the same set of live neighbours at each
		// step, so the degrees must end as they began.
		for (auto it = auOrder.rbegin(); it != auOrder.rend(); ++it) {
			IntfGraphRestoreVertex(psState, psGraph, *it);
		}
		for (ZEL_UINT32 v = 0; v < uN; v++) {
			EXPECT_EQ(psGraph->asVertices[v].uDegree, auBefore[v]) << v;
		}
		IntfGraphDestroy(psState, psGraph);
	});
}

TEST_F(IntfGraphTest, SmallCases)
{
	Ok([&] {
		INTF_GRAPH *psGraph = IntfGraphCreate(psState, 40);
		// A second identical edge changes nothing.
		IntfGraphAddEdge(psState, psGraph, 3, 35);
		IntfGraphAddEdge(psState, psGraph, 35, 3);
		IntfGraphAddEdge(psState, psGraph, 3, 3);
		// One for the vertex itself and one for 35; neither the repeat nor the self edge counts.
		EXPECT_EQ(psGraph->asVertices[3].uDegree, 2U);
		EXPECT_EQ(psGraph->asVertices[35].uDegree, 2U);
		EXPECT_EQ(Neighbours(psGraph, 3), std::vector<ZEL_UINT32>{35});
		// Neither the edge to the higher-numbered 35 nor the self edge gives vertex 3 a row of
		// bits.
		EXPECT_EQ(psGraph->asVertices[3].puLowerBits, nullptr);
		EXPECT_TRUE(IntfGraphIsEdge(psGraph, 7, 7));
		EXPECT_FALSE(IntfGraphIsEdge(psGraph, 7, 8));
		// A query beyond the 40 vertices answers false, whereas adding an edge there is an
		// internal error.
		EXPECT_FALSE(IntfGraphIsEdge(psGraph, 7, 400));

		// Merging a source that interferes with the destination: the shared
		// neighbour adds nothing, the new one adds one, the source is left alone.
		IntfGraphAddEdge(psState, psGraph, 10, 11);
		IntfGraphAddEdge(psState, psGraph, 10, 12);
		IntfGraphAddEdge(psState, psGraph, 11, 12);
		IntfGraphAddEdge(psState, psGraph, 11, 13);
		EXPECT_EQ(psGraph->asVertices[10].uDegree, 3U);
		IntfGraphMergeVertices(psState, psGraph, 10, 11);
		// Vertex 10 loses neighbour 11 and gains 13, so 1 + {11, 12} and 1 + {12, 13} both give 3.
		EXPECT_EQ(psGraph->asVertices[10].uDegree, 3U);
		EXPECT_EQ(Neighbours(psGraph, 10), (std::vector<ZEL_UINT32>{12, 13}));
		EXPECT_EQ(psGraph->asVertices[11].uDegree, 1U);
		EXPECT_TRUE(Neighbours(psGraph, 11).empty());
		EXPECT_FALSE(IntfGraphIsEdge(psGraph, 10, 11));
		EXPECT_FALSE(IntfGraphIsEdge(psGraph, 11, 12));
		EXPECT_EQ(psGraph->asVertices[12].uDegree, 2U);

		// Removing a vertex whose neighbours are all gone leaves them alone.
		IntfGraphRemoveVertex(psState, psGraph, 12);
		IntfGraphRemoveVertex(psState, psGraph, 13);
		IntfGraphRemoveVertex(psState, psGraph, 10);
		EXPECT_EQ(psGraph->asVertices[12].uDegree, 0U);
		EXPECT_EQ(psGraph->asVertices[10].uDegree, 0U);
		IntfGraphRestoreVertex(psState, psGraph, 10);
		// Both neighbours, 12 and 13, are still removed, so only the vertex itself counts.
		EXPECT_EQ(psGraph->asVertices[10].uDegree, 1U);
		IntfGraphDestroy(psState, psGraph);

		INTF_GRAPH *psEmpty = IntfGraphCreate(psState, 0);
		IntfGraphDestroy(psState, psEmpty);
	});
}

TEST_F(IntfGraphTest, BrokenUseIsAnInternalError)
{
	struct {
		// The condition expected in the error message; it tells which check stopped the run.
		const char *pszText;
		void (*pfnRun)(ZOR_STATE *, INTF_GRAPH *);
	} asCases[] = {
	    {"psVertex->uDegree > 0",
	     [](ZOR_STATE *ps, INTF_GRAPH *psGraph) {
		     IntfGraphRemoveVertex(ps, psGraph, 1);
		     IntfGraphRemoveVertex(ps, psGraph, 1);
	     }},
	    {"psVertex->uDegree == 0", [](ZOR_STATE *ps, INTF_GRAPH *psGraph) { IntfGraphRestoreVertex(ps, psGraph, 1); }},
	    {"psVertex1->uDegree > 0",
	     [](ZOR_STATE *ps, INTF_GRAPH *psGraph) {
		     // Removal sets the degree to 0, which is what the merge's check then trips over.
		     IntfGraphRemoveVertex(ps, psGraph, 1);
		     IntfGraphMergeVertices(ps, psGraph, 1, 2);
	     }},
	    {"psVertex2->uDegree > 0",
	     [](ZOR_STATE *ps, INTF_GRAPH *psGraph) {
		     IntfGraphRemoveVertex(ps, psGraph, 2);
		     IntfGraphMergeVertices(ps, psGraph, 1, 2);
	     }},
	    {"uVertex1 < psGraph->uNumVertices",
	     [](ZOR_STATE *ps, INTF_GRAPH *psGraph) { IntfGraphAddEdge(ps, psGraph, 4, 1); }},
	};
	for (auto &c : asCases) {
		AbortResult sResult = S.RunCapture([&] {
			// Each case gets a fresh graph with vertices 0 to 3, so 4 is the first index out of
			// range.
			INTF_GRAPH *psGraph = IntfGraphCreate(psState, 4);
			c.pfnRun(psState, psGraph);
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL) << c.pszText;
		EXPECT_NE(sResult.sPrinted.find(std::string("intfgraph(")), std::string::npos) << sResult.sPrinted;
		// The surrounding ": " and " ***" pin the whole condition, while whatever is printed
		// between the file name and it stays free to change.
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + c.pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}
}

} // namespace
