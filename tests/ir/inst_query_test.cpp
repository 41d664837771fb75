// Instruction parameters and queries, mostly as tables.
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Checks the functions that read, write or derive facts from an instruction's parameters. Many
// tests are tables: a local struct pairs an opcode or operand set with the expected answers, and a
// loop builds an instruction for each row. New creates a loose instruction, Words exposes its
// parameter record as raw words so that storage can be checked apart from the accessors, and
// ExpectAbort requires a call to stop on a given assertion. The iteration tests at the end build
// on the same fixture and add a helper for complete operand lists.
class InstQueryTest : public IrBuilderTest {
protected:
	// Wraps the builder in Ok, so a failure there is reported by the test. The result belongs to
	// no block, which matters to queries that look at the enclosing function. It is also called
	// from inside other Ok bodies, so Ok has to allow nesting.
	INST *New(IOPCODE eOpcode)
	{
		INST *psInst = nullptr;
		Ok([&] { psInst = B.Inst(eOpcode); });
		return psInst;
	}

	// A null pszText stands for an abort that prints no condition, in which case just the error
	// name is matched.
	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		// The colon in front and the stars behind are part of the match, so the whole condition
		// has to agree and not merely a piece of a longer one.
		std::string sExpected = pszText != nullptr ? std::string(": ") + pszText + " ***" : "TV_ERR_INTERNAL ***";
		EXPECT_NE(sResult.sPrinted.find(sExpected), std::string::npos) << sResult.sPrinted;
	}
};

// Callers index the record by word number, so moving a field in one of the parameter structs means
// changing the numbers in these tests. It applies to opcodes that have a record.
ZEL_UINT32 *Words(const INST *psInst)
{
	return static_cast<ZEL_UINT32 *>(psInst->u.pvRecord);
}

TEST_F(InstQueryTest, AccessorsReadAndWriteTheirWords)
{
	INST *psUnpck = New(IUNPCK);
	INST *psPck = New(IPCK);
	INST *psSin = New(IFSIN);
	INST *psRcp = New(IFRCP);
	Ok([&] {
		// The four values differ, so two accessors that shared or swapped a word would be noticed
		// in the raw reads below.
		SetUNPCKParam0(psState, psUnpck, 10);
		SetUNPCKParam1(psState, psUnpck, 11);
		SetUNPCKParam2(psState, psUnpck, 12);
		SetUNPCKSrcFormat(psState, psUnpck, 14);
		EXPECT_EQ(Words(psUnpck)[0], 10U);
		EXPECT_EQ(Words(psUnpck)[1], 11U);
		EXPECT_EQ(Words(psUnpck)[2], 12U);
		// The source format sits in word 4, not directly behind the three parameters.
		EXPECT_EQ(Words(psUnpck)[4], 14U);
		// 10 + 11 + 12 + 14 = 47, which checks the four getters in one go.
		EXPECT_EQ(GetUNPCKParam0(psState, psUnpck) + GetUNPCKParam1(psState, psUnpck) +
		              GetUNPCKParam2(psState, psUnpck) + GetUNPCKSrcFormat(psState, psUnpck),
		          47U);

		SetPCKTOParam0(psState, psPck, 20);
		SetPCKTOChanCount(psState, psPck, 21);
		SetPCKTOParam2(psState, psPck, 22);
		SetPCKTOParam3(psState, psPck, 23);
		for (ZEL_UINT32 uWord = 0; uWord < 4; uWord++) {
			// The four setters fill words 0 to 3 in order, so word n must hold 20 + n.
			EXPECT_EQ(Words(psPck)[uWord], 20 + uWord);
		}
		EXPECT_EQ(GetPCKTOChanCount(psState, psPck), 21U);
		EXPECT_EQ(GetPCKTOParam3(psState, psPck), 23U);

		SetSINCOSParam0(psState, psSin, 1);
		EXPECT_EQ(Words(psSin)[0], 1U);
		EXPECT_EQ(GetSINCOSParam0(psState, psSin), 1U);
		// The AF32 block sits after the form word of a sine, and is the whole
		// record of the other complex maths.
		EXPECT_EQ(static_cast<const void *>(GetAF32ParamsConst(psState, psSin)), Words(psSin) + 1);
		EXPECT_EQ(static_cast<const void *>(GetAF32Params(psState, psRcp)), Words(psRcp));
		// This is the value a new sine starts with, as nothing has set it here.
		EXPECT_EQ(GetAF32SrcFormat(psState, psSin), 2U);
		// The source format is word 5 of the AF32 block. For the reciprocal that is also word 5 of
		// the record, whereas a sine's block starts one word later.
		Words(psRcp)[5] = 1;
		EXPECT_EQ(GetAF32SrcFormat(psState, psRcp), 1U);
	});
}

TEST_F(InstQueryTest, AccessorsCheckTheType)
{
	// An IMOV has none of these parameter types, so each accessor must refuse it. The expected
	// text repeats the source of the condition, including the parameter's name, so renaming a
	// parameter in an accessor changes what a row must say.
	struct {
		std::function<void(INST *)> fnCall;
		const char *pszText;
	} asCases[] = {
	    {[&](INST *ps) { GetUNPCKParam0(psState, ps); }, "g_psInstDesc[psUNPCKInst->eOpcode].eType == ZOR_INST_TYPE_UNPCK"},
	    {[&](INST *ps) { SetUNPCKParam1(psState, ps, 0); }, "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_UNPCK"},
	    {[&](INST *ps) { GetPCKTOChanCount(psState, ps); }, "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_PCKTO"},
	    {[&](INST *ps) { GetSINCOSParam0(psState, ps); }, "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SINCOS"},
	    {[&](INST *ps) { GetMOVHWBurstCount(psState, ps); }, "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVHW"},
	    {[&](INST *ps) { SetIdxRWParam1(psState, ps, 2); },
	     "g_psInstDesc[psIDXRWInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW"},
	    {[&](INST *ps) { GetElemMovByteMask(psState, ps); }, "psInst->eOpcode == IELEMMOV"},
	    {[&](INST *ps) { GetSmpCoordCount(psState, ps); }, "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SMP"},
	    {[&](INST *ps) { GetIterationCoeffArgs(psState, ps); },
	     "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION"},
	    {[&](INST *ps) { Int32ModUsesSecondDest(psState, ps); },
	     "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_INT32MOD"},
	    {[&](INST *ps) { GetAF32ParamsConst(psState, ps); }, nullptr},
	    {[&](INST *ps) { GetPCKMASKDestMask(psState, ps); }, "psInst->eOpcode == IPCKF16F32"},
	};
	for (const auto &sCase : asCases) {
		// Each row gets a new move, so one accessor cannot affect the next.
		INST *psMov = New(IMOV);
		ExpectAbort(sCase.pszText, [&] { sCase.fnCall(psMov); });
	}
	INST *psBad = New(IUNPCK);
	// The range check has to come before the opcode is used as an index into the description
	// table, where 300 would read past the end.
	psBad->eOpcode = static_cast<IOPCODE>(300);
	ExpectAbort("psInst->eOpcode < IOPCODE_MAX", [&] { GetUNPCKParam2(psState, psBad); });
	// The valid opcode is put back so that later work on this instruction can look it up.
	psBad->eOpcode = IUNPCK;
}

