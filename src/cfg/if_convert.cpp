// If-conversion.
//
// Three phases over every function: nested conditions whose inner branch
// shares a target with the outer one merge into one branch on a combined
// predicate; predicate PHIs choosing between two constants become predicate
// moves; branches whose arms are short enough are flattened into the
// branching block, the join's PHIs turning into predicated writes that keep
// the other arm's value. Every walk of the dominator tree keeps its own
// stack, so deep nesting costs no native stack.
#include "cfg/if_convert.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "data/sort.h"
#include "data/stack.h"
#include "ir/bank_rules.h"
#include "ir/cfg_phi.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"

namespace {

// Loads into this kind of array cost a move per destination unless they
// can write the array directly.
constexpr ZEL_UINT32 IFCONV_FIXED_ARRAY_TYPE = ARRAY_TYPE_SHADER_FIXED;

// Gives ZOR_UNDEF when the state has no psSAOffsets, so callers can compare with a shader type
// without a null check of their own.
ZEL_UINT32 ShaderType(const ZOR_STATE *psState)
{
	return psState->psSAOffsets != nullptr ? psState->psSAOffsets->eShaderType : ZOR_UNDEF;
}

INST *FirstPhi(const CODEBLOCK *psBlock)
{
	return psBlock->sPHIInstList.psHead != nullptr ? PhiFromListEntry(psBlock->sPHIInstList.psHead) : nullptr;
}

// Reads the link out of psPhi itself, so psPhi must still be in the PHI list.
// ConvertJoinPhisToMovp, which takes PHIs out of the list as it goes, walks with a LIST_ITERATOR
// instead.
INST *NextPhi(INST *psPhi)
{
	ZOR_LIST_ENTRY *psNext = PhiListEntry(psPhi)->psNext;
	return psNext != nullptr ? PhiFromListEntry(psNext) : nullptr;
}

ZEL_UINT32 CountPhis(const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

ZEL_BOOL HasPhis(const CODEBLOCK *psBlock)
{
	return psBlock->sPHIInstList.psHead != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

void AppendTest(ZOR_STATE *psState, IFCONV_TESTS *psTests, INST *psInst)
{
	if (psTests->uTestCount == psTests->uCapacity) {
		// Grows 0, 4, 8, 16 and so on. The assertion stops a doubling that wraps around, which
		// would otherwise leave a smaller array than the one already filled.
		ZEL_UINT32 uNewCapacity = psTests->uCapacity == 0 ? 4U : psTests->uCapacity * 2U;
		ZOR_ASSERT(uNewCapacity > psTests->uCapacity);
		ZEL_UINT32 uElem = static_cast<ZEL_UINT32>(sizeof(INST *));
		psTests->apsTestInsts = static_cast<INST **>(ZorRealloc(psState, psTests->apsTestInsts,
		                                                        ZorArraySize(psState, psTests->uCapacity, uElem),
		                                                        ZorArraySize(psState, uNewCapacity, uElem)));
		psTests->uCapacity = uNewCapacity;
	}
	psTests->apsTestInsts[psTests->uTestCount++] = psInst;
}

// Every use and the definition of the register lie in psBlock.
ZEL_BOOL ChainWithinBlock(const USEDEF_CHAIN *psChain, const CODEBLOCK *psBlock)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		if (UseDefGetOwnerBlock(UseDefFromTreeNode(sIter.psCurrent)) != psBlock) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Every use of the register is a predicate or old-destination use of psUser.
ZEL_BOOL OnlyPredOrOldDestUsesBy(const USEDEF_CHAIN *psChain, const INST *psUser)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// The definition sits in the same tree as the uses and has to be passed over, or it would
		// be judged as a use.
		if (psRecord == psChain->psDef) {
			continue;
		}
		if (psRecord->eType != USE_TYPE_PREDICATE && psRecord->eType != USE_TYPE_OLDDEST) {
			return ZEL_FALSE;
		}
		if (psRecord->u.psInst != psUser) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// NULL for an argument without a register. MergeNestedCondition tests for this once for each
// collected test; its later checks on the same chains rely on that.
USEDEF_CHAIN *PredChain(const ARG *psArg)
{
	return psArg->psRegister != nullptr ? &psArg->psRegister->sUseDefChain : nullptr;
}

/* Phase 1: nested conditions with a common target. */

ZEL_BOOL MergeNestedCondition(ZOR_STATE *psState, CODEBLOCK *psCondBlock, ZEL_UINT32 uSucc, ZEL_UINT32 uMaxInsts)
{
	// The inner block's instructions move into psCondBlock, and its branch predicate Q is joined
	// with the outer predicate P. With uSucc 0 the inner block runs where P is true and the branch
	// becomes P && Q; with uSucc 1 it runs where P is false and the branch becomes P || Q, Q being
	// inverted first where needed. Everything up to the last test of bOk only checks, so a refusal
	// leaves the graph as it was.
	CODEBLOCK *psInnerBlock = psCondBlock->asSuccs[uSucc].psDest;
	CODEBLOCK *psOuterSucc = psCondBlock->asSuccs[1 - uSucc].psDest;
	// A single predecessor is required because the inner block's instructions are moved, not
	// copied: any other way into it would lose them.
	if (psInnerBlock == psCondBlock || psInnerBlock->eType != CBTYPE_COND ||
	    psInnerBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE || psInnerBlock->uNumPreds != 1 ||
	    psInnerBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psInnerBlock->uNumSuccs == 2);
	ZEL_UINT32 uShared;
	// Exactly one inner successor has to be the outer target. If both were, the inner branch would
	// choose nothing and there would be no other target left for the combined branch.
	if (psInnerBlock->asSuccs[0].psDest == psOuterSucc && psInnerBlock->asSuccs[1].psDest != psOuterSucc) {
		uShared = 0;
	} else if (psInnerBlock->asSuccs[1].psDest == psOuterSucc && psInnerBlock->asSuccs[0].psDest != psOuterSucc) {
		uShared = 1;
	} else {
		return ZEL_FALSE;
	}
	ZEL_UINT32 bSharedFalse = uShared;

	// The shared target must not tell the two edges apart.
	ZEL_UINT32 uJoinInnerEdge = psInnerBlock->asSuccs[uShared].uDestIdx;
	ZEL_UINT32 uJoinOuterEdge = psCondBlock->asSuccs[1 - uSucc].uDestIdx;
	for (INST *psPHIInst = FirstPhi(psOuterSucc); psPHIInst != nullptr; psPHIInst = NextPhi(psPHIInst)) {
		ZOR_ASSERT(uJoinInnerEdge < GetArgumentCount(psPHIInst));
		ZOR_ASSERT(uJoinOuterEdge < GetArgumentCount(psPHIInst));
		// One edge will stand for both ways into the target. If a PHI took a on the inner edge and
		// b on the outer one, that single edge could not say which to use.
		if (!EqualArgs(&psPHIInst->asArg[uJoinInnerEdge], &psPHIInst->asArg[uJoinOuterEdge])) {
			return ZEL_FALSE;
		}
	}

	const ARG *psInnerPred = &psInnerBlock->u.sCond.sPredSrc;
	INST *psInnerDef = UseDefGetDefInst(psState, psInnerPred->uType, psInnerPred->uNumber, nullptr);
	// A predicate computed elsewhere offers no instruction in the inner block whose old
	// destination could take the outer predicate.
	if (psInnerDef == nullptr || psInnerDef->psBlock != psInnerBlock) {
		return ZEL_FALSE;
	}
	IFCONV_TESTS sTests;
	if (!IfConv_CollectTests(psState, psInnerPred, &sTests)) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bOk = ZEL_TRUE;
	// The merge changes what these predicates hold, through the inversion and through the old
	// destination given to the earliest test, so a reader outside the inner block rules it out.
	for (ZEL_UINT32 uTest = 0; uTest < sTests.uTestCount && bOk; uTest++) {
		const INST *psTestInst = sTests.apsTestInsts[uTest];
		const ARG *psPredDest = &psTestInst->asDest[0];
		const USEDEF_CHAIN *psPredVar = PredChain(psPredDest);
		if (psTestInst->uDestCount != 1 || psPredDest->uType != ZOR_REGTYPE_PREDICATE || psPredVar == nullptr ||
		    !ChainWithinBlock(psPredVar, psInnerBlock)) {
			bOk = ZEL_FALSE;
		}
	}

	// Where the outer target is taken on the inner predicate's true side,
	// the combined branch needs the chain's inverse.
	ZEL_BOOL bInvert = bSharedFalse == uSucc ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 bNegate = sTests.bNegate;
	// Example: with uSucc 0 the combined branch goes to the other target on true. If the shared
	// target is the inner successor 0, Q being true leads to the shared target, so the chain has
	// to yield !Q. If it is the inner successor 1, Q serves as it is.
	if (bOk && bInvert) {
		void *pvContainer = nullptr;
		USEDEF_TYPE eType = USEDEF_TYPE_UNDEF;
		ZEL_UINT32 uLocation = 0;
		// The final result may be read by the inner branch alone, since any other reader would
		// suddenly see the opposite value.
		if (!UseDefGetSingleUse(PredChain(&sTests.apsTestInsts[0]->asDest[0]), &pvContainer, &eType, &uLocation) ||
		    eType != USE_TYPE_COND || pvContainer != psInnerBlock) {
			bOk = ZEL_FALSE;
		}
		for (ZEL_UINT32 uTest = 1; uTest < sTests.uTestCount && bOk; uTest++) {
			// An intermediate result may be read only by the next test, as its predicate or its
			// old destination. Both stay right under inversion: the predicate's sense is flipped
			// below, and the old destination passes on an inverted value, as the inverted result
			// requires.
			if (!OnlyPredOrOldDestUsesBy(PredChain(&sTests.apsTestInsts[uTest]->asDest[0]),
			                             sTests.apsTestInsts[uTest - 1])) {
				bOk = ZEL_FALSE;
			}
		}
		for (ZEL_UINT32 uTest = 0; uTest < sTests.uTestCount && bOk; uTest++) {
			bOk = IsTestTypeOpcode(psState, sTests.apsTestInsts[uTest]);
		}
		// De Morgan: the inverse of a && b is !a || !b, so a chain that went on where the previous
		// test was true now goes on where it is false.
		bNegate = bNegate ? 0U : 1U;
	}
	// A longer chain must combine the way the outer branch does: AND under successor 0, OR under
	// successor 1. Take uSucc 0 and P false: the first test is skipped and leaves P, so false; the
	// second runs only on true, is skipped too and keeps false, and P reaches the branch
	// unchanged. With the opposite sense the second test would run and overwrite P.
	if (bOk && sTests.uTestCount > 1 && bNegate != uSucc) {
		bOk = ZEL_FALSE;
	}

	ZEL_UINT32 uPredReg = psCondBlock->u.sCond.sPredSrc.uNumber;
	ZOR_ASSERT(!HasPhis(psInnerBlock));
	ZEL_UINT32 uInstCount = 0;
	for (INST *psInst = GetFirstInst(psInnerBlock); psInst != nullptr && bOk; psInst = GetNextInst(psInst)) {
		// An instruction with a different predicate of its own is not given P, so it may run even
		// where the inner block would have been skipped. That is accepted only without side
		// effects and without non-SSA data. The limit is inclusive: with uMaxInsts 4 the fifth
		// instruction refuses the merge.
		if (!CanPredicate(psState, psInst->eOpcode)) {
			bOk = ZEL_FALSE;
		} else if (!PredicateMatchesSense(psInst, uPredReg, uSucc ? ZEL_TRUE : ZEL_FALSE) &&
		           ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 ||
		            (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0 ||
		            IsInstReferencingNonSSAData(psState, psInst))) {
			bOk = ZEL_FALSE;
		} else if (++uInstCount > uMaxInsts) {
			bOk = ZEL_FALSE;
		}
	}
	if (!bOk) {
		IfConv_FreeTests(psState, &sTests);
		return ZEL_FALSE;
	}

	if (bInvert) {
		// Each test is inverted, and a predicated one also changes the sense it runs on, because
		// the predicate it reads is now inverted as well.
		for (ZEL_UINT32 uTest = 0; uTest < sTests.uTestCount; uTest++) {
			INST *psTestInst = sTests.apsTestInsts[uTest];
			InvertInstTestType(psState, psTestInst);
			if (!NoPredicate(psState, psTestInst)) {
				SetPredSrc(psState, psTestInst, psTestInst->sPredSrc.uNumber,
				           GetInstFlag(psTestInst, INST_PRED_NEG) ? ZEL_FALSE : ZEL_TRUE);
			}
		}
	}
	ARG sOuterPred = psCondBlock->u.sCond.sPredSrc;
	PredicateArmIntoBlock(psState, psInnerBlock, psCondBlock, uPredReg, uSucc ? ZEL_TRUE : ZEL_FALSE);
	// The last entry is the test that executes first, and it has no old destination yet.
	// PredicateArmIntoBlock has put it under P but gives predicate destinations no old value.
	// Keeping P here supplies the result for the case where the inner block would have been
	// skipped.
	SetPartialDest(psState, sTests.apsTestInsts[sTests.uTestCount - 1], 0, &sOuterPred);
	IfConv_FreeTests(psState, &sTests);

	CODEBLOCK *psOther = psInnerBlock->asSuccs[1 - uShared].psDest;
	// Both flags are gathered while the two old branches still stand, since SetBlockConditional
	// below rebuilds the outer one.
	ZEL_BOOL bStatic = (psCondBlock->bStatic && psInnerBlock->bStatic) ? ZEL_TRUE : ZEL_FALSE;
	// A branch on the combined predicate is uniform only when both were.
	ZEL_UINT32 bUniformPred = (psCondBlock->bUniformPred && psInnerBlock->bUniformPred) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uInnerPredReg = psInnerPred->uNumber;
	// P && Q being true means both conditions chose the other target, so it comes first. P || Q
	// being false means the same for uSucc 1, so there it comes second.
	if (uSucc == 0) {
		SetBlockConditional(psState, psCondBlock, uInnerPredReg, psOther, psOuterSucc, bStatic);
	} else {
		SetBlockConditional(psState, psCondBlock, uInnerPredReg, psOuterSucc, psOther, bStatic);
	}
	psCondBlock->bUniformPred = bUniformPred;
	// The new edges take their PHI arguments from the inner block's edges, so that block can be
	// freed only after both calls.
	IfConv_FixPhiForDupBlock(psState, psOther, &psInnerBlock->asSuccs[1 - uShared],
	                         &psCondBlock->asSuccs[uSucc]);
	IfConv_FixPhiForDupBlock(psState, psOuterSucc, &psInnerBlock->asSuccs[uShared],
	                         &psCondBlock->asSuccs[1 - uSucc]);
	CFG *psCfg = psInnerBlock->psOwner;
	ZEL_BOOL bRet = FreeBlockIfUnreachable(psState, psInnerBlock);
	ZOR_ASSERT(bRet);
	SetCfgChanged(psCfg);
	return ZEL_TRUE;
}

void MergeNestedConditions(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uMaxInsts)
{
	DOMTREE_POST_ITR sItr;
	sItr.psState = psState;
	sItr.psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(void *) * 2));
	sItr.psCurrent = nullptr;
	// Children come first, so a deeper condition is already merged when its parent is examined,
	// and a nest folds up level by level. The block a merge frees had psCondBlock as its only
	// predecessor; it is thus a child of psCondBlock in the dominator tree and has already had its
	// turn.
	for (DomTreePostItr_Descend(psCfg->psEntry, &sItr); sItr.psCurrent != nullptr; DomTreePostItr_Next(&sItr)) {
		CODEBLOCK *psCondBlock = sItr.psCurrent;
		if (psCondBlock->eType != CBTYPE_COND || psCondBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE ||
		    psCondBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
			continue;
		}
		ZOR_ASSERT(psCondBlock->uNumSuccs == 2);
		for (ZEL_UINT32 uSucc = 0; uSucc < 2; uSucc++) {
			// A merge replaces both successors of psCondBlock, so the other side is not tried in
			// the same visit.
			if (MergeNestedCondition(psState, psCondBlock, uSucc, uMaxInsts)) {
				break;
			}
		}
	}
	DomTreePostItr_End(&sItr);
}

/* Phase 3: flattening short arms. */

typedef struct IFCONV_ARM_TAG {
	ZEL_BOOL bValid;
	// The arm's block; NULL when the edge leads straight to the join.
	CODEBLOCK *psBlock;
	// Position of the arm's edge among the join's predecessors.
	ZEL_UINT32 uEdge;
	// The sum of ArmInstCost, which can be higher than the number of instructions.
	ZEL_UINT64 uInstCount;
} IFCONV_ARM;

typedef struct IFCONV_PHI_TAG {
	// Arrays in this record are indexed by arm. This one is set when an earlier PHI of the join
	// takes the same argument on the arm's edge.
	ZEL_UINT32 abShared[2];
	// Set when a later PHI takes the same argument; in a run of three equal ones the middle PHI
	// has both this and abShared.
	ZEL_UINT32 abFirstShared[2];
	ZEL_UINT32 abAvailable[2];
	// The arm brings an uninitialized value, so the other arm's value can be used without a
	// predicated choice.
	ZEL_UINT32 abUninit[2];
	// The argument is defined in the arm's block and no earlier PHI has claimed it.
	ZEL_UINT32 abWrittenInArm[2];
	// The defining write has no old destination yet, or has one that already equals the other
	// arm's argument.
	ZEL_UINT32 abOldDestFits[2];
	ZEL_UINT32 bMoveArm0;
	ZEL_UINT32 bMoveArm1;
	// No existing write can carry both values, so arm 1's value gets a predicated move of its own.
	ZEL_UINT32 bExtraMove;
	// The arm whose write yields the PHI's value after flattening, with the other arm's value as
	// its old destination.
	ZEL_UINT32 uBaseArm;
} IFCONV_PHI;

// Costs 1, except for an ILD into fixed arrays that cannot write them directly, which costs one
// more than its array destinations: four of them make 5. A direct load needs all destinations in
// one array at consecutive offsets, such as 8, 9, 10, 11, and CanUseDest has to accept each
// register.
ZEL_UINT64 ArmInstCost(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode != ILD) {
		return 1;
	}
	ZEL_UINT32 uArrayDests = 0;
	ZEL_BOOL bDirect = ZEL_TRUE;
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		const VEC_ARRAY_REG *psArray = nullptr;
		if (psDest->uType == ZOR_REGTYPE_REGARRAY && psDest->uNumber < psState->uNumVecArrayRegs) {
			psArray = psState->apsVecArrayReg[psDest->uNumber];
		}
		if (psArray == nullptr || psArray->eArrayType != IFCONV_FIXED_ARRAY_TYPE) {
			bDirect = ZEL_FALSE;
			continue;
		}
		uArrayDests++;
		const ARG *psFirst = &psInst->asDest[0];
		if (psFirst->uType != psDest->uType || psFirst->uNumber != psDest->uNumber ||
		    psDest->uArrayOffset != psFirst->uArrayOffset + uDest ||
		    !CanUseDest(psState, psInst, uDest, ZOR_REGTYPE_REGARRAY, psArray->uRegType,
		                psArray->uBaseReg + psDest->uArrayOffset, nullptr)) {
			bDirect = ZEL_FALSE;
		}
	}
	if (uArrayDests == 0 || bDirect) {
		return 1;
	}
	return static_cast<ZEL_UINT64>(uArrayDests) + 1;
}

