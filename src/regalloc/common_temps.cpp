#include "regalloc/common_temps.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_utils.h"
#include "data/stack.h"
#include "cfg/walk.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "regalloc/regalloc_state.h"

void SetNumCommonTemporaries(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	psState->uNumCommonTemporaryRegisters = uCount;
	psState->sHWRegs.uNumCommonTemporaryRegisters = uCount;
}

// A chain waiting for its slots: its head and the slot count its head must
// start below.
typedef struct PENDING_CHAIN_TAG {
	ZEL_UINT32 uHead;
	ZEL_UINT32 uStartBound;
} PENDING_CHAIN;

typedef struct COMMON_TEMPS_TAG {
	PROGRAM_LIVENESS *psLiveness;
	CODEBLOCK *psPhasBlock;
	CODEBLOCK *psSampleRateEntry;
	// The hardware temporaries the caller allows; one slot each.
	ZEL_UINT32 uNumSlots;
	ZEL_UINT32 *auHwTempToVReg;
	// Temporaries below uNumHandled already visited as part of a chain.
	ZEL_UINT32 *auHandled;
	ZEL_UINT32 uNumHandled;
	// Slots the chains visited so far need: past uNumSlots nothing can fit.
	ZEL_UINT32 uSlotsClaimed;
	ZOR_STACK *psPending;
} COMMON_TEMPS;

static ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	ARG sArg = {};
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
	return sArg;
}

static void FreeWorkingData(ZOR_STATE *psState, COMMON_TEMPS *psCtx)
{
	ZorFreeArray(psState, &psCtx->auHwTempToVReg, psCtx->uNumSlots);
	if (psCtx->auHandled != nullptr) {
		ZorFree(psState, &psCtx->auHandled, ZorBitArraySize(psCtx->uNumHandled));
	}
	if (psCtx->psPending != nullptr) {
		ZorStackDelete(psState, psCtx->psPending);
		psCtx->psPending = nullptr;
	}
}

// A chain is its group's members from the head, or a temporary without a
// group alone (psHead NULL).
static REGISTER_GROUP *ChainHead(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
	while (psNode != nullptr && psNode->psPrev != nullptr) {
		psNode = psNode->psPrev;
	}
	return psNode;
}

static ZEL_UINT32 ChainLength(const REGISTER_GROUP *psHead)
{
	ZEL_UINT32 uLength = 0;
	for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
		uLength++;
	}
	return psHead != nullptr ? uLength : 1U;
}

// The temporary of the member psNode stands for (the chain's only one without a group).
static ZEL_UINT32 ChainMember(const REGISTER_GROUP *psNode, ZEL_UINT32 uHead)
{
	return psNode != nullptr ? psNode->uRegister : uHead;
}

static const REGISTER_GROUP *NextNode(const REGISTER_GROUP *psNode)
{
	return psNode != nullptr ? psNode->psNext : nullptr;
}

static ZEL_BOOL RefInSampleRate(const USEDEF *psRef)
{
	const FUNC *psFunc = UseDefGetOwnerFunc(psRef);
	return psFunc != nullptr && psFunc->eProgram == PROGRAM_MAIN_SAMPLERATE ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsFixedRegRef(const USEDEF *psRef)
{
	return UseDefGetContainerType(psRef->eType) == USEDEF_CONTAINER_TYPE_FIXEDREG ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL DefinedInSampleRate(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psRef->eType) && !IsFixedRegRef(psRef) && RefInSampleRate(psRef)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// The slot count below which the chain's head must start so that every
// member's sample-rate reads can encode the common temporary it gets; 0 when
// some read cannot take a hardware temporary at all.
static ZEL_UINT32 SampleRateStartBound(ZOR_STATE *psState, const REGISTER_GROUP *psHead, ZEL_UINT32 uHead)
{
	ZEL_UINT32 uBound = COMMON_TEMPS_START_BOUND;
	const ZEL_UINT32 uLength = ChainLength(psHead);
	const REGISTER_GROUP *psNode = psHead;
	for (ZEL_UINT32 uMember = 0; uMember < uLength; uMember++, psNode = NextNode(psNode)) {
		ZEL_UINT32 uMemberBound = COMMON_TEMPS_START_BOUND;
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, ChainMember(psNode, uHead));
		if (psChain != nullptr) {
			TREE_ITERATOR sIter;
			for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
				const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
				if (psRef->eType != USE_TYPE_SRC || !RefInSampleRate(psRef)) {
					continue;
				}
				ZEL_UINT32 uMax = ZOR_UNDEF;
				if (!CanUseSrcWithLimit(psState, psRef->u.psInst, psRef->uLocation, ZOR_REGTYPE_HWTEMP,
				                        ANY_REG_NUMBER, &uMax)) {
					return 0;
				}
				if (uMax != ZOR_UNDEF && uMax + 1U < uMemberBound) {
					uMemberBound = uMax + 1U;
				}
			}
		}
		if (uMember >= uMemberBound) {
			return 0;
		}
		if (uMemberBound - uMember < uBound) {
			uBound = uMemberBound - uMember;
		}
	}
	return uBound;
}

