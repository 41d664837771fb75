// Functions, control-flow graphs, blocks and edges, and every edit of them.
#ifndef ZOR_IR_CFG_H
#define ZOR_IR_CFG_H

#include "ir/fixed_reg.h"
#include "ir/inst.h"

struct CFG_TAG;
struct FUNC_TAG;
struct SIMPLIFY_WORKLIST_TAG;
struct DRIVER_CONST_TAG;

// CODEBLOCK uFlags.
#define ZOR_CODEBLOCK_NESTED_CFG 0x1U
#define ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC 0x2U
// asPreds was kept while the front end ran, in the order its edits left it;
// SetSuccessorPredecessors replaces it by the array in block and successor
// order.
#define ZOR_CODEBLOCK_FRONT_END_PREDS 0x4U

typedef enum CBTYPE_TAG : ZEL_UINT32 {
	CBTYPE_EXIT = 0,
	CBTYPE_UNCOND = 1,
	CBTYPE_COND = 2,
	CBTYPE_SWITCH = 3,
	CBTYPE_EXECPRED_COND = 4,
	CBTYPE_NORETURN = 5,
	CBTYPE_BRLT = 6,
	// A fresh block, or the old exit after it left its graph.
	CBTYPE_UNDEFINED = 7,
} CBTYPE;

#define CFG_EXECPRED_COND_SUCC_COUNT 3U

typedef enum SHADER_GROUP_OP_TAG : ZEL_UINT32 {
	SHADER_GROUP_OP_NONE = 0,
	SHADER_GROUP_OP_ANY = 1,
	SHADER_GROUP_OP_ALL = 2,
	SHADER_GROUP_OP_EQUAL = 3,
	SHADER_GROUP_OP_NOTEQUAL = 4,
} SHADER_GROUP_OP;

// Where SplitBlock cuts.
typedef enum SPLIT_POS_TAG : ZEL_UINT32 {
	SPLIT_POS_START = 0,
	SPLIT_POS_BEFORE_INST = 1,
	SPLIT_POS_AFTER_INST = 2,
	SPLIT_POS_END = 3,
} SPLIT_POS;

// One side of an edge: the block at the other end and the index of the
// matching edge in that block's opposite array.
typedef struct CODEBLOCK_EDGE_TAG {
	struct CODEBLOCK_TAG *psDest;
	ZEL_UINT32 uDestIdx;
} CODEBLOCK_EDGE;

typedef struct CODEBLOCK_COND_TAG {
	ARG sPredSrc;
	USEDEF sPredSrcUse;
	SHADER_GROUP_OP eGroupOp;
	ZEL_UINT32 bKeepEqualSuccs;
} CODEBLOCK_COND;

typedef struct CODEBLOCK_SWITCH_SH_TAG {
	// The jump table's register array (ZOR_UNDEF: none).
	ZEL_UINT32 uSwitchConstArrayIdx;
	struct DRIVER_CONST_TAG **apsSuccAddrConstReg;
	ZEL_UINT32 uSuccAddrConstRegCount;
} CODEBLOCK_SWITCH_SH;

typedef struct CODEBLOCK_SWITCH_TAG {
	ARG sArg;
	USEDEF sArgUse;
	ZEL_UINT32 uDefaultSucc;
	ZEL_UINT32 uNumCases;
	ZEL_UINT32 *auCaseValues;
	ZEL_UINT32 *auCaseSuccs;
	ZEL_UINT32 bExecPred;
	CODEBLOCK_SWITCH_SH sSH;
	ZEL_UINT32 eSelectorFormat;
} CODEBLOCK_SWITCH;

typedef struct CODEBLOCK_BRLT_TAG {
	ARG sSource;
	USEDEF sSourceUse;
	ARG sDest;
	USEDEF sDestDef;
} CODEBLOCK_BRLT;

typedef struct CODEBLOCK_TREE_NODE_TAG {
	struct CODEBLOCK_TAG *psParent;
	ZEL_UINT32 uNumChildren;
	struct CODEBLOCK_TAG **apsChildren;
	// Pre-order number of the block in its tree (from 1) and the highest
	// number in its subtree, set with the tree: dominance is then two
	// comparisons instead of a climb. 0 while the block was never numbered.
	ZEL_UINT32 uPreNum;
	ZEL_UINT32 uLastNum;
} CODEBLOCK_TREE_NODE;

