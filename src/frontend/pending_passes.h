// Front-end passes that the compile drivers call by their final names.
// Until each is built it changes nothing a caller relies on: optimisations
// leave the code as it is, lowering the hardware needs refuses the compile.
#ifndef ZOR_FRONTEND_PENDING_PASSES_H
#define ZOR_FRONTEND_PENDING_PASSES_H

#include "ir/cfg.h"

// Texture filter emulation: the replacement of a marked sample.
void EmulateSampleFilter(ZOR_STATE *psState, INST *psSmpInst);


// Pixel inputs and iterations.
void SetupIndexedCoefficientArrays(ZOR_STATE *psState);
void GroupPointSpriteInputs(ZOR_STATE *psState);
void AllocatePixelInputCoefficients(ZOR_STATE *psState);
void MergeConsecutiveIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

#endif // ZOR_FRONTEND_PENDING_PASSES_H
