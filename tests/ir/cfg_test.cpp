// Functions, graphs and the membership of blocks in graphs.
#include <cstring>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "ir/weak_ref.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Builds small functions and block graphs through the fixture's builder B, changes them with the
// graph calls and checks what is left. Much of it concerns membership: the order of the block
// array, its capacity, the owner and index of each block, and the entry and exit. Other tests
// cover the function list, program slots, calls, parameters and nested graphs. The edits run
// inside Ok, while aborts that a test expects go through S.RunCapture and are compared by the text
// of the failed condition. Many tests end an edit with EXPECT_IR_VALID, so a graph has to be whole
// again by then, with removed blocks freed or put back.
class CfgTest : public IrBuilderTest {};

TEST_F(CfgTest, NewFunctionHasOneBlockThatIsBothEntryAndExit)
{
	Ok([&] {
		// Starting above zero shows that labels come from this counter: the two functions take 7
		// and 8 and leave it at 9.
		psState->uMaxLabel = 7;
		FUNC *psOlder = CreateFunction(psState, nullptr);
		FUNC *psFunc = CreateFunction(psState, "SECONDARY UPDATE");

		EXPECT_EQ(psOlder->uLabel, 7U);
		EXPECT_EQ(psFunc->uLabel, 8U);
		EXPECT_EQ(psState->uMaxLabel, 9U);
		// Newest first.
		EXPECT_EQ(FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead), psFunc);
		// New functions go in at the head, so the oldest stays at the tail. Later tests rely on
		// this when they check psHead and psTail.
		EXPECT_EQ(FUNC_FROM_LIST_ENTRY(psState->sFuncList.psTail), psOlder);

		const CFG *psCfg = &psFunc->sCfg;
		ASSERT_EQ(psCfg->uNumBlocks, 1U);
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[0];
		EXPECT_EQ(psCfg->psEntry, psBlock);
		EXPECT_EQ(psCfg->psExit, psBlock);
		EXPECT_EQ(psBlock->eType, CBTYPE_EXIT);
		EXPECT_EQ(psBlock->uNumSuccs, 0U);
		EXPECT_EQ(psBlock->uLabel, ZOR_UNDEF);
		EXPECT_EQ(psBlock->sSrcPosition.uSrcLine, ZOR_SRCLINE_INTERNAL);
		// The global index runs on across functions, unlike uIdx, which is the position in one
		// graph's array. The two entry blocks were made one after the other, so their global
		// indices are neighbours.
		EXPECT_EQ(psBlock->uGlobalIdx, psOlder->sCfg.psEntry->uGlobalIdx + 1);
		EXPECT_EQ(psCfg->psFunc, psFunc);
		EXPECT_EQ(psCfg->bCheckInfiniteLoops, 1U);
		// The std::string makes this a comparison of text, not of pointers.
		EXPECT_EQ(psFunc->pchDesc, std::string("SECONDARY UPDATE"));
		EXPECT_EQ(psFunc->uNestingLevel, 0U);
		EXPECT_EQ(psFunc->uCallCount, 0U);
		EXPECT_EQ(psFunc->psCallSiteHead, nullptr);
		EXPECT_EQ(psFunc->uPCSaveReg, ZOR_UNDEF);
		EXPECT_EQ(psFunc->uPCRestoreReg, ZOR_UNDEF);
		EXPECT_EQ(psFunc->eProgram, static_cast<ZEL_UINT32>(PROGRAM_UNASSIGNED));
		EXPECT_EQ(psFunc->sIn.uCount + psFunc->sOut.uCount, 0U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgTest, BlockArrayGrowsAndShrinksGeometrically)
{
	for (bool bCodeGenerated : {false, true}) {
		SCOPED_TRACE(bCodeGenerated ? "after the front end" : "during the front end");
		Ok([&] {
			B.SetCodeGenerated(bCodeGenerated);
			FUNC *psFunc = B.Func();
			CFG *psCfg = &psFunc->sCfg;
			std::vector<ZEL_UINT32> auCapacity;
			for (int i = 0; i < 16; i++) {
				// The function already has one block, so the first pass adds block 2 and needs
				// room for 2. Block 3 raises the capacity to 4, block 5 to 8, block 9 to 16 and
				// block 17 to 32.
				B.NewBlock(psFunc);
				auCapacity.push_back(psCfg->uNumBlocksAllocated);
			}
			// Blocks 2 to 17: the array doubles when full.
			EXPECT_EQ(auCapacity, (std::vector<ZEL_UINT32>{2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));

			// Removing and adding around one size never reallocates.
			CODEBLOCK **apsBefore = psCfg->apsAllBlocks;
			// The count swings between 17 and 16 with 32 entries allocated. 16 is where the array
			// was full before it last doubled, so halving as early as half empty would reallocate
			// on each pass.
			for (int i = 0; i < 4; i++) {
				CODEBLOCK *psRemoved = psCfg->apsAllBlocks[1];
				RemoveBlockFromCfg(psState, psRemoved, psCfg);
				FreeBlock(psState, psRemoved);
				B.NewBlock(psFunc);
			}
			EXPECT_EQ(psCfg->apsAllBlocks, apsBefore);
			EXPECT_EQ(psCfg->uNumBlocksAllocated, 32U);

			// The array halves once three quarters of it are empty.
			std::vector<ZEL_UINT32> auShrink;
			while (psCfg->uNumBlocks > 1) {
				// Taking the last block each time moves no other block, so the entry keeps index 0
				// until the end.
				CODEBLOCK *psRemoved = psCfg->apsAllBlocks[psCfg->uNumBlocks - 1];
				RemoveBlockFromCfg(psState, psRemoved, psCfg);
				FreeBlock(psState, psRemoved);
				// At 9 blocks the array still has 32 entries; 8 is a quarter of 32, so it drops to
				// 16. At 4 blocks it drops to 8, and it stays there down to the last block, so the
				// quarter rule is not followed below that size.
				if (psCfg->uNumBlocks == 9 || psCfg->uNumBlocks == 8 || psCfg->uNumBlocks == 1) {
					auShrink.push_back(psCfg->uNumBlocksAllocated);
				}
			}
			EXPECT_EQ(auShrink, (std::vector<ZEL_UINT32>{32, 16, 8}));
			EXPECT_EQ(psCfg->psEntry->uIdx, 0U);
			EXPECT_IR_VALID(psState);

			// The last block out takes the array with it.
			CODEBLOCK *psLast = psCfg->apsAllBlocks[0];
			// Removal only takes the block out of the graph; psLast itself stays allocated and can
			// be added again.
			RemoveBlockFromCfg(psState, psLast, psCfg);
			EXPECT_EQ(psCfg->apsAllBlocks, nullptr);
			EXPECT_EQ(psCfg->uNumBlocksAllocated, 0U);
			// Putting the block back gives it an owner again, so that it goes with its function in
			// FreeAllFuncs. The second pass of the outer loop then starts without the functions of
			// the first.
			AddBlockToCfg(psState, psLast, psCfg);
			EXPECT_EQ(psCfg->uNumBlocksAllocated, 1U);
			B.FreeAllFuncs();
		});
	}
}

TEST_F(CfgTest, RemovingABlockMovesTheLastBlockIntoItsPlace)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CFG *psCfg = &psFunc->sCfg;
		CODEBLOCK *apsBlock[5];
		for (ZEL_UINT32 i = 0; i < 5; i++) {
			apsBlock[i] = B.Block(psFunc, i);
		}
		// Building the graph may have set these flags already. Clearing them means that only the
		// removal below can make the later check pass.
		psCfg->bChanged = psCfg->bDominatorsChanged = ZEL_FALSE;

		RemoveBlockFromCfg(psState, apsBlock[1], psCfg);
		EXPECT_EQ(psCfg->uNumBlocks, 4U);
		// The array goes from {0, 1, 2, 3, 4} to {0, 4, 2, 3}. Indices are therefore not stable
		// across a removal: code that walks the array while removing must look at the same
		// position again.
		EXPECT_EQ(psCfg->apsAllBlocks[1], apsBlock[4]);
		EXPECT_EQ(apsBlock[4]->uIdx, 1U);
		EXPECT_EQ(apsBlock[1]->psOwner, nullptr);
		EXPECT_TRUE(psCfg->bChanged && psCfg->bDominatorsChanged);

		// The last position: the others stay where they are.
		RemoveBlockFromCfg(psState, apsBlock[3], psCfg);
		EXPECT_EQ(psCfg->uNumBlocks, 3U);
		EXPECT_EQ(psCfg->apsAllBlocks[0], apsBlock[0]);
		EXPECT_EQ(psCfg->apsAllBlocks[1], apsBlock[4]);
		EXPECT_EQ(psCfg->apsAllBlocks[2], apsBlock[2]);
		// Removed blocks no longer belong to a graph, so freeing the function would not reach
		// them.
		FreeBlock(psState, apsBlock[1]);
		FreeBlock(psState, apsBlock[3]);
	});
}

