// Whole compiles of small caller programs whose control flow once stopped
// the predication stage at an internal check.
#include <gtest/gtest.h>

#include "support/front_end_harness.h"
#include "support/talvern_builder.h"
#include "support/zor_test.h"

namespace {

// The flags the fuzzed programs came with: GLSL semantics and the input
// register map of the uninitialised-temporary check.
TALVERN_COMPILE_PARAMS CallerParams(ZEL_UINT32 eShaderType)
{
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	sParams.uCompilerFlags |= TV_GLSL;
	sParams.uCompilerFlags2 |= TV2_ERRORCHECK_UNINITIALISED_TEMPS;
	sParams.uInRegisterConstantLimit = 32;
	return sParams;
}

void ExpectCompiles(tv::Program &p, const TALVERN_COMPILE_PARAMS &sParams)
{
	TestContext sContext;
	EXPECT_EQ(CompileToHwAndRelease(sContext, sParams, p.First()), TV_OK) << sContext.sAlloc.sPrinted;
}

} // namespace

// Returns from a dozen places inside two loops: the loop's shared exit tests a
// selector against each target's number, and a number that is no hardware
// constant must reach the integer compare through a register.
TEST(CallerProgram, ManyReturnsFromNestedLoopsTestTheirSelectorThroughARegister)
{
	tv::Program p;
	p.Func();
	const INPUT_REGISTER sNegR0 = tv::Neg(tv::R(0, "xxxx", TV_REGFORMAT_U32));
	p.Add(TVOP_EXPP, tv::RDst(1, 0xE), {tv::Abs(tv::R(1, "zzzz", TV_REGFORMAT_U32))}).uPredicate = tv::Pred(1, 7);
	p.Add(TVOP_EXPP, tv::RDst(1, 0xE), {tv::Abs(tv::R(1, "zzzz", TV_REGFORMAT_U32))});
	p.Add(TVOP_RNE, tv::Dst(TVREG_TYPE_PIXELOUTPUT, 0, 0x3), {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {sNegR0});
	p.Op(TVOP_NOP);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(2, 6, true);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(1, 7);
	p.Add(TVOP_EXPP, tv::RDst(1, 0xE), {tv::Abs(tv::R(1, "zzzz", TV_REGFORMAT_U32))});
	p.Add(TVOP_RNE, tv::Dst(TVREG_TYPE_PIXELOUTPUT, 0, 0x3), {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {sNegR0}).uPredicate = tv::Pred(1, 4, true);
	p.Add(TVOP_RETNZBIT, {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {tv::Neg(tv::Src(TVREG_TYPE_CONST, 0, "zzzz", TV_REGFORMAT_U32))}).uPredicate = tv::Pred(0, 4, true);
	for (ZEL_UINT32 uRet = 0; uRet < 5; uRet++) {
		p.Add(TVOP_RETNZBIT, {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	}
	p.Add(TVOP_RETNZBIT, {tv::R(3, "xyzw")}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {tv::R(6, "zzzz")}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {sNegR0}).uPredicate = tv::Pred(0, 4, true);
	p.Add(TVOP_RETNZBIT, {tv::Neg(tv::Abs(tv::R(7, "xxxx", TV_REGFORMAT_U32)))});
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_RET);

	ExpectCompiles(p, CallerParams(ZOR_SHADERTYPE_PIXEL));
}

// A uniform outer loop whose latch is also the only exit of a divergent
// inner self-loop, after a conditional return.
TEST(CallerProgram, UniformLoopAroundADivergentSelfLoopEndsAtLevelZero)
{
	tv::Program p;
	p.Func();
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(0, 4);
	p.Add(TVOP_RETNZBIT, {tv::Neg(tv::Abs(tv::R(0, "0000")))}).uPredicate = tv::Pred(3, 7, true);
	INPUT_REGISTER sSat = tv::RDst(7);
	sSat.byMod = 1;
	p.Add(TVOP_MOV, sSat, {tv::R(0, "0000")}).uPredicate = tv::Pred(3, 7, true);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(3, 7, true);
	p.Add(TVOP_BREAKNZBIT, {tv::R(7)});
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_RET);

	ExpectCompiles(p, CallerParams(ZOR_SHADERTYPE_GEOMETRY));
}

// Nested loops whose innermost loop leaves by two breaks to the end of the
// loop around it (its only way back to its header) and by a third way: the
// enclosing loop's back edges are the inner loop's dispatch.
TEST(CallerProgram, LoopWhoseBackEdgesAreAllExitsOfAnInnerLoop)
{
	tv::Program p;
	p.Func();
	const INPUT_REGISTER sR7 = tv::Neg(tv::Abs(tv::R(7, "xxxx", TV_REGFORMAT_U32)));
	p.Add(TVOP_SWITCH, {tv::R(1, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_CASE, {tv::Imm(0)});
	p.Op(TVOP_TRIGGER);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(2, 6, true);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(3, 7, true);
	p.Add(TVOP_ADD, tv::Dst(TVREG_TYPE_OUTPUT, 3, 0xA), {sR7, sR7}).uPredicate = tv::Pred(3, 7, true);
	p.Add(TVOP_FLAT_MEMLD, tv::RDst(7), {sR7, sR7, tv::Imm(1)}).uPredicate = tv::Pred(0, 6);
	p.Add(TVOP_BREAKP, {tv::P(0, "wwww")}).uPredicate = tv::Pred(0, 6);
	p.Add(TVOP_BREAKP, {tv::P(0, "wwww")}).uPredicate = tv::Pred(0, 4);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(1, 0);
	p.Add(TVOP_BREAKP, {tv::P(0, "wwww")}).uPredicate = tv::Pred(0, 6);
	p.Add(TVOP_BREAKP, {tv::P(0, "wwww")}).uPredicate = tv::Pred(2, 6, true);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(2, 6, true);
	p.Add(TVOP_GLSLLOOP).uPredicate = tv::Pred(2, 6, true);
	for (int i = 0; i < 5; i++) {
		p.Op(TVOP_GLSLENDLOOP);
	}
	p.Op(TVOP_ENDSWITCH);
	p.Op(TVOP_RET);

	TALVERN_COMPILE_PARAMS sParams = CallerParams(ZOR_SHADERTYPE_DOMAIN);
	TALVERN_TESSELLATION_DESC sTess = {TALVERN_TESS_DOMAIN_TRIANGLE, {0, 1, 2, 3}, {4, 5}, 4, 4, 8, 0};
	sParams.psTessellationDesc = &sTess;
	ExpectCompiles(p, sParams);
}
