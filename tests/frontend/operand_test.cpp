// Source and destination operands: what each register type, swizzle,
// modifier and index becomes, with the code emitted for it; destination
// modifiers; the register scan's counts.
#include <gtest/gtest.h>

#include "frontend/dest_operand.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

using namespace tv;

namespace {

// Known channels of static constants c0..c3 of buffer 0 (x channels only).
const ZEL_UINT32 g_auKnown[1] = {0x1111U};
// Read as floats, the x channels are c0 = 2.0, c1 = -2.0, c2 = -7.5 and c3 = -0.0. Each constant
// takes four dwords, so c1.x is dword 4, and bit 4 of g_auKnown marks it as known. The zeros
// between them have no known bit, so they do not count as constant values.
const ZEL_UINT32 g_auValues[16] = {0x40000000U, 0, 0, 0, 0xC0000000U, 0, 0, 0,
                                   0xC0F00000U, 0, 0, 0, 0x80000000U, 0, 0, 0};
// The 16 is the length of g_auValues in dwords. One word of known bits covers 32 dwords, so a
// longer table would need a second word.
const TALVERN_STATIC_CONSTS g_sStaticConsts = {16, g_auKnown, g_auValues};

// Results are kept as text because the operand and the shader state exist only while the callback
// of ConvertProgram runs. Strings that the callback does not fill stay empty.
struct OperandRun {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	std::string sArg;
	std::string sMods;
	std::string sCode;
};

// Converts what fnOperand does on a fresh block of a converted minimal program.
OperandRun RunOnBlock(const std::function<void(ZOR_STATE *, CODEBLOCK *, OperandRun *)> &fnOperand,
                      ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX, ZEL_UINT32 uFlags = 0)
{
	// Unreachable code still counts for the register scan: it reaches r3.
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	// Naming r3 gives four input temporaries plus one scratch, which together occupy r9 to r28.
	// Only the register numbers matter here, hence the empty mask. The expected numbers of new
	// registers depend on this line: naming r4 instead would move them up by four.
	p.Add(TVOP_MOV, RDst(3, 0), {R(3)});
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	sParams.uCompilerFlags = uFlags;
	TestContext sContext;
	OperandRun sRun;
	// An error raised inside the callback comes back as the result of ConvertProgram. The refusal
	// tests depend on that, since their program is valid and only the operand converted in
	// fnOperand is not.
	ConvertResult r = ConvertProgram(sContext, sParams, p.First(), &g_sStaticConsts, [&](ZOR_STATE *psState) {
		CODEBLOCK *psBlock = AllocateBlock(psState, &psState->psMainFirstFragment->sCfg);
		// The new block is given the exit as its successor, so that it does not end open when the
		// conversion goes on after the callback.
		SetBlockUnconditional(psState, psBlock, psState->psMainFirstFragment->sCfg.psExit);
		fnOperand(psState, psBlock, &sRun);
		// Dumps this one block after the operand is converted, so instructions placed in any other
		// block do not show up in sCode.
		sRun.sCode = DumpBlockInsts(psState, psBlock);
	});
	sRun.uCode = r.uCode;
	sRun.sPrinted = r.sPrinted;
	return sRun;
}

// Converts one channel of sSource. Modifiers are returned beside the operand and not applied to
// it, so a case that expects "neg" and no code means that the instruction using the operand must
// negate it.
OperandRun RunSource(const INPUT_REGISTER &sSource, ZEL_UINT32 uChan, ZEL_BOOL bAllowNegated = ZEL_TRUE,
                     ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX, ZEL_UINT32 uFlags = 0)
{
	return RunOnBlock(
	    [&](ZOR_STATE *psState, CODEBLOCK *psBlock, OperandRun *psRun) {
		    ARG sArg;
		    SRC_MOD sMod;
		    ConvertInputSourceChannel(psState, psBlock, &sSource, uChan, &sArg, ZEL_TRUE, &sMod, bAllowNegated);
		    psRun->sArg = DumpArg(&sArg);
		    // Both flags can be set together. The absolute value then applies first and the
		    // negation to its result, as in Neg(Abs(x)).
		    psRun->sMods = std::string(sMod.bNegate ? "neg" : "") + (sMod.bAbsolute ? "abs" : "");
	    },
	    eShaderType, uFlags);
}

// Input temporary n channel c is r(9 + 4n + c); the program reaches r3, so
// temporaries from 9 + 4 x 5 = 29 on are new ones.
struct SOURCE_CASE {
	const char *pszName;
	INPUT_REGISTER sSource;
	// The channel before the swizzle is applied: channel 1 of "wzyx" reads z.
	ZEL_UINT32 uChan;
	const char *pszArg;
	const char *pszMods;
	// An empty string requires that the operand converts without emitting an instruction.
	const char *pszCode;
};

// In the first case channel 1 of "wzyx" is z, giving r(9 + 4 x 1 + 2) = r15. The known 2.0 and
// -2.0 share hw40, with the sign moved to the modifiers, while -7.5 stays an immediate. c5.y is
// dword 4 x 5 + 1 = 0x15, past the sixteen known ones, so it is loaded; c0 is loaded too once it
// is indexed. Transforms such as 1 - x need an instruction, which absorbs the constant's sign: 2x
// - 1 of c1 is -hw40 x hw40 - hw1, with no modifier left over.
const SOURCE_CASE g_asSourceCases[] = {
    {"TemporaryThroughTheSwizzle", R(1, "wzyx"), 1, "r15", "", ""},
    {"SwizzleConstantOne", R(1, "x1zw"), 1, "#0x3f800000", "", ""},
    {"SwizzleConstantHalf", R(1, "xyhw"), 2, "#0x3f000000", "", ""},
    {"SwizzleConstantOfATypeThatWouldBeRefused", Src(TVREG_TYPE_LOCAL, 0, "2222"), 3, "#0x40000000", "", ""},
    {"FixedConstantHalf", Fixed(2), 0, "hw42", "", ""},
    {"Immediate", Imm(0x1234), 2, "#0x1234", "", ""},
    {"NegateAndAbsoluteAreHandedBack", Neg(Abs(R(0))), 0, "r9", "negabs", ""},
    {"StaticConstantInAHardwareConstant", C(0), 0, "hw40", "", ""},
    {"NegativeStaticConstantAsNegatedHardwareConstant", C(1), 0, "hw40", "neg", ""},
    {"NegatedNegativeStaticConstant", Neg(C(1)), 0, "hw40", "", ""},
    {"AbsoluteOfANegativeStaticConstant", Neg(Abs(C(1))), 0, "hw40", "negabs", ""},
    {"NegativeStaticConstantWithoutAHardwareConstant", C(2), 0, "#0xc0f00000", "", ""},
    {"MinusZeroIsNotNegative", C(3), 0, "hw14", "", ""},
    {"UnknownConstantIsLoaded", C(5, 0, "yyyy"), 0, "r30", "", "  ILOADCONST r30, #0x0, #0x15, #0x0\n"},
    {"ConstantOfAnotherBufferIsLoaded", C(0, 2), 0, "r30", "", "  ILOADCONST r30, #0x2, #0x0, #0x0\n"},
    {"IndexedConstantIsLoaded", Indexed(C(0), TVREG_RELATIVEINDEX_A0Y), 0, "r30", "",
     "  ILOADCONST r30, #0x0, #0x0, r5\n"},
    {"ComplementF16", Mod(R(0, "xyzw", TV_REGFORMAT_F16), TVREG_SOURCE_COMPLEMENT), 0, "r30", "",
     "  IFADD.lp r30, -r9, hw1\n"},
    {"SignedScaleOfANegatedConstant", Mod(C(1), TVREG_SOURCE_BX2), 0, "r30", "", "  IFMAD r30, -hw40, hw40, -hw1\n"},
    {"Bias", Mod(R(0), TVREG_SOURCE_BIAS), 0, "r30", "", "  IFADD r30, r9, -hw42\n"},
    {"TimesTwoThenNegate", Mod(R(0), TVREG_SOURCE_X2 | TVREG_SOURCE_NEGATE), 0, "r30", "neg",
     "  IFMUL r30, r9, hw40\n"},
    {"TransformOfASwizzleConstant", Mod(R(0, "0000"), TVREG_SOURCE_COMPLEMENT), 0, "r30", "",
     "  IFADD r30, -#0x0, hw1\n"},
    {"FaceAsFloat", Src(TVREG_TYPE_MISC, 1), 0, "r31", "",
     "  IICOMP32.ne p0, r30, #0x0\n  IMOV r31, hw1\n  (p0) IFMOV r31, -r31\n"},
    {"FaceAsBoolean", Src(TVREG_TYPE_MISC, 2), 0, "r31", "",
     "  IICOMP32.ne p0, r30, #0x0\n  IMOV r31, hw36\n  (p0) IMOV r31, hw0\n"},
    {"GlobalRegisterChannelY", Src(TVREG_TYPE_GLOBAL, 1), 1, "#0x0", "", ""},
};

// Instantiated tests are reported under Table/SourceOperand, which lets the plain tests below use
// the suite name SourceOperand without this fixture.
class SourceOperand : public ::testing::TestWithParam<SOURCE_CASE> {};

TEST_P(SourceOperand, Converts)
{
	const SOURCE_CASE &c = GetParam();
	OperandRun r = RunSource(c.sSource, c.uChan);
	// Stops at an error, because the operand text compared below is meaningful only after a
	// successful conversion.
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sArg, c.pszArg);
	EXPECT_EQ(r.sMods, c.pszMods);
	EXPECT_EQ(r.sCode, c.pszCode);
}

