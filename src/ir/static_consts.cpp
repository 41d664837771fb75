/*
 * Looks up one constant channel in the table the state may carry; an unknown value gives false and
 * leaves *puValue alone.
 */
#include "ir/static_consts.h"

ZEL_BOOL GetStaticConstValue(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 uChan, ZEL_UINT32 *puValue)
{
	const TALVERN_STATIC_CONSTS *psConsts = psState->psStaticConsts;
	ZEL_UINT64 uSlot = 4ULL * uNum + uChan;
	if (psConsts == nullptr || psConsts->puKnown == nullptr || psConsts->puValues == nullptr ||
	    uSlot >= psConsts->uChannelCount) {
		return ZEL_FALSE;
	}
	// Slot 37 is bit 5 of word 1.
	if (((psConsts->puKnown[uSlot / 32] >> (uSlot % 32)) & 1U) == 0) {
		return ZEL_FALSE;
	}
	*puValue = psConsts->puValues[uSlot];
	return ZEL_TRUE;
}
