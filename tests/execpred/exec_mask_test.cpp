/*
 * Builds tiny control-flow graphs by hand and checks how execution-mask (CND) instructions are
 * emitted into them, walked over and removed again. The fixture makes a function bound to a
 * program, EmitCndInst adds instructions to its blocks, and the tests then read the raw operands
 * or the order in which blocks are visited. The counter registers in the fixture are shared by the
 * emissions of one test, so an earlier emission affects what a later one finds. The
 * group-operation test stands apart: it uses its own state and compares truth values by brute
 * force.
 */
#include <vector>

#include "execpred/exec_mask.h"
#include "ir/inst_types.h"
#include "support/ir_block_fixture.h"

namespace {

class ExecMaskTest : public IrBlockTest {
protected:
	// Indexed by program. An entry stays of type DUMMY until the first emission into that program
	// turns it into an EMC register, which later emissions reuse.
	EXECPRED_EMC_REGS asEMC;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		InitEMCRegs(asEMC);
	}

	// Links the blocks only in the two-block case; with any other count the caller must add the
	// edges itself.
	FUNC *ProgramFunc(ZEL_UINT32 uBlocks, ZEL_UINT32 eProgram)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func(uBlocks);
			if (uBlocks == 2) {
				B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
			}
			psFunc->eProgram = eProgram;
			// The range test must come first, because PROGRAM_UNASSIGNED is no valid index into
			// apsProgram. An existing list is kept, so functions of one program share it.
			if (eProgram < PROGRAM_MAX && psState->apsProgram[eProgram] == nullptr) {
				psState->apsProgram[eProgram] = AllocFixedRegList(psState);
			}
		});
		return psFunc;
	}
};

// Which source holds the step, and whether the caller's value survives.
struct AdjustCase {
	IOPCODE eOpcode;
	// Index into asArg: 3 for the opcodes here that start or set a mask, 1 for those that end one.
	ZEL_UINT32 uAdjustSrc;
	// True expects the 3 passed by the test to come back, false expects it to be replaced by 1.
	bool bCallerValue;
};

TEST_F(ExecMaskTest, EmitForcesTheStepOfFixedStepOpcodes)
{
	const AdjustCase asCases[] = {
		{ICNDST, 3, false},       {ICNDEF, 3, false},        {ICNDEND, 1, false},       {ICNDENDFUNC, 1, false},
		{ICNDSM, 3, true},        {ICNDLT, 3, true},         {ICNDSTSWITCH, 3, true},   {ICNDSMSWITCH, 3, true},
		{ICNDENDSWITCH, 1, true}, {ICNDSTLOOP, 3, true},     {ICNDEFLOOP, 3, true},     {ICNDSMDISCARD, 3, true},
	};
	FUNC *psFunc = ProgramFunc(2, PROGRAM_MAIN);
	CODEBLOCK *psBlock = B.Block(psFunc, 0);
	for (const AdjustCase &sCase : asCases) {
		SCOPED_TRACE(sCase.eOpcode);
		// The step passed is 3 because a forced step is 1: ICNDST must end up with 1 in asArg[3],
		// while ICNDSM must still hold 3 there.
		Ok([&] { EmitCndInst(psState, asEMC, psBlock, sCase.eOpcode, nullptr, 0, Pred(), 3); });
		const INST *psInst = GetLastInst(psBlock);
		// Fatal on mismatch, since the operand index checked below is only meaningful for this
		// opcode.
		ASSERT_EQ(psInst->eOpcode, sCase.eOpcode);
		EXPECT_EQ(psInst->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EMC));
		EXPECT_EQ(psInst->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EMC));
		EXPECT_EQ(psInst->asArg[sCase.uAdjustSrc].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
		EXPECT_EQ(psInst->asArg[sCase.uAdjustSrc].uNumber, sCase.bCallerValue ? 3U : 1U);
	}
	// The discard set-mask keeps an undefined step for a later pass to fill.
	Ok([&] { EmitCndInst(psState, asEMC, psBlock, ICNDSMDISCARD, nullptr, 0, 0, ZOR_UNDEF); });
	// The table loop already left an ICNDSMDISCARD with step 3 in this block, so reading the last
	// instruction matters here.
	EXPECT_EQ(GetLastInst(psBlock)->asArg[3].uNumber, ZOR_UNDEF);
}

