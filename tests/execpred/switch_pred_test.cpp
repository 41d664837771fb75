// Switch density and table sizes, grouping of cases by successor, and the
// compare form of a case group.
#include <vector>

#include "execpred/switch_pred.h"
#include "ir/bank_rules.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/ir_fixture.h"

namespace {

// Checks the switch helpers from table sizing to the compares that replace a case group. The
// arithmetic tests pass plain value lists, while the others build a small function and give one
// block a switch through MakeSwitch. Values and successor indices are parallel arrays, so a case
// is identified by its position in both. Grouping is judged by the rebuilt successor list, and the
// compare test follows a chain of predicated instructions that share one predicate.
class SwitchPredTest : public IrBuilderTest {
protected:
	// A switch in psFrom: case i has value auValues[i] and goes to successor
	// auCaseSuccs[i]; uDefault is a successor index or ZOR_UNDEF.
	void MakeSwitch(CODEBLOCK *psFrom, const std::vector<CODEBLOCK *> &apsSuccs,
	                const std::vector<ZEL_UINT32> &auValues, const std::vector<ZEL_UINT32> &auCaseSuccs,
	                ZEL_UINT32 uDefault, ZEL_UINT32 eFormat = TV_REGFORMAT_I32)
	{
		// The tables are allocated from psState, so the switch does not depend on the lifetime of
		// the caller's vectors. A switch without cases passes null tables.
		ZEL_UINT32 uNumCases = static_cast<ZEL_UINT32>(auValues.size());
		ZEL_UINT32 *auV = uNumCases ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
		ZEL_UINT32 *auS = uNumCases ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
		for (ZEL_UINT32 i = 0; i < uNumCases; i++) {
			auV[i] = auValues[i];
			auS[i] = auCaseSuccs[i];
		}
		// No instruction writes this fresh temporary, which is enough here because the tests look
		// at the shape of the code and do not run it.
		ARG sSelector;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), &sSelector);
		SetBlockSwitch(psState, psFrom, static_cast<ZEL_UINT32>(apsSuccs.size()), apsSuccs.data(), &sSelector,
		               eFormat, ZEL_FALSE, uDefault, uNumCases, auV, auS);
	}
};

struct DensityCase {
	std::vector<ZEL_UINT32> auValues;
	// The expected size is largest - smallest + 2 in unsigned order: {3, 4, 6} gives 6 - 3 + 2 =
	// 5. It needs 64 bits because the full 32-bit span gives 2^32 + 1.
	ZEL_UINT64 uTableSize;
	bool bDense;
};

TEST_F(SwitchPredTest, TableSizeAndDensity)
{
	const DensityCase asCases[] = {
	    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11, true},
	    {{0, 1000}, 1002, false},
	    {{3, 4, 6}, 5, true},
	    {{6, 3, 4}, 5, true},
	    // Unsigned order: -1 is the largest value, so the span is 2^32 + 1, not
	    // the one entry a 32-bit sum would give.
	    {{0xFFFFFFFFU, 0}, 0x100000001ULL, false},
	    {{0xFFFFFFFFU}, 2, true},
	    {{0x80000000U, 0x7FFFFFFFU}, 3, true},
	    // The density bound itself: 2 cases x 10 + 10 = 30 entries.
	    {{0, 28}, 30, true},
	    {{0, 29}, 31, false},
	};
	for (const DensityCase &sCase : asCases) {
		ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(sCase.auValues.size());
		ZEL_UINT64 uSize = SwitchTableSize(sCase.auValues.data(), uCount);
		EXPECT_EQ(uSize, sCase.uTableSize) << sCase.auValues[0];
		EXPECT_EQ(SwitchTableIsDense(uCount, uSize) != ZEL_FALSE, sCase.bDense) << sCase.auValues[0];
	}
	// One case allows 1 x 10 + 10 = 20 entries, so this sits exactly on the bound.
	EXPECT_EQ(SwitchTableIsDense(1, 20), ZEL_TRUE);
	// The bound must be computed in 64 bits: in 32 bits, 0xFFFFFFFF x 10 + 10 wraps to 0 and the
	// table would look sparse.
	EXPECT_EQ(SwitchTableIsDense(0xFFFFFFFFU, 0xFFFFFFFFULL), ZEL_TRUE);
}

