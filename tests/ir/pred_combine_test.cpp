// The predicate combination expanded into selects, a bitwise operation and a
// compare computes what it did, for every mode, negation, value test and
// kind of source, predicated or not.
#include <string>

#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/pred_combine.h"
#include "ir/test_type.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// One point of the grid. The three numbers go unchanged into the words of the instruction's
// record, abPredicateSource says for each source whether it is a predicate or a plain value, and
// bPredicated adds a guard and an old result.
struct CombineCase {
	ZEL_UINT32 uMode;
	ZEL_UINT32 uNegate;
	ZEL_UINT32 uValueTest;
	bool abPredicateSource[2];
	bool bPredicated;
};

std::string Describe(const CombineCase &sCase)
{
	// Gives for example "mode 2 negate 0 test 1 pv predicated" for a predicate first source and a
	// value second source.
	return "mode " + std::to_string(sCase.uMode) + " negate " + std::to_string(sCase.uNegate) + " test " +
	       std::to_string(sCase.uValueTest) + (sCase.abPredicateSource[0] ? " p" : " v") +
	       (sCase.abPredicateSource[1] ? "p" : "v") + (sCase.bPredicated ? " predicated" : "");
}

class ProgramMaker {
public:
	ProgramMaker(ZOR_STATE *psStateIn, IrBuilder &BIn) : psState(psStateIn), B(BIn) {}

	ARG Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		return sArg;
	}
	// x & uMask, and with bPredicate whether that is non-zero.
	ARG Operand(CODEBLOCK *psBlock, const ARG &sInput, ZEL_UINT32 uMask, bool bPredicate)
	{
		// With uMask 6, input 5 gives the value 4 or a true predicate, and input 1 gives 0 or a
		// false one.
		ARG sMasked = MakeNewTempArg(psState);
		ARG sMask = Imm(uMask);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sMasked, &sInput, &sMask);
		if (!bPredicate) {
			return sMasked;
		}
		ARG sPred;
		ARG sZero = Imm(0);
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_NEQ, &sMasked, &sZero);
		return sPred;
	}

	ZOR_STATE *psState;
	IrBuilder &B;
};

TEST(PredCombineTest, ExpansionComputesTheCombinedPredicate)
{
	std::vector<CombineCase> asCases;
	for (ZEL_UINT32 uMode = 1; uMode <= 3; uMode++) {
		for (ZEL_UINT32 uNegate = 0; uNegate <= 1; uNegate++) {
			for (ZEL_UINT32 uValueTest = 1; uValueTest <= 2; uValueTest++) {
				// Bit 0 makes the first source a predicate, bit 1 the second, and bit 2 predicates
				// the combination, so 5 is a predicated "pv". With 3 modes, 2 negations and 2
				// value tests this makes 96 cases.
				for (ZEL_UINT32 uKinds = 0; uKinds < 8; uKinds++) {
					asCases.push_back({uMode, uNegate, uValueTest, {(uKinds & 1) != 0, (uKinds & 2) != 0},
					                   (uKinds & 4) != 0});
				}
			}
		}
	}
	ZEL_UINT64 uSeed = 1;
	for (const CombineCase &sCase : asCases) {
		SCOPED_TRACE(Describe(sCase));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		HarnessReport sReport;
		ASSERT_EQ(sState.Run([&] {
			IrBuilder B(psState);
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			ProgramMaker M(psState, B);
			FUNC *psFunc = B.Func(2);
			CODEBLOCK *psBody = B.Block(psFunc, 0);
			B.Uncond(psBody, B.Block(psFunc, 1));
			std::vector<ARG> asIn;
			for (ZEL_UINT32 uTemp : B.Params(psFunc, true, 4)) {
				// A placeholder that makes room in the vector; the next line turns it into the
				// parameter's temporary.
				asIn.push_back(M.Imm(0));
				InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &asIn.back());
			}
			ARG sOut;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, B.Params(psFunc, false, 1)[0], &sOut);

			// Mask 6 keeps two bits, so both sources can be non-zero without sharing a bit, as 2
			// and 4 are. Combining their bits then differs from combining their truth.
			ARG sFirst = M.Operand(psBody, asIn[0], 6, sCase.abPredicateSource[0]);
			ARG sSecond = M.Operand(psBody, asIn[1], 6, sCase.abPredicateSource[1]);
			ARG sResult = MakeNewPredicateArg(psState);
			INST *psCombine = EmitInst2Src(psState, psBody, nullptr, nullptr, IPREDCOMBINE, &sResult, &sFirst, &sSecond);
			psCombine->u.psPredCombine->uWord0 = sCase.uMode;
			psCombine->u.psPredCombine->uWord1 = sCase.uNegate;
			psCombine->u.psPredCombine->uWord2 = sCase.uValueTest;
			if (sCase.bPredicated) {
				ARG sWhen = M.Operand(psBody, asIn[2], 1, true);
				ARG sOld = M.Operand(psBody, asIn[3], 1, true);
				// The combination must come after what it reads.
				RemoveInst(psState, psBody, psCombine);
				AppendInst(psState, psBody, psCombine);
				SetPredSrc(psState, psCombine, sWhen.uNumber, ZEL_FALSE);
				// Where the guard is false the result keeps sOld, so the expansion has to carry
				// over the guard and the old value as well.
				SetPartialDest(psState, psCombine, 0, &sOld);
			}
			ARG sOne = M.Imm(1);
			ARG sZero = M.Imm(0);
			// The select turns the predicate into 1 or 0 in the function's output, which makes the
			// combination's result visible outside the function.
			INST *psSelect = AllocateInst(psState, nullptr);
			SetOpcode(psState, psSelect, IMOVC_PRED);
			SetDestFromArg(psState, psSelect, 0, &sOut);
			SetSrcFromArg(psState, psSelect, 0, &sResult);
			SetSrcFromArg(psState, psSelect, 1, &sOne);
			SetSrcFromArg(psState, psSelect, 2, &sZero);
			AppendInst(psState, psBody, psSelect);

			HarnessCase sHarness;
			sHarness.psMain = psFunc;
			sHarness.uSeed = uSeed++;
			sReport = CheckPassKeepsMeaning(psState, sHarness,
			                                [&](ZOR_STATE *psPassState) { ExpandPredCombine(psPassState, psCombine); });
			// Equal results alone would also come from an expansion that did nothing, so the
			// opcode has to be gone as well.
			EXPECT_FALSE(AnyInstWithOpcode(psState, IPREDCOMBINE));
			EXPECT_IR_VALID(psState);
			B.ReleaseAll();
		}),
		          TV_OK);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
	}
}

} // namespace
