/*
 * Keeps a red-black tree in order and balance through parent links, without recursion. The node
 * functions relink nodes and compare through the comparator in the core; the map functions search
 * with the element comparator, allocate node and element as one block and leave the linking to the
 * node functions. TreeMapCreate ties the two layers together by making the map the comparator data
 * of its own core. Rebalancing changes links and colours but copies no element, which is why
 * element pointers and iterators survive changes to other nodes.
 */
#include "data/tree_map.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "data/sort.h"

static_assert(sizeof(TREE_MAP_UINT_ELEMENT) == 16, "UInt map elements are a key and a pointer");

static ZEL_UINT32 TreeMapNodeSize(ZOR_STATE *psState, const TREE_MAP *psMap)
{
	// Added in 64 bits so that a huge element size is caught instead of wrapping. With 8-byte
	// pointers the node takes 32 bytes, so an entry of a UInt map takes 32 + 16 = 48.
	ZEL_UINT64 uSize = static_cast<ZEL_UINT64>(sizeof(TREE_NODE)) + psMap->uElemSize;
	if (uSize > 0xFFFFFFFFULL) {
		ZorLeave(psState, TV_ERR_NO_MEMORY);
	}
	return static_cast<ZEL_UINT32>(uSize);
}

// A missing child counts as black, which lets the rebalancing code ask about children without
// testing for NULL first.
static ZEL_BOOL IsRed(const TREE_NODE *psNode)
{
	return psNode != nullptr && psNode->bRed;
}

static TREE_NODE *LeftmostNode(TREE_NODE *psNode)
{
	while (psNode->psLeft != nullptr) {
		psNode = psNode->psLeft;
	}
	return psNode;
}

// The next node is the leftmost one of the right subtree or, without one, the first ancestor
// reached from its left side. With 2 above 1 and 3, node 1 leads to 2, while 3 climbs past 2 and
// gives NULL, the end of the walk.
static TREE_NODE *InOrderSuccessor(TREE_NODE *psNode)
{
	if (psNode->psRight != nullptr) {
		return LeftmostNode(psNode->psRight);
	}
	TREE_NODE *psParent = psNode->psParent;
	while (psParent != nullptr && psNode == psParent->psRight) {
		psNode = psParent;
		psParent = psParent->psParent;
	}
	return psParent;
}

// Puts psReplacement where psNodeToBeReplaced hangs from its parent (or the
// root); psReplacement may be NULL.
static void ReplaceInParent(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNodeToBeReplaced,
                            TREE_NODE *psReplacement)
{
	TREE_NODE *psParent = psNodeToBeReplaced->psParent;
	if (psParent == nullptr) {
		psTree->psBase = psReplacement;
	} else if (psParent->psLeft == psNodeToBeReplaced) {
		psParent->psLeft = psReplacement;
	} else {
		ZOR_ASSERT(psNodeToBeReplaced->psParent->psRight == psNodeToBeReplaced);
		psParent->psRight = psReplacement;
	}
	// Only the link to the parent changes. The children of both nodes and the replaced node's own
	// links stay as they were, for the caller to rewire.
	if (psReplacement != nullptr) {
		psReplacement->psParent = psParent;
	}
}

// Lifts the right child, which must exist, into psNode's place and makes psNode its left child.
// The pivot's old left subtree holds keys between the two, so it becomes psNode's right subtree
// and the order is kept. Colours are left to the caller.
static void RotateLeft(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNode)
{
	TREE_NODE *psPivot = psNode->psRight;
	// Comes first because it needs psNode's old parent link, which the last line overwrites.
	ReplaceInParent(psState, psTree, psNode, psPivot);
	psNode->psRight = psPivot->psLeft;
	if (psNode->psRight != nullptr) {
		psNode->psRight->psParent = psNode;
	}
	psPivot->psLeft = psNode;
	psNode->psParent = psPivot;
}

// Mirror image of RotateLeft: the left child must exist, and its right subtree changes hands.
static void RotateRight(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNode)
{
	TREE_NODE *psPivot = psNode->psLeft;
	ReplaceInParent(psState, psTree, psNode, psPivot);
	psNode->psLeft = psPivot->psRight;
	if (psNode->psLeft != nullptr) {
		psNode->psLeft->psParent = psNode;
	}
	psPivot->psRight = psNode;
	psNode->psParent = psPivot;
}

