#include "ir/pack_format.h"

#define NONE PACK_FORMAT_NO_CHANNEL

const PACK_FORMAT_DESC g_asPackFormatDesc[TV_PCK_FORMAT_COUNT] = {
    /* TV_PCK_FORMAT_U8888 */ {"U8888", 4, {8, 8, 8, 8}, 1, 0},
    /* TV_PCK_FORMAT_S8888 */ {"S8888", 4, {8, 8, 8, 8}, 1, 1},
    /* TV_PCK_FORMAT_U1616 */ {"U1616", 2, {16, 16, 16, 16}, 1, 0},
    /* TV_PCK_FORMAT_S1616 */ {"S1616", 2, {16, 16, 16, 16}, 1, 1},
    /* TV_PCK_FORMAT_U32 */ {"U32", 1, {32, 32, 32, 32}, 1, 0},
    /* TV_PCK_FORMAT_S32 */ {"S32", 1, {32, 32, 32, 32}, 1, 1},
    /* TV_PCK_FORMAT_U1010102 */ {"U1010102", 4, {10, 10, 10, 2}, 1, 0},
    /* TV_PCK_FORMAT_S1010102 */ {"S1010102", 4, {10, 10, 10, 2}, 1, 1},
    /* TV_PCK_FORMAT_F111110 */ {"F111110", 4, {11, 11, 10, NONE}, 0, 0},
    /* TV_PCK_FORMAT_F16F16 */ {"F16F16", 2, {16, 16, 16, 16}, 0, 0},
    /* TV_PCK_FORMAT_F32 */ {"F32", 1, {32, 32, 32, 32}, 0, 0},
    /* TV_PCK_FORMAT_COVMASK */ {"covmask", 1, {NONE, NONE, NONE, NONE}, 0, 0},
    /* TV_PCK_FORMAT_D24S8 */ {"D24S8", 2, {8, 24, NONE, NONE}, 0, 0},
    /* TV_PCK_FORMAT_S8D24 */ {"S8D24", 2, {24, 8, NONE, NONE}, 0, 0},
    /* TV_PCK_FORMAT_RESERVED */ {"reserved", -1, {NONE, NONE, NONE, NONE}, 0, 0},
};

// By format and column: a (word 2 zero, word 3 one), b (word 2 zero), c
// (word 2 non-zero, word 3 one), d (word 2 non-zero).
#define NO PACK_NO_CONVERSION
static const ZEL_UINT32 g_aauPackConversion[TV_PCK_FORMAT_RESERVED][4] = {
    /* U8888 */ {54, 53, NO, 59},
    /* S8888 */ {32, 31, NO, 41},
    /* U1616 */ {48, 47, NO, 57},
    /* S1616 */ {26, 25, NO, 39},
    /* U32 */ {50, 49, NO, NO},
    /* S32 */ {30, 29, NO, NO},
    /* U1010102 */ {44, 43, NO, 55},
    /* S1010102 */ {22, 21, NO, 37},
    /* F111110 */ {13, 12, NO, NO},
    /* F16F16 */ {15, 14, NO, NO},
    /* F32 */ {0, 0, NO, NO},
    /* covmask */ {9, 9, NO, NO},
    /* D24S8 */ {11, 10, NO, NO},
    /* S8D24 */ {36, 35, NO, NO},
};
#undef NO

ZEL_UINT32 GetPackConversionFormat(ZEL_UINT32 eFormat, ZEL_UINT32 uParam2, ZEL_UINT32 uParam3)
{
	if (eFormat >= TV_PCK_FORMAT_RESERVED) {
		return PACK_NO_CONVERSION;
	}
	ZEL_UINT32 uColumn = (uParam2 != 0U ? 2U : 0U) + (uParam3 == 1U ? 0U : 1U);
	return g_aauPackConversion[eFormat][uColumn];
}
