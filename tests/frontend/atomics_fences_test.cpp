// Fences with each memory order, mutexes, image and texel atomics through
// the whole conversion of small programs.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "frontend/atomics.h"
#include "frontend/converters.h"
#include "frontend/memory_flags.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/shader_state.h"
#include "support/front_end_harness.h"
#include "support/ir_builder.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Builds short shader programs, runs them through ConvertProgram and checks what comes out: the
// result code, printed messages, fragments of the dumped intermediate representation, or the live
// instructions. Tests that need just text and codes go through ConvertOne, while ConvertLocalFence
// and ConvertAtomics pass a callback that walks functions, blocks and instructions during
// conversion and copies plain numbers out, since the state belongs to the conversion. Programs
// built by these helpers open with Func and close with a RET, and the body given by the test sits
// between them. The final test instead converts a trivial program and calls ConvertFlatAtomic by
// hand inside the callback, to compare array indices with the compute state.
ConvertResult ConvertOne(const std::function<void(Program &)> &fnBody, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE)
{
	Program p;
	p.Func();
	fnBody(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(eShaderType), p.First());
	if (r.uCode == TV_OK) {
		EXPECT_EQ(r.sIrReport, "");
	}
	return r;
}

// Turns a memory-order level into its single flag bit: Level(1) is 0x10, Level(2) is 0x20 and
// Level(5) is 0x100. The argument must be at least 1, because level 0 would wrap the shift count;
// an absent order is written as plain 0 flags instead.
ZEL_UINT32 Level(ZEL_UINT32 uLevel)
{
	return 0x10U << (uLevel - 1);
}
// Scope bits start directly above the level bits: Scope(1) is 0x200 and Scope(5) is 0x2000. Levels
// 1 to 5 end at 0x100, so a level and a scope can be joined with OR without overlapping. As with
// Level, the argument must be at least 1.
ZEL_UINT32 Scope(ZEL_UINT32 uScope)
{
	return 0x200U << (uScope - 1);
}

