// The structured lowering against the lock-step interpreter: generated
// programs keep their meaning, instance by instance, once lowered onto the
// execution mask.
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "ir/bank_rules.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "execpred/serialise.h"
#include "execpred/switch_pred.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/vec_array.h"
#include "support/interp/ir_print.h"
#include "support/interp/mask_interp.h"
#include "support/interp/structured_gen.h"
#include "support/interp/structured_lowering.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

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

// A main-program function with only its entry and exit, for graphs built by
// hand.
FUNC *NewMainFunc(IrBuilder &B, const char *pszName)
{
	FUNC *psFunc = B.Func(2, pszName);
	psFunc->eProgram = PROGRAM_MAIN;
	if (B.psState->apsProgram[PROGRAM_MAIN] == nullptr) {
		B.psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(B.psState);
	}
	return psFunc;
}

// Appends uDest = eOpcode(temporary uSrc, uSrc2) to psBlock, uSrc2 an
// immediate unless uSrc2Type says otherwise; a compare tests less-than.
void EmitBinary(IrBuilder &B, CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDestType, ZEL_UINT32 uDest,
                ZEL_UINT32 uSrc, ZEL_UINT32 uSrc2, ZEL_UINT32 uSrc2Type = ZOR_REGTYPE_IMMEDIATE)
{
	ZOR_STATE *psState = B.psState;
	INST *psInst = B.Inst(eOpcode);
	SetDestCount(psState, psInst, 1);
	SetDest(psState, psInst, 0, uDestType, uDest);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
	SetSrc(psState, psInst, 1, uSrc2Type, uSrc2);
	if (eOpcode == IUCOMP32) {
		SetInstTestType(psState, psInst, TEST_TYPE_LT);
	}
	AppendInst(psState, psBlock, psInst);
}

// Instructions of the function that fnMatch accepts.
template <typename F>
ZEL_UINT32 CountInsts(const FUNC *psFunc, F &&fnMatch)
{
	ZEL_UINT32 uCount = 0;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			uCount += fnMatch(psInst) ? 1U : 0U;
		}
	}
	return uCount;
}

ZEL_UINT32 CountOpcode(const FUNC *psFunc, IOPCODE eOpcode)
{
	return CountInsts(psFunc, [&](const INST *psInst) { return psInst->eOpcode == eOpcode; });
}

ZEL_UINT32 CountNoEmit(const FUNC *psFunc, IOPCODE eOpcode)
{
	return CountInsts(psFunc, [&](const INST *psInst) {
		return psInst->eOpcode == eOpcode && GetInstFlag(psInst, INST_NOEMIT);
	});
}

ZEL_UINT32 CountLimitedStarts(const FUNC *psFunc)
{
	ZEL_UINT32 uCount = 0;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const INST *psFirst = GetFirstInst(psCfg->apsAllBlocks[uBlock]);
		uCount += (psFirst != nullptr && psFirst->eOpcode == ICNDST && psFirst->u.psCnd->bSrcLimitSet) ? 1U : 0U;
	}
	return uCount;
}

// Lowered jumps with a condition of their own (set-masks on a predicate).
ZEL_UINT32 CountConditionalJumps(const FUNC *psFunc)
{
	return CountInsts(psFunc, [](const INST *psInst) {
		return psInst->eOpcode == ICNDSM && psInst->asArg[1].uType == ZOR_REGTYPE_PREDICATE;
	});
}

// Chains as the predication stage finds them (it leaves SSA form first):
// each predicate defined once keeps the definition record that SSA form
// tracked. Code built outside SSA form (accumulators written many times)
// gets those records here.
void RecordSinglePredicateDefs(ZOR_STATE *psState, const FUNC *psFunc)
{
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				if (psInst->asDest[uDest].uType != ZOR_REGTYPE_PREDICATE) {
					continue;
				}
				USEDEF_CHAIN *psChain =
				    GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, psInst->asDest[uDest].uNumber);
				if (psChain != nullptr && psChain->psDef == nullptr) {
					psChain->psDef = UseDefGetUniqueInstDef(psChain);
				}
			}
		}
	}
}

// What the predication stage hands over: the function's natural loops, inner
// first, each knowing the loop around it.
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
	void CheckSeeds(ZEL_UINT64 uFirst, ZEL_UINT64 uLast, const StructuredGenOptions &sOptions,
	                bool bExpandSwitchLoops = false)
	{
		std::vector<ZEL_UINT64> auTrials;
		for (ZEL_UINT64 uTrial = 1; uTrial <= 6; uTrial++) {
			auTrials.push_back(uTrial);
		}
		for (ZEL_UINT64 uSeed = uFirst; uSeed <= uLast; uSeed += kSeedStride) {
			TestState sOwn;
			IrBuilder sBuilder(sOwn.psState);
			auto fnOk = [&](auto &&fnBody) {
				AbortResult sResult = sOwn.RunCapture(fnBody);
				return sResult.uCode == TV_OK ? std::string() : sResult.sPrinted + " (aborted)";
			};
			sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = 256;
			std::string sFailure = fnOk([&] {
				sBuilder.SetCodeGenerated();
				if (bChains) {
					EnableUseDefInfo(sOwn.psState, false);
				}
			});
			ASSERT_EQ(sFailure, "");
			FUNC *psFunc = nullptr;
			sFailure = fnOk([&] {
				psFunc = GenerateStructuredProgram(sBuilder, uSeed, sOptions);
				if (bChains) {
					RecordSinglePredicateDefs(sOwn.psState, psFunc);
				}
				// Jump tables are constants the secondary program loads.
				sOwn.psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(sOwn.psState);
			});
			ASSERT_EQ(sFailure, "") << "seed " << uSeed;
			MaskCheckOptions sCheck;
			sCheck.fnInputs = [&sOptions](ZEL_UINT64 uTrialSeed, ZEL_UINT32 uInstance, ZEL_UINT32 uInputs) {
				return StructuredGenInputs(sOptions, uTrialSeed, uInstance, uInputs);
			};
			const ZEL_UINT32 uGroupOps = CountOpcode(psFunc, ISELECT_FIRST_VALID);
			MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
			    sOwn.psState, psFunc,
			    [&](ZOR_STATE *psS) {
				    LowerWithLoops(psS, psFunc, bExpandSwitchLoops);
			    },
			    auTrials, sCheck);
			ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sReport.sText;
			ASSERT_GT(sReport.uTrialsCompared, 0U) << "seed " << uSeed;
			uLoweredIfs += CountOpcode(psFunc, ICNDST) != 0 ? 1U : 0U;
			uCaseCompares += CountOpcode(psFunc, IICOMP32) != 0 ? 1U : 0U;
			uStaticIfs += CountNoEmit(psFunc, ICNDST);
			uStaticLoops += CountNoEmit(psFunc, ICNDLT);
			uDynamicLoops += CountOpcode(psFunc, ICNDLT) - CountNoEmit(psFunc, ICNDLT);
			uMergedEnds += CountOpcode(psFunc, ICNDEND_NOEMIT);
			uLimitedStarts += CountLimitedStarts(psFunc);
			uConditionalJumps += CountConditionalJumps(psFunc);
			uJumpTables += CountOpcode(psFunc, IIDXLOAD) != 0 ? 1U : 0U;
			if (bChains) {
				// The same program lowered without chains keeps its lone else
				// jumps in their else regions.
				const ZEL_UINT32 uElses = CountOpcode(psFunc, ICNDEF);
				const ZEL_UINT32 uElsesWithoutChains = ElsesWithoutChains(uSeed, sOptions, bExpandSwitchLoops);
				uElseFolds += uElsesWithoutChains > uElses ? uElsesWithoutChains - uElses : 0U;
			}
			if (sOptions.bGroupOps) {
				// Shared code holding a group operation is never copied.
				ASSERT_EQ(CountOpcode(psFunc, ISELECT_FIRST_VALID), uGroupOps) << "seed " << uSeed << "\n"
				                                                                 << PrintFunc(psFunc);
				const INST *psFirst = GetFirstInst(psFunc->sCfg.psEntry);
				uFlagClears += (psFirst != nullptr && psFirst->eOpcode == ILIMM) ? 1U : 0U;
			}
			sFailure = fnOk([&] {
				ReleaseInRegisterConstants(sOwn.psState);
				sBuilder.ReleaseAll();
			});
			ASSERT_EQ(sFailure, "") << "seed " << uSeed;
			ASSERT_EQ(PooledBlocksInUse(sOwn.psState), 0U) << "seed " << uSeed;
		}
		// Many programs must have had a divergent if to lower.
		EXPECT_GT(uLoweredIfs, (uLast - uFirst) / (4U * kSeedStride));
		uLoweredIfs = 0;
	}
	// ICNDEF instructions left by the lowering of seed's program without
	// use/def chains.
	ZEL_UINT32 ElsesWithoutChains(ZEL_UINT64 uSeed, const StructuredGenOptions &sOptions, bool bExpandSwitchLoops)
	{
		TestState sOwn;
		IrBuilder sBuilder(sOwn.psState);
		sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = 256;
		ZEL_UINT32 uElses = 0;
		EXPECT_EQ(sOwn.RunCapture([&] {
			          sBuilder.SetCodeGenerated();
			          FUNC *psFunc = GenerateStructuredProgram(sBuilder, uSeed, sOptions);
			          sOwn.psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(sOwn.psState);
			          LowerWithLoops(sOwn.psState, psFunc, bExpandSwitchLoops);
			          uElses = CountOpcode(psFunc, ICNDEF);
			          ReleaseInRegisterConstants(sOwn.psState);
			          sBuilder.ReleaseAll();
		          }).uCode,
		          TV_OK)
		    << "seed " << uSeed;
		return uElses;
	}
	// Chains on (as the predication stage has them) for the next programs.
	bool bChains = false;
	ZEL_UINT64 uLoweredIfs = 0;
	// Programs whose switches became case compares, and jump tables.
	ZEL_UINT64 uCaseCompares = 0;
	// Ifs and loops that kept real branches, and loops left to the counter.
	ZEL_UINT64 uStaticIfs = 0;
	ZEL_UINT64 uStaticLoops = 0;
	ZEL_UINT64 uDynamicLoops = 0;
	// Ends that stopped stepping the counter, inner starts of merged nests,
	// and jumps that took over the test of the if around them.
	ZEL_UINT64 uMergedEnds = 0;
	ZEL_UINT64 uLimitedStarts = 0;
	ZEL_UINT64 uConditionalJumps = 0;
	// Ifs whose lone else jump folded (seen only with chains).
	ZEL_UINT64 uElseFolds = 0;
	ZEL_UINT64 uJumpTables = 0;
	// Programs whose function level starts by clearing delayed-region flags.
	ZEL_UINT64 uFlagClears = 0;

	// A main-program function of two inputs and an accumulator, for graphs
	// built by hand: blocks add immediates and branch on input compares.
	FUNC *NewAccumulatorFunc(const char *pszName)
	{
		FUNC *psFunc = NewMainFunc(B, pszName);
		auAccInputs = B.Params(psFunc, true, 2);
		uAccumulator = B.Params(psFunc, false, 1)[0];
		return psFunc;
	}
	void AddToAccumulator(CODEBLOCK *psBlock, ZEL_UINT32 uImm)
	{
		EmitBinary(B, psBlock, IUADD32, ZOR_REGTYPE_TEMP, uAccumulator, uAccumulator, uImm);
	}
	// A fresh predicate set to input uInput < uBound.
	ZEL_UINT32 CompareInput(CODEBLOCK *psBlock, ZEL_UINT32 uInput, ZEL_UINT32 uBound)
	{
		const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		EmitBinary(B, psBlock, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, auAccInputs[uInput], uBound);
		return uPred;
	}
	std::vector<ZEL_UINT32> auAccInputs;
	ZEL_UINT32 uAccumulator = 0;
};

