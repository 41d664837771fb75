/*
 * Turns the loops, ifs, switches and jumps of a function into execution-predicate control flow, in
 * two stages that ExecPredControlFlowAbstraction drives. Stage one cuts the loops out one by one
 * into nested graphs behind placeholder blocks, serialises each level, and flattens the result
 * back into one graph. An index of loop records, shared by the cuts of one function, keeps the
 * loops still to be cut in step with the edges already moved. Stage two walks the flat graph with
 * callbacks and a stack of open regions, and replaces break, continue and return by ICNDSM or by
 * real branches.
 */
#include "execpred/cf_abstraction.h"

#include <cstring>

#include "execpred/cnd_fold.h"
#include "execpred/exec_mask.h"
#include "execpred/serialise.h"
#include "execpred/static_check.h"
#include "execpred/switch_pred.h"
#include "base/pool_alloc.h"
#include "data/stack.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

// Builds a block that holds one equality compare of the selector temp with uValue and hands back
// the new predicate in *puPredOut. The block comes back without successors and without a loop
// header: BuildDispatch links it into its chain and sets psLoopHeader itself.
CODEBLOCK *EmitExitSelectorTest(ZOR_STATE *psState, ZEL_UINT32 uSelectorReg, ZEL_UINT32 uValue, ZEL_UINT32 *puPredOut,
                                CFG *psCfg, const ZOR_SRC_POSITION *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = *psSrcPos;
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = *psSrcPos;
	SetOpcode(psState, psInst, IICOMP32);
	SetInstTestType(psState, psInst, TEST_TYPE_EQ);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSelectorReg);
	AppendInst(psState, psBlock, psInst);
	// Banks are legal by now: a selector value that is no hardware constant
	// goes through a move.
	ARG sValue;
	InitHwConstOrImmediateArg(psState, uValue, &sValue);
	SetSrcOrMoveToTemp(psState, psInst, 1, &sValue);
	*puPredOut = uPred;
	return psBlock;
}

// Orders two 64-bit keys by comparing them, not by subtracting: a difference cut to the 32-bit
// result could lose its meaning, as 0x100000000 minus 0 would come out as 0, "equal". The memcpy
// reads let the elements sit at any alignment.
ZEL_INT32 CompareUInt64(void *pvUserData, const void *pvElemA, const void *pvElemB)
{
	(void)pvUserData;
	ZEL_UINT64 uA;
	ZEL_UINT64 uB;
	std::memcpy(&uA, pvElemA, sizeof(uA));
	std::memcpy(&uB, pvElemB, sizeof(uB));
	if (uA == uB) {
		return 0;
	}
	return uA < uB ? -1 : 1;
}

// Data of the jump-lowering walk; each region works on a copy and passes
// bJumpLowered and bDynamicReturn back up.
typedef struct SET_BRK_CONT_RET_LEVEL_DATA_TAG {
	ARG *psEMCRegs;
	// Depth of non-uniform regions since the innermost loop, which starts it again at 0; ZOR_UNDEF
	// outside loops. A break passes this plus 2 as its mask level and a continue this plus 1, so
	// inside one non-uniform if in a loop they pass 3 and 2.
	ZEL_UINT32 uBrkNestingLevel;
	// Like the break level, but counted from the function's start, where it is 1, and not reset by
	// loops. A non-static loop adds 2 and a non-uniform if adds 1: a return in such an if in such
	// a loop uses 1 + 2 + 1 = 4.
	ZEL_UINT32 uRetNestingLevel;
	// Both counters live in the innermost loop's frame and are NULL outside loops. They count
	// dynamic jumps alone; static ones return before the increment.
	ZEL_UINT32 *puBreakCount;
	ZEL_UINT32 *puContinueCount;
	// Also cleared by a non-uniform if or switch inside the loop, so when it is set nothing
	// non-uniform lies between the current code and its loop.
	ZEL_UINT32 bInnermostLoopIsStatic;
	ZEL_UINT32 bAllLoopsAreStatic;
	ZEL_UINT32 bDynamicReturn;
	// Where control goes when a lowered jump leaves no instance enabled. It becomes successor 2 of
	// the jump's block.
	CODEBLOCK *psClosestReenablePoint;
	// The value that takes over psClosestReenablePoint once the walk passes the ICNDEF of the
	// current if.
	CODEBLOCK *psElseReenablePoint;
	// Set by static jumps as well as dynamic ones. The end of a non-static if or switch reads it
	// to decide whether it needs an edge to the enclosing re-enable point.
	ZEL_UINT32 bJumpLowered;
} SET_BRK_CONT_RET_LEVEL_DATA;

// Gives psBlock its three-way form: successor 0 is the fall-through, 1 the jump target, 2 the
// re-enable point. LowerLoopJump reads slot 2 afterwards, so the order matters. For region ends
// psNext and psTarget are the same block and fill both slots 0 and 1. Callers must fetch psNext
// beforehand, since the old edges may be removed here.
static void SetExecPredCond3(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psNext, CODEBLOCK *psTarget,
                             CODEBLOCK *psReenable)
{
	if (psBlock->uNumSuccs == 2U && psBlock->asSuccs[0].psDest == psNext && psBlock->asSuccs[1].psDest == psTarget) {
		// A jump's own edges stay where they are: re-adding them would shift
		// the target's predecessor list once per jump, and a loop exit that
		// thousands of breaks lead to would cost their square.
		ClearBlockType(psState, psBlock);
		AppendSuccessor(psState, psBlock, psReenable);
	} else {
		RemoveAllSuccessors(psState, psBlock, nullptr);
		ClearBlockType(psState, psBlock);
		CODEBLOCK *apsSuccs[CFG_EXECPRED_COND_SUCC_COUNT] = {psNext, psTarget, psReenable};
		SetBlockSuccessors(psState, psBlock, CFG_EXECPRED_COND_SUCC_COUNT, apsSuccs);
	}
	SetBlockType(psBlock, CBTYPE_EXECPRED_COND);
	psBlock->bStatic = ZEL_FALSE;
}

// Replaces the jump at the head of psBlock by an ICNDSM at uMaskLevel and rewires the block. A
// jump has either no arguments, and is unconditional, or a predicate and a sense. The fall-through
// comes back in *ppsNext, so the walk carries on behind the jump even when a static jump no longer
// has an edge there.
void LowerEPJump(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, ZEL_BOOL bStatic, CODEBLOCK *psTarget,
                 ZEL_UINT32 uMaskLevel, CODEBLOCK **ppsClosestReenablePoint, ZEL_UINT32 *pbJumpLowered,
                 CODEBLOCK **ppsNext)
{
	INST *psJumpInst = GetFirstInst(psBlock);
	ZOR_ASSERT(psJumpInst != nullptr && g_psInstDesc[psJumpInst->eOpcode].eType == ZOR_INST_TYPE_EPJUMP);
	*pbJumpLowered = ZEL_TRUE;
	ARG sCond = {};
	ZEL_BOOL bHasCond = ZEL_FALSE;
	ZEL_UINT32 uSense = 1;
	if (GetArgumentCount(psJumpInst) == 2U) {
		ZOR_ASSERT(psJumpInst->asArg[0].uType == ZOR_REGTYPE_PREDICATE);
		ZOR_ASSERT(psJumpInst->asArg[1].uType == ZOR_REGTYPE_IMMEDIATE);
		sCond = psJumpInst->asArg[0];
		bHasCond = ZEL_TRUE;
		uSense = psJumpInst->asArg[1].uNumber != 0U ? 1U : 0U;
	} else {
		ZOR_ASSERT(GetArgumentCount(psJumpInst) == 0);
	}
	RemoveInst(psState, psBlock, psJumpInst);
	FreeInst(psState, psJumpInst);
	EmitCndInst(psState, asEMCReg, psBlock, ICNDSM, bHasCond ? &sCond : nullptr, uSense, 0, uMaskLevel);
	ZOR_ASSERT(psBlock->uNumSuccs >= 1U);
	CODEBLOCK *psNext = psBlock->asSuccs[0].psDest;
	*ppsNext = psNext;
	// With every instance agreeing, a real branch does the work, and the ICNDSM stays in the block
	// without being emitted. With sense 1, a true predicate goes on to psNext and a false one goes
	// to psTarget; sense 0 swaps the two.
	if (bStatic) {
		INST *psSm = GetLastInst(psBlock);
		SetInstFlag(psSm, INST_NOEMIT, ZEL_TRUE);
		SetDestUnused(psState, psSm, 0);
		if (bHasCond) {
			SetBlockConditionalEx(psState, psBlock, ZOR_REGTYPE_PREDICATE, sCond.uNumber, uSense ? psNext : psTarget,
			                      uSense ? psTarget : psNext, ZEL_TRUE, ZEL_FALSE);
		} else {
			SetBlockUnconditional(psState, psBlock, psTarget);
		}
		return;
	}
	ZOR_ASSERT(*ppsClosestReenablePoint != nullptr);
	SetExecPredCond3(psState, psBlock, psNext, psTarget, *ppsClosestReenablePoint);
}

// One open region of the jump-lowering walk. The walk keeps these on a
// pooled stack instead of recursing per nesting level, so deep nests of ifs
// and loops cost heap, not native stack.
typedef enum JUMP_FRAME_KIND_TAG : ZEL_UINT32 {
	JUMP_FRAME_IF = 0,
	JUMP_FRAME_LOOP = 1,
	JUMP_FRAME_SWITCH = 2,
} JUMP_FRAME_KIND;

typedef struct JUMP_FRAME_TAG {
	JUMP_FRAME_KIND eKind;
	// The region's own copy of the walk data.
	SET_BRK_CONT_RET_LEVEL_DATA sData;
	// If: the ICNDEND block that closes it. Loop: the ICNDLT block.
	CODEBLOCK *psEndBlock;
	// The if closes with ICNDEND_NOEMIT. Such an end does not serve as a re-enable point and gets
	// no extra edge when the region closes.
	ZEL_BOOL bNoEmitEnd;
	// If only: its ICNDST block, and whether it keeps a real branch.
	CODEBLOCK *psIfHead;
	ZEL_BOOL bStaticIf;
	// Loop only: the ICNDSTLOOP block, whether the loop is static, and the
	// counts of dynamically lowered breaks and continues (the frames do not
	// move while on the stack, so the data may point at them).
	CODEBLOCK *psStartBlock;
	ZEL_BOOL bStaticLoop;
	ZEL_UINT32 uBreakCount;
	ZEL_UINT32 uContinueCount;
	// Switch: the switch block (psStartBlock), its ICNDENDSWITCH block
	// (psEndBlock), and the case the walk takes next.
	ZEL_UINT32 uNextCase;
} JUMP_FRAME;

// State shared by the walk's callbacks. sRoot stands for the function itself and is the current
// level while no region is open, so jumps outside any region need no special case.
typedef struct JUMP_WALK_TAG {
	SET_BRK_CONT_RET_LEVEL_DATA sRoot;
	ZOR_STACK *psFrames;
	ZEL_BOOL bPixelShader;
	ZEL_BOOL bHasDesc;
} JUMP_WALK;

// The result points into the top frame or at sRoot. After a push or pop it no longer names the
// current level, so the callbacks ask again.
static SET_BRK_CONT_RET_LEVEL_DATA *CurrentLevel(JUMP_WALK *psWalk)
{
	if (ZorStackEmpty(psWalk->psFrames)) {
		return &psWalk->sRoot;
	}
	return &static_cast<JUMP_FRAME *>(ZorStackTop(psWalk->psFrames))->sData;
}

static JUMP_FRAME *PushFrame(ZOR_STATE *psState, JUMP_WALK *psWalk, JUMP_FRAME_KIND eKind)
{
	// The parent is copied before the push, because afterwards CurrentLevel would return the new,
	// still unfilled frame. The clearing below also starts the jump counters and uNextCase at 0.
	const SET_BRK_CONT_RET_LEVEL_DATA sParent = *CurrentLevel(psWalk);
	JUMP_FRAME *psFrame = static_cast<JUMP_FRAME *>(ZorStackPush(psState, psWalk->psFrames, nullptr));
	std::memset(psFrame, 0, sizeof(*psFrame));
	psFrame->eKind = eKind;
	psFrame->sData = sParent;
	// The flag starts afresh so that it tells whether a jump was lowered in this very region.
	// bDynamicReturn, in contrast, is inherited: a dynamic return earlier in the walk also matters
	// to regions opened later.
	psFrame->sData.bJumpLowered = ZEL_FALSE;
	return psFrame;
}

