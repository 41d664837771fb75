// The structured lowering against the lock-step interpreter: generated
// programs keep their meaning, instance by instance, once lowered onto the
// execution mask.
#include <pthread.h>

#include <functional>
#include <vector>

#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "ir/fixed_reg.h"
#include "support/interp/ir_print.h"
#include "support/interp/mask_interp.h"
#include "support/interp/structured_gen.h"
#include "support/ir_fixture.h"

namespace {

void RunOnSmallStack(const std::function<void()> &fnBody)
{
	pthread_attr_t sAttr;
	pthread_attr_init(&sAttr);
	pthread_attr_setstacksize(&sAttr, 1U << 20);
	pthread_t sThread;
	auto fnTrampoline = [](void *pv) -> void * {
		(*static_cast<const std::function<void()> *>(pv))();
		return nullptr;
	};
	ASSERT_EQ(pthread_create(&sThread, &sAttr, fnTrampoline, const_cast<std::function<void()> *>(&fnBody)), 0);
	pthread_join(sThread, nullptr);
	pthread_attr_destroy(&sAttr);
}

ZEL_UINT32 CountOpcode(const FUNC *psFunc, IOPCODE eOpcode)
{
	ZEL_UINT32 uCount = 0;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			uCount += psInst->eOpcode == eOpcode ? 1U : 0U;
		}
	}
	return uCount;
}

// What the predication stage hands over: the function's natural loops, inner
// first, each knowing the loop around it.
void LowerWithLoops(ZOR_STATE *psState, FUNC *psFunc)
{
	CalcDominators(psState, &psFunc->sCfg);
	EXECPRED_FUNC_LOOPS sRecord = {};
	sRecord.psFunc = psFunc;
	FindNaturalLoops(psState, psFunc->sCfg.psEntry, &sRecord.sLoops);
	for (ZOR_LIST_ENTRY *psEntry = sRecord.sLoops.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LOOP_INFO *psLoop = LOOP_INFO_FROM_ENTRY(psEntry);
		for (ZOR_LIST_ENTRY *psOther = sRecord.sLoops.psHead; psOther != nullptr; psOther = psOther->psNext) {
			if (LOOP_INFO_FROM_ENTRY(psOther)->psHeader == psLoop->psHeader->psLoopHeader) {
				psLoop->psEnclosingLoopInfo = LOOP_INFO_FROM_ENTRY(psOther);
			}
		}
	}
	EXECPRED_EMC_REGS asEMC;
	InitEMCRegs(asEMC);
	ZOR_LIST sList = {};
	AppendToListFixItrs(&sList, &sRecord.sListEntry);
	ExecPredControlFlowAbstraction(psState, asEMC, &sList);
	FreeLoopInfoList(psState, &sRecord.sLoops);
}

class CfLoweringTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] { B.SetCodeGenerated(); });
	}

	// Generates, lowers in place and compares one program per seed. Each
	// program has a state of its own, so that a program costs the same
	// however many came before it.
	void CheckSeeds(ZEL_UINT64 uFirst, ZEL_UINT64 uLast, const StructuredGenOptions &sOptions)
	{
		std::vector<ZEL_UINT64> auTrials;
		for (ZEL_UINT64 uTrial = 1; uTrial <= 6; uTrial++) {
			auTrials.push_back(uTrial);
		}
		for (ZEL_UINT64 uSeed = uFirst; uSeed <= uLast; uSeed++) {
			TestState sOwn;
			IrBuilder sBuilder(sOwn.psState);
			auto fnOk = [&](auto &&fnBody) {
				AbortResult sResult = sOwn.RunCapture(fnBody);
				return sResult.uCode == TV_OK ? std::string() : sResult.sPrinted + " (aborted)";
			};
			std::string sFailure = fnOk([&] { sBuilder.SetCodeGenerated(); });
			ASSERT_EQ(sFailure, "");
			FUNC *psFunc = nullptr;
			sFailure = fnOk([&] { psFunc = GenerateStructuredProgram(sBuilder, uSeed, sOptions); });
			ASSERT_EQ(sFailure, "") << "seed " << uSeed;
			const ZEL_UINT32 uGroupOps = CountOpcode(psFunc, ISELECT_FIRST_VALID);
			MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
			    sOwn.psState, psFunc,
			    [&](ZOR_STATE *psS) {
				    LowerWithLoops(psS, psFunc);
			    },
			    auTrials);
			ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sReport.sText;
			ASSERT_GT(sReport.uTrialsCompared, 0U) << "seed " << uSeed;
			uLoweredIfs += CountOpcode(psFunc, ICNDST) != 0 ? 1U : 0U;
			uCaseCompares += CountOpcode(psFunc, IICOMP32) != 0 ? 1U : 0U;
			if (sOptions.bGroupOps) {
				// Shared code holding a group operation is never copied.
				ASSERT_EQ(CountOpcode(psFunc, ISELECT_FIRST_VALID), uGroupOps) << "seed " << uSeed << "\n"
				                                                                 << PrintFunc(psFunc);
				const INST *psFirst = GetFirstInst(psFunc->sCfg.psEntry);
				uFlagClears += (psFirst != nullptr && psFirst->eOpcode == ILIMM) ? 1U : 0U;
			}
			sFailure = fnOk([&] { sBuilder.ReleaseAll(); });
			ASSERT_EQ(sFailure, "") << "seed " << uSeed;
			ASSERT_EQ(PooledBlocksInUse(sOwn.psState), 0U) << "seed " << uSeed;
		}
		// Many programs must have had a divergent if to lower.
		EXPECT_GT(uLoweredIfs, (uLast - uFirst) / 4U);
		uLoweredIfs = 0;
	}
	ZEL_UINT64 uLoweredIfs = 0;
	// Programs whose switches became case compares.
	ZEL_UINT64 uCaseCompares = 0;
	// Programs whose function level starts by clearing delayed-region flags.
	ZEL_UINT64 uFlagClears = 0;
};

