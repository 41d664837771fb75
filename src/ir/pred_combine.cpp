/*
 * Replaces one predicate combination by a short sequence placed in front of it. Both sources
 * become masks of all ones or zero, the masks meet in one bitwise operation, and a compare against
 * zero writes the original destination. On such masks AND, OR and XOR give the logical result in
 * every bit, so testing the whole word is enough.
 */
#include "ir/pred_combine.h"

#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"

namespace {

typedef struct PREDCOMBINE_MODE_TAG {
	ZEL_UINT32 eMode;
	IOPCODE eBitwiseOpcode;
} PREDCOMBINE_MODE;

} // namespace

static const PREDCOMBINE_MODE g_asPredCombineModes[] = {
    {PREDCOMBINE_MODE_AND, IAND},
    {PREDCOMBINE_MODE_OR, IOR},
    {PREDCOMBINE_MODE_XOR, IXOR},
};

// psDest may be null, as for the final compare, whose destination is moved over from the old
// instruction.
static INST *NewInstBefore(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode, const ARG *psDest)
{
	INST *psNew = AllocateInst(psState, psInst);
	SetOpcode(psState, psNew, eOpcode);
	if (psDest != nullptr) {
		SetDestFromArg(psState, psNew, 0, psDest);
	}
	InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
	return psNew;
}

// t = -1 where the source counts as true, else 0: a predicate selects, a
// value is tested against zero with eValueTest.
static ARG SourceAsMask(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc, ZEL_BOOL bNegatePredicate,
                        TEST_TYPE eValueTest)
{
	ARG sAllOnes;
	ARG sZero;
	InitHwConstArg(psState, 0xFFFFFFFFU, &sAllOnes);
	InitHwConstArg(psState, 0, &sZero);
	ARG sMask = MakeNewTempArg(psState);
	if (psInst->asArg[uSrc].uType == ZOR_REGTYPE_PREDICATE) {
		INST *psSelect = NewInstBefore(psState, psInst, IMOVC_PRED, &sMask);
		CopySrc(psState, psSelect, 0, psInst, uSrc);
		SetSrcFromArg(psState, psSelect, 1, bNegatePredicate ? &sZero : &sAllOnes);
		SetSrcFromArg(psState, psSelect, 2, bNegatePredicate ? &sAllOnes : &sZero);
	} else {
		// bNegatePredicate has no effect on a value source; the caller expresses the negation by
		// passing the opposite test.
		INST *psSelect = NewInstBefore(psState, psInst, IMOVC_U32, &sMask);
		CopySrc(psState, psSelect, 0, psInst, uSrc);
		SetSrcFromArg(psState, psSelect, 1, &sZero);
		SetSrcFromArg(psState, psSelect, 2, &sAllOnes);
		SetSrcFromArg(psState, psSelect, 3, &sZero);
		SetInstTestType(psState, psSelect, eValueTest);
	}
	return sMask;
}

void ExpandPredCombine(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IPREDCOMBINE);
	const PREDCOMBINE_PARAMS *psParams = psInst->u.psPredCombine;
	const PREDCOMBINE_MODE *psMode = nullptr;
	for (const PREDCOMBINE_MODE &sMode : g_asPredCombineModes) {
		if (sMode.eMode == psParams->uWord0) {
			psMode = &sMode;
		}
	}
	ZOR_ASSERT(psMode != NULL);
	ZOR_ASSERT(psParams->uWord1 == 0 || psParams->uWord1 == 1);
	const ZEL_BOOL bNegateSecond = psParams->uWord1 != 0 ? ZEL_TRUE : ZEL_FALSE;
	// A predicate source needs no test, so the invalid type stays and uWord2 is not checked.
	TEST_TYPE eFirstTest = TEST_TYPE_INVALID;
	if (psInst->asArg[0].uType != ZOR_REGTYPE_PREDICATE) {
		ZOR_ASSERT(psParams->uWord2 == PREDCOMBINE_VALUE_TEST_EQ_ZERO ||
		           psParams->uWord2 == PREDCOMBINE_VALUE_TEST_NE_ZERO);
		eFirstTest = psParams->uWord2 == PREDCOMBINE_VALUE_TEST_EQ_ZERO ? TEST_TYPE_EQ : TEST_TYPE_NEQ;
	}

	ARG sFirst = SourceAsMask(psState, psInst, 0, ZEL_FALSE, eFirstTest);
	// For XOR with uWord1 1 and two true predicates, the masks are 0xFFFFFFFF and 0, the result is
	// 0xFFFFFFFF and the compare is true.
	ARG sSecond = SourceAsMask(psState, psInst, 1, bNegateSecond, bNegateSecond ? TEST_TYPE_EQ : TEST_TYPE_NEQ);
	ARG sCombined = MakeNewTempArg(psState);
	INST *psBitwise = NewInstBefore(psState, psInst, psMode->eBitwiseOpcode, &sCombined);
	SetSrcFromArg(psState, psBitwise, 0, &sFirst);
	SetSrcFromArg(psState, psBitwise, 1, &sSecond);

	ARG sZero;
	InitHwConstArg(psState, 0, &sZero);
	INST *psTest = NewInstBefore(psState, psInst, IUCOMP32, nullptr);
	// The compare takes over the destination, the partial destination and the guard predicate
	// before the old instruction is freed. The selects and the bitwise operation write fresh
	// temporaries, so they can run without the predicate.
	MoveDestAndPartialDest(psState, psTest, 0, psInst, 0);
	CopyPredicate(psState, psTest, psInst);
	SetSrcFromArg(psState, psTest, 0, &sCombined);
	SetSrcFromArg(psState, psTest, 1, &sZero);
	SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
	RemoveAndFreeInst(psState, psInst);
}
