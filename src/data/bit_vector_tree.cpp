/*
 * Stores a sparse set over 32-bit indices as a tree of small word arrays, its leaves; a position
 * without a leaf reads as the tree's default word. A lookup tries the cached leaf, then descends
 * from the root, while a write to a missing leaf grows the root upwards and fills in the path
 * down. Leaves are also chained in ascending order, and copies, set operations, comparisons and
 * iteration walk that chain. In a leaf, presence bits mark words that may differ from the default;
 * in an inner node, they mark existing children. Element arrays use the same tree with one word
 * per element.
 */
#include "data/bit_vector_tree.h"

#include <bit>
#include <cstring>

#include "base/pool_alloc.h"

// Sets with many short stretches hold a node per stretch.
static_assert(ZorPoolHasFittedClass(sizeof(BVT_NODE)), "bit-vector nodes have a pool class of their size");

#define BVT_WORD_BITS_LOG2 6U
#define BVT_WORD_BITS 64U
// Word positions in the whole index space.
#define BVT_TOTAL_WORDS (1ULL << 26)

// apvSlots points to words in a leaf (level 0) and to child pointers in the nodes above, so the
// level decides between this accessor and NodeChildren.
static inline ZEL_UINT64 *LeafWords(const BVT_NODE *psNode)
{
	return static_cast<ZEL_UINT64 *>(psNode->apvSlots);
}

static inline BVT_NODE **NodeChildren(const BVT_NODE *psNode)
{
	return static_cast<BVT_NODE **>(psNode->apvSlots);
}

static inline ZEL_BOOL NodeContains(const BVT_NODE *psNode, ZEL_UINT32 uIndex)
{
	return psNode->uFirst <= uIndex && uIndex <= psNode->uLast;
}

// Log2 of the number of indices one leaf covers: 6 for a one-word leaf, 11 for a 32-word leaf.
static inline ZEL_UINT32 LeafBitsLog2(const BIT_VECTOR_TREE *psTree)
{
	return BVT_WORD_BITS_LOG2 + psTree->uLeafWordsLog2;
}

// Gives ZorFree the same byte count that NewNode allocated. It depends on the tree's uLeafWords,
// so the leaf size may only change while the tree has no nodes, as in BitVectorTree_Copy.
static inline ZEL_UINT32 SlotArraySize(const BIT_VECTOR_TREE *psTree, const BVT_NODE *psNode)
{
	if (psNode->uLevel == 0) {
		return psTree->uLeafWords * static_cast<ZEL_UINT32>(sizeof(ZEL_UINT64));
	}
	return BVT_FAN_OUT * static_cast<ZEL_UINT32>(sizeof(BVT_NODE *));
}

// True only for trees with the largest leaf, because BitVectorTree_Init sets the minimum to 0 for
// smaller ones.
static inline ZEL_BOOL ScanByPresence(const BIT_VECTOR_TREE *psTree)
{
	return psTree->uPresenceScanMin != 0 && psTree->uLeafWords >= psTree->uPresenceScanMin;
}

// uMask must not be 0: countl_zero would give 32 and the subtraction would wrap. For 0b10100 the
// result is 31 - 27 = 4.
static inline ZEL_UINT32 HighestBit(ZEL_UINT32 uMask)
{
	return 31U - static_cast<ZEL_UINT32>(std::countl_zero(uMask));
}

static inline ZEL_UINT32 LowestBit(ZEL_UINT32 uMask)
{
	return static_cast<ZEL_UINT32>(std::countr_zero(uMask));
}

// Works bit by bit, so applying it to the two default words gives the result for all positions
// that neither tree stores.
static inline ZEL_UINT64 ApplyOp(BVT_OP eOp, ZEL_UINT64 uA, ZEL_UINT64 uB)
{
	switch (eOp) {
	case BVT_OP_UNION:
		return uA | uB;
	case BVT_OP_DIFFERENCE:
		return uA & ~uB;
	default:
		return uA & uB;
	}
}

// Allocates a node of uLevel covering the aligned range that starts at uFirst.
// Ranges are worked out in 64 bits: the top level may reach past the 32-bit
// index space, in which case it is clipped to it.
static BVT_NODE *NewNode(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLevel, ZEL_UINT64 uFirst)
{
	BVT_NODE *psNode = ZorAllocType<BVT_NODE>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->uLevel = uLevel;
	ZEL_UINT32 uRangeLog2;
	if (uLevel == 0) {
		psNode->uShift = BVT_WORD_BITS_LOG2;
		psNode->uRelMask = BVT_WORD_BITS - 1U;
		uRangeLog2 = LeafBitsLog2(psTree);
	} else {
		// A slot spans as many indices as a whole node of the level below. With two-word leaves (7
		// bits), a level 1 node shifts by 7, so offset 200 falls in slot 1.
		psNode->uShift = LeafBitsLog2(psTree) + BVT_FAN_OUT_LOG2 * (uLevel - 1U);
		psNode->uRelMask = (1U << psNode->uShift) - 1U;
		uRangeLog2 = psNode->uShift + BVT_FAN_OUT_LOG2;
	}
	ZEL_UINT64 uLast = uFirst + (1ULL << uRangeLog2) - 1U;
	psNode->uFirst = static_cast<ZEL_UINT32>(uFirst);
	psNode->uLast = uLast > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uLast);
	psNode->uIndexInParent = ZOR_UNDEF;

	ZEL_UINT32 uSlotSize = SlotArraySize(psTree, psNode);
	void *pvSlots = ZorAlloc(psState, uSlotSize);
	// A new leaf reads as the default in each word, so creating one does not change the set; its
	// presence stays clear until a caller marks it.
	if (uLevel == 0) {
		ZEL_UINT64 *puWords = static_cast<ZEL_UINT64 *>(pvSlots);
		for (ZEL_UINT32 uWord = 0; uWord < psTree->uLeafWords; uWord++) {
			puWords[uWord] = psTree->uDefaultWord;
		}
	} else {
		std::memset(pvSlots, 0, uSlotSize);
	}
	psNode->apvSlots = pvSlots;
	return psNode;
}

// Frees one node and its slot array, not its children.
static void FreeOneNode(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode)
{
	// The size is worked out from the node's level, so the slots have to go before the node.
	ZorFree(psState, &psNode->apvSlots, SlotArraySize(psTree, psNode));
	ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(BVT_NODE)));
}

// Returns the leaf covering uIndex, or NULL, without creating anything. The cached leaf is
// accepted on its range alone, so code that frees a leaf must also drop it from the cache. A miss
// leaves the cache as it was.
static BVT_NODE *FindLeaf(BVT_NODE **ppsCachedLeaf, BVT_NODE *psRoot, ZEL_UINT32 uIndex)
{
	BVT_NODE *psCached = *ppsCachedLeaf;
	if (psCached != nullptr && NodeContains(psCached, uIndex)) {
		return psCached;
	}
	BVT_NODE *psNode = psRoot;
	if (psNode == nullptr || !NodeContains(psNode, uIndex)) {
		return nullptr;
	}
	while (psNode->uLevel > 0) {
		ZEL_UINT32 uSlot = (uIndex - psNode->uFirst) >> psNode->uShift;
		psNode = NodeChildren(psNode)[uSlot];
		if (psNode == nullptr) {
			return nullptr;
		}
	}
	*ppsCachedLeaf = psNode;
	return psNode;
}