TEST_F(CfLoweringTest, IfElseProgramsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bJumps = false;
	sOptions.bReturns = false;
	sOptions.bSwitches = false;
	CheckSeeds(1, 2000, sOptions);
}

TEST_F(CfLoweringTest, IfElseProgramsWithReturnsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bSwitches = false;
	CheckSeeds(1, 2000, sOptions);
}

TEST_F(CfLoweringTest, LoopProgramsWithBreakContinueAndReturnKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bSwitches = false;
	CheckSeeds(1, 1500, sOptions);
	sOptions.uMaxDepth = 5;
	sOptions.uMaxStatements = 5;
	CheckSeeds(5001, 5200, sOptions);
}

// Switches dense and sparse, with and without a default, with shared
// bodies, nested in ifs and loops: each non-default body runs under its own
// compare, the default as the innermost else.
TEST_F(CfLoweringTest, SwitchProgramsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bJumps = false;
	sOptions.bReturns = false;
	CheckSeeds(1, 1000, sOptions);
	sOptions = StructuredGenOptions();
	CheckSeeds(2001, 3000, sOptions);
	EXPECT_GT(uCaseCompares, 2000U / 4U);
}

// A group operation anywhere in a level makes the level emit its shared
// code once, behind flags that every path to it sets; nested loops pass the
// need on to the level around them.
TEST_F(CfLoweringTest, SharedCodeWaitsBehindFlagsWhereGroupOperationsAre)
{
	StructuredGenOptions sOptions;
	sOptions.bGroupOps = true;
	sOptions.bSwitches = false;
	CheckSeeds(1, 1000, sOptions);
	// Deeper nests: shared code inside delayed code, switches among paths.
	sOptions = StructuredGenOptions();
	sOptions.bGroupOps = true;
	sOptions.uMaxDepth = 4;
	sOptions.uMaxStatements = 4;
	CheckSeeds(1001, 1600, sOptions);
	EXPECT_GT(uFlagClears, 100U);
}

