// Control-dependence table and graph.
//
// The table stores each controlling edge only at the blocks that keep their
// own lists; a query on another block walks its post-dominator subtree with
// an explicit stack. No walk here recurses.
#include "cfg/cdg.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"

namespace {

// Works out which branch edges decide whether a block runs, in two separate forms built from the
// post-dominator tree. The table form records the controlling edges, then chooses per block
// between a full list and a search of the subtree at query time; the iterator hides that choice,
// so a caller sees the same edges either way. The graph form first makes a node per block, then
// hangs regions under the branching nodes and links regions and dependent blocks in both
// directions. Both index their arrays by block uIdx, so blocks must keep their numbers while
// either result is in use.
typedef struct CTRL_DEP_FRAME_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uChild;
} CTRL_DEP_FRAME;

// Looks a block's record up by uIdx; the assertion catches a block numbered beyond the count the
// table was sized for.
CTRL_DEP_INFO *InfoOf(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->uIdx < psTable->uNumBlocks);
	return &psTable->asBlocks[psBlock->uIdx];
}

// Appends at the tail, so a block's list keeps the order of sEdges. The node refers to the edge
// without owning it, because one edge can be on the lists of several blocks.
void AppendDep(ZOR_STATE *psState, CTRL_DEP_INFO *psInfo, CTRL_DEP_EDGE *psEdge)
{
	CTRL_DEP_LIST_NODE *psNode = ZorAllocType<CTRL_DEP_LIST_NODE>(psState);
	psNode->psEdge = psEdge;
	psNode->psNext = NULL;
	psNode->psPrev = psInfo->sDeps.psTail;
	if (psInfo->sDeps.psTail != NULL) {
		psInfo->sDeps.psTail->psNext = psNode;
	} else {
		psInfo->sDeps.psHead = psNode;
	}
	psInfo->sDeps.psTail = psNode;
}

} // namespace

