// Iterations rewritten as plane-equation arithmetic, one-component iterations
// merged in pairs, and the small callbacks of the low-precision driver.
#include <gtest/gtest.h>

#include <vector>

#include "base/state_flags.h"
#include "frontend/iterations.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"

namespace {

// Each test builds iterations by hand in the entry block of the main program, expands or merges
// them, and then reads the block back in order through Insts() and Opcodes(). Loops over cases
// empty the block themselves, since the state lives for the whole test.
class IterationExpandTest : public IrBlockTest {
protected:
	CODEBLOCK *psBlock = nullptr;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		Ok([&] {
			FUNC *psFunc = B.Func();
			psFunc->eProgram = PROGRAM_MAIN;
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			psBlock = psFunc->sCfg.psEntry;
		});
	}

	// An iteration of uRepeat sets starting at coefficient uFirstCoeff (of
	// array uArray when given), sources 0 to 7 numbered 200 + i when bSources.
	INST *Iteration(IOPCODE eOpcode, ZEL_UINT32 uRepeat, ZEL_UINT32 uDests, ZEL_UINT32 uFirstCoeff,
	                ZEL_UINT32 uArray = ZOR_UNDEF)
	{
		INST *psInst = B.Append(psBlock, eOpcode);
		// Arguments 0 to 7 are the operands and the coefficients follow in threes: uRepeat 2 gives
		// 14 arguments, with the sets at 8 to 10 and 11 to 13.
		SetArgumentCount(psState, psInst, 8 + 3 * uRepeat);
		// All eight start out unused; a test that needs a sample operand (1), a dynamic index (2)
		// or a position (4) fills that slot after the call.
		for (ZEL_UINT32 uArg = 0; uArg < 8; uArg++) {
			SetSrcUnused(psState, psInst, uArg);
		}
		for (ZEL_UINT32 k = 0; k < 3 * uRepeat; k++) {
			if (uArray != ZOR_UNDEF) {
				SetArraySrc(psState, psInst, 8 + k, uArray, uFirstCoeff + k);
			} else {
				SetSrc(psState, psInst, 8 + k, ZOR_REGTYPE_COEFFICIENT, uFirstCoeff + k);
			}
		}
		// A projected iteration also reads the three coefficients of W from sources 5 to 7.
		// Numbers 90 to 92 stay clear of the value coefficients, so a check can tell which set an
		// instruction reads.
		if (eOpcode == IFITERATIONP) {
			for (ZEL_UINT32 k = 0; k < 3; k++) {
				SetSrc(psState, psInst, 5 + k, ZOR_REGTYPE_COEFFICIENT, 90 + k);
			}
		}
		SetDestCount(psState, psInst, uDests);
		for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
			SetDest(psState, psInst, uDest, ZOR_REGTYPE_TEMP, Temp());
		}
		psInst->u.psIteration->uRepeat = uRepeat;
		return psInst;
	}

	std::vector<INST *> Insts()
	{
		std::vector<INST *> apsInsts;
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			apsInsts.push_back(psInst);
		}
		return apsInsts;
	}

	std::vector<IOPCODE> Opcodes()
	{
		std::vector<IOPCODE> aeOps;
		for (INST *psInst : Insts()) {
			aeOps.push_back(psInst->eOpcode);
		}
		return aeOps;
	}

	ARG Special(ZEL_UINT32 uNum)
	{
		ARG sArg;
		Ok([&] { GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, PROGRAM_MAIN, &sArg, ZEL_FALSE); });
		return sArg;
	}

	static ARG R(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg{};
		sArg.uType = uType;
		sArg.uNumber = uNumber;
		return sArg;
	}

	// Ignores the other fields of ARG. An operand made by R() has array offset 0, so it matches
	// only an operand whose offset is also 0.
	static bool Same(const ARG &sA, const ARG &sB)
	{
		return sA.uType == sB.uType && sA.uNumber == sB.uNumber && sA.uArrayOffset == sB.uArrayOffset;
	}
};

