// Translations into the floating-point unit (ISA_FOP) and the 8-bit dot
// product (ISA_UDOT8).
#include "backend/asm.h"

#include "ir/hw_forms.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/inst_copy.h"
#include "ir/test_type.h"

#define ISA_FOP_OP_PMOVC 7U
#define ISA_FOP_OP_MOV 8U
#define ISA_FOP_OP_TEST 9U

#define ISA_HALF_LOW 0U
#define ISA_HALF_HIGH 1U
#define ISA_HALF_WHOLE 2U

// TST codes of the tests of one value.
#define ISA_FOP_TST_ZERO 1U
#define ISA_FOP_TST_GTZ 4U

// Common start of the ISA_FOP encoders. InitFloatInst runs first, so that it cannot overwrite what
// follows; several encoders depend on its defaults for the fields they do not set.
static ISA_FOP_INST *StartFloatInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord,
                                    ZEL_UINT32 uCondition)
{
	ISA_FOP_INST *psFOP = &psRecord->sInst.u.sFOPInst;
	InitFloatInst(psFOP);
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, uCondition);
	return psFOP;
}

// The half a move reads and writes: the whole register when the live bytes
// are in both halves, or in neither.
static ZEL_UINT32 MoveHalfSelect(ZEL_UINT32 uLiveBytes)
{
	// Bits 0 and 1 stand for the bytes of the low half, bits 2 and 3 for the high half. A mask of
	// 0x2 selects the low half, 0x8 the high half, and 0x6 touches both and so takes the whole
	// register.
	ZEL_BOOL bLow = (uLiveBytes & 0x3U) != 0 ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bHigh = (uLiveBytes & 0xCU) != 0 ? ZEL_TRUE : ZEL_FALSE;
	if (bLow && !bHigh) {
		return ISA_HALF_LOW;
	}
	if (bHigh && !bLow) {
		return ISA_HALF_HIGH;
	}
	return ISA_HALF_WHOLE;
}

// Shared register 0 holds the forced sample count that IOP213 reads.
#define GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX 1U

// Encodes plain register copies. The value passes through source slot 2, and a broadcast uses its
// own form of condition.
void EncodeFloatMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ZEL_UINT32 uCondition = psIn->eOpcode == IBROADCAST ? EncodePredicatedMoveCondition(psState, psIn)
	                                                    : EncodeExecutionCondition(psState, psIn);
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, uCondition);
	if (psIn->eOpcode == IOP213) {
		const ARG *psCount = EncodeSrcArg(psState, psIn, GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX);
		// The count has no operand field in the move, so it must already be in the fixed register.
		ZOR_ASSERT(psCount->uType == ZOR_REGTYPE_SHARED && psCount->uNumber == 0U);
	}
	psFOP->OP = ISA_FOP_OP_MOV;
	EncodeDestOperand(psState, psIn, 0, &psFOP->DST0_REG);
	EncodeSrcOperand(psState, psIn, 0, &psFOP->SRC2_REG);
	// Only IMOV is narrowed to the bytes that are read later; the other opcodes copy the whole
	// register.
	ZEL_UINT32 uLiveBytes = psIn->eOpcode == IMOV ? GetLiveBytesInDest(psState, psIn, 0) : ALL_BYTES_LIVE;
	psFOP->DST0_HALF = MoveHalfSelect(uLiveBytes);
	// Source and destination use the same half, so the bytes keep their position within the
	// register.
	psFOP->SRC2_HALF = psFOP->DST0_HALF;
}

// Argument n goes to slot n for everything except the add, and absent arguments leave their slot
// at its initial state.
void EncodeFloatArithRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	psFOP->OP = GetEncodeRow(psState, psIn)->uValue;
	EncodeDestOperand(psState, psIn, 0, &psFOP->DST0_REG);
	psFOP->DST0_HALF = ISA_HALF_WHOLE;
	if (psIn->eOpcode == IFADD) {
		// The adder takes its second input from slot 2.
		EncodeFloatSource(psState, psIn, 0, psFOP, 0);
		EncodeFloatSource(psState, psIn, 1, psFOP, 2);
		// Returning here keeps the add out of the loop below, which would place argument 1 in slot
		// 1.
		return;
	}
	// The instruction has three source slots, so a fourth argument could not be placed.
	ZOR_ASSERT(psIn->uArgumentCount <= 3U);
	for (ZEL_UINT32 uArg = 0; uArg < psIn->uArgumentCount; uArg++) {
		if (IsSrcPresent(psIn, uArg)) {
			EncodeFloatSource(psState, psIn, uArg, psFOP, uArg);
		}
	}
}

