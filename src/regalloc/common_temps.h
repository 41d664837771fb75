// Common temporaries of a pixel shader split into a pixel-rate and a
// sample-rate phase: the values live across the phase change go in the
// lowest hardware temporaries, which both phases share.
#ifndef ZOR_REGALLOC_COMMON_TEMPS_H
#define ZOR_REGALLOC_COMMON_TEMPS_H

#include "cfg/liveness.h"

// The highest slot a chain may start below before the sample-rate reads of
// its members narrow it.
#define COMMON_TEMPS_START_BOUND 248U

// Hardware temporaries shared by the phases, in the state and in the counts
// the output builder reads.
void SetNumCommonTemporaries(ZOR_STATE *psState, ZEL_UINT32 uCount);

// Places every temporary live across the phase change of a split pixel
// program in a common temporary and binds them to the sample-rate input fixed
// register (apsLiveness: the allocator's pair; the first is kept up to date
// with the live-range splits). FALSE when that cannot be done: the split has
// then been undone and the program is one sample-rate phase.
ZEL_BOOL PlaceCommonTemporaries(ZOR_STATE *psState, PROGRAM_LIVENESS **apsLiveness);

#endif // ZOR_REGALLOC_COMMON_TEMPS_H