// A loop left only by the conditional branch of its latch: the branch
// becomes the loop test (no break, no continue, dynamic adjust 2); a second
// way out stays a lowered jump.
TEST_F(CfLoweringTest, LatchBreakFoldsIntoTheLoopTest)
{
	for (const bool bSecondExit : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func(2, "LOOP");
			psFunc->eProgram = PROGRAM_MAIN;
			if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
				psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			}
			const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
			const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			CODEBLOCK *psBody = B.NewBlock(psFunc);
			CODEBLOCK *psLatch = B.NewBlock(psFunc);
			CODEBLOCK *psAfter = B.NewBlock(psFunc);
			CODEBLOCK *psOther = bSecondExit ? B.NewBlock(psFunc) : nullptr;
			auto fnEmit = [&](CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDestType, ZEL_UINT32 uDest,
			                  ZEL_UINT32 uSrcType, ZEL_UINT32 uSrc, ZEL_UINT32 uImm) {
				INST *psInst = B.Inst(eOpcode);
				SetDestCount(psState, psInst, 1);
				SetDest(psState, psInst, 0, uDestType, uDest);
				SetSrc(psState, psInst, 0, uSrcType, uSrc);
				SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uImm);
				if (eOpcode == IUCOMP32) {
					SetInstTestType(psState, psInst, TEST_TYPE_LT);
				}
				AppendInst(psState, psBlock, psInst);
			};
			fnEmit(psEntry, IUADD32, ZOR_REGTYPE_TEMP, uAcc, ZOR_REGTYPE_TEMP, uInput, 0);
			SetBlockUnconditional(psState, psEntry, psBody);
			fnEmit(psBody, IUADD32, ZOR_REGTYPE_TEMP, uAcc, ZOR_REGTYPE_TEMP, uAcc, 1);
			if (bSecondExit) {
				const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
				fnEmit(psBody, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, ZOR_REGTYPE_TEMP, uAcc, 5);
				SetBlockConditional(psState, psBody, uPred, psLatch, psOther, ZEL_FALSE);
			} else {
				SetBlockUnconditional(psState, psBody, psLatch);
			}
			const ZEL_UINT32 uLoopPred = GetNextPredicateRegister(psState);
			fnEmit(psLatch, IUCOMP32, ZOR_REGTYPE_PREDICATE, uLoopPred, ZOR_REGTYPE_TEMP, uAcc, 9);
			SetBlockConditional(psState, psLatch, uLoopPred, psBody, psAfter, ZEL_FALSE);
			fnEmit(psAfter, IUADD32, ZOR_REGTYPE_TEMP, uAcc, ZOR_REGTYPE_TEMP, uAcc, 100);
			SetBlockUnconditional(psState, psAfter, psFunc->sCfg.psExit);
			if (bSecondExit) {
				fnEmit(psOther, IUADD32, ZOR_REGTYPE_TEMP, uAcc, ZOR_REGTYPE_TEMP, uAcc, 1000);
				SetBlockUnconditional(psState, psOther, psFunc->sCfg.psExit);
			}
		});
		std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_EQ(CountOpcode(psFunc, ICNDSTLOOP), 1U);
		EXPECT_EQ(CountOpcode(psFunc, ICNDLT), 1U);
		if (bSecondExit) {
			// The early way out leaves through a lowered jump.
			EXPECT_EQ(CountOpcode(psFunc, ICNDSM), 1U) << PrintFunc(psFunc);
			continue;
		}
		EXPECT_EQ(CountOpcode(psFunc, ICNDSM), 0U) << PrintFunc(psFunc);
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			const INST *psFirst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]);
			if (psFirst != nullptr && psFirst->eOpcode == ICNDLT && !bSecondExit) {
				EXPECT_EQ(psFirst->asArg[1].uType, ZOR_REGTYPE_PREDICATE);
				EXPECT_EQ(psFirst->asArg[3].uNumber, 2U);
			}
		}
	}
}

// Nesting depth costs heap, not native stack: ten thousand nested divergent
// ifs lower on a 1 MiB stack.
TEST_F(CfLoweringTest, DeepIfNestLowersOnASmallStack)
{
	const ZEL_UINT32 uDepth = 10000;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(2, "DEEP");
		psFunc->eProgram = PROGRAM_MAIN;
		if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		}
		const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
		CODEBLOCK *psCur = psFunc->sCfg.psEntry;
		std::vector<CODEBLOCK *> apsJoins;
		for (ZEL_UINT32 uLevel = 0; uLevel < uDepth; uLevel++) {
			const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			INST *psCmp = B.Inst(IUCOMP32);
			SetDestCount(psState, psCmp, 1);
			SetDest(psState, psCmp, 0, ZOR_REGTYPE_PREDICATE, uPred);
			SetSrc(psState, psCmp, 0, ZOR_REGTYPE_TEMP, uInput);
			SetSrc(psState, psCmp, 1, ZOR_REGTYPE_IMMEDIATE, 1 + uLevel % 7);
			SetInstTestType(psState, psCmp, TEST_TYPE_LT);
			AppendInst(psState, psCur, psCmp);
			CODEBLOCK *psInner = B.NewBlock(psFunc);
			CODEBLOCK *psJoin = B.NewBlock(psFunc);
			SetBlockConditional(psState, psCur, uPred, psInner, psJoin, ZEL_FALSE);
			apsJoins.push_back(psJoin);
			psCur = psInner;
		}
		for (ZEL_UINT32 uLevel = uDepth; uLevel-- > 0;) {
			SetBlockUnconditional(psState, psCur, apsJoins[uLevel]);
			psCur = apsJoins[uLevel];
		}
		SetBlockUnconditional(psState, psCur, psFunc->sCfg.psExit);
	});
	RunOnSmallStack([&] {
		Ok([&] {
			EXECPRED_EMC_REGS asEMC;
			InitEMCRegs(asEMC);
			EXECPRED_FUNC_LOOPS sRecord = {};
			sRecord.psFunc = psFunc;
			ZOR_LIST sList = {};
			AppendToListFixItrs(&sList, &sRecord.sListEntry);
			ExecPredControlFlowAbstraction(psState, asEMC, &sList);
		});
	});
	EXPECT_EQ(CountOpcode(psFunc, ICNDST), uDepth);
	EXPECT_EQ(CountOpcode(psFunc, ICNDEND), uDepth);
}

} // namespace

