/*
 * Works out, for the temporaries of a whole program, whose exact bits some consumer can see and
 * which may hold a NaN other than the canonical one. The observed set is seeded from instruction
 * sources, switch selectors and program results, then closed backwards through definitions that
 * merely pass a value on. The other set grows forwards from unknown values to a fixed point. Both
 * passes use a queue beside a bit or flag that records what has been handled. The first query
 * builds the sets and later queries reuse them until they are freed, so a query needs no walk over
 * the program.
 */
#include "ir/nan_squash.h"

#include "base/pool_alloc.h"
#include "data/queue.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/usedef_query.h"

namespace {

// Working state of one build, handed to the per-instruction callbacks through their void pointer.
// The queues are deleted when the build ends, while psSets goes to the caller.
typedef struct NANSQUASH_BUILD_TAG {
	NANSQUASH_SETS *psSets;
	// Register numbers (ZEL_UINT32) or instructions (INST *), oldest first.
	QUEUE *psRegs;
	QUEUE *psInsts;
} NANSQUASH_BUILD;

// The integer conditional moves: sources 0 and 1 are compared, 2 and 3 selected.
ZEL_BOOL IsIntegerConditionalMove(IOPCODE eOpcode)
{
	// Relies on these opcodes being numbered consecutively, 150 to 155. IMOVC at 149 and
	// IMOVC_PRED at 156 fall outside.
	return (eOpcode >= IMOVC_I8 && eOpcode <= IMOVC_U16) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsTemp(const ARG *psArg)
{
	return (psArg != nullptr && psArg->uType == ZOR_REGTYPE_TEMP) ? ZEL_TRUE : ZEL_FALSE;
}

// The bit is set as the register is queued, so a register enters the queue once at most. That is
// what ends the backward closure on loops of PHIs.
void MarkObserved(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild, const ARG *psArg)
{
	if (!IsTemp(psArg) || psArg->uNumber == ZOR_UNDEF ||
	    BitVectorTree_GetBit(&psBuild->psSets->sObserved, psArg->uNumber)) {
		return;
	}
	BitVectorTree_SetBit(psState, &psBuild->psSets->sObserved, psArg->uNumber, 1);
	Queue_Push(psState, psBuild->psRegs, &psArg->uNumber);
}

// Takes the half-open range from uFirst to uEnd, cut off at the instruction's own argument count.
void MarkSources(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild, const INST *psInst, ZEL_UINT32 uFirst,
                 ZEL_UINT32 uEnd)
{
	for (ZEL_UINT32 uArg = uFirst; uArg < uEnd && uArg < psInst->uArgumentCount; uArg++) {
		MarkObserved(psState, psBuild, &psInst->asArg[uArg]);
	}
}

// The sources whose bits the instruction can pass on or expose.
void SeedObservedSources(ZOR_STATE *psState, INST *psInst, void *pvBuild)
{
	NANSQUASH_BUILD *psBuild = static_cast<NANSQUASH_BUILD *>(pvBuild);
	IOPCODE eOpcode = psInst->eOpcode;
	const INST_DESC *psDesc = &g_psInstDesc[eOpcode];
	// A PHI passes its sources on only when its own result is observed.
	if ((psDesc->uFlags & DESC_FLAGS_NANINSENSITIVE) != 0 || eOpcode == IPHI) {
		return;
	}
	// These types are exempt only when they read their source as F32. With another source format
	// their sources are marked like those of an ordinary instruction.
	if ((psDesc->eType == ZOR_INST_TYPE_SINCOS || psDesc->eType == ZOR_INST_TYPE_AF32) &&
	    GetAF32SrcFormat(psState, psInst) == FLOAT_FMT_F32) {
		return;
	}
	ZEL_UINT32 uEnd = psInst->uArgumentCount;
	if (eOpcode == IPCKF16F32) {
		uEnd = 1;
	} else if (IsIntegerConditionalMove(eOpcode) && psInst->uDestCount > 0 && IsTemp(&psInst->asDest[0])) {
		// Only the compared sources 0 and 1 are marked now. The selected ones wait until
		// CloseObservedBackwards finds the result observed. When the destination is not a
		// temporary that pass would never reach them, so all sources are marked here.
		uEnd = 2;
	}
	MarkSources(psState, psBuild, psInst, 0, uEnd);
}

// A block's switch selector and the program's visible results are observed.
void SeedObservedResults(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
			if (psBlock->eType == CBTYPE_SWITCH) {
				MarkObserved(psState, psBuild, &psBlock->u.sSwitch.sArg);
			}
		}
		for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
			MarkObserved(psState, psBuild, &psFunc->sOut.asArray[uOut]);
		}
	}
	const FIXED_REG_LIST *psMain = psState->apsProgram[PROGRAM_MAIN];
	if (psMain == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psMain->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		// Only outputs held in plain temporaries matter here, since the sets are indexed by
		// temporary number and array elements have none.
		if (psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT || psFixedReg->uVRegType != ZOR_REGTYPE_TEMP ||
		    psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			ARG sArg = {ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg], nullptr, 0};
			MarkObserved(psState, psBuild, &sArg);
		}
	}
}

