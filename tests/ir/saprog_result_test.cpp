#include "ir/saprog_result.h"
#include "ir/shared_reg_budget.h"

#include <cstring>

#include "data/tree_map.h"
#include "ir/in_reg_const.h"
#include "ir/vec_array.h"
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
		psState->uNumFreeSharedRegisters = 508;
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

TEST_F(SAProgResultTest, DroppingAResultGivesBackItsRegistersOnlyAtTheEndAboveTheHighWaterMark)
{
	struct Case {
		bool bNumbered;
		ZEL_UINT32 uDropIndex;
		ZEL_UINT32 uHighWaterMark;
		ZEL_UINT32 uCountAfter;
	};
	const Case asCases[] = {
	    {false, 0, 0, 1}, // before numbering the count just drops
	    {true, 1, 0, 1},  // the last result gives its register back
	    {true, 1, 2, 2},  // unless allocation already used it
	    {true, 0, 0, 2},  // a result in the middle leaves a hole
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(&c - asCases);
		psState->uFlags = c.bNumbered ? ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS : 0U;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 4;
		psState->sConstCalcProg.uSharedRegHighWaterMark = c.uHighWaterMark;
		Ok([&] {
			SAPROG_RESULT *apsResults[2];
			for (SAPROG_RESULT *&psResult : apsResults) {
				psResult = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, 0, 0);
				// Numbered results as the shared-register layout numbers them.
				ModifyFixedRegPhysicalReg(psState, psResult->psOutFixedReg, ZOR_REGTYPE_SHARED,
				                          4U + static_cast<ZEL_UINT32>(&psResult - apsResults));
			}
			DropConstCalcResult(psState, apsResults[c.uDropIndex]);
			EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, c.uCountAfter);
			EXPECT_EQ(psState->sConstCalcProg.uNumResults, 1U);
			DropConstCalcResult(psState, apsResults[1 - c.uDropIndex]);
			EXPECT_EQ(psState->sConstCalcProg.sResultList.psHead, nullptr);
			EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
			psState->sConstCalcProg.uConstSharedRegCount = 0;
		});
	}
	psState->uFlags = 0;
}

TEST_F(SAProgResultTest, DroppingADriverLoadedConstantsResultUnlinksItEverywhere)
{
	Ok([&] {
		psState->sConstCalcProg.psInRegisterConstSharedRegister = TreeMapCreateUInt(psState);
		EXPLICIT_CONST_ARRAY *psArray = AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_LITERAL, 18, 2);
		ZEL_UINT32 uBase = psState->apsVecArrayReg[psArray->uRegArrayIdx]->uBaseReg;
		DRIVER_CONST *psConst = nullptr;
		AddArrayInRegisterConstant(psState, 7, INREGISTER_CONST_FORMAT_LITERAL, 18, uBase + 1, psArray, &psConst);
		EXPECT_EQ(TreeMapGetUInt(psState->sConstCalcProg.psInRegisterConstSharedRegister, uBase + 1), psConst);
		DropConstCalcResult(psState, psConst->psResult);
		EXPECT_EQ(psConst->psResult, nullptr);
		EXPECT_EQ(psArray->sConstList.psHead, nullptr);
		EXPECT_EQ(TreeMapGetUInt(psState->sConstCalcProg.psInRegisterConstSharedRegister, uBase + 1), nullptr);
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 0U);
		TreeMapDestroy(psState, psState->sConstCalcProg.psInRegisterConstSharedRegister);
		psState->sConstCalcProg.psInRegisterConstSharedRegister = nullptr;
		ReleaseInRegisterConstants(psState);
	});
}

// One more shared register must fit the in-register constant limit and one
// more computed result the 512 - offset results; reservations count as taken.
TEST_F(SAProgResultTest, BudgetFitsOnlyWhileOneMoreRegisterAndResultFit)
{
	struct Case {
		ZEL_UINT32 uReservedSH, uReservedResults, uSharedRegs, uInstResults, uFreeShared;
		bool bFits;
	};
	// 508 free: the shared registers above an offset of 4.
	const Case asCases[] = {
	    {0, 0, 1, 0, 508, true},    // limit 2: the last register left
	    {1, 1, 1, 0, 508, false},   // that register is already reserved
	    {0, 0, 2, 0, 508, false},   // limit reached
	    {0, 0, 0, 507, 508, true},  // the 508th result
	    {0, 1, 0, 507, 508, false}, // 509 results for 508 places
	    {0, 0, 0, 0, 0, false},     // an offset past the shared registers leaves none free, so no result
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(&c - asCases);
		psState->uNumFreeSharedRegisters = c.uFreeShared;
		psState->sConstCalcProg.uConstSharedRegCount = c.uSharedRegs;
		psState->sConstCalcProg.uNumInstResults = c.uInstResults;
		SHADD sBudget = {c.uReservedSH, c.uReservedResults};
		EXPECT_EQ(SHAdd_Fits(psState, &sBudget) != ZEL_FALSE, c.bFits);
	}
}

TEST_F(SAProgResultTest, TakingFromAnEmptyBudgetIsInternal)
{
	SHADD sBudget;
	SHAdd_Init(&sBudget);
	AbortResult r = S.RunCapture([&] {
		ARG sArg;
		SHAdd_TakeSharedReg(psState, &sBudget, &sArg);
	});
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("psSHAdd->uNewSHCount > 0"), std::string::npos);
	EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
}

TEST_F(SAProgResultTest, TakenRegisterIsANewResultOfTheSecondaryProgram)
{
	Ok([&] {
		SHADD sBudget;
		SHAdd_Init(&sBudget);
		ASSERT_TRUE(SHAdd_Fits(psState, &sBudget));
		SHAdd_AddOne(&sBudget);
		ARG sArg;
		SHAdd_TakeSharedReg(psState, &sBudget, &sArg);
		EXPECT_TRUE(SHAdd_IsEmptySet(&sBudget));
		EXPECT_EQ(sArg.uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1U);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, sArg.uNumber), "fixeduse:0");
	});
}

} // namespace
