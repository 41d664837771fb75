// Finalisation: block-end branches by block kind, program ends by shader
// type, the per-opcode rewrites, marked instructions, barrier doubling,
// register arrays, and whole allocated programs through every step judged
// by the IR checker, the block-end rule, translation and the fence model.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/asm.h"
#include "backend/finalise.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "final_code_fixture.h"
#include "hw/hw_inst.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "support/fence_check.h"
#include "support/ir_check.h"

namespace {

// Base for tests that call single finalisation steps on hand-made blocks. Steps expected to
// succeed run on the fixture's own state, while refused block ends get a state of their own.
class FinaliseTest : public FinalCodeTest {
protected:
	// The branches a block ends with, as {condition, successor}.
	static std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> Branches(const CODEBLOCK *psBlock)
	{
		// Collects IBR only. The IBRC that ends a counted loop does not show up here and has to be
		// checked separately.
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asOut;
		for (INST *psInst : BlockInsts(psBlock)) {
			if (psInst->eOpcode == IBR) {
				asOut.push_back({psInst->u.psBranch->eBCC, psInst->u.psBranch->uWord1});
			}
		}
		return asOut;
	}

	AbortResult EndBranches(CODEBLOCK *psTo)
	{
		return S.RunCapture([&] { AddBlockEndBranches(psState, psTo, nullptr); });
	}

	// The check that refuses a block end: fnSetUp readies function CASE (three
	// blocks) on a fresh state and returns the block to end.
	static std::string RefusedBlockEnd(const std::function<CODEBLOCK *(ZOR_STATE *, IrBuilder &, FUNC *)> &fnSetUp)
	{
		// The case's state goes away with sOwn, so whatever an aborted run leaves half done never
		// reaches the fixture's program. fnSetUp runs under the same capture, which means a check
		// that fails during the set-up also comes back as the returned text.
		TestState sOwn;
		IrBuilder sB(sOwn.psState);
		return InternalErrorText(sOwn.RunCapture([&] {
			FUNC *psCaseFunc = sB.Func(3, "CASE");
			AddBlockEndBranches(sOwn.psState, fnSetUp(sOwn.psState, sB, psCaseFunc), nullptr);
		}));
	}