// Pops the top frame into *psFrameOut and passes what the region learnt
// up to its parent.
static void PopFrame(ZOR_STATE *psState, JUMP_WALK *psWalk, JUMP_FRAME_KIND eKind, JUMP_FRAME *psFrameOut)
{
	ZOR_ASSERT(!ZorStackEmpty(psWalk->psFrames));
	JUMP_FRAME *psTop = static_cast<JUMP_FRAME *>(ZorStackTop(psWalk->psFrames));
	ZOR_ASSERT(psTop->eKind == eKind);
	*psFrameOut = *psTop;
	ZorStackPop(psState, psWalk->psFrames);
	// With the frame gone, this is the enclosing region or the root. Nesting levels and re-enable
	// points need no restoring, since the region changed its own copy; the two flags below are
	// what has to travel outwards.
	SET_BRK_CONT_RET_LEVEL_DATA *psParent = CurrentLevel(psWalk);
	if (psFrameOut->sData.bDynamicReturn) {
		psParent->bDynamicReturn = ZEL_TRUE;
	}
	if (psFrameOut->sData.bJumpLowered) {
		psParent->bJumpLowered = ZEL_TRUE;
	}
}

// A return may stay a real branch just when nothing non-uniform encloses it and its own condition
// is static. Its target is the exit of the graph that owns the block, which is the function's exit
// because the nested graphs have been flattened by now.
static void LowerReturn(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                        void *pvUserData)
{
	(void)pbStop;
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(static_cast<JUMP_WALK *>(pvUserData));
	const ZEL_BOOL bStatic = (psData->bAllLoopsAreStatic && IsStaticJump(psState, GetFirstInst(psBlock))) ? ZEL_TRUE
	                                                                                                       : ZEL_FALSE;
	// A single dynamic return makes LowerFunctionJumps add the ICNDENDFUNC block, and makes the
	// loops closed after it get a skip edge behind them.
	if (!bStatic) {
		psData->bDynamicReturn = ZEL_TRUE;
	}
	LowerEPJump(psState, psData->psEMCRegs, psBlock, bStatic, psBlock->psOwner->psExit, psData->uRetNestingLevel,
	            &psData->psClosestReenablePoint, &psData->bJumpLowered, ppsCursor);
}

// Break and continue: the target is the jump block's own successor 1 (set
// when the loop frame was built).
static void LowerLoopJump(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK **ppsCursor, JUMP_WALK *psWalk,
                          ZEL_BOOL bBreak)
{
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(psWalk);
	ZOR_ASSERT(psData->uBrkNestingLevel != ZOR_UNDEF);
	ZOR_ASSERT(psBlock->uNumSuccs == 2U && psBlock->eType == CBTYPE_COND);
	// Read before LowerEPJump, which rewrites the successors of the block. SetLoopBlockKinds put
	// the target here: the loop's exit block for a break, the ICNDEFLOOP block for a continue.
	CODEBLOCK *psTarget = psBlock->asSuccs[1].psDest;
	const ZEL_BOOL bStatic =
	    (psData->bInnermostLoopIsStatic && IsStaticJump(psState, GetFirstInst(psBlock))) ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_UINT32 uLevel = psData->uBrkNestingLevel + (bBreak ? 2U : 1U);
	LowerEPJump(psState, psData->psEMCRegs, psBlock, bStatic, psTarget, uLevel, &psData->psClosestReenablePoint,
	            &psData->bJumpLowered, ppsCursor);
	if (bStatic) {
		return;
	}
	ZEL_UINT32 *puCount = bBreak ? psData->puBreakCount : psData->puContinueCount;
	ZOR_ASSERT(puCount != nullptr);
	// The first dynamic break of a loop puts one ICNDBRKMARK at the head of its re-enable block,
	// with the same source 0 as the ICNDSM that now leads psBlock. Later breaks find the count
	// above 0 and add no second mark. Successor 2 exists only after LowerEPJump took its dynamic
	// path.
	if (bBreak && *puCount == 0U) {
		ZOR_ASSERT(psBlock->uNumSuccs == 3U);
		ZOR_ASSERT(psBlock->eType == CBTYPE_EXECPRED_COND);
		CODEBLOCK *psReenable = psBlock->asSuccs[2].psDest;
		INST *psMark = AllocateInst(psState, nullptr);
		SetOpcode(psState, psMark, ICNDBRKMARK);
		SetSrcFromArg(psState, psMark, 0, &GetFirstInst(psBlock)->asArg[0]);
		SetInstFlag(psMark, INST_NOEMIT, ZEL_TRUE);
		InsertInstBefore(psState, psReenable, psMark, GetFirstInst(psReenable));
	}
	(*puCount)++;
}

static void LowerBreak(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                       void *pvUserData)
{
	(void)pbStop;
	LowerLoopJump(psState, psBlock, ppsCursor, static_cast<JUMP_WALK *>(pvUserData), ZEL_TRUE);
}

static void LowerContinue(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)pbStop;
	LowerLoopJump(psState, psBlock, ppsCursor, static_cast<JUMP_WALK *>(pvUserData), ZEL_FALSE);
}

static void EnterElseJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	ZOR_ASSERT(!ZorStackEmpty(psWalk->psFrames));
	const JUMP_FRAME *psFrame = static_cast<const JUMP_FRAME *>(ZorStackTop(psWalk->psFrames));
	ZOR_ASSERT(psFrame->eKind == JUMP_FRAME_IF);
	SET_BRK_CONT_RET_LEVEL_DATA *psData = CurrentLevel(psWalk);
	if (!psFrame->bStaticIf) {
		ZOR_ASSERT(!psData->bInnermostLoopIsStatic);
		ZOR_ASSERT(!psData->bAllLoopsAreStatic);
	}
	// In the first part of an if, a jump that leaves no instance enabled goes to the ICNDEF block.
	// That block now lies behind the walk, so jumps in the else part must aim at the end block, or
	// further out when this if enables nothing at its end.
	psData->psClosestReenablePoint = psData->psElseReenablePoint;
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

static void SetNoEmit(ZOR_STATE *psState, INST *psInst);

// The ICNDSTSWITCH block of a switch loop: the switch block behind it, led by
// ICNDSETLSWITCH, and the ICNDLPCSWITCH block they are linked to.
static void LowerSwitchJumps(ZOR_STATE *psState, CODEBLOCK *psStartBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                             void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	ZOR_ASSERT(psStartBlock->uNumSuccs == 1U);
	CODEBLOCK *psCndSetlBlock = psStartBlock->asSuccs[0].psDest;
	const INST *psCndSetlInst = GetFirstInst(psCndSetlBlock);
	ZOR_ASSERT(psCndSetlInst != NULL);
	ZOR_ASSERT(psCndSetlInst->eOpcode == ICNDSETLSWITCH);
	ZOR_ASSERT(psCndSetlInst->u.psCndSwitch->psOtherInst != NULL);
	// The two switch instructions point at each other. The link is how the closing block is found
	// without walking the case regions, and the asserts check it from both sides.
	const INST *psCndLpcInst = psCndSetlInst->u.psCndSwitch->psOtherInst;
	ZOR_ASSERT(psCndLpcInst->eOpcode == ICNDLPCSWITCH);
	ZOR_ASSERT(psCndLpcInst->u.psCndSwitch->psOtherInst == psCndSetlInst);
	CODEBLOCK *psCndLpcBlock = psCndLpcInst->psBlock;
	ZOR_ASSERT(psCndLpcBlock->bStatic == psCndSetlBlock->bStatic);
	ZOR_ASSERT(psCndLpcBlock->uNumSuccs == 2);
	ZOR_ASSERT(psCndLpcBlock->asSuccs[0].psDest == psCndSetlBlock);
	const INST *psTempInst = GetFirstInst(psCndLpcBlock->asSuccs[1].psDest);
	ZOR_ASSERT(psTempInst != NULL && psTempInst->eOpcode == ICNDENDSWITCH);
	JUMP_FRAME *psFrame = PushFrame(psState, psWalk, JUMP_FRAME_SWITCH);
	psFrame->psStartBlock = psCndSetlBlock;
	psFrame->psEndBlock = psCndLpcBlock->asSuccs[1].psDest;
	psFrame->uNextCase = 0;
	SET_BRK_CONT_RET_LEVEL_DATA *psInner = &psFrame->sData;
	// A static switch changes no level, because CloseSwitch turns it into a plain branch that
	// leaves the masks alone. A non-static one makes the jumps inside it dynamic and deepens their
	// mask levels.
	if (!psCndSetlBlock->bStatic) {
		psInner->bInnermostLoopIsStatic = ZEL_FALSE;
		psInner->bAllLoopsAreStatic = ZEL_FALSE;
		// ZOR_UNDEF must survive as it is. Adding to it would give a number that looks like a real
		// level, and LowerLoopJump could no longer tell that no loop is open.
		if (psInner->uBrkNestingLevel != ZOR_UNDEF) {
			psInner->uBrkNestingLevel += EXECPRED_SWITCH_LOOP_ADJUST;
		}
		psInner->uRetNestingLevel += EXECPRED_SWITCH_LOOP_ADJUST;
		psInner->psClosestReenablePoint = psCndLpcBlock;
	}
	*ppsCursor = psCndSetlBlock;
}

// Gives NULL unless the innermost open region is a switch. An if or loop left open inside a case
// would thus trip the caller's assert.
static JUMP_FRAME *TopSwitchFrame(JUMP_WALK *psWalk)
{
	JUMP_FRAME *psFrame =
	    ZorStackEmpty(psWalk->psFrames) ? nullptr : static_cast<JUMP_FRAME *>(ZorStackTop(psWalk->psFrames));
	return (psFrame != nullptr && psFrame->eKind == JUMP_FRAME_SWITCH) ? psFrame : nullptr;
}

// The switch block and each ICNDLPCSWITCH reached after a case region: the
// walk goes on with the next case, and after the last one leaves the loop.
static void LowerSwitchCaseJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                                 void *pvUserData)
{
	(void)pbStop;
	JUMP_FRAME *psFrame = TopSwitchFrame(static_cast<JUMP_WALK *>(pvUserData));
	ZOR_ASSERT(psFrame != NULL);
	const CODEBLOCK *psSwitch = psFrame->psStartBlock;
	ZOR_ASSERT(psSwitch->eType == CBTYPE_SWITCH);
	if (GetFirstInst(psBlock)->eOpcode == ICNDLPCSWITCH) {
		const ZEL_BOOL bTerminateSwitch = psBlock->asSuccs[0].psDest == psSwitch ? ZEL_TRUE : ZEL_FALSE;
		ZOR_ASSERT(bTerminateSwitch == ZEL_TRUE);
	} else {
		ZOR_ASSERT(psBlock == psSwitch);
	}
	// With three successors, the visit at the switch block takes case 0, the next two visits at
	// ICNDLPCSWITCH take cases 1 and 2, and the visit after that finds uNextCase at 3 and leaves
	// by successor 1. The counter lives in the frame, so a switch nested in a case has its own.
	if (psFrame->uNextCase < psSwitch->uNumSuccs) {
		*ppsCursor = psSwitch->asSuccs[psFrame->uNextCase++].psDest;
		return;
	}
	ZOR_ASSERT(psBlock != psSwitch);
	*ppsCursor = psBlock->asSuccs[1].psDest;
}

