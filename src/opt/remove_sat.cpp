/*
 * Finds temporaries whose values are known to be non-negative or at most one, and gets rid of
 * clamps and comparisons which that makes pointless. A first sweep evaluates the definition of
 * each temporary; when the facts of a result change, its instruction is queued, and draining the
 * queue evaluates the direct users again. The facts live in two bit sets indexed by register
 * number, which the rules in g_asSatRangeRules read and extend. A rule may turn its instruction
 * into a move at once, but simplifying that move waits until the queue is empty.
 */
#include "opt/remove_sat.h"

#include "base/state_flags.h"
#include "cfg/move_elim.h"
#include "data/bit_vector_tree.h"
#include "data/queue.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "opt/pending_passes.h"

// INST_LOCAL0 marks an instruction on the work list.
#define INST_INWORKLIST INST_LOCAL0
// The default source format of the complex-maths instructions.
#define AF32_SRC_FORMAT_DEFAULT 2U

// Two independent claims about a value. False means unknown, not that the opposite holds.
typedef struct SAT_RANGE_TAG {
	ZEL_BOOL bNonNeg;
	ZEL_BOOL bAtMostOne;
} SAT_RANGE;

typedef struct SAT_RANGE_STATE_TAG {
	BIT_VECTOR_TREE *psNonNeg;
	BIT_VECTOR_TREE *psAtMostOne;
	QUEUE *psWorkList;
	// Instructions already turned into IFMOV or IMOVPRED, kept for the last loop of
	// RemoveRedundantSaturation.
	WEAK_REF_LIST sMoveList;
} SAT_RANGE_STATE;

void GetTempSatRange(ZOR_STATE *psState, SAT_RANGE_STATE *psData, const ZEL_UINT32 *puRegNum, ZEL_BOOL *pbNonNeg,
                     ZEL_BOOL *pbAtMostOne)
{
	(void)psState;
	*pbNonNeg = BitVectorTree_GetBit(psData->psNonNeg, *puRegNum) != 0 ? ZEL_TRUE : ZEL_FALSE;
	*pbAtMostOne = BitVectorTree_GetBit(psData->psAtMostOne, *puRegNum) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void SetTempSatRange(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, ZEL_UINT32 uDestType,
                     const ZEL_UINT32 *puRegNum, SAT_RANGE sFacts)
{
	if (uDestType != ZOR_REGTYPE_TEMP) {
		return;
	}
	// A predicated instruction may leave its destination unwritten, so an older value could show
	// through and the computed facts would not cover it.
	if (!NoPredicate(psState, psInst)) {
		sFacts.bNonNeg = ZEL_FALSE;
		sFacts.bAtMostOne = ZEL_FALSE;
	}
	SAT_RANGE sOld;
	GetTempSatRange(psState, psData, puRegNum, &sOld.bNonNeg, &sOld.bAtMostOne);
	// Unchanged facts queue nothing; without this exit a cycle of registers would keep the work
	// list busy forever.
	if (sOld.bNonNeg == sFacts.bNonNeg && sOld.bAtMostOne == sFacts.bAtMostOne) {
		return;
	}
	psData->psNonNeg = BitVectorTree_SetBit(psState, psData->psNonNeg, *puRegNum, sFacts.bNonNeg ? 1U : 0U);
	psData->psAtMostOne =
	    BitVectorTree_SetBit(psState, psData->psAtMostOne, *puRegNum, sFacts.bAtMostOne ? 1U : 0U);
	// The flag mirrors membership of the queue, so an instruction is never in it twice.
	if (!GetInstFlag(psInst, INST_INWORKLIST)) {
		SetInstFlag(psInst, INST_INWORKLIST, ZEL_TRUE);
		Queue_Push(psState, psData->psWorkList, &psInst);
	}
}

// The facts of an unmodified TEMP operand; nothing is known of anything else.
static SAT_RANGE GetSrcSatRange(ZOR_STATE *psState, SAT_RANGE_STATE *psData, const INST *psInst, ZEL_UINT32 uSrc)
{
	SAT_RANGE sRange = {ZEL_FALSE, ZEL_FALSE};
	const ARG *psSrc = &psInst->asArg[uSrc];
	// The facts describe the register, not the modified operand: for x in [0, 1], -x lies in [-1,
	// 0].
	if (psSrc->uType != ZOR_REGTYPE_TEMP || HasAnySourceModifier(psState, psInst, uSrc)) {
		return sRange;
	}
	GetTempSatRange(psState, psData, &psSrc->uNumber, &sRange.bNonNeg, &sRange.bAtMostOne);
	return sRange;
}

// This is float equality, so 0.0 also matches a constant of -0.0, and a NaN constant matches
// nothing.
static ZEL_BOOL IsFloatConstantSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_FLOAT fValue)
{
	ZEL_FLOAT fConst;
	return (GetFloatConstantSource(psState, psInst, uSrc, &fConst) && fConst == fValue) ? ZEL_TRUE : ZEL_FALSE;
}

