// The fixed-function colour blend applied in shader code.
#include "frontend/pixel_blend.h"

#include "frontend/dest_operand.h"
#include "frontend/float_alu.h"
#include "frontend/operand_helpers.h"
#include "frontend/pack_convert.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/pack_format.h"
#include "ir/srcmod.h"

// Turns one blend instruction of the input program into IR that computes source × factor combined
// with destination × factor, for each written channel. The blend word is decoded and checked
// before anything indexes a table or emits code, and the operands are then fetched only where the
// factors need them. Some blends on two output formats become a single IPSB_BLEND, or a plain pack
// or nothing when the factors are trivial. The rest unpack to float, do the arithmetic per channel
// and pack again. Both routes rely on the same queries about which factors read which operand, so
// those queries must agree with the emitting code.
#define ZOR_FLOAT_ONE 0x3F800000U
// Second compile-flag word: the render-target setup describes the outputs.
#define ZOR_FLAGS2_MRT 0x8U
// The rounding the general packer is given for blend results.
#define ZOR_BLEND_PACK_ROUND 2U

// The complement bit has to be tested along with the type, because a complemented ZERO is the
// factor one.
static ZEL_BOOL FactorIsZero(const TALVERN_BLEND_FACTOR *psFactor)
{
	return psFactor->eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO && !psFactor->bComplement;
}

// One has no type of its own: it is encoded as 1 - ZERO, that is, type ZERO with the complement
// bit set.
static ZEL_BOOL FactorIsOne(const TALVERN_BLEND_FACTOR *psFactor)
{
	return psFactor->eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO && psFactor->bComplement;
}

static ZEL_BOOL IsUnusedArg(const ARG *psArg)
{
	return psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE || psArg->uType == ZOR_REGTYPE_DUMMY;
}

static void MakeUnusedArg(ZOR_STATE *psState, ARG *psArg)
{
	InitInstArg(psState, ZOR_REGTYPE_UNUSEDSOURCE, 0, psArg);
}

