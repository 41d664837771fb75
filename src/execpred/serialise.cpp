#include "execpred/serialise.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/cdg.h"
#include "cfg/cfg_copy.h"
#include "cfg/dominators.h"
#include "cfg/loops.h"
#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "execpred/switch_pred.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/vreg.h"

// Above this many instructions a level compares its weighted size with the
// plain one; below it only the weighted size counts.
#define SERIALISE_LARGE_LEVEL_SIZE 14000U
#define SERIALISE_SMALL_LEVEL_MAX_TOTAL 24500U
#define SERIALISE_LARGE_LEVEL_GROWTH 1.75

static const IOPCODE g_aeGroupOpOpcodes[] = {
    IFDSX, IFDSY, IFDSX_FINE, IFDSY_FINE, ISMP, ISMPBIAS, ISWITCHVALUE, IBROADCAST_SAFE, IBROADCAST,
    ISELECT_FIRST_VALID, ISHADERGROUP,
};

ZEL_BOOL IsGroupOpInst(const INST *psInst)
{
	for (IOPCODE eOpcode : g_aeGroupOpOpcodes) {
		if (psInst->eOpcode == eOpcode) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL BlockHasGroupOp(const CODEBLOCK *psBlock)
{
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (IsGroupOpInst(psInst)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL ExecPredAvoidDuplication(ZEL_UINT64 uSum, ZEL_UINT64 uTotal, ZEL_BOOL bGroupOp)
{
	if (bGroupOp) {
		return ZEL_TRUE;
	}
	if (uSum <= SERIALISE_LARGE_LEVEL_SIZE) {
		return uTotal > SERIALISE_SMALL_LEVEL_MAX_TOTAL ? ZEL_TRUE : ZEL_FALSE;
	}
	return static_cast<double>(uSum) < static_cast<double>(uTotal) / SERIALISE_LARGE_LEVEL_GROWTH ? ZEL_TRUE
	                                                                                            : ZEL_FALSE;
}

CODEBLOCK *MakeSetFlagBlock(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uFlagReg, const ZOR_SRC_POSITION *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = *psSrcPos;
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = *psSrcPos;
	SetOpcode(psState, psInst, ILIMM);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uFlagReg);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
	PrependInst(psState, psBlock, psInst);
	return psBlock;
}

EXECPRED_SUB_REGION *NewSubRegionRecord(ZOR_STATE *psState, TREE_MAP *psSubRegions, ZEL_UINT32 uBlockIdx)
{
	EXECPRED_SUB_REGION *psRecord = ZorAllocType<EXECPRED_SUB_REGION>(psState);
	psRecord->uFlagReg = GetNextTempRegister(psState);
	psRecord->uBlockIdx = uBlockIdx;
	psRecord->uFirstSetStep = 0;
	TreeMapSetUInt(psState, psSubRegions, uBlockIdx, psRecord);
	return psRecord;
}

static void FreeSubRegionRecord(void *pvState, void *pvValue)
{
	EXECPRED_SUB_REGION *psRecord = static_cast<EXECPRED_SUB_REGION *>(pvValue);
	ZorFree(static_cast<ZOR_STATE *>(pvState), &psRecord, static_cast<ZEL_UINT32>(sizeof(*psRecord)));
}

void FreeSubRegionMap(ZOR_STATE *psState, TREE_MAP *psSubRegions)
{
	TreeMapDestroyEx(psState, psSubRegions, FreeSubRegionRecord, psState);
}

TREE_MAP *CreateLevelSizeMap(ZOR_STATE *psState)
{
	return TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(EXECPRED_LEVEL_SIZE)), CompareUInt64, nullptr);
}

// The map only answers exact lookups: its order is never walked, so keying
// it by the graph's address decides nothing.
static ZEL_UINT64 LevelSizeKey(const CFG *psCfg)
{
	return static_cast<ZEL_UINT64>(reinterpret_cast<std::uintptr_t>(psCfg));
}

const EXECPRED_LEVEL_SIZE *FindLevelSize(const TREE_MAP *psSizeMap, const CFG *psCfg)
{
	EXECPRED_LEVEL_SIZE sKey = {};
	sKey.uCfgKey = LevelSizeKey(psCfg);
	return static_cast<const EXECPRED_LEVEL_SIZE *>(TreeMapGet(psSizeMap, &sKey));
}

static ZEL_BOOL IsDroppableReturn(const CODEBLOCK *psBlock)
{
	const INST *psFirst = GetFirstInst(psBlock);
	return (psFirst != nullptr && psFirst->eOpcode == IRETURN && psBlock->uNumSuccs == 1 && !IsExitBlock(psBlock))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

void DropTrailingReturns(ZOR_STATE *psState, CODEBLOCK *psExit)
{
	// A return block's own return predecessors become the exit's when its
	// predecessors move there, and are met again later in the same scan.
	ZEL_UINT32 uPred = 0;
	while (uPred < psExit->uNumPreds) {
		CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
		if (!IsDroppableReturn(psPred)) {
			uPred++;
			continue;
		}
		// A function whose only code is its exit: the return skips nothing,
		// and left in place it would still need a counter instruction.
		if (psPred->psOwner->psEntry == psPred) {
			psPred->psOwner->psEntry = psExit;
			psExit->sDomNode.psParent = nullptr;
		}
		MovePredecessors(psState, psPred, psExit);
		ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psPred);
		ZOR_ASSERT(bFreed);
		// Removing the edge leaves the earlier entries where they were.
	}
}

// One open node or region of the emission walk (kept on a pooled stack: the
// nesting of ifs is the program's).
typedef enum EMIT_FRAME_KIND_TAG : ZEL_UINT32 {
	EMIT_FRAME_REGION = 0,
	EMIT_FRAME_NODE = 1,
} EMIT_FRAME_KIND;

typedef struct EMIT_FRAME_TAG {
	EMIT_FRAME_KIND eKind;
	ZEL_UINT32 uPhase;
	ZEL_BOOL bCopy;
	CTRL_DEP_BLOCK *psNode;
	ZOR_LIST_ENTRY *psNextChild;
	// Node: its entry in the chain around it; a node that only set the flag
	// of a shared sub-region says so, and whether it was the last path.
	ZOR_LIST_ENTRY *psEntry;
	ZEL_BOOL bDelayed;
	ZEL_BOOL bDelayedDone;
	// Node made to emit a delayed sub-region: the trail, and the flag test.
	struct DELAYED_TRAIL_TAG *psTrail;
	CODEBLOCK *psTestBlock;
	ZEL_UINT32 uTestPred;
	ZEL_BOOL bStatic;
	// Region: the step at which it opened (its identity for the trails
	// waiting on it), and the region around it (frames stay put while on
	// the stack).
	ZEL_UINT32 uOpenStep;
	struct EMIT_FRAME_TAG *psOuter;
	// Region: children still to emit (ZOR_UNDEF: to the end of the list);
	// set when the chain goes on behind a shared node, whose path the next
	// child must wait for as well.
	ZEL_UINT32 uChildrenLeft;
	ZEL_BOOL bMustDelay;
	// The chain so far (region) or the emitted node (node).
	CODEBLOCK *psFirst;
	CODEBLOCK *psLast;
	// Node: the branch block (or its copy) and the region blocks.
	CODEBLOCK *psBranch;
	CODEBLOCK *psStBlock;
	CODEBLOCK *psEfBlock;
	CODEBLOCK *psEndBlock;
	// The result of the sub-region just emitted.
	CODEBLOCK *psSubFirst;
	CODEBLOCK *psSubLast;
	// Switch node: the successor just emitted, and the else-if chain so far
	// (the innermost open ICNDEF and its ICNDEND).
	ZEL_UINT32 uSwitchSucc;
	ARG sSelector;
	ZEL_UINT32 eSelectorFormat;
	ZEL_BOOL bDefaultRegion;
	CODEBLOCK *psPrevEf;
	CODEBLOCK *psPrevEnd;
	// Switch node through a jump table: the table, and each successor's
	// emitted region.
	ZEL_UINT32 uTableIdx;
	CODEBLOCK **apsCaseFirst;
	CODEBLOCK **apsCaseLast;
} EMIT_FRAME;

// A shared sub-region whose last path set its flag: it is emitted, behind a
// test of the flag, in the region that holds every path setting it, once
// the child of that region holding them is done.
typedef struct DELAYED_TRAIL_TAG {
	ZEL_UINT32 uTargetStep;
	// The shared node's entry in the last path's chain: the node and the
	// rest of that chain make the delayed sub-region.
	ZOR_LIST_ENTRY *psRegionEntry;
	ZEL_UINT32 uNumChildren;
	ZOR_LIST_ENTRY sListEntry;
} DELAYED_TRAIL;

#define DELAYED_TRAIL_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, DELAYED_TRAIL, sListEntry)

typedef struct SERIALISE_CTX_TAG {
	ARG *asEMCReg;
	CFG *psCfg;
	CODEBLOCK *psOldExit;
	// Per block index: control-dependence parents not yet emitted.
	ZEL_UINT32 *auParentsLeft;
	ZEL_UINT32 uNumBlocks;
	ZEL_UINT32 uCopies;
	// Duplication avoided: shared sub-regions wait behind flags. Per block
	// index, the part of its chains a shared node takes along.
	ZEL_BOOL bAvoid;
	ZEL_UINT32 *auMinTail;
	// Per block index, a topological position: sub-regions waiting at the
	// same place come out in program order.
	ZEL_UINT32 *auOrder;
	TREE_MAP *psSubRegions;
	ZOR_LIST sDelayedTrails;
	// Counts the regions opened.
	ZEL_UINT32 uStep;
	// Runs before the chain: clears the flags.
	CODEBLOCK *psStartBlock;
} SERIALISE_CTX;

// Copies made for shared sub-regions: beyond this the program is refused
// rather than grown without bound.
#define SERIALISE_MAX_COPIES 100000U

static ZEL_UINT32 CountList(const ZOR_LIST *psList)
{
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

static ZEL_BOOL RegionHasChildren(const CTRL_DEP_REGION *psRegion)
{
	return (psRegion != nullptr && psRegion->sChildren.psHead != nullptr) ? ZEL_TRUE : ZEL_FALSE;
}

CODEBLOCK *DuplicateBlockForPath(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock)
{
	// A loop's placeholder takes a copy of the loop's graph with it.
	CODEBLOCK *psCopy = AllocateBlock(psState, psBlock->psOwner);
	CopyBlockContents(psState, psCopy, psBlock);
	if ((psCopy->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
		ExecSwitchFallbackToCompares(psState, asEMCReg, psCopy->u.psNestedCfg);
	}
	psCopy->sSrcPosition = psBlock->sSrcPosition;
	psCopy->bUniformPred = psBlock->bUniformPred;
	return psCopy;
}

static CODEBLOCK *NewReturnBlock(ZOR_STATE *psState, CFG *psCfg, const CODEBLOCK *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = psSrcPos->sSrcPosition;
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, IRETURN);
	SetArgumentCount(psState, psInst, 0);
	AppendInst(psState, psBlock, psInst);
	return psBlock;
}

static CODEBLOCK *NewCndBlock(ZOR_STATE *psState, SERIALISE_CTX *psCtx, const CODEBLOCK *psLike, IOPCODE eOpcode,
                              const ARG *psCond, ZEL_UINT32 bSense)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCtx->psCfg);
	psBlock->sSrcPosition = psLike->sSrcPosition;
	psBlock->bUniformPred = psLike->bUniformPred;
	EmitCndInst(psState, psCtx->asEMCReg, psBlock, eOpcode, psCond, bSense, 0, 1);
	return psBlock;
}

static void PushRegionChildren(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack,
                               ZOR_LIST_ENTRY *psFirstChild, ZEL_UINT32 uNumChildren, ZEL_BOOL bCopy)
{
	// The node frame on top belongs to the region below it.
	EMIT_FRAME *psNodeFrame = static_cast<EMIT_FRAME *>(ZorStackTop(psStack));
	EMIT_FRAME sFrame = {};
	sFrame.eKind = EMIT_FRAME_REGION;
	sFrame.bCopy = bCopy;
	sFrame.psNextChild = psFirstChild;
	sFrame.uChildrenLeft = uNumChildren;
	sFrame.uOpenStep = ++psCtx->uStep;
	sFrame.psOuter = psNodeFrame != nullptr ? psNodeFrame->psOuter : nullptr;
	ZorStackPush(psState, psStack, &sFrame);
}

