/*
 * Builds 64-bit integer arithmetic out of instructions that work on 32-bit registers, with each
 * 64-bit value held as a pair of words, low word first. Subtraction, absolute value and the
 * modifiers of a multiply operand all go through EmitInt64AddInst as a 64-bit add, while multiply,
 * top-bit search and shift are composed from 32-bit instructions linked by new temporaries.
 * Emission order matters, since later instructions of a sequence read what earlier ones wrote.
 * Where a method takes a predicate, it goes on the instructions that write the results; some
 * temporaries are computed regardless.
 */
#include "ir/int64_sequences.h"

#include "ir/emit.h"
#include "ir/operand.h"

// ZOR_PREDREG_NONE leaves the instruction as it is, so callers can pass their predicate on without
// testing it first.
void SetOptionalPredicate(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	if (uPredNum != ZOR_PREDREG_NONE) {
		SetPredSrc(psState, psInst, uPredNum, bPredNeg);
	}
}

// The new instruction belongs to no block yet: the caller fills in its operands and then inserts
// or appends it.
static INST *NewInst(ZOR_STATE *psState, const INST *psSrcPosInst, IOPCODE eOpcode, ZEL_UINT32 uDestCount)
{
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
	return psInst;
}

// Only switches modifiers on. A null psMod or a clear flag leaves the argument's present state
// alone, which suits newly made instructions.
static void CopyIntMod(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod)
{
	if (psMod == nullptr) {
		return;
	}
	if (psMod->bNegate) {
		SetNegateModifier(psState, psInst, uArg, ZEL_TRUE);
	}
	if (psMod->bAbsolute) {
		SetAbsoluteModifier(psState, psInst, uArg, ZEL_TRUE);
	}
}

// Emits one add or multiply-add with a two-word result. asDest is both input and output: a dummy
// entry is replaced by a new temporary, so the caller finds the result's location there
// afterwards. bSigned has no effect on ZOR_INT64_ADD_64.
INST *EmitInt64AddInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBefore,
                       ZEL_UINT32 uKind, ARG *asDest, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc,
                       const SRC_MOD *asMod, ZEL_BOOL bSigned)
{
	IOPCODE eOpcode;
	ZEL_UINT32 uSrcCount;
	// The sources whose modifier words the instruction keeps.
	ZEL_UINT32 uModMask;
	switch (uKind) {
	case ZOR_INT64_ADD_64:
		eOpcode = IADD64;
		uSrcCount = 4;
		// Bits 1 and 3 are the high words of the two pairs: the modifier of a whole pair travels
		// on its high word. An entry of asMod for slot 0 or 2 is ignored.
		uModMask = 0xAU;
		break;
	case ZOR_INT64_ADD_6432:
		eOpcode = bSigned ? ISADD6432 : IUADD6432;
		uSrcCount = 3;
		// Slot 1 is the high word of the pair, slot 2 the single 32-bit addend.
		uModMask = 0x6U;
		break;
	case ZOR_INT64_MADD_64:
		eOpcode = bSigned ? ISMADD64 : IUMADD64;
		uSrcCount = 4;
		// Slots 0 and 1 are the 32-bit factors, slot 3 the high word of the 64-bit addend.
		uModMask = 0xBU;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, 2);
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		if (asDest[uDest].uType == ZOR_REGTYPE_DUMMY) {
			asDest[uDest] = MakeNewTempArg(psState);
		}
		SetDestFromArg(psState, psInst, uDest, &asDest[uDest]);
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		SetSrcFromArg(psState, psInst, uSrc, &asSrc[uSrc]);
		if (asMod != nullptr && ((uModMask >> uSrc) & 1U) != 0) {
			CopyIntMod(psState, psInst, uSrc, &asMod[uSrc]);
		}
	}
	SetOptionalPredicate(psState, psInst, uPredNum, bPredNeg);
	InsertInstBefore(psState, psBlock, psInst, psBefore);
	return psInst;
}

