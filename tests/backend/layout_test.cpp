// Layout: labels, branch resolution against an oracle that re-encodes every
// branch from its shortest form until nothing changes, the stall rule of
// consecutive float-unit instructions, the reach of branch offsets, and the
// walk over placed code.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "asm_fixture.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "driver/hw_binary.h"
#include "hw/hw_tables.h"
#include "ir/inst_types.h"

namespace {

#define OP_NOP 10U
#define OP_BRANCH 0U
// This is the one branch op here whose IMM32 holds the word address of the target. The other two
// hold the distance from the start of the branch, cut to 30 bits.
#define OP_ABSOLUTE 1U
#define OP_BRANCH_AND_LINK 2U

// Tests on this fixture build the record list by hand: StartLayout sets up labels and buffer, the
// Add helpers append records to sProg, and Assemble turns them into words in auCode. StartLayout
// has to come first, because it resets sProg and would drop records that were already linked.
class LayoutTest : public AsmTest {
protected:
	TALVERN_HW sHw = {};
	LAYOUT_STATE sLayout = {};
	LAYOUT_PROGRAM sProg = {};
	std::vector<ZEL_UINT32> auCode;
	// The source of every synthetic record (its line record needs one).
	INST *psNop = nullptr;

	void SetUp() override
	{
		AsmTest::SetUp();
		sHw.uOPTDWD_LastISPFeedbackOffsetInDwords = ZOR_UNDEF;
		psNop = Make(INOP, "", "");
	}
	void ReleaseExtra() override { FreeLayoutState(psState, &sLayout); }
	void TearDown() override
	{
		// The arrays go back through the allocator of S's context, so this runs before the base
		// class tears down.
		FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
		AsmTest::TearDown();
	}

	// A layout with uLabels free-standing labels and a code buffer of uWords.
	void StartLayout(ZEL_UINT32 uLabels, ZEL_UINT32 uWords)
	{
		Ok([&] {
			InitLayoutState(psState, &sLayout, &sHw);
			// InitLayoutState sizes the label table for the functions in the state. These tests
			// number their labels freely, so the table is swapped for one of uLabels entries.
			ZorFreeArray(psState, &sLayout.auLabels, sLayout.uLabelCount);
			sLayout.uLabelCount = uLabels;
			if (uLabels != 0U) {
				sLayout.auLabels = ZorAllocArray<ZEL_UINT32>(psState, uLabels);
				// All bytes 0xFF make each entry ZOR_UNDEF, the mark of a label that has no
				// address yet. Placing a label checks for that mark.
				std::memset(sLayout.auLabels, 0xFF, uLabels * sizeof(ZEL_UINT32));
			}
		});
		// This also overwrites the words of an earlier layout, since some tests start many layouts
		// in a loop.
		auCode.assign(uWords, 0xDEADBEEFU);
		sProg = LAYOUT_PROGRAM{};
		sProg.puCode = auCode.data();
		// The buffer size is in bytes: 16 words give 64.
		sProg.uBufferSize = uWords * 4U;
		sLayout.psProg = &sProg;
	}

	// Appends at the tail. The conditional picks the pointer to write: psNext of the old last
	// record, or psFirstRecord when the list is empty. It reads psLastRecord, so that field is
	// updated last.
	void Link(ISA_INST_RECORD *psRecord)
	{
		psRecord->psPrev = sProg.psLastRecord;
		psRecord->psNext = nullptr;
		(sProg.psLastRecord != nullptr ? sProg.psLastRecord->psNext : sProg.psFirstRecord) = psRecord;
		sProg.psLastRecord = psRecord;
	}

	// The record is linked before the caller fills in its instruction. That works because nothing
	// reads the list until Assemble runs.
	ISA_INST_RECORD *AddRecord(ZEL_UINT32 uGroup, ZEL_UINT32 uHint)
	{
		ISA_INST_RECORD *psRecord = nullptr;
		Ok([&] {
			psRecord = ZorAllocType<ISA_INST_RECORD>(psState);
			HwAsm_InitInst(psRecord, uGroup);
			psRecord->uFormHint = uHint;
			psRecord->psSource = psNop;
			Link(psRecord);
		});
		return psRecord;
	}

	ISA_INST_RECORD *AddNop(ZEL_UINT32 uHint)
	{
		ISA_INST_RECORD *psRecord = AddRecord(ISA_CTRL, uHint);
		psRecord->sInst.u.sCTRLInst.OP = OP_NOP;
		return psRecord;
	}

	// The distance is unknown while records are being added, so IMM32 gets the all-ones 30-bit
	// value as a placeholder. The label may be placed before or after the branch, as only its
	// number is stored here.
	ISA_INST_RECORD *AddBranch(ZEL_UINT32 uLabel, ZEL_UINT32 uOp, ZEL_UINT32 uBCC, ZEL_UINT32 uHint = 0)
	{
		ISA_INST_RECORD *psRecord = AddRecord(ISA_CTRL, uHint);
		psRecord->eKind = ISA_INST_RECORD_BRANCH;
		psRecord->uLabel = uLabel;
		psRecord->sInst.u.sCTRLInst.OP = uOp;
		psRecord->sInst.u.sCTRLInst.BCC = uBCC;
		psRecord->sInst.u.sCTRLInst.IMM32 = 0x3FFFFFFF;
		return psRecord;
	}

