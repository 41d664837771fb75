// The predication stage: the equal/not-equal branch split, the subroutine
// return-address save and restore, the whole stage on programs with and
// without divergence; and counter levels carried across calls.
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "execpred/emc_overflow.h"
#include "execpred/exec_mask.h"
#include "execpred/predication_stage.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/interp/ir_print.h"
#include "support/interp/program_gen.h"
#include "support/ir_fixture.h"

namespace {

bool FuncUsesEMC(const FUNC *psFunc)
{
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				if (psInst->asDest[uDest].uType == ZOR_REGTYPE_EMC) {
					return true;
				}
			}
			for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
				if (psInst->asArg[uArg].uType == ZOR_REGTYPE_EMC) {
					return true;
				}
			}
		}
	}
	return false;
}

class PredicationStageTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] { B.SetCodeGenerated(); });
	}
	void ReleaseExtra() override { FreeEMCOverflowTemps(psState); }

	FUNC *MainFunc(ZEL_UINT32 uBlocks)
	{
		FUNC *psMain = B.Func(uBlocks, "main");
		psMain->eProgram = PROGRAM_MAIN;
		psState->psMainFirstFragment = psMain;
		psState->psMainLastFragment = psMain;
		for (ZEL_UINT32 eProgram : {PROGRAM_MAIN, PROGRAM_SECONDARY}) {
			if (psState->apsProgram[eProgram] == nullptr) {
				psState->apsProgram[eProgram] = AllocFixedRegList(psState);
			}
		}
		// Every compile has the constant-calculation program.
		if (psState->psConstCalcProg == nullptr) {
			psState->psConstCalcProg = CreateFunction(psState, "SECONDARY UPDATE");
			psState->psConstCalcProg->eProgram = PROGRAM_SECONDARY;
		}
		return psMain;
	}
};

