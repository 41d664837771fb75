// Vertex-generating shaders' outputs and inputs: which register each output
// lands in, scratch registers for outputs nobody reads, the output fixed
// register, geometry emits and vertex input registers.
#include <gtest/gtest.h>

#include "frontend/converters.h"
#include "ir/fixed_reg.h"
#include "ir/shader_state.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

ConvertResult Convert(Program &sProg, ZEL_UINT32 eShaderType, std::initializer_list<ZEL_UINT32> auRead,
                      const std::function<void(ZOR_STATE *)> &fnInspect)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	for (ZEL_UINT32 &uWord : sParams.auAccessedOutputMask) {
		uWord = 0;
	}
	for (ZEL_UINT32 uOut : auRead) {
		sParams.auAccessedOutputMask[uOut / 32] |= 1U << (uOut % 32);
	}
	return ConvertProgram(sContext, sParams, sProg.First(), nullptr, fnInspect);
}

std::string OutputArg(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 uChan)
{
	INPUT_REGISTER sOut = Dst(TVREG_TYPE_OUTPUT, uNum);
	ARG sArg;
	GetShaderOutputArg(psState, psState->psMainFirstFragment->sCfg.psEntry, &sArg, &sOut, uChan, ZEL_FALSE);
	return DumpArg(&sArg);
}

TEST(VertexOutputs, LiveOutputsArePackedAndUnreadOnesGoToScratch)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_VERTEX, {0, 1, 4, 5, 9}, [](ZOR_STATE *psState) {
		const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		EXPECT_EQ(psVS->uNumOutputs, 5U);
		EXPECT_EQ(psVS->uVertexShaderOutputRegCount, 5U);
		ZEL_UINT32 uBase = psVS->uOutputRegBase;
		// Output 9 is channel 1 of register 8; it packs to position 4.
		EXPECT_EQ(OutputArg(psState, 8, 1), "r" + std::to_string(uBase + 4));
		EXPECT_EQ(OutputArg(psState, 4, 1), "r" + std::to_string(uBase + 3));
		// Output 2 is not read: a scratch register, the same each time.
		std::string sScratch = OutputArg(psState, 0, 2);
		EXPECT_EQ(OutputArg(psState, 0, 2), sScratch);
		EXPECT_GE(std::stoul(sScratch.substr(1)), uBase + 5);
		ASSERT_NE(psVS->psOutputFixedReg, nullptr);
		EXPECT_EQ(psVS->psOutputFixedReg->uConsecutiveRegsCount, 5U);
		EXPECT_EQ(psVS->psOutputFixedReg->sPReg.uType, ZOR_REGTYPE_VSOUTPUT);
		EXPECT_EQ(psVS->psOutputFixedReg->auVRegNum[4], uBase + 4);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

TEST(GeometryOutputs, EmitsCarryTheOutputsAndChainInOrder)
{
	Program p;
	p.Func();
	p.Op(TVOP_EMIT).Op(TVOP_CUT);
	p.Op(TVOP_RET);
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_GEOMETRY, {0, 5, 131}, {});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// Outputs 0, 5 and 131 are r15, r20 and r146 (after the geometry entry's
	// two temporaries); the CUT carries none.
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\n"
	                   "B0:\n  IMOV r147, #0x0\n  op160 r147, r147, r15, r20, r146\n  op160 r147, r147\n  -> B1\n"
	                   "B1:\n  exit\n");
}

// A vertex input scalar is 4 x register + channel: v31.w is scalar 127, the
// last there is; a program that names v32 (scalar 128 on) is refused.
TEST(VertexInputs, ScalarsEndAt127)
{
	struct Case {
		ZEL_UINT32 uNum;
		const char *pszSwiz;
		bool bOk;
	};
	const Case asCases[] = {{31, "wwww", true}, {31, "xyzw", true}, {32, "xxxx", false}};
	for (const Case &c : asCases) {
		Program p;
		p.Func();
		p.Add(TVOP_MOV, RDst(0), {Src(TVREG_TYPE_VERTEXINPUT, c.uNum, c.pszSwiz)});
		p.Op(TVOP_RET);
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_VERTEX, {}, {});
		SCOPED_TRACE(testing::Message() << "v" << c.uNum << "." << c.pszSwiz);
		if (c.bOk) {
			EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
			EXPECT_EQ(r.sIrReport, "");
		} else {
			// The program's register count already passes the scalars there are.
			EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
			EXPECT_NE(r.sPrinted.find("Too many vertex input registers."), std::string::npos) << r.sPrinted;
		}
	}
}

} // namespace