TEST_F(InstQueryTest, SmallDerivedValues)
{
	INST *psElem = New(IELEMMOV);
	INST *psPckMask = New(IPCKF16F32);
	INST *psSmp = New(ISMPBIAS);
	INST *psItr = New(IFITERATION);
	INST *psIdx = New(IIDXLOAD);
	Ok([&] {
		psElem->u.psElemMov->uElemSizeInBytes = 2;
		// Two bytes give the mask 0x3, and starting at byte 1 shifts it to 0x6.
		psElem->u.psElemMov->uElemStartInBytes = 1;
		EXPECT_EQ(GetElemMovByteMask(psState, psElem), 0x6U);

		// Each element is one 16-bit half of the destination: element 0 covers bytes 0 and 1
		// (0x3), element 1 covers bytes 2 and 3 (0xC).
		psPckMask->u.psPckMask->uDestElem = 0;
		EXPECT_EQ(GetPCKMASKDestMask(psState, psPckMask), 0x3U);
		psPckMask->u.psPckMask->uDestElem = 1;
		EXPECT_EQ(GetPCKMASKDestMask(psState, psPckMask), 0xCU);

		psSmp->u.psSmp->uCoordCount = 2;
		// An array index is not counted as a coordinate, so the answer stays at 2. Projection does
		// add one and makes it 3.
		psSmp->u.psSmp->bArrayIndex = 1;
		EXPECT_EQ(GetSmpCoordCount(psState, psSmp), 2U);
		psSmp->u.psSmp->bProjected = 1;
		EXPECT_EQ(GetSmpCoordCount(psState, psSmp), 3U);
		// Starting both outputs at 9 would reveal one that was left unwritten.
		ZEL_UINT32 uFirst = 9;
		ZEL_UINT32 uCount = 9;
		GetCoordinateSrcRange(psState, psSmp, &uFirst, &uCount);
		EXPECT_EQ(uFirst, 0U);
		EXPECT_EQ(uCount, 3U);
		GetCoordinateSrcRange(psState, New(IFDSY_FINE), &uFirst, &uCount);
		EXPECT_EQ(uFirst, 0U);
		EXPECT_EQ(uCount, 1U);

		psItr->u.psIteration->uRepeat = 3;
		EXPECT_EQ(GetInstItrCount(psState, psItr), 3U);
		// An instruction that is not an iteration has a count of 0 and does not abort.
		EXPECT_EQ(GetInstItrCount(psState, New(IMOV)), 0U);
		// The coefficients begin after eight fixed sources, the same layout the Iteration helper
		// fills in further down.
		EXPECT_EQ(GetIterationCoeffArgs(psState, psItr), &psItr->asArg[8]);

		SetIdxRWParam1(psState, psIdx, 4);
		EXPECT_EQ(psIdx->u.psIdxRW->uIndexAlignment, 4U);
		// Prepares the abort check below: the alignment may be set only while the copy size equals
		// LONG_SIZE, which the new instruction met and a size of 8 does not.
		psIdx->u.psIdxRW->uCopySizeInBytes = 8;
	});
	// The initial element (-1) is not a half of the destination.
	psPckMask->u.psPckMask->uDestElem = ZOR_UNDEF;
	ExpectAbort("uDestElem < 2", [&] { GetPCKMASKDestMask(psState, psPckMask); });
	ExpectAbort("psIDXRWInst->u.psIdxRW->uCopySizeInBytes == LONG_SIZE", [&] { SetIdxRWParam1(psState, psIdx, 2); });
	// An iteration has no coordinate range, and the query stops without printing a condition.
	ExpectAbort(nullptr, [&] {
		ZEL_UINT32 uFirst;
		ZEL_UINT32 uCount;
		GetCoordinateSrcRange(psState, psItr, &uFirst, &uCount);
	});
}

TEST_F(InstQueryTest, LiveBytesLiveWhereTheTypeKeepsThem)
{
	// Each row names an opcode, a destination and the record word that keeps its live bytes. The
	// sine uses word 9 and the reciprocal word 8 because of the sine's leading form word. IFOP has
	// a word per destination, so destination 2 is at 29 + 2 = 31.
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uDest;
		ZEL_UINT32 uWord;
	} asCases[] = {
	    {IPCKF16F32, 0, 1}, {IPHI, 0, 0}, {IELEMMOV, 0, 2}, {IFSIN, 0, 9},
	    {IFRCP, 0, 8},      {IMOV, 0, 0}, {IFOP, 0, 29},    {IFOP, 2, 31},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		Ok([&] {
			SetLiveBytesInDest(psState, psInst, sCase.uDest, 0x5);
			// The raw word is read as well as the getter, since a setter and getter that agreed on
			// a wrong word would pass otherwise.
			EXPECT_EQ(Words(psInst)[sCase.uWord], 0x5U) << sCase.eOpcode;
			EXPECT_EQ(GetLiveBytesInDest(psState, psInst, sCase.uDest), 0x5U) << sCase.eOpcode;
		});
	}
	INST *psMovPred = New(IMOVPRED);
	// A predicate move has nowhere to keep the mask, so it reads as all four bytes live (15) and
	// refuses to be written.
	Ok([&] { EXPECT_EQ(GetLiveBytesInDest(psState, psMovPred, 0), 15U); });
	ExpectAbort(nullptr, [&] { SetLiveBytesInDest(psState, psMovPred, 0, 1); });
	INST *psFop = New(IFOP);
	// IFOP keeps three masks, so index 3 is the first one out of range.
	ExpectAbort("uDestIdx < ARRAY_SIZE(psInst->u.psFOP->auLiveBytesInDest)",
	            [&] { SetLiveBytesInDest(psState, psFop, 3, 1); });
	INST *psMov = New(IMOV);
	// A type with a single mask accepts destination 0 alone.
	ExpectAbort("uDestIdx == 0", [&] { GetLiveBytesInDest(psState, psMov, 1); });
}

