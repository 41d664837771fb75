/*
 * Clears bReinitBarrier on local-memory atomic barriers whose number no later barrier still waits
 * for. BarrierMask_Merge is the dataflow step that ORs the successors' masks into a block's
 * uBarrierLater. RemoveRedundantLMAtomBarriers then walks one block from its end and reads those
 * masks, so the dataflow has to be finished first.
 */
#include "opt/lm_atom_barriers.h"

#include "ir/inst_types.h"
#include "ir/reg_access.h"

#define BARRIER_LARGE_NUMBER_BIT 3U

ZEL_UINT32 BarrierNumberBit(ZEL_UINT32 uNumber)
{
	return uNumber <= 30U ? (1U << uNumber) : (1U << BARRIER_LARGE_NUMBER_BIT);
}

ZEL_BOOL BarrierMask_Merge(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                           ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData)
{
	(void)psState;
	(void)psDFG;
	(void)psBlock;
	(void)pvUserData;
	BARRIER_MASKS *psMasks = static_cast<BARRIER_MASKS *>(pvBlockData);
	ZEL_UINT32 uLater = psMasks->uBarrierLater;
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		const BARRIER_MASKS *psSucc = static_cast<const BARRIER_MASKS *>(apvInputData[uInput]);
		uLater |= psSucc->uBarrierGen | psSucc->uBarrierLater;
	}
	// Bits are added and not taken away, so the dataflow settles.
	if (uLater == psMasks->uBarrierLater) {
		return ZEL_FALSE;
	}
	psMasks->uBarrierLater = uLater;
	return ZEL_TRUE;
}

void RemoveRedundantLMAtomBarriers(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCtx)
{
	const LMATOM_BARRIER_CTX *psCtx = static_cast<const LMATOM_BARRIER_CTX *>(pvCtx);
	const BARRIER_MASKS *psMasks =
	    static_cast<const BARRIER_MASKS *>(DFG_GetBlockData(psState, psCtx->psProgData, psBlock));
	ZEL_UINT32 uGen = psMasks->uBarrierGen;
	ZEL_UINT32 uLater = psMasks->uBarrierLater;
	if (uGen == 0 || uLater == psCtx->uAllMask || (uGen & ~uLater) == 0) {
		return;
	}
	ZEL_UINT32 uSeen = 0;
	INST *psStoppedAt = nullptr;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		if (psInst->eOpcode != ILMATOM_BARRIER || !psInst->u.psLMAtom->bReinitBarrier) {
			continue;
		}
		if (IsSrcIndexed(psState, psInst, 0)) {
			psStoppedAt = psInst;
			break;
		}
		ZEL_UINT32 uNumber = psInst->asArg[0].uNumber;
		ZEL_UINT32 uBit = BarrierNumberBit(uNumber);
		// Number 40 shares bit 3 with number 3, so it marks the bit as seen but keeps its own
		// wait.
		if (uNumber <= 30U && (uSeen & uBit) == 0 && (uLater & uBit) == 0) {
			psInst->u.psLMAtom->bReinitBarrier = ZEL_FALSE;
		}
		uSeen |= uBit;
		if (uSeen == uGen) {
			return;
		}
	}
	// An indexed barrier has no known number, so it loses its wait only when nothing waits after
	// it.
	if (psStoppedAt != nullptr && uSeen == 0 && uLater == 0) {
		psStoppedAt->u.psLMAtom->bReinitBarrier = ZEL_FALSE;
	}
}
