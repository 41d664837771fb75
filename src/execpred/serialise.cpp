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

ZEL_BOOL MarkRegionJoinBlocks(ZOR_STATE *psState, CODEBLOCK *psStart, const CODEBLOCK *psPred, ZEL_UINT8 *abMarked,
                              ZEL_UINT8 *abWalked)
{
	const CFG *psCfg = psStart->psOwner;
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
	abWalked[psStart->uIdx] = 1;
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
			    (abMarked[psBlock->uIdx] != 0 || !Dominates(psState, psStart, psSucc)) ? ZEL_TRUE : ZEL_FALSE;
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

// Whether the region of successor uSucc of psBranch covers psBlock.
ZEL_BOOL RegionCovers(ZOR_STATE *psState, const CODEBLOCK *psBranch, ZEL_UINT32 uSucc, const CODEBLOCK *psBlock)
{
	const CODEBLOCK *psStop = psBranch->sPostDomNode.psParent;
	const CODEBLOCK *psSucc = psBranch->asSuccs[uSucc].psDest;
	return (psSucc != psStop && psBlock != psStop && PostDominates(psState, psSucc, psBlock) &&
	        PostDominates(psState, psBlock, psStop))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The exit's predecessor with the most control-dependence parents among
// those not yet visited (the first on ties); predecessors without parents
// are visited at once.
CODEBLOCK *ChooseReturnPred(ZOR_STATE *psState, const CFG *psCfg, const RETURN_CDG *psCdg, ZEL_UINT8 *abVisited)
{
	const CODEBLOCK *psExit = psCfg->psExit;
	CODEBLOCK *psBest = nullptr;
	ZEL_UINT32 uBest = 0;
	for (ZEL_UINT32 uPred = 0; uPred < psExit->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
		ZOR_ASSERT(psPred->uIdx < psCdg->uNumBlocks);
		if (abVisited[psPred->uIdx] != 0) {
			continue;
		}
		const ZEL_UINT32 uParents = psCdg->auParents[psPred->uIdx];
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
ZEL_BOOL RegionHasSharedChild(ZOR_STATE *psState, const RETURN_CDG *psCdg, const CODEBLOCK *psBranch, ZEL_UINT32 uSucc)
{
	const CODEBLOCK *psStop = psBranch->sPostDomNode.psParent;
	for (const CODEBLOCK *psBlock = psBranch->asSuccs[uSucc].psDest; psBlock != psStop;
	     psBlock = psBlock->sPostDomNode.psParent) {
		ZOR_ASSERT(psBlock != nullptr);
		if (psCdg->auParents[psBlock->uIdx] > 1U) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Reroutes psPred's exit edge for side uSide of psBranch; false when the
// region cannot be handled. Dominators are brought up to date first when the
// walk needs them and *pbForwardStale says they are not.
ZEL_BOOL RerouteExitEdge(ZOR_STATE *psState, CFG *psCfg, CODEBLOCK *psPred, const RETURN_CDG *psCdg,
                         CODEBLOCK *psBranch, ZEL_UINT32 uSide, ZEL_UINT32 *puCopies, TREE_MAP *psSizeMap,
                         ZEL_BOOL *pbForwardStale)
{
	if (psBranch->eType != CBTYPE_COND || psBranch->uNumSuccs != 2) {
		return ZEL_FALSE;
	}
	if (!RegionHasSharedChild(psState, psCdg, psBranch, 1U - uSide)) {
		return ZEL_FALSE;
	}
	CODEBLOCK *psStart = psBranch->asSuccs[uSide].psDest;
	CODEBLOCK *psOtherStart = psBranch->asSuccs[1U - uSide].psDest;
	// The return falls through into the other side: that side must not lead
	// back into this one.
	if (psStart == psOtherStart || psStart == psCfg->psExit || BlockReaches(psState, psOtherStart, psStart)) {
		return ZEL_FALSE;
	}
	// Only a walk that starts above the predecessor asks about dominance.
	if (psStart != psPred && *pbForwardStale) {
		CalcDominatorTree(psState, psCfg, ZEL_TRUE);
		*pbForwardStale = ZEL_FALSE;
	}
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT8 *abMarked = ZorAllocArray<ZEL_UINT8>(psState, uNumBlocks * 2U);
	std::memset(abMarked, 0, uNumBlocks * 2U);
	ZEL_UINT8 *abWalked = abMarked + uNumBlocks;
	const ZEL_BOOL bOk = MarkRegionJoinBlocks(psState, psStart, psPred, abMarked, abWalked);
	const ZEL_BOOL bReached = (abWalked[psPred->uIdx] != 0 || abMarked[psPred->uIdx] != 0) ? ZEL_TRUE : ZEL_FALSE;
	if (bOk && bReached) {
		CODEBLOCK **apsCopies = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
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
		CODEBLOCK *psFrom = abMarked[psPred->uIdx] != 0 ? apsCopies[psPred->uIdx] : psPred;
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
		ZorFree(psState, &apsCopies, ZorArraySize(psState, uNumBlocks, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	}
	ZorFree(psState, &abMarked, ZorArraySize(psState, uNumBlocks * 2U, 1U));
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
	// Dominators and the graph are rebuilt only after a reroute changed
	// the graph: a predecessor that stays as it is costs a scan of the
	// exit's predecessors, not a rebuild.
	RETURN_CDG sCdg = {};
	ZEL_BOOL bForwardStale = ZEL_TRUE;
	ZEL_BOOL bRerouted = ZEL_FALSE;
	for (;;) {
		if (psCfg->psExit->uNumPreds == 0) {
			break;
		}
		if (psCfg->uNumBlocks > uVisitedSize) {
			const ZEL_UINT32 uNew = psCfg->uNumBlocks > uVisitedSize * 2U ? psCfg->uNumBlocks : uVisitedSize * 2U;
			abVisited = static_cast<ZEL_UINT8 *>(ZorRealloc(psState, abVisited, ZorArraySize(psState, uVisitedSize, 1U),
			                                                ZorArraySize(psState, uNew, 1U)));
			std::memset(abVisited + uVisitedSize, 0, uNew - uVisitedSize);
			uVisitedSize = uNew;
		}
		if (sCdg.auParents == nullptr) {
			// Most reroutes start at the predecessor itself and never ask
			// about dominance: dominators wait until a walk needs them.
			CalcDominatorTree(psState, psCfg, ZEL_FALSE);
			psCfg->bDominatorsChanged = ZEL_FALSE;
			bForwardStale = ZEL_TRUE;
			CalcReturnCdg(psState, psCfg, &sCdg);
		}
		CODEBLOCK *psPred = ChooseReturnPred(psState, psCfg, &sCdg, abVisited);
		if (psPred == nullptr) {
			break;
		}
		// The predecessor's parents in block and successor order. Their
		// branches lead into its post-dominator subtree, and the subtrees of
		// the exit's predecessors are disjoint: one look at each block per
		// graph, however many predecessors stay as they are.
		const CODEBLOCK_TREE_NODE *psPredNode = &psPred->sPostDomNode;
		ZOR_ASSERT(psPredNode->uPreNum != 0 && psPredNode->uLastNum <= sCdg.uNumBlocks);
		ZEL_UINT32 uNumCands = 0;
		for (ZEL_UINT32 uNum = psPredNode->uPreNum; uNum <= psPredNode->uLastNum; uNum++) {
			ZOR_ASSERT(sCdg.apsByPreNum[uNum] != nullptr);
			uNumCands += sCdg.apsByPreNum[uNum]->uNumPreds;
		}
		ZEL_UINT32 *auCands = ZorAllocArray<ZEL_UINT32>(psState, uNumCands + 1U);
		ZEL_UINT32 uCands = 0;
		for (ZEL_UINT32 uNum = psPredNode->uPreNum; uNum <= psPredNode->uLastNum; uNum++) {
			const CODEBLOCK *psSucc = sCdg.apsByPreNum[uNum];
			for (ZEL_UINT32 uEdge = 0; uEdge < psSucc->uNumPreds; uEdge++) {
				const CODEBLOCK *psBranch = psSucc->asPreds[uEdge].psDest;
				if (psBranch == psPred || !PostDominates(psState, psBranch, psPred)) {
					auCands[uCands++] = psBranch->uIdx;
				}
			}
		}
		std::sort(auCands, auCands + uCands);
		uCands = static_cast<ZEL_UINT32>(std::unique(auCands, auCands + uCands) - auCands);
		ZEL_BOOL bChanged = ZEL_FALSE;
		for (ZEL_UINT32 uCand = 0; uCand < uCands && !bChanged; uCand++) {
			CODEBLOCK *psBranch = psCfg->apsAllBlocks[auCands[uCand]];
			for (ZEL_UINT32 uSucc = 0; uSucc < psBranch->uNumSuccs; uSucc++) {
				if (RegionCovers(psState, psBranch, uSucc, psPred) &&
				    RerouteExitEdge(psState, psCfg, psPred, &sCdg, psBranch, uSucc, &uCopies, psSizeMap,
				                    &bForwardStale)) {
					bChanged = ZEL_TRUE;
					break;
				}
			}
		}
		ZorFree(psState, &auCands, ZorArraySize(psState, uNumCands + 1U, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
		abVisited[psPred->uIdx] = 1;
		if (bChanged) {
			FreeReturnCdg(psState, &sCdg);
			bRerouted = ZEL_TRUE;
		}
	}
	if (bRerouted && bForwardStale) {
		CalcDominatorTree(psState, psCfg, ZEL_TRUE);
	}
	FreeReturnCdg(psState, &sCdg);
	ZorFree(psState, &abVisited, ZorArraySize(psState, uVisitedSize, 1U));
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