TEST_F(CfgTest, RemovingTheExitLeavesTheGraphWithoutExit)
{
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psExit = B.Block(psFunc, 1);
		B.Uncond(psEntry, psExit);

		// The edge from psEntry is still there at this point; removing a block from the graph does
		// not cut its edges.
		RemoveBlockFromCfg(psState, psExit, &psFunc->sCfg);
		EXPECT_EQ(psFunc->sCfg.psExit, nullptr);
		EXPECT_EQ(psExit->eType, CBTYPE_UNDEFINED);

		// Making psEntry the exit drops its successor, which takes away the last predecessor of
		// psExit. This has to come before FreeBlock, or an edge would still lead to freed memory.
		SetExitBlock(psState, psEntry);
		EXPECT_EQ(psExit->uNumPreds, 0U);
		FreeBlock(psState, psExit);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgTest, FreeFunctionIsRefusedWhileTheFunctionIsCalled)
{
	Ok([&] {
		// The description keeps psCallee alive once its last call is gone, as the call chain test
		// below shows for a described function. The pointer is still used after the call has been
		// removed.
		FUNC *psCallee = B.Func(2, "FEEDBACK");
		B.Uncond(B.Block(psCallee, 0), B.Block(psCallee, 1));
		FUNC *psCaller = B.Func(3);
		B.Uncond(B.Block(psCaller, 0), B.Block(psCaller, 1));
		B.Uncond(B.Block(psCaller, 1), B.Block(psCaller, 2));
		// The call gets the middle block to itself, because a block with a call may hold nothing
		// else.
		INST *psCall = B.Call(B.Block(psCaller, 1), psCallee);
		EXPECT_EQ(psCaller->uCallCount, 1U);

		// A refused free must change nothing: the call site, both blocks and the place in the
		// function list are checked to be as before.
		EXPECT_FALSE(FreeFunction(psState, psCallee));
		EXPECT_EQ(psCallee->psCallSiteHead, psCall);
		EXPECT_EQ(psCallee->sCfg.uNumBlocks, 2U);
		EXPECT_EQ(psState->sFuncList.psTail, &psCallee->sFuncListEntry);
		EXPECT_IR_VALID(psState);

		// Removing the call takes it off the callee's list of call sites and lowers the caller's
		// count. Only then does FreeFunction accept the callee.
		RemoveAndFreeInst(psState, psCall);
		EXPECT_EQ(psCaller->uCallCount, 0U);
		EXPECT_TRUE(FreeFunction(psState, psCallee));
		EXPECT_EQ(psState->sFuncList.psTail, &psCaller->sFuncListEntry);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgTest, FreeingTheHeadOfALongCallChainFreesEveryUncalledCallee)
{
	// Each function calls the next: freeing the first leaves the second
	// uncalled, and so on. This must not recurse once per function.
	Ok([&] {
		// Long enough that one nested call per function would be likely to exhaust the stack.
		const int iChain = 20000;
		std::vector<FUNC *> apsFuncs;
		for (int i = 0; i < iChain; i++) {
			apsFuncs.push_back(B.Func(2));
			B.Uncond(B.Block(apsFuncs.back(), 0), B.Block(apsFuncs.back(), 1));
		}
		for (int i = 0; i + 1 < iChain; i++) {
			B.Call(B.Block(apsFuncs[i], 0), apsFuncs[i + 1]);
		}
		// A described function stays even when its last call goes.
		FUNC *psKept = B.Func(1, "FEEDBACK");
		B.Call(B.Block(apsFuncs[iChain - 1], 0), psKept);
		// This one call frees all 20000 functions of the chain, so the pointers in apsFuncs must
		// not be used afterwards. Only psKept is still valid.
		EXPECT_TRUE(FreeFunction(psState, apsFuncs[0]));
		EXPECT_EQ(psState->sFuncList.psHead, &psKept->sFuncListEntry);
		EXPECT_EQ(psState->sFuncList.psTail, &psKept->sFuncListEntry);
		// Functions waiting to be freed are kept on this list, which takes the place of recursion.
		// It has to be empty again when FreeFunction returns.
		EXPECT_EQ(psState->sPendingFreeFuncs.psHead, nullptr);
		EXPECT_EQ(psKept->psCallSiteHead, nullptr);
	});
}

TEST_F(CfgTest, FreeFunctionClearsEveryProgramSlotThatNamesIt)
{
	Ok([&] {
		FUNC *psMain = B.Func();
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		// One function can fill several slots at once; psMain is in three. Freeing it must clear
		// those three and leave psConstCalcProg, which names the other function, alone.
		psState->psMainFirstFragment = psMain;
		psState->psMainLastFragment = psMain;
		psState->psConstCalcProg = psSecondary;
		psState->psCoeffUpdateProg = psMain;

		EXPECT_TRUE(FreeFunction(psState, psMain));
		EXPECT_EQ(psState->psMainFirstFragment, nullptr);
		EXPECT_EQ(psState->psMainLastFragment, nullptr);
		EXPECT_EQ(psState->psCoeffUpdateProg, nullptr);
		EXPECT_EQ(psState->psConstCalcProg, psSecondary);
		EXPECT_TRUE(FreeFunction(psState, psSecondary));
		EXPECT_EQ(psState->psConstCalcProg, nullptr);
	});
}

TEST_F(CfgTest, GetProgramFunctionFollowsTheFragmentsPrograms)
{
	Ok([&] {
		FUNC *psMain = B.Func();
		psMain->eProgram = PROGRAM_MAIN;
		psState->psMainFirstFragment = psMain;
		psState->psMainLastFragment = psMain;
		// Both fragment slots name psMain here, so a slot alone does not decide the answer. The
		// function's eProgram has to match the program asked for as well.
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN), psMain);
		// Not split into pixel rate and sample rate yet.
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE), nullptr);
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_SECONDARY), nullptr);
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE), nullptr);

		FUNC *psSampleRate = B.Func();
		psSampleRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
		psState->psMainLastFragment = psSampleRate;
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE), psSampleRate);
		// Now the first fragment runs at sample rate too, which leaves no function for
		// PROGRAM_MAIN even though psMainFirstFragment is still set.
		psMain->eProgram = PROGRAM_MAIN_SAMPLERATE;
		EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN), nullptr);
	});
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { GetProgramFunction(psState, PROGRAM_MAX); })), "");
}