namespace {

ZEL_UINT32 CountImmediateAdds(const FUNC *psFunc, ZEL_UINT32 uImm)
{
	ZEL_UINT32 uCount = 0;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			uCount += (psInst->eOpcode == IUADD32 && psInst->asArg[1].uNumber == uImm) ? 1U : 0U;
		}
	}
	return uCount;
}

// if (c) { if (d) return; Y } else { X } J: the early return falls through
// into Y, so J, reached from both sides, is emitted once, not copied onto
// every path; the same with a join (Z) between the return and the branch.
TEST_F(CfLoweringTest, EarlyReturnFallsThroughSoTheJoinIsNotCopied)
{
	for (const bool bJoinBeforeReturn : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func(2, "RET");
			psFunc->eProgram = PROGRAM_MAIN;
			if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
				psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			}
			const std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
			const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
			auto fnAdd = [&](CODEBLOCK *psBlock, ZEL_UINT32 uImm) {
				INST *psInst = B.Inst(IUADD32);
				SetDestCount(psState, psInst, 1);
				SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uAcc);
				SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uAcc);
				SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uImm);
				AppendInst(psState, psBlock, psInst);
			};
			auto fnCmp = [&](CODEBLOCK *psBlock, ZEL_UINT32 uInput, ZEL_UINT32 uBound) {
				const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
				INST *psInst = B.Inst(IUCOMP32);
				SetDestCount(psState, psInst, 1);
				SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
				SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, auIn[uInput]);
				SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uBound);
				SetInstTestType(psState, psInst, TEST_TYPE_LT);
				AppendInst(psState, psBlock, psInst);
				return uPred;
			};
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			CODEBLOCK *psExit = psFunc->sCfg.psExit;
			CODEBLOCK *psThen = B.NewBlock(psFunc);
			CODEBLOCK *psRet = B.NewBlock(psFunc);
			CODEBLOCK *psY = B.NewBlock(psFunc);
			CODEBLOCK *psX = B.NewBlock(psFunc);
			CODEBLOCK *psJ = B.NewBlock(psFunc);
			fnAdd(psEntry, 1);
			SetBlockConditional(psState, psEntry, fnCmp(psEntry, 0, 8), psThen, psX, ZEL_FALSE);
			fnAdd(psThen, 2);
			CODEBLOCK *psTest = psThen;
			if (bJoinBeforeReturn) {
				// if (e) W; Z; if (d) return; Y
				CODEBLOCK *psW = B.NewBlock(psFunc);
				CODEBLOCK *psZ = B.NewBlock(psFunc);
				SetBlockConditional(psState, psThen, fnCmp(psThen, 1, 4), psW, psZ, ZEL_FALSE);
				fnAdd(psW, 3);
				SetBlockUnconditional(psState, psW, psZ);
				fnAdd(psZ, 4);
				psTest = psZ;
			}
			SetBlockConditional(psState, psTest, fnCmp(psTest, 1, 9), psRet, psY, ZEL_FALSE);
			fnAdd(psRet, 5);
			SetBlockUnconditional(psState, psRet, psExit);
			fnAdd(psY, 6);
			SetBlockUnconditional(psState, psY, psJ);
			fnAdd(psX, 7);
			SetBlockUnconditional(psState, psX, psJ);
			fnAdd(psJ, 777);
			SetBlockUnconditional(psState, psJ, psExit);
		});
		std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_EQ(CountImmediateAdds(psFunc, 777), 1U) << PrintFunc(psFunc);
		EXPECT_EQ(CountOpcode(psFunc, ICNDSM), 1U) << PrintFunc(psFunc);
	}
}

} // namespace
