/*
 * Replaces single instructions by sequences with the same result, and works out which temporaries
 * are free of denormal floats. The arithmetic expansions put new instructions in front of the old
 * one through NewInstBefore, then either reuse the old one as the last step or move its
 * destinations over and free it. ExpandShaderGroup also cuts the block and builds branches, with a
 * phi collecting the result. ComputeDenormFreeTemps fills a set that FlushDenormSource reads, so
 * the set has to be complete before sources are flushed with it.
 */
#include "backend/expand_ops.h"

#include "cfg/walk.h"
#include "data/stack.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

// Source formats of an unpack that pass a float through unchanged.
#define UNPCK_SRCFMT_F32_A 10U
#define UNPCK_SRCFMT_F32_B 11U
#define UNPCK_SRCFMT_F32_C 14U
// Bit of auFlag marking an instruction on the denormal work list.
#define INST_DENORM_INWORKLIST INST_LOCAL0

static ARG ImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// A new instruction before psInst, predicated and low-precision like it.
static INST *NewInstBefore(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode, const ARG *psDest, ZEL_BOOL bLowP)
{
	INST *psNew = AllocateInst(psState, psInst);
	SetOpcode(psState, psNew, eOpcode);
	// Left out by callers that later move psInst's own destination, with its old value, onto the
	// new instruction.
	if (psDest != nullptr) {
		SetDestFromArg(psState, psNew, 0, psDest);
	}
	CopyPredicate(psState, psNew, psInst);
	CopyInstPreciseFlags(psState, psNew, psInst);
	// Passed in rather than copied from psInst, because ExpandNormalise3 may compute its sum at
	// another precision than its results.
	SetInstFlag(psNew, INST_LOW_PRECISION, bLowP);
	InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
	return psNew;
}

// Returns a copy, so a caller can edit the modifier without touching the instruction; a source
// without one yields a cleared modifier.
static SRC_MOD SourceModifierOrNone(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc)
{
	SRC_MOD sMod;
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uSrc);
	if (psMod != nullptr) {
		sMod = *psMod;
	} else {
		ClearSourceModifier(&sMod);
	}
	return sMod;
}

// For x = 1.2 the first move gives -1.2, the second floors that to -2 and negates it to 2. psInst
// itself becomes the second move, so its destination and predicate stay in place.
void ExpandFCEIL(ZOR_STATE *psState, INST *psInst)
{
	// ceil(x) = -floor(-x). The floor of a modifier applies before its
	// negation, so the negation needs a move of its own.
	const ZEL_BOOL bLowP = GetInstFlag(psInst, INST_LOW_PRECISION);
	SRC_MOD sNegated = SourceModifierOrNone(psState, psInst, 0);
	// Toggled, not set: a source that is already negated, as in ceil(-x), has to reach the floor
	// as plain x.
	sNegated.bNegate = sNegated.bNegate ? ZEL_FALSE : ZEL_TRUE;
	ARG sNegatedX = MakeNewTempArg(psState);
	INST *psNegate = NewInstBefore(psState, psInst, IFMOV, &sNegatedX, bLowP);
	MoveSrc(psState, psNegate, 0, psInst, 0);
	SetSourceModifier(psState, psNegate, 0, &sNegated);

	SetOpcode(psState, psInst, IFMOV);
	SetInstFlag(psInst, INST_LOW_PRECISION, bLowP);
	SetSrcFromArg(psState, psInst, 0, &sNegatedX);
	SRC_MOD sFloorNegate;
	ClearSourceModifier(&sFloorNegate);
	sFloorNegate.bFlr = ZEL_TRUE;
	sFloorNegate.bNegate = ZEL_TRUE;
	SetSourceModifier(psState, psInst, 0, &sFloorNegate);
}

/* Group operations. */

static void SetGroupBranch(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred, CODEBLOCK *psTrue,
                           CODEBLOCK *psFalse, SHADER_GROUP_OP eGroupOp)
{
	// The branch is made first, because the group operation is stored in the union member that
	// belongs to a conditional block.
	SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, psPred->uNumber, psTrue, psFalse, ZEL_TRUE,
	                      ZEL_TRUE);
	psBlock->u.sCond.eGroupOp = eGroupOp;
}