TEST_F(CfgTest, NoBlockIsMadeOnceTheGraphIsFrozen)
{
	FUNC *psFunc = nullptr;
	// The function must exist before the flag is set, since creating one also makes its first
	// block.
	Ok([&] { psFunc = B.Func(); });
	psState->uFlags2 |= ZOR_FLAGS2_CFG_FROZEN;
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { AllocateBlock(psState, &psFunc->sCfg); })),
	          "(psState->uFlags2 & ZOR_FLAGS2_CFG_FROZEN) == 0");
}

TEST_F(CfgTest, FreeBlockIfUnreachableKeepsEntryExitAndReachedBlocks)
{
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psFunc = B.Func(4);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psDead = B.Block(psFunc, 1);
		CODEBLOCK *psMid = B.Block(psFunc, 2);
		CODEBLOCK *psExit = B.Block(psFunc, 3);
		// The order of these calls fixes the order of psMid's predecessors: psEntry first, then
		// psDead. The PHI's arguments follow it, so 10 belongs to psEntry and 11 to psDead.
		B.Uncond(psEntry, psMid);
		B.Uncond(psDead, psMid);
		B.Uncond(psMid, psExit);
		INST *psPhi = B.Phi(psMid, {10, 11});
		WEAK_REF_LIST sRefs = {};
		WeakRefListAddBlock(psState, &sRefs, psDead);

		// Null counts as already gone and gives true, so a caller need not test for it first.
		EXPECT_TRUE(FreeBlockIfUnreachable(psState, nullptr));
		EXPECT_FALSE(FreeBlockIfUnreachable(psState, psEntry));
		EXPECT_FALSE(FreeBlockIfUnreachable(psState, psMid));
		// psDead has no predecessors and is neither entry nor exit, so it is the one block here
		// that may go. Its outgoing edge to psMid has to be cut with it.
		EXPECT_TRUE(FreeBlockIfUnreachable(psState, psDead));
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
		// A list that named the freed block has lost it.
		EXPECT_EQ(sRefs.psHead, nullptr);
		EXPECT_EQ(BlockPreds(psMid), std::vector<CODEBLOCK *>{psEntry});
		// The PHI lost the dead edge's argument and, left with one, became a move.
		EXPECT_EQ(SrcValues(psPhi), std::vector<ZEL_UINT32>{10});
		EXPECT_NE(psPhi->eOpcode, IPHI);
		EXPECT_IR_VALID(psState);

		// An exit nobody reaches stays too.
		SetBlockNoReturn(psState, psMid);
		EXPECT_EQ(psExit->uNumPreds, 0U);
		EXPECT_FALSE(FreeBlockIfUnreachable(psState, psExit));
		EXPECT_IR_VALID(psState);
	});
}

