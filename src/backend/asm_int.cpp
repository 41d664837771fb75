// Translations into the integer pipeline (ISA_INT).
#include "backend/asm.h"

#include "hw/hw_const.h"
#include "ir/hw_forms.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

// ALU_OP.
#define ISA_INT_ALU_ADD 0U
// ALU_OP numbers follow the hardware order, not the move, add, multiply, multiply-add order of the
// opcodes, so encoders choose them by name or through a table.
#define ISA_INT_ALU_MUL 1U
#define ISA_INT_ALU_MAD 2U
#define ISA_INT_ALU_MOV 3U

// TST_OP.
#define ISA_INT_TST_GT 4U
#define ISA_INT_TST_LT 7U

// The bank of the upper register of a 64-bit destination pair.
#define ISA_INT_UPPER_PAIR_BANK 13U

// The all-ones mask a compare selects when it holds.
#define INT_ALL_ONES 0xFFFFFFFFU

// Resets the record and points the four source registers at the hardware zero constant, so a slot
// that an encoder leaves alone reads zero. Only the sources get a default here. Encoders rely on
// this when an operation has fewer than four operands.
void InitIntPipelineInst(ISA_INST_RECORD *psRecord)
{
	HwAsm_InitInst(psRecord, ISA_INT);
	ISA_INT_INST *psINT = &psRecord->sInst.u.sINTInst;
	SetHwConstZero(&psINT->SRC0_REG);
	SetHwConstZero(&psINT->SRC1_REG);
	SetHwConstZero(&psINT->SRC2_REG);
	SetHwConstZero(&psINT->SRC3_REG);
}

// The fields of one ALU source slot.
typedef struct INT_SLOT_TAG {
	// These point into the instruction itself, so a write through the slot edits the encoding
	// directly.
	ISA_OPERAND *psReg;
	ZEL_UINT32 *puNeg;
	ZEL_UINT32 *puAbs;
	ZEL_UINT32 *puSel;
} INT_SLOT;

// Maps a slot number to its register, negate, absolute and select fields, which lets callers work
// on a slot chosen at run time. Only slots 0 to 2 exist here, because slot 3 has a register but no
// modifier bits and must be written through SRC3_REG.
static INT_SLOT IntSlot(ZOR_STATE *psState, ISA_INT_INST *psINT, ZEL_UINT32 uSlot)
{
	switch (uSlot) {
	case 0: return INT_SLOT{&psINT->SRC0_REG, &psINT->SRC0_NEG, &psINT->SRC0_ABS, &psINT->SRC0_SEL};
	case 1: return INT_SLOT{&psINT->SRC1_REG, &psINT->SRC1_NEG, &psINT->SRC1_ABS, &psINT->SRC1_SEL};
	case 2: return INT_SLOT{&psINT->SRC2_REG, &psINT->SRC2_NEG, &psINT->SRC2_ABS, &psINT->SRC2_SEL};
	default: ZOR_UNREACHABLE();
	}
}

// Places argument uArg with the negate and absolute bits of psMod (which
// must exist) and, below 32 bits, the element it reads.
static void EncodeIntSourceSlot(ZOR_STATE *psState, ISA_INT_INST *psINT, ZEL_UINT32 uSlot, const INST *psIn,
                                ZEL_UINT32 uArg, const SRC_MOD *psMod, ZEL_UINT32 uWidth)
{
	INT_SLOT sSlot = IntSlot(psState, psINT, uSlot);
	EncodeSrcOperand(psState, psIn, uArg, sSlot.psReg);
	ZOR_ASSERT(psMod != NULL);
	*sSlot.puNeg = psMod->bNegate ? 1U : 0U;
	*sSlot.puAbs = psMod->bAbsolute ? 1U : 0U;
	ZEL_UINT32 uComponent = GetSourceComponent(psState, psIn, uArg);
	// The select counts elements of the operand's width, while the component counts bytes.
	// Component 2 therefore gives select 2 for an 8-bit operand but select 1 for a 16-bit one.
	switch (uWidth) {
	case 8:
		ZOR_ASSERT(uComponent <= 3U);
		*sSlot.puSel = uComponent;
		break;
	case 16:
		// A 16-bit element starts at byte 0 or 2.
		ZOR_ASSERT(uComponent == 0U || uComponent == 2U);
		*sSlot.puSel = uComponent / 2U;
		break;
	// A 32-bit operand fills the register, so its select field is left as the reset set it.
	default:
		ZOR_ASSERT(uWidth == 32U);
		break;
	}
}

