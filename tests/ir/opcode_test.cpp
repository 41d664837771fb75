/*
 * Checks the instruction table g_psInstDesc, indexed by opcode, and the numbering of the opcodes
 * against expectations written out by hand. The table tests walk each opcode below IOPCODE_MAX and
 * compare record types, flag bits and combinations of flags with lists of opcode ranges. The range
 * tests then pin where runs of related opcodes begin and end and what their rows have in common,
 * and the last test looks at single rows. The tests read the table without changing it and share
 * no state, so their order does not matter; a failure in a walk prints the opcode's number.
 */
#include "ir/opcode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Both ends belong to the range, so a single opcode is written as {n, n}.
struct OP_RANGE {
	ZEL_UINT32 uFirst;
	ZEL_UINT32 uLast;
};

bool InRanges(ZEL_UINT32 uOpcode, const std::vector<OP_RANGE> &asRanges)
{
	// The ranges need no order, and an empty list contains nothing. With {105, 108} as the one
	// range, 108 is inside and 109 is not.
	for (const OP_RANGE &sRange : asRanges) {
		if (uOpcode >= sRange.uFirst && uOpcode <= sRange.uLast) {
			return true;
		}
	}
	return false;
}

// The union of the bits a row may have in uFlags. A new flag has to be added here too, or each row
// that uses it fails EveryRowIsWellFormed.
const ZEL_UINT32 g_uKnownFlags = DESC_FLAGS_CROSSINSTANCE | DESC_FLAGS_MASKEDPACK | DESC_FLAGS_DENORMFREE |
                                 DESC_FLAGS_MEMSTORE | DESC_FLAGS_MEMLOAD | DESC_FLAGS_TEXTURESAMPLE |
                                 DESC_FLAGS_QUADDERIV | DESC_FLAGS_CANONICALNAN | DESC_FLAGS_ASYNC |
                                 DESC_FLAGS_CONTROL | DESC_FLAGS_DESTGROUP | DESC_FLAGS_SRC01COMMUTE |
                                 DESC_FLAGS_ADDRESSSRCS | DESC_FLAGS_BRANCH | DESC_FLAGS_SIDEEFFECTS |
                                 DESC_FLAGS_PINNEDTOENTRY | DESC_FLAGS_KEEPDEADDEST | DESC_FLAGS_TEXELSTORE |
                                 DESC_FLAGS_PINNEDTOEXIT | DESC_FLAGS_NANINSENSITIVE;
// The same union for the second flag word, uFlags2, which is checked on its own.
const ZEL_UINT32 g_uKnownFlags2 = DESC_FLAGS2_BITWISE | DESC_FLAGS2_DESTINTERFERES | DESC_FLAGS2_FLOATSRCMOD |
                                  DESC_FLAGS2_EXECPRED | DESC_FLAGS2_OWNBLOCK | DESC_FLAGS2_MEMATOMIC |
                                  DESC_FLAGS2_INITIALIZE_SOURCES | DESC_FLAGS2_NOCOST;

TEST(OpcodeTable, EveryRowIsWellFormed)
{
	for (ZEL_UINT32 uOp = 0; uOp < IOPCODE_MAX; uOp++) {
		const INST_DESC &sDesc = g_psInstDesc[uOp];
		EXPECT_LT(sDesc.eType, ZOR_INST_TYPE_COUNT) << uOp;
		// INST_PIPE_UNDEF is accepted by name, so it does not have to lie below INST_PIPE_COUNT.
		EXPECT_TRUE(sDesc.ePipe < INST_PIPE_COUNT || sDesc.ePipe == INST_PIPE_UNDEF) << uOp;
		// 36 is the count of the table's last row, IOPCODE259, and the upper limit for the others.
		EXPECT_LE(sDesc.uDefaultArgumentCount, 36U) << uOp;
		// Compared with both named values instead of tested for truth, which any other non-zero
		// value would pass.
		EXPECT_TRUE(sDesc.bCanPredicate == ZEL_TRUE || sDesc.bCanPredicate == ZEL_FALSE) << uOp;
		EXPECT_EQ(sDesc.uFlags & ~g_uKnownFlags, 0U) << uOp;
		EXPECT_EQ(sDesc.uFlags2 & ~g_uKnownFlags2, 0U) << uOp;
		// Only a fresh instruction, not yet given an opcode, has the aborting type.
		EXPECT_EQ(sDesc.eType == ZOR_INST_TYPE_INVALID, uOp == IINVALID) << uOp;
	}
	// Two names for one bit: code that tests either of them selects the same opcodes.
	EXPECT_EQ(DESC_FLAGS_GRADIENTS, DESC_FLAGS_QUADDERIV);
}