/* Expansion */

// The plane equation is A x + B y + C, x and y chosen by the position kind.
TEST_F(IterationExpandTest, LinearIterationIsTwoMultiplyAddsAtThePositionOfItsKind)
{
	struct Case {
		// Mode 7 is expected to read the same position pair as mode 0 (33 for x, 35 for y), while
		// modes 1 and 2 each have a pair of their own.
		ZEL_UINT32 eSampleMode;
		ZEL_UINT32 uX, uY;
	} asCases[] = {{0, 33, 35}, {1, 34, 36}, {2, 52, 53}, {7, 33, 35}};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.eSampleMode);
		ARG sDest{};
		Ok([&] {
			// Starting at coefficient 3 makes A, B and C the coefficients 3, 4 and 5, so the first
			// multiply-add must read 4 and 5 and the second 3.
			INST *psInst = Iteration(IFITERATION, 1, 1, 3);
			psInst->u.psIteration->eSampleMode = c.eSampleMode;
			sDest = psInst->asDest[0];
			ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE);
		});
		std::vector<INST *> apsInsts = Insts();
		ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IFMAD, IFMAD, IMOV}));
		// t = B y + C, then A x + t.
		EXPECT_TRUE(Same(apsInsts[0]->asArg[0], R(ZOR_REGTYPE_COEFFICIENT, 4)));
		EXPECT_TRUE(Same(apsInsts[0]->asArg[1], Special(c.uY)));
		EXPECT_TRUE(Same(apsInsts[0]->asArg[2], R(ZOR_REGTYPE_COEFFICIENT, 5)));
		EXPECT_TRUE(Same(apsInsts[1]->asArg[0], R(ZOR_REGTYPE_COEFFICIENT, 3)));
		EXPECT_TRUE(Same(apsInsts[1]->asArg[1], Special(c.uX)));
		EXPECT_TRUE(Same(apsInsts[1]->asArg[2], apsInsts[0]->asDest[0]));
		EXPECT_TRUE(Same(apsInsts[2]->asArg[0], apsInsts[1]->asDest[0]));
		EXPECT_TRUE(Same(apsInsts[2]->asDest[0], sDest));
		for (INST *psInst : apsInsts) {
			RemoveAndFreeInst(psState, psInst);
		}
	}
}

TEST_F(IterationExpandTest, TirPositionsComeFromTheSampleOperand)
{
	Ok([&] {
		// The flag changes where the positions come from: mode 2 reads registers 52 and 53
		// directly in the test above, but here each position is computed from 54 or 55 and the
		// sample operand.
		psState->uCompilerFlags |= TV_ITERATION_TIR;
		INST *psInst = Iteration(IFITERATION, 1, 1, 0);
		psInst->u.psIteration->eSampleMode = 2;
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, Temp());
		ARG sSample = psInst->asArg[1];
		ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE);
		std::vector<INST *> apsInsts = Insts();
		ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IOP213, IOP213, IFMAD, IFMAD, IMOV}));
		EXPECT_TRUE(Same(apsInsts[0]->asArg[0], Special(54)));
		EXPECT_TRUE(Same(apsInsts[1]->asArg[0], Special(55)));
		EXPECT_TRUE(Same(apsInsts[0]->asArg[1], sSample));
		// The second position instruction yields y and the first yields x, so the B y + C step
		// reads the result of instruction 1 and the A x step that of instruction 0.
		EXPECT_TRUE(Same(apsInsts[2]->asArg[1], apsInsts[1]->asDest[0]));
		EXPECT_TRUE(Same(apsInsts[3]->asArg[1], apsInsts[0]->asDest[0]));
	});
}

