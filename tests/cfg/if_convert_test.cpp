// If-conversion, predicate selects and conditional moves on small fixtures
// whose converted form is known.
#include <string>

#include "cfg/dominators.h"
#include "cfg/if_convert.h"
#include "cfg/predicate_select.h"
#include "cfg/transform_fixture.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_copy.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "support/ir_check.h"

namespace {

// Immediates are raw 32-bit words, so a float operand has to be given by its encoding; this is the
// single-precision pattern of 1.0.
constexpr ZEL_UINT32 kOne = 0x3F800000U;
// Serves both as the largest size limit, under which no arm in these tests is too long, and as the
// value of a mask with every bit set.
constexpr ZEL_UINT32 kAllOnes = 0xFFFFFFFFU;

// Base of the fixtures here. A test builds a small graph inside Ok, keeps pointers to the
// instructions and blocks it cares about, runs the pass, and then looks at where those same
// instructions ended up and what predicate they carry. That works because the pass moves and
// rewrites instructions in place. A test that builds several graphs calls Reset between them,
// after which the kept pointers must not be used.
class IfConvertTest : public TransformTest {
protected:
	void SetUp() override
	{
		TransformTest::SetUp();
		// Has to be on before the first register is made, since the tests find rewritten
		// instructions through the use/def chains.
		Ok([&] { EnableUseDefInfo(psState, true); });
	}

	void TearDown() override
	{
		// A run that aborted may have stopped halfway through a change, so the IR is checked only
		// if none did. The test that provokes an abort on purpose relies on this.
		if (!S.bAborted) {
			EXPECT_IR_VALID(psState);
		}
		TransformTest::TearDown();
	}

	// A test of opcode eOp writing a new predicate from (src0, src1).
	INST *TestInst(CODEBLOCK *psBlock, IOPCODE eOp, const ARG &sA, const ARG &sB, TEST_TYPE eTest,
	               ZEL_UINT32 *puPred)
	{
		INST *psInst = B.Inst(eOp);
		*puPred = Pred();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, *puPred);
		SetSrcFromArg(psState, psInst, 0, &sA);
		SetSrcFromArg(psState, psInst, 1, &sB);
		SetInstTestType(psState, psInst, eTest);
		// Instructions go to the end of the block, so the order of the TestInst and MovTo calls is
		// the order of execution. The test runs unconditionally until the caller gives it a
		// predicate with SetPredSrc.
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// The word is taken as it is, with no conversion: Imm(1) is the integer 1, while the float 1.0
	// is Imm(kOne).
	ARG Imm(ZEL_UINT32 u) { return Reg(ZOR_REGTYPE_IMMEDIATE, u); }
	ARG TempArg(ZEL_UINT32 u) { return Reg(ZOR_REGTYPE_TEMP, u); }

	// The caller picks the destination, so that it can build later readers of it or name it as the
	// value another move keeps.
	INST *MovTo(CODEBLOCK *psBlock, ZEL_UINT32 uDest, const ARG &sSrc)
	{
		INST *psInst = B.Inst(IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrcFromArg(psState, psInst, 0, &sSrc);
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// Fills a block with n moves of fresh temporaries; returns the last.
	INST *Filler(CODEBLOCK *psBlock, ZEL_UINT32 uCount)
	{
		// With a count of 0 this stays null, so a caller that reads the result's destination must
		// ask for at least one move.
		INST *psLast = nullptr;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			// The values run 7, 8, 9 and so on, and start at 7 again in every block. Two arms
			// therefore hold equal constants, and the tests tell their moves apart by pointer.
			psLast = MovTo(psBlock, Temp(), Imm(i + 7));
		}
		return psLast;
	}

	// Starts a table row afresh: releasing the IR also drops the register
	// tables, without which no register has a use/def chain.
	void Reset()
	{
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
		});
	}

	// Runs the pass under the given limit and hands back its result. That result does not cover
	// every change: when NestedConditionsMergeIntoAndOrOr merges two branches and loses a block,
	// it still gets false. A test that cares about such changes has to look at the graph as well.
	ZEL_BOOL Convert(ZEL_UINT32 uLimit)
	{
		ZEL_BOOL bRet = ZEL_FALSE;
		Ok([&] {
			// The pass reads its limit from the state, so it is set anew before each run.
			psState->uMaxALUInstsToFlatten = uLimit;
			bRet = IfConvert(psState);
		});
		return bRet;
	}

	// Returns the predicate's number and stores its sense through pbNeg. Several callers preset
	// the flag to the opposite of what they expect, so that a flag left unwritten fails the check.
	static ZEL_UINT32 PredOf(const INST *psInst, ZEL_BOOL *pbNeg)
	{
		ZEL_UINT32 uPred;
		GetPredicate(psInst, &uPred, pbNeg);
		return uPred;
	}
};

// Diamond: entry tests x and branches to two arms of uArmSize moves each;
// the join's PHI reads the last move of each arm.
struct Diamond {
	FUNC *psFunc;
	CODEBLOCK *psEntry, *psArm0, *psArm1, *psJoin;
	// The predicate the entry branches on: arm 0 is taken where it holds, arm 1 where it does not.
	ZEL_UINT32 uPred;
	// The last move of each arm, and the join's PHI, which stays null when the diamond is built
	// without one.
	INST *psDef0, *psDef1, *psPhi;
};