TEST_F(InstQueryTest, PipesAndLatencies)
{
	struct {
		INST *psInst;
		INST_PIPE ePipe;
		ZEL_UINT32 uLatency;
		ZEL_UINT32 uOccupancy;
		const char *pszWhat;
	} asCases[12 + 14] = {};
	size_t uCases = 0;
	// Stores a row and advances the count. It does not check the array size, so the array has to
	// grow when more cases than it can hold are added, and the loop below visits just the filled
	// rows.
	auto Add = [&](INST *psInst, INST_PIPE ePipe, ZEL_UINT32 uLatency, ZEL_UINT32 uOccupancy, const char *pszWhat) {
		asCases[uCases++] = {psInst, ePipe, uLatency, uOccupancy, pszWhat};
	};
	Ok([&] {
		// The register type of the destination takes part in choosing the pipe, so the cases that
		// depend on it set one explicitly.
		auto WithDest = [&](IOPCODE eOpcode, ZEL_UINT32 uType) {
			INST *psInst = B.Inst(eOpcode);
			SetDest(psState, psInst, 0, uType, 0);
			return psInst;
		};
		Add(WithDest(IUADD32, ZOR_REGTYPE_TEMP), INST_PIPE_IALU, 1, 4, "integer");
		Add(WithDest(IFADD, ZOR_REGTYPE_TEMP), INST_PIPE_FALU, 1, 1, "float");
		INST *psMovHw = WithDest(IMOVHW, ZOR_REGTYPE_TEMP);
		// A burst of 3 gives 6 for both latency and occupancy, twice the burst.
		psMovHw->u.psMovHw->uBurstCount = 3;
		Add(psMovHw, INST_PIPE_MOV, 6, 6, "hardware move burst 3");
		Add(WithDest(IIDXLOAD, ZOR_REGTYPE_TEMP), INST_PIPE_MOV, 2, 2, "indexed load");
		Add(WithDest(IMOVHW, ZOR_REGTYPE_SLOT), INST_PIPE_MOV_SLOT, 1, 1, "move to a slot");
		INST *psItrP = B.Inst(IFITERATIONP);
		// A repeat of 2 gives a latency of 8 in mode 0 and 12 in mode 1 for the projected form.
		// The plain form below stays at 8 in mode 2.
		psItrP->u.psIteration->uRepeat = 2;
		psItrP->u.psIteration->eWCacheMode = 1;
		Add(psItrP, INST_PIPE_ITR, 12, 1, "projected iteration, mode 1");
		INST *psItrP0 = B.Inst(IFITERATIONP);
		psItrP0->u.psIteration->uRepeat = 2;
		psItrP0->u.psIteration->eWCacheMode = 0;
		Add(psItrP0, INST_PIPE_ITR, 8, 1, "projected iteration, mode 0");
		INST *psItr = B.Inst(IFITERATION);
		psItr->u.psIteration->uRepeat = 2;
		psItr->u.psIteration->eWCacheMode = 2;
		Add(psItr, INST_PIPE_ITR, 8, 1, "iteration");
		INST *psLdAlt = B.Inst(ILD);
		// Buffer type 1 as the sole dependency sends a load to the alternative pipe. A load with
		// no dependency, or with type 3 as well, stays on the ordinary one.
		AddMemDepAny(psState, psLdAlt, 1);
		Add(psLdAlt, INST_PIPE_LOAD_ALT, 20, 1, "load of buffer type 1");
		Add(B.Inst(ILD), INST_PIPE_LOAD, 20, 1, "load without dependencies");
		INST *psLdTwo = B.Inst(ILD);
		AddMemDepAny(psState, psLdTwo, 1);
		AddMemDepAny(psState, psLdTwo, 3);
		Add(psLdTwo, INST_PIPE_LOAD, 20, 1, "load of two buffer types");
		Add(B.Inst(IMEMBARRIER), INST_PIPE_MEMBARRIER, 20, 1, "barrier");
		INST *psOrdered7 = B.Inst(IMEMBARRIER);
		// A non-zero value in word 7 or in word 8 is enough to make the barrier ordered, which
		// brings its latency down from 20 to 1.
		Words(psOrdered7)[7] = 1;
		Add(psOrdered7, INST_PIPE_MEMBARRIER_ORDERED, 1, 1, "barrier, word 7");
		INST *psOrdered8 = B.Inst(IMEMBARRIER);
		Words(psOrdered8)[8] = 2;
		Add(psOrdered8, INST_PIPE_MEMBARRIER_ORDERED, 1, 1, "barrier, word 8");
		Add(B.Inst(ISMP), INST_PIPE_SMP, 20, 1, "sample");
		Add(WithDest(IFRCP, ZOR_REGTYPE_TEMP), INST_PIPE_SFU, 4, 1, "reciprocal");
		INST *psSin = WithDest(IFSIN, ZOR_REGTYPE_TEMP);
		// The form matters to the latency: 56 for the sine in form 1 against 64 for the cosine
		// left in form 0.
		psSin->u.psSinCos->uForm = 1;
		Add(psSin, INST_PIPE_SFU, 56, 1, "sine, form 1");
		Add(WithDest(IFCOS, ZOR_REGTYPE_TEMP), INST_PIPE_SFU, 64, 1, "cosine, form 0");
		Add(WithDest(IFLOG_HP, ZOR_REGTYPE_TEMP), INST_PIPE_SFU, 24, 1, "log, high precision");
		Add(WithDest(IFATANHP, ZOR_REGTYPE_TEMP), INST_PIPE_SFU, 48, 1, "arctangent");
		Add(WithDest(IFEXP, ZOR_REGTYPE_SLOT), INST_PIPE_SFU_SLOT, 16, 1, "exponent to a slot");
		Add(B.Inst(IST), INST_PIPE_STORE, 1, 1, "store");
		// A phi has no pipe, but its latency and occupancy still have to be defined, as 1 each.
		Add(B.Inst(IPHI), INST_PIPE_UNDEF, 1, 1, "PHI");
		Add(B.Inst(ICNDST), INST_PIPE_CND, 1, 1, "execution mask");

		for (size_t uCase = 0; uCase < uCases; uCase++) {
			const auto &sCase = asCases[uCase];
			ZEL_UINT32 uLatency = 0;
			ZEL_UINT32 uOccupancy = 0;
			// Starts as a value that no row expects, so an output left unwritten fails the
			// comparison.
			INST_PIPE ePipe = INST_PIPE_COUNT;
			// The pipe is asked for directly and again through the latency query, and the two
			// answers must agree.
			EXPECT_EQ(GetInstPipe(psState, sCase.psInst), sCase.ePipe) << sCase.pszWhat;
			GetInstLatency(psState, sCase.psInst, &uLatency, &uOccupancy, &ePipe);
			EXPECT_EQ(ePipe, sCase.ePipe) << sCase.pszWhat;
			EXPECT_EQ(uLatency, sCase.uLatency) << sCase.pszWhat;
			EXPECT_EQ(uOccupancy, sCase.uOccupancy) << sCase.pszWhat;
		}
	});
	INST *psTwoDests = New(IFRCP);
	// The pipe choice reads the type of the single destination, so two destinations break its
	// precondition.
	Ok([&] { SetDestCount(psState, psTwoDests, 2); });
	ExpectAbort("psInst->uDestCount == 1", [&] { GetInstPipe(psState, psTwoDests); });
}

TEST_F(InstQueryTest, AccessClassesAndAsynchrony)
{
	// The class and asynchrony are separate answers. IST and ILDARR access memory yet are not
	// asynchronous, while IGROUP14 has no access class and is.
	struct {
		IOPCODE eOpcode;
		INST_ACCESS_CLASS eClass;
		bool bAsync;
	} asCases[] = {
	    {ISMP, INST_ACCESS_CLASS_SAMPLE, true},       {IMEMBARRIER, INST_ACCESS_CLASS_MEMORY, true},
	    {IIDF, INST_ACCESS_CLASS_MEMORY, true},       {ILD, INST_ACCESS_CLASS_MEMORY, true},
	    {IST, INST_ACCESS_CLASS_MEMORY, false},       {IMEMATOM, INST_ACCESS_CLASS_MEMORY, true},
	    {ILDARR, INST_ACCESS_CLASS_MEMORY, false},    {IISPCFB, INST_ACCESS_CLASS_ISPFEEDBACK, true},
	    {IFITERATIONP, INST_ACCESS_CLASS_ITERATION, true}, {IST_TEXEL, INST_ACCESS_CLASS_TEXELSTORE, false},
	    {IMOV, INST_ACCESS_CLASS_NONE, false},        {IGROUP14, INST_ACCESS_CLASS_NONE, true},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		Ok([&] {
			EXPECT_EQ(GetInstAccessClass(psState, psInst), sCase.eClass) << sCase.eOpcode;
			EXPECT_EQ(IsAsyncInst(psState, psInst), sCase.bAsync ? ZEL_TRUE : ZEL_FALSE) << sCase.eOpcode;
		});
	}

	// In these rows a hardware move is synchronous when its burst is 1, its source is an immediate
	// or hardware constant, and it is either unindexed or goes to a slot. Changing one of those
	// conditions makes it asynchronous, as with a burst of 2 or an indexed move to a temporary.
	struct {
		ZEL_UINT32 uBurst;
		ZEL_UINT32 eIndex;
		ZEL_UINT32 uSrcType;
		ZEL_UINT32 uSrcNum;
		ZEL_UINT32 uDestType;
		bool bAsync;
	} asMoves[] = {
	    {1, MOVHW_INDEX_NONE, ZOR_REGTYPE_IMMEDIATE, 0, ZOR_REGTYPE_TEMP, false},
	    {1, MOVHW_INDEX_NONE, ZOR_REGTYPE_HWCONST, 0, ZOR_REGTYPE_TEMP, false},
	    {1, MOVHW_INDEX_NONE, ZOR_REGTYPE_TEMP, 0, ZOR_REGTYPE_TEMP, true},
	    {2, MOVHW_INDEX_NONE, ZOR_REGTYPE_IMMEDIATE, 0, ZOR_REGTYPE_TEMP, true},
	    {1, MOVHW_INDEX_SRC, ZOR_REGTYPE_IMMEDIATE, 0, ZOR_REGTYPE_SLOT, false},
	    {1, MOVHW_INDEX_SRC, ZOR_REGTYPE_TEMP, 0, ZOR_REGTYPE_SLOT, true},
	    {1, MOVHW_INDEX_SRC, ZOR_REGTYPE_IMMEDIATE, 0, ZOR_REGTYPE_TEMP, true},
	};
	for (const auto &sMove : asMoves) {
		INST *psInst = New(IMOVHW);
		Ok([&] {
			psInst->u.psMovHw->uBurstCount = sMove.uBurst;
			psInst->u.psMovHw->eIndexType = sMove.eIndex;
			SetSrc(psState, psInst, 0, sMove.uSrcType, sMove.uSrcNum);
			SetDest(psState, psInst, 0, sMove.uDestType, 0);
			EXPECT_EQ(IsAsyncInst(psState, psInst), sMove.bAsync ? ZEL_TRUE : ZEL_FALSE)
			    << sMove.uBurst << " " << sMove.eIndex << " " << sMove.uSrcType << " " << sMove.uDestType;
		});
	}
}

