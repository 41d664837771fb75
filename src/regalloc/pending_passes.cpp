#include "regalloc/pending_passes.h"

// Stand-in: input register packing
void PackInputRegisters(ZOR_STATE *psState) { (void)psState; }

// Stand-in: the shared-register layout (no pass makes in-register constants yet)
void AssignSharedRegisterLayout(ZOR_STATE *psState) { (void)psState; }

// Stand-in: register allocation
void AssignRegisters(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
