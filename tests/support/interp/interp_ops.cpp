// What each opcode computes, as the opcode descriptions, the front end's
// conversions and the constant folders describe it; one row per opcode.
// Where the descriptions leave a result open the evaluation stops with
// NotModelled and says what is open, unless the open point cannot change the
// result for the values at hand (an exact conversion needs no rounding mode).
#include <cmath>
#include <cstring>
#include <limits>

#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "support/interp/interp_ops.h"

namespace {

// Operation kinds within a family (InterpOpRow::uKind).
enum : ZEL_UINT32 {
	// K_MOV is also the filler kind for rows whose evaluation does not look at uKind, so seeing it
	// in the table does not by itself mean a move: IFMAD's row carries it although EvalFloatMad
	// multiplies and adds.
	K_MOV,
	K_ADD,
	K_MUL,
	K_MAD,
	K_MIN,
	K_MAX,
	// Float operations.
	K_FRC,
	K_TRC,
	K_CEIL,
	K_SAT,
	K_RCP,
	K_RSQ,
	K_LOG,
	K_EXP,
	K_SQRT,
	K_GCMP,
	K_GEXP,
	K_SIN,
	K_COS,
	K_POW,
	// Tests: into a predicate, a mask, a float boolean, or a select.
	K_TEST_PRED,
	K_TEST_MASK,
	K_TEST_BOOL,
	// EvalFloatTest and EvalIntTest handle the select in their default branch. A new test kind
	// therefore needs its own case in both, or it would silently be evaluated as a select between
	// sources 2 and 3.
	K_TEST_MOVC,
	// Bit operations.
	K_SHL,
	K_SHR,
	K_ASR,
	K_ROL,
	K_AND,
	K_OR,
	K_XOR,
	K_NOT,
	K_REV,
	K_COUNTBITS,
	K_BFE,
	K_CLZ,
	K_FINDMSB_SIGNED,
	K_FINDMSB,
	// 64-bit forms.
	K_ADD64,
	K_ADD6432,
	K_MADD64,
	K_MOV64,
	K_DIV64,
	// Memory.
	K_LOAD,
	// The evaluators shared by a load and a store ask only whether the kind is K_LOAD and take
	// anything else as a store, so the kind in a table row decides the direction of the whole
	// access.
	K_STORE,
};

} // namespace

// ---------------------------------------------------------------------------
// Operand access.

const SRC_MOD *InterpSrcMod(const INST *psInst, ZEL_UINT32 uArg)
{
	// The range check has to come before the descriptor lookup, which indexes by opcode. The
	// record pointers share a union, so one test of pvRecord covers every member used below. A
	// null result means "no modifier" to the callers.
	if (psInst->eOpcode >= IOPCODE_MAX || psInst->u.pvRecord == nullptr) {
		return nullptr;
	}
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT32MOD:
		// The record holds a fixed number of modifiers, so a source past them gets none instead of
		// an entry outside the array.
		return uArg < MAX_MODIFIER_SOURCES ? &psInst->u.psModifier->asSrcMod[uArg] : nullptr;
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
		return uArg < MAX_MODIFIER_SOURCES ? &psInst->u.psInt816->asSrcMod[uArg] : nullptr;
	case ZOR_INST_TYPE_FLTCOMPARE:
		return uArg < MAX_FLTCOMPARE_MODIFIER_SOURCES ? &psInst->u.psFltCompare->asSrcMod[uArg] : nullptr;
	case ZOR_INST_TYPE_SINCOS:
		// The sine and cosine record wraps an AF32 record, and both kinds hold a single modifier,
		// which belongs to source 0.
		return uArg == 0 ? &psInst->u.psSinCos->sAF32.sSrcMod : nullptr;
	case ZOR_INST_TYPE_AF32:
		return uArg == 0 ? &psInst->u.psAF32->sSrcMod : nullptr;
	default:
		return nullptr;
	}
}

void InterpExec::Fail(InterpOutcome eOutcome, const std::string &sMessage) const
{
	// Callers rely on control not coming back from here: FloatTest has no return after its call,
	// and EvalFloatUnary would go on to write an unset result.
	InterpFail(eOutcome, sMessage, psInst);
}

void InterpExec::NotModelled(const std::string &sWhat) const
{
	// The row's name goes in front, so callers pass only what is open and need not name the opcode
	// themselves.
	Fail(InterpOutcome::NotModelled, std::string(sRow.pszName) + ": " + sWhat);
}

void InterpExec::OpenResult(const std::string &sWhat)
{
	// Unlike Fail this comes back, so the evaluator has to return by itself without queueing a
	// result, as the callers here do. The message is the key of the count, so equal wordings from
	// the same opcode add up in one entry.
	bOpenResult = true;
	sInterp.mOpenResults[std::string(sRow.pszName) + ": " + sWhat]++;
}

const ARG &InterpExec::Arg(ZEL_UINT32 uArg) const
{
	// Evaluators ask for sources by fixed position, and an instruction with too few is reported
	// here as a bad program before the array is indexed.
	if (uArg >= psInst->uArgumentCount) {
		Fail(InterpOutcome::BadProgram, "reads source " + std::to_string(uArg) + " of " +
		                                    std::to_string(psInst->uArgumentCount));
	}
	return psInst->asArg[uArg];
}

bool InterpExec::IsUnusedSrc(ZEL_UINT32 uArg) const
{
	// A source past the count is treated as unused. This lets an evaluator ask about optional
	// trailing sources without looking at the count first, as EvalLoadStore does for sources 5 to
	// 11.
	if (uArg >= psInst->uArgumentCount) {
		return true;
	}
	ZEL_UINT32 uType = psInst->asArg[uArg].uType;
	return uType == ZOR_REGTYPE_UNUSEDSOURCE || uType == ZOR_REGTYPE_DUMMY;
}

bool InterpExec::IsUnusedDest(ZEL_UINT32 uDest) const
{
	// As for sources, a destination the instruction does not have counts as unused, so EvalFOP can
	// ask about destinations 1 and 2 of an instruction with only one.
	if (uDest >= psInst->uDestCount) {
		return true;
	}
	ZEL_UINT32 uType = psInst->asDest[uDest].uType;
	return uType == ZOR_REGTYPE_UNUSEDDEST || uType == ZOR_REGTYPE_DUMMY;
}

InterpValue InterpExec::Value(ZEL_UINT32 uArg)
{
	// The value comes with its definedness and bUndefinedRead is left alone here. Evaluators that
	// merely move a value use this, so that an undefined value travels on as undefined instead of
	// tainting the whole instruction.
	return InterpReadArg(sInterp, uInstance, psInst, Arg(uArg));
}

ZEL_UINT32 InterpExec::Raw(ZEL_UINT32 uArg)
{
	// For sources whose bits go into a computation. An undefined one sets bUndefinedRead, which
	// stays set for the rest of the instruction, and its bits are returned all the same. An
	// evaluator that cannot go on with such bits checks the flag after its reads, as
	// EvalMakeFlatAddress and EvalLoadConst do.
	InterpValue sValue = Value(uArg);
	if (!sValue.bDefined) {
		bUndefinedRead = true;
	}
	return sValue.uBits;
}

bool InterpExec::Bool(ZEL_UINT32 uArg)
{
	// Any non-zero word counts as true, not just 1.
	return Raw(uArg) != 0;
}

const SRC_MOD *InterpExec::Mod(ZEL_UINT32 uArg) const
{
	return InterpSrcMod(psInst, uArg);
}

float InterpApplyFloatMod(const SRC_MOD *psMod, float fValue)
{
	// The order is floor, magnitude, clamp, negation, and changing it changes results. With all
	// four set, -1.5 becomes -2, then 2, then 1, then -1. Without a modifier the value comes back
	// as it is.
	if (psMod == nullptr) {
		return fValue;
	}
	if (psMod->bFlr) {
		fValue = std::floor(fValue);
	}
	// The magnitude: the absolute value of -0.0 is +0.0.
	if (psMod->bAbsolute) {
		fValue = std::fabs(fValue);
	}
	if (psMod->bClamp) {
		// A negative value clamps to +0.0, so a following negation gives -0.0; the early return
		// yields both at once. A NaN fails this comparison and the next one and passes through the
		// clamp, and -0.0 is not below 0.0, so it keeps its sign.
		if (fValue < 0.0f) {
			return psMod->bNegate ? -0.0f : 0.0f;
		}
		if (fValue > 1.0f) {
			fValue = 1.0f;
		}
	}
	if (psMod->bNegate) {
		fValue = -fValue;
	}
	return fValue;
}

float InterpExec::Float(ZEL_UINT32 uArg)
{
	// The bits are read first, so an undefined source is noted even when it has a modifier. A
	// component select has no meaning modelled for a full float and stops the evaluation before
	// the modifier is applied.
	float fValue = InterpBitsFloat(Raw(uArg));
	const SRC_MOD *psMod = Mod(uArg);
	if (psMod != nullptr && psMod->uComponent != 0) {
		NotModelled("a component select on a float source");
	}
	return InterpApplyFloatMod(psMod, fValue);
}

static bool IsSourceModifierUsedForInterp(const SRC_MOD *psMod)
{
	// The component select is not part of this test; callers that must refuse it check uComponent
	// themselves.
	return psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp;
}

static ZEL_INT64 CutToWidth(ZEL_UINT64 uValue, ZEL_UINT32 uWidth, bool bSigned)
{
	// Keeps the low uWidth bits and, when signed, copies the top kept bit upwards: 0xFF of width 8
	// gives -1 signed and 255 unsigned. A width of 64 skips the masking, since a shift by 64 is
	// undefined. The width must not be 0, because the sign test shifts by uWidth - 1;
	// EvalBitFieldExtract guards against that.
	if (uWidth < 64) {
		uValue &= (ZEL_UINT64(1) << uWidth) - 1;
		if (bSigned && ((uValue >> (uWidth - 1)) & 1) != 0) {
			uValue |= ~((ZEL_UINT64(1) << uWidth) - 1);
		}
	}
	return static_cast<ZEL_INT64>(uValue);
}

// Negation in 64 bits, wrapping.
static ZEL_INT64 Negate64(ZEL_INT64 iValue)
{
	// Going through the unsigned type avoids the undefined overflow of negating the smallest
	// signed value, which here maps to itself.
	return static_cast<ZEL_INT64>(0 - static_cast<ZEL_UINT64>(iValue));
}

ZEL_INT64 InterpExec::Int(ZEL_UINT32 uArg, ZEL_UINT32 uWidth, bool bSigned)
{
	// The steps run as component shift, cut to the width, magnitude, negation. The result stays in
	// 64 bits, so nothing is lost at the type's edge: the signed byte 0x80 is -128 and its
	// magnitude is 128, which the caller then saturates to 127 or masks back to 0x80.
	ZEL_UINT32 uBits = Raw(uArg);
	const SRC_MOD *psMod = Mod(uArg);
	if (psMod != nullptr && (psMod->bFlr || psMod->bClamp)) {
		NotModelled("a floor or clamp modifier on an integer source");
	}
	if (psMod != nullptr && psMod->uComponent != 0) {
		// The component selects the byte the element starts at.
		if (uWidth >= 32 || psMod->uComponent > 3) {
			NotModelled("a component select on a 32-bit source");
		}
		// With component 2, the 8-bit element of 0x00AB0000 is 0xAB. The shift comes before the
		// cut, so the bits above the element are removed there.
		uBits >>= 8 * psMod->uComponent;
	}
	ZEL_INT64 iValue = CutToWidth(uBits, uWidth, bSigned);
	// The magnitude applies only to signed reads; an unsigned value was cut to a non-negative
	// number already.
	if (psMod != nullptr && psMod->bAbsolute && bSigned && iValue < 0) {
		iValue = Negate64(iValue);
	}
	// A negated unsigned source becomes a negative 64-bit number, 5 turning into -5. EvalIntArith
	// depends on that to notice a saturated unsigned result below zero.
	if (psMod != nullptr && psMod->bNegate) {
		iValue = Negate64(iValue);
	}
	return iValue;
}

ZEL_INT64 InterpExec::Plain(ZEL_UINT32 uArg, ZEL_UINT32 uWidth, bool bSigned)
{
	// For operands of tests, divisions and the like, where a modifier has no modelled meaning. A
	// modifier that is set stops the evaluation instead of being dropped, which would give a wrong
	// value without notice.
	const SRC_MOD *psMod = Mod(uArg);
	if (psMod != nullptr && (IsSourceModifierUsedForInterp(psMod) || psMod->uComponent != 0)) {
		NotModelled("a modifier on a source that takes none");
	}
	return CutToWidth(Raw(uArg), uWidth, bSigned);
}

bool InterpExec::DestModFlag() const
{
	ZOR_INST_TYPE eType = g_psInstDesc[psInst->eOpcode].eType;
	if ((eType == ZOR_INST_TYPE_FLOAT || eType == ZOR_INST_TYPE_INT8ALU || eType == ZOR_INST_TYPE_INT16ALU ||
	     eType == ZOR_INST_TYPE_INT32MOD) &&
	    psInst->u.psModifier != nullptr) {
		return psInst->u.psModifier->bDestMod != 0;
	}
	return false;
}

void InterpExec::Dest(ZEL_UINT32 uDest, ZEL_UINT32 uBits)
{
	// Results are queued in asResults rather than written to registers here, so an evaluator can
	// queue one destination and still read its sources unchanged. InterpValue::Of makes a defined
	// value; an undefined one has to go through DestValue.
	asResults.emplace_back(uDest, InterpValue::Of(uBits));
}

void InterpExec::DestValue(ZEL_UINT32 uDest, const InterpValue &sValue)
{
	// Keeps the definedness the value arrives with, which is what moves, selects and loads need.
	asResults.emplace_back(uDest, sValue);
}

static bool IsNaNBits(ZEL_UINT32 uBits)
{
	// All exponent bits set with a non-zero mantissa. An infinity such as 0x7F800000 has the same
	// exponent but fails the second half of the test.
	return (uBits & 0x7F800000U) == 0x7F800000U && (uBits & 0x007FFFFFU) != 0;
}

static ZEL_UINT32 CanonicalNaNFor(IOPCODE eOpcode, ZEL_UINT32 uBits)
{
	// Only opcodes whose descriptor asks for it lose the NaN's payload and sign: 0xFFC00001 then
	// becomes 0x7FC00000. For the others the bits pass through as the host produced them.
	if ((g_psInstDesc[eOpcode].uFlags & DESC_FLAGS_CANONICALNAN) != 0 && IsNaNBits(uBits)) {
		return 0x7FC00000U;
	}
	return uBits;
}

void InterpExec::DestFloat(ZEL_UINT32 uDest, float fValue)
{
	ZEL_UINT32 uBits = InterpFloatBits(fValue);
	// A zero exponent means a zero or a denormal. For opcodes flagged as denormal-free only the
	// sign bit survives, so 0x80000001 becomes -0.0, while true zeros are unchanged. The test is
	// on bits, so it does not depend on the host's own denormal mode.
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_DENORMFREE) != 0 && (uBits & 0x7F800000U) == 0) {
		uBits &= 0x80000000U;
	}
	Dest(uDest, CanonicalNaNFor(psInst->eOpcode, uBits));
}

// ---------------------------------------------------------------------------
// Number conversions.

ZEL_UINT32 InterpFloatToHalf(ZEL_UINT32 uBits, bool bTruncate)
{
	// The sign moves from bit 31 to bit 15, and the exponent range then picks one of the cases
	// below: infinity or NaN, too small, half denormal, half normal, too large.
	ZEL_UINT32 uSign = (uBits >> 16) & 0x8000U;
	ZEL_UINT32 uExp = (uBits >> 23) & 0xFFU;
	ZEL_UINT32 uMant = uBits & 0x7FFFFFU;
	if (uExp == 255) {
		// A NaN whose top ten mantissa bits are 0 becomes an infinity.
		return uMant != 0 ? (uSign | 0x7C00U | (uMant >> 13)) : (uSign | 0x7C00U);
	}
	// Exponent field 101 or less means a magnitude below 2^-25, less than half of the smallest
	// half denormal, 2^-24. Both rounding modes therefore give a zero, which keeps the sign.
	if (uExp <= 101) {
		return uSign;
	}
	if (uExp <= 112) {
		// The result counts units of 2^-24, so the mantissa with its implicit bit moves right by
		// 126 - uExp, between 14 and 24 places. For 2^-15 the field is 112, the shift is 14, and
		// 0x800000 becomes 0x200, that is 512 units.
		ZEL_UINT32 uShift = 126 - uExp;
		ZEL_UINT32 uFull = uMant | 0x800000U;
		ZEL_UINT32 uValue = uFull >> uShift;
		if (!bTruncate) {
			ZEL_UINT32 uDropped = uFull & ((1U << uShift) - 1);
			ZEL_UINT32 uHalf = 1U << (uShift - 1);
			// Rounds to nearest, ties to even. The value 2^-25 is exactly half a unit above 0, and
			// as 0 is even it stays 0; the next larger float becomes 1. A carry out of 0x3FF gives
			// 0x400, which is the smallest normal half, so it needs no special case.
			if (uDropped > uHalf || (uDropped == uHalf && (uValue & 1) != 0)) {
				uValue++;
			}
		}
		return uSign | uValue;
	}
	if (uExp <= 142) {
		// Subtracting 112 turns the bias of 127 into the half's 15: 1.0 has the field 127 and
		// gives 15 << 10, that is 0x3C00.
		ZEL_UINT32 uHalf = uSign | ((uExp - 112) << 10) | (uMant >> 13);
		// Bit 12 is the first dropped bit. The value rounds up when anything below it is set, or
		// on an exact tie when the kept mantissa is odd (bit 13). The carry may run into the
		// exponent as intended: 65520.0 first gives 0x7BFF, and the tie with an odd mantissa makes
		// it 0x7C00, infinity.
		if (!bTruncate && (uMant & 0x1000U) != 0 && ((uMant & 0xFFFU) != 0 || (uMant & 0x2000U) != 0)) {
			uHalf++;
		}
		return uHalf;
	}
	// Finite values of 65536 and above: truncation stops at the largest finite half, 0x7BFF, while
	// rounding gives infinity. An input that is already infinite was handled above and stays
	// infinite in both modes.
	return bTruncate ? (uSign | 0x7BFFU) : (uSign | 0x7C00U);
}

ZEL_UINT32 InterpHalfToFloat(ZEL_UINT32 uHalf)
{
	// Every half has an exact float, so this conversion never rounds. EvalPckF16F32 relies on that
	// when it converts back to find out whether a narrowing was exact.
	ZEL_UINT32 uSign = (uHalf & 0x8000U) << 16;
	ZEL_UINT32 uExp = (uHalf >> 10) & 0x1FU;
	ZEL_UINT32 uMant = uHalf & 0x3FFU;
	if ((uHalf & 0x7FFFU) == 0x7C00U) {
		return uSign | 0x7F800000U;
	}
	if ((uHalf & 0x7FFFU) > 0x7C00U) {
		return uSign | 0x7F800000U | (uMant << 13);
	}
	if ((uHalf & 0x7FFFU) == 0) {
		return uSign;
	}
	if (uExp != 0) {
		// The reverse of the rebias above: the half 0x3C00 has exponent 15, giving the field 127
		// and therefore 1.0.
		return uSign | ((uExp + 112) << 23) | (uMant << 13);
	}
	// A half denormal is a normal float, so its leading bit is moved up to bit 9 and the exponent
	// lowered by one for each step. The smallest, 0x001, takes nine steps and gets the field 112 -
	// 9 = 103, which is 2^-24. The loop ends because a zero mantissa has already returned.
	ZEL_UINT32 uShifts = 0;
	while ((uMant & 0x200U) == 0) {
		uMant <<= 1;
		uShifts++;
	}
	// The leading bit found (bit 9) is the implicit one.
	return uSign | ((112 - uShifts) << 23) | ((uMant & 0x1FFU) << 14);
}