// Seen from the parameter records: the opcodes each record type serves.
// Everything not listed has no record.
TEST(OpcodeTable, TypesMatchTheOpcodesEachRecordServes)
{
	// The ranges are plain opcode numbers and not enumerators, so moving an opcode shows up here
	// even when its table row moves along with it.
	struct {
		ZOR_INST_TYPE eType;
		std::vector<OP_RANGE> asOps;
	} asCases[] = {
	    {ZOR_INST_TYPE_FLOAT, {{10, 10}, {24, 25}, {27, 29}, {69, 72}, {75, 77}, {182, 182}, {255, 256}}},
	    {ZOR_INST_TYPE_INT8ALU, {{30, 33}, {35, 38}}},
	    {ZOR_INST_TYPE_INT16ALU, {{39, 46}}},
	    {ZOR_INST_TYPE_INT32MOD, {{164, 177}}},
	    {ZOR_INST_TYPE_SMP, {{105, 108}}},
	    {ZOR_INST_TYPE_LDST, {{81, 83}, {85, 89}, {91, 93}, {110, 110}}},
	    {ZOR_INST_TYPE_LOADCONST, {{79, 79}}},
	    {ZOR_INST_TYPE_CALL, {{140, 140}}},
	    {ZOR_INST_TYPE_EMIT, {{160, 160}}},
	    {ZOR_INST_TYPE_EMITSTREAM, {{163, 163}}},
	    {ZOR_INST_TYPE_UNPCK, {{100, 100}}},
	    {ZOR_INST_TYPE_MOVHW, {{101, 101}}},
	    {ZOR_INST_TYPE_PCKMASK, {{98, 98}}},
	    {ZOR_INST_TYPE_PCKTO, {{99, 99}}},
	    {ZOR_INST_TYPE_PACKCOUNT, {{84, 84}, {90, 90}, {104, 104}}},
	    {ZOR_INST_TYPE_LDSTARR, {{158, 159}}},
	    {ZOR_INST_TYPE_MUTEX, {{209, 210}}},
	    {ZOR_INST_TYPE_PHI, {{6, 6}}},
	    {ZOR_INST_TYPE_MOVP, {{4, 4}}},
	    {ZOR_INST_TYPE_ELEMMOV, {{5, 5}}},
	    {ZOR_INST_TYPE_ITERATION, {{161, 162}}},
	    {ZOR_INST_TYPE_INTCOMPARE, {{150, 155}, {217, 226}, {228, 235}}},
	    {ZOR_INST_TYPE_FLTCOMPARE, {{26, 26}, {149, 149}, {227, 227}}},
	    {ZOR_INST_TYPE_CNDSWITCH, {{194, 195}}},
	    {ZOR_INST_TYPE_ISPFEEDBACK, {{178, 179}}},
	    {ZOR_INST_TYPE_PHAS, {{97, 97}}},
	    {ZOR_INST_TYPE_ISPMISC, {{243, 243}}},
	    {ZOR_INST_TYPE_IDF, {{95, 95}}},
	    {ZOR_INST_TYPE_MEMATOMIC, {{212, 212}}},
	    {ZOR_INST_TYPE_EPJUMP, {{201, 203}}},
	    {ZOR_INST_TYPE_MARK, {{9, 9}}},
	    {ZOR_INST_TYPE_SHADERGROUP, {{246, 246}}},
	    {ZOR_INST_TYPE_SINCOS, {{67, 68}}},
	    {ZOR_INST_TYPE_CND, {{186, 191}, {196, 197}, {199, 199}, {206, 207}}},
	    {ZOR_INST_TYPE_IDXRW, {{11, 13}}},
	    {ZOR_INST_TYPE_LOCALMEM, {{15, 16}}},
	    {ZOR_INST_TYPE_LMATOM, {{247, 248}}},
	    {ZOR_INST_TYPE_LOADPHASOFFSET, {{96, 96}}},
	    {ZOR_INST_TYPE_GROUP14, {{109, 109}}},
	    {ZOR_INST_TYPE_MEMBARRIER, {{94, 94}, {211, 211}}},
	    {ZOR_INST_TYPE_AF32, {{59, 66}, {236, 236}}},
	    {ZOR_INST_TYPE_INTHW, {{249, 249}}},
	    {ZOR_INST_TYPE_FOP, {{252, 252}}},
	    {ZOR_INST_TYPE_PSBBLEND, {{253, 253}}},
	    {ZOR_INST_TYPE_POUTWRITE, {{2, 2}}},
	    {ZOR_INST_TYPE_BRANCH, {{138, 139}}},
	    {ZOR_INST_TYPE_GROUPBITWISE, {{254, 254}}},
	    {ZOR_INST_TYPE_PREDCOMBINE, {{157, 157}}},
	    {ZOR_INST_TYPE_CTRLMARK, {{147, 147}}},
	    {ZOR_INST_TYPE_DOT8, {{34, 34}}},
	    {ZOR_INST_TYPE_MOV, {{1, 1}, {22, 22}}},
	    {ZOR_INST_TYPE_DOT_INTRIN, {{258, 258}}},
	    {ZOR_INST_TYPE_INVALID, {{0, 0}}},
	};
	// NONE serves twice: it is the expected type of an opcode that no case lists, and the mark of
	// one not listed so far. Opcode 0 therefore has to be listed with its INVALID type, or it
	// would be expected to have NONE.
	ZOR_INST_TYPE aeExpected[IOPCODE_MAX];
	for (ZOR_INST_TYPE &eType : aeExpected) {
		eType = ZOR_INST_TYPE_NONE;
	}
	for (const auto &c : asCases) {
		for (const OP_RANGE &sRange : c.asOps) {
			for (ZEL_UINT32 uOp = sRange.uFirst; uOp <= sRange.uLast; uOp++) {
				// Stops the test at once, since a second entry would overwrite the first and the
				// comparison below would blame the table for a mistake in the list.
				ASSERT_EQ(aeExpected[uOp], ZOR_INST_TYPE_NONE) << "listed twice: " << uOp;
				aeExpected[uOp] = c.eType;
			}
		}
	}
	for (ZEL_UINT32 uOp = 0; uOp < IOPCODE_MAX; uOp++) {
		EXPECT_EQ(g_psInstDesc[uOp].eType, aeExpected[uOp]) << uOp;
	}
}

