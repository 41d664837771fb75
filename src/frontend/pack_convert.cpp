/*
 * Converts the input program's pack and unpack instructions. A pack checks its immediate format,
 * scale and rounding operands, then takes one of two routes: the direct one handles whole dwords
 * and half-float pairs one channel at a time, and the general one gathers the channels of each
 * dword into one pack and merges it with the bits the mask leaves alone. An unpack uses the
 * swizzle to pick a dword and an element for each written channel. These routes build results in
 * temporaries and write the destination last, because source and destination may be the same
 * register.
 */
#include "frontend/pack_convert.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/float_alu.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/pack_format.h"

#define ZOR_PCK_ROUND_TO_ZERO 1U
#define ZOR_PCK_ROUND_SECOND 2U
// 2^-32 and 2^-31.
#define ZOR_FLOAT_2_POW_M32 0x2F800000U
#define ZOR_FLOAT_2_POW_M31 0x30000000U

// Where each channel of a format sits: its dword and bit offset; returns the dword count.
static ZEL_UINT32 LayOutChannels(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 *auDword, ZEL_UINT32 *auOffset,
                                 ZEL_UINT32 *auWidth)
{
	// Channels are placed in order, and a channel does not straddle two dwords. Four 16-bit
	// channels get dwords 0, 0, 1, 1 and offsets 0, 16, 0, 16, and the result is 2. A negative or
	// zero width takes no bits, and such a channel can end up with offset 32.
	ZOR_ASSERT(eFormat < TV_PCK_FORMAT_COUNT);
	const PACK_FORMAT_DESC *psDesc = &g_asPackFormatDesc[eFormat];
	ZEL_UINT32 uDword = 0;
	ZEL_UINT32 uBit = 0;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ZEL_INT32 iWidth = psDesc->aiChannelWidth[uChan];
		ZEL_UINT32 uWidth = iWidth < 0 ? 0U : static_cast<ZEL_UINT32>(iWidth);
		if (uBit + uWidth > 32U) {
			uDword++;
			uBit = 0;
		}
		ZOR_ASSERT_TEXT(uWidth <= 32U, "uBitOffset <= BITS_PER_UINT");
		auDword[uChan] = uDword;
		auOffset[uChan] = uBit;
		auWidth[uChan] = uWidth;
		uBit += uWidth;
	}
	return uDword + 1U;
}

static ZEL_BOOL FormatHasWidths(ZEL_UINT32 eFormat)
{
	// Out-of-range formats are refused before the table is read, so callers can pass an unchecked
	// value.
	if (eFormat >= TV_PCK_FORMAT_COUNT) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (g_asPackFormatDesc[eFormat].aiChannelWidth[uChan] > 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_UINT32 GetPackFormatDwordCount(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	ZOR_ASSERT(FormatHasWidths(eFormat));
	ZEL_INT32 iBits = 0;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		iBits += g_asPackFormatDesc[eFormat].aiChannelWidth[uChan];
	}
	// Rounds the bit total up to whole dwords: 48 bits give (48 + 31) / 32 = 2.
	return static_cast<ZEL_UINT32>((iBits + 31) / 32);
}

static ZEL_UINT32 FieldMask(ZEL_UINT32 uWidth, ZEL_UINT32 uOffset)
{
	// Returns before shifting because a zero-width channel may have offset 32, and a 32-bit shift
	// by 32 is undefined in C++; the full-width case below avoids the same shift. Width 10 at
	// offset 20 gives 0x3FF00000.
	if (uWidth == 0) {
		return 0;
	}
	ZEL_UINT32 uMask = uWidth >= 32U ? 0xFFFFFFFFU : (1U << uWidth) - 1U;
	return uMask << uOffset;
}

// The written-bit mask of each dword of a format for a channel mask.
static ZEL_UINT32 WrittenBits(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uChanMask, ZEL_UINT32 *auWritten,
                              ZEL_UINT32 *auKept)
{
	ZEL_UINT32 auDword[4];
	ZEL_UINT32 auOffset[4];
	ZEL_UINT32 auWidth[4];
	ZEL_UINT32 uCount = LayOutChannels(psState, eFormat, auDword, auOffset, auWidth);
	for (ZEL_UINT32 uDword = 0; uDword < 4; uDword++) {
		auWritten[uDword] = 0;
		auKept[uDword] = 0;
	}
	// Each field goes to exactly one of the two masks, so they do not overlap; bits that belong to
	// no channel are in neither. With four 8-bit channels and mask 0101, dword 0 has 0x00FF00FF
	// written and 0xFF00FF00 kept.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ZEL_UINT32 uField = FieldMask(auWidth[uChan], auOffset[uChan]);
		if ((uChanMask >> uChan) & 1U) {
			auWritten[auDword[uChan]] |= uField;
		} else {
			auKept[auDword[uChan]] |= uField;
		}
	}
	return uCount;
}

