// Fence words: the serialised form, the fence insertion's cases, and random
// blocks of every pipe judged by the fence model.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backend/fence.h"
#include "base/state_flags.h"
#include "hw/hw_pipes.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "support/fence_check.h"
#include "support/interp/harness.h"
#include "support/interp/ir_print.h"
#include "support/ir_block_fixture.h"

namespace {

constexpr ZEL_UINT32 kNoPred = ZOR_PREDREG_NONE;

class FenceTest : public IrBlockTest {
public:
	void SetUp() override
	{
		IrBlockTest::SetUp();
		// Fences go in after the code is final: insertions split no block.
		psState->uFlags2 |= ZOR_FLAGS2_CODE_FINALISED;
		psState->uOptimisationLevel = ZOR_UNDEF;
	}

	// An instruction writing and reading the given temporaries (a slot
	// register for a destination given as ~n), predicated on predicate 0
	// when ePred is 1 (2: negated).
	INST *Op(CODEBLOCK *psBlock, IOPCODE eOpcode, std::vector<ZEL_UINT32> auDests, std::vector<ZEL_UINT32> auSrcs,
	         ZEL_UINT32 ePred = 0)
	{
		INST *psInst = B.Inst(eOpcode);
		SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(auDests.size()));
		for (ZEL_UINT32 uDest = 0; uDest < auDests.size(); uDest++) {
			ZEL_UINT32 uReg = auDests[uDest];
			if ((uReg & 0x80000000U) != 0) {
				SetDest(psState, psInst, uDest, ZOR_REGTYPE_SLOT, ~uReg);
			} else {
				SetDest(psState, psInst, uDest, ZOR_REGTYPE_TEMP, uReg);
			}
		}
		if (GetArgumentCount(psInst) < auSrcs.size()) {
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(auSrcs.size()));
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
			if (uSrc < auSrcs.size()) {
				SetSrc(psState, psInst, uSrc, ZOR_REGTYPE_TEMP, auSrcs[uSrc]);
			} else {
				SetSrcUnused(psState, psInst, uSrc);
			}
		}
		if (ePred != 0) {
			SetPredSrc(psState, psInst, 0, ePred == 2 ? ZEL_TRUE : ZEL_FALSE);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	INST *Nop(CODEBLOCK *psBlock, IOPCODE eOpcode) { return B.Append(psBlock, eOpcode); }

	void BuildRandomFunction(HarnessRng &sRng, FUNC **ppsFunc);

	std::string Check(const FUNC *psFunc)
	{
		std::string sFaults;
		Ok([&] { sFaults = CheckFences(psState, psFunc); });
		return sFaults;
	}
};

struct SetWords {
	ZEL_UINT32 eType;
	ZEL_UINT32 uNum;
	ZEL_UINT32 uDesched;
	ZEL_UINT32 uStall;
	bool operator==(const SetWords &s) const
	{
		return eType == s.eType && uNum == s.uNum && uDesched == s.uDesched && uStall == s.uStall;
	}
};

std::ostream &operator<<(std::ostream &sOut, const SetWords &s)
{
	return sOut << "{set " << s.eType << "/" << s.uNum << " desched " << s.uDesched << " stall " << s.uStall << "}";
}

SetWords Words(const INST *psInst)
{
	return SetWords{psInst->sSetFence.eType, psInst->sSetFence.uNum, psInst->uDeschedFenceMask, psInst->uStallFenceMask};
}

std::vector<SetWords> BlockWords(const CODEBLOCK *psBlock)
{
	std::vector<SetWords> asWords;
	for (INST *psInst : BlockInsts(psBlock)) {
		asWords.push_back(Words(psInst));
	}
	return asWords;
}

TEST_F(FenceTest, SerialisedBlockAlternatesTheStallCounters)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psState->uCompilerFlags2 |= TV2_SYNCMEMOPS;
		psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Op(psBlock, IAND, {10}, {11, 12});
		Op(psBlock, IAND, {13}, {10, 12});
		Op(psBlock, IAND, {14}, {13, 10});
		InsertFencesAllFuncs(psState);
	});
	std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
	ASSERT_EQ(apsInsts.size(), 4U);
	EXPECT_EQ(apsInsts[3]->eOpcode, INOP);
	std::vector<SetWords> asExpected = {{INST_SET_FENCE_STALL, 0, 0, 0},
	                                    {INST_SET_FENCE_STALL, 1, 0, 1},
	                                    {INST_SET_FENCE_STALL, 0, 0, 2},
	                                    {INST_SET_FENCE_NONE, 0, 0, 1}};
	EXPECT_EQ(BlockWords(psFunc->sCfg.psEntry), asExpected);
	EXPECT_EQ(Check(psFunc), "");
}