static inline ZEL_UINT32 WordSlot(const BVT_NODE *psLeaf, ZEL_UINT32 uIndex)
{
	return (uIndex - psLeaf->uFirst) >> BVT_WORD_BITS_LOG2;
}

// Links a leaf that is already in the tree into the leaf list. Its predecessor
// is the highest leaf of the nearest present subtree to its left.
static void LinkLeaf(BIT_VECTOR_TREE *psTree, BVT_NODE *psLeaf)
{
	BVT_NODE *psPred = nullptr;
	const BVT_NODE *psChild = psLeaf;
	for (BVT_NODE *psNode = psLeaf->psParent; psNode != nullptr; psNode = psNode->psParent) {
		// Keeps only the slots left of the child the climb came from: coming up from slot 3, the
		// mask is 0b111. Without it the new leaf could be found as its own predecessor.
		ZEL_UINT32 uBelow = psNode->uPresence & ((1U << psChild->uIndexInParent) - 1U);
		if (uBelow != 0) {
			BVT_NODE *psDown = NodeChildren(psNode)[HighestBit(uBelow)];
			// Inner nodes already in the tree have at least one child, so HighestBit gets a
			// non-zero mask on the way down.
			while (psDown->uLevel > 0) {
				psDown = NodeChildren(psDown)[HighestBit(psDown->uPresence)];
			}
			psPred = psDown;
			break;
		}
		psChild = psNode;
	}
	BVT_NODE *psNext = psPred != nullptr ? psPred->psNextLeaf : psTree->psFirstLeaf;
	psLeaf->psPrevLeaf = psPred;
	psLeaf->psNextLeaf = psNext;
	if (psPred != nullptr) {
		psPred->psNextLeaf = psLeaf;
	} else {
		psTree->psFirstLeaf = psLeaf;
	}
	if (psNext != nullptr) {
		psNext->psPrevLeaf = psLeaf;
	} else {
		psTree->psLastLeaf = psLeaf;
	}
}

// Reads and writes word positions of either tree in one ascending pass, for
// operations between trees whose leaves need not line up.
typedef struct BVT_WORD_STREAM_TAG {
	const BIT_VECTOR_TREE *psTree;
	// NULL once the stream has passed its last leaf.
	const BVT_NODE *psLeaf;
	ZEL_UINT32 uSlot;
} BVT_WORD_STREAM;

// A word position is the bit index divided by 64: slot 1 of a leaf starting at 128 is position 3.
// A finished stream returns the largest value, so the other stream wins the minimum in
// ForEachCoveredWord.
static inline ZEL_UINT64 StreamPosition(const BVT_WORD_STREAM *psStream)
{
	if (psStream->psLeaf == nullptr) {
		return ~0ULL;
	}
	return (static_cast<ZEL_UINT64>(psStream->psLeaf->uFirst) >> BVT_WORD_BITS_LOG2) + psStream->uSlot;
}

static inline void StreamAdvance(BVT_WORD_STREAM *psStream)
{
	psStream->uSlot++;
	if (psStream->uSlot == psStream->psTree->uLeafWords) {
		psStream->psLeaf = psStream->psLeaf->psNextLeaf;
		psStream->uSlot = 0;
	}
}

// Visits every word position that a leaf of either tree covers, in ascending
// order, with both trees' values there (the default where a tree has no leaf).
// Stops early when pfnVisit returns false; returns the number of positions seen.
template <typename F>
static ZEL_UINT64 ForEachCoveredWord(const BIT_VECTOR_TREE *psTreeA, const BIT_VECTOR_TREE *psTreeB, F &&fnVisit,
                                     ZEL_BOOL *pbStopped)
{
	BVT_WORD_STREAM sA = {psTreeA, psTreeA->psFirstLeaf, 0};
	BVT_WORD_STREAM sB = {psTreeB, psTreeB->psFirstLeaf, 0};
	ZEL_UINT64 uCount = 0;
	*pbStopped = ZEL_FALSE;
	while (sA.psLeaf != nullptr || sB.psLeaf != nullptr) {
		ZEL_UINT64 uPosA = StreamPosition(&sA);
		ZEL_UINT64 uPosB = StreamPosition(&sB);
		ZEL_UINT64 uPos = uPosA < uPosB ? uPosA : uPosB;
		ZEL_UINT64 uWordA = psTreeA->uDefaultWord;
		ZEL_UINT64 uWordB = psTreeB->uDefaultWord;
		// Where both trees have a leaf, both streams move in the same round, so the position is
		// visited and counted once.
		if (uPosA == uPos) {
			uWordA = LeafWords(sA.psLeaf)[sA.uSlot];
			StreamAdvance(&sA);
		}
		if (uPosB == uPos) {
			uWordB = LeafWords(sB.psLeaf)[sB.uSlot];
			StreamAdvance(&sB);
		}
		uCount++;
		if (!fnVisit(uPos, uWordA, uWordB)) {
			*pbStopped = ZEL_TRUE;
			break;
		}
	}
	return uCount;
}

// The caller owns the tree and releases it with BitVectorTree_Destroy.
BIT_VECTOR_TREE *BitVectorTree_Create(ZOR_STATE *psState)
{
	BIT_VECTOR_TREE *psTree = ZorAllocType<BIT_VECTOR_TREE>(psState);
	BitVectorTree_Init(psTree, BVT_DEFAULT_SIZE_HINT, 0);
	return psTree;
}

// Overwrites the root and leaf pointers without freeing, so a tree already in use must be cleared
// beforehand.
void BitVectorTree_Init(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uSizeHint, ZEL_UINT64 uDefaultWord)
{
	ZEL_UINT32 uLog2 = 0;
	if (uSizeHint >= BVT_WORD_BITS) {
		// Rounds the hint down to a power of two words, at most 32: a hint of 300 gives 300 / 64 =
		// 4 words, and 200 gives 3, rounded down to 2.
		uLog2 = HighestBit(uSizeHint / BVT_WORD_BITS);
		if (uLog2 > 5U) {
			uLog2 = 5U;
		}
	}
	psTree->uLeafWords = 1U << uLog2;
	psTree->uLeafWordsLog2 = uLog2;
	psTree->uPresenceScanMin = psTree->uLeafWords == BVT_MAX_LEAF_WORDS ? BVT_MAX_LEAF_WORDS : 0U;
	psTree->uFanOut = BVT_FAN_OUT;
	psTree->uFanOutLog2 = BVT_FAN_OUT_LOG2;
	psTree->uDefaultWord = uDefaultWord;
	// Shifting 1U by 32 is undefined, so the largest leaf gets its mask as a constant; a four-word
	// leaf gets 0xF.
	psTree->uFullPresence =
	    psTree->uLeafWords == BVT_MAX_LEAF_WORDS ? 0xFFFFFFFFU : (1U << psTree->uLeafWords) - 1U;
	psTree->psCachedLeaf = nullptr;
	psTree->psFirstLeaf = nullptr;
	psTree->psLastLeaf = nullptr;
	psTree->psRoot = nullptr;
}

