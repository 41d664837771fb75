// Converted arithmetic run on the interpreter against scalar models written
// from the input language's description of each instruction: 32-bit and
// narrow integer arithmetic, rotates, 64-bit sequences, bit fields, compares
// into predicates and LOGP, over edge and random values.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "frontend/operand_helpers.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/talvern_builder.h"
#include "ir/vreg.h"

using namespace tv;

namespace {

// Builds small input programs, converts them and, for most tests, executes the result to compare
// it with models written in plain C++. RunProgram is the common path: operands come from constant
// buffer 0, one run is made per set of words, and the chosen register channels are gathered here
// as raw bits. A failed conversion or run leaves auResults short, so tests check its size, with
// Show as the message, before they index it. Float results are mostly compared as bits or exact
// values, with tolerances where the result is an approximation. The last tests inspect the
// converted instructions instead of running them.
struct RunOut {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	// Says why a run stopped, or holds the IR report. It stays empty when neither has anything to
	// say.
	std::string sInterp;
	// Results run after run, and within a run in the order of auReadRegs. With two registers read,
	// run u owns entries 2u and 2u + 1.
	std::vector<ZEL_UINT32> auResults;
};

// Converts p (which reads constant buffer 0 and writes temporaries), runs it
// once per entry of aauConsts (buffer 0's words) and reads the channels of
// auReadRegs (4 x register + channel) of the input temporaries after each run.
// Buffers of amExtra are loaded beside buffer 0 on every run.
RunOut RunProgram(Program &p, const std::vector<std::vector<ZEL_UINT32>> &aauConsts,
                  const std::vector<ZEL_UINT32> &auReadRegs,
                  const std::map<ZEL_UINT32, std::vector<ZEL_UINT32>> &amExtra = {})
{
	RunOut sOut;
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	// The runs happen inside this callback because it is where the converted state is available.
	// Results are copied out to sOut as plain words.
	ConvertResult sConv = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		for (const std::vector<ZEL_UINT32> &auConsts : aauConsts) {
			// A new interpreter for each set of constants keeps register values of one run from
			// reaching the next.
			Interp sInterp(psState, 1);
			sInterp.SetConstBuffer(0, auConsts);
			for (const auto &sExtra : amExtra) {
				sInterp.SetConstBuffer(sExtra.first, sExtra.second);
			}
			InterpResult sRes = sInterp.Run(psState->psMainFirstFragment);
			if (!sRes.Ok()) {
				sOut.sInterp = sRes.Describe();
				// Leaves the remaining sets unrun, so the short result list makes the caller's
				// size check fail and print this text.
				return;
			}
			for (ZEL_UINT32 uReg : auReadRegs) {
				// The packed number splits into register and channel: 6 means r1.z. The input
				// temporary is then translated to the register number it has in the converted
				// code.
				InterpValue sValue =
				    sInterp.Reg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, uReg / 4, uReg % 4));
				// A channel that was not written is reported by name instead of being compared as
				// if it held a value.
				if (!sValue.bDefined) {
					sOut.sInterp = "r" + std::to_string(uReg / 4) + "." + "xyzw"[uReg % 4] + " is undefined";
					return;
				}
				sOut.auResults.push_back(sValue.uBits);
			}
		}
	});
	sOut.uCode = sConv.uCode;
	sOut.sPrinted = sConv.sPrinted;
	// The IR report is added only after a successful conversion, so it does not bury the error
	// code of a failed one.
	if (sConv.uCode == TV_OK && !sConv.sIrReport.empty()) {
		sOut.sInterp += " IR: " + sConv.sIrReport;
	}
	return sOut;
}

// Joins the code, the converter's output and the interpreter's complaint, so that one failure
// message covers the stages where a run can go wrong.
std::string Show(const RunOut &s)
{
	return "code " + std::to_string(s.uCode) + " " + s.sPrinted + " " + s.sInterp;
}

// Copies the bits instead of converting the value: 1.5f becomes 0x3FC00000. This lets tests pass
// floats through integer constant words and tell -0 from +0.
ZEL_UINT32 FloatBits(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, 4);
	return u;
}

// The inverse of FloatBits, used to read result words back as floats.
float BitsFloat(ZEL_UINT32 u)
{
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}

// Constant c0 channel c as a source of the format.
INPUT_REGISTER CS(const char *pszSwiz, ZEL_UINT32 eFormat)
{
	return Src(TVREG_TYPE_CONST, 0, pszSwiz, eFormat);
}

// Edge values of 32 bits, then random ones.
std::vector<ZEL_UINT32> Values32(ZEL_UINT32 uSeed, size_t uRandom = 24)
{
	// 18 edge values, among them the sign and size limits of 8, 16 and 32 bits and the shift
	// counts around 32 and 64. The default 24 random ones bring the list to 42.
	std::vector<ZEL_UINT32> au = {0,          1,          2,          0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU,
	                              0xFFFFFFFEU, 0x0000FFFFU, 0x00010000U, 0x8000U,     0x7FU,       0x80U,
	                              0xFFU,       31,          32,          33,          63,          64};
	// The generator's sequence is fixed by the C++ standard, so a seed gives the same values on
	// each run and a failure can be repeated.
	std::mt19937 sGen(uSeed);
	for (size_t u = 0; u < uRandom; u++) {
		au.push_back(static_cast<ZEL_UINT32>(sGen()));
	}
	return au;
}

ZEL_UINT32 WidthMask(ZEL_UINT32 uWidth)
{
	// Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined. Width 8 gives
	// 0x100 - 1 = 0xFF.
	return uWidth == 32 ? 0xFFFFFFFFU : (1U << uWidth) - 1U;
}

ZEL_INT64 SignedOf(ZEL_UINT32 u, ZEL_UINT32 uWidth)
{
	// Bits above the width are dropped before the sign is judged. For width 8, 0x80 is 128 with
	// its top bit set, so the result is 128 - 256 = -128. The 64-bit type leaves room for 2^32.
	ZEL_UINT64 uV = u & WidthMask(uWidth);
	if ((uV >> (uWidth - 1)) & 1U) {
		return static_cast<ZEL_INT64>(uV) - (static_cast<ZEL_INT64>(1) << uWidth);
	}
	return static_cast<ZEL_INT64>(uV);
}

ZEL_UINT32 FormatWidth(ZEL_UINT32 eFormat)
{
	switch (eFormat) {
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		return 16;
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return 8;
	// Any format not listed counts as 32 bits wide.
	default:
		return 32;
	}
}

struct BINARY_CASE {
	const char *pszName;
	ZEL_INT32 eOpCode;
	ZEL_UINT32 eFormat;
	// The model, on values cut to the format's width (a, b as unsigned bits).
	ZEL_UINT32 (*pfnModel)(ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uWidth);
};

// The sum may carry past the width, and the caller masks it: at 16 bits 0xFFFF + 1 is 0x10000,
// which compares as 0.
ZEL_UINT32 ModelAdd(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a + b; }
// One model serves signed and unsigned rows because the low bits of a product do not depend on the
// sign interpretation.
ZEL_UINT32 ModelMul(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a * b; }
ZEL_UINT32 ModelAnd(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a & b; }
ZEL_UINT32 ModelOr(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a | b; }
ZEL_UINT32 ModelXor(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a ^ b; }
// Shifts take the count modulo 32.
ZEL_UINT32 ModelShl(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a << (b & 31); }
ZEL_UINT32 ModelShr(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a >> (b & 31); }
ZEL_UINT32 ModelAsr(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32 w)
{
	// Sign-extending to 64 bits first makes the shift bring in copies of the sign: 0x80000000
	// shifted by 31 gives 0xFFFFFFFF.
	return static_cast<ZEL_UINT32>(SignedOf(a, w) >> (b & 31));
}
ZEL_UINT32 ModelRol(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32 w)
{
	// Rotation takes the count modulo the operand's width, unlike the shifts. At 16 bits, 0x8001
	// by 17 has r = 1 and yields 0x10003, which the caller masks to 3. A zero count returns early
	// because w - r would be a full-width shift, undefined at 32 bits.
	ZEL_UINT32 r = b % w;
	a &= WidthMask(w);
	return r == 0 ? a : ((a << r) | (a >> (w - r)));
}
// The operands are compared as signed values, but the original bits are returned. For 0xFFFFFFFF
// and 1 this picks 0xFFFFFFFF, where the unsigned minimum picks 1.
ZEL_UINT32 ModelMinS(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32 w) { return SignedOf(a, w) < SignedOf(b, w) ? a : b; }
ZEL_UINT32 ModelMaxS(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32 w) { return SignedOf(a, w) > SignedOf(b, w) ? a : b; }
ZEL_UINT32 ModelMinU(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a < b ? a : b; }
ZEL_UINT32 ModelMaxU(ZEL_UINT32 a, ZEL_UINT32 b, ZEL_UINT32) { return a > b ? a : b; }

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
const BINARY_CASE g_asBinaryCases[] = {
    {"AddU32", TVOP_ADD, TV_REGFORMAT_U32, ModelAdd},
    {"AddI32", TVOP_ADD, TV_REGFORMAT_I32, ModelAdd},
    {"AddU16", TVOP_ADD, TV_REGFORMAT_U16, ModelAdd},
    {"AddI8", TVOP_ADD, TV_REGFORMAT_I8_UN, ModelAdd},
    {"MulU32", TVOP_MUL, TV_REGFORMAT_U32, ModelMul},
    {"MulI32", TVOP_MUL, TV_REGFORMAT_I32, ModelMul},
    {"MulU16", TVOP_MUL, TV_REGFORMAT_U16, ModelMul},
    {"MinI32", TVOP_MIN, TV_REGFORMAT_I32, ModelMinS},
    {"MaxI32", TVOP_MAX, TV_REGFORMAT_I32, ModelMaxS},
    {"MinU32", TVOP_MIN, TV_REGFORMAT_U32, ModelMinU},
    {"MaxU32", TVOP_MAX, TV_REGFORMAT_U32, ModelMaxU},
    {"And", TVOP_AND, TV_REGFORMAT_U32, ModelAnd},
    {"Or", TVOP_OR, TV_REGFORMAT_U32, ModelOr},
    {"Xor", TVOP_XOR, TV_REGFORMAT_U32, ModelXor},
    {"Shl", TVOP_SHL, TV_REGFORMAT_U32, ModelShl},
    {"Shr", TVOP_SHR, TV_REGFORMAT_U32, ModelShr},
    {"AsrI32", TVOP_ASR, TV_REGFORMAT_I32, ModelAsr},
    {"RolU32", TVOP_ROL, TV_REGFORMAT_U32, ModelRol},
    {"RolU16", TVOP_ROL, TV_REGFORMAT_U16, ModelRol},
    {"RolU8", TVOP_ROL, TV_REGFORMAT_U8_UN, ModelRol},
};

