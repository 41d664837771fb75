/*
 * Checks the per-type handlers in g_asInstType that initialise, clear, compare and copy an
 * instruction's record. TypeCases views a record as an array of 32-bit words and gives the initial
 * words, the comparison order and what a copy carries; three tests walk that table and one checks
 * the table itself. The later tests cover what words cannot express, such as links between paired
 * instructions, PHI lists, call counts, cache policy and owned debug data. Instructions come from
 * NewInst, whose SetOpcode call installs the record, and handlers expected to abort are called
 * through RunCapture instead of the Compare and Copy helpers.
 */
#include "ir/inst_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "support/zor_test.h"

namespace {

// A word the tables do not check by value: a list or pointer word.
constexpr ZEL_UINT32 X = 0xA5A5A5A5U;
constexpr ZEL_UINT32 U = ZOR_UNDEF;
// The dependency list, as one step of a comparison order.
constexpr int LIST = -1;

// One row per opcode. Numbers in the lists are word indexes into the record, and a word that is
// not X must stand in exactly one of aiCompared and aiUncompared.
struct TYPE_CASE {
	IOPCODE eOpcode;
	// Every word of the record after init; X where not checked by value.
	std::vector<ZEL_UINT32> auInit;
	// Comparison order.
	std::vector<int> aiCompared;
	std::vector<int> aiUncompared;
	// Words (and LIST) the copy carries; everything else keeps its initial value.
	std::vector<int> aiCopied;
	// While true, a copy is expected to carry the list and every word not marked X, and aiCopied
	// may stay empty; when false, aiCopied alone says what travels.
	bool bCopyAll = true;
	// This and bCopyAborts make the table-driven tests skip the row;
	// OperationsThatTheTypeForbidsAbortWithoutExpression covers those handlers instead.
	bool bCompareAborts = false;
	bool bCopyAborts = false;
};

// Both ends are included, so Range(0, 10) gives 11 indexes; a last below the first gives none.
std::vector<int> Range(int iFirst, int iLast)
{
	std::vector<int> aiOut;
	for (int i = iFirst; i <= iLast; i++) {
		aiOut.push_back(i);
	}
	return aiOut;
}

std::vector<int> Cat(std::vector<int> aiA, const std::vector<int> &aiB)
{
	aiA.insert(aiA.end(), aiB.begin(), aiB.end());
	return aiA;
}

std::vector<ZEL_UINT32> Zeros(size_t uCount)
{
	return std::vector<ZEL_UINT32>(uCount, 0U);
}

// Each pair is an index and its new value. The index has to lie within auWords, 0 to 31 for
// Zeros(32), since operator[] does not check it.
std::vector<ZEL_UINT32> With(std::vector<ZEL_UINT32> auWords, std::initializer_list<std::pair<int, ZEL_UINT32>> asSet)
{
	for (const auto &sSet : asSet) {
		auWords[static_cast<size_t>(sSet.first)] = sSet.second;
	}
	return auWords;
}

const std::vector<TYPE_CASE> &TypeCases()
{
	static const std::vector<TYPE_CASE> s_asCases = {
	    // Float: bDestMod, then the modifiers of the two arguments only.
	    {IFADD, Zeros(21), Range(0, 10), Range(11, 20), {}},
	    // 8/16-bit integers: the modifiers first, then bDestMod.
	    {IUADD8, Zeros(21), Cat(Range(1, 10), {0}), Range(11, 20), {}},
	    {IUADD16, Zeros(21), Cat(Range(1, 10), {0}), Range(11, 20), {}},
	    {IADD64, Zeros(21), Range(0, 20), {}, {}},
	    {ISMP,
	     With(Zeros(32), {{5, 4}, {6, 5}, {7, 3}, {16, 1}, {18, X}, {19, X}, {20, X}, {21, X}}),
	     {0, 1, 2, 5, 8, 10, 26, 29, 14, 9, 6, 7, 15, 16, 17, 13, 30, 31, LIST, 22, 23, 25},
	     {3, 4, 11, 12, 27, 28, 24},
	     {}},
	    {ILD,
	     With(Zeros(18), {{0, X}, {1, X}, {2, X}, {3, X}, {4, U}, {13, U}, {14, X}, {15, X}, {16, X}, {17, X}}),
	     {6, 7, 8, LIST, 9, 10, 12, 4},
	     {5, 11, 13},
	     {}},
	    {ILOADCONST, Zeros(4), {1, 0, 2, 3}, {}, {}},
	    {IEMIT, {0, U}, {0, 1}, {}, {}},
	    {IEMIT163, {0}, {0}, {}, {}},
	    {IUNPCK, {0, 0, 0, 0, U}, {1, 3, 2, 4, 0}, {}, {}},
	    {IMOVHW, {1, 0, U, 0, X, X, X, X, 0, 0, 96, U}, {0, 1, LIST, 8, 9, 3, 2, 10, 11}, {}, {}},
	    {IPCKF16F32, {U, 15, 0}, {0, 1, 2}, {}, {}},
	    {IPCK, {U, 1, 0, 0}, {2, 3, 0, 1}, {}, {}},
	    {IPROGPACK, {1}, {0}, {}, {}},
	    {ILDARR, {U, U, 0}, {1, 0, 2}, {}, {}},
	    {ILOCK, {0}, {0}, {}, {}},
	    // A PHI record is never compared or copied; its list links are tested below.
	    {IPHI, {15, 0, X, X, X, X, X, X}, {}, {0, 1}, {}, false},
	    {IMOVPRED, {0}, {0}, {}, {}},
	    {IELEMMOV, {0, 0, 15}, {1, 0, 2}, {}, {}},
	    {IFITERATION, {0, 0, 0, 0, 1, 0, 0}, {0, 1, 2, 5}, {3, 4, 6}, {}},
	    {IFITERATIONP, {0, 0, 1, 0, 1, 0, 0}, {0, 1, 2, 5}, {3, 4, 6}, {}},
	    {IMOVC_I8, {0}, {0}, {}, {}},
	    {IFCOMP, Zeros(11), Range(0, 10), {}, {}},
	    {IISPFEEDBACK, Zeros(4), {1, 0, 2, 3}, {}, {}},
	    {IISP243, {U, 0, X, X, X, X}, {0, 1, LIST}, {}, {}, true, false, true},
	    // IIDF: w0 and the list travel, nothing else.
	    {IIDF, {0, 0, X, X, X, X, 0, 0, 0, 0}, {0, 6, 7, LIST}, {1, 8, 9}, {0, LIST}, false},
	    {IMEMATOM,
	     {0, 0, X, X, X, X, 0, 0, 0, 0, 0, 0, X, X},
	     {LIST, 6, 7, 9, 0, 10, 11},
	     {1, 8},
	     {LIST, 6, 7, 8, 9, 10, 11, 0},
	     false},
	    {IBREAK, {0}, {}, {0}, {}, true, true, false},
	    {ISIDEEFFECTMARK, {0}, {0}, {}, {}},
	    {ISHADERGROUP, {5}, {0}, {}, {}},
	    {IFSIN, {0, 0, 0, 0, 0, 0, 2, 2, 0, 15}, Range(0, 9), {}, {}},
	    {ICNDST, {0, 0, U}, {0, 1, 2}, {}, {}},
	    {IIDXLOAD, {4, 1, X, X, X, X, 0, 12, 0, 0, 0, 0}, {1, 0, 6, 7, 10, LIST, 8, 9}, {11}, {}},
	    {ILMREAD, {X, X, X, X}, {LIST}, {}, {}},
	    {ILMATOM, {0, 0, X, X, X, X}, {0, 1, LIST}, {}, {}},
	    {IGROUP14, Zeros(6), {0, 1, 4, 5}, {2, 3}, {}},
	    // Barriers: the list and the cache mode travel; w9 is padding.
	    {IMEMBARRIER, {X, X, X, X, 0, 0, 1, 0, 0, 0}, {LIST, 4, 5, 6, 7, 8}, {9}, {LIST, 6}, false},
	    {ILFENCE, {X, X, X, X, 0, 0, 1, 0, 0, 0}, {LIST, 4, 5, 6, 7, 8}, {9}, {LIST, 6}, false},
	    {IFRCP, {0, 0, 0, 0, 0, 2, 2, 0, 15}, Range(0, 8), {}, {}},
	    {IINTHW,
	     With(Zeros(32), {{22, U}, {23, U}, {27, 12}, {29, U}}),
	     Cat({20, 22, 23, 24, 25, 21, 26, 30, 27, 28, 29, 31}, Range(0, 19)),
	     {},
	     {}},
	    // The live-byte masks take no part; w28 (the select stage) does.
	    {IFOP, With(Zeros(32), {{4, 2}, {11, 2}, {18, 2}, {29, 15}, {30, 15}, {31, 15}}), Range(0, 28), {29, 30, 31}, {}},
	    {IPSB_BLEND, Zeros(16), {0, 1, 4, 5, 8, 9, 6, 7, 10, 11, 2, 3, 12, 13, 14}, {15}, {}},
	    {IPOUTWRITE, {0}, {0}, {}, {}},
	    {IBR, {7, U}, {}, {0, 1}, {}, true, true, true},
	    {IGROUPBITWISE,
	     {U, U, U, U, 2, U, U, U, U, 4, U, 0, 0, 0, 0, 0, 0, 2, 4, 8, 2, 2, 0},
	     Cat(Range(0, 12), Range(17, 22)),
	     Range(13, 16),
	     {}},
	    {IPREDCOMBINE, Zeros(3), {0, 1, 2}, {}, {}},
	    {ICTRL147, Zeros(4), {0, 1}, {2, 3}, {}},
	    {IUDOT8, {0}, {0}, {}, {}},
	    // IMOV's live bytes never make two moves different.
	    {IMOV, {15}, {}, {0}, {}},
	    {IDOT_INTRIN, {U, 0, X, X, X, X, 0, 0}, {0, LIST, 6, 7}, {1}, {}},
	};
	return s_asCases;
}

// Gives writable words even for a const instruction, since only the pointer to the record is const
// there. Indexes must stay within the record of the instruction's type, whose length in words is
// that of the row's auInit.
ZEL_UINT32 *Words(const INST *psInst)
{
	return static_cast<ZEL_UINT32 *>(psInst->u.pvRecord);
}

// The opcode must be a real one, as it indexes the table directly; PairChecksAbortWithTheirTexts
// therefore breaks only the partner's opcode, not that of the instruction passed here.
ZOR_INST_TYPE TypeOf(const INST *psInst)
{
	return g_psInstDesc[psInst->eOpcode].eType;
}

std::string Describe(const TYPE_CASE &sCase)
{
	return "opcode " + std::to_string(sCase.eOpcode) + " type " + std::to_string(g_psInstDesc[sCase.eOpcode].eType);
}

class InstTypesTest : public PooledStateTest {
protected:
	// With this flag an instruction allocated without a template gets an internal source position,
	// so the tests do not depend on the current line.
	void SetUp() override { psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED; }