// Group-operation codes: 1 any, 2 all, 3 equal, 4 not equal. T and F are the
// original true and false successors; the first branch tests "all", the new
// block behind its false side tests "any".
TEST_F(PredicationStageTest, EqualAndNotEqualBranchesSplitIntoAllThenAny)
{
	struct Case {
		const char *pszName;
		SHADER_GROUP_OP eOp;
		bool bStatic;
		// Successors by name: 'T', 'F' or 'N' (the new block).
		const char *pszFirst;
		const char *pszSecond;
	};
	const Case asCases[] = {
	    {"equal", SHADER_GROUP_OP_EQUAL, false, "TN", "FT"},
	    {"not equal", SHADER_GROUP_OP_NOTEQUAL, false, "FN", "TF"},
	    {"static equal keeps static", SHADER_GROUP_OP_EQUAL, true, "TN", "FT"},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			FUNC *psFunc = B.Func(4);
			CODEBLOCK *psBranch = B.Block(psFunc, 0);
			CODEBLOCK *psT = B.Block(psFunc, 1);
			CODEBLOCK *psF = B.Block(psFunc, 2);
			CODEBLOCK *psExit = B.Block(psFunc, 3);
			SetBlockConditional(psState, psBranch, 7, psT, psF, sCase.bStatic ? ZEL_TRUE : ZEL_FALSE);
			psBranch->u.sCond.eGroupOp = sCase.eOp;
			B.Uncond(psT, psExit);
			B.Uncond(psF, psExit);

			SplitSpecialCondBlock(psState, psBranch, nullptr);

			ASSERT_EQ(psBranch->eType, CBTYPE_COND);
			ASSERT_EQ(psBranch->uNumSuccs, 2U);
			CODEBLOCK *psNew = psBranch->asSuccs[1].psDest;
			ASSERT_NE(psNew, psT);
			ASSERT_NE(psNew, psF);
			auto Name = [&](const CODEBLOCK *psBlock) {
				return psBlock == psT ? 'T' : psBlock == psF ? 'F' : psBlock == psNew ? 'N' : '?';
			};
			EXPECT_EQ(std::string({Name(psBranch->asSuccs[0].psDest), Name(psBranch->asSuccs[1].psDest)}),
			          sCase.pszFirst);
			EXPECT_EQ(psBranch->u.sCond.eGroupOp, SHADER_GROUP_OP_ALL);
			ASSERT_EQ(psNew->eType, CBTYPE_COND);
			EXPECT_EQ(std::string({Name(psNew->asSuccs[0].psDest), Name(psNew->asSuccs[1].psDest)}), sCase.pszSecond);
			EXPECT_EQ(psNew->u.sCond.eGroupOp, SHADER_GROUP_OP_ANY);
			// Both test the same predicate with the original's static flag.
			EXPECT_EQ(psBranch->u.sCond.sPredSrc.uNumber, 7U);
			EXPECT_EQ(psNew->u.sCond.sPredSrc.uType, psBranch->u.sCond.sPredSrc.uType);
			EXPECT_EQ(psNew->u.sCond.sPredSrc.uNumber, 7U);
			EXPECT_EQ(psNew->bStatic, sCase.bStatic ? ZEL_TRUE : ZEL_FALSE);
			EXPECT_EQ(psBranch->bStatic, sCase.bStatic ? ZEL_TRUE : ZEL_FALSE);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(PredicationStageTest, OtherGroupOperationsAreNotSplit)
{
	for (SHADER_GROUP_OP eOp : {SHADER_GROUP_OP_NONE, SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL}) {
		Ok([&] {
			FUNC *psFunc = B.Func(4);
			CODEBLOCK *psBranch = B.Block(psFunc, 0);
			B.Cond(psBranch, B.Block(psFunc, 1), B.Block(psFunc, 2), 3);
			psBranch->u.sCond.eGroupOp = eOp;
			B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
			B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
			SplitSpecialCondBlock(psState, psBranch, nullptr);
			EXPECT_EQ(psFunc->sCfg.uNumBlocks, 4U) << eOp;
			EXPECT_EQ(psBranch->u.sCond.eGroupOp, eOp);
			B.FreeAllFuncs();
		});
	}
}

// A called function without a description saves the return address on entry
// and restores it on exit, both never emitted; the main function and an
// uncalled function are left alone.
TEST_F(PredicationStageTest, SubroutinesSaveAndRestoreTheReturnAddress)
{
	Ok([&] {
		FUNC *psMain = MainFunc(1);
		FUNC *psSub = B.Func(1);
		FUNC *psUncalled = B.Func(1);
		B.Call(psMain->sCfg.psEntry, psSub);
		B.Mov(psSub->sCfg.psEntry, 5);
		psSub->sCfg.psEntry->sSrcPosition.uSrcAux = 0x10;
		CreateRegisterTables(psState);

		InsertReturnAddressSaveRestore(psState);

		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_INSERTED_PCSAVERESTORE, 0U);
		EXPECT_EQ(psMain->sCfg.uNumBlocks, 1U);
		EXPECT_EQ(psUncalled->sCfg.uNumBlocks, 1U);

		// New entry -> the code -> new exit.
		CFG *psCfg = &psSub->sCfg;
		ASSERT_EQ(psCfg->uNumBlocks, 3U);
		CODEBLOCK *psEntry = psCfg->psEntry;
		CODEBLOCK *psExit = psCfg->psExit;
		ASSERT_EQ(BlockSuccs(psEntry).size(), 1U);
		CODEBLOCK *psBody = BlockSuccs(psEntry)[0];
		EXPECT_EQ(BlockSuccs(psBody), std::vector<CODEBLOCK *>{psExit});
		ASSERT_EQ(BlockInsts(psBody).size(), 1U);
		EXPECT_EQ(BlockInsts(psBody)[0]->eOpcode, IMOV);

		const std::vector<INST *> apsSave = BlockInsts(psEntry);
		const std::vector<INST *> apsRestore = BlockInsts(psExit);
		ASSERT_EQ(apsSave.size(), 1U);
		ASSERT_EQ(apsRestore.size(), 1U);
		const INST *psSave = apsSave[0];
		const INST *psRestore = apsRestore[0];
		EXPECT_EQ(psSave->eOpcode, IPCSAVE);
		EXPECT_EQ(psSave->asArg[0].uType, ZOR_REGTYPE_RETURN_ADDRESS);
		EXPECT_EQ(psSave->asArg[0].uNumber, 0U);
		EXPECT_EQ(psSave->asDest[0].uType, ZOR_REGTYPE_TEMP);
		// Its destination can only be a slot register: the group shares one return address.
		EXPECT_TRUE(IsUniformRegister(&psSave->asDest[0]));
		EXPECT_TRUE(IsRegisterSlotValid(psState, psSave->asDest[0].uNumber));
		EXPECT_EQ(psRestore->eOpcode, IPCRESTORE);
		EXPECT_EQ(psRestore->asDest[0].uType, ZOR_REGTYPE_RETURN_ADDRESS);
		EXPECT_EQ(psRestore->asArg[0].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psRestore->asArg[0].uNumber, psSave->asDest[0].uNumber);
		EXPECT_TRUE(GetInstFlag(psSave, INST_NOEMIT));
		EXPECT_TRUE(GetInstFlag(psRestore, INST_NOEMIT));
		EXPECT_EQ(psSave->sSrcPosition.uSrcAux & 1U, 1U);
		EXPECT_EQ(psRestore->sSrcPosition.uSrcAux & 3U, 2U);
		EXPECT_EQ(psRestore->sSrcPosition.uSrcAux & ~3U, psExit->sSrcPosition.uSrcAux & ~3U);
	});
}

// Straight-line code has nothing to predicate: no counter register appears,
// yet the program is marked predicated and leaves SSA form.
TEST_F(PredicationStageTest, ProgramWithoutDivergenceGetsNoCounter)
{
	Ok([&] {
		FUNC *psMain = MainFunc(3);
		B.Uncond(B.Block(psMain, 0), B.Block(psMain, 1));
		B.Uncond(B.Block(psMain, 1), B.Block(psMain, 2));
		B.Mov(B.Block(psMain, 0), 1);
		B.Mov(B.Block(psMain, 1), 2);
		psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM;
		RunPredicationStage(psState);
		EXPECT_FALSE(FuncUsesEMC(psMain));
		EXPECT_NE(psState->uFlags & ZOR_FLAGS_EXECUTION_PREDICATED, 0U);
		EXPECT_EQ(psState->uFlags2 & ZOR_FLAGS2_SSA_FORM, 0U);
		EXPECT_EQ(psState->uNumEMCOverflowTemps, 0U);
	});
}

// The same program with one divergent branch does get the counter.
TEST_F(PredicationStageTest, DivergentBranchGetsTheCounter)
{
	Ok([&] {
		FUNC *psMain = MainFunc(4);
		B.Cond(B.Block(psMain, 0), B.Block(psMain, 1), B.Block(psMain, 2), 1);
		B.Uncond(B.Block(psMain, 1), B.Block(psMain, 3));
		B.Uncond(B.Block(psMain, 2), B.Block(psMain, 3));
		B.Mov(B.Block(psMain, 1), 1);
		B.Mov(B.Block(psMain, 2), 2);
		RunPredicationStage(psState);
		EXPECT_TRUE(FuncUsesEMC(psMain));
	});
}

// Uniform control flow keeps real branches and no counter instruction
// beyond the counter's set-up: an if on a uniform predicate, and a loop
// whose test is uniform, whose back branch is then driven by a predicate
// move of its exit condition.
TEST_F(PredicationStageTest, UniformIfAndLoopKeepRealBranches)
{
	for (const bool bLoop : {false, true}) {
		SCOPED_TRACE(bLoop ? "loop" : "if");
		Ok([&] {
			FUNC *psMain = MainFunc(4);
			CODEBLOCK *psHead = B.Block(psMain, 0);
			CODEBLOCK *psBody = B.Block(psMain, 1);
			CODEBLOCK *psAfter = B.Block(psMain, 2);
			if (bLoop) {
				B.Uncond(psHead, psBody);
				B.Cond(psBody, psBody, psAfter, 1);
				psBody->bStatic = ZEL_TRUE;
			} else {
				B.Cond(psHead, psBody, psAfter, 1);
				psHead->bStatic = ZEL_TRUE;
				B.Uncond(psBody, psAfter);
			}
			B.Uncond(psAfter, B.Block(psMain, 3));
			B.Mov(psBody, 1);
			B.Mov(psAfter, 2);
			RunPredicationStage(psState);
			ZEL_UINT32 uCnd = 0;
			ZEL_UINT32 uRealBranches = 0;
			ZEL_UINT32 uPredMoves = 0;
			const CFG *psCfg = &psMain->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
				uRealBranches += (psBlock->eType == CBTYPE_COND &&
				                  psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE)
				                     ? 1U
				                     : 0U;
				for (const INST *psInst : BlockInsts(psBlock)) {
					uPredMoves += psInst->eOpcode == IMOVPRED ? 1U : 0U;
					for (const IOPCODE eCnd : g_aeNoEmitCndOpcodes) {
						uCnd += psInst->eOpcode == eCnd ? 1U : 0U;
					}
				}
			}
			EXPECT_EQ(uCnd, 0U) << PrintFunc(psMain);
			EXPECT_EQ(uRealBranches, 1U) << PrintFunc(psMain);
			EXPECT_EQ(uPredMoves, bLoop ? 1U : 0U) << PrintFunc(psMain);
		});
	}
}