class IfConvertDiamondTest : public IfConvertTest {
protected:
	Diamond Make(ZEL_UINT32 uArmSize, bool bPhi)
	{
		Diamond s{};
		Ok([&] {
			s.psFunc = B.Func(4);
			s.psEntry = Blk(s.psFunc, 0);
			s.psArm0 = Blk(s.psFunc, 1);
			s.psArm1 = Blk(s.psFunc, 2);
			s.psJoin = Blk(s.psFunc, 3);
			ZEL_UINT32 uX = Temp();
			MovTo(s.psEntry, uX, Imm(5));
			TestInst(s.psEntry, IFCOMP, TempArg(uX), Imm(0), TEST_TYPE_GT, &s.uPred);
			B.Cond(s.psEntry, s.psArm0, s.psArm1, s.uPred);
			// The edges out of the arms must exist before the PHI is filled in below, because its
			// argument slots are looked up through them.
			B.Uncond(s.psArm0, s.psJoin);
			B.Uncond(s.psArm1, s.psJoin);
			s.psDef0 = Filler(s.psArm0, uArmSize);
			s.psDef1 = Filler(s.psArm1, uArmSize);
			if (bPhi) {
				// The two zeros only give the PHI its two arguments; both are overwritten just
				// below.
				s.psPhi = B.Phi(s.psJoin, {0, 0});
				ARG sA0 = s.psDef0->asDest[0];
				ARG sA1 = s.psDef1->asDest[0];
				// A PHI argument belongs to the predecessor edge with the same index. The slot is
				// read from the arm's edge, so the pairing holds whatever order the join's
				// predecessors are in.
				SetSrcFromArg(psState, s.psPhi, s.psArm0->asSuccs[0].uDestIdx, &sA0);
				SetSrcFromArg(psState, s.psPhi, s.psArm1->asSuccs[0].uDestIdx, &sA1);
				// Gives the PHI's result a reader.
				MovTo(s.psJoin, Temp(), s.psPhi->asDest[0]);
			}
		});
		return s;
	}
};

TEST_F(IfConvertDiamondTest, SizeLimitDecidesAtItsBoundary)
{
	struct Case {
		ZEL_UINT32 uArmSize;
		ZEL_UINT32 uLimit;
		bool bConverted;
	};
	// The limit applies to each arm by itself and is inclusive: two arms of 2 moves convert under
	// limit 2, although they hold 4 moves together, while arms of 3 do not. Limit 0 converts
	// nothing.
	for (const Case &c : {Case{1, 0, false}, Case{2, 1, false}, Case{2, 2, true}, Case{3, 2, false},
	                      Case{3, kAllOnes, true}, Case{1, 1, true}}) {
		for (bool bPhi : {false, true}) {
			SCOPED_TRACE("arm " + std::to_string(c.uArmSize) + " limit " + std::to_string(c.uLimit) + " phi " +
			             std::to_string(bPhi));
			Diamond s = Make(c.uArmSize, bPhi);
			EXPECT_EQ(Convert(c.uLimit), c.bConverted ? ZEL_TRUE : ZEL_FALSE);
			if (!c.bConverted) {
				// A refused diamond must be left whole: all four blocks, the branch, and an arm
				// without predicates.
				EXPECT_EQ(s.psFunc->sCfg.uNumBlocks, 4U);
				EXPECT_EQ(s.psEntry->eType, CBTYPE_COND);
				EXPECT_TRUE(NoPredicate(psState, s.psDef0));
			} else {
				// Everything now lives in one block; arm 0 runs where p holds,
				// arm 1 where it does not.
				EXPECT_EQ(s.psFunc->sCfg.uNumBlocks, 1U);
				EXPECT_EQ(s.psDef0->psBlock, s.psDef1->psBlock);
				ZEL_BOOL bNeg0 = ZEL_TRUE, bNeg1 = ZEL_FALSE;
				EXPECT_EQ(PredOf(s.psDef0, &bNeg0), s.uPred);
				EXPECT_FALSE(bNeg0);
				EXPECT_EQ(PredOf(s.psDef1, &bNeg1), s.uPred);
				EXPECT_TRUE(bNeg1);
				if (bPhi) {
					// Arm 1's write keeps arm 0's value where it does not run.
					ASSERT_NE(s.psDef1->apsOldDest[0], nullptr);
					// Together the two moves now do the PHI's work. Where p holds, arm 0 writes
					// its value and arm 1's destination takes that value over; where p fails, arm
					// 1 writes its own. Arm 1's destination is thus right on both paths.
					EXPECT_TRUE(EqualArgs(s.psDef1->apsOldDest[0], &s.psDef0->asDest[0]));
					// With one predecessor or none left there is nothing to choose between. The
					// PHI may have become another opcode, which counts as 1 here, or remain with a
					// single argument.
					EXPECT_EQ(s.psPhi->eOpcode == IPHI ? GetArgumentCount(s.psPhi) : 1U, 1U);
				}
			}
			Reset();
		}
	}
}

TEST_F(IfConvertTest, TriangleWithPhiKeepsTheBranchingValue)
{
	INST *psDef = nullptr;
	ZEL_UINT32 uPred = 0, uY = 0;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		CODEBLOCK *psEntry = Blk(psFunc, 0), *psArm = Blk(psFunc, 1), *psJoin = Blk(psFunc, 2);
		uY = Temp();
		MovTo(psEntry, uY, Imm(3));
		TestInst(psEntry, IFCOMP, TempArg(uY), Imm(0), TEST_TYPE_GT, &uPred);
		// The join is itself the second successor, so the path where the predicate fails goes
		// there directly and has no block of its own.
		B.Cond(psEntry, psArm, psJoin, uPred);
		B.Uncond(psArm, psJoin);
		psDef = Filler(psArm, 1);
		INST *psPhi = B.Phi(psJoin, {0, 0});
		ARG sA = psDef->asDest[0], sY = TempArg(uY);
		SetSrcFromArg(psState, psPhi, psArm->asSuccs[0].uDestIdx, &sA);
		// The direct edge is the entry's successor 1, and it brings y into the PHI.
		SetSrcFromArg(psState, psPhi, psEntry->asSuccs[1].uDestIdx, &sY);
		MovTo(psJoin, Temp(), psPhi->asDest[0]);
	});
	EXPECT_TRUE(Convert(1));
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1U);
	ZEL_BOOL bNeg = ZEL_TRUE;
	EXPECT_EQ(PredOf(psDef, &bNeg), uPred);
	EXPECT_FALSE(bNeg);
	// With no second arm to write a value, the arm's move must keep y where the predicate fails,
	// which is what the PHI gave on the direct edge.
	ASSERT_NE(psDef->apsOldDest[0], nullptr);
	EXPECT_EQ(psDef->apsOldDest[0]->uNumber, uY);
}