namespace {

// The pack formats: channels per register, channel widths (0: none),
// normalised, signed.
struct PackFormat {
	ZEL_UINT32 uChannels;
	ZEL_UINT32 auWidth[4];
	bool bNormalised;
	bool bSigned;
};

// The row number is the format number, so rows must keep their places; the PACK_FORMAT constants
// below name four of them. Formats with fewer channels per register still list four widths where a
// pack may spread over several registers: four 16-bit channels fill two words. EvalPck accepts
// only some of these rows and refuses the rest.
const PackFormat g_asPackFormats[] = {
	{4, {8, 8, 8, 8}, true, false},     {4, {8, 8, 8, 8}, true, true},       {2, {16, 16, 16, 16}, true, false},
	{2, {16, 16, 16, 16}, true, true},  {1, {32, 32, 32, 32}, true, false},  {1, {32, 32, 32, 32}, true, true},
	{4, {10, 10, 10, 2}, true, false},  {4, {10, 10, 10, 2}, true, true},    {4, {11, 11, 10, 0}, false, false},
	{2, {16, 16, 16, 16}, false, false}, {1, {32, 32, 32, 32}, false, false}, {1, {0, 0, 0, 0}, false, false},
	{2, {8, 24, 0, 0}, false, false},   {2, {24, 8, 0, 0}, false, false},    {0, {0, 0, 0, 0}, false, false},
};

const ZEL_UINT32 PACK_FORMAT_U32 = 4;
const ZEL_UINT32 PACK_FORMAT_S32 = 5;
const ZEL_UINT32 PACK_FORMAT_F16F16 = 9;
const ZEL_UINT32 PACK_FORMAT_COVMASK = 11;

// Float to a fixed-point channel: scale when normalising, clamp, round half
// away from zero or truncate; a NaN gives 0.
ZEL_INT64 FloatToFixed(ZEL_UINT32 uFormat, ZEL_UINT32 uChannel, bool bNormalise, bool bTruncate, float fValue)
{
	// The largest channel value is 255 for 8 unsigned bits and 127 for 8 signed ones. EvalPck
	// calls this for channels of at most 16 bits, where the limit and the added half are exact in
	// single precision.
	const PackFormat &sFormat = g_asPackFormats[uFormat];
	ZEL_UINT32 uWidth = sFormat.auWidth[uChannel];
	float fMax = static_cast<float>((ZEL_UINT64(1) << (uWidth - (sFormat.bSigned ? 1 : 0))) - 1);
	// The NaN has to leave here: it would fail each comparison below and reach the integer cast,
	// which is undefined for it.
	if (std::isnan(fValue)) {
		return 0;
	}
	if (bNormalise) {
		// Scaling comes before the clamp, so the limits are in channel units whether or not the
		// source was normalised.
		fValue = fValue * fMax;
	}
	if (fValue > fMax) {
		fValue = fMax;
	}
	if (sFormat.bSigned) {
		// The lower limit is the full two's-complement range. With 8 signed bits a normalised -1.0
		// gives -127, while -2.0 scales to -254 and is clamped to -128.
		if (fValue < -(fMax + 1.0f)) {
			fValue = -(fMax + 1.0f);
		}
	} else if (fValue < 0.0f) {
		fValue = 0.0f;
	}
	if (!bTruncate) {
		// Adding half towards the value's own sign and then truncating rounds half away from zero.
		// An unsigned 8-bit 0.5 scales to 127.5 and gives 128, a signed -0.5 scales to -63.5 and
		// gives -64; with truncation they give 127 and -63.
		fValue = (!sFormat.bSigned || fValue > 0.0f) ? fValue + 0.5f : fValue - 0.5f;
	}
	return static_cast<ZEL_INT64>(std::trunc(fValue));
}

// Unpack rows for source formats 0 to 5.
struct UnpackRow {
	// The divisor EvalUnpck applies when the result is to be normalised.
	float fScale;
	ZEL_UINT32 uWidth;
	bool bSigned;
};
// Indexed by the source format, so the order matters; EvalUnpck refuses formats above 5 before it
// looks here. The 32-bit scales are powers of two: 2^32 - 1 has no exact float and would round to
// 2^32 anyway.
const UnpackRow g_asUnpackRows[] = {{255.0f, 8, false},     {127.0f, 8, true},        {65535.0f, 16, false},
                                    {32767.0f, 16, true},    {4294967296.0f, 32, false}, {2147483648.0f, 32, true}};

} // namespace

// ---------------------------------------------------------------------------
// Evaluations.

static void EvalNop(InterpExec &)
{
}

// The code offset of the next phase is the layout's to settle.
static void EvalPhaseOffset(InterpExec &sExec)
{
	// A default InterpValue is undefined. The offset may be copied around, but an instruction that
	// computes with it through Raw is marked as having read an undefined value.
	sExec.DestValue(0, InterpValue());
}

static void EvalMov(InterpExec &sExec)
{
	// A plain copy of bits and definedness: no source modifier is applied, and neither denormals
	// nor NaN bits are changed.
	sExec.DestValue(0, sExec.Value(0));
}

// A write or read of pixel-output registers moves one register per
// destination: destination i takes source i (sources past the destinations,
// such as an output dependency, are not read).
static void EvalPOutAccess(InterpExec &sExec)
{
	for (ZEL_UINT32 uDest = 0; uDest < sExec.DestCount(); uDest++) {
		if (!sExec.IsUnusedDest(uDest)) {
			sExec.DestValue(uDest, sExec.Value(uDest));
		}
	}
}

static void EvalUninit(InterpExec &sExec)
{
	sExec.DestValue(0, InterpValue());
}

// A set word 0 of the parameter record negates the copied predicate.
static void EvalMovPred(InterpExec &sExec)
{
	// Without a parameter record the copy is plain. Comparing two booleans for inequality acts as
	// an exclusive or: a true predicate with the negation set gives 0, a false one gives 1.
	bool bNegate = sExec.psInst->u.psMovp != nullptr && sExec.psInst->u.psMovp->uWord0 != 0;
	sExec.Dest(0, sExec.Bool(0) != bNegate ? 1 : 0);
}

// A discard: the instance goes on while its condition differs from the
// invert word. Only the plain form (no coverage, depth or stencil data).
static void EvalConditionalFeedback(InterpExec &sExec)
{
	const ISPFEEDBACK_PARAMS *psParams = sExec.psInst->u.psISPFeedback;
	if (psParams == nullptr || psParams->bCoverage || psParams->bDepth || psParams->bStencil) {
		sExec.NotModelled("feedback of coverage, depth or stencil");
	}
	// The condition is read with Value, not Raw, because an undefined one must stop the run:
	// whether the instance lives on could not be decided, and marking the destination undefined
	// would not be enough.
	InterpValue sCond = sExec.Value(0);
	if (!sCond.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "a discard on an undefined condition");
	}
	// With the invert word clear a true condition keeps the instance; with it set a true condition
	// discards it.
	bool bKeep = (sCond.uBits != 0) != (psParams->bInvert != 0);
	// The destination is optional and receives 1 when the instance goes on. It is queued before
	// the discard is recorded, so a discarded instance still has its 0.
	if (sExec.DestCount() > 0 && !sExec.IsUnusedDest(0)) {
		sExec.Dest(0, bKeep ? 1 : 0);
	}
	if (!bKeep) {
		sExec.Instance().bDiscarded = true;
	}
}

static void EvalMovcPred(InterpExec &sExec)
{
	// The predicate goes through Bool, so an undefined one taints the result. Of the two values
	// only the chosen one is read, and an undefined value on the other side does not matter.
	bool bCond = sExec.Bool(0);
	sExec.DestValue(0, sExec.Value(bCond ? 1 : 2));
}

// The complex-maths forms are modelled for F32 sources and results only.
static void CheckAF32Formats(InterpExec &sExec)
{
	const INST *psInst = sExec.psInst;
	const AF32_PARAMS *psAF32 = nullptr;
	// Opcodes of other instruction types also come through EvalFloatUnary; for them psAF32 stays
	// null and both checks below pass.
	ZOR_INST_TYPE eType = g_psInstDesc[psInst->eOpcode].eType;
	if (eType == ZOR_INST_TYPE_AF32) {
		psAF32 = psInst->u.psAF32;
	} else if (eType == ZOR_INST_TYPE_SINCOS) {
		psAF32 = &psInst->u.psSinCos->sAF32;
	}
	if (psAF32 != nullptr && (psAF32->eSrcFormat != FLOAT_FMT_F32 || psAF32->uWord6 != FLOAT_FMT_F32)) {
		sExec.NotModelled("source or result formats other than F32");
	}
	if (psAF32 != nullptr && !sExec.IsUnusedSrc(1)) {
		sExec.NotModelled("a second source");
	}
}

static float HostLog2(float fValue)
{
	// Natural logarithm over ln 2 in double precision with a single rounding at the end, so the
	// small double error of an exact power such as 8 disappears and the result is 3. Zero gives
	// minus infinity and a negative value a NaN.
	return static_cast<float>(std::log(static_cast<double>(fValue)) / 0.6931471805599453);
}

static void EvalFloatUnary(InterpExec &sExec)
{
	// The format check has to come first: Float takes the register's bits as a 32-bit float, which
	// would be wrong for any other source format.
	CheckAF32Formats(sExec);
	float fX = sExec.Float(0);
	float fResult;
	switch (sExec.sRow.uKind) {
	case K_MOV:
		fResult = fX;
		break;
	case K_FRC:
		// The result is the distance above the next lower integer, so -0.25 gives 0.75, not -0.25.
		// A tiny negative value such as -1e-10 rounds to exactly 1.0 in single precision.
		fResult = fX - std::floor(fX);
		break;
	case K_TRC:
		fResult = std::trunc(fX);
		break;
	case K_CEIL:
		fResult = std::ceil(fX);
		break;
	case K_SAT:
		// A NaN fails both comparisons and stays a NaN, and -0.0 stays -0.0; DestFloat then
		// applies the opcode's NaN rule.
		fResult = fX < 0.0f ? 0.0f : (fX > 1.0f ? 1.0f : fX);
		break;
	case K_RCP:
		fResult = 1.0f / fX;
		break;
	case K_RSQ:
		// Root and quotient are taken in double precision and rounded once, which avoids the
		// second rounding a single-precision root would add.
		fResult = static_cast<float>(1.0 / std::sqrt(static_cast<double>(fX)));
		break;
	case K_SQRT:
		fResult = std::sqrt(fX);
		break;
	case K_LOG:
		fResult = HostLog2(fX);
		break;
	case K_EXP:
		fResult = static_cast<float>(std::pow(2.0, static_cast<double>(fX)));
		break;
	case K_GEXP:
		// sRGB to linear.
		if (fX <= InterpBitsFloat(0x3D25AEE6U)) {
			// Up to the threshold the curve is a straight line, above it a power. A NaN fails the
			// threshold test and takes the power branch, where it stays a NaN.
			fResult = fX * InterpBitsFloat(0x3D9E8391U);
		} else {
			// Each single-precision step rounds on its own.
			volatile float fSum = fX + InterpBitsFloat(0x3D6147AEU);
			// Volatile forces each intermediate into a float, so the host cannot fuse the two
			// operations or carry extra bits from one to the next. Without it results could differ
			// between hosts and build settings.
			volatile float fBase = fSum * InterpBitsFloat(0x3F72A76FU);
			fResult = static_cast<float>(std::pow(static_cast<double>(fBase), 2.4000000953674316));
		}
		break;
	case K_GCMP:
		// Linear to sRGB.
		if (fX <= InterpBitsFloat(0x3B4D2E1CU)) {
			fResult = fX * InterpBitsFloat(0x414EB852U);
		} else {
			// Here the power comes first, in double precision, and is rounded to a float before
			// the scale and the subtraction, each of which rounds again.
			volatile float fPow = static_cast<float>(std::pow(static_cast<double>(fX), 0.4166666567325592));
			volatile float fScaled = fPow * InterpBitsFloat(0x3F870A3DU);
			fResult = fScaled - InterpBitsFloat(0x3D6147AEU);
		}
		break;
	case K_SIN:
		fResult = static_cast<float>(std::sin(static_cast<double>(fX)));
		break;
	case K_COS:
		fResult = static_cast<float>(std::cos(static_cast<double>(fX)));
		break;
	default:
		// NotModelled does not come back, so fResult is set on every path that reaches the write
		// below.
		sExec.NotModelled("operation kind");
	}
	sExec.DestFloat(0, fResult);
}

static void EvalFloatBinary(InterpExec &sExec)
{
	float fA = sExec.Float(0);
	float fB = sExec.Float(1);
	float fResult;
	switch (sExec.sRow.uKind) {
	case K_ADD:
		fResult = fA + fB;
		break;
	case K_MUL:
		fResult = fA * fB;
		break;
	case K_MIN:
	case K_MAX:
		// The operands commute (the descriptor says so) while the constant
		// folder's a < b ? a : b does not, for a NaN or zeros of both signs.
		if (std::isnan(fA) || std::isnan(fB) || (fA == 0.0f && fB == 0.0f && std::signbit(fA) != std::signbit(fB))) {
			sExec.OpenResult("a NaN or zeros of both signs");
			return;
		}
		fResult = sExec.sRow.uKind == K_MIN ? (fA < fB ? fA : fB) : (fA > fB ? fA : fB);
		break;
	case K_POW: {
		// 2 to the power of log2(x) times y, the logarithm and the power in
		// double, the product in single precision.
		volatile float fProduct = HostLog2(fA) * fB;
		// For 2 to the power 3 the logarithm is 1, the product 3 and the result 8. A negative base
		// gives a NaN through HostLog2, even with a whole exponent such as 2.
		fResult = static_cast<float>(std::pow(2.0, static_cast<double>(fProduct)));
		break;
	}
	default:
		sExec.NotModelled("operation kind");
	}
	// The flag would change the result in a way that is not modelled, so the evaluation stops
	// before anything is queued.
	if (sExec.DestModFlag()) {
		sExec.NotModelled("a destination modifier on float arithmetic");
	}
	sExec.DestFloat(0, fResult);
}

// The product is rounded before the addition: the constant folder folds an
// IFMAD of two constant factors into an IFADD of the rounded product.
static void EvalFloatMad(InterpExec &sExec)
{
	float fA = sExec.Float(0);
	float fB = sExec.Float(1);
	float fC = sExec.Float(2);
	// Volatile keeps the host from fusing the two steps. With both factors 1 + 2^-12 the exact
	// product 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11; adding -(1 + 2^-11) then gives 0, where a
	// fused operation would leave 2^-24.
	volatile float fProduct = fA * fB;
	if (sExec.DestModFlag()) {
		sExec.NotModelled("a destination modifier on float arithmetic");
	}
	sExec.DestFloat(0, fProduct + fC);
}

static bool FloatTest(InterpExec &sExec, ZEL_UINT32 eTest, float fA, float fB)
{
	switch (eTest) {
	case TEST_TYPE_GT:
		return fA > fB;
	case TEST_TYPE_GTE:
		return fA >= fB;
	case TEST_TYPE_EQ:
		return fA == fB;
	case TEST_TYPE_LT:
		return fA < fB;
	case TEST_TYPE_LTE:
		return fA <= fB;
	case TEST_TYPE_NEQ:
		return fA != fB;
	// The two negated tests are not the same as LT and GTE: with a NaN on either side every
	// ordered comparison is false, so NOT_GTE and NOT_LT are true while LT and GTE are false. NEQ
	// is also true for a NaN.
	case TEST_TYPE_NOT_GTE:
		return !(fA >= fB);
	case TEST_TYPE_NOT_LT:
		return !(fA < fB);
	default:
		sExec.Fail(InterpOutcome::BadProgram, "test type " + std::to_string(eTest));
	}
}

static void EvalFloatTest(InterpExec &sExec)
{
	float fA = sExec.Float(0);
	float fB = sExec.Float(1);
	// Both operands were read through Float, so their modifiers apply and an undefined operand
	// taints the result, whichever outcome the test has.
	bool bResult = FloatTest(sExec, sExec.psInst->u.psFltCompare->eTestType, fA, fB);
	switch (sExec.sRow.uKind) {
	case K_TEST_PRED:
		sExec.Dest(0, bResult ? 1 : 0);
		break;
	case K_TEST_BOOL:
		// 0x3F800000 is the bit pattern of 1.0, so the float boolean is 1.0 or +0.0.
		sExec.Dest(0, bResult ? 0x3F800000U : 0);
		break;
	default: {
		// Source 2 is taken when the test holds and source 3 otherwise. Only that one is read, so
		// the other may be undefined. Its bits then follow the opcode's NaN rule, but denormals
		// are kept, as nothing is computed with them.
		InterpValue sValue = sExec.Value(bResult ? 2 : 3);
		sValue.uBits = CanonicalNaNFor(sExec.psInst->eOpcode, sValue.uBits);
		sExec.DestValue(0, sValue);
		break;
	}
	}
}

static bool IntTest(InterpExec &sExec, ZEL_UINT32 eTest, ZEL_INT64 iA, ZEL_INT64 iB, bool bSigned)
{
	// The operands arrive widened to 64 bits, zero-extended or sign-extended to match bSigned. The
	// unsigned views matter for the 64-bit tests, where a value of 2^63 or more would look
	// negative as a signed number. Equality is the same in both views.
	ZEL_UINT64 uA = static_cast<ZEL_UINT64>(iA);
	ZEL_UINT64 uB = static_cast<ZEL_UINT64>(iB);
	switch (eTest) {
	case TEST_TYPE_GT:
		return bSigned ? iA > iB : uA > uB;
	case TEST_TYPE_GTE:
		return bSigned ? iA >= iB : uA >= uB;
	case TEST_TYPE_EQ:
		return iA == iB;
	case TEST_TYPE_LT:
		return bSigned ? iA < iB : uA < uB;
	case TEST_TYPE_LTE:
		return bSigned ? iA <= iB : uA <= uB;
	case TEST_TYPE_NEQ:
		return iA != iB;
	default:
		// The negated float tests exist because of NaNs, which integers do not have, so here they
		// count as a bad program like any unknown test.
		sExec.Fail(InterpOutcome::BadProgram, "integer test type " + std::to_string(eTest));
	}
}

// A 64-bit value from two sources (low, high) that take no modifier.
static ZEL_INT64 Pair(InterpExec &sExec, ZEL_UINT32 uLow)
{
	// The inner casts to 32 bits drop whatever Plain left above the word before the halves are
	// joined. Low word 1 and high word 2 give 0x0000000200000001.
	ZEL_UINT64 uValue = (static_cast<ZEL_UINT64>(static_cast<ZEL_UINT32>(sExec.Plain(uLow + 1, 32, false))) << 32) |
	                    static_cast<ZEL_UINT32>(sExec.Plain(uLow, 32, false));
	return static_cast<ZEL_INT64>(uValue);
}