TREE_NODE *TreeMapFindNode(const TREE_MAP_CORE *psTree, const TREE_NODE *psKey)
{
	if (psTree == nullptr) {
		return nullptr;
	}
	TREE_NODE *psNode = psTree->psBase;
	while (psNode != nullptr) {
		// The key is the first argument, as the new node is during insertion, so both descents
		// turn the same way.
		ZEL_INT32 iCmp = psTree->pfCompareNodes(psTree->pvCompareNodesData, psKey, psNode);
		if (iCmp == 0) {
			return psNode;
		}
		psNode = iCmp < 0 ? psNode->psLeft : psNode->psRight;
	}
	return nullptr;
}

void TreeMapInsertNode(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNode)
{
	ZOR_ASSERT(psTree != NULL);

	psNode->psLeft = nullptr;
	psNode->psRight = nullptr;
	psNode->psParent = nullptr;
	// A red node adds no black to its path, so the one rule insertion can break below the root is
	// that a red node has no red parent.
	psNode->bRed = ZEL_TRUE;

	TREE_NODE *psParent = nullptr;
	// Pointing at the link to fill, not at a node, makes an empty tree the same case as a free
	// child place.
	TREE_NODE **ppsLink = &psTree->psBase;
	while (*ppsLink != nullptr) {
		psParent = *ppsLink;
		ZEL_INT32 iCmp = psTree->pfCompareNodes(psTree->pvCompareNodesData, psNode, psParent);
		ZOR_ASSERT(iCmp != 0);
		ppsLink = iCmp < 0 ? &psParent->psLeft : &psParent->psRight;
	}
	*ppsLink = psNode;
	psNode->psParent = psParent;

	TREE_NODE *psX = psNode;
	// psX is red, so a red parent is the conflict to repair. A red uncle allows recolouring, which
	// moves the conflict two levels up; with a black uncle, one or two rotations end the loop
	// because psX's parent is then black.
	while (IsRed(psX->psParent)) {
		TREE_NODE *psXParent = psX->psParent;
		// A red parent is never the root, so the grandparent exists.
		TREE_NODE *psGrand = psXParent->psParent;
		if (psXParent == psGrand->psLeft) {
			TREE_NODE *psUncle = psGrand->psRight;
			if (IsRed(psUncle)) {
				psXParent->bRed = ZEL_FALSE;
				psUncle->bRed = ZEL_FALSE;
				// Red here offsets the two nodes just made black, so paths through the grandparent
				// keep their black count. It may now clash with its own parent, hence the next
				// round.
				psGrand->bRed = ZEL_TRUE;
				psX = psGrand;
				continue;
			}
			// An inner grandchild is first turned outward. With grandparent 3, parent 1 and psX 2,
			// this gives 3 over 2 over 1, and the rotation below puts 2 on top. Without it, 2
			// would end up red below the red 3.
			if (psX == psXParent->psRight) {
				RotateLeft(psState, psTree, psXParent);
				psX = psXParent;
				psXParent = psX->psParent;
			}
			psXParent->bRed = ZEL_FALSE;
			psGrand->bRed = ZEL_TRUE;
			RotateRight(psState, psTree, psGrand);
		} else {
			TREE_NODE *psUncle = psGrand->psLeft;
			if (IsRed(psUncle)) {
				psXParent->bRed = ZEL_FALSE;
				psUncle->bRed = ZEL_FALSE;
				psGrand->bRed = ZEL_TRUE;
				psX = psGrand;
				continue;
			}
			if (psX == psXParent->psLeft) {
				RotateRight(psState, psTree, psXParent);
				psX = psXParent;
				psXParent = psX->psParent;
			}
			// Inserting 1, 2, 3 ends here: 3 is red below red 2, and the uncle is missing. 2 turns
			// black, 1 turns red, and the rotation makes 2 the root.
			psXParent->bRed = ZEL_FALSE;
			psGrand->bRed = ZEL_TRUE;
			RotateLeft(psState, psTree, psGrand);
		}
	}
	// The first node, or a recoloured grandparent, can leave the root red. Making it black adds
	// one to every path alike and upholds the rule that a red parent has a parent.
	psTree->psBase->bRed = ZEL_FALSE;
}