// The passes depend on each other: a pre-order walk sets depths and records edges, a
// children-first pass counts passing edges and picks the blocks with full lists, a parents-first
// pass links blocks to the nearest such ancestor, and the last pass files the edges. The result is
// released with FreeControlDependences.
CTRL_DEP_TABLE *CalcControlDependences(ZOR_STATE *psState, CFG *psCfg)
{
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	CTRL_DEP_TABLE *psTable = ZorAllocType<CTRL_DEP_TABLE>(psState);
	std::memset(psTable, 0, sizeof(*psTable));
	psTable->uNumBlocks = uNumBlocks;
	psTable->asBlocks = ZorAllocArray<CTRL_DEP_INFO>(psState, uNumBlocks);
	// The zeros are relied on: the exit keeps depth 0 and a NULL psListOwner from here, and the
	// path counters start at 0.
	std::memset(psTable->asBlocks, 0, sizeof(CTRL_DEP_INFO) * uNumBlocks);
	CODEBLOCK *psExit = psCfg->psExit;
	// Without an exit there is no post-dominator root to walk from, so the table is returned with
	// no edges and empty lists.
	if (psExit == NULL) {
		return psTable;
	}

	// Pre-order from the exit: depths, edges, list owners; blocks in visit
	// order for the post-order pass.
	CODEBLOCK **apsOrder = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	ZEL_UINT32 uOrderCount = 0;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	ZorStackPush(psState, psStack, &psExit);
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psB = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		ZOR_ASSERT(uOrderCount < uNumBlocks);
		apsOrder[uOrderCount++] = psB;
		CTRL_DEP_INFO *psBInfo = InfoOf(psState, psTable, psB);
		const CODEBLOCK_TREE_NODE *psNode = &psB->sPostDomNode;
		for (ZEL_UINT32 uChild = 0; uChild < psNode->uNumChildren; uChild++) {
			CODEBLOCK *psC = psNode->apsChildren[uChild];
			// The parent sets the depth before the child is popped, so a block's own depth is
			// known when its children are visited.
			InfoOf(psState, psTable, psC)->uDepth = psBInfo->uDepth + 1;
			for (ZEL_UINT32 uSucc = 0; uSucc < psC->uNumSuccs; uSucc++) {
				CODEBLOCK *psS = psC->asSuccs[uSucc].psDest;
				// An edge straight to the immediate post-dominator has an empty path and controls
				// nothing. In a diamond where A branches to T and F and both go to J, the edges T
				// -> J and F -> J are skipped, while A -> T and A -> F are recorded with J as
				// their end.
				if (psS == psB) {
					continue;
				}
				CTRL_DEP_EDGE *psEdge = ZorAllocType<CTRL_DEP_EDGE>(psState);
				std::memset(psEdge, 0, sizeof(*psEdge));
				psEdge->psDest = psS;
				psEdge->psEndBlock = psB;
				psEdge->psSrc = psC;
				psEdge->uSuccIdx = uSucc;
				AppendToListFixItrs(&psTable->sEdges, &psEdge->sListEntry);
			}
		}
		// Children come off the stack in array order.
		for (ZEL_UINT32 uChild = psNode->uNumChildren; uChild-- > 0;) {
			ZorStackPush(psState, psStack, &psNode->apsChildren[uChild]);
		}
	}
	ZorStackDelete(psState, psStack);

	for (ZOR_LIST_ENTRY *psEntry = psTable->sEdges.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		const CTRL_DEP_EDGE *psEdge = ZOR_CONTAINING_RECORD(psEntry, CTRL_DEP_EDGE, sListEntry);
		InfoOf(psState, psTable, psEdge->psDest)->uNumPathStarts++;
		InfoOf(psState, psTable, psEdge->psEndBlock)->uNumPathEnds++;
	}

	// Reverse pre-order has every child before its parent.
	for (ZEL_UINT32 uPos = uOrderCount; uPos-- > 0;) {
		CODEBLOCK *psB = apsOrder[uPos];
		CTRL_DEP_INFO *psInfo = InfoOf(psState, psTable, psB);
		// With the children added, iOpen is the number of edges whose path passes through this
		// block: paths started in its subtree minus paths ended there. In the diamond T and F get
		// 1 each and J gets 0 - 2 + 1 + 1 = 0. The value can be negative on the way, hence the
		// signed type.
		ZEL_INT64 iOpen = static_cast<ZEL_INT64>(psInfo->uNumPathStarts) - static_cast<ZEL_INT64>(psInfo->uNumPathEnds);
		ZEL_UINT64 uSize = 1;
		const CODEBLOCK_TREE_NODE *psNode = &psB->sPostDomNode;
		for (ZEL_UINT32 uChild = 0; uChild < psNode->uNumChildren; uChild++) {
			const CTRL_DEP_INFO *psChildInfo = InfoOf(psState, psTable, psNode->apsChildren[uChild]);
			iOpen += psChildInfo->iOpenPaths;
			uSize += psChildInfo->uSubtreeSize;
		}
		psInfo->iOpenPaths = static_cast<ZEL_INT32>(iOpen);
		psInfo->uSubtreeSize = static_cast<ZEL_UINT32>(uSize);
		// Copying every passing edge into a block that many paths cross costs
		// more than walking its subtree when asked.
		if (psNode->uNumChildren > 0 && iOpen + 1 >= static_cast<ZEL_INT64>(uSize)) {
			// For a block with three leaf children uSize is 4: with 3 open paths 3 + 1 >= 4 holds
			// and the block gives up its list, with 2 it keeps one.
			psInfo->bOwnList = ZEL_FALSE;
		} else {
			psInfo->bOwnList = ZEL_TRUE;
			// A query from an ancestor stops at this block's list, so to the ancestors the whole
			// subtree costs one visit.
			psInfo->uSubtreeSize = 1;
		}
	}

	// Parents come first in this order, so a parent's psListOwner is final before a child inherits
	// it.
	for (ZEL_UINT32 uPos = 0; uPos < uOrderCount; uPos++) {
		CODEBLOCK *psB = apsOrder[uPos];
		CODEBLOCK *psP = psB->sPostDomNode.psParent;
		if (psP == NULL) {
			continue;
		}
		const CTRL_DEP_INFO *psPInfo = InfoOf(psState, psTable, psP);
		// The owner is the nearest proper ancestor with a full list, not the block itself; it
		// stays NULL when there is none.
		InfoOf(psState, psTable, psB)->psListOwner = psPInfo->bOwnList ? psP : psPInfo->psListOwner;
	}
	ZorFree(psState, &apsOrder, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));

	for (ZOR_LIST_ENTRY *psEntry = psTable->sEdges.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		CTRL_DEP_EDGE *psEdge = ZOR_CONTAINING_RECORD(psEntry, CTRL_DEP_EDGE, sListEntry);
		ZEL_UINT32 uEndDepth = InfoOf(psState, psTable, psEdge->psEndBlock)->uDepth;
		// Files the edge at its destination, whether or not that block keeps a full list, then
		// jumps from list owner to list owner. Blocks skipped by the jumps find the edge again by
		// searching below themselves.
		for (CODEBLOCK *psWalk = psEdge->psDest; psWalk != NULL;) {
			CTRL_DEP_INFO *psInfo = InfoOf(psState, psTable, psWalk);
			// All blocks on this walk lie on one tree path, so comparing depths is enough to tell
			// when the end block is reached. With the end at depth 1 and owners at depths 4, 2 and
			// 1, the edge is filed at 4 and 2.
			if (psInfo->uDepth <= uEndDepth) {
				break;
			}
			AppendDep(psState, psInfo, psEdge);
			psWalk = psInfo->psListOwner;
		}
	}
	return psTable;
}

