// Dominance between instructions, moving one to dominate its user, and
// whether a result is available at a use.
#include <vector>

#include "cfg/dominators.h"
#include "cfg/inst_dominance.h"
#include "support/ir_block_fixture.h"

namespace {

// Def and UseIn build instructions with real registers for the queries about uses; where only the
// position counts, the tests append plain INOPs.
class InstDominanceTest : public IrBlockTest {
protected:
	// IMOV of an immediate into a new temporary, appended to psBlock.
	INST *Def(CODEBLOCK *psBlock, ZEL_UINT32 *puTemp)
	{
		INST *psInst = B.Inst(IMOV);
		*puTemp = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, *puTemp);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	INST *UseIn(CODEBLOCK *psBlock, IOPCODE eOpcode, std::vector<ZEL_UINT32> auTemps)
	{
		INST *psInst = B.Inst(eOpcode);
		// The argument count is set before the sources, so that each index written in the loop
		// exists; two temporaries give an IFADD with sources 0 and 1.
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(auTemps.size()));
		for (size_t i = 0; i < auTemps.size(); i++) {
			SetSrc(psState, psInst, static_cast<ZEL_UINT32>(i), ZOR_REGTYPE_TEMP, auTemps[i]);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}
};

TEST_F(InstDominanceTest, InstructionDominanceInABlockAcrossBlocksAndAcrossPrograms)
{
	Chains(false);
	Ok([&] {
		// The secondary program is a separate function with no edge to main, so the answers across
		// the two rest on eProgram and not on the dominator tree of one graph.
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		psSecondary->eProgram = PROGRAM_SECONDARY;
		FUNC *psMain = B.Func(4);
		psMain->eProgram = PROGRAM_MAIN;
		B.Cond(B.Block(psMain, 0), B.Block(psMain, 1), B.Block(psMain, 2));
		B.Uncond(B.Block(psMain, 1), B.Block(psMain, 3));
		B.Uncond(B.Block(psMain, 2), B.Block(psMain, 3));
		// Dominators are computed once all edges are in place. Instructions appended later do not
		// change them, as they depend on blocks and edges only.
		CalcDominators(psState, &psMain->sCfg);
		INST *psFirst = B.Append(B.Block(psMain, 0), INOP);
		INST *psSecond = B.Append(B.Block(psMain, 0), INOP);
		INST *psLeft = B.Append(B.Block(psMain, 1), INOP);
		INST *psJoin = B.Append(B.Block(psMain, 3), INOP);
		INST *psSec = B.Append(B.Block(psSecondary, 0), INOP);

		// The relation is strict: an instruction does not dominate itself.
		EXPECT_FALSE(InstDominates(psState, psFirst, psFirst));
		EXPECT_TRUE(InstDominates(psState, psFirst, psSecond));
		EXPECT_FALSE(InstDominates(psState, psSecond, psFirst));
		EXPECT_TRUE(InstDominates(psState, psSecond, psLeft));
		// The join can also be reached through block 2, which bypasses the left arm.
		EXPECT_FALSE(InstDominates(psState, psLeft, psJoin));
		// The secondary program runs before main, so its instruction dominates even one behind a
		// branch in main, and not the other way round.
		EXPECT_TRUE(InstDominates(psState, psSec, psJoin));
		EXPECT_FALSE(InstDominates(psState, psJoin, psSec));

		// The arguments are in execution order: the call asks whether the second instruction
		// post-dominates the first. It is strict as well.
		EXPECT_FALSE(InstPostDominates(psState, psFirst, psFirst));
		EXPECT_TRUE(InstPostDominates(psState, psFirst, psSecond));
		EXPECT_TRUE(InstPostDominates(psState, psLeft, psJoin));
		// A path from the entry through block 2 never reaches the left arm.
		EXPECT_FALSE(InstPostDominates(psState, psFirst, psLeft));
		EXPECT_TRUE(InstPostDominates(psState, psSec, psFirst));
		EXPECT_FALSE(InstPostDominates(psState, psFirst, psSec));
	});
}

TEST_F(InstDominanceTest, MovingAnInstructionSoThatItDominatesItsUser)
{
	Chains(false);
	Ok([&] {
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psEntry = B.Block(psFunc, 0), *psL = B.Block(psFunc, 1), *psR = B.Block(psFunc, 2);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		B.Cond(psEntry, psL, psR);
		B.Uncond(psL, psJoin);
		B.Uncond(psR, psJoin);
		CalcDominators(psState, &psFunc->sCfg);
		INST *psEntryInst = B.Append(psEntry, INOP);
		INST *psUseL = B.Append(psL, INOP);
		INST *psUseR = B.Append(psR, INOP);
		INST *psJoinInst = B.Append(psJoin, INOP);

		// Already dominating: stays.
		MoveInstToDominate(psState, psEntryInst, psUseL);
		EXPECT_EQ(psEntryInst->psBlock, psEntry);
		// The user dominates it: it goes just before the user.
		MoveInstToDominate(psState, psJoinInst, psEntryInst);
		// Moving the join instruction only up to the end of the entry would leave it behind its
		// user, hence the place directly in front.
		EXPECT_EQ(BlockInsts(psEntry), (std::vector<INST *>{psJoinInst, psEntryInst}));
		// Neither: to the end of the nearest common dominator.
		MoveInstToDominate(psState, psUseR, psUseL);
		// Blocks 1 and 2 are siblings whose nearest common dominator is the entry. The moved
		// instruction goes behind what is already there.
		EXPECT_EQ(BlockInsts(psEntry), (std::vector<INST *>{psJoinInst, psEntryInst, psUseR}));
	});
}

TEST_F(InstDominanceTest, ResultAvailabilityAtAUse)
{
	// The queries take use records such as asArgUseDef, so chains are asked for here, unlike in
	// the two tests above.
	Chains(true);
	Ok([&] {
		// entry -> H -> body -> {H, exit}; H has a PHI of (entry value, body value).
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psEntry = B.Block(psFunc, 0), *psH = B.Block(psFunc, 1), *psBody = B.Block(psFunc, 2);
		CODEBLOCK *psExit = B.Block(psFunc, 3);
		// The entry edge is added before the back edge, which makes the entry predecessor 0 of H.
		B.Uncond(psEntry, psH);
		B.Uncond(psH, psBody);
		B.Cond(psBody, psH, psExit);
		CalcDominators(psState, &psFunc->sCfg);
		ZEL_UINT32 uInit, uStep;
		Def(psEntry, &uInit);
		INST *psStep = Def(psBody, &uStep);
		INST *psAfter = B.Append(psExit, INOP);
		INST *psPhi = B.Phi(psH, {0, 0});
		// Predecessor 1 of H is the body (the back edge).
		ASSERT_EQ(psH->asPreds[1].psDest, psBody);
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, uInit);
		SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, uStep);
		// A PHI reads source i at the end of predecessor i, not at its own place. Source 1 is read
		// at the end of the body, after psStep, although H itself comes before the body.
		EXPECT_TRUE(InstDominatesUse(psState, &psPhi->asArgUseDef[1], psStep, 0));
		// The exit comes after the body and does not dominate it.
		EXPECT_FALSE(InstDominatesUse(psState, &psPhi->asArgUseDef[1], psAfter, 0));
		// Source 0 is read at the end of the entry, before the body has run.
		EXPECT_FALSE(InstDominatesUse(psState, &psPhi->asArgUseDef[0], psStep, 0));

		// An instruction's own source.
		INST *psSelf = UseIn(psBody, IFADD, {uStep, uStep});
		// Without the strict flag the reading instruction counts as available at its own sources;
		// with it, only instructions before it do.
		EXPECT_TRUE(InstDominatesUse(psState, &psSelf->asArgUseDef[0], psSelf, 0));
		EXPECT_FALSE(InstDominatesUse(psState, &psSelf->asArgUseDef[0], psSelf, INST_DOMINATES_USE_STRICT));
		EXPECT_TRUE(InstDominatesUse(psState, &psSelf->asArgUseDef[0], psStep, INST_DOMINATES_USE_STRICT));
		// psStep reads its source before psSelf runs in the same block.
		EXPECT_FALSE(InstDominatesUse(psState, &psStep->asArgUseDef[0], psSelf, 0));
		// Definitions and block conditions always see it.
		EXPECT_TRUE(InstDominatesUse(psState, &psStep->asDestUseDef[0], psAfter, 0));
		EXPECT_TRUE(InstDominatesUse(psState, &psBody->u.sCond.sPredSrcUse, psAfter, 0));
	});
}

} // namespace