static void EvalIntTest(InterpExec &sExec)
{
	ZEL_UINT32 uWidth = sExec.sRow.uWidth;
	bool bSigned = sExec.sRow.bSigned;
	ZEL_INT64 iA, iB;
	if (uWidth == 64) {
		// The two-source forms (221, 226) compare with the constant zero
		// they stand for.
		iA = Pair(sExec, 0);
		// The number of sources tells the two forms apart. With four of them, sources 2 and 3 are
		// the low and high words of the second operand.
		iB = sExec.ArgCount() >= 4 ? Pair(sExec, 2) : 0;
	} else {
		iA = sExec.Plain(0, uWidth, bSigned);
		iB = sExec.Plain(1, uWidth, bSigned);
	}
	bool bResult = IntTest(sExec, sExec.psInst->u.psIntCompare->eTestType, iA, iB, bSigned);
	switch (sExec.sRow.uKind) {
	case K_TEST_PRED:
		sExec.Dest(0, bResult ? 1 : 0);
		break;
	case K_TEST_MASK:
		// All ones rather than 1, so the result can be used directly as a bit mask.
		sExec.Dest(0, bResult ? 0xFFFFFFFFU : 0);
		break;
	default:
		// For the 8-, 16- and 32-bit selects, sources 2 and 3 hold the two values. No row combines
		// a select with width 64, where those places would be the second operand.
		sExec.DestValue(0, sExec.Value(bResult ? 2 : 3));
		break;
	}
}

// A predicate from two sources: a predicate source as it is (the second
// negated by word 1), a value by a test against zero (the first's by word 2:
// 1 equal, 2 different; the second's different, or equal when negated);
// combined by word 0: 1 and, 2 or, 3 exclusive or.
static void EvalPredCombine(InterpExec &sExec)
{
	const PREDCOMBINE_PARAMS *psParams = sExec.psInst->u.psPredCombine;
	// The words are checked before any source is read, so the final expression can treat every
	// word 0 other than 1 and 2 as the exclusive or.
	if (psParams->uWord0 < 1 || psParams->uWord0 > 3 || psParams->uWord1 > 1) {
		sExec.NotModelled("IPREDCOMBINE: parameter words " + std::to_string(psParams->uWord0) + ", " +
		                  std::to_string(psParams->uWord1));
	}
	bool abTrue[2];
	for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
		// Both sources are read in every case, without a short circuit. An undefined second source
		// therefore taints the result even where the first one alone would settle it.
		if (sExec.Arg(uSrc).uType == ZOR_REGTYPE_PREDICATE) {
			abTrue[uSrc] = sExec.Bool(uSrc);
		} else {
			bool bNonZero = sExec.Raw(uSrc) != 0;
			if (uSrc == 0) {
				// Word 2 matters only when the first source is a value, so it is checked here and
				// not with the other words; with a predicate in source 0 it may hold anything.
				if (psParams->uWord2 != 1 && psParams->uWord2 != 2) {
					sExec.NotModelled("IPREDCOMBINE: value test " + std::to_string(psParams->uWord2));
				}
				abTrue[0] = psParams->uWord2 == 2 ? bNonZero : !bNonZero;
			} else {
				abTrue[1] = bNonZero;
			}
		}
	}
	// The negation works on the truth value, whatever kind of source it came from. For a value in
	// source 1 it turns "different from zero" into "equal to zero": 5 becomes false and 0 true.
	if (psParams->uWord1 != 0) {
		abTrue[1] = !abTrue[1];
	}
	bool bResult = psParams->uWord0 == 1 ? (abTrue[0] && abTrue[1])
	                                     : (psParams->uWord0 == 2 ? (abTrue[0] || abTrue[1]) : (abTrue[0] != abTrue[1]));
	sExec.Dest(0, bResult ? 1 : 0);
}

static ZEL_INT64 SignedMax(ZEL_UINT32 uWidth)
{
	// 127 for width 8 and 2147483647 for width 32. The smallest value is written as -SignedMax - 1
	// by the callers.
	return static_cast<ZEL_INT64>((ZEL_UINT64(1) << (uWidth - 1)) - 1);
}

static ZEL_INT64 UnsignedMax(ZEL_UINT32 uWidth)
{
	// 255 for width 8. The width must be below 64, since the shift by 64 is undefined; the callers
	// pass 8, 16 or 32.
	return static_cast<ZEL_INT64>((ZEL_UINT64(1) << uWidth) - 1);
}

// Writes a 64-bit result: destination i takes bits 32i to 32i + 31.
static void DestWide(InterpExec &sExec, ZEL_UINT64 uValue)
{
	sExec.Dest(0, static_cast<ZEL_UINT32>(uValue));
	// With a single destination the high word is dropped, which is what an ordinary 32-bit result
	// wants.
	if (sExec.DestCount() >= 2) {
		sExec.Dest(1, static_cast<ZEL_UINT32>(uValue >> 32));
	}
	if (sExec.DestCount() > 2) {
		sExec.NotModelled("more than two destinations");
	}
}

// MOV, ADD, MUL and MAD of the 8-, 16- and 32-bit integer families: in 64
// bits, saturated to the type when the destination modifier is set, masked
// to the width below 32 bits; a second destination takes the high word.
static void EvalIntArith(InterpExec &sExec)
{
	ZEL_UINT32 uWidth = sExec.sRow.uWidth;
	bool bSigned = sExec.sRow.bSigned;
	ZEL_UINT64 auSrc[3] = {};
	ZEL_UINT32 uSrcCount = sExec.sRow.uKind == K_MOV ? 1 : (sExec.sRow.uKind == K_MAD ? 3 : 2);
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		// Int extends each source to 64 bits by the row's signedness. Going on in the unsigned
		// type keeps wrapping well defined and gives the same bits for signed values: -1 times -1
		// is 1. The largest unsigned 32-bit multiply-add, 0xFFFFFFFF squared plus 0xFFFFFFFF,
		// still fits in 64 bits.
		auSrc[uSrc] = static_cast<ZEL_UINT64>(sExec.Int(uSrc, uWidth, bSigned));
	}
	ZEL_UINT64 uValue;
	switch (sExec.sRow.uKind) {
	case K_MOV:
		uValue = auSrc[0];
		break;
	case K_ADD:
		uValue = auSrc[0] + auSrc[1];
		break;
	case K_MUL:
		uValue = auSrc[0] * auSrc[1];
		break;
	default:
		// Sources 0 and 1 are the factors and source 2 the addend.
		uValue = auSrc[2] + auSrc[0] * auSrc[1];
		break;
	}
	if (sExec.DestModFlag()) {
		ZEL_INT64 iValue = static_cast<ZEL_INT64>(uValue);
		if (bSigned) {
			ZEL_INT64 iMax = SignedMax(uWidth);
			// With signed 8-bit operands 100 + 100 = 200 becomes 127, and -100 + -100 = -200
			// becomes -128. This needs the unmasked 64-bit value, so it has to run before the mask
			// below.
			iValue = iValue > iMax ? iMax : (iValue < -iMax - 1 ? -iMax - 1 : iValue);
		} else {
			// A negated source can bring an unsigned sum below zero, such as 5 plus the negated 7,
			// which is -2. Whether that saturates to 0 or to the top is left open.
			if (iValue < 0) {
				sExec.OpenResult("an unsigned saturation of a result below zero");
				return;
			}
			// For unsigned 8-bit operands 200 + 100 = 300 becomes 255.
			iValue = iValue > UnsignedMax(uWidth) ? UnsignedMax(uWidth) : iValue;
		}
		uValue = static_cast<ZEL_UINT64>(iValue);
	}
	if (uWidth < 32) {
		// Narrow results leave the bits above the width zero even for the signed forms: the signed
		// 8-bit -1 is written as 0xFF, not as 0xFFFFFFFF. At width 32 nothing is masked, so that
		// the high word survives: 0xFFFFFFFF times 2 gives 0xFFFFFFFE and 1.
		uValue &= static_cast<ZEL_UINT64>(UnsignedMax(uWidth));
	}
	DestWide(sExec, uValue);
}

static void EvalIntMinMax(InterpExec &sExec)
{
	ZEL_UINT32 uWidth = sExec.sRow.uWidth;
	// Plain extends by the row's signedness, so one signed 64-bit comparison serves both kinds.
	// For 0xFF and 0x01 at width 8 the unsigned maximum is 255, while the signed operands are -1
	// and 1 and give 1.
	ZEL_INT64 iA = sExec.Plain(0, uWidth, sExec.sRow.bSigned);
	ZEL_INT64 iB = sExec.Plain(1, uWidth, sExec.sRow.bSigned);
	ZEL_INT64 iResult = sExec.sRow.uKind == K_MIN ? (iA < iB ? iA : iB) : (iA > iB ? iA : iB);
	ZEL_UINT64 uResult = static_cast<ZEL_UINT64>(iResult);
	if (uWidth < 32) {
		// A negative narrow result is cut back to its width, so -1 at width 8 is written as 0xFF.
		uResult &= static_cast<ZEL_UINT64>(UnsignedMax(uWidth));
	}
	sExec.Dest(0, static_cast<ZEL_UINT32>(uResult));
}

static void EvalDivMod(InterpExec &sExec)
{
	ZEL_UINT32 uWidth = sExec.sRow.uWidth;
	bool bSigned = sExec.sRow.bSigned;
	ZEL_INT64 iN = sExec.Plain(0, uWidth, bSigned);
	ZEL_INT64 iD = sExec.Plain(1, uWidth, bSigned);
	ZEL_INT64 iQuot, iRem;
	if (iD == 0 && bSigned && iN < 0) {
		// The languages leave it undefined; the constant folder gives the
		// largest value and the expansion its negation.
		sExec.OpenResult("a signed division by zero of a negative dividend");
		return;
	}
	if (iD == 0) {
		// Quotient and remainder both get the largest value of the type: 0xFFFFFFFF for an
		// unsigned 32-bit division by zero, 127 for a signed 8-bit one with a dividend of 0 or
		// more. The negative signed dividend has already left above.
		iQuot = iRem = bSigned ? SignedMax(uWidth) : UnsignedMax(uWidth);
	} else if (bSigned && iN == -SignedMax(uWidth) - 1 && iD == -1) {
		// The true quotient, 2147483648 for 32 bits, does not fit the type. At width 32 it wraps
		// to the dividend with remainder 0; in the narrow forms the result is left open.
		if (uWidth != 32) {
			sExec.OpenResult("the quotient of the smallest value by -1 below 32 bits");
			return;
		}
		iQuot = iN;
		iRem = 0;
	} else {
		// The division runs in 64 bits and truncates towards zero, and the remainder takes the
		// dividend's sign: -7 by 2 gives -3 and -1.
		iQuot = iN / iD;
		iRem = iN % iD;
	}
	// For the 8- and 16-bit forms this leaves a case such as -7 by 2 without a result. The test
	// looks at both numbers, even if one of the destinations is unused.
	if (uWidth < 32 && (iQuot < 0 || iRem < 0)) {
		sExec.OpenResult("whether a negative result below 32 bits is masked to its width");
		return;
	}
	// Destination 0 takes the quotient and destination 1 the remainder; either may be unused.
	if (!sExec.IsUnusedDest(0)) {
		sExec.Dest(0, static_cast<ZEL_UINT32>(iQuot));
	}
	if (!sExec.IsUnusedDest(1)) {
		sExec.Dest(1, static_cast<ZEL_UINT32>(iRem));
	}
}

// A 64-bit operand (low, high) with its modifier, which the front end puts on
// the high word. The constant folder reads it from the low word instead; a
// modifier there is left out.
static ZEL_INT64 Operand64(InterpExec &sExec, ZEL_UINT32 uLow)
{
	// The low word's modifier is checked and refused here instead of being ignored, since the
	// front end and the constant folder differ on where it belongs.
	const SRC_MOD *psLowMod = sExec.Mod(uLow);
	if (psLowMod != nullptr && (IsSourceModifierUsedForInterp(psLowMod) || psLowMod->uComponent != 0)) {
		sExec.NotModelled("a modifier on the low word of a 64-bit operand");
	}
	const SRC_MOD *psMod = sExec.Mod(uLow + 1);
	if (psMod != nullptr && (psMod->bFlr || psMod->bClamp || psMod->uComponent != 0)) {
		sExec.NotModelled("a floor, clamp or component on a 64-bit operand");
	}
	ZEL_INT64 iValue =
	    static_cast<ZEL_INT64>((static_cast<ZEL_UINT64>(sExec.Raw(uLow + 1)) << 32) | sExec.Raw(uLow));
	// The magnitude comes before the negation, on the joined 64-bit value. The words 0xFFFFFFFB
	// and 0xFFFFFFFF are -5: the magnitude is 5, and with the negation as well it is -5 again. The
	// smallest value has no positive counterpart and stays as it is.
	if (psMod != nullptr && psMod->bAbsolute && iValue < 0) {
		iValue = Negate64(iValue);
	}
	if (psMod != nullptr && psMod->bNegate) {
		iValue = Negate64(iValue);
	}
	return iValue;
}

static void EvalInt64(InterpExec &sExec)
{
	if (sExec.DestModFlag()) {
		sExec.NotModelled("a destination modifier on 64-bit arithmetic");
	}
	bool bSigned = sExec.sRow.bSigned;
	ZEL_UINT64 uResult;
	switch (sExec.sRow.uKind) {
	case K_ADD64:
		// The sum is unsigned, so it wraps at 2^64 and serves signed and unsigned operands alike;
		// that is why one opcode is enough.
		uResult = static_cast<ZEL_UINT64>(Operand64(sExec, 0)) + static_cast<ZEL_UINT64>(Operand64(sExec, 2));
		break;
	case K_ADD6432:
		// The row's signedness decides how the 32-bit addend in source 2 is widened: 0xFFFFFFFF
		// adds 4294967295 in IUADD6432 and -1 in ISADD6432.
		uResult = static_cast<ZEL_UINT64>(Operand64(sExec, 0)) + static_cast<ZEL_UINT64>(sExec.Int(2, 32, bSigned));
		break;
	case K_MADD64: {
		// The factors are 32-bit sources widened by the row's signedness, and the addend is the
		// pair in sources 2 and 3. The low 64 bits of the product are right for both kinds, as
		// sign-extended factors multiply correctly modulo 2^64.
		ZEL_UINT64 uA = static_cast<ZEL_UINT64>(sExec.Int(0, 32, bSigned));
		ZEL_UINT64 uB = static_cast<ZEL_UINT64>(sExec.Int(1, 32, bSigned));
		uResult = static_cast<ZEL_UINT64>(Operand64(sExec, 2)) + uA * uB;
		break;
	}
	default: {
		// IMOV64: two words moved as they are.
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			const SRC_MOD *psMod = sExec.Mod(uSrc);
			if (psMod != nullptr && (IsSourceModifierUsedForInterp(psMod) || psMod->uComponent != 0)) {
				sExec.NotModelled("a modifier on a 64-bit move");
			}
		}
		// Both words go through Raw, so one undefined word marks the whole move as having read an
		// undefined value, unlike EvalMov.
		uResult = (static_cast<ZEL_UINT64>(sExec.Raw(1)) << 32) | sExec.Raw(0);
		break;
	}
	}
	DestWide(sExec, uResult);
}

// IOP244 and IOP245: 64-bit division with the quotient and remainder pairs.
static void EvalDiv64(InterpExec &sExec)
{
	bool bSigned = sExec.sRow.bSigned;
	ZEL_UINT64 uN = static_cast<ZEL_UINT64>(Pair(sExec, 0));
	ZEL_UINT64 uD = static_cast<ZEL_UINT64>(Pair(sExec, 2));
	// Every division by zero is left open here, unsigned ones too, whereas EvalDivMod has a value
	// for most of them.
	if (uD == 0) {
		sExec.OpenResult("a division by zero");
		return;
	}
	ZEL_UINT64 uQuot, uRem;
	if (bSigned) {
		ZEL_INT64 iN = static_cast<ZEL_INT64>(uN);
		ZEL_INT64 iD = static_cast<ZEL_INT64>(uD);
		// This must be caught before the division: the quotient does not fit 64 bits, and the
		// host's division would overflow, which is undefined.
		if (iN == std::numeric_limits<ZEL_INT64>::min() && iD == -1) {
			sExec.OpenResult("the quotient of the smallest value by -1");
			return;
		}
		uQuot = static_cast<ZEL_UINT64>(iN / iD);
		uRem = static_cast<ZEL_UINT64>(iN % iD);
	} else {
		uQuot = uN / uD;
		uRem = uN % uD;
	}
	// The order of the destinations: quotient low, quotient high, remainder low, remainder high.
	// An instruction with fewer destinations, or with unused ones, simply does not get those
	// words.
	ZEL_UINT32 auWords[4] = {static_cast<ZEL_UINT32>(uQuot), static_cast<ZEL_UINT32>(uQuot >> 32),
	                         static_cast<ZEL_UINT32>(uRem), static_cast<ZEL_UINT32>(uRem >> 32)};
	for (ZEL_UINT32 uDest = 0; uDest < 4 && uDest < sExec.DestCount(); uDest++) {
		if (!sExec.IsUnusedDest(uDest)) {
			sExec.Dest(uDest, auWords[uDest]);
		}
	}
}

static ZEL_UINT32 HighestSetBit(ZEL_UINT32 uValue)
{
	// The value must not be 0, or the loop would run past bit 0 and shift by a wrapped count;
	// EvalBitwise filters out zeros before each call. 0x00000500 gives 10.
	ZEL_UINT32 uBit = 31;
	while ((uValue & (1U << uBit)) == 0) {
		uBit--;
	}
	return uBit;
}

static void EvalBitwise(InterpExec &sExec)
{
	// Only source 0 is read up front. The one-source operations finish in their own cases, and
	// source 1 is read in the default branch alone, so it need not exist for them.
	ZEL_UINT32 uA = sExec.Raw(0);
	ZEL_UINT32 uResult = 0;
	switch (sExec.sRow.uKind) {
	case K_NOT:
		uResult = ~uA;
		break;
	case K_REV:
		for (ZEL_UINT32 uBit = 0; uBit < 32; uBit++) {
			// Bit i moves to bit 31 - i, so 0x00000001 becomes 0x80000000.
			uResult |= ((uA >> uBit) & 1) << (31 - uBit);
		}
		break;
	case K_COUNTBITS:
		for (ZEL_UINT32 uBit = 0; uBit < 32; uBit++) {
			uResult += (uA >> uBit) & 1;
		}
		break;
	case K_CLZ:
	case K_FINDMSB:
	case K_FINDMSB_SIGNED: {
		if (uA == 0) {
			// All three searches give all ones for a zero, since there is no bit to report;
			// leaving here also keeps HighestSetBit from being called with 0.
			uResult = 0xFFFFFFFFU;
			break;
		}
		ZEL_UINT32 uBit;
		if (sExec.sRow.uKind == K_FINDMSB_SIGNED && (uA & 0x80000000U) != 0) {
			// Of a negative value: the highest set bit of its complement below
			// the sign, 0 when there is none.
			ZEL_UINT32 uInv = ~uA & 0x7FFFFFFFU;
			// For 0xFFFFFF00, which is -256, the complement is 0xFF and the answer is 7: the
			// highest bit that differs from the sign.
			uBit = uInv == 0 ? 0 : HighestSetBit(uInv);
		} else {
			uBit = HighestSetBit(uA);
		}
		// The leading-zero form counts from the top, the others from bit 0: 0x00010000 gives 15
		// for K_CLZ and 16 for K_FINDMSB.
		uResult = sExec.sRow.uKind == K_CLZ ? 31 - uBit : uBit;
		break;
	}
	default: {
		ZEL_UINT32 uB = sExec.Raw(1);
		switch (sExec.sRow.uKind) {
		case K_AND:
			uResult = uA & uB;
			break;
		case K_OR:
			uResult = uA | uB;
			break;
		case K_XOR:
			uResult = uA ^ uB;
			break;
		case K_SHL:
			// Only the low five bits of the count are used, so a shift by 33 shifts by 1. This
			// also keeps the host's shift below 32, beyond which it is undefined.
			uResult = uA << (uB & 31);
			break;
		case K_SHR:
			uResult = uA >> (uB & 31);
			break;
		case K_ROL: {
			// The narrow forms rotate their low bits; the bits above are zero.
			ZEL_UINT32 uWidth = sExec.sRow.uWidth;
			// Width 32 has its own mask because 1U << 32 is undefined.
			ZEL_UINT32 uMask = uWidth == 32 ? 0xFFFFFFFFU : (1U << uWidth) - 1U;
			ZEL_UINT32 uValue = uA & uMask;
			// The count is taken modulo the width, so an 8-bit rotation by 9 rotates by 1 and 0x81
			// becomes 0x03. A count of 0 is handled apart, since the right shift would then be by
			// the full width.
			ZEL_UINT32 uBy = uB % uWidth;
			uResult = uBy == 0 ? uValue : (((uValue << uBy) | (uValue >> (uWidth - uBy))) & uMask);
			break;
		}
		case K_ASR: {
			// The 16- and 8-bit forms shift their low bits sign-extended.
			ZEL_INT64 iValue = CutToWidth(uA, sExec.sRow.uWidth, true);
			// The shift works on the sign-extended 64-bit value, so the sign fills in from above
			// and counts beyond a narrow width still behave. The result is not cut back: the 8-bit
			// 0x80 shifted by 1 gives 0xFFFFFFC0, whereas the narrow rotations leave the upper
			// bits zero.
			uResult = static_cast<ZEL_UINT32>(iValue >> (uB & 31));
			break;
		}
		default:
			sExec.NotModelled("operation kind");
		}
		break;
	}
	}
	sExec.Dest(0, uResult);
}