	// The program is reached through sLayout.psProg, which StartLayout sets.
	void AddLabel(ZEL_UINT32 uLabel)
	{
		Ok([&] { AppendLabelRecord(psState, &sLayout, uLabel, nullptr); });
	}

	// An abort during assembly comes back as a code and its printed text, so a test can check a
	// refusal as well as a success.
	AbortResult Assemble()
	{
		return S.RunCapture([&] { AssembleLayout(psState, &sLayout, &sProg); });
	}
};

// One record of a layout as the oracle sees it.
struct OracleRecord {
	ZEL_UINT32 eKind;
	// For a label this is its own number, for a branch the number of its target. Plain
	// instructions leave it unused.
	ZEL_UINT32 uLabel;
	ZEL_UINT32 uOp;
	ISA_INST sInst;
	// The fewest words the encoding may take, handed to the encoder as its form hint.
	ZEL_UINT32 uHint;
};

// The offset a branch at uSlot to the label at uTarget encodes, given sizes.
ZEL_UINT32 OracleOffset(const std::vector<ZEL_UINT32> &auSizes, ZEL_UINT32 uOp, size_t uSlot, size_t uTarget)
{
	// Both sums count the words in front of a slot, so a relative offset starts at the first word
	// of the branch, not behind it. With sizes {0, 1, 1, 1}, a label in slot 0 and a branch in
	// slot 3, uAt is 2 and uTo is 0, which gives 0x3FFFFFFE, or -2 in 30 bits.
	ZEL_UINT64 uAt = 0;
	ZEL_UINT64 uTo = 0;
	for (size_t i = 0; i < auSizes.size(); i++) {
		if (i < uSlot) {
			uAt += auSizes[i];
		}
		if (i < uTarget) {
			uTo += auSizes[i];
		}
	}
	if (uOp == OP_ABSOLUTE) {
		return static_cast<ZEL_UINT32>(uTo);
	}
	return static_cast<ZEL_UINT32>(uTo - uAt) & 0x3FFFFFFFU;
}

// Re-encodes every branch, never shorter than before, until no size changes;
// returns the words of the whole program.
std::vector<ZEL_UINT32> OracleAssemble(const std::vector<OracleRecord> &asRecords)
{
	// Indexed by label number, not by slot. There can't be more labels than records, so this size
	// is enough as long as labels are numbered from 0 without gaps.
	std::vector<size_t> auLabelSlot(asRecords.size() + 1, 0);
	std::vector<ZEL_UINT32> auSizes(asRecords.size(), 0);
	for (size_t i = 0; i < asRecords.size(); i++) {
		if (asRecords[i].eKind == ISA_INST_RECORD_LABEL) {
			auLabelSlot[asRecords[i].uLabel] = i;
		} else {
			// Each instruction starts at one word, while labels stay at zero and so never move
			// what follows them.
			auSizes[i] = 1;
		}
	}
	// Encodes record i against the current auSizes, captured by reference, so the same call can
	// give a longer result once other records have grown.
	auto fnEncode = [&](size_t i, ZEL_UINT32 *puWords) {
		ISA_INST sInst = asRecords[i].sInst;
		ZEL_UINT32 uHint = asRecords[i].uHint;
		if (asRecords[i].eKind == ISA_INST_RECORD_BRANCH) {
			sInst.u.sCTRLInst.IMM32 =
			    OracleOffset(auSizes, asRecords[i].uOp, i, auLabelSlot[asRecords[i].uLabel]);
			// The size reached so far becomes the lower limit. Sizes can then only grow, up to
			// HWASM_MAX_DWORDS, which is why the loop below ends instead of switching between two
			// lengths.
			uHint = std::max(uHint, auSizes[i]);
		}
		ZEL_UINT32 uCount = 0;
		EXPECT_EQ(HwAsm_EncodeInst(&sInst, uHint, puWords, &uCount), 0U);
		return uCount;
	};
	for (bool bChanged = true; bChanged;) {
		bChanged = false;
		// New sizes are collected apart, so all branches of one pass are measured against the same
		// layout. They take effect together at the end of the pass.
		std::vector<ZEL_UINT32> auNew = auSizes;
		for (size_t i = 0; i < asRecords.size(); i++) {
			if (asRecords[i].eKind != ISA_INST_RECORD_LABEL) {
				ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
				auNew[i] = std::max(auSizes[i], fnEncode(i, auWords));
				bChanged = bChanged || auNew[i] != auSizes[i];
			}
		}
		auSizes = auNew;
	}
	std::vector<ZEL_UINT32> auCode;
	for (size_t i = 0; i < asRecords.size(); i++) {
		if (asRecords[i].eKind != ISA_INST_RECORD_LABEL) {
			ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
			ZEL_UINT32 uCount = fnEncode(i, auWords);
			// The words are only right if this last encoding keeps the settled size. A different
			// length would shift all later records and spoil offsets already written.
			EXPECT_EQ(uCount, auSizes[i]);
			auCode.insert(auCode.end(), auWords, auWords + uCount);
		}
	}
	return auCode;
}

// Each seed builds a random program twice, as records for the layout and as a list for the oracle,
// and compares the words. A second check decodes the branches, so an error shared by both
// encodings of an offset would still show.
TEST_F(LayoutTest, RandomProgramsMatchTheFixedPointOracle)
{
	for (unsigned uSeed = 1; uSeed <= 200; uSeed += kSeedStride) {
		SCOPED_TRACE(testing::Message() << "seed " << uSeed);
		std::mt19937 sRng(uSeed);
		const ZEL_UINT32 uRecords = std::uniform_int_distribution<ZEL_UINT32>(1, 250)(sRng);
		std::vector<OracleRecord> asRecords;
		ZEL_UINT32 uLabels = 0;
		for (ZEL_UINT32 i = 0; i < uRecords; i++) {
			// Picks 0 and 1 make a label, 2 to 6 a plain instruction and 7 to 9 a branch, so about
			// three records in ten are branches.
			ZEL_UINT32 uPick = sRng() % 10;
			OracleRecord sRecord = {};
			sRecord.eKind = uPick < 2 ? ISA_INST_RECORD_LABEL : (uPick < 7 ? ISA_INST_RECORD_INST : ISA_INST_RECORD_BRANCH);
			if (sRecord.eKind == ISA_INST_RECORD_LABEL) {
				// Kinds are drawn in a first pass and branch targets in a second, because a branch
				// may point forward and needs the final number of labels.
				sRecord.uLabel = uLabels++;
			}
			sRecord.uHint = sRng() % 5;
			asRecords.push_back(sRecord);
		}
		// A branch picks its target modulo uLabels, which must not be zero. A program without
		// labels therefore gets one at its end.
		if (uLabels == 0) {
			asRecords.push_back(OracleRecord{ISA_INST_RECORD_LABEL, uLabels++, 0, {}, 0});
		}
		// Four words per record cover the largest hint drawn above, which is 4.
		StartLayout(uLabels, 4 * static_cast<ZEL_UINT32>(asRecords.size()));
		for (OracleRecord &sRecord : asRecords) {
			if (sRecord.eKind == ISA_INST_RECORD_LABEL) {
				AddLabel(sRecord.uLabel);
				continue;
			}
			ISA_INST_RECORD *psRecord;
			if (sRecord.eKind == ISA_INST_RECORD_INST) {
				psRecord = AddNop(sRecord.uHint);
			} else {
				static const ZEL_UINT32 s_auOps[] = {OP_BRANCH, OP_BRANCH_AND_LINK, OP_ABSOLUTE};
				sRecord.uOp = s_auOps[sRng() % 3];
				sRecord.uLabel = sRng() % uLabels;
				// Hints were drawn from 0 to 4. For branches they are folded to 0 to 2, so 3
				// becomes 0 and 4 becomes 1.
				sRecord.uHint %= 3;
				psRecord = AddBranch(sRecord.uLabel, sRecord.uOp, sRng() % 2, sRecord.uHint);
			}
			// The copy carries the randomly drawn BCC, which sRecord has no field for, and has to
			// be made before Assemble, which empties the record list.
			sRecord.sInst = psRecord->sInst;
		}
		std::vector<ZEL_UINT32> auExpected = OracleAssemble(asRecords);
		AbortResult sResult = Assemble();
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
		ASSERT_EQ(sProg.uSizeInBytes, 4U * auExpected.size());
		// Only the words in use are compared. The size check before it makes sure that auExpected
		// and the program are equally long.
		ASSERT_TRUE(std::equal(auExpected.begin(), auExpected.end(), auCode.begin()));
		EXPECT_EQ(sProg.psFirstRecord, nullptr);

		// Every branch decodes to the distance to its label.
		ZEL_UINT32 uAddress = 0;
		// After assembly the table holds word addresses, the same unit as uAddress in the walk
		// below.
		std::vector<ZEL_UINT32> auLabelAddress(sLayout.auLabels, sLayout.auLabels + uLabels);
		for (const OracleRecord &sRecord : asRecords) {
			if (sRecord.eKind == ISA_INST_RECORD_LABEL) {
				EXPECT_EQ(auLabelAddress[sRecord.uLabel], uAddress);
				continue;
			}
			ZEL_UINT32 uLength = 1;
			// The last word of an instruction carries HWASM_LAST_DWORD_BIT, so the length is found
			// by scanning up to the first word that has it.
			while ((auCode[uAddress + uLength - 1] & HWASM_LAST_DWORD_BIT) == 0) {
				uLength++;
			}
			if (sRecord.eKind == ISA_INST_RECORD_BRANCH) {
				DecodedInst sDecoded = DecodeInst(&auCode[uAddress], uLength);
				ASSERT_TRUE(sDecoded.bOk) << sDecoded.sWhy;
				ZEL_UINT32 uTarget = auLabelAddress[sRecord.uLabel];
				ZEL_UINT32 uWant = sRecord.uOp == OP_ABSOLUTE ? uTarget : (uTarget - uAddress) & 0x3FFFFFFFU;
				EXPECT_EQ(sDecoded.sInst.u.sCTRLInst.IMM32, uWant);
			}
			uAddress += uLength;
		}
		// The next seed calls InitLayoutState on the same structures, so the layout state and the
		// arrays on sHw are released in each round.
		Ok([&] { FreeLayoutState(psState, &sLayout); });
		FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
	}
}

TEST_F(LayoutTest, AnEmptyProgramTakesNoWords)
{
	StartLayout(0, 0);
	// With no records there is nothing to write, so a null code pointer must be accepted.
	sProg.puCode = nullptr;
	ASSERT_EQ(Assemble().uCode, TV_OK);
	EXPECT_EQ(sProg.uSizeInBytes, 0U);
}

TEST_F(LayoutTest, ABranchToAMissingLabelIsRefused)
{
	// Two labels exist but only label 0 is placed, so the branch targets an entry that is still
	// ZOR_UNDEF. The expected text is the condition of the failed check, so rewording that
	// condition breaks this test.
	StartLayout(2, 16);
	AddLabel(0);
	AddBranch(1, OP_BRANCH, 0);
	AbortResult sResult = Assemble();
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("uAsmError == WELKOASM_ERROR_SUCCESS"), std::string::npos);
}

