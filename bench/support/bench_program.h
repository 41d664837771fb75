// Whole programs for the benchmarks of liveness, dead code elimination, SSA
// construction and the passes that build on them: a main program whose code
// is straight runs, diamonds, loops and calls of a few small functions, made
// from a seed. Before SSA construction its temporaries are written again and
// again, and callees read and write the caller's temporaries, as input
// conversion leaves them; a share of the values is never read.
#ifndef ZOR_BENCH_SUPPORT_BENCH_PROGRAM_H
#define ZOR_BENCH_SUPPORT_BENCH_PROGRAM_H

#include "ir/cfg.h"

struct BenchProgramShape {
	// About this many instructions over all functions.
	ZEL_UINT32 uInsts = 1000;
	// Temporaries that the code keeps rewriting.
	ZEL_UINT32 uVariables = 32;
	// Small functions the main program calls (none: no calls).
	ZEL_UINT32 uCallees = 4;
	// Share of instructions whose value nothing reads.
	ZEL_UINT32 uDeadPercent = 10;
	ZEL_UINT64 uSeed = 1;
	// Put the program into SSA form (dead code elimination, then SSA
	// construction), as the passes after the front end see it.
	bool bSSA = false;
};

// Sets up the main and secondary programs in a bare state (fixed-register
// lists, the two entry functions, inputs and outputs of the main program)
// and fills the main program. Returns the main function. Runs under the
// state's abort guard.
FUNC *BuildBenchProgram(ZOR_STATE *psState, const BenchProgramShape &sShape);

// A main program of one empty block and an empty secondary program, with
// fixed-register lists but no fixed registers. Runs under the abort guard.
FUNC *BuildBareBenchProgram(ZOR_STATE *psState);

// Makes psMain the main program and adds the fixed-register lists and an
// empty secondary program. Runs under the abort guard.
void BindBenchPrograms(ZOR_STATE *psState, FUNC *psMain);

// Instructions in every function of the state.
ZEL_UINT32 CountBenchInsts(ZOR_STATE *psState);

#endif // ZOR_BENCH_SUPPORT_BENCH_PROGRAM_H
