// The indexed heap against a sorted reference under random adds, re-keys
// (up and down) and removals: the top is always a smallest key.
#include "data/index_heap.h"

#include <map>
#include <random>
#include <set>

#include "support/pool_check.h"

namespace {

class IndexHeapTest : public PooledContainerTest {};

TEST_F(IndexHeapTest, TopFollowsTheSmallestKeyThroughRandomEdits)
{
	Ok([&] {
		const ZEL_UINT32 uCapacity = 200;
		INDEX_HEAP sHeap;
		IndexHeap_Init(psState, &sHeap, uCapacity);
		std::mt19937 sRng(7);
		std::map<ZEL_UINT32, ZEL_UINT64> mKeys;
		std::set<std::pair<ZEL_UINT64, ZEL_UINT32>> sOrder;
		for (int iStep = 0; iStep < 20000; iStep++) {
			const ZEL_UINT32 uElem = sRng() % uCapacity;
			// Few distinct keys, so that ties are common.
			const ZEL_UINT64 uKey = sRng() % 50;
			const bool bMember = mKeys.count(uElem) != 0;
			ASSERT_EQ(IndexHeap_IsMember(&sHeap, uElem) != 0, bMember);
			if (bMember && sRng() % 3 == 0) {
				IndexHeap_Remove(psState, &sHeap, uElem);
				sOrder.erase({mKeys[uElem], uElem});
				mKeys.erase(uElem);
			} else {
				if (bMember) {
					sOrder.erase({mKeys[uElem], uElem});
				}
				IndexHeap_Set(psState, &sHeap, uElem, uKey);
				mKeys[uElem] = uKey;
				sOrder.insert({uKey, uElem});
			}
			ASSERT_EQ(sHeap.uCount, mKeys.size());
			const ZEL_UINT32 uTop = IndexHeap_Top(&sHeap);
			if (sOrder.empty()) {
				ASSERT_EQ(uTop, ZOR_UNDEF);
			} else {
				ASSERT_NE(uTop, ZOR_UNDEF);
				ASSERT_EQ(mKeys.at(uTop), sOrder.begin()->first);
			}
		}
		IndexHeap_Free(psState, &sHeap);
	});
}

} // namespace
