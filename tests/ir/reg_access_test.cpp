// Register accesses: the operand table, the overlap arithmetic against a
// byte-set model, and the instruction-level queries built on them.
#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// The third member stays null. The array offset matters for array elements; for other kinds the
// default 0 is used.
ARG MakeArg(ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 uArrayOffset = 0)
{
	return ARG{uType, uNumber, nullptr, uArrayOffset};
}

class RegAccessTest : public IrBuilderTest {
protected:
	// Runs a body that must abort with an internal error. The leading ": " and trailing " ***"
	// anchor the text, so the whole condition has to be given: a condition that merely starts or
	// ends with it does not match.
	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}

	// The query runs inside Ok and hands its answer out through a captured local, which starts as
	// false.
	bool Overlap(const REG_ACCESS &sA, const REG_ACCESS &sB)
	{
		ZEL_BOOL bResult = ZEL_FALSE;
		Ok([&] { bResult = RegAccessesOverlap(psState, &sA, &sB); });
		return bResult != ZEL_FALSE;
	}
};

// Only the addresses of the operands are stored, so both must outlive the access. The run is uUnit
// * uCount bytes long and moves by uUnit * uScale bytes for each step of the index.
REG_ACCESS Access(const ARG *psReg, const ARG *psIndex, ZEL_UINT32 uUnit, ZEL_UINT32 uScale, ZEL_UINT32 uCount)
{
	return REG_ACCESS{psReg, psIndex, uUnit, uScale, uCount};
}

// The model: an access covers [start + k * period, start + k * period + extent)
// for every k (only k = 0 without an index). Two accesses through the same
// index share k; through different indices k and m are independent.
struct ModelAccess {
	// First byte covered when the index is 0.
	long lStart;
	// Length in bytes; 0 means the access covers nothing.
	long lExtent;
	// Bytes the run moves per index step; 0 keeps it in place whatever the index holds.
	long lPeriod;
	int iIndex; // -1 none
};

// Decides overlap by trying index values instead of by arithmetic, so it shares no reasoning with
// the function under test. One index for both sides is stepped in unison; otherwise each side's
// reachable bytes are laid out separately and compared.
bool ModelOverlap(const ModelAccess &sA, const ModelAccess &sB)
{
	// Has to exceed what the random cases need to meet: they start at byte 44 at most, run for at
	// most 32 bytes and move by at most 32 bytes per step.
	const long lWindow = 2048;
	// The interval test below would report an empty range lying inside another: for [4, 4) and [0,
	// 8) both 4 < 8 and 0 < 4 hold.
	if (sA.lExtent == 0 || sB.lExtent == 0) {
		return false;
	}
	// Ranges are half open, so neighbours do not meet: for [0, 4) and [4, 8) the second
	// comparison, 4 < 4, fails.
	auto Intersect = [](long lA, long lEA, long lB, long lEB) { return lA < lB + lEB && lB < lA + lEA; };
	auto Shifts = [&](const ModelAccess &s) {
		std::vector<long> alShifts;
		// A period of 0 must be caught here, since the loop bounds divide by it; one shift of 0
		// describes it fully.
		if (s.iIndex < 0 || s.lPeriod == 0) {
			alShifts.push_back(0);
		} else {
			// Steps go both ways from the start. A period of 32 gives k from -64 to 64, which is
			// 129 shifts.
			for (long k = -lWindow / s.lPeriod; k <= lWindow / s.lPeriod; k++) {
				alShifts.push_back(k * s.lPeriod);
			}
		}
		return alShifts;
	};
	if (sA.iIndex >= 0 && sA.iIndex == sB.iIndex) {
		// With equal periods the distance never changes, so one k would do; with different ones it
		// changes at each step. Starts 8 and 0 with periods 4 and 8 first coincide at k = 2, both
		// at byte 16.
		for (long k = -lWindow; k <= lWindow; k++) {
			if (Intersect(sA.lStart + k * sA.lPeriod, sA.lExtent, sB.lStart + k * sB.lPeriod, sB.lExtent)) {
				return true;
			}
		}
		return false;
	}
	// Mark A's bytes in the window, then look for one of B's.
	std::vector<bool> abA(4 * lWindow, false);
	// Byte 0 sits at position 2 * lWindow = 4096, leaving room for negative bytes. The array then
	// stands for bytes -4096 to 4095, and whatever falls outside is ignored.
	for (long lShift : Shifts(sA)) {
		for (long i = 0; i < sA.lExtent; i++) {
			long lByte = sA.lStart + lShift + i + 2 * lWindow;
			if (lByte >= 0 && lByte < 4 * lWindow) {
				abA[static_cast<size_t>(lByte)] = true;
			}
		}
	}
	for (long lShift : Shifts(sB)) {
		for (long i = 0; i < sB.lExtent; i++) {
			long lByte = sB.lStart + lShift + i + 2 * lWindow;
			if (lByte >= 0 && lByte < 4 * lWindow && abA[static_cast<size_t>(lByte)]) {
				return true;
			}
		}
	}
	return false;
}