// Bits that stand for a fixed set of opcodes: passes test the bit and rely on
// it meaning exactly that set.
TEST(OpcodeTable, SetFlagsMarkExactlyTheirOpcodes)
{
	// bFlags2 says which of the two flag words uBit belongs to; a bit looked up in the wrong word
	// would be compared with unrelated flags.
	struct {
		const char *pszName;
		bool bFlags2;
		ZEL_UINT32 uBit;
		std::vector<OP_RANGE> asOps;
	} asCases[] = {
	    {"CROSSINSTANCE", false, DESC_FLAGS_CROSSINSTANCE, {{ISELECT_FIRST_VALID, IBROADCAST_SAFE}, {ISHADERGROUP, ISHADERGROUP}}},
	    {"MASKEDPACK", false, DESC_FLAGS_MASKEDPACK, {{IPCKF16F32, IPCKF16F32}}},
	    {"TEXTURESAMPLE", false, DESC_FLAGS_TEXTURESAMPLE, {{ISMP, ISMPGRAD}}},
	    {"QUADDERIV", false, DESC_FLAGS_QUADDERIV, {{IFDSX, IFDSY_ALT}, {ISMP, ISMPBIAS}}},
	    {"PINNEDTOENTRY", false, DESC_FLAGS_PINNEDTOENTRY, {{IPCSAVE, IPCSAVE}}},
	    {"PINNEDTOEXIT", false, DESC_FLAGS_PINNEDTOEXIT, {{IPHAS, IPHAS}, {IPCRESTORE, IPCRESTORE}}},
	    {"TEXELSTORE", false, DESC_FLAGS_TEXELSTORE, {{IST_TEXEL, IST_TEXEL}}},
	    {"BITWISE", true, DESC_FLAGS2_BITWISE, {{ISHL, IBITOP137}}},
	    {"DESTINTERFERES", true, DESC_FLAGS2_DESTINTERFERES, {{IPROGPACK, IPROGPACK}}},
	    {"EXECPRED", true, DESC_FLAGS2_EXECPRED, {{IEXECPRED183, ICNDBRKMARK}}},
	    {"OWNBLOCK", true, DESC_FLAGS2_OWNBLOCK, {{ILOAD_PHAS_OFFSET, IPHAS}, {IRESETEMC, ICNDBRKMARK}}},
	    {"MEMATOMIC", true, DESC_FLAGS2_MEMATOMIC, {{IMEMATOM, IMEMATOM}}},
	};
	for (const auto &c : asCases) {
		for (ZEL_UINT32 uOp = 0; uOp < IOPCODE_MAX; uOp++) {
			ZEL_UINT32 uWord = c.bFlags2 ? g_psInstDesc[uOp].uFlags2 : g_psInstDesc[uOp].uFlags;
			// Checks both directions: a listed opcode without the bit fails, and so does an
			// unlisted opcode with it. Near misses count, as the sampling run ends at ISMPGRAD for
			// TEXTURESAMPLE but at ISMPBIAS for QUADDERIV.
			EXPECT_EQ((uWord & c.uBit) != 0, InRanges(uOp, c.asOps)) << c.pszName << " on " << uOp;
		}
	}
}