typedef struct CODEBLOCK_TAG {
	ZEL_UINT32 uFlags;
	ZEL_UINT32 uInstCount;
	ZEL_UINT32 uCallCount;
	ZOR_LIST sPHIInstList;
	ORDERED_LIST sInstList;
	struct CFG_TAG *psOwner;
	ZEL_UINT32 uIdx;
	ZEL_UINT32 uGlobalIdx;
	ZEL_UINT32 uNumPreds;
	// Capacity of asPreds, which grows and shrinks geometrically.
	ZEL_UINT32 uPredsAllocated;
	struct CODEBLOCK_TAG *psLayoutPred;
	CODEBLOCK_EDGE *asPreds;
	ZEL_UINT32 uNumSuccs;
	struct CODEBLOCK_TAG *psLayoutSucc;
	CODEBLOCK_EDGE *asSuccs;
	CBTYPE eType;
	union {
		CODEBLOCK_COND sCond;
		CODEBLOCK_SWITCH sSwitch;
		CODEBLOCK_BRLT sBRLT;
		struct CFG_TAG *psNestedCfg;
	} u;
	ZEL_UINT32 bStatic;
	ZEL_UINT32 bUniformPred;
	// Dominator-tree node: psParent is the immediate dominator.
	CODEBLOCK_TREE_NODE sDomNode;
	// Post-dominator-tree node: psParent is the immediate post-dominator.
	CODEBLOCK_TREE_NODE sPostDomNode;
	struct CODEBLOCK_TAG *psLoopHeader;
	ZEL_UINT32 uLabel;
	struct CODEBLOCK_TAG *psWorkListNext;
	WEAK_REF_TARGET_LIST sRefList;
	ZOR_SRC_POSITION sSrcPosition;
} CODEBLOCK;

// Puts a graph's blocks into an order: permutes apsAllBlocks and renumbers uIdx.
typedef void (*PFN_BLOCK_ORDER)(ZOR_STATE *psState, struct CFG_TAG *psCfg);

typedef struct CFG_TAG {
	CODEBLOCK *psEntry;
	CODEBLOCK *psExit;
	ZEL_UINT32 uNumBlocks;
	ZEL_UINT32 uNumBlocksAllocated;
	CODEBLOCK **apsAllBlocks;
	// The order last applied by a walk; NULL when unknown.
	PFN_BLOCK_ORDER pfBlockOrder;
	ZEL_UINT32 bChanged;
	ZEL_UINT32 bDominatorsChanged;
	ZEL_UINT32 bBlockEmptied;
	ZEL_UINT32 bCheckInfiniteLoops;
	struct FUNC_TAG *psFunc;
} CFG;

// Inputs or outputs of a function: one register and one use/def record each.
typedef struct FUNC_PARAMS_TAG {
	ZEL_UINT32 uCount;
	ARG *asArray;
	USEDEF *asArrayUseDef;
	// Per entry: the register's channel mask and its debug-data list.
	ZEL_UINT32 *auChanMask;
	struct SRC_DEF_SET_ENTRY_TAG **apsDbgData;
} FUNC_PARAMS;

typedef struct FUNC_TAG {
	CFG sCfg;
	INST *psCallSiteHead;
	const char *pchDesc;
	ZEL_UINT32 uLabel;
	ZEL_UINT32 uNestingLevel;
	FUNC_PARAMS sIn;
	FUNC_PARAMS sOut;
	ZEL_UINT32 uCallCount;
	ZOR_LIST_ENTRY sFuncListEntry;
	// On the state's list of functions whose last call went away, to be freed.
	ZOR_LIST_ENTRY sPendingFreeEntry;
	ZEL_UINT32 uPCSaveReg;
	ZEL_UINT32 uPCRestoreReg;
	ZEL_UINT32 eProgram;
} FUNC;

#define FUNC_FROM_LIST_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, FUNC, sFuncListEntry)