	// A block with the given successors and kind, its condition fields left to the caller.
	void SetKind(CODEBLOCK *psTo, CBTYPE eType, const std::vector<CODEBLOCK *> &apsSuccs)
	{
		Ok([&] {
			SetBlockSuccessors(psState, psTo, static_cast<ZEL_UINT32>(apsSuccs.size()), apsSuccs.data());
			SetBlockType(psTo, eType);
		});
	}
};

typedef std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> BRANCHES;

// A block with the blocks 1 (the next in layout), 2 and 3 after it.
struct CondCase {
	// uTrue and uFalse are block indices in a function of four blocks, with block 0 as the one
	// that branches. The pairs in asExpected use successor indices instead: 0 is the true side and
	// 1 the false side, whatever blocks those are. A condition of 0 is an unconditional branch.
	const char *pszName;
	ZEL_UINT32 uRegType;
	ZEL_UINT32 uPredicate;
	ZEL_UINT32 eGroupOp;
	ZEL_BOOL bStatic;
	ZEL_UINT32 uTrue;
	ZEL_UINT32 uFalse;
	BRANCHES asExpected;
};

TEST_F(FinaliseTest, ConditionalBlocksBranchByConditionAndLayout)
{
	// A side that is next in layout is normally reached by falling through. In the first row the
	// true side is block 2, so one branch to successor 0 is enough and block 1 follows. In the
	// second the true side is next, so the branch takes a different condition and goes to
	// successor 1. "all, true next" still needs two branches, to the true side and then
	// unconditionally to the false side. A static mask gets no conditional branch: control goes to
	// the false side, by falling through or by an unconditional branch.
	const CondCase asCases[] = {
	    {"p0, false next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_NONE, ZEL_FALSE, 2, 1, {{6, 0}}},
	    {"p0, true next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_NONE, ZEL_FALSE, 1, 2, {{5, 1}}},
	    {"p0, neither next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_NONE, ZEL_FALSE, 2, 3, {{6, 0}, {0, 1}}},
	    {"any, true next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_ANY, ZEL_FALSE, 1, 2, {{5, 1}}},
	    {"any, false next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_ANY, ZEL_FALSE, 2, 1, {{4, 0}}},
	    {"all, true next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_ALL, ZEL_FALSE, 1, 2, {{6, 0}, {0, 1}}},
	    {"all, false next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_ALL, ZEL_FALSE, 2, 1, {{6, 0}}},
	    {"all, neither next", ZOR_REGTYPE_PREDICATE, 0, SHADER_GROUP_OP_ALL, ZEL_FALSE, 3, 2, {{6, 0}, {0, 1}}},
	    {"mask, true next", ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, SHADER_GROUP_OP_NONE, ZEL_FALSE, 1, 2, {{2, 1}}},
	    {"mask, false next", ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, SHADER_GROUP_OP_NONE, ZEL_FALSE, 2, 1, {{1, 0}}},
	    {"static mask, false next", ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, SHADER_GROUP_OP_NONE, ZEL_TRUE, 2, 1, {}},
	    {"static mask, true next", ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, SHADER_GROUP_OP_ANY, ZEL_TRUE, 1, 2, {{0, 1}}},
	};
	for (const CondCase &c : asCases) {
		SCOPED_TRACE(c.pszName);
		// A new function for each row, so that branches added for an earlier row cannot appear in
		// this one.
		FUNC *psCaseFunc = AddFunc(4, "CASE");
		CODEBLOCK *psCond = B.Block(psCaseFunc, 0);
		Ok([&] {
			SetBlockConditionalEx(psState, psCond, c.uRegType, c.uPredicate, B.Block(psCaseFunc, c.uTrue),
			                      B.Block(psCaseFunc, c.uFalse), c.bStatic, ZEL_FALSE);
			// SetBlockConditionalEx takes no group operation, so it is written into the finished
			// condition afterwards.
			psCond->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(c.eGroupOp);
		});
		AbortResult sResult = EndBranches(psCond);
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
		EXPECT_EQ(Branches(psCond), c.asExpected);
	}
}

TEST_F(FinaliseTest, ConditionsTheHardwareCannotBranchOnAreRefused)
{
	// pszCheck is the exact text of the check that must fail. Rewording that condition in the
	// finaliser makes the row fail, even if the behaviour stays the same.
	struct Refusal {
		const char *pszName;
		ZEL_UINT32 uRegType;
		ZEL_UINT32 uPredicate;
		ZEL_UINT32 eGroupOp;
		const char *pszCheck;
	};
	const Refusal asCases[] = {
	    // "Unconditional for both" would take F when T is next, else T.
	    {"no predicate", ZOR_REGTYPE_PREDICATE, ZOR_UNDEF, SHADER_GROUP_OP_NONE, "uPredicate == 0"},
	    {"predicate 2", ZOR_REGTYPE_PREDICATE, 2, SHADER_GROUP_OP_ANY, "uPredicate == 0"},
	    {"mask in a group", ZOR_REGTYPE_EXECPRED, ZOR_UNDEF, SHADER_GROUP_OP_ALL,
	     "psBlock->u.sCond.eGroupOp == SHADER_GROUP_OP_NONE"},
	    {"temporary", ZOR_REGTYPE_HWTEMP, 0, SHADER_GROUP_OP_NONE,
	     "psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE"},
	};
	for (const Refusal &c : asCases) {
		SCOPED_TRACE(c.pszName);
		EXPECT_EQ(RefusedBlockEnd([&](ZOR_STATE *, IrBuilder &sB, FUNC *psCaseFunc) {
			          CODEBLOCK *psCond = sB.Block(psCaseFunc, 0);
			          // Starts from a condition that can be branched on, with block 1 next in
			          // layout, so that only the fields overwritten below can cause the refusal.
			          sB.Cond(psCond, sB.Block(psCaseFunc, 2), sB.Block(psCaseFunc, 1));
			          // Written directly: the block edits refuse these conditions themselves.
			          psCond->u.sCond.sPredSrc.uType = c.uRegType;
			          psCond->u.sCond.sPredSrc.uNumber = c.uPredicate;
			          psCond->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(c.eGroupOp);
			          return psCond;
		          }),
		          c.pszCheck);
	}
}

TEST_F(FinaliseTest, OtherBlockKindsEndWithTheirJumps)
{
	// Without a description the function counts as a called one, which decides below whether its
	// exit gets a return jump.
	FUNC *psCalled = AddFunc(2);
	CODEBLOCK *psEntry = B.Block(psCalled, 0);
	CODEBLOCK *psExit = B.Block(psCalled, 1);
	Ok([&] { B.Uncond(psEntry, psExit); });
	// An unconditional block followed by its successor needs nothing.
	ASSERT_EQ(EndBranches(psEntry).uCode, TV_OK);
	EXPECT_EQ(BlockInsts(psEntry).size(), 0U);
	// A called function returns through its restore slot; the main program does not.
	psCalled->uPCRestoreReg = 2;
	// The restore slot was set by hand; in a full run RecordPCRestore fills it from the IPCRESTORE
	// instruction. The jump must read that same slot, number 2.
	ASSERT_EQ(EndBranches(psExit).uCode, TV_OK);
	ASSERT_EQ(BlockInsts(psExit).size(), 1U);
	EXPECT_EQ(BlockInsts(psExit)[0]->eOpcode, ILAPC_ABS);
	EXPECT_EQ(BlockInsts(psExit)[0]->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SLOT));
	EXPECT_EQ(BlockInsts(psExit)[0]->asArg[0].uNumber, 2U);
	CODEBLOCK *psMainExit = psFunc->sCfg.psExit;
	ASSERT_EQ(EndBranches(psMainExit).uCode, TV_OK);
	EXPECT_EQ(BlockInsts(psMainExit).size(), 0U);
	// A called function that never returns lost its restore with its
	// unreachable exit path: the exit, never reached, needs no jump.
	FUNC *psEndless = AddFunc(2);
	// The entry loops to itself, so the exit has no predecessor and the restore slot stays unset.
	// A reachable exit in that state is refused, as the test of refused block ends shows, so the
	// zero predecessor count asserted below is what this case depends on.
	Ok([&] { B.Uncond(B.Block(psEndless, 0), B.Block(psEndless, 0)); });
	CODEBLOCK *psEndlessExit = psEndless->sCfg.psExit;
	ASSERT_EQ(psEndlessExit->uNumPreds, 0U);
	ASSERT_EQ(EndBranches(psEndlessExit).uCode, TV_OK);
	EXPECT_EQ(BlockInsts(psEndlessExit).size(), 0U);

	// An unconditional block whose successor is not next branches to it.
	FUNC *psJumps = AddFunc(4, "JUMPS");
	CODEBLOCK *psFirst = B.Block(psJumps, 0);
	SetKind(psFirst, CBTYPE_UNCOND, {B.Block(psJumps, 2)});
	ASSERT_EQ(EndBranches(psFirst).uCode, TV_OK);
	// The pair is {unconditional, successor 0}. The target is block 2, but the branch names its
	// place in the successor list.
	EXPECT_EQ(Branches(psFirst), (BRANCHES{{0, 0}}));

	// A switch jumps through the slot holding its table's base.
	CODEBLOCK *psSwitch = B.Block(psJumps, 1);
	// The table slot is filled in by hand after B.Switch, because the jump accepts nothing but a
	// slot as its operand.
	Ok([&] {
		B.Switch(psSwitch, {B.Block(psJumps, 2), B.Block(psJumps, 3)});
		ARG sSlot;
		InitInstArg(psState, ZOR_REGTYPE_SLOT, 3, &sSlot);
		psSwitch->u.sSwitch.sArg = sSlot;
	});
	ASSERT_EQ(EndBranches(psSwitch).uCode, TV_OK);
	ASSERT_EQ(BlockInsts(psSwitch).size(), 1U);
	EXPECT_EQ(BlockInsts(psSwitch)[0]->eOpcode, ILAPC_REL);
	EXPECT_EQ(BlockInsts(psSwitch)[0]->asArg[0].uNumber, 3U);

	// A counted loop's block counts down through its slot, then leaves.
	CODEBLOCK *psLoop = B.Block(psJumps, 2);
	// The loop is block 2 and its successors are blocks 0 and 1. Neither is block 3, the next in
	// layout, so both sides need a branch: the counting one to successor 0 and an unconditional
	// one to successor 1.
	SetKind(psLoop, CBTYPE_BRLT, {psFirst, B.Block(psJumps, 1)});
	Ok([&] {
		// Source and destination are the same slot, so the counter is updated in place. SetKind
		// leaves these fields and their use and def records to the caller, and they must be
		// complete before the block is ended.
		InitInstArg(psState, ZOR_REGTYPE_SLOT, 1, &psLoop->u.sBRLT.sSource);
		InitInstArg(psState, ZOR_REGTYPE_SLOT, 1, &psLoop->u.sBRLT.sDest);
		UseDefInitRecord(&psLoop->u.sBRLT.sSourceUse, psLoop, USE_TYPE_BRLT, 0);
		UseDefInitRecord(&psLoop->u.sBRLT.sDestDef, psLoop, DEF_TYPE_BRLT, 0);
	});
	ASSERT_EQ(EndBranches(psLoop).uCode, TV_OK);
	std::vector<INST *> apsLoop = BlockInsts(psLoop);
	ASSERT_EQ(apsLoop.size(), 2U);
	EXPECT_EQ(apsLoop[0]->eOpcode, IBRC);
	EXPECT_EQ(apsLoop[0]->u.psBranch->eBCC, ISA_BCC_T_ANYPET);
	EXPECT_EQ(apsLoop[0]->u.psBranch->uWord1, 0U);
	EXPECT_TRUE(EqualArgs(&apsLoop[0]->asDest[0], &psLoop->u.sBRLT.sSource));
	// Only the leaving branch is listed, since Branches passes over the IBRC checked above.
	EXPECT_EQ(Branches(psLoop), (BRANCHES{{0, 1}}));
	// The block finishes the test as an unconditional one, not as a counted loop whose operands
	// were filled in by hand.
	Ok([&] { B.Uncond(psLoop, B.Block(psJumps, 3)); });
}

TEST_F(FinaliseTest, BlockEndsWithoutAWayToJumpAreRefused)
{
	struct Refusal {
		const char *pszName;
		std::function<void(ZOR_STATE *, IrBuilder &, FUNC *)> fnSetUp;
		const char *pszCheck;
	};
	const Refusal asCases[] = {
	    {"called function without a restore slot",
	     [](ZOR_STATE *, IrBuilder &sB, FUNC *psF) {
		     // Clearing the description turns CASE into a called function, which also makes the
		     // loop below end its exit and not block 0.
		     psF->pchDesc = nullptr;
		     // Gives the exit a predecessor. An exit that nothing reaches needs no restore slot
		     // and would not be refused.
		     sB.Uncond(sB.Block(psF, 0), psF->sCfg.psExit);
	     },
	     "psFunc->uPCRestoreReg < DVQ_FEATURE_ZOR_SLOT_REGS"},
	    {"switch on a temporary",
	     [](ZOR_STATE *psS, IrBuilder &sB, FUNC *psF) {
		     // The switch operand stays as the builder made it. The passing case replaces it with
		     // a slot before ending the block.
		     sB.Switch(sB.Block(psF, 0), {sB.Block(psF, 1), sB.Block(psF, 2)});
		     (void)psS;
	     },
	     "psSwitchArg->uType == ZOR_REGTYPE_SLOT"},
	    {"block that never ends", [](ZOR_STATE *psS, IrBuilder &sB, FUNC *psF) { SetBlockNoReturn(psS, sB.Block(psF, 0)); },
	     ""},
	};
	for (const Refusal &c : asCases) {
		SCOPED_TRACE(c.pszName);
		EXPECT_EQ(RefusedBlockEnd([&](ZOR_STATE *psOwn, IrBuilder &sB, FUNC *psCaseFunc) {
			          c.fnSetUp(psOwn, sB, psCaseFunc);
			          // Ends the block the row is about: the exit for the called function, block 0
			          // for the others.
			          return psCaseFunc->pchDesc == nullptr ? psCaseFunc->sCfg.psExit : sB.Block(psCaseFunc, 0);
		          }),
		          c.pszCheck);
	}
}

// What each shader type's program gets at its end.
struct EndCase {
	// One row of the end table. fnLast receives the fixture as a pointer, and Add has to be public
	// in FinalCodeTest for these callbacks to call it.
	const char *pszName;
	ZEL_UINT32 eShaderType;
	ZEL_UINT32 uFlags;
	// Set up the exit block's last instruction, or not.
	std::function<void(FinaliseTest *, CODEBLOCK *)> fnLast;
	// The main exit's opcodes afterwards.
	std::vector<IOPCODE> aeExpected;
};

TEST_F(FinaliseTest, ProgramsEndByShaderType)
{
	auto fnNone = [](FinaliseTest *, CODEBLOCK *) {};
	// An unpredicated stream write in last place makes the separate IEMIT unnecessary. A
	// predicated one may not execute, so the IEMIT is still added after it. A hull program ends
	// with IISP243 in the same way: one already in last place is used and no second one is added.
	const EndCase asCases[] = {
	    {"vertex", ZOR_SHADERTYPE_VERTEX, 0, fnNone, {IEMIT, IEND}},
	    {"domain", ZOR_SHADERTYPE_DOMAIN, 0, fnNone, {IEMIT, IEND}},
	    {"vertex, redirected outputs", ZOR_SHADERTYPE_VERTEX, TV_REDIRECTVSOUTPUTS, fnNone, {IEND}},
	    {"vertex, last stream write",
	     ZOR_SHADERTYPE_VERTEX,
	     0,
	     [](FinaliseTest *psT, CODEBLOCK *psExit) { psT->Add(psExit, IEMIT163, "", "T0 T1"); },
	     {IEMIT163, IEND}},
	    {"vertex, predicated stream write",
	     ZOR_SHADERTYPE_VERTEX,
	     0,
	     [](FinaliseTest *psT, CODEBLOCK *psExit) {
		     INST *psWrite = psT->Add(psExit, IEMIT163, "", "T0 T1");
		     psWrite->sPredSrc.uType = ZOR_REGTYPE_PREDICATE;
	     },
	     {IEMIT163, IEMIT, IEND}},
	    {"geometry", ZOR_SHADERTYPE_GEOMETRY, 0, fnNone, {IEMIT, IEND}},
	    {"hull", ZOR_SHADERTYPE_HULL, 0, fnNone, {IISP243, IEND}},
	    {"hull, last tessellation write",
	     ZOR_SHADERTYPE_HULL,
	     0,
	     [](FinaliseTest *psT, CODEBLOCK *psExit) { psT->Add(psExit, IISP243, "", "T0 T1"); },
	     {IISP243, IEND}},
	    {"compute", ZOR_SHADERTYPE_COMPUTE, 0, fnNone, {IEND}},
	    {"no end flag", ZOR_SHADERTYPE_GEOMETRY, TV_NOENDFLAG, fnNone, {}},
	};
	for (const EndCase &c : asCases) {
		SCOPED_TRACE(c.pszName);
		UseShaderType(c.eShaderType);
		psState->uCompilerFlags = c.uFlags;
		CODEBLOCK *psExit = psFunc->sCfg.psExit;
		// Every row shares the same main exit, so it is emptied before the row's own last
		// instruction goes in. BlockInsts gives a vector of the instructions, so freeing them does
		// not disturb the walk.
		Ok([&] {
			for (INST *psInst : BlockInsts(psExit)) {
				RemoveAndFreeInst(psState, psInst);
			}
		});
		c.fnLast(this, psExit);
		ASSERT_EQ(S.RunCapture([&] { AppendProgramEnds(psState); }).uCode, TV_OK);
		std::vector<IOPCODE> aeOpcodes;
		for (INST *psInst : BlockInsts(psExit)) {
			aeOpcodes.push_back(psInst->eOpcode);
		}
		EXPECT_EQ(aeOpcodes, c.aeExpected);
		for (INST *psInst : BlockInsts(psExit)) {
			if (psInst->eOpcode == IEMIT) {
				EXPECT_EQ(psInst->u.psEmit->eOperation,
				          c.eShaderType == ZOR_SHADERTYPE_GEOMETRY ? EMIT_OPERATION_GS_END : EMIT_OPERATION_SINGLE_VERTEX);
			}
			if (psInst->eOpcode == IEMIT163) {
				// The unpredicated stream write is the one marked as last, with uStream 1; the
				// predicated one keeps 0 because an IEMIT follows it.
				EXPECT_EQ(psInst->u.psEmitStream->uStream, NoPredicate(psState, psInst) ? 1U : 0U);
			}
			// Both hull rows must pass the same checks, whether the write was already there or was
			// added by the step.
			if (psInst->eOpcode == IISP243) {
				EXPECT_EQ(psInst->u.psISPMisc->uWord1, 1U);
				const INST_MEMDEPS *psDeps = GetMemDeps(psState, static_cast<const INST *>(psInst));
				ASSERT_EQ(psDeps->uCount, 1U);
				EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 6U);
			}
			if (psInst->eOpcode == IEND || psInst->eOpcode == IEMIT) {
				// The added instructions take their source line from the block they end.
				EXPECT_EQ(psInst->sSrcPosition.uSrcLine, psExit->sSrcPosition.uSrcLine);
			}
		}
		// Only an empty secondary program has no end.
		EXPECT_EQ(psSecondary->sCfg.psExit->uInstCount, 0U);
		Ok([&] {
			for (INST *psInst : BlockInsts(psExit)) {
				RemoveAndFreeInst(psState, psInst);
			}
		});
	}
	// The last row leaves TV_NOENDFLAG set, and under that flag the main program got no end. It
	// has to be cleared before an IEND can be expected in the secondary program.
	psState->uCompilerFlags = 0;
	// One instruction is enough to make the secondary program non-empty, and so to earn it an end.
	Add(psSecondary->sCfg.psExit, IFADD, "T1", "T2 T3");
	ASSERT_EQ(S.RunCapture([&] { AppendProgramEnds(psState); }).uCode, TV_OK);
	EXPECT_EQ(GetLastInst(psSecondary->sCfg.psExit)->eOpcode, IEND);
}

TEST_F(FinaliseTest, SaveAndRestoreNameTheSlotsOfACalledFunction)
{
	FUNC *psCalled = AddFunc(2);
	CODEBLOCK *psEntry = B.Block(psCalled, 0);
	CODEBLOCK *psExit = B.Block(psCalled, 1);
	Ok([&] { B.Uncond(psEntry, psExit); });
	INST *psSave = Add(psEntry, IPCSAVE, "X1", "-");
	Add(psEntry, IFADD, "T1", "T2 T3");
	Add(psExit, IFADD, "T4", "T1 T3");
	INST *psRestore = Add(psExit, IPCRESTORE, "-", "X1");
	// Recording a slot does not remove the instruction. The mark does that later, when
	// RemoveMarkedInsts runs over the block.
	SetInstFlag(psSave, INST_NOEMIT, ZEL_TRUE);
	SetInstFlag(psRestore, INST_NOEMIT, ZEL_TRUE);
	ZEL_BOOL bEmptied = ZEL_FALSE;
	// Recording has to come before removal, since the slot number is read from the instruction
	// itself: X1 gives 1 for both the save and the restore.
	Ok([&] {
		ForAllInstsWithOpcode(psState, IPCSAVE, RecordPCSave, nullptr);
		ForAllInstsWithOpcode(psState, IPCRESTORE, RecordPCRestore, nullptr);
		RemoveMarkedInsts(psState, psEntry, &bEmptied);
		RemoveMarkedInsts(psState, psExit, &bEmptied);
	});
	EXPECT_EQ(psCalled->uPCSaveReg, 1U);
	EXPECT_EQ(psCalled->uPCRestoreReg, 1U);
	// Each block still holds its IFADD, so neither was emptied and the flag keeps its starting
	// value.
	EXPECT_FALSE(bEmptied);
	EXPECT_EQ(BlockInsts(psEntry).size(), 1U);
	EXPECT_EQ(BlockInsts(psExit).size(), 1U);
	EXPECT_FALSE(AnyInstWithOpcode(psState, IPCSAVE));

	// A block left with nothing is reported.
	Add(psEntry, INOP, "", "");
	// The entry now holds the IFADD and the INOP. Marking the first and the last instruction marks
	// both, and nothing is left after removal.
	SetInstFlag(GetFirstInst(psEntry), INST_NOEMIT, ZEL_TRUE);
	SetInstFlag(GetLastInst(psEntry), INST_NOEMIT, ZEL_TRUE);
	Ok([&] { RemoveMarkedInsts(psState, psEntry, &bEmptied); });
	EXPECT_TRUE(bEmptied);
}

TEST_F(FinaliseTest, SavesAndRestoresOutOfPlaceAreRefused)
{
	struct Refusal {
		const char *pszName;
		// Selects the instruction and its handler, and also which of the function's two slot
		// fields receives uAlreadySet before the handler runs.
		bool bSave;
		// Block 0 or 1 of the function; after another instruction or not.
		ZEL_UINT32 uBlock;
		bool bNotAtTheEdge;
		const char *pszDest;
		const char *pszSrc;
		// ZOR_UNDEF means no slot recorded yet; any other value plays an earlier save or restore
		// in the same function.
		ZEL_UINT32 uAlreadySet;
		const char *pszCheck;
	};
	const Refusal asCases[] = {
	    {"save outside the entry", true, 1, false, "X1", "-", ZOR_UNDEF, "psInst->psBlock == psFunc->sCfg.psEntry"},
	    {"save after code", true, 0, true, "X1", "-", ZOR_UNDEF, "IsFirstInstInBlock(psInst)"},
	    {"save into a temporary", true, 0, false, "T1", "-", ZOR_UNDEF, "psInst->asDest[0].uType == ZOR_REGTYPE_SLOT"},
	    {"second save", true, 0, false, "X1", "-", 2, "psFunc->uPCSaveReg == ZOR_UNDEF"},
	    {"restore outside the exit", false, 0, false, "-", "X1", ZOR_UNDEF, "psInst->psBlock == psFunc->sCfg.psExit"},
	    {"second restore", false, 1, false, "-", "X1", 3, "psFunc->uPCRestoreReg == ZOR_UNDEF"},
	};
	for (const Refusal &c : asCases) {
		SCOPED_TRACE(c.pszName);
		FUNC *psCalled = AddFunc(2);
		CODEBLOCK *psTo = B.Block(psCalled, c.uBlock);
		Ok([&] { B.Uncond(B.Block(psCalled, 0), B.Block(psCalled, 1)); });
		// The INOP goes in first, so the save added after it is no longer the first instruction of
		// the block.
		if (c.bNotAtTheEdge && c.bSave) {
			Add(psTo, INOP, "", "");
		}
		INST *psInst = Add(psTo, c.bSave ? IPCSAVE : IPCRESTORE, c.pszDest, c.pszSrc);
		(c.bSave ? psCalled->uPCSaveReg : psCalled->uPCRestoreReg) = c.uAlreadySet;
		AbortResult sResult =
		    Guarded([&] { (c.bSave ? RecordPCSave : RecordPCRestore)(psState, psInst, nullptr); });
		EXPECT_EQ(InternalErrorText(sResult), c.pszCheck);
		// Takes the refused instruction out again, so that none stays behind in the fixture's
		// program.
		Ok([&] { RemoveAndFreeInst(psState, psInst); });
	}
}

TEST_F(FinaliseTest, BroadcastsAndPredicatesFromValuesExpand)
{
	// The third source, T2, is the value that moves to a slot. The destination is T5, so it goes
	// to slot 5, and the broadcast itself keeps only T1 and P0.
	INST *psSafe = Add(psBlock, IBROADCAST_SAFE, "T5", "T1 P0 T2");
	INST *psFromValue = Add(psBlock, IOP257, "P0", "T3");
	Ok([&] {
		ExpandBroadcastSafe(psState, psSafe, nullptr);
		ExpandPredicateFromValue(psState, psFromValue, nullptr);
	});
	std::vector<INST *> apsInsts = BlockInsts(psBlock);
	// Two instructions become four: each expansion puts one new instruction in front of its main
	// one.
	ASSERT_EQ(apsInsts.size(), 4U);
	// The value goes to the slot of the destination's number first.
	EXPECT_EQ(apsInsts[0]->eOpcode, ISWITCHVALUE);
	EXPECT_EQ(apsInsts[0]->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SLOT));
	EXPECT_EQ(apsInsts[0]->asDest[0].uNumber, 5U);
	EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, 2U);
	// The broadcast is rewritten in place, so pointers to it stay good; only its opcode and its
	// source count change.
	EXPECT_EQ(apsInsts[1], psSafe);
	EXPECT_EQ(psSafe->eOpcode, IBROADCAST);
	EXPECT_EQ(GetArgumentCount(psSafe), 2U);
	// The predicate is set everywhere, then tested against zero.
	EXPECT_EQ(apsInsts[2]->eOpcode, IMOVPRED);
	EXPECT_TRUE(GetInstFlag(apsInsts[2], INST_ALWAYS_EXECUTE));
	EXPECT_EQ(SrcValues(apsInsts[2]), std::vector<ZEL_UINT32>{1U});
	EXPECT_EQ(apsInsts[3]->eOpcode, IUCOMP32);
	EXPECT_EQ(apsInsts[3]->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE));
	EXPECT_EQ(apsInsts[3]->asArg[0].uNumber, 3U);
	EXPECT_EQ(apsInsts[3]->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWCONST));
	EXPECT_EQ(apsInsts[3]->asArg[1].uNumber, 0U);
	// Not-equal against the constant 0 makes the predicate true for any non-zero T3.
	ASSERT_EQ(S.RunCapture([&] { EXPECT_EQ(GetInstTestType(psState, apsInsts[3]), TEST_TYPE_NEQ); }).uCode, TV_OK);
	// Expansion runs late, so each resulting instruction must be one the encoder accepts as it
	// stands.
	for (INST *psInst : apsInsts) {
		EXPECT_EQ(Encode(psInst).uCode, TV_OK) << g_psInstDesc[psInst->eOpcode].eType;
	}

	// The expansion writes the predicate twice, and an instruction that is itself predicated is
	// refused.
	INST *psPredicated = Add(psBlock, IOP257, "P0", "T3");
	psPredicated->sPredSrc.uType = ZOR_REGTYPE_PREDICATE;
	EXPECT_EQ(InternalErrorText(Guarded([&] { ExpandPredicateFromValue(psState, psPredicated, nullptr); })),
	          "NoPredicate(psState, psInst)");
}

TEST_F(FinaliseTest, IfExitPredicatesAndMaskConditionsResolve)
{
	FUNC *psCase = AddFunc(4, "CASE");
	CODEBLOCK *psIfExit = B.Block(psCase, 0);
	CODEBLOCK *psMask = B.Block(psCase, 1);
	Ok([&] {
		// The true side is psMask and the false side block 2. Once the predicate is removed the
		// block must go straight to block 2, so the predicate is resolved as false.
		SetBlockConditionalEx(psState, psIfExit, ZOR_REGTYPE_IFEXITPRED, 0, psMask, B.Block(psCase, 2), ZEL_FALSE,
		                      ZEL_FALSE);
	});
	// The sources are added as placeholders and then given the if-exit register type by hand. Both
	// must end up as plain immediates, with the value 0 checked on the counter.
	INST *psCounter = Add(psIfExit, ICNDST, "E0", "E0 -");
	psCounter->asArg[1].uType = ZOR_REGTYPE_IFEXITPRED;
	INST *psMove = Add(psIfExit, IMOVPRED, "P0", "-");
	psMove->asArg[0].uType = ZOR_REGTYPE_IFEXITPRED;
	// This kind has three successors, blocks 2, 0 and 3. The conversion keeps the first and the
	// last as the two sides of an ordinary condition on the execution mask and drops the middle
	// one.
	SetKind(psMask, CBTYPE_EXECPRED_COND, {B.Block(psCase, 2), B.Block(psCase, 0), B.Block(psCase, 3)});
	// Set so that the last check can show the conversion preserves it.
	psMask->bStatic = ZEL_TRUE;
	Ok([&] {
		B.Uncond(B.Block(psCase, 2), B.Block(psCase, 3));
		RemoveIfExitPredicates(psState);
		ConvertExecPredCond(psState, psMask, nullptr);
	});
	EXPECT_EQ(psIfExit->eType, CBTYPE_UNCOND);
	EXPECT_EQ(BlockSuccs(psIfExit), std::vector<CODEBLOCK *>{B.Block(psCase, 2)});
	EXPECT_EQ(SrcValues(psCounter)[1], 0U);
	EXPECT_EQ(psMove->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
	EXPECT_EQ(psMask->eType, CBTYPE_COND);
	EXPECT_EQ(psMask->u.sCond.sPredSrc.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_EXECPRED));
	EXPECT_EQ(BlockSuccs(psMask), (std::vector<CODEBLOCK *>{B.Block(psCase, 2), B.Block(psCase, 3)}));
	EXPECT_TRUE(psMask->bStatic);
}

TEST_F(FinaliseTest, PersistentSamplesDoubleEveryBarrierWithAllItsWords)
{
	INST *psBarrier = Add(psBlock, IMEMBARRIER, "", "");
	INST *psSample = Add(psBlock, ISMP, "T1", "T2");
	Ok([&] {
		AddMemDepAny(psState, psBarrier, 6);
		// Four different values, so a field that is lost or swapped in the copy shows up in the
		// checks below.
		psBarrier->u.psMemBarrier->sCacheDetails = MEM_CACHE_DETAILS{3, 2, 1, 4};
		psBarrier->u.psMemBarrier->uWord8 = 2;
		DoubleMemoryBarriers(psState);
	});
	// The two are the barrier and the sample: the first run must leave the block as it was.
	EXPECT_EQ(BlockInsts(psBlock).size(), 2U) << "no persistent sample, no double";
	psSample->u.psSmp->sCacheDetails.ePersistence = 1;
	Ok([&] { DoubleMemoryBarriers(psState); });
	std::vector<INST *> apsInsts = BlockInsts(psBlock);
	ASSERT_EQ(apsInsts.size(), 3U);
	// The copy goes in front, and the original barrier keeps its place before the sample.
	EXPECT_EQ(apsInsts[1], psBarrier);
	const MEMBARRIER_PARAMS *psCopy = apsInsts[0]->u.psMemBarrier;
	EXPECT_EQ(apsInsts[0]->eOpcode, IMEMBARRIER);
	EXPECT_EQ(psCopy->sCacheDetails.eLevel, 3U);
	EXPECT_EQ(psCopy->sCacheDetails.eScope, 2U);
	EXPECT_EQ(psCopy->sCacheDetails.eCacheMode, 1U);
	EXPECT_EQ(psCopy->sCacheDetails.ePersistence, 4U);
	EXPECT_EQ(psCopy->uWord8, 2U);
	// The memory dependences are a list of their own inside the parameters and have to be carried
	// over as well.
	ASSERT_EQ(psCopy->sMemDeps.uCount, 1U);
	EXPECT_EQ(psCopy->sMemDeps.asBuffers[0].eBufferType, 6U);
}

TEST_F(FinaliseTest, RegisterArrayOperandsBecomeTheirRegisters)
{
	ZEL_UINT32 uArray = 0;
	INST *psRead = nullptr;
	INST *psWhole = nullptr;
	Ok([&] {
		psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID;
		uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_SHARED, 8);
		// The base register is given by hand. With base 16, element 3 of the array is shared
		// register 19, and the operand's array offset must return to 0 once it names that register
		// directly.
		psState->apsVecArrayReg[uArray]->uBaseReg = 16;
		psRead = B.Append(psBlock, IMOV);
		SetDest(psState, psRead, 0, ZOR_REGTYPE_HWTEMP, 1);
		SetArraySrc(psState, psRead, 0, uArray, 3);
		psWhole = B.Append(psBlock, ILFENCE);
		SetDestCount(psState, psWhole, 1);
		SetWholeArrayDest(psState, psWhole, 0, uArray);
		ReplaceRegisterArrayOperands(psState);
	});
	EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SHARED));
	EXPECT_EQ(psRead->asArg[0].uNumber, 19U);
	EXPECT_EQ(psRead->asArg[0].uArrayOffset, 0U);
	// An operand that covers the whole array has no single register to name, so it keeps an array
	// type.
	EXPECT_EQ(psWhole->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WHOLEARRAY));

	// A fixed register of the array must name the register behind it.
	AbortResult sResult = S.RunCapture([&] {
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		// Register 20 is wrong on purpose: base 16 plus offset 3 is 19, and the step must refuse
		// the mismatch.
		FIXED_REG *psFixed = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 20, 1);
		psFixed->uVRegType = ZOR_REGTYPE_REGARRAY;
		psFixed->auVRegNum[0] = uArray;
		psFixed->uRegArrayIdx = uArray;
		psFixed->uRegArrayOffset = 3;
		UseDefAddUse(psState, &psState->apsVecArrayReg[uArray]->sArrayVReg.sUseDefChain, &psFixed->asVRegUseDef[0]);
		ReplaceRegisterArrayOperands(psState);
	});
	EXPECT_EQ(InternalErrorText(sResult), "(psArray->uBaseReg + psFixedReg->uRegArrayOffset) == psFixedReg->sPReg.uNumber");
}

