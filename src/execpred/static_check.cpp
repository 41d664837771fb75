#include "execpred/static_check.h"

#include <cstring>

#include "data/stack.h"
#include "execpred/exec_mask.h"

// ICNDLT adjusts: a uniform loop test, and the counter's step once the loop
// is driven by the counter.
#define STATIC_LOOP_ADJUST 3U
#define DYNAMIC_LOOP_ADJUST 2U

// One open region. The walk keeps these on a pooled stack instead of
// recursing per nesting level.
typedef enum STATIC_FRAME_KIND_TAG : ZEL_UINT32 {
	STATIC_FRAME_IF = 0,
	STATIC_FRAME_LOOP = 1,
	STATIC_FRAME_SWITCH = 2,
} STATIC_FRAME_KIND;

typedef struct STATIC_FRAME_TAG {
	STATIC_FRAME_KIND eKind;
	STATIC_CHECK_DATA sData;
	// Loop: its ICNDLT, and how many loops were waiting on psReturnLoops
	// when it opened. Switch: the switch block and the next case to walk.
	INST *psLoopTest;
	ZEL_UINT32 uReturnLoopsAtOpen;
	CODEBLOCK *psSwitchBlock;
	ZEL_UINT32 uNextCase;
} STATIC_FRAME;

typedef struct STATIC_WALK_TAG {
	STATIC_CHECK_DATA sRoot;
	ZOR_STACK *psFrames;
	// ICNDLTs of closed loops found static although they hold a return:
	// that return stays static only while every loop around it does.
	ZOR_STACK *psReturnLoops;
	ZEL_UINT32 uReturnLoops;
} STATIC_WALK;

static STATIC_CHECK_DATA *CurrentData(STATIC_WALK *psWalk)
{
	if (ZorStackEmpty(psWalk->psFrames)) {
		return &psWalk->sRoot;
	}
	return &static_cast<STATIC_FRAME *>(ZorStackTop(psWalk->psFrames))->sData;
}

static STATIC_FRAME *PushFrame(ZOR_STATE *psState, STATIC_WALK *psWalk, STATIC_FRAME_KIND eKind)
{
	const STATIC_CHECK_DATA sParent = *CurrentData(psWalk);
	STATIC_FRAME *psFrame = static_cast<STATIC_FRAME *>(ZorStackPush(psState, psWalk->psFrames, nullptr));
	std::memset(psFrame, 0, sizeof(*psFrame));
	psFrame->eKind = eKind;
	psFrame->sData = sParent;
	return psFrame;
}

static STATIC_FRAME *TopFrame(ZOR_STATE *psState, STATIC_WALK *psWalk, STATIC_FRAME_KIND eKind)
{
	ZOR_ASSERT(!ZorStackEmpty(psWalk->psFrames));
	STATIC_FRAME *psTop = static_cast<STATIC_FRAME *>(ZorStackTop(psWalk->psFrames));
	ZOR_ASSERT(psTop->eKind == eKind);
	return psTop;
}

// Pops the top frame into *psFrameOut and passes what the region found up.
// A loop's own breaks and continues stay inside it; only a return leaves a
// divergent loop's answer to the region around it.
static void PopFrame(ZOR_STATE *psState, STATIC_WALK *psWalk, STATIC_FRAME_KIND eKind, STATIC_FRAME *psFrameOut)
{
	*psFrameOut = *TopFrame(psState, psWalk, eKind);
	ZorStackPop(psState, psWalk->psFrames);
	STATIC_CHECK_DATA *psParent = CurrentData(psWalk);
	if (!psFrameOut->sData.bAllStatic && (eKind != STATIC_FRAME_LOOP || psFrameOut->sData.bHasReturn)) {
		psParent->bAllStatic = ZEL_FALSE;
	}
	if (psFrameOut->sData.bHasReturn) {
		psParent->bHasReturn = ZEL_TRUE;
	}
}

static CODEBLOCK *Succ(ZOR_STATE *psState, const CODEBLOCK *psBlock, ZEL_UINT32 uSucc)
{
	ZOR_ASSERT(uSucc < psBlock->uNumSuccs);
	return psBlock->asSuccs[uSucc].psDest;
}

static void CheckJumpStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                            void *pvUserData)
{
	(void)pbStop;
	STATIC_CHECK_DATA *psData = CurrentData(static_cast<STATIC_WALK *>(pvUserData));
	if (!(psData->bJumpsMayBeStatic && IsStaticJump(psState, GetFirstInst(psBlock)))) {
		psData->bAllStatic = ZEL_FALSE;
	}
	*ppsCursor = Succ(psState, psBlock, 0);
}