// True when each written part, colour and alpha, is source × 0 + destination × 1. Only the factors
// are tested, so the answer holds for the ADD operation alone; the caller checks both operations
// first. An empty mask gives true.
ZEL_BOOL BlendKeepsDestination(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask)
{
	if ((uChanMask & ZOR_BLEND_COLOUR_MASK) != 0 &&
	    !(FactorIsZero(&psBlend->sSrcColourFactor) && FactorIsOne(&psBlend->sDestColourFactor))) {
		return ZEL_FALSE;
	}
	if ((uChanMask & ZOR_BLEND_ALPHA_MASK) != 0 &&
	    !(FactorIsZero(&psBlend->sSrcAlphaFactor) && FactorIsOne(&psBlend->sDestAlphaFactor))) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// The mirror case, source × 1 + destination × 0. It too ignores the operations and is meaningful
// only when they are ADD.
ZEL_BOOL BlendPassesSource(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask)
{
	if ((uChanMask & ZOR_BLEND_COLOUR_MASK) != 0 &&
	    !(FactorIsOne(&psBlend->sSrcColourFactor) && FactorIsZero(&psBlend->sDestColourFactor))) {
		return ZEL_FALSE;
	}
	if ((uChanMask & ZOR_BLEND_ALPHA_MASK) != 0 &&
	    !(FactorIsOne(&psBlend->sSrcAlphaFactor) && FactorIsZero(&psBlend->sDestAlphaFactor))) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// SRCALPHASAT counts because its colour factor is min(source alpha, 1 - destination alpha). The
// complement bit doesn't matter here: 1 - DESTALPHA reads the same channel.
static ZEL_BOOL ReadsDestAlpha(ZEL_UINT32 eType)
{
	return eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA || eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT;
}

// Returns the destination channels the equation reads, which can lie outside uChanMask. With mask
// 0x7, a DESTALPHA source factor and a plain zero destination factor the result is 0x8: only alpha
// is read, though it isn't written. Callers use this to decide what to load and unpack, so a
// factor type that reads the destination must be reflected here as well as in EmitBlendFactor.
ZEL_UINT32 GetBlendDestChannels(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask)
{
	ZEL_UINT32 uRead = 0;
	if ((uChanMask & ZOR_BLEND_COLOUR_MASK) != 0) {
		// A destination factor of one also lands here, since only the uncomplemented ZERO drops
		// the destination term.
		if (!FactorIsZero(&psBlend->sDestColourFactor) ||
		    psBlend->sSrcColourFactor.eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR) {
			uRead |= uChanMask;
		}
		if (ReadsDestAlpha(psBlend->sSrcColourFactor.eType) || ReadsDestAlpha(psBlend->sDestColourFactor.eType)) {
			uRead |= ZOR_BLEND_ALPHA_MASK;
		}
	}
	if ((uChanMask & ZOR_BLEND_ALPHA_MASK) != 0) {
		ZEL_UINT32 eSrcType = psBlend->sSrcAlphaFactor.eType;
		if (eSrcType == ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR || ReadsDestAlpha(eSrcType) ||
		    !FactorIsZero(&psBlend->sDestAlphaFactor)) {
			uRead |= ZOR_BLEND_ALPHA_MASK;
		}
	}
	return uRead;
}

// Factors of a part that the mask doesn't write are ignored, so leftover alpha factors in a
// colour-only blend don't force extra operands.
ZEL_BOOL BlendUsesFactorType(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask, ZEL_UINT32 eType)
{
	if ((uChanMask & ZOR_BLEND_COLOUR_MASK) != 0 &&
	    (psBlend->sSrcColourFactor.eType == eType || psBlend->sDestColourFactor.eType == eType)) {
		return ZEL_TRUE;
	}
	if ((uChanMask & ZOR_BLEND_ALPHA_MASK) != 0 &&
	    (psBlend->sSrcAlphaFactor.eType == eType || psBlend->sDestAlphaFactor.eType == eType)) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

ZEL_BOOL BlendUsesConstant(const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uChanMask)
{
	return BlendUsesFactorType(psBlend, uChanMask, ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR) ||
	       BlendUsesFactorType(psBlend, uChanMask, ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA);
}

// Computes 1 - value as (-value) + 1 in a new temporary, so 0.25 gives 0.75. psResult is
// overwritten with that temporary.
void EmitOneMinus(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst, ARG *psResult,
                  const ARG *psValue, ZEL_BOOL bLowPrecision)
{
	ARG sOne;
	InitHwConstArg(psState, ZOR_FLOAT_ONE, &sOne);
	*psResult = MakeNewTempArg(psState);
	INST *psAdd = EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, IFADD, psResult, psValue, &sOne);
	// The negate is flipped, not set, so a source that already carried one would become positive,
	// as 1 - (-v) requires.
	SetNegateModifier(psState, psAdd, 0, !GetNegateModifier(psState, psAdd, 0));
	SetInstFlag(psAdd, INST_LOW_PRECISION, bLowPrecision);
}

// Unpacks registers of eFormat into four float arguments. Channel c comes from register c /
// uPerReg, element c % uPerReg; with two channels per register, channel 3 is element 1 of register
// 1. Results may be constants, unused arguments or, for F32, the inputs themselves, so a caller
// can't assume that each one is a new temporary.
void ConvertFromPackFormat(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                           ARG *asResults, const ARG *asPacked, ZEL_UINT32 eFormat)
{
	ZOR_ASSERT_TEXT(eFormat < TV_PCK_FORMAT_COUNT, "(ZEL_UINT32)eSrcFmt < ARRAY_SIZE(g_asPackFormatDesc)");
	if (eFormat == TV_PCK_FORMAT_F32) {
		// F32 holds one channel per register, so the arguments are passed through with no
		// instruction. An unused input stays unused.
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			asResults[uChan] = asPacked[uChan];
		}
		return;
	}
	const PACK_FORMAT_DESC *psDesc = &g_asPackFormatDesc[eFormat];
	ZOR_ASSERT(psDesc->iChannelsPerRegister > 0);
	ZEL_UINT32 uPerReg = static_cast<ZEL_UINT32>(psDesc->iChannelsPerRegister);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		const ARG *psReg = &asPacked[uChan / uPerReg];
		if (psDesc->aiChannelWidth[uChan] == PACK_FORMAT_NO_CHANNEL) {
			// A channel the format lacks reads as one, as a missing alpha does.
			InitHwConstArg(psState, ZOR_FLOAT_ONE, &asResults[uChan]);
			continue;
		}
		// A register that the caller left unloaded gives unused results rather than an unpack of
		// nothing. This is valid because registers are skipped only when the blend reads none of
		// their channels.
		if (IsUnusedArg(psReg)) {
			MakeUnusedArg(psState, &asResults[uChan]);
			continue;
		}
		asResults[uChan] = MakeNewTempArg(psState);
		INST *psUnpack = EmitInst1Src(psState, psBlock, psSrcPosInst, psBefore, IUNPCK, &asResults[uChan], psReg);
		psUnpack->u.psUnpck->eSrcFormat = eFormat;
		psUnpack->u.psUnpck->uParam0 = uChan % uPerReg;
		psUnpack->u.psUnpck->uParam1 = psDesc->bNormalised != 0 ? 1U : 0U;
	}
}