// An asynchronous instruction is waited for right after it issues; where it
// cannot carry the wait itself an INOP does. Optimisation level 0 serialises
// like SYNCMEMOPS.
TEST_F(FenceTest, SerialisedAsyncInstructionsWaitOnDeschedFenceZero)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psState->uOptimisationLevel = 0;
		psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Op(psBlock, ILD, {10}, {11, 12});
		Op(psBlock, ILMATOM_BARRIER, {}, {});
		Op(psBlock, IAND, {13}, {10, 12});
		InsertFencesAllFuncs(psState);
	});
	std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
	ASSERT_EQ(apsInsts.size(), 5U);
	EXPECT_EQ(apsInsts[2]->eOpcode, INOP);
	std::vector<SetWords> asExpected = {{INST_SET_FENCE_DESCHED, 0, 1, 0}, {INST_SET_FENCE_DESCHED, 0, 0, 0},
	                                    {INST_SET_FENCE_NONE, 0, 1, 0},    {INST_SET_FENCE_STALL, 0, 0, 0},
	                                    {INST_SET_FENCE_NONE, 0, 0, 1}};
	EXPECT_EQ(BlockWords(psFunc->sCfg.psEntry), asExpected);
	EXPECT_EQ(Check(psFunc), "");
}

// A result read only in the next block: a stall wait moves to the
// successor's entry; a deschedule wait stays on the block's last instruction.
TEST_F(FenceTest, ResultsReadInTheNextBlockAreWaitedForAtItsEntry)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(2);
		CODEBLOCK *psFirst = B.Block(psFunc, 0);
		CODEBLOCK *psSecond = B.Block(psFunc, 1);
		B.Uncond(psFirst, psSecond);
		Op(psFirst, ILD, {10}, {11, 12});
		Op(psFirst, IAND, {13}, {11, 12});
		Op(psSecond, IFADD, {14}, {10, 13});
		InsertFencesAllFuncs(psState);
	});
	std::vector<INST *> apsFirst = BlockInsts(B.Block(psFunc, 0));
	ASSERT_EQ(apsFirst.size(), 2U);
	EXPECT_EQ(Words(apsFirst[0]), (SetWords{INST_SET_FENCE_DESCHED, 0, 0, 0}));
	EXPECT_EQ(Words(apsFirst[1]), (SetWords{INST_SET_FENCE_STALL, 0, 1, 0}));
	std::vector<INST *> apsSecond = BlockInsts(B.Block(psFunc, 1));
	ASSERT_EQ(apsSecond.size(), 3U);
	EXPECT_EQ(apsSecond[0]->eOpcode, INOP);
	EXPECT_EQ(Words(apsSecond[0]), (SetWords{INST_SET_FENCE_NONE, 0, 0, 1}));
	// The exit block keeps its own end wait.
	EXPECT_EQ(apsSecond[2]->eOpcode, INOP);
	EXPECT_EQ(Check(psFunc), "");
}