// Index of the first edge from psFrom to psTo, or ZOR_UNDEF when there is none. The phi names its
// inputs by this index, and the join may be either the true or the false successor.
static ZEL_UINT32 EdgeTo(const CODEBLOCK *psFrom, const CODEBLOCK *psTo)
{
	for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
		if (psFrom->asSuccs[uSucc].psDest == psTo) {
			return uSucc;
		}
	}
	return ZOR_UNDEF;
}

// Leaves all ones or zero in the destination, decided by branches that test the whole group. The
// block is cut at psInst, the deciding blocks go in between, and the lower part becomes the join
// where a phi picks the value of the path taken.
void ExpandShaderGroup(ZOR_STATE *psState, INST *psInst)
{
	const SHADER_GROUP_OP eGroupOp = static_cast<SHADER_GROUP_OP>(psInst->u.psShaderGroup->eGroupOp);
	if (eGroupOp != SHADER_GROUP_OP_ANY && eGroupOp != SHADER_GROUP_OP_ALL) {
		ZOR_ASSERT(eGroupOp == SHADER_GROUP_OP_EQUAL || eGroupOp == SHADER_GROUP_OP_NOTEQUAL);
	}
	CODEBLOCK *psJoin = psInst->psBlock;
	CFG *psCfg = psJoin->psOwner;
	CODEBLOCK *psUpper = SplitBlock(psState, psJoin, SPLIT_POS_BEFORE_INST, psInst);

	ZEL_UINT32 uPredNum;
	ZEL_BOOL bPredNegate;
	GetPredicate(psInst, &uPredNum, &bPredNegate);
	const ZEL_BOOL bPredicated = uPredNum != ZOR_PREDREG_NONE ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psGroup = psUpper;
	// Instances whose predicate is off must not take part in the group test, so they branch
	// straight to the join. A negated predicate swaps the two targets.
	if (bPredicated) {
		CODEBLOCK *psTaken = AllocateBlock(psState, psCfg);
		psTaken->bUniformPred = ZEL_FALSE;
		SetBlockConditional(psState, psUpper, uPredNum, bPredNegate ? psJoin : psTaken,
		                    bPredNegate ? psTaken : psJoin, ZEL_FALSE);
		psGroup = psTaken;
	}

	// R = source 0 != 0, in the instances that take part.
	ARG sHolds;
	ARG sZero = ImmediateArg(psState, 0);
	INST *psTest = EmitTestToNewPredicate(psState, psGroup, psInst, nullptr, IICOMP32, &sHolds, TEST_TYPE_NEQ,
	                                      &psInst->asArg[0], &sZero);
	CopyPredicate(psState, psTest, psInst);

	// Each path into the join carries the value its branches decided.
	CODEBLOCK *apsFrom[3];
	ZEL_UINT32 auValue[3];
	ZEL_UINT32 uPaths;
	CODEBLOCK *psSecond = AllocateBlock(psState, psCfg);
	psSecond->bUniformPred = psGroup->bUniformPred;
	if (eGroupOp == SHADER_GROUP_OP_ANY || eGroupOp == SHADER_GROUP_OP_ALL) {
		SetGroupBranch(psState, psGroup, &sHolds, psJoin, psSecond, eGroupOp);
		SetBlockUnconditional(psState, psSecond, psJoin);
		apsFrom[0] = psGroup;
		apsFrom[1] = psSecond;
		auValue[0] = 0xFFFFFFFFU;
		auValue[1] = 0;
		uPaths = 2;
	} else {
		// All hold; else some hold; else none holds.
		CODEBLOCK *psThird = AllocateBlock(psState, psCfg);
		psThird->bUniformPred = psGroup->bUniformPred;
		// The order matters: a test for any instance would also succeed when all hold. With
		// sources 5 and 0 in two instances, ALL fails and ANY succeeds, so the path from psSecond
		// gives 0 for EQUAL and all ones for NOTEQUAL. All or none holding both count as equal,
		// hence the same value on the first and third path.
		SetGroupBranch(psState, psGroup, &sHolds, psJoin, psSecond, SHADER_GROUP_OP_ALL);
		SetGroupBranch(psState, psSecond, &sHolds, psJoin, psThird, SHADER_GROUP_OP_ANY);
		SetBlockUnconditional(psState, psThird, psJoin);
		const ZEL_UINT32 uSame = eGroupOp == SHADER_GROUP_OP_EQUAL ? 0xFFFFFFFFU : 0U;
		apsFrom[0] = psGroup;
		apsFrom[1] = psSecond;
		apsFrom[2] = psThird;
		auValue[0] = uSame;
		auValue[1] = ~uSame;
		auValue[2] = uSame;
		uPaths = 3;
	}

	INST *psPhi = EmitPhiTakingDest(psState, psJoin, psInst, 0);
	// The path around the group test writes nothing, so there the phi hands on the value the
	// destination had before, or an uninitialised one if no old value is recorded.
	if (bPredicated) {
		ARG sOld;
		if (psInst->apsOldDest[0] != nullptr) {
			sOld = *psInst->apsOldDest[0];
		} else {
			InitInstArg(psState, ZOR_REGTYPE_UNINITIALIZED, 0, &sOld);
		}
		SetPhiArgForEdge(psState, psPhi, psUpper, EdgeTo(psUpper, psJoin), &sOld);
	}
	for (ZEL_UINT32 uPath = 0; uPath < uPaths; uPath++) {
		ARG sValue = ImmediateArg(psState, auValue[uPath]);
		SetPhiArgForEdge(psState, psPhi, apsFrom[uPath], EdgeTo(apsFrom[uPath], psJoin), &sValue);
	}
	// Its source, old destination and predicate are read above, so it can go no earlier.
	RemoveAndFreeInst(psState, psInst);
}