ZEL_BOOL ArgIsPredicateRead(const ARG *psArg)
{
	return psArg != nullptr && psArg->uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
}

// Describes one side of the branch. An edge straight to the join is a valid arm with no block and
// cost 0. A block is valid only if all its instructions can be predicated; a refusal on the way
// leaves bValid FALSE and uEdge at ZOR_UNDEF.
void GetArm(ZOR_STATE *psState, CODEBLOCK *psBranch, ZEL_UINT32 uArm, CODEBLOCK *psJoin, IFCONV_ARM *psArmOut)
{
	psArmOut->bValid = ZEL_FALSE;
	psArmOut->psBlock = nullptr;
	psArmOut->uEdge = ZOR_UNDEF;
	psArmOut->uInstCount = 0;
	const CODEBLOCK_EDGE *psEdge = &psBranch->asSuccs[uArm];
	if (psEdge->psDest == psJoin) {
		psArmOut->bValid = ZEL_TRUE;
		psArmOut->uEdge = psEdge->uDestIdx;
		return;
	}
	CODEBLOCK *psArm = psEdge->psDest;
	// With the branch as its only way in and the join as its only way out, the block runs exactly
	// when the branch picks it, so the branch's predicate can replace the edge.
	if (psArm->eType != CBTYPE_UNCOND || psArm->uNumSuccs != 1 || psArm->asSuccs[0].psDest != psJoin ||
	    psArm->uNumPreds != 1 || psArm == psArm->psOwner->psEntry || IsCall(psState, psArm, nullptr) ||
	    HasPhis(psArm)) {
		return;
	}
	ZOR_ASSERT(psArm->asPreds[0].psDest == psBranch);
	ZOR_ASSERT(psBranch->eType == CBTYPE_COND);
	ZOR_ASSERT(psBranch->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE);
	ZOR_ASSERT(psBranch->asSuccs[uArm].psDest == psArm);
	ZEL_UINT32 uPredReg = psBranch->u.sCond.sPredSrc.uNumber;
	ZEL_UINT64 uCount = 0;
	for (INST *psInst = GetFirstInst(psArm); psInst != nullptr; psInst = GetNextInst(psInst)) {
		// Only unpredicated instructions and those already on this predicate and sense pass.
		// PredicateArmIntoBlock therefore puts the whole arm under the branch's predicate and
		// leaves no instruction on a different one.
		if (!CanPredicate(psState, psInst->eOpcode) ||
		    !PredicateMatchesSense(psInst, uPredReg, uArm ? ZEL_TRUE : ZEL_FALSE)) {
			return;
		}
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			if (ArgIsPredicateRead(&psInst->asArg[uArg])) {
				return;
			}
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (ArgIsPredicateRead(psInst->apsOldDest[uDest])) {
				return;
			}
			const ARG *psDest = &psInst->asDest[uDest];
			// Once flattened, the rest of the arm, the other arm and the added moves all read this
			// predicate, so nothing in the arm may overwrite it.
			if (psDest->uType == ZOR_REGTYPE_PREDICATE && psDest->uNumber == uPredReg) {
				return;
			}
		}
		uCount += ArmInstCost(psState, psInst);
	}
	psArmOut->bValid = ZEL_TRUE;
	psArmOut->psBlock = psArm;
	psArmOut->uEdge = psArm->asSuccs[0].uDestIdx;
	psArmOut->uInstCount = uCount;
}