	// Leaves garbage in the pools' free lists, so that records that are not
	// cleared show it.
	void DirtyPools()
	{
		Ok([&] {
			// All eight blocks of a size are held before any is given back, so eight different
			// blocks get dirtied rather than one block eight times.
			for (ZEL_UINT32 uSize : {16U, 32U, 48U, 128U, 256U}) {
				void *apvBlocks[8];
				for (void *&pvBlock : apvBlocks) {
					pvBlock = ZorAlloc(psState, uSize);
					std::memset(pvBlock, 0xCC, uSize);
				}
				for (void *&pvBlock : apvBlocks) {
					ZorFree(psState, &pvBlock, uSize);
				}
			}
		});
	}

	// SetOpcode is what installs the record of the type, so the record may be read only after it.
	INST *NewInst(IOPCODE eOpcode)
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = AllocateInst(psState, nullptr);
			SetOpcode(psInst, eOpcode);
		});
		return psInst;
	}

	// Hides the global function of the same name inside the class, so the global one needs the
	// leading :: here.
	void SetOpcode(INST *psInst, IOPCODE eOpcode) { ::SetOpcode(psState, psInst, eOpcode); }

	void Free(INST *psInst)
	{
		Ok([&] { FreeInst(psState, psInst); });
	}

	ZEL_INT32 Compare(const INST *psA, const INST *psB)
	{
		// 99 is no comparison result, so a body that did not complete cannot pass for -1, 0 or 1.
		ZEL_INT32 iResult = 99;
		Ok([&] { iResult = g_asInstType[TypeOf(psA)].pfCompareInst(psState, psA, psB); });
		return iResult;
	}

	void Copy(INST *psDest, const INST *psSrc)
	{
		// The source's type alone picks the handler. psDest must already hold a record of the same
		// type, though its opcode may differ, as with the two switch opcodes.
		Ok([&] { g_asInstType[TypeOf(psSrc)].pfCopyInst(psState, psDest, psSrc); });
	}

	// One step of a comparison order made larger (or left as initialised).
	void SetHigh(INST *psInst, int iWord, ZEL_UINT32 uValue = 6)
	{
		// A list cannot be given a value, so uValue is ignored and one dependency is added, which
		// makes this list longer by one than the untouched list of the other instruction.
		if (iWord == LIST) {
			Ok([&] { AddMemDep(psState, psInst, 3, 7); });
		} else {
			Words(psInst)[iWord] = uValue;
		}
	}

	void SetLow(INST *psInst, int iWord)
	{
		// A list is left alone, because the entry added by SetHigh already puts the other side
		// above it; 5 lies just under SetHigh's default of 6.
		if (iWord != LIST) {
			Words(psInst)[iWord] = 5;
		}
	}
};

