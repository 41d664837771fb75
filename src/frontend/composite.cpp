/*
 * Rewrites one input instruction at a time into simpler ones and appends them to the list carried
 * by the EXPANDER. ExpandCompositeInputInst switches on the opcode: small cases are built in
 * place, larger ones go to an Expand function, and opcodes without a case are copied. Intermediate
 * values go to fresh temporaries from NewTemps or to the spare temporary the caller passes. Writes
 * to the program's own destination carry the original predicate, while helper steps may run
 * without it because their results are read by the expansion alone. NewTemps raises the state's
 * temporary count, so code that sizes registers from that count has to run after expansion.
 */
#include "frontend/composite.h"

#include <cstring>

// Float constants are written as IEEE single-precision bit patterns because Imm stores an
// operand's value in the integer field uNum.
#define ZOR_F_ONE 0x3F800000U
#define ZOR_F_HALF 0x3F000000U
#define ZOR_F_BELOW_HALF 0x3EFFFFFFU
#define ZOR_F_128 0x43000000U
#define ZOR_F_MINUS_128 0xC3000000U
// The low 28 bits of a predicate word hold the register number; ScanInputRegisters masks with
// 0x0FFFFFFF to get it back. Mode 5 becomes 0x50000000, and a mode must stay below 8 to leave bit
// 31 to ZOR_PRED_NEGATE.
#define ZOR_PRED_MODE(m) ((m) << 28)
#define ZOR_PRED_NEGATE 0x80000000U
// Compare operators of SETP: greater, not equal, less or equal.
#define ZOR_COMPOP_GT 1U
#define ZOR_COMPOP_NE 5U
#define ZOR_COMPOP_LE 6U

namespace {

// Appends the instructions of one expansion.
struct EXPANDER {
	ZOR_STATE *psState;
	INPUT_INST_LIST *psList;
	// Gives generated instructions their source position, AddPred its predicate and Copy its
	// operands. It belongs to the caller's list and isn't changed.
	const INPUT_INST *psOrig;
	// The composite instruction's destination format, with U8 read as C10 where asked.
	ZEL_UINT32 eFormat;
};

// Operands start from zeroed memory so that modifier and index fields a builder doesn't set hold 0
// rather than stack contents. As a destination, an empty register has a write mask of 0.
INPUT_REGISTER EmptyReg()
{
	INPUT_REGISTER sReg;
	std::memset(&sReg, 0, sizeof(sReg));
	return sReg;
}

// A temporary source with the identity swizzle.
INPUT_REGISTER Temp(ZEL_UINT32 uNum, ZEL_UINT32 eFormat)
{
	INPUT_REGISTER sReg = EmptyReg();
	sReg.uNum = uNum;
	sReg.eType = TVREG_TYPE_TEMP;
	sReg.eFormat = eFormat;
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	return sReg;
}

// Destinations carry a write mask where sources carry a swizzle: bit value 1 stands for x, 2 for
// y, 4 for z and 8 for w.
INPUT_REGISTER TempDest(ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uMask)
{
	INPUT_REGISTER sReg = EmptyReg();
	sReg.uNum = uNum;
	sReg.eType = TVREG_TYPE_TEMP;
	sReg.eFormat = eFormat;
	sReg.u.byMask = static_cast<ZEL_UINT8>(uMask);
	return sReg;
}

// uNum picks an entry of the fixed constants, not a value. The expansions below use entry 0 as
// 0.0, entry 1 as 1.0 and entry 2 as 0.5.
INPUT_REGISTER Fixed(ZEL_UINT32 uNum)
{
	INPUT_REGISTER sReg = EmptyReg();
	sReg.uNum = uNum;
	sReg.eType = TVREG_TYPE_FIXEDCONST;
	sReg.eFormat = TV_REGFORMAT_F32;
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	return sReg;
}

// uValue is the raw bits and eFormat says how to read them, so a float one is ZOR_F_ONE with F32
// while an integer one is plain 1 with an integer format.
INPUT_REGISTER Imm(ZEL_UINT32 uValue, ZEL_UINT32 eFormat)
{
	INPUT_REGISTER sReg = EmptyReg();
	sReg.uNum = uValue;
	sReg.eType = TVREG_TYPE_IMMEDIATE;
	sReg.eFormat = eFormat;
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	return sReg;
}

// SETP takes its compare operator as the middle source, between the two values compared, so the
// operator needs an operand of its own.
INPUT_REGISTER CompOp(ZEL_UINT32 uOp)
{
	INPUT_REGISTER sReg = EmptyReg();
	sReg.uNum = uOp;
	sReg.eType = TVREG_TYPE_COMPOP;
	return sReg;
}

// A swizzle packs 3-bit selectors with x lowest, so channel 2 sits at bits 6 to 8. Selector values
// 0 to 3 name the channels x to w.
ZEL_UINT32 Selector(const INPUT_REGISTER &sReg, ZEL_UINT32 uChan)
{
	return (sReg.u.uSwiz >> (3U * uChan)) & 7U;
}

// sReg read through a further swizzle: channel i takes the selector of channel auChan[i].
INPUT_REGISTER Compose(INPUT_REGISTER sReg, ZEL_UINT32 uX, ZEL_UINT32 uY, ZEL_UINT32 uZ, ZEL_UINT32 uW)
{
	// With an identity swizzle and the order 2, 0, 1, 3 the result reads zxyw: 2 | 0 << 3 | 1 << 6
	// | 3 << 9 = 1602. Selectors are looked up in the existing swizzle, so one the program applied
	// still counts.
	ZEL_UINT32 auChan[4] = {uX, uY, uZ, uW};
	ZEL_UINT32 uSwiz = 0;
	for (ZEL_UINT32 i = 0; i < 4; i++) {
		uSwiz |= Selector(sReg, auChan[i]) << (3U * i);
	}
	sReg.u.uSwiz = static_cast<ZEL_UINT16>(uSwiz);
	return sReg;
}

// Makes a scalar operand: whichever channel an instruction writes, it reads the component that
// uChan selects through the source's own swizzle.
INPUT_REGISTER Replicate(const INPUT_REGISTER &sReg, ZEL_UINT32 uChan)
{
	return Compose(sReg, uChan, uChan, uChan, uChan);
}

// The sign flag is toggled rather than set, so negating an operand the program already negated
// gives back the plain value.
INPUT_REGISTER Negated(INPUT_REGISTER sReg)
{
	sReg.byMod = static_cast<ZEL_UINT8>(sReg.byMod ^ TVREG_SOURCE_NEGATE);
	return sReg;
}

// The negate flag has to be cleared as well, or a negated source would give -|x| instead of |x|.
INPUT_REGISTER Absolute(INPUT_REGISTER sReg)
{
	sReg.byMod = static_cast<ZEL_UINT8>((sReg.byMod | TVREG_SOURCE_ABS) & ~TVREG_SOURCE_NEGATE);
	return sReg;
}

INPUT_REGISTER WithFormat(INPUT_REGISTER sReg, ZEL_UINT32 eFormat)
{
	sReg.eFormat = eFormat;
	return sReg;
}

INPUT_REGISTER WithMask(INPUT_REGISTER sReg, ZEL_UINT32 uMask)
{
	sReg.u.byMask = static_cast<ZEL_UINT8>(uMask);
	return sReg;
}

// Returns the first of uCount consecutive numbers; numbers are not handed back or reused. They lie
// above uMappedInputTempLimit, which is how RecordInputRegisterMapping tells them from the
// program's own temporaries.
ZEL_UINT32 NewTemps(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uFirst = psState->uInputTempRegisterCount;
	// Subtracting from the limit avoids an addition that could wrap. The count therefore stays at
	// or below 0x7FFFFFFF.
	if (uFirst > 0x7FFFFFFFU - uCount) {
		ZOR_USER_ERROR(TV_ERR_TOO_MANY_INSTS, "Too many input instructions.");
	}
	psState->uInputTempRegisterCount += uCount;
	return uFirst;
}

// Operands are copied by value, so callers can pass locals and change them afterwards. Unless a
// predicate is given the instruction runs unconditionally, which suits writes to temporaries but
// not to the program's destination.
INPUT_INST *Add(EXPANDER *psExp, ZEL_INT32 eOpCode, const INPUT_REGISTER &sDest, const INPUT_REGISTER *psSrc0,
                const INPUT_REGISTER *psSrc1 = nullptr, const INPUT_REGISTER *psSrc2 = nullptr,
                const INPUT_REGISTER *psSrc3 = nullptr, ZEL_UINT32 uPredicate = TV_PRED_NONE)
{
	INPUT_INST *psInst = NewExpandedInputInst(psExp->psState, psExp->psList, psExp->psOrig);
	psInst->eOpCode = eOpCode;
	psInst->sDest = sDest;
	const INPUT_REGISTER *apsSrcs[4] = {psSrc0, psSrc1, psSrc2, psSrc3};
	for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
		// A null source leaves its slot zeroed, as NewExpandedInputInst made it.
		if (apsSrcs[uSrc] != nullptr) {
			psInst->asSrc[uSrc] = *apsSrcs[uSrc];
		}
	}
	psInst->uPredicate = uPredicate;
	return psInst;
}

