// Counted loops: which up-counting loops get a down counter, that the
// rewritten loops run as often as before, and which loop ends become
// hardware counted-loop blocks.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backend/brlt.h"
#include "cfg/dominators.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

namespace {

// A do-while loop counting A = 1, 2, ... from a PHI that starts at
// uCounterStart, with its exit test "A X N" written as the test instruction
// sees it.
struct LoopSpec {
	// Opcode of the exit test. IICOMP32 and IUCOMP32 read the same N differently: 0xFFFFFFFF is -1
	// for the first, so "A >= N" ends the loop at once, and the largest value for the second.
	IOPCODE eCompare = IUCOMP32;
	// The exit condition on (A, N).
	TEST_TYPE eExitTest = TEST_TYPE_EQ;
	// Puts N in source 0 of the test and A in source 1. The condition is mirrored to match, so the
	// loop itself does not change.
	bool bTripFirst = false;
	bool bContinueOnTrue = false;
	// 0: one block; 1: header, then a latch block; 2: the test in the header,
	// the body block behind it.
	ZEL_UINT32 uShape = 0;
	// The count is computed from x in the entry block, and uTrip is then ignored.
	bool bRuntimeTrip = false;
	// Run-time trip counts: (x & uRuntimeMask) + uRuntimeAdd.
	ZEL_UINT32 uRuntimeMask = 7;
	// Added with wraparound, so 0xFFFFFFFD acts as -3: with mask 7 the count runs from -3 to 4.
	ZEL_UINT32 uRuntimeAdd = 0;
	ZEL_UINT32 uTrip = 0;
	// The PHI's value on entry. The test sees the value after the increment, so a start of 0 makes
	// the first tested A equal to 1.
	ZEL_UINT32 uCounterStart = 0;
	// Copied to bStatic of the block that ends in the counter test; false stands for a branch that
	// may diverge.
	bool bStatic = true;
	// A divergent exit from the body.
	bool bSecondExit = false;
};

// Handles into the built loop. psLatch is the block that ends in the counter test, so for shape 2
// it equals psHeader even though the back edge leaves from the body.
struct BuiltLoop {
	FUNC *psFunc = nullptr;
	CODEBLOCK *psEntry = nullptr;
	CODEBLOCK *psHeader = nullptr;
	CODEBLOCK *psLatch = nullptr;
	INST *psPhi = nullptr;
	INST *psAdd = nullptr;
	INST *psTest = nullptr;
};

ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// Immediates kept alive at stable addresses while a fixture is built.
struct ImmPool {
	// The deque matters: push_back on it leaves references to earlier elements valid, so several
	// pool pointers can be held at once. A vector could move its elements and leave them dangling.
	// The pointers die with the pool.
	ZOR_STATE *psState;
	std::deque<ARG> asArgs;
	const ARG *operator()(ZEL_UINT32 uValue)
	{
		asArgs.push_back(Imm(psState, uValue));
		return &asArgs.back();
	}
};

ARG Temp(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
	return sArg;
}

// Index of the first edge from psFrom to psTo, or ZOR_UNDEF if there is none. PHI arguments are
// set per edge, and the index of the back edge depends on which way round the branch was written.
ZEL_UINT32 SuccIndex(const CODEBLOCK *psFrom, const CODEBLOCK *psTo)
{
	for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
		if (psFrom->asSuccs[uSucc].psDest == psTo) {
			return uSucc;
		}
	}
	return ZOR_UNDEF;
}

