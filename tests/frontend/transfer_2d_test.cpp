// Two-dimensional block transfers: the register-operand checks, size limits
// and the load into temporaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "support/front_end_harness.h"
#include "support/ir_builder.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Builds short programs holding block transfers, runs them through ConvertProgram and checks the
// loads and stores that come out. The conversion state is reachable only inside the callback given
// to ConvertProgram, so Convert and ConvertCs copy plain values out of it and the tests judge
// those copies. Convert serves the 2DLOAD and 2DSTORE tests and also notes whether an access sits
// in a loop; ConvertCs serves CSLOAD and CSSTORE and keeps the destinations, sources and
// dependencies in detail. Refused programs are checked by user code, and in several tests by a
// piece of the printed message as well. The address and stride operands here are shared by the
// tests.
const INPUT_REGISTER kHigh = R(1, "xxxx", TV_REGFORMAT_U32);
const INPUT_REGISTER kLow = R(2, "xxxx", TV_REGFORMAT_U32);
const INPUT_REGISTER kStride = R(3, "xxxx", TV_REGFORMAT_U32);

// One access: its opcode, destinations, data size and burst lengths (ZOR_UNDEF
// for a length held in a register), and whether its block is a loop that
// branches back to itself on a uniform (static) condition.
struct Access2D {
	IOPCODE eOpcode;
	ZEL_UINT32 uDests, uDataSize, uX, uY;
	bool bInUniformLoop;
};

// Both successors are compared because the back edge may be on either side of the condition. A
// loop whose body spans several blocks is not recognised.
bool IsUniformSelfLoop(const CODEBLOCK *psBlock)
{
	// The block type is tested first, so the two successors are looked at only for a conditional
	// block.
	return psBlock->eType == CBTYPE_COND && psBlock->bStatic &&
	       (psBlock->asSuccs[0].psDest == psBlock || psBlock->asSuccs[1].psDest == psBlock);
}

// Each load overwrites the scalar fields, so they describe the last one visited, and only uCount
// adds up. Tests that expect several accesses must read asAccesses instead. With no load the
// scalars keep their zeros.
struct Loads {
	ConvertResult r;
	ZEL_UINT32 uCount = 0, uDests = 0, uDataSize = 0, uX = 0, uY = 0, uOffset = 0;
	ZEL_UINT32 eBufferType = 0, uBufferNum = 0, uDepCount = 0;
	ZEL_UINT32 uStrideType = 0;
	// Every load and store in block order.
	std::vector<Access2D> asAccesses;
};

// Wraps the body in a main function ended by RET, so fnBuild adds only the instructions under
// test. The program and the context die on return, which is why Loads holds numbers and no
// instruction pointers.
Loads Convert(const std::function<void(Program &)> &fnBuild, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE)
{
	Program p;
	p.Func();
	fnBuild(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	Loads l;
	// The callback fills the other members of l through the reference while ConvertProgram runs;
	// l.r is assigned after it returns, so neither overwrites the other.
	l.r = ConvertProgram(sContext, FrontEndParams(eShaderType), p.First(), nullptr, [&](ZOR_STATE *psState) {
		for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			// The visiting order matters: the row-loop test expects the access of every row at
			// index 0, the looping one at index 1 and the remainder at index 2.
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
						l.asAccesses.push_back(Access2D{psInst->eOpcode, psInst->uDestCount,
						                                GetMemLoadStoreDataSize(psInst), GetMemXBurstLength(psInst),
						                                GetMemYBurstLength(psInst),
						                                IsUniformSelfLoop(psCfg->apsAllBlocks[uBlock])});
					}
					// The operand positions read below, 2 for the offset and 6 for the stride, are
					// those of a load, so stores stop here.
					if (psInst->eOpcode != ILD) {
						continue;
					}
					l.uCount++;
					l.uDests = psInst->uDestCount;
					l.uDataSize = GetMemLoadStoreDataSize(psInst);
					l.uX = GetMemXBurstLength(psInst);
					l.uY = GetMemYBurstLength(psInst);
					l.uOffset = psInst->asArg[2].uNumber;
					l.uStrideType = psInst->asArg[6].uType;
					const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
					l.uDepCount = psDeps->uCount;
					// Only the first dependency is kept; uDepCount lets a test confirm that it is
					// also the only one.
					l.eBufferType = psDeps->asBuffers[0].eBufferType;
					l.uBufferNum = psDeps->asBuffers[0].uBufferNum;
				}
			}
		}
	});
	return l;
}