TEST_F(ExecMaskTest, EmitWritesConditionAndSense)
{
	// A CND instruction takes a block of its own: one block each.
	FUNC *psFunc = ProgramFunc(4, PROGRAM_MAIN);
	ZEL_UINT32 uPred = 0;
	Ok([&] {
		uPred = Pred();
		ARG sCond = Arg(ZOR_REGTYPE_PREDICATE, uPred);
		for (ZEL_UINT32 uBlock = 0; uBlock < 3; uBlock++) {
			B.Uncond(B.Block(psFunc, uBlock), B.Block(psFunc, uBlock + 1));
		}
		// The sense flag is 7 on purpose, to show that it is reduced to 1 and not copied. The two
		// ICNDSM calls pass no condition and differ only in their sense.
		EmitCndInst(psState, asEMC, B.Block(psFunc, 0), ICNDST, &sCond, 7, 0, 1);
		EmitCndInst(psState, asEMC, B.Block(psFunc, 1), ICNDSM, nullptr, 1, 0, 4);
		EmitCndInst(psState, asEMC, B.Block(psFunc, 2), ICNDSM, nullptr, 0, 0, 4);
	});
	std::vector<INST *> apsInsts;
	for (ZEL_UINT32 uBlock = 0; uBlock < 3; uBlock++) {
		apsInsts.push_back(GetFirstInst(B.Block(psFunc, uBlock)));
	}
	EXPECT_EQ(apsInsts[0]->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
	EXPECT_EQ(apsInsts[0]->asArg[1].uNumber, uPred);
	// Any non-zero flag is the sense 1.
	EXPECT_EQ(apsInsts[0]->asArg[2].uNumber, 1U);
	// With a null condition the operand becomes the immediate 0, and the sense alone tells the two
	// instructions apart.
	for (ZEL_UINT32 uIdx = 1; uIdx < 3; uIdx++) {
		EXPECT_EQ(apsInsts[uIdx]->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
		EXPECT_EQ(apsInsts[uIdx]->asArg[1].uNumber, 0U);
	}
	EXPECT_EQ(apsInsts[1]->asArg[2].uNumber, 1U);
	EXPECT_EQ(apsInsts[2]->asArg[2].uNumber, 0U);
}

TEST_F(ExecMaskTest, OneCounterPerProgram)
{
	FUNC *psMain = ProgramFunc(2, PROGRAM_MAIN);
	FUNC *psSecondary = ProgramFunc(2, PROGRAM_SECONDARY);
	FUNC *psLoose = ProgramFunc(2, PROGRAM_UNASSIGNED);
	Ok([&] {
		EmitCndInst(psState, asEMC, B.Block(psMain, 0), ICNDEND, nullptr, 0, 0, 1);
		EmitCndInst(psState, asEMC, B.Block(psMain, 0), ICNDEND, nullptr, 0, 0, 1);
	});
	EXPECT_EQ(asEMC[PROGRAM_MAIN].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EMC));
	EXPECT_EQ(asEMC[PROGRAM_SECONDARY].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
	ZEL_UINT32 uMainFixed = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->apsProgram[PROGRAM_MAIN]->sList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uMainFixed += FIXED_REG_FROM_ENTRY(psEntry)->sPReg.uType == ZOR_REGTYPE_EMC ? 1U : 0U;
	}
	// Two emissions went into the main program, yet its fixed-register list may gain just one
	// counter.
	EXPECT_EQ(uMainFixed, 1U);
	Ok([&] { EmitCndInst(psState, asEMC, B.Block(psSecondary, 0), ICNDEND, nullptr, 0, 0, 1); });
	EXPECT_EQ(asEMC[PROGRAM_SECONDARY].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EMC));
	EXPECT_EQ(Abort([&] { EmitCndInst(psState, asEMC, B.Block(psLoose, 0), ICNDEND, nullptr, 0, 0, 1); }),
	          "eProgram < PROGRAM_MAX");
}

