/*
 * Edits the operands of IR instructions and keeps the use-def chains in step with them. An operand
 * slot pairs an ARG, which names a register or value, with a USEDEF record that may sit in that
 * register's chain, so the two have to change together. The setters detach the record, rewrite the
 * ARG and then let LinkSlot judge from the new ARG whether to link again. MoveDest, MoveSrc and
 * MovePartialDestToSrc instead hand an existing link to the target's record and leave the source
 * ARG empty. The predicate queries read the predicate slot and its negate flag without changing
 * anything.
 */
#include "ir/operand.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "hw/hw_const.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// psRegister is looked up from the type and number given here. Changing uType or uNumber by hand
// later would leave it describing the former pair.
void InitInstArg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ARG *psArg)
{
	psArg->uType = uType;
	psArg->uNumber = uNumber;
	psArg->psRegister = GetVRegister(psState, uType, uNumber);
	psArg->uArrayOffset = 0;
}

// The lookup takes no offset, so two elements of one array differ only in uArrayOffset.
void InitArrayArg(ZOR_STATE *psState, ZEL_UINT32 uArrayNum, ZEL_UINT32 uArrayOffset, ARG *psArg)
{
	psArg->uType = ZOR_REGTYPE_REGARRAY;
	psArg->uNumber = uArrayNum;
	psArg->psRegister = GetVecArrayRegister(psState, uArrayNum);
	psArg->uArrayOffset = uArrayOffset;
}

// A fixed register is backed either by a run of elements in a register array or by a list of
// separate registers. With uRegArrayOffset 4 and uIdx 2 the array form yields element 6, while the
// list form yields auVRegNum[2].
void InitArgFromFixedReg(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uIdx, ARG *psArg)
{
	ZOR_ASSERT(uIdx < psFixedReg->uConsecutiveRegsCount);
	if (psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
		InitArrayArg(psState, psFixedReg->uRegArrayIdx, psFixedReg->uRegArrayOffset + uIdx, psArg);
	} else {
		InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uIdx], psArg);
	}
}

// uNumber ends up as the constant's index in the first case but as the value itself in the second,
// so readers must look at uType before using it.
void InitHwConstOrImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue, ARG *psArg)
{
	ZEL_UINT32 uConst = FindHardwareConstantInt(psState, uValue);
	if (uConst != ZOR_UNDEF) {
		InitInstArg(psState, ZOR_REGTYPE_HWCONST, uConst, psArg);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, psArg);
	}
}

// Has no immediate fallback: the value must exist as a hardware constant. InitInstArg stores the
// lookup result unchanged, which is why the assert can test uNumber afterwards.
void InitHwConstArg(ZOR_STATE *psState, ZEL_UINT32 uValue, ARG *psArg)
{
	InitInstArg(psState, ZOR_REGTYPE_HWCONST, FindHardwareConstantInt(psState, uValue), psArg);
	ZOR_ASSERT(psArg->uNumber != ZOR_UNDEF);
}

// Links a just-written slot unless the operand is not tracked.
static void LinkSlot(ZOR_STATE *psState, const INST *psInst, const ARG *psArg, USEDEF *psRecord)
{
	if (!SkipUseDefForArg(psState, psInst->psBlock, psArg, nullptr)) {
		UseDefAddUseForArg(psState, psArg, psRecord);
	}
}

// The drop comes first because the record would otherwise stay in the old register's chain while
// the slot already names the new one.
void SetSrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	UseDefDropUse(psState, &psInst->asArgUseDef[uSrcIdx]);
	InitInstArg(psState, uType, uNumber, &psInst->asArg[uSrcIdx]);
	LinkSlot(psState, psInst, &psInst->asArg[uSrcIdx], &psInst->asArgUseDef[uSrcIdx]);
}

