// The graph-colouring allocator's state for one program kind: every
// register that takes part is a node; hardware registers are colours of a
// colour type, split into pools by how far operands can encode them and
// spread over banks.
#ifndef ZOR_REGALLOC_REGALLOC_STATE_H
#define ZOR_REGALLOC_REGALLOC_STATE_H

#include "cfg/liveness.h"
#include "data/bit_vector_tree.h"
#include "data/intfgraph.h"
#include "data/sparse_set.h"
#include "data/tree_map.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst_reg_groups.h"
#include "ir/reg_groups.h"

#define COLOUR_TYPE_SLOT 0U
#define COLOUR_TYPE_INTERNAL 1U
#define COLOUR_TYPE_SHARED 2U
#define COLOUR_TYPE_VERTEX_INPUT 3U
#define COLOUR_TYPE_TEMP 4U
#define COLOUR_TYPE_PIXEL_OUTPUT 5U
#define COLOUR_TYPE_COEFFICIENT 7U
#define COLOUR_TYPE_SPECIAL 8U
#define COLOUR_TYPE_EMC 9U
#define COLOUR_TYPE_COMMON_TEMP 11U
#define COLOUR_TYPE_COUNT 13U
// Types below this the allocator chooses; the others are bound registers.
#define COLOUR_TYPE_ALLOCABLE_COUNT 5U
#define COLOUR_TYPE_NONE 14U

#define REGISTER_CLASS_COUNT 3U
#define MAXIMUM_REGISTER_BANK_SIZE 4U
#define POOL_TYPE_ALLOCABLE_COUNT 7U
#define POOL_LIST_MAX 5U
#define POOL_BOUNDS_ROW_COUNT 10U

#define NODE_FLAG_USED 0x1U
#define NODE_FLAG_ON_SPILL_LIST 0x2U
#define NODE_FLAG_SPILL 0x4U
#define NODE_FLAG_NONALLOC 0x8U
#define NODE_FLAG_NO_SPILL 0x10U
#define NODE_FLAG_PARTIAL_USE 0x20U

// Unsigned markers of the spill metric and cost: above any real value.
#define REGALLOC_COST_UNSPILLABLE 0xFFFFFFFEU
#define REGALLOC_METRIC_NO_BENEFIT 0xFFFFFFFDU

typedef struct COLOUR_TAG {
	ZEL_UINT32 eType;
	ZEL_UINT32 uNum;
} COLOUR;

typedef struct POOL_TAG {
	ZEL_UINT32 uStart;
	ZEL_UINT32 uSize;
} POOL;

typedef struct POOL_LIST_TAG {
	ZEL_UINT32 uCount;
	POOL asPools[POOL_LIST_MAX];
} POOL_LIST;

typedef struct COLOUR_CONFIG_TAG {
	ZEL_UINT32 uMaxAvailRegs;
	ZEL_UINT32 uCurrentAvailRegs;
	ZEL_UINT32 eRegisterClass;
	ZEL_UINT32 eRegType;
	ZEL_UINT32 uBaseNum;
	ZEL_UINT32 eFirstPool;
	POOL_LIST *psPoolList;
} COLOUR_CONFIG;

typedef struct ALLOC_NODE_TAG {
	ZEL_UINT32 auFlags;
	COLOUR sColour;
	COLOUR sHintColour;
	// Spill-list links by node number; ZOR_UNDEF at the ends.
	ZEL_UINT32 uSpillPrev;
	ZEL_UINT32 uSpillNext;
	ZEL_UINT32 uPoolFlags;
	// Other node to the number of instructions reading both.
	TREE_MAP *psClashMap;
	ZEL_UINT32 uOrder;
} ALLOC_NODE;

struct SIMPLIFY_NODE_TAG;

