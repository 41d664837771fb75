// A general directed graph kept as per-vertex arrays of successor and
// predecessor numbers: the graph under the data-flow solver and the reduced
// graph of the reducibility check.
#ifndef ZOR_CFG_AGRAPH_H
#define ZOR_CFG_AGRAPH_H

#include "base/state.h"

typedef struct AGRAPH_EDGE_LIST_TAG {
	// Entries allocated.
	ZEL_UINT32 uMaxNumAdjacent;
	// Entries used.
	ZEL_UINT32 uNumAdjacent;
	ZEL_UINT32 *auAdjacent;
} AGRAPH_EDGE_LIST;

typedef struct AGRAPH_VERTEX_TAG {
	void *pvData;
	AGRAPH_EDGE_LIST sPredecessors;
	AGRAPH_EDGE_LIST sSuccessors;
} AGRAPH_VERTEX;

typedef struct AGRAPH_TAG {
	ZEL_UINT32 uNumVertices;
	AGRAPH_VERTEX *asVertices;
} AGRAPH;

AGRAPH *AGraph_Create(ZOR_STATE *psState);
void AGraph_Destroy(ZOR_STATE *psState, AGRAPH *psGraph);
// Returns the number of the first new (zeroed) vertex.
ZEL_UINT32 AGraph_AddVertices(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uCount);
void AGraph_SetVertex(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertex, void *pvData, ZEL_UINT32 uNumSuccs);
// Nothing when the edge exists; bSuccessorsOnly leaves the destination's
// predecessors alone (AGraph_ComputePredecessors fills them later).
void AGraph_AddEdge(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex,
                    ZEL_BOOL bSuccessorsOnly);
void AGraph_AppendAdjacent(ZOR_STATE *psState, AGRAPH_EDGE_LIST *psEdgeList, ZEL_UINT32 uVertex);
// Removes successor uEdgeNum of the source and the source from that
// destination's predecessors.
void AGraph_RemoveEdge(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uEdgeNum);
// The last entry fills the hole; the array shrinks to the new count.
void AGraph_RemoveAdjacent(ZOR_STATE *psState, AGRAPH_EDGE_LIST *psEdgeList, ZEL_UINT32 uIdx);
// Builds exactly sized predecessor arrays for uVertexStart <= v < uVertexEnd
// from their successor arrays.
void AGraph_ComputePredecessors(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertexStart, ZEL_UINT32 uVertexEnd);

inline ZEL_UINT32 AGraph_GetNumVertices(const AGRAPH *psGraph)
{
	return psGraph->uNumVertices;
}
ZEL_UINT32 AGraph_GetNumAdjacent(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_BOOL bSuccessors);
ZEL_UINT32 AGraph_GetNumSuccessors(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex);
ZEL_UINT32 AGraph_GetNumPredecessors(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex);
ZEL_UINT32 AGraph_GetSuccessor(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 uSucc);
ZEL_UINT32 AGraph_GetPredecessor(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 uPred);
void *AGraph_GetVertexData(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex);

#endif // ZOR_CFG_AGRAPH_H
