// Translations into the control unit (ISA_CTRL) and the execution-mask
// counter (ISA_CND).
#include "backend/asm.h"

#include "backend/layout.h"
#include "ir/cfg.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

#define ISA_CTRL_OP_BRANCH 0U
#define ISA_CTRL_OP_OVERLAP_WAIT 7U
#define ISA_CTRL_OP_MUTEX 9U
#define ISA_CTRL_OP_PHASE 11U
// Until the layout resolves it.
#define ISA_BRANCH_OFFSET_PLACEHOLDER 0x3FFFFFFFU
// A load whose value the output builder patches in later, at a fixed length.
#define LOAD_PHAS_OFFSET_PLACEHOLDER 0xFFFFFFFFU
#define LOAD_PHAS_OFFSET_FORM_HINT 2U

// Copies only the sync fields. The condition is not set here, so every caller must write BCC
// itself, along with OP.
static ISA_CTRL_INST *StartControlInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord)
{
	CopyInstSyncFields(psState, psIn, &psRecord->sInst);
	return &psRecord->sInst.u.sCTRLInst;
}

// Loads a 32-bit constant into a register. The condition has three forms: always, predicate
// register 0 true, or the default used when the instruction has no predicate.
void EncodeLoadImmediate(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	if (GetInstFlag(psIn, INST_ALWAYS_EXECUTE)) {
		// An instruction marked to run always cannot also be predicated, because BCC holds just
		// one condition.
		ZOR_ASSERT(NoPredicate(psState, psIn));
		psCTRL->BCC = ISA_BCC_ALWAYS;
	} else if (!NoPredicate(psState, psIn)) {
		// Only the true sense of the predicate is encoded, so a negated one must not reach this
		// point.
		ZOR_ASSERT(!GetInstFlag(psIn, INST_PRED_NEG));
		CheckPredicateRegister0(psState, &psIn->sPredSrc);
		psCTRL->BCC = ISA_BCC_P0_TRUE;
	} else {
		psCTRL->BCC = ISA_BCC_T_ANYPET;
	}
	psCTRL->OP = ISA_CTRL_OP_LIMM;
	ZOR_ASSERT(psIn->uDestCount == 1U);
	EncodeDestOperand(psState, psIn, 0, &psCTRL->DST_REG);
	// The value is not known yet, so this opcode leaves before the checks on an immediate
	// argument. The form hint travels with the record to keep the length fixed when the
	// placeholder is replaced.
	if (psIn->eOpcode == ILOAD_PHAS_OFFSET) {
		psCTRL->IMM32 = LOAD_PHAS_OFFSET_PLACEHOLDER;
		psRecord->uFormHint = LOAD_PHAS_OFFSET_FORM_HINT;
		return;
	}
	ZOR_ASSERT(psIn->uArgumentCount == 1U);
	ZOR_ASSERT_TEXT(psIn->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE, "psIn->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE");
	// The bits are copied as they are, with no conversion by type.
	psCTRL->IMM32 = psIn->asArg[0].uNumber;
}

// Kinds of phase change.
#define PHAS_KIND_PIXEL_TO_SAMPLE 2U
#define PHAS_KIND_SAMPLE 3U

// Encodes a change of phase; it runs whatever the execution mask, and the kind of change is
// reduced to one bit in CTL3.
void EncodePhaseRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	psCTRL->BCC = ISA_BCC_ALWAYS;
	psCTRL->OP = ISA_CTRL_OP_PHASE;
	switch (psIn->u.psPhas->uWord0) {
	case PHAS_KIND_PIXEL_TO_SAMPLE: psCTRL->CTL3 = 0; break;
	case PHAS_KIND_SAMPLE: psCTRL->CTL3 = 1; break;
	default: ZOR_UNREACHABLE();
	}
	// The register field is named as a destination, but here it carries a source.
	EncodeSrcOperand(psState, psIn, 0, &psCTRL->DST_REG);
	psCTRL->VAL5 = 1;
}

// The record becomes a branch to the start of psTarget.
static void BranchToBlock(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, ISA_INST_RECORD *psRecord,
                          const CODEBLOCK *psTarget)
{
	// Labels belong to the layout, so branches and calls need one, whereas the other encoders in
	// this unit ignore the parameter.
	ZOR_ASSERT(psLayout != NULL);
	// The record kind and the label let the layout find the branch and fill in its offset. OP, BCC
	// and the register field set by the caller are left alone.
	psRecord->eKind = ISA_INST_RECORD_BRANCH;
	psRecord->uLabel = BlockStartLabel(psState, psLayout, psTarget);
	psRecord->sInst.u.sCTRLInst.IMM32 = ISA_BRANCH_OFFSET_PLACEHOLDER;
}