// Restores the black heights after a black node was taken out above psX
// (psX may be NULL, hence its parent is passed separately).
static void RemoveFixup(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psX, TREE_NODE *psXParent)
{
	// Paths through psX are one black node short. A red psX makes up for it by turning black
	// below, and at the root the shortage is shared by all paths and so vanishes. If the last node
	// was removed, psX and the root are both NULL and the loop is skipped.
	while (psX != psTree->psBase && !IsRed(psX)) {
		if (psX == psXParent->psLeft) {
			// The sibling exists because its side holds more black nodes than psX's side, so its
			// fields are read without a NULL test.
			TREE_NODE *psSibling = psXParent->psRight;
			// A red sibling has black children. The rotation makes one of them the new sibling, so
			// the cases below can count on a black one.
			if (psSibling->bRed) {
				psSibling->bRed = ZEL_FALSE;
				psXParent->bRed = ZEL_TRUE;
				RotateLeft(psState, psTree, psXParent);
				psSibling = psXParent->psRight;
			}
			if (!IsRed(psSibling->psLeft) && !IsRed(psSibling->psRight)) {
				// Takes one black from the sibling's side too. Both sides now match, and the
				// shortage moves up to the parent.
				psSibling->bRed = ZEL_TRUE;
				psX = psXParent;
				psXParent = psX->psParent;
				continue;
			}
			// Only the near child is red. Rotating it above the sibling puts a red node on the far
			// side, which the final rotation needs.
			if (!IsRed(psSibling->psRight)) {
				psSibling->psLeft->bRed = ZEL_FALSE;
				psSibling->bRed = ZEL_TRUE;
				RotateRight(psState, psTree, psSibling);
				psSibling = psXParent->psRight;
			}
			// The sibling rises into the parent's place and takes its colour, while the old parent
			// comes down black on psX's side and supplies the missing black. The far child turns
			// black to replace the sibling on its own side.
			psSibling->bRed = psXParent->bRed;
			psXParent->bRed = ZEL_FALSE;
			psSibling->psRight->bRed = ZEL_FALSE;
			RotateLeft(psState, psTree, psXParent);
		} else {
			// The same cases with left and right exchanged.
			ZOR_ASSERT(psX == psXParent->psRight);
			TREE_NODE *psSibling = psXParent->psLeft;
			if (psSibling->bRed) {
				psSibling->bRed = ZEL_FALSE;
				psXParent->bRed = ZEL_TRUE;
				RotateRight(psState, psTree, psXParent);
				psSibling = psXParent->psLeft;
			}
			if (!IsRed(psSibling->psLeft) && !IsRed(psSibling->psRight)) {
				psSibling->bRed = ZEL_TRUE;
				psX = psXParent;
				psXParent = psX->psParent;
				continue;
			}
			if (!IsRed(psSibling->psLeft)) {
				psSibling->psRight->bRed = ZEL_FALSE;
				psSibling->bRed = ZEL_TRUE;
				RotateLeft(psState, psTree, psSibling);
				psSibling = psXParent->psLeft;
			}
			psSibling->bRed = psXParent->bRed;
			psXParent->bRed = ZEL_FALSE;
			psSibling->psLeft->bRed = ZEL_FALSE;
			RotateRight(psState, psTree, psXParent);
		}
		// The shortage is gone, so the recolouring after the loop only touches the root.
		psX = psTree->psBase;
		break;
	}
	if (psX != nullptr) {
		psX->bRed = ZEL_FALSE;
	}
	if (psTree->psBase != nullptr) {
		psTree->psBase->bRed = ZEL_FALSE;
	}
}

