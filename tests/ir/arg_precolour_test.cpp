// Precoloured registers of operands and the special registers they read.
#include <functional>
#include <string>

#include "ir/arg_precolour.h"
#include "ir/fixed_reg.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Checks which hardware register an operand is tied to before allocation, and which special
// register it reads in the end. Array operands are followed through their array record to a base
// register, while temporaries are followed through their use-def chains. The first two tests set
// up their arrays or fixed registers in psState before asking; the last leaves the chains off to
// reach the internal check.
class ArgPrecolourTest : public IrBuilderTest {};

TEST_F(ArgPrecolourTest, ResolvesHardwareRegistersAndArrays)
{
	Ok([&] {
		ZEL_UINT32 uLocal = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 8);
		psState->apsVecArrayReg[uLocal]->uBaseReg = 100;
		ZEL_UINT32 uShared = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_SHARED, 8);
		psState->apsVecArrayReg[uShared]->uBaseReg = 40;
		// An array laid over the shared one.
		ZEL_UINT32 uOver = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_REGARRAY, 2);
		// For an array over another array uBaseReg holds the number of the array below, so element
		// 2 here resolves to 40 + 2 = 42.
		psState->apsVecArrayReg[uOver]->uBaseReg = uShared;
		ZEL_UINT32 uTemps = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);

		struct {
			ARG sArg;
			ZEL_UINT32 uType;
			ZEL_UINT32 uHwNum;
		} asCases[] = {
		    {{ZOR_REGTYPE_TEMP, 5, nullptr, 0}, ZOR_REGTYPE_TEMP, ZOR_UNDEF},
		    {{ZOR_REGTYPE_IMMEDIATE, 7, nullptr, 0}, ZOR_REGTYPE_IMMEDIATE, 7},
		    {{ZOR_REGTYPE_COEFFICIENT, 12, nullptr, 0}, ZOR_REGTYPE_COEFFICIENT, 12},
		    {{ZOR_REGTYPE_REGARRAY, uLocal, nullptr, 3}, ZOR_REGTYPE_LOCAL_MEM, 103},
		    {{ZOR_REGTYPE_WHOLEARRAY, uLocal, nullptr, 3}, ZOR_REGTYPE_LOCAL_MEM, 100},
		    {{ZOR_REGTYPE_REGARRAY, uOver, nullptr, 2}, ZOR_REGTYPE_SHARED, 42},
		    {{ZOR_REGTYPE_REGARRAY, uTemps, nullptr, 1}, ZOR_REGTYPE_TEMP, ZOR_UNDEF},
		};
		// A whole-array operand ignores its offset and gives the base, 100, where element 3 of the
		// same array gives 103. A temporary gives ZOR_UNDEF as its number because none is fixed
		// yet.
		for (const auto &sCase : asCases) {
			ZEL_UINT32 uHwNum = 0;
			EXPECT_EQ(GetArgPrecolouredRegister(psState, &sCase.sArg, &uHwNum), sCase.uType) << sCase.sArg.uType;
			EXPECT_EQ(uHwNum, sCase.uHwNum) << sCase.sArg.uType;
		}
	});
	ARG sBad = {ZOR_REGTYPE_REGARRAY, 99, nullptr, 0};
	AbortResult sResult = S.RunCapture([&] { GetArgPrecolouredRegister(psState, &sBad, nullptr); });
	EXPECT_NE(sResult.sPrinted.find(": psArg->uNumber < psState->uNumVecArrayRegs ***"), std::string::npos);
}

TEST_F(ArgPrecolourTest, SpecialRegistersReadDirectlyOrThroughTheirFixedRegister)
{
	Ok([&] {
		EnableUseDefInfo(psState, true);
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		ARG sSpecial = {ZOR_REGTYPE_SPECIAL_REGISTER, 17, nullptr, 0};
		ARG sImmediate = {ZOR_REGTYPE_IMMEDIATE, 17, nullptr, 0};
		EXPECT_EQ(GetArgSpecialRegNum(psState, &sSpecial), 17U);
		// The immediate has the same number 17, so the answer must come from the type.
		EXPECT_EQ(GetArgSpecialRegNum(psState, &sImmediate), ZOR_SPECIAL_REG_NONE);

		ARG sDefined;
		// Gives a temporary that stands for special register 52; the lookup below has to trace it
		// back.
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 52, PROGRAM_MAIN, &sDefined, ZEL_FALSE);
		ASSERT_EQ(sDefined.uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(GetArgSpecialRegNum(psState, &sDefined), 52U);
		ARG sPlainTemp = {ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), nullptr, 0};
		EXPECT_EQ(GetArgSpecialRegNum(psState, &sPlainTemp), ZOR_SPECIAL_REG_NONE);
	});
}

TEST_F(ArgPrecolourTest, TemporariesNeedTheirChains)
{
	ARG sTemp = {ZOR_REGTYPE_TEMP, 3, nullptr, 0};
	AbortResult sResult = S.RunCapture([&] { GetArgSpecialRegNum(psState, &sTemp); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find(": psArgChain != NULL ***"), std::string::npos) << sResult.sPrinted;
}

} // namespace
