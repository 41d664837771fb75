#include "ir/in_reg_const.h"

// No pass makes in-register constants yet, so none holds any value.
// Stand-in: the in-register constants of the register allocator
ZEL_BOOL FindInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 *puSharedRegNum, ARG *psArgOut)
{
	(void)psState;
	(void)uValue;
	(void)puSharedRegNum;
	(void)psArgOut;
	return ZEL_FALSE;
}
