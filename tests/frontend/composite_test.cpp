// Composite instruction expansion: the shape of what is emitted, and, for the
// arithmetic expansions, the values they compute, found by running the
// expanded Talvern instructions in a small evaluator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "frontend/composite.h"
#include "support/talvern_builder.h"
#include "support/zor_test.h"

using namespace tv;

namespace {

// Expands one composite instruction at a time with ExpandCompositeInputInst and checks the
// resulting list, either as formatted text or by running it in a small evaluator. The evaluator
// keeps registers as four raw 32-bit words, so integer and float results share one store and
// comparisons are bit for bit, telling -0 from 0. The Expansion fixture owns the current list:
// Expand frees the previous one before filling it, and Run expands, seeds r1 and r0, executes the
// list and returns r0. Tests that need more inputs pass their own evaluator, whose other registers
// and predicates persist between runs.
typedef std::array<ZEL_UINT32, 4> VEC;

// Copies the bytes instead of casting the pointer, which would break the aliasing rules.
// Bits(1.0f) is 0x3F800000.
ZEL_UINT32 Bits(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

float Float(ZEL_UINT32 u)
{
	float f;
	std::memcpy(&f, &u, sizeof(f));
	return f;
}

// Decides between float and integer handling of modifiers, arithmetic and comparisons. F16 and C10
// count as float here, but the evaluator still computes them as 32-bit floats.
bool IsFloatFormat(ZEL_UINT32 eFormat)
{
	return eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10;
}

// Runs the float and integer subset of Talvern that expansions emit.
class Evaluator {
public:
	// Lookups use operator[], so a register that was not set before reads as four zeros, and a
	// predicate reads as false.
	std::map<ZEL_UINT32, VEC> mTemps;
	std::map<ZEL_UINT32, std::array<bool, 4>> mPreds;

	// Walks the list once, keeping a stack of open IF blocks, and executes an instruction just
	// when the innermost block and what encloses it are both active. ELSE and ENDIF need an open
	// IF, since they use the top of the stack unchecked.
	void Run(const INPUT_INST *psFirst)
	{
		// Per IF: whether the enclosing code runs, and whether this side runs.
		std::vector<std::pair<bool, bool>> asIfs;
		for (const INPUT_INST *ps = psFirst; ps != nullptr; ps = ps->psNext) {
			bool bRunning = asIfs.empty() || (asIfs.back().first && asIfs.back().second);
			switch (ps->eOpCode) {
			case TVOP_IFNZBIT: {
				// The condition is read through the third swizzle slot, and is not read at all
				// when the enclosing code is skipped.
				bool bTaken = bRunning && Read(ps->asSrc[0], 2) != 0;
				asIfs.push_back({bRunning, bTaken});
				continue;
			}
			case TVOP_ELSE:
				// Flipping the side is enough even in skipped code: an IF inside a dead branch is
				// pushed as {false, false}, ELSE makes it {false, true}, and the first half still
				// keeps both sides from running.
				asIfs.back().second = !asIfs.back().second;
				continue;
			case TVOP_ENDIF:
				asIfs.pop_back();
				continue;
			default:
				break;
			}
			if (bRunning) {
				Execute(ps);
			}
		}
	}

	// Fetches one channel of a source and then applies its modifiers. Immediates ignore the
	// swizzle, and fixed constants use it just when the selector names a constant.
	ZEL_UINT32 Read(const INPUT_REGISTER &s, ZEL_UINT32 uChan)
	{
		// Selectors 4 to 7 stand for 1, 0, 0.5 and 2, while the fixed constants numbered 0 to 3
		// are 0, 1, 0.5 and 2; the first two are swapped between the tables.
		static const ZEL_UINT32 auConsts[4] = {0x3F800000, 0, 0x3F000000, 0x40000000};
		static const ZEL_UINT32 auFixed[4] = {0, 0x3F800000, 0x3F000000, 0x40000000};
		// Each channel has a 3-bit selector, lowest channel first. The swizzle xyzw is 0x688, so
		// channel 2 gives (0x688 >> 6) & 7 = 2, which is z.
		ZEL_UINT32 uSel = (s.u.uSwiz >> (3 * uChan)) & 7;
		ZEL_UINT32 u;
		if (s.eType == TVREG_TYPE_IMMEDIATE) {
			u = s.uNum;
		} else if (uSel >= 4) {
			u = auConsts[uSel - 4];
		} else if (s.eType == TVREG_TYPE_FIXEDCONST) {
			u = auFixed[s.uNum];
		} else {
			u = mTemps[s.uNum][uSel];
		}
		if (IsFloatFormat(s.eFormat)) {
			// Absolute value comes before negation, so both together give -|x|. Floats change just
			// the sign bit, which keeps -0 distinct, while integers use unsigned subtraction so
			// that 0x80000000 wraps to itself without signed overflow.
			if (s.byMod & TVREG_SOURCE_ABS) {
				u &= 0x7FFFFFFF;
			}
			if (s.byMod & TVREG_SOURCE_NEGATE) {
				u ^= 0x80000000;
			}
		} else {
			if ((s.byMod & TVREG_SOURCE_ABS) && static_cast<ZEL_INT32>(u) < 0) {
				u = 0U - u;
			}
			if (s.byMod & TVREG_SOURCE_NEGATE) {
				u = 0U - u;
			}
		}
		return u;
	}

	// Decodes a predicate word: the low 28 bits are the register, bits 28 to 30 the mode and bit
	// 31 inverts. Mode 0 is unconditional, mode 1 uses the matching channel, and modes 4 to 7 use
	// x to w for all channels, so mode 4 on register 0 is p0.x.
	bool Predicate(ZEL_UINT32 uWord, ZEL_UINT32 uChan)
	{
		ZEL_UINT32 uMode = (uWord >> 28) & 7;
		if (uMode == 0) {
			return true;
		}
		ZEL_UINT32 uPredChan = uMode == 1 ? uChan : uMode >= 4 ? uMode - 4 : 0;
		bool b = mPreds[uWord & 0x0FFFFFFF][uPredChan];
		return (uWord & 0x80000000U) ? !b : b;
	}

	// Operations 1 to 5 are greater, equal, greater or equal, less and not equal, and other values
	// mean less or equal. The operands are raw bits, and the format decides whether they are
	// compared as floats, signed or unsigned integers.
	static bool Compare(ZEL_UINT32 uOp, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 eFormat)
	{
		bool bFloat = IsFloatFormat(eFormat);
		bool bSigned = eFormat == TV_REGFORMAT_I32 || eFormat == TV_REGFORMAT_I16;
		auto Less = [&](ZEL_UINT32 x, ZEL_UINT32 y) {
			return bFloat ? Float(x) < Float(y) : bSigned ? static_cast<ZEL_INT32>(x) < static_cast<ZEL_INT32>(y) : x < y;
		};
		bool bEq = bFloat ? Float(uA) == Float(uB) : uA == uB;
		switch (uOp) {
		case 1: return Less(uB, uA);
		case 2: return bEq;
		case 3: return !Less(uA, uB);
		case 4: return Less(uA, uB);
		case 5: return !bEq;
		default: return !Less(uB, uA);
		}
	}

	// Computes four channels first and writes them afterwards, so an instruction that swizzles its
	// own destination still reads the old values throughout.
	void Execute(const INPUT_INST *ps)
	{
		const INPUT_REGISTER &d = ps->sDest;
		const INPUT_REGISTER *s = ps->asSrc;
		bool bFloat = IsFloatFormat(d.eFormat);
		VEC auResult = {};
		std::array<bool, 4> abPred = {};
		for (ZEL_UINT32 c = 0; c < 4; c++) {
			ZEL_UINT32 a = Read(s[0], c), b = Read(s[1], c), e = Read(s[2], c);
			float fa = Float(a), fb = Float(b), fe = Float(e);
			ZEL_UINT32 r = 0;
			switch (ps->eOpCode) {
			case TVOP_MOV: r = a; break;
			case TVOP_ADD: r = bFloat ? Bits(fa + fb) : a + b; break;
			case TVOP_MUL: r = bFloat ? Bits(fa * fb) : a * b; break;
			case TVOP_MAD: r = Bits(fa * fb + fe); break;
			case TVOP_FLR: r = Bits(std::floor(fa)); break;
			case TVOP_FRC: r = Bits(fa - std::floor(fa)); break;
			case TVOP_RECIP: r = Bits(1.0f / fa); break;
			case TVOP_EXP: r = Bits(std::exp2(fa)); break;
			case TVOP_LOG: r = Bits(std::log2(fa)); break;
			case TVOP_MAX: r = Bits(std::fmax(fa, fb)); break;
			case TVOP_MIN: r = Bits(std::fmin(fa, fb)); break;
			case TVOP_CMP: r = fa >= 0.0f ? b : e; break;
			case TVOP_MOVCBIT: r = a != 0 ? b : e; break;
			// Relies on the default rounding mode of the host, to nearest with ties to even, so
			// 2.5 becomes 2 and 3.5 becomes 4.
			case TVOP_MOVA_RNE: r = static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(std::nearbyint(fa))); break;
			// The comparison follows the format of the source, because the destination just
			// receives a mask of all ones or zeros.
			case TVOP_SETBEQ: r = Compare(2, a, b, s[0].eFormat) ? 0xFFFFFFFF : 0; break;
			case TVOP_SETBLT: r = Compare(4, a, b, s[0].eFormat) ? 0xFFFFFFFF : 0; break;
			case TVOP_SETBGE: r = Compare(3, a, b, s[0].eFormat) ? 0xFFFFFFFF : 0; break;
			// Shift counts are taken modulo 32, so a count of 32 leaves the value unchanged
			// instead of clearing it. Expansions handling 32-bit wide fields have to allow for
			// that.
			case TVOP_SHL: r = (b & 31) ? a << (b & 31) : a; break;
			case TVOP_SHR: r = (b & 31) ? a >> (b & 31) : a; break;
			case TVOP_ASR: r = static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(a) >> (b & 31)); break;
			case TVOP_AND: r = a & b; break;
			case TVOP_OR: r = a | b; break;
			case TVOP_NOT: r = ~a; break;
			// The comparison code sits in the number of source 1, and the operands are sources 0
			// and 2. The result goes to abPred, which is stored when the destination is a
			// predicate.
			case TVOP_SETP: abPred[c] = Compare(s[1].uNum, a, e, s[0].eFormat); break;
			// Leaving before the write loop means that an unsupported opcode fails the test
			// without changing any register.
			default: ADD_FAILURE() << "evaluator lacks " << FormatInst(ps); return;
			}
			auResult[c] = r;
		}
		for (ZEL_UINT32 c = 0; c < 4; c++) {
			if ((d.u.byMask & (1U << c)) == 0 || !Predicate(ps->uPredicate, c)) {
				continue;
			}
			if (d.eType == TVREG_TYPE_PREDICATE) {
				mPreds[d.uNum][c] = abPred[c];
			} else {
				// The register type is not looked at here, so address register 0 lands in the same
				// slot as r0. That is how Run can return the result of MOVA_TRC.
				mTemps[d.uNum][c] = auResult[c];
			}
		}
	}
};

