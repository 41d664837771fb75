// Translations into the bitwise unit (ISA_BIT): shifts, rotates, logic, bit
// fields and scans as fixed recipes of the unit's stages; predicate combines
// and grouped bitwise instructions from their parameter records.
#include "backend/asm.h"

#include "ir/inst_types.h"

// A source of a recipe: an argument, the group default (constant 0), or the
// hardware constant holding a value.
#define BSRC_ARG(n) static_cast<ZEL_UINT16>(n)
#define BSRC_ZERO 0x100U
// Bit 9 marks a constant and the low eight bits carry its value, so constant 24 is stored as
// 0x218.
#define BSRC_CONST(v) static_cast<ZEL_UINT16>(0x200U | (v))
#define BSRC_CONST_FLAG 0x200U
#define BSRC_VALUE_MASK 0xFFU

// A field the row fills: the row's uAux.
#define BFROM_ROW 0xFFU
// The logic table of a two-input function f: f in every nibble.
#define BLUT_FROM_ROW 0xFFFFFFFFU

// The fixed settings of one instruction shape. CTL0, CTL1 and CTL3 use the packing that
// EncodeGroupBitwise builds, four times the source slot plus the byte, so 8 in CTL0 names slot 2,
// byte 0. CTL4 is twice the slot plus a high flag, so the 6 in the rotates names slot 3.
typedef struct BIT_RECIPE_TAG {
	// Indexed by hardware slot, not by argument: SHIFT puts argument 1 in slot 0 and argument 0 in
	// slot 1.
	ZEL_UINT16 auSrc[4];
	// CTL0 to CTL8.
	ZEL_UINT8 auCtl[9];
	ZEL_UINT8 uVal0;
	// Needs 32 bits because CPS has a table wider than 16 bits.
	ZEL_UINT32 uLogicTable;
	ZEL_UINT8 uShiftOp;
	// The only destination is written through DST1_REG.
	ZEL_BOOL bDestToDst1;
} BIT_RECIPE;

// These short names exist only for the table and are undefined right after it. R fits the control
// and shift columns; the logic table column needs the 32-bit marker BLUT_FROM_ROW instead.
#define A0 BSRC_ARG(0)
#define A1 BSRC_ARG(1)
#define A2 BSRC_ARG(2)
#define A3 BSRC_ARG(3)
#define Z BSRC_ZERO
#define R BFROM_ROW

// Indexed by BIT_RECIPE_*. The shifts keep their operation in the row.
static const BIT_RECIPE g_asBitRecipes[] = {
	/* BIT_MOVE */ {{A0, Z, Z, Z}, {0, 0, 1, 0, 0, 3, 0, 0, 0}, 0, 0xAAAAU, 0, ZEL_FALSE},
	/* SHIFT */ {{A1, A0, Z, Z}, {0, 4, 1, 0, 0, 3, 0, 0, 0}, 0, 0xAAAAU, R, ZEL_FALSE},
	/* SHIFT_ASR8 */ {{A1, A0, BSRC_CONST(7), Z}, {8, 4, 1, 0, 0, 3, 0, 0, 0}, 0, 0xAAAAU, R, ZEL_FALSE},
	/* SHIFT_ASRMLB */ {{A2, A0, A1, Z}, {8, 4, 1, 0, 0, 3, 0, 0, 0}, 0, 0xAAAAU, R, ZEL_FALSE},
	/* ROTATE8 */
	{{A1, BSRC_CONST(8), BSRC_CONST(24), A0}, {4, 8, 0, 8, 6, 2, 1, 0, 0}, 0, 0xD8D8U, 6, ZEL_FALSE},
	/* ROTATE16 */
	{{A1, BSRC_CONST(16), BSRC_CONST(16), A0}, {4, 8, 0, 8, 6, 2, 1, 0, 0}, 0, 0xD8D8U, 6, ZEL_FALSE},
	/* CPS */ {{A0, A1, Z, Z}, {0, 0, 1, 0, 2, 3, 0, 0, 0}, 1, 0xAAAACCCCU, 0, ZEL_FALSE},
	/* 121 */ {{A0, A1, Z, Z}, {0, 0, 1, 4, 0, 0, 0, 0, 0}, 0, 0xCCCCU, 0, ZEL_FALSE},
	/* REV */ {{A0, Z, Z, Z}, {0, 0, 1, 0, 0, 1, 0, 0, 0}, 0, 0xCCCCU, 0, ZEL_FALSE},
	/* LOGIC */ {{A0, A1, Z, Z}, {0, 0, 1, 0, 2, 3, 0, 0, 0}, 0, BLUT_FROM_ROW, 0, ZEL_FALSE},
	/* LOGIC_NOT */ {{A0, Z, Z, Z}, {0, 0, 1, 0, 2, 3, 0, 0, 0}, 0, BLUT_FROM_ROW, 0, ZEL_FALSE},
	/* BFE */ {{A1, A2, A0, Z}, {8, 0, 0, 0, 2, 3, 0, 0, 0}, 0, 0x8888U, R, ZEL_FALSE},
	/* SCAN */ {{Z, A0, Z, Z}, {0, 0, 0, 0, 2, 1, 0, 1, R}, 0, 0, 0, ZEL_TRUE},
	/* BFI */ {{A2, A0, A1, A3}, {4, 8, 0, 8, 0, 2, 1, 0, 0}, 0, 0xD8D8U, 0, ZEL_FALSE},
	/* 137 */ {{A0, A1, Z, Z}, {0, 4, 0, 0, 0, 0, 0, 0, 0}, 0, 0xAAAAU, 0, ZEL_FALSE},
};

