/*
 * Reads an integer constant out of a source: the 32-bit word is narrowed and sign-extended first,
 * and the source's modifier is applied afterwards to a 64-bit copy. Both readers return false,
 * with the output unwritten, when the source holds no constant.
 */
#include "ir/int_const.h"

#include "ir/inst_query.h"
#include "ir/srcmod.h"

ZEL_BOOL GetIntConstantWithWidth(ZOR_STATE *psState, const ARG *psArg, ZEL_BOOL bSigned, ZEL_UINT32 uBitWidth,
                                 ZEL_UINT32 *puValue)
{
	ZEL_UINT32 uValue;
	if (!IsImmediateSrc(psState, psArg, &uValue)) {
		return ZEL_FALSE;
	}
	// Widths of 0 or 32 and above keep the whole word. Signed 0x1FF at width 8 becomes 0xFF, then
	// 0xFFFFFFFF.
	if (uBitWidth > 0 && uBitWidth < 32) {
		ZEL_UINT32 uMask = (1U << uBitWidth) - 1U;
		uValue &= uMask;
		if (bSigned && (uValue & (1U << (uBitWidth - 1U))) != 0) {
			uValue |= ~uMask;
		}
	}
	*puValue = uValue;
	return ZEL_TRUE;
}

ZEL_BOOL GetIntConstantSource(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_BOOL bSigned,
                              ZEL_UINT32 uBitWidth, ZEL_INT64 *piValue)
{
	ZOR_ASSERT(uSrc < GetArgumentCount(psInst));
	ZEL_UINT32 uValue;
	if (!GetIntConstantWithWidth(psState, &psInst->asArg[uSrc], bSigned, uBitWidth, &uValue)) {
		return ZEL_FALSE;
	}
	const SRC_MOD *psSrcMod = GetSourceModifier(psState, psInst, uSrc);
	ZOR_ASSERT(psSrcMod != NULL);
	ZOR_ASSERT(!psSrcMod->bFlr);

	ZEL_INT64 iValue = bSigned ? static_cast<ZEL_INT64>(static_cast<ZEL_INT32>(uValue)) : static_cast<ZEL_INT64>(uValue);
	if (psSrcMod->bAbsolute && bSigned && iValue < 0) {
		iValue = -iValue;
	}
	if (psSrcMod->bNegate) {
		iValue = -iValue;
	}
	*piValue = iValue;
	return ZEL_TRUE;
}
