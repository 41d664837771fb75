// Copying instructions, their total order and the move builders.
#include <vector>

#include "cfg/walk.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/simplify.h"
#include "ir/srcmod.h"
#include "ir/weak_ref.h"
#include "support/ir_block_fixture.h"

namespace {

// Checks how instructions are duplicated, compared and turned into moves, using small graphs made
// with the builder B. Where register links matter, a test first picks SSA or non-SSA form through
// Chains, because that decides whether a copy may define the same register again. Library calls
// run inside Ok, while Abort returns the text of an assertion that is expected to fire. Several
// tests finish by comparing CheckUseDefChains with an empty string, so a stale or doubled link
// fails the test even when the instruction's own fields look right.
class InstCopyTest : public IrBlockTest {
protected:
	// The comparators are held to a sign and not to a magnitude: a result of -7 becomes -1, which
	// lets the tests state exact expectations.
	int Sign(ZEL_INT32 i) { return i < 0 ? -1 : (i > 0 ? 1 : 0); }

	int Cmp(const INST *psA, const INST *psB) { return Sign(CompareInst(psState, psA, psB)); }
	// The pointer comparator receives the addresses of two pointers, as a sort callback does, so
	// the helper passes the addresses of its own parameters.
	int CmpPtrs(INST *psA, INST *psB) { return Sign(CompareInstPtrs(psState, &psA, &psB)); }

	// An IFADD with two temporary sources, a destination and some modifiers.
	INST *MakeAdd(CODEBLOCK *psBlock, ZEL_UINT32 uSrc0, ZEL_UINT32 uSrc1)
	{
		INST *psInst = B.Inst(IFADD);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, Temp());
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc0);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uSrc1);
		SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		// A null block leaves the instruction loose. The append comes last, when the operands are
		// already in place.
		if (psBlock != nullptr) {
			AppendInst(psState, psBlock, psInst);
		}
		return psInst;
	}
};

// In SSA form a register has a single definition, so the copy gets a dummy destination while its
// sources, old destination, predicate, flags and fences carry over.
TEST_F(InstCopyTest, CopyInSSAFormHasNoDestinationsButEverythingElse)
{
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		ZEL_UINT32 uA = Temp(), uB = Temp(), uOld = Temp(), uP = Pred();
		INST *psSrc = MakeAdd(psBlock, uA, uB);
		SetPartialDestReg(psState, psSrc, 0, ZOR_REGTYPE_TEMP, uOld);
		SetPredSrc(psState, psSrc, uP, ZEL_TRUE);
		SetInstFlag(psSrc, INST_LOW_PRECISION, ZEL_TRUE);
		// The values 5, 3 and 17 differ from one another, so a field copied from the wrong place
		// shows up.
		psSrc->uStallFenceMask = 5;
		psSrc->sSetFence.uNum = 3;
		psSrc->sSrcPosition.uSrcLine = 17;

		INST *psCopy = CopyInst(psState, psSrc);
		EXPECT_EQ(psCopy->psBlock, nullptr);
		EXPECT_EQ(psCopy->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		ASSERT_NE(psCopy->apsOldDest[0], nullptr);
		EXPECT_EQ(psCopy->apsOldDest[0]->uNumber, uOld);
		EXPECT_EQ(SrcValues(psCopy), (std::vector<ZEL_UINT32>{uA, uB}));
		EXPECT_TRUE(GetNegateModifier(psState, psCopy, 1));
		EXPECT_TRUE(GetInstFlag(psCopy, INST_LOW_PRECISION));
		// The negation was passed to SetPredSrc as an argument but is kept as an instruction flag,
		// so it has to travel with the flags.
		EXPECT_TRUE(GetInstFlag(psCopy, INST_PRED_NEG));
		EXPECT_EQ(psCopy->sPredSrc.uNumber, uP);
		EXPECT_EQ(psCopy->uStallFenceMask, 5U);
		EXPECT_EQ(psCopy->sSetFence.uNum, 3U);
		EXPECT_EQ(psCopy->sSrcPosition.uSrcLine, 17);
		// The copy lacks the original's destination and block, yet both orders still call the two
		// equal.
		EXPECT_EQ(Cmp(psCopy, psSrc), 0);
		EXPECT_EQ(CmpPtrs(psCopy, psSrc), 0);
		// One entry belongs to the original and one to the copy, both reading uA as source 0.
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uA), "src:0 src:0");
		EXPECT_EQ(CheckUseDefChains(psState), "");

		// Keeping its debug data does not link the destination a second time either.
		INST *psDbgCopy = CopyInstWithDestDebugData(psState, psSrc);
		EXPECT_EQ(psDbgCopy->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		EXPECT_EQ(CheckUseDefChains(psState), "");
	});
}

