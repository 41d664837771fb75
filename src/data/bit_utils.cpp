/*
 * Finds the next set bit in a flat word array, converts between four-channel and byte masks, and
 * takes the greatest common divisor by repeated remainders.
 */
#include "data/bit_utils.h"

void BitItr_Next(BIT_ITERATOR *psItr)
{
	ZEL_UINT32 uWordCount = static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(psItr->uBitCount) + 31U) / 32U);
	ZEL_UINT32 uWord = psItr->uCurrent / 32U;
	if (uWord >= uWordCount) {
		psItr->uCurrent = uWordCount * 32U;
		return;
	}
	// Drops the bits below uCurrent: at 37, the mask for word 1 clears its bits 0 to 4.
	ZEL_UINT32 uBits = psItr->puArray[uWord] & (0xFFFFFFFFU << (psItr->uCurrent % 32U));
	for (;;) {
		if (uBits != 0) {
			psItr->uCurrent = uWord * 32U + static_cast<ZEL_UINT32>(__builtin_ctz(uBits));
			return;
		}
		uWord++;
		if (uWord >= uWordCount) {
			psItr->uCurrent = uWordCount * 32U;
			return;
		}
		uBits = psItr->puArray[uWord];
	}
}

ZEL_UINT32 ByteMaskToChanMask(ZEL_UINT32 uByteMask)
{
	ZEL_UINT32 uChanMask = 0;
	for (ZEL_UINT32 uByte = 0; uByte < 4U; uByte++) {
		// One set bit anywhere in a byte selects its channel, so 0x00010200 gives 0x6.
		if ((uByteMask >> (uByte * 8U)) & 0xFFU) {
			uChanMask |= 1U << uByte;
		}
	}
	return uChanMask;
}

ZEL_UINT32 ChanMaskToByteMask(ZEL_UINT32 uChanMask)
{
	ZEL_UINT32 uByteMask = 0;
	for (ZEL_UINT32 uChan = 0; uChan < 4U; uChan++) {
		if (uChanMask & (1U << uChan)) {
			uByteMask |= 0xFFU << (uChan * 8U);
		}
	}
	return uByteMask;
}

ZEL_UINT64 Gcd(ZEL_UINT64 uA, ZEL_UINT64 uB)
{
	while (uB != 0) {
		ZEL_UINT64 uRem = uA % uB;
		uA = uB;
		uB = uRem;
	}
	return uA;
}
