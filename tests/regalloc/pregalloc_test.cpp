// Predicate allocation: every predicate becomes hardware predicate 0, and
// predicates live at once are spilled through temporaries without changing
// what the program computes, before and after lowering onto the execution
// mask.
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "ir/fop.h"
#include "ir/pred_combine.h"
#include "ir/in_reg_const.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "regalloc/pregalloc.h"
#include "support/interp/harness.h"
#include "support/interp/ir_print.h"
#include "support/interp/mask_interp.h"
#include "support/interp/program_gen.h"
#include "support/interp/structured_gen.h"
#include "support/interp/structured_lowering.h"
#include "support/ir_builder.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

namespace {

// Walks the blocks in the order of apsAllBlocks, which need not be the order of execution, so
// callers should use it for counting and collecting. Block conditions are not instructions and are
// not visited.
void ForEachInst(const FUNC *psFunc, const std::function<void(const INST *)> &fnVisit)
{
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			fnVisit(psInst);
		}
	}
}

// Predicate operands (instructions and block conditions) that do not name
// predicate 0, described for the failure message.
std::string NonZeroPredicates(const FUNC *psFunc)
{
	std::string sBad;
	// A null operand is accepted, since a destination need not have an old value. The text names
	// the place and the number, for instance "source p2; ", and an empty result means that each
	// predicate operand names predicate 0.
	auto fnCheck = [&](const ARG *psArg, const char *pszWhere) {
		if (psArg != nullptr && psArg->uType == ZOR_REGTYPE_PREDICATE && psArg->uNumber != 0) {
			sBad += std::string(pszWhere) + " p" + std::to_string(psArg->uNumber) + "; ";
		}
	};
	ForEachInst(psFunc, [&](const INST *psInst) {
		fnCheck(&psInst->sPredSrc, "predicate");
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			fnCheck(&psInst->asDest[uDest], "dest");
			// The old destination is the value kept when a predicated write does not happen, so it
			// names a register just as a source does. The array itself can be absent, hence the
			// test before indexing.
			fnCheck(psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr, "old dest");
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			fnCheck(&psInst->asArg[uArg], "source");
		}
	});
	// A conditional block holds its predicate in the block, out of reach of the instruction walk.
	// The type is tested first because u.sCond has meaning just for that kind of block.
	for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
		if (psBlock->eType == CBTYPE_COND) {
			fnCheck(&psBlock->u.sCond.sPredSrc, "condition");
		}
	}
	return sBad;
}

// Reads of predicate 0 that a select (whose test leaves predicate 0
// undefined) separates from the last write in the same block.
std::string ReadsAfterClobber(const FUNC *psFunc)
{
	// Scans each block from top to bottom with one flag: a select sets it, a predicate write
	// clears it, and a predicate read while it is set is reported. A select followed by a
	// predicated move is reported, but not with a test in between. The flag starts clear in each
	// block, so a select in a preceding block is not followed.
	std::string sBad;
	for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
		bool bClobbered = false;
		auto fnRead = [&](const ARG *psArg, const INST *psInst) {
			if (bClobbered && psArg != nullptr && psArg->uType == ZOR_REGTYPE_PREDICATE) {
				sBad += "B" + std::to_string(uBlock) + ": " +
				        (psInst != nullptr ? PrintInst(psInst) : std::string("the condition")) + "; ";
			}
		};
		for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			// Reads are checked before the flag changes, because an instruction reads its operands
			// before it writes. A select that is itself predicated may therefore still use the
			// predicate it is about to destroy.
			fnRead(&psInst->sPredSrc, psInst);
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				fnRead(&psInst->asArg[uArg], psInst);
			}
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				fnRead(psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr, psInst);
				if (psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE) {
					bClobbered = false;
				}
			}
			// Set after the destinations have been handled, so that a predicate destination of the
			// select itself cannot clear the flag again.
			if (psInst->eOpcode == IFOP && psInst->u.psFOP->eOp == FOP_OP_FMOVC) {
				bClobbered = true;
			}
		}
		// The branch reads its predicate after the last instruction of the block, so it sees the
		// flag as the whole block left it. It has no instruction to print, hence the null.
		if (psBlock->eType == CBTYPE_COND) {
			fnRead(&psBlock->u.sCond.sPredSrc, nullptr);
		}
	}
	return sBad;
}

void AllocatePredicatesOutOfSsa(ZOR_STATE *psState)
{
	// The fixtures write r several times, which SSA form does not allow, so the flag has to be off
	// before allocation runs.
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	AllocatePredicateRegisters(psState);
}

