#include "data/hash_set.h"

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "support/zor_test.h"

namespace {

// Elements are pointers to keys; two elements are equal when their keys are.
struct Key {
	ZEL_UINT32 uValue;
};

ZEL_BOOL EqualKeys(void *pvUserData, const void *pvStored, const void *pvKey)
{
	(void)pvUserData;
	return static_cast<const Key *>(pvStored)->uValue == static_cast<const Key *>(pvKey)->uValue ? ZEL_TRUE
	                                                                                                : ZEL_FALSE;
}

void CollectValue(void *pvData, void *pvElem)
{
	static_cast<std::vector<ZEL_UINT32> *>(pvData)->push_back(static_cast<Key *>(pvElem)->uValue);
}

std::vector<ZEL_UINT32> SlotOrder(const HASH_SET *psSet)
{
	std::vector<ZEL_UINT32> auValues;
	HashSetForEach(psSet, CollectValue, &auValues);
	return auValues;
}

class HashSetTest : public PooledStateTest {};

TEST_F(HashSetTest, EqualElementsAndIdentityRemoval)
{
	Ok([&] {
		HASH_SET sSet;
		HashSetInit(&sSet, EqualKeys, nullptr);
		Key sFirst = {7};
		Key sTwin = {7};
		Key sOther = {8};
		EXPECT_EQ(HashSetFind(&sSet, 1, &sFirst), nullptr);
		EXPECT_EQ(HashSetRemove(&sSet, 1, &sFirst), ZEL_FALSE);

		EXPECT_EQ(HashSetInsert(psState, &sSet, 1, &sFirst), nullptr);
		// An equal element finds the stored one and is not stored itself.
		EXPECT_EQ(HashSetInsert(psState, &sSet, 1, &sTwin), &sFirst);
		EXPECT_EQ(HashSetFind(&sSet, 1, &sTwin), &sFirst);
		EXPECT_EQ(sSet.uCount, 1U);
		// Same hash, different key: both stay, each found by its own key.
		EXPECT_EQ(HashSetInsert(psState, &sSet, 1, &sOther), nullptr);
		EXPECT_EQ(HashSetFind(&sSet, 1, &sOther), &sOther);
		// Removal takes the element itself, not one equal to it.
		EXPECT_EQ(HashSetRemove(&sSet, 1, &sTwin), ZEL_FALSE);
		EXPECT_EQ(HashSetFind(&sSet, 1, &sTwin), &sFirst);
		EXPECT_EQ(HashSetRemove(&sSet, 1, &sFirst), ZEL_TRUE);
		EXPECT_EQ(HashSetFind(&sSet, 1, &sTwin), nullptr);
		EXPECT_EQ(HashSetFind(&sSet, 1, &sOther), &sOther);
		HashSetFree(psState, &sSet);
		// Freed sets stay usable.
		EXPECT_EQ(HashSetInsert(psState, &sSet, 3, &sOther), nullptr);
		HashSetFree(psState, &sSet);
	});
}

// Random insertions and removals checked against a model after every step.
// Few distinct hashes make long runs that wrap around the table, so removal
// has to pull later members back across the end.
TEST_F(HashSetTest, MatchesModelUnderChurn)
{
	struct Case {
		ZEL_UINT32 uHashes;
		ZEL_UINT32 uKeys;
	};
	for (const Case &sCase : {Case{1, 40}, Case{5, 200}, Case{0xFFFFFFFFU, 3000}}) {
		Ok([&] {
			std::vector<Key> asKeys(sCase.uKeys);
			for (ZEL_UINT32 u = 0; u < sCase.uKeys; u++) {
				asKeys[u].uValue = u;
			}
			auto fnHash = [&](ZEL_UINT32 uKey) { return HashCombine(0, uKey) % sCase.uHashes; };
			std::map<ZEL_UINT32, bool> mIn;
			std::mt19937 sRng(sCase.uKeys);
			HASH_SET sSet;
			HashSetInit(&sSet, EqualKeys, nullptr);
			for (ZEL_UINT32 uStep = 0; uStep < 4 * sCase.uKeys; uStep++) {
				const ZEL_UINT32 uKey = sRng() % sCase.uKeys;
				// Removals lag insertions so the set grows through several sizes.
				if (sRng() % 3U == 0U) {
					EXPECT_EQ(HashSetRemove(&sSet, fnHash(uKey), &asKeys[uKey]), mIn[uKey] ? ZEL_TRUE : ZEL_FALSE);
					mIn[uKey] = false;
				} else {
					void *pvOld = HashSetInsert(psState, &sSet, fnHash(uKey), &asKeys[uKey]);
					EXPECT_EQ(pvOld, mIn[uKey] ? &asKeys[uKey] : nullptr);
					mIn[uKey] = true;
				}
				if (sCase.uKeys <= 200U || uStep % 500U == 0U) {
					ZEL_UINT32 uCount = 0;
					for (ZEL_UINT32 u = 0; u < sCase.uKeys; u++) {
						const void *pvWant = mIn[u] ? &asKeys[u] : nullptr;
						ASSERT_EQ(HashSetFind(&sSet, fnHash(u), &asKeys[u]), pvWant) << "key " << u;
						uCount += mIn[u] ? 1U : 0U;
					}
					ASSERT_EQ(sSet.uCount, uCount);
					ASSERT_EQ(SlotOrder(&sSet).size(), uCount);
				}
			}
			HashSetFree(psState, &sSet);
		});
	}
}

// The layout, and so the visiting order, follows from the hashes and the
// history alone: keys at other addresses give the same order.
TEST_F(HashSetTest, LayoutIndependentOfAddresses)
{
	Ok([&] {
		std::vector<Key> asLow(300);
		std::vector<Key> asHigh(300);
		HASH_SET asSets[2];
		std::vector<Key> *apsKeys[2] = {&asLow, &asHigh};
		for (int iSet = 0; iSet < 2; iSet++) {
			HashSetInit(&asSets[iSet], EqualKeys, nullptr);
			std::vector<Key> &asKeys = *apsKeys[iSet];
			// Reversed storage so that the addresses order the keys differently.
			for (ZEL_UINT32 u = 0; u < 300U; u++) {
				Key *psKey = iSet == 0 ? &asKeys[u] : &asKeys[299U - u];
				psKey->uValue = u;
				HashSetInsert(psState, &asSets[iSet], u % 17U, psKey);
			}
			for (ZEL_UINT32 u = 0; u < 300U; u += 3U) {
				Key *psKey = iSet == 0 ? &asKeys[u] : &asKeys[299U - u];
				EXPECT_EQ(HashSetRemove(&asSets[iSet], u % 17U, psKey), ZEL_TRUE);
			}
		}
		EXPECT_EQ(SlotOrder(&asSets[0]), SlotOrder(&asSets[1]));
		EXPECT_EQ(asSets[0].uCount, 200U);
		HashSetFree(psState, &asSets[0]);
		HashSetFree(psState, &asSets[1]);
	});
}

} // namespace
