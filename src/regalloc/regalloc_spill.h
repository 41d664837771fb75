// Spill code: moves values the colouring could not place into the private
// scratch area (or recomputes them), so the next attempt needs fewer registers.
#ifndef ZOR_REGALLOC_REGALLOC_SPILL_H
#define ZOR_REGALLOC_REGALLOC_SPILL_H

#include "regalloc/regalloc_state.h"

// Empties the state's spill list, spilling each node or a neighbour in its
// place, then fixes the live sets the new code changed. Aborts when nothing
// could be spilled.
void RegAlloc_SpillStep(ZOR_STATE *psState, REGALLOC_STATE *psRegState);

#endif // ZOR_REGALLOC_REGALLOC_SPILL_H