// The instruction in psArmBlock that defines the argument, with its index.
INST *ArgDefInArm(const ARG *psArg, const CODEBLOCK *psArmBlock, ZEL_UINT32 *puDestIdx)
{
	// An edge straight to the join has no block, and an argument without a register has no
	// definition; both give NULL and count as not written in the arm.
	if (psArmBlock == nullptr || psArg->psRegister == nullptr) {
		return nullptr;
	}
	INST *psDef = UseDefChainGetDefInst(&psArg->psRegister->sUseDefChain, puDestIdx);
	return (psDef != nullptr && psDef->psBlock == psArmBlock) ? psDef : nullptr;
}

ZEL_BOOL ArgIsAvailable(const ARG *psArg)
{
	// Arguments without a register, and registers defined in the secondary program, do not depend
	// on either arm. IfConvertBlock uses this only to weigh the cost of moves.
	if (psArg->psRegister == nullptr) {
		return ZEL_TRUE;
	}
	const USEDEF *psDef = psArg->psRegister->sUseDefChain.psDef;
	return (psDef != nullptr && UseDefGetRefProgram(psDef) == PROGRAM_SECONDARY) ? ZEL_TRUE : ZEL_FALSE;
}

// Marks, for each PHI, whether an earlier PHI has an equal argument at
// uEdge, and whether a later one does. A sort keeps this linear-logarithmic
// in the number of PHIs.
typedef struct IFCONV_ARG_KEY_TAG {
	const ARG *psArg;
	ZEL_UINT32 uPhi;
} IFCONV_ARG_KEY;