TEST(Transfer2D, LoadIntoTemporariesWritesRowsByColumnsDwords)
{
	// 3 rows of 8 bytes from the global address space into r4.y onwards.
	Loads l = Convert([](Program &p) {
		// Mask 0x2 makes y the first channel written, so the data need not start on a register
		// boundary.
		p.Add(TVOP_2DLOAD, RDst(4, 0x2, TV_REGFORMAT_U32), {kHigh, kLow, Imm(8), Imm(3), kStride, Imm(1)});
	});
	// A failed conversion ends the test here, since the fields below would then say nothing about
	// a load.
	ASSERT_EQ(l.r.uCode, TV_OK) << l.r.sPrinted;
	EXPECT_EQ(l.r.sIrReport, "");
	EXPECT_EQ(l.uCount, 1U);
	// A row of 8 bytes is 2 dwords, so 3 rows need 3 x 2 = 6 destinations, and the data size is 3
	// x 8 = 24 bytes.
	EXPECT_EQ(l.uDests, 6U);
	EXPECT_EQ(l.uDataSize, 24U);
	EXPECT_EQ(l.uX, 8U);
	EXPECT_EQ(l.uY, 3U);
	EXPECT_EQ(l.uOffset, 0U);
	// The stride comes from a register, so its operand must be in use.
	EXPECT_NE(l.uStrideType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
	EXPECT_EQ(l.uDepCount, 1U);
	EXPECT_EQ(l.eBufferType, 1U);
	// The address is held in registers and unknown at conversion time, so the dependency names no
	// particular buffer.
	EXPECT_EQ(l.uBufferNum, LDST_BUFFER_ANY);
}

TEST(Transfer2D, ZeroRowsMoveNothing)
{
	Loads l = Convert([](Program &p) {
		p.Add(TVOP_2DLOAD, RDst(4, 0x1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(8), Imm(0), kStride, Imm(1)});
	});
	// This check has to come first: uCount is also 0 when nothing was converted, so a refusal
	// would otherwise look like the expected result.
	ASSERT_EQ(l.r.uCode, TV_OK) << l.r.sPrinted;
	EXPECT_EQ(l.uCount, 0U);
}

// A short load into local memory names each dword's array element (a long
// one must still fit the 7168-dword local array); rows
// past 2048 (or counted in a register) go through the row loop: an access
// of every row when there are at most 2048, else 2048-row accesses in a
// loop on a uniform condition and one of the remaining rows behind it. Stores from local
// memory take the same shape.
TEST(Transfer2D, LocalMemoryTransfersAndTheRowLoop)
{
	const INPUT_REGISTER sLocal = Dst(TVREG_TYPE_LOCAL, 0, 0x1, TV_REGFORMAT_U32);
	const INPUT_REGISTER sRows = R(5, "xxxx", TV_REGFORMAT_U32);
	struct Case {
		const char *pszName;
		std::function<void(Program &)> fnBuild;
		std::vector<ZEL_UINT32> auY; // the row count of each access, ZOR_UNDEF when held in a register
		IOPCODE eOpcode;
	};
	// The builders capture sLocal and sRows by reference, so both must stay declared in this
	// scope, ahead of the table.
	const Case asCases[] = {
	    {"64 x 1 into local memory",
	     [&](Program &p) { p.Add(TVOP_2DLOAD, sLocal, {kHigh, kLow, Imm(64), Imm(1), kStride, Imm(1)}); }, {ZOR_UNDEF},
	     ILD},
	    {"4 x 5000 into local memory",
	     [&](Program &p) { p.Add(TVOP_2DLOAD, sLocal, {kHigh, kLow, Imm(4), Imm(5000), kStride, Imm(1)}); },
	     {5000, 2048, ZOR_UNDEF}, ILD},
	    {"rows from a register",
	     [&](Program &p) { p.Add(TVOP_2DLOAD, sLocal, {kHigh, kLow, Imm(4), sRows, kStride, Imm(1)}); },
	     {ZOR_UNDEF, 2048, ZOR_UNDEF}, ILD},
	    {"4 x 5000 from local memory",
	     [&](Program &p) {
		     // A store has no destination; the local memory operand is the last source, behind the
		     // address, sizes and stride.
		     p.Add(TVOP_2DSTORE, {kHigh, kLow, Imm(4), Imm(5000), kStride, Src(TVREG_TYPE_LOCAL, 0, "xxxx")});
	     },
	     {5000, 2048, ZOR_UNDEF}, IST},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Loads l = Convert(c.fnBuild);
		ASSERT_EQ(l.r.uCode, TV_OK) << l.r.sPrinted;
		EXPECT_EQ(l.r.sIrReport, "");
		// The sizes must agree before the loop below indexes asAccesses by positions of auY.
		ASSERT_EQ(l.asAccesses.size(), c.auY.size()) << l.r.sDump;
		for (size_t u = 0; u < c.auY.size(); u++) {
			// The row loop keeps both paths in the program even for a constant count, so with 5000
			// rows the first access still carries 5000, although that path is meant for at most
			// 2048.
			const Access2D &a = l.asAccesses[u];
			EXPECT_EQ(a.eOpcode, c.eOpcode) << u;
			// The length of auY picks the checks. A single entry stands for the short form, where
			// the row length is compared but the row count is not.
			if (c.auY.size() == 1) {
				EXPECT_EQ(a.uX, 64U);
				// One destination per dword, the data size the row's bytes.
				EXPECT_EQ(a.uDests, 16U);
				EXPECT_EQ(a.uDataSize, 64U);
			} else {
				EXPECT_EQ(a.uX, 4U) << u;
				EXPECT_EQ(a.uY, c.auY[u]) << u;
				// At 4 bytes a row, 5000 rows are 5000 dwords, yet the load has 2 destinations,
				// not one per dword. A store has none because its data is a source.
				EXPECT_EQ(a.uDests, c.eOpcode == ILD ? 2U : 0U) << u;
			}
		}
		if (c.auY.size() == 3) {
			// Only the 2048-row access loops; the row count is shifted by 11
			// for the trips and masked with 0x7FF for the rest.
			EXPECT_FALSE(l.asAccesses[0].bInUniformLoop);
			EXPECT_TRUE(l.asAccesses[1].bInUniformLoop);
			EXPECT_FALSE(l.asAccesses[2].bInUniformLoop);
			// For 5000 rows, 5000 >> 11 gives 2 trips, which move 4096 rows, and 5000 & 0x7FF
			// leaves 904 for the last access. The constants are looked for as text anywhere in the
			// dump.
			EXPECT_NE(l.r.sDump.find("#0x7ff"), std::string::npos) << l.r.sDump;
			EXPECT_NE(l.r.sDump.find("#0xb"), std::string::npos) << l.r.sDump;
		}
	}
}

// Shared registers wait for the context-switch program's shared-register
// array: the transfer is refused with a user code until then.
TEST(Transfer2D, SharedRegistersAreRefusedUntilTheirArrayExists)
{
	// The context-switch type matters: a compute program is turned away earlier with another code
	// and message, as the table in the next test shows.
	Loads l = Convert(
	    [](Program &p) {
		    p.Add(TVOP_2DLOAD, Dst(TVREG_TYPE_SHARED, 0, 0x1, TV_REGFORMAT_U32),
		          {kHigh, kLow, Imm(64), Imm(5000), kStride, Imm(1)});
	    },
	    ZOR_SHADERTYPE_CTXSWITCH);
	EXPECT_EQ(l.r.uCode, TV_ERR_GENERIC) << l.r.sPrinted;
	EXPECT_NE(l.r.sPrinted.find("Shared register operands are not available yet."), std::string::npos)
	    << l.r.sPrinted;
}

// Several rows share a code, TV_ERR_INVALID_SRC_REG above all, so the message text is what proves
// that the intended check refused the program.
TEST(Transfer2D, RefusesBadOperandsAndSizesWithUserCodes)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eShaderType;
		std::function<void(Program &)> fnBuild;
		ZEL_UINT32 uCode;
		const char *pszText;
	};
	// The inner lambda must capture by value: it runs long after Load has returned and its
	// parameters are gone.
	auto Load = [](INPUT_REGISTER sDest, ZEL_UINT32 uX, ZEL_UINT32 uY, ZEL_UINT32 uSpace = 1) {
		return [=](Program &p) { p.Add(TVOP_2DLOAD, sDest, {kHigh, kLow, Imm(uX), Imm(uY), kStride, Imm(uSpace)}); };
	};
	const INPUT_REGISTER sTemp = RDst(4, 0x1, TV_REGFORMAT_U32);
	// The size rows each pass the other limits. 6 bytes are one and a half dwords, and 2049 rows
	// are one too many. The 2048 x 2048 row meets both single limits but needs 512 x 2048 =
	// 1048576 dwords, so only the destination range can refuse it.
	const Case aCases[] = {
	    {"local outside compute", ZOR_SHADERTYPE_VERTEX, Load(Dst(TVREG_TYPE_LOCAL, 0, 0x1, TV_REGFORMAT_U32), 64, 1),
	     TV_ERR_INVALID_PROG, "Only compute programs can write to local memory"},
	    {"shared outside context switch", ZOR_SHADERTYPE_COMPUTE,
	     Load(Dst(TVREG_TYPE_SHARED, 0, 0x1, TV_REGFORMAT_U32), 64, 1), TV_ERR_INVALID_PROG,
	     "Only context switch programs can write to shared registers"},
	    {"16-bit temporaries", ZOR_SHADERTYPE_COMPUTE, Load(RDst(4, 0x1, TV_REGFORMAT_F16), 8, 1),
	     TV_ERR_INVALID_PROG, "only 32 bit destination types are accepted 2d dma"},
	    {"predicate destination", ZOR_SHADERTYPE_COMPUTE, Load(PDst(0), 8, 1), TV_ERR_INVALID_DST_REG,
	     "Invalid destination register type for a 2DLOAD instruction"},
	    {"store from temporaries", ZOR_SHADERTYPE_COMPUTE,
	     [](Program &p) {
		     // Temporaries are accepted as the destination of a 2DLOAD but not as the data of a
		     // 2DSTORE.
		     p.Add(TVOP_2DSTORE, {kHigh, kLow, Imm(8), Imm(1), kStride, R(4, "xxxx", TV_REGFORMAT_U32)});
	     },
	     TV_ERR_GENERIC, "Invalid source register type for a 2DSTORE instruction"},
	    {"row over 2048 bytes", ZOR_SHADERTYPE_COMPUTE, Load(sTemp, 4096, 1), TV_ERR_INVALID_SRC_REG,
	     "longer than 2048 bytes"},
	    {"row not whole dwords", ZOR_SHADERTYPE_COMPUTE, Load(sTemp, 6, 1), TV_ERR_INVALID_SRC_REG,
	     "psXBurstLength->uNumber % LONG_SIZE == 0"},
	    {"temporaries past 2048 rows", ZOR_SHADERTYPE_COMPUTE, Load(sTemp, 4, 2049), TV_ERR_INVALID_SRC_REG,
	     "too large"},
	    {"temporaries past the element limit", ZOR_SHADERTYPE_COMPUTE, Load(sTemp, 2048, 2048),
	     TV_ERR_INVALID_DST_REG, "out of range"},
	    {"undefined address space", ZOR_SHADERTYPE_COMPUTE, Load(sTemp, 8, 1, 7), TV_ERR_INVALID_SRC_REG,
	     "Undefined address space"},
	};
	for (const Case &t : aCases) {
		Loads l = Convert(t.fnBuild, t.eShaderType);
		// Failures do not end the loop, so the remaining rows still run; the case name is streamed
		// because no trace is set.
		EXPECT_EQ(l.r.uCode, t.uCode) << t.pszName << ": " << l.r.sPrinted;
		EXPECT_NE(l.r.sPrinted.find(t.pszText), std::string::npos) << t.pszName << ": " << l.r.sPrinted;
	}
}

} // namespace

