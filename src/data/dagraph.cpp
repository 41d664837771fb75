/*
 * Keeps a directed acyclic graph whose edges are held both as per-vertex adjacency lists, for
 * walking, and as a bit matrix, for fast edge tests. In both the edge matrix and the closure
 * matrix the row is the destination and the columns are the sources, so a closure row lists the
 * vertices that reach its vertex. Two ordered sets track the vertices without outgoing and without
 * incoming edges, and each vertex points at its own entries in them. The closure does not exist
 * until DAGraph_ComputeConnectedMatrix runs; from then on DAGraph_AddEdge extends it in place. A
 * vertex index is a position in the vertex array and is not reused after removal.
 */
#include "data/dagraph.h"

#include <cstdint>

#include "base/pool_alloc.h"
#include "data/bit_utils.h"

// Per-vertex state of the closure construction; the work list is linked
// through uNextInWorkList.
typedef struct DAGRAPH_CLOSURE_INFO_TAG {
	// Predecessors whose closure rows are not finished yet. At zero the vertex enters the work
	// list, which happens at most once.
	ZEL_UINT32 uRemainingEdgeCount;
	// Index of the next vertex in the list, or ZOR_UNDEF for the last one and for vertices not
	// queued yet.
	ZEL_UINT32 uNextInWorkList;
} DAGRAPH_CLOSURE_INFO;

// The cast needs sNode to be the first member of DAGRAPH_SET_ENTRY, since the tree hands back the
// address of that node.
static inline const DAGRAPH_SET_ENTRY *EntryOf(const TREE_NODE *psNode)
{
	return reinterpret_cast<const DAGRAPH_SET_ENTRY *>(psNode);
}

// Orders by the sign of the wrapped difference: 3 against 5 gives 0xFFFFFFFE, which is -2, so 3
// sorts first. The sign is right while the two indices are less than 2^31 apart.
ZEL_INT32 DAGraph_CompareVertexAsc(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB)
{
	(void)pvData;
	return static_cast<ZEL_INT32>(EntryOf(psA)->uVertex - EntryOf(psB)->uVertex);
}

// The same difference with the operands swapped, so the highest index sorts first.
ZEL_INT32 DAGraph_CompareVertexDesc(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB)
{
	(void)pvData;
	return static_cast<ZEL_INT32>(EntryOf(psB)->uVertex - EntryOf(psA)->uVertex);
}

// Makes a matrix without any rows. Readers must allow for psRows being NULL until the first edge
// is stored, as ExistingRow does.
static GRAPH *NewMatrix(ZOR_STATE *psState)
{
	GRAPH *psMatrix = ZorAllocType<GRAPH>(psState);
	psMatrix->uSizeHint = DAGRAPH_MATRIX_SIZE_HINT;
	psMatrix->eType = DAGRAPH_MATRIX_TYPE;
	psMatrix->psRows = nullptr;
	return psMatrix;
}

// Row uRow of a matrix, or NULL when it has never been made; makes nothing.
static BIT_VECTOR_TREE *ExistingRow(GRAPH *psMatrix, ZEL_UINT32 uRow)
{
	if (psMatrix->psRows == nullptr) {
		return nullptr;
	}
	// The element array stores 64-bit numbers, so a row's address is kept as an integer and turned
	// back into a pointer here.
	return reinterpret_cast<BIT_VECTOR_TREE *>(
	    static_cast<uintptr_t>(BitVectorTree_GetElement(psMatrix->psRows, uRow)));
}

// Row uRow gains uVertex and every vertex that reaches it.
static void AddReachersOf(ZOR_STATE *psState, GRAPH *psMatrix, ZEL_UINT32 uRow, ZEL_UINT32 uVertex,
                          BIT_VECTOR_TREE *psVertexRow)
{
	Graph_AddEdge(psState, psMatrix, uRow, uVertex, ZEL_TRUE);
	Graph_AddEdgesFromSet(psState, psMatrix, uRow, psVertexRow);
}

