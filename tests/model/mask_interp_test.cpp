// The lock-step interpreter against hand-lowered code: it must accept a
// correct lowering and name the first difference of a wrong one.
#include <algorithm>
#include <vector>

#include "execpred/discard.h"
#include "execpred/exec_mask.h"
#include "ir/emit.h"
#include "ir/test_type.h"
#include "interp_fixture.h"
#include "support/interp/mask_interp.h"
#include "support/interp/structured_gen.h"

namespace {

class MaskInterpTest : public InterpTest {
protected:
	EXECPRED_EMC_REGS asEMC;
	std::vector<ZEL_UINT64> auSeeds;

	void SetUp() override
	{
		// Lowered code is not in SSA form: a value written on both sides of an
		// if is one register.
		Ok([&] { B.SetCodeGenerated(); });
		InitEMCRegs(asEMC);
		for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed++) {
			auSeeds.push_back(uSeed);
		}
	}

	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		if (psInst->uArgumentCount != asSrcs.size()) {
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		}
		SetDestCount(psState, psInst, 1);
		SetDestFromArg(psState, psInst, 0, &sDest);
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	ARG Less(CODEBLOCK *psBlock, const ARG &sA, ZEL_UINT32 uBound)
	{
		ARG sPred = Arg(ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState));
		INST *psTest = Emit(psBlock, IUCOMP32, sPred, {sA, Imm(uBound)});
		SetInstTestType(psState, psTest, TEST_TYPE_LT);
		return sPred;
	}

	void NewProgram(FUNC *psFunc)
	{
		psFunc->eProgram = PROGRAM_MAIN;
		if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		}
	}

	// if (in0 < 4) x = in1 + 1; else x = in1 + 2; out = x + x.
	// bLowered builds it on the counter; uThenSense is the ICNDST's sense
	// (0 is right).
	FUNC *IfElse(bool bLowered, ZEL_UINT32 uThenSense = 0)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func(2);
			NewProgram(psFunc);
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
			ARG sX = Temp(B.Temp());
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			CODEBLOCK *psThen = B.NewBlock(psFunc);
			CODEBLOCK *psElse = B.NewBlock(psFunc);
			CODEBLOCK *psJoin = B.NewBlock(psFunc);
			ARG sPred = Less(psEntry, Temp(auIn[0]), 4);
			Emit(psThen, IUADD32, sX, {Temp(auIn[1]), Imm(1)});
			Emit(psElse, IUADD32, sX, {Temp(auIn[1]), Imm(2)});
			Emit(psJoin, IUADD32, Temp(auOut[0]), {sX, sX});
			B.Uncond(psJoin, psFunc->sCfg.psExit);
			if (!bLowered) {
				B.Cond(psEntry, psThen, psElse, sPred.uNumber);
				B.Uncond(psThen, psJoin);
				B.Uncond(psElse, psJoin);
				return;
			}
			CODEBLOCK *psSt = B.NewBlock(psFunc);
			CODEBLOCK *psEf = B.NewBlock(psFunc);
			CODEBLOCK *psEnd = B.NewBlock(psFunc);
			B.Uncond(psEntry, psSt);
			EmitCndInst(psState, asEMC, psSt, ICNDST, &sPred, uThenSense, 0, 1);
			SetBlockExecPredCond(psState, psSt, psThen, psEf, ZEL_FALSE);
			B.Uncond(psThen, psEf);
			EmitCndInst(psState, asEMC, psEf, ICNDEF, nullptr, 1, 0, 1);
			SetBlockExecPredCond(psState, psEf, psElse, psEnd, ZEL_FALSE);
			B.Uncond(psElse, psEnd);
			EmitCndInst(psState, asEMC, psEnd, ICNDEND, nullptr, 0, 0, 1);
			B.Uncond(psEnd, psJoin);
		});
		return psFunc;
	}
};

