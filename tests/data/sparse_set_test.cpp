/*
 * Tests a set of small integers whose members sit packed at the front of a dense array. Fixed
 * steps check the order adds and removes leave behind, a long random run is compared with
 * std::set, and the last test expects an internal error for values outside the capacity.
 */
#include <random>
#include <set>
#include <vector>

#include "data/sparse_set.h"
#include "support/zor_test.h"

namespace {

std::vector<ZEL_UINT32> Members(const SPARSE_SET *psSet)
{
	// The first uCount dense slots are the members, in storage order; anything after them is
	// stale.
	return std::vector<ZEL_UINT32>(psSet->auDense, psSet->auDense + psSet->uCount);
}

class SparseSetTest : public ZorStateTest {};

TEST_F(SparseSetTest, AddRemoveAndDenseOrder)
{
	Ok([&] {
		SPARSE_SET *psSet = SparseSet_Create(psState, 10);
		// Zero-filled arrays must not make 0 look like a member of an empty set.
		EXPECT_FALSE(SparseSet_IsMember(psSet, 0));

		SparseSet_Add(psState, psSet, 4);
		SparseSet_Add(psState, psSet, 0);
		SparseSet_Add(psState, psSet, 9);
		SparseSet_Add(psState, psSet, 0);
		// The second add of 0 is ignored, so four adds leave three members.
		EXPECT_EQ(psSet->uCount, 3U);
		EXPECT_EQ(Members(psSet), (std::vector<ZEL_UINT32>{4, 0, 9}));

		// Removing the first member moves the last into its slot.
		SparseSet_Remove(psState, psSet, 4);
		EXPECT_EQ(Members(psSet), (std::vector<ZEL_UINT32>{9, 0}));
		EXPECT_FALSE(SparseSet_IsMember(psSet, 4));
		EXPECT_TRUE(SparseSet_IsMember(psSet, 9));
		// Removing a value that is not there changes nothing.
		SparseSet_Remove(psState, psSet, 4);
		EXPECT_EQ(psSet->uCount, 2U);

		// Emptying is resetting the count; stale slots do not count as members.
		psSet->uCount = 0;
		EXPECT_FALSE(SparseSet_IsMember(psSet, 9));
		SparseSet_Add(psState, psSet, 0);
		EXPECT_EQ(Members(psSet), (std::vector<ZEL_UINT32>{0}));
		// A query at the capacity answers false, while adding or removing such a value is an
		// internal error.
		EXPECT_FALSE(SparseSet_IsMember(psSet, 10));
		SparseSet_Delete(psState, psSet);

		// A capacity large enough for the arrays to come from the caller's allocator.
		size_t uBefore = S.Alloc().Outstanding();
		psSet = SparseSet_Create(psState, 5000);
		// One block for each of the two arrays.
		EXPECT_EQ(S.Alloc().Outstanding(), uBefore + 2U);
		std::set<ZEL_UINT32> sRef;
		std::mt19937 sRng(17);
		for (int iStep = 0; iStep < 20000; iStep++) {
			ZEL_UINT32 uValue = sRng() % 5000;
			// Adds outnumber removes two to one, so the set fills up, and both repeated adds and
			// removes of absent values occur.
			if (sRng() % 3 == 0) {
				SparseSet_Remove(psState, psSet, uValue);
				sRef.erase(uValue);
			} else {
				SparseSet_Add(psState, psSet, uValue);
				sRef.insert(uValue);
			}
			ASSERT_EQ(psSet->uCount, sRef.size());
			ZEL_UINT32 uProbe = sRng() % 5000;
			ASSERT_EQ(SparseSet_IsMember(psSet, uProbe), sRef.count(uProbe) != 0 ? ZEL_TRUE : ZEL_FALSE);
		}
		std::vector<ZEL_UINT32> auMembers = Members(psSet);
		// Removals reshuffle the dense array, so membership is compared without regard to order.
		EXPECT_EQ(std::set<ZEL_UINT32>(auMembers.begin(), auMembers.end()), sRef);
		SparseSet_Delete(psState, psSet);
		EXPECT_EQ(S.Alloc().Outstanding(), uBefore);
	});
}

TEST_F(SparseSetTest, ValuesAtOrAboveTheCapacityAreRefused)
{
	struct Case {
		const char *pszName;
		bool bRemove;
		ZEL_UINT32 uValue;
	};
	const Case asCases[] = {
	    {"add at capacity", false, 8},
	    {"add far above", false, 0xFFFFFFFFU},
	    {"remove at capacity", true, 8},
	};
	for (const Case &sCase : asCases) {
		// Each case aborts its state, so it gets one of its own.
		TestState sState;
		ZOR_STATE *psCaseState = sState.psState;
		SPARSE_SET *psSet = nullptr;
		// Created in a separate run, so the abort captured below can only come from the add or
		// remove.
		ASSERT_EQ(sState.Run([&] { psSet = SparseSet_Create(psCaseState, 8); }), TV_OK);
		AbortResult sResult = sState.RunCapture([&] {
			if (sCase.bRemove) {
				SparseSet_Remove(psCaseState, psSet, sCase.uValue);
			} else {
				SparseSet_Add(psCaseState, psSet, sCase.uValue);
			}
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL) << sCase.pszName;
		EXPECT_NE(sResult.sPrinted.find("TV_ERR_INTERNAL: uValue < psSet->uCapacity ***"), std::string::npos)
		    << sCase.pszName << ": " << sResult.sPrinted;
		// The check must fire before the set is touched.
		EXPECT_EQ(psSet->uCount, 0U) << sCase.pszName;
	}
}

} // namespace