// Bit-field extract: sources bit count, bit offset, value. The field is the
// count's bits from the offset, cut at bit 31.
static void EvalBitFieldExtract(InterpExec &sExec)
{
	ZEL_UINT32 uCount = sExec.Raw(0);
	ZEL_UINT32 uOffset = sExec.Raw(1);
	ZEL_UINT32 uValue = sExec.Raw(2);
	if (uCount > 32 || uOffset > 31) {
		sExec.OpenResult("a bit count above 32 or an offset above 31");
		return;
	}
	// A count of 16 at offset 24 keeps only the 8 bits that exist. With the sum cut this way the
	// signed form takes its sign from bit 31, not from a bit beyond the word.
	ZEL_UINT32 uWidth = uCount < 32 - uOffset ? uCount : 32 - uOffset;
	ZEL_UINT32 uResult = 0;
	// An empty field gives 0 in both forms; CutToWidth cannot be called with width 0. For value
	// 0xF0, count 4 and offset 4 the field is 0xF, which gives 15 unsigned and 0xFFFFFFFF signed.
	if (uWidth != 0) {
		uResult = static_cast<ZEL_UINT32>(CutToWidth(uValue >> uOffset, uWidth, sExec.sRow.bSigned));
	}
	sExec.Dest(0, uResult);
}

// Floating-point to integer with truncation, saturating; a NaN gives 0.
static ZEL_UINT32 TruncateToInt32(float fValue, bool bSigned)
{
	if (std::isnan(fValue)) {
		return 0;
	}
	// Double precision holds every float and both integer limits exactly. As floats, 2147483647
	// and 4294967295 would round up to the next power of two, and a clamped value could then
	// overflow the cast.
	double dValue = std::trunc(static_cast<double>(fValue));
	if (bSigned) {
		// The clamp comes before the cast, which is undefined outside the type's range: 3e9
		// becomes 2147483647, and -3.7 was already truncated to -3.
		dValue = dValue < -2147483648.0 ? -2147483648.0 : (dValue > 2147483647.0 ? 2147483647.0 : dValue);
		return static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(dValue));
	}
	dValue = dValue < 0.0 ? 0.0 : (dValue > 4294967295.0 ? 4294967295.0 : dValue);
	return static_cast<ZEL_UINT32>(dValue);
}

static void EvalPck(InterpExec &sExec)
{
	const PCKTO_PARAMS *psParams = sExec.psInst->u.psPckTo;
	ZEL_UINT32 uFormat = psParams->uParam0;
	ZEL_UINT32 uChannels = psParams->uChanCount;
	bool bNormalise = psParams->uParam2 != 0;
	bool bTruncate = psParams->uParam3 == 1;
	// The count comes from the instruction. It is bounded by 4, the size of the width table and of
	// the word buffer, and by the sources present, since each channel reads the source of its own
	// number.
	if (uChannels == 0 || uChannels > 4 || uChannels > sExec.ArgCount()) {
		sExec.Fail(InterpOutcome::BadProgram, "a channel count that the sources do not hold");
	}
	if (uFormat == PACK_FORMAT_COVMASK) {
		float fValue = sExec.Float(0);
		// The comparisons are written so that a NaN fails both and ends up open, together with the
		// values strictly between 0 and 1.
		if (uChannels != 1 || !(fValue >= 1.0f || fValue <= 0.0f)) {
			sExec.OpenResult("a coverage mask of a value between 0 and 1, or of a NaN");
			return;
		}
		sExec.Dest(0, fValue >= 1.0f ? 255 : 0);
		return;
	}
	bool bHalf = uFormat == PACK_FORMAT_F16F16;
	bool bWord = uFormat == PACK_FORMAT_U32 || uFormat == PACK_FORMAT_S32;
	// Of the remaining rows only the formats handled in the loop get through: halves, whole 32-bit
	// integers and the fixed-point formats 0 to 3, 6 and 7.
	if (!bHalf && !bWord && !(uFormat <= 3 || uFormat == 6 || uFormat == 7)) {
		sExec.NotModelled("pack format " + std::to_string(uFormat));
	}
	// At most four channels of 32 bits make 128 bits, so four words are enough.
	std::vector<ZEL_UINT32> auWords(4, 0);
	ZEL_UINT32 uBit = 0;
	for (ZEL_UINT32 uChannel = 0; uChannel < uChannels; uChannel++) {
		float fValue = sExec.Float(uChannel);
		ZEL_UINT32 uWidth = g_asPackFormats[uFormat].auWidth[uChannel];
		ZEL_UINT64 uField;
		if (bHalf) {
			uField = InterpFloatToHalf(InterpFloatBits(fValue), bTruncate);
		} else if (bWord) {
			// Whole numbers and NaNs convert the same way in either mode and go on; only a
			// fraction, with truncation not asked for, hits the open point. The return leaves no
			// partial result, because destinations are queued after the loop.
			if (!bTruncate && !std::isnan(fValue) && std::trunc(fValue) != fValue) {
				sExec.OpenResult("a U32 or S32 pack of a fraction that rounds: the constant folder truncates, the "
				                 "conversions ask for rounding to nearest");
				return;
			}
			uField = TruncateToInt32(fValue, uFormat == PACK_FORMAT_S32);
		} else {
			uField = static_cast<ZEL_UINT64>(FloatToFixed(uFormat, uChannel, bNormalise, bTruncate, fValue));
		}
		if (uWidth < 32) {
			// A negative channel has its upper bits set, so -1 in 8 bits must be cut to 0xFF, or
			// it would overwrite the channels packed above it.
			uField &= (ZEL_UINT64(1) << uWidth) - 1;
		}
		// A channel may span two words.
		auWords[uBit / 32] |= static_cast<ZEL_UINT32>(uField << (uBit % 32));
		if (uBit % 32 != 0 && uBit % 32 + uWidth > 32) {
			auWords[uBit / 32 + 1] |= static_cast<ZEL_UINT32>(uField >> (32 - uBit % 32));
		}
		// Channels follow each other from bit 0 upwards: format 6 places its four at bits 0, 10,
		// 20 and 30.
		uBit += uWidth;
	}
	// Rounds up to whole words, so three 16-bit channels, 48 bits in all, fill two. Used
	// destinations past that are refused, while unused ones are skipped before the check.
	ZEL_UINT32 uWordCount = (uBit + 31) / 32;
	for (ZEL_UINT32 uDest = 0; uDest < sExec.DestCount(); uDest++) {
		if (sExec.IsUnusedDest(uDest)) {
			continue;
		}
		if (uDest >= uWordCount) {
			sExec.NotModelled("a destination beyond the packed words");
		}
		sExec.Dest(uDest, auWords[uDest]);
	}
}

static void EvalUnpck(InterpExec &sExec)
{
	const UNPCK_PARAMS *psParams = sExec.psInst->u.psUnpck;
	ZEL_UINT32 uFormat = psParams->eSrcFormat;
	ZEL_UINT32 uElement = psParams->uParam0;
	ZEL_UINT32 uValue = sExec.Raw(0);
	if (uFormat == PACK_FORMAT_F16F16) {
		if (uElement > 1 || psParams->uWord3 != 0) {
			sExec.NotModelled("an F16 element above 1 or parameter word 3 set");
		}
		// Element 0 is the low half and element 1 the high half of the source word.
		sExec.Dest(0, InterpHalfToFloat((uValue >> (16 * uElement)) & 0xFFFFU));
		return;
	}
	if (uFormat > 5) {
		sExec.NotModelled("unpack source format " + std::to_string(uFormat));
	}
	const UnpackRow &sRow = g_asUnpackRows[uFormat];
	// Allows elements 0 to 3 of 8 bits, 0 and 1 of 16 bits, and only 0 of 32 bits. It also keeps
	// the shift below 32.
	if (sRow.uWidth * uElement >= 32) {
		sExec.NotModelled("an element beyond the source word");
	}
	ZEL_INT64 iValue = CutToWidth(uValue >> (sRow.uWidth * uElement), sRow.uWidth, sRow.bSigned);
	float fValue = static_cast<float>(iValue);
	// Converting back shows whether the float holds the integer exactly. Only 32-bit sources can
	// fail: 16777217 becomes 16777216.0 and differs. With parameter word 2 clear the host's
	// rounding to nearest is taken.
	if (psParams->uParam2 != 0 && static_cast<ZEL_INT64>(static_cast<double>(fValue)) != iValue) {
		sExec.OpenResult("how an inexact integer conversion rounds with parameter word 2 set");
		return;
	}
	if (psParams->uParam1 != 0) {
		// For the unsigned 8-bit format 255 becomes 1.0 and 51 becomes 0.2.
		fValue = fValue / sRow.fScale;
	}
	sExec.Dest(0, InterpFloatBits(fValue));
}

static void EvalUnpck16(InterpExec &sExec)
{
	// Only the low half counts: 0x8000 becomes 0xFFFF8000 in the signed form and stays 0x00008000
	// in the unsigned one, and whatever is in the high half is dropped.
	sExec.Dest(0, static_cast<ZEL_UINT32>(CutToWidth(sExec.Raw(0), 16, sExec.sRow.bSigned)));
}

// IPCKF16F32: source 1 rounded to a half and put into half uDestElem of
// source 0.
static void EvalPckF16F32(InterpExec &sExec)
{
	const PCKMASK_PARAMS *psParams = sExec.psInst->u.psPckMask;
	ZEL_UINT32 uHalfIdx = psParams->uDestElem;
	if (uHalfIdx > 1) {
		sExec.NotModelled("half " + std::to_string(uHalfIdx));
	}
	ZEL_UINT32 uFloat = sExec.Raw(1);
	ZEL_UINT32 uHalf = InterpFloatToHalf(uFloat, false);
	// The rounding mode matters only when the conversion is inexact, which converting back
	// reveals: 1.0 returns unchanged, 0.1 does not. NaNs are left out, because their shortened
	// payload may differ without any rounding.
	if (psParams->uWord2 != 0 && !IsNaNBits(uFloat) && InterpHalfToFloat(uHalf) != uFloat) {
		sExec.OpenResult("the second rounding mode (parameter word 2) of an inexact conversion");
		return;
	}
	// A default value is undefined, so with source 0 unused the result is undefined as a whole
	// although one half is filled. Definedness is kept per register, not per half.
	InterpValue sOld;
	if (!sExec.IsUnusedSrc(0)) {
		sOld = sExec.Value(0);
	}
	InterpValue sResult = sOld;
	sResult.uBits = (sOld.uBits & ~(0xFFFFU << (16 * uHalfIdx))) | (uHalf << (16 * uHalfIdx));
	// The new half came through Raw, so an undefined source 1 shows up only in the flag and has to
	// be carried over to the result here.
	if (sExec.bUndefinedRead) {
		sResult.bDefined = false;
	}
	sExec.DestValue(0, sResult);
}

static void EvalElemMov(InterpExec &sExec)
{
	const ELEMMOV_PARAMS *psParams = sExec.psInst->u.psElemMov;
	ZEL_UINT32 uStart = psParams->uElemStartInBytes;
	ZEL_UINT32 uSize = psParams->uElemSizeInBytes;
	if (uSize == 0 || uStart + uSize > 4) {
		sExec.NotModelled("an element outside the register");
	}
	ZEL_UINT32 uMask = 0;
	for (ZEL_UINT32 uByte = uStart; uByte < uStart + uSize; uByte++) {
		// One 0xFF for each byte of the element: a start of 1 and a size of 2 give 0x00FFFF00.
		// Those bytes come from source 0 and the others from source 1.
		uMask |= 0xFFU << (8 * uByte);
	}
	sExec.Dest(0, (sExec.Raw(0) & uMask) | (sExec.Raw(1) & ~uMask));
}

// ---------------------------------------------------------------------------
// Memory.

// The 64-bit address of an access: the pair plus the 32-bit offset.
static ZEL_UINT64 AccessAddress(InterpExec &sExec, ZEL_UINT32 uAddressArg, ZEL_UINT32 uOffsetArg)
{
	InterpValue sLow = sExec.Value(uAddressArg);
	InterpValue sHigh = sExec.Value(uAddressArg + 1);
	InterpValue sOffset = uOffsetArg == ZOR_UNDEF ? InterpValue::Of(0) : sExec.Value(uOffsetArg);
	// An undefined address ends the run. Going on would touch an arbitrary place in memory and
	// later results would mean nothing.
	if (!sLow.bDefined || !sHigh.bDefined || !sOffset.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "an access at an undefined address");
	}
	if ((sOffset.uBits & 0x80000000U) != 0) {
		sExec.NotModelled("an offset with bit 31 set: whether the offset is sign-extended is not described");
	}
	// The addition runs in 64 bits, so it carries into the high word: 0x1FFFFFFF0 plus 0x20 is
	// 0x200000010.
	return ((static_cast<ZEL_UINT64>(sHigh.uBits) << 32) | sLow.uBits) + sOffset.uBits;
}

static InterpBuffer *AccessBuffer(InterpExec &sExec, ZEL_UINT64 uAddress, ZEL_UINT32 uSize, ZEL_UINT32 *puOffset)
{
	// The whole access is looked up with its size, and the offset handed back is what LoadWord and
	// StoreWord index with. They make no check of their own, so a caller must get its offset from
	// here.
	InterpBuffer *psBuffer = sExec.sInterp.FindBuffer(uAddress, uSize, puOffset);
	if (psBuffer == nullptr) {
		char acText[96];
		std::snprintf(acText, sizeof(acText), "an access of %u bytes at 0x%llx outside every buffer", uSize,
		              static_cast<unsigned long long>(uAddress));
		sExec.Fail(InterpOutcome::Undefined, acText);
	}
	return psBuffer;
}

static InterpValue LoadWord(const InterpBuffer &sBuffer, ZEL_UINT32 uOffset)
{
	InterpValue sValue = InterpValue::Of(0);
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		// Little-endian: the bytes 78 56 34 12 read as 0x12345678. One undefined byte makes the
		// whole word undefined, since definedness is not kept per byte in a register value.
		sValue.uBits |= static_cast<ZEL_UINT32>(sBuffer.abBytes[uOffset + uByte]) << (8 * uByte);
		sValue.bDefined = sValue.bDefined && sBuffer.abDefined[uOffset + uByte];
	}
	return sValue;
}

static void StoreWord(InterpBuffer &sBuffer, ZEL_UINT32 uOffset, const InterpValue &sValue, const INST *psWriter)
{
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		// The same byte order as LoadWord. The bits of an undefined value are stored as well, but
		// their bytes are marked undefined; each byte also remembers the instruction that wrote it
		// last.
		sBuffer.abBytes[uOffset + uByte] = static_cast<ZEL_UINT8>(sValue.uBits >> (8 * uByte));
		sBuffer.abDefined[uOffset + uByte] = sValue.bDefined;
		sBuffer.apsWriter[uOffset + uByte] = psWriter;
	}
}

static ZEL_UINT32 ArraySize(InterpExec &sExec, ZEL_UINT32 uArray);

// A buffer range of an access (start address pair, size): the access runs
// only when its first byte is at or after the start and its last byte before
// the end. Sums that leave 64 bits are not described.
static bool AccessInRange(InterpExec &sExec, ZEL_UINT64 uAddress, ZEL_UINT32 uBytes, ZEL_UINT32 uStartArg,
                          ZEL_UINT32 uSizeArg)
{
	InterpValue sStartLow = sExec.Value(uStartArg);
	InterpValue sStartHigh = sExec.Value(uStartArg + 1);
	InterpValue sSize = sExec.Value(uSizeArg);
	if (!sStartLow.bDefined || !sStartHigh.bDefined || !sSize.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "a buffer range that is undefined");
	}
	ZEL_UINT64 uStart = (static_cast<ZEL_UINT64>(sStartHigh.uBits) << 32) | sStartLow.uBits;
	// Both sums below are checked for overflow first; a wrapped end would be a small number and
	// turn the comparison around.
	if (uStart > ~static_cast<ZEL_UINT64>(0) - sSize.uBits || uAddress > ~static_cast<ZEL_UINT64>(0) - uBytes) {
		sExec.NotModelled("a buffer range or access that wraps past 64 bits");
	}
	// The end is exclusive. With start 0x1000 and size 16, four bytes at 0x100C end at 0x1010 and
	// are inside, while four bytes at 0x100E are suppressed as a whole.
	return uAddress >= uStart && uAddress + uBytes <= uStart + sSize.uBits;
}

// The access's buffer range is given (its start-address operand is used).
static bool HasBufferRange(InterpExec &sExec, ZEL_UINT32 uStartArg)
{
	return !sExec.IsUnusedSrc(uStartArg);
}

// A load or atomic that its range suppresses leaves 0 in its destinations.
static void SuppressedResults(InterpExec &sExec)
{
	for (ZEL_UINT32 uDest = 0; uDest < sExec.DestCount(); uDest++) {
		if (!sExec.IsUnusedDest(uDest)) {
			sExec.Dest(uDest, 0);
		}
	}
}