TEST_F(MaskInterpTest, HandLoweredIfElseKeepsMeaning)
{
	FUNC *psOriginal = IfElse(false);
	FUNC *psLowered = IfElse(true);
	MaskReport sReport = CheckLoweringKeepsMeaning(psState, psOriginal, psLowered, auSeeds);
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	EXPECT_EQ(sReport.uTrialsCompared, auSeeds.size());
}

TEST_F(MaskInterpTest, LockStepRunDisablesTheSideNotTaken)
{
	FUNC *psLowered = IfElse(true);
	MaskInterp sMask(psState, 3);
	const ZEL_UINT32 aauInputs[3][2] = {{1, 10}, {9, 10}, {3, 20}};
	for (ZEL_UINT32 uInstance = 0; uInstance < 3; uInstance++) {
		sMask.sValues.SetInput(uInstance, 0, aauInputs[uInstance][0]);
		sMask.sValues.SetInput(uInstance, 1, aauInputs[uInstance][1]);
	}
	InterpResult sResult = sMask.Run(psLowered);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sMask.Output(0, 0).uBits, 22U);
	EXPECT_EQ(sMask.Output(1, 0).uBits, 24U);
	EXPECT_EQ(sMask.Output(2, 0).uBits, 42U);
	// Compare, one side's add, the final add: three instructions each.
	for (ZEL_UINT32 uInstance = 0; uInstance < 3; uInstance++) {
		EXPECT_EQ(sMask.aasTrace[uInstance].size(), 3U);
		EXPECT_EQ(sMask.auEmc[uInstance], 0U);
	}
}

TEST_F(MaskInterpTest, WrongSenseIsReportedWithBothInstructions)
{
	FUNC *psOriginal = IfElse(false);
	FUNC *psLowered = IfElse(true, 1);
	MaskReport sReport = CheckLoweringKeepsMeaning(psState, psOriginal, psLowered, auSeeds);
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("instruction 1 differs"), std::string::npos) << sReport.sText;
	EXPECT_NE(sReport.sText.find("original ran IUADD32"), std::string::npos) << sReport.sText;
}

TEST_F(MaskInterpTest, RealBranchOnDivergentPredicateIsRefused)
{
	// The original itself, run in lock step: its branch is not uniform.
	FUNC *psOriginal = IfElse(false);
	MaskReport sReport = CheckLoweringKeepsMeaning(psState, psOriginal, psOriginal, auSeeds);
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("differs between instances"), std::string::npos) << sReport.sText;
}

} // namespace

namespace {

// The generated programs end, run without undefined behaviour, and branch
// differently in different instances (otherwise they test no divergence).
TEST_F(MaskInterpTest, GeneratedProgramsRunAndDiverge)
{
	ZEL_UINT32 uDiverging = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 200; uSeed++) {
		FUNC *psFunc = nullptr;
		Ok([&] { psFunc = GenerateStructuredProgram(B, uSeed, StructuredGenOptions()); });
		std::vector<size_t> auLengths;
		for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
			Interp sInterp(psState, 1);
			std::vector<ZEL_UINT32> auInputs = MaskDefaultInputs(uSeed, uInstance, psFunc->sIn.uCount);
			for (ZEL_UINT32 uInput = 0; uInput < auInputs.size(); uInput++) {
				sInterp.SetInput(0, uInput, auInputs[uInput]);
			}
			size_t uLength = 0;
			sInterp.fnTrace = [&](ZEL_UINT32, const INST *, bool bAfter) { uLength += bAfter ? 1 : 0; };
			InterpResult sResult = sInterp.Run(psFunc);
			ASSERT_TRUE(sResult.Ok()) << "seed " << uSeed << ": " << sResult.Describe() << "\n" << PrintFunc(psFunc);
			ASSERT_TRUE(sInterp.Output(0, 0).bDefined) << "seed " << uSeed;
			auLengths.push_back(uLength);
		}
		uDiverging += std::equal(auLengths.begin() + 1, auLengths.end(), auLengths.begin()) ? 0 : 1;
	}
	EXPECT_GT(uDiverging, 100U);
}

} // namespace

