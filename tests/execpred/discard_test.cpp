/*
 * Builds small control-flow graphs by hand, runs the passes for discards and depth/stencil-style
 * feedback on them, and checks where instructions end up and what operands they carry. The
 * fixture's helpers append marker arithmetic, comparisons and feedback instructions to blocks, and
 * its counter registers are shared between emitting an instruction and fixing it afterwards. The
 * split test also interprets the program before and after, so that moving code must leave its
 * outputs alone. Work expected to succeed runs inside Ok, while refusals go through RunCapture,
 * which yields the error code and printed text to compare.
 */
#include <string>
#include <vector>

#include "cfg/cleanup.h"
#include "execpred/discard.h"
#include "execpred/exec_mask.h"
#include "hw/hw_const.h"
#include "ir/inst_copy.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "support/interp/interp.h"
#include "support/ir_block_fixture.h"

namespace {

class DiscardTest : public IrBlockTest {
protected:
	// Indexed by program type. EmitCndInst takes the whole table and ExecPredFixDiscards the
	// PROGRAM_MAIN entry, so both must be given this same table within a test.
	EXECPRED_EMC_REGS asEMC;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		InitEMCRegs(asEMC);
	}

	// Returns the operand by value so that a test can keep it in a local and pass its address to
	// several EmitCndInst calls.
	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// May be called repeatedly on one state, as the table-driven tests do once per case: the
	// function is new, but the register list for PROGRAM_MAIN is allocated only the first time.
	FUNC *MainFunc(ZEL_UINT32 uBlocks)
	{
		FUNC *psFunc = B.Func(uBlocks, "MAIN");
		psFunc->eProgram = PROGRAM_MAIN;
		if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		}
		return psFunc;
	}

	// Appends uDest = uSrc + uImm. Source and destination may be the same register, so a chain of
	// calls on uOut accumulates a sum that shows which blocks an instance ran through.
	INST *Add(CODEBLOCK *psBlock, ZEL_UINT32 uDest, ZEL_UINT32 uSrc, ZEL_UINT32 uImm)
	{
		INST *psInst = B.Inst(IUADD32);
		SetDestCount(psState, psInst, 1);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uImm);
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// Appends a test of uSrc < uBound into a fresh predicate and returns its number, ready to be
	// the condition of B.Cond on the same block.
	ZEL_UINT32 Less(CODEBLOCK *psBlock, ZEL_UINT32 uSrc, ZEL_UINT32 uBound)
	{
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		INST *psInst = B.Inst(IUCOMP32);
		SetDestCount(psState, psInst, 1);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uBound);
		SetInstTestType(psState, psInst, TEST_TYPE_LT);
		AppendInst(psState, psBlock, psInst);
		return uPred;
	}

	// Has no destination and reads only the predicate. The sense is kept apart from the sources,
	// in the instruction's own bInvert word, which is what the rewrite test watches.
	INST *Feedback(CODEBLOCK *psBlock, ZEL_UINT32 uPred, ZEL_UINT32 bInvert)
	{
		INST *psInst = B.Inst(IISPCFB);
		SetDestCount(psState, psInst, 0);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		SetSrcUnused(psState, psInst, 1);
		SetSrcUnused(psState, psInst, 2);
		psInst->u.psISPFeedback->bInvert = bInvert;
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// Runs the function on 8 instances and returns output 0 of each in instance order, so two
	// results can be compared as whole vectors. A failed run is reported here, but the outputs are
	// still collected.
	std::vector<ZEL_UINT32> Outputs(FUNC *psFunc, ZEL_UINT32 uInputs)
	{
		std::vector<ZEL_UINT32> auOut;
		Interp sInterp(psState, 8);
		for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
			for (ZEL_UINT32 uInput = 0; uInput < uInputs; uInput++) {
				// With one input the instances get 0, 3, 6, 9, 12, 15, 18 and 21. Against a bound
				// of 10, instances 0 to 3 take the true side of the branch and 4 to 7 the false
				// side, so both arms are exercised.
				sInterp.SetInput(uInstance, uInput, uInstance * 3 + uInput);
			}
		}
		InterpResult sResult = sInterp.Run(psFunc);
		EXPECT_TRUE(sResult.Ok()) << sResult.Describe();
		for (ZEL_UINT32 uInstance = 0; uInstance < 8; uInstance++) {
			auOut.push_back(sInterp.Output(uInstance, 0).uBits);
		}
		return auOut;
	}
};