// Outputs of a lock-step run of the lowered function per trial seed: one
// entry per instance, empty when the run failed.
std::vector<std::vector<InterpValue>> RunLowered(ZOR_STATE *psState, const FUNC *psFunc,
                                                 const StructuredGenOptions &sOptions,
                                                 const std::vector<ZEL_UINT64> &auTrials, std::string *psFailure)
{
	// A trial that runs adds eight entries, one per instance, and a trial that fails adds a single
	// empty one. Six good trials give 48 entries, and one failure among them gives 41, so a
	// failure on just one side of allocation shows up as a difference in size.
	const ZEL_UINT32 uInstances = 8;
	std::vector<std::vector<InterpValue>> asOutputs;
	for (ZEL_UINT64 uTrial : auTrials) {
		MaskInterp sMask(psState, uInstances);
		for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
			// The inputs are computed from the trial and the instance alone, so the runs before
			// and after allocation get the same ones.
			const std::vector<ZEL_UINT32> auInputs =
			    StructuredGenInputs(sOptions, uTrial, uInstance, psFunc->sIn.uCount);
			for (ZEL_UINT32 uInput = 0; uInput < auInputs.size(); uInput++) {
				sMask.sValues.SetInput(uInstance, uInput, auInputs[uInput]);
			}
		}
		const InterpResult sResult = sMask.Run(psFunc);
		// The failure text is overwritten by each failing trial, so the caller sees the last one.
		// The loop goes on, which keeps the remaining trials comparable.
		if (!sResult.Ok()) {
			*psFailure = sResult.Describe();
			asOutputs.emplace_back();
			continue;
		}
		for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
			asOutputs.push_back({});
			for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
				asOutputs.back().push_back(sMask.Output(uInstance, uOut));
			}
		}
	}
	return asOutputs;
}

// Structured programs lowered onto the execution mask: a lock-step run gives
// the same outputs before and after allocation, instance by instance.
TEST(PredicateAllocation, LoweredProgramsKeepTheirMeaningWithOnePredicate)
{
	const std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6};
	ZEL_UINT32 uSpilled = 0;
	ZEL_UINT32 uPrograms = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		TestState sOwn;
		ZOR_STATE *psState = sOwn.psState;
		IrBuilder sBuilder(psState);
		psState->sConstCalcProg.uInRegisterConstantLimit = 256;
		StructuredGenOptions sOptions;
		// Predicated writes are switched on so that the programs carry predicates beyond those
		// that steer control flow.
		sOptions.bPredicatedWrites = true;
		sOptions.bSwitches = false;
		FUNC *psFunc = nullptr;
		// Building, allocating and releasing each run inside RunCapture, which turns an abort into
		// a code and its printed text for the assertions.
		AbortResult sResult = sOwn.RunCapture([&] {
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
			psFunc = GenerateStructuredProgram(sBuilder, uSeed, sOptions);
			MakeMainProgramKeepingParams(psState, psFunc);
			LowerWithLoops(psState, psFunc);
		});
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
		std::string sFailure;
		// Allocation rewrites the function in place, so the reference outputs, the printed program
		// and the predicate count have to be taken before it.
		const auto asBefore = RunLowered(psState, psFunc, sOptions, auTrials, &sFailure);
		const std::string sLowered = PrintFunc(psFunc);
		const ZEL_UINT32 uPredicatesBefore = psState->uNumPredicates;
		sResult = sOwn.RunCapture([&] { AllocatePredicateRegisters(psState); });
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted << sLowered;
		std::string sFailureAfter;
		const auto asAfter = RunLowered(psState, psFunc, sOptions, auTrials, &sFailureAfter);
		ASSERT_EQ(asBefore.size(), asAfter.size());
		for (size_t uRun = 0; uRun < asBefore.size(); uRun++) {
			// An empty entry is a trial that already failed before allocation, so there is nothing
			// to compare it with.
			if (asBefore[uRun].empty()) {
				continue;
			}
			ASSERT_EQ(asAfter[uRun].size(), asBefore[uRun].size()) << sFailureAfter << "\n" << PrintFunc(psFunc);
			for (size_t uOut = 0; uOut < asBefore[uRun].size(); uOut++) {
				// An output that was undefined before allocation may become anything. One that was
				// defined must stay defined and keep its bits.
				if (asBefore[uRun][uOut].bDefined) {
					ASSERT_TRUE(asAfter[uRun][uOut].bDefined);
					ASSERT_EQ(asAfter[uRun][uOut].uBits, asBefore[uRun][uOut].uBits)
					    << "run " << uRun << "\nBefore:\n" << sLowered << "After:\n" << PrintFunc(psFunc);
				}
			}
		}
		EXPECT_EQ(NonZeroPredicates(psFunc), "") << PrintFunc(psFunc);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS, 0U);
		// A rise in the number of predicates serves as the sign of a spill, since restores go into
		// new predicates. Each program counts once, however much it spills.
		uSpilled += psState->uNumPredicates > uPredicatesBefore ? 1U : 0U;
		uPrograms++;
		sResult = sOwn.RunCapture([&] {
			ReleaseInRegisterConstants(psState);
			sBuilder.ReleaseAll();
		});
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	}
	// Many programs hold predicates live at once and must spill.
	EXPECT_GT(uSpilled, uPrograms / 4);
}

