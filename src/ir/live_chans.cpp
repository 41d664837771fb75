/*
 * Works out which of the four bytes of a register an instruction reads through a source, and which
 * old destination bytes must survive it; bit n of a mask stands for byte n. GetLiveChansInArg
 * answers for calls and two opcodes itself and passes the rest to GetArgUsedChanMask. That looks
 * up a handler by instruction type, then by opcode, and falls back to all four bytes. Several
 * handlers derive their answer from the live bytes of the destination, so that liveness has to be
 * current before a source is queried.
 */
#include "ir/live_chans.h"

#include "data/bit_utils.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/pack_format.h"
#include "ir/srcmod.h"

namespace {

constexpr ZEL_UINT32 ALL_BYTES = 15U;
constexpr ZEL_UINT32 AF32_MASKSOURCE_ARGINDEX = 1U;
constexpr ZEL_UINT32 PSBBLEND_WHOLE_SOURCE = 6U;
constexpr ZEL_UINT32 MOVHW_FIRST_DATA_SRC = 3U;
constexpr ZEL_UINT32 BITS_PER_UINT = 32U;

typedef ZEL_UINT32 (*PFN_ARG_MASK)(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);

ZEL_UINT32 DestLiveBytes(ZOR_STATE *psState, const INST *psInst)
{
	return GetLiveBytesInDest(psState, psInst, 0) & ALL_BYTES;
}

// A destination the instruction does not have counts as dead, so handlers may ask about an
// optional result without checking the count first.
ZEL_UINT32 DestIsLive(const INST *psInst, ZEL_UINT32 uDest)
{
	return (uDest < psInst->uDestCount && psInst->abDestLive[uDest]) ? ZEL_TRUE : ZEL_FALSE;
}

/* By instruction type. */

ZEL_UINT32 SmpArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZEL_UINT32 uCoordCount = GetSmpCoordCount(psState, psInst);
	// An odd coordinate count leaves the last packed register half used.
	if (SmpPackedCoords(psInst->u.psSmp) != 0 && (uCoordCount % 2U) == 1U && uArg == uCoordCount / 2U) {
		// With three packed coordinates, 3 / 2 picks source 1: source 0 holds two of them and
		// source 1 only the third, in its low half.
		return 3U;
	}
	return ALL_BYTES;
}

// Every source gets the same mask: whichever edge is taken, the value reaches the destination
// unchanged, so a byte that is dead there is dead in each source.
ZEL_UINT32 PhiArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)uArg;
	return psInst->u.psPhi->uLiveBytesInDest & ALL_BYTES;
}

ZEL_UINT32 AF32ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// Indexed by format minus 1: formats 1, 2 and 3 read two, four and one bytes, counted from the
	// source's component.
	static const ZEL_UINT32 s_auFormatMask[] = {3U, 15U, 1U};
	if (uArg == 0) {
		ZEL_UINT32 eFormat = GetAF32SrcFormat(psState, psInst);
		ZOR_ASSERT(eFormat >= 1U && eFormat <= 3U);
		ZEL_UINT32 uComponent = GetSourceComponent(psState, psInst, 0);
		// Format 1 at component 2 gives 3 << 2 = 12. At component 3 the shift gives 24, and the
		// cut to four bits leaves 8.
		return uComponent < 4U ? (s_auFormatMask[eFormat - 1U] << uComponent) & ALL_BYTES : 0U;
	}
	ZOR_ASSERT(uArg == AF32_MASKSOURCE_ARGINDEX);
	// Stand-in: GetFloatSrcChannelMask of instruction selection narrows the mask source to the bytes not written
	return ALL_BYTES;
}

// Stand-in: the IINTHW source byte mask of instruction selection (every byte counts as read)
ZEL_UINT32 IntHwArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	(void)uArg;
	return ALL_BYTES;
}

// Stand-in: FOP_GetSrcLiveMask of instruction selection (every byte counts as read)
ZEL_UINT32 FopArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	(void)uArg;
	return ALL_BYTES;
}