void EmitPack(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertBefore, const ARG *const *apsDestDwords,
              ZEL_UINT32 uChanMask, const ARG *asChannels, const ARG *asOldDwords, ZEL_UINT32 eFormat,
              ZEL_BOOL bScale, ZEL_UINT32 eRoundMode, ZEL_BOOL bLowPrecision)
{
	ZOR_ASSERT_TEXT(eFormat < TV_PCK_FORMAT_COUNT, "(ZEL_UINT32)eDestFormat < ARRAY_SIZE(g_asPackFormatDesc)");
	ZOR_ASSERT_TEXT(FormatHasWidths(eFormat), "puDestChannelWidths != NULL");
	// The format and scale come from the caller: some pairs have no hardware conversion.
	if (GetPackConversionFormat(eFormat, bScale ? 1U : 0U, bScale ? 0U : eRoundMode) == PACK_NO_CONVERSION) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The hardware cannot pack to this format with this scale.");
	}
	ZEL_UINT32 auDword[4];
	ZEL_UINT32 auOffset[4];
	ZEL_UINT32 auWidth[4];
	ZEL_UINT32 uDwords = LayOutChannels(psState, eFormat, auDword, auOffset, auWidth);
	ZEL_UINT32 auWritten[4];
	ZEL_UINT32 auKept[4];
	WrittenBits(psState, eFormat, uChanMask, auWritten, auKept);
	for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
		// A dword with no written channel is skipped, which leaves its destination argument
		// untouched.
		if (auWritten[uDword] == 0) {
			continue;
		}
		ZEL_UINT32 uFirst = 4;
		ZEL_UINT32 uLastWritten = 0;
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if (auDword[uChan] != uDword) {
				continue;
			}
			uFirst = uFirst < uChan ? uFirst : uChan;
			if ((uChanMask >> uChan) & 1U) {
				uLastWritten = uChan;
			}
		}
		// The sources run from the dword's first channel to its last written one, gaps included,
		// so each source keeps the position of its field. Mask 0101 over four 8-bit channels gives
		// three sources: x, 0 and z.
		ZEL_UINT32 uCount = uLastWritten - uFirst + 1U;
		ARG sPacked = MakeNewTempArg(psState);
		INST *psPack = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psPack, IPCK, 1);
		SetArgumentCount(psState, psPack, uCount);
		SetDestFromArg(psState, psPack, 0, &sPacked);
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
			ZEL_UINT32 uChan = uFirst + uIdx;
			if ((uChanMask >> uChan) & 1U) {
				SetSrcFromArg(psState, psPack, uIdx, &asChannels[uChan]);
			} else {
				// Gaps are packed as 0 so that the OR below can fill those bits from the old
				// value.
				SetSrc(psState, psPack, uIdx, ZOR_REGTYPE_IMMEDIATE, 0);
			}
		}
		PCKTO_PARAMS *psParams = psPack->u.psPckTo;
		psParams->uParam0 = eFormat;
		psParams->uChanCount = uCount;
		psParams->uParam2 = bScale ? 1U : 0U;
		// The rounding mode is passed only for unscaled packs, the same pairing that the
		// conversion check at the top used.
		psParams->uParam3 = bScale ? 0U : eRoundMode;
		SetInstFlag(psPack, INST_LOW_PRECISION, bLowPrecision);
		InsertInstBefore(psState, psBlock, psPack, psInsertBefore);
		// Other channels of this dword must survive, so their bits are masked out of asOldDwords
		// and joined with the new ones. asOldDwords is read only in this case, so callers may
		// leave the other entries empty.
		if (auKept[uDword] != 0) {
			ARG sKeptMask;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, auKept[uDword], &sKeptMask);
			ARG sKept = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, psInsertBefore, IAND, &sKept, &asOldDwords[uDword], &sKeptMask);
			EmitInst2Src(psState, psBlock, nullptr, psInsertBefore, IOR, apsDestDwords[uDword], &sKept, &sPacked);
		} else {
			EmitInst1Src(psState, psBlock, nullptr, psInsertBefore, IMOV, apsDestDwords[uDword], &sPacked);
		}
	}
}

