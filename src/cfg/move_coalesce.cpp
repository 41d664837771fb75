// A move whose readers cannot take its source instead makes the source's
// definitions write its destination: the backward half of move elimination.
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/move_elim.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

// The registers whose definitions will write the destination, in insertion
// order, each once.
typedef struct RENAME_LIST_TAG {
	ZEL_UINT32 *auRegNums;
	ZEL_UINT32 uCount;
	// Capacity of auRegNums in entries, which ZorFreeArray needs again; only the first uCount
	// entries hold register numbers.
	ZEL_UINT32 uAllocated;
} RENAME_LIST;

// Dropping a number already listed is what lets the loop in CheckCoalesce end: registers linked
// through old values name each other, so each check would otherwise add the other one again.
static void AppendRegNumToList(ZOR_STATE *psState, RENAME_LIST *psList, ZEL_UINT32 uRegNum)
{
	for (ZEL_UINT32 uIdx = 0; uIdx < psList->uCount; uIdx++) {
		if (psList->auRegNums[uIdx] == uRegNum) {
			return;
		}
	}
	ZorReserveArray(psState, &psList->auRegNums, &psList->uAllocated, psList->uCount + 1U, 0);
	psList->auRegNums[psList->uCount++] = uRegNum;
}

// Inclusive at both ends and confined to one block, since instruction order is compared only
// within a block.
typedef struct INST_RANGE_TAG {
	INST *psFirst;
	INST *psLast;
} INST_RANGE;

static void ExtendInstRange(ZOR_STATE *psState, INST_RANGE *psRange, INST *psInst)
{
	ZOR_ASSERT_TEXT(psRange->psFirst->psBlock == psInst->psBlock, "psInst1->psBlock == psInst2->psBlock");
	if (InstGetOrder(psInst, psRange->psFirst) < 0) {
		psRange->psFirst = psInst;
	}
	if (InstGetOrder(psInst, psRange->psLast) >= 0) {
		psRange->psLast = psInst;
	}
}

// Every reference to an old value kept by a non-temporary destination's
// definition lies in that definition's block, not after it.
static ZEL_BOOL OldValueRefsPrecede(ZOR_STATE *psState, const ARG *psOld, const INST *psDefInst)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psOld->uType, psOld->uNumber);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (psRef->eType != USE_TYPE_OLDDEST && psRef->eType != USE_TYPE_SRC && psRef->eType != USE_TYPE_PREDICATE &&
		    psRef->eType != DEF_TYPE_INST) {
			return ZEL_FALSE;
		}
		const INST *psRefInst = psRef->u.psInst;
		// Order 0 passes, because the definition itself references the old value it keeps.
		if (psRefInst->psBlock != psDefInst->psBlock || InstGetOrder(psRefInst, psDefInst) > 0) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Checks register R; appends what else must be renamed with it.
