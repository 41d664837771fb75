/*
 * Checks two parts of an instruction's type-specific record: the list of memory buffers the
 * instruction depends on, and its source modifiers. Most tests allocate an instruction for an
 * opcode, call the accessor inside Ok, and compare the result with a table of word offsets into
 * the record, so a change to a record's layout means changing these tables too. Calls that must
 * fail go through ExpectAbort, which runs them under capture and looks for the failed condition in
 * the printed text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/srcmod.h"
#include "support/zor_test.h"

// Found by argument lookup from the vector comparisons below.
bool operator==(const INST_MEMDEP &sA, const INST_MEMDEP &sB)
{
	return sA.eBufferType == sB.eBufferType && sA.uBufferNum == sB.uBufferNum;
}

namespace {

class RecordPartsTest : public PooledStateTest {
protected:
	void SetUp() override { psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED; }

	// The opcode is set before the instruction is handed out, because the tests go straight to its
	// record through Words or the typed members of u.
	INST *NewInst(IOPCODE eOpcode)
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = AllocateInst(psState, nullptr);
			SetOpcode(psState, psInst, eOpcode);
		});
		return psInst;
	}

	void Free(INST *psInst)
	{
		Ok([&] { FreeInst(psState, psInst); });
	}

	// The condition must stand between ": " and " ***", so a longer condition that merely contains
	// pszText does not match. On a mismatch the whole printed text is shown.
	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}
};

// Offsets added to this pointer count in ZEL_UINT32 steps, not bytes: word 18 for ISMP is byte 72.
ZEL_UINT32 *Words(const INST *psInst)
{
	return static_cast<ZEL_UINT32 *>(psInst->u.pvRecord);
}

std::vector<INST_MEMDEP> Deps(const INST_MEMDEPS *psDeps)
{
	return std::vector<INST_MEMDEP>(psDeps->asBuffers, psDeps->asBuffers + psDeps->uCount);
}

TEST_F(RecordPartsTest, EachMemoryTypeFindsItsListInItsRecord)
{
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uWord;
	} asCases[] = {
	    {ISMP, 18},   {ILD, 0},     {IMOVHW, 4},     {IISP243, 2}, {IIDF, 2},        {IMEMATOM, 2},
	    {IIDXLOAD, 2}, {ILMWRITE, 0}, {ILMATOM_BARRIER, 2}, {ILFENCE, 0}, {IDOT_INTRIN, 2},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eOpcode);
		Ok([&] {
			EXPECT_EQ(static_cast<void *>(GetMemDeps(psState, psInst)), Words(psInst) + sCase.uWord) << sCase.eOpcode;
			EXPECT_EQ(static_cast<const void *>(GetMemDeps(psState, psInst)), Words(psInst) + sCase.uWord);
		});
		Free(psInst);
	}
	// A type without a list answers null instead of aborting. AddMemDepAny, which needs a list,
	// aborts on such a type, as AddingToATypeWithoutListAborts shows.
	for (IOPCODE eOpcode : {IMOV, IFADD, IPOUTREAD, IFOP}) {
		INST *psInst = NewInst(eOpcode);
		Ok([&] { EXPECT_EQ(GetMemDeps(psState, psInst), nullptr) << eOpcode; });
		Free(psInst);
	}
}

TEST_F(RecordPartsTest, AddedDependenciesAreUniqueAndInOrder)
{
	INST *psInst = NewInst(IIDXSTORE);
	Ok([&] {
		// Five additions leave three entries. The "any" entry for type 3 neither absorbs (3, 1)
		// nor is absorbed by it; just exact repeats are dropped, and the order is that of first
		// addition.
		AddMemDep(psState, psInst, 3, 1);
		AddMemDepAny(psState, psInst, 3);
		AddMemDep(psState, psInst, 3, 1);
		AddMemDep(psState, psInst, 9, 1);
		AddMemDepAny(psState, psInst, 3);
	});
	EXPECT_EQ(Deps(&psInst->u.psIdxRW->sMemDeps),
	          (std::vector<INST_MEMDEP>{{3, 1}, {3, LDST_BUFFER_ANY}, {9, 1}}));
	Free(psInst);
}

// Past 32 entries the list leaves the pools; freeing the instruction frees it.
TEST_F(RecordPartsTest, LongListsAreReleasedWithTheirInstruction)
{
	INST *psInst = NewInst(IMEMBARRIER);
	INST *psCopy = NewInst(IMEMBARRIER);
	Ok([&] {
		for (ZEL_UINT32 uIdx = 0; uIdx < 40; uIdx++) {
			AddMemDep(psState, psInst, 1, uIdx);
		}
		// The copy function is picked by record type, so psCopy was created with the same opcode
		// to have a record of that type.
		g_asInstType[ZOR_INST_TYPE_MEMBARRIER].pfCopyInst(psState, psCopy, psInst);
	});
	const INST_MEMDEPS *psDeps = &psInst->u.psMemBarrier->sMemDeps;
	ASSERT_EQ(psDeps->uCount, 40U);
	for (ZEL_UINT32 uIdx = 0; uIdx < 40; uIdx++) {
		EXPECT_EQ(psDeps->asBuffers[uIdx].uBufferNum, uIdx);
	}
	EXPECT_EQ(Deps(&psCopy->u.psMemBarrier->sMemDeps), Deps(psDeps));
	// Both instructions are freed, so the copy needs an array of its own; a shared one would be
	// released twice.
	Free(psInst);
	Free(psCopy);
}

TEST_F(RecordPartsTest, DuplicateIsDeepAndFreeEmpties)
{
	INST *psInst = NewInst(ILMREAD);
	Ok([&] {
		AddMemDep(psState, psInst, 4, 2);
		AddMemDep(psState, psInst, 6, 0);
		INST_MEMDEPS sCopy = {};
		DuplicateMemDeps(psState, &sCopy, &psInst->u.psLocalMem->sMemDeps);
		EXPECT_NE(sCopy.asBuffers, psInst->u.psLocalMem->sMemDeps.asBuffers);
		EXPECT_EQ(Deps(&sCopy), Deps(&psInst->u.psLocalMem->sMemDeps));
		// Freeing also resets the count and the pointer, which lets sCopy serve as the destination
		// of the next duplication.
		FreeMemDepsBuffer(psState, &sCopy);
		EXPECT_EQ(sCopy.uCount, 0U);
		EXPECT_EQ(sCopy.asBuffers, nullptr);

		INST_MEMDEPS sEmpty = {};
		DuplicateMemDeps(psState, &sCopy, &sEmpty);
		EXPECT_EQ(sCopy.uCount, 0U);
		EXPECT_EQ(sCopy.asBuffers, nullptr);
	});
	Free(psInst);
}

TEST_F(RecordPartsTest, AddingToATypeWithoutListAborts)
{
	INST *psInst = NewInst(IMOV);
	ExpectAbort("psMemDeps != NULL", [&] { AddMemDepAny(psState, psInst, 3); });
}

TEST_F(RecordPartsTest, SourceModifiersLiveWhereTheirTypeKeepsThem)
{
	// The word of the record where the modifier starts; -1: none.
	struct {
		// Modifiers are five words apart. IFADD starts its array at word 1, so source 3 is at 1 +
		// 3 * 5 = 16, while IFRCP keeps its single modifier at word 0.
		IOPCODE eOpcode;
		ZEL_UINT32 uArg;
		int iWord;
	} asCases[] = {
	    {IFADD, 0, 1},    {IFADD, 3, 16},   {IUADD8, 1, 6},   {IIMAD16, 2, 11}, {IADD64, 3, 16},
	    {IFCOMP, 0, 1},   {IFCOMP, 1, 6},   {IFCOMP, 2, -1},  {IFSIN, 0, 1},    {IFSIN, 1, -1},
	    {IFRCP, 0, 0},    {IFRCP, 1, -1},   {IMOV, 0, -1},    {IFOP, 0, -1},    {IINTHW, 0, -1},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eOpcode);
		Ok([&] {
			SRC_MOD *psMod = GetSourceModifier(psState, psInst, sCase.uArg);
			if (sCase.iWord < 0) {
				EXPECT_EQ(psMod, nullptr) << sCase.eOpcode << " " << sCase.uArg;
			} else {
				EXPECT_EQ(static_cast<void *>(psMod), Words(psInst) + sCase.iWord) << sCase.eOpcode << " " << sCase.uArg;
			}
		});
		Free(psInst);
	}
}

TEST_F(RecordPartsTest, ModifierIndexPastTheArrayAborts)
{
	INST *psInst = NewInst(IFADD);
	// IFADD has modifiers for sources 0 to 3, so 4 is the first index refused. This differs from
	// IFCOMP source 2, which is within the limit and gives null.
	ExpectAbort("uArgIdx < MAX_MODIFIER_SOURCES", [&] { GetSourceModifier(psState, psInst, 4); });
}

TEST_F(RecordPartsTest, ResetClearsOneModifierOnly)
{
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uArg;
		ZEL_UINT32 uRecordWords;
		// Record words cleared; every other word keeps its value.
		ZEL_UINT32 uFirstWord;
		ZEL_UINT32 uWordCount;
	} asCases[] = {
	    {IFMAD, 2, 21, 11, 5}, {IUMUL8, 0, 21, 1, 5}, {IUADD16, 3, 21, 16, 5}, {IUADD32, 1, 21, 6, 5},
	    {IFCOS, 0, 10, 1, 5},  {IFEXP, 0, 9, 0, 5},   {IFCOMP, 0, 11, 0, 0},   {IMOVC_U8, 0, 1, 0, 0},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eOpcode);
		// Filling with 1 makes a cleared word visible. For IFMAD source 2, words 11 to 15 must
		// become 0 and the other 16 of the 21 stay 1; a word count of 0 means the reset must leave
		// the record alone.
		for (ZEL_UINT32 uWord = 0; uWord < sCase.uRecordWords; uWord++) {
			Words(psInst)[uWord] = 1;
		}
		Ok([&] { ResetSourceModifier(psState, psInst, sCase.uArg); });
		for (ZEL_UINT32 uWord = 0; uWord < sCase.uRecordWords; uWord++) {
			bool bCleared = uWord >= sCase.uFirstWord && uWord < sCase.uFirstWord + sCase.uWordCount;
			EXPECT_EQ(Words(psInst)[uWord], bCleared ? 0U : 1U) << sCase.eOpcode << " word " << uWord;
		}
		Free(psInst);
	}
}

TEST_F(RecordPartsTest, ResetChecksTheIndexPerType)
{
	// Resetting is stricter than looking up: GetSourceModifier gives null for IFSIN source 1, but
	// ResetSourceModifier aborts on it.
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uArg;
		const char *pszText;
	} asCases[] = {
	    {IFADD, 4, "uArgIdx < ARRAY_SIZE(psInst->u.psModifier->asSrcMod)"},
	    {IUADD16, 4, "uArgIdx < ARRAY_SIZE(psInst->u.psInt816->asSrcMod)"},
	    {IFSIN, 1, "uArgIdx == 0"},
	    {IFRCP, 1, "uArgIdx == 0"},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eOpcode);
		ExpectAbort(sCase.pszText, [&] { ResetSourceModifier(psState, psInst, sCase.uArg); });
	}
}

} // namespace