// Small fixtures: inputs a and b, output r; each case builds its predicate
// code in one block and states what allocation leaves.
struct FixtureCase {
	const char *pszName;
	// Builds the code; returns nothing, writes r (temporary uR).
	std::function<void(IrBuilder &, CODEBLOCK *, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR)> fnBuild;
	// Restores (IFOPs testing a temporary into a predicate) and saves
	// (IFOPs selecting 1.0 or 0 on a predicate) expected; ZOR_UNDEF: any.
	ZEL_UINT32 uSaves;
	// Compared with the IFOPs that have a predicate destination. One restore may serve several
	// uses, so this can be lower than the number of reads of a spilled predicate.
	ZEL_UINT32 uRestores;
	// IMOVC_U32 instructions expected, the form in which a test writes the spill temporary without
	// going through a predicate. The fixtures emit none themselves.
	ZEL_UINT32 uDirectTests;
	ZEL_UINT32 uPredMoves;
};

// Hands out a new number on each call, so a fixture can hold several predicates live at once
// before allocation brings them all down to predicate 0.
ZEL_UINT32 NewPred(IrBuilder &B)
{
	return GetNextPredicateRegister(B.psState);
}

// Sets uPred to the outcome of comparing uSrc with uImm. With 5 and TEST_TYPE_LT the predicate
// holds for a = 3 and not for a = 5.
INST *EmitTest(IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uPred, ZEL_UINT32 uSrc, ZEL_UINT32 uImm, TEST_TYPE eTest)
{
	ZOR_STATE *psState = B.psState;
	INST *psInst = B.Append(psBlock, IUCOMP32);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uImm);
	SetInstTestType(psState, psInst, eTest);
	return psInst;
}

// uDest = uSrc, a predicate move.
INST *EmitPredMove(IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uDest, ZEL_UINT32 uSrc)
{
	INST *psMove = B.Append(psBlock, IMOVPRED);
	SetDest(B.psState, psMove, 0, ZOR_REGTYPE_PREDICATE, uDest);
	SetSrc(B.psState, psMove, 0, ZOR_REGTYPE_PREDICATE, uSrc);
	// The move is returned so that a caller can still change it, as the negation fixture does
	// through u.psMovp.
	return psMove;
}

// A float maximum of b and 1.0 into a new temporary, in the select form
// whose test overwrites predicate 0.
void EmitSelect(IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uB)
{
	ZOR_STATE *psState = B.psState;
	INST *psMax = B.Append(psBlock, IFMAX);
	// Nothing reads this temporary. The select is there for what its test does to predicate 0, not
	// for its value.
	SetDest(psState, psMax, 0, ZOR_REGTYPE_TEMP, B.Temp());
	SetSrc(psState, psMax, 0, ZOR_REGTYPE_TEMP, uB);
	SetSrc(psState, psMax, 1, ZOR_REGTYPE_IMMEDIATE, 0x3F800000U);
	const INST *psSelect = ConvertToFOP(psState, psMax);
	// The select fixtures depend on this form. If the conversion chose one that left predicate 0
	// alone, they would expect spill code without a cause, so building stops here instead.
	ZOR_ASSERT(InstClobbersHwPredicate(psSelect));
}

// r = uValue when the predicate holds (negated: when it does not), else r.
void PredicatedSet(IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uPred, bool bNegate, ZEL_UINT32 uR,
                   ZEL_UINT32 uValue)
{
	ZOR_STATE *psState = B.psState;
	INST *psInst = B.Append(psBlock, IMOV);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uR);
	// Naming r as its own old value is what keeps it unchanged when the predicate fails. It also
	// makes each set read the result of the one before, so their order decides the final r.
	SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uR);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uValue);
	SetPredSrc(psState, psInst, uPred, bNegate ? ZEL_TRUE : ZEL_FALSE);
}

// Opcode counts after allocation that tell spill code apart.
struct SpillCounts {
	ZEL_UINT32 uSaves = 0;
	ZEL_UINT32 uRestores = 0;
	ZEL_UINT32 uDirectTests = 0;
	ZEL_UINT32 uPredMoves = 0;
};

// Tells spill code apart by its shape. An IFOP with a predicate destination is a restore whatever
// its operation, so that is tested first, and a PMOVC without one is a save. The fixtures' own
// tests are IUCOMP32 and fall under neither.
SpillCounts CountSpillCode(const FUNC *psFunc)
{
	SpillCounts sCounts;
	ForEachInst(psFunc, [&](const INST *psInst) {
		if (psInst->eOpcode == IFOP) {
			// The destination count is tested first, since an IFOP may have too few destinations
			// for the predicate slot to exist.
			const bool bPredDest = psInst->uDestCount > FOP_PREDICATE_DEST_IDX &&
			                       psInst->asDest[FOP_PREDICATE_DEST_IDX].uType == ZOR_REGTYPE_PREDICATE;
			if (bPredDest) {
				sCounts.uRestores++;
			} else if (psInst->u.psFOP->eOp == FOP_OP_PMOVC) {
				sCounts.uSaves++;
			}
		}
		sCounts.uDirectTests += psInst->eOpcode == IMOVC_U32 ? 1U : 0U;
		sCounts.uPredMoves += psInst->eOpcode == IMOVPRED ? 1U : 0U;
	});
	return sCounts;
}