int CompareArgKeys(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const IFCONV_ARG_KEY *psA = static_cast<const IFCONV_ARG_KEY *>(pvA);
	const IFCONV_ARG_KEY *psB = static_cast<const IFCONV_ARG_KEY *>(pvB);
	// The PHI index breaks ties, so equal arguments stay in PHI order. With arguments a, b, a the
	// order becomes a0, a2, b1: PHI 2 is marked abShared and PHI 0 abFirstShared.
	ZEL_INT32 iCmp = CompareArgs(psA->psArg, psB->psArg);
	return iCmp != 0 ? iCmp : CompareUInt32(psA->uPhi, psB->uPhi);
}

void MarkSharedArgs(ZOR_STATE *psState, INST *const *apsPhis, ZEL_UINT32 uPhiCount, ZEL_UINT32 uEdge,
                    ZEL_UINT32 uArm, IFCONV_PHI *asInfo)
{
	if (uPhiCount < 2) {
		return;
	}
	IFCONV_ARG_KEY *asKeys = ZorAllocArray<IFCONV_ARG_KEY>(psState, uPhiCount);
	for (ZEL_UINT32 uPhi = 0; uPhi < uPhiCount; uPhi++) {
		asKeys[uPhi].psArg = &apsPhis[uPhi]->asArg[uEdge];
		asKeys[uPhi].uPhi = uPhi;
	}
	// The second pointer names the last element itself, not the place after it; the early return
	// above guarantees at least two elements.
	QuickSortWithContext(&asKeys[0], &asKeys[uPhiCount - 1], sizeof(IFCONV_ARG_KEY), CompareArgKeys, nullptr);
	for (ZEL_UINT32 uKey = 1; uKey < uPhiCount; uKey++) {
		if (EqualArgs(asKeys[uKey].psArg, asKeys[uKey - 1].psArg)) {
			asInfo[asKeys[uKey].uPhi].abShared[uArm] = 1;
			asInfo[asKeys[uKey - 1].uPhi].abFirstShared[uArm] = 1;
		}
	}
	ZorFree(psState, &asKeys, ZorArraySize(psState, uPhiCount, static_cast<ZEL_UINT32>(sizeof(IFCONV_ARG_KEY))));
}

// Bypasses an arm block whose instructions have moved out: the branch's
// edge takes over the block's edge into the join at the same position.
void BypassArm(ZOR_STATE *psState, CODEBLOCK *psBranch, ZEL_UINT32 uSucc, CODEBLOCK *psOldSucc)
{
	ZOR_ASSERT(psOldSucc->eType == CBTYPE_UNCOND);
	ZOR_ASSERT(psOldSucc->uNumSuccs == 1);
	CODEBLOCK *psDest = psOldSucc->asSuccs[0].psDest;
	ZEL_UINT32 uPred = psOldSucc->asSuccs[0].uDestIdx;
	ZOR_ASSERT(psOldSucc->uNumPreds == 1);
	ZOR_ASSERT(psOldSucc->asPreds[0].psDest == psBranch);
	ZOR_ASSERT(uPred < psDest->uNumPreds);
	ZOR_ASSERT(psDest->asPreds[uPred].psDest == psOldSucc);
	// Both ends of the edge are patched together, since each stores its index at the other.
	// Reusing position uPred keeps the join's PHI arguments lined up with its predecessors. The
	// arm's instructions must have moved out by now, because the block is freed below.
	psBranch->asSuccs[uSucc].psDest = psDest;
	psBranch->asSuccs[uSucc].uDestIdx = uPred;
	psDest->asPreds[uPred].psDest = psBranch;
	psDest->asPreds[uPred].uDestIdx = uSucc;
	CFG *psCfg = psOldSucc->psOwner;
	// The block has no edges left: freeing it touches no neighbour.
	psOldSucc->uNumPreds = 0;
	RemoveBlockFromCfg(psState, psOldSucc, psCfg);
	FreeBlock(psState, psOldSucc);
	SetCfgChanged(psCfg);
}

// Moves an IISPCFB alone in one arm into the branching block, which then
// branches on the feedback's result.
ZEL_BOOL ConvertFeedbackArm(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	if (ShaderType(psState) != ZOR_SHADERTYPE_PIXEL || psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE ||
	    psBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uSucc = 0; uSucc < 2; uSucc++) {
		CODEBLOCK *psArm = psBlock->asSuccs[uSucc].psDest;
		INST *psCFB = GetFirstInst(psArm);
		// The feedback is moved, not copied, so it has to be alone in a block with no other way
		// in. It must also have no predicate and a constant first source, since that source is
		// replaced by the branch's condition.
		if (psArm == psBlock || psArm->uNumPreds != 1 || HasPhis(psArm) || psCFB == nullptr ||
		    GetNextInst(psCFB) != nullptr || psCFB->eOpcode != IISPCFB || psCFB->uDestCount != 1 ||
		    psCFB->asArg[0].uType != ZOR_REGTYPE_IMMEDIATE || psCFB->asArg[1].uType != ZOR_REGTYPE_UNUSEDSOURCE ||
		    psCFB->asArg[2].uType != ZOR_REGTYPE_UNUSEDSOURCE || !NoPredicate(psState, psCFB)) {
			continue;
		}
		CODEBLOCK *psExit;
		if (psCFB->asDest[0].uType == ZOR_REGTYPE_PREDICATE && psArm->eType == CBTYPE_COND &&
		    psArm->u.sCond.eGroupOp == SHADER_GROUP_OP_NONE &&
		    psArm->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE &&
		    psArm->u.sCond.sPredSrc.uNumber == psCFB->asDest[0].uNumber) {
			psExit = psArm->asSuccs[1].psDest;
		} else if (psCFB->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST && psArm->eType == CBTYPE_UNCOND) {
			psExit = psArm->asSuccs[0].psDest;
		} else {
			continue;
		}
		if (psExit == psArm) {
			continue;
		}

		ZEL_UINT32 uPredReg = psBlock->u.sCond.sPredSrc.uNumber;
		RemoveInst(psState, psArm, psCFB);
		AppendInst(psState, psBlock, psCFB);
		ARG sCondPred;
		// Successor 1 is the side taken when the predicate is false. An arm found there lets the
		// feedback read the branch's predicate directly. For an arm at successor 0 the inverse is
		// computed ahead of the feedback and the successors are swapped, so that in both cases the
		// arm ends up at index 1.
		if (uSucc == 1) {
			InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredReg, &sCondPred);
		} else {
			// The feedback runs where the branch took the arm: on the inverse.
			ARG sBranchPred;
			InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPredReg, &sBranchPred);
			sCondPred = MakeNewPredicateArg(psState);
			INST *psNot = EmitInst1Src(psState, psBlock, psCFB, psCFB, IMOVPRED, &sCondPred, &sBranchPred);
			psNot->u.psMovp->uWord0 = 1;
			SwapCondBlockSuccessors(psState, psBlock);
		}
		SetSrcFromArg(psState, psCFB, 0, &sCondPred);

		// Holds the arm's position among psExit's predecessors; the new edge from psBlock copies
		// its PHI arguments from there.
		CODEBLOCK_EDGE sOldEdge = psArm->asSuccs[psArm->eType == CBTYPE_COND ? 1 : 0];
		SetBlockSuccessor(psState, psBlock, 1, psExit);
		IfConv_FixPhiForDupBlock(psState, psExit, &sOldEdge, &psBlock->asSuccs[1]);
		// Without a result to branch on, the branch tests the value the feedback reads. That is
		// the inverse when the successors were swapped, so each target keeps its condition.
		if (psCFB->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
			SetCondBlockPredicate(psState, psBlock, sCondPred.uNumber);
		} else {
			SetCondBlockPredicate(psState, psBlock, psCFB->asDest[0].uNumber);
		}
		SetCfgChanged(psBlock->psOwner);
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

