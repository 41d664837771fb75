// Random program generator: small structured programs of intermediate code
// in SSA form (straight-line code, diamonds with PHIs, loops with a bounded
// trip count, calls, loads and stores), made from a seed so that a failing
// case can be replayed. Every value the program computes reaches its first
// output, so that a wrong rewrite anywhere shows.
#ifndef ZOR_TESTS_SUPPORT_INTERP_PROGRAM_GEN_H
#define ZOR_TESTS_SUPPORT_INTERP_PROGRAM_GEN_H

#include <string>

#include "support/interp/harness.h"

struct ProgramGenOptions {
	ZEL_UINT32 uInputs = 3;
	ZEL_UINT32 uOutputs = 2;
	// Regions of the main function's top level; each is straight-line code, a
	// diamond, a loop, a call or a memory access.
	ZEL_UINT32 uRegions = 5;
	// Nesting of diamonds and loops.
	ZEL_UINT32 uMaxDepth = 2;
	bool bDiamonds = true;
	bool bLoops = true;
	bool bCalls = true;
	bool bFloat = true;
	// Loads and stores in the buffer the program describes.
	bool bMemory = true;
	// Now and then a branch or predicated move decides by a low-precision
	// check of one value against 0.0 and 1.0, made of two chained tests.
	bool bRangeTests = false;
};

struct GeneratedProgram {
	FUNC *psMain = nullptr;
	ZEL_UINT64 uSeed = 0;
	// The memory the program may load and store.
	ZEL_UINT64 uBufferBase = 0;
	ZEL_UINT32 uBufferBytes = 0;

	// The harness case of the program: its function and its buffer.
	HarnessCase HarnessCaseFor(ZEL_UINT64 uHarnessSeed) const;
};

// Builds the program into the state (blocks keep predecessor arrays). Runs
// under the state's abort guard.
GeneratedProgram GenerateProgram(ZOR_STATE *psState, ZEL_UINT64 uSeed, const ProgramGenOptions &sOptions);

// Makes psFunc the main program of the state, as whole-program passes
// expect: its inputs and outputs become the main program's input and output
// fixed registers, and an empty secondary program is made when there is none.
// Harness cases of it take bFixedRegIO. Runs under the state's abort guard.
void MakeMainProgram(ZOR_STATE *psState, FUNC *psFunc);
// The same, except that the function keeps its inputs and outputs (the
// interpreters read them) and its outputs are also read at the exit through
// a fixed register, so that liveness sees them.
void MakeMainProgramKeepingParams(ZOR_STATE *psState, FUNC *psFunc);

// The main program's inputs in the lowest hardware temporaries, which every
// slot that takes a temporary can read (no fixed colour then conflicts), so
// that the values the program computes compete for the temporaries.
void BindMainInputsToTemporaries(ZOR_STATE *psState);

// The main program as the passes before register allocation see it: six
// regions without calls (diamonds only when asked), in SSA form with use/def
// chains, code marked generated, inputs and outputs as fixed registers.
GeneratedProgram GenerateMainProgram(ZOR_STATE *psState, ZEL_UINT64 uSeed, bool bDiamonds);

#endif // ZOR_TESTS_SUPPORT_INTERP_PROGRAM_GEN_H
