#include "regalloc/regalloc_spill.h"

#include "base/state.h"

// Stand-in: spill code and the scratch area (a program that needs spilling is refused)
void RegAlloc_SpillStep(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	(void)psRegState;
	ZOR_REFUSE_NO_CODE_GENERATION();
}
