#include "cfg/pending_transforms.h"


// Stand-in: if-conversion
ZEL_BOOL IfConvert(ZOR_STATE *psState)
{
	(void)psState;
	return ZEL_FALSE;
}

// Stand-in: predicated moves into conditional moves
ZEL_UINT32 ConvertPredicatedMovesToMovc(ZOR_STATE *psState, INST *psFirstMoveInst)
{
	(void)psState;
	(void)psFirstMoveInst;
	return 0;
}
