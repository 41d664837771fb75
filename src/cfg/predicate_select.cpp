// Predicate selects and conditional moves.
#include "cfg/predicate_select.h"

#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

namespace {

// The bits of 1.0f. Immediates are held as raw bits, so float constants are matched by pattern:
// 0.0 is matched as 0, and a negative zero would not match. It is also the value that the mask
// form of IFCOMP gives where the test holds.
constexpr ZEL_UINT32 IFCONV_FLOAT_ONE = 0x3F800000U;

ZEL_BOOL IsConstArg(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) ? ZEL_TRUE : ZEL_FALSE;
}

// Gate for the pair rewrites, which put arithmetic on x (a saturate or a square) in place of
// comparisons against constants. Both instructions of a pair have to pass it.
ZEL_BOOL IsLowPrecisionAndNotPrecise(const INST *psInst)
{
	return (GetInstFlag(psInst, INST_LOW_PRECISION) && !IsInstPrecise(psInst)) ? ZEL_TRUE : ZEL_FALSE;
}

ARG ImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// T2 (psUseInst) takes over the pair's result; T1 (psTestInst) becomes the
// single comparison of x against y.
void ReplacePairWithCompare(ZOR_STATE *psState, INST *psTestInst, INST *psUseInst, const ARG *psX, const ARG *psY,
                            TEST_TYPE eTestType)
{
	// The sources of T1 are overwritten here, so psX and psY must not point into T1; the callers
	// pass local copies.
	SetSrcFromArg(psState, psTestInst, 0, psX);
	SetSrcFromArg(psState, psTestInst, 1, psY);
	SetInstTestType(psState, psTestInst, eTestType);
	// T2 reads T1's result as predicate and old value: clear those first.
	ClearPredicate(psState, psUseInst);
	SetPartialDest(psState, psUseInst, 0, nullptr);
	// T1 takes over the destination of T2, so readers of the pair's result need no change. T2 can
	// be freed only after its destination has moved.
	MoveDest(psState, psTestInst, 0, psUseInst, 0);
	RemoveAndFreeInst(psState, psUseInst);
}

// Tries the two rewrites on a pair computing t1(x) and t2(x).
void CombinePair(ZOR_STATE *psState, INST *psFirst, INST *psSecond)
{
	IFCONV_COMPARE_INFO sFirst;
	IFCONV_COMPARE_INFO sSecond;
	IfConv_GetCompareInfo(psState, psFirst, &sFirst);
	IfConv_GetCompareInfo(psState, psSecond, &sSecond);
	// Both tests must read the same x. The comparison infos have already moved a constant first
	// operand to second place, so 0 <= x and x <= 1 still meet here.
	if (!EqualArgs(&sFirst.asArgs[0], &sSecond.asArgs[0])) {
		return;
	}
	// The two patterns exclude each other, the first needing LT with GT and the second LTE with
	// GTE. A mixed range such as 0 <= x < 1 matches neither and keeps its two tests.
	if (IfConv_IsSelectOneZeroAlt(&sFirst, &sSecond)) {
		IfConv_EmitSelectCompare(psState, psFirst, psSecond, &sFirst);
	} else if (IfConv_IsSelectOneZero(&sFirst, &sSecond)) {
		IfConv_EmitSelectMove(psState, psFirst, psSecond, &sFirst);
	}
}

