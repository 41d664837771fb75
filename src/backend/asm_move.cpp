// Translations into the move unit (ISA_MOV) and the iterator (ISA_ITR).
#include "backend/asm.h"

#include "ir/hw_moves.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/pack_format.h"

// CTL1 of the move unit: a plain move, a load through the index, a store
// through it.
#define ISA_MOV_CTL1_MOVE 0U
// EncodeMOVHW copies its index type straight into CTL1, so these values and the MOVHW index types
// have to keep the same order.
#define ISA_MOV_CTL1_LOAD 1U
#define ISA_MOV_CTL1_STORE 2U

// Writes the condition and sync fields first, then hands back the move member of the instruction
// union, so callers fill the record in place. The condition is a parameter because EncodeMoveRow
// may need one that ignores the execution mask, while the other callers pass the execution
// condition.
static ISA_MOV_INST *StartMoveInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord,
                                   ZEL_UINT32 uCondition)
{
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, uCondition);
	return &psRecord->sInst.u.sMOVInst;
}

void EncodeMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// The execution-predicate moves run whatever the mask.
	ZEL_BOOL bAlways = (psIn->eOpcode == IEXECPRED183 || psIn->eOpcode == IEXECPRED184) ? ZEL_TRUE : ZEL_FALSE;
	ISA_MOV_INST *psMOV = StartMoveInst(
	    psState, psIn, psRecord, bAlways ? EncodeAlwaysCondition(psState, psIn) : EncodeExecutionCondition(psState, psIn));
	EncodeMoveInst(psState, psIn, psRecord, EncodeSrcArg(psState, psIn, 0));
	// EncodeMoveInst also serves the indexed forms below, so each caller states the CTL1 form
	// itself.
	psMOV->CTL1 = ISA_MOV_CTL1_MOVE;
}

// The data size in registers of a load or store through the move unit.
static ZEL_UINT32 MoveUnitDataRegisters(ZOR_STATE *psState, const INST *psIn)
{
	// The instruction type decides which member of the parameter union is valid. A pack-count
	// instruction already counts registers, while a load or store counts bytes and needs the
	// conversion below.
	if (g_psInstDesc[psIn->eOpcode].eType == ZOR_INST_TYPE_PACKCOUNT) {
		return psIn->u.psPackCount->uCount;
	}
	ZOR_ASSERT(g_psInstDesc[psIn->eOpcode].eType == ZOR_INST_TYPE_LDST);
	// Four bytes make one register: a burst of 16 bytes gives 4. The shift rounds down, so a
	// length of 6 would give 1.
	return psIn->u.psLdSt->uBurstLengthInBytes >> 2;
}

#define MOVEUNIT_LOAD_ADDRESS_ARG 0U
#define MOVEUNIT_STORE_ADDRESS_ARG 2U
#define MOVEUNIT_STORE_DATA_ARG 12U

// The immediates of a load or store through the move unit: no index
// modifier, no conversion, and the data size in registers.
static void EncodeMoveUnitSize(ZOR_STATE *psState, const INST *psIn, ISA_MOV_INST *psMOV)
{
	psMOV->VAL0 = 1;
	psMOV->CTL2 = 0;
	// SRC1 is the slot in which EncodeIndexOperation places the index modifier.
	SetImmediateOperand(&psMOV->SRC1_REG, 0);
	SetImmediateOperand(&psMOV->SRC2_REG, 0);
	SetImmediateOperand(&psMOV->SRC3_REG, MoveUnitDataRegisters(psState, psIn));
}

// The address takes OPND0, the slot that holds the index in an indexed move, and hardware
// temporary 0 fills the source. EncodeMoveUnitStoreRow mirrors this: there the data is the source
// and temporary 0 fills the destination.
void EncodeMoveUnitLoadRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	psMOV->CTL1 = ISA_MOV_CTL1_LOAD;
	EncodeSrcOperand(psState, psIn, MOVEUNIT_LOAD_ADDRESS_ARG, &psMOV->OPND0_REG);
	EncodeDestOperand(psState, psIn, 0, &psMOV->DST0_REG);
	EncodeRegisterOperand(psState, ZOR_REGTYPE_HWTEMP, 0, &psMOV->SRC0_REG);
	EncodeMoveUnitSize(psState, psIn, psMOV);
}

void EncodeMoveUnitStoreRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	psMOV->CTL1 = ISA_MOV_CTL1_STORE;
	EncodeSrcOperand(psState, psIn, MOVEUNIT_STORE_ADDRESS_ARG, &psMOV->OPND0_REG);
	// The data is read from argument 12, well apart from the address in argument 2. Code that
	// builds or rewrites these stores has to keep both positions.
	EncodeSrcOperand(psState, psIn, MOVEUNIT_STORE_DATA_ARG, &psMOV->SRC0_REG);
	EncodeRegisterOperand(psState, ZOR_REGTYPE_HWTEMP, 0, &psMOV->DST0_REG);
	EncodeMoveUnitSize(psState, psIn, psMOV);
}

// EncodePackRow detects a missing conversion just by testing that the code is below
// ISA_CONV_FMT_ECOUNT. If the two markers differed, the "no conversion" result could pass that
// test and be encoded as a format.
static_assert(PACK_NO_CONVERSION == ISA_CONV_FMT_ECOUNT, "one marker for a missing conversion");

// Encodes a pack as a plain move whose SRC2 holds a conversion code. That code is looked up from
// the pack format together with parameters 2 and 3, and SRC3 receives the channel count.
void EncodePackRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeMovedOperands(psState, psIn, 0, psMOV);
	psMOV->CTL1 = ISA_MOV_CTL1_MOVE;
	SetNoOperand(&psMOV->OPND0_REG);
	psMOV->CTL2 = 0;
	SetImmediateOperand(&psMOV->SRC1_REG, 0);
	const ZEL_UINT32 eFormat = GetPCKTOParam0(psState, psIn);
	// Checked ahead of the lookup, so that GetPackConversionFormat sees no format at or above the
	// reserved value.
	ZOR_ASSERT_TEXT(eFormat < TV_PCK_FORMAT_RESERVED, "(ZEL_UINT32)eFormat < ARRAY_SIZE(asPackFormats)");
	ZEL_UINT32 eConversion =
	    GetPackConversionFormat(eFormat, GetPCKTOParam2(psState, psIn), GetPCKTOParam3(psState, psIn));
	// Fails for a combination of format and parameters that has no hardware conversion, since the
	// lookup marks this with ISA_CONV_FMT_ECOUNT.
	ZOR_ASSERT(eConversion < ISA_CONV_FMT_ECOUNT);
	SetImmediateOperand(&psMOV->SRC2_REG, eConversion);
	SetImmediateOperand(&psMOV->SRC3_REG, GetPCKTOChanCount(psState, psIn));
}

#define PROGPACK_FORMAT_ARG 0U
#define PROGPACK_DATA_ARG 1U

// Differs from EncodePackRow in where the conversion comes from: argument 0 supplies it as an
// operand, so there is no table lookup or range check here. The data therefore starts at argument
// 1, and the count comes from the pack-count record.
void EncodeProgPackRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeMovedOperands(psState, psIn, PROGPACK_DATA_ARG, psMOV);
	psMOV->CTL1 = ISA_MOV_CTL1_MOVE;
	SetNoOperand(&psMOV->OPND0_REG);
	psMOV->CTL2 = 0;
	SetImmediateOperand(&psMOV->SRC1_REG, 0);
	EncodeSrcOperand(psState, psIn, PROGPACK_FORMAT_ARG, &psMOV->SRC2_REG);
	SetImmediateOperand(&psMOV->SRC3_REG, psIn->u.psPackCount->uCount);
}

