// Whether the exact bits of a NaN a temporary may hold can ever be seen: float
// arithmetic treats every NaN alike, so a value that only flows into it never
// needs squashing to the canonical NaN.
#ifndef ZOR_IR_NAN_SQUASH_H
#define ZOR_IR_NAN_SQUASH_H

#include "data/bit_vector_tree.h"
#include "ir/inst.h"

// The single-precision NaN that canonical results use.
#define ZOR_CANONICAL_NAN 0x7FC00000U

// Built by the first query over the program as it was then.
typedef struct NANSQUASH_SETS_TAG {
	// Temporaries numbered from here on were made later and are not covered.
	ZEL_UINT32 uNumRegs;
	// Temporaries that may hold a NaN other than the canonical one.
	BIT_VECTOR_TREE sMaybeNaN;
	// Temporaries whose exact bits some consumer sees.
	BIT_VECTOR_TREE sObserved;
} NANSQUASH_SETS;

// True when psArg is a covered temporary whose bits nothing observes. The
// first call (*ppsSets empty) builds the sets into *ppsSets; the caller keeps
// them for later queries and releases them with FreeNaNSquashSets.
ZEL_BOOL IsNaNSquashUnneeded(ZOR_STATE *psState, NANSQUASH_SETS **ppsSets, const ARG *psArg);
void FreeNaNSquashSets(ZOR_STATE *psState, NANSQUASH_SETS **ppsSets);

#endif // ZOR_IR_NAN_SQUASH_H