static ZEL_BOOL IsLowPrecisionDest(const INPUT_REGISTER *psDest)
{
	return IsLowPrecisionFormat(psDest->eFormat);
}

// A float source channel with its modifiers applied.
static void FloatSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc, ZEL_UINT32 uChan,
                               ARG *psArg)
{
	SRC_MOD sMod;
	// A modifier or selected component costs a move; otherwise psArg can refer to the source
	// register itself, so it has to be read before the destination is written.
	ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, psArg, ZEL_TRUE, &sMod, ZEL_TRUE);
	ARG sMoved;
	if (EmitModifiedFloatMove(psState, psBlock, &sMoved, psArg, &sMod, ZEL_FALSE)) {
		*psArg = sMoved;
	}
}

void ConvertPackToFormat(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                         ZEL_UINT32 eFormat, ZEL_BOOL bScale, ZEL_UINT32 eRoundMode)
{
	// The format comes from the caller: check it before reading its widths.
	if (!FormatHasWidths(eFormat)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid pack format.");
	}
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_UINT32 uDwords = GetPackFormatDwordCount(psState, eFormat);
	ZOR_ASSERT(uDwords <= 4);
	// The mask selects channels of the format, not channels of the destination register: four
	// 8-bit channels under mask 1111 all end up in the destination's first dword.
	ZEL_UINT32 uMask = psDest->u.byMask;
	ARG asChannels[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		// Entries left out by the mask stay unset; EmitPack tests the same mask before it reads
		// one.
		if ((uMask >> uChan) & 1U) {
			FloatSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asChannels[uChan]);
		}
	}
	ZEL_UINT32 auWritten[4];
	ZEL_UINT32 auKept[4];
	WrittenBits(psState, eFormat, uMask, auWritten, auKept);
	ARG asOld[4];
	ARG asTemps[4];
	const ARG *apsDest[4] = {};
	for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
		InitEmptyArg(&asOld[uDword]);
		asTemps[uDword] = MakeNewTempArg(psState);
		apsDest[uDword] = &asTemps[uDword];
		if (auWritten[uDword] != 0 && auKept[uDword] != 0) {
			ConvertSourceChannelNoSwizzle(psState, psBlock, psDest, uDword, &asOld[uDword]);
		}
	}
	EmitPack(psState, psBlock, nullptr, apsDest, uMask, asChannels, asOld, eFormat, bScale, eRoundMode,
	         IsLowPrecisionDest(psDest));
	// The packed dwords are written under the predicate of their channel.
	for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
		if (auWritten[uDword] == 0) {
			continue;
		}
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psDest, uDword, &sDest);
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asTemps[uDword]);
		SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uDword);
	}
}

// The destination of dword d of a direct pack; a pixel shader's link
// register holding F16 pairs takes two registers per input register.
static void DirectPackDest(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest, ZEL_UINT32 uDword,
                           ZEL_UINT32 eFormat, ARG *psArg, ARG *psOld)
{
	INPUT_REGISTER sDest = *psDest;
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL && psDest->eType == TVREG_TYPE_LINK_OUT &&
	    eFormat == TV_PCK_FORMAT_F16F16) {
		// Register 5, dword 1 becomes register 2, dword 3: two input registers share one, the odd
		// one in its upper two dwords.
		if (sDest.uNum % 2U != 0) {
			uDword += 2;
		}
		sDest.uNum /= 2U;
	}
	ZOR_ASSERT(uDword < 4);
	ConvertInputDestChannel(psState, psInputConv, &sDest, uDword, psArg);
	ConvertSourceChannelNoSwizzle(psState, psInputConv->psBlock, &sDest, uDword, psOld);
}