#undef A0
#undef A1
#undef A2
#undef A3
#undef Z
#undef R

// This ties the length of the table to the last kind, but it cannot check the order of the rows. A
// new kind needs its row at the position of its BIT_RECIPE_ value, and a new last kind must be
// named here.
static_assert(sizeof(g_asBitRecipes) / sizeof(g_asBitRecipes[0]) == BIT_RECIPE_137 + 1U, "one recipe per kind");

// Writes the execution condition and sync fields of the record, then hands back its bitwise view
// for the caller to fill.
static ISA_BIT_INST *StartBitInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord)
{
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	return &psRecord->sInst.u.sBITInst;
}

// Lets a loop address the four separately named source fields by number; uSlot must be 0 to 3.
static ISA_OPERAND *BitSrcSlot(ISA_BIT_INST *psBIT, ZEL_UINT32 uSlot)
{
	ISA_OPERAND *apsSlots[] = {&psBIT->SRC0_REG, &psBIT->SRC1_REG, &psBIT->SRC2_REG, &psBIT->SRC3_REG};
	return apsSlots[uSlot];
}

// The encode row supplies two things: uValue picks the recipe, and uAux fills the field that the
// recipe marks as coming from the row. No recipe marks more than one such field, so uAux has a
// single meaning per kind.
void EncodeBitRecipeRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	ZOR_ASSERT(psRow->uValue < sizeof(g_asBitRecipes) / sizeof(g_asBitRecipes[0]));
	const BIT_RECIPE *psRecipe = &g_asBitRecipes[psRow->uValue];
	ISA_BIT_INST *psBIT = StartBitInst(psState, psIn, psRecord);

	if (psRecipe->bDestToDst1) {
		// Only one result can be encoded on this path, because the other destination field is set
		// to no operand.
		ZOR_ASSERT(psIn->uDestCount == 1U);
		SetNoOperand(&psBIT->DST0_REG);
		EncodeDestOperand(psState, psIn, 0, &psBIT->DST1_REG);
	} else {
		EncodeDestOperand(psState, psIn, 0, &psBIT->DST0_REG);
	}
	for (ZEL_UINT32 uSlot = 0; uSlot < 4U; uSlot++) {
		ZEL_UINT32 uSrc = psRecipe->auSrc[uSlot];
		// This test must come before the argument case: 0x100 lacks the constant flag, so it would
		// otherwise be taken as argument 256.
		if (uSrc == BSRC_ZERO) {
			continue;
		}
		if ((uSrc & BSRC_CONST_FLAG) != 0U) {
			SetHwConstOperand(psState, BitSrcSlot(psBIT, uSlot), uSrc & BSRC_VALUE_MASK);
		} else {
			EncodeSrcArg(psState, psIn, uSrc);
			EncodeSrcIfPresent(psState, psIn, uSrc, BitSrcSlot(psBIT, uSlot));
		}
	}

	ZEL_UINT32 *apuCtl[] = {&psBIT->CTL0, &psBIT->CTL1, &psBIT->CTL2, &psBIT->CTL3, &psBIT->CTL4,
	                        &psBIT->CTL5, &psBIT->CTL6, &psBIT->CTL7, &psBIT->CTL8};
	for (ZEL_UINT32 uCtl = 0; uCtl < 9U; uCtl++) {
		*apuCtl[uCtl] = psRecipe->auCtl[uCtl] == BFROM_ROW ? psRow->uAux : psRecipe->auCtl[uCtl];
	}
	psBIT->VAL0 = psRecipe->uVal0;
	// The multiplication copies a four-bit function into all four nibbles: 8 becomes 0x8888. The
	// row's value has to stay within 0 to 15, or it would carry into the neighbouring nibble.
	psBIT->LOGIC_TABLE = psRecipe->uLogicTable == BLUT_FROM_ROW ? psRow->uAux * 0x1111U : psRecipe->uLogicTable;
	psBIT->SHIFT_OP = psRecipe->uShiftOp == BFROM_ROW ? psRow->uAux : psRecipe->uShiftOp;
}

