// Move grouping: pairs of moves, or an ALU instruction and a move, become one
// instruction with two results where the hardware has the form, never across
// a write or read that would change what either computes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend/asm.h"
#include "base/state_flags.h"
#include "hw/hw_const.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/fop.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "regalloc/groupmoves.h"
#include "regalloc/pending_passes.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/hwsim/hwsim.h"
#include "support/ir_builder.h"
#include "support/reg_check.h"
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

// psMain as the main program, compared through its fixed input and output
// registers.
HarnessCase MainProgramCase(ZOR_STATE *psState, FUNC *psMain)
{
	MakeMainProgram(psState, psMain);
	HarnessCase sHarness;
	sHarness.psMain = psMain;
	sHarness.bFixedRegIO = true;
	return sHarness;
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
	    {"a copy of a product, which the second destination cannot receive",
	     [&] {
		     Fop(B, psBlock, IFMUL, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10),
		         Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
		     Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_INTERNAL, 0), Reg(psState, ZOR_REGTYPE_HWTEMP, 4));
	     }},
	    {"an immediate that the integer form's slot cannot hold",
	     [&] {
		     Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_IMMEDIATE, 0x12345));
		     Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_HWTEMP, 5), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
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

// An IFOP followed by a move of one of its sources into an internal
// register: the IFOP routes that source to its second destination, and the
// block computes the same.
TEST(GroupMoves, SourceMovedIntoAnInternalRegisterBecomesTheSecondDestination)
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
		    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_INTERNAL, 0), Reg(psState, ZOR_REGTYPE_TEMP, auIn[1]));
		    Fop(B, psBlock, IFADD, Reg(psState, ZOR_REGTYPE_TEMP, auOut[0]), Reg(psState, ZOR_REGTYPE_INTERNAL, 0),
		        Reg(psState, ZOR_REGTYPE_TEMP, uT));
		    return MainProgramCase(psState, psMain);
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
	EXPECT_EQ(uSelector, 1U);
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

// The first run merges a pair only when every value keeps a pool its slot
// of the merged form encodes. Unrestricted, the first move takes the integer
// form's second destination and its value slot 2, which reaches temporaries
// below 128 only: held in the upper temporaries, that value stays in its move
// (merging it would leave its node no pool to colour from).
TEST_F(GroupMovesFirstRunTest, AValueNoSlotOfTheMergedFormReachesStaysInItsMove)
{
	const ZEL_UINT32 kUpperTemporariesPool = 1U << 6;
	for (const bool bRestricted : {false, true}) {
		SCOPED_TRACE(bRestricted ? "the first move's value in the upper temporaries" : "no restriction");
		ZEL_UINT32 uA = 0;
		Run([&] {
			while (GetFirstInst(psBlock) != nullptr) {
				RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			}
			uA = B.Temp();
			const ZEL_UINT32 uB = B.Temp();
			Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, B.Temp()), Reg(psState, ZOR_REGTYPE_TEMP, uA));
			Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, B.Temp()), Reg(psState, ZOR_REGTYPE_TEMP, uB));
		});
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asPools;
		if (bRestricted) {
			asPools.push_back({uA, kUpperTemporariesPool});
		}
		EXPECT_EQ(RunAllocating(asPools), bRestricted ? 0U : 1U);
		EXPECT_EQ(Opcodes(psBlock), bRestricted ? (std::vector<IOPCODE>{IMOV_BIT, IMOV_BIT}) : std::vector<IOPCODE>{IINTHW});
	}
}

// A NaN with a payload and integer data that reads as a negative NaN: the
// bits a float move would replace with the canonical NaN.
const ZEL_UINT32 kNaNPayload = 0x7F800001U;
const ZEL_UINT32 kNegativeNaNData = 0xFFC00123U;

ZEL_UINT32 HwConstIndexOf(ZEL_UINT32 uBits)
{
	for (ZEL_UINT32 u = 0; u < ISA_C_ECOUNT; u++) {
		if (g_auHwConstants[u] == uBits) {
			return u;
		}
	}
	ADD_FAILURE() << "no hardware constant " << uBits;
	return 0;
}