TEST_F(LayoutTest, ALabelPlacedTwiceIsRefused)
{
	StartLayout(1, 16);
	AddLabel(0);
	AddNop(0);
	AddLabel(0);
	AbortResult sResult = Assemble();
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("psLayout->auLabels[uLabelNum] == ZOR_UNDEF"), std::string::npos);
	// The instruction placed before the abort left its line record on the
	// output record, where the record's release finds it.
	EXPECT_NE(sHw.psLineRecords, nullptr);
}

// The stall fence counter a record sets and the stall waits it has.
struct FenceUse {
	// Only kind 1 makes two setters collide in the expectation below. Kind 2 is in the table to
	// show that it doesn't.
	ZEL_UINT32 eSetKind;
	ZEL_UINT32 uSetNumber;
	// A bit mask with one bit per counter, so 3 waits on two counters.
	ZEL_UINT32 uStallWait;
};

// Runs all pairs of groups and fence uses, with and without a label between the two records: 3 * 3
// * 8 * 8 * 2 = 1152 layouts.
TEST_F(LayoutTest, ConsecutiveFloatUnitInstructionsMayNotShareStallCounters)
{
	static const ZEL_UINT32 s_auGroups[] = {ISA_FOP, ISA_UDOT8, ISA_INT};
	static const FenceUse s_asUses[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 2},
	                                    {0, 0, 3}};
	for (ZEL_UINT32 uFirstGroup : s_auGroups) {
		for (ZEL_UINT32 uSecondGroup : s_auGroups) {
			for (const FenceUse &sFirst : s_asUses) {
				for (const FenceUse &sSecond : s_asUses) {
					for (bool bLabel : {false, true}) {
						StartLayout(1, 16);
						ISA_INST_RECORD *psA = AddRecord(uFirstGroup, 0);
						if (bLabel) {
							AddLabel(0);
						}
						ISA_INST_RECORD *psB = AddRecord(uSecondGroup, 0);
						ASSERT_TRUE(HwAsm_SetSyncFields(&psA->sInst, sFirst.uStallWait, 0, sFirst.eSetKind,
						                                sFirst.uSetNumber));
						ASSERT_TRUE(HwAsm_SetSyncFields(&psB->sInst, sSecond.uStallWait, 0, sSecond.eSetKind,
						                                sSecond.uSetNumber));
						// The rule applies only to direct neighbours that are both float-unit
						// instructions. ISA_INT on either side, or a label in between, lifts it.
						bool bFloatUnits = uFirstGroup != ISA_INT && uSecondGroup != ISA_INT && !bLabel;
						bool bSameCounter =
						    sFirst.eSetKind == 1 && sSecond.eSetKind == 1 && sFirst.uSetNumber == sSecond.uSetNumber;
						// Waits clash when the masks overlap: 2 and 3 share a bit and are refused,
						// 1 and 2 don't and pass. A set in one record and a wait in the other is
						// no clash.
						bool bSharedWait = (sFirst.uStallWait & sSecond.uStallWait) != 0;
						AbortResult sResult = Assemble();
						EXPECT_EQ(sResult.uCode, bFloatUnits && (bSameCounter || bSharedWait) ? TV_ERR_INTERNAL : TV_OK)
						    << uFirstGroup << " " << uSecondGroup << " label " << bLabel << ": " << sResult.sPrinted;
						Ok([&] { FreeLayoutState(psState, &sLayout); });
						// A refused layout can leave line records on sHw, so they are released
						// before the next combination.
						FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
					}
				}
			}
		}
	}
}

