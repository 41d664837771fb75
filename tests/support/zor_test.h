// Shared test fixture: a compiler state on a context whose allocator counts
// outstanding blocks and can fail on request, and whose print callback
// captures text.
#ifndef ZOR_TESTS_SUPPORT_ZOR_TEST_H
#define ZOR_TESTS_SUPPORT_ZOR_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>

#include "api/talvern.h"
#include "base/pool_alloc.h"
#include "base/state.h"

// Sweeps over random programs visit every seed in plain builds; the
// sanitizer builds, many times slower, visit every ZOR_TEST_SEED_STRIDE-th.
#ifndef ZOR_TEST_SEED_STRIDE
#define ZOR_TEST_SEED_STRIDE 1
#endif
inline constexpr unsigned kSeedStride = ZOR_TEST_SEED_STRIDE;

// Allocator and printer behind a test context.
struct TestAllocator {
	std::unordered_map<void *, size_t> mOutstanding;
	size_t uAllocCalls = 0;
	// 1-based number of the allocation call that fails; 0 never fails.
	size_t uFailAt = 0;
	// When set, every call from uFailAt on fails, not just that one.
	bool bFailFromThenOn = false;
	std::string sPrinted;

	static void *Alloc(void *pvHandle, ZEL_UINT32 uSize);
	static void Free(void *pvHandle, void *pvBlock);
	static void Print(void *pvHandle, const char *pszFormat, ...);

	size_t Outstanding() const { return mOutstanding.size(); }
};

// A context made through the public entry point on a TestAllocator.
class TestContext {
public:
	TestContext();
	~TestContext();
	TestContext(const TestContext &) = delete;
	TestContext &operator=(const TestContext &) = delete;

	TestAllocator sAlloc;
	TALVERN_CONTEXT *psContext = nullptr;
};

struct AbortResult {
	ZEL_UINT32 uCode;
	std::string sPrinted;
};

// A live compiler state with pools. On destruction it tears the state down
// the way the compile entry does and fails the test if anything is left.
class TestState {
public:
	TestState();
	~TestState();
	TestState(const TestState &) = delete;
	TestState &operator=(const TestState &) = delete;

	// Runs fnBody with the abort path armed; returns TV_OK or the abort code.
	template <typename F>
	ZEL_UINT32 Run(F &&fnBody)
	{
		ZEL_UINT32 uCode = ZorCallGuarded(psState, fnBody);
		if (uCode != TV_OK) {
			bAborted = true;
		}
		return uCode;
	}

	// As Run, also returning what was printed meanwhile.
	template <typename F>
	AbortResult RunCapture(F &&fnBody)
	{
		size_t uBefore = sContext.sAlloc.sPrinted.size();
		ZEL_UINT32 uCode = Run(fnBody);
		return AbortResult{uCode, sContext.sAlloc.sPrinted.substr(uBefore)};
	}

	TestAllocator &Alloc() { return sContext.sAlloc; }

	TestContext sContext;
	ZOR_STATE *psState = nullptr;
	bool bAborted = false;
};

// Fixture for tests that need a state: `S` is the state, `psState` its record.
class ZorStateTest : public ::testing::Test {
protected:
	TestState S;
	ZOR_STATE *psState = S.psState;

	// Runs a body that must finish without aborting.
	template <typename F>
	void Ok(F &&fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	}
};

// Blocks handed out from the pools and not yet returned.
inline size_t PooledBlocksInUse(ZOR_STATE *psState)
{
	size_t uInUse = 0;
	for (ZEL_UINT32 uClass = 0; uClass < ZOR_POOL_TABLE_SIZE; uClass++) {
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

// As ZorStateTest, and fails a test that leaves pooled blocks in use (those
// go back with the pools and would otherwise hide a leak).
class PooledStateTest : public ZorStateTest {
protected:
	void TearDown() override
	{
		if (!S.bAborted) {
			EXPECT_EQ(PooledBlocksInUse(psState), 0U) << "pooled blocks left behind";
		}
	}
};

#endif // ZOR_TESTS_SUPPORT_ZOR_TEST_H