// The main function: an if on the input, the join D, the feedback block P
// and the code E behind it. In each a marker instruction tells where its
// code went.
struct FeedbackProgram {
	FUNC *psMain;
	// Kept here because the split clears psState->psPreFeedbackBlock, and the test still has to
	// look at the block's flags afterwards.
	CODEBLOCK *psPre;
	// The test follows these pointers to their current block and its owner, so the split has to
	// move the instructions themselves, not replace them.
	INST *psBefore, *psJoin, *psFeedback, *psAfter;
};

TEST_F(DiscardTest, FeedbackSplitCutsThreeRegionsAndMergesBackUnchanged)
{
	FeedbackProgram sProg{};
	std::vector<ZEL_UINT32> auBefore;
	Ok([&] {
		FUNC *psMain = MainFunc(2);
		ZEL_UINT32 uIn = B.Params(psMain, true, 1)[0];
		ZEL_UINT32 uOut = B.Params(psMain, false, 1)[0];
		CODEBLOCK *psA = psMain->sCfg.psEntry;
		CODEBLOCK *psThen = B.NewBlock(psMain);
		CODEBLOCK *psElse = B.NewBlock(psMain);
		CODEBLOCK *psD = B.NewBlock(psMain);
		CODEBLOCK *psP = B.NewBlock(psMain);
		CODEBLOCK *psE = B.NewBlock(psMain);
		// Instance 0 has input 0 and ends with 0 + 1 + 100 + 3 + 5 + 7 = 116; instance 4 has input
		// 12 and ends with 12 + 1 + 200 + 3 + 5 + 7 = 228.
		sProg.psBefore = Add(psA, uOut, uIn, 1);
		ZEL_UINT32 uPred = Less(psA, uIn, 10);
		B.Cond(psA, psThen, psElse, uPred);
		Add(psThen, uOut, uOut, 100);
		Add(psElse, uOut, uOut, 200);
		B.Uncond(psThen, psD);
		B.Uncond(psElse, psD);
		sProg.psJoin = Add(psD, uOut, uOut, 3);
		B.Uncond(psD, psP);
		sProg.psFeedback = Add(psP, uOut, uOut, 5);
		B.Uncond(psP, psE);
		sProg.psAfter = Add(psE, uOut, uOut, 7);
		B.Uncond(psE, psMain->sCfg.psExit);
		// The flag and the state's pointer together mark P as the end of the feedback part. Both
		// must be set before the split, which takes the cut position from them.
		psP->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		psState->psPreFeedbackBlock = psP;
		sProg.psMain = psMain;
		sProg.psPre = psP;
	});
	// Has to run before the split, which cuts the main function in place: psRemaining is later
	// found to be the same function.
	auBefore = Outputs(sProg.psMain, 1);

	FUNC *psRemaining = nullptr;
	FUNC *psFeedback = nullptr;
	FUNC *psPost = nullptr;
	Ok([&] { InsertFeedbackSplit(psState, &psRemaining, &psFeedback, &psPost); });
	EXPECT_EQ(psRemaining, sProg.psMain);
	EXPECT_EQ(std::string(psFeedback->pchDesc), "FEEDBACK");
	EXPECT_EQ(std::string(psPost->pchDesc), "POST-FEEDBACK");
	EXPECT_EQ(psFeedback->eProgram, static_cast<ZEL_UINT32>(PROGRAM_MAIN));
	EXPECT_EQ(psPost->eProgram, static_cast<ZEL_UINT32>(PROGRAM_MAIN));
	EXPECT_EQ(sProg.psBefore->psBlock->psOwner, &psRemaining->sCfg);
	// The straight run into the feedback starts at the join.
	EXPECT_EQ(sProg.psJoin->psBlock->psOwner, &psFeedback->sCfg);
	EXPECT_EQ(sProg.psFeedback->psBlock->psOwner, &psFeedback->sCfg);
	EXPECT_EQ(sProg.psAfter->psBlock->psOwner, &psPost->sCfg);
	// A successful split uses up the mark: the pointer and the flag are both gone once the
	// boundary lies between functions.
	EXPECT_EQ(psState->psPreFeedbackBlock, nullptr);
	EXPECT_EQ(sProg.psPre->uFlags & ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0U);
	EXPECT_TRUE(psPost->sCfg.psExit->bUniformPred);

	// What the driver does once the regions have been worked on.
	Ok([&] {
		CODEBLOCK *psFeedbackExit = psFeedback->sCfg.psExit;
		// The split cleared the mark, so it is set again, now on the feedback function's exit,
		// before merging. That keeps the boundary known inside the rejoined function.
		psState->psPreFeedbackBlock = psFeedbackExit;
		psFeedbackExit->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		// Both merges target the exit of the remaining function, read anew for the second call.
		// Feedback goes first so that the post-feedback code lands behind it.
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psFeedback);
		MergeCfgIntoBlock(psState, psRemaining->sCfg.psExit, psPost);
		CleanupAllCfgs(psState);
	});
	EXPECT_EQ(sProg.psAfter->psBlock->psOwner, &sProg.psMain->sCfg);
	EXPECT_EQ(Outputs(sProg.psMain, 1), auBefore);
}

