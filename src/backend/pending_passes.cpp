#include "backend/pending_passes.h"

#include <cstring>

#include "base/pool_alloc.h"

// Stand-in: register-array load/store splitting
void SplitRegArrayLoadStore(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: flat-address lowering
void LowerMakeFlatAddress(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: flat-access predicates
void SetFlatAccessPredicate(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: load/store lowering
void LowerLoadStoreInst(ZOR_STATE *psState, INST *psInst)
{
	(void)psInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the hardware-erratum workaround
void ApplyBRN71823(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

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