// Uniform ifs, loop tests, jumps and switches mixed with divergent ones: a
// uniform if keeps a real branch unless it must count, a uniform loop keeps
// its back branch unless a jump in it leaves only some instances.
TEST_F(CfLoweringTest, UniformBranchesKeepRealBranchesAndTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.uInputs = 4;
	sOptions.uUniformInputs = 2;
	sOptions.uStaticPercent = 50;
	sOptions.bSwitches = false;
	CheckSeeds(1, 700, sOptions);
	sOptions.uMaxDepth = 5;
	sOptions.uMaxStatements = 5;
	CheckSeeds(5001, 5100, sOptions);
	sOptions = StructuredGenOptions();
	sOptions.uInputs = 4;
	sOptions.uUniformInputs = 2;
	sOptions.uStaticPercent = 70;
	CheckSeeds(7001, 7500, sOptions);
	EXPECT_GT(uStaticIfs, 1000U / kSeedStride);
	EXPECT_GT(uStaticLoops, 100U / kSeedStride);
	EXPECT_GT(uDynamicLoops, 100U / kSeedStride);
}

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
	EXPECT_GT(uCaseCompares, 2000U / (4U * kSeedStride));
	EXPECT_GT(uJumpTables, 2000U / (4U * kSeedStride));
}

// The same once each switch-loop trip broadcasts the first enabled
// instance's selector and sets the others aside.
TEST_F(CfLoweringTest, SwitchLoopsKeepTheirMeaningAfterTheBroadcast)
{
	CheckSeeds(3001, 4000, StructuredGenOptions(), true);
	EXPECT_GT(uJumpTables, 1000U / (4U * kSeedStride));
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
	EXPECT_GT(uFlagClears, 100U / kSeedStride);
}

// Deep if nests, with jumps and returns: nests whose ends meet share one
// counter step, an if whose then or else region is one jump becomes a
// conditional jump, and every program keeps its meaning.
TEST_F(CfLoweringTest, SharedEndsAndSingleJumpRegionsKeepTheirMeaning)
{
	StructuredGenOptions sOptions;
	sOptions.bSwitches = false;
	sOptions.uMaxDepth = 6;
	sOptions.uMaxStatements = 2;
	CheckSeeds(9001, 9200, sOptions);
	sOptions.uInputs = 4;
	sOptions.uUniformInputs = 2;
	sOptions.uStaticPercent = 40;
	CheckSeeds(9501, 9600, sOptions);
	sOptions = StructuredGenOptions();
	sOptions.bSwitches = false;
	sOptions.uElseJumpPercent = 60;
	CheckSeeds(9801, 9950, sOptions);
	EXPECT_GT(uMergedEnds, 0U);
	EXPECT_GT(uLimitedStarts, 0U);
	EXPECT_GT(uConditionalJumps, 0U);
	// A lone else jump folds only when the chains name its test's
	// definition.
	bChains = true;
	sOptions.bHeaderTests = true;
	CheckSeeds(9801, 9950, sOptions);
	sOptions.uInputs = 4;
	sOptions.uUniformInputs = 2;
	sOptions.uStaticPercent = 50;
	sOptions.bSwitches = true;
	CheckSeeds(9951, 10100, sOptions);
	EXPECT_GT(uElseFolds, 150U / kSeedStride);
}