ZEL_UINT32 PsbBlendArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	if (uArg == PSBBLEND_WHOLE_SOURCE) {
		return ALL_BYTES;
	}
	// Stand-in: the IPSB_BLEND source byte mask of the blend folding (every byte counts as read)
	return ALL_BYTES;
}

// A move only passes bytes on, so a source byte matters exactly when the same byte of the result
// is live.
ZEL_UINT32 MovArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)uArg;
	return DestLiveBytes(psState, psInst);
}

/* By opcode. */

ZEL_UINT32 ElemMovArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// The two sources share out the live result bytes: source 0 supplies the written ones and
	// source 1 the rest. With all bytes live and a written mask of 3, source 0 gets 3 and source 1
	// gets 12. The two masks never overlap.
	ZEL_UINT32 uWritten = GetElemMovByteMask(psState, psInst);
	if (uArg == 0) {
		return DestLiveBytes(psState, psInst) & uWritten;
	}
	ZOR_ASSERT(uArg == 1);
	return DestLiveBytes(psState, psInst) & ~uWritten & ALL_BYTES;
}

ZEL_UINT32 IndexedMoveArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	// Only the low 16 bits of sources 1 and 2 count as read.
	return (uArg == 1 || uArg == 2) ? 3U : ALL_BYTES;
}

// The component selects which bytes of the register hold the narrow operand. A ZOR_UNDEF entry
// marks a component at which such an operand cannot start, and trips the assert instead of being
// returned as a mask.
ZEL_UINT32 ComponentMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const ZEL_UINT32 *auMasks)
{
	ZEL_UINT32 uComponent = GetSourceComponent(psState, psInst, uArg);
	ZOR_ASSERT_TEXT(uComponent < 4U, "uComponent < ARRAY_SIZE(g_auComponentChanMask)");
	ZOR_ASSERT_TEXT(auMasks[uComponent] != ZOR_UNDEF, "g_auComponentChanMask[uComponent] != ZOR_UNDEF");
	return auMasks[uComponent];
}

ZEL_UINT32 Int8ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	static const ZEL_UINT32 s_auComponentChanMask[] = {1U, 2U, 4U, 8U};
	return ComponentMask(psState, psInst, uArg, s_auComponentChanMask);
}

ZEL_UINT32 Int16ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// A 16-bit operand starts at byte 0 or byte 2, so component 2 gives 12 and the odd components
	// are refused.
	static const ZEL_UINT32 s_auComponentChanMask[] = {3U, ZOR_UNDEF, 12U, ZOR_UNDEF};
	return ComponentMask(psState, psInst, uArg, s_auComponentChanMask);
}

ZEL_UINT32 StoreArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	ZEL_UINT32 uSize = psInst->u.psLdSt->uBurstLengthInBytes;
	// Only the last source can be read in part. A length of 6 leaves 6 % 4 = 2 bytes in it, hence
	// mask 3. The ZOR_UNDEF test keeps an unknown length from being taken for a real remainder;
	// the source is then read whole.
	if (uArg + 1U == psInst->uArgumentCount && uSize != ZOR_UNDEF && (uSize % 4U) != 0) {
		return (1U << (uSize % 4U)) - 1U;
	}
	return ALL_BYTES;
}

ZEL_UINT32 PackF16F32ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// Source 0 carries the bytes outside the destination mask, source 1 produces those inside it.
	// With a destination mask of 12 and all bytes live, source 0 gets 3 and source 1 gets 15. If
	// only the low two bytes are live, source 1 is not read at all.
	ZEL_UINT32 uDestMask = GetPCKMASKDestMask(psState, psInst);
	if (uArg == 0) {
		return DestLiveBytes(psState, psInst) & ~uDestMask & ALL_BYTES;
	}
	ZOR_ASSERT(uArg == 1);
	return (DestLiveBytes(psState, psInst) & uDestMask) != 0 ? ALL_BYTES : 0U;
}