static ZEL_BOOL CheckRenamedRegister(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst, const ARG *psDest,
                                     ZEL_UINT32 uRegNum, RENAME_LIST *psList, INST_RANGE *psRange)
{
	USEDEF_CHAIN *psMovSrcUseDef = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uRegNum);
	ZOR_ASSERT(psMovSrcUseDef != NULL);
	const USEDEF *psMovSrcDef = psMovSrcUseDef->psDef;
	// With no definition there is nothing to redirect; the rename loop in
	// CoalesceMoveIntoDefinitions skips such a register too.
	if (psMovSrcDef == nullptr) {
		return ZEL_TRUE;
	}
	ZOR_ASSERT(UseDefIsDef(psMovSrcDef->eType));
	if (psMovSrcDef->eType != DEF_TYPE_INST) {
		return ZEL_FALSE;
	}
	INST *psDefInst = psMovSrcDef->u.psInst;
	ZEL_UINT32 uDefDest = psMovSrcDef->uLocation;
	ZEL_BOOL bTempDest = psDest->uType == ZOR_REGTYPE_TEMP ? ZEL_TRUE : ZEL_FALSE;

	ZEL_UINT32 uHwNum = 0;
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psDest, &uHwNum);
	if (!CanUseDest(psState, psDefInst, uDefDest, psDest->uType, eHwType, uHwNum, nullptr)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uDescFlags = g_psInstDesc[psDefInst->eOpcode].uFlags;
	// These opcodes may be renamed at their destination only when it is their sole one. An opcode
	// outside both special cases may have several, but only destination 0 can be renamed: a source
	// defined as destination 1 is refused.
	if ((uDescFlags & (DESC_FLAGS_TEXTURESAMPLE | DESC_FLAGS_DESTGROUP)) != 0) {
		if (psDefInst->uDestCount > 1) {
			return ZEL_FALSE;
		}
	} else if (psDefInst->eOpcode == IFITERATION || psDefInst->eOpcode == IFITERATIONP) {
		if (psDefInst->uDestCount > 1 || (psState->uFlags2 & ZOR_FLAGS2_INPUTS_PACKED) != 0) {
			return ZEL_FALSE;
		}
	} else if (uDefDest != 0) {
		return ZEL_FALSE;
	}
	if ((psState->uFlags2 & ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE) != 0 && bTempDest) {
		const VREGISTER *psDestReg = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psDest->uNumber)->psRegister;
		const VREGISTER *psSrcReg = psMovSrcUseDef->psRegister;
		// The two registers become one, so some hardware register must be valid for both: masks
		// 0x0F and 0xF0 share no bit and are refused. A destination already in a register group is
		// refused whatever its mask.
		if ((psDestReg->sValidHwRegisterMask & psSrcReg->sValidHwRegisterMask) == 0 ||
		    FindRegisterGroup(psState, psDest->uNumber) != nullptr) {
			return ZEL_FALSE;
		}
	}
	if (psDefInst->psBlock != psBlock) {
		return ZEL_FALSE;
	}
	if (!bTempDest) {
		if (psDefInst->eOpcode == IPHI) {
			return ZEL_FALSE;
		}
		const ARG *psOld = psDefInst->apsOldDest[uDefDest];
		// A definition that keeps an old value needs that value in the register it writes, so the
		// old register has to move to the destination as well. If r5 keeps old r4, checking r5
		// appends 4, and CheckCoalesce then checks r4 in the same way.
		if (psOld != nullptr) {
			if (psOld->uType != ZOR_REGTYPE_TEMP || !OldValueRefsPrecede(psState, psOld, psDefInst)) {
				return ZEL_FALSE;
			}
			AppendRegNumToList(psState, psList, psOld->uNumber);
		}
		ExtendInstRange(psState, psRange, psDefInst);
	}

	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psMovSrcUseDef->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		// The tree holds the definition along with the uses.
		if (psUse == psMovSrcDef) {
			continue;
		}
		ZOR_ASSERT(UseDefIsUse(psUse->eType));
		if (psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_OLDDEST && psUse->eType != USE_TYPE_PREDICATE) {
			return ZEL_FALSE;
		}
		INST *psUseInst = psUse->u.psInst;
		// This read disappears with the move. A read of the register anywhere else in the same
		// move is still checked.
		if (psUseInst == psMoveInst && psUse->eType == USE_TYPE_SRC && psUse->uLocation == 0) {
			continue;
		}
		if (psUseInst->psBlock != psBlock) {
			return ZEL_FALSE;
		}
		if (!bTempDest) {
			if (psUseInst->eOpcode == IPHI) {
				return ZEL_FALSE;
			}
			ZOR_ASSERT_TEXT(psUseInst->psBlock == psDefInst->psBlock,
			                "psEarlierInst->psBlock == psLaterInst->psBlock");
			ZOR_ASSERT(InstIsAfter(psState, psUseInst, psDefInst));
		}
		if (psUse->eType == USE_TYPE_SRC) {
			ZOR_ASSERT(psUse->uLocation < psUseInst->sArgGrouped.uLength);
			if (GetBit(psUseInst->sArgGrouped.puVec, psUse->uLocation)) {
				return ZEL_FALSE;
			}
			if (psDest->uType != ZOR_REGTYPE_REGARRAY &&
			    !CanUseSrc(psState, psUseInst, psUse->uLocation, psDest->uType, ANY_REG_NUMBER)) {
				return ZEL_FALSE;
			}
		} else if (psUse->eType == USE_TYPE_OLDDEST) {
			ZOR_ASSERT(psUse->uLocation < psUseInst->uDestCount);
			// Here a later instruction keeps the renamed register as its old value, so its result
			// must land in the destination too and joins the list. For a temporary destination
			// that would mean two definitions of one temporary, so it is refused.
			if (bTempDest || psUseInst->asDest[psUse->uLocation].uType != ZOR_REGTYPE_TEMP) {
				return ZEL_FALSE;
			}
			AppendRegNumToList(psState, psList, psUseInst->asDest[psUse->uLocation].uNumber);
		} else {
			// A temporary never predicates an instruction.
			return ZEL_FALSE;
		}
		if (!bTempDest) {
			ExtendInstRange(psState, psRange, psUseInst);
		}
	}
	return ZEL_TRUE;
}