// A branch arm that is one move to a temporary moves into the branch block
// under the branch predicate (the false arm's under its negation), keeping
// the old value when the temporary is live behind the branch; only with a
// non-zero flatten limit.
TEST_F(PredicationStageTest, SingleMoveArmsBecomePredicatedMoves)
{
	struct Case {
		const char *pszWhat;
		ZEL_UINT32 uFlatten;
		bool bFalseArm;
		bool bReadBehind;
	};
	const Case asCases[] = {
	    {"true arm, read behind", 4, false, true},
	    {"false arm, read behind", 4, true, true},
	    {"true arm, not read behind", 4, false, false},
	    {"no flattening", 0, false, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszWhat);
		Ok([&] {
			psState->uMaxALUInstsToFlatten = sCase.uFlatten;
			// b0: t = 1; p = (in < 5) -> b1 (arm: t = 9), b2 (join: out = t or 3) -> b3.
			FUNC *psMain = MainFunc(4);
			const ZEL_UINT32 uIn = B.Params(psMain, true, 1)[0];
			const ZEL_UINT32 uOut = B.Params(psMain, false, 1)[0];
			MakeMainProgram(psState, psMain);
			CODEBLOCK *psHead = B.Block(psMain, 0), *psArm = B.Block(psMain, 1), *psJoin = B.Block(psMain, 2);
			const ZEL_UINT32 t = GetNextTempRegister(psState), p = GetNextPredicateRegister(psState);
			INST *psFirst = B.Inst(IMOV);
			SetDest(psState, psFirst, 0, ZOR_REGTYPE_TEMP, t);
			SetSrc(psState, psFirst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
			AppendInst(psState, psHead, psFirst);
			INST *psTest = B.Inst(IUCOMP32);
			SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, p);
			SetSrc(psState, psTest, 0, ZOR_REGTYPE_TEMP, uIn);
			SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 5);
			AppendInst(psState, psHead, psTest);
			if (sCase.bFalseArm) {
				B.Cond(psHead, psJoin, psArm, p);
			} else {
				B.Cond(psHead, psArm, psJoin, p);
			}
			INST *psMove = B.Inst(IMOV);
			SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, t);
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, 9);
			AppendInst(psState, psArm, psMove);
			B.Uncond(psArm, psJoin);
			B.Uncond(psJoin, B.Block(psMain, 3));
			INST *psRead = B.Inst(IMOV);
			SetDest(psState, psRead, 0, ZOR_REGTYPE_TEMP, uOut);
			SetSrc(psState, psRead, 0, sCase.bReadBehind ? ZOR_REGTYPE_TEMP : ZOR_REGTYPE_IMMEDIATE,
			       sCase.bReadBehind ? t : 3);
			AppendInst(psState, psJoin, psRead);
			RunPredicationStage(psState);
			if (sCase.uFlatten == 0) {
				EXPECT_EQ(psMove->sPredSrc.uType, ZOR_REGTYPE_DUMMY) << PrintFunc(psMain);
				return;
			}
			EXPECT_EQ(psMove->sPredSrc.uType, ZOR_REGTYPE_PREDICATE) << PrintFunc(psMain);
			EXPECT_EQ(psMove->sPredSrc.uNumber, p);
			EXPECT_EQ(GetInstFlag(psMove, INST_PRED_NEG) != 0, sCase.bFalseArm);
			EXPECT_EQ(psMove->psBlock, psTest->psBlock);
			ASSERT_EQ(psMove->apsOldDest[0] != nullptr, sCase.bReadBehind);
			if (sCase.bReadBehind) {
				EXPECT_EQ(psMove->apsOldDest[0]->uNumber, t);
			}
		});
	}
}