// The function has one input x and one output, the accumulated value, which
// grows by acc * 3 + 1 per iteration, so the output tells the trip count.
BuiltLoop BuildCountedLoop(IrBuilder &B, const LoopSpec &sSpec)
{
	ZOR_STATE *psState = B.psState;
	ImmPool I{psState, {}};
	BuiltLoop sLoop;
	const bool bLatchBlock = sSpec.uShape == 1;
	const bool bBodyBlock = sSpec.uShape == 2;
	FUNC *psFunc = B.Func(2);
	sLoop.psFunc = psFunc;
	CODEBLOCK *psEntry = B.Block(psFunc, 0);
	CODEBLOCK *psExit = B.Block(psFunc, 1);
	CODEBLOCK *psHeader = B.NewBlock(psFunc);
	CODEBLOCK *psSecond = (bLatchBlock || bBodyBlock) ? B.NewBlock(psFunc) : nullptr;
	// By shape: for 0 the header is latch, back-edge source and continue target at once; for 1 the
	// second block is the latch and jumps back to the header; for 2 the header tests and continues
	// into the second block, which jumps back.
	CODEBLOCK *psLatch = bLatchBlock ? psSecond : psHeader;
	CODEBLOCK *psBackFrom = bBodyBlock ? psSecond : psLatch;
	CODEBLOCK *psContinue = bBodyBlock ? psSecond : psHeader;
	ARG sX = Temp(psState, B.Params(psFunc, true, 1)[0]);
	ARG sOut = Temp(psState, B.Params(psFunc, false, 1)[0]);

	ARG sTrip = Imm(psState, sSpec.uTrip);
	if (sSpec.bRuntimeTrip) {
		ARG sMasked = Temp(psState, B.Temp());
		sTrip = Temp(psState, B.Temp());
		EmitInst2Src(psState, psEntry, nullptr, nullptr, IAND, &sMasked, &sX, I(sSpec.uRuntimeMask));
		EmitInst2Src(psState, psEntry, nullptr, nullptr, IIADD32, &sTrip, &sMasked,
		             I(sSpec.uRuntimeAdd));
		// The mark goes on the final count, the value the exit test reads; the masked intermediate
		// stays unmarked.
		MarkUniformRegister(&sTrip);
	}
	B.Uncond(psEntry, psHeader);

	ARG sCounter = Temp(psState, B.Temp());
	ARG sNext = Temp(psState, B.Temp());
	ARG sAcc = Temp(psState, B.Temp());
	ARG sAccNext = Temp(psState, B.Temp());
	ARG sTimes3 = Temp(psState, B.Temp());
	ARG sPred;

	// The increment sits in the header for every shape, so the counter advances once per header
	// run, before the exit test.
	sLoop.psAdd = EmitInst2Src(psState, psHeader, nullptr, nullptr, IUADD32, &sNext, &sCounter, I(1));
	// In shape 2 the accumulator is updated behind the test, so it grows one time less than the
	// header runs: with "A == 3" the header runs three times and the body twice.
	CODEBLOCK *psAccBlock = bBodyBlock ? psSecond : psHeader;
	EmitInst2Src(psState, psAccBlock, nullptr, nullptr, IUMUL32, &sTimes3, &sAcc, I(3));
	EmitInst2Src(psState, psAccBlock, nullptr, nullptr, IUADD32, &sAccNext, &sTimes3, I(1));
	ARG sOddPred;
	if (sSpec.bSecondExit) {
		ARG sOdd = Temp(psState, B.Temp());
		EmitInst2Src(psState, psAccBlock, nullptr, nullptr, IAND, &sOdd, &sX, I(1));
		EmitTestToNewPredicate(psState, psAccBlock, nullptr, nullptr, IUCOMP32, &sOddPred, TEST_TYPE_NEQ, &sOdd,
		                       I(0));
	}

	// Both changes keep the loop's meaning. An exit on A >= N becomes N <= A with the operands
	// swapped, and then N > A when the branch continues on true. The sources below and the branch
	// targets further down must follow the same two flags.
	TEST_TYPE eWritten = sSpec.bTripFirst ? SwapTestTypeOperands(sSpec.eExitTest) : sSpec.eExitTest;
	if (sSpec.bContinueOnTrue) {
		eWritten = InvertTestType(eWritten);
	}
	CODEBLOCK *psTestBlock = bLatchBlock ? psLatch : psHeader;
	sLoop.psTest = EmitTestToNewPredicate(psState, psTestBlock, nullptr, nullptr, sSpec.eCompare, &sPred, eWritten,
	                                      sSpec.bTripFirst ? &sTrip : &sNext, sSpec.bTripFirst ? &sNext : &sTrip);

	if (bLatchBlock) {
		B.Uncond(psHeader, psLatch);
	}
	CODEBLOCK *psStay = psContinue;
	// The first target is taken when the predicate is true, so the two targets trade places
	// together with the inverted test.
	if (sSpec.bContinueOnTrue) {
		B.Cond(psLatch, psStay, psExit, sPred.uNumber);
	} else {
		B.Cond(psLatch, psExit, psStay, sPred.uNumber);
	}
	psLatch->bStatic = sSpec.bStatic ? ZEL_TRUE : ZEL_FALSE;
	if (bBodyBlock) {
		if (sSpec.bSecondExit) {
			// The body leaves the loop where x is odd.
			CODEBLOCK *psBack = B.NewBlock(psFunc);
			// This branch makes the body end with two successors, so a separate block carries the
			// back edge, and the header's PHIs must name that block instead of the body.
			B.Cond(psSecond, psExit, psBack, sOddPred.uNumber);
			B.Uncond(psBack, psHeader);
			psBackFrom = psBack;
		} else {
			B.Uncond(psSecond, psHeader);
		}
	}

	// The PHIs are filled in after the branches because each argument belongs to an incoming edge,
	// and the header has both of its edges only now.
	INST *psPhi = EmitPhiInst(psState, psHeader, nullptr, &sCounter);
	INST *psAccPhi = EmitPhiInst(psState, psHeader, nullptr, &sAcc);
	SetPhiArgForEdge(psState, psPhi, psEntry, 0, I(sSpec.uCounterStart));
	SetPhiArgForEdge(psState, psPhi, psBackFrom, SuccIndex(psBackFrom, psHeader), &sNext);
	SetPhiArgForEdge(psState, psAccPhi, psEntry, 0, &sX);
	SetPhiArgForEdge(psState, psAccPhi, psBackFrom, SuccIndex(psBackFrom, psHeader), &sAccNext);
	// In shape 2 the exit is reached from the header, where this round's sAccNext has not been
	// computed yet, so the PHI value sAcc is the result. In the other shapes sAccNext is computed
	// on the way to the exit.
	EmitInst1Src(psState, psExit, nullptr, nullptr, IMOV, &sOut, bBodyBlock ? &sAcc : &sAccNext);
	if (bBodyBlock && sSpec.bSecondExit) {
		// The exit is reached with different values: merge through a PHI.
		RemoveAndFreeInst(psState, GetLastInst(psExit));
		ARG sMerged = Temp(psState, B.Temp());
		INST *psMerge = EmitPhiInst(psState, psExit, nullptr, &sMerged);
		SetPhiArgForEdge(psState, psMerge, psHeader, SuccIndex(psHeader, psExit), &sAcc);
		SetPhiArgForEdge(psState, psMerge, psSecond, SuccIndex(psSecond, psExit), &sAccNext);
		EmitInst1Src(psState, psExit, nullptr, nullptr, IMOV, &sOut, &sMerged);
	}
	sLoop.psEntry = psEntry;
	sLoop.psHeader = psHeader;
	sLoop.psLatch = psLatch;
	sLoop.psPhi = psPhi;
	// Runs after the last edge is added, dominators first; a block or edge added later would leave
	// both results stale.
	CalcDominators(psState, &psFunc->sCfg);
	CalcLoopHeaders(psState, &psFunc->sCfg);
	return sLoop;
}

class CountedLoopTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] {
			B.SetCodeGenerated();
			// These loops are in SSA form, with one definition for each temporary, and pass true
			// here; BRLTTest, whose counter is defined twice, passes false.
			EnableUseDefInfo(psState, true);
		});
	}
	void ReleaseExtra() override { ReleaseInRegisterConstants(psState); }
};

// Whether FormLoopCounter rewrites, by exit test, signedness and trip
// count: the new counter runs down as a signed value, so only loops of at
// most 2^31 trips whose count is known exactly are rewritten; a run-time
// count only under a signed "counter >= N".
TEST_F(CountedLoopTest, RewritesExactlyTheLoopsTheDownCounterCanRun)
{
	// Marks the run-time column of the table. It is never used as a count, because bRuntimeTrip
	// makes the builder ignore uTrip.
	const ZEL_UINT32 RUNTIME = 0xDEADBEEFU;
	const ZEL_UINT32 auTrips[] = {0, 1, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU, RUNTIME};
	struct Row {
		IOPCODE eCompare;
		TEST_TYPE eExit;
		// Expected for each trip count of auTrips: 1 rewritten.
		const char *pszExpected;
	};
	// The zeros follow from counting trips. "A == 0" is first true after 2^32 increments. Unsigned
	// "A > 0x7FFFFFFF" ends after exactly 2^31 trips and is accepted, while "A > 0x80000000" needs
	// one more. Signed "A > 0x7FFFFFFF" can never hold. Signed compares with 0x80000000 or
	// 0xFFFFFFFF see a negative N, so GTE and GT leave after one trip. LT, LTE and NEQ are refused
	// for every count.
	const Row asRows[] = {
	    {IUCOMP32, TEST_TYPE_EQ, "011100"},  {IICOMP32, TEST_TYPE_EQ, "011100"},
	    {IUCOMP32, TEST_TYPE_GTE, "111100"}, {IICOMP32, TEST_TYPE_GTE, "111111"},
	    {IUCOMP32, TEST_TYPE_GT, "111000"},  {IICOMP32, TEST_TYPE_GT, "110110"},
	    {IUCOMP32, TEST_TYPE_LT, "000000"},  {IICOMP32, TEST_TYPE_LTE, "000000"},
	    {IUCOMP32, TEST_TYPE_NEQ, "000000"},
	};
	for (const Row &sRow : asRows) {
		for (ZEL_UINT32 uTrip = 0; uTrip < 6; uTrip++) {
			// Four spellings of one loop: bit 0 swaps the operands, bit 1 inverts the test and the
			// branch. The expected answer is the same for each, so the pass must not depend on how
			// the test is written.
			for (ZEL_UINT32 uForm = 0; uForm < 4; uForm++) {
				LoopSpec sSpec;
				sSpec.eCompare = sRow.eCompare;
				sSpec.eExitTest = sRow.eExit;
				sSpec.bTripFirst = (uForm & 1) != 0;
				sSpec.bContinueOnTrue = (uForm & 2) != 0;
				sSpec.uTrip = auTrips[uTrip];
				sSpec.bRuntimeTrip = auTrips[uTrip] == RUNTIME;
				SCOPED_TRACE(std::string("compare ") + std::to_string(sRow.eCompare) + " exit " +
				             std::to_string(sRow.eExit) + " trip " + std::to_string(auTrips[uTrip]) + " form " +
				             std::to_string(uForm));
				ZEL_BOOL bRewritten = ZEL_FALSE;
				Ok([&] {
					BuiltLoop sLoop = BuildCountedLoop(B, sSpec);
					bRewritten = FormLoopCounter(psState, sLoop.psHeader);
					B.FreeAllFuncs();
				});
				EXPECT_EQ(bRewritten ? '1' : '0', sRow.pszExpected[uTrip]);
			}
		}
	}
}

