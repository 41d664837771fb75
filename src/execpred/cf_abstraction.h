// Control-flow abstraction for the execution-mask counter: the pieces that
// loops with several ways out use to dispatch on their exit selector.
#ifndef ZOR_EXECPRED_CF_ABSTRACTION_H
#define ZOR_EXECPRED_CF_ABSTRACTION_H

#include "cfg/loops.h"
#include "ir/cfg.h"

// A new block of psCfg computing into a new predicate (*puPredOut) whether
// the selector temporary equals uValue.
CODEBLOCK *EmitExitSelectorTest(ZOR_STATE *psState, ZEL_UINT32 uSelectorReg, ZEL_UINT32 uValue, ZEL_UINT32 *puPredOut,
                                CFG *psCfg, const ZOR_SRC_POSITION *psSrcPos);
// Comparator of the 64-bit keys of the level size map (unsigned).
ZEL_INT32 CompareUInt64(void *pvUserData, const void *pvElemA, const void *pvElemB);

// Block callback over a loop's graph: breaks and continues get their jump
// targets, and the loop test its back branch. pvUserData: the ICNDEFLOOP
// block, the ICNDLT block and the graph's exit.
void SetLoopBlockKinds(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// One function with its natural loops, inner loops first.
typedef struct EXECPRED_FUNC_LOOPS_TAG {
	FUNC *psFunc;
	// LOOP_INFO records.
	ZOR_LIST sLoops;
	ZOR_LIST_ENTRY sListEntry;
} EXECPRED_FUNC_LOOPS;

#define EXECPRED_FUNC_LOOPS_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, EXECPRED_FUNC_LOOPS, sListEntry)

// Lowers the control flow of every listed function onto the execution mask.
void ExecPredControlFlowAbstraction(ZOR_STATE *psState, ARG *asEMCReg, ZOR_LIST *psFuncLoops);
// Replaces the jump leading psBlock by an ICNDSM of level uMaskLevel towards
// psTarget; *ppsNext is the fall-through.
void LowerEPJump(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, ZEL_BOOL bStatic, CODEBLOCK *psTarget,
                 ZEL_UINT32 uMaskLevel, CODEBLOCK **ppsClosestReenablePoint, ZEL_UINT32 *pbJumpLowered,
                 CODEBLOCK **ppsNext);

#endif // ZOR_EXECPRED_CF_ABSTRACTION_H