// What allocation on a fresh state leaves: the harness's verdict, predicate
// operands other than 0, and the spill code.
struct AllocationCheck {
	// The three texts are empty when all is well: the harness's verdict, operands naming another
	// predicate than 0, and reads of predicate 0 after a select destroyed it.
	std::string sFailure;
	std::string sBad;
	std::string sClobbered;
	SpillCounts sCounts;
};

// fnBuild gives the case; its function becomes the main program.
AllocationCheck CheckAllocationOnFreshState(const std::function<HarnessCase(ZOR_STATE *, IrBuilder &)> &fnBuild)
{
	// The build callback leaves the main function in psMain, and the pass callback allocates and
	// then inspects it while it still has the state in hand. The harness's verdict is added last,
	// so callers get plain strings and counts that do not depend on the state.
	AllocationCheck sResult;
	FUNC *psMain = nullptr;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    HarnessCase sHarness = fnBuild(psState, B);
		    psMain = sHarness.psMain;
		    MakeMainProgram(psState, psMain);
		    sHarness.bFixedRegIO = true;
		    return sHarness;
	    },
	    [&](ZOR_STATE *psState) {
		    AllocatePredicatesOutOfSsa(psState);
		    sResult.sBad = NonZeroPredicates(psMain);
		    sResult.sClobbered = ReadsAfterClobber(psMain);
		    sResult.sCounts = CountSpillCode(psMain);
	    });
	sResult.sFailure = FreshCheckFailure(sCheck);
	return sResult;
}

// A main function with inputs a, b and output r = 1, out of SSA form as the
// predication stage leaves it.
HarnessCase MainCase(FUNC *psMain)
{
	// The other fields keep their defaults. CheckAllocationOnFreshState switches on bFixedRegIO
	// itself.
	HarnessCase sHarness;
	sHarness.psMain = psMain;
	return sHarness;
}

FUNC *FixtureMain(ZOR_STATE *psState, IrBuilder &B, std::vector<ZEL_UINT32> *pauIn, ZEL_UINT32 *puR)
{
	psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
	FUNC *psMain = B.Func(1, "main");
	*pauIn = B.Params(psMain, true, 2);
	*puR = B.Params(psMain, false, 1)[0];
	// r needs a value before the first predicated set, because each set keeps the old r when its
	// predicate fails. Without this, r would be undefined on inputs for which no set takes effect.
	INST *psInit = B.Append(psMain->sCfg.psEntry, IMOV);
	SetDest(psState, psInit, 0, ZOR_REGTYPE_TEMP, *puR);
	SetSrc(psState, psInit, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	return psMain;
}

// The fixture's main function starting with p = a < 5 and q = b < 7.
struct TwoPredicates {
	FUNC *psMain;
	std::vector<ZEL_UINT32> auIn;
	ZEL_UINT32 uR;
	ZEL_UINT32 uP;
	ZEL_UINT32 uQ;
};
TwoPredicates TwoTestedPredicates(ZOR_STATE *psState, IrBuilder &B)
{
	// Both tests go into the entry block and q is computed while p is still to be used. Callers
	// append their own code behind them and keep both live by reading them later.
	TwoPredicates sF;
	sF.psMain = FixtureMain(psState, B, &sF.auIn, &sF.uR);
	CODEBLOCK *psBlock = sF.psMain->sCfg.psEntry;
	sF.uP = NewPred(B);
	sF.uQ = NewPred(B);
	EmitTest(B, psBlock, sF.uP, sF.auIn[0], 5, TEST_TYPE_LT);
	EmitTest(B, psBlock, sF.uQ, sF.auIn[1], 7, TEST_TYPE_LT);
	return sF;
}

// Generated programs in unlowered form: branches on predicates, predicated
// selects and tests of every kind.
TEST(PredicateAllocation, GeneratedProgramsKeepTheirMeaning)
{
	// The generated programs have no expected spill counts. They are held to the same results, to
	// predicate 0 alone and to no read after a select.
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		const AllocationCheck sCheck = CheckAllocationOnFreshState([&](ZOR_STATE *psState, IrBuilder &) {
			ProgramGenOptions sOptions;
			sOptions.uRegions = 8;
			return GenerateProgram(psState, uSeed, sOptions).HarnessCaseFor(uSeed);
		});
		EXPECT_EQ(sCheck.sFailure, "");
		EXPECT_EQ(sCheck.sBad, "");
		EXPECT_EQ(sCheck.sClobbered, "");
	}
}