static void PushRegion(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, const CTRL_DEP_REGION *psRegion,
                       ZEL_BOOL bCopy)
{
	PushRegionChildren(psState, psCtx, psStack, psRegion->sChildren.psHead, ZOR_UNDEF, bCopy);
}

// Switch nodes take the compare form: one compare per successor with cases,
// nested as else-ifs in the node's order, the default innermost.

static ZEL_BOOL SwitchSuccIsDefault(const CTRL_DEP_SWITCH *psSwitch, ZEL_UINT32 uSucc)
{
	return psSwitch->asSuccs[uSucc].bIsDefault;
}

static ZEL_UINT32 SwitchDefaultSucc(ZOR_STATE *psState, const CTRL_DEP_SWITCH *psSwitch)
{
	ZEL_UINT32 uDefault = ZOR_UNDEF;
	for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
		if (SwitchSuccIsDefault(psSwitch, uSucc)) {
			ZOR_ASSERT(uDefault == ZOR_UNDEF);
			uDefault = uSucc;
		}
	}
	return uDefault;
}

static ZEL_BOOL SwitchDefaultHasRegion(ZOR_STATE *psState, const CTRL_DEP_SWITCH *psSwitch)
{
	const ZEL_UINT32 uDefault = SwitchDefaultSucc(psState, psSwitch);
	return (uDefault != ZOR_UNDEF && RegionHasChildren(psSwitch->asSuccs[uDefault].psSucc)) ? ZEL_TRUE : ZEL_FALSE;
}

// The first non-default successor from uFrom on that needs a compare: one
// with an empty body matters only when a default would otherwise take it.
static ZEL_UINT32 NextSwitchCase(ZOR_STATE *psState, const CTRL_DEP_SWITCH *psSwitch, ZEL_UINT32 uFrom, ZEL_BOOL bDefaultRegion)
{
	for (ZEL_UINT32 uSucc = uFrom; uSucc < psSwitch->uSuccCount; uSucc++) {
		const CTRL_DEP_SWITCH_SUCC *psSucc = &psSwitch->asSuccs[uSucc];
		if (psSucc->bIsDefault) {
			continue;
		}
		ZOR_ASSERT(psSucc->uNumCaseValues > 0);
		if (bDefaultRegion || RegionHasChildren(psSucc->psSucc)) {
			return uSucc;
		}
	}
	return psSwitch->uSuccCount;
}

// Emits successor uSucc's region (an empty block when it has none); false
// when a region was pushed and its result comes back later.
static ZEL_BOOL EnterSwitchSucc(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame,
                                ZEL_UINT32 uSucc)
{
	const CTRL_DEP_SWITCH *psSwitch = &psFrame->psNode->u.sBlock.u.sSwitch;
	psFrame->uSwitchSucc = uSucc;
	psFrame->uPhase = 1;
	const CTRL_DEP_REGION *psRegion = psSwitch->asSuccs[uSucc].psSucc;
	if (RegionHasChildren(psRegion)) {
		PushRegion(psState, psCtx, psStack, psRegion, psFrame->bCopy);
		return ZEL_FALSE;
	}
	CODEBLOCK *psEmpty = AllocateBlock(psState, psCtx->psCfg);
	psEmpty->sSrcPosition = psFrame->psNode->u.sBlock.psBlock->sSrcPosition;
	psFrame->psSubFirst = psFrame->psSubLast = psEmpty;
	return ZEL_TRUE;
}

static ZEL_BOOL ContinueSwitchNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack,
                                   EMIT_FRAME *psFrame);

// Jump-table form: every successor's region in turn, then the switch loop
// over them.
static ZEL_BOOL ContinueSwitchLoop(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame)
{
	const CTRL_DEP_SWITCH *psSwitch = &psFrame->psNode->u.sBlock.u.sSwitch;
	for (;;) {
		const ZEL_UINT32 uSucc = psFrame->uSwitchSucc;
		psFrame->apsCaseFirst[uSucc] = psFrame->psSubFirst;
		psFrame->apsCaseLast[uSucc] = psFrame->psSubLast;
		if (uSucc + 1U < psSwitch->uSuccCount) {
			if (!EnterSwitchSucc(psState, psCtx, psStack, psFrame, uSucc + 1U)) {
				return ZEL_FALSE;
			}
			continue;
		}
		psFrame->psLast = BuildSwitchLoop(psState, psCtx->asEMCReg, psCtx->psCfg, psFrame->psBranch,
		                                  psFrame->psNode->u.sBlock.psBlock, psSwitch, psFrame->apsCaseFirst,
		                                  psFrame->apsCaseLast, psFrame->uTableIdx, &psFrame->psFirst);
		const ZEL_UINT32 uSize =
		    ZorArraySize(psState, psSwitch->uSuccCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
		ZorFree(psState, &psFrame->apsCaseFirst, uSize);
		ZorFree(psState, &psFrame->apsCaseLast, uSize);
		return ZEL_TRUE;
	}
}

static ZEL_BOOL StartSwitchNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame)
{
	const CODEBLOCK *psOrig = psFrame->psNode->u.sBlock.psBlock;
	ZOR_ASSERT(psOrig->eType == CBTYPE_SWITCH);
	const CTRL_DEP_SWITCH *psSwitch = &psFrame->psNode->u.sBlock.u.sSwitch;
	psFrame->sSelector = psOrig->u.sSwitch.sArg;
	psFrame->eSelectorFormat = psOrig->u.sSwitch.eSelectorFormat;
	psFrame->bDefaultRegion = SwitchDefaultHasRegion(psState, psSwitch);
	psFrame->psFirst = psFrame->psLast = psFrame->psBranch;
	psFrame->uTableIdx = ChooseSwitchJumpTable(psState, psOrig, psFrame->psBranch, psFrame->bCopy, psSwitch);
	if (psFrame->uTableIdx != ZOR_UNDEF) {
		psFrame->apsCaseFirst = ZorAllocArray<CODEBLOCK *>(psState, psSwitch->uSuccCount);
		psFrame->apsCaseLast = ZorAllocArray<CODEBLOCK *>(psState, psSwitch->uSuccCount);
		if (!EnterSwitchSucc(psState, psCtx, psStack, psFrame, 0)) {
			return ZEL_FALSE;
		}
		return ContinueSwitchNode(psState, psCtx, psStack, psFrame);
	}
	// Walk the successors until one needs its region emitted first.
	ZEL_UINT32 uSucc = NextSwitchCase(psState, psSwitch, 0, psFrame->bDefaultRegion);
	if (uSucc == psSwitch->uSuccCount) {
		if (!psFrame->bDefaultRegion) {
			return ZEL_TRUE;
		}
		uSucc = SwitchDefaultSucc(psState, psSwitch);
	}
	if (!EnterSwitchSucc(psState, psCtx, psStack, psFrame, uSucc)) {
		return ZEL_FALSE;
	}
	return ContinueSwitchNode(psState, psCtx, psStack, psFrame);
}

// A successor's region was emitted: wrap it in its compare and if, then go
// on with the next successor.
static ZEL_BOOL ContinueSwitchNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack,
                                   EMIT_FRAME *psFrame)
{
	const CTRL_DEP_SWITCH *psSwitch = &psFrame->psNode->u.sBlock.u.sSwitch;
	const CODEBLOCK *psOrig = psFrame->psNode->u.sBlock.psBlock;
	const ZEL_BOOL bStatic = psOrig->bStatic;
	if (psFrame->uTableIdx != ZOR_UNDEF) {
		return ContinueSwitchLoop(psState, psCtx, psStack, psFrame);
	}
	for (;;) {
		const ZEL_UINT32 uSucc = psFrame->uSwitchSucc;
		const CTRL_DEP_SWITCH_SUCC *psSucc = &psSwitch->asSuccs[uSucc];
		if (psSucc->bIsDefault) {
			// The innermost else.
			if (psFrame->psPrevEf == nullptr) {
				SetBlockUnconditional(psState, psFrame->psBranch, psFrame->psSubFirst);
				psFrame->psLast = psFrame->psSubLast;
			} else {
				SetBlockExecPredCond(psState, psFrame->psPrevEf, psFrame->psSubFirst, psFrame->psPrevEnd, bStatic);
				SetBlockUnconditional(psState, psFrame->psSubLast, psFrame->psPrevEnd);
			}
			return ZEL_TRUE;
		}
		ZEL_UINT32 uPred = 0;
		CODEBLOCK *psCompare = EmitCaseCompare(psState, psSucc->uNumCaseValues, psSucc->auCaseValues, &uPred,
		                                       &psFrame->sSelector, psFrame->eSelectorFormat, psCtx->psCfg, psOrig);
		ARG sPred;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
		CODEBLOCK *psSt = NewCndBlock(psState, psCtx, psOrig, ICNDST, &sPred, 0);
		CODEBLOCK *psEnd = NewCndBlock(psState, psCtx, psOrig, ICNDEND, nullptr, 0);
		if (psFrame->psPrevEf == nullptr) {
			SetBlockUnconditional(psState, psFrame->psBranch, psCompare);
			psFrame->psLast = psEnd;
		} else {
			SetBlockExecPredCond(psState, psFrame->psPrevEf, psCompare, psFrame->psPrevEnd, bStatic);
			SetBlockUnconditional(psState, psEnd, psFrame->psPrevEnd);
		}
		SetBlockUnconditional(psState, psCompare, psSt);
		ZEL_UINT32 uNext = NextSwitchCase(psState, psSwitch, uSucc + 1U, psFrame->bDefaultRegion);
		if (uNext == psSwitch->uSuccCount && psFrame->bDefaultRegion) {
			uNext = SwitchDefaultSucc(psState, psSwitch);
		}
		CODEBLOCK *psEf = nullptr;
		if (uNext != psSwitch->uSuccCount) {
			psEf = NewCndBlock(psState, psCtx, psOrig, ICNDEF, nullptr, 1);
		}
		CODEBLOCK *psSkip = psEf != nullptr ? psEf : psEnd;
		SetBlockExecPredCond(psState, psSt, psFrame->psSubFirst, psSkip, bStatic);
		SetBlockUnconditional(psState, psFrame->psSubLast, psSkip);
		psFrame->psPrevEf = psEf;
		psFrame->psPrevEnd = psEnd;
		if (psEf == nullptr) {
			return ZEL_TRUE;
		}
		if (!EnterSwitchSucc(psState, psCtx, psStack, psFrame, uNext)) {
			return ZEL_FALSE;
		}
	}
}

// A path to a shared node under duplication avoidance: it only sets the
// node's flag.
static void DelaySharedNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, EMIT_FRAME *psFrame,
                            EXECPRED_SUB_REGION *psRecord)
{
	const CODEBLOCK *psBlock = psFrame->psNode->u.sBlock.psBlock;
	ZEL_UINT32 *puLeft = &psCtx->auParentsLeft[psBlock->uIdx];
	(*puLeft)--;
	if (psRecord == nullptr) {
		psRecord = NewSubRegionRecord(psState, psCtx->psSubRegions, psBlock->uIdx);
		psRecord->uFirstSetStep = psCtx->uStep;
	}
	psFrame->psFirst = psFrame->psLast = MakeSetFlagBlock(psState, psCtx->psCfg, psRecord->uFlagReg, &psBlock->sSrcPosition);
	psFrame->bDelayed = ZEL_TRUE;
	psFrame->bDelayedDone = *puLeft == 0U ? ZEL_TRUE : ZEL_FALSE;
}

// A delayed sub-region: if (flag == 1) { the shared node and the rest of
// the last path's chain }.
static void StartTrailNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame)
{
	CODEBLOCK *psTest = psFrame->psTestBlock;
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, psFrame->uTestPred, &sPred);
	psFrame->bStatic = ZEL_FALSE;
	psFrame->psStBlock = NewCndBlock(psState, psCtx, psTest, ICNDST, &sPred, 0);
	psFrame->psEndBlock = NewCndBlock(psState, psCtx, psTest, ICNDEND, nullptr, 0);
	SetBlockUnconditional(psState, psTest, psFrame->psStBlock);
	psFrame->psFirst = psTest;
	psFrame->psLast = psFrame->psEndBlock;
	psFrame->uPhase = 1;
	PushRegionChildren(psState, psCtx, psStack, psFrame->psTrail->psRegionEntry, psFrame->psTrail->uNumChildren,
	                   ZEL_FALSE);
}

