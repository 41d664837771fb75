// Memory flags of input instructions on intermediate accesses: order and
// scope, cache mode, persistence and address spaces.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/memory_flags.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "support/ir_fixture.h"

namespace {

// Fixture for calling the flag helpers directly on single instructions, without converting a
// program. Tests fill sInput by hand, build an instruction with the inherited builder and read
// back what the helper stored in it.
class MemoryFlagsTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	TALVERN_MEMORY_CACHE_POLICY sPolicy;
	INPUT_INST sInput;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		std::memset(&sPolicy, 0, sizeof(sPolicy));
		std::memset(&sInput, 0, sizeof(sInput));
		// The state holds a pointer, not a copy, so a test can change sParams afterwards, as the
		// cache mode test does with the policy.
		psState->psSAOffsets = &sParams;
	}
	void TearDown() override
	{
		IrBuilderTest::TearDown();
		// Cleared after the base teardown, which therefore still finds the parameters. sParams
		// ends with this fixture, so the state must not keep its address.
		psState->psSAOffsets = nullptr;
	}

	// A missing dependency list reads as an empty vector, so tests can compare an instruction
	// without dependencies in the same way as any other.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> Deps(INST *psInst)
	{
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> a;
		const INST_MEMDEPS *ps = GetMemDeps(psState, psInst);
		for (ZEL_UINT32 u = 0; ps != nullptr && u < ps->uCount; u++) {
			a.emplace_back(ps->asBuffers[u].eBufferType, ps->asBuffers[u].uBufferNum);
		}
		return a;
	}
};

TEST_F(MemoryFlagsTest, DecodesEveryLevelAndScope)
{
	for (ZEL_UINT32 uLevel = 0; uLevel <= 5; uLevel++) {
		for (ZEL_UINT32 uScope = 0; uScope <= 5; uScope++) {
			// A scope without a level is refused, so it cannot be decoded here; the next test
			// covers it. A level without a scope does decode.
			if (uLevel == 0 && uScope != 0) {
				continue;
			}
			// Level 3 with scope 2 gives 0x40 | 0x400. The added 0x7 fills the persistence bits
			// and 0xFC000 the six cache mode bits.
			sInput.uMemoryFlags = (uLevel ? 0x10U << (uLevel - 1) : 0) | (uScope ? 0x200U << (uScope - 1) : 0) |
			                      0x7U | 0xFC000U; // other fields must not disturb the decode
			// 99 lies outside the range 0 to 5, so an output that is never written fails the
			// comparison.
			ZEL_UINT32 eLevel = 99, eScope = 99;
			Ok([&] { GetC11MemoryOrder(psState, &sInput, &eLevel, &eScope); });
			EXPECT_EQ(eLevel, uLevel);
			EXPECT_EQ(eScope, uScope);
		}
	}
}

TEST_F(MemoryFlagsTest, RefusesAmbiguousOrderAsCallerMistake)
{
	// In order: two neighbouring level bits, the lowest and highest level bits together, two scope
	// bits beside a valid level, and a scope with no level.
	struct {
		ZEL_UINT32 uFlags;
		const char *pszText;
	} asCases[] = {
	    {0x30, "eLevel == LDST_C11ATOMIC_LEVEL_NONE"},
	    {0x110, "eLevel == LDST_C11ATOMIC_LEVEL_NONE"},
	    {0x20 | 0x600, "eScope == LDST_C11ATOMIC_SCOPE_NONE"},
	    {0x400, "eLevel != LDST_C11ATOMIC_LEVEL_NONE"},
	};
	for (const auto &c : asCases) {
		// Each row aborts, so it gets a state of its own and leaves the fixture's state alone.
		TestState sState;
		INPUT_INST sInst;
		std::memset(&sInst, 0, sizeof(sInst));
		sInst.uMemoryFlags = c.uFlags;
		ZEL_UINT32 eLevel, eScope;
		ZOR_STATE *psS = sState.psState;
		AbortResult r = sState.RunCapture([&] { GetC11MemoryOrder(psS, &sInst, &eLevel, &eScope); });
		EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << std::hex << c.uFlags;
		EXPECT_NE(r.sPrinted.find(c.pszText), std::string::npos) << r.sPrinted;
	}
}