TEST(PredicateAllocation, FixturesSpillWhereTwoPredicatesAreLive)
{
	const std::vector<FixtureCase> asCases = {
	    {"disjoint lives share predicate 0 without spill code",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     // The last use of p comes before the test of q, so the two never hold a value at the
		     // same time. With a = 3 and b = 9, r becomes 2 and then 3, because the second set is
		     // negated and 9 < 7 fails.
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
		     EmitTest(B, psBlock, uQ, uB, 7, TEST_TYPE_LT);
		     PredicatedSet(B, psBlock, uQ, true, uR, 3);
	     },
	     0, 0, 0, 0},
	    {"overlapping lives: the first predicate is saved and restored for each use",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     EmitTest(B, psBlock, uQ, uB, 7, TEST_TYPE_LT);
		     // The uses run p, q, p, so predicate 0 has to change hands between the two reads of
		     // p. Which predicate is spilled is left open, so the saves and restores are not
		     // counted.
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
		     PredicatedSet(B, psBlock, uQ, false, uR, 3);
		     PredicatedSet(B, psBlock, uP, true, uR, 4);
	     },
	     ZOR_UNDEF, ZOR_UNDEF, 0, 0},
	    {"two uses with nothing between share one restore",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     EmitTest(B, psBlock, uQ, uB, 7, TEST_TYPE_LT);
		     // With q used first, both reads of p follow each other. One restore before the first
		     // serves the second as well, as negation is part of the read and needs no other
		     // predicate.
		     PredicatedSet(B, psBlock, uQ, false, uR, 3);
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
		     PredicatedSet(B, psBlock, uP, true, uR, 4);
	     },
	     1, 1, 0, 0},
	    {"a test against 0 writes the temporary itself",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     // The same shape as the case before, but the test against 0 can put its outcome
		     // straight into the temporary. One direct test takes the place of the save, and the
		     // restore remains.
		     EmitTest(B, psBlock, uP, uA, 0, TEST_TYPE_NEQ);
		     EmitTest(B, psBlock, uQ, uB, 7, TEST_TYPE_LT);
		     PredicatedSet(B, psBlock, uQ, false, uR, 3);
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
	     },
	     0, 1, 1, 0},
	    {"a move into a predicate that does not interfere is merged away",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     // p is not read after this move, so p and q can be one predicate and the move has
		     // nothing left to do.
		     EmitPredMove(B, psBlock, uQ, uP);
		     PredicatedSet(B, psBlock, uQ, false, uR, 2);
	     },
	     0, 0, 0, 0},
	    {"a select between a predicate's test and its use leaves predicate 0 undefined: saved and restored",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     // p is the only predicate here, so the spill comes from the select alone. Allocation
		     // has to treat the select as a write to predicate 0 although no operand says so.
		     EmitSelect(B, psBlock, uB);
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
	     },
	     1, 1, 0, 0},
	    {"one restore serves two uses, but not across a select",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     EmitSelect(B, psBlock, uB);
		     PredicatedSet(B, psBlock, uP, false, uR, 2);
		     // The temporary survives both selects, so one save is enough. The restored predicate
		     // does not, so the second use needs a restore of its own: one save, two restores.
		     EmitSelect(B, psBlock, uB);
		     PredicatedSet(B, psBlock, uP, true, uR, 3);
	     },
	     1, 2, 0, 0},
	    {"a move into a predicate merged with one live across a select spills the merged one",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     // Before merging, p ends at this move and q alone is live across the select. The
		     // merged predicate must take over that conflict, or it would sit in predicate 0 while
		     // the select destroys it.
		     EmitPredMove(B, psBlock, uQ, uP);
		     EmitSelect(B, psBlock, uB);
		     PredicatedSet(B, psBlock, uQ, false, uR, 2);
	     },
	     1, 1, 0, 0},
	    {"a spilled predicate copied with negation becomes a test of its temporary",
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uR) {
		     const ZEL_UINT32 uP = NewPred(B);
		     const ZEL_UINT32 uQ = NewPred(B);
		     const ZEL_UINT32 uN = NewPred(B);
		     EmitTest(B, psBlock, uP, uA, 5, TEST_TYPE_LT);
		     EmitTest(B, psBlock, uQ, uB, 7, TEST_TYPE_LT);
		     // The 1 in uWord0 makes this a negated copy, so n holds when a < 5 does not. It
		     // cannot simply be merged with p, yet no predicate move may be left.
		     EmitPredMove(B, psBlock, uN, uP)->u.psMovp->uWord0 = 1;
		     PredicatedSet(B, psBlock, uQ, false, uR, 3);
		     PredicatedSet(B, psBlock, uN, false, uR, 2);
	     },
	     ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, 0},
	};
	for (const FixtureCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		const AllocationCheck sCheck = CheckAllocationOnFreshState([&](ZOR_STATE *psState, IrBuilder &B) {
			std::vector<ZEL_UINT32> auIn;
			ZEL_UINT32 uR;
			FUNC *psMain = FixtureMain(psState, B, &auIn, &uR);
			sCase.fnBuild(B, psMain->sCfg.psEntry, auIn[0], auIn[1], uR);
			return MainCase(psMain);
		});
		EXPECT_EQ(sCheck.sFailure, "");
		EXPECT_EQ(sCheck.sBad, "");
		EXPECT_EQ(sCheck.sClobbered, "");
		const SpillCounts &sCounts = sCheck.sCounts;
		const ZEL_UINT32 auExpected[] = {sCase.uSaves, sCase.uRestores, sCase.uDirectTests, sCase.uPredMoves};
		const ZEL_UINT32 auGot[] = {sCounts.uSaves, sCounts.uRestores, sCounts.uDirectTests, sCounts.uPredMoves};
		const char *apszWhat[] = {"saves", "restores", "direct tests", "predicate moves"};
		for (ZEL_UINT32 uIdx = 0; uIdx < 4; uIdx++) {
			// ZOR_UNDEF marks a count that the case leaves open. The three arrays run in parallel,
			// so their order has to stay the same.
			if (auExpected[uIdx] != ZOR_UNDEF) {
				EXPECT_EQ(auGot[uIdx], auExpected[uIdx]) << apszWhat[uIdx];
			}
		}
	}
}

