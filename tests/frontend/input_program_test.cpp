/*
 * Checks two lookup tables of the front end. GetInputInstDesc must return the row of a valid
 * opcode and abort the compile for a value outside the table, and the register-format table must
 * give the converter family for each format and the width, sign and precision for a few.
 */
#include "frontend/input_program.h"

#include "support/zor_test.h"

namespace {

TEST_F(ZorStateTest, ConvertersRefuseOpcodesOutsideTheTable)
{
	// The limit itself must be refused, and the two negative values show that a signed opcode is
	// also checked from below.
	for (ZEL_INT32 eOpCode : {-1, static_cast<int>(TVOP_MAXIMUM), INT32_MIN}) {
		AbortResult r = S.RunCapture([&] { GetInputInstDesc(psState, eOpCode); });
		EXPECT_EQ(r.uCode, TV_ERR_INVALID_OPCODE) << eOpCode;
		EXPECT_NE(r.sPrinted.find("TV_ERR_INVALID_OPCODE: Unknown input opcode (eOpCode)."), std::string::npos)
		    << r.sPrinted;
	}
}

TEST_F(ZorStateTest, ConvertersReadTheRowOfTheirOpcode)
{
	const INPUT_INST_DESC *psDesc = nullptr;
	Ok([&] { psDesc = GetInputInstDesc(psState, TVOP_MAD64); });
	ASSERT_NE(psDesc, nullptr);
	// Compared by address, so an equal copy of the row would fail.
	EXPECT_EQ(psDesc, &g_asInputInstDesc[6]);
	EXPECT_EQ(psDesc, QXRTalvernGetInputInstDesc(TVOP_MAD64));
	EXPECT_EQ(psDesc->uNumDests, 2U);
	EXPECT_EQ(psDesc->uNumSrcArgs, 4U);
}

TEST(InputRegFormat, DestinationFormatPicksTheConverterFamily)
{
	// Float family: F32, F16, C10; every other format converts as an integer.
	for (ZEL_UINT32 eFormat = 0; eFormat < TV_REGFORMAT_COUNT; eFormat++) {
		bool bFloat = eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10;
		EXPECT_EQ(g_asInputRegFormatDesc[eFormat].bFloat != 0, bFloat) << eFormat;
	}
	EXPECT_EQ(g_asInputRegFormatDesc[TV_REGFORMAT_I8_UN].uIntBitWidth, 8U);
	EXPECT_TRUE(g_asInputRegFormatDesc[TV_REGFORMAT_I8_UN].bSigned);
	EXPECT_FALSE(g_asInputRegFormatDesc[TV_REGFORMAT_U16].bSigned);
	EXPECT_EQ(g_asInputRegFormatDesc[TV_REGFORMAT_U16].uIntBitWidth, 16U);
	EXPECT_TRUE(g_asInputRegFormatDesc[TV_REGFORMAT_F16].bLowPrecision);
	EXPECT_FALSE(g_asInputRegFormatDesc[TV_REGFORMAT_F32].bLowPrecision);
	EXPECT_EQ(g_asInputRegFormatDesc[TV_REGFORMAT_C10].uIntBitWidth, 0U);
}

} // namespace