/* 64-bit compares giving a mask. */

namespace {

// One row per compare: the opcode giving a mask, the variant of it for a zero second operand, and
// the one giving a predicate. ExpandInt64CompareMask finds its row by the first and asserts that
// there is one.
typedef struct INT64_COMPARE_FORMS_TAG {
	IOPCODE eMaskOpcode;
	// Against the constant zero.
	IOPCODE eZeroMaskOpcode;
	IOPCODE ePredicateOpcode;
} INT64_COMPARE_FORMS;

} // namespace

static const INT64_COMPARE_FORMS g_asInt64CompareForms[] = {
    {ICOMPMASK220, ICOMPMASK221, ICOMP231},
    {ICOMPMASK225, ICOMPMASK226, ICOMP235},
};

// Turns the compare into one that writes a predicate, followed by a select between all ones and
// zero. Against a constant zero it switches to the zero variant instead, for the three tests
// listed below.
void ExpandInt64CompareMask(ZOR_STATE *psState, INST *psInst)
{
	const INT64_COMPARE_FORMS *psForms = nullptr;
	for (const INT64_COMPARE_FORMS &sForms : g_asInt64CompareForms) {
		if (sForms.eMaskOpcode == psInst->eOpcode) {
			psForms = &sForms;
		}
	}
	ZOR_ASSERT(psForms != NULL);
	const TEST_TYPE eTest = GetInstTestType(psState, psInst);
	// Both words of the second operand have to be zero: 0x100000000 has a zero low word and is not
	// zero.
	if (IsZeroConstArg(&psInst->asArg[2]) && IsZeroConstArg(&psInst->asArg[3]) &&
	    (eTest == TEST_TYPE_GT || eTest == TEST_TYPE_GTE || eTest == TEST_TYPE_EQ)) {
		ModifyOpcode(psState, psInst, psForms->eZeroMaskOpcode);
		return;
	}
	const ZEL_BOOL bPredicated = NoPredicate(psState, psInst) ? ZEL_FALSE : ZEL_TRUE;
	ARG sHolds = MakeNewPredicateArg(psState);
	ARG sAllOnes = ImmediateArg(psState, 0xFFFFFFFFU);
	ARG sZero = ImmediateArg(psState, 0);
	INST *psSelect = AllocateInst(psState, psInst);
	SetOpcode(psState, psSelect, IMOVC_PRED);
	SetSrcFromArg(psState, psSelect, 0, &sHolds);
	SetSrcFromArg(psState, psSelect, 1, &sAllOnes);
	SetSrcFromArg(psState, psSelect, 2, &sZero);
	InsertInstAfter(psState, psInst->psBlock, psSelect, psInst);
	// The select writes a fresh temporary without a predicate, and a predicated move then carries
	// the mask to the real destination. Where the predicate is off the move does not write, so the
	// old value survives.
	if (bPredicated) {
		ARG sMask = MakeNewTempArg(psState);
		SetDestFromArg(psState, psSelect, 0, &sMask);
		INST *psMove = AllocateInst(psState, psInst);
		SetOpcode(psState, psMove, IMOV);
		MoveDestAndPartialDest(psState, psMove, 0, psInst, 0);
		SetSrcFromArg(psState, psMove, 0, &sMask);
		CopyPredicate(psState, psMove, psInst);
		InsertInstAfter(psState, psInst->psBlock, psMove, psSelect);
	} else {
		MoveDestAndPartialDest(psState, psSelect, 0, psInst, 0);
	}
	// The destination has been moved away by now, so the compare can be given the new predicate.
	// The test type was read before the opcode change and is put back after it.
	ModifyOpcode(psState, psInst, psForms->ePredicateOpcode);
	SetInstTestType(psState, psInst, eTest);
	SetDestFromArg(psState, psInst, 0, &sHolds);
	// sHolds is new and has no earlier value to keep.
	SetPartialDest(psState, psInst, 0, nullptr);
}