// Packs float channels in pairs, two to an output register. Each pack instruction writes one half
// and takes the other half from its base operand, so a full register needs a chain of two.
void PackToF16F16(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                  ZEL_UINT32 eFormat, const ARG *asChannels, const ARG *asOutput, ZEL_UINT32 uChanMask)
{
	ZOR_ASSERT_TEXT(eFormat < TV_PCK_FORMAT_COUNT, "(ZEL_UINT32)eDestFormat < ARRAY_SIZE(g_asPackFormatDesc)");
	ZOR_ASSERT(eFormat == TV_PCK_FORMAT_F16F16);
	for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
		// The two mask bits of this register: mask 0x7 gives 3 for register 0 and 1 for register
		// 1.
		ZEL_UINT32 uRegMask = (uChanMask >> (2U * uReg)) & 3U;
		if (uRegMask == 0) {
			continue;
		}
		ARG sBase;
		// With one half unwritten, the chain starts from the output register's present contents,
		// which keeps that half. When both halves are written there is nothing to keep, and no old
		// value is read.
		if (uRegMask != 3U) {
			sBase = asOutput[uReg];
		} else {
			MakeUnusedArg(psState, &sBase);
		}
		for (ZEL_UINT32 uHalf = 0; uHalf < 2; uHalf++) {
			if (((uRegMask >> uHalf) & 1U) == 0) {
				continue;
			}
			// Only the final pack of a register writes the real output; an earlier one goes to a
			// temporary. For a pair mask of 3 that means half 0 to a temporary, then half 1 to the
			// output. For 1 or 2 the single pack writes the output directly.
			ZEL_BOOL bLast = uHalf == 1 || (uRegMask & 2U) == 0;
			ARG sDest = bLast ? asOutput[uReg] : MakeNewTempArg(psState);
			INST *psPack = EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, IPCKF16F32, &sDest, &sBase,
			                            &asChannels[2U * uReg + uHalf]);
			psPack->u.psPckMask->uDestElem = uHalf;
			psPack->u.psPckMask->uWord2 = 1;
			// The next half is merged into what has just been packed; without this step the first
			// half would be lost.
			sBase = sDest;
		}
	}
}

// Packs all four channels into two new temporaries. The full mask matters: these temporaries have
// no earlier contents, and 0xF ensures that none are read as a base.
void PackFourToF16F16(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asChannels, ARG *asResults)
{
	asResults[0] = MakeNewTempArg(psState);
	asResults[1] = MakeNewTempArg(psState);
	PackToF16F16(psState, psBlock, nullptr, nullptr, TV_PCK_FORMAT_F16F16, asChannels, asResults, 0xFU);
}

// Writes the channels of uChanMask to the output registers in eFormat. asOutput serves as both
// target and old value, so unwritten bits in a partly written register survive.
void ConvertToPackFormat(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                         const ARG *asOutput, ZEL_UINT32 eFormat, ZEL_UINT32 uChanMask, const ARG *asChannels)
{
	if (eFormat == TV_PCK_FORMAT_F16F16) {
		PackToF16F16(psState, psBlock, psBefore, psSrcPosInst, eFormat, asChannels, asOutput, uChanMask);
		return;
	}
	if (eFormat == TV_PCK_FORMAT_F32) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uChanMask >> uChan) & 1U) {
				EmitInst1Src(psState, psBlock, psSrcPosInst, psBefore, IMOV, &asOutput[uChan], &asChannels[uChan]);
			}
		}
		return;
	}
	// Dwords only partly written keep the other bits of the output register.
	const ARG *apsDest[4] = {&asOutput[0], &asOutput[1], &asOutput[2], &asOutput[3]};
	// U32 and S32 are packed without scaling and the other formats reaching this call with it;
	// U8888 alone asks for low precision.
	EmitPack(psState, psBlock, psBefore, apsDest, uChanMask, asChannels, asOutput, eFormat,
	         eFormat != TV_PCK_FORMAT_U32 && eFormat != TV_PCK_FORMAT_S32, ZOR_BLEND_PACK_ROUND,
	         eFormat == TV_PCK_FORMAT_U8888);
}

// Factor fFactor of the channel, or a null result for the plain zero
// factor; bIsOne when the factor is exactly one.
static void EmitBlendFactor(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                            const TALVERN_BLEND_FACTOR *psFactor, ZEL_UINT32 uChan, const ARG *asSrc,
                            const ARG *asDest, const ARG *asConst, ZEL_BOOL bLowP, ARG *psFactorOut, ZEL_BOOL *pbZero,
                            ZEL_BOOL *pbOne)
{
	*pbZero = ZEL_FALSE;
	*pbOne = ZEL_FALSE;
	// psFactorOut is left unset whenever a zero or one flag is raised, so the caller must test
	// both flags before it uses the factor.
	ARG sValue;
	switch (psFactor->eType) {
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO:
		*pbZero = psFactor->bComplement ? ZEL_FALSE : ZEL_TRUE;
		*pbOne = psFactor->bComplement ? ZEL_TRUE : ZEL_FALSE;
		return;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR:
		sValue = asSrc[uChan];
		break;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA:
		sValue = asSrc[ZOR_ALPHA_CHAN];
		break;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR:
		sValue = asDest[uChan];
		break;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA:
		sValue = asDest[ZOR_ALPHA_CHAN];
		break;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR:
		sValue = asConst[uChan];
		break;
	case ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA:
		sValue = asConst[ZOR_ALPHA_CHAN];
		break;
	default: {
		// CheckBlend has already refused a complemented SRCALPHASAT, so the complement step at the
		// end needn't handle one.
		ZOR_ASSERT(psFactor->eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT && !psFactor->bComplement);
		// For alpha this factor is one. For colour it is min(source alpha, 1 - destination alpha):
		// alphas of 0.75 and 0.5 give min(0.75, 0.5) = 0.5.
		if (uChan == ZOR_ALPHA_CHAN) {
			*pbOne = ZEL_TRUE;
			return;
		}
		ARG sInvDestAlpha;
		EmitOneMinus(psState, psBlock, psBefore, psSrcPosInst, &sInvDestAlpha, &asDest[ZOR_ALPHA_CHAN], bLowP);
		*psFactorOut = MakeNewTempArg(psState);
		INST *psMin = EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, IFMIN, psFactorOut,
		                           &asSrc[ZOR_ALPHA_CHAN], &sInvDestAlpha);
		SetInstFlag(psMin, INST_LOW_PRECISION, bLowP);
		return;
	}
	}
	if (psFactor->bComplement) {
		EmitOneMinus(psState, psBlock, psBefore, psSrcPosInst, psFactorOut, &sValue, bLowP);
	} else {
		*psFactorOut = sValue;
	}
}