/* Live-range split at the phase boundary. */

typedef struct REPLACE_IN_SAMPLE_RATE_TAG {
	PROGRAM_LIVENESS *psLiveness;
	const CODEBLOCK *psSampleRateEntry;
	ARG sFrom;
	ARG sTo;
} REPLACE_IN_SAMPLE_RATE;

// The sample-rate entry still reads the old temporary (the copy does).
static void ReplaceInSampleRateBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	REPLACE_IN_SAMPLE_RATE *psCtx = static_cast<REPLACE_IN_SAMPLE_RATE *>(pvContext);
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psCtx->psLiveness, psBlock, ZEL_FALSE);
	if (psInfo == nullptr) {
		return;
	}
	ReplaceRegInSet(psState, psCtx->psLiveness, &psInfo->sLiveOut, &psCtx->sFrom, &psCtx->sTo);
	if (psBlock != psCtx->psSampleRateEntry) {
		ReplaceRegInSet(psState, psCtx->psLiveness, &psInfo->sLiveIn, &psCtx->sFrom, &psCtx->sTo);
	}
}

// An output fixed register is read at the end of the sample-rate phase: its
// binding goes with the sample-rate copy.
static void MoveOutputBinding(ZOR_STATE *psState, USEDEF *psRef, REGISTER_GROUP *psFromNode, REGISTER_GROUP *psToNode,
                              const ARG *psTo)
{
	FIXED_REG *psFixedReg = psRef->u.psFixedReg;
	if (psFromNode == nullptr) {
		// Without register groups nothing is bound: the reference alone moves.
		UseDefReplaceUse(psState, psRef, psTo);
		return;
	}
	ZOR_ASSERT(psToNode != nullptr && psToNode->psFixedReg == nullptr && psToNode->uFixedRegOffset == ZOR_UNDEF);
	ZOR_ASSERT(psFromNode->psFixedReg == psFixedReg && psFromNode->uFixedRegOffset == psRef->uLocation);
	psToNode->psFixedReg = psFixedReg;
	psToNode->uFixedRegOffset = psFromNode->uFixedRegOffset;
	psFromNode->psFixedReg = nullptr;
	psFromNode->uFixedRegOffset = ZOR_UNDEF;
	UseDefReplaceUse(psState, psRef, psTo);
}