TEST_F(InstQueryTest, ImmediateAndHardwareConstantSources)
{
	// The initialisers give the register type, number, register pointer and array offset, in that
	// order.
	ARG sImm7 = {ZOR_REGTYPE_IMMEDIATE, 7, nullptr, 0};
	ARG sImm0 = {ZOR_REGTYPE_IMMEDIATE, 0, nullptr, 0};
	ARG sImm5 = {ZOR_REGTYPE_IMMEDIATE, 5, nullptr, 0};
	ARG sOne = {ZOR_REGTYPE_HWCONST, 1, nullptr, 0};
	ARG sConst0 = {ZOR_REGTYPE_HWCONST, 0, nullptr, 0};
	ARG sConst33 = {ZOR_REGTYPE_HWCONST, 33, nullptr, 0};
	ARG sConst14 = {ZOR_REGTYPE_HWCONST, 14, nullptr, 0};
	ARG sTemp0 = {ZOR_REGTYPE_TEMP, 0, nullptr, 0};
	ARG sConst128 = {ZOR_REGTYPE_HWCONST, 128, nullptr, 0};
	Ok([&] {
		ZEL_UINT32 uValue = 0;
		EXPECT_TRUE(IsImmediateSrc(psState, &sImm7, &uValue));
		EXPECT_EQ(uValue, 7U);
		EXPECT_TRUE(IsImmediateSrc(psState, &sOne, &uValue));
		// The number of a hardware constant is an index and not a value: constant 1 holds 1.0,
		// whose float bits are 0x3F800000.
		EXPECT_EQ(uValue, 0x3F800000U);
		EXPECT_FALSE(IsImmediateSrc(psState, &sTemp0, &uValue));
		EXPECT_TRUE(IsImmediateSrcValue(psState, &sConst33, 1));
		// Constant 33 has the value 1, so asking for 33 must fail.
		EXPECT_FALSE(IsImmediateSrcValue(psState, &sConst33, 33));
		EXPECT_TRUE(IsZeroImmediateSrc(psState, &sConst0));
		EXPECT_FALSE(IsZeroImmediateSrc(psState, &sTemp0));

		struct {
			const ARG *psArg;
			bool bZero;
		} asZero[] = {{&sImm5, false}, {&sConst0, true}, {&sImm0, true}, {&sConst14, false}, {&sTemp0, false}};
		// An argument counts as zero by its value and type together. Temporary 0 has the number 0
		// but is no constant.
		for (const auto &sCase : asZero) {
			EXPECT_EQ(IsZeroConstArg(sCase.psArg), sCase.bZero ? ZEL_TRUE : ZEL_FALSE) << sCase.psArg->uType;
		}

		INST *psAdd = B.Inst(IFADD);
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_HWCONST, 1);
		// Cleared so that the value left by the earlier calls cannot satisfy the check below.
		uValue = 0;
		// The result is the source's index. Source 0 is a temporary, so the search goes on to
		// source 1.
		EXPECT_EQ(GetFirstImmediateSrc(psState, psAdd, &uValue), 1U);
		EXPECT_EQ(uValue, 0x3F800000U);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_TEMP, 2);
		// With two temporaries there is nothing to find, and the index is ZOR_UNDEF.
		EXPECT_EQ(GetFirstImmediateSrc(psState, psAdd, &uValue), ZOR_UNDEF);
	});
	// Constant 128 is outside the constant table, and the lookup must stop on its bound.
	ExpectAbort("uConstIdx < ISA_C_ECOUNT", [&] { IsImmediateSrc(psState, &sConst128, nullptr); });
}

TEST_F(InstQueryTest, IntegerDataTypes)
{
	// An opcode without a row in the integer table gives NONE. That includes IUDOT8, so the type
	// cannot be inferred from an opcode's name.
	struct {
		IOPCODE eOpcode;
		INTEGER_DATA_TYPE eType;
	} asCases[] = {
	    {IUDOT8, INTEGER_DATA_TYPE_NONE}, {IMOVC_U8, INTEGER_DATA_TYPE_U8},     {IIDIVMOD16, INTEGER_DATA_TYPE_I16},
	    {IUMUL32, INTEGER_DATA_TYPE_U32}, {IICOMPMASK32, INTEGER_DATA_TYPE_I32}, {IFADD, INTEGER_DATA_TYPE_NONE},
	    {IMOVC, INTEGER_DATA_TYPE_NONE},  {IUCOMP16, INTEGER_DATA_TYPE_U16},    {IIMAD8, INTEGER_DATA_TYPE_I8},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		EXPECT_EQ(GetIntegerDataType(psInst), sCase.eType) << sCase.eOpcode;
	}
	// Every opcode a row names belongs to that row, and the signedness pairs match.
	for (ZEL_UINT32 uRow = 0; uRow < INTEGER_DATA_TYPE_COUNT; uRow++) {
		const INTEGER_DATA_TYPE_DESC &sRow = g_asIntegerDataType[uRow];
		for (IOPCODE eOpcode : {sRow.eMovOp, sRow.eAddOp, sRow.eMulOp, sRow.eMadOp, sRow.ePredCompOp, sRow.eMaskCompOp}) {
			// The query needs nothing but the opcode, so a zeroed instruction is enough.
			INST sInst = {};
			sInst.eOpcode = eOpcode;
			// Maps the row's own opcodes back to the row. An opcode entered in two rows would fail
			// here for one of them.
			EXPECT_EQ(GetIntegerDataType(&sInst), static_cast<INTEGER_DATA_TYPE>(uRow)) << eOpcode;
		}
		const INTEGER_DATA_TYPE_DESC &sOther = g_asIntegerDataType[sRow.eOtherSignedness];
		// Signedness links must run both ways: following one twice returns to the starting row.
		// The partner has the same width and the opposite sign.
		EXPECT_EQ(sOther.eOtherSignedness, static_cast<INTEGER_DATA_TYPE>(uRow));
		EXPECT_EQ(sOther.uBitWidth, sRow.uBitWidth);
		EXPECT_NE(sOther.bSigned, sRow.bSigned);
	}
	EXPECT_EQ(g_asIntegerDataType[INTEGER_DATA_TYPE_U16].uWidthMask, 0xFFFFU);
	EXPECT_EQ(g_asIntegerDataType[INTEGER_DATA_TYPE_I8].iMinimum, -128);
	EXPECT_EQ(g_asIntegerDataType[INTEGER_DATA_TYPE_U32].uUsedByteMask, 15U);

	INST *psAdd8 = New(IIADD8);
	INST *psAdd16 = New(IUADD16);
	Ok([&] {
		EXPECT_EQ(GetIntegerDataTypeDesc(psState, psAdd8), &g_asIntegerDataType[INTEGER_DATA_TYPE_I8]);
		SetSrc(psState, psAdd8, 0, ZOR_REGTYPE_TEMP, 1);
		// As a signed 8-bit value, 0xF0 is 240 - 256 = -16, so the constant is sign-extended from
		// the type's width.
		SetSrc(psState, psAdd8, 1, ZOR_REGTYPE_IMMEDIATE, 0xF0);
		ZEL_INT64 iValue = 0;
		EXPECT_EQ(GetFirstIntConstSrc(psState, psAdd8, &iValue), 1U);
		EXPECT_EQ(iValue, -16);
		// The negate modifier is applied after that extension, turning -16 into 16.
		GetSourceModifier(psState, psAdd8, 1)->bNegate = 1;
		EXPECT_EQ(GetIntConstSrc01(psState, psAdd8, &iValue), 1U);
		EXPECT_EQ(iValue, 16);

		// The value is wider than the type: 0x1FFFF is cut to its low 16 bits, and for an unsigned
		// type the result stays positive at 0xFFFF.
		SetSrc(psState, psAdd16, 0, ZOR_REGTYPE_IMMEDIATE, 0x1FFFF);
		SetSrc(psState, psAdd16, 1, ZOR_REGTYPE_TEMP, 3);
		EXPECT_EQ(GetIntConstSrc01(psState, psAdd16, &iValue), 0U);
		EXPECT_EQ(iValue, 0xFFFF);
		// Source 1 is a temporary, so it has no constant value to return.
		EXPECT_FALSE(GetIntConstSrcValue(psState, psAdd16, 1, &iValue));
		SetSrc(psState, psAdd16, 0, ZOR_REGTYPE_TEMP, 2);
		EXPECT_EQ(GetFirstIntConstSrc(psState, psAdd16, &iValue), ZOR_UNDEF);
	});
	INST *psFAdd = New(IFADD);
	// IFADD has no integer type, and NONE lies outside the table, so the checked lookup refuses it
	// where the plain query would just answer NONE.
	ExpectAbort("eDataType < ARRAY_SIZE(g_asIntegerDataType)", [&] { GetIntegerDataTypeDesc(psState, psFAdd); });
}

