/*
 * Tests the red-black tree map at three levels: the map from unsigned keys to pointers, the
 * general map with copied elements and a custom comparator, and the bare core that links nodes
 * embedded in the caller's records. CheckTree verifies the tree's structure through a key-reading
 * function, so it serves both owned and embedded nodes, while walks and lookups are compared with
 * std::map and std::set. The other tests follow block counts, callback order, removal during a
 * walk and internal errors.
 */
#include "data/tree_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/zor_test.h"

namespace {

void *AsValue(uintptr_t uValue)
{
	// The map stores pointers, but these tests store plain numbers in them and read them back by
	// the reverse cast; nothing here dereferences them.
	return reinterpret_cast<void *>(uValue);
}

// Checks the red-black rules, the parent links and the order of a subtree;
// returns its black height. Keys are read through pfKey.
template <typename KeyOf>
int CheckSubtree(const TREE_NODE *psNode, const TREE_NODE *psParent, KeyOf pfKey, size_t *puCount)
{
	if (psNode == nullptr) {
		// A missing child counts as one black level, so a tree of a single black node has height
		// 2.
		return 1;
	}
	(*puCount)++;
	// Walks and removals climb through the parent links, so a stale one may do harm long after the
	// rotation that left it.
	EXPECT_EQ(psNode->psParent, psParent);
	if (psNode->bRed) {
		EXPECT_FALSE(psNode->psLeft != nullptr && psNode->psLeft->bRed) << "red node with a red child";
		EXPECT_FALSE(psNode->psRight != nullptr && psNode->psRight->bRed) << "red node with a red child";
	}
	if (psNode->psLeft != nullptr) {
		// Compares each child with its direct parent only; a node misplaced deeper down shows up
		// in the ordered walks the tests compare.
		EXPECT_LT(pfKey(psNode->psLeft), pfKey(psNode));
	}
	if (psNode->psRight != nullptr) {
		EXPECT_GT(pfKey(psNode->psRight), pfKey(psNode));
	}
	int iLeft = CheckSubtree(psNode->psLeft, psNode, pfKey, puCount);
	int iRight = CheckSubtree(psNode->psRight, psNode, pfKey, puCount);
	EXPECT_EQ(iLeft, iRight) << "black heights differ";
	// Red nodes add nothing to the height. As both sides must agree, returning the left one is
	// enough.
	return iLeft + (psNode->bRed ? 0 : 1);
}

template <typename KeyOf>
void CheckTree(const TREE_MAP_CORE *psTree, size_t uExpectedCount, KeyOf pfKey)
{
	size_t uCount = 0;
	if (psTree->psBase != nullptr) {
		EXPECT_FALSE(psTree->psBase->bRed) << "red root";
	}
	// The root must have a null parent, which is where an upward climb ends.
	CheckSubtree(psTree->psBase, nullptr, pfKey, &uCount);
	EXPECT_EQ(uCount, uExpectedCount);
}

ZEL_UINT32 UIntKeyOfNode(const TREE_NODE *psNode)
{
	// Valid only for nodes of an unsigned-key map, whose element follows the node header.
	return static_cast<const TREE_MAP_UINT_ELEMENT *>(TreeNodeElement(psNode))->uKey;
}

// Node, right subtree, left subtree.
void ExpectedPreOrder(const TREE_NODE *psNode, std::vector<ZEL_UINT32> *pauKeys)
{
	if (psNode != nullptr) {
		pauKeys->push_back(UIntKeyOfNode(psNode));
		// Right comes before left, matching the order TreeMapForEach uses rather than key order.
		ExpectedPreOrder(psNode->psRight, pauKeys);
		ExpectedPreOrder(psNode->psLeft, pauKeys);
	}
}

// Left subtree, right subtree, node: the order in which a bottom-up free takes nodes.
void ExpectedPostOrder(const TREE_NODE *psNode, std::vector<ZEL_UINT32> *pauKeys)
{
	if (psNode != nullptr) {
		ExpectedPostOrder(psNode->psLeft, pauKeys);
		ExpectedPostOrder(psNode->psRight, pauKeys);
		pauKeys->push_back(UIntKeyOfNode(psNode));
	}
}

void CollectKey(void *pvData, void *pvElem)
{
	// Reads the key from the element, so removal and freeing must call this while the element is
	// still intact.
	static_cast<std::vector<ZEL_UINT32> *>(pvData)->push_back(static_cast<TREE_MAP_UINT_ELEMENT *>(pvElem)->uKey);
}

std::vector<ZEL_UINT32> ForEachKeys(const TREE_MAP *psMap)
{
	std::vector<ZEL_UINT32> auKeys;
	TreeMapForEach(psMap, CollectKey, &auKeys);
	return auKeys;
}

// Follows the iterator in ascending key order, so the result can be compared directly with the
// contents of a std::map.
std::vector<std::pair<ZEL_UINT32, uintptr_t>> IterateUInt(const TREE_MAP *psMap)
{
	std::vector<std::pair<ZEL_UINT32, uintptr_t>> asOut;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(psMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const TREE_MAP_UINT_ELEMENT *psElem = static_cast<TREE_MAP_UINT_ELEMENT *>(TreeNodeElement(sIter.psCurrent));
		asOut.emplace_back(psElem->uKey, reinterpret_cast<uintptr_t>(psElem->pvValue));
	}
	return asOut;
}

class TreeMapTest : public ZorStateTest {};

TEST_F(TreeMapTest, RandomOperationsMatchReferenceMap)
{
	Ok([&] {
		std::mt19937 sRng(1234);
		// With 8 keys nearly all sets are replacements and the tree is often almost full or empty;
		// with 5000 many lookups and removals miss.
		for (ZEL_UINT32 uKeyRange : {8U, 200U, 5000U}) {
			TREE_MAP *psMap = TreeMapCreateUInt(psState);
			std::map<ZEL_UINT32, uintptr_t> sRef;
			std::map<ZEL_UINT32, void *> sAddresses;
			for (int iStep = 0; iStep < 6000; iStep++) {
				ZEL_UINT32 uKey = sRng() % uKeyRange;
				switch (sRng() % 4) {
				case 0:
				case 1: {
					// The low bit keeps the value from being 0, so a null lookup result can only
					// mean that the key is absent.
					uintptr_t uValue = sRng() | 1U;
					TREE_MAP_UINT_ELEMENT *psElem = TreeMapSetUInt(psState, psMap, uKey, AsValue(uValue));
					ASSERT_EQ(psElem->uKey, uKey);
					// Replacing keeps the element where it was.
					if (sRef.count(uKey) != 0) {
						ASSERT_EQ(static_cast<void *>(psElem), sAddresses[uKey]);
					}
					// The address must hold until this key is removed. Removing other keys
					// therefore has to relink nodes, not copy elements between them.
					sAddresses[uKey] = psElem;
					sRef[uKey] = uValue;
					break;
				}
				case 2:
					// The key may be absent, in which case nothing happens. No callback is passed,
					// so the element is simply dropped.
					TreeMapRemove(psState, psMap, &uKey, nullptr, nullptr);
					sRef.erase(uKey);
					sAddresses.erase(uKey);
					break;
				default: {
					auto it = sRef.find(uKey);
					ASSERT_EQ(TreeMapGetUInt(psMap, uKey), it == sRef.end() ? nullptr : AsValue(it->second));
					break;
				}
				}
				// The full checks visit the whole tree, so they run every 500 steps and once more
				// after the last step.
				if (iStep % 500 == 0 || iStep == 5999) {
					CheckTree(&psMap->sCore, sRef.size(), UIntKeyOfNode);
					std::vector<std::pair<ZEL_UINT32, uintptr_t>> asExpected(sRef.begin(), sRef.end());
					ASSERT_EQ(IterateUInt(psMap), asExpected);
					std::vector<ZEL_UINT32> auPreOrder;
					ExpectedPreOrder(psMap->sCore.psBase, &auPreOrder);
					ASSERT_EQ(ForEachKeys(psMap), auPreOrder);
				}
			}
			// Every stored element is reached through its own address.
			for (const auto &sEntry : sAddresses) {
				ASSERT_EQ(TreeMapGet(psMap, &sEntry.first), sEntry.second);
			}
			TreeMapDestroy(psState, psMap);
		}
	});
}

// Elements big enough that every node is a block of its own with the caller's
// allocator, so that the count of outstanding blocks follows the node count.
struct BigElem {
	// The comparator reads nothing but this field, so a lookup element needs no payload.
	ZEL_UINT32 uKey;
	ZEL_UINT8 auPayload[300];
};

ZEL_INT32 CompareBig(void *pvUserData, const void *pvA, const void *pvB)
{
	(*static_cast<int *>(pvUserData))++;
	ZEL_UINT32 uA = static_cast<const BigElem *>(pvA)->uKey;
	ZEL_UINT32 uB = static_cast<const BigElem *>(pvB)->uKey;
	// Comparing instead of subtracting avoids the wrap-around of unsigned keys that lie far apart.
	return (uA > uB) - (uA < uB);
}

TEST_F(TreeMapTest, LargeElementsAreCopiedWholeAndEveryNodeIsFreed)
{
	Ok([&] {
		int iCompares = 0;
		TREE_MAP *psMap = TreeMapCreate(psState, sizeof(BigElem), CompareBig, &iCompares);
		// Taken after the map is created, so that later differences count nodes alone.
		size_t uBaseline = S.Alloc().Outstanding();
		std::mt19937 sRng(99);
		std::map<ZEL_UINT32, ZEL_UINT8> sRef;
		for (int iStep = 0; iStep < 3000; iStep++) {
			BigElem sElem;
			sElem.uKey = sRng() % 300;
			// One byte value fills the whole payload, so the first byte recorded in the model also
			// predicts the last one.
			std::memset(sElem.auPayload, static_cast<int>(sRng() & 0xFF), sizeof(sElem.auPayload));
			if (sRng() % 3 == 0) {
				TreeMapRemove(psState, psMap, &sElem, nullptr, nullptr);
				sRef.erase(sElem.uKey);
			} else {
				BigElem *psStored = static_cast<BigElem *>(TreeMapSet(psState, psMap, &sElem));
				ASSERT_EQ(std::memcmp(psStored, &sElem, sizeof(sElem)), 0);
				sRef[sElem.uKey] = sElem.auPayload[0];
			}
			// One block per key: replacing must not allocate a second node, and removing must give
			// its node back at once.
			ASSERT_EQ(S.Alloc().Outstanding(), uBaseline + sRef.size());
		}
		for (const auto &sEntry : sRef) {
			BigElem sKey;
			sKey.uKey = sEntry.first;
			const BigElem *psStored = static_cast<const BigElem *>(TreeMapGet(psMap, &sKey));
			ASSERT_NE(psStored, nullptr);
			// The last payload byte shows that the element was copied to its end.
			ASSERT_EQ(psStored->auPayload[299], sEntry.second);
		}
		EXPECT_GT(iCompares, 0) << "user data reaches the comparator";
		TreeMapDestroy(psState, psMap);
		// Destroying the map must free the nodes still in it, which brings the count back to that
		// of the empty map.
		EXPECT_EQ(S.Alloc().Outstanding(), uBaseline);
	});
}

TEST_F(TreeMapTest, WalkSurvivesRemovalOfTheCurrentElement)
{
	Ok([&] {
		std::mt19937 sRng(5);
		for (int iRound = 0; iRound < 40; iRound++) {
			TREE_MAP *psMap = TreeMapCreateUInt(psState);
			std::set<ZEL_UINT32> sKeys;
			int iCount = 1 + static_cast<int>(sRng() % 300);
			for (int i = 0; i < iCount; i++) {
				ZEL_UINT32 uKey = sRng() % 1000;
				TreeMapSetUInt(psState, psMap, uKey, AsValue(uKey + 1));
				sKeys.insert(uKey);
			}
			std::vector<ZEL_UINT32> auVisited;
			std::set<ZEL_UINT32> sKept;
			// Runs from 1 to 4 over the rounds. At 1 the remainder below is always 0, so each
			// element is removed and the tree empties during its own walk.
			ZEL_UINT32 uRemoveOneIn = 1 + iRound % 4;
			TREE_ITERATOR sIter;
			// TreeMapNext runs when the current node may already be freed, so the iterator must
			// know where to go next without reading that node.
			for (TreeMapFirst(psMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
				ZEL_UINT32 uKey = UIntKeyOfNode(sIter.psCurrent);
				auVisited.push_back(uKey);
				if (sRng() % uRemoveOneIn == 0) {
					// Alternate between the two ways of taking an element out.
					if (uKey % 2 == 0) {
						TreeMapRemove(psState, psMap, &uKey, nullptr, nullptr);
					} else {
						// ZorFree takes the address of a pointer, so it is given a copy and not
						// the iterator's own field.
						TREE_NODE *psNode = sIter.psCurrent;
						// This only unlinks the node; the memory stays with the caller, who must
						// free it with the full size of header plus element.
						TreeMapRemoveNode(psState, psMap, psNode);
						ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(TREE_NODE) + sizeof(TREE_MAP_UINT_ELEMENT)));
					}
				} else {
					sKept.insert(uKey);
				}
			}
			// Each key is seen exactly once and in ascending order, whatever was removed on the
			// way.
			ASSERT_EQ(auVisited, std::vector<ZEL_UINT32>(sKeys.begin(), sKeys.end()));
			CheckTree(&psMap->sCore, sKept.size(), UIntKeyOfNode);
			std::vector<ZEL_UINT32> auLeft;
			for (const auto &sEntry : IterateUInt(psMap)) {
				auLeft.push_back(sEntry.first);
			}
			ASSERT_EQ(auLeft, std::vector<ZEL_UINT32>(sKept.begin(), sKept.end()));
			TreeMapDestroy(psState, psMap);
		}
	});
}

