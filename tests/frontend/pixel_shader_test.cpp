// Pixel shaders through conversion: inputs iterate through the W and position
// set up with the main function, colour outputs reach the output-buffer
// registers, and depth, stencil and coverage mask leave in one feedback.
#include <gtest/gtest.h>

#include "base/state_flags.h"
#include "frontend/operand_helpers.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

ConvertResult ConvertPixel(Program &sProg, const std::function<void(TALVERN_COMPILE_PARAMS &)> &fnParams = {},
                           const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
	if (fnParams) {
		fnParams(sParams);
	}
	return ConvertProgram(sContext, sParams, sProg.First(), nullptr, fnInspect);
}

// Until the arithmetic converters land, programs here write their outputs
// after RET: the register scan still records them, and the tail must
// handle them.
TEST(PixelShader, EntrySetUpMakesWPositionAndOutputRegisters)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p, {}, [](ZOR_STATE *psState) {
		const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		// W exists before any other input.
		ASSERT_EQ(psPS->uInputCount, 1U);
		EXPECT_EQ(PIXELSHADER_INPUT_FROM_ENTRY(psPS->sInputList.psHead)->eIterationType, TALVERN_ITERATION_TYPE_W);
		ASSERT_NE(psPS->psPositionFixedReg, nullptr);
		EXPECT_EQ(psPS->psPositionFixedReg->sPReg.uType, ZOR_REGTYPE_POSITION);
		ASSERT_NE(psPS->psOutAccumBufferFixedReg, nullptr);
		ASSERT_NE(psPS->psInAccumBufferFixedReg, nullptr);
		EXPECT_EQ(psPS->psOutAccumBufferFixedReg->uConsecutiveRegsCount, 8U);
		EXPECT_EQ(psPS->psOutAccumBufferFixedReg->auVRegNum[0], psPS->uHwPixelOutputTempReg);
		EXPECT_EQ(psPS->eMSAAFirstPhaseMode, ZOR_MSAA_MODE_PIXEL);
		EXPECT_EQ(psState->uFlags & ZOR_FLAGS_FEEDBACK_SPLIT, 0U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(r.sDump,
	          "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  IMOVPRED p1, #0x1\n  -> B1\n"
	                  "B1:\n  exit\n");
}

TEST(PixelShader, StencilWriteLeavesInASplitFeedback)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, ZOR_PIXEL_OUTPUT_STENCIL_REF, 0x1, TV_REGFORMAT_U32),
	      {R(1, "xyzw", TV_REGFORMAT_U32)});
	ConvertResult r = ConvertPixel(p, {}, [](ZOR_STATE *psState) {
		EXPECT_TRUE(psState->sShader.psPS->bWritesStencilOutput);
		EXPECT_NE(psState->uFlags & ZOR_FLAGS_FEEDBACK_SPLIT, 0U);
		ASSERT_NE(psState->psPreFeedbackBlock, nullptr);
		EXPECT_NE(psState->psPreFeedbackBlock->uFlags & ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(r.sDump,
	          // The stencil written only after RET reads as 0; it is shifted into place.
	          "func MAIN FUNCTION (nesting 0)\n"
	          "B0:\n  IMOVPRED p1, #0x1\n  IMOV r97, #0x0\n  -> B1\n"
	          "B1:\n  op111 r98, r97, #0x0\n  op178 #0x1, r98, -\n  -> B2\n"
	          "B2:\n  exit\n");
}

TEST(PixelShader, DepthStartsAsTheIteratedDepthAndIsFedBack)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, ZOR_PIXEL_OUTPUT_DEPTH, 0x1), {R(0)});
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, ZOR_PIXEL_OUTPUT_COVERAGE_MASK, 0x1, TV_REGFORMAT_U32),
	      {R(1, "xyzw", TV_REGFORMAT_U32)});
	ConvertResult r = ConvertPixel(p);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(r.sDump,
	          // r24 is the position, r98..r100 the depth coefficients.
	          "func MAIN FUNCTION (nesting 0)\n"
	          "B0:\n  op161 r101, -, -, -, -, r24, -, -, -, r98, r99, r100\n  IMOV r97, r101\n"
	          "  IMOV r103, #0x0\n  -> B1\n"
	          "B1:\n  IMOVPRED p1, #0x1\n  -> B2\n"
	          "B2:\n  op111 r104, r103, #0x8\n  op178 #0x1, r104, r97\n  -> B3\n"
	          "B3:\n  exit\n");
}