void SetSrcFromArg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psArg)
{
	// Writing a slot onto itself changes nothing, so its link stays as it is. The index is tested
	// before the slot's address is formed; an index out of range falls through to the assert in
	// the setter.
	if (uSrcIdx < GetArgumentCount(psInst) && psArg == &psInst->asArg[uSrcIdx]) {
		return;
	}
	// Copy first: psArg may be a slot that the write below changes.
	ARG sArg = *psArg;
	// Each form fills psRegister in its own way, so the copy is dispatched by type. The psRegister
	// held in psArg is not reused; the setter works it out again.
	if (sArg.uType == ZOR_REGTYPE_REGARRAY) {
		SetArraySrc(psState, psInst, uSrcIdx, sArg.uNumber, sArg.uArrayOffset);
	} else if (sArg.uType == ZOR_REGTYPE_WHOLEARRAY) {
		SetWholeArraySrc(psState, psInst, uSrcIdx, sArg.uNumber);
	} else {
		SetSrc(psState, psInst, uSrcIdx, sArg.uType, sArg.uNumber);
	}
}

void SetArraySrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uArrayNum, ZEL_UINT32 uArrayOffset)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	UseDefDropUse(psState, &psInst->asArgUseDef[uSrcIdx]);
	// The ARG has to be complete before LinkSlot runs, since both the tracking test and the link
	// are based on it.
	InitArrayArg(psState, uArrayNum, uArrayOffset, &psInst->asArg[uSrcIdx]);
	LinkSlot(psState, psInst, &psInst->asArg[uSrcIdx], &psInst->asArgUseDef[uSrcIdx]);
}

void SetWholeArraySrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uArrayNum)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	UseDefDropUse(psState, &psInst->asArgUseDef[uSrcIdx]);
	ARG *psSlot = &psInst->asArg[uSrcIdx];
	psSlot->uType = ZOR_REGTYPE_WHOLEARRAY;
	psSlot->uNumber = uArrayNum;
	// A whole-array operand stands for no single element, so it carries no register pointer and a
	// zero offset. Both are written explicitly because the slot still holds the values of its
	// former operand.
	psSlot->psRegister = nullptr;
	psSlot->uArrayOffset = 0;
	LinkSlot(psState, psInst, psSlot, &psInst->asArgUseDef[uSrcIdx]);
}

// Going through SetSrc also removes this use from the chain of the register that was there. The
// argument count does not change.
void SetSrcUnused(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx)
{
	SetSrc(psState, psInst, uSrcIdx, ZOR_REGTYPE_UNUSEDSOURCE, 0);
}

void SetSrcImmediateValue(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uValue)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	ARG sSrc = psInst->asArg[uSrcIdx];
	ZOR_ASSERT(sSrc.uType == ZOR_REGTYPE_IMMEDIATE);
	// Only the value changes and the type stays immediate, so neither the link nor psRegister is
	// touched. On a register operand this shortcut would rename the register without moving its
	// use, hence the assert above.
	psInst->asArg[uSrcIdx].uNumber = uValue;
}

void SetSrcHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitHwConstArg(psState, uValue, &sArg);
	SetSrcFromArg(psState, psInst, uSrcIdx, &sArg);
}

void SetSrcFloatConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_FLOAT fValue)
{
	ZEL_UINT32 uBits;
	// Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, whereas a
	// cast would give 1 and look up a different constant.
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	SetSrcHwConst(psState, psInst, uSrcIdx, uBits);
}

// Destination records are definitions, so they are detached with UseDefDropDef, not UseDefDropUse.
// The old destination, debug data and live flag of the same index are left alone.
void ClearDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	UseDefDropDef(psState, &psInst->asDestUseDef[uDestIdx]);
	InitEmptyArg(&psInst->asDest[uDestIdx]);
}

void SetDestFromArg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg)
{
	ZOR_ASSERT(psInst != NULL);
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	// psArg may point at the very slot that ClearDest is about to empty, so its content is saved
	// first.
	ARG sArg = *psArg;
	ClearDest(psState, psInst, uDestIdx);
	psInst->asDest[uDestIdx] = sArg;
	LinkSlot(psState, psInst, &psInst->asDest[uDestIdx], &psInst->asDestUseDef[uDestIdx]);
}

void SetDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, uType, uNumber, &sArg);
	SetDestFromArg(psState, psInst, uDestIdx, &sArg);
}

void SetArrayDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArrayNum,
                  ZEL_UINT32 uArrayOffset)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	// The old definition must leave its chain before the slot starts to name the array.
	ClearDest(psState, psInst, uDestIdx);
	InitArrayArg(psState, uArrayNum, uArrayOffset, &psInst->asDest[uDestIdx]);
	LinkSlot(psState, psInst, &psInst->asDest[uDestIdx], &psInst->asDestUseDef[uDestIdx]);
}

void SetWholeArrayDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArrayNum)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	ClearDest(psState, psInst, uDestIdx);
	ARG *psSlot = &psInst->asDest[uDestIdx];
	psSlot->uType = ZOR_REGTYPE_WHOLEARRAY;
	psSlot->uNumber = uArrayNum;
	psSlot->psRegister = nullptr;
	psSlot->uArrayOffset = 0;
	LinkSlot(psState, psInst, psSlot, &psInst->asDestUseDef[uDestIdx]);
}

void SetDestUnused(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx)
{
	ClearDest(psState, psInst, uDestIdx);
	// Set after ClearDest, which resets the whole slot. No link is made, as an unused destination
	// defines nothing.
	psInst->asDest[uDestIdx].uType = ZOR_REGTYPE_UNUSEDDEST;
}

static void FreeOldDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx)
{
	if (psInst->apsOldDestUseDef[uDestIdx] != nullptr) {
		// The record must leave its chain before it is freed, or the chain would keep a node in
		// released memory.
		UseDefDropUse(psState, psInst->apsOldDestUseDef[uDestIdx]);
		ZorFree(psState, &psInst->apsOldDestUseDef[uDestIdx], sizeof(USEDEF));
	}
	if (psInst->apsOldDest[uDestIdx] != nullptr) {
		ZorFree(psState, &psInst->apsOldDest[uDestIdx], sizeof(ARG));
	}
}

// Replaces the old destination of one slot; a null psArg just removes it. The ARG and its record
// are allocated together, and FreeOldDest releases them.
void SetPartialDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg)
{
	ZOR_ASSERT(psInst != NULL && uDestIdx < psInst->uDestCount);
	// Copy first: psArg may be the old destination being replaced.
	ARG sArg;
	if (psArg != nullptr) {
		sArg = *psArg;
	}
	FreeOldDest(psState, psInst, uDestIdx);
	if (psArg == nullptr) {
		return;
	}
	ARG *psOldDest = ZorAllocType<ARG>(psState);
	*psOldDest = sArg;
	USEDEF *psRecord = ZorAllocType<USEDEF>(psState);
	// The record needs its owner, kind and index before it is linked, because chain walkers such
	// as DestUsedUnderOtherPredicate read them from the record alone.
	UseDefInitRecord(psRecord, psInst, USE_TYPE_OLDDEST, uDestIdx);
	psInst->apsOldDest[uDestIdx] = psOldDest;
	psInst->apsOldDestUseDef[uDestIdx] = psRecord;
	LinkSlot(psState, psInst, psOldDest, psRecord);
}

void SetPartialDestReg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, uType, uNumber, &sArg);
	SetPartialDest(psState, psInst, uDestIdx, &sArg);
}

void SetPredSrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bNegate)
{
	ZOR_ASSERT(psInst != NULL);
	UseDefDropUse(psState, &psInst->sPredSrcUseDef);
	// The negate flag is not touched on this path. That does no harm to the queries here, since
	// GetPredicate ignores the flag when the slot holds no predicate.
	if (uPredNum == ZOR_PREDREG_NONE) {
		InitEmptyArg(&psInst->sPredSrc);
		return;
	}
	ARG *psPred = &psInst->sPredSrc;
	psPred->uType = ZOR_REGTYPE_PREDICATE;
	psPred->uNumber = uPredNum;
	// Predicates get a register pointer only while their use-def information is valid; at other
	// times the number alone identifies them.
	psPred->psRegister = (psState->uFlags2 & ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID)
	                         ? GetVRegister(psState, ZOR_REGTYPE_PREDICATE, uPredNum)
	                         : nullptr;
	psPred->uArrayOffset = 0;
	SetInstFlag(psInst, INST_PRED_NEG, bNegate ? ZEL_TRUE : ZEL_FALSE);
	LinkSlot(psState, psInst, psPred, &psInst->sPredSrcUseDef);
}