void CollectUInt(void *pvUserData, void *pvValue, ZEL_UINT32 uKey)
{
	// The callback receives the value before the key; the pair is stored key first, to match
	// IterateUInt.
	static_cast<std::vector<std::pair<ZEL_UINT32, uintptr_t>> *>(pvUserData)
	    ->emplace_back(uKey, reinterpret_cast<uintptr_t>(pvValue));
}

TEST_F(TreeMapTest, UIntMapBasics)
{
	Ok([&] {
		TREE_MAP *psMap = TreeMapCreateUInt(psState);
		EXPECT_EQ(TreeMapGetUInt(psMap, 7), nullptr);
		// Lookups accept a null map and treat it as empty. In the next check the address of psMap
		// merely serves as some non-null key.
		EXPECT_EQ(TreeMapGetUInt(nullptr, 7), nullptr);
		EXPECT_EQ(TreeMapGet(nullptr, &psMap), nullptr);
		TREE_ITERATOR sIter;
		TreeMapFirst(psMap, &sIter);
		EXPECT_EQ(sIter.psCurrent, nullptr);
		EXPECT_TRUE(ForEachKeys(psMap).empty());

		TREE_MAP_UINT_ELEMENT *psFirst = TreeMapSetUInt(psState, psMap, 5, AsValue(10));
		TREE_MAP_UINT_ELEMENT *psSecond = TreeMapSetUInt(psState, psMap, 5, AsValue(20));
		EXPECT_EQ(psFirst, psSecond);
		EXPECT_EQ(TreeMapGetUInt(psMap, 5), AsValue(20));
		EXPECT_EQ(IterateUInt(psMap).size(), 1U);
		// The key pointer lies inside the element being removed, so the removal must not read it
		// once the node is gone.
		TreeMapRemove(psState, psMap, &psFirst->uKey, nullptr, nullptr);

		// Keys order as unsigned numbers.
		TreeMapSetUInt(psState, psMap, 0xFFFFFFFFU, AsValue(1));
		TreeMapSetUInt(psState, psMap, 0x80000000U, AsValue(2));
		TreeMapSetUInt(psState, psMap, 0, AsValue(3));
		// Inserted from high to low but walked from low to high. Compared as signed numbers, the
		// two large keys would come before 0.
		std::vector<std::pair<ZEL_UINT32, uintptr_t>> asExpected = {{0U, 3}, {0x80000000U, 2}, {0xFFFFFFFFU, 1}};
		EXPECT_EQ(IterateUInt(psMap), asExpected);
		TreeMapDestroy(psState, psMap);

		// For-each goes node, right, left: 2, 3, 1 for keys inserted as 2, 1, 3,
		// and the UInt adapter hands over value and key.
		psMap = TreeMapCreateUInt(psState);
		TreeMapSetUInt(psState, psMap, 2, AsValue(20));
		TreeMapSetUInt(psState, psMap, 1, AsValue(10));
		TreeMapSetUInt(psState, psMap, 3, AsValue(30));
		std::vector<std::pair<ZEL_UINT32, uintptr_t>> asVisited;
		TREE_MAP_UINT_CLOSURE sClosure = {CollectUInt, &asVisited};
		// TreeMapCallUIntCallback unpacks the element and passes its value and key, with the
		// closure's second member, to the closure's function.
		TreeMapForEach(psMap, TreeMapCallUIntCallback, &sClosure);
		asExpected = {{2U, 20}, {3U, 30}, {1U, 10}};
		EXPECT_EQ(asVisited, asExpected);
		TreeMapDestroy(psState, psMap);
	});
}