TEST(PixelShader, LinkRegistersAndSampleRate)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_LINK_OUT, 1, 0x1), {R(0)});
	ConvertResult r = ConvertPixel(
	    p, [](TALVERN_COMPILE_PARAMS &s) { s.eMSAAMode = 2; },
	    [](ZOR_STATE *psState) {
		    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		    EXPECT_EQ(psPS->eMSAAFirstPhaseMode, 2U);
		    EXPECT_NE(psState->apsProgram[PROGRAM_MAIN_SAMPLERATE], nullptr);
		    ASSERT_GT(psState->uInputLinkInOutRegisterCount, 1U);
		    ASSERT_NE(psPS->psPixelLinkInFixedReg, nullptr);
		    EXPECT_EQ(psPS->psPixelLinkInFixedReg->uConsecutiveRegsCount, 4U * psState->uInputLinkInOutRegisterCount);
		    EXPECT_EQ(psPS->psPixelLinkInFixedReg->auVRegNum[5], psPS->uPSLinkVRegStartNum + 5U);
		    EXPECT_EQ(psPS->psPixelLinkOutFixedReg, nullptr);
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// EVALVARYING_CENTROID iterates each read varying component at the centroid
// (sample mode 2) and moves it into the destination channel.
TEST(PixelShader, CentroidEvaluationIteratesAtTheCentroid)
{
	Program p;
	p.Func();
	p.Add(TVOP_EVALVARYING_CENTROID, RDst(0, 0x3), {Src(TVREG_TYPE_VARYING, 1, "zwzw")});
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p, {}, [](ZOR_STATE *psState) {
		size_t uIterations = 0;
		for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IFITERATIONP].psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			EXPECT_EQ(INST_FROM_OPCODE_ENTRY(psEntry)->u.psIteration->eSampleMode, 2U);
			uIterations++;
		}
		EXPECT_EQ(uIterations, 2U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// A varying is evaluated only from a varying.
TEST(PixelShader, CentroidEvaluationRefusesOtherSources)
{
	Program p;
	p.Func();
	p.Add(TVOP_EVALVARYING_CENTROID, RDst(0, 0x1), {R(1)});
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p);
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
}

// SAVEMASK with an integer destination converts as with a float one.
TEST(PixelShader, SaveMaskTakesAnIntegerDestination)
{
	Program p;
	p.Func();
	p.Add(TVOP_SAVEMASK, RDst(0, 0x3, TV_REGFORMAT_U32), {Imm(3)});
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// KPLT of a value known only at run time, with discards that end the program.
TEST(PixelShader, DiscardThatEndsTheProgramConverts)
{
	Program p;
	p.Func();
	p.Add(TVOP_KPLT, {C(0)});
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(
	    p, [](TALVERN_COMPILE_PARAMS &sParams) { sParams.uCompilerFlags |= TV_DISCARD_IS_PROGRAM_EXIT; },
	    [](ZOR_STATE *psState) {
		    EXPECT_NE(psState->uFlags & ZOR_FLAGS_PS_DISCARD, 0U);
		    EXPECT_NE(psState->asOpcodeInstList[IISPCFB].psHead, nullptr);
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// KILLP makes one discard point per channel except a channel whose
// selectors in all three sources repeat an earlier channel's (the operator's
// swizzle counts too): with a constant operator one compare each, with an
// operator read at run time six compares (operators 1 to 6) each.
TEST(PixelShader, KillpSkipsOnlyChannelsRepeatedInEverySource)
{
	struct Case {
		const char *pszSrc0;
		const char *pszSrc1;
		const char *pszOp;
		bool bRunTime;
		ZEL_UINT32 uPoints;
	};
	const Case asCases[] = {
	    {"xxyy", "xyxy", "xxxx", false, 4}, {"xxxx", "xxyy", "xxxx", false, 2}, {"xyxy", "xyxy", "xxxx", false, 2},
	    {"xxxx", "xxxx", "xxxx", false, 1}, {"xxxx", "xxxx", "xyzw", false, 4}, {"xxxx", "xxxx", "xyxy", true, 2},
	    {"xxyy", "xxyy", "xxxx", true, 2},  {"xxxx", "xxxx", "xxxx", true, 1},
	};
	for (const Case &c : asCases) {
		Program p;
		p.Func();
		INPUT_REGISTER sOp = c.bRunTime ? R(2, c.pszOp) : CompOp(4);
		sOp.u.uSwiz = Swiz(c.pszOp);
		p.Add(TVOP_KILLP, {R(0, c.pszSrc0), R(1, c.pszSrc1), sOp});
		p.Op(TVOP_RET);
		ZEL_UINT32 uCompares = 0;
		ConvertResult r = ConvertPixel(p, {}, [&](ZOR_STATE *psState) {
			ForAllInstsWithOpcode(
			    psState, IFCOMP, [](ZOR_STATE *, INST *, void *pv) { ++*static_cast<ZEL_UINT32 *>(pv); }, &uCompares);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(r.sIrReport, "");
		EXPECT_EQ(uCompares, c.uPoints * (c.bRunTime ? 6U : 1U))
		    << c.pszSrc0 << " " << c.pszSrc1 << " " << c.pszOp << (c.bRunTime ? " at run time" : "");
	}
}

} // namespace
