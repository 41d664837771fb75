// Dead code elimination: instructions, destinations, branches, calls and
// function parameters that nothing needs, and the error-check reports.
#include <string>

#include "cfg/dce.h"
#include "cfg/program_fixture.h"
#include "data/tree_map.h"
#include "frontend/convert_program.h"
#include "ir/inst_types.h"
#include "support/interp/ir_print.h"

namespace {

class DceTest : public ProgramTest {
protected:
	std::string ProgramText()
	{
		std::string sText;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			sText += PrintFunc(FUNC_FROM_LIST_ENTRY(psEntry));
		}
		return sText;
	}
};

TEST_F(DceTest, AMoveOntoItselfGoesEvenWhenItsRegisterIsLive)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t0 = Temp();
		CODEBLOCK *psB0 = Blk(psMain, 0);
		Op(psB0, IMOV, {T(t0)}, {Imm(4)});
		Op(psB0, IMOV, {T(t0)}, {T(t0)});
		Outputs({T(t0)});
		EliminateDeadCode(psState, nullptr);
		ASSERT_EQ(BlockInsts(psB0).size(), 1U);
		EXPECT_EQ(SrcValues(GetFirstInst(psB0)), std::vector<ZEL_UINT32>{4U});
	});
}

TEST_F(DceTest, DeadDestinationsBecomeUnusedUnlessTheOpcodeKeepsThem)
{
	struct Case {
		IOPCODE eOpcode;
		bool bKept;
	};
	for (const Case &sCase : {Case{IUDIVMOD32, false}, Case{IMOVPRED, true}}) {
		Ok([&] {
			Main(1);
			ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
			INST *psInst = Op(Blk(psMain, 0), sCase.eOpcode, {T(t1), T(t2)}, {T(t0), T(t0)});
			Outputs({T(t1)});
			EliminateDeadCode(psState, nullptr);
			EXPECT_EQ(psInst->asDest[0].uNumber, t1);
			EXPECT_EQ(psInst->asDest[1].uType,
			          sCase.bKept ? static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP) : ZOR_REGTYPE_UNUSEDDEST)
			    << InterpOpcodeName(sCase.eOpcode);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(DceTest, AStoreStaysAndKeepsWhatItReads)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t0 = Temp(), t1 = Temp();
		CODEBLOCK *psB0 = Blk(psMain, 0);
		Op(psB0, IMOV, {T(t0)}, {Imm(8)});
		Op(psB0, IMOV, {T(t1)}, {Imm(9)});
		INST *psStore = B.Append(psB0, IST);
		SetSrc(psState, psStore, 0, ZOR_REGTYPE_TEMP, t0);
		SetSrc(psState, psStore, psStore->uArgumentCount - 1, ZOR_REGTYPE_TEMP, t0);
		Outputs({});
		EliminateDeadCode(psState, nullptr);
		// The store and the move it reads stay; the other move goes.
		ASSERT_EQ(BlockInsts(psB0).size(), 2U);
		EXPECT_EQ(GetFirstInst(psB0)->asDest[0].uNumber, t0);
		EXPECT_EQ(GetLastInst(psB0), psStore);
	});
}

