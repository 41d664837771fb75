// Random structured programs for the lowering onto the execution mask:
// if/else, nested loops with break, continue and return, dense and sparse
// switches, built from a seed. The code is not in SSA form (one accumulator
// register written everywhere) and every branch depends on the function's
// inputs or on the accumulator, so instances of a group diverge. Loops carry
// their own trip counters, so every program ends.
#ifndef ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_GEN_H
#define ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_GEN_H

#include <vector>

#include "support/ir_builder.h"

struct StructuredGenOptions {
	ZEL_UINT32 uInputs = 3;
	// Statements per region, and nesting of ifs, loops and switches.
	ZEL_UINT32 uMaxStatements = 4;
	ZEL_UINT32 uMaxDepth = 3;
	bool bLoops = true;
	bool bJumps = true;
	bool bReturns = true;
	bool bSwitches = true;
	// Conditional discards (IISPCFB), each followed by an empty block where
	// the counter instruction of the discard goes once lowered.
	bool bDiscards = false;
	// The last uUniformInputs inputs hold the same value in every instance
	// (StructuredGenInputs makes them so). With uStaticPercent > 0, that
	// share of ifs, jumps, switches and loop tests depends only on those
	// inputs and on loop trip counters, and its branch is marked static.
	ZEL_UINT32 uUniformInputs = 0;
	ZEL_UINT32 uStaticPercent = 0;
	// Share of if/else statements inside a loop whose else region is only
	// an unconditional break, continue or return.
	ZEL_UINT32 uElseJumpPercent = 0;
	// Loops also count and test their trip at the header, and those else
	// regions continue by jumping straight back to it (otherwise they go to
	// the latch, which is no jump once lowered).
	bool bHeaderTests = false;
	// Now and then an ISELECT_FIRST_VALID of a constant (a group operation
	// whose value no instance set can change): its level must keep shared
	// code in one place.
	bool bGroupOps = false;
	// Calls of a few functions without parameters that read and write the
	// caller's temporaries (the accumulator and the inputs), as input
	// conversion leaves them; one of them calls another.
	bool bCalls = false;
	// Now and then a write of the accumulator under a predicate, which
	// keeps its old value where the predicate is false, and a value that
	// nothing reads.
	bool bPredicatedWrites = false;
	// A register array of this many temporaries (the last array made), set
	// at the start and then read and written at constant offsets, in the
	// callees too; some writes are predicated.
	ZEL_UINT32 uArrayElements = 0;
};

// A generated discard and the block behind it.
struct GeneratedDiscard {
	INST *psFeedback;
	CODEBLOCK *psCounterBlock;
};

// Builds a function of the main program with uInputs inputs and one output
// (the accumulator), and the functions it calls; runs under the state's
// abort guard. Blocks keep their predecessor arrays.
// pasDiscards, when given, receives the discards.
FUNC *GenerateStructuredProgram(IrBuilder &B, ZEL_UINT64 uSeed, const StructuredGenOptions &sOptions,
                                std::vector<GeneratedDiscard> *pasDiscards = nullptr);

// Inputs of one instance: MaskDefaultInputs, except that the uniform
// inputs take instance 0's values.
std::vector<ZEL_UINT32> StructuredGenInputs(const StructuredGenOptions &sOptions, ZEL_UINT64 uSeed,
                                            ZEL_UINT32 uInstance, ZEL_UINT32 uInputs);

// What the lowering of conditional feedback leaves for the counter: an
// ICNDSMDISCARD with the feedback's condition, the inverse of its invert
// word as sense, and no level yet, in each discard's block.
void EmitGeneratedDiscards(ZOR_STATE *psState, ARG *asEMCReg, const std::vector<GeneratedDiscard> &asDiscards);

#endif // ZOR_TESTS_SUPPORT_INTERP_STRUCTURED_GEN_H
