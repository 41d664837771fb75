// Shared by the division tests: the quotient and remainder each width and
// signedness must give, and a fixture that runs a function on many input
// sets in the interpreter.
#ifndef ZOR_TESTS_OPT_DIVISION_FIXTURE_H
#define ZOR_TESTS_OPT_DIVISION_FIXTURE_H

#include <vector>

#include "support/interp/interp.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

// Instances of one interpreter run: enough to share the set-up, few enough to
// keep its memory small.
inline constexpr ZEL_UINT32 kInstancesPerRun = 2048;

struct DivOp {
	IOPCODE eOpcode;
	ZEL_UINT32 uWidth;
	bool bSigned;
};

inline const DivOp g_asNarrowOps[] = {
    {IUDIVMOD8, 8, false}, {IIDIVMOD8, 8, true}, {IUDIVMOD16, 16, false}, {IIDIVMOD16, 16, true}};

inline ZEL_UINT64 WidthMask(ZEL_UINT32 uWidth)
{
	return uWidth == 64 ? ~0ULL : (1ULL << uWidth) - 1;
}

inline ZEL_INT64 SignExtend(ZEL_UINT64 uValue, ZEL_UINT32 uWidth)
{
	uValue &= WidthMask(uWidth);
	if (uWidth < 64 && ((uValue >> (uWidth - 1)) & 1) != 0) {
		uValue |= ~WidthMask(uWidth);
	}
	return static_cast<ZEL_INT64>(uValue);
}

// What the expansion must give, cut to the width; bOpen where the languages
// leave the result undefined and the expansion's answer is not checked.
struct Expected {
	ZEL_UINT64 uQuot = 0;
	ZEL_UINT64 uRem = 0;
	bool bOpen = false;
};

inline Expected ExpectedDivision(const DivOp &sOp, ZEL_UINT64 uA, ZEL_UINT64 uB)
{
	Expected sOut;
	ZEL_UINT64 uMask = WidthMask(sOp.uWidth);
	ZEL_INT64 iMax = static_cast<ZEL_INT64>(uMask >> 1);
	if (!sOp.bSigned) {
		uA &= uMask;
		uB &= uMask;
		sOut.uQuot = uB == 0 ? uMask : uA / uB;
		sOut.uRem = uB == 0 ? uMask : uA % uB;
		return sOut;
	}
	ZEL_INT64 iA = SignExtend(uA, sOp.uWidth);
	ZEL_INT64 iB = SignExtend(uB, sOp.uWidth);
	ZEL_INT64 iQuot;
	ZEL_INT64 iRem;
	if (iB == 0 && sOp.uWidth == 64) {
		// The unsigned form's all ones, negated for a negative dividend.
		iQuot = iA < 0 ? 1 : -1;
		iRem = iQuot;
	} else if (iB == 0) {
		iQuot = iMax;
		iRem = iMax;
		if (iA < 0) {
			// 32 and 64 bits negate both; the narrow forms saturate the
			// quotient and keep the table's remainder.
			iQuot = sOp.uWidth >= 32 ? -iMax : -iMax - 1;
			iRem = sOp.uWidth >= 32 ? -iMax : iMax;
		}
	} else if (iA == -iMax - 1 && iB == -1) {
		sOut.bOpen = sOp.uWidth < 32;
		iQuot = iA;
		iRem = 0;
	} else {
		iQuot = iA / iB;
		iRem = iA % iB;
	}
	sOut.uQuot = static_cast<ZEL_UINT64>(iQuot) & uMask;
	sOut.uRem = static_cast<ZEL_UINT64>(iRem) & uMask;
	return sOut;
}

class DivisionTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
		});
	}

	// The checker walks every register ever made: sweeps that build many
	// functions check the first few.
	void CheckIrOfFirstFunctions()
	{
		if (uIrChecksLeft > 0) {
			uIrChecksLeft--;
			EXPECT_IR_VALID(psState);
		}
	}
	ZEL_UINT32 uIrChecksLeft = 6;

	// Runs psFunc once per input set (after psFirst, in the same instances,
	// when given) and returns each set's outputs, ZOR_UNDEF for an undefined one.
	void RunSets(const FUNC *psFunc, const std::vector<std::vector<ZEL_UINT32>> &aauInputs,
	             std::vector<std::vector<ZEL_UINT32>> *paauOutputs, const FUNC *psFirst = nullptr,
	             const std::vector<std::vector<ZEL_UINT32>> *paauFirstInputs = nullptr)
	{
		paauOutputs->assign(aauInputs.size(), std::vector<ZEL_UINT32>());
		for (size_t uBase = 0; uBase < aauInputs.size(); uBase += kInstancesPerRun) {
			ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(
			    aauInputs.size() - uBase < kInstancesPerRun ? aauInputs.size() - uBase : kInstancesPerRun);
			Interp sInterp(psState, uCount);
			sInterp.SetStepLimit(100000);
			if (psFirst != nullptr) {
				for (ZEL_UINT32 uInst = 0; uInst < uCount; uInst++) {
					const std::vector<ZEL_UINT32> &auIn = (*paauFirstInputs)[uBase + uInst];
					for (ZEL_UINT32 uIn = 0; uIn < auIn.size(); uIn++) {
						sInterp.SetInput(uInst, uIn, auIn[uIn]);
					}
				}
				InterpResult sFirst = sInterp.Run(psFirst);
				ASSERT_TRUE(sFirst.Ok()) << sFirst.Describe();
			}
			for (ZEL_UINT32 uInst = 0; uInst < uCount; uInst++) {
				const std::vector<ZEL_UINT32> &auIn = aauInputs[uBase + uInst];
				for (ZEL_UINT32 uIn = 0; uIn < auIn.size(); uIn++) {
					sInterp.SetInput(uInst, uIn, auIn[uIn]);
				}
			}
			InterpResult sResult = sInterp.Run(psFunc);
			ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
			for (ZEL_UINT32 uInst = 0; uInst < uCount; uInst++) {
				for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
					InterpValue sValue = sInterp.Output(uInst, uOut);
					(*paauOutputs)[uBase + uInst].push_back(sValue.bDefined ? sValue.uBits : ZOR_UNDEF);
				}
			}
		}
	}


	// RunSets with one input, each of auValues in turn.
	void RunOnEach(const FUNC *psFunc, const std::vector<ZEL_UINT64> &auValues,
	               std::vector<std::vector<ZEL_UINT32>> *paauOutputs)
	{
		std::vector<std::vector<ZEL_UINT32>> aauInputs;
		for (ZEL_UINT64 uValue : auValues) {
			aauInputs.push_back({static_cast<ZEL_UINT32>(uValue)});
		}
		RunSets(psFunc, aauInputs, paauOutputs);
	}
};

#endif // ZOR_TESTS_OPT_DIVISION_FIXTURE_H