TEST(OpcodeTable, ExclusiveFlagsNeverMeet)
{
	// Each pair holds two bits that one row may not have together, though it may have either of
	// them or neither.
	const ZEL_UINT32 auPairs[][2] = {
	    {DESC_FLAGS_PINNEDTOENTRY, DESC_FLAGS_PINNEDTOEXIT},
	    {DESC_FLAGS_MEMLOAD, DESC_FLAGS_MEMSTORE},
	    {DESC_FLAGS_TEXELSTORE, DESC_FLAGS_MEMSTORE},
	};
	for (ZEL_UINT32 uOp = 0; uOp < IOPCODE_MAX; uOp++) {
		const INST_DESC &sDesc = g_psInstDesc[uOp];
		for (const auto &auPair : auPairs) {
			// The two bits are tested one by one, because a test against their union would also
			// reject a row that has just one of them.
			EXPECT_FALSE((sDesc.uFlags & auPair[0]) != 0 && (sDesc.uFlags & auPair[1]) != 0)
			    << uOp << ": " << auPair[0] << " with " << auPair[1];
		}
		// Swapping sources 0 and 1 needs both.
		if ((sDesc.uFlags & DESC_FLAGS_SRC01COMMUTE) != 0) {
			EXPECT_GE(sDesc.uDefaultArgumentCount, 2U) << uOp;
		}
		// A block kept to one instruction cannot be predicated away.
		if ((sDesc.uFlags2 & DESC_FLAGS2_OWNBLOCK) != 0) {
			EXPECT_FALSE(sDesc.bCanPredicate) << uOp;
		}
	}
}