// Element insert: source 1 and 2 hold the element's start and size in bits.
void EncodeElementMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ELEMMOV_PARAMS *psElem = psIn->u.psElemMov;
	// Start and size are both below a full register, so a whole-register move cannot be encoded
	// here.
	ZOR_ASSERT(psElem->uElemStartInBytes < LONG_SIZE);
	ZOR_ASSERT(psElem->uElemSizeInBytes < LONG_SIZE);
	ISA_BIT_INST *psBIT = StartBitInst(psState, psIn, psRecord);
	EncodeDestOperand(psState, psIn, 0, &psBIT->DST0_REG);
	EncodeSrcOperand(psState, psIn, 0, &psBIT->SRC0_REG);
	// The parameters count bytes and the unit takes bits: an element of 2 bytes starting at byte 1
	// gives 8 here and 16 in source 2.
	SetHwConstOperand(psState, &psBIT->SRC1_REG, 8U * psElem->uElemStartInBytes);
	SetHwConstOperand(psState, &psBIT->SRC2_REG, 8U * psElem->uElemSizeInBytes);
	EncodeSrcOperand(psState, psIn, 1, &psBIT->SRC3_REG);
	// In the packing of ByteOperandField, 8 is source 2, byte 0 (the size) and the 4 below is
	// source 1, byte 0 (the start). Moving either constant to another slot means changing these
	// numbers too.
	psBIT->CTL0 = 8;
	psBIT->CTL1 = 4;
	psBIT->CTL2 = 0;
	psBIT->CTL4 = 0;
	psBIT->CTL5 = 3;
	psBIT->CTL6 = 1;
	psBIT->VAL0 = 0;
	psBIT->LOGIC_TABLE = 0xD8D8U;
	psBIT->SHIFT_OP = 0;
}

// Predicate combine: the test of source 0 against zero joined with P0.
#define PREDCOMBINE_SRC_PRED 1U

void EncodePredCombine(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const PREDCOMBINE_PARAMS *psParams = psIn->u.psPredCombine;
	ZOR_ASSERT(psIn->uDestCount >= 1U);
	// Neither the predicate written nor the one read has an operand field in the instruction, so
	// both have to be register 0.
	CheckPredicateRegister0(psState, &psIn->asDest[0]);
	CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, PREDCOMBINE_SRC_PRED));
	ISA_BIT_INST *psBIT = StartBitInst(psState, psIn, psRecord);
	// The predicate is the sole result, so both register destinations are switched off.
	SetNoOperand(&psBIT->DST0_REG);
	SetNoOperand(&psBIT->DST1_REG);
	EncodeSrcOperand(psState, psIn, 0, &psBIT->SRC0_REG);
	psBIT->CTL1 = 0;
	psBIT->CTL2 = 1;
	psBIT->LOGIC_TABLE = 0xAAAAU;
	psBIT->SHIFT_OP = 0;
	psBIT->CTL10 = 1;
	// Selects the sense of the test, in the field that EncodeGroupBitwise fills from
	// bTestNotEqual. Values other than 1 and 2 are not expected.
	switch (psParams->uWord2) {
	case 1: psBIT->CTL11 = 0; break;
	case 2: psBIT->CTL11 = 1; break;
	default: ZOR_UNREACHABLE();
	}
	// The combine code is a base of 1 or 3 plus the negation: uWord0 of 2 with a nonzero uWord1
	// gives 4. The result is never 0, the value EncodeGroupBitwise treats as no combine.
	ZEL_UINT32 uNegated = psParams->uWord1 != 0U ? 1U : 0U;
	switch (psParams->uWord0) {
	case 1: psBIT->CTL12 = 1U + uNegated; break;
	case 2: psBIT->CTL12 = 3U + uNegated; break;
	default: ZOR_UNREACHABLE();
	}
	psBIT->VAL2 = 1;
}

// Record words of GROUPBITWISE_PARAMS with no stage.
#define GROUPBITWISE_NO_STAGE_OP 4U
#define GROUPBITWISE_TEST_DEST 1U
#define GROUPBITWISE_PRED_SRC 4U