// The second destination counts as used when it exists and is not marked unused. With a count of 1
// the answer is no, without an abort.
TEST_F(InstQueryTest, SecondDestinationOfIntegerInstructions)
{
	INST *psAdd = New(IADD64);
	Ok([&] {
		SetDestCount(psState, psAdd, 1);
		EXPECT_FALSE(Int32ModUsesSecondDest(psState, psAdd));
		SetDestCount(psState, psAdd, 2);
		SetDest(psState, psAdd, 1, ZOR_REGTYPE_TEMP, 4);
		EXPECT_TRUE(Int32ModUsesSecondDest(psState, psAdd));
		SetDestUnused(psState, psAdd, 1);
		EXPECT_FALSE(Int32ModUsesSecondDest(psState, psAdd));
		// Three destinations are more than the query allows for, which sets up the abort below.
		SetDestCount(psState, psAdd, 3);
	});
	ExpectAbort("psInst->uDestCount <= 2", [&] { Int32ModUsesSecondDest(psState, psAdd); });
}

TEST_F(InstQueryTest, MemoryOperandIndices)
{
	// Each column is the index of a source, with ZOR_UNDEF where the opcode has no such operand. A
	// store keeps its burst lengths in sources 0 and 1, which puts its address at 2. A load starts
	// with the address and has the burst lengths at 3 and 4.
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uAddress;
		ZEL_UINT32 uDynOffset;
		ZEL_UINT32 uBufferNum;
		ZEL_UINT32 uData;
		ZEL_UINT32 uStartAddr;
	} asCases[] = {
	    {ILD, 0, 2, 11, ZOR_UNDEF, 8},
	    {ILDFLAT, 0, 2, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF},
	    {IST, 2, 4, 11, 12, 8},
	    {ISTFLAT, 2, 4, ZOR_UNDEF, 12, ZOR_UNDEF},
	    {IMEMATOM, 0, 2, ZOR_UNDEF, 3, 5},
	    {ILDFLATGLOBAL, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF},
	    {IMOV, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		EXPECT_EQ(GetMemAddressArgIdx(psInst), sCase.uAddress) << sCase.eOpcode;
		// The pointer form of the query answers null in the cases where the index form answers
		// ZOR_UNDEF.
		EXPECT_EQ(GetMemAddressSrcs(psInst),
		          sCase.uAddress == ZOR_UNDEF ? nullptr : &psInst->asArg[sCase.uAddress]);
		EXPECT_EQ(GetMemDynOffsetArgIdx(psInst), sCase.uDynOffset) << sCase.eOpcode;
		EXPECT_EQ(GetMemBufferNumArgIdx(psInst), sCase.uBufferNum) << sCase.eOpcode;
		EXPECT_EQ(GetMemDataArgIdx(psInst), sCase.uData) << sCase.eOpcode;
		EXPECT_EQ(GetMemStartAddrSrcs(psInst),
		          sCase.uStartAddr == ZOR_UNDEF ? nullptr : &psInst->asArg[sCase.uStartAddr]);
	}

	INST *psLoad = New(ILD);
	INST *psStore = New(IST);
	INST *psAtom = New(IMEMATOM);
	Ok([&] {
		SetSrc(psState, psLoad, 3, ZOR_REGTYPE_IMMEDIATE, 64);
		SetSrc(psState, psLoad, 4, ZOR_REGTYPE_TEMP, 1);
		EXPECT_EQ(GetMemXBurstLength(psLoad), 64U);
		// The Y length of this load is in a temporary, so it is not known here and reads as
		// ZOR_UNDEF.
		EXPECT_EQ(GetMemYBurstLength(psLoad), ZOR_UNDEF);
		SetSrc(psState, psStore, 0, ZOR_REGTYPE_IMMEDIATE, 8);
		SetSrc(psState, psStore, 1, ZOR_REGTYPE_IMMEDIATE, 2);
		EXPECT_EQ(GetMemXBurstLength(psStore), 8U);
		EXPECT_EQ(GetMemYBurstLength(psStore), 2U);
		// The atomic has no burst sources at all, which gives the same answer as an unknown
		// length.
		EXPECT_EQ(GetMemXBurstLength(psAtom), ZOR_UNDEF);

		EXPECT_TRUE(SetMemBufferNum(psState, psStore, 5));
		EXPECT_EQ(GetMemBufferNum(psStore), 5U);
		// An opcode with no buffer number source reports failure through the return value and does
		// not abort.
		EXPECT_FALSE(SetMemBufferNum(psState, psAtom, 5));
		EXPECT_EQ(GetMemBufferNum(psAtom), ZOR_UNDEF);

		ZEL_UINT32 uOffset = 0;
		SetSrc(psState, psAtom, 2, ZOR_REGTYPE_IMMEDIATE, 12);
		EXPECT_TRUE(GetMemDynOffsetImmediate(psAtom, &uOffset));
		EXPECT_EQ(uOffset, 12U);
		// The number is still 12, but now it names a register, so there is no immediate offset to
		// return.
		SetSrc(psState, psAtom, 2, ZOR_REGTYPE_TEMP, 12);
		EXPECT_FALSE(GetMemDynOffsetImmediate(psAtom, &uOffset));

		ARG asPair[2] = {{ZOR_REGTYPE_TEMP, 30, nullptr, 0}, {ZOR_REGTYPE_TEMP, 31, nullptr, 0}};
		ARG &sLow = asPair[0];
		ARG &sHigh = asPair[1];
		// The start address takes sources 5 and 6 and the buffer size takes source 7, so the
		// atomic needs eight arguments before they can be set.
		SetArgumentCount(psState, psAtom, 8);
		SetMemStartAddrSrcs(psState, psAtom, asPair);
		EXPECT_EQ(psAtom->asArg[5].uNumber, 30U);
		EXPECT_EQ(psAtom->asArg[6].uNumber, 31U);
		SetMemBufferSizeSrc(psState, psAtom, &sLow);
		EXPECT_EQ(psAtom->asArg[7].uNumber, 30U);
		SetMemBufferSizeSrc(psState, psLoad, &sHigh);
		// In a load the buffer size is source 10, directly after the two start address sources at
		// 8 and 9.
		EXPECT_EQ(psLoad->asArg[10].uNumber, 31U);

		psLoad->u.psLdSt->uBurstLengthInBytes = 16;
		EXPECT_EQ(GetMemLoadStoreDataSize(psLoad), 16U);
		// A load takes its size from the record. The atomic's is 4 without being set here, and an
		// instruction that accesses no memory gives ZOR_UNDEF.
		EXPECT_EQ(GetMemLoadStoreDataSize(psAtom), 4U);
		EXPECT_EQ(GetMemLoadStoreDataSize(New(IMOV)), ZOR_UNDEF);
	});
	INST *psFlat = New(ILDFLAT);
	ARG asArg[2] = {{ZOR_REGTYPE_TEMP, 1, nullptr, 0}, {ZOR_REGTYPE_TEMP, 2, nullptr, 0}};
	ARG &sArg = asArg[0];
	// A flat load has neither a start address nor a buffer size source. These setters return no
	// status, so they assert instead.
	ExpectAbort("uStartAddrArgIdx != ZOR_UNDEF", [&] { SetMemStartAddrSrcs(psState, psFlat, asArg); });
	ExpectAbort("uBufferSizeArgIdx != ZOR_UNDEF", [&] { SetMemBufferSizeSrc(psState, psFlat, &sArg); });
}