// The table runs in a vertex shader, which lets the FENCE_L row show that a local fence leaves no
// barrier there; CACHE_MOD is converted separately as compute.
TEST(Fences, BarrierPerOrderAndKind)
{
	struct Case {
		const char *pszName;
		ZEL_INT32 eOpCode;
		ZEL_UINT32 uFlags;
		// An empty string means op94 must be absent from the dump; otherwise the text must occur
		// somewhere in it.
		const char *pszExpected;
	} asCases[] = {
	    {"FENCE_G without order emits nothing", TVOP_FENCE_G, 0, ""},
	    {"IMAGE_FENCE without order still orders images", TVOP_IMAGE_FENCE, 0, "op94"},
	    {"FENCE_G acquire", TVOP_FENCE_G, Level(2) | Scope(2), "op94"},
	    {"FENCE with the image kind", TVOP_FENCE, Level(3) | 0x1000000U, "op94"},
	    {"FENCE_L outside compute shaders", TVOP_FENCE_L, Level(2), ""},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		// Add returns a reference to the new instruction, so the flags are set in place before the
		// RET is appended.
		ConvertResult r = ConvertOne([&](Program &p) { p.Add(c.eOpCode).uMemoryFlags = c.uFlags; },
		                             ZOR_SHADERTYPE_VERTEX);
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		if (c.pszExpected[0] == '\0') {
			EXPECT_EQ(r.sDump.find("op94"), std::string::npos) << r.sDump;
		} else {
			EXPECT_NE(r.sDump.find(c.pszExpected), std::string::npos) << r.sDump;
		}
	}
	ConvertResult r = ConvertOne([](Program &p) { p.Add(TVOP_CACHE_MOD).uMemoryFlags = Level(1) | Scope(1); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op94"), std::string::npos) << r.sDump;
	// CACHE_MOD has to produce two instructions, the op94 barrier checked above and this op95 with
	// its exact operands.
	EXPECT_NE(r.sDump.find("op95 #0x0, #0x8000, #0x0"), std::string::npos) << r.sDump;
}

// The whole-array operands of a local fence, and its dependencies.
struct LocalFence {
	ConvertResult r;
	// Counts the ILFENCE instructions over all functions and blocks, so a test can tell one fence
	// from several. The vectors below gather operands of all of them in one run, without a
	// separator between fences.
	ZEL_UINT32 uFences = 0;
	std::vector<ZEL_UINT32> auDestArrays, auSrcArrays;
	// Pairs of buffer type and buffer number, in the order the dependency list holds them. Tests
	// compare the whole vector, so order matters as well as content.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDeps;
};

// Converts a compute program with one fence and the given local-memory regions, then records the
// fence's operands. The regions are taken by value so that the pointer put in the compile
// parameters stays valid and writable for the whole conversion. The instructions from fnBefore
// come ahead of the fence.
LocalFence ConvertLocalFence(std::vector<TALVERN_LOCAL_MEMORY> asRegions, ZEL_INT32 eOpCode, ZEL_UINT32 uFlags,
                             const std::function<void(Program &)> &fnBefore = {})
{
	Program p;
	p.Func();
	// An empty std::function tests false, and calling one would throw, so the default argument has
	// to be skipped here.
	if (fnBefore) {
		fnBefore(p);
	}
	p.Add(eOpCode).uMemoryFlags = uFlags;
	p.Op(TVOP_RET);
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_COMPUTE);
	sParams.uLocalMemoryCount = static_cast<ZEL_UINT32>(asRegions.size());
	sParams.psLocalMemory = asRegions.empty() ? nullptr : asRegions.data();
	TestContext sContext;
	LocalFence f;
	// The callback fills the other members of f through the reference capture while ConvertProgram
	// is running; the result itself is stored in f.r after it returns. The state pointer is used
	// just inside the callback.
	f.r = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					// Other instructions, including those from fnBefore, do not contribute
					// operands or dependencies.
					if (psInst->eOpcode != ILFENCE) {
						continue;
					}
					f.uFences++;
					for (ZEL_UINT32 u = 0; u < psInst->uDestCount; u++) {
						// A fence names a local array as a whole rather than an element of it,
						// both as destination and, below, as source. Reading and writing the array
						// in this way ties accesses on both sides of the fence to it.
						EXPECT_EQ(psInst->asDest[u].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WHOLEARRAY));
						f.auDestArrays.push_back(psInst->asDest[u].uNumber);
					}
					for (ZEL_UINT32 u = 0; u < psInst->uArgumentCount; u++) {
						EXPECT_EQ(psInst->asArg[u].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WHOLEARRAY));
						f.auSrcArrays.push_back(psInst->asArg[u].uNumber);
					}
					const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
					for (ZEL_UINT32 u = 0; u < psDeps->uCount; u++) {
						f.aDeps.emplace_back(psDeps->asBuffers[u].eBufferType, psDeps->asBuffers[u].uBufferNum);
					}
				}
			}
		}
	});
	return f;
}

TEST(Fences, LocalFenceReadsAndWritesEveryLocalArray)
{
	const std::pair<ZEL_UINT32, ZEL_UINT32> sLocal{3, LDST_BUFFER_ANY}, sGlobal{6, LDST_BUFFER_ANY};
	// Without regions: the one local-memory array.
	LocalFence f = ConvertLocalFence({}, TVOP_FENCE_L, Level(5) | Scope(5));
	ASSERT_EQ(f.r.uCode, TV_OK) << f.r.sPrinted;
	EXPECT_EQ(f.r.sIrReport, "");
	ASSERT_EQ(f.uFences, 1U);
	EXPECT_EQ(f.auDestArrays.size(), 1U);
	// The same arrays must appear in the same order on both sides, as the vectors are compared
	// element by element.
	EXPECT_EQ(f.auDestArrays, f.auSrcArrays);
	// At level 5 the local fence also depends on global memory, and the local entry must come
	// first. The level 2 fence below expects the local entry alone.
	EXPECT_EQ(f.aDeps, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{sLocal, sGlobal}));

	// A plain FENCE without global or image kinds fences local memory, with
	// no global dependency below level 5.
	f = ConvertLocalFence({}, TVOP_FENCE, Level(2) | Scope(2));
	ASSERT_EQ(f.r.uCode, TV_OK) << f.r.sPrinted;
	ASSERT_EQ(f.uFences, 1U);
	EXPECT_EQ(f.aDeps, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{sLocal}));

	// Three regions, two of them flat-addressed: those share one array, named once.
	std::vector<TALVERN_LOCAL_MEMORY> asRegions = {
	    {0, 16, ZOR_UNDEF, 0, 0}, {1, 16, ZOR_UNDEF, 0, 0}, {2, 16, ZOR_UNDEF, 0, 0}};
	// Flags of 0 carry neither level nor scope, yet the local fence is still expected to name its
	// arrays.
	f = ConvertLocalFence(asRegions, TVOP_FENCE_L, 0, [](Program &p) {
		// The second operand of MKFLAT_ADRS is the region's tag. Marking tags 0 and 2 makes those
		// regions share an array while region 1 keeps its own, so three regions give two arrays.
		for (ZEL_UINT32 uTag : {0U, 2U}) {
			INPUT_INST &s = p.Add(TVOP_MKFLAT_ADRS, RDst(3, 0x1, TV_REGFORMAT_U32), {Imm(2), Imm(uTag), R(2)});
			s.sDest2 = RDst(4, 0x1, TV_REGFORMAT_U32);
		}
	});
	ASSERT_EQ(f.r.uCode, TV_OK) << f.r.sPrinted;
	EXPECT_EQ(f.r.sIrReport, "");
	ASSERT_EQ(f.auDestArrays.size(), 2U);
	// Two equal entries would also have size 2, so this check is what proves that the shared array
	// is named once and region 1's array is present.
	EXPECT_NE(f.auDestArrays[0], f.auDestArrays[1]);
	EXPECT_EQ(f.auDestArrays, f.auSrcArrays);
}