// Frees a whole subtree, children before the array that holds their pointers. It updates neither
// the parent's slot nor the leaf list nor the cache, so the caller has to reset those, as
// BitVectorTree_Clear does.
void BitVectorTree_FreeNode(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode)
{
	// Depth is the tree height, which the 32-bit index space bounds.
	if (psNode->uLevel > 0) {
		BVT_NODE **apsChildren = NodeChildren(psNode);
		// Each step drops the lowest set bit, so the loop visits just the slots that hold a child.
		for (ZEL_UINT32 uMask = psNode->uPresence; uMask != 0; uMask &= uMask - 1U) {
			BitVectorTree_FreeNode(psState, psTree, apsChildren[LowestBit(uMask)]);
		}
	}
	FreeOneNode(psState, psTree, psNode);
}

// Keeps the default word and the leaf size: afterwards all indices read as the default and the
// tree can be filled again.
void BitVectorTree_Clear(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree)
{
	if (psTree->psRoot != nullptr) {
		BitVectorTree_FreeNode(psState, psTree, psTree->psRoot);
	}
	psTree->psRoot = nullptr;
	psTree->psFirstLeaf = nullptr;
	psTree->psLastLeaf = nullptr;
	psTree->psCachedLeaf = nullptr;
}

void BitVectorTree_Destroy(ZOR_STATE *psState, BIT_VECTOR_TREE **ppsTree)
{
	if (*ppsTree == nullptr) {
		return;
	}
	BitVectorTree_Clear(psState, *ppsTree);
	ZorFree(psState, ppsTree, static_cast<ZEL_UINT32>(sizeof(BIT_VECTOR_TREE)));
}

// Does not allocate. NULL means no leaf covers uIndex and the caller must use the default word
// itself; a returned pointer lasts only until its leaf is freed.
ZEL_UINT64 *BitVectorTree_FindWord(BVT_NODE **ppsCachedLeaf, BVT_NODE *const *ppsRoot, ZEL_UINT32 uIndex)
{
	BVT_NODE *psLeaf = FindLeaf(ppsCachedLeaf, *ppsRoot, uIndex);
	if (psLeaf == nullptr) {
		return nullptr;
	}
	return &LeafWords(psLeaf)[WordSlot(psLeaf, uIndex)];
}

// Returns the leaf for uIndex, creating it and the path to it when absent. A new leaf has no
// presence bits, so the caller must mark the words it changes; otherwise iteration and overlap
// tests pass over them.
BVT_NODE *BitVectorTree_GetLeaf(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex)
{
	ZOR_ASSERT(uIndex != ZOR_UNDEF);
	BVT_NODE *psLeaf = FindLeaf(&psTree->psCachedLeaf, psTree->psRoot, uIndex);
	if (psLeaf != nullptr) {
		return psLeaf;
	}

	if (psTree->psRoot == nullptr) {
		// The first leaf becomes the root itself. With one-word leaves, index 200 rounds down to
		// 192 and the leaf covers 192 to 255.
		ZEL_UINT64 uLeafMask = (1ULL << LeafBitsLog2(psTree)) - 1U;
		psLeaf = NewNode(psState, psTree, 0, uIndex & ~uLeafMask);
		psTree->psRoot = psLeaf;
		psTree->psFirstLeaf = psLeaf;
		psTree->psLastLeaf = psLeaf;
		psTree->psCachedLeaf = psLeaf;
		return psLeaf;
	}

	// Grow upwards until the root covers the index; once a root spans the
	// whole index space every index is inside it, so this ends.
	while (!NodeContains(psTree->psRoot, uIndex)) {
		BVT_NODE *psOldRoot = psTree->psRoot;
		ZEL_UINT32 uLevel = psOldRoot->uLevel + 1U;
		// Each round adds one level on top and rounds the start down to the wider range, so the
		// old root fits into one slot. No leaf is added, so the leaf list stays as it is.
		ZEL_UINT32 uRangeLog2 = LeafBitsLog2(psTree) + BVT_FAN_OUT_LOG2 * uLevel;
		ZEL_UINT64 uFirst = static_cast<ZEL_UINT64>(psOldRoot->uFirst) & ~((1ULL << uRangeLog2) - 1U);
		BVT_NODE *psNewRoot = NewNode(psState, psTree, uLevel, uFirst);
		ZEL_UINT32 uSlot = static_cast<ZEL_UINT32>((psOldRoot->uFirst - uFirst) >> psNewRoot->uShift);
		NodeChildren(psNewRoot)[uSlot] = psOldRoot;
		psNewRoot->uPresence = 1U << uSlot;
		psOldRoot->psParent = psNewRoot;
		psOldRoot->uIndexInParent = uSlot;
		psTree->psRoot = psNewRoot;
	}

	BVT_NODE *psNode = psTree->psRoot;
	while (psNode->uLevel > 0) {
		ZEL_UINT32 uSlot = (uIndex - psNode->uFirst) >> psNode->uShift;
		BVT_NODE *psChild = NodeChildren(psNode)[uSlot];
		if (psChild == nullptr) {
			ZEL_UINT64 uChildFirst =
			    static_cast<ZEL_UINT64>(psNode->uFirst) + (static_cast<ZEL_UINT64>(uSlot) << psNode->uShift);
			psChild = NewNode(psState, psTree, psNode->uLevel - 1U, uChildFirst);
			psChild->psParent = psNode;
			psChild->uIndexInParent = uSlot;
			NodeChildren(psNode)[uSlot] = psChild;
			psNode->uPresence |= 1U << uSlot;
			// Linking waits until the parent pointer, slot and presence bit are set, because
			// LinkLeaf climbs through them.
			if (psChild->uLevel == 0) {
				LinkLeaf(psTree, psChild);
			}
		}
		psNode = psChild;
	}
	psTree->psCachedLeaf = psNode;
	return psNode;
}

// Marks the word present in advance, because the caller may write any value through the pointer. A
// word can therefore be marked present and still hold the default.
ZEL_UINT64 *BitVectorTree_GetWordAddress(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex)
{
	BVT_NODE *psLeaf = BitVectorTree_GetLeaf(psState, psTree, uIndex);
	ZEL_UINT32 uSlot = WordSlot(psLeaf, uIndex);
	psLeaf->uPresence |= 1U << uSlot;
	return &LeafWords(psLeaf)[uSlot];
}

void BitVectorTree_RemoveLeaf(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode)
{
	ZOR_ASSERT_TEXT(psNode != nullptr, "psNode");
	// A stale entry would make FindLeaf return freed memory for the next index in this range.
	if (psTree->psCachedLeaf == psNode) {
		psTree->psCachedLeaf = nullptr;
	}
	if (psNode->psPrevLeaf != nullptr) {
		psNode->psPrevLeaf->psNextLeaf = psNode->psNextLeaf;
	} else {
		psTree->psFirstLeaf = psNode->psNextLeaf;
	}
	if (psNode->psNextLeaf != nullptr) {
		psNode->psNextLeaf->psPrevLeaf = psNode->psPrevLeaf;
	} else {
		psTree->psLastLeaf = psNode->psPrevLeaf;
	}

	// Frees the leaf, then each ancestor left without children. An ancestor with another child
	// ends the climb, so the height of the remaining tree is not reduced; freeing the root leaves
	// the tree empty.
	BVT_NODE *psChild = psNode;
	for (;;) {
		BVT_NODE *psParent = psChild->psParent;
		ZEL_UINT32 uSlot = psChild->uIndexInParent;
		FreeOneNode(psState, psTree, psChild);
		if (psParent == nullptr) {
			psTree->psRoot = nullptr;
			break;
		}
		NodeChildren(psParent)[uSlot] = nullptr;
		psParent->uPresence &= ~(1U << uSlot);
		if (psParent->uPresence != 0) {
			break;
		}
		psChild = psParent;
	}
}

