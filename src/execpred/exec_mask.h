// The execution-mask counter shared by the lowering passes: emitting the
// conditional (CND) instructions that drive it, finding the blocks a lowered
// region is made of, walking lowered code region by region, and dropping the
// CND instructions of regions that kept real branches.
#ifndef ZOR_EXECPRED_EXEC_MASK_H
#define ZOR_EXECPRED_EXEC_MASK_H

#include "data/stack.h"
#include "ir/cfg.h"

#define DVQ_ZORINST_COND_MAXIMUM_ADJUST_VALUE 6U
// The counter step of a switch loop, the same as that of the start and end
// around it.
#define EXECPRED_SWITCH_LOOP_ADJUST 2U

// Indexed by program kind; each entry starts as the empty argument and
// becomes the program's counter register on first use.
typedef ARG EXECPRED_EMC_REGS[PROGRAM_MAX];

void InitEMCRegs(ARG *asEMCReg);

// Appends one CND instruction to the end of psBlock. psCond may be NULL (no
// condition); bSense non-zero gives the sense 1. uPredRegNum is the
// predicate destination of ICNDLT only. uAdjust is ignored by the opcodes
// whose step is always 1.
void EmitCndInst(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psCond,
                 ZEL_UINT32 bSense, ZEL_UINT32 uPredRegNum, ZEL_UINT32 uAdjust);

// Whether a break, continue or return is taken the same way by every instance.
ZEL_BOOL IsStaticJump(ZOR_STATE *psState, const INST *psJumpInst);
// The ICNDST leading psBlock.
INST *GetCndStInst(ZOR_STATE *psState, const CODEBLOCK *psBlock);
// The ICNDLT closing the loop that the ICNDSTLOOP block psCndStLoopBlock opens.
INST *GetLoopTestInst(ZOR_STATE *psState, const CODEBLOCK *psCndStLoopBlock);
// From the ICNDEND block of an if: its ICNDEF block (NULL without else) and
// its ICNDST block.
void FindIfHeadBlocks(ZOR_STATE *psState, CODEBLOCK *psCndEndBlock, CODEBLOCK **ppsElseBlock,
                      CODEBLOCK **ppsCNDSTBlock);

// One callback per kind of leading instruction; each moves *ppsCursor on
// (to a successor, or NULL to end the chain) and may set *pbStop.
typedef void (*PFN_EXECPRED_BLOCK)(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                                   void *pvUserData);
typedef void (*PFN_EXECPRED_END)(ZOR_STATE *psState, ZEL_BOOL *pbStop, void *pvUserData);

typedef struct EXECPRED_WALK_CALLBACKS_TAG {
	PFN_EXECPRED_BLOCK pfBreak;
	PFN_EXECPRED_BLOCK pfContinue;
	PFN_EXECPRED_BLOCK pfReturn;
	PFN_EXECPRED_BLOCK pfCndSt;
	PFN_EXECPRED_BLOCK pfCndEf;
	PFN_EXECPRED_BLOCK pfCndEnd;
	PFN_EXECPRED_BLOCK pfCndStSwitch;
	PFN_EXECPRED_BLOCK pfCndSetLSwitch;
	PFN_EXECPRED_BLOCK pfCndLpcSwitch;
	PFN_EXECPRED_BLOCK pfCndEndSwitch;
	PFN_EXECPRED_BLOCK pfCndStLoop;
	PFN_EXECPRED_BLOCK pfCndEfLoop;
	PFN_EXECPRED_BLOCK pfCndLt;
	PFN_EXECPRED_BLOCK pfDefault;
	PFN_EXECPRED_BLOCK pfCndEndFunc;
	PFN_EXECPRED_END pfEnd;
} EXECPRED_WALK_CALLBACKS;

void ExecPred_WalkBlocks(ZOR_STATE *psState, CODEBLOCK *psFirstBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsStopBlock,
                         const EXECPRED_WALK_CALLBACKS *psCallbacks, void *pvUserData);

// Steps the walks share: on to the first successor (NULL after the last
// block), and an end with nothing to do.
void ExecPredWalkToSucc0(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData);
void ExecPredWalkNoEnd(ZOR_STATE *psState, ZEL_BOOL *pbStop, void *pvUserData);

// Kinds the structured iterator reports.
typedef enum EXECPRED_ITER_KIND_TAG : ZEL_UINT32 {
	EXECPRED_ITER_BREAK = 0,
	EXECPRED_ITER_CONTINUE = 1,
	EXECPRED_ITER_RETURN = 2,
	EXECPRED_ITER_CNDST = 3,
	EXECPRED_ITER_CNDEF = 4,
	EXECPRED_ITER_CNDEND = 5,
	EXECPRED_ITER_CNDSTSWITCH = 6,
	EXECPRED_ITER_CNDSETLSWITCH = 7,
	EXECPRED_ITER_CNDLPCSWITCH = 8,
	EXECPRED_ITER_CNDENDSWITCH = 9,
	EXECPRED_ITER_CNDSTLOOP = 10,
	EXECPRED_ITER_CNDEFLOOP = 11,
	EXECPRED_ITER_CNDLT = 12,
	EXECPRED_ITER_OTHER = 13,
	EXECPRED_ITER_CNDENDFUNC = 14,
	EXECPRED_ITER_END = 15,
} EXECPRED_ITER_KIND;

// A switch being visited: its block and the next case successor.
typedef struct EXECPRED_ITER_SWITCH_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uNextCase;
} EXECPRED_ITER_SWITCH;

typedef struct EXECPRED_ITER_TAG {
	EXECPRED_ITER_KIND eKind;
	CODEBLOCK *psBlock;
	CODEBLOCK *psNext;
	// The walk ends instead of reaching this block; may be NULL.
	CODEBLOCK *psStopBlock;
	ZOR_STACK *psSwitchStack;
} EXECPRED_ITER;

void ExecPredIterInit(EXECPRED_ITER *psIter, CODEBLOCK *psStopBlock);
void ExecPredIterVisit(ZOR_STATE *psState, EXECPRED_ITER *psIter, CODEBLOCK *psBlock);
void ExecPredIterFinish(ZOR_STATE *psState, EXECPRED_ITER *psIter);

// Drops a CND instruction of a region that kept real branches (INST_NOEMIT);
// leaves any other instruction alone.
void RemoveNoEmitCnd(ZOR_STATE *psState, INST *psInst, void *pvUserData);
// The opcodes RemoveNoEmitCnd runs on, in the order it runs on them.
extern const IOPCODE g_aeNoEmitCndOpcodes[13];

#endif // ZOR_EXECPRED_EXEC_MASK_H
