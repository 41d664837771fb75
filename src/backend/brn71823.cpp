/*
 * Gives an image memory atomic two copies in the arms of a branch, so that the instances running
 * one copy agree on the tested address bit. ApplyBRN71823 first collects the atomics and then
 * passes them one by one to SplitAtomicOnAddressBit, which leaves alone those without the buffer
 * type 7 dependence or with a uniform address. For the others it cuts the block at the atomic,
 * tests the bit in the upper part, puts a copy in each arm and joins the results ahead of the rest
 * of the block.
 */
#include "backend/brn71823.h"

#include "backend/loadstore.h"
#include "base/pool_alloc.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

namespace {

// Shift count for the high address word: 0x04000000 shifted right by 26 and masked with 1 gives 1.
constexpr ZEL_UINT32 BRN71823_ADDRESS_BIT = 26U;
// The address computation's out-of-bounds predicate, and the sources that
// make its address differ between instances.
constexpr ZEL_UINT32 GTA_OOBPRED_DEST_INDEX = 2U;
constexpr ZEL_UINT32 GTA_FIRST_VARYING_SRC = 4U;
constexpr ZEL_UINT32 GTA_LAST_VARYING_SRC = 5U;

// The address pair is both results of one uniform address computation.
ZEL_BOOL AddressIsUniform(ZOR_STATE *psState, const INST *psAtomic)
{
	ZEL_UINT32 uLowDest;
	ZEL_UINT32 uHighDest;
	const INST *psDef = UseDefGetArgDefInst(psState, psAtomic, &psAtomic->asArg[0], &uLowDest);
	// Both halves must come from the same instruction, the low word from result 0 and the high
	// word from result 1. The call inside this condition writes uHighDest, so the test of it has
	// to come after.
	if (psDef == nullptr || psDef->eOpcode != IGROUP14 || uLowDest != 0 ||
	    UseDefGetArgDefInst(psState, psAtomic, &psAtomic->asArg[1], &uHighDest) != psDef || uHighDest != 1) {
		return ZEL_FALSE;
	}
	if (!NoPredicate(psState, psDef)) {
		if (psDef->uDestCount <= GTA_OOBPRED_DEST_INDEX) {
			return ZEL_FALSE;
		}
		const ARG *psOOBPred = &psDef->asDest[GTA_OOBPRED_DEST_INDEX];
		if (psOOBPred->uType != ZOR_REGTYPE_PREDICATE || psAtomic->sPredSrc.uType != ZOR_REGTYPE_PREDICATE ||
		    psOOBPred->uNumber != psAtomic->sPredSrc.uNumber) {
			return ZEL_FALSE;
		}
	}
	// A source the instruction does not have counts as uniform; one varying source is enough to
	// need the split.
	for (ZEL_UINT32 uArg = GTA_FIRST_VARYING_SRC; uArg <= GTA_LAST_VARYING_SRC; uArg++) {
		if (uArg < GetArgumentCount(psDef) && !IsUniformRegister(&psDef->asArg[uArg])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

INST *CopyAtomicInto(ZOR_STATE *psState, const INST *psAtomic, CODEBLOCK *psBlock, const ARG *psResult)
{
	INST *psCopy = CopyInst(psState, psAtomic);
	if (psResult == nullptr) {
		SetDestUnused(psState, psCopy, 0);
	} else {
		SetDestFromArg(psState, psCopy, 0, psResult);
	}
	AppendInst(psState, psBlock, psCopy);
	return psCopy;
}

void SplitAtomicOnAddressBit(ZOR_STATE *psState, INST *psAtomic)
{
	ZOR_ASSERT(psAtomic->eOpcode == IMEMATOM);
	if (!MemDepsIncludeBufferType7(psState, psAtomic) || AddressIsUniform(psState, psAtomic)) {
		return;
	}
	ZOR_ASSERT(psAtomic->uDestCount == 1);
	CODEBLOCK *psRest = psAtomic->psBlock;
	CFG *psCfg = psRest->psOwner;
	// psRest keeps the atomic and what follows it; psUpper gets what came before and will hold the
	// bit test.
	CODEBLOCK *psUpper = SplitBlockBeforeInst(psState, psAtomic);

	const ARG sHigh = psAtomic->asArg[1];
	ARG sShifted;
	MakeNewTempArgLike(psState, &sHigh, &sShifted);
	ARG sShift = MakeImmediateArg(psState, BRN71823_ADDRESS_BIT);
	EmitInst2Src(psState, psUpper, psAtomic, nullptr, ISHR, &sShifted, &sHigh, &sShift);
	ARG sBit;
	MakeNewTempArgLike(psState, &sHigh, &sBit);
	ARG sOne = MakeImmediateArg(psState, 1);
	EmitInst2Src(psState, psUpper, psAtomic, nullptr, IAND, &sBit, &sShifted, &sOne);
	ARG sBitSet;
	EmitTestToNewPredicate(psState, psUpper, psAtomic, nullptr, IUCOMP32, &sBitSet, TEST_TYPE_EQ, &sBit, &sOne);

	CODEBLOCK *psSet = AllocateBlock(psState, psCfg);
	CODEBLOCK *psClear = AllocateBlock(psState, psCfg);
	CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
	SetBlockConditional(psState, psUpper, sBitSet.uNumber, psSet, psClear, ZEL_FALSE);
	SetBlockUnconditional(psState, psSet, psJoin);
	SetBlockUnconditional(psState, psClear, psJoin);
	SetBlockUnconditional(psState, psJoin, psRest);

	if (psAtomic->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
		CopyAtomicInto(psState, psAtomic, psSet, nullptr);
		CopyAtomicInto(psState, psAtomic, psClear, nullptr);
	} else {
		// Each arm defines a temporary of its own, and the phi takes over the atomic's
		// destination, so its readers need no change.
		ARG sSetResult = MakeNewTempArg(psState);
		ARG sClearResult = MakeNewTempArg(psState);
		CopyAtomicInto(psState, psAtomic, psSet, &sSetResult);
		CopyAtomicInto(psState, psAtomic, psClear, &sClearResult);
		INST *psPhi = EmitPhiTakingDest(psState, psJoin, psAtomic, 0);
		SetPhiArgForEdge(psState, psPhi, psSet, 0, &sSetResult);
		SetPhiArgForEdge(psState, psPhi, psClear, 0, &sClearResult);
	}
	// Freed last, since the copies and the phi are made from it.
	RemoveAndFreeInst(psState, psAtomic);
}

} // namespace

void ApplyBRN71823(ZOR_STATE *psState)
{
	// The atomics as they stand: the copies made here are already safe.
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uAllocated = 0;
	INST **apsAtomics = nullptr;
	// Splitting frees the atomic and adds copies, which would upset a walk over this same list.
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IMEMATOM].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		ZorReserveArray(psState, &apsAtomics, &uAllocated, uCount + 1, 0);
		apsAtomics[uCount++] = INST_FROM_OPCODE_ENTRY(psEntry);
	}
	for (ZEL_UINT32 uAtomic = 0; uAtomic < uCount; uAtomic++) {
		SplitAtomicOnAddressBit(psState, apsAtomics[uAtomic]);
	}
	ZorFreeArray(psState, &apsAtomics, uAllocated);
}
