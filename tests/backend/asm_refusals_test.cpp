// What the translation refuses: every broken contract with the earlier
// passes ends the compile with an internal error, never a record.
#include <gtest/gtest.h>

#include <functional>

#include "asm_fixture.h"
#include "ir/hw_forms.h"
#include "ir/hw_moves.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

namespace {

// Feeds the translation instructions that break a rule and expects an internal error for each.
// Many rows start from a form that encodes and spoil one thing, through the operand strings or
// through a fixup. The parameterised test builds and encodes a row and, where the row has a text,
// looks for it in the printed abort line, so that a different check failing first is noticed.
// Those texts largely quote the asserted conditions and must be updated when the conditions are
// reworded. Opcodes outside the encode table have a test of their own.
struct RefusalCase {
	const char *pszName;
	IOPCODE eOpcode;
	const char *pszDests;
	const char *pszSrcs;
	FIXUP pfFixup;
	// Part of the abort line; NULL: any internal error.
	const char *pszText;
};

// Googletest finds this by argument type, so it must stay in the struct's namespace. Failure
// messages then show the row's name instead of a dump of its bytes.
void PrintTo(const RefusalCase &sCase, std::ostream *psOut)
{
	*psOut << sCase.pszName;
}

// Puts the instruction under a predicate. Number 0 breaks opcodes that accept no predicate, and
// number 1 those that insist on P0. With bAlways the instruction is also marked to execute always,
// which contradicts having a predicate.
FIXUP Predicate(ZEL_UINT32 uNumber, bool bAlways = false)
{
	return [=](ZOR_STATE *, INST *p) {
		p->sPredSrc.uType = ZOR_REGTYPE_PREDICATE;
		p->sPredSrc.uNumber = uNumber;
		if (bAlways) {
			SetInstFlag(p, INST_ALWAYS_EXECUTE, ZEL_TRUE);
		}
	};
}

// Formats 0 and 5 are inside the pack table but have no conversion for the chosen column, so they
// fail on eConversion. Format 14 lies outside the table and fails on the index check before that.
FIXUP Pack(ZEL_UINT32 uFormat, ZEL_UINT32 uParam2, ZEL_UINT32 uParam3)
{
	return [=](ZOR_STATE *, INST *p) {
		p->u.psPckTo->uParam0 = uFormat;
		p->u.psPckTo->uParam2 = uParam2;
		p->u.psPckTo->uParam3 = uParam3;
	};
}

// The count is compared for equality with DVQ_MAX_ITERATION_REPEAT_COUNT, so both 0 and 17 are
// refused. An iteration without this fixup encodes, so its initial count is the accepted one.
FIXUP Repeat(ZEL_UINT32 uRepeat)
{
	return [=](ZOR_STATE *, INST *p) { p->u.psIteration->uRepeat = uRepeat; };
}

// Starts from valid words and then overwrites one or two. BlendWords(4, 7, 5, 1) sets word 4 to 7
// and word 5 to 1, a pair that is refused together.
FIXUP BlendWords(ZEL_UINT32 uWord, ZEL_UINT32 uValue, ZEL_UINT32 uWord2 = 15, ZEL_UINT32 uValue2 = 0)
{
	return [=](ZOR_STATE *, INST *p) {
		ZEL_UINT32 *auW = p->u.psPSBBlend->auWords;
		auW[0] = 1;
		auW[1] = 1;
		auW[12] = 4;
		// Must come after the defaults, because some rows replace one of them: BlendWords(12, 0)
		// turns the channel count from 4 into 0.
		auW[uWord] = uValue;
		// A row that breaks one word leaves the second pair at its defaults, which stores 0 in
		// word 15.
		auW[uWord2] = uValue2;
	};
}

const RefusalCase g_asCases[] = {
	{"Lowered", IMOVC, "T1", "T2 T3 T4 T5", nullptr, "TV_ERR_INTERNAL ***"},
	{"AlwaysWithPredicate", IFMOV, "T1", "T2", Predicate(0, true), "NoPredicate"},
	{"PredicateNotP0", IFMOV, "T1", "T2", Predicate(1), "IsPredicateRegister0"},
	{"VirtualTemporary", IMOV, "T1", "T2", [](ZOR_STATE *, INST *p) { p->asArg[0].uType = ZOR_REGTYPE_TEMP; }, nullptr},
	{"UnusedMoveSource", IMOV, "T1", "-", nullptr, nullptr},
	{"ForcedSampleCountNotShared0", IOP213, "T1", "T2 S1", nullptr, "psCount->uType == ZOR_REGTYPE_SHARED"},
	{"FloatCompareWithoutTest", IFCOMP, "P0", "T1 T2", nullptr, "s_auTest[eTest] != ZOR_UNDEF"},
	{"PackHalfThirdHalf", IPCKF16F32, "T1", "- T2", [](ZOR_STATE *, INST *p) { p->u.psPckMask->uDestElem = 2; }, nullptr},
	{"PackHalfOtherMask", IPCKF16F32, "T1", "T3 T2", [](ZOR_STATE *, INST *p) { p->u.psPckMask->uDestElem = 0; },
	 "EqualArgs"},
	{"PackColumnC", IPCK, "T1", "T2", Pack(0, 1, 1), "eConversion < ISA_CONV_FMT_ECOUNT"},
	{"PackNoConversion", IPCK, "T1", "T2", Pack(5, 1, 0), "eConversion < ISA_CONV_FMT_ECOUNT"},
	{"PackFormatOutsideTable", IPCK, "T1", "T2", Pack(14, 0, 1), "(ZEL_UINT32)eFormat < ARRAY_SIZE(asPackFormats)"},
	{"RepeatZero", IFITERATION, "T1", "- - - - - - - - K0 - -", Repeat(0),
	 "psIn->u.psIteration->uRepeat == DVQ_MAX_ITERATION_REPEAT_COUNT"},
	{"Repeat17", IFITERATION, "T1", "- - - - - - - - K0 - -", Repeat(17), "uRepeat == DVQ_MAX_ITERATION_REPEAT_COUNT"},
	{"IterationCoefficientNotASet", IFITERATION, "T1", "- - - - - - - - K4 - -", nullptr, "DVQ_ZOR_COEFFICIENT_SET_SIZE"},
	{"IterationSampleMaskNotShared", IFITERATION, "T1", "T0 - - - - - - - K0 - -", nullptr, "ZOR_REGTYPE_UNUSEDSOURCE"},
	{"Int16ComponentOne", IIMAD16, "T1", "T2 T3 T4",
	 [](ZOR_STATE *psState, INST *p) { SetSourceComponent(psState, p, 1, 1); }, "uComponent == 0U || uComponent == 2U"},
	{"Int64Operand5", IADD64, "T1 -", "T2 T3 T4 N0 T5", nullptr, "uArgumentCount <= 4U"},
	{"Int64NegatedHighSlot", IADD64, "T1 -", "T2 T3 T4 N0",
	 [](ZOR_STATE *psState, INST *p) { SetNegateModifier(psState, p, 3, ZEL_TRUE); }, "!psMod->bNegate"},
	{"CompareMaskSelect64", ICOMPMASK220, "T1", "T2 T3 T4 N0",
	 [](ZOR_STATE *psState, INST *p) { SetInstTestType(psState, p, TEST_TYPE_GT); }, nullptr},
	{"CompareIntoTemporary", IUCOMP32, "T1", "T2 T3",
	 [](ZOR_STATE *psState, INST *p) { SetInstTestType(psState, p, TEST_TYPE_GT); }, "IsPredicateRegister0"},
	{"Compare64MaskLessThan", ICOMPMASK221, "T1", "T2 T3",
	 [](ZOR_STATE *psState, INST *p) { SetInstTestType(psState, p, TEST_TYPE_LT); }, "uOp != ZOR_UNDEF"},
	{"OutputWritePredicated", IPOUTWRITE, "O0", "T1", Predicate(0), "NoPredicate"},
	{"OutputWriteOddPair", IPOUTWRITE, "O1 O2", "T4 T5", nullptr, "(psD0->uNumber % 2U) == 0U"},
	{"OutputWriteToTemporary", IPOUTWRITE, "T0", "T1", nullptr, "ZOR_REGTYPE_PIXEL_OUTPUT"},
	{"ExecPredMovePredicated", IEXECPRED183, "T1", "T2", Predicate(0), "NoPredicate"},
	{"CounterPredicated", IINITEMC, "", "", Predicate(0), "NoPredicate"},
	{"BlendComplementedSaturatedAlpha", IPSB_BLEND, "O1", "T2 - - - - - -", BlendWords(4, 7, 5, 1), "!psFactor->bComplement"},
	{"BlendFactorType9", IPSB_BLEND, "O1", "T2 - - - - - -", BlendWords(8, 9), "PSB_FACTOR_TYPE_COUNT"},
	{"BlendOperation6", IPSB_BLEND, "O1", "T2 - - - - - -", BlendWords(2, 6), "PSB_BLEND_OP_NONE"},
	{"BlendOutputFormat2", IPSB_BLEND, "O1", "T2 - - - - - -", BlendWords(1, 2), nullptr},
	{"BlendNoChannels", IPSB_BLEND, "O1", "T2 - - - - - -", BlendWords(12, 0), "auW[PSB_WORD_CHANNELS] >= 1U"},
	{"OddSharedBase", ILD, "T1", "S3 - T5 I1 I1 - - - - - - -", nullptr,
	 "(psIn->uNumber % DVQ_DMA_ADDR_BASE_SH_ALIGN) == 0"},
	{"ImmediateOffset", ILD, "T1", "T4 - I4 I1 I1 - - - - - - -", nullptr, "psArg->uNumber == 0U"},
	{"TiledStoreRows", ISTTILED, "", "I4 I2 T4 - T5 - - - - - - - T6", nullptr,
	 "psDMA->BL_Y.eBank == ISA_REGISTER_BANK_IMM && psDMA->BL_Y.uOffset == 1"},
	{"AtomicPersistence", IMEMATOM, "T1", "T4 - T5 T6 -",
	 [](ZOR_STATE *, INST *p) {
		 // Operation 1 is valid, so the abort comes from the persistence and not from a missing
		 // operation.
		 p->u.psMemAtomic->eOperation = 1;
		 p->u.psMemAtomic->sCacheDetails.ePersistence = 2;
	 },
	 "psDMA->CTL4 == 0U"},
	{"AtomicOperation12", IMEMATOM, "T1", "T4 - T5 T6 -", [](ZOR_STATE *, INST *p) { p->u.psMemAtomic->eOperation = 12; },
	 nullptr},
	{"BarrierScope3", IMEMBARRIER, "", "", [](ZOR_STATE *, INST *p) { p->u.psMemBarrier->sCacheDetails.eCacheMode = 3; },
	 nullptr},
	{"LoadImmediateFromRegister", ILIMM, "X0", "T1", nullptr, "psIn->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE"},
	{"LoadImmediateTwoDests", ILIMM, "X0 X1", "I1", nullptr, "psIn->uDestCount == 1"},
	{"LoadImmediateNegated", ILIMM, "X0", "I1",
	 [](ZOR_STATE *psState, INST *p) {
		 // Calls the fixup that Predicate returns on the spot. A load under plain P0 encodes, so
		 // the negation added next is what gets refused.
		 Predicate(0)(psState, p);
		 SetInstFlag(p, INST_PRED_NEG, ZEL_TRUE);
	 },
	 "INST_PRED_NEG"},
	{"PhaseKind1", IPHAS, "", "X0", [](ZOR_STATE *, INST *p) { p->u.psPhas->uWord0 = 1; }, nullptr},
	{"OverlapWaitMask", ICTRL147, "", "",
	 [](ZOR_STATE *, INST *p) {
		 // Waiting for one side is valid in itself and gets the row past the check that something
		 // is waited for, on to uWord2.
		 p->u.psCtrlMark->uWord1 = 1;
		 p->u.psCtrlMark->uWord2 = 1;
	 },
	 "uWord2 == 0U"},
	{"OverlapWaitNothing", ICTRL147, "", "", nullptr, "uWaitISP != 0U || uWaitPS != 0U"},
	{"MutexRegister", ILOCK, "", "T0", nullptr, "psIn->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE"},
	{"GeometryEmitInVertexShader", IEMIT, "", "-",
	 [](ZOR_STATE *, INST *p) {
		 // The shader type is left as the fixture sets it, and that is what the row tests: the
		 // same opcode encodes once the type is geometry.
		 p->u.psEmit->eOperation = 1;
		 p->u.psEmit->uStream = ZOR_UNDEF;
	 },
	 "ZOR_SHADERTYPE_GEOMETRY"},
	{"FeedbackPredicated", IISPFEEDBACK, "", "P0 - -", Predicate(0), "NoPredicate"},
	{"FeedbackPredicateP1", IISPFEEDBACK, "", "P1 - -", nullptr, "IsPredicateRegister0"},
	{"ConditionalFeedbackDepth", IISPCFB, "", "P0 - T2", [](ZOR_STATE *, INST *p) { p->u.psISPFeedback->bDepth = 1; },
	 "psIn->eOpcode == IISPFEEDBACK"},
	{"ReadDepthNonUniform", IISP_READ_DEPTH, "T1", "- -", nullptr, "bUniformPred"},
	{"SampleNoChannels", ISMP, "T1", "T2 - - - - - - - - - - - - - - - - - -",
	 [](ZOR_STATE *, INST *p) { p->u.psSmp->eReturnData = 0; }, "uChannelCount >= 1U"},
	{"SampleReturnKindUnset", ISMP, "T1", "T2 - - - - - - - - - - - - - - - - - -",
	 [](ZOR_STATE *, INST *p) { p->u.psSmp->uChannelCount = 1; }, "eReturnData"},
	{"SpecialFunctionMaskSource", IFRCP, "T1", "T2 T3", nullptr, "AF32_MASKSOURCE_ARGINDEX"},
	{"SpecialFunctionFloor", IFRCP, "T1", "T2 -",
	 [](ZOR_STATE *psState, INST *p) { SetFloorModifier(psState, p, 0, ZEL_TRUE); }, "bFlr"},
	{"SpecialFunctionHalfComponent1", IFRCP, "T1", "T2 -",
	 [](ZOR_STATE *psState, INST *p) {
		 GetAF32Params(psState, p)->eSrcFormat = FLOAT_FMT_F16;
		 // A 16-bit source starts at component 0 or 2, the two halves of a register. Component 1
		 // lies across them.
		 SetSourceComponent(psState, p, 0, 1);
	 },
	 "psMod->uComponent == 0U || psMod->uComponent == 2U"},
	{"CounterAdjustRegister", ICNDST, "", "E0 P0 E1 T1", nullptr, "ZOR_REGTYPE_IMMEDIATE"},
	{"CounterConditionNumber1", ICNDST, "", "E0 P1 E1 I1", nullptr, "psCond->uNumber == 0U"},
	{"LocalAtomicNotInPlace", ILMATOM, "L1 T1", "L2 T3 T4", [](ZOR_STATE *, INST *p) { p->u.psLMAtom->eOperation = 1; },
	 "EqualArgs"},
	{"LocalAtomicIncrementParameter", ILMATOM, "L1 T1", "L1 T3 T4",
	 [](ZOR_STATE *, INST *p) { p->u.psLMAtom->eOperation = 17; }, "LMATOM_PARAM_SRCIDX"},
	{"LocalAtomicBarrierWaits", ILMATOM_BARRIER, "L1 -", "L1 - -",
	 [](ZOR_STATE *, INST *p) {
		 // Operation 19 is the one the barrier encodes with, which leaves the fence mask as the
		 // reason for the abort.
		 p->u.psLMAtom->eOperation = 19;
		 p->uDeschedFenceMask = 1;
	 },
	 "uDeschedFenceMask == 0U"},
	{"IndexedTestWithoutPredicate", IIDXLOAD, "T1 - -", "T3 T2 T4",
	 [](ZOR_STATE *, INST *p) { p->u.psIdxRW->eTestOperation = 3; }, "IsPredicateRegister0"},
	{"IndexedModifierWithoutOperation", IIDXLOAD, "T1 - -", "T3 T2 T4", nullptr, "IDXRW_INDEX_MOD_ARGINDEX"},
	{"IndexedCopySize3", IIDXLOAD, "T1 - -", "T3 T2 -", [](ZOR_STATE *, INST *p) { p->u.psIdxRW->uCopySizeInBytes = 3; },
	 nullptr},
	{"MoveConversionFormat96", IMOVHW, "T1", "I96 - - T2", nullptr, "bRet"},
	{"MoveBurstCount64", IMOVHW, "T1", "I0 - - T2", [](ZOR_STATE *, INST *p) { p->u.psMovHw->uBurstCount = 64; },
	 "bRet == ZEL_TRUE"},
	{"MoveBothCoefficients", ILMREAD, "K1", "K2", nullptr, "!(bDestCoeff && bSrcCoeff)"},
	{"FopDestFormatUnset", IFOP, "T1 - -", "T2 T3 T4 - -", [](ZOR_STATE *, INST *p) { p->u.psFOP->eOp = FOP_OP_FMAD; },
	 "eFormat == FLOAT_FMT_F16"},
	{"FopValueTestWithCompare", IFOP, "- - P0", "T2 - T4 - -",
	 [](ZOR_STATE *, INST *p) {
		 // Format and operation are valid, so the row reaches the test operator, where GTZ fails
		 // the check against FOP_TEST_FIRST_COMPARE.
		 p->u.psFOP->eDestFormat = FLOAT_FMT_F32;
		 p->u.psFOP->eOp = FOP_OP_FTEST;
		 p->u.psFOP->eTestOp0 = FOP_TEST_GTZ;
	 },
	 "FOP_TEST_FIRST_COMPARE"},
	{"FopClamp", IFOP, "T1 - -", "T2 T3 T4 - -",
	 [](ZOR_STATE *, INST *p) {
		 p->u.psFOP->eDestFormat = FLOAT_FMT_F32;
		 p->u.psFOP->eOp = FOP_OP_FMAD;
		 // The same FMAD encodes without this line.
		 p->u.psFOP->asSrc[1].sMod.bClamp = 1;
	 },
	 "bClamp"},
	{"IntHwNoOperation", IINTHW, "T1 - -", "T2 T3 - - -", nullptr, "g_auIntHwAluOp[psParams->eOp] != ZOR_UNDEF"},
	{"IntHwUpperPairNotNext", IINTHW, "T4 T6 -", "T2 T3 - - -",
	 [](ZOR_STATE *, INST *p) {
		 p->u.psIntHw->eOp = INTHW_OPCODE_ADD;
		 // A 64-bit result needs two neighbouring registers: with T4 as the first the second must
		 // be T5, and the row gives T6.
		 p->u.psIntHw->b64BitDest = 1;
	 },
	 "psD1->uNumber == (psD0->uNumber + 1)"},
	{"GroupBitwiseFourthLUTSlot", IGROUPBITWISE, "T1 -", "T2 T3 - - -",
	 [](ZOR_STATE *, INST *p) {
		 p->u.psGroupBitwise->eFinalShift = 0;
		 // The shift is valid; this slot has to hold 2, so 1 is refused.
		 p->u.psGroupBitwise->uLUT_F = 1;
	 },
	 "uLUT_F == 2U"},
	{"PredCombineKind3", IPREDCOMBINE, "P0", "T1 P0",
	 [](ZOR_STATE *, INST *p) { *p->u.psPredCombine = PREDCOMBINE_PARAMS{3, 0, 1}; }, nullptr},
};

class AsmRefusalTest : public AsmTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AsmRefusalTest, IsAnInternalError)
{
	const RefusalCase &sCase = GetParam();
	Encoded sEnc = Encode(MakeFixed(sCase.eOpcode, sCase.pszDests, sCase.pszSrcs, sCase.pfFixup));
	EXPECT_EQ(sEnc.uCode, TV_ERR_INTERNAL);
	// Without a text any internal error passes, so such a row can't tell which check refused it.
	if (sCase.pszText != nullptr) {
		EXPECT_NE(sEnc.sPrinted.find(sCase.pszText), std::string::npos) << sEnc.sPrinted;
	}
}

// Row names end up in the test names and must be unique, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Refusals, AsmRefusalTest, testing::ValuesIn(g_asCases),
                         [](const testing::TestParamInfo<RefusalCase> &sInfo) { return sInfo.param.pszName; });

TEST_F(AsmTest, OpcodesOutsideTheTableAreRefused)
{
	// Built as a valid opcode and changed afterwards, so that the code that makes instructions
	// doesn't meet the bad values.
	INST *psInst = Make(INOP, "", "");
	for (IOPCODE eOpcode : {IINVALID, IFOP255, IOPCODE259}) {
		psInst->eOpcode = eOpcode;
		EXPECT_EQ(Encode(psInst).uCode, TV_ERR_INTERNAL) << eOpcode;
	}
	// The instruction stays in its block until the fixture is torn down, so it gets back the
	// opcode it was built with.
	psInst->eOpcode = INOP;
}

} // namespace
