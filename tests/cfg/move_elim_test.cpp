// Move elimination keeps what programs compute: generated programs with
// copies of every kind inserted before their readers, predicate copies over
// every value of their operands, and comparisons of constant PHIs, run by the
// interpreter before and after.
#include <vector>

#include "cfg/move_elim.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "ir/vec_array.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Builds small programs, runs move elimination or array store forwarding on them, and has the
// interpreter confirm that the results stay the same. The builder callback given to
// CheckPassOnFreshState makes the program and the pass callback transforms it, and opcode counts
// taken around the pass show that it removed what it should and kept what it must. Counters
// captured by reference carry those numbers out of the callbacks, since the state belongs to the
// check. Where a predicate is under test, AppendPredicateOutput turns it into a 0 or 1 that the
// interpreter can compare.
std::vector<INST *> AllInsts(ZOR_STATE *psState)
{
	std::vector<INST *> apsInsts;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			for (INST *psInst : BlockInsts(psFunc->sCfg.apsAllBlocks[uBlock])) {
				apsInsts.push_back(psInst);
			}
		}
	}
	return apsInsts;
}

// A new copy of psSrc inserted before psUser; returns its destination.
ARG InsertCopy(ZOR_STATE *psState, HarnessRng &sRng, INST *psUser, const ARG *psSrc, ZEL_UINT32 *puCopies)
{
	// IMOV is listed twice, so it is drawn two times in five and the others once in five.
	static const IOPCODE s_aeCopies[] = {IMOV, IMOV, IFMOV, IUMOV32, IIMOV32};
	IOPCODE eOpcode = s_aeCopies[sRng.Below(5)];
	ARG sDest = MakeNewTempArg(psState);
	INST *psCopy = EmitInst1Src(psState, psUser->psBlock, psUser, psUser, eOpcode, &sDest, psSrc);
	SRC_MOD *psMod = GetSourceModifier(psState, psCopy, 0);
	// A modifier changes the value the reader gets, and so the program itself. That is allowed
	// because the copies go in while the program is being built, so the run before the pass
	// already includes them. Opcodes without a source modifier return null here and stay plain
	// copies.
	if (psMod != nullptr && sRng.Chance(50)) {
		psMod->bNegate = sRng.Chance(50) ? 1U : 0U;
		// Only IFMOV can get an absolute value; an integer copy that has a modifier gets negation
		// at most.
		psMod->bAbsolute = eOpcode == IFMOV && sRng.Chance(50) ? 1U : 0U;
	}
	(*puCopies)++;
	return sDest;
}

// Copies before readers: plain, float with modifiers, integer with negation,
// and predicate copies (negated, read through a negated predicate).
void InsertCopies(ZOR_STATE *psState, ZEL_UINT64 uSeed, ZEL_UINT32 *puCopies)
{
	// The stream depends only on the program's seed, so a failing seed brings back the same
	// copies.
	HarnessRng sRng(uSeed * 7919U);
	// The vector is complete before the first insertion, so the walk does not visit the new copies
	// or give them copies of their own.
	for (INST *psInst : AllInsts(psState)) {
		// A PHI takes its operands on the incoming edges, so a copy placed just before it in the
		// same block would come too late to supply them.
		if (psInst->eOpcode == IPHI || psInst->eOpcode == ICALL) {
			continue;
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			ARG sSrc = psInst->asArg[uArg];
			if ((sSrc.uType == ZOR_REGTYPE_TEMP || sSrc.uType == ZOR_REGTYPE_IMMEDIATE) && sRng.Chance(40)) {
				ARG sCopy = InsertCopy(psState, sRng, psInst, &sSrc, puCopies);
				SetSrcFromArg(psState, psInst, uArg, &sCopy);
			}
		}
		if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && sRng.Chance(60)) {
			ZEL_UINT32 uPred;
			ZEL_BOOL bNegate;
			GetPredicate(psInst, &uPred, &bNegate);
			ARG sPred;
			InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
			ARG sCopy = MakeNewPredicateArg(psState);
			INST *psCopy = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sCopy, &sPred);
			// The two inversions cancel. With P true, bNegate false and bInvert true, the copy
			// holds false and the reader, now negated, sees true again. Unlike the modifiers in
			// InsertCopy, this leaves the program's meaning alone.
			ZEL_BOOL bInvert = sRng.Chance(50);
			psCopy->u.psMovp->uWord0 = bInvert ? 1U : 0U;
			SetPredSrc(psState, psInst, sCopy.uNumber, bNegate != bInvert ? ZEL_TRUE : ZEL_FALSE);
			(*puCopies)++;
		}
	}
}

