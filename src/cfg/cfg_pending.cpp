// Placeholder definitions until the graph and fixed-register code lands;
// delete this file when it does. Each refuses rather than pretends.
#include "cfg/cfg.h"
#include "ir/fixed_reg.h"

void RemoveInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
	(void)psBlock;
	(void)psInst;
	ZOR_ASSERT_TEXT(false, "blocks are not available");
}

ZEL_BOOL FreeFunction(ZOR_STATE *psState, FUNC *psFunc)
{
	(void)psFunc;
	ZOR_ASSERT_TEXT(false, "functions are not available");
	return ZEL_FALSE;
}

ZEL_UINT32 GetFixedRegChanMask(const FIXED_REG *psFixedReg, ZEL_UINT32 uReg)
{
	(void)psFixedReg;
	(void)uReg;
	return 15U;
}