// An infinite loop's exit edge, which clean-up adds, enters the code behind
// the feedback without passing it: no split is made and nothing moves.
TEST_F(DiscardTest, FeedbackSplitIsSkippedWhenAnInfiniteLoopEntersTheCodeBehindIt)
{
	FUNC *psMain = nullptr;
	CODEBLOCK *psP = nullptr;
	INST *psAfter = nullptr;
	Ok([&] {
		psMain = MainFunc(2);
		ZEL_UINT32 uIn = B.Params(psMain, true, 1)[0];
		ZEL_UINT32 uOut = B.Params(psMain, false, 1)[0];
		CODEBLOCK *psA = psMain->sCfg.psEntry;
		CODEBLOCK *psLoop = B.NewBlock(psMain);
		psP = B.NewBlock(psMain);
		CODEBLOCK *psE = B.NewBlock(psMain);
		B.Cond(psA, psLoop, psP, Less(psA, uIn, 10));
		Add(psLoop, uOut, uOut, 1);
		// The block is its own only successor. Instances with an input below 10 would spin here,
		// so this test checks the structure and does not interpret the program.
		B.Uncond(psLoop, psLoop);
		Add(psP, uOut, uIn, 5);
		B.Uncond(psP, psE);
		psAfter = Add(psE, uOut, uOut, 7);
		B.Uncond(psE, psMain->sCfg.psExit);
		psP->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
		psState->psPreFeedbackBlock = psP;
	});
	FUNC *psRemaining = nullptr;
	FUNC *psFeedback = nullptr;
	FUNC *psPost = nullptr;
	// Starts as true so that the expected false can only come from the call.
	ZEL_BOOL bSplit = ZEL_TRUE;
	Ok([&] { bSplit = InsertFeedbackSplit(psState, &psRemaining, &psFeedback, &psPost); });
	EXPECT_FALSE(bSplit);
	EXPECT_EQ(psFeedback, nullptr);
	EXPECT_EQ(psPost, nullptr);
	// A refused split must leave the mark in place, both the pointer and the flag, unlike a
	// successful one.
	EXPECT_EQ(psState->psPreFeedbackBlock, psP);
	EXPECT_NE(psP->uFlags & ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0U);
	EXPECT_EQ(psAfter->psBlock->psOwner, &psMain->sCfg);
}

