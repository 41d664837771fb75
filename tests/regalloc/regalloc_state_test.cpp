// Colours, pools and budgets of the allocator state: hardware numbers map to
// colours and pools around the common temporaries, and budgets that leave no
// register are refused with a user code.
#include <cstring>

#include "api/talvern.h"
#include "ir/fixed_reg.h"
#include "ir/regtype.h"
#include "regalloc/regalloc_state.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"
#include "support/zor_test.h"

namespace {

// Fixture that gives each test a zeroed parameter block and a zeroed allocator state, both tied to
// psState. Tests adjust the common count, limits or flags first and then call
// RegAlloc_SetupColourConfig, because the pools, bases and budgets they check are worked out from
// those inputs.
class RegAllocStateTest : public ZorStateTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	REGALLOC_STATE sRegState;

	void SetUp() override
	{
		// Zeroing first means a field that a test leaves alone, such as uInRegisterConstantOffset,
		// counts as 0 rather than as leftover memory.
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 128;
		sParams.uSampleCount = 1;
		psState->psSAOffsets = &sParams;
		sRegState = {};
		sRegState.psState = psState;
	}
	// psState holds a bare pointer to a member of this fixture, so it is cleared before that
	// member goes away.
	void TearDown() override { psState->psSAOffsets = nullptr; }
};

struct HwTempCase {
	ZEL_UINT32 uCommon;
	ZEL_UINT32 uHwNumber;
	ZEL_UINT32 eColourType;
	ZEL_UINT32 uColour;
	ZEL_UINT32 uPool;
};

// Colours count from the first temporary above the common ones, while the
// pools keep their hardware boundary at 128.
TEST_F(RegAllocStateTest, HardwareTemporariesMapToColoursAndPoolsAroundTheCommonOnes)
{
	// With 8 common temporaries, hardware 130 becomes colour 130 - 8 = 122 but stays in pool 6,
	// since 130 is past the boundary, while hardware 127 becomes 119 in pool 5. Hardware 3 lies
	// below the 8 and keeps its number under the common type. With 200 common, colour 0 already
	// falls in pool 6.
	const HwTempCase asCases[] = {
	    {0, 0, COLOUR_TYPE_TEMP, 0, 5},     {0, 127, COLOUR_TYPE_TEMP, 127, 5}, {0, 128, COLOUR_TYPE_TEMP, 128, 6},
	    {8, 3, COLOUR_TYPE_COMMON_TEMP, 3, 13}, {8, 8, COLOUR_TYPE_TEMP, 0, 5}, {8, 127, COLOUR_TYPE_TEMP, 119, 5},
	    {8, 130, COLOUR_TYPE_TEMP, 122, 6}, {200, 200, COLOUR_TYPE_TEMP, 0, 6},
	};
	for (const HwTempCase &sCase : asCases) {
		SCOPED_TRACE(std::to_string(sCase.uCommon) + " common, hardware " + std::to_string(sCase.uHwNumber));
		Ok([&] {
			psState->uNumCommonTemporaryRegisters = sCase.uCommon;
			// The last case has 200 common temporaries, which the fixture's limit of 128 could not
			// hold; 256 leaves 56 above them.
			sParams.uTempRegisterLimit = 256;
			RegAlloc_SetupColourConfig(psState, &sRegState, PROGRAM_MAIN_SAMPLERATE);
			const COLOUR sColour = RegAlloc_HwRegToColour(psState, sCase.uCommon, ZOR_REGTYPE_HWTEMP, sCase.uHwNumber);
			EXPECT_EQ(sColour.eType, sCase.eColourType);
			EXPECT_EQ(sColour.uNum, sCase.uColour);
			EXPECT_EQ(RegAlloc_GetColourPool(&sRegState, sColour), sCase.uPool);
			ZEL_UINT32 eRegType = 0;
			ZEL_UINT32 uNumber = 0;
			// The way back takes only the state, so it relies on the setup above having run with
			// the same common count that was passed to RegAlloc_HwRegToColour.
			RegAlloc_ColourToHwReg(&sRegState, sColour.eType, sColour.uNum, &eRegType, &uNumber);
			EXPECT_EQ(eRegType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWTEMP));
			EXPECT_EQ(uNumber, sCase.uHwNumber);
		});
	}
}

TEST_F(RegAllocStateTest, PoolSizesBudgetsAndSoftLimit)
{
	Ok([&] {
		psState->uNumCommonTemporaryRegisters = 8;
		sParams.uTempRegisterLimit = 64;
		RegAlloc_SetupColourConfig(psState, &sRegState, PROGRAM_MAIN);
		EXPECT_EQ(sRegState.auPoolRegCount[5], 120U);
		// The budget leaves out the common temporaries, so no colour reaches past the limit.
		EXPECT_EQ(sRegState.asColourConfig[COLOUR_TYPE_TEMP].uMaxAvailRegs, 56U);
		EXPECT_EQ(sRegState.asColourConfig[COLOUR_TYPE_TEMP].uCurrentAvailRegs, 13U);

		psState->uNumCommonTemporaryRegisters = 200;
		sParams.uTempRegisterLimit = 256;
		RegAlloc_SetupColourConfig(psState, &sRegState, PROGRAM_MAIN);
		// The 200 common temporaries cover all 128 registers below the boundary, so this pool must
		// come out as 0 and not as a wrapped 128 - 200. The other pool keeps 256 - 200 = 56.
		EXPECT_EQ(sRegState.auPoolRegCount[5], 0U);
		EXPECT_EQ(sRegState.auPoolRegCount[6], 56U);

		psState->uNumCommonTemporaryRegisters = 0;
		// Offset 100 plus limit 500 ends the shared range at 600, which splits it at 512 into
		// pools of 512 and 600 - 512 = 88 registers.
		sParams.uInRegisterConstantOffset = 100;
		psState->sConstCalcProg.uInRegisterConstantLimit = 500;
		RegAlloc_SetupColourConfig(psState, &sRegState, PROGRAM_SECONDARY);
		const POOL_LIST *psShared = sRegState.asColourConfig[COLOUR_TYPE_SHARED].psPoolList;
		// A fatal check, because the lines below index the second pool.
		ASSERT_EQ(psShared->uCount, 2U);
		EXPECT_EQ(psShared->asPools[1].uStart, 512U);
		EXPECT_EQ(psShared->asPools[1].uSize, 88U);
		EXPECT_EQ(sRegState.auPoolRegCount[2], 512U);
		EXPECT_EQ(sRegState.auPoolRegCount[3], 88U);
	});
}

