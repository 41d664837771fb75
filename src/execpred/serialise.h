// Serialisation of an acyclic level into predicated regions: the policy that
// decides between duplicating shared sub-regions and delaying them behind a
// flag, and the blocks that set and test such flags.
#ifndef ZOR_EXECPRED_SERIALISE_H
#define ZOR_EXECPRED_SERIALISE_H

#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/cfg.h"

// A shared sub-region emitted once, later in the chain, behind a flag.
typedef struct EXECPRED_SUB_REGION_TAG {
	ZEL_UINT32 uFlagReg;
	ZEL_UINT32 uBlockIdx;
	// The emission step at which the first path set the flag.
	ZEL_UINT32 uFirstSetStep;
} EXECPRED_SUB_REGION;

// What a level records in the size map of its function: the size the
// enclosing level counts for the block holding it, and whether it holds a
// group operation.
typedef struct EXECPRED_LEVEL_SIZE_TAG {
	ZEL_UINT64 uCfgKey;
	ZEL_UINT32 uSize;
	ZEL_UINT32 bGroupOp;
} EXECPRED_LEVEL_SIZE;

// The size map of one function (keys compared as unsigned 64-bit values).
TREE_MAP *CreateLevelSizeMap(ZOR_STATE *psState);
const EXECPRED_LEVEL_SIZE *FindLevelSize(const TREE_MAP *psSizeMap, const CFG *psCfg);

// Whether the instruction must run for exactly the instances of its region
// (derivatives, samples, cross-instance reads): such a level cannot copy a
// shared sub-region onto paths that run with other instances enabled.
ZEL_BOOL IsGroupOpInst(const INST *psInst);
ZEL_BOOL BlockHasGroupOp(const CODEBLOCK *psBlock);
// The level's choice from its summed instruction count (uSum), the count
// weighted by control-dependence parents (uTotal) and whether it holds a
// group operation.
ZEL_BOOL ExecPredAvoidDuplication(ZEL_UINT64 uSum, ZEL_UINT64 uTotal, ZEL_BOOL bGroupOp);

// A new block of psCfg whose only instruction writes 1 into the flag.
CODEBLOCK *MakeSetFlagBlock(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uFlagReg, const ZOR_SRC_POSITION *psSrcPos);
// A new record {new temporary, uBlockIdx} stored in the map under uBlockIdx.
EXECPRED_SUB_REGION *NewSubRegionRecord(ZOR_STATE *psState, TREE_MAP *psSubRegions, ZEL_UINT32 uBlockIdx);
// Frees every record of the map and the map.
void FreeSubRegionMap(ZOR_STATE *psState, TREE_MAP *psSubRegions);
// Blocks that only return, directly before a function's exit, go: their
// predecessors reach the exit directly.
void DropTrailingReturns(ZOR_STATE *psState, CODEBLOCK *psExit);

// A copy of psBlock in its own graph, for one more path to shared code.
CODEBLOCK *DuplicateBlockForPath(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock);
// Marks (abMarked, by block index) the blocks reached from psStart that
// psStart does not dominate and every block behind them; abWalked gets every
// block reached. The walk does not follow psPred's edges other than the one
// into the exit. False when a marked block other than psPred reaches the
// exit: the region cannot be rerouted. apsDomAlias (by block index, may be
// NULL) gives blocks added after dominators were computed the predecessor
// they hang below; psTouched (may be NULL) receives the index of every block
// whose entries were set.
ZEL_BOOL MarkRegionJoinBlocks(ZOR_STATE *psState, CODEBLOCK *psStart, const CODEBLOCK *psPred, ZEL_UINT8 *abMarked,
                              ZEL_UINT8 *abWalked, CODEBLOCK *const *apsDomAlias, ZOR_STACK *psTouched);
// Copies every marked block once (apsCopies, by block index, receives the
// copies), the copies branching to copies where their successor was marked;
// the walked blocks that are not marked branch into the copies instead.
// Counts the copies in *puCopies and refuses the program past the cap.
void DuplicateRegion(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uNumBlocks, const ZEL_UINT8 *abMarked,
                     const ZEL_UINT8 *abWalked, CODEBLOCK **apsCopies, ZEL_UINT32 *puCopies);
// Before a function level is serialised: a path that reaches the exit from
// one side of a branch whose other side holds shared code returns early and
// falls through into that other side, so the shared code has one parent.
void ExecPredInsertReturns(ZOR_STATE *psState, CFG *psCfg, TREE_MAP *psSizeMap);

// Turns one acyclic level into a single chain of regions on the execution
// mask. At function level the old exit stays the exit and a path reaching it
// early becomes an explicit return.
void ExecPredSerialiseCfg(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, ZEL_BOOL bFuncLevel, TREE_MAP *psSizeMap);

#endif // ZOR_EXECPRED_SERIALISE_H
