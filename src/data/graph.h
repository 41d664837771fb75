// Sparse adjacency matrix: one bit-vector row per vertex that has edges.
#ifndef ZOR_DATA_GRAPH_H
#define ZOR_DATA_GRAPH_H

#include "api/talvern.h"
#include "base/state.h"
#include "data/bit_vector_tree.h"

// Flags of GRAPH::eType.
enum GRAPH_TYPE_FLAGS : ZEL_UINT32 {
	// Undirected: the edge between a and b lives in row max(a, b) at column min(a, b).
	GRAPH_SYM = 4,
	// Every vertex is joined to itself without storing anything.
	GRAPH_REFLEXIVE = 8,
};

// Made and filled in by its users; psRows starts empty.
typedef struct GRAPH_TAG {
	ZEL_UINT32 uSizeHint;
	ZEL_UINT32 eType;
	// Element r is the row tree of vertex r (a BIT_VECTOR_TREE pointer), or 0.
	BVT_ELEMENT_ARRAY *psRows;
} GRAPH;

// Largest count hint the row array is created with.
#define GRAPH_MAX_ROWS_HINT 48U

void Graph_AddEdge(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, ZEL_UINT32 uCol, ZEL_BOOL bSet);
ZEL_BOOL Graph_IsEdge(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, ZEL_UINT32 uCol);
// *ppsRow is the row's tree, created when absent; empty when the graph has no rows.
void Graph_GetOrCreateRow(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, BIT_VECTOR_TREE **ppsRow);
// Row uRow gains every member of psSet. Nothing for an empty graph or set.
void Graph_AddEdgesFromSet(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, BIT_VECTOR_TREE *psSet);
void Graph_ClearRow(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow);
void Graph_FreeRowCallback(ZOR_STATE *psState, ZEL_UINT64 *puElement);
void Graph_Clear(ZOR_STATE *psState, GRAPH *psGraph);
void Graph_Destroy(ZOR_STATE *psState, GRAPH **ppsGraph);

#endif // ZOR_DATA_GRAPH_H