// Every word of every record is accounted for, once.
TEST(InstTypeCases, TablesCoverEveryWordOnce)
{
	for (const TYPE_CASE &sCase : TypeCases()) {
		// A multiset keeps duplicates, so a word listed twice counts 2 and fails instead of
		// merging into one.
		std::multiset<int> sSeen;
		for (int iWord : sCase.aiCompared) {
			sSeen.insert(iWord);
		}
		for (int iWord : sCase.aiUncompared) {
			sSeen.insert(iWord);
		}
		for (size_t uWord = 0; uWord < sCase.auInit.size(); uWord++) {
			size_t uCount = sSeen.count(static_cast<int>(uWord));
			EXPECT_EQ(uCount, sCase.auInit[uWord] == X ? 0U : 1U) << Describe(sCase) << " word " << uWord;
		}
		EXPECT_LE(sSeen.count(LIST), 1U) << Describe(sCase);
		// Catches indexes the loop cannot see: index 21 in a row of 21 words would raise the left
		// side above the count of checked words.
		EXPECT_EQ(sSeen.size() - sSeen.count(LIST),
		          static_cast<size_t>(std::count_if(sCase.auInit.begin(), sCase.auInit.end(),
		                                            [](ZEL_UINT32 u) { return u != X; })))
		    << Describe(sCase);
	}
}

TEST_F(InstTypesTest, InitialValuesOverDirtyPoolMemory)
{
	for (const TYPE_CASE &sCase : TypeCases()) {
		// Repeated for every row, because the records freed by earlier rows may have left clean
		// memory in the pools.
		DirtyPools();
		INST *psInst = NewInst(sCase.eOpcode);
		ASSERT_NE(psInst->u.pvRecord, nullptr) << Describe(sCase);
		for (size_t uWord = 0; uWord < sCase.auInit.size(); uWord++) {
			if (sCase.auInit[uWord] != X) {
				EXPECT_EQ(Words(psInst)[uWord], sCase.auInit[uWord]) << Describe(sCase) << " word " << uWord;
			}
		}
		Free(psInst);
	}
}

TEST_F(InstTypesTest, CompareFollowsEachTypesOrder)
{
	for (const TYPE_CASE &sCase : TypeCases()) {
		if (sCase.bCompareAborts) {
			continue;
		}
		SCOPED_TRACE(Describe(sCase));
		auto fnWithPair = [&](auto fnBody) {
			INST *psA = NewInst(sCase.eOpcode);
			INST *psB = NewInst(sCase.eOpcode);
			fnBody(psA, psB);
			Free(psA);
			Free(psB);
		};

		// Their global ids differ, so the result also shows that identity plays no part in the
		// comparison.
		fnWithPair([&](INST *psA, INST *psB) { EXPECT_EQ(Compare(psA, psB), 0); });

		// Each compared step decides with its own sign...
		for (int iWord : sCase.aiCompared) {
			fnWithPair([&](INST *psA, INST *psB) {
				SetLow(psA, iWord);
				SetHigh(psB, iWord);
				EXPECT_EQ(Compare(psA, psB), -1) << "word " << iWord;
				EXPECT_EQ(Compare(psB, psA), 1) << "word " << iWord;
			});
		}
		// ...and before the next one in the order.
		for (size_t uStep = 0; uStep + 1 < sCase.aiCompared.size(); uStep++) {
			// The two words disagree on purpose: for IUADD8 the step from word 10 to word 0 makes
			// A larger in word 10 and B in word 0, and the result 1 shows that word 10 decides.
			int iFirst = sCase.aiCompared[uStep];
			int iSecond = sCase.aiCompared[uStep + 1];
			fnWithPair([&](INST *psA, INST *psB) {
				SetHigh(psA, iFirst);
				SetLow(psB, iFirst);
				SetLow(psA, iSecond);
				SetHigh(psB, iSecond);
				EXPECT_EQ(Compare(psA, psB), 1) << "words " << iFirst << " before " << iSecond;
				EXPECT_EQ(Compare(psB, psA), -1) << "words " << iFirst << " before " << iSecond;
			});
		}
		// Values are unsigned: all ones is the largest.
		if (!sCase.aiCompared.empty() && sCase.aiCompared[0] != LIST) {
			// This sets 5 against all ones: a signed comparison would read the latter as -1 and
			// return 1 instead.
			fnWithPair([&](INST *psA, INST *psB) {
				SetLow(psA, sCase.aiCompared[0]);
				SetHigh(psB, sCase.aiCompared[0], U);
				EXPECT_EQ(Compare(psA, psB), -1);
			});
		}
		for (int iWord : sCase.aiUncompared) {
			fnWithPair([&](INST *psA, INST *psB) {
				// Exclusive or with a nonzero value changes the word whatever it held, ZOR_UNDEF
				// included.
				Words(psB)[iWord] ^= 0x77U;
				EXPECT_EQ(Compare(psA, psB), 0) << "word " << iWord;
			});
		}
	}
}