ZEL_BOOL IfConvertBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uMaxInsts)
{
	if (psBlock->eType != CBTYPE_COND) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	ZEL_BOOL bRet = ConvertFeedbackArm(psState, psBlock);

	const ARG *psPredSrc = &psBlock->u.sCond.sPredSrc;
	if (psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE || psPredSrc->uType == ZOR_REGTYPE_IFEXITPRED) {
		return bRet;
	}
	ZOR_ASSERT(psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE);
	INST *psPredDef = UseDefGetDefInst(psState, psPredSrc->uType, psPredSrc->uNumber, nullptr);
	// A branch on a feedback's result stays a branch, including one that ConvertFeedbackArm has
	// just set up.
	if (psPredDef != nullptr && psPredDef->eOpcode == IISPCFB) {
		return bRet;
	}
	// The immediate post-dominator is where both sides meet again. GetArm accepts only a direct
	// edge to it or one block leading straight there.
	CODEBLOCK *psJoin = psBlock->sPostDomNode.psParent;
	if (psJoin == nullptr || psJoin == psBlock) {
		return bRet;
	}

	IFCONV_ARM asArms[2];
	for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
		GetArm(psState, psBlock, uArm, psJoin, &asArms[uArm]);
	}
	if (!asArms[0].bValid && !asArms[1].bValid) {
		return bRet;
	}

	ZEL_UINT32 uPhiCount = CountPhis(psJoin);
	INST **apsPhis = nullptr;
	IFCONV_PHI *asInfo = nullptr;
	ZEL_UINT64 auMoves[2] = {0, 0};
	ZEL_UINT64 auExtra[2] = {0, 0};
	if (uPhiCount > 0) {
		apsPhis = ZorAllocArray<INST *>(psState, uPhiCount);
		asInfo = ZorAllocArray<IFCONV_PHI>(psState, uPhiCount);
		ZEL_UINT32 uPhi = 0;
		for (INST *psPhi = FirstPhi(psJoin); psPhi != nullptr; psPhi = NextPhi(psPhi)) {
			ZOR_ASSERT(psPhi->eOpcode == IPHI && psPhi->psBlock == psJoin);
			apsPhis[uPhi] = psPhi;
			std::memset(&asInfo[uPhi], 0, sizeof(IFCONV_PHI));
			uPhi++;
		}
		for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
			if (!asArms[uArm].bValid) {
				continue;
			}
			ZEL_UINT32 uEdgeToSucc = asArms[uArm].uEdge;
			for (uPhi = 0; uPhi < uPhiCount; uPhi++) {
				INST *psPhi = apsPhis[uPhi];
				ZOR_ASSERT(uEdgeToSucc < GetArgumentCount(psPhi));
				const ARG *psArg = &psPhi->asArg[uEdgeToSucc];
				IFCONV_PHI *psInfo = &asInfo[uPhi];
				psInfo->abAvailable[uArm] = ArgIsAvailable(psArg);
				psInfo->abUninit[uArm] = psArg->uType == ZOR_REGTYPE_UNINITIALIZED ? 1U : 0U;
			}
			// Has to come before the next loop, which skips shared arguments: a write can hold
			// only one old destination, so only the first PHI that reads it may claim it.
			MarkSharedArgs(psState, apsPhis, uPhiCount, uEdgeToSucc, uArm, asInfo);
			for (uPhi = 0; uPhi < uPhiCount; uPhi++) {
				INST *psPhi = apsPhis[uPhi];
				IFCONV_PHI *psInfo = &asInfo[uPhi];
				ZEL_UINT32 uDestIdx = 0;
				INST *psDef = ArgDefInArm(&psPhi->asArg[uEdgeToSucc], asArms[uArm].psBlock, &uDestIdx);
				if (psInfo->abShared[uArm] || psDef == nullptr) {
					continue;
				}
				psInfo->abWrittenInArm[uArm] = 1;
				const ARG *psOldDest = psDef->apsOldDest[uDestIdx];
				ZEL_UINT32 uOtherEdge = asArms[1 - uArm].bValid ? asArms[1 - uArm].uEdge : ZOR_UNDEF;
				// A free old destination can be given the other arm's value later. One that is
				// taken fits only if it already is that value, which cannot be known when the
				// other arm is invalid.
				if (psOldDest == nullptr) {
					psInfo->abOldDestFits[uArm] = 1;
				} else if (uOtherEdge != ZOR_UNDEF) {
					ZOR_ASSERT(uOtherEdge < GetArgumentCount(psPhi));
					psInfo->abOldDestFits[uArm] = EqualArgs(psOldDest, &psPhi->asArg[uOtherEdge]);
				}
			}
		}
		for (uPhi = 0; uPhi < uPhiCount; uPhi++) {
			IFCONV_PHI *psInfo = &asInfo[uPhi];
			if (psInfo->abUninit[0] || psInfo->abUninit[1]) {
				continue;
			}
			psInfo->bMoveArm0 = ((psInfo->abShared[0] && !psInfo->abFirstShared[0]) || !psInfo->abWrittenInArm[0]);
			// A value not written in the arm, or already claimed by an earlier PHI, would need a
			// move. The weights 1 and 2 make no difference below, where the sums are only compared
			// with zero.
			if (psInfo->bMoveArm0) {
				auMoves[0] += psInfo->abAvailable[0] ? 1U : 2U;
			}
			psInfo->bMoveArm1 = ((psInfo->abShared[1] && !psInfo->abFirstShared[1]) || !psInfo->abWrittenInArm[1]);
			if (psInfo->bMoveArm1) {
				auMoves[1] += psInfo->abAvailable[1] ? 1U : 2U;
			}
			// Arm 1 is the first choice because its instructions are placed after arm 0's: its
			// write can keep a value that arm 0 has just produced.
			if (psInfo->abWrittenInArm[1] && !psInfo->abShared[1] && psInfo->abOldDestFits[1]) {
				psInfo->uBaseArm = 1;
			} else if (psInfo->abWrittenInArm[0] && !psInfo->abShared[0] && psInfo->abOldDestFits[0] &&
			           !psInfo->abWrittenInArm[1] && !psInfo->abShared[1]) {
				// Arm 0's write can be the base only if arm 1's value exists before it. A value
				// written in arm 1 comes later in the block, and a shared one may be written there
				// too, so both cases are excluded.
				psInfo->uBaseArm = 0;
			} else {
				// Also reached when arm 1's value is shared: the single write already serves an
				// earlier PHI with that PHI's other value, so this one needs a separate move.
				psInfo->uBaseArm = 1;
				psInfo->bExtraMove = 1;
				auExtra[1] += 1;
				if (psInfo->abAvailable[0] && psInfo->abAvailable[1]) {
					auExtra[0] += 1;
				}
			}
		}
	}

	// Counts are 64-bit so that an all-ones limit admits everything without
	// a sum wrapping around.
	ZEL_UINT64 uLimit = uMaxInsts;
	ZEL_BOOL abConvert[2] = {ZEL_FALSE, ZEL_FALSE};
	ZEL_UINT64 uCount0 = asArms[0].uInstCount;
	ZEL_UINT64 uCount1 = asArms[1].uInstCount;
	if (asArms[0].bValid && asArms[1].bValid) {
		// Example with a limit of 4, costs 3 and 4: both arms fit and the branch goes away. One
		// extra move for arm 1 makes it 5, so both are refused, and neither arm is small enough to
		// be flattened alone.
		if (uLimit >= uCount0 + auExtra[0] && uLimit >= uCount1 + auExtra[1]) {
			abConvert[0] = abConvert[1] = ZEL_TRUE;
		} else if (uCount0 < 2 && auMoves[0] == 0) {
			// Flattening one arm keeps the branch and changes no PHI argument. It is therefore
			// limited to a cost of at most 1, and each PHI must already take a value of its own
			// that is written in the arm, unless one side is uninitialized.
			abConvert[0] = ZEL_TRUE;
		} else if (uCount1 <= 1 && auMoves[1] == 0) {
			abConvert[1] = ZEL_TRUE;
		}
	} else if (asArms[0].bValid) {
		abConvert[0] = (uCount0 <= 1 && auMoves[0] == 0) ? ZEL_TRUE : ZEL_FALSE;
	} else {
		abConvert[1] = (uCount1 <= 1 && auMoves[1] == 0) ? ZEL_TRUE : ZEL_FALSE;
	}
	// Each single arm must fit as well.
	for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
		if (abConvert[uArm] && asArms[uArm].uInstCount > uLimit) {
			abConvert[uArm] = ZEL_FALSE;
		}
	}
	ZEL_BOOL bBoth = (abConvert[0] && abConvert[1]) ? ZEL_TRUE : ZEL_FALSE;
	// A lone edge straight to the join has nothing to flatten.
	for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
		if (!bBoth && abConvert[uArm] && asArms[uArm].psBlock == nullptr) {
			abConvert[uArm] = ZEL_FALSE;
		}
	}

	if (abConvert[0] || abConvert[1]) {
		ZEL_UINT32 uPredReg = psPredSrc->uNumber;
		// Arm 0 goes in first; the choice of uBaseArm depends on this order.
		for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
			if (abConvert[uArm] && asArms[uArm].psBlock != nullptr) {
				PredicateArmIntoBlock(psState, asArms[uArm].psBlock, psBlock, uPredReg, uArm ? ZEL_TRUE : ZEL_FALSE);
			}
		}
		if (bBoth) {
			// Each PHI has to end with its merged value at auEdge[1], because the arguments at
			// auEdge[0] are removed after the loop.
			ZEL_UINT32 auEdge[2] = {asArms[0].uEdge, asArms[1].uEdge};
			for (ZEL_UINT32 uPhi = 0; uPhi < uPhiCount; uPhi++) {
				INST *psPhi = apsPhis[uPhi];
				const IFCONV_PHI *psInfo = &asInfo[uPhi];
				// Arm 1's value already stands in the slot that survives, and arm 0 has nothing
				// worth keeping.
				if (psInfo->abUninit[0]) {
					continue;
				}
				if (psInfo->abUninit[1]) {
					MoveSrc(psState, psPhi, auEdge[1], psPhi, auEdge[0]);
					continue;
				}
				ZEL_UINT32 uEdgeToSucc = auEdge[psInfo->uBaseArm];
				ZEL_UINT32 uOtherEdge = auEdge[1 - psInfo->uBaseArm];
				ZOR_ASSERT(uEdgeToSucc < GetArgumentCount(psPhi));
				ZOR_ASSERT(uOtherEdge < GetArgumentCount(psPhi));
				// Both arms agree, so the surviving slot is right without any predicated write.
				if (EqualArgs(&psPhi->asArg[uEdgeToSucc], &psPhi->asArg[uOtherEdge])) {
					continue;
				}
				// The move is appended behind both arms, so either arm's value is defined by then.
				// It becomes the definition found below and has no old destination yet.
				if (psInfo->bExtraMove) {
					IfConv_InsertPhiMove(psState, psPhi, auEdge[1], psBlock, uPredReg, ZEL_TRUE);
				}
				const ARG *psOtherEdgePHISrc = &psPhi->asArg[uOtherEdge];
				ZEL_UINT32 uCondWriteDestIdx = 0;
				// Now predicated, so it only partly defines what the PHI reads.
				const ARG *psBaseArg = &psPhi->asArg[uEdgeToSucc];
				INST *psCondWriteInst =
				    UseDefGetDefInst(psState, psBaseArg->uType, psBaseArg->uNumber, &uCondWriteDestIdx);
				ZOR_ASSERT(psCondWriteInst != NULL);
				// The write yields its own value where its predicate holds and the other arm's
				// value elsewhere. For base arm 1 the result is arm 0's value if the predicate is
				// true, and arm 1's if it is false.
				if (psCondWriteInst->apsOldDest[uCondWriteDestIdx] == nullptr) {
					ARG sOld = *psOtherEdgePHISrc;
					SetPartialDest(psState, psCondWriteInst, uCondWriteDestIdx, &sOld);
				} else {
					ZOR_ASSERT(EqualArgs(psCondWriteInst->apsOldDest[uCondWriteDestIdx], psOtherEdgePHISrc));
				}
				// The merged value stands in the slot about to be removed, so it is moved over to
				// the surviving one.
				if (psInfo->uBaseArm == 0) {
					MoveSrc(psState, psPhi, uOtherEdge, psPhi, uEdgeToSucc);
				}
			}
			RemovePhiArgumentsForPred(psState, psJoin, auEdge[0], nullptr);
		}
		// Edges change only now, because the PHI work above relies on the positions recorded in
		// auEdge.
		for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
			if (abConvert[uArm] && asArms[uArm].psBlock != nullptr) {
				BypassArm(psState, psBlock, uArm, asArms[uArm].psBlock);
			}
		}
		if (bBoth) {
			// Both edges now lead to the join, so the branch no longer chooses anything and the
			// two can become one.
			ZOR_ASSERT(psBlock->asSuccs[0].psDest == psBlock->asSuccs[1].psDest);
			MergeEqualCondSuccessors(psState, psBlock, 1);
		}
		SetCfgChanged(psBlock->psOwner);
		bRet = ZEL_TRUE;
	}

	if (uPhiCount > 0) {
		ZorFree(psState, &apsPhis, ZorArraySize(psState, uPhiCount, static_cast<ZEL_UINT32>(sizeof(INST *))));
		ZorFree(psState, &asInfo, ZorArraySize(psState, uPhiCount, static_cast<ZEL_UINT32>(sizeof(IFCONV_PHI))));
	}
	return bRet;
}