// Finds T1: p = t1(x) followed by T2: q = t2(x), where T2 is predicated by p and keeps p as its
// old value. Where p is false q stays false, so q = t1 && t2, which CombinePair may express as one
// comparison. T2 is found from the uses of p, not by scanning the code.
void CombineTestPair(ZOR_STATE *psState, INST *psT1, void *pvUnused)
{
	(void)pvUnused;
	const ARG *psDest = &psT1->asDest[0];
	ZOR_ASSERT(psDest->uType == ZOR_REGTYPE_PREDICATE);
	if (psDest->psRegister == nullptr || !NoPredicate(psState, psT1) || !IsLowPrecisionAndNotPrecise(psT1)) {
		return;
	}
	const USEDEF_CHAIN *psChain = &psDest->psRegister->sUseDefChain;
	INST *psT2 = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// The definition is itself a record in the tree and is no reader.
		if (psRecord == psChain->psDef) {
			continue;
		}
		// Every reader has to be the same instruction, using p as its predicate or as its old
		// value. A use of another kind, or a second reader, still needs the result of t1 alone,
		// which the rewrite destroys.
		if (psRecord->eType != USE_TYPE_PREDICATE && psRecord->eType != USE_TYPE_OLDDEST) {
			return;
		}
		if (psT2 != nullptr && psRecord->u.psInst != psT2) {
			return;
		}
		psT2 = psRecord->u.psInst;
	}
	if (psT2 == nullptr || psT2 == psT1 || psT2->eOpcode != IFCOMP || !IsLowPrecisionAndNotPrecise(psT2)) {
		return;
	}
	ZEL_UINT32 uPred;
	ZEL_BOOL bNegate;
	GetPredicate(psT2, &uPred, &bNegate);
	// A negated predicate would make T2 run where t1 fails, which is an or of the tests, not an
	// and. The old value must be p itself, so that a skipped T2 gives false.
	if (uPred != psDest->uNumber || bNegate || psT2->apsOldDest[0] == nullptr ||
	    !EqualArgs(psT2->apsOldDest[0], psDest)) {
		return;
	}
	CombinePair(psState, psT1, psT2);
}

// The same combination with values in place of predicates: C = t1(x) ? 1.0 : 0 from IFCOMPBOOL,
// then M = t2(x) ? C : 0. M is 1.0 exactly where both tests hold, so the comparison can produce M
// directly. The constant of M must be its second operand, while that of C may stand on either
// side.
void CombineMovcPair(ZOR_STATE *psState, INST *psMovc, void *pvUnused)
{
	(void)pvUnused;
	if (!IsConstArg(&psMovc->asArg[1]) || !IsLowPrecisionAndNotPrecise(psMovc)) {
		return;
	}
	ZEL_UINT32 uComp_DestIdx = ZOR_UNDEF;
	const ARG *psTrue = &psMovc->asArg[2];
	if (psTrue->uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	INST *psComp = UseDefGetDefInst(psState, psTrue->uType, psTrue->uNumber, &uComp_DestIdx);
	if (psComp == nullptr || psComp->eOpcode != IFCOMPBOOL) {
		return;
	}
	ZOR_ASSERT(uComp_DestIdx == 0);
	// The comparison gives up its own result to M: nothing else may read it.
	INST *psSoleUse = nullptr;
	USEDEF_TYPE eUseType = USEDEF_TYPE_UNDEF;
	ZEL_UINT32 uUseLocation = 0;
	if (!GetSoleInstUseOfArg(&psComp->asDest[0], &psSoleUse, &eUseType, &uUseLocation) || psSoleUse != psMovc) {
		return;
	}
	// The combined test runs at the place of the comparison, so the comparison must execute
	// wherever M does. Data outside SSA form could change between the two places, which is why
	// neither may refer to it. A false source other than zero would break the reading as an and.
	if (!PredicateContains(psComp, psMovc) || IsInstReferencingNonSSAData(psState, psComp) ||
	    IsInstReferencingNonSSAData(psState, psMovc) || !IsZeroImmediateSrc(psState, &psMovc->asArg[3]) ||
	    !IsLowPrecisionAndNotPrecise(psComp)) {
		return;
	}
	IFCONV_COMPARE_INFO sComp;
	IfConv_GetCompareInfo(psState, psComp, &sComp);
	if (!IsConstArg(&sComp.asArgs[1])) {
		return;
	}
	CombinePair(psState, psComp, psMovc);
}

ZEL_BOOL IsMovSourceOk(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_TEMP || IsConstArg(psArg)) ? ZEL_TRUE : ZEL_FALSE;
}

} // namespace

// IINVALID means that the test has no mask form. IfConv_CanCombineTests uses that answer to turn a
// set of tests down before IfConv_MakeCompMaskInst would assert on it.
IOPCODE GetCompMaskOpcode(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IFCOMP:
		return IFCOMPBOOL;
	case IUCOMP8:
		return IUCOMPMASK8;
	case IUCOMP16:
		return IUCOMPMASK16;
	case IUCOMP32:
		return IUCOMPMASK32;
	case ICOMP231:
		return ICOMPMASK220;
	case IICOMP8:
		return IICOMPMASK8;
	case IICOMP16:
		return IICOMPMASK16;
	case IICOMP32:
		return IICOMPMASK32;
	case ICOMP235:
		return ICOMPMASK225;
	default:
		return IINVALID;
	}
}