// Operands of indexed moves.
#define IDXRW_INDEX_ADDR_ARGINDEX 1U
#define IDXRW_INDEX_MOD_ARGINDEX 2U
// An indexed move can have up to three results: the moved data in destination 0, the updated index
// in 1 and the test's predicate in 2.
#define IDXRW_NEWINDEX_DESTIDX 1U
#define IDXRW_TEST_DESTIDX 2U

// The index update and the test of an indexed move. Without either, the
// index modifier (argument 2) must be absent.
static void EncodeIndexOperation(ZOR_STATE *psState, const INST *psIn, ISA_MOV_INST *psMOV)
{
	const IDXRW_PARAMS *psIdx = psIn->u.psIdxRW;
	// The two "absent" markers differ: an update uses a NONE value, a test uses the enum's end
	// value. Either operation alone is enough to require the modifier in SRC1.
	if (psIdx->eIdxOperation == ISA_MOV_IDX_OP_NONE && psIdx->eTestOperation == ISA_MOV_TST_OP_ECOUNT) {
		ZOR_ASSERT(!IsSrcPresent(psIn, IDXRW_INDEX_MOD_ARGINDEX));
	} else {
		EncodeSrcOperand(psState, psIn, IDXRW_INDEX_MOD_ARGINDEX, &psMOV->SRC1_REG);
	}
	if (psIdx->eIdxOperation != ISA_MOV_IDX_OP_NONE) {
		// The hardware writes the updated index back to the index register.
		ZOR_ASSERT(psIn->uDestCount > IDXRW_NEWINDEX_DESTIDX);
		// The new index gets no operand field of its own here. A destination other than the index
		// source would never receive the value, hence the equality check.
		ZOR_ASSERT(EqualArgs(&psIn->asDest[IDXRW_NEWINDEX_DESTIDX],
		                     EncodeSrcArg(psState, psIn, IDXRW_INDEX_ADDR_ARGINDEX)));
		psMOV->CTL2 = psIdx->eIdxOperation;
	} else {
		ZOR_ASSERT(!IsDestPresent(psIn, IDXRW_NEWINDEX_DESTIDX));
	}
	if (psIdx->eTestOperation != ISA_MOV_TST_OP_ECOUNT) {
		ZOR_ASSERT(psIn->uDestCount > IDXRW_TEST_DESTIDX);
		// The predicate destination is checked but not encoded, so the instruction carries no
		// choice of predicate register.
		CheckPredicateRegister0(psState, &psIn->asDest[IDXRW_TEST_DESTIDX]);
		psMOV->CTL3 = psIdx->eTestOperation;
		psMOV->VAL1 = 1;
	} else {
		ZOR_ASSERT(!IsDestPresent(psIn, IDXRW_TEST_DESTIDX));
	}
}

void EncodeIndexedMove(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeMoveInst(psState, psIn, psRecord, EncodeSrcArg(psState, psIn, 0));
	// Every opcode other than IIDXSTORE is encoded as a load.
	psMOV->CTL1 = psIn->eOpcode == IIDXSTORE ? ISA_MOV_CTL1_STORE : ISA_MOV_CTL1_LOAD;
	EncodeSrcOperand(psState, psIn, IDXRW_INDEX_ADDR_ARGINDEX, &psMOV->OPND0_REG);
	// The size code counts halvings of a four-byte register: 4 bytes give 0, 2 give 1 and 1 gives
	// 2. No other size can be encoded.
	switch (psIn->u.psIdxRW->uCopySizeInBytes) {
	case 4: SetImmediateOperand(&psMOV->SRC2_REG, 0); break;
	case 2: SetImmediateOperand(&psMOV->SRC2_REG, 1); break;
	case 1: SetImmediateOperand(&psMOV->SRC2_REG, 2); break;
	default: ZOR_UNREACHABLE();
	}
	EncodeIndexOperation(psState, psIn, psMOV);
}

