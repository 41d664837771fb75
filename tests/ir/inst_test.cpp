/*
 * Exercises the life of an instruction: allocation, opcode changes, argument storage, weak
 * references and release. Bodies run through Ok are expected to finish, while RunCapture takes a
 * call that is expected to abort and hands back its error code and printed text. The per-opcode
 * lists in psState are checked against what SetOpcode, ModifyOpcode and FreeInst do to them. The
 * callbacks above the walk tests change, create or free instructions in the middle of a walk and
 * report back through pvData.
 */
#include "ir/cfg.h"
#include "ir/inst_types.h"
#include "ir/weak_ref.h"
#include "support/ir_core_fixture.h"

namespace {

TEST_F(IrCoreTest, NewInstructionStartsEmptyWithTheNextGlobalId)
{
	Ok([&] {
		INST *psA = AllocateInst(psState, nullptr);
		INST *psB = AllocateInst(psState, nullptr);
		EXPECT_EQ(psA->eOpcode, IINVALID);
		EXPECT_EQ(psA->uArgumentCount, 0U);
		EXPECT_EQ(psA->uDestCount, 0U);
		EXPECT_EQ(psA->sPredSrc.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		EXPECT_EQ(psA->uId, ZOR_UNDEF);
		EXPECT_EQ(psB->uGlobalId, psA->uGlobalId + 1);
		FreeInst(psState, psA);
		FreeInst(psState, psB);
	});
}

TEST_F(IrCoreTest, SourcePositionFollowsTheCompilePhase)
{
	Ok([&] {
		// During conversion the current position is copied; -1 means no line.
		INST *psNoLine = AllocateInst(psState, nullptr);
		EXPECT_EQ(psNoLine->sSrcPosition.uSrcLine, -1);
		psState->uTotalLines = 10;
		psState->sCurSrcPosition.uSrcLine = 4;
		psState->sCurSrcPosition.uSrcAux = 77;
		INST *psLine = AllocateInst(psState, nullptr);
		EXPECT_EQ(psLine->sSrcPosition.uSrcLine, 4);
		EXPECT_EQ(psLine->sSrcPosition.uSrcAux, 77U);
		// After conversion a position comes from the template instruction, else is internal.
		psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
		INST *psInternal = AllocateInst(psState, nullptr);
		EXPECT_EQ(psInternal->sSrcPosition.uSrcLine, -2);
		EXPECT_EQ(psInternal->sSrcPosition.uSrcAux, 0U);
		// psInternal has just shown that the current position is no longer read, so 4 and 77 can
		// come only from psLine.
		INST *psCopied = AllocateInst(psState, psLine);
		EXPECT_EQ(psCopied->sSrcPosition.uSrcLine, 4);
		EXPECT_EQ(psCopied->sSrcPosition.uSrcAux, 77U);
		for (INST *ps : {psNoLine, psLine, psInternal, psCopied}) {
			FreeInst(psState, ps);
		}
	});
}

TEST_F(IrCoreTest, LineBeyondTheProgramAborts)
{
	psState->uTotalLines = 10;
	// The check is strictly less than, so with a total of 10 the highest accepted line is 9 and 10
	// is the first refused.
	psState->sCurSrcPosition.uSrcLine = 10;
	AbortResult r = S.RunCapture([&] { AllocateInst(psState, nullptr); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uSrcLine < psState->uTotalLines"), std::string::npos) << r.sPrinted;
}

TEST_F(IrCoreTest, OpcodesImplyTheirDestinationCounts)
{
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uDests;
	} asCases[] = {{IEND, 0}, {IIDXLOAD, 3}, {IMOVLOAD, 3}, {IUMAD32, 2}, {IUDOT8, 2}, {IIMOV32, 1},
	               {IMOV64, 1}, {IFADD, 1}, {IADD64, 2},  {IMOV, 1}};
	Ok([&] {
		for (auto &c : asCases) {
			INST *psInst = New(c.eOpcode);
			EXPECT_EQ(psInst->uDestCount, c.uDests) << c.eOpcode;
			EXPECT_EQ(psInst->uArgumentCount, g_psInstDesc[c.eOpcode].uDefaultArgumentCount) << c.eOpcode;
			for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
				EXPECT_EQ(psInst->abDestLive[i], 1U);
				EXPECT_EQ(psInst->asDest[i].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
			}
		}
	});
}

TEST_F(IrCoreTest, PerOpcodeListsFollowOpcodeChanges)
{
	Ok([&] {
		EXPECT_FALSE(AnyInstWithOpcode(psState, IFADD));
		INST *psA = New(IFADD);
		INST *psB = New(IFADD);
		EXPECT_EQ(CountInstsWithOpcode(psState, IFADD), 2U);
		SetOpcode(psState, psA, IMOV);
		EXPECT_EQ(CountInstsWithOpcode(psState, IFADD), 1U);
		EXPECT_EQ(CountInstsWithOpcode(psState, IMOV), 1U);
		ModifyOpcode(psState, psB, IFMUL);
		EXPECT_FALSE(AnyInstWithOpcode(psState, IFADD));
		EXPECT_TRUE(AnyInstWithOpcode(psState, IFMUL));
		FreeInst(psState, psB);
		EXPECT_FALSE(AnyInstWithOpcode(psState, IFMUL));
		// The opcode-259 family member is never listed.
		SetOpcode(psState, psA, IOPCODE259);
		EXPECT_EQ(psA->uArgumentCount, 36U);
		// psB is freed and psA is unlisted by now, so each list head must be null; an instruction
		// left over from earlier in the test would show here.
		for (ZEL_UINT32 u = 0; u < IOPCODE_MAX; u++) {
			EXPECT_EQ(psState->asOpcodeInstList[u].psHead, nullptr) << u;
		}
		FreeInst(psState, psA);
	});
}

TEST_F(IrCoreTest, ModifyOpcodeAcrossInstructionTypesAborts)
{
	INST *psInst = nullptr;
	Ok([&] { psInst = New(IFADD); });
	// IFADD and IMOV have different types. SetOpcode makes this very change in
	// PerOpcodeListsFollowOpcodeChanges, but ModifyOpcode accepts a new opcode only of the same
	// type.
	AbortResult r = S.RunCapture([&] { ModifyOpcode(psState, psInst, IMOV); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("g_psInstDesc[psInst->eOpcode].eType == g_psInstDesc[eNewOpcode].eType"),
	          std::string::npos);
}

TEST_F(IrCoreTest, ModifyOpcodeClearsOrKeepsLowPrecision)
{
	Ok([&] {
		INST *psInst = New(IFADD);
		SetInstFlag(psInst, INST_LOW_PRECISION, ZEL_TRUE);
		ModifyOpcodeKeepLowP(psState, psInst, IFMUL);
		EXPECT_TRUE(GetInstFlag(psInst, INST_LOW_PRECISION));
		ModifyOpcode(psState, psInst, IFADD);
		EXPECT_FALSE(GetInstFlag(psInst, INST_LOW_PRECISION));
	});
}

struct WalkData {
	std::vector<ZEL_UINT32> auVisited;
	IOPCODE eReset;
};

void VisitAndReset(ZOR_STATE *psState, INST *psInst, void *pvData)
{
	WalkData *psData = static_cast<WalkData *>(pvData);
	psData->auVisited.push_back(psInst->uGlobalId);
	// Setting the same opcode again moves the instruction to the tail.
	SetOpcode(psState, psInst, psData->eReset);
}

TEST_F(IrCoreTest, WalkSurvivesReopcodingEveryInstruction)
{
	Ok([&] {
		std::vector<ZEL_UINT32> auIds;
		for (int i = 0; i < 4; i++) {
			auIds.push_back(New(IFMUL)->uGlobalId);
		}
		WalkData sData{{}, IFMUL};
		// Each visit moves the instruction to the tail of the list being walked, so 1234 becomes
		// 2341, 3412, 4123 and finally 1234 again. A walk that simply ran to the end of the list
		// would never stop.
		ForAllInstsWithOpcode(psState, IFMUL, VisitAndReset, &sData);
		EXPECT_EQ(sData.auVisited, auIds);
		sData = WalkData{{}, IFADD};
		// The first walk left the list in its original order, so the same ids are expected
		// although the instructions now leave for another list.
		ForAllInstsWithOpcode(psState, IFMUL, VisitAndReset, &sData);
		EXPECT_EQ(sData.auVisited, auIds);
		EXPECT_EQ(CountInstsWithOpcode(psState, IFADD), 4U);
		IOPCODE aeBoth[] = {IFMUL, IFADD};
		sData = WalkData{{}, IFADD};
		ForAllInstsWithOpcodes(psState, 2, aeBoth, VisitAndReset, &sData);
		EXPECT_EQ(sData.auVisited, auIds);
	});
}

// iToCreate is a budget that VisitAndCreate uses up, so that the walk ends although new
// instructions are visited too.
struct AppendData {
	int iVisited;
	int iToCreate;
};

void VisitAndCreate(ZOR_STATE *psState, INST *psInst, void *pvData)
{
	AppendData *psData = static_cast<AppendData *>(pvData);
	psData->iVisited++;
	SetOpcode(psState, psInst, IFMUL);
	if (psData->iToCreate > 0) {
		psData->iToCreate--;
		SetOpcode(psState, AllocateInst(psState, nullptr), IFMUL);
	}
}

TEST_F(IrCoreTest, WalkVisitsInstructionsAppendedMeanwhileButEachOnlyOnce)
{
	Ok([&] {
		for (int i = 0; i < 3; i++) {
			New(IFMUL);
		}
		AppendData sData{0, 2};
		ForAllInstsWithOpcode(psState, IFMUL, VisitAndCreate, &sData);
		// The first two visits each append one instruction and use up the budget, so 3 original
		// plus 2 new instructions make 5 visits.
		EXPECT_EQ(sData.iVisited, 5);
		EXPECT_EQ(CountInstsWithOpcode(psState, IFMUL), 5U);
	});
}

void FreeVisited(ZOR_STATE *psState, INST *psInst, void *pvData)
{
	(*static_cast<int *>(pvData))++;
	FreeInst(psState, psInst);
}

TEST_F(IrCoreTest, WalkMayFreeTheCurrentInstruction)
{
	Ok([&] {
		for (int i = 0; i < 5; i++) {
			New(IFMUL);
		}
		int iVisited = 0;
		ForAllInstsWithOpcode(psState, IFMUL, FreeVisited, &iVisited);
		EXPECT_EQ(iVisited, 5);
		EXPECT_FALSE(AnyInstWithOpcode(psState, IFMUL));
	});
}

TEST_F(IrCoreTest, ArgumentBitsMoveBetweenInlineAndHeapStorage)
{
	Ok([&] {
		INST *psInst = New(IMOV);
		// Forty bits do not fit the inline vector, so puVec must point away from auSmallVec.
		SetArgumentCount(psState, psInst, 40);
		EXPECT_NE(psInst->sArgGrouped.puVec, psInst->sArgGrouped.auSmallVec);
		for (ZEL_UINT32 u : {0U, 3U, 9U, 31U, 35U, 39U}) {
			SetBit(psInst->sArgGrouped.puVec, u, ZEL_TRUE);
		}
		SetArgumentCount(psState, psInst, 70);
		EXPECT_TRUE(GetBit(psInst->sArgGrouped.puVec, 35));
		EXPECT_FALSE(GetBit(psInst->sArgGrouped.puVec, 40));
		SetArgumentCount(psState, psInst, 10);
		EXPECT_EQ(psInst->sArgGrouped.puVec, psInst->sArgGrouped.auSmallVec);
		EXPECT_EQ(psInst->sArgGrouped.uLength, 10U);
		// Shrinking to 10 keeps the whole word, so bit 31 stays in storage although it is outside
		// the length.
		EXPECT_EQ(psInst->sArgGrouped.auSmallVec[0], (1U << 0) | (1U << 3) | (1U << 9) | (1U << 31));
		// Growing again clears the bits that were beyond the old length.
		SetArgumentCount(psState, psInst, 32);
		// 0x80000209 has become 0x209: growing from 10 to 32 cleared bit 31, which would otherwise
		// turn up as a set argument bit.
		EXPECT_EQ(psInst->sArgGrouped.auSmallVec[0], (1U << 0) | (1U << 3) | (1U << 9));
	});
}

TEST_F(IrCoreTest, FreeingAnInstructionDropsItFromWeakReferenceLists)
{
	Ok([&] {
		WEAK_REF_LIST sList = {};
		INST *psA = New(IMOV);
		INST *psB = New(IMOV);
		WeakRefListAddInst(psState, &sList, psA);
		WeakRefListAddInst(psState, &sList, psB);
		WeakRefListAddInst(psState, &sList, psA);
		FreeInst(psState, psA);
		INST *psPopped = nullptr;
		CODEBLOCK *psBlock = nullptr;
		EXPECT_TRUE(WeakRefListPop(psState, &sList, &psPopped, &psBlock));
		EXPECT_EQ(psPopped, psB);
		EXPECT_EQ(psBlock, nullptr);
		EXPECT_FALSE(WeakRefListPop(psState, &sList, &psPopped, &psBlock));
		EXPECT_EQ(psB->sWeakRefsToInst.psHead, nullptr);
	});
}

TEST_F(IrCoreTest, FreeingAnInstructionInABlockAborts)
{
	INST *psInst = nullptr;
	Ok([&] { psInst = New(IMOV); });
	// The pointer only has to be non-null, because FreeInst is expected to stop at its check of
	// psBlock.
	psInst->psBlock = reinterpret_cast<CODEBLOCK *>(psInst);
	AbortResult r = S.RunCapture([&] { FreeInst(psState, psInst); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("psInst->psBlock == NULL"), std::string::npos);
}

TEST_F(IrCoreTest, PerOpcodeListFunctionsRefuseOutOfRangeOpcodes)
{
	// IOPCODE_MAX is the smallest value refused, as the lists are indexed from 0 to IOPCODE_MAX -
	// 1.
	AbortResult r = S.RunCapture([&] { AnyInstWithOpcode(psState, static_cast<IOPCODE>(IOPCODE_MAX)); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("eOpType < IOPCODE_MAX"), std::string::npos) << r.sPrinted;
}

} // namespace
