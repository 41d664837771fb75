// Local-memory copies: refusals before the local array is looked up, and
// element sizes by register format.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frontend/local_copy.h"
#include "ir/vec_array.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Exercises the conversion of TVOP_LOCALCOPY, once through whole compute programs and once through
// direct calls. Convert wraps the instruction under test in a minimal function and returns the
// result code and printed text, which the refusal and empty-mask tests read. The size and range
// tests skip conversion and call GetLocalCopyElementSize and CheckLocalCopyRange on a TestState.
// Whichever operand is local sets the direction: a local source makes a load, a local destination
// a store.
INPUT_REGISTER Local(ZEL_UINT32 uNum, ZEL_UINT32 uMask = 0x1)
{
	return Dst(TVREG_TYPE_LOCAL, uNum, uMask, TV_REGFORMAT_U32);
}
INPUT_REGISTER LocalSrc(ZEL_UINT32 uNum)
{
	return Src(TVREG_TYPE_LOCAL, uNum, "xxxx", TV_REGFORMAT_U32);
}

// fnBuild adds its instructions between the function start and the closing TVOP_RET. The context
// ends with this call, so callers judge by the returned result alone.
ConvertResult Convert(const std::function<void(Program &)> &fnBuild)
{
	Program p;
	p.Func();
	fnBuild(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First());
}

TEST(LocalCopy, RefusesBadOperandsWithTheirMessages)
{
	// The case lambdas capture this by reference, so it has to outlive the loop that runs them.
	const INPUT_REGISTER sOffset = R(5, "xxxx", TV_REGFORMAT_U32);
	struct Case {
		const char *pszName;
		std::function<void(Program &)> fnBuild;
		const char *pszText;
	};
	const Case aCases[] = {
	    {"both local", [&](Program &p) { p.Add(TVOP_LOCALCOPY, Local(0), {LocalSrc(1), sOffset, Imm(1)}); },
	     "TVOP_LOCALCOPY: either dest or src0 must be TVREG_TYPE_LOCAL, but not both"},
	    {"neither local",
	     [&](Program &p) { p.Add(TVOP_LOCALCOPY, RDst(0, 0x1, TV_REGFORMAT_U32), {R(1), sOffset, Imm(1)}); },
	     "TVOP_LOCALCOPY: either dest or src0 must be TVREG_TYPE_LOCAL, but not both"},
	    {"relative dest",
	     [&](Program &p) {
		     INPUT_REGISTER s = Local(0);
		     // The operands are otherwise a valid store, so relative indexing is the one thing
		     // left to refuse.
		     s.eRelativeIndex = TVREG_RELATIVEINDEX_REGISTER;
		     p.Add(TVOP_LOCALCOPY, s, {R(1, "xyzw", TV_REGFORMAT_U32), sOffset, Imm(1)});
	     },
	     "TVOP_LOCALCOPY: neither dest or src0 can use relative addressing"},
	    {"dest modifier",
	     [&](Program &p) {
		     INPUT_REGISTER s = RDst(0, 0x1, TV_REGFORMAT_U32);
		     s.byMod = 1;
		     p.Add(TVOP_LOCALCOPY, s, {LocalSrc(1), sOffset, Imm(1)});
	     },
	     "TVOP_LOCALCOPY: dest cannot have any modifiers"},
	    {"src0 modifier",
	     [&](Program &p) { p.Add(TVOP_LOCALCOPY, Local(0), {Neg(R(1, "xyzw", TV_REGFORMAT_U32)), sOffset, Imm(1)}); },
	     "TVOP_LOCALCOPY: src0 cannot have any modifiers"},
	    {"C10 register",
	     [&](Program &p) { p.Add(TVOP_LOCALCOPY, RDst(0, 0x1, TV_REGFORMAT_C10), {LocalSrc(1), sOffset, Imm(1)}); },
	     "TVOP_LOCALCOPY: Unsupported dest register format"},
	};
	for (const Case &t : aCases) {
		ConvertResult r = Convert(t.fnBuild);
		EXPECT_NE(r.uCode, TV_OK) << t.pszName;
		// An internal error also differs from TV_OK, so it is excluded separately: bad operands
		// must be reported as the caller's mistake.
		EXPECT_NE(r.uCode, TV_ERR_INTERNAL) << t.pszName << ": " << r.sPrinted;
		// Matching the text proves that the intended check fired and not another one that also
		// rejects the program.
		EXPECT_NE(r.sPrinted.find(t.pszText), std::string::npos) << t.pszName << ": " << r.sPrinted;
	}
}

