// Interference graph of the graph-colouring register allocator: a dense
// lower-triangle bit matrix for edge tests (for large graphs a small hash set
// of the smaller neighbours per vertex instead, so that memory follows the
// edges and not the square of the vertices, and an edge test touches one
// vertex's row), neighbour lists for walks (each entry knows its twin's
// position), and a live degree per vertex that
// follows removal and restoration of vertices.
#ifndef ZOR_DATA_INTFGRAPH_H
#define ZOR_DATA_INTFGRAPH_H

#include "api/talvern.h"
#include "base/state.h"
#include "data/adjacency_list.h"

typedef struct INTF_VERTEX_TAG {
	ADJACENCY_LIST sAdjacent;
	// Entry i: where this vertex stands in the list of sAdjacent's entry i,
	// so that merging removes an edge from both lists in constant time. As
	// long as sAdjacent's array (sAdjacent.uAllocated entries).
	ZEL_UINT32 *puTwinPos;
	// A graph keeps its edges in one of two forms, so a vertex needs one row.
	union {
		// Dense graph: bit u (u < v) of vertex v's row: u interferes with v.
		// ceil(v / 32) words, made on the vertex's first edge as the larger end.
		ZEL_UINT32 *puLowerBits;
		// Sparse graph: the smaller neighbours u < v, open addressing with
		// linear probing over uLowerSlots (a power of two) numbers, empty slots
		// INTF_EDGE_EMPTY_KEY, at most three quarters used; made on the
		// vertex's first edge as the larger end.
		ZEL_UINT32 *auLowerKeys;
	};
	ZEL_UINT32 uLowerSlots;
	ZEL_UINT32 uLowerCount;
	// 1 plus the number of present neighbours; 0 while the vertex is removed.
	ZEL_UINT32 uDegree;
} INTF_VERTEX;

// Up to this many vertices the edges are bits of the triangle (at most
// 256 KiB); above it they are keys of the vertices' rows.
#define INTF_GRAPH_DENSE_MAX_VERTICES 2048U

typedef struct INTF_GRAPH_TAG {
	ZEL_UINT32 uNumVertices;
	INTF_VERTEX *asVertices;
	// Edges are keys of the vertices' rows, not bits of the triangle.
	ZEL_BOOL bSparse;
	// Edges of a sparse graph.
	ZEL_UINT32 uEdgeCount;
} INTF_GRAPH;

// No vertex number reaches it.
#define INTF_EDGE_EMPTY_KEY 0xFFFFFFFFU

INTF_GRAPH *IntfGraphCreate(ZOR_STATE *psState, ZEL_UINT32 uNumVertices);
// 1 when the pair's bit changed, 0 when it already had the value.
// pasVertices is the address of a graph's asVertices.
ZEL_UINT32 IntfGraphSetBit(ZOR_STATE *psState, INTF_VERTEX **pasVertices, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2,
                           ZEL_BOOL bSet);
void IntfGraphAddEdge(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2);
ZEL_BOOL IntfGraphIsEdge(const INTF_GRAPH *psGraph, ZEL_UINT32 uVertex1, ZEL_UINT32 uVertex2);
void IntfGraphRemoveVertex(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex);
void IntfGraphRestoreVertex(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uVertex);
// The destination takes every neighbour of the source, which is left isolated.
void IntfGraphMergeVertices(ZOR_STATE *psState, INTF_GRAPH *psGraph, ZEL_UINT32 uDest, ZEL_UINT32 uSrc);
void IntfGraphDestroy(ZOR_STATE *psState, INTF_GRAPH *psGraph);

inline ZEL_BOOL IntfGraphIsVertexRemoved(const INTF_GRAPH *psGraph, ZEL_UINT32 uVertex)
{
	return psGraph->asVertices[uVertex].uDegree == 0 ? ZEL_TRUE : ZEL_FALSE;
}

#endif // ZOR_DATA_INTFGRAPH_H