// Register-array bursts: X bytes in each of Y rows between memory at the
// address plus the offset and the array's bytes from its element plus the
// index (source 5), rows back to back. The lengths, offset and index count
// bytes, as the front end's block transfers give them.
static void EvalArrayBurst(InterpExec &sExec, bool bLoad)
{
	const INST *psInst = sExec.psInst;
	// A load names the array element in destination 0 and has its lengths in sources 3 and 4,
	// behind the address; a store has its lengths in sources 0 and 1 and the element in source 12.
	const ARG &sElement = bLoad ? psInst->asDest[0] : sExec.Arg(12);
	ZEL_UINT32 uLengthArg = bLoad ? 3 : 0;
	for (ZEL_UINT32 uArg = 6; uArg <= 11; uArg++) {
		if (!sExec.IsUnusedSrc(uArg)) {
			sExec.NotModelled("source " + std::to_string(uArg) + " of a register-array burst");
		}
	}
	InterpValue sX = sExec.Value(uLengthArg);
	InterpValue sY = sExec.Value(uLengthArg + 1);
	InterpValue sIndex = sExec.IsUnusedSrc(5) ? InterpValue::Of(0) : sExec.Value(5);
	if (!sX.bDefined || !sY.bDefined || !sIndex.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "a register-array burst of undefined length or index");
	}
	ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(sX.uBits) * sY.uBits;
	// The 64-bit product cannot overflow. The cap keeps the byte loop short and lets the count be
	// narrowed to 32 bits below.
	if (uBytes > (1U << 20)) {
		sExec.NotModelled("a burst of more than 2^20 bytes");
	}
	ZEL_UINT64 uAddress = bLoad ? AccessAddress(sExec, 0, 2) : AccessAddress(sExec, 2, 4);
	ZEL_UINT32 uOffset = 0;
	// An empty burst has no buffer to look up. The pointer then stays null, which is harmless
	// because the byte loop does not run; the address must be defined all the same.
	InterpBuffer *psBuffer = uBytes == 0 ? nullptr : AccessBuffer(sExec, uAddress, static_cast<ZEL_UINT32>(uBytes),
	                                                               &uOffset);
	// The element counts registers and the index bytes: element 2 with index 6 starts at byte 14,
	// which is byte 2 of register 3.
	ZEL_UINT64 uFirstByte = 4ULL * sElement.uArrayOffset + sIndex.uBits;
	ZEL_UINT32 uRegs = ArraySize(sExec, sElement.uNumber);
	// A burst may run over several registers but not past the array. When the array has no record,
	// its size is unknown and the check is left out.
	if (uRegs != ZOR_UNDEF && uFirstByte + uBytes > 4ULL * uRegs) {
		sExec.Fail(InterpOutcome::Undefined, "a burst beyond array " + std::to_string(sElement.uNumber));
	}
	std::map<ZEL_UINT64, InterpValue> &mElements = sExec.sInterp.ArrayElements(sExec.uInstance, sElement.uNumber);
	// Per register written: the new bits, the bytes written and whether all
	// of them were defined; bytes not written keep what the register held.
	struct Written {
		InterpValue sOld;
		ZEL_UINT32 uBits;
		ZEL_UINT32 uMask;
		bool bDefined;
	};
	std::map<ZEL_UINT32, Written> mWritten;
	for (ZEL_UINT64 uByte = 0; uByte < uBytes; uByte++) {
		ZEL_UINT32 uReg = static_cast<ZEL_UINT32>((uFirstByte + uByte) / 4);
		ZEL_UINT32 uShift = static_cast<ZEL_UINT32>(8 * ((uFirstByte + uByte) % 4));
		// An element missing from the map has not been written and reads as an undefined value.
		auto sIt = mElements.find(InterpKey(sElement.uNumber, uReg));
		InterpValue sReg = sIt == mElements.end() ? InterpValue() : sIt->second;
		ZEL_UINT32 uMem = uOffset + static_cast<ZEL_UINT32>(uByte);
		if (bLoad) {
			// The first byte that lands in a register creates its entry from the old contents.
			// emplace leaves an existing entry alone, so later bytes build on the earlier ones
			// instead of starting over.
			Written &sEntry = mWritten.emplace(uReg, Written{sReg, sReg.uBits, 0, true}).first->second;
			sEntry.uBits = (sEntry.uBits & ~(0xFFU << uShift)) |
			               (static_cast<ZEL_UINT32>(psBuffer->abBytes[uMem]) << uShift);
			sEntry.uMask |= 1U << (uShift / 8);
			sEntry.bDefined = sEntry.bDefined && psBuffer->abDefined[uMem];
		} else {
			// A store writes memory byte by byte at once. Each byte takes the definedness of the
			// whole register it comes from.
			psBuffer->abBytes[uMem] = static_cast<ZEL_UINT8>(sReg.uBits >> uShift);
			psBuffer->abDefined[uMem] = sReg.bDefined;
			psBuffer->apsWriter[uMem] = psInst;
		}
	}
	for (const auto &sWrite : mWritten) {
		InterpValue sValue = InterpValue::Of(sWrite.second.uBits);
		// The register is defined when each loaded byte was and the rest is too: either all four
		// bytes were replaced (mask 0xF) or the old contents were defined. Two defined bytes
		// loaded into an undefined register leave it undefined.
		sValue.bDefined = sWrite.second.bDefined && (sWrite.second.uMask == 0xFU || sWrite.second.sOld.bDefined);
		sValue.psWriter = psInst;
		mElements[InterpKey(sElement.uNumber, sWrite.first)] = sValue;
	}
	// Array elements were written directly here and not through asResults; the flag records that
	// for the caller.
	sExec.bOwnWrites = true;
}

static bool IsArrayBurst(const InterpExec &sExec, bool bLoad)
{
	const INST *psInst = sExec.psInst;
	if (bLoad) {
		// A burst is told apart by its operands alone, a single element followed by the whole
		// array. The counts are tested first, so the operands exist when their types are read.
		return psInst->uDestCount == 2 && psInst->asDest[0].uType == ZOR_REGTYPE_REGARRAY &&
		       psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY;
	}
	return psInst->uArgumentCount >= 14 && psInst->asArg[12].uType == ZOR_REGTYPE_REGARRAY &&
	       psInst->asArg[13].uType == ZOR_REGTYPE_WHOLEARRAY;
}

// ILD, IST and their flat forms: dwords at the address pair plus the offset,
// inside the buffer range (sources 8 to 10) when one is given; the other
// address sources must be unused.
static void EvalLoadStore(InterpExec &sExec)
{
	const INST *psInst = sExec.psInst;
	bool bLoad = sExec.sRow.uKind == K_LOAD;
	bool bFlat = psInst->eOpcode == ILDFLAT || psInst->eOpcode == ISTFLAT;
	// Bursts have to leave before the checks below, which expect one destination or one data
	// source for each dword.
	if (!bFlat && IsArrayBurst(sExec, bLoad)) {
		EvalArrayBurst(sExec, bLoad);
		return;
	}
	ZEL_UINT32 uBytes = psInst->u.psLdSt->uBurstLengthInBytes;
	// Only whole dwords are modelled, and ZOR_UNDEF stands for a length that was not set. The cast
	// in the message prints that value as a signed number.
	if (uBytes == ZOR_UNDEF || uBytes == 0 || uBytes % 4 != 0) {
		sExec.NotModelled("an access of " + std::to_string(static_cast<ZEL_INT32>(uBytes)) + " bytes");
	}
	ZEL_UINT32 uWords = uBytes / 4;
	bool bRange = !bFlat && HasBufferRange(sExec, 8);
	// With a range given, the check stops at source 7, since the range itself sits from source 8
	// on; without one, everything up to source 11 must be unused.
	for (ZEL_UINT32 uArg = 5; uArg <= (bRange ? 7U : 11U); uArg++) {
		if (!sExec.IsUnusedSrc(uArg)) {
			sExec.NotModelled("source " + std::to_string(uArg) + " of a memory access");
		}
	}
	ZEL_UINT32 uBurstArg = bLoad ? 3 : 0;
	// The product of the two burst lengths must match the size in the parameter record, but it can
	// be compared here only when both are immediates.
	if (sExec.Arg(uBurstArg).uType == ZOR_REGTYPE_IMMEDIATE && sExec.Arg(uBurstArg + 1).uType == ZOR_REGTYPE_IMMEDIATE &&
	    sExec.Arg(uBurstArg).uNumber * sExec.Arg(uBurstArg + 1).uNumber != uBytes) {
		sExec.Fail(InterpOutcome::BadProgram, "burst lengths that do not match the data size");
	}
	ZEL_UINT64 uAddress = bLoad ? AccessAddress(sExec, 0, 2) : AccessAddress(sExec, 2, 4);
	if (bLoad && psInst->uDestCount != uWords) {
		sExec.NotModelled("a load whose destinations are not its dwords");
	}
	// The data of a store starts at source 12, one source for each dword, so three dwords need at
	// least 15 sources.
	if (!bLoad && psInst->uArgumentCount < 12 + uWords) {
		sExec.Fail(InterpOutcome::BadProgram, "a store without its data sources");
	}
	// The range is tested before the buffer lookup, so a suppressed access may point outside every
	// buffer without failing. A suppressed load still gives its zeros, while a suppressed store
	// leaves memory untouched.
	if (bRange && !AccessInRange(sExec, uAddress, uBytes, 8, 10)) {
		if (bLoad) {
			SuppressedResults(sExec);
		} else {
			sExec.bOwnWrites = true;
		}
		return;
	}
	ZEL_UINT32 uOffset;
	InterpBuffer *psBuffer = AccessBuffer(sExec, uAddress, uBytes, &uOffset);
	if (bLoad) {
		for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
			// Consecutive dwords go to consecutive destinations, each with its own definedness.
			sExec.DestValue(uWord, LoadWord(*psBuffer, uOffset + 4 * uWord));
		}
		return;
	}
	for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
		// Stores change the buffer immediately, so a later instruction sees them, and keep an
		// undefined value undefined in memory instead of stopping.
		StoreWord(*psBuffer, uOffset + 4 * uWord, sExec.Value(12 + uWord), psInst);
	}
}

// IMKFLATADRS: the flat address of a local-memory array element, (memory
// type << 16) | byte address in both destinations, the byte address being 4
// x (element + dynamic offset + the array's first register). Local memory
// ends at byte 0x10000; an address past it is undefined.
static void EvalMakeFlatAddress(InterpExec &sExec)
{
	ZOR_STATE *psState = sExec.sInterp.psState;
	const ARG &sElement = sExec.Arg(1);
	// The tests build on each other: the array number has to be in range before its record is
	// looked up, and the record has to exist before its register type is read.
	if (sElement.uType != ZOR_REGTYPE_REGARRAY || sElement.uNumber >= psState->uNumVecArrayRegs ||
	    psState->apsVecArrayReg[sElement.uNumber] == nullptr ||
	    psState->apsVecArrayReg[sElement.uNumber]->uRegType != ZOR_REGTYPE_LOCAL_MEM) {
		sExec.NotModelled("a flat address of something other than a local-memory array");
	}
	ZEL_UINT32 uMemType = sExec.Raw(0);
	ZEL_UINT32 uOffset = sExec.Raw(2);
	// One check covers both reads above, as the flag stays set once either of them was undefined.
	if (sExec.bUndefinedRead) {
		sExec.Fail(InterpOutcome::Undefined, "a flat address of an undefined element");
	}
	ZEL_UINT64 uBytes =
	    4ULL * (static_cast<ZEL_UINT64>(sElement.uArrayOffset) + uOffset + psState->apsVecArrayReg[sElement.uNumber]->uBaseReg);
	// The byte address has to fit the low 16 bits, or it would run into the memory type above it.
	if (uBytes >= 0x10000U) {
		sExec.Fail(InterpOutcome::Undefined, "a flat address beyond local memory");
	}
	ZEL_UINT32 uAddress = (uMemType << 16) | static_cast<ZEL_UINT32>(uBytes);
	sExec.Dest(0, uAddress);
	sExec.Dest(1, uAddress);
}

// ILOADCONST: the dword at 4 x offset + index x stride bytes of constant
// buffer source 0 + the static part of the index.
static void EvalLoadConst(InterpExec &sExec)
{
	const LOADCONST_PARAMS *psParams = sExec.psInst->u.psLoadConst;
	if (psParams->eFormat != 0) {
		sExec.NotModelled("parameter word 0 other than 0");
	}
	// The buffer number is the dynamic part in source 0 plus a fixed part from the parameters; the
	// offset and index only choose the place inside that buffer.
	ZEL_UINT32 uBuffer = sExec.Raw(0) + psParams->uIndexStaticPart;
	ZEL_UINT64 uOffset = sExec.Raw(1);
	ZEL_UINT64 uIndex = sExec.Raw(2);
	if (sExec.bUndefinedRead) {
		sExec.Fail(InterpOutcome::Undefined, "a constant load at an undefined place");
	}
	// The offset counts dwords while the stride counts bytes: offset 2, index 3 and stride 16 give
	// 8 + 48 = 56, the buffer's dword 14.
	ZEL_UINT64 uByte = 4 * uOffset;
	if (psParams->uRelativeStrideInBytes == ZOR_UNDEF) {
		// Without a stride an index has no defined weight, so only 0, which adds nothing, is
		// accepted.
		if (uIndex != 0) {
			sExec.NotModelled("a non-zero index without a stride");
		}
	} else {
		uByte += uIndex * psParams->uRelativeStrideInBytes;
	}
	auto sIt = sExec.sInterp.mConstBuffers.find(uBuffer);
	// The place must be dword-aligned and inside an existing buffer. The order of the tests
	// matters: the iterator may be used only once it is known not to be the end.
	if (uByte % 4 != 0 || sIt == sExec.sInterp.mConstBuffers.end() || uByte / 4 >= sIt->second.size()) {
		sExec.Fail(InterpOutcome::Undefined, "a constant load outside constant buffer " + std::to_string(uBuffer));
	}
	sExec.Dest(0, sIt->second[uByte / 4]);
}

// The number of registers of a vector array, or ZOR_UNDEF when it has no record.
static ZEL_UINT32 ArraySize(InterpExec &sExec, ZEL_UINT32 uArray)
{
	ZOR_STATE *psState = sExec.sInterp.psState;
	if (uArray < psState->uNumVecArrayRegs && psState->apsVecArrayReg != nullptr &&
	    psState->apsVecArrayReg[uArray] != nullptr) {
		return psState->apsVecArrayReg[uArray]->uRegs;
	}
	// Callers take ZOR_UNDEF as "size unknown" and leave out their bounds check, so it must not be
	// compared as if it were a count.
	return ZOR_UNDEF;
}

// IISP_READ_DEPTH and IISP_READ_STENCIL: what the ISP holds for the
// instance's pixel; source 1 only orders the read.
static void EvalIspRead(InterpExec &sExec)
{
	const std::map<ZEL_UINT32, InterpValue> &mReads = sExec.Instance().mIspReads;
	auto sIt = mReads.find(sExec.psInst->eOpcode);
	// The reads are kept per instance under the opcode, so depth and stencil are separate entries.
	// An entry that was not set up gives an undefined value, not 0.
	sExec.DestValue(0, sIt == mReads.end() ? InterpValue() : sIt->second);
}

// ILMREAD and ILMWRITE: a 4-byte move from or to an element of an array kept
// in local memory, which the whole group shares.
static void EvalLocalMemoryMove(InterpExec &sExec)
{
	// The array operand is the source of a read and the destination of a write; the other side may
	// be any register.
	const ARG &sElement = sExec.sRow.uKind == K_LOAD ? sExec.Arg(0) : sExec.psInst->asDest[0];
	if (sElement.uType != ZOR_REGTYPE_REGARRAY || !sExec.sInterp.IsLocalMemoryArray(sElement.uNumber)) {
		sExec.NotModelled("a local-memory move of an operand outside local memory");
	}
	if (sExec.ArgCount() != 1 || sExec.DestCount() != 1) {
		sExec.NotModelled("a local-memory move with more than one operand");
	}
	// The move is the same in both directions, because Value and the queued result go through the
	// ordinary operand access, which knows where the element lives.
	sExec.DestValue(0, sExec.Value(0));
}

// IIDXLOAD and IIDXSTORE on register arrays: element offset + index of the
// array (4-byte copies).
static void EvalIndexed(InterpExec &sExec)
{
	const INST *psInst = sExec.psInst;
	const IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
	// Only the plain form is modelled: each of these parameters, when set otherwise, would change
	// which element is reached or what is written.
	if (psParams->uCopySizeInBytes != LONG_SIZE || psParams->eIdxOperation != ISA_MOV_IDX_OP_NONE ||
	    psParams->eTestOperation != ISA_MOV_TST_OP_ECOUNT || psParams->bThreeRegisterForm || psParams->bSrc1InPlace) {
		sExec.NotModelled("a form other than a plain 4-byte indexed access");
	}
	if (!sExec.IsUnusedSrc(2) || !sExec.IsUnusedDest(1) || !sExec.IsUnusedDest(2)) {
		sExec.NotModelled("the second destination or third source");
	}
	bool bLoad = sExec.sRow.uKind == K_LOAD;
	const ARG &sElement = bLoad ? sExec.Arg(0) : psInst->asDest[0];
	if (sElement.uType != ZOR_REGTYPE_REGARRAY) {
		sExec.NotModelled("indexing registers of type " + std::to_string(sElement.uType));
	}
	InterpValue sIndex = sExec.Value(1);
	if (!sIndex.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "an indexed access with an undefined index");
	}
	// The 64-bit sum keeps an index close to 2^32 from wrapping round to a valid element; the
	// comparison below then catches it.
	ZEL_UINT64 uElement = static_cast<ZEL_UINT64>(sElement.uArrayOffset) + sIndex.uBits;
	ZEL_UINT32 uSize = ArraySize(sExec, sElement.uNumber);
	if (uSize != ZOR_UNDEF && uElement >= uSize) {
		sExec.Fail(InterpOutcome::Undefined, "an indexed access beyond array " + std::to_string(sElement.uNumber));
	}
	ZEL_UINT64 uKey = InterpKey(sElement.uNumber, static_cast<ZEL_UINT32>(uElement));
	std::map<ZEL_UINT64, InterpValue> &mElements = sExec.sInterp.ArrayElements(sExec.uInstance, sElement.uNumber);
	if (bLoad) {
		auto sIt = mElements.find(uKey);
		// An element that has not been written is not an error to read; it gives an undefined
		// value, which matters only if something computes with it.
		sExec.DestValue(0, sIt == mElements.end() ? InterpValue() : sIt->second);
		return;
	}
	// In a store, source 0 is the value and source 1 the index; in a load, source 0 is the array
	// operand itself. The writer is recorded with the element, because this write does not pass
	// through asResults.
	InterpValue sValue = sExec.Value(0);
	sValue.psWriter = psInst;
	mElements[uKey] = sValue;
	sExec.bOwnWrites = true;
}

// ILDARR and ISTARR: component offset + index x stride of an indexable
// temporary array.
static void EvalTempArray(InterpExec &sExec)
{
	const LDSTARR_PARAMS *psParams = sExec.psInst->u.psLdStArray;
	InterpValue sIndex = sExec.Value(0);
	if (!sIndex.bDefined) {
		sExec.Fail(InterpOutcome::Undefined, "an array access with an undefined index");
	}
	// The array is addressed in components: offset 1, index 3 and stride 4 reach component 13. The
	// key joins that with the array's number, so all temporary arrays of an instance share one
	// map.
	ZEL_UINT32 uComponent = psParams->uElemOffsetInComponents + sIndex.uBits * psParams->uRelativeStrideInComponents;
	ZEL_UINT64 uKey = InterpKey(psParams->uArrayNum, uComponent);
	InterpInstance &sInstance = sExec.Instance();
	if (sExec.sRow.uKind == K_LOAD) {
		auto sIt = sInstance.mTempArrays.find(uKey);
		sExec.DestValue(0, sIt == sInstance.mTempArrays.end() ? InterpValue() : sIt->second);
		return;
	}
	InterpValue sValue = sExec.Value(1);
	sValue.psWriter = sExec.psInst;
	sInstance.mTempArrays[uKey] = sValue;
}