// value x factor; false for a term that is zero.
static ZEL_BOOL EmitBlendTerm(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                              const ARG *psValue, const TALVERN_BLEND_FACTOR *psFactor, ZEL_UINT32 uChan,
                              const ARG *asSrc, const ARG *asDest, const ARG *asConst, ZEL_BOOL bLowP, ARG *psTerm)
{
	ARG sFactor;
	ZEL_BOOL bZero;
	ZEL_BOOL bOne;
	EmitBlendFactor(psState, psBlock, psBefore, psSrcPosInst, psFactor, uChan, asSrc, asDest, asConst, bLowP,
	                &sFactor, &bZero, &bOne);
	// A zero term still yields a usable argument, the constant 0, and psValue isn't read. That is
	// why the value may be an unused argument when its factor is zero.
	if (bZero) {
		InitHwConstArg(psState, 0, psTerm);
		return ZEL_FALSE;
	}
	// The value is forwarded without a multiply, so psTerm may refer to the caller's own register
	// rather than a temporary.
	if (bOne) {
		*psTerm = *psValue;
		return ZEL_TRUE;
	}
	*psTerm = MakeNewTempArg(psState);
	INST *psMul = EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, IFMUL, psTerm, psValue, &sFactor);
	SetInstFlag(psMul, INST_LOW_PRECISION, bLowP);
	return ZEL_TRUE;
}

// The general route: unpack, multiply by the factors, combine, clamp and pack. Results collect in
// temporaries and the outputs are written only at the end. If an output register is also a source
// or destination operand, an earlier write would spoil channels still to be read.
void EmitBlendEquation(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const INST *psSrcPosInst,
                       const ARG *asOutput, ZEL_UINT32 eOutputFormat, const TALVERN_PIXEL_BLEND *psBlend,
                       ZEL_UINT32 uClampKind, ZEL_UINT32 uChanMask, const ARG *asSrc, const ARG *asConst,
                       ZEL_UINT32 eSrcFormat, const ARG *asDestRegs)
{
	ARG asDest[4];
	ARG asSrcF[4];
	ARG asConstF[4];
	// Operands the blend doesn't need stay marked unused. Factor emission reaches them only for
	// factor types that the queries below also report as reading them.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		MakeUnusedArg(psState, &asDest[uChan]);
		MakeUnusedArg(psState, &asConstF[uChan]);
	}
	if (GetBlendDestChannels(psBlend, uChanMask) != 0) {
		ConvertFromPackFormat(psState, psBlock, psBefore, psSrcPosInst, asDest, asDestRegs, eOutputFormat);
	}
	ConvertFromPackFormat(psState, psBlock, psBefore, psSrcPosInst, asSrcF, asSrc, eSrcFormat);
	if (BlendUsesConstant(psBlend, uChanMask)) {
		ConvertFromPackFormat(psState, psBlock, psBefore, psSrcPosInst, asConstF, asConst, eSrcFormat);
	}
	// The 16-bit normalised formats and F32 get full-precision arithmetic; other formats set the
	// low-precision flag on each instruction of the blend.
	ZEL_BOOL bLowP = !(eOutputFormat == TV_PCK_FORMAT_U1616 || eOutputFormat == TV_PCK_FORMAT_S1616 ||
	                   eOutputFormat == TV_PCK_FORMAT_F32);
	ARG asResult[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uChanMask >> uChan) & 1U) == 0) {
			MakeUnusedArg(psState, &asResult[uChan]);
			continue;
		}
		ZEL_BOOL bAlpha = uChan == ZOR_ALPHA_CHAN;
		const TALVERN_BLEND_FACTOR *psSrcFactor = bAlpha ? &psBlend->sSrcAlphaFactor : &psBlend->sSrcColourFactor;
		const TALVERN_BLEND_FACTOR *psDestFactor = bAlpha ? &psBlend->sDestAlphaFactor : &psBlend->sDestColourFactor;
		ZEL_UINT32 eOp = bAlpha ? psBlend->eAlphaOp : psBlend->eColourOp;
		ARG sSrcTerm;
		ARG sDestTerm;
		EmitBlendTerm(psState, psBlock, psBefore, psSrcPosInst, &asSrcF[uChan], psSrcFactor, uChan, asSrcF, asDest,
		              asConstF, bLowP, &sSrcTerm);
		EmitBlendTerm(psState, psBlock, psBefore, psSrcPosInst, &asDest[uChan], psDestFactor, uChan, asSrcF, asDest,
		              asConstF, bLowP, &sDestTerm);
		// Both terms are combined even when one is the constant 0, because zero isn't neutral for
		// each operation: MIN of 0.5 and a zero term is 0, not 0.5. The results of EmitBlendTerm
		// are ignored for that reason.
		asResult[uChan] = MakeNewTempArg(psState);
		IOPCODE eOpcode;
		switch (eOp) {
		case ZOR_ALPHA_BLEND_OPERATION_ADD:
		case ZOR_ALPHA_BLEND_OPERATION_SUB:
		case ZOR_ALPHA_BLEND_OPERATION_RSUB:
			eOpcode = IFADD;
			break;
		case ZOR_ALPHA_BLEND_OPERATION_MIN:
			eOpcode = IFMIN;
			break;
		case ZOR_ALPHA_BLEND_OPERATION_MAX:
			eOpcode = IFMAX;
			break;
		default:
			ZOR_ASSERT_TEXT(ZEL_FALSE, "Unknown blend operation.");
			eOpcode = IFADD;
			break;
		}
		INST *psCombine =
		    EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, eOpcode, &asResult[uChan], &sSrcTerm, &sDestTerm);
		// Subtraction is an add with one operand negated. SUB negates the second, giving source -
		// destination; RSUB negates the first, giving destination - source.
		if (eOp == ZOR_ALPHA_BLEND_OPERATION_SUB) {
			SetNegateModifier(psState, psCombine, 1, ZEL_TRUE);
		} else if (eOp == ZOR_ALPHA_BLEND_OPERATION_RSUB) {
			SetNegateModifier(psState, psCombine, 0, ZEL_TRUE);
		}
		SetInstFlag(psCombine, INST_LOW_PRECISION, bLowP);
		// The clamp acts on the combined value, before packing, and the clamped temporary replaces
		// the channel's result.
		if (uClampKind != ZOR_SATURATE_NONE) {
			ARG sClamped = MakeNewTempArg(psState);
			EmitSaturate(psState, psBlock, psBefore, &sClamped, &asResult[uChan], uClampKind, ZOR_PREDREG_NONE, ZEL_FALSE,
			             bLowP, ZEL_FALSE, ZEL_FALSE);
			asResult[uChan] = sClamped;
		}
	}
	ConvertToPackFormat(psState, psBlock, psBefore, psSrcPosInst, asOutput, eOutputFormat, uChanMask, asResult);
}