// The inner diamond flattens first; the outer branch's arm 0 then leads
// only to the inner join, not to its own, so the outer branch flattens just
// its other arm and remains. Running again changes nothing: the merged arm
// now holds code under the inner predicate, which is no arm of the outer
// branch's sense.
TEST_F(IfConvertTest, NestedDiamondsFlattenOnlyTheInnerOne)
{
	// entry -> (outer arm0: inner diamond) / (outer arm1) -> join
	FUNC *psFunc = nullptr;
	CODEBLOCK *psE = nullptr, *psJ = nullptr;
	// In order: the inner diamond's arm 0, its arm 1, and the outer arm 1.
	INST *apsMoves[3] = {};
	INST *psInnerTest = nullptr;
	ZEL_UINT32 uP = 0, uQ = 0;
	Ok([&] {
		// The blocks are the outer head, the inner head, the inner arms 0 and 1, the inner join,
		// the outer arm 1 and the outer join.
		psFunc = B.Func(7);
		psE = Blk(psFunc, 0);
		CODEBLOCK *psI = Blk(psFunc, 1), *psI0 = Blk(psFunc, 2), *psI1 = Blk(psFunc, 3), *psIJ = Blk(psFunc, 4),
		          *psO1 = Blk(psFunc, 5);
		psJ = Blk(psFunc, 6);
		ZEL_UINT32 uX = Temp();
		MovTo(psE, uX, Imm(1));
		TestInst(psE, IFCOMP, TempArg(uX), Imm(0), TEST_TYPE_GT, &uP);
		B.Cond(psE, psI, psO1, uP);
		psInnerTest = TestInst(psI, IFCOMP, TempArg(uX), Imm(kOne), TEST_TYPE_LT, &uQ);
		B.Cond(psI, psI0, psI1, uQ);
		apsMoves[0] = Filler(psI0, 1);
		apsMoves[1] = Filler(psI1, 1);
		B.Uncond(psI0, psIJ);
		B.Uncond(psI1, psIJ);
		B.Uncond(psIJ, psJ);
		apsMoves[2] = Filler(psO1, 1);
		B.Uncond(psO1, psJ);
	});
	EXPECT_TRUE(Convert(kAllOnes));
	// Seven blocks become three: the inner head, its two arms and the inner join merge into one,
	// the outer arm 1 moves up into the entry, and the outer join remains.
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
	ASSERT_EQ(psE->eType, CBTYPE_COND);
	EXPECT_EQ(psE->u.sCond.sPredSrc.uNumber, uP);
	CODEBLOCK *psArm = psInnerTest->psBlock;
	// The outer branch now goes to the merged inner block or straight to the join, since its arm 1
	// has been emptied into the entry.
	EXPECT_EQ(BlockSuccs(psE), (std::vector<CODEBLOCK *>{psArm, psJ}));
	// The inner test must come before both moves, as they read the predicate it writes.
	EXPECT_EQ(BlockInsts(psArm), (std::vector<INST *>{psInnerTest, apsMoves[0], apsMoves[1]}));
	struct Expect {
		ZEL_UINT32 uPred;
		ZEL_BOOL bNeg;
	};
	// The outer arm 1 was reached where p fails, so its move runs under the negated p even though
	// it now sits in the entry, which runs on both paths.
	const Expect asExpect[] = {{uQ, ZEL_FALSE}, {uQ, ZEL_TRUE}, {uP, ZEL_TRUE}};
	for (ZEL_UINT32 i = 0; i < 3; i++) {
		// Starts as the wrong answer, so the check passes only if the flag is really written.
		ZEL_BOOL bNeg = !asExpect[i].bNeg;
		EXPECT_EQ(PredOf(apsMoves[i], &bNeg), asExpect[i].uPred) << i;
		EXPECT_EQ(bNeg, asExpect[i].bNeg) << i;
	}
	EXPECT_EQ(apsMoves[2]->psBlock, psE);
	EXPECT_FALSE(Convert(kAllOnes));
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
}

// Two nested conditions with a common target become one branch.
TEST_F(IfConvertTest, NestedConditionsMergeIntoAndOrOr)
{
	for (bool bOr : {false, true}) {
		SCOPED_TRACE(bOr ? "or" : "and");
		FUNC *psFunc = nullptr;
		CODEBLOCK *psE = nullptr, *psD = nullptr, *psO = nullptr;
		INST *psTestB = nullptr;
		ZEL_UINT32 uA = 0, uB = 0;
		Ok([&] {
			psFunc = B.Func(5);
			psE = Blk(psFunc, 0);
			CODEBLOCK *psI = Blk(psFunc, 1);
			psD = Blk(psFunc, 2);
			psO = Blk(psFunc, 3);
			CODEBLOCK *psX = Blk(psFunc, 4);
			ZEL_UINT32 uV = Temp();
			MovTo(psE, uV, Imm(2));
			TestInst(psE, IFCOMP, TempArg(uV), Imm(0), TEST_TYPE_GT, &uA);
			psTestB = TestInst(psI, IFCOMP, TempArg(uV), Imm(kOne), TEST_TYPE_LT, &uB);
			// With a on the outer branch and b on the inner one, the first shape reaches D only if
			// a and b both hold, and the second reaches O if either holds. In both, the two
			// branches share O as a target.
			if (!bOr) {
				B.Cond(psE, psI, psO, uA);
				B.Cond(psI, psD, psO, uB);
			} else {
				B.Cond(psE, psO, psI, uA);
				B.Cond(psI, psO, psD, uB);
			}
			// Arms too long to flatten under the limit of 1.
			Filler(psD, 3);
			Filler(psO, 3);
			B.Uncond(psD, psX);
			B.Uncond(psO, psX);
		});
		// The merge alone does not make the pass report a change; the block count below shows that
		// it took place.
		EXPECT_FALSE(Convert(1));
		// The inner head is gone, its test having moved up into the entry.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 4U);
		ASSERT_EQ(psE->eType, CBTYPE_COND);
		EXPECT_EQ(psE->u.sCond.sPredSrc.uNumber, uB);
		EXPECT_EQ(psTestB->psBlock, psE);
		ZEL_BOOL bNeg = ZEL_FALSE;
		// The merged branch reads only b, so b must carry the whole condition. For "and", b is
		// tested where a holds and otherwise keeps a, which is false there. For "or", b is tested
		// where a fails and otherwise keeps a, which is true there. That is why the test runs
		// under a in one case and under its negation in the other, and why the old value is a in
		// both.
		EXPECT_EQ(PredOf(psTestB, &bNeg), uA);
		EXPECT_EQ(bNeg, bOr ? ZEL_TRUE : ZEL_FALSE);
		ASSERT_NE(psTestB->apsOldDest[0], nullptr);
		EXPECT_EQ(psTestB->apsOldDest[0]->uNumber, uA);
		EXPECT_EQ(GetInstTestType(psState, psTestB), TEST_TYPE_LT);
		// The merged branch takes over the inner branch's targets in their order, so b keeps its
		// sense.
		EXPECT_EQ(BlockSuccs(psE), (bOr ? std::vector<CODEBLOCK *>{psO, psD} : std::vector<CODEBLOCK *>{psD, psO}));
		Reset();
	}
}