// Calls leave SSA form as moves: the call keeps no operands and its callee
// no parameters.
TEST_F(PredicationStageTest, CallsLoseTheirOperands)
{
	Ok([&] {
		FUNC *psMain = MainFunc(3);
		const ZEL_UINT32 uOut = B.Params(psMain, false, 1)[0];
		MakeMainProgram(psState, psMain);
		FUNC *psSub = B.Func(1);
		const ZEL_UINT32 uSubIn = B.Params(psSub, true, 1)[0];
		const ZEL_UINT32 uSubOut = B.Params(psSub, false, 1)[0];
		INST *psAdd = B.Inst(IUADD32);
		SetDest(psState, psAdd, 0, ZOR_REGTYPE_TEMP, uSubOut);
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_TEMP, uSubIn);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_IMMEDIATE, 1);
		AppendInst(psState, psSub->sCfg.psEntry, psAdd);
		B.Uncond(B.Block(psMain, 0), B.Block(psMain, 1));
		B.Uncond(B.Block(psMain, 1), B.Block(psMain, 2));
		INST *psCall = B.Call(B.Block(psMain, 1), psSub);
		SetArgumentCount(psState, psCall, 1);
		SetSrc(psState, psCall, 0, ZOR_REGTYPE_IMMEDIATE, 4);
		SetDestCount(psState, psCall, 1);
		SetDest(psState, psCall, 0, ZOR_REGTYPE_TEMP, uOut);
		RunPredicationStage(psState);
		EXPECT_EQ(psCall->uArgumentCount, 0U);
		EXPECT_EQ(psCall->uDestCount, 0U);
		EXPECT_EQ(psSub->sIn.uCount, 0U);
		EXPECT_EQ(psSub->sOut.uCount, 0U);
	});
}