TEST_F(RegAccessTest, OverlapAgreesWithTheByteModel)
{
	// A fixed seed makes a failing case number repeatable. Adding, removing or reordering a draw
	// below changes the cases that follow it.
	std::mt19937 sRandom(20240611);
	const ZEL_UINT32 auUnits[] = {1, 2, 4, 8};
	// Index operands: none, two different temporaries.
	const ARG asIndex[] = {MakeArg(ZOR_REGTYPE_TEMP, 100), MakeArg(ZOR_REGTYPE_TEMP, 101)};
	// Counts overlaps reported where the model finds none, which are accepted only in the cases
	// marked inexact below.
	int iConservative = 0;
	for (int iCase = 0; iCase < 4000; iCase++) {
		ARG asReg[2];
		REG_ACCESS asAccess[2];
		ModelAccess asModel[2];
		// Both accesses of one kind, so that only the byte arithmetic decides;
		// array elements and temporaries place their first byte alike.
		bool bArray = (sRandom() % 2) == 0;
		for (int i = 0; i < 2; i++) {
			ZEL_UINT32 uPos = sRandom() % 12;
			// The position goes into the element offset of array 2 or into the temporary's number;
			// either way the first byte is 4 * uPos.
			asReg[i] = bArray ? MakeArg(ZOR_REGTYPE_REGARRAY, 2, uPos) : MakeArg(ZOR_REGTYPE_TEMP, uPos);
			// Yields -1, 0 or 1. The cast comes before the subtraction because an unsigned 0 - 1
			// would wrap.
			int iIndex = static_cast<int>(sRandom() % 3) - 1;
			ZEL_UINT32 uUnit = auUnits[sRandom() % 4];
			// Scale 0 is included so that indexed accesses with period 0 turn up; the count below
			// is at least 1, so no run is empty.
			ZEL_UINT32 uScale = sRandom() % 5;
			ZEL_UINT32 uCount = 1 + sRandom() % 4;
			asAccess[i] = Access(&asReg[i], iIndex < 0 ? nullptr : &asIndex[iIndex], uUnit, uScale, uCount);
			// Position 3 with unit 2, scale 4 and count 3 becomes start 12, extent 6 and period 8.
			asModel[i] = ModelAccess{4L * uPos, static_cast<long>(uUnit * uCount), static_cast<long>(uUnit * uScale),
			                         iIndex};
		}

		bool bModel = ModelOverlap(asModel[0], asModel[1]);
		bool bResult = Overlap(asAccess[0], asAccess[1]);
		// Overlap has no direction, so swapping the operands must not change the answer, even a
		// conservative one.
		ASSERT_EQ(Overlap(asAccess[1], asAccess[0]), bResult) << "case " << iCase;
		// Never misses a shared byte.
		if (bModel) {
			ASSERT_TRUE(bResult) << "case " << iCase;
		}
		// Exact unless a range wraps round the index period (or the period is 0).
		long lPeriod = 0;
		bool bSharedIndex = asModel[0].iIndex >= 0 && asModel[0].iIndex == asModel[1].iIndex;
		bool bExact = true;
		if (asModel[0].iIndex >= 0 || asModel[1].iIndex >= 0) {
			// Two independent indices can shift the runs against each other by any multiple of the
			// gcd: periods 8 and 12 give 4. Because gcd(p, 0) is p, a side without an index leaves
			// the other's period as it is.
			lPeriod = std::gcd(asModel[0].iIndex >= 0 ? asModel[0].lPeriod : 0L,
			                   asModel[1].iIndex >= 0 ? asModel[1].lPeriod : 0L);
			// Both runs move together here, so their distance is fixed and the answer must be
			// exact, even for period 0.
			if (bSharedIndex && asModel[0].lPeriod == asModel[1].lPeriod) {
				bExact = true;
			} else if (bSharedIndex || lPeriod <= 1) {
				bExact = false;
			} else {
				// Exactness is asked for when both runs, reduced to one period, end inside it.
				// With period 16, start 20 and extent 4 the end is 4 + 4 = 8, which fits; with
				// extent 16 it is 20, so the run wraps round and a false overlap is tolerated.
				long lEndA = asModel[0].lStart % lPeriod + asModel[0].lExtent;
				long lEndB = asModel[1].lStart % lPeriod + asModel[1].lExtent;
				bExact = lPeriod >= std::max(lEndA, lEndB);
			}
		}
		if (bExact) {
			ASSERT_EQ(bResult, bModel) << "case " << iCase;
		} else if (bResult && !bModel) {
			iConservative++;
		}
	}
	// The random cases do reach the conservative answers.
	EXPECT_GT(iConservative, 0);
}

