#include "regalloc/pending_passes.h"

// Stand-in: constant-buffer load promotion
void PromoteConstantBufferLoads(ZOR_STATE *psState) { (void)psState; }

// Stand-in: predicate register allocation
void AllocatePredicateRegisters(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: register allocation
void AssignRegisters(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