void EncodeMoveLoad(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	// The index is added to register 0 of the source's bank.
	ARG sBase = *EncodeSrcArg(psState, psIn, 0);
	// sBase is a local copy, so clearing the number leaves the instruction's own argument intact.
	// A source at register 12 is encoded as register 0 of the same bank, which means the index
	// argument alone must select the register.
	sBase.uNumber = 0;
	EncodeMoveInst(psState, psIn, psRecord, &sBase);
	psMOV->CTL1 = ISA_MOV_CTL1_LOAD;
	EncodeSrcOperand(psState, psIn, IDXRW_INDEX_ADDR_ARGINDEX, &psMOV->OPND0_REG);
	// Code 0 is the four-byte size of EncodeIndexedMove, so this form moves whole registers.
	SetImmediateOperand(&psMOV->SRC2_REG, 0);
	EncodeIndexOperation(psState, psIn, psMOV);
}

// The burst count in a register.
#define MOVHW_COUNT_ARGINDEX MOVHW_UNUSED_ARGINDEX
// The burst count fits the immediate of its slot below this.
#define MOVHW_IMMEDIATE_BURST_LIMIT 64U

void EncodeMOVHW(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const MOVHW_PARAMS *psParams = psIn->u.psMovHw;
	ISA_MOV_INST *psMOV = StartMoveInst(psState, psIn, psRecord, EncodeExecutionCondition(psState, psIn));
	EncodeMovedOperands(psState, psIn, MOVHW_DATA_START_ARGINDEX, psMOV);
	ZOR_ASSERT(psParams->eIndexType <= MOVHW_INDEX_DST);
	// Copied without translation: the index type doubles as the CTL1 code, and the assertion above
	// bounds it.
	psMOV->CTL1 = psParams->eIndexType;
	if (psParams->eIndexType != MOVHW_INDEX_NONE) {
		EncodeSrcOperand(psState, psIn, MOVHW_INDEX_ARGINDEX, &psMOV->OPND0_REG);
	} else {
		SetNoOperand(&psMOV->OPND0_REG);
	}
	psMOV->CTL2 = 0;
	SetImmediateOperand(&psMOV->SRC1_REG, 0);

	const ARG *psConv = EncodeSrcArg(psState, psIn, MOVHW_CONV_ARGINDEX);
	// A conversion known at compile time is held as a packed word and must be decoded into the
	// hardware format code. One held in a register cannot be decoded here and is passed through as
	// an operand.
	if (psConv->uType == ZOR_REGTYPE_IMMEDIATE) {
		ZEL_UINT32 eFormat = 0;
		ZEL_BOOL bRet = DecodeMOVConvWord(psState, psIn, psConv->uNumber, &eFormat);
		ZOR_ASSERT(bRet);
		SetImmediateOperand(&psMOV->SRC2_REG, eFormat);
	} else {
		EncodeSrcOperand(psState, psIn, MOVHW_CONV_ARGINDEX, &psMOV->SRC2_REG);
	}
	// A count argument takes precedence over uBurstCount. The limit applies to the immediate path:
	// 63 is accepted and 64 fails, while a count in a register is not checked here.
	if (!IsSrcPresent(psIn, MOVHW_COUNT_ARGINDEX)) {
		ZEL_BOOL bRet = psParams->uBurstCount < MOVHW_IMMEDIATE_BURST_LIMIT ? ZEL_TRUE : ZEL_FALSE;
		ZOR_ASSERT(bRet == ZEL_TRUE);
		SetImmediateOperand(&psMOV->SRC3_REG, psParams->uBurstCount);
	} else {
		EncodeSrcOperand(psState, psIn, MOVHW_COUNT_ARGINDEX, &psMOV->SRC3_REG);
	}
}

/*
 * Iterations.
 */

#define ITERATION_SAMPLE_MASK_ARGINDEX 0U
#define ITERATION_FSC_ARGINDEX 1U
#define ITERATION_SLOT_ARGINDEX 2U
#define ITERATIONP_W_COEFF_ARGINDEX 5U
#define ITERATION_COEFF_ARGINDEX 8U
#define DVQ_MAX_ITERATION_REPEAT_COUNT 16U

