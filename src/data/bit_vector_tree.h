// Sparse bit vector over unsigned 32-bit indices, and a sparse array of 64-bit
// elements built on it. Only stretches that differ from a default word are
// stored, in leaves of 64-bit words found through a 32-way radix tree and kept
// in an index-ordered list for walks and set algebra.
#ifndef ZOR_DATA_BIT_VECTOR_TREE_H
#define ZOR_DATA_BIT_VECTOR_TREE_H

#include "api/talvern.h"
#include "base/state.h"

#define BVT_FAN_OUT 32U
#define BVT_FAN_OUT_LOG2 5U
#define BVT_MAX_LEAF_WORDS 32U
// Size hint of BitVectorTree_Create.
#define BVT_DEFAULT_SIZE_HINT 1024U
// Element i of an element array is word i, so element indices stop where bit
// indices run out.
#define BVT_MAX_ELEMENT_COUNT (1U << 26)

// One record shape for leaves (uLevel 0) and inner nodes.
typedef struct BVT_NODE_TAG {
	// Leaf: one bit per word that may differ from the default. Inner: one bit per child.
	ZEL_UINT32 uPresence;
	ZEL_UINT32 uFirst;
	ZEL_UINT32 uLast;
	ZEL_UINT32 uShift;
	ZEL_UINT32 uRelMask;
	ZEL_UINT32 uLevel;
	struct BVT_NODE_TAG *psParent;
	ZEL_UINT32 uIndexInParent;
	// Leaf: ZEL_UINT64[uLeafWords]. Inner: BVT_NODE *[BVT_FAN_OUT].
	void *apvSlots;
	struct BVT_NODE_TAG *psNextLeaf;
	struct BVT_NODE_TAG *psPrevLeaf;
} BVT_NODE;

typedef struct BIT_VECTOR_TREE_TAG {
	ZEL_UINT32 uLeafWords;
	ZEL_UINT32 uLeafWordsLog2;
	ZEL_UINT32 uPresenceScanMin;
	ZEL_UINT32 uFanOut;
	ZEL_UINT32 uFanOutLog2;
	// All zeros or all ones.
	ZEL_UINT64 uDefaultWord;
	ZEL_UINT32 uFullPresence;
	BVT_NODE *psCachedLeaf;
	BVT_NODE *psFirstLeaf;
	BVT_NODE *psLastLeaf;
	BVT_NODE *psRoot;
} BIT_VECTOR_TREE;

typedef struct BVT_ELEMENT_ARRAY_TAG {
	ZEL_UINT64 uDefaultElement;
	ZEL_UINT32 uBitsPerElement;
	ZEL_UINT64 uElementMask;
	BIT_VECTOR_TREE sTree;
} BVT_ELEMENT_ARRAY;

// Walk over the set bits of the stored words. psLeaf is empty at the end.
typedef struct BVT_ITERATOR_TAG {
	BIT_VECTOR_TREE *psTree;
	BVT_NODE *psLeaf;
	ZEL_UINT32 uWordSlot;
	ZEL_UINT32 uBit;
	// Presence bits of the current word and the ones above it.
	ZEL_UINT32 uPresence;
	// Bits of the current word from the current bit upwards.
	ZEL_UINT64 uBits;
} BVT_ITERATOR;

typedef enum BVT_OP_TAG : ZEL_UINT32 {
	BVT_OP_INTERSECT = 1,
	BVT_OP_UNION = 2,
	BVT_OP_DIFFERENCE = 3,
} BVT_OP;

// Called with the address of each element when an element array is cleared.
typedef void (*PFN_BVT_ELEMENT_CALLBACK)(ZOR_STATE *psState, ZEL_UINT64 *puElement);

// Creation and release.
BIT_VECTOR_TREE *BitVectorTree_Create(ZOR_STATE *psState);
void BitVectorTree_Init(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uSizeHint, ZEL_UINT64 uDefaultWord);
void BitVectorTree_Clear(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree);
void BitVectorTree_Destroy(ZOR_STATE *psState, BIT_VECTOR_TREE **ppsTree);
void BitVectorTree_FreeNode(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode);