// The reach of branch offsets, measured on slots with crafted sizes.
class BranchReachTest : public testing::Test {
protected:
	// These vectors own the storage. sSlots points into asSlots and auSums, and each slot points
	// into asRecords, so none of them may be resized after Build.
	std::vector<ISA_INST_RECORD> asRecords;
	std::vector<LAYOUT_SLOT> asSlots;
	std::vector<ZEL_UINT64> auSums;
	LAYOUT_SLOTS sSlots = {};

	// Slot kinds: 'L' label, 'B' branch to the label, 'F' filler.
	void Build(const char *pszKinds, ZEL_UINT32 uOp)
	{
		size_t uCount = std::strlen(pszKinds);
		asRecords.assign(uCount, ISA_INST_RECORD{});
		asSlots.assign(uCount, LAYOUT_SLOT{});
		auSums.assign(uCount + 1, 0);
		sSlots = LAYOUT_SLOTS{asSlots.data(), static_cast<ZEL_UINT32>(uCount), auSums.data()};
		// The string must contain an 'L', since the result of strchr is used without a check. With
		// several labels, all branches go to the first.
		ZEL_UINT32 uLabelSlot = static_cast<ZEL_UINT32>(std::strchr(pszKinds, 'L') - pszKinds);
		for (size_t i = 0; i < uCount; i++) {
			HwAsm_InitInst(&asRecords[i], ISA_CTRL);
			asRecords[i].sInst.u.sCTRLInst.OP = pszKinds[i] == 'B' ? uOp : OP_NOP;
			asRecords[i].sInst.u.sCTRLInst.IMM32 = 0x3FFFFFFFU;
			asSlots[i].psRecord = &asRecords[i];
			asSlots[i].uTarget = pszKinds[i] == 'B' ? uLabelSlot : ZOR_UNDEF;
		}
	}
	ZEL_UINT32 EncodeWithFiller(ZEL_UINT32 uBranchSlot, ZEL_UINT32 uFillerSlot, ZEL_UINT32 uFillerSize)
	{
		// Only the recorded size of the filler slot changes and no words are stored, so a distance
		// of hundreds of millions of words costs no memory.
		LayoutSlots_SetSize(&sSlots, uFillerSlot, uFillerSize);
		return HwAsm_EncodeBranch(&sSlots, uBranchSlot, 0);
	}
};