TEST_F(InstTypesTest, CopyCarriesItsWordsAndComparesEqual)
{
	for (const TYPE_CASE &sCase : TypeCases()) {
		if (sCase.bCopyAborts) {
			continue;
		}
		SCOPED_TRACE(Describe(sCase));
		std::set<int> sCopied(sCase.aiCopied.begin(), sCase.aiCopied.end());
		bool bHasList = false;
		for (int iWord : sCase.aiCompared) {
			// The comparison order is used to tell whether the record has a list, since auInit
			// marks list words and other pointers alike with X.
			bHasList |= iWord == LIST;
		}
		if (sCase.bCopyAll) {
			for (size_t uWord = 0; uWord < sCase.auInit.size(); uWord++) {
				if (sCase.auInit[uWord] != X) {
					sCopied.insert(static_cast<int>(uWord));
				}
			}
			if (bHasList) {
				sCopied.insert(LIST);
			}
		}

		INST *psSrc = NewInst(sCase.eOpcode);
		INST *psDest = NewInst(sCase.eOpcode);
		for (int iWord : sCopied) {
			// The value names its word, 0x105 for word 5, so a word copied to the wrong place is
			// noticed. For LIST the value is ignored.
			SetHigh(psSrc, iWord, 0x100U + static_cast<ZEL_UINT32>(iWord));
		}
		Copy(psDest, psSrc);

		for (size_t uWord = 0; uWord < sCase.auInit.size(); uWord++) {
			if (sCase.auInit[uWord] == X) {
				continue;
			}
			ZEL_UINT32 uExpected = sCopied.count(static_cast<int>(uWord)) != 0 ? 0x100U + static_cast<ZEL_UINT32>(uWord)
			                                                                  : sCase.auInit[uWord];
			EXPECT_EQ(Words(psDest)[uWord], uExpected) << "word " << uWord;
		}
		if (bHasList) {
			const INST_MEMDEPS *psSrcDeps = nullptr;
			const INST_MEMDEPS *psDestDeps = nullptr;
			Ok([&] {
				psSrcDeps = GetMemDeps(psState, psSrc);
				psDestDeps = GetMemDeps(psState, psDest);
			});
			ASSERT_EQ(psDestDeps->uCount, psSrcDeps->uCount);
			// Owned memory is duplicated, never shared.
			if (psSrcDeps->uCount > 0) {
				EXPECT_NE(psDestDeps->asBuffers, psSrcDeps->asBuffers);
				EXPECT_EQ(std::memcmp(psDestDeps->asBuffers, psSrcDeps->asBuffers,
				                      psSrcDeps->uCount * sizeof(INST_MEMDEP)),
				          0);
			}
		}
		if (!sCase.bCompareAborts) {
			// Holds for partial copies too: IIDF compares words 6 and 7 without copying them, but
			// the source never had them changed, so both sides still hold 0.
			EXPECT_EQ(Compare(psSrc, psDest), 0);
		}
		// Both lists are released on their own (the fixture checks for leaks).
		Free(psSrc);
		Free(psDest);
	}
}

TEST_F(InstTypesTest, OperationsThatTheTypeForbidsAbortWithoutExpression)
{
	// An abort with an expression prints ": expression ***" after the message; here the stars
	// follow the message directly, which shows that none was printed.
	const std::string sNoExpr = std::string(QXRTalvernGetErrorString(TV_ERR_INTERNAL)) + " ***";
	auto fnExpectBareAbort = [&](const AbortResult &sResult) {
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(sNoExpr), std::string::npos) << sResult.sPrinted;
	};
	for (IOPCODE eOpcode : {IPHAS, IBREAK, IBR}) {
		INST *psA = NewInst(eOpcode);
		fnExpectBareAbort(S.RunCapture([&] { g_asInstType[TypeOf(psA)].pfCompareInst(psState, psA, psA); }));
	}
	for (IOPCODE eOpcode : {IPHAS, IISP243, ILOAD_PHAS_OFFSET, IBR}) {
		INST *psA = NewInst(eOpcode);
		INST *psB = NewInst(eOpcode);
		fnExpectBareAbort(S.RunCapture([&] { g_asInstType[TypeOf(psA)].pfCopyInst(psState, psB, psA); }));
	}
	INST *psInst = NewInst(IMOV);
	const INST_TYPE_DESC &sInvalid = g_asInstType[ZOR_INST_TYPE_INVALID];
	fnExpectBareAbort(S.RunCapture([&] { sInvalid.pfInitInst(psState, psInst); }));
	fnExpectBareAbort(S.RunCapture([&] { sInvalid.pfClearInst(psState, psInst); }));
	fnExpectBareAbort(S.RunCapture([&] { sInvalid.pfCompareInst(psState, psInst, psInst); }));
	fnExpectBareAbort(S.RunCapture([&] { sInvalid.pfCopyInst(psState, psInst, psInst); }));
}

TEST_F(InstTypesTest, TypesThatMustStartWithoutRecordNameTheMember)
{
	struct {
		IOPCODE eOpcode;
		const char *pszText;
	} asCases[] = {
	    {IMOVC_I8, "psInst->u.psIntCompare == NULL"}, {IFCOMP, "psInst->u.psFltCompare == NULL"},
	    {IUDOT8, "psInst->u.psDot8 == NULL"},         {IMOV, "psInst->u.psMov == NULL"},
	    {IDOT_INTRIN, "psInst->u.psDot_Intrin == NULL"},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eOpcode);
		// NewInst has already run the init once, so the member is set and a second init has to
		// refuse, which keeps the first record from being lost.
		AbortResult sResult = S.RunCapture([&] { g_asInstType[TypeOf(psInst)].pfInitInst(psState, psInst); });
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + sCase.pszText + " ***"), std::string::npos)
		    << sResult.sPrinted;
	}
}

TEST_F(InstTypesTest, TypeWithoutRecordKeepsNone)
{
	INST *psA = NewInst(IPOUTREAD);
	INST *psB = NewInst(IPOUTREAD);
	EXPECT_EQ(psA->u.pvRecord, nullptr);
	// Compare and copy run with a null record on both sides here, so these handlers may not read
	// through it.
	EXPECT_EQ(Compare(psA, psB), 0);
	Copy(psB, psA);
	EXPECT_EQ(psB->u.pvRecord, nullptr);
	Free(psA);
	Free(psB);
}