TEST_F(IfConvertTest, PredicatePhiOfConstantsBecomesPredicateMove)
{
	struct Case {
		ZEL_UINT32 uArg0, uArg1;
		bool bCopiesPredicate;
		// Whether the predicate move inverts its source: 1 where it does, 0 where it copies it as
		// it is.
		ZEL_UINT32 uNegWord;
	};
	// The arguments are what the PHI yields on the true and the false arm. 1/0 is p itself, 0/1 is
	// p negated, and 1/1 does not depend on p, so a constant is moved instead.
	for (const Case &c : {Case{1, 0, true, 0}, Case{0, 1, true, 1}, Case{1, 1, false, 0}}) {
		SCOPED_TRACE(std::to_string(c.uArg0) + "/" + std::to_string(c.uArg1));
		INST *psPhi = nullptr;
		CODEBLOCK *psE = nullptr;
		ZEL_UINT32 uP = 0;
		Ok([&] {
			FUNC *psFunc = B.Func(4);
			psE = Blk(psFunc, 0);
			CODEBLOCK *psA0 = Blk(psFunc, 1), *psA1 = Blk(psFunc, 2), *psJ = Blk(psFunc, 3);
			ZEL_UINT32 uV = Temp();
			MovTo(psE, uV, Imm(2));
			TestInst(psE, IFCOMP, TempArg(uV), Imm(0), TEST_TYPE_GT, &uP);
			B.Cond(psE, psA0, psA1, uP);
			// Arms of 3 moves are over the limit of 1 used below, so the branch stays and only the
			// PHI's rewrite is under test.
			Filler(psA0, 3);
			Filler(psA1, 3);
			B.Uncond(psA0, psJ);
			B.Uncond(psA1, psJ);
			psPhi = B.Phi(psJ, {0, 0});
			// Makes the PHI a predicate PHI: its result goes to a new predicate register in place
			// of the one B.Phi gave it.
			SetDest(psState, psPhi, 0, ZOR_REGTYPE_PREDICATE, Pred());
			SetSrc(psState, psPhi, psA0->asSuccs[0].uDestIdx, ZOR_REGTYPE_IMMEDIATE, c.uArg0);
			SetSrc(psState, psPhi, psA1->asSuccs[0].uDestIdx, ZOR_REGTYPE_IMMEDIATE, c.uArg1);
		});
		Convert(1);
		// The PHI becomes a plain copy in the join. Its source is a new predicate written in the
		// entry, where p is known and from where both arms pass to the join.
		ASSERT_EQ(psPhi->eOpcode, IMOVPRED);
		INST *psMovp = UseDefGetDefInst(psState, ZOR_REGTYPE_PREDICATE, psPhi->asArg[0].uNumber, nullptr);
		ASSERT_NE(psMovp, nullptr);
		EXPECT_EQ(psMovp->psBlock, psE);
		EXPECT_EQ(psMovp->eOpcode, IMOVPRED);
		if (c.bCopiesPredicate) {
			EXPECT_EQ(psMovp->asArg[0].uType, ZOR_REGTYPE_PREDICATE);
			EXPECT_EQ(psMovp->asArg[0].uNumber, uP);
		} else {
			EXPECT_EQ(psMovp->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
			EXPECT_EQ(psMovp->asArg[0].uNumber, 1U);
		}
		EXPECT_EQ(psMovp->u.psMovp->uWord0, c.uNegWord);
		Reset();
	}
}

TEST_F(IfConvertTest, LimitZeroAndIfExitBranchesChangeNothing)
{
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psE = Blk(psFunc, 0), *psA0 = Blk(psFunc, 1), *psA1 = Blk(psFunc, 2), *psJ = Blk(psFunc, 3);
		// No instruction here writes predicate 0, which the branch reads.
		B.Cond(psE, psA0, psA1, 0);
		// Arms of one move are short enough for a limit of 1, so only the limit of 0 keeps this
		// diamond as it is.
		Filler(psA0, 1);
		Filler(psA1, 1);
		B.Uncond(psA0, psJ);
		B.Uncond(psA1, psJ);
	});
	// With limit 0 the pass must not even look at the branch.
	EXPECT_FALSE(Convert(0));
	// Counts through the state's function list, and an empty list gives 0, so a lost function
	// fails the check instead of being dereferenced.
	EXPECT_EQ(psState->sFuncList.psHead != nullptr ? FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead)->sCfg.uNumBlocks
	                                               : 0U,
	          4U);
}

