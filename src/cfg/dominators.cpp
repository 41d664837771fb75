// Dominator and post-dominator trees (Lengauer-Tarjan with path compression),
// numbered in pre-order for constant-time dominance, loop headers, dominance
// frontiers and dominator-tree walks.
//
// Programs can have tens of thousands of blocks in a chain, so every walk
// here keeps its own pooled stack instead of recursing.
#include "cfg/dominators.h"

#include <cstring>

#include "base/pool_alloc.h"

namespace {

// Number 0 is a virtual root above every real root (the entry; the exit
// and the no-return blocks), so that several roots share one forest.
const ZEL_UINT32 DOM_NONE = ZOR_UNDEF;

// Record for one numbered vertex. Vertices refer to each other by depth-first number, so a smaller
// number means found earlier. uLabel names the vertex with the lowest semi-dominator met so far on
// the compressed path. uDom is provisional until the last loop of ComputeDominators.
typedef struct DOM_INFO_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uParent;
	ZEL_UINT32 uAncestor;
	ZEL_UINT32 uLabel;
	ZEL_UINT32 uSemiDom;
	// Next member of the bucket this vertex is in; DOM_NONE at the end.
	ZEL_UINT32 uBucketNext;
	// First member of the bucket of vertices whose semi-dominator is this one.
	ZEL_UINT32 uBucketHead;
	// May hold another vertex that shares the same immediate dominator rather than the dominator
	// itself, until the ascending pass at the end of ComputeDominators resolves it.
	ZEL_UINT32 uDom;
} DOM_INFO;

// A block on a depth-first walk and the edge it continues with.
typedef struct DOM_FRAME_TAG {
	CODEBLOCK *psBlock;
	// NumberFrom counts this down as edges still to take; the other walks count it up as the next
	// edge or child to take.
	ZEL_UINT32 uEdge;
	// Used by FillChildrenFrom to keep the child count while the node's own count serves as a fill
	// cursor.
	ZEL_UINT32 uSaved;
} DOM_FRAME;

// Borrowing this bit requires real block indices below 0x80000000. While a block carries the mark
// its uIdx cannot be used as an array index.
const ZEL_UINT32 FCD_MARK = 0x80000000U;

// bForward picks the dominator node, otherwise the post-dominator node, which lets one set of
// routines build both trees.
CODEBLOCK_TREE_NODE *TreeNode(CODEBLOCK *psBlock, ZEL_BOOL bForward)
{
	return bForward ? &psBlock->sDomNode : &psBlock->sPostDomNode;
}

// Byte size handed to ZorFree. The count has to be the one the child array was allocated with, so
// uNumChildren must be back at its full value by then.
ZEL_UINT32 ChildArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
}

void CheckPredArray(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->uNumPreds == 0 || psBlock->asPreds != NULL);
}

// Neighbours along the walk: successors forward, predecessors backward.
ZEL_UINT32 WalkNeighbourCount(ZOR_STATE *psState, const CODEBLOCK *psBlock, ZEL_BOOL bForward)
{
	if (bForward) {
		return psBlock->uNumSuccs;
	}
	CheckPredArray(psState, psBlock);
	return psBlock->uNumPreds;
}

CODEBLOCK *WalkNeighbour(const CODEBLOCK *psBlock, ZEL_BOOL bForward, ZEL_UINT32 uIdx)
{
	return bForward ? psBlock->asSuccs[uIdx].psDest : psBlock->asPreds[uIdx].psDest;
}

// State of one tree calculation. auDfsNum and asInfo are inverse maps: a block with number n has
// auDfsNum[uIdx] == n and asInfo[n].psBlock pointing back at it. NumberFrom and FillChildrenFrom
// share psStack in turn, and each leaves it empty.
typedef struct DOM_CALC_TAG {
	ZOR_STATE *psState;
	CFG *psCfg;
	ZEL_BOOL bForward;
	// Depth-first number per block by uIdx; 0 = not reached.
	ZEL_UINT32 *auDfsNum;
	DOM_INFO *asInfo;
	ZEL_UINT32 uNextNum;
	// Depth-first frames.
	ZOR_STACK *psStack;
	// Vertex numbers of a path being compressed.
	ZOR_STACK *psPathStack;
} DOM_CALC;

// Numbers start at 1, which keeps 0 free to mean both "not reached" in auDfsNum and the virtual
// root in asInfo. A new vertex is its own label and semi-dominator and has no ancestor, so Eval
// returns it unchanged until it is linked.
void NumberVertex(DOM_CALC *psCalc, CODEBLOCK *psBlock, ZEL_UINT32 uParent)
{
	ZEL_UINT32 uNum = psCalc->uNextNum++;
	DOM_INFO *psInfo = &psCalc->asInfo[uNum];
	psInfo->psBlock = psBlock;
	psInfo->uParent = uParent;
	psInfo->uAncestor = DOM_NONE;
	psInfo->uLabel = uNum;
	psInfo->uSemiDom = uNum;
	psInfo->uBucketNext = DOM_NONE;
	psInfo->uBucketHead = DOM_NONE;
	psInfo->uDom = DOM_NONE;
	psCalc->auDfsNum[psBlock->uIdx] = uNum;
}