// The list nodes go first, then the edges they refer to, then the arrays. The sizes passed to
// ZorFree are rebuilt from uNumBlocks, so that field must still hold the value used at allocation.
void FreeControlDependences(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, CFG *psCfg)
{
	(void)psCfg;
	if (psTable == NULL) {
		return;
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psTable->uNumBlocks; uBlock++) {
		CTRL_DEP_LIST_NODE *psNode = psTable->asBlocks[uBlock].sDeps.psHead;
		while (psNode != NULL) {
			// Read before the node is released, since the link is stored inside it.
			CTRL_DEP_LIST_NODE *psNext = psNode->psNext;
			ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_LIST_NODE)));
			psNode = psNext;
		}
	}
	while (psTable->sEdges.psHead != NULL) {
		CTRL_DEP_EDGE *psEdge = ZOR_CONTAINING_RECORD(psTable->sEdges.psHead, CTRL_DEP_EDGE, sListEntry);
		RemoveFromListFixItrs(&psTable->sEdges, &psEdge->sListEntry);
		ZorFree(psState, &psEdge, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_EDGE)));
	}
	ZorFree(psState, &psTable->asBlocks,
	        ZorArraySize(psState, psTable->uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_INFO))));
	ZorFree(psState, &psTable, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_TABLE)));
}

// Prepares the walk without producing an edge: psEdge stays NULL until the first CtrlDepItr_Next.
// The table must outlive the iterator, which keeps pointers into it.
void CtrlDepItr_Init(ZOR_STATE *psState, CTRL_DEP_TABLE *psTable, CODEBLOCK *psBlock, CTRL_DEP_ITERATOR *psItr)
{
	CTRL_DEP_INFO *psInfo = InfoOf(psState, psTable, psBlock);
	psItr->psState = psState;
	psItr->psTable = psTable;
	psItr->psStack = NULL;
	// An edge counts for psBlock when its end lies above psBlock, so the block's own depth is the
	// bound for the whole walk.
	psItr->uDepthLimit = psInfo->uDepth;
	psItr->psCurrent = psBlock;
	psItr->psListNode = psInfo->sDeps.psHead;
	psItr->psEdge = NULL;
}

