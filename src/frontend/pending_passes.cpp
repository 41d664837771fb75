#include "frontend/pending_passes.h"

#include "ir/shader_state.h"

// Stand-in: texture filter emulation
void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst)
{
	(void)psSmpInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: indexed coefficient arrays
void SetupIndexedCoefficientArrays(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: point-sprite input grouping
void GroupPointSpriteInputs(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: pixel input coefficient allocation
void AllocatePixelInputCoefficients(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: merging of consecutive iterations
void MergeConsecutiveIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)psBlock;
	(void)pvUserData;
}
