// Fixture for container tests: besides the shared fixture's checks, fails a
// test that leaves pooled blocks in use (those go back with the pools and
// would otherwise hide a leak).
#ifndef ZOR_TESTS_DATA_POOL_CHECK_H
#define ZOR_TESTS_DATA_POOL_CHECK_H

#include <cstring>

#include "support/zor_test.h"

// Blocks handed out from the pools and not yet returned.
inline size_t PooledBlocksInUse(ZOR_STATE *psState)
{
	size_t uInUse = 0;
	for (ZEL_UINT32 uClass = 0; uClass < ZOR_POOL_CLASS_COUNT; uClass++) {
		const ZOR_POOL *psPool = &psState->psPools[uClass];
		for (const ZOR_POOL_CHUNK *ps = psPool->psChunkList; ps != nullptr; ps = ps->psNextChunk) {
			if (ps->pvBase != nullptr) {
				uInUse += static_cast<size_t>(static_cast<const char *>(ps->pvNext) -
				                              static_cast<const char *>(ps->pvBase)) /
				          ps->uElemSize;
			}
		}
		for (void *pv = psPool->psFreeList; pv != nullptr; std::memcpy(&pv, pv, sizeof(pv))) {
			uInUse--;
		}
	}
	return uInUse;
}

class PooledContainerTest : public ZorStateTest {
protected:
	void TearDown() override
	{
		if (!S.bAborted) {
			EXPECT_EQ(PooledBlocksInUse(psState), 0U) << "pooled blocks left behind";
		}
	}
};

#endif // ZOR_TESTS_DATA_POOL_CHECK_H