/* Phase 2: predicate PHIs of constants. */

// The position at the join of the edge that C's successor uSucc leads to,
// or ZOR_UNDEF.
ZEL_UINT32 JoinEdgeForSucc(ZOR_STATE *psState, const CODEBLOCK *psCond, ZEL_UINT32 uSucc, const CODEBLOCK *psJoin)
{
	const CODEBLOCK_EDGE *psEdge = &psCond->asSuccs[uSucc];
	if (psEdge->psDest == psJoin) {
		return psEdge->uDestIdx;
	}
	const CODEBLOCK *psSucc = psEdge->psDest;
	// With a second way in, reaching psSucc would no longer prove that the branch took this side.
	if (psSucc->uNumPreds != 1 || psSucc == psSucc->psOwner->psEntry) {
		return ZOR_UNDEF;
	}
	for (ZEL_UINT32 uPred = 0; uPred < psJoin->uNumPreds; uPred++) {
		const CODEBLOCK *psPred = psJoin->asPreds[uPred].psDest;
		// Dominated by psSucc, the predecessor is reached only through this side; post-dominating
		// psSucc, it is passed by every path from there. Control thus arrives on this edge just
		// when the branch picked uSucc, even if the side consists of many blocks.
		if (Dominates(psState, psSucc, psPred) && PostDominates(psState, psSucc, psPred)) {
			return uPred;
		}
	}
	return ZOR_UNDEF;
}

void ConvertJoinPhisToMovpCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUnused)
{
	(void)pvUnused;
	ConvertJoinPhisToMovp(psState, psBlock);
}

void IfConvertFuncWalk(ZOR_STATE *psState, CODEBLOCK *psRoot, ZEL_UINT32 uMaxInsts, ZEL_BOOL *pbChanged)
{
	DOMTREE_POST_ITR sItr;
	sItr.psState = psState;
	sItr.psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(void *) * 2));
	sItr.psCurrent = nullptr;
	// Children before their parent: arms are flattened from the inside out,
	// and a block is freed only after its own turn.
	for (DomTreePostItr_Descend(psRoot, &sItr); sItr.psCurrent != nullptr; DomTreePostItr_Next(&sItr)) {
		if (IfConvertBlock(psState, sItr.psCurrent, uMaxInsts)) {
			*pbChanged = ZEL_TRUE;
		}
	}
	DomTreePostItr_End(&sItr);
}

} // namespace