// Assembles the block's instructions and an end, and runs them on one
// instance of the simulator with the given temporaries; "" or the failure.
std::string RunAssembled(TestState &sOwn, const CODEBLOCK *psBlock,
                         const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asTemps, HwSim *psSim)
{
	std::vector<ZEL_UINT32> auWords;
	for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ISA_INST_RECORD sRecord;
		std::memset(&sRecord, 0, sizeof(sRecord));
		AbortResult sResult = sOwn.RunCapture([&] { EncodeInstruction(sOwn.psState, nullptr, psInst, &sRecord); });
		if (sResult.uCode != TV_OK) {
			return "translation: " + sResult.sPrinted;
		}
		ZEL_UINT32 auInst[HWASM_MAX_DWORDS];
		ZEL_UINT32 uError = 0;
		const ZEL_INT32 iCount = HwAsm_EncodeInstToDwords(&sRecord, auInst, &uError);
		if (iCount <= 0) {
			return "assembly: error " + std::to_string(uError);
		}
		auWords.insert(auWords.end(), auInst, auInst + iCount);
	}
	ISA_INST sEnd;
	HwAsm_InitISAInst(&sEnd, ISA_CTRL);
	HwAsm_SetSyncFields(&sEnd, 0, 0, 0, 0);
	sEnd.u.sCTRLInst.OP = 12;
	ZEL_UINT32 auEnd[HWASM_MAX_DWORDS];
	ZEL_UINT32 uEndCount = 0;
	if (HwAsm_EncodeInst(&sEnd, 0, auEnd, &uEndCount) != WELKOASM_ERROR_SUCCESS) {
		return "the end does not assemble";
	}
	auWords.insert(auWords.end(), auEnd, auEnd + uEndCount);
	HwSimProgram sProgram;
	const std::string sLoad = sProgram.Load(auWords.data(), static_cast<ZEL_UINT32>(auWords.size()));
	if (!sLoad.empty()) {
		return "decoding: " + sLoad;
	}
	for (const auto &sTemp : asTemps) {
		psSim->SetReg(0, HWSIM_BANK_TEMP, sTemp.first, sTemp.second);
	}
	const HwSimResult sRun = psSim->Run(sProgram, 0);
	return sRun.Ok() ? "" : sRun.Describe() + "\n" + sProgram.Listing();
}

