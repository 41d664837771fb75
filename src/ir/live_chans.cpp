#include "ir/live_chans.h"

// Without per-opcode byte liveness every byte counts as read. That keeps
// every value that might be needed: dead-code elimination may leave code in
// place, but never removes code that is read.
ZEL_UINT32 GetLiveChansInOldDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	return psInst->apsOldDest[uDestIdx] != nullptr ? 15U : 0U;
}

ZEL_UINT32 GetLiveChansInArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(uArg < psInst->uArgumentCount);
	return 15U;
}