void TreeMapRemoveNode(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNodeToRemove)
{
	TREE_NODE *psX;
	TREE_NODE *psXParent;
	ZEL_UINT32 bTakenOutRed;

	if (psNodeToRemove->psLeft == nullptr || psNodeToRemove->psRight == nullptr) {
		psX = psNodeToRemove->psLeft != nullptr ? psNodeToRemove->psLeft : psNodeToRemove->psRight;
		psXParent = psNodeToRemove->psParent;
		// Records the colour that disappears from the tree, which decides whether black counts
		// suffer. With two children that is the successor's colour, since the successor takes on
		// the removed node's colour.
		bTakenOutRed = psNodeToRemove->bRed;
		ReplaceInParent(psState, psTree, psNodeToRemove, psX);
	} else {
		// The successor leaves its own place and takes over the removed node's,
		// so that no element moves.
		TREE_NODE *psSuccessor = LeftmostNode(psNodeToRemove->psRight);
		bTakenOutRed = psSuccessor->bRed;
		// Being leftmost, the successor has no left child, so only its right subtree needs a new
		// place.
		psX = psSuccessor->psRight;
		// A successor directly below the removed node keeps its right subtree, so psX hangs from
		// the successor itself. Removing 2 from 2 over 1 and 3 gives psX NULL with parent 3; the
		// successor's old parent would be the node on its way out.
		if (psSuccessor->psParent == psNodeToRemove) {
			psXParent = psSuccessor;
		} else {
			psXParent = psSuccessor->psParent;
			ReplaceInParent(psState, psTree, psSuccessor, psX);
			ZOR_ASSERT(psNodeToRemove->psRight->psParent == psNodeToRemove);
			psSuccessor->psRight = psNodeToRemove->psRight;
			psSuccessor->psRight->psParent = psSuccessor;
		}
		ReplaceInParent(psState, psTree, psNodeToRemove, psSuccessor);
		ZOR_ASSERT(psNodeToRemove->psLeft->psParent == psNodeToRemove);
		psSuccessor->psLeft = psNodeToRemove->psLeft;
		psSuccessor->psLeft->psParent = psSuccessor;
		psSuccessor->bRed = psNodeToRemove->bRed;
	}

	// Losing a red node changes no black count, and its place is taken without bringing two reds
	// together.
	if (!bTakenOutRed) {
		RemoveFixup(psState, psTree, psX, psXParent);
	}

	psNodeToRemove->psLeft = nullptr;
	psNodeToRemove->psRight = nullptr;
	psNodeToRemove->psParent = nullptr;
}

void TreeMapFirst(const TREE_MAP_CORE *psTree, TREE_ITERATOR *psIter)
{
	if (psTree == nullptr || psTree->psBase == nullptr) {
		psIter->psCurrent = nullptr;
		psIter->psNext = nullptr;
		return;
	}
	psIter->psCurrent = LeftmostNode(psTree->psBase);
	psIter->psNext = InOrderSuccessor(psIter->psCurrent);
}

void TreeMapNext(TREE_ITERATOR *psIter)
{
	// Steps to the stored node without reading the old psCurrent, which may be freed by now. The
	// node in psNext must still be in the tree. After the end both pointers stay NULL, however
	// often this is called.
	psIter->psCurrent = psIter->psNext;
	if (psIter->psCurrent != nullptr) {
		psIter->psNext = InOrderSuccessor(psIter->psCurrent);
	}
}

ZEL_INT32 TreeMapCompareTrampoline(void *pvMap, const TREE_NODE *psA, const TREE_NODE *psB)
{
	const TREE_MAP *psMap = static_cast<const TREE_MAP *>(pvMap);
	return psMap->pfCompare(psMap->pvUserData, TreeNodeElement(psA), TreeNodeElement(psB));
}

ZEL_INT32 TreeMapCompareUInt(void *pvUserData, const void *pvElemA, const void *pvElemB)
{
	(void)pvUserData;
	ZEL_UINT32 uKeyA = static_cast<const TREE_MAP_UINT_ELEMENT *>(pvElemA)->uKey;
	ZEL_UINT32 uKeyB = static_cast<const TREE_MAP_UINT_ELEMENT *>(pvElemB)->uKey;
	return CompareUInt32(uKeyA, uKeyB);
}

TREE_MAP *TreeMapCreate(ZOR_STATE *psState, ZEL_UINT32 uElemSize, PFN_TREE_COMPARE pfCompare, void *pvUserData)
{
	TREE_MAP *psMap = ZorAllocType<TREE_MAP>(psState);
	psMap->sCore.psBase = nullptr;
	psMap->sCore.pfCompareNodes = TreeMapCompareTrampoline;
	// The core points back at its own map, so the structure must not be copied by value: the copy
	// would go on comparing through the first map.
	psMap->sCore.pvCompareNodesData = psMap;
	psMap->pfCompare = pfCompare;
	psMap->pvUserData = pvUserData;
	psMap->uElemSize = uElemSize;
	return psMap;
}