// Deschedule fence numbers of loads, each read by an IAND of r40 + its own
// register: four live at once merge the pair whose setters lie closest;
// free numbers come from a queue, a number given back going behind the
// others.
TEST_F(FenceTest, DeschedFenceNumbersOfLoads)
{
	struct Step {
		IOPCODE eOpcode;
		ZEL_UINT32 uReg;
	};
	struct Case {
		const char *pszName;
		std::vector<Step> asSteps;
		std::vector<ZEL_UINT32> auLoadNums;
	};
	const Case asCases[] = {
	    {"four live, the closest pair merged",
	     {{ILD, 10}, {IFADD, 30}, {ILD, 11}, {ILD, 12}, {IFADD, 31}, {ILD, 13}, {IAND, 10}, {IAND, 11}, {IAND, 12},
	      {IAND, 13}},
	     {0, 1, 1, 2}},
	    {"numbers from a queue",
	     {{ILD, 10}, {ILD, 11}, {IAND, 10}, {ILD, 12}, {IAND, 11}, {IAND, 12}, {ILD, 13}, {IAND, 13}},
	     {0, 1, 2, 0}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		std::vector<INST *> apsLoads;
		Ok([&] {
			psFunc = B.Func();
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			for (const Step &sStep : sCase.asSteps) {
				if (sStep.eOpcode == IAND) {
					Op(psBlock, IAND, {sStep.uReg + 30}, {sStep.uReg, 20});
				} else if (sStep.eOpcode == ILD) {
					apsLoads.push_back(Op(psBlock, ILD, {sStep.uReg}, {20, 21}));
				} else {
					Op(psBlock, sStep.eOpcode, {sStep.uReg}, {20, 21});
				}
			}
			InsertFencesAllFuncs(psState);
		});
		std::vector<ZEL_UINT32> auNums;
		for (const INST *psLoad : apsLoads) {
			EXPECT_EQ(psLoad->sSetFence.eType, INST_SET_FENCE_DESCHED);
			auNums.push_back(psLoad->sSetFence.uNum);
		}
		EXPECT_EQ(auNums, sCase.auLoadNums);
		EXPECT_EQ(Check(psFunc), "");
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Three live stall fences, none of which may share a counter with another:
// the earliest ends at an INOP right before the third's setter.
TEST_F(FenceTest, StallFencesThatCannotMergeAreSplitByAnInop)
{
	FUNC *psFunc = nullptr;
	INST *psThird = nullptr;
	Ok([&] {
		psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Op(psBlock, IFADD, {10}, {20, 21}, 1);
		Op(psBlock, IFADD, {11}, {20, 21}, 2);
		psThird = Op(psBlock, IAND, {12}, {10, 11});
		Op(psBlock, IFMUL, {13}, {12, 20});
		InsertFencesAllFuncs(psState);
	});
	std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
	ASSERT_EQ(apsInsts.size(), 6U);
	EXPECT_EQ(apsInsts[2]->eOpcode, INOP);
	EXPECT_EQ(apsInsts[3], psThird);
	std::vector<SetWords> asExpected = {{INST_SET_FENCE_STALL, 0, 0, 0}, {INST_SET_FENCE_STALL, 1, 0, 0},
	                                    {INST_SET_FENCE_NONE, 0, 0, 1},  {INST_SET_FENCE_STALL, 0, 0, 2},
	                                    {INST_SET_FENCE_STALL, 1, 0, 1}, {INST_SET_FENCE_NONE, 0, 0, 2}};
	EXPECT_EQ(BlockWords(psFunc->sCfg.psEntry), asExpected);
	EXPECT_EQ(Check(psFunc), "");
}

// Which dependences need a fence: by the pipes of the two instructions.
TEST_F(FenceTest, PairTestsDecideWhichDependencesNeedAFence)
{
	struct Case {
		const char *pszName;
		IOPCODE eFirst;
		IOPCODE eSecond;
		bool bSecondWaits;
	};
	const Case asCases[] = {
	    // The floating-point pipe delivers in order.
	    {"FALU then FALU", IFADD, IFMUL, false},
	    {"FALU then IALU", IFADD, IAND, true},
	    // A load may not overtake the store before it; a store may overtake a load.
	    {"store then load", IST, ILD, true},
	    {"load then store", ILD, IST, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		INST *psSecond = nullptr;
		Ok([&] {
			psFunc = B.Func();
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			bool bMemory = sCase.eFirst == IST || sCase.eFirst == ILD;
			INST *psFirst = bMemory ? Op(psBlock, sCase.eFirst, sCase.eFirst == ILD ? std::vector<ZEL_UINT32>{10}
			                                                                       : std::vector<ZEL_UINT32>{},
			                             {20, 21, 22, 23})
			                        : Op(psBlock, sCase.eFirst, {10}, {20, 21});
			psSecond = bMemory ? Op(psBlock, sCase.eSecond, sCase.eSecond == ILD ? std::vector<ZEL_UINT32>{11}
			                                                                    : std::vector<ZEL_UINT32>{},
			                        {20, 21, 22, 23})
			                   : Op(psBlock, sCase.eSecond, {11}, {10, 21});
			if (bMemory) {
				AddMemDepAny(psState, psFirst, 6);
				AddMemDepAny(psState, psSecond, 6);
			}
			InsertFencesAllFuncs(psState);
		});
		// A stall wait sits on the reader; a deschedule wait on the instruction
		// before it, here the first.
		const INST *psFirst = GetFirstInst(psFunc->sCfg.psEntry);
		ZEL_UINT32 uWaitMask = psFirst->sSetFence.eType == INST_SET_FENCE_STALL ? psSecond->uStallFenceMask
		                                                                       : psFirst->uDeschedFenceMask;
		bool bWaits = !NoFence(psFirst) && ((uWaitMask >> psFirst->sSetFence.uNum) & 1U) != 0;
		EXPECT_EQ(bWaits, sCase.bSecondWaits) << PrintFunc(psFunc);
		EXPECT_EQ(Check(psFunc), "");
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// The insertion and the serialised form over random blocks of every pipe,
// predicated or not, ending in branches, ends or falling through, some in
// loops: the fence model finds no fault.
struct PaletteEntry {
	IOPCODE eOpcode;
	ZEL_UINT32 uDests;
	ZEL_UINT32 uSrcs;
	bool bSlotDest;
	// Memory dependency buffer type, or 0.
	ZEL_UINT32 eBufferType;
	// Membarrier ordering word.
	bool bOrdered;
};

const PaletteEntry g_asPalette[] = {
    {IFADD, 1, 2, false, 0, false},      {IFMUL, 1, 2, false, 0, false},       {IAND, 1, 2, false, 0, false},
    {IOR, 1, 2, false, 0, false},        {IDIRECTLOAD, 1, 1, false, 0, false}, {IDIRECTLOAD, 1, 1, true, 0, false},
    {IFITERATION, 1, 1, false, 0, false}, {ILD, 1, 2, false, 6, false},        {ILD, 1, 2, false, 1, false},
    {IST, 0, 4, false, 6, false},        {IMEMBARRIER, 0, 0, false, 6, false}, {IMEMBARRIER, 0, 0, false, 6, true},
    {ISMP, 1, 2, false, 0, false},       {IFRCP, 1, 1, false, 0, false},       {IFRCP, 1, 1, true, 0, false},
    {IGROUP14, 1, 2, false, 0, false},   {IEMIT, 0, 0, false, 0, false},       {ILMATOM_BARRIER, 0, 0, false, 0, false},
    {IPOUTWRITE, 0, 1, false, 0, false}, {IUCOMP32, 1, 2, false, 0, false},    {IINITEMC, 0, 0, false, 0, false},
    {INOP, 0, 0, false, 0, false},       {IPOUTREAD, 1, 1, false, 0, false},
};

void FenceTest::BuildRandomFunction(HarnessRng &sRng, FUNC **ppsFunc)
{
	IrBuilder &sBuilder = B;
	ZEL_UINT32 uBlocks = 1 + sRng.Below(5);
	FUNC *psFunc = sBuilder.Func(uBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
		CODEBLOCK *psBlock = sBuilder.Block(psFunc, uBlock);
		ZEL_UINT32 uInsts = sRng.Below(40);
		for (ZEL_UINT32 uInst = 0; uInst < uInsts; uInst++) {
			const PaletteEntry &sEntry = g_asPalette[sRng.Below(sizeof(g_asPalette) / sizeof(g_asPalette[0]))];
			std::vector<ZEL_UINT32> auDests;
			std::vector<ZEL_UINT32> auSrcs;
			for (ZEL_UINT32 uDest = 0; uDest < sEntry.uDests; uDest++) {
				auDests.push_back(sEntry.bSlotDest ? ~sRng.Below(4) : 10 + sRng.Below(8));
			}
			for (ZEL_UINT32 uSrc = 0; uSrc < sEntry.uSrcs; uSrc++) {
				auSrcs.push_back(10 + sRng.Below(8));
			}
			ZEL_UINT32 ePred = g_psInstDesc[sEntry.eOpcode].bCanPredicate && sRng.Chance(40) ? 1 + sRng.Below(2) : 0;
			INST *psInst = Op(psBlock, sEntry.eOpcode, auDests, auSrcs, ePred);
			if (sEntry.eOpcode == IUCOMP32) {
				SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, 0);
			}
			if (sEntry.eBufferType != 0) {
				AddMemDepAny(psState, psInst, sEntry.eBufferType);
			}
			if (sEntry.bOrdered) {
				psInst->u.psMemBarrier->uWord8 = 1;
			}
		}
		bool bLast = uBlock + 1 == uBlocks;
		if (bLast) {
			SetExitBlock(psState, psBlock);
			if (sRng.Chance(50)) {
				Nop(psBlock, IEND);
			}
		} else if (sRng.Chance(40)) {
			// A loop back or a jump forward.
			CODEBLOCK *psOther = sBuilder.Block(psFunc, sRng.Below(uBlocks));
			sBuilder.Cond(psBlock, sBuilder.Block(psFunc, uBlock + 1), psOther, 0);
			Op(psBlock, IBR, {}, {}, 1);
		} else {
			sBuilder.Uncond(psBlock, sBuilder.Block(psFunc, uBlock + 1));
			if (sRng.Chance(50)) {
				Nop(psBlock, IBR);
			}
		}
	}
	*ppsFunc = psFunc;
}

TEST_F(FenceTest, RandomBlocksHaveEveryDependenceFenced)
{
	struct Mode {
		const char *pszName;
		bool bSync;
		ZEL_UINT32 uOptLevel;
	};
	const Mode asModes[] = {{"insertion", false, ZOR_UNDEF}, {"SYNCMEMOPS", true, ZOR_UNDEF}, {"level 0", false, 0}};
	// Deschedule fences set twice before their wait (merged) and INOPs
	// waiting inside a block (splits), counted over the insertion's runs.
	ZEL_UINT32 uMerged = 0;
	ZEL_UINT32 uSplitNops = 0;
	for (const Mode &sMode : asModes) {
		for (ZEL_UINT64 uSeed = 1; uSeed <= 600; uSeed += kSeedStride) {
			SCOPED_TRACE(std::string(sMode.pszName) + " seed " + std::to_string(uSeed));
			HarnessRng sRng(uSeed);
			FUNC *psFunc = nullptr;
			std::string sBefore;
			Ok([&] {
				psState->uCompilerFlags2 = sMode.bSync ? TV2_SYNCMEMOPS : 0U;
				psState->uOptimisationLevel = sMode.uOptLevel;
				BuildRandomFunction(sRng, &psFunc);
				sBefore = PrintFunc(psFunc);
				InsertFencesAllFuncs(psState);
			});
			ASSERT_NE(psFunc, nullptr);
			std::string sFaults = Check(psFunc);
			EXPECT_EQ(sFaults, "") << "before:\n" << sBefore << "after:\n" << PrintFunc(psFunc);
			for (ZEL_UINT32 uBlock = 0; !sMode.bSync && sMode.uOptLevel != 0 && uBlock < psFunc->sCfg.uNumBlocks;
			     uBlock++) {
				std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.apsAllBlocks[uBlock]);
				ZEL_UINT32 uPendingSets = 0;
				for (size_t uInst = 0; uInst < apsInsts.size(); uInst++) {
					const INST *psInst = apsInsts[uInst];
					bool bInside = uInst > 0 && uInst + 1 < apsInsts.size();
					uSplitNops += (bInside && psInst->eOpcode == INOP && psInst->uStallFenceMask != 0) ? 1U : 0U;
					if (psInst->sSetFence.eType == INST_SET_FENCE_DESCHED) {
						ZEL_UINT32 uBit = 1U << psInst->sSetFence.uNum;
						uMerged += (uPendingSets & uBit) != 0 ? 1U : 0U;
						uPendingSets |= uBit;
					}
					uPendingSets &= ~psInst->uDeschedFenceMask;
				}
			}
			Ok([&] { B.FreeAllFuncs(); });
		}
	}
	std::printf("deschedule fences merged %u, INOP waits inside blocks %u\n", uMerged, uSplitNops);
	// The sweep reaches the merges and the INOP waits.
	EXPECT_GT(uMerged, 0U);
	EXPECT_GT(uSplitNops, 0U);
}

// The fence model itself finds a missing wait and a fence the pipe needs.
TEST_F(FenceTest, ModelReportsAMissingWait)
{
	FUNC *psFunc = nullptr;
	INST *psLoad = nullptr;
	Ok([&] {
		psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		psLoad = Op(psBlock, ILD, {10}, {20, 21});
		Op(psBlock, IAND, {11}, {10, 20});
		InsertFencesAllFuncs(psState);
	});
	EXPECT_EQ(Check(psFunc), "");
	psLoad->uDeschedFenceMask = 0;
	EXPECT_NE(Check(psFunc).find("before the result of [ILD"), std::string::npos);
	psLoad->sSetFence = INST_FENCE{INST_SET_FENCE_NONE, 0};
	EXPECT_NE(Check(psFunc).find("sets no fence in a pipe that needs one"), std::string::npos);
}

} // namespace
