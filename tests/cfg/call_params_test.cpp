// Function inputs that every call gives the same known value, and the moves
// that replace a call's operands when the program leaves SSA form.
#include "cfg/call_params.h"
#include "cfg/dce.h"
#include "cfg/program_fixture.h"
#include "cfg/ssa.h"
#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"
#include "ir/reg_groups.h"
#include "ir/arg_precolour.h"
#include "ir/inst_copy.h"
#include "ir/usedef_query.h"
#include "support/interp/harness.h"
#include "support/interp/structured_gen.h"

namespace {

class CallParamsTest : public ProgramTest {
protected:
	void ToSSA()
	{
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
	}

	// main (inputs asInputs): b0 -> three calls of psCallee -> the sum of
	// their results, the output. Returns the calls.
	std::vector<INST *> CallThrice(FUNC *psCallee, const std::vector<ARG> &asArgs, const std::vector<ARG> &asInputs = {})
	{
		Main(5);
		SetParams(psMain, true, asInputs);
		std::vector<INST *> apsCalls;
		std::vector<ARG> asResults;
		for (ZEL_UINT32 uCall = 0; uCall < 3; uCall++) {
			B.Uncond(Blk(psMain, uCall), Blk(psMain, uCall + 1));
			asResults.push_back(T(Temp()));
			apsCalls.push_back(CallWith(Blk(psMain, uCall + 1), psCallee, {asArgs[uCall]}, {asResults.back()}));
		}
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		ZEL_UINT32 uSum = Temp();
		Op(Blk(psMain, 4), IUADD32, {T(uSum)}, {asResults[0], asResults[1]});
		Op(Blk(psMain, 4), IUADD32, {T(uSum)}, {T(uSum), asResults[2]});
		Outputs({T(uSum)});
		return apsCalls;
	}

	// F(r) = r + 1.
	FUNC *AddOne(INST **ppsAdd)
	{
		FUNC *psF = B.Func(1);
		ZEL_UINT32 r = Temp(), o = Temp();
		*ppsAdd = Op(Blk(psF, 0), IUADD32, {T(o)}, {T(r), Imm(1)});
		SetParams(psF, true, {T(r)});
		SetParams(psF, false, {T(o)});
		return psF;
	}
};

enum class ArgKind { Imm0, Imm1, HwConst, Undef, MainTemp, InputTemp };

// F(r) = r + 1 called three times: an input that every call gives the same
// known value goes, and F reads the value; any difference keeps it.
TEST_F(CallParamsTest, AnInputEveryCallGivesTheSameKnownValueGoes)
{
	struct Case {
		const char *pszWhat;
		std::vector<ArgKind> aeArgs;
		bool bSubstituted;
	};
	const Case asCases[] = {
	    {"immediate 0 everywhere", {ArgKind::Imm0, ArgKind::Imm0, ArgKind::Imm0}, true},
	    {"one call passes 1", {ArgKind::Imm0, ArgKind::Imm0, ArgKind::Imm1}, false},
	    {"hardware constant", {ArgKind::HwConst, ArgKind::HwConst, ArgKind::HwConst}, true},
	    {"undefined", {ArgKind::Undef, ArgKind::Undef, ArgKind::Undef}, true},
	    {"temporary of the main program", {ArgKind::MainTemp, ArgKind::MainTemp, ArgKind::MainTemp}, true},
	    {"input fixed register", {ArgKind::InputTemp, ArgKind::InputTemp, ArgKind::InputTemp}, true},
	    {"temporary or immediate", {ArgKind::MainTemp, ArgKind::Imm0, ArgKind::MainTemp}, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszWhat);
		Ok([&] {
			INST *psAdd;
			FUNC *psF = AddOne(&psAdd);
			ZEL_UINT32 uMainTemp = Temp(), uInput = Temp();
			std::vector<ARG> asArgs;
			for (ArgKind eKind : sCase.aeArgs) {
				switch (eKind) {
				case ArgKind::Imm0:
					asArgs.push_back(Imm(0));
					break;
				case ArgKind::Imm1:
					asArgs.push_back(Imm(1));
					break;
				case ArgKind::HwConst:
					asArgs.push_back(Reg(ZOR_REGTYPE_HWCONST, 2));
					break;
				case ArgKind::Undef:
					asArgs.push_back(Reg(ZOR_REGTYPE_UNINITIALIZED, 0));
					break;
				case ArgKind::MainTemp:
					asArgs.push_back(T(uMainTemp));
					break;
				case ArgKind::InputTemp:
					asArgs.push_back(T(uInput));
					break;
				}
			}
			std::vector<INST *> apsCalls = CallThrice(psF, asArgs, {T(uInput)});
			Op(Blk(psMain, 0), IUADD32, {T(uMainTemp)}, {T(uInput), Imm(3)});
			ToSSA();
			const ARG sPassed = apsCalls[0]->asArg[0];
			SubstituteConstantFunctionInputs(psState);
			EXPECT_EQ(psF->sIn.uCount, sCase.bSubstituted ? 0U : 1U);
			for (INST *psCall : apsCalls) {
				EXPECT_EQ(psCall->uArgumentCount, psF->sIn.uCount);
			}
			if (sCase.bSubstituted) {
				EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &sPassed));
			} else {
				EXPECT_EQ(psAdd->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
			}
			EXPECT_EQ(CheckIr(psState), "");
			B.ReleaseAll();
		});
	}
}