TEST_F(IfConvertTest, DeepNestingConvertsOnASmallStack)
{
	// 20,000 nested if-then: each level branches into the next or skips to
	// its own join, which flows to the join of the level around it. The
	// empty joins fold into the exit, so every branch's join is the exit
	// and the dominator tree is 20,000 deep. Only the innermost level can
	// flatten: once its body runs under its own predicate, the arm of the
	// level around it holds code under another predicate and stays a branch.
	constexpr ZEL_UINT32 kDepth = 20000;
	FUNC *psFunc = nullptr;
	INST *psBody = nullptr;
	ZEL_UINT32 uInnerPred = 0;
	// Both building and converting run here. A pass that recursed once per nesting level would
	// need 20,000 frames on this stack.
	RunOnSmallStack([&] {
		Ok([&] {
			// Blocks 0 to 19,999 are the heads, 20,000 is the innermost body, 20,001 an empty
			// block after it, and 20,002 to 40,001 the joins from the innermost level outwards.
			psFunc = LongFunc(2 * kDepth + 2);
			ZEL_UINT32 uV = Temp();
			MovTo(Blk(psFunc, 0), uV, Imm(4));
			for (ZEL_UINT32 i = 0; i < kDepth; i++) {
				CODEBLOCK *psHead = Blk(psFunc, static_cast<int>(i));
				CODEBLOCK *psNext = Blk(psFunc, static_cast<int>(i + 1));
				// Joins are numbered from the end: level 0 gets block 40,001, the exit, and level
				// 19,999 gets 20,002.
				CODEBLOCK *psJoin = Blk(psFunc, static_cast<int>(2 * kDepth + 1 - i));
				// Each round overwrites the predicate number, so after the loop it is that of the
				// innermost head.
				TestInst(psHead, IFCOMP, TempArg(uV), Imm(i), TEST_TYPE_GT, &uInnerPred);
				B.Cond(psHead, psNext, psJoin, uInnerPred);
				// Level 0 has no level around it; its join is the exit and gets no successor.
				if (i > 0) {
					B.Uncond(psJoin, Blk(psFunc, static_cast<int>(2 * kDepth + 2 - i)));
				}
			}
			CODEBLOCK *psInner = Blk(psFunc, static_cast<int>(kDepth));
			psBody = Filler(psInner, 1);
			B.Uncond(psInner, Blk(psFunc, static_cast<int>(kDepth + 1)));
			B.Uncond(Blk(psFunc, static_cast<int>(kDepth + 1)), Blk(psFunc, static_cast<int>(kDepth + 2)));
			psState->uMaxALUInstsToFlatten = kAllOnes;
			// The pass is called directly because this code already runs inside Ok, which Convert
			// would enter again.
			EXPECT_TRUE(IfConvert(psState));
		});
	});
	// The heads and the exit remain; the innermost head holds its body.
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, kDepth + 1);
	ZEL_BOOL bNeg = ZEL_TRUE;
	EXPECT_EQ(PredOf(psBody, &bNeg), uInnerPred);
	EXPECT_FALSE(bNeg);
	// The innermost head has absorbed its body and no longer branches, while the head before it
	// still does.
	EXPECT_EQ(psBody->psBlock->eType, CBTYPE_UNCOND);
	EXPECT_EQ(psBody->psBlock->asPreds[0].psDest->eType, CBTYPE_COND);
}

// A branch on an if-exit predicate (the exit of an infinite loop) has no
// predicate register to put on instructions: neither the merge of nested
// conditions, nor the predicate moves, nor the flattening may touch it.
TEST_F(IfConvertTest, IfExitBranchesAreLeftAlone)
{
	for (bool bNested : {false, true}) {
		SCOPED_TRACE(bNested ? "nested condition" : "diamond with a predicate PHI");
		FUNC *psFunc = nullptr;
		CODEBLOCK *psE = nullptr;
		INST *psArmMove = nullptr;
		INST *psPhi = nullptr;
		ZEL_UINT32 uBlocks = 0;
		Ok([&] {
			if (!bNested) {
				psFunc = B.Func(4);
				psE = Blk(psFunc, 0);
				CODEBLOCK *psA0 = Blk(psFunc, 1), *psA1 = Blk(psFunc, 2), *psJ = Blk(psFunc, 3);
				// B.Cond takes a predicate register's number, so a branch on an if-exit predicate
				// has to be set through the general call, which also takes the register type.
				SetBlockConditionalEx(psState, psE, ZOR_REGTYPE_IFEXITPRED, 0, psA0, psA1, ZEL_FALSE, ZEL_FALSE);
				psArmMove = Filler(psA0, 1);
				Filler(psA1, 1);
				B.Uncond(psA0, psJ);
				B.Uncond(psA1, psJ);
				// Constants 1 and 0 are the form that becomes a copy of p in
				// PredicatePhiOfConstantsBecomesPredicateMove, so here only the kind of branch can
				// hold the rewrite back.
				psPhi = B.Phi(psJ, {1, 0});
				SetDest(psState, psPhi, 0, ZOR_REGTYPE_PREDICATE, Pred());
			} else {
				// E on the if-exit predicate -> I / O; I on q -> D / O.
				psFunc = B.Func(5);
				psE = Blk(psFunc, 0);
				CODEBLOCK *psI = Blk(psFunc, 1), *psD = Blk(psFunc, 2), *psO = Blk(psFunc, 3), *psX = Blk(psFunc, 4);
				ZEL_UINT32 uV = Temp(), uQ = 0;
				MovTo(psE, uV, Imm(2));
				// The same shape as the "and" case of the merge test, but with an outer condition
				// that cannot be put on the inner test.
				SetBlockConditionalEx(psState, psE, ZOR_REGTYPE_IFEXITPRED, 0, psI, psO, ZEL_FALSE, ZEL_FALSE);
				psArmMove = TestInst(psI, IFCOMP, TempArg(uV), Imm(0), TEST_TYPE_GT, &uQ);
				B.Cond(psI, psD, psO, uQ);
				Filler(psD, 3);
				Filler(psO, 3);
				B.Uncond(psD, psX);
				B.Uncond(psO, psX);
			}
			uBlocks = psFunc->sCfg.uNumBlocks;
		});
		// The largest limit rules out arm size as the reason for leaving the branch alone.
		EXPECT_FALSE(Convert(kAllOnes));
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, uBlocks);
		ASSERT_EQ(psE->eType, CBTYPE_COND);
		EXPECT_EQ(psE->u.sCond.sPredSrc.uType, ZOR_REGTYPE_IFEXITPRED);
		EXPECT_NE(psArmMove->psBlock, psE);
		EXPECT_TRUE(NoPredicate(psState, psArmMove));
		// Only the diamond has a PHI; in the nested shape the pointer stays null.
		if (psPhi != nullptr) {
			EXPECT_EQ(psPhi->eOpcode, IPHI);
		}
		Reset();
	}
}