// A negative width in the table means no bits, and the channel number wraps after four. The assert
// rejects fields of a full 32 bits.
ZEL_UINT32 FieldWidth(ZOR_STATE *psState, const PACK_FORMAT_DESC *psFormat, ZEL_UINT32 uChan)
{
	ZEL_INT32 iWidth = psFormat->aiChannelWidth[uChan % 4U];
	ZEL_UINT32 uChanBitWidth = iWidth < 0 ? 0U : static_cast<ZEL_UINT32>(iWidth);
	ZOR_ASSERT(uChanBitWidth < BITS_PER_UINT);
	return uChanBitWidth;
}

ZEL_UINT32 UnpackArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZEL_UINT32 eSrcFormat = GetUNPCKSrcFormat(psState, psInst);
	// These formats must leave here, before FieldWidth, whose assert would refuse a 32-bit field.
	if (eSrcFormat == TV_PCK_FORMAT_U32 || eSrcFormat == TV_PCK_FORMAT_S32 || eSrcFormat == TV_PCK_FORMAT_F32) {
		return ALL_BYTES;
	}
	ZOR_ASSERT_TEXT(eSrcFormat < TV_PCK_FORMAT_COUNT,
	                "eSrcFormat > TV_PCK_FORMAT_INVALID && eSrcFormat < TV_PCK_FORMAT_COUNT");
	const PACK_FORMAT_DESC *psFormat = &g_asPackFormatDesc[eSrcFormat];
	ZEL_UINT64 uCycle = 0;
	for (ZEL_UINT32 uChan = 0; uChan < 4U; uChan++) {
		uCycle += FieldWidth(psState, psFormat, uChan);
	}
	// The first field's start: whole cycles of four channels, then the rest.
	ZEL_UINT32 uFirstChan = GetUNPCKParam0(psState, psInst);
	// Positions are bit offsets into the sources laid end to end, kept in 64 bits so that a large
	// first channel cannot wrap. With widths 5, 6, 5 and 0, first channel 5 starts at 1 x 16 + 5 =
	// bit 21.
	ZEL_UINT64 uStart = static_cast<ZEL_UINT64>(uFirstChan / 4U) * uCycle;
	for (ZEL_UINT32 uChan = 0; uChan < uFirstChan % 4U; uChan++) {
		uStart += FieldWidth(psState, psFormat, uChan);
	}
	ZEL_UINT32 uBitMask = 0;
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uWidth = FieldWidth(psState, psFormat, uDest);
		if (uStart / BITS_PER_UINT == uArg) {
			uBitMask |= static_cast<ZEL_UINT32>(((1ULL << uWidth) - 1U) << (uStart % BITS_PER_UINT));
		}
		uStart += uWidth;
	}
	// The argument has one bit per bit read; the result has one bit per byte touched.
	return ByteMaskToChanMask(uBitMask);
}

ZEL_UINT32 MovHwArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
	// Sources before the first data source are never narrowed, and with a source index the data
	// sources are not either.
	if (uArg < MOVHW_FIRST_DATA_SRC || psMovHw->eIndexType == MOVHW_INDEX_SRC) {
		return ALL_BYTES;
	}
	ZEL_UINT64 uFactor;
	if (psMovHw->uCopySizeInBytes == 1U) {
		uFactor = 2;
	} else if (psMovHw->uCopySizeInBytes == 2U) {
		uFactor = 1;
	} else {
		return ALL_BYTES;
	}
	ZEL_UINT64 uUnits = uFactor * psMovHw->uBurstCount;
	if ((uUnits % 4U) != 0 && uArg == uUnits / 4U + MOVHW_FIRST_DATA_SRC) {
		return (1U << (uUnits % 4U)) - 1U;
	}
	return ALL_BYTES;
}

ZEL_UINT32 LowHalfArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	(void)uArg;
	return 3U;
}

ZEL_UINT32 LowByteArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	(void)uArg;
	return 1U;
}