// A loop left only by the conditional branch of its latch: the branch
// becomes the loop test (no break, no continue, dynamic adjust 2); a second
// way out stays a lowered jump.
TEST_F(CfLoweringTest, LatchBreakFoldsIntoTheLoopTest)
{
	for (const bool bSecondExit : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = NewMainFunc(B, "LOOP");
			const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
			const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			CODEBLOCK *psBody = B.NewBlock(psFunc);
			CODEBLOCK *psLatch = B.NewBlock(psFunc);
			CODEBLOCK *psAfter = B.NewBlock(psFunc);
			CODEBLOCK *psOther = bSecondExit ? B.NewBlock(psFunc) : nullptr;
			EmitBinary(B, psEntry, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uInput, 0);
			SetBlockUnconditional(psState, psEntry, psBody);
			EmitBinary(B, psBody, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 1);
			if (bSecondExit) {
				const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
				EmitBinary(B, psBody, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uAcc, 5);
				SetBlockConditional(psState, psBody, uPred, psLatch, psOther, ZEL_FALSE);
			} else {
				SetBlockUnconditional(psState, psBody, psLatch);
			}
			const ZEL_UINT32 uLoopPred = GetNextPredicateRegister(psState);
			EmitBinary(B, psLatch, IUCOMP32, ZOR_REGTYPE_PREDICATE, uLoopPred, uAcc, 9);
			SetBlockConditional(psState, psLatch, uLoopPred, psBody, psAfter, ZEL_FALSE);
			EmitBinary(B, psAfter, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 100);
			SetBlockUnconditional(psState, psAfter, psFunc->sCfg.psExit);
			if (bSecondExit) {
				EmitBinary(B, psOther, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 1000);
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

// A loop left by two dynamic breaks (and, in the second form, re-entered by
// a dynamic continue besides its latch): the first break marks its
// re-enable block with one ICNDBRKMARK, which emits nothing; the loop's
// ICNDEFLOOP emits nothing unless a continue was lowered dynamically.
TEST_F(CfLoweringTest, FirstBreakMarksItsReenableBlockAndAContinueKeepsTheLoopElse)
{
	for (const bool bContinue : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = NewAccumulatorFunc("BRK");
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			CODEBLOCK *psHead = B.NewBlock(psFunc);
			CODEBLOCK *psMid = B.NewBlock(psFunc);
			CODEBLOCK *psCont = bContinue ? B.NewBlock(psFunc) : nullptr;
			CODEBLOCK *psLatch = B.NewBlock(psFunc);
			CODEBLOCK *psAfter = B.NewBlock(psFunc);
			AddToAccumulator(psEntry, 1);
			SetBlockUnconditional(psState, psEntry, psHead);
			AddToAccumulator(psHead, 2);
			SetBlockConditional(psState, psHead, CompareInput(psHead, 0, 6), psMid, psAfter, ZEL_FALSE);
			AddToAccumulator(psMid, 4);
			SetBlockConditional(psState, psMid, CompareInput(psMid, 1, 9), bContinue ? psCont : psLatch, psAfter,
			                    ZEL_FALSE);
			if (bContinue) {
				AddToAccumulator(psCont, 8);
				SetBlockConditional(psState, psCont, CompareInput(psCont, 1, 4), psHead, psLatch, ZEL_FALSE);
			}
			AddToAccumulator(psLatch, 16);
			const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			EmitBinary(B, psLatch, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uAccumulator, 60);
			SetBlockConditional(psState, psLatch, uPred, psHead, psAfter, ZEL_FALSE);
			AddToAccumulator(psAfter, 1000);
			SetBlockUnconditional(psState, psAfter, psFunc->sCfg.psExit);
		});
		std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << sReport.sText;

		EXPECT_EQ(CountOpcode(psFunc, ICNDBRKMARK), 1U) << PrintFunc(psFunc);
		// The first break along the chain (a set-mask of level 2: a jump out
		// of the loop body's top level) has the mark first in its re-enable block.
		const CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		for (ZEL_UINT32 uStep = 0; psBlock != nullptr && uStep < psFunc->sCfg.uNumBlocks; uStep++) {
			const INST *psLast = GetLastInst(psBlock);
			if (psLast != nullptr && psLast->eOpcode == ICNDSM && psLast->asArg[3].uNumber == 2U) {
				break;
			}
			psBlock = psBlock->uNumSuccs != 0 ? psBlock->asSuccs[0].psDest : nullptr;
		}
		ASSERT_NE(psBlock, nullptr) << PrintFunc(psFunc);
		ASSERT_EQ(psBlock->eType, CBTYPE_EXECPRED_COND);
		const INST *psMark = GetFirstInst(psBlock->asSuccs[2].psDest);
		ASSERT_NE(psMark, nullptr);
		EXPECT_EQ(psMark->eOpcode, ICNDBRKMARK) << PrintFunc(psFunc);
		EXPECT_TRUE(GetInstFlag(psMark, INST_NOEMIT));
		EXPECT_EQ(psMark->asArg[0].uType, ZOR_REGTYPE_EMC);
		ASSERT_EQ(CountOpcode(psFunc, ICNDEFLOOP), 1U) << PrintFunc(psFunc);
		EXPECT_EQ(CountNoEmit(psFunc, ICNDEFLOOP), bContinue ? 0U : 1U) << PrintFunc(psFunc);
	}
}

// Nesting depth costs heap, not native stack: ten thousand nested divergent
// ifs lower on a 1 MiB stack.
TEST_F(CfLoweringTest, DeepIfNestLowersOnASmallStack)
{
	const ZEL_UINT32 uDepth = 10000;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = NewMainFunc(B, "DEEP");
		const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
		CODEBLOCK *psCur = psFunc->sCfg.psEntry;
		std::vector<CODEBLOCK *> apsJoins;
		for (ZEL_UINT32 uLevel = 0; uLevel < uDepth; uLevel++) {
			const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			EmitBinary(B, psCur, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uInput, 1 + uLevel % 7);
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
	// At program level the outermost end takes over the steps of the five
	// ends inside it.
	EXPECT_EQ(CountOpcode(psFunc, ICNDEND), uDepth - 5U);
	EXPECT_EQ(CountOpcode(psFunc, ICNDEND_NOEMIT), 5U);
}

} // namespace

namespace {

ZEL_UINT32 CountImmediateAdds(const FUNC *psFunc, ZEL_UINT32 uImm)
{
	return CountInsts(psFunc, [&](const INST *psInst) {
		return psInst->eOpcode == IUADD32 && ImmediateSourceValue(psInst, 1) == uImm;
	});
}

// if (c) { if (d) return; Y } else { X } J: the early return falls through
// into Y, so J, reached from both sides, is emitted once, not copied onto
// every path; the same with a join (Z) between the return and the branch.
TEST_F(CfLoweringTest, EarlyReturnFallsThroughSoTheJoinIsNotCopied)
{
	for (const bool bJoinBeforeReturn : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = NewAccumulatorFunc("RET");
			auto fnAdd = [&](CODEBLOCK *psBlock, ZEL_UINT32 uImm) { AddToAccumulator(psBlock, uImm); };
			auto fnCmp = [&](CODEBLOCK *psBlock, ZEL_UINT32 uInput, ZEL_UINT32 uBound) {
				return CompareInput(psBlock, uInput, uBound);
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

// Several early returns in one level, each rerouted in turn, in a row of
// "if (a) { if (b) return; X } Y" and in a nest of "if (a) { if (b) return;
// X ... } J". In the row every Y, reached from both sides of its if, is still
// emitted once: each reroute saw the graph as the ones before left it. (The
// nest's small joins are copied by the duplication policy.)
TEST_F(CfLoweringTest, ManyEarlyReturnsFallThroughInTurn)
{
	const ZEL_UINT32 uCount = 5;
	for (const bool bNest : {false, true}) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = NewAccumulatorFunc("RETS");
			auto fnAdd = [&](CODEBLOCK *psBlock, ZEL_UINT32 uImm) { AddToAccumulator(psBlock, uImm); };
			auto fnBranch = [&](CODEBLOCK *psBlock, ZEL_UINT32 uInput, ZEL_UINT32 uBound, CODEBLOCK *psTrue,
			                    CODEBLOCK *psFalse) {
				SetBlockConditional(psState, psBlock, CompareInput(psBlock, uInput, uBound), psTrue, psFalse,
				                    ZEL_FALSE);
			};
			CODEBLOCK *psExit = psFunc->sCfg.psExit;
			CODEBLOCK *psA = psFunc->sCfg.psEntry;
			CODEBLOCK *psOuterJoin = psExit;
			for (ZEL_UINT32 uIf = 0; uIf < uCount; uIf++) {
				CODEBLOCK *psB = B.NewBlock(psFunc);
				CODEBLOCK *psRet = B.NewBlock(psFunc);
				CODEBLOCK *psX = B.NewBlock(psFunc);
				CODEBLOCK *psJoin = B.NewBlock(psFunc);
				const bool bLast = uIf + 1U == uCount;
				CODEBLOCK *psNextA = bLast ? nullptr : B.NewBlock(psFunc);
				fnAdd(psA, 10U * uIf + 1U);
				fnBranch(psA, 0, 3U + uIf, psB, psJoin);
				fnAdd(psB, 10U * uIf + 2U);
				fnBranch(psB, 1, 2U + uIf, psRet, psX);
				fnAdd(psRet, 10U * uIf + 3U);
				SetBlockUnconditional(psState, psRet, psExit);
				fnAdd(psX, 10U * uIf + 4U);
				fnAdd(psJoin, 700U + uIf);
				if (bNest) {
					// The next if sits inside this one's X; joins chain outwards.
					SetBlockUnconditional(psState, psX, bLast ? psJoin : psNextA);
					SetBlockUnconditional(psState, psJoin, psOuterJoin);
					psOuterJoin = psJoin;
				} else {
					SetBlockUnconditional(psState, psX, psJoin);
					SetBlockUnconditional(psState, psJoin, bLast ? psExit : psNextA);
				}
				psA = psNextA;
			}
		});
		std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6, 7, 8};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << sReport.sText;
		for (ZEL_UINT32 uIf = 0; uIf < uCount && !bNest; uIf++) {
			EXPECT_EQ(CountImmediateAdds(psFunc, 700U + uIf), 1U) << uIf << "\n" << PrintFunc(psFunc);
		}
	}
}

} // namespace