// The expected count only sets the initial capacity; the graph starts with no vertices and grows
// in DAGraph_AddVertex. psConnectedMatrix stays NULL, which the other methods read as "no closure
// to maintain".
DAGRAPH *DAGraph_Create(ZOR_STATE *psState, ZEL_UINT32 uExpectedVertexCount)
{
	DAGRAPH *psGraph = ZorAllocType<DAGRAPH>(psState);
	psGraph->uVertexCount = 0;
	psGraph->uMaximumVertexCount = 0;
	psGraph->asVertices = nullptr;
	psGraph->psEdges = nullptr;
	psGraph->psConnectedMatrix = nullptr;
	psGraph->sZeroOutSet.psBase = nullptr;
	// The zero-out set runs from the highest index down, while the zero-in set below runs from the
	// lowest up.
	psGraph->sZeroOutSet.pfCompareNodes = DAGraph_CompareVertexDesc;
	psGraph->sZeroOutSet.pvCompareNodesData = nullptr;
	psGraph->sZeroInSet.psBase = nullptr;
	psGraph->sZeroInSet.pfCompareNodes = DAGraph_CompareVertexAsc;
	psGraph->sZeroInSet.pvCompareNodesData = nullptr;

	psGraph->asVertices = ZorAllocArray<DAGRAPH_VERTEX>(psState, uExpectedVertexCount);
	psGraph->uMaximumVertexCount = uExpectedVertexCount;
	psGraph->psEdges = NewMatrix(psState);
	return psGraph;
}

// Allocates the entry and stores its address in the vertex's own slot, so that removal later needs
// no search. The slot must be NULL on entry, otherwise the old entry would be lost while still
// linked.
void DAGraph_InsertSetEntry(ZOR_STATE *psState, ZEL_UINT32 uVertex, TREE_MAP_CORE *psSet,
                            DAGRAPH_SET_ENTRY **ppsEntry)
{
	ZOR_ASSERT((*ppsEntry) == NULL);
	DAGRAPH_SET_ENTRY *psEntry = ZorAllocType<DAGRAPH_SET_ENTRY>(psState);
	// Set before the insertion, because the compare callbacks read uVertex to find the entry's
	// place.
	psEntry->uVertex = uVertex;
	*ppsEntry = psEntry;
	TreeMapInsertNode(psState, psSet, &psEntry->sNode);
}

// Unlinks the entry before its memory goes. Nothing else here resets the slot, and
// DAGraph_InsertSetEntry asserts that it is NULL, so both rely on ZorFree clearing the pointer it
// is given.
void DAGraph_RemoveSetEntry(ZOR_STATE *psState, TREE_MAP_CORE *psSet, DAGRAPH_SET_ENTRY **ppsEntry)
{
	TreeMapRemoveNode(psState, psSet, &(*ppsEntry)->sNode);
	ZorFree(psState, ppsEntry, static_cast<ZEL_UINT32>(sizeof(DAGRAPH_SET_ENTRY)));
}