// Counts the five opcodes that InsertCopies can add, wherever they come from, so moves made by the
// program generator are included as well.
ZEL_UINT32 CountCopies(ZOR_STATE *psState)
{
	ZEL_UINT32 uCount = 0;
	for (IOPCODE eOpcode : {IMOV, IFMOV, IUMOV32, IIMOV32, IMOVPRED}) {
		uCount += CountInstsWithOpcode(psState, eOpcode);
	}
	return uCount;
}

TEST(MoveElimEquivalenceTest, GeneratedProgramsWithCopiesKeepTheirMeaning)
{
	ZEL_UINT32 uInserted = 0;
	ZEL_UINT32 uLeft = 0;
	ZEL_UINT32 uUncompared = 0;
	ZEL_UINT32 uBefore = 0;
	// kSeedStride thins out the seeds, which is why the limits after the loop that stand for a
	// number of programs or copies are divided by it.
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &) {
			    ProgramGenOptions sOptions;
			    sOptions.uRegions = 6;
			    sOptions.bRangeTests = true;
			    HarnessCase sCase = GenerateProgram(psState, uSeed, sOptions).HarnessCaseFor(uSeed);
			    // Insertion belongs to the build step and not to the pass, so the comparison
			    // measures what EliminateMoves does to a program that already has the copies.
			    InsertCopies(psState, uSeed, &uInserted);
			    uBefore += CountCopies(psState);
			    return sCase;
		    },
		    [&](ZOR_STATE *psState) {
			    EliminateMoves(psState);
			    uLeft += CountCopies(psState);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		// Inserted modifiers can make every run undefined (a negated
		// address): such programs say nothing.
		if (sCheck.sReport.uTrialsCompared == 0) {
			uUncompared++;
		} else {
			EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		}
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	// Fewer than a quarter of the programs may end without a compared trial. With a stride of 1
	// that allows 9 of 40, since 36 < 40 but 10 * 4 is not.
	EXPECT_LT(uUncompared * 4, 40U / kSeedStride);
	// Most copies go; those with modifiers their readers cannot take stay, and
	// integer copies are left to the simplifier.
	EXPECT_GT(uInserted, 50U / kSeedStride);
	// Less than two thirds of the copies may remain: of 300 before the pass, at most 199 after it.
	EXPECT_LT(uLeft * 3, uBefore * 2);
}