TEST_F(RegAccessTest, OverlapByRegisterKind)
{
	// Arrays 3 and 4 appear both whole and as element 5, so a match has to come from the array
	// number and not from the equal element offset.
	ARG sWhole3 = MakeArg(ZOR_REGTYPE_WHOLEARRAY, 3);
	ARG sWhole4 = MakeArg(ZOR_REGTYPE_WHOLEARRAY, 4);
	ARG sElem3 = MakeArg(ZOR_REGTYPE_REGARRAY, 3, 5);
	ARG sElem4 = MakeArg(ZOR_REGTYPE_REGARRAY, 4, 5);
	ARG sTemp4 = MakeArg(ZOR_REGTYPE_TEMP, 4);
	ARG sTemp5 = MakeArg(ZOR_REGTYPE_TEMP, 5);
	// Shares its number with temporary 4 but not its type, which must keep the two apart.
	ARG sShared4 = MakeArg(ZOR_REGTYPE_SHARED, 4);
	ARG sTemp9 = MakeArg(ZOR_REGTYPE_TEMP, 9);
	ARG sIndex = MakeArg(ZOR_REGTYPE_TEMP, 50);
	struct {
		const ARG *psA;
		const ARG *psB;
		bool bOverlap;
	} asCases[] = {
	    {&sWhole3, &sElem3, true},  {&sElem3, &sWhole3, true},  {&sWhole3, &sWhole3, true},
	    {&sWhole3, &sElem4, false}, {&sElem3, &sWhole4, false}, {&sWhole3, &sWhole4, false},
	    {&sElem3, &sElem4, false},  {&sTemp4, &sShared4, false}, {&sTemp4, &sTemp5, false},
	    {&sTemp4, &sTemp4, true},   {&sWhole3, &sTemp4, false},
	};
	// Both sides are plain accesses, so only type, number and array offset can decide the result.
	for (const auto &sCase : asCases) {
		REG_ACCESS sA;
		REG_ACCESS sB;
		InitPlainRegAccess(sCase.psA, &sA);
		InitPlainRegAccess(sCase.psB, &sB);
		EXPECT_EQ(Overlap(sA, sB), sCase.bOverlap) << sCase.psA->uType << "/" << sCase.psB->uType;
	}

	// An indexed read with copy size 4 and scale 1 may reach every temporary.
	REG_ACCESS sIndexed = Access(&sTemp9, &sIndex, 4, 1, 1);
	// Temporaries 0 and 3 lie below the base 9, so the answer has to allow for an index that moves
	// the access downwards.
	for (ZEL_UINT32 uTemp : {0U, 3U, 9U, 100U}) {
		ARG sOther = MakeArg(ZOR_REGTYPE_TEMP, uTemp);
		REG_ACCESS sPlain;
		InitPlainRegAccess(&sOther, &sPlain);
		EXPECT_TRUE(Overlap(sIndexed, sPlain)) << uTemp;
	}
	// Through the same index, disjoint runs stay apart; with another index they may meet.
	ARG sIndex2 = MakeArg(ZOR_REGTYPE_TEMP, 51);
	// Covers bytes 16 to 23 and moves by 32 per index step. The run at temporary 12 covers 48 to
	// 51 with the same step, so one shared index keeps them 32 bytes apart, while separate indices
	// can move the second onto byte 16.
	REG_ACCESS sRunA = Access(&sTemp4, &sIndex, 4, 8, 2);
	ARG sTemp12 = MakeArg(ZOR_REGTYPE_TEMP, 12);
	REG_ACCESS sRunB = Access(&sTemp12, &sIndex, 4, 8, 1);
	REG_ACCESS sRunC = Access(&sTemp12, &sIndex2, 4, 8, 1);
	EXPECT_FALSE(Overlap(sRunA, sRunB));
	EXPECT_TRUE(Overlap(sRunA, sRunC));
}

