// Subgroup conversions: refusals of bad controls, the loop-free forms,
// accumulator identities and combining opcodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/subgroup.h"
#include "ir/inst_query.h"
#include "support/front_end_harness.h"
#include "support/ir_builder.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Looks at the code that subgroup operations convert to, without running it. Convert turns a small
// program into IR and tallies opcodes and blocks while the state is still there. The tests then
// tell the forms apart by those numbers: a loop-free form by the broadcasts it lacks or needs, a
// looping one by its combining opcode and block count. The local memory test walks the
// instructions itself, because it also needs their order and operands. Refusals are recognised by
// their message, and the last test calls the identity and opcode tables directly.
struct Converted {
	ConvertResult r;
	// Looked up with operator[], which yields 0 for an opcode that never occurred, so a test can
	// compare with 0 without searching first.
	std::map<IOPCODE, int> mCounts;
	// Summed over the functions of the program, not just the main one.
	ZEL_UINT32 uBlocks = 0;
};

// The tallies are plain values, so they outlive the test context and the IR, both of which are
// gone once this returns.
Converted Convert(Program &sProg)
{
	TestContext sContext;
	Converted c;
	c.r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), sProg.First(), nullptr,
	                     [&](ZOR_STATE *psState) {
		                     for (ZOR_LIST_ENTRY *psE = psState->sFuncList.psHead; psE != nullptr; psE = psE->psNext) {
			                     CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psE)->sCfg;
			                     c.uBlocks += psCfg->uNumBlocks;
			                     for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				                     for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					                     c.mCounts[psInst->eOpcode]++;
				                     }
			                     }
		                     }
	                     });
	return c;
}

// Builds a 32-bit style operation with the value in source 0 and mode, width and cluster size as
// immediates in sources 1 to 3. The accumulator goes to r1 and the per-instance result to r2. The
// instruction is returned so that a caller can still change it, as the predication case does.
INPUT_INST &Arith(Program &p, ZEL_INT32 eOp, ZEL_UINT32 eFormat, ZEL_UINT32 uMode, ZEL_UINT32 uWidth,
                  ZEL_UINT32 uCluster, ZEL_UINT32 uAccMask = 0xF, ZEL_UINT32 uResMask = 0xF)
{
	INPUT_INST &s = p.Add(eOp, RDst(1, uAccMask, eFormat), {R(0, "xyzw", eFormat), Imm(uMode), Imm(uWidth), Imm(uCluster)});
	s.sDest2 = RDst(2, uResMask, eFormat);
	return s;
}

// The 64-bit forms: value words in sources 0 and 1, result words in the two destinations.
INPUT_INST &Arith64(Program &p, ZEL_INT32 eOp, ZEL_UINT32 eFormat, ZEL_UINT32 uMode, ZEL_UINT32 uWidth,
                    ZEL_UINT32 uCluster)
{
	// Mask 0x3 asks for two 64-bit results. The x result takes its low word from r0.x and its high
	// word from r5.x, and leaves its words in r1.x and r2.x; y works the same way.
	INPUT_INST &s = p.Add(eOp, RDst(1, 0x3, eFormat),
	                      {R(0, "xyzw", eFormat), R(5, "xyzw", eFormat), Imm(uMode), Imm(uWidth), Imm(uCluster)});
	s.sDest2 = RDst(2, 0x3, eFormat);
	return s;
}

