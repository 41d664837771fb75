// The input-language services, used as a driver would: through the public
// header only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "api/talvern.h"

namespace {

// Exercises error names, instruction descriptors, instruction initialisation, the pixel blend word
// and the pack format lookup with fixed expected values. The descriptor tests go from sample rows
// to opcodes outside the table and then to every row. The blend tests build expected records with
// Blend, compare them through SameBlend, and check decoding and encoding against each other. No
// state is shared, so the tests can run in any order.
TEST(ErrorString, NamesEveryCodeAndNothingElse)
{
	// The index is the error code. Code 12 has no name of its own although 13 does, so the gap
	// must stay in place to keep the last entry aligned.
	const char *const apszNames[] = {"TV_OK",
	                                 "TV_ERR_INVALID_OPCODE",
	                                 "TV_ERR_INVALID_DST_REG",
	                                 "TV_ERR_INVALID_SRC_REG",
	                                 "TV_ERR_INVALID_DST_MOD",
	                                 "TV_ERR_INVALID_SRC_MOD",
	                                 "TV_ERR_TOO_MANY_INSTS",
	                                 "TV_ERR_GENERIC",
	                                 "TV_ERR_INTERNAL",
	                                 "TV_ERR_NO_MEMORY",
	                                 "TV_ERR_INVALID_PROG_STRUCT",
	                                 "TV_ERR_INVALID_PROG",
	                                 "Unknown Error",
	                                 "TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED"};
	for (ZEL_UINT32 uCode = 0; uCode < 14; uCode++) {
		EXPECT_STREQ(QXRTalvernGetErrorString(uCode), apszNames[uCode]) << uCode;
	}
	// 14 is the first code after the named ones; the larger values check that nothing wraps back
	// into the table.
	for (ZEL_UINT32 uCode : {14U, 15U, 0x80000000U, 0xFFFFFFFFU}) {
		EXPECT_STREQ(QXRTalvernGetErrorString(uCode), "Unknown Error") << uCode;
	}
}

struct DescRow {
	ZEL_INT32 eOpCode;
	ZEL_UINT32 uNumDests;
	ZEL_UINT32 uNumSrcArgs;
	const char *pszName;
};

TEST(InputInstDesc, SpotRowsHaveTheirCountsAndNames)
{
	// Rows given as bare numbers pin the opcode values as well as the names: 0 is ADD, 181 is MOV
	// and 324 is CACHE_MOD. Names are compared letter for letter, prefix and spelling included.
	const DescRow asRows[] = {
	    {TVOP_ADD, 1, 2, "ADD"},
	    {0, 1, 2, "ADD"},
	    {TVOP_ADD6432, 2, 3, "ADD6432"},
	    {TVOP_SINCOS2, 2, 1, "SINCOS2"},
	    {TVOP_LD2DMS, 1, 8, "LD2DMS"},
	    {TVOP_IMAGE_ATOMIC_CMPXCHG, 1, 9, "IMAGE_ATOMIC_CMPXCHG"},
	    {TVOP_IMAGE_FENCE, 0, 0, "IMAGE_FENCE"},
	    {TVOP_LABEL, 0, 1, "LABEL"},
	    {TVOP_NOP, 0, 0, "NOP"},
	    {181, 1, 1, "MOV"},
	    {TVOP_MEMLD, 1, 8, "MEMLD"},
	    {TVOP_MEMST, 0, 8, "MEMST"},
	    {TVOP_MKFLAT_ADRS_GLOABL, 2, 2, "MKFLAT_ADRS_GLOABL"},
	    {TVOP_MEM_CMPXCHG, 1, 6, "MEM_CMPXCHG"},
	    {TVOP_2DLOAD, 1, 6, "2DLOAD"},
	    {TVOP_PIXEL_BLEND, 1, 5, "PIXEL_BLEND"},
	    {TVOP_TRACE_RAY, 0, 13, "TRACE_RAY"},
	    {311, 0, 4, "TVOP_CALL_SHADER"},
	    {TVOP_END_TRAVERSE_SHADER_COMMITED_HIT, 0, 2, "END_TRAVERSE_SHADER_COMMITED_HIT"},
	    {TVOP_RAY_GET_HITATTRIBUTE_BASE, 2, 1, "RAY_GET_HITATTRIBUTE_BASE"},
	    {324, 0, 0, "CACHE_MOD"},
	};
	for (const DescRow &r : asRows) {
		const INPUT_INST_DESC *psDesc = QXRTalvernGetInputInstDesc(r.eOpCode);
		// Stops the test here, since the lines below read through the pointer.
		ASSERT_NE(psDesc, nullptr) << r.eOpCode;
		EXPECT_EQ(psDesc->uNumDests, r.uNumDests) << r.pszName;
		EXPECT_EQ(psDesc->uNumSrcArgs, r.uNumSrcArgs) << r.pszName;
		EXPECT_STREQ(psDesc->pszName, r.pszName);
	}
	// The last opcode is 324 and the limit 325, so valid opcodes run from 0 to 324. An opcode
	// inserted in the middle would shift the ones after it and break this.
	EXPECT_EQ(TVOP_CACHE_MOD, 324);
	EXPECT_EQ(TVOP_MAXIMUM, 325);
}

TEST(InputInstDesc, OpcodesOutsideTheTableHaveNoRow)
{
	// The cast gives the list a single element type, which the braced loop needs to deduce it.
	for (ZEL_INT32 eOpCode : {-1, static_cast<int>(TVOP_MAXIMUM), TVOP_MAXIMUM + 1, INT32_MIN, INT32_MAX}) {
		EXPECT_EQ(QXRTalvernGetInputInstDesc(eOpCode), nullptr) << eOpCode;
	}
}

TEST(InputInstDesc, EveryRowFitsAnInstruction)
{
	std::set<std::string> names;
	for (ZEL_INT32 eOpCode = 0; eOpCode < TVOP_MAXIMUM; eOpCode++) {
		const INPUT_INST_DESC *psDesc = QXRTalvernGetInputInstDesc(eOpCode);
		ASSERT_NE(psDesc, nullptr);
		EXPECT_LE(psDesc->uNumDests, 2U) << eOpCode;
		EXPECT_LE(psDesc->uNumSrcArgs, TV_MAX_INPUT_SRC_ARGS) << eOpCode;
		ASSERT_NE(psDesc->pszName, nullptr);
		// insert reports false in second when the name is already present, which exposes two
		// opcodes sharing one name.
		EXPECT_TRUE(names.insert(psDesc->pszName).second) << "duplicate name " << psDesc->pszName;
		// Only the largest opcode reads every source slot.
		EXPECT_EQ(psDesc->uNumSrcArgs == TV_MAX_INPUT_SRC_ARGS, eOpCode == TVOP_TRACE_RAY) << eOpCode;
	}
}

TEST(InitInst, ClearsEveryByteAndLeavesNoOpcode)
{
	INPUT_INST sInst;
	// A non-zero fill makes any byte the call fails to clear visible in the comparison below.
	std::memset(&sInst, 0xAB, sizeof(sInst));
	// The first argument merely points to an int, so the call must not use it as a real context.
	int iUnused = 0;
	QXRTalvernInitInst(&iUnused, &sInst);

	EXPECT_EQ(sInst.eOpCode, -1);
	EXPECT_EQ(QXRTalvernGetInputInstDesc(sInst.eOpCode), nullptr);
	INPUT_INST sExpected;
	// Cleared with memset rather than an initialiser so that padding bytes are zero too, as memcmp
	// compares them.
	std::memset(&sExpected, 0, sizeof(sExpected));
	sExpected.eOpCode = -1;
	EXPECT_EQ(std::memcmp(&sInst, &sExpected, sizeof(sInst)), 0);
	EXPECT_EQ(sInst.psNext, nullptr);
	EXPECT_EQ(sInst.sSrcPosition.uSrcLine, 0);

	QXRTalvernInitInst(nullptr, nullptr);
}

// Arguments follow the word from its lowest bit: two operations of three bits, then four pairs of
// a three-bit factor type and a one-bit complement, 22 bits in all.
TALVERN_PIXEL_BLEND Blend(ZEL_UINT32 uColourOp, ZEL_UINT32 uAlphaOp, ZEL_UINT32 uSC, ZEL_UINT32 bSC, ZEL_UINT32 uSA,
                          ZEL_UINT32 bSA, ZEL_UINT32 uDC, ZEL_UINT32 bDC, ZEL_UINT32 uDA, ZEL_UINT32 bDA)
{
	return TALVERN_PIXEL_BLEND{uColourOp, uAlphaOp, {uSC, bSC}, {uSA, bSA}, {uDC, bDC}, {uDA, bDA}};
}

// Compares all ten values at once, which relies on the structure having no padding.
bool SameBlend(const TALVERN_PIXEL_BLEND &a, const TALVERN_PIXEL_BLEND &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(PixelBlend, AllOnesDecodesToEveryFieldFullAndEncodesBack)
{
	TALVERN_PIXEL_BLEND sBlend;
	std::memset(&sBlend, 0xCD, sizeof(sBlend));
	// The result is bit 21, the topmost bit of the word, so it is 1 here.
	EXPECT_EQ(QXRTalvernDecodePixelBlend(0x3FFFFF, &sBlend), 1U);
	EXPECT_TRUE(SameBlend(sBlend, Blend(7, 7, 7, 1, 7, 1, 7, 1, 7, 1)));

	INPUT_REGISTER sReg;
	std::memset(&sReg, 0xCD, sizeof(sReg));
	EXPECT_EQ(QXRTalvernEncodePixelBlendParams(&sReg, &sBlend), &sReg);
	INPUT_REGISTER sExpected;
	std::memset(&sExpected, 0, sizeof(sExpected));
	sExpected.uNum = 0x3FFFFF;
	sExpected.eType = TVREG_TYPE_IMMEDIATE;
	sExpected.u.uSwiz = TVREG_SWIZ_NONE;
	// The whole register is compared, so the encoder must also clear the fields it has no value
	// for.
	EXPECT_EQ(std::memcmp(&sReg, &sExpected, sizeof(sReg)), 0);
	EXPECT_EQ(sReg.eType, 17U);
	EXPECT_EQ(sReg.u.uSwiz, 0x688U);
}

TEST(PixelBlend, FieldsSitAtTheirBits)
{
	struct Case {
		ZEL_UINT32 uWord;
		TALVERN_PIXEL_BLEND sBlend;
	};
	// Each row sets one or two fields, so a misplaced bit shows up in a neighbour. For example
	// 0x2400 is bits 10 and 13: source alpha factor type 1 with its complement set.
	const Case asCases[] = {
	    {0x0, Blend(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
	    {0x5, Blend(5, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
	    {0x18, Blend(0, 3, 0, 0, 0, 0, 0, 0, 0, 0)},
	    {0x200, Blend(0, 0, 0, 1, 0, 0, 0, 0, 0, 0)},
	    {0x1C0, Blend(0, 0, 7, 0, 0, 0, 0, 0, 0, 0)},
	    {0x2400, Blend(0, 0, 0, 0, 1, 1, 0, 0, 0, 0)},
	    {0x8000, Blend(0, 0, 0, 0, 0, 0, 2, 0, 0, 0)},
	    {0x20000, Blend(0, 0, 0, 0, 0, 0, 0, 1, 0, 0)},
	    {0x100000, Blend(0, 0, 0, 0, 0, 0, 0, 0, 4, 0)},
	    {0x200000, Blend(0, 0, 0, 0, 0, 0, 0, 0, 0, 1)},
	    // Source factor one, destination factor zero, both operations ADD.
	    {(0x8U << 6) | (0x8U << 10), Blend(0, 0, 0, 1, 0, 1, 0, 0, 0, 0)},
	};
	for (const Case &c : asCases) {
		TALVERN_PIXEL_BLEND sBlend;
		// Only the 0x200000 row has bit 21 set, so it is the only one expected to return 1.
		EXPECT_EQ(QXRTalvernDecodePixelBlend(c.uWord, &sBlend), (c.uWord >> 21) & 1U) << std::hex << c.uWord;
		EXPECT_TRUE(SameBlend(sBlend, c.sBlend)) << std::hex << c.uWord;
		INPUT_REGISTER sReg;
		QXRTalvernEncodePixelBlendParams(&sReg, &c.sBlend);
		EXPECT_EQ(sReg.uNum, c.uWord);
	}
}

TEST(PixelBlend, EveryWordSurvivesARoundTripAndHighBitsAreIgnored)
{
	// The step samples 4207 of the roughly four million words; being odd, it also keeps the low
	// bits changing.
	for (ZEL_UINT32 uWord = 0; uWord < (1U << 22); uWord += 997) {
		TALVERN_PIXEL_BLEND sBlend;
		TALVERN_PIXEL_BLEND sHigh;
		QXRTalvernDecodePixelBlend(uWord, &sBlend);
		// Sets bits 22 to 31, which lie above the blend word and must not affect any field.
		QXRTalvernDecodePixelBlend(uWord | 0xFFC00000U, &sHigh);
		ASSERT_TRUE(SameBlend(sBlend, sHigh)) << uWord;
		INPUT_REGISTER sReg;
		QXRTalvernEncodePixelBlendParams(&sReg, &sBlend);
		ASSERT_EQ(sReg.uNum, uWord);
	}
}

TEST(PixelBlend, OutOfRangeFieldsDoNotSpillIntoTheirNeighbours)
{
	// Each field keeps to its own bits: 9 is an operation of 1, a complement of 2 is clear.
	TALVERN_PIXEL_BLEND sBlend = Blend(9, 0xF, 0xA, 2, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFF8, 3);
	INPUT_REGISTER sReg;
	QXRTalvernEncodePixelBlendParams(&sReg, &sBlend);
	TALVERN_PIXEL_BLEND sBack;
	QXRTalvernDecodePixelBlend(sReg.uNum, &sBack);
	// Each value is cut to its width: 9 becomes 1, 0xF becomes 7, 0xA becomes 2, and 0xFFFFFFF8
	// becomes 0. Complements keep only their lowest bit, so 2 gives 0 and 3 gives 1.
	EXPECT_TRUE(SameBlend(sBack, Blend(1, 7, 2, 0, 0, 1, 0, 0, 0, 1)));
	EXPECT_EQ(sReg.uNum >> 22, 0U);
}

TEST(PixelBlend, NullArgumentsAreRefused)
{
	// Without a place for the fields, decoding still returns bit 21 of the word.
	EXPECT_EQ(QXRTalvernDecodePixelBlend(0x200000, nullptr), 1U);
	TALVERN_PIXEL_BLEND sBlend = Blend(1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
	INPUT_REGISTER sReg;
	std::memset(&sReg, 0x5A, sizeof(sReg));
	EXPECT_EQ(QXRTalvernEncodePixelBlendParams(nullptr, &sBlend), nullptr);
	EXPECT_EQ(QXRTalvernEncodePixelBlendParams(&sReg, nullptr), nullptr);
	// The fill is intact, so a refused encode leaves the register untouched.
	EXPECT_EQ(sReg.uNum, 0x5A5A5A5AU);
}

TEST(PackFormat, MapsListedPairsAndNothingElse)
{
	struct Case {
		ZEL_UINT32 ePixelFormat;
		ZEL_UINT32 uKind;
		ZEL_UINT32 uExpected;
	};
	// Whether a format is listed depends on the kind: 3 has an entry for kinds 0 and 5 but not 4,
	// and 26 gives different values for 0 and 5. Unlisted pairs give 0xFFFFFFFF. 0x80000002 checks
	// that format 2 is not matched with its top bit ignored.
	const Case asCases[] = {
	    {90, 0, 0x3012003B},   {2, 0, 0x32100000},    {2, 4, 0xFFFFFFFF},    {90, 4, 0xFFFFFFFF},
	    {90, 5, 0xFFFFFFFF},   {3, 0, 0x32100031},    {26, 0, 0x3210002B},   {86, 0, 0x32100033},
	    {139, 0, 0x3210003B},  {157, 0, 0x32100000},  {170, 0, 0x3210002F},  {5, 0, 0xFFFFFFFF},
	    {100, 0, 0xFFFFFFFF},  {0, 0, 0xFFFFFFFF},    {1, 0, 0xFFFFFFFF},    {171, 0, 0xFFFFFFFF},
	    {0xFFFFFFFF, 0, 0xFFFFFFFF}, {0x80000002, 0, 0xFFFFFFFF},
	    {4, 4, 0x32100000},    {14, 4, 0x32100044},   {36, 4, 0x32100045},   {168, 4, 0x32100044},
	    {3, 4, 0xFFFFFFFF},    {3, 5, 0x32100000},    {26, 5, 0x32100056},   {34, 5, 0x32100058},
	    {170, 5, 0x32100057},  {4, 5, 0xFFFFFFFF},    {0xFFFFFFFF, 5, 0xFFFFFFFF},
	    {2, 1, 0xFFFFFFFF},    {2, 3, 0xFFFFFFFF},    {2, 6, 0xFFFFFFFF},    {3, 0xFFFFFFFF, 0xFFFFFFFF},
	};
	for (const Case &c : asCases) {
		EXPECT_EQ(QXRTalvernPixToPackFormat(c.ePixelFormat, c.uKind), c.uExpected)
		    << "pixel format " << c.ePixelFormat << ", kind " << c.uKind;
	}
}

} // namespace