namespace {

// A random acyclic level of uBlocks blocks in a row, each adding its own
// constant to the accumulator and then going on to later blocks only:
// unconditionally, on a compare of an input, or through a switch on an input
// whose default may be any of its successors; the exit is among the targets
// now and then (an early return). The next block is always one of the
// targets, so every block is reached, and the others make joins reached from
// both sides of a branch: shared regions of several blocks, conditional
// blocks inside them, and many edges between the exit's subtrees. With
// bGroupOp one block holds a group operation, so the level avoids copies.
FUNC *BuildAcyclicLevel(IrBuilder &B, ZEL_UINT64 uSeed, ZEL_UINT32 uBlocks, bool bGroupOp)
{
	ZOR_STATE *psState = B.psState;
	std::mt19937_64 sRng(uSeed);
	auto fnBelow = [&](ZEL_UINT32 uBound) { return static_cast<ZEL_UINT32>(sRng() % uBound); };
	FUNC *psFunc = NewMainFunc(B, "DAG");
	const std::vector<ZEL_UINT32> auInputs = B.Params(psFunc, true, 2);
	const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
	std::vector<CODEBLOCK *> apsBlocks = {psFunc->sCfg.psEntry};
	for (ZEL_UINT32 uBlock = 1; uBlock < uBlocks; uBlock++) {
		apsBlocks.push_back(B.NewBlock(psFunc));
	}
	CODEBLOCK *psExit = psFunc->sCfg.psExit;
	const ZEL_UINT32 uGroupBlock = bGroupOp ? fnBelow(uBlocks) : ZOR_UNDEF;
	// A target after block uBlock other than the next one: a later block, or the exit.
	auto fnFarTarget = [&](ZEL_UINT32 uBlock, const std::vector<CODEBLOCK *> &apsTaken) {
		for (;;) {
			const ZEL_UINT32 uFar = uBlock + 2U + fnBelow(uBlocks - uBlock);
			CODEBLOCK *psTarget = uFar >= uBlocks || fnBelow(4) == 0 ? psExit : apsBlocks[uFar];
			if (std::find(apsTaken.begin(), apsTaken.end(), psTarget) == apsTaken.end()) {
				return psTarget;
			}
		}
	};
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
		CODEBLOCK *psBlock = apsBlocks[uBlock];
		EmitBinary(B, psBlock, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 100U * (uBlock + 1U));
		if (uBlock == uGroupBlock) {
			const ZEL_UINT32 uTemp = B.Temp();
			INST *psGroup = B.Inst(ISELECT_FIRST_VALID);
			SetDestCount(psState, psGroup, 1);
			SetDest(psState, psGroup, 0, ZOR_REGTYPE_TEMP, uTemp);
			SetSrc(psState, psGroup, 0, ZOR_REGTYPE_IMMEDIATE, 7);
			AppendInst(psState, psBlock, psGroup);
			EmitBinary(B, psBlock, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, uTemp, ZOR_REGTYPE_TEMP);
		}
		if (uBlock + 1U == uBlocks) {
			SetBlockUnconditional(psState, psBlock, psExit);
			continue;
		}
		CODEBLOCK *psNext = apsBlocks[uBlock + 1U];
		const ZEL_UINT32 uInput = auInputs[fnBelow(2)];
		const ZEL_UINT32 uKind = fnBelow(10);
		if (uKind < 3) {
			SetBlockUnconditional(psState, psBlock, psNext);
		} else if (uKind < 8 || uBlock + 3U >= uBlocks) {
			CODEBLOCK *psFar = fnFarTarget(uBlock, {psNext});
			const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			EmitBinary(B, psBlock, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uInput, 2U + fnBelow(10));
			const bool bNextFirst = fnBelow(2) == 0;
			SetBlockConditional(psState, psBlock, uPred, bNextFirst ? psNext : psFar, bNextFirst ? psFar : psNext,
			                    ZEL_FALSE);
		} else {
			// Three successors (there are two targets past the next one and
			// the exit), the default at any position, case values close
			// enough for a jump table or too far apart for one (compares).
			// When the first case shares the default's successor, that
			// successor comes first once the cases are grouped.
			std::vector<CODEBLOCK *> apsSuccs = {psNext};
			apsSuccs.push_back(fnFarTarget(uBlock, apsSuccs));
			apsSuccs.push_back(fnFarTarget(uBlock, apsSuccs));
			std::shuffle(apsSuccs.begin(), apsSuccs.end(), sRng);
			const ZEL_UINT32 uDefault = fnBelow(3);
			const bool bDefaultCase = fnBelow(2) == 0;
			const ZEL_UINT32 uSpread = fnBelow(2) == 0 ? 5U : 60U;
			const ZEL_UINT32 uCases = bDefaultCase ? 3U : 2U;
			ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uCases);
			ZEL_UINT32 *auCaseSuccs = ZorAllocArray<ZEL_UINT32>(psState, uCases);
			ZEL_UINT32 uCase = 0;
			for (ZEL_UINT32 uSucc = bDefaultCase ? uDefault : 0; uCase < uCases; uSucc = (uSucc + 1U) % 3U) {
				if (uSucc != uDefault || (bDefaultCase && uCase == 0)) {
					auValues[uCase] = 1U + (uCase == 0 ? 0U : 4U + uSpread * (uCase - 1U)) + fnBelow(3);
					auCaseSuccs[uCase++] = uSucc;
				}
			}
			ARG sSelector;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uInput, &sSelector);
			SetBlockSwitch(psState, psBlock, 3, apsSuccs.data(), &sSelector, TV_REGFORMAT_U32, ZEL_FALSE, uDefault,
			               uCases, auValues, auCaseSuccs);
		}
	}
	return psFunc;
}

// Random acyclic levels with early returns, joins and switches keep their
// meaning once their returns are rerouted, their shared regions copied (or,
// with a group operation, delayed behind flags) and their switches
// compared.
TEST_F(CfLoweringTest, RandomAcyclicLevelsKeepTheirMeaning)
{
	std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6, 7, 8};
	ZEL_UINT32 uCompared = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 600; uSeed += kSeedStride) {
		TestState sOwn;
		IrBuilder sBuilder(sOwn.psState);
		sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = 256;
		FUNC *psFunc = nullptr;
		AbortResult sResult = sOwn.RunCapture([&] {
			sBuilder.SetCodeGenerated();
			psFunc = BuildAcyclicLevel(sBuilder, uSeed, 4U + static_cast<ZEL_UINT32>(uSeed % 9U), uSeed % 4U == 0);
			sOwn.psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(sOwn.psState);
		});
		ASSERT_EQ(sResult.uCode, TV_OK) << "seed " << uSeed << sResult.sPrinted;
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    sOwn.psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sReport.sText;
		uCompared += sReport.uTrialsCompared;
		sResult = sOwn.RunCapture([&] {
			ReleaseInRegisterConstants(sOwn.psState);
			sBuilder.ReleaseAll();
		});
		ASSERT_EQ(sResult.uCode, TV_OK) << "seed " << uSeed << sResult.sPrinted;
	}
	EXPECT_GT(uCompared, 600U / kSeedStride);
}

// if (c) { W; V } else { X: if (e) V else J } ... where V is a join of three
// blocks and a conditional block leading to the return R, and the other side
// of c reaches J through Y: the return falls through into Y, and the whole
// shared region behind W, conditional block included, is copied for that
// path while X keeps the original; the program keeps its meaning.
TEST_F(CfLoweringTest, AReturnBehindADeepSharedRegionCopiesAllOfIt)
{
	auto fnBuild = [&](FUNC **ppsFunc, std::vector<CODEBLOCK *> *papsRegion) {
		FUNC *psFunc = NewAccumulatorFunc("DEEP");
		CODEBLOCK *psExit = psFunc->sCfg.psExit;
		CODEBLOCK *psE = psFunc->sCfg.psEntry;
		std::vector<CODEBLOCK *> aps;
		for (int i = 0; i < 10; i++) {
			aps.push_back(B.NewBlock(psFunc));
		}
		CODEBLOCK *psS = aps[0], *psX = aps[1], *psW = aps[2], *psV1 = aps[3], *psV2a = aps[4], *psV2b = aps[5];
		CODEBLOCK *psV2 = aps[6], *psR = aps[7], *psY = aps[8], *psJ = aps[9];
		for (ZEL_UINT32 i = 0; i < 10; i++) {
			AddToAccumulator(aps[i], 100U * (i + 1U));
		}
		AddToAccumulator(psE, 1);
		SetBlockConditional(psState, psE, CompareInput(psE, 0, 8), psS, psX, ZEL_FALSE);
		SetBlockConditional(psState, psX, CompareInput(psX, 1, 5), psV1, psJ, ZEL_FALSE);
		SetBlockConditional(psState, psS, CompareInput(psS, 1, 9), psW, psY, ZEL_FALSE);
		SetBlockUnconditional(psState, psW, psV1);
		SetBlockConditional(psState, psV1, CompareInput(psV1, 0, 4), psV2a, psV2b, ZEL_FALSE);
		SetBlockUnconditional(psState, psV2a, psV2);
		SetBlockUnconditional(psState, psV2b, psV2);
		SetBlockUnconditional(psState, psV2, psR);
		SetBlockUnconditional(psState, psR, psExit);
		SetBlockUnconditional(psState, psY, psJ);
		SetBlockUnconditional(psState, psJ, psExit);
		*ppsFunc = psFunc;
		*papsRegion = {psV1, psV2a, psV2b, psV2, psR};
	};
	FUNC *psFunc = nullptr;
	std::vector<CODEBLOCK *> apsRegion;
	Ok([&] {
		fnBuild(&psFunc, &apsRegion);
		ExecPredInsertReturns(psState, &psFunc->sCfg, nullptr);
	});
	// V1 (400) to R (800) once for X and once for the rerouted path; Y (900) once.
	for (ZEL_UINT32 uImm = 400; uImm <= 800; uImm += 100) {
		EXPECT_EQ(CountImmediateAdds(psFunc, uImm), 2U) << uImm << "\n" << PrintFunc(psFunc);
	}
	EXPECT_EQ(CountImmediateAdds(psFunc, 900), 1U) << PrintFunc(psFunc);
	ASSERT_EQ(CountOpcode(psFunc, IRETURN), 1U) << PrintFunc(psFunc);
	// The original R still returns for X; the copy falls through into Y.
	EXPECT_EQ(apsRegion.back()->asSuccs[0].psDest, psFunc->sCfg.psExit);

	Ok([&] { fnBuild(&psFunc, &apsRegion); });
	std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6, 7, 8};
	MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
	    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
	ASSERT_TRUE(sReport.bSame) << sReport.sText;
}