TEST_F(InstCopyTest, CopyOutsideSSAFormDefinesTheSameRegisters)
{
	Chains(false);
	Ok([&] {
		INST *psSrc = MakeAdd(nullptr, Temp(), Temp());
		// Forty arguments push the grouping bits past the first 32: bit 35 would be lost by a copy
		// that took one 32-bit word, and bit 34 checks that its neighbours stay clear.
		SetArgumentCount(psState, psSrc, 40);
		SetBit(psSrc->sArgGrouped.puVec, 35, ZEL_TRUE);
		SetBit(psSrc->sArgGrouped.puVec, 2, ZEL_TRUE);
		INST *psCopy = CopyInstWithDestDebugData(psState, psSrc);
		EXPECT_TRUE(EqualArgs(&psCopy->asDest[0], &psSrc->asDest[0]));
		// Neither instruction reads this register, so the count of 2 stands for two definitions,
		// which is legal outside SSA form.
		EXPECT_EQ(Chain(ZOR_REGTYPE_TEMP, psSrc->asDest[0].uNumber)->uUseDefCount, 2U);
		EXPECT_EQ(psCopy->uArgumentCount, 40U);
		EXPECT_TRUE(GetBit(psCopy->sArgGrouped.puVec, 35));
		EXPECT_TRUE(GetBit(psCopy->sArgGrouped.puVec, 2));
		EXPECT_FALSE(GetBit(psCopy->sArgGrouped.puVec, 34));
		// The bit vectors must be separate storage, or regrouping the arguments of one instruction
		// would change the other.
		EXPECT_NE(psCopy->sArgGrouped.puVec, psSrc->sArgGrouped.puVec);
		EXPECT_EQ(CheckUseDefChains(psState), "");
	});
}

// Field k is set one way and the fields after it the opposite way, so the sign of the result tells
// which field decided. The table must therefore list the fields in the comparator's order of
// precedence.
TEST_F(InstCopyTest, EachComparedFieldBreaksEqualityAndEarlierFieldsDecideFirst)
{
	Chains(false);
	Ok([&] {
		// The source cases rely on the second register number being higher than the first.
		ZEL_UINT32 uLow = Temp(), uHigh = Temp();
		// Each sets one field of A and B so that A orders after B (iDir 1) or before it (-1).
		typedef std::function<void(INST *, INST *, int)> FIELD;
		// Returns the instruction that should receive the greater value: A for a positive
		// direction, B otherwise. The opcode row negates the direction because IFFLUSHDENORM
		// orders before IFADD.
		auto fnPick = [](int iDir, INST *psA, INST *psB) { return iDir > 0 ? psA : psB; };
		const std::vector<std::pair<const char *, FIELD>> asFields = {
		    {"opcode", [&](INST *psA, INST *psB, int iDir) { ModifyOpcode(psState, fnPick(-iDir, psA, psB), IFFLUSHDENORM); }},
		    {"low precision", [&](INST *psA, INST *psB, int iDir) { SetInstFlag(fnPick(iDir, psA, psB), INST_LOW_PRECISION, 1); }},
		    {"parameters", [&](INST *psA, INST *psB, int iDir) { fnPick(iDir, psA, psB)->u.psModifier->asSrcMod[0].bAbsolute = 1; }},
		    {"sources", [&](INST *psA, INST *psB, int iDir) { SetSrc(psState, fnPick(iDir, psA, psB), 1, ZOR_REGTYPE_TEMP, uHigh); }},
		};
		for (size_t k = 0; k < asFields.size(); k++) {
			for (int iDir : {1, -1}) {
				INST *psA = B.Inst(IFADD);
				SetSrc(psState, psA, 0, ZOR_REGTYPE_TEMP, uLow);
				SetSrc(psState, psA, 1, ZOR_REGTYPE_TEMP, uLow);
				INST *psB = CopyInst(psState, psA);
				ASSERT_EQ(Cmp(psA, psB), 0);
				// For k = 1 and iDir = 1, A gets the low precision flag while B gets the absolute
				// modifier and the higher source. The expected result is 1, as the flag is
				// compared before both.
				asFields[k].second(psA, psB, iDir);
				// Every later field pulls the other way, and loses.
				for (size_t j = k + 1; j < asFields.size(); j++) {
					asFields[j].second(psA, psB, -iDir);
				}
				EXPECT_EQ(Cmp(psA, psB), iDir) << asFields[k].first;
				// Swapping the operands must flip the sign, since a sort depends on that symmetry.
				EXPECT_EQ(Cmp(psB, psA), -iDir) << asFields[k].first;
			}
		}
		// The argument count before the sources (the modifier types refuse to
		// compare different counts, so an opcode without a record shows it).
		for (int iDir : {1, -1}) {
			INST *psA = B.Inst(IAND);
			SetSrc(psState, psA, 0, ZOR_REGTYPE_TEMP, uLow);
			INST *psB = CopyInst(psState, psA);
			// With iDir = 1, A has three arguments and B has the higher source 0, so a result of 1
			// shows that the count is looked at first.
			SetArgumentCount(psState, fnPick(iDir, psA, psB), 3);
			SetSrc(psState, fnPick(-iDir, psA, psB), 0, ZOR_REGTYPE_TEMP, uHigh);
			EXPECT_EQ(Cmp(psA, psB), iDir);
		}
		// Opcodes without a low-precision form ignore the flag.
		INST *psMov = B.Inst(IMOV);
		INST *psMov2 = CopyInst(psState, psMov);
		SetInstFlag(psMov2, INST_LOW_PRECISION, ZEL_TRUE);
		EXPECT_EQ(Cmp(psMov, psMov2), 0);
	});
}