// Resumes a depth-first walk and stops at the next matching edge. A block with a full list is not
// searched further down, because that list already covers the edges from below; this also keeps an
// edge from being returned twice.
void CtrlDepItr_Next(CTRL_DEP_ITERATOR *psItr)
{
	ZOR_STATE *psState = psItr->psState;
	CTRL_DEP_TABLE *psTable = psItr->psTable;
	for (;;) {
		while (psItr->psListNode != NULL) {
			CTRL_DEP_LIST_NODE *psNode = psItr->psListNode;
			psItr->psListNode = psNode->psNext;
			// Lists found below the starting block can hold edges that end at or beneath it.
			// Starting from depth 2, an edge ending at depth 1 is returned, while one ending at
			// depth 2 or 3 is passed over.
			if (InfoOf(psState, psTable, psNode->psEdge->psEndBlock)->uDepth < psItr->uDepthLimit) {
				psItr->psEdge = psNode->psEdge;
				return;
			}
		}
		if (psItr->psCurrent != NULL && !InfoOf(psState, psTable, psItr->psCurrent)->bOwnList) {
			// The edges passing through it start somewhere below.
			if (psItr->psStack == NULL) {
				psItr->psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_FRAME)));
			}
			CTRL_DEP_FRAME sFrame = {psItr->psCurrent, 0};
			ZorStackPush(psState, psItr->psStack, &sFrame);
		}
		// Marks the block as dealt with, so that it is not pushed a second time on the next call.
		psItr->psCurrent = NULL;
		for (;;) {
			// Either the starting block had a full list or the search has emptied its stack;
			// further calls keep returning NULL.
			if (psItr->psStack == NULL) {
				psItr->psEdge = NULL;
				return;
			}
			CTRL_DEP_FRAME *psElem = static_cast<CTRL_DEP_FRAME *>(ZorStackTop(psItr->psStack));
			ZOR_ASSERT(psElem != NULL);
			if (psElem->uChild >= psElem->psBlock->sPostDomNode.uNumChildren) {
				ZorStackPop(psState, psItr->psStack);
				// The stack is released when its last frame goes, so running the walk to its end
				// leaves nothing to clean up.
				if (ZorStackEmpty(psItr->psStack)) {
					ZorStackDelete(psState, psItr->psStack);
					psItr->psStack = NULL;
				}
				continue;
			}
			// The child index is advanced in the frame on the stack itself, so the walk goes on
			// with the next sibling after this child's subtree.
			CODEBLOCK *psChild = psElem->psBlock->sPostDomNode.apsChildren[psElem->uChild++];
			psItr->psCurrent = psChild;
			psItr->psListNode = InfoOf(psState, psTable, psChild)->sDeps.psHead;
			break;
		}
	}
}

/* Control-dependence graph. */

namespace {

// The caller fills in the union member that suits the list: psBlock for region children, psRegion
// for parent regions.
CTRL_DEP_NODE_ENTRY *NewNodeEntry(ZOR_STATE *psState, ZOR_LIST *psList)
{
	CTRL_DEP_NODE_ENTRY *psEntry = ZorAllocType<CTRL_DEP_NODE_ENTRY>(psState);
	std::memset(psEntry, 0, sizeof(*psEntry));
	AppendToListFixItrs(psList, &psEntry->sListEntry);
	return psEntry;
}

// The region belongs to the successor slot of psParent that the caller stores it in, and
// CDG_Destroy frees it from there.
CTRL_DEP_REGION *NewRegion(ZOR_STATE *psState, CTRL_DEP_BLOCK *psParent)
{
	CTRL_DEP_REGION *psRegion = ZorAllocType<CTRL_DEP_REGION>(psState);
	std::memset(psRegion, 0, sizeof(*psRegion));
	psRegion->eCtrlDepType = CTRL_DEP_TYPE_REGION;
	psRegion->psParent = psParent;
	return psRegion;
}

// The region of successor uSuccIdx of the branching block, made on first need.
CTRL_DEP_REGION *GetSuccRegion(ZOR_STATE *psState, CTRL_DEP_BLOCK *psCtrlDepBlock, ZEL_UINT32 uSuccIdx)
{
	if (psCtrlDepBlock->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
		ZOR_ASSERT(uSuccIdx < psCtrlDepBlock->u.sBlock.u.sSwitch.uSuccCount);
		CTRL_DEP_SWITCH_SUCC *psSucc = &psCtrlDepBlock->u.sBlock.u.sSwitch.asSuccs[uSuccIdx];
		if (psSucc->psSucc == NULL) {
			ZOR_ASSERT(psCtrlDepBlock->u.sBlock.u.sSwitch.asSuccs[uSuccIdx].psSucc == NULL);
			psSucc->psSucc = NewRegion(psState, psCtrlDepBlock);
		}
		return psSucc->psSucc;
	}
	ZOR_ASSERT(psCtrlDepBlock->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK);
	CTRL_DEP_COND *psCond = &psCtrlDepBlock->u.sBlock.u.sCond;
	// For a conditional block successor 0 is the true side and successor 1 the false side.
	if (uSuccIdx == 0) {
		if (psCond->psTrueSucc == NULL) {
			ZOR_ASSERT(psCtrlDepBlock->u.sBlock.u.sCond.psTrueSucc == NULL);
			psCond->psTrueSucc = NewRegion(psState, psCtrlDepBlock);
		}
		return psCond->psTrueSucc;
	}
	ZOR_ASSERT(uSuccIdx == 1);
	if (psCond->psFalseSucc == NULL) {
		ZOR_ASSERT(psCtrlDepBlock->u.sBlock.u.sCond.psFalseSucc == NULL);
		psCond->psFalseSucc = NewRegion(psState, psCtrlDepBlock);
	}
	return psCond->psFalseSucc;
}

// Frees the region and its child entries, but not the block nodes they name, which live in the
// graph's array. A successor that controls nothing has a NULL region and is skipped.
void FreeRegion(ZOR_STATE *psState, CTRL_DEP_REGION **ppsRegion)
{
	if (*ppsRegion == NULL) {
		return;
	}
	CDG_FreeNodeList(psState, &(*ppsRegion)->sChildren);
	ZorFree(psState, ppsRegion, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_REGION)));
}

} // namespace

