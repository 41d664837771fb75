#include "cfg/overlap_checks.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "data/stack.h"
#include "ir/arg_precolour.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"

namespace {

// Special registers whose reads are pixel output state.
constexpr ZEL_UINT32 kOutputSpecialRegRanges[][2] = {{17, 24}, {38, 45}};

// A place that may get a check, in the order the walk finds them. What it
// waits for is ISP_WAIT and PS_WAIT bits: candidates only ever need those.
typedef struct OVERLAP_CANDIDATE_TAG {
	CFG_POINT sPoint;
	ZEL_UINT32 uWaits;
	// The instruction that asked for the check: the check takes its source position.
	const INST *psSrcPosInst;
	// The next candidate of the same block and kind of point; ZOR_UNDEF ends.
	ZEL_UINT32 uNextInBlock;
	ZEL_UINT32 bKept;
} OVERLAP_CANDIDATE;

#define ISP_WAIT 1U
#define PS_WAIT 2U

// Per block: its candidates before instructions (in instruction order) and
// at its end (in the order found), as lists through uNextInBlock.
typedef struct OVERLAP_BLOCK_CANDIDATES_TAG {
	ZEL_UINT32 uFirstMiddle;
	ZEL_UINT32 uLastMiddle;
	ZEL_UINT32 uFirstEnd;
	ZEL_UINT32 uLastEnd;
} OVERLAP_BLOCK_CANDIDATES;

typedef struct OVERLAP_CANDIDATES_TAG {
	OVERLAP_CANDIDATE *asCands;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
	OVERLAP_BLOCK_CANDIDATES *asBlocks;
	ZEL_UINT32 uNumBlocks;
} OVERLAP_CANDIDATES;


ZEL_BOOL HasBit(ZEL_UINT32 uMask, ZEL_UINT32 uBit)
{
	return (uBit < 32U && ((uMask >> uBit) & 1U) != 0U) ? ZEL_TRUE : ZEL_FALSE;
}

// Output registers whose accesses need a pixel-shader wait: those of the
// render targets that ask for checks.
ZEL_UINT32 GetPSWaitOutputRegs(ZOR_STATE *psState)
{
	return ~psState->sShader.psPS->uOutputRegsNoOverlapCheck & ((1U << DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL) - 1U);
}

// Output registers checked by mask: none, since the set-up refuses render
// targets that ask for checks by a user mask.
ZEL_UINT32 GetMaskCheckedOutputRegs(ZOR_STATE *psState)
{
	(void)psState;
	return 0;
}

ZEL_BOOL IsEmptyRequirement(const OVERLAP_CHECK_INFO *psInfo)
{
	return (!psInfo->bWaitISP && !psInfo->bWaitPS && !psInfo->bWaitPSUMask) ? ZEL_TRUE : ZEL_FALSE;
}

// Where a check for psInst goes: just before it, or when that is inside a
// loop, at the end of the nearest dominator outside every loop.
void GetCandidatePoint(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, CFG_POINT *psPoint)
{
	psPoint->psBlock = psBlock;
	psPoint->eType = CFG_POINT_TYPE_MIDDLE;
	psPoint->psInst = psInst;
	psPoint->uSubOrder = CFG_POINT_SUBORDER_SRCS;
	// An entry block that heads a loop has no dominator to move to.
	while (GetLoopNestingLevel(psState, psPoint->psBlock) != 0 && psPoint->psBlock->sDomNode.psParent != nullptr) {
		psPoint->psBlock = psPoint->psBlock->sDomNode.psParent;
		psPoint->eType = CFG_POINT_TYPE_END;
		psPoint->psInst = nullptr;
		psPoint->uSubOrder = 0;
	}
}

// The sets of wait bits that include every bit of uWaits, as a mask over
// the values 1 to 3 (bit v for the value v).
ZEL_UINT32 CoveringValues(ZEL_UINT32 uWaits)
{
	ZEL_UINT32 uValues = 0;
	for (ZEL_UINT32 v = 1; v <= (ISP_WAIT | PS_WAIT); v++) {
		if ((uWaits & ~v) == 0) {
			uValues |= 1U << v;
		}
	}
	return uValues;
}

void AddCandidate(ZOR_STATE *psState, OVERLAP_CANDIDATES *psCands, const CFG_POINT *psPoint, ZEL_UINT32 uWaits,
                  const INST *psSrcPosInst)
{
	ZEL_UINT32 uCand = psCands->uCount;
	ZorReserveArray(psState, &psCands->asCands, &psCands->uAllocated, uCand + 1U, 0);
	psCands->uCount++;
	OVERLAP_CANDIDATE *psCand = &psCands->asCands[uCand];
	psCand->sPoint = *psPoint;
	psCand->uWaits = uWaits;
	psCand->psSrcPosInst = psSrcPosInst;
	psCand->uNextInBlock = ZOR_UNDEF;
	psCand->bKept = ZEL_FALSE;

	ZOR_ASSERT(psPoint->psBlock->uIdx < psCands->uNumBlocks);
	OVERLAP_BLOCK_CANDIDATES *psBlock = &psCands->asBlocks[psPoint->psBlock->uIdx];
	ZEL_BOOL bEnd = psPoint->eType == CFG_POINT_TYPE_END;
	ZEL_UINT32 *puFirst = bEnd ? &psBlock->uFirstEnd : &psBlock->uFirstMiddle;
	ZEL_UINT32 *puLast = bEnd ? &psBlock->uLastEnd : &psBlock->uLastMiddle;
	if (*puLast == ZOR_UNDEF) {
		*puFirst = uCand;
	} else {
		psCands->asCands[*puLast].uNextInBlock = uCand;
	}
	*puLast = uCand;
}

// Keeps the candidates of one block that no earlier dominating candidate
// covers: uDominating holds the wait values of the candidates in blocks
// that strictly dominate it. Returns the values of those and of the block's own.
ZEL_UINT32 KeepBlockCandidates(OVERLAP_CANDIDATES *psCands, const OVERLAP_BLOCK_CANDIDATES *psBlock,
                               ZEL_UINT32 uDominating)
{
	// Candidates before instructions all stand at different points.
	ZEL_UINT32 uEarlier = uDominating;
	for (ZEL_UINT32 u = psBlock->uFirstMiddle; u != ZOR_UNDEF; u = psCands->asCands[u].uNextInBlock) {
		OVERLAP_CANDIDATE *psCand = &psCands->asCands[u];
		psCand->bKept = (uEarlier & CoveringValues(psCand->uWaits)) == 0 ? ZEL_TRUE : ZEL_FALSE;
		uEarlier |= 1U << psCand->uWaits;
	}
	// Those at the end share one point: a wider one there covers a narrower
	// one, and of equal ones the first found stays.
	ZEL_UINT32 uAtEnd = 0;
	for (ZEL_UINT32 u = psBlock->uFirstEnd; u != ZOR_UNDEF; u = psCands->asCands[u].uNextInBlock) {
		uAtEnd |= 1U << psCands->asCands[u].uWaits;
	}
	ZEL_UINT32 uSeenAtEnd = 0;
	for (ZEL_UINT32 u = psBlock->uFirstEnd; u != ZOR_UNDEF; u = psCands->asCands[u].uNextInBlock) {
		OVERLAP_CANDIDATE *psCand = &psCands->asCands[u];
		ZEL_UINT32 uValue = 1U << psCand->uWaits;
		ZEL_UINT32 uWider = CoveringValues(psCand->uWaits) & ~uValue;
		psCand->bKept = ((uEarlier & CoveringValues(psCand->uWaits)) == 0 && (uAtEnd & uWider) == 0 &&
		                 (uSeenAtEnd & uValue) == 0)
		                    ? ZEL_TRUE
		                    : ZEL_FALSE;
		uSeenAtEnd |= uValue;
	}
	return uEarlier | uAtEnd;
}

// A candidate is kept when no other candidate dominates its point and
// covers it (of equal ones at one point, the first found): exactly the
// checks that comparing each candidate with the checks kept so far leaves,
// found in one walk down the dominator tree.
void KeepUncoveredCandidates(ZOR_STATE *psState, CFG *psCfg, OVERLAP_CANDIDATES *psCands)
{
	typedef struct DOM_WALK_ENTRY_TAG {
		CODEBLOCK *psBlock;
		ZEL_UINT32 uDominating;
	} DOM_WALK_ENTRY;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_WALK_ENTRY)));
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psRoot = psCfg->apsAllBlocks[uBlock];
		// Roots: the entry, and blocks outside the tree, which dominate nothing else.
		if (psRoot != psCfg->psEntry && psRoot->sDomNode.uPreNum != 0) {
			continue;
		}
		DOM_WALK_ENTRY sRoot = {psRoot, 0};
		ZorStackPush(psState, psStack, &sRoot);
		while (!ZorStackEmpty(psStack)) {
			DOM_WALK_ENTRY sTop = *static_cast<DOM_WALK_ENTRY *>(ZorStackTop(psStack));
			ZorStackPop(psState, psStack);
			ZEL_UINT32 uValues =
			    KeepBlockCandidates(psCands, &psCands->asBlocks[sTop.psBlock->uIdx], sTop.uDominating);
			const CODEBLOCK_TREE_NODE *psNode = &sTop.psBlock->sDomNode;
			for (ZEL_UINT32 uChild = 0; psNode->uPreNum != 0 && uChild < psNode->uNumChildren; uChild++) {
				DOM_WALK_ENTRY sChild = {psNode->apsChildren[uChild], uValues};
				ZorStackPush(psState, psStack, &sChild);
			}
		}
	}
	ZorStackDelete(psState, psStack);
}

