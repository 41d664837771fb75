// Saturation removal and bit-level dead code elimination keep what programs
// compute: random clamp chains and random shift and mask chains under a
// final mask, run by the interpreter before and after; plus the rewrites each
// must make.
#include <vector>

#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "opt/bitdce.h"
#include "opt/remove_sat.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

// The value is stored as raw bits, so a float constant is passed as its bit pattern.
ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

ARG Temp(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
	return sArg;
}

INST *Emit2(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB)
{
	return EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, &sA, &sB);
}

// One input x; a chain of shifts and masks with random counts (0 to 31) and
// masks, then a final random IAND into the output.
HarnessCase BuildShiftChain(ZOR_STATE *psState, IrBuilder &B, HarnessRng &sRng, IOPCODE eFirstShift)
{
	FUNC *psFunc = B.Func(1);
	std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
	CODEBLOCK *psBlock = B.Block(psFunc, 0);
	ARG sValue = Temp(psState, auIn[0]);
	static const IOPCODE s_aeOps[] = {ISHL, ISHR, IASR, IAND, IOR};
	// Two to five steps, before the final mask.
	ZEL_UINT32 uLength = 2 + sRng.Below(4);
	for (ZEL_UINT32 uStep = 0; uStep < uLength; uStep++) {
		// The caller fixes the first shift so that each kind gets its turn at the head of a chain,
		// where it reads the input directly.
		IOPCODE eOpcode = uStep == 0 ? eFirstShift : s_aeOps[sRng.Below(5)];
		ZEL_UINT32 uOperand = (eOpcode == IAND || eOpcode == IOR) ? static_cast<ZEL_UINT32>(sRng.Next())
		                                                         : sRng.Below(32);
		// Opposite shifts by related counts give the pair folding work.
		if (eOpcode != IAND && eOpcode != IOR && sRng.Chance(30)) {
			// A left shift by 8 followed by a logical right shift by 8, for example, equals a mask
			// with 0x00FFFFFF. Independent counts from 0 to 31 would seldom match like this.
			uOperand = 8;
		}
		ARG sDest = MakeNewTempArg(psState);
		Emit2(psState, psBlock, eOpcode, sDest, sValue, Imm(psState, uOperand));
		// Each step reads only the step before it, so the bits the final mask drops can be
		// followed back through the whole chain.
		sValue = sDest;
	}
	ARG sOut = Temp(psState, auOut[0]);
	// A mask of 0 would let dead code elimination leave the read of an undefined value.
	ZEL_UINT32 uMask = (static_cast<ZEL_UINT32>(sRng.Next()) >> sRng.Below(32)) | (1U << sRng.Below(32));
	Emit2(psState, psBlock, IAND, sOut, sValue, Imm(psState, uMask));
	HarnessCase sCase;
	sCase.psMain = psFunc;
	sCase.uTrials = 12;
	return sCase;
}

TEST(BitDceEquivalenceTest, RandomShiftAndMaskChainsKeepTheirMeaning)
{
	// One generator serves all rounds, and its fixed seed makes them repeatable. Adding or
	// removing a draw in BuildShiftChain changes the programs of the later rounds too.
	HarnessRng sRng(2024);
	ZEL_UINT32 uRewritten = 0;
	static const IOPCODE s_aeFirst[] = {ISHL, ISHR, IASR};
	for (ZEL_UINT32 uRound = 0; uRound < 150; uRound++) {
		SCOPED_TRACE("round " + std::to_string(uRound));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) { return BuildShiftChain(psState, B, sRng, s_aeFirst[uRound % 3]); },
		    [&](ZOR_STATE *psState) {
			    ZEL_UINT32 uBefore = 0;
			    // IASR is not counted, so a round that only loses an arithmetic shift does not
			    // count as rewritten, and one turned into ISHR raises the later count.
			    for (IOPCODE eOpcode : {ISHL, ISHR, IAND, IOR}) {
				    uBefore += CountInstsWithOpcode(psState, eOpcode);
			    }
			    EliminateDeadBits(psState);
			    ZEL_UINT32 uAfter = 0;
			    for (IOPCODE eOpcode : {ISHL, ISHR, IAND, IOR}) {
				    uAfter += CountInstsWithOpcode(psState, eOpcode);
			    }
			    uRewritten += uBefore > uAfter ? 1U : 0U;
			    // The pass must leave no work list active on the state when it returns.
			    EXPECT_EQ(psState->uFlags2 & ZOR_FLAGS2_WORK_LIST_ACTIVE, 0U);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	// A pass that does nothing would keep every meaning, so more than 20 of the 150 rounds must
	// end with fewer of the counted instructions.
	EXPECT_GT(uRewritten, 20U);
}

// x >> s (arithmetic) read only in its top bits: those copy bit 31 of x.
TEST(BitDceEquivalenceTest, ArithmeticShiftKeepsTheSignBitLive)
{
	// Counts 1, 6, 11 and so on up to 31, the largest shift that stays within the word.
	for (ZEL_UINT32 uCount = 1; uCount < 32; uCount += 5) {
		SCOPED_TRACE("count " + std::to_string(uCount));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    FUNC *psFunc = B.Func(1);
			    std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			    std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
			    CODEBLOCK *psBlock = B.Block(psFunc, 0);
			    // The mask keeps bit 31 only while the shift marks it read.
			    ARG sMasked = MakeNewTempArg(psState);
			    Emit2(psState, psBlock, IAND, sMasked, Temp(psState, auIn[0]), Imm(psState, 0x80000001U));
			    ARG sShifted = MakeNewTempArg(psState);
			    Emit2(psState, psBlock, IASR, sShifted, sMasked, Imm(psState, uCount));
			    // Only bit 31 is read here. For x = 0x80000001 and a count of 6, the shift gives
			    // 0xFE000000 and the output is 0x80000000. Bit 31 of the result would come from
			    // bit 37 of the source, which does not exist; a pass that overlooks the sign
			    // copies would treat bit 31 of x as dead, and the output would become 0.
			    Emit2(psState, psBlock, IAND, Temp(psState, auOut[0]), sShifted, Imm(psState, 0x80000000U));
			    HarnessCase sCase;
			    sCase.psMain = psFunc;
			    return sCase;
		    },
		    [&](ZOR_STATE *psState) { EliminateDeadBits(psState); });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	}
}