TEST_F(InstCopyTest, DestinationsPredicatesAndPositionsTakeNoPartUnlessTheyMust)
{
	Chains(false);
	Ok([&] {
		INST *psA = MakeAdd(nullptr, Temp(), Temp());
		INST *psB = CopyInst(psState, psA);
		SetDest(psState, psB, 0, ZOR_REGTYPE_TEMP, Temp());
		SetPredSrc(psState, psB, Pred(), ZEL_FALSE);
		psB->sSrcPosition.uSrcLine = 99;
		SetInstFlag(psB, INST_PRECISE0, ZEL_TRUE);
		EXPECT_EQ(Cmp(psA, psB), 0);
		// Equal but for the predicates: the pointer order ignores them too...
		EXPECT_EQ(CmpPtrs(psA, psB), 0);
		// ...unless old destinations were compared,
		ZEL_UINT32 uOld = Temp();
		// Only A has an old destination now, which places it after B.
		SetPartialDestReg(psState, psA, 0, ZOR_REGTYPE_TEMP, uOld);
		EXPECT_EQ(CmpPtrs(psA, psB), 1);
		SetPartialDestReg(psState, psB, 0, ZOR_REGTYPE_TEMP, uOld);
		// With equal old destinations the predicates come into play. Just the inequality is
		// checked, not which one goes first.
		EXPECT_NE(CmpPtrs(psA, psB), 0);
		ClearPredicate(psState, psB);
		EXPECT_EQ(CmpPtrs(psA, psB), 0);
		// ...or the instructions load from memory.
		INST *psLoad = B.Inst(ILD);
		INST *psLoad2 = CopyInst(psState, psLoad);
		SetPredSrc(psState, psLoad2, Pred(), ZEL_FALSE);
		EXPECT_EQ(Cmp(psLoad, psLoad2), 0);
		// For loads the unpredicated instruction goes first, even though the plain comparison
		// finds the two equal.
		EXPECT_EQ(CmpPtrs(psLoad, psLoad2), -1);
		// An unused destination takes no part in the old-destination comparison.
		SetDestUnused(psState, psA, 0);
		SetPartialDestReg(psState, psB, 0, ZOR_REGTYPE_TEMP, Temp());
		// The old destinations differ again, but marking A's destination unused is enough to leave
		// them out, although B's is still in use.
		EXPECT_EQ(CmpPtrs(psA, psB), 0);
	});
}

