/*
 * Checks a directed acyclic graph that tracks which vertices lack incoming or outgoing edges and
 * can also hold a matrix of which vertex reaches which. The small tests build a graph, edit it and
 * read it back through SetOrder, ListValues and Successors, which turn the graph's iterators into
 * vectors that can be compared whole. The random test makes the same edits in RefDag, a plain edge
 * matrix, and ExpectMatches compares the two after each edit that is carried out. Vertices get
 * consecutive numbers from 0 and keep them after removal, so the graph, the model and the tags all
 * share one index. The last test makes calls that break a precondition and looks for the text of
 * the failed check in the printed output.
 */
#include "data/dagraph.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/pool_check.h"

namespace {

class DAGraphTest : public PooledContainerTest {};

// Tags whose addresses serve as vertex data.
int g_aiTags[512];

// Gives each vertex its own address, so data attached to the wrong vertex shows up as a mismatch.
// uVertex must stay below 512, the size of the array.
void *Tag(ZEL_UINT32 uVertex)
{
	return &g_aiTags[uVertex];
}

// Returns the vertices in the order the iterator visits them, so callers test order as well as
// membership. On the way it checks that the iterator hands out the data pointer of the vertex it
// stands on.
std::vector<ZEL_UINT32> SetOrder(DAGRAPH *psGraph, const TREE_MAP_CORE *psSet)
{
	std::vector<ZEL_UINT32> au;
	DAGRAPH_SET_ITERATOR sIter;
	for (DAGraph_SetIterFirst(psGraph, psSet, &sIter); DAGraph_SetIterContinue(&sIter); DAGraph_SetIterNext(&sIter)) {
		ZEL_UINT32 uVertex = DAGraph_SetIterCurrentVertex(&sIter);
		EXPECT_EQ(DAGraph_IterGetInst(&sIter), psGraph->asVertices[uVertex].pvData);
		au.push_back(uVertex);
	}
	// Once the walk has ended, the iterator must give null rather than the data of the last
	// vertex. This also covers an empty set, where the loop body never runs.
	EXPECT_EQ(DAGraph_IterGetInst(&sIter), nullptr);
	return au;
}

// Keeps the list's own order. A comparison with ascending model data has to sort the result first,
// because removals can reorder a list.
std::vector<ZEL_UINT32> ListValues(const ADJACENCY_LIST *psList)
{
	std::vector<ZEL_UINT32> au;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psList, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		au.push_back(AdjacencyList_IterCurrent(&sIter));
	}
	return au;
}

// This iterator has no separate test for the end: init already stands on the first successor, and
// ZOR_UNDEF in uCurrentVertex means there is none left. A vertex without successors gives an empty
// vector.
std::vector<ZEL_UINT32> Successors(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	std::vector<ZEL_UINT32> au;
	DAGRAPH_SUCC_ITERATOR sIter;
	for (DAGraph_SuccIterInit(psState, psGraph, uVertex, &sIter); sIter.uCurrentVertex != ZOR_UNDEF;
	     DAGraph_SuccIterNext(&sIter)) {
		au.push_back(sIter.uCurrentVertex);
	}
	return au;
}