class BinaryRun : public ::testing::TestWithParam<BINARY_CASE> {};

// r0.x = op(c0.x, c0.y) at the format's width, compared in the low bits.
TEST_P(BinaryRun, MatchesTheScalarModel)
{
	const BINARY_CASE &c = GetParam();
	Program p;
	p.Func();
	p.Add(c.eOpCode, RDst(0, 0x1, c.eFormat), {CS("xxxx", c.eFormat), CS("yyyy", c.eFormat)});
	p.Op(TVOP_RET);
	// Different seeds give the two operands different random tails, while the edge values are
	// common to both lists.
	std::vector<ZEL_UINT32> auA = Values32(7);
	std::vector<ZEL_UINT32> auB = Values32(11);
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (size_t uA = 0; uA < auA.size(); uA++) {
		// Taking every third b keeps the count down to 42 x 14 = 588 runs. The start moves with a,
		// so the first a meets b entries 0, 3, 6 and the second meets 1, 4, 7.
		for (size_t uB = 0; uB < auB.size(); uB += 3) {
			aauConsts.push_back({auA[uA], auB[(uB + uA) % auB.size()], 0, 0});
		}
	}
	RunOut s = RunProgram(p, aauConsts, {0});
	ASSERT_EQ(s.auResults.size(), aauConsts.size()) << Show(s);
	ZEL_UINT32 uWidth = FormatWidth(c.eFormat);
	ZEL_UINT32 uMask = WidthMask(uWidth);
	for (size_t u = 0; u < aauConsts.size(); u++) {
		// The program receives the uncut words while the model gets them cut, so a narrow
		// operation that lets the upper bits influence its low bits fails here.
		ZEL_UINT32 uA = aauConsts[u][0] & uMask;
		ZEL_UINT32 uB = aauConsts[u][1] & uMask;
		// Both sides are masked, so nothing is demanded of the register bits above a narrow
		// result.
		EXPECT_EQ(s.auResults[u] & uMask, c.pfnModel(uA, uB, uWidth) & uMask)
		    << std::hex << "a 0x" << uA << " b 0x" << uB;
	}
}

INSTANTIATE_TEST_SUITE_P(Table, BinaryRun, ::testing::ValuesIn(g_asBinaryCases),
                         [](const auto &sInfo) { return std::string(sInfo.param.pszName); });

// A float add and an integer add in one program, each in its own register.
TEST(ArithRun, FloatAndIntegerAddSideBySide)
{
	Program p;
	p.Func();
	p.Add(TVOP_ADD, RDst(0, 0x1), {C(0, 0, "xxxx"), C(0, 0, "yyyy")});
	// 0xFFFFFFFF + 5 wraps to 4. A float add of the same bits would not give that, so the two
	// additions must keep their own types.
	p.Add(TVOP_ADD, RDst(1, 0x1, TV_REGFORMAT_U32), {CS("zzzz", TV_REGFORMAT_U32), CS("wwww", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	// Read numbers 0 and 4 stand for r0.x and r1.x.
	RunOut s = RunProgram(p, {{FloatBits(1.5f), FloatBits(2.25f), 0xFFFFFFFFU, 5}}, {0, 4});
	ASSERT_EQ(s.auResults.size(), 2U) << Show(s);
	EXPECT_EQ(BitsFloat(s.auResults[0]), 3.75f);
	EXPECT_EQ(s.auResults[1], 4U);
}

// A float move without modifiers becomes an untyped move and keeps the value.
TEST(ArithRun, FloatMovesWithAndWithoutModifiers)
{
	Program p;
	p.Func();
	p.Add(TVOP_MOV, RDst(0, 0x1), {C(0, 0, "xxxx")});
	p.Add(TVOP_MOV, RDst(1, 0x1), {C(0, 0, "yyyy")});
	p.Op(TVOP_RET);
	RunOut s = RunProgram(p, {{FloatBits(1.5f), FloatBits(-2.25f), 0, 0}}, {0, 4});
	ASSERT_EQ(s.auResults.size(), 2U) << Show(s);
	// Both constants are exactly representable and a move must not change them, so plain equality
	// is right.
	EXPECT_EQ(BitsFloat(s.auResults[0]), 1.5f);
	EXPECT_EQ(BitsFloat(s.auResults[1]), -2.25f);
}

struct SHIFT64_CASE {
	const char *pszName;
	ZEL_INT32 eOpCode;
	// Takes the raw amount, since reducing it modulo 64 is part of the behaviour the model
	// describes.
	ZEL_UINT64 (*pfnModel)(ZEL_UINT64 uValue, ZEL_UINT32 uAmount);
};

// The amount is taken modulo 64.
const SHIFT64_CASE g_asShift64Cases[] = {
    {"Shl64", TVOP_SHL64, [](ZEL_UINT64 v, ZEL_UINT32 n) { return v << (n & 63); }},
    {"Shr64", TVOP_SHR64, [](ZEL_UINT64 v, ZEL_UINT32 n) { return v >> (n & 63); }},
    {"Asr64", TVOP_ASR64,
     [](ZEL_UINT64 v, ZEL_UINT32 n) { return static_cast<ZEL_UINT64>(static_cast<ZEL_INT64>(v) >> (n & 63)); }},
    {"Rol64", TVOP_ROL64,
     [](ZEL_UINT64 v, ZEL_UINT32 n) {
	     // Zero is split off because v >> (64 - 0) would be an undefined shift by the full width.
	     ZEL_UINT32 r = n & 63;
	     return r == 0 ? v : ((v << r) | (v >> (64 - r)));
     }},
};

class Shift64Run : public ::testing::TestWithParam<SHIFT64_CASE> {};

// (r0.x low, r1.x high) = op((c0.x, c0.y), c0.z) over every amount from 0 to 70.
TEST_P(Shift64Run, MatchesTheScalarModelAtEveryAmount)
{
	const SHIFT64_CASE &c = GetParam();
	Program p;
	p.Func();
	INPUT_INST &sInst = p.Add(c.eOpCode, RDst(0, 0x1, TV_REGFORMAT_U32),
	                          {CS("xxxx", TV_REGFORMAT_U32), CS("yyyy", TV_REGFORMAT_U32), CS("zzzz", TV_REGFORMAT_U32)});
	// The high half goes to a second destination, which is filled in through the reference that
	// Add returned, before another instruction is added.
	sInst.sDest2 = RDst(1, 0x1, TV_REGFORMAT_U32);
	p.Op(TVOP_RET);
	// The patterns put bits at both ends, in a single half, or in distinct nibbles, so that a
	// swapped half or a lost carry between halves shows up.
	const ZEL_UINT64 auValues[] = {0x8000000000000001ULL, 0x0123456789ABCDEFULL, 0xFFFFFFFF00000000ULL,
	                               0x00000000FFFFFFFFULL, 1ULL, 0x7FFFFFFFFFFFFFFFULL};
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	std::vector<ZEL_UINT64> auExpected;
	for (ZEL_UINT64 uValue : auValues) {
		// The range crosses both critical points: 32, where bits move wholly into the other word,
		// and 64, where the count wraps. Amount 64 expects the value unchanged and 70 acts like 6.
		// Six values by 71 amounts make 426 runs.
		for (ZEL_UINT32 uAmount = 0; uAmount <= 70; uAmount++) {
			aauConsts.push_back({static_cast<ZEL_UINT32>(uValue), static_cast<ZEL_UINT32>(uValue >> 32), uAmount, 0});
			auExpected.push_back(c.pfnModel(uValue, uAmount));
		}
	}
	RunOut s = RunProgram(p, aauConsts, {0, 4});
	ASSERT_EQ(s.auResults.size(), 2 * aauConsts.size()) << Show(s);
	for (size_t u = 0; u < aauConsts.size(); u++) {
		// The high word is widened before the shift, as shifting a 32-bit value by 32 is
		// undefined.
		ZEL_UINT64 uGot = s.auResults[2 * u] | (static_cast<ZEL_UINT64>(s.auResults[2 * u + 1]) << 32);
		EXPECT_EQ(uGot, auExpected[u]) << std::hex << "value 0x" << aauConsts[u][1] << "_" << aauConsts[u][0]
		                                << std::dec << " by " << aauConsts[u][2];
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Shift64Run, ::testing::ValuesIn(g_asShift64Cases),
                         [](const auto &sInfo) { return std::string(sInfo.param.pszName); });

struct INT64_CASE {
	const char *pszName;
	ZEL_INT32 eOpCode;
	ZEL_UINT32 eFormat;
	ZEL_UINT32 uOperands; // 64-bit operands read: 1 or 2
	// For a one-operand case the second argument is passed but ignored by the model.
	ZEL_UINT64 (*pfnModel)(ZEL_UINT64 uA, ZEL_UINT64 uB);
};

// Signed and unsigned rows share a model for the low 64 bits, where the results agree. They differ
// for the upper halves.
const INT64_CASE g_asInt64Cases[] = {
    {"Add64U", TVOP_ADD64, TV_REGFORMAT_U32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a + b; }},
    {"Add64I", TVOP_ADD64, TV_REGFORMAT_I32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a + b; }},
    {"Sub64U", TVOP_SUB64, TV_REGFORMAT_U32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a - b; }},
    {"Sub64I", TVOP_SUB64, TV_REGFORMAT_I32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a - b; }},
    {"Mul64U", TVOP_MUL64, TV_REGFORMAT_U32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a * b; }},
    {"Mul64I", TVOP_MUL64, TV_REGFORMAT_I32, 2, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a * b; }},
    // The upper halves of the 128-bit product and sum.
    {"Mul64HiU", TVOP_MUL64HI, TV_REGFORMAT_U32, 2,
     [](ZEL_UINT64 a, ZEL_UINT64 b) {
	     // Widening to 128 bits before multiplying keeps the upper half. All ones times all ones
	     // gives 0xFFFFFFFFFFFFFFFE here, whereas the signed model sees -1 x -1 = 1 and gives 0.
	     return static_cast<ZEL_UINT64>((static_cast<unsigned __int128>(a) * b) >> 64);
     }},
    {"Mul64HiI", TVOP_MUL64HI, TV_REGFORMAT_I32, 2,
     [](ZEL_UINT64 a, ZEL_UINT64 b) {
	     // The inner cast to a signed 64-bit type is what extends the sign. Casting the unsigned
	     // value straight to 128 bits would treat it as positive.
	     return static_cast<ZEL_UINT64>(
	         (static_cast<__int128>(static_cast<ZEL_INT64>(a)) * static_cast<ZEL_INT64>(b)) >> 64);
     }},
    {"Add64HiU", TVOP_ADD64HI, TV_REGFORMAT_U32, 2,
     [](ZEL_UINT64 a, ZEL_UINT64 b) {
	     // The upper half of an unsigned sum is just the carry, so the result is 0 or 1.
	     return static_cast<ZEL_UINT64>((static_cast<unsigned __int128>(a) + b) >> 64);
     }},
    {"Add64HiI", TVOP_ADD64HI, TV_REGFORMAT_I32, 2,
     [](ZEL_UINT64 a, ZEL_UINT64 b) {
	     // The upper half of a signed sum is its sign extension: -1 + -1 = -2 gives all ones, and
	     // 1 + 1 gives 0.
	     return static_cast<ZEL_UINT64>(
	         (static_cast<__int128>(static_cast<ZEL_INT64>(a)) + static_cast<ZEL_INT64>(b)) >> 64);
     }},
    {"Abs64", TVOP_ABS64, TV_REGFORMAT_I32, 1,
     [](ZEL_UINT64 a, ZEL_UINT64) {
	     // Negating in unsigned arithmetic is defined for the most negative value too, which comes
	     // back as 0x8000000000000000.
	     return static_cast<ZEL_INT64>(a) < 0 ? 0 - a : a;
     }},
};