// The ICNDENDSWITCH block closing the innermost switch loop.
static void CloseSwitch(ZOR_STATE *psState, CODEBLOCK *psSerialSwitchEnd, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                        void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	JUMP_FRAME sFrame;
	PopFrame(psState, psWalk, JUMP_FRAME_SWITCH, &sFrame);
	ZOR_ASSERT(psSerialSwitchEnd == sFrame.psEndBlock);
	ZOR_ASSERT(psSerialSwitchEnd->uNumPreds == 1U);
	CODEBLOCK *psSwitchLpc = psSerialSwitchEnd->asPreds[0].psDest;
	CODEBLOCK *psSwitchSetl = sFrame.psStartBlock;
	ZOR_ASSERT(psSwitchSetl->eType == CBTYPE_SWITCH);
	ZOR_ASSERT(psSwitchLpc->bStatic == psSwitchSetl->bStatic);
	ZOR_ASSERT(psSwitchLpc->asSuccs[1].psDest == psSerialSwitchEnd);
	ZOR_ASSERT(psSerialSwitchEnd->eType == CBTYPE_UNCOND);
	CODEBLOCK *psNext = psSerialSwitchEnd->asSuccs[0].psDest;
	*ppsCursor = psNext;
	if (!psSwitchSetl->bStatic) {
		// The frame has been popped, so CurrentLevel is the region around the switch. If jumps
		// inside the switch disabled the remaining instances, control skips from here to that
		// region's re-enable point.
		if (sFrame.sData.bJumpLowered) {
			SetBlockExecPredCond(psState, psSerialSwitchEnd, psNext, CurrentLevel(psWalk)->psClosestReenablePoint,
			                     ZEL_FALSE);
		}
		return;
	}
	// Every instance takes the same case: a plain multi-way branch.
	SetBlockUnconditional(psState, psSwitchLpc, psSerialSwitchEnd);
	SetNoEmit(psState, GetFirstInst(psSerialSwitchEnd));
	SetNoEmit(psState, GetFirstInst(psSwitchLpc));
	ZOR_ASSERT(psSwitchSetl->uNumPreds >= 1U);
	// The switch block can have several predecessors, so the ones led by ICNDSTSWITCH are picked
	// out by opcode and silenced.
	for (ZEL_UINT32 uPred = 0; uPred < psSwitchSetl->uNumPreds; uPred++) {
		const INST *psStInst = GetFirstInst(psSwitchSetl->asPreds[uPred].psDest);
		if (psStInst != nullptr && psStInst->eOpcode == ICNDSTSWITCH) {
			SetNoEmit(psState, const_cast<INST *>(psStInst));
		}
	}
	INST *psSetl = GetFirstInst(psSwitchSetl);
	RemoveInst(psState, psSwitchSetl, psSetl);
	FreeInst(psState, psSetl);
	ARG sUniform = MakeNewUniformTempArg(psState);
	// The old selector has to be copied before SetSwitchSelector replaces it. ISWITCHVALUE takes
	// it as source and writes the new uniform temp, on which the switch then branches; it stands
	// in place of the removed ICNDSETLSWITCH.
	ARG sSelector = psSwitchSetl->u.sSwitch.sArg;
	INST *psValue = EmitInst1Src(psState, psSwitchSetl, nullptr, nullptr, ISWITCHVALUE, &sUniform, &sSelector);
	psValue->sSrcPosition = psSwitchSetl->sSrcPosition;
	SetSwitchSelector(psState, psSwitchSetl, &sUniform);
}

static void LowerIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	ZOR_ASSERT(psBlock->uNumSuccs == 2);
	// Successor 1 is the ICNDEF block when the if has an else part, and the closing block
	// otherwise. In the first case the closing block is successor 1 of the ICNDEF block.
	CODEBLOCK *psFalseSucc = psBlock->asSuccs[1].psDest;
	const INST *psFalseInst = GetFirstInst(psFalseSucc);
	ZOR_ASSERT(psFalseInst != nullptr);
	CODEBLOCK *psEndBlock = psFalseSucc;
	if (psFalseInst->eOpcode == ICNDEF) {
		ZOR_ASSERT(psFalseSucc->uNumSuccs == 2);
		psEndBlock = psFalseSucc->asSuccs[1].psDest;
	} else {
		ZOR_ASSERT(psFalseInst->eOpcode == ICNDEND || psFalseInst->eOpcode == ICNDEND_NOEMIT);
	}
	const INST *psEndInst = GetFirstInst(psEndBlock);
	ZOR_ASSERT(psEndInst != nullptr && (psEndInst->eOpcode == ICNDEND || psEndInst->eOpcode == ICNDEND_NOEMIT));
	const ZEL_BOOL bNoEmitEnd = psEndInst->eOpcode == ICNDEND_NOEMIT ? ZEL_TRUE : ZEL_FALSE;
	JUMP_FRAME *psFrame = PushFrame(psState, psWalk, JUMP_FRAME_IF);
	psFrame->psEndBlock = psEndBlock;
	psFrame->bNoEmitEnd = bNoEmitEnd;
	psFrame->psIfHead = psBlock;
	psFrame->bStaticIf = psBlock->bStatic;
	SET_BRK_CONT_RET_LEVEL_DATA *psInner = &psFrame->sData;
	// A uniform if enables no instance at its else or end: when a jump in
	// it leaves no instance enabled, the code up to the enclosing re-enable
	// point is skipped, or its real branches would read predicates that no
	// instance wrote.
	if (!bNoEmitEnd && !psFrame->bStaticIf) {
		psInner->psClosestReenablePoint = psFalseSucc;
	}
	psInner->psElseReenablePoint =
	    (bNoEmitEnd || psFrame->bStaticIf) ? psInner->psClosestReenablePoint : psEndBlock;
	// A non-uniform if makes the jumps inside it dynamic, even in a static loop, and puts them one
	// mask level deeper. A uniform if keeps its real branch and leaves levels and flags as they
	// were.
	if (!psFrame->bStaticIf) {
		psInner->bInnermostLoopIsStatic = ZEL_FALSE;
		psInner->bAllLoopsAreStatic = ZEL_FALSE;
		if (psInner->uBrkNestingLevel != ZOR_UNDEF) {
			psInner->uBrkNestingLevel++;
		}
		psInner->uRetNestingLevel++;
	}
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

// Keeps the instruction in its block but stops it from being emitted, and marks destination 0
// unused so that nothing counts as written by it. Instructions without destinations get just the
// flag.
static void SetNoEmit(ZOR_STATE *psState, INST *psInst)
{
	SetInstFlag(psInst, INST_NOEMIT, ZEL_TRUE);
	if (psInst->uDestCount > 0U) {
		SetDestUnused(psState, psInst, 0);
	}
}

// A uniform if keeps a real branch on its predicate: its CND instructions
// stay only until the stage drops them, and its ICNDEF block goes.
static void KeepStaticIfBranch(ZOR_STATE *psState, CODEBLOCK *psSerialIfHead, CODEBLOCK *psCndEndBlock)
{
	INST *psSerialIfHeadInst = GetCndStInst(psState, psSerialIfHead);
	ZOR_ASSERT(psSerialIfHead->uNumPreds == 1U);
	ZOR_ASSERT(psSerialIfHead->eType == CBTYPE_COND);
	ZOR_ASSERT(psSerialIfHead->uNumSuccs == 2U);
	ZOR_ASSERT(psSerialIfHeadInst->asArg[1U].uType == ZOR_REGTYPE_PREDICATE ||
	           psSerialIfHeadInst->asArg[1U].uType == ZOR_REGTYPE_IFEXITPRED);
	ZOR_ASSERT(psSerialIfHeadInst->asArg[2U].uType == ZOR_REGTYPE_IMMEDIATE);
	const ARG sPred = psSerialIfHeadInst->asArg[1U];
	SetNoEmit(psState, psSerialIfHeadInst);
	SetNoEmit(psState, GetFirstInst(psCndEndBlock));

	CODEBLOCK *psTrueChild = psSerialIfHead->asSuccs[0].psDest;
	CODEBLOCK *psFalseChild = psSerialIfHead->asSuccs[1].psDest;
	CODEBLOCK *psElseBlock = nullptr;
	// With an else part, the false side must enter the code behind the ICNDEF block, since that
	// block is about to be freed.
	const INST *psFalseInst = GetFirstInst(psFalseChild);
	if (psFalseInst != nullptr && psFalseInst->eOpcode == ICNDEF) {
		psElseBlock = psFalseChild;
		ZOR_ASSERT(psElseBlock->uNumSuccs == 2U);
		psFalseChild = psElseBlock->asSuccs[0].psDest;
	}
	ZOR_ASSERT(psTrueChild != nullptr);
	ZOR_ASSERT(psFalseChild != nullptr);
	// Read before SetBlockConditionalEx rebuilds the condition. That call takes no group
	// operation, so the value is written back after it.
	SHADER_GROUP_OP eGroupOp = psSerialIfHead->u.sCond.eGroupOp;
	// A non-zero sense asks for the inverted test. InvertGroupOp supplies the operation to use,
	// and when it also sets bNegate the children change places: what was the true child is then
	// reached on false.
	if (psSerialIfHeadInst->asArg[2U].uNumber != 0U) {
		ZEL_BOOL bNegate = ZEL_FALSE;
		eGroupOp = static_cast<SHADER_GROUP_OP>(InvertGroupOp(psState, eGroupOp, &bNegate));
		if (bNegate) {
			CODEBLOCK *psSwap = psTrueChild;
			psTrueChild = psFalseChild;
			psFalseChild = psSwap;
		}
	}
	SetBlockConditionalEx(psState, psSerialIfHead, sPred.uType, sPred.uNumber, psTrueChild, psFalseChild, ZEL_TRUE,
	                      ZEL_FALSE);
	psSerialIfHead->u.sCond.eGroupOp = eGroupOp;
	// The head's own edge already bypasses the ICNDEF block. What still leads there is the end of
	// the true part, which now goes straight to the closing block; with no predecessor left the
	// ICNDEF block can be freed, as the assert demands.
	if (psElseBlock != nullptr) {
		MovePredecessors(psState, psElseBlock, psCndEndBlock);
		const ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psElseBlock);
		ZOR_ASSERT(bFreed);
	}
}

// The ICNDEND closing the innermost open if.
static void CloseIfJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	JUMP_FRAME sFrame;
	PopFrame(psState, psWalk, JUMP_FRAME_IF, &sFrame);
	ZOR_ASSERT(psBlock == sFrame.psEndBlock);
	ZOR_ASSERT(psBlock->eType == CBTYPE_UNCOND && psBlock->uNumSuccs == 1);
	CODEBLOCK *psNext = psBlock->asSuccs[0].psDest;
	if (sFrame.bStaticIf) {
		KeepStaticIfBranch(psState, sFrame.psIfHead, psBlock);
	} else if (sFrame.sData.bJumpLowered && !sFrame.bNoEmitEnd) {
		// The ordinary way on fills both slots 0 and 1, and the third edge skips to the enclosing
		// region's re-enable point when the jumps inside left no instance enabled. CurrentLevel is
		// the enclosing region here because the if's frame is already popped.
		SetExecPredCond3(psState, psBlock, psNext, psNext, CurrentLevel(psWalk)->psClosestReenablePoint);
	}
	*ppsCursor = psNext;
}

static void LowerLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	const SET_BRK_CONT_RET_LEVEL_DATA *psParent = CurrentLevel(psWalk);
	// Both values describe the code before the loop. They are taken now because the pushed frame
	// gets its own copy, and the return level in that copy may grow by 2 below.
	const ZEL_UINT32 uParentRetLevel = psParent->uRetNestingLevel;
	const ZEL_BOOL bParentDynamicReturn = psParent->bDynamicReturn;
	INST *psLtInst = GetLoopTestInst(psState, psBlock);
	CODEBLOCK *psLtBlock = psLtInst->psBlock;
	JUMP_FRAME *psFrame = PushFrame(psState, psWalk, JUMP_FRAME_LOOP);
	SET_BRK_CONT_RET_LEVEL_DATA *psInner = &psFrame->sData;
	psFrame->psEndBlock = psLtBlock;
	psFrame->psStartBlock = psBlock;
	// Breaks and continues address the innermost loop alone, so the count restarts here; the outer
	// loop's level returns when this frame is popped.
	psInner->uBrkNestingLevel = 0;
	psInner->puBreakCount = &psFrame->uBreakCount;
	psInner->puContinueCount = &psFrame->uContinueCount;
	ARG *psAdjust = &psLtInst->asArg[3];
	ZOR_ASSERT(psAdjust->uType == ZOR_REGTYPE_IMMEDIATE);
	// Static determination left adjust 3 only on loops that keep real
	// branches.
	psFrame->bStaticLoop = psAdjust->uNumber == 3U ? ZEL_TRUE : ZEL_FALSE;
	psInner->bInnermostLoopIsStatic = psFrame->bStaticLoop;
	// A loop that is not static gets adjust 2 whatever value stood there, and adds the same 2 to
	// the return level so that a return inside it also reaches past the loop's own levels.
	if (!psFrame->bStaticLoop) {
		psAdjust->uNumber = 2;
		psInner->bAllLoopsAreStatic = ZEL_FALSE;
		psInner->uRetNestingLevel += 2;
	}
	ZOR_ASSERT(psLtBlock->uNumPreds == 1);
	CODEBLOCK *psEfBlock = psLtBlock->asPreds[0].psDest;
	const INST *psEfInst = GetFirstInst(psEfBlock);
	ZOR_ASSERT(psEfInst != nullptr && psEfInst->eOpcode == ICNDEFLOOP);
	// A jump that leaves no instance enabled goes to the ICNDEFLOOP block. It is the one
	// predecessor of the ICNDLT block, so the loop test still runs.
	psInner->psClosestReenablePoint = psEfBlock;
	// The ICNDSTLOOP is dropped when four things hold: this is no pixel shader, the function has a
	// pchDesc, the return level is still 1, so no non-uniform if or non-static loop is around, and
	// no dynamic return was lowered earlier in the walk.
	if (!psWalk->bPixelShader && psWalk->bHasDesc && uParentRetLevel == 1U && !bParentDynamicReturn) {
		INST *psStInst = GetFirstInst(psBlock);
		SetInstFlag(psStInst, INST_NOEMIT, ZEL_TRUE);
		SetDestUnused(psState, psStInst, 0);
	}
	*ppsCursor = psBlock->asSuccs[0].psDest;
}