TEST_F(InstQueryTest, DataSizeOfLoadsAndStoresSetsTheBurstSources)
{
	// Up to 2048 bytes fit in the X length with a Y length of 1. Above that X stays at 2048 and Y
	// counts the repeats, so 4096 becomes 2048 by 2.
	struct {
		IOPCODE eOpcode;
		ZEL_UINT32 uBytes;
		ZEL_UINT32 uXSrc;
		ZEL_UINT32 uX;
		ZEL_UINT32 uY;
	} asCases[] = {
	    {ILD, 4096, 3, 2048, 2}, {ILD, 64, 3, 64, 1}, {ILD, 2048, 3, 2048, 1}, {IST, 16, 0, 16, 1},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		Ok([&] {
			SetMemLoadStoreDataSize(psState, psInst, sCase.uBytes);
			EXPECT_EQ(GetMemLoadStoreDataSize(psInst), sCase.uBytes);
			EXPECT_EQ(psInst->asArg[sCase.uXSrc].uType, ZOR_REGTYPE_IMMEDIATE);
			EXPECT_EQ(psInst->asArg[sCase.uXSrc].uNumber, sCase.uX) << sCase.uBytes;
			// The Y length sits directly after the X length, in loads and stores alike.
			EXPECT_EQ(psInst->asArg[sCase.uXSrc + 1].uNumber, sCase.uY) << sCase.uBytes;
		});
	}
	INST *psLoad = New(ILD);
	// 3000 leaves a remainder of 952 after one burst of 2048, so it cannot be expressed as X times
	// Y.
	ExpectAbort("(uBurstLengthInBytes % DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) == 0",
	            [&] { SetMemLoadStoreDataSize(psState, psLoad, 3000); });
	INST *psMov = New(IMOV);
	ExpectAbort("g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST",
	            [&] { SetMemLoadStoreDataSize(psState, psMov, 4); });
}

TEST_F(InstQueryTest, WholeArrayLoads)
{
	INST *psLoad = New(ILD);
	Ok([&] {
		EXPECT_FALSE(IsWholeArrayLoad(psState, New(IST)));
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		SetDestCount(psState, psLoad, 2);
		// A whole-array load has two destinations: the first names an element of the array and the
		// second stands for the array itself.
		SetArrayDest(psState, psLoad, 0, uArray, 1);
		SetWholeArrayDest(psState, psLoad, 1, uArray);
		EXPECT_TRUE(IsWholeArrayLoad(psState, psLoad));
		// With a known burst length the load is an ordinary one, and its second destination may be
		// a plain temporary.
		psLoad->u.psLdSt->uBurstLengthInBytes = 4;
		SetDest(psState, psLoad, 1, ZOR_REGTYPE_TEMP, 3);
		EXPECT_FALSE(IsWholeArrayLoad(psState, psLoad));
		// Clearing the length marks the load as a whole-array one again while destination 1 is
		// still a temporary, which is the mismatch the assertion below catches.
		psLoad->u.psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
	});
	ExpectAbort("(psInst->uDestCount == 2) && (psInst->asDest[0].uType == ZOR_REGTYPE_REGARRAY) && "
	            "(psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY)",
	            [&] { IsWholeArrayLoad(psState, psLoad); });
}

TEST_F(InstQueryTest, CacheDetails)
{
	// An opcode may have a full cache record, just a level and scope, or nothing. bLdSt tells
	// whether the narrower load and store lookup finds a record too, which it does not for IIDF
	// and IMEMBARRIER although theirs are full.
	struct {
		IOPCODE eOpcode;
		// Word of the record where the level sits; -1 none.
		int iLevelWord;
		bool bFull;
		bool bLdSt;
	} asCases[] = {
	    {ISMP, 22, true, true},         {ILD, 9, true, true},        {IMEMATOM, 6, true, true},
	    {IMOVHW, 8, false, false},      {IIDXSTORE, 8, false, false}, {IDOT_INTRIN, 6, false, false},
	    {IIDF, 6, true, false},         {IMEMBARRIER, 4, true, false}, {IMOV, -1, false, false},
	    {ILMATOM, -1, false, false},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(sCase.eOpcode);
		Ok([&] {
			MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
			EXPECT_EQ(MemCacheDetailsExist(&sRef), sCase.iLevelWord >= 0 ? ZEL_TRUE : ZEL_FALSE) << sCase.eOpcode;
			EXPECT_EQ(sRef.psFull != nullptr, sCase.bFull) << sCase.eOpcode;
			EXPECT_EQ(GetLdStCacheDetails(psState, psInst->eOpcode, &psInst->u) != nullptr, sCase.bLdSt);
			if (sCase.iLevelWord >= 0) {
				EXPECT_EQ(static_cast<void *>(MemCacheDetailsLevel(&sRef)), Words(psInst) + sCase.iLevelWord);
				// The scope follows the level directly, including in the opcodes that have nothing
				// but those two words.
				EXPECT_EQ(static_cast<void *>(MemCacheDetailsScope(&sRef)), Words(psInst) + sCase.iLevelWord + 1);
				// Writes the level through the raw record, so the getter is tested against the
				// storage and not against a setter.
				Words(psInst)[sCase.iLevelWord] = 3;
				EXPECT_EQ(GetMemC11Level(psState, psInst), 3U) << sCase.eOpcode;
			} else {
				// Without cache details the level reads as 0 and the query does not abort.
				EXPECT_EQ(GetMemC11Level(psState, psInst), 0U);
			}
		});
	}

	// A hardware move keeps only level and scope: the words after them are
	// its conversion and swizzle, never a persistence.
	INST *psMovHw = New(IMOVHW);
	INST *psSmp = New(ISMP);
	Ok([&] {
		EXPECT_EQ(psMovHw->u.psMovHw->uSwizzle, ZOR_UNDEF);
		EXPECT_EQ(GetMemCachePersistence(psState, psMovHw), 0U);
		// Setting no persistence is accepted where there is no room for one, and it must leave the
		// swizzle untouched. A real persistence is refused below.
		SetMemCachePersistence(psState, psMovHw, 0);
		EXPECT_EQ(psMovHw->u.psMovHw->uSwizzle, ZOR_UNDEF);
		SetMemCachePersistence(psState, psSmp, LDST_CACHE_PERSIST_PRIORITY_2);
		EXPECT_EQ(psSmp->u.psSmp->sCacheDetails.ePersistence, 2U);
		EXPECT_EQ(GetMemCachePersistence(psState, psSmp), 2U);
	});
	ExpectAbort("ePersistence == LDST_CACHE_PERSIST_NONE", [&] { SetMemCachePersistence(psState, psMovHw, 1); });
	INST *psMov = New(IMOV);
	// The persistence getter insists on cache details, unlike the level query, which answers 0 for
	// the same kind of instruction.
	ExpectAbort("psDetails != NULL", [&] { GetMemCachePersistence(psState, psMov); });
	// The opcode argument selects the layout, and a barrier is not among the load and store types.
	ExpectAbort("psDetails != NULL", [&] { GetLdStCacheDetailsChecked(psState, IMEMBARRIER, &psMov->u); });
	ExpectAbort("MemCacheDetailsExist(&sRef)", [&] { GetMemCacheDetailsChecked(psState, psMov); });
}