// The integer pipeline instruction, as far as its plain move: the ALU
// operation MOV of source 0, with no test, select or predicate combine, into
// a 32-bit result or a 64-bit one whose high word is the high word of a
// 64-bit source 0 (held in slot 2) and goes to destination 1. Each word keeps
// the bits, and the definedness, of the register it comes from. The other
// operations and stages are a later extension.
static void EvalIntHw(InterpExec &sExec)
{
	const INTHW_PARAMS *psParams = sExec.psInst->u.psIntHw;
	const INTHW_SRC *psSrc0 = &psParams->asSrcMod[0];
	// Each field is checked against the value it has in a plain move, so an instruction that does
	// more is refused instead of being evaluated as a move.
	if (psParams->eOp != INTHW_OPCODE_MOV || psParams->eMOVC != ISA_INT_MOVC_NONE ||
	    psParams->eTestOp != INTHW_TEST_NONE || psParams->ePredCombine != 0 || psParams->bDestMod != 0 ||
	    psParams->uAuxField != 0 || (sExec.DestCount() > INTHW_PREDICATE_DESTIDX && !sExec.IsUnusedDest(INTHW_PREDICATE_DESTIDX))) {
		sExec.NotModelled("an integer pipeline instruction other than a plain move");
	}
	// The format's range is tested first, because the last test indexes the format table with it.
	// Source and result formats must be equal, so no conversion can be hidden in the move.
	if (psParams->eResultFormat >= INTHW_FORMAT_COUNT || psSrc0->eFormat != psParams->eResultFormat ||
	    psSrc0->bNegate != 0 || psSrc0->bAbsolute != 0 || psSrc0->uComponent != 0 || psParams->uResultElementMask != 1 ||
	    g_asFormat[psParams->eResultFormat].uBitWidth < 32) {
		sExec.NotModelled("an integer pipeline move other than a whole 32-bit or 64-bit one");
	}
	const bool bWide = g_asFormat[psParams->eResultFormat].uBitWidth == 64;
	sExec.DestValue(INTHW_D0_DESTIDX, sExec.Value(0));
	if (sExec.DestCount() > INTHW_D1_DESTIDX && !sExec.IsUnusedDest(INTHW_D1_DESTIDX)) {
		if (!bWide) {
			sExec.NotModelled("a second destination of a 32-bit integer pipeline move");
		}
		// The high word is read only when its destination is used. Slot 1 is passed over: a 64-bit
		// source 0 has its halves in slots 0 and 2.
		sExec.DestValue(INTHW_D1_DESTIDX, sExec.Value(2));
	}
}

// ---------------------------------------------------------------------------
// Hardware-form instructions: the fused float operation and the hardware move.

// The fused float operation, stage by stage from its parameter record. The
// Parts define it through the plain instructions it stands for (conversion
// gives an equivalent operation) and leave NaN bits and denormals to those:
// the arithmetic (FMAD, FMUL, FADD, FFRC) flushes denormal results and gives
// the canonical NaN as IFMAD, IFMUL, IFADD and IFFRC do; a move or select of
// an F32 value into an F32 result gives the canonical NaN as IFMOV, IFSAT01
// and IMOVC do; the predicate select (IMOVC_PRED) and conversions between F16
// and F32 (IUNPCK, IPCKF16F32) keep a NaN's bits; moves and selects keep
// denormals.
namespace {

struct FopSource {
	// The register as read, kept next to the converted bits because a predicate select needs its
	// definedness.
	InterpValue sValue;
	// F32 bits after the format and the modifier.
	ZEL_UINT32 uBits = 0;
	// False for a source that came from an F16. A move of such a value keeps the NaN's bits, so
	// EvalFOP must know where the value came from.
	bool bF32 = true;
};

FopSource FopReadSource(InterpExec &sExec, ZEL_UINT32 uSlot, bool bTaint)
{
	const FOP_SRC *psSrc = &sExec.psInst->u.psFOP->asSrc[uSlot];
	FopSource sSrc;
	sSrc.sValue = sExec.Value(uSlot);
	// Most operations let an undefined source taint the whole instruction. The predicate select
	// passes false and hands the chosen value's definedness to its result itself.
	if (bTaint && !sSrc.sValue.bDefined) {
		sExec.bUndefinedRead = true;
	}
	ZEL_UINT32 uBits = sSrc.sValue.uBits;
	switch (psSrc->eFormat) {
	case FLOAT_FMT_F32:
		break;
	case FLOAT_FMT_F16:
		if (psSrc->uComponent > 1) {
			sExec.NotModelled("an F16 source of component " + std::to_string(static_cast<ZEL_INT32>(psSrc->uComponent)));
		}
		// Component 0 is the low half and 1 the high half. From here on every source is an F32, so
		// the ALU stage needs no separate F16 paths.
		uBits = InterpHalfToFloat((uBits >> (16 * psSrc->uComponent)) & 0xFFFFU);
		sSrc.bF32 = false;
		break;
	default:
		sExec.NotModelled("source format " + std::to_string(psSrc->eFormat));
	}
	const SRC_MOD *psMod = &psSrc->sMod;
	if (psMod->uComponent != 0) {
		sExec.NotModelled("a component select in a source modifier");
	}
	// Without a modifier the bits are left as they are and do not pass through a float, so a NaN
	// reaches a move or select unchanged.
	if (IsSourceModifierUsedForInterp(psMod)) {
		uBits = InterpFloatBits(InterpApplyFloatMod(psMod, InterpBitsFloat(uBits)));
	}
	sSrc.uBits = uBits;
	return sSrc;
}

bool FopTestResult(InterpExec &sExec, ZEL_UINT32 eTest, float fResult, float fS0, float fS2)
{
	// The tests up to LTZ look at the result and the others at sources 0 and 2, so callers pass 0
	// for whatever does not apply. For a NaN result only the NAN test holds.
	switch (eTest) {
	case FOP_TEST_ZERO:
		return fResult == 0.0f;
	case FOP_TEST_NAN:
		return std::isnan(fResult);
	case FOP_TEST_INF:
		return std::isinf(fResult);
	case FOP_TEST_GTZ:
		return fResult > 0.0f;
	case FOP_TEST_GEZ:
		return fResult >= 0.0f;
	case FOP_TEST_LEZ:
		return fResult <= 0.0f;
	case FOP_TEST_LTZ:
		return fResult < 0.0f;
	case FOP_TEST_EQ:
		return fS0 == fS2;
	case FOP_TEST_MINCMP:
		// The negated form also holds when an operand is a NaN. Selecting source 0 on it gives the
		// smaller value, or source 0 itself if either is a NaN; MAXCMP does the same for the
		// larger value.
		return !(fS0 >= fS2);
	case FOP_TEST_MAXCMP:
		return !(fS0 < fS2);
	case FOP_TEST_GT:
		return fS0 > fS2;
	case FOP_TEST_GE:
		return fS0 >= fS2;
	case FOP_TEST_LE:
		return fS0 <= fS2;
	case FOP_TEST_LT:
		return fS0 < fS2;
	case FOP_TEST_NE:
		return fS0 != fS2;
	default:
		sExec.Fail(InterpOutcome::BadProgram, "test " + std::to_string(eTest));
	}
}

ZEL_UINT32 FlushDenormal(ZEL_UINT32 uBits)
{
	// Zeros and denormals keep only their sign, so 0x80000001 becomes 0x80000000; any other value
	// is returned unchanged.
	return (uBits & 0x7F800000U) == 0 ? (uBits & 0x80000000U) : uBits;
}

} // namespace

static void EvalFOP(InterpExec &sExec)
{
	const FOP_PARAMS *psParams = sExec.psInst->u.psFOP;
	ZEL_UINT32 eOp = psParams->eOp;
	if (eOp == FOP_OP_NONE || eOp >= FOP_OP_COUNT) {
		sExec.Fail(InterpOutcome::BadProgram, "operation " + std::to_string(eOp));
	}
	bool bCompareOp = eOp == FOP_OP_FTEST || eOp == FOP_OP_FMOVC;
	// A pure test has no main result, even if destination 0 is a real register. The predicate in
	// destination 2 and the copy in destination 1 are independent of that.
	bool bWritesMain = eOp != FOP_OP_FTEST && !sExec.IsUnusedDest(0);
	bool bWritesPred = !sExec.IsUnusedDest(2);
	ZEL_UINT32 eTest = psParams->eTestOp0;
	bool bTestUsed = bCompareOp || bWritesPred;
	// Compares and selects need a test of the two sources, which start at FOP_TEST_FIRST_COMPARE;
	// every other operation that writes a predicate needs a test of its result, which lie below
	// it. If no test is used, the field is not looked at.
	if (bTestUsed && (bCompareOp ? (eTest < FOP_TEST_FIRST_COMPARE || eTest >= FOP_TEST_COUNT)
	                             : (eTest == FOP_TEST_UNUSED || eTest >= FOP_TEST_FIRST_COMPARE))) {
		sExec.Fail(InterpOutcome::BadProgram,
		           "test " + std::to_string(eTest) + " with operation " + std::to_string(eOp));
	}

	// The ALU stage.
	ZEL_UINT32 uResult = 0;
	InterpValue sSelected = InterpValue::Of(0);
	bool bOwnDefinedness = false;
	float fS0 = 0.0f;
	float fS2 = 0.0f;
	bool bCanonical = false;
	switch (eOp) {
	case FOP_OP_FMAD:
	case FOP_OP_FMUL:
	case FOP_OP_FADD:
	case FOP_OP_FFRC: {
		// Each operation reads only its own slots: FMUL takes 0 and 1, FADD takes 0 and 2, FMAD
		// all three, FFRC just 0. An undefined value in a slot that is not used therefore does not
		// taint the result.
		float fA = InterpBitsFloat(FopReadSource(sExec, 0, true).uBits);
		float fValue;
		if (eOp == FOP_OP_FMAD) {
			// Volatile makes the product round before the addition, the same as in EvalFloatMad;
			// the two must agree for the fused and the plain form to give equal results.
			volatile float fProduct = fA * InterpBitsFloat(FopReadSource(sExec, 1, true).uBits);
			fValue = fProduct + InterpBitsFloat(FopReadSource(sExec, 2, true).uBits);
		} else if (eOp == FOP_OP_FMUL) {
			fValue = fA * InterpBitsFloat(FopReadSource(sExec, 1, true).uBits);
		} else if (eOp == FOP_OP_FADD) {
			fValue = fA + InterpBitsFloat(FopReadSource(sExec, 2, true).uBits);
		} else {
			fValue = fA - std::floor(fA);
		}
		uResult = FlushDenormal(InterpFloatBits(fValue));
		bCanonical = true;
		break;
	}
	case FOP_OP_FMOV: {
		FopSource sSrc = FopReadSource(sExec, 2, true);
		uResult = sSrc.uBits;
		bCanonical = sSrc.bF32;
		break;
	}
	case FOP_OP_PMOVC: {
		// Only the chosen source's value counts, as for IMOVC_PRED.
		ZEL_UINT32 uSlot = sExec.Bool(FOP_PREDICATE_SOURCE_IDX) ? 2U : 0U;
		FopSource sSrc = FopReadSource(sExec, uSlot, false);
		uResult = sSrc.uBits;
		sSelected = sSrc.sValue;
		bOwnDefinedness = true;
		break;
	}
	default: {
		FopSource sS0 = FopReadSource(sExec, 0, true);
		FopSource sS2 = FopReadSource(sExec, 2, true);
		fS0 = InterpBitsFloat(sS0.uBits);
		fS2 = InterpBitsFloat(sS2.uBits);
		if (eOp == FOP_OP_FMOVC) {
			// The test here is between sources, so the result argument is not looked at and 0.0
			// merely fills its place.
			bool bTest = FopTestResult(sExec, eTest, 0.0f, fS0, fS2);
			switch (psParams->eMovc) {
			case FOP_MOVC_ONE_ZERO:
				uResult = bTest ? 0x3F800000U : 0U;
				break;
			case FOP_MOVC_ZERO_ONE:
				uResult = bTest ? 0U : 0x3F800000U;
				break;
			case FOP_MOVC_SRC2_SRC0:
				uResult = bTest ? sS2.uBits : sS0.uBits;
				break;
			case FOP_MOVC_SRC0_SRC2:
				uResult = bTest ? sS0.uBits : sS2.uBits;
				break;
			default:
				sExec.Fail(InterpOutcome::BadProgram, "select " + std::to_string(psParams->eMovc));
			}
			// Set for all four selects; the constants 1.0 and 0.0 are no NaNs, so it has an effect
			// only on a selected source.
			bCanonical = true;
		}
		break;
	}
	}

	// The test stage, combined with the predicate source except for a select,
	// whose combine field holds the select.
	if (bWritesPred) {
		// The predicate is taken from the result before saturation and before its NaN is made
		// canonical: a result of -1.0 passes a test for below zero although the saturated value
		// written is 0.
		bool bTest = FopTestResult(sExec, eTest, InterpBitsFloat(uResult), fS0, fS2);
		if (eOp != FOP_OP_FMOVC && psParams->eTestOp1 != ISA_FOP_TST_OP1_TST) {
			bool bPred = sExec.Bool(FOP_PREDICATE_SOURCE_IDX);
			switch (psParams->eTestOp1) {
			case ISA_FOP_TST_OP1_XOR_TST:
				bTest = bTest != bPred;
				break;
			case ISA_FOP_TST_OP1_AND_TST:
				bTest = bTest && bPred;
				break;
			case ISA_FOP_TST_OP1_OR_TST:
				bTest = bTest || bPred;
				break;
			default:
				sExec.Fail(InterpOutcome::BadProgram, "test combine " + std::to_string(psParams->eTestOp1));
			}
		}
		sExec.Dest(FOP_PREDICATE_DEST_IDX, bTest ? 1 : 0);
	}

	// Saturation and the destination format.
	if (psParams->bSaturate) {
		float fValue = InterpBitsFloat(uResult);
		// A NaN fails both comparisons and is kept. Values from 0 to 1 keep their exact bits,
		// since only the two limits replace them.
		uResult = fValue < 0.0f ? 0U : (fValue > 1.0f ? 0x3F800000U : uResult);
	}
	InterpValue sMain = bOwnDefinedness ? sSelected : InterpValue::Of(0);
	switch (psParams->eDestFormat) {
	case FLOAT_FMT_F32:
		// The canonical NaN is applied only to an F32 result; an F16 result goes through the half
		// conversion below and keeps what fits of the payload.
		sMain.uBits = (bCanonical && IsNaNBits(uResult)) ? 0x7FC00000U : uResult;
		break;
	case FLOAT_FMT_F16: {
		ZEL_UINT32 uHalf = psParams->uDestComponent;
		if (uHalf > 1) {
			sExec.NotModelled("an F16 result of component " + std::to_string(static_cast<ZEL_INT32>(uHalf)));
		}
		// The other half comes from the kept value, as for IPCKF16F32.
		InterpValue sOld;
		if (!sExec.IsUnusedSrc(FOP_MASKDEST_SOURCE_IDX)) {
			sOld = sExec.Value(FOP_MASKDEST_SOURCE_IDX);
		}
		ZEL_UINT32 uShift = 16 * uHalf;
		sMain.uBits = (sOld.uBits & ~(0xFFFFU << uShift)) | (InterpFloatToHalf(uResult, false) << uShift);
		// One register holds both halves, so the result is defined only if the kept half is too.
		// Without a kept value sOld is undefined, and so is the result.
		sMain.bDefined = sMain.bDefined && sOld.bDefined;
		break;
	}
	default:
		sExec.NotModelled("result format " + std::to_string(psParams->eDestFormat));
	}
	if (bWritesMain) {
		sExec.DestValue(FOP_DST0_DEST_IDX, sMain);
	}
	if (!sExec.IsUnusedDest(1)) {
		ZEL_UINT32 uRouted = psParams->uSecondDestSrc;
		// A number below the source count routes that source as it was read, without its format
		// conversion or modifier. The count itself stands for the main result, which must then be
		// written as well.
		if (uRouted < FOP_ALU_SOURCE_COUNT) {
			sExec.DestValue(1, sExec.Value(uRouted));
		} else if (uRouted == FOP_ALU_SOURCE_COUNT && bWritesMain) {
			sExec.DestValue(1, sMain);
		} else {
			sExec.Fail(InterpOutcome::BadProgram, "second destination from " + std::to_string(uRouted));
		}
	}
}

// The hardware move of the plain formats: 32 bits, or the low 16 or 8 bits
// of each register with the rest kept from the old destination value.
// Indexed moves are modelled for 32-bit elements of register arrays, the
// form the indexed loads and stores have.
static void EvalMovHw(InterpExec &sExec)
{
	const INST *psInst = sExec.psInst;
	const MOVHW_PARAMS *psParams = psInst->u.psMovHw;
	const ARG &sConv = sExec.Arg(0);
	if (sConv.uType != ZOR_REGTYPE_IMMEDIATE) {
		sExec.NotModelled("a conversion word in a register");
	}
	// The low 16 bits of the conversion word hold the format, 0 for 32 bits, 1 for 16 and 2 for 8,
	// and the high 16 bits a swizzle, which a plain move must leave at 0.
	ZEL_UINT32 eFormat = sConv.uNumber & 0xFFFFU;
	if (eFormat > 2) {
		sExec.NotModelled("conversion format " + std::to_string(eFormat) + ": its element formats are not described");
	}
	if ((sConv.uNumber >> 16) != 0) {
		sExec.Fail(InterpOutcome::BadProgram, "a swizzle on a plain move");
	}
	ZEL_UINT32 uCount = psParams->uBurstCount;
	// Sources 0 to 2 are the conversion word, the index and the unused source, so the data starts
	// at source 3 and there must be one source for each destination.
	if (uCount == 0 || uCount > 4 || sExec.DestCount() != uCount || sExec.ArgCount() != 3 + uCount) {
		sExec.Fail(InterpOutcome::BadProgram, "a burst whose operands do not match its count");
	}
	if (!sExec.IsUnusedSrc(2)) {
		sExec.NotModelled("source 2");
	}
	ZEL_UINT32 eIndexType = psParams->eIndexType;
	if (eIndexType != MOVHW_INDEX_NONE && (eFormat != 0 || psParams->uCopySizeInBytes != LONG_SIZE)) {
		sExec.NotModelled("an indexed move of elements other than 32-bit ones");
	}
	InterpValue sIndex;
	if (eIndexType != MOVHW_INDEX_NONE) {
		sIndex = sExec.Value(1);
		if (!sIndex.bDefined) {
			sExec.Fail(InterpOutcome::Undefined, "an indexed move with an undefined index");
		}
	}
	// The array element an indexed operand reaches.
	auto fnElementKey = [&](const ARG &sElement) {
		if (sElement.uType != ZOR_REGTYPE_REGARRAY) {
			sExec.NotModelled("indexing registers of type " + std::to_string(sElement.uType));
		}
		// Like the indexed load and store, the sum is taken in 64 bits so that a large index
		// cannot wrap back into the array before it is checked.
		ZEL_UINT64 uElement = static_cast<ZEL_UINT64>(sElement.uArrayOffset) + sIndex.uBits;
		ZEL_UINT32 uSize = ArraySize(sExec, sElement.uNumber);
		if (uSize != ZOR_UNDEF && uElement >= uSize) {
			sExec.Fail(InterpOutcome::Undefined, "an indexed move beyond array " + std::to_string(sElement.uNumber));
		}
		return InterpKey(sElement.uNumber, static_cast<ZEL_UINT32>(uElement));
	};
	// All sources are read before anything is written. Indexed writes go straight into the array,
	// and with a single loop a later register of the burst could read an element an earlier one
	// had just changed.
	std::vector<InterpValue> asValues;
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		if (eIndexType == MOVHW_INDEX_SRC) {
			const ARG &sElement = sExec.Arg(3 + uReg);
			std::map<ZEL_UINT64, InterpValue> &mElements = sExec.sInterp.ArrayElements(sExec.uInstance, sElement.uNumber);
			auto sIt = mElements.find(fnElementKey(sElement));
			asValues.push_back(sIt == mElements.end() ? InterpValue() : sIt->second);
		} else {
			asValues.push_back(sExec.Value(3 + uReg));
		}
	}
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		InterpValue sValue = asValues[uReg];
		if (eFormat != 0) {
			// Moving 0x12345678 over 0xAAAA5555 gives 0xAAAA5678 in the 16-bit format and
			// 0xAAAA5578 in the 8-bit one.
			ZEL_UINT32 uMask = eFormat == 1 ? 0xFFFFU : 0xFFU;
			InterpValue sOld;
			// Without an old destination value the kept bits are undefined, and with them the
			// whole register.
			if (psInst->apsOldDest[uReg] != nullptr) {
				sOld = InterpReadArg(sExec.sInterp, sExec.uInstance, psInst, *psInst->apsOldDest[uReg]);
			}
			sValue.uBits = (sOld.uBits & ~uMask) | (sValue.uBits & uMask);
			sValue.bDefined = sValue.bDefined && sOld.bDefined;
		}
		if (eIndexType == MOVHW_INDEX_DST) {
			// A direct write into the array has to record its writer itself.
			sValue.psWriter = psInst;
			const ARG &sElement = psInst->asDest[uReg];
			sExec.sInterp.ArrayElements(sExec.uInstance, sElement.uNumber)[fnElementKey(sElement)] = sValue;
			sExec.bOwnWrites = true;
		} else {
			sExec.DestValue(uReg, sValue);
		}
	}
}