TEST_F(CountedLoopTest, RewrittenLoopStartsAtTripCountLessOneAndTestsTheDecrement)
{
	struct Case {
		IOPCODE eCompare;
		TEST_TYPE eExit;
		ZEL_UINT32 uTrip;
		ZEL_UINT32 uStart;
	};
	// The start is the number of trips less one. Signed "A > 3" runs for A = 1 to 4, so the start
	// is 3 and the decrement yields 2, 1, 0, -1: four trips, the last one failing D >= 0. A count
	// of 0 or a negative one still gives one trip, as the body runs before the test, hence start
	// 0.
	const Case asCases[] = {{IUCOMP32, TEST_TYPE_EQ, 5, 4},
	                        {IUCOMP32, TEST_TYPE_GTE, 0, 0},
	                        {IUCOMP32, TEST_TYPE_GTE, 9, 8},
	                        {IICOMP32, TEST_TYPE_GTE, 0xFFFFFFF0U, 0},
	                        {IICOMP32, TEST_TYPE_GT, 3, 3}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.uTrip);
		Ok([&] {
			LoopSpec sSpec;
			sSpec.eCompare = sCase.eCompare;
			sSpec.eExitTest = sCase.eExit;
			sSpec.uTrip = sCase.uTrip;
			BuiltLoop sLoop = BuildCountedLoop(B, sSpec);
			ASSERT_TRUE(FormLoopCounter(psState, sLoop.psHeader));
			const INST *psPhi = sLoop.psPhi;
			// PHI arguments are in predecessor order, and the test does not assume which
			// predecessor comes first; the other index is the back edge.
			const ZEL_UINT32 uEntry = sLoop.psHeader->asPreds[0].psDest == sLoop.psEntry ? 0U : 1U;
			EXPECT_EQ(psPhi->asArg[uEntry].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
			EXPECT_EQ(psPhi->asArg[uEntry].uNumber, sCase.uStart);
			// D = K - 1 and the latch goes on while D >= 0.
			const INST *psAdd = sLoop.psAdd;
			EXPECT_EQ(psAdd->eOpcode, IIADD32);
			EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &psPhi->asDest[0]));
			EXPECT_EQ(psAdd->asArg[1].uNumber, 1U);
			// The decrement is an add of the immediate 1 with a negate modifier, so the immediate
			// alone does not show the direction.
			EXPECT_TRUE(GetNegateModifier(psState, psAdd, 1));
			EXPECT_TRUE(EqualArgs(&psPhi->asArg[1 - uEntry], &psAdd->asDest[0]));
			const INST *psTest = sLoop.psTest;
			EXPECT_EQ(psTest->eOpcode, IICOMP32);
			EXPECT_EQ(GetInstTestType(psState, psTest), TEST_TYPE_GTE);
			EXPECT_TRUE(EqualArgs(&psTest->asArg[0], &psAdd->asDest[0]));
			EXPECT_TRUE(IsZeroConstArg(&psTest->asArg[1]));
			// The spec built the branch with the exit first. The new test holds while the loop
			// goes on, so the successors must have been exchanged.
			EXPECT_EQ(sLoop.psLatch->asSuccs[0].psDest, sLoop.psHeader);
			EXPECT_TRUE(IsUniformRegister(&psPhi->asDest[0]));
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CountedLoopTest, LoopsThatDoNotCountFromZeroToAUniformCountStay)
{
	struct Case {
		const char *pszName;
		LoopSpec sSpec;
	};
	std::vector<Case> asCases(4);
	asCases[0].pszName = "counter starts at 1";
	asCases[0].sSpec.uTrip = 4;
	// A starts at 2 here, so "A == 4" ends after three trips and N no longer equals the trip
	// count.
	asCases[0].sSpec.uCounterStart = 1;
	asCases[1].pszName = "greater-than against a run-time count";
	asCases[1].sSpec.eCompare = IICOMP32;
	// A run-time N could be 0x7FFFFFFF, which no signed A exceeds, so N + 1 is not a trip count
	// that holds for every N.
	asCases[1].sSpec.eExitTest = TEST_TYPE_GT;
	asCases[1].sSpec.bRuntimeTrip = true;
	asCases[2].pszName = "a divergent second exit";
	asCases[2].sSpec.uTrip = 4;
	asCases[2].sSpec.uShape = 2;
	asCases[2].sSpec.bSecondExit = true;
	asCases[3].pszName = "a latch that may diverge";
	asCases[3].sSpec.uTrip = 4;
	// Apart from this flag, the loop is the four-trip equality loop with an immediate count.
	asCases[3].sSpec.bStatic = false;
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			BuiltLoop sLoop = BuildCountedLoop(B, sCase.sSpec);
			EXPECT_FALSE(FormLoopCounter(psState, sLoop.psHeader));
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CountedLoopTest, RuntimeCountFromTheSecondaryProgramIsAdjustedThere)
{
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	Ok([&] {
		ImmPool I{psState, {}};
		// Points at a local of this test, so it has to be cleared again before the test body ends.
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags |= TV_EXTRACTCONSTANTCALCS;
		// Room for results of the secondary program: the rewrite needs one, as the result count
		// checked at the end shows.
		psState->sConstCalcProg.uInRegisterConstantLimit = 8;
		psState->uNumFreeSharedRegisters = 8;
		for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram <= PROGRAM_SECONDARY; eProgram++) {
			psState->apsProgram[eProgram] = AllocFixedRegList(psState);
		}
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		psSecondary->eProgram = PROGRAM_SECONDARY;
		psState->psConstCalcProg = psSecondary;
		ARG sTrip = Temp(psState, B.Temp());
		EmitInst1Src(psState, psSecondary->sCfg.psEntry, nullptr, nullptr, IMOV, &sTrip, I(6));
		MarkUniformRegister(&sTrip);

		LoopSpec sSpec;
		sSpec.eCompare = IICOMP32;
		sSpec.eExitTest = TEST_TYPE_GTE;
		BuiltLoop sLoop = BuildCountedLoop(B, sSpec);
		// The loop was built with an immediate count; its test now reads the register that the
		// secondary program sets. N is source 1 because the operands are not swapped.
		SetSrcFromArg(psState, sLoop.psTest, 1, &sTrip);
		const ZEL_UINT32 uEntryInsts = sLoop.psEntry->uInstCount;
		ASSERT_TRUE(FormLoopCounter(psState, sLoop.psHeader));
		// max(N, 1) - 1 at the end of the secondary program, into a result register.
		std::vector<INST *> apsSecondary = BlockInsts(psSecondary->sCfg.psExit);
		ASSERT_EQ(apsSecondary.size(), 3U);
		EXPECT_EQ(apsSecondary[1]->eOpcode, IIMAX32);
		EXPECT_EQ(apsSecondary[2]->eOpcode, IIADD32);
		// Nothing may be added to the main program's entry block; the PHI reads the secondary
		// program's result directly.
		EXPECT_EQ(sLoop.psEntry->uInstCount, uEntryInsts);
		const ZEL_UINT32 uEntry = sLoop.psHeader->asPreds[0].psDest == sLoop.psEntry ? 0U : 1U;
		EXPECT_TRUE(EqualArgs(&sLoop.psPhi->asArg[uEntry], &apsSecondary[2]->asDest[0]));
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_IR_VALID(psState);
		// Both pointers are dropped while their targets still exist, so that tear-down does not
		// meet them.
		psState->psConstCalcProg = nullptr;
		psState->psSAOffsets = nullptr;
	});
}