static void CheckReturnStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                              void *pvUserData)
{
	(void)pbStop;
	STATIC_CHECK_DATA *psData = CurrentData(static_cast<STATIC_WALK *>(pvUserData));
	psData->bHasReturn = ZEL_TRUE;
	if (!(psData->bReturnsMayBeStatic && IsStaticJump(psState, GetFirstInst(psBlock)))) {
		psData->bAllStatic = ZEL_FALSE;
	}
	*ppsCursor = Succ(psState, psBlock, 0);
}

// Inside a divergent if, a jump leaves only some of the instances.
static void CheckIfStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)pbStop;
	STATIC_FRAME *psFrame = PushFrame(psState, static_cast<STATIC_WALK *>(pvUserData), STATIC_FRAME_IF);
	if (!psBlock->bStatic) {
		psFrame->sData.bJumpsMayBeStatic = ZEL_FALSE;
		psFrame->sData.bReturnsMayBeStatic = ZEL_FALSE;
	}
	*ppsCursor = Succ(psState, psBlock, 0);
}

static void CloseIfStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                          void *pvUserData)
{
	(void)pbStop;
	STATIC_FRAME sFrame;
	PopFrame(psState, static_cast<STATIC_WALK *>(pvUserData), STATIC_FRAME_IF, &sFrame);
	*ppsCursor = Succ(psState, psBlock, 0);
}

// ICNDEF: on into the else region.
static void EnterElseStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                            void *pvUserData)
{
	(void)pbStop;
	(void)pvUserData;
	*ppsCursor = Succ(psState, psBlock, 0);
}

static void CheckLoopStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                            void *pvUserData)
{
	(void)pbStop;
	STATIC_WALK *psWalk = static_cast<STATIC_WALK *>(pvUserData);
	const ZEL_UINT32 bParentReturnsMayBeStatic = CurrentData(psWalk)->bReturnsMayBeStatic;
	INST *psLoopTest = GetLoopTestInst(psState, psBlock);
	const ARG *psAdjust = &psLoopTest->asArg[3];
	ZOR_ASSERT(psAdjust->uType == ZOR_REGTYPE_IMMEDIATE);
	const ZEL_UINT32 bStatic = psAdjust->uNumber == STATIC_LOOP_ADJUST ? ZEL_TRUE : ZEL_FALSE;
	STATIC_FRAME *psFrame = PushFrame(psState, psWalk, STATIC_FRAME_LOOP);
	psFrame->psLoopTest = psLoopTest;
	psFrame->uReturnLoopsAtOpen = psWalk->uReturnLoops;
	psFrame->sData.bAllStatic = bStatic;
	psFrame->sData.bHasReturn = ZEL_FALSE;
	psFrame->sData.bJumpsMayBeStatic = bStatic;
	psFrame->sData.bReturnsMayBeStatic = bStatic ? bParentReturnsMayBeStatic : ZEL_FALSE;
	*ppsCursor = Succ(psState, psBlock, 0);
}

static void CloseLoopStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                            void *pvUserData)
{
	(void)pbStop;
	STATIC_WALK *psWalk = static_cast<STATIC_WALK *>(pvUserData);
	STATIC_FRAME sFrame;
	PopFrame(psState, psWalk, STATIC_FRAME_LOOP, &sFrame);
	ZOR_ASSERT(sFrame.psLoopTest == GetFirstInst(psBlock));
	if (!sFrame.sData.bAllStatic) {
		sFrame.psLoopTest->asArg[3].uNumber = DYNAMIC_LOOP_ADJUST;
		// Each return inside was judged while this loop still looked
		// static; the jump lowering drives it by the counter, and a loop
		// keeping a real back branch around a counted return could spin
		// with no instance enabled.
		while (psWalk->uReturnLoops > sFrame.uReturnLoopsAtOpen) {
			INST *psInner = *static_cast<INST **>(ZorStackTop(psWalk->psReturnLoops));
			psInner->asArg[3].uNumber = DYNAMIC_LOOP_ADJUST;
			ZorStackPop(psState, psWalk->psReturnLoops);
			psWalk->uReturnLoops--;
		}
	} else if (sFrame.sData.bHasReturn) {
		ZorStackPush(psState, psWalk->psReturnLoops, &sFrame.psLoopTest);
		psWalk->uReturnLoops++;
	}
	*ppsCursor = Succ(psState, psBlock, 1);
}