// As Add, under the composite instruction's predicate.
INPUT_INST *AddPred(EXPANDER *psExp, ZEL_INT32 eOpCode, const INPUT_REGISTER &sDest, const INPUT_REGISTER *psSrc0,
                    const INPUT_REGISTER *psSrc1 = nullptr, const INPUT_REGISTER *psSrc2 = nullptr,
                    const INPUT_REGISTER *psSrc3 = nullptr)
{
	return Add(psExp, eOpCode, sDest, psSrc0, psSrc1, psSrc2, psSrc3, psExp->psOrig->uPredicate);
}

// Appends a duplicate that keeps opcode, operands and predicate. Callers then patch the duplicate,
// since the original is const.
INPUT_INST *Copy(EXPANDER *psExp)
{
	INPUT_INST *psInst = NewExpandedInputInst(psExp->psState, psExp->psList, psExp->psOrig);
	CopyInputInst(psExp->psState, psInst, psExp->psOrig);
	return psInst;
}

// Chooses between the integer and float forms of MUL and DIV. TV_REGFORMAT_U8 isn't listed, so it
// takes the float path.
ZEL_BOOL IsIntegerArithFormat(ZEL_UINT32 eFormat)
{
	switch (eFormat) {
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Gives the format for a partial result: a U8 destination gets C10 temporaries, while the final
// instruction still writes in U8.
ZEL_UINT32 NotU8(ZEL_UINT32 eFormat)
{
	return eFormat == TV_REGFORMAT_U8 ? TV_REGFORMAT_C10 : eFormat;
}

// trunc(x) = x < 0 ? -floor(|x|) : floor(|x|), the sign read as an integer.
void ExpandTruncate(EXPANDER *psExp, const INPUT_REGISTER &sDest, const INPUT_REGISTER &sSrc, ZEL_UINT32 uPredicate)
{
	ZEL_UINT32 eTF = NotU8(sDest.eFormat);
	ZEL_UINT32 uMask = sDest.u.byMask;
	ZEL_UINT32 uR = NewTemps(psExp->psState, 3);
	// Flooring the magnitude rounds towards zero for both signs: -2.7 gives floor(2.7) = 2 and
	// then -2, where flooring -2.7 directly would give -3.
	INPUT_REGISTER sAbsSrc = Absolute(sSrc);
	Add(psExp, TVOP_FLR, TempDest(uR, eTF, uMask), &sAbsSrc);
	// The move applies the source's modifiers as float modifiers. Testing sSrc directly as an
	// integer would apply a negate to the bits as a whole number instead.
	Add(psExp, TVOP_MOV, TempDest(uR + 2, eTF, uMask), &sSrc);
	INPUT_REGISTER sR2 = Temp(uR + 2, TV_REGFORMAT_I32);
	INPUT_REGISTER sZeroI = Imm(0, TV_REGFORMAT_I32);
	Add(psExp, TVOP_SETBLT, TempDest(uR + 1, TV_REGFORMAT_I32, uMask), &sR2, &sZeroI);
	INPUT_REGISTER sR1 = Temp(uR + 1, TV_REGFORMAT_I32);
	INPUT_REGISTER sR = Temp(uR, eTF);
	INPUT_REGISTER sNegR = Negated(sR);
	// MOVCBIT takes its second source where the first is nonzero and its third where it is zero.
	// The predicate is needed on this step alone, as the earlier ones write temporaries of this
	// call.
	Add(psExp, TVOP_MOVCBIT, sDest, &sR1, &sNegR, &sR, nullptr, uPredicate);
}

// Each written channel is a dot product of source 0 with one row of the matrix, whose rows sit in
// consecutive registers starting at source 1. A row whose channel is masked off emits nothing.
void ExpandMatrix(EXPANDER *psExp, ZEL_UINT32 uRows, ZEL_INT32 eDotOp)
{
	const INPUT_INST *psOrig = psExp->psOrig;
	for (ZEL_UINT32 uRow = 0; uRow < uRows; uRow++) {
		if ((psOrig->sDest.u.byMask & (1U << uRow)) == 0) {
			continue;
		}
		INPUT_REGISTER sRowSrc = psOrig->asSrc[1];
		// Constant matrices near the end of the first 256 registers wrap; temporaries never do.
		if (sRowSrc.eType != TVREG_TYPE_TEMP && sRowSrc.uNum < 256U) {
			// A matrix at constant 254 takes its rows from 254, 255, 0 and 1. Registers numbered
			// 256 and up take the other branch and count on without wrapping.
			sRowSrc.uNum = (sRowSrc.uNum + uRow) % 256U;
		} else {
			sRowSrc.uNum += uRow;
		}
		AddPred(psExp, eDotOp, WithMask(psOrig->sDest, 1U << uRow), &psOrig->asSrc[0], &sRowSrc);
	}
}

// Round half to even of the scalar sX (channel x) into channel x of uQ.
void ExpandRoundHalfEven(EXPANDER *psExp, const INPUT_REGISTER &sX, ZEL_UINT32 uQ)
{
	// Works on |x| and leaves a non-negative magnitude in uQ; ExpandRound puts the sign back. With
	// n = floor(|x|), uR + 1 holds n, uR + 2 the fraction and uR + 3 holds n + 1, and the last
	// step picks n or n + 1.
	ZOR_STATE *psState = psExp->psState;
	ZEL_UINT32 eF = psExp->eFormat;
	ZEL_UINT32 uR = NewTemps(psState, 8);
	auto T = [&](ZEL_UINT32 uIdx) { return Replicate(Temp(uR + uIdx, eF), 0); };
	auto D = [&](ZEL_UINT32 uIdx) { return TempDest(uR + uIdx, eF, 1); };
	INPUT_REGISTER sOne = Imm(ZOR_F_ONE, TV_REGFORMAT_F32);
	INPUT_REGISTER sHalf = Imm(ZOR_F_HALF, TV_REGFORMAT_F32);
	INPUT_REGISTER sR = T(0);
	INPUT_REGISTER sAbsR = Absolute(sR);
	Add(psExp, TVOP_MOV, D(0), &sX);
	Add(psExp, TVOP_FLR, D(1), &sAbsR);
	Add(psExp, TVOP_FRC, D(2), &sAbsR);
	INPUT_REGISTER sR1 = T(1);
	INPUT_REGISTER sR2 = T(2);
	Add(psExp, TVOP_ADD, D(3), &sR1, &sOne);
	// Halving n exposes its parity: the fraction of n / 2 is 0 for an even n and 0.5 for an odd
	// one.
	Add(psExp, TVOP_MUL, D(4), &sR1, &sHalf);
	INPUT_REGISTER sR4 = T(4);
	Add(psExp, TVOP_FRC, D(5), &sR4);
	Add(psExp, TVOP_SETBEQ, D(6), &sR2, &sHalf);
	INPUT_REGISTER sR6 = T(6);
	INPUT_REGISTER sR5 = T(5);
	// On a tie the parity fraction replaces the real one, so the single test below settles ties
	// too. For 2.5, n = 2 gives 0, which is below 0.5, and the result is 2. For 3.5, n = 3 gives
	// 0.5, which is not, and the result is 4.
	Add(psExp, TVOP_MOVCBIT, D(2), &sR6, &sR5, &sR2);
	Add(psExp, TVOP_SETBLT, D(7), &sR2, &sHalf);
	INPUT_REGISTER sR7 = T(7);
	INPUT_REGISTER sR3 = T(3);
	Add(psExp, TVOP_MOVCBIT, TempDest(uQ, eF, 1), &sR7, &sR1, &sR3);
}

void ExpandRound(EXPANDER *psExp, ZEL_BOOL bHalfEven)
{
	ZOR_STATE *psState = psExp->psState;
	const INPUT_INST *psOrig = psExp->psOrig;
	ZEL_UINT32 eF = psExp->eFormat;
	// Channel results gather in uA and reach the destination in one move at the end. Writing them
	// directly would change a source that shares the destination's register before later channels
	// had read it.
	ZEL_UINT32 uA = NewTemps(psState, 1);
	INPUT_REGISTER sZeroI = Imm(0, TV_REGFORMAT_I32);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((psOrig->sDest.u.byMask & (1U << uChan)) == 0) {
			continue;
		}
		ZEL_UINT32 uX = NewTemps(psState, 1);
		INPUT_REGISTER sSrc = Replicate(psOrig->asSrc[0], uChan);
		Add(psExp, TVOP_MOV, TempDest(uX, eF, 1), &sSrc);
		ZEL_UINT32 uQ = NewTemps(psState, 3);
		INPUT_REGISTER sX = Replicate(Temp(uX, eF), 0);
		INPUT_REGISTER sXAsInt = WithFormat(sX, TV_REGFORMAT_I32);
		// Keeps whether x has a clear sign bit, tested on the integer view, because the rounding
		// below works on the magnitude and loses the sign.
		Add(psExp, TVOP_SETBGE, TempDest(uQ + 2, TV_REGFORMAT_I32, 1), &sXAsInt, &sZeroI);
		if (bHalfEven) {
			ExpandRoundHalfEven(psExp, sX, uQ);
		} else {
			ZEL_UINT32 uC = NewTemps(psState, 1);
			INPUT_REGISTER sAbsX = Absolute(sX);
			// Adding exactly 0.5 would go wrong just below a half: 0.49999997 + 0.5 rounds to 1.0
			// in F32 and floors to 1. With the next lower constant that input sums to 0.99999994
			// and floors to 0, while 0.5 itself still rounds up to 1.0 and gives 1.
			INPUT_REGISTER sBelowHalf = Imm(ZOR_F_BELOW_HALF, TV_REGFORMAT_F32);
			Add(psExp, TVOP_ADD, TempDest(uC, eF, 1), &sAbsX, &sBelowHalf);
			INPUT_REGISTER sC = Replicate(Temp(uC, eF), 0);
			Add(psExp, TVOP_FLR, TempDest(uQ, eF, 1), &sC);
		}
		INPUT_REGISTER sQ = Replicate(Temp(uQ, eF), 0);
		INPUT_REGISTER sNegQ = Negated(sQ);
		Add(psExp, TVOP_MOV, TempDest(uQ + 1, eF, 1), &sNegQ);
		INPUT_REGISTER sQ2 = Replicate(Temp(uQ + 2, TV_REGFORMAT_I32), 0);
		INPUT_REGISTER sQ1 = Replicate(Temp(uQ + 1, eF), 0);
		// For x = -2.5 without bHalfEven the magnitude is 3 and the sign test fails, so the
		// negated copy, -3, is taken.
		Add(psExp, TVOP_MOVCBIT, TempDest(uA, eF, 1U << uChan), &sQ2, &sQ, &sQ1);
	}
	INPUT_REGISTER sA = Temp(uA, eF);
	AddPred(psExp, TVOP_MOV, psOrig->sDest, &sA);
}

// Writes one channel per instruction straight to the destination, which matters when a source
// shares that register. Channels whose old value is still needed go to uScratch first.
void ExpandDst(EXPANDER *psExp, ZEL_UINT32 uScratch)
{
	const INPUT_INST *psOrig = psExp->psOrig;
	const INPUT_REGISTER &sDest = psOrig->sDest;
	const INPUT_REGISTER &sSrc0 = psOrig->asSrc[0];
	const INPUT_REGISTER &sSrc1 = psOrig->asSrc[1];
	ZEL_UINT32 uMask = sDest.u.byMask;
	ZEL_BOOL bSrc0IsDest = (sSrc0.eType == sDest.eType && sSrc0.uNum == sDest.uNum) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSrc1IsDest = (sSrc1.eType == sDest.eType && sSrc1.uNum == sDest.uNum) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uRedirected = 0;
	INPUT_REGISTER sOne = Fixed(1);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask & (1U << uChan)) == 0) {
			continue;
		}
		// A later channel that reads this one from the destination must see the old value.
		ZEL_BOOL bRedirect = ZEL_FALSE;
		for (ZEL_UINT32 uLater = uChan + 1; uLater < 4; uLater++) {
			if ((uMask & (1U << uLater)) == 0) {
				continue;
			}
			// Source 0 feeds the y and z results and source 1 feeds y and w, hence these channel
			// tests. If source 0 is the destination read as xxxx, y needs the old x, so the new x
			// is held back. With an identity swizzle nothing has to be.
			if (bSrc0IsDest && (uLater == 1 || uLater == 2) && Selector(sSrc0, uLater) == uChan) {
				bRedirect = ZEL_TRUE;
			}
			if (bSrc1IsDest && (uLater == 1 || uLater == 3) && Selector(sSrc1, uLater) == uChan) {
				bRedirect = ZEL_TRUE;
			}
		}
		INPUT_REGISTER sChanDest =
		    bRedirect ? TempDest(uScratch, psExp->eFormat, 1U << uChan) : WithMask(sDest, 1U << uChan);
		uRedirected |= bRedirect ? (1U << uChan) : 0U;
		// The result is (1, src0.y * src1.y, src0.z, src1.w); the write mask picks the matching
		// components, so the sources need no extra swizzle.
		switch (uChan) {
		case 0:
			AddPred(psExp, TVOP_MOV, sChanDest, &sOne);
			break;
		case 1:
			AddPred(psExp, TVOP_MUL, sChanDest, &sSrc0, &sSrc1);
			break;
		case 2:
			AddPred(psExp, TVOP_MOV, sChanDest, &sSrc0);
			break;
		default:
			AddPred(psExp, TVOP_MOV, sChanDest, &sSrc1);
			break;
		}
	}
	if (uRedirected != 0) {
		INPUT_REGISTER sScratch = Temp(uScratch, psExp->eFormat);
		// Has to follow the last read of the sources. The mask covers just the channels held back,
		// since the others were not written to the scratch register.
		AddPred(psExp, TVOP_MOV, WithMask(sDest, uRedirected), &sScratch);
	}
}

