// Compute local memory: placement of the parameter block's regions in the
// hardware local memory, and the program that clears regions before the main
// program runs.
#ifndef ZOR_FRONTEND_LOCAL_MEMORY_H
#define ZOR_FRONTEND_LOCAL_MEMORY_H

#include "ir/cfg.h"

// Where a region lives (COMPUTE_LOCAL_MEM::eLocation).
#define LOCAL_MEMORY_LOCATION_UNASSIGNED 0U
#define LOCAL_MEMORY_LOCATION_LOCAL 1U
#define LOCAL_MEMORY_LOCATION_MEMORY 2U

// Dwords of hardware local memory.
#define ZOR_LOCAL_MEMORY_DWORDS 7168U

// Makes (or reuses) the coefficient-update program and prepends the zero-fill
// of every region the parameter block asks to clear.
void SetupCoeffUpdateProgram(ZOR_STATE *psState);
// Places every region: fixed starts, then first fit, the variable-length
// region last; what does not fit goes to a per-work-group memory copy.
void AssignComputeLocalMemory(ZOR_STATE *psState);

#endif // ZOR_FRONTEND_LOCAL_MEMORY_H