class Expansion : public PooledStateTest {
protected:
	INPUT_INST_LIST sList = {nullptr, nullptr, 0};

	void SetUp() override
	{
		// Input temporaries 0-7; 8 is the scratch the scan sets aside.
		psState->uInputTempRegisterCount = 9;
		// Predicate p0 is reserved for the tests' own use, so predicates made by expansions start
		// at 1. Likewise, new temporaries start at 9, as the r9 in the DIV expansion shows.
		psState->uInputPredicateRegisterCount = 1;
	}
	void TearDown() override
	{
		// The list must be freed through the state before the base class tears that state down.
		Ok([&] { FreeInputInstList(psState, &sList); });
		PooledStateTest::TearDown();
	}

	// Returns the text of the expansion and leaves the list in sList, where it stays valid until
	// the next call. The instruction is unlinked first because Inst copies it out of a Program
	// that no longer exists.
	std::string Expand(INPUT_INST &sInst)
	{
		sInst.psNext = nullptr;
		FreeInputInstList(psState, &sList);
		Ok([&] { ExpandCompositeInputInst(psState, &sInst, &sList, 8); });
		return FormatList(sList.psFirst);
	}

	// Expands and runs with r1 = auIn; returns r0.
	VEC Run(INPUT_INST &sInst, VEC auIn, VEC auR0 = {}, Evaluator *psEval = nullptr)
	{
		Expand(sInst);
		Evaluator sLocal;
		Evaluator &e = psEval != nullptr ? *psEval : sLocal;
		// Just r1 and r0 are overwritten, and r0 defaults to zeros, so unwritten channels can be
		// recognised by seeding it with another value.
		e.mTemps[1] = auIn;
		e.mTemps[0] = auR0;
		e.Run(sList.psFirst);
		return e.mTemps[0];
	}
};