// The cases share the code TV_ERR_GENERIC, so the message is what shows that the intended check
// refused the program.
TEST(Subgroup, RefusesBadControlsWithTheirMessages)
{
	struct Case {
		const char *pszName;
		std::function<void(Program &)> fnBuild;
		// Matched as a substring of the printed output, so text around the message does not
		// matter.
		const char *pszText;
	};
	// Bad cluster sizes come in two kinds. 3 and 6 are not powers of two, while 256 is one but
	// does not divide the slot of 128, so it gets past the first check and must be caught by the
	// second. Width 65 is refused for its size, whereas 33, 63 and a 64 on a 32-bit opcode are in
	// range and fail later, when no class fits format and width.
	const Case aCases[] = {
	    {"broadcast predicated",
	     [](Program &p) {
		     // Add returns the new instruction, so the predicate can be set on it after its
		     // operands.
		     p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(0)}).uPredicate = Pred(0);
	     },
	     "TVOP_SUBGROUP_BROADCAST cannot be predicated"},
	    {"broadcast cluster 3",
	     [](Program &p) { p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(3)}); },
	     "TVOP_SUBGROUP_BROADCAST: src2 must be power-of-two"},
	    {"broadcast cluster 256",
	     [](Program &p) { p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(256)}); },
	     "TVOP_SUBGROUP_BROADCAST: src2 must be a factor of the slot size"},
	    {"broadcast cluster from a register",
	     [](Program &p) { p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), R(3)}); },
	     "TVOP_SUBGROUP_BROADCAST: src2 must be immediate"},
	    {"shuffle mode 4",
	     [](Program &p) { p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(4)}); },
	     "SUBGROUP_SHUFFLE: Bad src2 mode value (see TV_SUBGROUP_SHUFFLE_MODE)"},
	    {"shuffle src1 modifier",
	     [](Program &p) {
		     p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1), {R(0), Neg(R(0, "xxxx", TV_REGFORMAT_U32)), Imm(1)});
	     },
	     "SUBGROUP_SHUFFLE: src1 cannot have any modifiers"},
	    {"arith C10 value", [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_C10, 0, 32, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    {"arith mode 3", [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_U32, 3, 32, 0); },
	     "SUBGROUP_X: Bad src1 mode value (see TV_SUBGROUP_ARITH_MODE)"},
	    {"arith width 65", [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_U32, 0, 65, 0); },
	     "SUBGROUP_X: Bad src2 bit-width (must be <= 64)"},
	    // Widths 33 to 63 pass the width check but have no class.
	    {"arith width 33", [](Program &p) { Arith(p, TVOP_SUBGROUP_MIN, TV_REGFORMAT_U32, 0, 33, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    {"arith width 63", [](Program &p) { Arith(p, TVOP_SUBGROUP_AND, TV_REGFORMAT_I32, 0, 63, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    {"arith width 64 on a 32-bit opcode", [](Program &p) { Arith(p, TVOP_SUBGROUP_OR, TV_REGFORMAT_U32, 0, 64, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    {"arith cluster 6", [](Program &p) { Arith(p, TVOP_SUBGROUP_MAX, TV_REGFORMAT_I32, 0, 32, 6); },
	     "SUBGROUP_X: Bad src3 cluster-size (must be power of two)"},
	    {"arith cluster 256", [](Program &p) { Arith(p, TVOP_SUBGROUP_MAX, TV_REGFORMAT_I32, 0, 32, 256); },
	     "SUBGROUP_X: Bad src3 cluster-size (must be factor of slot size)"},
	    {"arith masks differ in mode 1",
	     [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_F32, 1, 32, 0, 0x3, 0x1); },
	     "SUBGROUP_X: accumulator and per-instance result must have the same write-mask"},
	    {"64-bit opcode with width 32", [](Program &p) { Arith64(p, TVOP_SUBGROUP_ADD64, TV_REGFORMAT_U32, 0, 32, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    // Pairs of words have no float sum.
	    {"float ADD64", [](Program &p) { Arith64(p, TVOP_SUBGROUP_ADD64, TV_REGFORMAT_F32, 0, 64, 0); },
	     "SUBGROUP_X: Unhandled source 0 format"},
	    {"64-bit mode 3", [](Program &p) { Arith64(p, TVOP_SUBGROUP_MIN64, TV_REGFORMAT_I32, 3, 64, 0); },
	     "SUBGROUP_X: Bad src1 mode value (see TV_SUBGROUP_ARITH_MODE)"},
	    {"arith predicated",
	     [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_F32, 0, 32, 0).uPredicate = Pred(0); },
	     "SUBGROUP_X cannot be predicated"},
	};
	for (const Case &t : aCases) {
		Program p;
		p.Func();
		t.fnBuild(p);
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		EXPECT_EQ(c.r.uCode, TV_ERR_GENERIC) << t.pszName << ": " << c.r.sPrinted;
		// Searching for the text, rather than comparing the whole output, lets one table serve
		// messages with and without the opcode name.
		EXPECT_NE(c.r.sPrinted.find(t.pszText), std::string::npos) << t.pszName << ": " << c.r.sPrinted;
	}
}

TEST(Subgroup, LoopFreeForms)
{
	{
		// Cluster 1: every instance keeps its own value.
		Program p;
		p.Func();
		// The index comes from r0.x, which the test never limits: in a cluster of one lane there
		// is only the lane itself to read from.
		p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1, 0x3), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(1)});
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
		EXPECT_EQ(c.mCounts[IBROADCAST], 0);
		EXPECT_EQ(c.mCounts[IBROADCAST_SAFE], 0);
		EXPECT_TRUE(c.r.sIrReport.empty()) << c.r.sIrReport;
	}
	{
		// XOR shuffle by the immediate 2 exchanges along bit 1, one per channel.
		Program p;
		p.Func();
		// Index 2 with mode 1 pairs lanes whose numbers differ in bit 1, so 0 swaps with 2 and 1
		// with 3. Mask 0x7 writes three channels, hence the three instructions counted below.
		p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1, 0x7), {R(0), Imm(2), Imm(1)});
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
		EXPECT_EQ(c.mCounts[IFDSY_ALT], 3);
		EXPECT_EQ(c.mCounts[IBROADCAST_SAFE], 0);
	}
	{
		// Whole-slot broadcast: one IBROADCAST per channel, no loop.
		Program p;
		p.Func();
		// Cluster size 0 means the whole slot. A single index then serves the entire group, so
		// there are no clusters to take turns.
		p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1, 0xF), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(0)});
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		ASSERT_EQ(c.r.uCode, TV_OK) << c.r.sPrinted;
		EXPECT_EQ(c.mCounts[IBROADCAST], 4);
	}
}