// The ICNDLT closing the innermost open loop.
static void CloseLoopJumps(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)pbStop;
	JUMP_WALK *psWalk = static_cast<JUMP_WALK *>(pvUserData);
	JUMP_FRAME sFrame;
	PopFrame(psState, psWalk, JUMP_FRAME_LOOP, &sFrame);
	ZOR_ASSERT(psBlock == sFrame.psEndBlock);
	ZOR_ASSERT(psBlock->uNumPreds == 1 && psBlock->uNumSuccs == 2);
	CODEBLOCK *psEfBlock = psBlock->asPreds[0].psDest;
	// The ICNDEFLOOP is needed only where a dynamic continue has to be undone. With no such
	// continue, or with real branches throughout, it stays as an unemitted marker.
	if (sFrame.uContinueCount == 0U || sFrame.bStaticLoop) {
		SetNoEmit(psState, GetFirstInst(psEfBlock));
	}
	if (sFrame.bStaticLoop) {
		INST *psCNDSTLoopInst = GetFirstInst(sFrame.psStartBlock);
		ZOR_ASSERT(psCNDSTLoopInst != nullptr);
		SetNoEmit(psState, psCNDSTLoopInst);
		INST *psLtInst = GetFirstInst(psBlock);
		// Only the flag is set, unlike in SetNoEmit, so the destinations of the ICNDLT stay marked
		// as used.
		SetInstFlag(psLtInst, INST_NOEMIT, ZEL_TRUE);
	}
	CODEBLOCK *psNext = psBlock->asSuccs[1].psDest;
	if (sFrame.sData.bDynamicReturn) {
		// Instances that returned inside the loop stay disabled until the
		// enclosing re-enable point.
		CODEBLOCK *psSplit = AllocateBlock(psState, psBlock->psOwner);
		// The new block sits on the exit edge, successor 1; the edge back into the loop is not
		// touched. Since bDynamicReturn is inherited, a loop that holds no return of its own gets
		// this block too when a dynamic return came before it.
		SetBlockSuccessor(psState, psBlock, 1, psSplit);
		SetExecPredCond3(psState, psSplit, psNext, psNext, CurrentLevel(psWalk)->psClosestReenablePoint);
		psNext = psSplit;
	}
	*ppsCursor = psNext;
}

// The entries follow the field order of EXECPRED_WALK_CALLBACKS. LowerSwitchCaseJumps stands twice
// because it serves both the switch block and the ICNDLPCSWITCH blocks, and tells them apart by
// the leading opcode.
static const EXECPRED_WALK_CALLBACKS g_sJumpLoweringCallbacks = {
    LowerBreak,          LowerContinue,        LowerReturn,          LowerIfJumps,        EnterElseJumps,
    CloseIfJumps,        LowerSwitchJumps,     LowerSwitchCaseJumps, LowerSwitchCaseJumps, CloseSwitch,
    LowerLoopJumps,      ExecPredWalkToSucc0,  CloseLoopJumps,       ExecPredWalkToSucc0, ExecPredWalkToSucc0,
    ExecPredWalkNoEnd,
};

// Sets up the root level, walks the function once and then adds the function frame that dynamic
// returns need. At the root there is no loop to break from, and the function's exit serves as the
// last re-enable point.
static void LowerFunctionJumps(ZOR_STATE *psState, ARG *asEMCReg, FUNC *psFunc)
{
	JUMP_WALK sWalk = {};
	SET_BRK_CONT_RET_LEVEL_DATA &sData = sWalk.sRoot;
	sData.psEMCRegs = asEMCReg;
	sData.uBrkNestingLevel = ZOR_UNDEF;
	sData.uRetNestingLevel = 1;
	sData.bAllLoopsAreStatic = ZEL_TRUE;
	sData.psClosestReenablePoint = psFunc->sCfg.psExit;
	sWalk.bPixelShader = (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL)
	                         ? ZEL_TRUE
	                         : ZEL_FALSE;
	sWalk.bHasDesc = psFunc->pchDesc != nullptr ? ZEL_TRUE : ZEL_FALSE;
	sWalk.psFrames = ZorStackCreate(psState, sizeof(JUMP_FRAME));
	ZEL_BOOL bStop = ZEL_FALSE;
	CODEBLOCK *psStopBlock = nullptr;
	ExecPred_WalkBlocks(psState, psFunc->sCfg.psEntry, &bStop, &psStopBlock, &g_sJumpLoweringCallbacks, &sWalk);
	// Every region opened by the walk was closed by it.
	ZOR_ASSERT(ZorStackEmpty(sWalk.psFrames));
	ZorStackDelete(psState, sWalk.psFrames);
	if (!sData.bDynamicReturn) {
		return;
	}
	CFG *psCfg = &psFunc->sCfg;
	// A function without pchDesc gets an ICNDSTLOOP block as its new entry. This waits until after
	// the walk, so the walk cannot take that block for the start of a loop.
	if (psFunc->pchDesc == nullptr) {
		CODEBLOCK *psStart = AllocateBlock(psState, psCfg);
		EmitCndInst(psState, asEMCReg, psStart, ICNDSTLOOP, nullptr, 1, 0, 1);
		SetBlockUnconditional(psState, psStart, psCfg->psEntry);
		psCfg->psEntry = psStart;
	}
	CODEBLOCK *psEndFunc = AllocateBlock(psState, psCfg);
	// The returns, and the jumps whose re-enable point was the function's exit, were linked to
	// psExit during the walk. Moving its incoming edges here sends them all through ICNDENDFUNC;
	// done earlier, the returns would miss it.
	MovePredecessors(psState, psCfg->psExit, psEndFunc);
	EmitCndInst(psState, asEMCReg, psEndFunc, ICNDENDFUNC, nullptr, 0, 0, 1);
	SetBlockUnconditional(psState, psEndFunc, psCfg->psExit);
}

// ---------------------------------------------------------------------------
// Loop regions: each natural loop, innermost first, is cut out of its level
// into a nested graph behind a placeholder block, so every level is acyclic.

// Where the records of the loops not yet cut name each block (by the block's
// global number): the back edges from it, the exit edges leaving from it and
// the exit targets at it. A cut rewrites the records naming the edges it
// moves; the index finds them without walking every later loop, and the
// order numbers of the exit edges keep each target's list order deciding
// which of two repeated records stays.
typedef struct BLOCK_LOOP_REFS_TAG {
	// BACK_EDGE_REF records.
	ZOR_LIST sBackEdges;
	// LOOP_EXIT_EDGE records, by sIndexEntry.
	ZOR_LIST sExitEdges;
	// LOOP_EXIT_TARGET records, by sIndexEntry.
	ZOR_LIST sExitTargets;
} BLOCK_LOOP_REFS;

typedef struct BACK_EDGE_REF_TAG {
	LOOP_EDGE *psEdge;
	// The edge record alone does not say whose it is. The loop is kept here so that
	// RewriteEdgeRecords can pass over loops already cut.
	const LOOP_INFO *psLoop;
	ZOR_LIST_ENTRY sEntry;
} BACK_EDGE_REF;

typedef struct LOOP_RECORD_INDEX_TAG {
	// By global block number; NULL where no record names the block.
	BLOCK_LOOP_REFS **apsBlocks;
	ZEL_UINT32 uBlocksAllocated;
	BACK_EDGE_REF *asBackEdgeRefs;
	ZEL_UINT32 uNumBackEdgeRefs;
	// Exit edges get increasing numbers as they join their target's list.
	ZEL_UINT32 uNextSeq;
	// The loop being cut: its records are no longer indexed.
	const LOOP_INFO *psCurrent;
	// Scratch for the exit edges one rewrite touches.
	LOOP_EXIT_EDGE **apsScratch;
	ZEL_UINT32 uScratchAllocated;
	// Visit stamps of the reachability search, by global block number.
	ZEL_UINT32 *auStamp;
	ZEL_UINT32 uStampsAllocated;
	// Number of the current search. A block counts as visited when its stamp equals this, so a new
	// search needs no clearing of the array.
	ZEL_UINT32 uStamp;
	ZOR_STACK *psSearch;
} LOOP_RECORD_INDEX;

// NULL both for a block no record has named and for one numbered beyond the array, as blocks
// allocated during the cuts can be.
static BLOCK_LOOP_REFS *FindRefs(LOOP_RECORD_INDEX *psIndex, const CODEBLOCK *psBlock)
{
	return psBlock->uGlobalIdx < psIndex->uBlocksAllocated ? psIndex->apsBlocks[psBlock->uGlobalIdx] : nullptr;
}

// Creates the block's record on first use. The records are allocated one by one, so a pointer to
// one stays good while the array of pointers grows; RewriteEdgeRecords relies on this when it
// holds psOldRefs across calls to this function.
static BLOCK_LOOP_REFS *GetRefs(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, const CODEBLOCK *psBlock)
{
	ZorReserveArray(psState, &psIndex->apsBlocks, &psIndex->uBlocksAllocated, psBlock->uGlobalIdx + 1U, 0);
	BLOCK_LOOP_REFS **ppsRefs = &psIndex->apsBlocks[psBlock->uGlobalIdx];
	if (*ppsRefs == nullptr) {
		*ppsRefs = ZorAllocType<BLOCK_LOOP_REFS>(psState);
		std::memset(*ppsRefs, 0, sizeof(**ppsRefs));
	}
	return *ppsRefs;
}

static void IndexExitEdge(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, LOOP_EXIT_EDGE *psEdge)
{
	psEdge->uSeq = psIndex->uNextSeq++;
	AppendToListFixItrs(&GetRefs(psState, psIndex, psEdge->psExitFrom)->sExitEdges, &psEdge->sIndexEntry);
}

static void IndexExitTarget(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, LOOP_EXIT_TARGET *psTarget)
{
	AppendToListFixItrs(&GetRefs(psState, psIndex, psTarget->psTarget)->sExitTargets, &psTarget->sIndexEntry);
}

static void BuildLoopRecordIndex(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, const ZOR_LIST *psLoops)
{
	std::memset(psIndex, 0, sizeof(*psIndex));
	// Counted first, since the references are linked into lists by entries inside them. An array
	// that grew while being filled would move and leave those lists pointing at old memory.
	ZEL_UINT32 uBackEdges = 0;
	for (ZOR_LIST_ENTRY *psEntry = psLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		for (ZOR_LIST_ENTRY *psB = LOOP_INFO_FROM_ENTRY(psEntry)->sBackEdges.psHead; psB != nullptr;
		     psB = psB->psNext) {
			uBackEdges++;
		}
	}
	psIndex->asBackEdgeRefs = uBackEdges != 0U ? ZorAllocArray<BACK_EDGE_REF>(psState, uBackEdges) : nullptr;
	psIndex->uNumBackEdgeRefs = uBackEdges;
	ZEL_UINT32 uRef = 0;
	for (ZOR_LIST_ENTRY *psEntry = psLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LOOP_INFO *psLoop = LOOP_INFO_FROM_ENTRY(psEntry);
		for (ZOR_LIST_ENTRY *psB = psLoop->sBackEdges.psHead; psB != nullptr; psB = psB->psNext) {
			BACK_EDGE_REF *psRef = &psIndex->asBackEdgeRefs[uRef++];
			std::memset(psRef, 0, sizeof(*psRef));
			psRef->psEdge = LOOP_EDGE_FROM_ENTRY(psB);
			psRef->psLoop = psLoop;
			AppendToListFixItrs(&GetRefs(psState, psIndex, psRef->psEdge->psBlock)->sBackEdges, &psRef->sEntry);
		}
		// Targets and edges are taken in list order, so the numbers IndexExitEdge hands out rise
		// along each target's list.
		for (ZOR_LIST_ENTRY *psT = psLoop->sExitTargets.psHead; psT != nullptr; psT = psT->psNext) {
			LOOP_EXIT_TARGET *psTarget = LOOP_EXIT_TARGET_FROM_ENTRY(psT);
			IndexExitTarget(psState, psIndex, psTarget);
			for (ZOR_LIST_ENTRY *psE = psTarget->sEdges.psHead; psE != nullptr; psE = psE->psNext) {
				IndexExitEdge(psState, psIndex, LOOP_EXIT_EDGE_FROM_ENTRY(psE));
			}
		}
	}
	psIndex->psSearch = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
}