// Seen results see through their definitions to the values they pass on.
void CloseObservedBackwards(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild)
{
	// Marking a source queues it in turn, so observation travels through whole chains of PHIs and
	// conditional moves before the queue runs dry.
	while (!Queue_IsEmpty(psBuild->psRegs)) {
		ZEL_UINT32 uReg;
		Queue_Pop(psState, psBuild->psRegs, &uReg);
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uReg);
		if (psChain == nullptr) {
			continue;
		}
		// Outside SSA form a register can have several definitions: all count.
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
			if (psRecord->eType != DEF_TYPE_INST) {
				continue;
			}
			const INST *psDef = psRecord->u.psInst;
			// A destination written only in part keeps bits of its old value, so seeing the result
			// can mean seeing the old destination at the same index.
			if (psDef->apsOldDest != nullptr) {
				MarkObserved(psState, psBuild, psDef->apsOldDest[psRecord->uLocation]);
			}
			if (psDef->eOpcode == IPHI) {
				MarkSources(psState, psBuild, psDef, 0, psDef->uArgumentCount);
			} else if (IsIntegerConditionalMove(psDef->eOpcode)) {
				// Sources 2 and 3 may become the result; 0 and 1 were marked by the seeding. Other
				// opcodes need nothing here, because the seeding does not wait for their results
				// to be observed.
				MarkSources(psState, psBuild, psDef, 2, 4);
			}
		}
	}
}

// A chain may hold nothing but uses, or definitions that are not instructions; both count as
// having no defining instruction.
ZEL_BOOL HasInstDef(const USEDEF_CHAIN *psChain)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		if (UseDefFromTreeNode(sIter.psCurrent)->eType == DEF_TYPE_INST) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL IsCanonicalSource(ZOR_STATE *psState, NANSQUASH_SETS *psSets, const ARG *psArg)
{
	ZEL_UINT32 uValue;
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) {
		IsImmediateSrc(psState, psArg, &uValue);
		// A NaN has all exponent bits set and a nonzero mantissa. So 0x7F800000, infinity, passes
		// and 0x7FC00000 passes as the canonical NaN, while 0x7FC00001 and 0xFFC00000 are refused.
		ZEL_BOOL bNaN = (uValue & 0x7F800000U) == 0x7F800000U && (uValue & 0x007FFFFFU) != 0;
		return (!bNaN || uValue == ZOR_CANONICAL_NAN) ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psArg->uType == ZOR_REGTYPE_TEMP && psArg->uNumber < psSets->uNumRegs) {
		// A clear bit means only that nothing has shown otherwise so far. AddMaybeNaN queues the
		// users again when the bit is set, which corrects an early answer.
		return BitVectorTree_GetBit(&psSets->sMaybeNaN, psArg->uNumber) ? ZEL_FALSE : ZEL_TRUE;
	}
	return ZEL_FALSE;
}

ZEL_BOOL SourcesAreCanonical(ZOR_STATE *psState, NANSQUASH_SETS *psSets, const INST *psInst,
                             ZEL_UINT32 uFirst)
{
	for (ZEL_UINT32 uArg = uFirst; uArg < psInst->uArgumentCount; uArg++) {
		if (!IsCanonicalSource(psState, psSets, &psInst->asArg[uArg])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// The old destinations are tested before the descriptor flag, because the flag speaks only for
// what the instruction itself writes.
ZEL_BOOL ProducesOnlyCanonicalNaN(ZOR_STATE *psState, NANSQUASH_SETS *psSets, const INST *psInst)
{
	// Channels or lanes left unwritten keep the old value.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount && psInst->apsOldDest != nullptr; uDest++) {
		const ARG *psOld = psInst->apsOldDest[uDest];
		if (psOld != nullptr && !IsCanonicalSource(psState, psSets, psOld)) {
			return ZEL_FALSE;
		}
	}
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_CANONICALNAN) != 0) {
		return ZEL_TRUE;
	}
	if (psInst->eOpcode == IPHI) {
		return SourcesAreCanonical(psState, psSets, psInst, 0);
	}
	if (IsIntegerConditionalMove(psInst->eOpcode)) {
		// The compared sources 0 and 1 never reach the result, so the check starts at 2.
		return SourcesAreCanonical(psState, psSets, psInst, 2);
	}
	return ZEL_FALSE;
}

