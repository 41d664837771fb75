// The integer pipeline's conversion as it stands: a 64-bit subtraction (an
// addition whose second pair is negated) keeps its meaning with no modifier
// left on the fourth source, which the hardware cannot encode.
#include <vector>

#include "ir/emit.h"
#include "ir/int64_sequences.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "opt/pending_passes.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"
#include "support/zor_test.h"

namespace {

TEST(IntegerPipeline, ASubtractionOfPairsAddsTheNegatedPairWithoutAModifier)
{
	// Inputs a and b as pairs; the second pair is a register pair or the
	// constant pair (5, 0), with the predicate on or off.
	struct Case {
		const char *pszName;
		bool bConstant;
		bool bPredicated;
	};
	const Case asCases[] = {{"registers", false, false}, {"a constant pair", true, false}, {"predicated", false, true}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		INST *psSub = nullptr;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    FUNC *psFunc = B.Func(1);
			    std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 5);
			    std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
			    CODEBLOCK *psBlock = B.Block(psFunc, 0);
			    ARG asSrc[4];
			    for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
				    InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[uSrc], &asSrc[uSrc]);
			    }
			    if (sCase.bConstant) {
				    InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 5, &asSrc[2]);
				    InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[3]);
			    }
			    ARG asDest[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
			    ZEL_UINT32 uPred = ZOR_PREDREG_NONE;
			    if (sCase.bPredicated) {
				    ARG sPred;
				    ARG sOne;
				    InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
				    EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_GTE,
				                           &asSrc[0], &sOne);
				    uPred = sPred.uNumber;
			    }
			    psSub = EmitInt64Sub(psState, psBlock, nullptr, asDest, uPred, ZEL_FALSE, asSrc, nullptr);
			    for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
				    // A predicated write keeps the fifth input where it does not run.
				    if (sCase.bPredicated) {
					    SetPartialDestReg(psState, psSub, uDest, ZOR_REGTYPE_TEMP, auIn[4]);
				    }
				    ARG sOut;
				    InitInstArg(psState, ZOR_REGTYPE_TEMP, auOut[uDest], &sOut);
				    EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOut, &asDest[uDest]);
			    }
			    HarnessCase sHarness;
			    sHarness.psMain = psFunc;
			    return sHarness;
		    },
		    [&](ZOR_STATE *psState) {
			    ASSERT_TRUE(GetSourceModifier(psState, psSub, 3)->bNegate);
			    ConvertIntALUToIntHwCallback(psState, psSub, nullptr);
			    const SRC_MOD *psMod = GetSourceModifier(psState, psSub, 3);
			    EXPECT_FALSE(psMod->bNegate || psMod->bAbsolute);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		EXPECT_EQ(sCheck.sIrReport, "");
	}
}

} // namespace