TEST_F(InstTypesTest, ModifierComparisonStopsAtTheArgumentsAndTheArray)
{
	// Five sources: the fifth has no modifier, and the array ends at four.
	INST *psA = NewInst(IADD64);
	INST *psB = NewInst(IADD64);
	Ok([&] {
		// The number of modifiers compared is the smaller of the argument count and the array's 4:
		// here 5 gives 4, and for the IFADD below 2 gives 2.
		SetArgumentCount(psState, psA, 5);
		SetArgumentCount(psState, psB, 5);
	});
	EXPECT_EQ(Compare(psA, psB), 0);
	psB->u.psModifier->asSrcMod[3].bClamp = 1;
	EXPECT_EQ(Compare(psA, psB), -1);
	psB->u.psModifier->asSrcMod[3].bClamp = 0;

	// An IFADD has two sources: its third and fourth modifiers are not looked at.
	INST *psC = NewInst(IFADD);
	INST *psD = NewInst(IFADD);
	psD->u.psModifier->asSrcMod[2].bNegate = 1;
	psD->u.psModifier->asSrcMod[3].bNegate = 1;
	EXPECT_EQ(Compare(psC, psD), 0);

	Free(psA);
	Free(psB);
	Free(psC);
	Free(psD);

	INST *psE = NewInst(IFADD);
	INST *psF = NewInst(IFMUL);
	Ok([&] { SetArgumentCount(psState, psF, 3); });
	// IFADD has 2 sources and psF now has 3, and the float handler requires equal counts.
	AbortResult sResult = S.RunCapture([&] { g_asInstType[ZOR_INST_TYPE_FLOAT].pfCompareInst(psState, psE, psF); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find(": uArgCount == GetArgumentCount(psInst2) ***"), std::string::npos);
}

TEST_F(InstTypesTest, ComplexMathsLeavesSourceOneUnused)
{
	for (IOPCODE eOpcode : {IFSIN, IFRCP}) {
		INST *psInst = NewInst(eOpcode);
		ASSERT_EQ(GetArgumentCount(psInst), 2U);
		EXPECT_EQ(psInst->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
		Free(psInst);
	}
}

TEST_F(InstTypesTest, FreshSampleDependsOnAnyBufferOfType8)
{
	INST *psInst = NewInst(ISMPGRAD);
	const INST_MEMDEPS *psDeps = &psInst->u.psSmp->sMemDeps;
	ASSERT_EQ(psDeps->uCount, 1U);
	EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 8U);
	EXPECT_EQ(psDeps->asBuffers[0].uBufferNum, ZOR_UNDEF);
	Free(psInst);
}

TEST_F(InstTypesTest, LoadPhaseOffsetsCompareByTheirPartnersGlobalIds)
{
	INST *psPhas1 = NewInst(IPHAS);
	INST *psPhas2 = NewInst(IPHAS);
	INST *psLoad1 = NewInst(ILOAD_PHAS_OFFSET);
	INST *psLoad2 = NewInst(ILOAD_PHAS_OFFSET);
	// Later signs rest on this order, because the loads are ordered by the ids of psPhas1 and
	// psPhas2, not by their own.
	ASSERT_LT(psPhas1->uGlobalId, psPhas2->uGlobalId);
	psPhas1->u.psPhas->psLoadInst = psLoad1;
	// The link is set in both directions, since clearing either side aborts unless its partner
	// points back.
	psLoad1->u.psLoadPHASOffset->psPHASInst = psPhas1;
	psPhas2->u.psPhas->psLoadInst = psLoad2;
	psLoad2->u.psLoadPHASOffset->psPHASInst = psPhas2;
	EXPECT_EQ(Compare(psLoad1, psLoad2), -1);
	EXPECT_EQ(Compare(psLoad2, psLoad1), 1);

	// Freeing one side leaves the other unpaired and valid; unpaired sorts last.
	Free(psPhas2);
	EXPECT_EQ(psLoad2->u.psLoadPHASOffset->psPHASInst, nullptr);
	// psLoad1 still has a partner and psLoad2 has none, so the result stays -1 though for a new
	// reason.
	EXPECT_EQ(Compare(psLoad1, psLoad2), -1);
	Free(psLoad1);
	EXPECT_EQ(psPhas1->u.psPhas->psLoadInst, nullptr);
	INST *psLoad3 = NewInst(ILOAD_PHAS_OFFSET);
	EXPECT_EQ(Compare(psLoad2, psLoad3), 0);

	// Re-opcoding clears the pair the same way.
	psPhas1->u.psPhas->psLoadInst = psLoad3;
	psLoad3->u.psLoadPHASOffset->psPHASInst = psPhas1;
	Ok([&] { SetOpcode(psLoad3, IMOV); });
	EXPECT_EQ(psPhas1->u.psPhas->psLoadInst, nullptr);

	Free(psPhas1);
	Free(psLoad2);
	Free(psLoad3);
}

TEST_F(InstTypesTest, ClearingASwitchUnpairsItsPartner)
{
	INST *psA = NewInst(ICNDSETLSWITCH);
	INST *psB = NewInst(ICNDLPCSWITCH);
	psA->u.psCndSwitch->psOtherInst = psB;
	psB->u.psCndSwitch->psOtherInst = psA;
	// Equal although both the opcodes and the partners differ: the pair link takes no part in the
	// comparison.
	EXPECT_EQ(Compare(psA, psB), 0);
	Free(psA);
	EXPECT_EQ(psB->u.psCndSwitch->psOtherInst, nullptr);
	INST *psC = NewInst(ICNDSETLSWITCH);
	// Allowed because psB lost its partner when psA was freed and psC never had one;
	// PairedSwitchesAreNeverCopied shows the refusals.
	Copy(psC, psB);
	Free(psB);
	Free(psC);
}

// Gives the address of the field that holds the partner, so that a caller can set it for any of
// the three paired types. The default case stands for the switches: another type would be read
// through the wrong member of the union.
INST **PartnerSlot(INST *psInst)
{
	switch (TypeOf(psInst)) {
	case ZOR_INST_TYPE_PHAS:
		return &psInst->u.psPhas->psLoadInst;
	case ZOR_INST_TYPE_LOADPHASOFFSET:
		return &psInst->u.psLoadPHASOffset->psPHASInst;
	default:
		return &psInst->u.psCndSwitch->psOtherInst;
	}
}

TEST_F(InstTypesTest, PairChecksAbortWithTheirTexts)
{
	struct {
		IOPCODE eInst;
		IOPCODE ePartner;
		bool bOpcodeOutOfRange;
		const char *pszText;
	} asCases[] = {
	    // A partner that does not point back.
	    {IPHAS, ILOAD_PHAS_OFFSET, false, "psLoadInst->u.psLoadPHASOffset->psPHASInst == psInst"},
	    {ILOAD_PHAS_OFFSET, IPHAS, false, "psPHASInst->u.psPhas->psLoadInst == psInst"},
	    {ICNDSETLSWITCH, ICNDLPCSWITCH, false, "psOtherInst->u.psCndSwitch->psOtherInst == psInst"},
	    // A partner of another type.
	    {IPHAS, IMOV, false, "g_psInstDesc[psLoadInst->eOpcode].eType == ZOR_INST_TYPE_LOADPHASOFFSET"},
	    {ILOAD_PHAS_OFFSET, IMOV, false, "g_psInstDesc[psPHASInst->eOpcode].eType == ZOR_INST_TYPE_PHAS"},
	    {ICNDSETLSWITCH, IMOV, false, "g_psInstDesc[psOtherInst->eOpcode].eType == ZOR_INST_TYPE_CNDSWITCH"},
	    // A partner whose opcode is no opcode: checked before the table is read.
	    {IPHAS, IMOV, true, "psLoadInst->eOpcode < ARRAY_SIZE(g_psInstDesc)"},
	    {ILOAD_PHAS_OFFSET, IMOV, true, "psPHASInst->eOpcode < ARRAY_SIZE(g_psInstDesc)"},
	    {ICNDSETLSWITCH, IMOV, true, "g_psInstDesc[psOtherInst->eOpcode].eType == ZOR_INST_TYPE_CNDSWITCH"},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = NewInst(sCase.eInst);
		INST *psPartner = NewInst(sCase.ePartner);
		*PartnerSlot(psInst) = psPartner;
		// Done after both instructions are built, because NewInst needs a valid opcode. For a
		// switch the type text is expected even then, unlike the range text of the other two.
		if (sCase.bOpcodeOutOfRange) {
			psPartner->eOpcode = static_cast<IOPCODE>(IOPCODE_MAX);
		}
		// Only one direction was linked, so the partner's own field is still null and the first
		// three rows fail the point-back check.
		AbortResult sResult = S.RunCapture([&] { g_asInstType[TypeOf(psInst)].pfClearInst(psState, psInst); });
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + sCase.pszText + " ***"), std::string::npos)
		    << sResult.sPrinted;
	}
}

