// The interleaved dot product: its sources run across register boundaries
// from the first selected channel.
#include <gtest/gtest.h>

#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

ConvertResult ConvertDot(ZEL_UINT32 uCount, const char *pszSwiz0, INPUT_REGISTER sDest = RDst(0, 0x3))
{
	Program p;
	p.Func();
	p.Add(TVOP_INTERLEAVED_DOT, sDest, {R(5, pszSwiz0), R(7), R(2), Imm(uCount)});
	p.Op(TVOP_RET);
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_VERTEX), p.First());
}

// Source 0, the index, is the unused source ("-"): the expansion before
// allocation takes any other operand there for an index into local memory.
TEST(InterleavedDot, SourcesRunAcrossRegisters)
{
	// Input temporary n channel c is r(9 + 4n + c): r5.z is r31, r7.x r37.
	ConvertResult r = ConvertDot(3, "zwxy");
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\n"
	                   "B0:\n  op258 r9, r10, -, r17, r18, r31, r32, r33, r37, r38, r39, r40, r41, r42\n  -> B1\n"
	                   "B1:\n  exit\n");
}

TEST(InterleavedDot, NoTermsKeepsTheThreeFixedSources)
{
	ConvertResult r = ConvertDot(0, "xyzw");
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\nB0:\n  op258 r9, r10, -, r17, r18\n  -> B1\nB1:\n  exit\n");
}

// Both results are written whatever the mask, to a register no other operand
// names: it must be one of the program's temporaries all the same.
TEST(InterleavedDot, AnEmptyMaskStillWritesXAndY)
{
	ConvertResult r = ConvertDot(0, "xyzw", RDst(12, 0));
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// r12.x and r12.y are r57 and r58.
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\nB0:\n  op258 r57, r58, -, r17, r18\n  -> B1\nB1:\n  exit\n");
}

TEST(InterleavedDot, ConstantFirstChannelIsRefused)
{
	ConvertResult r = ConvertDot(1, "1xyz");
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
}

} // namespace