/* Early expansions. */

void ExpandFPOW(ZOR_STATE *psState, INST *psInst)
{
	// pow(x, y) = exp(y * log x).
	const SRC_MOD *psBaseMod = GetSourceModifier(psState, psInst, 0);
	const SRC_MOD *psExpMod = GetSourceModifier(psState, psInst, 1);
	ZOR_ASSERT_TEXT(psBaseMod != NULL && psExpMod != NULL, "psSrcMod != NULL");
	const ZEL_BOOL bLowP = GetInstFlag(psInst, INST_LOW_PRECISION);
	ARG sLog = MakeNewTempArg(psState);
	INST *psLog = NewInstBefore(psState, psInst, IFLOG, &sLog, bLowP);
	// Copied, not moved: psInst keeps its sources and modifiers until it is freed at the end.
	CopySrc(psState, psLog, 0, psInst, 0);
	SetSourceModifier(psState, psLog, 0, psBaseMod);
	ARG sProduct = MakeNewTempArg(psState);
	INST *psMul = NewInstBefore(psState, psInst, IFMUL, &sProduct, bLowP);
	CopySrc(psState, psMul, 0, psInst, 1);
	SetSourceModifier(psState, psMul, 0, psExpMod);
	SetSrcFromArg(psState, psMul, 1, &sLog);
	// The base of the logarithm cancels out. In base two, pow(4, 1.5) goes through log 2 and
	// product 3 to 8.
	INST *psExp = NewInstBefore(psState, psInst, IFEXP, nullptr, bLowP);
	SetSrcFromArg(psState, psExp, 0, &sProduct);
	MoveDestAndPartialDest(psState, psExp, 0, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}

// Whether a source is an operand whose precision the low-precision flag may
// decide: present, and not the result of an iteration.
static ZEL_BOOL IsLowPrecisionOperand(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc)
{
	const ARG *psSrc = &psInst->asArg[uSrc];
	if (psSrc->uType == ZOR_REGTYPE_UNUSEDSOURCE || psSrc->uType == ZOR_REGTYPE_DUMMY) {
		return ZEL_FALSE;
	}
	if (psSrc->uType == ZOR_REGTYPE_TEMP) {
		const INST *psDef = UseDefGetDefInst(psState, psSrc->uType, psSrc->uNumber, nullptr);
		if (psDef != nullptr && g_psInstDesc[psDef->eOpcode].eType == ZOR_INST_TYPE_ITERATION) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

void ExpandNormalise3(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(GetArgumentCount(psInst) >= 3);
	const ZEL_BOOL bLowP = GetInstFlag(psInst, INST_LOW_PRECISION);
	ZEL_BOOL bLowPSum = ZEL_FALSE;
	// The sum runs at low precision if psInst does and at least one of its sources qualifies.
	// Without the flag on psInst the loop does not run at all.
	for (ZEL_UINT32 uSrc = 0; bLowP && uSrc < GetArgumentCount(psInst); uSrc++) {
		if (IsLowPrecisionOperand(psState, psInst, uSrc)) {
			bLowPSum = ZEL_TRUE;
		}
	}
	// s = x*x + y*y + z*z, r = 1 / sqrt(s).
	ARG sSum = MakeNewTempArg(psState);
	// The vector (3, 4, 0) gives sums 9, 25 and 25, then r = 0.2, and so the results 0.6, 0.8 and
	// 0.
	INST *psSquare = NewInstBefore(psState, psInst, IFMUL, &sSum, bLowPSum);
	for (ZEL_UINT32 uFactor = 0; uFactor < 2; uFactor++) {
		CopySrc(psState, psSquare, uFactor, psInst, 0);
		SetSourceModifier(psState, psSquare, uFactor, GetSourceModifier(psState, psInst, 0));
	}
	for (ZEL_UINT32 uSrc = 1; uSrc < 3; uSrc++) {
		ARG sNext = MakeNewTempArg(psState);
		INST *psMad = NewInstBefore(psState, psInst, IFMAD, &sNext, bLowPSum);
		for (ZEL_UINT32 uFactor = 0; uFactor < 2; uFactor++) {
			CopySrc(psState, psMad, uFactor, psInst, uSrc);
			SetSourceModifier(psState, psMad, uFactor, GetSourceModifier(psState, psInst, uSrc));
		}
		SetSrcFromArg(psState, psMad, 2, &sSum);
		// Each step writes a new temporary, so the running sum moves on to the latest one instead
		// of being overwritten.
		sSum = sNext;
	}
	ARG sRsq = MakeNewTempArg(psState);
	INST *psRsq = NewInstBefore(psState, psInst, IFRSQ, &sRsq, bLowPSum);
	SetSrcFromArg(psState, psRsq, 0, &sSum);
	// Result i is source i times r. Unused results get no multiply, and the multiplies take
	// psInst's own precision, not that of the sum.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		ZOR_ASSERT(uDest < GetArgumentCount(psInst));
		const SRC_MOD *psSrcMod = GetSourceModifier(psState, psInst, uDest);
		ZOR_ASSERT(psSrcMod != NULL);
		INST *psScale = NewInstBefore(psState, psInst, IFMUL, nullptr, bLowP);
		CopySrc(psState, psScale, 0, psInst, uDest);
		SetSourceModifier(psState, psScale, 0, psSrcMod);
		SetSrcFromArg(psState, psScale, 1, &sRsq);
		MoveDestAndPartialDest(psState, psScale, 0, psInst, uDest);
	}
	RemoveAndFreeInst(psState, psInst);
}

/* Denormals. */

// Float bits that are a denormal: zero exponent, non-zero mantissa.
static ZEL_BOOL IsDenormalBits(ZEL_UINT32 uBits)
{
	// 0x00000001 is a denormal; 0x80000000 is a negative zero and 0x00800000 the smallest normal
	// number, and neither counts.
	return ((uBits & 0x7F800000U) == 0 && (uBits & 0x007FFFFFU) != 0) ? ZEL_TRUE : ZEL_FALSE;
}

// A register passes as free of denormals if it is a temporary in psSet; other register types may
// carry one. Constants are judged by their bits, and with bFlush 0x80000001 is rewritten to
// 0x80000000.
ZEL_BOOL FlushDenormSource(ZOR_STATE *psState, BIT_VECTOR_TREE *psSet, INST *psInst, ZEL_UINT32 uSrc,
                           ZEL_BOOL bFlush)
{
	const ARG *psSrc = &psInst->asArg[uSrc];
	ZEL_UINT32 uValue;
	if (!IsImmediateSrc(psState, psSrc, &uValue)) {
		return (psSrc->uType == ZOR_REGTYPE_TEMP && BitVectorTree_GetBit(psSet, psSrc->uNumber) != 0) ? ZEL_FALSE
		                                                                                                : ZEL_TRUE;
	}
	if (!IsDenormalBits(uValue)) {
		return ZEL_FALSE;
	}
	if (!bFlush) {
		return ZEL_TRUE;
	}
	// A zero of the constant's sign, as the run-time flush gives.
	SetSrc(psState, psInst, uSrc, ZOR_REGTYPE_IMMEDIATE, uValue & 0x80000000U);
	return ZEL_FALSE;
}

// Whether psInst defines its temporaries with values that are never denormal.
static ZEL_BOOL WritesDenormFreeValues(ZOR_STATE *psState, const INST *psInst)
{
	switch (psInst->eOpcode) {
	// For these two the answer is provisional: they pass on what their sources hold.
	// ComputeDenormFreeTemps puts them on its work list and takes the claim back where a source
	// does not bear it out.
	case IPHI:
	case IFMOV:
		return ZEL_TRUE;
	case IUNPCK: {
		const ZEL_UINT32 eSrcFormat = GetUNPCKSrcFormat(psState, psInst);
		return (eSrcFormat != UNPCK_SRCFMT_F32_A && eSrcFormat != UNPCK_SRCFMT_F32_B &&
		        eSrcFormat != UNPCK_SRCFMT_F32_C)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	default:
		break;
	}
	if (g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION) {
		return psInst->u.psIteration->bF16Result == 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_DENORMFREE) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

typedef struct DENORM_SCAN_TAG {
	BIT_VECTOR_TREE *psSet;
	ZOR_STACK *psWorkList;
} DENORM_SCAN;

} // namespace

// The flag is set exactly while the instruction is on the list, which keeps it from being queued
// twice.
static void PushDenormWork(ZOR_STATE *psState, DENORM_SCAN *psScan, INST *psInst)
{
	SetInstFlag(psInst, INST_DENORM_INWORKLIST, ZEL_TRUE);
	ZorStackPush(psState, psScan->psWorkList, &psInst);
}

static void AddDenormFreeDests(ZOR_STATE *psState, INST *psInst, void *pvScan)
{
	DENORM_SCAN *psScan = static_cast<DENORM_SCAN *>(pvScan);
	if (WritesDenormFreeValues(psState, psInst)) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			// A destination with an old value is left out, because that value may show through and
			// nothing here vouches for it.
			if (psInst->asDest[uDest].uType == ZOR_REGTYPE_TEMP && psInst->apsOldDest[uDest] == nullptr) {
				BitVectorTree_SetBit(psState, psScan->psSet, psInst->asDest[uDest].uNumber, ZEL_TRUE);
			}
		}
	}
	if ((psInst->eOpcode == IFMOV || psInst->eOpcode == IPHI) && psInst->uDestCount > 0 &&
	    psInst->asDest[0].uType == ZOR_REGTYPE_TEMP) {
		PushDenormWork(psState, psScan, psInst);
	}
}

// Starts by assuming that moves and phis are clean and withdraws that until nothing changes. The
// optimistic start matters for loops: p = phi(a, m) with m = mov p stays clean if a is clean; if a
// is not, p is cleared, m is queued again and cleared too. The loop over the work list only clears
// bits, and requeues an instruction only while its bit is set, so it ends.
void ComputeDenormFreeTemps(ZOR_STATE *psState, BIT_VECTOR_TREE *psSet)
{
	DENORM_SCAN sScan = {psSet, ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(INST *)))};
	DoOnAllInsts(psState, AddDenormFreeDests, &sScan);
	while (!ZorStackEmpty(sScan.psWorkList)) {
		INST *psWorkInst = *static_cast<INST **>(ZorStackTop(sScan.psWorkList));
		ZorStackPop(psState, sScan.psWorkList);
		ZOR_ASSERT(GetBit(psWorkInst->auFlag, INST_DENORM_INWORKLIST) == 1);
		SetInstFlag(psWorkInst, INST_DENORM_INWORKLIST, ZEL_FALSE);
		ZEL_BOOL bMayBeDenormal = ZEL_FALSE;
		// One doubtful source settles it. The call passes no flush, so the analysis changes no
		// instruction.
		for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psWorkInst) && !bMayBeDenormal; uSrc++) {
			bMayBeDenormal = FlushDenormSource(psState, sScan.psSet, psWorkInst, uSrc, ZEL_FALSE);
		}
		if (!bMayBeDenormal) {
			continue;
		}
		ZOR_ASSERT(psWorkInst->uDestCount == 1);
		const ARG *psWorkDest = &psWorkInst->asDest[0];
		ZOR_ASSERT(psWorkDest->uType == ZOR_REGTYPE_TEMP);
		BitVectorTree_SetBit(psState, sScan.psSet, psWorkDest->uNumber, ZEL_FALSE);
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psWorkDest->uType, psWorkDest->uNumber);
		if (psChain == nullptr) {
			continue;
		}
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
			// A copy already taken off the list reads the register too.
			if (psUse->eType != USE_TYPE_SRC ||
			    (psUse->u.psInst->eOpcode != IPHI && psUse->u.psInst->eOpcode != IFMOV)) {
				continue;
			}
			INST *psUseInst = psUse->u.psInst;
			ZOR_ASSERT(psUseInst->uDestCount == 1);
			// A reader whose bit is already clear has nothing left to withdraw, and one still on
			// the list will see the new state when its turn comes.
			if (psUseInst->asDest[0].uType == ZOR_REGTYPE_TEMP &&
			    BitVectorTree_GetBit(sScan.psSet, psUseInst->asDest[0].uNumber) != 0 &&
			    !GetInstFlag(psUseInst, INST_DENORM_INWORKLIST)) {
				PushDenormWork(psState, &sScan, psUseInst);
			}
		}
	}
	ZorStackDelete(psState, sScan.psWorkList);
}