// Every merged form, after colouring: it assembles, and on the simulator each
// destination receives its value's bits, NaN payloads and integer data
// included (a float move would canonicalise them).
TEST_F(GroupMovesTest, EachMergedFormAssemblesAndKeepsTheBitsOfItsValues)
{
	struct Expect {
		ZEL_UINT32 eBank;
		ZEL_UINT32 uOffset;
		ZEL_UINT32 uBits;
	};
	struct Case {
		const char *pszName;
		std::function<void()> fnBuild;
		IOPCODE eMerged;
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asTemps;
		std::vector<Expect> asExpect;
	};
	const ZEL_UINT32 uOne = HwConstIndexOf(0x3F800000U);
	const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asNaNs = {{10, kNaNPayload}, {11, kNegativeNaNData}};
	// Two moves: (opcode, destination type and number, source type and number) each.
	auto fnPair = [&](IOPCODE eOpcode, ZEL_UINT32 uD0Type, ZEL_UINT32 uD0, ZEL_UINT32 uS0Type, ZEL_UINT32 uS0,
	                  ZEL_UINT32 uD1Type, ZEL_UINT32 uD1, ZEL_UINT32 uS1Type, ZEL_UINT32 uS1) {
		return std::function<void()>([=, this] {
			Move(B, psBlock, eOpcode, Reg(psState, uD0Type, uD0), Reg(psState, uS0Type, uS0));
			Move(B, psBlock, eOpcode, Reg(psState, uD1Type, uD1), Reg(psState, uS1Type, uS1));
		});
	};
	const ZEL_UINT32 T = ZOR_REGTYPE_HWTEMP;
	const ZEL_UINT32 N = ZOR_REGTYPE_INTERNAL;
	const std::vector<Case> asCases = {
	    {"bit moves into consecutive temporaries", fnPair(IMOV_BIT, T, 4, T, 10, T, 5, T, 11), IINTHW, asNaNs,
	     {{HWSIM_BANK_TEMP, 4, kNaNPayload}, {HWSIM_BANK_TEMP, 5, kNegativeNaNData}}},
	    {"consecutive temporaries written in falling order", fnPair(IMOV_BIT, T, 7, T, 10, T, 6, T, 11), IINTHW,
	     asNaNs, {{HWSIM_BANK_TEMP, 7, kNaNPayload}, {HWSIM_BANK_TEMP, 6, kNegativeNaNData}}},
	    {"a bit move into a slot register", fnPair(IMOV_BIT, ZOR_REGTYPE_SLOT, 2, T, 10, T, 4, T, 11), IINTHW, asNaNs,
	     {{HWSIM_BANK_SLOT, 2, kNaNPayload}, {HWSIM_BANK_TEMP, 4, kNegativeNaNData}}},
	    {"moves of registers, one into an internal register", fnPair(IMOV, T, 4, T, 10, N, 0, T, 11), IINTHW, asNaNs,
	     {{HWSIM_BANK_TEMP, 4, kNaNPayload}, {HWSIM_BANK_INTERNAL, 0, kNegativeNaNData}}},
	    {"one register moved twice", fnPair(IMOV, N, 1, T, 10, T, 4, T, 10), IINTHW, asNaNs,
	     {{HWSIM_BANK_INTERNAL, 1, kNaNPayload}, {HWSIM_BANK_TEMP, 4, kNaNPayload}}},
	    {"a constant through the float move, a register past it",
	     fnPair(IMOV, T, 4, ZOR_REGTYPE_HWCONST, uOne, N, 0, T, 11), IFOP, asNaNs,
	     {{HWSIM_BANK_TEMP, 4, 0x3F800000U}, {HWSIM_BANK_INTERNAL, 0, kNegativeNaNData}}},
	    {"a factor of a product copied into an internal register",
	     [&] {
		     Fop(B, psBlock, IFMUL, Reg(psState, ZOR_REGTYPE_HWTEMP, 4), Reg(psState, ZOR_REGTYPE_HWTEMP, 10),
		         Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
		     Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_INTERNAL, 0), Reg(psState, ZOR_REGTYPE_HWTEMP, 11));
	     },
	     IFOP, {{10, 0x3FC00000U}, {11, kNegativeNaNData}},
	     {{HWSIM_BANK_TEMP, 4, 0x7FC00000U}, {HWSIM_BANK_INTERNAL, 0, kNegativeNaNData}}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Run([&] {
			while (GetFirstInst(psBlock) != nullptr) {
				RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			}
			sCase.fnBuild();
		});
		EXPECT_EQ(RunOnHardware(), 1U);
		ASSERT_EQ(Opcodes(psBlock), std::vector<IOPCODE>{sCase.eMerged});
		HwSim sSim(1);
		ASSERT_EQ(RunAssembled(sOwn, psBlock, sCase.asTemps, &sSim), "");
		for (const Expect &sExpect : sCase.asExpect) {
			const HwSimValue sValue = sSim.Reg(0, sExpect.eBank, sExpect.uOffset);
			EXPECT_EQ(sValue.uBits, sExpect.uBits) << "bank " << sExpect.eBank << " register " << sExpect.uOffset;
			EXPECT_TRUE(sValue.Defined()) << "bank " << sExpect.eBank << " register " << sExpect.uOffset;
		}
	}
}

// The first run on two moves, one destination limited to internal registers:
// the float double move would replace a NaN's bits, so moves of registers
// take the integer double move, and a constant that is no NaN goes through
// the float one. With NaN payloads among the inputs the code computes the
// same bits either way.
TEST(GroupMoves, FirstRunUsesTheFloatDoubleMoveOnlyForValuesItKeeps)
{
	struct Case {
		const char *pszName;
		bool bConstant;
		std::vector<IOPCODE> aeExpected;
	};
	const std::vector<Case> asCases = {
	    {"two registers", false, {IINTHW, IMOV, IMOV}},
	    {"a constant and a register", true, {IFOP, IMOV, IMOV}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		TALVERN_COMPILE_PARAMS sParams;
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 128;
		sParams.uSampleCount = 1;
		CODEBLOCK *psBlock = nullptr;
		ZEL_UINT32 uD1 = 0;
		std::vector<IOPCODE> aeAfter;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			    psState->psSAOffsets = &sParams;
			    FUNC *psMain = B.Func(1, "main");
			    const std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, 2);
			    const std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 2);
			    psBlock = psMain->sCfg.psEntry;
			    const ZEL_UINT32 uD0 = B.Temp();
			    uD1 = B.Temp();
			    const ARG sFirstValue = sCase.bConstant ? Reg(psState, ZOR_REGTYPE_HWCONST, HwConstIndexOf(0x3F800000U))
			                                            : Reg(psState, ZOR_REGTYPE_TEMP, auIn[0]);
			    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, uD0), sFirstValue);
			    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, uD1), Reg(psState, ZOR_REGTYPE_TEMP, auIn[1]));
			    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, auOut[0]), Reg(psState, ZOR_REGTYPE_TEMP, uD0));
			    Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, auOut[1]), Reg(psState, ZOR_REGTYPE_TEMP, uD1));
			    return MainProgramCase(psState, psMain);
		    },
		    [&](ZOR_STATE *psState) {
			    GROUPMOVES_CONTEXT sContext = {nullptr, 1, 0};
			    PROGRAM_LIVENESS sLiveness;
			    CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
			    PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
			    RegAlloc_BuildRegState(psState, &sContext.psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
			    RegAlloc_Node(sContext.psRegState, RegAlloc_GetNode(sContext.psRegState, ZOR_REGTYPE_TEMP, uD1))
			        ->uPoolFlags = 0x2U;
			    GroupMoves_ProcessBlock(psState, psBlock, &sContext);
			    RegAlloc_FreeRegState(psState, &sContext.psRegState, ZEL_TRUE);
			    FreeProgramLiveness(psState, &sLiveness);
			    aeAfter = Opcodes(psBlock);
			    psState->psSAOffsets = nullptr;
		    });
		EXPECT_EQ(FreshCheckFailure(sCheck), "");
		EXPECT_EQ(aeAfter, sCase.aeExpected);
	}
}