// The numeric format splits minimum and maximum into unsigned and signed codes: MIN is 4 for U32
// and 5 for I32, MAX is 6 and 7. The rows mix local, flat, memory, image and texel opcodes because
// GetAtomicOp serves these families through one numbering.
TEST(Atomics, OperationCodeByFormat)
{
	struct Case {
		ZEL_INT32 eOpCode;
		ZEL_UINT32 eFormat;
		ZEL_UINT32 uOp;
	} asCases[] = {
	    {TVOP_ATOM_MIN, TV_REGFORMAT_U32, 4},       {TVOP_ATOM_MIN, TV_REGFORMAT_I32, 5},
	    {TVOP_MEM_MAX, TV_REGFORMAT_U32, 6},        {TVOP_IMAGE_ATOMIC_MAX, TV_REGFORMAT_I32, 7},
	    {TVOP_TEXEL_ATOMIC_XOR, TV_REGFORMAT_U32, 10}, {TVOP_ATOM_CMPXCHG, TV_REGFORMAT_U32, 11},
	    {TVOP_MEM_SUB_PRE, TV_REGFORMAT_I32, 12},   {TVOP_ATOM_XORNR, TV_REGFORMAT_U32, 15},
	    {TVOP_MEM_XCHG, TV_REGFORMAT_U32, 3},       {TVOP_ATOM_FLAT_SUB, TV_REGFORMAT_U32, 2},
	};
	for (const Case &c : asCases) {
		// A new state for each row keeps one lookup from influencing the next.
		TestState s;
		ZEL_UINT32 uOp = 0;
		ZOR_STATE *psState = s.psState;
		AbortResult a = s.RunCapture([&] { uOp = GetAtomicOp(psState, c.eOpCode, c.eFormat); });
		EXPECT_EQ(a.uCode, TV_OK);
		EXPECT_EQ(uOp, c.uOp) << c.eOpCode;
	}
	TestState s;
	ZOR_STATE *psState = s.psState;
	// Minimum has no float code, so the lookup aborts; RunCapture turns the abort into a result
	// code that can be compared, and no operation value is read afterwards.
	AbortResult a = s.RunCapture([&] { GetAtomicOp(psState, TVOP_ATOM_MIN, TV_REGFORMAT_F32); });
	EXPECT_EQ(a.uCode, TV_ERR_GENERIC);
}

