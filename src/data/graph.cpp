/*
 * Stores a graph as a sparse bit matrix: an element array holds one bit-tree pointer per row,
 * packed into a 64-bit element, with 0 for no row. The array is made by the first edge write, and
 * rows are made as they are first written. Adding and testing single edges apply the same type
 * flags, so both resolve a vertex pair to the same bit. The graph owns its row trees, and teardown
 * frees them before the array that points to them.
 */
#include "data/graph.h"

#include <cstddef>
#include <cstdint>

#include "base/pool_alloc.h"

static inline BIT_VECTOR_TREE *RowFromElement(ZEL_UINT64 uElement)
{
	return reinterpret_cast<BIT_VECTOR_TREE *>(static_cast<uintptr_t>(uElement));
}

static inline ZEL_UINT64 ElementFromRow(const BIT_VECTOR_TREE *psRow)
{
	return static_cast<ZEL_UINT64>(reinterpret_cast<uintptr_t>(psRow));
}

static void EnsureRows(ZOR_STATE *psState, GRAPH *psGraph)
{
	if (psGraph->psRows == nullptr) {
		// The hint is capped: 20 stays 20, while 100 becomes 48.
		ZEL_UINT32 uHint = psGraph->uSizeHint < GRAPH_MAX_ROWS_HINT ? psGraph->uSizeHint : GRAPH_MAX_ROWS_HINT;
		psGraph->psRows = BitVectorTree_CreateElementArray(psState, uHint);
	}
}

void Graph_AddEdge(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, ZEL_UINT32 uCol, ZEL_BOOL bSet)
{
	// The diagonal of a reflexive graph is implicit, so a request to clear it is dropped too.
	if ((psGraph->eType & GRAPH_REFLEXIVE) != 0 && uRow == uCol) {
		return;
	}
	EnsureRows(psState, psGraph);
	// Folds both directions onto one bit: 2-5 and 5-2 both land in row 5, column 2.
	if ((psGraph->eType & GRAPH_SYM) != 0 && uRow < uCol) {
		ZEL_UINT32 uTemp = uRow;
		uRow = uCol;
		uCol = uTemp;
	}
	BIT_VECTOR_TREE *psRow;
	Graph_GetOrCreateRow(psState, psGraph, uRow, &psRow);
	BitVectorTree_SetBit(psState, psRow, uCol, bSet);
}

ZEL_BOOL Graph_IsEdge(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	(void)psState;
	if ((psGraph->eType & GRAPH_REFLEXIVE) != 0 && uRow == uCol) {
		return ZEL_TRUE;
	}
	if (psGraph->psRows == nullptr) {
		return ZEL_FALSE;
	}
	if ((psGraph->eType & GRAPH_SYM) != 0 && uRow < uCol) {
		ZEL_UINT32 uTemp = uRow;
		uRow = uCol;
		uCol = uTemp;
	}
	BIT_VECTOR_TREE *psRow = RowFromElement(BitVectorTree_GetElement(psGraph->psRows, uRow));
	if (psRow == nullptr) {
		return ZEL_FALSE;
	}
	return BitVectorTree_GetBit(psRow, uCol);
}

void Graph_GetOrCreateRow(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, BIT_VECTOR_TREE **ppsRow)
{
	*ppsRow = nullptr;
	// The row array is not created here, so a writer must call EnsureRows first or it gets no row.
	if (psGraph->psRows == nullptr) {
		return;
	}
	ZEL_UINT64 *ppsCol = BitVectorTree_GetElementAddress(psState, psGraph->psRows, uRow, ZEL_TRUE);
	ZOR_ASSERT(ppsCol != NULL);
	BIT_VECTOR_TREE *psRow = RowFromElement(*ppsCol);
	if (psRow == nullptr) {
		psRow = BitVectorTree_Create(psState);
		*ppsCol = ElementFromRow(psRow);
	}
	*ppsRow = psRow;
}

// The row and members are used as given, without the GRAPH_SYM swap; in such a graph only members
// up to uRow land where Graph_IsEdge looks.
void Graph_AddEdgesFromSet(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow, BIT_VECTOR_TREE *psSet)
{
	if (psGraph == nullptr || psSet == nullptr) {
		return;
	}
	// A graph without rows yet gets them here, as with a single edge, so
	// that no edge of the set is lost.
	EnsureRows(psState, psGraph);
	ZEL_UINT64 *ppsElem = BitVectorTree_GetElementAddress(psState, psGraph->psRows, uRow, ZEL_TRUE);
	ZOR_ASSERT(ppsElem != NULL);
	BIT_VECTOR_TREE *psRow = RowFromElement(*ppsElem);
	// Only a row with leaves needs a union; an empty one is replaced by a fresh copy of the set.
	if (psRow != nullptr && psRow->psFirstLeaf != nullptr) {
		BitVectorTree_SetOp(psState, BVT_OP_UNION, psRow, psRow, psSet);
		return;
	}
	if (psRow != nullptr) {
		BitVectorTree_Destroy(psState, &psRow);
		*ppsElem = 0;
	}
	psRow = BitVectorTree_Create(psState);
	*ppsElem = ElementFromRow(psRow);
	BitVectorTree_Copy(psState, psSet, psRow);
}

void Graph_ClearRow(ZOR_STATE *psState, GRAPH *psGraph, ZEL_UINT32 uRow)
{
	if (psGraph == nullptr || psGraph->psRows == nullptr) {
		return;
	}
	ZEL_UINT64 *puElem = BitVectorTree_GetElementAddress(psState, psGraph->psRows, uRow, ZEL_FALSE);
	if (puElem == nullptr || *puElem == 0) {
		return;
	}
	BIT_VECTOR_TREE *psRow = RowFromElement(*puElem);
	BitVectorTree_Destroy(psState, &psRow);
	// The element still holds the destroyed tree's address, so it must be zeroed before the next
	// lookup.
	BitVectorTree_SetElement(psState, psGraph->psRows, uRow, 0);
}

void Graph_FreeRowCallback(ZOR_STATE *psState, ZEL_UINT64 *puElement)
{
	BIT_VECTOR_TREE *psRow = RowFromElement(*puElement);
	BitVectorTree_Destroy(psState, &psRow);
	*puElement = 0;
}

void Graph_Clear(ZOR_STATE *psState, GRAPH *psGraph)
{
	if (psGraph == nullptr || psGraph->psRows == nullptr) {
		return;
	}
	// The elements hold the row pointers, so the rows must be freed while the array still exists.
	BitVectorTree_ClearElementArray(psState, psGraph->psRows, Graph_FreeRowCallback);
	BitVectorTree_DestroyElementArray(psState, &psGraph->psRows);
}

void Graph_Destroy(ZOR_STATE *psState, GRAPH **ppsGraph)
{
	if (*ppsGraph == nullptr) {
		return;
	}
	Graph_Clear(psState, *ppsGraph);
	ZorFree(psState, ppsGraph, static_cast<ZEL_UINT32>(sizeof(GRAPH)));
}