ZEL_UINT32 ShiftArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZEL_UINT32 uShift;
	// Only the shifted value can be narrowed, and only by a constant amount; the amount itself
	// counts as read whole.
	if (uArg != 0 || psInst->uArgumentCount < 2 || !IsImmediateSrc(psState, &psInst->asArg[1], &uShift)) {
		return ALL_BYTES;
	}
	// The bits shifted out are never read.
	ZEL_UINT32 uBits = psInst->eOpcode == ISHL ? (0xFFFFFFFFU >> (uShift % 32U)) : (0xFFFFFFFFU << (uShift % 32U));
	// ISHL by 8 drops the top byte: 0x00FFFFFF gives mask 7. ISHR by 24 keeps only the top byte:
	// 0xFF000000 gives mask 8.
	return ByteMaskToChanMask(uBits);
}

ZEL_UINT32 Asr16ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	(void)psInst;
	return uArg == 0 ? 3U : ALL_BYTES;
}

// A bit that is 0 in a constant operand makes the result bit 0 whatever the other source holds, so
// those bytes go unread. A constant of 0xFF00 leaves mask 2, and a constant of 0 leaves nothing.
ZEL_UINT32 AndArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(uArg < 2);
	ZEL_UINT32 uOther = 1U - uArg;
	ZEL_UINT32 uValue;
	if (uOther < psInst->uArgumentCount && IsImmediateSrc(psState, &psInst->asArg[uOther], &uValue)) {
		return ByteMaskToChanMask(uValue);
	}
	return ALL_BYTES;
}

ZEL_UINT32 Add64ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// Without the carry out, the high word of a pair is read only for its sign.
	if ((uArg % 2U) == 1U && !DestIsLive(psInst, 1)) {
		// The low word of a negated value depends on the low word alone, so a plain negation needs
		// no high word. An absolute value does, because the sign decides whether to negate.
		return GetAbsoluteModifier(psState, psInst, uArg / 2U) ? ALL_BYTES : 0U;
	}
	return ALL_BYTES;
}

ZEL_UINT32 Normalise3ArgMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	(void)psState;
	// Source 3 matters only to destination 3, while the first three are read whole whichever
	// results are live.
	if (uArg == 3) {
		return DestIsLive(psInst, 3) ? ALL_BYTES : 0U;
	}
	return ALL_BYTES;
}

// A dense table, built from its rows at compile time, so that a lookup is one index.
template <ZEL_UINT32 N>
struct ARG_MASK_TABLE {
	PFN_ARG_MASK apfn[N];
};

typedef struct ARG_MASK_ROW_TAG {
	// An instruction type in one row list and an opcode in the other.
	ZEL_UINT32 uKey;
	PFN_ARG_MASK pfn;
} ARG_MASK_ROW;

// One row per instruction type that decides its sources' bytes itself.
constexpr ARG_MASK_ROW g_asTypeArgMaskRows[] = {
    {ZOR_INST_TYPE_SMP, SmpArgMask},           {ZOR_INST_TYPE_PHI, PhiArgMask},
    {ZOR_INST_TYPE_SINCOS, AF32ArgMask},       {ZOR_INST_TYPE_AF32, AF32ArgMask},
    {ZOR_INST_TYPE_INTHW, IntHwArgMask},       {ZOR_INST_TYPE_FOP, FopArgMask},
    {ZOR_INST_TYPE_PSBBLEND, PsbBlendArgMask}, {ZOR_INST_TYPE_MOV, MovArgMask},
};