void ClearPredicate(ZOR_STATE *psState, INST *psInst)
{
	SetPredSrc(psState, psInst, ZOR_PREDREG_NONE, ZEL_FALSE);
}

void GetPredicate(const INST *psInst, ZEL_UINT32 *puPredNum, ZEL_BOOL *pbNegate)
{
	// Unpredicated instructions report a fixed pair, none and not negated, so a leftover flag
	// cannot make two of them look different.
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		*puPredNum = psInst->sPredSrc.uNumber;
		*pbNegate = GetInstFlag(psInst, INST_PRED_NEG);
	} else {
		*puPredNum = ZOR_PREDREG_NONE;
		*pbNegate = ZEL_FALSE;
	}
}

void CopyPredicate(ZOR_STATE *psState, INST *psInst, const INST *psFromInst)
{
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bNegate;
	// Reads through GetPredicate and writes through SetPredSrc, so the target gets a use link of
	// its own. The source instruction keeps its predicate.
	GetPredicate(psFromInst, &uPredNum, &bNegate);
	SetPredSrc(psState, psInst, uPredNum, bNegate);
}

// Orders by predicate number first and by negation second, so that zero means the same register in
// the same sense, or no predicate on either side.
ZEL_INT32 ComparePredicates(const INST *psInstA, const INST *psInstB)
{
	ZEL_UINT32 uPredA, uPredB;
	ZEL_BOOL bNegA, bNegB;
	GetPredicate(psInstA, &uPredA, &bNegA);
	GetPredicate(psInstB, &uPredB, &bNegB);
	if (uPredA == ZOR_PREDREG_NONE && uPredB == ZOR_PREDREG_NONE) {
		return 0;
	}
	if (uPredA != uPredB) {
		// The unsigned difference is reinterpreted as signed: predicates 2 and 5 give -3, and 5
		// and 2 give 3.
		return static_cast<ZEL_INT32>(uPredA - uPredB);
	}
	if (bNegA != bNegB) {
		return static_cast<ZEL_INT32>(bNegA) - static_cast<ZEL_INT32>(bNegB);
	}
	return 0;
}