TEST(Subgroup, LoopingFormsConvertToValidGraphs)
{
	struct Case {
		const char *pszName;
		std::function<void(Program &)> fnBuild;
		// An opcode that must turn up at least once in the converted code. For minimum and maximum
		// on word pairs it is the conditional move that picks the winner, for half floats the pack
		// or unpack that does the rounding.
		IOPCODE eCombine;
	};
	// The float AND64 is accepted here although a float ADD64 is refused above, since a bitwise
	// operation does not care what the words mean.
	const Case aCases[] = {
	    {"broadcast cluster 4",
	     [](Program &p) { p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1), {R(0), R(0, "xxxx", TV_REGFORMAT_U32), Imm(4)}); },
	     IBROADCAST},
	    {"shuffle up", [](Program &p) { p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1), {R(0), R(3, "xxxx", TV_REGFORMAT_U32), Imm(2)}); },
	     IBROADCAST_SAFE},
	    {"ballot", [](Program &p) { p.Add(TVOP_SUBGROUP_BALLOT, RDst(1, 0xF, TV_REGFORMAT_U32), {R(0, "xxxx", TV_REGFORMAT_U32)}); },
	     IBROADCAST_SAFE},
	    {"add u32 inclusive", [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_U32, 1, 32, 0); }, IUADD32},
	    {"min i16 exclusive, cluster 8", [](Program &p) { Arith(p, TVOP_SUBGROUP_MIN, TV_REGFORMAT_I16, 2, 16, 8); },
	     IIMIN16},
	    {"max f32 reduce", [](Program &p) { Arith(p, TVOP_SUBGROUP_MAX, TV_REGFORMAT_F32, 0, 32, 0, 0x1, 0x1); }, IFMAX},
	    {"xor u8", [](Program &p) { Arith(p, TVOP_SUBGROUP_XOR, TV_REGFORMAT_U8_UN, 0, 8, 0); }, IXOR},
	    // Half-precision sums and products round the running value each step.
	    {"add f16 rounds", [](Program &p) { Arith(p, TVOP_SUBGROUP_ADD, TV_REGFORMAT_F16, 1, 16, 0); }, IPCK},
	    {"mul f16 rounds back", [](Program &p) { Arith(p, TVOP_SUBGROUP_MUL, TV_REGFORMAT_F16, 0, 16, 4); }, IUNPCK},
	    {"add64 reduce", [](Program &p) { Arith64(p, TVOP_SUBGROUP_ADD64, TV_REGFORMAT_I32, 0, 64, 0); }, IADD64},
	    {"mul64 inclusive", [](Program &p) { Arith64(p, TVOP_SUBGROUP_MUL64, TV_REGFORMAT_U32, 1, 64, 0); }, IMOV},
	    {"min64 exclusive, cluster 16", [](Program &p) { Arith64(p, TVOP_SUBGROUP_MIN64, TV_REGFORMAT_I32, 2, 64, 16); },
	     IMOVC_U32},
	    {"max64 unsigned", [](Program &p) { Arith64(p, TVOP_SUBGROUP_MAX64, TV_REGFORMAT_U32, 1, 64, 0); }, IMOVC_U32},
	    {"and64 on floats", [](Program &p) { Arith64(p, TVOP_SUBGROUP_AND64, TV_REGFORMAT_F32, 0, 64, 0); }, IAND},
	};
	for (const Case &t : aCases) {
		Program p;
		p.Func();
		t.fnBuild(p);
		p.Op(TVOP_RET);
		Converted c = Convert(p);
		ASSERT_EQ(c.r.uCode, TV_OK) << t.pszName << ": " << c.r.sPrinted;
		EXPECT_TRUE(c.r.sIrReport.empty()) << t.pszName << ": " << c.r.sIrReport;
		EXPECT_GT(c.mCounts[t.eCombine], 0) << t.pszName;
		// A loop needs a block of its own besides the code before and after it, so fewer than
		// three blocks would mean that no loop was built.
		EXPECT_GE(c.uBlocks, 3U) << t.pszName;
	}
}