class PredicateSelectTest : public IfConvertTest {
protected:
	// The combining cases mark each float test as low precision, so a row that is refused is
	// refused for something else it sets.
	INST *LowTest(CODEBLOCK *psBlock, const ARG &sA, const ARG &sB, TEST_TYPE eTest, ZEL_UINT32 *puPred)
	{
		INST *psInst = TestInst(psBlock, IFCOMP, sA, sB, eTest, puPred);
		SetInstFlag(psInst, INST_LOW_PRECISION, ZEL_TRUE);
		return psInst;
	}
};

TEST_F(PredicateSelectTest, CombinePredicateWritesRewritesAndRefuses)
{
	// kSat stands for the closed range, 0 <= x <= 1, which is the same as x == sat(x): 0.5
	// saturates to itself, 2 to 1 and -1 to 0. kMul stands for the open range, 0 < x < 1, which is
	// the same as x > x * x: 0.5 > 0.25 holds, while 1 > 1, 0 > 0 and 2 > 4 do not. kNone means
	// the pair must stay.
	enum Kind { kSat, kMul, kNone };
	struct Case {
		const char *pchName;
		TEST_TYPE eFirst;
		ZEL_UINT32 uFirstConst;
		TEST_TYPE eSecond;
		ZEL_UINT32 uSecondConst;
		bool bPrecise;
		bool bConstFirst;
		Kind eExpect;
	};
	// The bounds may come in either order, and with the constant on either side. Refused are a
	// second test marked precise, one strict bound with one that is not, which fits neither form,
	// and an upper bound of 2.0, whose encoding is 0x40000000.
	const Case asCases[] = {
	    {"x<=1, x>=0", TEST_TYPE_LTE, kOne, TEST_TYPE_GTE, 0, false, false, kSat},
	    {"x>=0, x<=1", TEST_TYPE_GTE, 0, TEST_TYPE_LTE, kOne, false, false, kSat},
	    {"x<1, x>0", TEST_TYPE_LT, kOne, TEST_TYPE_GT, 0, false, false, kMul},
	    {"1>x (mirrored), x>0", TEST_TYPE_GT, kOne, TEST_TYPE_GT, 0, false, true, kMul},
	    {"precise", TEST_TYPE_LTE, kOne, TEST_TYPE_GTE, 0, true, false, kNone},
	    {"x<=1, x>0", TEST_TYPE_LTE, kOne, TEST_TYPE_GT, 0, false, false, kNone},
	    {"x<=2, x>=0", TEST_TYPE_LTE, 0x40000000U, TEST_TYPE_GTE, 0, false, false, kNone},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pchName);
		INST *psT1 = nullptr;
		INST *psUse = nullptr;
		ZEL_UINT32 uX = 0, uP = 0, uP2 = 0;
		Ok([&] {
			FUNC *psFunc = B.Func(1);
			CODEBLOCK *psBlk = Blk(psFunc, 0);
			uX = Temp();
			MovTo(psBlk, uX, Imm(9));
			if (c.bConstFirst) {
				psT1 = LowTest(psBlk, Imm(c.uFirstConst), TempArg(uX), c.eFirst, &uP);
			} else {
				psT1 = LowTest(psBlk, TempArg(uX), Imm(c.uFirstConst), c.eFirst, &uP);
			}
			INST *psT2 = LowTest(psBlk, TempArg(uX), Imm(c.uSecondConst), c.eSecond, &uP2);
			// The second test runs only where p holds and otherwise keeps p, which is false there,
			// so its result is the "and" of both tests.
			SetPredSrc(psState, psT2, uP, ZEL_FALSE);
			SetPartialDestReg(psState, psT2, 0, ZOR_REGTYPE_PREDICATE, uP);
			if (c.bPrecise) {
				SetInstFlag(psT2, INST_PRECISE0, ZEL_TRUE);
			}
			psUse = B.Inst(IMOVPRED);
			SetDest(psState, psUse, 0, ZOR_REGTYPE_PREDICATE, Pred());
			SetSrc(psState, psUse, 0, ZOR_REGTYPE_PREDICATE, uP2);
			AppendInst(psState, psBlk, psUse);
			CombinePredicateWrites(psState);
		});
		// Looks for whatever writes the pair's result now. After a combination that is the first
		// test, rewritten to write the second one's predicate.
		INST *psDef = UseDefGetDefInst(psState, ZOR_REGTYPE_PREDICATE, uP2, nullptr);
		ASSERT_NE(psDef, nullptr);
		if (c.eExpect == kNone) {
			EXPECT_NE(psDef, psT1);
		} else {
			EXPECT_EQ(psDef, psT1);
			EXPECT_TRUE(NoPredicate(psState, psT1));
			// Holds for the mirrored row too, where the constant was the first operand: the
			// rewritten test has x there.
			EXPECT_EQ(psT1->asArg[0].uNumber, uX);
			EXPECT_EQ(GetInstTestType(psState, psT1), c.eExpect == kSat ? TEST_TYPE_EQ : TEST_TYPE_GT);
			INST *psY = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psT1->asArg[1].uNumber, nullptr);
			ASSERT_NE(psY, nullptr);
			EXPECT_EQ(psY->eOpcode, c.eExpect == kSat ? IFSAT01 : IFMUL);
			EXPECT_EQ(psY->asArg[0].uNumber, uX);
			// The saturated value or product is read by the test, so it must be placed before it.
			EXPECT_EQ(GetNextInst(psY), psT1);
		}
		Reset();
	}
}