// Reads a test as "x op constant" where it can, so that the pattern checks need to know only one
// operand order. For example 1.0 >= x is returned as x <= 1.0. The instruction itself is not
// changed.
void IfConv_GetCompareInfo(ZOR_STATE *psState, const INST *psTestInst, IFCONV_COMPARE_INFO *psOut)
{
	TEST_TYPE eTestType = GetInstTestType(psState, psTestInst);
	psOut->eTestType = eTestType;
	psOut->asArgs[0] = psTestInst->asArg[0];
	psOut->asArgs[1] = psTestInst->asArg[1];
	// NOT_GTE and NOT_LT have no entry in the mirror table, so they are returned with their
	// operands as written, even when the first one is constant.
	if (eTestType == TEST_TYPE_NOT_GTE || eTestType == TEST_TYPE_NOT_LT || !IsConstArg(&psTestInst->asArg[0])) {
		return;
	}
	// Indexed by the test type. Swapping the operands turns each ordering around and leaves EQ and
	// NEQ as they are; entry 0 only fills the place below the first valid type.
	static const TEST_TYPE g_aeMirrored[] = {TEST_TYPE_INVALID, TEST_TYPE_LT,  TEST_TYPE_LTE, TEST_TYPE_EQ,
	                                         TEST_TYPE_GT,      TEST_TYPE_GTE, TEST_TYPE_NEQ};
	if (eTestType < TEST_TYPE_GT || eTestType > TEST_TYPE_NEQ) {
		ZorAbort(psState, TV_ERR_INTERNAL, "", __FILE__, __LINE__);
	}
	psOut->eTestType = g_aeMirrored[eTestType];
	psOut->asArgs[0] = psTestInst->asArg[1];
	psOut->asArgs[1] = psTestInst->asArg[0];
}

ZEL_BOOL IfConv_IsImmediateValue(const ARG *psArg, ZEL_UINT32 uValue)
{
	return (psArg->uType == ZOR_REGTYPE_IMMEDIATE && psArg->uNumber == uValue) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IfConv_IsSelectOneZero(const IFCONV_COMPARE_INFO *psA, const IFCONV_COMPARE_INFO *psB)
{
	auto IsLteOne = [](const IFCONV_COMPARE_INFO *psI) {
		return psI->eTestType == TEST_TYPE_LTE && IfConv_IsImmediateValue(&psI->asArgs[1], IFCONV_FLOAT_ONE);
	};
	auto IsGteZero = [](const IFCONV_COMPARE_INFO *psI) {
		return psI->eTestType == TEST_TYPE_GTE && IfConv_IsImmediateValue(&psI->asArgs[1], 0);
	};
	return ((IsLteOne(psA) && IsGteZero(psB)) || (IsGteZero(psA) && IsLteOne(psB))) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IfConv_IsSelectOneZeroAlt(const IFCONV_COMPARE_INFO *psA, const IFCONV_COMPARE_INFO *psB)
{
	auto IsLtOne = [](const IFCONV_COMPARE_INFO *psI) {
		return psI->eTestType == TEST_TYPE_LT && IfConv_IsImmediateValue(&psI->asArgs[1], IFCONV_FLOAT_ONE);
	};
	auto IsGtZero = [](const IFCONV_COMPARE_INFO *psI) {
		return psI->eTestType == TEST_TYPE_GT && IfConv_IsImmediateValue(&psI->asArgs[1], 0);
	};
	return ((IsLtOne(psA) && IsGtZero(psB)) || (IsGtZero(psA) && IsLtOne(psB))) ? ZEL_TRUE : ZEL_FALSE;
}

INST *IfConv_MakeCompMaskInst(ZOR_STATE *psState, INST *psCompInst, const ARG *psDest)
{
	IOPCODE eCompMaskOp = GetCompMaskOpcode(psCompInst->eOpcode);
	// Callers must have made sure that a mask form exists, as IfConv_CanCombineTests does for each
	// collected test.
	ZOR_ASSERT(eCompMaskOp != IINVALID);
	INST *psCompMaskInst = AllocateInst(psState, psCompInst);
	SetOpcodeAndDestCount(psState, psCompMaskInst, eCompMaskOp, 1);
	ZOR_ASSERT(GetArgumentCount(psCompInst) == GetArgumentCount(psCompMaskInst));
	SetInstTestType(psState, psCompMaskInst, GetInstTestType(psState, psCompInst));
	if (eCompMaskOp == IFCOMPBOOL) {
		SetInstFlag(psCompMaskInst, INST_LOW_PRECISION, GetInstFlag(psCompInst, INST_LOW_PRECISION));
	}
	SetDestFromArg(psState, psCompMaskInst, 0, psDest);
	DwarfMergeDestDbgData(psState, psCompMaskInst, 0, psCompInst, 0);
	// Of the tests only IFCOMP carries its source modifiers over; the other opcodes copy the bare
	// source.
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psCompInst); uArg++) {
		if (psCompInst->eOpcode == IFCOMP) {
			CopySrcAndModifier(psState, psCompMaskInst, uArg, psCompInst, uArg);
		} else {
			CopySrc(psState, psCompMaskInst, uArg, psCompInst, uArg);
		}
	}
	InsertInstBefore(psState, psCompInst->psBlock, psCompMaskInst, psCompInst);
	return psCompMaskInst;
}