TREE_MAP *TreeMapCreateUInt(ZOR_STATE *psState)
{
	return TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(TREE_MAP_UINT_ELEMENT)), TreeMapCompareUInt, nullptr);
}

// Searches with the element comparator directly, so the key needs no node around it.
TREE_NODE *TreeMapFindNode(const TREE_MAP *psMap, const void *pvKey)
{
	if (psMap == nullptr) {
		return nullptr;
	}
	TREE_NODE *psNode = psMap->sCore.psBase;
	while (psNode != nullptr) {
		ZEL_INT32 iCmp = psMap->pfCompare(psMap->pvUserData, pvKey, TreeNodeElement(psNode));
		if (iCmp == 0) {
			return psNode;
		}
		psNode = iCmp < 0 ? psNode->psLeft : psNode->psRight;
	}
	return nullptr;
}

void *TreeMapGet(const TREE_MAP *psMap, const void *pvKey)
{
	// An absent key or a NULL map comes through as NULL, because TreeNodeElement passes a NULL
	// node on.
	return TreeNodeElement(TreeMapFindNode(psMap, pvKey));
}

void *TreeMapGetUInt(const TREE_MAP *psMap, ZEL_UINT32 uKey)
{
	TREE_MAP_UINT_ELEMENT sKey = {uKey, nullptr};
	const TREE_MAP_UINT_ELEMENT *psElem = static_cast<const TREE_MAP_UINT_ELEMENT *>(TreeMapGet(psMap, &sKey));
	return psElem != nullptr ? psElem->pvValue : nullptr;
}

void *TreeMapSet(ZOR_STATE *psState, TREE_MAP *psMap, const void *pvElem)
{
	void *pvStored = TreeMapGet(psMap, pvElem);
	// Whatever the comparator calls equal is replaced in place, key bytes included. The node keeps
	// its position and earlier pointers to the element now show the new contents.
	if (pvStored != nullptr) {
		// The argument may be the stored element itself.
		std::memmove(pvStored, pvElem, psMap->uElemSize);
		return pvStored;
	}
	TREE_NODE *psNode = static_cast<TREE_NODE *>(ZorAlloc(psState, TreeMapNodeSize(psState, psMap)));
	pvStored = TreeNodeElement(psNode);
	// The element must be in place before the node is linked, as insertion compares it. The lookup
	// above has ruled out an equal one.
	std::memcpy(pvStored, pvElem, psMap->uElemSize);
	TreeMapInsertNode(psState, &psMap->sCore, psNode);
	return pvStored;
}

TREE_MAP_UINT_ELEMENT *TreeMapSetUInt(ZOR_STATE *psState, TREE_MAP *psMap, ZEL_UINT32 uKey, void *pvValue)
{
	TREE_MAP_UINT_ELEMENT sElem = {uKey, pvValue};
	return static_cast<TREE_MAP_UINT_ELEMENT *>(TreeMapSet(psState, psMap, &sElem));
}

void TreeMapRemove(ZOR_STATE *psState, TREE_MAP *psMap, const void *pvKey, PFN_TREE_ELEMENT_CALLBACK pfCallback,
                   void *pvCallbackData)
{
	TREE_NODE *psNode = TreeMapFindNode(psMap, pvKey);
	if (psNode == nullptr) {
		return;
	}
	// Unlinked before the callback, which therefore sees a map without this element, while the
	// element itself stays readable until the callback returns. The map must outlive the callback,
	// since the node size is read from it afterwards.
	TreeMapRemoveNode(psState, &psMap->sCore, psNode);
	if (pfCallback != nullptr) {
		pfCallback(pvCallbackData, TreeNodeElement(psNode));
	}
	ZorFree(psState, &psNode, TreeMapNodeSize(psState, psMap));
}

