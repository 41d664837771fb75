// Reducibility by T1/T2 reduction of a copy of the graph, and node splitting
// of the first region that is entered from more than one place.
#include "cfg/reducible.h"

#include "base/pool_alloc.h"
#include "cfg/agraph.h"
#include "cfg/cfg_copy.h"
#include "cfg/cleanup.h"
#include "data/bit_utils.h"
#include "data/tree_map.h"

namespace {

// The blocks a vertex of the reduced graph stands for, as a list threaded
// through block indices.
typedef struct REGION_LISTS_TAG {
	// Indexed by vertex: the first block of its region, or ZOR_UNDEF once the vertex has been
	// folded into another.
	ZEL_UINT32 *auFirst;
	// Indexed by vertex: the last block of its region, kept so that two lists join without a walk.
	ZEL_UINT32 *auLast;
	// Indexed by block: the next block of the same region, ZOR_UNDEF at the end. A block is in one
	// region at a time, so one array serves all lists.
	ZEL_UINT32 *auNext;
	// Length of the three arrays. It is kept because freeing needs the size, and the graph may
	// have grown by then.
	ZEL_UINT32 uCount;
} REGION_LISTS;

ZEL_UINT32 U32ArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
}

void InitRegionLists(ZOR_STATE *psState, REGION_LISTS *psLists, ZEL_UINT32 uCount)
{
	psLists->uCount = uCount;
	psLists->auFirst = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psLists->auLast = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psLists->auNext = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	// At the start each vertex stands for just its own block.
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		psLists->auFirst[u] = u;
		psLists->auLast[u] = u;
		psLists->auNext[u] = ZOR_UNDEF;
	}
}

void FreeRegionLists(ZOR_STATE *psState, REGION_LISTS *psLists)
{
	ZorFree(psState, &psLists->auFirst, U32ArraySize(psState, psLists->uCount));
	ZorFree(psState, &psLists->auLast, U32ArraySize(psState, psLists->uCount));
	ZorFree(psState, &psLists->auNext, U32ArraySize(psState, psLists->uCount));
}

// Appends v's list to u's and empties v's.
void AppendRegion(REGION_LISTS *psLists, ZEL_UINT32 uTo, ZEL_UINT32 uFrom)
{
	if (psLists->auFirst[uFrom] == ZOR_UNDEF) {
		return;
	}
	if (psLists->auFirst[uTo] == ZOR_UNDEF) {
		psLists->auFirst[uTo] = psLists->auFirst[uFrom];
	} else {
		// For example, with u = {2, 5} and v = {3}, auNext[5] becomes 3 and the last block of u
		// becomes 3, giving {2, 5, 3}.
		psLists->auNext[psLists->auLast[uTo]] = psLists->auFirst[uFrom];
	}
	psLists->auLast[uTo] = psLists->auLast[uFrom];
	psLists->auFirst[uFrom] = ZOR_UNDEF;
	psLists->auLast[uFrom] = ZOR_UNDEF;
}

// Copies the graph so that reduction can destroy edges without touching the code. Vertex numbers
// equal block indices, which lets the region lists and the later split go straight from a vertex
// to its block.
AGRAPH *BuildReducedGraph(ZOR_STATE *psState, CFG *psCfg)
{
	AGRAPH *psGraph = AGraph_Create(psState);
	ZEL_UINT32 uNewVertexStart = AGraph_AddVertices(psState, psGraph, psCfg->uNumBlocks);
	ZOR_ASSERT(uNewVertexStart == 0);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		AGraph_SetVertex(psState, psGraph, uBlock, psBlock, psBlock->uNumSuccs);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			AGraph_AddEdge(psState, psGraph, uBlock, psBlock->asSuccs[uSucc].psDest->uIdx, ZEL_TRUE);
		}
	}
	AGraph_ComputePredecessors(psState, psGraph, 0, psCfg->uNumBlocks);
	return psGraph;
}

