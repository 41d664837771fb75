// Random Talvern compute programs for the end-to-end comparison, built from a
// seed so that a failing case replays: float, integer and bitwise arithmetic
// and moves, minimum and maximum, ceiling, selects, ifs on uniform and
// divergent conditions, loops with break and continue, dense and sparse
// switches, calls, loads and stores through base addresses read from
// constants, and on request an indexable temporary array.
//
// Every instance stores its registers into its own 64 bytes of the output
// buffer, so the result never depends on the order of instances; float
// values stay small integers and halves scaled by powers of two, so that
// no result depends on what the model leaves open (whether a multiply-add
// rounds its product, NaN payloads). Loops count their own trips.
#ifndef ZOR_TESTS_SUPPORT_HWSIM_TALVERN_GEN_H
#define ZOR_TESTS_SUPPORT_HWSIM_TALVERN_GEN_H

#include "support/hwsim/end_to_end.h"
#include "support/talvern_builder.h"

struct TalvernGenOptions {
	// Statements per region, nesting of ifs, loops and switches, and the
	// functions that the program may call.
	ZEL_UINT32 uStatements = 6;
	ZEL_UINT32 uMaxDepth = 2;
	ZEL_UINT32 uFunctions = 2;
	bool bFloat = true;
	bool bInteger = true;
	bool bBitwise = true;
	bool bUniformIfs = true;
	bool bDivergentIfs = true;
	bool bLoops = true;
	bool bSwitches = true;
	bool bCalls = true;
	bool bLoads = true;
	bool bMinMax = true;
	bool bCeil = true;
	bool bSelects = true;
	// Reads and writes of an indexable temporary array (tag 0) through a
	// register index kept inside it, or a constant one; the inputs declare it.
	bool bIndexedArrays = false;
};

// The special register (as the front end numbers it) that holds each
// instance's number, read through TVREG_TYPE_MISC 8.
#define TALVERN_GEN_INSTANCE_SPECIAL 11U

struct GeneratedTalvern {
	ZEL_UINT64 uSeed = 0;
	tv::Program sProgram;
	// The buffers, constants and special registers of the run; the output
	// buffer is memory buffer 0.
	EndToEndInputs sInputs;
};

GeneratedTalvern GenerateTalvernProgram(ZEL_UINT64 uSeed, const TalvernGenOptions &sOptions,
                                        ZEL_UINT32 uInstances = 8);

#endif // ZOR_TESTS_SUPPORT_HWSIM_TALVERN_GEN_H