TEST_F(SwitchPredTest, MarkDenseSwitchSetsTheFlagOnlyForDenseSwitches)
{
	struct {
		std::vector<ZEL_UINT32> auValues;
		bool bMarked;
	} asCases[] = {
	    {{0, 1, 2}, true},
	    {{0, 1000}, false},
	    {{0xFFFFFFFFU, 0}, false},
	};
	for (const auto &sCase : asCases) {
		Ok([&] {
			FUNC *psFunc = B.Func(4);
			std::vector<CODEBLOCK *> apsSuccs = {B.Block(psFunc, 1), B.Block(psFunc, 2), B.Block(psFunc, 3)};
			std::vector<ZEL_UINT32> auSuccs(sCase.auValues.size());
			// Cases alternate between successors 0 and 1, which leaves successor 2 to the default
			// alone.
			for (size_t i = 0; i < auSuccs.size(); i++) {
				auSuccs[i] = static_cast<ZEL_UINT32>(i % 2);
			}
			MakeSwitch(B.Block(psFunc, 0), apsSuccs, sCase.auValues, auSuccs, 2);
			B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
			B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
			MarkDenseSwitch(psState, B.Block(psFunc, 0), nullptr);
			EXPECT_EQ(B.Block(psFunc, 0)->u.sSwitch.bExecPred != ZEL_FALSE, sCase.bMarked);
			// Other kinds of block are left alone.
			MarkDenseSwitch(psState, B.Block(psFunc, 1), nullptr);
			// The call above was given an unconditional block, whose type must be unchanged.
			EXPECT_EQ(B.Block(psFunc, 1)->eType, CBTYPE_UNCOND);
		});
	}
}

TEST_F(SwitchPredTest, GroupSwitchCasesBySuccessorThroughCaseBlocks)
{
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		CODEBLOCK *psSwitch = B.Block(psFunc, 0);
		CODEBLOCK *psA = B.Block(psFunc, 1);
		CODEBLOCK *psB = B.Block(psFunc, 2);
		CODEBLOCK *psC = B.Block(psFunc, 3);
		CODEBLOCK *psExit = B.Block(psFunc, 4);
		// Successors B, A, A(again), C; cases 7->A, 8->B, 9->A(second edge);
		// default C, reached by no case.
		MakeSwitch(psSwitch, {psB, psA, psA, psC}, {7, 8, 9}, {1, 0, 2}, 3);
		// Set beforehand so that the check after the grouping shows the flag survives the
		// rebuilding of the switch.
		psSwitch->u.sSwitch.bExecPred = ZEL_TRUE;
		for (CODEBLOCK *ps : {psA, psB, psC}) {
			B.Uncond(ps, psExit);
		}
		GroupSwitchCasesBySucc(psState, psSwitch, nullptr);

		ASSERT_EQ(psSwitch->eType, CBTYPE_SWITCH);
		// Four edges shrink to three because the two edges to A merge into one group.
		ASSERT_EQ(psSwitch->uNumSuccs, 3U);
		EXPECT_EQ(psSwitch->u.sSwitch.bExecPred, ZEL_TRUE);
		// Groups follow the first case that reaches them: 7 opens A, 8 opens B, 9 joins A, and the
		// default C comes last.
		const CODEBLOCK *apsExpected[] = {psA, psB, psC};
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			CODEBLOCK *psCase = psSwitch->asSuccs[i].psDest;
			std::vector<INST *> apsInsts = BlockInsts(psCase);
			ASSERT_EQ(apsInsts.size(), 1U);
			EXPECT_EQ(apsInsts[0]->eOpcode, ICNDCASE);
			// The marker block stands between the switch and the real target and produces no
			// machine instruction.
			EXPECT_TRUE(GetInstFlag(apsInsts[0], INST_NOEMIT));
			ASSERT_EQ(psCase->eType, CBTYPE_UNCOND);
			EXPECT_EQ(psCase->asSuccs[0].psDest, apsExpected[i]);
		}
		const CODEBLOCK_SWITCH *ps = &psSwitch->u.sSwitch;
		ASSERT_EQ(ps->uNumCases, 3U);
		EXPECT_EQ(std::vector<ZEL_UINT32>(ps->auCaseValues, ps->auCaseValues + 3),
		          (std::vector<ZEL_UINT32>{7, 8, 9}));
		// These index the new successor list: 7 and 9 share group 0 and 8 has group 1.
		EXPECT_EQ(std::vector<ZEL_UINT32>(ps->auCaseSuccs, ps->auCaseSuccs + 3), (std::vector<ZEL_UINT32>{0, 1, 0}));
		EXPECT_EQ(ps->uDefaultSucc, 2U);
		// A had two incoming switch edges and now has a single one, from its case block.
		EXPECT_EQ(psA->uNumPreds, 1U);
	});
}

