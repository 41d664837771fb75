/*
 * Implements the fixture's lifetime: a counting allocator with failure injection, a context built
 * on it, and a compiler state built on that context. Teardown runs in the opposite order, and the
 * leak check comes last, once state and context have returned their blocks.
 */
#include "support/zor_test.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void *TestAllocator::Alloc(void *pvHandle, ZEL_UINT32 uSize)
{
	TestAllocator *psAlloc = static_cast<TestAllocator *>(pvHandle);
	psAlloc->uAllocCalls++;
	// Failed calls are counted too. With uFailAt at 3, calls 1 and 2 succeed, 3 fails and 4
	// succeeds again, unless bFailFromThenOn is set.
	if (psAlloc->uFailAt != 0 &&
	    (psAlloc->uAllocCalls == psAlloc->uFailAt || (psAlloc->bFailFromThenOn && psAlloc->uAllocCalls > psAlloc->uFailAt))) {
		return nullptr;
	}
	// malloc may return null for size zero, which would look like a failure, so one byte is
	// requested.
	void *pvBlock = std::malloc(uSize == 0 ? 1 : uSize);
	psAlloc->mOutstanding[pvBlock] = uSize;
	return pvBlock;
}

void TestAllocator::Free(void *pvHandle, void *pvBlock)
{
	TestAllocator *psAlloc = static_cast<TestAllocator *>(pvHandle);
	auto it = psAlloc->mOutstanding.find(pvBlock);
	if (it == psAlloc->mOutstanding.end()) {
		ADD_FAILURE() << "free of a block the test allocator did not hand out";
		return;
	}
	psAlloc->mOutstanding.erase(it);
	std::free(pvBlock);
}

void TestAllocator::Print(void *pvHandle, const char *pszFormat, ...)
{
	TestAllocator *psAlloc = static_cast<TestAllocator *>(pvHandle);
	va_list vaArgs;
	va_start(vaArgs, pszFormat);
	// Measuring the length consumes an argument list, so it runs on a copy and the original
	// remains for the real formatting.
	va_list vaCopy;
	va_copy(vaCopy, vaArgs);
	int iLength = std::vsnprintf(nullptr, 0, pszFormat, vaCopy);
	va_end(vaCopy);
	if (iLength > 0) {
		// The extra byte holds the terminator vsnprintf writes: "abc" needs 4 bytes and is then
		// cut back to 3.
		std::string sText(static_cast<size_t>(iLength) + 1U, '\0');
		std::vsnprintf(sText.data(), sText.size(), pszFormat, vaArgs);
		sText.resize(static_cast<size_t>(iLength));
		psAlloc->sPrinted += sText;
	}
	va_end(vaArgs);
}

TestContext::TestContext()
{
	psContext = QXRTalvernCreateContext(&sAlloc, TestAllocator::Alloc, TestAllocator::Free, &sAlloc,
	                                    TestAllocator::Print, nullptr, nullptr, nullptr);
	EXPECT_NE(psContext, nullptr);
}

TestContext::~TestContext()
{
	QXRTalvernDestroyContext(psContext);
	EXPECT_EQ(sAlloc.Outstanding(), 0U) << "blocks left with the test allocator";
}

TestState::TestState()
{
	psState = ZorCreateState(sContext.psContext);
	EXPECT_NE(psState, nullptr);
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] { ZorInitPools(psState); });
	EXPECT_EQ(uCode, TV_OK);
}

TestState::~TestState()
{
	if (psState == nullptr) {
		return;
	}
	// Failure injection must not hit the teardown.
	sContext.sAlloc.uFailAt = 0;
	if (bAborted) {
		ZorDropAllocationList(psState);
	} else {
		size_t uBefore = sContext.sAlloc.sPrinted.size();
		ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] { ZorReleaseStateMemory(psState); });
		EXPECT_EQ(uCode, TV_OK) << "large blocks were not freed by their owners: "
		                        << sContext.sAlloc.sPrinted.substr(uBefore);
		// If the regular release aborts, the remaining blocks are dropped wholesale, as after an
		// aborted test body.
		if (uCode != TV_OK) {
			ZorDropAllocationList(psState);
		}
	}
	ZorDestroyState(psState);
}