// Return insertion follows each reroute in its post-dominator facts instead
// of rebuilding them: on random levels, with their many edges between the
// exit's subtrees, it makes the same reroutes, copies and return blocks as
// when it rebuilds the facts after every reroute.
TEST_F(CfLoweringTest, ReturnInsertionFollowsReroutesAsARebuildWould)
{
	ZEL_UINT32 uReturns = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 600; uSeed += kSeedStride) {
		std::string asLowered[2];
		for (ZEL_UINT32 bRebuild = 0; bRebuild < 2; bRebuild++) {
			TestState sOwn;
			IrBuilder sBuilder(sOwn.psState);
			sOwn.psState->bTestRebuildReturnFacts = bRebuild;
			AbortResult sResult = sOwn.RunCapture([&] {
				sBuilder.SetCodeGenerated();
				FUNC *psFunc = BuildAcyclicLevel(sBuilder, uSeed, 6U + static_cast<ZEL_UINT32>(uSeed % 25U), false);
				ExecPredInsertReturns(sOwn.psState, &psFunc->sCfg, nullptr);
				asLowered[bRebuild] = PrintFunc(psFunc);
				uReturns += bRebuild != 0 ? 0U : CountOpcode(psFunc, IRETURN);
				sBuilder.ReleaseAll();
			});
			ASSERT_EQ(sResult.uCode, TV_OK) << "seed " << uSeed << sResult.sPrinted;
		}
		ASSERT_EQ(asLowered[0], asLowered[1]) << "seed " << uSeed;
	}
	EXPECT_GT(uReturns, 200U / kSeedStride);
}

// if (group(p)) with a group operation: the branch is uniform by nature and
// keeps a real branch once lowered, whichever side holds the code. The
// original (real branches only) and the lowered copy run in lock step over
// the same instances; with only an else side the group operation goes
// through two inversions and must come back to the same decision.
TEST_F(CfLoweringTest, GroupOperationIfsKeepRealBranches)
{
	struct Sides {
		bool bThen;
		bool bElse;
	};
	const SHADER_GROUP_OP aeOps[] = {SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL, SHADER_GROUP_OP_EQUAL,
	                                 SHADER_GROUP_OP_NOTEQUAL};
	const Sides asSides[] = {{true, false}, {false, true}, {true, true}};
	// Per trial, the instances whose predicate holds (bit i: instance i).
	const ZEL_UINT32 auMasks[] = {0x00, 0xff, 0x01, 0x7e, 0x80};
	for (const SHADER_GROUP_OP eOp : aeOps) {
		for (const Sides &sSides : asSides) {
			FUNC *apsFunc[2] = {nullptr, nullptr};
			Ok([&] {
				for (FUNC *&psFunc : apsFunc) {
					psFunc = NewMainFunc(B, "GROUP");
					const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
					const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
					CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
					CODEBLOCK *psJoin = B.NewBlock(psFunc);
					CODEBLOCK *psThen = sSides.bThen ? B.NewBlock(psFunc) : psJoin;
					CODEBLOCK *psElse = sSides.bElse ? B.NewBlock(psFunc) : psJoin;
					EmitBinary(B, psEntry, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uInput, 0);
					const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
					EmitBinary(B, psEntry, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uInput, 1);
					SetBlockConditional(psState, psEntry, uPred, psThen, psElse, ZEL_TRUE);
					psEntry->u.sCond.eGroupOp = eOp;
					if (sSides.bThen) {
						EmitBinary(B, psThen, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 100);
						SetBlockUnconditional(psState, psThen, psJoin);
					}
					if (sSides.bElse) {
						EmitBinary(B, psElse, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 7);
						SetBlockUnconditional(psState, psElse, psJoin);
					}
					EmitBinary(B, psJoin, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 1000);
					SetBlockUnconditional(psState, psJoin, psFunc->sCfg.psExit);
				}
				LowerWithLoops(psState, apsFunc[1]);
			});
			const std::string sCase = "group operation " + std::to_string(eOp) + (sSides.bThen ? " then" : "") +
			                          (sSides.bElse ? " else" : "") + "\n" + PrintFunc(apsFunc[1]);
			EXPECT_EQ(CountOpcode(apsFunc[1], ICNDST), 1U) << sCase;
			EXPECT_EQ(CountNoEmit(apsFunc[1], ICNDST), 1U) << sCase;
			EXPECT_EQ(CountOpcode(apsFunc[1], ICNDEF), 0U) << sCase;
			for (const ZEL_UINT32 uMask : auMasks) {
				std::vector<InterpValue> asOutputs[2];
				for (ZEL_UINT32 uFunc = 0; uFunc < 2; uFunc++) {
					MaskInterp sMask(psState, 8);
					for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
						// The predicate is input < 1.
						sMask.sValues.SetInput(uInstance, 0, ((uMask >> uInstance) & 1U) != 0 ? 0U : 5U + uInstance);
					}
					InterpResult sResult = sMask.Run(apsFunc[uFunc]);
					ASSERT_TRUE(sResult.Ok()) << sResult.Describe() << "\n" << sCase;
					for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
						asOutputs[uFunc].push_back(sMask.Output(uInstance, 0));
					}
				}
				for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
					ASSERT_TRUE(asOutputs[1][uInstance].bDefined) << sCase;
					EXPECT_EQ(asOutputs[0][uInstance].uBits, asOutputs[1][uInstance].uBits)
					    << "mask " << uMask << " instance " << uInstance << "\n"
					    << sCase;
				}
			}
		}
	}
}

// One switch on the input, each case adding its own constant to the output;
// bDefault adds 1000 for every other value.
FUNC *BuildSwitchFunc(IrBuilder &B, const std::vector<ZEL_UINT32> &auValues, bool bDefault, bool bStatic,
                      ZEL_UINT32 eFormat = TV_REGFORMAT_U32, bool bEmptyEntry = false)
{
	ZOR_STATE *psState = B.psState;
	FUNC *psFunc = NewMainFunc(B, "SWITCH");
	psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
	const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
	auto fnAdd = [&](CODEBLOCK *psBlock, ZEL_UINT32 uSrc, ZEL_UINT32 uImm) {
		EmitBinary(B, psBlock, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uSrc, uImm);
	};
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	CODEBLOCK *psJoin = B.NewBlock(psFunc);
	// With an empty entry the switch block starts the function; each body
	// then sets the output from the input.
	if (!bEmptyEntry) {
		fnAdd(psEntry, uInput, 0);
	}
	const ZEL_UINT32 uBodySrc = bEmptyEntry ? uInput : uAcc;
	std::vector<CODEBLOCK *> apsSuccs;
	ZEL_UINT32 *auCaseValues = ZorAllocArray<ZEL_UINT32>(psState, static_cast<ZEL_UINT32>(auValues.size()));
	ZEL_UINT32 *auCaseSuccs = ZorAllocArray<ZEL_UINT32>(psState, static_cast<ZEL_UINT32>(auValues.size()));
	for (ZEL_UINT32 uCase = 0; uCase < auValues.size(); uCase++) {
		auCaseValues[uCase] = auValues[uCase];
		auCaseSuccs[uCase] = uCase;
		CODEBLOCK *psBody = B.NewBlock(psFunc);
		fnAdd(psBody, uBodySrc, 10 + uCase);
		SetBlockUnconditional(psState, psBody, psJoin);
		apsSuccs.push_back(psBody);
	}
	// Without a default the selector must match a case.
	ZEL_UINT32 uDefault = ZOR_UNDEF;
	if (bDefault) {
		uDefault = static_cast<ZEL_UINT32>(apsSuccs.size());
		CODEBLOCK *psBody = B.NewBlock(psFunc);
		fnAdd(psBody, uBodySrc, 1000);
		SetBlockUnconditional(psState, psBody, psJoin);
		apsSuccs.push_back(psBody);
	}
	ARG sSelector;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uInput, &sSelector);
	SetBlockSwitch(psState, psEntry, static_cast<ZEL_UINT32>(apsSuccs.size()), apsSuccs.data(), &sSelector,
	               eFormat, bStatic ? ZEL_TRUE : ZEL_FALSE, uDefault,
	               static_cast<ZEL_UINT32>(auValues.size()), auCaseValues, auCaseSuccs);
	fnAdd(psJoin, uAcc, 1);
	SetBlockUnconditional(psState, psJoin, psFunc->sCfg.psExit);
	return psFunc;
}

const INST *FindOpcode(const FUNC *psFunc, IOPCODE eOpcode)
{
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == eOpcode) {
				return psInst;
			}
		}
	}
	return nullptr;
}

struct SwitchFormCase {
	const char *pszName;
	std::vector<ZEL_UINT32> auValues;
	bool bDefault;
	// 0: compares; else the jump table's entries.
	ZEL_UINT32 uTableEntries;
	ZEL_UINT32 eFormat = TV_REGFORMAT_U32;
	bool bEmptyEntry = false;
};

