// Ordered map of fixed-size elements: a red-black tree with unique keys.
//
// The tree itself (TREE_MAP_CORE) works on nodes only, so that records can
// embed a TREE_NODE and be indexed without an allocation per entry. TREE_MAP
// adds elements that live directly behind their node and are allocated here.
#ifndef ZOR_DATA_TREE_MAP_H
#define ZOR_DATA_TREE_MAP_H

#include "base/state.h"

typedef struct TREE_NODE_TAG {
	struct TREE_NODE_TAG *psLeft;
	struct TREE_NODE_TAG *psRight;
	struct TREE_NODE_TAG *psParent;
	ZEL_UINT32 bRed;
} TREE_NODE;

// Negative when A orders first, 0 when equal, positive when A orders after.
typedef ZEL_INT32 (*PFN_TREE_COMPARE_NODES)(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB);
typedef ZEL_INT32 (*PFN_TREE_COMPARE)(void *pvUserData, const void *pvElemA, const void *pvElemB);
// Called with an element that is leaving the map (or being visited).
typedef void (*PFN_TREE_ELEMENT_CALLBACK)(void *pvData, void *pvElem);
typedef void (*PFN_TREE_VALUE_CALLBACK)(void *pvUserData, void *pvValue);
typedef void (*PFN_TREE_UINT_CALLBACK)(void *pvUserData, void *pvValue, ZEL_UINT32 uKey);

// The part of a map the node operations use; records that index their own
// nodes embed just this and supply a node comparator.
typedef struct TREE_MAP_CORE_TAG {
	TREE_NODE *psBase;
	PFN_TREE_COMPARE_NODES pfCompareNodes;
	void *pvCompareNodesData;
} TREE_MAP_CORE;

typedef struct TREE_MAP_TAG {
	TREE_MAP_CORE sCore;
	PFN_TREE_COMPARE pfCompare;
	void *pvUserData;
	ZEL_UINT32 uElemSize;
} TREE_MAP;

// Element of a map made by TreeMapCreateUInt.
typedef struct TREE_MAP_UINT_ELEMENT_TAG {
	ZEL_UINT32 uKey;
	void *pvValue;
} TREE_MAP_UINT_ELEMENT;

// Callback data of TreeMapCallUIntCallback and TreeMapCallValueCallback.
typedef struct TREE_MAP_UINT_CLOSURE_TAG {
	PFN_TREE_UINT_CALLBACK pfCallback;
	void *pvUserData;
} TREE_MAP_UINT_CLOSURE;

typedef struct TREE_MAP_VALUE_CLOSURE_TAG {
	PFN_TREE_VALUE_CALLBACK pfCallback;
	void *pvUserData;
} TREE_MAP_VALUE_CLOSURE;

// psNext is found before the walk moves on, so the element under psCurrent
// may be removed before the next step.
typedef struct TREE_ITERATOR_TAG {
	TREE_NODE *psCurrent;
	TREE_NODE *psNext;
} TREE_ITERATOR;

// The element stored behind a map node (or the data behind an embedded node).
inline void *TreeNodeElement(const TREE_NODE *psNode)
{
	return psNode == nullptr ? nullptr : const_cast<TREE_NODE *>(psNode) + 1;
}

// Node operations, shared by maps and by records with embedded nodes.
// TreeMapFindNode: psKey is a node whose data holds the key; NULL tree gives NULL.
TREE_NODE *TreeMapFindNode(const TREE_MAP_CORE *psTree, const TREE_NODE *psKey);
// Links and colour of psNode are set here; an equal node already present aborts.
void TreeMapInsertNode(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNode);
// Unlinks a node of the tree and rebalances; frees nothing.
void TreeMapRemoveNode(ZOR_STATE *psState, TREE_MAP_CORE *psTree, TREE_NODE *psNode);
// Ascending walk: leftmost node first.
void TreeMapFirst(const TREE_MAP_CORE *psTree, TREE_ITERATOR *psIter);
void TreeMapNext(TREE_ITERATOR *psIter);

// Maps. Elements never move once stored.
TREE_MAP *TreeMapCreate(ZOR_STATE *psState, ZEL_UINT32 uElemSize, PFN_TREE_COMPARE pfCompare, void *pvUserData);
TREE_MAP *TreeMapCreateUInt(ZOR_STATE *psState);
ZEL_INT32 TreeMapCompareUInt(void *pvUserData, const void *pvElemA, const void *pvElemB);
ZEL_INT32 TreeMapCompareTrampoline(void *pvMap, const TREE_NODE *psA, const TREE_NODE *psB);

// pvKey is element-shaped: only what the comparator reads need be filled.
TREE_NODE *TreeMapFindNode(const TREE_MAP *psMap, const void *pvKey);
void *TreeMapGet(const TREE_MAP *psMap, const void *pvKey);
// NULL both for an absent key and for a stored NULL value.
void *TreeMapGetUInt(const TREE_MAP *psMap, ZEL_UINT32 uKey);
// Overwrites an equal element or stores a copy of a new one; returns the stored element.
void *TreeMapSet(ZOR_STATE *psState, TREE_MAP *psMap, const void *pvElem);
TREE_MAP_UINT_ELEMENT *TreeMapSetUInt(ZOR_STATE *psState, TREE_MAP *psMap, ZEL_UINT32 uKey, void *pvValue);
void TreeMapRemove(ZOR_STATE *psState, TREE_MAP *psMap, const void *pvKey, PFN_TREE_ELEMENT_CALLBACK pfCallback,
                   void *pvCallbackData);

inline void TreeMapInsertNode(ZOR_STATE *psState, TREE_MAP *psMap, TREE_NODE *psNode)
{
	TreeMapInsertNode(psState, psMap != nullptr ? &psMap->sCore : nullptr, psNode);
}

inline void TreeMapRemoveNode(ZOR_STATE *psState, TREE_MAP *psMap, TREE_NODE *psNode)
{
	TreeMapRemoveNode(psState, &psMap->sCore, psNode);
}

inline void TreeMapFirst(const TREE_MAP *psMap, TREE_ITERATOR *psIter)
{
	TreeMapFirst(psMap != nullptr ? &psMap->sCore : nullptr, psIter);
}

// Visits every element in pre-order, right subtree before left: not sorted.
// The callback must not change the map.
void TreeMapForEach(const TREE_MAP *psMap, PFN_TREE_ELEMENT_CALLBACK pfCallback, void *pvCallbackData);
// TreeMapForEach adapter for UInt maps; pvClosure is a TREE_MAP_UINT_CLOSURE.
void TreeMapCallUIntCallback(void *pvClosure, void *pvElem);
// TreeMapFree adapter for UInt maps; pvClosure is a TREE_MAP_VALUE_CLOSURE.
void TreeMapCallValueCallback(void *pvClosure, void *pvElem);

// These take the map itself; the caller's pointer is left alone.
// Frees every node bottom-up, handing each element to the callback first, then the header.
void TreeMapFree(ZOR_STATE *psState, TREE_MAP *psMap, PFN_TREE_ELEMENT_CALLBACK pfCallback, void *pvCallbackData);
void TreeMapDestroy(ZOR_STATE *psState, TREE_MAP *psMap);
void TreeMapDestroyEx(ZOR_STATE *psState, TREE_MAP *psMap, PFN_TREE_VALUE_CALLBACK pfValueCallback,
                      void *pvUserData);

#endif // ZOR_DATA_TREE_MAP_H