// The case name becomes part of the test name, so googletest needs it to be unique within the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SourceOperand, ::testing::ValuesIn(g_asSourceCases),
                         [](const ::testing::TestParamInfo<SOURCE_CASE> &s) { return std::string(s.param.pszName); });

// c1.x is -2.0, which the table above receives as hw40 plus a negation. With ZEL_FALSE the caller
// cannot take a negation, so the sign has to be inside the operand: the full bits 0xc0000000 come
// back as an immediate.
TEST(SourceOperand, NegatedConstantsOnlyWhenAllowed)
{
	OperandRun r = RunSource(C(1), 0, ZEL_FALSE);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sArg, "#0xc0000000");
	EXPECT_EQ(r.sMods, "");
}

// The sources are converted for a vertex shader, which is why local memory and shared registers
// are refused with messages naming other shader types. A swizzle constant on a local register
// converts in the table above, because the swizzle is looked at before the register type.
TEST(SourceOperand, RefusalsAreUserErrors)
{
	struct {
		INPUT_REGISTER sSource;
		ZEL_UINT32 uCode;
		const char *pszMessage;
	} asCases[] = {
	    {Indexed(R(0), TVREG_RELATIVEINDEX_A0X), TV_ERR_INVALID_SRC_REG,
	     "psSource->eRelativeIndex == TVREG_RELATIVEINDEX_NONE"},
	    {Src(TVREG_TYPE_LOCAL, 0), TV_ERR_INVALID_SRC_REG, "ZOR_SHADERTYPE_COMPUTE"},
	    {Src(TVREG_TYPE_SHARED, 0), TV_ERR_INVALID_SRC_REG, "ZOR_SHADERTYPE_CTXSWITCH"},
	    {Src(TVREG_TYPE_LABEL, 0), TV_ERR_INVALID_SRC_REG, "Invalid source register type."},
	    {Src(TVREG_TYPE_MISC, 19), TV_ERR_GENERIC, "Reading the protected tile flag isn't supported on this config"},
	    {Src(TVREG_TYPE_MISC, 6), TV_ERR_INVALID_SRC_REG, "The instance number is a geometry shader's."},
	    {Mod(R(0), 6), TV_ERR_INVALID_SRC_MOD, "Invalid source modifier."},
	};
	for (auto &c : asCases) {
		OperandRun r = RunSource(c.sSource, 0);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
		// The message only has to occur somewhere in the printed text, so a case quotes just
		// enough to identify the check that refused.
		EXPECT_NE(r.sPrinted.find(c.pszMessage), std::string::npos) << r.sPrinted;
	}
}

