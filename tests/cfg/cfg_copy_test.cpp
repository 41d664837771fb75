// Copying blocks and graphs: placement and edges of the copy, block kinds
// with group branches, and in SSA form fresh registers for every definition
// of the copy, renamed uses, PHIs in the copy's predecessor order and the
// function's inputs and outputs.
#include "cfg/cfg_copy.h"
#include "cfg/transform_fixture.h"
#include "ir/reg_groups.h"

namespace {

class CfgCopyTest : public TransformTest {
protected:
	// Copies psSrc's graph into a new function with psSrc as the source
	// function; the copy's entry through the return value.
	CODEBLOCK *CopyFunction(FUNC *psSrc, FUNC_INOUT_REMAP *psRemap, FUNC **ppsDest, CODEBLOCK **ppsExit)
	{
		*ppsDest = B.Func(2, "main");
		std::memset(psRemap, 0, sizeof(*psRemap));
		CODEBLOCK *psEntry = nullptr;
		CopyCfgInto(psState, &psSrc->sCfg, &(*ppsDest)->sCfg, psSrc, psRemap, &psEntry, ppsExit);
		return psEntry;
	}
};

std::vector<ZEL_UINT32> SuccIdx(const CODEBLOCK *psBlock)
{
	std::vector<ZEL_UINT32> au;
	for (CODEBLOCK *ps : BlockSuccs(psBlock)) {
		au.push_back(ps->uIdx);
	}
	return au;
}

TEST_F(CfgCopyTest, GraphIsAppendedWithTheSameEdgesAndKinds)
{
	Ok([&] {
		// 0: group branch -> 1, 2; 1: switch -> 2, 3; 2 -> 3; 3 exit.
		FUNC *psSrc = B.Func(4);
		B.Cond(Blk(psSrc, 0), Blk(psSrc, 1), Blk(psSrc, 2), 7);
		Blk(psSrc, 0)->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
		Blk(psSrc, 0)->bUniformPred = ZEL_TRUE;
		B.Switch(Blk(psSrc, 1), {Blk(psSrc, 2), Blk(psSrc, 3)});
		B.Uncond(Blk(psSrc, 2), Blk(psSrc, 3));
		for (int i = 0; i < 4; i++) {
			B.Mov(Blk(psSrc, i), 100U + static_cast<ZEL_UINT32>(i));
		}
		FUNC *psDest = B.Func(5);
		for (int i = 0; i < 4; i++) {
			B.Uncond(Blk(psDest, i), Blk(psDest, i + 1));
		}

		CODEBLOCK *psEntry = nullptr;
		CODEBLOCK *psExit = nullptr;
		CopyCfgInto(psState, &psSrc->sCfg, &psDest->sCfg, nullptr, nullptr, &psEntry, &psExit);

		ASSERT_EQ(psDest->sCfg.uNumBlocks, 9U);
		EXPECT_EQ(psEntry->uIdx, 5U);
		EXPECT_EQ(psExit->uIdx, 8U);
		EXPECT_EQ(SuccIdx(Blk(psDest, 5)), (std::vector<ZEL_UINT32>{6, 7}));
		EXPECT_EQ(SuccIdx(Blk(psDest, 6)), (std::vector<ZEL_UINT32>{7, 8}));
		EXPECT_EQ(SuccIdx(Blk(psDest, 7)), (std::vector<ZEL_UINT32>{8}));
		EXPECT_EQ(Blk(psDest, 8)->uNumSuccs, 0U);
		// A copied group branch stays a group branch on the same predicate.
		EXPECT_EQ(Blk(psDest, 5)->eType, CBTYPE_COND);
		EXPECT_EQ(Blk(psDest, 5)->u.sCond.eGroupOp, static_cast<ZEL_UINT32>(SHADER_GROUP_OP_ANY));
		EXPECT_TRUE(Blk(psDest, 5)->bUniformPred);
		EXPECT_EQ(Blk(psDest, 5)->u.sCond.sPredSrc.uNumber, 7U);
		EXPECT_EQ(Blk(psDest, 6)->eType, CBTYPE_SWITCH);
		EXPECT_EQ(Blk(psDest, 6)->u.sSwitch.uNumCases, 1U);
		// Out of SSA form the copies write the same registers.
		for (int i = 0; i < 4; i++) {
			std::vector<INST *> apsCopy = BlockInsts(Blk(psDest, 5 + i));
			std::vector<INST *> apsOrig = BlockInsts(Blk(psSrc, i));
			ASSERT_EQ(apsCopy.size(), 1U);
			EXPECT_EQ(SrcValues(apsCopy[0]), SrcValues(apsOrig[0]));
			EXPECT_EQ(apsCopy[0]->asDest[0].uNumber, apsOrig[0]->asDest[0].uNumber);
		}
		// The destination's own blocks are untouched and its exit stays.
		EXPECT_EQ(psDest->sCfg.psExit, Blk(psDest, 4));
		EXPECT_EQ(SuccIdx(Blk(psDest, 3)), (std::vector<ZEL_UINT32>{4}));
	});
}

TEST_F(CfgCopyTest, BlockContentsOfAGroupBranchAreCopiedIntoTheSameGraph)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2), 3);
		Blk(psFunc, 0)->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
		Blk(psFunc, 0)->bUniformPred = ZEL_TRUE;
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		B.Mov(Blk(psFunc, 0), 5);
		Blk(psFunc, 0)->sSrcPosition.uSrcLine = 42;

		CODEBLOCK *psCopy = B.NewBlock(psFunc);
		CopyBlockContents(psState, psCopy, Blk(psFunc, 0));
		CODEBLOCK *apsSuccs[2] = {Blk(psFunc, 2), Blk(psFunc, 1)};
		CopyBlockType(psState, psCopy, Blk(psFunc, 0), apsSuccs);
		B.Uncond(Blk(psFunc, 1), psCopy);

		EXPECT_EQ(psCopy->sSrcPosition.uSrcLine, 42);
		ASSERT_EQ(BlockInsts(psCopy).size(), 1U);
		EXPECT_EQ(SrcValues(BlockInsts(psCopy)[0]), (std::vector<ZEL_UINT32>{5}));
		EXPECT_EQ(psCopy->u.sCond.eGroupOp, static_cast<ZEL_UINT32>(SHADER_GROUP_OP_ALL));
		EXPECT_TRUE(psCopy->bUniformPred);
		EXPECT_EQ(BlockSuccs(psCopy), (std::vector<CODEBLOCK *>{Blk(psFunc, 2), Blk(psFunc, 1)}));
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(CfgCopyTest, SsaCopyDefinesFreshRegistersAndRenamesItsOwnUses)
{
	Ok([&] {
		EnableUseDefInfo(psState, true);
		// f(in) : 0: p = test; x = mov in; branch p -> 1, 2
		//         1: a = mov x       2: b = mov 9
		//         3 (exit): phi over preds [2, 1] = (b, a); out = mov phi
		FUNC *psSrc = B.Func(4);
		ZEL_UINT32 uIn = Temp();
		ZEL_UINT32 uP = Pred();
		INST *psTest = B.Append(Blk(psSrc, 0), IUCOMP32);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uP);
		ZEL_UINT32 uX = MovFrom(Blk(psSrc, 0), Reg(ZOR_REGTYPE_TEMP, uIn));
		B.Cond(Blk(psSrc, 0), Blk(psSrc, 1), Blk(psSrc, 2), uP);
		ZEL_UINT32 uA = MovFrom(Blk(psSrc, 1), Reg(ZOR_REGTYPE_TEMP, uX));
		ZEL_UINT32 uB = MovFrom(Blk(psSrc, 2), Reg(ZOR_REGTYPE_IMMEDIATE, 9));
		// Block 2 links first, so the exit lists its predecessors out of block order.
		B.Uncond(Blk(psSrc, 2), Blk(psSrc, 3));
		B.Uncond(Blk(psSrc, 1), Blk(psSrc, 3));
		INST *psPhi = B.Phi(Blk(psSrc, 3), {0, 0});
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, uB);
		SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, uA);
		ZEL_UINT32 uOut = MovFrom(Blk(psSrc, 3), psPhi->asDest[0]);
		SetParams(psSrc, true, {Reg(ZOR_REGTYPE_TEMP, uIn)});
		SetParams(psSrc, false, {Reg(ZOR_REGTYPE_TEMP, uOut)});

		FUNC *psDest = nullptr;
		FUNC_INOUT_REMAP sRemap;
		CODEBLOCK *psExit = nullptr;
		CODEBLOCK *psEntry = CopyFunction(psSrc, &sRemap, &psDest, &psExit);

		CODEBLOCK *psC0 = Blk(psDest, 2);
		CODEBLOCK *psC1 = Blk(psDest, 3);
		CODEBLOCK *psC2 = Blk(psDest, 4);
		CODEBLOCK *psC3 = Blk(psDest, 5);
		// Every definition of the copy is fresh.
		ZEL_UINT32 uNewP = BlockInsts(psC0)[0]->asDest[0].uNumber;
		ZEL_UINT32 uNewX = BlockInsts(psC0)[1]->asDest[0].uNumber;
		ZEL_UINT32 uNewA = BlockInsts(psC1)[0]->asDest[0].uNumber;
		ZEL_UINT32 uNewB = BlockInsts(psC2)[0]->asDest[0].uNumber;
		INST *psNewPhi = BlockInsts(psC3)[0];
		ZEL_UINT32 uNewOut = BlockInsts(psC3)[1]->asDest[0].uNumber;
		EXPECT_EQ(BlockInsts(psC0)[0]->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
		EXPECT_NE(uNewP, uP);
		EXPECT_NE(uNewX, uX);
		EXPECT_NE(uNewA, uA);
		EXPECT_NE(uNewB, uB);
		EXPECT_NE(uNewOut, uOut);
		// The copy reads its own values: input, branch predicate, chain, PHI.
		ASSERT_EQ(sRemap.uNumInputs, 1U);
		EXPECT_NE(sRemap.auInput[0], uIn);
		EXPECT_EQ(BlockInsts(psC0)[1]->asArg[0].uNumber, sRemap.auInput[0]);
		EXPECT_EQ(psC0->u.sCond.sPredSrc.uNumber, uNewP);
		EXPECT_EQ(BlockInsts(psC1)[0]->asArg[0].uNumber, uNewX);
		// The copy's exit lists its predecessors in block order: the PHI follows.
		EXPECT_EQ(BlockPreds(psC3), (std::vector<CODEBLOCK *>{psC1, psC2}));
		EXPECT_EQ(psNewPhi->asArg[0].uNumber, uNewA);
		EXPECT_EQ(psNewPhi->asArg[1].uNumber, uNewB);
		EXPECT_EQ(BlockInsts(psC3)[1]->asArg[0].uNumber, psNewPhi->asDest[0].uNumber);
		ASSERT_EQ(sRemap.uNumOutputs, 1U);
		EXPECT_EQ(sRemap.auOutput[0], uNewOut);
		// The source keeps its registers.
		EXPECT_EQ(psPhi->asArg[0].uNumber, uB);
		EXPECT_EQ(psPhi->asArg[1].uNumber, uA);
		EXPECT_EQ(psSrc->sOut.asArray[0].uNumber, uOut);
		EXPECT_EQ(Blk(psSrc, 0)->u.sCond.sPredSrc.uNumber, uP);

		// Linked into the destination, the copy passes the checker (one
		// definition per register).
		INST *psDefIn = B.Inst(IMOV);
		SetDest(psState, psDefIn, 0, ZOR_REGTYPE_TEMP, sRemap.auInput[0]);
		SetSrc(psState, psDefIn, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		PrependInst(psState, psEntry, psDefIn);
		SetBlockUnconditional(psState, Blk(psDest, 0), psEntry);
		SetBlockUnconditional(psState, psExit, Blk(psDest, 1));
		FreeFuncInOutRemap(psState, &sRemap);
		EXPECT_IR_VALID(psState);
	});
}

