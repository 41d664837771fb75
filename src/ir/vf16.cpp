#include "ir/vf16.h"

void VF16_LinkedSet_Init(ZOR_STATE *psState, ZEL_UINT32 uUserWord1, void *pvUserWord2, VF16_LINKED_SET *psSet)
{
	(void)psState;
	psSet->uUserWord1 = uUserWord1;
	psSet->pvUserWord2 = pvUserWord2;
}

void VF16_LinkedSet_Delete(ZOR_STATE *psState, VF16_LINKED_SET *psSet)
{
	(void)psState;
	psSet->pvUserWord2 = nullptr;
}

// No register is ever offered for packing, so callers keep their F32 form.
// Stand-in: the F16 register replacement of the float and low-precision passes
ZEL_BOOL VF16_PackDestsAsHalves(ZOR_STATE *psState, VF16_LINKED_SET *psSet, INST *psLowInst, INST *psHighInst,
                                ZEL_BOOL bCheckOnly, const ARG *psReplaceArg)
{
	(void)psSet;
	(void)psLowInst;
	(void)psHighInst;
	(void)psReplaceArg;
	ZOR_ASSERT(bCheckOnly);
	return ZEL_FALSE;
}