// The sample-rate phase cannot use the chain's common temporaries in place
// (it redefines them, or a read cannot encode them): its references move to
// new temporaries, copied from the common ones at the start of the phase.
static void SplitAtPhaseBoundary(ZOR_STATE *psState, COMMON_TEMPS *psCtx, REGISTER_GROUP *psHead, ZEL_UINT32 uHead)
{
	REGISTER_LIVESET *psAcross = DceGetBlockLiveSet(psState, psCtx->psLiveness, psCtx->psPhasBlock, ZEL_TRUE);
	REGISTER_GROUP *psPrevNew = nullptr;
	const ZEL_UINT32 uLength = ChainLength(psHead);
	REGISTER_GROUP *psNode = psHead;
	for (ZEL_UINT32 uMember = 0; uMember < uLength; uMember++, psNode = psNode != nullptr ? psNode->psNext : nullptr) {
		const ZEL_UINT32 uTemp = ChainMember(psNode, uHead);
		const ARG sOld = TempArg(psState, uTemp);
		const ARG sNew = MakeNewTempArg(psState);
		REGISTER_GROUP *psNewNode = psNode != nullptr ? GetOrCreateRegisterGroup(psState, sNew.uNumber) : nullptr;
		ZEL_BOOL bDefMoved = ZEL_FALSE;
		TREE_ITERATOR sIter;
		for (UseDefGetUseIterator(psState, &sOld, &sIter); sIter.psCurrent != nullptr;) {
			USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
			TreeMapNext(&sIter);
			if (IsFixedRegRef(psRef)) {
				const FIXED_REG *psFixedReg = psRef->u.psFixedReg;
				ZOR_ASSERT(psFixedReg->eProgram == PROGRAM_MAIN);
				if (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT) {
					MoveOutputBinding(psState, psRef, psNode, psNewNode, &sNew);
				} else {
					ZOR_ASSERT(psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT);
				}
			} else if (RefInSampleRate(psRef)) {
				bDefMoved = UseDefIsDef(psRef->eType) ? ZEL_TRUE : bDefMoved;
				UseDefReplaceUse(psState, psRef, &sNew);
			}
		}
		const ZEL_BOOL bLiveAcross = LiveSet_CheckArgument(psState, psAcross, &sOld);
		if ((bLiveAcross || bDefMoved) && psNewNode != nullptr) {
			if (psPrevNew != nullptr) {
				const ZEL_BOOL bLinked = AddRegisterGroupLink(psState, psPrevNew->uRegister, psPrevNew, sNew.uNumber,
				                                              psNewNode, ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
				ZOR_ASSERT(bLinked);
			}
			psPrevNew = psNewNode;
		}
		REPLACE_IN_SAMPLE_RATE sReplace = {psCtx->psLiveness, psCtx->psSampleRateEntry, sOld, sNew};
		DoOnProgramFuncs(psState, nullptr, ReplaceInSampleRateBlock, &sReplace, PROGRAM_MAIN_SAMPLERATE);
		if (bLiveAcross) {
			CODEBLOCK *psEntry = psCtx->psSampleRateEntry;
			INST *psFirst = GetFirstInst(psEntry);
			EmitInst1Src(psState, psEntry, psFirst, psFirst, IMOV, &sNew, &sOld);
		}
	}
}

/* Visiting the temporaries live across. */

typedef enum VISIT_RESULT_TAG : ZEL_UINT32 {
	VISIT_PLACEABLE = 0,
	VISIT_GIVE_UP = 1,
} VISIT_RESULT;

static void MarkHandled(ZOR_STATE *psState, COMMON_TEMPS *psCtx, ZEL_UINT32 uTemp)
{
	ZOR_ASSERT(uTemp < psCtx->uNumHandled);
	SetBit(psCtx->auHandled, uTemp, ZEL_TRUE);
}

// Marks the chain's members handled and puts those bound to hardware
// temporaries in their slots; FALSE when a binding lies past the slots the
// caller allows.
static ZEL_BOOL MarkChainHandled(ZOR_STATE *psState, COMMON_TEMPS *psCtx, const REGISTER_GROUP *psHead,
                                 ZEL_UINT32 uHead)
{
	if (psHead == nullptr) {
		MarkHandled(psState, psCtx, uHead);
		psCtx->uSlotsClaimed++;
		return ZEL_TRUE;
	}
	const ZEL_BOOL bHeadBound = psHead->psFixedReg != nullptr ? ZEL_TRUE : ZEL_FALSE;
	for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
		MarkHandled(psState, psCtx, psNode->uRegister);
		const FIXED_REG *psFixedReg = psNode->psFixedReg;
		if (psFixedReg != nullptr && psFixedReg->sPReg.uType == ZOR_REGTYPE_HWTEMP) {
			const ZEL_UINT64 uSlot = static_cast<ZEL_UINT64>(psFixedReg->sPReg.uNumber) + psNode->uFixedRegOffset;
			if (uSlot >= psCtx->uNumSlots) {
				return ZEL_FALSE;
			}
			ZOR_ASSERT_TEXT(psCtx->auHwTempToVReg[uSlot] == ZOR_UNDEF, "a common temporary taken twice");
			psCtx->auHwTempToVReg[uSlot] = psNode->uRegister;
			psCtx->uSlotsClaimed++;
		} else if (!bHeadBound) {
			psCtx->uSlotsClaimed++;
		}
	}
	return ZEL_TRUE;
}

