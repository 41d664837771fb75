#include "backend/pending_passes.h"

#include <cstring>

#include "base/pool_alloc.h"

// Stand-in: the final rewrite of the intermediate code
void FinaliseIntermediateCode(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: the output builder
ZEL_UINT32 GenerateHwProgram(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	(void)psHw;
	ZOR_REFUSE_NO_CODE_GENERATION();
}