// Folds the comparison into the move itself, so no predicate is needed. The move goes before the
// test, therefore both selected values must already be computed at that point.
INST *IfConv_EmitMovcFromTest(ZOR_STATE *psState, INST *psTestInst, const ARG *psDest, const ARG *psTrueSrc,
                              const ARG *psFalseSrc)
{
	IOPCODE eMovcOp;
	switch (psTestInst->eOpcode) {
	case IFCOMP:
		eMovcOp = IMOVC;
		break;
	case IUCOMP8:
		eMovcOp = IMOVC_U8;
		break;
	case IUCOMP16:
		eMovcOp = IMOVC_U16;
		break;
	case IUCOMP32:
		eMovcOp = IMOVC_U32;
		break;
	case IICOMP8:
		eMovcOp = IMOVC_I8;
		break;
	case IICOMP16:
		eMovcOp = IMOVC_I16;
		break;
	case IICOMP32:
		eMovcOp = IMOVC_I32;
		break;
	default:
		ZorAbort(psState, TV_ERR_INTERNAL, "", __FILE__, __LINE__);
	}
	ARG asCompare[2] = {psTestInst->asArg[0], psTestInst->asArg[1]};
	TEST_TYPE eTestType = GetInstTestType(psState, psTestInst);
	if (psTestInst->eOpcode == IFCOMP &&
	    (HasAnySourceModifier(psState, psTestInst, 0) || HasAnySourceModifier(psState, psTestInst, 1))) {
		// The conditional move takes no modifiers: compare the mask instead.
		ARG sMask = MakeNewTempArg(psState);
		// The mask is 1.0 where the test holds and 0 elsewhere, so "mask != 0" stands for the
		// original comparison with its modifiers applied.
		IfConv_MakeCompMaskInst(psState, psTestInst, &sMask);
		asCompare[0] = sMask;
		asCompare[1] = ImmediateArg(psState, 0);
		eTestType = TEST_TYPE_NEQ;
	}
	INST *psMovc = EmitInst4Src(psState, psTestInst->psBlock, psTestInst, psTestInst, eMovcOp, psDest, &asCompare[0],
	                            &asCompare[1], psTrueSrc, psFalseSrc);
	SetInstTestType(psState, psMovc, eTestType);
	DwarfMergeDestDbgData(psState, psMovc, 0, psTestInst, 0);
	if (eMovcOp == IMOVC) {
		SetInstFlag(psMovc, INST_LOW_PRECISION, GetInstFlag(psTestInst, INST_LOW_PRECISION));
	}
	return psMovc;
}

