// The pixel blend: the arithmetic form run on the interpreter against a
// scalar blend model, the choice between the single blend instruction, a
// plain pack and nothing, and the refusals of bad blend words and formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <vector>

#include "frontend/operand_helpers.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Operation codes as they stand in the three-bit fields of the blend word. MAX is the last one;
// the refusal test uses 5 as an unknown operation.
enum : ZEL_UINT32 { ADD = 0, SUB = 1, RSUB = 2, MIN = 3, MAX = 4 };
// Factor codes fill three bits. There is no code for one: it is written as the complement of ZERO,
// as kOne does.
enum : ZEL_UINT32 { ZERO = 0, SRC = 1, SRCA = 2, DST = 3, DSTA = 4, CONST = 5, CONSTA = 6, SAT = 7 };

// One factor takes four bits of the blend word, uType in the lower three and bInv in the fourth.
// bInv must be 0 or 1, since BlendWord shifts it without masking.
struct Factor {
	ZEL_UINT32 uType;
	ZEL_UINT32 bInv;
};

// Colour operation in bits 0-2, alpha operation in bits 3-5, then four bits per factor from bit 6:
// source colour, source alpha, destination colour, destination alpha. Alpha-over with ADD, {SRCA,
// 0}, kOne, {SRCA, 1} and {SRCA, 1} gives 0x80 + 0x2000 + 0x28000 + 0x280000 = 0x2AA080.
ZEL_UINT32 BlendWord(ZEL_UINT32 uColOp, ZEL_UINT32 uAlphaOp, Factor sSC, Factor sSA, Factor sDC, Factor sDA)
{
	const Factor asF[] = {sSC, sSA, sDC, sDA};
	ZEL_UINT32 uWord = uColOp | (uAlphaOp << 3);
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		uWord |= (asF[u].uType | (asF[u].bInv << 3)) << (6 + 4 * u);
	}
	return uWord;
}

const Factor kZero{ZERO, 0};
// The complement of zero, 1 - 0, encoded as 8.
const Factor kOne{ZERO, 1};

ZEL_UINT32 FloatBits(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, 4);
	return u;
}

float BitsFloat(ZEL_UINT32 u)
{
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}

// PIXEL_BLEND into r0 of c0 (source), c1 (constant) and r0 (the current
// value, set from c2 first), written in format eFormat.
Program BlendProgram(ZEL_UINT32 uWord, ZEL_UINT32 eFormat, ZEL_UINT32 uMask, ZEL_UINT8 byMod = 0,
                     bool bWordImmediate = true)
{
	Program p;
	p.Func();
	// The move uses the U32 format so that c2 arrives in r0 bit for bit. For packed outputs those
	// bits are bytes or halves and not a float.
	p.Add(TVOP_MOV, RDst(0, 0xF, TV_REGFORMAT_U32), {Src(TVREG_TYPE_CONST, 2, "xyzw", TV_REGFORMAT_U32)});
	INPUT_REGISTER sDest = RDst(0, uMask);
	sDest.byMod = byMod;
	// Apart from the destination, r0 is also the third source, so the blend reads the value it is
	// about to replace. With bWordImmediate false the blend word comes from c3 instead, which only
	// the refusal test wants.
	p.Add(TVOP_PIXEL_BLEND, sDest,
	      {C(0, 0), C(1, 0), Src(TVREG_TYPE_TEMP, 0, "xyzw", TV_REGFORMAT_U32), bWordImmediate ? Imm(uWord) : C(3, 0),
	       Imm(eFormat)});
	p.Op(TVOP_RET);
	return p;
}

// sInterp holds the interpreter's error, if there was one. auR0 is filled only after a complete
// run, so checking for four entries covers a failed conversion and a failed run alike.
struct RunOut {
	ConvertResult sConv;
	std::string sInterp;
	std::vector<ZEL_UINT32> auR0;
};

// Converts the program and runs it within the callback, while the state still exists. auConsts is
// constant buffer 0 as a flat list, four dwords per constant: source at 0, blend constant at 4,
// destination at 8.
RunOut RunBlend(Program &p, const std::vector<ZEL_UINT32> &auConsts)
{
	RunOut s;
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	s.sConv = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		Interp sInterp(psState, 1);
		sInterp.SetConstBuffer(0, auConsts);
		InterpResult sRes = sInterp.Run(psState->psMainFirstFragment);
		if (!sRes.Ok()) {
			s.sInterp = sRes.Describe();
			// Returns before any channel is read, which leaves auR0 empty for the caller's size
			// check.
			return;
		}
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			// Asks the state which intermediate register holds each channel of r0, so the tests do
			// not depend on register numbering.
			s.auR0.push_back(sInterp.Reg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, 0, uChan)).uBits);
		}
	});
	return s;
}