// A move with a float source: EncodeFloatSource is used instead of EncodeSrcOperand, so source
// modifiers are encoded as well.
void EncodeFloatUnaryRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeDestOperand(psState, psIn, 0, &psFOP->DST0_REG);
	psFOP->OP = ISA_FOP_OP_MOV;
	psFOP->DST0_HALF = ISA_HALF_WHOLE;
	EncodeFloatSource(psState, psIn, 0, psFOP, 2);
	// The row's value is the saturation (IFSAT01).
	psFOP->SAT = GetEncodeRow(psState, psIn)->uValue;
}

void EncodeFloatCompareRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// The result goes to predicate register 0 without an operand.
	if (IsDestPresent(psIn, 0)) {
		// Only the predicate can be written here, so a second destination would be lost.
		ZOR_ASSERT(psIn->uDestCount == 1U);
		CheckPredicateRegister0(psState, &psIn->asDest[0]);
	}
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeFloatSource(psState, psIn, 0, psFOP, 0);
	// As in the add, the second operand belongs in slot 2, not slot 1.
	EncodeFloatSource(psState, psIn, 1, psFOP, 2);
	psFOP->OP = ISA_FOP_OP_TEST;
	// The test result is taken alone, without combining it with the old predicate.
	psFOP->TST_OP1 = ISA_FOP_TST_OP1_TST;
	// By TEST_TYPE: GT, GTE, EQ, LT, LTE, NEQ, NOT_GTE, NOT_LT.
	static const ZEL_UINT32 s_auTest[TEST_TYPE_COUNT] = {ZOR_UNDEF, 4, 5, 1, 7, 6, 0, 2, 3};
	TEST_TYPE eTest = GetInstTestType(psState, psIn);
	// The first entry of the table is undefined, so an instruction without a real test type stops
	// here. Less-than, the fourth named type, gives code 7.
	ZOR_ASSERT(eTest < TEST_TYPE_COUNT && s_auTest[eTest] != ZOR_UNDEF);
	psFOP->TST = s_auTest[eTest];
}

// Sets predicate register 0 from itself or from a constant by running a test on constant 0. No
// register operands are encoded, so the source must still be at the default that InitFloatInst
// gave it.
void EncodePredicateMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ZOR_ASSERT(psIn->uDestCount == 1U);
	CheckPredicateRegister0(psState, &psIn->asDest[0]);
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	psFOP->OP = ISA_FOP_OP_MOV;
	ZEL_UINT32 uInvert = psIn->u.psMovp->uWord0;
	const ARG *psSrc = EncodeSrcArg(psState, psIn, 0);
	// An uninverted copy of the predicate onto itself sets no test fields and keeps the defaults.
	if (psSrc->uType == ZOR_REGTYPE_PREDICATE) {
		CheckPredicateRegister0(psState, psSrc);
		if (uInvert != 0U) {
			// Constant 0 tests zero, and the result is combined with P0 by XOR.
			psFOP->SRC2_HALF = ISA_HALF_WHOLE;
			// The test is true for constant 0, and true XOR P0 is the inverse of P0.
			psFOP->TST = ISA_FOP_TST_ZERO;
			psFOP->TST_OP1 = ISA_FOP_TST_OP1_XOR_TST;
		}
	} else {
		// Any nonzero immediate counts as true, and uInvert flips it: 5 gives true, 5 with uInvert
		// gives false, and 0 with uInvert gives true.
		ZOR_ASSERT(psSrc->uType == ZOR_REGTYPE_IMMEDIATE);
		// Constant 0 is zero (true) and not above zero (false).
		ZEL_BOOL bResult = ((uInvert != 0U) != (psSrc->uNumber != 0U)) ? ZEL_TRUE : ZEL_FALSE;
		psFOP->SRC2_HALF = ISA_HALF_WHOLE;
		psFOP->TST_OP1 = ISA_FOP_TST_OP1_TST;
		psFOP->TST = bResult ? ISA_FOP_TST_ZERO : ISA_FOP_TST_GTZ;
	}
}