// The blend word's fields, in the order of the decoded record.
static void DecodeBlendWord(ZEL_UINT32 uWord, TALVERN_PIXEL_BLEND *psBlend)
{
	// Bits 0 to 2 hold the colour operation and bits 3 to 5 the alpha operation. Four 4-bit
	// factors follow from bit 6, each with its type in the low three bits and the complement in
	// the top one. A value of 0xC in bits 14 to 17 therefore gives the destination colour factor
	// type 4, complemented. Bits above 21 are ignored.
	psBlend->eColourOp = uWord & 7U;
	psBlend->eAlphaOp = (uWord >> 3) & 7U;
	TALVERN_BLEND_FACTOR *apsFactors[] = {&psBlend->sSrcColourFactor, &psBlend->sSrcAlphaFactor,
	                                      &psBlend->sDestColourFactor, &psBlend->sDestAlphaFactor};
	for (ZEL_UINT32 uFactor = 0; uFactor < 4; uFactor++) {
		ZEL_UINT32 uShift = 6U + 4U * uFactor;
		apsFactors[uFactor]->eType = (uWord >> uShift) & 7U;
		apsFactors[uFactor]->bComplement = (uWord >> (uShift + 3U)) & 1U;
	}
}

// The blend word and format come from the caller: refuse what no blend can do.
static void CheckBlend(ZOR_STATE *psState, const TALVERN_PIXEL_BLEND *psBlend)
{
	// A three-bit field can hold values past the last operation, and the switch in
	// EmitBlendEquation has no code for them.
	if (psBlend->eColourOp > ZOR_ALPHA_BLEND_OPERATION_MAX || psBlend->eAlphaOp > ZOR_ALPHA_BLEND_OPERATION_MAX) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unknown blend operation.");
	}
	const TALVERN_BLEND_FACTOR *apsFactors[] = {&psBlend->sSrcColourFactor, &psBlend->sSrcAlphaFactor,
	                                            &psBlend->sDestColourFactor, &psBlend->sDestAlphaFactor};
	for (const TALVERN_BLEND_FACTOR *psFactor : apsFactors) {
		if (psFactor->eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT && psFactor->bComplement) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A complemented SRCALPHASAT blend factor.");
		}
	}
}