// The same index scaled differently moves the two runs apart at different
// rates, so disjoint starting ranges prove nothing.
TEST_F(RegAccessTest, SameIndexWithDifferentScalesMayMeet)
{
	ARG sTemp2 = MakeArg(ZOR_REGTYPE_TEMP, 2);
	ARG sTemp0 = MakeArg(ZOR_REGTYPE_TEMP, 0);
	ARG sIndex = MakeArg(ZOR_REGTYPE_TEMP, 50);
	// Bytes 8 + 4k and 8k: index 2 reaches byte 16 with both.
	REG_ACCESS sA = Access(&sTemp2, &sIndex, 4, 1, 1);
	REG_ACCESS sB = Access(&sTemp0, &sIndex, 4, 2, 1);
	EXPECT_TRUE(Overlap(sA, sB));
}

TEST_F(RegAccessTest, OperandTable)
{
	struct Expect {
		int iIndexSrc; // -1: plain
		ZEL_UINT32 uUnit;
		ZEL_UINT32 uScale;
		ZEL_UINT32 uCount;
	};
	// Compares one operand's access and its indexed query with a table row. The operand pointers
	// are compared by address, so the access must refer to the instruction's own operands and not
	// to copies.
	auto Check = [&](INST *psInst, bool bDest, ZEL_UINT32 uIdx, Expect sExpect, const char *pszWhat) {
		Ok([&] {
			REG_ACCESS sAccess;
			if (bDest) {
				GetDestRegAccess(psState, psInst, uIdx, &sAccess);
				EXPECT_EQ(sAccess.psRegArg, &psInst->asDest[uIdx]) << pszWhat;
				EXPECT_EQ(IsDestIndexed(psState, psInst, uIdx), sExpect.iIndexSrc >= 0 ? ZEL_TRUE : ZEL_FALSE);
			} else {
				GetSrcRegAccess(psState, psInst, uIdx, &sAccess);
				EXPECT_EQ(sAccess.psRegArg, &psInst->asArg[uIdx]) << pszWhat;
				EXPECT_EQ(IsSrcIndexed(psState, psInst, uIdx), sExpect.iIndexSrc >= 0 ? ZEL_TRUE : ZEL_FALSE);
			}
			// A plain operand must report no index and one unit of 4 bytes with scale 1, whatever
			// the other fields of the row say.
			if (sExpect.iIndexSrc < 0) {
				EXPECT_EQ(sAccess.psIndexArg, nullptr) << pszWhat;
				EXPECT_EQ(sAccess.uUnitSizeInBytes, 4U) << pszWhat;
				EXPECT_EQ(sAccess.uIndexScale, 1U) << pszWhat;
				EXPECT_EQ(sAccess.uUnitCount, 1U) << pszWhat;
			} else {
				EXPECT_EQ(sAccess.psIndexArg, &psInst->asArg[sExpect.iIndexSrc]) << pszWhat;
				EXPECT_EQ(sAccess.uUnitSizeInBytes, sExpect.uUnit) << pszWhat;
				EXPECT_EQ(sAccess.uIndexScale, sExpect.uScale) << pszWhat;
				EXPECT_EQ(sAccess.uUnitCount, sExpect.uCount) << pszWhat;
			}
		});
	};
	// The zeros are placeholders, not expected values: a negative iIndexSrc makes Check use its
	// fixed plain values.
	const Expect sPlain = {-1, 0, 0, 0};

	// Declared outside the lambda because the checks further down use the instructions, each in an
	// Ok call of its own.
	INST *psLoad = nullptr;
	INST *psStore = nullptr;
	INST *psLm = nullptr;
	INST *psSt = nullptr;
	INST *psStNoIdx = nullptr;
	INST *psLd = nullptr;
	INST *psMovSrc = nullptr;
	INST *psMovDst = nullptr;
	INST *psDot = nullptr;
	INST *psItr = nullptr;
	INST *psItrNoIdx = nullptr;
	Ok([&] {
		psLoad = B.Inst(IIDXLOAD);
		// Copy size 8 and alignment 2 differ from the 4 and 1 of a plain access, so the expected
		// unit 8 and scale 2 can only come from these fields.
		psLoad->u.psIdxRW->uCopySizeInBytes = 8;
		psLoad->u.psIdxRW->uIndexAlignment = 2;
		psStore = B.Inst(IIDXSTORE);
		// The form alone sets the expected unit: three registers of 4 bytes make 12, without
		// touching the copy size.
		psStore->u.psIdxRW->bThreeRegisterForm = 1;
		psStore->u.psIdxRW->uIndexAlignment = 3;
		psLm = B.Inst(ILMATOM_BARRIER);
		psSt = B.Inst(IST);
		// Sources 12 and 14 are queried below, so at least 15 have to exist.
		SetArgumentCount(psState, psSt, 15);
		SetSrc(psState, psSt, 5, ZOR_REGTYPE_TEMP, 7);
		// The burst is counted in single bytes: unit 1 and count 12, not three units of 4.
		psSt->u.psLdSt->uBurstLengthInBytes = 12;
		psStNoIdx = B.Inst(IST);
		// Nothing else is set on this store, and with source 5 unused its data operand must come
		// out plain.
		SetSrcUnused(psState, psStNoIdx, 5);
		psLd = B.Inst(ILD);
		SetDestCount(psState, psLd, 2);
		SetSrc(psState, psLd, 5, ZOR_REGTYPE_TEMP, 7);
		psLd->u.psLdSt->uBurstLengthInBytes = 8;
		psMovSrc = B.Inst(IMOVHW);
		SetArgumentCount(psState, psMovSrc, 5);
		// Picks the indexed side of the move. Here sources 3 and 4 follow the index while the
		// destination stays plain; the next move is the reverse.
		psMovSrc->u.psMovHw->eIndexType = MOVHW_INDEX_SRC;
		psMovSrc->u.psMovHw->uCopySizeInBytes = 16;
		psMovSrc->u.psMovHw->uIndexAlignment = 4;
		psMovDst = B.Inst(IMOVHW);
		psMovDst->u.psMovHw->eIndexType = MOVHW_INDEX_DST;
		psMovDst->u.psMovHw->uCopySizeInBytes = 4;
		psMovDst->u.psMovHw->uIndexAlignment = 1;
		psDot = B.Inst(IDOT_INTRIN);
		SetArgumentCount(psState, psDot, 7);
		SetSrc(psState, psDot, 0, ZOR_REGTYPE_TEMP, 3);
		// The indexed operands start at uCount + 3: with 2, sources 5 and 6 are indexed and source
		// 4 is still plain.
		psDot->u.psDot_Intrin->uCount = 2;
		psItr = B.Inst(IFITERATION);
		SetSrc(psState, psItr, 2, ZOR_REGTYPE_TEMP, 1);
		// The repeat count becomes the unit count, so a coefficient covers three units of 4 bytes.
		psItr->u.psIteration->uRepeat = 3;
		psItrNoIdx = B.Inst(IFITERATION);
		SetSrcUnused(psState, psItrNoIdx, 2);
	});

	Check(psLoad, false, 0, {1, 8, 2, 1}, "IIDXLOAD src 0");
	Check(psLoad, false, 2, sPlain, "IIDXLOAD src 2");
	Check(psStore, true, 0, {1, 12, 3, 1}, "IIDXSTORE dest 0 (three registers)");
	Check(psLm, false, 0, {1, 4, 1, 1}, "ILMATOM_BARRIER src 0");
	Check(psLm, true, 0, {1, 4, 1, 1}, "ILMATOM_BARRIER dest 0");
	Check(psLm, false, 2, sPlain, "ILMATOM_BARRIER src 2");
	Check(psSt, false, 12, {5, 1, 1, 12}, "IST data");
	Check(psSt, false, 14, {5, 1, 1, 12}, "IST data");
	Check(psSt, false, 4, sPlain, "IST src 4");
	Check(psStNoIdx, false, 12, sPlain, "IST data, no index");
	Check(psLd, true, 0, {5, 1, 1, 8}, "ILD dest 0");
	Check(psLd, true, 1, {5, 1, 1, 8}, "ILD dest 1");
	Check(psMovSrc, false, 3, {1, 16, 4, 1}, "IMOVHW src 3");
	Check(psMovSrc, false, 4, {1, 16, 4, 1}, "IMOVHW src 4");
	Check(psMovSrc, false, 2, sPlain, "IMOVHW src 2");
	Check(psMovSrc, true, 0, sPlain, "IMOVHW dest, index on sources");
	Check(psMovDst, true, 0, {1, 4, 1, 1}, "IMOVHW dest 0");
	Check(psMovDst, false, 3, sPlain, "IMOVHW src 3, index on dest");
	Check(psDot, false, 5, {0, 4, 1, 4}, "IDOT_INTRIN src w0 + 3");
	Check(psDot, false, 6, {0, 4, 1, 4}, "IDOT_INTRIN src w0 + 4");
	Check(psDot, false, 4, sPlain, "IDOT_INTRIN src w0 + 2");
	Check(psItr, false, 8, {2, 4, 1, 3}, "IFITERATION coefficient");
	Check(psItr, false, 7, sPlain, "IFITERATION src 7");
	Check(psItrNoIdx, false, 9, sPlain, "IFITERATION coefficient, no index");

	// Destination 1 of a whole-array load is the array itself, not indexed.
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		SetArrayDest(psState, psLd, 0, uArray, 0);
		SetWholeArrayDest(psState, psLd, 1, uArray);
	});
	// The same destination was indexed in the check above. Index source and burst length are
	// unchanged, so only the operand's new type can alter the answer.
	Check(psLd, true, 1, sPlain, "whole-array ILD dest 1");
	Check(psLd, true, 0, {5, 1, 1, 8}, "whole-array ILD dest 0");
}