// IMEMATOM: one dword at the address pair plus the offset (source 2), inside
// the buffer range (sources 5 to 7) when one is given; returns the old value.
static void EvalMemAtomic(InterpExec &sExec)
{
	const MEMATOMIC_PARAMS *psParams = sExec.psInst->u.psMemAtomic;
	ZEL_UINT32 eOp = psParams->eOperation;
	// With the range checked here, the default branch of the switch below stands for operation 11
	// alone, the compare and exchange.
	if (eOp < 1 || eOp > 11) {
		sExec.NotModelled("atomic operation " + std::to_string(eOp));
	}
	ZEL_UINT64 uAddress = AccessAddress(sExec, 0, 2);
	// The count is tested first, so that the three range operands exist. A suppressed atomic
	// leaves memory as it is and returns 0, not the old value.
	if (sExec.ArgCount() >= 8 && HasBufferRange(sExec, 5) && !AccessInRange(sExec, uAddress, 4, 5, 7)) {
		SuppressedResults(sExec);
		return;
	}
	ZEL_UINT32 uOffset;
	InterpBuffer *psBuffer = AccessBuffer(sExec, uAddress, 4, &uOffset);
	// The old value is taken before the store below and returned with its own definedness, even
	// when the new value is undefined.
	InterpValue sOld = LoadWord(*psBuffer, uOffset);
	InterpValue sData = sExec.Value(3);
	ZEL_UINT32 uOld = sOld.uBits;
	ZEL_UINT32 uData = sData.uBits;
	ZEL_UINT32 uNew = 0;
	bool bDefined = sOld.bDefined && sData.bDefined;
	switch (eOp) {
	case 1:
		uNew = uOld + uData;
		break;
	case 2:
		uNew = uOld - uData;
		break;
	case 3:
		uNew = uData;
		// An exchange does not depend on what was there, so undefined memory becomes defined when
		// the data is.
		bDefined = sData.bDefined;
		break;
	case 4:
		uNew = uOld < uData ? uOld : uData;
		break;
	case 5:
		// The casts make the comparison signed while the stored bits stay the same: between
		// 0xFFFFFFFF and 1 the signed minimum is 0xFFFFFFFF, the unsigned one of operation 4 is 1.
		uNew = static_cast<ZEL_INT32>(uOld) < static_cast<ZEL_INT32>(uData) ? uOld : uData;
		break;
	case 6:
		uNew = uOld > uData ? uOld : uData;
		break;
	case 7:
		uNew = static_cast<ZEL_INT32>(uOld) > static_cast<ZEL_INT32>(uData) ? uOld : uData;
		break;
	case 8:
		uNew = uOld & uData;
		break;
	case 9:
		uNew = uOld | uData;
		break;
	case 10:
		uNew = uOld ^ uData;
		break;
	default: {
		InterpValue sCompare = sExec.Value(4);
		bDefined = bDefined && sCompare.bDefined;
		// Memory takes the data when the old value equals source 4 and keeps the old value
		// otherwise. All three values have to be defined, since the comparison depends on them.
		uNew = uOld == sCompare.uBits ? uData : uOld;
		break;
	}
	}
	InterpValue sNew = InterpValue::Of(uNew);
	sNew.bDefined = bDefined;
	// The store takes place in every case, so after a comparison that fails the dword holds the
	// same bits but names this instruction as its writer.
	StoreWord(*psBuffer, uOffset, sNew, sExec.psInst);
	if (!sExec.IsUnusedDest(0)) {
		sExec.DestValue(0, sOld);
	}
}

// ---------------------------------------------------------------------------
// Cross-instance instructions.

// Value exchanges among the instances of a group. IBROADCAST gives every
// instance the value of the one instance whose predicate (source 1) holds;
// IBROADCAST_SAFE the same, or its own fallback (source 2) when none holds.
// Several holders leave the result undefined. IFDSX_ALT and IFDSY_ALT give
// the value of the instance whose lane differs in bit 0, respectively bit 1;
// an absent partner leaves it undefined.
static void InterpEvalExchange(Interp &sInterp, const INST *psInst, const std::vector<ZEL_UINT32> &auGroup)
{
	std::vector<InterpValue> asValues, asResults;
	for (ZEL_UINT32 uInstance : auGroup) {
		// The source is read for every instance before any destination is written, so an
		// instruction that overwrites its own source still exchanges the old values.
		asValues.push_back(InterpReadArg(sInterp, uInstance, psInst, psInst->asArg[0]));
	}
	if (psInst->eOpcode == IFDSX_ALT || psInst->eOpcode == IFDSY_ALT) {
		// Flipping bit 0 pairs lanes 0 with 1 and 2 with 3; flipping bit 1 pairs 0 with 2 and 1
		// with 3. Each instance gets its partner's value, so the two of a pair swap.
		ZEL_UINT32 uBit = psInst->eOpcode == IFDSX_ALT ? 1U : 2U;
		for (ZEL_UINT32 uInstance : auGroup) {
			ZEL_UINT32 uPartner = sInterp.Lane(uInstance) ^ uBit;
			InterpValue sValue;
			for (size_t u = 0; u < auGroup.size(); u++) {
				if (sInterp.Lane(auGroup[u]) == uPartner) {
					sValue = asValues[u];
				}
			}
			asResults.push_back(sValue);
		}
	} else {
		// A single undefined predicate makes the holder unknown, since that instance might hold as
		// well; the result is then undefined for the whole group.
		bool bKnown = true;
		std::vector<size_t> auHolders;
		for (size_t u = 0; u < auGroup.size(); u++) {
			InterpValue sPred = InterpReadArg(sInterp, auGroup[u], psInst, psInst->asArg[1]);
			bKnown = bKnown && sPred.bDefined;
			if (sPred.bDefined && sPred.uBits != 0) {
				auHolders.push_back(u);
			}
		}
		for (ZEL_UINT32 uInstance : auGroup) {
			InterpValue sValue;
			if (bKnown && auHolders.size() == 1) {
				sValue = asValues[auHolders[0]];
			} else if (bKnown && auHolders.empty() && psInst->eOpcode == IBROADCAST_SAFE) {
				// The fallback is each instance's own source 2, so the results may differ across
				// the group, unlike a broadcast value. It is read before the writes that follow
				// the loop.
				sValue = InterpReadArg(sInterp, uInstance, psInst, psInst->asArg[2]);
			} else {
				// Counted once for each instance of the group, not once for the instruction.
				sInterp.mOpenResults[std::string(InterpOpcodeName(psInst->eOpcode)) +
				                     ": a predicate that holds in several instances, in none, or is undefined"]++;
			}
			asResults.push_back(sValue);
		}
	}
	for (size_t u = 0; u < auGroup.size(); u++) {
		asResults[u].psWriter = psInst;
		InterpWriteArg(sInterp, auGroup[u], psInst, psInst->asDest[0], asResults[u]);
	}
}

void InterpEvalGroupInst(Interp &sInterp, const INST *psInst, const std::vector<ZEL_UINT32> &auGroup)
{
	// These instructions are evaluated for a whole group at once, so their table rows hold only
	// the empty evaluation. A predicate would leave open which instances take part, and nothing
	// has been read yet when that is refused.
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_DUMMY) {
		InterpFail(InterpOutcome::NotModelled,
		           std::string(InterpOpcodeName(psInst->eOpcode)) + ": which instances count under a predicate",
		           psInst);
	}
	if (psInst->eOpcode == IBROADCAST || psInst->eOpcode == IBROADCAST_SAFE || psInst->eOpcode == IFDSX_ALT ||
	    psInst->eOpcode == IFDSY_ALT) {
		InterpEvalExchange(sInterp, psInst, auGroup);
		return;
	}
	std::vector<InterpValue> asValues;
	for (ZEL_UINT32 uInstance : auGroup) {
		asValues.push_back(InterpReadArg(sInterp, uInstance, psInst, psInst->asArg[0]));
	}
	bool bAllDefined = true;
	bool bUniform = true;
	for (const InterpValue &sValue : asValues) {
		bAllDefined = bAllDefined && sValue.bDefined;
		// Each value is compared with the first one by its bits, so two floats 0.0 and -0.0 count
		// as different. The group must have at least one instance, as the first value is used
		// below.
		bUniform = bUniform && sValue.uBits == asValues[0].uBits;
	}
	InterpValue sResult;
	if (psInst->eOpcode == ISELECT_FIRST_VALID) {
		// The first instance of the group that reaches it.
		sResult = asValues[0];
	} else if (psInst->eOpcode == ISWITCHVALUE) {
		// A move into a register of the group: the instances must agree.
		sResult = asValues[0];
		if (!bUniform) {
			sInterp.mOpenResults["ISWITCHVALUE: values that differ"]++;
		}
		// The first value is kept even if the others differ, but it is marked undefined, so a
		// disagreement shows up at the next instruction that needs the value.
		sResult.bDefined = bAllDefined && bUniform;
	} else {
		ZEL_UINT32 eOp = psInst->u.psShaderGroup->eGroupOp;
		if (eOp == SHADER_GROUP_OP_EQUAL || eOp == SHADER_GROUP_OP_NOTEQUAL) {
			// Comparing the two booleans covers both operations: EQUAL gives 1 for a uniform
			// group, and NOTEQUAL gives 1 when the group is not uniform.
			sResult = InterpValue::Of((bUniform == (eOp == SHADER_GROUP_OP_EQUAL)) ? 1 : 0);
		} else if ((eOp == SHADER_GROUP_OP_ANY || eOp == SHADER_GROUP_OP_ALL) && bUniform) {
			// Over a uniform value both give the value itself.
			sResult = asValues[0];
		} else if (eOp == SHADER_GROUP_OP_ANY || eOp == SHADER_GROUP_OP_ALL) {
			sInterp.mOpenResults["ISHADERGROUP: operation " + std::to_string(eOp) + " over values that differ"]++;
			// Clearing the flag makes the result undefined through the assignment below, so the
			// run goes on and fails only where the value is needed.
			bAllDefined = false;
		} else {
			InterpFail(InterpOutcome::NotModelled, "ISHADERGROUP: group operation " + std::to_string(eOp), psInst);
		}
		// One undefined input makes the group result undefined, also where the bits happened to
		// agree.
		sResult.bDefined = bAllDefined;
	}
	sResult.psWriter = psInst;
	for (ZEL_UINT32 uInstance : auGroup) {
		// Every instance gets the same value. All reads were finished above, so the order of the
		// writes does not matter.
		InterpWriteArg(sInterp, uInstance, psInst, psInst->asDest[0], sResult);
	}
}

// ---------------------------------------------------------------------------
// The table, indexed by opcode.