// Depth-first numbering from one root; neighbours from the last edge to the first.
void NumberFrom(DOM_CALC *psCalc, CODEBLOCK *psRoot)
{
	ZOR_STATE *psState = psCalc->psState;
	ZOR_ASSERT(psRoot->psOwner == psCalc->psCfg);
	// Each root hangs below record 0. The post-dominator walk may start from several roots, and
	// this shared parent is what lets their vertices be compared.
	NumberVertex(psCalc, psRoot, 0);
	DOM_FRAME sFrame = {psRoot, WalkNeighbourCount(psState, psRoot, psCalc->bForward), 0};
	ZorStackPush(psState, psCalc->psStack, &sFrame);
	while (!ZorStackEmpty(psCalc->psStack)) {
		DOM_FRAME *psTop = static_cast<DOM_FRAME *>(ZorStackTop(psCalc->psStack));
		if (psTop->uEdge == 0) {
			ZorStackPop(psState, psCalc->psStack);
			continue;
		}
		// The edge is consumed before the neighbour's frame goes on top, so the walk resumes with
		// the next one. A block with 3 edges takes edges 2, 1 and 0.
		psTop->uEdge--;
		CODEBLOCK *psFrom = psTop->psBlock;
		CODEBLOCK *psNext = WalkNeighbour(psFrom, psCalc->bForward, psTop->uEdge);
		ZOR_ASSERT(psNext != NULL && psNext->uIdx < psCalc->psCfg->uNumBlocks);
		// Reached before, from this root or an earlier one. Numbering it again would break the
		// one-to-one match between blocks and records.
		if (psCalc->auDfsNum[psNext->uIdx] != 0) {
			continue;
		}
		NumberVertex(psCalc, psNext, psCalc->auDfsNum[psFrom->uIdx]);
		DOM_FRAME sNext = {psNext, WalkNeighbourCount(psState, psNext, psCalc->bForward), 0};
		ZorStackPush(psState, psCalc->psStack, &sNext);
	}
}

// The vertex of lowest semi-dominator on v's path in the forest, compressing the path.
ZEL_UINT32 Eval(DOM_CALC *psCalc, ZEL_UINT32 uVertex)
{
	ZOR_STATE *psState = psCalc->psState;
	DOM_INFO *asInfo = psCalc->asInfo;
	// An unlinked vertex is the root of its own forest tree, and no path lies above it to search.
	if (asInfo[uVertex].uAncestor == DOM_NONE) {
		return uVertex;
	}
	ZEL_UINT32 uWalk = uVertex;
	// Collects the vertices that are more than one step below the forest root. With links 5 to 4
	// to 3 to 2, where 2 is the root, 5 and 4 are pushed and the walk stops at 3, whose link is
	// already as short as it can be.
	while (asInfo[asInfo[uWalk].uAncestor].uAncestor != DOM_NONE) {
		ZorStackPush(psState, psCalc->psPathStack, &uWalk);
		uWalk = asInfo[uWalk].uAncestor;
	}
	// Nearest the root first, as the recursive form would.
	while (!ZorStackEmpty(psCalc->psPathStack)) {
		ZEL_UINT32 uPath = *static_cast<ZEL_UINT32 *>(ZorStackTop(psCalc->psPathStack));
		ZorStackPop(psState, psCalc->psPathStack);
		DOM_INFO *psPath = &asInfo[uPath];
		DOM_INFO *psAncestor = &asInfo[psPath->uAncestor];
		// The ancestor was compressed just before, so its label already covers the path above it
		// and one comparison is enough. In the chain 5, 4, 3, 2, vertex 4 first takes the better
		// label of 3 and links to 2, then 5 takes the better label of 4 and links to 2.
		if (asInfo[psAncestor->uLabel].uSemiDom < asInfo[psPath->uLabel].uSemiDom) {
			psPath->uLabel = psAncestor->uLabel;
		}
		psPath->uAncestor = psAncestor->uAncestor;
	}
	return asInfo[uVertex].uLabel;
}

// Takes every node back to an unbuilt state. The child array is freed before uNumChildren is
// cleared because the count gives its size. Number 0 marks a node as unnumbered, which
// TreeAncestor rejects.
void ResetTree(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward)
{
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK_TREE_NODE *psNode = TreeNode(psCfg->apsAllBlocks[uBlock], bForward);
		psNode->psParent = NULL;
		ZorFree(psState, &psNode->apsChildren, ChildArraySize(psState, psNode->uNumChildren));
		psNode->uNumChildren = 0;
		psNode->uPreNum = 0;
		psNode->uLastNum = 0;
	}
}

// Semi-dominators and immediate dominators over the numbered vertices.
void ComputeDominators(DOM_CALC *psCalc, ZEL_UINT32 uLastNum)
{
	ZOR_STATE *psState = psCalc->psState;
	CFG *psCfg = psCalc->psCfg;
	DOM_INFO *asInfo = psCalc->asInfo;
	// Descending order matters: when uW is handled, the vertices with higher numbers already have
	// their semi-dominators and are linked. The unsigned counter ends at 0, so the virtual root is
	// not processed.
	for (ZEL_UINT32 uW = uLastNum; uW >= 1; uW--) {
		DOM_INFO *psW = &asInfo[uW];
		CODEBLOCK *psBlock = psW->psBlock;
		// The tree edge from the parent (the virtual root for a root) bounds the semi-dominator.
		psW->uSemiDom = psW->uParent;
		// Dominance looks at the edges against the walk: predecessors for dominators, successors
		// for post-dominators.
		ZEL_UINT32 uAdjCount = psCalc->bForward ? psBlock->uNumPreds : psBlock->uNumSuccs;
		if (psCalc->bForward) {
			CheckPredArray(psState, psBlock);
		}
		for (ZEL_UINT32 uAdj = uAdjCount; uAdj-- > 0;) {
			CODEBLOCK *psAdjBlock = psCalc->bForward ? psBlock->asPreds[uAdj].psDest : psBlock->asSuccs[uAdj].psDest;
			ZOR_ASSERT(psAdjBlock->uIdx < psCfg->uNumBlocks);
			ZEL_UINT32 uT = psCalc->auDfsNum[psAdjBlock->uIdx];
			// A neighbour the walk did not reach lies on no path from a root and must not
			// influence the result.
			if (uT == 0) {
				continue;
			}
			// A lower-numbered neighbour is itself a candidate, and a self edge gives uW, which
			// cannot beat the parent. A higher-numbered one contributes the best semi-dominator on
			// its linked path. In the post-dominator walk, a block leading both to the exit and to
			// a separate no-return root can get 0 this way and become a root.
			ZEL_UINT32 uSemi = uT <= uW ? uT : asInfo[Eval(psCalc, uT)].uSemiDom;
			if (uSemi < psW->uSemiDom) {
				psW->uSemiDom = uSemi;
			}
		}
		DOM_INFO *psSemi = &asInfo[psW->uSemiDom];
		// The vertex waits in the bucket of its semi-dominator until the tree path between them is
		// linked. It sits in one bucket at a time, so a single next link per record suffices.
		psW->uBucketNext = psSemi->uBucketHead;
		psSemi->uBucketHead = uW;

		ZEL_UINT32 uParent = psW->uParent;
		// uW has to be linked before the parent's bucket is drained, because the Eval calls below
		// must see uW on the paths they search.
		psW->uAncestor = uParent;
		DOM_INFO *psParent = &asInfo[uParent];
		for (ZEL_UINT32 uV = psParent->uBucketHead; uV != DOM_NONE; uV = asInfo[uV].uBucketNext) {
			ZOR_ASSERT_TEXT(asInfo[uV].uSemiDom == uParent, "asInfo[u].uSemiDom == i");
			ZEL_UINT32 uU = Eval(psCalc, uV);
			// If some vertex uU on the path has a lower semi-dominator, uV shares the immediate
			// dominator of uU, which may not be known yet, so uU is stored for now. Otherwise the
			// parent is the dominator.
			asInfo[uV].uDom = asInfo[uU].uSemiDom < asInfo[uV].uSemiDom ? uU : uParent;
		}
		// Emptied so that the parent's next child does not go through the same vertices again.
		psParent->uBucketHead = DOM_NONE;
	}
	// Ascending order makes the lookup final: uDom is smaller than uW, so its own entry has been
	// resolved. If vertex 7 has semi-dominator 2 but stored uDom 5, it takes over whatever vertex
	// 5 ended up with.
	for (ZEL_UINT32 uW = 1; uW <= uLastNum; uW++) {
		DOM_INFO *psW = &asInfo[uW];
		ZOR_ASSERT(psW->uDom != DOM_NONE);
		if (psW->uDom != psW->uSemiDom) {
			psW->uDom = asInfo[psW->uDom].uDom;
		}
	}
}