INPUT_INST Inst(ZEL_INT32 eOpCode, INPUT_REGISTER sDest, std::initializer_list<INPUT_REGISTER> asSrcs)
{
	Program p;
	return p.Add(eOpCode, sDest, asSrcs);
}

VEC Floats(float a, float b, float c, float d)
{
	return {Bits(a), Bits(b), Bits(c), Bits(d)};
}

// The mask picks the rows: 0x5 on M4X3 uses rows 0 and 2, hence c10 and c12. M3X2 has two rows, so
// a full mask still gives just x and y.
TEST_F(Expansion, MatrixProductsEmitOneDotPerWrittenRow)
{
	INPUT_INST s = Inst(TVOP_M4X3, RDst(0, 0x5), {R(1), C(10)});
	EXPECT_EQ(Expand(s), "DOT4 r0.x, r1, c10\nDOT4 r0.z, r1, c12\n");
	s = Inst(TVOP_M3X2, RDst(0, 0xF), {R(1), R(2)});
	EXPECT_EQ(Expand(s), "DOT3 r0.x, r1, r2\nDOT3 r0.y, r1, r3\n");
	// Constant rows wrap at 256; temporaries never do.
	s = Inst(TVOP_M4X4, RDst(0), {R(1), C(254)});
	EXPECT_EQ(Expand(s), "DOT4 r0.x, r1, c254\nDOT4 r0.y, r1, c255\nDOT4 r0.z, r1, c0\nDOT4 r0.w, r1, c1\n");
	s = Inst(TVOP_M4X4, RDst(0), {R(1), R(254)});
	EXPECT_EQ(Expand(s), "DOT4 r0.x, r1, r254\nDOT4 r0.y, r1, r255\nDOT4 r0.z, r1, r256\nDOT4 r0.w, r1, r257\n");
	s = Inst(TVOP_M3X3, RDst(0, 0x2), {R(1), C(300)});
	s.uPredicate = Pred(0, 4);
	// Row 1 of a matrix at c300 is c301: a base already past 256 is not wrapped. The predicate is
	// carried over to the emitted dot product.
	EXPECT_EQ(Expand(s), "DOT3 r0.y, r1, c301 if p0.x\n");
}