// Generated counted loops of every accepted form with small trip counts run
// the same number of times before and after the rewrite.
TEST(CountedLoopMeaningTest, RewrittenLoopsKeepTheirTripCounts)
{
	// Counts accepted rewrites over all seeds, so that the test cannot pass merely because the
	// pass refused every loop.
	ZEL_UINT32 uRewritten = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 120; uSeed += kSeedStride) {
		HarnessRng sRng(uSeed);
		LoopSpec sSpec;
		const TEST_TYPE aeExits[] = {TEST_TYPE_EQ, TEST_TYPE_GTE, TEST_TYPE_GT};
		sSpec.eExitTest = aeExits[sRng.Below(3)];
		sSpec.eCompare = sRng.Chance(50) ? IICOMP32 : IUCOMP32;
		sSpec.bTripFirst = sRng.Chance(50);
		sSpec.bContinueOnTrue = sRng.Chance(50);
		sSpec.uShape = sRng.Below(3);
		sSpec.bRuntimeTrip = sRng.Chance(40);
		const bool bSigned = sSpec.eCompare == IICOMP32;
		if (sSpec.eExitTest == TEST_TYPE_EQ) {
			// Equality ends only when the count is reached.
			sSpec.uTrip = 1 + sRng.Below(5);
			sSpec.uRuntimeMask = 3;
			sSpec.uRuntimeAdd = 1;
		} else {
			// Signed counts run from -3 to 5, stored wrapped, to cover loops that leave on the
			// first trip; unsigned ones run from 0 to 5. With the default mask of 7, run-time
			// counts lie in -3 to 4 or 0 to 7.
			sSpec.uTrip = bSigned ? sRng.Below(9) - 3 : sRng.Below(6);
			sSpec.uRuntimeAdd = bSigned ? 0xFFFFFFFDU : 0;
		}
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		HarnessReport sReport;
		ASSERT_EQ(sState.Run([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			BuiltLoop sLoop = BuildCountedLoop(sBuilder, sSpec);
			HarnessCase sCase;
			sCase.psMain = sLoop.psFunc;
			sCase.uSeed = uSeed;
			// The callback uses the header pointer from this build, so it relies on the pass being
			// run on this very function. A refused loop is compared as well, unchanged.
			sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *psPassState) {
				uRewritten += FormLoopCounter(psPassState, sLoop.psHeader) ? 1U : 0U;
			});
			EXPECT_IR_VALID(psState);
			sBuilder.ReleaseAll();
		}),
		          TV_OK);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
	}
	// The floor is well below the 120 seeds because some specs must be refused, such as unsigned
	// tests against a run-time count. It shrinks with the stride, as fewer seeds are then run.
	EXPECT_GT(uRewritten, 40U / kSeedStride);
}