TEST_F(DceTest, ABranchWhoseArmsHoldNothingNeededJumpsToTheJoin)
{
	Ok([&] {
		// 0 -> {1, 2} -> 3 -> 4 (exit); the arms write what nobody reads.
		Main(5);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp(), t3 = Temp();
		ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
		B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
		Op(Blk(psMain, 1), IMOV, {T(t1)}, {Imm(1)});
		Op(Blk(psMain, 2), IMOV, {T(t2)}, {Imm(2)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		Op(Blk(psMain, 3), IMOV, {T(t3)}, {T(t0)});
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		Outputs({T(t3)});
		EliminateDeadCode(psState, nullptr);
		// What is left is one straight block: the test, the arms and the branch went.
		EXPECT_EQ(psMain->sCfg.uNumBlocks, 1U);
		std::vector<INST *> apsLeft = BlockInsts(psMain->sCfg.psEntry);
		ASSERT_EQ(apsLeft.size(), 1U);
		EXPECT_EQ(apsLeft[0]->asDest[0].uNumber, t3);
	});
}

TEST_F(DceTest, ALoopWithNothingNeededInsideStillLoopsButValuesOnlyItUsesGo)
{
	Ok([&] {
		// 0 -> 1 (header: t1 = t1 + 1; loop while t0 < 5) -> {1, 2}; 2 exit.
		// t1 feeds only itself.
		Main(3);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		Op(Blk(psMain, 1), IUADD32, {T(t1)}, {T(t1), Imm(1)});
		ZEL_UINT32 uPred = Test(Blk(psMain, 1), t0);
		B.Cond(Blk(psMain, 1), Blk(psMain, 1), Blk(psMain, 2), uPred);
		Op(Blk(psMain, 2), IMOV, {T(t2)}, {Imm(6)});
		Outputs({T(t2)});
		EliminateDeadCode(psState, nullptr);
		CODEBLOCK *psLoop = psMain->sCfg.psEntry->asSuccs[0].psDest;
		ASSERT_EQ(psLoop->eType, CBTYPE_COND);
		std::vector<INST *> apsLoop = BlockInsts(psLoop);
		ASSERT_EQ(apsLoop.size(), 1U);
		EXPECT_EQ(apsLoop[0]->eOpcode, IUCOMP32);
	});
}

TEST_F(DceTest, ParametersNoCallerOrCalleeNeedsGoWithTheirArgumentsAndResults)
{
	Ok([&] {
		// Calls have parameters in SSA form.
		EnableUseDefInfo(psState, true);
		// F (a, b) -> (s, d): s = a + 1, d = a + 2; b is never read. Main
		// calls F twice, reading s after one call and d after the other.
		ZEL_UINT32 a = Temp(), b = Temp(), s = Temp(), d = Temp(), u = Temp();
		ZEL_UINT32 r1 = Temp(), r2 = Temp(), x1 = Temp(), x2 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(s)}, {T(a), Imm(1)});
		Op(Blk(psF, 0), IUADD32, {T(d)}, {T(a), Imm(2)});
		SetParams(psF, true, {T(a), T(b)});
		SetParams(psF, false, {T(s), T(d)});
		Main(4);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall1 = CallWith(Blk(psMain, 1), psF, {T(u), Imm(1)}, {T(r1), T(x1)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		INST *psCall2 = CallWith(Blk(psMain, 2), psF, {Imm(3), T(u)}, {T(x2), T(r2)});
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		Outputs({T(r1), T(r2)});
		EliminateDeadCode(psState, nullptr);
		ASSERT_EQ(psF->sIn.uCount, 1U);
		EXPECT_EQ(psF->sIn.asArray[0].uNumber, a);
		EXPECT_EQ(psF->sOut.uCount, 2U);
		EXPECT_EQ(SrcValues(psCall1), std::vector<ZEL_UINT32>{u});
		EXPECT_EQ(SrcValues(psCall2), std::vector<ZEL_UINT32>{3U});
		EXPECT_EQ(psCall1->asDest[0].uNumber, r1);
		EXPECT_EQ(psCall2->asDest[1].uNumber, r2);
	});
}

TEST_F(DceTest, ASecondRunChangesNothing)
{
	Ok([&] {
		Main(6);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
		ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
		B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
		Op(Blk(psMain, 1), IUADD32, {T(t1)}, {T(t0), Imm(1)});
		Op(Blk(psMain, 1), IUADD32, {T(t2)}, {T(t0), Imm(9)});
		Op(Blk(psMain, 2), IMOV, {T(t1)}, {Imm(2)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		Op(Blk(psMain, 4), IUADD32, {T(t2)}, {T(t1), T(t1)});
		B.Uncond(Blk(psMain, 4), Blk(psMain, 5));
		Outputs({T(t2)});
		EliminateDeadCode(psState, nullptr);
		std::string sFirst = ProgramText();
		EliminateDeadCode(psState, &sLiveness);
		bLiveness = true;
		EXPECT_EQ(ProgramText(), sFirst);
		// Nothing dead is left, so the sets are plain liveness.
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
	});
}

// The warnings of the error-check flags name the input registers.
class DceReportTest : public DceTest {
protected:
	void MapReg(ZEL_UINT32 uTemp, ZEL_UINT32 eInputType, ZEL_UINT32 uNum, ZEL_UINT32 uChan)
	{
		INPUT_REG_MAP_ENTRY *psEntry = ZorAllocType<INPUT_REG_MAP_ENTRY>(psState);
		std::memset(psEntry, 0, sizeof(*psEntry));
		psEntry->sInputReg.eType = eInputType;
		psEntry->sInputReg.uNum = uNum;
		psEntry->uChan = uChan;
		TreeMapSetUInt(psState, psState->apsInputRegMap[ZOR_REGTYPE_TEMP], uTemp, psEntry);
	}

	// Warnings printed by dead code elimination of a program that reads
	// temporary r before writing it and never writes output o.
	std::string Report(ZEL_UINT32 uFlags2)
	{
		std::string sPrinted;
		psState->uCompilerFlags2 = uFlags2;
		AbortResult sResult = S.RunCapture([&] {
			psState->apsInputRegMap = ZorAllocArray<TREE_MAP *>(psState, ZOR_REGTYPE_MAXIMUM);
			for (ZEL_UINT32 uType = 0; uType < ZOR_REGTYPE_MAXIMUM; uType++) {
				psState->apsInputRegMap[uType] = TreeMapCreateUInt(psState);
			}
			Main(1);
			ZEL_UINT32 r = Temp(), o = Temp(), w = Temp(), unmapped = Temp(), q = Temp();
			MapReg(r, 0, 5, 2);
			MapReg(o, 5, 2, 0);
			MapReg(w, 0, 7, 3);
			Op(Blk(psMain, 0), IUADD32, {T(w)}, {T(r), T(unmapped)});
			// A predicated write leaves its register as it was: not reported.
			Op(Blk(psMain, 0), IUADD32, {T(q)}, {T(q), Imm(1)});
			SetPredSrc(psState, GetLastInst(Blk(psMain, 0)), Test(Blk(psMain, 0), w), ZEL_FALSE);
			SetPartialDestReg(psState, GetLastInst(Blk(psMain, 0)), 0, ZOR_REGTYPE_TEMP, q);
			Outputs({T(w), T(o), T(q)});
			EliminateDeadCode(psState, nullptr);
			FreeInputRegisterMaps(psState);
			B.FreeAllFuncs();
		});
		EXPECT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
		psState->uCompilerFlags2 = 0;
		return sResult.sPrinted;
	}
};

TEST_F(DceReportTest, ReadsBeforeAnyWriteAndOutputsNeverWrittenAreReported)
{
	EXPECT_EQ(Report(TV2_ERRORCHECK_UNINITIALISED_TEMPS), "**** Warning ****:   Uninitialised temporary r5.b");
	EXPECT_EQ(Report(TV2_ERRORCHECK_UNINITIALISED_TEMPS | TV2_ERRORCHECK_UNWRITTEN_OUTPUTS),
	          "**** Warning ****:   Uninitialised temporary r5.b**** Warning ****:   Unwritten output MC2 dword 1");
	// The warning routine prints under its own flags only.
	EXPECT_EQ(Report(TV2_ERRORCHECK_UNWRITTEN_OUTPUTS), "");
	// Without the first check, everything live on entry counts as unwritten.
	psState->uCompilerFlags = TV_ENABLE_SOURCE_LINE_COSTS;
	EXPECT_EQ(Report(TV2_ERRORCHECK_UNWRITTEN_OUTPUTS),
	          "**** Warning ****:   Unwritten output r5.b**** Warning ****:   Unwritten output MC2 dword 1");
	psState->uCompilerFlags = 0;
	EXPECT_EQ(Report(0), "");
}

} // namespace
