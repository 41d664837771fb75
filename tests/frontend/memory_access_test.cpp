// Conversion of memory loads and stores: address pairs, element runs across
// registers, burst splits, address spaces, memory flags and flat addresses.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/memory_flags.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "support/front_end_harness.h"
#include "support/ir_builder.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// What a converted memory access carries beside its operands.
struct Access {
	IOPCODE eOpcode;
	// Buffer type and buffer number of each dependency, in the order of the instruction's own
	// list, so comparing with an expected vector also checks that order.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDeps;
	// These and the two words below stay 0 for an IMEMBARRIER, because Convert reads them from the
	// load/store parameters only.
	ZEL_UINT32 eLevel, eScope, eMode, ePersist;
	ZEL_UINT32 uWord7, uWord8;
	ZEL_UINT32 uPredicate;
	// The data size, and the offset when it is an immediate (else ZOR_UNDEF).
	ZEL_UINT32 uDataSize = 0;
	ZEL_UINT32 uOffset = ZOR_UNDEF;
};

struct Converted {
	ConvertResult r;
	std::vector<Access> aAccesses;
};

// Converts the program and, in the callback, walks functions, blocks and instructions to copy out
// what the tests compare. Only plain values are kept, no INST pointers, because sContext is local
// and ends with this call.
Converted Convert(Program &sProg, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE)
{
	TestContext sContext;
	Converted c;
	// The callback appends to c.aAccesses while the returned result is assigned to c.r. The two
	// parts are separate, so the assignment does not disturb the collected accesses.
	c.r = ConvertProgram(sContext, FrontEndParams(eShaderType), sProg.First(), nullptr, [&](ZOR_STATE *psState) {
		for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					// Barriers are collected among the loads and stores, so a test can check that
					// one stands directly before its access.
					if (psInst->eOpcode != ILD && psInst->eOpcode != IST && psInst->eOpcode != ILDFLAT &&
					    psInst->eOpcode != ISTFLAT && psInst->eOpcode != IMEMBARRIER) {
						continue;
					}
					// Positional initialisation: the six zeros cover eLevel to uWord8, then comes
					// the predicate number, and the last two members keep their defaults. A member
					// added to Access before uPredicate shifts these values.
					Access a{psInst->eOpcode, {}, 0, 0, 0, 0, 0, 0, psInst->sPredSrc.uNumber};
					// The count is read straight from this list, so an opcode added to the filter
					// above must carry a dependency list too.
					const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
					for (ZEL_UINT32 u = 0; u < psDeps->uCount; u++) {
						a.aDeps.emplace_back(psDeps->asBuffers[u].eBufferType, psDeps->asBuffers[u].uBufferNum);
					}
					if (psInst->eOpcode != IMEMBARRIER) {
						const LDST_PARAMS *psLdSt = psInst->u.psLdSt;
						a.eLevel = psLdSt->sCacheDetails.eLevel;
						a.eScope = psLdSt->sCacheDetails.eScope;
						a.eMode = psLdSt->sCacheDetails.eCacheMode;
						a.ePersist = psLdSt->sCacheDetails.ePersistence;
						a.uWord7 = psLdSt->uWord7;
						a.uWord8 = psLdSt->uWord8;
						a.uDataSize = GetMemLoadStoreDataSize(psInst);
						// A false result means the offset is not an immediate. Setting ZOR_UNDEF
						// again makes the outcome independent of what the call may have written to
						// a.uOffset.
						if (!GetMemDynOffsetImmediate(psInst, &a.uOffset)) {
							a.uOffset = ZOR_UNDEF;
						}
					}
					c.aAccesses.push_back(a);
				}
			}
		}
	});
	return c;
}

// Instructions take the high word first and the low word second, while the dumped accesses print
// them the other way round, as r17, r13.
const INPUT_REGISTER kHigh = R(1, "xxxx", TV_REGFORMAT_U32);
const INPUT_REGISTER kLow = R(2, "xxxx", TV_REGFORMAT_U32);

const ZEL_UINT32 kAny = LDST_BUFFER_ANY;