// One shape of a block with a call. pszName chooses the shape and also becomes the test's name, so
// it must be unique and made of letters, digits or underscores. pszCheck is the text of the
// condition that IsCall is expected to fail on, empty for the good shape.
struct IsCallCase {
	const char *pszName;
	const char *pszCheck;
};

class CfgIsCallTest : public CfgTest, public ::testing::WithParamInterface<IsCallCase> {};

TEST_P(CfgIsCallTest, CallBlocksHoldOnlyAnUnpredicatedCall)
{
	const IsCallCase &sCase = GetParam();
	CODEBLOCK *psBlock = nullptr;
	INST *psCall = nullptr;
	Ok([&] {
		FUNC *psCallee = B.Func(1, "callee");
		FUNC *psFunc = B.Func(2);
		psBlock = B.Block(psFunc, 0);
		B.Uncond(psBlock, B.Block(psFunc, 1));
		// Finalised code has no block rules, so the broken shapes can be built.
		psState->uFlags2 |= ZOR_FLAGS2_CODE_FINALISED;
		psCall = B.Call(psBlock, psCallee);
		std::string sName = sCase.pszName;
		if (sName == "extra") {
			B.Mov(psBlock, 1);
		} else if (sName == "predicated") {
			SetPredSrc(psState, psCall, 0, ZEL_FALSE);
		} else if (sName == "cond") {
			// Both ways lead to the same block, so only the block's type differs from the good
			// shape, not where control ends up.
			SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, 0, B.Block(psFunc, 1), B.Block(psFunc, 1),
			                      ZEL_FALSE, ZEL_TRUE);
		}
		INST *psFound = nullptr;
		// While the code counts as finalised, IsCall finds the call in the broken shapes too and
		// checks nothing else, whereas BlockHasCallOrFlaggedInst answers false even for the good
		// shape.
		EXPECT_TRUE(IsCall(psState, psBlock, &psFound));
		EXPECT_EQ(psFound, psCall);
		EXPECT_FALSE(BlockHasCallOrFlaggedInst(psState, psBlock));
		// Clearing the flag brings the block rules back, so the same block is judged a second time
		// below, now strictly.
		psState->uFlags2 &= ~ZOR_FLAGS2_CODE_FINALISED;
	});
	if (std::string(sCase.pszName) == "good") {
		Ok([&] {
			EXPECT_TRUE(IsCall(psState, psBlock, nullptr));
			EXPECT_TRUE(BlockHasCallOrFlaggedInst(psState, psBlock));
			EXPECT_FALSE(IsCall(psState, nullptr, nullptr));
		});
	} else {
		// Each broken shape breaks a single rule, so the text tells which check stopped it.
		EXPECT_EQ(InternalErrorText(S.RunCapture([&] { IsCall(psState, psBlock, nullptr); })), sCase.pszCheck);
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, CfgIsCallTest,
                         ::testing::Values(IsCallCase{"good", ""},
                                           IsCallCase{"extra", "psFirstInst == GetLastInst(psBlock)"},
                                           IsCallCase{"predicated", "NoPredicate(psState, psFirstInst)"},
                                           IsCallCase{"cond", "psBlock->eType == CBTYPE_UNCOND"}),
                         [](const ::testing::TestParamInfo<IsCallCase> &sInfo) { return std::string(sInfo.param.pszName); });