// Context-switch copies between memory and local memory.
namespace {

// A plain copy of one access. The uElementSrc and uWholeSrc fields are filled for stores only and
// stay 0 for loads.
struct CsAccess {
	IOPCODE eOpcode;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aArrayDests; // (type, offset)
	ZEL_UINT32 uDataSize, uX, uY, uWord5;
	ZEL_UINT32 uElementSrcType, uElementSrcOffset, uWholeSrcType;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDeps;
};

struct CsResult {
	ConvertResult r;
	std::vector<CsAccess> a;
};

// Unlike Convert, it is fixed to the compute type, keeps every destination and dependency, and
// notes nothing about the enclosing block.
CsResult ConvertCs(const std::function<void(Program &)> &fnBuild)
{
	Program p;
	p.Func();
	fnBuild(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	CsResult c;
	c.r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First(), nullptr,
	                     [&](ZOR_STATE *psState) {
		                     for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			                     CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			                     for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				                     for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					                     if (psInst->eOpcode != ILD && psInst->eOpcode != IST) {
						                     continue;
					                     }
					                     // The values follow the member order of CsAccess, so
					                     // moving a member there means changing this list too. The
					                     // zeros and empty lists are placeholders filled below
					                     // where they apply.
					                     CsAccess a{psInst->eOpcode, {}, psInst->u.psLdSt->uBurstLengthInBytes, 0, 0,
					                                psInst->u.psLdSt->uWord5, 0, 0, 0, {}};
					                     for (ZEL_UINT32 u = 0; u < psInst->uDestCount; u++) {
						                     a.aArrayDests.emplace_back(psInst->asDest[u].uType,
						                                                psInst->asDest[u].uArrayOffset);
					                     }
					                     // The row length and row count sit at operands 3 and 4 of
					                     // a load but at 0 and 1 of a store. Only the number is
					                     // copied, so it means something only when the operand is
					                     // an immediate.
					                     a.uX = psInst->asArg[psInst->eOpcode == ILD ? 3 : 0].uNumber;
					                     a.uY = psInst->asArg[psInst->eOpcode == ILD ? 4 : 1].uNumber;
					                     if (psInst->eOpcode == IST) {
						                     // A store names its data twice: the first element at
						                     // operand 12 and the whole array at operand 13.
						                     a.uElementSrcType = psInst->asArg[12].uType;
						                     a.uElementSrcOffset = psInst->asArg[12].uArrayOffset;
						                     a.uWholeSrcType = psInst->asArg[13].uType;
					                     }
					                     const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
					                     for (ZEL_UINT32 u = 0; u < psDeps->uCount; u++) {
						                     a.aDeps.emplace_back(psDeps->asBuffers[u].eBufferType,
						                                          psDeps->asBuffers[u].uBufferNum);
					                     }
					                     c.a.push_back(a);
				                     }
			                     }
		                     }
	                     });
	return c;
}