// The NaN-squash analysis trusts these bits only on float arithmetic; the
// integer conditional moves are handled case by case there.
TEST(OpcodeTable, NaNBitsOnlyOnFloatOperations)
{
	for (ZEL_UINT32 uOp = 0; uOp < IOPCODE_MAX; uOp++) {
		const INST_DESC &sDesc = g_psInstDesc[uOp];
		// Rows that claim nothing about NaNs are left out, so the rule on types below binds just
		// those that do.
		if ((sDesc.uFlags & (DESC_FLAGS_CANONICALNAN | DESC_FLAGS_NANINSENSITIVE)) == 0) {
			continue;
		}
		ZOR_INST_TYPE eType = sDesc.eType;
		EXPECT_TRUE(eType == ZOR_INST_TYPE_FLOAT || eType == ZOR_INST_TYPE_AF32 || eType == ZOR_INST_TYPE_SINCOS ||
		            eType == ZOR_INST_TYPE_FLTCOMPARE || eType == ZOR_INST_TYPE_ITERATION)
		    << uOp;
		if ((sDesc.uFlags & DESC_FLAGS_NANINSENSITIVE) != 0) {
			// Being insensitive to NaNs implies making the canonical one. The reverse does not
			// hold, as the IFRCP checks below show: it makes the canonical NaN but is not marked
			// insensitive, and the NaN-squash tests expect its answer to depend on the source
			// format.
			EXPECT_NE(sDesc.uFlags & DESC_FLAGS_CANONICALNAN, 0U) << uOp;
		}
	}
	EXPECT_NE(g_psInstDesc[IFADD].uFlags & DESC_FLAGS_NANINSENSITIVE, 0U);
	EXPECT_EQ(g_psInstDesc[IFRCP].uFlags & DESC_FLAGS_NANINSENSITIVE, 0U);
	EXPECT_NE(g_psInstDesc[IFRCP].uFlags & DESC_FLAGS_CANONICALNAN, 0U);
	for (ZEL_UINT32 uOp = IMOVC_I8; uOp <= IMOVC_U16; uOp++) {
		// An integer select hands on one of its sources unchanged, so it can promise neither a
		// canonical result nor that the bits of its sources do not matter.
		EXPECT_EQ(g_psInstDesc[uOp].uFlags & (DESC_FLAGS_CANONICALNAN | DESC_FLAGS_NANINSENSITIVE), 0U) << uOp;
	}
}

// Other code computes opcodes as offsets into these runs.
TEST(OpcodeRanges, RunsStayContiguous)
{
	// The first pair comes from the enumerators and the second is the fixed expectation. Comparing
	// the two ends pins a run's place and length, for example 111 to 137 for 27 opcodes, but not
	// the order inside it, which is why two families are checked member by member below.
	struct {
		ZEL_UINT32 uFirst;
		ZEL_UINT32 uLast;
		ZEL_UINT32 uExpectedFirst;
		ZEL_UINT32 uExpectedLast;
	} asCases[] = {
	    {IUMOV8, IIMAD16, 30, 46},       {IUMIN8, IIMAX32, 47, 58},   {IFDSX, IFDSY_ALT, 69, 74},
	    {IST, ISTTILED, 87, 93},         {ISMP, ISMPGRAD, 105, 108},  {ISHL, IBITOP137, 111, 137},
	    {IMOVC_I8, IMOVC_U16, 150, 155}, {IUMOV32, IIMAD32, 167, 174}, {IRESETEMC, ICNDBRKMARK, 186, 208},
	    {IUCOMPMASK8, ICOMPMASK226, 217, 226}, {IUCOMP8, ICOMP235, 228, 235},
	};
	for (const auto &c : asCases) {
		EXPECT_EQ(c.uFirst, c.uExpectedFirst);
		EXPECT_EQ(c.uLast, c.uExpectedLast);
	}
	// Signed before unsigned and 32-bit before 16-bit, unlike the other families.
	const ZEL_UINT32 auMovc[] = {IMOVC_I8, IMOVC_U8, IMOVC_I32, IMOVC_U32, IMOVC_I16, IMOVC_U16};
	for (ZEL_UINT32 u = 0; u < 6; u++) {
		// IMOVC_I32 stands at index 2 and so has to be 152.
		EXPECT_EQ(auMovc[u], 150 + u);
	}
	// The offset from 47 is 6 for a maximum, plus 3 for signed, plus 0, 1 or 2 for 8, 16 or 32
	// bits. IIMAX16 gives 6 + 3 + 1 = 10, hence opcode 57.
	const ZEL_UINT32 auMinMax[] = {IUMIN8, IUMIN16, IUMIN32, IIMIN8, IIMIN16, IIMIN32,
	                               IUMAX8, IUMAX16, IUMAX32, IIMAX8, IIMAX16, IIMAX32};
	for (ZEL_UINT32 u = 0; u < 12; u++) {
		EXPECT_EQ(auMinMax[u], 47 + u);
		EXPECT_EQ(g_psInstDesc[auMinMax[u]].uDefaultArgumentCount, 2U);
		EXPECT_NE(g_psInstDesc[auMinMax[u]].uFlags & DESC_FLAGS_SRC01COMMUTE, 0U);
	}
}

