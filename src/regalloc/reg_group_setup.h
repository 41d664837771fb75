// The register-group step: every requirement for consecutive registers of
// the program becomes a mandatory chain of register groups, with copies of
// operands that cannot join one as they are.
#ifndef ZOR_REGALLOC_REG_GROUP_SETUP_H
#define ZOR_REGALLOC_REG_GROUP_SETUP_H

#include "data/tree_map.h"
#include "ir/cfg.h"
#include "ir/inst_reg_groups.h"
#include "ir/reg_groups.h"

struct EQUIV_SRC_NODE_TAG;

// One group copy made for a source run, owned by its source's map node.
typedef struct CREG_MOVE_TAG {
	struct EQUIV_SRC_NODE_TAG *psSource;
	// The operand the copy was made from.
	ARG sSrcArg;
	// uId of the instruction the copy was made for.
	ZEL_UINT32 uLastUseId;
	// The node of the copy's temporary, whose u.psCRegMove points back here.
	REGISTER_GROUP *psDest;
	struct CREG_MOVE_TAG *psPrev;
	struct CREG_MOVE_TAG *psNext;
	INST *psMoveInst;
} CREG_MOVE;

// The copies of one register made in the block, oldest first.
typedef struct EQUIV_SRC_NODE_TAG {
	ZEL_UINT32 uSourceType;
	ZEL_UINT32 uSourceNum;
	CREG_MOVE *psFirst;
	CREG_MOVE *psLast;
} EQUIV_SRC_NODE;

// The per-block record of the walk.
typedef struct EQUIV_SRC_DATA_TAG {
	TREE_MAP *psEquivSrcMap;
} EQUIV_SRC_DATA;

// Creates the index and groups vector arrays, fixed registers, constant
// ranges and the scratch base pair; the per-instruction walk follows.
void SetupRegisterGroups(ZOR_STATE *psState);
// Block callback: the groups every instruction of the block needs.
void SetupInstRegisterGroups(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
// Destination-run callback; bDest must be set.
void SetupDestRegGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const INST_REG_GROUP *psRun,
                       void *pvUnused);
// Whether the source run now reads copies made for earlier instructions.
ZEL_BOOL ReuseCRegMoves(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, INST *psInst, const INST_REG_GROUP *psRun);
// Copies the run's sources where needed (those of auCopyMask when given) and links the run.
void SetupSourceGroupCopies(ZOR_STATE *psState, EQUIV_SRC_DATA *psEquivSrcData, INST *psInst,
                            const INST_REG_GROUP *psRun, const ZEL_UINT32 *auCopyMask);
// Narrows a single source's register types to its slot, copying it when none is left.
void RestrictSingleSrcHwRegMask(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg);

void AddCRegMove(ZOR_STATE *psState, EQUIV_SRC_NODE *psSourceNode, INST *psMoveInst, const ARG *psDestArg,
                 const ARG *psSrcArg, ZEL_UINT32 uLastUseId);
void AddCRegMoveForSource(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, INST *psMoveInst, const ARG *psDestArg,
                          const ARG *psKeyArg, const ARG *psSrcArg, ZEL_UINT32 uLastUseId);
// Whether the node holds a copy made for an instruction before *puInstId.
ZEL_BOOL IsCRegMoveDead(ZOR_STATE *psState, const ZEL_UINT32 *puInstId, const REGISTER_GROUP *psGroup);
// Whether the chain through psGroup can hold the run with argument uIdx at
// psGroup: the positions that match (a bit each) and their number, whether
// others need overwriting, and the node of argument 0.
ZEL_BOOL MatchCRegMoveChain(ZOR_STATE *psState, const INST *psInst, const ARG *asRunArg, REGISTER_GROUP *psGroup,
                            ZEL_UINT32 uIdx, ZEL_UINT32 uCount, ZEL_UINT64 *puMask, ZEL_UINT32 *puCount,
                            ZEL_BOOL *pbOverwrite, REGISTER_GROUP **ppsBaseNode);
void FreeEquivSrcNode(ZOR_STATE *psState, EQUIV_SRC_NODE *psNode);

#endif // ZOR_REGALLOC_REG_GROUP_SETUP_H