// Between the first and last reference nothing else may write the
// destination, nor read it after the first.
static ZEL_BOOL RangeLeavesDestAlone(ZOR_STATE *psState, const INST *psMoveInst, const INST_RANGE *psRange,
                                     const ARG *psDest)
{
	REG_ACCESS sAccess;
	InitPlainRegAccess(psDest, &sAccess);
	for (const INST *psInst = psRange->psFirst; psInst != nullptr; psInst = GetNextInst(psInst)) {
		// The move writes the destination itself and is going away, so it doesn't count as
		// interference.
		if (psInst != psMoveInst) {
			if (InstWritesRegAccess(psState, psInst, &sAccess)) {
				return ZEL_FALSE;
			}
			// The first instruction may read the destination, since it reads the earlier value
			// before its own write replaces it.
			if (psInst != psRange->psFirst && InstReadsRegAccess(psState, psInst, &sAccess)) {
				return ZEL_FALSE;
			}
		}
		if (psInst == psRange->psLast) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

static ZEL_BOOL CheckCoalesce(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst, const ARG *psDest,
                              RENAME_LIST *psList)
{
	// Starting at the move keeps it inside the range, which then grows to cover each definition
	// and use found.
	INST_RANGE sRange = {psMoveInst, psMoveInst};
	// uCount is read afresh on each pass because CheckRenamedRegister appends to the list being
	// walked.
	for (ZEL_UINT32 uIdx = 0; uIdx < psList->uCount; uIdx++) {
		if (!CheckRenamedRegister(psState, psBlock, psMoveInst, psDest, psList->auRegNums[uIdx], psList, &sRange)) {
			return ZEL_FALSE;
		}
	}
	// A temporary has a single definition, so no other write can fall in between and the range was
	// never extended.
	if (psDest->uType == ZOR_REGTYPE_TEMP) {
		return ZEL_TRUE;
	}
	return RangeLeavesDestAlone(psState, psMoveInst, &sRange, psDest);
}

// With bCheckOnly set, nothing but the answer is produced. Without it the rewrite is carried out,
// and a move that fails the checks trips an assert, so call it first with bCheckOnly set and
// commit only on success.
ZEL_BOOL CoalesceMoveIntoDefinitions(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst, ZEL_BOOL bCheckOnly)
{
	// A predicated move writes only under its condition, whereas the redirected definition would
	// write regardless of it.
	if (psMoveInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		ZOR_ASSERT_TEXT(bCheckOnly, "bCheckOnly");
		return ZEL_FALSE;
	}
	// Copied by value, because SetDestUnused clears the move's destination before the definitions
	// take it over.
	ARG sDest = psMoveInst->asDest[0];
	if (!bCheckOnly) {
		SetDestUnused(psState, psMoveInst, 0);
	}
	const ARG *psSrc = &psMoveInst->asArg[0];
	if (psSrc->uType != ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT_TEXT(bCheckOnly, "bCheckOnly");
		return ZEL_FALSE;
	}
	RENAME_LIST sList = {nullptr, 0, 0};
	AppendRegNumToList(psState, &sList, psSrc->uNumber);
	ZEL_BOOL bOk = CheckCoalesce(psState, psBlock, psMoveInst, &sDest, &sList);
	if (!bCheckOnly) {
		ZOR_ASSERT_TEXT(bOk, "bCheckOnly");
		// For a move from r5, whose definition keeps old r4, the list is {5, 4}: both definitions
		// end up writing the destination, and the old value r5's definition keeps becomes the
		// destination as well.
		for (ZEL_UINT32 uIdx = 0; uIdx < sList.uCount; uIdx++) {
			ARG sReg;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, sList.auRegNums[uIdx], &sReg);
			ZEL_UINT32 uDefDest = 0;
			INST *psDefInst = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, sReg.uNumber, &uDefDest);
			if (psDefInst == nullptr) {
				DwarfFreeDestDbgData(psState, psMoveInst, 0);
				continue;
			}
			SetDestFromArg(psState, psDefInst, uDefDest, &sDest);
			DwarfMergeDestDbgData(psState, psDefInst, uDefDest, psMoveInst, 0);
			UseDefReplaceAllUsesEx(psState, &sReg, &sDest, &psMoveInst->sSrcPosition, nullptr);
		}
		// Freed only after the loop, which still takes debug data and the source position from the
		// move.
		RemoveAndFreeInst(psState, psMoveInst);
	}
	ZorFreeArray(psState, &sList.auRegNums, sList.uAllocated);
	return bOk;
}