// The three wrappers pair an argument with its own modifier. EncodeInt64Row calls the slot
// function directly instead, because there a high word may need the modifier of another argument.
static void EncodeIntSource0(ZOR_STATE *psState, ISA_INT_INST *psINT, const INST *psIn, ZEL_UINT32 uArg,
                             ZEL_UINT32 uWidth)
{
	EncodeIntSourceSlot(psState, psINT, 0, psIn, uArg, GetSourceModifier(psState, psIn, uArg), uWidth);
}

static void EncodeIntSource1(ZOR_STATE *psState, ISA_INT_INST *psINT, const INST *psIn, ZEL_UINT32 uArg,
                             ZEL_UINT32 uWidth)
{
	EncodeIntSourceSlot(psState, psINT, 1, psIn, uArg, GetSourceModifier(psState, psIn, uArg), uWidth);
}

static void EncodeIntSource2(ZOR_STATE *psState, ISA_INT_INST *psINT, const INST *psIn, ZEL_UINT32 uArg,
                             ZEL_UINT32 uWidth)
{
	EncodeIntSourceSlot(psState, psINT, 2, psIn, uArg, GetSourceModifier(psState, psIn, uArg), uWidth);
}

static ISA_INT_INST *StartIntInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord)
{
	// The reset has to come before the condition and sync fields are written, or it could undo
	// them.
	InitIntPipelineInst(psRecord);
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	return &psRecord->sInst.u.sINTInst;
}

void EncodeIntArithmetic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// The type number is also written as the hardware source format below, so the order of
	// INTEGER_DATA_TYPE must match the format numbers.
	const INTEGER_DATA_TYPE eType = GetIntegerDataType(psIn);
	const INTEGER_DATA_TYPE_DESC *psType = GetIntegerDataTypeDesc(psState, psIn);
	// 32-bit results are produced in the 64-bit format of their signedness.
	static const ZEL_UINT32 s_auResultFormat[INTEGER_DATA_TYPE_COUNT] = {0, 1, 2, 3, 6, 7};
	// Each type's opcodes must lie in the order move, add, multiply, multiply-add, since the
	// operation is the distance from the move. The value is unsigned, so an opcode below the move
	// wraps to a huge number and fails the assertion too.
	ZEL_UINT32 uOperation = psIn->eOpcode - psType->eMovOp;
	ZOR_ASSERT(uOperation <= 3U);

	ISA_INT_INST *psINT = StartIntInst(psState, psIn, psRecord);
	EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
	// The type test comes first, so the question about a second destination is only put to opcodes
	// of the 32-bit modifier kind.
	if (g_psInstDesc[psIn->eOpcode].eType == ZOR_INST_TYPE_INT32MOD && Int32ModUsesSecondDest(psState, psIn)) {
		EncodeDestOperand(psState, psIn, 1, &psINT->DST1_REG);
	} else {
		SetNoOperand(&psINT->DST1_REG);
	}
	psINT->RESULT_MASK = 1;
	psINT->DEST_MOD = GetDestModFlag(psState, psIn) ? 1U : 0U;
	psINT->BYPASS0 = 3;
	psINT->MOVC = ISA_INT_MOVC_NONE;
	psINT->SRC0_FMT = eType;
	psINT->SRC1_FMT = eType;
	psINT->SRC2_FMT = eType;
	// Types 0 to 3 keep their number as the result format, while types 4 and 5 become 6 and 7.
	psINT->RES_FMT = s_auResultFormat[eType];

	const ZEL_UINT32 uWidth = psType->uBitWidth;
	// Argument 0 sits in slot 0 for all four operations, so it is placed before the switch.
	EncodeIntSource0(psState, psINT, psIn, 0, uWidth);
	switch (uOperation) {
	// A move leaves slots 1 and 2 on the zero constant from the reset.
	case 0:
		psINT->ALU_OP = ISA_INT_ALU_MOV;
		break;
	case 1:
		EncodeIntSource1(psState, psINT, psIn, 1, uWidth);
		psINT->ALU_OP = ISA_INT_ALU_ADD;
		break;
	case 2:
		// The second factor goes to slot 2, where multiply-add also has it, and slot 1 stays zero.
		EncodeIntSource2(psState, psINT, psIn, 1, uWidth);
		psINT->ALU_OP = ISA_INT_ALU_MUL;
		break;
	default:
		// a x b + c: the multiplier takes slots 0 and 2, the addend slot 1.
		EncodeIntSource1(psState, psINT, psIn, 2, uWidth);
		EncodeIntSource2(psState, psINT, psIn, 1, uWidth);
		psINT->ALU_OP = ISA_INT_ALU_MAD;
		break;
	}
}