static void ConvertDirectPack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                              IOPCODE eOpcode, ZEL_UINT32 uWidthBytes, ZEL_UINT32 eFormat, ZEL_UINT32 eRoundMode)
{
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_BOOL abUsed[4] = {ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE};
	ARG asDest[4];
	ARG asTemp[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		ZEL_UINT32 uByteOffset = uWidthBytes * uChan;
		ZEL_UINT32 uDword = uByteOffset / 4U;
		// On first use of a dword its temporary is seeded with the destination's old value.
		// Channels outside the mask or switched off by their predicate then keep that value, which
		// is why the final moves need no predicate.
		if (!abUsed[uDword]) {
			abUsed[uDword] = ZEL_TRUE;
			ARG sOld;
			DirectPackDest(psState, psInputConv, psDest, uDword, eFormat, &asDest[uDword], &sOld);
			asTemp[uDword] = MakeNewTempArg(psState);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asTemp[uDword], &sOld);
		}
		ARG sChannel;
		FloatSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sChannel);
		INST *psInst;
		if (eOpcode == IPCKF16F32) {
			ZOR_ASSERT_TEXT(((uByteOffset % 4U) % uWidthBytes) == 0, "(uByteOffsetInDword % uDestByteWidth) == 0");
			// For 2-byte channels, w is at byte 6: dword 1, element (6 % 4) / 2 = 1. The temporary
			// is both source and destination so that the other half is carried over.
			psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IPCKF16F32, &asTemp[uDword], &asTemp[uDword],
			                      &sChannel);
			psInst->u.psPckMask->uDestElem = (uByteOffset % 4U) / uWidthBytes;
			// Rounding to zero does not arrive here, since ConvertPack sends it through
			// ConvertPackToFormat.
			psInst->u.psPckMask->uWord2 = eRoundMode == ZOR_PCK_ROUND_SECOND ? 1U : 0U;
		} else if (eOpcode == IPCK) {
			psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, IPCK, &asTemp[uDword], &sChannel);
			psInst->u.psPckTo->uParam0 = eFormat;
			psInst->u.psPckTo->uChanCount = 1;
			psInst->u.psPckTo->uParam2 = 0;
			psInst->u.psPckTo->uParam3 = eRoundMode;
		} else {
			ZOR_ASSERT_TEXT(eOpcode == IMOV, "eOpcode == IMOV");
			psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asTemp[uDword], &sChannel);
		}
		SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
	}
	// The moves wait until the last source channel has been read; a source register that is also
	// the destination would otherwise lose channels still to be packed.
	for (ZEL_UINT32 uDword = 0; uDword < 4; uDword++) {
		if (abUsed[uDword]) {
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asDest[uDword], &asTemp[uDword]);
		}
	}
}