// GetRelativeIndexArg reports the stride in bytes, and GetRelativeIndexInDwords scales the index
// by a quarter of it. A constant is 16 bytes, hence the multiply by 4; local memory has a stride
// of 4 bytes, one dword, so no code is needed. Address channels y and w are r5 and r7, and an
// index held in temporary 2 channel 3 is r(9 + 4 x 2 + 3) = r20.
TEST(RelativeIndex, AddressRegisterChannelsAndStrides)
{
	struct {
		INPUT_REGISTER sSource;
		ZEL_UINT32 uFlags;
		ZEL_UINT32 uStride;
		const char *pszIndex;
		const char *pszDwords;
	} asCases[] = {
	    {Indexed(C(0), TVREG_RELATIVEINDEX_A0Y), 0, 16, "r5", "  IUMUL16 r30, r5, #0x4\n"},
	    {Indexed(Src(TVREG_TYPE_LOCAL, 0), TVREG_RELATIVEINDEX_A0W), 0, 4, "r7", ""},
	    {Indexed(C(0), TVREG_RELATIVEINDEX_REGISTER, 2, 3), 0, 16, "r20", "  IUMUL16 r32, r20, #0x4\n"},
	};
	for (auto &c : asCases) {
		OperandRun r = RunOnBlock(
		    [&](ZOR_STATE *psState, CODEBLOCK *psBlock, OperandRun *psRun) {
			    ARG sIndex;
			    ZEL_UINT32 uStride;
			    GetRelativeIndexArg(psState, psBlock, &c.sSource, &sIndex, &uStride);
			    EXPECT_EQ(uStride, c.uStride);
			    // The index has to be dumped before the next call, which overwrites sIndex. Of
			    // that second call only the emitted code is checked.
			    psRun->sArg = DumpArg(&sIndex);
			    GetRelativeIndexInDwords(psState, psBlock, &c.sSource, &sIndex);
		    },
		    ZOR_SHADERTYPE_VERTEX, c.uFlags);
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(r.sArg, c.pszIndex);
		EXPECT_EQ(r.sCode, c.pszDwords);
	}
	// GLSL strides are the operand's, in dwords.
	INPUT_REGISTER sGlsl = Indexed(C(0), TVREG_RELATIVEINDEX_A0Y);
	// Three dwords are 12 bytes, so the reported stride is 12 and the index is multiplied by 3,
	// where the same operand without TV_GLSL gives 16 and 4.
	sGlsl.uIndexStride = 3;
	OperandRun r = RunOnBlock(
	    [&](ZOR_STATE *psState, CODEBLOCK *psBlock, OperandRun *) {
		    ARG sIndex;
		    ZEL_UINT32 uStride;
		    GetRelativeIndexArg(psState, psBlock, &sGlsl, &sIndex, &uStride);
		    EXPECT_EQ(uStride, 12U);
		    GetRelativeIndexInDwords(psState, psBlock, &sGlsl, &sIndex);
	    },
	    ZOR_SHADERTYPE_VERTEX, TV_GLSL);
	EXPECT_EQ(r.sCode, "  IUMUL16 r30, r5, #0x3\n");
}