// INST_LOCAL0 means the instruction is waiting in the queue. It must be clear on every instruction
// before the build starts, or a marked one would be taken as queued and never examined.
void QueueInst(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild, INST *psInst)
{
	if (GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	SetBit(psInst->auFlag, INST_LOCAL0, ZEL_TRUE);
	Queue_Push(psState, psBuild->psInsts, &psInst);
}

void QueueEveryInst(ZOR_STATE *psState, INST *psInst, void *pvBuild)
{
	QueueInst(psState, static_cast<NANSQUASH_BUILD *>(pvBuild), psInst);
}

// Bits are only ever set in this set, so each register wakes its users once and the fixed point is
// reached.
void AddMaybeNaN(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild, ZEL_UINT32 uReg)
{
	BIT_VECTOR_TREE *psMaybeNaN = &psBuild->psSets->sMaybeNaN;
	if (uReg >= psBuild->psSets->uNumRegs || BitVectorTree_GetBit(psMaybeNaN, uReg)) {
		return;
	}
	BitVectorTree_SetBit(psState, psMaybeNaN, uReg, 1);
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uReg);
	if (psChain == nullptr) {
		return;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// Both kinds of use are woken because ProducesOnlyCanonicalNaN looks at sources and old
		// destinations alike.
		if (psRecord->eType == USE_TYPE_SRC || psRecord->eType == USE_TYPE_OLDDEST) {
			QueueInst(psState, psBuild, psRecord->u.psInst);
		}
	}
}

// Forwards from registers without a defining instruction and from
// definitions that may make a NaN of their own.
void BuildMaybeNaN(ZOR_STATE *psState, NANSQUASH_BUILD *psBuild)
{
	for (ZEL_UINT32 uReg = 0; uReg < psBuild->psSets->uNumRegs; uReg++) {
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uReg);
		if (psChain == nullptr || !HasInstDef(psChain)) {
			// The users are not queued here, since every instruction is queued just below.
			BitVectorTree_SetBit(psState, &psBuild->psSets->sMaybeNaN, uReg, 1);
		}
	}
	for (ZEL_UINT32 eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
		ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(eOpcode), QueueEveryInst, psBuild);
	}
	while (!Queue_IsEmpty(psBuild->psInsts)) {
		INST *psInst;
		Queue_Pop(psState, psBuild->psInsts, &psInst);
		ZOR_ASSERT_TEXT(GetInstFlag(psInst, INST_LOCAL0),
		                "GetBit(psWorkInst->auFlag, INST_FLAG_INNANSQUASHORKLIST) == 1");
		// Cleared before the instruction is examined, so that a PHI feeding itself round a loop
		// can be queued again by its own result.
		SetBit(psInst->auFlag, INST_LOCAL0, ZEL_FALSE);
		if (ProducesOnlyCanonicalNaN(psState, psBuild->psSets, psInst)) {
			continue;
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (IsTemp(&psInst->asDest[uDest])) {
				AddMaybeNaN(psState, psBuild, psInst->asDest[uDest].uNumber);
			}
		}
	}
}

NANSQUASH_SETS *BuildNaNSquashSets(ZOR_STATE *psState)
{
	NANSQUASH_SETS *psSets = ZorAllocType<NANSQUASH_SETS>(psState);
	psSets->uNumRegs = psState->uNumRegisters;
	BitVectorTree_Init(&psSets->sMaybeNaN, BVT_DEFAULT_SIZE_HINT, 0);
	BitVectorTree_Init(&psSets->sObserved, BVT_DEFAULT_SIZE_HINT, 0);
	NANSQUASH_BUILD sBuild = {psSets, Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))),
	                          Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(INST *)))};

	for (ZEL_UINT32 eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
		ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(eOpcode), SeedObservedSources, &sBuild);
	}
	SeedObservedResults(psState, &sBuild);
	// Needs both seedings finished, as it starts from the registers they queued.
	CloseObservedBackwards(psState, &sBuild);
	BuildMaybeNaN(psState, &sBuild);

	Queue_Delete(psState, sBuild.psRegs);
	Queue_Delete(psState, sBuild.psInsts);
	return psSets;
}

} // namespace

ZEL_BOOL IsNaNSquashUnneeded(ZOR_STATE *psState, NANSQUASH_SETS **ppsSets, const ARG *psArg)
{
	if (*ppsSets == nullptr) {
		*ppsSets = BuildNaNSquashSets(psState);
	}
	NANSQUASH_SETS *psSets = *ppsSets;
	if (psArg->uType != ZOR_REGTYPE_TEMP || psArg->uNumber >= psSets->uNumRegs) {
		// False is the cautious answer: for constants, other register types and temporaries made
		// after the build, the squash is kept.
		return ZEL_FALSE;
	}
	return BitVectorTree_GetBit(&psSets->sObserved, psArg->uNumber) ? ZEL_FALSE : ZEL_TRUE;
}

void FreeNaNSquashSets(ZOR_STATE *psState, NANSQUASH_SETS **ppsSets)
{
	if (*ppsSets == nullptr) {
		return;
	}
	// The trees live inside the record, so their storage is released before the record itself.
	BitVectorTree_Clear(psState, &(*ppsSets)->sMaybeNaN);
	BitVectorTree_Clear(psState, &(*ppsSets)->sObserved);
	ZorFree(psState, ppsSets, static_cast<ZEL_UINT32>(sizeof(NANSQUASH_SETS)));
}