// Counts matches that do not overlap. The patterns wrap a name in \b so that op99 is not found
// inside a longer opcode name.
size_t Count(const std::string &sText, const char *pszPattern)
{
	std::regex sRe(pszPattern);
	return static_cast<size_t>(std::distance(std::sregex_iterator(sText.begin(), sText.end(), sRe),
	                                         std::sregex_iterator()));
}

std::string Show(const RunOut &s)
{
	return "code " + std::to_string(s.sConv.uCode) + " " + s.sConv.sPrinted + " " + s.sInterp + "\n" + s.sConv.sDump;
}

// The blend as the input language defines it, in float.
float ModelFactor(const Factor &f, ZEL_UINT32 uChan, const float *afS, const float *afD, const float *afC)
{
	float fV = 0;
	switch (f.uType) {
	case ZERO: fV = 0; break;
	case SRC: fV = afS[uChan]; break;
	case SRCA: fV = afS[3]; break;
	case DST: fV = afD[uChan]; break;
	case DSTA: fV = afD[3]; break;
	case CONST: fV = afC[uChan]; break;
	case CONSTA: fV = afC[3]; break;
	// The saturate factor is 1 for alpha and min(As, 1 - Ad) for colour; with As = 0.25 and Ad =
	// 0.5 it is 0.25. It returns ahead of the complement below, as the conversion refuses a
	// complemented saturate.
	default: return uChan == 3 ? 1.0f : std::min(afS[3], 1.0f - afD[3]);
	}
	return f.bInv ? 1.0f - fV : fV;
}

// asF is ordered source colour, source alpha, destination colour, destination alpha, so alpha
// picks entries 1 and 3. Both products are formed before the operation, for MIN and MAX too.
// Alpha-over on channel x with source 0.75, destination 0.125 and source alpha 0.25 gives 0.75 x
// 0.25 + 0.125 x 0.75 = 0.28125.
float ModelBlend(ZEL_UINT32 uColOp, ZEL_UINT32 uAlphaOp, const Factor *asF, ZEL_UINT32 uChan, const float *afS,
                 const float *afD, const float *afC, ZEL_UINT32 uClamp)
{
	bool bAlpha = uChan == 3;
	float fS = afS[uChan] * ModelFactor(asF[bAlpha ? 1 : 0], uChan, afS, afD, afC);
	float fD = afD[uChan] * ModelFactor(asF[bAlpha ? 3 : 2], uChan, afS, afD, afC);
	float fR = 0;
	switch (bAlpha ? uAlphaOp : uColOp) {
	case ADD: fR = fS + fD; break;
	case SUB: fR = fS - fD; break;
	case RSUB: fR = fD - fS; break;
	case MIN: fR = std::min(fS, fD); break;
	default: fR = std::max(fS, fD); break;
	}
	// Clamp kinds match the low digit of byMod: 1 is 0..1, 2 is -1..1, and 0 leaves the result
	// alone.
	if (uClamp == 1) {
		fR = std::clamp(fR, 0.0f, 1.0f);
	} else if (uClamp == 2) {
		fR = std::clamp(fR, -1.0f, 1.0f);
	}
	return fR;
}

// asF keeps the factor order of BlendWord, and byClamp goes both to the program and to the model,
// so the two cannot disagree about a case.
struct BLEND_CASE {
	const char *pszName;
	ZEL_UINT32 uColOp;
	ZEL_UINT32 uAlphaOp;
	Factor asF[4];
	ZEL_UINT32 uMask;
	ZEL_UINT8 byClamp;
};

