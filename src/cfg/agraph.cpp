// Adjacency-array graph.
#include "cfg/agraph.h"

#include <cstring>

#include "base/pool_alloc.h"

namespace {

// Byte size of an adjacency array of uCount entries. Allocation, resizing and freeing of edge
// lists take sizes, so the count passed here has to be the capacity the array really has, not the
// number of entries in use.
ZEL_UINT32 AdjSize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
}

ZEL_UINT32 VertexArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(AGRAPH_VERTEX)));
}

// Leaves a valid empty list behind, so entries can be counted or appended afresh.
void FreeEdgeList(ZOR_STATE *psState, AGRAPH_EDGE_LIST *psList)
{
	// The size comes from uMaxNumAdjacent, so the array has to go before the counts are cleared.
	ZorFree(psState, &psList->auAdjacent, AdjSize(psState, psList->uMaxNumAdjacent));
	psList->uMaxNumAdjacent = 0;
	psList->uNumAdjacent = 0;
}

AGRAPH_VERTEX *GetVertex(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uNumVertices);
	return &psGraph->asVertices[uVertex];
}

} // namespace

AGRAPH *AGraph_Create(ZOR_STATE *psState)
{
	AGRAPH *psGraph = ZorAllocType<AGRAPH>(psState);
	psGraph->uNumVertices = 0;
	psGraph->asVertices = NULL;
	return psGraph;
}

// Accepts a null graph. The objects behind pvData are not freed; they stay with whoever set them.
void AGraph_Destroy(ZOR_STATE *psState, AGRAPH *psGraph)
{
	if (psGraph == NULL) {
		return;
	}
	// The edge lists are stored inside the vertex array, so their arrays go first.
	for (ZEL_UINT32 uVertex = 0; uVertex < psGraph->uNumVertices; uVertex++) {
		FreeEdgeList(psState, &psGraph->asVertices[uVertex].sPredecessors);
		FreeEdgeList(psState, &psGraph->asVertices[uVertex].sSuccessors);
	}
	ZorFree(psState, &psGraph->asVertices, VertexArraySize(psState, psGraph->uNumVertices));
	ZorFree(psState, &psGraph, static_cast<ZEL_UINT32>(sizeof(AGRAPH)));
}

// New vertices are numbered on from the old ones: adding 2 to a graph of 3 returns 3 and creates 3
// and 4. The array may move, so an AGRAPH_VERTEX pointer must not be kept across this call; vertex
// numbers stay valid. A uCount of 0 changes nothing and returns the current vertex count.
ZEL_UINT32 AGraph_AddVertices(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uFirst = psGraph->uNumVertices;
	ZEL_UINT32 uNewCount = uFirst + uCount;
	// Catches a vertex count that wraps past 32 bits.
	ZOR_ASSERT(uNewCount >= uFirst);
	if (uCount > 0) {
		// ZorRealloc zero-fills what it adds.
		psGraph->asVertices = static_cast<AGRAPH_VERTEX *>(ZorRealloc(
		    psState, psGraph->asVertices, VertexArraySize(psState, uFirst), VertexArraySize(psState, uNewCount)));
		psGraph->uNumVertices = uNewCount;
	}
	return uFirst;
}

// Attaches the data once: a vertex that already has non-null data fails the assertion. uNumSuccs
// only reserves room and is no limit, since AGraph_AppendAdjacent grows a full list.
void AGraph_SetVertex(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertex, void *pvData, ZEL_UINT32 uNumSuccs)
{
	ZOR_ASSERT(uVertex < psGraph->uNumVertices);
	AGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
	ZOR_ASSERT(psVertex->pvData == NULL);
	psVertex->pvData = pvData;
	if (uNumSuccs > 0) {
		// Successors must not have been added yet, or the reservation would replace their array.
		ZOR_ASSERT(psVertex->sSuccessors.auAdjacent == NULL);
		psVertex->sSuccessors.auAdjacent = ZorAllocArray<ZEL_UINT32>(psState, uNumSuccs);
		psVertex->sSuccessors.uMaxNumAdjacent = uNumSuccs;
		psVertex->sSuccessors.uNumAdjacent = 0;
	}
}