TEST_F(DAGraphTest, FreshVerticesAreInBothSetsAndEdgesTakeThemOut)
{
	Ok([&] {
		DAGRAPH *psGraph = DAGraph_Create(psState, 5);
		for (ZEL_UINT32 v = 0; v < 5; v++) {
			EXPECT_EQ(DAGraph_AddVertex(psState, psGraph, Tag(v)), v);
		}
		// With no edges, every vertex is in both sets. The zero-in set is walked upwards and the
		// zero-out set downwards, and the later expectations depend on these two directions.
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, 1, 2, 3, 4}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), (std::vector<ZEL_UINT32>{4, 3, 2, 1, 0}));

		DAGraph_AddEdge(psState, psGraph, 0, 2);
		EXPECT_TRUE(DAGraph_IsEdge(psState, psGraph, 0, 2));
		EXPECT_FALSE(DAGraph_IsEdge(psState, psGraph, 2, 0));
		// The edge 0 -> 2 gives 2 an incoming edge and 0 an outgoing one, so 2 leaves the zero-in
		// set and 0 leaves the zero-out set. Each stays in its other set.
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, 1, 3, 4}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), (std::vector<ZEL_UINT32>{4, 3, 2, 1}));

		// The second addition of an edge changes nothing.
		DAGraph_AddEdge(psState, psGraph, 0, 2);
		DAGraph_AddEdge(psState, psGraph, 3, 2);
		DAGraph_AddEdge(psState, psGraph, 3, 2);
		// Edges 0 -> 2 and 3 -> 2 were both requested twice, yet the counts are 1 out of vertex 0
		// and 2 into vertex 2. A repeat that was counted would keep 2 out of the zero-in set after
		// its real predecessors had gone.
		EXPECT_EQ(psGraph->asVertices[0].uOutgoingEdgeCount, 1U);
		EXPECT_EQ(psGraph->asVertices[2].uIncomingEdgeCount, 2U);
		EXPECT_EQ(ListValues(&psGraph->asVertices[2].sPredecessors), (std::vector<ZEL_UINT32>{0, 3}));
		EXPECT_EQ(Successors(psState, psGraph, 3), (std::vector<ZEL_UINT32>{2}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, 1, 3, 4}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), (std::vector<ZEL_UINT32>{4, 2, 1}));

		// Taking a ready vertex out (as a scheduler does while walking the
		// set) leaves the walk on the next one.
		DAGRAPH_SET_ITERATOR sIter;
		std::vector<ZEL_UINT32> auPlaced;
		for (DAGraph_SetIterFirst(psGraph, &psGraph->sZeroInSet, &sIter); DAGraph_SetIterContinue(&sIter);
		     DAGraph_SetIterNext(&sIter)) {
			auPlaced.push_back(DAGraph_SetIterCurrentVertex(&sIter));
			DAGraph_RemoveVertex(psState, psGraph, auPlaced.back());
		}
		// Vertex 2 loses its last predecessor when 3 is removed and joins the set during the walk.
		// The walk has passed its place by then, so it visits 0, 1, 3, 4 and leaves 2 for a later
		// pass.
		EXPECT_EQ(auPlaced, (std::vector<ZEL_UINT32>{0, 1, 3, 4}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{2}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), (std::vector<ZEL_UINT32>{2}));
		// Removal does not shrink the count or renumber anything, so the numbers held by callers
		// remain valid.
		EXPECT_EQ(psGraph->uVertexCount, 5U);
		DAGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DAGraphTest, ClosureFollowsPathsAndRefusesCycles)
{
	// Declared outside the first lambda because the call that is meant to abort works on the graph
	// built there.
	DAGRAPH *psGraph = nullptr;
	Ok([&] {
		psGraph = DAGraph_Create(psState, 3);
		for (ZEL_UINT32 v = 0; v < 3; v++) {
			DAGraph_AddVertex(psState, psGraph, Tag(v));
		}
		// Computed while there are no edges, so the reachability tested below can only come from
		// DAGraph_AddEdge keeping the matrix up to date: 0 -> 1 and then 1 -> 2 must also record
		// that 0 reaches 2.
		DAGraph_ComputeConnectedMatrix(psState, psGraph);
		DAGraph_AddEdge(psState, psGraph, 0, 1);
		DAGraph_AddEdge(psState, psGraph, 1, 2);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 2));
		EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 2, 0));
		EXPECT_FALSE(DAGraph_IsEdge(psState, psGraph, 0, 2));
	});
	// 0 already reaches 2, so an edge 2 -> 0 would close a cycle. The check asks whether the
	// destination reaches the source, which catches cycles longer than two vertices, but only
	// while the matrix exists.
	AbortResult sResult = S.RunCapture([&] { DAGraph_AddEdge(psState, psGraph, 2, 0); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("dagraph("), std::string::npos) << sResult.sPrinted;
	// The message carries the source text of the check, argument names included, so rewording that
	// expression in the graph code means changing this string too.
	EXPECT_NE(sResult.sPrinted.find(": psGraph->psConnectedMatrix == NULL || !DAGraph_IsConnected(psState, psGraph, "
	                                "uDestVertex, uSrcVertex) ***"),
	          std::string::npos)
	    << sResult.sPrinted;
}