// W by its own plane equation, or by a new iteration of the W coefficients
// that takes the iteration's other operands; every value is times 1 / W.
TEST_F(IterationExpandTest, ProjectedIterationDividesByAComputedOrIteratedW)
{
	Ok([&] {
		INST *psInst = Iteration(IFITERATIONP, 1, 1, 0);
		// ZEL_TRUE asks for W by arithmetic: instructions 0 and 1 evaluate it from coefficients 90
		// to 92, 2 inverts it, 3 and 4 evaluate the value and 5 multiplies the two.
		ExpandIterationToArithmetic(psState, psInst, ZEL_TRUE);
	});
	std::vector<INST *> apsInsts = Insts();
	ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IFMAD, IFMAD, IFRCP, IFMAD, IFMAD, IFMUL, IMOV}));
	EXPECT_TRUE(Same(apsInsts[0]->asArg[0], R(ZOR_REGTYPE_COEFFICIENT, 91)));
	EXPECT_TRUE(Same(apsInsts[1]->asArg[0], R(ZOR_REGTYPE_COEFFICIENT, 90)));
	EXPECT_TRUE(Same(apsInsts[2]->asArg[0], apsInsts[1]->asDest[0]));
	EXPECT_TRUE(Same(apsInsts[5]->asArg[0], apsInsts[4]->asDest[0]));
	EXPECT_TRUE(Same(apsInsts[5]->asArg[1], apsInsts[2]->asDest[0]));
	for (INST *psInst : apsInsts) {
		RemoveAndFreeInst(psState, psInst);
	}

	ARG sPosition{};
	Ok([&] {
		INST *psInst = Iteration(IFITERATIONP, 1, 1, 0);
		psInst->u.psIteration->eSampleMode = 1;
		// Source 4 must be a real register here; if it stayed unused, the check below could not
		// show that the new W iteration takes it over.
		SetSrc(psState, psInst, 4, ZOR_REGTYPE_TEMP, Temp());
		sPosition = psInst->asArg[4];
		ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE);
	});
	apsInsts = Insts();
	ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IFITERATION, IFRCP, IFMAD, IFMAD, IFMUL, IMOV}));
	const INST *psW = apsInsts[0];
	EXPECT_EQ(psW->u.psIteration->eSampleMode, 1U);
	EXPECT_EQ(psW->u.psIteration->uRepeat, 1U);
	ASSERT_EQ(GetArgumentCount(psW), 11U);
	EXPECT_TRUE(Same(psW->asArg[4], sPosition));
	for (ZEL_UINT32 k = 0; k < 3; k++) {
		EXPECT_TRUE(Same(psW->asArg[8 + k], R(ZOR_REGTYPE_COEFFICIENT, 90 + k)));
		// The new iteration is not projected, so W's coefficients move from sources 5 to 7 into
		// the ordinary slots 8 to 10 and the old slots are unused.
		EXPECT_EQ(psW->asArg[5 + k].uType, ZOR_REGTYPE_UNUSEDSOURCE);
	}
	EXPECT_TRUE(Same(apsInsts[1]->asArg[0], psW->asDest[0]));
}