// PredicateArmIntoBlock asserts this for each instruction it moves, so a scan that decides on such
// a move has to apply the same test first.
ZEL_BOOL CanPredicate(ZOR_STATE *psState, IOPCODE eOpcode)
{
	ZOR_ASSERT(eOpcode < IOPCODE_MAX);
	const INST_DESC *psDesc = &g_psInstDesc[eOpcode];
	if (!psDesc->bCanPredicate || eOpcode == IMOVC) {
		return ZEL_FALSE;
	}
	if (ShaderType(psState) == ZOR_SHADERTYPE_CTXSWITCH &&
	    (psDesc->uFlags & (DESC_FLAGS_MEMSTORE | DESC_FLAGS_MEMLOAD)) != 0) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// An unpredicated instruction matches any predicate, as it can still be given one. Otherwise
// register and sense must both agree: an instruction on p1 does not match the negated p1.
ZEL_BOOL PredicateMatchesSense(const INST *psInst, ZEL_UINT32 uPredReg, ZEL_BOOL bNegate)
{
	ZEL_UINT32 uInstPred;
	ZEL_BOOL bInstNegate;
	GetPredicate(psInst, &uInstPred, &bInstNegate);
	if (uInstPred == ZOR_PREDREG_NONE) {
		return ZEL_TRUE;
	}
	return (uInstPred == uPredReg && (bInstNegate ? 1 : 0) == (bNegate ? 1 : 0)) ? ZEL_TRUE : ZEL_FALSE;
}

void PredicateArmIntoBlock(ZOR_STATE *psState, CODEBLOCK *psArm, CODEBLOCK *psDest, ZEL_UINT32 uPredReg,
                           ZEL_BOOL bNegate)
{
	ZOR_ASSERT(!IsCall(psState, psArm, NULL) && !IsCall(psState, psDest, NULL));
	INST *psNext;
	for (INST *psInst = GetFirstInst(psArm); psInst != nullptr; psInst = psNext) {
		// Read ahead, because removing and appending psInst changes its links. Appending one at a
		// time keeps the arm's order.
		psNext = GetNextInst(psInst);
		ZOR_ASSERT(psInst->eOpcode != IPHI);
		RemoveInst(psState, psArm, psInst);
		AppendInst(psState, psDest, psInst);
		ZOR_ASSERT(CanPredicate(psState, psInst->eOpcode));
		if (!PredicateMatchesSense(psInst, uPredReg, bNegate)) {
			// It already runs only where its own predicate holds.
			ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) == 0);
			ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) == 0);
			ZOR_ASSERT(!IsInstReferencingNonSSAData(psState, psInst));
			continue;
		}
		ZEL_BOOL bWasPredicated = NoPredicate(psState, psInst) ? ZEL_FALSE : ZEL_TRUE;
		// Registers outside SSA form keep their value where the predicate fails.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			ZEL_UINT32 uType = psInst->asDest[uDest].uType;
			if (uType == ZOR_REGTYPE_UNUSEDDEST || uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE) {
				continue;
			}
			const ARG *psOldDest = psInst->apsOldDest[uDest];
			if (psOldDest == nullptr) {
				// Naming the register as its own old destination makes it keep its content where
				// the arm is not taken.
				ARG sDest = psInst->asDest[uDest];
				SetPartialDest(psState, psInst, uDest, &sDest);
			} else if (!EqualArgs(psOldDest, &psInst->asDest[uDest]) && !bWasPredicated) {
				// The instruction merges with some register O but writes D. Under a predicate, D
				// would receive O where the arm is not taken instead of keeping its content. So
				// the result goes to a temporary, and a predicated move copies it to D with D as
				// the old destination.
				ARG sOrigDest = psInst->asDest[uDest];
				ARG sTemp = MakeNewTempArg(psState);
				SetDestFromArg(psState, psInst, uDest, &sTemp);
				INST *psMove = EmitInst1Src(psState, psDest, psInst, nullptr, IMOV, &sOrigDest, &sTemp);
				SetPartialDest(psState, psMove, 0, &sOrigDest);
				SetPredSrc(psState, psMove, uPredReg, bNegate);
			}
		}
		SetPredSrc(psState, psInst, uPredReg, bNegate);
	}
}

INST *IfConv_InsertPhiMove(ZOR_STATE *psState, INST *psPhi, ZEL_UINT32 uArgIdx, CODEBLOCK *psBlock,
                           ZEL_UINT32 uPredReg, ZEL_BOOL bNegate)
{
	const ARG *psPHIDest = &psPhi->asDest[0];
	ZOR_ASSERT(psPHIDest->uType == ZOR_REGTYPE_TEMP || psPHIDest->uType == ZOR_REGTYPE_PREDICATE);
	ZEL_BOOL bPredicate = psPHIDest->uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
	INST *psMove = AllocateInst(psState, psPhi);
	SetOpcodeAndDestCount(psState, psMove, bPredicate ? IMOVPRED : IMOV, 1);
	// The argument is taken out of the PHI before the slot is refilled with the move's new
	// register.
	MoveSrc(psState, psMove, 0, psPhi, uArgIdx);
	ARG sNew = bPredicate ? MakeNewPredicateArg(psState) : MakeNewTempArg(psState);
	SetDestFromArg(psState, psMove, 0, &sNew);
	SetSrcFromArg(psState, psPhi, uArgIdx, &sNew);
	SetPredSrc(psState, psMove, uPredReg, bNegate);
	// The move has no old destination yet, so its result is undefined where the predicate fails
	// until the caller supplies one, as IfConvertBlock does.
	AppendInst(psState, psBlock, psMove);
	return psMove;
}

// Gives the PHIs of psDupBlock an argument for a newly added edge, copied from an existing one.
// The new edge must be the last predecessor and the PHIs not yet extended. Example: with three
// predecessors and a new fourth, old index 1 gives each PHI a fourth argument equal to argument 1.
void IfConv_FixPhiForDupBlock(ZOR_STATE *psState, CODEBLOCK *psDupBlock, const CODEBLOCK_EDGE *psOldSucc,
                              const CODEBLOCK_EDGE *psNewSucc)
{
	ZOR_ASSERT(psOldSucc->psDest == psDupBlock);
	ZOR_ASSERT(psNewSucc->psDest == psDupBlock);
	ZEL_UINT32 uOldPredIdx = psOldSucc->uDestIdx;
	ZEL_UINT32 uNewPredIdx = psNewSucc->uDestIdx;
	ZOR_ASSERT(uNewPredIdx == (psDupBlock->uNumPreds - 1));
	for (INST *psPHIInst = FirstPhi(psDupBlock); psPHIInst != nullptr; psPHIInst = NextPhi(psPHIInst)) {
		ZOR_ASSERT(psPHIInst->eOpcode == IPHI);
		ZOR_ASSERT(GetArgumentCount(psPHIInst) == (psDupBlock->uNumPreds - 1));
		ZOR_ASSERT(uOldPredIdx < uNewPredIdx);
		SetArgumentCount(psState, psPHIInst, uNewPredIdx + 1);
		CopySrc(psState, psPHIInst, uNewPredIdx, psPHIInst, uOldPredIdx);
	}
}