typedef struct REGALLOC_STATE_TAG {
	ZOR_STATE *psState;
	ZEL_UINT32 eProgram;
	ZEL_UINT32 bSingleBlockProgram;
	COLOUR_CONFIG asColourConfig[COLOUR_TYPE_COUNT];
	POOL_LIST asPoolLists[POOL_BOUNDS_ROW_COUNT];
	ZEL_UINT32 auPoolRegCount[POOL_TYPE_ALLOCABLE_COUNT];
	ZEL_UINT32 uVertexInputBase, uVertexInputCount;
	ZEL_UINT32 uSharedBase, uSharedCount;
	ZEL_UINT32 uInternalBase, uInternalCount;
	ZEL_UINT32 uSlotBase, uSlotCount;
	ZEL_UINT32 uNrRegisters;
	ZEL_UINT32 uTempStart;
	FIXED_REG_LIST *apsFixedRegList[2];
	ZEL_UINT32 uMaxGroupLength;
	ZEL_UINT32 uDefaultPoolFlags;
	REGISTER_GROUP **apsNodeGroup;
	ALLOC_NODE *asNodes;
	// Capacity of asNodes and apsNodeGroup: a rebuild with as many nodes reuses them.
	ZEL_UINT32 uNodesAllocated;
	struct SIMPLIFY_NODE_TAG *asSimplifyData;
	INTF_GRAPH *psIntfGraph;
	INTF_GRAPH *psSlotIntfGraph;
	BIT_VECTOR_TREE sNoSpillRegs;
	ZEL_UINT32 uSpillListHead;
	ZEL_UINT32 uSpillListTail;
	ZEL_UINT32 uMaxHwTempUsed;
	ZEL_UINT32 uMaxVertexInputUsed;
	ZEL_UINT32 uNumUsedRegisters;
	// The first liveness feeds the main graph, the second the slot graph.
	PROGRAM_LIVENESS *apsLiveness[2];
	// Neighbour iteration: a set over all nodes, cleared after each use.
	SPARSE_SET *psNeighbourSet;
	// Temporaries spilled by the current spill step: their live sets are
	// cleared once the step is done.
	ZEL_UINT32 *psResolveList;
	ZEL_UINT32 uResolveCount;
	ZEL_UINT32 uResolveAllocated;
	// The per-instance scratch address of the program (a pair, low word in
	// sResolveReg): ZOR_REGTYPE_DUMMY until the first spill needs it.
	ARG sResolveReg;
	ARG sResolveRegHigh;
	// Global indices of the blocks that read sResolveReg or carry it through.
	BIT_VECTOR_TREE sResolveBlocks;
	// A block joined sResolveBlocks: its liveness must be solved again.
	ZEL_UINT32 bResolveLiveness;
	// Spill code split a block in this step: the new blocks' sets are not
	// on the liveness's lists by register.
	ZEL_UINT32 bSpillBlocksAdded;
	// The fields above from psResolveList are set up on the first spill
	// (the state is made zeroed).
	ZEL_UINT32 bSpillStateReady;
	// Interference-graph builds over the state's life: the colouring rounds
	// one program took, for measurements.
	ZEL_UINT32 uBuilds;
} REGALLOC_STATE;

// One register-array reference of an instruction, for spilling arrays.
typedef struct ARRAY_REF_TAG {
	USEDEF *psRef;
	ARG *psArg;
	ZEL_UINT32 bIndexed;
} ARRAY_REF;

extern const ZEL_UINT32 g_auRegClassBankCount[REGISTER_CLASS_COUNT];
extern const ZEL_INT32 g_auRegAllocPoolBounds[POOL_BOUNDS_ROW_COUNT][6];

// Budgets and layout of one program kind, the colour configurations and pool lists.
void RegAlloc_SetupColourConfig(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eProgram);
COLOUR RegAlloc_HwRegToColour(ZOR_STATE *psState, ZEL_UINT32 uNumCommon, ZEL_UINT32 eRegType, ZEL_UINT32 uNumber);
void RegAlloc_ColourToHwReg(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uNum,
                            ZEL_UINT32 *peRegType, ZEL_UINT32 *puNumber);
ZEL_UINT32 RegAlloc_GetColourPool(const REGALLOC_STATE *psRegState, COLOUR sColour);

ZEL_UINT32 RegAlloc_GetNode(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uNumber);
void RegAlloc_GetNodeRegister(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 *peType,
                              ZEL_UINT32 *puNumber);