// Group operations over a group of four instances, every predicate pattern:
// the inverted operation on the (maybe negated) predicate must be the
// negation of the original.
TEST(ExecMaskGroupOp, InversionNegatesTheGroupResult)
{
	// The lane matters only for the NONE operation; ANY and ALL give every lane the same answer.
	// An unexpected inverse evaluates to false and so fails wherever the original is false too.
	auto Eval = [](ZEL_UINT32 eOp, ZEL_UINT32 uMask, ZEL_UINT32 uLane) {
		switch (eOp) {
		case SHADER_GROUP_OP_NONE: return ((uMask >> uLane) & 1U) != 0;
		case SHADER_GROUP_OP_ANY: return uMask != 0;
		case SHADER_GROUP_OP_ALL: return uMask == 0xFU;
		default: return false;
		}
	};
	TestState S;
	ZOR_STATE *psState = S.psState;
	for (ZEL_UINT32 eOp : {SHADER_GROUP_OP_NONE, SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL}) {
		ZEL_BOOL bNegate = ZEL_FALSE;
		ZEL_UINT32 eInverse = 0;
		S.Run([&] { eInverse = InvertGroupOp(psState, eOp, &bNegate); });
		for (ZEL_UINT32 uMask = 0; uMask < 16; uMask++) {
			// Masking to four bits keeps the ALL comparison with 0xF meaningful after negation.
			// For example, mask 0101 becomes 1010, and mask 0000 becomes 1111.
			ZEL_UINT32 uUsed = bNegate ? (~uMask & 0xFU) : uMask;
			for (ZEL_UINT32 uLane = 0; uLane < 4; uLane++) {
				EXPECT_NE(Eval(eOp, uMask, uLane), Eval(eInverse, uUsed, uLane)) << eOp << " " << uMask;
			}
		}
	}
}

TEST_F(ExecMaskTest, IteratorVisitsEveryCaseBodyThenTheSwitchLoop)
{
	// 0 STSWITCH -> 1 SETLSWITCH -> {2,3,4} case bodies -> 5 LPCSWITCH -> 6 ENDSWITCH -> 7 exit.
	FUNC *psFunc = ProgramFunc(8, PROGRAM_MAIN);
	auto Blk = [&](ZEL_UINT32 uIdx) { return B.Block(psFunc, uIdx); };
	Ok([&] {
		EmitCndInst(psState, asEMC, Blk(0), ICNDSTSWITCH, nullptr, 0, 0, 2);
		EmitCndInst(psState, asEMC, Blk(1), ICNDSETLSWITCH, nullptr, 0, 0, 0);
		EmitCndInst(psState, asEMC, Blk(5), ICNDLPCSWITCH, nullptr, 0, 0, 0);
		EmitCndInst(psState, asEMC, Blk(6), ICNDENDSWITCH, nullptr, 0, 0, 2);
		B.Uncond(Blk(0), Blk(1));
		B.Switch(Blk(1), {Blk(2), Blk(3), Blk(4)});
		for (ZEL_UINT32 uCase = 2; uCase <= 4; uCase++) {
			B.Uncond(Blk(uCase), Blk(5));
		}
		// The true edge returns to block 1, closing the switch loop, and the false edge leaves to
		// block 6.
		B.Cond(Blk(5), Blk(1), Blk(6), Pred());
		B.Uncond(Blk(6), Blk(7));
	});
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asSeen;
	Ok([&] {
		EXECPRED_ITER sIter;
		ExecPredIterInit(&sIter, nullptr);
		CODEBLOCK *psNext = Blk(0);
		while (psNext != nullptr) {
			// The next block must come from the iterator and not from the edges: case body 2 has
			// block 5 as its sole successor, yet block 3 is due next.
			ExecPredIterVisit(psState, &sIter, psNext);
			if (sIter.eKind == EXECPRED_ITER_END) {
				break;
			}
			asSeen.emplace_back(sIter.psBlock->uIdx, sIter.eKind);
			psNext = sIter.psNext;
		}
		ExecPredIterFinish(psState, &sIter);
	});
	const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asWant = {
		{Blk(0)->uIdx, EXECPRED_ITER_CNDSTSWITCH}, {Blk(1)->uIdx, EXECPRED_ITER_CNDSETLSWITCH},
		{Blk(2)->uIdx, EXECPRED_ITER_OTHER},       {Blk(3)->uIdx, EXECPRED_ITER_OTHER},
		{Blk(4)->uIdx, EXECPRED_ITER_OTHER},       {Blk(5)->uIdx, EXECPRED_ITER_CNDLPCSWITCH},
		{Blk(6)->uIdx, EXECPRED_ITER_CNDENDSWITCH}, {Blk(7)->uIdx, EXECPRED_ITER_OTHER},
	};
	// Comparing the whole sequence also proves that block 5, reached from three cases, is reported
	// once and that its back edge does not restart the walk.
	EXPECT_EQ(asSeen, asWant);
}