// Adds one entry to one list, with no check for duplicates and no matching entry at the other end
// of the edge; AGraph_AddEdge does both.
void AGraph_AppendAdjacent(ZOR_STATE *psState, AGRAPH_EDGE_LIST *psEdgeList, ZEL_UINT32 uVertex)
{
	if (psEdgeList->uNumAdjacent == psEdgeList->uMaxNumAdjacent) {
		// Doubling keeps many appends to one vertex linear.
		ZEL_UINT32 uOld = psEdgeList->uMaxNumAdjacent;
		// From empty, the capacity runs 1, 2, 4, 8. After a removal the list is exactly full, so a
		// list cut to 3 entries grows to 6 on the next append.
		ZEL_UINT32 uNew = uOld == 0 ? 1U : uOld * 2U;
		// Fails when doubling wraps to 0.
		ZOR_ASSERT(uNew > uOld);
		psEdgeList->auAdjacent = static_cast<ZEL_UINT32 *>(
		    ZorRealloc(psState, psEdgeList->auAdjacent, AdjSize(psState, uOld), AdjSize(psState, uNew)));
		psEdgeList->uMaxNumAdjacent = uNew;
	}
	psEdgeList->auAdjacent[psEdgeList->uNumAdjacent++] = uVertex;
}

void AGraph_AddEdge(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uDestVertex,
                    ZEL_BOOL bSuccessorsOnly)
{
	ZOR_ASSERT(uSrcVertex < psGraph->uNumVertices);
	ZOR_ASSERT(uDestVertex < psGraph->uNumVertices);
	AGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
	// The source's successors alone decide whether the edge exists. An edge first added with
	// bSuccessorsOnly is therefore found here too, and a later call without the flag adds no
	// predecessor for it.
	for (ZEL_UINT32 uSucc = 0; uSucc < psSrcVertex->sSuccessors.uNumAdjacent; uSucc++) {
		if (psSrcVertex->sSuccessors.auAdjacent[uSucc] == uDestVertex) {
			return;
		}
	}
	AGraph_AppendAdjacent(psState, &psSrcVertex->sSuccessors, uDestVertex);
	if (!bSuccessorsOnly) {
		AGraph_AppendAdjacent(psState, &psGraph->asVertices[uDestVertex].sPredecessors, uSrcVertex);
	}
}

// Order is not kept: removing index 1 from 4, 7, 9, 2 leaves 4, 2, 9. A loop that removes while it
// walks must look at the same index again, because another entry now sits there.
void AGraph_RemoveAdjacent(ZOR_STATE *psState, AGRAPH_EDGE_LIST *psEdgeList, ZEL_UINT32 uIdx)
{
	ZEL_UINT32 uEdgeNum = uIdx;
	ZOR_ASSERT(uEdgeNum < psEdgeList->uNumAdjacent);
	ZEL_UINT32 uNewCount = psEdgeList->uNumAdjacent - 1;
	psEdgeList->auAdjacent[uEdgeNum] = psEdgeList->auAdjacent[uNewCount];
	// The old size is taken from the capacity, which can exceed the entries in use after doubling.
	psEdgeList->auAdjacent = static_cast<ZEL_UINT32 *>(ZorRealloc(
	    psState, psEdgeList->auAdjacent, AdjSize(psState, psEdgeList->uMaxNumAdjacent), AdjSize(psState, uNewCount)));
	psEdgeList->uMaxNumAdjacent = uNewCount;
	psEdgeList->uNumAdjacent = uNewCount;
}

// uEdgeNum is a position in the source's successor list, not a vertex number, and positions found
// earlier may be stale after a removal.
void AGraph_RemoveEdge(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uSrcVertex, ZEL_UINT32 uEdgeNum)
{
	ZOR_ASSERT(uSrcVertex < psGraph->uNumVertices);
	AGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
	ZOR_ASSERT(uEdgeNum < psSrcVertex->sSuccessors.uNumAdjacent);
	ZEL_UINT32 uDestVertex = psSrcVertex->sSuccessors.auAdjacent[uEdgeNum];
	ZOR_ASSERT(uDestVertex < psGraph->uNumVertices);
	AGRAPH_EDGE_LIST *psPreds = &psGraph->asVertices[uDestVertex].sPredecessors;
	// One match is enough, as AGraph_AddEdge stores an edge once. If the edge was added with
	// bSuccessorsOnly and predecessors were not computed since, nothing matches and only the
	// successor goes.
	for (ZEL_UINT32 uPred = 0; uPred < psPreds->uNumAdjacent; uPred++) {
		if (psPreds->auAdjacent[uPred] == uSrcVertex) {
			AGraph_RemoveAdjacent(psState, psPreds, uPred);
			break;
		}
	}
	AGraph_RemoveAdjacent(psState, &psSrcVertex->sSuccessors, uEdgeNum);
}