// GetC11MemoryOrder accepts a level without a scope, but storing that order in an instruction is
// refused. 0x40 is level 3 with all scope bits clear.
TEST_F(MemoryFlagsTest, LevelWithoutScopeIsRefusedWhenSet)
{
	sInput.uMemoryFlags = 0x40;
	INST *psLoad = nullptr;
	Ok([&] { psLoad = B.Inst(ILD); });
	AbortResult r = S.RunCapture([&] { SetC11MemoryOrder(psState, &sInput, psLoad); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("eScope != LDST_C11ATOMIC_SCOPE_NONE"), std::string::npos);
}

// The details are read through GetMemCacheDetailsChecked, so one check serves all four opcodes.
// 0x80 is level 4 and 0x2000 scope 5; different values reveal a swap of the two.
TEST_F(MemoryFlagsTest, OrderGoesIntoDetailsOfEveryKindThatKeepsThem)
{
	sInput.uMemoryFlags = 0x80 | 0x2000;
	for (IOPCODE eOp : {ILD, IST, IMEMATOM, IMOVHW}) {
		Ok([&] {
			INST *psInst = B.Inst(eOp);
			SetC11MemoryOrder(psState, &sInput, psInst);
			MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetailsChecked(psState, psInst);
			EXPECT_EQ(*MemCacheDetailsLevel(&sRef), 4U) << eOp;
			EXPECT_EQ(*MemCacheDetailsScope(&sRef), 5U) << eOp;
		});
	}
}

TEST_F(MemoryFlagsTest, CacheModeFromFlagsOrPolicy)
{
	// The base mode 2 comes out as mode 3 on the load in the last row. The store stays at 0 there
	// because bApplyToStores is 0.
	sPolicy.uBaseCacheMode = 2;
	sPolicy.bApplyToLoads = 1;
	sPolicy.bApplyToStores = 0;
	struct {
		ZEL_UINT32 uFlags;
		bool bPolicy;
		bool bOpenCL;
		ZEL_UINT32 uLoadMode;
		ZEL_UINT32 uStoreMode;
	} asCases[] = {
	    {0x4000, false, false, 1, 1},  {0x8000, false, false, 1, 1},   {0x10000, false, false, 2, 2},
	    {0x20000, false, false, 3, 3}, {0x40000, false, false, 4, 4},  {0x80000, false, false, 4, 4},
	    // The first set bit wins.
	    {0x8000 | 0x20000, false, false, 1, 1}, {0x30000, true, true, 2, 2},
	    // No bit: the policy word of the access kind, under OPENCL only.
	    {0, false, true, 0, 0},        {0, true, false, 0, 0},         {0, true, true, 3, 0},
	};
	for (const auto &c : asCases) {
		// Policy, compiler flags and input flags are all set again for every row, because the rows
		// share one state.
		sParams.psMemoryCachePolicy = c.bPolicy ? &sPolicy : nullptr;
		psState->uCompilerFlags = c.bOpenCL ? TV_OPENCL : 0;
		sInput.uMemoryFlags = c.uFlags;
		Ok([&] {
			INST *psLoad = B.Inst(ILD);
			INST *psStore = B.Inst(IST);
			ApplyLoadCacheFlags(psState, &sInput, psLoad);
			ApplyStoreCacheFlags(psState, &sInput, psStore);
			EXPECT_EQ(psLoad->u.psLdSt->sCacheDetails.eCacheMode, c.uLoadMode) << std::hex << c.uFlags;
			EXPECT_EQ(psStore->u.psLdSt->sCacheDetails.eCacheMode, c.uStoreMode) << std::hex << c.uFlags;
			// A mode brings the default dependencies; none leaves the list alone.
			std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDefault = {
			    {LDST_BUFFER_TYPE_LOCALM, LDST_BUFFER_ANY}, {6, LDST_BUFFER_ANY}, {7, LDST_BUFFER_ANY}};
			// With mode 0 the list must be empty: the fresh instruction had no dependencies and
			// the helper must add none.
			EXPECT_EQ(Deps(psLoad), c.uLoadMode ? aDefault : decltype(aDefault){});
			EXPECT_EQ(Deps(psStore), c.uStoreMode ? aDefault : decltype(aDefault){});
		});
	}
}

// Bits 1, 2 and 4 stand for persistence 1, 2 and 3, and the highest set bit decides: 5 is 4 | 1
// and gives 3.
TEST_F(MemoryFlagsTest, HighestRequestedPersistenceWins)
{
	struct {
		ZEL_UINT32 uFlags;
		ZEL_UINT32 ePersist;
	} asCases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {3, 2}, {5, 3}, {7, 3}};
	for (const auto &c : asCases) {
		sInput.uMemoryFlags = c.uFlags;
		Ok([&] {
			INST *psLoad = B.Inst(ILD);
			ApplyLoadCacheFlags(psState, &sInput, psLoad);
			EXPECT_EQ(GetMemCachePersistence(psState, psLoad), c.ePersist) << c.uFlags;
		});
	}
}

TEST_F(MemoryFlagsTest, AddressSpaces)
{
	INPUT_REGISTER sSpace;
	std::memset(&sSpace, 0, sizeof(sSpace));
	sSpace.eType = TVREG_TYPE_IMMEDIATE;
	const ZEL_UINT32 aeExpected[] = {6, 1, 6, 6};
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		sSpace.uNum = u;
		Ok([&] { EXPECT_EQ(GetAddressSpaceBufferType(psState, &sSpace), aeExpected[u]) << u; });
	}
	// The first number past the valid range, and the largest one, which a signed comparison would
	// take for -1.
	for (ZEL_UINT32 uBad : {4U, 0xFFFFFFFFU}) {
		TestState sState;
		sSpace.uNum = uBad;
		ZOR_STATE *psS = sState.psState;
		AbortResult r = sState.RunCapture([&] { GetAddressSpaceBufferType(psS, &sSpace); });
		EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG);
		EXPECT_NE(r.sPrinted.find("Undefined address space"), std::string::npos);
	}
	// Number 1 would be a valid space, so only the register type can cause this refusal.
	TestState sState;
	sSpace.uNum = 1;
	sSpace.eType = TVREG_TYPE_TEMP;
	ZOR_STATE *psS = sState.psState;
	EXPECT_EQ(sState.Run([&] { GetAddressSpaceBufferType(psS, &sSpace); }), TV_ERR_INVALID_SRC_REG);
}

} // namespace