// A node without children, or a leaf of the walk: its block, a copy of it, or
// for the set-aside exit of a function a return.
static ZEL_BOOL StartNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame)
{
	if (psFrame->psTrail != nullptr) {
		StartTrailNode(psState, psCtx, psStack, psFrame);
		return ZEL_FALSE;
	}
	CTRL_DEP_BLOCK *psNode = psFrame->psNode;
	ZOR_ASSERT(psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
	           psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
	CODEBLOCK *psBlock = psNode->u.sBlock.psBlock;
	ZOR_ASSERT(psBlock->uIdx < psCtx->uNumBlocks);
	psFrame->bStatic = psBlock->bStatic;
	if (psCtx->bAvoid && !psFrame->bCopy) {
		EXECPRED_SUB_REGION *psRecord =
		    static_cast<EXECPRED_SUB_REGION *>(TreeMapGetUInt(psCtx->psSubRegions, psBlock->uIdx));
		const ZEL_UINT32 uLeft = psCtx->auParentsLeft[psBlock->uIdx];
		if (uLeft > 1U || (uLeft == 1U && psRecord != nullptr)) {
			DelaySharedNode(psState, psCtx, psFrame, psRecord);
			return ZEL_TRUE;
		}
	}
	if (!psFrame->bCopy && psCtx->auParentsLeft[psBlock->uIdx] > 1U) {
		// Every path but the last gets its own copy of the shared code.
		psCtx->auParentsLeft[psBlock->uIdx]--;
		psFrame->bCopy = ZEL_TRUE;
	}
	if (psBlock == psCtx->psOldExit) {
		psFrame->psFirst = psFrame->psLast = NewReturnBlock(psState, psCtx->psCfg, psBlock);
		return ZEL_TRUE;
	}
	if (psFrame->bCopy) {
		if (++psCtx->uCopies > SERIALISE_MAX_COPIES) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "shared control flow needs too many copies");
		}
		psBlock = DuplicateBlockForPath(psState, psCtx->asEMCReg, psBlock);
	}
	psFrame->psBranch = psBlock;
	if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
		return StartSwitchNode(psState, psCtx, psStack, psFrame);
	}
	const CTRL_DEP_COND *psCond = &psNode->u.sBlock.u.sCond;
	const ZEL_BOOL bTrue = RegionHasChildren(psCond->psTrueSucc);
	const ZEL_BOOL bFalse = RegionHasChildren(psCond->psFalseSucc);
	if (!bTrue && !bFalse) {
		psFrame->psFirst = psFrame->psLast = psBlock;
		return ZEL_TRUE;
	}
	const CODEBLOCK *psOrig = psNode->u.sBlock.psBlock;
	ZOR_ASSERT(psOrig->eType == CBTYPE_COND);
	const ARG sPred = psOrig->u.sCond.sPredSrc;
	ZOR_ASSERT(sPred.uType == ZOR_REGTYPE_PREDICATE || sPred.uType == ZOR_REGTYPE_IFEXITPRED);
	ZEL_UINT32 bSense = 0;
	SHADER_GROUP_OP eGroupOp = psOrig->u.sCond.eGroupOp;
	if (!bTrue) {
		ZEL_BOOL bNegate = ZEL_FALSE;
		eGroupOp = static_cast<SHADER_GROUP_OP>(InvertGroupOp(psState, eGroupOp, &bNegate));
		bSense = bNegate ? 1U : 0U;
	}
	psFrame->psStBlock = NewCndBlock(psState, psCtx, psOrig, ICNDST, &sPred, bSense);
	psFrame->psStBlock->u.sCond.eGroupOp = eGroupOp;
	psFrame->psEndBlock = NewCndBlock(psState, psCtx, psOrig, ICNDEND, nullptr, 0);
	if (bTrue && bFalse) {
		psFrame->psEfBlock = NewCndBlock(psState, psCtx, psOrig, ICNDEF, nullptr, 1);
	}
	SetBlockUnconditional(psState, psBlock, psFrame->psStBlock);
	psFrame->psFirst = psBlock;
	psFrame->psLast = psFrame->psEndBlock;
	psFrame->uPhase = 1;
	PushRegion(psState, psCtx, psStack, bTrue ? psCond->psTrueSucc : psCond->psFalseSucc, psFrame->bCopy);
	return ZEL_FALSE;
}

// The body of a node was emitted: link it, then the else side or the end.
static ZEL_BOOL ContinueNode(ZOR_STATE *psState, SERIALISE_CTX *psCtx, ZOR_STACK *psStack, EMIT_FRAME *psFrame)
{
	const ZEL_BOOL bStatic = psFrame->bStatic;
	if (psFrame->uPhase == 1) {
		CODEBLOCK *psSkip = psFrame->psEfBlock != nullptr ? psFrame->psEfBlock : psFrame->psEndBlock;
		const SHADER_GROUP_OP eGroupOp = psFrame->psStBlock->u.sCond.eGroupOp;
		SetBlockExecPredCond(psState, psFrame->psStBlock, psFrame->psSubFirst, psSkip, bStatic);
		psFrame->psStBlock->u.sCond.eGroupOp = eGroupOp;
		SetBlockUnconditional(psState, psFrame->psSubLast, psSkip);
		if (psFrame->psEfBlock != nullptr) {
			psFrame->uPhase = 2;
			const ZEL_BOOL bCopy = psFrame->bCopy;
			PushRegion(psState, psCtx, psStack, psFrame->psNode->u.sBlock.u.sCond.psFalseSucc, bCopy);
			return ZEL_FALSE;
		}
		return ZEL_TRUE;
	}
	SetBlockExecPredCond(psState, psFrame->psEfBlock, psFrame->psSubFirst, psFrame->psEndBlock, bStatic);
	SetBlockUnconditional(psState, psFrame->psSubLast, psFrame->psEndBlock);
	return ZEL_TRUE;
}

// After a path set a shared node's flag: the part of the chain common to
// all the node's paths waits with it (counted here on every path but the
// last, emitted behind the flag after the last); the chain goes on behind
// that part, where every node waits for paths of its own.
static void AfterDelayedChild(ZOR_STATE *psState, SERIALISE_CTX *psCtx, EMIT_FRAME *psRegion,
                              const EMIT_FRAME *psChild)
{
	const CODEBLOCK *psShared = psChild->psNode->u.sBlock.psBlock;
	const ZEL_UINT32 uTail = psCtx->auMinTail[psShared->uIdx];
	ZOR_ASSERT(uTail != ZOR_UNDEF);
	ZOR_LIST_ENTRY *psEntry = psChild->psEntry->psNext;
	for (ZEL_UINT32 uSkip = 0; uSkip < uTail; uSkip++, psEntry = psEntry->psNext) {
		ZOR_ASSERT(psEntry != nullptr);
		if (!psChild->bDelayedDone) {
			const CODEBLOCK *psBlock = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psEntry)->u.psBlock->u.sBlock.psBlock;
			ZOR_ASSERT(psCtx->auParentsLeft[psBlock->uIdx] > 1U);
			psCtx->auParentsLeft[psBlock->uIdx]--;
		}
	}
	// Inside a delayed sub-region the common part of this node's chains
	// ends no later than the sub-region does.
	if (psRegion->uChildrenLeft != ZOR_UNDEF) {
		ZOR_ASSERT(psRegion->uChildrenLeft >= uTail);
		psRegion->uChildrenLeft -= uTail;
	}
	psRegion->psNextChild = psEntry;
	psRegion->bMustDelay = (psEntry != nullptr && psRegion->uChildrenLeft != 0U) ? ZEL_TRUE : ZEL_FALSE;
	if (!psChild->bDelayedDone) {
		return;
	}
	const EXECPRED_SUB_REGION *psRecord =
	    static_cast<const EXECPRED_SUB_REGION *>(TreeMapGetUInt(psCtx->psSubRegions, psShared->uIdx));
	ZOR_ASSERT(psRecord != nullptr);
	// The innermost region open since the first path set the flag holds
	// every path.
	EMIT_FRAME *psTarget = psRegion;
	while (psTarget->uOpenStep > psRecord->uFirstSetStep) {
		psTarget = psTarget->psOuter;
		ZOR_ASSERT(psTarget != nullptr);
	}
	DELAYED_TRAIL *psTrail = ZorAllocType<DELAYED_TRAIL>(psState);
	psTrail->uTargetStep = psTarget->uOpenStep;
	psTrail->psRegionEntry = psChild->psEntry;
	psTrail->uNumChildren = uTail + 1U;
	psTrail->sListEntry.psPrev = psTrail->sListEntry.psNext = nullptr;
	AppendToListFixItrs(&psCtx->sDelayedTrails, &psTrail->sListEntry);
}

// The first trail waiting on psRegion, taken off the list with the flag's
// record, as a node frame that tests the flag; false when none waits.
static ZEL_BOOL TakeTrail(ZOR_STATE *psState, SERIALISE_CTX *psCtx, const EMIT_FRAME *psRegion, EMIT_FRAME *psNode)
{
	DELAYED_TRAIL *psTrail = nullptr;
	ZEL_UINT32 uBest = 0;
	for (ZOR_LIST_ENTRY *psEntry = psCtx->sDelayedTrails.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		DELAYED_TRAIL *psCand = DELAYED_TRAIL_FROM_ENTRY(psEntry);
		if (psCand->uTargetStep != psRegion->uOpenStep) {
			continue;
		}
		const ZEL_UINT32 uOrder =
		    psCtx->auOrder[CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psCand->psRegionEntry)->u.psBlock->u.sBlock.psBlock->uIdx];
		if (psTrail == nullptr || uOrder < uBest) {
			psTrail = psCand;
			uBest = uOrder;
		}
	}
	if (psTrail == nullptr) {
		return ZEL_FALSE;
	}
	RemoveFromListFixItrs(&psCtx->sDelayedTrails, &psTrail->sListEntry);
	const CODEBLOCK *psShared = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psTrail->psRegionEntry)->u.psBlock->u.sBlock.psBlock;
	EXECPRED_SUB_REGION sRecord = {};
	EXECPRED_SUB_REGION *psRecord =
	    static_cast<EXECPRED_SUB_REGION *>(TreeMapGetUInt(psCtx->psSubRegions, psShared->uIdx));
	ZOR_ASSERT(psRecord != nullptr);
	sRecord = *psRecord;
	TreeMapRemove(psState, psCtx->psSubRegions, &psShared->uIdx, nullptr, nullptr);
	ZorFree(psState, &psRecord, static_cast<ZEL_UINT32>(sizeof(*psRecord)));
	// Instances that took no path to the sub-region must see 0.
	if (psCtx->psStartBlock == nullptr) {
		psCtx->psStartBlock = AllocateBlock(psState, psCtx->psCfg);
		psCtx->psStartBlock->sSrcPosition = psShared->sSrcPosition;
	}
	INST *psClear = AllocateInst(psState, nullptr);
	psClear->sSrcPosition = psShared->sSrcPosition;
	SetOpcode(psState, psClear, ILIMM);
	SetDest(psState, psClear, 0, ZOR_REGTYPE_TEMP, sRecord.uFlagReg);
	SetSrc(psState, psClear, 0, ZOR_REGTYPE_IMMEDIATE, 0);
	AppendInst(psState, psCtx->psStartBlock, psClear);

	*psNode = EMIT_FRAME{};
	psNode->eKind = EMIT_FRAME_NODE;
	psNode->psTrail = psTrail;
	psNode->psOuter = const_cast<EMIT_FRAME *>(psRegion);
	psNode->psTestBlock = EmitExitSelectorTest(psState, sRecord.uFlagReg, 1, &psNode->uTestPred, psCtx->psCfg,
	                                           &psShared->sSrcPosition);
	return ZEL_TRUE;
}