void ConvertPack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->asSrc[1].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[1].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psInputInst->asSrc[2].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[2].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psInputInst->asSrc[3].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[3].eType == TVREG_TYPE_IMMEDIATE");
	}
	ZEL_UINT32 eFormat = psInputInst->asSrc[1].uNum;
	// Only the value 1 asks for scaling; any other immediate means unscaled.
	ZEL_BOOL bScale = psInputInst->asSrc[2].uNum == 1U ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 eRoundMode = psInputInst->asSrc[3].uNum;
	if (eFormat >= TV_PCK_FORMAT_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid pack format.");
	}
	if (bScale) {
		switch (eFormat) {
		case TV_PCK_FORMAT_U32:
		case TV_PCK_FORMAT_S32:
		case TV_PCK_FORMAT_COVMASK:
			// This case has no break and depends on ZOR_USER_ERROR not returning.
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "!bScale");
		// Here and for F32 below the scale request is dropped: both leave this switch and continue
		// as unscaled packs.
		case TV_PCK_FORMAT_F16F16:
			ZorWarning(psState, "scale has no meaning for pack format TV_PCK_FORMAT_F16F16");
			break;
		case TV_PCK_FORMAT_F32:
			break;
		default:
			ConvertPackToFormat(psState, psInputConv, psInputInst, eFormat, ZEL_TRUE, eRoundMode);
			return;
		}
	}
	switch (eFormat) {
	case TV_PCK_FORMAT_U32:
	case TV_PCK_FORMAT_S32:
		ConvertDirectPack(psState, psInputConv, psInputInst, IPCK, 4, eFormat, eRoundMode);
		return;
	case TV_PCK_FORMAT_F16F16:
		// Rounding to zero takes the general pack, where the mode is passed on as it is; the
		// half-float instruction gets only a flag for the second mode.
		if (eRoundMode == ZOR_PCK_ROUND_TO_ZERO) {
			ConvertPackToFormat(psState, psInputConv, psInputInst, eFormat, ZEL_FALSE, eRoundMode);
		} else {
			ConvertDirectPack(psState, psInputConv, psInputInst, IPCKF16F32, 2, eFormat, eRoundMode);
		}
		return;
	case TV_PCK_FORMAT_F32:
	case TV_PCK_FORMAT_COVMASK:
		if (eRoundMode == ZOR_PCK_ROUND_TO_ZERO) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "eRoundMode != TV_PCK_ARG3_RND_TO_ZERO");
		}
		// F32 needs no conversion, so each channel is a plain move.
		ConvertDirectPack(psState, psInputConv, psInputInst, eFormat == TV_PCK_FORMAT_F32 ? IMOV : IPCK, 4, eFormat,
		                  eRoundMode);
		return;
	default:
		ConvertPackToFormat(psState, psInputConv, psInputInst, eFormat, ZEL_FALSE, eRoundMode);
		return;
	}
}