// Which switches go through a jump table, how large it is, and how the
// selector is brought into its range; every case value, the values beside
// them and far-off ones run the case the original runs.
TEST_F(CfLoweringTest, SwitchFormAndTableFollowTheCaseValues)
{
	const SwitchFormCase asCases[] = {
	    {"dense 0..9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, 11},
	    {"3, 4, 6 with a default", {3, 4, 6}, true, 5},
	    {"3, 4, 6 without a default", {3, 4, 6}, false, 0},
	    {"3, 4, 5 without a default", {5, 3, 4}, false, 4},
	    {"sparse 0 and 1000", {0, 1000}, true, 0},
	    {"-1 and 0 wrap in 32 bits", {0xFFFFFFFFU, 0}, true, 0},
	    {"-3 and -1", {0xFFFFFFFDU, 0xFFFFFFFFU}, true, 4},
	    {"one case and a default", {7}, true, 2},
	    {"16-bit selector", {3, 4, 5}, true, 4, TV_REGFORMAT_U16},
	    // An unknown format is taken as a full register.
	    {"format -1", {3, 4, 5}, true, 4, 0xFFFFFFFFU},
	    {"switch at the function's start", {3, 4, 5}, true, 4, TV_REGFORMAT_U32, true},
	};
	for (const SwitchFormCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		TestState sOwn;
		sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = 64;
		IrBuilder sBuilder(sOwn.psState);
		FUNC *psFunc = nullptr;
		ASSERT_EQ(sOwn.RunCapture([&] {
			          sBuilder.SetCodeGenerated();
			          psFunc = BuildSwitchFunc(sBuilder, sCase.auValues, sCase.bDefault, false, sCase.eFormat,
			                                       sCase.bEmptyEntry);
		          }).uCode,
		          TV_OK);
		// Each instance its own selector: the case values, their neighbours,
		// and values far outside.
		std::vector<ZEL_UINT32> auSelectors = sCase.auValues;
		if (sCase.bDefault) {
			for (ZEL_UINT32 uValue : sCase.auValues) {
				auSelectors.insert(auSelectors.end(), {uValue + 1, uValue - 1});
			}
			auSelectors.insert(auSelectors.end(), {0, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFEU, 12345});
		}
		if (sCase.eFormat == TV_REGFORMAT_U16) {
			auSelectors.erase(std::remove_if(auSelectors.begin(), auSelectors.end(),
			                                 [](ZEL_UINT32 uValue) { return uValue > 0xFFFFU; }),
			                  auSelectors.end());
		}
		MaskCheckOptions sOptions;
		sOptions.uInstances = static_cast<ZEL_UINT32>(auSelectors.size());
		sOptions.fnInputs = [&](ZEL_UINT64 uSeed, ZEL_UINT32 uInstance, ZEL_UINT32) {
			return std::vector<ZEL_UINT32>{auSelectors[(uInstance + uSeed) % auSelectors.size()]};
		};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    sOwn.psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc, true); }, {0, 1}, sOptions);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		const INST *psLoad = FindOpcode(psFunc, IIDXLOAD);
		if (sCase.uTableEntries == 0) {
			EXPECT_EQ(psLoad, nullptr);
			EXPECT_NE(FindOpcode(psFunc, IICOMP32), nullptr);
		} else if (psLoad != nullptr) {
			ZOR_STATE *psS = sOwn.psState;
			const ZEL_UINT32 uArray = psLoad->asArg[0].uNumber;
			ASSERT_LT(uArray, psS->uNumVecArrayRegs);
			EXPECT_EQ(psS->apsVecArrayReg[uArray]->uRegs, sCase.uTableEntries);
			const ZEL_UINT32 uMin = *std::min_element(sCase.auValues.begin(), sCase.auValues.end());
			// The range check: selector - min above max - min.
			const INST *psCheck =
			    FindOpcode(psFunc, sCase.eFormat == TV_REGFORMAT_U16 ? IUCOMP16 : IUCOMP32);
			ASSERT_NE(psCheck, nullptr);
			EXPECT_EQ(GetInstTestType(psS, psCheck), TEST_TYPE_GT);
			EXPECT_EQ(ImmediateSourceValue(psCheck, 1), sCase.uTableEntries - 2U);
			EXPECT_TRUE(CanUseSrcArg(psS, psCheck, 1, &psCheck->asArg[1]));
			if (uMin != 0 && sCase.eFormat != TV_REGFORMAT_U16) {
				EXPECT_EQ(CountImmediateAdds(psFunc, 0U - uMin), 1U);
			}
			EXPECT_EQ(CountOpcode(psFunc, ICNDSMSWITCH), 1U);
		} else {
			ADD_FAILURE() << "no jump table";
		}
		ASSERT_EQ(sOwn.RunCapture([&] {
			          ReleaseInRegisterConstants(sOwn.psState);
			          sBuilder.ReleaseAll();
		          }).uCode,
		          TV_OK);
	}
}

// A switch that does not fit the constants left loses its table at layout
// and is lowered by compares; the constants it would have used stay free.
TEST_F(CfLoweringTest, DenseSwitchBeyondTheConstantLimitUsesCompares)
{
	for (const ZEL_UINT32 uLimit : {10U, 11U}) {
		TestState sOwn;
		sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = uLimit;
		IrBuilder sBuilder(sOwn.psState);
		FUNC *psFunc = nullptr;
		ASSERT_EQ(sOwn.RunCapture([&] {
			          sBuilder.SetCodeGenerated();
			          psFunc = BuildSwitchFunc(sBuilder, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, false);
		          }).uCode,
		          TV_OK);
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    sOwn.psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, {1, 2, 3});
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_EQ(FindOpcode(psFunc, IIDXLOAD) != nullptr, uLimit == 11U) << "limit " << uLimit;
		EXPECT_EQ(sOwn.psState->sConstCalcProg.uInRegisterConstantCount, uLimit == 11U ? 11U : 0U);
		ASSERT_EQ(sOwn.RunCapture([&] {
			          ReleaseInRegisterConstants(sOwn.psState);
			          sBuilder.ReleaseAll();
		          }).uCode,
		          TV_OK);
	}
}

// A switch every instance takes the same way keeps a plain multi-way branch on
// a uniform copy of its selector; its counter instructions stay as markers.
TEST_F(CfLoweringTest, StaticSwitchKeepsAPlainBranch)
{
	TestState sOwn;
	sOwn.psState->sConstCalcProg.uInRegisterConstantLimit = 64;
	IrBuilder sBuilder(sOwn.psState);
	ASSERT_EQ(sOwn.RunCapture([&] {
		          sBuilder.SetCodeGenerated();
		          FUNC *psFunc = BuildSwitchFunc(sBuilder, {1, 2, 3}, true, true);
		          LowerWithLoops(sOwn.psState, psFunc);
		          EXPECT_EQ(CountOpcode(psFunc, ICNDSETLSWITCH), 0U);
		          const INST *psValue = FindOpcode(psFunc, ISWITCHVALUE);
		          ASSERT_NE(psValue, nullptr);
		          const CODEBLOCK *psSwitch = psValue->psBlock;
		          ASSERT_EQ(psSwitch->eType, CBTYPE_SWITCH);
		          EXPECT_EQ(psSwitch->u.sSwitch.sArg.uNumber, psValue->asDest[0].uNumber);
		          for (IOPCODE eOpcode : {ICNDSTSWITCH, ICNDLPCSWITCH, ICNDENDSWITCH}) {
			          const INST *psCnd = FindOpcode(psFunc, eOpcode);
			          ASSERT_NE(psCnd, nullptr);
			          EXPECT_TRUE(GetInstFlag(psCnd, INST_NOEMIT));
		          }
		          // The case bodies lead straight out of the switch.
		          const CODEBLOCK *psLpc = FindOpcode(psFunc, ICNDLPCSWITCH)->psBlock;
		          EXPECT_EQ(psLpc->eType, CBTYPE_UNCOND);
		          ReleaseInRegisterConstants(sOwn.psState);
		          sBuilder.ReleaseAll();
	          }).uCode,
	          TV_OK);
}

} // namespace