TEST_F(BranchReachTest, ForwardBranchesReach0x1FFFFFFFWords)
{
	// The branch takes word 0 and the filler 0x1FFFFFFE words, which puts the label at 0x1FFFFFFF,
	// the largest positive value of a signed 30-bit field. One more filler word makes it
	// 0x20000000, which is refused.
	Build("BFL", OP_BRANCH);
	LayoutSlots_SetSize(&sSlots, 0, 1);
	EXPECT_EQ(EncodeWithFiller(0, 1, 0x1FFFFFFEU), WELKOASM_ERROR_SUCCESS);
	EXPECT_EQ(asRecords[0].sInst.u.sCTRLInst.IMM32, 0x3FFFFFFFU) << "the record keeps its placeholder";
	// Encoding writes the branch's real size into its slot, and that size counts towards the
	// distance to a label behind it. Setting it back to 1 keeps the second case exactly one word
	// past the limit.
	LayoutSlots_SetSize(&sSlots, 0, 1);
	EXPECT_EQ(EncodeWithFiller(0, 1, 0x1FFFFFFFU), WELKOASM_ERROR_BRANCH_OFFSET);
}

TEST_F(BranchReachTest, BackwardBranchesReach0x20000000Words)
{
	// The distance -0x20000000 is the lowest value of a signed 30-bit field and is stored as
	// 0x20000000. The branch's own size doesn't count here, as it lies behind both ends of the
	// distance, so it needs no reset between the two calls.
	Build("LFB", OP_BRANCH_AND_LINK);
	EXPECT_EQ(EncodeWithFiller(2, 1, 0x20000000U), WELKOASM_ERROR_SUCCESS);
	DecodedInst sDecoded = DecodeInst(asSlots[2].auWords, asSlots[2].uSize);
	ASSERT_TRUE(sDecoded.bOk);
	EXPECT_EQ(sDecoded.sInst.u.sCTRLInst.IMM32, (0U - 0x20000000U) & 0x3FFFFFFFU);
	EXPECT_EQ(EncodeWithFiller(2, 1, 0x20000001U), WELKOASM_ERROR_BRANCH_OFFSET);
}

TEST_F(BranchReachTest, AbsoluteBranchesReach0x3FFFFFFEWords)
{
	// An absolute target is unsigned, so it reaches twice as far as a relative one. The last
	// 30-bit value, 0x3FFFFFFF, is refused; it is also the placeholder that unresolved branches
	// carry.
	Build("FLB", OP_ABSOLUTE);
	EXPECT_EQ(EncodeWithFiller(2, 0, 0x3FFFFFFEU), WELKOASM_ERROR_SUCCESS);
	EXPECT_EQ(EncodeWithFiller(2, 0, 0x3FFFFFFFU), WELKOASM_ERROR_BRANCH_OFFSET);
}

} // namespace