// Adding fixed constant 0 becomes a MOV, but a negated zero stays an ADD. Subtracting a negated
// source cancels both signs, and LD has its offset operand replaced by #0x0 unless immediate
// offsets are enabled.
TEST_F(Expansion, CopiesAndFormatAdjustments)
{
	struct {
		INPUT_INST sInst;
		const char *pszExpected;
	} asCases[] = {
	    {Inst(TVOP_ADD, RDst(0), {R(1), Fixed(0)}), "MOV r0.xyzw, r1\n"},
	    {Inst(TVOP_ADD, RDst(0), {R(1), Neg(Fixed(0))}), "ADD r0.xyzw, r1, -fc0\n"},
	    {Inst(TVOP_SUB, RDst(0), {R(1), Neg(R(2))}), "ADD r0.xyzw, r1, r2\n"},
	    {Inst(TVOP_MUL, RDst(0, 0xF, TV_REGFORMAT_I32), {R(1, "xyzw", TV_REGFORMAT_I32), R(2)}),
	     "MUL2 r0.xyzw, r1, r2\n"},
	    {Inst(TVOP_DIV, RDst(0, 0x3), {R(1), R(2)}), "RECIP r9.xy, r2\nMUL r0.xy, r9, r1\n"},
	    {Inst(TVOP_UNPACKF32FXD, RDst(0, 0x1, TV_REGFORMAT_U32), {R(1)}), "UNPACKF32FXD r0.x, r1\n"},
	    {Inst(TVOP_REINTERP, RDst(0, 0xF, TV_REGFORMAT_I32), {R(1)}), "MOV r0.xyzw, r1\n"},
	    {Inst(TVOP_LD, RDst(0), {R(1), R(2), R(3), R(4), R(5), R(6)}), "LD r0.xyzw, r1, r2, r3, #0x0, r5, r6\n"},
	    {Inst(TVOP_LDGATHER4_PO, RDst(0), {R(1), R(2), R(3), R(4), R(5), R(6), R(7)}),
	     "LDGATHER4_PO r0.xyzw, r1, r2, r3, r4, r5, r6, r7\n"},
	};
	for (auto &c : asCases) {
		EXPECT_EQ(Expand(c.sInst), c.pszExpected);
	}
	// The reinterpretation puts the float format on whichever side is an integer.
	INPUT_INST s = Inst(TVOP_REINTERP, RDst(0, 0xF, TV_REGFORMAT_I32), {R(1)});
	Expand(s);
	// The printed text does not show formats, so the MOV looks the same with or without the
	// change; the fields have to be read directly.
	EXPECT_EQ(sList.psFirst->sDest.eFormat, TV_REGFORMAT_F32);
	s = Inst(TVOP_REINTERP, RDst(0), {R(1, "xyzw", TV_REGFORMAT_U32)});
	Expand(s);
	EXPECT_EQ(sList.psFirst->asSrc[0].eFormat, TV_REGFORMAT_F32);
	// With immediate offsets enabled the offset operand stays.
	psState->uCompilerFlags |= TV_SMPIMMCOORDOFFSETS;
	s = Inst(TVOP_LDB, RDst(0), {R(1), R(2), R(3), R(4), R(5), R(6), R(7)});
	EXPECT_EQ(Expand(s), "LDB r0.xyzw, r1, r2, r3, r4, r5, r6, r7\n");
}