namespace {

// uDepth nested divergent ifs without else, each level adding to an
// accumulator before its branch, whose ends all meet.
FUNC *BuildAdjacentEndNest(IrBuilder &B, ZOR_STATE *psState, ZEL_UINT32 uDepth, const char *pchDesc)
{
	FUNC *psFunc = NewMainFunc(B, pchDesc);
	const ZEL_UINT32 uInput = B.Params(psFunc, true, 1)[0];
	const ZEL_UINT32 uAcc = B.Params(psFunc, false, 1)[0];
	CODEBLOCK *psCur = psFunc->sCfg.psEntry;
	EmitBinary(B, psCur, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uInput, 0);
	std::vector<CODEBLOCK *> apsJoins;
	for (ZEL_UINT32 uLevel = 0; uLevel < uDepth; uLevel++) {
		const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		EmitBinary(B, psCur, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uInput, 2 + uLevel % 5);
		CODEBLOCK *psInner = B.NewBlock(psFunc);
		CODEBLOCK *psJoin = B.NewBlock(psFunc);
		SetBlockConditional(psState, psCur, uPred, psInner, psJoin, ZEL_FALSE);
		apsJoins.push_back(psJoin);
		psCur = psInner;
		EmitBinary(B, psCur, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 1U << uLevel);
	}
	for (ZEL_UINT32 uLevel = uDepth; uLevel-- > 0;) {
		SetBlockUnconditional(psState, psCur, apsJoins[uLevel]);
		psCur = apsJoins[uLevel];
	}
	EmitBinary(B, psCur, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, 1000);
	SetBlockUnconditional(psState, psCur, psFunc->sCfg.psExit);
	return psFunc;
}

// Nests of dynamic ifs whose ends meet. Up to six share one end that steps
// the counter by the depth; the inner starts leave the instances the
// outermost disabled where they are. Seven are left alone in a subroutine;
// at program level the ends still fold into the outermost up to a step of 6.
TEST_F(CfLoweringTest, AdjacentIfEndsShareOneCounterStep)
{
	struct NestCase {
		ZEL_UINT32 uDepth;
		const char *pchDesc;
		ZEL_UINT32 uEnds;
		ZEL_UINT32 uNoEmitEnds;
		// Adjust of the last end, and of the outermost start.
		ZEL_UINT32 uLastEndAdjust;
		ZEL_UINT32 uOuterStartAdjust;
		ZEL_UINT32 uLimitedStarts;
	};
	const NestCase asCases[] = {
		{2, nullptr, 1, 1, 2, 2, 1},   {3, nullptr, 1, 2, 3, 3, 2},   {3, "MAIN", 1, 2, 3, 3, 2},
		{6, nullptr, 1, 5, 6, 6, 5},   {7, nullptr, 7, 0, 1, 1, 0},   {7, "MAIN", 2, 5, 6, 1, 0},
		{1, nullptr, 1, 0, 1, 1, 0},
	};
	for (const NestCase &sCase : asCases) {
		SCOPED_TRACE(testing::Message() << "depth " << sCase.uDepth << (sCase.pchDesc ? " program" : " subroutine"));
		FUNC *psFunc = nullptr;
		Ok([&] { psFunc = BuildAdjacentEndNest(B, psState, sCase.uDepth, sCase.pchDesc); });
		std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6};
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_EQ(CountOpcode(psFunc, ICNDEND), sCase.uEnds) << PrintFunc(psFunc);
		EXPECT_EQ(CountOpcode(psFunc, ICNDEND_NOEMIT), sCase.uNoEmitEnds);
		EXPECT_EQ(CountNoEmit(psFunc, ICNDEND_NOEMIT), sCase.uNoEmitEnds);
		EXPECT_EQ(CountLimitedStarts(psFunc), sCase.uLimitedStarts);
		// The outermost start and the last end are the ones nearest the
		// function's entry and exit.
		const INST *psOuterStart = nullptr;
		const INST *psLastEnd = nullptr;
		for (const CODEBLOCK *psBlock = psFunc->sCfg.psEntry; psBlock != nullptr && psBlock->uNumSuccs > 0;) {
			const INST *psFirst = GetFirstInst(psBlock);
			if (psFirst != nullptr && psFirst->eOpcode == ICNDST && psOuterStart == nullptr) {
				psOuterStart = psFirst;
			}
			if (psFirst != nullptr && psFirst->eOpcode == ICNDEND) {
				psLastEnd = psFirst;
			}
			// Follow the skip edges: from the outermost start straight to the
			// ends.
			psBlock = psBlock->asSuccs[psBlock->uNumSuccs > 1 ? 1 : 0].psDest;
		}
		ASSERT_NE(psOuterStart, nullptr);
		ASSERT_NE(psLastEnd, nullptr);
		EXPECT_EQ(psOuterStart->asArg[3].uNumber, sCase.uOuterStartAdjust);
		EXPECT_FALSE(psOuterStart->u.psCnd->bSrcLimitSet);
		EXPECT_EQ(psLastEnd->asArg[1].uNumber, sCase.uLastEndAdjust);
		const CFG *psCfg = &psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const INST *psFirst = GetFirstInst(psCfg->apsAllBlocks[uBlock]);
			if (psFirst != nullptr && psFirst->eOpcode == ICNDST && psFirst->u.psCnd->bSrcLimitSet) {
				EXPECT_EQ(psFirst->u.psCnd->uSrcLimit, sCase.uDepth - 1U);
				EXPECT_EQ(psFirst->asArg[3].uNumber, 1U);
			}
		}
	}
}

} // namespace

namespace {

// A structured statement of the hand-built programs below.
struct Stmt {
	enum Kind { Add, If, Loop, Break, Continue, Return } eKind;
	// Add: the constant; If: the bound offset of its test.
	ZEL_UINT32 uValue = 0;
	// If: tests the uniform input and is marked static.
	bool bStatic = false;
	std::vector<Stmt> asThen;
	std::vector<Stmt> asElse;
};

Stmt SAdd(ZEL_UINT32 uValue)
{
	return {Stmt::Add, uValue, false, {}, {}};
}
Stmt SIf(ZEL_UINT32 uBound, std::vector<Stmt> asThen, std::vector<Stmt> asElse, bool bStatic = false)
{
	return {Stmt::If, uBound, bStatic, std::move(asThen), std::move(asElse)};
}
Stmt SLoop(std::vector<Stmt> asBody)
{
	return {Stmt::Loop, 0, false, std::move(asBody), {}};
}
const Stmt kBreak = {Stmt::Break, 0, false, {}, {}};
const Stmt kContinue = {Stmt::Continue, 0, false, {}, {}};
const Stmt kReturn = {Stmt::Return, 0, false, {}, {}};

// Builds a function of three inputs and one output (the accumulator,
// starting at input 0) from statements. An if tests input 1 (input 2 when
// static) against its bound plus the innermost loop's trip count, so that
// instances change sides from trip to trip; a loop runs while its own trip
// count, raised at its head, stays below 4. A jump that leads a region is
// the branch's own edge, as a front end leaves it.
struct StmtBuilder {
	StmtBuilder(IrBuilder &sBuilder, ZOR_STATE *psOwnState) : B(sBuilder), psState(psOwnState) {}

	IrBuilder &B;
	ZOR_STATE *psState;
	FUNC *psFunc = nullptr;
	std::vector<ZEL_UINT32> auIn;
	ZEL_UINT32 uAcc = 0;
	ZEL_UINT32 uZero = 0;
	struct LoopFrame {
		CODEBLOCK *psHead;
		CODEBLOCK *psExit;
		ZEL_UINT32 uTrip;
	};
	std::vector<LoopFrame> asLoops;

	CODEBLOCK *JumpTarget(const Stmt &sStmt) const
	{
		switch (sStmt.eKind) {
		case Stmt::Break: return asLoops.back().psExit;
		case Stmt::Continue: return asLoops.back().psHead;
		case Stmt::Return: return psFunc->sCfg.psExit;
		default: return nullptr;
		}
	}

	// Emits asStmts from psCur on; the block where control goes on, or
	// nullptr after a jump.
	CODEBLOCK *Region(const std::vector<Stmt> &asStmts, CODEBLOCK *psCur)
	{
		for (const Stmt &sStmt : asStmts) {
			if (psCur == nullptr) {
				break;
			}
			switch (sStmt.eKind) {
			case Stmt::Add:
				EmitBinary(B, psCur, IUADD32, ZOR_REGTYPE_TEMP, uAcc, uAcc, sStmt.uValue);
				break;
			case Stmt::Break:
			case Stmt::Continue:
			case Stmt::Return:
				SetBlockUnconditional(psState, psCur, JumpTarget(sStmt));
				psCur = nullptr;
				break;
			case Stmt::If: psCur = IfStmt(sStmt, psCur); break;
			case Stmt::Loop: psCur = LoopStmt(sStmt, psCur); break;
			}
		}
		return psCur;
	}

	// The first block of a side, or its jump's target; *ppsEnd: where the
	// side goes on (nullptr when it jumps away). The join is made on first
	// need: none when both sides jump.
	CODEBLOCK *Side(const std::vector<Stmt> &asStmts, CODEBLOCK **ppsJoin, CODEBLOCK **ppsEnd)
	{
		*ppsEnd = nullptr;
		if (asStmts.empty()) {
			if (*ppsJoin == nullptr) {
				*ppsJoin = B.NewBlock(psFunc);
			}
			return *ppsJoin;
		}
		if (JumpTarget(asStmts[0]) != nullptr) {
			return JumpTarget(asStmts[0]);
		}
		CODEBLOCK *psFirst = B.NewBlock(psFunc);
		*ppsEnd = Region(asStmts, psFirst);
		return psFirst;
	}

	CODEBLOCK *IfStmt(const Stmt &sStmt, CODEBLOCK *psCur)
	{
		const ZEL_UINT32 uTrip = asLoops.empty() ? uZero : asLoops.back().uTrip;
		const ZEL_UINT32 uBound = GetNextTempRegister(psState);
		EmitBinary(B, psCur, IUADD32, ZOR_REGTYPE_TEMP, uBound, uTrip, sStmt.uValue);
		const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		EmitBinary(B, psCur, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, sStmt.bStatic ? auIn[2] : auIn[1], uBound,
		           ZOR_REGTYPE_TEMP);
		CODEBLOCK *psJoin = nullptr;
		CODEBLOCK *psThenEnd = nullptr;
		CODEBLOCK *psElseEnd = nullptr;
		CODEBLOCK *psThen = Side(sStmt.asThen, &psJoin, &psThenEnd);
		CODEBLOCK *psElse = Side(sStmt.asElse, &psJoin, &psElseEnd);
		SetBlockConditional(psState, psCur, uPred, psThen, psElse, sStmt.bStatic ? ZEL_TRUE : ZEL_FALSE);
		for (CODEBLOCK *psEnd : {psThenEnd, psElseEnd}) {
			if (psEnd != nullptr) {
				if (psJoin == nullptr) {
					psJoin = B.NewBlock(psFunc);
				}
				SetBlockUnconditional(psState, psEnd, psJoin);
			}
		}
		return psJoin;
	}