// Appends out = uPred ? 1 : 0.
void AppendPredicateOutput(ZOR_STATE *psState, IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uOut, ZEL_UINT32 uPred)
{
	INST *psOut = B.Append(psBlock, IMOV);
	SetDest(psState, psOut, 0, ZOR_REGTYPE_TEMP, uOut);
	SetSrc(psState, psOut, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	SetPredSrc(psState, psOut, uPred, ZEL_FALSE);
	// The partial destination supplies the result when the predicate is false. Without it the
	// output would have no defined value on that path.
	SetPartialDestReg(psState, psOut, 0, ZOR_REGTYPE_IMMEDIATE, 0);
}

// A function of inputs a, b whose single output is 1 where the predicate d
// holds and 0 elsewhere; fnBuildD makes d from P = (a & 1) == 0 and
// S = (b & 1) == 0.
HarnessCase BuildPredicateProgram(ZOR_STATE *psState, IrBuilder &B,
                                  const std::function<ZEL_UINT32(CODEBLOCK *, ZEL_UINT32, ZEL_UINT32)> &fnBuildD)
{
	FUNC *psFunc = B.Func(1);
	std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
	CODEBLOCK *psBlock = B.Block(psFunc, 0);
	ZEL_UINT32 auPred[2];
	// Each predicate holds for an even input: 6 & 1 is 0, so P is true, and 7 & 1 is 1, so P is
	// false.
	for (ZEL_UINT32 uIdx = 0; uIdx < 2; uIdx++) {
		INST *psAnd = B.Append(psBlock, IAND);
		ZEL_UINT32 uBit = B.Temp();
		SetDest(psState, psAnd, 0, ZOR_REGTYPE_TEMP, uBit);
		SetSrc(psState, psAnd, 0, ZOR_REGTYPE_TEMP, auIn[uIdx]);
		SetSrc(psState, psAnd, 1, ZOR_REGTYPE_IMMEDIATE, 1);
		INST *psTest = B.Append(psBlock, IUCOMP32);
		auPred[uIdx] = GetNextPredicateRegister(psState);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, auPred[uIdx]);
		SetSrc(psState, psTest, 0, ZOR_REGTYPE_TEMP, uBit);
		SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 0);
		SetInstTestType(psState, psTest, TEST_TYPE_EQ);
	}
	// fnBuildD runs while the arguments are evaluated, so its instructions are already in the
	// block when the move that reads d is appended after them.
	AppendPredicateOutput(psState, B, psBlock, auOut[0], fnBuildD(psBlock, auPred[0], auPred[1]));
	HarnessCase sCase;
	sCase.psMain = psFunc;
	sCase.uTrials = 24;
	return sCase;
}

TEST(MoveElimEquivalenceTest, PredicatedPredicateCopiesFoldForEveryForm)
{
	// Old value: P, immediate 0, immediate 1, or another predicate.
	for (ZEL_UINT32 uOld = 0; uOld < 4; uOld++) {
		for (ZEL_UINT32 uForm = 0; uForm < 8; uForm++) {
			// The three bits of uForm are independent: 1 negates the guard, 2 negates the copied
			// value, and 4 copies P itself instead of S. With four old values this makes 32
			// programs.
			ZEL_BOOL bPredNeg = (uForm & 1) != 0;
			ZEL_BOOL bMovNeg = (uForm & 2) != 0;
			ZEL_BOOL bSrcIsP = (uForm & 4) != 0;
			SCOPED_TRACE("old " + std::to_string(uOld) + " form " + std::to_string(uForm));
			// Kept outside the callbacks so that the count can be checked after the state is gone.
			ZEL_UINT32 uMovp = 0;
			FreshStateCheck sCheck = CheckPassOnFreshState(
			    [&](ZOR_STATE *psState, IrBuilder &B) {
				    return BuildPredicateProgram(psState, B, [&](CODEBLOCK *psBlock, ZEL_UINT32 uP, ZEL_UINT32 uS) {
					    ZEL_UINT32 uD = GetNextPredicateRegister(psState);
					    // The move computes d = guard ? source : old, with the guard always P or
					    // its negation. Old value immediate 0 in form 0 gives P ? S : 0, which is
					    // P AND S. Old value immediate 1 in form 1 gives !P ? S : 1, which is P OR
					    // S.
					    INST *psMovp = B.Append(psBlock, IMOVPRED);
					    SetDest(psState, psMovp, 0, ZOR_REGTYPE_PREDICATE, uD);
					    SetSrc(psState, psMovp, 0, ZOR_REGTYPE_PREDICATE, bSrcIsP ? uP : uS);
					    psMovp->u.psMovp->uWord0 = bMovNeg ? 1U : 0U;
					    SetPredSrc(psState, psMovp, uP, bPredNeg);
					    if (uOld == 0) {
						    // Old value P is known wherever it is used, because it only counts
						    // when the guard on P fails. In form 0, P ? S : P has the same value
						    // as P ? S : 0.
						    SetPartialDestReg(psState, psMovp, 0, ZOR_REGTYPE_PREDICATE, uP);
					    } else if (uOld == 3) {
						    SetPartialDestReg(psState, psMovp, 0, ZOR_REGTYPE_PREDICATE, uS);
					    } else {
						    // uOld 1 and 2 become the immediates 0 and 1.
						    SetPartialDestReg(psState, psMovp, 0, ZOR_REGTYPE_IMMEDIATE, uOld - 1U);
					    }
					    return uD;
				    });
			    },
			    [&](ZOR_STATE *psState) {
				    EliminateMoves(psState);
				    uMovp = CountInstsWithOpcode(psState, IMOVPRED);
			    });
			ASSERT_EQ(sCheck.uCode, TV_OK);
			EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
			EXPECT_EQ(sCheck.sIrReport, "");
			// Known values, and AND/OR forms of two single-use tests, fold away.
			if (uOld != 3 && !bSrcIsP) {
				// With S as the old value or P as the source, only equal results are demanded, and
				// a remaining IMOVPRED is not a failure.
				EXPECT_EQ(uMovp, 0U);
			}
		}
	}
}

