// Fences with each memory order, mutexes, image and texel atomics through
// the whole conversion of small programs.
#include <gtest/gtest.h>

#include "frontend/atomics.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

ConvertResult ConvertOne(const std::function<void(Program &)> &fnBody, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE)
{
	Program p;
	p.Func();
	fnBody(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(eShaderType), p.First());
	if (r.uCode == TV_OK) {
		EXPECT_EQ(r.sIrReport, "");
	}
	return r;
}

ZEL_UINT32 Level(ZEL_UINT32 uLevel)
{
	return 0x10U << (uLevel - 1);
}
ZEL_UINT32 Scope(ZEL_UINT32 uScope)
{
	return 0x200U << (uScope - 1);
}

TEST(Fences, BarrierPerOrderAndKind)
{
	struct Case {
		const char *pszName;
		ZEL_INT32 eOpCode;
		ZEL_UINT32 uFlags;
		const char *pszExpected;
	} asCases[] = {
	    {"FENCE_G without order emits nothing", TVOP_FENCE_G, 0, ""},
	    {"IMAGE_FENCE without order still orders images", TVOP_IMAGE_FENCE, 0, "op94"},
	    {"FENCE_G acquire", TVOP_FENCE_G, Level(2) | Scope(2), "op94"},
	    {"FENCE with the image kind", TVOP_FENCE, Level(3) | 0x1000000U, "op94"},
	    {"FENCE_L outside compute shaders", TVOP_FENCE_L, Level(2), ""},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		ConvertResult r = ConvertOne([&](Program &p) { p.Add(c.eOpCode).uMemoryFlags = c.uFlags; },
		                             ZOR_SHADERTYPE_VERTEX);
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		if (c.pszExpected[0] == '\0') {
			EXPECT_EQ(r.sDump.find("op94"), std::string::npos) << r.sDump;
		} else {
			EXPECT_NE(r.sDump.find(c.pszExpected), std::string::npos) << r.sDump;
		}
	}
	ConvertResult r = ConvertOne([](Program &p) { p.Add(TVOP_CACHE_MOD).uMemoryFlags = Level(1) | Scope(1); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op94"), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find("op95 #0x0, #0x8000, #0x0"), std::string::npos) << r.sDump;
}

TEST(Atomics, OperationCodeByFormat)
{
	struct Case {
		ZEL_INT32 eOpCode;
		ZEL_UINT32 eFormat;
		ZEL_UINT32 uOp;
	} asCases[] = {
	    {TVOP_ATOM_MIN, TV_REGFORMAT_U32, 4},       {TVOP_ATOM_MIN, TV_REGFORMAT_I32, 5},
	    {TVOP_MEM_MAX, TV_REGFORMAT_U32, 6},        {TVOP_IMAGE_ATOMIC_MAX, TV_REGFORMAT_I32, 7},
	    {TVOP_TEXEL_ATOMIC_XOR, TV_REGFORMAT_U32, 10}, {TVOP_ATOM_CMPXCHG, TV_REGFORMAT_U32, 11},
	    {TVOP_MEM_SUB_PRE, TV_REGFORMAT_I32, 12},   {TVOP_ATOM_XORNR, TV_REGFORMAT_U32, 15},
	    {TVOP_MEM_XCHG, TV_REGFORMAT_U32, 3},       {TVOP_ATOM_FLAT_SUB, TV_REGFORMAT_U32, 2},
	};
	for (const Case &c : asCases) {
		TestState s;
		ZEL_UINT32 uOp = 0;
		ZOR_STATE *psState = s.psState;
		AbortResult a = s.RunCapture([&] { uOp = GetAtomicOp(psState, c.eOpCode, c.eFormat); });
		EXPECT_EQ(a.uCode, TV_OK);
		EXPECT_EQ(uOp, c.uOp) << c.eOpCode;
	}
	TestState s;
	ZOR_STATE *psState = s.psState;
	AbortResult a = s.RunCapture([&] { GetAtomicOp(psState, TVOP_ATOM_MIN, TV_REGFORMAT_F32); });
	EXPECT_EQ(a.uCode, TV_ERR_GENERIC);
}

TEST(Atomics, MutexesAndTheirRefusals)
{
	ConvertResult r = ConvertOne([](Program &p) {
		p.Add(TVOP_LOCK, {Imm(15)});
		p.Add(TVOP_RELEASE_GLOBAL, {Imm(15)});
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op209 #0xf"), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find("op210 #0xf"), std::string::npos) << r.sDump;

	r = ConvertOne([](Program &p) { p.Add(TVOP_LOCK, {Imm(16)}); });
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
	r = ConvertOne([](Program &p) { p.Add(TVOP_RELEASE, {R(0)}); });
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
}

TEST(Atomics, TexelAtomicRunsUnderItsCondition)
{
	// A predicated atomic runs where the predicate holds: the atomic block (op212, then
	// the image barrier op94) is the true side.
	ConvertResult r = ConvertOne([](Program &p) {
		INPUT_INST &s = p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x1, TV_REGFORMAT_U32),
		                      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32),
		                       R(2, "xxxx", TV_REGFORMAT_U32)});
		s.uPredicate = Pred(0);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op212"), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find("? p1 B1 : B2\nB1:\n  op212"), std::string::npos) << r.sDump;

	// Two channels written: refused with the family's message.
	r = ConvertOne([](Program &p) {
		p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x3, TV_REGFORMAT_U32),
		      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("TEXEL_ATOMIC dest write-mask must have one component"), std::string::npos);

	// Float data is refused with a user code.
	r = ConvertOne([](Program &p) {
		p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x1, TV_REGFORMAT_U32),
		      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_F32)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
}

TEST(Atomics, ImageAtomicRefusals)
{
	INPUT_REGISTER sDim = Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, 1);
	std::initializer_list<INPUT_REGISTER> asSrcs = {R(0, "xyzw", TV_REGFORMAT_I32), R(1), R(2), R(3),
	                                                R(4, "xxxx", TV_REGFORMAT_U32), R(5), sDim, Imm(0)};
	ConvertResult r = ConvertOne([&](Program &p) {
		p.Add(TVOP_IMAGE_ATOMIC_ADD, RDst(6, 0x1, TV_REGFORMAT_U32), asSrcs).uPredicate = Pred(0);
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("IMAGE_ATOMIC cannot be predicated"), std::string::npos) << r.sPrinted;
	r = ConvertOne([&](Program &p) { p.Add(TVOP_IMAGE_ATOMIC_ADD, RDst(6, 0x5, TV_REGFORMAT_U32), asSrcs); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("IMAGE_ATOMIC dest write-mask must have one component"), std::string::npos);
}

} // namespace