TEST_F(DAGraphTest, RemovalUpdatesNeighboursAndTheClosure)
{
	Ok([&] {
		// 0 -> 1 -> 2: removing 1 cuts the path.
		DAGRAPH *psGraph = DAGraph_Create(psState, 3);
		for (ZEL_UINT32 v = 0; v < 3; v++) {
			DAGraph_AddVertex(psState, psGraph, Tag(v));
		}
		DAGraph_AddEdge(psState, psGraph, 0, 1);
		DAGraph_AddEdge(psState, psGraph, 1, 2);
		DAGraph_ComputeConnectedMatrix(psState, psGraph);
		ASSERT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 2));
		DAGraph_RemoveVertex(psState, psGraph, 1);
		// Vertex 1 was the only neighbour of both 0 and 2, so each now has no edges and is back in
		// both sets.
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, 2}));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), (std::vector<ZEL_UINT32>{2, 0}));
		EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 0, 2));
		EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 0, 1));
		EXPECT_FALSE(DAGraph_IsEdge(psState, psGraph, 0, 1));
		// A removed vertex is marked by this value in both counts rather than by zero. A zero
		// would look like a live vertex without edges.
		EXPECT_EQ(psGraph->asVertices[1].uIncomingEdgeCount, DAGRAPH_REMOVED_VERTEX);
		EXPECT_EQ(psGraph->asVertices[1].uOutgoingEdgeCount, DAGRAPH_REMOVED_VERTEX);
		EXPECT_EQ(psGraph->asVertices[1].sPredecessors.auValues, nullptr);
		EXPECT_EQ(psGraph->asVertices[1].sSuccessors.auValues, nullptr);
		EXPECT_EQ(Successors(psState, psGraph, 0), std::vector<ZEL_UINT32>{});
		// Removing it again finds nothing left to do.
		DAGraph_RemoveVertex(psState, psGraph, 1);
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, 2}));
		// A rebuild discards what was there and finds the same closure.
		DAGraph_AddEdge(psState, psGraph, 0, 2);
		DAGraph_ComputeConnectedMatrix(psState, psGraph);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 2));
		DAGraph_Destroy(psState, psGraph);

		// Diamond 0 -> {1, 2} -> 3: another path survives the removal of 1.
		psGraph = DAGraph_Create(psState, 4);
		for (ZEL_UINT32 v = 0; v < 4; v++) {
			DAGraph_AddVertex(psState, psGraph, Tag(v));
		}
		// Here the matrix comes before the edges, unlike in the chain above, so removal is tested
		// on a closure built up edge by edge.
		DAGraph_ComputeConnectedMatrix(psState, psGraph);
		DAGraph_AddEdge(psState, psGraph, 0, 1);
		DAGraph_AddEdge(psState, psGraph, 0, 2);
		DAGraph_AddEdge(psState, psGraph, 1, 3);
		DAGraph_AddEdge(psState, psGraph, 2, 3);
		DAGraph_RemoveVertex(psState, psGraph, 1);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 3));
		// Vertex 3 had two incoming edges and keeps the one from 2, which is also the path by
		// which 0 still reaches it.
		EXPECT_EQ(psGraph->asVertices[3].uIncomingEdgeCount, 1U);
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0}));
		// A source vertex: no rebuild, and the rest of the closure stands.
		DAGraph_RemoveVertex(psState, psGraph, 0);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 2, 3));
		// 0 was the last predecessor of 2, so 2 becomes the only vertex without incoming edges.
		// Vertex 3 still waits for it.
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{2}));
		DAGraph_Destroy(psState, psGraph);
	});
}

