// Sequences the front end builds for one input instruction, run on the
// interpreter against the results the conversions promise: LOGP, the 64-bit
// shifts and rotate, the top-bit scan and the upper half of a 128-bit product.
#include "interp_fixture.h"

namespace {

// Builds multi-instruction sequences by hand and compares their results with 64-bit arithmetic or
// worked values. Start must come first: it makes a new function and refills asIn and asOut, which
// the later calls use as operands. Op and Select then append to the current block in call order,
// with New supplying temporaries for intermediate values. Run executes the finished function and
// may be repeated with other inputs; its arguments follow asIn and its results follow asOut, with
// 64-bit values passed low word first.
class InterpSequenceTest : public InterpTest {
protected:
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;
	std::vector<ARG> asIn, asOut;

	void Start(ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs)
	{
		Ok([&] {
			psFunc = B.Func();
			psBlock = psFunc->sCfg.psEntry;
			asIn.clear();
			asOut.clear();
			for (ZEL_UINT32 uTemp : B.Params(psFunc, true, uInputs)) {
				asIn.push_back(Temp(uTemp));
			}
			for (ZEL_UINT32 uTemp : B.Params(psFunc, false, uOutputs)) {
				asOut.push_back(Temp(uTemp));
			}
		});
	}

	ARG New() { return Temp(B.Temp()); }