void CollectValue(void *pvUserData, void *pvValue)
{
	static_cast<std::vector<uintptr_t> *>(pvUserData)->push_back(reinterpret_cast<uintptr_t>(pvValue));
}

TEST_F(TreeMapTest, ElementCallbacksOnRemoveAndFree)
{
	Ok([&] {
		TREE_MAP *psMap = TreeMapCreateUInt(psState);
		for (ZEL_UINT32 uKey = 0; uKey < 100; uKey++) {
			// As 101 is prime, the 100 products give 100 different keys from 0 to 100, leaving out
			// just 64. Key 37 comes from the second step.
			TreeMapSetUInt(psState, psMap, (uKey * 37U) % 101U, AsValue(uKey));
		}
		std::vector<ZEL_UINT32> auRemoved;
		ZEL_UINT32 uKey = 37;
		TreeMapRemove(psState, psMap, &uKey, CollectKey, &auRemoved);
		// An absent key must not trigger the callback, so 37 remains the only one recorded.
		uKey = 1000;
		TreeMapRemove(psState, psMap, &uKey, CollectKey, &auRemoved);
		EXPECT_EQ(auRemoved, std::vector<ZEL_UINT32>{37U});

		// Bottom-up: each node goes after its subtrees, left before right.
		std::vector<ZEL_UINT32> auExpected;
		// The expected order has to be collected first, because the nodes are gone after the free.
		ExpectedPostOrder(psMap->sCore.psBase, &auExpected);
		std::vector<ZEL_UINT32> auFreed;
		TreeMapFree(psState, psMap, CollectKey, &auFreed);
		EXPECT_EQ(auFreed, auExpected);
		// 100 keys less the one removed above.
		EXPECT_EQ(auFreed.size(), 99U);

		psMap = TreeMapCreateUInt(psState);
		for (uintptr_t uValue = 1; uValue <= 20; uValue++) {
			TreeMapSetUInt(psState, psMap, static_cast<ZEL_UINT32>(uValue * 3), AsValue(uValue));
		}
		std::vector<uintptr_t> auValues;
		// This variant passes the callback the stored value rather than the element.
		TreeMapDestroyEx(psState, psMap, CollectValue, &auValues);
		// The values are sorted because the check is that each one is handed over exactly once,
		// not in which order.
		std::sort(auValues.begin(), auValues.end());
		std::vector<uintptr_t> auAll;
		for (uintptr_t uValue = 1; uValue <= 20; uValue++) {
			auAll.push_back(uValue);
		}
		EXPECT_EQ(auValues, auAll);
	});
}