// Emits the children of psRegion one after another; returns the chain's first
// and last blocks.
static void EmitRegionChain(ZOR_STATE *psState, SERIALISE_CTX *psCtx, const CTRL_DEP_REGION *psRegion,
                            CODEBLOCK **ppsFirst, CODEBLOCK **ppsLast)
{
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(EMIT_FRAME)));
	PushRegion(psState, psCtx, psStack, psRegion, ZEL_FALSE);
	for (;;) {
		EMIT_FRAME *psFrame = static_cast<EMIT_FRAME *>(ZorStackTop(psStack));
		ZEL_BOOL bDone;
		if (psFrame->eKind == EMIT_FRAME_REGION) {
			EMIT_FRAME sChild = {};
			if (TakeTrail(psState, psCtx, psFrame, &sChild)) {
				ZorStackPush(psState, psStack, &sChild);
				continue;
			}
			if (psFrame->psNextChild != nullptr && psFrame->uChildrenLeft != 0U) {
				if (psFrame->uChildrenLeft != ZOR_UNDEF) {
					psFrame->uChildrenLeft--;
				}
				sChild.eKind = EMIT_FRAME_NODE;
				sChild.bCopy = psFrame->bCopy;
				sChild.psEntry = psFrame->psNextChild;
				sChild.psOuter = psFrame;
				sChild.psNode = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psFrame->psNextChild)->u.psBlock;
				psFrame->psNextChild = psFrame->psNextChild->psNext;
				ZorStackPush(psState, psStack, &sChild);
				continue;
			}
			ZOR_ASSERT(psFrame->psFirst != nullptr);
			bDone = ZEL_TRUE;
		} else if (psFrame->uPhase == 0) {
			bDone = StartNode(psState, psCtx, psStack, psFrame);
		} else if (psFrame->psTrail == nullptr && psFrame->psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
			bDone = ContinueSwitchNode(psState, psCtx, psStack, psFrame);
		} else {
			bDone = ContinueNode(psState, psCtx, psStack, psFrame);
		}
		if (!bDone) {
			continue;
		}
		const EMIT_FRAME sDone = *psFrame;
		if (sDone.psTrail != nullptr) {
			DELAYED_TRAIL *psTrail = sDone.psTrail;
			ZorFree(psState, &psTrail, static_cast<ZEL_UINT32>(sizeof(DELAYED_TRAIL)));
		}
		ZorStackPop(psState, psStack);
		EMIT_FRAME *psParent = static_cast<EMIT_FRAME *>(ZorStackTop(psStack));
		if (psParent == nullptr) {
			*ppsFirst = sDone.psFirst;
			*ppsLast = sDone.psLast;
			break;
		}
		if (psParent->eKind == EMIT_FRAME_REGION) {
			if (psParent->psFirst == nullptr) {
				psParent->psFirst = sDone.psFirst;
			} else {
				SetBlockUnconditional(psState, psParent->psLast, sDone.psFirst);
			}
			psParent->psLast = sDone.psLast;
			if (sDone.psTrail == nullptr) {
				ZOR_ASSERT(sDone.bDelayed || !psParent->bMustDelay);
				psParent->bMustDelay = ZEL_FALSE;
			}
			if (sDone.bDelayed) {
				AfterDelayedChild(psState, psCtx, psParent, &sDone);
			}
		} else {
			psParent->psSubFirst = sDone.psFirst;
			psParent->psSubLast = sDone.psLast;
		}
	}
	ZorStackDelete(psState, psStack);
}

// Behind a shared node every chain holding it runs on along the same
// post-dominator path, each as far as its own region reaches: the shortest
// of these tails (auMinTail, by block index) is common to all of them.
static void NoteRegionTails(const CTRL_DEP_REGION *psRegion, const ZEL_UINT32 *auParents, ZEL_UINT32 *auMinTail)
{
	if (psRegion == nullptr) {
		return;
	}
	ZEL_UINT32 uBehind = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psRegion->sChildren.psTail; psEntry != nullptr;
	     psEntry = psEntry->psPrev, uBehind++) {
		const ZEL_UINT32 uIdx = CTRL_DEP_NODE_ENTRY_FROM_ENTRY(psEntry)->u.psBlock->u.sBlock.psBlock->uIdx;
		if (auParents[uIdx] > 1U && uBehind < auMinTail[uIdx]) {
			auMinTail[uIdx] = uBehind;
		}
	}
}

// Positions in a topological order of the (acyclic) level.
static ZEL_UINT32 *CalcTopologicalOrder(ZOR_STATE *psState, const CFG *psCfg)
{
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auOrder = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	ZEL_UINT32 *auPredsLeft = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	CODEBLOCK **apsQueue = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		auOrder[uBlock] = ZOR_UNDEF;
		auPredsLeft[uBlock] = psCfg->apsAllBlocks[uBlock]->uNumPreds;
	}
	ZEL_UINT32 uHead = 0;
	ZEL_UINT32 uTail = 0;
	apsQueue[uTail++] = psCfg->psEntry;
	while (uHead < uTail) {
		const CODEBLOCK *psBlock = apsQueue[uHead];
		auOrder[psBlock->uIdx] = uHead++;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			ZOR_ASSERT(auPredsLeft[psSucc->uIdx] > 0U);
			if (--auPredsLeft[psSucc->uIdx] == 0U) {
				apsQueue[uTail++] = psSucc;
			}
		}
	}
	ZorFree(psState, &apsQueue, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	ZorFree(psState, &auPredsLeft, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	return auOrder;
}

static ZEL_UINT32 *CalcSharedTails(ZOR_STATE *psState, const CTRL_DEP_GRAPH *psCDG, const ZEL_UINT32 *auParents)
{
	ZEL_UINT32 *auMinTail = ZorAllocArray<ZEL_UINT32>(psState, psCDG->uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCDG->uNumBlocks; uBlock++) {
		auMinTail[uBlock] = ZOR_UNDEF;
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCDG->uNumBlocks; uBlock++) {
		const CTRL_DEP_BLOCK *psNode = &psCDG->asBlocks[uBlock];
		if (psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK) {
			NoteRegionTails(psNode->u.sBlock.u.sCond.psTrueSucc, auParents, auMinTail);
			NoteRegionTails(psNode->u.sBlock.u.sCond.psFalseSucc, auParents, auMinTail);
		} else if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
			const CTRL_DEP_SWITCH *psSwitch = &psNode->u.sBlock.u.sSwitch;
			for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
				NoteRegionTails(psSwitch->asSuccs[uSucc].psSucc, auParents, auMinTail);
			}
		}
	}
	return auMinTail;
}

// Whether psStart dominates psBlock, where apsDomAlias (when given) names
// for blocks added since dominators were computed the only predecessor they
// hang below.
static ZEL_BOOL RegionDominates(ZOR_STATE *psState, const CODEBLOCK *psStart, const CODEBLOCK *psBlock,
                                CODEBLOCK *const *apsDomAlias)
{
	if (psStart == psBlock) {
		return ZEL_TRUE;
	}
	if (apsDomAlias != nullptr) {
		if (apsDomAlias[psStart->uIdx] != nullptr) {
			return ZEL_FALSE;
		}
		if (apsDomAlias[psBlock->uIdx] != nullptr) {
			psBlock = apsDomAlias[psBlock->uIdx];
		}
	}
	return Dominates(psState, psStart, psBlock);
}

ZEL_BOOL MarkRegionJoinBlocks(ZOR_STATE *psState, CODEBLOCK *psStart, const CODEBLOCK *psPred, ZEL_UINT8 *abMarked,
                              ZEL_UINT8 *abWalked, CODEBLOCK *const *apsDomAlias, ZOR_STACK *psTouched)
{
	const CFG *psCfg = psStart->psOwner;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	abWalked[psStart->uIdx] = 1;
	if (psTouched != nullptr) {
		ZorStackPush(psState, psTouched, &psStart->uIdx);
	}
	ZorStackPush(psState, psStack, &psStart);
	ZEL_BOOL bOk = ZEL_TRUE;
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		if (psBlock == psPred) {
			continue;
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc == psCfg->psExit) {
				if (abMarked[psBlock->uIdx] != 0) {
					bOk = ZEL_FALSE;
				}
				continue;
			}
			const ZEL_BOOL bMark =
			    (abMarked[psBlock->uIdx] != 0 || !RegionDominates(psState, psStart, psSucc, apsDomAlias)) ? ZEL_TRUE
			                                                                                            : ZEL_FALSE;
			if (psTouched != nullptr && abMarked[psSucc->uIdx] == 0 && abWalked[psSucc->uIdx] == 0) {
				ZorStackPush(psState, psTouched, &psSucc->uIdx);
			}
			if (bMark && abMarked[psSucc->uIdx] == 0) {
				abMarked[psSucc->uIdx] = 1;
				abWalked[psSucc->uIdx] = 0;
			}
			if (abWalked[psSucc->uIdx] == 0) {
				abWalked[psSucc->uIdx] = 1;
				ZorStackPush(psState, psStack, &psSucc);
			}
		}
	}
	ZorStackDelete(psState, psStack);
	return bOk;
}

void DuplicateRegion(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uNumBlocks, const ZEL_UINT8 *abMarked,
                     const ZEL_UINT8 *abWalked, CODEBLOCK **apsCopies, ZEL_UINT32 *puCopies)
{
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		if (abMarked[uBlock] != 0) {
			if (++*puCopies > SERIALISE_MAX_COPIES) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "shared control flow needs too many copies");
			}
			apsCopies[uBlock] = DuplicateBlockForPath(psState, nullptr, psCfg->apsAllBlocks[uBlock]);
		}
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (abMarked[uBlock] != 0) {
			const ZEL_UINT32 uNumSuccs = psBlock->uNumSuccs;
			CODEBLOCK **apsSuccs = uNumSuccs != 0 ? ZorAllocArray<CODEBLOCK *>(psState, uNumSuccs) : nullptr;
			for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
				CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
				apsSuccs[uSucc] = (psSucc->uIdx < uNumBlocks && abMarked[psSucc->uIdx] != 0) ? apsCopies[psSucc->uIdx]
				                                                                          : psSucc;
			}
			CopyBlockType(psState, apsCopies[uBlock], psBlock, apsSuccs);
			if (apsSuccs != nullptr) {
				ZorFree(psState, &apsSuccs,
				        ZorArraySize(psState, uNumSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
			}
		} else if (abWalked[uBlock] != 0) {
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
				if (psSucc->uIdx < uNumBlocks && abMarked[psSucc->uIdx] != 0) {
					SetBlockSuccessor(psState, psBlock, uSucc, apsCopies[psSucc->uIdx]);
				}
			}
		}
	}
}