// Gives each block its child array. Children take their parent's slots from
// the end, in the order their depth-first visits finish.
void FillChildrenFrom(DOM_CALC *psCalc, CODEBLOCK *psRoot, ZEL_UINT32 *auVisited)
{
	ZOR_STATE *psState = psCalc->psState;
	ZEL_BOOL bForward = psCalc->bForward;
	// A no-return block may have been reached from the exit or an earlier root, in which case its
	// array is already filled.
	if (GetBit(auVisited, psRoot->uIdx)) {
		return;
	}
	CODEBLOCK *psEnter = psRoot;
	for (;;) {
		if (psEnter != NULL) {
			SetBit(auVisited, psEnter->uIdx, ZEL_TRUE);
			CODEBLOCK_TREE_NODE *psNode = TreeNode(psEnter, bForward);
			// The array is sized from the count CalcDominatorTree gathered. That count then
			// becomes the fill cursor and must drop to 0, so the frame keeps the original for
			// restoring.
			psNode->apsChildren = ZorAllocArray<CODEBLOCK *>(psState, psNode->uNumChildren);
			DOM_FRAME sFrame = {psEnter, 0, psNode->uNumChildren};
			ZorStackPush(psState, psCalc->psStack, &sFrame);
			psEnter = NULL;
		}
		if (ZorStackEmpty(psCalc->psStack)) {
			break;
		}
		DOM_FRAME *psTop = static_cast<DOM_FRAME *>(ZorStackTop(psCalc->psStack));
		CODEBLOCK *psBlock = psTop->psBlock;
		if (psTop->uEdge < WalkNeighbourCount(psState, psBlock, bForward)) {
			CODEBLOCK *psNext = WalkNeighbour(psBlock, bForward, psTop->uEdge++);
			if (!GetBit(auVisited, psNext->uIdx)) {
				psEnter = psNext;
			}
			continue;
		}
		CODEBLOCK_TREE_NODE *psBlockNode = TreeNode(psBlock, bForward);
		// The children of a tree node are reached only through it, so they have finished before it
		// does and each has taken its slot. A value other than 0 means that parent links and
		// counts disagree.
		ZOR_ASSERT(psBlockNode->uNumChildren == 0);
		psBlockNode->uNumChildren = psTop->uSaved;
		ZorStackPop(psState, psCalc->psStack);
		CODEBLOCK *psParentBlock = psBlockNode->psParent;
		if (psParentBlock != NULL) {
			CODEBLOCK_TREE_NODE *psParentNode = TreeNode(psParentBlock, bForward);
			ZOR_ASSERT(psParentNode->apsChildren != NULL && psParentNode->uNumChildren > 0);
			// Children finishing in the order A, B, C land in slots 2, 1 and 0, giving the array
			// C, B, A. CalcLoopHeaders depends on this reversed finishing order, so it is more
			// than a layout detail.
			psParentNode->uNumChildren--;
			psParentNode->apsChildren[psParentNode->uNumChildren] = psBlock;
		}
	}
}

// A block on a walk of a finished tree and the next child it descends into.
typedef struct TREE_FRAME_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uChild;
} TREE_FRAME;

// Gives every block of psRoot's subtree its pre-order number and the last
// number of its subtree, continuing from *puCounter.
void NumberSubtree(ZOR_STATE *psState, ZOR_STACK *psStack, CODEBLOCK *psRoot, ZEL_BOOL bForward,
                   ZEL_UINT32 *puCounter)
{
	// For a root with children a and b, where a has one child c, the numbers are root 1, a 2, c 3,
	// b 4. The last numbers are then root 4, a 3, c 3, b 4, so a subtree is one unbroken range.
	TreeNode(psRoot, bForward)->uPreNum = ++*puCounter;
	TREE_FRAME sRoot = {psRoot, 0};
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		TREE_FRAME *psTop = static_cast<TREE_FRAME *>(ZorStackTop(psStack));
		CODEBLOCK_TREE_NODE *psNode = TreeNode(psTop->psBlock, bForward);
		if (psTop->uChild < psNode->uNumChildren) {
			CODEBLOCK *psChild = psNode->apsChildren[psTop->uChild++];
			TreeNode(psChild, bForward)->uPreNum = ++*puCounter;
			TREE_FRAME sChild = {psChild, 0};
			ZorStackPush(psState, psStack, &sChild);
			continue;
		}
		// The children are finished, so the counter holds the highest number given out inside this
		// subtree.
		psNode->uLastNum = *puCounter;
		ZorStackPop(psState, psStack);
	}
}

