// Packed F16 halves of F32 values: sets of temporaries that are to share
// 32-bit registers as their low and high halves.
#ifndef ZOR_IR_VF16_H
#define ZOR_IR_VF16_H

#include "ir/inst.h"

typedef struct VF16_LINKED_SET_TAG {
	ZEL_UINT32 uUserWord1;
	void *pvUserWord2;
} VF16_LINKED_SET;

void VF16_LinkedSet_Init(ZOR_STATE *psState, ZEL_UINT32 uUserWord1, void *pvUserWord2, VF16_LINKED_SET *psSet);
void VF16_LinkedSet_Delete(ZOR_STATE *psState, VF16_LINKED_SET *psSet);
// Whether (bCheckOnly) or how (into psReplaceArg) destination 0 of psLowInst
// and of psHighInst become the two halves of one register.
ZEL_BOOL VF16_PackDestsAsHalves(ZOR_STATE *psState, VF16_LINKED_SET *psSet, INST *psLowInst, INST *psHighInst,
                                ZEL_BOOL bCheckOnly, const ARG *psReplaceArg);

#endif // ZOR_IR_VF16_H