// Each coefficient is read through the dynamic index, plus i for repeat i.
TEST_F(IterationExpandTest, IndexedCoefficientsAreLoadedThroughTheIndex)
{
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, ZOR_REGTYPE_COEFFICIENT, 12);
		INST *psInst = Iteration(IFITERATION, 2, 2, 3, uArray);
		psInst->u.psIteration->uIndexStride = 6;
		SetSrc(psState, psInst, 2, ZOR_REGTYPE_TEMP, Temp());
		ARG sIndex = psInst->asArg[2];
		ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE);
		std::vector<INST *> apsInsts = Insts();
		ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IIDXLOAD, IIDXLOAD, IIDXLOAD, IFMAD, IFMAD, IUADD32, IIDXLOAD,
		                                           IIDXLOAD, IIDXLOAD, IFMAD, IFMAD, IMOV, IMOV}));
		for (ZEL_UINT32 k = 0; k < 3; k++) {
			EXPECT_EQ(apsInsts[k]->asArg[0].uNumber, uArray);
			EXPECT_EQ(apsInsts[k]->asArg[0].uArrayOffset, 3 + k);
			EXPECT_TRUE(Same(apsInsts[k]->asArg[1], sIndex));
			EXPECT_EQ(apsInsts[k]->u.psIdxRW->uIndexAlignment, 6U);
			// For repeat 1 both parts of the address move: the fixed offsets 3, 4 and 5 become 6,
			// 7 and 8, and the index becomes the sum made by instruction 5.
			EXPECT_EQ(apsInsts[6 + k]->asArg[0].uArrayOffset, 6 + k);
			EXPECT_TRUE(Same(apsInsts[6 + k]->asArg[1], apsInsts[5]->asDest[0]));
		}
		EXPECT_TRUE(Same(apsInsts[5]->asArg[0], sIndex));
		EXPECT_TRUE(Same(apsInsts[5]->asArg[1], R(ZOR_REGTYPE_IMMEDIATE, 1)));
	});
}

// The moves and packs keep the iteration's predicate and old values.
TEST_F(IterationExpandTest, ResultsKeepPredicateAndOldValuesAndF16ResultsArePacked)
{
	ZEL_UINT32 uPred = 0;
	ZEL_UINT32 uOld = 0;
	Ok([&] {
		uPred = Pred();
		uOld = Temp();
		INST *psInst = Iteration(IFITERATION, 1, 1, 0);
		psInst->u.psIteration->bF16Result = 1;
		SetPredSrc(psState, psInst, uPred, ZEL_TRUE);
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uOld);
		ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE);
	});
	std::vector<INST *> apsInsts = Insts();
	ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IFMAD, IFMAD, IPCK}));
	const INST *psPack = apsInsts[2];
	EXPECT_EQ(psPack->u.psPckTo->uParam0, TV_PCK_FORMAT_F16F16);
	EXPECT_EQ(psPack->u.psPckTo->uChanCount, 1U);
	ZEL_UINT32 uPackPred;
	ZEL_BOOL bNegate;
	GetPredicate(psPack, &uPackPred, &bNegate);
	EXPECT_EQ(uPackPred, uPred);
	EXPECT_TRUE(bNegate);
	ASSERT_NE(psPack->apsOldDest, nullptr);
	ASSERT_NE(psPack->apsOldDest[0], nullptr);
	EXPECT_EQ(psPack->apsOldDest[0]->uNumber, uOld);
}

TEST_F(IterationExpandTest, DestinationCountMustMatchTheRepeat)
{
	struct Case {
		// A plain iteration needs one destination per repeat, so 2 repeats with 1 fail. F16
		// results go two to a register: 2 repeats need 1 destination, so 2 fail, and 3 repeats do
		// not fit in 1.
		ZEL_UINT32 bF16, uRepeat, uDests;
	} asCases[] = {{0, 2, 1}, {1, 2, 2}, {1, 3, 1}};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.uRepeat);
		INST *psInst = nullptr;
		Ok([&] {
			psInst = Iteration(IFITERATION, c.uRepeat, c.uDests, 0);
			psInst->u.psIteration->bF16Result = c.bF16;
		});
		EXPECT_NE(Abort([&] { ExpandIterationToArithmetic(psState, psInst, ZEL_FALSE); }), "");
		// The refusal leaves the abort mark set and may leave instructions in the block; both are
		// cleared before the next case builds its own.
		S.bAborted = false;
		for (INST *psLeft : Insts()) {
			RemoveAndFreeInst(psState, psLeft);
		}
	}
}

/* Merging and pairing */