static VISIT_RESULT VisitLiveAcross(ZOR_STATE *psState, COMMON_TEMPS *psCtx, ZEL_UINT32 uTemp)
{
	REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
	if (GetBit(psCtx->auHandled, uTemp) ||
	    (psGroup != nullptr && psGroup->psFixedReg != nullptr && psGroup->psFixedReg->sPReg.uType != ZOR_REGTYPE_HWTEMP)) {
		return VISIT_PLACEABLE;
	}
	if (psGroup != nullptr) {
		RegAlloc_DropWeakGroupLink(psState, psGroup);
	}
	REGISTER_GROUP *psHead = ChainHead(psState, uTemp);
	const ZEL_UINT32 uHead = psHead != nullptr ? psHead->uRegister : uTemp;

	ZEL_UINT32 uBound = COMMON_TEMPS_START_BOUND;
	ZEL_BOOL bSampleRateDef = ZEL_FALSE;
	const ZEL_UINT32 uArray = GetTempVecArrayIndex(psState, uTemp);
	if (uArray != ZOR_UNDEF) {
		ZOR_ASSERT_TEXT(psGroup != nullptr, "a vector-array temporary without a register group");
		// The sample-rate phase would overwrite the array every pixel-rate value shares.
		if (DefinedInSampleRate(psState, ZOR_REGTYPE_REGARRAY, uArray)) {
			return VISIT_GIVE_UP;
		}
	} else {
		const REGISTER_GROUP *psNode = psHead;
		const ZEL_UINT32 uLength = ChainLength(psHead);
		for (ZEL_UINT32 uMember = 0; uMember < uLength && !bSampleRateDef; uMember++) {
			bSampleRateDef = DefinedInSampleRate(psState, ZOR_REGTYPE_TEMP, ChainMember(psNode, uHead));
			psNode = NextNode(psNode);
		}
		uBound = SampleRateStartBound(psState, psHead, uHead);
	}
	if (!MarkChainHandled(psState, psCtx, psHead, uHead) || psCtx->uSlotsClaimed > psCtx->uNumSlots) {
		return VISIT_GIVE_UP;
	}
	if (uBound == 0 || bSampleRateDef) {
		SplitAtPhaseBoundary(psState, psCtx, psHead, uHead);
		uBound = COMMON_TEMPS_START_BOUND;
	}
	const PENDING_CHAIN sPending = {uHead, uBound};
	ZorStackPush(psState, psCtx->psPending, &sPending);
	return VISIT_PLACEABLE;
}

/* Placement. */

// First fit of each pending chain, last visited first; FALSE when one does
// not fit below its bound.
static ZEL_BOOL PlacePendingChains(ZOR_STATE *psState, COMMON_TEMPS *psCtx)
{
	while (!ZorStackEmpty(psCtx->psPending)) {
		const PENDING_CHAIN sChain = *static_cast<const PENDING_CHAIN *>(ZorStackTop(psCtx->psPending));
		ZorStackPop(psState, psCtx->psPending);
		const REGISTER_GROUP *psHead = FindRegisterGroup(psState, sChain.uHead);
		if (psHead != nullptr && psHead->psFixedReg != nullptr) {
			continue;
		}
		// A member bound elsewhere cannot follow the head into free slots.
		for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
			if (psNode->psFixedReg != nullptr) {
				return ZEL_FALSE;
			}
		}
		const ZEL_UINT32 uLength = ChainLength(psHead);
		const ZEL_UINT32 uEnd = sChain.uStartBound < psCtx->uNumSlots ? sChain.uStartBound : psCtx->uNumSlots;
		if (uEnd < uLength) {
			return ZEL_FALSE;
		}
		ZEL_UINT32 uStart = 0;
		ZEL_BOOL bFits = ZEL_FALSE;
		while (!bFits && uStart + uLength <= uEnd) {
			bFits = ZEL_TRUE;
			for (ZEL_UINT32 uMember = 0; uMember < uLength; uMember++) {
				if (psCtx->auHwTempToVReg[uStart + uMember] != ZOR_UNDEF) {
					uStart += uMember + 1U;
					bFits = ZEL_FALSE;
					break;
				}
			}
		}
		if (!bFits) {
			return ZEL_FALSE;
		}
		const REGISTER_GROUP *psNode = psHead;
		for (ZEL_UINT32 uMember = 0; uMember < uLength; uMember++, psNode = NextNode(psNode)) {
			psCtx->auHwTempToVReg[uStart + uMember] = ChainMember(psNode, sChain.uHead);
		}
	}
	return ZEL_TRUE;
}

// The sample-rate input fixed register: slot k holds the temporary placed
// there, or a fresh one that nothing uses.
static void BindCommonTemporaries(ZOR_STATE *psState, const COMMON_TEMPS *psCtx, ZEL_UINT32 uCount)
{
	FIXED_REG *psFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_SAMPLE_RATE_INPUT,
	                                       ZOR_REGTYPE_HWTEMP, 0, uCount);
	psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
	for (ZEL_UINT32 uSlot = 0; uSlot < uCount; uSlot++) {
		ZEL_UINT32 uTemp = psCtx->auHwTempToVReg[uSlot];
		if (uTemp == ZOR_UNDEF) {
			uTemp = GetNextTempRegister(psState);
		} else {
			REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, uTemp);
			if (psNode->psFixedReg != nullptr) {
				// Bound to hardware temporaries already (the link-in registers): kept.
				ZOR_ASSERT(psNode->psFixedReg->sPReg.uType == ZOR_REGTYPE_HWTEMP &&
				           static_cast<ZEL_UINT64>(psNode->psFixedReg->sPReg.uNumber) + psNode->uFixedRegOffset == uSlot);
			} else {
				psNode->psFixedReg = psFixedReg;
				psNode->uFixedRegOffset = uSlot;
			}
		}
		psFixedReg->auVRegNum[uSlot] = uTemp;
		UseDefSetFixedRegUse(psState, psFixedReg, uSlot);
	}
}