// Chains of clamps, products and normalising unpacks, ending in a test of
// the result against 0.0.
TEST(RemoveSatEquivalenceTest, ClampChainsKeepTheirMeaning)
{
	HarnessRng sRng(99);
	ZEL_UINT32 uClampsBefore = 0;
	ZEL_UINT32 uClampsAfter = 0;
	for (ZEL_UINT32 uRound = 0; uRound < 60; uRound++) {
		SCOPED_TRACE("round " + std::to_string(uRound));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    FUNC *psFunc = B.Func(1);
			    std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
			    std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
			    CODEBLOCK *psBlock = B.Block(psFunc, 0);
			    // Operands are drawn from the inputs and all earlier results, so a clamp can have
			    // several readers, or none, and a product can take the same value twice.
			    std::vector<ARG> asValues = {Temp(psState, auIn[0]), Temp(psState, auIn[1])};
			    // The bit patterns of 0.0, 1.0, 0.5 and -1.0. The first two are the limits of a
			    // saturation; the others make clamps that look similar but have different bounds.
			    static const ZEL_UINT32 s_auFloats[] = {0x00000000U, 0x3F800000U, 0x3F000000U, 0xBF800000U};
			    ZEL_UINT32 uLength = 3 + sRng.Below(5);
			    for (ZEL_UINT32 uStep = 0; uStep < uLength; uStep++) {
				    ARG sA = asValues[sRng.Below(static_cast<ZEL_UINT32>(asValues.size()))];
				    ARG sB = asValues[sRng.Below(static_cast<ZEL_UINT32>(asValues.size()))];
				    ARG sDest = MakeNewTempArg(psState);
				    switch (sRng.Below(4)) {
				    // Two of the four draws lead here, so about half of the steps are clamps.
				    case 0:
				    case 1: {
					    IOPCODE eOpcode = sRng.Chance(50) ? IFMAX : IFMIN;
					    ARG sConst = Imm(psState, s_auFloats[sRng.Below(4)]);
					    // The constant may be either source, so the pass meets both operand
					    // orders.
					    bool bConstFirst = sRng.Chance(50);
					    Emit2(psState, psBlock, eOpcode, sDest, bConstFirst ? sConst : sA, bConstFirst ? sA : sConst);
					    break;
				    }
				    case 2:
					    Emit2(psState, psBlock, IFMUL, sDest, sA, sB);
					    break;
				    default: {
					    // A normalised unsigned field lies between 0.0 and 1.0, so a later maximum
					    // with 0.0 or minimum with 1.0 does not change it.
					    INST *psUnpck = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sDest, &sA);
					    psUnpck->u.psUnpck->eSrcFormat = sRng.Chance(50) ? TV_PCK_FORMAT_U8888 : TV_PCK_FORMAT_U1616;
					    psUnpck->u.psUnpck->uParam1 = 1;
					    break;
				    }
				    }
				    // Added only after the step is built, so no instruction can read its own
				    // result.
				    asValues.push_back(sDest);
			    }
			    ARG sOut0 = Temp(psState, auOut[0]);
			    EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOut0, &asValues.back());
			    // The constant is the first source, so LTE asks whether 0.0 <= value and GT
			    // whether 0.0 > value. After a maximum with 0.0 the first holds and the second
			    // does not, whatever the number was.
			    INST *psTest = Emit2(psState, psBlock, IFCOMP, MakeNewPredicateArg(psState), Imm(psState, 0),
			                         asValues.back());
			    ZEL_UINT32 uPred = psTest->asDest[0].uNumber;
			    SetInstTestType(psState, psTest, sRng.Chance(50) ? TEST_TYPE_LTE : TEST_TYPE_GT);
			    ARG sOut1 = Temp(psState, auOut[1]);
			    ARG sOne = Imm(psState, 1);
			    INST *psOut = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOut1, &sOne);
			    SetPredSrc(psState, psOut, uPred, ZEL_FALSE);
			    // The move runs only under the predicate; this gives the output the value 0
			    // otherwise. Without it the second output would be undefined whenever the test
			    // fails.
			    SetPartialDestReg(psState, psOut, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			    HarnessCase sCase;
			    sCase.psMain = psFunc;
			    sCase.uTrials = 12;
			    return sCase;
		    },
		    [&](ZOR_STATE *psState) {
			    // The totals run over all rounds, because a single random chain may hold no
			    // redundant clamp. Only the sum has to fall.
			    uClampsBefore += CountInstsWithOpcode(psState, IFMAX) + CountInstsWithOpcode(psState, IFMIN);
			    RemoveRedundantSaturation(psState);
			    uClampsAfter += CountInstsWithOpcode(psState, IFMAX) + CountInstsWithOpcode(psState, IFMIN);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	EXPECT_LT(uClampsAfter, uClampsBefore);
}

} // namespace
