// Execution-mask-counter levels and overflow: the highest counter value of
// every block, and save/reset/restore brackets around the regions that would
// take the counter past what the hardware holds.
#ifndef ZOR_EXECPRED_EMC_OVERFLOW_H
#define ZOR_EXECPRED_EMC_OVERFLOW_H

#include "ir/cfg.h"

// Temporaries every program with an overflow region reserves for the
// expansion of its save and restore.
#define ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT 4U
// The counter value of an instance disabled when its region was entered,
// and the markers of a break and a return left at the restore point.
#define EMC_OVERFLOW_DISABLED_EMC 2U
#define EMC_OVERFLOW_BREAK_EMC 3U
#define EMC_OVERFLOW_RETURN_EMC 4U

// The two limits: no level may pass uAbsoluteEMCLimit; levels above uEMCLimit
// need a region. Tests shrink them so that small programs overflow.
typedef struct EMC_LIMITS_TAG {
	ZEL_UINT32 uAbsoluteEMCLimit;
	ZEL_UINT32 uEMCLimit;
} EMC_LIMITS;

extern const EMC_LIMITS g_sDefaultEMCLimits;

typedef struct EMC_LEVEL_TAG {
	ZEL_UINT32 uLocal;
	ZEL_UINT32 uNestLocal;
	ZEL_UINT32 uGlobal;
} EMC_LEVEL;

typedef struct BLOCK_EMC_DATA_TAG {
	CODEBLOCK *psBlock;
	EMC_LEVEL sEntry;
	EMC_LEVEL sExit;
} BLOCK_EMC_DATA;

// One {IRESETEMC, IRESTOREEMC} pair inserted into a function.
typedef struct EMC_RESET_RESTORE_PAIR_TAG {
	INST *psReset;
	INST *psRestore;
	// The bracketed region, by its start block and where its save and
	// restore went: the same region found again must not be bracketed twice.
	CODEBLOCK *psRegionStart;
	ZEL_UINT32 bSaveBefore;
	ZEL_UINT32 bRestoreBefore;
	ZOR_LIST_ENTRY sListEntry;
} EMC_RESET_RESTORE_PAIR;

typedef struct FUNC_EMC_DATA_TAG {
	FUNC *psFunc;
	ZEL_UINT32 uOrgNumBlocks;
	BLOCK_EMC_DATA *asBlocks;
	ZEL_UINT32 uMaxLocal;
	ZEL_UINT32 uMaxGlobal;
	ZEL_UINT32 uBaseEMC;
	ZOR_LIST sResetRestorePairs;
} FUNC_EMC_DATA;

// The levels of one program: per function label its data (NULL for
// functions of other programs), and the functions in call order.
typedef struct EMC_PROGRAM_DATA_TAG {
	ZEL_UINT32 eProgram;
	ZEL_UINT32 uMaxLabel;
	FUNC_EMC_DATA **apsFuncData;
	ZEL_UINT32 uNumFuncs;
	FUNC **apsFuncOrder;
	const EMC_LIMITS *psLimits;
} EMC_PROGRAM_DATA;

typedef struct OVERFLOW_TEMP_TAG {
	ZEL_UINT32 eProgram;
	ARG sTemp;
	FIXED_REG *psInFixedReg;
	FIXED_REG *psOutFixedReg;
	ZOR_LIST_ENTRY sListEntry;
} OVERFLOW_TEMP;

#define OVERFLOW_TEMP_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, OVERFLOW_TEMP, sListEntry)

ZEL_BOOL InstAdjustsEMC(ZOR_STATE *psState, const INST *psInst);
ARG *GetInstEMCAdjustArg(ZOR_STATE *psState, INST *psInst);
ZEL_UINT32 GetInstEMCAdjustValue(ZOR_STATE *psState, INST *psInst);
void SetInstEMCAdjustValue(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);

ARG *AllocEMCOverflowTemp(ZOR_STATE *psState, ZEL_UINT32 eProgram);
// Frees every overflow temporary record left at the end of a compile.
void FreeEMCOverflowTemps(ZOR_STATE *psState);

// A new block takes over psBlock's predecessors and jumps to it. bBefore:
// the new empty block is returned; otherwise psBlock's code moves into the
// new block and the emptied psBlock is returned.
CODEBLOCK *SplitBlockForEMC(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bBefore);

// Levels of every function of eProgram (callers before callees).
void CalcProgramEMCLevels(ZOR_STATE *psState, ZEL_UINT32 eProgram, const EMC_LIMITS *psLimits,
                          EMC_PROGRAM_DATA *psData);
void FreeProgramEMCData(ZOR_STATE *psState, EMC_PROGRAM_DATA *psData);
const EMC_LEVEL *GetBlockEntryEMCData(ZOR_STATE *psState, const FUNC_EMC_DATA *psFuncEMCData,
                                      const CODEBLOCK *psBlock);
const EMC_LEVEL *GetBlockExitEMCData(ZOR_STATE *psState, const FUNC_EMC_DATA *psFuncEMCData,
                                     const CODEBLOCK *psBlock);

void HandleEMCOverflow(ZOR_STATE *psState, ARG *asEMCReg);
// The stage's step: HandleEMCOverflow, or with NO_EMC_OVERFLOW a refusal of
// any program deeper than the counter.
void HandleEMCOverflowForCompile(ZOR_STATE *psState, ARG *asEMCReg);
void HandleEMCOverflowWithLimits(ZOR_STATE *psState, ARG *asEMCReg, const EMC_LIMITS *psLimits);

#endif // ZOR_EXECPRED_EMC_OVERFLOW_H
