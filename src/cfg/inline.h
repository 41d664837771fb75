// Function inlining: ICALL instructions replaced by the code of the function
// they call, in rounds, chosen by one of four strategies from block
// frequencies, sizes and the code that inlining would let merge.
#ifndef ZOR_CFG_INLINE_H
#define ZOR_CFG_INLINE_H

#include "ir/cfg.h"

#define TALVERN_INLINING_STRATEGY_COUNT 4U

typedef enum INLINING_STRATEGY_TAG : ZEL_UINT32 {
	INLINING_STRATEGY_COST_MODEL = 0,
	INLINING_STRATEGY_NONE = 1,
	INLINING_STRATEGY_ALL = 2,
	INLINING_STRATEGY_SIZE_LIMITED = 3,
} INLINING_STRATEGY;

typedef struct INLINING_PARAMS_TAG {
	ZEL_UINT32 eStrategy;
	ZEL_UINT32 uComputeMaxInsts;
	ZEL_UINT32 uSmallMaxInsts;
	ZEL_UINT32 uSmallMaxInstsWithArgs;
	ZEL_UINT32 uTinyMaxInsts;
	ZEL_UINT32 uTinyMaxInstsLessConsts;
	ZEL_UINT32 uBudgetPercent;
	ZEL_UINT32 uInstBudget;
	ZEL_FLOAT fLoopFactor;
	ZEL_FLOAT fMinFrequency;
	ZEL_UINT32 uMinMergeable;
	ZEL_UINT32 uFreeCost;
	ZEL_UINT32 uMaxCost;
	// Set once a round has filled the record; a zeroed record is unfilled.
	ZEL_UINT32 bFilled;
	// Calls inlined over all rounds of the compile.
	ZEL_UINT32 uInlinedCallsTotal;
} INLINING_PARAMS;

struct FUNC_INFO_TAG;

typedef struct CALL_SITE_TAG {
	INST *psCallInst;
	ZEL_UINT32 uBlockIdx;
	ZEL_UINT32 uNumConstArgs;
	ZEL_FLOAT fFrequency;
	// ZOR_UNDEF: never; 0: always; otherwise 1 + the cost.
	ZEL_UINT32 iCost;
	struct CALL_SITE_TAG *psPrevCallToFunc;
	struct CALL_SITE_TAG *psNextCallToFunc;
	struct CALL_SITE_TAG *psPrevCallInFunc;
	struct CALL_SITE_TAG *psNextCallInFunc;
	struct CALL_SITE_TAG *psPrevCallToInline;
	struct CALL_SITE_TAG *psNextCallToInline;
	struct FUNC_INFO_TAG *psCalledFuncInfo;
	struct FUNC_INFO_TAG *psCallingFuncInfo;
} CALL_SITE;

typedef struct FUNC_INFO_TAG {
	// Not read once the function has been moved into its only caller and freed.
	FUNC *psFunc;
	ZEL_UINT32 uNumInputs;
	ZEL_UINT32 uNumBlocks;
	ZEL_UINT32 uInstCount;
	ZEL_UINT32 bStraightLine;
	ZEL_UINT32 uNumFrequencies;
	ZEL_FLOAT *pfBlockFrequencies;
	ZEL_UINT32 uCallsToFuncCount;
	CALL_SITE *psCallsToFuncHead;
	CALL_SITE *psCallsToFuncTail;
	ZEL_UINT32 uCallsInFuncCount;
	CALL_SITE *psCallsInFuncHead;
	CALL_SITE *psCallsInFuncTail;
	struct FUNC_INFO_TAG *psPrev;
	struct FUNC_INFO_TAG *psNext;
} FUNC_INFO;

typedef struct INLINING_INFO_TAG {
	ZEL_UINT32 uFuncCount;
	FUNC_INFO *psFirstFuncInfo;
	FUNC_INFO *psLastFuncInfo;
	ZEL_UINT32 uCallSiteCount;
	// Sorted by iCost as an unsigned value; equal costs in insertion order.
	CALL_SITE *psFirstCallToInline;
	CALL_SITE *psLastCallToInline;
	ZEL_UINT32 uCallsInlinedCount;
} INLINING_INFO;

// One round (0 to 3) over the whole program, with the limits of
// psState->psInliningParams, which the first round makes when there is none.
void InlineFunctions(ZOR_STATE *psState, ZEL_UINT32 uRound);
// Releases the limits that InlineFunctions made.
void FreeInliningParams(ZOR_STATE *psState);

// Writes the preset of a strategy (below TALVERN_INLINING_STRATEGY_COUNT).
void SetInliningPreset(ZOR_STATE *psState, INLINING_PARAMS *psInliningParams, ZEL_UINT32 eStrategy);

void AddCallSiteToFunc(ZOR_STATE *psState, FUNC_INFO *psFuncInfo, CALL_SITE *psCallSite);
void AddCallSiteInFunc(ZOR_STATE *psState, FUNC_INFO *psFuncInfo, CALL_SITE *psCallSite);
ZEL_BOOL IsCallSiteToFunc(ZOR_STATE *psState, const FUNC_INFO *psFuncInfo, const CALL_SITE *psCallSite);
ZEL_BOOL IsCallSiteInFunc(ZOR_STATE *psState, const FUNC_INFO *psFuncInfo, const CALL_SITE *psCallSite);
ZEL_BOOL IsCallSiteToInline(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const CALL_SITE *psCallSite);
ZEL_BOOL IsFuncInfoInList(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const FUNC_INFO *psFuncInfo);
void InsertCallSiteToInline(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite);
void RemoveCallSiteToInline(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite);
void FreeCallSite(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, CALL_SITE *psCallSite);
void FreeFuncInfo(ZOR_STATE *psState, INLINING_INFO *psInliningInfo, FUNC_INFO *psFuncInfo);
FUNC_INFO *FindFuncInfo(ZOR_STATE *psState, const INLINING_INFO *psInliningInfo, const FUNC *psFunc);
void DecideInlineCost(ZOR_STATE *psState, const INLINING_PARAMS *psInliningParams, CALL_SITE *psCallSite);

// Estimated executions of each block per run of the function, by uIdx (-1
// for blocks the forward walk never reaches). Needs current loop headers.
void CalcBlockFrequencies(ZOR_STATE *psState, CFG *psCfg, ZEL_FLOAT fLoopFactor, ZEL_FLOAT *pafBlockFreq);

#endif // ZOR_CFG_INLINE_H