// Appends a vertex and returns its index. Growing may move the vertex array, so no DAGRAPH_VERTEX
// pointer may be held across this call; indices stay valid.
ZEL_UINT32 DAGraph_AddVertex(ZOR_STATE *psState, DAGRAPH *psGraph, void *pvData)
{
	ZOR_ASSERT(psGraph->uVertexCount <= psGraph->uMaximumVertexCount);
	if (psGraph->uVertexCount == psGraph->uMaximumVertexCount) {
		ZEL_UINT32 uElemSize = static_cast<ZEL_UINT32>(sizeof(DAGRAPH_VERTEX));
		ZEL_UINT32 uOldSize = ZorArraySize(psState, psGraph->uMaximumVertexCount, uElemSize);
		// Half as much again, so that growing one vertex at a time stays linear.
		ZEL_UINT64 uNewCount = static_cast<ZEL_UINT64>(psGraph->uMaximumVertexCount) +
		                       (psGraph->uMaximumVertexCount < 8U ? 8U : psGraph->uMaximumVertexCount / 2U);
		// The sum is made in 64 bits so that it cannot wrap before this cap. Capacities go 0, 8,
		// 12, 18 and so on. An array already at the cap cannot grow, and the assertion below
		// catches that.
		if (uNewCount > 0xFFFFFFFFULL) {
			uNewCount = 0xFFFFFFFFULL;
		}
		ZOR_ASSERT(uNewCount > psGraph->uMaximumVertexCount);
		ZEL_UINT32 uNewSize = ZorArraySize(psState, static_cast<ZEL_UINT32>(uNewCount), uElemSize);
		psGraph->asVertices =
		    static_cast<DAGRAPH_VERTEX *>(ZorRealloc(psState, psGraph->asVertices, uOldSize, uNewSize));
		psGraph->uMaximumVertexCount = static_cast<ZEL_UINT32>(uNewCount);
	}

	ZEL_UINT32 uVertex = psGraph->uVertexCount;
	DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
	psVertex->uIncomingEdgeCount = 0;
	psVertex->sPredecessors = ADJACENCY_LIST{nullptr, 0, 0};
	psVertex->uOutgoingEdgeCount = 0;
	psVertex->sSuccessors = ADJACENCY_LIST{nullptr, 0, 0};
	psVertex->psZeroOutEntry = nullptr;
	psVertex->psZeroInEntry = nullptr;
	psVertex->pvData = pvData;
	psGraph->uVertexCount++;

	// A new vertex has no edges, so it belongs to both sets. An existing closure needs no change,
	// because nothing reaches the vertex and it reaches nothing.
	DAGraph_InsertSetEntry(psState, uVertex, &psGraph->sZeroOutSet, &psVertex->psZeroOutEntry);
	DAGraph_InsertSetEntry(psState, uVertex, &psGraph->sZeroInSet, &psVertex->psZeroInEntry);
	return uVertex;
}

ZEL_BOOL DAGraph_IsEdge(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex)
{
	ZOR_ASSERT(uSrcVertex < psGraph->uVertexCount);
	ZOR_ASSERT(uDestVertex < psGraph->uVertexCount);
	// The destination comes first because it selects the row.
	return Graph_IsEdge(psState, psGraph->psEdges, uDestVertex, uSrcVertex);
}

// Tells whether a path of one or more edges leads from source to destination.
// DAGraph_ComputeConnectedMatrix must have run before. In an acyclic graph a vertex is not
// connected to itself.
ZEL_BOOL DAGraph_IsConnected(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex)
{
	ZOR_ASSERT(psGraph->psConnectedMatrix != NULL);
	return Graph_IsEdge(psState, psGraph->psConnectedMatrix, uDestVertex, uSrcVertex);
}