// r(9 + 4n + c) is input temporary n channel c; the address pair is r17 (low), r13 (high).
TEST(MemoryAccess, LoadRunsOverRegistersInBurstsOfSixteen)
{
	Program p;
	p.Func();
	// After the address come the element offset, the address space and the element count. The mask
	// 0x2 only picks the first destination channel: r3.y is 9 + 4 * 3 + 1 = 22, and the 20
	// elements run on through r41, well past the end of r3. The offset is 3 * 4 = 12 = 0xc bytes.
	p.Add(TVOP_MEMLD, RDst(3, 0x2, TV_REGFORMAT_U32), {kHigh, kLow, Imm(3), Imm(1), Imm(20)});
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_EQ(c.r.sIrReport, "");
	// Elements from r3.y on; the second burst 64 bytes further.
	EXPECT_NE(c.r.sDump.find("op81 r22, r23, r24, r25, r26, r27, r28, r29, r30, r31, r32, r33, r34, r35, r36, r37, "
	                         "r17, r13, #0xc,"),
	          std::string::npos)
	    << c.r.sDump;
	// The 4 elements left after the first 16 go to r38 to r41, at 12 + 16 * 4 = 76 = 0x4c bytes.
	EXPECT_NE(c.r.sDump.find("op81 r38, r39, r40, r41, r17, r13, #0x4c,"), std::string::npos) << c.r.sDump;
	ASSERT_EQ(c.aAccesses.size(), 2U);
}

// Element offsets become byte offsets by the element size, 1 for 8-bit
// elements; each access's data size is its elements' bytes. Offsets reach
// down to exactly INT32_MIN bytes and up to INT32_MAX for the last access;
// one byte further is refused.
TEST(MemoryAccess, LoadOffsetsAndSizesByElementFormat)
{
	struct Case {
		ZEL_UINT32 eFormat;
		// Taken as a signed 32-bit number, so 0xFFFFFFFF stands for one element before the
		// address.
		ZEL_UINT32 uElemOffset;
		ZEL_UINT32 uCount;
		std::vector<ZEL_UINT32> auOffsets; // per access; empty: refused
		// Checked on the first access only: 17 U32 elements give 16 * 4 = 64 there, and the
		// remaining element's access is not compared. Refused rows never read it.
		ZEL_UINT32 uDataSize;
	};
	// 0xE0000000 is -0x20000000 elements, times 4 exactly -0x80000000 bytes; 0xDFFFFFFF lies one
	// element lower and is refused. With 17 elements the second burst decides: 0x1FFFFFEF * 4 =
	// 0x7FFFFFBC, plus 64 is 0x7FFFFFFC and still fits. One element further the first burst would
	// fit at 0x7FFFFFC0, but the second would start at 0x80000000, so the whole load is refused.
	const Case asCases[] = {
	    {TV_REGFORMAT_U8_UN, 7, 1, {7}, 1},
	    {TV_REGFORMAT_I8_UN, 0xFFFFFFFFU, 1, {0xFFFFFFFFU}, 1},
	    {TV_REGFORMAT_U16, 3, 1, {6}, 2},
	    {TV_REGFORMAT_U32, 3, 2, {12}, 8},
	    {TV_REGFORMAT_U32, 0xE0000000U, 1, {0x80000000U}, 4},
	    {TV_REGFORMAT_U32, 0xDFFFFFFFU, 1, {}, 0},
	    {TV_REGFORMAT_U8_UN, 0x80000000U, 1, {0x80000000U}, 1},
	    {TV_REGFORMAT_U8_UN, 0x7FFFFFFFU, 1, {0x7FFFFFFFU}, 1},
	    {TV_REGFORMAT_U32, 0x1FFFFFEFU, 17, {0x7FFFFFBCU, 0x7FFFFFFCU}, 64},
	    {TV_REGFORMAT_U32, 0x1FFFFFF0U, 17, {}, 0},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(testing::Message() << "format " << sCase.eFormat << " offset " << sCase.uElemOffset << " count "
		                                << sCase.uCount);
		Program p;
		p.Func();
		p.Add(TVOP_MEMLD, RDst(3, 0x1, sCase.eFormat),
		      {kHigh, kLow, Imm(sCase.uElemOffset), Imm(1), Imm(sCase.uCount)});
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		// A refused row has no accesses to compare, so only the error code and its message are
		// checked.
		if (sCase.auOffsets.empty()) {
			EXPECT_EQ(c.r.uCode, TV_ERR_INVALID_SRC_REG) << c.r.sPrinted;
			EXPECT_NE(c.r.sPrinted.find("Memory load offset out of range."), std::string::npos) << c.r.sPrinted;
			continue;
		}
		ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
		// Guards the indexing into auOffsets below. A failed ASSERT leaves the whole test, so the
		// later rows are then not run.
		ASSERT_EQ(c.aAccesses.size(), sCase.auOffsets.size());
		for (size_t u = 0; u < c.aAccesses.size(); u++) {
			EXPECT_EQ(c.aAccesses[u].uOffset, sCase.auOffsets[u]) << u;
		}
		EXPECT_EQ(c.aAccesses[0].uDataSize, sCase.uDataSize);
	}
}