struct PhiCompareCase {
	IOPCODE eOpcode;
	// Draws the constants from the float table as bit patterns instead of drawing integers.
	bool bFloat;
};

// PHI of two constants over a diamond, compared with a third; the result
// selects the output.
TEST(MoveElimEquivalenceTest, ComparisonsOfConstantPhisFoldAsTheInterpreterComputes)
{
	static const PhiCompareCase s_asCases[] = {
	    {IUCOMP8, false}, {IUCOMP16, false}, {IUCOMP32, false}, {IICOMP8, false},
	    {IICOMP16, false}, {IICOMP32, false}, {IFCOMP, true},
	};
	// 0.0f and -0.0f compare equal although their bits differ, so a fold that compared float
	// constants as integers would give a different answer from the interpreter.
	static const float s_afValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -2.5f, 1e30f};
	HarnessRng sRng(77);
	ZEL_UINT32 uFolded = 0;
	ZEL_UINT32 uTried = 0;
	for (const PhiCompareCase &sCase : s_asCases) {
		// The test types are walked as integers, which needs the enumerators from GT to NEQ to be
		// consecutive.
		for (ZEL_UINT32 uTest = TEST_TYPE_GT; uTest <= TEST_TYPE_NEQ; uTest++) {
			for (ZEL_UINT32 uRound = 0; uRound < 3; uRound++) {
				// The first two values feed the PHI and the third is the constant it is compared
				// with.
				ZEL_UINT32 auValues[3];
				for (ZEL_UINT32 &uValue : auValues) {
					if (sCase.bFloat) {
						float fValue = s_afValues[sRng.Below(8)];
						memcpy(&uValue, &fValue, sizeof(uValue));
					} else {
						// Small values, and values that differ only above the width.
						uValue = sRng.Chance(50) ? sRng.Below(8) : static_cast<ZEL_UINT32>(sRng.Next());
					}
				}
				// The side matters because tests such as GT and LT are not symmetric. It is drawn
				// here, outside the builder, so that the builder itself makes no random choices.
				ZEL_BOOL bPhiFirst = sRng.Chance(50);
				SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode) + " test " + std::to_string(uTest));
				FreshStateCheck sCheck = CheckPassOnFreshState(
				    [&](ZOR_STATE *psState, IrBuilder &B) {
					    FUNC *psFunc = B.Func(4);
					    std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
					    std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
					    CODEBLOCK *psEntry = B.Block(psFunc, 0);
					    CODEBLOCK *psLeft = B.Block(psFunc, 1);
					    CODEBLOCK *psRight = B.Block(psFunc, 2);
					    CODEBLOCK *psJoin = B.Block(psFunc, 3);
					    INST *psTest = B.Append(psEntry, IUCOMP32);
					    ZEL_UINT32 uBranch = GetNextPredicateRegister(psState);
					    SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uBranch);
					    SetSrc(psState, psTest, 0, ZOR_REGTYPE_TEMP, auIn[0]);
					    // The unsigned test splits the input range in half: 0x7FFFFFFF and
					    // 0x80000000 take different arms, so either PHI operand can be the one
					    // that arrives.
					    SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 0x80000000U);
					    SetInstTestType(psState, psTest, TEST_TYPE_LT);
					    B.Cond(psEntry, psLeft, psRight, uBranch);
					    B.Uncond(psLeft, psJoin);
					    B.Uncond(psRight, psJoin);
					    // The comparison has a known result when both operands give the same
					    // answer. For an unsigned LT with the PHI first, 1 and 2 against 5 both
					    // hold, while 1 and 9 leave the result to the branch.
					    INST *psPhi = B.Phi(psJoin, {auValues[0], auValues[1]});
					    INST *psCmp = B.Append(psJoin, sCase.eOpcode);
					    ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
					    SetDest(psState, psCmp, 0, ZOR_REGTYPE_PREDICATE, uPred);
					    SetSrcFromArg(psState, psCmp, bPhiFirst ? 0 : 1, &psPhi->asDest[0]);
					    SetSrc(psState, psCmp, bPhiFirst ? 1 : 0, ZOR_REGTYPE_IMMEDIATE, auValues[2]);
					    SetInstTestType(psState, psCmp, static_cast<TEST_TYPE>(uTest));
					    AppendPredicateOutput(psState, B, psJoin, auOut[0], uPred);
					    HarnessCase sHarness;
					    sHarness.psMain = psFunc;
					    sHarness.uTrials = 8;
					    return sHarness;
				    },
				    [&](ZOR_STATE *psState) {
					    // For IUCOMP32 this also counts the branch test in the entry block. Taking
					    // the difference cancels it as long as it stays.
					    ZEL_UINT32 uBefore = CountInstsWithOpcode(psState, sCase.eOpcode);
					    EliminateMoves(psState);
					    uFolded += uBefore - CountInstsWithOpcode(psState, sCase.eOpcode);
					    uTried++;
				    });
				ASSERT_EQ(sCheck.uCode, TV_OK);
				EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
				EXPECT_EQ(sCheck.sIrReport, "");
			}
		}
	}
	// Both outcomes occur: some comparisons fold, others differ per input.
	EXPECT_GT(uFolded, uTried / 4);
	// If every comparison folded, even those whose two operands disagree would have been decided,
	// so the count has to stay below the number tried.
	EXPECT_LT(uFolded, uTried);
}

} // namespace