TEST_F(RegAllocStateTest, WithoutInternalRegistersTheSlotNodesFollowTheSharedOnes)
{
	Ok([&] {
		psState->uCompilerFlags2 |= TV2_NO_INTERNALREGS_ALLOC;
		psState->uNumVertexInputRegisters = 3;
		RegAlloc_SetupColourConfig(psState, &sRegState, PROGRAM_MAIN);
		EXPECT_EQ(sRegState.uInternalCount, 0U);
		EXPECT_EQ(sRegState.uSlotBase, sRegState.uSharedBase + sRegState.uSharedCount);
		// Three vertex input registers put the first slot node at 3, so slot 2 is node 5, and four
		// nodes from there the temporaries start at 7.
		EXPECT_EQ(sRegState.uTempStart, 3U + 4U);
		EXPECT_EQ(RegAlloc_GetNode(&sRegState, ZOR_REGTYPE_SLOT, 2), 5U);
	});
}

// Budgets that leave the sample-rate program nothing are the caller's error, not a division by zero.
TEST_F(RegAllocStateTest, EmptyBudgetsAreRefusedWithAUserCode)
{
	struct Case {
		ZEL_UINT32 uLimit, uCommon, uSamples, eProgram;
	};
	// In order: a sample count of zero, 8 - 8 = 0 registers left, 12 - 8 = 4 registers for 8
	// samples, which is less than one each, and a limit below the common count, where an unsigned
	// 4 - 8 would wrap to a huge budget.
	const Case asCases[] = {
	    {64, 0, 0, PROGRAM_MAIN_SAMPLERATE},
	    {8, 8, 4, PROGRAM_MAIN_SAMPLERATE},
	    {12, 8, 8, PROGRAM_MAIN_SAMPLERATE},
	    {4, 8, 1, PROGRAM_MAIN},
	};
	for (const Case &sCase : asCases) {
		sParams.uTempRegisterLimit = sCase.uLimit;
		sParams.uSampleCount = sCase.uSamples;
		psState->uNumCommonTemporaryRegisters = sCase.uCommon;
		EXPECT_EQ(S.Run([&] { RegAlloc_SetupColourConfig(psState, &sRegState, sCase.eProgram); }),
		          static_cast<ZEL_UINT32>(TV_ERR_GENERIC));
	}
}

// A pixel shader's link registers are bound to the lowest hardware
// temporaries: reading link register 3 binds 16 of them, beyond a budget of 4
// or 8, which is the caller's layout and no internal fault.
TEST(RegAllocStateCompile, InputsBoundBeyondTheBudgetAreTheCallersError)
{
	struct Case {
		ZEL_UINT32 uLimit, uLink, uCode;
	};
	// Link register 3 needs (3 + 1) * 4 = 16 temporaries, so a limit of 16 just fits; link
	// register 0 needs 4 and just fits a limit of 4.
	const Case asCases[] = {{4, 3, TV_ERR_GENERIC}, {8, 3, TV_ERR_GENERIC}, {16, 3, TV_OK}, {4, 0, TV_OK}};
	for (const Case &c : asCases) {
		// A new context for each case keeps the printed text and the allocation count from mixing
		// with those of earlier cases.
		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
		sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
		sParams.uSampleCount = 1;
		sParams.uTempRegisterLimit = c.uLimit;
		sParams.uInRegisterConstantLimit = 8;
		tv::Program p;
		p.Func();
		// The second operand reads link register 0, so uLink alone decides the highest one bound.
		p.Add(TVOP_ADD, tv::RDst(0), {tv::Src(TVREG_TYPE_LINK_IN, c.uLink), tv::Src(TVREG_TYPE_LINK_IN, 0, "wzyx")});
		p.Add(TVOP_MOV, tv::Dst(TVREG_TYPE_PIXELOUTPUT, 0), {tv::R(0)});
		p.Op(TVOP_RET);
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		const ZEL_UINT32 uCode = QXRTalvernCompileToHw(sContext.psContext, p.First(), nullptr, &sParams, &sHw);
		EXPECT_EQ(uCode, c.uCode) << "limit " << c.uLimit << ": " << sContext.sAlloc.sPrinted;
		if (c.uCode != TV_OK) {
			EXPECT_NE(sContext.sAlloc.sPrinted.find("(uTempRegisterLimit)"), std::string::npos) << sContext.sAlloc.sPrinted;
		}
		// Cleanup also runs after a refused compile, which is why sHw is zeroed beforehand; the
		// count must return to one on both paths, so memory kept by a failed compile would show
		// here.
		QXRCleanupTalvernHw(sContext.psContext, &sHw);
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
	}
}

} // namespace
