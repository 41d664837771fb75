/*
 * Keeps each reference on two doubly linked lists at once: the list of its owner and the list held
 * by the instruction or block it names. Adding links both, and popping, clearing and releasing a
 * target all end in FreeRef, which undoes both. Either side can therefore go first without leaving
 * a reference behind on the other.
 */
#include "ir/weak_ref.h"

#include "base/pool_alloc.h"
#include "ir/cfg.h"

// The two chains a reference is on share one shape: unlink from a {head, tail} pair.
static void UnlinkFromList(WEAK_REF **ppsHead, WEAK_REF **ppsTail, WEAK_REF *psRef, WEAK_REF_LINK WEAK_REF::*pLink)
{
	// pLink picks which of the two links is edited. A missing neighbour means the reference is at
	// that end, so the head or tail moves instead; removing a sole entry leaves both null.
	WEAK_REF_LINK *psLink = &(psRef->*pLink);
	if (psLink->psPrev != nullptr) {
		(psLink->psPrev->*pLink).psNext = psLink->psNext;
	} else {
		*ppsHead = psLink->psNext;
	}
	if (psLink->psNext != nullptr) {
		(psLink->psNext->*pLink).psPrev = psLink->psPrev;
	} else {
		*ppsTail = psLink->psPrev;
	}
	psLink->psPrev = nullptr;
	psLink->psNext = nullptr;
}

static void AppendToList(WEAK_REF **ppsHead, WEAK_REF **ppsTail, WEAK_REF *psRef, WEAK_REF_LINK WEAK_REF::*pLink)
{
	WEAK_REF_LINK *psLink = &(psRef->*pLink);
	psLink->psPrev = *ppsTail;
	psLink->psNext = nullptr;
	if (*ppsTail != nullptr) {
		((*ppsTail)->*pLink).psNext = psRef;
	} else {
		*ppsHead = psRef;
	}
	*ppsTail = psRef;
}

static void PrependToList(WEAK_REF **ppsHead, WEAK_REF **ppsTail, WEAK_REF *psRef, WEAK_REF_LINK WEAK_REF::*pLink)
{
	WEAK_REF_LINK *psLink = &(psRef->*pLink);
	psLink->psPrev = nullptr;
	psLink->psNext = *ppsHead;
	if (*ppsHead != nullptr) {
		((*ppsHead)->*pLink).psPrev = psRef;
	} else {
		*ppsTail = psRef;
	}
	*ppsHead = psRef;
}

// The type tag decides the cast of the untyped target pointer, so the tag and the pointer must be
// set before this is called.
static WEAK_REF_TARGET_LIST *TargetRefs(WEAK_REF *psRef)
{
	if (psRef->eType == WEAK_REF_TYPE_INST) {
		return &static_cast<INST *>(psRef->psTarget)->sWeakRefsToInst;
	}
	return &static_cast<CODEBLOCK *>(psRef->psTarget)->sRefList;
}

static void AddRef(ZOR_STATE *psState, WEAK_REF_LIST *psList, WEAK_REF_TYPE eType, void *pvTarget,
                   ZEL_BOOL bAtHead = ZEL_FALSE)
{
	WEAK_REF *psRef = ZorAllocType<WEAK_REF>(psState);
	psRef->eType = eType;
	psRef->psTarget = pvTarget;
	psRef->psOwnerList = psList;
	// The position matters for the owner's list alone; the target's list is always appended to.
	// Adding a target twice makes two separate references.
	if (bAtHead) {
		PrependToList(&psList->psHead, &psList->psTail, psRef, &WEAK_REF::sListLink);
	} else {
		AppendToList(&psList->psHead, &psList->psTail, psRef, &WEAK_REF::sListLink);
	}
	WEAK_REF_TARGET_LIST *psTargetRefs = TargetRefs(psRef);
	AppendToList(&psTargetRefs->psHead, &psTargetRefs->psTail, psRef, &WEAK_REF::sTargetLink);
}

void WeakRefListAddInst(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST *psInst)
{
	AddRef(psState, psList, WEAK_REF_TYPE_INST, psInst);
}

void WeakRefListPushInst(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST *psInst)
{
	AddRef(psState, psList, WEAK_REF_TYPE_INST, psInst, ZEL_TRUE);
}

void WeakRefListAddBlock(ZOR_STATE *psState, WEAK_REF_LIST *psList, CODEBLOCK *psBlock)
{
	AddRef(psState, psList, WEAK_REF_TYPE_BLOCK, psBlock);
}

// Both unlinks must come before the free, as neighbours on either list may still point to this
// reference.
static void FreeRef(ZOR_STATE *psState, WEAK_REF *psRef)
{
	WEAK_REF_TARGET_LIST *psTargetRefs = TargetRefs(psRef);
	UnlinkFromList(&psTargetRefs->psHead, &psTargetRefs->psTail, psRef, &WEAK_REF::sTargetLink);
	WEAK_REF_LIST *psOwner = psRef->psOwnerList;
	UnlinkFromList(&psOwner->psHead, &psOwner->psTail, psRef, &WEAK_REF::sListLink);
	ZorFree(psState, &psRef, sizeof(WEAK_REF));
}

// On an empty list the outputs are left untouched. Otherwise exactly one of them receives the
// target and the other is null.
ZEL_BOOL WeakRefListPop(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST **ppsInst, CODEBLOCK **ppsBlock)
{
	WEAK_REF *psHead = psList->psHead;
	if (psHead == nullptr) {
		return ZEL_FALSE;
	}
	*ppsInst = nullptr;
	*ppsBlock = nullptr;
	if (psHead->eType == WEAK_REF_TYPE_INST) {
		*ppsInst = static_cast<INST *>(psHead->psTarget);
	} else {
		ZOR_ASSERT(psHead->eType == WEAK_REF_TYPE_BLOCK);
		*ppsBlock = static_cast<CODEBLOCK *>(psHead->psTarget);
	}
	// The target has been copied out by now; only the reference is freed, not the instruction or
	// block.
	FreeRef(psState, psHead);
	return ZEL_TRUE;
}

void WeakRefListClear(ZOR_STATE *psState, WEAK_REF_LIST *psList)
{
	// FreeRef advances the head, so it is read afresh each round.
	while (psList->psHead != nullptr) {
		FreeRef(psState, psList->psHead);
	}
}

// Must run while the target's memory is still valid, because FreeRef updates the list head inside
// the target. That same update is what ends the loop.
void WeakRefsReleaseTarget(ZOR_STATE *psState, WEAK_REF_TARGET_LIST *psTargetRefs)
{
	while (psTargetRefs->psHead != nullptr) {
		FreeRef(psState, psTargetRefs->psHead);
	}
}
