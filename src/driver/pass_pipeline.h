// The pass pipeline: every optimisation, lowering and allocation pass in its
// fixed order and under its gate, from SSA form to the finalised code.
#ifndef ZOR_DRIVER_PASS_PIPELINE_H
#define ZOR_DRIVER_PASS_PIPELINE_H

#include "ir/cfg.h"

void RunPassPipeline(ZOR_STATE *psState);

// Steps written out in the pipeline, callable on their own.
void SetGeometryShaderInstanceCount(ZOR_STATE *psState);
// Block callback: old values that no other predicate can see are dropped.
void DropUnneededPredOldDestCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
void PlaceTempArraysInRegisters(ZOR_STATE *psState);
void OrderMemoryAccesses(ZOR_STATE *psState);
void FinishComputeLocalMemory(ZOR_STATE *psState);
void FlushDenormalSources(ZOR_STATE *psState);
void ExtractConstantCalculations(ZOR_STATE *psState);
void PlaceVertexOutputs(ZOR_STATE *psState);
void InsertCachedAccessBarriers(ZOR_STATE *psState);
void LowerFinalLoadForms(ZOR_STATE *psState);
void PlaceFeedbackAndSplitPhases(ZOR_STATE *psState);
void FoldPixelBlend(ZOR_STATE *psState);
// The scheduler's register limit: the temporaries one instance may use
// under a register limit, with the measured pressure as a floor.
ZEL_UINT32 ComputeSchedulingRegisterLimit(ZOR_STATE *psState, ZEL_UINT32 uMeasuredPressure);
void ScheduleInstructions(ZOR_STATE *psState);
void RemoveRedundantLocalMemoryBarriers(ZOR_STATE *psState);

#endif // ZOR_DRIVER_PASS_PIPELINE_H