TEST_F(InstTypesTest, PairedSwitchesAreNeverCopied)
{
	INST *psSrc = NewInst(ICNDSETLSWITCH);
	INST *psDest = NewInst(ICNDSETLSWITCH);
	const INST_TYPE_DESC &sType = g_asInstType[ZOR_INST_TYPE_CNDSWITCH];
	psSrc->u.psCndSwitch->psOtherInst = psDest;
	AbortResult sResult = S.RunCapture([&] { sType.pfCopyInst(psState, psDest, psSrc); });
	EXPECT_NE(sResult.sPrinted.find(": psSrcInst->u.psCndSwitch->psOtherInst == NULL ***"), std::string::npos);
	// The source has to be unpaired again, so that the destination's check is the one that fires.
	psSrc->u.psCndSwitch->psOtherInst = nullptr;
	psDest->u.psCndSwitch->psOtherInst = psSrc;
	sResult = S.RunCapture([&] { sType.pfCopyInst(psState, psDest, psSrc); });
	EXPECT_NE(sResult.sPrinted.find(": psDestInst->u.psCndSwitch->psOtherInst == NULL ***"), std::string::npos);
}

// A block of a graph of a function, without the block code: the records only
// read and count through these links.
struct FAKE_BLOCK {
	FUNC sFunc = {};
	CODEBLOCK sBlock = {};

	FAKE_BLOCK()
	{
		// Completes the path psBlock->psOwner->psFunc that call counting follows. The object holds
		// pointers into itself, so a copy would still point to the original.
		sFunc.sCfg.psFunc = &sFunc;
		sBlock.psOwner = &sFunc.sCfg;
	}
};

std::vector<INST *> PhiList(const CODEBLOCK *psBlock)
{
	std::vector<INST *> apsOut;
	// The entries lie inside the PHI records, so PhiListEntryInst has to go from an entry back to
	// its instruction. Only psNext is followed; callers check the tail on their own.
	for (ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		apsOut.push_back(PhiListEntryInst(psEntry));
	}
	return apsOut;
}

TEST_F(InstTypesTest, PhiJoinsItsBlocksListInGlobalIdOrder)
{
	FAKE_BLOCK sFake;
	INST *apsInsts[4];
	for (INST *&psInst : apsInsts) {
		psInst = NewInst(IMOV);
		// Set while the opcode is still IMOV: joining the block's list happens in SetOpcode, which
		// needs the block by then.
		psInst->psBlock = &sFake.sBlock;
	}
	// Made PHIs out of creation order; equal ids cannot occur, so order is by id alone.
	for (int iIdx : {2, 0, 3, 1}) {
		// The list grows as 2, then 0 2, then 0 2 3, then 0 1 2 3, so inserts at the head, the
		// tail and the middle are all tried.
		Ok([&] { SetOpcode(apsInsts[iIdx], IPHI); });
	}
	EXPECT_EQ(PhiList(&sFake.sBlock), (std::vector<INST *>{apsInsts[0], apsInsts[1], apsInsts[2], apsInsts[3]}));
	EXPECT_EQ(sFake.sBlock.sPHIInstList.psTail, &apsInsts[3]->u.psPhi->sListEntry);

	// Leaving IPHI takes it off the list, head and tail included.
	Ok([&] { SetOpcode(apsInsts[0], IMOV); });
	Ok([&] { SetOpcode(apsInsts[3], IMOV); });
	EXPECT_EQ(PhiList(&sFake.sBlock), (std::vector<INST *>{apsInsts[1], apsInsts[2]}));
	EXPECT_EQ(sFake.sBlock.sPHIInstList.psTail, &apsInsts[2]->u.psPhi->sListEntry);

	// A PHI that its block already took off the list (as removing it does) clears cleanly.
	RemoveFromListFixItrs(&sFake.sBlock.sPHIInstList, &apsInsts[1]->u.psPhi->sListEntry);
	// The record is already off the list, so clearing it may not unlink it a second time;
	// apsInsts[2] must remain as the only entry.
	Ok([&] { SetOpcode(apsInsts[1], IMOV); });
	EXPECT_EQ(PhiList(&sFake.sBlock), (std::vector<INST *>{apsInsts[2]}));

	// A PHI made outside a block is on no list.
	INST *psLoose = NewInst(IPHI);
	EXPECT_EQ(psLoose->u.psPhi->psInst, psLoose);
	EXPECT_EQ(psLoose->u.psPhi->sListEntry.psPrev, nullptr);
	EXPECT_EQ(psLoose->u.psPhi->sListEntry.psNext, nullptr);
	Free(psLoose);

	Ok([&] { SetOpcode(apsInsts[2], IMOV); });
	EXPECT_EQ(sFake.sBlock.sPHIInstList.psHead, nullptr);
	EXPECT_EQ(sFake.sBlock.sPHIInstList.psTail, nullptr);
	for (INST *psInst : apsInsts) {
		// FreeInst aborts while psBlock is set, so the instruction is detached first.
		psInst->psBlock = nullptr;
		Free(psInst);
	}
}