namespace {

// Tests on this fixture start from functions and blocks. The walk over the control flow graph
// produces the records, and the label table stays as InitLayoutState made it.
class ProgramLayoutTest : public AsmTest {
protected:
	TALVERN_HW sHw = {};
	LAYOUT_STATE sLayout = {};
	LAYOUT_PROGRAM sProg = {};
	std::vector<ZEL_UINT32> auCode;

	void SetUp() override
	{
		AsmTest::SetUp();
		sHw.uOPTDWD_LastISPFeedbackOffsetInDwords = ZOR_UNDEF;
	}
	void ReleaseExtra() override { FreeLayoutState(psState, &sLayout); }
	void TearDown() override
	{
		FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
		AsmTest::TearDown();
	}

	// A function whose blocks run in a line, block 0 first.
	FUNC *Chain(ZEL_UINT32 uBlocks)
	{
		FUNC *psChain = nullptr;
		Ok([&] {
			psChain = B.Func(uBlocks);
			// Written as u + 1 < uBlocks so that zero blocks don't wrap around. Chain(4) gets the
			// edges 0 to 1, 1 to 2 and 2 to 3, and block 3 has no successor.
			for (ZEL_UINT32 u = 0; u + 1 < uBlocks; u++) {
				B.Uncond(B.Block(psChain, u), B.Block(psChain, u + 1));
			}
		});
		return psChain;
	}

	INST *In(CODEBLOCK *psTo, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs)
	{
		// Make is steered through the fixture's current block, so that is switched for the call
		// and put back afterwards.
		CODEBLOCK *psSaved = psBlock;
		psBlock = psTo;
		INST *psInst = Make(eOpcode, pszDests, pszSrcs);
		psBlock = psSaved;
		SetRequiredFence(psInst);
		return psInst;
	}

	AbortResult LayOut(FUNC *psLaidOut)
	{
		return S.RunCapture([&] {
			// The functions must exist by now, because the label table is sized from them. psProg
			// has to be set before the walk, which appends its records there, and AssembleLayout
			// comes last to turn those records into words.
			InitLayoutState(psState, &sLayout, &sHw);
			auCode.assign(64, 0);
			sProg.puCode = auCode.data();
			sProg.uBufferSize = 4U * static_cast<ZEL_UINT32>(auCode.size());
			sLayout.psProg = &sProg;
			CalcDominators(psState, &psLaidOut->sCfg);
			DoOnCfgBlocks(psState, &psLaidOut->sCfg, LayoutBlockOrder, LayoutBlock, ZEL_TRUE, &sLayout);
			AssembleLayout(psState, &sLayout, &sProg);
		});
	}
};

TEST_F(ProgramLayoutTest, LabelsAreGivenOutFromTheNewestFunction)
{
	FUNC *psSecond = Chain(3);
	FUNC *psThird = Chain(1);
	Ok([&] { InitLayoutState(psState, &sLayout, &sHw); });
	// Each block takes two labels: 2 for the single block of psThird, 6 for the three of psSecond
	// and 4 for psFunc. The bases follow as 0, 2 and 8.
	EXPECT_EQ(sLayout.uLabelCount, 2U + 6U + 4U);
	EXPECT_EQ(sLayout.auLabelBase[psThird->uLabel], 0U);
	EXPECT_EQ(sLayout.auLabelBase[psSecond->uLabel], 2U);
	EXPECT_EQ(sLayout.auLabelBase[psFunc->uLabel], 8U);
	// Two labels per block put block 2 of psSecond at 2 + 2 * 2 = 6.
	Ok([&] { EXPECT_EQ(BlockStartLabel(psState, &sLayout, B.Block(psSecond, 2)), 6U); });
	for (ZEL_UINT32 u = 0; u < sLayout.uLabelCount; u++) {
		EXPECT_EQ(sLayout.auLabels[u], ZOR_UNDEF);
	}
}

TEST_F(ProgramLayoutTest, PlacingRecordsFillsTheOutputPositions)
{
	FUNC *psProgram = Chain(4);
	CODEBLOCK *apsBlocks[4];
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		apsBlocks[u] = B.Block(psProgram, u);
	}
	INST *apsInsts[] = {
		In(apsBlocks[0], INOP, "", ""),
		In(apsBlocks[0], ILOAD_PHAS_OFFSET, "X0", ""),
		In(apsBlocks[1], IFDSX_FINE, "T1", "T2"),
		In(apsBlocks[1], IISPFEEDBACK, "", "P0 - -"),
		In(apsBlocks[1], IISPCFB, "", "P0 - -"),
		In(apsBlocks[1], IISPCFB, "", "P0 - -"),
		In(apsBlocks[1], ILAPC_REL, "", "X0"),
		In(apsBlocks[2], IPHAS, "", "X0"),
	};
	apsInsts[7]->u.psPhas->uWord0 = 2;
	for (ZEL_UINT32 u = 0; u < 8; u++) {
		// Each instruction gets its own line, scope pointer and file number, so a line record can
		// be matched to exactly one of them.
		apsInsts[u]->sSrcPosition = ZOR_SRC_POSITION{static_cast<ZEL_INT32>(10 + u), 0, &apsInsts[u], 100U + u};
	}
	sHw.uOPTDWD_ISPCFB_Count = 2;
	// The array comes from the context's allocator, the one TearDown passes to FreeHwArrays. Count
	// and array must be ready before the layout, which checks the count and writes the offsets.
	sHw.puISPCFBOffsets = static_cast<ZEL_UINT32 *>(
	    S.sContext.psContext->pfnAlloc(S.sContext.psContext->pvAllocHandle, 2 * sizeof(ZEL_UINT32)));