/* ConvertLoopToBRLT. */

// A loop of one block B closed by integer-pipeline instructions, outside SSA
// form: the preheader sets the counter C, and B either decrements and tests
// C in one instruction or tests it apart from the decrement.
struct HwLoopSpec {
	// True: the add tests its own result, so the test sees the counter after the step. False: a
	// separate move placed before the add tests the value from before the step.
	bool bFused = true;
	// Separate test: 1 (C > 0, unsigned) or 0 (C == 0).
	ZEL_UINT32 eTestOp = 2;
	// Used for the result and for both sources of the update, and of the separate test if there is
	// one.
	ZEL_UINT32 eFormat = 5;
	// Split when built: the size becomes the second source and the sign its negate modifier, so -1
	// is the constant 1, negated.
	ZEL_INT32 iStep = -1;
	bool bSlotValid = true;
	// False starts the counter with an add on an undefined temporary, which leaves no plain move
	// whose source could be copied as the start value.
	bool bInitMove = true;
	// Has an effect only with a separate test; the fused form emits no later read.
	bool bReadAfterUpdate = false;
	bool bContinueOnTrue = true;
	bool bMovPred = false;
	// The step is a literal the driver loads rather than a hardware constant.
	bool bLoadedStep = false;
};

// psTest and psUpdate are the same instruction when the test is fused. A successful conversion
// removes the test from the block, so psTest must not be followed afterwards.
struct HwLoop {
	FUNC *psFunc;
	CODEBLOCK *psPre;
	CODEBLOCK *psLoop;
	CODEBLOCK *psExit;
	INST *psTest;
	INST *psUpdate;
	ZEL_UINT32 uCounter;
};

// Leaves the negate modifiers alone; the caller sets the one for the step. The instruction must
// already have the integer opcode, since its parameter block is written through here.
void InitIntHw(INST *psInst, ZEL_UINT32 eOp, ZEL_UINT32 eFormat, ZEL_UINT32 eTestOp)
{
	INTHW_PARAMS *psParams = psInst->u.psIntHw;
	psParams->eOp = eOp;
	psParams->eResultFormat = eFormat;
	psParams->asSrcMod[0].eFormat = eFormat;
	psParams->asSrcMod[1].eFormat = eFormat;
	psParams->eTestOp = eTestOp;
}