namespace {

// Control-dependence facts read off the post-dominator tree instead of a
// full graph, which is quadratic in size on deep nests and would be rebuilt
// after every reroute. Successor uSucc of block B heads a region whose
// children are the blocks on the tree path from that successor up to B's
// immediate post-dominator (excluded); a block's parents are the regions
// whose paths cover it, in block and successor order.
typedef struct RETURN_CDG_TAG {
	ZEL_UINT32 uNumBlocks;
	// Parents of each block, by block index.
	ZEL_UINT32 *auParents;
	// Blocks by post-dominator pre-order number (from 1).
	CODEBLOCK **apsByPreNum;
} RETURN_CDG;

void CalcReturnCdg(ZOR_STATE *psState, const CFG *psCfg, RETURN_CDG *psCdg)
{
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	psCdg->uNumBlocks = uNumBlocks;
	psCdg->auParents = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	psCdg->apsByPreNum = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks + 1U);
	std::memset(psCdg->apsByPreNum, 0, sizeof(CODEBLOCK *) * (uNumBlocks + 1U));
	// Each path adds one at its bottom and takes one at its stop; a block's
	// count is then the sum over its subtree, a range of pre-order numbers.
	ZEL_UINT32 *auSum = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks + 2U);
	std::memset(auSum, 0, sizeof(ZEL_UINT32) * (uNumBlocks + 2U));
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		const CODEBLOCK *psStop = psBlock->sPostDomNode.psParent;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc == psStop) {
				continue;
			}
			ZOR_ASSERT(psStop != nullptr && psSucc->sPostDomNode.uPreNum != 0);
			ZOR_ASSERT(psSucc->sPostDomNode.uPreNum <= uNumBlocks && psStop->sPostDomNode.uPreNum <= uNumBlocks);
			auSum[psSucc->sPostDomNode.uPreNum]++;
			auSum[psStop->sPostDomNode.uPreNum]--;
		}
	}
	// Prefix sums: auSum[i] becomes the total over numbers below i + 1.
	for (ZEL_UINT32 uNum = 1; uNum <= uNumBlocks + 1U; uNum++) {
		auSum[uNum] += auSum[uNum - 1U];
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		const CODEBLOCK_TREE_NODE *psNode = &psCfg->apsAllBlocks[uBlock]->sPostDomNode;
		if (psNode->uPreNum != 0) {
			psCdg->apsByPreNum[psNode->uPreNum] = psCfg->apsAllBlocks[uBlock];
		}
		psCdg->auParents[uBlock] =
		    psNode->uPreNum == 0 ? 0U : auSum[psNode->uLastNum] - auSum[psNode->uPreNum - 1U];
	}
	ZorFree(psState, &auSum, ZorArraySize(psState, uNumBlocks + 2U, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

void FreeReturnCdg(ZOR_STATE *psState, RETURN_CDG *psCdg)
{
	if (psCdg->auParents != nullptr) {
		ZorFree(psState, &psCdg->auParents,
		        ZorArraySize(psState, psCdg->uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
		ZorFree(psState, &psCdg->apsByPreNum,
		        ZorArraySize(psState, psCdg->uNumBlocks + 1U, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	}
	psCdg->uNumBlocks = 0;
}

// Post-dominator facts for return insertion, kept current across reroutes
// instead of being rebuilt after each one (a rebuild per reroute is
// quadratic on long sequences of early returns).
//
// In an acyclic level, rerouting a return edge changes the immediate
// post-dominator only of blocks that hung directly below the exit and reach
// the rerouted block; the rest of the tree keeps its shape. Such a block's
// subtree moves below its new parent as a whole. A block's parent count is
// the number of edges entering its subtree from outside, so a move changes
// the counts on the path above the new parent only. Each subtree of a child
// of the exit is a component (union-find, the child its representative)
// with lists of the edges crossing into and out of it; a list entry whose
// ends have come into one component is skipped and dropped when met.
typedef struct RETURN_EDGE_TAG {
	ZEL_UINT32 uFrom;
	ZEL_UINT32 uTo;
	ZEL_UINT32 uNextIn;
	ZEL_UINT32 uNextOut;
} RETURN_EDGE;

typedef struct RETURN_PDOM_TAG {
	ZOR_STATE *psState;
	CFG *psCfg;
	// Arrays by block index.
	ZEL_UINT32 uSize;
	CODEBLOCK **apsIpdom;
	ZEL_UINT32 *auParents;
	ZEL_UINT32 *auComp;
	// Falls along every edge (acyclic levels only).
	ZEL_UINT64 *auKey;
	ZEL_UINT32 *auInHead;
	ZEL_UINT32 *auInTail;
	ZEL_UINT32 *auOutHead;
	ZEL_UINT32 *auOutTail;
	// Position on the path of the current move, valid when auMark matches uMark.
	ZEL_UINT32 *auMark;
	ZEL_UINT32 *auPathPos;
	ZEL_UINT32 uMark;
	RETURN_EDGE *asEdges;
	ZEL_UINT32 uNumEdges;
	ZEL_UINT32 uEdgesAllocated;
	// Scratch: the path of a move, its count changes, the blocks to look at.
	ZEL_UINT32 *auPath;
	ZEL_INT64 *aiDelta;
	ZEL_UINT32 uPathAllocated;
	ZEL_UINT32 *auHeap;
	ZEL_UINT32 uHeapCount;
	ZEL_UINT32 uHeapAllocated;
	// For region walks: new return blocks' only predecessors while the
	// dominators computed before them stand; the walk's marks, cleared after
	// each walk through the blocks it touched.
	CODEBLOCK **apsDomAlias;
	ZEL_UINT8 *abMarked;
	ZEL_UINT8 *abWalked;
	ZOR_STACK *psTouched;
	ZEL_UINT32 *auTouched;
	ZEL_UINT32 uTouchedAllocated;
	// Whether reroutes can be applied in place: the level is acyclic and
	// every block reaches the exit.
	ZEL_BOOL bUpdatable;
} RETURN_PDOM;

const ZEL_UINT32 RETURN_NONE = ZOR_UNDEF;
// Room between the keys of neighbouring blocks for new return blocks.
const ZEL_UINT64 RETURN_KEY_STEP = 1ULL << 20;

// Room for every block of the graph.
void ReservePdom(ZOR_STATE *psState, RETURN_PDOM *psPdom, ZEL_UINT32 uNeed)
{
	if (uNeed <= psPdom->uSize) {
		return;
	}
	const ZEL_UINT32 uOld = psPdom->uSize;
	const ZEL_UINT32 uNew = ZorGrownCount(uOld, uNeed);
	ZorResizeArray(psState, &psPdom->apsIpdom, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->auParents, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->auComp, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->auKey, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->auInHead, uOld, uNew, 0xFF);
	ZorResizeArray(psState, &psPdom->auInTail, uOld, uNew, 0xFF);
	ZorResizeArray(psState, &psPdom->auOutHead, uOld, uNew, 0xFF);
	ZorResizeArray(psState, &psPdom->auOutTail, uOld, uNew, 0xFF);
	ZorResizeArray(psState, &psPdom->auMark, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->auPathPos, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->apsDomAlias, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->abMarked, uOld, uNew, 0);
	ZorResizeArray(psState, &psPdom->abWalked, uOld, uNew, 0);
	psPdom->uSize = uNew;
}

void FreeReturnPdom(ZOR_STATE *psState, RETURN_PDOM *psPdom)
{
	const ZEL_UINT32 uSize = psPdom->uSize;
	ZorFreeArray(psState, &psPdom->apsIpdom, uSize);
	ZorFreeArray(psState, &psPdom->auParents, uSize);
	ZorFreeArray(psState, &psPdom->auComp, uSize);
	ZorFreeArray(psState, &psPdom->auKey, uSize);
	ZorFreeArray(psState, &psPdom->auInHead, uSize);
	ZorFreeArray(psState, &psPdom->auInTail, uSize);
	ZorFreeArray(psState, &psPdom->auOutHead, uSize);
	ZorFreeArray(psState, &psPdom->auOutTail, uSize);
	ZorFreeArray(psState, &psPdom->auMark, uSize);
	ZorFreeArray(psState, &psPdom->auPathPos, uSize);
	ZorFreeArray(psState, &psPdom->apsDomAlias, uSize);
	ZorFreeArray(psState, &psPdom->abMarked, uSize);
	ZorFreeArray(psState, &psPdom->abWalked, uSize);
	if (psPdom->psTouched != nullptr) {
		ZorStackDelete(psState, psPdom->psTouched);
	}
	ZorFreeArray(psState, &psPdom->auTouched, psPdom->uTouchedAllocated);
	ZorFreeArray(psState, &psPdom->asEdges, psPdom->uEdgesAllocated);
	ZorFreeArray(psState, &psPdom->auPath, psPdom->uPathAllocated);
	ZorFreeArray(psState, &psPdom->aiDelta, psPdom->uPathAllocated + 1U);
	ZorFreeArray(psState, &psPdom->auHeap, psPdom->uHeapAllocated);
	std::memset(psPdom, 0, sizeof(*psPdom));
}

ZEL_UINT32 FindComp(RETURN_PDOM *psPdom, ZEL_UINT32 uBlock)
{
	ZEL_UINT32 *auComp = psPdom->auComp;
	while (auComp[uBlock] != uBlock) {
		auComp[uBlock] = auComp[auComp[uBlock]];
		uBlock = auComp[uBlock];
	}
	return uBlock;
}

void AddCrossEdge(ZOR_STATE *psState, RETURN_PDOM *psPdom, ZEL_UINT32 uFrom, ZEL_UINT32 uTo, ZEL_UINT32 uFromComp,
                  ZEL_UINT32 uToComp)
{
	ZorReserveArray(psState, &psPdom->asEdges, &psPdom->uEdgesAllocated, psPdom->uNumEdges + 1U, 0);
	const ZEL_UINT32 uEdge = psPdom->uNumEdges++;
	RETURN_EDGE *psEdge = &psPdom->asEdges[uEdge];
	psEdge->uFrom = uFrom;
	psEdge->uTo = uTo;
	psEdge->uNextIn = RETURN_NONE;
	psEdge->uNextOut = RETURN_NONE;
	if (psPdom->auInHead[uToComp] == RETURN_NONE) {
		psPdom->auInHead[uToComp] = uEdge;
	} else {
		psPdom->asEdges[psPdom->auInTail[uToComp]].uNextIn = uEdge;
	}
	psPdom->auInTail[uToComp] = uEdge;
	if (psPdom->auOutHead[uFromComp] == RETURN_NONE) {
		psPdom->auOutHead[uFromComp] = uEdge;
	} else {
		psPdom->asEdges[psPdom->auOutTail[uFromComp]].uNextOut = uEdge;
	}
	psPdom->auOutTail[uFromComp] = uEdge;
}

typedef struct TOPO_FRAME_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uEdge;
} TOPO_FRAME;

// Depth-first post-order from the entry. With auHeight given, a branch's
// longer side (by the longest path to the exit) is walked first, so that
// the shorter side, where returns usually are, finishes later and keys
// higher: a return rerouted into the longer side then keeps the order. Without
// it, heights are computed into auHeightOut. False on a cycle.
ZEL_BOOL TopoWalk(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT8 *abState, const ZEL_UINT32 *auHeight,
                  ZEL_UINT32 *auHeightOut, ZEL_UINT64 *auKey)
{
	std::memset(abState, 0, psCfg->uNumBlocks);
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(TOPO_FRAME)));
	ZEL_BOOL bAcyclic = ZEL_TRUE;
	ZEL_UINT64 uNext = RETURN_KEY_STEP;
	TOPO_FRAME sRoot = {psCfg->psEntry, 0};
	abState[psCfg->psEntry->uIdx] = 1;
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		TOPO_FRAME *psTop = static_cast<TOPO_FRAME *>(ZorStackTop(psStack));
		CODEBLOCK *psBlock = psTop->psBlock;
		if (psTop->uEdge < psBlock->uNumSuccs) {
			ZEL_UINT32 uSucc = psTop->uEdge++;
			if (auHeight != nullptr && psBlock->uNumSuccs == 2U &&
			    auHeight[psBlock->asSuccs[1].psDest->uIdx] > auHeight[psBlock->asSuccs[0].psDest->uIdx]) {
				uSucc = 1U - uSucc;
			}
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (abState[psSucc->uIdx] == 1) {
				bAcyclic = ZEL_FALSE;
			} else if (abState[psSucc->uIdx] == 0) {
				abState[psSucc->uIdx] = 1;
				TOPO_FRAME sNext = {psSucc, 0};
				ZorStackPush(psState, psStack, &sNext);
			}
			continue;
		}
		abState[psBlock->uIdx] = 2;
		if (auHeightOut != nullptr) {
			ZEL_UINT32 uHeight = 0;
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				const ZEL_UINT32 uSuccHeight = auHeightOut[psBlock->asSuccs[uSucc].psDest->uIdx] + 1U;
				uHeight = uSuccHeight > uHeight ? uSuccHeight : uHeight;
			}
			auHeightOut[psBlock->uIdx] = uHeight;
		}
		if (auKey != nullptr) {
			auKey[psBlock->uIdx] = uNext;
			uNext += RETURN_KEY_STEP;
		}
		ZorStackPop(psState, psStack);
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		bAcyclic = (bAcyclic && abState[uBlock] == 2) ? ZEL_TRUE : ZEL_FALSE;
	}
	ZorStackDelete(psState, psStack);
	return bAcyclic;
}

// Gives every block a key that falls along each edge; false when the level
// has a cycle or a block the entry does not reach.
ZEL_BOOL NumberTopologically(ZOR_STATE *psState, CFG *psCfg, RETURN_PDOM *psPdom)
{
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT8 *abState = ZorAllocArray<ZEL_UINT8>(psState, uNumBlocks);
	ZEL_UINT32 *auHeight = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	const ZEL_BOOL bAcyclic =
	    (TopoWalk(psState, psCfg, abState, nullptr, auHeight, nullptr) &&
	     TopoWalk(psState, psCfg, abState, auHeight, nullptr, psPdom->auKey))
	        ? ZEL_TRUE
	        : ZEL_FALSE;
	ZorFree(psState, &auHeight, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	ZorFree(psState, &abState, ZorArraySize(psState, uNumBlocks, 1U));
	return bAcyclic;
}

// Builds the facts from a fresh post-dominator tree.
void InitReturnPdom(ZOR_STATE *psState, CFG *psCfg, RETURN_PDOM *psPdom)
{
	std::memset(psPdom, 0, sizeof(*psPdom));
	psPdom->psState = psState;
	psPdom->psCfg = psCfg;
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ReservePdom(psState, psPdom, uNumBlocks);
	psPdom->psTouched = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	RETURN_CDG sCdg = {};
	CalcReturnCdg(psState, psCfg, &sCdg);
	const CODEBLOCK *psExit = psCfg->psExit;
	ZEL_BOOL bUpdatable = ZEL_TRUE;
	// Components in pre-order, parents before children.
	for (ZEL_UINT32 uNum = 1; uNum <= uNumBlocks; uNum++) {
		CODEBLOCK *psBlock = sCdg.apsByPreNum[uNum];
		ZOR_ASSERT(psBlock != nullptr);
		const ZEL_UINT32 uBlock = psBlock->uIdx;
		CODEBLOCK *psIpdom = psBlock->sPostDomNode.psParent;
		psPdom->apsIpdom[uBlock] = psIpdom;
		psPdom->auParents[uBlock] = sCdg.auParents[uBlock];
		if (psIpdom == nullptr && psBlock != psExit) {
			// A block that never reaches the exit roots a tree of its own.
			bUpdatable = ZEL_FALSE;
		}
		psPdom->auComp[uBlock] = (psIpdom == nullptr || psIpdom == psExit) ? uBlock : psPdom->auComp[psIpdom->uIdx];
	}
	FreeReturnCdg(psState, &sCdg);
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			const CODEBLOCK *psTo = psBlock->asSuccs[uSucc].psDest;
			const ZEL_UINT32 uFromComp = psPdom->auComp[uBlock];
			const ZEL_UINT32 uToComp = psPdom->auComp[psTo->uIdx];
			if (psTo != psExit && uFromComp != uToComp) {
				AddCrossEdge(psState, psPdom, uBlock, psTo->uIdx, uFromComp, uToComp);
			}
		}
	}
	psPdom->bUpdatable = (bUpdatable && NumberTopologically(psState, psCfg, psPdom)) ? ZEL_TRUE : ZEL_FALSE;
}

