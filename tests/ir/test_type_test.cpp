// Test types of compare instructions.
#include <cstring>
#include <vector>

#include "base/pool_alloc.h"
#include "cfg/walk.h"
#include "ir/inst_types.h"
#include "ir/test_type.h"
#include "support/ir_block_fixture.h"

namespace {

class TestTypeTest : public IrBlockTest {};

TEST_F(TestTypeTest, InversionNegatesEveryTestAndIsItsOwnInverse)
{
	const struct {
		TEST_TYPE eTest;
		TEST_TYPE eInverse;
	} asCases[] = {
	    {TEST_TYPE_GT, TEST_TYPE_LTE},    {TEST_TYPE_GTE, TEST_TYPE_LT},     {TEST_TYPE_EQ, TEST_TYPE_NEQ},
	    {TEST_TYPE_LT, TEST_TYPE_GTE},    {TEST_TYPE_LTE, TEST_TYPE_GT},     {TEST_TYPE_NEQ, TEST_TYPE_EQ},
	    {TEST_TYPE_NOT_GTE, TEST_TYPE_NOT_LT}, {TEST_TYPE_NOT_LT, TEST_TYPE_NOT_GTE},
	};
	Ok([&] {
		for (IOPCODE eOpcode : {IUCOMP32, IFCOMP, IMOVC}) {
			INST *psInst = B.Inst(eOpcode);
			for (const auto &sCase : asCases) {
				// One instruction is reused for all the tests, so the value is set afresh for each
				// pair. GT must become LTE after one inversion and GT again after two.
				SetInstTestType(psState, psInst, sCase.eTest);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eTest);
				InvertInstTestType(psState, psInst);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eInverse) << eOpcode << " " << sCase.eTest;
				InvertInstTestType(psState, psInst);
				EXPECT_EQ(GetInstTestType(psState, psInst), sCase.eTest);
			}
		}
	});
}

TEST_F(TestTypeTest, TestAccessorsRefuseOtherTypesAndValues)
{
	INST *psComp = nullptr, *psMov = nullptr;
	Ok([&] {
		psComp = B.Inst(IICOMP16);
		psMov = B.Inst(IMOV);
	});
	EXPECT_EQ(Abort([&] { GetInstTestType(psState, psMov); }), "");
	EXPECT_EQ(Abort([&] { SetInstTestType(psState, psComp, TEST_TYPE_INVALID); }), "eTestType != TEST_TYPE_INVALID");
	EXPECT_EQ(Abort([&] { SetInstTestType(psState, psComp, TEST_TYPE_COUNT); }), "eTestType < TEST_TYPE_COUNT");
	EXPECT_EQ(Abort([&] {
		// The setter refuses this value, so it is written straight into the record to reach the
		// check inside the inversion.
		psComp->u.psIntCompare->eTestType = TEST_TYPE_COUNT;
		InvertInstTestType(psState, psComp);
	}),
	          "");
	// The field still holds the bad value, so the inversion aborted before storing anything.
	EXPECT_EQ(psComp->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_COUNT));
}

TEST_F(TestTypeTest, OnlyIntegerTestsAndFloatTestsWithoutSpecialValuesMayBeInverted)
{
	Ok([&] {
		// The loop relies on the compare opcodes being consecutive in the enumeration; an opcode
		// inserted between these two ends is tested as well.
		for (ZEL_UINT32 uOpcode = IUCOMP8; uOpcode <= ICOMP235; uOpcode++) {
			EXPECT_TRUE(IsTestTypeOpcode(psState, B.Inst(static_cast<IOPCODE>(uOpcode)))) << uOpcode;
		}
		EXPECT_FALSE(IsTestTypeOpcode(psState, B.Inst(IFCOMPBOOL)));
		EXPECT_FALSE(IsTestTypeOpcode(psState, B.Inst(IFATANHP)));
		INST *psFComp = B.Inst(IFCOMP);
		INST *psMovc = B.Inst(IMOVC);
		EXPECT_TRUE(IsTestTypeOpcode(psState, psFComp));
		// IMOVC is refused even though InvertInstTestType accepts it, so the two functions answer
		// different questions.
		EXPECT_FALSE(IsTestTypeOpcode(psState, psMovc));
		// With NaN, a < b and a >= b are both false, so inverting the test is not the same as
		// inverting its result. Integer compares are unaffected by the flag.
		psState->uCompilerFlags |= TV_FPMATH_SPECIAL_VALUES;
		EXPECT_FALSE(IsTestTypeOpcode(psState, psFComp));
		EXPECT_TRUE(IsTestTypeOpcode(psState, B.Inst(IUCOMP8)));
	});
}

} // namespace