// An instruction that is predicated and reads a predicate: with both
// predicates spilled it would need two restores at once, which can never be
// coloured. Each such opcode must leave allocation with at most one.
TEST(PredicateAllocation, PredicatedReadersOfPredicatesNeedOneRestore)
{
	struct ReaderCase {
		const char *pszName;
		// r = something of q under p (old value r); may use s.
		std::function<void(IrBuilder &, CODEBLOCK *, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32 uS, ZEL_UINT32 uR)>
		    fnEmit;
	};
	// Under p, sets r to 20 or 30 depending on q, and otherwise keeps r. The instruction thus
	// reads two predicates at once, one as its predicate and one as a source.
	auto fnSelect = [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32 uR) {
		ZOR_STATE *psState = B.psState;
		INST *psInst = B.Append(psBlock, IMOVC_PRED);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uR);
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uR);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uQ);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 20);
		SetSrc(psState, psInst, 2, ZOR_REGTYPE_IMMEDIATE, 30);
		SetPredSrc(psState, psInst, uP, ZEL_FALSE);
		return psInst;
	};
	// Two of the readers write a predicate, which is no output of the program. A set of r under it
	// makes a wrong result visible to the harness.
	auto fnPredToValue = [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uN, ZEL_UINT32 uR) {
		PredicatedSet(B, psBlock, uN, false, uR, 40);
	};
	const std::vector<ReaderCase> asCases = {
	    {"IMOVC_PRED",
	     [&](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32, ZEL_UINT32 uR) {
		     fnSelect(B, psBlock, uP, uQ, uR);
	     }},
	    {"IFOP",
	     [&](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32, ZEL_UINT32 uR) {
		     // The same select, converted to an IFOP, so that the hardware form is covered as well
		     // as the plain opcode.
		     ConvertToFOP(B.psState, fnSelect(B, psBlock, uP, uQ, uR));
	     }},
	    {"IMOVPRED",
	     [&](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32 uS, ZEL_UINT32 uR) {
		     ZOR_STATE *psState = B.psState;
		     INST *psInst = B.Append(psBlock, IMOVPRED);
		     SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uS);
		     // s is also the old value, kept when p fails, so the move involves three predicates
		     // although it has one source.
		     SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uS);
		     SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uQ);
		     SetPredSrc(psState, psInst, uP, ZEL_FALSE);
		     fnPredToValue(B, psBlock, uS, uR);
	     }},
	    {"IPREDCOMBINE",
	     [&](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uQ, ZEL_UINT32 uS, ZEL_UINT32 uR) {
		     ZOR_STATE *psState = B.psState;
		     INST *psInst = B.Append(psBlock, IPREDCOMBINE);
		     SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uS);
		     SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uS);
		     SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uQ);
		     // s is the second source and the old value too. With a = 3 and b = 9, p holds, q does
		     // not and s starts true, so the AND makes s false. None of the sets of 40, 50, 60 and
		     // 70 then takes effect and r stays 1.
		     SetSrc(psState, psInst, 1, ZOR_REGTYPE_PREDICATE, uS);
		     psInst->u.psPredCombine->uWord0 = PREDCOMBINE_MODE_AND;
		     SetPredSrc(psState, psInst, uP, ZEL_FALSE);
		     fnPredToValue(B, psBlock, uS, uR);
	     }},
	};
	for (const ReaderCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		const AllocationCheck sCheck = CheckAllocationOnFreshState([&](ZOR_STATE *psState, IrBuilder &B) {
			std::vector<ZEL_UINT32> auIn;
			ZEL_UINT32 uR;
			FUNC *psMain = FixtureMain(psState, B, &auIn, &uR);
			CODEBLOCK *psBlock = psMain->sCfg.psEntry;
			// Three predicates live across the reader and after it.
			const ZEL_UINT32 uP = NewPred(B);
			const ZEL_UINT32 uQ = NewPred(B);
			const ZEL_UINT32 uS = NewPred(B);
			EmitTest(B, psBlock, uP, auIn[0], 5, TEST_TYPE_LT);
			EmitTest(B, psBlock, uQ, auIn[1], 7, TEST_TYPE_LT);
			EmitTest(B, psBlock, uS, auIn[0], 9, TEST_TYPE_LT);
			sCase.fnEmit(B, psBlock, uP, uQ, uS, uR);
			// These three sets read q, p and s after the reader, so none of them ends at it and
			// allocation cannot avoid the conflict by reusing a dead one.
			PredicatedSet(B, psBlock, uQ, false, uR, 50);
			PredicatedSet(B, psBlock, uP, true, uR, 60);
			PredicatedSet(B, psBlock, uS, false, uR, 70);
			return MainCase(psMain);
		});
		EXPECT_EQ(sCheck.sFailure, "");
		EXPECT_EQ(sCheck.sBad, "");
	}
}