// The mask pair M = (x >= 0) ? C : 0 with C = mask(x <= 1) becomes one
// comparison that writes M's result in C's place; C's own result is then
// gone, so a second reader of it must keep the pair as it is.
TEST_F(PredicateSelectTest, CombinePredicateWritesKeepsAMaskThatOthersRead)
{
	for (bool bOtherReader : {false, true}) {
		SCOPED_TRACE(bOtherReader ? "mask read elsewhere" : "mask read only by the move");
		INST *psComp = nullptr, *psMovc = nullptr, *psOther = nullptr;
		ZEL_UINT32 uX = 0, uMask = 0, uResult = 0;
		Ok([&] {
			FUNC *psFunc = B.Func(1);
			CODEBLOCK *psBlk = Blk(psFunc, 0);
			uX = Temp();
			uMask = Temp();
			uResult = Temp();
			// The encoding of 0.5, a value inside the range.
			MovTo(psBlk, uX, Imm(0x3F000000U));
			psComp = B.Inst(IFCOMPBOOL);
			SetDest(psState, psComp, 0, ZOR_REGTYPE_TEMP, uMask);
			SetSrc(psState, psComp, 0, ZOR_REGTYPE_TEMP, uX);
			SetSrc(psState, psComp, 1, ZOR_REGTYPE_IMMEDIATE, kOne);
			SetInstTestType(psState, psComp, TEST_TYPE_LTE);
			SetInstFlag(psComp, INST_LOW_PRECISION, ZEL_TRUE);
			AppendInst(psState, psBlk, psComp);
			psMovc = B.Inst(IMOVC);
			SetDest(psState, psMovc, 0, ZOR_REGTYPE_TEMP, uResult);
			// Operands 0 and 1 are compared; operand 2 is the result where the test holds and
			// operand 3 where it does not.
			SetSrc(psState, psMovc, 0, ZOR_REGTYPE_TEMP, uX);
			SetSrc(psState, psMovc, 1, ZOR_REGTYPE_IMMEDIATE, 0);
			SetSrc(psState, psMovc, 2, ZOR_REGTYPE_TEMP, uMask);
			SetSrc(psState, psMovc, 3, ZOR_REGTYPE_IMMEDIATE, 0);
			SetInstTestType(psState, psMovc, TEST_TYPE_GTE);
			SetInstFlag(psMovc, INST_LOW_PRECISION, ZEL_TRUE);
			AppendInst(psState, psBlk, psMovc);
			MovTo(psBlk, Temp(), TempArg(uResult));
			if (bOtherReader) {
				psOther = MovTo(psBlk, Temp(), TempArg(uMask));
			}
			CombinePredicateWrites(psState);
		});
		INST *psResultDef = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uResult, nullptr);
		if (!bOtherReader) {
			// result = (x == sat(x)), written by the former mask comparison.
			EXPECT_EQ(psResultDef, psComp);
			EXPECT_EQ(GetInstTestType(psState, psComp), TEST_TYPE_EQ);
			INST *psSat = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psComp->asArg[1].uNumber, nullptr);
			ASSERT_NE(psSat, nullptr);
			EXPECT_EQ(psSat->eOpcode, IFSAT01);
			EXPECT_EQ(psSat->asArg[0].uNumber, uX);
		} else {
			EXPECT_EQ(psResultDef, psMovc);
			// Both instructions must be as they were built, down to the test and its constant, or
			// the other reader would get a different value.
			EXPECT_EQ(UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uMask, nullptr), psComp);
			EXPECT_EQ(psOther->asArg[0].uNumber, uMask);
			EXPECT_EQ(GetInstTestType(psState, psComp), TEST_TYPE_LTE);
			EXPECT_TRUE(IfConv_IsImmediateValue(&psComp->asArg[1], kOne));
		}
		Reset();
	}
}

TEST_F(PredicateSelectTest, PredicatedMovesBecomeConditionalMoves)
{
	// Pair form: t1 = a; t2 = b under !p keeping t1  ->  t2 = p ? a : b.
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlk = Blk(psFunc, 0);
		ZEL_UINT32 uX = Temp(), uP = 0, uT1 = Temp(), uT2 = Temp();
		MovTo(psBlk, uX, Imm(9));
		TestInst(psBlk, IFCOMP, TempArg(uX), Imm(0), TEST_TYPE_GT, &uP);
		INST *psX = MovTo(psBlk, uT1, Imm(11));
		INST *psY = MovTo(psBlk, uT2, Imm(22));
		SetPredSrc(psState, psY, uP, ZEL_TRUE);
		SetPartialDestReg(psState, psY, 0, ZOR_REGTYPE_TEMP, uT1);
		MovTo(psBlk, Temp(), TempArg(uT2));
		// A second reader of p rules out the mask form.
		INST *psPredReader = B.Inst(IMOVPRED);
		SetDest(psState, psPredReader, 0, ZOR_REGTYPE_PREDICATE, Pred());
		SetSrc(psState, psPredReader, 0, ZOR_REGTYPE_PREDICATE, uP);
		AppendInst(psState, psBlk, psPredReader);
		// Called on the unpredicated first move; the predicated partner is found from it. Where p
		// holds t2 keeps t1, which is 11, and where it fails it becomes 22.
		EXPECT_EQ(ConvertPredicatedMovesToMovc(psState, psX), static_cast<ZEL_UINT32>(IMOVC_PRED));
		INST *psMovc = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uT2, nullptr);
		ASSERT_NE(psMovc, nullptr);
		EXPECT_EQ(psMovc->eOpcode, IMOVC_PRED);
		EXPECT_EQ(psMovc->asArg[0].uNumber, uP);
		// Operand 0 is the predicate, 1 the value where it holds and 2 the value where it fails.
		// Because the second move ran under the negated predicate, its value comes last.
		EXPECT_EQ(SrcValues(psMovc)[1], 11U);
		EXPECT_EQ(SrcValues(psMovc)[2], 22U);
		EXPECT_TRUE(NoPredicate(psState, psMovc));
		B.ReleaseAll();
	});
}