// Each integer family is MOV, ADD, MUL, MAD at base + 0..3.
TEST(OpcodeRanges, IntegerFamiliesShareOneShape)
{
	struct {
		ZEL_UINT32 uBase;
		ZEL_UINT32 uMad;
		ZOR_INST_TYPE eType;
	} asCases[] = {
	    {IUMOV8, IUMAD8, ZOR_INST_TYPE_INT8ALU},    {IIMOV8, IIMAD8, ZOR_INST_TYPE_INT8ALU},
	    {IUMOV16, IUMAD16, ZOR_INST_TYPE_INT16ALU}, {IIMOV16, IIMAD16, ZOR_INST_TYPE_INT16ALU},
	    {IUMOV32, IUMAD32, ZOR_INST_TYPE_INT32MOD}, {IIMOV32, IIMAD32, ZOR_INST_TYPE_INT32MOD},
	};
	// Default argument counts by offset from the base: one source for MOV, two for ADD and MUL,
	// three for MAD.
	const ZEL_UINT32 auArgs[] = {1, 2, 2, 3};
	for (const auto &c : asCases) {
		// With IUMOV8 at 30, IUMAD8 has to be 33.
		EXPECT_EQ(c.uMad, c.uBase + 3);
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			const INST_DESC &sDesc = g_psInstDesc[c.uBase + u];
			EXPECT_EQ(sDesc.eType, c.eType) << c.uBase + u;
			EXPECT_EQ(sDesc.uDefaultArgumentCount, auArgs[u]) << c.uBase + u;
			// Offset 0 is MOV, whose single source has nothing to swap with. MAD at offset 3 may
			// swap sources 0 and 1 but makes no such claim for source 2.
			EXPECT_EQ((sDesc.uFlags & DESC_FLAGS_SRC01COMMUTE) != 0, u != 0) << c.uBase + u;
			EXPECT_EQ(sDesc.ePipe, INST_PIPE_IALU) << c.uBase + u;
		}
	}
	// The 8-bit unsigned dot product sits between the unsigned and signed 8-bit families.
	EXPECT_EQ(IUDOT8, IUMAD8 + 1);
	// Because of this extra opcode the signed 8-bit family starts 5 above the unsigned one, at 35
	// against 30, while the 16-bit and 32-bit families lie 4 apart. A fixed step from unsigned to
	// signed would go wrong for one of the widths.
	EXPECT_EQ(IIMOV8, IUDOT8 + 1);
}