TEST_F(CfgTest, MergeCfgIntoBlockAppendsTheSubFunctionBehindTheBlock)
{
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psCallee = B.Func(1, "callee");
		FUNC *psMain = B.Func(2);
		CODEBLOCK *psMainEntry = B.Block(psMain, 0);
		CODEBLOCK *psMainExit = B.Block(psMain, 1);
		B.Uncond(psMainEntry, psMainExit);
		FUNC *psSub = B.Func(3, "FEEDBACK");
		CODEBLOCK *psSub0 = B.Block(psSub, 0);
		CODEBLOCK *psSub1 = B.Block(psSub, 1);
		CODEBLOCK *psSub2 = B.Block(psSub, 2);
		B.Uncond(psSub0, psSub1);
		B.Uncond(psSub1, psSub2);
		B.Call(psSub1, psCallee);

		EXPECT_TRUE(MergeCfgIntoBlock(psState, psMainExit, psSub));
		CFG *psCfg = &psMain->sCfg;
		// Taken from position 0 each time, so the last moves up behind the first.
		ASSERT_EQ(psCfg->uNumBlocks, 5U);
		// The sub-function starts as {0, 1, 2}. Taking 0 moves 2 to the front and leaves {2, 1};
		// taking 2 leaves {1}. They arrive in the order 0, 2, 1, while the edges between them stay
		// as they were.
		EXPECT_EQ(psCfg->apsAllBlocks[2], psSub0);
		EXPECT_EQ(psCfg->apsAllBlocks[3], psSub2);
		EXPECT_EQ(psCfg->apsAllBlocks[4], psSub1);
		EXPECT_EQ(BlockSuccs(psMainExit), std::vector<CODEBLOCK *>{psSub0});
		EXPECT_EQ(psCfg->psExit, psSub2);
		EXPECT_EQ(psCfg->psEntry, psMainEntry);
		// The call moved over with its block, so it now counts for psMain.
		EXPECT_EQ(psMain->uCallCount, 1U);
		// psSub was the newest function and so the head of the list. That psMain is the head now
		// shows that the emptied function has been taken out.
		EXPECT_EQ(psState->sFuncList.psHead, &psMain->sFuncListEntry);
		EXPECT_IR_VALID(psState);
	});
}