// TST_OP of a TEST_TYPE: for 64-bit compare masks, and for every other compare.
static ZEL_UINT32 IntTestOp(ZOR_STATE *psState, const INST *psIn, ZEL_BOOL bMask64)
{
	// Both tables are indexed by TEST_TYPE, with ZOR_UNDEF where no operation exists. Test type 1
	// gives 1 for a 64-bit mask and 4 for other compares. Type 4 gives 7 for other compares and
	// has no 64-bit mask form.
	static const ZEL_UINT32 s_auMask64[TEST_TYPE_COUNT] = {ZOR_UNDEF, 1, 2, 0, ZOR_UNDEF, ZOR_UNDEF,
	                                                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF};
	static const ZEL_UINT32 s_auCompare[TEST_TYPE_COUNT] = {ZOR_UNDEF, 4, 5, 3, 7, 8, 6, ZOR_UNDEF, ZOR_UNDEF};
	TEST_TYPE eTest = GetInstTestType(psState, psIn);
	ZOR_ASSERT(eTest < TEST_TYPE_COUNT);
	ZEL_UINT32 uOp = bMask64 ? s_auMask64[eTest] : s_auCompare[eTest];
	// Stops a test type without an encoding, such as 4 with a 64-bit mask, before ZOR_UNDEF could
	// reach the TST_OP field.
	ZOR_ASSERT(uOp != ZOR_UNDEF);
	return uOp;
}

// 64-bit operands keep their high word in slot 2 (and 3).
#define INT_FORMAT_U64 6U

// The second source slot takes no immediate: a compared value that a
// hardware constant holds (0 above all) is read from that constant.
static void EncodeCompareSource1(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	const ARG *psArg = &psIn->asArg[uArg];
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE) {
		const ZEL_UINT32 uConst = FindHardwareConstantInt(psState, psArg->uNumber);
		// An index of ISA_C_ECOUNT or above means that no hardware constant holds the value.
		if (uConst < ISA_C_ECOUNT) {
			EncodeRegisterOperand(psState, ZOR_REGTYPE_HWCONST, uConst, psOperand);
			return;
		}
	}
	EncodeSrcOperand(psState, psIn, uArg, psOperand);
}