// Blocks and graphs.
CODEBLOCK *AllocateBlock(ZOR_STATE *psState, CFG *psCfg);
void AddBlockToCfg(ZOR_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg);
void RemoveBlockFromCfg(ZOR_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg);
void FreeBlockInsts(ZOR_STATE *psState, CODEBLOCK *psBlock);
void FreeBlock(ZOR_STATE *psState, CODEBLOCK *psBlock);
// Bytes of an edge array of uCount edges, as allocated and freed.
ZEL_UINT32 EdgeArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount);
// Frees a block's predecessor array (its whole capacity); the count is the caller's.
void FreePredArray(ZOR_STATE *psState, CODEBLOCK *psBlock);
ZEL_BOOL FreeBlockIfUnreachable(ZOR_STATE *psState, CODEBLOCK *psBlock);
void SetExitBlock(ZOR_STATE *psState, CODEBLOCK *psBlock);
inline ZEL_BOOL IsExitBlock(const CODEBLOCK *psBlock)
{
	return (psBlock->psOwner != nullptr && psBlock->psOwner->psExit == psBlock) ? ZEL_TRUE : ZEL_FALSE;
}
// Marks a graph structurally changed (and its dominators stale).
inline void SetCfgChanged(CFG *psCfg)
{
	psCfg->bChanged = ZEL_TRUE;
	psCfg->bDominatorsChanged = ZEL_TRUE;
}
// Every change of a block's kind goes through here, so the graph's change
// flags cannot be forgotten.
inline void SetBlockType(CODEBLOCK *psBlock, CBTYPE eType)
{
	psBlock->eType = eType;
	if (psBlock->psOwner != nullptr) {
		SetCfgChanged(psBlock->psOwner);
	}
}

// Functions.
FUNC *CreateFunction(ZOR_STATE *psState, const char *pchDesc);
ZEL_BOOL FreeFunction(ZOR_STATE *psState, FUNC *psFunc);
FUNC *GetProgramFunction(ZOR_STATE *psState, ZEL_UINT32 eProgram);
ZEL_BOOL IsCall(ZOR_STATE *psState, const CODEBLOCK *psBlock, INST **ppsCallInst);
ZEL_BOOL BlockHasCallOrFlaggedInst(ZOR_STATE *psState, const CODEBLOCK *psBlock);
void RemoveFuncParameters(ZOR_STATE *psState, FUNC *psFunc, ZEL_BOOL bInputs, const ZEL_BOOL *abRemove);
// Appends uCount inputs or outputs (whole registers) naming asRegs, and gives
// every call site a matching argument or destination naming the same register.
void AppendFuncParameters(ZOR_STATE *psState, FUNC *psFunc, ZEL_BOOL bInputs, const ARG *asRegs, ZEL_UINT32 uCount);
void FlattenNestedCfgs(ZOR_STATE *psState, CFG *psCfg);
ZEL_BOOL MergeCfgIntoBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, FUNC *psSubFunc);
// Whether some function holds an instruction, a PHI or more than one block.
ZEL_BOOL AnyFuncHasCode(ZOR_STATE *psState);

// An exit edge {block, successor index} on a loop analysis's list.
typedef struct EDGE_LIST_ENTRY_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uSuccIdx;
	ZOR_LIST_ENTRY sListEntry;
} EDGE_LIST_ENTRY;
void FreeEdgeList(ZOR_STATE *psState, ZOR_LIST *psList);

// Builds the predecessor arrays from the successor edges after conversion
// (a per-block callback); returns the block's successor count.
ZEL_UINT32 SetSuccessorPredecessors(ZOR_STATE *psState, CODEBLOCK *psBlock);

// Instruction lists.
void InsertInstAfter(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psAfter);
void AppendInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst);
void InsertInstBefore(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psBefore);
void PrependInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst);
void RemoveInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst);
void RemoveAllInsts(ZOR_STATE *psState, CODEBLOCK *psBlock);
void MoveInstsToBlockStart(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);
INST *GetFirstInst(const CODEBLOCK *psBlock);
INST *GetLastInst(const CODEBLOCK *psBlock);
INST *GetNextInst(const INST *psInst);
INST *GetPrevInst(const INST *psInst);
ZEL_INT32 InstGetOrder(const INST *psInstA, const INST *psInstB);
ZEL_BOOL InstIsBefore(ZOR_STATE *psState, const INST *psEarlierInst, const INST *psLaterInst);
ZEL_BOOL InstIsAfter(ZOR_STATE *psState, const INST *psLaterInst, const INST *psEarlierInst);
ZEL_BOOL BlockStartsWithPin(const CODEBLOCK *psBlock);
// The first instruction after the block's PHIs and the instructions pinned
// to its start (NULL when there is none): code inserted before it runs first.
INST *GetBlockStartInsertPoint(const CODEBLOCK *psBlock);

