// The pass-equivalence harness and the random program generator: a wrong
// rewrite is reported with the instruction that produced the difference, a
// right one passes, and generated programs replay from their seed.
#include "ir/emit.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "interp_fixture.h"

namespace {

// Every instruction of every function, in block order.
std::vector<INST *> AllInsts(ZOR_STATE *psState)
{
		std::vector<INST *> apsInsts;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
				     psInst = GetNextInst(psInst)) {
					apsInsts.push_back(psInst);
				}
			}
		}
		return apsInsts;
}

bool IsSubtraction(ZOR_STATE *psState, const INST *psInst)
	{
		return (psInst->eOpcode == IUADD32 || psInst->eOpcode == IIADD32 || psInst->eOpcode == IFADD) &&
		       GetNegateModifier(psState, psInst, 1) && !GetNegateModifier(psState, psInst, 0) &&
		       !(psInst->asArg[0].uType == psInst->asArg[1].uType && psInst->asArg[0].uNumber == psInst->asArg[1].uNumber);
	}

// A wrong rewrite: a - b becomes b - a (the operands swap, the negate stays
// on source 1). Returns how many it changed.
ZEL_UINT32 SwapSubtractionOperands(ZOR_STATE *psState)
{
		ZEL_UINT32 uChanged = 0;
		for (INST *psInst : AllInsts(psState)) {
			if (IsSubtraction(psState, psInst)) {
				SwapSrcs(psState, psInst, 0, psInst, 1);
				uChanged++;
			}
		}
		return uChanged;
}

// A right rewrite: sources 0 and 1 of every commutative integer or float add
// and multiply swap together with their modifiers.
void CommuteAddsAndMultiplies(ZOR_STATE *psState)
{
		for (INST *psInst : AllInsts(psState)) {
			IOPCODE eOp = psInst->eOpcode;
			if (eOp == IUADD32 || eOp == IIADD32 || eOp == IUMUL32 || eOp == IFADD || eOp == IFMUL || eOp == IFMAD) {
				SRC_MOD sMod0 = *GetSourceModifier(psState, psInst, 0);
				SRC_MOD sMod1 = *GetSourceModifier(psState, psInst, 1);
				SwapSrcs(psState, psInst, 0, psInst, 1);
				SetSourceModifier(psState, psInst, 0, &sMod1);
				SetSourceModifier(psState, psInst, 1, &sMod0);
			}
		}
}

class HarnessTest : public InterpTest {
protected:
	// out = in0 - in1.
	FUNC *Subtraction(INST **ppsSub)
	{
		return OneInst(IIADD32, 2, 1, Negate(1), ppsSub);
	}

	HarnessReport Check(const HarnessCase &sCase, const HarnessPass &fnPass)
	{
		HarnessReport sReport;
		Ok([&] { sReport = CheckPassKeepsMeaning(psState, sCase, fnPass); });
		return sReport;
	}
};

TEST_F(HarnessTest, ReportsASwappedSubtractionWithItsInstruction)
{
	INST *psSub = nullptr;
	HarnessCase sCase;
	sCase.psMain = Subtraction(&psSub);
	sCase.uSeed = 7;
	HarnessReport sReport = Check(sCase, [&](ZOR_STATE *) { EXPECT_EQ(SwapSubtractionOperands(psState), 1U); });
	EXPECT_FALSE(sReport.bSame);
	// The output, the instruction that wrote it before and after, the seed.
	EXPECT_NE(sReport.sText.find("output 0"), std::string::npos) << sReport.sText;
	EXPECT_NE(sReport.sText.find("written by IIADD32"), std::string::npos) << sReport.sText;
	EXPECT_NE(sReport.sText.find("harness seed 7"), std::string::npos) << sReport.sText;
	EXPECT_NE(sReport.sText.find("Program after the pass"), std::string::npos) << sReport.sText;
}

TEST_F(HarnessTest, AcceptsARewriteThatKeepsTheMeaning)
{
	INST *psSub = nullptr;
	HarnessCase sCase;
	sCase.psMain = Subtraction(&psSub);
	HarnessReport sReport = Check(sCase, [&](ZOR_STATE *) { CommuteAddsAndMultiplies(psState); });
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	EXPECT_EQ(sReport.uTrialsCompared, sCase.uTrials);
}

// x + 0 as x: wrong only for -0, denormals (the add flushes them) and NaN
// payloads (the add canonicalises them), which the edge values reach.
TEST_F(HarnessTest, EdgeValuesExposeWhatRandomValuesMiss)
{
	HarnessCase sCase;
	sCase.psMain = OneInst(IFADD, 1, 1, nullptr);
	Ok([&] { SetSrc(psState, AllInsts(psState)[0], 1, ZOR_REGTYPE_IMMEDIATE, 0); });
	sCase.uTrials = static_cast<ZEL_UINT32>(HarnessEdgeValues().size());
	HarnessReport sReport = Check(sCase, [&](ZOR_STATE *) { SetOpcode(psState, AllInsts(psState)[0], IMOV); });
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("output 0"), std::string::npos) << sReport.sText;
}