// Records the edge in both adjacency lists, both counts and the edge matrix, then brings the
// closure up to date if there is one. The graph must stay acyclic: with a closure any reverse path
// is caught, without it only a self-edge or a direct reverse edge, so the caller must keep longer
// cycles out.
void DAGraph_AddEdge(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex)
{
	ZOR_ASSERT(uSrcVertex < psGraph->uVertexCount);
	ZOR_ASSERT(uDestVertex < psGraph->uVertexCount);
	ZOR_ASSERT(uSrcVertex != uDestVertex);
	ZOR_ASSERT(!DAGraph_IsEdge(psState, psGraph, uDestVertex, uSrcVertex));
	ZOR_ASSERT(psGraph->psConnectedMatrix == NULL || !DAGraph_IsConnected(psState, psGraph, uDestVertex, uSrcVertex));

	// A repeated edge has to stop here, or the lists and counts would hold it twice while the
	// matrix has a single bit for it.
	if (DAGraph_IsEdge(psState, psGraph, uSrcVertex, uDestVertex)) {
		return;
	}

	DAGRAPH_VERTEX *psSrc = &psGraph->asVertices[uSrcVertex];
	// Tested before the increment: a count of zero means the vertex is still in the zero-out set
	// and must leave it with its first outgoing edge.
	if (psSrc->uOutgoingEdgeCount == 0) {
		DAGraph_RemoveSetEntry(psState, &psGraph->sZeroOutSet, &psSrc->psZeroOutEntry);
	}
	psSrc->uOutgoingEdgeCount++;
	AdjacencyList_Append(psState, &psSrc->sSuccessors, uDestVertex);

	DAGRAPH_VERTEX *psDest = &psGraph->asVertices[uDestVertex];
	if (psDest->uIncomingEdgeCount == 0) {
		DAGraph_RemoveSetEntry(psState, &psGraph->sZeroInSet, &psDest->psZeroInEntry);
	}
	psDest->uIncomingEdgeCount++;
	AdjacencyList_Append(psState, &psDest->sPredecessors, uSrcVertex);

	Graph_AddEdge(psState, psGraph->psEdges, uDestVertex, uSrcVertex, ZEL_TRUE);

	GRAPH *psClosure = psGraph->psConnectedMatrix;
	// If the source already reached the destination, whatever reaches the source did too, and so
	// did the rows further down, so the closure is already complete.
	if (psClosure != nullptr && !DAGraph_IsConnected(psState, psGraph, uSrcVertex, uDestVertex)) {
		// Row source cannot change below: it would have to hold the
		// destination, which the cycle check above rules out.
		BIT_VECTOR_TREE *psSrcRow = ExistingRow(psClosure, uSrcVertex);
		AddReachersOf(psState, psClosure, uDestVertex, uSrcVertex, psSrcRow);
		// Every vertex below the destination gains the same reachers. With edges 0->1 and 2->3,
		// adding 1->2 first makes row 2 {0, 1}; row 3 holds 2, so it becomes {0, 1, 2}.
		for (ZEL_UINT32 uVertex = 0; uVertex < psGraph->uVertexCount; uVertex++) {
			// The bits added in this loop are the source and its reachers. The destination is not
			// among them, so the additions cannot change the outcome of this test for later rows.
			if (Graph_IsEdge(psState, psClosure, uVertex, uDestVertex)) {
				AddReachersOf(psState, psClosure, uVertex, uSrcVertex, psSrcRow);
			}
		}
	}
}