ZEL_UINT32 FindSuccessorIndex(ZOR_STATE *psState, const AGRAPH *psGraph, ZEL_UINT32 uVertex, ZEL_UINT32 uSucc)
{
	ZEL_UINT32 uNumSuccs = AGraph_GetNumSuccessors(psState, psGraph, uVertex);
	for (ZEL_UINT32 u = 0; u < uNumSuccs; u++) {
		if (AGraph_GetSuccessor(psState, psGraph, uVertex, u) == uSucc) {
			return u;
		}
	}
	// No such edge. Reduce uses this answer to see that a vertex has no self-loop.
	return ZOR_UNDEF;
}

// T1 and T2 until a full sweep changes nothing; returns the vertices folded away.
ZEL_UINT32 Reduce(ZOR_STATE *psState, AGRAPH *psGraph, REGION_LISTS *psLists, ZEL_UINT32 uEntryVertex,
                  ZEL_UINT32 uExitVertex)
{
	// Example: edges 0-1, 1-2, 2-1 and 2-3, with entry 0 and exit 3. Vertex 2 has the single
	// predecessor 1 and folds into it, leaving 1-1 and 1-3. The next sweep drops the self-loop and
	// folds 1 into 0, so two vertices are removed and only 0-3 is left.
	ZEL_UINT32 uNumRemovedVertices = 0;
	ZEL_UINT32 uNumVertices = AGraph_GetNumVertices(psGraph);
	ZEL_BOOL bChanged;
	do {
		bChanged = ZEL_FALSE;
		for (ZEL_UINT32 uV = 0; uV < uNumVertices; uV++) {
			// The exit keeps its own vertex, so no region ever contains it; SplitRegion asserts
			// this.
			if (uV == uExitVertex) {
				continue;
			}
			if (AGraph_GetNumPredecessors(psState, psGraph, uV) == 0 &&
			    AGraph_GetNumSuccessors(psState, psGraph, uV) == 0) {
				continue;
			}
			// The self-loop goes first, since it would count as a predecessor and hide that only
			// one other vertex leads here. It also ensures that the single predecessor found below
			// is not the vertex itself.
			ZEL_UINT32 uSelf = FindSuccessorIndex(psState, psGraph, uV, uV);
			if (uSelf != ZOR_UNDEF) {
				AGraph_RemoveEdge(psState, psGraph, uV, uSelf);
				bChanged = ZEL_TRUE;
			}
			// An entry that loops back to itself is never folded into its
			// loop: the region left over would lose the entry.
			if (uV == uEntryVertex || AGraph_GetNumPredecessors(psState, psGraph, uV) != 1) {
				continue;
			}
			ZEL_UINT32 uU = AGraph_GetPredecessor(psState, psGraph, uV, 0);
			ZEL_UINT32 uNumSuccs = AGraph_GetNumSuccessors(psState, psGraph, uV);
			// The predecessor takes over the outgoing edges. If one of them leads back to it, it
			// gains a self-loop, which is removed when that vertex is next visited.
			for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
				AGraph_AddEdge(psState, psGraph, uU, AGraph_GetSuccessor(psState, psGraph, uV, uSucc), ZEL_FALSE);
			}
			// Removing an edge shortens the list, so position 0 is taken until none is left.
			while (AGraph_GetNumSuccessors(psState, psGraph, uV) > 0) {
				AGraph_RemoveEdge(psState, psGraph, uV, 0);
			}
			ZEL_UINT32 uEdge = FindSuccessorIndex(psState, psGraph, uU, uV);
			ZOR_ASSERT(uEdge != ZOR_UNDEF);
			AGraph_RemoveEdge(psState, psGraph, uU, uEdge);
			AppendRegion(psLists, uU, uV);
			uNumRemovedVertices++;
			bChanged = ZEL_TRUE;
		}
	} while (bChanged);
	return uNumRemovedVertices;
}

