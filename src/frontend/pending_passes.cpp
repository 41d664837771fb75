#include "frontend/pending_passes.h"

#include "ir/shader_state.h"

// Stand-in: texture filter emulation
void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst)
{
	(void)psSmpInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}