const InterpOpRow g_asInterpOps[IOPCODE_MAX] = {
	{IINVALID, "IINVALID", nullptr, 0, false, K_MOV, false, "not an operation"},
	{IMOV, "IMOV", EvalMov, 0, false, K_MOV, false, nullptr},
	{IPOUTWRITE, "IPOUTWRITE", EvalPOutAccess, 0, false, K_MOV, false, nullptr},
	{IPOUTREAD, "IPOUTREAD", EvalPOutAccess, 0, false, K_MOV, false, nullptr},
	{IMOVPRED, "IMOVPRED", EvalMovPred, 0, false, K_MOV, false, nullptr},
	{IELEMMOV, "IELEMMOV", EvalElemMov, 0, false, K_MOV, false, nullptr},
	{IPHI, "IPHI", EvalNop, 0, false, K_MOV, false, nullptr},
	{IUNIFORMCOPY, "IUNIFORMCOPY", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IUNINIT, "IUNINIT", EvalUninit, 0, false, K_MOV, false, nullptr},
	{ISIDEEFFECTMARK, "ISIDEEFFECTMARK", nullptr, 0, false, K_MOV, false, "a marker whose effect is not described"},
	{IFFLUSHDENORM, "IFFLUSHDENORM", nullptr, 0, false, K_MOV, false, "what its second source does is not described"},
	{IMOVLOAD, "IMOVLOAD", nullptr, 0, false, K_MOV, false, "the indexed move form is not described"},
	{IIDXLOAD, "IIDXLOAD", EvalIndexed, 0, false, K_LOAD, false, nullptr},
	{IIDXSTORE, "IIDXSTORE", EvalIndexed, 0, false, K_STORE, false, nullptr},
	{IDIRECTLOAD, "IDIRECTLOAD", nullptr, 0, false, K_MOV, false, "coefficient registers of pixel inputs are not modelled"},
	{ILMREAD, "ILMREAD", EvalLocalMemoryMove, 0, false, K_LOAD, false, nullptr},
	{ILMWRITE, "ILMWRITE", EvalLocalMemoryMove, 0, false, K_STORE, false, nullptr},
	{ISELECT_FIRST_VALID, "ISELECT_FIRST_VALID", EvalNop, 0, false, K_MOV, true, nullptr},
	{IBROADCAST, "IBROADCAST", EvalNop, 0, false, K_MOV, true, nullptr},
	{IBROADCAST_SAFE, "IBROADCAST_SAFE", EvalNop, 0, false, K_MOV, true, nullptr},
	{ISWITCHVALUE, "ISWITCHVALUE", EvalNop, 0, false, K_MOV, true, nullptr},
	{ILIMM, "ILIMM", EvalMov, 0, false, K_MOV, false, nullptr},
	{IMOV_BIT, "IMOV_BIT", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IREADSPECIAL, "IREADSPECIAL", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IFMOV, "IFMOV", EvalFloatUnary, 0, false, K_MOV, false, nullptr},
	{IFADD, "IFADD", EvalFloatBinary, 0, false, K_ADD, false, nullptr},
	{IFCOMP, "IFCOMP", EvalFloatTest, 0, false, K_TEST_PRED, false, nullptr},
	{IFMUL, "IFMUL", EvalFloatBinary, 0, false, K_MUL, false, nullptr},
	{IFMAD, "IFMAD", EvalFloatMad, 0, false, K_MOV, false, nullptr},
	{IFFRC, "IFFRC", EvalFloatUnary, 0, false, K_FRC, false, nullptr},
	{IUMOV8, "IUMOV8", EvalIntArith, 8, false, K_MOV, false, nullptr},
	{IUADD8, "IUADD8", EvalIntArith, 8, false, K_ADD, false, nullptr},
	{IUMUL8, "IUMUL8", EvalIntArith, 8, false, K_MUL, false, nullptr},
	{IUMAD8, "IUMAD8", EvalIntArith, 8, false, K_MAD, false, nullptr},
	{IUDOT8, "IUDOT8", nullptr, 0, false, K_MOV, false, "the width of the sum, saturation and the meaning of its parameter word are not described"},
	{IIMOV8, "IIMOV8", EvalIntArith, 8, true, K_MOV, false, nullptr},
	{IIADD8, "IIADD8", EvalIntArith, 8, true, K_ADD, false, nullptr},
	{IIMUL8, "IIMUL8", EvalIntArith, 8, true, K_MUL, false, nullptr},
	{IIMAD8, "IIMAD8", EvalIntArith, 8, true, K_MAD, false, nullptr},
	{IUMOV16, "IUMOV16", EvalIntArith, 16, false, K_MOV, false, nullptr},
	{IUADD16, "IUADD16", EvalIntArith, 16, false, K_ADD, false, nullptr},
	{IUMUL16, "IUMUL16", EvalIntArith, 16, false, K_MUL, false, nullptr},
	{IUMAD16, "IUMAD16", EvalIntArith, 16, false, K_MAD, false, nullptr},
	{IIMOV16, "IIMOV16", EvalIntArith, 16, true, K_MOV, false, nullptr},
	{IIADD16, "IIADD16", EvalIntArith, 16, true, K_ADD, false, nullptr},
	{IIMUL16, "IIMUL16", EvalIntArith, 16, true, K_MUL, false, nullptr},
	{IIMAD16, "IIMAD16", EvalIntArith, 16, true, K_MAD, false, nullptr},
	{IUMIN8, "IUMIN8", EvalIntMinMax, 8, false, K_MIN, false, nullptr},
	{IUMIN16, "IUMIN16", EvalIntMinMax, 16, false, K_MIN, false, nullptr},
	{IUMIN32, "IUMIN32", EvalIntMinMax, 32, false, K_MIN, false, nullptr},
	{IIMIN8, "IIMIN8", EvalIntMinMax, 8, true, K_MIN, false, nullptr},
	{IIMIN16, "IIMIN16", EvalIntMinMax, 16, true, K_MIN, false, nullptr},
	{IIMIN32, "IIMIN32", EvalIntMinMax, 32, true, K_MIN, false, nullptr},
	{IUMAX8, "IUMAX8", EvalIntMinMax, 8, false, K_MAX, false, nullptr},
	{IUMAX16, "IUMAX16", EvalIntMinMax, 16, false, K_MAX, false, nullptr},
	{IUMAX32, "IUMAX32", EvalIntMinMax, 32, false, K_MAX, false, nullptr},
	{IIMAX8, "IIMAX8", EvalIntMinMax, 8, true, K_MAX, false, nullptr},
	{IIMAX16, "IIMAX16", EvalIntMinMax, 16, true, K_MAX, false, nullptr},
	{IIMAX32, "IIMAX32", EvalIntMinMax, 32, true, K_MAX, false, nullptr},
	{IFRCP, "IFRCP", EvalFloatUnary, 0, false, K_RCP, false, nullptr},
	{IFRSQ, "IFRSQ", EvalFloatUnary, 0, false, K_RSQ, false, nullptr},
	{IFLOG, "IFLOG", EvalFloatUnary, 0, false, K_LOG, false, nullptr},
	{IFLOG_HP, "IFLOG_HP", EvalFloatUnary, 0, false, K_LOG, false, nullptr},
	{IFEXP, "IFEXP", EvalFloatUnary, 0, false, K_EXP, false, nullptr},
	{IFSQRT, "IFSQRT", EvalFloatUnary, 0, false, K_SQRT, false, nullptr},
	{IFGCMP, "IFGCMP", EvalFloatUnary, 0, false, K_GCMP, false, nullptr},
	{IFGEXP, "IFGEXP", EvalFloatUnary, 0, false, K_GEXP, false, nullptr},
	{IFSIN, "IFSIN", EvalFloatUnary, 0, false, K_SIN, false, nullptr},
	{IFCOS, "IFCOS", EvalFloatUnary, 0, false, K_COS, false, nullptr},
	{IFDSX, "IFDSX", nullptr, 0, false, K_MOV, false, "derivatives need the quad layout of instances, which is not described"},
	{IFDSY, "IFDSY", nullptr, 0, false, K_MOV, false, "derivatives need the quad layout of instances, which is not described"},
	{IFDSX_FINE, "IFDSX_FINE", nullptr, 0, false, K_MOV, false, "derivatives need the quad layout of instances, which is not described"},
	{IFDSY_FINE, "IFDSY_FINE", nullptr, 0, false, K_MOV, false, "derivatives need the quad layout of instances, which is not described"},
	{IFDSX_ALT, "IFDSX_ALT", EvalNop, 0, false, K_MOV, true, nullptr},
	{IFDSY_ALT, "IFDSY_ALT", EvalNop, 0, false, K_MOV, true, nullptr},
	{IFMIN, "IFMIN", EvalFloatBinary, 0, false, K_MIN, false, nullptr},
	{IFMAX, "IFMAX", EvalFloatBinary, 0, false, K_MAX, false, nullptr},
	{IFTRC, "IFTRC", EvalFloatUnary, 0, false, K_TRC, false, nullptr},
	{IFCEIL, "IFCEIL", EvalFloatUnary, 0, false, K_CEIL, false, nullptr},
	{ILOADCONST, "ILOADCONST", EvalLoadConst, 0, false, K_MOV, false, nullptr},
	{IMKFLATADRS, "IMKFLATADRS", EvalMakeFlatAddress, 0, false, K_MOV, false, nullptr},
	{ILD, "ILD", EvalLoadStore, 0, false, K_LOAD, false, nullptr},
	{ILDFLAT, "ILDFLAT", EvalLoadStore, 0, false, K_LOAD, false, nullptr},
	{ILDFLATGLOBAL, "ILDFLATGLOBAL", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ILDMOVPACKED, "ILDMOVPACKED", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ILDMOVLOCAL, "ILDMOVLOCAL", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ILDMOVPRIVATE, "ILDMOVPRIVATE", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{IST, "IST", EvalLoadStore, 0, false, K_STORE, false, nullptr},
	{ISTFLAT, "ISTFLAT", EvalLoadStore, 0, false, K_STORE, false, nullptr},
	{ISTFLATGLOBAL, "ISTFLATGLOBAL", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ISTMOVPACKED, "ISTMOVPACKED", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ISTMOVLOCAL, "ISTMOVLOCAL", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ISTMOVPRIVATE, "ISTMOVPRIVATE", nullptr, 0, false, K_MOV, false, "an address-space form of the back end"},
	{ISTTILED, "ISTTILED", nullptr, 0, false, K_MOV, false, "the tiled store of the pixel tail is not described"},
	{IMEMBARRIER, "IMEMBARRIER", EvalNop, 0, false, K_MOV, false, nullptr},
	{IIDF, "IIDF", EvalNop, 0, false, K_MOV, false, nullptr},
	{ILOAD_PHAS_OFFSET, "ILOAD_PHAS_OFFSET", EvalPhaseOffset, 0, false, K_MOV, false, nullptr},
	// The phase change touches no register: the caller runs the next phase's function.
	{IPHAS, "IPHAS", EvalNop, 0, false, K_MOV, false, nullptr},
	{IPCKF16F32, "IPCKF16F32", EvalPckF16F32, 0, false, K_MOV, false, nullptr},
	{IPCK, "IPCK", EvalPck, 0, false, K_MOV, false, nullptr},
	{IUNPCK, "IUNPCK", EvalUnpck, 0, false, K_MOV, false, nullptr},
	{IMOVHW, "IMOVHW", EvalMovHw, 0, false, K_MOV, false, nullptr},
	{IUNPCKU32U16, "IUNPCKU32U16", EvalUnpck16, 16, false, K_MOV, false, nullptr},
	{IUNPCKS32S16, "IUNPCKS32S16", EvalUnpck16, 16, true, K_MOV, false, nullptr},
	{IPROGPACK, "IPROGPACK", nullptr, 0, false, K_MOV, false, "what the packed values are is not described"},
	{ISMP, "ISMP", nullptr, 0, false, K_MOV, false, "texture samples are not modelled"},
	{ISMPBIAS, "ISMPBIAS", nullptr, 0, false, K_MOV, false, "texture samples are not modelled"},
	{ISMPLOD, "ISMPLOD", nullptr, 0, false, K_MOV, false, "texture samples are not modelled"},
	{ISMPGRAD, "ISMPGRAD", nullptr, 0, false, K_MOV, false, "texture samples are not modelled"},
	{IGROUP14, "IGROUP14", nullptr, 0, false, K_MOV, false, "texture address generation is not modelled"},
	{IST_TEXEL, "IST_TEXEL", nullptr, 0, false, K_MOV, false, "image stores are not modelled"},
	{ISHL, "ISHL", EvalBitwise, 32, false, K_SHL, false, nullptr},
	{ISHR, "ISHR", EvalBitwise, 32, false, K_SHR, false, nullptr},
	{IASR, "IASR", EvalBitwise, 32, true, K_ASR, false, nullptr},
	{IASR16, "IASR16", EvalBitwise, 16, true, K_ASR, false, nullptr},
	{IASR8, "IASR8", EvalBitwise, 8, true, K_ASR, false, nullptr},
	{IASRMLB, "IASRMLB", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IROL, "IROL", EvalBitwise, 32, false, K_ROL, false, nullptr},
	{IROL16, "IROL16", EvalBitwise, 16, false, K_ROL, false, nullptr},
	{IROL8, "IROL8", EvalBitwise, 8, false, K_ROL, false, nullptr},
	{ICPS, "ICPS", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IBITOP121, "IBITOP121", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IREV, "IREV", EvalBitwise, 32, false, K_REV, false, nullptr},
	{IAND, "IAND", EvalBitwise, 32, false, K_AND, false, nullptr},
	{IXOR, "IXOR", EvalBitwise, 32, false, K_XOR, false, nullptr},
	{IOR, "IOR", EvalBitwise, 32, false, K_OR, false, nullptr},
	{IBITOP126, "IBITOP126", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IBITOP127, "IBITOP127", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IBITOP128, "IBITOP128", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{INOT, "INOT", EvalBitwise, 32, false, K_NOT, false, nullptr},
	{IUBFE, "IUBFE", EvalBitFieldExtract, 32, false, K_BFE, false, nullptr},
	{IIBFE, "IIBFE", EvalBitFieldExtract, 32, true, K_BFE, false, nullptr},
	{ILASTSETBIT_D3D, "ILASTSETBIT_D3D", EvalBitwise, 32, false, K_CLZ, false, nullptr},
	{ILASTSETBIT_S, "ILASTSETBIT_S", EvalBitwise, 32, true, K_FINDMSB_SIGNED, false, nullptr},
	{IBFI, "IBFI", nullptr, 0, false, K_MOV, false, "its operation is left to the implementer"},
	{ILASTSETBIT, "ILASTSETBIT", EvalBitwise, 32, false, K_FINDMSB, false, nullptr},
	{ICOUNTBITS, "ICOUNTBITS", EvalBitwise, 32, false, K_COUNTBITS, false, nullptr},
	{IBITOP137, "IBITOP137", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IBR, "IBR", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{IBRC, "IBRC", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{ICALL, "ICALL", EvalNop, 0, false, K_MOV, false, nullptr},
	{ILAPC_ABS, "ILAPC_ABS", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{ILAPC_REL, "ILAPC_REL", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{IPCSAVE, "IPCSAVE", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{IPCRESTORE, "IPCRESTORE", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{INOP, "INOP", EvalNop, 0, false, K_MOV, false, nullptr},
	{IEND, "IEND", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{ICTRL147, "ICTRL147", nullptr, 0, false, K_MOV, false, "a control instruction of the back end; control flow is the blocks'"},
	{IPLACEHOLDER148, "IPLACEHOLDER148", nullptr, 0, false, K_MOV, false, "a placeholder"},
	{IMOVC, "IMOVC", EvalFloatTest, 0, false, K_TEST_MOVC, false, nullptr},
	{IMOVC_I8, "IMOVC_I8", EvalIntTest, 8, true, K_TEST_MOVC, false, nullptr},
	{IMOVC_U8, "IMOVC_U8", EvalIntTest, 8, false, K_TEST_MOVC, false, nullptr},
	{IMOVC_I32, "IMOVC_I32", EvalIntTest, 32, true, K_TEST_MOVC, false, nullptr},
	{IMOVC_U32, "IMOVC_U32", EvalIntTest, 32, false, K_TEST_MOVC, false, nullptr},
	{IMOVC_I16, "IMOVC_I16", EvalIntTest, 16, true, K_TEST_MOVC, false, nullptr},
	{IMOVC_U16, "IMOVC_U16", EvalIntTest, 16, false, K_TEST_MOVC, false, nullptr},
	{IMOVC_PRED, "IMOVC_PRED", EvalMovcPred, 0, false, K_MOV, false, nullptr},
	{IPREDCOMBINE, "IPREDCOMBINE", EvalPredCombine, 0, false, K_MOV, false, nullptr},
	{ILDARR, "ILDARR", EvalTempArray, 0, false, K_LOAD, false, nullptr},
	{ISTARR, "ISTARR", EvalTempArray, 0, false, K_STORE, false, nullptr},
	{IEMIT, "IEMIT", nullptr, 0, false, K_MOV, false, "geometry emission is not modelled"},
	{IFITERATION, "IFITERATION", nullptr, 0, false, K_MOV, false, "iterations of pixel inputs are not modelled"},
	{IFITERATIONP, "IFITERATIONP", nullptr, 0, false, K_MOV, false, "iterations of pixel inputs are not modelled"},
	{IEMIT163, "IEMIT163", nullptr, 0, false, K_MOV, false, "geometry emission is not modelled"},
	{IADD64, "IADD64", EvalInt64, 64, false, K_ADD64, false, nullptr},
	{IUADD6432, "IUADD6432", EvalInt64, 64, false, K_ADD6432, false, nullptr},
	{ISADD6432, "ISADD6432", EvalInt64, 64, true, K_ADD6432, false, nullptr},
	{IUMOV32, "IUMOV32", EvalIntArith, 32, false, K_MOV, false, nullptr},
	{IUADD32, "IUADD32", EvalIntArith, 32, false, K_ADD, false, nullptr},
	{IUMUL32, "IUMUL32", EvalIntArith, 32, false, K_MUL, false, nullptr},
	{IUMAD32, "IUMAD32", EvalIntArith, 32, false, K_MAD, false, nullptr},
	{IIMOV32, "IIMOV32", EvalIntArith, 32, true, K_MOV, false, nullptr},
	{IIADD32, "IIADD32", EvalIntArith, 32, true, K_ADD, false, nullptr},
	{IIMUL32, "IIMUL32", EvalIntArith, 32, true, K_MUL, false, nullptr},
	{IIMAD32, "IIMAD32", EvalIntArith, 32, true, K_MAD, false, nullptr},
	{IMOV64, "IMOV64", EvalInt64, 64, false, K_MOV64, false, nullptr},
	{IUMADD64, "IUMADD64", EvalInt64, 64, false, K_MADD64, false, nullptr},
	{ISMADD64, "ISMADD64", EvalInt64, 64, true, K_MADD64, false, nullptr},
	{IISPFEEDBACK, "IISPFEEDBACK", nullptr, 0, false, K_MOV, false, "depth and coverage feedback is not modelled"},
	{IISPCFB, "IISPCFB", EvalConditionalFeedback, 0, false, K_MOV, false, nullptr},
	{IISP_READ_STENCIL, "IISP_READ_STENCIL", EvalIspRead, 0, false, K_MOV, false, nullptr},
	{IISP_READ_DEPTH, "IISP_READ_DEPTH", EvalIspRead, 0, false, K_MOV, false, nullptr},
	{IFSAT01, "IFSAT01", EvalFloatUnary, 0, false, K_SAT, false, nullptr},
	{IEXECPRED183, "IEXECPRED183", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IEXECPRED184, "IEXECPRED184", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IINITEMC, "IINITEMC", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IRESETEMC, "IRESETEMC", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IRESTOREEMC, "IRESTOREEMC", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDST, "ICNDST", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDEF, "ICNDEF", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSM, "ICNDSM", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDLT, "ICNDLT", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDEND, "ICNDEND", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDEND_NOEMIT, "ICNDEND_NOEMIT", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSETLSWITCH, "ICNDSETLSWITCH", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDLPCSWITCH, "ICNDLPCSWITCH", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSTSWITCH, "ICNDSTSWITCH", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSMSWITCH, "ICNDSMSWITCH", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDENDSWITCH, "ICNDENDSWITCH", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSTLOOP, "ICNDSTLOOP", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDEFLOOP, "ICNDEFLOOP", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IBREAK, "IBREAK", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICONTINUE, "ICONTINUE", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IRETURN, "IRETURN", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDENDFUNC, "ICNDENDFUNC", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDCASE, "ICNDCASE", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSMDISCARD, "ICNDSMDISCARD", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDSTDISCARD, "ICNDSTDISCARD", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ICNDBRKMARK, "ICNDBRKMARK", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{ILOCK, "ILOCK", EvalNop, 0, false, K_MOV, false, nullptr},
	{IRELEASE, "IRELEASE", EvalNop, 0, false, K_MOV, false, nullptr},
	{ILFENCE, "ILFENCE", EvalNop, 0, false, K_MOV, false, nullptr},
	{IMEMATOM, "IMEMATOM", EvalMemAtomic, 0, false, K_MOV, false, nullptr},
	{IOP213, "IOP213", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{ITRIGGER, "ITRIGGER", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IEXECPRED215, "IEXECPRED215", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IEXECPRED216, "IEXECPRED216", nullptr, 0, false, K_MOV, false, "an execution-mask-counter instruction (a later extension)"},
	{IUCOMPMASK8, "IUCOMPMASK8", EvalIntTest, 8, false, K_TEST_MASK, false, nullptr},
	{IUCOMPMASK16, "IUCOMPMASK16", EvalIntTest, 16, false, K_TEST_MASK, false, nullptr},
	{IUCOMPMASK32, "IUCOMPMASK32", EvalIntTest, 32, false, K_TEST_MASK, false, nullptr},
	{ICOMPMASK220, "ICOMPMASK220", EvalIntTest, 64, false, K_TEST_MASK, false, nullptr},
	{ICOMPMASK221, "ICOMPMASK221", EvalIntTest, 64, false, K_TEST_MASK, false, nullptr},
	{IICOMPMASK8, "IICOMPMASK8", EvalIntTest, 8, true, K_TEST_MASK, false, nullptr},
	{IICOMPMASK16, "IICOMPMASK16", EvalIntTest, 16, true, K_TEST_MASK, false, nullptr},
	{IICOMPMASK32, "IICOMPMASK32", EvalIntTest, 32, true, K_TEST_MASK, false, nullptr},
	{ICOMPMASK225, "ICOMPMASK225", EvalIntTest, 64, true, K_TEST_MASK, false, nullptr},
	{ICOMPMASK226, "ICOMPMASK226", EvalIntTest, 64, true, K_TEST_MASK, false, nullptr},
	{IFCOMPBOOL, "IFCOMPBOOL", EvalFloatTest, 0, false, K_TEST_BOOL, false, nullptr},
	{IUCOMP8, "IUCOMP8", EvalIntTest, 8, false, K_TEST_PRED, false, nullptr},
	{IUCOMP16, "IUCOMP16", EvalIntTest, 16, false, K_TEST_PRED, false, nullptr},
	{IUCOMP32, "IUCOMP32", EvalIntTest, 32, false, K_TEST_PRED, false, nullptr},
	{ICOMP231, "ICOMP231", EvalIntTest, 64, false, K_TEST_PRED, false, nullptr},
	{IICOMP8, "IICOMP8", EvalIntTest, 8, true, K_TEST_PRED, false, nullptr},
	{IICOMP16, "IICOMP16", EvalIntTest, 16, true, K_TEST_PRED, false, nullptr},
	{IICOMP32, "IICOMP32", EvalIntTest, 32, true, K_TEST_PRED, false, nullptr},
	{ICOMP235, "ICOMP235", EvalIntTest, 64, true, K_TEST_PRED, false, nullptr},
	{IFATANHP, "IFATANHP", nullptr, 0, false, K_MOV, false, "not described (the name may mean the arc tangent or the inverse hyperbolic tangent)"},
	{IUDIVMOD32, "IUDIVMOD32", EvalDivMod, 32, false, K_MOV, false, nullptr},
	{IIDIVMOD32, "IIDIVMOD32", EvalDivMod, 32, true, K_MOV, false, nullptr},
	{IUDIVMOD8, "IUDIVMOD8", EvalDivMod, 8, false, K_MOV, false, nullptr},
	{IIDIVMOD8, "IIDIVMOD8", EvalDivMod, 8, true, K_MOV, false, nullptr},
	{IUDIVMOD16, "IUDIVMOD16", EvalDivMod, 16, false, K_MOV, false, nullptr},
	{IIDIVMOD16, "IIDIVMOD16", EvalDivMod, 16, true, K_MOV, false, nullptr},
	{IISP243, "IISP243", nullptr, 0, false, K_MOV, false, "patch-constant output is not modelled"},
	{IOP244, "IOP244", EvalDiv64, 64, false, K_MOV, false, nullptr},
	{IOP245, "IOP245", EvalDiv64, 64, true, K_MOV, false, nullptr},
	{ISHADERGROUP, "ISHADERGROUP", EvalNop, 0, false, K_MOV, true, nullptr},
	{ILMATOM, "ILMATOM", nullptr, 0, false, K_MOV, false, "local memory is not modelled"},
	{ILMATOM_BARRIER, "ILMATOM_BARRIER", nullptr, 0, false, K_MOV, false, "local memory is not modelled"},
	{IINTHW, "IINTHW", EvalIntHw, 0, false, K_MOV, false, nullptr},
	{IOP250, "IOP250", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IUNORM8_TO_F16, "IUNORM8_TO_F16", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IFOP, "IFOP", EvalFOP, 0, false, K_MOV, false, nullptr},
	{IPSB_BLEND, "IPSB_BLEND", nullptr, 0, false, K_MOV, false, "the blend folded into output code is not modelled"},
	{IGROUPBITWISE, "IGROUPBITWISE", nullptr, 0, false, K_MOV, false, "a hardware-form instruction of instruction selection (a later extension)"},
	{IFOP255, "IFOP255", nullptr, 0, false, K_MOV, false, "what the normalisation writes into its fourth destination, and its precision, are not described"},
	{IFPOW, "IFPOW", EvalFloatBinary, 0, false, K_POW, false, nullptr},
	{IOP257, "IOP257", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IDOT_INTRIN, "IDOT_INTRIN", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
	{IOPCODE259, "IOPCODE259", nullptr, 0, false, K_MOV, false, "what it computes is not described"},
};

const char *InterpOpcodeName(ZEL_UINT32 eOpcode)
{
	// Usable in messages for any number: one beyond the table gets a placeholder instead of an
	// access outside the array.
	return eOpcode < IOPCODE_MAX ? g_asInterpOps[eOpcode].pszName : "IOPCODE?";
}

bool InterpModelsOpcode(IOPCODE eOpcode)
{
	// The evaluation pointer alone decides. The group instructions count as modelled because their
	// rows point to the empty evaluation, their real work being done in InterpEvalGroupInst.
	return eOpcode < IOPCODE_MAX && g_asInterpOps[eOpcode].pfEval != nullptr;
}

const char *InterpWhyNotModelled(IOPCODE eOpcode)
{
	// The result is never null, so it can be appended to a message directly: a modelled opcode,
	// whose row has no note, gives an empty text, and so does a number beyond the table.
	return eOpcode < IOPCODE_MAX && g_asInterpOps[eOpcode].pszNote != nullptr ? g_asInterpOps[eOpcode].pszNote : "";
}
