/*
 * Refuses a program as soon as AnyFuncHasCode finds code in it.
 */
#include "regalloc/pending_passes.h"

// Stand-in: register allocation
void AssignRegisters(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