static ZEL_BOOL PlaceAll(ZOR_STATE *psState, COMMON_TEMPS *psCtx)
{
	REGISTER_LIVESET *psAcross = DceGetBlockLiveSet(psState, psCtx->psLiveness, psCtx->psPhasBlock, ZEL_TRUE);
	BVT_ITERATOR sIter;
	for (LiveSet_IterInitForType(psState, psAcross, ZOR_REGTYPE_TEMP, &sIter); BitVectorTree_IterContinue(&sIter);
	     BitVectorTree_IterNext(&sIter)) {
		const ZEL_UINT32 uTemp = BitVectorTree_IterCurrent(&sIter);
		ZOR_ASSERT(uTemp < psCtx->uNumHandled);
		if (VisitLiveAcross(psState, psCtx, uTemp) == VISIT_GIVE_UP) {
			return ZEL_FALSE;
		}
	}
	if (!PlacePendingChains(psState, psCtx)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uCount = psCtx->uNumSlots;
	while (uCount > 0 && psCtx->auHwTempToVReg[uCount - 1U] == ZOR_UNDEF) {
		uCount--;
	}
	// Both phases' budgets count the common temporaries in whole groups of
	// four. One phase is better than a sample-rate phase left without a
	// temporary of its own, which could not be allocated at all.
	const ZEL_UINT32 uRounded = (uCount + 3U) & ~3U;
	const ZEL_UINT32 uSamples = psState->psSAOffsets->uSampleCount;
	if (uRounded > psCtx->uNumSlots || (uSamples != 0 && (psCtx->uNumSlots - uRounded) / uSamples == 0)) {
		return ZEL_FALSE;
	}
	BindCommonTemporaries(psState, psCtx, uCount);
	ZOR_ASSERT_TEXT(psState->uNumCommonTemporaryRegisters == 0 && psState->sHWRegs.uNumCommonTemporaryRegisters == 0,
	                "common temporaries already set");
	SetNumCommonTemporaries(psState, uRounded);
	return ZEL_TRUE;
}

ZEL_BOOL PlaceCommonTemporaries(ZOR_STATE *psState, PROGRAM_LIVENESS **apsLiveness)
{
	FUNC *psPixelRate = psState->psMainFirstFragment;
	FUNC *psSampleRate = psState->psMainLastFragment;
	ZOR_ASSERT(psPixelRate != nullptr && psSampleRate != nullptr && psSampleRate != psPixelRate);
	CODEBLOCK *psPhasBlock = psPixelRate->sCfg.psExit;
	const INST *psPhas = psPhasBlock != nullptr ? GetFirstInst(psPhasBlock) : nullptr;
	ZOR_ASSERT_TEXT(psPhas != nullptr && psPhas->eOpcode == IPHAS, "psPHASInst != NULL");

	COMMON_TEMPS sCtx = {};
	sCtx.psLiveness = apsLiveness[0];
	sCtx.psPhasBlock = psPhasBlock;
	sCtx.psSampleRateEntry = psSampleRate->sCfg.psEntry;
	sCtx.uNumSlots = psState->psSAOffsets->uTempRegisterLimit;
	sCtx.auHwTempToVReg = ZorAllocArray<ZEL_UINT32>(psState, sCtx.uNumSlots);
	for (ZEL_UINT32 uSlot = 0; uSlot < sCtx.uNumSlots; uSlot++) {
		sCtx.auHwTempToVReg[uSlot] = ZOR_UNDEF;
	}
	sCtx.uNumHandled = psState->uNumRegisters;
	sCtx.auHandled = ZorAllocBitArray(psState, sCtx.uNumHandled);
	sCtx.psPending = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(PENDING_CHAIN)));
	const ZEL_BOOL bPlaced = PlaceAll(psState, &sCtx);
	FreeWorkingData(psState, &sCtx);
	if (bPlaced) {
		psState->uFlags2 |= ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED;
		return ZEL_TRUE;
	}
	ZOR_ASSERT(psState->pfnMergeToSinglePhase != nullptr);
	psState->pfnMergeToSinglePhase(psState, ZEL_TRUE);
	return ZEL_FALSE;
}
