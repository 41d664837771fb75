// Placeholder until the instruction-type records land; replace wholesale.
#include "ir/srcmod.h"

#include "ir/inst.h"

SRC_MOD *GetSourceModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	(void)psState;
	(void)psInst;
	(void)uArgIdx;
	return nullptr;
}

void ResetSourceModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx)
{
	(void)psState;
	(void)psInst;
	(void)uArgIdx;
}