// Gives a function uCount inputs or outputs, each a new temporary with its
// record linked.
static std::vector<ZEL_UINT32> MakeFuncParams(ZOR_STATE *psState, FUNC *psFunc, ZEL_BOOL bInputs, ZEL_UINT32 uCount)
{
	// The four arrays run in parallel, one element per parameter, so whatever removes a parameter
	// must close the gap in each of them.
	FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	psParams->uCount = uCount;
	psParams->asArray = ZorAllocArray<ARG>(psState, uCount);
	psParams->asArrayUseDef = ZorAllocArray<USEDEF>(psState, uCount);
	psParams->auChanMask = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psParams->apsDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uCount);
	std::vector<ZEL_UINT32> auTemps;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ZEL_UINT32 uTemp = GetNextTempRegister(psState);
		auTemps.push_back(uTemp);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &psParams->asArray[i]);
		// A different mask for each position (1, 2, 3) lets a test see from the mask which
		// parameter ended up where.
		psParams->auChanMask[i] = i + 1;
		psParams->apsDbgData[i] = nullptr;
		USEDEF *psRecord = &psParams->asArrayUseDef[i];
		std::memset(psRecord, 0, sizeof(*psRecord));
		// The index is stored as the record's location and must be kept equal to its position in
		// the array. An input counts as a definition of its temporary, an output as a use.
		UseDefInitRecord(psRecord, psFunc, bInputs ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, i);
		UseDefAddUseForReg(psState, ZOR_REGTYPE_TEMP, uTemp, psRecord);
	}
	return auTemps;
}

static std::vector<ZEL_UINT32> ParamTemps(const FUNC_PARAMS *psParams)
{
	std::vector<ZEL_UINT32> auTemps;
	for (ZEL_UINT32 i = 0; i < psParams->uCount; i++) {
		auTemps.push_back(psParams->asArray[i].uNumber);
	}
	return auTemps;
}

TEST_F(CfgTest, RemoveFuncParametersCompactsTheFunctionAndEveryCall)
{
	Ok([&] {
		EnableUseDefInfo(psState, false);
		FUNC *psCallee = B.Func(1, "callee");
		std::vector<ZEL_UINT32> auIn = MakeFuncParams(psState, psCallee, ZEL_TRUE, 3);
		std::vector<ZEL_UINT32> auOut = MakeFuncParams(psState, psCallee, ZEL_FALSE, 3);
		FUNC *psCaller = B.Func(2);
		B.Uncond(B.Block(psCaller, 0), B.Block(psCaller, 1));
		INST *psCall = B.Call(B.Block(psCaller, 0), psCallee);
		// The call needs as many arguments and destinations as the function has inputs and
		// outputs, because both sides are matched by position.
		SetArgumentCount(psState, psCall, 3);
		SetDestCount(psState, psCall, 3);
		std::vector<ZEL_UINT32> auArgs;
		std::vector<ZEL_UINT32> auDests;
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			auArgs.push_back(B.Temp());
			auDests.push_back(B.Temp());
			SetSrc(psState, psCall, i, ZOR_REGTYPE_TEMP, auArgs[i]);
			SetDest(psState, psCall, i, ZOR_REGTYPE_TEMP, auDests[i]);
			// Only the last destination is dead, so the flags {1, 1, 0} show whether they move
			// along with their destinations.
			psCall->abDestLive[i] = i == 2 ? 0U : 1U;
		}

		const ZEL_BOOL abRemoveIn[] = {ZEL_FALSE, ZEL_TRUE, ZEL_FALSE};
		RemoveFuncParameters(psState, psCallee, ZEL_TRUE, abRemoveIn);
		EXPECT_EQ(ParamTemps(&psCallee->sIn), (std::vector<ZEL_UINT32>{auIn[0], auIn[2]}));
		// The third input moved from position 2 to 1. Its record must say so and must still hang
		// in the chain of the same temporary, not in that of the input removed.
		EXPECT_EQ(psCallee->sIn.asArrayUseDef[1].uLocation, 1U);
		EXPECT_EQ(psCallee->sIn.asArrayUseDef[1].psUseDefChain, GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auIn[2]));
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auIn[1])->uUseDefCount, 0U);
		EXPECT_EQ(SrcValues(psCall), (std::vector<ZEL_UINT32>{auArgs[0], auArgs[2]}));

		const ZEL_BOOL abRemoveOut[] = {ZEL_TRUE, ZEL_FALSE, ZEL_FALSE};
		RemoveFuncParameters(psState, psCallee, ZEL_FALSE, abRemoveOut);
		EXPECT_EQ(ParamTemps(&psCallee->sOut), (std::vector<ZEL_UINT32>{auOut[1], auOut[2]}));
		// Output 1 carried mask 2 and now stands at position 0.
		EXPECT_EQ(psCallee->sOut.auChanMask[0], 2U);
		EXPECT_EQ(psCallee->sOut.asArrayUseDef[0].psUseDefChain,
		          GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auOut[1]));
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auOut[0])->uUseDefCount, 0U);
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auOut[2])->uUseDefCount, 1U);
		ASSERT_EQ(psCall->uDestCount, 2U);
		EXPECT_EQ(psCall->asDest[0].uNumber, auDests[1]);
		EXPECT_EQ(psCall->asDest[1].uNumber, auDests[2]);
		// Without destination 0 the flags {1, 1, 0} become {1, 0}.
		EXPECT_EQ(psCall->abDestLive[0], 1U);
		EXPECT_EQ(psCall->abDestLive[1], 0U);
		EXPECT_IR_VALID(psState);
	});
}