// Mutex numbers must be immediates, and 15 is accepted while 16 is refused, so the two calls mark
// both sides of the upper limit. A register as the mutex number gives the same source-register
// error.
TEST(Atomics, MutexesAndTheirRefusals)
{
	ConvertResult r = ConvertOne([](Program &p) {
		p.Add(TVOP_LOCK, {Imm(15)});
		p.Add(TVOP_RELEASE_GLOBAL, {Imm(15)});
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op209 #0xf"), std::string::npos) << r.sDump;
	// RELEASE_GLOBAL carries the mutex number through unchanged: 15 is printed as #0xf, just as
	// for the lock.
	EXPECT_NE(r.sDump.find("op210 #0xf"), std::string::npos) << r.sDump;

	r = ConvertOne([](Program &p) { p.Add(TVOP_LOCK, {Imm(16)}); });
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
	r = ConvertOne([](Program &p) { p.Add(TVOP_RELEASE, {R(0)}); });
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
}

TEST(Atomics, TexelAtomicRunsUnderItsCondition)
{
	// A predicated atomic runs where the predicate holds: the atomic block (op212, then
	// the image barrier op94) is the true side.
	ConvertResult r = ConvertOne([](Program &p) {
		INPUT_INST &s = p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x1, TV_REGFORMAT_U32),
		                      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32),
		                       R(2, "xxxx", TV_REGFORMAT_U32)});
		// The predicate is added after the instruction is built; the conversion has to turn it
		// into a branch, because the expected text puts op212 at the head of its own block.
		s.uPredicate = Pred(0);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op212"), std::string::npos) << r.sDump;
	// Matching the branch and the first line of B1 as one string fixes the polarity: with the
	// targets swapped, op212 would no longer follow the true label.
	EXPECT_NE(r.sDump.find("? p1 B1 : B2\nB1:\n  op212"), std::string::npos) << r.sDump;

	// Two channels written: refused with the family's message.
	r = ConvertOne([](Program &p) {
		// Mask 0x3 selects x and y, whereas the accepted case above used 0x1.
		p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x3, TV_REGFORMAT_U32),
		      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("TEXEL_ATOMIC dest write-mask must have one component"), std::string::npos);

	// Float data is refused with a user code.
	r = ConvertOne([](Program &p) {
		p.Add(TVOP_TEXEL_ATOMIC_ADD, RDst(3, 0x1, TV_REGFORMAT_U32),
		      {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_F32)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
}

// Both programs use one source list, and each breaks a single rule: the first has a legal
// one-channel mask but a predicate, the second has no predicate but writes two channels. The
// message therefore shows which rule was hit.
TEST(Atomics, ImageAtomicRefusals)
{
	INPUT_REGISTER sDim = Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, 1);
	// The array behind a named initializer_list lives as long as the variable, so the lambdas may
	// capture it by reference. Returning or storing a copy of the list beyond this test would
	// leave it pointing at dead elements.
	std::initializer_list<INPUT_REGISTER> asSrcs = {R(0, "xyzw", TV_REGFORMAT_I32), R(1), R(2), R(3),
	                                                R(4, "xxxx", TV_REGFORMAT_U32), R(5), sDim, Imm(0)};
	ConvertResult r = ConvertOne([&](Program &p) {
		p.Add(TVOP_IMAGE_ATOMIC_ADD, RDst(6, 0x1, TV_REGFORMAT_U32), asSrcs).uPredicate = Pred(0);
	});
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("IMAGE_ATOMIC cannot be predicated"), std::string::npos) << r.sPrinted;
	// Mask 0x5 is x and z, so the one-component rule must count the written channels and not just
	// look for neighbouring ones.
	r = ConvertOne([&](Program &p) { p.Add(TVOP_IMAGE_ATOMIC_ADD, RDst(6, 0x5, TV_REGFORMAT_U32), asSrcs); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("IMAGE_ATOMIC dest write-mask must have one component"), std::string::npos);
}

// A copy of what one IMEMATOM carries, taken while the state exists. The argument count covers
// sources alone, so the plain form has 5: two address halves, the offset, the data and the slot
// for a comparison value.
struct MemAtomic {
	ZEL_UINT32 eOperation, eLevel, eScope, uArgs;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> aDeps;
};

// Works like ConvertOne but also appends a record for each IMEMATOM to paAtomics, which must not
// be null. The vector is not cleared, so a caller that reuses it and checks its size has to clear
// it first. The IR report is left to the caller to check.
ConvertResult ConvertAtomics(const std::function<void(Program &)> &fnBody, std::vector<MemAtomic> *paAtomics,
                             ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_COMPUTE)
{
	Program p;
	p.Func();
	fnBody(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(eShaderType), p.First(), nullptr, [&](ZOR_STATE *psState) {
		for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					// The psMemAtomic parameters read below belong to this opcode, so the test has
					// to come before the access.
					if (psInst->eOpcode != IMEMATOM) {
						continue;
					}
					const MEMATOMIC_PARAMS *psParams = psInst->u.psMemAtomic;
					// The dependency list starts empty and is filled from the memory dependencies
					// just below, before the record is copied into the vector.
					MemAtomic a{psParams->eOperation, psParams->sCacheDetails.eLevel, psParams->sCacheDetails.eScope,
					            psInst->uArgumentCount, {}};
					const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
					for (ZEL_UINT32 u = 0; u < psDeps->uCount; u++) {
						a.aDeps.emplace_back(psDeps->asBuffers[u].eBufferType, psDeps->asBuffers[u].uBufferNum);
					}
					paAtomics->push_back(a);
				}
			}
		}
	});
}