TEST_F(InstTypesTest, PhiWithForeignBackPointerAborts)
{
	INST *psA = NewInst(IPHI);
	INST *psB = NewInst(IPHI);
	psA->u.psPhi->psInst = psB;
	AbortResult sResult = S.RunCapture([&] { FreeInst(psState, psA); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find(": psInst->u.psPhi->psInst == psInst ***"), std::string::npos);
}

TEST_F(InstTypesTest, CallsCountInTheirBlockAndFunctionAcrossOpcodeChanges)
{
	FAKE_BLOCK sFake;
	INST *psInst = NewInst(IMOV);
	psInst->psBlock = &sFake.sBlock;
	Ok([&] { SetOpcode(psInst, ICALL); });
	EXPECT_EQ(sFake.sBlock.uCallCount, 1U);
	EXPECT_EQ(sFake.sFunc.uCallCount, 1U);
	// Setting ICALL again must leave as many removals as additions, or the counts would drift from
	// the true number of calls.
	Ok([&] { SetOpcode(psInst, ICALL); });
	EXPECT_EQ(sFake.sBlock.uCallCount, 1U);
	EXPECT_EQ(sFake.sFunc.uCallCount, 1U);
	Ok([&] { SetOpcode(psInst, IMOV); });
	EXPECT_EQ(sFake.sBlock.uCallCount, 0U);
	EXPECT_EQ(sFake.sFunc.uCallCount, 0U);

	// A call outside a block counts nowhere.
	INST *psLoose = NewInst(ICALL);
	EXPECT_EQ(sFake.sBlock.uCallCount, 0U);
	Free(psLoose);

	psInst->psBlock = nullptr;
	Free(psInst);
}

TEST_F(InstTypesTest, FunctionCallCountMustNotGoBelowZero)
{
	FAKE_BLOCK sFake;
	INST *psInst = NewInst(IMOV);
	psInst->psBlock = &sFake.sBlock;
	Ok([&] { SetOpcode(psInst, ICALL); });
	// Just the function's count is falsified; the block's is still 1, so the expected text can
	// come only from the function's check.
	sFake.sFunc.uCallCount = 0;
	AbortResult sResult = S.RunCapture([&] { SetOpcode(psInst, IMOV); });
	EXPECT_NE(sResult.sPrinted.find(": psInst->psBlock->psOwner->psFunc->uCallCount > 0 ***"), std::string::npos)
	    << sResult.sPrinted;
}

TEST_F(InstTypesTest, BlockCallCountMustNotGoBelowZero)
{
	FAKE_BLOCK sFake;
	INST *psInst = NewInst(IMOV);
	psInst->psBlock = &sFake.sBlock;
	Ok([&] { SetOpcode(psInst, ICALL); });
	sFake.sBlock.uCallCount = 0;
	AbortResult sResult = S.RunCapture([&] { SetOpcode(psInst, IMOV); });
	EXPECT_NE(sResult.sPrinted.find(": psInst->psBlock->uCallCount > 0 ***"), std::string::npos) << sResult.sPrinted;
}

TEST_F(InstTypesTest, CallCopyTargetsTheSameFunctionAndComparesByLabel)
{
	FUNC sTargetA = {};
	FUNC sTargetB = {};
	// Described functions are never freed when their last call goes.
	sTargetA.pchDesc = "A";
	sTargetA.uLabel = 7;
	sTargetB.pchDesc = "B";
	sTargetB.uLabel = 3;

	INST *psCallA = NewInst(ICALL);
	INST *psCallB = NewInst(ICALL);
	INST *psCopy = NewInst(ICALL);
	Ok([&] {
		SetCallTarget(psState, psCallA, &sTargetA);
		SetCallTarget(psState, psCallB, &sTargetB);
	});
	// Besides taking over the target pointer, the copy must enter psCopy on the target's call-site
	// list, which the walk below checks.
	Copy(psCopy, psCallA);
	EXPECT_EQ(psCopy->u.psCall->psTarget, &sTargetA);
	EXPECT_EQ(Compare(psCopy, psCallA), 0);
	// The labels decide, 7 against 3, and not the order in which the calls were made.
	EXPECT_EQ(Compare(psCallA, psCallB), 1);
	EXPECT_EQ(Compare(psCallB, psCallA), -1);

	// Both calls are on the target's list; freeing one unlinks it.
	std::set<INST *> sSites;
	for (INST *psSite = sTargetA.psCallSiteHead; psSite != nullptr; psSite = psSite->u.psCall->psNextCallSite) {
		sSites.insert(psSite);
	}
	EXPECT_EQ(sSites, (std::set<INST *>{psCallA, psCopy}));
	Free(psCallA);
	EXPECT_EQ(sTargetA.psCallSiteHead, psCopy);
	EXPECT_EQ(psCopy->u.psCall->psNextCallSite, nullptr);
	Free(psCopy);
	EXPECT_EQ(sTargetA.psCallSiteHead, nullptr);
	Free(psCallB);
	EXPECT_EQ(sTargetB.psCallSiteHead, nullptr);
}

TEST_F(InstTypesTest, LoadStoreSizeStaysUnsetAndLengthComparesLast)
{
	INST *psA = NewInst(IST);
	INST *psB = NewInst(IST);
	EXPECT_EQ(psA->u.psLdSt->uBurstLengthInBytes, ZOR_UNDEF);
	// 8 against 16 goes unseen by CompareLdStParamsNoBurst, while the full comparison falls
	// through to the length and gives -1.
	psA->u.psLdSt->uBurstLengthInBytes = 8;
	psB->u.psLdSt->uBurstLengthInBytes = 16;
	EXPECT_EQ(CompareLdStParamsNoBurst(psA, psB), 0);
	EXPECT_EQ(Compare(psA, psB), -1);
	// The cache mode never decides; persistence does.
	psB->u.psLdSt->uBurstLengthInBytes = 8;
	psB->u.psLdSt->sCacheDetails.eCacheMode = 9;
	EXPECT_EQ(CompareLdStParamsNoBurst(psA, psB), 0);
	psB->u.psLdSt->sCacheDetails.ePersistence = 1;
	EXPECT_EQ(CompareLdStParamsNoBurst(psA, psB), -1);
	Free(psA);
	Free(psB);
}

TEST_F(InstTypesTest, DependencyListsCompareByCountThenEntries)
{
	INST *psA = NewInst(ILMREAD);
	INST *psB = NewInst(ILMREAD);
	Ok([&] {
		// The first entries are (3, 9) and (4, 0): type 3 is below 4, so the result is -1 although
		// index 9 is above 0.
		AddMemDep(psState, psA, 3, 9);
		AddMemDep(psState, psB, 4, 0);
	});
	// Buffer type before index.
	EXPECT_EQ(Compare(psA, psB), -1);
	// psA now has two entries to one, and the longer list is larger whatever its entries are.
	Ok([&] { AddMemDep(psState, psA, 7, 1); });
	EXPECT_EQ(Compare(psA, psB), 1);
	Ok([&] { AddMemDep(psState, psB, 7, 1); });
	EXPECT_EQ(Compare(psA, psB), -1);
	INST *psC = NewInst(ILMREAD);
	Ok([&] {
		AddMemDep(psState, psC, 3, 10);
		AddMemDep(psState, psC, 7, 1);
	});
	EXPECT_EQ(Compare(psA, psC), -1);
	Free(psA);
	Free(psB);
	Free(psC);
}

// The first four fields are the input, and the last three are what the new record should hold.
struct POLICY_CASE {
	IOPCODE eOpcode;
	bool bOpenCL;
	bool bPolicy;
	TALVERN_MEMORY_CACHE_POLICY sPolicy;
	bool bKeepsPolicy;
	// For a kept policy, mode 0 gives 0 and mode 1 gives 1, except that loads and stores with mode
	// 1 and sub-mode 1 give 2.
	ZEL_UINT32 ePersistence;
	// The base cache mode plus 1 where the policy covers the access, so 4 becomes 5, and 0 where
	// it does not.
	ZEL_UINT32 eCacheMode;
};

TEST_F(InstTypesTest, CachePolicyOfTheParameterBlock)
{
	// {mode, sub-mode, base cache mode, loads, stores, atomics}
	const POLICY_CASE asCases[] = {
	    {ILD, true, true, {0, 0, 4, 1, 0, 0}, true, 0, 5},
	    {ILD, true, true, {1, 0, 4, 1, 0, 0}, true, 1, 5},
	    {ILD, true, true, {1, 1, 2, 1, 0, 0}, true, 2, 3},
	    // Unknown modes drop the policy but still set the cache mode.
	    {ILD, true, true, {1, 2, 4, 1, 0, 0}, false, 0, 5},
	    {ILD, true, true, {2, 0, 6, 1, 0, 0}, false, 0, 7},
	    {ILD, true, true, {0, 0, 4, 0, 1, 1}, false, 0, 0},
	    {IST, true, true, {1, 1, 0, 0, 1, 0}, true, 2, 1},
	    {IST, true, true, {1, 1, 0, 1, 0, 1}, false, 0, 0},
	    // Only ILD and IST of the load/store type take it.
	    {ILDFLAT, true, true, {0, 0, 4, 1, 1, 1}, false, 0, 0},
	    {ILD, false, true, {0, 0, 4, 1, 1, 1}, false, 0, 0},
	    {ILD, true, false, {}, false, 0, 0},
	    // Atomics: no sub-mode test.
	    {IMEMATOM, true, true, {0, 3, 4, 0, 0, 1}, true, 0, 5},
	    {IMEMATOM, true, true, {1, 7, 4, 0, 0, 1}, true, 1, 5},
	    {IMEMATOM, true, true, {3, 0, 1, 0, 0, 1}, false, 0, 2},
	    {IMEMATOM, true, true, {0, 0, 4, 1, 1, 0}, false, 0, 0},
	    {IMEMATOM, false, true, {0, 0, 4, 1, 1, 1}, false, 0, 0},
	};
	TALVERN_COMPILE_PARAMS sParams = {};
	for (const POLICY_CASE &sCase : asCases) {
		// The record keeps a pointer to the policy and not a copy, so this object must outlive the
		// instruction.
		TALVERN_MEMORY_CACHE_POLICY sPolicy = sCase.sPolicy;
		sParams.psMemoryCachePolicy = sCase.bPolicy ? &sPolicy : nullptr;
		// The state must be prepared before NewInst, because the policy is read while the record
		// is initialised.
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags = sCase.bOpenCL ? TV_OPENCL : 0U;

		INST *psInst = NewInst(sCase.eOpcode);
		const TALVERN_MEMORY_CACHE_POLICY *psKept;
		const MEM_CACHE_DETAILS *psDetails;
		if (sCase.eOpcode == IMEMATOM) {
			psKept = psInst->u.psMemAtomic->psMemoryCachePolicy;
			psDetails = &psInst->u.psMemAtomic->sCacheDetails;
		} else {
			psKept = psInst->u.psLdSt->psMemoryCachePolicy;
			psDetails = &psInst->u.psLdSt->sCacheDetails;
		}
		SCOPED_TRACE(testing::Message() << "opcode " << sCase.eOpcode << " mode " << sPolicy.uPolicyMode << "/"
		                                << sPolicy.uPolicySubMode);
		EXPECT_EQ(psKept, sCase.bKeepsPolicy ? &sPolicy : nullptr);
		EXPECT_EQ(psDetails->ePersistence, sCase.ePersistence);
		EXPECT_EQ(psDetails->eCacheMode, sCase.eCacheMode);
		EXPECT_EQ(psDetails->eLevel, 0U);
		EXPECT_EQ(psDetails->eScope, 0U);
		Free(psInst);
	}
	// sParams is a local, so the state may not point to it after the test.
	psState->psSAOffsets = nullptr;
}

TEST_F(InstTypesTest, LoadStoreCopyDuplicatesTheDwordDebugData)
{
	INST *psSrc = NewInst(IST);
	INST *psDest = NewInst(IST);
	// The debug array has one pointer per dword, 12 / 4 = 3, and its length is worked out from
	// this field, so it has to be set before the copy and the release.
	psSrc->u.psLdSt->uBurstLengthInBytes = 12;
	// Three dwords without debug data: the copy gets an array of its own.
	Ok([&] {
		psSrc->u.psLdSt->apsDwordDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, 3);
		std::memset(psSrc->u.psLdSt->apsDwordDbgData, 0, 3 * sizeof(SRC_DEF_SET_ENTRY *));
	});
	Copy(psDest, psSrc);
	ASSERT_NE(psDest->u.psLdSt->apsDwordDbgData, nullptr);
	EXPECT_NE(psDest->u.psLdSt->apsDwordDbgData, psSrc->u.psLdSt->apsDwordDbgData);
	for (ZEL_UINT32 uDword = 0; uDword < 3; uDword++) {
		EXPECT_EQ(psDest->u.psLdSt->apsDwordDbgData[uDword], nullptr);
	}
	// Each release frees its own array; a shared one would be freed twice.
	Free(psSrc);
	Free(psDest);
}

TEST_F(InstTypesTest, LoadStoreDebugDataNeedsAWholeNumberOfDwords)
{
	INST *psInst = NewInst(IST);
	Ok([&] {
		// The length is left at ZOR_UNDEF, all ones, which gives 3 modulo 4 and so fails the test
		// for whole dwords.
		psInst->u.psLdSt->apsDwordDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, 1);
		psInst->u.psLdSt->apsDwordDbgData[0] = nullptr;
	});
	// Never set: the array's length cannot be known.
	AbortResult sResult = S.RunCapture([&] { FreeInst(psState, psInst); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find(": (psLdSt->uBurstLengthInBytes % LONG_SIZE) == 0 ***"), std::string::npos);
}

} // namespace