TEST_F(RegAccessTest, CopySizeOfIndexedMoves)
{
	INST *psLoad = nullptr;
	Ok([&] {
		psLoad = B.Inst(IIDXLOAD);
		// A fresh load has a copy size of 4; the three-register form then triples it to 12 with no
		// change to the field.
		EXPECT_EQ(GetIdxRWCopySize(psState, psLoad), 4U);
		psLoad->u.psIdxRW->bThreeRegisterForm = 1;
		EXPECT_EQ(GetIdxRWCopySize(psState, psLoad), 12U);
		// The three-register flag is still set from above, and that form accepts no copy size but
		// LONG_SIZE, so the next call must abort.
		psLoad->u.psIdxRW->uCopySizeInBytes = 8;
	});
	ExpectAbort("psInst->u.psIdxRW->uCopySizeInBytes == LONG_SIZE", [&] { GetIdxRWCopySize(psState, psLoad); });
	ExpectAbort("g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW",
	            [&] { GetIdxRWCopySize(psState, B.Inst(IMOV)); });
	// A move has one source and one destination, so index 1 is the first one out of range in this
	// check and the next.
	ExpectAbort("uSrcIdx < GetArgumentCount(psInst)", [&] {
		REG_ACCESS sAccess;
		GetSrcRegAccess(psState, B.Inst(IMOV), 1, &sAccess);
	});
	ExpectAbort("uDestIdx < psInst->uDestCount", [&] {
		REG_ACCESS sAccess;
		GetDestRegAccess(psState, B.Inst(IMOV), 1, &sAccess);
	});
}