// A coefficient set: three coefficients from a number divisible by three.
static void EncodeCoefficientSet(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_COEFFICIENT);
	ZOR_ASSERT((psArg->uNumber % DVQ_ZOR_COEFFICIENT_SET_SIZE) == 0U);
	// The hardware operand numbers whole sets, not single coefficients: with three per set,
	// coefficient 12 becomes set 4. An unaligned number would be rounded down to another set,
	// which the assertion above prevents.
	EncodeRegisterOperand(psState, ZOR_REGTYPE_COEFFICIENT, psArg->uNumber / DVQ_ZOR_COEFFICIENT_SET_SIZE, psOperand);
}

// A shared-register source, or none.
static void EncodeSharedOrNone(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	if (psArg->uType == ZOR_REGTYPE_SHARED) {
		EncodeRegisterOperand(psState, psArg->uType, psArg->uNumber, psOperand);
	} else {
		// Any register type other than shared must be the explicit "unused" type, so an unexpected
		// bank fails instead of being dropped.
		ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE);
		SetNoOperand(psOperand);
	}
}

void EncodeIteration(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ITERATION_PARAMS *psParams = psIn->u.psIteration;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_ITR_INST *psITR = &psRecord->sInst.u.sITRInst;

	EncodeCoefficientSet(psState, psIn, ITERATION_COEFF_ARGINDEX, &psITR->SRC0_REG);
	EncodeSrcOrNone(psState, psIn, ITERATION_SLOT_ARGINDEX, &psITR->SRC1_REG);
	SetNoOperand(&psITR->SRC2_REG);
	// IFITERATIONP brings a second coefficient set for W and a cache mode from 1 to 3. Other
	// iterations put coefficient register 0 in that slot and set CTL0 to 0, a value the assertion
	// keeps out of the W modes.
	if (psIn->eOpcode == IFITERATIONP) {
		EncodeCoefficientSet(psState, psIn, ITERATIONP_W_COEFF_ARGINDEX, &psITR->OPND0_REG);
		ZOR_ASSERT(psParams->eWCacheMode >= 1U && psParams->eWCacheMode <= 3U);
		psITR->CTL0 = psParams->eWCacheMode;
	} else {
		EncodeRegisterOperand(psState, ZOR_REGTYPE_COEFFICIENT, 0, &psITR->OPND0_REG);
		psITR->CTL0 = 0;
	}
	ZOR_ASSERT(psIn->uDestCount > 0U && psIn->asDest[0].uType == ZOR_REGTYPE_HWTEMP);
	EncodeDestOperand(psState, psIn, 0, &psITR->OPND1_REG);
	ZOR_ASSERT(psParams->eSampleMode <= 2U);
	psITR->CTL1 = psParams->eSampleMode;
	psITR->VAL1 = psParams->uWord1;
	psITR->VAL2 = 0;
	// The hardware counts repeats in four bits: 0 stands for 16.
	if (psParams->uRepeat >= 1U && psParams->uRepeat < DVQ_MAX_ITERATION_REPEAT_COUNT) {
		// Counts 1 to 15 are stored as they are. 16 takes the other branch and is stored as 0; a
		// count of 0 or above 16 also lands there and fails the assertion.
		psITR->VAL3 = psParams->uRepeat;
	} else {
		ZOR_ASSERT_TEXT(psParams->uRepeat == DVQ_MAX_ITERATION_REPEAT_COUNT,
		                "psIn->u.psIteration->uRepeat == DVQ_MAX_ITERATION_REPEAT_COUNT");
		psITR->VAL3 = 0;
	}
	EncodeSharedOrNone(psState, psIn, ITERATION_SAMPLE_MASK_ARGINDEX, &psITR->SRC3_REG);
	EncodeSharedOrNone(psState, psIn, ITERATION_FSC_ARGINDEX, &psITR->OPND2_REG);
	psITR->VAL0 = psParams->bF16Result != 0U ? 1U : 0U;
}