// Frees the index alone: the exit edges and targets it linked belong to the loops. It must run
// after the last cut, since the cuts look records up here.
static void FreeLoopRecordIndex(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex)
{
	for (ZEL_UINT32 uBlock = 0; uBlock < psIndex->uBlocksAllocated; uBlock++) {
		if (psIndex->apsBlocks[uBlock] != nullptr) {
			ZorFree(psState, &psIndex->apsBlocks[uBlock], static_cast<ZEL_UINT32>(sizeof(BLOCK_LOOP_REFS)));
		}
	}
	ZorFreeArray(psState, &psIndex->apsBlocks, psIndex->uBlocksAllocated);
	ZorFreeArray(psState, &psIndex->asBackEdgeRefs, psIndex->uNumBackEdgeRefs);
	ZorFreeArray(psState, &psIndex->apsScratch, psIndex->uScratchAllocated);
	ZorFreeArray(psState, &psIndex->auStamp, psIndex->uStampsAllocated);
	ZorStackDelete(psState, psIndex->psSearch);
}

// The loop about to be cut leaves the index: only loops after it are
// rewritten from now on.
static void UnindexLoop(LOOP_RECORD_INDEX *psIndex, const LOOP_INFO *psLoop)
{
	// The loop's back-edge references stay linked and are skipped by comparing with psCurrent, and
	// later by bDone. Its exit records are unlinked for good, so CutExitEdges can walk them
	// without a rewrite freeing one.
	psIndex->psCurrent = psLoop;
	for (ZOR_LIST_ENTRY *psT = psLoop->sExitTargets.psHead; psT != nullptr; psT = psT->psNext) {
		LOOP_EXIT_TARGET *psTarget = LOOP_EXIT_TARGET_FROM_ENTRY(psT);
		RemoveFromListFixItrs(&FindRefs(psIndex, psTarget->psTarget)->sExitTargets, &psTarget->sIndexEntry);
		for (ZOR_LIST_ENTRY *psE = psTarget->sEdges.psHead; psE != nullptr; psE = psE->psNext) {
			LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psE);
			RemoveFromListFixItrs(&FindRefs(psIndex, psEdge->psExitFrom)->sExitEdges, &psEdge->sIndexEntry);
		}
	}
}

// An exit record added to a loop not yet cut joins the index.
static void IndexNewExit(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, const LOOP_INFO *psLoop,
                         LOOP_EXIT_EDGE *psEdge)
{
	// Nothing to do without an edge, and the records of a loop that is done or being cut no longer
	// belong in the index.
	if (psEdge == nullptr || psLoop->bDone || psLoop == psIndex->psCurrent) {
		return;
	}
	// Targets are never left empty, so a lone edge means a new target.
	if (psEdge->psOwner->sEdges.psHead == &psEdge->sListEntry) {
		IndexExitTarget(psState, psIndex, psEdge->psOwner);
	}
	IndexExitEdge(psState, psIndex, psEdge);
}

// Takes the edge out of both lists it is in before freeing it. A target that loses its last edge
// goes as well, which upholds the rule IndexNewExit uses to recognise a new target. The owner is
// read first because the edge is gone by then.
static void FreeExitEdge(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, LOOP_EXIT_EDGE *psEdge)
{
	LOOP_EXIT_TARGET *psTarget = psEdge->psOwner;
	RemoveFromListFixItrs(&FindRefs(psIndex, psEdge->psExitFrom)->sExitEdges, &psEdge->sIndexEntry);
	RemoveFromListFixItrs(&psTarget->sEdges, &psEdge->sListEntry);
	ZorFree(psState, &psEdge, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_EDGE)));
	if (psTarget->sEdges.psHead == nullptr) {
		RemoveFromListFixItrs(&FindRefs(psIndex, psTarget->psTarget)->sExitTargets, &psTarget->sIndexEntry);
		RemoveFromListFixItrs(psTarget->psOwnerList, &psTarget->sListEntry);
		ZorFree(psState, &psTarget, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_TARGET)));
	}
}

// Whether an earlier edge of psEdge's target already leaves by (psNew, uNewIdx).
static ZEL_BOOL RepeatsEarlierExit(LOOP_RECORD_INDEX *psIndex, const LOOP_EXIT_EDGE *psEdge, const CODEBLOCK *psNew,
                                   ZEL_UINT32 uNewIdx)
{
	const BLOCK_LOOP_REFS *psRefs = FindRefs(psIndex, psNew);
	if (psRefs == nullptr) {
		return ZEL_FALSE;
	}
	for (ZOR_LIST_ENTRY *psEntry = psRefs->sExitEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EXIT_EDGE *psO = ZOR_CONTAINING_RECORD(psEntry, LOOP_EXIT_EDGE, sIndexEntry);
		if (psO->psOwner == psEdge->psOwner && psO->uExitSuccIdx == uNewIdx && psO->uSeq < psEdge->uSeq) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// An edge of a loop not yet cut moved from (psOld, uOldIdx) to (psNew,
// uNewIdx): its back-edge and exit records follow it. A record that then
// repeats an earlier one of the same target goes, and with bRemove every
// record of the old edge goes (a target left without edges too).
static void RewriteEdgeRecords(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, const CODEBLOCK *psOld,
                               ZEL_UINT32 uOldIdx, CODEBLOCK *psNew, ZEL_UINT32 uNewIdx, ZEL_BOOL bRemove)
{
	BLOCK_LOOP_REFS *psOldRefs = FindRefs(psIndex, psOld);
	if (psOldRefs == nullptr) {
		return;
	}
	ZOR_LIST_ENTRY *psNextEntry;
	for (ZOR_LIST_ENTRY *psEntry = psOldRefs->sBackEdges.psHead; psEntry != nullptr; psEntry = psNextEntry) {
		// Fetched ahead, because the reference may move to another block's list below and its own
		// next pointer then belongs to that list.
		psNextEntry = psEntry->psNext;
		BACK_EDGE_REF *psRef = ZOR_CONTAINING_RECORD(psEntry, BACK_EDGE_REF, sEntry);
		if (psRef->psLoop->bDone || psRef->psLoop == psIndex->psCurrent || psRef->psEdge->uSuccIdx != uOldIdx) {
			continue;
		}
		psRef->psEdge->psBlock = psNew;
		psRef->psEdge->uSuccIdx = uNewIdx;
		RemoveFromListFixItrs(&psOldRefs->sBackEdges, &psRef->sEntry);
		// A removed edge has no new block, so its back-edge reference ends up in no list. The
		// reference itself stays in the array until the index is freed.
		if (psNew != nullptr) {
			AppendToListFixItrs(&GetRefs(psState, psIndex, psNew)->sBackEdges, &psRef->sEntry);
		}
	}
	// The exit edges leaving by the old edge, in list order (by number).
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psOldRefs->sExitEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LOOP_EXIT_EDGE *psEdge = ZOR_CONTAINING_RECORD(psEntry, LOOP_EXIT_EDGE, sIndexEntry);
		if (psEdge->uExitSuccIdx != uOldIdx) {
			continue;
		}
		// The matches are gathered first, since the second loop unlinks and frees entries of the
		// list being walked.
		ZorReserveArray(psState, &psIndex->apsScratch, &psIndex->uScratchAllocated, uCount + 1U, 0);
		ZEL_UINT32 uPos = uCount++;
		// Insertion sort by number. Records that moved here earlier were appended at the end, so
		// the block's list can be out of order: numbers 7 then 3 become 3 then 7. The record with
		// 3 then moves first, and 7 is dropped as a repeat if both belong to the same target.
		while (uPos > 0U && psIndex->apsScratch[uPos - 1U]->uSeq > psEdge->uSeq) {
			psIndex->apsScratch[uPos] = psIndex->apsScratch[uPos - 1U];
			uPos--;
		}
		psIndex->apsScratch[uPos] = psEdge;
	}
	for (ZEL_UINT32 uEdge = 0; uEdge < uCount; uEdge++) {
		LOOP_EXIT_EDGE *psEdge = psIndex->apsScratch[uEdge];
		// The order of the test matters: with bRemove the new block is NULL, and the search for
		// repeats must not be reached.
		if (bRemove || RepeatsEarlierExit(psIndex, psEdge, psNew, uNewIdx)) {
			FreeExitEdge(psState, psIndex, psEdge);
			continue;
		}
		RemoveFromListFixItrs(&psOldRefs->sExitEdges, &psEdge->sIndexEntry);
		psEdge->psFrom = psNew;
		psEdge->uSuccIdx = uNewIdx;
		psEdge->psExitFrom = psNew;
		psEdge->uExitSuccIdx = uNewIdx;
		AppendToListFixItrs(&GetRefs(psState, psIndex, psNew)->sExitEdges, &psEdge->sIndexEntry);
	}
}

// Whether psBlock lies in the loop headed by psHeader or in one nested in it.
static ZEL_BOOL InLoopNest(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
	// Climbs from the block through its enclosing headers. A header's own psLoopHeader names the
	// loop further out, so a header is found in its own loop by the first comparison, on the block
	// itself.
	for (const CODEBLOCK *psH = psBlock; psH != nullptr; psH = psH->psLoopHeader) {
		if (psH == psHeader) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Whether psTo is reachable from psFrom, both in the loop being cut. Loops
// are cut innermost first, so (the graph being reducible) a path that comes
// back into the loop goes round the loop's own back edges or a loop around
// it: the search keeps to the outermost loop holding this one instead of
// walking the level, and once the back edges are cut (bBackEdgesCut) a loop
// with none around it has no such path.
static ZEL_BOOL LoopBlockReaches(ZOR_STATE *psState, LOOP_RECORD_INDEX *psIndex, const CODEBLOCK *psHeader,
                                 ZEL_BOOL bBackEdgesCut, CODEBLOCK *psFrom, const CODEBLOCK *psTo)
{
	if (psFrom == psTo) {
		return ZEL_TRUE;
	}
	// Blocks of different graphs have no path between them here; bodies already cut sit in nested
	// graphs of their own.
	if (psTo->psOwner != psFrom->psOwner) {
		return ZEL_FALSE;
	}
	if (bBackEdgesCut && psHeader->psLoopHeader == nullptr) {
		return ZEL_FALSE;
	}
	const CODEBLOCK *psOutermost = psHeader;
	while (psOutermost->psLoopHeader != nullptr) {
		psOutermost = psOutermost->psLoopHeader;
	}
	psIndex->uStamp++;
	// When the counter wraps to 0, old stamps could match new searches, and untouched entries
	// would read as visited. Clearing the array and restarting at 1 avoids both.
	if (psIndex->uStamp == 0U) {
		std::memset(psIndex->auStamp, 0, static_cast<size_t>(psIndex->uStampsAllocated) * sizeof(ZEL_UINT32));
		psIndex->uStamp = 1;
	}
	const ZEL_UINT32 uStamp = psIndex->uStamp;
	ZOR_STACK *psStack = psIndex->psSearch;
	ZorStackPush(psState, psStack, &psFrom);
	ZEL_BOOL bReaches = ZEL_FALSE;
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		// After a hit, the rest of the stack is popped without being expanded. The stack is shared
		// by all searches of the index, and the next one must find it empty.
		if (bReaches) {
			continue;
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc == psTo) {
				bReaches = ZEL_TRUE;
				break;
			}
			if (!InLoopNest(psSucc, psOutermost)) {
				continue;
			}
			ZorReserveArray(psState, &psIndex->auStamp, &psIndex->uStampsAllocated, psSucc->uGlobalIdx + 1U, 0);
			if (psIndex->auStamp[psSucc->uGlobalIdx] != uStamp) {
				psIndex->auStamp[psSucc->uGlobalIdx] = uStamp;
				ZorStackPush(psState, psStack, &psSucc);
			}
		}
	}
	return bReaches;
}

typedef enum LOOP_EXIT_KIND_TAG : ZEL_UINT32 {
	LOOP_EXIT_RETURN = 0,
	LOOP_EXIT_BREAK = 1,
	// Leaves more than one loop at once. The cut goes one level out, to a block in the enclosing
	// loop whose own exit edge is dealt with when that loop is cut.
	LOOP_EXIT_MULTI_LEVEL = 2,
} LOOP_EXIT_KIND;

// An edge the cut redirected into a jump block.
typedef struct CUT_EDGE_TAG {
	// Source and slot are kept, not the jump block, because the records of outer loops name the
	// edge by this pair.
	CODEBLOCK *psFrom;
	ZEL_UINT32 uSuccIdx;
} CUT_EDGE;

// One way out of the loop after the cut.
typedef struct BREAK_TARGET_TAG {
	CODEBLOCK *psTarget;
	LOOP_EXIT_KIND eKind;
	// The main target has 0 and the others count up from 1. It is written to the selector only
	// when the loop has one.
	ZEL_UINT32 uSelectorValue;
	// The edges that led there, first in the pooled array.
	CUT_EDGE *asEdges;
	ZEL_UINT32 uNumEdges;
	ZEL_UINT32 uEdgesAllocated;
} BREAK_TARGET;

typedef struct LOOP_CUT_TAG {
	ARG *asEMCReg;
	FUNC *psFunc;
	CFG *psLevelCfg;
	LOOP_INFO *psLoop;
	// The records of the loops not yet cut (after this one).
	LOOP_RECORD_INDEX *psIndex;
	CODEBLOCK *psHeader;
	// Temporary block that collects the ends of an iteration. MoveLoopToNestedCfg replaces it with
	// the nested graph's exit and frees it, so the pointer must not be used after that.
	CODEBLOCK *psContinueTarget;
	// A continue jump that falls through to psContinueTarget. Later exit jumps with no better
	// place to fall through lead here; it is freed once its predecessors have been moved to the
	// nested exit.
	CODEBLOCK *psContinueExit;
	// Stands for the whole loop in its level. It belongs to the enclosing loop, takes over the
	// header's entries and leads to the exits.
	CODEBLOCK *psPlaceholder;
	// Meaningful only when bSelector is set; otherwise it is left at 0 from the clearing of the
	// record.
	ZEL_UINT32 uSelectorReg;
	ZEL_BOOL bSelector;
	// Every back edge of the loop now goes through a continue.
	ZEL_BOOL bBackEdgesCut;
} LOOP_CUT;

static CODEBLOCK *NewLoopBlock(ZOR_STATE *psState, LOOP_CUT *psCut, CODEBLOCK *psLoopHeader,
                               const CODEBLOCK *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCut->psLevelCfg);
	psBlock->psLoopHeader = psLoopHeader;
	psBlock->sSrcPosition = psSrcPos->sSrcPosition;
	return psBlock;
}