// Converts one destination channel and keeps the operand's text. The instruction that would write
// it is not built, so the tests look at sArg and not at sCode.
OperandRun RunDest(const INPUT_REGISTER &sDest, ZEL_UINT32 uChan, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX)
{
	return RunOnBlock(
	    [&](ZOR_STATE *psState, CODEBLOCK *psBlock, OperandRun *psRun) {
		    if (eShaderType == ZOR_SHADERTYPE_PIXEL) {
			    // Fixes the base that the pixel cases count from: colour output t channel c is
			    // r(33 + 4t + c), so output 1 channel y is r38.
			    EXPECT_EQ(psState->sShader.psPS->uPixelOutputVRegBase, 33U);
		    }
		    INPUT_CONV sConv = {nullptr, psBlock, nullptr};
		    ARG sArg;
		    ConvertInputDestChannel(psState, &sConv, &sDest, uChan, &sArg);
		    psRun->sArg = DumpArg(&sArg);
		    // The conversion may create a block for code that follows the write. It gets psBlock
		    // as its successor here, so that it does not end open.
		    if (sConv.psPostBlock != nullptr) {
			    SetBlockUnconditional(psState, sConv.psPostBlock, psBlock);
		    }
	    },
	    eShaderType);
}

// Temporary 2 channel y is r(9 + 4 x 2 + 1) = r18. The address register ignores its number:
// address 7 channel z is r6, in line with r5 for y and r7 for w as an index.
TEST(DestOperand, RegistersOfEachKind)
{
	struct {
		INPUT_REGISTER sDest;
		ZEL_UINT32 uChan;
		ZEL_UINT32 eShaderType;
		const char *pszArg;
	} asCases[] = {
	    {RDst(2), 1, ZOR_SHADERTYPE_VERTEX, "r18"},
	    {Dst(TVREG_TYPE_ADDRESS, 7), 2, ZOR_SHADERTYPE_VERTEX, "r6"},
	    // Colour output 1 channel y; the pixel outputs' temporaries start at r30.
	    {Dst(TVREG_TYPE_PIXELOUTPUT, 1), 1, ZOR_SHADERTYPE_PIXEL, "r38"},
	    // Channels other than x of the depth output go to a fresh temporary.
	    {Dst(TVREG_TYPE_PIXELOUTPUT, 16), 2, ZOR_SHADERTYPE_PIXEL, "r105"},
	};
	for (auto &c : asCases) {
		OperandRun r = RunDest(c.sDest, c.uChan, c.eShaderType);
		// Pixel outputs are written, so the pixel shader's tail refuses the program.
		if (c.eShaderType != ZOR_SHADERTYPE_PIXEL) {
			ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		}
		// The operand was recorded inside the callback, so it can be compared even where the
		// program is refused afterwards.
		EXPECT_EQ(r.sArg, c.pszArg);
	}
}

