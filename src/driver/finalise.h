// The last pass of the pipeline: allocated code becomes the explicitly
// branched, fenced sequence of blocks that the output builder lays out.
#ifndef ZOR_DRIVER_FINALISE_H
#define ZOR_DRIVER_FINALISE_H

#include "ir/cfg.h"

// Runs the finalisation steps in order; each is a driver step (its name
// begins with "Finalise.").
void FinaliseIntermediateCode(ZOR_STATE *psState);

#endif // ZOR_DRIVER_FINALISE_H