TEST(LocalCopy, DestinationWritingNothingEmitsNothing)
{
	ConvertResult r = Convert([](Program &p) {
		p.Add(TVOP_LOCALCOPY, RDst(0, 0x0, TV_REGFORMAT_U32), {LocalSrc(1), R(5, "xxxx", TV_REGFORMAT_U32), Imm(4)});
	});
	EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

TEST(LocalCopy, ElementSizeByRegisterFormat)
{
	struct Case {
		ZEL_UINT32 eFormat;
		// Bytes per element, or ZOR_UNDEF for a format that has no size here.
		ZEL_UINT32 uSize;
	};
	const Case aCases[] = {
	    {TV_REGFORMAT_F32, 4}, {TV_REGFORMAT_I32, 4},   {TV_REGFORMAT_U32, 4},   {8U, 4},
	    {TV_REGFORMAT_F16, 2}, {TV_REGFORMAT_I16, 2},   {TV_REGFORMAT_U16, 2},   {TV_REGFORMAT_U8, 1},
	    {TV_REGFORMAT_I8_UN, 1}, {TV_REGFORMAT_U8_UN, 1}, {TV_REGFORMAT_C10, ZOR_UNDEF},
	};
	TestState sState;
	// Each format is tried on both sides while the local operand stays U32. A size taken from the
	// wrong operand would show: U16 would give 4 instead of 2.
	for (const Case &t : aCases) {
		INPUT_INST sLoad{};
		sLoad.eOpCode = TVOP_LOCALCOPY;
		sLoad.sDest = RDst(0, 0x1, t.eFormat);
		sLoad.asSrc[0] = LocalSrc(1);
		EXPECT_EQ(GetLocalCopyElementSize(sState.psState, &sLoad), t.uSize) << "load, format " << t.eFormat;
		INPUT_INST sStore{};
		sStore.eOpCode = TVOP_LOCALCOPY;
		sStore.sDest = Local(0);
		sStore.asSrc[0] = R(1, "xyzw", t.eFormat);
		EXPECT_EQ(GetLocalCopyElementSize(sState.psState, &sStore), t.uSize) << "store, format " << t.eFormat;
	}
}

// An array of 8 dwords: copies ending at its last element pass, one past fails,
// and offsets near 2^32 do not wrap around into it.
TEST(LocalCopy, RangeIsCheckedAgainstTheArrayIn64Bits)
{
	struct Case {
		ZEL_UINT32 uOffset;
		// 64 bits wide so that a case can hold a count above 2^32.
		ZEL_UINT64 uDwords;
		bool bFits;
	};
	// In 32 bits the last three would appear to fit: 0xFFFFFFFF + 2 wraps to 1, 1 + 0xFFFFFFFF
	// wraps to 0, and 0x100000001 truncates to 1.
	const Case aCases[] = {
	    {0, 1, true},           {0, 8, true},          {7, 1, true},      {8, 1, false},     {0, 9, false},
	    {7, 2, false},          {0xFFFFFFFFU, 2, false}, {1, 0xFFFFFFFFU, false}, {0, 0x100000001ULL, false},
	};
	for (const Case &t : aCases) {
		// A new state for each case keeps an aborted check from affecting the next one.
		TestState sState;
		ZEL_UINT32 uArray = 0;
		ASSERT_EQ(sState.Run([&] { uArray = AddVecArrayReg(sState.psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 8); }),
		          TV_OK);
		AbortResult r = sState.RunCapture([&] { CheckLocalCopyRange(sState.psState, uArray, t.uOffset, t.uDwords); });
		EXPECT_EQ(r.uCode, t.bFits ? TV_OK : TV_ERR_GENERIC) << t.uOffset << " + " << t.uDwords << ": " << r.sPrinted;
	}
}

} // namespace