namespace {

// Straight-line programs with discards, lowered by hand: the feedback stays
// as it is and an ICNDSMDISCARD behind it disables the discarded instances.
class MaskDiscardTest : public MaskInterpTest {
protected:
	StructuredGenOptions sOptions;
	std::vector<GeneratedDiscard> asDiscards;

	void SetUp() override
	{
		MaskInterpTest::SetUp();
		sOptions.uMaxDepth = 0;
		sOptions.uMaxStatements = 12;
		sOptions.bReturns = false;
		sOptions.bDiscards = true;
	}

	FUNC *Generate(ZEL_UINT64 uSeed)
	{
		FUNC *psFunc = nullptr;
		Ok([&] { psFunc = GenerateStructuredProgram(B, uSeed, sOptions, &asDiscards); });
		return psFunc;
	}
};

TEST_F(MaskDiscardTest, DiscardsStopAnInstanceInDirectAndLockStepRuns)
{
	ZEL_UINT32 uWithDiscards = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed++) {
		FUNC *psFunc = Generate(uSeed);
		if (asDiscards.empty()) {
			continue;
		}
		uWithDiscards++;
		std::vector<GeneratedDiscard> asLower = asDiscards;
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
			psState, psFunc, [&](ZOR_STATE *) { EmitGeneratedDiscards(psState, asEMC, asLower); }, auSeeds);
		ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sReport.sText;
		EXPECT_GT(sReport.uTrialsCompared, 0U);
	}
	EXPECT_GT(uWithDiscards, 10U);
}

// Without the counter instruction the discarded instances run on, and the
// comparison names where their traces part.
TEST_F(MaskDiscardTest, AMissingDiscardIsReported)
{
	bool bSeen = false;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60 && !bSeen; uSeed++) {
		FUNC *psFunc = Generate(uSeed);
		if (asDiscards.empty()) {
			continue;
		}
		MaskReport sReport = CheckLoweringKeepsMeaning(psState, psFunc, psFunc, auSeeds);
		if (!sReport.bSame) {
			EXPECT_NE(sReport.sText.find("the trace ends"), std::string::npos) << sReport.sText;
			bSeen = true;
		}
	}
	EXPECT_TRUE(bSeen);
}

// The fix-up turns discard-only programs into start-class discards that do
// not need the counter initialised; without it, a model that demands an
// initialised counter refuses the program.
TEST_F(MaskDiscardTest, FixedDiscardsKeepMeaningWithoutCounterInit)
{
	MaskCheckOptions sCheck;
	sCheck.bRequireCounterInit = true;
	ZEL_UINT32 uChecked = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed++) {
		FUNC *psFunc = Generate(uSeed);
		if (asDiscards.empty()) {
			continue;
		}
		std::vector<GeneratedDiscard> asLower = asDiscards;
		MaskReport sUnfixed = CheckLoweringKeepsMeaningInPlace(
			psState, psFunc, [&](ZOR_STATE *) { EmitGeneratedDiscards(psState, asEMC, asLower); }, {1}, sCheck);
		ASSERT_FALSE(sUnfixed.bSame);
		EXPECT_NE(sUnfixed.sText.find("read before it is set"), std::string::npos) << sUnfixed.sText;

		FUNC *psAgain = Generate(uSeed);
		asLower = asDiscards;
		MaskReport sFixed = CheckLoweringKeepsMeaningInPlace(
			psState, psAgain,
			[&](ZOR_STATE *) {
				EmitGeneratedDiscards(psState, asEMC, asLower);
				ExecPredFixDiscards(psState, psAgain->sCfg.psEntry, &asEMC[PROGRAM_MAIN]);
			},
			auSeeds, sCheck);
		ASSERT_TRUE(sFixed.bSame) << "seed " << uSeed << "\n" << sFixed.sText;
		EXPECT_EQ(CountInstsWithOpcode(psState, ICNDSMDISCARD), 0U);
		uChecked++;
		// Every trial is a program of its own.
		Ok([&] {
			FreeFunction(psState, psFunc);
			FreeFunction(psState, psAgain);
		});
	}
	EXPECT_GT(uChecked, 10U);
}

} // namespace
