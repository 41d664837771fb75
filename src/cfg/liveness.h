// Program liveness: the registers live on entry to and on exit from every
// block of every program, from one backward solve per function that follows
// calls into their callees. The same solve decides which instructions, calls
// and branches are needed; dead code elimination removes the rest. Passes
// that keep the sets across edits use the incremental operations at the end.
#ifndef ZOR_CFG_LIVENESS_H
#define ZOR_CFG_LIVENESS_H

#include "ir/cfg.h"
#include "ir/liveset.h"

struct TREE_MAP_TAG;

typedef struct BLOCK_LIVENESS_TAG {
	REGISTER_LIVESET sLiveIn;
	// Live at the block's end, before its terminator reads.
	REGISTER_LIVESET sLiveOut;
	// The block's branch decides something; never cleared once set.
	ZEL_UINT32 bBranchNeeded;
	// The block holds needed code.
	ZEL_UINT32 bUseful;
} BLOCK_LIVENESS;

typedef struct FUNC_LIVENESS_TAG {
	// The function or a callee has side effects: every call of it is needed.
	ZEL_UINT32 bKeepCalls;
	// Every register the function or a callee writes.
	REGISTER_LIVESET sWritten;
} FUNC_LIVENESS;

// One entry of the list of sets that hold a temporary.
typedef struct LIVESET_LIST_ENTRY_TAG {
	REGISTER_LIVESET *psSet;
	struct LIVESET_LIST_ENTRY_TAG *psNext;
} LIVESET_LIST_ENTRY;

// Owned by the caller, usually on its stack; filled by CreateProgramLiveness
// and released by FreeProgramLiveness.
typedef struct PROGRAM_LIVENESS_TAG {
	// uGlobalIdx of a block to its BLOCK_LIVENESS, made on first use.
	struct TREE_MAP_TAG *psBlockMap;
	// One per function label.
	FUNC_LIVENESS *asFuncLiveness;
	ZEL_UINT32 uFuncLivenessCount;
	// Optional: TEMP number to the LIVESET_LIST_ENTRY list of block sets that
	// hold it, for temporaries below uRegSetMapCount.
	struct TREE_MAP_TAG *psRegSetMap;
	ZEL_UINT32 uRegSetMapCount;
} PROGRAM_LIVENESS;

// Computes every program; with bExecPredFlow the solve follows execution-
// predicated flow; with bRegSetMap it also builds psRegSetMap.
void CreateProgramLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, ZEL_BOOL bExecPredFlow,
                           ZEL_BOOL bRegSetMap);
void FreeProgramLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness);
// Recomputes one program when it exists.
void UpdateProgramLiveness(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS *psLiveness,
                           ZEL_BOOL bExecPredFlow);

BLOCK_LIVENESS *DceGetBlockLiveInfo(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                    ZEL_BOOL bCreate);
// The block's live-out (bLiveOut) or live-in set; the block must have a record.
REGISTER_LIVESET *DceGetBlockLiveSet(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                     ZEL_BOOL bLiveOut);
REGISTER_LIVESET *DceGetBlockLiveSetBody(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                         ZEL_BOOL bLiveOut);
// psSet := the block's live-out plus what its terminator reads.
void GetLiveSetAtBlockEnd(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                          REGISTER_LIVESET *psSet);
void AddBlockTerminatorUses(ZOR_STATE *psState, const CODEBLOCK *psBlock, REGISTER_LIVESET *psSet);

// The per-instruction steps of the solve.
ZEL_BOOL InstIsNeeded(const INST *psInst);
// A call is needed when its callee keeps calls, when in SSA form one of its
// results is live, or when the callee writes a register live after it.
ZEL_BOOL IsCallNeeded(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const INST *psCallInst,
                      REGISTER_LIVESET *psLiveAfter);
void RemoveInstDefs(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet);
void AddInstUses(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet);
// Steps psSet backwards over one instruction.
void UpdateInstLiveness(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet);

// sLiveIn := the set at the block's end stepped back over every non-PHI instruction.
void RecomputeBlockLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock);
// The sets of a new block psNew in front of psOld, and of psOld when its code
// changed (its sets until then being those of the code now in psNew).
void RecomputeSplitBlockLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psNew,
                                 CODEBLOCK *psOld, ZEL_BOOL bOldChanged);
// Appends (inserts before psBefore) an instruction. A block that must keep
// its code to itself first moves it into a new block in front, and the sets
// of both, in psLivenessA and psLivenessB when given, are recomputed.
void InsertInstAtEndKeepLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessA, PROGRAM_LIVENESS *psLivenessB,
                                 CODEBLOCK *psBlock, INST *psInst);
void InsertInstBeforeKeepLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessA, PROGRAM_LIVENESS *psLivenessB,
                                  INST *psBefore, INST *psInst);

// In one set: when register A is live, A becomes dead and B live.
void ReplaceRegInSet(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, REGISTER_LIVESET *psSet, const ARG *psRegA,
                     const ARG *psRegB);
// In every set where register A is live, A becomes dead and B live.
void ReplaceRegInLiveSets(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const ARG *psRegA, const ARG *psRegB);
typedef struct REPLACE_REG_IN_LIVESETS_TAG {
	PROGRAM_LIVENESS *psLiveness;
	ARG sRegA;
	ARG sRegB;
} REPLACE_REG_IN_LIVESETS;
// The per-block step, for block walks (pvContext: REPLACE_REG_IN_LIVESETS).
void ReplaceRegInBlockLiveSet(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

// Sets every register of a fixed register (pvLiveSet: REGISTER_LIVESET).
void MarkFixedRegLiveCallback(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvLiveSet);
// psSet := every register of the program's fixed registers at eLocation.
void MarkFixedRegistersLive(ZOR_STATE *psState, REGISTER_LIVESET *psSet, ZEL_UINT32 eProgram, ZEL_UINT32 eLocation);

// The register pressure of blocks, folded into the two maxima.
typedef struct REG_PRESSURE_TAG {
	PROGRAM_LIVENESS *psLiveness;
	// Registers left out of the count; NULL for none.
	REGISTER_LIVESET *psFixedRegs;
	ZEL_UINT32 uMaxTemps;
	ZEL_UINT32 uMaxPreds;
} REG_PRESSURE;
void MeasureBlockRegisterPressure(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvPressure);

#endif // ZOR_CFG_LIVENESS_H