void InsertCheckInst(ZOR_STATE *psState, const OVERLAP_CANDIDATE *psCand)
{
	INST *psCheck = AllocateInst(psState, psCand->psSrcPosInst);
	SetOpcodeAndDestCount(psState, psCheck, ICTRL147, 0);
	CTRLMARK_PARAMS *psParams = psCheck->u.psCtrlMark;
	psParams->uWord0 = (psCand->uWaits & ISP_WAIT) != 0 ? 1U : 0U;
	psParams->uWord1 = (psCand->uWaits & PS_WAIT) != 0 ? 1U : 0U;
	psParams->uWord2 = 0;
	psParams->uWord3 = 0;
	InsertInstBeforePoint(psState, &psCand->sPoint, psCheck);
}

} // namespace

ZEL_BOOL IsOverlapCheckedArg(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puOutputReg)
{
	if (puOutputReg != nullptr) {
		*puOutputReg = ZOR_UNDEF;
	}
	ZEL_UINT32 uHwRegisterNumber;
	if (GetArgPrecolouredRegister(psState, psArg, &uHwRegisterNumber) == ZOR_REGTYPE_PIXEL_OUTPUT) {
		ZOR_ASSERT_TEXT(psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL,
		                "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL");
		ZOR_ASSERT_TEXT(uHwRegisterNumber < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL,
		                "uHwRegisterNumber < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL");
		if (HasBit(GetPSWaitOutputRegs(psState), uHwRegisterNumber)) {
			return ZEL_TRUE;
		}
		if (puOutputReg != nullptr && HasBit(GetMaskCheckedOutputRegs(psState), uHwRegisterNumber)) {
			*puOutputReg = uHwRegisterNumber;
			return ZEL_TRUE;
		}
	}
	ZEL_UINT32 uSpecialReg = GetArgSpecialRegNum(psState, psArg);
	for (const ZEL_UINT32 *auRange : kOutputSpecialRegRanges) {
		if (uSpecialReg >= auRange[0] && uSpecialReg <= auRange[1]) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void GetInstOverlapCheckInfo(ZOR_STATE *psState, const INST *psInst, const OVERLAP_CHECK_INFO *asFuncInfo,
                             OVERLAP_CHECK_INFO *psInfo)
{
	psInfo->bWaitISP = 0;
	psInfo->bWaitPS = 0;
	psInfo->bWaitPSUMask = 0;
	psInfo->uPSUMask = 0;

	ZEL_UINT32 eType = g_psInstDesc[psInst->eOpcode].eType;
	if (eType == ZOR_INST_TYPE_ISPFEEDBACK) {
		const ISPFEEDBACK_PARAMS *psFeedback = psInst->u.psISPFeedback;
		if ((psState->uCompilerFlags2 & TV2_DISCARD_INHIBIT_FEEDBACK) == 0 || psFeedback->bDepth != 0 ||
		    psFeedback->bStencil != 0) {
			psInfo->bWaitISP = 1;
		}
	}
	if (psInst->eOpcode == IISP_READ_STENCIL || psInst->eOpcode == IISP_READ_DEPTH) {
		psInfo->bWaitISP = 1;
	}
	if (psInst->eOpcode == ICALL) {
		ZEL_UINT32 uTargetLabel = psInst->u.psCall->psTarget->uLabel;
		ZOR_ASSERT_TEXT(uTargetLabel < psState->uMaxLabel, "uTargetLabel < psState->uMaxLabel");
		ZOR_ASSERT(asFuncInfo != nullptr);
		*psInfo = asFuncInfo[uTargetLabel];
	}
	if ((psInst->eOpcode == IST || psInst->eOpcode == ILD) && psInst->u.psLdSt->uWord7 != 0) {
		psInfo->bWaitISP = 1;
	} else if ((eType == ZOR_INST_TYPE_LDST && psInst->u.psLdSt->uWord6 != 0) ||
	           (eType == ZOR_INST_TYPE_SMP && psInst->u.psSmp->uWord17 != 0)) {
		psInfo->bWaitPS = 1;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		ZEL_UINT32 uOutputReg;
		if (!IsOverlapCheckedArg(psState, &psInst->asArg[uArg], &uOutputReg)) {
			continue;
		}
		if (uOutputReg == ZOR_UNDEF) {
			psInfo->bWaitPS = 1;
		} else {
			psInfo->bWaitPSUMask = 1;
			psInfo->uPSUMask |= 1U << uOutputReg;
		}
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (IsOverlapCheckedArg(psState, &psInst->asDest[uDest], nullptr)) {
			psInfo->bWaitPS = 1;
		}
	}
	// The hardware wait has no register mask: a wait for some registers waits for all.
	if (psInfo->bWaitPS || psInfo->bWaitPSUMask) {
		psInfo->bWaitPS = 1;
		psInfo->bWaitPSUMask = 0;
		psInfo->uPSUMask = 0;
	}
}

ZEL_BOOL OverlapCheckCovers(const OVERLAP_CHECK_INFO *psA, const OVERLAP_CHECK_INFO *psB)
{
	if (IsEmptyRequirement(psA)) {
		return ZEL_FALSE;
	}
	if (psB->bWaitISP && !psA->bWaitISP) {
		return ZEL_FALSE;
	}
	if (psB->bWaitPS && !psA->bWaitPS) {
		return ZEL_FALSE;
	}
	if (psB->bWaitPSUMask && !psA->bWaitPS &&
	    !(psA->bWaitPSUMask && (psB->uPSUMask & ~psA->uPSUMask) == 0)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

ZEL_BOOL InsertOverlapChecks(ZOR_STATE *psState, FUNC *psFunc, const OVERLAP_CHECK_INFO *psTrigger,
                             const OVERLAP_CHECK_INFO *asFuncInfo, ZEL_BOOL *pbCoversExit)
{
	*pbCoversExit = ZEL_FALSE;
	CFG *psCfg = &psFunc->sCfg;
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	CalcLoopHeaders(psState, psCfg);

	OVERLAP_CANDIDATES sCands = {};
	sCands.uNumBlocks = psCfg->uNumBlocks;
	sCands.asBlocks = ZorAllocArray<OVERLAP_BLOCK_CANDIDATES>(psState, sCands.uNumBlocks);
	std::memset(sCands.asBlocks, 0xFF, sizeof(OVERLAP_BLOCK_CANDIDATES) * sCands.uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			OVERLAP_CHECK_INFO sNeeds;
			GetInstOverlapCheckInfo(psState, psInst, asFuncInfo, &sNeeds);
			ZEL_UINT32 uWaits = 0;
			if (psTrigger->bWaitISP && sNeeds.bWaitISP) {
				uWaits |= ISP_WAIT;
			}
			if ((psTrigger->bWaitPS && sNeeds.bWaitPS) || (psTrigger->bWaitPSUMask && sNeeds.bWaitPSUMask)) {
				uWaits |= PS_WAIT;
			}
			if (uWaits == 0) {
				continue;
			}
			CFG_POINT sPoint;
			GetCandidatePoint(psState, psBlock, psInst, &sPoint);
			AddCandidate(psState, &sCands, &sPoint, uWaits, psInst);
		}
	}
	KeepUncoveredCandidates(psState, psCfg, &sCands);

	// Asked before any insertion: a check placed in a call block moves into a
	// block of its own, which leaves the dominators stale.
	ZEL_BOOL bInserted = ZEL_FALSE;
	CFG_POINT sExitEnd = {psCfg->psExit, CFG_POINT_TYPE_END, nullptr, 0};
	for (ZEL_UINT32 uCand = 0; uCand < sCands.uCount; uCand++) {
		const OVERLAP_CANDIDATE *psCand = &sCands.asCands[uCand];
		if (psCand->bKept && psCfg->psExit != nullptr && PointDominates(psState, &psCand->sPoint, &sExitEnd)) {
			*pbCoversExit = ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uCand = 0; uCand < sCands.uCount; uCand++) {
		if (sCands.asCands[uCand].bKept) {
			InsertCheckInst(psState, &sCands.asCands[uCand]);
			bInserted = ZEL_TRUE;
		}
	}
	ZorFreeArray(psState, &sCands.asCands, sCands.uAllocated);
	ZorFreeArray(psState, &sCands.asBlocks, sCands.uNumBlocks);
	return bInserted;
}

ZEL_BOOL PlaceOverlapChecks(ZOR_STATE *psState, const OVERLAP_CHECK_INFO *psTrigger,
                            const OVERLAP_CHECK_INFO *asFuncInfo)
{
	ZEL_BOOL bInserted = ZEL_FALSE;
	ZEL_BOOL bCoversExit = ZEL_FALSE;
	FUNC *psFirst = psState->psMainFirstFragment;
	if (psFirst != nullptr) {
		bInserted = InsertOverlapChecks(psState, psFirst, psTrigger, asFuncInfo, &bCoversExit);
	}
	FUNC *psLast = psState->psMainLastFragment;
	if (psLast != nullptr && psLast != psFirst && !bCoversExit) {
		ZEL_BOOL bLastCoversExit;
		if (InsertOverlapChecks(psState, psLast, psTrigger, asFuncInfo, &bLastCoversExit)) {
			bInserted = ZEL_TRUE;
		}
	}
	return bInserted;
}