// The nearest common post-dominator of two blocks (keys fall towards the exit).
CODEBLOCK *CommonPostDom(const RETURN_PDOM *psPdom, CODEBLOCK *psA, CODEBLOCK *psB)
{
	ZOR_STATE *psState = psPdom->psState;
	while (psA != psB) {
		if (psPdom->auKey[psA->uIdx] > psPdom->auKey[psB->uIdx]) {
			psA = psPdom->apsIpdom[psA->uIdx];
		} else {
			psB = psPdom->apsIpdom[psB->uIdx];
		}
		ZOR_ASSERT(psA != nullptr && psB != nullptr);
	}
	return psA;
}

// The immediate post-dominator the block's successors give it.
CODEBLOCK *IpdomFromSuccs(const RETURN_PDOM *psPdom, const CODEBLOCK *psBlock)
{
	ZOR_STATE *psState = psPdom->psState;
	CODEBLOCK *psExit = psPdom->psCfg->psExit;
	CODEBLOCK *psCommon = nullptr;
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs && psCommon != psExit; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		psCommon = psCommon == nullptr ? psSucc : CommonPostDom(psPdom, psCommon, psSucc);
	}
	ZOR_ASSERT(psCommon != nullptr);
	return psCommon;
}

void PushCandidate(ZOR_STATE *psState, RETURN_PDOM *psPdom, ZEL_UINT32 uBlock)
{
	ZorReserveArray(psState, &psPdom->auHeap, &psPdom->uHeapAllocated, psPdom->uHeapCount + 1U, 0);
	// Smallest key on top: blocks nearer the exit settle first.
	ZEL_UINT32 *auHeap = psPdom->auHeap;
	ZEL_UINT32 uPos = psPdom->uHeapCount++;
	while (uPos > 0U) {
		const ZEL_UINT32 uUp = (uPos - 1U) / 2U;
		if (psPdom->auKey[auHeap[uUp]] <= psPdom->auKey[uBlock]) {
			break;
		}
		auHeap[uPos] = auHeap[uUp];
		uPos = uUp;
	}
	auHeap[uPos] = uBlock;
}

ZEL_UINT32 PopCandidate(RETURN_PDOM *psPdom)
{
	ZEL_UINT32 *auHeap = psPdom->auHeap;
	const ZEL_UINT32 uTop = auHeap[0];
	const ZEL_UINT32 uLast = auHeap[--psPdom->uHeapCount];
	const ZEL_UINT32 uCount = psPdom->uHeapCount;
	ZEL_UINT32 uPos = 0;
	for (;;) {
		ZEL_UINT32 uChild = uPos * 2U + 1U;
		if (uChild >= uCount) {
			break;
		}
		if (uChild + 1U < uCount && psPdom->auKey[auHeap[uChild + 1U]] < psPdom->auKey[auHeap[uChild]]) {
			uChild++;
		}
		if (psPdom->auKey[auHeap[uChild]] >= psPdom->auKey[uLast]) {
			break;
		}
		auHeap[uPos] = auHeap[uChild];
		uPos = uChild;
	}
	if (uCount != 0U) {
		auHeap[uPos] = uLast;
	}
	return uTop;
}

// Where the path of the current move meets psBlock's own path up.
ZEL_UINT32 PathPosition(const RETURN_PDOM *psPdom, const CODEBLOCK *psBlock)
{
	ZOR_STATE *psState = psPdom->psState;
	while (psPdom->auMark[psBlock->uIdx] != psPdom->uMark) {
		psBlock = psPdom->apsIpdom[psBlock->uIdx];
		ZOR_ASSERT(psBlock != nullptr);
	}
	return psPdom->auPathPos[psBlock->uIdx];
}

// Moves the entries of psChild's list of edges in (or out) that still cross
// to the end of the target's list. An edge between the two components ends
// inside every subtree on the path above the meeting point of its far end
// and stops entering them, so their counts drop there; an edge into the
// moved component from a child of the exit makes that block one to look at.
void MoveCrossEdges(ZOR_STATE *psState, RETURN_PDOM *psPdom, ZEL_UINT32 uChild, ZEL_UINT32 uTarget, ZEL_BOOL bIn)
{
	CFG *psCfg = psPdom->psCfg;
	ZEL_UINT32 *auHead = bIn ? psPdom->auInHead : psPdom->auOutHead;
	ZEL_UINT32 *auTail = bIn ? psPdom->auInTail : psPdom->auOutTail;
	ZEL_UINT32 uKeptHead = RETURN_NONE;
	ZEL_UINT32 uKeptTail = RETURN_NONE;
	for (ZEL_UINT32 uEdge = auHead[uChild]; uEdge != RETURN_NONE;) {
		RETURN_EDGE *psEdge = &psPdom->asEdges[uEdge];
		ZEL_UINT32 *puNext = bIn ? &psEdge->uNextIn : &psEdge->uNextOut;
		const ZEL_UINT32 uNext = *puNext;
		const ZEL_UINT32 uFar = bIn ? psEdge->uFrom : psEdge->uTo;
		const ZEL_UINT32 uFarComp = FindComp(psPdom, uFar);
		if (uFarComp != uChild) {
			if (bIn && psPdom->apsIpdom[uFar] == psCfg->psExit) {
				PushCandidate(psState, psPdom, uFar);
			}
			if (uFarComp == uTarget) {
				psPdom->aiDelta[PathPosition(psPdom, psCfg->apsAllBlocks[uFar])]--;
			} else {
				*puNext = RETURN_NONE;
				if (uKeptHead == RETURN_NONE) {
					uKeptHead = uEdge;
				} else if (bIn) {
					psPdom->asEdges[uKeptTail].uNextIn = uEdge;
				} else {
					psPdom->asEdges[uKeptTail].uNextOut = uEdge;
				}
				uKeptTail = uEdge;
			}
		}
		uEdge = uNext;
	}
	if (uKeptHead != RETURN_NONE) {
		if (auHead[uTarget] == RETURN_NONE) {
			auHead[uTarget] = uKeptHead;
		} else if (bIn) {
			psPdom->asEdges[auTail[uTarget]].uNextIn = uKeptHead;
		} else {
			psPdom->asEdges[auTail[uTarget]].uNextOut = uKeptHead;
		}
		auTail[uTarget] = uKeptTail;
	}
	auHead[uChild] = RETURN_NONE;
	auTail[uChild] = RETURN_NONE;
}

// Moves the component of psChild (a child of the exit) below psParent.
void MoveBelow(ZOR_STATE *psState, RETURN_PDOM *psPdom, CODEBLOCK *psChild, CODEBLOCK *psParent)
{
	CFG *psCfg = psPdom->psCfg;
	const CODEBLOCK *psExit = psCfg->psExit;
	const ZEL_UINT32 uChild = psChild->uIdx;
	ZOR_ASSERT(psPdom->apsIpdom[uChild] == psExit && FindComp(psPdom, uChild) == uChild);
	const ZEL_UINT32 uTarget = FindComp(psPdom, psParent->uIdx);
	ZOR_ASSERT(uTarget != uChild);
	// The path from the new parent up to its component's head.
	psPdom->uMark++;
	ZEL_UINT32 uLen = 0;
	for (CODEBLOCK *psBlock = psParent;; psBlock = psPdom->apsIpdom[psBlock->uIdx]) {
		if (uLen == psPdom->uPathAllocated) {
			const ZEL_UINT32 uNew = ZorGrownCount(psPdom->uPathAllocated, uLen + 1U);
			ZorResizeArray(psState, &psPdom->auPath, psPdom->uPathAllocated, uNew, 0);
			ZorResizeArray(psState, &psPdom->aiDelta, psPdom->uPathAllocated + 1U, uNew + 1U, 0);
			psPdom->uPathAllocated = uNew;
		}
		psPdom->auPath[uLen] = psBlock->uIdx;
		psPdom->auMark[psBlock->uIdx] = psPdom->uMark;
		psPdom->auPathPos[psBlock->uIdx] = uLen;
		uLen++;
		if (psPdom->apsIpdom[psBlock->uIdx] == psExit) {
			ZOR_ASSERT(psBlock->uIdx == uTarget);
			break;
		}
	}
	ZEL_INT64 *aiDelta = psPdom->aiDelta;
	std::memset(aiDelta, 0, sizeof(ZEL_INT64) * uLen);
	// Every subtree on the path takes in the edges entering the moved one,
	// except those coming from inside it already, and loses the edges from
	// the moved one into it as entries.
	aiDelta[0] = psPdom->auParents[uChild];
	MoveCrossEdges(psState, psPdom, uChild, uTarget, ZEL_TRUE);
	MoveCrossEdges(psState, psPdom, uChild, uTarget, ZEL_FALSE);
	ZEL_INT64 iRun = 0;
	for (ZEL_UINT32 uPos = 0; uPos < uLen; uPos++) {
		iRun += aiDelta[uPos];
		const ZEL_INT64 iCount = static_cast<ZEL_INT64>(psPdom->auParents[psPdom->auPath[uPos]]) + iRun;
		ZOR_ASSERT(iCount >= 0);
		psPdom->auParents[psPdom->auPath[uPos]] = static_cast<ZEL_UINT32>(iCount);
	}
	psPdom->apsIpdom[uChild] = psParent;
	psPdom->auComp[uChild] = uTarget;
}

// Brings the facts up to date after psPred's exit edge went to the new
// return block psReturn; false when the change cannot be followed in place.
ZEL_BOOL FollowReroute(ZOR_STATE *psState, RETURN_PDOM *psPdom, CODEBLOCK *psPred, CODEBLOCK *psReturn)
{
	CFG *psCfg = psPdom->psCfg;
	const CODEBLOCK *psExit = psCfg->psExit;
	ZOR_ASSERT(psReturn->uNumSuccs == 1U && psReturn->uNumPreds == 1U);
	CODEBLOCK *psTarget = psReturn->asSuccs[0].psDest;
	const ZEL_UINT32 uPred = psPred->uIdx;
	if (!psPdom->bUpdatable || psTarget == psExit || psPdom->apsIpdom[uPred] != psExit ||
	    psPdom->auKey[psTarget->uIdx] + 1U >= psPdom->auKey[uPred]) {
		return ZEL_FALSE;
	}
	ReservePdom(psState, psPdom, psCfg->uNumBlocks);
	const ZEL_UINT32 uReturn = psReturn->uIdx;
	// The return block hangs below its target; every subtree on the way up
	// gains the edge into it.
	psPdom->auKey[uReturn] = psPdom->auKey[psTarget->uIdx] + 1U;
	psPdom->apsIpdom[uReturn] = psTarget;
	psPdom->auParents[uReturn] = 1U;
	const ZEL_UINT32 uTargetComp = FindComp(psPdom, psTarget->uIdx);
	psPdom->auComp[uReturn] = uTargetComp;
	for (CODEBLOCK *psBlock = psTarget; psBlock != psExit; psBlock = psPdom->apsIpdom[psBlock->uIdx]) {
		psPdom->auParents[psBlock->uIdx]++;
	}
	AddCrossEdge(psState, psPdom, uPred, uReturn, FindComp(psPdom, uPred), uTargetComp);
	// Blocks nearest the exit settle first, so each looks at final paths.
	psPdom->uHeapCount = 0;
	PushCandidate(psState, psPdom, uPred);
	while (psPdom->uHeapCount != 0U) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[PopCandidate(psPdom)];
		if (psPdom->apsIpdom[psBlock->uIdx] != psExit) {
			continue;
		}
		CODEBLOCK *psIpdom = IpdomFromSuccs(psPdom, psBlock);
		if (psIpdom != psExit) {
			MoveBelow(psState, psPdom, psBlock, psIpdom);
		}
	}
	return ZEL_TRUE;
}