class PredicateMoveTest : public IrBuilderTest {};

// A caller's program may move a value of another kind into a predicate:
// there is nothing to put in the predicate's place, and the move stays.
TEST_F(PredicateMoveTest, AMoveOfANonPredicateValueIntoAPredicateStays)
{
	for (ZEL_UINT32 uSrcType : {static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP), static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWCONST)}) {
		SCOPED_TRACE(uSrcType);
		Ok([&] {
			// Both source types use the fixture's one state, so the previous program is released
			// first; otherwise the count of one IMOVPRED below would include its move.
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			FUNC *psFunc = B.Func(1);
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
			CODEBLOCK *psBlock = B.Block(psFunc, 0);
			ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			INST *psMovp = B.Append(psBlock, IMOVPRED);
			SetDest(psState, psMovp, 0, ZOR_REGTYPE_PREDICATE, uPred);
			SetSrc(psState, psMovp, 0, uSrcType, uSrcType == ZOR_REGTYPE_TEMP ? auIn[0] : 2U);
			// Gives the predicate a reader, so the move is not simply unused and the pass has a
			// use it might try to replace.
			AppendPredicateOutput(psState, B, psBlock, auOut[0], uPred);
			// The direct call shows that the elimination reports failure; the full pass after it
			// must come to the same result and leave valid IR.
			EXPECT_FALSE(EliminateMOVP(psState, psMovp, nullptr));
			EliminateMoves(psState);
			EXPECT_EQ(CountInstsWithOpcode(psState, IMOVPRED), 1U);
			EXPECT_EQ(CheckIr(psState), "");
		});
	}
}

// Selects what BuildArrayForwardProgram emits between the second write of the element and the
// read. The first three kinds leave the stored value usable; the others must stop it from reaching
// the read.
enum class BetweenKind {
	Nothing,
	OtherElementWrite,
	OtherArrayWrite,
	PredicatedWrite,
	IndexedWrite,
	Atomic,
	LocalFence,
	MemoryBarrier,
	AtomicBarrier,
	Call,
};

