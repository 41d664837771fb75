// The checks that every instruction passes before it is encoded, and the
// checked entry points.
#include "hw/hw_inst.h"
#include "hw/hw_limits.h"
#include "hw/hw_tables.h"

namespace {

// One unsigned comparison tests both ends, since a value below uLow wraps to a very large number:
// 1 against 3 to 6 gives 0xFFFFFFFE, which exceeds 3. uLow must not be above uHigh.
ZEL_BOOL InRange(ZEL_UINT32 uValue, ZEL_UINT32 uLow, ZEL_UINT32 uHigh)
{
	return uValue - uLow <= uHigh - uLow;
}

ZEL_BOOL FitsWidth(ZEL_UINT32 uValue, ZEL_UINT32 uWidth)
{
	// A shift by 32 or more is undefined for a 32-bit value, so full-width fields are accepted
	// before shifting. With width 3, 7 fits and 8 does not.
	return uWidth >= 32U || (uValue >> uWidth) == 0U;
}

// An operand takes two consecutive words, bank then offset, and a fence likewise takes mode then
// number. The field table names only the first of them.
ZEL_BOOL FieldInRange(const ISA_INST *psInst, const HWASM_FIELD *psField)
{
	ZEL_UINT32 uValue = HwAsm_GetWord(psInst, psField->uWord);
	switch (psField->eKind) {
	case HWASM_FIELD_KIND_OPERAND: {
		if (!InRange(uValue, psField->uLow, psField->uHigh)) {
			return ZEL_FALSE;
		}
		ZEL_INT32 iLimit = HwAsm_SlotStoredLimit(psField->eSlotKind, uValue);
		// A negative limit refuses the bank whatever the offset. It must be tested before the
		// cast, which would turn it into a huge limit.
		return iLimit >= 0 && HwAsm_GetWord(psInst, psField->uWord + 1U) <= static_cast<ZEL_UINT32>(iLimit);
	}
	case HWASM_FIELD_KIND_FENCE:
		// The mode is checked first because it then indexes the limit table.
		return uValue < HWASM_FENCE_MODE_COUNT &&
		       HwAsm_GetWord(psInst, psField->uWord + 1U) <= g_auHwAsmFenceSetLimit[uValue];
	case HWASM_FIELD_KIND_CODE:
	case HWASM_FIELD_KIND_VALUE:
	default:
		// The range test is optional per field, but the value must fit its encoded width in any
		// case.
		if (psField->bRangeChecked && !InRange(uValue, psField->uLow, psField->uHigh)) {
			return ZEL_FALSE;
		}
		return FitsWidth(uValue, psField->uWidth);
	}
}

ZEL_BOOL BankIs(const ISA_OPERAND &sOperand, ZEL_UINT32 eBank)
{
	return sOperand.eBank == eBank;
}

ZEL_BOOL BankIsTempOrVertexInput(const ISA_OPERAND &sOperand)
{
	return sOperand.eBank == 4U || sOperand.eBank == 5U;
}

ZEL_BOOL IsImmediate(const ISA_OPERAND &sOperand, ZEL_UINT32 uValue)
{
	return sOperand.eBank == ISA_REGISTER_BANK_IMM && sOperand.uOffset == uValue;
}

// Returns the first broken rule, so the order of the tests decides which error is reported when
// several are broken.
ZEL_UINT32 CheckDMARules(const ISA_DMA_INST *psDMA)
{
	ZEL_UINT32 uOp = psDMA->CTL0;
	if (BankIs(psDMA->SRC2_REG, 7U) && (psDMA->SRC2_REG.uOffset & 1U) != 0U) {
		return WELKOASM_ERROR_DMA_SHARED_BASE_ODD;
	}
	if (uOp == 6U || uOp == 7U) {
		// Operation 3 moves twice the data.
		ZEL_UINT32 uSize = (uOp == 6U) ? 4U : 8U;
		// SRC3 must be an immediate equal to this size: 4 for operation 6 and 8 for operation 7,
		// or 8 and 16 when CTL2 is 3.
		if (psDMA->CTL2 == 3U) {
			uSize *= 2U;
		}
		if (!IsImmediate(psDMA->SRC3_REG, uSize)) {
			return WELKOASM_ERROR_DMA_DATA_SIZE;
		}
	}
	if (uOp == 9U && !IsImmediate(psDMA->SRC3_REG, 4U) && !IsImmediate(psDMA->SRC3_REG, 8U)) {
		return WELKOASM_ERROR_DMA_DATA_SIZE;
	}
	// These four operations need an immediate burst length of exactly 1 and an empty SRC4.
	ZEL_BOOL bSingle = uOp == 6U || uOp == 7U || uOp == 9U || uOp == 10U;
	if (bSingle && !IsImmediate(psDMA->BL_Y, 1U)) {
		return WELKOASM_ERROR_DMA_BURST;
	}
	if (bSingle && !BankIs(psDMA->SRC4_REG, ISA_REGISTER_BANK_NONE)) {
		return WELKOASM_ERROR_DMA_SRC4;
	}
	if (uOp == 9U && !BankIsTempOrVertexInput(psDMA->OPND0_REG)) {
		return WELKOASM_ERROR_DMA_TILED_OFFSET;
	}
	if (uOp == 10U && !BankIsTempOrVertexInput(psDMA->SRC2_REG)) {
		return WELKOASM_ERROR_DMA_TEXEL_BASE;
	}
	if (BankIs(psDMA->SRC5_REG, 2U) && psDMA->SRC5_REG.uOffset > 1U) {
		return WELKOASM_ERROR_DMA_SRC5_SLOT;
	}
	if (BankIs(psDMA->SRC5_REG, 7U) && (psDMA->SRC5_REG.uOffset % 4U) != 0U) {
		return WELKOASM_ERROR_DMA_SRC5_SHARED_ALIGN;
	}
	return WELKOASM_ERROR_SUCCESS;
}

ZEL_UINT32 CheckPOUTWRules(const ISA_POUTW_INST *psPOUTW)
{
	// CTL0 values 2 and 3 have source rules of their own and return before the rules for the other
	// values.
	if (psPOUTW->CTL0 == 2U || psPOUTW->CTL0 == 3U) {
		if (!BankIs(psPOUTW->SRC0_REG, 7U) && !BankIs(psPOUTW->SRC0_REG, 2U)) {
			return WELKOASM_ERROR_POUTW_SRC0_BANK;
		}
		// Bit 1 of the offset must be clear, so offsets 4 and 5 pass while 6 and 7 are refused.
		if (BankIs(psPOUTW->SRC0_REG, 7U) && (psPOUTW->SRC0_REG.uOffset & 2U) != 0U) {
			return WELKOASM_ERROR_POUTW_SRC0_ALIGN;
		}
		if (!BankIs(psPOUTW->SRC1_REG, ISA_REGISTER_BANK_NONE)) {
			return WELKOASM_ERROR_POUTW_SRC1_BANK;
		}
		return WELKOASM_ERROR_SUCCESS;
	}
	if (!BankIsTempOrVertexInput(psPOUTW->SRC0_REG)) {
		return WELKOASM_ERROR_POUTW_SRC0_BANK;
	}
	// SRC1 may be used only when CTL0 is 0.
	if (psPOUTW->CTL0 != 0U && !BankIs(psPOUTW->SRC1_REG, ISA_REGISTER_BANK_NONE)) {
		return WELKOASM_ERROR_POUTW_SRC1_BANK;
	}
	// Only the last offset of each group of four is refused: 7 fails, 6 and 8 pass.
	if (psPOUTW->CTL0 == 0U && BankIs(psPOUTW->SRC1_REG, 7U) && (psPOUTW->SRC1_REG.uOffset & 3U) == 3U) {
		return WELKOASM_ERROR_POUTW_SRC1_ALIGN;
	}
	return WELKOASM_ERROR_SUCCESS;
}

// The rules of one group that hold whatever fence the instruction sets.
ZEL_UINT32 CheckGroupRules(const ISA_INST *psInst)
{
	// Covers combinations of fields, which the table-driven test of single fields cannot express.
	// Groups without such rules fall through to success.
	switch (psInst->uInstType) {
	case ISA_FOP: {
		const ISA_FOP_INST *psFOP = &psInst->u.sFOPInst;
		if (BankIs(psFOP->DST0_REG, 1U) && BankIs(psFOP->DST1_REG, 1U)) {
			return WELKOASM_ERROR_TWO_INTERNAL_DESTS;
		}
		// For operations 3 to 6 both half selectors must be above 1.
		if (InRange(psFOP->OP, 3U, 6U) && (psFOP->SRC0_HALF <= 1U || psFOP->DST0_HALF <= 1U)) {
			return WELKOASM_ERROR_FOP_HALF;
		}
		return WELKOASM_ERROR_SUCCESS;
	}
	case ISA_UDOT8:
		if (BankIs(psInst->u.sUDOT8Inst.DST0_REG, 1U) && BankIs(psInst->u.sUDOT8Inst.DST1_REG, 1U)) {
			return WELKOASM_ERROR_TWO_INTERNAL_DESTS;
		}
		return WELKOASM_ERROR_SUCCESS;
	case ISA_INT:
		// Bank 13 as the second destination is accepted only when the first destination is in bank
		// 4 or 5; the bit group below has the same rule.
		if (BankIs(psInst->u.sINTInst.DST1_REG, 13U) && !BankIsTempOrVertexInput(psInst->u.sINTInst.DST0_REG)) {
			return WELKOASM_ERROR_UPPER_PAIR_DEST;
		}
		return WELKOASM_ERROR_SUCCESS;
	case ISA_BIT:
		if (BankIs(psInst->u.sBITInst.DST1_REG, 13U) && !BankIsTempOrVertexInput(psInst->u.sBITInst.DST0_REG)) {
			return WELKOASM_ERROR_UPPER_PAIR_DEST;
		}
		return WELKOASM_ERROR_SUCCESS;
	case ISA_MOV:
		if (psInst->u.sMOVInst.VAL1 != 0U || psInst->u.sMOVInst.CTL2 == 1U) {
			return WELKOASM_ERROR_MOV_FIELDS;
		}
		return WELKOASM_ERROR_SUCCESS;
	case ISA_DMA:
		return CheckDMARules(&psInst->u.sDMAInst);
	case ISA_EMIT: {
		const ISA_EMIT_INST *psEMIT = &psInst->u.sEMITInst;
		if (psEMIT->CTL0 <= 11U && psEMIT->PRED != 0U) {
			return WELKOASM_ERROR_EMIT_PRED;
		}
		if ((psEMIT->CTL0 == 14U || psEMIT->CTL0 == 20U) && !BankIs(psEMIT->SRC0_REG, 2U) &&
		    !BankIs(psEMIT->SRC0_REG, 7U) && !BankIs(psEMIT->SRC0_REG, ISA_REGISTER_BANK_IMM)) {
			return WELKOASM_ERROR_EMIT_SRC0_BANK;
		}
		return WELKOASM_ERROR_SUCCESS;
	}
	case ISA_POUTW:
		return CheckPOUTWRules(&psInst->u.sPOUTWInst);
	case ISA_SMP: {
		const ISA_SMP_INST *psSMP = &psInst->u.sSMPInst;
		// Sources 0 and 1 may not both come from bank 4 or 5, and the same holds for the pair 2
		// and 3. One of each pair may.
		if (BankIsTempOrVertexInput(psSMP->SRC0_REG) && BankIsTempOrVertexInput(psSMP->SRC1_REG)) {
			return WELKOASM_ERROR_SMP_SRC01_BANKS;
		}
		if (BankIsTempOrVertexInput(psSMP->SRC2_REG) && BankIsTempOrVertexInput(psSMP->SRC3_REG)) {
			return WELKOASM_ERROR_SMP_SRC23_BANKS;
		}
		return WELKOASM_ERROR_SUCCESS;
	}
	case ISA_CTRL: {
		const ISA_CTRL_INST *psCTRL = &psInst->u.sCTRLInst;
		if (psCTRL->DESCHED_WAIT != 0U && psCTRL->OP != 10U) {
			return WELKOASM_ERROR_CTRL_DESCHED_WAIT;
		}
		if ((psCTRL->OP == 11U || psCTRL->OP == 12U) && psCTRL->BCC != 0U) {
			return WELKOASM_ERROR_CTRL_BCC;
		}
		if (psCTRL->OP == 2U && psCTRL->LINK != 0U) {
			return WELKOASM_ERROR_CTRL_LINK;
		}
		return WELKOASM_ERROR_SUCCESS;
	}
	case ISA_GTA:
		if (BankIsTempOrVertexInput(psInst->u.sGTAInst.SRC0_REG) &&
		    BankIsTempOrVertexInput(psInst->u.sGTAInst.SRC1_REG)) {
			return WELKOASM_ERROR_GTA_SRC_BANKS;
		}
		return WELKOASM_ERROR_SUCCESS;
	case ISA_LMATOM:
		// A nonzero CTL0 limits the predicate field to 0 or 1.
		if (psInst->u.sLMATOMInst.CTL0 != 0U && psInst->u.sLMATOMInst.PRED > 1U) {
			return WELKOASM_ERROR_LMATOM_PRED;
		}
		return WELKOASM_ERROR_SUCCESS;
	default:
		return WELKOASM_ERROR_SUCCESS;
	}
}

// Whether the group's pipeline can count a stall fence for this instruction.
ZEL_BOOL MaySetStallCounter(const ISA_INST *psInst)
{
	switch (psInst->uInstType) {
	case ISA_DMA: {
		ZEL_UINT32 uOp = psInst->u.sDMAInst.CTL0;
		return uOp == 4U || uOp == 9U || uOp == 10U;
	}
	case ISA_EMIT:
		// CTL0 values 2 to 11 cannot set a stall fence; those on either side can.
		return !InRange(psInst->u.sEMITInst.CTL0, 2U, 11U);
	case ISA_FOP:
	case ISA_UDOT8:
	case ISA_INT:
	case ISA_BIT:
	case ISA_MOV:
	case ISA_ITR:
	case ISA_CND:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Groups whose completion nothing would otherwise wait for.
ZEL_BOOL MustSetFence(ZEL_UINT32 uInstType)
{
	return uInstType == ISA_MOV || uInstType == ISA_DMA || uInstType == ISA_EMIT || uInstType == ISA_SMP ||
	       uInstType == ISA_SFU || uInstType == ISA_GTA;
}

// Both checks must pass before anything is encoded. bFieldsFirst only matters for an instruction
// that fails both, where it decides whose error is reported. A true result means that encoding was
// attempted, not that it worked: HwAsm_Encode reports its own fault through puError.
ZEL_UINT32 CheckThenEncode(const ISA_INST *psInst, ZEL_BOOL bFieldsFirst, ZEL_UINT32 uHint, ZEL_UINT32 *puDwords,
                           ZEL_UINT32 *puCount, ZEL_UINT32 *puError)
{
	ZEL_UINT32 uFirst = bFieldsFirst ? HwAsm_CheckFields(psInst) : HwAsm_CheckConstraints(psInst);
	if (uFirst != WELKOASM_ERROR_SUCCESS) {
		*puError = uFirst;
		return ZEL_FALSE;
	}
	ZEL_UINT32 uSecond = bFieldsFirst ? HwAsm_CheckConstraints(psInst) : HwAsm_CheckFields(psInst);
	if (uSecond != WELKOASM_ERROR_SUCCESS) {
		*puError = uSecond;
		return ZEL_FALSE;
	}
	*puCount = HwAsm_Encode(psInst, uHint, puDwords, puError);
	return ZEL_TRUE;
}

} // namespace

ZEL_UINT32 HwAsm_CheckFields(const ISA_INST *psInst)
{
	// An unknown group has no field table, so it passes here. HwAsm_CheckConstraints refuses it,
	// so the two checks belong together.
	if (psInst->uInstType >= ISA_INST_TYPE_COUNT) {
		return WELKOASM_ERROR_SUCCESS;
	}
	const HWASM_GROUP *psGroup = &g_asHwAsmGroups[psInst->uInstType];
	for (ZEL_UINT32 uField = 0; uField < psGroup->uFieldCount; uField++) {
		if (!FieldInRange(psInst, &psGroup->psFields[uField])) {
			return psGroup->psFields[uField].uError;
		}
	}
	return WELKOASM_ERROR_SUCCESS;
}

ZEL_UINT32 HwAsm_CheckConstraints(const ISA_INST *psInst)
{
	if (psInst->uInstType >= ISA_INST_TYPE_COUNT) {
		return WELKOASM_ERROR_NO_SYNC_FIELDS;
	}
	ZEL_UINT32 uError = CheckGroupRules(psInst);
	// Control instructions stop here because they do not begin with the shared synchronisation
	// words read below.
	if (uError != WELKOASM_ERROR_SUCCESS || psInst->uInstType == ISA_CTRL) {
		return uError;
	}

	// Every other group starts with PRED, FENCE_SET, DESCHED_WAIT, STALL_WAIT.
	ZEL_UINT32 eMode = HwAsm_GetWord(psInst, ISA_FIELD_WORD(FOP, FENCE_SET.eMode));
	// The word positions are taken from the FOP layout but hold for the other groups too, as they
	// share the same leading fields.
	ZEL_UINT32 uNumber = HwAsm_GetWord(psInst, ISA_FIELD_WORD(FOP, FENCE_SET.uNumber));
	ZEL_UINT32 uStallWait = HwAsm_GetWord(psInst, ISA_FIELD_WORD(FOP, STALL_WAIT));
	if (eMode == ISA_FENCE_SET_STALL) {
		// Whether the group may set a counter at all comes before which one.
		if (!MaySetStallCounter(psInst)) {
			return WELKOASM_ERROR_STALL_NOT_ALLOWED;
		}
		// An instruction may not wait on the counter it sets: number 2 with a wait mask of 4 is
		// refused. Testing the number against 32 first keeps the shift defined.
		if (uNumber < 32U && ((uStallWait >> uNumber) & 1U) != 0U) {
			return WELKOASM_ERROR_WAIT_ON_OWN_STALL;
		}
	} else if (eMode == ISA_FENCE_SET_NONE && MustSetFence(psInst->uInstType)) {
		return WELKOASM_ERROR_FENCE_REQUIRED;
	}
	return WELKOASM_ERROR_SUCCESS;
}

// Checks the constraints before the fields and returns the error directly. The dword count is
// stored only on full success, so after a failure the caller's variable keeps its old value.
ZEL_UINT32 HwAsm_EncodeInst(const ISA_INST *psInst, ZEL_UINT32 uMinDwords, ZEL_UINT32 *puDwords,
                            ZEL_UINT32 *puDwordCount)
{
	ZEL_UINT32 uError = WELKOASM_ERROR_SUCCESS;
	ZEL_UINT32 uCount = 0;
	if (CheckThenEncode(psInst, ZEL_FALSE, uMinDwords, puDwords, &uCount, &uError) &&
	    uError == WELKOASM_ERROR_SUCCESS) {
		*puDwordCount = uCount;
	}
	return uError;
}

// Checks the fields before the constraints. A result of -1 means that a check failed; if encoding
// itself fails, the count it gave is returned, so the caller must look at puError as well.
ZEL_INT32 HwAsm_EncodeISAInstToDwords(const ISA_INST *psInst, ZEL_UINT32 uHint, ZEL_UINT32 *puDwords,
                                      ZEL_UINT32 *puError)
{
	ZEL_UINT32 uCount = 0;
	if (!CheckThenEncode(psInst, ZEL_TRUE, uHint, puDwords, &uCount, puError)) {
		return -1;
	}
	return static_cast<ZEL_INT32>(uCount);
}

// Unpacks the record and passes its form hint along; results and errors are those of
// HwAsm_EncodeISAInstToDwords.
ZEL_INT32 HwAsm_EncodeInstToDwords(const ISA_INST_RECORD *psRecord, ZEL_UINT32 *puDwords, ZEL_UINT32 *puError)
{
	return HwAsm_EncodeISAInstToDwords(&psRecord->sInst, psRecord->uFormHint, puDwords, puError);
}