// Whether the dominators computed before psReturn took psPred's exit edge
// still stand (the return block then hangs below psPred): psPred already
// led to the return's target, or whatever dominates the target dominates
// psPred, so no new way into the target avoids it.
ZEL_BOOL KeepsDominators(ZOR_STATE *psState, RETURN_PDOM *psPdom, CODEBLOCK *psPred, CODEBLOCK *psReturn)
{
	CODEBLOCK *psTarget = psReturn->asSuccs[0].psDest;
	ZEL_BOOL bKeeps = ZEL_FALSE;
	for (ZEL_UINT32 uSucc = 0; uSucc < psPred->uNumSuccs; uSucc++) {
		bKeeps = (bKeeps || psPred->asSuccs[uSucc].psDest == psTarget) ? ZEL_TRUE : ZEL_FALSE;
	}
	ReservePdom(psState, psPdom, psPdom->psCfg->uNumBlocks);
	CODEBLOCK *psIdom = psTarget->sDomNode.psParent;
	if (!bKeeps && psPdom->apsDomAlias[psTarget->uIdx] == nullptr && psIdom != nullptr) {
		psPdom->psCfg->bDominatorsChanged = ZEL_FALSE;
		bKeeps = RegionDominates(psState, psIdom, psPred, psPdom->apsDomAlias);
	}
	if (bKeeps) {
		psPdom->apsDomAlias[psReturn->uIdx] = psPred;
		psPdom->psCfg->bDominatorsChanged = ZEL_FALSE;
	}
	return bKeeps;
}

// Whether the region of successor uSucc of psBranch covers the exit's
// predecessor psPred: the branch hangs below the exit and the successor
// lies in psPred's subtree.
ZEL_BOOL RegionCovers(RETURN_PDOM *psPdom, const CODEBLOCK *psBranch, ZEL_UINT32 uSucc, const CODEBLOCK *psPred)
{
	const CODEBLOCK *psExit = psPdom->psCfg->psExit;
	const CODEBLOCK *psSucc = psBranch->asSuccs[uSucc].psDest;
	return (psPdom->apsIpdom[psBranch->uIdx] == psExit && psSucc != psExit && psPred != psExit &&
	        FindComp(psPdom, psSucc->uIdx) == psPred->uIdx)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The exit's predecessor with the most control-dependence parents among
// those not yet visited (the first on ties); predecessors without parents
// are visited at once.
CODEBLOCK *ChooseReturnPred(const CFG *psCfg, const RETURN_PDOM *psPdom, ZEL_UINT8 *abVisited)
{
	ZOR_STATE *psState = psPdom->psState;
	const CODEBLOCK *psExit = psCfg->psExit;
	CODEBLOCK *psBest = nullptr;
	ZEL_UINT32 uBest = 0;
	for (ZEL_UINT32 uPred = 0; uPred < psExit->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
		ZOR_ASSERT(psPred->uIdx < psPdom->uSize);
		if (abVisited[psPred->uIdx] != 0) {
			continue;
		}
		const ZEL_UINT32 uParents = psPdom->auParents[psPred->uIdx];
		if (uParents == 0) {
			abVisited[psPred->uIdx] = 1;
		} else if (psBest == nullptr || uParents > uBest) {
			psBest = psPred;
			uBest = uParents;
		}
	}
	return psBest;
}

// Whether the region of successor uSucc of psBranch holds a block with more
// than one parent; false for an empty region.
ZEL_BOOL RegionHasSharedChild(const RETURN_PDOM *psPdom, const CODEBLOCK *psBranch, ZEL_UINT32 uSucc)
{
	ZOR_STATE *psState = psPdom->psState;
	const CODEBLOCK *psStop = psPdom->apsIpdom[psBranch->uIdx];
	for (const CODEBLOCK *psBlock = psBranch->asSuccs[uSucc].psDest; psBlock != psStop;
	     psBlock = psPdom->apsIpdom[psBlock->uIdx]) {
		ZOR_ASSERT(psBlock != nullptr);
		if (psPdom->auParents[psBlock->uIdx] > 1U) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Whether psFrom reaches psTo, psTo being a successor of psBranch. In an
// acyclic level a block entered only from the branch cannot be reached from
// its other side, and only blocks of higher key can lead to psTo.
ZEL_BOOL SideReaches(ZOR_STATE *psState, RETURN_PDOM *psPdom, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	if (!psPdom->bUpdatable) {
		return BlockReaches(psState, psFrom, psTo);
	}
	if (psTo->uNumPreds == 1U || psPdom->auKey[psFrom->uIdx] <= psPdom->auKey[psTo->uIdx]) {
		return psFrom == psTo ? ZEL_TRUE : ZEL_FALSE;
	}
	const ZEL_UINT64 uToKey = psPdom->auKey[psTo->uIdx];
	psPdom->uMark++;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	psPdom->auMark[psFrom->uIdx] = psPdom->uMark;
	ZorStackPush(psState, psStack, &psFrom);
	ZEL_BOOL bReaches = ZEL_FALSE;
	while (!ZorStackEmpty(psStack) && !bReaches) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc == psTo) {
				bReaches = ZEL_TRUE;
				break;
			}
			if (psPdom->auKey[psSucc->uIdx] > uToKey && psPdom->auMark[psSucc->uIdx] != psPdom->uMark) {
				psPdom->auMark[psSucc->uIdx] = psPdom->uMark;
				ZorStackPush(psState, psStack, &psSucc);
			}
		}
	}
	ZorStackDelete(psState, psStack);
	return bReaches;
}

// Reroutes psPred's exit edge for side uSide of psBranch; false when the
// region cannot be handled. Dominators are brought up to date first when the
// walk needs them and *pbForwardStale says they are not. *ppsReturn receives
// the new return block; *pbCopied says whether blocks were copied for it.
ZEL_BOOL RerouteExitEdge(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psPred, RETURN_PDOM *psPdom,
                         CODEBLOCK *psBranch, ZEL_UINT32 uSide, ZEL_UINT32 *puCopies, TREE_MAP *psSizeMap,
                         ZEL_BOOL *pbForwardStale, CODEBLOCK **ppsReturn, ZEL_BOOL *pbCopied)
{
	if (psBranch->eType != CBTYPE_COND || psBranch->uNumSuccs != 2) {
		return ZEL_FALSE;
	}
	if (!RegionHasSharedChild(psPdom, psBranch, 1U - uSide)) {
		return ZEL_FALSE;
	}
	CODEBLOCK *psStart = psBranch->asSuccs[uSide].psDest;
	CODEBLOCK *psOtherStart = psBranch->asSuccs[1U - uSide].psDest;
	// The return falls through into the other side: that side must not lead
	// back into this one.
	if (psStart == psOtherStart || psStart == psCfg->psExit || SideReaches(psState, psPdom, psOtherStart, psStart)) {
		return ZEL_FALSE;
	}
	// Only a walk that starts above the predecessor asks about dominance.
	if (psStart != psPred && *pbForwardStale) {
		CalcDominatorTree(psState, psCfg, ZEL_TRUE);
		psCfg->bDominatorsChanged = ZEL_FALSE;
		*pbForwardStale = ZEL_FALSE;
		std::memset(psPdom->apsDomAlias, 0, sizeof(CODEBLOCK *) * psPdom->uSize);
	}
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZOR_ASSERT(uNumBlocks <= psPdom->uSize);
	ZEL_UINT8 *abMarked = psPdom->abMarked;
	ZEL_UINT8 *abWalked = psPdom->abWalked;
	ZOR_STACK *psTouched = psPdom->psTouched;
	const ZEL_BOOL bOk =
	    MarkRegionJoinBlocks(psState, psStart, psPred, abMarked, abWalked, psPdom->apsDomAlias, psTouched);
	const ZEL_BOOL bReached = (abWalked[psPred->uIdx] != 0 || abMarked[psPred->uIdx] != 0) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bAnyMarked = ZEL_FALSE;
	ZEL_UINT32 uTouched = 0;
	while (!ZorStackEmpty(psTouched)) {
		const ZEL_UINT32 uBlock = *static_cast<const ZEL_UINT32 *>(ZorStackTop(psTouched));
		ZorStackPop(psState, psTouched);
		bAnyMarked = (bAnyMarked || abMarked[uBlock] != 0) ? ZEL_TRUE : ZEL_FALSE;
		ZorReserveArray(psState, &psPdom->auTouched, &psPdom->uTouchedAllocated, uTouched + 1U, 0);
		psPdom->auTouched[uTouched++] = uBlock;
	}
	*pbCopied = ZEL_FALSE;
	if (bOk && bReached) {
		CODEBLOCK **apsCopies = nullptr;
		CODEBLOCK *psFrom = psPred;
		if (bAnyMarked) {
			*pbCopied = ZEL_TRUE;
			apsCopies = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
			std::memset(apsCopies, 0, sizeof(CODEBLOCK *) * uNumBlocks);
			DuplicateRegion(psState, psCfg, uNumBlocks, abMarked, abWalked, apsCopies, puCopies);
			// A copied loop counts as much as the loop.
			for (ZEL_UINT32 uBlock = 0; psSizeMap != nullptr && uBlock < uNumBlocks; uBlock++) {
				const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
				if (abMarked[uBlock] == 0 || (psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) == 0) {
					continue;
				}
				const EXECPRED_LEVEL_SIZE *psElem = FindLevelSize(psSizeMap, psBlock->u.psNestedCfg);
				ZOR_ASSERT(psElem != nullptr);
				EXECPRED_LEVEL_SIZE sCopy = *psElem;
				sCopy.uCfgKey = LevelSizeKey(apsCopies[uBlock]->u.psNestedCfg);
				TreeMapSet(psState, psSizeMap, &sCopy);
			}
			if (abMarked[psPred->uIdx] != 0) {
				psFrom = apsCopies[psPred->uIdx];
			}
		}
		CODEBLOCK *psTarget = psOtherStart;
		for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psFrom->asSuccs[uSucc].psDest;
			if (psSucc != psCfg->psExit) {
				psTarget = psSucc;
			}
		}
		CODEBLOCK *psReturn = NewReturnBlock(psState, psCfg, psPred);
		psReturn->psLoopHeader = psPred->psLoopHeader;
		SetBlockUnconditional(psState, psReturn, psTarget);
		for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
			if (psFrom->asSuccs[uSucc].psDest == psCfg->psExit) {
				SetBlockSuccessor(psState, psFrom, uSucc, psReturn);
				break;
			}
		}
		*ppsReturn = psReturn;
		if (apsCopies != nullptr) {
			ZorFree(psState, &apsCopies,
			        ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
		}
	}
	for (ZEL_UINT32 uEntry = 0; uEntry < uTouched; uEntry++) {
		abMarked[psPdom->auTouched[uEntry]] = 0;
		abWalked[psPdom->auTouched[uEntry]] = 0;
	}
	return (bOk && bReached) ? ZEL_TRUE : ZEL_FALSE;
}

} // namespace