struct ArrayForwardCase {
	const char *pszWhat;
	BetweenKind eBetween;
	// True means that no ILMREAD may remain after the pass, false that the program's single read
	// must stay.
	bool bForwarded;
	// The interpreter models every instruction of the case.
	bool bRun;
};

// Runs the block callback over every block, as its caller does, and checks
// that no map outlives its block.
void ForwardInAllBlocks(ZOR_STATE *psState)
{
	// One slot for each vector array, null while the array has no map. The size comes from the
	// state, so the arrays must be registered before this runs. All blocks share the slots, so a
	// map left behind would offer one block's stores to the next.
	std::vector<TREE_MAP *> apsMaps(psState->uNumVecArrayRegs, nullptr);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			ForwardArrayElementStores(psState, psCfg->apsAllBlocks[uBlock], apsMaps.data());
		}
	}
	for (TREE_MAP *psMap : apsMaps) {
		EXPECT_EQ(psMap, nullptr) << "a map outlives the block";
	}
}

// out = lm[0] + c after lm[0] = a; lm[0] = b; and one instruction of the
// case in between.
HarnessCase BuildArrayForwardProgram(ZOR_STATE *psState, IrBuilder &B, BetweenKind eBetween)
{
	ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, 0, ZOR_REGTYPE_TEMP, 4);
	ZEL_UINT32 uOther = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, 1, ZOR_REGTYPE_TEMP, 4);
	FUNC *psCallee = eBetween == BetweenKind::Call ? B.Func(1) : nullptr;
	FUNC *psFunc = B.Func(1);
	std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
	CODEBLOCK *psBlock = B.Block(psFunc, 0);
	auto fnElement = [&](ZEL_UINT32 uTo, ZEL_UINT32 uOffset) {
		ARG sElement;
		InitArrayArg(psState, uTo, uOffset, &sElement);
		return sElement;
	};
	// Returns the instruction so that a caller can still add a predicate to the write.
	auto fnWrite = [&](ZEL_UINT32 uTo, ZEL_UINT32 uOffset, ZEL_UINT32 uFrom) {
		INST *psWrite = B.Append(psBlock, ILMWRITE);
		ARG sElement = fnElement(uTo, uOffset);
		SetDestFromArg(psState, psWrite, 0, &sElement);
		SetSrc(psState, psWrite, 0, ZOR_REGTYPE_TEMP, uFrom);
		return psWrite;
	};
	ARG sC;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[2], &sC);
	// Two writes to the same element make the order visible: the read must see the second input,
	// and forwarding the first write would give a + c instead of b + c.
	fnWrite(uArray, 0, auIn[0]);
	fnWrite(uArray, 0, auIn[1]);
	switch (eBetween) {
	case BetweenKind::Nothing:
		break;
	case BetweenKind::OtherElementWrite:
		fnWrite(uArray, 1, auIn[2]);
		break;
	case BetweenKind::OtherArrayWrite:
		fnWrite(uOther, 0, auIn[2]);
		break;
	// The extra write happens only when c is 0 and then stores that 0. For b = 5 and c = 0 the
	// output is 0, while forwarding b would give 5.
	case BetweenKind::PredicatedWrite: {
		ARG sZero = MakeImmediateArg(psState, 0), sPred;
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sC, &sZero);
		SetPredSrc(psState, fnWrite(uArray, 0, auIn[2]), sPred.uNumber, ZEL_FALSE);
		break;
	}
	// The index is c & 1, so the element hit is not known until the program runs, and the store
	// has to count as a possible write of the element being read.
	case BetweenKind::IndexedWrite: {
		ARG sOne = MakeImmediateArg(psState, 1), sIndex = MakeNewTempArg(psState), sElement = fnElement(uArray, 0);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sIndex, &sC, &sOne);
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElement, &sC, &sIndex);
		break;
	}
	// The element is both destination 0 and source 0, because the instruction reads and writes it
	// in one step.
	case BetweenKind::Atomic: {
		INST *psAtom = B.Append(psBlock, ILMATOM);
		SetDestCount(psState, psAtom, 2);
		ARG sElement = fnElement(uArray, 0);
		SetDestFromArg(psState, psAtom, 0, &sElement);
		SetDestUnused(psState, psAtom, 1);
		SetSrcFromArg(psState, psAtom, 0, &sElement);
		SetSrcFromArg(psState, psAtom, 2, &sC);
		break;
	}
	// The fence and the two barriers store nothing themselves. They must still end forwarding,
	// because other instances may change the shared element around them.
	case BetweenKind::LocalFence:
		B.Append(psBlock, ILFENCE);
		break;
	case BetweenKind::MemoryBarrier:
		B.Append(psBlock, IMEMBARRIER);
		break;
	case BetweenKind::AtomicBarrier:
		B.Append(psBlock, ILMATOM_BARRIER);
		break;
	// The callee is a single block with nothing appended to it, and the call has no arguments or
	// results, so it is the call itself that has to stop forwarding.
	case BetweenKind::Call: {
		INST *psCall = B.Call(psBlock, psCallee);
		SetDestCount(psState, psCall, 0);
		SetArgumentCount(psState, psCall, 0);
		break;
	}
	}
	INST *psRead = B.Append(psBlock, ILMREAD);
	ZEL_UINT32 uRead = B.Temp();
	SetDest(psState, psRead, 0, ZOR_REGTYPE_TEMP, uRead);
	ARG sElement = fnElement(uArray, 0);
	SetSrcFromArg(psState, psRead, 0, &sElement);
	// The add gives the loaded value a reader, so a forwarded store has an operand to replace
	// before the read can go.
	INST *psAdd = B.Append(psBlock, IUADD32);
	SetDest(psState, psAdd, 0, ZOR_REGTYPE_TEMP, auOut[0]);
	SetSrc(psState, psAdd, 0, ZOR_REGTYPE_TEMP, uRead);
	SetSrcFromArg(psState, psAdd, 1, &sC);
	HarnessCase sHarness;
	sHarness.psMain = psFunc;
	return sHarness;
}