HwLoop BuildHwLoop(IrBuilder &B, const HwLoopSpec &sSpec)
{
	ZOR_STATE *psState = B.psState;
	ImmPool I{psState, {}};
	HwLoop sLoop;
	sLoop.psFunc = B.Func(2);
	sLoop.psPre = B.Block(sLoop.psFunc, 0);
	sLoop.psExit = B.Block(sLoop.psFunc, 1);
	sLoop.psLoop = B.NewBlock(sLoop.psFunc);
	// One register is start value, source and destination of the update, so it has two
	// definitions; this is what keeps the loop outside SSA form.
	sLoop.uCounter = B.Temp();
	ARG sCounter = Temp(psState, sLoop.uCounter);
	SetRegisterSlotValid(&sCounter, sSpec.bSlotValid ? ZEL_TRUE : ZEL_FALSE);
	if (sSpec.bInitMove) {
		EmitInst1Src(psState, sLoop.psPre, nullptr, nullptr, IMOV, &sCounter, I(7));
	} else {
		ARG sUnknown = Temp(psState, B.Temp());
		EmitInst2Src(psState, sLoop.psPre, nullptr, nullptr, IIADD32, &sCounter, &sUnknown, I(7));
	}
	B.Uncond(sLoop.psPre, sLoop.psLoop);

	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState), &sPred);
	ARG sStep;
	const ZEL_UINT32 uStepValue = sSpec.iStep < 0 ? static_cast<ZEL_UINT32>(-sSpec.iStep) : sSpec.iStep;
	if (sSpec.bLoadedStep) {
		ZEL_UINT32 uStepTemp = ZOR_UNDEF;
		AddInRegisterConstant(psState, uStepValue, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DRIVER_CONSTS_BUFFER, ZOR_UNDEF,
		                      ZOR_UNDEF, 0, nullptr, &uStepTemp);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uStepTemp, &sStep);
	} else {
		InitHwConstArg(psState, uStepValue, &sStep);
	}
	ARG sUnused;
	InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &sUnused);

	INST *psUpdate = B.Inst(IINTHW);
	// Destination 0 takes the result and destination 2 the predicate. Unused slots are filled with
	// an unused-destination operand.
	SetDestCount(psState, psUpdate, 3);
	SetDestFromArg(psState, psUpdate, 0, &sCounter);
	SetDestFromArg(psState, psUpdate, 1, &sUnused);
	SetDestFromArg(psState, psUpdate, 2, &sUnused);
	SetSrcFromArg(psState, psUpdate, 0, &sCounter);
	SetSrcFromArg(psState, psUpdate, 1, &sStep);
	InitIntHw(psUpdate, INTHW_OPCODE_ADD, sSpec.eFormat, INTHW_TEST_NONE);
	psUpdate->u.psIntHw->asSrcMod[1].bNegate = sSpec.iStep < 0 ? ZEL_TRUE : ZEL_FALSE;
	INST *psTest = psUpdate;
	if (sSpec.bFused) {
		psUpdate->u.psIntHw->eTestOp = sSpec.eTestOp;
		SetDestFromArg(psState, psUpdate, 2, &sPred);
		AppendInst(psState, sLoop.psLoop, psUpdate);
	} else {
		psTest = B.Inst(IINTHW);
		SetDestCount(psState, psTest, 3);
		SetDestFromArg(psState, psTest, 0, &sUnused);
		SetDestFromArg(psState, psTest, 1, &sUnused);
		SetDestFromArg(psState, psTest, 2, &sPred);
		SetSrcFromArg(psState, psTest, 0, &sCounter);
		InitIntHw(psTest, INTHW_OPCODE_MOV, sSpec.eFormat, sSpec.eTestOp);
		// The test goes in before the update, so with a start of 7 it sees 7 on the first trip,
		// where a fused test would see 6.
		AppendInst(psState, sLoop.psLoop, psTest);
		AppendInst(psState, sLoop.psLoop, psUpdate);
		if (sSpec.bReadAfterUpdate) {
			ARG sCopy = Temp(psState, B.Temp());
			EmitInst1Src(psState, sLoop.psLoop, nullptr, nullptr, IMOV, &sCopy, &sCounter);
		}
	}
	ZEL_UINT32 uBranchPred = sPred.uNumber;
	if (sSpec.bMovPred) {
		ARG sCopy;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState), &sCopy);
		EmitInst1Src(psState, sLoop.psLoop, nullptr, nullptr, IMOVPRED, &sCopy, &sPred);
		uBranchPred = sCopy.uNumber;
	}
	if (sSpec.bContinueOnTrue) {
		B.Cond(sLoop.psLoop, sLoop.psLoop, sLoop.psExit, uBranchPred);
	} else {
		B.Cond(sLoop.psLoop, sLoop.psExit, sLoop.psLoop, uBranchPred);
	}
	sLoop.psTest = psTest;
	sLoop.psUpdate = psUpdate;
	CalcDominators(psState, &sLoop.psFunc->sCfg);
	CalcLoopHeaders(psState, &sLoop.psFunc->sCfg);
	return sLoop;
}

class BRLTTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
			for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram <= PROGRAM_SECONDARY; eProgram++) {
				psState->apsProgram[eProgram] = AllocFixedRegList(psState);
			}
		});
	}
	void ReleaseExtra() override { ReleaseInRegisterConstants(psState); }
};