// Counts, allocates, then fills. With edges 0->2 and 1->2, vertex 2 counts 2, gets two slots and
// ends up with predecessors 0, 1, in ascending order of source. Earlier predecessor lists in the
// range are discarded.
void AGraph_ComputePredecessors(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertexStart, ZEL_UINT32 uVertexEnd)
{
	ZOR_ASSERT(uVertexStart < psGraph->uNumVertices);
	ZOR_ASSERT(uVertexEnd <= psGraph->uNumVertices);
	AGRAPH_VERTEX *asVertices = psGraph->asVertices;
	// Counts first, in uNumAdjacent, so each array is allocated once at its size.
	for (ZEL_UINT32 uVertex = uVertexStart; uVertex < uVertexEnd; uVertex++) {
		// Also zeroes both counts; an old capacity left here would be added to the new count.
		FreeEdgeList(psState, &asVertices[uVertex].sPredecessors);
	}
	for (ZEL_UINT32 uVertex = uVertexStart; uVertex < uVertexEnd; uVertex++) {
		const AGRAPH_EDGE_LIST *psSuccs = &asVertices[uVertex].sSuccessors;
		for (ZEL_UINT32 uSucc = 0; uSucc < psSuccs->uNumAdjacent; uSucc++) {
			ZEL_UINT32 uSuccVertex = psSuccs->auAdjacent[uSucc];
			// Edges must stay inside the range, since only lists inside it were reset and get
			// arrays.
			ZOR_ASSERT(uSuccVertex >= uVertexStart && uSuccVertex < uVertexEnd);
			// The count is gathered in the capacity field, leaving uNumAdjacent at 0 as the write
			// position for the fill below.
			asVertices[uSuccVertex].sPredecessors.uMaxNumAdjacent++;
		}
	}
	for (ZEL_UINT32 uVertex = uVertexStart; uVertex < uVertexEnd; uVertex++) {
		AGRAPH_EDGE_LIST *psPreds = &asVertices[uVertex].sPredecessors;
		if (psPreds->uMaxNumAdjacent > 0) {
			psPreds->auAdjacent = ZorAllocArray<ZEL_UINT32>(psState, psPreds->uMaxNumAdjacent);
		}
	}
	for (ZEL_UINT32 uVertex = uVertexStart; uVertex < uVertexEnd; uVertex++) {
		const AGRAPH_EDGE_LIST *psSuccs = &asVertices[uVertex].sSuccessors;
		for (ZEL_UINT32 uSucc = 0; uSucc < psSuccs->uNumAdjacent; uSucc++) {
			AGRAPH_EDGE_LIST *psPreds = &asVertices[psSuccs->auAdjacent[uSucc]].sPredecessors;
			psPreds->auAdjacent[psPreds->uNumAdjacent++] = uVertex;
			ZOR_ASSERT(psPreds->uNumAdjacent <= psPreds->uMaxNumAdjacent);
		}
	}
}

ZEL_UINT32 AGraph_GetNumAdjacent(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_BOOL bSuccessors)
{
	const AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
	return bSuccessors ? psVertex->sSuccessors.uNumAdjacent : psVertex->sPredecessors.uNumAdjacent;
}

ZEL_UINT32 AGraph_GetNumSuccessors(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	return AGraph_GetNumAdjacent(psState, psGraph, uVertex, ZEL_TRUE);
}

ZEL_UINT32 AGraph_GetNumPredecessors(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	return AGraph_GetNumAdjacent(psState, psGraph, uVertex, ZEL_FALSE);
}

ZEL_UINT32 AGraph_GetSuccessor(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 uSucc)
{
	const AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
	ZOR_ASSERT(uSucc < psVertex->sSuccessors.uNumAdjacent);
	return psVertex->sSuccessors.auAdjacent[uSucc];
}

ZEL_UINT32 AGraph_GetPredecessor(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 uPred)
{
	const AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
	ZOR_ASSERT(uPred < psVertex->sPredecessors.uNumAdjacent);
	return psVertex->sPredecessors.auAdjacent[uPred];
}

// Null for a vertex that AGraph_SetVertex has not been given data for, as new vertices are zeroed.
void *AGraph_GetVertexData(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	ZOR_ASSERT(uVertex < psGraph->uNumVertices);
	return psGraph->asVertices[uVertex].pvData;
}