// The jump carries no argument. Its condition lies in the edge it is put on, so instances that
// arrive here all jump.
static CODEBLOCK *NewJumpBlock(ZOR_STATE *psState, LOOP_CUT *psCut, IOPCODE eOpcode, const CODEBLOCK *psSrcPos)
{
	CODEBLOCK *psBlock = NewLoopBlock(psState, psCut, psCut->psHeader, psSrcPos);
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = psSrcPos->sSrcPosition;
	SetOpcode(psState, psInst, eOpcode);
	SetArgumentCount(psState, psInst, 0);
	AppendInst(psState, psBlock, psInst);
	return psBlock;
}

static CODEBLOCK *NewSelectorWrite(ZOR_STATE *psState, LOOP_CUT *psCut, ZEL_UINT32 uValue, const CODEBLOCK *psSrcPos)
{
	CODEBLOCK *psBlock = NewLoopBlock(psState, psCut, psCut->psHeader, psSrcPos);
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = psSrcPos->sSrcPosition;
	SetOpcode(psState, psInst, ILIMM);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, psCut->uSelectorReg);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uValue);
	AppendInst(psState, psBlock, psInst);
	return psBlock;
}

// Where a jump block put on the edge (psSrc, uSuccIdx) falls through: into
// the code the source's other instances run when that stays inside the loop
// and cannot come back to the jump, else psDefault.
static CODEBLOCK *ChooseJumpSucc(ZOR_STATE *psState, const LOOP_CUT *psCut, const CODEBLOCK *psSrc,
                                 ZEL_UINT32 uSuccIdx, CODEBLOCK *psJump, CODEBLOCK *psDefault, ZEL_BOOL bForceDefault)
{
	// With one successor there is no other code to run on to, and a switch with more than two does
	// not single out one alternative.
	if (psSrc->uNumSuccs < 2U || (psSrc->eType == CBTYPE_SWITCH && psSrc->uNumSuccs != 2U)) {
		return psDefault;
	}
	for (ZEL_UINT32 uSucc = 0; uSucc < psSrc->uNumSuccs; uSucc++) {
		CODEBLOCK *psOther = psSrc->asSuccs[uSucc].psDest;
		// Only blocks directly in this loop qualify. Blocks outside it, in a nested loop, or the
		// loop's own header name another header or none. The first that qualifies settles the
		// answer, either way.
		if (uSucc == uSuccIdx || psOther->psLoopHeader != psCut->psHeader) {
			continue;
		}
		// Falling through into code that leads back to the jump would close a cycle in a level
		// that has to be acyclic. For a block A with "if (c) break;" followed by B, B cannot get
		// back, so the break falls into B and the whole reads like an if without an else.
		if (bForceDefault || LoopBlockReaches(psState, psCut->psIndex, psCut->psHeader, psCut->bBackEdgesCut, psOther,
		                                       psJump)) {
			return psDefault;
		}
		return psOther;
	}
	return psDefault;
}

// Puts the chain psFirst..psJump on the edge (psSrc, uSuccIdx); the jump
// falls through as ChooseJumpSucc decides.
static CODEBLOCK *PlaceJump(ZOR_STATE *psState, const LOOP_CUT *psCut, CODEBLOCK *psSrc, ZEL_UINT32 uSuccIdx,
                            CODEBLOCK *psFirst, CODEBLOCK *psJump, CODEBLOCK *psDefault, ZEL_BOOL bForceDefault)
{
	// Links the chain in, then picks the fall-through. The reachability test aims at psFirst, the
	// start of the chain, as a path back would enter there and not at the jump. The return value
	// lets CutBackEdges see whether the jump fell through to the default.
	SetBlockSuccessor(psState, psSrc, uSuccIdx, psFirst);
	if (psFirst != psJump) {
		SetBlockUnconditional(psState, psFirst, psJump);
	}
	CODEBLOCK *psSucc = ChooseJumpSucc(psState, psCut, psSrc, uSuccIdx, psFirst, psDefault, bForceDefault);
	SetBlockUnconditional(psState, psJump, psSucc);
	return psSucc;
}

static void CutBackEdges(ZOR_STATE *psState, LOOP_CUT *psCut)
{
	CODEBLOCK *psLastJump = nullptr;
	for (ZOR_LIST_ENTRY *psEntry = psCut->psLoop->sBackEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EDGE *psEdge = LOOP_EDGE_FROM_ENTRY(psEntry);
		CODEBLOCK *psSrc = psEdge->psBlock;
		// The edge no longer leads to the header, so an earlier record has already cut it.
		if (psSrc->asSuccs[psEdge->uSuccIdx].psDest != psCut->psHeader) {
			continue;
		}
		CODEBLOCK *psJump = NewJumpBlock(psState, psCut, ICONTINUE, psSrc);
		// At least one continue has to fall through to the continue target, or the loop would have
		// no end block. If none has by the last record, that one is forced to.
		const ZEL_BOOL bLast = (psEntry->psNext == nullptr && psCut->psContinueExit == nullptr) ? ZEL_TRUE : ZEL_FALSE;
		if (PlaceJump(psState, psCut, psSrc, psEdge->uSuccIdx, psJump, psJump, psCut->psContinueTarget, bLast) ==
		    psCut->psContinueTarget) {
			psCut->psContinueExit = psJump;
		}
		psLastJump = psJump;
	}
	// Back edges that were exits of one inner loop now share its dispatch
	// edge: their records repeat, and the last one is already cut.
	if (psCut->psContinueExit == nullptr && psLastJump != nullptr) {
		SetBlockUnconditional(psState, psLastJump, psCut->psContinueTarget);
		psCut->psContinueExit = psLastJump;
	}
	ZOR_ASSERT(psCut->psContinueExit != nullptr);
}

// Takes loops L1 around L2 around L3, with L3 being cut: an exit to a block directly in L2, or to
// L2's header, is a break; one to a block of L1 outside L2 is multi-level. The header needs its
// own test because its psLoopHeader names L1, not L2. The level's exit block outside loops means a
// return.
static LOOP_EXIT_KIND ClassifyExit(const LOOP_CUT *psCut, const CODEBLOCK *psTarget)
{
	const CODEBLOCK *psOuterHeader = psCut->psHeader->psLoopHeader;
	if (psTarget == psCut->psLevelCfg->psExit && psTarget->psLoopHeader == nullptr) {
		return LOOP_EXIT_RETURN;
	}
	const LOOP_INFO *psEnclosing = psCut->psLoop->psEnclosingLoopInfo;
	if (psTarget->psLoopHeader == psOuterHeader || (psEnclosing != nullptr && psTarget == psEnclosing->psHeader)) {
		return LOOP_EXIT_BREAK;
	}
	return LOOP_EXIT_MULTI_LEVEL;
}

