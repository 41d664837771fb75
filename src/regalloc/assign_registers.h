// The register-allocation driver: every temporary of every program kind
// gets a hardware register, through the build, coalesce, colour and spill
// loop of one program at a time.
#ifndef ZOR_REGALLOC_ASSIGN_REGISTERS_H
#define ZOR_REGALLOC_ASSIGN_REGISTERS_H

#include "regalloc/regalloc_state.h"

// Attempts of one program beyond the spill rounds its registers allow, and
// fixed-colour restarts beyond the registers its fixed registers bind: every
// attempt either spills a node that is never spilled again or replaces a
// fixed register's members by copies, so a run past these is a fault.
#define ASSIGN_REGISTERS_EXTRA_ATTEMPTS 4U

// Allocates one program kind with the pair of livenesses AssignRegisters made
// (the first feeds the main graph, the second the slot graph).
void AssignRegistersForProgram(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS **apsLiveness);

// With hardware registers assigned: zeroes at the main program's entry every
// hardware temporary that a gradient instruction in divergent code may read
// before uniform code writes it (pixel shaders of more than one block).
void InitialiseGradientTemporaries(ZOR_STATE *psState);

#endif // ZOR_REGALLOC_ASSIGN_REGISTERS_H