TEST_F(DiscardTest, CutRefusesBlocksThatCannotEndAFunction)
{
	FUNC *psFunc = nullptr;
	CODEBLOCK *psSide = nullptr;
	Ok([&] {
		psFunc = MainFunc(4);
		// The edges are 0 to 1 and 2, 1 to 2, and 2 to 3. Block 0 ends in a branch and so fails
		// the block type check; block 1 passes that check and fails only on dominance.
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 1), B.Block(psFunc, 2), GetNextPredicateRegister(psState));
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		psSide = B.Block(psFunc, 1);
	});
	struct {
		CODEBLOCK *psBlock;
		const char *pszText;
	} asCases[] = {
		{nullptr, "psNewExit != NULL"},
		{B.Block(psFunc, 0), "psNewExit->eType == CBTYPE_UNCOND"},
		// Block 2 is also entered from the entry: cutting behind block 1
		// would leave an edge between two functions.
		{psSide, "Dominates(psState, psRoot, psPred)"},
	};
	for (const auto &sCase : asCases) {
		AbortResult sResult = S.RunCapture([&] { CutRegionFunction(psState, sCase.psBlock, "X"); });
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(sCase.pszText), std::string::npos) << sResult.sPrinted;
	}
}

// Straight-line discards only: start-class discards with step 6 and the
// opposite sense; the first no longer reads the counter, and nothing
// initialises it.
TEST_F(DiscardTest, DiscardOnlyProgramGetsStartDiscards)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = MainFunc(4);
		ARG sCond = Arg(ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState));
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		// The two discards are emitted with opposite senses, 1 here and 0 in the next block. After
		// the fix, source 2 holds 0 for the first and 1 for the second.
		EmitCndInst(psState, asEMC, B.Block(psFunc, 1), ICNDSMDISCARD, &sCond, 1, 0, ZOR_UNDEF);
		EmitCndInst(psState, asEMC, B.Block(psFunc, 2), ICNDSMDISCARD, &sCond, 0, 0, ZOR_UNDEF);
		ExecPredFixDiscards(psState, psFunc->sCfg.psEntry, &asEMC[PROGRAM_MAIN]);
	});
	INST *psFirst = GetFirstInst(B.Block(psFunc, 1));
	INST *psSecond = GetFirstInst(B.Block(psFunc, 2));
	ASSERT_EQ(psFirst->eOpcode, ICNDSTDISCARD);
	ASSERT_EQ(psSecond->eOpcode, ICNDSTDISCARD);
	EXPECT_EQ(psFirst->asArg[2].uNumber, 0U);
	EXPECT_EQ(psSecond->asArg[2].uNumber, 1U);
	EXPECT_EQ(psFirst->asArg[3].uNumber, 6U);
	EXPECT_EQ(psSecond->asArg[3].uNumber, 6U);
	EXPECT_TRUE(psFirst->u.psCnd->bNoEMCSource);
	// Source 0 is the counter. Only the leading start may drop it, because no earlier instruction
	// has given the counter a value; the second discard still reads what the first one left.
	EXPECT_EQ(psFirst->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
	EXPECT_FALSE(psSecond->u.psCnd->bNoEMCSource);
	EXPECT_FALSE(AnyInstWithOpcode(psState, IINITEMC));
}