// A predicate input takes only a predicate or an immediate in its place: a
// predicate computed by the caller, or a value of another kind that a
// caller's program passes, leaves the input as it is.
TEST_F(CallParamsTest, APredicateInputStays)
{
	enum class PassKind { CallerPredicate, HwConst, MainTemp };
	for (PassKind eKind : {PassKind::CallerPredicate, PassKind::HwConst, PassKind::MainTemp}) {
		SCOPED_TRACE(static_cast<int>(eKind));
		Ok([&] {
			// F(q) = q ? 1 : undefined.
			FUNC *psF = B.Func(1);
			ZEL_UINT32 q = Pred(), o = Temp(), t0 = Temp();
			INST *psSet = Op(Blk(psF, 0), IMOV, {T(o)}, {Imm(1)});
			SetPredSrc(psState, psSet, q, ZEL_FALSE);
			SetParams(psF, true, {P(q)});
			SetParams(psF, false, {T(o)});
			ZEL_UINT32 p = Pred(), uMainTemp = Temp();
			ARG sPassed = eKind == PassKind::CallerPredicate ? P(p)
			              : eKind == PassKind::HwConst       ? Reg(ZOR_REGTYPE_HWCONST, 2)
			                                                 : T(uMainTemp);
			CallThrice(psF, {sPassed, sPassed, sPassed});
			Op(Blk(psMain, 0), IUCOMP32, {P(p)}, {T(t0), Imm(5)});
			Op(Blk(psMain, 0), IUADD32, {T(uMainTemp)}, {T(t0), Imm(3)});
			ToSSA();
			ASSERT_EQ(psF->sIn.uCount, 1U);
			SubstituteConstantFunctionInputs(psState);
			EXPECT_EQ(psF->sIn.uCount, 1U);
			EXPECT_EQ(CountInstsWithOpcode(psState, IMOVPRED), 0U);
			EXPECT_EQ(CheckIr(psState), "");
			B.ReleaseAll();
		});
	}
}