	AbortResult sResult = LayOut(psProgram);
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	EXPECT_EQ(sProg.uInstCount, 8U);

	// Addresses of the instructions from their line records, newest first.
	std::vector<const LINE_RECORD *> apsLines;
	for (const LINE_RECORD *psLine = sHw.psLineRecords; psLine != nullptr; psLine = psLine->psNext) {
		// Inserting at the front turns the newest-first list into program order, so apsLines[u]
		// belongs to apsInsts[u].
		apsLines.insert(apsLines.begin(), psLine);
	}
	ASSERT_EQ(apsLines.size(), 8U);
	for (ZEL_UINT32 u = 0; u < 8; u++) {
		EXPECT_EQ(apsLines[u]->uLine, 10U + u);
		EXPECT_EQ(apsLines[u]->uFile, 100U + u);
		EXPECT_EQ(apsLines[u]->psScope, static_cast<void *>(&apsInsts[u]));
		if (u > 0) {
			EXPECT_GT(apsLines[u]->uAddressInBytes, apsLines[u - 1]->uAddressInBytes);
		}
	}
	Ok([&] {
		EXPECT_EQ(BlockAddress(psState, &sLayout, apsBlocks[0]), 0U);
		EXPECT_EQ(BlockAddress(psState, &sLayout, apsBlocks[1]), apsLines[2]->uAddressInBytes);
		EXPECT_EQ(BlockAddress(psState, &sLayout, apsBlocks[2]), apsLines[7]->uAddressInBytes);
		// Block 3 holds no instructions, so its address is the end of the program.
		EXPECT_EQ(BlockAddress(psState, &sLayout, apsBlocks[3]), sProg.uSizeInBytes);
	});
	// The load keeps the length it asked for, so its value can be patched in place.
	EXPECT_EQ(sLayout.uLoadPHASOffsetInBytes, apsLines[1]->uAddressInBytes);
	EXPECT_EQ(sLayout.uLoadPHASLengthInBytes, 8U);
	EXPECT_EQ(sLayout.uPHASOffsetInBytes, apsLines[7]->uAddressInBytes);
	// This offset is in dwords while line records are in bytes, hence the division by 4. It stays
	// at instruction 3, as the two conditional feedbacks after it go to their own array.
	EXPECT_EQ(sHw.uOPTDWD_LastISPFeedbackOffsetInDwords, apsLines[3]->uAddressInBytes / 4U);
	EXPECT_EQ(sLayout.uCFBCount, 2U);
	EXPECT_EQ(sHw.puISPCFBOffsets[0], apsLines[4]->uAddressInBytes / 4U);
	EXPECT_EQ(sHw.puISPCFBOffsets[1], apsLines[5]->uAddressInBytes / 4U);
	ASSERT_NE(sLayout.psJumpTableHead, nullptr);
	EXPECT_EQ(sLayout.psJumpTableHead->psBlock, apsBlocks[1]);
	EXPECT_EQ(sLayout.psJumpTableHead->uAddressInBytes, apsLines[6]->uAddressInBytes);
	EXPECT_EQ(sLayout.psJumpTableHead->psNext, nullptr);
	EXPECT_NE(psState->uFlags & ZOR_FLAGS_PHASE_PLACED, 0U);
	EXPECT_NE(psState->uFlags & ZOR_FLAGS_QUADDERIV_PLACED, 0U);
}

TEST_F(ProgramLayoutTest, MoreConditionalFeedbacksThanCountedAreRefused)
{
	FUNC *psProgram = Chain(2);
	// sHw is zeroed, so its feedback count is 0. The very first conditional feedback then fails
	// the check, since 0 < 0 is false.
	In(B.Block(psProgram, 0), IISPCFB, "", "P0 - -");
	AbortResult sResult = LayOut(psProgram);
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("psLayout->uCFBCount < psLayout->psHw->uOPTDWD_ISPCFB_Count"), std::string::npos);
}