// Builds the closure from scratch, replacing any earlier one. Each vertex waits until all its
// predecessors are done, then its row becomes the union of those predecessors and their rows.
void DAGraph_ComputeConnectedMatrix(ZOR_STATE *psState, DAGRAPH *psGraph)
{
	Graph_Destroy(psState, &psGraph->psConnectedMatrix);
	GRAPH *psClosure = NewMatrix(psState);
	psGraph->psConnectedMatrix = psClosure;

	ZEL_UINT32 uVertexCount = psGraph->uVertexCount;
	DAGRAPH_CLOSURE_INFO *asVertexInfo = ZorAllocArray<DAGRAPH_CLOSURE_INFO>(psState, uVertexCount);
	ZEL_UINT32 uWorkHead = ZOR_UNDEF;
	ZEL_UINT32 uWorkTail = ZOR_UNDEF;
	for (ZEL_UINT32 uVertex = 0; uVertex < uVertexCount; uVertex++) {
		// A removed vertex carries DAGRAPH_REMOVED_VERTEX here instead of a count. Its lists are
		// empty and no other list names it, so it does not affect the rows of other vertices.
		asVertexInfo[uVertex].uRemainingEdgeCount = psGraph->asVertices[uVertex].uIncomingEdgeCount;
		asVertexInfo[uVertex].uNextInWorkList = ZOR_UNDEF;
		if (asVertexInfo[uVertex].uRemainingEdgeCount == 0) {
			// An undefined tail means that the list is empty, so the vertex becomes the head as
			// well.
			if (uWorkTail == ZOR_UNDEF) {
				uWorkHead = uVertex;
			} else {
				asVertexInfo[uWorkTail].uNextInWorkList = uVertex;
			}
			uWorkTail = uVertex;
		}
	}

	// Topological order: every predecessor's row is complete before it is
	// copied into its successors' rows.
	while (uWorkHead != ZOR_UNDEF) {
		ZEL_UINT32 uVertex = uWorkHead;
		uWorkHead = asVertexInfo[uVertex].uNextInWorkList;
		// The tail must be reset with the head. Otherwise the next vertex would be linked behind
		// one already taken, the head would stay undefined and the loop would end early.
		if (uWorkHead == ZOR_UNDEF) {
			uWorkTail = ZOR_UNDEF;
		}
		DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];

		ADJACENCY_LIST_ITERATOR sIter;
		for (AdjacencyList_IterFirst(&psVertex->sPredecessors, &sIter); AdjacencyList_IterContinue(&sIter);
		     AdjacencyList_IterNext(&sIter)) {
			ZEL_UINT32 uFromVertex = AdjacencyList_IterCurrent(&sIter);
			ZOR_ASSERT(asVertexInfo[uFromVertex].uRemainingEdgeCount == 0);
			// With edges 0->1 and 1->2, row 1 becomes {0}, and row 2 then takes 1 and all of row
			// 1, giving {0, 1}. A vertex without predecessors may have no row, in which case NULL
			// is passed on.
			AddReachersOf(psState, psClosure, uVertex, uFromVertex, ExistingRow(psClosure, uFromVertex));
		}

		for (AdjacencyList_IterFirst(&psVertex->sSuccessors, &sIter); AdjacencyList_IterContinue(&sIter);
		     AdjacencyList_IterNext(&sIter)) {
			ZEL_UINT32 uToVertex = AdjacencyList_IterCurrent(&sIter);
			DAGRAPH_CLOSURE_INFO *psToVertexInfo = &asVertexInfo[uToVertex];
			ZOR_ASSERT(psToVertexInfo->uRemainingEdgeCount > 0);
			// One finished predecessor less to wait for; the vertex is queued by whichever
			// predecessor finishes last.
			psToVertexInfo->uRemainingEdgeCount--;
			if (psToVertexInfo->uRemainingEdgeCount == 0) {
				if (uWorkTail == ZOR_UNDEF) {
					uWorkHead = uToVertex;
				} else {
					asVertexInfo[uWorkTail].uNextInWorkList = uToVertex;
				}
				uWorkTail = uToVertex;
			}
		}
	}

	ZorFree(psState, &asVertexInfo,
	        ZorArraySize(psState, uVertexCount, static_cast<ZEL_UINT32>(sizeof(DAGRAPH_CLOSURE_INFO))));
}

// A step of the walk over a removed vertex's descendants.
typedef struct DAGRAPH_DESC_FRAME_TAG {
	ZEL_UINT32 uVertex;
	// Successors still to be looked at. It is kept in the frame so that the walk resumes here once
	// a child's subtree is done.
	ADJACENCY_LIST_ITERATOR sSuccIter;
} DAGRAPH_DESC_FRAME;

// A pooled array that doubles when full.
template <typename T>
static void PushGrowing(ZOR_STATE *psState, T **ppaArray, ZEL_UINT32 *puCount, ZEL_UINT32 *puCapacity, const T &sValue)
{
	// Capacity goes from 0 to 16, 32, 64 and so on; the assertion catches a doubling that wraps to
	// zero. The reallocation may move the array before sValue is copied, so sValue must not refer
	// to an element of that same array.
	if (*puCount == *puCapacity) {
		ZEL_UINT32 uNewCapacity = *puCapacity < 8U ? 16U : *puCapacity * 2U;
		ZOR_ASSERT(uNewCapacity > *puCapacity);
		const ZEL_UINT32 uElemSize = static_cast<ZEL_UINT32>(sizeof(T));
		*ppaArray = static_cast<T *>(ZorRealloc(psState, *ppaArray, ZorArraySize(psState, *puCapacity, uElemSize),
		                                        ZorArraySize(psState, uNewCapacity, uElemSize)));
		*puCapacity = uNewCapacity;
	}
	(*ppaArray)[(*puCount)++] = sValue;
}