// Builds the lighting result in uT: x and w are 1, y is max(src.x, 0), and z is src.y raised to
// src.w when the tests on x and y pass. The bOpenGL form differs in z alone, where an exponent of
// 0 gives 1 even if src.y isn't positive.
void ExpandLit(EXPANDER *psExp, ZEL_BOOL bOpenGL)
{
	ZOR_STATE *psState = psExp->psState;
	const INPUT_INST *psOrig = psExp->psOrig;
	const INPUT_REGISTER &sSrc0 = psOrig->asSrc[0];
	ZEL_UINT32 eF = psExp->eFormat;
	ZEL_UINT32 uT = NewTemps(psState, 1);
	ZEL_UINT32 uV = NewTemps(psState, 1);
	ZEL_UINT32 uE = NewTemps(psState, 1);
	ZEL_UINT32 uG = NewTemps(psState, 1);
	ZEL_UINT32 uM = NewTemps(psState, 1);
	// Claims a predicate register past those the scan counted. Its x channel gates the steps
	// below; its y channel is used by the OpenGL form.
	ZEL_UINT32 uP = psState->uInputPredicateRegisterCount++;
	ZEL_UINT32 uIfPX = ZOR_PRED_MODE(4U) | uP;
	ZEL_UINT32 uIfNotPX = uIfPX | ZOR_PRED_NEGATE;
	ZEL_UINT32 uIfPY = ZOR_PRED_MODE(5U) | uP;
	INPUT_REGISTER sPX = EmptyReg();
	sPX.uNum = uP;
	sPX.eType = TVREG_TYPE_PREDICATE;
	sPX.u.byMask = 1;
	INPUT_REGISTER sPY = sPX;
	sPY.u.byMask = 2;

	INPUT_REGISTER sOne = Imm(ZOR_F_ONE, TV_REGFORMAT_F32);
	INPUT_REGISTER sZero = Imm(0, TV_REGFORMAT_F32);
	INPUT_REGISTER sZeroF = Imm(0, eF);
	INPUT_REGISTER sGt = CompOp(ZOR_COMPOP_GT);
	INPUT_REGISTER sNe = CompOp(ZOR_COMPOP_NE);
	INPUT_REGISTER sLe = CompOp(ZOR_COMPOP_LE);
	INPUT_REGISTER sSrcX = Replicate(sSrc0, 0);
	INPUT_REGISTER sSrcY = Replicate(sSrc0, 1);
	INPUT_REGISTER sSrcW = Replicate(sSrc0, 3);

	Add(psExp, TVOP_MOV, TempDest(uT, eF, 1), &sOne);
	Add(psExp, TVOP_MOV, TempDest(uT, eF, 8), &sOne);
	// The mask in sPX limits the compare to channel x, although source 0 is passed with its whole
	// swizzle.
	Add(psExp, TVOP_SETP, sPX, &sSrc0, &sGt, &sZeroF);
	Add(psExp, TVOP_MOV, TempDest(uT, eF, 2), &sSrcX, nullptr, nullptr, nullptr, uIfPX);
	Add(psExp, TVOP_MOV, TempDest(uT, eF, 2), &sZero, nullptr, nullptr, nullptr, uIfNotPX);
	if (bOpenGL) {
		// Presets z to 1 for src.x > 0 and to 0 otherwise, before the x predicate is narrowed.
		// When src.w is 0 the steps below are skipped and the preset stands.
		Add(psExp, TVOP_MOV, TempDest(uT, eF, 4), &sZero, nullptr, nullptr, nullptr, uIfNotPX);
		Add(psExp, TVOP_MOV, TempDest(uT, eF, 4), &sOne, nullptr, nullptr, nullptr, uIfPX);
		Add(psExp, TVOP_SETP, sPX, &sSrcW, &sNe, &sZeroF, nullptr, uIfPX);
		// 0 != 0 is false, so this clears the y predicate unconditionally. The next SETP is
		// skipped when the x predicate is false and would then leave the y channel unset.
		Add(psExp, TVOP_SETP, sPY, &sZeroF, &sNe, &sZeroF);
		Add(psExp, TVOP_SETP, sPY, &sSrcY, &sLe, &sZeroF, nullptr, uIfPX);
	}
	// Being gated by the predicate it writes, this can turn the x channel off but not on, so
	// afterwards it stands for the earlier tests and this one together.
	Add(psExp, TVOP_SETP, sPX, &sSrcY, &sGt, &sZeroF, nullptr, uIfPX);
	INPUT_REGISTER sMinus128 = Imm(ZOR_F_MINUS_128, TV_REGFORMAT_F32);
	INPUT_REGISTER s128 = Imm(ZOR_F_128, TV_REGFORMAT_F32);
	// The power is computed as exp(w * log(y)) with w clamped to -128..128. For y = 0.5 and w = 2
	// this gives 0.25; w = 200 is treated as 128.
	Add(psExp, TVOP_MAX, TempDest(uV, eF, 1), &sSrcW, &sMinus128, nullptr, nullptr, uIfPX);
	INPUT_REGISTER sV = Replicate(Temp(uV, eF), 0);
	Add(psExp, TVOP_MIN, TempDest(uE, eF, 1), &sV, &s128, nullptr, nullptr, uIfPX);
	Add(psExp, TVOP_LOG, TempDest(uG, eF, 1), &sSrcY, nullptr, nullptr, nullptr, uIfPX);
	INPUT_REGISTER sE = Replicate(Temp(uE, eF), 0);
	INPUT_REGISTER sG = Replicate(Temp(uG, eF), 0);
	Add(psExp, TVOP_MUL, TempDest(uM, eF, 1), &sE, &sG, nullptr, nullptr, uIfPX);
	INPUT_REGISTER sM = Replicate(Temp(uM, eF), 0);
	Add(psExp, TVOP_EXP, TempDest(uT, eF, 4), &sM, nullptr, nullptr, nullptr, uIfPX);
	// Without bOpenGL, z becomes 0 as soon as one test failed. With it, z is cleared here for
	// src.x > 0, src.w != 0 and src.y <= 0; other failures keep their preset value.
	Add(psExp, TVOP_MOV, TempDest(uT, eF, 4), &sZero, nullptr, nullptr, nullptr, bOpenGL ? uIfPY : uIfNotPX);
	INPUT_REGISTER sT = Temp(uT, eF);
	// An instruction holds one predicate and the steps above spend it on uP, so the composite's
	// own predicate can be honoured only by this last move.
	AddPred(psExp, TVOP_MOV, psOrig->sDest, &sT);
}