// Makes a node for each block, then lets CDG_BuildBlock add the regions. The nodes must all exist
// first, because the step for one block writes into the nodes of the blocks that depend on it.
CTRL_DEP_GRAPH *CDG_Create(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bCreate)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	CTRL_DEP_GRAPH *psCtrlDepGraph = ZorAllocType<CTRL_DEP_GRAPH>(psState);
	std::memset(psCtrlDepGraph, 0, sizeof(*psCtrlDepGraph));
	psCtrlDepGraph->uNumBlocks = uNumBlocks;
	psCtrlDepGraph->bSetIDomOfFirst = bCreate ? ZEL_TRUE : ZEL_FALSE;
	psCtrlDepGraph->asBlocks = ZorAllocArray<CTRL_DEP_BLOCK>(psState, uNumBlocks);
	std::memset(psCtrlDepGraph->asBlocks, 0, sizeof(CTRL_DEP_BLOCK) * uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psCFGBlock = psCfg->apsAllBlocks[uBlock];
		ZOR_ASSERT(psCFGBlock->uIdx == uBlock);
		CTRL_DEP_BLOCK *psNode = &psCtrlDepGraph->asBlocks[uBlock];
		psNode->u.sBlock.psBlock = psCFGBlock;
		switch (psCFGBlock->eType) {
		case CBTYPE_COND:
			psNode->eCtrlDepType = CTRL_DEP_TYPE_COND_BLOCK;
			psNode->u.sBlock.u.sCond.uPredNum = psCFGBlock->u.sCond.sPredSrc.uNumber;
			break;
		case CBTYPE_UNCOND:
			psNode->eCtrlDepType = CTRL_DEP_TYPE_COND_BLOCK;
			// An unconditional block shares the condition layout, so a region for its single edge,
			// as in a block that jumps to itself, lands in psTrueSucc.
			psNode->u.sBlock.u.sCond.uPredNum = ZOR_UNDEF;
			break;
		case CBTYPE_SWITCH: {
			const CODEBLOCK_SWITCH *psSwitch = &psCFGBlock->u.sSwitch;
			CTRL_DEP_SWITCH *psNodeSwitch = &psNode->u.sBlock.u.sSwitch;
			psNode->eCtrlDepType = CTRL_DEP_TYPE_SWITCH_BLOCK;
			psNodeSwitch->sSelector = psSwitch->sArg;
			psNodeSwitch->uDefaultSucc = psSwitch->uDefaultSucc;
			psNodeSwitch->bStatic = psCFGBlock->bStatic;
			psNodeSwitch->uSuccCount = psCFGBlock->uNumSuccs;
			psNodeSwitch->asSuccs = ZorAllocArray<CTRL_DEP_SWITCH_SUCC>(psState, psCFGBlock->uNumSuccs);
			std::memset(psNodeSwitch->asSuccs, 0, sizeof(CTRL_DEP_SWITCH_SUCC) * psCFGBlock->uNumSuccs);
			// Counts first, so that the value arrays can be allocated at their exact size. Case
			// successors {1, 0, 1} with values {5, 6, 7} give counts 1 and 2, and the second pass
			// fills {6} and {5, 7}.
			for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
				ZEL_UINT32 uSucc = psSwitch->auCaseSuccs[uCase];
				ZOR_ASSERT(uSucc < psCFGBlock->uNumSuccs);
				psNodeSwitch->asSuccs[uSucc].uNumCaseValues++;
			}
			for (ZEL_UINT32 uSucc = 0; uSucc < psCFGBlock->uNumSuccs; uSucc++) {
				CTRL_DEP_SWITCH_SUCC *psSucc = &psNodeSwitch->asSuccs[uSucc];
				psSucc->bIsDefault = uSucc == psSwitch->uDefaultSucc ? ZEL_TRUE : ZEL_FALSE;
				if (psSucc->uNumCaseValues > 0) {
					psSucc->auCaseValues = ZorAllocArray<ZEL_UINT32>(psState, psSucc->uNumCaseValues);
				}
				// Reset to serve as the fill index; the second pass brings it back to the
				// allocated count, which CDG_Destroy uses as the array size.
				psSucc->uNumCaseValues = 0;
			}
			for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
				CTRL_DEP_SWITCH_SUCC *psSucc = &psNodeSwitch->asSuccs[psSwitch->auCaseSuccs[uCase]];
				psSucc->auCaseValues[psSucc->uNumCaseValues++] = psSwitch->auCaseValues[uCase];
			}
			break;
		}
		case CBTYPE_EXIT:
			psNode->eCtrlDepType = CTRL_DEP_TYPE_EXIT_BLOCK;
			break;
		default:
			// Nodes not reached yet are still zero, which reads as a condition block with NULL
			// regions, so the partly built graph can be torn down.
			CDG_Destroy(psState, &psCtrlDepGraph);
			ZOR_UNREACHABLE();
		}
	}
	ZOR_ASSERT(psCfg->psEntry != NULL && psCfg->psEntry->uIdx < uNumBlocks);
	psCtrlDepGraph->psRoot = &psCtrlDepGraph->asBlocks[psCfg->psEntry->uIdx];
	DoOnCfgBlocks(psState, psCfg, NULL, CDG_BuildBlock, ZEL_TRUE, psCtrlDepGraph);
	return psCtrlDepGraph;
}