// Where the first start instruction cannot be reached on a straight path,
// the entry initialises the counter; discards next to other CND
// instructions keep their set-mask form.
TEST_F(DiscardTest, CounterInitialisedUnlessAStartLeadsTheStraightPath)
{
	// StartFirst reaches the start instruction through unconditional edges alone. AfterBranch
	// makes its block a join of two paths. NoEmitStartFirst has the straight path, but its start
	// is flagged INST_NOEMIT and so cannot set up the counter.
	enum Shape { StartFirst, AfterBranch, NoEmitStartFirst };
	struct {
		Shape eShape;
		bool bInit;
	} asCases[] = {{StartFirst, false}, {AfterBranch, true}, {NoEmitStartFirst, true}};
	for (const auto &sCase : asCases) {
		// Gives every shape a fresh table, so that nothing recorded while emitting the previous
		// function carries over.
		InitEMCRegs(asEMC);
		FUNC *psFunc = nullptr;
		INST *psStart = nullptr;
		Ok([&] {
			psFunc = MainFunc(5);
			ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
			ARG sCond = Arg(ZOR_REGTYPE_PREDICATE, uPred);
			CODEBLOCK *psEntry = B.Block(psFunc, 0);
			CODEBLOCK *psMid = B.Block(psFunc, 1);
			CODEBLOCK *psSt = B.Block(psFunc, 2);
			CODEBLOCK *psDiscard = B.Block(psFunc, 3);
			if (sCase.eShape == AfterBranch) {
				B.Cond(psEntry, psMid, psSt, uPred);
			} else {
				B.Uncond(psEntry, psMid);
			}
			B.Uncond(psMid, psSt);
			EmitCndInst(psState, asEMC, psSt, ICNDST, &sCond, 0, 0, 1);
			psStart = GetFirstInst(psSt);
			if (sCase.eShape == NoEmitStartFirst) {
				// Must be set before ExecPredFixDiscards runs, as the pass decides by it whether
				// this start can lead.
				SetInstFlag(psStart, INST_NOEMIT, ZEL_TRUE);
			}
			B.Uncond(psSt, psDiscard);
			EmitCndInst(psState, asEMC, psDiscard, ICNDSMDISCARD, &sCond, 1, 0, ZOR_UNDEF);
			B.Uncond(psDiscard, psFunc->sCfg.psExit);
			ExecPredFixDiscards(psState, psFunc->sCfg.psEntry, &asEMC[PROGRAM_MAIN]);
		});
		// The test puts no instruction of its own into the entry, so an empty block means that no
		// initialisation was added.
		INST *psFirst = GetFirstInst(psFunc->sCfg.psEntry);
		bool bInit = psFirst != nullptr && psFirst->eOpcode == IINITEMC;
		EXPECT_EQ(bInit, sCase.bInit) << "shape " << sCase.eShape;
		// The two outcomes exclude each other: either the entry initialises the counter and the
		// start reads it, or the start ignores its counter source and no initialisation is needed.
		EXPECT_EQ(psStart->u.psCnd->bNoEMCSource != 0, !sCase.bInit) << "shape " << sCase.eShape;
		EXPECT_EQ(GetFirstInst(B.Block(psFunc, 3))->eOpcode, ICNDSMDISCARD) << "shape " << sCase.eShape;
		Ok([&] { FreeFunction(psState, psFunc); });
	}
}