// Colour and alpha mostly get different operations or factors, so that mixing up the two halves of
// the word shows. In ClampZeroOne the colour results before clamping are 0.625, -1.125 and 3.5,
// which tries the inside and both bounds. Masks 0x5 and 0x8 leave channels that must keep the
// destination.
const BLEND_CASE g_asBlendCases[] = {
    {"AlphaOver", ADD, ADD, {{SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}}, 0xF, 0},
    {"Subtract", SUB, RSUB, {kOne, {DSTA, 0}, {SRC, 0}, kOne}, 0xF, 0},
    {"ReverseSubtract", RSUB, SUB, {{DST, 0}, kOne, kOne, {SRCA, 0}}, 0xF, 0},
    {"MinMax", MIN, MAX, {kOne, kOne, kOne, kOne}, 0xF, 0},
    {"Constants", ADD, ADD, {{CONST, 0}, {CONSTA, 1}, {CONSTA, 0}, {CONST, 1}}, 0xF, 0},
    {"Complements", ADD, SUB, {{DST, 1}, {DSTA, 1}, {SRC, 1}, {SRCA, 1}}, 0xF, 0},
    {"SrcAlphaSaturate", ADD, ADD, {{SAT, 0}, {SAT, 0}, kOne, kZero}, 0xF, 0},
    {"ClampMinusOneOne", ADD, ADD, {kOne, kOne, kOne, kOne}, 0xF, 2},
    {"ClampZeroOne", SUB, ADD, {kOne, kOne, kOne, kOne}, 0xF, 1},
    {"MaskXZ", ADD, ADD, {{SRCA, 0}, kOne, {DSTA, 1}, kZero}, 0x5, 0},
    {"AlphaOnly", ADD, ADD, {{SRC, 0}, {SRCA, 0}, kZero, {DSTA, 1}}, 0x8, 0},
};

class BlendRun : public ::testing::TestWithParam<BLEND_CASE> {};

// F32 output: one channel per register, always the arithmetic form.
TEST_P(BlendRun, F32OutputMatchesTheModel)
{
	const BLEND_CASE &c = GetParam();
	// The y value is negative and z lies above one, so an unwanted clamp changes the result.
	const float afS[4] = {0.75f, -0.5f, 1.5f, 0.25f};
	const float afC[4] = {0.5f, 2.0f, -1.0f, 0.375f};
	const float afD[4] = {0.125f, 0.625f, -2.0f, 0.5f};
	std::vector<ZEL_UINT32> auConsts;
	// The order is the constant numbering of BlendProgram: source c0, blend constant c1,
	// destination c2. ModelBlend takes the destination before the constant, so the two lists must
	// not be copied from each other.
	for (const float *af : {afS, afC, afD}) {
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			auConsts.push_back(FloatBits(af[u]));
		}
	}
	Program p = BlendProgram(BlendWord(c.uColOp, c.uAlphaOp, c.asF[0], c.asF[1], c.asF[2], c.asF[3]),
	                         TV_PCK_FORMAT_F32, c.uMask, c.byClamp);
	RunOut s = RunBlend(p, auConsts);
	ASSERT_EQ(s.auR0.size(), 4U) << Show(s);
	// op253 is the single blend instruction, which must not appear for F32 output.
	EXPECT_EQ(Count(s.sConv.sDump, "\\bop253\\b"), 0U) << Show(s);
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		// Channels outside the mask are expected to hold the destination value unchanged.
		float fExpected = ((c.uMask >> u) & 1U) ? ModelBlend(c.uColOp, c.uAlphaOp, c.asF, u, afS, afD, afC, c.byClamp)
		                                        : afD[u];
		EXPECT_FLOAT_EQ(BitsFloat(s.auR0[u]), fExpected) << "channel " << u << "\n" << Show(s);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, BlendRun, ::testing::ValuesIn(g_asBlendCases),
                         [](const auto &sInfo) { return std::string(sInfo.param.pszName); });

// The lower channel of a pair sits in the low 16 bits.
ZEL_UINT32 HalfPair(ZEL_UINT32 uLow, ZEL_UINT32 uHigh)
{
	return uLow | (uHigh << 16);
}

