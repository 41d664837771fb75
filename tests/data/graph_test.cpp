/*
 * Checks a graph that keeps its edges as sparse rows: psRows is a bit vector tree whose elements
 * hold pointers to further trees, one for each row in use. Edges go in one at a time, as a whole
 * set, or by writing to a row directly, and Graph_IsEdge reads them back. A symmetric graph stores
 * each pair once, in the row of the higher vertex, so code that touches rows directly must keep to
 * that order. The random test follows the same rule in a std::set of pairs and compares the two as
 * it goes.
 */
#include "data/graph.h"

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/pool_check.h"

namespace {

class GraphTest : public PooledContainerTest {
protected:
	// Fills in the structure by hand. A null psRows is the empty state, and the first stored edge
	// creates the tree. The caller releases the graph with Graph_Destroy.
	GRAPH *NewGraph(ZEL_UINT32 uSizeHint, ZEL_UINT32 eType)
	{
		GRAPH *psGraph = ZorAllocType<GRAPH>(psState);
		psGraph->uSizeHint = uSizeHint;
		psGraph->eType = eType;
		psGraph->psRows = nullptr;
		return psGraph;
	}
};

// Reads the row pointer back from the integer stored in the tree. An element of zero becomes null,
// meaning the graph has no such row. It is used here only once edits have created psRows.
BIT_VECTOR_TREE *Row(GRAPH *psGraph, ZEL_UINT32 uRow)
{
	return reinterpret_cast<BIT_VECTOR_TREE *>(
	    static_cast<uintptr_t>(BitVectorTree_GetElement(psGraph->psRows, uRow)));
}

TEST_F(GraphTest, SymmetricEdgesLiveInTheHigherRow)
{
	Ok([&] {
		GRAPH *psGraph = NewGraph(16, GRAPH_SYM);
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 2, 7));
		Graph_AddEdge(psState, psGraph, 2, 7, ZEL_TRUE);
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 2, 7));
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 7, 2));
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 2, 2));
		EXPECT_EQ(Row(psGraph, 2), nullptr);
		ASSERT_NE(Row(psGraph, 7), nullptr);
		// The pair 2, 7 is bit 2 of row 7, and row 2 is not created. Clearing it below as 7, 2
		// reaches the same bit.
		EXPECT_EQ(BitVectorTree_GetBit(Row(psGraph, 7), 2), 1U);
		Graph_AddEdge(psState, psGraph, 7, 2, ZEL_FALSE);
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 2, 7));
		Graph_Destroy(psState, &psGraph);
		EXPECT_EQ(psGraph, nullptr);
		// The first call set the pointer to null, so this one must accept null and do nothing.
		Graph_Destroy(psState, &psGraph);

		GRAPH *psReflexive = NewGraph(16, GRAPH_SYM | GRAPH_REFLEXIVE);
		EXPECT_TRUE(Graph_IsEdge(psState, psReflexive, 5, 5));
		// A self-edge stores nothing and clearing it changes nothing.
		Graph_AddEdge(psState, psReflexive, 5, 5, ZEL_FALSE);
		// The answer for 5, 5 comes from the type flag alone, so no row is needed to hold it.
		EXPECT_EQ(psReflexive->psRows, nullptr);
		EXPECT_TRUE(Graph_IsEdge(psState, psReflexive, 5, 5));
		EXPECT_FALSE(Graph_IsEdge(psState, psReflexive, 5, 6));
		Graph_Destroy(psState, &psReflexive);

		GRAPH *psDirected = NewGraph(48, 2);
		Graph_AddEdge(psState, psDirected, 2, 7, ZEL_TRUE);
		EXPECT_TRUE(Graph_IsEdge(psState, psDirected, 2, 7));
		EXPECT_FALSE(Graph_IsEdge(psState, psDirected, 7, 2));
		EXPECT_FALSE(Graph_IsEdge(psState, psDirected, 7, 7));
		// Clearing an edge of a row without one still makes the row.
		Graph_AddEdge(psState, psDirected, 9, 1, ZEL_FALSE);
		ASSERT_NE(Row(psDirected, 9), nullptr);
		// The row exists but its tree has no nodes, so a row being present does not mean that it
		// has edges.
		EXPECT_EQ(Row(psDirected, 9)->psRoot, nullptr);
		Graph_Destroy(psState, &psDirected);
	});
}