// The channels of the output surface that hold data, in the output format's
// channel widths; empty unless the render-target setup describes the output.
static ZEL_UINT32 GetSurfaceChannels(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 eFormat)
{
	// Zero here means that nothing is known about the surface, which UseBlendInstruction treats as
	// no further channels to keep.
	if ((psState->uCompilerFlags2 & ZOR_FLAGS2_MRT) == 0 || psDest->eType != TVREG_TYPE_PIXELOUTPUT) {
		return 0;
	}
	const TALVERN_RT_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
	if (psSetup == nullptr || psDest->uNum >= psSetup->ui32NumRenderTargets || psSetup->psResources == nullptr) {
		return 0;
	}
	const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[psDest->uNum];
	if (psResource->eRenderTargetDest == TV_RT_MEMORY) {
		return 0;
	}
	ZEL_UINT32 uChannels = 0;
	ZEL_UINT32 uBit = 0;
	// Walks the resource's 128-bit mask with one running bit position, giving each channel as many
	// bits as its width. With four 16-bit channels, channel 2 covers bits 32 to 47, the low half
	// of word 1. One set bit is enough to count the channel as present; channels without a
	// positive width take up no bits.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ZEL_INT32 iWidth = g_asPackFormatDesc[eFormat].aiChannelWidth[uChan];
		if (iWidth <= 0) {
			continue;
		}
		for (ZEL_UINT32 uIdx = 0; uIdx < static_cast<ZEL_UINT32>(iWidth) && uBit < 128U; uIdx++, uBit++) {
			if ((psResource->sMRTDesc.auChannelMask[uBit / 32U] >> (uBit % 32U)) & 1U) {
				uChannels |= 1U << uChan;
			}
		}
	}
	return uChannels;
}

// Whether the single IPSB_BLEND form applies; it may turn alpha into a kept
// channel (psBlend, puMask and puChanCount change then).
static ZEL_BOOL UseBlendInstruction(ZOR_STATE *psState, const INPUT_REGISTER *psDest, ZEL_UINT32 eFormat,
                                   TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 *puMask, ZEL_UINT32 *puChanCount)
{
	ZEL_UINT32 uMask = *puMask;
	// The instruction takes a channel count, not a mask, so the written channels must run from x
	// without a gap: 0x7 qualifies, 0x5 doesn't. It also has just one clamp setting, zero to one,
	// so stronger clamp kinds take the general route.
	if ((psDest->byMod & 0xFU) > ZOR_SATURATE_ZERO_ONE ||
	    !(uMask == 0x1U || uMask == 0x3U || uMask == 0x7U || uMask == 0xFU)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uSurface = GetSurfaceChannels(psState, psDest, eFormat);
	if (BlendUsesFactorType(psBlend, uMask, ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT)) {
		return ZEL_FALSE;
	}
	// What remains are surface channels that this blend doesn't write and so must preserve.
	uSurface &= ~uMask;
	// Destination channels that the factors read but the mask doesn't write, such as alpha for a
	// DESTALPHA factor on a colour-only blend.
	ZEL_UINT32 uReadBeyond = GetBlendDestChannels(psBlend, uMask) & ~uMask;
	if (eFormat == TV_PCK_FORMAT_F16F16 && uSurface == 0xCU) {
		// A mask of x alone leaves y to keep as well, which the form cannot.
		return *puChanCount == 2 && uReadBeyond == 0;
	}
	if (uSurface == ZOR_BLEND_ALPHA_MASK) {
		// Alpha is on the surface but not written, so it is added to the blend as source × 0 +
		// destination × 1. Mask 0x7 becomes 0xF and the count goes from 3 to 4, which leaves alpha
		// unchanged.
		ZOR_ASSERT_TEXT(*puChanCount == ZOR_ALPHA_CHAN, "uChanCount == ZOR_ALPHA_CHAN");
		psBlend->eAlphaOp = ZOR_ALPHA_BLEND_OPERATION_ADD;
		psBlend->sSrcAlphaFactor.eType = ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO;
		psBlend->sSrcAlphaFactor.bComplement = 0;
		psBlend->sDestAlphaFactor.eType = ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO;
		psBlend->sDestAlphaFactor.bComplement = 1;
		*puMask = uMask | ZOR_BLEND_ALPHA_MASK;
		*puChanCount = 4;
	} else if (uSurface != 0) {
		return ZEL_FALSE;
	} else if (*puChanCount < 4 && uReadBeyond != 0) {
		return ZEL_FALSE;
	}
	return eFormat == TV_PCK_FORMAT_U8888 || eFormat == TV_PCK_FORMAT_F16F16;
}

// One channel of a float source with its modifiers applied.
static void FloatSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc, ZEL_UINT32 uChan,
                               ARG *psArg)
{
	SRC_MOD sMod;
	ConvertInputSourceChannel(psState, psBlock, psSrc, uChan, psArg, ZEL_TRUE, &sMod, ZEL_TRUE);
	ARG sMoved;
	// The argument is replaced only when a move was emitted; otherwise the converted source is
	// used directly.
	if (EmitModifiedFloatMove(psState, psBlock, &sMoved, psArg, &sMod, ZEL_FALSE)) {
		*psArg = sMoved;
	}
}

// Tells whether either term needs the source colour: the source term unless its factor is zero,
// and the destination term when its factor is built from the source. The complement doesn't change
// the answer for the latter.
static ZEL_BOOL FactorReadsSource(const TALVERN_BLEND_FACTOR *psSrcFactor, const TALVERN_BLEND_FACTOR *psDestFactor)
{
	ZEL_UINT32 eType = psDestFactor->eType;
	return !FactorIsZero(psSrcFactor) || eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR ||
	       eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA || eType == ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT;
}

