// Predicate register allocation: the hardware has one predicate register, so
// every virtual predicate is coloured onto predicate 0 and predicates live at
// the same time are spilled into temporaries (1.0 or 0), saved after each
// definition and restored before each use.
#ifndef ZOR_REGALLOC_PREGALLOC_H
#define ZOR_REGALLOC_PREGALLOC_H

#include "cfg/liveness.h"
#include "ir/cfg.h"

// Kinds of predicate, two bits per predicate in the kind set.
#define PREDALLOC_KIND_PROGRAM 0U
// A restore that serves several uses.
#define PREDALLOC_KIND_SHARED_RESTORE 1U
// A restore made for one use: never spilled.
#define PREDALLOC_KIND_RESTORE 2U

// Upper bound on colouring iterations per predicate of the program, past
// which the allocation stops with an internal error rather than loop.
#define PREDALLOC_ITERATIONS_PER_PREDICATE 8U

void AllocatePredicateRegisters(ZOR_STATE *psState);

// Spills one predicate everywhere into a new temporary; whether anything
// changed. psKinds: the kind set (BIT_VECTOR_TREE of 2-bit fields).
ZEL_BOOL PredAlloc_SpillPredicate(ZOR_STATE *psState, BIT_VECTOR_TREE *psKinds, PROGRAM_LIVENESS *psLiveness,
                                  ZEL_UINT32 uPred);

#endif // ZOR_REGALLOC_PREGALLOC_H