// F16F16 output, mask xy, source passed through: the two halves of one
// register packed with two IPCKF16F32, the first into a temporary.
TEST(PixelBlend, F16PassSourcePacksTwoHalves)
{
	Program p = BlendProgram(BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_F16F16, 0x3);
	// As halves, 1.5 is 0x3E00 and -2.0 is 0xC000. The old r0 is given as plain bits, so any part
	// that is wrongly kept or overwritten can be recognised.
	RunOut s = RunBlend(p, {FloatBits(1.5f), FloatBits(-2.0f), 0, 0, 0, 0, 0, 0, 0x11112222U, 0x33334444U, 0, 0});
	ASSERT_EQ(s.auR0.size(), 4U) << Show(s);
	EXPECT_EQ(s.auR0[0], HalfPair(0x3E00U, 0xC000U)) << Show(s);
	EXPECT_EQ(s.auR0[1], 0x33334444U) << "the second register is not written";
	EXPECT_EQ(Count(s.sConv.sDump, "\\bop98\\b"), 2U) << Show(s);
	EXPECT_EQ(Count(s.sConv.sDump, "\\bop253\\b"), 0U) << Show(s);
}

// F16F16 output, mask x: the base of the partly written register is its old value.
TEST(PixelBlend, F16PartialRegisterKeepsTheOtherHalf)
{
	Program p = BlendProgram(BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_F16F16, 0x1);
	RunOut s = RunBlend(p, {FloatBits(0.5f), 0, 0, 0, 0, 0, 0, 0, 0xABCD1234U, 0, 0, 0});
	ASSERT_EQ(s.auR0.size(), 4U) << Show(s);
	// 0.5 is 0x3800 as a half and replaces the low 0x1234, while 0xABCD stays above it, so the
	// register becomes 0xABCD3800.
	EXPECT_EQ(s.auR0[0], HalfPair(0x3800U, 0xABCDU)) << Show(s);
}

// U8888, clamp kind 2: arithmetic form through unpack and pack.
TEST(PixelBlend, U8888ArithmeticFormUnpacksAndPacks)
{
	// 50% of the source over the destination, mask xyz (alpha kept).
	Program p = BlendProgram(BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, kZero), TV_PCK_FORMAT_U8888, 0x7, 2);
	// Destination bytes x=0x00, y=0xFF, z=0x80, w=0x5A.
	RunOut s = RunBlend(p, {FloatBits(1.0f), FloatBits(0.0f), FloatBits(1.0f), FloatBits(0.5f), 0, 0, 0, 0, 0x5A80FF00U,
	                   0, 0, 0});
	ASSERT_EQ(s.auR0.size(), 4U) << Show(s);
	EXPECT_EQ(Count(s.sConv.sDump, "\\bop253\\b"), 0U) << Show(s);
	ZEL_UINT32 uGot = s.auR0[0];
	// Alpha is outside the mask, so its byte must survive exactly, with no tolerance for a trip
	// through float.
	EXPECT_EQ(uGot >> 24, 0x5AU) << std::hex << uGot;
	// Allows one step either way, because x and y come out at 0.5 x 255 = 127.5, between two
	// bytes. z is 0.5 + 0.5 x 128/255, about 191.5, hence 0xC0. Adding 1 on the left side avoids
	// an unsigned subtraction that could wrap at zero.
	auto Near = [](ZEL_UINT32 uByte, ZEL_UINT32 uWant) { return uByte + 1 >= uWant && uByte <= uWant + 1; };
	EXPECT_TRUE(Near(uGot & 0xFF, 0x80)) << std::hex << uGot << "\n" << Show(s);
	EXPECT_TRUE(Near((uGot >> 8) & 0xFF, 0x80)) << std::hex << uGot;
	EXPECT_TRUE(Near((uGot >> 16) & 0xFF, 0xC0)) << std::hex << uGot;
}

// Describes the form by what the dump holds: the exact number of op253, one pattern that must
// occur and one that must not.
struct FORM_CASE {
	const char *pszName;
	ZEL_UINT32 uWord;
	ZEL_UINT32 eFormat;
	ZEL_UINT32 uMask;
	ZEL_UINT8 byMod;
	size_t uBlendInsts;
	// A pattern that must appear, and one that must not (nullptr for none).
	const char *pszPresent;
	const char *pszAbsent;
};