typedef std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> RefEdges;

ZEL_UINT32 RandomVertex(std::mt19937 &sRng)
{
	// Mostly a small range, sometimes far out so that rows are sparse.
	return sRng() % 8 == 0 ? 1000000U + sRng() % 5000U : sRng() % 60U;
}

TEST_F(GraphTest, RandomEditsMatchAReferenceEdgeSet)
{
	std::mt19937 sRng(21);
	for (ZEL_UINT32 eType : {2U, static_cast<ZEL_UINT32>(GRAPH_SYM), static_cast<ZEL_UINT32>(GRAPH_SYM | GRAPH_REFLEXIVE)}) {
		Ok([&] {
			bool bSym = (eType & GRAPH_SYM) != 0;
			bool bReflexive = (eType & GRAPH_REFLEXIVE) != 0;
			GRAPH *psGraph = NewGraph(sRng() % 100, eType);
			RefEdges sRef;
			// Puts the higher vertex first for a symmetric graph, as the rows do: 2, 7 becomes 7,
			// 2. For a directed graph the pair is left alone.
			auto Key = [&](ZEL_UINT32 a, ZEL_UINT32 b) {
				return bSym && a < b ? std::make_pair(b, a) : std::make_pair(a, b);
			};
			auto Expected = [&](ZEL_UINT32 a, ZEL_UINT32 b) {
				return (bReflexive && a == b) || sRef.count(Key(a, b)) != 0;
			};
			std::vector<ZEL_UINT32> auVertices;
			for (int iStep = 0; iStep < 1500; iStep++) {
				ZEL_UINT32 a = RandomVertex(sRng);
				// Makes at least a quarter of the pairs self-edges, which would otherwise be rare
				// and are where the reflexive type differs.
				ZEL_UINT32 b = sRng() % 4 == 0 ? a : RandomVertex(sRng);
				auVertices.push_back(a);
				auVertices.push_back(b);
				switch (sRng() % 10) {
				case 0: {
					// A row gains a whole set.
					BIT_VECTOR_TREE *psSet = BitVectorTree_Create(psState);
					for (int i = sRng() % 6; i > 0; i--) {
						ZEL_UINT32 c = RandomVertex(sRng);
						// Rows are raw: a symmetric graph's row holds the lower ends only.
						c = bSym && c > a ? c % (a + 1U) : c;
						// The folding above keeps c within 0..a: with a = 5, a draw of 14 becomes
						// 14 % 6 = 2. The pair can then enter the model without Key.
						BitVectorTree_SetBit(psState, psSet, c, 1);
						sRef.insert(std::make_pair(a, c));
						auVertices.push_back(c);
					}
					Graph_AddEdgesFromSet(psState, psGraph, a, psSet);
					BitVectorTree_Destroy(psState, &psSet);
					break;
				}
				case 1: {
					Graph_ClearRow(psState, psGraph, a);
					// Only pairs stored in row a go. In a symmetric graph, clearing row 5 drops 5,
					// 2 but keeps 9, 5, which lives in row 9.
					for (auto it = sRef.begin(); it != sRef.end();) {
						it = it->first == a ? sRef.erase(it) : std::next(it);
					}
					break;
				}
				case 2: {
					BIT_VECTOR_TREE *psRow;
					Graph_GetOrCreateRow(psState, psGraph, a, &psRow);
					// Asking for a row does not create psRows: on a graph without rows the result
					// is null. Otherwise a missing row is made and can be written to directly.
					if (psGraph->psRows == nullptr) {
						EXPECT_EQ(psRow, nullptr);
					} else {
						ASSERT_NE(psRow, nullptr);
						b = bSym && b > a ? b % (a + 1U) : b;
						BitVectorTree_SetBit(psState, psRow, b, 1);
						sRef.insert(std::make_pair(a, b));
					}
					break;
				}
				default: {
					ZEL_BOOL bSet = sRng() % 3 != 0 ? ZEL_TRUE : ZEL_FALSE;
					Graph_AddEdge(psState, psGraph, a, b, bSet);
					// The graph ignores self-edges when they are implied by its type, so the model
					// must not change either.
					if (bReflexive && a == b) {
						break;
					}
					if (bSet) {
						sRef.insert(Key(a, b));
					} else {
						sRef.erase(Key(a, b));
					}
					break;
				}
				}
				EXPECT_EQ(Graph_IsEdge(psState, psGraph, a, b), Expected(a, b) ? ZEL_TRUE : ZEL_FALSE) << a << " " << b;
				// Every 300 steps, each vertex touched since the last sweep is compared with 0..59
				// in both directions. The loop over the model then covers edges whose ends are
				// both far out.
				if (iStep % 300 == 299) {
					for (ZEL_UINT32 u : auVertices) {
						for (ZEL_UINT32 v = 0; v < 60; v++) {
							EXPECT_EQ(Graph_IsEdge(psState, psGraph, u, v), Expected(u, v) ? ZEL_TRUE : ZEL_FALSE)
							    << u << " " << v;
							EXPECT_EQ(Graph_IsEdge(psState, psGraph, v, u), Expected(v, u) ? ZEL_TRUE : ZEL_FALSE)
							    << v << " " << u;
						}
					}
					for (auto &e : sRef) {
						EXPECT_TRUE(Graph_IsEdge(psState, psGraph, e.first, e.second));
					}
					auVertices.clear();
				}
			}
			Graph_Clear(psState, psGraph);
			EXPECT_EQ(psGraph->psRows, nullptr);
			EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 3, 4));
			// Clearing leaves the graph usable, and the next edge creates the rows again.
			Graph_AddEdge(psState, psGraph, 3, 4, ZEL_TRUE);
			EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 3, 4));
			Graph_Destroy(psState, &psGraph);
		});
	}
}