// The whole allocation of an optimising compile on two bit moves with an
// instruction between them that reads the first one's value: the first run
// makes them one double move to a register pair, and colouring gives its
// destinations consecutive hardware temporaries without putting two live
// values in one register.
TEST(GroupMoves, FirstRunPairsMovesIntoConsecutiveTemporaries)
{
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	sParams.uTempRegisterLimit = 128;
	sParams.uSampleCount = 1;
	std::string sColouring;
	std::vector<ARG> asPairDests;
	std::vector<IOPCODE> aeAfter;
	const ZEL_UINT32 uCode = RunOnFreshIrState([&](ZOR_STATE *psState, IrBuilder &B) {
		psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
		psState->psSAOffsets = &sParams;
		psState->uOptimisationLevel = 3;
		FUNC *psMain = B.Func(1, "main");
		const std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, 3);
		const std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 3);
		MainProgramCase(psState, psMain);
		CODEBLOCK *psBlock = psMain->sCfg.psEntry;
		const ZEL_UINT32 uD0 = B.Temp();
		const ZEL_UINT32 uD1 = B.Temp();
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, uD0), Reg(psState, ZOR_REGTYPE_TEMP, auIn[0]));
		INST *psAdd = B.Append(psBlock, IIADD32);
		SetDest(psState, psAdd, 0, ZOR_REGTYPE_TEMP, auOut[2]);
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_TEMP, uD0);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_TEMP, auIn[2]);
		Move(B, psBlock, IMOV_BIT, Reg(psState, ZOR_REGTYPE_TEMP, uD1), Reg(psState, ZOR_REGTYPE_TEMP, auIn[1]));
		Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, auOut[0]), Reg(psState, ZOR_REGTYPE_TEMP, uD1));
		Move(B, psBlock, IMOV, Reg(psState, ZOR_REGTYPE_TEMP, auOut[1]), Reg(psState, ZOR_REGTYPE_TEMP, uD0));
		CreateRegisterGroupIndex(psState);
		InstallRegisterColouringCheck(psState, &sColouring);
		AssignRegisters(psState);
		psState->pfnRegAllocApplyHook = nullptr;
		FreeRegisterGroupIndex(psState);
		aeAfter = Opcodes(psBlock);
		for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == IINTHW && psInst->u.psIntHw->b64BitDest != 0) {
				asPairDests.push_back(psInst->asDest[0]);
				asPairDests.push_back(psInst->asDest[1]);
			}
		}
		psState->psSAOffsets = nullptr;
	});
	ASSERT_EQ(uCode, static_cast<ZEL_UINT32>(TV_OK));
	EXPECT_EQ(sColouring, "");
	EXPECT_EQ(aeAfter, (std::vector<IOPCODE>{IINTHW, IIADD32, IMOV, IMOV}));
	ASSERT_EQ(asPairDests.size(), 2U);
	EXPECT_EQ(asPairDests[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWTEMP));
	EXPECT_EQ(asPairDests[1].uType, asPairDests[0].uType);
	EXPECT_EQ(asPairDests[1].uNumber, asPairDests[0].uNumber + 1);
}

} // namespace
