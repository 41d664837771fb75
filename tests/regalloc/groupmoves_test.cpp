// Move grouping: pairs of moves, or an ALU instruction and a move, become one
// instruction with two results where the hardware has the form, never across
// a write or read that would change what either computes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/fop.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "regalloc/groupmoves.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

ARG Reg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, uType, uNumber, &sArg);
	return sArg;
}

INST *Move(IrBuilder &B, CODEBLOCK *psBlock, IOPCODE eOpcode, ARG sDest, ARG sSrc)
{
	INST *psInst = B.Append(psBlock, eOpcode);
	SetDestFromArg(B.psState, psInst, 0, &sDest);
	SetSrcFromArg(B.psState, psInst, 0, &sSrc);
	return psInst;
}

INST *Fop(IrBuilder &B, CODEBLOCK *psBlock, IOPCODE eOpcode, ARG sDest, ARG sSrc0, ARG sSrc1)
{
	INST *psInst = B.Append(psBlock, eOpcode);
	SetDestFromArg(B.psState, psInst, 0, &sDest);
	SetSrcFromArg(B.psState, psInst, 0, &sSrc0);
	SetSrcFromArg(B.psState, psInst, 1, &sSrc1);
	return ConvertToFOP(B.psState, psInst);
}

std::vector<IOPCODE> Opcodes(const CODEBLOCK *psBlock)
{
	std::vector<IOPCODE> aeOpcodes;
	for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		aeOpcodes.push_back(psInst->eOpcode);
	}
	return aeOpcodes;
}

class GroupMovesTest : public ::testing::Test {
protected:
	TestState sOwn;
	ZOR_STATE *psState = sOwn.psState;
	IrBuilder B{psState};
	CODEBLOCK *psBlock = nullptr;

	void SetUp() override
	{
		Run([&] {
			B.SetCodeGenerated();
			FUNC *psMain = B.Func(1, "main");
			psBlock = psMain->sCfg.psEntry;
			MakeMainProgram(psState, psMain);
		});
	}
	void TearDown() override
	{
		Run([&] { B.ReleaseAll(); });
	}
	template <typename F>
	void Run(F &&fnBody)
	{
		AbortResult sResult = sOwn.RunCapture(fnBody);
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	}
	// The second run, on hardware registers.
	ZEL_UINT32 RunOnHardware()
	{
		GROUPMOVES_CONTEXT sContext = {nullptr, 0, 0};
		Run([&] { GroupMoves_ProcessBlock(psState, psBlock, &sContext); });
		return sContext.bChanged;
	}
};

// Adjacent moves into consecutive hardware temporaries: one double move that
// names them as consecutive.
TEST_F(GroupMovesTest, AdjacentMovesToConsecutiveTemporariesBecomeOneDoubleMove)
{
	Run([&] {
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10));
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 5), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
	});
	EXPECT_EQ(RunOnHardware(), 1U);
	ASSERT_EQ(Opcodes(psBlock), std::vector<IOPCODE>{IINTHW});
	const INST *psMerged = GetFirstInst(psBlock);
	EXPECT_EQ(psMerged->asDest[0].uNumber, 4U);
	EXPECT_EQ(psMerged->asDest[1].uNumber, 5U);
	EXPECT_EQ(psMerged->asArg[psMerged->u.psIntHw->uBypass0].uNumber, 10U);
	EXPECT_EQ(psMerged->asArg[psMerged->u.psIntHw->uBypass1].uNumber, 11U);
}