// Alpha-over in U8888 or F16F16 is the base case and takes one op253. The arithmetic cases depart
// from it in a saturate factor, clamp kind 2, a mask with a gap (0x5 is x and z) or another
// format. Source times zero plus destination times one needs no code, and the reverse needs only a
// pack.
const FORM_CASE g_asFormCases[] = {
    {"KeepDestinationEmitsNothing", BlendWord(ADD, ADD, kZero, kZero, kOne, kOne), TV_PCK_FORMAT_U8888, 0xF, 0, 0,
     nullptr, "\\bop99\\b"},
    {"PassSourcePacks", BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_U8888, 0xF, 0, 0, "\\bop99\\b",
     nullptr},
    {"AlphaOverIsOneInstruction", BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}), TV_PCK_FORMAT_U8888,
     0xF, 1, 1, nullptr, "\\bIFADD\\b"},
    {"F16AlphaOverIsOneInstruction", BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}),
     TV_PCK_FORMAT_F16F16, 0xF, 0, 1, nullptr, "\\bIFADD\\b"},
    {"SrcAlphaSaturateIsArithmetic", BlendWord(ADD, ADD, {SAT, 0}, kOne, kOne, kZero), TV_PCK_FORMAT_U8888, 0xF, 0, 0,
     "\\bIFADD\\b", nullptr},
    {"ClampKindTwoIsArithmetic", BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}), TV_PCK_FORMAT_U8888,
     0xF, 2, 0, "\\bIFADD\\b", nullptr},
    {"MaskNotARunIsArithmetic", BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}), TV_PCK_FORMAT_U8888, 0x5,
     0, 0, "\\bIFADD\\b", nullptr},
    {"OtherFormatIsArithmetic", BlendWord(ADD, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}), TV_PCK_FORMAT_U1616,
     0xF, 0, 0, "\\bIFADD\\b", nullptr},
    {"EmptyMaskEmitsNothing", BlendWord(SUB, ADD, {SRCA, 0}, kOne, {SRCA, 1}, {SRCA, 1}), TV_PCK_FORMAT_U8888, 0x0,
     0, 0, nullptr, "\\bIFADD\\b"},
};

class BlendForm : public ::testing::TestWithParam<FORM_CASE> {};

TEST_P(BlendForm, ChoosesTheForm)
{
	const FORM_CASE &c = GetParam();
	Program p = BlendProgram(c.uWord, c.eFormat, c.uMask, c.byMod);
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	ConvertResult r = ConvertProgram(sContext, sParams, p.First());
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// The IR report has to be empty as well, so a chosen form must also be well-formed IR.
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(Count(r.sDump, "\\bop253\\b"), c.uBlendInsts) << r.sDump;
	if (c.pszPresent != nullptr) {
		EXPECT_NE(Count(r.sDump, c.pszPresent), 0U) << r.sDump;
	}
	if (c.pszAbsent != nullptr) {
		EXPECT_EQ(Count(r.sDump, c.pszAbsent), 0U) << r.sDump;
	}
}

INSTANTIATE_TEST_SUITE_P(Table, BlendForm, ::testing::ValuesIn(g_asFormCases),
                         [](const auto &sInfo) { return std::string(sInfo.param.pszName); });

// Blend words and formats come from the caller: bad ones are user errors.
TEST(PixelBlend, RefusesBadBlendWordsAndFormats)
{
	// The word and the format are source operands of the instruction, so each case ends in the
	// source register error. A complemented saturate encodes as 7 + 8 = 15, which fits the field
	// but has no meaning. Format 15 and 0xFFFFFFFF try the first steps past the table and the far
	// end, where an unchecked lookup would read outside it.
	struct {
		const char *pszName;
		ZEL_UINT32 uWord;
		ZEL_UINT32 eFormat;
		bool bWordImmediate;
	} asCases[] = {
	    {"ComplementedSrcAlphaSat", BlendWord(ADD, ADD, {SAT, 1}, kOne, kZero, kZero), TV_PCK_FORMAT_U8888, true},
	    {"ComplementedDestSat", BlendWord(ADD, ADD, kOne, kOne, kZero, {SAT, 1}), TV_PCK_FORMAT_U8888, true},
	    {"UnknownOperation", BlendWord(5, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_U8888, true},
	    {"FormatPastTheTable", BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), 15, true},
	    {"FormatHuge", BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), 0xFFFFFFFFU, true},
	    {"ReservedFormat", BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_RESERVED, true},
	    {"WordNotImmediate", BlendWord(ADD, ADD, kOne, kOne, kZero, kZero), TV_PCK_FORMAT_U8888, false},
	};
	for (const auto &c : asCases) {
		Program p = BlendProgram(c.uWord, c.eFormat, 0xF, 0, c.bWordImmediate);
		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
		ConvertResult r = ConvertProgram(sContext, sParams, p.First());
		EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << c.pszName << " " << r.sPrinted;
	}
}

} // namespace