// Brute-force model: live vertices and an edge matrix.
struct RefDag {
	// Counts every vertex ever added, removed ones included, to match uVertexCount in the graph.
	ZEL_UINT32 uN = 0;
	std::vector<bool> abLive;
	std::vector<std::vector<bool>> aabEdge;

	// Keeps the matrix square. The count goes up first so that the new row has the new width:
	// going from 2 to 3 vertices, both old rows gain a third column and a row of 3 is appended.
	void AddVertex()
	{
		uN++;
		abLive.push_back(true);
		for (auto &ab : aabEdge) {
			ab.push_back(false);
		}
		aabEdge.push_back(std::vector<bool>(uN, false));
	}

	// Clears the row and the column of v but keeps its index, just as the graph keeps the numbers
	// of removed vertices.
	void Remove(ZEL_UINT32 v)
	{
		abLive[v] = false;
		for (ZEL_UINT32 u = 0; u < uN; u++) {
			aabEdge[u][v] = false;
			aabEdge[v][u] = false;
		}
	}

	// Floyd-Warshall over the live vertices.
	std::vector<std::vector<bool>> Reach() const
	{
		// Starts from the direct edges and lets paths pass through one more vertex k per round.
		// With 0 -> 1 and 1 -> 2, round k = 1 finds that 0 reaches 1 and copies the reach of 1
		// into row 0, which adds 2. In a graph without cycles the diagonal stays false, so no
		// vertex counts as reaching itself.
		std::vector<std::vector<bool>> aab = aabEdge;
		for (ZEL_UINT32 k = 0; k < uN; k++) {
			for (ZEL_UINT32 i = 0; i < uN; i++) {
				if (!aab[i][k]) {
					continue;
				}
				for (ZEL_UINT32 j = 0; j < uN; j++) {
					if (aab[k][j]) {
						aab[i][j] = true;
					}
				}
			}
		}
		return aab;
	}

	// The result is ascending because u counts upwards, so only the graph's side needs sorting
	// before a comparison. Succs relies on the same.
	std::vector<ZEL_UINT32> Preds(ZEL_UINT32 v) const
	{
		std::vector<ZEL_UINT32> au;
		for (ZEL_UINT32 u = 0; u < uN; u++) {
			if (aabEdge[u][v]) {
				au.push_back(u);
			}
		}
		return au;
	}

	std::vector<ZEL_UINT32> Succs(ZEL_UINT32 v) const
	{
		std::vector<ZEL_UINT32> au;
		for (ZEL_UINT32 u = 0; u < uN; u++) {
			if (aabEdge[v][u]) {
				au.push_back(u);
			}
		}
		return au;
	}
};

std::vector<ZEL_UINT32> Sorted(std::vector<ZEL_UINT32> au)
{
	std::sort(au.begin(), au.end());
	return au;
}