// Pairs the second run leaves alone: no form, different predicates, a move
// that must execute where it is, or moves that are not adjacent.
TEST_F(GroupMovesTest, PairsWithoutAFormOrWithDifferentConditionsStayApart)
{
	struct Case {
		const char *pszName;
		std::function<void()> fnBuild;
	};
	const std::vector<Case> asCases = {
	    {"two moves into ordinary hardware temporaries",
	     [&] {
		     Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10));
		     Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_HWTEMP, 8), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
	     }},
	    {"different predicates",
	     [&] {
		     psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
		     INST *psFirst =
		         Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10));
		     SetPartialDestReg(psState, psFirst, 0, ZOR_REGTYPE_HWTEMP, 4);
		     SetPredSrc(psState, psFirst, 0, ZEL_FALSE);
		     INST *psSecond =
		         Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 5), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
		     SetPartialDestReg(psState, psSecond, 0, ZOR_REGTYPE_HWTEMP, 5);
		     SetPredSrc(psState, psSecond, 0, ZEL_TRUE);
	     }},
	    {"the second move must execute in place",
	     [&] {
		     Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10));
		     INST *psSecond =
		         Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 5), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
		     SetInstFlag(psSecond, INST_ALWAYS_EXECUTE, ZEL_TRUE);
	     }},
	    {"an instruction between the two moves",
	     [&] {
		     Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10));
		     Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_HWTEMP, 20), Reg(psState, ZOR_REGTYPE_HWTEMP, 21));
		     Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 5), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
	     }},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Run([&] {
			while (GetFirstInst(psBlock) != nullptr) {
				RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			}
			psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
			sCase.fnBuild();
		});
		const std::vector<IOPCODE> aeBefore = Opcodes(psBlock);
		EXPECT_EQ(RunOnHardware(), 0U);
		EXPECT_EQ(Opcodes(psBlock), aeBefore);
	}
}

// An IFOP followed by a move of its result into an internal register: the
// IFOP writes the copy itself, and the block computes the same.
TEST(GroupMoves, ResultMovedIntoAnInternalRegisterBecomesTheSecondDestination)
{
	INST *psFop = nullptr;
	ZEL_UINT32 uDest1Type = ZOR_UNDEF;
	ZEL_UINT32 uSelector = ZOR_UNDEF;
	std::vector<IOPCODE> aeAfter;
	ZEL_UINT32 bChanged = 0;
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
		    FUNC *psMain = B.Func(1, "main");
		    const std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, 2);
		    const std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 1);
		    CODEBLOCK *psBlock = psMain->sCfg.psEntry;
		    const ZEL_UINT32 uT = B.Temp();
		    psFop = Fop(B, psBlock, IFMUL, Reg(psState, ZOR_REGTYPE_TEMP, uT), Reg(psState, ZOR_REGTYPE_TEMP, auIn[0]),
		                Reg(psState, ZOR_REGTYPE_TEMP, auIn[1]));
		    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_INTERNAL, 0), Reg(psState, ZOR_REGTYPE_TEMP, uT));
		    Fop(B, psBlock, IFADD, Reg(psState, ZOR_REGTYPE_TEMP, auOut[0]), Reg(psState, ZOR_REGTYPE_INTERNAL, 0),
		        Reg(psState, ZOR_REGTYPE_TEMP, uT));
		    MakeMainProgram(psState, psMain);
		    HarnessCase sHarness;
		    sHarness.psMain = psMain;
		    sHarness.bFixedRegIO = true;
		    return sHarness;
	    },
	    [&](ZOR_STATE *psState) {
		    GROUPMOVES_CONTEXT sContext = {nullptr, 0, 0};
		    CODEBLOCK *psBlock = psFop->psBlock;
		    GroupMoves_ProcessBlock(psState, psBlock, &sContext);
		    bChanged = sContext.bChanged;
		    aeAfter = Opcodes(psBlock);
		    const INST *psMerged = GetFirstInst(psBlock);
		    if (psMerged->uDestCount > FOP_DST1_DEST_IDX) {
			    uDest1Type = psMerged->asDest[FOP_DST1_DEST_IDX].uType;
			    uSelector = psMerged->u.psFOP->uSecondDestSrc;
		    }
	    });
	EXPECT_EQ(FreshCheckFailure(sCheck), "");
	EXPECT_EQ(bChanged, 1U);
	EXPECT_EQ(aeAfter, (std::vector<IOPCODE>{IFOP, IFOP}));
	EXPECT_EQ(uDest1Type, static_cast<ZEL_UINT32>(ZOR_REGTYPE_INTERNAL));
	EXPECT_EQ(uSelector, 3U);
}