// The source (0 tried first) holding the constant, or ZOR_UNDEF.
static ZEL_UINT32 FindFloatConstantSrc(ZOR_STATE *psState, const INST *psInst, ZEL_FLOAT fValue)
{
	// Only sources 0 and 1 are searched, which lets callers name the other operand as 1 minus the
	// result.
	for (ZEL_UINT32 uSrc = 0; uSrc < 2 && uSrc < psInst->uArgumentCount; uSrc++) {
		if (IsFloatConstantSrc(psState, psInst, uSrc, fValue)) {
			return uSrc;
		}
	}
	return ZOR_UNDEF;
}

// A comparison of a non-negative value with 0.0 whose answer is known.
static void EvaluateCompare(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, SAT_RANGE *psFacts)
{
	(void)psFacts;
	TEST_TYPE eTest = GetInstTestType(psState, psInst);
	// Knowing that x is non-negative settles neither x == 0 nor x != 0.
	if (eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ) {
		return;
	}
	ZEL_UINT32 uZeroSrc = FindFloatConstantSrc(psState, psInst, 0.0f);
	if (uZeroSrc == ZOR_UNDEF) {
		return;
	}
	ZEL_UINT32 uOther = 1U - uZeroSrc;
	const ARG *psOther = &psInst->asArg[uOther];
	if (psOther->uType != ZOR_REGTYPE_TEMP || GetNegateModifier(psState, psInst, uOther)) {
		return;
	}
	// Absolute value and floor keep a non-negative value non-negative.
	SAT_RANGE sOther = {ZEL_FALSE, ZEL_FALSE};
	GetTempSatRange(psState, psData, &psOther->uNumber, &sOther.bNonNeg, &sOther.bAtMostOne);
	if (!sOther.bNonNeg) {
		return;
	}
	ZEL_UINT32 uResult;
	// With the zero on the left, 0 <= x is true and 0 > x is false; with it on the right, x >= 0
	// is true and x < 0 is false. A test such as x > 0 stays open, because x may be zero itself.
	if ((eTest == TEST_TYPE_LTE && uZeroSrc == 0) || (eTest == TEST_TYPE_GTE && uZeroSrc == 1)) {
		uResult = 1;
	} else if ((eTest == TEST_TYPE_GT && uZeroSrc == 0) || (eTest == TEST_TYPE_LT && uZeroSrc == 1)) {
		uResult = 0;
	} else {
		return;
	}
	// The comparison becomes a move of the known answer. IMOVPRED matches no rule, so the
	// instruction is not evaluated again.
	SetOpcode(psState, psInst, IMOVPRED);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uResult);
	WeakRefListAddInst(psState, &psData->sMoveList, psInst);
}

static void EvaluateMultiply(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, SAT_RANGE *psFacts)
{
	// (-2)(-2) exceeds one and 0 x infinity is a NaN: each factor must lie in [0, 1].
	SAT_RANGE sA = GetSrcSatRange(psState, psData, psInst, 0);
	SAT_RANGE sB = GetSrcSatRange(psState, psData, psInst, 1);
	ZEL_BOOL bUnit = (sA.bNonNeg && sA.bAtMostOne && sB.bNonNeg && sB.bAtMostOne) ? ZEL_TRUE : ZEL_FALSE;
	psFacts->bNonNeg = bUnit;
	psFacts->bAtMostOne = bUnit;
}