TEST_F(InstQueryTest, PreciseFlags)
{
	INST *psA = New(IFMUL);
	INST *psB = New(IFMUL);
	Ok([&] {
		EXPECT_FALSE(IsInstPrecise(psA));
		EXPECT_FALSE(IsInstStrictFPMath(psState, psA));
		// A null state is allowed. The instruction's flag is set, but the use of it is not
		// recorded in the state, as the next check shows.
		SetInstPreciseFlags(nullptr, psA, ZEL_FALSE, ZEL_TRUE);
		EXPECT_EQ(psState->uFlags2 & ZOR_FLAGS2_PRECISE1_USED, 0U);
		EXPECT_TRUE(IsInstPrecise(psA));
		EXPECT_TRUE(IsInstSpecialValuesPreserved(psState, psA));
		// Copying with a state does record that the second precise flag is in use.
		CopyInstPreciseFlags(psState, psB, psA);
		EXPECT_TRUE(GetInstFlag(psB, INST_PRECISE1));
		EXPECT_FALSE(GetInstFlag(psB, INST_PRECISE0));
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_PRECISE1_USED, 0U);
		// Replaces both flags and does not just add to them, so the second one is cleared.
		SetInstPreciseFlags(psState, psB, ZEL_TRUE, ZEL_FALSE);
		EXPECT_TRUE(GetInstFlag(psB, INST_PRECISE0));
		EXPECT_FALSE(GetInstFlag(psB, INST_PRECISE1));

		INST *psC = B.Inst(IFADD);
		// psC has no flags of its own, so its answers come from the compiler options. The
		// special-values option preserves those values without making the maths strict, while the
		// strict option gives both.
		psState->uCompilerFlags = TV_FPMATH_SPECIAL_VALUES;
		EXPECT_FALSE(IsInstStrictFPMath(psState, psC));
		EXPECT_TRUE(IsInstSpecialValuesPreserved(psState, psC));
		psState->uCompilerFlags = 0;
		psState->uCompilerFlags2 = TV2_STRICT_FPMATH;
		EXPECT_TRUE(IsInstStrictFPMath(psState, psC));
		EXPECT_TRUE(IsInstSpecialValuesPreserved(psState, psC));
		// The options are state-wide, so they go back to zero before the test ends.
		psState->uCompilerFlags2 = 0;
	});
}

TEST_F(InstQueryTest, NonSSAData)
{
	INST *psMain = nullptr;
	INST *psSecondary = nullptr;
	ZEL_UINT32 auArray[14] = {};
	Ok([&] {
		FUNC *psMainFunc = B.Func();
		FUNC *psConstCalc = B.Func();
		// Registering a function as the constant calculation program changes how registers are
		// judged inside it, so the test needs an instruction in each of two functions.
		psState->psConstCalcProg = psConstCalc;
		psMain = B.Append(psMainFunc->sCfg.psEntry, IMOV);
		psSecondary = B.Append(psConstCalc->sCfg.psEntry, IMOV);
		for (ZEL_UINT32 uKind = 0; uKind < 14; uKind++) {
			// One array for each of the 14 kinds, with the kind as the index, so auArray[4] is an
			// array of kind 4.
			auArray[uKind] = AddVecArrayReg(psState, uKind, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 2);
		}
		// Stops at 12 because kind 13 is refused outright, which is checked after the body.
		for (ZEL_UINT32 uKind = 0; uKind <= 12; uKind++) {
			bool bNonSSA = uKind == 0 || uKind == 4 || uKind == 7 || uKind == 9 || uKind == 12;
			EXPECT_EQ(IsNonSSARegister(psState, psMain, ZOR_REGTYPE_REGARRAY, auArray[uKind]),
			          bNonSSA ? ZEL_TRUE : ZEL_FALSE)
			    << uKind;
		}
		// A shared register is outside SSA form in the constant calculation program but not in the
		// main function, so the answer depends on where the instruction is.
		EXPECT_TRUE(IsNonSSARegister(psState, psSecondary, ZOR_REGTYPE_SHARED, 3));
		EXPECT_FALSE(IsNonSSARegister(psState, psMain, ZOR_REGTYPE_SHARED, 3));
		EXPECT_FALSE(IsNonSSARegister(psState, psSecondary, ZOR_REGTYPE_TEMP, 3));

		SetDest(psState, psMain, 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, psMain, 0, ZOR_REGTYPE_TEMP, 2);
		EXPECT_FALSE(IsInstReferencingNonSSAData(psState, psMain));
		// An array source does not matter by itself. Kind 1 is in SSA form, while kind 4 in the
		// next step is not.
		SetArraySrc(psState, psMain, 0, auArray[1], 0);
		EXPECT_FALSE(IsInstReferencingNonSSAData(psState, psMain));
		SetArraySrc(psState, psMain, 0, auArray[4], 0);
		EXPECT_TRUE(IsInstReferencingNonSSAData(psState, psMain));
		SetSrc(psState, psMain, 0, ZOR_REGTYPE_TEMP, 2);
		// The old destination is a temporary here, so adding it leaves the answer at no. The
		// hardware temporary destination set afterwards turns it to yes.
		SetPartialDest(psState, psMain, 0, &psMain->asArg[0]);
		EXPECT_FALSE(IsInstReferencingNonSSAData(psState, psMain));
		SetDest(psState, psMain, 0, ZOR_REGTYPE_HWTEMP, 1);
		EXPECT_TRUE(IsInstReferencingNonSSAData(psState, psMain));
		SetDest(psState, psSecondary, 0, ZOR_REGTYPE_TEMP, 1);
		SetSrc(psState, psSecondary, 0, ZOR_REGTYPE_SHARED, 2);
		EXPECT_TRUE(IsInstReferencingNonSSAData(psState, psSecondary));
		// The program pointer is cleared again before the state is used by anything else.
		psState->psConstCalcProg = nullptr;
	});
	ExpectAbort(nullptr, [&] { IsNonSSARegister(psState, psMain, ZOR_REGTYPE_REGARRAY, auArray[13]); });
	INST *psLoose = New(IMOV);
	// Judging a shared register needs the instruction's function, which is reached through its
	// block, and a loose instruction has none.
	ExpectAbort("psScopeInst->psBlock != NULL",
	            [&] { IsNonSSARegister(psState, psLoose, ZOR_REGTYPE_SHARED, 0); });
	// 99 is beyond the 14 arrays added above, so the number is checked before it is used as an
	// index.
	ExpectAbort("uNumber < psState->uNumVecArrayRegs",
	            [&] { IsNonSSARegister(psState, psMain, ZOR_REGTYPE_REGARRAY, 99); });
	ExpectAbort("psInst != NULL", [&] { IsInstReferencingNonSSAData(psState, nullptr); });
}