void ExecPredInsertReturns(ZOR_STATE *psState, CFG *psCfg, TREE_MAP *psSizeMap)
{
	if (psCfg->psExit->uNumPreds < 2U) {
		return;
	}
	// Blocks are only added here, so indices stay put.
	ZEL_UINT32 uVisitedSize = psCfg->uNumBlocks;
	ZEL_UINT8 *abVisited = ZorAllocArray<ZEL_UINT8>(psState, uVisitedSize);
	std::memset(abVisited, 0, uVisitedSize);
	ZEL_UINT32 uCopies = 0;
	// The post-dominator facts are built once and followed through each
	// reroute; only a reroute that copied blocks (or a level they cannot be
	// followed in) has them rebuilt. Dominators wait until a region walk
	// needs them: most reroutes start at the predecessor itself.
	RETURN_PDOM sPdom = {};
	ZEL_BOOL bHavePdom = ZEL_FALSE;
	ZEL_BOOL bForwardStale = ZEL_TRUE;
	ZEL_BOOL bRerouted = ZEL_FALSE;
	for (;;) {
		if (psCfg->psExit->uNumPreds == 0) {
			break;
		}
		ZorReserveArray(psState, &abVisited, &uVisitedSize, psCfg->uNumBlocks, 0);
		if (!bHavePdom) {
			CalcDominatorTree(psState, psCfg, ZEL_FALSE);
			psCfg->bDominatorsChanged = ZEL_FALSE;
			bForwardStale = ZEL_TRUE;
			InitReturnPdom(psState, psCfg, &sPdom);
			bHavePdom = ZEL_TRUE;
		}
		CODEBLOCK *psPred = ChooseReturnPred(psCfg, &sPdom, abVisited);
		if (psPred == nullptr) {
			break;
		}
		// The branches with an edge into the predecessor's subtree (its
		// component: it hangs below the exit), in block order.
		const ZEL_UINT32 uPredComp = psPred->uIdx;
		ZOR_ASSERT(FindComp(&sPdom, uPredComp) == uPredComp);
		ZEL_UINT32 uNumCands = 0;
		for (ZEL_UINT32 uEdge = sPdom.auInHead[uPredComp]; uEdge != RETURN_NONE;
		     uEdge = sPdom.asEdges[uEdge].uNextIn) {
			uNumCands++;
		}
		ZEL_UINT32 *auCands = ZorAllocArray<ZEL_UINT32>(psState, uNumCands + 1U);
		ZEL_UINT32 uCands = 0;
		for (ZEL_UINT32 uEdge = sPdom.auInHead[uPredComp]; uEdge != RETURN_NONE;
		     uEdge = sPdom.asEdges[uEdge].uNextIn) {
			const ZEL_UINT32 uFrom = sPdom.asEdges[uEdge].uFrom;
			if (FindComp(&sPdom, uFrom) != uPredComp) {
				auCands[uCands++] = uFrom;
			}
		}
		std::sort(auCands, auCands + uCands);
		uCands = static_cast<ZEL_UINT32>(std::unique(auCands, auCands + uCands) - auCands);
		ZEL_BOOL bChanged = ZEL_FALSE;
		CODEBLOCK *psReturn = nullptr;
		ZEL_BOOL bCopied = ZEL_FALSE;
		for (ZEL_UINT32 uCand = 0; uCand < uCands && !bChanged; uCand++) {
			CODEBLOCK *psBranch = psCfg->apsAllBlocks[auCands[uCand]];
			for (ZEL_UINT32 uSucc = 0; uSucc < psBranch->uNumSuccs; uSucc++) {
				if (RegionCovers(&sPdom, psBranch, uSucc, psPred) &&
				    RerouteExitEdge(psState, psCfg, psPred, &sPdom, psBranch, uSucc, &uCopies, psSizeMap,
				                    &bForwardStale, &psReturn, &bCopied)) {
					bChanged = ZEL_TRUE;
					break;
				}
			}
		}
		ZorFree(psState, &auCands, ZorArraySize(psState, uNumCands + 1U, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
		abVisited[psPred->uIdx] = 1;
		if (bChanged) {
			bRerouted = ZEL_TRUE;
			if (!bForwardStale && !bCopied && !KeepsDominators(psState, &sPdom, psPred, psReturn)) {
				bForwardStale = ZEL_TRUE;
			}
			if (bCopied || psState->bTestRebuildReturnFacts || !FollowReroute(psState, &sPdom, psPred, psReturn)) {
				FreeReturnPdom(psState, &sPdom);
				bHavePdom = ZEL_FALSE;
				bForwardStale = ZEL_TRUE;
			}
		}
	}
	if (bHavePdom) {
		FreeReturnPdom(psState, &sPdom);
	}
	if (bRerouted) {
		// Callers find both trees as a rebuild after the last change leaves them.
		CalcDominators(psState, psCfg);
	}
	ZorFreeArray(psState, &abVisited, uVisitedSize);
	psCfg->pfBlockOrder = nullptr;
}

static ZEL_BOOL BlockIsDead(const CODEBLOCK *psBlock)
{
	return (psBlock->uNumPreds == 0 && psBlock->psOwner->psEntry != psBlock && !IsExitBlock(psBlock)) ? ZEL_TRUE
	                                                                                                  : ZEL_FALSE;
}

// Frees a block without predecessors and queues the successors it leaves
// without any (each once, though several edges may lead there).
static void FreeDeadBlock(ZOR_STATE *psState, ZOR_STACK *psDead, CODEBLOCK *psBlock)
{
	const ZEL_UINT32 uNumSuccs = psBlock->uNumSuccs;
	CODEBLOCK **apsSuccs = uNumSuccs != 0 ? ZorAllocArray<CODEBLOCK *>(psState, uNumSuccs) : nullptr;
	for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
		apsSuccs[uSucc] = psBlock->asSuccs[uSucc].psDest;
	}
	const ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psBlock);
	ZOR_ASSERT(bFreed);
	for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
		ZEL_BOOL bSeen = ZEL_FALSE;
		for (ZEL_UINT32 uEarlier = 0; uEarlier < uSucc; uEarlier++) {
			bSeen = (bSeen || apsSuccs[uEarlier] == apsSuccs[uSucc]) ? ZEL_TRUE : ZEL_FALSE;
		}
		if (!bSeen && apsSuccs[uSucc] != psBlock && BlockIsDead(apsSuccs[uSucc])) {
			ZorStackPush(psState, psDead, &apsSuccs[uSucc]);
		}
	}
	if (apsSuccs != nullptr) {
		ZorFree(psState, &apsSuccs, ZorArraySize(psState, uNumSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	}
}

void ExecPredSerialiseCfg(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, ZEL_BOOL bFuncLevel, TREE_MAP *psSizeMap)
{
	// Frame: a branch whose true side is the whole level, so that the
	// level's top nodes are the children of one region.
	CODEBLOCK *psOldEntry = psCfg->psEntry;
	CODEBLOCK *psOldExit = psCfg->psExit;
	CODEBLOCK *psFrameEntry = AllocateBlock(psState, psCfg);
	CODEBLOCK *psFrameExit = AllocateBlock(psState, psCfg);
	SetBlockUnconditional(psState, psOldExit, psFrameExit);
	SetExitBlock(psState, psFrameExit);
	SetBlockConditional(psState, psFrameEntry, GetNextPredicateRegister(psState), psOldEntry, psFrameExit, ZEL_FALSE);
	psCfg->psEntry = psFrameEntry;
	CalcDominators(psState, psCfg);
	CTRL_DEP_GRAPH *psCDG = CDG_Create(psState, psCfg, ZEL_TRUE);

	ZEL_UINT64 uSum = 0;
	ZEL_UINT64 uTotal = 0;
	ZEL_BOOL bGroupOp = ZEL_FALSE;
	SERIALISE_CTX sCtx = {};
	sCtx.asEMCReg = asEMCReg;
	sCtx.psCfg = psCfg;
	sCtx.psOldExit = bFuncLevel ? psOldExit : nullptr;
	sCtx.uNumBlocks = psCDG->uNumBlocks;
	sCtx.auParentsLeft = ZorAllocArray<ZEL_UINT32>(psState, sCtx.uNumBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCDG->uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		ZOR_ASSERT(psBlock->uIdx == uBlock);
		const ZEL_UINT32 uParents = CountList(&psCDG->asBlocks[uBlock].u.sBlock.sParentRegions);
		sCtx.auParentsLeft[uBlock] = uParents;
		ZEL_UINT64 uSize = psBlock->uInstCount;
		if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0 && psSizeMap != nullptr) {
			// A loop counts as its serialised body.
			const EXECPRED_LEVEL_SIZE *psElem = FindLevelSize(psSizeMap, psBlock->u.psNestedCfg);
			ZOR_ASSERT(psElem != nullptr);
			uSize = psElem->uSize;
			bGroupOp = (bGroupOp || psElem->bGroupOp != 0) ? ZEL_TRUE : ZEL_FALSE;
		} else {
			bGroupOp = (bGroupOp || BlockHasGroupOp(psBlock)) ? ZEL_TRUE : ZEL_FALSE;
		}
		uSum += uSize;
		uTotal += uSize * uParents;
	}
	sCtx.bAvoid = ExecPredAvoidDuplication(uSum, uTotal, bGroupOp);
	if (sCtx.bAvoid) {
		sCtx.auMinTail = CalcSharedTails(psState, psCDG, sCtx.auParentsLeft);
		sCtx.auOrder = CalcTopologicalOrder(psState, psCfg);
	}
	if (psSizeMap != nullptr) {
		EXECPRED_LEVEL_SIZE sElem = {};
		sElem.uCfgKey = LevelSizeKey(psCfg);
		const ZEL_UINT64 uSize = sCtx.bAvoid ? uSum : uTotal;
		sElem.uSize = uSize > 0xFFFFFFFFU ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uSize);
		sElem.bGroupOp = bGroupOp;
		TreeMapSet(psState, psSizeMap, &sElem);
	}
	sCtx.psSubRegions = TreeMapCreateUInt(psState);

	CTRL_DEP_BLOCK *psRoot = psCDG->psRoot;
	ZOR_ASSERT(psRoot->u.sBlock.psBlock == psFrameEntry);
	CODEBLOCK *psFirst = nullptr;
	CODEBLOCK *psLast = nullptr;
	EmitRegionChain(psState, &sCtx, psRoot->u.sBlock.u.sCond.psTrueSucc, &psFirst, &psLast);
	ZOR_ASSERT(sCtx.sDelayedTrails.psHead == nullptr);
	if (sCtx.psStartBlock != nullptr) {
		SetBlockUnconditional(psState, sCtx.psStartBlock, psFirst);
		psFirst = sCtx.psStartBlock;
	}
	FreeSubRegionMap(psState, sCtx.psSubRegions);
	if (sCtx.auMinTail != nullptr) {
		ZorFree(psState, &sCtx.auMinTail,
		        ZorArraySize(psState, sCtx.uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
		ZorFree(psState, &sCtx.auOrder,
		        ZorArraySize(psState, sCtx.uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	}
	ZorFree(psState, &sCtx.auParentsLeft,
	        ZorArraySize(psState, sCtx.uNumBlocks, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	CDG_Destroy(psState, &psCDG);

	psCfg->psEntry = psFirst;
	RemoveAllSuccessors(psState, psFrameEntry, nullptr);
	CODEBLOCK *psNewExit;
	if (bFuncLevel) {
		RemoveAllSuccessors(psState, psOldExit, nullptr);
		SetBlockUnconditional(psState, psLast, psOldExit);
		psNewExit = psOldExit;
	} else {
		psNewExit = psLast;
	}
	ClearBlockType(psState, psFrameExit);
	SetBlockType(psFrameExit, CBTYPE_UNDEFINED);
	SetExitBlock(psState, psNewExit);
	ZEL_BOOL bFreed = FreeBlockIfUnreachable(psState, psFrameEntry);
	bFreed = (FreeBlockIfUnreachable(psState, psFrameExit) && bFreed) ? ZEL_TRUE : ZEL_FALSE;
	ZOR_ASSERT(bFreed);
	ZOR_ASSERT(psCfg->psExit != nullptr);
	SetBlockType(psCfg->psExit, CBTYPE_EXIT);
	psCfg->psEntry->sDomNode.psParent = nullptr;
	psCfg->pfBlockOrder = nullptr;
	// Blocks the chain left behind (branches of the original whose code was
	// copied onto every path) are unreachable now. A work list frees each
	// once its last predecessor went: one pass, however long the chains.
	ZOR_STACK *psDead = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (BlockIsDead(psBlock)) {
			ZorStackPush(psState, psDead, &psBlock);
		}
	}
	while (!ZorStackEmpty(psDead)) {
		CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psDead));
		ZorStackPop(psState, psDead);
		FreeDeadBlock(psState, psDead, psBlock);
	}
	ZorStackDelete(psState, psDead);
	if (bFuncLevel) {
		DropTrailingReturns(psState, psCfg->psExit);
	}
}