// The vertices uVertex reaches, in reverse topological order (a depth-first
// post-order). A vertex is reached exactly when uVertex is in its closure row,
// so clearing that bit on the first visit marks it, and leaves no row naming
// uVertex, as a rebuild would. The caller frees the array.
static ZEL_UINT32 *TakeDescendants(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 *puCount,
                                   ZEL_UINT32 *puCapacity)
{
	GRAPH *psClosure = psGraph->psConnectedMatrix;
	ZEL_UINT32 *auOrder = nullptr;
	*puCount = 0;
	*puCapacity = 0;
	DAGRAPH_DESC_FRAME *asStack = nullptr;
	ZEL_UINT32 uDepth = 0;
	ZEL_UINT32 uStackCapacity = 0;
	DAGRAPH_DESC_FRAME sFrame;
	sFrame.uVertex = uVertex;
	AdjacencyList_IterFirst(&psGraph->asVertices[uVertex].sSuccessors, &sFrame.sSuccIter);
	PushGrowing(psState, &asStack, &uDepth, &uStackCapacity, sFrame);
	while (uDepth > 0) {
		// Fetched again on each turn, because a push may have moved the stack.
		DAGRAPH_DESC_FRAME *psTop = &asStack[uDepth - 1];
		if (!AdjacencyList_IterContinue(&psTop->sSuccIter)) {
			// The starting vertex is not its own descendant, so it is left out of the order.
			if (psTop->uVertex != uVertex) {
				PushGrowing(psState, &auOrder, puCount, puCapacity, psTop->uVertex);
			}
			uDepth--;
			continue;
		}
		ZEL_UINT32 uSucc = AdjacencyList_IterCurrent(&psTop->sSuccIter);
		// Advance before pushing: the push below may move the stack and leave psTop dangling, and
		// the frame must not meet the same successor again when it resumes.
		AdjacencyList_IterNext(&psTop->sSuccIter);
		// A set bit means not visited yet. With edges 5->6, 5->7 and 6->7, starting from 5, vertex
		// 7 is entered once, and the result is {7, 6} whichever successor of 5 comes first.
		if (Graph_IsEdge(psState, psClosure, uSucc, uVertex)) {
			Graph_AddEdge(psState, psClosure, uSucc, uVertex, ZEL_FALSE);
			sFrame.uVertex = uSucc;
			AdjacencyList_IterFirst(&psGraph->asVertices[uSucc].sSuccessors, &sFrame.sSuccIter);
			PushGrowing(psState, &asStack, &uDepth, &uStackCapacity, sFrame);
		}
	}
	ZorFree(psState, &asStack,
	        ZorArraySize(psState, uStackCapacity, static_cast<ZEL_UINT32>(sizeof(DAGRAPH_DESC_FRAME))));
	return auOrder;
}