// A graph of the function's own, standing for the region of a placeholder:
// entry (one IMOV of uValue) -> exit (one IMOV of uValue + 1).
static CFG *MakeNestedCfg(ZOR_STATE *psState, IrBuilder &B, FUNC *psFunc, ZEL_UINT32 uValue)
{
	CFG *psCfg = ZorAllocType<CFG>(psState);
	std::memset(psCfg, 0, sizeof(*psCfg));
	// The nested graph names the enclosing function as its owner but is separate from that
	// function's sCfg, so its blocks do not count there until the graph is flattened.
	psCfg->psFunc = psFunc;
	CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
	CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
	SetExitBlock(psState, psExit);
	psCfg->psEntry = psEntry;
	B.Uncond(psEntry, psExit);
	B.Mov(psEntry, uValue);
	B.Mov(psExit, uValue + 1);
	return psCfg;
}

static void MakePlaceholder(CODEBLOCK *psBlock, CFG *psNested)
{
	// The flag says that u.psNestedCfg holds a graph, so the two are set together. The block keeps
	// its own code and edges, which run after the region.
	psBlock->uFlags |= ZOR_CODEBLOCK_NESTED_CFG;
	psBlock->u.psNestedCfg = psNested;
}

// The IMOV values met walking from the entry along first successors.
static std::vector<ZEL_UINT32> ValuesAlongPath(const CFG *psCfg)
{
	std::vector<ZEL_UINT32> auValues;
	for (const CODEBLOCK *psBlock = psCfg->psEntry; psBlock != nullptr;
	     psBlock = psBlock->uNumSuccs > 0 ? psBlock->asSuccs[0].psDest : nullptr) {
		for (INST *psInst : BlockInsts(psBlock)) {
			auValues.push_back(psInst->asArg[0].uNumber);
		}
		// Ends a walk that goes round a loop with code in it, so that a wrong edge gives a failed
		// comparison. The longest path expected here has 6000 values.
		if (auValues.size() > 100000) {
			break;
		}
	}
	return auValues;
}

TEST_F(CfgTest, FlattenNestedCfgsPutsEachRegionBeforeItsPlaceholder)
{
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psFirst = B.Block(psFunc, 0);
		CODEBLOCK *psOuter = B.Block(psFunc, 1);
		CODEBLOCK *psLast = B.Block(psFunc, 2);
		B.Uncond(psFirst, psOuter);
		B.Uncond(psOuter, psLast);
		B.Mov(psFirst, 1);
		B.Mov(psOuter, 100);
		B.Mov(psLast, 200);

		// psOuter stands for {10 -> 11}; its entry in turn stands for {20 -> 21}.
		CFG *psNested = MakeNestedCfg(psState, B, psFunc, 10);
		// The outer region is attached first, and then its entry becomes a placeholder in turn,
		// which gives two levels to resolve.
		MakePlaceholder(psOuter, psNested);
		MakePlaceholder(psNested->psEntry, MakeNestedCfg(psState, B, psFunc, 20));
		psFunc->sCfg.bChanged = ZEL_FALSE;

		FlattenNestedCfgs(psState, &psFunc->sCfg);

		// Region exits are gone; their code runs at the start of the placeholder.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 5U);
		EXPECT_EQ(ValuesAlongPath(&psFunc->sCfg), (std::vector<ZEL_UINT32>{1, 20, 21, 10, 11, 100, 200}));
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			EXPECT_EQ(psFunc->sCfg.apsAllBlocks[uBlock]->uFlags & ZOR_CODEBLOCK_NESTED_CFG, 0U);
		}
		EXPECT_TRUE(psFunc->sCfg.bChanged);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgTest, FlattenNestedCfgsHandlesDeepNestingAndTheEntry)
{
	// Deep enough to matter if each level of nesting were handled by a nested call.
	const ZEL_UINT32 uDepth = 3000;
	Ok([&] {
		B.SetCodeGenerated();
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		B.Uncond(psEntry, B.Block(psFunc, 1));
		// The outermost placeholder is the function's entry itself, so flattening has to make the
		// innermost region's entry the new entry of the graph.
		CODEBLOCK *psPlaceholder = psEntry;
		for (ZEL_UINT32 uLevel = 0; uLevel < uDepth; uLevel++) {
			// Level n holds the values 2n and 2n + 1. The function's own two blocks have no code,
			// so the path shows the regions alone: 5998, 5999, 5996, 5997 and so on down to 0, 1.
			CFG *psNested = MakeNestedCfg(psState, B, psFunc, 2 * uLevel);
			MakePlaceholder(psPlaceholder, psNested);
			psPlaceholder = psNested->psEntry;
		}

		FlattenNestedCfgs(psState, &psFunc->sCfg);

		std::vector<ZEL_UINT32> auValues = ValuesAlongPath(&psFunc->sCfg);
		ASSERT_EQ(auValues.size(), 2 * uDepth);
		// Innermost first; every region's exit code follows its inner regions.
		EXPECT_EQ(auValues[0], 2 * (uDepth - 1));
		EXPECT_EQ(auValues[1], 2 * (uDepth - 1) + 1);
		EXPECT_EQ(auValues.back(), 1U);
		EXPECT_EQ(psFunc->sCfg.psEntry->uNumPreds, 0U);
		// Two blocks of the function and one per region: of each region's two blocks, the exit has
		// been merged away.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, uDepth + 2);
		EXPECT_IR_VALID(psState);
	});
}