// ICNDSTSWITCH: on into the switch block.
static void CheckSwitchStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                              void *pvUserData)
{
	(void)pbStop;
	(void)pvUserData;
	ZOR_ASSERT(psBlock->uNumSuccs == 1U);
	CODEBLOCK *psSwitch = Succ(psState, psBlock, 0);
	const INST *psCndSetlInst = GetFirstInst(psSwitch);
	ZOR_ASSERT(psCndSetlInst != nullptr);
	ZOR_ASSERT(psCndSetlInst->eOpcode == ICNDSETLSWITCH);
	*ppsCursor = psSwitch;
}

// ICNDSETLSWITCH: the case regions, one after another, each up to the
// ICNDLPCSWITCH block.
static void CheckSwitchCasesStatic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                                   void *pvUserData)
{
	(void)pbStop;
	ZOR_ASSERT(psBlock->eType == CBTYPE_SWITCH);
	ZOR_ASSERT(psBlock->uNumSuccs > 0U);
	STATIC_FRAME *psFrame = PushFrame(psState, static_cast<STATIC_WALK *>(pvUserData), STATIC_FRAME_SWITCH);
	if (!psBlock->bStatic) {
		psFrame->sData.bJumpsMayBeStatic = ZEL_FALSE;
		psFrame->sData.bReturnsMayBeStatic = ZEL_FALSE;
	}
	psFrame->psSwitchBlock = psBlock;
	psFrame->uNextCase = 1;
	*ppsCursor = Succ(psState, psBlock, 0);
}

static void NextSwitchCase(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                           void *pvUserData)
{
	(void)pbStop;
	STATIC_WALK *psWalk = static_cast<STATIC_WALK *>(pvUserData);
	STATIC_FRAME *psFrame = TopFrame(psState, psWalk, STATIC_FRAME_SWITCH);
	const ZEL_BOOL bTerminateCaseBody =
	    (psBlock->uNumSuccs == 2U && Succ(psState, psBlock, 0) == psFrame->psSwitchBlock) ? ZEL_TRUE : ZEL_FALSE;
	ZOR_ASSERT(bTerminateCaseBody == ZEL_TRUE);
	if (psFrame->uNextCase < psFrame->psSwitchBlock->uNumSuccs) {
		*ppsCursor = Succ(psState, psFrame->psSwitchBlock, psFrame->uNextCase++);
		return;
	}
	STATIC_FRAME sFrame;
	PopFrame(psState, psWalk, STATIC_FRAME_SWITCH, &sFrame);
	*ppsCursor = Succ(psState, psBlock, 1);
}

static const EXECPRED_WALK_CALLBACKS g_sStaticCheckCallbacks = {
    CheckJumpStatic,     CheckJumpStatic,     CheckReturnStatic,      CheckIfStatic,       EnterElseStatic,
    CloseIfStatic,       CheckSwitchStatic,   CheckSwitchCasesStatic, NextSwitchCase,      ExecPredWalkToSucc0,
    CheckLoopStatic,     ExecPredWalkToSucc0, CloseLoopStatic,        ExecPredWalkToSucc0, ExecPredWalkToSucc0,
    ExecPredWalkNoEnd,
};

STATIC_CHECK_DATA ExecPredCheckStatic(ZOR_STATE *psState, CODEBLOCK *psEntry)
{
	STATIC_WALK sWalk = {};
	sWalk.sRoot.bJumpsMayBeStatic = ZEL_TRUE;
	sWalk.sRoot.bReturnsMayBeStatic = ZEL_TRUE;
	sWalk.psFrames = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(STATIC_FRAME)));
	sWalk.psReturnLoops = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(INST *)));
	ZEL_BOOL bStop = ZEL_FALSE;
	CODEBLOCK *psStopBlock = nullptr;
	ExecPred_WalkBlocks(psState, psEntry, &bStop, &psStopBlock, &g_sStaticCheckCallbacks, &sWalk);
	// Every region the walk opened, it closed.
	ZOR_ASSERT(ZorStackEmpty(sWalk.psFrames));
	ZorStackDelete(psState, sWalk.psFrames);
	ZorStackDelete(psState, sWalk.psReturnLoops);
	return sWalk.sRoot;
}