TEST_F(RegAccessTest, InstructionsReadAndWriteAccesses)
{
	Ok([&] {
		INST *psWriter = B.Inst(IMOV);
		SetDest(psState, psWriter, 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, psWriter, 0, ZOR_REGTYPE_TEMP, 2);

		INST *psReader = B.Inst(IFADD);
		SetDest(psState, psReader, 0, ZOR_REGTYPE_TEMP, 3);
		SetSrc(psState, psReader, 0, ZOR_REGTYPE_TEMP, 4);
		SetSrc(psState, psReader, 1, ZOR_REGTYPE_TEMP, 5);
		EXPECT_FALSE(InstReadsResultOf(psState, psWriter, psReader, ZEL_FALSE));
		SetSrc(psState, psReader, 1, ZOR_REGTYPE_TEMP, 1);
		EXPECT_TRUE(InstReadsResultOf(psState, psWriter, psReader, ZEL_FALSE));
		// With the roles swapped nothing matches: the reader writes temporary 3 and the writer
		// reads only temporary 2.
		EXPECT_FALSE(InstReadsResultOf(psState, psReader, psWriter, ZEL_FALSE));

		// An old destination value is read unless the caller skips it.
		SetSrc(psState, psReader, 1, ZOR_REGTYPE_TEMP, 5);
		// Source 1 was just set back to temporary 5, so the old value of destination 0 is now the
		// only way temporary 1 is read.
		SetPartialDestReg(psState, psReader, 0, ZOR_REGTYPE_TEMP, 1);
		EXPECT_TRUE(InstReadsResultOf(psState, psWriter, psReader, ZEL_FALSE));
		EXPECT_FALSE(InstReadsResultOf(psState, psWriter, psReader, ZEL_TRUE));

		// So is the predicate.
		INST *psPredWriter = B.Inst(IMOVPRED);
		SetDest(psState, psPredWriter, 0, ZOR_REGTYPE_PREDICATE, 2);
		SetPredSrc(psState, psReader, 2, ZEL_FALSE);
		// The last argument leaves out old destination values only; the predicate read counts even
		// when it is true.
		EXPECT_TRUE(InstReadsResultOf(psState, psPredWriter, psReader, ZEL_TRUE));

		ARG sT1 = MakeArg(ZOR_REGTYPE_TEMP, 1);
		ARG sT3 = MakeArg(ZOR_REGTYPE_TEMP, 3);
		ARG sP2 = MakeArg(ZOR_REGTYPE_PREDICATE, 2);
		REG_ACCESS sA1;
		REG_ACCESS sA3;
		REG_ACCESS sAP;
		InitPlainRegAccess(&sT1, &sA1);
		InitPlainRegAccess(&sT3, &sA3);
		InitPlainRegAccess(&sP2, &sAP);
		// By now the reader writes temporary 3 and reads 4, 5, predicate 2 and, as an old
		// destination value, 1. Being an old value makes temporary 1 a read and not a write.
		EXPECT_TRUE(InstReadsRegAccess(psState, psReader, &sA1));
		EXPECT_TRUE(InstReadsRegAccess(psState, psReader, &sAP));
		EXPECT_FALSE(InstReadsRegAccess(psState, psReader, &sA3));
		EXPECT_TRUE(InstWritesRegAccess(psState, psReader, &sA3));
		EXPECT_FALSE(InstWritesRegAccess(psState, psReader, &sA1));
	});
}