// A phi's sources are tied to the incoming edges of its block, so the same values in another block
// do not make the same phi.
TEST_F(InstCopyTest, PhisAreEqualOnlyWithinOneBlock)
{
	Chains(false);
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 1), B.Block(psFunc, 2));
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		INST *psPhi1 = B.Phi(B.Block(psFunc, 2), {4, 5});
		INST *psPhi2 = B.Phi(B.Block(psFunc, 2), {4, 5});
		INST *psPhi3 = B.Phi(B.Block(psFunc, 1), {4});
		// Block 1 has a single predecessor. The extra source gives this phi the same argument list
		// as the others, leaving the block as the difference, and the last statement takes it away
		// again.
		SetArgumentCount(psState, psPhi3, 2);
		SetSrc(psState, psPhi3, 1, ZOR_REGTYPE_IMMEDIATE, 5);
		EXPECT_EQ(Cmp(psPhi1, psPhi2), 0);
		EXPECT_EQ(Cmp(psPhi3, psPhi1), -1);
		EXPECT_EQ(Cmp(psPhi1, psPhi3), 1);
		SetArgumentCount(psState, psPhi3, 1);
	});
}

TEST_F(InstCopyTest, ArgumentEqualityAndOrder)
{
	Ok([&] {
		ARG sA = Arg(ZOR_REGTYPE_TEMP, 5), sB = Arg(ZOR_REGTYPE_IMMEDIATE, 5), sC = Arg(ZOR_REGTYPE_TEMP, 6);
		ARG sD = sA;
		sD.uArrayOffset = 1;
		sD.psRegister = nullptr;
		ARG sE = sA;
		// The register pointer takes no part in equality or order, whereas the array offset set in
		// sD does.
		sE.psRegister = nullptr;
		EXPECT_TRUE(EqualArgs(&sA, &sE));
		EXPECT_FALSE(EqualArgs(&sA, &sB));
		// Comparing numbers ignores the register type, so temporary 5 matches immediate 5, but the
		// array offset still counts.
		EXPECT_TRUE(EqualArgNumbers(&sA, &sB));
		EXPECT_FALSE(EqualArgNumbers(&sA, &sD));
		EXPECT_EQ(CompareArgs(&sA, &sB), -1);
		EXPECT_EQ(CompareArgs(&sC, &sA), 1);
		EXPECT_EQ(CompareArgs(&sA, &sD), -1);
		EXPECT_EQ(CompareArgs(&sA, &sE), 0);
		ARG sBig = Arg(ZOR_REGTYPE_IMMEDIATE, 0xFFFFFFF0U);
		// Numbers compare as unsigned: read as signed, 0xFFFFFFF0 would be -16 and would sort
		// before 5.
		EXPECT_EQ(CompareArgs(&sB, &sBig), -1);
	});
}

TEST_F(InstCopyTest, MoveBuilders)
{
	Chains(false);
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		ARG sPred = Arg(ZOR_REGTYPE_PREDICATE, Pred()), sTemp = Arg(ZOR_REGTYPE_TEMP, Temp());
		INST *psPos = B.Append(psBlock, INOP);
		psPos->sSrcPosition.uSrcLine = 4;
		// The destination's type selects the opcode: a predicate destination gives IMOVPRED, while
		// the predicate source further down still gives IMOV. A null source is accepted here.
		INST *psMovPred = CreateMoveInst(psState, &sPred, nullptr, psPos);
		EXPECT_EQ(psMovPred->eOpcode, IMOVPRED);
		EXPECT_EQ(psMovPred->asDest[0].uNumber, sPred.uNumber);
		EXPECT_EQ(psMovPred->sSrcPosition.uSrcLine, 4);
		INST *psMov = CreateMoveInst(psState, &sTemp, &sPred, nullptr);
		EXPECT_EQ(psMov->eOpcode, IMOV);
		EXPECT_EQ(psMov->uDestCount, 1U);
		EXPECT_TRUE(EqualArgs(&psMov->asArg[0], &sPred));
		EXPECT_EQ(psMov->psBlock, nullptr);

		ARG sHalf = Arg(ZOR_REGTYPE_TEMP, Temp()), sData = Arg(ZOR_REGTYPE_TEMP, Temp());
		INST *psPack = CreatePCKMASKInst(psState, psBlock, psPos, psPos, &sHalf, 1, &sData, nullptr);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psPack, psPos}));
		EXPECT_EQ(psPack->u.psPckMask->uDestElem, 1U);
		// The data for element 1 goes into source 1, and the other source is marked unused.
		EXPECT_EQ(psPack->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
		EXPECT_TRUE(EqualArgs(&psPack->asArg[1], &sData));
		EXPECT_TRUE(EqualArgs(&psPack->asDest[0], &sHalf));
		EXPECT_EQ(CheckUseDefChains(psState), "");
	});
}