// Input register n channel c is r(9 + 4n + c): the address pair is r13 (low, r1.x) and r9 (high, r0.x),
// and the destination r3.y is r22.
TEST(Atomics, MemoryAtomicsPerFormAndOrder)
{
	// The source order is high half first, but the converted instruction takes the low half first,
	// which is why the expected text reads r13, r9.
	const INPUT_REGISTER kHigh = R(0, "xxxx", TV_REGFORMAT_U32);
	const INPUT_REGISTER kLow = R(1, "xxxx", TV_REGFORMAT_U32);
	const std::pair<ZEL_UINT32, ZEL_UINT32> kGlobal{6, LDST_BUFFER_ANY};
	struct Case {
		const char *pszName;
		ZEL_INT32 eOpCode;
		ZEL_UINT32 uFlags;
		std::vector<INPUT_REGISTER> asSrcs;
		ZEL_UINT32 eOperation, eLevel, eScope, uArgs;
		// Fragments that must appear in the dump; an empty list leaves a row with just the checks
		// on the recorded fields. In the compare-exchange row the value r21 comes before the
		// comparison r17, while forms without a comparison show a dash in that last slot.
		std::vector<const char *> apszExpected;
	} asCases[] = {
	    {"add, relaxed", TVOP_MEM_ADD, 0, {kHigh, kLow, R(2, "xxxx", TV_REGFORMAT_U32), R(4), R(5)}, 1, 0, 0, 5,
	     {"op212 r22, r13, r9, #0x0, r17, -"}},
	    {"signed minimum, acquire at scope 2", TVOP_MEM_MIN, Level(2) | Scope(2),
	     {kHigh, kLow, R(2, "xxxx", TV_REGFORMAT_I32), R(4), R(5)}, 5, 2, 2, 5, {}},
	    {"sequentially consistent exchange", TVOP_MEM_XCHG, Level(5) | Scope(5),
	     {kHigh, kLow, R(2, "xxxx", TV_REGFORMAT_U32), R(4), R(5)}, 3, 5, 5, 5, {}},
	    {"compare-exchange takes the comparison from source 2 and the value from source 3", TVOP_MEM_CMPXCHG, 0,
	     {kHigh, kLow, R(2, "xxxx", TV_REGFORMAT_U32), R(3, "xxxx", TV_REGFORMAT_U32), R(4), R(5)}, 11, 0, 0, 5,
	     {"op212 r22, r13, r9, #0x0, r21, r17"}},
	    {"range check carries start pair and size", TVOP_MEM_OR, TV_MEMFLAG_RANGE_CHECK,
	     {kHigh, kLow, R(2, "xxxx", TV_REGFORMAT_U32), R(4, "xyzw", TV_REGFORMAT_U32), R(5, "xxxx", TV_REGFORMAT_U32)},
	     9, 0, 0, 8, {"op212 r22, r13, r9, #0x0, r17, -, r25, r26, r29"}},
	};
	// The range-checked row has 8 arguments where the others have 5: the start pair r4.x and r4.y,
	// which are r25 and r26, and the size r5.x, which is r29, follow the usual ones.
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<MemAtomic> aAtomics;
		ConvertResult r = ConvertAtomics(
		    [&](Program &p) {
			    // Mask 0x2 writes y, so the destination is r(9 + 4 x 3 + 1) = r22. The sources
			    // come from a vector, which an initializer list cannot be made from, so they are
			    // stored one at a time below.
			    INPUT_INST &s = p.Add(c.eOpCode, RDst(3, 0x2, TV_REGFORMAT_U32), {});
			    for (size_t i = 0; i < c.asSrcs.size(); i++) {
				    s.asSrc[i] = c.asSrcs[i];
			    }
			    s.uMemoryFlags = c.uFlags;
		    },
		    &aAtomics);
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(r.sIrReport, "");
		ASSERT_EQ(aAtomics.size(), 1U) << r.sDump;
		EXPECT_EQ(aAtomics[0].eOperation, c.eOperation);
		EXPECT_EQ(aAtomics[0].eLevel, c.eLevel);
		EXPECT_EQ(aAtomics[0].eScope, c.eScope);
		EXPECT_EQ(aAtomics[0].uArgs, c.uArgs);
		// The dependency on global memory is the same for relaxed and ordered forms; the order
		// shows up in the level and scope instead.
		EXPECT_EQ(aAtomics[0].aDeps, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{kGlobal}));
		for (const char *psz : c.apszExpected) {
			EXPECT_NE(r.sDump.find(psz), std::string::npos) << psz << "\n" << r.sDump;
		}
	}
}