std::vector<ZEL_UINT64> Values64(ZEL_UINT32 uSeed)
{
	// Many edges sit around bit 32, where a carry or borrow has to pass between the two registers.
	// Twelve edges and twelve random values make 24.
	std::vector<ZEL_UINT64> au = {0,
	                              1,
	                              0xFFFFFFFFULL,
	                              0x100000000ULL,
	                              0x7FFFFFFFFFFFFFFFULL,
	                              0x8000000000000000ULL,
	                              0xFFFFFFFFFFFFFFFFULL,
	                              0xFFFFFFFF00000000ULL,
	                              0x00000000FFFFFFFEULL,
	                              0x80000000ULL,
	                              0xFFFFFFFF80000000ULL,
	                              0x0123456789ABCDEFULL};
	std::mt19937_64 sGen(uSeed);
	for (size_t u = 0; u < 12; u++) {
		au.push_back(sGen());
	}
	return au;
}

class Int64Run : public ::testing::TestWithParam<INT64_CASE> {};

// (r0.x low, r1.x high) = op((c0.x, c0.y), (c0.z, c0.w)) over pairs of edge and random values.
TEST_P(Int64Run, MatchesTheScalarModel)
{
	const INT64_CASE &c = GetParam();
	Program p;
	p.Func();
	INPUT_INST &sInst =
	    c.uOperands == 2
	        ? p.Add(c.eOpCode, RDst(0, 0x1, c.eFormat),
	                {CS("xxxx", c.eFormat), CS("yyyy", c.eFormat), CS("zzzz", c.eFormat), CS("wwww", c.eFormat)})
	        : p.Add(c.eOpCode, RDst(0, 0x1, c.eFormat), {CS("xxxx", c.eFormat), CS("yyyy", c.eFormat)});
	// As in the shift test, the high half is directed to r1.x through the returned instruction.
	sInst.sDest2 = RDst(1, 0x1, c.eFormat);
	p.Op(TVOP_RET);
	std::vector<ZEL_UINT64> auA = Values64(3);
	std::vector<ZEL_UINT64> auB = Values64(5);
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	std::vector<ZEL_UINT64> auExpected;
	for (ZEL_UINT64 uA : auA) {
		for (ZEL_UINT64 uB : auB) {
			aauConsts.push_back({static_cast<ZEL_UINT32>(uA), static_cast<ZEL_UINT32>(uA >> 32),
			                     static_cast<ZEL_UINT32>(uB), static_cast<ZEL_UINT32>(uB >> 32)});
			auExpected.push_back(c.pfnModel(uA, uB));
			// With one operand the pairs would repeat the same input, so a single run per a is
			// kept: 24 runs instead of 576.
			if (c.uOperands == 1) {
				break;
			}
		}
	}
	RunOut s = RunProgram(p, aauConsts, {0, 4});
	ASSERT_EQ(s.auResults.size(), 2 * aauConsts.size()) << Show(s);
	for (size_t u = 0; u < aauConsts.size(); u++) {
		ZEL_UINT64 uGot = s.auResults[2 * u] | (static_cast<ZEL_UINT64>(s.auResults[2 * u + 1]) << 32);
		EXPECT_EQ(uGot, auExpected[u]) << std::hex << "a 0x" << aauConsts[u][1] << "_" << aauConsts[u][0] << " b 0x"
		                                << aauConsts[u][3] << "_" << aauConsts[u][2];
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Int64Run, ::testing::ValuesIn(g_asInt64Cases),
                         [](const auto &sInfo) { return std::string(sInfo.param.pszName); });

// r0.x = index of the top set bit of (c0.x, c0.y); no bit set gives all ones.
TEST(ArithRun, FindTopBit64MatchesTheModel)
{
	Program p;
	p.Func();
	p.Add(TVOP_FTB64, RDst(0, 0x1, TV_REGFORMAT_U32), {CS("xxxx", TV_REGFORMAT_U32), CS("yyyy", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	std::vector<ZEL_UINT64> au = Values64(9);
	// Adds each single-bit value, so each possible answer from 0 to 63 is expected at least once,
	// whichever word holds the bit.
	for (ZEL_UINT32 uBit = 0; uBit < 64; uBit++) {
		au.push_back(1ULL << uBit);
	}
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (ZEL_UINT64 uV : au) {
		aauConsts.push_back({static_cast<ZEL_UINT32>(uV), static_cast<ZEL_UINT32>(uV >> 32), 0, 0});
	}
	RunOut s = RunProgram(p, aauConsts, {0});
	ASSERT_EQ(s.auResults.size(), au.size()) << Show(s);
	for (size_t u = 0; u < au.size(); u++) {
		// The scan runs upward and overwrites, so the highest set bit wins: 0x100000000 gives 32.
		// For 0 nothing overwrites the all-ones start.
		ZEL_UINT32 uExpected = 0xFFFFFFFFU;
		for (ZEL_UINT32 uBit = 0; uBit < 64; uBit++) {
			if ((au[u] >> uBit) & 1U) {
				uExpected = uBit;
			}
		}
		EXPECT_EQ(s.auResults[u], uExpected) << std::hex << "value 0x" << au[u];
	}
}

const ZEL_UINT32 g_aeIntFormats[] = {TV_REGFORMAT_I32, TV_REGFORMAT_U32,   TV_REGFORMAT_I16,
                                     TV_REGFORMAT_U16, TV_REGFORMAT_I8_UN, TV_REGFORMAT_U8_UN};

bool IsSignedFormat(ZEL_UINT32 eFormat)
{
	return eFormat == TV_REGFORMAT_I32 || eFormat == TV_REGFORMAT_I16 || eFormat == TV_REGFORMAT_I8_UN;
}

ZEL_INT64 FormatMin(ZEL_UINT32 eFormat)
{
	// The 64-bit 1 is needed for the 32-bit formats. I8 gives -(1 << 7) = -128, and unsigned
	// formats start at 0.
	return IsSignedFormat(eFormat) ? -(static_cast<ZEL_INT64>(1) << (FormatWidth(eFormat) - 1)) : 0;
}

ZEL_INT64 FormatMax(ZEL_UINT32 eFormat)
{
	// A signed format loses one bit to the sign: I8 gives 2^7 - 1 = 127 and U32 gives 2^32 - 1,
	// which needs the 64-bit type.
	ZEL_UINT32 uWidth = FormatWidth(eFormat);
	return (static_cast<ZEL_INT64>(1) << (uWidth - (IsSignedFormat(eFormat) ? 1 : 0))) - 1;
}

// The value a source register holds in its format (the bits above its width ignored).
ZEL_INT64 ValueOf(ZEL_UINT32 uBits, ZEL_UINT32 eFormat)
{
	// The same bits read differently by format: 0xFF is -1 as I8 and 255 as U8.
	ZEL_UINT32 uWidth = FormatWidth(eFormat);
	return IsSignedFormat(eFormat) ? SignedOf(uBits, uWidth) : static_cast<ZEL_INT64>(uBits & WidthMask(uWidth));
}

// MOV between every pair of integer formats, wrapping and saturating: the
// value is cut to (or clamped into) the destination's range and compared in
// the destination's width.
TEST(ArithRun, IntegerWidthConversionsMatchTheModel)
{
	// Only 12 random values are added to the 18 edges because the 30 inputs run through 6 x 6 x 2
	// = 72 programs.
	std::vector<ZEL_UINT32> auValues = Values32(21, 12);
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (ZEL_UINT32 uV : auValues) {
		aauConsts.push_back({uV, 0, 0, 0});
	}
	for (ZEL_UINT32 eSrc : g_aeIntFormats) {
		for (ZEL_UINT32 eDst : g_aeIntFormats) {
			for (ZEL_UINT8 bySat : {0, 1}) {
				Program p;
				p.Func();
				INPUT_REGISTER sDest = RDst(0, 0x1, eDst);
				// The modifier field of the destination selects saturation when 1 and wrapping
				// when 0.
				sDest.byMod = bySat;
				p.Add(TVOP_MOV, sDest, {CS("xxxx", eSrc)});
				p.Op(TVOP_RET);
				RunOut s = RunProgram(p, aauConsts, {0});
				std::string sCase = "from format " + std::to_string(eSrc) + " to " + std::to_string(eDst) +
				                    (bySat != 0 ? " saturating" : "");
				ASSERT_EQ(s.auResults.size(), aauConsts.size()) << sCase << " " << Show(s);
				ZEL_UINT32 uMask = WidthMask(FormatWidth(eDst));
				for (size_t u = 0; u < auValues.size(); u++) {
					ZEL_INT64 iValue = ValueOf(auValues[u], eSrc);
					// Clamping works on the true value, before any bits are cut. From I32 to U8,
					// 0xFFFFFFFF is -1, so it saturates to 0 but wraps to 0xFF.
					if (bySat != 0) {
						iValue = std::min(std::max(iValue, FormatMin(eDst)), FormatMax(eDst));
					}
					// The cast to unsigned keeps the low bits of a negative value, which is the
					// wrapped result.
					EXPECT_EQ(s.auResults[u] & uMask, static_cast<ZEL_UINT32>(iValue) & uMask)
					    << sCase << std::hex << " of 0x" << auValues[u];
				}
			}
		}
	}
}

// F32 to every integer format: truncation (MOV) or rounding to nearest
// (MOV_RTE), saturating at the format's range, NaN giving 0.
TEST(ArithRun, FloatToIntegerConversionsMatchTheModel)
{
	const float fInf = std::numeric_limits<float>::infinity();
	// Whole numbers on both sides of the format limits, then infinities and NaN. 2147483648.0f,
	// for example, does not fit I32 and must give 2147483647.
	const std::vector<float> afIntegral = {0.0f,      -0.0f,       1.0f,         -1.0f,         127.0f,
	                                       128.0f,    -128.0f,     -129.0f,      255.0f,        256.0f,
	                                       32767.0f,  32768.0f,    -32769.0f,    65535.0f,      65536.0f,
	                                       2147483648.0f, -2147483648.0f, -4294967296.0f, 4294967296.0f, 5e9f,
	                                       fInf,      -fInf,       std::numeric_limits<float>::quiet_NaN()};
	// Fractions that no rounding rule disputes (no halves).
	const std::vector<float> afFractions = {1.25f, -1.25f, 2.75f, -2.75f, 127.7f, -128.6f, 255.8f, 65535.3f};
	for (ZEL_INT32 eOp : {TVOP_MOV, TVOP_MOV_RTE}) {
		for (ZEL_UINT32 eDst : g_aeIntFormats) {
			std::vector<float> afValues = afIntegral;
			// A 32-bit conversion of a fraction to nearest is not settled by the interpreter.
			if (eOp == TVOP_MOV || FormatWidth(eDst) < 32) {
				afValues.insert(afValues.end(), afFractions.begin(), afFractions.end());
			}
			std::vector<std::vector<ZEL_UINT32>> aauConsts;
			for (float f : afValues) {
				aauConsts.push_back({FloatBits(f), 0, 0, 0});
			}
			Program p;
			p.Func();
			p.Add(eOp, RDst(0, 0x1, eDst), {C(0, 0, "xxxx")});
			p.Op(TVOP_RET);
			RunOut s = RunProgram(p, aauConsts, {0});
			std::string sCase = std::string(eOp == TVOP_MOV ? "MOV" : "MOV_RTE") + " to format " + std::to_string(eDst);
			ASSERT_EQ(s.auResults.size(), aauConsts.size()) << sCase << " " << Show(s);
			ZEL_UINT32 uMask = WidthMask(FormatWidth(eDst));
			for (size_t u = 0; u < afValues.size(); u++) {
				// A double holds the 32-bit limits exactly. A float cannot hold 2147483647, so
				// clamping in float would move the bound.
				double d = afValues[u];
				ZEL_INT64 iExpected = 0;
				if (!std::isnan(d)) {
					// Rounding comes before clamping. For U8, 255.8 truncates to 255, while
					// rounding gives 256, which is then clamped to 255. nearbyint follows the
					// current rounding mode, which is to nearest by default.
					d = eOp == TVOP_MOV ? std::trunc(d) : std::nearbyint(d);
					// The clamp also makes the following cast valid, because converting an
					// infinity to an integer is undefined.
					d = std::min(std::max(d, static_cast<double>(FormatMin(eDst))), static_cast<double>(FormatMax(eDst)));
					iExpected = static_cast<ZEL_INT64>(d);
				}
				EXPECT_EQ(s.auResults[u] & uMask, static_cast<ZEL_UINT32>(iExpected) & uMask)
				    << sCase << " of " << afValues[u];
			}
		}
	}
}

// Every integer format to F32. MOV asks for an exact conversion, so it is run
// on exactly representable values only; MOV_RTE rounds to nearest even.
TEST(ArithRun, IntegerToFloatConversionsMatchTheModel)
{
	std::vector<ZEL_UINT32> auValues = Values32(33, 12);
	for (ZEL_INT32 eOp : {TVOP_MOV, TVOP_MOV_RTE}) {
		for (ZEL_UINT32 eSrc : g_aeIntFormats) {
			std::vector<ZEL_UINT32> auRun;
			for (ZEL_UINT32 uV : auValues) {
				ZEL_INT64 iValue = ValueOf(uV, eSrc);
				// The round trip through float shows whether the integer is exact. 0x7FFFFFFF
				// becomes 2147483648 and is dropped for MOV, while MOV_RTE keeps it and must round
				// it.
				if (eOp == TVOP_MOV_RTE || static_cast<ZEL_INT64>(static_cast<double>(static_cast<float>(iValue))) == iValue) {
					auRun.push_back(uV);
				}
			}
			std::vector<std::vector<ZEL_UINT32>> aauConsts;
			for (ZEL_UINT32 uV : auRun) {
				aauConsts.push_back({uV, 0, 0, 0});
			}
			Program p;
			p.Func();
			p.Add(eOp, RDst(0, 0x1), {CS("xxxx", eSrc)});
			p.Op(TVOP_RET);
			RunOut s = RunProgram(p, aauConsts, {0});
			std::string sCase = std::string(eOp == TVOP_MOV ? "MOV" : "MOV_RTE") + " from format " + std::to_string(eSrc);
			// Sized by auRun, which can be shorter than auValues after the filter.
			ASSERT_EQ(s.auResults.size(), aauConsts.size()) << sCase << " " << Show(s);
			for (size_t u = 0; u < auRun.size(); u++) {
				// The model relies on the default rounding of the C++ conversion, to nearest with
				// ties to even, and then demands the same bits.
				EXPECT_EQ(s.auResults[u], FloatBits(static_cast<float>(ValueOf(auRun[u], eSrc))))
				    << sCase << std::hex << " of 0x" << auRun[u];
			}
		}
	}
}

// A float as the format's channel stores it and unpacking gives it back.
float HalfModel(float f, bool bTruncate)
{
	// NaN and infinities pass through unchanged, since the step arithmetic below only makes sense
	// for finite values.
	if (std::isnan(f) || std::isinf(f)) {
		return f;
	}
	double a = std::fabs(static_cast<double>(f));
	double q;
	// 65504 is the largest finite half float and the next step would be 65536. From the midpoint
	// 65520 on, rounding to nearest gives infinity, whereas truncation stays at 65504.
	if (a >= 65520.0) {
		q = bTruncate ? 65504.0 : std::numeric_limits<double>::infinity();
	} else {
		int iExp = 0;
		std::frexp(a, &iExp);
		// dUlp is the distance between neighbouring half floats. frexp gives a fraction in [0.5,
		// 1), so 2049 has iExp 12 and a step of 2^1 = 2. Below 2^-14 the step stays at 2^-24.
		double dUlp = a < std::ldexp(1.0, -14) ? std::ldexp(1.0, -24) : std::ldexp(1.0, iExp - 11);
		// Counts steps, rounds the count and scales back. 2049 / 2 = 1024.5 goes to the even 1024
		// and returns 2048.
		q = (bTruncate ? std::trunc(a / dUlp) : std::nearbyint(a / dUlp)) * dUlp;
		if (q > 65504.0) {
			q = bTruncate ? 65504.0 : std::numeric_limits<double>::infinity();
		}
	}
	// The work was done on the magnitude. signbit restores the sign even for -0, which a test for
	// less than zero would miss.
	return static_cast<float>(std::signbit(f) ? -q : q);
}

struct PackModel {
	bool bOk = true; // false: an exact tie between two fixed-point values, which no test here settles
	// The default of 0 doubles as the expected result for NaN in the fixed-point formats.
	float fValue = 0.0f;
};

PackModel PackRoundTripModel(ZEL_UINT32 eFormat, bool bScale, bool bTruncate, float f)
{
	PackModel s;
	// A 32-bit float is stored whole, so the round trip returns the input whatever the scale or
	// rounding.
	if (eFormat == TV_PCK_FORMAT_F32) {
		s.fValue = f;
		return s;
	}
	if (eFormat == TV_PCK_FORMAT_F16F16) {
		s.fValue = HalfModel(f, bTruncate);
		return s;
	}
	// Depends on the numbering of the formats: odd numbers are taken as signed here. The next line
	// likewise depends on the formats being ordered by width.
	bool bSigned = (eFormat & 1U) != 0;
	ZEL_UINT32 uWidth = eFormat <= TV_PCK_FORMAT_S8888 ? 8 : eFormat <= TV_PCK_FORMAT_S1616 ? 16 : 32;
	// The largest channel value: 2^8 - 1 = 255 for unsigned 8 bits and 2^7 - 1 = 127 for signed.
	double dMax = std::ldexp(1.0, static_cast<int>(uWidth - (bSigned ? 1 : 0))) - 1.0;
	if (std::isnan(f)) {
		return s;
	}
	// The product is formed in float on purpose. 0.3f x 255 rounds to exactly 76.5 in float, a
	// tie, while in double it would be slightly above and look settled.
	double d = bScale ? static_cast<double>(f * static_cast<float>(dMax)) : static_cast<double>(f);
	// The signed lower bound is -(dMax + 1), for example -128, so a scaled value far below -1
	// comes back as -128 / 127, a little under -1.
	d = std::min(std::max(d, bSigned ? -(dMax + 1.0) : 0.0), dMax);
	// Only rounding to nearest can meet a tie. Truncation has one answer for a half, so the check
	// is skipped.
	if (!bTruncate && d - std::floor(d) == 0.5) {
		s.bOk = false;
	}
	// An integer has no negative zero.
	d = (bTruncate ? std::trunc(d) : std::nearbyint(d)) + 0.0;
	// Unpacking is also done in float. 0.999 in scaled unsigned 8 bits becomes 254.745, rounds to
	// 255 and returns as 1.0.
	s.fValue = bScale ? static_cast<float>(d) / static_cast<float>(dMax) : static_cast<float>(d);
	return s;
}

// PACKF32 of c0 into r0 then UNPACKF32 of r0 into r1, for every format the
// interpreter models, with and without scaling, rounding to nearest and
// towards zero.
TEST(ArithRun, PackUnpackRoundTripsMatchTheModel)
{
	const float fInf = std::numeric_limits<float>::infinity();
	const std::vector<float> afIntegral = {0.0f,    1.0f,     -1.0f,     2.0f,        -3.0f,       127.0f,
	                                       -128.0f, 255.0f,   300.0f,    -300.0f,     65535.0f,    70000.0f,
	                                       -40000.0f, 4e9f,   -3e9f,     fInf,        -fInf,       1024.0f};
	// Several values target half floats. 1.00048828125 lies midway between 1 and the next half
	// float and rounds to the even 1, while 65510 and 65519 fall between the largest finite value
	// and the overflow point.
	const std::vector<float> afFractions = {0.3f,       -0.3f,     0.7f,    0.999f,    1.7f,       -2.2f,   100.2f,
	                                        -140.4f,    40000.3f,  1e-5f,   6e-8f,     -0.0001f,   65510.0f,
	                                        1.00048828125f, 1.00146484375f, 2049.0f, 65519.0f};
	struct FORMAT_RUN {
		ZEL_UINT32 eFormat;
		bool bScale;
		ZEL_UINT32 eRound;
	};
	std::vector<FORMAT_RUN> asRuns;
	// Walks the formats by number, so it covers whatever lies between the two ends of the
	// enumeration.
	for (ZEL_UINT32 eFormat = TV_PCK_FORMAT_U8888; eFormat <= TV_PCK_FORMAT_S1616; eFormat++) {
		for (bool bScale : {false, true}) {
			for (ZEL_UINT32 eRound : {0U, 1U}) {
				asRuns.push_back({eFormat, bScale, eRound});
			}
		}
	}
	for (ZEL_UINT32 eFormat : {TV_PCK_FORMAT_U32, TV_PCK_FORMAT_S32, TV_PCK_FORMAT_F16F16}) {
		for (ZEL_UINT32 eRound : {0U, 1U}) {
			asRuns.push_back({eFormat, false, eRound});
		}
	}
	// HalfModel takes no scale, so this run expects the scale operand to make no difference to a
	// half float.
	asRuns.push_back({TV_PCK_FORMAT_F16F16, true, 0});
	asRuns.push_back({TV_PCK_FORMAT_F32, false, 0});
	for (const FORMAT_RUN &sRun : asRuns) {
		// A scaled pack always rounds to nearest: the rounding mode only reaches unscaled packs.
		bool bTruncate = sRun.eRound == 1 && !sRun.bScale;
		std::vector<float> afValues = afIntegral;
		// A 32-bit pack of a fraction to nearest is not settled by the interpreter.
		if (bTruncate || (sRun.eFormat != TV_PCK_FORMAT_U32 && sRun.eFormat != TV_PCK_FORMAT_S32)) {
			afValues.insert(afValues.end(), afFractions.begin(), afFractions.end());
		}
		std::vector<std::vector<ZEL_UINT32>> aauConsts;
		for (size_t u = 0; u < afValues.size(); u++) {
			std::vector<ZEL_UINT32> au;
			for (size_t c = 0; c < 4; c++) {
				// Channels start 5 entries apart, so the four hold different inputs and a result
				// delivered to the wrong channel is noticed.
				au.push_back(FloatBits(afValues[(u + 5 * c) % afValues.size()]));
			}
			// Words 4 to 7 form c1, the contents r0 is given before the pack. They are
			// recognisable patterns, so leftovers of the old value would show in the result.
			au.insert(au.end(), {0xDEADBEEFU, 0x12345678U, 0xFFFFFFFFU, 0});
			aauConsts.push_back(au);
		}
		Program p;
		p.Func();
		// The half-float path merges into the old dwords, so they are given a value first.
		p.Add(TVOP_MOV, RDst(0, 0xF, TV_REGFORMAT_U32), {Src(TVREG_TYPE_CONST, 1, "xyzw", TV_REGFORMAT_U32)});
		p.Add(TVOP_PACKF32, RDst(0, 0xF, TV_REGFORMAT_U32),
		      {C(0, 0), Imm(sRun.eFormat), Imm(sRun.bScale ? 1 : 0), Imm(sRun.eRound)});
		// Reads r0 as raw 32-bit words. Giving it a float format could let the packed bits be
		// treated as numbers.
		p.Add(TVOP_UNPACKF32, RDst(1, 0xF),
		      {Src(TVREG_TYPE_TEMP, 0, "xyzw", TV_REGFORMAT_U32), Imm(sRun.eFormat), Imm(sRun.bScale ? 1 : 0), Imm(0)});
		p.Op(TVOP_RET);
		// Read numbers 4 to 7 are the four channels of r1, the unpacked values.
		RunOut s = RunProgram(p, aauConsts, {4, 5, 6, 7});
		std::string sCase = "format " + std::to_string(sRun.eFormat) + (sRun.bScale ? " scaled" : "") +
		                    (sRun.eRound == 1 ? " towards zero" : " to nearest");
		ASSERT_EQ(s.auResults.size(), 4 * aauConsts.size()) << sCase << " " << Show(s);
		for (size_t u = 0; u < aauConsts.size(); u++) {
			for (size_t c = 0; c < 4; c++) {
				float f = BitsFloat(aauConsts[u][c]);
				PackModel sModel = PackRoundTripModel(sRun.eFormat, sRun.bScale, bTruncate, f);
				// Exact ties are passed over, as the model has no single answer for them.
				if (sModel.bOk) {
					// Comparing bits also catches a wrong sign of zero, which a float comparison
					// would accept.
					EXPECT_EQ(s.auResults[4 * u + c], FloatBits(sModel.fValue))
					    << sCase << " channel " << c << " of " << f << " gave " << BitsFloat(s.auResults[4 * u + c])
					    << " expected " << sModel.fValue;
				}
			}
		}
	}
}

// A pack format the table does not hold is the caller's mistake.
TEST(ArithRun, PackToAnUnknownFormatIsAUserError)
{
	for (ZEL_UINT32 eFormat : {TV_PCK_FORMAT_RESERVED, TV_PCK_FORMAT_COUNT, 0x100U, TV_PCK_FORMAT_INVALID}) {
		for (ZEL_UINT32 uScale : {0U, 1U}) {
			Program p;
			p.Func();
			p.Add(TVOP_PACKF32, RDst(0, 0xF, TV_REGFORMAT_U32), {C(0, 0), Imm(eFormat), Imm(uScale), Imm(0)});
			p.Op(TVOP_RET);
			// Without constant sets nothing is executed. Only the conversion's return code matters
			// here.
			RunOut s = RunProgram(p, {}, {});
			EXPECT_NE(s.uCode, TV_OK) << "format " << eFormat;
			// Refusing is not enough: the error must be one that blames the input, not the
			// internal-error code.
			EXPECT_NE(s.uCode, TV_ERR_INTERNAL) << "format " << eFormat;
		}
	}
}

// UBFE and IBFE (count, offset, value) of r0.x: the field of min(count, 32 - offset) bits at
// the offset, zero- or sign-extended; an empty field gives 0.
TEST(ArithRun, BitFieldExtractMatchesTheModel)
{
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	const ZEL_UINT32 auValues[] = {0x80000000U, 0xFFFFFFFFU, 0x12345678U, 0xF0F0F0F0U, 0x7FFFFFFFU, 1U};
	for (ZEL_UINT32 uValue : auValues) {
		for (ZEL_UINT32 uOffset : {0U, 1U, 7U, 8U, 16U, 24U, 31U}) {
			// The combinations include fields that reach past bit 31, such as offset 31 with count
			// 32, where one bit remains.
			for (ZEL_UINT32 uCount : {0U, 1U, 5U, 8U, 16U, 24U, 31U, 32U}) {
				aauConsts.push_back({uCount, uOffset, uValue, 0});
			}
		}
	}
	for (ZEL_INT32 eOp : {TVOP_UBFE, TVOP_IBFE}) {
		bool bSigned = eOp == TVOP_IBFE;
		ZEL_UINT32 eFormat = bSigned ? TV_REGFORMAT_I32 : TV_REGFORMAT_U32;
		Program p;
		p.Func();
		p.Add(eOp, RDst(0, 0x1, eFormat), {CS("xxxx", eFormat), CS("yyyy", eFormat), CS("zzzz", eFormat)});
		p.Op(TVOP_RET);
		RunOut s = RunProgram(p, aauConsts, {0});
		ASSERT_EQ(s.auResults.size(), aauConsts.size()) << Show(s);
		for (size_t u = 0; u < aauConsts.size(); u++) {
			ZEL_UINT32 uCount = aauConsts[u][0];
			ZEL_UINT32 uOffset = aauConsts[u][1];
			ZEL_UINT32 uWidth = std::min(uCount, 32 - uOffset);
			// The 64-bit mask keeps a width of 32 defined. Count 8 at offset 8 of 0x12345678 gives
			// 0x56.
			ZEL_UINT64 uField = (static_cast<ZEL_UINT64>(aauConsts[u][2]) >> uOffset) & ((1ULL << uWidth) - 1);
			ZEL_UINT32 uExpected = static_cast<ZEL_UINT32>(uField);
			// An empty field has no sign bit and uWidth - 1 would wrap, so width 0 is excluded.
			// Count 8 at offset 24 of 0xF0F0F0F0 gives 0xF0, whose top bit is set, so IBFE expects
			// 0xFFFFFFF0.
			if (bSigned && uWidth != 0 && ((uField >> (uWidth - 1)) & 1U) != 0) {
				uExpected = static_cast<ZEL_UINT32>(uField | (~0ULL << uWidth));
			}
			EXPECT_EQ(s.auResults[u], uExpected) << (bSigned ? "IBFE" : "UBFE") << " count " << uCount << " offset "
			                                     << uOffset << std::hex << " of 0x" << aauConsts[u][2];
		}
	}
}

// The comparison operators of the input language (1 greater, 2 equal, 3
// greater or equal, 4 less, 5 not equal, 6 less or equal) on two values.
template <typename T> bool CompareModel(ZEL_UINT32 uOp, T a, T b)
{
	// C++ comparison rules carry over to the float instances: with a NaN operand only operator 5
	// holds, and +0 equals -0. Operator 6 is handled by the default branch.
	switch (uOp) {
	case 1:
		return a > b;
	case 2:
		return a == b;
	case 3:
		return a >= b;
	case 4:
		return a < b;
	case 5:
		return a != b;
	default:
		return a <= b;
	}
}

bool CompareFormatModel(ZEL_UINT32 uOp, ZEL_UINT32 eFormat, ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	// Integers are first read at their own width and sign. For 0x80 and 0x7F, I8 compares -128
	// with 127 while U8 compares 128 with 127, so the order flips.
	if (eFormat == TV_REGFORMAT_F32) {
		return CompareModel(uOp, BitsFloat(uA), BitsFloat(uB));
	}
	return CompareModel(uOp, ValueOf(uA, eFormat), ValueOf(uB, eFormat));
}

// Pairs of values around the edges of a width (the bits above it random),
// each pair also swapped and compared with itself.
std::vector<std::vector<ZEL_UINT32>> ComparePairs(ZEL_UINT32 eFormat)
{
	std::vector<ZEL_UINT32> au;
	if (eFormat == TV_REGFORMAT_F32) {
		for (float f : {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -2.5f, 1e30f, -1e-30f, std::numeric_limits<float>::infinity(),
		                -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
			au.push_back(FloatBits(f));
		}
	} else {
		ZEL_UINT32 uWidth = FormatWidth(eFormat);
		ZEL_UINT32 uTop = 1U << (uWidth - 1);
		ZEL_UINT32 uMask = WidthMask(uWidth);
		// Seeded by the format number, so the filler bits are repeatable.
		std::mt19937 sGen(eFormat);
		for (ZEL_UINT32 uV : {0U, 1U, uTop - 1, uTop, uTop + 1, uMask, uMask - 1, 0x5AU}) {
			// Narrow values get random bits above their width, which a comparison of the whole
			// register would wrongly take into account. At 32 bits there is no room for filler.
			ZEL_UINT32 uHigh = uWidth == 32 ? 0 : static_cast<ZEL_UINT32>(sGen()) & ~uMask;
			au.push_back(uV | uHigh);
		}
	}
	std::vector<std::vector<ZEL_UINT32>> aau;
	for (ZEL_UINT32 uA : au) {
		// Pairing the list with itself yields both orders and the equal pairs: 64 for an integer
		// format and 121 for F32.
		for (ZEL_UINT32 uB : au) {
			aau.push_back({uA, uB, 0, 0});
		}
	}
	return aau;
}

const ZEL_UINT32 g_aeCompareFormats[] = {TV_REGFORMAT_F32, TV_REGFORMAT_I32,   TV_REGFORMAT_U32,  TV_REGFORMAT_I16,
                                         TV_REGFORMAT_U16, TV_REGFORMAT_I8_UN, TV_REGFORMAT_U8_UN};

// SETP p0.x = c0.x (op) c0.y at every width and kind, read back through a
// move predicated on p0; the bits above a narrow format's width must not count.
TEST(ArithRun, CompareToPredicateMatchesTheModel)
{
	for (ZEL_UINT32 eFormat : g_aeCompareFormats) {
		std::vector<std::vector<ZEL_UINT32>> aauConsts = ComparePairs(eFormat);
		for (ZEL_UINT32 uOp = 1; uOp <= 6; uOp++) {
			Program p;
			p.Func();
			// r0.x starts at 0 so that a false predicate leaves a defined 0 rather than an
			// unwritten register.
			p.Add(TVOP_MOV, RDst(0, 0x1, TV_REGFORMAT_U32), {Imm(0)});
			p.Add(TVOP_SETP, PDst(0), {CS("xxxx", eFormat), CompOp(uOp), CS("yyyy", eFormat)});
			// Only this move is predicated. It turns r0.x into 1 when p0 holds, so the predicate
			// can be read as an ordinary register.
			p.Add(TVOP_MOV, RDst(0, 0x1, TV_REGFORMAT_U32), {Imm(1)}).uPredicate = Pred(0);
			p.Op(TVOP_RET);
			RunOut s = RunProgram(p, aauConsts, {0});
			std::string sCase = "format " + std::to_string(eFormat) + " operator " + std::to_string(uOp);
			ASSERT_EQ(s.auResults.size(), aauConsts.size()) << sCase << " " << Show(s);
			for (size_t u = 0; u < aauConsts.size(); u++) {
				bool bExpected = CompareFormatModel(uOp, eFormat, aauConsts[u][0], aauConsts[u][1]);
				EXPECT_EQ(s.auResults[u], bExpected ? 1U : 0U)
				    << sCase << std::hex << " of 0x" << aauConsts[u][0] << ", 0x" << aauConsts[u][1];
			}
		}
	}
}

// SETBEQ .. SETBLE at 32, 16 and 8 bits: all ones of the destination's width when the test holds, else 0.
TEST(ArithRun, IntegerSetBooleanMatchesTheModel)
{
	// Maps each opcode to the operator number CompareModel understands. The opcodes are not listed
	// in the order of those numbers.
	const struct {
		ZEL_INT32 eOpCode;
		ZEL_UINT32 uOp;
	} asOps[] = {{TVOP_SETBEQ, 2}, {TVOP_SETBGE, 3}, {TVOP_SETBLT, 4},
	             {TVOP_SETBNE, 5}, {TVOP_SETBGT, 1}, {TVOP_SETBLE, 6}};
	for (ZEL_UINT32 eFormat : g_aeIntFormats) {
		std::vector<std::vector<ZEL_UINT32>> aauConsts = ComparePairs(eFormat);
		ZEL_UINT32 uMask = WidthMask(FormatWidth(eFormat));
		for (const auto &sOp : asOps) {
			Program p;
			p.Func();
			p.Add(sOp.eOpCode, RDst(0, 0x1, eFormat), {CS("xxxx", eFormat), CS("yyyy", eFormat)});
			p.Op(TVOP_RET);
			RunOut s = RunProgram(p, aauConsts, {0});
			std::string sCase = "format " + std::to_string(eFormat) + " opcode " + std::to_string(sOp.eOpCode);
			ASSERT_EQ(s.auResults.size(), aauConsts.size()) << sCase << " " << Show(s);
			for (size_t u = 0; u < aauConsts.size(); u++) {
				bool bExpected = CompareFormatModel(sOp.uOp, eFormat, aauConsts[u][0], aauConsts[u][1]);
				// True is all ones at the destination's width, 0xFF for an 8-bit format, and the
				// bits above are left out of the check.
				EXPECT_EQ(s.auResults[u] & uMask, bExpected ? uMask : 0U)
				    << sCase << std::hex << " of 0x" << aauConsts[u][0] << ", 0x" << aauConsts[u][1];
			}
		}
	}
}

// LOGP of c0.w into r0: x the unbiased exponent of |w|, y its mantissa in
// [1, 2), z log2 |w|, w 1.0; the sign of the source never counts.
TEST(ArithRun, LogPartialMatchesTheModel)
{
	// Includes negative values, a fraction, the smallest normal float and one near the largest, to
	// reach both ends of the exponent range.
	const std::vector<float> afValues = {1.0f, 2.0f, 0.75f, 3.0f, -8.0f, 1e-3f, 1e10f, -0.3f, 1.17549435e-38f, 3.4e38f};
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (float f : afValues) {
		// Only w is given a value, so an instruction that read another channel would see 0 and
		// miss the model.
		aauConsts.push_back({0, 0, 0, FloatBits(f)});
	}
	Program p;
	p.Func();
	p.Add(TVOP_LOGP, RDst(0, 0xF), {C(0, 0, "xyzw")});
	p.Op(TVOP_RET);
	RunOut s = RunProgram(p, aauConsts, {0, 1, 2, 3});
	ASSERT_EQ(s.auResults.size(), 4 * afValues.size()) << Show(s);
	for (size_t u = 0; u < afValues.size(); u++) {
		int iExp = 0;
		// frexp returns a mantissa in [0.5, 1), hence the exponent less one and the mantissa
		// doubled below. 3.0 is 0.75 x 2^2, so x is 1 and y is 1.5.
		double dMant = std::frexp(std::fabs(static_cast<double>(afValues[u])), &iExp);
		EXPECT_EQ(BitsFloat(s.auResults[4 * u + 0]), static_cast<float>(iExp - 1)) << "x of " << afValues[u];
		EXPECT_EQ(BitsFloat(s.auResults[4 * u + 1]), static_cast<float>(2.0 * dMant)) << "y of " << afValues[u];
		double dLog = std::log2(std::fabs(static_cast<double>(afValues[u])));
		// The tolerance is relative for large logarithms and absolute below 1. A purely relative
		// one would shrink to nothing at log2(1) = 0.
		EXPECT_NEAR(BitsFloat(s.auResults[4 * u + 2]), dLog, 1e-5 * std::max(1.0, std::fabs(dLog)))
		    << "z of " << afValues[u];
		EXPECT_EQ(BitsFloat(s.auResults[4 * u + 3]), 1.0f) << "w of " << afValues[u];
	}
}

// EXPP of c0.w into r0: x 2^floor(w), y the fraction of w, z 2^w, w 1.0;
// and with a partial mask only the channels written change.
TEST(ArithRun, ExpPartialMatchesTheModel)
{
	const std::vector<float> afValues = {3.0f, 2.5f, -1.5f, 0.0f, -0.25f, 10.75f};
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (float f : afValues) {
		// x, y and z carry 99, 98 and 97 as markers, so a channel outside the mask can be seen to
		// keep its old value.
		aauConsts.push_back({FloatBits(99.0f), FloatBits(98.0f), FloatBits(97.0f), FloatBits(f)});
	}
	// The masks select all channels, then x and z, then y and w, so each channel is tested both
	// written and untouched.
	for (ZEL_UINT32 uMask : {0xFU, 0x5U, 0xAU}) {
		Program p;
		p.Func();
		// Fills r0 first. Without it the channels outside the mask would be undefined and
		// RunProgram would stop.
		p.Add(TVOP_MOV, RDst(0), {C(0, 0, "xyzw")});
		p.Add(TVOP_EXPP, RDst(0, uMask), {C(0, 0, "xyzw")});
		p.Op(TVOP_RET);
		RunOut s = RunProgram(p, aauConsts, {0, 1, 2, 3});
		ASSERT_EQ(s.auResults.size(), 4 * afValues.size()) << Show(s);
		for (size_t u = 0; u < afValues.size(); u++) {
			const double dV = afValues[u];
			// For -1.5 the floor is -2, so x is 0.25, y is -1.5 + 2 = 0.5 and z is about 0.354.
			// The fraction is measured from the floor and is not negative.
			const double adExpected[4] = {std::exp2(std::floor(dV)), dV - std::floor(dV), std::exp2(dV), 1.0};
			const float afBefore[4] = {99.0f, 98.0f, 97.0f, afValues[u]};
			for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
				const float fGot = BitsFloat(s.auResults[4 * u + uChan]);
				if ((uMask >> uChan & 1U) == 0) {
					EXPECT_EQ(fGot, afBefore[uChan]) << "mask " << uMask << " channel " << uChan << " of " << dV;
				} else if (uChan == 2) {
					// The full exponential gets a relative tolerance, while the other channels
					// must match exactly.
					EXPECT_NEAR(fGot, adExpected[2], 1e-6 * adExpected[2]) << "z of " << dV;
				} else {
					EXPECT_EQ(fGot, static_cast<float>(adExpected[uChan])) << "channel " << uChan << " of " << dV;
				}
			}
		}
	}
}

// BFI_GLSL (width, offset, insert, base): the low width bits of insert replace
// the bits of base at the offset; a width of 32 replaces every bit.
TEST(ArithRun, BitFieldInsertMatchesTheModel)
{
	std::vector<std::vector<ZEL_UINT32>> aauConsts;
	for (ZEL_UINT32 uOffset : {0U, 1U, 7U, 8U, 16U, 31U}) {
		for (ZEL_UINT32 uWidth : {0U, 1U, 5U, 8U, 16U, 31U, 32U}) {
			// Fields reaching past bit 31 are left out, so the model covers offset + width up to
			// 32.
			if (uOffset + uWidth > 32) {
				continue;
			}
			aauConsts.push_back({uWidth, uOffset, 0x9ABCDEF1U, 0x0F0F0F0FU});
			// All ones into 0 makes the result equal to the field mask itself, which shows a
			// misplaced or wrongly sized field at once.
			aauConsts.push_back({uWidth, uOffset, 0xFFFFFFFFU, 0});
		}
	}
	Program p;
	p.Func();
	ZEL_UINT32 eU = TV_REGFORMAT_U32;
	p.Add(TVOP_BFI_GLSL, RDst(0, 0x1, eU), {CS("xxxx", eU), CS("yyyy", eU), CS("zzzz", eU), CS("wwww", eU)});
	p.Op(TVOP_RET);
	RunOut s = RunProgram(p, aauConsts, {0});
	ASSERT_EQ(s.auResults.size(), aauConsts.size()) << Show(s);
	for (size_t u = 0; u < aauConsts.size(); u++) {
		ZEL_UINT32 uWidth = aauConsts[u][0];
		ZEL_UINT32 uOffset = aauConsts[u][1];
		// Built in 64 bits so that width 32 is a defined shift. Width 0 gives an empty mask, so
		// the base comes back unchanged.
		ZEL_UINT64 uMask = ((1ULL << uWidth) - 1) << uOffset;
		// With width 8 and offset 8, the low byte 0xF1 of 0x9ABCDEF1 replaces bits 8 to 15 of
		// 0x0F0F0F0F, giving 0x0F0FF10F.
		ZEL_UINT32 uExpected = static_cast<ZEL_UINT32>(((static_cast<ZEL_UINT64>(aauConsts[u][2]) << uOffset) & uMask) |
		                                               (aauConsts[u][3] & ~uMask));
		EXPECT_EQ(s.auResults[u], uExpected) << "width " << uWidth << " offset " << uOffset;
	}
}

// MOVCB reads the constant from the buffer chosen at run time (c0.x) plus the
// operand's own buffer number, through the operand's swizzle.
TEST(ArithRun, MoveFromConstBufferReadsTheChosenBuffer)
{
	std::map<ZEL_UINT32, std::vector<ZEL_UINT32>> amBuffers;
	for (ZEL_UINT32 uBuffer = 1; uBuffer <= 4; uBuffer++) {
		std::vector<ZEL_UINT32> au;
		for (ZEL_UINT32 uWord = 0; uWord < 12; uWord++) {
			// Each word encodes where it came from: 311 is word 11 of buffer 3. A wrong result
			// therefore tells which buffer and word were read.
			au.push_back(uBuffer * 100 + uWord);
		}
		amBuffers[uBuffer] = au;
	}
	// In F32 these small integers are denormal bit patterns, so the move must pass the bits
	// through without float treatment.
	for (ZEL_UINT32 eFormat : {TV_REGFORMAT_F32, TV_REGFORMAT_U32}) {
		Program p;
		p.Func();
		// Register 2 starts at word 8, and the reversed swizzle shows whether channel selection is
		// applied to the fetched constant.
		INPUT_REGISTER sConst = Src(TVREG_TYPE_CONST, 2, "wzyx", eFormat);
		sConst.uArrayTag = 1;
		p.Add(TVOP_MOVCB, RDst(0, 0xF, eFormat), {sConst, CS("xxxx", TV_REGFORMAT_U32)});
		p.Op(TVOP_RET);
		// The two runs put 0 and 2 in c0.x. Added to the operand's own number 1, they select
		// buffers 1 and 3.
		RunOut s = RunProgram(p, {{0, 0, 0, 0}, {2, 0, 0, 0}}, {0, 1, 2, 3}, amBuffers);
		ASSERT_EQ(s.auResults.size(), 8U) << Show(s);
		for (ZEL_UINT32 uRun = 0; uRun < 2; uRun++) {
			ZEL_UINT32 uBuffer = 1 + 2 * uRun;
			for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
				// Reversal sends word 8 + 3 to x and word 8 to w, so the first run expects 111,
				// 110, 109 and 108.
				EXPECT_EQ(s.auResults[4 * uRun + uChan], uBuffer * 100 + 8 + (3 - uChan))
				    << "format " << eFormat << " run " << uRun << " channel " << uChan;
			}
		}
	}
}

// A MOVCB whose first source is not a constant, or whose buffer is out of
// range, is the caller's mistake.
TEST(ArithRun, MoveFromConstBufferRefusesBadOperands)
{
	INPUT_REGISTER sFarBuffer = C(0, 0, "xyzw");
	// Gives the otherwise valid constant operand a buffer number beyond the accepted range.
	sFarBuffer.uArrayTag = 200;
	// The first operand is a temporary, the second the constant with the bad buffer. Both must be
	// refused with an error other than the internal one.
	for (const INPUT_REGISTER &sSrc : {R(3), sFarBuffer}) {
		Program p;
		p.Func();
		p.Add(TVOP_MOVCB, RDst(0, 0xF), {sSrc, CS("xxxx", TV_REGFORMAT_U32)});
		p.Op(TVOP_RET);
		RunOut s = RunProgram(p, {}, {});
		EXPECT_NE(s.uCode, TV_OK) << Show(s);
		EXPECT_NE(s.uCode, TV_ERR_INTERNAL) << Show(s);
	}
}

} // namespace

namespace {

// The low-precision flag follows the operand format on every float
// instruction, not only on the opcodes that the later passes read it on:
// an F16 reciprocal carries it, the same program in F32 carries it nowhere.
TEST(FloatConvert, LowPrecisionFollowsTheFormatOnEveryInstruction)
{
	for (ZEL_UINT32 eFormat : {TV_REGFORMAT_F16, TV_REGFORMAT_F32}) {
		Program p;
		p.Func();
		p.Add(TVOP_ADD, RDst(2, 0x1, eFormat), {R(0, "xxxx", eFormat), R(1, "xxxx", eFormat)});
		p.Add(TVOP_RECIP, RDst(3, 0x1, eFormat), {R(0, "xxxx", eFormat)});
		p.Op(TVOP_RET);
		// Counts the instructions of one opcode with and without the flag, so a missing
		// instruction can be told from a missing flag.
		struct Seen {
			ZEL_UINT32 uWith = 0;
			ZEL_UINT32 uWithout = 0;
		};
		std::map<IOPCODE, Seen> mSeen;
		TestContext sContext;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(), p.First(), nullptr, [&](ZOR_STATE *psState) {
			for (IOPCODE eOpcode : {IFADD, IFRCP}) {
				ForAllInstsWithOpcode(
				    psState, eOpcode,
				    [](ZOR_STATE *, INST *psInst, void *pvSeen) {
					    // The callback captures nothing, so its counters arrive through the
					    // untyped pointer. It is the address of a map entry, which stays valid
					    // when later opcodes add entries.
					    Seen *psSeen = static_cast<Seen *>(pvSeen);
					    (GetInstFlag(psInst, INST_LOW_PRECISION) ? psSeen->uWith : psSeen->uWithout)++;
				    },
				    &mSeen[eOpcode]);
			}
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		bool bLowP = eFormat == TV_REGFORMAT_F16;
		for (IOPCODE eOpcode : {IFADD, IFRCP}) {
			SCOPED_TRACE(testing::Message() << "format " << eFormat << " opcode " << eOpcode);
			// Exactly one instruction of each opcode is required first. Otherwise a count of zero
			// with the flag would pass for F32 even if the instruction did not exist.
			EXPECT_EQ(mSeen[eOpcode].uWith + mSeen[eOpcode].uWithout, 1U);
			EXPECT_EQ(mSeen[eOpcode].uWith, bLowP ? 1U : 0U);
		}
	}
}

// GCMP and GEXP compute channels x to z and move channel w: each channel is
// one instruction of its kind (IFGCMP is opcode 65, IFGEXP 66).
TEST(FloatConvert, GroupCompareAndExponentMoveTheirLastChannel)
{
	for (ZEL_INT32 eOp : {TVOP_GCMP, TVOP_GEXP}) {
		Program p;
		p.Func();
		p.Add(eOp, RDst(2), {R(0)});
		p.Op(TVOP_RET);
		TestContext sContext;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(), p.First());
		ASSERT_EQ(r.uCode, TV_OK) << eOp << r.sPrinted;
		// The dump comparison below checks the expected form, and the empty report checks that the
		// IR checker found nothing to object to.
		EXPECT_EQ(r.sIrReport, "");
		const std::string sOp = eOp == TVOP_GCMP ? "op65" : "op66";
		// The whole dump is compared, so register numbering counts too: r0 occupies r9 to r12 and
		// r2, two registers of four channels further on, r17 to r20. The fourth line is a plain
		// move of channel w.
		EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\nB0:\n  " + sOp + " r17, r9, -\n  " + sOp + " r18, r10, -\n  " +
		                       sOp + " r19, r11, -\n  IMOV r20, r12\n  -> B1\nB1:\n  exit\n");
	}
}

} // namespace