/*
 * Whole programs.
 */

class FinalProgramTest : public FinaliseTest {
protected:
	// Holds for any finalised program, so tests call it after Finalise has succeeded. Every
	// function on the state's list is judged, not just the main one.
	void CheckFinalCode()
	{
		EXPECT_IR_VALID(psState);
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			const FUNC *psEach = FUNC_FROM_LIST_ENTRY(psEntry);
			EXPECT_EQ(CheckBlockEnds(psState, psEach), "");
			std::string sFences;
			Ok([&] { sFences = CheckFences(psState, psEach); });
			EXPECT_EQ(sFences, "");
			for (ZEL_UINT32 uBlock = 0; uBlock < psEach->sCfg.uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psEach->sCfg.apsAllBlocks[uBlock])) {
					// Branches and calls translate against the layout's labels.
					if (psInst->eOpcode != IBR && psInst->eOpcode != IBRC && psInst->eOpcode != ICALL) {
						// Encoding has two ways to fail: an abort, seen in uCode, and an error
						// from the assembler, seen in uAsmError. Both are checked.
						Encoded sEnc = Encode(psInst);
						EXPECT_EQ(sEnc.uCode, TV_OK) << sEnc.sPrinted;
						EXPECT_EQ(sEnc.uAsmError, 0U) << "opcode " << psInst->eOpcode;
					}
				}
			}
		}
		// Finalisation must have frozen the control flow graph by the time it returns.
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_CFG_FROZEN, 0U);
	}
};

