// Hardware moves (IMOVHW): operand slots, the conversion word and the tables
// of conversions and element formats behind it.
#ifndef ZOR_IR_HW_MOVES_H
#define ZOR_IR_HW_MOVES_H

#include "ir/inst.h"

// Source 0 the conversion word, source 1 the index, source 2 unused, the data
// from source 3 on, one register each.
#define MOVHW_CONV_ARGINDEX 0U
#define MOVHW_INDEX_ARGINDEX 1U
#define MOVHW_UNUSED_ARGINDEX 2U
#define MOVHW_DATA_START_ARGINDEX 3U
#define MOVHW_MAX_BURST_COUNT 4U

// Conversion word: the format (an index of g_asConversion) in the low half,
// the swizzle in the high half, a nibble per register moved naming the
// element it takes.
#define MOVHW_CONV_FORMAT_COUNT 96U
#define DVQ_ZOR_MOV_CONV_FMT_FORMAT_MASK 0xFFFFU
#define MOVHW_CONV_SWIZZLE_SHIFT 16U
#define MOVHW_SWIZZLE_NIBBLE_BITS 4U
#define DVQ_ZOR_MOV_SWIZZLE_COMPONENT_MAX 3U

// The plain moves of 32, 16 and 8 bits.
#define MOVHW_CONV_FMT_MOV32 0U
#define MOVHW_CONV_FMT_MOV16 1U
#define MOVHW_CONV_FMT_MOV8 2U
#define MOVHW_CONV_FMT_LAST_PLAIN MOVHW_CONV_FMT_MOV8

// One conversion: what each side of the move holds, as element formats.
typedef struct MOVHW_CONVERSION_TAG {
	ZEL_UINT32 uMode;
	ZEL_UINT32 uReserved;
	ZEL_UINT32 eDestElemFormat;
	ZEL_UINT32 eSrcElemFormat;
} MOVHW_CONVERSION;

extern const MOVHW_CONVERSION g_asConversion[MOVHW_CONV_FORMAT_COUNT];

#define CONV_ELEM_FORMAT_COUNT 38U
// The element format of one plain 32-bit value: a side of this format
// unpacks into or packs from whole registers.
#define CONV_ELEM_FORMAT_DWORD 24U

typedef struct CONV_ELEMENT_FORMAT_TAG {
	ZEL_UINT32 uElementsPerReg;
	// Fields packed at widths that are not powers of two.
	ZEL_UINT32 bPackedField;
	// ZOR_UNDEF for packed fields.
	ZEL_UINT32 uElementWidth;
} CONV_ELEMENT_FORMAT;

extern const CONV_ELEMENT_FORMAT g_asConvElementFormat[CONV_ELEM_FORMAT_COUNT];

inline ZEL_UINT32 MakeMOVConvWord(ZEL_UINT32 eFormat, ZEL_UINT32 uSwizzle)
{
	return (eFormat & DVQ_ZOR_MOV_CONV_FMT_FORMAT_MASK) | (uSwizzle << MOVHW_CONV_SWIZZLE_SHIFT);
}

// Whether a move of format eConvFmt moves one element per register: the plain
// moves, and conversions between whole registers and a format of one element
// per register.
ZEL_BOOL IsSingleElementConversion(ZOR_STATE *psState, ZEL_UINT32 eConvFmt);

// Whether uConvWord is a conversion psInst (an IMOVHW) can encode: a known
// format and, for a conversion of several elements, the identity swizzle on
// the registers the move writes. Gives the format through peFormat.
ZEL_BOOL DecodeMOVConvWord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uConvWord, ZEL_UINT32 *peFormat);

#endif // ZOR_IR_HW_MOVES_H