TEST_F(IterationExpandTest, MergeKeepsLowCoefficientsFirstWhicheverIsKept)
{
	for (bool bIntoHigh : {false, true}) {
		SCOPED_TRACE(bIntoHigh);
		Ok([&] {
			ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, ZOR_REGTYPE_COEFFICIENT, 12);
			INST *psLow = Iteration(IFITERATION, 1, 1, 3, uArray);
			INST *psHigh = Iteration(IFITERATION, 1, 1, 6, uArray);
			// The kept iteration is also one of the two inputs. When it is the high one, its own
			// coefficients have to move up three places to let the low set go first.
			INST *psDest = bIntoHigh ? psHigh : psLow;
			MergeIterations(psState, psDest, psLow, psHigh);
			EXPECT_EQ(psDest->u.psIteration->uRepeat, 2U);
			ASSERT_EQ(GetArgumentCount(psDest), 14U);
			for (ZEL_UINT32 k = 0; k < 6; k++) {
				EXPECT_EQ(psDest->asArg[8 + k].uType, ZOR_REGTYPE_REGARRAY);
				EXPECT_EQ(psDest->asArg[8 + k].uArrayOffset, 3 + k);
			}
			// The merge leaves the absorbed iteration in the block, so the caller has to remove
			// it.
			RemoveAndFreeInst(psState, psLow);
			RemoveAndFreeInst(psState, psHigh);
		});
	}
}

TEST_F(IterationExpandTest, MergeRefusesSetsThatCannotBeConsecutive)
{
	INST *psLow = nullptr;
	INST *psHigh = nullptr;
	Ok([&] {
		psLow = Iteration(IFITERATION, 1, 1, 3);
		// The low set covers coefficients 3 to 5, so its partner would have to start at 6;
		// starting at 9 leaves a gap.
		psHigh = Iteration(IFITERATION, 1, 1, 9);
	});
	EXPECT_NE(Abort([&] { MergeIterations(psState, psLow, psLow, psHigh); }), "");
	S.bAborted = false;
	Ok([&] { psHigh->u.psIteration->uRepeat = 2; });
	EXPECT_NE(Abort([&] { MergeIterations(psState, psLow, psLow, psHigh); }), "");
	S.bAborted = false;
	Ok([&] { psHigh->u.psIteration->uRepeat = 1; });
}

TEST_F(IterationExpandTest, F16CandidatesAndUnusedDestinations)
{
	Ok([&] {
		// psF16 is the one candidate among these five: psPlain has no F16 result, psPredicated has
		// a predicate, psTwo has two repeats, and psMove is not an iteration.
		INST *psPlain = Iteration(IFITERATION, 1, 1, 0);
		INST *psF16 = Iteration(IFITERATION, 1, 1, 3);
		psF16->u.psIteration->bF16Result = 1;
		INST *psPredicated = Iteration(IFITERATION, 1, 1, 6);
		psPredicated->u.psIteration->bF16Result = 1;
		SetPredSrc(psState, psPredicated, Pred(), ZEL_FALSE);
		INST *psTwo = Iteration(IFITERATION, 2, 1, 9);
		psTwo->u.psIteration->bF16Result = 1;
		INST *psMove = B.Append(psBlock, IMOV);
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, Temp());
		SetDestUnused(psState, psMove, 0);
		EXPECT_FALSE(IsF16IterationCandidate(psState, psPlain));
		EXPECT_TRUE(IsF16IterationCandidate(psState, psF16));
		EXPECT_FALSE(IsF16IterationCandidate(psState, psPredicated));
		EXPECT_FALSE(IsF16IterationCandidate(psState, psTwo));
		EXPECT_FALSE(IsF16IterationCandidate(psState, psMove));

		// No replacement set accepts a pair yet: the iterations stay.
		INST *psF16b = Iteration(IFITERATION, 1, 1, 6);
		psF16b->u.psIteration->bF16Result = 1;
		PairF16Iterations(psState, psBlock, nullptr);
		EXPECT_EQ(Insts().size(), 6U);

		// Only psMove goes, because its destination is marked unused; psPlain writes a temporary
		// and stays, though nothing reads it.
		RemoveUnusedDestInst(psState, psPlain);
		RemoveUnusedDestInst(psState, psMove);
		EXPECT_EQ(Insts().size(), 5U);
		EXPECT_EQ(Insts()[0], psPlain);
	});
}