TEST(OpcodeRanges, MemoryAndExecPredRunsShareTheirRows)
{
	for (ZEL_UINT32 uOp = IST; uOp <= ISTTILED; uOp++) {
		const INST_DESC &sDesc = g_psInstDesc[uOp];
		// Thirteen sources put the last one at index 12. The record type is not compared in this
		// loop, since opcode 90 inside the run has the PACKCOUNT record and its neighbours have
		// LDST.
		EXPECT_EQ(sDesc.uDefaultArgumentCount, 13U) << uOp;
		EXPECT_NE(sDesc.uFlags & DESC_FLAGS_SIDEEFFECTS, 0U) << uOp;
		EXPECT_NE(sDesc.uFlags & DESC_FLAGS_ADDRESSSRCS, 0U) << uOp;
		EXPECT_NE(sDesc.uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES, 0U) << uOp;
		// The packed store moves registers rather than writing memory.
		EXPECT_EQ((sDesc.uFlags & DESC_FLAGS_MEMSTORE) != 0, uOp != ISTMOVPACKED) << uOp;
	}
	for (ZEL_UINT32 uOp = ISMP; uOp <= ISMPGRAD; uOp++) {
		EXPECT_EQ(g_psInstDesc[uOp].eType, ZOR_INST_TYPE_SMP) << uOp;
		EXPECT_EQ(g_psInstDesc[uOp].ePipe, INST_PIPE_SMP) << uOp;
		EXPECT_NE(g_psInstDesc[uOp].uFlags & DESC_FLAGS_ASYNC, 0U) << uOp;
	}
	for (ZEL_UINT32 uOp = IFDSX; uOp <= IFDSY_ALT; uOp++) {
		EXPECT_EQ(g_psInstDesc[uOp].uDefaultArgumentCount, 1U) << uOp;
		EXPECT_EQ(g_psInstDesc[uOp].ePipe, INST_PIPE_FALU) << uOp;
	}
	for (ZEL_UINT32 uOp = IRESETEMC; uOp <= ICNDBRKMARK; uOp++) {
		const INST_DESC &sDesc = g_psInstDesc[uOp];
		// Comparing the masked word with both bits demands both of them; a test for non-zero would
		// accept a row with just one.
		EXPECT_EQ(sDesc.uFlags2 & (DESC_FLAGS2_EXECPRED | DESC_FLAGS2_OWNBLOCK),
		          DESC_FLAGS2_EXECPRED | DESC_FLAGS2_OWNBLOCK)
		    << uOp;
		EXPECT_TRUE(sDesc.ePipe == INST_PIPE_CND || sDesc.ePipe == INST_PIPE_UNDEF) << uOp;
	}
	for (ZEL_UINT32 uOp = IUCOMPMASK8; uOp <= ICOMP235; uOp++) {
		// The mask comparisons end at 226 and the next integer run starts at 228. The opcode
		// between them is a float comparison, so the integer pipe is not expected of it.
		if (uOp == IFCOMPBOOL) {
			continue;
		}
		EXPECT_EQ(g_psInstDesc[uOp].ePipe, INST_PIPE_IALU) << uOp;
		EXPECT_TRUE(g_psInstDesc[uOp].bCanPredicate) << uOp;
	}
}

TEST(OpcodeRows, EdgeRows)
{
	const INST_DESC &sInvalid = g_psInstDesc[IINVALID];
	EXPECT_EQ(sInvalid.eType, ZOR_INST_TYPE_INVALID);
	EXPECT_EQ(sInvalid.ePipe, INST_PIPE_UNDEF);
	// An equality and not a bit test, so no other bit may be set in this word.
	EXPECT_EQ(sInvalid.uFlags2, DESC_FLAGS2_NOCOST);
	EXPECT_EQ(sInvalid.uDefaultArgumentCount, 0U);

	// PHI arguments come one per incoming edge, not from the default count.
	const INST_DESC &sPhi = g_psInstDesc[IPHI];
	EXPECT_EQ(sPhi.uDefaultArgumentCount, 0U);
	EXPECT_EQ(sPhi.eType, ZOR_INST_TYPE_PHI);
	EXPECT_EQ(sPhi.ePipe, INST_PIPE_UNDEF);
	EXPECT_FALSE(sPhi.bCanPredicate);

	const INST_DESC &sLast = g_psInstDesc[IOPCODE259];
	// Ties the name to the size of the table: an opcode added behind it fails here, which keeps
	// the checks below on the true last row.
	EXPECT_EQ(IOPCODE259, IOPCODE_MAX - 1);
	EXPECT_EQ(sLast.uDefaultArgumentCount, 36U);
	EXPECT_EQ(sLast.eType, ZOR_INST_TYPE_NONE);
	EXPECT_EQ(sLast.ePipe, INST_PIPE_UNDEF);
	EXPECT_FALSE(sLast.bCanPredicate);

	// Marked predicable; the predication query refuses it by name.
	EXPECT_TRUE(g_psInstDesc[IMOVC].bCanPredicate);
	EXPECT_EQ(g_psInstDesc[IMOVC].eType, ZOR_INST_TYPE_FLTCOMPARE);
	EXPECT_EQ(g_psInstDesc[IMOVC].uDefaultArgumentCount, 4U);

}

} // namespace