void ConvertJoinPhisToMovp(ZOR_STATE *psState, CODEBLOCK *psCondBlock)
{
	if (psCondBlock->eType != CBTYPE_COND) {
		return;
	}
	const CODEBLOCK *psCond = psCondBlock;
	ZOR_ASSERT(psCond->uNumSuccs == 2);
	// The result depends on current dominator and post-dominator trees, here for the join and in
	// JoinEdgeForSucc for the edges.
	CODEBLOCK *psIPostDom = psCondBlock->sPostDomNode.psParent;
	if (psIPostDom == nullptr || !HasPhis(psIPostDom) ||
	    psCondBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE ||
	    psCondBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
		return;
	}
	ZEL_UINT32 auEdge[2];
	for (ZEL_UINT32 uSucc = 0; uSucc < 2; uSucc++) {
		auEdge[uSucc] = JoinEdgeForSucc(psState, psCondBlock, uSucc, psIPostDom);
		if (auEdge[uSucc] == ZOR_UNDEF) {
			return;
		}
	}
	// One edge for both sides would mean that the PHI cannot tell them apart.
	if (auEdge[0] == auEdge[1]) {
		return;
	}
	ZEL_UINT32 uCondPred = psCondBlock->u.sCond.sPredSrc.uNumber;
	LIST_ITERATOR sItr;
	// A converted PHI leaves the list during the walk, so the step to the next one must not depend
	// on its link.
	for (ListItr_Init(&psIPostDom->sPHIInstList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psPHIInst = PhiFromListEntry(sItr.psCurrent);
		ZOR_ASSERT(psPHIInst->eOpcode == IPHI);
		ZOR_ASSERT(psPHIInst->psBlock == psIPostDom);
		const ARG *psArg0 = &psPHIInst->asArg[auEdge[0]];
		const ARG *psArg1 = &psPHIInst->asArg[auEdge[1]];
		if (psPHIInst->asDest[0].uType != ZOR_REGTYPE_PREDICATE || psArg0->uType != ZOR_REGTYPE_IMMEDIATE ||
		    psArg1->uType != ZOR_REGTYPE_IMMEDIATE) {
			continue;
		}
		ZEL_BOOL bTrue0 = psArg0->uNumber != 0 ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bTrue1 = psArg1->uNumber != 0 ? ZEL_TRUE : ZEL_FALSE;
		ARG sNewPred = MakeNewPredicateArg(psState);
		ARG sSrc;
		// With constants 1 and 0 the PHI equals the branch's predicate; with 0 and 1 it equals the
		// inverse, which uWord0 set to 1 selects. Equal constants need no predicate and become an
		// immediate; nonzero values count as true.
		if (bTrue0 == bTrue1) {
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, bTrue0 ? 1U : 0U, &sSrc);
		} else {
			InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uCondPred, &sSrc);
		}
		// Placed at the end of the branching block, which dominates both edges, so the new
		// predicate is defined on every path that reaches the PHI through them.
		INST *psMove = EmitInst1Src(psState, psCondBlock, psPHIInst, nullptr, IMOVPRED, &sNewPred, &sSrc);
		ZOR_ASSERT(g_psInstDesc[psMove->eOpcode].eType == ZOR_INST_TYPE_MOVP);
		psMove->u.psMovp->uWord0 = (bTrue0 != bTrue1 && !bTrue0) ? 1U : 0U;

		// With two arguments both edges are covered, and the PHI becomes a plain move. With more,
		// it stays a PHI and takes the new predicate on both edges, while its other arguments
		// remain.
		if (GetArgumentCount(psPHIInst) == 2) {
			// Re-opcoding keeps source 0 and leaves the PHI list.
			SetSrcFromArg(psState, psPHIInst, 0, &sNewPred);
			SetOpcode(psState, psPHIInst, IMOVPRED);
		} else {
			SetSrcFromArg(psState, psPHIInst, auEdge[0], &sNewPred);
			SetSrcFromArg(psState, psPHIInst, auEdge[1], &sNewPred);
		}
	}
	ListItr_Finish(&sItr);
}

// Follows a predicate back through the tests that built it, from the latest to the earliest. For
// p1 = a, then p2 = b where p1 is true and p1 otherwise, the list is {p2's test, p1's test} with
// bNegate 0, meaning a && b; running on p1 false instead gives bNegate 1 and a || b. TRUE means
// that the list has at least one entry and the caller must release it; FALSE leaves nothing to
// release.
ZEL_BOOL IfConv_CollectTests(ZOR_STATE *psState, const ARG *psPredArg, IFCONV_TESTS *psTests)
{
	psTests->uTestCount = 0;
	psTests->apsTestInsts = nullptr;
	psTests->bNegate = 0;
	psTests->uCapacity = 0;
	ARG sCurrent = *psPredArg;
	ZEL_BOOL bNegateSeen = ZEL_FALSE;
	INST *psPrev = nullptr;
	for (;;) {
		if (sCurrent.uType != ZOR_REGTYPE_PREDICATE) {
			break;
		}
		ZEL_UINT32 uDefDestIdx = ZOR_UNDEF;
		INST *psDefInst = UseDefGetDefInst(psState, sCurrent.uType, sCurrent.uNumber, &uDefDestIdx);
		// Each link must produce only this predicate and have no side effects, since
		// MergeNestedCondition may invert it.
		if (psDefInst == nullptr || psDefInst == psPrev || uDefDestIdx != 0 || psDefInst->uDestCount != 1 ||
		    (g_psInstDesc[psDefInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0) {
			break;
		}
		AppendTest(psState, psTests, psDefInst);
		if (NoPredicate(psState, psDefInst)) {
			// An unpredicated test ends the chain. Its old destination has to be free, as
			// MergeNestedCondition puts the outer predicate there.
			if (psDefInst->apsOldDest[0] != NULL) {
				break;
			}
			return ZEL_TRUE;
		}
		// Only a test that keeps the very predicate it runs on forms an AND or OR; any other old
		// destination would bring in an unrelated value.
		if (psDefInst->apsOldDest[0] == nullptr || !EqualArgs(psDefInst->apsOldDest[0], &psDefInst->sPredSrc)) {
			break;
		}
		ZEL_UINT32 bNegate = GetInstFlag(psDefInst, INST_PRED_NEG) ? 1U : 0U;
		// Mixed senses would mix AND and OR, which a single bNegate cannot describe.
		if (bNegateSeen && bNegate != psTests->bNegate) {
			break;
		}
		psTests->bNegate = bNegate;
		bNegateSeen = ZEL_TRUE;
		psPrev = psDefInst;
		sCurrent = psDefInst->sPredSrc;
	}
	IfConv_FreeTests(psState, psTests);
	return ZEL_FALSE;
}

void IfConv_FreeTests(ZOR_STATE *psState, IFCONV_TESTS *psTests)
{
	if (psTests->apsTestInsts != nullptr) {
		// The size passed has to match the allocation, so it comes from uCapacity, not uTestCount,
		// and must be computed before the fields are cleared.
		ZorFree(psState, &psTests->apsTestInsts,
		        ZorArraySize(psState, psTests->uCapacity, static_cast<ZEL_UINT32>(sizeof(INST *))));
	}
	psTests->uTestCount = 0;
	psTests->uCapacity = 0;
	psTests->bNegate = 0;
}

// Expects up-to-date dominator and post-dominator trees; IfConvert computes them just before. The
// clean-up after a change is left to the caller.
ZEL_BOOL IfConvertFunc(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uMaxInsts)
{
	ZEL_BOOL bChanged = ZEL_FALSE;
	IfConvertFuncWalk(psState, psBlock, uMaxInsts, &bChanged);
	return bChanged;
}

// A limit of 0 turns off all three phases, including the second, which does not use the limit. The
// result reports only changes made by the third phase.
ZEL_BOOL IfConvert(ZOR_STATE *psState)
{
	ZEL_UINT32 uMaxInsts = psState->uMaxALUInstsToFlatten;
	if (uMaxInsts == 0) {
		return ZEL_FALSE;
	}
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psNext) {
		// The clean-up can free the function it cleans.
		psNext = psEntry->psNext;
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		// The walk follows the dominator tree, so it has to be built for each function before its
		// merges start.
		CalcDominators(psState, psCfg);
		MergeNestedConditions(psState, psCfg, uMaxInsts);
		CleanupCfg(psState, psCfg, nullptr, nullptr);
	}

	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		// Merging and clean-up have changed the graph since the trees were last built, and the
		// second phase asks both for joins and edges.
		CalcDominators(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg);
	}
	DoOnAllFuncs(psState, nullptr, ConvertJoinPhisToMovpCallback, ZEL_TRUE, nullptr);

	ZEL_BOOL bChanged = ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psNext) {
		psNext = psEntry->psNext;
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		CalcDominators(psState, psCfg);
		if (IfConvertFunc(psState, psCfg->psEntry, uMaxInsts)) {
			// Runs after the walk has ended, since it can remove blocks and even the function;
			// psCfg is not used again after it.
			CleanupCfg(psState, psCfg, nullptr, nullptr);
			bChanged = ZEL_TRUE;
		}
	}
	return bChanged;
}