// The predicated readers of predicates that the interpreter does not run:
// predicated by p and reading q, both live across them and after, each
// gives up its own predicate, and allocation ends with predicate 0 only.
TEST(PredicateAllocation, PredicatedReadersTheInterpreterDoesNotRunGiveUpTheirPredicate)
{
	struct ReaderCase {
		IOPCODE eOpcode;
		// The source index at which the opcode takes its predicate operand.
		ZEL_UINT32 uPredArg;
	};
	const ReaderCase asCases[] = {{ICPS, 2}, {IINTHW, INTHW_PREDICATE_SRCIDX}, {IGROUPBITWISE, 4}};
	for (const ReaderCase &sCase : asCases) {
		SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode));
		// Checks the premise of the case: the opcode has to allow a predicate for there to be one
		// to give up.
		ASSERT_TRUE(g_psInstDesc[sCase.eOpcode].bCanPredicate);
		// No harness runs here, so the checks are on the shape of the code after allocation and
		// not on computed values.
		const ZEL_UINT32 uCode = RunOnFreshIrState([&](ZOR_STATE *psState, IrBuilder &B) {
			const TwoPredicates sF = TwoTestedPredicates(psState, B);
			FUNC *psMain = sF.psMain;
			CODEBLOCK *psBlock = psMain->sCfg.psEntry;
			const std::vector<ZEL_UINT32> &auIn = sF.auIn;
			const ZEL_UINT32 uR = sF.uR, uP = sF.uP, uQ = sF.uQ;
			INST *psReader = B.Append(psBlock, sCase.eOpcode);
			// Fills each source with input a or b in turn so that none is left unset. The
			// predicate source is written after the loop, which would otherwise replace it with a
			// temporary.
			for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psReader); uArg++) {
				SetSrc(psState, psReader, uArg, ZOR_REGTYPE_TEMP, auIn[uArg % 2]);
			}
			SetSrc(psState, psReader, sCase.uPredArg, ZOR_REGTYPE_PREDICATE, uQ);
			SetDest(psState, psReader, 0, ZOR_REGTYPE_TEMP, uR);
			SetPartialDestReg(psState, psReader, 0, ZOR_REGTYPE_TEMP, uR);
			SetPredSrc(psState, psReader, uP, ZEL_FALSE);
			PredicatedSet(B, psBlock, uQ, false, uR, 50);
			PredicatedSet(B, psBlock, uP, true, uR, 60);
			MakeMainProgram(psState, psMain);
			AllocatePredicatesOutOfSsa(psState);
			// psReader was taken before allocation, so the reader itself has to survive and lose
			// its predicate. The restores checked below show that a predicate really was spilled.
			EXPECT_TRUE(NoPredicate(psState, psReader));
			EXPECT_EQ(NonZeroPredicates(psMain), "");
			EXPECT_GT(CountSpillCode(psMain).uRestores, 0U);
		});
		EXPECT_EQ(uCode, TV_OK);
	}
}

// Adds nothing to IrBuilderTest. The tests on it use its state, builder and runners directly,
// because they check an abort or fixed registers and not a comparison of outputs.
class PredicateAllocationTest : public IrBuilderTest {};

