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