// One row per opcode of the other types that reads less than whole sources.
constexpr ARG_MASK_ROW g_asOpcodeArgMaskRows[] = {
    {IELEMMOV, ElemMovArgMask},      {IIDXLOAD, IndexedMoveArgMask},  {IIDXSTORE, IndexedMoveArgMask},
    {IUMOV8, Int8ArgMask},           {IUADD8, Int8ArgMask},           {IUMUL8, Int8ArgMask},
    {IUMAD8, Int8ArgMask},           {IIMOV8, Int8ArgMask},           {IIADD8, Int8ArgMask},
    {IIMUL8, Int8ArgMask},           {IIMAD8, Int8ArgMask},           {IUMOV16, Int16ArgMask},
    {IUADD16, Int16ArgMask},         {IUMUL16, Int16ArgMask},         {IUMAD16, Int16ArgMask},
    {IIMOV16, Int16ArgMask},         {IIADD16, Int16ArgMask},         {IIMUL16, Int16ArgMask},
    {IIMAD16, Int16ArgMask},         {IST, StoreArgMask},             {IPCKF16F32, PackF16F32ArgMask},
    {IUNPCK, UnpackArgMask},         {IMOVHW, MovHwArgMask},          {IUNPCKU32U16, LowHalfArgMask},
    {IUNPCKS32S16, LowHalfArgMask},  {IUCOMPMASK16, LowHalfArgMask},  {IICOMPMASK16, LowHalfArgMask},
    {IUCOMP16, LowHalfArgMask},      {IICOMP16, LowHalfArgMask},      {IIDIVMOD16, LowHalfArgMask},
    {ISHL, ShiftArgMask},            {ISHR, ShiftArgMask},            {IASR16, Asr16ArgMask},
    {IAND, AndArgMask},              {IADD64, Add64ArgMask},          {IUADD6432, Add64ArgMask},
    {ISADD6432, Add64ArgMask},       {IUCOMPMASK8, LowByteArgMask},   {IICOMPMASK8, LowByteArgMask},
    {IUCOMP8, LowByteArgMask},       {IICOMP8, LowByteArgMask},       {IFOP255, Normalise3ArgMask},
};

template <ZEL_UINT32 N, size_t R>
constexpr ARG_MASK_TABLE<N> MakeArgMaskTable(const ARG_MASK_ROW (&asRows)[R])
{
	// The empty braces set all entries to null, which the lookup takes as "no handler". Both
	// tables are constexpr, so a key outside the table stops the build. Were a key listed twice,
	// the later row would win.
	ARG_MASK_TABLE<N> sTable{};
	for (const ARG_MASK_ROW &sRow : asRows) {
		sTable.apfn[sRow.uKey] = sRow.pfn;
	}
	return sTable;
}

constexpr ARG_MASK_TABLE<ZOR_INST_TYPE_COUNT> g_sTypeArgMask =
    MakeArgMaskTable<ZOR_INST_TYPE_COUNT>(g_asTypeArgMaskRows);
constexpr ARG_MASK_TABLE<IOPCODE_MAX> g_sOpcodeArgMask = MakeArgMaskTable<IOPCODE_MAX>(g_asOpcodeArgMaskRows);

} // namespace

ZEL_UINT32 GetLiveChansInOldDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	// Only an instruction that may leave the destination as it was carries its old bytes.
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE || GetInstFlag(psInst, INST_ALWAYS_EXECUTE) ||
	    GetInstFlag(psInst, INST_RESERVED9)) {
		// If the write does not happen, the old register shows through as the result, so its bytes
		// are needed exactly where the result's are.
		return GetLiveBytesInDest(psState, psInst, uDestIdx) & ALL_BYTES;
	}
	return 0U;
}

ZEL_UINT32 GetArgUsedChanMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	// The opcode indexes both the descriptor array and the opcode table, so its range is checked
	// before either is touched.
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	PFN_ARG_MASK pfnByType = g_sTypeArgMask.apfn[g_psInstDesc[psInst->eOpcode].eType];
	if (pfnByType != nullptr) {
		return pfnByType(psState, psInst, uArg);
	}
	PFN_ARG_MASK pfnByOpcode = g_sOpcodeArgMask.apfn[psInst->eOpcode];
	return pfnByOpcode != nullptr ? pfnByOpcode(psState, psInst, uArg) : ALL_BYTES;
}

ZEL_UINT32 GetLiveChansInArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(uArg < psInst->uArgumentCount);
	switch (psInst->eOpcode) {
	case ICALL: {
		const FUNC *psTarget = psInst->u.psCall->psTarget;
		ZOR_ASSERT(uArg < psTarget->sIn.uCount);
		// Arguments match the callee's inputs by position. A callee without recorded input masks
		// is assumed to read every byte.
		return psTarget->sIn.auChanMask != nullptr ? psTarget->sIn.auChanMask[uArg] : ALL_BYTES;
	}
	case IEMIT:
	case ILD:
		return ALL_BYTES;
	default:
		return GetArgUsedChanMask(psState, psInst, uArg);
	}
}