// Replaces the bits uMask of the word holding uIndex with those of uBits,
// keeping the presence bit and the leaf's existence in step with the default.
static void UpdateWord(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex, ZEL_UINT64 uMask,
                       ZEL_UINT64 uBits)
{
	ZEL_UINT64 uDefault = psTree->uDefaultWord;
	BVT_NODE *psLeaf = FindLeaf(&psTree->psCachedLeaf, psTree->psRoot, uIndex);
	if (psLeaf == nullptr) {
		// Without a leaf the word holds the default, and an update that would not alter it creates
		// nothing. Clearing bits that were never set in a tree with default 0 thus takes no
		// memory.
		if (((uDefault & ~uMask) | (uBits & uMask)) == uDefault) {
			return;
		}
		psLeaf = BitVectorTree_GetLeaf(psState, psTree, uIndex);
	}
	ZEL_UINT32 uSlot = WordSlot(psLeaf, uIndex);
	ZEL_UINT64 *puWord = &LeafWords(psLeaf)[uSlot];
	*puWord = (*puWord & ~uMask) | (uBits & uMask);
	if (*puWord == uDefault) {
		psLeaf->uPresence &= ~(1U << uSlot);
		if (psLeaf->uPresence == 0) {
			// This frees the storage puWord points into, so the word must not be touched
			// afterwards.
			BitVectorTree_RemoveLeaf(psState, psTree, psLeaf);
		}
	} else {
		psLeaf->uPresence |= 1U << uSlot;
	}
}

ZEL_UINT32 BitVectorTree_GetBit(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex)
{
	const ZEL_UINT64 *puWord = BitVectorTree_FindWord(&psTree->psCachedLeaf, &psTree->psRoot, uIndex);
	if (puWord == nullptr) {
		return static_cast<ZEL_UINT32>(psTree->uDefaultWord & 1U);
	}
	return static_cast<ZEL_UINT32>((*puWord >> (uIndex % BVT_WORD_BITS)) & 1U);
}

BIT_VECTOR_TREE *BitVectorTree_SetBit(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uIndex,
                                      ZEL_UINT32 uValue)
{
	if (psTree == nullptr) {
		return nullptr;
	}
	ZOR_ASSERT(uIndex != ZOR_UNDEF);
	UpdateWord(psState, psTree, uIndex, 1ULL << (uIndex % BVT_WORD_BITS), uValue != 0 ? ~0ULL : 0ULL);
	return psTree;
}

// The width is taken in 64 bits because that of the full index range would wrap to 0 in 32. A
// width of 64 or more is answered directly, since shifting by 64 is undefined. Bits 60 to 67 give
// width 8 and mask 0xFF.
static inline ZEL_UINT64 FieldMask(ZEL_UINT32 uLast, ZEL_UINT32 uFirst)
{
	ZEL_UINT64 uWidth = static_cast<ZEL_UINT64>(uLast) - uFirst + 1U;
	return uWidth >= BVT_WORD_BITS ? ~0ULL : (1ULL << uWidth) - 1U;
}

// Returns the field moved down to bit 0. A field wider than 64 bits yields its lowest 64, and an
// inverted range yields 0.
ZEL_UINT64 BitVectorTree_GetBitField(BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast, ZEL_UINT32 uFirst)
{
	if (uLast < uFirst) {
		return 0;
	}
	ZEL_UINT64 uMask = FieldMask(uLast, uFirst);
	ZEL_UINT32 uShift = uFirst % BVT_WORD_BITS;
	ZEL_UINT32 uWordIndex = uFirst - uShift;
	const ZEL_UINT64 *puWord = BitVectorTree_FindWord(&psTree->psCachedLeaf, &psTree->psRoot, uWordIndex);
	ZEL_UINT64 uLow = puWord != nullptr ? *puWord : psTree->uDefaultWord;
	// For bits 60 to 67 the first word supplies 4 bits. The field's 8 bits exceed 64 - 60, so the
	// next word is moved up by 4 and joined, and the mask trims the rest.
	ZEL_UINT64 uValue = uLow >> uShift;
	if (uShift != 0 && std::popcount(uMask) > static_cast<int>(BVT_WORD_BITS - uShift)) {
		// The field runs into the next word; its index cannot wrap since uLast is beyond it.
		puWord = BitVectorTree_FindWord(&psTree->psCachedLeaf, &psTree->psRoot, uWordIndex + BVT_WORD_BITS);
		ZEL_UINT64 uHigh = puWord != nullptr ? *puWord : psTree->uDefaultWord;
		uValue |= uHigh << (BVT_WORD_BITS - uShift);
	}
	return uValue & uMask;
}

BIT_VECTOR_TREE *BitVectorTree_SetBitField(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast,
                                           ZEL_UINT32 uFirst, ZEL_UINT64 uValue)
{
	ZOR_ASSERT(uFirst != ZOR_UNDEF);
	ZOR_ASSERT(uLast != ZOR_UNDEF);
	if (uLast < uFirst) {
		return psTree;
	}
	ZEL_UINT64 uMask = FieldMask(uLast, uFirst);
	uValue &= uMask;
	ZEL_UINT32 uShift = uFirst % BVT_WORD_BITS;
	ZEL_UINT32 uWordIndex = uFirst - uShift;
	// A field that crosses a word takes two updates. For bits 60 to 67, the low 4 bits of uValue
	// go to the top of the first word; mask and value shifted right by 4 then go to the bottom of
	// the next.
	UpdateWord(psState, psTree, uWordIndex, uMask << uShift, uValue << uShift);
	if (uShift != 0 && std::popcount(uMask) > static_cast<int>(BVT_WORD_BITS - uShift)) {
		ZEL_UINT32 uSpill = BVT_WORD_BITS - uShift;
		UpdateWord(psState, psTree, uWordIndex + BVT_WORD_BITS, uMask >> uSpill, uValue >> uSpill);
	}
	return psTree;
}

