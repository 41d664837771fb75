/*
 * Describes the conversions a hardware move can apply and decides whether a conversion word can be
 * encoded. A format number picks a row of g_asConversion, and the last two columns of that row
 * index g_asConvElementFormat, which tells how many elements a register of that side holds.
 * DecodeMOVConvWord splits the word, refuses unknown formats and asks IsSingleElementConversion
 * whether the swizzle has to be checked. Both tables are constant and the queries change no state,
 * so they may be called in any order.
 */
#include "ir/hw_moves.h"

#include "ir/inst_types.h"

// The two counts are separate constants. If they drifted apart, a format valid by one count could
// index beyond a table sized by the other, so the build stops instead.
static_assert(MOVHW_CONV_FORMAT_COUNT == ISA_CONV_FMT_ECOUNT, "one count of conversion formats");

// {mode, 0, destination element format, source element format}.
const MOVHW_CONVERSION g_asConversion[MOVHW_CONV_FORMAT_COUNT] = {
    /* 0 */ {0, 0, 0, 0},   /* 1 */ {0, 0, 0, 0},   /* 2 */ {0, 0, 0, 0},   /* 3 */ {1, 0, 24, 7},
    /* 4 */ {2, 0, 24, 7},  /* 5 */ {0, 0, 24, 3},  /* 6 */ {0, 0, 24, 37}, /* 7 */ {1, 0, 30, 24},
    /* 8 */ {2, 0, 30, 24}, /* 9 */ {1, 0, 0, 0},   /* 10 */ {1, 0, 7, 24}, /* 11 */ {2, 0, 7, 24},
    /* 12 */ {1, 0, 3, 24}, /* 13 */ {2, 0, 3, 24}, /* 14 */ {1, 0, 37, 24}, /* 15 */ {2, 0, 37, 24},
    /* 16 */ {0, 0, 25, 0}, /* 17 */ {1, 0, 19, 24}, /* 18 */ {2, 0, 19, 24}, /* 19 */ {1, 0, 29, 24},
    /* 20 */ {2, 0, 29, 24}, /* 21 */ {1, 0, 16, 24}, /* 22 */ {2, 0, 16, 24}, /* 23 */ {1, 0, 11, 24},
    /* 24 */ {2, 0, 11, 24}, /* 25 */ {1, 0, 6, 24}, /* 26 */ {2, 0, 6, 24},  /* 27 */ {1, 0, 14, 24},
    /* 28 */ {2, 0, 14, 24}, /* 29 */ {1, 0, 22, 24}, /* 30 */ {2, 0, 22, 24}, /* 31 */ {1, 0, 36, 24},
    /* 32 */ {2, 0, 36, 24}, /* 33 */ {1, 0, 5, 24}, /* 34 */ {2, 0, 5, 24},  /* 35 */ {1, 0, 28, 24},
    /* 36 */ {2, 0, 28, 24}, /* 37 */ {1, 0, 33, 24}, /* 38 */ {1, 0, 4, 24}, /* 39 */ {1, 0, 27, 24},
    /* 40 */ {1, 0, 26, 24}, /* 41 */ {1, 0, 35, 24}, /* 42 */ {1, 0, 10, 24}, /* 43 */ {1, 0, 15, 24},
    /* 44 */ {2, 0, 15, 24}, /* 45 */ {1, 0, 21, 24}, /* 46 */ {2, 0, 21, 24}, /* 47 */ {1, 0, 1, 24},
    /* 48 */ {2, 0, 1, 24}, /* 49 */ {1, 0, 13, 24}, /* 50 */ {2, 0, 13, 24}, /* 51 */ {1, 0, 8, 24},
    /* 52 */ {2, 0, 8, 24}, /* 53 */ {1, 0, 32, 24}, /* 54 */ {2, 0, 32, 24}, /* 55 */ {1, 0, 31, 24},
    /* 56 */ {1, 0, 34, 24}, /* 57 */ {1, 0, 18, 24}, /* 58 */ {1, 0, 9, 24},  /* 59 */ {1, 0, 12, 24},
    /* 60 */ {0, 0, 24, 19}, /* 61 */ {0, 0, 24, 29}, /* 62 */ {0, 0, 24, 16}, /* 63 */ {0, 0, 24, 11},
    /* 64 */ {0, 0, 24, 6}, /* 65 */ {0, 0, 24, 14}, /* 66 */ {1, 0, 24, 22}, /* 67 */ {2, 0, 24, 22},
    /* 68 */ {0, 0, 6, 22}, /* 69 */ {0, 0, 36, 22}, /* 70 */ {0, 0, 24, 36}, /* 71 */ {0, 0, 24, 5},
    /* 72 */ {1, 0, 24, 28}, /* 73 */ {2, 0, 24, 28}, /* 74 */ {0, 0, 24, 33}, /* 75 */ {0, 0, 24, 4},
    /* 76 */ {0, 0, 24, 27}, /* 77 */ {0, 0, 24, 26}, /* 78 */ {0, 0, 24, 35}, /* 79 */ {0, 0, 24, 10},
    /* 80 */ {0, 0, 24, 15}, /* 81 */ {0, 0, 24, 21}, /* 82 */ {0, 0, 24, 1}, /* 83 */ {0, 0, 24, 17},
    /* 84 */ {1, 0, 24, 13}, /* 85 */ {2, 0, 24, 13}, /* 86 */ {0, 0, 15, 13}, /* 87 */ {0, 0, 1, 13},
    /* 88 */ {0, 0, 32, 13}, /* 89 */ {0, 0, 24, 8}, /* 90 */ {0, 0, 24, 32}, /* 91 */ {0, 0, 24, 31},
    /* 92 */ {0, 0, 24, 34}, /* 93 */ {0, 0, 24, 18}, /* 94 */ {0, 0, 24, 9},  /* 95 */ {0, 0, 24, 12},
};