static ZEL_UINT32 CountEdges(const LOOP_EXIT_TARGET *psTarget)
{
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psTarget->sEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

// Grows by doubling from 4, so 9 edges take arrays of 4, 8 and 16. The sizes passed to ZorRealloc
// follow uEdgesAllocated, which is also what FreeBreakTargets uses.
static void AppendCutEdge(ZOR_STATE *psState, BREAK_TARGET *psTarget, CODEBLOCK *psFrom, ZEL_UINT32 uSuccIdx)
{
	if (psTarget->uNumEdges == psTarget->uEdgesAllocated) {
		const ZEL_UINT32 uNew = psTarget->uEdgesAllocated == 0U ? 4U : psTarget->uEdgesAllocated * 2U;
		psTarget->asEdges = static_cast<CUT_EDGE *>(ZorRealloc(
		    psState, psTarget->asEdges,
		    ZorArraySize(psState, psTarget->uEdgesAllocated, static_cast<ZEL_UINT32>(sizeof(CUT_EDGE))),
		    ZorArraySize(psState, uNew, static_cast<ZEL_UINT32>(sizeof(CUT_EDGE)))));
		psTarget->uEdgesAllocated = uNew;
	}
	psTarget->asEdges[psTarget->uNumEdges++] = {psFrom, uSuccIdx};
}

// Every edge of the loop into psExit->psTarget becomes a jump (with a
// selector write first for a break when the loop has a selector).
static void CutExitEdges(ZOR_STATE *psState, LOOP_CUT *psCut, const LOOP_EXIT_TARGET *psExit, BREAK_TARGET *psTarget)
{
	for (ZOR_LIST_ENTRY *psEntry = psExit->sEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EXIT_EDGE *psEdge = LOOP_EXIT_EDGE_FROM_ENTRY(psEntry);
		CODEBLOCK *psSrc = psEdge->psExitFrom;
		const ZEL_UINT32 uSuccIdx = psEdge->uExitSuccIdx;
		if (psSrc->asSuccs[uSuccIdx].psDest != psExit->psTarget) {
			// A repeated record of an edge already cut.
			continue;
		}
		if (psTarget->eKind == LOOP_EXIT_RETURN) {
			CODEBLOCK *psJump = NewJumpBlock(psState, psCut, IRETURN, psSrc);
			PlaceJump(psState, psCut, psSrc, uSuccIdx, psJump, psJump, psCut->psContinueExit, ZEL_FALSE);
			// A return leaves the enclosing loops too, so their records of this edge are removed
			// and not redirected. IRETURN then needs no dispatch behind the loop.
			RewriteEdgeRecords(psState, psCut->psIndex, psSrc, uSuccIdx, nullptr, 0, ZEL_TRUE);
			continue;
		}
		CODEBLOCK *psJump = NewJumpBlock(psState, psCut, IBREAK, psSrc);
		CODEBLOCK *psFirst = psJump;
		// The value is written on the way to the break, by just the instances that take this exit;
		// the tests behind the loop read it.
		if (psCut->bSelector) {
			psFirst = NewSelectorWrite(psState, psCut, psTarget->uSelectorValue, psSrc);
		}
		PlaceJump(psState, psCut, psSrc, uSuccIdx, psFirst, psJump, psCut->psContinueExit, ZEL_FALSE);
		// Outer loops may also have records of this edge. They are moved later, in BuildDispatch,
		// once the new edge that takes its place exists.
		AppendCutEdge(psState, psTarget, psSrc, uSuccIdx);
	}
}

// The placeholder's successor for each break target: directly, or through
// the chain of selector tests. The loop records of the enclosing loops move
// from the cut edges to the new ones.
static void BuildDispatch(ZOR_STATE *psState, LOOP_CUT *psCut, BREAK_TARGET *asTargets, ZEL_UINT32 uNumTargets)
{
	CODEBLOCK *psPlaceholder = psCut->psPlaceholder;
	LOOP_INFO *psEnclosing = psCut->psLoop->psEnclosingLoopInfo;
	// No break leaves the loop, so what follows it is the function's exit. That edge also leads
	// out of the enclosing loop, which must cut it in its turn and so gets an exit record.
	if (uNumTargets == 0U) {
		SetBlockUnconditional(psState, psPlaceholder, psCut->psFunc->sCfg.psExit);
		if (psEnclosing != nullptr) {
			IndexNewExit(psState, psCut->psIndex, psEnclosing,
			             AddLoopExit(psState, &psEnclosing->sExitTargets, psPlaceholder, 0));
		}
		return;
	}
	CODEBLOCK *psOuterHeader = psPlaceholder->psLoopHeader;
	// First the blocks each target is reached through.
	CODEBLOCK **apsDest = ZorAllocArray<CODEBLOCK *>(psState, uNumTargets);
	CODEBLOCK **apsTest = ZorAllocArray<CODEBLOCK *>(psState, uNumTargets);
	ZEL_UINT32 *auTestPred = ZorAllocArray<ZEL_UINT32>(psState, uNumTargets);
	for (ZEL_UINT32 uTarget = 0; uTarget < uNumTargets; uTarget++) {
		BREAK_TARGET *psTarget = &asTargets[uTarget];
		apsDest[uTarget] = psTarget->psTarget;
		if (psTarget->eKind == LOOP_EXIT_MULTI_LEVEL) {
			// The enclosing loop breaks further when its turn comes.
			ZOR_ASSERT(psEnclosing != nullptr);
			// A block of its own gives the multi-level exit an edge that belongs to it alone, with
			// its source in the enclosing loop, where that loop can later put its jump.
			CODEBLOCK *psForward = NewLoopBlock(psState, psCut, psOuterHeader, psPlaceholder);
			SetBlockUnconditional(psState, psForward, psTarget->psTarget);
			apsDest[uTarget] = psForward;
		}
		apsTest[uTarget] = nullptr;
		// The last target needs no test, as it is what remains when the others fail. Three targets
		// give two tests: the first leads to target 0 or the second test, the second to target 1
		// or target 2.
		if (uTarget + 1U < uNumTargets) {
			apsTest[uTarget] = EmitExitSelectorTest(psState, psCut->uSelectorReg, psTarget->uSelectorValue,
			                                        &auTestPred[uTarget], psCut->psLevelCfg,
			                                        &psPlaceholder->sSrcPosition);
			apsTest[uTarget]->psLoopHeader = psOuterHeader;
		}
	}
	SetBlockUnconditional(psState, psPlaceholder, uNumTargets > 1U ? apsTest[0] : apsDest[0]);
	for (ZEL_UINT32 uTarget = 0; uTarget + 1U < uNumTargets; uTarget++) {
		CODEBLOCK *psElse = uTarget + 2U < uNumTargets ? apsTest[uTarget + 1U] : apsDest[uTarget + 1U];
		SetBlockConditional(psState, apsTest[uTarget], auTestPred[uTarget], apsDest[uTarget], psElse, ZEL_FALSE);
	}
	for (ZEL_UINT32 uTarget = 0; uTarget < uNumTargets; uTarget++) {
		BREAK_TARGET *psTarget = &asTargets[uTarget];
		// The edge that now leads (towards) the target.
		CODEBLOCK *psEdgeFrom = psPlaceholder;
		// Finds the new edge for each target. With three targets these are slot 0 of test 0, slot
		// 0 of test 1 and slot 1 of test 1; a lone target uses slot 0 of the placeholder.
		// Multi-level targets use slot 0 of their forwarding block.
		ZEL_UINT32 uEdgeIdx = 0;
		if (psTarget->eKind == LOOP_EXIT_MULTI_LEVEL) {
			psEdgeFrom = apsDest[uTarget];
		} else if (uTarget + 1U < uNumTargets) {
			psEdgeFrom = apsTest[uTarget];
		} else if (uTarget > 0U) {
			psEdgeFrom = apsTest[uTarget - 1U];
			uEdgeIdx = 1;
		}
		for (ZEL_UINT32 uEdge = 0; uEdge < psTarget->uNumEdges; uEdge++) {
			RewriteEdgeRecords(psState, psCut->psIndex, psTarget->asEdges[uEdge].psFrom,
			                   psTarget->asEdges[uEdge].uSuccIdx, psEdgeFrom, uEdgeIdx, ZEL_FALSE);
		}
		if (psTarget->eKind == LOOP_EXIT_MULTI_LEVEL) {
			IndexNewExit(psState, psCut->psIndex, psEnclosing,
			             AddLoopExit(psState, &psEnclosing->sExitTargets, apsDest[uTarget], 0));
		}
	}
	ZorFree(psState, &apsDest, ZorArraySize(psState, uNumTargets, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &apsTest, ZorArraySize(psState, uNumTargets, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &auTestPred, ZorArraySize(psState, uNumTargets, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

// Moves the loop body into a new graph held by the placeholder.
static CFG *MoveLoopToNestedCfg(ZOR_STATE *psState, LOOP_CUT *psCut)
{
	CFG *psLoopCfg = ZorAllocType<CFG>(psState);
	std::memset(psLoopCfg, 0, sizeof(*psLoopCfg));
	psLoopCfg->psFunc = psCut->psFunc;
	psLoopCfg->bCheckInfiniteLoops = psCut->psLevelCfg->bCheckInfiniteLoops;
	ZOR_LIST sVisited = {};
	// The region lies between the header and the continue target. This needs the entries, back
	// edges and exits to have been redirected already; the first assert below would catch an exit
	// edge that still pulled in the level's exit block.
	MoveRegionToCfg(psState, psLoopCfg, psCut->psContinueTarget, psCut->psHeader, &sVisited);
	FreeBlockList(psState, &sVisited);
	// The loop's ways out all went through jumps.
	ZOR_ASSERT(psCut->psLevelCfg->psExit->psOwner == psCut->psLevelCfg);
	ZOR_ASSERT(psCut->psContinueTarget->psOwner == psLoopCfg);
	CODEBLOCK *psExit = AllocateBlock(psState, psLoopCfg);
	// The continue target was only a collecting point. Its predecessors move to a block made the
	// exit of the nested graph, after which it is unreachable and can be freed.
	MovePredecessors(psState, psCut->psContinueTarget, psExit);
	SetExitBlock(psState, psExit);
	ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psCut->psContinueTarget);
	ZOR_ASSERT(bFreed);
	psLoopCfg->psEntry = psCut->psHeader;
	// The header's parent in the dominator tree lies in the outer graph, while the header is now
	// the entry of its own.
	psCut->psHeader->sDomNode.psParent = nullptr;
	return psLoopCfg;
}

// The loop's last test: the latch's conditional break moves into the
// ICNDLT when the loop has one back edge; else no instance leaves there.
static void FoldLatchBreak(ZOR_STATE *psState, LOOP_CUT *psCut, ARG *psCond, ZEL_UINT32 *pbSense, ZEL_UINT32 *puAdjust)
{
	// The values for a loop without a folded break, set first so that the early return and an
	// unsuccessful search leave them in place. Adjust 3 also means, to LowerLoopJumps, that the
	// loop can keep real branches.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psCond);
	*pbSense = 1;
	*puAdjust = 3;
	CODEBLOCK *psContExit = psCut->psContinueExit;
	ZEL_UINT32 uBackEdges = 0;
	for (ZOR_LIST_ENTRY *psEntry = psCut->psLoop->sBackEdges.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uBackEdges++;
	}
	// A latch that either breaks or continues reaches the continue exit twice, directly and by the
	// break's fall-through, so fewer than two predecessors cannot match.
	if (psContExit->uNumPreds < 2U || uBackEdges != 1U) {
		return;
	}
	// If the loop leads straight to the function's exit, returning and breaking end in the same
	// place, and a return may be folded as well.
	const ZEL_BOOL bReturnsLeave =
	    (psCut->psPlaceholder->uNumSuccs == 1U && psCut->psPlaceholder->asSuccs[0].psDest == psCut->psFunc->sCfg.psExit)
	        ? ZEL_TRUE
	        : ZEL_FALSE;
	for (ZEL_UINT32 uPred = 0; uPred < psContExit->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psContExit->asPreds[uPred].psDest;
		if (psPred->eType != CBTYPE_COND || psPred->uNumSuccs != 2U ||
		    psPred->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE || psPred->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
			continue;
		}
		// The slot by which the predecessor reaches the continue exit; the other slot must hold
		// the jump. If the continue exit is in slot 0, the jump is in slot 1 and the sense becomes
		// 0.
		const ZEL_UINT32 uContIdx = psContExit->asPreds[uPred].uDestIdx;
		CODEBLOCK *psOther = psPred->asSuccs[1U - uContIdx].psDest;
		if (psOther == psContExit || psOther->uNumPreds != 1U) {
			continue;
		}
		const INST *psLead = GetFirstInst(psOther);
		// The jump must come first in its block. With a selector the block starts with ILIMM, so
		// it is not folded and the selector write is not lost.
		if (psLead == nullptr || !(psLead->eOpcode == IBREAK || (psLead->eOpcode == IRETURN && bReturnsLeave))) {
			continue;
		}
		*psCond = psPred->u.sCond.sPredSrc;
		*pbSense = uContIdx;
		*puAdjust = psPred->bStatic ? 3U : 2U;
		// Dropping the edge leaves the jump block without predecessors, as it had this one alone,
		// so it can be freed; the ICNDLT now carries the condition.
		SetBlockUnconditional(psState, psPred, psContExit);
		ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psOther);
		ZOR_ASSERT(bFreed);
		return;
	}
}

// Applied to one block of the finished body. pvUserData holds the ICNDEFLOOP, ICNDLT and loop exit
// blocks, in that order. Breaks and continues get their target as successor 1, where LowerLoopJump
// looks for it; returns are left as they are, since LowerReturn finds the exit itself.
void SetLoopBlockKinds(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	CODEBLOCK *const *apsFrame = static_cast<CODEBLOCK *const *>(pvUserData);
	CODEBLOCK *psEfLoop = apsFrame[0];
	CODEBLOCK *psLt = apsFrame[1];
	CODEBLOCK *psLoopExit = apsFrame[2];
	const INST *psLead = GetFirstInst(psBlock);
	if (psBlock == psLt) {
		const INST *psLtInst = GetFirstInst(psLt);
		// The predicate in destination 1 leads back to the graph's entry when true and out of the
		// loop when false. The entry must still be the body's first block at this point.
		SetBlockConditional(psState, psLt, psLtInst->asDest[1].uNumber, psLt->psOwner->psEntry, psLoopExit,
		                    ZEL_TRUE);
		return;
	}
	if (psLead == nullptr || psBlock->uNumSuccs >= 2U) {
		return;
	}
	if (psLead->eOpcode == IBREAK) {
		SetBlockExecPredCond(psState, psBlock, psBlock->asSuccs[0].psDest, psLoopExit, ZEL_FALSE);
	} else if (psLead->eOpcode == ICONTINUE) {
		SetBlockExecPredCond(psState, psBlock, psBlock->asSuccs[0].psDest, psEfLoop, ZEL_FALSE);
	}
}

// The loop's frame: ICNDSTLOOP before the body, ICNDEFLOOP and ICNDLT after.
static void BuildLoopFrame(ZOR_STATE *psState, ARG *asEMCReg, CFG *psLoopCfg, const ARG *psCond, ZEL_UINT32 bSense,
                           ZEL_UINT32 uAdjust)
{
	CODEBLOCK *psExit = psLoopCfg->psExit;
	// The exit is replaced only when it holds instructions. The old one then becomes an ordinary
	// block of the body, so its code runs before the ICNDEFLOOP.
	if (psExit->uInstCount != 0U) {
		CODEBLOCK *psNewExit = AllocateBlock(psState, psLoopCfg);
		SetBlockUnconditional(psState, psExit, psNewExit);
		SetExitBlock(psState, psNewExit);
		psExit = psNewExit;
	}
	CODEBLOCK *psEfLoop = AllocateBlock(psState, psLoopCfg);
	psEfLoop->sSrcPosition = psLoopCfg->psEntry->sSrcPosition;
	MovePredecessors(psState, psExit, psEfLoop);
	EmitCndInst(psState, asEMCReg, psEfLoop, ICNDEFLOOP, nullptr, 1, 0, 0);
	CODEBLOCK *psLt = AllocateBlock(psState, psLoopCfg);
	psLt->sSrcPosition = psEfLoop->sSrcPosition;
	EmitCndInst(psState, asEMCReg, psLt, ICNDLT, psCond, bSense, GetNextPredicateRegister(psState), uAdjust);
	SetBlockUnconditional(psState, psEfLoop, psLt);
	SetBlockUnconditional(psState, psLt, psExit);
	CODEBLOCK *apsFrame[3] = {psEfLoop, psLt, psExit};
	for (ZEL_UINT32 uBlock = 0; uBlock < psLoopCfg->uNumBlocks; uBlock++) {
		SetLoopBlockKinds(psState, psLoopCfg->apsAllBlocks[uBlock], apsFrame);
	}
	// Added after the ICNDLT has been linked to the entry. Were it in front earlier, the back edge
	// would run through ICNDSTLOOP on every iteration.
	CODEBLOCK *psStLoop = AllocateBlock(psState, psLoopCfg);
	psStLoop->sSrcPosition = psEfLoop->sSrcPosition;
	EmitCndInst(psState, asEMCReg, psStLoop, ICNDSTLOOP, nullptr, 1, 0, 2);
	SetBlockUnconditional(psState, psStLoop, psLoopCfg->psEntry);
	psLoopCfg->psEntry = psStLoop;
}

// uCount is the allocated length, not the number of targets in use, because the size of the array
// is worked out from it. Entries left unused are zero, so they free a NULL array of size 0.
static void FreeBreakTargets(ZOR_STATE *psState, BREAK_TARGET *asTargets, ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 uTarget = 0; uTarget < uCount; uTarget++) {
		ZorFree(psState, &asTargets[uTarget].asEdges,
		        ZorArraySize(psState, asTargets[uTarget].uEdgesAllocated, static_cast<ZEL_UINT32>(sizeof(CUT_EDGE))));
	}
	ZorFree(psState, &asTargets, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(BREAK_TARGET))));
}

static void CutLoopRegion(ZOR_STATE *psState, ARG *asEMCReg, FUNC *psFunc, ZOR_LIST_ENTRY *psLoopEntry,
                          LOOP_RECORD_INDEX *psIndex, TREE_MAP *psSizeMap)
{
	LOOP_CUT sCut = {};
	sCut.asEMCReg = asEMCReg;
	sCut.psFunc = psFunc;
	sCut.psLoop = LOOP_INFO_FROM_ENTRY(psLoopEntry);
	sCut.psIndex = psIndex;
	// Comes before any cutting, so that the rewrites below touch the records of later loops and
	// not the ones this function is walking.
	UnindexLoop(psIndex, sCut.psLoop);
	sCut.psHeader = sCut.psLoop->psHeader;
	sCut.psLevelCfg = sCut.psHeader->psOwner;
	CODEBLOCK *psHeader = sCut.psHeader;
	sCut.psContinueTarget = NewLoopBlock(psState, &sCut, psHeader, psHeader);
	// Given the header's own psLoopHeader: it belongs to the loop around this one, unlike the
	// continue target above.
	sCut.psPlaceholder = NewLoopBlock(psState, &sCut, psHeader->psLoopHeader, psHeader);
	ZOR_ASSERT(sCut.psPlaceholder != nullptr);
	CutBackEdges(psState, &sCut);
	// Set only now, since during the cut uncut back edges can still close a path. From here on,
	// LoopBlockReaches can answer at once for a loop with none around it.
	sCut.bBackEdgesCut = ZEL_TRUE;

	// Ways out: returns, the main break target (most edges), the others.
	ZEL_UINT32 uNumExits = 0;
	for (ZOR_LIST_ENTRY *psEntry = sCut.psLoop->sExitTargets.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uNumExits++;
	}
	// One more than the exits, so that a loop without exits still gets an array of non-zero size.
	BREAK_TARGET *asTargets = ZorAllocArray<BREAK_TARGET>(psState, uNumExits + 1U);
	std::memset(asTargets, 0, sizeof(BREAK_TARGET) * (uNumExits + 1U));
	const LOOP_EXIT_TARGET *psMain = nullptr;
	ZEL_UINT32 uMainEdges = 0;
	ZEL_UINT32 uBreakTargets = 0;
	ZEL_BOOL bMultiLevel = ZEL_FALSE;
	for (ZOR_LIST_ENTRY *psEntry = sCut.psLoop->sExitTargets.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EXIT_TARGET *psExit = LOOP_EXIT_TARGET_FROM_ENTRY(psEntry);
		const LOOP_EXIT_KIND eKind = ClassifyExit(&sCut, psExit->psTarget);
		if (eKind == LOOP_EXIT_RETURN) {
			continue;
		}
		uBreakTargets++;
		if (eKind == LOOP_EXIT_MULTI_LEVEL) {
			bMultiLevel = ZEL_TRUE;
		} else if (CountEdges(psExit) > uMainEdges) {
			psMain = psExit;
			uMainEdges = CountEdges(psExit);
		}
	}
	// A single multi-level exit also switches the selector on, although one target leaves nothing
	// to test.
	sCut.bSelector = (bMultiLevel || uBreakTargets > 1U) ? ZEL_TRUE : ZEL_FALSE;
	if (sCut.bSelector) {
		sCut.uSelectorReg = GetNextTempRegister(psState);
	}
	for (ZOR_LIST_ENTRY *psEntry = sCut.psLoop->sExitTargets.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EXIT_TARGET *psExit = LOOP_EXIT_TARGET_FROM_ENTRY(psEntry);
		if (ClassifyExit(&sCut, psExit->psTarget) == LOOP_EXIT_RETURN) {
			// Serves only to carry the kind. CutExitEdges adds no edges to it for a return, so
			// there is nothing to free.
			BREAK_TARGET sReturn = {};
			sReturn.eKind = LOOP_EXIT_RETURN;
			CutExitEdges(psState, &sCut, psExit, &sReturn);
		}
	}
	ZEL_UINT32 uNumTargets = 0;
	if (psMain != nullptr) {
		BREAK_TARGET *psTarget = &asTargets[uNumTargets++];
		psTarget->psTarget = psMain->psTarget;
		psTarget->eKind = LOOP_EXIT_BREAK;
		psTarget->uSelectorValue = 0;
		CutExitEdges(psState, &sCut, psMain, psTarget);
	}
	ZEL_UINT32 uNextValue = 1;
	for (ZOR_LIST_ENTRY *psEntry = sCut.psLoop->sExitTargets.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const LOOP_EXIT_TARGET *psExit = LOOP_EXIT_TARGET_FROM_ENTRY(psEntry);
		const LOOP_EXIT_KIND eKind = ClassifyExit(&sCut, psExit->psTarget);
		if (psExit == psMain || eKind == LOOP_EXIT_RETURN) {
			continue;
		}
		BREAK_TARGET *psTarget = &asTargets[uNumTargets++];
		psTarget->psTarget = psExit->psTarget;
		psTarget->eKind = eKind;
		psTarget->uSelectorValue = uNextValue++;
		CutExitEdges(psState, &sCut, psExit, psTarget);
	}

	// Entries move to the placeholder, and so do later loops' exits here.
	MovePredecessors(psState, psHeader, sCut.psPlaceholder);
	BLOCK_LOOP_REFS *psHeaderRefs = FindRefs(psIndex, psHeader);
	if (psHeaderRefs != nullptr && psHeaderRefs->sExitTargets.psHead != nullptr) {
		BLOCK_LOOP_REFS *psPlaceholderRefs = GetRefs(psState, psIndex, sCut.psPlaceholder);
		ZOR_LIST *psAtHeader = &psHeaderRefs->sExitTargets;
		// Takes the head until the list is empty, as each step moves an entry to the placeholder's
		// list.
		while (psAtHeader->psHead != nullptr) {
			LOOP_EXIT_TARGET *psExit = ZOR_CONTAINING_RECORD(psAtHeader->psHead, LOOP_EXIT_TARGET, sIndexEntry);
			psExit->psTarget = sCut.psPlaceholder;
			RemoveFromListFixItrs(psAtHeader, &psExit->sIndexEntry);
			AppendToListFixItrs(&psPlaceholderRefs->sExitTargets, &psExit->sIndexEntry);
		}
	}
	if (psFunc->sCfg.psEntry == psHeader) {
		psFunc->sCfg.psEntry = sCut.psPlaceholder;
	}
	CFG *psLoopCfg = MoveLoopToNestedCfg(psState, &sCut);
	BuildDispatch(psState, &sCut, asTargets, uNumTargets);
	FreeBreakTargets(psState, asTargets, uNumExits + 1U);
	sCut.psPlaceholder->uFlags |= ZOR_CODEBLOCK_NESTED_CFG;
	sCut.psPlaceholder->u.psNestedCfg = psLoopCfg;

	ARG sCond;
	ZEL_UINT32 bSense;
	ZEL_UINT32 uAdjust;
	// Follows BuildDispatch because it looks at where the placeholder leads, and precedes the
	// freeing of the continue exit because it searches that block's predecessors.
	FoldLatchBreak(psState, &sCut, &sCond, &bSense, &uAdjust);
	// What led to the last continue now goes straight to the nested exit: a continue at the very
	// end of the body changes nothing.
	MovePredecessors(psState, sCut.psContinueExit, psLoopCfg->psExit);
	ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, sCut.psContinueExit);
	ZOR_ASSERT(bFreed);
	GroupSwitchCasesBySucc(psState, psHeader, nullptr);
	sCut.psLoop->bDone = ZEL_TRUE;
	// The body is serialised before its frame is built, so the ICNDSTLOOP, ICNDEFLOOP and ICNDLT
	// blocks end up around the finished sequence. Inner loops are already placeholders at this
	// point.
	ExecPredSerialiseCfg(psState, asEMCReg, psLoopCfg, ZEL_FALSE, psSizeMap);
	BuildLoopFrame(psState, asEMCReg, psLoopCfg, &sCond, bSense, uAdjust);
}

