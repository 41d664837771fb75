// Fixture for the interpreter's tests: the IR fixture with chains in SSA
// form, and one-instruction programs whose sources are the function's
// inputs and whose destinations are its outputs.
#ifndef ZOR_TESTS_MODEL_INTERP_FIXTURE_H
#define ZOR_TESTS_MODEL_INTERP_FIXTURE_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/interp/interp.h"
#include "support/interp/ir_print.h"
#include "support/ir_builder.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

inline ZEL_UINT32 F(float fValue)
{
	return InterpFloatBits(fValue);
}

// Float bit patterns the tests name.
const ZEL_UINT32 ONE = 0x3F800000U;
const ZEL_UINT32 QNAN = 0x7FC00000U;
const ZEL_UINT32 NAN_PAYLOAD = 0x7F800001U;
const ZEL_UINT32 POS_INF = 0x7F800000U;
const ZEL_UINT32 NEG_INF = 0xFF800000U;
const ZEL_UINT32 NEG_ZERO = 0x80000000U;
const ZEL_UINT32 DENORM = 0x00000001U;

// What a one-instruction program gave in instance 0.
struct OpRun {
	InterpResult sResult;
	std::vector<InterpValue> asDests;
	std::map<std::string, ZEL_UINT32> mOpenResults;

	// Destination 0 became undefined because its result is open, for the
	// reason that contains pszWhat.
	bool Open(const char *pszWhat) const
	{
		if (asDests.empty() || asDests[0].bDefined) {
			return false;
		}
		for (const auto &sOpen : mOpenResults) {
			if (sOpen.first.find(pszWhat) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	ZEL_UINT32 Dest(ZEL_UINT32 uDest = 0) const { return asDests.at(uDest).uBits; }
};

// One instruction's sources and expected destinations.
struct OpCase {
	const char *pszName;
	IOPCODE eOpcode;
	std::vector<ZEL_UINT32> auSrcs;
	std::vector<ZEL_UINT32> auExpected;
	std::function<void(INST *)> fnSetup;
};

class InterpTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
		});
	}

	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}
	ARG Temp(ZEL_UINT32 uNumber) { return Arg(ZOR_REGTYPE_TEMP, uNumber); }
	ARG Imm(ZEL_UINT32 uValue) { return Arg(ZOR_REGTYPE_IMMEDIATE, uValue); }

	// A function with uInputs inputs and uOutputs outputs whose single block
	// holds one instruction of eOpcode: sources are the inputs in order and
	// destinations the outputs. fnSetup then adjusts the instruction.
	FUNC *OneInst(IOPCODE eOpcode, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs, const std::function<void(INST *)> &fnSetup,
	              INST **ppsInst = nullptr)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, uInputs);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, uOutputs);
			INST *psInst = B.Inst(eOpcode);
			if (psInst->uArgumentCount < uInputs) {
				SetArgumentCount(psState, psInst, uInputs);
			}
			SetDestCount(psState, psInst, uOutputs);
			for (ZEL_UINT32 uIn = 0; uIn < uInputs; uIn++) {
				SetSrc(psState, psInst, uIn, ZOR_REGTYPE_TEMP, auIn[uIn]);
			}
			for (ZEL_UINT32 uOut = 0; uOut < uOutputs; uOut++) {
				SetDest(psState, psInst, uOut, ZOR_REGTYPE_TEMP, auOut[uOut]);
			}
			if (fnSetup) {
				fnSetup(psInst);
			}
			AppendInst(psState, psFunc->sCfg.psEntry, psInst);
			if (ppsInst != nullptr) {
				*ppsInst = psInst;
			}
		});
		return psFunc;
	}

	// Runs a function in one instance with the given inputs.
	OpRun RunFunc(const FUNC *psFunc, const std::vector<ZEL_UINT32> &auInputs)
	{
		Interp sInterp(psState, 1);
		for (ZEL_UINT32 uIn = 0; uIn < auInputs.size(); uIn++) {
			sInterp.SetInput(0, uIn, auInputs[uIn]);
		}
		OpRun sRun;
		sRun.sResult = sInterp.Run(psFunc);
		for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
			sRun.asDests.push_back(sInterp.Output(0, uOut));
		}
		sRun.mOpenResults = sInterp.mOpenResults;
		return sRun;
	}

	// One instruction on the given source values.
	OpRun RunOp(IOPCODE eOpcode, const std::vector<ZEL_UINT32> &auSrcs, ZEL_UINT32 uDests = 1,
	            const std::function<void(INST *)> &fnSetup = nullptr)
	{
		FUNC *psFunc = OneInst(eOpcode, static_cast<ZEL_UINT32>(auSrcs.size()), uDests, fnSetup);
		return RunFunc(psFunc, auSrcs);
	}

	void CheckOps(const std::vector<OpCase> &asCases)
	{
		for (const OpCase &sCase : asCases) {
			ZEL_UINT32 uDests = static_cast<ZEL_UINT32>(sCase.auExpected.size());
			OpRun sRun = RunOp(sCase.eOpcode, sCase.auSrcs, uDests, sCase.fnSetup);
			EXPECT_TRUE(sRun.sResult.Ok()) << sCase.pszName << ": " << sRun.sResult.Describe();
			for (ZEL_UINT32 uDest = 0; uDest < uDests && sRun.sResult.Ok(); uDest++) {
				EXPECT_EQ(sRun.Dest(uDest), sCase.auExpected[uDest]) << sCase.pszName << ", destination " << uDest;
			}
		}
	}

	// Setups.
	std::function<void(INST *)> Test(TEST_TYPE eTest)
	{
		return [this, eTest](INST *psInst) { SetInstTestType(psState, psInst, eTest); };
	}
	std::function<void(INST *)> Negate(ZEL_UINT32 uArg)
	{
		return [this, uArg](INST *psInst) { SetNegateModifier(psState, psInst, uArg, ZEL_TRUE); };
	}
	std::function<void(INST *)> Saturate()
	{
		return [this](INST *psInst) { SetDestModFlag(psState, psInst); };
	}
};

#define EXPECT_RAN(sRun) EXPECT_TRUE((sRun).sResult.Ok()) << (sRun).sResult.Describe()

#endif // ZOR_TESTS_MODEL_INTERP_FIXTURE_H