ZEL_BOOL EqualPredicates(const INST *psInstA, const INST *psInstB)
{
	return ComparePredicates(psInstA, psInstB) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Tells whether A is known to execute whenever B does. An unpredicated A covers any B; a
// predicated A covers only a B with the identical predicate, so A under p0 does not contain an
// unpredicated B.
ZEL_BOOL PredicateContains(const INST *psInstA, const INST *psInstB)
{
	if (psInstA->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_TRUE;
	}
	return EqualPredicates(psInstA, psInstB);
}

// True for the same predicate register in opposite senses, such as p1 and !p1. It compares the
// operands only and does not look at where the predicate is written.
ZEL_BOOL ComplementaryPredicates(const INST *psInstA, const INST *psInstB)
{
	ZEL_UINT32 uPredA, uPredB;
	ZEL_BOOL bNegA, bNegB;
	GetPredicate(psInstA, &uPredA, &bNegA);
	GetPredicate(psInstB, &uPredB, &bNegB);
	return (uPredA != ZOR_PREDREG_NONE && uPredA == uPredB && bNegA != bNegB) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL NoPredicate(ZOR_STATE *psState, const INST *psInst)
{
	(void)psState;
	return psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
}

// Walks the uses of a destination and returns false only if each one is needed solely under
// psInst's own predicate. Whatever cannot be checked counts as used elsewhere.
ZEL_BOOL DestUsedUnderOtherPredicate(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	const ARG *psDest = &psInst->asDest[uDestIdx];
	if (psDest->uType == ZOR_REGTYPE_UNUSEDDEST) {
		return ZEL_FALSE;
	}
	// Only temporaries are followed through their chain; other register types get the cautious
	// answer.
	if (psDest->uType != ZOR_REGTYPE_TEMP) {
		return ZEL_TRUE;
	}
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psDest->uType, psDest->uNumber);
	if (psChain == nullptr) {
		return ZEL_TRUE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = ZOR_CONTAINING_RECORD(sIter.psCurrent, USEDEF, sNode);
		if (UseDefIsDef(psUse->eType)) {
			if (psUse->eType == DEF_TYPE_INST) {
				// The walk relies on a temporary having one defining instruction, so a definition
				// found in the chain must be psInst itself.
				ZOR_ASSERT(psUse->u.psInst == psInst);
			}
			continue;
		}
		// A use outside an instruction has no predicate to compare with.
		if (!UseDefIsInstUseDef(psUse->eType)) {
			return ZEL_TRUE;
		}
		const INST *psUseInst = psUse->u.psInst;
		if (psUse->eType == USE_TYPE_OLDDEST) {
			// An old destination is read when its instruction's predicate is false, so the test is
			// inverted. If psInst writes r5 under p0 and another instruction under !p0 names r5 as
			// old destination, r5 is needed just when p0 holds, which matches psInst.
			if (!ComplementaryPredicates(psUseInst, psInst)) {
				return ZEL_TRUE;
			}
		} else if (!EqualPredicates(psUseInst, psInst)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Moves a linked record's chain membership to another record.
static void MoveRecordLink(ZOR_STATE *psState, USEDEF *psFrom, USEDEF *psTo)
{
	USEDEF_CHAIN *psChain = psFrom->psUseDefChain;
	if (psChain == nullptr) {
		return;
	}
	// The chain was fetched beforehand because removal may detach psFrom from it.
	UseDefRemoveUse(psState, psChain, psFrom);
	UseDefAddUse(psState, psChain, psTo);
}

// Moves the ARG, its debug data and its definition link. The old destination, live flag and
// predicate stay behind; the wrappers further down deal with those.
void MoveDest(ZOR_STATE *psState, INST *psMoveToInst, ZEL_UINT32 uMoveToIdx, INST *psMoveFromInst,
              ZEL_UINT32 uMoveFromIdx)
{
	if (psMoveToInst == psMoveFromInst && uMoveToIdx == uMoveFromIdx) {
		return;
	}
	ZOR_ASSERT(psMoveToInst != NULL);
	ZOR_ASSERT(uMoveToIdx < psMoveToInst->uDestCount);
	ZOR_ASSERT(psMoveFromInst != NULL);
	ZOR_ASSERT(uMoveFromIdx < psMoveFromInst->uDestCount);

	// The target stops defining its former register before its ARG is overwritten.
	UseDefDropDef(psState, &psMoveToInst->asDestUseDef[uMoveToIdx]);
	psMoveToInst->asDest[uMoveToIdx] = psMoveFromInst->asDest[uMoveFromIdx];
	InitEmptyArg(&psMoveFromInst->asDest[uMoveFromIdx]);

	// Debug data has one owner: the target's own is released before the pointer is replaced, and
	// the source's pointer is nulled after the handover.
	DwarfFreeDestDbgData(psState, psMoveToInst, uMoveToIdx);
	psMoveToInst->apsDestDbgData[uMoveToIdx] = psMoveFromInst->apsDestDbgData[uMoveFromIdx];
	psMoveFromInst->apsDestDbgData[uMoveFromIdx] = nullptr;

	USEDEF *psFromDef = &psMoveFromInst->asDestUseDef[uMoveFromIdx];
	USEDEF *psToDef = &psMoveToInst->asDestUseDef[uMoveToIdx];
	const ARG *psMoved = &psMoveToInst->asDest[uMoveToIdx];
	USEDEF_CHAIN *psChain = psFromDef->psUseDefChain;
	// Tracking is judged for the target's block, which may differ from the one the definition came
	// from.
	if (SkipUseDefForArg(psState, psMoveToInst->psBlock, psMoved, nullptr)) {
		// The target is not tracked: the definition leaves the chain.
		if (psChain != nullptr) {
			UseDefRemoveUse(psState, psChain, psFromDef);
		}
		return;
	}
	if (psChain != nullptr) {
		if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) && IsTempOrPredRegType(psMoved->uType)) {
			// In SSA form a temporary or predicate has a single definition, so the record being
			// moved must be the one the chain names.
			ZOR_ASSERT(psFromDef == psChain->psDef);
		}
		// Removing before adding keeps the chain from holding two definitions at once.
		UseDefRemoveUse(psState, psChain, psFromDef);
		UseDefAddUse(psState, psChain, psToDef);
	} else {
		// The source was not linked, perhaps because it was untracked where it stood, so the chain
		// is found from the ARG instead.
		UseDefAddUseForArg(psState, psMoved, psToDef);
	}
}

void MoveSrc(ZOR_STATE *psState, INST *psMoveToInst, ZEL_UINT32 uMoveToIdx, INST *psMoveFromInst,
             ZEL_UINT32 uMoveFromIdx)
{
	if (psMoveToInst == psMoveFromInst && uMoveToIdx == uMoveFromIdx) {
		return;
	}
	ZOR_ASSERT(psMoveToInst != NULL);
	ZOR_ASSERT(uMoveToIdx < GetArgumentCount(psMoveToInst));
	ZOR_ASSERT(psMoveFromInst != NULL);
	ZOR_ASSERT(uMoveFromIdx < GetArgumentCount(psMoveFromInst));

	// The target's former use goes first, while its record still belongs to the old register.
	UseDefDropUse(psState, &psMoveToInst->asArgUseDef[uMoveToIdx]);
	psMoveToInst->asArg[uMoveToIdx] = psMoveFromInst->asArg[uMoveFromIdx];
	InitEmptyArg(&psMoveFromInst->asArg[uMoveFromIdx]);

	USEDEF *psFromUse = &psMoveFromInst->asArgUseDef[uMoveFromIdx];
	USEDEF *psToUse = &psMoveToInst->asArgUseDef[uMoveToIdx];
	if (SkipUseDefForArg(psState, psMoveToInst->psBlock, &psMoveToInst->asArg[uMoveToIdx], nullptr)) {
		// The operand is not tracked at its new place, so the source's use is dropped instead of
		// handed over.
		UseDefDropUse(psState, psFromUse);
		return;
	}
	if (psFromUse->psUseDefChain != nullptr) {
		MoveRecordLink(psState, psFromUse, psToUse);
	} else {
		UseDefAddUseForArg(psState, &psMoveToInst->asArg[uMoveToIdx], psToUse);
	}
}

void CopySrc(ZOR_STATE *psState, INST *psCopyToInst, ZEL_UINT32 uCopyToIdx, const INST *psCopyFromInst,
             ZEL_UINT32 uCopyFromIdx)
{
	ZOR_ASSERT(uCopyToIdx < GetArgumentCount(psCopyToInst));
	ZOR_ASSERT(uCopyFromIdx < GetArgumentCount(psCopyFromInst));
	ARG sArg = psCopyFromInst->asArg[uCopyFromIdx];
	// The ARG was saved above, so copying a slot onto itself just unlinks and relinks it. The
	// source's link is untouched and the register gains a further use.
	UseDefDropUse(psState, &psCopyToInst->asArgUseDef[uCopyToIdx]);
	psCopyToInst->asArg[uCopyToIdx] = sArg;
	LinkSlot(psState, psCopyToInst, &psCopyToInst->asArg[uCopyToIdx], &psCopyToInst->asArgUseDef[uCopyToIdx]);
}

void MovePartialDestToSrc(ZOR_STATE *psState, INST *psMoveToInst, ZEL_UINT32 uMoveToIdx, INST *psMoveFromInst,
                          ZEL_UINT32 uMoveFromIdx)
{
	ZOR_ASSERT(uMoveToIdx < GetArgumentCount(psMoveToInst));
	ZOR_ASSERT(uMoveFromIdx < psMoveFromInst->uDestCount);
	ARG *psMoveFrom = psMoveFromInst->apsOldDest[uMoveFromIdx];
	ZOR_ASSERT(psMoveFrom != NULL);
	USEDEF *psToUse = &psMoveToInst->asArgUseDef[uMoveToIdx];
	// Nothing is dropped from the target here, so its record must already be out of any chain;
	// otherwise it would be linked twice.
	ZOR_ASSERT(psToUse->psUseDefChain == NULL);

	psMoveToInst->asArg[uMoveToIdx] = *psMoveFrom;
	// Empties the old destination but does not free it: the ARG and its record stay allocated on
	// the source instruction.
	InitEmptyArg(psMoveFrom);

	USEDEF *psFromUse = psMoveFromInst->apsOldDestUseDef[uMoveFromIdx];
	if (SkipUseDefForArg(psState, psMoveToInst->psBlock, &psMoveToInst->asArg[uMoveToIdx], nullptr)) {
		UseDefDropUse(psState, psFromUse);
		return;
	}
	if (psFromUse != nullptr && psFromUse->psUseDefChain != nullptr) {
		MoveRecordLink(psState, psFromUse, psToUse);
	} else {
		UseDefAddUseForArg(psState, &psMoveToInst->asArg[uMoveToIdx], psToUse);
	}
}

void MovePartialDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx)
{
	if (psToInst == psFromInst && uToIdx == uFromIdx) {
		return;
	}
	ZOR_ASSERT(uFromIdx < psFromInst->uDestCount);
	// The target is filled first, because clearing the source frees the ARG passed here. If the
	// source has no old destination, the null pointer removes the target's as well.
	SetPartialDest(psState, psToInst, uToIdx, psFromInst->apsOldDest[uFromIdx]);
	SetPartialDest(psState, psFromInst, uFromIdx, nullptr);
}

void MoveDestAndPartialDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst,
                            ZEL_UINT32 uFromIdx)
{
	MoveDest(psState, psToInst, uToIdx, psFromInst, uFromIdx);
	MovePartialDest(psState, psToInst, uToIdx, psFromInst, uFromIdx);
}

