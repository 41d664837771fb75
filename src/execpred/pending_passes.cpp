#include "execpred/pending_passes.h"

// Stand-in: the predication stage
void RunPredicationStage(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