// Encodes compares in two stages. The encode row gives the operand format and the kind; the
// compared values are placed first by format, and the switch then sets the test, the destination
// and what the test selects. Sources are placed without negate or absolute bits.
void EncodeIntCompareMinMax(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	const ZEL_UINT32 eFormat = psRow->uValue;
	const ZEL_UINT32 eKind = psRow->uAux;

	ISA_INT_INST *psINT = StartIntInst(psState, psIn, psRecord);
	SetNoOperand(&psINT->DST1_REG);
	// The ALU only passes source 0 on; the test and the bypass selection do the actual work.
	psINT->ALU_OP = ISA_INT_ALU_MOV;
	psINT->SRC0_FMT = eFormat;
	// With a 64-bit mask, slot 1 holds no compared value. It receives the all-ones constant
	// further down, so it doesn't take the compare format.
	if (eKind != INTCMP_MASK64) {
		psINT->SRC1_FMT = eFormat;
	}
	// This is a default: the conditional moves and the narrower masks replace it in the switch.
	psINT->RES_FMT = eFormat;
	EncodeSrcOperand(psState, psIn, 0, &psINT->SRC0_REG);
	if (eKind == INTCMP_MASK64) {
		// Arguments 0 and 1 are the low and high words of a single 64-bit value, so argument 1
		// goes to slot 2.
		EncodeSrcOperand(psState, psIn, 1, &psINT->SRC2_REG);
	} else if (eFormat >= INT_FORMAT_U64) {
		// Two 64-bit values arrive as four words. Arguments 0 and 1 form the first value in slots
		// 0 and 2, and arguments 2 and 3 form the second in slots 1 and 3.
		EncodeSrcOperand(psState, psIn, 1, &psINT->SRC2_REG);
		EncodeSrcOperand(psState, psIn, 2, &psINT->SRC1_REG);
		EncodeSrcOperand(psState, psIn, 3, &psINT->SRC3_REG);
	} else {
		EncodeCompareSource1(psState, psIn, 1, &psINT->SRC1_REG);
	}
	psINT->TST_RHS = 0;
	psINT->TST_RHS_SEL = 0;
	psINT->PRED_COMBINE = 0;

	switch (eKind) {
	case INTCMP_MIN:
	case INTCMP_MAX:
		// The operand order is the same for both kinds and only the test differs. When it holds,
		// the result is source 0, otherwise the value in slot 1 that BYPASS0 names. For 3 and 5,
		// LT holds and the minimum is 3, while GT fails and the maximum is 5.
		psINT->TST_OP = eKind == INTCMP_MIN ? ISA_INT_TST_LT : ISA_INT_TST_GT;
		EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
		psINT->RESULT_MASK = 1;
		psINT->MOVC = ISA_INT_MOVC_TRB;
		psINT->BYPASS0 = 1;
		break;
	case INTCMP_MOVC_SIGNED:
	case INTCMP_MOVC_UNSIGNED:
		psINT->TST_OP = IntTestOp(psState, psIn, ZEL_FALSE);
		EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
		psINT->RESULT_MASK = 1;
		// The selected values have their own format, which replaces the compare format set
		// earlier.
		psINT->RES_FMT = eKind == INTCMP_MOVC_SIGNED ? 5U : 4U;
		psINT->MOVC = ISA_INT_MOVC_TB1B0;
		// Argument 2 is the value taken when the test holds, and argument 3 the one taken when it
		// fails. They use slots 2 and 3, so a row of this kind needs a format below
		// INT_FORMAT_U64; otherwise these writes would overwrite the high words placed above.
		EncodeSrcOperand(psState, psIn, 2, &psINT->SRC2_REG);
		EncodeSrcOperand(psState, psIn, 3, &psINT->SRC3_REG);
		psINT->BYPASS0 = 3;
		psINT->BYPASS1 = 2;
		break;
	case INTCMP_MASK_UNSIGNED:
	case INTCMP_MASK_SIGNED:
	case INTCMP_MASK64:
		// The test selects all ones (bypass 1) or zero (bypass 0).
		psINT->TST_OP = IntTestOp(psState, psIn, eKind == INTCMP_MASK64 ? ZEL_TRUE : ZEL_FALSE);
		EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
		psINT->RESULT_MASK = 1;
		psINT->MOVC = ISA_INT_MOVC_TB1B0;
		// The all-ones constant goes to whichever slot the compared values leave free, and BYPASS1
		// must name that same slot. In a 64-bit mask slot 2 holds the high word, so slot 1 is
		// used. In the others slot 1 holds the second value, so slot 2 is used.
		if (eKind == INTCMP_MASK64) {
			SetHwConstOperand(psState, &psINT->SRC1_REG, INT_ALL_ONES);
			psINT->BYPASS1 = 1;
		} else {
			psINT->RES_FMT = eKind == INTCMP_MASK_SIGNED ? 5U : 4U;
			SetHwConstOperand(psState, &psINT->SRC2_REG, INT_ALL_ONES);
			psINT->BYPASS1 = 2;
		}
		// Slot 3 supplies the zero in both layouts, which is why BYPASS0 is the same for them.
		SetHwConstOperand(psState, &psINT->SRC3_REG, 0);
		psINT->BYPASS0 = 3;
		break;
	case INTCMP_PRED:
		psINT->TST_OP = IntTestOp(psState, psIn, ZEL_FALSE);
		ZOR_ASSERT(psIn->uDestCount == 1U);
		// PDST below is a plain flag with no register number, so the destination has to be
		// predicate register 0.
		CheckPredicateRegister0(psState, &psIn->asDest[0]);
		SetNoOperand(&psINT->DST0_REG);
		psINT->PDST = 1;
		break;
	default:
		// 64-bit compares that select: the hardware has no form for them.
		ZOR_UNREACHABLE();
	}
}