TEST_F(PredicateSelectTest, PredicatedMovesSelectByAMaskChain)
{
	// Single form through a two-test chain with mask forms: t = a under p
	// keeping o, where p = (x > 0) and (x < 8)  ->  a mask chain and IMOVC_I32.
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlk = Blk(psFunc, 0);
		ZEL_UINT32 uX = Temp(), uP = 0, uQ = 0, uT = Temp(), uO = Temp();
		MovTo(psBlk, uX, Imm(9));
		MovTo(psBlk, uO, Imm(1));
		TestInst(psBlk, IICOMP32, TempArg(uX), Imm(0), TEST_TYPE_GT, &uQ);
		INST *psT0 = TestInst(psBlk, IICOMP32, TempArg(uX), Imm(8), TEST_TYPE_LT, &uP);
		// Chains the tests: p is computed only where q holds and otherwise keeps q, which is
		// false.
		SetPredSrc(psState, psT0, uQ, ZEL_FALSE);
		SetPartialDestReg(psState, psT0, 0, ZOR_REGTYPE_PREDICATE, uQ);
		INST *psX = MovTo(psBlk, uT, Imm(5));
		SetPredSrc(psState, psX, uP, ZEL_FALSE);
		SetPartialDestReg(psState, psX, 0, ZOR_REGTYPE_TEMP, uO);
		MovTo(psBlk, Temp(), TempArg(uT));
		// For x = 9 the first mask is all ones, but 9 < 8 fails, so the chain gives 0 and t takes
		// o. For x = 5 the chain keeps all ones and t becomes 5.
		EXPECT_EQ(ConvertPredicatedMovesToMovc(psState, psX), static_cast<ZEL_UINT32>(IMOVC_I32));
		INST *psMovc = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uT, nullptr);
		ASSERT_NE(psMovc, nullptr);
		EXPECT_EQ(psMovc->eOpcode, IMOVC_I32);
		EXPECT_EQ(GetInstTestType(psState, psMovc), TEST_TYPE_NEQ);
		EXPECT_EQ(psMovc->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(psMovc->asArg[2].uNumber, 5U);
		EXPECT_EQ(psMovc->asArg[3].uNumber, uO);
		// mask = (x < 8) ? mask(x > 0) : 0
		INST *psAnd = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psMovc->asArg[0].uNumber, nullptr);
		ASSERT_NE(psAnd, nullptr);
		EXPECT_EQ(psAnd->eOpcode, IMOVC_I32);
		EXPECT_EQ(GetInstTestType(psState, psAnd), TEST_TYPE_LT);
		EXPECT_EQ(psAnd->asArg[3].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psAnd->asArg[3].uNumber, 0U);
		INST *psMask = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psAnd->asArg[2].uNumber, nullptr);
		ASSERT_NE(psMask, nullptr);
		EXPECT_EQ(psMask->eOpcode, IICOMPMASK32);
		EXPECT_EQ(GetInstTestType(psState, psMask), TEST_TYPE_GT);
	});
	// The second shape needs fresh register tables with use/def chains.
	Reset();
	// One integer test selecting all ones and 0: the mask alone remains.
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlk = Blk(psFunc, 0);
		ZEL_UINT32 uX = Temp(), uP = 0, uT = Temp();
		MovTo(psBlk, uX, Imm(9));
		TestInst(psBlk, IUCOMP32, TempArg(uX), Imm(3), TEST_TYPE_GTE, &uP);
		INST *psX = MovTo(psBlk, uT, Imm(kAllOnes));
		SetPredSrc(psState, psX, uP, ZEL_FALSE);
		// The value kept where p fails is a constant, not a register: t is all ones or 0, which is
		// just what a mask comparison yields.
		SetPartialDestReg(psState, psX, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		INST *psReader = MovTo(psBlk, Temp(), TempArg(uT));
		// The result names the kind of select that was chosen, here by mask, even though no
		// IMOVC_I32 is left at the end.
		EXPECT_EQ(ConvertPredicatedMovesToMovc(psState, psX), static_cast<ZEL_UINT32>(IMOVC_I32));
		// Goes through the reader's operand and not uT, so the check holds whichever register the
		// mask ends up in.
		INST *psMask = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psReader->asArg[0].uNumber, nullptr);
		ASSERT_NE(psMask, nullptr);
		EXPECT_EQ(psMask->eOpcode, IUCOMPMASK32);
		EXPECT_EQ(GetInstTestType(psState, psMask), TEST_TYPE_GTE);
		B.ReleaseAll();
	});
}

// A move with no predicate and no predicated partner offers nothing to select between, and 0
// reports that nothing was converted.
TEST_F(PredicateSelectTest, UnpartneredUnpredicatedMoveStays)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		INST *psX = MovTo(Blk(psFunc, 0), Temp(), Imm(1));
		EXPECT_EQ(ConvertPredicatedMovesToMovc(psState, psX), 0U);
		B.ReleaseAll();
	});
}

TEST_F(PredicateSelectTest, MaskOpcodesAndTheAbortForATestWithout)
{
	// An opcode that is not a test has no mask form, and the lookup says so with IINVALID;
	// building a mask from one aborts, as the end of this test shows.
	EXPECT_EQ(GetCompMaskOpcode(IMOV), IINVALID);
	EXPECT_EQ(GetCompMaskOpcode(IFCOMP), IFCOMPBOOL);
	EXPECT_EQ(GetCompMaskOpcode(ICOMP235), ICOMPMASK225);
	INST *psMov = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		psMov = MovTo(Blk(psFunc, 0), Temp(), Imm(1));
	});
	// Uses Run and not Ok because an abort is what is expected here, and its code is checked.
	ZEL_INT32 eCode = S.Run([&] {
		ARG sDest = TempArg(Temp());
		IfConv_MakeCompMaskInst(psState, psMov, &sDest);
	});
	EXPECT_EQ(eCode, TV_ERR_INTERNAL);
}

} // namespace