INST *EmitInt64Sub(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                   ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod)
{
	// A local copy, because the negate flag is changed below and the caller's modifiers are const.
	SRC_MOD asLocal[4];
	for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
		if (asMod != nullptr) {
			asLocal[uSrc] = asMod[uSrc];
		} else {
			ClearSourceModifier(&asLocal[uSrc]);
		}
	}
	// a - b is emitted as a + (-b). Flipping the flag, rather than setting it, also handles a
	// second operand that is already negated: a - (-b) becomes a + b.
	asLocal[3].bNegate = !asLocal[3].bNegate;
	return EmitInt64AddInst(psState, psBlock, psSrcPosInst, nullptr, ZOR_INT64_ADD_64, asDest, uPredNum, bPredNeg,
	                        asSrc, asLocal, ZEL_FALSE);
}

INST *EmitInt64Abs(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                   ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *psLow, const ARG *psHigh, const SRC_MOD *psMod)
{
	ARG asSrc[4];
	asSrc[0] = *psLow;
	asSrc[1] = *psHigh;
	// The second pair is zero, so the add contributes nothing itself and only the modifier on the
	// first pair changes the value.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[2]);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[3]);
	SRC_MOD asMod[4];
	for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
		ClearSourceModifier(&asMod[uSrc]);
	}
	if (psMod != nullptr) {
		asMod[1] = *psMod;
	}
	asMod[1].bAbsolute = !asMod[1].bAbsolute;
	return EmitInt64AddInst(psState, psBlock, psSrcPosInst, nullptr, ZOR_INT64_ADD_64, asDest, uPredNum, bPredNeg,
	                        asSrc, asMod, ZEL_FALSE);
}

// The pair with its modifier applied, through an add of 0 when it has one.
static void ApplyPairModifier(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psPair,
                              const SRC_MOD *psMod, ARG *psOut)
{
	// Without a modifier the output is simply the input pair and no instruction is emitted.
	psOut[0] = psPair[0];
	psOut[1] = psPair[1];
	if (psMod == nullptr || (!psMod->bNegate && !psMod->bAbsolute)) {
		return;
	}
	ARG asSrc[4] = {psPair[0], psPair[1], {}, {}};
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[2]);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[3]);
	SRC_MOD asMod[4];
	for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
		ClearSourceModifier(&asMod[uSrc]);
	}
	asMod[1] = *psMod;
	// psOut still names the input pair here. Without this reset the add would write its result
	// over the source registers; emptied, the entries get new temporaries.
	InitEmptyArg(&psOut[0]);
	InitEmptyArg(&psOut[1]);
	EmitInt64AddInst(psState, psBlock, psSrcPosInst, nullptr, ZOR_INT64_ADD_64, psOut, ZOR_PREDREG_NONE, ZEL_FALSE,
	                 asSrc, asMod, ZEL_FALSE);
}

// Produces the low 64 bits of the product. With a = aH:aL and b = bH:bL, the low word comes from
// aL * bL and the high word is carry + aL * bH + aH * bL; aH * bH lies wholly above bit 63 and is
// left out. Example: 0x1_80000000 * 4 gives low 0 and carry 2, the cross term stays 2, and the
// high word is 1 * 4 + 2 = 6.
void EmitInt64Mul(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ARG *asDest,
                  ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod, ZEL_BOOL bSigned)
{
	// The multiplies read plain words: a negated or absolute operand is formed first.
	ARG asA[2];
	ARG asB[2];
	ApplyPairModifier(psState, psBlock, psSrcPosInst, &asSrc[0], asMod != nullptr ? &asMod[1] : nullptr, asA);
	ApplyPairModifier(psState, psBlock, psSrcPosInst, &asSrc[2], asMod != nullptr ? &asMod[3] : nullptr, asB);
	for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
		if (asDest[uDest].uType == ZOR_REGTYPE_DUMMY) {
			asDest[uDest] = MakeNewTempArg(psState);
		}
	}
	ARG sCarry = MakeNewTempArg(psState);
	// Unsigned whatever bSigned says, because the low words carry no sign of their own. This
	// writes asDest[0] before the multiply-adds read the operands, so asDest[0] must not be a
	// register that an operand uses.
	INST *psLow = NewInst(psState, psSrcPosInst, IUMUL32, 2);
	SetDestFromArg(psState, psLow, 0, &asDest[0]);
	SetDestFromArg(psState, psLow, 1, &sCarry);
	SetSrcFromArg(psState, psLow, 0, &asA[0]);
	SetSrcFromArg(psState, psLow, 1, &asB[0]);
	SetOptionalPredicate(psState, psLow, uPredNum, bPredNeg);
	AppendInst(psState, psBlock, psLow);

	IOPCODE eMad = bSigned ? IIMAD32 : IUMAD32;
	// The cross term takes in the carry, and the second multiply-add takes in the cross term, so
	// the three instructions must stay in this order.
	ARG sCross = MakeNewTempArg(psState);
	INST *psMad = EmitInst3Src(psState, psBlock, psSrcPosInst, nullptr, eMad, &sCross, &asA[0], &asB[1], &sCarry);
	SetOptionalPredicate(psState, psMad, uPredNum, bPredNeg);
	psMad = EmitInst3Src(psState, psBlock, psSrcPosInst, nullptr, eMad, &asDest[1], &asA[1], &asB[0], &sCross);
	SetOptionalPredicate(psState, psMad, uPredNum, bPredNeg);
}