// The first run, on virtual registers with the allocator's pools.
class GroupMovesFirstRunTest : public GroupMovesTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 128;
		sParams.uSampleCount = 1;
		psState->psSAOffsets = &sParams;
		GroupMovesTest::SetUp();
	}
	void TearDown() override
	{
		GroupMovesTest::TearDown();
		psState->psSAOffsets = nullptr;
	}
	// Runs with every temporary's pools cut to uPools where asPools names it.
	ZEL_UINT32 RunAllocating(const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asPools)
	{
		GROUPMOVES_CONTEXT sContext = {nullptr, 1, 0};
		Run([&] {
			PROGRAM_LIVENESS sLiveness;
			CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
			PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
			RegAlloc_BuildRegState(psState, &sContext.psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
			for (const auto &sPool : asPools) {
				RegAlloc_Node(sContext.psRegState, RegAlloc_GetNode(sContext.psRegState, ZOR_REGTYPE_TEMP, sPool.first))
				    ->uPoolFlags = sPool.second;
			}
			GroupMoves_ProcessBlock(psState, psBlock, &sContext);
			RegAlloc_FreeRegState(psState, &sContext.psRegState, ZEL_TRUE);
			FreeProgramLiveness(psState, &sLiveness);
		});
		return sContext.bChanged;
	}
};

// Two moves whose destinations may only live in internal registers: one of
// them would have to take the double move's other destination.
TEST_F(GroupMovesFirstRunTest, MovesIntoInternalOnlyRegistersAreNotMerged)
{
	ZEL_UINT32 uD0 = 0;
	ZEL_UINT32 uD1 = 0;
	Run([&] {
		const ZEL_UINT32 uA = B.Temp();
		const ZEL_UINT32 uB = B.Temp();
		uD0 = B.Temp();
		uD1 = B.Temp();
		Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, uD0), Reg(psState, ZOR_REGTYPE_TEMP, uA));
		Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, uD1), Reg(psState, ZOR_REGTYPE_TEMP, uB));
	});
	EXPECT_EQ(RunAllocating({{uD0, 0x2U}, {uD1, 0x2U}}), 0U);
	EXPECT_EQ(Opcodes(psBlock), (std::vector<IOPCODE>{IMOV, IMOV}));
}

// The second move's source is written between the two moves: the move is
// never hoisted above that write, so it pairs with the writer or not at all.
TEST_F(GroupMovesFirstRunTest, AMoveIsNotHoistedAboveAWriteOfItsSource)
{
	ZEL_UINT32 uD0 = 0;
	Run([&] {
		const ZEL_UINT32 uA = B.Temp();
		const ZEL_UINT32 uB = B.Temp();
		const ZEL_UINT32 uC = B.Temp();
		uD0 = B.Temp();
		const ZEL_UINT32 uD1 = B.Temp();
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, uD0), Reg(psState, ZOR_REGTYPE_TEMP, uA));
		Fop(B, psBlock, IFADD, Reg(psState, ZOR_REGTYPE_TEMP, uB), Reg(psState, ZOR_REGTYPE_TEMP, uC),
		    Reg(psState, ZOR_REGTYPE_TEMP, uC));
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, uD1), Reg(psState, ZOR_REGTYPE_TEMP, uB));
	});
	RunAllocating({});
	const INST *psFirst = GetFirstInst(psBlock);
	ASSERT_NE(psFirst, nullptr);
	EXPECT_EQ(psFirst->eOpcode, IMOV_BIT);
	EXPECT_EQ(psFirst->asDest[0].uNumber, uD0);
}

} // namespace