// Guards the packed fields below: a value above its maximum would spill into the bits of its
// neighbour.
static ZEL_UINT32 CheckedField(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 uMax)
{
	ZOR_ASSERT(uValue <= uMax);
	return uValue;
}

// A byte operand's field: its source in the upper bits, the byte below.
static ZEL_UINT32 ByteOperandField(ZOR_STATE *psState, const GROUPBITWISE_BYTE_OPERAND *psOperand)
{
	// Source 2, byte 3 gives 4 * 2 + 3 = 11; the largest result is 15.
	return 4U * CheckedField(psState, psOperand->uSrc, 3) + CheckedField(psState, psOperand->uByteSelect, 3);
}

// Translates the parameter record stage by stage. An absent stage is marked by its own
// out-of-range value (an ECOUNT, ZOR_UNDEF or GROUPBITWISE_NO_STAGE_OP), which must be tested
// before the field is written, since the marker is no valid encoding.
void EncodeGroupBitwise(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const GROUPBITWISE_PARAMS *psParams = psIn->u.psGroupBitwise;
	ISA_BIT_INST *psBIT = StartBitInst(psState, psIn, psRecord);
	EncodeDestOperand(psState, psIn, 0, &psBIT->DST0_REG);
	if (IsDestPresent(psIn, GROUPBITWISE_TEST_DEST)) {
		// The test writes predicate register 0, with no operand of its own.
		CheckPredicateRegister0(psState, &psIn->asDest[GROUPBITWISE_TEST_DEST]);
		psBIT->CTL10 = psParams->bTestEnable;
		psBIT->CTL11 = psParams->bTestNotEqual;
		psBIT->CTL12 = psParams->ePredCombine;
		psBIT->VAL2 = 1;
	} else {
		psBIT->VAL2 = 0;
	}
	// A combine reads the old predicate, so its source is checked even when no test destination is
	// present.
	if (psParams->ePredCombine != 0U) {
		CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, GROUPBITWISE_PRED_SRC));
	}
	EncodeSrcIfPresent(psState, psIn, 0, &psBIT->SRC0_REG);
	EncodeSrcIfPresent(psState, psIn, 1, &psBIT->SRC1_REG);
	EncodeSrcIfPresent(psState, psIn, 2, &psBIT->SRC2_REG);
	EncodeSrcIfPresent(psState, psIn, 3, &psBIT->SRC3_REG);

	if (psParams->eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_ECOUNT) {
		// Operand A may be missing while the stage runs; operand B is required, and an undefined
		// source there fails the range check.
		if (psParams->sMSK_MLB_A.uSrc != ZOR_UNDEF) {
			psBIT->CTL0 = ByteOperandField(psState, &psParams->sMSK_MLB_A);
		}
		psBIT->CTL1 = ByteOperandField(psState, &psParams->sMSK_MLB_B);
		psBIT->CTL2 = psParams->eMSK_MLB_OP;
	}
	if (psParams->eSH_OP != ISA_BIT_SH_OP_ECOUNT) {
		if (psParams->sSH_C.uSrc != ZOR_UNDEF) {
			psBIT->CTL3 = ByteOperandField(psState, &psParams->sSH_C);
		}
		// The source sits above one bit for the half: source 3 with bHigh set gives 7.
		psBIT->CTL4 = 2U * CheckedField(psState, psParams->sSH_E.uSrc, 3) +
		              CheckedField(psState, psParams->sSH_E.bHigh, 1);
		psBIT->CTL5 = psParams->eSH_OP;
	} else {
		// Without a shift stage it passes its operand through.
		psBIT->CTL5 = ISA_BIT_SH_OP_BYP;
	}
	if (psParams->uLUT_F != ZOR_UNDEF) {
		// The record numbers the input 2 or 3, while the hardware field is a single bit, 0 or 1.
		ZOR_ASSERT(psParams->uLUT_F == 2U || psParams->uLUT_F == 3U);
		psBIT->CTL6 = psParams->uLUT_F == 3U ? 1U : 0U;
	}
	psBIT->VAL0 = psParams->uAuxWord;
	psBIT->LOGIC_TABLE = psParams->uLUT;
	if (psParams->eAuxStageOp != GROUPBITWISE_NO_STAGE_OP) {
		psBIT->CTL7 = psParams->uAuxStageSel;
		psBIT->CTL8 = psParams->eAuxStageOp;
	}
	// Unlike the stages above, the final shift has no absent marker and is written
	// unconditionally.
	psBIT->SHIFT_OP = psParams->eFinalShift;
}
