#include "ir/hw_moves.h"

#include "ir/inst_types.h"

// Formats 0 to 2 move one plain 32-, 16- or 8-bit element. The element counts
// of the other formats come with the conversion table, which is not built
// yet; until then they count as moves of several elements.
// Stand-in: the element counts of the move-conversion table
static ZEL_BOOL IsSingleElementConversion(ZOR_STATE *psState, ZEL_UINT32 eConvFmt)
{
	ZOR_ASSERT(eConvFmt < MOVHW_CONV_FORMAT_COUNT);
	return eConvFmt <= 2 ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL DecodeMOVConvWord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uConvWord, ZEL_UINT32 *peFormat)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVHW);
	ZEL_UINT32 eFormat = uConvWord & 0xFFFFU;
	ZEL_UINT32 uSwizzle = uConvWord >> 16;
	if (eFormat >= MOVHW_CONV_FORMAT_COUNT) {
		return ZEL_FALSE;
	}
	if (IsSingleElementConversion(psState, eFormat)) {
		ZOR_ASSERT(uSwizzle == 0);
	} else {
		ZEL_UINT64 uBits = 4ULL * psInst->u.psMovHw->uBurstCount;
		ZEL_UINT32 uMask = uBits >= 32 ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>((1ULL << uBits) - 1U);
		if ((uSwizzle & uMask) != (MOVHW_SWIZZLE_IDENTITY & uMask)) {
			return ZEL_FALSE;
		}
	}
	if (peFormat != nullptr) {
		*peFormat = eFormat;
	}
	return ZEL_TRUE;
}