// Compares the whole visible state of the graph with the model. A failed ASSERT returns from this
// function only, so the caller has to test HasFatalFailure itself.
void ExpectMatches(ZOR_STATE *psState, DAGRAPH *psGraph, const RefDag &sRef)
{
	ASSERT_EQ(psGraph->uVertexCount, sRef.uN);
	std::vector<ZEL_UINT32> auZeroIn;
	std::vector<ZEL_UINT32> auZeroOut;
	for (ZEL_UINT32 v = 0; v < sRef.uN; v++) {
		const DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[v];
		// Tested before the check for removed vertices, so the data pointer is expected to outlive
		// the removal. It also means that vertices must have been added with Tag of their own
		// number.
		EXPECT_EQ(psVertex->pvData, Tag(v));
		if (!sRef.abLive[v]) {
			EXPECT_EQ(psVertex->uIncomingEdgeCount, DAGRAPH_REMOVED_VERTEX) << v;
			EXPECT_EQ(psVertex->uOutgoingEdgeCount, DAGRAPH_REMOVED_VERTEX) << v;
			EXPECT_EQ(psVertex->sPredecessors.auValues, nullptr) << v;
			EXPECT_EQ(psVertex->sSuccessors.auValues, nullptr) << v;
			EXPECT_EQ(psVertex->psZeroInEntry, nullptr) << v;
			EXPECT_EQ(psVertex->psZeroOutEntry, nullptr) << v;
			continue;
		}
		std::vector<ZEL_UINT32> auPreds = sRef.Preds(v);
		std::vector<ZEL_UINT32> auSuccs = sRef.Succs(v);
		EXPECT_EQ(psVertex->uIncomingEdgeCount, auPreds.size()) << v;
		EXPECT_EQ(psVertex->uOutgoingEdgeCount, auSuccs.size()) << v;
		EXPECT_EQ(Sorted(ListValues(&psVertex->sPredecessors)), auPreds) << v;
		EXPECT_EQ(Sorted(Successors(psState, psGraph, v)), auSuccs) << v;
		if (auPreds.empty()) {
			auZeroIn.push_back(v);
		}
		if (auSuccs.empty()) {
			auZeroOut.push_back(v);
		}
		for (ZEL_UINT32 u = 0; u < sRef.uN; u++) {
			// Edge queries are limited to pairs in which both ends are live.
			if (sRef.abLive[u]) {
				ASSERT_EQ(DAGraph_IsEdge(psState, psGraph, v, u), sRef.aabEdge[v][u] ? ZEL_TRUE : ZEL_FALSE)
				    << v << " -> " << u;
			}
		}
	}
	// The vertices were collected upwards, while the zero-out set is walked from the highest
	// number down.
	std::reverse(auZeroOut.begin(), auZeroOut.end());
	EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), auZeroIn);
	EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroOutSet), auZeroOut);

	// Without a matrix, DAGraph_IsConnected would abort, so the closure is compared only once it
	// has been computed.
	if (psGraph->psConnectedMatrix == nullptr) {
		return;
	}
	std::vector<std::vector<bool>> aabReach = sRef.Reach();
	for (ZEL_UINT32 u = 0; u < sRef.uN; u++) {
		for (ZEL_UINT32 v = 0; v < sRef.uN; v++) {
			// A removed vertex's own row is empty; nothing reaches it.
			if (!sRef.abLive[v] || sRef.abLive[u]) {
				// The one kind of pair left out is a removed u with a live v. A removed v must be
				// reached by nothing, since the model cleared its column.
				ASSERT_EQ(DAGraph_IsConnected(psState, psGraph, u, v), aabReach[u][v] ? ZEL_TRUE : ZEL_FALSE)
				    << u << " reaches " << v;
			}
		}
	}
}