// Operands 0 to 2 are the source colour, the blend constant and the packed destination; operands 3
// and 4 are immediates with the blend word and the output format. Bad input is refused before any
// instruction is emitted.
void ConvertPixelBlend(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	const INPUT_REGISTER *psParam = &psInputInst->asSrc[3];
	if (psParam->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psParam->eType == TVREG_TYPE_IMMEDIATE");
	}
	TALVERN_PIXEL_BLEND sBlend;
	DecodeBlendWord(psParam->uNum, &sBlend);
	CheckBlend(psState, &sBlend);
	const INPUT_REGISTER *psFmt = &psInputInst->asSrc[4];
	if (psFmt->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psFmt->eType == TVREG_TYPE_IMMEDIATE");
	}
	ZEL_UINT32 eFormat = psFmt->uNum;
	// This range check must come before the format is used as an index into the format table, both
	// here and in the helpers.
	if (eFormat >= TV_PCK_FORMAT_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "(ZEL_UINT32)ePOutFmt < ARRAY_SIZE(g_asPackFormatDesc)");
	}
	if (eFormat == TV_PCK_FORMAT_COVMASK || eFormat == TV_PCK_FORMAT_RESERVED) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A blend output in a pack format without colour channels.");
	}
	// Their normalised values have no unpacking hardware move.
	if (eFormat == TV_PCK_FORMAT_U32 || eFormat == TV_PCK_FORMAT_S32) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A blend output in a normalised 32-bit pack format.");
	}
	ZEL_UINT32 uClampKind = psDest->byMod & 0xFU;
	if (uClampKind > ZOR_SATURATE_ZERO) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "Unknown clamp kind on a blend destination.");
	}
	ZEL_UINT32 uMask = psDest->u.byMask & 0xFU;
	// An empty write mask emits nothing, but only after the operands have been checked.
	if (uMask == 0) {
		return;
	}
	// The index of the highest written channel plus one, not the number of set bits: mask 0x5
	// gives 3.
	ZEL_UINT32 uChanCount = (uMask & 8U) ? 4U : (uMask & 4U) ? 3U : (uMask & 2U) ? 2U : 1U;
	ZEL_UINT32 uPerReg = static_cast<ZEL_UINT32>(g_asPackFormatDesc[eFormat].iChannelsPerRegister);
	// Rounded up to whole registers: three channels at two per register take (3 + 2 - 1) / 2 = 2.
	ZEL_UINT32 uRegs = (uChanCount + uPerReg - 1U) / uPerReg;
	ARG asOutput[4];
	ZOR_ASSERT_TEXT(uRegs <= 4, "uPOutSizeInRegs <= ARRAY_SIZE(asDest)");
	for (ZEL_UINT32 uReg = 0; uReg < 4; uReg++) {
		if (uReg < uRegs) {
			ConvertInputDestChannel(psState, psInputConv, psDest, uReg, &asOutput[uReg]);
		} else {
			MakeUnusedArg(psState, &asOutput[uReg]);
		}
	}

	ARG asSrc[4];
	ARG asConst[4];
	ARG asDestRegs[4];
	ZEL_BOOL bNeedSrc =
	    ((uMask & ZOR_BLEND_COLOUR_MASK) != 0 && FactorReadsSource(&sBlend.sSrcColourFactor, &sBlend.sDestColourFactor)) ||
	    ((uMask & ZOR_BLEND_ALPHA_MASK) != 0 && FactorReadsSource(&sBlend.sSrcAlphaFactor, &sBlend.sDestAlphaFactor));
	ZEL_BOOL bNeedConst = BlendUsesConstant(&sBlend, uMask);
	// Unwritten channels are included as well as those the factors read, so that a channel to be
	// kept is available as a blend operand.
	ZEL_UINT32 uDestChans = GetBlendDestChannels(&sBlend, uMask) | (~uMask & 0xFU);
	// The index has two meanings here. For source and constant it is a colour channel, but for the
	// destination it is a packed register. With two channels per register, index 1 stands for
	// channels 2 and 3 (3 << 2 = 0xC), and indices 2 and 3 shift out of the four-bit mask and stay
	// unused.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (bNeedSrc) {
			FloatSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asSrc[uChan]);
		} else {
			MakeUnusedArg(psState, &asSrc[uChan]);
		}
		if (bNeedConst) {
			FloatSourceChannel(psState, psBlock, &psInputInst->asSrc[1], uChan, &asConst[uChan]);
		} else {
			MakeUnusedArg(psState, &asConst[uChan]);
		}
		// The blend may read channels past the written ones (alpha), so any
		// register of the format can be needed, not only the output's.
		ZEL_UINT32 uGroup = (((1U << uPerReg) - 1U) << (uChan * uPerReg)) & 0xFU;
		if ((uDestChans & uGroup) != 0) {
			ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[2], uChan, &asDestRegs[uChan], ZEL_FALSE,
			                          nullptr, ZEL_FALSE);
		} else {
			MakeUnusedArg(psState, &asDestRegs[uChan]);
		}
	}

	// The call can add alpha to the blend, the mask and the count, so the code below must use
	// these updated values and not the ones taken from the destination operand.
	if (!UseBlendInstruction(psState, psDest, eFormat, &sBlend, &uMask, &uChanCount)) {
		EmitBlendEquation(psState, psBlock, nullptr, nullptr, asOutput, eFormat, &sBlend, uClampKind, uMask, asSrc,
		                  asConst, TV_PCK_FORMAT_F32, asDestRegs);
		return;
	}
	// The shortcuts hold only for ADD. With MAX, for example, factors zero and one give max(0,
	// destination), which differs from the destination when that is negative.
	if (sBlend.eColourOp == ZOR_ALPHA_BLEND_OPERATION_ADD && sBlend.eAlphaOp == ZOR_ALPHA_BLEND_OPERATION_ADD) {
		if (BlendKeepsDestination(&sBlend, uMask)) {
			return;
		}
		if (BlendPassesSource(&sBlend, uMask)) {
			ConvertToPackFormat(psState, psBlock, nullptr, nullptr, asOutput, eFormat, uMask, asSrc);
			return;
		}
		// Stays true only if each written part has zero for both factors; the result is then zero
		// whatever the operands hold, and constants are packed instead.
		ZEL_BOOL bAllZero = ZEL_TRUE;
		if ((uMask & ZOR_BLEND_COLOUR_MASK) != 0) {
			bAllZero = bAllZero && FactorIsZero(&sBlend.sSrcColourFactor) && FactorIsZero(&sBlend.sDestColourFactor);
		}
		if ((uMask & ZOR_BLEND_ALPHA_MASK) != 0) {
			bAllZero = bAllZero && FactorIsZero(&sBlend.sSrcAlphaFactor) && FactorIsZero(&sBlend.sDestAlphaFactor);
		}
		if (bAllZero) {
			ARG asZero[4];
			for (ARG &sZero : asZero) {
				InitHwConstArg(psState, 0, &sZero);
			}
			ConvertToPackFormat(psState, psBlock, nullptr, nullptr, asOutput, eFormat, uMask, asZero);
			return;
		}
	}

	// The instruction is built detached and inserted as the last step, so the packs that produce
	// its operands are emitted ahead of it.
	INST *psBlend = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psBlend, IPSB_BLEND, uRegs);
	SetArgumentCount(psState, psBlend, 7);
	for (ZEL_UINT32 uReg = 0; uReg < uRegs; uReg++) {
		SetDestFromArg(psState, psBlend, uReg, &asOutput[uReg]);
	}
	// Each source starts as unused, and only the operands the blend needs are filled in below.
	for (ZEL_UINT32 uArg = 0; uArg < 7; uArg++) {
		SetSrcUnused(psState, psBlend, uArg);
	}
	// Testing channel 0 is enough, because the loop above loads all four channels or none. Source
	// and constant each travel as two F16F16 registers, in slots 0 to 1 and 2 to 3.
	if (!IsUnusedArg(&asSrc[0])) {
		ARG asPacked[2];
		PackFourToF16F16(psState, psBlock, asSrc, asPacked);
		SetSrcFromArg(psState, psBlend, 0, &asPacked[0]);
		SetSrcFromArg(psState, psBlend, 1, &asPacked[1]);
	}
	if (!IsUnusedArg(&asConst[0])) {
		ARG asPacked[2];
		PackFourToF16F16(psState, psBlock, asConst, asPacked);
		SetSrcFromArg(psState, psBlend, 2, &asPacked[0]);
		SetSrcFromArg(psState, psBlend, 3, &asPacked[1]);
	}
	// Slots 4 and 5 take the packed destination, one per output register; a register that wasn't
	// loaded leaves its slot unused.
	for (ZEL_UINT32 uReg = 0; uReg < uRegs && 4U + uReg < 6U; uReg++) {
		if (!IsUnusedArg(&asDestRegs[uReg])) {
			SetSrcFromArg(psState, psBlend, 4U + uReg, &asDestRegs[uReg]);
		}
	}
	ZEL_UINT32 *puWords = psBlend->u.psPSBBlend->auWords;
	puWords[0] = 1;
	puWords[1] = eFormat == TV_PCK_FORMAT_U8888 ? 3U : 1U;
	// The order must match the instruction's words 2 to 11. With fewer than four channels the
	// alpha factors are written as 0, so factors that have no effect don't vary between otherwise
	// equal blends.
	const ZEL_UINT32 auBlend[10] = {sBlend.eColourOp,
	                                sBlend.eAlphaOp,
	                                sBlend.sSrcColourFactor.eType,
	                                sBlend.sSrcColourFactor.bComplement,
	                                uChanCount < 4 ? 0U : sBlend.sSrcAlphaFactor.eType,
	                                uChanCount < 4 ? 0U : sBlend.sSrcAlphaFactor.bComplement,
	                                sBlend.sDestColourFactor.eType,
	                                sBlend.sDestColourFactor.bComplement,
	                                uChanCount < 4 ? 0U : sBlend.sDestAlphaFactor.eType,
	                                uChanCount < 4 ? 0U : sBlend.sDestAlphaFactor.bComplement};
	for (ZEL_UINT32 uWord = 0; uWord < 10; uWord++) {
		puWords[2 + uWord] = auBlend[uWord];
	}
	puWords[12] = uChanCount;
	puWords[13] = uClampKind == ZOR_SATURATE_ZERO_ONE ? 1U : 0U;
	InsertInstBefore(psState, psBlock, psBlend, nullptr);
}