// A store has side effects and cannot give up its predicate to copies: one
// predicated and reading another predicate is never formed (flat accesses
// branch around their predicate first), and allocation stops at a check.
TEST_F(PredicateAllocationTest, APredicatedStoreReadingAnotherPredicateIsAnInternalError)
{
	const AbortResult sResult = S.RunCapture([&] {
		const TwoPredicates sF = TwoTestedPredicates(psState, B);
		FUNC *psMain = sF.psMain;
		const std::vector<ZEL_UINT32> &auIn = sF.auIn;
		const ZEL_UINT32 uP = sF.uP, uQ = sF.uQ;
		INST *psStore = B.Append(psMain->sCfg.psEntry, ISTFLAT);
		SetSrc(psState, psStore, 0, ZOR_REGTYPE_IMMEDIATE, 4);
		SetSrc(psState, psStore, 1, ZOR_REGTYPE_IMMEDIATE, 1);
		SetSrc(psState, psStore, 2, ZOR_REGTYPE_TEMP, auIn[0]);
		SetSrc(psState, psStore, 3, ZOR_REGTYPE_TEMP, auIn[1]);
		SetSrc(psState, psStore, 4, ZOR_REGTYPE_IMMEDIATE, 0);
		// The store reads q here and is predicated by p below. That pair is what allocation cannot
		// resolve, as splitting off the predicate would need a copy of a destination and a store
		// has none.
		SetSrc(psState, psStore, 6, ZOR_REGTYPE_PREDICATE, uQ);
		SetSrc(psState, psStore, 12, ZOR_REGTYPE_TEMP, auIn[0]);
		SetPredSrc(psState, psStore, uP, ZEL_FALSE);
		MakeMainProgram(psState, psMain);
		// Called directly, since building the two predicates has already cleared the SSA flag.
		AllocatePredicateRegisters(psState);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL) << sResult.sPrinted;
	// The code alone would also fit another internal error, so the printed text must name the
	// side-effect flag that the check tests.
	EXPECT_NE(sResult.sPrinted.find("DESC_FLAGS_SIDEEFFECTS"), std::string::npos) << sResult.sPrinted;
	// The abort must count as an internal error and not as a refusal to compile the program.
	EXPECT_FALSE(psState->bRefusedNoCodeGeneration);
}

// A predicate output that no instruction names is renamed to predicate 0
// like the rest, and the flag is set.
TEST_F(PredicateAllocationTest, PredicateOutputsNamePredicateZero)
{
	Ok([&] {
		B.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = B.Func(1, "main");
		B.Mov(psMain->sCfg.psEntry, 3);
		MakeMainProgram(psState, psMain);
		FIXED_REG *psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PREDICATE, 0, 1);
		psOut->auVRegNum[0] = GetNextPredicateRegister(psState);
		// Takes one more number that nothing uses, so allocation also meets a predicate without a
		// definition or a read.
		GetNextPredicateRegister(psState);
		psOut->uVRegType = ZOR_REGTYPE_PREDICATE;
		AllocatePredicateRegisters(psState);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS, 0U);
		EXPECT_EQ(psOut->auVRegNum[0], 0U);
	});
}

// An input predicate of the main program that must be spilled: its fixed
// register names a new predicate, saved into the spill temporary by an ICPS
// at the entry, and its uses restore from that temporary.
TEST_F(PredicateAllocationTest, ASpilledInputPredicateIsSavedAtTheEntry)
{
	Ok([&] {
		B.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = B.Func(1, "main");
		const ZEL_UINT32 uA = B.Params(psMain, true, 1)[0];
		const ZEL_UINT32 uR = B.Params(psMain, false, 1)[0];
		MakeMainProgram(psState, psMain);
		CODEBLOCK *psBlock = psMain->sCfg.psEntry;
		const ZEL_UINT32 uP = NewPred(B);
		const ZEL_UINT32 uQ = NewPred(B);
		FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_PREDICATE, 0, 1);
		psIn->uVRegType = ZOR_REGTYPE_PREDICATE;
		psIn->auVRegNum[0] = uP;
		// An input has no defining instruction, so the fixed register is recorded as the
		// definition of p. This comes after its type and number have been filled in.
		UseDefSetFixedRegDef(psState, psIn, 0);
		// p is read twice around q's life: p sorts first and is spilled.
		EmitTest(B, psBlock, uQ, uA, 5, TEST_TYPE_LT);
		PredicatedSet(B, psBlock, uP, false, uR, 2);
		PredicatedSet(B, psBlock, uQ, false, uR, 3);
		PredicatedSet(B, psBlock, uP, true, uR, 4);
		// Temporaries numbered from here on are created by allocation, which is how the spill
		// temporary is recognised below.
		const ZEL_UINT32 uTempsBefore = psState->uNumRegisters;
		AllocatePredicateRegisters(psState);
		const INST *psFirst = GetFirstInst(psBlock);
		ASSERT_NE(psFirst, nullptr);
		// The save has to come first in the block, before the test of q overwrites predicate 0,
		// where the input arrives.
		EXPECT_EQ(psFirst->eOpcode, ICPS);
		EXPECT_EQ(psFirst->sPredSrc.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
		EXPECT_EQ(psFirst->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_GE(psFirst->asDest[0].uNumber, uTempsBefore);
		// The input still arrives in predicate 0. The number now stands for the new predicate that
		// the ICPS reads, while p itself lives on in the temporary.
		EXPECT_EQ(psIn->auVRegNum[0], 0U);
		EXPECT_EQ(NonZeroPredicates(psMain), "");
		// The two uses of p have a use of q between them, so one restore cannot serve both.
		EXPECT_GE(CountSpillCode(psMain).uRestores, 2U);
	});
}

} // namespace
