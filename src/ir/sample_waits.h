// Late waits of sample instructions: a sample keeps a late wait for its
// result unless an instruction soon after it already waits on the fence it
// sets.
#ifndef ZOR_IR_SAMPLE_WAITS_H
#define ZOR_IR_SAMPLE_WAITS_H

#include "ir/cfg.h"

// Block callback of finalisation, run once fences are placed (pvUserData
// unused): in the secondary program every sample drops its late wait;
// elsewhere a sample does when a later instruction of its block waits on its
// fence before another sample takes over.
void ClearCoveredSampleIndices(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

#endif // ZOR_IR_SAMPLE_WAITS_H