// 64-bit arithmetic: source formats (ZOR_UNDEF: the slot keeps format 0),
// the result format and the operation.
typedef struct INT64_FORM_TAG {
	IOPCODE eOpcode;
	// Indexed by hardware slot, not by argument number.
	ZEL_UINT32 auSrcFormat[3];
	ZEL_UINT32 uResultFormat;
	ZEL_UINT32 uAluOp;
	// Argument 1 is the high word of argument 0 and takes its modifier.
	ZEL_BOOL bHighTakesLowMod;
} INT64_FORM;

// Formats 6 and 7 mark the wide operands, 4 and 5 the narrow ones. In the mixed adds slot 0 is
// wide and slot 1 narrow. In the multiply-adds slots 0 and 2 are narrow factors and slot 1 is the
// wide addend.
static const INT64_FORM g_asInt64Forms[] = {
	{IADD64, {7, 7, ZOR_UNDEF}, 6, ISA_INT_ALU_ADD, ZEL_FALSE},
	{IUADD6432, {6, 4, ZOR_UNDEF}, 6, ISA_INT_ALU_ADD, ZEL_TRUE},
	{ISADD6432, {7, 5, ZOR_UNDEF}, 7, ISA_INT_ALU_ADD, ZEL_TRUE},
	{IMOV64, {7, ZOR_UNDEF, ZOR_UNDEF}, 7, ISA_INT_ALU_MOV, ZEL_FALSE},
	{IUMADD64, {4, 6, 4}, 6, ISA_INT_ALU_MAD, ZEL_FALSE},
	{ISMADD64, {5, 7, 5}, 7, ISA_INT_ALU_MAD, ZEL_FALSE},
};

// Encodes 64-bit arithmetic from its row in g_asInt64Forms. A new opcode needs a row there, or the
// lookup ends in the assertion.
void EncodeInt64Row(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const INT64_FORM *psForm = nullptr;
	for (const INT64_FORM &sForm : g_asInt64Forms) {
		if (sForm.eOpcode == psIn->eOpcode) {
			psForm = &sForm;
		}
	}
	ZOR_ASSERT(psForm != NULL);
	ZOR_ASSERT(psIn->uArgumentCount <= 4U);

	ISA_INT_INST *psINT = StartIntInst(psState, psIn, psRecord);
	EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
	EncodeDestOperand(psState, psIn, 1, &psINT->DST1_REG);
	psINT->BYPASS0 = 1;
	// The result must be written: with no element selected the instruction
	// changes nothing (the integer-pipeline form of these opcodes selects 1 too).
	psINT->RESULT_MASK = 1;
	psINT->ALU_OP = psForm->uAluOp;
	psINT->RES_FMT = psForm->uResultFormat;
	// Lets the loop address the format fields by slot number. ZOR_UNDEF is only a marker and must
	// not be written to a field, so such slots keep the format from the reset.
	ZEL_UINT32 *apuFormat[] = {&psINT->SRC0_FMT, &psINT->SRC1_FMT, &psINT->SRC2_FMT};
	for (ZEL_UINT32 uSlot = 0; uSlot < 3U; uSlot++) {
		if (psForm->auSrcFormat[uSlot] != ZOR_UNDEF) {
			*apuFormat[uSlot] = psForm->auSrcFormat[uSlot];
		}
	}

	// Arguments 0 to 3 go to slots 0, 2, 1 and 3.
	static const ZEL_UINT32 s_auSlotOfArg[] = {0, 2, 1};
	// For IUADD6432, arguments 0 and 1 are the low and high words of the wide operand and go to
	// slots 0 and 2, and the narrow argument 2 goes to slot 1. For IUMADD64, arguments 0 and 1 are
	// the factors in slots 0 and 2, and argument 2 starts the addend in slot 1.
	for (ZEL_UINT32 uArg = 0; uArg < 3U; uArg++) {
		// An absent argument leaves its slot on the zero constant.
		if (!IsSrcPresent(psIn, uArg)) {
			continue;
		}
		// The two words belong to one number, so a negate on the low word has to reach the high
		// word too.
		ZEL_UINT32 uModArg = (uArg == 1U && psForm->bHighTakesLowMod) ? 0U : uArg;
		EncodeIntSourceSlot(psState, psINT, s_auSlotOfArg[uArg], psIn, uArg,
		                    GetSourceModifier(psState, psIn, uModArg), 32);
	}
	if (IsSrcPresent(psIn, 3)) {
		// Slot 3 has no modifier bits.
		const SRC_MOD *psMod = GetSourceModifier(psState, psIn, 3);
		// A modifier here could not be encoded and would be lost without notice, so it must not be
		// present.
		ZOR_ASSERT(psMod != NULL && !psMod->bNegate && !psMod->bAbsolute);
		EncodeSrcOperand(psState, psIn, 3, &psINT->SRC3_REG);
	}
}

void EncodeIntOpRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_INT_INST *psINT = StartIntInst(psState, psIn, psRecord);
	// The encode row holds the ALU_OP number itself, so these opcodes need no operation table.
	// Source modifiers and formats are not written on this path.
	psINT->ALU_OP = GetEncodeRow(psState, psIn)->uValue;
	EncodeDestOperand(psState, psIn, 0, &psINT->DST0_REG);
	EncodeSrcOperand(psState, psIn, 0, &psINT->SRC0_REG);
	// This conversion reads one source and writes two destinations; the other opcodes take a
	// second source instead.
	if (psIn->eOpcode == IUNORM8_TO_F16) {
		ZOR_ASSERT(psIn->uDestCount == 2U);
		EncodeDestOperand(psState, psIn, 1, &psINT->DST1_REG);
	} else {
		EncodeSrcOperand(psState, psIn, 1, &psINT->SRC1_REG);
	}
}

// INTHW_OPCODE_* to ALU_OP.
static const ZEL_UINT32 g_auIntHwAluOp[INTHW_OPCODE_COUNT] = {ZOR_UNDEF, ISA_INT_ALU_MOV, ISA_INT_ALU_MUL,
                                                               ISA_INT_ALU_ADD, ISA_INT_ALU_MAD};
// The markers lie outside the valid numbers, bypass 0 to 3 and test operand 1 or 3, so they can't
// be mistaken for a real choice.
#define INTHW_NO_BYPASS 0xFFFFFFFFU
#define INTHW_NO_TEST_RHS 0xFFFFFFFFU
#define INTHW_MAX_BYPASS 3U
#define INTHW_MAX_COMPONENT 3U

static ZEL_BOOL IsIntHw64Bit(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	// The format is used as a table index on the next line, so its range is checked first.
	ZOR_ASSERT(eFormat < INTHW_FORMAT_COUNT);
	return g_asFormat[eFormat].uBitWidth == 64U ? ZEL_TRUE : ZEL_FALSE;
}

// Slots 2 and 3 encode the signed 64-bit format as the unsigned one.
static ZEL_UINT32 IntHwHighSlotFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	ZOR_ASSERT(eFormat < INTHW_FORMAT_COUNT);
	return eFormat == INTHW_FORMAT_I64 ? INTHW_FORMAT_U64 : eFormat;
}

// Unlike EncodeIntSourceSlot, this takes the modifiers from the instruction's parameters and
// writes the component unscaled, whatever the width. The slot must be 0 to 2, as IntSlot requires.
static void EncodeIntHwSlotMods(ZOR_STATE *psState, ISA_INT_INST *psINT, ZEL_UINT32 uSlot, const INTHW_SRC *psMod)
{
	INT_SLOT sSlot = IntSlot(psState, psINT, uSlot);
	ZOR_ASSERT(psMod->uComponent <= INTHW_MAX_COMPONENT);
	*sSlot.puNeg = psMod->bNegate ? 1U : 0U;
	*sSlot.puAbs = psMod->bAbsolute ? 1U : 0U;
	*sSlot.puSel = psMod->uComponent;
}