void ExpandBitFieldExtract(EXPANDER *psExp)
{
	ZOR_STATE *psState = psExp->psState;
	const INPUT_INST *psOrig = psExp->psOrig;
	const INPUT_REGISTER &sWidth = psOrig->asSrc[0];
	const INPUT_REGISTER &sOffset = psOrig->asSrc[1];
	// Immediate width and offset pass through unexpanded unless they add up to exactly 32. The
	// 64-bit sum keeps large immediates from wrapping onto 32, as 0xFFFFFFFF + 33 would in 32
	// bits.
	if (sWidth.eType == TVREG_TYPE_IMMEDIATE && sOffset.eType == TVREG_TYPE_IMMEDIATE &&
	    static_cast<ZEL_UINT64>(sWidth.uNum) + sOffset.uNum != 32U) {
		Copy(psExp);
		return;
	}
	// The right shift decides what fills the upper bits: SHR brings in zeros, ASR repeats the top
	// bit of the field.
	ZEL_INT32 eShift = psOrig->eOpCode == TVOP_UBFE_GLSL ? TVOP_SHR : TVOP_ASR;
	ZEL_UINT32 eF = psExp->eFormat;
	ZEL_UINT32 uMask = psOrig->sDest.u.byMask;
	ZEL_UINT32 uW = NewTemps(psState, 1);
	ZEL_UINT32 uO = NewTemps(psState, 1);
	// Width and offset are copied before any destination channel is written, so they keep their
	// values if the destination shares a register with them.
	Add(psExp, TVOP_MOV, TempDest(uW, sWidth.eFormat, uMask), &sWidth);
	Add(psExp, TVOP_MOV, TempDest(uO, sOffset.eFormat, uMask), &sOffset);
	INPUT_REGISTER s32 = Imm(32, TV_REGFORMAT_U32);
	INPUT_REGISTER sNone = EmptyReg();
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask & (1U << uChan)) == 0) {
			continue;
		}
		INPUT_REGISTER sW = Replicate(Temp(uW, sWidth.eFormat), uChan);
		INPUT_REGISTER sO = Replicate(Temp(uO, sOffset.eFormat), uChan);
		INPUT_REGISTER sValue = Replicate(psOrig->asSrc[2], uChan);
		INPUT_REGISTER sChanDest = WithMask(psOrig->sDest, 1U << uChan);
		// A width of 0 must give 0. It is split off here because the path below would otherwise
		// ask for a right shift by 32 - 0 = 32.
		Add(psExp, TVOP_IFNZBIT, sNone, &sW);
		ZEL_UINT32 uD = NewTemps(psState, 1);
		Add(psExp, TVOP_ADD, TempDest(uD, TV_REGFORMAT_U32, 1), &sW, &sO);
		INPUT_REGISTER sD = Replicate(Temp(uD, TV_REGFORMAT_U32), 0);
		ZEL_UINT32 uE = NewTemps(psState, 1);
		Add(psExp, TVOP_SETBLT, TempDest(uE, TV_REGFORMAT_U32, 1), &sD, &s32);
		INPUT_REGISTER sE = Replicate(Temp(uE, TV_REGFORMAT_U32), 0);
		Add(psExp, TVOP_IFNZBIT, sNone, &sE);
		ZEL_UINT32 uK = NewTemps(psState, 1);
		INPUT_REGISTER sNegD = Negated(sD);
		Add(psExp, TVOP_ADD, TempDest(uK, TV_REGFORMAT_U32, 1), &sNegD, &s32);
		INPUT_REGISTER sK = Replicate(Temp(uK, TV_REGFORMAT_U32), 0);
		ZEL_UINT32 uL = NewTemps(psState, 1);
		// Shifts the field up against bit 31 and then down to bit 0. Width 8 at offset 4 gives a
		// sum of 12, so the value goes left by 20 and right by 24.
		Add(psExp, TVOP_SHL, TempDest(uL, eF, 1), &sValue, &sK);
		ZEL_UINT32 uN = NewTemps(psState, 1);
		INPUT_REGISTER sNegW = Negated(sW);
		Add(psExp, TVOP_ADD, TempDest(uN, TV_REGFORMAT_U32, 1), &sNegW, &s32);
		INPUT_REGISTER sL = Replicate(Temp(uL, eF), 0);
		INPUT_REGISTER sN = Replicate(Temp(uN, TV_REGFORMAT_U32), 0);
		AddPred(psExp, eShift, sChanDest, &sL, &sN);
		Add(psExp, TVOP_ELSE, sNone, nullptr);
		// The field reaches the top bit, so one right shift is enough: width 8 at offset 24 is
		// value >> 24.
		AddPred(psExp, eShift, sChanDest, &sValue, &sO);
		Add(psExp, TVOP_ENDIF, sNone, nullptr);
		Add(psExp, TVOP_ELSE, sNone, nullptr);
		INPUT_REGISTER sZero = Imm(0, TV_REGFORMAT_F32);
		AddPred(psExp, TVOP_MOV, sChanDest, &sZero);
		Add(psExp, TVOP_ENDIF, sNone, nullptr);
	}
}