// Counter levels across calls: a callee's base is the highest level at any
// of its calls, whatever the order of the function list.
class EmcLevelsAcrossCallsTest : public PredicationStageTest {
protected:
	ARG asEMC[PROGRAM_MAX];

	// psFunc becomes entry [uDepth × ICNDST] -> [the calls] -> [uDepth × ICNDEND] -> exit.
	void Nest(FUNC *psFunc, ZEL_UINT32 uDepth, const std::vector<FUNC *> &apsCallees)
	{
		CODEBLOCK *psIn = B.Block(psFunc, 0);
		CODEBLOCK *psCalls = B.Block(psFunc, 1);
		CODEBLOCK *psOut = B.Block(psFunc, 2);
		B.Uncond(psIn, psCalls);
		B.Uncond(psCalls, psOut);
		B.Uncond(psOut, B.Block(psFunc, 3));
		ARG sCond = {};
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, 0, &sCond);
		for (ZEL_UINT32 u = 0; u < uDepth; u++) {
			EmitCndInst(psState, asEMC, psIn, ICNDST, &sCond, 1, 0, 1);
			EmitCndInst(psState, asEMC, psOut, ICNDEND, nullptr, 0, 0, 1);
		}
		for (FUNC *psCallee : apsCallees) {
			B.Call(psCalls, psCallee);
		}
	}
};