// The sources are two pairs, low word first. There is no parameter for modifiers or a predicate,
// so a caller that needs a modifier must apply it beforehand.
INST *EmitInt64Compare(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDest,
                       const ARG *asSrc, TEST_TYPE eTestType, ZEL_BOOL bSigned)
{
	// Relies on the accepted tests lying contiguously in TEST_TYPE, from TEST_TYPE_GT to
	// TEST_TYPE_NEQ.
	ZOR_ASSERT(eTestType >= TEST_TYPE_GT && eTestType <= TEST_TYPE_NEQ);
	INST *psInst = EmitInst4Src(psState, psBlock, psSrcPosInst, nullptr, bSigned ? ICOMPMASK225 : ICOMPMASK220,
	                            psDest, &asSrc[0], &asSrc[1], &asSrc[2], &asSrc[3]);
	SetInstTestType(psState, psInst, eTestType);
	return psInst;
}

// Searches both words and prefers the high one. With high = 4 its top bit is 2, so the result is 2
// + 32 = 34; with high = 0 the low word's result is taken unchanged, which also covers a pair that
// is all zero.
void EmitInt64FindTopBit(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDest,
                         const ARG *psLow, const ARG *psHigh, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg)
{
	ARG sTopLow = MakeNewTempArg(psState);
	ARG sTopHigh = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, psSrcPosInst, nullptr, ILASTSETBIT, &sTopLow, psLow);
	EmitInst1Src(psState, psBlock, psSrcPosInst, nullptr, ILASTSETBIT, &sTopHigh, psHigh);
	ARG sThirtyTwo;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 32, &sThirtyTwo);
	ARG sTopHighPlus = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IUADD32, &sTopHighPlus, &sTopHigh, &sThirtyTwo);
	// The test is on the high word itself, not on its search result, so the sum with 32 is
	// discarded when that word is zero. Only this select is predicated, as the rest writes
	// temporaries.
	INST *psSelect = EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_U32, psDest, psHigh, &sTopHighPlus,
	                              &sTopLow, TEST_TYPE_NEQ);
	SetOptionalPredicate(psState, psSelect, uPredNum, bPredNeg);
}