// Expects the loops of each function listed innermost first, since a cut takes loops nested in its
// body to be placeholders by then. The size map is shared by the serialisation of all levels of
// one function.
void ExecPredControlFlowAbstraction(ZOR_STATE *psState, ARG *asEMCReg, ZOR_LIST *psFuncLoops)
{
	for (ZOR_LIST_ENTRY *psEntry = psFuncLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		EXECPRED_FUNC_LOOPS *psRecord = EXECPRED_FUNC_LOOPS_FROM_ENTRY(psEntry);
		TREE_MAP *psSizeMap = CreateLevelSizeMap(psState);
		LOOP_RECORD_INDEX sIndex;
		BuildLoopRecordIndex(psState, &sIndex, &psRecord->sLoops);
		for (ZOR_LIST_ENTRY *psLoop = psRecord->sLoops.psHead; psLoop != nullptr; psLoop = psLoop->psNext) {
			CutLoopRegion(psState, asEMCReg, psRecord->psFunc, psLoop, &sIndex, psSizeMap);
		}
		// The index has done its work after the last cut, and is freed before the blocks it names
		// are rearranged by the steps that follow.
		FreeLoopRecordIndex(psState, &sIndex);
		ExecPredInsertReturns(psState, &psRecord->psFunc->sCfg, psSizeMap);
		ExecPredSerialiseCfg(psState, asEMCReg, &psRecord->psFunc->sCfg, ZEL_TRUE, psSizeMap);
		TreeMapDestroy(psState, psSizeMap);
		// Brings the nested graphs back into the function's one. The later steps start from the
		// function's graph, and LowerReturn takes a block's owner to be the function when it looks
		// for the exit.
		FlattenNestedCfgs(psState, &psRecord->psFunc->sCfg);
		LowerSwitchTables(psState, asEMCReg, &psRecord->psFunc->sCfg);
		(void)ExecPredCheckStatic(psState, psRecord->psFunc->sCfg.psEntry);
		ExecPredFoldCndEnds(psState, psRecord->psFunc);
	}
	// A second pass: jumps are lowered only after the first pass has finished with all functions
	// in the list.
	for (ZOR_LIST_ENTRY *psEntry = psFuncLoops->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		LowerFunctionJumps(psState, asEMCReg, EXECPRED_FUNC_LOOPS_FROM_ENTRY(psEntry)->psFunc);
	}
}
