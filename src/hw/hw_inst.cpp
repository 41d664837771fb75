// The hardware instruction record: access by word, initialisation and the
// synchronisation fields.
#include "hw/hw_inst.h"

#include <cstring>

#include "hw/hw_tables.h"

// Treats an ISA_INST as a flat run of 44 words, word 0 being the group and words 1 to 43 its
// fields. The table-driven code reaches fields by word number: initialisation clears the record,
// then walks the group's field table and writes starting values with HwAsm_SetWord. The
// synchronisation fields sit at different words in ISA_CTRL, so HwAsm_GetSyncFields turns the
// group into pointers, and HwAsm_SetSyncFields stores through them. The group must therefore be
// set before either is called.
ZEL_UINT32 HwAsm_GetWord(const ISA_INST *psInst, ZEL_UINT32 uWord)
{
	ZEL_UINT32 uValue = 0;
	// The bound is inclusive because word 0 is uInstType: index 43 is the last word, and 44 yields
	// 0.
	if (uWord <= ISA_INST_FIELD_WORDS) {
		std::memcpy(&uValue, reinterpret_cast<const unsigned char *>(psInst) + uWord * sizeof(ZEL_UINT32),
		            sizeof(uValue));
	}
	return uValue;
}

// An index above 43 is ignored; index 0 would change the group itself.
void HwAsm_SetWord(ISA_INST *psInst, ZEL_UINT32 uWord, ZEL_UINT32 uValue)
{
	if (uWord <= ISA_INST_FIELD_WORDS) {
		std::memcpy(reinterpret_cast<unsigned char *>(psInst) + uWord * sizeof(ZEL_UINT32), &uValue,
		            sizeof(uValue));
	}
}

void HwAsm_InitISAInst(ISA_INST *psInst, ZEL_UINT32 uInstType)
{
	std::memset(psInst, 0, sizeof(*psInst));
	psInst->uInstType = uInstType;
	if (uInstType >= ISA_INST_TYPE_COUNT) {
		return;
	}
	// The group indexes the table, so the range check has to come first.
	const HWASM_GROUP *psGroup = &g_asHwAsmGroups[uInstType];
	for (ZEL_UINT32 uField = 0; uField < psGroup->uFieldCount; uField++) {
		const HWASM_FIELD *psField = &psGroup->psFields[uField];
		// Operands and FENCE_SET keep offset 0; plain fields keep 0.
		if (psField->eKind == HWASM_FIELD_KIND_OPERAND || psField->eKind == HWASM_FIELD_KIND_FENCE) {
			HwAsm_SetWord(psInst, psField->uWord, psField->uInitial);
		}
	}
}

void HwAsm_InitInst(ISA_INST_RECORD *psRecord, ZEL_UINT32 uInstType)
{
	psRecord->eKind = ISA_INST_RECORD_INST;
	psRecord->uLabel = 0;
	psRecord->psPrev = nullptr;
	psRecord->psNext = nullptr;
	// With hint 0 the encoder keeps the shortest length it finds.
	psRecord->uFormHint = 0;
	HwAsm_InitISAInst(&psRecord->sInst, uInstType);
}

// Expands to a case that returns, and needs a FENCE_SET member, which is why ISA_CTRL is written
// out by hand.
#define SYNC_FIELDS(G)                                           \
	case ISA_##G:                                                \
		psFields->puStallWait = &psInst->u.s##G##Inst.STALL_WAIT;     \
		psFields->puDeschedWait = &psInst->u.s##G##Inst.DESCHED_WAIT; \
		psFields->psFenceSet = &psInst->u.s##G##Inst.FENCE_SET;       \
		return ZEL_TRUE

// The pointers lead into psInst itself; on ZEL_FALSE psFields is left unwritten.
ZEL_BOOL HwAsm_GetSyncFields(ISA_INST *psInst, ISA_SYNC_FIELDS *psFields)
{
	switch (psInst->uInstType) {
		SYNC_FIELDS(FOP);
		SYNC_FIELDS(UDOT8);
		SYNC_FIELDS(INT);
		SYNC_FIELDS(BIT);
		SYNC_FIELDS(MOV);
		SYNC_FIELDS(ITR);
		SYNC_FIELDS(DMA);
		SYNC_FIELDS(EMIT);
		SYNC_FIELDS(POUTW);
		SYNC_FIELDS(POUTR);
		SYNC_FIELDS(SMP);
		SYNC_FIELDS(SFU);
		SYNC_FIELDS(CND);
		SYNC_FIELDS(GTA);
		SYNC_FIELDS(LMATOM);
	case ISA_CTRL:
		psFields->puStallWait = &psInst->u.sCTRLInst.STALL_WAIT;
		psFields->puDeschedWait = &psInst->u.sCTRLInst.DESCHED_WAIT;
		psFields->psFenceSet = nullptr;
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

#undef SYNC_FIELDS

ZEL_BOOL HwAsm_SetSyncFields(ISA_INST *psInst, ZEL_UINT32 uStallWaitMask, ZEL_UINT32 uDeschedWaitMask,
                             ZEL_UINT32 eSetKind, ZEL_UINT32 uSetNumber)
{
	ISA_SYNC_FIELDS sFields;
	if (!HwAsm_GetSyncFields(psInst, &sFields)) {
		return ZEL_FALSE;
	}
	// Each check directly precedes its store: masks 1 and 8 leave STALL_WAIT at 1, then fail.
	if (uStallWaitMask >= 4U) {
		return ZEL_FALSE;
	}
	*sFields.puStallWait = uStallWaitMask;
	if (uDeschedWaitMask >= 8U) {
		return ZEL_FALSE;
	}
	*sFields.puDeschedWait = uDeschedWaitMask;

	// eSetKind is numbered differently from eMode: kinds 0, 1 and 2 store modes 2, 0 and 1.
	switch (eSetKind) {
	case 0:
		if (sFields.psFenceSet != nullptr) {
			sFields.psFenceSet->eMode = ISA_FENCE_SET_NONE;
			sFields.psFenceSet->uNumber = 0;
		}
		return ZEL_TRUE;
	case 1:
		// The null test guards ISA_CTRL; a number equal to the limit is accepted.
		if (sFields.psFenceSet == nullptr || uSetNumber > g_auHwAsmFenceSetLimit[ISA_FENCE_SET_STALL]) {
			return ZEL_FALSE;
		}
		sFields.psFenceSet->eMode = ISA_FENCE_SET_STALL;
		sFields.psFenceSet->uNumber = uSetNumber;
		return ZEL_TRUE;
	case 2:
		if (sFields.psFenceSet == nullptr || uSetNumber > g_auHwAsmFenceSetLimit[ISA_FENCE_SET_DESCHED]) {
			return ZEL_FALSE;
		}
		sFields.psFenceSet->eMode = ISA_FENCE_SET_DESCHED;
		sFields.psFenceSet->uNumber = uSetNumber;
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}