// A chain of the source graph becomes a chain of the copy: defined members
// by their renamed registers, the others by copies made at the copy's entry.
TEST_F(CfgCopyTest, RegisterGroupsFollowTheCopy)
{
	Ok([&] {
		EnableUseDefInfo(psState, true);
		CreateRegisterGroupIndex(psState);
		// f(in): x = mov in; y = mov 3; pack (in, x, y) with in-x-y one chain, aligned to 2.
		FUNC *psSrc = B.Func(1);
		ZEL_UINT32 uIn = Temp();
		ZEL_UINT32 uX = MovFrom(Blk(psSrc, 0), Reg(ZOR_REGTYPE_TEMP, uIn));
		ZEL_UINT32 uY = MovFrom(Blk(psSrc, 0), Reg(ZOR_REGTYPE_IMMEDIATE, 3));
		ARG asRun[] = {Reg(ZOR_REGTYPE_TEMP, uIn), Reg(ZOR_REGTYPE_TEMP, uX), Reg(ZOR_REGTYPE_TEMP, uY)};
		INST *psPack = B.Append(Blk(psSrc, 0), IPCK);
		SetArgumentCount(psState, psPack, 3);
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			SetSrcFromArg(psState, psPack, uArg, &asRun[uArg]);
		}
		MakeArgsConsecutive(psState, asRun, 3, REG_GROUP_PRI_MANDATORY, 0);
		SetGroupAlignment(psState, FindRegisterGroup(psState, uIn), 1);
		SetParams(psSrc, true, {Reg(ZOR_REGTYPE_TEMP, uIn)});

		FUNC *psDest = nullptr;
		FUNC_INOUT_REMAP sRemap;
		CODEBLOCK *psExit = nullptr;
		CODEBLOCK *psEntry = CopyFunction(psSrc, &sRemap, &psDest, &psExit);

		INST *psNewPack = BlockInsts(psEntry).back();
		ASSERT_EQ(psNewPack->eOpcode, IPCK);
		const REGISTER_GROUP *apsNew[3];
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			EXPECT_NE(psNewPack->asArg[uArg].uNumber, asRun[uArg].uNumber);
			apsNew[uArg] = FindRegisterGroup(psState, psNewPack->asArg[uArg].uNumber);
			ASSERT_NE(apsNew[uArg], nullptr);
		}
		EXPECT_EQ(apsNew[0]->psPrev, nullptr);
		EXPECT_EQ(apsNew[1]->psPrev, apsNew[0]);
		EXPECT_EQ(apsNew[2]->psPrev, apsNew[1]);
		EXPECT_EQ(apsNew[0]->ePriority, REG_GROUP_PRI_MANDATORY);
		EXPECT_EQ(apsNew[0]->uSHAlignLog2, 1U);
		EXPECT_TRUE(apsNew[0]->bOperandLink);
		// The original chain is untouched.
		EXPECT_EQ(FindRegisterGroup(psState, uX)->psPrev, FindRegisterGroup(psState, uIn));
		FreeFuncInOutRemap(psState, &sRemap);
	});
}

TEST_F(CfgCopyTest, GraphWithoutExitIsRefused)
{
	FUNC *psSrc = nullptr;
	FUNC *psDest = nullptr;
	Ok([&] {
		psSrc = B.Func(2);
		B.Uncond(Blk(psSrc, 0), Blk(psSrc, 1));
		psDest = B.Func(1);
		ClearBlockType(psState, Blk(psSrc, 1));
		SetBlockType(Blk(psSrc, 1), CBTYPE_NORETURN);
	});
	AbortResult sResult = S.RunCapture([&] {
		CODEBLOCK *psEntry;
		CODEBLOCK *psExit;
		CopyCfgInto(psState, &psSrc->sCfg, &psDest->sCfg, nullptr, nullptr, &psEntry, &psExit);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_EQ(InternalErrorText(sResult), "psSrcCfg->psExit != NULL");
}

} // namespace