// Local memory is addressed in dwords, four to a register, and the lowest channel in uMask picks
// the first: register 2 with mask 0x6 starts at 2 x 4 + 1 = 9.
INPUT_REGISTER LocalDst(ZEL_UINT32 uNum, ZEL_UINT32 uMask)
{
	return Dst(TVREG_TYPE_LOCAL, uNum, uMask, TV_REGFORMAT_U32);
}

// Comparing the whole list also checks that there is exactly one dependency.
const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> kAnyGlobal = {{6, LDST_BUFFER_ANY}};

TEST(CSLoadStore, ShortLoadNamesEveryElementFromTheFirstWrittenChannel)
{
	// 18 bytes touch 5 dwords, as 4 dwords hold only 16, so elements 9 to 13 are named. The data
	// size stays at 18 and is not rounded up to 20.
	CsResult c = ConvertCs(
	    [](Program &p) { p.Add(TVOP_CSLOAD, LocalDst(2, 0x6), {kHigh, kLow, Imm(18)}); });
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_EQ(c.r.sIrReport, "");
	ASSERT_EQ(c.a.size(), 1U);
	const CsAccess &a = c.a[0];
	EXPECT_EQ(a.eOpcode, ILD);
	ASSERT_EQ(a.aArrayDests.size(), 5U);
	for (ZEL_UINT32 u = 0; u < 5; u++) {
		EXPECT_EQ(a.aArrayDests[u], std::make_pair(static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY), 9U + u));
	}
	EXPECT_EQ(a.uDataSize, 18U);
	EXPECT_EQ(a.uWord5, 1U);
	EXPECT_EQ(a.aDeps, kAnyGlobal);
}

