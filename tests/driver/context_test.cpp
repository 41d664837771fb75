/*
 * Checks how creating a context turns environment variables into tuning fields and into masks of
 * flags forced on or off, and that creation and destruction balance their allocations. Hints take
 * effect at creation, so each test sets them through HintEnv before it constructs its context. A
 * flag hint is a prefix, ZOR2_Enable_ or ZOR2_Disable_, followed by a name from
 * g_asCompilerFlagNames, whose row gives the mask word and the bit.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/context.h"
#include "support/zor_test.h"

namespace {

// Sets environment hints for one test and removes them afterwards.
class HintEnv {
public:
	// Removes the variables rather than restoring earlier values. The environment belongs to the
	// whole process, so a hint left behind would reach the contexts of later tests.
	~HintEnv()
	{
		for (const std::string &sName : m_asNames) {
			unsetenv(sName.c_str());
		}
	}
	void Set(const std::string &sName, const std::string &sValue)
	{
		setenv(sName.c_str(), sValue.c_str(), 1);
		m_asNames.push_back(sName);
	}

private:
	std::vector<std::string> m_asNames;
};

TEST(ContextHints, NoHintsGiveTheDefaults)
{
	TestContext sContext;
	TALVERN_CONTEXT *ps = sContext.psContext;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(ps->auForceOnFlags[i], 0U);
		EXPECT_EQ(ps->auForceOffFlags[i], 0U);
	}
	EXPECT_EQ(ps->uMaxALUInstsToFlatten, 0xFFFFFFFFU);
	EXPECT_EQ(ps->bInitializeGradients, 0U);
	EXPECT_EQ(ps->bDisableF16ALU, 0U);
	// The one tuning switch here that defaults to 1, which makes it useful for detecting a wrongly
	// accepted value of 0.
	EXPECT_EQ(ps->bDisableFOPVectorisation, 1U);
}

TEST(ContextHints, TuningHintsAreRead)
{
	HintEnv sEnv;
	sEnv.Set("ZOR2MaxALUInstsToFlatten", "64");
	sEnv.Set("ZOR2InitializeGradients", "1");
	sEnv.Set("ZOR2DisableF16ALU", "0x2");
	sEnv.Set("ZOR2DisableFOPVectorisation", "0");
	TestContext sContext;
	TALVERN_CONTEXT *ps = sContext.psContext;
	EXPECT_EQ(ps->uMaxALUInstsToFlatten, 64U);
	EXPECT_EQ(ps->bInitializeGradients, 1U);
	// Hexadecimal is accepted, and the number is stored as it is rather than reduced to 0 or 1.
	EXPECT_EQ(ps->bDisableF16ALU, 2U);
	EXPECT_EQ(ps->bDisableFOPVectorisation, 0U);
}

TEST(ContextHints, MalformedValuesKeepTheDefault)
{
	// Covers empty text, missing digits, trailing characters and values outside 32 bits. For
	// example, 4294967296 is 2 to the power 32 and would become 0 if it were merely truncated.
	for (const char *pszValue : {"", "abc", "12x", "0x", "4294967296", "0x100000000", "-2147483649", "1 "}) {
		HintEnv sEnv;
		sEnv.Set("ZOR2DisableFOPVectorisation", pszValue);
		sEnv.Set("ZOR2_Enable_GLSL", pszValue);
		TestContext sContext;
		// A value wrongly read as 0 would show here, and one wrongly read as nonzero, such as 12
		// from "12x", would show in the flag mask below.
		EXPECT_EQ(sContext.psContext->bDisableFOPVectorisation, 1U) << pszValue;
		EXPECT_EQ(sContext.psContext->auForceOnFlags[0], 0U) << pszValue;
	}
}

// iWord picks one of the three mask words, uBit is the expected bit in it, and bOn chooses the
// forced-on or the forced-off masks.
struct OverrideCase {
	const char *pszHint;
	int iWord;
	ZEL_UINT32 uBit;
	bool bOn;
};

class FlagOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(FlagOverrideTest, HintSetsItsMaskBit)
{
	const OverrideCase &c = GetParam();
	HintEnv sEnv;
	sEnv.Set(c.pszHint, "1");
	TestContext sContext;
	const ZEL_UINT32 *puSet = c.bOn ? sContext.psContext->auForceOnFlags : sContext.psContext->auForceOffFlags;
	const ZEL_UINT32 *puOther = c.bOn ? sContext.psContext->auForceOffFlags : sContext.psContext->auForceOnFlags;
	for (int i = 0; i < 3; i++) {
		// Compares whole words, so a stray bit in any word of either mask fails as well as a
		// missing one.
		EXPECT_EQ(puSet[i], i == c.iWord ? c.uBit : 0U) << i;
		EXPECT_EQ(puOther[i], 0U) << i;
	}
}

// The rows reach all three words, both directions and the top bit 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    Rows, FlagOverrideTest,
    ::testing::Values(OverrideCase{"ZOR2_Enable_GLSL", 0, 0x4, true},
                      OverrideCase{"ZOR2_Disable_GLSL", 0, 0x4, false},
                      OverrideCase{"ZOR2_Enable_NO_EMC_OVERFLOW", 0, 0x80000000U, true},
                      OverrideCase{"ZOR2_Disable_NO_INLINING", 1, 0x1000000, false},
                      OverrideCase{"ZOR2_Enable_STRICT_FPMATH", 1, 0x80, true},
                      OverrideCase{"ZOR2_Enable_DISABLE_F16_ALU", 1, 0x80000000U, true},
                      OverrideCase{"ZOR2_Enable_DISABLE_FOP_VECTORISATION", 2, 0x2, true},
                      OverrideCase{"ZOR2_Disable_TEST_INLINE_ON_PASS3_ONLY", 2, 0x1, false}));

TEST(ContextHints, EnableAndDisableOfOneFlagAreBothKept)
{
	HintEnv sEnv;
	sEnv.Set("ZOR2_Enable_NEVERSPILL", "1");
	// A value of 7 still sets just the flag's own bit: the number only has to be nonzero.
	sEnv.Set("ZOR2_Disable_NEVERSPILL", "7");
	TestContext sContext;
	EXPECT_EQ(sContext.psContext->auForceOnFlags[1], TV2_NEVERSPILL);
	EXPECT_EQ(sContext.psContext->auForceOffFlags[1], TV2_NEVERSPILL);
}

TEST(ContextHints, EveryRowOfTheNameTableIsReachable)
{
	// All enable hints at once give exactly the union of the table's bits.
	HintEnv sEnv;
	ZEL_UINT32 auExpected[3] = {0, 0, 0};
	for (const COMPILER_FLAG_NAME &sRow : g_asCompilerFlagNames) {
		sEnv.Set(std::string("ZOR2_Enable_") + sRow.pszName, "1");
		// Checked before the bit is merged, since a duplicate would vanish in the union.
		EXPECT_EQ(auExpected[sRow.uWord] & sRow.uBit, 0U) << "bit named twice: " << sRow.pszName;
		auExpected[sRow.uWord] |= sRow.uBit;
	}
	TestContext sContext;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(sContext.psContext->auForceOnFlags[i], auExpected[i]);
	}
	// The last word has just two named bits, 0x1 and 0x2.
	EXPECT_EQ(auExpected[2], 0x3U);
	// Bits with other meanings carry no name.
	EXPECT_EQ(auExpected[0] & (TV_KERNEL_COMPILE | TV_USE_CONSTBUFFER_DESCS | TV_OPTIMISATION_LEVEL_VALID), 0U);
}

// Pins three rows by index, so inserting, removing or moving a row before one of them is noticed.
TEST(ContextHints, NameTableKeepsItsOrder)
{
	EXPECT_STREQ(g_asCompilerFlagNames[0].pszName, "GLSL");
	EXPECT_STREQ(g_asCompilerFlagNames[29].pszName, "STRICT_FPMATH");
	EXPECT_EQ(g_asCompilerFlagNames[29].uBit, 0x80U);
	EXPECT_STREQ(g_asCompilerFlagNames[51].pszName, "DISABLE_FOP_VECTORISATION");
}

TEST(ContextLifecycle, DestroyHandsTheContextBackWithItsHandle)
{
	TestAllocator sAlloc;
	TALVERN_CONTEXT *ps = QXRTalvernCreateContext(&sAlloc, TestAllocator::Alloc, TestAllocator::Free, nullptr,
	                                              TestAllocator::Print, &sAlloc, nullptr, &sAlloc);
	ASSERT_NE(ps, nullptr);
	EXPECT_EQ(ps->pvCallerData0, &sAlloc);
	EXPECT_EQ(ps->pvCallerData2, &sAlloc);
	EXPECT_EQ(sAlloc.Outstanding(), 1U);
	// The single outstanding block is the context pointer itself, so there is no hidden header or
	// second allocation.
	EXPECT_EQ(sAlloc.mOutstanding.count(ps), 1U);
	QXRTalvernDestroyContext(ps);
	EXPECT_EQ(sAlloc.Outstanding(), 0U);
	// Destroying a null context must be harmless.
	QXRTalvernDestroyContext(nullptr);
}

TEST(ContextLifecycle, OutOfMemoryAtEveryAllocationLeavesNothing)
{
	HintEnv sEnv;
	sEnv.Set("ZOR2_Enable_GLSL", "1");
	// The count starts at 1, so only the first round makes creation fail. In rounds 2 to 4 the
	// failure point is never reached during creation, and the override must be present.
	for (size_t uFail = 1; uFail <= 4; uFail++) {
		TestAllocator sAlloc;
		sAlloc.uFailAt = uFail;
		TALVERN_CONTEXT *ps = QXRTalvernCreateContext(&sAlloc, TestAllocator::Alloc, TestAllocator::Free, &sAlloc,
		                                              TestAllocator::Print, nullptr, nullptr, nullptr);
		if (uFail == 1) {
			EXPECT_EQ(ps, nullptr);
		} else {
			// Creation makes one allocation; later failures cannot drop an override.
			ASSERT_NE(ps, nullptr);
			EXPECT_EQ(ps->auForceOnFlags[0], TV_GLSL);
			QXRTalvernDestroyContext(ps);
		}
		EXPECT_EQ(sAlloc.Outstanding(), 0U);
	}
}

} // namespace