TEST_F(DAGraphTest, RandomEditsMatchAFloydWarshallModel)
{
	// Counts removals of a vertex that has both predecessors and successors while the matrix
	// exists. Only these can cut a path through the vertex, so they are the hard case for the
	// closure.
	ZEL_UINT32 uPathRemovals = 0;
	for (ZEL_UINT32 uSeed = 1; uSeed <= 12; uSeed++) {
		std::mt19937 sRng(uSeed);
		const ZEL_UINT32 uStart = 10 + uSeed * 3;
		Ok([&] {
			// Start below the final count so that the vertex array grows.
			DAGRAPH *psGraph = DAGraph_Create(psState, uStart / 2);
			RefDag sRef;
			for (ZEL_UINT32 v = 0; v < uStart; v++) {
				DAGraph_AddVertex(psState, psGraph, Tag(v));
				sRef.AddVertex();
			}
			// Odd seeds keep the closure from the start, even ones build it later.
			if (uSeed % 2 == 1) {
				DAGraph_ComputeConnectedMatrix(psState, psGraph);
			}
			for (ZEL_UINT32 uStep = 0; uStep < 160; uStep++) {
				// Of 100 values, 75 add an edge, 16 remove a vertex, 5 add a vertex and 4 compute
				// the matrix. With too few live vertices a draw falls through: an edge draw
				// removes the vertex if one is left and adds one if none is.
				ZEL_UINT32 uOp = sRng() % 100;
				std::vector<ZEL_UINT32> auLive;
				for (ZEL_UINT32 v = 0; v < sRef.uN; v++) {
					if (sRef.abLive[v]) {
						auLive.push_back(v);
					}
				}
				if (uOp < 75 && auLive.size() >= 2) {
					ZEL_UINT32 s = auLive[sRng() % auLive.size()];
					ZEL_UINT32 d = auLive[sRng() % auLive.size()];
					// Self-edges and edges that would close a cycle are skipped because the graph
					// must stay acyclic. The model has to decide this, since without the matrix a
					// longer cycle is not refused. Repeated edges do get through, and they must
					// change nothing.
					if (s == d || sRef.Reach()[d][s]) {
						continue;
					}
					DAGraph_AddEdge(psState, psGraph, s, d);
					sRef.aabEdge[s][d] = true;
				} else if (uOp < 91 && !auLive.empty()) {
					ZEL_UINT32 v = auLive[sRng() % auLive.size()];
					// Must come before the removal, which empties both neighbour lists in the
					// model.
					if (psGraph->psConnectedMatrix != nullptr && !sRef.Preds(v).empty() &&
					    !sRef.Succs(v).empty()) {
						uPathRemovals++;
					}
					DAGraph_RemoveVertex(psState, psGraph, v);
					sRef.Remove(v);
				} else if (uOp < 96) {
					ASSERT_LT(sRef.uN, 512U);
					// The model's count is still the old one here, so it equals the number the new
					// vertex is about to get.
					DAGraph_AddVertex(psState, psGraph, Tag(sRef.uN));
					sRef.AddVertex();
				} else {
					DAGraph_ComputeConnectedMatrix(psState, psGraph);
				}
				ExpectMatches(psState, psGraph, sRef);
				if (HasFatalFailure()) {
					return;
				}
			}
			DAGraph_Destroy(psState, psGraph);
		});
		// The return above leaves only the lambda, so the loop over the seeds needs its own stop.
		if (HasFatalFailure()) {
			return;
		}
	}
	// Guards the test itself: if a change to the draws made path-cutting removals rare, the
	// comparisons would still pass while covering little.
	EXPECT_GT(uPathRemovals, 20U);
}