void ConvertUnpack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->asSrc[1].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[1].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psInputInst->asSrc[2].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInputInst->asSrc[2].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psInputInst->asSrc[3].eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
		               "psInputInst->asSrc[UNPACK_CHANNEL_PER_DWORD_ARG].eType == TVREG_TYPE_IMMEDIATE");
	}
	ZEL_UINT32 eFormat = psInputInst->asSrc[1].uNum;
	if (eFormat >= TV_PCK_FORMAT_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "eSrcFormat > TV_PCK_FORMAT_INVALID && eSrcFormat < TV_PCK_FORMAT_COUNT");
	}
	if (eFormat == TV_PCK_FORMAT_COVMASK || eFormat == TV_PCK_FORMAT_RESERVED) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Pack format with no unpacked form.");
	}
	ZEL_BOOL bNormalise = psInputInst->asSrc[2].uNum == 1U ? ZEL_TRUE : ZEL_FALSE;
	// The hardware moves have no normalised form of the packed floats.
	if (bNormalise && eFormat == TV_PCK_FORMAT_F111110) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "UNPACKF32: TV_PCK_FORMAT_F111110 cannot be unpacked normalised.");
	}
	ZEL_BOOL bOnePerDword = psInputInst->asSrc[3].uNum == 1U ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uPerDword = static_cast<ZEL_UINT32>(g_asPackFormatDesc[eFormat].iChannelsPerRegister);
	const INPUT_REGISTER *psSrc = &psInputInst->asSrc[0];
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	ZEL_BOOL bLowP = IsLowPrecisionDest(psDest);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asTemps[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) == 0) {
			continue;
		}
		asTemps[uChan] = MakeNewTempArg(psState);
		// Each channel's swizzle takes three bits; 0 to 3 pick a source channel and higher values
		// pick a constant, which is moved through without unpacking. For swizzle 0x688, channel 2
		// gives (0x688 >> 6) & 7 = 2.
		ZEL_UINT32 uSel = (psSrc->u.uSwiz >> (3U * uChan)) & 7U;
		INST *psInst;
		if (uSel >= 4) {
			ARG sConst;
			ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, &sConst, ZEL_FALSE, nullptr, ZEL_FALSE);
			psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asTemps[uChan], &sConst);
		} else {
			// Selectors count unpacked elements across the register. With two per dword, selector
			// 3 is dword 1, element 1; with one per dword, it is dword 3, element 0.
			ZEL_UINT32 uDword = bOnePerDword ? uSel : uSel / uPerDword;
			ZEL_UINT32 uElem = bOnePerDword ? 0U : uSel % uPerDword;
			INPUT_REGISTER sSrc = *psSrc;
			if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
			    (psSrc->eType == TVREG_TYPE_LINK_IN || psSrc->eType == TVREG_TYPE_LINK_OUT) &&
			    (eFormat == TV_PCK_FORMAT_U8888 || eFormat == TV_PCK_FORMAT_F16F16)) {
				// Several input link registers share one here, as in DirectPackDest. Register 5
				// with two elements per dword becomes register 2 and adds 2 to the dword. For
				// U8888 the remainder itself is added, so with four per dword register 6 becomes
				// register 1 and adds 2.
				ZEL_UINT32 uRem = sSrc.uNum % uPerDword;
				sSrc.uNum /= uPerDword;
				uDword += eFormat == TV_PCK_FORMAT_U8888 ? uRem : (uRem != 0 ? 2U : 0U);
			}
			if (uDword >= 4) {
				ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unpacked element beyond the source register.");
			}
			ARG sWord;
			ConvertSourceChannelNoSwizzle(psState, psBlock, &sSrc, uDword, &sWord);
			if (eFormat == TV_PCK_FORMAT_F32) {
				ZOR_ASSERT_TEXT(uElem == 0, "uSrcRegElem == 0");
				psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asTemps[uChan], &sWord);
			} else {
				psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &asTemps[uChan], &sWord);
				UNPCK_PARAMS *psParams = psInst->u.psUnpck;
				psParams->eSrcFormat = eFormat;
				psParams->uParam0 = uElem;
				// The range test depends on the order of the format enumeration. U32 and S32 are
				// left out because their scaling is done by the multiply further down.
				psParams->uParam1 =
				    (bNormalise && eFormat <= TV_PCK_FORMAT_F111110 && eFormat != TV_PCK_FORMAT_U32 &&
				     eFormat != TV_PCK_FORMAT_S32)
				        ? 1U
				        : 0U;
				psParams->uWord3 =
				    (eFormat == TV_PCK_FORMAT_F16F16 && (psState->uCompilerFlags2 & TV2_STRICT_FPMATH) != 0) ? 1U : 0U;
			}
		}
		SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
		SetInstPreciseFlags(psState, psInst, psDest->bPrecise,
		                    IsChannelPreciseStrict(psState, psDest, uChan));
		INST *psLast = psInst;
		// Unsigned values are scaled by 2^-32 and signed ones by 2^-31: 0x80000000 as unsigned
		// becomes 2147483648 * 2^-32 = 0.5. Constant selectors are left unscaled.
		if (uSel < 4 && bNormalise && (eFormat == TV_PCK_FORMAT_U32 || eFormat == TV_PCK_FORMAT_S32)) {
			ARG sScale;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE,
			            eFormat == TV_PCK_FORMAT_U32 ? ZOR_FLOAT_2_POW_M32 : ZOR_FLOAT_2_POW_M31, &sScale);
			psLast =
			    EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &asTemps[uChan], &asTemps[uChan], &sScale);
			// The multiply works in place, so it must run under the same predicate as the unpack
			// whose result it scales.
			CopyPredicate(psState, psLast, psInst);
			SetInstFlag(psLast, INST_LOW_PRECISION, bLowP);
		}
		ApplyDestModifiers(psState, psBlock, &asTemps[uChan], psDest, psLast, uChan);
	}
	// With four elements per dword, x of the source can feed all four results, so an early write
	// to x of the same register would destroy data that later channels still need.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((psDest->u.byMask >> uChan) & 1U) != 0) {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
			INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asTemps[uChan]);
			SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
		}
	}
}