void TreeMapForEach(const TREE_MAP *psMap, PFN_TREE_ELEMENT_CALLBACK pfCallback, void *pvCallbackData)
{
	if (psMap == nullptr) {
		return;
	}
	// Pre-order through the parent links: no stack, whatever the shape.
	TREE_NODE *psNode = psMap->sCore.psBase;
	// With 2 above 1 and 3 the order is 2, 3, 1. The links are read after the callback, so the
	// visited node has to stay in place.
	while (psNode != nullptr) {
		pfCallback(pvCallbackData, TreeNodeElement(psNode));
		if (psNode->psRight != nullptr) {
			psNode = psNode->psRight;
		} else if (psNode->psLeft != nullptr) {
			psNode = psNode->psLeft;
		} else {
			// Climb to the nearest ancestor reached from its right whose left is still to visit.
			for (;;) {
				TREE_NODE *psParent = psNode->psParent;
				if (psParent == nullptr) {
					psNode = nullptr;
					break;
				}
				// Arriving from the left, or finding no left child, means this parent's subtree is
				// finished and the climb goes on.
				if (psNode == psParent->psRight && psParent->psLeft != nullptr) {
					psNode = psParent->psLeft;
					break;
				}
				psNode = psParent;
			}
		}
	}
}

void TreeMapCallUIntCallback(void *pvClosure, void *pvElem)
{
	const TREE_MAP_UINT_CLOSURE *psClosure = static_cast<const TREE_MAP_UINT_CLOSURE *>(pvClosure);
	const TREE_MAP_UINT_ELEMENT *psElem = static_cast<const TREE_MAP_UINT_ELEMENT *>(pvElem);
	psClosure->pfCallback(psClosure->pvUserData, psElem->pvValue, psElem->uKey);
}

void TreeMapCallValueCallback(void *pvClosure, void *pvElem)
{
	const TREE_MAP_VALUE_CLOSURE *psClosure = static_cast<const TREE_MAP_VALUE_CLOSURE *>(pvClosure);
	psClosure->pfCallback(psClosure->pvUserData, static_cast<TREE_MAP_UINT_ELEMENT *>(pvElem)->pvValue);
}

void TreeMapFree(ZOR_STATE *psState, TREE_MAP *psMap, PFN_TREE_ELEMENT_CALLBACK pfCallback, void *pvCallbackData)
{
	ZEL_UINT32 uNodeSize = TreeMapNodeSize(psState, psMap);
	TREE_NODE *psCurr = psMap->sCore.psBase;
	// Detached first, so a callback that looks into the map finds it empty. The walk relies on
	// psCurr alone from here on.
	psMap->sCore.psBase = nullptr;
	while (psCurr != nullptr) {
		// Down to the deepest node, left first, then take it off its parent.
		for (;;) {
			if (psCurr->psLeft != nullptr) {
				psCurr = psCurr->psLeft;
			} else if (psCurr->psRight != nullptr) {
				psCurr = psCurr->psRight;
			} else {
				break;
			}
		}
		// Read before the node is freed. With its link to this node cleared, the parent resumes
		// the descent on its other side or becomes a leaf itself: 2 above 1 and 3 is freed as 1,
		// 3, 2.
		TREE_NODE *psParent = psCurr->psParent;
		if (psParent != nullptr) {
			if (psParent->psLeft == psCurr) {
				psParent->psLeft = nullptr;
			} else {
				ZOR_ASSERT(psCurr == psCurr->psParent->psRight);
				psParent->psRight = nullptr;
			}
		}
		if (pfCallback != nullptr) {
			pfCallback(pvCallbackData, TreeNodeElement(psCurr));
		}
		ZorFree(psState, &psCurr, uNodeSize);
		psCurr = psParent;
	}
	ZorFree(psState, &psMap, static_cast<ZEL_UINT32>(sizeof(TREE_MAP)));
}

void TreeMapDestroy(ZOR_STATE *psState, TREE_MAP *psMap)
{
	TreeMapFree(psState, psMap, nullptr, nullptr);
}

void TreeMapDestroyEx(ZOR_STATE *psState, TREE_MAP *psMap, PFN_TREE_VALUE_CALLBACK pfValueCallback, void *pvUserData)
{
	// Can live on the stack because TreeMapFree is done with it on return. The value callback is
	// called untested for each element, so it must not be NULL unless the map is empty.
	TREE_MAP_VALUE_CLOSURE sClosure = {pfValueCallback, pvUserData};
	TreeMapFree(psState, psMap, TreeMapCallValueCallback, &sClosure);
}