ALLOC_NODE *RegAlloc_Node(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
REGISTER_GROUP *RegAlloc_GetNodeGroup(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
REGISTER_GROUP *RegAlloc_CreateNodeGroup(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
ZEL_UINT32 RegAlloc_GroupNodeToNode(const REGALLOC_STATE *psRegState, const REGISTER_GROUP *psGroup);
ZEL_UINT32 RegAlloc_RemoveNodePools(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 uMask);

// Hardware types a temporary's record can give up, each with its pool: the
// spill step takes them from values that may live elsewhere.
typedef struct REVOCABLE_POOL_TAG {
	ZEL_UINT32 eHwType;
	ZEL_UINT32 uPoolMask;
} REVOCABLE_POOL;
#define REVOCABLE_POOL_COUNT 2U
extern const REVOCABLE_POOL g_asRevocablePools[REVOCABLE_POOL_COUNT];
// The pools a temporary's record refuses (a temporary without a record: slot registers).
ZEL_UINT32 RegAlloc_RevokedPools(ZOR_STATE *psState, ZEL_UINT32 uTemp);
void RegAlloc_MarkNodeNonAlloc(REGALLOC_STATE *psRegState, ZEL_UINT32 uTemp);
void RegAlloc_SetNodeColour(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, COLOUR sColour);
void RegAlloc_RemoveNodeVertex(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
ZEL_BOOL RegAlloc_IsNodeRemoved(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
void RegAlloc_ColourClassNodes(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eRegType,
                               ZEL_UINT32 uCount);
void RegAlloc_SetupFixedRegNodes(REGALLOC_STATE *psRegState, FIXED_REG_LIST *psList);

// The first member of the node's chain, then each next; ZOR_UNDEF at the end.
ZEL_UINT32 RegAlloc_GroupIterInit(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
ZEL_UINT32 RegAlloc_GroupIterNext(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
// The neighbour heads of the node's chain whose pools meet the member's, in
// psNeighbourSet (auDense[0 .. uCount - 1]); free with RegAlloc_NeighbourIterFree.
void RegAlloc_NeighbourIterInit(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode);
void RegAlloc_NeighbourIterFree(REGALLOC_STATE *psRegState);
ZEL_UINT32 RegAlloc_CountNeighboursWithPools(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 uMask);

void RegAlloc_FreeRegState(ZOR_STATE *psState, REGALLOC_STATE **ppsRegState, ZEL_BOOL bAll);

/* Services of the spill code. */
// Sets up the spill fields the first time (idempotent).
void RegAlloc_InitSpillState(REGALLOC_STATE *psRegState);
// A new temporary that is never spilled.
ARG RegAlloc_MakeNoSpillTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState);
// The registers of the register's mandatory run from it onward (the
// register alone without a group), their chains in *papsChains and numbers in
// *pauRegs (both of the returned count, freed by the caller).
ZEL_UINT32 RegAlloc_GetGroupChains(ZOR_STATE *psState, ZEL_UINT32 uRegister, REGISTER_GROUP *psGroup,
                                   USEDEF_CHAIN ***papsChains, ZEL_UINT32 **pauRegs);
// Sources uArg and uArg + 1 of psInst read the pair; copied first into
// consecutive new temporaries when the slot refuses the pair as it is.
void RegAlloc_SetSourcePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                            INST *psInsertBefore, INST *psInst, ZEL_UINT32 uArg, const ARG *psArgs);
// Sort comparator of ARRAY_REF: unindexed first, then by array offset.
ZEL_INT32 RegAlloc_CompareArrayRefs(const void *pvA, const void *pvB);
// The register live on entry to and exit from the block, in one liveness or both.
void RegAlloc_SetRegLiveInBlock(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock,
                                const ARG *psReg);
void RegAlloc_SetRegLiveInBlockBoth(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                                    const ARG *psReg);
// Every element of register array uArray dead at the block's end.
void RegAlloc_ClearArrayLiveOut(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock,
                                ZEL_UINT32 uArray);
// Block function (pvContext: REGALLOC_STATE): the temporaries on the
// re-solve list dead on entry to and exit from the block, in both livenesses.
void RegAlloc_FixupLiveSetsBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);
// Data-flow block function of the re-solve of sResolveReg (block data: one
// ZEL_UINT32 flag; user data: REGALLOC_RESOLVE_CONTEXT).
typedef struct REGALLOC_RESOLVE_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	PROGRAM_LIVENESS *psLiveness;
} REGALLOC_RESOLVE_CONTEXT;
ZEL_BOOL RegAlloc_UpdateRegLivenessBlock(ZOR_STATE *psState, struct DFG_TAG *psDFG, CODEBLOCK *psBlock,
                                         void *pvBlockData, ZEL_UINT32 uNumInputs, void **apvInputData,
                                         void *pvUserData);
// Cuts the first weak (low or high priority) link from the node onward.
ZEL_BOOL RegAlloc_DropForwardGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psGroup);
// Links the temporaries of each consecutive-register group in order where
// one of two neighbouring operands was rewritten (its bit set in the mask, a
// bit array by operand index; NULL: every operand).
void RegAlloc_RelinkArgGroups(ZOR_STATE *psState, const ARG *asArgs, const INST_REG_GROUPS *psGroups,
                              const ZEL_UINT32 *auMask);
void RegAlloc_RelinkInstGroups(ZOR_STATE *psState, INST *psInst, const ZEL_UINT32 *auDestMask,
                               const ZEL_UINT32 *auSrcMask);

/* Interference graph construction. */
void RegAlloc_BuildRegState(ZOR_STATE *psState, REGALLOC_STATE **ppsRegState, ZEL_UINT32 eProgram,
                            PROGRAM_LIVENESS **apsLiveness, ZEL_BOOL bAltSets);
ZEL_UINT32 RegAlloc_GetSrcPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psInst,
                                   ZEL_UINT32 uArg, ZEL_UINT32 uOffset);
ZEL_UINT32 RegAlloc_GetDestPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psInst,
                                    ZEL_UINT32 uDest, ZEL_UINT32 uOffset);
