// Directed acyclic graph under the per-block instruction dependency graph:
// predecessor and successor lists, the two sets list schedulers draw from
// (vertices without incoming and without outgoing edges), an edge matrix for
// constant-time edge tests and, on request, the transitive closure.
#ifndef ZOR_DATA_DAGRAPH_H
#define ZOR_DATA_DAGRAPH_H

#include "api/talvern.h"
#include "base/state.h"
#include "data/adjacency_list.h"
#include "data/graph.h"
#include "data/tree_map.h"

// Both edge counts of a vertex that has been taken out of the graph.
#define DAGRAPH_REMOVED_VERTEX 0xFFFFFFFFU

// Size hint and type of the edge and closure matrices: directed, no self-edges.
#define DAGRAPH_MATRIX_SIZE_HINT 48U
#define DAGRAPH_MATRIX_TYPE 2U

// A vertex's node in one of the two sets.
typedef struct DAGRAPH_SET_ENTRY_TAG {
	TREE_NODE sNode;
	ZEL_UINT32 uVertex;
} DAGRAPH_SET_ENTRY;

typedef struct DAGRAPH_VERTEX_TAG {
	ZEL_UINT32 uIncomingEdgeCount;
	ADJACENCY_LIST sPredecessors;
	ZEL_UINT32 uOutgoingEdgeCount;
	ADJACENCY_LIST sSuccessors;
	// Present exactly while the matching count is 0.
	DAGRAPH_SET_ENTRY *psZeroOutEntry;
	DAGRAPH_SET_ENTRY *psZeroInEntry;
	void *pvData;
} DAGRAPH_VERTEX;

typedef struct DAGRAPH_TAG {
	ZEL_UINT32 uVertexCount;
	ZEL_UINT32 uMaximumVertexCount;
	DAGRAPH_VERTEX *asVertices;
	// Row d holds s for every edge s -> d.
	GRAPH *psEdges;
	// Empty, or row d holds every vertex from which d can be reached.
	GRAPH *psConnectedMatrix;
	// Highest vertex first.
	TREE_MAP_CORE sZeroOutSet;
	// Lowest vertex first: the ready instructions of a top-down scheduler.
	TREE_MAP_CORE sZeroInSet;
} DAGRAPH;

// Walk over a vertex's successors in list order; uCurrentVertex is ZOR_UNDEF
// once the list is exhausted.
typedef struct DAGRAPH_SUCC_ITERATOR_TAG {
	ADJACENCY_LIST_ITERATOR sListIter;
	ZEL_UINT32 uCurrentVertex;
} DAGRAPH_SUCC_ITERATOR;

// Walk over one of the two sets in its order. The next entry is found before
// the walk moves on, so the current vertex may be removed from the graph.
typedef struct DAGRAPH_SET_ITERATOR_TAG {
	DAGRAPH *psGraph;
	TREE_ITERATOR sTreeIter;
} DAGRAPH_SET_ITERATOR;

// The leading words of a scheduler's per-vertex record that
// DAGraph_PropagateVertex reads.
typedef struct DAGRAPH_PROPAGATE_RECORD_TAG {
	ZEL_UINT32 auCallerWords[3];
	// Predecessors not yet placed.
	ZEL_UINT32 uUnplacedPredecessorCount;
} DAGRAPH_PROPAGATE_RECORD;

ZEL_INT32 DAGraph_CompareVertexAsc(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB);
ZEL_INT32 DAGraph_CompareVertexDesc(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB);

DAGRAPH *DAGraph_Create(ZOR_STATE *psState, ZEL_UINT32 uExpectedVertexCount);
// Returns the new vertex's number; it starts in both sets.
ZEL_UINT32 DAGraph_AddVertex(ZOR_STATE *psState, DAGRAPH *psGraph, void *pvData);
void DAGraph_InsertSetEntry(ZOR_STATE *psState, ZEL_UINT32 uVertex, TREE_MAP_CORE *psSet,
                            DAGRAPH_SET_ENTRY **ppsEntry);
void DAGraph_RemoveSetEntry(ZOR_STATE *psState, TREE_MAP_CORE *psSet, DAGRAPH_SET_ENTRY **ppsEntry);

// Adding an edge twice changes nothing; an edge that would close a cycle
// known to the edge matrix or the closure aborts.
void DAGraph_AddEdge(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex);
ZEL_BOOL DAGraph_IsEdge(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex);
// Whether uDestVertex can be reached from uSrcVertex; needs the closure.
ZEL_BOOL DAGraph_IsConnected(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex);
// Discards any closure and builds it from the current edges.
void DAGraph_ComputeConnectedMatrix(ZOR_STATE *psState, DAGRAPH *psGraph);
// Takes a placed vertex out: its neighbours may become ready. The vertex
// number stays allocated (uVertexCount does not change).
void DAGraph_RemoveVertex(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex);
void DAGraph_Destroy(ZOR_STATE *psState, DAGRAPH *psGraph);

void DAGraph_SuccIterInit(ZOR_STATE *psState, DAGRAPH *psGraph, ZEL_UINT32 uVertex, DAGRAPH_SUCC_ITERATOR *psIter);

inline void DAGraph_SuccIterNext(DAGRAPH_SUCC_ITERATOR *psIter)
{
	AdjacencyList_IterNext(&psIter->sListIter);
	psIter->uCurrentVertex = AdjacencyList_IterContinue(&psIter->sListIter)
	                             ? AdjacencyList_IterCurrent(&psIter->sListIter)
	                             : ZOR_UNDEF;
}

// psSet is the graph's sZeroInSet or sZeroOutSet.
inline void DAGraph_SetIterFirst(DAGRAPH *psGraph, const TREE_MAP_CORE *psSet, DAGRAPH_SET_ITERATOR *psIter)
{
	psIter->psGraph = psGraph;
	TreeMapFirst(psSet, &psIter->sTreeIter);
}

inline void DAGraph_SetIterNext(DAGRAPH_SET_ITERATOR *psIter)
{
	TreeMapNext(&psIter->sTreeIter);
}

inline ZEL_BOOL DAGraph_SetIterContinue(const DAGRAPH_SET_ITERATOR *psIter)
{
	return psIter->sTreeIter.psCurrent != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// The vertex the walk stands on, or ZOR_UNDEF at the end.
inline ZEL_UINT32 DAGraph_SetIterCurrentVertex(const DAGRAPH_SET_ITERATOR *psIter)
{
	const TREE_NODE *psNode = psIter->sTreeIter.psCurrent;
	return psNode != nullptr ? reinterpret_cast<const DAGRAPH_SET_ENTRY *>(psNode)->uVertex : ZOR_UNDEF;
}

// The data of the vertex the walk stands on, or NULL at the end.
void *DAGraph_IterGetInst(const DAGRAPH_SET_ITERATOR *psIter);

// After uVertex has been placed: for every successor whose record (in the
// array at *ppsVertexData) has no unplaced predecessor left, sets bit
// (*puVertexCount - 1 - successor) of the mask at *ppuReadyMask, so that the
// mask lists ready vertices highest first.
void DAGraph_PropagateVertex(ZOR_STATE *psState, const ZEL_UINT32 *puVertexCount, DAGRAPH *psGraph,
                             DAGRAPH_PROPAGATE_RECORD *const *ppsVertexData, ZEL_UINT32 *const *ppuReadyMask,
                             ZEL_UINT32 uVertex);

#endif // ZOR_DATA_DAGRAPH_H