	// Appends eOpcode with the given destinations and sources.
	INST *Op(IOPCODE eOpcode, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(asDests.size()));
		// Sources not given keep what the opcode gave them.
		if (psInst->uArgumentCount < asSrcs.size()) {
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		}
		for (ZEL_UINT32 uDest = 0; uDest < asDests.size(); uDest++) {
			SetDestFromArg(psState, psInst, uDest, &asDests[uDest]);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// A select on a test against 0, as the test emitter makes it.
	INST *Select(IOPCODE eOpcode, const ARG &sDest, const ARG &sTested, TEST_TYPE eTest, const ARG &sTrue,
	             const ARG &sFalse)
	{
		// Source 2 is chosen when the comparison of sTested with 0 holds, source 3 otherwise.
		INST *psInst = Op(eOpcode, {sDest}, {sTested, Imm(0), sTrue, sFalse});
		SetInstTestType(psState, psInst, eTest);
		return psInst;
	}

	std::vector<ZEL_UINT32> Run(const std::vector<ZEL_UINT32> &auInputs)
	{
		OpRun sRun = RunFunc(psFunc, auInputs);
		EXPECT_RAN(sRun);
		std::vector<ZEL_UINT32> auOut;
		for (const InterpValue &sValue : sRun.asDests) {
			// An undefined output fails here, so stray bits cannot pass as a correct result.
			EXPECT_TRUE(sValue.bDefined);
			auOut.push_back(sValue.uBits);
		}
		return auOut;
	}

	// A 64-bit shift of (low, high) by an amount, with the shift opcode
	// ISHL, ISHR or IASR; outputs low and high.
	void BuildShift64(IOPCODE eShift)
	{
		Start(3, 2);
		Ok([&] {
			ARG sLow = asIn[0], sHigh = asIn[1], sAmount = asIn[2];
			ARG sF = New();
			// Non-zero for amounts 32 to 63, where the words change places. The 32-bit shifts must
			// use the low five bits of their count: for 40, the high word is shifted by 8.
			Op(IAND, {sF}, {sAmount, Imm(32)});
			if (eShift == ISHL) {
				ARG sM = New(), sLo = New(), sCarry = New(), sHi = New();
				// Shifting left is multiplying by 2^s, and the upper half of the low product is
				// what crosses into the high word. For 0x0123456789ABCDEF by 12, low gives
				// 0xBCDEF000 with carry 0x89A, and high gives 0x34567000 + 0x89A = 0x3456789A.
				// From 32 up, the low product becomes the high word.
				Op(ISHL, {sM}, {Imm(1), sAmount});
				Op(IUMUL32, {sLo, sCarry}, {sLow, sM});
				Op(IUMAD32, {sHi}, {sHigh, sM, sCarry});
				Select(IMOVC_I32, asOut[1], sF, TEST_TYPE_EQ, sHi, sLo);
				Select(IMOVC_I32, asOut[0], sF, TEST_TYPE_EQ, sLo, Imm(0));
				return;
			}
			ARG sR = New(), sH = New(), sL = New(), sX0 = New(), sX = New(), sLo = New(), sFill = Imm(0);
			// The high word must move left by 32 - s, done as 31 - s and then 1. At s = 0 a single
			// shift by 32 would count as 0 and mix the whole high word into the low one; two steps
			// leave 0.
			INST *psSub = Op(IUADD32, {sR}, {Imm(31), sAmount});
			SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
			Op(eShift, {sH}, {sHigh, sAmount});
			Op(ISHR, {sL}, {sLow, sAmount});
			Op(ISHL, {sX0}, {sHigh, sR});
			Op(ISHL, {sX}, {sX0, Imm(1)});
			Op(IOR, {sLo}, {sX, sL});
			// An arithmetic shift of 32 or more fills the high word with copies of the sign; a
			// logical one keeps the immediate 0.
			if (eShift == IASR) {
				sFill = New();
				Select(IMOVC_I32, sFill, sHigh, TEST_TYPE_GTE, Imm(0), Imm(0xFFFFFFFFU));
			}
			Select(IMOVC_I32, asOut[0], sF, TEST_TYPE_NEQ, sH, sLo);
			Select(IMOVC_I32, asOut[1], sF, TEST_TYPE_NEQ, sFill, sH);
		});
	}

	// The unsigned upper 64 bits of the product of (a0, a1) and (b0, b1).
	void MulHigh(const ARG &sA0, const ARG &sA1, const ARG &sB0, const ARG &sB1, ARG *psH, ARG *psLowOr)
	{
		// Long multiplication in 32-bit digits, each step adding one 32-bit word from an earlier
		// product. The sum cannot overflow 64 bits, as (2^32 - 1)^2 + (2^32 - 1) is below 2^64.
		ARG sP1Lo = New(), sP1Hi = New(), sP2Lo = New(), sP2Hi = New(), sP3Lo = New(), sP3Hi = New();
		ARG sP4Lo = New(), sP4Hi = New();
		Op(IUMUL32, {sP1Lo, sP1Hi}, {sA0, sB0});
		Op(IUMAD32, {sP2Lo, sP2Hi}, {sA0, sB1, sP1Hi});
		Op(IUMAD32, {sP3Lo, sP3Hi}, {sA1, sB0, sP2Lo});
		Op(IUMAD32, {sP4Lo, sP4Hi}, {sA1, sB1, sP2Hi});
		psH[0] = New();
		psH[1] = New();
		Op(IUADD6432, {psH[0], psH[1]}, {sP4Lo, sP4Hi, sP3Hi});
		if (psLowOr != nullptr) {
			*psLowOr = New();
			// P1Lo and P3Lo are the lower 64 bits of the product, so their OR is zero exactly when
			// that half is zero.
			Op(IOR, {*psLowOr}, {sP1Lo, sP3Lo});
		}
	}
};

TEST_F(InterpSequenceTest, LogPOfEight)
{
	Start(1, 3);
	Ok([&] {
		ARG sT = New(), sExp = New(), sUnbiased = New(), sMant = New();
		// Clearing the sign leaves just the exponent after the shift by 23: 8.0 gives 130 - 127 =
		// 3, and -0.25 gives 125 - 127 = -2. With the sign kept, -0.25 would be 256 too high.
		INST *psAbs = Op(IFMOV, {sT}, {asIn[0]});
		SetAbsoluteModifier(psState, psAbs, 0, ZEL_TRUE);
		Op(ISHR, {sExp}, {sT, Imm(23)});
		INST *psSub = Op(IIADD16, {sUnbiased}, {sExp, Imm(127)});
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
		INST *psUnpack = Op(IUNPCK, {asOut[0]}, {sUnbiased});
		// Format 3 reads the 16-bit difference as signed, so -2 converts to -2.0.
		psUnpack->u.psUnpck->eSrcFormat = 3;
		Op(IAND, {sMant}, {sT, Imm(0x7FFFFF)});
		Op(IOR, {asOut[1]}, {sMant, Imm(0x3F800000)});
		INST *psLog = Op(IFLOG, {asOut[2]}, {asIn[0]});
		SetAbsoluteModifier(psState, psLog, 0, ZEL_TRUE);
	});
	EXPECT_EQ(Run({F(8.0f)}), (std::vector<ZEL_UINT32>{F(3.0f), F(1.0f), F(3.0f)}));
	EXPECT_EQ(Run({F(-0.25f)}), (std::vector<ZEL_UINT32>{F(-2.0f), F(1.0f), F(-2.0f)}));
}

TEST_F(InterpSequenceTest, SixtyFourBitShifts)
{
	struct ShiftCase {
		IOPCODE eShift;
		ZEL_UINT64 uValue;
		ZEL_UINT32 uAmount;
		ZEL_UINT64 uExpected;
	};
	const ShiftCase asCases[] = {
		{ISHR, 0x0123456789ABCDEFULL, 40, 0x0123456789ABCDEFULL >> 40},
		{ISHR, 0x0123456789ABCDEFULL, 0, 0x0123456789ABCDEFULL},
		{ISHR, 0x0123456789ABCDEFULL, 4, 0x0123456789ABCDEFULL >> 4},
		{IASR, 0xF000000000000000ULL, 40, 0xFFFFFFFFFFF00000ULL},
		{IASR, 0xF000000000000000ULL, 32, 0xFFFFFFFFF0000000ULL},
		{ISHL, 0x0123456789ABCDEFULL, 0, 0x0123456789ABCDEFULL},
		{ISHL, 0x0123456789ABCDEFULL, 32, 0x89ABCDEF00000000ULL},
		{ISHL, 0x0123456789ABCDEFULL, 12, 0x0123456789ABCDEFULL << 12},
	};
	for (const ShiftCase &sCase : asCases) {
		// The opcode is fixed when the sequence is built, so each case needs its own function; the
		// amount is an input.
		BuildShift64(sCase.eShift);
		std::vector<ZEL_UINT32> auOut =
		    Run({static_cast<ZEL_UINT32>(sCase.uValue), static_cast<ZEL_UINT32>(sCase.uValue >> 32), sCase.uAmount});
		ASSERT_EQ(auOut.size(), 2U);
		EXPECT_EQ((static_cast<ZEL_UINT64>(auOut[1]) << 32) | auOut[0], sCase.uExpected)
		    << InterpOpcodeName(sCase.eShift) << " by " << sCase.uAmount;
	}
}

TEST_F(InterpSequenceTest, RotateAndTopBit)
{
	// ROL64: (high << s) | ((low >> r) >> 1) and the other way round, r = 31 - s.
	Start(3, 2);
	Ok([&] {
		ARG sLow = asIn[0], sHigh = asIn[1], sS = asIn[2];
		ARG sM = New(), sR = New(), sT1 = New(), sT2 = New(), sT3 = New(), sA = New();
		ARG sU1 = New(), sU2 = New(), sU3 = New(), sB = New();
		Op(IAND, {sM}, {sS, Imm(32)});
		// As in the right shift, 31 - s followed by a shift of 1 keeps a rotate by 0 from mixing
		// the words. For 32 and up the two combined words swap places.
		INST *psSub = Op(IUADD32, {sR}, {Imm(31), sS});
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
		Op(ISHL, {sT1}, {sHigh, sS});
		Op(ISHR, {sT2}, {sLow, sR});
		Op(ISHR, {sT3}, {sT2, Imm(1)});
		Op(IOR, {sA}, {sT1, sT3});
		Op(ISHL, {sU1}, {sLow, sS});
		Op(ISHR, {sU2}, {sHigh, sR});
		Op(ISHR, {sU3}, {sU2, Imm(1)});
		Op(IOR, {sB}, {sU1, sU3});
		Select(IMOVC_I32, asOut[1], sM, TEST_TYPE_NEQ, sB, sA);
		Select(IMOVC_I32, asOut[0], sM, TEST_TYPE_NEQ, sA, sB);
	});
	const ZEL_UINT64 uValue = 0x0123456789ABCDEFULL;
	for (ZEL_UINT32 uAmount : {0U, 8U, 32U, 40U}) {
		// Amount 0 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
		ZEL_UINT64 uExpected = uAmount == 0 ? uValue : (uValue << uAmount) | (uValue >> (64 - uAmount));
		std::vector<ZEL_UINT32> auOut = Run({static_cast<ZEL_UINT32>(uValue), static_cast<ZEL_UINT32>(uValue >> 32), uAmount});
		EXPECT_EQ((static_cast<ZEL_UINT64>(auOut[1]) << 32) | auOut[0], uExpected) << "by " << uAmount;
	}

	// Top bit of (low, high): high != 0 ? top(high) + 32 : top(low).
	Start(2, 1);
	Ok([&] {
		ARG sTopLow = New(), sTopHigh = New(), sPlus = New();
		Op(ILASTSETBIT, {sTopLow}, {asIn[0]});
		Op(ILASTSETBIT, {sTopHigh}, {asIn[1]});
		// For a zero high word the scan gives 0xFFFFFFFF and this sum wraps to 31, but the select
		// then takes the low word's result.
		Op(IUADD32, {sPlus}, {sTopHigh, Imm(32)});
		Select(IMOVC_U32, asOut[0], asIn[1], TEST_TYPE_NEQ, sPlus, sTopLow);
	});
	EXPECT_EQ(Run({1, 0})[0], 0U);
	EXPECT_EQ(Run({0, 1})[0], 32U);
	EXPECT_EQ(Run({0, 0})[0], 0xFFFFFFFFU);
}

TEST_F(InterpSequenceTest, UpperHalfOfTheProduct)
{
	// Unsigned: 2^63 x 4 = 2^65, upper half 2.
	Start(4, 2);
	Ok([&] {
		ARG asH[2];
		MulHigh(asIn[0], asIn[1], asIn[2], asIn[3], asH, nullptr);
		Op(IMOV, {asOut[0]}, {asH[0]});
		Op(IMOV, {asOut[1]}, {asH[1]});
	});
	EXPECT_EQ(Run({0, 0x80000000U, 4, 0}), (std::vector<ZEL_UINT32>{2, 0}));
	EXPECT_EQ(Run({0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU}),
	          (std::vector<ZEL_UINT32>{0xFFFFFFFEU, 0xFFFFFFFFU}));

	// Signed: the magnitudes by 64-bit absolute values (IADD64 with the
	// absolute modifier on the high word), the negated upper half by
	// ISADD6432 with both operands negated.
	Start(4, 2);
	Ok([&] {
		ARG asAbsA[2] = {New(), New()}, asAbsB[2] = {New(), New()};
		INST *psAbs = Op(IADD64, {asAbsA[0], asAbsA[1]}, {asIn[0], asIn[1], Imm(0), Imm(0)});
		SetAbsoluteModifier(psState, psAbs, 1, ZEL_TRUE);
		psAbs = Op(IADD64, {asAbsB[0], asAbsB[1]}, {asIn[2], asIn[3], Imm(0), Imm(0)});
		SetAbsoluteModifier(psState, psAbs, 1, ZEL_TRUE);
		ARG sSign = New();
		// The top bit is set when the operands' signs differ, so a test for at least 0 keeps the
		// unnegated half.
		Op(IXOR, {sSign}, {asIn[1], asIn[3]});
		ARG asH[2], sLowOr;
		MulHigh(asAbsA[0], asAbsA[1], asAbsB[0], asAbsB[1], asH, &sLowOr);
		ARG sN = New(), asM[2] = {New(), New()};
		// Negating a 128-bit value gives an upper half of -H - 1 when the lower half is non-zero
		// and -H when it is zero; sN is that extra 1.
		Select(IMOVC_U32, sN, sLowOr, TEST_TYPE_NEQ, Imm(1), Imm(0));
		INST *psNeg = Op(ISADD6432, {asM[0], asM[1]}, {asH[0], asH[1], sN});
		SetNegateModifier(psState, psNeg, 1, ZEL_TRUE);
		SetNegateModifier(psState, psNeg, 2, ZEL_TRUE);
		Select(IMOVC_I32, asOut[0], sSign, TEST_TYPE_GTE, asH[0], asM[0]);
		Select(IMOVC_I32, asOut[1], sSign, TEST_TYPE_GTE, asH[1], asM[1]);
	});
	// -1 x 1: the magnitude product 1 has a non-zero low half, so the
	// negated upper half is -1.
	EXPECT_EQ(Run({0xFFFFFFFFU, 0xFFFFFFFFU, 1, 0}), (std::vector<ZEL_UINT32>{0xFFFFFFFFU, 0xFFFFFFFFU}));
	// -2^63 x 4 = -2^65, upper half -2.
	EXPECT_EQ(Run({0, 0x80000000U, 4, 0}), (std::vector<ZEL_UINT32>{0xFFFFFFFEU, 0xFFFFFFFFU}));
}

} // namespace