BIT_VECTOR_TREE *BitVectorTree_SetRange(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uLast,
                                        ZEL_UINT32 uFirst)
{
	ZOR_ASSERT(uFirst != ZOR_UNDEF);
	ZOR_ASSERT(uLast != ZOR_UNDEF);
	if (uLast < uFirst) {
		return psTree;
	}
	// Held in 64 bits so that stepping past a range near the top of the index space does not wrap.
	ZEL_UINT64 uNext = uFirst;
	// Takes an unaligned start or a range shorter than a word. Setting 60 to 200 does 60 to 63
	// here, 64 to 191 as two whole words, and 192 to 200 at the end.
	if (uNext % BVT_WORD_BITS != 0 || static_cast<ZEL_UINT64>(uLast) < uNext + BVT_WORD_BITS - 1U) {
		ZEL_UINT64 uWordLast = uNext | (BVT_WORD_BITS - 1U);
		ZEL_UINT32 uPartLast = uWordLast < uLast ? static_cast<ZEL_UINT32>(uWordLast) : uLast;
		BitVectorTree_SetBitField(psState, psTree, uPartLast, uFirst, ~0ULL);
		uNext = static_cast<ZEL_UINT64>(uPartLast) + 1U;
	}
	// Whole words, a leaf at a time.
	while (uNext + BVT_WORD_BITS - 1U <= uLast) {
		BVT_NODE *psLeaf = BitVectorTree_GetLeaf(psState, psTree, static_cast<ZEL_UINT32>(uNext));
		ZEL_UINT64 *puWords = LeafWords(psLeaf);
		for (ZEL_UINT32 uSlot = WordSlot(psLeaf, static_cast<ZEL_UINT32>(uNext));
		     uSlot < psTree->uLeafWords && uNext + BVT_WORD_BITS - 1U <= uLast; uSlot++) {
			puWords[uSlot] = ~0ULL;
			psLeaf->uPresence |= 1U << uSlot;
			uNext += BVT_WORD_BITS;
		}
	}
	if (uNext <= uLast) {
		ZEL_UINT64 *puWord = BitVectorTree_GetWordAddress(psState, psTree, static_cast<ZEL_UINT32>(uNext));
		*puWord |= FieldMask(uLast, static_cast<ZEL_UINT32>(uNext));
	}
	return psTree;
}

// An element is one whole word: element n sits at bit index n * 64, so element 3 is bits 192 to
// 255.
BVT_ELEMENT_ARRAY *BitVectorTree_CreateElementArray(ZOR_STATE *psState, ZEL_UINT32 uCountHint)
{
	BVT_ELEMENT_ARRAY *psArray = ZorAllocType<BVT_ELEMENT_ARRAY>(psState);
	psArray->uDefaultElement = 0;
	psArray->uBitsPerElement = BVT_WORD_BITS;
	psArray->uElementMask = ~0ULL;
	// In 32 bits a hint of 2^26 would wrap to 0, so the product is formed in 64 bits and clamped.
	ZEL_UINT64 uBits = static_cast<ZEL_UINT64>(uCountHint) * BVT_WORD_BITS;
	BitVectorTree_Init(&psArray->sTree, uBits > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uBits), 0);
	return psArray;
}

// An index out of range reads as the default here, whereas BitVectorTree_SetElement asserts on it.
ZEL_UINT64 BitVectorTree_GetElement(BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex)
{
	if (uIndex >= BVT_MAX_ELEMENT_COUNT) {
		return psArray->uDefaultElement;
	}
	BIT_VECTOR_TREE *psTree = &psArray->sTree;
	const ZEL_UINT64 *puWord =
	    BitVectorTree_FindWord(&psTree->psCachedLeaf, &psTree->psRoot, uIndex * BVT_WORD_BITS);
	return puWord != nullptr ? *puWord : psArray->uDefaultElement;
}

ZEL_UINT64 *BitVectorTree_GetElementAddress(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex,
                                            ZEL_BOOL bCreate)
{
	ZOR_ASSERT(uIndex < BVT_MAX_ELEMENT_COUNT);
	BIT_VECTOR_TREE *psTree = &psArray->sTree;
	ZEL_UINT32 uBit = uIndex * BVT_WORD_BITS;
	if (bCreate) {
		return BitVectorTree_GetWordAddress(psState, psTree, uBit);
	}
	// A word that is not marked present must keep the default, so it is not handed out.
	BVT_NODE *psLeaf = FindLeaf(&psTree->psCachedLeaf, psTree->psRoot, uBit);
	if (psLeaf == nullptr) {
		return nullptr;
	}
	ZEL_UINT32 uSlot = WordSlot(psLeaf, uBit);
	if ((psLeaf->uPresence & (1U << uSlot)) == 0) {
		return nullptr;
	}
	return &LeafWords(psLeaf)[uSlot];
}

// Storing the default value unmarks the word and may free its leaf, which invalidates addresses
// handed out earlier for elements in that leaf.
BVT_ELEMENT_ARRAY *BitVectorTree_SetElement(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray, ZEL_UINT32 uIndex,
                                            ZEL_UINT64 uValue)
{
	ZOR_ASSERT(uIndex < BVT_MAX_ELEMENT_COUNT);
	UpdateWord(psState, &psArray->sTree, uIndex * BVT_WORD_BITS, ~0ULL, uValue);
	return psArray;
}

// The callback sees the elements before any node is freed. It must not remove leaves, since the
// walk follows psNextLeaf after it returns.
void BitVectorTree_ClearElementArray(ZOR_STATE *psState, BVT_ELEMENT_ARRAY *psArray,
                                     PFN_BVT_ELEMENT_CALLBACK pfnCallback)
{
	BIT_VECTOR_TREE *psTree = &psArray->sTree;
	if (pfnCallback != nullptr) {
		ZEL_BOOL bByPresence = ScanByPresence(psTree);
		for (BVT_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf) {
			ZEL_UINT64 *puWords = LeafWords(psLeaf);
			// Only trees with the largest leaf skip unmarked words; with smaller leaves the
			// callback also gets words that still hold the default.
			ZEL_UINT32 uMask = bByPresence ? psLeaf->uPresence : psTree->uFullPresence;
			for (; uMask != 0; uMask &= uMask - 1U) {
				pfnCallback(psState, &puWords[LowestBit(uMask)]);
			}
		}
	}
	BitVectorTree_Clear(psState, psTree);
}

void BitVectorTree_DestroyElementArray(ZOR_STATE *psState, BVT_ELEMENT_ARRAY **ppsArray)
{
	if (*ppsArray == nullptr) {
		return;
	}
	BitVectorTree_Clear(psState, &(*ppsArray)->sTree);
	ZorFree(psState, ppsArray, static_cast<ZEL_UINT32>(sizeof(BVT_ELEMENT_ARRAY)));
}