// Adds complete iterations to the fixture, because deciding whether two can be combined looks at
// their coefficient sources, their repeat counts and their results.
class IterationTest : public InstQueryTest {
protected:
	// An iteration with coefficient sets from coefficient register uFirstCoeff.
	INST *Iteration(IOPCODE eOpcode, ZEL_UINT32 uRepeat, ZEL_UINT32 uFirstCoeff, ZEL_UINT32 uDestNum)
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = B.Inst(eOpcode);
			psInst->u.psIteration->uRepeat = uRepeat;
			// Eight fixed sources plus three coefficients for each repeat, so a repeat of 2 needs
			// 14 arguments.
			SetArgumentCount(psState, psInst, 8 + 3 * uRepeat);
			for (ZEL_UINT32 uArg = 0; uArg < 8; uArg++) {
				// Each fixed source holds its own index, so two iterations built alike agree in
				// them and a test can alter one to make a difference.
				SetSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, uArg);
			}
			for (ZEL_UINT32 uCoeff = 0; uCoeff < 3 * uRepeat; uCoeff++) {
				// The coefficients are numbered without gaps: a repeat of 2 from register 3 covers
				// 3 to 8, and a following iteration has to start at 9.
				SetSrc(psState, psInst, 8 + uCoeff, ZOR_REGTYPE_COEFFICIENT, uFirstCoeff + uCoeff);
			}
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDestNum);
		});
		return psInst;
	}

	// If the query aborts, Ok reports it and the helper answers false.
	bool Combine(const INST *psA, const INST *psB)
	{
		ZEL_BOOL bResult = ZEL_FALSE;
		Ok([&] { bResult = CanCombineIterations(psState, psA, psB); });
		return bResult != ZEL_FALSE;
	}
};

TEST_F(IterationTest, DetailsAndEquality)
{
	// The two differ in coefficients and destination from the start. They can still be equal
	// below, so neither takes part in the comparison.
	INST *psA = Iteration(IFITERATIONP, 1, 0, 1);
	INST *psB = Iteration(IFITERATIONP, 1, 3, 2);
	Ok([&] {
		psA->u.psIteration->bF16Result = 1;
		INST_ITERATION_DETAILS sDetails;
		GetIterationDetails(psState, psA, &sDetails);
		EXPECT_EQ(sDetails.bProjectedIteration, ZEL_TRUE);
		EXPECT_EQ(sDetails.eWCacheMode, 1U);
		EXPECT_EQ(sDetails.bF16Result, 1U);
		// The details point into the instruction's own arguments, so a later change to a source
		// shows through them.
		EXPECT_EQ(sDetails.psExtraSrcs, &psA->asArg[5]);
		EXPECT_EQ(sDetails.psSrc2, &psA->asArg[2]);
		EXPECT_FALSE(EqualIterationInsts(psState, psA, psB));
		psB->u.psIteration->bF16Result = 1;
		EXPECT_TRUE(EqualIterationInsts(psState, psA, psB));
		// Source 6 is one of the extra sources. Changing it from 6 to 60 breaks equality, and the
		// next step restores it so that the predicate can be tested alone.
		SetSrc(psState, psB, 6, ZOR_REGTYPE_IMMEDIATE, 60);
		EXPECT_FALSE(EqualIterationInsts(psState, psA, psB));
		SetSrc(psState, psB, 6, ZOR_REGTYPE_IMMEDIATE, 6);
		SetPredSrc(psState, psB, 1, ZEL_FALSE);
		EXPECT_FALSE(EqualIterationInsts(psState, psA, psB));

		INST *psPlain = B.Inst(IFITERATION);
		GetIterationDetails(psState, psPlain, &sDetails);
		// The plain form has no extra sources and gets a null pointer, so a caller must test it
		// before use.
		EXPECT_EQ(sDetails.psExtraSrcs, nullptr);
		EXPECT_EQ(sDetails.bProjectedIteration, ZEL_FALSE);
	});
	INST *psMov = New(IMOV);
	ExpectAbort("g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION", [&] {
		INST_ITERATION_DETAILS sDetails;
		GetIterationDetails(psState, psMov, &sDetails);
	});
}

TEST_F(IterationTest, CombiningNeedsConsecutiveCoefficientsAndResults)
{
	// The first covers coefficients 0 to 2 and the second starts at 3. The results, 1 and 5, are
	// not adjacent, which does not matter yet.
	EXPECT_TRUE(Combine(Iteration(IFITERATION, 1, 0, 1), Iteration(IFITERATION, 2, 3, 5)));
	// Repeat counts together above 16.
	EXPECT_FALSE(Combine(Iteration(IFITERATION, 9, 0, 1), Iteration(IFITERATION, 8, 27, 2)));
	// Eight repeats use 24 coefficients, so the second set follows on, and 8 + 8 reaches the limit
	// of 16 exactly. The refused pair above follows on as well and fails on its total of 17.
	EXPECT_TRUE(Combine(Iteration(IFITERATION, 8, 0, 1), Iteration(IFITERATION, 8, 24, 2)));
	// A gap between the coefficient sets.
	EXPECT_FALSE(Combine(Iteration(IFITERATION, 1, 0, 1), Iteration(IFITERATION, 1, 4, 2)));
	// F16 results with an odd count.
	INST *psF16 = Iteration(IFITERATION, 1, 0, 1);
	// The coefficients and results follow on, so the F16 results are what prevents the
	// combination.
	INST *psF16Next = Iteration(IFITERATION, 1, 3, 2);
	Ok([&] {
		psF16->u.psIteration->bF16Result = 1;
		psF16Next->u.psIteration->bF16Result = 1;
	});
	EXPECT_FALSE(Combine(psF16, psF16Next));

	// Once temporaries have hardware numbers, the results must follow each other too.
	INST *psFirst = Iteration(IFITERATION, 1, 0, 1);
	INST *psGap = Iteration(IFITERATION, 1, 3, 3);
	INST *psNext = Iteration(IFITERATION, 1, 3, 2);
	EXPECT_TRUE(Combine(psFirst, psGap));
	// From here on the destination numbers are final: result 3 no longer follows result 1, while 2
	// does.
	psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
	EXPECT_FALSE(Combine(psFirst, psGap));
	EXPECT_TRUE(Combine(psFirst, psNext));
	// The flag is cleared before the array cases, so they are judged without it.
	psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;

	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		// Array results have to be neighbours even while register numbers are open. Offsets 0 and
		// 1 combine, 0 and 2 do not, and neither does an array result with a plain temporary.
		SetArrayDest(psState, psFirst, 0, uArray, 0);
		SetArrayDest(psState, psNext, 0, uArray, 1);
		SetArrayDest(psState, psGap, 0, uArray, 2);
	});
	EXPECT_TRUE(Combine(psFirst, psNext));
	EXPECT_FALSE(Combine(psFirst, psGap));
	EXPECT_FALSE(Combine(psFirst, Iteration(IFITERATION, 1, 3, 2)));

	INST *psTempCoeff = Iteration(IFITERATION, 1, 0, 1);
	// Source 10 is the third coefficient, so one coefficient of another register type is enough to
	// stop the query.
	Ok([&] { SetSrc(psState, psTempCoeff, 10, ZOR_REGTYPE_TEMP, 2); });
	ExpectAbort("eInst1RegType == ZOR_REGTYPE_COEFFICIENT",
	            [&] { CanCombineIterations(psState, psTempCoeff, Iteration(IFITERATION, 1, 3, 2)); });
}

} // namespace
