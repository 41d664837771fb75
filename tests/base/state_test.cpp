/*
 * Checks the life of a ZOR_STATE and the ways a compile can leave it: aborts with their printed
 * line, warnings, start values, teardown and error names. Calls that may abort run under S.Run,
 * S.RunCapture or ZorCallGuarded, which return the error code once control has left the body.
 * RunCapture also hands back the printed text, so the wording is compared exactly. An abort leaves
 * large blocks on the state's allocation list, and these have to be dropped before the state is
 * destroyed.
 */
#include <cstring>

#include "support/zor_test.h"

namespace {

// One abort and the exact text it must print. A null pszExpr drops the colon and the expression,
// while an empty one keeps the colon and leaves two spaces before the stars.
struct AbortCase {
	ZEL_UINT32 uCode;
	const char *pszExpr;
	const char *pszFile;
	ZEL_UINT32 uLine;
	const char *pszExpected;
};

class AbortLineTest : public ZorStateTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortLineTest, PrintsOneExactLineAndLeavesWithTheCode)
{
	const AbortCase &c = GetParam();
	AbortResult r = S.RunCapture([&] { ZorAbort(psState, c.uCode, c.pszExpr, c.pszFile, c.uLine); });
	EXPECT_EQ(r.uCode, c.uCode);
	EXPECT_EQ(r.sPrinted, c.pszExpected);
}

// The printed name starts after the last separator of either kind and ends before the extension,
// so "a/b\\mixed" gives mixed and "/work/src/ir/inst.cpp" gives inst. A code without a name prints
// as Unknown Error.
INSTANTIATE_TEST_SUITE_P(
    Lines, AbortLineTest,
    ::testing::Values(
        AbortCase{TV_ERR_INTERNAL, "uReg < 8", "compiler/zor/brantide/ir/inst", 42,
                  "\n*** ZOR_ABORT inst(42): TV_ERR_INTERNAL: uReg < 8 ***"},
        AbortCase{TV_ERR_GENERIC, nullptr, "compiler/zor/brantide/zor/entry", 7,
                  "\n*** ZOR_ABORT entry(7): TV_ERR_GENERIC ***"},
        AbortCase{TV_ERR_INTERNAL, "x", "a\\b\\win", 1, "\n*** ZOR_ABORT win(1): TV_ERR_INTERNAL: x ***"},
        AbortCase{TV_ERR_INTERNAL, "x", "a/b\\mixed", 3, "\n*** ZOR_ABORT mixed(3): TV_ERR_INTERNAL: x ***"},
        // A leading separator is not searched: the whole path is the name.
        AbortCase{TV_ERR_INTERNAL, "x", "/top", 5, "\n*** ZOR_ABORT /top(5): TV_ERR_INTERNAL: x ***"},
        AbortCase{TV_ERR_NO_MEMORY, "", "plain", 0, "\n*** ZOR_ABORT plain(0): TV_ERR_NO_MEMORY:  ***"},
        AbortCase{12, "e", "x/y", 9, "\n*** ZOR_ABORT y(9): Unknown Error: e ***"},
        // Check sites pass their own file; its extension is not printed.
        AbortCase{TV_ERR_INTERNAL, "x", "/work/src/ir/inst.cpp", 10, "\n*** ZOR_ABORT inst(10): TV_ERR_INTERNAL: x ***"}));

