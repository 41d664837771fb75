#include "ir/saprog_result.h"

#include <cstring>

#include "support/ir_core_fixture.h"

namespace {

class SAProgResultTest : public IrCoreTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uInRegisterConstantOffset = 4;
		psState->psSAOffsets = &sParams;
		psState->sConstCalcProg.uInRegisterConstantLimit = 2;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 4;
		Ok([&] {
			psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
			EnableUseDefInfo(psState, true);
		});
	}

	void TearDown() override
	{
		if (!S.bAborted) {
			Ok([&] {
				FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_SECONDARY];
				while (psList->sList.psHead != nullptr) {
					DeleteFixedReg(psState, FIXED_REG_FROM_ENTRY(psList->sList.psHead));
				}
				ZorFree(psState, &psState->apsProgram[PROGRAM_SECONDARY], sizeof(FIXED_REG_LIST));
				for (ZOR_LIST *psResults : {&psState->sConstCalcProg.sResultList}) {
					while (psResults->psHead != nullptr) {
						SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psResults->psHead, SAPROG_RESULT, sListEntry);
						RemoveFromListFixItrs(psResults, &psResult->sListEntry);
						ZorFree(psState, &psResult, sizeof(SAPROG_RESULT));
					}
				}
			});
		}
		IrCoreTest::TearDown();
	}
};

TEST_F(SAProgResultTest, DriverLoadedResultsDefineAndUseTheirTemporary)
{
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		SAPROG_RESULT *psResult = CreateSAProgResult(psState, uT, SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		ASSERT_NE(psResult->psInFixedReg, nullptr);
		ASSERT_NE(psResult->psOutFixedReg, nullptr);
		EXPECT_EQ(psResult->psInFixedReg->sPReg.uNumber, ZOR_UNDEF) << "shared registers not numbered yet";
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "fixeddef:0 fixeduse:0");
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1U);
		EXPECT_TRUE(GetVRegister(psState, ZOR_REGTYPE_TEMP, uT)->bUniform);
		EXPECT_EQ(psState->sConstCalcProg.sDriverLoadedResultList.psHead, &psResult->sDriverLoadedListEntry);
		// The secondary program's output counts only through the main program's uses.
		EXPECT_EQ(UseDefGetUsedChanMask(psState, Chain(uT)), 0U);
	});
}

TEST_F(SAProgResultTest, CalculatedResultsOnlyUseTheirTemporary)
{
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		SAPROG_RESULT *psResult = CreateSAProgResult(psState, uT, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, 0, 0);
		EXPECT_EQ(psResult->psInFixedReg, nullptr);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "fixeduse:0");
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.sDriverLoadedResultList.psHead, nullptr);
	});
}

TEST_F(SAProgResultTest, NumberedSharedRegistersComeFromTheBudget)
{
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
	Ok([&] {
		SAPROG_RESULT *psA = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		SAPROG_RESULT *psB = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		EXPECT_EQ(psA->psInFixedReg->sPReg.uNumber, 4U);
		EXPECT_EQ(psB->psOutFixedReg->sPReg.uNumber, 5U);
		ZEL_UINT32 uFirstFree = 0;
		EXPECT_FALSE(AllocConstSharedRegs(psState, 1, nullptr, &uFirstFree));
	});
	AbortResult r = S.RunCapture([&] { CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("puFirstAllocatedSH == NULL"), std::string::npos);
}

} // namespace
