#include "cfg/overlap_checks.h"

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "ir/arg_precolour.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"

namespace {

// Special registers whose reads are pixel output state.
constexpr ZEL_UINT32 kOutputSpecialRegRanges[][2] = {{17, 24}, {38, 45}};

typedef struct OVERLAP_CHECK_POINT_TAG {
	CFG_POINT sPoint;
	OVERLAP_CHECK_INFO sRequirement;
	// The instruction that asked for the check: the check takes its source position.
	const INST *psSrcPosInst;
	ZOR_LIST_ENTRY sListEntry;
} OVERLAP_CHECK_POINT;

#define OVERLAP_CHECK_POINT_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, OVERLAP_CHECK_POINT, sListEntry)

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

void FreeCheckPoint(ZOR_STATE *psState, OVERLAP_CHECK_POINT *psCheckPoint)
{
	ZorFree(psState, &psCheckPoint, static_cast<ZEL_UINT32>(sizeof(OVERLAP_CHECK_POINT)));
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

// Adds a check at psPoint unless an earlier dominating one covers it, and
// drops the checks it dominates and covers.
void AddCheckPoint(ZOR_STATE *psState, ZOR_LIST *psCheckList, const CFG_POINT *psPoint,
                   const OVERLAP_CHECK_INFO *psRequirement, const INST *psSrcPosInst)
{
	ZOR_LIST_ENTRY *psNextEntry;
	for (ZOR_LIST_ENTRY *psEntry = psCheckList->psHead; psEntry != nullptr; psEntry = psNextEntry) {
		psNextEntry = psEntry->psNext;
		OVERLAP_CHECK_POINT *psCheckPoint = OVERLAP_CHECK_POINT_FROM_ENTRY(psEntry);
		if (PointDominates(psState, &psCheckPoint->sPoint, psPoint) &&
		    OverlapCheckCovers(&psCheckPoint->sRequirement, psRequirement)) {
			return;
		}
		if (PointDominates(psState, psPoint, &psCheckPoint->sPoint) &&
		    OverlapCheckCovers(psRequirement, &psCheckPoint->sRequirement)) {
			ZOR_ASSERT_TEXT(IsEntryInList(psCheckList, &psCheckPoint->sListEntry),
			                "IsEntryInList(psCheckList, &psCheckPoint->sListEntry)");
			RemoveFromListFixItrs(psCheckList, &psCheckPoint->sListEntry);
			FreeCheckPoint(psState, psCheckPoint);
		}
	}
	OVERLAP_CHECK_POINT *psCheckPoint = ZorAllocType<OVERLAP_CHECK_POINT>(psState);
	ZOR_ASSERT_TEXT(psCheckPoint != nullptr, "psCheckPoint");
	psCheckPoint->sPoint = *psPoint;
	psCheckPoint->sRequirement = *psRequirement;
	psCheckPoint->psSrcPosInst = psSrcPosInst;
	psCheckPoint->sListEntry.psPrev = nullptr;
	psCheckPoint->sListEntry.psNext = nullptr;
	AppendToListFixItrs(psCheckList, &psCheckPoint->sListEntry);
}

void InsertCheckInst(ZOR_STATE *psState, const OVERLAP_CHECK_POINT *psCheckPoint)
{
	INST *psCheck = AllocateInst(psState, psCheckPoint->psSrcPosInst);
	SetOpcodeAndDestCount(psState, psCheck, ICTRL147, 0);
	CTRLMARK_PARAMS *psParams = psCheck->u.psCtrlMark;
	psParams->uWord0 = psCheckPoint->sRequirement.bWaitISP;
	psParams->uWord1 = psCheckPoint->sRequirement.bWaitPS;
	psParams->uWord2 = psCheckPoint->sRequirement.bWaitPSUMask;
	psParams->uWord3 = psCheckPoint->sRequirement.uPSUMask;
	InsertInstBeforePoint(psState, &psCheckPoint->sPoint, psCheck);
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

	ZOR_LIST sCheckList = {};
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			OVERLAP_CHECK_INFO sNeeds;
			GetInstOverlapCheckInfo(psState, psInst, asFuncInfo, &sNeeds);
			OVERLAP_CHECK_INFO sRequirement = {};
			sRequirement.bWaitISP = (psTrigger->bWaitISP && sNeeds.bWaitISP) ? 1U : 0U;
			sRequirement.bWaitPS =
			    ((psTrigger->bWaitPS && sNeeds.bWaitPS) || (psTrigger->bWaitPSUMask && sNeeds.bWaitPSUMask)) ? 1U : 0U;
			if (IsEmptyRequirement(&sRequirement)) {
				continue;
			}
			CFG_POINT sPoint;
			GetCandidatePoint(psState, psBlock, psInst, &sPoint);
			AddCheckPoint(psState, &sCheckList, &sPoint, &sRequirement, psInst);
		}
	}
	if (sCheckList.psHead == nullptr) {
		return ZEL_FALSE;
	}

	// Asked before any insertion: a check placed in a call block moves into a
	// block of its own, which leaves the dominators stale.
	CFG_POINT sExitEnd = {psCfg->psExit, CFG_POINT_TYPE_END, nullptr, 0};
	for (ZOR_LIST_ENTRY *psEntry = sCheckList.psHead; psEntry != nullptr && psCfg->psExit != nullptr;
	     psEntry = psEntry->psNext) {
		if (PointDominates(psState, &OVERLAP_CHECK_POINT_FROM_ENTRY(psEntry)->sPoint, &sExitEnd)) {
			*pbCoversExit = ZEL_TRUE;
		}
	}
	while (sCheckList.psHead != nullptr) {
		OVERLAP_CHECK_POINT *psCheckPoint = OVERLAP_CHECK_POINT_FROM_ENTRY(sCheckList.psHead);
		InsertCheckInst(psState, psCheckPoint);
		RemoveFromListFixItrs(&sCheckList, &psCheckPoint->sListEntry);
		FreeCheckPoint(psState, psCheckPoint);
	}
	return ZEL_TRUE;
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