TEST_F(BRLTTest, FusedDecrementAndTestBecomesTheHardwareCounter)
{
	// The pass has to recognise a step of 1 both as a hardware constant and as a temporary that
	// holds a driver-loaded literal.
	for (bool bLoadedStep : {false, true}) {
		SCOPED_TRACE(bLoadedStep ? "step loaded by the driver" : "step in a hardware constant");
		Ok([&] {
			HwLoopSpec sSpec;
			sSpec.bLoadedStep = bLoadedStep;
			HwLoop sLoop = BuildHwLoop(B, sSpec);
			ZEL_UINT32 uChanged = 0;
			ConvertLoopToBRLT(psState, sLoop.psLoop, &uChanged);
			EXPECT_EQ(uChanged, 1U);
			ASSERT_EQ(sLoop.psLoop->eType, CBTYPE_BRLT);
			EXPECT_EQ(sLoop.psLoop->u.sBRLT.sSource.uNumber, sLoop.uCounter);
			// Source and destination are the old counter itself: nothing reads it after the
			// decrement, so no second register is needed.
			EXPECT_EQ(sLoop.psLoop->u.sBRLT.sDest.uNumber, sLoop.uCounter);
			EXPECT_TRUE(sLoop.psLoop->bStatic);
			EXPECT_EQ(sLoop.psLoop->asSuccs[0].psDest, sLoop.psLoop);
			// The block end now does both the decrement and the test, so the fused instruction
			// must be gone, or the counter would drop twice per trip.
			EXPECT_EQ(sLoop.psLoop->uInstCount, 0U);
			// A single bit is set, so register allocation has one choice left for the counter.
			EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, sLoop.uCounter)->sValidHwRegisterMask, 0x200U);
			// The loop keeps its two successors, so the dominators computed earlier still hold.
			EXPECT_FALSE(sLoop.psFunc->sCfg.bDominatorsChanged);
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(BRLTTest, LoopEndsThatTheCounterCannotCloseKeepTheirBranch)
{
	struct Case {
		const char *pszName;
		HwLoopSpec sSpec;
	};
	std::vector<Case> asCases;
	// The returned reference is valid until the next call, as push_back may move the vector's
	// elements. Each spec is therefore filled in completely before the next case is added.
	auto Add = [&](const char *pszName) -> HwLoopSpec & {
		asCases.push_back(Case{pszName, HwLoopSpec()});
		return asCases.back().sSpec;
	};
	Add("step of +1").iStep = 1;
	Add("step of -2").iStep = -2;
	Add("signed test on an unsigned result").eFormat = 4;
	// The hardware block goes on while its condition holds, and this loop leaves on the same test,
	// so the sense is the wrong way round.
	Add("the test holds on the way out").bContinueOnTrue = false;
	Add("the counter may not live in a slot register").bSlotValid = false;
	HwLoopSpec &sGreater = Add("separate unsigned test after the update");
	sGreater.bFused = false;
	sGreater.eTestOp = 2;
	// Differs from the accepted loop with test 1 in the next test only in the missing start move:
	// a second counter would be needed, and there is no start value to copy into it.
	HwLoopSpec &sNoMove = Add("counter read after the decrement, no start move");
	sNoMove.bFused = false;
	sNoMove.eTestOp = 1;
	sNoMove.eFormat = 4;
	sNoMove.bReadAfterUpdate = true;
	sNoMove.bInitMove = false;
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			HwLoop sLoop = BuildHwLoop(B, sCase.sSpec);
			ZEL_UINT32 uChanged = 0;
			ConvertLoopToBRLT(psState, sLoop.psLoop, &uChanged);
			EXPECT_EQ(uChanged, 0U);
			EXPECT_EQ(sLoop.psLoop->eType, CBTYPE_COND);
			B.FreeAllFuncs();
		});
	}
}

// The decrement and the branch share the block and the counter is read after
// the decrement: a new counter copies the start value, and the decrement stays.
TEST_F(BRLTTest, CounterReadAfterTheDecrementGetsACopyFromThePreheader)
{
	for (ZEL_UINT32 eTestOp : {0U, 1U}) {
		SCOPED_TRACE(eTestOp);
		Ok([&] {
			HwLoopSpec sSpec;
			sSpec.bFused = false;
			sSpec.eTestOp = eTestOp;
			sSpec.eFormat = 4;
			sSpec.bReadAfterUpdate = true;
			// Equal to zero is the exit test.
			sSpec.bContinueOnTrue = eTestOp != 0;
			HwLoop sLoop = BuildHwLoop(B, sSpec);
			ZEL_UINT32 uChanged = 0;
			ConvertLoopToBRLT(psState, sLoop.psLoop, &uChanged);
			EXPECT_EQ(uChanged, 1U);
			ASSERT_EQ(sLoop.psLoop->eType, CBTYPE_BRLT);
			const ZEL_UINT32 uHwCounter = sLoop.psLoop->u.sBRLT.sSource.uNumber;
			// The old register must keep its decremented value for the later read, so the hardware
			// counter cannot share it.
			EXPECT_NE(uHwCounter, sLoop.uCounter);
			EXPECT_EQ(sLoop.psLoop->asSuccs[0].psDest, sLoop.psLoop);
			std::vector<INST *> apsPre = BlockInsts(sLoop.psPre);
			ASSERT_EQ(apsPre.size(), 2U);
			EXPECT_EQ(apsPre[1]->eOpcode, IMOV);
			EXPECT_EQ(apsPre[1]->asDest[0].uNumber, uHwCounter);
			// The copy takes the immediate 7 from the counter's own start move rather than reading
			// the counter register.
			EXPECT_EQ(apsPre[1]->asArg[0].uNumber, 7U);
			// The test went; the decrement and the later read stay.
			std::vector<INST *> apsLoop = BlockInsts(sLoop.psLoop);
			ASSERT_EQ(apsLoop.size(), 2U);
			EXPECT_EQ(apsLoop[0], sLoop.psUpdate);
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(BRLTTest, PredicateCopyBetweenTestAndBranchGoesWithTheTest)
{
	Ok([&] {
		HwLoopSpec sSpec;
		// The branch reads a copy of the predicate, so the pass has to look through the move to
		// find the test, and must then delete both; the empty block checks that.
		sSpec.bMovPred = true;
		HwLoop sLoop = BuildHwLoop(B, sSpec);
		ZEL_UINT32 uChanged = 0;
		ConvertLoopToBRLT(psState, sLoop.psLoop, &uChanged);
		EXPECT_EQ(uChanged, 1U);
		EXPECT_EQ(sLoop.psLoop->eType, CBTYPE_BRLT);
		EXPECT_EQ(sLoop.psLoop->uInstCount, 0U);
		EXPECT_IR_VALID(psState);
	});
}

} // namespace
