/*
 * Tests the intrusive doubly linked list and the ordered list's key comparison. Items carry their
 * link entry inside them and sit in a pool indexed by id, so a walk over entries can be read back
 * as a list of ids. Iterators register themselves in the list, which lets removals and appends
 * adjust walks in progress, and finishing them must leave that registration empty. Fixed scenarios
 * cover the edge cases, while seeded random runs compare the list with a plain vector of ids after
 * each operation.
 */
#include "base/list.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Item {
	int iId;
	int iKey;
	ZOR_LIST_ENTRY sEntry;
};

Item *ItemOf(ZOR_LIST_ENTRY *psEntry)
{
	// Steps back from the embedded member to its Item, so the entry must be non-null and really
	// lie inside an Item.
	return ZOR_CONTAINING_RECORD(psEntry, Item, sEntry);
}

// The ids from head to tail; also checks that the backward links agree.
std::vector<int> Ids(const ZOR_LIST *psList)
{
	std::vector<int> aiForward;
	for (ZOR_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		aiForward.push_back(ItemOf(psEntry)->iId);
	}
	std::vector<int> aiBackward;
	for (ZOR_LIST_ENTRY *psEntry = psList->psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		aiBackward.push_back(ItemOf(psEntry)->iId);
	}
	// The tail-to-head walk is turned round before comparing: 5, 3, 2, 0 becomes 0, 2, 3, 5.
	std::reverse(aiBackward.begin(), aiBackward.end());
	EXPECT_EQ(aiForward, aiBackward) << "forward and backward links disagree";
	return aiForward;
}

struct ItemPool {
	// The vector gets its full size here and must not grow later, because lists hold pointers to
	// entries inside its elements.
	explicit ItemPool(size_t uCount) : asItems(uCount)
	{
		for (size_t i = 0; i < uCount; i++) {
			asItems[i].iId = static_cast<int>(i);
			asItems[i].iKey = 0;
			asItems[i].sEntry = {};
		}
	}
	std::vector<Item> asItems;
	ZOR_LIST_ENTRY *Entry(int iId) { return &asItems[static_cast<size_t>(iId)].sEntry; }
};