// Local memory is one array of the whole group: only an unindexed,
// unpredicated write of this block with nothing in between that may write the
// element (or let other instances write it) reaches a later read.
TEST(ArrayForwardTest, StoredElementsReachLaterReadsOfTheBlockUnlessSomethingMayHaveWrittenThem)
{
	static const ArrayForwardCase s_asCases[] = {
	    {"the second of two writes", BetweenKind::Nothing, true, true},
	    {"a write of another element", BetweenKind::OtherElementWrite, true, true},
	    {"a write of another array", BetweenKind::OtherArrayWrite, true, true},
	    {"a predicated write", BetweenKind::PredicatedWrite, false, true},
	    {"an indexed write", BetweenKind::IndexedWrite, false, true},
	    {"an atomic", BetweenKind::Atomic, false, false},
	    {"a local fence", BetweenKind::LocalFence, false, true},
	    {"a memory barrier", BetweenKind::MemoryBarrier, false, true},
	    {"an atomic barrier", BetweenKind::AtomicBarrier, false, false},
	    {"a call", BetweenKind::Call, false, true},
	};
	for (const ArrayForwardCase &sCase : s_asCases) {
		SCOPED_TRACE(sCase.pszWhat);
		// This first run checks only the number of reads and the IR. It covers the cases the
		// interpreter cannot run, and the program is built again below for the comparison.
		ASSERT_EQ(RunOnFreshIrState([&](ZOR_STATE *psState, IrBuilder &B) {
			          BuildArrayForwardProgram(psState, B, sCase.eBetween);
			          ForwardInAllBlocks(psState);
			          // The program holds exactly one ILMREAD, so the count is 0 when the value
			          // was forwarded and 1 when it was not.
			          EXPECT_EQ(CountInstsWithOpcode(psState, ILMREAD), sCase.bForwarded ? 0U : 1U);
			          EXPECT_EQ(CheckIr(psState), "");
		          }),
		          TV_OK);
		if (!sCase.bRun) {
			continue;
		}
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) { return BuildArrayForwardProgram(psState, B, sCase.eBetween); },
		    ForwardInAllBlocks);
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		// Equal results mean nothing if no trial was compared, so at least one is required.
		EXPECT_GT(sCheck.sReport.uTrialsCompared, 0U) << sCheck.sReport.sText;
	}
}