// An 8-bit or 16-bit store writes one element of its size at offset 0.
TEST(MemoryAccess, NarrowStoresTakeTheirElementSize)
{
	for (ZEL_UINT32 eFormat : {TV_REGFORMAT_U8_UN, TV_REGFORMAT_I8_UN, TV_REGFORMAT_I16, TV_REGFORMAT_F16}) {
		Program p;
		p.Func();
		// A store has no element offset source: the count and the address space follow the address
		// directly, then the data. That is why the access must land at offset 0.
		p.Add(TVOP_MEMST, {kHigh, kLow, Imm(1), Imm(0), R(3, "xyzw", eFormat)});
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		ASSERT_EQ(c.r.uCode, TV_OK) << eFormat << c.r.sPrinted;
		ASSERT_EQ(c.aAccesses.size(), 1U);
		EXPECT_EQ(c.aAccesses[0].uDataSize, (eFormat == TV_REGFORMAT_U8_UN || eFormat == TV_REGFORMAT_I8_UN) ? 1U : 2U)
		    << eFormat;
		EXPECT_EQ(c.aAccesses[0].uOffset, 0U) << eFormat;
	}
}

// Only the first letter of the swizzle counts: y of r3 is r22, and the other four elements follow
// in register order, z, w, then x and y of r4. Following the swizzle instead would come back to
// r21 for x.
TEST(MemoryAccess, StoreTakesDataFromTheFirstSelectedChannel)
{
	Program p;
	p.Func();
	p.Add(TVOP_MEMST, {kHigh, kLow, Imm(5), Imm(0), R(3, "yzwx", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	// 0x14 is the data size, 5 elements of 4 bytes. The newline in the search text pins the end of
	// the list, so a sixth data register would fail the match.
	EXPECT_NE(c.r.sDump.find("op87 #0x14, #0x1, r17, r13, #0x0, -, -, -, -, -, -, -, r22, r23, r24, r25, r26\n"),
	          std::string::npos)
	    << c.r.sDump;
}

// Every address space and memory order on loads and stores.
TEST(MemoryAccess, AddressSpacesAndOrdersTable)
{
	// Expected buffer type by address space: space 1 has a type of its own, the other three share
	// type 6.
	const ZEL_UINT32 aeSpaceType[] = {6, 1, 6, 6};
	for (ZEL_UINT32 uSpace = 0; uSpace < 4; uSpace++) {
		for (ZEL_UINT32 uLevel = 0; uLevel <= 5; uLevel++) {
			// Scope runs against level, 5 down to 1 while level goes 1 to 5, so swapped fields
			// show up everywhere but at level 3. Level 0 must go with scope 0, because a scope
			// without a level is refused.
			ZEL_UINT32 uScope = uLevel == 0 ? 0 : 6 - uLevel;
			// Each field has one bit per value: level 2 with scope 4 gives 0x20 | 0x1000. Level 0
			// is handled apart because uLevel - 1 would wrap and make the shift invalid.
			ZEL_UINT32 uFlags = uLevel == 0 ? 0 : (0x10U << (uLevel - 1)) | (0x200U << (uScope - 1));
			// 0x2 requests the persistence 2 expected below on loads and stores alike. None of the
			// three bits lies in the level, scope or cache mode fields, so the order must decode
			// unchanged and eMode must stay 0.
			uFlags |= 0x2 | 0x2000000 | 0x4000000;
			Program p;
			p.Func();
			p.Add(TVOP_MEMLD, RDst(3, 0x1, TV_REGFORMAT_F32), {kHigh, kLow, Imm(0), Imm(uSpace), Imm(1)})
			    .uMemoryFlags = uFlags;
			p.Add(TVOP_MEMST, {kHigh, kLow, Imm(1), Imm(uSpace), R(3)}).uMemoryFlags = uFlags;
			p.Op(TVOP_RET);
			Converted c = Convert(p);
			ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
			ASSERT_EQ(c.aAccesses.size(), 2U);
			for (const Access &a : c.aAccesses) {
				SCOPED_TRACE(testing::Message() << "space " << uSpace << " level " << uLevel << " op " << a.eOpcode);
				EXPECT_EQ(a.aDeps, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{{aeSpaceType[uSpace], kAny}}));
				EXPECT_EQ(a.eLevel, uLevel);
				EXPECT_EQ(a.eScope, uScope);
				EXPECT_EQ(a.ePersist, 2U);
				EXPECT_EQ(a.eMode, 0U);
				EXPECT_EQ(a.uWord7, 1U);
				EXPECT_EQ(a.uWord8, a.eOpcode == IST ? 1U : 0U);
			}
		}
	}
}

// 17 elements need two bursts, and with persistence 3 each burst gets its own barrier, which makes
// four entries. Of the two cache mode bits the lower one, 0x8000, wins and gives mode 1; 0x4 gives
// persistence 3.
TEST(MemoryAccess, CacheModeAddsDefaultDependenciesAndPersistThreeAddsBarriers)
{
	Program p;
	p.Func();
	p.Add(TVOP_MEMLD, RDst(3, 0x1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(0), Imm(1), Imm(17)}).uMemoryFlags =
	    0x8000 | 0x20000 | 0x4;
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	ASSERT_EQ(c.aAccesses.size(), 4U);
	// Type 1 comes from address space 1 and stands first; types 3, 6 and 7 are the defaults that
	// the cache mode adds behind it.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aLoadDeps = {{1, kAny}, {3, kAny}, {6, kAny}, {7, kAny}};
	// Entries come in pairs, the barrier at u and its load at u + 1, hence the step of 2.
	for (ZEL_UINT32 u = 0; u < 4; u += 2) {
		EXPECT_EQ(c.aAccesses[u].eOpcode, IMEMBARRIER);
		EXPECT_EQ(c.aAccesses[u + 1].eOpcode, ILD);
		EXPECT_EQ(c.aAccesses[u + 1].eMode, 1U);
		EXPECT_EQ(c.aAccesses[u + 1].ePersist, 3U);
		EXPECT_EQ(c.aAccesses[u + 1].aDeps, aLoadDeps);
	}
}

TEST(MemoryAccess, RefusedOperands)
{
	// Stores pass an empty destination, since they have none. Unlike TVOP_MEMLD, which splits long
	// runs, the flat forms refuse a burst that is too long: 17 elements for a load, but already 16
	// for a store, whose check uses < where the load's uses <=.
	struct {
		const char *pszName;
		ZEL_INT32 eOp;
		INPUT_REGISTER sDest;
		std::vector<INPUT_REGISTER> asSrc;
		ZEL_UINT32 uFlags;
		ZEL_UINT32 uCode;
		// Part of the printed message, in many rows the text of the failed condition. It keeps a
		// row from passing when the program is refused for some other reason with the same code.
		const char *pszText;
	} asCases[] = {
	    {"scope without level", TVOP_MEMLD, RDst(3, 1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(0), Imm(1), Imm(1)}, 0x400,
	     TV_ERR_GENERIC, "eLevel != LDST_C11ATOMIC_LEVEL_NONE"},
	    {"address space 4", TVOP_MEMLD, RDst(3, 1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(0), Imm(4), Imm(1)}, 0,
	     TV_ERR_INVALID_SRC_REG, "Undefined address space"},
	    {"address space in a register", TVOP_MEMST, INPUT_REGISTER{}, {kHigh, kLow, Imm(1), R(4), R(3)}, 0,
	     TV_ERR_INVALID_SRC_REG, "psASpaceSrc->eType == TVREG_TYPE_IMMEDIATE"},
	    {"three F16 stored", TVOP_MEMST, INPUT_REGISTER{}, {kHigh, kLow, Imm(3), Imm(1), R(3, "xyzw", TV_REGFORMAT_F16)},
	     0, TV_ERR_GENERIC, "uItemSizeInBytes == LONG_SIZE || uBurstSizeInPrims == 1"},
	    {"C10 stored", TVOP_MEMST, INPUT_REGISTER{}, {kHigh, kLow, Imm(1), Imm(1), R(3, "xyzw", TV_REGFORMAT_C10)}, 0,
	     TV_ERR_INVALID_DST_REG, "Unsupported memory element format."},
	    {"offset past 32 bits", TVOP_MEMLD, RDst(3, 1, TV_REGFORMAT_U32),
	     {kHigh, kLow, Imm(0x7FFFFFFF), Imm(1), Imm(1)}, 0, TV_ERR_INVALID_SRC_REG, "Memory load offset out of range."},
	    {"flat burst 17", TVOP_FLAT_MEMLD, RDst(3, 1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(17)}, 0, TV_ERR_GENERIC,
	     "(uBurstSize != 0) && (uBurstSize <= MAX_LOAD_BURST_SIZE)"},
	    {"flat store burst 16", TVOP_FLAT_MEMST, INPUT_REGISTER{}, {kHigh, kLow, Imm(16), R(3)}, 0, TV_ERR_GENERIC,
	     "(uBurstSize != 0) && (uBurstSize < MAX_LOAD_BURST_SIZE)"},
	    {"flat store two U16", TVOP_FLAT_MEMST, INPUT_REGISTER{}, {kHigh, kLow, Imm(2), R(3, "xyzw", TV_REGFORMAT_U16)},
	     0, TV_ERR_GENERIC, "uBurstSize == 1"},
	};
	for (const auto &t : asCases) {
		Program p;
		p.Func();
		// The number of sources differs from row to row, so the instruction is added with an empty
		// list and its slots are filled by index afterwards.
		INPUT_INST &sInst = p.Add(t.eOp, t.sDest, {});
		for (size_t u = 0; u < t.asSrc.size(); u++) {
			sInst.asSrc[u] = t.asSrc[u];
		}
		sInst.uMemoryFlags = t.uFlags;
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		// EXPECT rather than ASSERT, so that one wrong row does not hide the results of the
		// others.
		EXPECT_EQ(c.r.uCode, t.uCode) << t.pszName << ": " << c.r.sPrinted;
		EXPECT_NE(c.r.sPrinted.find(t.pszText), std::string::npos) << t.pszName << ": " << c.r.sPrinted;
	}
}

TEST(MemoryAccess, FlatLoadAndStore)
{
	Program p;
	p.Func();
	// A flat access has no address space source, so the element count comes straight after the
	// address. 0x100 is 0x10 << 4, level 5, and 0x2000 is 0x200 << 4, scope 5.
	p.Add(TVOP_FLAT_MEMLD, RDst(3, 0xF, TV_REGFORMAT_U32), {kHigh, kLow, Imm(5)}).uMemoryFlags = 0x100 | 0x2000;
	p.Add(TVOP_FLAT_MEMST, {kHigh, kLow, Imm(5), R(5, "xyzw", TV_REGFORMAT_F32)});
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_EQ(c.r.sIrReport, "");
	// The data starts at r3.x, 9 + 4 * 3 = 21; the store below reads from r5.x, 9 + 4 * 5 = 29,
	// on.
	EXPECT_NE(c.r.sDump.find("op82 r21, r22, r23, r24, r25, r17, r13, #0x0"), std::string::npos) << c.r.sDump;
	EXPECT_NE(c.r.sDump.find("r29, r30, r31, r32, r33\n"), std::string::npos) << c.r.sDump;
	ASSERT_EQ(c.aAccesses.size(), 2U);
	// With no address space named, load and store both depend on types 3 and 6.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDeps = {{3, kAny}, {6, kAny}};
	EXPECT_EQ(c.aAccesses[0].aDeps, aDeps);
	EXPECT_EQ(c.aAccesses[0].eLevel, 5U);
	EXPECT_EQ(c.aAccesses[0].eScope, 5U);
	EXPECT_EQ(c.aAccesses[1].eOpcode, ISTFLAT);
	EXPECT_EQ(c.aAccesses[1].aDeps, aDeps);
}

// The low word is copied unchanged to the first destination, r3.z = 9 + 12 + 2 = 23. The high word
// r13 goes through op125 with 0x20000, bit 17, into the second destination, r4.x = 25.
TEST(MemoryAccess, GlobalFlatAddressSetsTheLocalBitOfTheHighWord)
{
	Program p;
	p.Func();
	INPUT_INST &s = p.Add(TVOP_MKFLAT_ADRS_GLOABL, RDst(3, 0x4, TV_REGFORMAT_U32), {kHigh, kLow});
	s.sDest2 = RDst(4, 0x1, TV_REGFORMAT_U32);
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_NE(c.r.sDump.find("IMOV r23, r17\n"), std::string::npos) << c.r.sDump;
	EXPECT_NE(c.r.sDump.find("op125 r25, r13, #0x20000\n"), std::string::npos) << c.r.sDump;

	// The mask 0x6 selects two channels for the low word, which is refused as an invalid
	// destination; the mask 0x4 above selects one.
	Program q;
	q.Func();
	INPUT_INST &t = q.Add(TVOP_MKFLAT_ADRS_GLOABL, RDst(3, 0x6, TV_REGFORMAT_U32), {kHigh, kLow});
	t.sDest2 = RDst(4, 0x1, TV_REGFORMAT_U32);
	q.Op(TVOP_RET);
	EXPECT_EQ(Convert(q).r.uCode, TV_ERR_INVALID_DST_REG);
}

// A local flat address reads its offset as a plain argument; the instruction
// has no room for source modifiers.
TEST(MemoryAccess, LocalFlatAddressOfTheWholeLocalMemory)
{
	Program p;
	p.Func();
	// The first source is the address space and must be the local one, number 2. Here the offset
	// is the third source, unlike the address pair of the global form.
	INPUT_INST &s = p.Add(TVOP_MKFLAT_ADRS, RDst(3, 0x2, TV_REGFORMAT_U32), {Imm(2), Imm(0), kLow});
	s.sDest2 = RDst(4, 0x8, TV_REGFORMAT_U32);
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_EQ(c.r.sIrReport, "");
	EXPECT_NE(c.r.sDump.find("op80 "), std::string::npos) << c.r.sDump;
	EXPECT_NE(c.r.sDump.find(", #0x1, "), std::string::npos) << c.r.sDump;

	// The same instruction with address space 1 fails the check on the first source.
	Program q;
	q.Func();
	INPUT_INST &t = q.Add(TVOP_MKFLAT_ADRS, RDst(3, 0x2, TV_REGFORMAT_U32), {Imm(1), Imm(0), kLow});
	t.sDest2 = RDst(4, 0x8, TV_REGFORMAT_U32);
	q.Op(TVOP_RET);
	Converted d = Convert(q);
	EXPECT_EQ(d.r.uCode, TV_ERR_INVALID_SRC_REG);
	EXPECT_NE(d.r.sPrinted.find("psTVInst->asSrc[0].uNum == TALVERN_ADDRESS_SPACE_LOCAL"), std::string::npos);
}

// A flat store takes the instruction's memory order only: the loads' cache
// mode and persistence are not the store's.
TEST(MemoryAccess, FlatStoreTakesOnlyTheMemoryOrder)
{
	Program p;
	p.Func();
	// 0x40 is level 3 and 0x800 is scope 3. On an ordinary access 0x8000 would give cache mode 1
	// and 0x2 persistence 2; here both must stay 0.
	p.Add(TVOP_FLAT_MEMST, {kHigh, kLow, Imm(1), R(5, "xyzw", TV_REGFORMAT_F32)}).uMemoryFlags =
	    0x40 | 0x800 | 0x8000 | 0x2;
	p.Op(TVOP_RET);
	Converted c = Convert(p);
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	ASSERT_EQ(c.aAccesses.size(), 1U);
	const Access &a = c.aAccesses[0];
	EXPECT_EQ(a.eOpcode, ISTFLAT);
	EXPECT_EQ(a.eLevel, 3U);
	EXPECT_EQ(a.eScope, 3U);
	EXPECT_EQ(a.eMode, 0U);
	EXPECT_EQ(a.ePersist, 0U);
	// Type 7 is absent: a cache mode would have brought it in with its default dependencies, so
	// this also shows that 0x8000 had no effect.
	EXPECT_EQ(a.aDeps, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{{3, kAny}, {6, kAny}}));
}

} // namespace