TEST_F(EmcLevelsAcrossCallsTest, CalleesStartAtTheirDeepestCall)
{
	// Functions by index; each row gives a function's own nesting and its
	// callees, in the order of the function list.
	struct Fn {
		ZEL_UINT32 uDepth;
		std::vector<ZEL_UINT32> auCallees;
	};
	struct Case {
		const char *pszName;
		std::vector<Fn> asFuncs;
		ZEL_UINT32 uMain;
		std::vector<ZEL_UINT32> auBase;
		std::vector<ZEL_UINT32> auMaxGlobal;
	};
	const std::vector<Case> asCases = {
	    {"no calls", {{3, {}}}, 0, {0}, {3}},
	    {"one call at depth 2", {{2, {1}}, {1, {}}}, 0, {0, 2}, {2, 3}},
	    {"two callers, the deeper wins", {{1, {1, 2}}, {4, {2}}, {1, {}}}, 0, {0, 1, 5}, {1, 5, 6}},
	    {"chain of calls adds up", {{1, {1}}, {2, {2}}, {3, {}}}, 0, {0, 1, 3}, {1, 3, 6}},
	    {"callee listed before its caller", {{0, {}}, {2, {0}}}, 1, {2, 0}, {2, 2}},
	    {"callees listed before a chain", {{1, {}}, {2, {0}}, {3, {1}}}, 2, {5, 3, 0}, {6, 5, 3}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			InitEMCRegs(asEMC);
			if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
				psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			}
			std::vector<FUNC *> apsFuncs;
			for (size_t i = 0; i < sCase.asFuncs.size(); i++) {
				FUNC *psFunc = B.Func(4, i == sCase.uMain ? "main" : nullptr);
				psFunc->eProgram = PROGRAM_MAIN;
				apsFuncs.push_back(psFunc);
			}
			psState->psMainFirstFragment = apsFuncs[sCase.uMain];
			for (size_t i = 0; i < sCase.asFuncs.size(); i++) {
				std::vector<FUNC *> apsCallees;
				for (ZEL_UINT32 uCallee : sCase.asFuncs[i].auCallees) {
					apsCallees.push_back(apsFuncs[uCallee]);
				}
				Nest(apsFuncs[i], sCase.asFuncs[i].uDepth, apsCallees);
			}
			EMC_PROGRAM_DATA sData = {};
			CalcProgramEMCLevels(psState, PROGRAM_MAIN, &g_sDefaultEMCLimits, &sData);
			ASSERT_EQ(sData.uNumFuncs, apsFuncs.size());
			// Every caller is computed before its callees.
			std::vector<size_t> auPos(apsFuncs.size());
			for (ZEL_UINT32 uPos = 0; uPos < sData.uNumFuncs; uPos++) {
				for (size_t i = 0; i < apsFuncs.size(); i++) {
					if (sData.apsFuncOrder[uPos] == apsFuncs[i]) {
						auPos[i] = uPos;
					}
				}
			}
			for (size_t i = 0; i < apsFuncs.size(); i++) {
				for (ZEL_UINT32 uCallee : sCase.asFuncs[i].auCallees) {
					EXPECT_LT(auPos[i], auPos[uCallee]) << i << " calls " << uCallee;
				}
				const FUNC_EMC_DATA *psData = sData.apsFuncData[apsFuncs[i]->uLabel];
				ASSERT_NE(psData, nullptr);
				EXPECT_EQ(psData->uBaseEMC, sCase.auBase[i]) << "function " << i;
				EXPECT_EQ(psData->uMaxGlobal, sCase.auMaxGlobal[i]) << "function " << i;
				EXPECT_EQ(psData->uMaxLocal, sCase.asFuncs[i].uDepth) << "function " << i;
				// Local levels start afresh in every function.
				EXPECT_EQ(GetBlockEntryEMCData(psState, psData, apsFuncs[i]->sCfg.psEntry)->uLocal, 0U);
				EXPECT_EQ(GetBlockEntryEMCData(psState, psData, apsFuncs[i]->sCfg.psEntry)->uGlobal,
				          sCase.auBase[i]);
			}
			FreeProgramEMCData(psState, &sData);
			psState->psMainFirstFragment = nullptr;
			B.FreeAllFuncs();
		});
	}
}

// The counted-loop hook sees every block of every function once (the
// fixture's other functions too), after the rest of the stage; a change it reports gets the trees recomputed.
TEST_F(PredicationStageTest, CountedLoopHookSeesEveryBlockAndChangesGetFreshTrees)
{
	struct HookRecord {
		std::vector<const CODEBLOCK *> apsSeen;
		ZEL_UINT32 uChanges = 0;
	};
	static HookRecord s_sRecord;
	s_sRecord = HookRecord();
	Ok([&] {
		FUNC *psMain = MainFunc(3);
		CODEBLOCK *psLoop = B.Block(psMain, 1);
		B.Uncond(B.Block(psMain, 0), psLoop);
		B.Cond(psLoop, psLoop, B.Block(psMain, 2), 1);
		psLoop->bStatic = ZEL_TRUE;
		B.Mov(psLoop, 1);
		psState->pfnCountedLoopBlockHook = [](ZOR_STATE *, CODEBLOCK *psBlock, void *pvChanged) {
			s_sRecord.apsSeen.push_back(psBlock);
			if (psBlock->eType == CBTYPE_COND) {
				SetCfgChanged(psBlock->psOwner);
				*static_cast<ZEL_UINT32 *>(pvChanged) = 1;
				s_sRecord.uChanges++;
			}
		};
		RunPredicationStage(psState);
		ZEL_UINT32 uBlocks = 0;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			uBlocks += FUNC_FROM_LIST_ENTRY(psEntry)->sCfg.uNumBlocks;
		}
		EXPECT_EQ(s_sRecord.apsSeen.size(), uBlocks);
		EXPECT_GT(s_sRecord.uChanges, 0U);
		EXPECT_FALSE(psMain->sCfg.bDominatorsChanged);
	});
}

} // namespace