TEST_F(GraphTest, AddingASetCopiesOrJoinsTheRow)
{
	Ok([&] {
		BIT_VECTOR_TREE *psSet = BitVectorTree_Create(psState);
		BitVectorTree_SetBit(psState, psSet, 3, 1);
		BitVectorTree_SetBit(psState, psSet, 4000, 1);

		// Nothing for an empty graph or set.
		Graph_AddEdgesFromSet(psState, nullptr, 1, psSet);
		GRAPH *psGraph = NewGraph(48, 2);
		Graph_AddEdgesFromSet(psState, psGraph, 1, nullptr);
		// A null set must not even create the tree of rows. The clearing calls that follow then
		// run on a graph without rows.
		EXPECT_EQ(psGraph->psRows, nullptr);
		Graph_ClearRow(psState, psGraph, 1);
		Graph_Clear(psState, psGraph);
		Graph_ClearRow(psState, nullptr, 1);
		Graph_Clear(psState, nullptr);

		// The first edges of a graph may come as a set.
		Graph_AddEdgesFromSet(psState, psGraph, 1, psSet);
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 1, 3));
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 1, 4000));
		// A row copied from the set does not share its nodes.
		BitVectorTree_SetBit(psState, psSet, 3, 0);
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 1, 3));

		// Union into a non-empty row.
		Graph_AddEdge(psState, psGraph, 2, 9, ZEL_TRUE);
		// The set lost 3 above and now holds only 4000, so row 2 must become 9 and 4000, without
		// 3.
		Graph_AddEdgesFromSet(psState, psGraph, 2, psSet);
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 2, 9));
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 2, 4000));
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 2, 3));

		// An empty row is replaced.
		Graph_AddEdge(psState, psGraph, 5, 9, ZEL_FALSE);
		// Row 5 was created by clearing an edge and is empty, so it differs from the missing row 1
		// had at first.
		Graph_AddEdgesFromSet(psState, psGraph, 5, psSet);
		EXPECT_TRUE(Graph_IsEdge(psState, psGraph, 5, 4000));
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 5, 9));

		Graph_ClearRow(psState, psGraph, 2);
		EXPECT_FALSE(Graph_IsEdge(psState, psGraph, 2, 9));
		EXPECT_EQ(Row(psGraph, 2), nullptr);
		// Shows that the element itself is gone. Row alone would also return null for a stored
		// zero.
		EXPECT_EQ(BitVectorTree_GetElementAddress(psState, psGraph->psRows, 2, ZEL_FALSE), nullptr);
		Graph_Destroy(psState, &psGraph);
		BitVectorTree_Destroy(psState, &psSet);
	});
}

} // namespace