// Whether some word position is marked present in both leaves.
static ZEL_BOOL LeafPresenceOverlap(const BVT_NODE *psA, const BVT_NODE *psB)
{
	if (psA->uFirst == psB->uFirst) {
		// Leaves with the same start number their words alike even when their sizes differ, so the
		// masks compare directly.
		return (psA->uPresence & psB->uPresence) != 0;
	}
	ZEL_UINT32 uFirst = psA->uFirst > psB->uFirst ? psA->uFirst : psB->uFirst;
	ZEL_UINT32 uLast = psA->uLast < psB->uLast ? psA->uLast : psB->uLast;
	// Walks the common range of unequal leaves: with A covering 0 to 255 and B covering 128 to
	// 191, index 128 is slot 2 in A and slot 0 in B. uIndex has 64 bits so that the step past
	// 0xFFFFFFFF ends the loop.
	for (ZEL_UINT64 uIndex = uFirst; uIndex <= uLast; uIndex += BVT_WORD_BITS) {
		ZEL_UINT32 uBitA = 1U << WordSlot(psA, static_cast<ZEL_UINT32>(uIndex));
		ZEL_UINT32 uBitB = 1U << WordSlot(psB, static_cast<ZEL_UINT32>(uIndex));
		if ((psA->uPresence & uBitA) != 0 && (psB->uPresence & uBitB) != 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Compares presence, not contents: bit 1 in one tree and bit 2 in the other count as an overlap
// because they share a marked word. A false result rules out common bits only when both defaults
// are 0, which the callers here check themselves.
ZEL_BOOL BitVectorTree_NodesOverlap(const BVT_NODE *psRootA, const BVT_NODE *psRootB)
{
	// Recursion depth is bounded by the two trees' heights.
	if (psRootA == nullptr || psRootB == nullptr) {
		return ZEL_FALSE;
	}
	if (psRootA->uLast < psRootB->uFirst || psRootB->uLast < psRootA->uFirst) {
		return ZEL_FALSE;
	}
	if (psRootA->uLevel == 0 && psRootB->uLevel == 0) {
		return LeafPresenceOverlap(psRootA, psRootB);
	}
	// Nodes clipped at the top of the index space can share a range and still divide it
	// differently, hence the shift is compared as well.
	if (psRootA->uLevel > 0 && psRootB->uLevel > 0 && psRootA->uFirst == psRootB->uFirst &&
	    psRootA->uLast == psRootB->uLast && psRootA->uShift == psRootB->uShift) {
		// Same layout: only slots present on both sides can meet.
		for (ZEL_UINT32 uMask = psRootA->uPresence & psRootB->uPresence; uMask != 0; uMask &= uMask - 1U) {
			ZEL_UINT32 uSlot = LowestBit(uMask);
			if (BitVectorTree_NodesOverlap(NodeChildren(psRootA)[uSlot], NodeChildren(psRootB)[uSlot])) {
				return ZEL_TRUE;
			}
		}
		return ZEL_FALSE;
	}
	// Otherwise open the node with the larger range.
	ZEL_UINT32 uSpanA = psRootA->uLast - psRootA->uFirst;
	ZEL_UINT32 uSpanB = psRootB->uLast - psRootB->uFirst;
	// Two leaves were handled above, so the opened node has children, and each call goes down a
	// level on at least one side.
	ZEL_BOOL bOpenA = psRootB->uLevel == 0 || (psRootA->uLevel > 0 && uSpanA >= uSpanB);
	const BVT_NODE *psOpen = bOpenA ? psRootA : psRootB;
	const BVT_NODE *psOther = bOpenA ? psRootB : psRootA;
	for (ZEL_UINT32 uMask = psOpen->uPresence; uMask != 0; uMask &= uMask - 1U) {
		if (BitVectorTree_NodesOverlap(NodeChildren(psOpen)[LowestBit(uMask)], psOther)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Recomputes a leaf's presence against uDefault and removes it when nothing differs.
static void RefreshLeafPresence(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psLeaf, ZEL_UINT64 uDefault)
{
	const ZEL_UINT64 *puWords = LeafWords(psLeaf);
	ZEL_UINT32 uPresence = 0;
	for (ZEL_UINT32 uSlot = 0; uSlot < psTree->uLeafWords; uSlot++) {
		if (puWords[uSlot] != uDefault) {
			uPresence |= 1U << uSlot;
		}
	}
	psLeaf->uPresence = uPresence;
	if (uPresence == 0) {
		BitVectorTree_RemoveLeaf(psState, psTree, psLeaf);
	}
}

// psDest = psDest op psSrc for trees with the same leaf size. Leaves line up,
// so the two leaf lists are merged and destination leaves are reused.
static void SetOpInPlace(ZOR_STATE *psState, BVT_OP eOp, BIT_VECTOR_TREE *psDest, const BIT_VECTOR_TREE *psSrc)
{
	ZEL_UINT64 uDestDefault = psDest->uDefaultWord;
	ZEL_UINT64 uSrcDefault = psSrc->uDefaultWord;
	ZEL_UINT64 uResultDefault = ApplyOp(eOp, uDestDefault, uSrcDefault);
	ZEL_UINT32 uLeafWords = psDest->uLeafWords;

	// With both defaults 0 and no common marked word, an intersection is empty and a difference
	// leaves psDest as it is, so no word needs visiting.
	if (uDestDefault == 0 && uSrcDefault == 0 && (eOp == BVT_OP_INTERSECT || eOp == BVT_OP_DIFFERENCE) &&
	    !BitVectorTree_NodesOverlap(psDest->psRoot, psSrc->psRoot)) {
		if (eOp == BVT_OP_INTERSECT) {
			BitVectorTree_Clear(psState, psDest);
		}
		return;
	}
	// A destination leaf alone keeps its words when the source default leaves them be.
	ZEL_BOOL bAloneUnchanged = ApplyOp(eOp, ~0ULL, uSrcDefault) == ~0ULL && ApplyOp(eOp, 0ULL, uSrcDefault) == 0ULL;

	// Both lists ascend by uFirst. Each round takes the leaf with the lower start, or one from
	// each list when the starts are equal.
	BVT_NODE *psD = psDest->psFirstLeaf;
	const BVT_NODE *psS = psSrc->psFirstLeaf;
	while (psD != nullptr || psS != nullptr) {
		if (psS == nullptr || (psD != nullptr && psD->uFirst < psS->uFirst)) {
			// Fetched first, because RefreshLeafPresence may free psD.
			BVT_NODE *psNext = psD->psNextLeaf;
			// Testing all ones and all zeros covers any word, because the operation treats each
			// bit alone. Intersecting with a default of 0 fails the test: the words become 0 and
			// the leaf is removed.
			if (!bAloneUnchanged) {
				ZEL_UINT64 *puWords = LeafWords(psD);
				for (ZEL_UINT32 uSlot = 0; uSlot < uLeafWords; uSlot++) {
					puWords[uSlot] = ApplyOp(eOp, puWords[uSlot], uSrcDefault);
				}
				RefreshLeafPresence(psState, psDest, psD, uResultDefault);
			}
			psD = psNext;
		} else if (psD == nullptr || psS->uFirst < psD->uFirst) {
			const ZEL_UINT64 *puSrc = LeafWords(psS);
			ZEL_UINT32 uPresence = 0;
			for (ZEL_UINT32 uSlot = 0; uSlot < uLeafWords; uSlot++) {
				// psDest holds its default here, so the result is tested before a leaf is made.
				// With both defaults 0, a union with an all-zero source leaf allocates nothing.
				if (ApplyOp(eOp, uDestDefault, puSrc[uSlot]) != uResultDefault) {
					uPresence |= 1U << uSlot;
				}
			}
			if (uPresence != 0) {
				// Lands before psD in the list.
				BVT_NODE *psNew = BitVectorTree_GetLeaf(psState, psDest, psS->uFirst);
				ZEL_UINT64 *puWords = LeafWords(psNew);
				for (ZEL_UINT32 uSlot = 0; uSlot < uLeafWords; uSlot++) {
					// All words are written, marked or not, since the new leaf was filled with the
					// old default.
					puWords[uSlot] = ApplyOp(eOp, uDestDefault, puSrc[uSlot]);
				}
				psNew->uPresence = uPresence;
			}
			psS = psS->psNextLeaf;
		} else {
			BVT_NODE *psNext = psD->psNextLeaf;
			ZEL_UINT64 *puWords = LeafWords(psD);
			const ZEL_UINT64 *puSrc = LeafWords(psS);
			for (ZEL_UINT32 uSlot = 0; uSlot < uLeafWords; uSlot++) {
				puWords[uSlot] = ApplyOp(eOp, puWords[uSlot], puSrc[uSlot]);
			}
			RefreshLeafPresence(psState, psDest, psD, uResultDefault);
			psD = psNext;
			psS = psS->psNextLeaf;
		}
	}
	// Words without a leaf change value through this assignment alone: a union of default 0 with
	// an all-ones default turns them into all ones.
	psDest->uDefaultWord = uResultDefault;
}

// Builds the result in a fresh tree of the destination's leaf size and moves
// it in; serves sources whose leaves do not line up with each other or with
// the destination, and a destination that is the second operand of a difference.
static void SetOpRebuild(ZOR_STATE *psState, BVT_OP eOp, BIT_VECTOR_TREE *psDest, const BIT_VECTOR_TREE *psSrc1,
                         const BIT_VECTOR_TREE *psSrc2)
{
	ZEL_UINT64 uResultDefault = ApplyOp(eOp, psSrc1->uDefaultWord, psSrc2->uDefaultWord);
	// Takes over the leaf layout of psDest but none of its nodes.
	BIT_VECTOR_TREE sResult = *psDest;
	sResult.uDefaultWord = uResultDefault;
	sResult.psRoot = nullptr;
	sResult.psFirstLeaf = nullptr;
	sResult.psLastLeaf = nullptr;
	sResult.psCachedLeaf = nullptr;
	ZEL_BOOL bStopped;
	ForEachCoveredWord(
	    psSrc1, psSrc2,
	    [&](ZEL_UINT64 uPos, ZEL_UINT64 uWord1, ZEL_UINT64 uWord2) {
		    ZEL_UINT64 uWord = ApplyOp(eOp, uWord1, uWord2);
		    if (uWord != uResultDefault) {
			    UpdateWord(psState, &sResult, static_cast<ZEL_UINT32>(uPos << BVT_WORD_BITS_LOG2), ~0ULL, uWord);
		    }
		    return true;
	    },
	    &bStopped);
	// psDest may be one of the operands, so its nodes are freed only after the last read. The
	// assignment then hands the nodes of sResult to psDest, and sResult must not be cleared.
	BitVectorTree_Clear(psState, psDest);
	*psDest = sResult;
}

BIT_VECTOR_TREE *BitVectorTree_SetOp(ZOR_STATE *psState, BVT_OP eOp, BIT_VECTOR_TREE *psDest,
                                     BIT_VECTOR_TREE *psSrc1, BIT_VECTOR_TREE *psSrc2)
{
	// Any other value is treated as an intersection, in line with the default case of ApplyOp.
	if (eOp != BVT_OP_UNION && eOp != BVT_OP_DIFFERENCE) {
		eOp = BVT_OP_INTERSECT;
	}
	ZEL_UINT32 uLeafWords = psDest->uLeafWords;
	// Comes first because the paths below pair leaves by their start and need equal sizes. psDest
	// keeps its own leaf size.
	if (psSrc1->uLeafWords != uLeafWords || psSrc2->uLeafWords != uLeafWords) {
		SetOpRebuild(psState, eOp, psDest, psSrc1, psSrc2);
		return psDest;
	}
	if (psSrc1 == psSrc2) {
		// x op x: union and intersection give x, difference gives nothing.
		if (eOp == BVT_OP_DIFFERENCE) {
			BitVectorTree_Clear(psState, psDest);
			psDest->uDefaultWord = 0;
		} else {
			BitVectorTree_Copy(psState, psSrc1, psDest);
		}
		return psDest;
	}
	if (psDest == psSrc1) {
		SetOpInPlace(psState, eOp, psDest, psSrc2);
	} else if (psDest == psSrc2) {
		// Union and intersection can swap their operands, so psDest may hold the second one; a
		// difference cannot.
		if (eOp == BVT_OP_DIFFERENCE) {
			SetOpRebuild(psState, eOp, psDest, psSrc1, psSrc2);
		} else {
			SetOpInPlace(psState, eOp, psDest, psSrc1);
		}
	} else {
		BitVectorTree_Copy(psState, psSrc1, psDest);
		SetOpInPlace(psState, eOp, psDest, psSrc2);
	}
	return psDest;
}

// Reuses leaves with matching starts and creates or removes the others. Copying a leaf at 64 onto
// leaves at 0 and 128 removes 0, creates 64 and removes 128 in the final loop.
void BitVectorTree_Copy(ZOR_STATE *psState, BIT_VECTOR_TREE *psSrc, BIT_VECTOR_TREE *psDest)
{
	if (psSrc == psDest) {
		return;
	}
	if (psDest->uLeafWords != psSrc->uLeafWords) {
		// Leaves of another size cannot be reused; take the source's layout.
		BitVectorTree_Clear(psState, psDest);
		psDest->uLeafWords = psSrc->uLeafWords;
		psDest->uLeafWordsLog2 = psSrc->uLeafWordsLog2;
		psDest->uPresenceScanMin = psSrc->uPresenceScanMin;
		psDest->uFullPresence = psSrc->uFullPresence;
	}
	psDest->uDefaultWord = psSrc->uDefaultWord;
	ZEL_UINT32 uBytes = psSrc->uLeafWords * static_cast<ZEL_UINT32>(sizeof(ZEL_UINT64));
	BVT_NODE *psD = psDest->psFirstLeaf;
	for (const BVT_NODE *psS = psSrc->psFirstLeaf; psS != nullptr; psS = psS->psNextLeaf) {
		while (psD != nullptr && psD->uFirst < psS->uFirst) {
			BVT_NODE *psNext = psD->psNextLeaf;
			BitVectorTree_RemoveLeaf(psState, psDest, psD);
			psD = psNext;
		}
		BVT_NODE *psTarget;
		if (psD != nullptr && psD->uFirst == psS->uFirst) {
			psTarget = psD;
			psD = psD->psNextLeaf;
		} else {
			psTarget = BitVectorTree_GetLeaf(psState, psDest, psS->uFirst);
		}
		std::memcpy(psTarget->apvSlots, psS->apvSlots, uBytes);
		psTarget->uPresence = psS->uPresence;
	}
	while (psD != nullptr) {
		BVT_NODE *psNext = psD->psNextLeaf;
		BitVectorTree_RemoveLeaf(psState, psDest, psD);
		psD = psNext;
	}
}

ZEL_BOOL BitVectorTree_Equal(ZOR_STATE *psState, BIT_VECTOR_TREE *psTreeA, BIT_VECTOR_TREE *psTreeB)
{
	(void)psState;
	if (psTreeA == psTreeB) {
		return ZEL_TRUE;
	}
	// Stored words are compared whatever their presence bits say, so trees
	// that reached the same bits by different edits compare equal.
	ZEL_BOOL bStopped;
	ZEL_UINT64 uCovered = ForEachCoveredWord(
	    psTreeA, psTreeB, [](ZEL_UINT64, ZEL_UINT64 uWordA, ZEL_UINT64 uWordB) { return uWordA == uWordB; },
	    &bStopped);
	if (bStopped) {
		return ZEL_FALSE;
	}
	// Positions no leaf covers hold the two defaults.
	if (psTreeA->uDefaultWord != psTreeB->uDefaultWord) {
		// Trees with different defaults are equal only if no position was left to its default,
		// that is, if leaves covered all 2^26 words.
		return uCovered == BVT_TOTAL_WORDS ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_TRUE;
}

ZEL_BOOL BitVectorTree_AreDisjoint(ZOR_STATE *psState, BIT_VECTOR_TREE *psTreeA, BIT_VECTOR_TREE *psTreeB)
{
	(void)psState;
	if (psTreeA->uDefaultWord == 0 && psTreeB->uDefaultWord == 0 &&
	    !BitVectorTree_NodesOverlap(psTreeA->psRoot, psTreeB->psRoot)) {
		return ZEL_TRUE;
	}
	ZEL_BOOL bStopped;
	ZEL_UINT64 uCovered = ForEachCoveredWord(
	    psTreeA, psTreeB, [](ZEL_UINT64, ZEL_UINT64 uWordA, ZEL_UINT64 uWordB) { return (uWordA & uWordB) == 0; },
	    &bStopped);
	if (bStopped) {
		return ZEL_FALSE;
	}
	// Defaults with a bit in common meet at any position that neither tree covers.
	if ((psTreeA->uDefaultWord & psTreeB->uDefaultWord) != 0) {
		return uCovered == BVT_TOTAL_WORDS ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// Counts the bits set in psA but not in psB. Both defaults must be 0, since positions without a
// leaf are not visited.
ZEL_UINT32 BitVectorTree_CountDifference(ZOR_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB)
{
	ZOR_ASSERT(psA->uDefaultWord == 0 && psB->uDefaultWord == 0);
	ZEL_UINT32 uCount = 0;
	// Without a common marked word psB takes nothing away, so the leaves of psA are counted alone.
	if (!BitVectorTree_NodesOverlap(psA->psRoot, psB->psRoot)) {
		for (BVT_NODE *psLeaf = psA->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf) {
			uCount += BitVectorTree_NodePopCount(psState, psA, psLeaf);
		}
		return uCount;
	}
	ZEL_BOOL bStopped;
	ForEachCoveredWord(
	    psA, psB,
	    [&](ZEL_UINT64, ZEL_UINT64 uWordA, ZEL_UINT64 uWordB) {
		    uCount += static_cast<ZEL_UINT32>(std::popcount(uWordA & ~uWordB));
		    return true;
	    },
	    &bStopped);
	return uCount;
}

ZEL_UINT32 BitVectorTree_NodePopCount(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode)
{
	ZOR_ASSERT_TEXT(psNode != nullptr, "psNode != NULL");
	const ZEL_UINT64 *puWords = LeafWords(psNode);
	// Skipping unmarked words loses no bits while the default is 0, which
	// BitVectorTree_CountDifference asserts before it calls this.
	ZEL_UINT32 uMask = ScanByPresence(psTree) ? psNode->uPresence : psTree->uFullPresence;
	ZEL_UINT32 uCount = 0;
	for (; uMask != 0; uMask &= uMask - 1U) {
		uCount += static_cast<ZEL_UINT32>(std::popcount(puWords[LowestBit(uMask)]));
	}
	return uCount;
}

ZEL_BOOL BitVectorTree_LeafIsUniform(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, BVT_NODE *psNode,
                                     ZEL_UINT64 uWord)
{
	ZOR_ASSERT_TEXT(psNode != nullptr, "psSrcNode != NULL");
	const ZEL_UINT64 *puWords = LeafWords(psNode);
	// A marked word may still equal the default, so marked words are compared even when uWord is
	// the default.
	ZEL_UINT32 uMask = psNode->uPresence;
	if (uWord != psTree->uDefaultWord) {
		// Words not marked present hold the default, so every one must be.
		if (uMask != psTree->uFullPresence) {
			return ZEL_FALSE;
		}
	}
	for (; uMask != 0; uMask &= uMask - 1U) {
		if (puWords[LowestBit(uMask)] != uWord) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Moves the iterator to the lowest set bit of the first non-zero present word
// at or after the current presence bits, following the leaf list.
static void IterSeekWord(BVT_ITERATOR *psIter)
{
	while (psIter->psLeaf != nullptr) {
		const ZEL_UINT64 *puWords = LeafWords(psIter->psLeaf);
		// The lowest bit of uPresence stands for the current word and stays set until
		// BitVectorTree_IterNext drops it. Marked words that hold 0 are passed over here.
		for (; psIter->uPresence != 0; psIter->uPresence &= psIter->uPresence - 1U) {
			ZEL_UINT32 uSlot = LowestBit(psIter->uPresence);
			if (puWords[uSlot] != 0) {
				psIter->uWordSlot = uSlot;
				psIter->uBits = puWords[uSlot];
				psIter->uBit = static_cast<ZEL_UINT32>(std::countr_zero(psIter->uBits));
				return;
			}
		}
		psIter->psLeaf = psIter->psLeaf->psNextLeaf;
		psIter->uPresence = psIter->psLeaf != nullptr ? psIter->psLeaf->uPresence : 0U;
	}
}

// Visits marked words only, so the bits of a non-zero default in unmarked words do not show up.
// The leaf the iterator stands on must stay in the tree during the walk.
void BitVectorTree_IterFirst(BIT_VECTOR_TREE *psTree, BVT_ITERATOR *psIter)
{
	psIter->psTree = psTree;
	psIter->psLeaf = psTree->psFirstLeaf;
	psIter->uPresence = psIter->psLeaf != nullptr ? psIter->psLeaf->uPresence : 0U;
	psIter->uWordSlot = 0;
	psIter->uBit = 0;
	psIter->uBits = 0;
	IterSeekWord(psIter);
}

void BitVectorTree_IterNext(BVT_ITERATOR *psIter)
{
	if (psIter->psLeaf == nullptr) {
		return;
	}
	// uBits is a copy of the word without the bits already visited, so later changes to that word
	// go unseen. At 0 the word is used up and its presence bit is dropped.
	psIter->uBits &= psIter->uBits - 1U;
	if (psIter->uBits != 0) {
		psIter->uBit = static_cast<ZEL_UINT32>(std::countr_zero(psIter->uBits));
		return;
	}
	psIter->uPresence &= psIter->uPresence - 1U;
	IterSeekWord(psIter);
}

// With a leaf starting at 256, word slot 3 and bit 5, the index is 256 + 192 + 5 = 453. ZOR_UNDEF
// marks the end, also for an empty tree.
ZEL_UINT32 BitVectorTree_IterCurrent(const BVT_ITERATOR *psIter)
{
	if (psIter->psLeaf == nullptr) {
		return ZOR_UNDEF;
	}
	return psIter->psLeaf->uFirst + psIter->uWordSlot * BVT_WORD_BITS + psIter->uBit;
}