TEST(Atomics, MemorySubtractReturningTheNewValue)
{
	// The hardware returns the old value; the operand is subtracted from it afterwards.
	std::vector<MemAtomic> aAtomics;
	ConvertResult r = ConvertAtomics(
	    [](Program &p) {
		    p.Add(TVOP_MEM_SUB_PRE, RDst(3, 0x2, TV_REGFORMAT_U32),
		          {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32),
		           R(4), R(5)});
	    },
	    &aAtomics);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// Both lines are matched as one string so that the subtraction directly follows the atomic.
	// With 10 in memory and an operand of 3, op212 leaves the old 10 in r22 and op168 makes it 7,
	// the value now in memory.
	EXPECT_NE(r.sDump.find("op212 r22, r13, r9, #0x0, r17, -\n  op168 r22, r22, -r17\n"), std::string::npos) << r.sDump;
	ASSERT_EQ(aAtomics.size(), 1U);
	// The atomic itself is recorded as the plain subtract, 2, because the new value is produced by
	// the separate op168.
	EXPECT_EQ(aAtomics[0].eOperation, 2U);

	// The operand is the destination register itself: it must be read before the atomic overwrites it.
	aAtomics.clear();
	r = ConvertAtomics(
	    [](Program &p) {
		    // Source r3.y is r(9 + 4 x 3 + 1) = r22, the same register the atomic writes. Without
		    // a copy, op168 would subtract the old memory value from itself and give 0.
		    p.Add(TVOP_MEM_SUB_PRE, RDst(3, 0x2, TV_REGFORMAT_U32),
		          {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(3, "yyyy", TV_REGFORMAT_U32),
		           R(4), R(5)});
	    },
	    &aAtomics);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// The number of the temporary is not fixed, so the pattern captures it once and requires the
	// same register in the atomic and in the subtraction.
	EXPECT_TRUE(std::regex_search(
	    r.sDump, std::regex("IMOV (r\\d+), r22\n  op212 r22, r13, r9, #0x0, \\1, -\n  op168 r22, r22, -\\1\n")))
	    << r.sDump;

	// Absolute value, then negation, by integer moves before the atomic.
	r = ConvertAtomics(
	    [](Program &p) {
		    // The order of the two modifiers matters: for an operand of -5, absolute value then
		    // negation gives -5, while the reverse order would give 5. The captured registers in
		    // the pattern below enforce that chain.
		    p.Add(TVOP_MEM_ADD, RDst(3, 0x2, TV_REGFORMAT_I32),
		          {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32),
		           Neg(Abs(R(2, "xxxx", TV_REGFORMAT_I32))), R(4), R(5)});
	    },
	    &aAtomics);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_TRUE(std::regex_search(
	    r.sDump, std::regex("op171 (r\\d+), \\|r17\\|\n  op171 (r\\d+), -\\1\n  op212 r22, r13, r9, #0x0, \\2, -\n")))
	    << r.sDump;
}