TEST_F(Expansion, RoundingKeepsTheSignAndBreaksTiesByMode)
{
	INPUT_INST s = Inst(TVOP_RNE, RDst(0), {R(1)});
	// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. RND below sends ties away
	// from zero instead, giving 3 and -3 for 2.5 and -2.5.
	EXPECT_EQ(Run(s, Floats(2.5f, 3.5f, -2.5f, 0.5f)), Floats(2, 4, -2, 0));
	EXPECT_EQ(Run(s, Floats(1.2f, -0.7f, 7.0f, -1.5f)), Floats(1, -1, 7, -2));
	s = Inst(TVOP_RND, RDst(0), {R(1)});
	EXPECT_EQ(Run(s, Floats(2.5f, -2.5f, 1.4f, -0.6f)), Floats(3, -3, 1, -1));
	s = Inst(TVOP_TRC, RDst(0), {R(1)});
	// The comparison is on bits, so the last channel requires the sign of -0 to survive
	// truncation.
	EXPECT_EQ(Run(s, Floats(2.7f, -2.7f, 0.2f, -0.0f)), Floats(2, -2, 0, -0.0f));
	// The truncation an address load needs is expanded as TRC is: no TRC
	// reaches conversion, which has no single instruction for it.
	s = Inst(TVOP_MOVA_TRC, Dst(TVREG_TYPE_ADDRESS, 0, 0xF, TV_REGFORMAT_I32), {R(1)});
	EXPECT_EQ(Expand(s).find("TRC"), std::string::npos) << Expand(s);
	EXPECT_EQ(Run(s, Floats(2.7f, -2.7f, 0.2f, -3.9f)), (VEC{2, 0xFFFFFFFEU, 0, 0xFFFFFFFDU}));
	// Channels other than the written ones read through the source swizzle.
	s = Inst(TVOP_RNE, RDst(0, 0x6), {R(1, "wzyx")});
	// With wzyx, y reads 2.5 and gives 2, and z reads 8.5 and gives the even 8. Channels x and w
	// are outside mask 0x6 and keep their 7.
	EXPECT_EQ(Run(s, Floats(9.5f, 8.5f, 2.5f, 0), Floats(7, 7, 7, 7)), Floats(7, 2, 8, 7));
}

TEST_F(Expansion, SignOfFloatsAndIntegers)
{
	INPUT_INST s = Inst(TVOP_SGN, RDst(0), {R(1)});
	EXPECT_EQ(Run(s, Floats(-3, 0, 5, -0.0f)), Floats(-1, 0, 1, 0));
	s = Inst(TVOP_SGN, RDst(0, 0xF, TV_REGFORMAT_I32), {R(1, "xyzw", TV_REGFORMAT_I32)});
	EXPECT_EQ(Run(s, VEC{0xFFFFFFFDU, 0, 5, 0x80000000U}), (VEC{0xFFFFFFFFU, 0, 1, 0xFFFFFFFFU}));
	s = Inst(TVOP_SGN, RDst(0, 0xF, TV_REGFORMAT_I32), {Neg(R(1, "xyzw", TV_REGFORMAT_I32))});
	// The source negation applies before the sign is taken: -3 becomes 3 and yields 1, while 5
	// becomes -5 and yields -1.
	EXPECT_EQ(Run(s, VEC{0xFFFFFFFDU, 0, 5, 1}), (VEC{1, 0, 0xFFFFFFFFU, 0xFFFFFFFFU}));
	// A false predicate leaves the destination alone.
	s = Inst(TVOP_SGN, RDst(0), {R(1)});
	s.uPredicate = Pred(0, 1);
	Evaluator e;
	e.mPreds[0] = {true, false, true, false};
	// Mode 1 tests each channel on its own, so y and w keep the 9 they were seeded with.
	EXPECT_EQ(Run(s, Floats(-3, -3, 4, 4), Floats(9, 9, 9, 9), &e), Floats(-1, 9, 1, 9));
}