// H (called once) calls F twice with a temporary it computes: the value is
// not known outside the call of H, so F keeps its input.
TEST_F(CallParamsTest, ATemporaryWrittenInACalleeIsNoConstant)
{
	Ok([&] {
		INST *psAdd;
		FUNC *psF = AddOne(&psAdd);
		FUNC *psH = B.Func(4);
		ZEL_UINT32 h = Temp(), x = Temp(), y = Temp(), z = Temp(), hin = Temp();
		Op(Blk(psH, 0), IUADD32, {T(h)}, {T(hin), Imm(2)});
		B.Uncond(Blk(psH, 0), Blk(psH, 1));
		CallWith(Blk(psH, 1), psF, {T(h)}, {T(x)});
		B.Uncond(Blk(psH, 1), Blk(psH, 2));
		CallWith(Blk(psH, 2), psF, {T(h)}, {T(y)});
		B.Uncond(Blk(psH, 2), Blk(psH, 3));
		Op(Blk(psH, 3), IUADD32, {T(z)}, {T(x), T(y)});
		SetParams(psH, true, {T(hin)});
		SetParams(psH, false, {T(z)});
		Main(3);
		ZEL_UINT32 r = Temp();
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psH, {Imm(4)}, {T(r)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Outputs({T(r)});
		ToSSA();
		SubstituteConstantFunctionInputs(psState);
		// H's input was an immediate; F's is H's temporary.
		EXPECT_EQ(psH->sIn.uCount, 0U);
		EXPECT_EQ(psF->sIn.uCount, 1U);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// An input that is also the function's output cannot become an immediate
// everywhere: a move at the start of the function writes it.
TEST_F(CallParamsTest, AnInputThatIsAlsoAnOutputGetsAMove)
{
	Ok([&] {
		FUNC *psF = B.Func(1);
		ZEL_UINT32 r = Temp();
		SetParams(psF, true, {T(r)});
		SetParams(psF, false, {T(r)});
		CallThrice(psF, {Imm(5), Imm(5), Imm(5)});
		ToSSA();
		const ARG sIn = psF->sIn.asArray[0];
		SubstituteConstantFunctionInputs(psState);
		EXPECT_EQ(psF->sIn.uCount, 0U);
		INST *psMove = GetFirstInst(psF->sCfg.psEntry);
		ASSERT_NE(psMove, nullptr);
		EXPECT_EQ(psMove->eOpcode, IMOV);
		EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sIn));
		EXPECT_EQ(SrcValues(psMove), std::vector<ZEL_UINT32>{5U});
		EXPECT_EQ(CheckIr(psState), "");
	});
}

/* Call argument moves */

// F(r, q) -> (o, w), called between b0 and b2 (b1 is the call block).
TEST_F(CallParamsTest, CallOperandsBecomeMovesAroundTheCall)
{
	Ok([&] {
		FUNC *psF = B.Func(1);
		ZEL_UINT32 r = Temp(), o = Temp(), q = Pred(), w = Pred();
		Op(Blk(psF, 0), IUADD32, {T(o)}, {T(r), Imm(1)});
		Op(Blk(psF, 0), IMOVPRED, {P(w)}, {P(q)});
		SetParams(psF, true, {T(r), P(q)});
		SetParams(psF, false, {T(o), P(w)});
		Main(3);
		ZEL_UINT32 a = Temp(), d0 = Temp(), d1 = Pred();
		Op(Blk(psMain, 0), IMOV, {T(a)}, {Imm(7)});
		ZEL_UINT32 b = Test(Blk(psMain, 0), a);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {T(a), P(b)}, {T(d0), P(d1)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		CODEBLOCK *psOldBlock = psCall->psBlock;
		ExpandCallArgumentMoves(psState, psCall);
		EXPECT_EQ(psCall->uArgumentCount, 0U);
		EXPECT_EQ(psCall->uDestCount, 0U);
		// Moves in, the call alone, moves out and the old block's jump.
		CODEBLOCK *psCallBlock = psCall->psBlock;
		EXPECT_EQ(BlockInsts(psCallBlock), std::vector<INST *>{psCall});
		ASSERT_EQ(psCallBlock->uNumPreds, 1U);
		CODEBLOCK *psIn = psCallBlock->asPreds[0].psDest;
		EXPECT_EQ(BlockSuccs(psCallBlock), std::vector<CODEBLOCK *>{psOldBlock});
		EXPECT_EQ(BlockSuccs(psOldBlock), std::vector<CODEBLOCK *>{Blk(psMain, 2)});
		std::vector<INST *> apsIn = BlockInsts(psIn);
		ASSERT_EQ(apsIn.size(), 2U);
		EXPECT_EQ(apsIn[0]->eOpcode, IMOV);
		EXPECT_TRUE(EqualArgs(&apsIn[0]->asDest[0], &psF->sIn.asArray[0]));
		EXPECT_EQ(apsIn[0]->asArg[0].uNumber, a);
		EXPECT_EQ(apsIn[1]->eOpcode, IMOVPRED);
		EXPECT_TRUE(EqualArgs(&apsIn[1]->asDest[0], &psF->sIn.asArray[1]));
		std::vector<INST *> apsOut = BlockInsts(psOldBlock);
		ASSERT_EQ(apsOut.size(), 2U);
		EXPECT_EQ(apsOut[0]->eOpcode, IMOV);
		EXPECT_EQ(apsOut[0]->asDest[0].uNumber, d0);
		EXPECT_TRUE(EqualArgs(&apsOut[0]->asArg[0], &psF->sOut.asArray[0]));
		EXPECT_EQ(apsOut[1]->eOpcode, IMOVPRED);
		EXPECT_EQ(apsOut[1]->asDest[0].uNumber, d1);
	});
}

// A callee whose result became a special register (the instance number
// passed straight through): a plain move cannot read that bank, so the move
// after the call must be one that can, or assembly fails on it.
TEST_F(CallParamsTest, AResultInASpecialRegisterGetsAMoveThatCanReadIt)
{
	Ok([&] {
		Main(3);
		ZEL_UINT32 d = Temp();
		Outputs({T(d)});
		ARG sSpecial;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 11, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		ASSERT_EQ(sSpecial.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		// Bound to its register as the register-group step binds it.
		if (psState->psRegGroupIndex == nullptr) {
			CreateRegisterGroupIndex(psState);
		}
		for (ZOR_LIST_ENTRY *ps = psState->apsProgram[PROGRAM_MAIN]->sList.psHead; ps != nullptr; ps = ps->psNext) {
			if (FIXED_REG_FROM_ENTRY(ps)->eLocation == FIXED_REG_LOCATION_INPUT) {
				SetupFixedVRegGroups(psState, FIXED_REG_FROM_ENTRY(ps));
			}
		}
		ASSERT_EQ(GetArgPrecolouredRegister(psState, &sSpecial, nullptr),
		          static_cast<ZEL_UINT32>(ZOR_REGTYPE_SPECIAL_REGISTER));
		FUNC *psF = B.Func(1);
		SetParams(psF, false, {sSpecial});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {T(d)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		CODEBLOCK *psOldBlock = psCall->psBlock;
		ExpandCallArgumentMoves(psState, psCall);
		std::vector<INST *> apsOut = BlockInsts(psOldBlock);
		ASSERT_EQ(apsOut.size(), 1U);
		EXPECT_EQ(apsOut[0]->asDest[0].uNumber, d);
		EXPECT_TRUE(EqualArgs(&apsOut[0]->asArg[0], &sSpecial));
		EXPECT_TRUE(CanUseSrcArg(psState, apsOut[0], 0, &apsOut[0]->asArg[0]))
		    << "opcode " << apsOut[0]->eOpcode;
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// Blocks added by the expansion: one in front for arguments, one for the
// call itself when it has results; a call without either stays put.
TEST_F(CallParamsTest, OnlyCallsWithOperandsGetBlocks)
{
	for (ZEL_UINT32 uShape = 0; uShape < 4; uShape++) {
		const bool bInputs = (uShape & 1) != 0, bOutputs = (uShape & 2) != 0;
		SCOPED_TRACE("inputs " + std::to_string(bInputs) + ", outputs " + std::to_string(bOutputs));
		Ok([&] {
			FUNC *psF = B.Func(1);
			ZEL_UINT32 r = Temp(), o = Temp();
			Op(Blk(psF, 0), IMOV, {T(o)}, {bInputs ? T(r) : Imm(1)});
			if (bInputs) {
				SetParams(psF, true, {T(r)});
			}
			if (bOutputs) {
				SetParams(psF, false, {T(o)});
			}
			Main(1);
			std::vector<ARG> asArgs, asDests;
			if (bInputs) {
				asArgs.push_back(Imm(3));
			}
			if (bOutputs) {
				asDests.push_back(T(Temp()));
			}
			INST *psCall = CallWith(Blk(psMain, 0), psF, asArgs, asDests);
			CODEBLOCK *psOldBlock = psCall->psBlock;
			const ZEL_UINT32 uBlocks = psMain->sCfg.uNumBlocks;
			ExpandCallArgumentMoves(psState, psCall);
			EXPECT_EQ(psMain->sCfg.uNumBlocks, uBlocks + (bInputs ? 1U : 0U) + (bOutputs ? 1U : 0U));
			EXPECT_EQ(psCall->psBlock == psOldBlock, !bOutputs);
			EXPECT_EQ(BlockInsts(psCall->psBlock), std::vector<INST *>{psCall});
			B.ReleaseAll();
		});
	}
}

TEST_F(CallParamsTest, ACallWhoseOperandsDoNotMatchItsCalleeIsAnInternalFault)
{
	INST *psCall = nullptr;
	Ok([&] {
		FUNC *psF = B.Func(1);
		SetParams(psF, true, {T(Temp())});
		Main(1);
		psCall = CallWith(Blk(psMain, 0), psF, {}, {});
	});
	EXPECT_NE(Abort([&] { ExpandCallArgumentMoves(psState, psCall); }).find("uArgumentCount == psTarget->sIn.uCount"),
	          std::string::npos);
}

/* What programs compute */

enum class CallPass { ConstantInputs, ArgumentMoves };

void CheckCallPass(ZEL_UINT64 uSeed, CallPass ePass, ZEL_UINT32 *puChanged)
{
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams = {};
	HarnessReport sReport;
	std::string sIr;
	ASSERT_EQ(sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder B(psState);
		B.SetCodeGenerated();
		StructuredGenOptions sOptions;
		sOptions.bCalls = true;
		sOptions.bPredicatedWrites = true;
		sOptions.bSwitches = false;
		FUNC *psMain = GenerateStructuredProgram(B, uSeed, sOptions);
		MakeMainProgram(psState, psMain);
		PROGRAM_LIVENESS sLiveness;
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
		HarnessCase sCase;
		sCase.psMain = psMain;
		sCase.uSeed = uSeed;
		sCase.bFixedRegIO = true;
		sCase.uTrials = 12;
		ZEL_UINT32 uParamsBefore = 0;
		for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
			uParamsBefore += FUNC_FROM_LIST_ENTRY(ps)->sIn.uCount;
		}
		sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
			if (ePass == CallPass::ConstantInputs) {
				SubstituteConstantFunctionInputs(psPassState);
				return;
			}
			// As the predication stage: out of SSA form, calls expanded, parameters dropped.
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			ForAllInstsWithOpcode(
			    psPassState, ICALL, [](ZOR_STATE *ps, INST *psInst, void *) { ExpandCallArgumentMoves(ps, psInst); },
			    nullptr);
			for (ZOR_LIST_ENTRY *ps = psPassState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
				FUNC *psFunc = FUNC_FROM_LIST_ENTRY(ps);
				for (bool bInputs : {false, true}) {
					std::vector<ZEL_BOOL> abAll(bInputs ? psFunc->sIn.uCount : psFunc->sOut.uCount, ZEL_TRUE);
					RemoveFuncParameters(psPassState, psFunc, bInputs ? ZEL_TRUE : ZEL_FALSE, abAll.data());
				}
			}
		});
		ZEL_UINT32 uParamsAfter = 0;
		for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
			uParamsAfter += FUNC_FROM_LIST_ENTRY(ps)->sIn.uCount;
		}
		*puChanged += uParamsAfter < uParamsBefore ? 1U : 0U;
		sIr = CheckIr(psState);
		B.ReleaseAll();
		psState->psSAOffsets = nullptr;
	}),
	          TV_OK);
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	EXPECT_GT(sReport.uTrialsCompared, 0U) << sReport.sText;
	EXPECT_EQ(sIr, "");
}

TEST(CallParamsEquivalenceTest, ConstantInputsAndArgumentMovesKeepWhatProgramsCompute)
{
	for (CallPass ePass : {CallPass::ConstantInputs, CallPass::ArgumentMoves}) {
		ZEL_UINT32 uChanged = 0;
		for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + (ePass == CallPass::ConstantInputs ? ", inputs" : ", moves"));
			CheckCallPass(uSeed, ePass, &uChanged);
		}
		EXPECT_GT(uChanged, 3U);
	}
}

} // namespace