// Whole-slot reductions into local memory: one atomic per written channel
// after the word is set to the identity, and no loop.
TEST(Subgroup, LocalMemoryAccumulatorCombinesByAtomics)
{
	struct Case {
		const char *pszName;
		ZEL_INT32 eOp;
		// Cluster 0 and cluster 128 both cover the whole slot and qualify for atomics. Cluster 32
		// does not, and takes the loop.
		ZEL_UINT32 eFormat, uMode, uMask, uCluster;
		// The operation number expected in the atomic instruction. With 0 the case expects no
		// atomics at all, as for the float sum, the 16-bit sum and the clustered XOR.
		ZEL_UINT32 uAtomicOp; // 0: the loop form
	};
	const Case aCases[] = {
	    {"or reduce", TVOP_SUBGROUP_OR, TV_REGFORMAT_U32, 0, 0x5, 0, 9},
	    {"signed min inclusive", TVOP_SUBGROUP_MIN, TV_REGFORMAT_I32, 1, 0x3, 0, 5},
	    {"unsigned max exclusive", TVOP_SUBGROUP_MAX, TV_REGFORMAT_U32, 2, 0x1, 128, 6},
	    {"add reduce", TVOP_SUBGROUP_ADD, TV_REGFORMAT_I32, 0, 0x1, 0, 1},
	    {"float add loops", TVOP_SUBGROUP_ADD, TV_REGFORMAT_F32, 0, 0x1, 0, 0},
	    {"16-bit add loops", TVOP_SUBGROUP_ADD, TV_REGFORMAT_U16, 0, 0x1, 0, 0},
	    {"clustered xor loops", TVOP_SUBGROUP_XOR, TV_REGFORMAT_U32, 0, 0x1, 32, 0},
	};
	for (const Case &t : aCases) {
		Program p;
		p.Func();
		// The accumulator is a local memory register here, while the per-instance result still
		// goes to the temporary r2.
		INPUT_INST &s = p.Add(t.eOp, Dst(TVREG_TYPE_LOCAL, 3, t.uMask, t.eFormat),
		                      {R(0, "xyzw", t.eFormat), Imm(t.uMode), Imm(32), Imm(t.uCluster)});
		s.sDest2 = RDst(2, t.uMask, t.eFormat);
		p.Op(TVOP_RET);
		std::vector<ZEL_UINT32> auOps;
		// Opcodes in block order over the first function, used below for positions as well as
		// counts.
		std::vector<IOPCODE> aeOrder;
		TestContext sContext;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First(), nullptr,
		                                 [&](ZOR_STATE *psState) {
			                                 CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead)->sCfg;
			                                 for (ZEL_UINT32 uB = 0; uB < psCfg->uNumBlocks; uB++) {
				                                 for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uB])) {
					                                 aeOrder.push_back(psInst->eOpcode);
					                                 if (psInst->eOpcode == ILMATOM) {
						                                 auOps.push_back(psInst->u.psLMAtom->eOperation);
						                                 // A plain reduction has no use for what the atomic
						                                 // returns, so its second destination stays unused.
						                                 // The scans do use it, as it depends on which lanes
						                                 // went before.
						                                 EXPECT_EQ(psInst->asDest[1].uType == ZOR_REGTYPE_UNUSEDDEST,
						                                           t.uMode == 0)
						                                     << t.pszName;
					                                 }
				                                 }
			                                 }
		                                 });
		ASSERT_EQ(r.uCode, TV_OK) << t.pszName << ": " << r.sPrinted;
		EXPECT_EQ(r.sIrReport, "") << t.pszName;
		if (t.uAtomicOp == 0) {
			EXPECT_TRUE(auOps.empty()) << t.pszName;
			// The loop forms have no atomics to place in order, so the remaining checks do not
			// apply to them.
			continue;
		}
		// One atomic per bit of the write mask, all with the same operation. Mask 0x5 writes x and
		// z and so expects the list 9, 9 for the OR case.
		EXPECT_EQ(auOps, std::vector<ZEL_UINT32>(static_cast<size_t>(__builtin_popcount(t.uMask)), t.uAtomicOp))
		    << t.pszName;
		EXPECT_EQ(std::count(aeOrder.begin(), aeOrder.end(), IBROADCAST_SAFE), 0) << t.pszName;
		// The identity reaches the word before any atomic runs on it.
		auto itWrite = std::find(aeOrder.begin(), aeOrder.end(), ILMWRITE);
		auto itAtom = std::find(aeOrder.begin(), aeOrder.end(), ILMATOM);
		// Asserted rather than expected, so that the comparison of positions below works on a
		// write that was really found.
		ASSERT_NE(itWrite, aeOrder.end()) << t.pszName;
		EXPECT_LT(itWrite - aeOrder.begin(), itAtom - aeOrder.begin()) << t.pszName;
		// A reduction reads the finished word back, once per written channel: two reads for mask
		// 0x5. A scan has its value from the atomic already and reads nothing.
		EXPECT_EQ(std::count(aeOrder.begin(), aeOrder.end(), ILMREAD), t.uMode == 0 ? __builtin_popcount(t.uMask) : 0)
		    << t.pszName;
	}
}