TEST_F(Expansion, BitFieldExtractAndInsert)
{
	struct {
		ZEL_INT32 eOpCode;
		ZEL_UINT32 uWidth, uOffset, uValue, uExpected;
	} asCases[] = {
	    {TVOP_UBFE_GLSL, 4, 4, 0xF0F0, 0xF},  {TVOP_UBFE_GLSL, 0, 4, 0xFFFF, 0},
	    {TVOP_UBFE_GLSL, 24, 8, 0xAB123456, 0xAB1234}, {TVOP_IBFE_GLSL, 4, 4, 0xF0, 0xFFFFFFFF},
	    {TVOP_IBFE_GLSL, 16, 16, 0x80000000, 0xFFFF8000},
	};
	// For width 4 and offset 4, 0xF0F0 >> 4 is 0xF0F and its low 4 bits are 0xF. The signed form
	// extends the top bit of the field, so 0xF becomes 0xFFFFFFFF. Width 0 must give 0, and two
	// rows end exactly at bit 32.
	for (auto &c : asCases) {
		// Width and offset in registers, so the general form is emitted.
		INPUT_INST s = Inst(c.eOpCode, RDst(0, 0x1, TV_REGFORMAT_U32),
		                    {R(2, "xyzw", TV_REGFORMAT_U32), R(3, "xyzw", TV_REGFORMAT_U32), R(1, "xyzw", TV_REGFORMAT_U32)});
		Evaluator e;
		e.mTemps[2] = {c.uWidth, 0, 0, 0};
		e.mTemps[3] = {c.uOffset, 0, 0, 0};
		EXPECT_EQ(Run(s, VEC{c.uValue, 0, 0, 0}, VEC{}, &e)[0], c.uExpected) << c.uWidth << "," << c.uOffset;
	}
	// Immediate width and offset that do not reach bit 32 are left to the converter.
	INPUT_INST s = Inst(TVOP_UBFE_GLSL, RDst(0, 0x1, TV_REGFORMAT_U32), {Imm(4), Imm(4), R(1)});
	EXPECT_EQ(Expand(s), "UBFE_GLSL r0.x, #0x4, #0x4, r1\n");

	struct {
		ZEL_UINT32 uWidth, uOffset, uInsert, uBase, uExpected;
	} asInserts[] = {{4, 8, 0xA, 0xFFFFFFFF, 0xFFFFFAFF}, {32, 0, 0x12345678, 0xFFFFFFFF, 0x12345678},
	                 {0, 3, 0xFF, 0x55, 0x55}};
	// Inserting 0xA at bits 8 to 11 turns 0xFFFFFFFF into 0xFFFFFAFF. Width 32 is the delicate
	// row, since (1 << 32) - 1 would be 0 with counts taken modulo 32; width 0 must return the
	// base untouched.
	for (auto &c : asInserts) {
		INPUT_INST s2 = Inst(TVOP_BFI_GLSL, RDst(0, 0x1, TV_REGFORMAT_U32),
		                     {R(2, "xyzw", TV_REGFORMAT_U32), R(3, "xyzw", TV_REGFORMAT_U32),
		                      R(4, "xyzw", TV_REGFORMAT_U32), R(1, "xyzw", TV_REGFORMAT_U32)});
		Evaluator e;
		e.mTemps[2] = {c.uWidth, 0, 0, 0};
		e.mTemps[3] = {c.uOffset, 0, 0, 0};
		e.mTemps[4] = {c.uInsert, 0, 0, 0};
		EXPECT_EQ(Run(s2, VEC{c.uBase, 0, 0, 0}, VEC{}, &e)[0], c.uExpected) << c.uWidth;
	}
}