void CDG_BuildBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	CTRL_DEP_GRAPH *psCtrlDepGraph = static_cast<CTRL_DEP_GRAPH *>(pvUserData);
	ZOR_ASSERT(psCtrlDepGraph->asBlocks);
	ZOR_ASSERT(psBlock->uIdx < psCtrlDepGraph->uNumBlocks);
	CTRL_DEP_BLOCK *psBranchNode = &psCtrlDepGraph->asBlocks[psBlock->uIdx];
	for (ZEL_UINT32 uSuccIdx = 0; uSuccIdx < psBlock->uNumSuccs; uSuccIdx++) {
		CTRL_DEP_REGION *psRegion = NULL;
		CODEBLOCK *psCtrlDepCodeBlock = psBlock->asSuccs[uSuccIdx].psDest;
		// Climbs the post-dominator tree from the successor until a block post-dominates the
		// branching block. The separate test for psBlock itself keeps a loop header dependent on
		// its own branch.
		while (psCtrlDepCodeBlock == psBlock || !PostDominates(psState, psBlock, psCtrlDepCodeBlock)) {
			ZOR_ASSERT(!IsExitBlock(psCtrlDepCodeBlock));
			ZOR_ASSERT(psCtrlDepCodeBlock->uIdx < psCtrlDepGraph->uNumBlocks);
			CTRL_DEP_BLOCK *psCtrlDepBlock = &psCtrlDepGraph->asBlocks[psCtrlDepCodeBlock->uIdx];
			ZOR_ASSERT(psCtrlDepBlock->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
			           psCtrlDepBlock->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
			ZOR_ASSERT(psCtrlDepBlock->u.sBlock.psBlock == psCtrlDepCodeBlock);
			// Made on the first dependent block, so an edge that controls nothing leaves its
			// region NULL.
			if (psRegion == NULL) {
				psRegion = GetSuccRegion(psState, psBranchNode, uSuccIdx);
			}
			// Only this walk fills psRegion, and a node it added is the last
			// parent on the node's list: one look, not a scan of every parent.
			const ZOR_LIST_ENTRY *psLastParent = psCtrlDepBlock->u.sBlock.sParentRegions.psTail;
			if (psLastParent == NULL || CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psLastParent)->u.psRegion != psRegion) {
				NewNodeEntry(psState, &psRegion->sChildren)->u.psBlock = psCtrlDepBlock;
				if (psCtrlDepGraph->bSetIDomOfFirst && psCtrlDepBlock->u.sBlock.psIDomOfFirst == NULL) {
					psCtrlDepBlock->u.sBlock.psIDomOfFirst = psCtrlDepCodeBlock->sDomNode.psParent;
				}
				NewNodeEntry(psState, &psCtrlDepBlock->u.sBlock.sParentRegions)->u.psRegion = psRegion;
			}
			psCtrlDepCodeBlock = psCtrlDepCodeBlock->sPostDomNode.psParent;
			ZOR_ASSERT(psCtrlDepCodeBlock != NULL);
		}
	}
}