TEST_F(TreeMapTest, DuplicateOrAbsentTreeOnInsertIsAnInternalError)
{
	// A hand-built node: header and element lie back to back in one aligned buffer, as
	// TreeNodeElement expects.
	alignas(TREE_NODE) unsigned char acNode[sizeof(TREE_NODE) + sizeof(TREE_MAP_UINT_ELEMENT)] = {};
	TREE_NODE *psNode = reinterpret_cast<TREE_NODE *>(acNode);
	static_cast<TREE_MAP_UINT_ELEMENT *>(TreeNodeElement(psNode))->uKey = 4;

	TREE_MAP *psMap = nullptr;
	// The map is built in a run that must succeed, so the abort captured next comes from the
	// insertion itself.
	Ok([&] {
		psMap = TreeMapCreateUInt(psState);
		TreeMapSetUInt(psState, psMap, 4, AsValue(1));
	});
	// Key 4 is already in the tree, so the comparison gives 0 and the insertion stops instead of
	// linking a duplicate.
	AbortResult sResult = S.RunCapture([&] { TreeMapInsertNode(psState, psMap, psNode); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("TV_ERR_INTERNAL: iCmp != 0 ***"), std::string::npos) << sResult.sPrinted;

	// The cast selects the overload for a bare core; a plain nullptr would fit the map overload as
	// well.
	sResult = S.RunCapture([&] { TreeMapInsertNode(psState, static_cast<TREE_MAP_CORE *>(nullptr), psNode); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("TV_ERR_INTERNAL: psTree != NULL ***"), std::string::npos) << sResult.sPrinted;
}

// A record that indexes itself through an embedded node, the way use records
// and vertex sets do: the node sits inside the record and the tree compares
// records.
struct IndexedRecord {
	// Placed before the node so that the node does not start the record; code that forgot the
	// offset would read wrong fields.
	ZEL_UINT32 uTag;
	TREE_NODE sNode;
	ZEL_UINT32 uKey;
};

const IndexedRecord *RecordOfNode(const TREE_NODE *psNode)
{
	// Steps back from the embedded node to the start of its record, so it must be given only nodes
	// that sit inside an IndexedRecord.
	return reinterpret_cast<const IndexedRecord *>(reinterpret_cast<const char *>(psNode) -
	                                               offsetof(IndexedRecord, sNode));
}

ZEL_INT32 CompareRecords(void *pvData, const TREE_NODE *psA, const TREE_NODE *psB)
{
	// Checks on each comparison that the core hands over the data pointer it was set up with.
	EXPECT_EQ(pvData, AsValue(0x5A));
	ZEL_UINT32 uKeyA = RecordOfNode(psA)->uKey;
	ZEL_UINT32 uKeyB = RecordOfNode(psB)->uKey;
	return (uKeyA > uKeyB) - (uKeyA < uKeyB);
}

ZEL_UINT32 RecordKeyOfNode(const TREE_NODE *psNode)
{
	return RecordOfNode(psNode)->uKey;
}

TEST_F(TreeMapTest, CoreIndexesRecordsItDoesNotOwn)
{
	Ok([&] {
		// Sized once and never grown: the tree holds addresses of nodes inside these records, and
		// a reallocation would leave them dangling.
		std::vector<IndexedRecord> asRecords(2000);
		std::vector<ZEL_UINT32> auOrder(asRecords.size());
		for (size_t i = 0; i < asRecords.size(); i++) {
			asRecords[i].uTag = static_cast<ZEL_UINT32>(i);
			// Keys rise with the tags in steps of 7, so key order equals tag order and the numbers
			// between are free for failed lookups.
			asRecords[i].uKey = static_cast<ZEL_UINT32>(i * 7U);
			auOrder[i] = static_cast<ZEL_UINT32>(i);
		}
		std::mt19937 sRng(3);
		std::shuffle(auOrder.begin(), auOrder.end(), sRng);

		// An empty core needs just a null root, a comparator and its data; it can live on the
		// stack and owns no records.
		TREE_MAP_CORE sTree = {nullptr, CompareRecords, AsValue(0x5A)};
		size_t uCallsBefore = S.Alloc().uAllocCalls;
		for (ZEL_UINT32 uIdx : auOrder) {
			TreeMapInsertNode(psState, &sTree, &asRecords[uIdx].sNode);
		}
		CheckTree(&sTree, asRecords.size(), RecordKeyOfNode);

		// A search key is a whole record that is never linked in; the comparator reads its uKey
		// alone.
		IndexedRecord sKey = {};
		sKey.uKey = 7U * 1234U;
		TREE_NODE *psFound = TreeMapFindNode(&sTree, &sKey.sNode);
		ASSERT_NE(psFound, nullptr);
		// Key 7 * 1234 = 8638 belongs to the record with tag 1234. The key 3 tried next is not a
		// multiple of 7, so it must not be found.
		EXPECT_EQ(RecordOfNode(psFound)->uTag, 1234U);
		sKey.uKey = 3;
		EXPECT_EQ(TreeMapFindNode(&sTree, &sKey.sNode), nullptr);
		EXPECT_EQ(TreeMapFindNode(static_cast<const TREE_MAP_CORE *>(nullptr), &sKey.sNode), nullptr);

		// Take out every record whose tag is odd, in shuffled order.
		for (ZEL_UINT32 uIdx : auOrder) {
			if (uIdx % 2 == 1) {
				// Removal unlinks the node and leaves the record in the vector untouched.
				TreeMapRemoveNode(psState, &sTree, &asRecords[uIdx].sNode);
			}
		}
		// Half of the 2000 records remain, those with even tags.
		CheckTree(&sTree, asRecords.size() / 2, RecordKeyOfNode);
		std::vector<ZEL_UINT32> auTags;
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			auTags.push_back(RecordOfNode(sIter.psCurrent)->uTag);
		}
		ASSERT_EQ(auTags.size(), asRecords.size() / 2);
		for (size_t i = 0; i < auTags.size(); i++) {
			// The walk must yield 0, 2, 4 and so on up to 1998, since the surviving tags follow
			// key order.
			EXPECT_EQ(auTags[i], 2U * i);
		}
		EXPECT_EQ(S.Alloc().uAllocCalls, uCallsBefore) << "the node operations allocate nothing";
	});
}

} // namespace