class RandomProgramTest : public FinalProgramTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomProgramTest, FinalisesIntoFencedExplicitlyBranchedCode)
{
	// The seed settles everything about a program. Seed 6 gives 2 + 6 % 14 = 8 blocks at
	// optimisation level 0, because 6 divides by 3; seed 14 gives the smallest program, entry and
	// exit alone, with the level left undefined. The largest has 15 blocks.
	std::mt19937 sRng(GetParam());
	// Serialised fences without optimisation, dependence fences with.
	psState->uOptimisationLevel = (GetParam() % 3U == 0) ? 0U : ZOR_UNDEF;
	Ok([&] { BuildRandomMain(psState, B, psFunc, 2 + GetParam() % 14, sRng); });
	AbortResult sResult = Finalise();
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	CheckFinalCode();
}

// The end of the range is excluded, so no seed goes above 40, and a stride above 1 skips seeds in
// between.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomProgramTest, ::testing::Range(1U, 41U, kSeedStride));

TEST_F(FinalProgramTest, CallsReturnThroughTheirSlotsAndEveryProgramEnds)
{
	// main: entry -> call block -> exit; the called function saves and restores slot 2.
	FUNC *psCalled = AddFunc(2);
	Ok([&] { B.Uncond(B.Block(psCalled, 0), B.Block(psCalled, 1)); });
	// Slot 2 goes through the whole run: it is recorded from the marked save and restore, which
	// are then removed, and the return jump at the called function's exit reads it.
	INST *psSave = Add(B.Block(psCalled, 0), IPCSAVE, "X2", "-");
	Add(B.Block(psCalled, 0), IFADD, "T1", "T2 T3");
	INST *psRestore = Add(B.Block(psCalled, 1), IPCRESTORE, "-", "X2");
	SetInstFlag(psSave, INST_NOEMIT, ZEL_TRUE);
	SetInstFlag(psRestore, INST_NOEMIT, ZEL_TRUE);
	CODEBLOCK *psCallBlock = nullptr;
	Ok([&] {
		CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
		psCallBlock = B.NewBlock(psFunc);
		B.Uncond(psEntry, psCallBlock);
		B.Uncond(psCallBlock, psFunc->sCfg.psExit);
		B.Call(psCallBlock, psCalled);
	});
	Add(psBlock, IFMUL, "T4", "T1 T2");
	// An empty secondary program would get no end, so it needs code for the last check to hold.
	Add(psSecondary->sCfg.psEntry, IFADD, "T4", "T1 T2");
	AbortResult sResult = Finalise();
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	CheckFinalCode();
	EXPECT_EQ(psCalled->uPCSaveReg, 2U);
	EXPECT_EQ(GetLastInst(psCalled->sCfg.psExit)->eOpcode, ILAPC_ABS);
	EXPECT_EQ(GetLastInst(psFunc->sCfg.psExit)->eOpcode, IEND);
	EXPECT_EQ(GetLastInst(psSecondary->sCfg.psExit)->eOpcode, IEND);
}

} // namespace