// Computes (insert << offset & mask) | (base & ~mask), with insert in source 2 and base in source
// 3. The destination is written by the last instruction alone, so it may share a register with a
// source.
void ExpandBitFieldInsert(EXPANDER *psExp)
{
	ZOR_STATE *psState = psExp->psState;
	const INPUT_INST *psOrig = psExp->psOrig;
	ZEL_UINT32 eF = psExp->eFormat;
	ZEL_UINT32 uMask = psOrig->sDest.u.byMask;
	const INPUT_REGISTER &sWidth = psOrig->asSrc[0];
	const INPUT_REGISTER &sOffset = psOrig->asSrc[1];
	ZEL_UINT32 uW = NewTemps(psState, 1);
	ZEL_UINT32 uO = NewTemps(psState, 1);
	Add(psExp, TVOP_MOV, TempDest(uW, sWidth.eFormat, uMask), &sWidth);
	Add(psExp, TVOP_MOV, TempDest(uO, sOffset.eFormat, uMask), &sOffset);
	INPUT_REGISTER sW = Temp(uW, sWidth.eFormat);
	INPUT_REGISTER sO = Temp(uO, sOffset.eFormat);
	ZEL_UINT32 uM = NewTemps(psState, 1);
	INPUT_REGISTER sM = Temp(uM, eF);
	INPUT_REGISTER sOneI = Imm(1, TV_REGFORMAT_U32);
	INPUT_REGISTER sAllOnes = Imm(0xFFFFFFFFU, TV_REGFORMAT_U32);
	INPUT_REGISTER s32 = Imm(32, TV_REGFORMAT_U32);
	Add(psExp, TVOP_SHL, TempDest(uM, eF, uMask), &sOneI, &sW);
	// Adding 0xFFFFFFFF subtracts 1, which turns 1 << width into width low ones: width 4 gives 16
	// and then 15.
	Add(psExp, TVOP_ADD, TempDest(uM, TV_REGFORMAT_U32, uMask), &sM, &sAllOnes);
	ZEL_UINT32 uG = NewTemps(psState, 1);
	Add(psExp, TVOP_SETBEQ, TempDest(uG, TV_REGFORMAT_U32, uMask), &sW, &s32);
	INPUT_REGISTER sG = Temp(uG, TV_REGFORMAT_U32);
	// A width of 32 would rely on a shift by 32 above, so the mask is replaced by all ones in that
	// case.
	Add(psExp, TVOP_MOVCBIT, TempDest(uM, eF, uMask), &sG, &sAllOnes, &sM);
	// Moves the mask over the field: with width 4 and offset 8, 0xF becomes 0xF00 and its
	// complement 0xFFFFF0FF keeps the other bits of the base.
	Add(psExp, TVOP_SHL, TempDest(uM, eF, uMask), &sM, &sO);
	ZEL_UINT32 uN = NewTemps(psState, 1);
	Add(psExp, TVOP_NOT, TempDest(uN, eF, uMask), &sM);
	ZEL_UINT32 uH = NewTemps(psState, 1);
	INPUT_REGISTER sN = Temp(uN, eF);
	Add(psExp, TVOP_AND, TempDest(uH, eF, uMask), &psOrig->asSrc[3], &sN);
	ZEL_UINT32 uI = NewTemps(psState, 1);
	Add(psExp, TVOP_SHL, TempDest(uI, eF, uMask), &psOrig->asSrc[2], &sO);
	ZEL_UINT32 uJ = NewTemps(psState, 1);
	INPUT_REGISTER sI = Temp(uI, eF);
	Add(psExp, TVOP_AND, TempDest(uJ, eF, uMask), &sI, &sM);
	INPUT_REGISTER sJ = Temp(uJ, eF);
	INPUT_REGISTER sH = Temp(uH, eF);
	AddPred(psExp, TVOP_OR, psOrig->sDest, &sJ, &sH);
}

