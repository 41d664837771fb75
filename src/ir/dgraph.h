// The dependency graph of one block's instructions: an edge from an
// instruction to each later one that must stay after it, because of a
// register, a memory buffer, an ordering point or an effect beyond its
// destinations. Schedulers take instructions out as they place them.
#ifndef ZOR_IR_DGRAPH_H
#define ZOR_IR_DGRAPH_H

#include <cstdint>

#include "data/bit_vector_tree.h"
#include "data/dagraph.h"
#include "ir/inst.h"

struct CODEBLOCK_TAG;

typedef struct DGRAPH_TAG {
	ZOR_STATE *psState;
	// Instructions of the block, which is the number of vertices.
	ZEL_UINT32 uNumInsts;
	// Vertex number to instruction; a removed vertex's entry is emptied.
	BVT_ELEMENT_ARRAY *psVertexInsts;
	// Every vertex's data is its instruction.
	DAGRAPH *psGraph;
	// Edges run from the later to the earlier instruction.
	ZEL_UINT32 bReverse;
	// Vertices removed so far: the position a scheduler is filling.
	ZEL_UINT32 uRemovedCount;
	// Set while puSmpDependency exists (one word per instruction, filled by
	// the user: bit 0 when an earlier sample reaches the instruction).
	ZEL_UINT32 bCheckSmpDependency;
	ZEL_UINT32 *puSmpDependency;
} DGRAPH;

// Asked before an edge of a given kind is added; TRUE vetoes it. An argument
// index is -1 for predicates, old destination values and memory.
typedef ZEL_BOOL (*DGRAPH_EDGE_FILTER)(ZOR_STATE *psState, INST *psEarlierInst, ZEL_INT32 uEarlierArgIdx,
                                       INST *psLaterInst, ZEL_INT32 uLaterArgIdx);

// Which filter is asked for which edge.
#define DGRAPH_FILTER_WRITE_AFTER_READ 0U
#define DGRAPH_FILTER_WRITE_AFTER_WRITE 1U
#define DGRAPH_FILTER_READ_AFTER_WRITE 2U
#define DGRAPH_FILTER_MEMORY_WRITE 3U
#define DGRAPH_FILTER_COUNT 4U

// A walk over the graph's ready set (sZeroInSet) with an optional distance limit.
typedef struct DGRAPH_READY_ITERATOR_TAG {
	DGRAPH *psDGraph;
	DAGRAPH_SET_ITERATOR sSetIter;
	ZEL_UINT32 bApplyLimit;
	ZEL_UINT32 bTopDown;
	ZEL_UINT32 bIgnoreLimit;
} DGRAPH_READY_ITERATOR;

DGRAPH *DGraph_Create(ZOR_STATE *psState);
// apfnFilters is NULL or DGRAPH_FILTER_COUNT entries (each may be NULL). Any
// non-zero uFlags keeps the feedback instructions in order with everything.
void DGraph_BuildBlock(DGRAPH *psDGraph, struct CODEBLOCK_TAG *psBlock, const DGRAPH_EDGE_FILTER *apfnFilters,
                       ZEL_UINT32 uFlags);
void DGraph_AddEdge(DGRAPH *psDGraph, ZEL_UINT32 uEarlier, ZEL_UINT32 uLater);
// Needs the closure (DAGraph_ComputeConnectedMatrix).
ZEL_BOOL DGraph_IsConnected(DGRAPH *psDGraph, ZEL_UINT32 uA, ZEL_UINT32 uB);
// Takes a placed instruction out; its successors may become ready.
void DGraph_RemoveInst(ZOR_STATE *psState, DGRAPH *psDepState, INST *psInst);
// The step test of a ready-set walk: whether the current candidate is close
// enough to the position being filled.
ZEL_BOOL DGraph_IsWithinDistance(const DGRAPH_READY_ITERATOR *psIterator);
ZEL_BOOL DGraph_InstHasSideEffects(ZOR_STATE *psState, const INST *psInst);
void DGraph_Destroy(ZOR_STATE *psState, DGRAPH **ppsDGraph);

// The instruction of a vertex, or NULL once it has been removed.
inline INST *DGraph_GetVertexInst(const DGRAPH *psDGraph, ZEL_UINT32 uVertex)
{
	return reinterpret_cast<INST *>(
	    static_cast<uintptr_t>(BitVectorTree_GetElement(psDGraph->psVertexInsts, uVertex)));
}

#endif // ZOR_IR_DGRAPH_H