TEST_F(ProgramLayoutTest, ABackwardBranchToItsOwnBlockIsNegative)
{
	FUNC *psProgram = nullptr;
	CODEBLOCK *psLoop = nullptr;
	Ok([&] {
		psProgram = B.Func(3);
		psLoop = B.Block(psProgram, 1);
		B.Uncond(B.Block(psProgram, 0), psLoop);
		B.Cond(psLoop, psLoop, B.Block(psProgram, 2));
	});
	In(B.Block(psProgram, 0), INOP, "", "");
	In(psLoop, INOP, "", "");
	In(psLoop, INOP, "", "");
	INST *psBranch = In(psLoop, IBR, "", "");
	psBranch->u.psBranch->eBCC = ISA_BCC_T_ANYPET;
	// Picks successor 0 of the block, which B.Cond set to psLoop itself.
	psBranch->u.psBranch->uWord1 = 0;
	AbortResult sResult = LayOut(psProgram);
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	ZEL_UINT32 uLoop = 0;
	Ok([&] { uLoop = BlockAddress(psState, &sLayout, psLoop) / 4U; });
	// Two one-word INOPs stand between the start of the loop and the branch, so the expected
	// offset is -2, or 0x3FFFFFFE in 30 bits.
	ZEL_UINT32 uBranch = uLoop + 2U;
	// Block 2 is empty, so the branch is the last instruction and its length is all that remains
	// of the program.
	ZEL_UINT32 uLength = sProg.uSizeInBytes / 4U - uBranch;
	DecodedInst sDecoded = DecodeInst(&auCode[uBranch], uLength);
	ASSERT_TRUE(sDecoded.bOk) << sDecoded.sWhy;
	EXPECT_EQ(sDecoded.sInst.u.sCTRLInst.IMM32, (0U - 2U) & 0x3FFFFFFFU);
	EXPECT_EQ(sDecoded.sInst.u.sCTRLInst.BCC, ISA_BCC_T_ANYPET);
}

TEST_F(ProgramLayoutTest, BranchesAndCallsBecomeRecordsToTheTargetLabel)
{
	FUNC *psCallee = Chain(1);
	CODEBLOCK *psExit = B.Block(psFunc, 1);
	Ok([&] { B.Cond(psBlock, psBlock, psExit); });
	INST *psBranch = Make(IBR, "", "");
	psBranch->u.psBranch->eBCC = 0;
	// Successor 1 is psExit, while successor 0 is the block itself.
	psBranch->u.psBranch->uWord1 = 1;
	INST *psCall = Make(ICALL, "", "");
	Ok([&] {
		SetCallTarget(psState, psCall, psCallee);
		psCallee->eProgram = psFunc->eProgram;
		psCallee->uPCSaveReg = 3;
		// Runs after psCallee was created, so that the callee's blocks have labels too.
		InitLayoutState(psState, &sLayout, &sHw);
	});

	Encoded sBranch = Encode(psBranch, &sLayout);
	ASSERT_EQ(sBranch.uCode, TV_OK) << sBranch.sPrinted;
	EXPECT_EQ(sBranch.sRecord.eKind, ISA_INST_RECORD_BRANCH);
	Ok([&] { EXPECT_EQ(sBranch.sRecord.uLabel, BlockStartLabel(psState, &sLayout, psExit)); });
	EXPECT_EQ(sBranch.sRecord.sInst.u.sCTRLInst.IMM32, 0x3FFFFFFFU);
	EXPECT_EQ(sBranch.sRecord.sInst.u.sCTRLInst.OP, 0U);

	Encoded sCall = Encode(psCall, &sLayout);
	ASSERT_EQ(sCall.uCode, TV_OK) << sCall.sPrinted;
	EXPECT_EQ(sCall.sRecord.eKind, ISA_INST_RECORD_BRANCH);
	Ok([&] { EXPECT_EQ(sCall.sRecord.uLabel, BlockStartLabel(psState, &sLayout, psCallee->sCfg.psEntry)); });
	// A call is a relative branch with LINK set. Save register 3 of the callee appears as DST_REG
	// 2:3, and the offset is still the placeholder.
	EXPECT_EQ(CheckFields(sCall.sRecord.sInst, "BCC=0 OP=0 LINK=1 DST_REG=2:3 IMM32=0x3FFFFFFF"), "");

	// The block has two successors, numbered 0 and 1, so 2 is the first value out of range.
	psBranch->u.psBranch->uWord1 = 2;
	Encoded sBeyond = Encode(psBranch, &sLayout);
	EXPECT_EQ(sBeyond.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sBeyond.sPrinted.find("uDestSucc < psIn->psBlock->uNumSuccs"), std::string::npos);

	// Register 3 was accepted above, so 4 tests the first value past the limit.
	psCallee->uPCSaveReg = 4;
	Encoded sTooHigh = Encode(psCall, &sLayout);
	EXPECT_EQ(sTooHigh.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sTooHigh.sPrinted.find("psTarget->uPCSaveReg < DVQ_FEATURE_ZOR_SLOT_REGS"), std::string::npos);
}

} // namespace