TEST(Atomics, MemoryBufferOperandAndPixelShaders)
{
	// A memory-buffer operand addresses its buffer's base plus 4 x (channel + 4 x register).
	INPUT_REGISTER sBuffer = Src(TVREG_TYPE_MEMORY_BUFFER, 2, "yyyy");
	sBuffer.eFormat = TV_REGFORMAT_U32;
	ConvertResult r = ConvertOne([&](Program &p) {
		p.Add(TVOP_MEM_ADD, RDst(3, 0x2, TV_REGFORMAT_U32),
		      {sBuffer, R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32), R(4), R(5)});
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// Register 2 with selector y is 4 x (1 + 4 x 2) = 36, which is 0x24.
	EXPECT_NE(r.sDump.find("#0x24"), std::string::npos) << r.sDump;

	// A constant selector names no memory.
	sBuffer = Src(TVREG_TYPE_MEMORY_BUFFER, 2, "1111");
	// The lambda captures sBuffer by reference, so it picks up the operand reassigned just above.
	r = ConvertOne([&](Program &p) {
		p.Add(TVOP_MEM_ADD, RDst(3, 0x2, TV_REGFORMAT_U32),
		      {sBuffer, R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32), R(4), R(5)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;

	// Pixel shaders run the atomic only for live pixels: a branch around it.
	r = ConvertOne(
	    [&](Program &p) {
		    p.Add(TVOP_MEM_ADD, RDst(3, 0x2, TV_REGFORMAT_U32),
		          {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32),
		           R(4), R(5)});
	    },
	    ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sDump.find("op212"), std::string::npos) << r.sDump;
}

// Each row breaks one rule, either the one-channel destination mask or the need for a compute
// shader. The masks cover no channel (0x0), neighbours (0x3, 0x6) and channels apart (0x9).
TEST(Atomics, RefusalsOfLocalFlatAndMemoryForms)
{
	struct Case {
		const char *pszName;
		ZEL_INT32 eOpCode;
		ZEL_UINT8 byMask;
		ZEL_UINT32 eShaderType;
		ZEL_UINT32 uCode;
		// Null means that just the result code is compared, as in the rows for the wrong shader
		// type.
		const char *pszMessage;
	} asCases[] = {
	    {"memory atomic writing two channels", TVOP_MEM_ADD, 0x3, ZOR_SHADERTYPE_COMPUTE, TV_ERR_GENERIC,
	     "dest write-mask must have one component"},
	    {"flat atomic writing none", TVOP_ATOM_FLAT_ADD, 0x0, ZOR_SHADERTYPE_COMPUTE, TV_ERR_GENERIC,
	     "dest write-mask must have one component"},
	    {"local atomic writing two channels", TVOP_ATOM_ADD, 0x3, ZOR_SHADERTYPE_COMPUTE, TV_ERR_GENERIC,
	     "TV_ATOM_X dest write-mask must have one component"},
	    {"atomic load writing two channels", TVOP_ATOM_LOAD, 0x9, ZOR_SHADERTYPE_COMPUTE, TV_ERR_GENERIC,
	     "ATOM_LOAD dest write-mask must have one component"},
	    {"atomic store writing two channels", TVOP_ATOM_STORE, 0x6, ZOR_SHADERTYPE_COMPUTE, TV_ERR_GENERIC,
	     "ATOM_STORE dest write-mask must have one component"},
	    {"local atomic outside compute shaders", TVOP_ATOM_OR, 0x1, ZOR_SHADERTYPE_VERTEX, TV_ERR_INVALID_SRC_REG,
	     nullptr},
	    {"flat atomic outside compute shaders", TVOP_ATOM_FLAT_OR, 0x1, ZOR_SHADERTYPE_VERTEX, TV_ERR_GENERIC,
	     nullptr},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		INPUT_REGISTER sLocal = Src(TVREG_TYPE_LOCAL, 0);
		sLocal.eFormat = TV_REGFORMAT_U32;
		ConvertResult r = ConvertOne(
		    [&](Program &p) {
			    INPUT_INST &s = p.Add(c.eOpCode, RDst(3, c.byMask, TV_REGFORMAT_U32), {});
			    // Six valid U32 sources are filled in whatever the opcode needs, so that the
			    // refusal comes from the mask or shader type and not from an absent operand.
			    for (ZEL_UINT32 i = 0; i < 6; i++) {
				    s.asSrc[i] = R(i, "xxxx", TV_REGFORMAT_U32);
			    }
			    // Relies on the numbering of the opcodes: those from ATOM_ADD to ATOM_LOAD get a
			    // local-memory register as source 0, and the others keep r0.
			    if (c.eOpCode >= TVOP_ATOM_ADD && c.eOpCode <= TVOP_ATOM_LOAD) {
				    s.asSrc[0] = sLocal;
			    }
		    },
		    c.eShaderType);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
		if (c.pszMessage != nullptr) {
			EXPECT_NE(r.sPrinted.find(c.pszMessage), std::string::npos) << r.sPrinted;
		}
	}
}

// A flat atomic reaches local memory through the array of the layout: the
// whole local memory without regions, the one region's array, or the array
// the flat-addressed regions share; with several regions and none of them
// flat-addressed it has nothing to reach and is refused.
TEST(Atomics, FlatAtomicPicksTheLocalArrayOfTheLayout)
{
	enum class Want { Whole, OnlyRegion, Shared, Refused };
	struct Case {
		const char *pszName;
		std::vector<TALVERN_LOCAL_MEMORY> asRegions;
		// Tags to mark as flat-addressed; they match the first field of the regions, so {4, 6}
		// marks the first and third of the three regions and leaves tag 5 alone.
		std::vector<ZEL_UINT32> auFlatTags;
		Want eWant;
	} asCases[] = {
	    {"no regions", {}, {}, Want::Whole},
	    {"one region", {{4, 32, ZOR_UNDEF, 0, 0}}, {}, Want::OnlyRegion},
	    {"three regions, two flat", {{4, 32, ZOR_UNDEF, 0, 0}, {5, 8, ZOR_UNDEF, 0, 0}, {6, 16, ZOR_UNDEF, 0, 0}},
	     {4, 6}, Want::Shared},
	    {"two regions, none flat", {{4, 32, ZOR_UNDEF, 0, 0}, {5, 8, ZOR_UNDEF, 0, 0}}, {}, Want::Refused},
	};
	// The reference is not const because data() must hand out a writable pointer for the compile
	// parameters.
	for (Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		p.Op(TVOP_RET);
		// Unreachable: only makes the atomic's registers part of the program.
		p.Add(TVOP_MOV, RDst(20), {R(5)});
		// The atomic is built in a program of its own, so the normal conversion of p does not meet
		// it and the callback can convert it after preparing the layout. It is copied by value and
		// unlinked from its list so that it stands alone.
		Program sAtomicProgram;
		INPUT_INST sAtomic = sAtomicProgram.Add(
		    TVOP_ATOM_FLAT_ADD, RDst(3, 0x1, TV_REGFORMAT_U32),
		    {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32)});
		sAtomic.psNext = nullptr;
		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_COMPUTE);
		sParams.uLocalMemoryCount = static_cast<ZEL_UINT32>(c.asRegions.size());
		sParams.psLocalMemory = c.asRegions.empty() ? nullptr : c.asRegions.data();
		// Both indices start undefined. The later check that uWantArray has been set stops two
		// untouched values from passing as equal.
		ZEL_UINT32 uWantArray = ZOR_UNDEF;
		ZEL_UINT32 uGotArray = ZOR_UNDEF;
		ConvertResult r = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
			COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
			// The regions have to be marked before the local memory is set up again, since the
			// shared array depends on which of them are flat-addressed. Layouts without flat tags
			// keep the setup made by the conversion.
			if (!c.auFlatTags.empty()) {
				for (ZEL_UINT32 uTag : c.auFlatTags) {
					MarkLocalMemoryFlatAddressed(psState, uTag);
				}
				SetUpComputeLocalMemory(psState);
			}
			switch (c.eWant) {
			case Want::Whole:
				uWantArray = psCS->uLocalMemArrayIdx;
				break;
			case Want::OnlyRegion:
				uWantArray = psCS->asLocalMem[0].uArrayIdx;
				break;
			case Want::Shared:
				uWantArray = psCS->uFlatAddressLocalMemArrayIdx;
				break;
			case Want::Refused:
				break;
			}
			CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
			INPUT_CONV sConv = {nullptr, psBlock, nullptr};
			// In the refused layout the conversion aborts inside this call, so the lines below are
			// not reached and the failure surfaces as the code and text in r.
			ConvertFlatAtomic(psState, &sConv, &sAtomic);
			// The program p holds no atomic of its own, so the head of the ILMATOM list is the
			// instruction just converted.
			ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[ILMATOM].psHead;
			// A fatal assertion here leaves just the lambda. uGotArray then stays undefined, and
			// the comparison after the conversion fails as well.
			ASSERT_NE(psEntry, nullptr);
			const INST *psLocal = INST_FROM_OPCODE_ENTRY(psEntry);
			ASSERT_EQ(psLocal->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY));
			EXPECT_EQ(psLocal->asArg[0].uArrayOffset, 0U);
			uGotArray = psLocal->asArg[0].uNumber;
		});
		if (c.eWant == Want::Refused) {
			EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
			EXPECT_NE(r.sPrinted.find("uFlatAddressLocalMemArrayIdx != ZOR_UNDEF"), std::string::npos)
			    << r.sPrinted;
			continue;
		}
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		ASSERT_NE(uWantArray, ZOR_UNDEF);
		EXPECT_EQ(uGotArray, uWantArray);
	}
}

} // namespace