// Numbers the whole forest: every block without a parent is a root, so the
// blocks outside the tree proper (an unreachable exit, infinite loops) are
// numbered alone and dominate only themselves.
void NumberTree(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward)
{
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(TREE_FRAME)));
	ZEL_UINT32 uCounter = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (TreeNode(psBlock, bForward)->psParent == NULL) {
			NumberSubtree(psState, psStack, psBlock, bForward, &uCounter);
		}
	}
	// Holds only if parent links and child arrays agree: a block with a parent that is absent from
	// that parent's array would stay unnumbered.
	ZOR_ASSERT(uCounter == psCfg->uNumBlocks);
	ZorStackDelete(psState, psStack);
}

// Whether psAncestor is psBlock or above it in the numbered tree.
ZEL_BOOL TreeAncestor(const CODEBLOCK_TREE_NODE *psAncestor, const CODEBLOCK_TREE_NODE *psBlock)
{
	// The subtree of psAncestor covers the range uPreNum to uLastNum. A node with range 2 to 3 is
	// above number 3 but not above number 4. An unnumbered ancestor is rejected outright, and an
	// unnumbered block fails the lower bound.
	return (psAncestor->uPreNum != 0 && psAncestor->uPreNum <= psBlock->uPreNum &&
	        psBlock->uPreNum <= psAncestor->uLastNum)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

} // namespace

// Builds one tree in a fixed order: reset, depth-first numbering, immediate dominators, parent
// links with child counts, child arrays sized by those counts, and last the pre-order ranges. It
// does not touch bDominatorsChanged; CalcDominators clears that flag once both trees exist.
void CalcDominatorTree(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward)
{
	ResetTree(psState, psCfg, bForward);
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	if (bForward) {
		ZOR_ASSERT(psCfg->psEntry != NULL);
	} else {
		ZOR_ASSERT(psCfg->psExit != NULL);
	}

	DOM_CALC sCalc;
	sCalc.psState = psState;
	sCalc.psCfg = psCfg;
	sCalc.bForward = bForward;
	sCalc.auDfsNum = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	std::memset(sCalc.auDfsNum, 0, sizeof(ZEL_UINT32) * uNumBlocks);
	ZEL_UINT32 uNumRecords = uNumBlocks + 1;
	// Fails if adding the virtual root's record wrapped the count to 0.
	ZOR_ASSERT(uNumRecords > uNumBlocks);
	sCalc.asInfo = ZorAllocArray<DOM_INFO>(psState, uNumRecords);
	// Record 0 is the virtual root.
	std::memset(&sCalc.asInfo[0], 0, sizeof(DOM_INFO));
	// Having no ancestor makes the virtual root the point where the path walk in Eval stops.
	sCalc.asInfo[0].uAncestor = DOM_NONE;
	sCalc.asInfo[0].uBucketNext = DOM_NONE;
	sCalc.asInfo[0].uBucketHead = DOM_NONE;
	sCalc.asInfo[0].uDom = DOM_NONE;
	sCalc.uNextNum = 1;
	sCalc.psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_FRAME)));
	sCalc.psPathStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));

	if (bForward) {
		NumberFrom(&sCalc, psCfg->psEntry);
	} else {
		// The exit comes first, so a no-return block becomes a root of its own only if it was not
		// reached from the exit.
		NumberFrom(&sCalc, psCfg->psExit);
		for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
			CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			// Uses the position in apsAllBlocks as the index, which relies on each block's uIdx
			// being equal to that position.
			if (psBlock->eType == CBTYPE_NORETURN && sCalc.auDfsNum[uBlock] == 0) {
				NumberFrom(&sCalc, psBlock);
			}
		}
	}

	ZEL_UINT32 uFinalDfsNum = sCalc.uNextNum;
	ZOR_ASSERT(uFinalDfsNum > 0);
	// With 5 blocks reached, the numbers are 1 to 5 and the next free one is 6.
	ZEL_UINT32 uNumReachableBlocks = uFinalDfsNum - 1;
	ZOR_ASSERT(uNumReachableBlocks <= psCfg->uNumBlocks);
	ZEL_BOOL bEmptyTree = ZEL_FALSE;
	// Forward, the one block allowed to be unreached is an exit without predecessors. Backward,
	// unreached blocks are accepted; if the exit also has no predecessors, the tree is left empty
	// and each block post-dominates only itself.
	if (uNumReachableBlocks < uNumBlocks) {
		if (bForward) {
			ZOR_ASSERT(psCfg->psExit != NULL);
			ZOR_ASSERT(psCfg->psExit->uNumPreds == 0);
			ZOR_ASSERT(uNumReachableBlocks == psCfg->uNumBlocks - 1);
		} else if (psCfg->psExit->uNumPreds == 0) {
			bEmptyTree = ZEL_TRUE;
		}
	}

	if (!bEmptyTree) {
		ZEL_UINT32 uLastNum = uNumReachableBlocks;
		ComputeDominators(&sCalc, uLastNum);
		// Links and counts have to be complete for the whole forest before the first child array
		// is allocated, since the count fixes its size.
		for (ZEL_UINT32 uNum = 1; uNum <= uLastNum; uNum++) {
			const DOM_INFO *psInfo = &sCalc.asInfo[uNum];
			// The virtual root is no block: its children are roots.
			if (psInfo->uDom != 0 && psInfo->uDom != DOM_NONE) {
				CODEBLOCK *psParent = sCalc.asInfo[psInfo->uDom].psBlock;
				TreeNode(psInfo->psBlock, bForward)->psParent = psParent;
				TreeNode(psParent, bForward)->uNumChildren++;
			}
		}

		ZEL_UINT32 *auVisited = ZorAllocBitArray(psState, uNumBlocks);
		if (bForward) {
			FillChildrenFrom(&sCalc, psCfg->psEntry, auVisited);
		} else {
			FillChildrenFrom(&sCalc, psCfg->psExit, auVisited);
			for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
				CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
				if (psBlock->eType == CBTYPE_NORETURN) {
					FillChildrenFrom(&sCalc, psBlock, auVisited);
				}
			}
		}
		ZorFree(psState, &auVisited, ZorBitArraySize(uNumBlocks));
	}

	// Runs for an empty tree too, so that each block still gets a non-zero number and a range of
	// its own.
	NumberTree(psState, psCfg, bForward);

	ZorStackDelete(psState, sCalc.psPathStack);
	ZorStackDelete(psState, sCalc.psStack);
	ZorFree(psState, &sCalc.asInfo, ZorArraySize(psState, uNumRecords, static_cast<ZEL_UINT32>(sizeof(DOM_INFO))));
	ZorFree(psState, &sCalc.auDfsNum, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

// The flag is cleared only after both directions are rebuilt, because Dominates, PostDominates and
// FindCommonDominator assert on it whichever tree they read.
void CalcDominators(ZOR_STATE *psState, CFG *psCfg)
{
	CalcDominatorTree(psState, psCfg, ZEL_TRUE);
	CalcDominatorTree(psState, psCfg, ZEL_FALSE);
	psCfg->bDominatorsChanged = ZEL_FALSE;
}

// A block dominates itself. Blocks of different graphs give false before the stale-tree assertion
// is reached. The answer comes from comparing number ranges, without walking the tree.
ZEL_BOOL Dominates(ZOR_STATE *psState, const CODEBLOCK *psDom, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psDom != NULL);
	if (psDom->psOwner != psBlock->psOwner) {
		return ZEL_FALSE;
	}
	const CFG *psCfg = psDom->psOwner;
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);
	return (psDom == psBlock || TreeAncestor(&psDom->sDomNode, &psBlock->sDomNode)) ? ZEL_TRUE : ZEL_FALSE;
}