	// The trip count starts at 0 in the entry and goes back to 0 on the way
	// out, so a loop that leads a region has its head there.
	CODEBLOCK *LoopStmt(const Stmt &sStmt, CODEBLOCK *psCur)
	{
		const ZEL_UINT32 uTrip = GetNextTempRegister(psState);
		EmitBinary(B, psFunc->sCfg.psEntry, IUMUL32, ZOR_REGTYPE_TEMP, uTrip, auIn[0], 0);
		CODEBLOCK *psHead = psCur;
		if (psCur == psFunc->sCfg.psEntry || GetFirstInst(psCur) != nullptr) {
			psHead = B.NewBlock(psFunc);
			SetBlockUnconditional(psState, psCur, psHead);
		}
		CODEBLOCK *psBody = B.NewBlock(psFunc);
		CODEBLOCK *psExit = B.NewBlock(psFunc);
		EmitBinary(B, psHead, IUADD32, ZOR_REGTYPE_TEMP, uTrip, uTrip, 1);
		const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		EmitBinary(B, psHead, IUCOMP32, ZOR_REGTYPE_PREDICATE, uPred, uTrip, 4);
		SetBlockConditional(psState, psHead, uPred, psBody, psExit, ZEL_FALSE);
		EmitBinary(B, psExit, IUMUL32, ZOR_REGTYPE_TEMP, uTrip, uTrip, 0);
		asLoops.push_back({psHead, psExit, uTrip});
		CODEBLOCK *psEnd = Region(sStmt.asThen, psBody);
		asLoops.pop_back();
		if (psEnd != nullptr) {
			SetBlockUnconditional(psState, psEnd, psHead);
		}
		return psExit;
	}

	FUNC *Build(const std::vector<Stmt> &asStmts)
	{
		psFunc = NewMainFunc(B, "STMTS");
		auIn = B.Params(psFunc, true, 3);
		uAcc = B.Params(psFunc, false, 1)[0];
		uZero = GetNextTempRegister(psState);
		CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
		EmitBinary(B, psEntry, IUADD32, ZOR_REGTYPE_TEMP, uAcc, auIn[0], 0);
		EmitBinary(B, psEntry, IUMUL32, ZOR_REGTYPE_TEMP, uZero, auIn[0], 0);
		CODEBLOCK *psEnd = Region(asStmts, psEntry);
		if (psEnd != nullptr) {
			SetBlockUnconditional(psState, psEnd, psFunc->sCfg.psExit);
		}
		return psFunc;
	}
};

// What the fold of a lone else jump leaves: the jump under the if's test in
// place of the if, no else and no jump, or the if untouched.
enum class ElseFold { Conditional, Dropped, None };

struct ElseJumpCase {
	const char *pszName;
	std::vector<Stmt> asProgram;
	// The if with the lone jump is static (its ICNDEF block goes anyway).
	bool bStatic;
	ElseFold eFold;
};

struct FoldCounts {
	ZEL_UINT32 uStarts;
	ZEL_UINT32 uElses;
	ZEL_UINT32 uJumps;
	ZEL_UINT32 uConditionalJumps;
};

// if (p) { X } else <one jump>: the jump takes the if's test and the then
// region runs without a start of its own; a jump that lands where the if
// ends anyway disappears with the else. The fold needs the predicate's
// definition from the use/def chains: each program is lowered with chains
// and without, and the difference is the fold's work. Every instance keeps
// its meaning either way.
TEST_F(CfLoweringTest, ElseRegionOfOneJumpFolds)
{
	// Each loop runs while its trip count stays below 4.
	auto fnBeside = [](const Stmt &sThen, const Stmt &sElse, bool bStatic) {
		return SIf(5, {SIf(3, {sThen}, {sElse}, bStatic)}, {SAdd(20)});
	};
	const ElseJumpCase asCases[] = {
	    // The jump lands where the if ends: at the end of the loop body.
	    {"continue", {SLoop({SAdd(1), SIf(3, {SAdd(10)}, {kContinue}), SAdd(100)})}, false, ElseFold::Dropped},
	    {"static continue",
	     {SLoop({SAdd(1), SIf(3, {SAdd(10)}, {kContinue}, true), SAdd(100)})},
	     true,
	     ElseFold::Dropped},
	    // Code of the enclosing if's other side runs behind it.
	    {"continue inside an if", {SLoop({fnBeside(SAdd(10), kContinue, false), SAdd(100)})}, false,
	     ElseFold::Conditional},
	    {"static continue inside an if", {SLoop({fnBeside(SAdd(10), kContinue, true), SAdd(100)})}, true,
	     ElseFold::Conditional},
	    {"continue of an inner loop",
	     {SLoop({SAdd(1), SLoop({fnBeside(SAdd(10), kContinue, false), SAdd(30)}), SAdd(100)}), SAdd(1000)},
	     false,
	     ElseFold::Conditional},
	    // A return's block has one successor: it is left alone.
	    {"return beside a break",
	     {SLoop({SAdd(1), fnBeside(kBreak, kReturn, false), SAdd(100)}), SAdd(1000)},
	     false,
	     ElseFold::None},
	};
	for (const ElseJumpCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FoldCounts asCounts[2];
		std::string sLowered;
		for (const bool bChains : {false, true}) {
			TestState sOwn;
			IrBuilder sBuilder(sOwn.psState);
			FUNC *psFunc = nullptr;
			ASSERT_EQ(sOwn.RunCapture([&] {
				          sBuilder.SetCodeGenerated();
				          if (bChains) {
					          EnableUseDefInfo(sOwn.psState, false);
				          }
				          psFunc = StmtBuilder(sBuilder, sOwn.psState).Build(sCase.asProgram);
				          if (bChains) {
					          RecordSinglePredicateDefs(sOwn.psState, psFunc);
				          }
			          }).uCode,
			          TV_OK);
			MaskCheckOptions sOptions;
			// Inputs 1 and 2 small, so that the if goes both ways; input 2
			// the same in every instance.
			sOptions.fnInputs = [](ZEL_UINT64 uSeed, ZEL_UINT32 uInstance, ZEL_UINT32 uInputs) {
				std::vector<ZEL_UINT32> auValues = MaskDefaultInputs(uSeed, uInstance, uInputs);
				auValues[1] = (uInstance * 3U + static_cast<ZEL_UINT32>(uSeed)) % 9U;
				auValues[2] = static_cast<ZEL_UINT32>(uSeed) % 9U;
				return auValues;
			};
			MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
			    sOwn.psState, psFunc, [&](ZOR_STATE *psS) { LowerWithLoops(psS, psFunc); },
			    {1, 2, 3, 4, 5, 6, 7, 8, 9}, sOptions);
			EXPECT_TRUE(sReport.bSame) << (bChains ? "with chains\n" : "without chains\n") << sReport.sText;
			asCounts[bChains ? 1 : 0] = {CountOpcode(psFunc, ICNDST), CountOpcode(psFunc, ICNDEF),
			                             CountOpcode(psFunc, ICNDSM), CountConditionalJumps(psFunc)};
			sLowered += PrintFunc(psFunc);
			ASSERT_EQ(sOwn.RunCapture([&] { sBuilder.ReleaseAll(); }).uCode, TV_OK);
		}
		const FoldCounts &sOff = asCounts[0];
		const FoldCounts &sOn = asCounts[1];
		const ZEL_UINT32 uElseFolded = sCase.bStatic ? 0U : 1U;
		switch (sCase.eFold) {
		case ElseFold::Conditional:
			EXPECT_EQ(sOn.uStarts + 1U, sOff.uStarts) << sLowered;
			EXPECT_EQ(sOn.uElses + uElseFolded, sOff.uElses) << sLowered;
			EXPECT_EQ(sOn.uJumps, sOff.uJumps) << sLowered;
			EXPECT_EQ(sOn.uConditionalJumps, sOff.uConditionalJumps + 1U) << sLowered;
			break;
		case ElseFold::Dropped:
			EXPECT_EQ(sOn.uStarts, sOff.uStarts) << sLowered;
			EXPECT_EQ(sOn.uElses + uElseFolded, sOff.uElses) << sLowered;
			EXPECT_EQ(sOn.uJumps + 1U, sOff.uJumps) << sLowered;
			break;
		case ElseFold::None:
			EXPECT_GT(sOff.uElses, 0U) << sLowered;
			EXPECT_EQ(sOn.uStarts, sOff.uStarts) << sLowered;
			EXPECT_EQ(sOn.uElses, sOff.uElses) << sLowered;
			break;
		}
	}
}

} // namespace