TEST(Subgroup, IdentitiesAndCombiningOpcodes)
{
	struct Case {
		ZEL_UINT32 uOp;
		SUBGROUP_KIND eKind;
		// The identity covers just this many bits. Unsigned minimum at width 5 gives 0x1F, and
		// signed maximum at width 8 gives 0x80 without sign extension. Width 0 gives the same
		// identities as width 32.
		ZEL_UINT32 uWidth;
		// Float identities are 32-bit float patterns even at width 16, where the maximum starts
		// from 0xFF800000, minus infinity.
		ZEL_UINT32 uIdentity;
	};
	// 0 ADD, 1 MUL, 2 MIN, 3 MAX, 4 AND, 5 OR, 6 XOR.
	const Case aCases[] = {
	    {2, SUBGROUP_KIND_UNSIGNED, 16, 0xFFFFU},   {2, SUBGROUP_KIND_SIGNED, 16, 0x7FFFU},
	    {3, SUBGROUP_KIND_SIGNED, 8, 0x80U},        {3, SUBGROUP_KIND_SIGNED, 0, 0x80000000U},
	    {2, SUBGROUP_KIND_UNSIGNED, 0, 0xFFFFFFFFU}, {2, SUBGROUP_KIND_UNSIGNED, 32, 0xFFFFFFFFU},
	    {2, SUBGROUP_KIND_SIGNED, 32, 0x7FFFFFFFU}, {4, SUBGROUP_KIND_UNSIGNED, 32, 0xFFFFFFFFU},
	    {4, SUBGROUP_KIND_UNSIGNED, 5, 0x1FU},      {2, SUBGROUP_KIND_FLOAT, 32, 0x7F800000U},
	    {3, SUBGROUP_KIND_FLOAT, 16, 0xFF800000U},  {1, SUBGROUP_KIND_FLOAT, 32, 0x3F800000U},
	    {1, SUBGROUP_KIND_SIGNED, 8, 1U},           {0, SUBGROUP_KIND_FLOAT, 32, 0U},
	    {5, SUBGROUP_KIND_UNSIGNED, 32, 0U},        {6, SUBGROUP_KIND_SIGNED, 1, 0U},
	};
	for (const Case &t : aCases) {
		EXPECT_EQ(GetSubgroupIdentity(t.uOp, t.eKind, t.uWidth), t.uIdentity)
		    << "op " << t.uOp << " kind " << t.eKind << " width " << t.uWidth;
	}
	// The first argument uses the same numbering as the table above. Integer sums and products get
	// an opcode for their sign and width.
	EXPECT_EQ(GetSubgroupCombineOpcode(0, SUBGROUP_KIND_SIGNED, 8), IIADD8);
	EXPECT_EQ(GetSubgroupCombineOpcode(1, SUBGROUP_KIND_UNSIGNED, 16), IUMUL16);
	// Float minimum uses one opcode for half and full precision, in line with the 32-bit identity
	// patterns above.
	EXPECT_EQ(GetSubgroupCombineOpcode(2, SUBGROUP_KIND_FLOAT, 16), IFMIN);
	EXPECT_EQ(GetSubgroupCombineOpcode(3, SUBGROUP_KIND_SIGNED, 32), IIMAX32);
	// XOR works on bits, so the float kind leads to the same opcode an integer would.
	EXPECT_EQ(GetSubgroupCombineOpcode(6, SUBGROUP_KIND_FLOAT, 32), IXOR);
	// No single opcode combines 64-bit values, and operation 7 lies just past the last one, 6.
	// Both give IINVALID, which a caller has to test for before emitting anything.
	EXPECT_EQ(GetSubgroupCombineOpcode(0, SUBGROUP_KIND_UNSIGNED, 64), IINVALID);
	EXPECT_EQ(GetSubgroupCombineOpcode(7, SUBGROUP_KIND_UNSIGNED, 32), IINVALID);
}

} // namespace