TEST(ZorList, WalkRemovingEveryEntryVisitsEachOnce)
{
	// Length 0 checks that a fresh iterator on an empty list is invalid at once; length 1 makes
	// the same entry head and tail.
	for (int iLength : {0, 1, 2, 7}) {
		ItemPool sPool(static_cast<size_t>(iLength));
		ZOR_LIST sList = {};
		for (int i = 0; i < iLength; i++) {
			AppendToListFixItrs(&sList, sPool.Entry(i));
		}
		std::vector<int> aiVisited;
		LIST_ITERATOR sItr;
		for (ListItr_Init(&sList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			ZOR_LIST_ENTRY *psEntry = sItr.psCurrent;
			aiVisited.push_back(ItemOf(psEntry)->iId);
			RemoveFromListFixItrs(&sList, psEntry);
			// Removing the entry an iterator stands on clears its current pointer, so the step in
			// the loop header has to continue without it.
			EXPECT_EQ(sItr.psCurrent, nullptr);
			EXPECT_EQ(psEntry->psPrev, nullptr);
			EXPECT_EQ(psEntry->psNext, nullptr);
		}
		ListItr_Finish(&sItr);
		std::vector<int> aiAll(static_cast<size_t>(iLength));
		for (int i = 0; i < iLength; i++) {
			aiAll[static_cast<size_t>(i)] = i;
		}
		EXPECT_EQ(aiVisited, aiAll);
		EXPECT_EQ(sList.psHead, nullptr);
		EXPECT_EQ(sList.psTail, nullptr);
		EXPECT_EQ(sList.psFirstItr, nullptr);
		EXPECT_EQ(sList.psLastItr, nullptr);
	}
}

TEST(ZorList, SecondIteratorAndAppendCases)
{
	ItemPool sPool(6);
	ZOR_LIST sList = {};
	for (int i = 0; i < 4; i++) {
		AppendToListFixItrs(&sList, sPool.Entry(i));
	}
	LIST_ITERATOR sA;
	LIST_ITERATOR sB;
	ListItr_Init(&sList, &sA);
	ListItr_Init(&sList, &sB);

	// B stands on 0 and would go to 1 next: removing 1 sends it to 2.
	RemoveFromListFixItrs(&sList, sPool.Entry(1));
	ListItr_Next(&sB);
	EXPECT_EQ(sB.psCurrent, sPool.Entry(2));
	// A on 0 skips the removed entry as well.
	ListItr_Next(&sA);
	EXPECT_EQ(sA.psCurrent, sPool.Entry(2));

	// A reaches the tail (3); an append before its next step is visited.
	ListItr_Next(&sA);
	EXPECT_EQ(sA.psCurrent, sPool.Entry(3));
	AppendToListFixItrs(&sList, sPool.Entry(4));
	ListItr_Next(&sA);
	EXPECT_EQ(sA.psCurrent, sPool.Entry(4));
	EXPECT_TRUE(sA.bValid);

	// A removes its own entry, which was the tail; an append then still comes next.
	RemoveFromListFixItrs(&sList, sPool.Entry(4));
	AppendToListFixItrs(&sList, sPool.Entry(5));
	ListItr_Next(&sA);
	EXPECT_EQ(sA.psCurrent, sPool.Entry(5));
	ListItr_Next(&sA);
	EXPECT_FALSE(sA.bValid);
	EXPECT_EQ(sA.psCurrent, nullptr);

	// Finishing in either order leaves the chain consistent.
	ListItr_Finish(&sA);
	// A was registered first, so its departure leaves B as both ends of the iterator chain.
	EXPECT_EQ(sList.psFirstItr, &sB);
	EXPECT_EQ(sList.psLastItr, &sB);
	EXPECT_EQ(sB.psPrevItr, nullptr);
	// B is finished in the middle of its walk, still standing on entry 2.
	ListItr_Finish(&sB);
	EXPECT_EQ(sList.psFirstItr, nullptr);
	EXPECT_EQ(sList.psLastItr, nullptr);
	EXPECT_EQ(Ids(&sList), (std::vector<int>{0, 2, 3, 5}));
}

// One iterator together with what the model knows of its walk. The visited set keeps ids even
// after their entries are removed, and includes the entry the iterator stands on.
struct Walker {
	LIST_ITERATOR sItr;
	bool bReverse;
	bool bDone;
	std::set<int> sVisited;
};

// The next entry a walk must reach: the first (or, walking backwards, the
// last) entry it has not visited. Entries it has passed stay passed, removals
// close up, and appends go to the end, so this holds for forward walks with
// appends and for backward walks without.
int ExpectedNext(const std::vector<int> &aiModel, const Walker &sWalker)
{
	if (!sWalker.bReverse) {
		for (int iId : aiModel) {
			if (sWalker.sVisited.count(iId) == 0) {
				return iId;
			}
		}
	} else {
		for (auto it = aiModel.rbegin(); it != aiModel.rend(); ++it) {
			if (sWalker.sVisited.count(*it) == 0) {
				return *it;
			}
		}
	}
	// Ids start at 0, so -1 can stand for the end of the walk.
	return -1;
}

// Applies the same random operations to the list and to a vector of ids, with two iterators open
// at once. Appends must stay off when the second walk runs backwards: ExpectedNext would name the
// new tail entry, which that walk has already passed.
void RunRandomWalks(unsigned uSeed, bool bSecondReverse, bool bAllowAppend)
{
	std::mt19937 sRng(uSeed);
	const int iInitial = 40;
	ItemPool sPool(200);
	int iNextFresh = iInitial;
	ZOR_LIST sList = {};
	std::vector<int> aiModel;
	for (int i = 0; i < iInitial; i++) {
		AppendToListFixItrs(&sList, sPool.Entry(i));
		aiModel.push_back(i);
	}

	Walker asWalkers[2] = {};
	asWalkers[1].bReverse = bSecondReverse;
	for (Walker &sWalker : asWalkers) {
		if (sWalker.bReverse) {
			ListItr_InitReverse(&sList, &sWalker.sItr);
		} else {
			ListItr_Init(&sList, &sWalker.sItr);
		}
		// Initialising already places the iterator on an entry, so that entry counts as visited
		// before any step.
		ASSERT_TRUE(sWalker.sItr.bValid);
		sWalker.sVisited.insert(ItemOf(sWalker.sItr.psCurrent)->iId);
	}

	auto Remove = [&](ZOR_LIST_ENTRY *psEntry) {
		// The pointers passed in may be null, for instance when a walker's current entry was
		// removed earlier or it has no neighbour on that side.
		if (psEntry == nullptr) {
			return;
		}
		int iId = ItemOf(psEntry)->iId;
		RemoveFromListFixItrs(&sList, psEntry);
		aiModel.erase(std::find(aiModel.begin(), aiModel.end(), iId));
		// Both iterators are checked, whichever one prompted the removal, since neither may keep a
		// pointer to an unlinked entry.
		for (Walker &sWalker : asWalkers) {
			ASSERT_NE(sWalker.sItr.psCurrent, psEntry);
			ASSERT_NE(sWalker.sItr.psNextEntry, psEntry);
			ASSERT_NE(sWalker.sItr.psPrevEntry, psEntry);
		}
	};

	for (int iStep = 0; iStep < 400 && !(asWalkers[0].bDone && asWalkers[1].bDone); iStep++) {
		Walker &sWalker = asWalkers[sRng() % 2];
		if (sWalker.bDone) {
			continue;
		}
		LIST_ITERATOR *psItr = &sWalker.sItr;
		// Values 0 to 3 remove, 4 appends, and 5 and 6 take a step. When appending is off or the
		// pool is used up, 4 becomes a step too.
		switch (sRng() % 7) {
		case 0:
			Remove(psItr->psCurrent);
			break;
		case 1:
			Remove(psItr->psNextEntry);
			break;
		case 2:
			Remove(psItr->psPrevEntry);
			break;
		case 3:
			if (!aiModel.empty()) {
				Remove(sPool.Entry(aiModel[sRng() % aiModel.size()]));
			}
			break;
		case 4:
			if (bAllowAppend && iNextFresh < 200) {
				AppendToListFixItrs(&sList, sPool.Entry(iNextFresh));
				// Fresh ids only go up, so a removed entry is never linked again and an id in a
				// visited set stays unambiguous.
				aiModel.push_back(iNextFresh++);
				break;
			}
			[[fallthrough]];
		default: {
			int iExpected = ExpectedNext(aiModel, sWalker);
			if (sWalker.bReverse) {
				ListItr_Prev(psItr);
			} else {
				ListItr_Next(psItr);
			}
			if (iExpected < 0) {
				ASSERT_FALSE(psItr->bValid);
				ASSERT_EQ(psItr->psCurrent, nullptr);
				sWalker.bDone = true;
			} else {
				ASSERT_TRUE(psItr->bValid);
				ASSERT_EQ(psItr->psCurrent, sPool.Entry(iExpected)) << "step " << iStep;
				sWalker.sVisited.insert(iExpected);
			}
			break;
		}
		}
		ASSERT_EQ(Ids(&sList), aiModel);
	}
	// The seed's parity picks the finishing order: even seeds finish walker 0 first, odd seeds
	// walker 1.
	ListItr_Finish(&asWalkers[uSeed % 2].sItr);
	ListItr_Finish(&asWalkers[1 - uSeed % 2].sItr);
	EXPECT_EQ(sList.psFirstItr, nullptr);
	EXPECT_EQ(sList.psLastItr, nullptr);
}

TEST(ZorList, TwoForwardWalksWithRemovalsAndAppends)
{
	for (unsigned uSeed = 0; uSeed < 60; uSeed++) {
		RunRandomWalks(uSeed, false, true);
		// A fatal assertion in the helper only returns from the helper, so the loop has to stop
		// here itself and report the seed.
		if (::testing::Test::HasFatalFailure()) {
			FAIL() << "seed " << uSeed;
		}
	}
}

TEST(ZorList, ForwardAndBackwardWalksWithRemovals)
{
	for (unsigned uSeed = 100; uSeed < 160; uSeed++) {
		RunRandomWalks(uSeed, true, false);
		if (::testing::Test::HasFatalFailure()) {
			FAIL() << "seed " << uSeed;
		}
	}
}

ZEL_INT32 CompareKeys(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB)
{
	int iA = ItemOf(const_cast<ZOR_LIST_ENTRY *>(psA))->iKey;
	int iB = ItemOf(const_cast<ZOR_LIST_ENTRY *>(psB))->iKey;
	// Gives -1, 0 or 1 without a subtraction of keys that could overflow: 1 against 2 is 0 - 1 =
	// -1.
	return (iA > iB) - (iA < iB);
}

TEST(ZorList, SortedInsertionIsStable)
{
	ItemPool sPool(4);
	const int aiKeys[] = {2, 1, 2, 3};
	ZOR_LIST sList = {};
	for (int i = 0; i < 4; i++) {
		sPool.asItems[static_cast<size_t>(i)].iKey = aiKeys[i];
		SortedListInsert(&sList, CompareKeys, sPool.Entry(i));
	}
	// Ids 0 and 2 share key 2, and 0 was inserted first, so it stays ahead; id 1 with key 1 moves
	// to the front.
	EXPECT_EQ(Ids(&sList), (std::vector<int>{1, 0, 2, 3}));

	std::mt19937 sRng(11);
	for (int iRound = 0; iRound < 30; iRound++) {
		size_t uLength = sRng() % 40;
		ItemPool sItems(uLength);
		ZOR_LIST sUnsorted = {};
		for (size_t i = 0; i < uLength; i++) {
			// Six possible keys for up to 39 items make ties common, which is what tells a stable
			// sort from an unstable one.
			sItems.asItems[i].iKey = static_cast<int>(sRng() % 6);
			AppendToListFixItrs(&sUnsorted, &sItems.asItems[i].sEntry);
		}
		std::vector<Item> asExpected = sItems.asItems;
		std::stable_sort(asExpected.begin(), asExpected.end(),
		                 [](const Item &a, const Item &b) { return a.iKey < b.iKey; });
		std::vector<int> aiExpected;
		for (const Item &sItem : asExpected) {
			aiExpected.push_back(sItem.iId);
		}
		SortListByInsertion(&sUnsorted, CompareKeys);
		ASSERT_EQ(Ids(&sUnsorted), aiExpected);
	}
}

TEST(OrderedList, CompareMeasuresKeysFromTheBase)
{
	struct Case {
		ZEL_UINT64 uBase;
		ZEL_UINT64 uKeyA;
		ZEL_UINT64 uKeyB;
		ZEL_INT32 iExpected;
	};
	const ZEL_UINT64 uTop = ~0ULL;
	// The expected order is that of key minus base, modulo 2^64. With base uTop - 15, key uTop - 7
	// lies at distance 8 and key 8 at distance 24, so the larger number comes first.
	const Case asCases[] = {
	    {0, 1, 2, -1},
	    {0, 2, 1, 1},
	    {0, 5, 5, 0},
	    {0, 0, uTop, -1},
	    // The list wraps past 2^64: keys just below it come before small ones.
	    {uTop - 15, uTop - 7, 8, -1},
	    {uTop - 15, 8, uTop - 7, 1},
	    {uTop - 15, uTop - 15, 0, -1},
	    // The base itself is the start of the ring.
	    {1ULL << 63, 1ULL << 63, (1ULL << 63) - 1, -1},
	};
	for (const Case &sCase : asCases) {
		// List and entries stay unlinked, as the result should depend on the base and the two keys
		// alone.
		ORDERED_LIST sList = {nullptr, nullptr, sCase.uBase};
		ORDERED_LIST_ENTRY sA = {nullptr, nullptr, sCase.uKeyA};
		ORDERED_LIST_ENTRY sB = {nullptr, nullptr, sCase.uKeyB};
		EXPECT_EQ(OrderedList_Compare(&sList, &sA, &sB), sCase.iExpected)
		    << sCase.uBase << " " << sCase.uKeyA << " " << sCase.uKeyB;
	}
}

} // namespace
