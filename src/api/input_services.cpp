// Small services over the input language: opcode descriptors, instruction
// initialisation, pixel-blend words and pack-format words.
#include <cstddef>
#include <cstring>

#include "api/talvern.h"
#include "frontend/input_program.h"

extern "C" TALVERN_EXPORT const INPUT_INST_DESC *QXRTalvernGetInputInstDesc(ZEL_INT32 eOpCode)
{
	// Read as unsigned so that -1, the opcode of a fresh instruction, is out of range.
	if (static_cast<ZEL_UINT32>(eOpCode) >= TVOP_MAXIMUM) {
		return nullptr;
	}
	// The row belongs to the shared table, whose order must follow the TVOP values; callers must
	// not free it.
	return &g_asInputInstDesc[eOpCode];
}

extern "C" TALVERN_EXPORT void QXRTalvernInitInst(void *pvReserved, INPUT_INST *psInst)
{
	(void)pvReserved;
	if (psInst == nullptr) {
		return;
	}
	std::memset(psInst, 0, sizeof(*psInst));
	// Zero is TVOP_ADD, so a merely cleared record would pass for an addition. This has to follow
	// the clear, which would wipe it.
	psInst->eOpCode = -1;
}

namespace {

// Bit positions of the blend word's fields, in the order of TALVERN_PIXEL_BLEND.
enum : ZEL_UINT32 {
	BLEND_COLOUR_OP_SHIFT = 0,
	BLEND_ALPHA_OP_SHIFT = 3,
	BLEND_FIRST_FACTOR_SHIFT = 6,
	// A factor is a 3-bit type with its complement bit above, so factor n starts at bit 6 + 4n: 6,
	// 10, 14 and 18, the last ending at bit 21.
	BLEND_FACTOR_STRIDE = 4,
	BLEND_OP_MASK = 0x7,
	BLEND_FACTOR_TYPE_MASK = 0x7,
	BLEND_COMPLEMENT_SHIFT = 3,
	BLEND_DEST_ALPHA_COMPLEMENT_BIT = 21,
};

// uIndex is 0 for source colour, 1 for source alpha, 2 for destination colour and 3 for
// destination alpha; the encoder must use the same order.
TALVERN_BLEND_FACTOR DecodeBlendFactor(ZEL_UINT32 uBlendWord, ZEL_UINT32 uIndex)
{
	ZEL_UINT32 uField = uBlendWord >> (BLEND_FIRST_FACTOR_SHIFT + BLEND_FACTOR_STRIDE * uIndex);
	return TALVERN_BLEND_FACTOR{uField & BLEND_FACTOR_TYPE_MASK, (uField >> BLEND_COMPLEMENT_SHIFT) & 1U};
}

// Inverse of DecodeBlendFactor for values within the field widths. Type 2 with complement at index
// 1 gives 2 | 8 = 0xA, shifted left by 10 to 0x2800. Only bit 0 of bComplement counts, so 2 would
// be stored as 0.
ZEL_UINT32 EncodeBlendFactor(const TALVERN_BLEND_FACTOR &sFactor, ZEL_UINT32 uIndex)
{
	ZEL_UINT32 uField = (sFactor.eType & BLEND_FACTOR_TYPE_MASK) | ((sFactor.bComplement & 1U) << BLEND_COMPLEMENT_SHIFT);
	return uField << (BLEND_FIRST_FACTOR_SHIFT + BLEND_FACTOR_STRIDE * uIndex);
}

} // namespace

// psBlend may be null when just the returned bit is wanted. Bits 22 and up are ignored, so
// decoding and encoding again drops them.
extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernDecodePixelBlend(ZEL_UINT32 uBlendWord, TALVERN_PIXEL_BLEND *psBlend)
{
	if (psBlend != nullptr) {
		psBlend->eColourOp = (uBlendWord >> BLEND_COLOUR_OP_SHIFT) & BLEND_OP_MASK;
		psBlend->eAlphaOp = (uBlendWord >> BLEND_ALPHA_OP_SHIFT) & BLEND_OP_MASK;
		psBlend->sSrcColourFactor = DecodeBlendFactor(uBlendWord, 0);
		psBlend->sSrcAlphaFactor = DecodeBlendFactor(uBlendWord, 1);
		psBlend->sDestColourFactor = DecodeBlendFactor(uBlendWord, 2);
		psBlend->sDestAlphaFactor = DecodeBlendFactor(uBlendWord, 3);
	}
	// Bit 21 is 6 + 4 * 3 + 3, the same flag that sDestAlphaFactor.bComplement receives.
	return (uBlendWord >> BLEND_DEST_ALPHA_COMPLEMENT_BIT) & 1U;
}

extern "C" TALVERN_EXPORT INPUT_REGISTER *QXRTalvernEncodePixelBlendParams(INPUT_REGISTER *psReg,
                                                                           const TALVERN_PIXEL_BLEND *psBlend)
{
	if (psReg == nullptr || psBlend == nullptr) {
		return nullptr;
	}
	// Masked, so that an out-of-range value cannot spill into its neighbour's field.
	ZEL_UINT32 uWord = ((psBlend->eColourOp & BLEND_OP_MASK) << BLEND_COLOUR_OP_SHIFT) |
	                   ((psBlend->eAlphaOp & BLEND_OP_MASK) << BLEND_ALPHA_OP_SHIFT) |
	                   EncodeBlendFactor(psBlend->sSrcColourFactor, 0) | EncodeBlendFactor(psBlend->sSrcAlphaFactor, 1) |
	                   EncodeBlendFactor(psBlend->sDestColourFactor, 2) | EncodeBlendFactor(psBlend->sDestAlphaFactor, 3);
	// Clearing first leaves the operand without modifier or relative index; a null argument has
	// already returned with psReg untouched.
	std::memset(psReg, 0, sizeof(*psReg));
	psReg->uNum = uWord;
	psReg->eType = TVREG_TYPE_IMMEDIATE;
	psReg->u.uSwiz = TVREG_SWIZ_NONE;
	return psReg;
}