// The argument order is the reverse of Dominates: the block comes first and the candidate
// post-dominator second. A block post-dominates itself.
ZEL_BOOL PostDominates(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psPostDom)
{
	ZOR_ASSERT_TEXT(psBlock != NULL, "psCh != NULL");
	if (psBlock->psOwner != psPostDom->psOwner) {
		return ZEL_FALSE;
	}
	const CFG *psCfg = psBlock->psOwner;
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);
	return (psPostDom == psBlock || TreeAncestor(&psPostDom->sPostDomNode, &psBlock->sPostDomNode)) ? ZEL_TRUE
	                                                                                                : ZEL_FALSE;
}

// The flag has the opposite sense to bForward in TreeNode: true selects the post-dominator tree
// here.
static CODEBLOCK *TreeParent(const CODEBLOCK *psBlock, ZEL_BOOL bPostDom)
{
	return bPostDom ? psBlock->sPostDomNode.psParent : psBlock->sDomNode.psParent;
}

// Marks the path from psBlock1 to its root, then climbs from psBlock2 to the first marked block,
// which is the nearest common one. The result is NULL when the blocks lie under different roots,
// as can happen among post-dominators. uIdx is changed temporarily and restored before returning.
CODEBLOCK *FindCommonDominator(ZOR_STATE *psState, CODEBLOCK *psBlock1, CODEBLOCK *psBlock2, ZEL_BOOL bPostDom)
{
	ZOR_ASSERT(psBlock1 != NULL);
	ZOR_ASSERT(psBlock2 != NULL);
	ZOR_ASSERT(psBlock1->psOwner == psBlock2->psOwner);
	// A stale tree may still name blocks that were freed.
	const CFG *psCfg = psBlock1->psOwner;
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);

	// Marks live in bit 31 of uIdx so that nothing is allocated.
	CODEBLOCK *psResult = NULL;
	for (CODEBLOCK *psWalk = psBlock1; psWalk != NULL; psWalk = TreeParent(psWalk, bPostDom)) {
		// psBlock2 is above psBlock1 or equal to it, so it is the answer and stays unmarked.
		if (psWalk == psBlock2) {
			psResult = psBlock2;
			break;
		}
		psWalk->uIdx |= FCD_MARK;
	}
	if (psResult == NULL) {
		for (CODEBLOCK *psWalk = psBlock2; psWalk != NULL; psWalk = TreeParent(psWalk, bPostDom)) {
			if ((psWalk->uIdx & FCD_MARK) != 0) {
				psResult = psWalk;
				break;
			}
		}
	}
	// The marks form an unbroken run starting at psBlock1, so stopping at the first unmarked block
	// clears all of them, also after the early exit above.
	for (CODEBLOCK *psWalk = psBlock1; psWalk != NULL && (psWalk->uIdx & FCD_MARK) != 0;
	     psWalk = TreeParent(psWalk, bPostDom)) {
		psWalk->uIdx &= ~FCD_MARK;
	}
	return psResult;
}

/* Loop headers. */

ZEL_BOOL BlockInLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psLoopHeader)
{
	// Starts at the block itself, so a header counts as inside its own loop, and outer loops are
	// found by following the header chain.
	for (const CODEBLOCK *psWalk = psBlock; psWalk != NULL; psWalk = psWalk->psLoopHeader) {
		if (psWalk == psLoopHeader) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Needs the links set by CalcLoopHeaders. A header has an edge into its loop; where that edge
// enters an inner loop at its header, the inner header's own link points back here. The self edge
// is tested separately because a block is not left as its own psLoopHeader.
ZEL_BOOL IsLoopHeader(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock != NULL);
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		if (psSucc == psBlock || psSucc->psLoopHeader == psBlock) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_UINT32 GetLoopNestingLevel(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock != NULL);
	// A header's link names the enclosing loop, so its own loop is added here. With two nested
	// loops, the inner header scores 1 + 1 = 2, as does a plain block of the inner loop, whose
	// chain has two headers.
	ZEL_UINT32 uLevel = IsLoopHeader(psState, psBlock) ? 1U : 0U;
	for (const CODEBLOCK *psWalk = psBlock->psLoopHeader; psWalk != NULL; psWalk = psWalk->psLoopHeader) {
		uLevel++;
	}
	return uLevel;
}

// Every block reaching psTail without passing psHeader joins the loop: the
// top of each block's header chain is made to point at psHeader.
static void MarkLoop(ZOR_STATE *psState, ZOR_STACK *psStack, CODEBLOCK *psHeader, CODEBLOCK *psTail)
{
	ZorStackPush(psState, psStack, &psTail);
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psTop = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		// Climbs to the outermost loop found so far, so that an inner loop joins as a whole. The
		// test against psHeader must come first: CalcLoopHeaders has made psHeader point at
		// itself, and the climb would otherwise not end.
		while (psTop != psHeader && psTop->psLoopHeader != NULL) {
			psTop = psTop->psLoopHeader;
		}
		if (psTop == psHeader) {
			continue;
		}
		psTop->psLoopHeader = psHeader;
		CheckPredArray(psState, psTop);
		// Last first, so that the first predecessor is taken next.
		for (ZEL_UINT32 uPred = psTop->uNumPreds; uPred-- > 0;) {
			// Blocks may be pushed more than once; a repeat climbs to psHeader when popped and is
			// dropped.
			ZorStackPush(psState, psStack, &psTop->asPreds[uPred].psDest);
		}
	}
}