TEST_F(ZorStateTest, AssertMacroPassesExpressionTextAndLeavesWithInternal)
{
	int iValue = 3;
	AbortResult r = S.RunCapture([&] { ZOR_ASSERT(iValue == 4); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	// The line number is left out of the comparison, since it moves with every edit above the
	// assertion.
	EXPECT_NE(r.sPrinted.find("\n*** ZOR_ABORT state_test("), std::string::npos) << r.sPrinted;
	EXPECT_NE(r.sPrinted.find("): TV_ERR_INTERNAL: iValue == 4 ***"), std::string::npos) << r.sPrinted;
}

TEST_F(ZorStateTest, UserErrorCarriesItsMessage)
{
	AbortResult r = S.RunCapture([&] { ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many hardware temporary registers."); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("TV_ERR_GENERIC: Too many hardware temporary registers. ***"), std::string::npos);
}

// Only the refusal for missing code generation marks the state: every other
// internal error stays a finding for the fuzz target.
TEST_F(ZorStateTest, OnlyTheNoCodeGenerationRefusalMarksTheState)
{
	AbortResult r = S.RunCapture([&] { ZOR_REFUSE_NO_CODE_GENERATION(); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("TV_ERR_INTERNAL: " ZOR_MSG_NO_CODE_GENERATION " ***"), std::string::npos) << r.sPrinted;
	EXPECT_EQ(psState->bRefusedNoCodeGeneration, ZEL_TRUE);

	// Cleared so that the second half starts afresh: the same message sent through a plain
	// assertion must not set the mark, which shows that the mark does not depend on the text.
	psState->bRefusedNoCodeGeneration = ZEL_FALSE;
	r = S.RunCapture([&] { ZOR_ASSERT_TEXT(false, ZOR_MSG_NO_CODE_GENERATION); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_EQ(psState->bRefusedNoCodeGeneration, ZEL_FALSE);
}

// Calls at depths 0 to 49 pass the assertion and the one at depth 50 aborts. The counter is raised
// only after the inner call returns, so it stays 0 if the abort skips every waiting frame.
void Descend(ZOR_STATE *psState, int iDepth, int *piReturned)
{
	ZOR_ASSERT(iDepth < 50);
	if (iDepth < 100) {
		Descend(psState, iDepth + 1, piReturned);
	}
	(*piReturned)++;
}

TEST_F(ZorStateTest, AbortLeavesFromAnyDepthAndSkipsTheRest)
{
	int iReturned = 0;
	EXPECT_EQ(S.Run([&] { Descend(psState, 0, &iReturned); }), TV_ERR_INTERNAL);
	EXPECT_EQ(iReturned, 0);
}

TEST_F(ZorStateTest, AbortAfterLargeAllocationsReleasesThemAll)
{
	EXPECT_EQ(S.Run([&] {
		// Each round makes a block of 1000 bytes, which goes on the allocation list, and one of 20
		// bytes, which comes from a pool.
		for (int i = 0; i < 10; i++) {
			ZorAlloc(psState, 1000);
			ZorAlloc(psState, 20);
		}
		ZOR_ASSERT(false);
	}),
	          TV_ERR_INTERNAL);
	// The abort itself frees nothing: the blocks are still listed after control has come back.
	EXPECT_NE(psState->psAllocationListHead, nullptr);
	// The fixture drops the allocation list; the test allocator checks nothing is left.
}

// Flag words for one run, and whether a warning should appear under them.
struct WarningCase {
	ZEL_UINT32 uFlags;
	ZEL_UINT32 uFlags2;
	bool bPrints;
};

class WarningTest : public ZorStateTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningTest, PrintsOnlyUnderItsFlags)
{
	const WarningCase &c = GetParam();
	psState->uCompilerFlags = c.uFlags;
	psState->uCompilerFlags2 = c.uFlags2;
	// A negative argument and an unsigned one check that both reach the formatter unchanged.
	AbortResult r = S.RunCapture([&] { ZorWarning(psState, "temp %u read before written at line %d", 12U, -3); });
	EXPECT_EQ(r.uCode, TV_OK);
	if (c.bPrints) {
		EXPECT_EQ(r.sPrinted, "**** Warning ****: temp 12 read before written at line -3");
		EXPECT_EQ(psState->bWarningPrinted, 1U);
	} else {
		EXPECT_EQ(r.sPrinted, "");
		EXPECT_EQ(psState->bWarningPrinted, 0U);
	}
}

// The second case sets every bit except the two that matter, so no other flag may enable warnings.
// The last two show that either flag is enough alone.
INSTANTIATE_TEST_SUITE_P(Flags, WarningTest,
                         ::testing::Values(WarningCase{0, 0, false},
                                           WarningCase{~TV_ENABLE_SOURCE_LINE_COSTS, ~TV2_ERRORCHECK_UNINITIALISED_TEMPS, false},
                                           WarningCase{TV_ENABLE_SOURCE_LINE_COSTS, 0, true},
                                           WarningCase{0, TV2_ERRORCHECK_UNINITIALISED_TEMPS, true}));

TEST_F(ZorStateTest, LongWarningIsPrintedWhole)
{
	psState->uCompilerFlags = TV_ENABLE_SOURCE_LINE_COSTS;
	// Long enough that a fixed buffer of ordinary size would cut the text.
	std::string sLong(3000, 'w');
	AbortResult r = S.RunCapture([&] { ZorWarning(psState, "%s", sLong.c_str()); });
	EXPECT_EQ(r.sPrinted, "**** Warning ****: " + sLong);
}

TEST(ZorStateLifecycle, StartValuesOfANewState)
{
	TestContext sContext;
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	ASSERT_NE(psState, nullptr);
	EXPECT_EQ(psState->uNumRegisters, 9U);
	EXPECT_EQ(psState->uNumPredicates, 1U);
	// -1 stands for no source line, as 0 would look like a real position.
	EXPECT_EQ(psState->sCurSrcPosition.uSrcLine, -1);
	EXPECT_EQ(psState->uTotalLines, ZOR_UNDEF);
	EXPECT_EQ(psState->bWarningPrinted, 0U);
	EXPECT_EQ(psState->psPools, nullptr);
	EXPECT_EQ(psState->psAllocationListHead, nullptr);
	ZorDestroyState(psState);
}

TEST(ZorStateLifecycle, StateAllocationFailureGivesNull)
{
	TestContext sContext;
	// Refuses the very next allocation, which is the one for the state itself.
	sContext.sAlloc.uFailAt = sContext.sAlloc.uAllocCalls + 1;
	EXPECT_EQ(ZorCreateState(sContext.psContext), nullptr);
}

TEST(ZorStateLifecycle, TeardownCatchesALargeBlockNobodyFreed)
{
	TestContext sContext;
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	ASSERT_EQ(ZorCallGuarded(psState, [&] { ZorInitPools(psState); }), TV_OK);
	ASSERT_EQ(ZorCallGuarded(psState, [&] { ZorAlloc(psState, 4096); }), TV_OK);
	// Remembers where the printed text ends now, so the search below sees only what the teardown
	// prints.
	size_t uBefore = sContext.sAlloc.sPrinted.size();
	// The 4096-byte block is still listed when the pools are gone, so the check for an empty list
	// fails and control leaves with an internal error.
	EXPECT_EQ(ZorCallGuarded(psState, [&] { ZorReleaseStateMemory(psState); }), TV_ERR_INTERNAL);
	EXPECT_NE(sContext.sAlloc.sPrinted.find("psState->psAllocationListHead == NULL", uBefore), std::string::npos);
	// The failed teardown left the block in place; dropping the list returns it, so that the state
	// can be destroyed.
	ZorDropAllocationList(psState);
	ZorDestroyState(psState);
}

TEST(ZorStateLifecycle, ErrorNames)
{
	// The index is the error code. Code 12 is a gap between two named codes and 14 lies past the
	// last one; both must give the fallback text, not a null pointer.
	const char *apszNames[] = {"TV_OK", "TV_ERR_INVALID_OPCODE", "TV_ERR_INVALID_DST_REG", "TV_ERR_INVALID_SRC_REG",
	                           "TV_ERR_INVALID_DST_MOD", "TV_ERR_INVALID_SRC_MOD", "TV_ERR_TOO_MANY_INSTS",
	                           "TV_ERR_GENERIC", "TV_ERR_INTERNAL", "TV_ERR_NO_MEMORY",
	                           "TV_ERR_INVALID_PROG_STRUCT", "TV_ERR_INVALID_PROG", "Unknown Error",
	                           "TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED", "Unknown Error"};
	for (ZEL_UINT32 u = 0; u < sizeof(apszNames) / sizeof(apszNames[0]); u++) {
		EXPECT_STREQ(QXRTalvernGetErrorString(u), apszNames[u]) << u;
	}
	// The largest value checks that the lookup is bounded for codes far outside the table.
	EXPECT_STREQ(QXRTalvernGetErrorString(0xFFFFFFFFU), "Unknown Error");
}

} // namespace
