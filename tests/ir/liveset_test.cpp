#include "ir/liveset.h"

#include "ir/cfg.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

class LiveSetTest : public IrBuilderTest {
protected:
	REGISTER_LIVESET *psLive = nullptr;

	void SetUp() override
	{
		Ok([&] { psLive = LiveSet_Create(psState); });
	}

	void ReleaseExtra() override { LiveSet_Destroy(psState, psLive); }
};

TEST_F(LiveSetTest, TrackedTypesHoldBitsAndOthersAreAlwaysLive)
{
	Ok([&] {
		for (ZEL_UINT32 uType : g_aeLivesetTypes) {
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
			LiveSet_SetRegister(psState, psLive, uType, 40, 0);
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 41, 0)) << uType;
			LiveSet_ClearRegister(psState, psLive, uType, 40, 0);
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
		}
		for (ZEL_UINT32 uType : {ZOR_REGTYPE_COEFFICIENT, ZOR_REGTYPE_HWCONST, ZOR_REGTYPE_IMMEDIATE, ZOR_REGTYPE_EMC}) {
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 3, 0)) << uType;
			LiveSet_ClearRegister(psState, psLive, uType, 3, 0);
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 3, 0)) << uType;
		}
		EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_UNUSEDDEST, 3, 0));
		EXPECT_TRUE(LiveSet_TestRegisterBit(psState, psLive, ZOR_REGTYPE_UNUSEDDEST, 3, 0));
	});
}

TEST_F(LiveSetTest, ArrayElementsShareTheBitsOfTheirElementType)
{
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 2);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_TEMP, uBase + 2, 0));
		EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 1));
		// Beyond the array there is no bit: live.
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 4));
		ZEL_UINT32 uOther = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_SHADER_OUTPUT, ZOR_UNDEF, 7U, 4);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uOther, 0));
	});
	AbortResult r = S.RunCapture([&] { LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, 9, 0); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uArrayNumber < psState->uNumVecArrayRegs"), std::string::npos);
}

TEST_F(LiveSetTest, CountLiveFuncIOCountsMaskedLiveRegisters)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		ZEL_UINT32 auMask[2] = {0x0000002DU, 0x1U}; // registers 0, 2, 3, 5 and 32
		for (ZEL_UINT32 uReg : {2U, 5U, 32U, 33U}) {
			LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_SHARED, uReg, 0);
		}
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_SHARED, 40, 0, psFunc, ZEL_TRUE, nullptr, 0), 3U);
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_SHARED, 32, 0, psFunc, ZEL_TRUE, nullptr, 0), 2U);
		// Untracked types are live wherever the mask says so.
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_COEFFICIENT, 64, 0, psFunc, ZEL_FALSE, nullptr, 0),
		          5U);
	});
}

} // namespace