// Bits. Writes check that no index is ZOR_UNDEF, which the walk uses as its end.
ZEL_UINT32 BitVectorTree_GetBit(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex);
BIT_VECTOR_TREE *BitVectorTree_SetBit(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex,
                                      ZEL_UINT32 uValue);
// The bits uFirst..uLast (at most 64 of them) as a number; 0 when uLast < uFirst.
ZEL_UINT64 BitVectorTree_GetBitField(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast, ZEL_UINT32 uFirst);
// Writes the low bits of uValue at uFirst; all 64 when the field is wider.
// Nothing when uLast < uFirst.
BIT_VECTOR_TREE *BitVectorTree_SetBitField(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast,
                                           ZEL_UINT32 uFirst, ZEL_UINT64 uValue);
// Sets every bit of uFirst..uLast; nothing when uLast < uFirst.
BIT_VECTOR_TREE *BitVectorTree_SetRange(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast,
                                        ZEL_UINT32 uFirst);
ZEL_UINT64 *BitVectorTree_FindWord(BVT_NODE **ppsCachedLeaf, BVT_NODE *const *ppsRoot, ZEL_UINT32 uIndex);
BVT_NODE *BitVectorTree_GetLeaf(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex);
ZEL_UINT64 *BitVectorTree_GetWordAddress(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex);
void BitVectorTree_RemoveLeaf(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode);

// Elements.
BVT_ELEMENT_ARRAY *BitVectorTree_CreateElementArray(ZOR_STATE *psState, ZEL_UINT32 uCountHint);
ZEL_UINT64 BitVectorTree_GetElement(BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex);
// Without bCreate, an element that is not stored gives NULL.
ZEL_UINT64 *BitVectorTree_GetElementAddress(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex,
                                            ZEL_BOOL bCreate);
BVT_ELEMENT_ARRAY *BitVectorTree_SetElement(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex,
                                            ZEL_UINT64 uValue);
void BitVectorTree_ClearElementArray(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray,
                                     PFN_BVT_ELEMENT_CALLBACK pfnCallback);
void BitVectorTree_DestroyElementArray(ZOR_STATE *psState, BVT_ELEMENT_ARRAY **ppsArray);

// Set algebra and queries.
BIT_VECTOR_TREE *BitVectorTree_SetOp(ZOR_STATE *psState, BVT_OP eOp, BIT_VECTOR_TREE *psDest,
                                     BIT_VECTOR_TREE *psSrc1, BIT_VECTOR_TREE *psSrc2);
void BitVectorTree_Copy(ZOR_STATE *psState, BIT_VECTOR_TREE *psSrc, BIT_VECTOR_TREE *psDest);
ZEL_BOOL BitVectorTree_Equal(ZOR_STATE *psState, BIT_VECTOR_TREE *psTreeA, BIT_VECTOR_TREE *psTreeB);
ZEL_BOOL BitVectorTree_AreDisjoint(ZOR_STATE *psState, BIT_VECTOR_TREE *psTreeA, BIT_VECTOR_TREE *psTreeB);
ZEL_BOOL BitVectorTree_NodesOverlap(const BVT_NODE *psRootA, const BVT_NODE *psRootB);
// Bits set in psA and clear in psB, for trees with a zero default word.
ZEL_UINT32 BitVectorTree_CountDifference(ZOR_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB);
ZEL_UINT32 BitVectorTree_NodePopCount(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode);
ZEL_BOOL BitVectorTree_LeafIsUniform(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode,
                                     ZEL_UINT64 uWord);

// Ascending walk over the set bits. It assumes a zero default word, and the
// tree must not change during the walk.
void BitVectorTree_IterFirst(BIT_VECTOR_TREE *psTree, BVT_ITERATOR *psIter);
void BitVectorTree_IterNext(BVT_ITERATOR *psIter);
// The current bit's index, or ZOR_UNDEF at the end.
ZEL_UINT32 BitVectorTree_IterCurrent(const BVT_ITERATOR *psIter);

inline ZEL_BOOL BitVectorTree_IterContinue(const BVT_ITERATOR *psIter)
{
	return psIter->psLeaf != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

#endif // ZOR_DATA_BIT_VECTOR_TREE_H
