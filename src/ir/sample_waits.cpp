#include "ir/sample_waits.h"

#include "ir/inst_types.h"

namespace {

// Word 16 of the sample record, which the encoder turns into the late wait;
// a new record has it set.
void ClearLateWait(INST *psInst) { psInst->u.psSmp->uWord16 = 0; }

ZEL_BOOL IsSample(const INST *psInst)
{
	return g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SMP ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL MaskHasFence(ZEL_UINT32 uMask, ZEL_UINT32 uFence)
{
	return (uFence < 32U && ((uMask >> uFence) & 1U) != 0U) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether psInst waits, in the way the pending sample's fence kind needs, on
// that fence.
ZEL_BOOL WaitsOnFence(const INST *psInst, const INST *psPending, ZEL_UINT32 eKind)
{
	if (psPending == nullptr || psPending->sSetFence.eType != eKind) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uMask = eKind == INST_SET_FENCE_STALL ? psInst->uStallFenceMask : psInst->uDeschedFenceMask;
	return MaskHasFence(uMask, psPending->sSetFence.uNum);
}

} // namespace

void ClearCoveredSampleIndices(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	ZOR_ASSERT(psBlock != nullptr);
	if (psBlock->psOwner != nullptr && psBlock->psOwner->psFunc == psState->psConstCalcProg) {
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			if (IsSample(psInst)) {
				ClearLateWait(psInst);
			}
		}
		return;
	}

	INST *psPending = nullptr;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		// A stall wait comes before the instruction issues, so the instruction
		// cannot stall on a fence it sets itself.
		if (WaitsOnFence(psInst, psPending, INST_SET_FENCE_STALL)) {
			ClearLateWait(psPending);
			psPending = nullptr;
		}
		// Samples the fence bookkeeping leaves out keep their wait and leave
		// the pending one alone.
		if (IsSample(psInst) && !GetInstFlag(psInst, INST_NOEMIT) && !GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS)) {
			ZEL_UINT32 eKind = psInst->sSetFence.eType;
			psPending = (eKind == INST_SET_FENCE_STALL || eKind == INST_SET_FENCE_DESCHED) ? psInst : nullptr;
		}
		// A deschedule wait follows the issue: a sample waiting on its own fence counts.
		if (WaitsOnFence(psInst, psPending, INST_SET_FENCE_DESCHED)) {
			ClearLateWait(psPending);
			psPending = nullptr;
		}
	}
}