// Encodes an instruction whose parameters already name the hardware fields. Most of the work is
// copying them and checking that the combination can be expressed, so a failed assertion points to
// whatever built the parameters.
void EncodeIntHw(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const INTHW_PARAMS *psParams = psIn->u.psIntHw;
	ISA_INT_INST *psINT = StartIntInst(psState, psIn, psRecord);
	const ZEL_BOOL bDest0 = IsDestPresent(psIn, INTHW_D0_DESTIDX);
	const ZEL_BOOL bDest1 = IsDestPresent(psIn, INTHW_D1_DESTIDX);
	EncodeDestOperand(psState, psIn, INTHW_D0_DESTIDX, &psINT->DST0_REG);
	if (psParams->b64BitDest) {
		// The high word goes to the register after the low word's.
		ZOR_ASSERT(bDest0 && bDest1);
		const ARG *psD0 = &psIn->asDest[INTHW_D0_DESTIDX];
		const ARG *psD1 = &psIn->asDest[INTHW_D1_DESTIDX];
		ZOR_ASSERT(psD1->uType == psD0->uType &&
		           (psD0->uType == ZOR_REGTYPE_HWTEMP || psD0->uType == ZOR_REGTYPE_VERTEX_INPUT));
		// The encoding below has no room for a second register number, so the pair must be
		// consecutive. If the low word is in register 4, the high word must be in 5.
		ZOR_ASSERT_TEXT(psD1->uNumber == (psD0->uNumber + 1U), "psD1->uNumber == (psD0->uNumber + 1)");
		// The second destination is written as a fixed bank with offset 0; the actual register
		// follows from DST0.
		SetOperand(&psINT->DST1_REG, ISA_INT_UPPER_PAIR_BANK, 0);
	} else {
		EncodeDestOperand(psState, psIn, INTHW_D1_DESTIDX, &psINT->DST1_REG);
	}
	if (IsDestPresent(psIn, INTHW_PREDICATE_DESTIDX) &&
	    psIn->asDest[INTHW_PREDICATE_DESTIDX].uType == ZOR_REGTYPE_PREDICATE) {
		CheckPredicateRegister0(psState, &psIn->asDest[INTHW_PREDICATE_DESTIDX]);
		psINT->PDST = 1;
	}
	psINT->RESULT_MASK = psParams->uResultElementMask;
	if (psParams->uBypass0 != INTHW_NO_BYPASS) {
		ZOR_ASSERT(psParams->uBypass0 <= INTHW_MAX_BYPASS);
		psINT->BYPASS0 = psParams->uBypass0;
	} else if (bDest0) {
		// Without bypass 0, a selecting mode could deliver a value that was never named, so a
		// first destination is only accepted when MOVC is none.
		ZOR_ASSERT(psParams->eMOVC == ISA_INT_MOVC_NONE);
	}
	if (psParams->uBypass1 != INTHW_NO_BYPASS) {
		ZOR_ASSERT(psParams->uBypass1 <= INTHW_MAX_BYPASS);
		psINT->BYPASS1 = psParams->uBypass1;
	} else if (psParams->eMOVC == ISA_INT_MOVC_TB1B0 || psParams->eMOVC == ISA_INT_MOVC_PB1B0) {
		// These modes choose between the two bypasses for the first result, so with bypass 1
		// missing there must be no first destination. For the TRB and PRB modes the second
		// destination is the one that must be absent.
		ZOR_ASSERT(!bDest0);
	} else if (psParams->eMOVC == ISA_INT_MOVC_TRB || psParams->eMOVC == ISA_INT_MOVC_PRB) {
		ZOR_ASSERT(!bDest1);
	}
	psINT->DEST_MOD = psParams->bDestMod != 0U ? 1U : 0U;
	ZOR_ASSERT(psParams->eResultFormat < INTHW_FORMAT_COUNT);
	psINT->RES_FMT = psParams->eResultFormat;
	// The range test runs before the table lookup, and the lookup rejects operation 0, which has
	// no ALU_OP.
	ZOR_ASSERT(psParams->eOp < INTHW_OPCODE_COUNT && g_auIntHwAluOp[psParams->eOp] != ZOR_UNDEF);
	psINT->ALU_OP = g_auIntHwAluOp[psParams->eOp];
	psINT->AUX = psParams->uAuxField;

	const INTHW_SRC *asMod = psParams->asSrcMod;
	ZOR_ASSERT(asMod[0].eFormat < INTHW_FORMAT_COUNT && asMod[1].eFormat < INTHW_FORMAT_COUNT);
	psINT->SRC0_FMT = asMod[0].eFormat;
	EncodeIntHwSlotMods(psState, psINT, 0, &asMod[0]);
	psINT->SRC1_FMT = asMod[1].eFormat;
	EncodeIntHwSlotMods(psState, psINT, 1, &asMod[1]);
	if (IsIntHw64Bit(psState, asMod[0].eFormat)) {
		// Slot 2 holds the high word of source 0, with its modifiers.
		psINT->SRC2_FMT = 0;
		// Copies the bits just encoded for slot 0, so that slot has to be done first. The
		// parameters' own entry for source 2 is not read in this case.
		psINT->SRC2_NEG = psINT->SRC0_NEG;
		psINT->SRC2_ABS = psINT->SRC0_ABS;
	} else {
		psINT->SRC2_FMT = IntHwHighSlotFormat(psState, asMod[2].eFormat);
		EncodeIntHwSlotMods(psState, psINT, 2, &asMod[2]);
	}
	if (IsIntHw64Bit(psState, asMod[1].eFormat)) {
		// Slot 3 holds the high word of source 1.
		ZOR_ASSERT(asMod[3].eFormat == asMod[1].eFormat && asMod[3].bNegate == asMod[1].bNegate &&
		           asMod[3].bAbsolute == asMod[1].bAbsolute);
		// Slot 3 can't hold modifiers of its own, so the assertion above demands that both words
		// of source 1 agree.
		psINT->SRC3_FMT = 0;
	} else {
		psINT->SRC3_FMT = IntHwHighSlotFormat(psState, asMod[3].eFormat);
		ZOR_ASSERT(!asMod[3].bNegate && !asMod[3].bAbsolute);
	}
	EncodeSrcIfPresent(psState, psIn, 0, &psINT->SRC0_REG);
	EncodeSrcIfPresent(psState, psIn, 1, &psINT->SRC1_REG);
	EncodeSrcIfPresent(psState, psIn, 2, &psINT->SRC2_REG);
	EncodeSrcIfPresent(psState, psIn, 3, &psINT->SRC3_REG);
	if (IsSrcPresent(psIn, INTHW_PREDICATE_SRCIDX)) {
		// The predicate source is only checked here and no field is written for it.
		CheckPredicateRegister0(psState, &psIn->asArg[INTHW_PREDICATE_SRCIDX]);
	}

	psINT->MOVC = psParams->eMOVC;
	// INTHW_TEST_NONE is a marker and not an operation number, so TST_OP is left alone for it.
	if (psParams->eTestOp != INTHW_TEST_NONE) {
		psINT->TST_OP = psParams->eTestOp;
	}
	psINT->PRED_COMBINE = psParams->ePredCombine;
	if (psParams->uTestRHS != INTHW_NO_TEST_RHS) {
		// The right-hand side of the test is slot 1 or slot 3, encoded as 0 or 1. Slot 3 with
		// component 2 gives TST_RHS 1 and TST_RHS_SEL 2.
		switch (psParams->uTestRHS) {
		case 1: psINT->TST_RHS = 0; break;
		case 3: psINT->TST_RHS = 1; break;
		default: ZOR_UNREACHABLE();
		}
		// The switch has already limited the index to 1 or 3. For slot 3 this is the only check of
		// the component, as its modifiers don't pass through EncodeIntHwSlotMods.
		ZOR_ASSERT(asMod[psParams->uTestRHS].uComponent <= INTHW_MAX_COMPONENT);
		psINT->TST_RHS_SEL = asMod[psParams->uTestRHS].uComponent;
	}
}
