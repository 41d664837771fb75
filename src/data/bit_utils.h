// Iteration over flat bit arrays, channel/byte mask conversions and the
// greatest common divisor.
#ifndef ZOR_DATA_BIT_UTILS_H
#define ZOR_DATA_BIT_UTILS_H

#include "api/talvern.h"

typedef struct BIT_ITERATOR_TAG {
	const ZEL_UINT32 *puArray;
	ZEL_UINT32 uBitCount;
	ZEL_UINT32 uCurrent;
} BIT_ITERATOR;

// Moves uCurrent to the first set bit at or after it; at the end it becomes
// the bit count rounded up to a whole word.
void BitItr_Next(BIT_ITERATOR *psItr);

ZEL_UINT32 ByteMaskToChanMask(ZEL_UINT32 uByteMask);
ZEL_UINT32 ChanMaskToByteMask(ZEL_UINT32 uChanMask);

// Gcd(a, 0) is a.
ZEL_UINT64 Gcd(ZEL_UINT64 uA, ZEL_UINT64 uB);

inline ZEL_BOOL GetBit(const ZEL_UINT32 *puArray, ZEL_UINT32 uBit)
{
	return (puArray[uBit / 32U] >> (uBit % 32U)) & 1U;
}

inline void SetBit(ZEL_UINT32 *puArray, ZEL_UINT32 uBit, ZEL_BOOL bValue)
{
	if (bValue) {
		puArray[uBit / 32U] |= 1U << (uBit % 32U);
	} else {
		puArray[uBit / 32U] &= ~(1U << (uBit % 32U));
	}
}

#endif // ZOR_DATA_BIT_UTILS_H