// Writes argument 1 into one half of the destination. Argument 0 stands for the old contents and
// is checked but not encoded.
void EncodePackHalfRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeDestOperand(psState, psIn, 0, &psFOP->DST0_REG);
	EncodeSrcOperand(psState, psIn, 1, &psFOP->SRC2_REG);
	psFOP->SRC2_HALF = ISA_HALF_WHOLE;
	// The value is packed as raw bits, so absolute value, negation and floor are all turned off.
	psFOP->SRC2_ABS = 0;
	psFOP->SRC2_NEG = 0;
	psFOP->SRC2_FLR = 0;
	psFOP->OP = ISA_FOP_OP_MOV;
	// The half not written keeps its value: the mask source must be the destination itself.
	const ARG *psMask = EncodeSrcArg(psState, psIn, 0);
	ZOR_ASSERT(psMask->uType == ZOR_REGTYPE_UNUSEDSOURCE ||
	           (psIn->uDestCount > 0U && EqualArgs(psMask, &psIn->asDest[0])));
	ZEL_UINT32 uHalf = psIn->u.psPckMask->uDestElem;
	// The whole-register code 2 must be excluded, because it would overwrite the half that has to
	// survive.
	ZOR_ASSERT(uHalf == ISA_HALF_LOW || uHalf == ISA_HALF_HIGH);
	psFOP->DST0_HALF = uHalf;
}

void EncodePredicateSelectRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                              ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// The selecting predicate has no field in the instruction, hence the fixed register.
	CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, 0));
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeDestOperand(psState, psIn, 0, &psFOP->DST0_REG);
	psFOP->DST0_HALF = ISA_HALF_WHOLE;
	psFOP->OP = ISA_FOP_OP_PMOVC;
	// The slots are not in argument order: argument 1 goes to slot 2 and argument 2 to slot 0.
	EncodeSrcOperand(psState, psIn, 1, &psFOP->SRC2_REG);
	psFOP->SRC2_HALF = ISA_HALF_WHOLE;
	EncodeSrcOperand(psState, psIn, 2, &psFOP->SRC0_REG);
	psFOP->SRC0_HALF = ISA_HALF_WHOLE;
}

// Uses a different instruction group from the rest of the float encoders, so it fills the common
// condition itself and does not go through StartFloatInst. It has two destinations and three
// sources, plus a mode taken from the parameters.
void EncodeDot8Row(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_UDOT8_INST *psDot = &psRecord->sInst.u.sUDOT8Inst;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	EncodeDestOperand(psState, psIn, 0, &psDot->DST0_REG);
	EncodeDestOperand(psState, psIn, 1, &psDot->DST1_REG);
	EncodeSrcOperand(psState, psIn, 0, &psDot->SRC0_REG);
	EncodeSrcOperand(psState, psIn, 1, &psDot->SRC1_REG);
	EncodeSrcOperand(psState, psIn, 2, &psDot->SRC2_REG);
	psDot->MODE = psIn->u.psDot8->uWord0;
}

// FOP_OP_* to the hardware operation.
static const ZEL_UINT32 g_auFOPHwOp[FOP_OP_COUNT] = {ZOR_UNDEF, 0, 1, 2, ISA_FOP_OP_MOV, 11, ISA_FOP_OP_PMOVC, ISA_FOP_OP_TEST, 10};
// FOP_MOVC_* to the select stage's TST_OP1.
static const ZEL_UINT32 g_auFOPHwMovc[FOP_MOVC_COUNT] = {ZOR_UNDEF, 2, 3, 0, 1};

// The half of a register an operand of float format eFormat uses.
static ZEL_UINT32 FloatFormatHalf(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uComponent)
{
	// A 32-bit operand takes the full register, and its component is ignored.
	if (eFormat == FLOAT_FMT_F32) {
		return ISA_HALF_WHOLE;
	}
	ZOR_ASSERT(eFormat == FLOAT_FMT_F16);
	ZOR_ASSERT(uComponent == ISA_HALF_LOW || uComponent == ISA_HALF_HIGH);
	// Components 0 and 1 have the same values as the low and high half codes, so no mapping is
	// needed.
	return uComponent;
}