// Takes the operation from the encode row, the condition from the branch parameters and the target
// from the successor list of the instruction's own block, so the instruction must already be in a
// block.
void EncodeBranchRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord)
{
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	const BRANCH_PARAMS *psParams = psIn->u.psBranch;
	psCTRL->OP = GetEncodeRow(psState, psIn)->uValue;
	psCTRL->BCC = psParams->eBCC;
	ZOR_ASSERT(psIn->psBlock != NULL);
	const ZEL_UINT32 uDestSucc = psParams->uWord1;
	// The parameter is an index into asSuccs, not a block, and must be valid before the lookup at
	// the end. With two successors, 0 and 1 are accepted.
	ZOR_ASSERT_TEXT(uDestSucc < psIn->psBlock->uNumSuccs, "uDestSucc < psIn->psBlock->uNumSuccs");
	if (psIn->eOpcode == IBRC) {
		// The branch saves its return address in the slot register it reads.
		ZOR_ASSERT(psParams->eBCC == ISA_BCC_T_ANYPET);
		ZOR_ASSERT(psIn->uDestCount >= 1U && psIn->asDest[0].uType == ZOR_REGTYPE_SLOT);
		// There is one register field for both the value read and the value written, so the two
		// operands must be equal.
		ZOR_ASSERT(EqualArgs(&psIn->asDest[0], EncodeSrcArg(psState, psIn, 0)));
		EncodeDestOperand(psState, psIn, 0, &psCTRL->DST_REG);
	}
	BranchToBlock(psState, psLayout, psRecord, psIn->psBlock->asSuccs[uDestSucc].psDest);
}

// A call is an unconditional branch to the entry block of the target with LINK set.
void EncodeCallRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord)
{
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	const FUNC *psTarget = psIn->u.psCall->psTarget;
	ZOR_ASSERT(psTarget != NULL && psIn->psBlock != NULL && psIn->psBlock->psOwner != NULL);
	// The save register must be one of the slot registers that exist before it can be encoded as
	// the operand below.
	ZOR_ASSERT_TEXT(psTarget->uPCSaveReg < DVQ_FEATURE_ZOR_SLOT_REGS,
	                "psTarget->uPCSaveReg < DVQ_FEATURE_ZOR_SLOT_REGS");
	// Caller and target have to belong to the same program, as the branch goes to a label of the
	// layout passed in.
	ZOR_ASSERT(psTarget->eProgram == psIn->psBlock->psOwner->psFunc->eProgram);
	psCTRL->BCC = ISA_BCC_ALWAYS;
	psCTRL->OP = ISA_CTRL_OP_BRANCH;
	psCTRL->LINK = 1;
	// The register comes from the target function, not from an operand of the call, so the callee
	// decides which slot its callers use.
	EncodeRegisterOperand(psState, ZOR_REGTYPE_SLOT, psTarget->uPCSaveReg, &psCTRL->DST_REG);
	BranchToBlock(psState, psLayout, psRecord, psTarget->sCfg.psEntry);
}

void EncodeJumpThroughRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// Control leaves through the register, so nothing may follow this instruction in its block.
	ZOR_ASSERT(GetNextInst(psIn) == NULL);
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	psCTRL->BCC = ISA_BCC_ALWAYS;
	psCTRL->OP = GetEncodeRow(psState, psIn)->uValue;
	ZOR_ASSERT(psIn->uArgumentCount == 1U);
	// The jump address is a source, though it goes into the field named for a destination.
	EncodeSrcOperand(psState, psIn, 0, &psCTRL->DST_REG);
}

// Serves instructions with no operands, which are described completely by their encode row.
void EncodeControlRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	psCTRL->OP = psRow->uValue;
	// One row word holds two fields: the low eight bits are the condition and the rest is VAL6.
	// For example, 0x102 gives condition 2 and VAL6 of 1.
	psCTRL->BCC = psRow->uAux & 0xFFU;
	psCTRL->VAL6 = psRow->uAux >> 8;
}

void EncodeOverlapWaitRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	// bWaitISP, bWaitPS, bWaitPSUMask.
	const CTRLMARK_PARAMS *psOLChk = psIn->u.psCtrlMark;
	ZEL_UINT32 uWaitISP = psOLChk->uWord0 != 0U ? 1U : 0U;
	ZEL_UINT32 uWaitPS = psOLChk->uWord1 != 0U ? 1U : 0U;
	// A wait for neither would have no effect to encode, so at least one flag must be set.
	ZOR_ASSERT(uWaitISP != 0U || uWaitPS != 0U);
	// The wait has no register mask: callers widen it to every output.
	ZOR_ASSERT(psOLChk->uWord2 == 0U);
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	psCTRL->BCC = ISA_BCC_ALWAYS;
	psCTRL->OP = ISA_CTRL_OP_OVERLAP_WAIT;
	// Packs the two flags as bits: ISP alone gives 2, PS alone 1, both together 3.
	psCTRL->IMM32 = 2U * uWaitISP + uWaitPS;
}

void EncodeMutexRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_CTRL_INST *psCTRL = StartControlInst(psState, psIn, psRecord);
	psCTRL->BCC = ISA_BCC_T_ANYPET;
	psCTRL->OP = ISA_CTRL_OP_MUTEX;
	const ARG *psMutex = EncodeSrcArg(psState, psIn, 0);
	// The mutex number is written into the instruction itself, so it cannot come from a register.
	ZOR_ASSERT_TEXT(psMutex->uType == ZOR_REGTYPE_IMMEDIATE, "psIn->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE");
	psCTRL->VAL3 = 0;
	psCTRL->VAL4 = psMutex->uNumber;
	// The row's value tells a release from a lock.
	psCTRL->CTL1 = GetEncodeRow(psState, psIn)->uValue;
	// Only whether uMutexNum is nonzero matters here; the number encoded in VAL4 comes from source
	// 0.
	psCTRL->CTL2 = psIn->u.psMutex->uMutexNum != 0U ? 1U : 0U;
}

/*
 * The execution-mask counter.
 */

#define CND_COND_ARGINDEX 1U
#define CND_COMPARE_ARGINDEX 2U
#define CND_ADJUST_ARGINDEX 3U

// The adjust value, which must be an immediate.
static ZEL_UINT32 CndAdjust(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	// The number is stored in the instruction, so a register operand would be encoded as its
	// register index instead of its value.
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_IMMEDIATE);
	return psArg->uNumber;
}

// The counter runs every instruction of its own whatever the mask; the row
// gives its operation.
static ISA_CND_INST *StartCounterInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord)
{
	// The counter maintains the execution mask, so its instructions must not be skipped when the
	// mask is empty.
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeAlwaysCondition(psState, psIn));
	ISA_CND_INST *psCND = &psRecord->sInst.u.sCNDInst;
	psCND->CTL0 = GetEncodeRow(psState, psIn)->uValue;
	return psCND;
}

// Fills the fields in three steps: the parameters of conditional instructions, the condition
// tested, and the adjust value. The row's uAux decides both whether there is a test and where the
// adjust value is read and written.
void EncodeConditional(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	ISA_CND_INST *psCND = StartCounterInst(psState, psIn, psRecord);

	// The parameter pointer is valid only for this instruction type, while other types can also
	// reach this function through their rows.
	if (g_psInstDesc[psIn->eOpcode].eType == ZOR_INST_TYPE_CND) {
		const CND_PARAMS *psParams = psIn->u.psCnd;
		psCND->VAL2 = psParams->bNoEMCSource;
		// The limit applies only to ICNDST, and VAL5 is set together with the limit in VAL4.
		if (psIn->eOpcode == ICNDST && psParams->bSrcLimitSet != 0U) {
			psCND->VAL3 = 0;
			psCND->VAL5 = 1;
			psCND->VAL4 = psParams->uSrcLimit;
		}
	}

	// Instructions that test a condition: a predicate or a counter value,
	// against the counter or not. An inner start of a merged nest keeps its
	// test beside the source limit: without it the field would say "never"
	// and every instance would run the inner region.
	const ZEL_BOOL bTests = (psRow->uAux == CND_ADJUST_ARG3 || psRow->uAux == CND_ADJUST_ARG3_VAL7) ? ZEL_TRUE
	                                                                                             : ZEL_FALSE;
	if (bTests) {
		const ARG *psCond = EncodeSrcArg(psState, psIn, CND_COND_ARGINDEX);
		// The condition has no register number in the encoding, so predicate and counter alike
		// must be number 0.
		ZOR_ASSERT(psCond->uNumber == 0U);
		ZEL_BOOL bPredicate = psCond->uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bCompareOne = EncodeSrcArg(psState, psIn, CND_COMPARE_ARGINDEX)->uNumber == 1U ? ZEL_TRUE : ZEL_FALSE;
		// The code depends on the kind of condition and on whether it is compared with 1: a
		// predicate gives 3 or 1, a counter value 0 or 2.
		psCND->CTL1 = bPredicate ? (bCompareOne ? 3U : 1U) : (bCompareOne ? 0U : 2U);
	} else if (!bTests) {
		psCND->CTL1 = 0;
	}

	switch (psRow->uAux) {
	case CND_ADJUST_ARG3:
		psCND->VAL0 = 0;
		psCND->VAL1 = CndAdjust(psState, psIn, CND_ADJUST_ARGINDEX);
		break;
	// These rows have no test, so argument 1 is free to hold the adjust value that the testing
	// rows keep in argument 3.
	case CND_ADJUST_ARG1:
		psCND->VAL0 = 0;
		psCND->VAL1 = CndAdjust(psState, psIn, CND_COND_ARGINDEX);
		break;
	case CND_ADJUST_ARG3_VAL7:
		psCND->VAL6 = 0;
		psCND->VAL7 = CndAdjust(psState, psIn, CND_ADJUST_ARGINDEX);
		break;
	// Other rows have no adjust value, and their adjust fields are not written.
	default:
		break;
	}
}

// For counter instructions without a condition: the row gives both the operation and VAL2, and no
// arguments are read.
void EncodeCounterRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_CND_INST *psCND = StartCounterInst(psState, psIn, psRecord);
	psCND->VAL2 = GetEncodeRow(psState, psIn)->uAux;
}