void CalcLoopHeaders(ZOR_STATE *psState, CFG *psCfg)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		psCfg->apsAllBlocks[uBlock]->psLoopHeader = NULL;
	}
	// A lone block needs no links. If it branches to itself, IsLoopHeader still detects that from
	// the edge.
	if (uNumBlocks <= 1) {
		return;
	}
	// The walk reads the dominator tree, which must not name freed blocks.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}

	ZEL_UINT32 *auPreOrder = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	std::memset(auPreOrder, 0, sizeof(ZEL_UINT32) * uNumBlocks);
	ZOR_STACK *psWalk = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_FRAME)));
	ZOR_STACK *psMark = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	ZEL_UINT32 uNextPreOrder = 0;

	CODEBLOCK *psEnter = psCfg->psEntry;
	for (;;) {
		if (psEnter != NULL) {
			auPreOrder[psEnter->uIdx] = uNextPreOrder++;
			DOM_FRAME sFrame = {psEnter, 0, 0};
			ZorStackPush(psState, psWalk, &sFrame);
			psEnter = NULL;
		}
		if (ZorStackEmpty(psWalk)) {
			break;
		}
		DOM_FRAME *psTop = static_cast<DOM_FRAME *>(ZorStackTop(psWalk));
		CODEBLOCK *psX = psTop->psBlock;
		if (psTop->uEdge < psX->sDomNode.uNumChildren) {
			psEnter = psX->sDomNode.apsChildren[psTop->uEdge++];
			continue;
		}
		// Handling a block after its dominator-tree children means inner loops are linked before
		// the loops around them.
		ZorStackPop(psState, psWalk);
		// Inner loops are done: their headers now head the chains that meet X.
		psX->psLoopHeader = psX;
		CheckPredArray(psState, psX);
		for (ZEL_UINT32 uPred = 0; uPred < psX->uNumPreds; uPred++) {
			CODEBLOCK *psR = psX->asPreds[uPred].psDest;
			// Pre-order numbers pick out the loop edges, which works because of the child order
			// set by FillChildrenFrom. In a diamond, E to A and B and both to J, the children of E
			// are stored as B, A, J, so J is numbered after both predecessors and no loop is seen.
			// Storing J first would turn its incoming edges into false loops.
			if (auPreOrder[psR->uIdx] >= auPreOrder[psX->uIdx]) {
				MarkLoop(psState, psMark, psX, psR);
			}
		}
		// Undoes the self link, which would make the header chains endless. An enclosing loop
		// handled later can then fill in the real outer header.
		psX->psLoopHeader = NULL;
	}

	ZorStackDelete(psState, psMark);
	ZorStackDelete(psState, psWalk);
	ZorFree(psState, &auPreOrder, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

void CalcLoopHeadersAllFuncs(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		CalcLoopHeaders(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg);
	}
}

/* Dominance frontiers. */