void MoveDestAndCopyPredicate(ZOR_STATE *psState, INST *psToInst, INST *psFromInst, ZEL_UINT32 uFromIdx)
{
	// The result always lands in destination 0 of the target, whichever index it came from.
	MoveDestAndPartialDest(psState, psToInst, 0, psFromInst, uFromIdx);
	CopyPredicate(psState, psToInst, psFromInst);
}

void MoveDestsAndPredicate(ZOR_STATE *psState, INST *psToInst, INST *psFromInst)
{
	// The target must have enough slots before the loop, as MoveDest asserts on the index.
	SetDestCount(psState, psToInst, psFromInst->uDestCount);
	for (ZEL_UINT32 uDest = 0; uDest < psFromInst->uDestCount; uDest++) {
		MoveDestAndPartialDest(psState, psToInst, uDest, psFromInst, uDest);
	}
	CopyPredicate(psState, psToInst, psFromInst);
}

void TransferDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx)
{
	ZOR_ASSERT(uFromIdx < psFromInst->uDestCount);
	if (uToIdx >= psToInst->uDestCount) {
		ZOR_ASSERT(uToIdx != ZOR_UNDEF);
		ZEL_UINT32 uOldCount = psToInst->uDestCount;
		SetDestCount(psState, psToInst, uToIdx + 1);
		// Fills the gap between the old end and the new slot. Growing from 1 destination to index
		// 3 gives a count of 4, with slots 1 and 2 marked unused and dead and slot 3 left for the
		// move.
		for (ZEL_UINT32 uDest = uOldCount; uDest < uToIdx; uDest++) {
			SetDestUnused(psState, psToInst, uDest);
			psToInst->abDestLive[uDest] = ZEL_FALSE;
		}
	}
	// The move functions do not carry the live flag, so it is passed on by hand.
	ZEL_UINT32 bLive = psFromInst->abDestLive[uFromIdx];
	MoveDestAndPartialDest(psState, psToInst, uToIdx, psFromInst, uFromIdx);
	psToInst->abDestLive[uToIdx] = bLive;
}

void SwapSrcs(ZOR_STATE *psState, INST *psInst1, ZEL_UINT32 uSrc1Idx, INST *psInst2, ZEL_UINT32 uSrc2Idx)
{
	ZOR_ASSERT(uSrc1Idx < GetArgumentCount(psInst1));
	ZOR_ASSERT(uSrc2Idx < GetArgumentCount(psInst2));
	// The first write overwrites this slot, so its operand is kept for the second. With r1 and r2,
	// slot one becomes r2 and then slot two receives r1 from the copy.
	ARG sSaved = psInst1->asArg[uSrc1Idx];
	SetSrcFromArg(psState, psInst1, uSrc1Idx, &psInst2->asArg[uSrc2Idx]);
	SetSrcFromArg(psState, psInst2, uSrc2Idx, &sSaved);
}