// Splitting.
CODEBLOCK *SplitBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eSplitPos, INST *psInst);
CODEBLOCK *InsertBlockBefore(ZOR_STATE *psState, CODEBLOCK *psBlock);
CODEBLOCK *SplitPredEdge(ZOR_STATE *psState, CODEBLOCK *psTo, ZEL_UINT32 uPredIdx);

// Edges.
ZEL_UINT32 AddPredecessor(ZOR_STATE *psState, CODEBLOCK *psPred, CODEBLOCK *psSucc, ZEL_UINT32 uSuccIdx);
void RemovePredecessor(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredIdx);
void SetSingleSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc, ZEL_UINT32 uPredIdx);
void SetBlockSuccessor(ZOR_STATE *psState, CODEBLOCK *psSource, ZEL_UINT32 uSucc, CODEBLOCK *psDest);
void SetBlockSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNumSuccs, CODEBLOCK *const *apsSuccs);
// Adds an edge after the block's last; the other edges keep their places on both sides.
void AppendSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc);
void RemoveAllSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);
void MovePredecessors(ZOR_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);
void FixSuccBackIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccIdx, ZEL_UINT32 uOldSucc);

// Block kinds.
void ClearBlockType(ZOR_STATE *psState, CODEBLOCK *psBlock);
void SetBlockUnconditional(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc);
// No successors and not the exit.
void SetBlockNoReturn(ZOR_STATE *psState, CODEBLOCK *psBlock);
void SetBlockConditionalEx(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 ePredRegType, ZEL_UINT32 uPredRegNum,
                           CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, ZEL_BOOL bStatic, ZEL_BOOL bKeepEqualSuccs);
void SetBlockConditional(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredRegNum, CODEBLOCK *psTrueSucc,
                         CODEBLOCK *psFalseSucc, ZEL_BOOL bStatic);
void SetBlockExecPredCond(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc,
                          ZEL_BOOL bStatic);
// A counted-loop block on the temporary psCounter, which it reads and
// updates; the successors stay.
void SetBlockBRLT(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psCounter);
void SetCondBlockPredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredRegNum);
void SetBlockSourceArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg);
// Takes ownership of auCaseValues and auCaseSuccs.
void SetBlockSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNumSuccs, CODEBLOCK *const *apsSuccs,
                    const ARG *psSelector, ZEL_UINT32 eSelectorFormat, ZEL_BOOL bStatic, ZEL_UINT32 uDefaultSucc,
                    ZEL_UINT32 uNumCases, ZEL_UINT32 *auCaseValues, ZEL_UINT32 *auCaseSuccs);
// Copies the kind, successors and condition, with a conditional's group
// operation and the predicate's uniformity.
void CopyBlockType(ZOR_STATE *psState, CODEBLOCK *psNewBlock, const CODEBLOCK *psSrcBlock,
                   CODEBLOCK *const *apsNewSuccs);
ZEL_UINT32 InvertGroupOp(ZOR_STATE *psState, ZEL_UINT32 eGroupOp, ZEL_BOOL *pbNegatePred);
void SwapCondBlockSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock);
ZEL_BOOL RetainSingleSuccessor(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccToRetain,
                               struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);
void MergeEqualCondSuccessors(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSuccToRetain);

// PHI arguments: argument i belongs to predecessor position i.
void RemovePhiArgument(ZOR_STATE *psState, INST *psPhi, ZEL_UINT32 uArgIdx,
                       struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);
void RemovePhiArgumentsForPred(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredIdx,
                               struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);

#endif // ZOR_IR_CFG_H