static ZEL_BOOL FrontierContains(const FRONTIER_SET *psSet, const CODEBLOCK *psBlock)
{
	for (ZEL_UINT32 uIdx = 0; uIdx < psSet->uCount; uIdx++) {
		if (psSet->asBlocks[uIdx] == psBlock) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Does no bounds check; FillFrontier reserves the room beforehand. Duplicates occur, for example,
// when two children share a frontier block.
static void FrontierAdd(FRONTIER_SET *psSet, CODEBLOCK *psBlock)
{
	if (!FrontierContains(psSet, psBlock)) {
		psSet->asBlocks[psSet->uCount++] = psBlock;
	}
}

// Builds the set of psX from its own edges and the finished sets of its children, so the children
// must have been filled first.
static void FillFrontier(ZOR_STATE *psState, FRONTIER_SET *asSets, CODEBLOCK *psX)
{
	const CODEBLOCK_TREE_NODE *psBlockNode = &psX->sDomNode;
	// Upper bound on the set size: 2 successors and children with sets of 1 and 3 reserve 6
	// entries, though duplicates may leave some unused. The sum is 64 bits wide so that the check
	// below sees an overflow instead of a wrapped value.
	ZEL_UINT64 uRoom = psX->uNumSuccs;
	for (ZEL_UINT32 uChild = 0; uChild < psBlockNode->uNumChildren; uChild++) {
		uRoom += asSets[psBlockNode->apsChildren[uChild]->uIdx].uCount;
	}
	ZOR_ASSERT(uRoom <= 0xFFFFFFFFU);
	FRONTIER_SET *psFrontierBlocks = &asSets[psX->uIdx];
	psFrontierBlocks->uCount = 0;
	psFrontierBlocks->asBlocks = ZorAllocArray<CODEBLOCK *>(psState, static_cast<ZEL_UINT32>(uRoom));

	for (ZEL_UINT32 uSucc = 0; uSucc < psX->uNumSuccs; uSucc++) {
		CODEBLOCK *psY = psX->asSuccs[uSucc].psDest;
		// A successor that psX does not immediately dominate is in the frontier. A block branching
		// to itself is therefore in its own frontier.
		if (psY->sDomNode.psParent != psX) {
			FrontierAdd(psFrontierBlocks, psY);
		}
	}
	if (psBlockNode->uNumChildren > 0) {
		ZOR_ASSERT(psFrontierBlocks->asBlocks && psBlockNode->apsChildren);
	}
	for (ZEL_UINT32 uChild = 0; uChild < psBlockNode->uNumChildren; uChild++) {
		const FRONTIER_SET *psChildSet = &asSets[psBlockNode->apsChildren[uChild]->uIdx];
		for (ZEL_UINT32 uIdx = 0; uIdx < psChildSet->uCount; uIdx++) {
			CODEBLOCK *psY = psChildSet->asBlocks[uIdx];
			// A block in a child's frontier moves up unless psX is its immediate dominator, where
			// the frontier ends.
			if (psY->sDomNode.psParent != psX) {
				FrontierAdd(psFrontierBlocks, psY);
			}
		}
	}
}

void CalcDominanceFrontiers(ZOR_STATE *psState, CFG *psCfg, FRONTIER_SET **ppsFrontiers)
{
	ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZOR_ASSERT(psCfg->psEntry != NULL);
	ZOR_ASSERT(psCfg->bDominatorsChanged == ZEL_FALSE);
	// One leading entry keeps the count, so that the release does not depend
	// on the graph still having as many blocks.
	ZEL_UINT32 uEntries = uNumBlocks + 1;
	ZOR_ASSERT(uEntries > uNumBlocks);
	FRONTIER_SET *asBase = ZorAllocArray<FRONTIER_SET>(psState, uEntries);
	// Blocks the tree walk does not visit, such as an unreachable exit, keep an empty set with a
	// NULL array.
	std::memset(asBase, 0, sizeof(FRONTIER_SET) * uEntries);
	asBase[0].uCount = uNumBlocks;
	// The caller's pointer is one entry past the allocation, so it has to be released through
	// ZorFreePairArray, which steps back to the real start.
	FRONTIER_SET *asSets = asBase + 1;

	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_FRAME)));
	DOM_FRAME sFrame = {psCfg->psEntry, 0, 0};
	ZorStackPush(psState, psStack, &sFrame);
	while (!ZorStackEmpty(psStack)) {
		DOM_FRAME *psTop = static_cast<DOM_FRAME *>(ZorStackTop(psStack));
		CODEBLOCK *psX = psTop->psBlock;
		if (psTop->uEdge < psX->sDomNode.uNumChildren) {
			DOM_FRAME sChild = {psX->sDomNode.apsChildren[psTop->uEdge++], 0, 0};
			ZorStackPush(psState, psStack, &sChild);
			continue;
		}
		ZorStackPop(psState, psStack);
		FillFrontier(psState, asSets, psX);
	}
	ZorStackDelete(psState, psStack);
	*ppsFrontiers = asSets;
}

void ZorFreePairArray(ZOR_STATE *psState, const CFG *psCfg, FRONTIER_SET **ppsArray)
{
	(void)psCfg;
	if (*ppsArray == NULL) {
		return;
	}
	FRONTIER_SET *asBase = *ppsArray - 1;
	ZEL_UINT32 uCount = asBase[0].uCount;
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		// The unsized free is needed because uCount tells how many entries are in use, not how
		// many FillFrontier reserved.
		ZorFreeUnsized(psState, &(*ppsArray)[uIdx].asBlocks);
	}
	ZorFree(psState, &asBase, ZorArraySize(psState, uCount + 1, static_cast<ZEL_UINT32>(sizeof(FRONTIER_SET))));
	*ppsArray = NULL;
}

/* Dominator-tree walks. */

static void PushDomChildren(DOMTREE_ITR *psItr, const CODEBLOCK *psBlock, ZEL_BOOL bInArrayOrder)
{
	ZOR_STATE *psState = psItr->psState;
	const CODEBLOCK_TREE_NODE *psNode = &psBlock->sDomNode;
	// For three children, array order pushes 2, 1, 0 so that child 0 is popped first; the other
	// mode pushes 0, 1, 2 and child 2 comes out first.
	for (ZEL_UINT32 uStep = 0; uStep < psNode->uNumChildren; uStep++) {
		// A stack hands back the last pushed first.
		ZEL_UINT32 uChild = bInArrayOrder ? psNode->uNumChildren - 1 - uStep : uStep;
		CODEBLOCK *psChild = psNode->apsChildren[uChild];
		// Leaving a child off the stack drops its whole subtree from the walk, since its children
		// are pushed only when it is visited. The loop test below prunes the same way.
		if (psChild == psItr->psSkipBlock) {
			continue;
		}
		if (psItr->psLoopHeader != NULL && !BlockInLoop(psChild, psItr->psLoopHeader)) {
			continue;
		}
		ZorStackPush(psState, psItr->psStack, &psChild);
	}
}

static void DomTreeItrStart(ZOR_STATE *psState, CODEBLOCK *psRoot, CODEBLOCK *psSkipBlock, CODEBLOCK *psLoopHeader,
                            ZEL_BOOL bInArrayOrder, DOMTREE_ITR *psItr)
{
	psItr->psState = psState;
	// The root is current at once, without passing the skip or loop tests, so the caller uses
	// psCurrent before the first step.
	psItr->psCurrent = psRoot;
	psItr->psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	psItr->psLoopHeader = psLoopHeader;
	psItr->psSkipBlock = psSkipBlock;
	PushDomChildren(psItr, psRoot, bInArrayOrder);
}

static void DomTreeItrStep(DOMTREE_ITR *psItr, ZEL_BOOL bInArrayOrder)
{
	ZOR_STATE *psState = psItr->psState;
	// At the end psCurrent becomes NULL and stays so on further steps; the stack itself lives
	// until DomTreeItr_End.
	if (ZorStackEmpty(psItr->psStack)) {
		psItr->psCurrent = NULL;
		return;
	}
	CODEBLOCK **ppsStackTop = static_cast<CODEBLOCK **>(ZorStackTop(psItr->psStack));
	ZOR_ASSERT_TEXT(ppsStackTop != NULL && *ppsStackTop != NULL, "psStackTop != NULL");
	CODEBLOCK *psBlock = *ppsStackTop;
	ZorStackPop(psState, psItr->psStack);
	psItr->psCurrent = psBlock;
	// The children are pushed in the same step that makes the block current, so what the caller
	// then does to this block no longer affects which children follow.
	PushDomChildren(psItr, psBlock, bInArrayOrder);
}