// Some checks look at the register type, some at the shader type and some at the channel: output
// 18 is refused here because channel 1 is asked for. The label register matches no other kind and
// ends at the check for a temporary.
TEST(DestOperand, RefusalsAreUserErrors)
{
	struct {
		INPUT_REGISTER sDest;
		ZEL_UINT32 uChan;
		ZEL_UINT32 eShaderType;
		ZEL_UINT32 uCode;
		const char *pszMessage;
	} asCases[] = {
	    {Dst(TVREG_TYPE_GLOBAL, 0), 0, ZOR_SHADERTYPE_VERTEX, TV_ERR_GENERIC, "Global registers can't be written."},
	    {Dst(TVREG_TYPE_PIXELOUTPUT, 18), 1, ZOR_SHADERTYPE_PIXEL, TV_ERR_GENERIC,
	     "Only the x channel of oSTENCIL_REF is Valid"},
	    {Dst(TVREG_TYPE_COEFFICIENT, 0), 0, ZOR_SHADERTYPE_PIXEL, TV_ERR_INVALID_DST_REG,
	     "Pixel shaders can't write coefficients."},
	    {Indexed(RDst(0), TVREG_RELATIVEINDEX_A0X), 0, ZOR_SHADERTYPE_VERTEX, TV_ERR_INVALID_DST_REG,
	     "psDest->eRelativeIndex == TVREG_RELATIVEINDEX_NONE"},
	    {Dst(TVREG_TYPE_LABEL, 0), 0, ZOR_SHADERTYPE_VERTEX, TV_ERR_INVALID_DST_REG, "psDest->eType == TVREG_TYPE_TEMP"},
	};
	for (auto &c : asCases) {
		OperandRun r = RunDest(c.sDest, c.uChan, c.eShaderType);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
		EXPECT_NE(r.sPrinted.find(c.pszMessage), std::string::npos) << r.sPrinted;
	}
}