// Builds a function whose arrays are all large: a chain of blocks with code,
// PHIs, calls and a big switch.
static FUNC *BuildLargeFunction(IrBuilder &B, FUNC *psCallee)
{
	const ZEL_UINT32 uBlocks = 40;
	FUNC *psFunc = B.Func(uBlocks);
	std::vector<CODEBLOCK *> apsCases;
	for (ZEL_UINT32 uBlock = 1; uBlock < uBlocks; uBlock++) {
		apsCases.push_back(B.Block(psFunc, uBlock));
	}
	// Switch cases 0 to 37 go to blocks 1 to 38, the default to the exit.
	B.Switch(B.Block(psFunc, 0), apsCases);
	for (ZEL_UINT32 uBlock = 1; uBlock + 1 < uBlocks; uBlock++) {
		CODEBLOCK *psBlock = B.Block(psFunc, uBlock);
		B.Uncond(psBlock, B.Block(psFunc, uBlock + 1));
		// Blocks 5, 10 and so on up to 35 hold just a call, since a block with a call may contain
		// nothing else. The rest get two moves.
		if (uBlock % 5 == 0) {
			B.Call(psBlock, psCallee);
		} else {
			B.Mov(psBlock, uBlock);
			B.Mov(psBlock, uBlock + 1);
		}
	}
	// The PHIs need a second loop because they take one argument per predecessor, and the edges
	// are complete only now. Block 1 is left out: only the switch leads to it, while each later
	// block is also reached from the one before.
	for (ZEL_UINT32 uBlock = 2; uBlock < uBlocks; uBlock++) {
		CODEBLOCK *psBlock = B.Block(psFunc, uBlock);
		if (!IsCall(B.psState, psBlock, nullptr)) {
			B.Phi(psBlock, std::vector<ZEL_UINT32>(psBlock->uNumPreds, uBlock));
		}
	}
	return psFunc;
}

TEST_F(CfgTest, FreeingAFunctionLeavesNothingOutstanding)
{
	Ok([&] {
		EnableUseDefInfo(psState, false);
		// The count is taken with use-def information already on, so that its own storage is part
		// of the starting level.
		size_t uPooled = PooledBlocksInUse(psState);
		B.SetCodeGenerated();
		FUNC *psCallee = B.Func(1, "callee");
		FUNC *psFunc = BuildLargeFunction(B, psCallee);
		// Tree nodes own their child arrays.
		for (ZEL_UINT32 uBlock = 0; uBlock < 3; uBlock++) {
			CODEBLOCK *psBlock = B.Block(psFunc, uBlock);
			psBlock->sDomNode.uNumChildren = uBlock + 1;
			psBlock->sDomNode.apsChildren = ZorAllocArray<CODEBLOCK *>(psState, uBlock + 1);
			// Sizes 1 to 3 here and 40 below cover both small and large child arrays.
			psBlock->sPostDomNode.uNumChildren = 40;
			psBlock->sPostDomNode.apsChildren = ZorAllocArray<CODEBLOCK *>(psState, 40);
		}
		EXPECT_IR_VALID(psState);
		EXPECT_GT(PooledBlocksInUse(psState), uPooled);
		EXPECT_TRUE(FreeFunction(psState, psFunc));
		// Freeing the caller took its calls off psCallee's list, which is what allows psCallee to
		// be freed next.
		EXPECT_EQ(psCallee->psCallSiteHead, nullptr);
		EXPECT_TRUE(FreeFunction(psState, psCallee));
		EXPECT_EQ(psState->sFuncList.psHead, nullptr);
		// What is left in the pools belongs to the registers the code named;
		// large blocks left over fail the fixture.
		ReleaseInstCore(psState);
		// The starting count included use-def information, so it is switched on again before the
		// two are compared.
		EnableUseDefInfo(psState, false);
		EXPECT_EQ(PooledBlocksInUse(psState), uPooled);
	});
}

} // namespace