TEST(CSLoadStore, LongLoadAndStoreUseTheWholeArrayWithBurstLengths)
{
	CsResult c = ConvertCs([](Program &p) {
		// 260 bytes are 65 dwords. The load then names the first element and the whole array, and
		// the length moves to the burst operands as one row of 260 bytes.
		p.Add(TVOP_CSLOAD, LocalDst(0, 0x1), {kHigh, kLow, Imm(260)});
		p.Add(TVOP_CSSTORE, {kHigh, kLow, Imm(8), Src(TVREG_TYPE_LOCAL, 3, "zzzz", TV_REGFORMAT_U32)});
	});
	ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
	EXPECT_EQ(c.r.sIrReport, "");
	ASSERT_EQ(c.a.size(), 2U);
	const CsAccess &l = c.a[0];
	ASSERT_EQ(l.aArrayDests.size(), 2U);
	EXPECT_EQ(l.aArrayDests[0], std::make_pair(static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY), 0U));
	EXPECT_EQ(l.aArrayDests[1].first, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WHOLEARRAY));
	EXPECT_EQ(l.uX, 260U);
	EXPECT_EQ(l.uY, 1U);
	// The data size is left undefined because the burst lengths carry the size in this form.
	EXPECT_EQ(l.uDataSize, ZOR_UNDEF);
	EXPECT_EQ(l.uWord5, 1U);

	const CsAccess &s = c.a[1];
	EXPECT_EQ(s.eOpcode, IST);
	EXPECT_EQ(s.uElementSrcType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY));
	// Register 3 read through zzzz starts at element 3 x 4 + 2 = 14. The store takes the
	// whole-array form even for 8 bytes.
	EXPECT_EQ(s.uElementSrcOffset, 14U);
	EXPECT_EQ(s.uWholeSrcType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WHOLEARRAY));
	EXPECT_EQ(s.uX, 8U);
	EXPECT_EQ(s.uY, 1U);
	EXPECT_EQ(s.uDataSize, ZOR_UNDEF);
	EXPECT_EQ(s.uWord5, 1U);
	EXPECT_EQ(s.aDeps, kAnyGlobal);
}

