/*
 * Checks a growable array of integers against a plain vector given the same edits. Appending goes
 * to the end, and removal moves the last value into the hole, so the tests compare exact order and
 * not just membership. Contents reads the list back through its iterator after the edits. A list
 * starts zeroed and is released with AdjacencyList_Free, unless removals have already emptied it.
 */
#include "data/adjacency_list.h"

#include <algorithm>
#include <random>
#include <vector>

#include "support/pool_check.h"

namespace {

class AdjacencyListTest : public PooledContainerTest {};

std::vector<ZEL_UINT32> Contents(const ADJACENCY_LIST *psList)
{
	std::vector<ZEL_UINT32> au;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psList, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		au.push_back(AdjacencyList_IterCurrent(&sIter));
	}
	return au;
}

TEST_F(AdjacencyListTest, ArrayGrowsGeometricallyAndEmptiesFromTheTail)
{
	Ok([&] {
		ADJACENCY_LIST sList = {nullptr, 0, 0};
		AdjacencyList_Append(psState, &sList, 7);
		// Removing the sole value also releases the array, leaving the list as it was when zeroed.
		AdjacencyList_Remove(psState, &sList, 7);
		EXPECT_EQ(sList.auValues, nullptr);
		EXPECT_EQ(sList.uCount, 0U);
		EXPECT_EQ(sList.uAllocated, 0U);
		EXPECT_TRUE(Contents(&sList).empty());

		std::vector<ZEL_UINT32> auRef;
		// 33 values are one more than 32, which forces the third allocation.
		for (ZEL_UINT32 u = 0; u < 33; u++) {
			AdjacencyList_Append(psState, &sList, 100 + u);
			auRef.push_back(100 + u);
		}
		// 16, 32, then 64: each value copied a constant number of times.
		EXPECT_EQ(sList.uAllocated, 64U);
		EXPECT_EQ(Contents(&sList), auRef);
		// The last value fills the hole of the one removed.
		AdjacencyList_Remove(psState, &sList, 101);
		AdjacencyList_RemoveAt(psState, &sList, 0);
		// Removing 101 moves 132 into slot 1. Value 131 is then last and fills slot 0, leaving 31
		// values.
		auRef[1] = 132;
		auRef[0] = 131;
		auRef.resize(31);
		EXPECT_EQ(Contents(&sList), auRef);
		// Removing the last position moves nothing.
		AdjacencyList_RemoveAt(psState, &sList, 30);
		auRef.pop_back();
		EXPECT_EQ(Contents(&sList), auRef);
		AdjacencyList_Free(psState, &sList);
		EXPECT_EQ(sList.auValues, nullptr);
		EXPECT_TRUE(Contents(&sList).empty());
	});
}

TEST_F(AdjacencyListTest, RandomEditsKeepTheOrderOfAReferenceVector)
{
	std::mt19937 sRng(8);
	Ok([&] {
		ADJACENCY_LIST sList = {nullptr, 0, 0};
		std::vector<ZEL_UINT32> auRef;
		for (int iStep = 0; iStep < 3000; iStep++) {
			// Three draws in five append, so the list tends to grow while still seeing many
			// removals.
			if (auRef.empty() || sRng() % 5 < 3) {
				// Duplicates allowed: removal takes the first occurrence.
				ZEL_UINT32 u = sRng() % 50;
				AdjacencyList_Append(psState, &sList, u);
				auRef.push_back(u);
			} else {
				// Picks a value known to be present, since removing an absent one aborts.
				ZEL_UINT32 u = auRef[sRng() % auRef.size()];
				AdjacencyList_Remove(psState, &sList, u);
				auto it = std::find(auRef.begin(), auRef.end(), u);
				*it = auRef.back();
				auRef.pop_back();
			}
			ASSERT_EQ(Contents(&sList), auRef);
			// An emptied list keeps no array.
			EXPECT_EQ(sList.auValues == nullptr, auRef.empty());
		}
		AdjacencyList_Free(psState, &sList);
	});
}

// Besides the error code, this checks the printed message, which must end right after the error
// string.
TEST_F(AdjacencyListTest, RemovingAnAbsentValueIsAnInternalError)
{
	AbortResult sResult = S.RunCapture([&] {
		ADJACENCY_LIST sList = {nullptr, 0, 0};
		AdjacencyList_Append(psState, &sList, 1);
		AdjacencyList_Remove(psState, &sList, 2);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	// The check has no expression text: nothing follows the error string.
	size_t uAt = sResult.sPrinted.find("ZOR_ABORT adjacency_list(");
	ASSERT_NE(uAt, std::string::npos) << sResult.sPrinted;
	// Skips the three characters of the separator so that just the message is left to search.
	std::string sTail = sResult.sPrinted.substr(sResult.sPrinted.find("): ", uAt) + 3U);
	EXPECT_EQ(sTail.find(": "), std::string::npos) << sResult.sPrinted;
	EXPECT_EQ(sTail.substr(sTail.size() - 4U), " ***") << sResult.sPrinted;
}

} // namespace
