// Placeholder until the instruction-type table lands; replace wholesale.
// Instruction types and their parameter records.
#ifndef ZOR_IR_INST_TYPES_H
#define ZOR_IR_INST_TYPES_H

#include "ir/inst.h"

typedef struct INST_TYPE_DESC_TAG {
	void (*pfInitInst)(ZOR_STATE *psState, INST *psInst);
	void (*pfClearInst)(ZOR_STATE *psState, INST *psInst);
	ZEL_INT32 (*pfCompareInst)(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2);
	void (*pfCopyInst)(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst);
} INST_TYPE_DESC;

extern const INST_TYPE_DESC g_asInstType[ZOR_INST_TYPE_COUNT];

typedef struct CALL_PARAMS_TAG {
	INST *psNextCallSite;
	struct FUNC_TAG *psTarget;
	void *pvReserved;
} CALL_PARAMS;

#endif // ZOR_IR_INST_TYPES_H