// Frees the entries but not the blocks or regions they point to.
void CDG_FreeNodeList(ZOR_STATE *psState, ZOR_LIST *psList)
{
	while (psList->psHead != NULL) {
		CTRL_DEP_NODE_ENTRY *psEntry = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psList->psHead);
		RemoveFromListFixItrs(psList, &psEntry->sListEntry);
		ZorFree(psState, &psEntry, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_NODE_ENTRY)));
	}
}

// Accepts a graph that is NULL or only partly filled, and clears the caller's pointer at the end.
void CDG_Destroy(ZOR_STATE *psState, CTRL_DEP_GRAPH **ppsGraph)
{
	CTRL_DEP_GRAPH *psGraph = *ppsGraph;
	if (psGraph == NULL) {
		return;
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psGraph->uNumBlocks; uBlock++) {
		CTRL_DEP_BLOCK *psNode = &psGraph->asBlocks[uBlock];
		if (psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK) {
			FreeRegion(psState, &psNode->u.sBlock.u.sCond.psTrueSucc);
			FreeRegion(psState, &psNode->u.sBlock.u.sCond.psFalseSucc);
		} else if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
			CTRL_DEP_SWITCH *psSwitch = &psNode->u.sBlock.u.sSwitch;
			for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount && psSwitch->asSuccs != NULL; uSucc++) {
				CTRL_DEP_SWITCH_SUCC *psSucc = &psSwitch->asSuccs[uSucc];
				FreeRegion(psState, &psSucc->psSucc);
				ZorFree(psState, &psSucc->auCaseValues,
				        ZorArraySize(psState, psSucc->uNumCaseValues, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
			}
			ZorFree(psState, &psSwitch->asSuccs,
			        ZorArraySize(psState, psSwitch->uSuccCount, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_SWITCH_SUCC))));
		}
		// This list lies outside the inner union, so it is valid for all node types, the exit
		// included. Its entries may name regions freed above, but they are released without
		// following that pointer.
		CDG_FreeNodeList(psState, &psNode->u.sBlock.sParentRegions);
	}
	ZorFree(psState, &psGraph->asBlocks,
	        ZorArraySize(psState, psGraph->uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_BLOCK))));
	ZorFree(psState, &psGraph, static_cast<ZEL_UINT32>(sizeof(CTRL_DEP_GRAPH)));
	*ppsGraph = NULL;
}