// Counts one for each block plus its instructions, the same measure by which SplitRegion charges a
// copy.
ZEL_UINT32 GraphSize(const CFG *psCfg)
{
	ZEL_UINT32 uSize = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		uSize += psCfg->apsAllBlocks[uBlock]->uInstCount;
	}
	return uSize;
}

// Limits the code that splitting may add. One budget serves all rounds of a MakeCfgReducible call,
// so many small splits count together. The fields are 64 bits wide so that the scaled limit does
// not overflow.
typedef struct SPLIT_BUDGET_TAG {
	ZEL_UINT64 uLimit;
	ZEL_UINT64 uAdded;
} SPLIT_BUDGET;

// Gives every predecessor of the region's head S, but the first and those
// inside the region, its own copy of the region.
void SplitRegion(ZOR_STATE *psState, CFG *psCfg, const REGION_LISTS *psLists, ZEL_UINT32 uSplitVertex,
                 SPLIT_BUDGET *psBudget)
{
	// The block count before any copying. The bit array covers only these indices, so every lookup
	// checks an index against this bound first.
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	CODEBLOCK *psSplitBlock = psCfg->apsAllBlocks[uSplitVertex];
	ZOR_ASSERT(psSplitBlock->uNumPreds > 1);

	// The region's blocks (the graph grows while copying, so they are taken first).
	ZEL_UINT32 uRegionCount = 0;
	ZEL_UINT64 uRegionSize = 0;
	for (ZEL_UINT32 u = psLists->auFirst[uSplitVertex]; u != ZOR_UNDEF; u = psLists->auNext[u]) {
		uRegionCount++;
		// A region of two blocks with 3 and 4 instructions has size 4 + 5 = 9, so three further
		// outside predecessors add 27.
		uRegionSize += 1U + psCfg->apsAllBlocks[u]->uInstCount;
	}
	CODEBLOCK **apsRegion = ZorAllocArray<CODEBLOCK *>(psState, uRegionCount);
	ZEL_UINT32 *auInRegion = ZorAllocBitArray(psState, uNumBlocks);
	ZEL_UINT32 uMaxSuccs = 0;
	{
		ZEL_UINT32 uPos = 0;
		for (ZEL_UINT32 u = psLists->auFirst[uSplitVertex]; u != ZOR_UNDEF; u = psLists->auNext[u]) {
			CODEBLOCK *psOrigBlock = psCfg->apsAllBlocks[u];
			ZOR_ASSERT(psOrigBlock != psOrigBlock->psOwner->psExit);
			apsRegion[uPos++] = psOrigBlock;
			SetBit(auInRegion, u, ZEL_TRUE);
			if (psOrigBlock->uNumSuccs > uMaxSuccs) {
				uMaxSuccs = psOrigBlock->uNumSuccs;
			}
		}
	}
	CODEBLOCK **apsSuccs = uMaxSuccs > 0 ? ZorAllocArray<CODEBLOCK *>(psState, uMaxSuccs) : NULL;

	// Position 0 is passed over and keeps the original region.
	ZEL_UINT32 uPred = 1;
	while (uPred < psSplitBlock->uNumPreds) {
		CODEBLOCK *psPredBlock = psSplitBlock->asPreds[uPred].psDest;
		// A loop edge from within the region stays with the original; each copy gets its own such
		// edge below.
		if (psPredBlock->uIdx < uNumBlocks && GetBit(auInRegion, psPredBlock->uIdx)) {
			uPred++;
			continue;
		}
		// Charged before copying, so the limit is tested before this predecessor's copy is made.
		psBudget->uAdded += uRegionSize;
		if (psBudget->uAdded > psBudget->uLimit) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Irreducible control flow needs too much code duplication.");
		}

		TREE_MAP *psCopyMap = TreeMapCreateUInt(psState);
		ReserveCfgBlocks(psState, psCfg, uRegionCount);
		// All copies are made before any edge is set, because an edge may lead to a block later in
		// the list or back to an earlier one.
		for (ZEL_UINT32 uPos = 0; uPos < uRegionCount; uPos++) {
			CODEBLOCK *psNewBlock = AllocateBlock(psState, psCfg);
			CopyBlockContents(psState, psNewBlock, apsRegion[uPos]);
			TreeMapSetUInt(psState, psCopyMap, apsRegion[uPos]->uGlobalIdx, psNewBlock);
		}
		for (ZEL_UINT32 uPos = 0; uPos < uRegionCount; uPos++) {
			CODEBLOCK *psOrigBlock = apsRegion[uPos];
			CODEBLOCK *psNewBlock = static_cast<CODEBLOCK *>(TreeMapGetUInt(psCopyMap, psOrigBlock->uGlobalIdx));
			ZOR_ASSERT(psNewBlock != NULL);
			for (ZEL_UINT32 uSucc = 0; uSucc < psOrigBlock->uNumSuccs; uSucc++) {
				CODEBLOCK *psSucc = psOrigBlock->asSuccs[uSucc].psDest;
				ZEL_BOOL bInside = (psSucc->uIdx < uNumBlocks && GetBit(auInRegion, psSucc->uIdx)) ? ZEL_TRUE : ZEL_FALSE;
				// Edges within the region lead to the matching copy, edges leaving it to the
				// original target. The copy is therefore entered only through its head, and S
				// gains no new predecessors from it.
				apsSuccs[uSucc] =
				    bInside ? static_cast<CODEBLOCK *>(TreeMapGetUInt(psCopyMap, psSucc->uGlobalIdx)) : psSucc;
				ZOR_ASSERT(apsSuccs[uSucc] != NULL);
			}
			CopyBlockType(psState, psNewBlock, psOrigBlock, apsSuccs);
		}

		// Redirect P's edge to the copy of S; the next predecessor of S then
		// sits at the same position, so the position does not advance.
		CODEBLOCK *psSplitCopy = static_cast<CODEBLOCK *>(TreeMapGetUInt(psCopyMap, psSplitBlock->uGlobalIdx));
		ZOR_ASSERT(psSplitCopy != NULL);
		// Read before the predecessor entry is removed. Each edge end records the position of its
		// other end, so the new position at the copy is written back into the predecessor's
		// successor entry below.
		ZEL_UINT32 uPredSuccIdx = psSplitBlock->asPreds[uPred].uDestIdx;
		ZOR_ASSERT(uPredSuccIdx < psPredBlock->uNumSuccs);
		CODEBLOCK_EDGE *psEdgeToSucc = &psPredBlock->asSuccs[uPredSuccIdx];
		ZOR_ASSERT(psEdgeToSucc->psDest == psSplitBlock);
		RemovePredecessor(psState, psSplitBlock, uPred);
		ZEL_UINT32 uNewPredIdx = AddPredecessor(psState, psPredBlock, psSplitCopy, uPredSuccIdx);
		psEdgeToSucc->psDest = psSplitCopy;
		psEdgeToSucc->uDestIdx = uNewPredIdx;
		SetCfgChanged(psCfg);

		TreeMapDestroy(psState, psCopyMap);
	}

	ZorFree(psState, &apsSuccs, ZorArraySize(psState, uMaxSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &auInRegion, ZorBitArraySize(uNumBlocks));
	ZorFree(psState, &apsRegion, ZorArraySize(psState, uRegionCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
}

// Only compares addresses and never reads through psFunc, so it can be asked about a function that
// has already been freed.
ZEL_BOOL FuncIsListed(const ZOR_STATE *psState, const FUNC *psFunc)
{
	for (const ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		if (FUNC_FROM_LIST_ENTRY(psEntry) == psFunc) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

} // namespace

// Each round reduces a fresh copy of the graph. If just entry and exit remain, the graph is
// reducible and the work is done; otherwise one region is split, the graph is cleaned up and the
// test starts again.
void MakeCfgReducible(ZOR_STATE *psState, CFG *psCfg)
{
	// A single block is trivially reducible, and the count minus 2 used below would wrap around.
	if (psCfg->uNumBlocks <= 1) {
		return;
	}
	SPLIT_BUDGET sBudget;
	sBudget.uLimit = static_cast<ZEL_UINT64>(GraphSize(psCfg)) * REDUCIBLE_GROWTH_FACTOR + REDUCIBLE_GROWTH_SLACK;
	sBudget.uAdded = 0;
	// Kept outside the graph, because psCfg must not be read once the clean-up has freed its
	// function.
	FUNC *psFunc = psCfg->psFunc;

	for (;;) {
		ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
		AGRAPH *psReducedGraph = BuildReducedGraph(psState, psCfg);
		REGION_LISTS sLists;
		InitRegionLists(psState, &sLists, uNumBlocks);

		ZOR_ASSERT(psCfg->psEntry != NULL && psCfg->psExit != NULL);
		ZEL_UINT32 uEntryVertex = psCfg->psEntry->uIdx;
		ZEL_UINT32 uExitVertex = psCfg->psExit->uIdx;
		ZEL_UINT32 uNumRemovedVertices = Reduce(psState, psReducedGraph, &sLists, uEntryVertex, uExitVertex);

		ZOR_ASSERT(AGraph_GetNumVertices(psReducedGraph) == psCfg->uNumBlocks);
		ZOR_ASSERT(AGraph_GetNumSuccessors(psState, psReducedGraph, uExitVertex) == 0);

		// Everything except the entry and the exit was folded away.
		if (uNumRemovedVertices == psCfg->uNumBlocks - 2) {
			// Loops back into the entry have folded into self-loops and gone.
			ZOR_ASSERT(AGraph_GetNumPredecessors(psState, psReducedGraph, uEntryVertex) == 0);
			ZEL_UINT32 uEntryNumSuccs = AGraph_GetNumSuccessors(psState, psReducedGraph, uEntryVertex);
			if (uEntryNumSuccs != 0) {
				ZOR_ASSERT(uEntryNumSuccs == 1);
				ZOR_ASSERT(AGraph_GetSuccessor(psState, psReducedGraph, uEntryVertex, 0 ) == uExitVertex);
			}
			FreeRegionLists(psState, &sLists);
			AGraph_Destroy(psState, psReducedGraph);
			return;
		}
		ZOR_ASSERT(uNumRemovedVertices <= (psCfg->uNumBlocks - 2));

		ZEL_UINT32 uSplitVertex = ZOR_UNDEF;
		// Takes the vertex of lowest index that still has several predecessors. Reduction has
		// stopped, so these are entries from distinct regions that could not be merged.
		for (ZEL_UINT32 uV = 0; uV < uNumBlocks; uV++) {
			if (uV != uExitVertex && uV != uEntryVertex && AGraph_GetNumPredecessors(psState, psReducedGraph, uV) > 1) {
				uSplitVertex = uV;
				break;
			}
		}
		ZEL_BOOL bSplitNodes = uSplitVertex != ZOR_UNDEF ? ZEL_TRUE : ZEL_FALSE;
		ZOR_ASSERT(bSplitNodes);
		SplitRegion(psState, psCfg, &sLists, uSplitVertex, &sBudget);

		// The lists hold block indices from before the split, so they are dropped and built anew
		// in the next round.
		FreeRegionLists(psState, &sLists);
		AGraph_Destroy(psState, psReducedGraph);
		CleanupCfg(psState, psCfg, NULL, NULL);
		// The clean-up frees a function that emptied and lost its last call.
		if (!FuncIsListed(psState, psFunc) || psCfg->uNumBlocks == 1) {
			return;
		}
	}
}
