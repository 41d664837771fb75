#include "frontend/pending_passes.h"

#include "ir/shader_state.h"

// Stand-in: texture filter emulation's selection (only sample lowering marks samples, and it is not built)
ZEL_BOOL SampleNeedsFilterEmulation(ZOR_STATE *psState, const INST *psSmpInst)
{
	(void)psState;
	(void)psSmpInst;
	return ZEL_FALSE;
}

// Stand-in: texture filter emulation
void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst)
{
	(void)psSmpInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: projection folding into samples
void FoldProjectionIntoSample(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: unpacking of sample results
void UnpackSampleResults(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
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