TEST_F(HarnessTest, ReportsMemoryAndRunFailures)
{
	// A store that a pass deletes.
	FUNC *psFunc = nullptr;
	INST *psStore = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		ARG asAddress[2] = {Imm(0), Imm(3)};
		psStore = EmitLoadStore(psState, psFunc->sCfg.psEntry, nullptr, nullptr, ZEL_FALSE, 0, 1, 4, asAddress, 8,
		                        ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNSIGNED);
		SetSrc(psState, psStore, 12, ZOR_REGTYPE_TEMP, auIn[0]);
	});
	HarnessCase sCase;
	sCase.psMain = psFunc;
	sCase.asBuffers.emplace_back(0x300000000ULL, 16);
	HarnessReport sReport = Check(sCase, [&](ZOR_STATE *) { RemoveAndFreeInst(psState, psStore); });
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("memory byte at 0x300000008"), std::string::npos) << sReport.sText;
	EXPECT_NE(sReport.sText.find("stored by IST"), std::string::npos) << sReport.sText;

	// A pass that leaves an opcode the model does not know fails the run after.
	INST *psSub = nullptr;
	sCase = HarnessCase();
	sCase.psMain = Subtraction(&psSub);
	sReport = Check(sCase, [&](ZOR_STATE *) { ModifyOpcode(psState, psSub, IADD64); });
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("the run after the pass failed"), std::string::npos) << sReport.sText;

	// A program the model cannot run before the pass cannot be checked.
	sCase.psMain = OneInst(IFATANHP, 1, 1, [&](INST *psInst) { SetSrcUnused(psState, psInst, 1); });
	sReport = Check(sCase, [](ZOR_STATE *) {});
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("cannot check"), std::string::npos) << sReport.sText;
}

// A value undefined before the pass may become anything; a defined one may
// not become undefined.
TEST_F(HarnessTest, UndefinedValuesMayOnlyBecomeDefined)
{
	FUNC *psFunc = OneInst(IMOV, 1, 1, nullptr);
	HarnessCase sCase;
	sCase.psMain = psFunc;
	HarnessReport sReport = Check(sCase, [&](ZOR_STATE *) {
		INST *psMov = AllInsts(psState)[0];
		SetSrc(psState, psMov, 0, ZOR_REGTYPE_UNINITIALIZED, 0);
	});
	EXPECT_FALSE(sReport.bSame);
	EXPECT_NE(sReport.sText.find("after undefined"), std::string::npos) << sReport.sText;

	// And back: from undefined to a value is a refinement.
	sCase.psMain = OneInst(IMOV, 1, 1, [&](INST *psInst) { SetSrc(psState, psInst, 0, ZOR_REGTYPE_UNINITIALIZED, 0); });
	sReport = Check(sCase, [&](ZOR_STATE *) {
		for (INST *psInst : AllInsts(psState)) {
			if (psInst->asArg[0].uType == ZOR_REGTYPE_UNINITIALIZED) {
				SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 5);
			}
		}
	});
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
}

TEST_F(HarnessTest, GeneratedProgramsReplayFromTheirSeed)
{
	std::string asText[3];
	const ZEL_UINT64 auSeeds[3] = {11, 11, 12};
	for (ZEL_UINT32 uRun = 0; uRun < 3; uRun++) {
		TestState sOther;
		ASSERT_EQ(sOther.Run([&] {
			IrBuilder sBuilder(sOther.psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(sOther.psState, true);
			GenerateProgram(sOther.psState, auSeeds[uRun], ProgramGenOptions());
			for (ZOR_LIST_ENTRY *psEntry = sOther.psState->sFuncList.psHead; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				asText[uRun] += PrintFunc(FUNC_FROM_LIST_ENTRY(psEntry));
			}
			sBuilder.ReleaseAll();
		}),
		          TV_OK);
	}
	EXPECT_EQ(asText[0], asText[1]);
	EXPECT_NE(asText[0], asText[2]);
}

// Over many generated programs: every one runs in the model, a right rewrite
// passes, and the swapped subtraction is caught where it changes something.
// A miss is possible where the operands are equal for every input (x - y
// where y was selected from x either way) or the result is absorbed (a NaN
// minus anything), so misses are listed and must stay rare.
TEST_F(HarnessTest, GeneratedProgramsCatchTheWrongRewrite)
{
	const ZEL_UINT32 uPrograms = 40;
	ZEL_UINT32 uChanged = 0;
	ZEL_UINT32 uMissed = 0;
	std::string sMissed;
	for (ZEL_UINT64 uSeed = 1; uSeed <= uPrograms; uSeed++) {
		for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
			TestState sOther;
			ZOR_STATE *psOther = sOther.psState;
			HarnessReport sReport;
			ZEL_UINT32 uSwapped = 0;
			ASSERT_EQ(sOther.Run([&] {
				IrBuilder sBuilder(psOther);
				sBuilder.SetCodeGenerated();
				EnableUseDefInfo(psOther, true);
				GeneratedProgram sProgram = GenerateProgram(psOther, uSeed, ProgramGenOptions());
				sReport = CheckPassKeepsMeaning(psOther, sProgram.HarnessCaseFor(uSeed), [&](ZOR_STATE *) {
					if (uPass == 0) {
						CommuteAddsAndMultiplies(psOther);
					} else {
						uSwapped = SwapSubtractionOperands(psOther);
					}
				});
				sBuilder.ReleaseAll();
			}),
			          TV_OK);
			if (uPass == 0) {
				EXPECT_TRUE(sReport.bSame) << "program seed " << uSeed << "\n" << sReport.sText;
				// Generated programs are defined for every input.
				EXPECT_EQ(sReport.uTrialsSkipped, 0U) << "program seed " << uSeed;
			} else if (uSwapped == 0) {
				EXPECT_TRUE(sReport.bSame) << "program seed " << uSeed << "\n" << sReport.sText;
			} else {
				uChanged++;
				if (sReport.bSame) {
					uMissed++;
					sMissed += " " + std::to_string(uSeed);
				}
			}
		}
	}
	// The generator makes subtractions often enough for the check to mean
	// something, and nearly all of them matter.
	EXPECT_GE(uChanged, uPrograms / 3);
	EXPECT_LE(uMissed * 4, uChanged) << uChanged << " changed; program seeds where the swapped subtraction went unseen:" << sMissed;
}

} // namespace