// The operand of a texture read that holds the immediate coordinate offset, or -1.
ZEL_INT32 TextureOffsetSource(ZEL_INT32 eOpCode)
{
	switch (eOpCode) {
	case TVOP_LD:
	case TVOP_LDP:
	case TVOP_LDLOD:
	case TVOP_LDGATHER4:
		return 3;
	case TVOP_LDB:
	case TVOP_LDL:
	case TVOP_LDC:
	case TVOP_LDCLZ:
	case TVOP_LDGATHER4_C:
		return 4;
	case TVOP_LDCB:
	case TVOP_LDCL:
	case TVOP_LDD:
	case TVOP_LD2DMS:
		return 5;
	default:
		return -1;
	}
}

// U8 is not counted, so REINTERP refuses it and LRP doesn't take its strict form for it.
ZEL_BOOL IsFloatFamily(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE
	                                                                                                   : ZEL_FALSE;
}

} // namespace

void ExpandCompositeInputInst(ZOR_STATE *psState, const INPUT_INST *psOrigInst, INPUT_INST_LIST *psList,
                              ZEL_UINT32 uSpareTemp)
{
	// eFormat starts as the destination's own format; expansions that want C10 in place of U8 ask
	// NotU8 themselves.
	EXPANDER sExp = {psState, psList, psOrigInst, psOrigInst->sDest.eFormat};
	EXPANDER *psExp = &sExp;
	const INPUT_INST *psOrig = psOrigInst;
	const INPUT_REGISTER &sDest = psOrig->sDest;
	const INPUT_REGISTER &sSrc0 = psOrig->asSrc[0];
	const INPUT_REGISTER &sSrc1 = psOrig->asSrc[1];
	const INPUT_REGISTER &sSrc2 = psOrig->asSrc[2];
	ZEL_UINT32 eF = sDest.eFormat;
	ZEL_UINT32 uMask = sDest.u.byMask;

	switch (psOrig->eOpCode) {
	case TVOP_M4X4:
		ExpandMatrix(psExp, 4, TVOP_DOT4);
		return;
	case TVOP_M4X3:
		ExpandMatrix(psExp, 3, TVOP_DOT4);
		return;
	case TVOP_M3X4:
		ExpandMatrix(psExp, 4, TVOP_DOT3);
		return;
	case TVOP_M3X3:
		ExpandMatrix(psExp, 3, TVOP_DOT3);
		return;
	case TVOP_M3X2:
		ExpandMatrix(psExp, 2, TVOP_DOT3);
		return;
	case TVOP_ADD: {
		INPUT_INST *psCopy = Copy(psExp);
		// x + 0 becomes a plain move. Just the second source is tested, and a modifier on the zero
		// prevents the rewrite. The unused operand is cleared because MOV reads one source.
		if (sSrc1.eType == TVREG_TYPE_FIXEDCONST && sSrc1.uNum == 0 && sSrc1.byMod == 0) {
			psCopy->eOpCode = TVOP_MOV;
			psCopy->asSrc[1] = EmptyReg();
		}
		return;
	}
	case TVOP_SUB: {
		INPUT_INST *psCopy = Copy(psExp);
		psCopy->eOpCode = TVOP_ADD;
		psCopy->asSrc[1] = Negated(sSrc1);
		return;
	}
	case TVOP_MUL:
		if (IsIntegerArithFormat(sSrc0.eFormat)) {
			INPUT_INST *psCopy = Copy(psExp);
			// MUL2 has two destinations. The second is emptied, so its write mask is 0 and nothing
			// is written through it.
			psCopy->eOpCode = TVOP_MUL2;
			psCopy->sDest2 = EmptyReg();
			return;
		}
		Copy(psExp);
		return;
	case TVOP_DIV: {
		if (IsIntegerArithFormat(sSrc0.eFormat)) {
			INPUT_INST *psCopy = Copy(psExp);
			psCopy->eOpCode = TVOP_DIV2;
			psCopy->sDest2 = EmptyReg();
			return;
		}
		// The quotient is src0 * (1 / src1). The reciprocal uses the destination's format unless
		// the divisor is U8, which gets C10.
		ZEL_UINT32 eRecipFormat = sSrc1.eFormat == TV_REGFORMAT_U8 ? TV_REGFORMAT_C10 : eF;
		ZEL_UINT32 uT = NewTemps(psState, 1);
		Add(psExp, TVOP_RECIP, TempDest(uT, eRecipFormat, uMask), &sSrc1);
		INPUT_REGISTER sT = Temp(uT, eRecipFormat);
		AddPred(psExp, TVOP_MUL, sDest, &sT, &sSrc0);
		return;
	}
	case TVOP_CND: {
		INPUT_REGISTER sNegSrc0 = Negated(sSrc0);
		INPUT_REGISTER sHalf = Fixed(2);
		// CMP picks its second source when the first is >= 0. With 0.5 - src0 as the test, src0 =
		// 0.5 gives 0 and takes src2, so src1 is chosen only for values above one half.
		Add(psExp, TVOP_ADD, TempDest(uSpareTemp, eF, 0xF), &sNegSrc0, &sHalf);
		INPUT_REGISTER sS = Temp(uSpareTemp, eF);
		AddPred(psExp, TVOP_CMP, sDest, &sS, &sSrc2, &sSrc1);
		return;
	}
	case TVOP_SLT:
	case TVOP_SGE: {
		ZEL_BOOL bGE = psOrig->eOpCode == TVOP_SGE ? ZEL_TRUE : ZEL_FALSE;
		INPUT_REGISTER sNegSrc1 = Negated(sSrc1);
		// Compares by the sign of src0 - src1. Equal operands give 0, which passes CMP's >= 0
		// test, so SGE yields 1 and SLT yields 0.
		Add(psExp, TVOP_ADD, TempDest(uSpareTemp, eF, 0xF), &sSrc0, &sNegSrc1);
		INPUT_REGISTER sS = Temp(uSpareTemp, eF);
		INPUT_REGISTER sGe = Fixed(bGE ? 1 : 0);
		INPUT_REGISTER sLt = Fixed(bGE ? 0 : 1);
		AddPred(psExp, TVOP_CMP, sDest, &sS, &sGe, &sLt);
		return;
	}
	case TVOP_ABS: {
		INPUT_REGISTER sAbs = Absolute(sSrc0);
		AddPred(psExp, TVOP_MOV, sDest, &sAbs);
		return;
	}
	case TVOP_TRC:
		ExpandTruncate(psExp, sDest, sSrc0, psOrig->uPredicate);
		return;
	case TVOP_RNE:
	case TVOP_RND:
		ExpandRound(psExp, psOrig->eOpCode == TVOP_RNE ? ZEL_TRUE : ZEL_FALSE);
		return;
	case TVOP_LRP: {
		ZEL_UINT32 uT = NewTemps(psState, 1);
		INPUT_REGISTER sT = Temp(uT, eF);
		ZEL_BOOL bStrict = (sDest.bPrecise || sDest.bPreciseStrict || (psState->uCompilerFlags2 & TV2_STRICT_FPMATH))
		                       ? ZEL_TRUE
		                       : ZEL_FALSE;
		// The strict form computes src2 * src0 + (1 - src2) * src1, which returns src0 when src2
		// is 1. The other form adds src1 and takes it away again: in F32, src0 = 1, src1 = 1e8 and
		// src2 = 1 give 1e8 - 1e8 = 0 instead of 1.
		if (IsFloatFamily(eF) && bStrict) {
			INPUT_REGISTER sOne = Imm(ZOR_F_ONE, TV_REGFORMAT_F32);
			INPUT_REGISTER sNegSrc2 = Negated(sSrc2);
			Add(psExp, TVOP_ADD, TempDest(uT, eF, uMask), &sOne, &sNegSrc2);
			Add(psExp, TVOP_MUL, TempDest(uT, eF, uMask), &sT, &sSrc1);
			AddPred(psExp, TVOP_MAD, sDest, &sSrc2, &sSrc0, &sT);
		} else {
			Add(psExp, TVOP_MAD, TempDest(uT, eF, uMask), &sSrc0, &sSrc2, &sSrc1);
			INPUT_REGISTER sNegSrc1 = Negated(sSrc1);
			AddPred(psExp, TVOP_MAD, sDest, &sNegSrc1, &sSrc2, &sT);
		}
		return;
	}
	case TVOP_CRS: {
		ZEL_UINT32 eTF = NotU8(eF);
		// Forms src0.zxy * src1.yzx first, and then subtracts it from src0.yzx * src1.zxy. For x
		// that is y0 * z1 - z0 * y1.
		INPUT_REGISTER sA = Compose(sSrc0, 2, 0, 1, 3);
		INPUT_REGISTER sB = Compose(sSrc1, 1, 2, 0, 3);
		Add(psExp, TVOP_MUL, TempDest(uSpareTemp, eTF, 7), &sA, &sB);
		INPUT_REGISTER sC = Compose(sSrc0, 1, 2, 0, 3);
		INPUT_REGISTER sD = Compose(sSrc1, 2, 0, 1, 3);
		INPUT_REGISTER sNegS = Negated(Temp(uSpareTemp, eTF));
		// A cross product has no w, so w is dropped from the mask and keeps its old value.
		AddPred(psExp, TVOP_MAD, WithMask(sDest, uMask & 7U), &sC, &sD, &sNegS);
		return;
	}
	case TVOP_DST:
		ExpandDst(psExp, uSpareTemp);
		return;
	case TVOP_LIT:
	case TVOP_OGLLIT:
		ExpandLit(psExp, psOrig->eOpCode == TVOP_OGLLIT ? ZEL_TRUE : ZEL_FALSE);
		return;
	case TVOP_SGN: {
		if (eF == TV_REGFORMAT_I32 || eF == TV_REGFORMAT_U32 || eF == TV_REGFORMAT_I16 || eF == TV_REGFORMAT_U16) {
			ZEL_UINT32 uR = NewTemps(psState, 3);
			INPUT_REGISTER sPlain = sSrc0;
			// The negate is removed and the comparison reversed instead. Negating the lowest
			// integer gives itself, so its sign test would come out wrong.
			sPlain.byMod = static_cast<ZEL_UINT8>(sPlain.byMod & ~TVREG_SOURCE_NEGATE);
			INPUT_REGISTER sZero = Imm(0, eF);
			INPUT_REGISTER sAllOnes = Imm(0xFFFFFFFFU, eF);
			INPUT_REGISTER sOne = Imm(1, eF);
			Add(psExp, (sSrc0.byMod & TVREG_SOURCE_NEGATE) ? TVOP_SETBGE : TVOP_SETBLT, TempDest(uR, eF, uMask),
			    &sPlain, &sZero);
			INPUT_REGISTER sR = Temp(uR, eF);
			Add(psExp, TVOP_MOVCBIT, TempDest(uR + 1, eF, uMask), &sR, &sAllOnes, &sOne);
			// Zero is tested separately because SETBGE sends a negated 0 to the -1 side. Example:
			// a negated source holding 5 passes 5 >= 0, gives -1, and is not zero, so -1 stands.
			Add(psExp, TVOP_SETBEQ, TempDest(uR + 2, eF, uMask), &sPlain, &sZero);
			INPUT_REGISTER sR2 = Temp(uR + 2, eF);
			INPUT_REGISTER sR1 = Temp(uR + 1, eF);
			AddPred(psExp, TVOP_MOVCBIT, sDest, &sR2, &sZero, &sR1);
		} else {
			ZEL_UINT32 uV = NewTemps(psState, 1);
			INPUT_REGISTER sZero = Fixed(0);
			INPUT_REGISTER sMinusOne = Negated(Fixed(1));
			// The first CMP gives 0 for src0 >= 0 and -1 below; the second keeps that for src0 <=
			// 0 and gives 1 otherwise. Thus 0 passes both tests and stays 0.
			Add(psExp, TVOP_CMP, TempDest(uV, eF, uMask), &sSrc0, &sZero, &sMinusOne);
			INPUT_REGISTER sNegSrc0 = Negated(sSrc0);
			INPUT_REGISTER sV = Temp(uV, eF);
			INPUT_REGISTER sOne = Fixed(1);
			AddPred(psExp, TVOP_CMP, sDest, &sNegSrc0, &sV, &sOne);
		}
		return;
	}
	case TVOP_SWAPC: {
		ZEL_UINT32 uR = NewTemps(psState, 2);
		ZEL_UINT32 uMask2 = psOrig->sDest2.u.byMask;
		if (uMask != 0) {
			// Both selections are finished before either destination is written, because a swap
			// commonly names the same registers as sources and destinations.
			Add(psExp, TVOP_MOVCBIT, TempDest(uR, TV_REGFORMAT_F32, uMask), &sSrc0, &sSrc2, &sSrc1);
		}
		if (uMask2 != 0) {
			Add(psExp, TVOP_MOVCBIT, TempDest(uR + 1, TV_REGFORMAT_F32, uMask2), &sSrc0, &sSrc1, &sSrc2);
		}
		INPUT_REGISTER sR0 = Temp(uR, TV_REGFORMAT_F32);
		INPUT_REGISTER sR1 = Temp(uR + 1, TV_REGFORMAT_F32);
		if (uMask != 0) {
			AddPred(psExp, TVOP_MOV, sDest, &sR0);
		}
		if (uMask2 != 0) {
			AddPred(psExp, TVOP_MOV, psOrig->sDest2, &sR1);
		}
		return;
	}
	case TVOP_FIRSTSETBIT: {
		ZEL_UINT32 uT = NewTemps(psState, 1);
		// Reversal makes the lowest set bit the highest one: bit 3 moves to bit 28, three places
		// below the top.
		Add(psExp, TVOP_BITREV, TempDest(uT, eF, uMask), &sSrc0);
		INPUT_REGISTER sT = Temp(uT, eF);
		AddPred(psExp, TVOP_LASTSETBIT_D3D, sDest, &sT);
		return;
	}
	case TVOP_LASTSETBIT_S_D3D: {
		ZEL_UINT32 uR = NewTemps(psState, 3);
		INPUT_REGISTER sSrcInt = WithFormat(sSrc0, TV_REGFORMAT_I32);
		INPUT_REGISTER sZeroI = Imm(0, TV_REGFORMAT_I32);
		Add(psExp, TVOP_SETBLT, TempDest(uR, TV_REGFORMAT_I32, uMask), &sSrcInt, &sZeroI);
		// Negative inputs are inverted so that the search finds the highest bit that differs from
		// the sign. -5 becomes 4, and -1 becomes 0, which has no set bit.
		Add(psExp, TVOP_NOT, TempDest(uR + 1, eF, uMask), &sSrc0);
		INPUT_REGISTER sR = Temp(uR, TV_REGFORMAT_I32);
		INPUT_REGISTER sR1 = Temp(uR + 1, eF);
		Add(psExp, TVOP_MOVCBIT, TempDest(uR + 2, eF, uMask), &sR, &sR1, &sSrc0);
		INPUT_REGISTER sR2 = Temp(uR + 2, eF);
		AddPred(psExp, TVOP_LASTSETBIT_D3D, sDest, &sR2);
		return;
	}
	case TVOP_BFI_GLSL:
		ExpandBitFieldInsert(psExp);
		return;
	case TVOP_UBFE_GLSL:
	case TVOP_IBFE_GLSL:
		ExpandBitFieldExtract(psExp);
		return;
	case TVOP_EXPP: {
		ZEL_UINT32 uR = NewTemps(psState, 1);
		INPUT_REGISTER sSrcW = Replicate(sSrc0, 3);
		// Steps are emitted for written channels alone: x is exp(floor(w)), y is the fraction of
		// w, z is exp(w) and w is 1. For a source w of 2.5 the floor is 2 and the fraction 0.5.
		if (uMask & 1U) {
			Add(psExp, TVOP_FLR, TempDest(uR, eF, 1), &sSrcW);
			INPUT_REGISTER sR = Temp(uR, eF);
			Add(psExp, TVOP_EXP, TempDest(uR, eF, 1), &sR);
		}
		if (uMask & 2U) {
			Add(psExp, TVOP_FRC, TempDest(uR, eF, 2), &sSrcW);
		}
		if (uMask & 4U) {
			Add(psExp, TVOP_EXP, TempDest(uR, eF, 4), &sSrcW);
		}
		if (uMask & 8U) {
			INPUT_REGISTER sOne = Fixed(1);
			Add(psExp, TVOP_MOV, TempDest(uR, eF, 8), &sOne);
		}
		INPUT_REGISTER sR = Temp(uR, eF);
		AddPred(psExp, TVOP_MOV, sDest, &sR);
		return;
	}
	case TVOP_MOVA_TRC: {
		ZEL_UINT32 uT = NewTemps(psState, 1);
		// Truncation has no single instruction after conversion: it is
		// expanded here as a caller's TRC is.
		ExpandTruncate(psExp, TempDest(uT, sSrc0.eFormat, uMask), sSrc0, TV_PRED_NONE);
		INPUT_REGISTER sT = Temp(uT, sSrc0.eFormat);
		// The value is already whole here, so the rounding in MOVA_RNE leaves it unchanged.
		AddPred(psExp, TVOP_MOVA_RNE, sDest, &sT);
		return;
	}
	case TVOP_UNPACKF32FXD: {
		INPUT_INST *psCopy = Copy(psExp);
		// Both formats are overridden, whatever the instruction declared.
		psCopy->sDest.eFormat = TV_REGFORMAT_F32;
		psCopy->asSrc[0].eFormat = 8;
		return;
	}
	case TVOP_REINTERP: {
		INPUT_INST *psCopy = Copy(psExp);
		psCopy->eOpCode = TVOP_MOV;
		// The integer side is relabelled F32 so that the move sees no integer conversion. An F32
		// 1.0 arrives as the integer 0x3F800000 rather than 1. Other format pairs are a user
		// error.
		if ((eF == TV_REGFORMAT_I32 || eF == TV_REGFORMAT_U32) && IsFloatFamily(sSrc0.eFormat)) {
			psCopy->sDest.eFormat = TV_REGFORMAT_F32;
		} else if (IsFloatFamily(eF) && (sSrc0.eFormat == TV_REGFORMAT_I32 || sSrc0.eFormat == TV_REGFORMAT_U32)) {
			psCopy->asSrc[0].eFormat = TV_REGFORMAT_F32;
		} else {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "REINTERP needs one float and one 32-bit integer operand.");
		}
		return;
	}
	default:
		break;
	}

	INPUT_INST *psCopy = Copy(psExp);
	ZEL_INT32 iOffsetSrc = TextureOffsetSource(psOrig->eOpCode);
	// Unless the flag says coordinate offsets are supplied, the offset operand is forced to 0, so
	// whatever the program left in that slot has no effect.
	if (iOffsetSrc >= 0 && (psState->uCompilerFlags & TV_SMPIMMCOORDOFFSETS) == 0) {
		psCopy->asSrc[iOffsetSrc] = Imm(0, TV_REGFORMAT_U32);
	}
}