// The late expansion keeps an iteration only when every coefficient it
// reads is one the iteration hardware reads: an element of a coefficient
// array, or an input temporary of a coefficient register while inputs are
// held that way.
TEST_F(IterationExpandTest, IterationStaysOnlyWhenItsCoefficientsAreCoefficientRegisters)
{
	Chains(true);
	struct Case {
		const char *pszName;
		IOPCODE eOpcode;
		ZEL_UINT32 eArrayRegType;
		bool bInputTemps;
		// For the projected rows the flag does a second job: it also selects plain temporaries as
		// W's coefficients in place of array elements.
		bool bFlag;
		bool bExpanded;
	};
	const Case asCases[] = {
	    {"coefficient array", IFITERATION, ZOR_REGTYPE_COEFFICIENT, false, false, false},
	    {"array of temporaries", IFITERATION, ZOR_REGTYPE_TEMP, false, false, true},
	    {"input temporaries", IFITERATION, ZOR_REGTYPE_COEFFICIENT, true, true, false},
	    {"input temporaries without the state flag", IFITERATION, ZOR_REGTYPE_COEFFICIENT, true, false, true},
	    {"projected, W's coefficients in an array", IFITERATIONP, ZOR_REGTYPE_COEFFICIENT, false, false, false},
	    {"projected, W's coefficients not coefficient registers", IFITERATIONP, ZOR_REGTYPE_COEFFICIENT, false, true,
	     true},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Ok([&] {
			// Set or cleared for each case, since the state is shared and a flag from an earlier
			// row would otherwise carry over.
			psState->uFlags = c.bFlag ? (psState->uFlags | ZOR_FLAGS_COEFFICIENT_TEMPS)
			                          : (psState->uFlags & ~ZOR_FLAGS_COEFFICIENT_TEMPS);
			const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, c.eArrayRegType, 6);
			INST *psInst = Iteration(c.eOpcode, 1, 1, 0, uArray);
			if (c.bInputTemps) {
				FIXED_REG *psInput =
				    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_COEFFICIENT, 0, 3);
				// The physical register is a coefficient register while its virtual registers are
				// temporaries; that pairing is what lets the temporaries below count as
				// coefficients when the flag is set.
				psInput->uVRegType = ZOR_REGTYPE_TEMP;
				for (ZEL_UINT32 k = 0; k < 3; k++) {
					psInput->auVRegNum[k] = Temp();
					UseDefSetFixedRegDef(psState, psInput, k);
					SetSrc(psState, psInst, 8 + k, ZOR_REGTYPE_TEMP, psInput->auVRegNum[k]);
				}
			}
			if (c.eOpcode == IFITERATIONP) {
				for (ZEL_UINT32 k = 0; k < 3; k++) {
					if (c.bFlag) {
						// Plain temporaries are never coefficients.
						SetSrc(psState, psInst, 5 + k, ZOR_REGTYPE_TEMP, Temp());
					} else {
						// The array has six registers for this: 0 to 2 hold the value's
						// coefficients and 3 to 5 those of W.
						SetArraySrc(psState, psInst, 5 + k, uArray, 3 + k);
					}
				}
			}
			ExpandIterationIfNotCoefficients(psState, psInst);
			const std::vector<IOPCODE> aeOps = Opcodes();
			// An iteration that stays leaves exactly one instruction with its own opcode; a
			// different count or opcode means it was expanded.
			EXPECT_EQ(aeOps.size() != 1 || aeOps[0] != c.eOpcode, c.bExpanded);
			for (INST *psLeft : Insts()) {
				RemoveAndFreeInst(psState, psLeft);
			}
		});
	}
}

} // namespace