// Computes the result for the amount modulo 32, then lets bit 5 choose between that and the words
// moved over by one. The amount therefore counts modulo 64. Both selects read only temporaries and
// constants, so the result registers may be the same as the input registers.
void EmitInt64Shift(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const INT64_HALF_PREDS *psPreds,
                    IOPCODE eShiftOp, IOPCODE eCrossOp, const ARG *psLowResult, const ARG *psHighResult,
                    const ARG *psLow, const ARG *psHigh, const ARG *psAmount)
{
	// The 32-bit shifts use their amount modulo 32; bit 5 picks the word that moves across.
	ARG sImm;
	ARG sCrossFlag = MakeNewTempArg(psState);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 32, &sImm);
	EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IAND, &sCrossFlag, psAmount, &sImm);
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	INST *psLowSel;
	INST *psHighSel;
	if (eShiftOp == ISHL) {
		ZOR_ASSERT(eCrossOp == ISHR || eCrossOp == ISHL);
		// A multiply by 1 << s gives the shifted low word and the bits leaving it.
		ARG sOne;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		ARG sFactor = MakeNewTempArg(psState);
		// Example: for s = 4 the factor is 16. Low 0xF0000001 gives low word 0x10 and carry 0xF,
		// and high 2 becomes 2 * 16 + 15 = 0x2F.
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, ISHL, &sFactor, &sOne, psAmount);
		ARG sLowShifted = MakeNewTempArg(psState);
		ARG sCarry = MakeNewTempArg(psState);
		INST *psMul = NewInst(psState, psSrcPosInst, IUMUL32, 2);
		SetDestFromArg(psState, psMul, 0, &sLowShifted);
		SetDestFromArg(psState, psMul, 1, &sCarry);
		SetSrcFromArg(psState, psMul, 0, psLow);
		SetSrcFromArg(psState, psMul, 1, &sFactor);
		AppendInst(psState, psBlock, psMul);
		ARG sHighShifted = MakeNewTempArg(psState);
		EmitInst3Src(psState, psBlock, psSrcPosInst, nullptr, IUMAD32, &sHighShifted, psHigh, &sFactor, &sCarry);
		// With bit 5 set, the shifted low word becomes the high word and zeros fill the low word.
		// For s = 36 that is low << 4 in the high word.
		psHighSel = EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_I32, psHighResult, &sCrossFlag,
		                         &sHighShifted, &sLowShifted, TEST_TYPE_EQ);
		psLowSel = EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_I32, psLowResult, &sCrossFlag,
		                        &sLowShifted, &sZero, TEST_TYPE_EQ);
	} else {
		ZOR_ASSERT((eShiftOp == ISHR || eShiftOp == IASR) && eCrossOp == ISHL);
		ARG sThirtyOne;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 31, &sThirtyOne);
		ARG sReverse = MakeNewTempArg(psState);
		INST *psSub = EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IUADD32, &sReverse, &sThirtyOne, psAmount);
		// Turns the add into 31 - s. For s of 32 or more the result wraps, but modulo 32 it still
		// equals 31 - (s modulo 32), which is all the shift uses.
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
		ARG sHighShifted = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, eShiftOp, &sHighShifted, psHigh, psAmount);
		ARG sLowShifted = MakeNewTempArg(psState);
		// A logical shift even for IASR: the low word's top bit is data, and copies of it would
		// spoil the bits that IOR brings in from the high word.
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, ISHR, &sLowShifted, psLow, psAmount);
		// Two shifts, by 31 - s and by 1, so that nothing crosses when s is 0.
		ARG sCross1 = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, eCrossOp, &sCross1, psHigh, &sReverse);
		ARG sCross2 = MakeNewTempArg(psState);
		ARG sOne;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, eCrossOp, &sCross2, &sCross1, &sOne);
		ARG sLowWord = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IOR, &sLowWord, &sCross2, &sLowShifted);
		// What fills the high word once bit 5 is set: zero for ISHR, copies of the sign for IASR.
		ARG sFill = sZero;
		if (eShiftOp == IASR) {
			ARG sAllOnes;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0xFFFFFFFFU, &sAllOnes);
			sFill = MakeNewTempArg(psState);
			EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_I32, &sFill, psHigh, &sZero, &sAllOnes,
			             TEST_TYPE_GTE);
		}
		// Example: IASR by 36 with high 0x80000000 puts 0xF8000000 in the low word and 0xFFFFFFFF
		// in the high word.
		psLowSel = EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_I32, psLowResult, &sCrossFlag,
		                        &sHighShifted, &sLowWord, TEST_TYPE_NEQ);
		psHighSel = EmitTestInst(psState, psBlock, psSrcPosInst, nullptr, IMOVC_I32, psHighResult, &sCrossFlag,
		                         &sFill, &sHighShifted, TEST_TYPE_NEQ);
	}
	// Entry 0 guards the low result and entry 1 the high one, so either half can be written
	// without the other. A null psPreds leaves both unconditional.
	if (psPreds != nullptr) {
		SetOptionalPredicate(psState, psLowSel, psPreds->auPredNum[0], psPreds->abPredNeg[0]);
		SetOptionalPredicate(psState, psHighSel, psPreds->auPredNum[1], psPreds->abPredNeg[1]);
	}
}