TEST_F(Expansion, InterpolationCrossProductDistanceAndLighting)
{
	// LRP d, a, b, t is t x a + (1 - t) x b, in both the fused and the precise form.
	Evaluator e;
	e.mTemps[2] = Floats(10, 20, 30, 40);
	e.mTemps[3] = Floats(2, 4, 6, 8);
	INPUT_INST s = Inst(TVOP_LRP, RDst(0), {R(3), R(2), R(1)});
	// In the first channel t is 0.25, a is 2 and b is 10, so the result is 0.5 + 7.5 = 8.
	EXPECT_EQ(Run(s, Floats(0.25f, 0.5f, 0.75f, 1), {}, &e), Floats(8, 12, 12, 8));
	s.sDest.bPrecise = 1;
	EXPECT_EQ(Run(s, Floats(0.25f, 0.5f, 0.75f, 1), {}, &e), Floats(8, 12, 12, 8));
	EXPECT_NE(Expand(s).find("ADD"), std::string::npos) << "the precise form subtracts first";

	e.mTemps[2] = Floats(0, 1, 0, 0);
	s = Inst(TVOP_CRS, RDst(0), {R(1), R(2)});
	// The x axis crossed with the y axis gives the z axis, and w is not written, so it keeps 7.
	EXPECT_EQ(Run(s, Floats(1, 0, 0, 0), Floats(7, 7, 7, 7), &e), Floats(0, 0, 1, 7));

	// DST whose destination is its own first source, read swizzled: y is
	// computed into the scratch register so that z still reads the old y.
	s = Inst(TVOP_DST, RDst(1), {R(1, "xyyw"), R(2)});
	e.mTemps[2] = Floats(5, 6, 7, 8);
	// Run is not used because the result is in r1, which is also the source. Here y becomes 2 x 6
	// = 12, while z takes the old y, 2, through the swizzle.
	Expand(s);
	e.mTemps[1] = Floats(1, 2, 3, 4);
	e.Run(sList.psFirst);
	EXPECT_EQ(e.mTemps[1], Floats(1, 12, 2, 8));
	EXPECT_NE(FormatList(sList.psFirst).find("MOV r1.y, r8"), std::string::npos);
	s = Inst(TVOP_DST, RDst(0), {R(1), R(2)});
	EXPECT_EQ(Expand(s).find("r8"), std::string::npos) << "no scratch without an overlap";

	s = Inst(TVOP_LIT, RDst(0), {R(1)});
	// The third channel is y to the power w, 0.25 x 0.25 = 0.0625. It must become 0 when x or y is
	// negative, as the next two checks show.
	EXPECT_EQ(Run(s, Floats(0.5f, 0.25f, 0, 2)), Floats(1, 0.5f, 0.0625f, 1));
	EXPECT_EQ(Run(s, Floats(-1, 0.5f, 0, 2)), Floats(1, 0, 0, 1));
	EXPECT_EQ(Run(s, Floats(0.5f, -0.25f, 0, 2)), Floats(1, 0.5f, 0, 1));
	// The count starts at 1 in SetUp, and each of the three Run calls expands LIT again and adds
	// one.
	EXPECT_EQ(psState->uInputPredicateRegisterCount, 4U) << "a new predicate per expansion";
}

TEST_F(Expansion, ComparisonsAndSelects)
{
	Evaluator e;
	e.mTemps[2] = Floats(1, 2, 3, 4);
	INPUT_INST s = Inst(TVOP_SLT, RDst(0), {R(1), R(2)});
	EXPECT_EQ(Run(s, Floats(0, 2, 5, -1), {}, &e), Floats(1, 0, 0, 1));
	s = Inst(TVOP_SGE, RDst(0), {R(1), R(2)});
	EXPECT_EQ(Run(s, Floats(0, 2, 5, -1), {}, &e), Floats(0, 1, 1, 0));
	e.mTemps[3] = Floats(-1, -1, -1, -1);
	s = Inst(TVOP_CND, RDst(0), {R(1), R(2), R(3)});
	// The select tests for strictly greater than 0.5, so exactly 0.5 takes the third operand, -1,
	// and 0.6 takes the second, 4.
	EXPECT_EQ(Run(s, Floats(0.75f, 0.25f, 0.5f, 0.6f), {}, &e), Floats(1, -1, -1, 4));
	s = Inst(TVOP_ABS, RDst(0), {Neg(R(1))});
	// The negation on the source has no effect on the result, since the absolute value applies to
	// the value after it.
	EXPECT_EQ(Run(s, Floats(-3, 3, 0, -0.5f)), Floats(3, 3, 0, 0.5f));
}

} // namespace