TEST_F(SwitchPredTest, CaseCompareMatchesAnyOfItsValues)
{
	// There is no 8-bit row opcode: U8 is compared with the 16-bit instruction, as U16 is.
	struct {
		ZEL_UINT32 eFormat;
		IOPCODE eOpcode;
	} asCases[] = {
	    {TV_REGFORMAT_I32, IICOMP32},
	    {TV_REGFORMAT_U16, IICOMP16},
	    {TV_REGFORMAT_U8, IICOMP16},
	    // Out of the format table (an unknown format): the whole register.
	    {ZOR_UNDEF, IICOMP32},
	    {TV_REGFORMAT_COUNT, IICOMP32},
	};
	for (const auto &sCase : asCases) {
		Ok([&] {
			FUNC *psFunc = B.Func(1);
			ARG sSelector;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), &sSelector);
			const ZEL_UINT32 auValues[] = {5, 9, 0xFFFFFFFFU};
			ZEL_UINT32 uPred = ZOR_UNDEF;
			CODEBLOCK *psBlock =
			    EmitCaseCompare(psState, 3, auValues, &uPred, &sSelector, sCase.eFormat, &psFunc->sCfg, psFunc->sCfg.psEntry);
			// The values come through loads of immediates where the slot takes none.
			std::vector<INST *> apsInsts;
			for (INST *psInst : BlockInsts(psBlock)) {
				// Loads are left out so that index i of the remaining compares lines up with
				// auValues[i].
				if (psInst->eOpcode != ILIMM) {
					apsInsts.push_back(psInst);
				}
			}
			ASSERT_EQ(apsInsts.size(), 3U);
			for (size_t i = 0; i < apsInsts.size(); i++) {
				INST *psInst = apsInsts[i];
				EXPECT_EQ(psInst->eOpcode, sCase.eOpcode);
				EXPECT_EQ(GetInstTestType(psState, psInst), TEST_TYPE_EQ);
				EXPECT_EQ(psInst->asDest[0].uType, ZOR_REGTYPE_PREDICATE);
				// The compares share one predicate, forming an OR. With selector 9 the first gives
				// false, the second runs and gives true, and the third is skipped, leaving true.
				EXPECT_EQ(psInst->asDest[0].uNumber, uPred);
				EXPECT_EQ(psInst->asArg[0].uNumber, sSelector.uNumber);
				// The whole 32-bit value is expected back, even where the compare is 16 bits wide.
				EXPECT_EQ(ImmediateSourceValue(psInst, 1), auValues[i]);
				EXPECT_TRUE(CanUseSrcArg(psState, psInst, 1, &psInst->asArg[1]));
				ZEL_UINT32 uInstPred = ZOR_UNDEF;
				ZEL_BOOL bNegate = ZEL_FALSE;
				GetPredicate(psInst, &uInstPred, &bNegate);
				if (i == 0) {
					EXPECT_TRUE(NoPredicate(psState, psInst));
				} else {
					// Only where no earlier value matched, keeping the old result.
					EXPECT_EQ(uInstPred, uPred);
					EXPECT_TRUE(bNegate);
					// A skipped compare must name the earlier result as its old destination, or an
					// earlier match would be lost.
					EXPECT_EQ(psInst->apsOldDest[0]->uNumber, uPred);
				}
			}
		});
	}
}

} // namespace