// Unlinks the vertex from its neighbours, frees its lists and marks its counts, but leaves its
// slot in the array, so uVertexCount and the other indices do not change.
void DAGraph_RemoveVertex(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uVertexCount);
	ZOR_ASSERT(psGraph->asVertices);
	DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
	// A removed vertex has empty lists, so removing it again rebuilds nothing.
	ZEL_BOOL bOnPaths = psVertex->sPredecessors.uCount != 0 && psVertex->sSuccessors.uCount != 0;

	// Only the rows of the vertices it reaches can hold paths through it:
	// those are rebuilt below, in topological order, from their predecessors.
	ZEL_UINT32 *auDescendants = nullptr;
	ZEL_UINT32 uDescendantCount = 0;
	ZEL_UINT32 uDescendantCapacity = 0;
	if (psGraph->psConnectedMatrix != nullptr && bOnPaths) {
		// Has to run before the edges are unlinked, because the walk follows the successor lists
		// and uses the closure bits as its marks.
		auDescendants = TakeDescendants(psState, psGraph, uVertex, &uDescendantCount, &uDescendantCapacity);
	}

	ADJACENCY_LIST_ITERATOR sIter;
	// Only the neighbours' lists change inside these two loops. The vertex's own lists are being
	// walked and are freed afterwards.
	for (AdjacencyList_IterFirst(&psVertex->sSuccessors, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		ZEL_UINT32 uToVertex = AdjacencyList_IterCurrent(&sIter);
		ZOR_ASSERT(uToVertex < psGraph->uVertexCount);
		DAGRAPH_VERTEX *psToVertex = &psGraph->asVertices[uToVertex];
		ZOR_ASSERT(psToVertex->uIncomingEdgeCount > 0);
		psToVertex->uIncomingEdgeCount--;
		// The last incoming edge is gone, so the successor joins the zero-in set again.
		if (psToVertex->uIncomingEdgeCount == 0) {
			DAGraph_InsertSetEntry(psState, uToVertex, &psGraph->sZeroInSet, &psToVertex->psZeroInEntry);
		}
		AdjacencyList_Remove(psState, &psToVertex->sPredecessors, uVertex);
	}

	for (AdjacencyList_IterFirst(&psVertex->sPredecessors, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		ZEL_UINT32 uFromVertex = AdjacencyList_IterCurrent(&sIter);
		ZOR_ASSERT_TEXT(uFromVertex < psGraph->uVertexCount, "uToVertex < psGraph->uVertexCount");
		DAGRAPH_VERTEX *psFromVertex = &psGraph->asVertices[uFromVertex];
		ZOR_ASSERT(psFromVertex->uOutgoingEdgeCount > 0);
		psFromVertex->uOutgoingEdgeCount--;
		if (psFromVertex->uOutgoingEdgeCount == 0) {
			DAGraph_InsertSetEntry(psState, uFromVertex, &psGraph->sZeroOutSet, &psFromVertex->psZeroOutEntry);
		}
		AdjacencyList_Remove(psState, &psFromVertex->sSuccessors, uVertex);
	}

	if (psGraph->psConnectedMatrix != nullptr) {
		Graph_ClearRow(psState, psGraph->psConnectedMatrix, uVertex);
	}

	// An entry exists only if the vertex had no edges on that side. It must leave the set, or
	// walks over the set would still return the removed vertex.
	if (psVertex->psZeroInEntry != nullptr) {
		DAGraph_RemoveSetEntry(psState, &psGraph->sZeroInSet, &psVertex->psZeroInEntry);
	}
	if (psVertex->psZeroOutEntry != nullptr) {
		DAGraph_RemoveSetEntry(psState, &psGraph->sZeroOutSet, &psVertex->psZeroOutEntry);
	}
	psVertex->uIncomingEdgeCount = DAGRAPH_REMOVED_VERTEX;
	psVertex->uOutgoingEdgeCount = DAGRAPH_REMOVED_VERTEX;
	AdjacencyList_Free(psState, &psVertex->sPredecessors);
	AdjacencyList_Free(psState, &psVertex->sSuccessors);
	Graph_ClearRow(psState, psGraph->psEdges, uVertex);

	if (psGraph->psConnectedMatrix != nullptr && bOnPaths) {
		GRAPH *psClosure = psGraph->psConnectedMatrix;
		// Read backwards, the post-order is a topological order: {7, 6} is rebuilt as 6, then 7.
		// Each predecessor's row is thus final when it is used, being either outside the
		// descendants or rebuilt earlier in this loop.
		for (ZEL_UINT32 uPos = uDescendantCount; uPos-- > 0;) {
			ZEL_UINT32 uRow = auDescendants[uPos];
			// AddReachersOf only adds bits, so paths that ran through the removed vertex vanish
			// only if the row starts empty. The predecessor lists read below no longer name that
			// vertex.
			Graph_ClearRow(psState, psClosure, uRow);
			ADJACENCY_LIST_ITERATOR sPredIter;
			for (AdjacencyList_IterFirst(&psGraph->asVertices[uRow].sPredecessors, &sPredIter);
			     AdjacencyList_IterContinue(&sPredIter); AdjacencyList_IterNext(&sPredIter)) {
				ZEL_UINT32 uPred = AdjacencyList_IterCurrent(&sPredIter);
				AddReachersOf(psState, psClosure, uRow, uPred, ExistingRow(psClosure, uPred));
			}
		}
		ZorFree(psState, &auDescendants, ZorArraySize(psState, uDescendantCapacity, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	}
}

// Positions the iterator on the first successor, or sets uCurrentVertex to ZOR_UNDEF if there is
// none, which is the value loops test for.
void DAGraph_SuccIterInit(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex, DAGRAPH_SUCC_ITERATOR *psIter)
{
	ZOR_ASSERT(uVertex < psGraph->uVertexCount);
	AdjacencyList_IterFirst(&psGraph->asVertices[uVertex].sSuccessors, &psIter->sListIter);
	psIter->uCurrentVertex = AdjacencyList_IterContinue(&psIter->sListIter)
	                             ? AdjacencyList_IterCurrent(&psIter->sListIter)
	                             : ZOR_UNDEF;
}

// Returns the caller's data for the current vertex, or NULL at the end of the set. A vertex may
// have been added with NULL data, so NULL alone does not prove that the walk is over.
void *DAGraph_IterGetInst(const DAGRAPH_SET_ITERATOR *psIter)
{
	ZEL_UINT32 uVertex = DAGraph_SetIterCurrentVertex(psIter);
	if (uVertex == ZOR_UNDEF) {
		return nullptr;
	}
	return psIter->psGraph->asVertices[uVertex].pvData;
}

// Frees the graph and everything it allocated. The pvData pointers are left to the caller, and
// since psGraph is passed by value, the caller's own copy of the pointer is not reset.
void DAGraph_Destroy(ZOR_STATE *psState, DAGRAPH *psGraph)
{
	const ZEL_UINT32 uEntrySize = static_cast<ZEL_UINT32>(sizeof(DAGRAPH_SET_ENTRY));
	// Every entry goes, so the trees need no unlinking.
	for (ZEL_UINT32 uVertex = 0; uVertex < psGraph->uVertexCount; uVertex++) {
		DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
		ZorFree(psState, &psVertex->psZeroOutEntry, uEntrySize);
		ZorFree(psState, &psVertex->psZeroInEntry, uEntrySize);
		AdjacencyList_Free(psState, &psVertex->sPredecessors);
		AdjacencyList_Free(psState, &psVertex->sSuccessors);
	}
	psGraph->sZeroOutSet.psBase = nullptr;
	psGraph->sZeroInSet.psBase = nullptr;
	// The size comes from the capacity the array was allocated with, not from the number of
	// vertices in use.
	ZorFree(psState, &psGraph->asVertices,
	        ZorArraySize(psState, psGraph->uMaximumVertexCount, static_cast<ZEL_UINT32>(sizeof(DAGRAPH_VERTEX))));
	Graph_Destroy(psState, &psGraph->psEdges);
	Graph_Destroy(psState, &psGraph->psConnectedMatrix);
	ZorFree(psState, &psGraph, static_cast<ZEL_UINT32>(sizeof(DAGRAPH)));
}

// Marks in the ready mask those direct successors of uVertex that have no unplaced predecessor
// left. The counts are only read here, so they must be up to date before the call.
void DAGraph_PropagateVertex(ZOR_STATE *psState, const ZEL_UINT32 *puVertexCount, DAGRAPH *psGraph,
                             DAGRAPH_PROPAGATE_RECORD *const *ppsVertexData, ZEL_UINT32 *const *ppuReadyMask,
                             ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uVertexCount);
	ZEL_UINT32 uVertexCount = *puVertexCount;
	DAGRAPH_PROPAGATE_RECORD *asVertexData = *ppsVertexData;
	ZEL_UINT32 *puReadyMask = *ppuReadyMask;

	DAGRAPH_SUCC_ITERATOR sIter;
	for (DAGraph_SuccIterInit(psState, psGraph, uVertex, &sIter); sIter.uCurrentVertex != ZOR_UNDEF;
	     DAGraph_SuccIterNext(&sIter)) {
		ZEL_UINT32 uSucc = sIter.uCurrentVertex;
		// The mask and the records cover the caller's vertex count only.
		ZOR_ASSERT(uSucc < uVertexCount);
		if (asVertexData[uSucc].uUnplacedPredecessorCount == 0) {
			// The mask runs in reverse vertex order: with 40 vertices, successor 3 is bit 36 and
			// vertex 0 is bit 39.
			SetBit(puReadyMask, uVertexCount - 1U - uSucc, ZEL_TRUE);
		}
	}
}