TEST_F(RegAccessTest, WrittenInRangeLooksUpToButNotAtTheLast)
{
	INST *apsInsts[4] = {};
	CODEBLOCK *psOther = nullptr;
	ARG sT1 = MakeArg(ZOR_REGTYPE_TEMP, 1);
	REG_ACCESS sAccess;
	InitPlainRegAccess(&sT1, &sAccess);
	Ok([&] {
		FUNC *psFunc = B.Func(2);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		psOther = B.Block(psFunc, 1);
		apsInsts[0] = B.Append(psBlock, IMOV);
		SetDest(psState, apsInsts[0], 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, apsInsts[0], 0, ZOR_REGTYPE_IMMEDIATE, 0);
		// The only instruction that reads temporary 1, it tells the bAlsoReads cases apart.
		apsInsts[1] = B.Append(psBlock, IFMOV);
		SetDest(psState, apsInsts[1], 0, ZOR_REGTYPE_TEMP, 2);
		SetSrc(psState, apsInsts[1], 0, ZOR_REGTYPE_TEMP, 1);
		apsInsts[2] = B.Append(psBlock, IMOV);
		SetDest(psState, apsInsts[2], 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, apsInsts[2], 0, ZOR_REGTYPE_IMMEDIATE, 2);
		apsInsts[3] = B.Append(psOther, IMOV);

		// The first instruction counts and the last does not. From 1 to 2 there is no write, as
		// the write in 2 is at the excluded end, but asking for reads finds the one in 1. From 2
		// to 2 the range is empty. With a null first instruction the write in 0 is found.
		struct {
			INST *psFirst;
			INST *psLast;
			ZEL_BOOL bAlsoReads;
			ZEL_BOOL bExpected;
		} asCases[] = {
		    {apsInsts[0], apsInsts[2], ZEL_FALSE, ZEL_TRUE},  {apsInsts[1], apsInsts[2], ZEL_FALSE, ZEL_FALSE},
		    {apsInsts[1], apsInsts[2], ZEL_TRUE, ZEL_TRUE},   {apsInsts[2], apsInsts[2], ZEL_FALSE, ZEL_FALSE},
		    {nullptr, apsInsts[2], ZEL_FALSE, ZEL_TRUE},      {apsInsts[1], apsInsts[3], ZEL_FALSE, ZEL_TRUE},
		};
		for (const auto &sCase : asCases) {
			EXPECT_EQ(IsRegAccessWrittenInRange(psState, &sAccess, sCase.psFirst, sCase.psLast, sCase.bAlsoReads),
			          sCase.bExpected);
		}
	});
	// Both instructions are in one block with the first after the last, which breaks the order the
	// query requires.
	ExpectAbort("InstGetOrder(psRangeFirstInst, psRangeLastInst) <= 0",
	            [&] { IsRegAccessWrittenInRange(psState, &sAccess, apsInsts[2], apsInsts[0], ZEL_FALSE); });
}

} // namespace