static ZEL_BOOL IsDefaultUnmodifiedAF32(ZOR_STATE *psState, const INST *psInst)
{
	return (GetAF32SrcFormat(psState, psInst) == AF32_SRC_FORMAT_DEFAULT && !HasAnySourceModifier(psState, psInst, 0))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// 1 / sqrt(x) for x in [0, 1] is at least one, so its reciprocal is in [0, 1].
static void EvaluateReciprocal(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, SAT_RANGE *psFacts)
{
	if (!IsDefaultUnmodifiedAF32(psState, psInst)) {
		return;
	}
	INST *psRsq = UseDefGetArgDefInst(psState, psInst, &psInst->asArg[0], nullptr);
	if (psRsq == nullptr || psRsq->eOpcode != IFRSQ || !IsDefaultUnmodifiedAF32(psState, psRsq)) {
		return;
	}
	const ARG *psRsqSrc = &psRsq->asArg[0];
	if (psRsqSrc->uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	SAT_RANGE sSrc;
	GetTempSatRange(psState, psData, &psRsqSrc->uNumber, &sSrc.bNonNeg, &sSrc.bAtMostOne);
	// For x = 0.25 the inner result is 2 and the reciprocal 0.5; for x = 0 it is infinity and then
	// 0. Both facts about x are needed: x = 4 would give 0.5 and then 2.
	if (sSrc.bNonNeg && sSrc.bAtMostOne) {
		psFacts->bNonNeg = ZEL_TRUE;
		psFacts->bAtMostOne = ZEL_TRUE;
	}
}

static void EvaluateClamp(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, SAT_RANGE *psFacts)
{
	ZEL_BOOL bMax = psInst->eOpcode == IFMAX ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uConstSrc = FindFloatConstantSrc(psState, psInst, bMax ? 0.0f : 1.0f);
	if (uConstSrc == ZOR_UNDEF || psInst->uArgumentCount != 2) {
		return;
	}
	SAT_RANGE sX = GetSrcSatRange(psState, psData, psInst, 1U - uConstSrc);
	if (bMax) {
		// The maximum with 0 is non-negative whatever x is, but at most one only if x is: max(0.5,
		// 0) is 0.5, while max(3, 0) is 3.
		psFacts->bNonNeg = ZEL_TRUE;
		psFacts->bAtMostOne = sX.bAtMostOne;
	} else {
		*psFacts = sX;
	}
	// The clamp changes nothing once x is known to respect its bound, so max(x, 0) with a
	// non-negative x is just x.
	if (NoPredicate(psState, psInst) && (bMax ? sX.bNonNeg : sX.bAtMostOne)) {
		// The move reads source 0. If the constant sits there, x has to be copied down from source
		// 1 first.
		if (uConstSrc == 0) {
			CopySrcAndModifier(psState, psInst, 0, psInst, 1);
		}
		ModifyOpcodeKeepLowP(psState, psInst, IFMOV);
		WeakRefListAddInst(psState, &psData->sMoveList, psInst);
	}
}

// Normalised unpacks of unsigned formats lie in [0, 1].
static void EvaluateUnpack(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst, SAT_RANGE *psFacts)
{
	(void)psData;
	ZEL_UINT32 uFormat = GetUNPCKSrcFormat(psState, psInst);
	if (GetUNPCKParam1(psState, psInst) != 0 && (uFormat == TV_PCK_FORMAT_U8888 || uFormat == TV_PCK_FORMAT_U1616)) {
		psFacts->bNonNeg = ZEL_TRUE;
		psFacts->bAtMostOne = ZEL_TRUE;
	}
}

typedef void (*PFN_EVALUATE_SAT_RANGE)(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst,
                                       SAT_RANGE *psFacts);

typedef struct SAT_RANGE_RULE_TAG {
	IOPCODE eOpcode;
	PFN_EVALUATE_SAT_RANGE pfEvaluate;
	// The result's facts are stored (a folded comparison stores none).
	ZEL_BOOL bStoresFacts;
} SAT_RANGE_RULE;

static const SAT_RANGE_RULE g_asSatRangeRules[] = {
    {IFCOMP, EvaluateCompare, ZEL_FALSE},  {IFMUL, EvaluateMultiply, ZEL_TRUE}, {IFRCP, EvaluateReciprocal, ZEL_TRUE},
    {IFMAX, EvaluateClamp, ZEL_TRUE},      {IFMIN, EvaluateClamp, ZEL_TRUE},    {IUNPCK, EvaluateUnpack, ZEL_TRUE},
};

// Can run several times on one instruction as facts about its sources arrive. Opcodes without a
// rule are ignored, including the moves that earlier rewrites left behind.
void EvaluateSatRange(ZOR_STATE *psState, SAT_RANGE_STATE *psData, INST *psInst)
{
	for (const SAT_RANGE_RULE &sRule : g_asSatRangeRules) {
		if (sRule.eOpcode != psInst->eOpcode) {
			continue;
		}
		// A second result would need facts of its own.
		if (psInst->uDestCount != 1) {
			return;
		}
		SAT_RANGE sFacts = {ZEL_FALSE, ZEL_FALSE};
		// Copied before the rule runs, since the rule may rewrite the instruction.
		ARG sDest = psInst->asDest[0];
		sRule.pfEvaluate(psState, psData, psInst, &sFacts);
		if (sRule.bStoresFacts) {
			SetTempSatRange(psState, psData, psInst, sDest.uType, &sDest.uNumber, sFacts);
		}
		return;
	}
}

// Evaluates the instructions that read the register as an ordinary source; uses of other kinds are
// passed over.
static void EvaluateUsers(ZOR_STATE *psState, SAT_RANGE_STATE *psData, const ARG *psDest)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psDest->uType, psDest->uNumber);
	if (psChain == nullptr) {
		return;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (psUse->eType == USE_TYPE_SRC) {
			EvaluateSatRange(psState, psData, psUse->u.psInst);
		}
	}
}