// Adds the instruction that defines source uArgIdx of psInst to the list. It is refused when there
// is no single known definition, when the value is not its first result, or when it might be
// skipped while psInst runs. The list is threaded through the instruction's own sTempListEntry, so
// an instruction can be on only one such list at a time.
ZEL_BOOL IfConv_AppendDefiningTest(ZOR_STATE *psState, ZOR_LIST *psTestList, INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZEL_UINT32 uDestIdx = ZOR_UNDEF;
	INST *psDef = UseDefGetDefInstOfSrc(psState, psInst, uArgIdx, &uDestIdx);
	if (psDef == nullptr || uDestIdx != 0 || !PredicateContains(psDef, psInst)) {
		return ZEL_FALSE;
	}
	AppendToListFixItrs(psTestList, &psDef->sTempListEntry);
	return ZEL_TRUE;
}

// On success the caller owns the collected tests and must release them with IfConv_FreeTests. When
// a test without a mask form turns up they are released here.
ZEL_BOOL IfConv_CanCombineTests(ZOR_STATE *psState, const ARG *psPredArg, IFCONV_TESTS *psTests)
{
	if (!IfConv_CollectTests(psState, psPredArg, psTests)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uTest = 0; uTest < psTests->uTestCount; uTest++) {
		if (GetCompMaskOpcode(psTests->apsTestInsts[uTest]->eOpcode) == IINVALID) {
			IfConv_FreeTests(psState, psTests);
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Tests 0 <= x <= 1 as x == sat(x), since saturation changes only values outside that range. For x
// = 0.25 it compares 0.25 with 0.25 and holds; for x = 1.5 it compares 1.5 with 1.0 and fails.
void IfConv_EmitSelectMove(ZOR_STATE *psState, INST *psTestInst, INST *psUseInst, const IFCONV_COMPARE_INFO *psInfo)
{
	ARG sY = MakeNewTempArg(psState);
	EmitInst1Src(psState, psTestInst->psBlock, psTestInst, psTestInst, IFSAT01, &sY, &psInfo->asArgs[0]);
	ARG sX = psInfo->asArgs[0];
	ReplacePairWithCompare(psState, psTestInst, psUseInst, &sX, &sY, TEST_TYPE_EQ);
}

// Tests 0 < x < 1 as x > x * x. For x = 0.5 that is 0.5 > 0.25 and holds; for x = 2 it is 2 > 4,
// for x = -1 it is -1 > 1, and for the ends 0 and 1 both sides are equal, so all of these fail.
void IfConv_EmitSelectCompare(ZOR_STATE *psState, INST *psTestInst, INST *psUseInst,
                              const IFCONV_COMPARE_INFO *psInfo)
{
	ARG sY = MakeNewTempArg(psState);
	INST *psMul = EmitInst2Src(psState, psTestInst->psBlock, psTestInst, psTestInst, IFMUL, &sY, &psInfo->asArgs[0],
	                           &psInfo->asArgs[0]);
	SetInstFlag(psMul, INST_LOW_PRECISION, ZEL_TRUE);
	ARG sX = psInfo->asArgs[0];
	ReplacePairWithCompare(psState, psTestInst, psUseInst, &sX, &sY, TEST_TYPE_GT);
}

// Two passes over the code: first pairs linked by a predicate, then pairs linked by a 1.0 or 0
// value. Both end in CombinePair, which leaves a pair alone unless it matches one of the two range
// patterns.
void CombinePredicateWrites(ZOR_STATE *psState)
{
	ForAllInstsWithOpcode(psState, IFCOMP, CombineTestPair, nullptr);
	ForAllInstsWithOpcode(psState, IMOVC, CombineMovcPair, nullptr);
}

// Handles two shapes. A single predicated move X with a kept value becomes p ? source : kept
// value. A pair, where X only supplies the kept value of a predicated move Y, becomes p ? source
// of Y : source of X. The instructions it replaces are freed, so after a nonzero result the caller
// must not touch psFirstMoveInst, nor the second move of a pair.
ZEL_UINT32 ConvertPredicatedMovesToMovc(ZOR_STATE *psState, INST *psFirstMoveInst)
{
	ZOR_ASSERT(psFirstMoveInst->eOpcode == IMOV);
	if (psFirstMoveInst->asDest[0].uType != ZOR_REGTYPE_TEMP || !IsMovSourceOk(&psFirstMoveInst->asArg[0])) {
		return 0;
	}
	ZEL_UINT32 uFirstPred;
	ZEL_BOOL bFirstNegate;
	GetPredicate(psFirstMoveInst, &uFirstPred, &bFirstNegate);

	// Pair form: X's only use is the kept value of a predicated move Y.
	INST *psSecondMoveInst = nullptr;
	{
		INST *psUse = nullptr;
		USEDEF_TYPE eType = USEDEF_TYPE_UNDEF;
		ZEL_UINT32 uLocation = 0;
		if (GetSoleInstUseOfArg(&psFirstMoveInst->asDest[0], &psUse, &eType, &uLocation) && eType == USE_TYPE_OLDDEST &&
		    uLocation == 0 && psUse != psFirstMoveInst && psUse->eOpcode == IMOV && !NoPredicate(psState, psUse) &&
		    psUse->asDest[0].uType == ZOR_REGTYPE_TEMP && IsMovSourceOk(&psUse->asArg[0])) {
			ZEL_UINT32 uSecondPred;
			ZEL_BOOL bSecondNegate;
			GetPredicate(psUse, &uSecondPred, &bSecondNegate);
			// X has to supply the value wherever Y is skipped. That is so when X always runs, or
			// when it runs under the same predicate with the opposite sense, as in p: X = a
			// followed by !p: Y = b.
			if (uFirstPred == ZOR_PREDREG_NONE || (uFirstPred == uSecondPred && bFirstNegate != bSecondNegate)) {
				psSecondMoveInst = psUse;
			}
		}
	}
	if (psSecondMoveInst == nullptr &&
	    (uFirstPred == ZOR_PREDREG_NONE || psFirstMoveInst->apsOldDest[0] == nullptr ||
	     !IsMovSourceOk(psFirstMoveInst->apsOldDest[0]))) {
		return 0;
	}

	INST *psQ = psSecondMoveInst != nullptr ? psSecondMoveInst : psFirstMoveInst;
	ZEL_UINT32 uPredReg;
	ZEL_BOOL bNegate;
	GetPredicate(psQ, &uPredReg, &bNegate);
	// The sources and the predicate are copied by value, because the predicate and old value of Q
	// are cleared before the new move is filled in.
	ARG sTrueSrc = psSecondMoveInst != nullptr ? psSecondMoveInst->asArg[0] : psFirstMoveInst->asArg[0];
	ARG sFalseSrc = psSecondMoveInst != nullptr ? psFirstMoveInst->asArg[0] : *psFirstMoveInst->apsOldDest[0];
	// The new move selects on the plain predicate, so a negated one swaps the sources: !p: r = 5
	// with kept value s becomes p ? s : 5.
	if (bNegate) {
		ARG sSwap = sTrueSrc;
		sTrueSrc = sFalseSrc;
		sFalseSrc = sSwap;
	}

	ARG sPredArg = psQ->sPredSrc;
	IFCONV_TESTS sCombinedTests;
	sCombinedTests.apsTestInsts = nullptr;
	sCombinedTests.uTestCount = 0;
	sCombinedTests.uCapacity = 0;
	sCombinedTests.bNegate = 0;
	ZEL_BOOL bMask = ZEL_FALSE;
	if (IfConv_CanCombineTests(psState, &sPredArg, &sCombinedTests)) {
		void *pvContainer = nullptr;
		USEDEF_TYPE eType = USEDEF_TYPE_UNDEF;
		ZEL_UINT32 uLocation = 0;
		// The mask form recomputes the tests as values, which replaces the predicate only if Q is
		// its sole reader. With other readers the tests would be needed in both forms, so the move
		// then selects on the predicate register itself.
		if (sPredArg.psRegister != nullptr &&
		    UseDefGetSingleUse(&sPredArg.psRegister->sUseDefChain, &pvContainer, &eType, &uLocation) &&
		    eType == USE_TYPE_PREDICATE && pvContainer == psQ) {
			bMask = ZEL_TRUE;
		} else {
			IfConv_FreeTests(psState, &sCombinedTests);
		}
	}

	IOPCODE eOpcode = bMask ? IMOVC_I32 : IMOVC_PRED;
	INST *psMovc = AllocateInst(psState, psQ);
	SetOpcodeAndDestCount(psState, psMovc, eOpcode, 1);
	InsertInstBefore(psState, psQ->psBlock, psMovc, psQ);
	// The predicate and the old value must go before the destination moves, because the new
	// instruction writes its result unconditionally.
	ClearPredicate(psState, psQ);
	if (psQ->apsOldDest[0] != nullptr) {
		SetPartialDest(psState, psQ, 0, nullptr);
	}
	MoveDest(psState, psMovc, 0, psQ, 0);
	if (!bMask) {
		ZOR_ASSERT(sCombinedTests.apsTestInsts == NULL);
		ARG sPred;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredReg, &sPred);
		SetSrcFromArg(psState, psMovc, 0, &sPred);
		SetSrcFromArg(psState, psMovc, 1, &sTrueSrc);
		SetSrcFromArg(psState, psMovc, 2, &sFalseSrc);
	} else {
		ZOR_ASSERT(sCombinedTests.apsTestInsts != NULL);
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_HWCONST, 0, &sZero);
		// The mask form selects by "mask != 0". Source 0 is filled in further down, when the final
		// mask is known.
		SetSrcFromArg(psState, psMovc, 1, &sZero);
		SetSrcFromArg(psState, psMovc, 2, &sTrueSrc);
		SetSrcFromArg(psState, psMovc, 3, &sFalseSrc);
		// From the unpredicated test back to entry 0, each step into a new
		// temporary: and-ed tests keep the mask where they hold, or-ed ones
		// give 1.0 where they hold.
		ZEL_UINT32 uLast = sCombinedTests.uTestCount - 1;
		ARG sMask = MakeNewTempArg(psState);
		IfConv_MakeCompMaskInst(psState, sCombinedTests.apsTestInsts[uLast], &sMask);
		// With tests t0, t1 and t2 joined by and, the steps are m2 = mask(t2), m1 = t1 ? m2 : 0
		// and m0 = t0 ? m1 : 0. Joined by or, they are m1 = t1 ? 1.0 : m2 and m0 = t0 ? 1.0 : m1.
		for (ZEL_UINT32 uStep = uLast; uStep > 0; uStep--) {
			INST *psTest = sCombinedTests.apsTestInsts[uStep - 1];
			ARG sNext = MakeNewTempArg(psState);
			ARG sZeroImm = ImmediateArg(psState, 0);
			if (sCombinedTests.bNegate == 0) {
				IfConv_EmitMovcFromTest(psState, psTest, &sNext, &sMask, &sZeroImm);
			} else {
				ARG sOne = ImmediateArg(psState, IFCONV_FLOAT_ONE);
				IfConv_EmitMovcFromTest(psState, psTest, &sNext, &sOne, &sMask);
			}
			sMask = sNext;
		}
		const INST *psOnly = sCombinedTests.apsTestInsts[0];
		ZEL_UINT32 uAllTrue = psOnly->eOpcode == IFCOMP ? IFCONV_FLOAT_ONE : 0xFFFFFFFFU;
		// With one test the mask may already be the wanted value, for example r = (a < b) ? 1.0 :
		// 0 for IFCOMP, or all ones and 0 for the integer tests. Readers of r then take the mask
		// and the move is dropped. Chains are left out, since an or chain can mix 1.0 with an
		// all-ones mask.
		if (sCombinedTests.uTestCount == 1 && IfConv_IsImmediateValue(&psMovc->asArg[2], uAllTrue) &&
		    IfConv_IsImmediateValue(&psMovc->asArg[3], 0)) {
			ARG sResult = psMovc->asDest[0];
			UseDefReplaceAllUsesEx(psState, &sResult, &sMask, nullptr, nullptr);
			RemoveAndFreeInst(psState, psMovc);
		} else {
			SetSrcFromArg(psState, psMovc, 0, &sMask);
			SetInstTestType(psState, psMovc, TEST_TYPE_NEQ);
		}
		IfConv_FreeTests(psState, &sCombinedTests);
	}
	// Q goes first: in the pair form it was the only reader of X, and its old value has been
	// cleared, so X can be freed after it.
	RemoveAndFreeInst(psState, psQ);
	if (psSecondMoveInst != nullptr) {
		RemoveAndFreeInst(psState, psFirstMoveInst);
	}
	// The result is nonzero even when the new move was replaced by its mask, so it reports that
	// the conversion happened and not that such an instruction exists.
	return eOpcode;
}
