// Uniformity: which temporaries, predicates and blocks have one value, or run
// together, in every instance of a group, and the rewrites that knowledge
// pays for (derivatives and levels of detail of uniform values, group
// operations, lifted iterations, split flat accesses, per-instance loops).
#ifndef ZOR_OPT_UNIFORM_H
#define ZOR_OPT_UNIFORM_H

#include "ir/cfg.h"

struct TREE_MAP_TAG;
struct ZOR_STACK_TAG;

// A register's state only rises.
typedef enum REGISTER_STATE_TAG : ZEL_UINT32 {
	REGISTER_STATE_UNIFORM = 0,
	// The same for all instances within each iteration of a loop, but not
	// after they left it in different iterations.
	REGISTER_STATE_LOOP_UNIFORM = 1,
	REGISTER_STATE_DIVERGENT = 2,
} REGISTER_STATE;

// The pass: analysis, rewrites, and the flags it leaves (bStatic and
// bUniformPred of every block, the uniform flag and slot bit of every TEMP).
void AnalyseUniformity(ZOR_STATE *psState);

// The state of a register that is neither a temporary nor a predicate.
REGISTER_STATE GetNonTempRegisterState(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber);

// The settled states the rewrites read: one map per register type.
// The state of every TEMP and PREDICATE register by number, one byte each
// (a register beyond its array is uniform): the propagation looks states up
// once per use, and registers are numbered densely.
typedef struct UNIFORMITY_MAPS_TAG {
	ZEL_UINT8 *aeTempStates;
	ZEL_UINT32 uTempStates;
	ZEL_UINT8 *aePredStates;
	ZEL_UINT32 uPredStates;
} UNIFORMITY_MAPS;

REGISTER_STATE GetRegisterState(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps, ZEL_UINT32 uType,
                                ZEL_UINT32 uNumber);
// Whether the operand has the same value in every instance (a temporary or
// predicate by its state, anything else by its type).
ZEL_BOOL IsArgUniform(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps, const ARG *psArg);

// The rewrites, run once the states are settled (uniform_rewrites.cpp).
void ApplyUniformityRewrites(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps);

#endif // ZOR_OPT_UNIFORM_H
