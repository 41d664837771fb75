// SSA construction: every temporary and predicate of every function gets one
// definition, with PHIs only where a variable is live at a join (pruned SSA).
// Registers that flow between functions first become explicit function
// inputs and outputs, so that renaming never crosses a call. The renaming
// steps are shared with the conversion of register arrays.
#ifndef ZOR_CFG_SSA_H
#define ZOR_CFG_SSA_H

#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "data/stack.h"

struct SSA_VAR_DATA_TAG;

// Register to variable (ZOR_UNDEF: not a variable) and variable to register.
typedef ZEL_UINT32 (*PFN_SSA_GET_VAR)(ZOR_STATE *psState, const struct SSA_VAR_DATA_TAG *psData, const ARG *psArg);
typedef void (*PFN_SSA_GET_VAR_ARG)(ZOR_STATE *psState, const struct SSA_VAR_DATA_TAG *psData, ZEL_UINT32 uVar,
                                    ARG *psArg);

typedef struct SSA_VAR_TAG {
	// The names given so far, the current one on top; NULL until the first.
	ZOR_STACK *psRenameStack;
	// The last block recorded as defining the variable.
	CODEBLOCK *psLastDefBlock;
} SSA_VAR;

// A block that defines a variable with the value live at its end.
typedef struct SSA_DEF_BLOCK_TAG {
	ZEL_UINT32 uVar;
	CODEBLOCK *psBlock;
} SSA_DEF_BLOCK;

typedef struct SSA_VAR_DATA_TAG {
	// Temporaries and predicates below these are variables; for a register
	// array every element is one.
	ZEL_UINT32 uOrigNumTemps;
	ZEL_UINT32 uOrigNumPreds;
	ZEL_UINT32 uVarCount;
	// The register array whose elements are the variables (their new names
	// are temporaries), or ZOR_UNDEF.
	ZEL_UINT32 uArrayNum;
	PFN_SSA_GET_VAR pfGetVar;
	PFN_SSA_GET_VAR_ARG pfGetVarArg;
	SSA_VAR *asVars;
	PROGRAM_LIVENESS *psLiveness;
	// Variables that have a rename stack, to free them.
	ZOR_STACK *psStackedVars;
	// Every name pushed and not yet popped, by variable, in push order.
	ZOR_STACK *psPushedVars;
	ZEL_UINT32 uPushedCount;
} SSA_VAR_DATA;

// What a conversion gathers per function label: the blocks that define each
// variable, and for ordinary functions the variables they read (or whose old
// value may reach their exit) and write. The sets hold a variable as its
// register; an array element k as temporary k.
typedef struct SSA_FUNC_DEFS_TAG {
	SSA_DEF_BLOCK *asDefs;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} SSA_FUNC_DEFS;

typedef struct SSA_BUILD_TAG {
	SSA_VAR_DATA sData;
	SSA_FUNC_DEFS *asFuncDefs;
	ZEL_UINT32 uNumLabels;
	REGISTER_LIVESET *asUsed;
	REGISTER_LIVESET *asDefined;
} SSA_BUILD;

// Puts the program into SSA form; psLiveness describes the current code (as
// dead code elimination leaves it) and stays with the caller, its sets
// filled in for the blocks this adds.
void ConvertToSSAForm(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness);

// A new block in front of every call block, and of every block that keeps
// its code to itself, that has several predecessors: the PHIs such a block
// would need get an ordinary block. With a liveness, the new block's sets
// copy the old block's live-in.
void InsertJoinPredecessorBlocks(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CFG *psCfg);

// PHIs for the variables of asDefs (sorted by variable) at the iterated
// dominance frontiers of their definitions; with bPruned only where the
// variable is live on entry to the frontier block.
void PlacePhis(ZOR_STATE *psState, FUNC *psFunc, const FRONTIER_SET *asFrontiers, SSA_VAR_DATA *psData,
               const SSA_DEF_BLOCK *asDefs, ZEL_UINT32 uNumDefs, ZEL_BOOL bPruned);

// A definition of psArg through psDef: a variable gets a new name (true);
// array operands are linked to their array's chain.
ZEL_BOOL DefineVariable(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARG *psArg, USEDEF *psDef);
// A use takes the variable's current name. Without one, a use that may be
// undefined answers false and is left to the caller; any other gets a fresh
// name that nothing writes.
ZEL_BOOL RenameUse(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARG *psArg, USEDEF *psUse,
                   ZEL_BOOL bMayBeUndefined);
// Pops the names pushed since uPushedCount was uDepth.
void PopVariableNames(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 uDepth);
// The per-label records and variables of psBuild, whose sData.uVarCount is set.
void InitSSABuild(ZOR_STATE *psState, SSA_BUILD *psBuild);
void FreeSSABuild(ZOR_STATE *psState, SSA_BUILD *psBuild);
void AddDefBlock(ZOR_STATE *psState, SSA_BUILD *psBuild, ZEL_UINT32 uVar, CODEBLOCK *psBlock);
void MarkFuncVar(ZOR_STATE *psState, const SSA_BUILD *psBuild, REGISTER_LIVESET *psSet, ZEL_UINT32 uVar);
// Sorts a function's definitions by variable, as PlacePhis takes them.
void SortDefBlocks(SSA_FUNC_DEFS *psDefs);
// The variables of psFunc whose registers are of uBitType and that cross its
// boundary become explicit inputs and outputs; every call passes them, and
// an ordinary caller then reads and writes them itself. Callees first.
void AddImplicitFuncParams(ZOR_STATE *psState, SSA_BUILD *psBuild, FUNC *psFunc, ZEL_UINT32 uBitType);

// The renaming stacks come and go with each function.
void InitRenameStacks(ZOR_STATE *psState, SSA_VAR_DATA *psData);
void FreeRenameStacks(ZOR_STATE *psState, SSA_VAR_DATA *psData);

#endif // ZOR_CFG_SSA_H
