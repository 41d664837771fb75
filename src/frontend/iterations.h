// Pixel-shader iterations and inputs after conversion: inputs split into the
// coefficient sets really read, point-sprite coordinates kept together,
// coefficient registers assigned, and adjacent iterations merged.
#ifndef ZOR_FRONTEND_ITERATIONS_H
#define ZOR_FRONTEND_ITERATIONS_H

#include "ir/cfg.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"

// Frees the input and its fixed register; the caller rebuilds the count.
void DeletePixelInput(ZOR_STATE *psState, PIXELSHADER_INPUT *psInput);
// Whether any register of coefficient set uSet of the fixed register is read.
ZEL_BOOL IsCoeffSetUsed(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uSet);
// Every use of the chain's register (fixed registers excepted) reads element
// uOffset (plus the use's own offset when the register is an array) of uArrayIdx.
void RedirectUsesToArrayElement(ZOR_STATE *psState, USEDEF_CHAIN *psChain, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uOffset);
// Moves psFrom's coefficient arguments to psTo from repeat uFirstRepeat on.
void AppendIterationCoeffArgs(ZOR_STATE *psState, INST *psTo, ZEL_UINT32 uFirstRepeat, INST *psFrom);

// psInst (IFITERATION or IFITERATIONP) becomes plane-equation arithmetic in
// front of it and is freed; bComputeW computes a projected iteration's W the
// same way instead of iterating it.
void ExpandIterationToArithmetic(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bComputeW);
// Whether source uSrc is a coefficient that the iteration hardware reads.
ZEL_BOOL IsCoefficientSource(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc);
// Row handler of the late expansions: an iteration some of whose
// coefficients are not coefficient registers becomes plane-equation arithmetic.
void ExpandIterationIfNotCoefficients(ZOR_STATE *psState, INST *psInst);
// psDest (psLow or psHigh) takes both one-component iterations' coefficients, low's first.
void MergeIterations(ZOR_STATE *psState, INST *psDest, INST *psLow, INST *psHigh);
// An unpredicated single-component iteration with an F16 result.
ZEL_BOOL IsF16IterationCandidate(ZOR_STATE *psState, const INST *psInst);
// Frees psInst when its single destination is unused.
void RemoveUnusedDestInst(ZOR_STATE *psState, INST *psInst);
// Pairs F16 iterations of the block into the two halves of one register;
// pvLowpUses is the low-precision driver's record.
void PairF16Iterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvLowpUses);

void SetupIndexedCoefficientArrays(ZOR_STATE *psState);
void GroupPointSpriteInputs(ZOR_STATE *psState);
void AllocatePixelInputCoefficients(ZOR_STATE *psState);
void MergeConsecutiveIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

#endif // ZOR_FRONTEND_ITERATIONS_H