namespace {

constexpr ZEL_UINT32 PACK_ORDER_IDENTITY = 0x3210;
constexpr ZEL_UINT32 PACK_ORDER_PIXEL_FORMAT_90 = 0x3012;
constexpr ZEL_UINT32 PACK_NONE = 0xFFFFFFFF;
constexpr ZEL_UINT32 KIND0_FIRST_PIXEL_FORMAT = 2;

// Kind 0: the format code by pixel format - 2, for pixel formats 2 to 170; -1 is none.
const ZEL_INT8 g_aiKind0PackFormat[] = {
	0x00, 0x31, 0x1D, -1, 0x00, 0x31, 0x1D, -1, 0x0F, 0x39, // 2-11
	0x2F, 0x27, 0x19, 0x0F, -1, 0x00, 0x31, 0x1D, -1, -1, // 12-21
	-1, -1, -1, 0x37, 0x2B, 0x0D, -1, -1, -1, -1, // 22-31
	0x3B, -1, 0x35, 0x29, 0x1F, -1, -1, -1, -1, -1, // 32-41
	-1, -1, -1, -1, 0x0F, 0x39, 0x2F, 0x27, 0x19, -1, // 42-51
	-1, 0x00, 0x31, 0x1D, -1, -1, -1, -1, -1, -1, // 52-61
	-1, 0x3B, -1, 0x35, 0x29, 0x1F, -1, 0x0F, -1, -1, // 62-71
	0x39, 0x2F, 0x27, 0x19, -1, 0x3B, -1, 0x35, 0x29, 0x1F, // 72-81
	-1, -1, -1, -1, 0x33, -1, -1, -1, 0x3B, -1, // 82-91
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 92-101
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 102-111
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 112-121
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 122-131
	-1, -1, -1, -1, -1, -1, -1, 0x3B, 0x39, -1, // 132-141
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 142-151
	-1, -1, -1, -1, 0x0F, 0x00, -1, -1, -1, -1, // 152-161
	-1, 0x3B, -1, 0x1F, 0x35, 0x29, 0x19, -1, 0x2F, // 162-170
};
// 170 - 2 + 1 = 169. Entries are found by position, so a dropped or extra one would shift every
// later format; this stops the build in that case.
static_assert(sizeof(g_aiKind0PackFormat) == 169, "pixel formats 2 to 170");

struct PIX_PACK_FORMAT {
	ZEL_UINT32 ePixelFormat;
	ZEL_UINT32 uFormatCode;
};

const PIX_PACK_FORMAT g_asKind4PackFormat[] = {
	{4, 0x00}, {8, 0x00}, {14, 0x44}, {19, 0x00}, {36, 0x45}, {50, 0x44},
	{55, 0x00}, {67, 0x45}, {75, 0x44}, {81, 0x45}, {165, 0x45}, {168, 0x44},
};

const PIX_PACK_FORMAT g_asKind5PackFormat[] = {
	{3, 0x00}, {7, 0x00}, {12, 0x57}, {18, 0x00}, {26, 0x56}, {34, 0x58}, {48, 0x57},
	{54, 0x00}, {65, 0x58}, {73, 0x57}, {79, 0x58}, {166, 0x58}, {170, 0x57},
};

// Linear search for the sparse kinds, always with the identity order: kind 4, pixel format 14
// gives 0x32100044. A code of 0x00 is a real result (0x32100000), distinct from PACK_NONE for an
// unlisted format.
template <size_t N>
ZEL_UINT32 LookUpPackFormat(const PIX_PACK_FORMAT (&asTable)[N], ZEL_UINT32 ePixelFormat)
{
	for (const PIX_PACK_FORMAT &sRow : asTable) {
		if (sRow.ePixelFormat == ePixelFormat) {
			return (PACK_ORDER_IDENTITY << 16) | sRow.uFormatCode;
		}
	}
	return PACK_NONE;
}

} // namespace

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernPixToPackFormat(ZEL_UINT32 ePixelFormat, ZEL_UINT32 uKind)
{
	switch (uKind) {
	case 0: {
		ZEL_UINT32 uIndex = ePixelFormat - KIND0_FIRST_PIXEL_FORMAT;
		// Formats 0 and 1 wrap to huge indices and are refused; 170 gives the last index, 168, and
		// 171 is the first one too high.
		if (ePixelFormat < KIND0_FIRST_PIXEL_FORMAT || uIndex >= sizeof(g_aiKind0PackFormat)) {
			return PACK_NONE;
		}
		// Format 90 alone swaps channel selectors 0 and 2: its entry 0x3B becomes 0x3012003B,
		// while format 3 gives 0x32100031.
		ZEL_UINT32 uOrder = ePixelFormat == 90 ? PACK_ORDER_PIXEL_FORMAT_90 : PACK_ORDER_IDENTITY;
		// Sign-extended, so that the entry -1 gives 0xFFFFFFFF whatever the order.
		return (uOrder << 16) | static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(g_aiKind0PackFormat[uIndex]));
	}
	case 4:
		return LookUpPackFormat(g_asKind4PackFormat, ePixelFormat);
	case 5:
		return LookUpPackFormat(g_asKind5PackFormat, ePixelFormat);
	default:
		return PACK_NONE;
	}
}