TEST_F(InstCopyTest, SplittingADestinationIntoAMove)
{
	Chains(true);
	// Declared outside the body because the abort check at the end needs the same instruction.
	INST *psInst = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		psInst = B.Inst(IUADD32);
		ZEL_UINT32 uD1 = Temp(), uOld = Temp(), uP = Pred();
		SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, uD1);
		SetPartialDestReg(psState, psInst, 1, ZOR_REGTYPE_TEMP, uOld);
		SetPredSrc(psState, psInst, uP, ZEL_TRUE);
		AppendInst(psState, psBlock, psInst);
		SIMPLIFY_WORKLIST sList = {};
		INST *psMove = SplitDestIntoMove(psState, psInst, 1, &sList);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psMove, psInst}));
		EXPECT_EQ(psMove->eOpcode, IMOV);
		EXPECT_EQ(psMove->asDest[0].uNumber, uD1);
		EXPECT_EQ(Chain(ZOR_REGTYPE_TEMP, uD1)->psDef, &psMove->asDestUseDef[0]);
		// The move has taken over the single definition of uD1, so the instruction must give it
		// up.
		EXPECT_EQ(psInst->asDest[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		ASSERT_NE(psMove->apsOldDest[0], nullptr);
		EXPECT_EQ(psMove->apsOldDest[0]->uNumber, uOld);
		EXPECT_NE(psInst->apsOldDest[1], nullptr);
		EXPECT_EQ(psMove->sPredSrc.uNumber, uP);
		// The move's source is left as a dummy for the caller to fill in. The old destination, by
		// contrast, is now on both instructions.
		EXPECT_EQ(psMove->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		EXPECT_EQ(sList.sList.psHead, &psMove->sLocalListEntry);
		// The worklist is a local variable, so the move has to be unlinked before the list goes
		// out of scope and leaves a dangling entry.
		RemoveFromListFixItrs(&sList.sList, &psMove->sLocalListEntry);
		EXPECT_EQ(CheckUseDefChains(psState), "");
	});
	EXPECT_EQ(Abort([&] { SplitDestIntoMove(psState, psInst, 2, nullptr); }),
	          "uCopyFromDestIdx < psCopyFromInst->uDestCount");
}

TEST_F(InstCopyTest, OldDestinationMovesCarryKeptValuesIntoTheDestinations)
{
	Chains(false);
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		INST *psInst = B.Inst(IUADD32);
		ZEL_UINT32 uD0 = Temp(), uD1 = Temp(), uOld = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uD0);
		SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, uD1);
		// Destination 0 keeps its own register: nothing to carry.
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uD0);
		SetPartialDestReg(psState, psInst, 1, ZOR_REGTYPE_TEMP, uOld);
		AppendInst(psState, psBlock, psInst);
		WEAK_REF_LIST sMoves = {nullptr, nullptr};
		// Unpredicated, the instruction writes both destinations whole: no old value is kept.
		InsertOldDestMoves(psState, psInst, &sMoves);
		EXPECT_EQ(BlockInsts(psBlock).size(), 1U);
		// A predicate makes the writes conditional. When it is false, uD1 must still end up with
		// the old value, hence a move in front of the instruction.
		SetPredSrc(psState, psInst, Pred(), ZEL_FALSE);
		InsertOldDestMoves(psState, psInst, &sMoves);
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		ASSERT_EQ(apsInsts.size(), 2U);
		INST *psMove = apsInsts[0];
		EXPECT_EQ(psMove->eOpcode, IMOV);
		EXPECT_EQ(psMove->asDest[0].uNumber, uD1);
		EXPECT_EQ(psMove->asArg[0].uNumber, uOld);
		INST *psListed = nullptr;
		CODEBLOCK *psNoBlock = nullptr;
		EXPECT_TRUE(WeakRefListPop(psState, &sMoves, &psListed, &psNoBlock));
		EXPECT_EQ(psListed, psMove);
		// The second pop finds nothing: one move was listed, and the earlier call without a
		// predicate added none.
		EXPECT_FALSE(WeakRefListPop(psState, &sMoves, &psListed, &psNoBlock));
		RemoveAndFreeInst(psState, psInst);
		EXPECT_EQ(CheckUseDefChains(psState), "");
	});
}

} // namespace