// Translates a full FOP parameter record: destinations first, then sources with their modifiers
// and halves, then the operation, and last the test fields. The FOP_Writes queries decide which
// destinations are encoded.
void EncodeFOP(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
               ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const FOP_PARAMS *psParams = psIn->u.psFOP;
	ISA_FOP_INST *psFOP = StartFloatInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	const ZEL_BOOL bWritesPredicate = FOP_WritesPredicate(psState, psIn);
	if (FOP_WritesMainDest(psState, psIn)) {
		EncodeDestOperand(psState, psIn, FOP_DST0_DEST_IDX, &psFOP->DST0_REG);
	}
	if (FOP_WritesSecondDest(psState, psIn)) {
		EncodeDestOperand(psState, psIn, FOP_DST1_DEST_IDX, &psFOP->DST1_REG);
		// The second destination needs its own selector for the value it receives, which has no
		// meaning without that destination.
		psFOP->DST1_SRC = psParams->uSecondDestSrc;
	}
	if (bWritesPredicate) {
		CheckPredicateRegister0(psState, &psIn->asDest[FOP_PREDICATE_DEST_IDX]);
	}
	// The predicate source is read by the predicated select and by test combines.
	if (psParams->eOp == FOP_OP_PMOVC ||
	    (bWritesPredicate && psParams->eOp != FOP_OP_FMOVC && psParams->eTestOp1 != ISA_FOP_TST_OP1_TST)) {
		// FMOVC is left out of the second case because its TST_OP1 comes from eMovc, so eTestOp1
		// does not describe a combine there.
		CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, FOP_PREDICATE_SOURCE_IDX));
	}
	psFOP->SAT = psParams->bSaturate;
	psFOP->DST0_HALF = FloatFormatHalf(psState, psParams->eDestFormat, psParams->uDestComponent);

	ISA_OPERAND *apsSlots[] = {&psFOP->SRC0_REG, &psFOP->SRC1_REG, &psFOP->SRC2_REG};
	ZEL_UINT32 *apuHalves[] = {&psFOP->SRC0_HALF, &psFOP->SRC1_HALF, &psFOP->SRC2_HALF};
	// The parallel arrays above map source n to its operand and half fields, so their order must
	// match the slot numbers.
	for (ZEL_UINT32 uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
		const FOP_SRC *psSrc = &psParams->asSrc[uSrc];
		if (!IsSrcPresent(psIn, uSrc)) {
			// Constant 0, read whole.
			EncodeFloatSourceModifier(psState, psFOP, uSrc, nullptr);
			continue;
		}
		EncodeSrcOperand(psState, psIn, uSrc, apsSlots[uSrc]);
		// The half is written after this call, so the format of the operand has the final say over
		// it.
		EncodeFloatSourceModifier(psState, psFOP, uSrc, &psSrc->sMod);
		*apuHalves[uSrc] = FloatFormatHalf(psState, psSrc->eFormat, psSrc->uComponent);
	}

	// Entry 0 of the operation table is undefined, so a record whose operation was never set is
	// caught here.
	ZOR_ASSERT(psParams->eOp < FOP_OP_COUNT && g_auFOPHwOp[psParams->eOp] != ZOR_UNDEF);
	psFOP->OP = g_auFOPHwOp[psParams->eOp];
	const ZEL_BOOL bSelect = psParams->eOp == FOP_OP_FMOVC ? ZEL_TRUE : ZEL_FALSE;
	// The remaining fields describe a test, which is used only to write the predicate or to drive
	// a select.
	if (!bWritesPredicate && !bSelect) {
		return;
	}
	const ZEL_UINT32 eTest = psParams->eTestOp0;
	if (psParams->eOp == FOP_OP_FTEST || bSelect) {
		// Compares of two sources: 8-14 as 1-7, not-equal as 0.
		ZOR_ASSERT(eTest >= FOP_TEST_FIRST_COMPARE && eTest <= FOP_TEST_NE);
		// With the first compare at 8, 8 becomes 1 and 14 becomes 7. Not-equal lies outside that
		// sequence and needs its own case.
		psFOP->TST = eTest == FOP_TEST_NE ? 0U : eTest - (FOP_TEST_FIRST_COMPARE - 1U);
	} else {
		// Other operations test their own single result against zero, and these codes are used
		// unchanged.
		ZOR_ASSERT(eTest >= FOP_TEST_ZERO && eTest <= FOP_TEST_LTZ);
		psFOP->TST = eTest;
	}
	if (bSelect) {
		ZOR_ASSERT(psParams->eMovc < FOP_MOVC_COUNT && g_auFOPHwMovc[psParams->eMovc] != ZOR_UNDEF);
		// TST_OP1 has two uses: for a select it holds the select mode, translated through the
		// table, and otherwise the way the test joins the old predicate, already in hardware form.
		psFOP->TST_OP1 = g_auFOPHwMovc[psParams->eMovc];
	} else {
		psFOP->TST_OP1 = psParams->eTestOp1;
	}
}