// The high digit of byMod scales by a power of two and the low digit clamps. 0x21 multiplies by 4
// and clamps to 0..1, 0x12 multiplies by 2 and clamps to -1..1, 0x03 only applies the lower bound
// 0, and 0x70 halves, the 7 acting as -1. A two-sided clamp passes through the new register r30
// and ends in r9 again, so later readers of r9 see the final value.
TEST(DestModifiers, ScaleThenClampUnderTheInstructionsPredicate)
{
	struct {
		ZEL_UINT8 byMod;
		ZEL_UINT32 eFormat;
		ZEL_UINT32 bPrecise;
		ZEL_UINT32 bPreciseStrict;
		const char *pszCode;
	} asCases[] = {
	    {0x21, TV_REGFORMAT_F32, 0, 0,
	     "  (!p2) IFMUL r9, r9, #0x40800000\n  (!p2) IFMAX r30, r9, hw0\n  (!p2) IFMIN r9, r30, hw1\n"},
	    {0x03, TV_REGFORMAT_F32, 0, 0, "  (!p2) IFMAX r9, r9, hw0\n"},
	    {0x12, TV_REGFORMAT_F16, 0, 0,
	     "  (!p2) IFMUL.lp r9, r9, #0x40000000\n  (!p2) IFMAX.lp r30, r9, -hw1\n  (!p2) IFMIN.lp r9, r30, hw1\n"},
	    {0x70, TV_REGFORMAT_F32, 1, 1, "  (!p2) IFMUL.precise01 r9, r9, #0x3f000000\n"},
	    {0x00, TV_REGFORMAT_F32, 0, 0, ""},
	};
	for (auto &c : asCases) {
		// Copied out of the callback, since the state cannot be read after ConvertProgram returns.
		ZEL_UINT32 uFlags2 = 0;
		OperandRun r = RunOnBlock([&](ZOR_STATE *psState, CODEBLOCK *psBlock, OperandRun *) {
			INPUT_REGISTER sDest = RDst(0, 0xF, c.eFormat);
			sDest.byMod = c.byMod;
			sDest.bPrecise = c.bPrecise;
			sDest.bPreciseStrict = c.bPreciseStrict;
			ARG sArg;
			// r9 is temporary 0 channel x, the register the modifiers read and write back.
			InitInstArg(psState, ZOR_REGTYPE_TEMP, 9, &sArg);
			// Stands in for the instruction that wrote r9. It is never inserted into the block, so
			// it does not appear in the dump. It only supplies the negated predicate p2, which
			// each modifier instruction must carry too: without it, r9 would be changed even where
			// the write was skipped.
			INST *psWriter = AllocateInst(psState, nullptr);
			SetPredSrc(psState, psWriter, 2, ZEL_TRUE);
			ApplyDestModifiers(psState, psBlock, &sArg, &sDest, psWriter, 0);
			// No block owns the writer, so it is freed by hand.
			FreeInst(psState, psWriter);
			uFlags2 = psState->uFlags2;
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(r.sCode, c.pszCode) << static_cast<int>(c.byMod);
		// The flag is compared both ways: strict precision has to set it, and the other cases must
		// leave it clear.
		EXPECT_EQ((uFlags2 & ZOR_FLAGS2_PRECISE1_USED) != 0, c.bPreciseStrict != 0);
	}
}

// A mask with one bit gives that bit's index, so 1 is channel 0 and 8 is channel 3. Mask 3 has two
// bits and breaks the precondition, which is reported as an internal error and not as a user
// error.
TEST(DestModifiers, SingleChannelMasks)
{
	OperandRun r = RunOnBlock([&](ZOR_STATE *psState, CODEBLOCK *, OperandRun *) {
		EXPECT_EQ(GetSingleChannelIndex(psState, 1), 0U);
		EXPECT_EQ(GetSingleChannelIndex(psState, 8), 3U);
	});
	EXPECT_EQ(r.uCode, TV_OK);
	r = RunOnBlock([&](ZOR_STATE *psState, CODEBLOCK *, OperandRun *) { GetSingleChannelIndex(psState, 3); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
}

// The count is the highest register reached, plus one, plus one scratch: r5 gives 5 + 1 + 1 = 7.
// Loads write a run of elements, four to a register, from the first channel of the mask. Ten from
// r5.x reach r7, giving 9; twenty from r5.y fill channels 1 to 20, six registers up to r10, giving
// 12. The store of five elements from r2 reads r2 and r3, giving 5.
TEST(RegisterScan, CountsEveryRegisterAnInstructionReaches)
{
	struct {
		const char *pszName;
		std::function<void(Program &)> fnBody;
		ZEL_UINT32 uTemps;
		ZEL_UINT32 uPredicates;
	} asCases[] = {
	    {"HighestTemporaryPlusScratch", [](Program &p) { p.Add(TVOP_MOV, RDst(0, 0), {R(5)}); }, 7, 0},
	    {"LoadOfTenFromX",
	     [](Program &p) { p.Add(TVOP_MEMLD, RDst(5, 1), {R(0), R(0), R(0), R(0), Imm(10), R(0), R(0), R(0)}); }, 9,
	     0},
	    // Twenty elements from channel y need six registers.
	    {"LoadOfTwentyFromY",
	     [](Program &p) { p.Add(TVOP_MEMLD, RDst(5, 2), {R(0), R(0), R(0), R(0), Imm(20), R(0), R(0), R(0)}); }, 12,
	     0},
	    // An empty mask still writes the run from channel x.
	    {"LoadWithEmptyMask",
	     [](Program &p) { p.Add(TVOP_MEMLD, RDst(5, 0), {R(0), R(0), R(0), R(0), Imm(10), R(0), R(0), R(0)}); }, 9,
	     0},
	    {"FlatLoadWithEmptyMask", [](Program &p) { p.Add(TVOP_FLAT_MEMLD, RDst(5, 0), {R(0), R(0), Imm(5)}); }, 8, 0},
	    {"PredicateOnlyInThePredicateWord", [](Program &p) { p.Add(TVOP_NOP).uPredicate = Pred(3, 4); }, 1, 4},
	    {"TemporaryOnlyAsAnIndex",
	     [](Program &p) { p.Add(TVOP_MOV, RDst(0, 0), {Indexed(C(0), TVREG_RELATIVEINDEX_REGISTER, 6)}); }, 8, 0},
	    {"BurstStoreOfFive",
	     [](Program &p) { p.Add(TVOP_FLAT_MEMST, {R(0), R(0), Imm(5), R(2)}); }, 5, 0},
	};
	for (auto &c : asCases) {
		Program p;
		p.Func();
		p.Op(TVOP_RET);
		// The body is added after the return, so these cases also require that unreachable
		// instructions are counted.
		c.fnBody(p);
		TestContext sContext;
		ZEL_UINT32 uTemps = 0, uPreds = 0, uBase = 0;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(), p.First(), nullptr, [&](ZOR_STATE *psState) {
			uTemps = psState->uInputTempRegisterCount;
			uPreds = psState->uInputPredicateRegisterCount;
			uBase = psState->uInputTempRegisterBase;
		});
		ASSERT_EQ(r.uCode, TV_OK) << c.pszName << r.sPrinted;
		EXPECT_EQ(uTemps, c.uTemps) << c.pszName;
		EXPECT_EQ(uPreds, c.uPredicates) << c.pszName;
		EXPECT_EQ(uBase, 9U) << "the reserved temporaries 0-8 stay below the input temporaries";
	}
}

// Ranges are pairs of first output and end, the end excluded. The indexed write to output 10 falls
// into the third range, 8 to 16, and an index may reach any output there, so the liveness of the
// whole range must follow.
TEST(RegisterScan, IndexedOutputWritesMarkTheirRange)
{
	TALVERN_SHADER_OUTPUT_RANGE asRanges[3] = {{0, 4}, {4, 8}, {8, 16}};
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_VERTEX);
	sParams.uNumShaderOutputRanges = 3;
	sParams.psShaderOutputRanges = asRanges;
	// Output 9 is the only one of its range marked as accessed, which is enough to keep all eight.
	sParams.auAccessedOutputMask[0] = (1U << 9) | (1U << 1) | (1U << 5);
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	INPUT_REGISTER sIndexed = Indexed(Dst(TVREG_TYPE_OUTPUT, 10), TVREG_RELATIVEINDEX_A0X);
	p.Add(TVOP_MOV, sIndexed, {R(0)});
	// A direct write to output 5 must not mark the second range as indexed.
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_OUTPUT, 5), {R(0)});
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		EXPECT_NE(psState->uFlags & ZOR_FLAGS_INDEXED_OUTPUTS, 0U);
		// Only range 2 is accessed by index; it holds output 9, so it is kept live whole.
		ASSERT_EQ(psState->uAccessedOutputRangeCount, 1U);
		// The first pair is the range itself, 8 to 16. The second is its place when only live
		// outputs are counted: two are live below it, so its eight outputs take 2 to 10.
		const ZEL_UINT32 *pu = psState->auAccessedOutputRanges;
		// Outputs 1 and 5 are live below 8.
		EXPECT_EQ(std::vector<ZEL_UINT32>(pu, pu + 4), (std::vector<ZEL_UINT32>{8, 16, 2, 10}));
		EXPECT_EQ(psState->auShaderOutputsLive[0], (1U << 1) | (1U << 5) | 0xFF00U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

// Intermediate register 15 is 9 + 4 x 1 + 2, so its entry must name temporary 1 channel 2. The
// program only reads that temporary, and bWritten therefore stays false.
TEST(InputRegisterMap, RecordsWhichInputRegisterEachIntermediateRegisterHolds)
{
	Program p;
	p.Func();
	p.Add(TVOP_IFNZBIT, {R(1, "xyzw")});
	p.Op(TVOP_ENDIF);
	p.Op(TVOP_RET);
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	// Requests the check for uninitialised temporaries, for which the map read below is needed.
	sParams.uCompilerFlags2 = TV2_ERRORCHECK_UNINITIALISED_TEMPS;
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		// A fatal check, because the lookup that follows dereferences the map.
		ASSERT_NE(psState->apsInputRegMap, nullptr);
		const INPUT_REG_MAP_ENTRY *psEntry = static_cast<const INPUT_REG_MAP_ENTRY *>(
		    TreeMapGetUInt(psState->apsInputRegMap[ZOR_REGTYPE_TEMP], 15));
		ASSERT_NE(psEntry, nullptr);
		EXPECT_EQ(psEntry->sInputReg.uNum, 1U);
		EXPECT_EQ(psEntry->uChan, 2U);
		EXPECT_FALSE(psEntry->bWritten);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

} // namespace
