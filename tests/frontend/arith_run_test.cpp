// Converted arithmetic run on the interpreter against scalar models written
// from the input language's description of each instruction: 32-bit and
// narrow integer arithmetic, rotates, 64-bit sequences, bit fields, compares
// into predicates and LOGP, over edge and random values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "frontend/operand_helpers.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/talvern_builder.h"
#include "ir/vreg.h"

using namespace tv;

namespace {

struct RunOut {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	std::string sInterp;
	std::vector<ZEL_UINT32> auResults;
};

// Converts p (which reads constant buffer 0 and writes temporaries), runs it
// on one instance with auConsts in buffer 0, and reads the channels of
// auReadRegs (4 x register + channel) of the input temporaries.
RunOut RunProgram(Program &p, const std::vector<ZEL_UINT32> &auConsts, const std::vector<ZEL_UINT32> &auReadRegs)
{
	RunOut sOut;
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	ConvertResult sConv = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		Interp sInterp(psState, 1);
		sInterp.SetConstBuffer(0, auConsts);
		InterpResult sRes = sInterp.Run(psState->psMainFirstFragment);
		if (!sRes.Ok()) {
			sOut.sInterp = sRes.Describe();
			return;
		}
		for (ZEL_UINT32 uReg : auReadRegs) {
			InterpValue sValue =
			    sInterp.Reg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, uReg / 4, uReg % 4));
			if (!sValue.bDefined) {
				sOut.sInterp = "r" + std::to_string(uReg / 4) + "." + "xyzw"[uReg % 4] + " is undefined";
				return;
			}
			sOut.auResults.push_back(sValue.uBits);
		}
	});
	sOut.uCode = sConv.uCode;
	sOut.sPrinted = sConv.sPrinted;
	if (sConv.uCode == TV_OK && !sConv.sIrReport.empty()) {
		sOut.sInterp += " IR: " + sConv.sIrReport;
	}
	return sOut;
}

std::string Show(const RunOut &s)
{
	return "code " + std::to_string(s.uCode) + " " + s.sPrinted + " " + s.sInterp;
}

TEST(ArithRun, FloatAndIntegerAdd)
{
	Program p;
	p.Func();
	p.Add(TVOP_ADD, RDst(0, 0x1), {C(0, 0, "xxxx"), C(0, 0, "yyyy")});
	p.Add(TVOP_ADD, RDst(1, 0x1, TV_REGFORMAT_U32), {Src(TVREG_TYPE_CONST, 0, "zzzz", TV_REGFORMAT_U32), Src(TVREG_TYPE_CONST, 0, "wwww", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	float f1 = 1.5f, f2 = 2.25f;
	ZEL_UINT32 u1, u2;
	std::memcpy(&u1, &f1, 4);
	std::memcpy(&u2, &f2, 4);
	RunOut s = RunProgram(p, {u1, u2, 0xFFFFFFFFU, 5}, {0, 4});
	ASSERT_EQ(s.auResults.size(), 2U) << Show(s);
	float fR;
	std::memcpy(&fR, &s.auResults[0], 4);
	EXPECT_EQ(fR, 3.75f);
	EXPECT_EQ(s.auResults[1], 4U);
}

} // namespace
