// Late waits of sample instructions: which samples lose them, by the fence
// each sets and the waits of the instructions after it.
#include <string>
#include <vector>

#include "ir/inst_types.h"
#include "ir/sample_waits.h"
#include "support/ir_fixture.h"

namespace {

// One instruction of a block: a sample or a plain one, the fence it sets and
// the fences it waits on.
struct FenceInst {
	bool bSample;
	ZEL_UINT32 eSetKind;
	ZEL_UINT32 uSetNum;
	ZEL_UINT32 uStallMask;
	ZEL_UINT32 uDeschedMask;
	// An instruction flag to set, or 0.
	ZEL_UINT32 uFlag = 0;
};

constexpr ZEL_UINT32 kNone = INST_SET_FENCE_NONE;
constexpr ZEL_UINT32 kStall = INST_SET_FENCE_STALL;
constexpr ZEL_UINT32 kDesched = INST_SET_FENCE_DESCHED;

FenceInst Smp(ZEL_UINT32 eKind, ZEL_UINT32 uNum, ZEL_UINT32 uFlag = 0) { return {true, eKind, uNum, 0, 0, uFlag}; }
FenceInst Waits(ZEL_UINT32 uStall, ZEL_UINT32 uDesched) { return {false, kNone, 0, uStall, uDesched}; }

class SampleWaitsTest : public IrBuilderTest {
protected:
	// Builds the instructions into psBlock; returns the samples.
	std::vector<INST *> Fill(CODEBLOCK *psBlock, const std::vector<FenceInst> &asInsts)
	{
		std::vector<INST *> apsSamples;
		for (const FenceInst &s : asInsts) {
			INST *psInst = B.Append(psBlock, s.bSample ? ISMP : IFADD);
			psInst->sSetFence.eType = s.eSetKind;
			psInst->sSetFence.uNum = s.uSetNum;
			psInst->uStallFenceMask = s.uStallMask;
			psInst->uDeschedFenceMask = s.uDeschedMask;
			if (s.uFlag != 0) {
				SetBit(psInst->auFlag, s.uFlag, ZEL_TRUE);
			}
			if (s.bSample) {
				apsSamples.push_back(psInst);
			}
		}
		return apsSamples;
	}

	static std::string LateWaits(const std::vector<INST *> &apsSamples)
	{
		std::string s;
		for (const INST *psInst : apsSamples) {
			s += psInst->u.psSmp->uWord16 != 0 ? '1' : '0';
		}
		return s;
	}
};

TEST_F(SampleWaitsTest, SampleLosesItsLateWaitWhenItsFenceIsWaitedForInTheBlock)
{
	struct Case {
		const char *pszName;
		std::vector<FenceInst> asInsts;
		// Late-wait flag per sample afterwards.
		const char *pszExpected;
	};
	const Case asCases[] = {
	    {"stall fence waited for by the next instruction", {Smp(kStall, 1), Waits(0x2, 0)}, "0"},
	    {"deschedule fence waited for by a later instruction", {Smp(kDesched, 2), Waits(0, 0), Waits(0, 0x4)}, "0"},
	    {"a wait on another fence", {Smp(kStall, 0), Waits(0x2, 0x1)}, "1"},
	    {"a wait of the other kind", {Smp(kDesched, 1), Waits(0x2, 0)}, "1"},
	    {"nobody waits in the block", {Smp(kStall, 0), Waits(0, 0)}, "1"},
	    {"a sample setting no fence keeps its wait", {Smp(kNone, 0), Waits(0x1, 0x1)}, "1"},
	    // The second sample takes over before the wait is seen.
	    {"a later sample replaces the pending one", {Smp(kStall, 0), Smp(kStall, 1), Waits(0x3, 0)}, "10"},
	    {"a sample setting no fence drops the pending one", {Smp(kDesched, 0), Smp(kNone, 0), Waits(0, 0x1)}, "11"},
	    // The stall test runs before the next sample takes over.
	    {"a sample stalling on the pending fence", {Smp(kStall, 0), {true, kStall, 1, 0x1, 0}}, "01"},
	    // The deschedule test runs after: the new sample is the pending one.
	    {"a sample waiting on its own deschedule fence", {Smp(kDesched, 0), {true, kDesched, 1, 0, 0x2}}, "10"},
	    {"a sample descheduling on the replaced fence", {Smp(kDesched, 0), {true, kDesched, 1, 0, 0x1}}, "11"},
	    {"only the first wait counts", {Smp(kStall, 0), Waits(0x1, 0), Smp(kStall, 0), Waits(0, 0)}, "01"},
	    {"a left-out sample neither waits nor takes over",
	     {Smp(kStall, 0), Smp(kStall, 1, INST_NO_DEST_REG_GROUPS), Waits(0x3, 0)}, "01"},
	    {"a sample without emission keeps its wait", {Smp(kStall, 0, INST_NOEMIT), Waits(0x1, 0)}, "1"},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<INST *> apsSamples;
		Ok([&] {
			FUNC *psFunc = B.Func(1, "MAIN");
			apsSamples = Fill(psFunc->sCfg.psEntry, c.asInsts);
			ClearCoveredSampleIndices(psState, psFunc->sCfg.psEntry, nullptr);
		});
		EXPECT_EQ(LateWaits(apsSamples), c.pszExpected);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(SampleWaitsTest, WaitInAnotherBlockKeepsTheLateWait)
{
	std::vector<INST *> apsSamples;
	Ok([&] {
		FUNC *psFunc = B.Func(2, "MAIN");
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		apsSamples = Fill(B.Block(psFunc, 0), {Smp(kStall, 0)});
		Fill(B.Block(psFunc, 1), {Waits(0x1, 0)});
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			ClearCoveredSampleIndices(psState, B.Block(psFunc, uBlock), nullptr);
		}
	});
	EXPECT_EQ(LateWaits(apsSamples), "1");
}

TEST_F(SampleWaitsTest, SecondaryProgramSamplesAllLoseTheirLateWait)
{
	std::vector<INST *> apsSamples;
	Ok([&] {
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		psState->psConstCalcProg = psSecondary;
		apsSamples = Fill(psSecondary->sCfg.psEntry,
		                  {Smp(kNone, 0), Smp(kStall, 0, INST_NO_DEST_REG_GROUPS), Smp(kDesched, 1), Waits(0, 0)});
		ClearCoveredSampleIndices(psState, psSecondary->sCfg.psEntry, nullptr);
	});
	EXPECT_EQ(LateWaits(apsSamples), "000");
	psState->psConstCalcProg = nullptr;
}

} // namespace
