/*
 * Sorts the state's functions topologically over the call graph. Each function starts with its
 * number of call sites, and those with none are placed first. The result array doubles as the work
 * queue: the blocks of each placed function are scanned, and every call met lowers its callee's
 * count until, at zero, the callee is placed too. When the queue runs dry on a cycle, the first
 * unplaced function in list order is forced in. Callees-first order is the same array reversed.
 */
#include "cfg/call_order.h"

#include "base/pool_alloc.h"
#include "ir/inst_types.h"

FUNC **GetFuncsInCallOrder(ZOR_STATE *psState, ZEL_BOOL bCalleesFirst, ZEL_UINT32 *puCount)
{
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		// Labels index the per-function arrays below.
		ZOR_ASSERT(FUNC_FROM_LIST_ENTRY(psEntry)->uLabel < psState->uMaxLabel);
		uCount++;
	}
	*puCount = uCount;
	if (uCount == 0) {
		return nullptr;
	}
	FUNC **apsOrder = ZorAllocArray<FUNC *>(psState, uCount);
	// Per label: calls still to be met from callers not yet placed.
	ZEL_UINT32 *auWaiting = ZorAllocArray<ZEL_UINT32>(psState, psState->uMaxLabel);
	ZEL_UINT32 *auPlaced = ZorAllocBitArray(psState, psState->uMaxLabel);
	for (ZEL_UINT32 uLabel = 0; uLabel < psState->uMaxLabel; uLabel++) {
		auWaiting[uLabel] = 0;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
			auWaiting[psFunc->uLabel]++;
		}
	}
	// Callers first: a function is placed once every call of it has been met.
	ZEL_UINT32 uPlaced = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (auWaiting[psFunc->uLabel] == 0) {
			apsOrder[uPlaced++] = psFunc;
			SetBit(auPlaced, psFunc->uLabel, ZEL_TRUE);
		}
	}
	for (ZEL_UINT32 uNext = 0;; uNext++) {
		if (uNext == uPlaced) {
			// What is left calls itself round a cycle.
			for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr && uNext == uPlaced;
			     psEntry = psEntry->psNext) {
				FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
				if (!GetBit(auPlaced, psFunc->uLabel)) {
					apsOrder[uPlaced++] = psFunc;
					SetBit(auPlaced, psFunc->uLabel, ZEL_TRUE);
				}
			}
			// Nothing was left to force in, so every function is placed.
			if (uNext == uPlaced) {
				break;
			}
		}
		const CFG *psCfg = &apsOrder[uNext]->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			INST *psCall;
			if (!IsCall(psState, psCfg->apsAllBlocks[uBlock], &psCall)) {
				continue;
			}
			FUNC *psCallee = psCall->u.psCall->psTarget;
			// The call-site lists and the calls found in the blocks must agree, or the count would
			// drop below zero.
			ZOR_ASSERT(auWaiting[psCallee->uLabel] > 0);
			// A function forced in from a cycle can reach zero afterwards: one that calls itself
			// is placed at count 1, then its own call lowers it to 0. The bit keeps it from being
			// placed twice.
			if (--auWaiting[psCallee->uLabel] == 0 && !GetBit(auPlaced, psCallee->uLabel)) {
				apsOrder[uPlaced++] = psCallee;
				SetBit(auPlaced, psCallee->uLabel, ZEL_TRUE);
			}
		}
	}
	ZOR_ASSERT(uPlaced == uCount);
	if (bCalleesFirst) {
		// uCount is at least 1 here, so uCount - 1 cannot wrap.
		for (ZEL_UINT32 uLow = 0, uHigh = uCount - 1; uLow < uHigh; uLow++, uHigh--) {
			FUNC *psSwap = apsOrder[uLow];
			apsOrder[uLow] = apsOrder[uHigh];
			apsOrder[uHigh] = psSwap;
		}
	}
	ZorFreeArray(psState, &auWaiting, psState->uMaxLabel);
	ZorFree(psState, &auPlaced, ZorBitArraySize(psState->uMaxLabel));
	return apsOrder;
}