TEST_F(ExecMaskTest, SetMaskBlockGoesToTheDefaultWalkerButNotTheIterator)
{
	FUNC *psFunc = ProgramFunc(2, PROGRAM_MAIN);
	CODEBLOCK *psHead = B.Block(psFunc, 0);
	Ok([&] {
		EmitCndInst(psState, asEMC, psHead, ICNDSM, nullptr, 1, 0, 2);
	});
	struct Seen {
		std::vector<CODEBLOCK *> apsDefault;
		bool bEnd = false;
	} sSeen;
	EXECPRED_WALK_CALLBACKS sCallbacks = {};
	// Records nothing and clears the cursor, so a block sent to one of these callbacks shows up as
	// missing from apsDefault.
	auto Fail = [](ZOR_STATE *, CODEBLOCK *, ZEL_BOOL *, CODEBLOCK **ppsCursor, void *) { *ppsCursor = nullptr; };
	sCallbacks.pfCndSt = Fail;
	sCallbacks.pfCndStSwitch = Fail;
	sCallbacks.pfCndStLoop = Fail;
	sCallbacks.pfReturn = Fail;
	// The callback itself advances the walk by setting the cursor: from the head to block 1, then
	// to null as that block has no successor. The lambda captures nothing, so its record arrives
	// through pvUser.
	sCallbacks.pfDefault = [](ZOR_STATE *, CODEBLOCK *psBlock, ZEL_BOOL *, CODEBLOCK **ppsCursor, void *pvUser) {
		static_cast<Seen *>(pvUser)->apsDefault.push_back(psBlock);
		*ppsCursor = psBlock->uNumSuccs != 0 ? psBlock->asSuccs[0].psDest : nullptr;
	};
	sCallbacks.pfEnd = [](ZOR_STATE *, ZEL_BOOL *, void *pvUser) { static_cast<Seen *>(pvUser)->bEnd = true; };
	Ok([&] {
		ZEL_BOOL bStop = ZEL_FALSE;
		CODEBLOCK *psStop = nullptr;
		ExecPred_WalkBlocks(psState, psHead, &bStop, &psStop, &sCallbacks, &sSeen);
	});
	EXPECT_EQ(sSeen.apsDefault, (std::vector<CODEBLOCK *>{psHead, B.Block(psFunc, 1)}));
	EXPECT_TRUE(sSeen.bEnd);

	EXPECT_EQ(Abort([&] {
		EXECPRED_ITER sIter;
		ExecPredIterInit(&sIter, nullptr);
		ExecPredIterVisit(psState, &sIter, psHead);
	}), "");
}

TEST_F(ExecMaskTest, StaticLoopTestWithSenseOneSwapsItsBranch)
{
	// 0 -> 1 (ICNDLT, static COND on its predicate: 2 back-edge stand-in, 3 exit).
	FUNC *psFunc = ProgramFunc(4, PROGRAM_MAIN);
	CODEBLOCK *psTest = B.Block(psFunc, 1);
	CODEBLOCK *psTrue = B.Block(psFunc, 2);
	CODEBLOCK *psFalse = B.Block(psFunc, 3);
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uDest = Pred();
		ARG sCond = Arg(ZOR_REGTYPE_PREDICATE, Pred());
		B.Uncond(B.Block(psFunc, 0), psTest);
		EmitCndInst(psState, asEMC, psTest, ICNDLT, &sCond, 1, uDest, 1);
		SetInstFlag(GetFirstInst(psTest), INST_NOEMIT, ZEL_TRUE);
		// The branch reads the predicate that the loop test writes, so removing the test must
		// leave something else that decides the branch.
		B.Cond(psTest, psTrue, psFalse, uDest);
		B.Uncond(psTrue, psFalse);
		RemoveNoEmitCnd(psState, GetFirstInst(psTest), nullptr);
	});
	// The move cannot share a block with the loop test: it sits in front.
	EXPECT_TRUE(BlockInsts(psTest).empty());
	// Guards the asPreds[0] access below, and shows that the test block still has a single way in.
	ASSERT_EQ(psTest->uNumPreds, 1U);
	std::vector<INST *> apsInsts = BlockInsts(psTest->asPreds[0].psDest);
	ASSERT_EQ(apsInsts.size(), 1U);
	EXPECT_EQ(apsInsts[0]->eOpcode, IMOVPRED);
	EXPECT_EQ(apsInsts[0]->u.psMovp->uWord0, 0U);
	// Order matters: the branch was built as true to block 2 and false to block 3, and must now
	// list 3 first.
	EXPECT_EQ(BlockSuccs(psTest), (std::vector<CODEBLOCK *>{psFalse, psTrue}));
}

} // namespace