TEST_F(DiscardTest, DiscardLevelIsBoundedByTheCounter)
{
	INST *psDiscard = nullptr;
	Ok([&] {
		FUNC *psFunc = MainFunc(1);
		EmitCndInst(psState, asEMC, psFunc->sCfg.psEntry, ICNDSMDISCARD, nullptr, 1, 0, ZOR_UNDEF);
		psDiscard = GetFirstInst(psFunc->sCfg.psEntry);
		// The stored value is the level plus 5: 2041 gives 2046, the highest this test sees
		// accepted. Level 2042 would give 2047 and is refused below.
		SetDiscardMaskLevel(psState, psDiscard, 2041);
	});
	EXPECT_EQ(psDiscard->asArg[3].uNumber, 2046U);
	// Puts back the undefined value the discard was emitted with, so the second call is judged on
	// its level and not on a level already being set.
	SetSrc(psState, psDiscard, 3, ZOR_REGTYPE_IMMEDIATE, ZOR_UNDEF);
	AbortResult sResult = S.RunCapture([&] { SetDiscardMaskLevel(psState, psDiscard, 2042); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INVALID_PROG_STRUCT);
}

// In a non-uniform block the invert word moves into a select of the
// hardware constants 0 and 1 and a predicate move; a uniform block keeps its
// feedback as it is.
TEST_F(DiscardTest, ConditionalFeedbackOfNonUniformBlocksIsRewritten)
{
	struct {
		bool bUniform;
		ZEL_UINT32 bInvert;
	} asCases[] = {{false, 0}, {false, 1}, {true, 1}};
	for (const auto &sCase : asCases) {
		FUNC *psFunc = nullptr;
		INST *psFeedback = nullptr;
		ZEL_UINT32 uPred = 0;
		Ok([&] {
			psFunc = MainFunc(1);
			uPred = GetNextPredicateRegister(psState);
			// Set before the pass runs, since this flag decides whether the feedback is rewritten
			// or left alone.
			psFunc->sCfg.psEntry->bUniformPred = sCase.bUniform ? ZEL_TRUE : ZEL_FALSE;
			psFeedback = Feedback(psFunc->sCfg.psEntry, uPred, sCase.bInvert);
			FixNonUniformConditionalFeedback(psState);
		});
		if (sCase.bUniform) {
			EXPECT_EQ(GetFirstInst(psFunc->sCfg.psEntry), psFeedback);
			EXPECT_EQ(psFeedback->u.psISPFeedback->bInvert, 1U);
			EXPECT_EQ(psFeedback->asArg[0].uNumber, uPred);
		} else {
			INST *psSelect = GetFirstInst(psFunc->sCfg.psEntry);
			ASSERT_EQ(psSelect->eOpcode, ICPS);
			INST *psMove = GetNextInst(psSelect);
			ASSERT_EQ(psMove->eOpcode, IOP257);
			EXPECT_EQ(GetNextInst(psMove), psFeedback);
			EXPECT_EQ(psSelect->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWCONST));
			// The operand's number is an index into the hardware constant table, so the value is
			// looked up. Without inversion a true predicate selects 1 and a false one 0; with
			// bInvert set the two constants are swapped.
			EXPECT_EQ(g_auHwConstants[psSelect->asArg[0].uNumber], sCase.bInvert ? 0U : 1U);
			EXPECT_EQ(g_auHwConstants[psSelect->asArg[1].uNumber], sCase.bInvert ? 1U : 0U);
			EXPECT_EQ(psSelect->asArg[2].uNumber, uPred);
			// These two checks follow the value through the chain: the select's result feeds the
			// predicate move, and the move's result replaces the feedback's original predicate.
			EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &psSelect->asDest[0]));
			EXPECT_TRUE(EqualArgs(&psFeedback->asArg[0], &psMove->asDest[0]));
			// The swapped constants already carry the inversion, so the word must be cleared or
			// the sense would be flipped twice.
			EXPECT_EQ(psFeedback->u.psISPFeedback->bInvert, 0U);
		}
		// The pass is given only the state, not a function, so the case's function is freed to
		// keep it out of the next run.
		Ok([&] { FreeFunction(psState, psFunc); });
	}

	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = MainFunc(1);
		// A feedback with bDepth set is outside what the rewrite accepts: the pass must stop with
		// an internal error whose text names the field.
		Feedback(psFunc->sCfg.psEntry, GetNextPredicateRegister(psState), 0)->u.psISPFeedback->bDepth = 1;
	});
	AbortResult sResult = S.RunCapture([&] { FixNonUniformConditionalFeedback(psState); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("bDepth"), std::string::npos) << sResult.sPrinted;
}

} // namespace