// A packed element has no single width, so test the flag in the second column before using the
// third.
#define PACKED ZOR_UNDEF

// {elements per register, packed-field flag, element width in bits}.
const CONV_ELEMENT_FORMAT g_asConvElementFormat[CONV_ELEM_FORMAT_COUNT] = {
    /* 0 */ {0, 0, 0},       /* 1 */ {2, 0, 16},      /* 2 */ {3, 1, PACKED},  /* 3 */ {3, 1, PACKED},
    /* 4 */ {3, 1, PACKED},  /* 5 */ {4, 0, 8},       /* 6 */ {2, 0, 16},      /* 7 */ {2, 1, PACKED},
    /* 8 */ {6, 1, PACKED},  /* 9 */ {6, 1, PACKED},  /* 10 */ {4, 0, 8},      /* 11 */ {3, 1, PACKED},
    /* 12 */ {4, 0, 8},      /* 13 */ {1, 0, 32},     /* 14 */ {2, 0, 16},     /* 15 */ {4, 1, PACKED},
    /* 16 */ {4, 1, PACKED}, /* 17 */ {3, 1, PACKED}, /* 18 */ {2, 0, 16},     /* 19 */ {2, 0, 16},
    /* 20 */ {0, 0, 0},      /* 21 */ {3, 1, PACKED}, /* 22 */ {1, 0, 32},     /* 23 */ {0, 0, 0},
    /* 24 */ {1, 0, 32},     /* 25 */ {1, 0, 32},     /* 26 */ {2, 0, 16},     /* 27 */ {2, 0, 16},
    /* 28 */ {2, 1, PACKED}, /* 29 */ {4, 0, 8},      /* 30 */ {3, 1, PACKED}, /* 31 */ {4, 1, PACKED},
    /* 32 */ {4, 0, 8},      /* 33 */ {4, 1, PACKED}, /* 34 */ {3, 1, PACKED}, /* 35 */ {4, 0, 8},
    /* 36 */ {4, 0, 8},      /* 37 */ {2, 0, 16},
};

#undef PACKED

// One side has to be the plain 32-bit format; the element count of the other side then decides.
// Format 84 has the row {1, 0, 24, 13}: element format 13 has one element per register, so the
// answer is true. Format 5 has {0, 0, 24, 3}: element format 3 has three, so the answer is false.
ZEL_BOOL IsSingleElementConversion(ZOR_STATE *psState, ZEL_UINT32 eConvFmt)
{
	ZOR_ASSERT(eConvFmt < MOVHW_CONV_FORMAT_COUNT);
	// The rows of the plain moves are all zero, which matches the 32-bit element format on neither
	// side. The table path would answer false for them, so they are settled first.
	if (eConvFmt <= MOVHW_CONV_FMT_LAST_PLAIN) {
		return ZEL_TRUE;
	}
	const MOVHW_CONVERSION *psConv = &g_asConversion[eConvFmt];
	ZEL_UINT32 eOtherSide;
	if (psConv->eDestElemFormat == CONV_ELEM_FORMAT_DWORD) {
		eOtherSide = psConv->eSrcElemFormat;
	} else if (psConv->eSrcElemFormat == CONV_ELEM_FORMAT_DWORD) {
		eOtherSide = psConv->eDestElemFormat;
	} else {
		// With no plain 32-bit side the swizzle must be checked, even if one side has a single
		// element per register, as in format 68, which goes from 22 to 6.
		return ZEL_FALSE;
	}
	ZOR_ASSERT(eOtherSide < CONV_ELEM_FORMAT_COUNT);
	return g_asConvElementFormat[eOtherSide].uElementsPerReg == 1 ? ZEL_TRUE : ZEL_FALSE;
}

// On a false return *peFormat is left untouched. peFormat may be null when only the answer
// matters.
ZEL_BOOL DecodeMOVConvWord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uConvWord, ZEL_UINT32 *peFormat)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVHW);
	ZEL_UINT32 eFormat = uConvWord & DVQ_ZOR_MOV_CONV_FMT_FORMAT_MASK;
	ZEL_UINT32 uSwizzle = uConvWord >> MOVHW_CONV_SWIZZLE_SHIFT;
	if (eFormat >= MOVHW_CONV_FORMAT_COUNT) {
		return ZEL_FALSE;
	}
	if (IsSingleElementConversion(psState, eFormat)) {
		// With one element per register there is nothing to select, so a swizzle here is a
		// caller's error and not a reason to refuse the word.
		ZOR_ASSERT(uSwizzle == 0);
	} else {
		// Only the nibbles of registers actually moved are compared: a burst of 2 gives 8 bits and
		// the mask 0xFF, and higher nibbles are ignored. The product is 64 bits wide so that it
		// cannot wrap, and the clamp at 32 keeps the shift below the width of its operand.
		ZEL_UINT64 uBits = static_cast<ZEL_UINT64>(MOVHW_SWIZZLE_NIBBLE_BITS) * psInst->u.psMovHw->uBurstCount;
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