// Visits a block before its children. With bOnlyInLoop the root itself serves as the loop header
// that limits the walk. Each start needs a matching DomTreeItr_End to release the stack.
void DomTreeItr_Init(ZOR_STATE *psState, CODEBLOCK *psRoot, CODEBLOCK *psSkipBlock, ZEL_BOOL bOnlyInLoop,
                     DOMTREE_ITR *psItr)
{
	DomTreeItrStart(psState, psRoot, psSkipBlock, bOnlyInLoop ? psRoot : NULL, ZEL_FALSE, psItr);
}

void DomTreeItr_Next(DOMTREE_ITR *psItr)
{
	DomTreeItrStep(psItr, ZEL_FALSE);
}

// Visits siblings in array order, the opposite of DomTreeItr_Init. It has to be advanced with
// DomTreeItr_NextRev, as the direction is not stored in the iterator.
void DomTreeItr_InitRev(ZOR_STATE *psState, CODEBLOCK *psRoot, DOMTREE_ITR *psItr)
{
	DomTreeItrStart(psState, psRoot, NULL, NULL, ZEL_TRUE, psItr);
}

void DomTreeItr_NextRev(DOMTREE_ITR *psItr)
{
	DomTreeItrStep(psItr, ZEL_TRUE);
}

// Clearing psStack makes a second call harmless.
void DomTreeItr_End(DOMTREE_ITR *psItr)
{
	if (psItr->psStack != NULL) {
		ZorStackDelete(psItr->psState, psItr->psStack);
		psItr->psStack = NULL;
	}
	psItr->psCurrent = NULL;
}

// A block whose children are being visited, with the index of the child currently under way.
typedef struct DOMTREE_POST_ENTRY_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uChild;
} DOMTREE_POST_ENTRY;

// Follows first children down to a leaf and makes it current. The blocks passed are stacked to be
// visited after their children; the leaf is not stacked.
void DomTreePostItr_Descend(CODEBLOCK *psBlock, DOMTREE_POST_ITR *psItr)
{
	ZOR_STATE *psState = psItr->psState;
	while (psBlock->sDomNode.uNumChildren > 0) {
		DOMTREE_POST_ENTRY sEntry = {psBlock, 0};
		ZorStackPush(psState, psItr->psStack, &sEntry);
		psBlock = psBlock->sDomNode.apsChildren[0];
	}
	psItr->psCurrent = psBlock;
}

void DomTreePostItr_Next(DOMTREE_POST_ITR *psItr)
{
	ZOR_STATE *psState = psItr->psState;
	if (ZorStackEmpty(psItr->psStack)) {
		psItr->psCurrent = NULL;
		return;
	}
	DOMTREE_POST_ENTRY *psEntry = static_cast<DOMTREE_POST_ENTRY *>(ZorStackTop(psItr->psStack));
	ZOR_ASSERT(psEntry != NULL);
	CODEBLOCK *psBlock = psEntry->psBlock;
	// With two children, finishing child 0 gives 1 and descends into the second; finishing that
	// gives 2, so the block itself becomes current and leaves the stack.
	ZEL_UINT32 uChild = ++psEntry->uChild;
	if (uChild < psBlock->sDomNode.uNumChildren) {
		DomTreePostItr_Descend(psBlock->sDomNode.apsChildren[uChild], psItr);
		return;
	}
	psItr->psCurrent = psBlock;
	ZorStackPop(psState, psItr->psStack);
}

void DomTreePostItr_End(DOMTREE_POST_ITR *psItr)
{
	if (psItr->psStack != NULL) {
		ZorStackDelete(psItr->psState, psItr->psStack);
		psItr->psStack = NULL;
	}
}

// The current block is tested first, so a caller standing on a header has to call
// DomTreePostItr_Next before skipping again. Without a further header the iterator ends with
// psCurrent NULL.
void DomTreePostItr_SkipToLoopHeader(DOMTREE_POST_ITR *psItr)
{
	while (psItr->psCurrent != NULL && !IsLoopHeader(psItr->psState, psItr->psCurrent)) {
		DomTreePostItr_Next(psItr);
	}
}

void DomTreePostItr_Init(ZOR_STATE *psState, CODEBLOCK *psRoot, DOMTREE_POST_ITR *psItr)
{
	psItr->psState = psState;
	psItr->psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOMTREE_POST_ENTRY)));
	psItr->psCurrent = NULL;
	DomTreePostItr_Descend(psRoot, psItr);
}

// Needs up-to-date dominator children and loop headers. Being a post-order walk, it yields a loop
// header before the headers that dominate it.
void DomTreePostItr_InitAtLoopHeader(ZOR_STATE *psState, CFG *psCfg, DOMTREE_POST_ITR *psItr)
{
	DomTreePostItr_Init(psState, psCfg->psEntry, psItr);
	DomTreePostItr_SkipToLoopHeader(psItr);
}

// Moves psRoot and the blocks it dominates. The iterator has already stacked a block's children
// when the block is moved, so the walk does not have to read the moved block again.
void MoveDomSubtreeToCfg(ZOR_STATE *psState, CFG *psDestCfg, CFG *psSrcCfg, CODEBLOCK *psRoot,
                         CODEBLOCK *psPredBlock)
{
	DOMTREE_ITR sItr;
	for (DomTreeItr_Init(psState, psRoot, NULL, ZEL_FALSE, &sItr); sItr.psCurrent != NULL; DomTreeItr_Next(&sItr)) {
		RemoveBlockFromCfg(psState, sItr.psCurrent, psSrcCfg);
		AddBlockToCfg(psState, sItr.psCurrent, psDestCfg);
	}
	DomTreeItr_End(&sItr);
	// The moved blocks need a way in: either psPredBlock is made to branch to psRoot, or psRoot
	// becomes the entry of the destination graph.
	if (psPredBlock != NULL) {
		SetBlockUnconditional(psState, psPredBlock, psRoot);
	} else {
		psDestCfg->psEntry = psRoot;
	}
}
