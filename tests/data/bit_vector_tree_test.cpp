/*
 * Runs the bit vector tree, a sparse set of 32-bit indexes held in leaves of 64-bit words under
 * levels of 32 slots, beside plain reference containers. Build fills a tree from a std::set, a
 * test edits or combines trees, and ExpectSame compares the outcome through the ordered walk, the
 * population count and single reads, once CheckTree has gone over the links, presence bits and
 * leaf list. Trees with a non-zero default word are compared with DefaultModel instead, and
 * element arrays, which keep one 64-bit value per word, with a std::map. The random tests use
 * fixed seeds.
 */
#include "data/bit_vector_tree.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/pool_check.h"

namespace {

class BitVectorTreeTest : public PooledContainerTest {};

typedef std::set<ZEL_UINT32> RefSet;

// Checks the tree's structure: links, ranges, presence bits, the leaf list and
// the default-word rule. Returns the number of leaves.
size_t CheckTree(BIT_VECTOR_TREE *psTree)
{
	std::vector<BVT_NODE *> apsLeaves;
	std::vector<BVT_NODE *> apsStack;
	if (psTree->psRoot != nullptr) {
		EXPECT_EQ(psTree->psRoot->psParent, nullptr);
		apsStack.push_back(psTree->psRoot);
	}
	while (!apsStack.empty()) {
		BVT_NODE *psNode = apsStack.back();
		apsStack.pop_back();
		EXPECT_NE(psNode->uPresence, 0U) << "empty node kept";
		if (psNode->uLevel == 0) {
			// A leaf spans a fixed number of bits, 64 for each word, so 16 words make 1024 bits
			// and the inclusive bounds differ by 1023.
			EXPECT_EQ(psNode->uLast - psNode->uFirst + 1U, psTree->uLeafWords * 64U);
			const ZEL_UINT64 *puWords = static_cast<const ZEL_UINT64 *>(psNode->apvSlots);
			for (ZEL_UINT32 u = 0; u < psTree->uLeafWords; u++) {
				// The rule runs one way: a word not marked present must hold the default, yet a
				// present word may hold it too, as it does after BitVectorTree_GetWordAddress has
				// created it.
				if ((psNode->uPresence & (1U << u)) == 0) {
					EXPECT_EQ(puWords[u], psTree->uDefaultWord) << "absent word differs from the default";
				}
			}
			apsLeaves.push_back(psNode);
			continue;
		}
		BVT_NODE **apsChildren = static_cast<BVT_NODE **>(psNode->apvSlots);
		// Children pushed from the highest slot so that leaves come out in order.
		for (int iSlot = 31; iSlot >= 0; iSlot--) {
			BVT_NODE *psChild = apsChildren[iSlot];
			bool bPresent = (psNode->uPresence & (1U << iSlot)) != 0;
			// A slot pointer and its presence bit have to agree in both directions, since code
			// that scans the bits and code that follows the pointers would otherwise see different
			// trees.
			EXPECT_EQ(psChild != nullptr, bPresent);
			if (psChild == nullptr) {
				continue;
			}
			EXPECT_EQ(psChild->psParent, psNode);
			EXPECT_EQ(psChild->uIndexInParent, static_cast<ZEL_UINT32>(iSlot));
			EXPECT_EQ(psChild->uLevel + 1U, psNode->uLevel);
			// The sum is taken in 64 bits so that a child placed beyond the 32-bit range shows up
			// as a mismatch and does not wrap round to a small index that looks right.
			EXPECT_EQ(static_cast<ZEL_UINT64>(psChild->uFirst),
			          static_cast<ZEL_UINT64>(psNode->uFirst) + (static_cast<ZEL_UINT64>(iSlot) << psNode->uShift));
			apsStack.push_back(psChild);
		}
	}
	BVT_NODE *psPrev = nullptr;
	BVT_NODE *psLeaf = psTree->psFirstLeaf;
	// Compares the linked leaf list with the order found by descending from the root. Both
	// directions are followed: the back link of each leaf must name the one before it, and the
	// tree's last leaf must be where the list ends.
	for (BVT_NODE *psExpected : apsLeaves) {
		EXPECT_EQ(psLeaf, psExpected) << "leaf list out of step with the tree";
		if (psLeaf == nullptr) {
			break;
		}
		EXPECT_EQ(psLeaf->psPrevLeaf, psPrev);
		psPrev = psLeaf;
		psLeaf = psLeaf->psNextLeaf;
	}
	EXPECT_EQ(psLeaf, nullptr);
	EXPECT_EQ(psTree->psLastLeaf, psPrev);
	// The cache may be empty, but if set it has to point at a leaf still in the tree. Removing a
	// leaf without dropping it from the cache would leave a pointer to a dead node.
	if (psTree->psCachedLeaf != nullptr) {
		bool bLive = false;
		for (BVT_NODE *ps : apsLeaves) {
			bLive = bLive || ps == psTree->psCachedLeaf;
		}
		EXPECT_TRUE(bLive) << "cached leaf is not a leaf of the tree";
	}
	return apsLeaves.size();
}

std::vector<ZEL_UINT32> Walk(BIT_VECTOR_TREE *psTree)
{
	std::vector<ZEL_UINT32> auBits;
	BVT_ITERATOR sIter;
	for (BitVectorTree_IterFirst(psTree, &sIter); BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
		auBits.push_back(BitVectorTree_IterCurrent(&sIter));
	}
	// Once the walk is over the iterator reports ZOR_UNDEF. That is why 0xFFFFFFFF cannot be a
	// member: the caller could not tell it from the end.
	EXPECT_EQ(BitVectorTree_IterCurrent(&sIter), ZOR_UNDEF);
	return auBits;
}

ZEL_UINT32 TreePopCount(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree)
{
	ZEL_UINT32 uCount = 0;
	// Counts by way of the leaf list alone, which makes the total independent of the iterator used
	// by Walk.
	for (BVT_NODE *ps = psTree->psFirstLeaf; ps != nullptr; ps = ps->psNextLeaf) {
		uCount += BitVectorTree_NodePopCount(psState, psTree, ps);
	}
	return uCount;
}

// The tree holds exactly the reference's bits (zero default).
void ExpectSame(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, const RefSet &sRef)
{
	CheckTree(psTree);
	std::vector<ZEL_UINT32> auExpected(sRef.begin(), sRef.end());
	EXPECT_EQ(Walk(psTree), auExpected);
	EXPECT_EQ(TreePopCount(psState, psTree), sRef.size());
	for (ZEL_UINT32 u : sRef) {
		EXPECT_EQ(BitVectorTree_GetBit(psTree, u), 1U) << u;
		// Also reads the bit just below each member unless that is a member itself, which catches
		// bits that spill downwards. The test for zero comes first because 0 - 1 would wrap to
		// ZOR_UNDEF.
		if (u > 0 && sRef.count(u - 1U) == 0) {
			EXPECT_EQ(BitVectorTree_GetBit(psTree, u - 1U), 0U) << u - 1U;
		}
	}
}

// Index sources: dense, sparse, the whole space and the top end of it.
ZEL_UINT32 RandomIndex(std::mt19937 &sRng, int iMode)
{
	switch (iMode) {
	case 0:
		return std::uniform_int_distribution<ZEL_UINT32>(0, 3000)(sRng);
	case 1:
		return std::uniform_int_distribution<ZEL_UINT32>(0, 300000)(sRng);
	case 2:
		// The upper bound is 0xFFFFFFFE because the next value is ZOR_UNDEF, which the tree
		// refuses to store.
		return std::uniform_int_distribution<ZEL_UINT32>(0, 0xFFFFFFFEU)(sRng);
	default:
		return 0xFFFFFFFEU - std::uniform_int_distribution<ZEL_UINT32>(0, 5000)(sRng);
	}
}

// These hints give leaves of 1, 2, 16 and 32 words, so the tests that loop over them cover the
// smallest and largest leaf as well as two sizes between.
const ZEL_UINT32 g_auHints[] = {1, 192, 1024, 2048};

TEST_F(BitVectorTreeTest, LeafSizeFollowsTheHint)
{
	struct {
		ZEL_UINT32 uHint;
		// The hint is a number of bits. It is turned into whole words, rounded down to a power of
		// two and kept within 1 to 32: 192 bits are three words and give 2, 2047 bits are 31 whole
		// words and give 16, and 0 still gives 1.
		ZEL_UINT32 uWords;
	} asCases[] = {{0, 1}, {63, 1}, {64, 1}, {192, 2}, {1024, 16}, {2047, 16}, {2048, 32}, {100000, 32}, {0xFFFFFFFFU, 32}};
	for (auto &c : asCases) {
		BIT_VECTOR_TREE sTree;
		BitVectorTree_Init(&sTree, c.uHint, 0);
		EXPECT_EQ(sTree.uLeafWords, c.uWords) << c.uHint;
		EXPECT_EQ(1U << sTree.uLeafWordsLog2, c.uWords);
		// Full presence has one bit per leaf word. The 32-word case is spelled out because
		// shifting a 32-bit value by 32 is undefined in C++.
		EXPECT_EQ(sTree.uFullPresence, c.uWords == 32 ? 0xFFFFFFFFU : (1U << c.uWords) - 1U);
		EXPECT_EQ(sTree.uPresenceScanMin, c.uWords == 32 ? 32U : 0U);
		EXPECT_EQ(sTree.psRoot, nullptr);
	}
	Ok([&] {
		BIT_VECTOR_TREE *psTree = BitVectorTree_Create(psState);
		EXPECT_EQ(psTree->uLeafWords, 16U);
		EXPECT_EQ(psTree->uDefaultWord, 0U);
		EXPECT_EQ(BitVectorTree_GetBit(psTree, 12345), 0U);
		BitVectorTree_Destroy(psState, &psTree);
		EXPECT_EQ(psTree, nullptr);
		// The first call has set the handle to null, and destroying a null handle must do nothing.
		BitVectorTree_Destroy(psState, &psTree);
	});
}

TEST_F(BitVectorTreeTest, RootGrowsUpwardsAndShrinksAwayWithTheLastBit)
{
	Ok([&] {
		BIT_VECTOR_TREE *psTree = BitVectorTree_Create(psState);
		BitVectorTree_SetBit(psState, psTree, 5000, 1);
		ASSERT_NE(psTree->psRoot, nullptr);
		EXPECT_EQ(psTree->psRoot->uLevel, 0U);
		// With the default 16-word leaves each leaf covers 1024 bits, so 5000 falls in the fifth
		// one, 4096 to 5119. A single leaf serves as the root with no inner node above it.
		EXPECT_EQ(psTree->psRoot->uFirst, 4096U);
		EXPECT_EQ(psTree->psRoot->uLast, 5119U);

		BitVectorTree_SetBit(psState, psTree, 0, 1);
		// Bit 0 lies outside the leaf that was the root, so a level is added above it. That level
		// has 32 slots of 1024 bits and spans 0 to 32767. The new leaf must also be linked in
		// front of the older one, since the list follows the index order and not the order of
		// insertion.
		EXPECT_EQ(psTree->psRoot->uLevel, 1U);
		EXPECT_EQ(psTree->psRoot->uFirst, 0U);
		EXPECT_EQ(psTree->psRoot->uLast, 32767U);
		EXPECT_EQ(psTree->psFirstLeaf->uFirst, 0U);
		EXPECT_EQ(psTree->psLastLeaf->uFirst, 4096U);
		EXPECT_EQ(CheckTree(psTree), 2U);

		BitVectorTree_SetBit(psState, psTree, 5000, 0);
		BitVectorTree_SetBit(psState, psTree, 0, 0);
		// Removing the last bit has to reset the root, both ends of the leaf list and the cache
		// together; any one left behind would point at a removed node.
		EXPECT_EQ(psTree->psRoot, nullptr);
		EXPECT_EQ(psTree->psFirstLeaf, nullptr);
		EXPECT_EQ(psTree->psLastLeaf, nullptr);
		EXPECT_EQ(psTree->psCachedLeaf, nullptr);
		// Clearing a bit that was never set creates nothing.
		BitVectorTree_SetBit(psState, psTree, 77, 0);
		EXPECT_EQ(psTree->psRoot, nullptr);
		// Without a tree there is nothing to set, and the call answers null.
		EXPECT_EQ(BitVectorTree_SetBit(psState, nullptr, 1, 1), nullptr);
		BitVectorTree_Destroy(psState, &psTree);
	});
}

TEST_F(BitVectorTreeTest, TopOfTheIndexSpaceDoesNotWrap)
{
	// The smallest leaves give the tallest tree; the top level reaches past
	// 32 bits and must be clipped rather than wrap.
	for (ZEL_UINT32 uHint : g_auHints) {
		Ok([&] {
			BIT_VECTOR_TREE sTree;
			BitVectorTree_Init(&sTree, uHint, 0);
			// The values take in both ends of the space and the two neighbours at its middle,
			// 0x7FFFFFFF and 0x80000000. 0xFFFFFFC0 opens the last 64-bit word and so shares it
			// with 0xFFFFFFFE.
			RefSet sRef = {0xFFFFFFFEU, 0, 0x80000000U, 0x7FFFFFFFU, 0xFFFFFFC0U};
			for (ZEL_UINT32 u : sRef) {
				BitVectorTree_SetBit(psState, &sTree, u, 1);
			}
			EXPECT_EQ(sTree.psRoot->uFirst, 0U);
			// A one-word leaf covers 2^6 bits and each level above multiplies that by 32. Five
			// levels reach only 2^31 bits, so a sixth is needed; it would span 2^36, and its last
			// index is held at 0xFFFFFFFF.
			EXPECT_EQ(sTree.psRoot->uLast, 0xFFFFFFFFU);
			ExpectSame(psState, &sTree, sRef);
			EXPECT_EQ(BitVectorTree_GetBit(&sTree, ZOR_UNDEF), 0U);
			// The last index is passed before the first, here and in the bit field calls.
			BitVectorTree_SetRange(psState, &sTree, 0xFFFFFFFEU, 0xFFFFFF00U);
			for (ZEL_UINT32 u = 0xFFFFFF00U; u != ZOR_UNDEF; u++) {
				sRef.insert(u);
			}
			ExpectSame(psState, &sTree, sRef);
			BitVectorTree_Clear(psState, &sTree);
			EXPECT_EQ(sTree.psRoot, nullptr);
		});
	}
	// Reading ZOR_UNDEF gives 0, but setting it is an internal error. The printed report must name
	// both the source file and the failed condition.
	AbortResult sResult = S.RunCapture([&] {
		BIT_VECTOR_TREE sTree;
		BitVectorTree_Init(&sTree, 1024, 0);
		BitVectorTree_SetBit(psState, &sTree, ZOR_UNDEF, 1);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("bit_vector_tree("), std::string::npos) << sResult.sPrinted;
	EXPECT_NE(sResult.sPrinted.find("uIndex != ZOR_UNDEF"), std::string::npos) << sResult.sPrinted;
}

TEST_F(BitVectorTreeTest, RandomEditsMatchAReferenceSet)
{
	std::mt19937 sRng(1234);
	for (ZEL_UINT32 uHint : g_auHints) {
		for (int iMode = 0; iMode < 4; iMode++) {
			Ok([&] {
				BIT_VECTOR_TREE sTree;
				BitVectorTree_Init(&sTree, uHint, 0);
				RefSet sRef;
				for (int iStep = 0; iStep < 600; iStep++) {
					// Out of ten draws, 0 to 2 set a bit, 3 and 4 clear one, 5 and 6 set a range,
					// 7 writes a random field, 8 writes a field of zeros and 9 just reads.
					int iOp = std::uniform_int_distribution<int>(0, 9)(sRng);
					ZEL_UINT32 uIndex = RandomIndex(sRng, iMode);
					if (iOp < 5) {
						ZEL_UINT32 uValue = iOp < 3 ? 1U : 0U;
						// Clear set bits often enough that leaves come and go.
						if (uValue == 0 && !sRef.empty() && iOp == 4) {
							// A random index in a sparse set is nearly always clear already, so
							// this picks the next member at or above it, or the first member when
							// there is none above.
							auto it = sRef.lower_bound(uIndex);
							uIndex = it != sRef.end() ? *it : *sRef.begin();
						}
						BitVectorTree_SetBit(psState, &sTree, uIndex, uValue);
						if (uValue) {
							sRef.insert(uIndex);
						} else {
							sRef.erase(uIndex);
						}
					} else if (iOp < 7) {
						ZEL_UINT32 uLength = std::uniform_int_distribution<ZEL_UINT32>(0, iOp == 5 ? 200 : 5000)(sRng);
						ZEL_UINT32 uLast = uIndex + uLength > 0xFFFFFFFEU ? 0xFFFFFFFEU : uIndex + uLength;
						BitVectorTree_SetRange(psState, &sTree, uLast, uIndex);
						for (ZEL_UINT64 u = uIndex; u <= uLast; u++) {
							sRef.insert(static_cast<ZEL_UINT32>(u));
						}
					} else if (iOp < 9) {
						ZEL_UINT32 uWidth = std::uniform_int_distribution<ZEL_UINT32>(1, 64)(sRng);
						// The widest field reaches 63 bits past its start. Starting no higher than
						// 0xFFFFFFBE keeps its last bit at 0xFFFFFFFD or below, clear of
						// ZOR_UNDEF.
						uIndex = uIndex > 0xFFFFFFFEU - 64U ? 0xFFFFFFFEU - 64U : uIndex;
						ZEL_UINT64 uValue = (static_cast<ZEL_UINT64>(sRng()) << 32) | sRng();
						if (iOp == 8) {
							uValue = 0;
						}
						BitVectorTree_SetBitField(psState, &sTree, uIndex + uWidth - 1U, uIndex, uValue);
						// Only the low uWidth bits of the value count. Zeros in the value erase
						// members as well, because a field write replaces what was there and does
						// not merge with it.
						for (ZEL_UINT32 u = 0; u < uWidth; u++) {
							if ((uValue >> u) & 1U) {
								sRef.insert(uIndex + u);
							} else {
								sRef.erase(uIndex + u);
							}
						}
						// A full 64-bit field needs its own mask, as shifting a 64-bit value by
						// its whole width is undefined.
						ZEL_UINT64 uMask = uWidth == 64 ? ~0ULL : (1ULL << uWidth) - 1U;
						EXPECT_EQ(BitVectorTree_GetBitField(&sTree, uIndex + uWidth - 1U, uIndex), uValue & uMask);
					} else {
						EXPECT_EQ(BitVectorTree_GetBit(&sTree, uIndex), sRef.count(uIndex)) << uIndex;
					}
					if (iStep % 100 == 99) {
						ExpectSame(psState, &sTree, sRef);
					}
				}
				ExpectSame(psState, &sTree, sRef);
				// Clearing every bit leaves no node behind.
				for (ZEL_UINT32 u : sRef) {
					BitVectorTree_SetBit(psState, &sTree, u, 0);
				}
				EXPECT_EQ(sTree.psRoot, nullptr);
				EXPECT_EQ(sTree.psFirstLeaf, nullptr);
			});
		}
	}
}

TEST_F(BitVectorTreeTest, RangesAndFieldsCrossWordsAndLeaves)
{
	struct {
		ZEL_UINT32 uLast;
		ZEL_UINT32 uFirst;
		// The expected count is the number of 64-bit words the range touches. Bits 1000 to 5000
		// lie in words 15 to 78, which makes 64.
		size_t uPresentWords;
	} asRanges[] = {
	    {130, 60, 3},   // partial first word, one whole word, partial last word
	    {63, 0, 1},     {127, 64, 1}, {64, 64, 1}, {59, 60, 0}, // last before first: nothing
	    {5000, 1000, 64},
	};
	for (auto &c : asRanges) {
		Ok([&] {
			BIT_VECTOR_TREE sTree;
			BitVectorTree_Init(&sTree, 1024, 0);
			BitVectorTree_SetRange(psState, &sTree, c.uLast, c.uFirst);
			RefSet sRef;
			for (ZEL_UINT64 u = c.uFirst; u <= c.uLast; u++) {
				sRef.insert(static_cast<ZEL_UINT32>(u));
			}
			ExpectSame(psState, &sTree, sRef);
			size_t uPresent = 0;
			for (BVT_NODE *ps = sTree.psFirstLeaf; ps != nullptr; ps = ps->psNextLeaf) {
				// Adds up the present words over all leaves. Marking an untouched word as present
				// would leave the bits themselves correct, so the comparison above would miss it
				// and only this count would show it.
				uPresent += static_cast<size_t>(__builtin_popcount(ps->uPresence));
			}
			EXPECT_EQ(uPresent, c.uPresentWords) << c.uFirst << ".." << c.uLast;
			BitVectorTree_Clear(psState, &sTree);
		});
	}

	Ok([&] {
		BIT_VECTOR_TREE sTree;
		BitVectorTree_Init(&sTree, 1024, 0);
		// Eight bits at 60 land in two words.
		BitVectorTree_SetBitField(psState, &sTree, 67, 60, 0xA5);
		// 0xA5 has bits 0, 2, 5 and 7 set, which land on 60, 62, 65 and 67. The low four bits go
		// to the top of the first word and the other four to the bottom of the second.
		ExpectSame(psState, &sTree, {60, 62, 65, 67});
		EXPECT_EQ(BitVectorTree_GetBitField(&sTree, 67, 60), 0xA5U);
		EXPECT_EQ(BitVectorTree_GetBitField(&sTree, 63, 60), 0x5U);
		// A field wider than a word writes 64 bits.
		BitVectorTree_SetBitField(psState, &sTree, 300, 100, ~0ULL);
		// Of the 201 bits asked for only 100 to 163 are written, so 163 is the last one set.
		EXPECT_EQ(BitVectorTree_GetBit(&sTree, 163), 1U);
		EXPECT_EQ(BitVectorTree_GetBit(&sTree, 164), 0U);
		// Writing zeros over everything removes the leaf again.
		BitVectorTree_SetBitField(psState, &sTree, 67, 60, 0);
		BitVectorTree_SetBitField(psState, &sTree, 163, 100, 0);
		EXPECT_EQ(sTree.psRoot, nullptr);
		// A field whose last bit comes before its first reads as zero.
		EXPECT_EQ(BitVectorTree_GetBitField(&sTree, 10, 20), 0U);
	});
}

// A tree built from the reference in a random order, with detours.
void Build(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, const RefSet &sRef, std::mt19937 &sRng)
{
	std::vector<ZEL_UINT32> au(sRef.begin(), sRef.end());
	std::shuffle(au.begin(), au.end(), sRng);
	for (ZEL_UINT32 u : au) {
		BitVectorTree_SetBit(psState, psTree, u, 1);
		if (sRng() % 4 == 0) {
			// The detour flips one of the low 20 bits, then sets and clears the result, so words
			// or leaves may come and go with no trace in the outcome. Members are skipped because
			// the clearing would delete them, and ZOR_UNDEF because it cannot be set: 0xFFFFFFFE
			// with bit 0 flipped would give it.
			ZEL_UINT32 uExtra = u ^ (1U << (sRng() % 20));
			if (sRef.count(uExtra) == 0 && uExtra != ZOR_UNDEF) {
				BitVectorTree_SetBit(psState, psTree, uExtra, 1);
				BitVectorTree_SetBit(psState, psTree, uExtra, 0);
			}
		}
	}
}

RefSet RandomSet(std::mt19937 &sRng, int iMode, size_t uCount)
{
	RefSet s;
	for (size_t u = 0; u < uCount; u++) {
		// Repeated draws collapse in the set, so the result can be smaller than uCount.
		s.insert(RandomIndex(sRng, iMode));
	}
	return s;
}

RefSet RefOp(BVT_OP eOp, const RefSet &a, const RefSet &b)
{
	RefSet r;
	for (ZEL_UINT32 u : a) {
		bool bInB = b.count(u) != 0;
		// Any operation other than union and difference counts as an intersection. This matches
		// what the tests expect of the tree when they pass the value 7.
		if ((eOp == BVT_OP_UNION) || (eOp == BVT_OP_DIFFERENCE && !bInB) ||
		    (eOp != BVT_OP_UNION && eOp != BVT_OP_DIFFERENCE && bInB)) {
			r.insert(u);
		}
	}
	if (eOp == BVT_OP_UNION) {
		r.insert(b.begin(), b.end());
	}
	return r;
}

// The model for BitVectorTree_NodesOverlap: two sets meet when they have members in the same
// 64-bit word, even if no bit is shared. 1 and 2 meet, 1 and 100 do not.
bool WordsMeet(const RefSet &a, const RefSet &b)
{
	std::set<ZEL_UINT32> sWords;
	for (ZEL_UINT32 u : a) {
		sWords.insert(u / 64U);
	}
	for (ZEL_UINT32 u : b) {
		if (sWords.count(u / 64U) != 0) {
			return true;
		}
	}
	return false;
}

TEST_F(BitVectorTreeTest, SetAlgebraOnRandomPairsMatchesTheReference)
{
	std::mt19937 sRng(99);
	const BVT_OP aeOps[] = {BVT_OP_INTERSECT, BVT_OP_UNION, BVT_OP_DIFFERENCE, static_cast<BVT_OP>(7)};
	for (int iTrial = 0; iTrial < 60; iTrial++) {
		Ok([&] {
			int iMode = iTrial % 3;
			ZEL_UINT32 uHintA = g_auHints[sRng() % 4];
			// Mostly the same leaf size, as every caller has; sometimes not.
			ZEL_UINT32 uHintB = iTrial % 4 == 3 ? g_auHints[sRng() % 4] : uHintA;
			RefSet sRefA = RandomSet(sRng, iMode, sRng() % 80);
			RefSet sRefB;
			switch (iTrial % 5) {
			case 0:
				sRefB = sRefA;
				break;
			case 1:
				// Same words as A, other bits: overlapping words, empty intersection.
				for (ZEL_UINT32 u : sRefA) {
					if (sRefA.count(u ^ 1U) == 0) {
						sRefB.insert(u ^ 1U);
					}
				}
				break;
			default:
				// An independent random set would rarely share members with a sparse A, so about a
				// third of A is added to give the intersection something to find.
				sRefB = RandomSet(sRng, iMode, sRng() % 80);
				for (ZEL_UINT32 u : sRefA) {
					if (sRng() % 3 == 0) {
						sRefB.insert(u);
					}
				}
				break;
			}
			BIT_VECTOR_TREE sA, sB;
			BitVectorTree_Init(&sA, uHintA, 0);
			BitVectorTree_Init(&sB, uHintB, 0);
			Build(psState, &sA, sRefA, sRng);
			Build(psState, &sB, sRefB, sRng);

			// Equality concerns the bits alone. The two trees may have different leaf sizes and
			// were filled in different random orders.
			EXPECT_EQ(BitVectorTree_Equal(psState, &sA, &sB), sRefA == sRefB ? ZEL_TRUE : ZEL_FALSE);
			bool bDisjoint = RefOp(BVT_OP_INTERSECT, sRefA, sRefB).empty();
			EXPECT_EQ(BitVectorTree_AreDisjoint(psState, &sA, &sB), bDisjoint ? ZEL_TRUE : ZEL_FALSE);
			EXPECT_EQ(BitVectorTree_NodesOverlap(sA.psRoot, sB.psRoot), WordsMeet(sRefA, sRefB) ? ZEL_TRUE : ZEL_FALSE);

			for (BVT_OP eOp : aeOps) {
				RefSet sExpected = RefOp(eOp, sRefA, sRefB);
				// In place on the first source, as the callers do.
				BIT_VECTOR_TREE sDest;
				BitVectorTree_Init(&sDest, uHintA, 0);
				BitVectorTree_Copy(psState, &sA, &sDest);
				// The destination is also the first source here, so its words must be read before
				// they are overwritten. The call returns the destination.
				EXPECT_EQ(BitVectorTree_SetOp(psState, eOp, &sDest, &sDest, &sB), &sDest);
				ExpectSame(psState, &sDest, sExpected);
				// Into an unrelated destination holding junk.
				BIT_VECTOR_TREE sOther;
				BitVectorTree_Init(&sOther, g_auHints[sRng() % 4], 0);
				// Nothing of these earlier bits may survive, and the leaf size may differ from
				// that of both sources.
				Build(psState, &sOther, RandomSet(sRng, iMode, 20), sRng);
				BitVectorTree_SetOp(psState, eOp, &sOther, &sA, &sB);
				ExpectSame(psState, &sOther, sExpected);
				EXPECT_TRUE(BitVectorTree_Equal(psState, &sDest, &sOther));
				// Into the second source.
				BitVectorTree_Copy(psState, &sB, &sOther);
				// Aliasing the second source is a separate case from the first, because a
				// difference cannot swap its operands: {1, 2} minus {2} is {1}, the other way
				// round it is empty.
				BitVectorTree_SetOp(psState, eOp, &sOther, &sA, &sOther);
				ExpectSame(psState, &sOther, sExpected);
				// A tree with itself.
				BitVectorTree_SetOp(psState, eOp, &sOther, &sA, &sA);
				// Difference with itself must empty the tree, while the other operations give A
				// back.
				ExpectSame(psState, &sOther, RefOp(eOp, sRefA, sRefA));
				BitVectorTree_Clear(psState, &sDest);
				BitVectorTree_Clear(psState, &sOther);
			}
			// The sources must come through all these operations unchanged.
			ExpectSame(psState, &sA, sRefA);
			ExpectSame(psState, &sB, sRefB);
			BitVectorTree_Clear(psState, &sA);
			BitVectorTree_Clear(psState, &sB);
		});
	}
}

TEST_F(BitVectorTreeTest, SmallSetAlgebraExamples)
{
	std::mt19937 sRng(5);
	// In the first case A has leaves 0 and 2 and B has leaves 0 and 1, so the union must merge one
	// leaf and link another between two existing ones. The cases with 70000 pair trees that have
	// no leaf in common.
	struct {
		BVT_OP eOp;
		RefSet sA, sB, sResult;
	} asCases[] = {
	    {BVT_OP_UNION, {2, 3000}, {1, 2000}, {1, 2, 2000, 3000}},
	    {BVT_OP_INTERSECT, {1, 2}, {2, 3}, {2}},
	    {BVT_OP_DIFFERENCE, {1, 2}, {2}, {1}},
	    {BVT_OP_INTERSECT, {1, 2}, {70000, 90000}, {}},
	    {BVT_OP_DIFFERENCE, {1, 2}, {70000}, {1, 2}},
	    {BVT_OP_UNION, {}, {}, {}},
	};
	for (auto &c : asCases) {
		Ok([&] {
			BIT_VECTOR_TREE sA, sB;
			BitVectorTree_Init(&sA, 1024, 0);
			BitVectorTree_Init(&sB, 1024, 0);
			Build(psState, &sA, c.sA, sRng);
			Build(psState, &sB, c.sB, sRng);
			BitVectorTree_SetOp(psState, c.eOp, &sA, &sA, &sB);
			ExpectSame(psState, &sA, c.sResult);
			if (c.sResult.empty()) {
				EXPECT_EQ(sA.psRoot, nullptr);
			}
			BitVectorTree_Clear(psState, &sA);
			BitVectorTree_Clear(psState, &sB);
		});
	}
	Ok([&] {
		BIT_VECTOR_TREE sA, sEmpty;
		BitVectorTree_Init(&sA, 1024, 0);
		BitVectorTree_Init(&sEmpty, 1024, 0);
		EXPECT_TRUE(BitVectorTree_Equal(psState, &sA, &sEmpty));
		BitVectorTree_SetBit(psState, &sA, 9, 1);
		EXPECT_FALSE(BitVectorTree_Equal(psState, &sA, &sEmpty));
		BitVectorTree_SetBit(psState, &sA, 9, 0);
		EXPECT_TRUE(BitVectorTree_Equal(psState, &sA, &sEmpty));
		// An empty tree of another default is not equal.
		BIT_VECTOR_TREE sOnes;
		BitVectorTree_Init(&sOnes, 1024, ~0ULL);
		EXPECT_FALSE(BitVectorTree_Equal(psState, &sA, &sOnes));
		EXPECT_TRUE(BitVectorTree_AreDisjoint(psState, &sA, &sOnes));
		// Neither side stores a leaf, so the shared bits can be found only by comparing the
		// default words.
		EXPECT_FALSE(BitVectorTree_AreDisjoint(psState, &sOnes, &sOnes));
	});
}

TEST_F(BitVectorTreeTest, OverlapLooksAtWordPositions)
{
	std::mt19937 sRng(3);
	struct {
		RefSet sA, sB;
		// The leaf size of B varies while A keeps 1024 bits, so positions have to be compared as
		// bit indexes and not as slot numbers. In the pair 70000 and 69000 the leaves differ, 68
		// against 67; 70000 and 70001 share word 1093.
		ZEL_UINT32 uHintB;
		bool bOverlap;
	} asCases[] = {
	    {{1}, {100}, 1024, false},        // one leaf, different words
	    {{1}, {2}, 1024, true},           // one word
	    {{1, 70000}, {69000}, 1024, false},
	    {{1, 70000}, {70001}, 1024, true},
	    {{}, {5}, 1024, false},
	    {{1}, {100}, 1, false},           // other leaf size
	    {{130}, {129}, 192, true},
	    {{0xFFFFFFF0U}, {0xFFFFFF80U}, 2048, false},
	};
	for (auto &c : asCases) {
		Ok([&] {
			BIT_VECTOR_TREE sA, sB;
			BitVectorTree_Init(&sA, 1024, 0);
			BitVectorTree_Init(&sB, c.uHintB, 0);
			Build(psState, &sA, c.sA, sRng);
			Build(psState, &sB, c.sB, sRng);
			EXPECT_EQ(BitVectorTree_NodesOverlap(sA.psRoot, sB.psRoot), c.bOverlap ? ZEL_TRUE : ZEL_FALSE);
			// The answer must not depend on which tree comes first.
			EXPECT_EQ(BitVectorTree_NodesOverlap(sB.psRoot, sA.psRoot), c.bOverlap ? ZEL_TRUE : ZEL_FALSE);
			BitVectorTree_Clear(psState, &sA);
			BitVectorTree_Clear(psState, &sB);
		});
	}
}

// A set with a default bit: bit i is bDefault unless i is an exception.
struct DefaultModel {
	bool bDefault = false;
	RefSet sExceptions;
	// The inequality acts as an exclusive or: an exception turns the default round, so with a
	// default of 1 a listed index reads as 0.
	bool Bit(ZEL_UINT32 u) const { return bDefault != (sExceptions.count(u) != 0); }
};

bool ApplyBitOp(BVT_OP eOp, bool a, bool b)
{
	switch (eOp) {
	case BVT_OP_UNION:
		return a || b;
	case BVT_OP_DIFFERENCE:
		return a && !b;
	default:
		return a && b;
	}
}

void BuildDefault(ZOR_STATE *psState, BIT_VECTOR_TREE *psTree, ZEL_UINT32 uHint, const DefaultModel &sModel)
{
	BitVectorTree_Init(psTree, uHint, sModel.bDefault ? ~0ULL : 0ULL);
	for (ZEL_UINT32 u : sModel.sExceptions) {
		// Only the exceptions are written, each with the opposite of the default. All other bits
		// are left to the default word.
		BitVectorTree_SetBit(psState, psTree, u, sModel.bDefault ? 0U : 1U);
	}
}

TEST_F(BitVectorTreeTest, NonZeroDefaultsFollowTheBits)
{
	std::mt19937 sRng(7);
	for (int iTrial = 0; iTrial < 40; iTrial++) {
		Ok([&] {
			DefaultModel sModelA, sModelB;
			// The two low bits of the trial number run through the four pairings of defaults: both
			// zero, only A ones, only B ones, both ones.
			sModelA.bDefault = (iTrial & 1) != 0;
			sModelB.bDefault = (iTrial & 2) != 0;
			sModelA.sExceptions = RandomSet(sRng, 0, sRng() % 40);
			sModelB.sExceptions = RandomSet(sRng, 0, sRng() % 40);
			ZEL_UINT32 uHintA = g_auHints[sRng() % 4];
			ZEL_UINT32 uHintB = iTrial % 3 == 0 ? g_auHints[sRng() % 4] : uHintA;
			BIT_VECTOR_TREE sA, sB;
			BuildDefault(psState, &sA, uHintA, sModelA);
			BuildDefault(psState, &sB, uHintB, sModelB);
			CheckTree(&sA);

			RefSet sCandidates = sModelA.sExceptions;
			sCandidates.insert(sModelB.sExceptions.begin(), sModelB.sExceptions.end());
			// These starting values settle all the bits outside the candidates, where both trees
			// show their defaults. The loop then needs to look at the exceptions alone.
			bool bEqual = sModelA.bDefault == sModelB.bDefault;
			bool bDisjoint = !(sModelA.bDefault && sModelB.bDefault);
			for (ZEL_UINT32 u : sCandidates) {
				bEqual = bEqual && sModelA.Bit(u) == sModelB.Bit(u);
				bDisjoint = bDisjoint && !(sModelA.Bit(u) && sModelB.Bit(u));
			}
			EXPECT_EQ(BitVectorTree_Equal(psState, &sA, &sB), bEqual ? ZEL_TRUE : ZEL_FALSE);
			EXPECT_EQ(BitVectorTree_AreDisjoint(psState, &sA, &sB), bDisjoint ? ZEL_TRUE : ZEL_FALSE);

			for (BVT_OP eOp : {BVT_OP_INTERSECT, BVT_OP_UNION, BVT_OP_DIFFERENCE}) {
				DefaultModel sExpected;
				// The result's default is the operation applied to the two defaults. Ones minus
				// zeros gives ones, and ones minus ones gives zeros, so the exceptions must be
				// worked out afresh against it.
				sExpected.bDefault = ApplyBitOp(eOp, sModelA.bDefault, sModelB.bDefault);
				for (ZEL_UINT32 u : sCandidates) {
					if (ApplyBitOp(eOp, sModelA.Bit(u), sModelB.Bit(u)) != sExpected.bDefault) {
						sExpected.sExceptions.insert(u);
					}
				}
				BIT_VECTOR_TREE sDest;
				BitVectorTree_Init(&sDest, uHintA, 0);
				BitVectorTree_Copy(psState, &sA, &sDest);
				// The destination began with a zero default, so equality here shows that the copy
				// took over A's default word along with its leaves.
				EXPECT_TRUE(BitVectorTree_Equal(psState, &sDest, &sA));
				BitVectorTree_SetOp(psState, eOp, &sDest, &sDest, &sB);
				CheckTree(&sDest);
				for (ZEL_UINT32 u : sCandidates) {
					EXPECT_EQ(BitVectorTree_GetBit(&sDest, u), sExpected.Bit(u) ? 1U : 0U) << u;
				}
				// The exceptions stay at or below 3000, so this index has no leaf and reads the
				// new default directly.
				EXPECT_EQ(BitVectorTree_GetBit(&sDest, 0x12345678U), sExpected.bDefault ? 1U : 0U);
				BIT_VECTOR_TREE sDirect;
				BuildDefault(psState, &sDirect, uHintA, sExpected);
				EXPECT_TRUE(BitVectorTree_Equal(psState, &sDest, &sDirect));
				BitVectorTree_Clear(psState, &sDest);
				BitVectorTree_Clear(psState, &sDirect);
			}
			BitVectorTree_Clear(psState, &sA);
			BitVectorTree_Clear(psState, &sB);
		});
	}
}

TEST_F(BitVectorTreeTest, OnesDefaultTreeStoresOnlyClearedBits)
{
	Ok([&] {
		BIT_VECTOR_TREE sTree;
		BitVectorTree_Init(&sTree, 1024, ~0ULL);
		EXPECT_EQ(BitVectorTree_GetBit(&sTree, 500), 1U);
		// Writing the value a bit already has by default must not create a leaf.
		BitVectorTree_SetBit(psState, &sTree, 500, 1);
		EXPECT_EQ(sTree.psRoot, nullptr);
		BitVectorTree_SetBit(psState, &sTree, 500, 0);
		EXPECT_EQ(BitVectorTree_GetBit(&sTree, 500), 0U);
		EXPECT_EQ(BitVectorTree_GetBit(&sTree, 501), 1U);
		EXPECT_EQ(CheckTree(&sTree), 1U);
		// Restoring the bit turns the word back into the default, which releases the leaf just as
		// clearing the last bit does in a tree with a zero default.
		BitVectorTree_SetBit(psState, &sTree, 500, 1);
		EXPECT_EQ(sTree.psRoot, nullptr);
	});
}

// Values seen by RecordElement. The callback receives only the state and the element, so the list
// has to be global, and it must be emptied before each use.
std::vector<ZEL_UINT64> g_auVisited;

void RecordElement(ZOR_STATE *, ZEL_UINT64 *puElement)
{
	g_auVisited.push_back(*puElement);
	*puElement = 0;
}

TEST_F(BitVectorTreeTest, ElementArraysMatchAReferenceMap)
{
	std::mt19937 sRng(11);
	for (ZEL_UINT32 uCountHint : {1U, 16U, 48U}) {
		Ok([&] {
			BVT_ELEMENT_ARRAY *psArray = BitVectorTree_CreateElementArray(psState, uCountHint);
			EXPECT_EQ(psArray->sTree.uLeafWords, uCountHint == 48U ? 32U : uCountHint);
			std::map<ZEL_UINT32, ZEL_UINT64> mRef;
			for (int iStep = 0; iStep < 800; iStep++) {
				ZEL_UINT32 uIndex = sRng() % 3 == 0 ? sRng() % BVT_MAX_ELEMENT_COUNT : sRng() % 2000;
				// The lowest bit is forced on so that a value meant to be stored is never zero,
				// since zero stands for removal.
				ZEL_UINT64 uValue = sRng() % 3 == 0 ? 0 : (static_cast<ZEL_UINT64>(sRng()) << 32) | sRng() | 1U;
				ZEL_UINT32 uOp = sRng() % 3;
				if (uOp == 2 && !mRef.empty()) {
					uIndex = mRef.begin()->first;
					uValue = 0;
				}
				// Writing through the address bypasses the tree, which could not then release the
				// slot of an element set to zero. Zeros therefore go through
				// BitVectorTree_SetElement.
				if (uOp == 1 && uValue != 0) {
					*BitVectorTree_GetElementAddress(psState, psArray, uIndex, ZEL_TRUE) = uValue;
				} else {
					BitVectorTree_SetElement(psState, psArray, uIndex, uValue);
				}
				if (uValue != 0) {
					mRef[uIndex] = uValue;
				} else {
					mRef.erase(uIndex);
				}
				ZEL_UINT32 uProbe = sRng() % 2 == 0 || mRef.empty() ? sRng() % 2000 : mRef.rbegin()->first;
				auto it = mRef.find(uProbe);
				ZEL_UINT64 uExpected = it != mRef.end() ? it->second : 0;
				EXPECT_EQ(BitVectorTree_GetElement(psArray, uProbe), uExpected) << uProbe;
				// With ZEL_FALSE the lookup must not create anything. The pointer is checked only
				// for stored elements; an absent one may or may not have a slot in an existing
				// leaf.
				ZEL_UINT64 *puStored = BitVectorTree_GetElementAddress(psState, psArray, uProbe, ZEL_FALSE);
				if (uExpected != 0) {
					ASSERT_NE(puStored, nullptr);
					EXPECT_EQ(*puStored, uExpected);
				}
			}
			CheckTree(&psArray->sTree);
			for (auto &e : mRef) {
				EXPECT_EQ(BitVectorTree_GetElement(psArray, e.first), e.second) << e.first;
			}
			// Elements past the bit index space cannot be stored and read as the
			// default, not as the element their bit index would wrap onto.
			BitVectorTree_SetElement(psState, psArray, 0, 5);
			BitVectorTree_SetElement(psState, psArray, BVT_MAX_ELEMENT_COUNT - 1U, 6);
			mRef[0] = 5;
			mRef[BVT_MAX_ELEMENT_COUNT - 1U] = 6;
			EXPECT_EQ(BitVectorTree_GetElement(psArray, BVT_MAX_ELEMENT_COUNT), 0U);
			EXPECT_EQ(BitVectorTree_GetElement(psArray, ZOR_UNDEF), 0U);
			EXPECT_EQ(BitVectorTree_GetElement(psArray, BVT_MAX_ELEMENT_COUNT - 1U), 6U);

			g_auVisited.clear();
			// The callback runs for each stored element in ascending index order, the order in
			// which the map is read below.
			BitVectorTree_ClearElementArray(psState, psArray, RecordElement);
			std::vector<ZEL_UINT64> auStored;
			for (auto &e : mRef) {
				auStored.push_back(e.second);
			}
			std::vector<ZEL_UINT64> auVisitedStored;
			for (ZEL_UINT64 u : g_auVisited) {
				// Leaves of fewer than 32 words are allowed to pass absent elements to the
				// callback as well. Those read as zero and are dropped before the comparison.
				if (u != 0) {
					auVisitedStored.push_back(u);
				}
			}
			EXPECT_EQ(auVisitedStored, auStored);
			if (psArray->sTree.uLeafWords == 32) {
				// Only stored elements are visited with whole-presence leaves.
				EXPECT_EQ(g_auVisited.size(), auStored.size());
			}
			EXPECT_EQ(psArray->sTree.psRoot, nullptr);
			// A cleared array stays usable, and storing zero in its one element takes the tree
			// back to having no root.
			BitVectorTree_SetElement(psState, psArray, 3, 42);
			EXPECT_EQ(BitVectorTree_GetElement(psArray, 3), 42U);
			BitVectorTree_SetElement(psState, psArray, 3, 0);
			EXPECT_EQ(psArray->sTree.psRoot, nullptr);
			EXPECT_EQ(BitVectorTree_GetElementAddress(psState, psArray, 3, ZEL_FALSE), nullptr);
			BitVectorTree_DestroyElementArray(psState, &psArray);
			EXPECT_EQ(psArray, nullptr);
			BitVectorTree_DestroyElementArray(psState, &psArray);
		});
	}
	AbortResult sResult = S.RunCapture([&] {
		BVT_ELEMENT_ARRAY *psArray = BitVectorTree_CreateElementArray(psState, 16);
		// Reading this index gives the default, but storing there is an internal error.
		BitVectorTree_SetElement(psState, psArray, BVT_MAX_ELEMENT_COUNT, 1);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
}

TEST_F(BitVectorTreeTest, WalkYieldsSetBitsInOrder)
{
	Ok([&] {
		BIT_VECTOR_TREE sTree;
		BitVectorTree_Init(&sTree, 1024, 0);
		EXPECT_TRUE(Walk(&sTree).empty());
		// Inserted out of order, with 63 and 64 on either side of a word boundary and 1500 in the
		// second leaf.
		for (ZEL_UINT32 u : {1500U, 64U, 0U, 63U}) {
			BitVectorTree_SetBit(psState, &sTree, u, 1);
		}
		EXPECT_EQ(Walk(&sTree), (std::vector<ZEL_UINT32>{0, 63, 64, 1500}));
		// A word left at zero but still marked present is stepped over.
		ZEL_UINT64 *puWord = BitVectorTree_GetWordAddress(psState, &sTree, 3000);
		EXPECT_EQ(*puWord, 0U);
		EXPECT_EQ(Walk(&sTree), (std::vector<ZEL_UINT32>{0, 63, 64, 1500}));
		BitVectorTree_Clear(psState, &sTree);
	});
}

TEST_F(BitVectorTreeTest, InternalChecksReportTheirText)
{
	struct {
		const char *pszText;
		void (*pfnRun)(ZOR_STATE *);
	} asCases[] = {
	    {"psNode", [](ZOR_STATE *ps) {
		     BIT_VECTOR_TREE sTree;
		     BitVectorTree_Init(&sTree, 1024, 0);
		     BitVectorTree_RemoveLeaf(ps, &sTree, nullptr);
	     }},
	    {"psNode != NULL", [](ZOR_STATE *ps) {
		     BIT_VECTOR_TREE sTree;
		     BitVectorTree_Init(&sTree, 1024, 0);
		     BitVectorTree_NodePopCount(ps, &sTree, nullptr);
	     }},
	};
	for (auto &c : asCases) {
		AbortResult sResult = S.RunCapture([&] { c.pfnRun(psState); });
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		// The separators on both sides force a match on the whole condition, so the text psNode !=
		// NULL cannot satisfy the case that expects psNode alone.
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + c.pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}
}

} // namespace