ZEL_UINT32 RegAlloc_GetCopySourceArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest);
ZEL_BOOL RegAlloc_IsArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_BOOL bIndexed);
// The node of a non-indexed operand (an array element through its array).
ZEL_UINT32 RegAlloc_GetArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg);
// [*puStart, *puEnd): the nodes an indexed or whole-array operand may reach.
void RegAlloc_GetArrayNodeRange(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_UINT32 *puStart,
                                ZEL_UINT32 *puEnd);
// Narrows each vector array to the pools its indexed accesses and fixed
// registers allow, routing other accesses through new temporaries; TRUE
// when the code changed.
ZEL_BOOL RegAlloc_FitArrayPools(ZOR_STATE *psState, REGALLOC_STATE *psRegState);
ZEL_BOOL InstHasPredicatedOldDest(const INST *psInst);
// Fits each chain's pools to its references, splitting a chain that no pool
// suits into alternative copies; TRUE when the code changed.
ZEL_BOOL RegAlloc_SetupAltSets(ZOR_STATE *psState, REGALLOC_STATE *psRegState);

/* Simplify and select. */
void RegAlloc_SimplifyAndSelect(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_BOOL *pbRestart);
ZEL_BOOL RegAlloc_IsNodeSpillable(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_BOOL bNoTemp);
ZEL_BOOL RegAlloc_IsRematerialisable(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uRegister);
ZEL_BOOL RegAlloc_DropWeakGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psGroup);
// Colours the nodes bound to the list's fixed registers; *pbRestart when copies had to be made.
void RegAlloc_ApplyFixedColours(ZOR_STATE *psState, REGALLOC_STATE *psRegState, FIXED_REG_LIST *psList,
                                ZEL_BOOL *pbRestart);
// The vector array (of temporaries) holding the temporary, or ZOR_UNDEF.
ZEL_UINT32 GetTempVecArrayIndex(ZOR_STATE *psState, ZEL_UINT32 uRegister);

/* Coalescing. */
typedef struct COALESCE_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	ZEL_UINT32 bChanged;
} COALESCE_CONTEXT;
// Block function; pvContext: COALESCE_CONTEXT.
void RegAlloc_CoalesceBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);
ZEL_BOOL RegAlloc_CanMergeNodes(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNodeA, ZEL_UINT32 uNodeB);
// The operand is live out of the pixel-rate phase of a split program.
ZEL_BOOL RegAlloc_IsLiveAcrossPhase(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const ARG *psArg);
// Orders instruction references: block, position, definitions first, kind, location.
ZEL_INT32 RegAlloc_CompareRefs(const void *pvA, const void *pvB);

/* Applying the colouring. */
COLOUR RegAlloc_GetArgColour(const REGALLOC_STATE *psRegState, const ARG *psArg);
// The hardware register type of a coloured operand and its number; without a
// colour ZOR_REGTYPE_FIXEDREG_UNSET and ZOR_UNDEF.
ZEL_UINT32 RegAlloc_GetArgHwReg(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_UINT32 *puNumber);
ZEL_BOOL RegAlloc_GetHwRegForTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eType,
                                  ZEL_UINT32 uNumber, ZEL_BOOL bCount, ARG *psHwArg);
// Writes every colour back into the program's code and fixed registers.
void RegAlloc_ApplyColouring(ZOR_STATE *psState, REGALLOC_STATE *psRegState);
// Called with the colours chosen, before any operand is rewritten (tests).
typedef void (*PFN_REGALLOC_APPLY_HOOK)(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, void *pvData);

#endif // ZOR_REGALLOC_REGALLOC_STATE_H