void RemoveRedundantSaturation(ZOR_STATE *psState)
{
	SAT_RANGE_STATE sData;
	// Nothing is known at the start and facts are only gained. The rules depend on this, because
	// they rewrite instructions while facts still spread and could not take a rewrite back. It
	// also bounds the work: a register's pair of facts changes at most twice.
	sData.psNonNeg = BitVectorTree_Create(psState);
	sData.psAtMostOne = BitVectorTree_Create(psState);
	sData.psWorkList = Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(INST *)));
	sData.sMoveList.psHead = nullptr;
	sData.sMoveList.psTail = nullptr;

	// A source may have a higher register number than the result that reads it and so be evaluated
	// later; the queue then brings its direct users back.
	for (ZEL_UINT32 uReg = 0; uReg < psState->uNumRegisters; uReg++) {
		INST *psDefInst = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uReg, nullptr);
		if (psDefInst != nullptr) {
			EvaluateSatRange(psState, &sData, psDefInst);
		}
	}
	while (!Queue_IsEmpty(sData.psWorkList)) {
		INST *psWorkInst = nullptr;
		Queue_Pop(psState, sData.psWorkList, &psWorkInst);
		ZOR_ASSERT(GetBit(psWorkInst->auFlag, INST_INWORKLIST) == 1);
		// Cleared before the users are evaluated, so that the instruction can be queued again if
		// its own facts change meanwhile.
		SetInstFlag(psWorkInst, INST_INWORKLIST, ZEL_FALSE);
		for (ZEL_UINT32 uDest = 0; uDest < psWorkInst->uDestCount; uDest++) {
			if (psWorkInst->asDest[uDest].uType == ZOR_REGTYPE_TEMP) {
				ARG sDest = psWorkInst->asDest[uDest];
				EvaluateUsers(psState, &sData, &sDest);
			}
		}
	}
	Queue_Delete(psState, sData.psWorkList);

	INST *psMoveInst = nullptr;
	CODEBLOCK *psHeadBlock = nullptr;
	// By now no queued pointer or walk over a register's uses is left that simplifying a move
	// could disturb. The opcode tells which rule left the move: IFMOV comes from a clamp, IMOVPRED
	// from a comparison.
	while (WeakRefListPop(psState, &sData.sMoveList, &psMoveInst, &psHeadBlock)) {
		ZOR_ASSERT(psHeadBlock == NULL && psMoveInst != NULL);
		if (psMoveInst->eOpcode == IFMOV) {
			SimplifyFMOV(psState, psMoveInst, nullptr);
		} else {
			ZOR_ASSERT(psMoveInst->eOpcode == IMOVPRED);
			EliminateMOVP(psState, psMoveInst, nullptr);
		}
	}
	BitVectorTree_Destroy(psState, &sData.psNonNeg);
	BitVectorTree_Destroy(psState, &sData.psAtMostOne);
}