TEST_F(DAGraphTest, LongChainsNeedNoDeepRecursion)
{
	// A closure that recursed once per edge would nest about 3000 calls deep on this chain.
	const ZEL_UINT32 uCount = 3000;
	Ok([&] {
		DAGRAPH *psGraph = DAGraph_Create(psState, uCount);
		for (ZEL_UINT32 v = 0; v < uCount; v++) {
			DAGraph_AddVertex(psState, psGraph, nullptr);
		}
		// Edges added from the far end, so the lists do not follow vertex order.
		for (ZEL_UINT32 v = uCount - 1; v > 0; v--) {
			// The first edge added is 2998 -> 2999 and the last is 0 -> 1. The loop stops at v =
			// 1, so v - 1 does not wrap.
			DAGraph_AddEdge(psState, psGraph, v - 1, v);
		}
		DAGraph_ComputeConnectedMatrix(psState, psGraph);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, uCount - 1));
		EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, uCount - 1, 0));
		// Removes 1500 and splits the chain into 0..1499 and 1501..2999. Each half must stay
		// connected within itself, nothing may cross the gap, and 1501 becomes a second start.
		DAGraph_RemoveVertex(psState, psGraph, uCount / 2);
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, uCount / 2 - 1));
		EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 0, uCount / 2 + 1));
		EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, uCount / 2 + 1, uCount - 1));
		EXPECT_EQ(SetOrder(psGraph, &psGraph->sZeroInSet), (std::vector<ZEL_UINT32>{0, uCount / 2 + 1}));
		DAGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DAGraphTest, SuccessorWalkFollowsListOrderAcrossChunks)
{
	Ok([&] {
		DAGRAPH *psGraph = DAGraph_Create(psState, 50);
		for (ZEL_UINT32 v = 0; v < 50; v++) {
			DAGraph_AddVertex(psState, psGraph, Tag(v));
		}
		std::vector<ZEL_UINT32> auOrder;
		for (ZEL_UINT32 v = 1; v < 50; v++) {
			// 17 and 49 share no factor, so this yields each of 1..49 once in scattered order: 18,
			// 35, 3, 20 and so on, ending with 1. A walk that sorted the successors would not
			// match.
			auOrder.push_back((v * 17U) % 49U + 1U);
		}
		for (ZEL_UINT32 v : auOrder) {
			DAGraph_AddEdge(psState, psGraph, 0, v);
		}
		EXPECT_EQ(Successors(psState, psGraph, 0), auOrder);
		EXPECT_EQ(Successors(psState, psGraph, 7), std::vector<ZEL_UINT32>{});

		// Removing a successor moves the list's last value into its place.
		ZEL_UINT32 uGone = auOrder[3];
		DAGraph_RemoveVertex(psState, psGraph, uGone);
		// Does to the expected order what the list does: 20 at index 3 is overwritten by the last
		// value, 1, and the list gets one shorter.
		auOrder[3] = auOrder.back();
		auOrder.pop_back();
		EXPECT_EQ(Successors(psState, psGraph, 0), auOrder);
		EXPECT_EQ(psGraph->asVertices[0].uOutgoingEdgeCount, 48U);
		DAGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DAGraphTest, PropagateVertexMarksReadySuccessorsHighestFirst)
{
	Ok([&] {
		const ZEL_UINT32 uCount = 40;
		DAGRAPH *psGraph = DAGraph_Create(psState, uCount);
		for (ZEL_UINT32 v = 0; v < uCount; v++) {
			DAGraph_AddVertex(psState, psGraph, Tag(v));
		}
		for (ZEL_UINT32 v : {2U, 9U, 30U, 39U}) {
			DAGraph_AddEdge(psState, psGraph, 1, v);
		}
		// Gives 9 a second predecessor, the one its record below counts as unplaced.
		DAGraph_AddEdge(psState, psGraph, 5, 9);

		std::vector<DAGRAPH_PROPAGATE_RECORD> asRecords(uCount);
		for (DAGRAPH_PROPAGATE_RECORD &sRecord : asRecords) {
			sRecord = DAGRAPH_PROPAGATE_RECORD{{7, 7, 7}, 0};
		}
		// 9 still waits for 5.
		asRecords[9].uUnplacedPredecessorCount = 1;
		DAGRAPH_PROPAGATE_RECORD *psRecords = asRecords.data();
		// 40 vertices need two 32-bit words. Bit 4 of the second word is bit 36 overall and stands
		// for vertex 3, which is no successor of 1, so it shows whether existing marks are kept.
		ZEL_UINT32 auMask[2] = {0, 1U << 4};
		ZEL_UINT32 *puMask = auMask;

		DAGraph_PropagateVertex(psState, &uCount, psGraph, &psRecords, &puMask, 1);
		// Vertex c is bit 39 - c: 2 -> 37, 30 -> 9, 39 -> 0; bit 36 was already set.
		EXPECT_EQ(auMask[0], (1U << 0) | (1U << 9));
		// Bit 37 is bit 5 of the second word. Vertex 9 would have been bit 30 of the first word
		// and stays clear, because its record still counts a predecessor.
		EXPECT_EQ(auMask[1], (1U << 4) | (1U << 5));

		// A vertex without successors marks nothing.
		DAGraph_PropagateVertex(psState, &uCount, psGraph, &psRecords, &puMask, 2);
		EXPECT_EQ(auMask[0], (1U << 0) | (1U << 9));
		EXPECT_EQ(auMask[1], (1U << 4) | (1U << 5));
		DAGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DAGraphTest, BrokenCallsAbortWithTheirCheck)
{
	// Pairs a call that breaks one precondition with the exact text of the check that must stop
	// it.
	struct Case {
		const char *pszText;
		std::function<void(ZOR_STATE *, DAGRAPH *)> fnRun;
	};
	// The graphs have vertices 0..3, so 4 is the first number out of range.
	const Case asCases[] = {
	    {"uSrcVertex < psGraph->uVertexCount", [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_AddEdge(ps, psG, 4, 1); }},
	    {"uDestVertex < psGraph->uVertexCount", [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_AddEdge(ps, psG, 1, 4); }},
	    {"uSrcVertex != uDestVertex", [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_AddEdge(ps, psG, 2, 2); }},
	    {"!DAGraph_IsEdge(psState, psGraph, uDestVertex, uSrcVertex)",
	     [](ZOR_STATE *ps, DAGRAPH *psG) {
		     DAGraph_AddEdge(ps, psG, 0, 1);
		     // No matrix exists here, so this two-vertex cycle is caught by the test for a direct
		     // edge the other way.
		     DAGraph_AddEdge(ps, psG, 1, 0);
	     }},
	    {"uDestVertex < psGraph->uVertexCount",
	     [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_IsEdge(ps, psG, 0, ZOR_UNDEF); }},
	    {"psGraph->psConnectedMatrix != NULL",
	     [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_IsConnected(ps, psG, 0, 1); }},
	    {"uVertex < psGraph->uVertexCount", [](ZOR_STATE *ps, DAGRAPH *psG) { DAGraph_RemoveVertex(ps, psG, 4); }},
	    {"uVertex < psGraph->uVertexCount",
	     [](ZOR_STATE *ps, DAGRAPH *psG) {
		     DAGRAPH_SUCC_ITERATOR sIter;
		     DAGraph_SuccIterInit(ps, psG, 4, &sIter);
	     }},
	    {"(*ppsEntry) == NULL",
	     [](ZOR_STATE *ps, DAGRAPH *psG) {
		     // Vertex 0 joined the zero-in set when it was added, so its entry pointer is already
		     // filled. Inserting again would overwrite the only reference the vertex has to that
		     // entry.
		     DAGraph_InsertSetEntry(ps, 0, &psG->sZeroInSet, &psG->asVertices[0].psZeroInEntry);
	     }},
	    {"uVertex < psGraph->uVertexCount",
	     [](ZOR_STATE *ps, DAGRAPH *psG) {
		     ZEL_UINT32 uCount = 4;
		     DAGRAPH_PROPAGATE_RECORD *psRecords = nullptr;
		     ZEL_UINT32 *puMask = nullptr;
		     // Records and mask are null, so the vertex number has to be tested before either is
		     // used.
		     DAGraph_PropagateVertex(ps, &uCount, psG, &psRecords, &puMask, 4);
	     }},
	    // A caller whose records cover fewer vertices than the graph.
	    {"uSucc < uVertexCount",
	     [](ZOR_STATE *ps, DAGRAPH *psG) {
		     DAGraph_AddEdge(ps, psG, 0, 3);
		     ZEL_UINT32 uCount = 2;
		     DAGRAPH_PROPAGATE_RECORD asRecords[2] = {};
		     DAGRAPH_PROPAGATE_RECORD *psRecords = asRecords;
		     ZEL_UINT32 uMask = 0;
		     ZEL_UINT32 *puMask = &uMask;
		     // The successor 3 lies beyond the two records, so the check must fire before the
		     // record is looked up.
		     DAGraph_PropagateVertex(ps, &uCount, psG, &psRecords, &puMask, 0);
	     }},
	};
	for (const Case &c : asCases) {
		AbortResult sResult = S.RunCapture([&] {
			// Every case gets a new graph, so edges left by one call cannot affect the next.
			DAGRAPH *psGraph = DAGraph_Create(psState, 4);
			for (ZEL_UINT32 v = 0; v < 4; v++) {
				DAGraph_AddVertex(psState, psGraph, Tag(v));
			}
			c.fnRun(psState, psGraph);
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL) << c.pszText;
		EXPECT_NE(sResult.sPrinted.find("dagraph("), std::string::npos) << sResult.sPrinted;
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + c.pszText + " ***"), std::string::npos)
		    << sResult.sPrinted;
	}
}

} // namespace