// Local memory without regions is one array of 7168 dwords: element 7167 is
// register 1791 channel w.
TEST(CSLoadStore, CopiesStayInsideTheLocalArray)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 uNum, uMask, uBytes;
		ZEL_UINT32 uCode;
	};
	// Register 1791 channel w is 1791 x 4 + 3 = 7167, so a fifth byte needs element 7168, one too
	// far. Register 1792 already starts there and gets a different code. In the last row, start
	// byte 16 plus 0xFFFFFFFC wraps to 12 in 32 bits, so the bound must hold without relying on
	// that sum.
	const Case aCases[] = {
	    {"first element", 0, 0x1, 4, TV_OK},
	    {"last element", 1791, 0x8, 4, TV_OK},
	    {"one past the last", 1791, 0x8, 5, TV_ERR_GENERIC},
	    {"starts past the array", 1792, 0x1, 4, TV_ERR_INVALID_SRC_REG},
	    {"whole array from the start", 0, 0x1, 7168 * 4, TV_OK},
	    {"count near 2^32", 1, 0x1, 0xFFFFFFFCU, TV_ERR_GENERIC},
	};
	for (const Case &t : aCases) {
		CsResult c =
		    ConvertCs([&](Program &p) { p.Add(TVOP_CSLOAD, LocalDst(t.uNum, t.uMask), {kHigh, kLow, Imm(t.uBytes)}); });
		EXPECT_EQ(c.r.uCode, t.uCode) << t.pszName << ": " << c.r.sPrinted;
		CsResult s = ConvertCs([&](Program &p) {
			// A store gives its first channel by swizzle, not by mask. Only 0x8 is turned into w
			// and anything else into x, so new rows must keep to masks 0x1 and 0x8.
			p.Add(TVOP_CSSTORE, {kHigh, kLow, Imm(t.uBytes),
			                     Src(TVREG_TYPE_LOCAL, t.uNum, t.uMask == 0x8 ? "wwww" : "xxxx", TV_REGFORMAT_U32)});
		});
		EXPECT_EQ(s.r.uCode, t.uCode) << t.pszName << " (store): " << s.r.sPrinted;
	}
}

TEST(CSLoadStore, RefusesOtherRegisterTypes)
{
	// Temporaries work for 2DLOAD but are refused here, for the load's destination and for the
	// store's data alike.
	CsResult c = ConvertCs(
	    [](Program &p) { p.Add(TVOP_CSLOAD, RDst(0, 0x1, TV_REGFORMAT_U32), {kHigh, kLow, Imm(4)}); });
	EXPECT_EQ(c.r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(c.r.sPrinted.find("Invalid source register type for a CSLOAD or CSSTORE instruction"),
	          std::string::npos)
	    << c.r.sPrinted;
	CsResult s = ConvertCs([](Program &p) { p.Add(TVOP_CSSTORE, {kHigh, kLow, Imm(4), R(5)}); });
	EXPECT_EQ(s.r.uCode, TV_ERR_GENERIC) << s.r.sPrinted;
}

} // namespace
