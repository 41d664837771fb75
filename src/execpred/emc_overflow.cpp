/*
 * Works out how high the execution mask counter can rise in a program and inserts save and restore
 * brackets where it would pass the limit. Functions are ordered callers first, then each block
 * gets an entry and an exit level. While a function exceeds the absolute limit, one control flow
 * region is picked, its breaks and returns are rewritten, and an IRESETEMC and IRESTOREEMC pair is
 * put around it. Every insertion makes the block tables stale, so all levels are computed again
 * before the next choice. Once no more regions are inserted, discards get their levels and the
 * temporaries used are pinned to hardware registers.
 */
#include "execpred/emc_overflow.h"

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "data/stack.h"
#include "execpred/discard.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef.h"

// The hardware temporary file.
#define EMC_MAX_HW_TEMP_REGISTERS 256U

// Two thresholds with different roles. A function is only worked on when its maximum passes the
// absolute limit, but the search inside it then picks blocks above the lower working limit. A
// function peaking at 2040 is therefore left alone, while in one peaking at 2050 a block that
// rises to 2040 is already a candidate.
const EMC_LIMITS g_sDefaultEMCLimits = {EXECPRED_ABSOLUTE_EMC_LIMIT, 2036U};

// Selects the instructions that ApplyInstLevel looks at. Being listed does not mean that the
// computed level changes: ICNDSTDISCARD, ICNDSETLSWITCH and ICNDLPCSWITCH pass through there
// without effect. ICNDEND_NOEMIT and ICNDBRKMARK are not listed, so the level calculation skips
// them entirely.
ZEL_BOOL InstAdjustsEMC(ZOR_STATE *psState, const INST *psInst)
{
	(void)psState;
	switch (psInst->eOpcode) {
	case IINITEMC:
	case IRESETEMC:
	case IRESTOREEMC:
	case ICNDST:
	case ICNDEF:
	case ICNDSM:
	case ICNDLT:
	case ICNDEND:
	case ICNDSETLSWITCH:
	case ICNDLPCSWITCH:
	case ICNDSTSWITCH:
	case ICNDSMSWITCH:
	case ICNDENDSWITCH:
	case ICNDSTLOOP:
	case ICNDEFLOOP:
	case ICNDENDFUNC:
	case ICNDSMDISCARD:
	case ICNDSTDISCARD:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// The operand position depends on the opcode: source 1 for the end-class instructions and
// ICNDSETLSWITCH, source 3 for the others. ICNDLPCSWITCH has no such operand and yields null, so
// callers must deal with it first. The instruction must adjust the counter and must not be flagged
// INST_NOEMIT.
ARG *GetInstEMCAdjustArg(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(InstAdjustsEMC(psState, psInst));
	ZOR_ASSERT(!GetInstFlag(psInst, INST_NOEMIT));
	switch (psInst->eOpcode) {
	case ICNDLPCSWITCH:
		return nullptr;
	case ICNDEND:
	case ICNDENDSWITCH:
	case ICNDENDFUNC:
	case ICNDSETLSWITCH:
		ZOR_ASSERT(psInst->uArgumentCount > 1);
		return &psInst->asArg[1];
	default:
		ZOR_ASSERT(psInst->uArgumentCount > 3);
		return &psInst->asArg[3];
	}
}

// ICNDLPCSWITCH carries no operand for its step, which is fixed at 2, so it is answered before the
// operand lookup. For the rest the operand must be an immediate, and an ICNDSMDISCARD whose level
// is still open returns ZOR_UNDEF here.
ZEL_UINT32 GetInstEMCAdjustValue(ZOR_STATE *psState, INST *psInst)
{
	if (psInst->eOpcode == ICNDLPCSWITCH) {
		return 2U;
	}
	const ARG *psArg = GetInstEMCAdjustArg(psState, psInst);
	ZOR_ASSERT((psArg != NULL) && (psArg->uType == ZOR_REGTYPE_IMMEDIATE));
	return psArg->uNumber;
}

// Replaces only an immediate that already exists. ICNDLPCSWITCH is excluded because its step is
// implied by the opcode. The source index is recovered from the operand's position in asArg so
// that the write goes through SetSrc.
void SetInstEMCAdjustValue(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	ZOR_ASSERT(psInst->eOpcode != ICNDLPCSWITCH);
	ARG *psArg = GetInstEMCAdjustArg(psState, psInst);
	ZOR_ASSERT((psArg != NULL) && (psArg->uType == ZOR_REGTYPE_IMMEDIATE));
	SetSrc(psState, psInst, static_cast<ZEL_UINT32>(psArg - psInst->asArg), ZOR_REGTYPE_IMMEDIATE, uValue);
}

// The returned pointer refers to the operand inside the list record, so it stays valid only until
// that record is freed. The state's list owns the record. The fixed register fields stay null
// until PinOverflowTemps fills them in.
ARG *AllocEMCOverflowTemp(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	OVERFLOW_TEMP *psTemp = ZorAllocType<OVERFLOW_TEMP>(psState);
	psTemp->eProgram = eProgram;
	psTemp->sTemp = MakeNewTempArg(psState);
	psTemp->psInFixedReg = nullptr;
	psTemp->psOutFixedReg = nullptr;
	psTemp->sListEntry.psPrev = nullptr;
	psTemp->sListEntry.psNext = nullptr;
	AppendToListFixItrs(&psState->sEMCOverflowTempList, &psTemp->sListEntry);
	psState->uNumEMCOverflowTemps++;
	return &psTemp->sTemp;
}

// Unlinks the record and lowers the count before releasing the memory, so the list and
// uNumEMCOverflowTemps stay in step. Operand pointers obtained from AllocEMCOverflowTemp for this
// record dangle afterwards.
static void FreeOverflowTemp(ZOR_STATE *psState, OVERFLOW_TEMP *psTemp)
{
	RemoveFromListFixItrs(&psState->sEMCOverflowTempList, &psTemp->sListEntry);
	ZOR_ASSERT(psState->uNumEMCOverflowTemps > 0);
	psState->uNumEMCOverflowTemps--;
	ZorFree(psState, &psTemp, sizeof(OVERFLOW_TEMP));
}

// Takes the head again on each turn because freeing an entry also unlinks it; a saved next pointer
// is not needed. An empty list is left as it is.
void FreeEMCOverflowTemps(ZOR_STATE *psState)
{
	while (psState->sEMCOverflowTempList.psHead != nullptr) {
		FreeOverflowTemp(psState, OVERFLOW_TEMP_FROM_ENTRY(psState->sEMCOverflowTempList.psHead));
	}
}

// Returns a block to which one instruction can be appended so that it runs either ahead of
// psBlock's code or behind it. In both cases the returned block holds no other instruction, which
// matters for IRESTOREEMC: its level is read from the entry of the reset's block, and that is then
// the level directly before the reset.
CODEBLOCK *SplitBlockForEMC(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bBefore)
{
	CFG *psCfg = psBlock->psOwner;
	CODEBLOCK *psNew = InsertBlockBefore(psState, psBlock);
	// The new block runs ahead of psBlock, so it has to take over as the function's entry.
	// Otherwise its contents would be bypassed when the function starts.
	if (psCfg->psEntry == psBlock) {
		psCfg->psEntry = psNew;
		SetCfgChanged(psCfg);
	}
	if (bBefore) {
		return psNew;
	}
	// To place code behind psBlock, its instructions move up into the new block and psBlock
	// itself, now empty, is returned. The source position moves along with the instructions it
	// describes.
	MoveInstsToBlockStart(psState, psBlock, psNew);
	psNew->sSrcPosition = psBlock->sSrcPosition;
	return psBlock;
}

/* Work list of blocks: a doubly linked list over one node per block. */

typedef struct EMC_WORK_LIST_TAG {
	// The block count is copied at initialisation and sizes all three arrays, so the list can
	// still be freed correctly after blocks have been added to the CFG. Links are indices rather
	// than pointers, so a block can be in the list at most once.
	ZEL_UINT32 uCFGNumBlocks;
	ZEL_UINT32 uNodeCount;
	// Per block index: list links (ZOR_UNDEF when none) and membership.
	ZEL_UINT32 *auPrev;
	// Links are meaningful only for blocks whose abInList entry is set; the arrays are not
	// initialised for the others.
	ZEL_UINT32 *auNext;
	ZEL_UINT32 *abInList;
	ZEL_UINT32 uHead;
	ZEL_UINT32 uTail;
	CFG *psCfg;
} EMC_WORK_LIST;

static void EMCWorkList_Init(ZOR_STATE *psState, EMC_WORK_LIST *psList, CFG *psCfg)
{
	psList->uCFGNumBlocks = psCfg->uNumBlocks;
	psList->uNodeCount = 0;
	psList->psCfg = psCfg;
	// At least one element is allocated, even for a CFG without blocks. EMCWorkList_Free applies
	// the same rule so that both sizes agree.
	ZEL_UINT32 uCount = psCfg->uNumBlocks == 0 ? 1U : psCfg->uNumBlocks;
	psList->auPrev = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psList->auNext = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psList->abInList = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		psList->abInList[i] = ZEL_FALSE;
	}
	psList->uHead = ZOR_UNDEF;
	psList->uTail = ZOR_UNDEF;
}

static void EMCWorkList_Free(ZOR_STATE *psState, EMC_WORK_LIST *psList)
{
	ZEL_UINT32 uSize = ZorArraySize(psState, psList->uCFGNumBlocks == 0 ? 1U : psList->uCFGNumBlocks, 4);
	ZorFree(psState, &psList->auPrev, uSize);
	ZorFree(psState, &psList->auNext, uSize);
	ZorFree(psState, &psList->abInList, uSize);
}

// Only repairs the neighbours' links and the head and tail. Membership and the node count stay
// unchanged, because the sole caller links the same block in again at the tail at once.
static void EMCWorkList_Unlink(EMC_WORK_LIST *psList, ZEL_UINT32 uIdx)
{
	ZEL_UINT32 uPrev = psList->auPrev[uIdx];
	ZEL_UINT32 uNext = psList->auNext[uIdx];
	if (uPrev != ZOR_UNDEF) {
		psList->auNext[uPrev] = uNext;
	} else {
		psList->uHead = uNext;
	}
	if (uNext != ZOR_UNDEF) {
		psList->auPrev[uNext] = uPrev;
	} else {
		psList->uTail = uPrev;
	}
}

// Appends the block, or moves it to the tail; returns the node count.
static ZEL_UINT32 EMCWorkList_Push(ZOR_STATE *psState, const CODEBLOCK *psBlock, EMC_WORK_LIST *psList)
{
	// Moving a known block to the tail is what lets a walk over auNext meet it again: a block
	// behind the cursor comes to lie ahead of it. With the list 0, 1, 2, pushing 1 gives 0, 2, 1
	// and the count stays at 3. The count therefore tells how many distinct blocks were ever
	// pushed.
	ZOR_ASSERT(psBlock->psOwner == psList->psCfg && psBlock->uIdx < psList->uCFGNumBlocks);
	ZEL_UINT32 uIdx = psBlock->uIdx;
	if (psList->abInList[uIdx]) {
		if (psList->uTail == uIdx) {
			return psList->uNodeCount;
		}
		EMCWorkList_Unlink(psList, uIdx);
	} else {
		psList->abInList[uIdx] = ZEL_TRUE;
		psList->uNodeCount++;
	}
	psList->auPrev[uIdx] = psList->uTail;
	psList->auNext[uIdx] = ZOR_UNDEF;
	if (psList->uTail != ZOR_UNDEF) {
		psList->auNext[psList->uTail] = uIdx;
	} else {
		psList->uHead = uIdx;
	}
	psList->uTail = uIdx;
	return psList->uNodeCount;
}

// A block whose index lies beyond the arrays, for instance one added after the list was set up,
// counts as not contained instead of being read out of range.
static ZEL_BOOL EMCWorkList_Contains(const EMC_WORK_LIST *psList, const CODEBLOCK *psBlock)
{
	return (psBlock->uIdx < psList->uCFGNumBlocks && psList->abInList[psBlock->uIdx]) ? ZEL_TRUE : ZEL_FALSE;
}

/* Per-function data. */

static BLOCK_EMC_DATA *GetBlockEMCData(ZOR_STATE *psState, const FUNC_EMC_DATA *psFuncEMCData,
                                       const CODEBLOCK *psBlock)
{
	// Levels are indexed by block number as of the last ResetFuncEMCData. Blocks added since then
	// have no entry, so after a split the levels must be computed again before they are looked up.
	ZOR_ASSERT(psBlock->psOwner == &psFuncEMCData->psFunc->sCfg);
	ZOR_ASSERT(psBlock->uIdx < psFuncEMCData->uOrgNumBlocks);
	return &psFuncEMCData->asBlocks[psBlock->uIdx];
}

const EMC_LEVEL *GetBlockEntryEMCData(ZOR_STATE *psState, const FUNC_EMC_DATA *psFuncEMCData,
                                      const CODEBLOCK *psBlock)
{
	return &GetBlockEMCData(psState, psFuncEMCData, psBlock)->sEntry;
}

const EMC_LEVEL *GetBlockExitEMCData(ZOR_STATE *psState, const FUNC_EMC_DATA *psFuncEMCData,
                                     const CODEBLOCK *psBlock)
{
	return &GetBlockEMCData(psState, psFuncEMCData, psBlock)->sExit;
}

// ZOR_UNDEF marks a level as not yet computed. CalcFuncEMCLevels relies on it, testing uLocal both
// to skip finished blocks and to detect predecessors that are still open.
static void SetUndefLevel(EMC_LEVEL *psLevel)
{
	psLevel->uLocal = ZOR_UNDEF;
	psLevel->uNestLocal = ZOR_UNDEF;
	psLevel->uGlobal = ZOR_UNDEF;
}

// Prepares the function for another round of level calculation. The block table is replaced when
// the number of blocks has changed, as it does after a bracket was inserted, and every block
// pointer is refreshed. The maxima and the base go back to 0 because they are later only raised.
// The list of reset and restore pairs is deliberately kept: later rounds need it to evaluate
// restores and to recognise bracketed regions.
static void ResetFuncEMCData(ZOR_STATE *psState, FUNC_EMC_DATA *psData)
{
	ZEL_UINT32 uNumBlocks = psData->psFunc->sCfg.uNumBlocks;
	if (psData->asBlocks == nullptr || psData->uOrgNumBlocks != uNumBlocks) {
		if (psData->asBlocks != nullptr) {
			ZorFree(psState, &psData->asBlocks,
			        ZorArraySize(psState, psData->uOrgNumBlocks, sizeof(BLOCK_EMC_DATA)));
		}
		psData->asBlocks = ZorAllocArray<BLOCK_EMC_DATA>(psState, uNumBlocks == 0 ? 1U : uNumBlocks);
		psData->uOrgNumBlocks = uNumBlocks;
	}
	for (ZEL_UINT32 i = 0; i < uNumBlocks; i++) {
		psData->asBlocks[i].psBlock = psData->psFunc->sCfg.apsAllBlocks[i];
		SetUndefLevel(&psData->asBlocks[i].sEntry);
		SetUndefLevel(&psData->asBlocks[i].sExit);
	}
	psData->uMaxLocal = 0;
	psData->uMaxGlobal = 0;
	psData->uBaseEMC = 0;
}

static FUNC_EMC_DATA *NewFuncEMCData(ZOR_STATE *psState, FUNC *psFunc)
{
	FUNC_EMC_DATA *psData = ZorAllocType<FUNC_EMC_DATA>(psState);
	psData->psFunc = psFunc;
	// These two must be cleared before ResetFuncEMCData runs, since it examines asBlocks to decide
	// whether an old table has to be released.
	psData->uOrgNumBlocks = 0;
	psData->asBlocks = nullptr;
	psData->sResetRestorePairs = ZOR_LIST{};
	ResetFuncEMCData(psState, psData);
	return psData;
}

static void FreeFuncEMCData(ZOR_STATE *psState, FUNC_EMC_DATA *psData)
{
	while (psData->sResetRestorePairs.psHead != nullptr) {
		EMC_RESET_RESTORE_PAIR *psPair =
		    ZOR_CONTAINING_RECORD(psData->sResetRestorePairs.psHead, EMC_RESET_RESTORE_PAIR, sListEntry);
		RemoveFromListFixItrs(&psData->sResetRestorePairs, &psPair->sListEntry);
		ZorFree(psState, &psPair, sizeof(EMC_RESET_RESTORE_PAIR));
	}
	if (psData->asBlocks != nullptr) {
		ZorFree(psState, &psData->asBlocks,
		        ZorArraySize(psState, psData->uOrgNumBlocks == 0 ? 1U : psData->uOrgNumBlocks,
		                     sizeof(BLOCK_EMC_DATA)));
	}
	ZorFree(psState, &psData, sizeof(FUNC_EMC_DATA));
}

// Labels index the table directly. Null means that the function belongs to another program or that
// its label is beyond the table, so the result also serves as a membership test.
static FUNC_EMC_DATA *GetFuncData(const EMC_PROGRAM_DATA *psProg, const FUNC *psFunc)
{
	return psFunc->uLabel < psProg->uMaxLabel ? psProg->apsFuncData[psFunc->uLabel] : nullptr;
}

// Releases the per-function data, then the tables. The array sizes are derived from uMaxLabel and
// uNumFuncs, so these are cleared only at the end. The functions themselves are not touched.
void FreeProgramEMCData(ZOR_STATE *psState, EMC_PROGRAM_DATA *psData)
{
	for (ZEL_UINT32 i = 0; i < psData->uMaxLabel; i++) {
		if (psData->apsFuncData[i] != nullptr) {
			FreeFuncEMCData(psState, psData->apsFuncData[i]);
		}
	}
	if (psData->apsFuncData != nullptr) {
		ZorFree(psState, &psData->apsFuncData,
		        ZorArraySize(psState, psData->uMaxLabel == 0 ? 1U : psData->uMaxLabel, sizeof(FUNC_EMC_DATA *)));
	}
	if (psData->apsFuncOrder != nullptr) {
		ZorFree(psState, &psData->apsFuncOrder,
		        ZorArraySize(psState, psData->uNumFuncs == 0 ? 1U : psData->uNumFuncs, sizeof(FUNC *)));
	}
	psData->uMaxLabel = 0;
	psData->uNumFuncs = 0;
}

// The program's functions with every caller before its callees: the base
// level of a function is taken from its callers' levels.
static void OrderFunctionsByCalls(ZOR_STATE *psState, EMC_PROGRAM_DATA *psProg)
{
	ZEL_UINT32 uMaxLabel = psProg->uMaxLabel;
	ZEL_UINT32 *auPending = ZorAllocArray<ZEL_UINT32>(psState, uMaxLabel == 0 ? 1U : uMaxLabel);
	for (ZEL_UINT32 i = 0; i < uMaxLabel; i++) {
		auPending[i] = 0;
	}
	// Per callee: the call sites in functions of this program not yet placed.
	for (ZEL_UINT32 i = 0; i < uMaxLabel; i++) {
		// Counts call sites rather than callers: a function called twice from the main function
		// starts at 2. Each call has to lie in a function of the same program, or the caller would
		// never be placed and the count never drop to 0.
		FUNC_EMC_DATA *psData = psProg->apsFuncData[i];
		if (psData == nullptr) {
			continue;
		}
		for (INST *psCall = psData->psFunc->psCallSiteHead; psCall != nullptr;
		     psCall = psCall->u.psCall->psNextCallSite) {
			FUNC *psCaller = psCall->psBlock != nullptr && psCall->psBlock->psOwner != nullptr
			                     ? psCall->psBlock->psOwner->psFunc
			                     : nullptr;
			ZOR_ASSERT(psCaller != nullptr);
			FUNC_EMC_DATA *psCallingFuncEMCData = GetFuncData(psProg, psCaller);
			ZOR_ASSERT(psCallingFuncEMCData != NULL);
			auPending[i]++;
		}
	}
	ZEL_UINT32 uPlaced = 0;
	// Functions in list order whose callers are placed; a sweep per round keeps
	// the list order among independent functions.
	for (ZEL_UINT32 uHead = 0;;) {
		ZEL_UINT32 uBefore = uPlaced;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
			FUNC_EMC_DATA *psData = GetFuncData(psProg, psFunc);
			// Skips functions of other programs, functions with a caller still to be placed, and
			// those already placed. Counts are lowered only after the sweep, so a callee is placed
			// in a later round than its last caller.
			if (psData == nullptr || auPending[psFunc->uLabel] != 0 || psData->uMaxLocal == ZOR_UNDEF) {
				continue;
			}
			// uMaxLocal marks a placed function until the levels are computed.
			psData->uMaxLocal = ZOR_UNDEF;
			psProg->apsFuncOrder[uPlaced++] = psFunc;
		}
		// Placing a function releases its callees.
		for (; uHead < uPlaced; uHead++) {
			const CFG *psCfg = &psProg->apsFuncOrder[uHead]->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
				     psInst = GetNextInst(psInst)) {
					if (psInst->eOpcode == ICALL && psInst->u.psCall->psTarget != nullptr) {
						FUNC *psTarget = psInst->u.psCall->psTarget;
						if (GetFuncData(psProg, psTarget) != nullptr) {
							auPending[psTarget->uLabel]--;
						}
					}
				}
			}
		}
		// A sweep that places nothing means that no later sweep can either. Functions on a call
		// cycle keep a count above 0 and end up here, where the assertion below catches them.
		if (uPlaced == uBefore) {
			break;
		}
	}
	// A cycle of calls has no caller-first order.
	ZOR_ASSERT(uPlaced == psProg->uNumFuncs);
	ZorFree(psState, &auPending, ZorArraySize(psState, uMaxLabel == 0 ? 1U : uMaxLabel, 4));
	// Takes back the temporary use of uMaxLocal as a placed marker. Left at ZOR_UNDEF it would
	// look like an enormous maximum.
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		GetFuncData(psProg, psProg->apsFuncOrder[i])->uMaxLocal = 0;
	}
}

static void InitProgramEMCData(ZOR_STATE *psState, ZEL_UINT32 eProgram, const EMC_LIMITS *psLimits,
                               EMC_PROGRAM_DATA *psProg)
{
	psProg->eProgram = eProgram;
	psProg->psLimits = psLimits;
	psProg->uMaxLabel = psState->uMaxLabel;
	psProg->apsFuncData = ZorAllocArray<FUNC_EMC_DATA *>(psState, psProg->uMaxLabel == 0 ? 1U : psProg->uMaxLabel);
	for (ZEL_UINT32 i = 0; i < psProg->uMaxLabel; i++) {
		psProg->apsFuncData[i] = nullptr;
	}
	psProg->uNumFuncs = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// The data table has to be complete before OrderFunctionsByCalls, which looks up the
		// caller of every call site in it. Labels are bounded by the uMaxLabel copied above.
		if (psFunc->eProgram == eProgram) {
			ZOR_ASSERT(psFunc->uLabel < psProg->uMaxLabel);
			psProg->apsFuncData[psFunc->uLabel] = NewFuncEMCData(psState, psFunc);
			psProg->uNumFuncs++;
		}
	}
	psProg->apsFuncOrder = ZorAllocArray<FUNC *>(psState, psProg->uNumFuncs == 0 ? 1U : psProg->uNumFuncs);
	OrderFunctionsByCalls(psState, psProg);
}

/* Levels. */

static ZEL_UINT32 MaxU(ZEL_UINT32 a, ZEL_UINT32 b)
{
	return a > b ? a : b;
}

// Each of the three levels is maximised separately, so the result may combine values from
// different predecessors. Neither operand may hold ZOR_UNDEF, which would win every comparison.
static void MaxLevel(EMC_LEVEL *psTo, const EMC_LEVEL *psFrom)
{
	psTo->uLocal = MaxU(psTo->uLocal, psFrom->uLocal);
	psTo->uNestLocal = MaxU(psTo->uNestLocal, psFrom->uNestLocal);
	psTo->uGlobal = MaxU(psTo->uGlobal, psFrom->uGlobal);
}

static INST *GetLastNonNullInst(const CODEBLOCK *psBlock)
{
	return GetLastInst(psBlock);
}

// A lowered break or return: psBlock ends with an ICNDSM whose jump target
// (successor 1) closes the function (return), or whose re-enable point
// (successor 2) starts with the break marker (break).
static ZEL_BOOL BlockEndsWithCndOpcodeA(ZOR_STATE *psState, const CODEBLOCK *psBlock, CODEBLOCK **ppsOut)
{
	(void)psState;
	// Recognises a return: the jump target must end with ICNDENDFUNC. Level calculation uses this
	// to keep the return's mask out of uNestLocal, and FixBreaksAndReturns uses it to find the
	// adjusts it must rewrite.
	const INST *psLast = GetLastNonNullInst(psBlock);
	if (psLast == nullptr || psLast->eOpcode != ICNDSM || psBlock->eType != CBTYPE_EXECPRED_COND ||
	    psBlock->uNumSuccs < 2) {
		return ZEL_FALSE;
	}
	CODEBLOCK *psSucc = psBlock->asSuccs[1].psDest;
	const INST *psSuccLast = GetLastInst(psSucc);
	if (psSuccLast == nullptr || psSuccLast->eOpcode != ICNDENDFUNC) {
		return ZEL_FALSE;
	}
	if (ppsOut != nullptr) {
		*ppsOut = psSucc;
	}
	return ZEL_TRUE;
}

static ZEL_BOOL BlockEndsWithCndOpcodeB(ZOR_STATE *psState, const CODEBLOCK *psBlock, CODEBLOCK **ppsOut)
{
	(void)psState;
	// Recognises a break, which needs the third successor, so the block must have all successors
	// of a predicated condition. A block can satisfy this test and the return test together;
	// FixBreaksAndReturns then treats it as a return.
	const INST *psLast = GetLastNonNullInst(psBlock);
	if (psLast == nullptr || psLast->eOpcode != ICNDSM || psBlock->eType != CBTYPE_EXECPRED_COND ||
	    psBlock->uNumSuccs < CFG_EXECPRED_COND_SUCC_COUNT) {
		return ZEL_FALSE;
	}
	CODEBLOCK *psSucc = psBlock->asSuccs[2].psDest;
	const INST *psSuccFirst = GetFirstInst(psSucc);
	if (psSuccFirst == nullptr || psSuccFirst->eOpcode != ICNDBRKMARK) {
		return ZEL_FALSE;
	}
	if (ppsOut != nullptr) {
		*ppsOut = psSucc;
	}
	return ZEL_TRUE;
}

// A linear search over the function's brackets, returning null for a restore that
// InsertResetRestore did not record.
static const EMC_RESET_RESTORE_PAIR *FindPairOfRestore(const FUNC_EMC_DATA *psData, const INST *psRestore)
{
	for (ZOR_LIST_ENTRY *psEntry = psData->sResetRestorePairs.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const EMC_RESET_RESTORE_PAIR *psPair = ZOR_CONTAINING_RECORD(psEntry, EMC_RESET_RESTORE_PAIR, sListEntry);
		if (psPair->psRestore == psRestore) {
			return psPair;
		}
	}
	return nullptr;
}

// Subtraction that stops at 0, since counter levels are unsigned: 2 less 3 gives 0 instead of
// wrapping to a huge level.
static ZEL_UINT32 SubClamp(ZEL_UINT32 a, ZEL_UINT32 b)
{
	return a > b ? a - b : 0U;
}

// Advances the level over one instruction. uLocal counts from 0 at the function's entry, uGlobal
// from the level of its callers. uNestLocal follows uLocal but leaves out what breaks and returns
// add, so it gives the plain nesting depth. The levels are upper bounds over all instances, which
// is why mask instructions raise them and never lower them.
static void ApplyInstLevel(ZOR_STATE *psState, const FUNC_EMC_DATA *psData, const CODEBLOCK *psBlock, INST *psInst,
                           EMC_LEVEL *psLevel)
{
	if (GetInstFlag(psInst, INST_NOEMIT) || !InstAdjustsEMC(psState, psInst)) {
		return;
	}
	switch (psInst->eOpcode) {
	case IINITEMC:
		psLevel->uLocal = psLevel->uNestLocal = psLevel->uGlobal = 0;
		return;
	case IRESETEMC: {
		const ARG *psDisabledEMC = &psInst->asArg[1];
		ZOR_ASSERT(psDisabledEMC->uType == ZOR_REGTYPE_IMMEDIATE);
		// Inside a bracket counting starts afresh from the value given to disabled instances,
		// whatever the level was before. This is how a bracket lowers the levels of everything
		// nested in it.
		psLevel->uLocal = psLevel->uNestLocal = psLevel->uGlobal = psDisabledEMC->uNumber;
		return;
	}
	case IRESTOREEMC: {
		const EMC_RESET_RESTORE_PAIR *psPair = FindPairOfRestore(psData, psInst);
		const INST *psResetInst = psPair != nullptr ? psPair->psReset : nullptr;
		ZOR_ASSERT(psResetInst != NULL);
		// The region dominated by the reset is walked before its restore, so the level on entry to
		// the reset's block is known by now; the assertion checks this.
		const EMC_LEVEL *psResetEntryEMC = GetBlockEntryEMCData(psState, psData, psResetInst->psBlock);
		ZOR_ASSERT(psResetEntryEMC->uLocal != ZOR_UNDEF);
		const ARG *psBreakEMC = &psInst->asArg[3];
		const ARG *psReturnEMC = &psInst->asArg[4];
		ZOR_ASSERT(psBreakEMC->uType == ZOR_REGTYPE_IMMEDIATE);
		ZOR_ASSERT(psReturnEMC->uType == ZOR_REGTYPE_IMMEDIATE);
		*psLevel = *psResetEntryEMC;
		// After the restore, instances that left by a break or return hold the larger of the two
		// mark values. Starting from a global level of 10 with a break value of 3 and a return
		// value of 12, uGlobal becomes 12. uNestLocal keeps the saved depth, since marks are not
		// nesting.
		ZEL_UINT32 uMarks = MaxU(psBreakEMC->uNumber, psReturnEMC->uNumber);
		psLevel->uLocal = MaxU(psLevel->uLocal, uMarks);
		psLevel->uGlobal = MaxU(psLevel->uGlobal, uMarks);
		return;
	}
	default:
		break;
	}
	ZEL_UINT32 uAdjust = GetInstEMCAdjustValue(psState, psInst);
	switch (psInst->eOpcode) {
	case ICNDST:
	case ICNDSTSWITCH:
	case ICNDSTLOOP: {
		const CND_PARAMS *psCnd = psInst->u.psCnd;
		// With a source limit the start has no effect on the level once uGlobal is above that
		// limit. Otherwise all three levels rise by the step, for example from 3 to 4 with a step
		// of 1.
		if (psCnd != nullptr && psCnd->bSrcLimitSet && psLevel->uGlobal > psCnd->uSrcLimit) {
			return;
		}
		psLevel->uLocal += uAdjust;
		psLevel->uNestLocal += uAdjust;
		psLevel->uGlobal += uAdjust;
		return;
	}
	case ICNDEF:
	case ICNDEFLOOP:
		// Sets the level to the operand only if that is higher. With an operand of 1 a level of 0
		// becomes 1, while a level of 4 stays 4, because instances disabled further out are still
		// at 4.
		if (uAdjust > psLevel->uGlobal) {
			psLevel->uLocal = psLevel->uNestLocal = psLevel->uGlobal = uAdjust;
		}
		return;
	case ICNDSM:
	case ICNDSMSWITCH:
		if (uAdjust > psLevel->uGlobal) {
			psLevel->uLocal = psLevel->uGlobal = uAdjust;
			// A break or return masks instances up to an outer level, which says nothing about how
			// deep the block itself is nested. uNestLocal therefore stays put, and
			// FixBreaksAndReturns can later subtract nesting depths from it.
			if (!BlockEndsWithCndOpcodeA(psState, psBlock, nullptr) &&
			    !BlockEndsWithCndOpcodeB(psState, psBlock, nullptr)) {
				psLevel->uNestLocal = uAdjust;
			}
		}
		return;
	case ICNDLT:
	case ICNDEND:
	case ICNDENDSWITCH:
	case ICNDENDFUNC:
		psLevel->uLocal = SubClamp(psLevel->uLocal, uAdjust);
		psLevel->uNestLocal = SubClamp(psLevel->uNestLocal, uAdjust);
		psLevel->uGlobal = SubClamp(psLevel->uGlobal, uAdjust);
		return;
	case ICNDSMDISCARD:
		// Discards keep the open value ZOR_UNDEF while levels are being computed and do not raise
		// the level. FixDiscardLevels must therefore run after the last calculation; a discard
		// fixed earlier would trip this assertion.
		ZOR_ASSERT(uAdjust == ZOR_UNDEF);
		return;
	default:
		return;
	}
}

static void NoteMax(FUNC_EMC_DATA *psData, const EMC_LEVEL *psLevel)
{
	psData->uMaxLocal = MaxU(psData->uMaxLocal, psLevel->uLocal);
	psData->uMaxGlobal = MaxU(psData->uMaxGlobal, psLevel->uGlobal);
}

// Computes the entry and exit levels of every block in one pass, without iterating around loops. A
// block is evaluated when all its relevant forward predecessors are done; back edges contribute
// only the waiting level of the loop instruction. The callers' levels must already be known, which
// the caller-first order ensures.
static void CalcFuncEMCLevels(ZOR_STATE *psState, EMC_PROGRAM_DATA *psProg, FUNC_EMC_DATA *psData)
{
	FUNC *psFunc = psData->psFunc;
	CFG *psCfg = &psFunc->sCfg;

	// The base: the highest level at any call of the function.
	for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
		FUNC *psCaller = psCall->psBlock->psOwner->psFunc;
		FUNC_EMC_DATA *psCallingFuncEMCData = GetFuncData(psProg, psCaller);
		ZOR_ASSERT(psCallingFuncEMCData != NULL);
		// Reads the level on entry to the calling block. If a callee is reached with levels 4 and
		// 7, its base is 7, so the result holds for every call.
		const EMC_LEVEL *psEntry = GetBlockEntryEMCData(psState, psCallingFuncEMCData, psCall->psBlock);
		ZOR_ASSERT(psEntry->uGlobal != ZOR_UNDEF);
		psData->uBaseEMC = MaxU(psData->uBaseEMC, psEntry->uGlobal);
	}

	CalcDominators(psState, psCfg);
	CalcLoopHeaders(psState, psCfg);

	EMC_WORK_LIST sWL;
	EMCWorkList_Init(psState, &sWL, psCfg);
	EMCWorkList_Push(psState, psCfg->psEntry, &sWL);
	// The next index is read after the body, so blocks appended while handling the current one are
	// still visited. The loop ends when the current block is the tail and has pushed nothing
	// behind itself.
	for (ZEL_UINT32 uNode = sWL.uHead; uNode != ZOR_UNDEF; uNode = sWL.auNext[uNode]) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uNode];
		BLOCK_EMC_DATA *psBlockEMCData = GetBlockEMCData(psState, psData, psBlock);
		if (psBlockEMCData->sExit.uLocal != ZOR_UNDEF) {
			continue;
		}
		ZOR_ASSERT(psBlockEMCData->sEntry.uLocal == ZOR_UNDEF);
		EMC_LEVEL sEntry = {0, 0, 0};
		if (psBlock == psCfg->psEntry) {
			// Only uGlobal starts from the callers' level. The local levels start at 0, and the
			// closing assertion expects uLocal to be back at 0 on exit.
			sEntry.uGlobal = psData->uBaseEMC;
		} else {
			ZEL_UINT32 uPredCount = 0;
			ZEL_BOOL bWait = ZEL_FALSE;
			const ZEL_BOOL bHeader = IsLoopHeader(psState, psBlock);
			for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds && !bWait; uPred++) {
				const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
				if (BlockInLoop(psPred, psBlock)) {
					// Instances a loop test or switch loop left waiting come
					// back at the header of that loop only: its successor 0.
					// Its exit may be the back edge of an enclosing loop
					// when the latch between them was merged away.
					const INST *psLast = GetLastInst(psPred);
					if (bHeader && psLast != nullptr && psBlock->asPreds[uPred].uDestIdx == 0U &&
					    (psLast->eOpcode == ICNDLT || psLast->eOpcode == ICNDLPCSWITCH) &&
					    !GetInstFlag(psLast, INST_NOEMIT)) {
						// The loop instruction's step is the level of the instances waiting for
						// the end of the loop. If the block before the loop exits at 1 and the
						// ICNDLT has a step of 2, the header is entered at 2. The latch's full
						// exit level is not used, so one pass is enough.
						ZEL_UINT32 uAdjust = GetInstEMCAdjustValue(psState, const_cast<INST *>(psLast));
						EMC_LEVEL sAdj = {uAdjust, uAdjust, uAdjust};
						MaxLevel(&sEntry, &sAdj);
						uPredCount++;
					}
					continue;
				}
				// Predicated code runs on along successor 0, and that edge carries the level. The
				// jump target and the re-enable point are also reached by falling through, so
				// their other edges would add nothing and must not make the block wait.
				if (psPred->eType == CBTYPE_EXECPRED_COND && psBlock->asPreds[uPred].uDestIdx != 0) {
					continue;
				}
				const EMC_LEVEL *psPredExit = GetBlockExitEMCData(psState, psData, psPred);
				if (psPredExit->uLocal == ZOR_UNDEF) {
					// The block is given up for now without recording a level. When the missing
					// predecessor is finished it pushes its successors, which moves this block to
					// the tail again for another attempt.
					bWait = ZEL_TRUE;
					break;
				}
				MaxLevel(&sEntry, psPredExit);
				uPredCount++;
			}
			if (bWait) {
				continue;
			}
			ZOR_ASSERT(uPredCount > 0);
		}
		psBlockEMCData->sEntry = sEntry;
		EMC_LEVEL sLevel = sEntry;
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			ApplyInstLevel(psState, psData, psBlock, psInst, &sLevel);
		}
		psBlockEMCData->sExit = sLevel;
		// Entry levels are noted as well as exit levels, because a block ending with ICNDEND or
		// ICNDLT leaves at a lower level than it was entered.
		NoteMax(psData, &sEntry);
		NoteMax(psData, &sLevel);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (BlockInLoop(psBlock, psSucc)) {
				continue;
			}
			if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 1) {
				continue;
			}
			EMCWorkList_Push(psState, psSucc, &sWL);
		}
	}
	// The count covers each block pushed at least once, so equality means that the walk reached
	// the whole CFG. The loop below then verifies that none of these blocks was left waiting.
	ZOR_ASSERT(sWL.uNodeCount == sWL.uCFGNumBlocks);
	EMCWorkList_Free(psState, &sWL);
	for (ZEL_UINT32 i = 0; i < psCfg->uNumBlocks; i++) {
		ZOR_ASSERT(psData->asBlocks[i].sExit.uLocal != ZOR_UNDEF);
	}
	ZOR_ASSERT(GetBlockEntryEMCData(psState, psData, psCfg->psEntry)->uLocal == 0);
	ZOR_ASSERT(GetBlockExitEMCData(psState, psData, psCfg->psExit)->uLocal == 0);
}

// Resets every function before computing any. A caller left with levels from the previous round
// could otherwise pass its old values on to a callee's base.
static void CalcLevelsPass(ZOR_STATE *psState, EMC_PROGRAM_DATA *psProg)
{
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		FUNC_EMC_DATA *psData = GetFuncData(psProg, psProg->apsFuncOrder[i]);
		ZOR_ASSERT(psData->psFunc == psProg->apsFuncOrder[i]);
		ResetFuncEMCData(psState, psData);
	}
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		CalcFuncEMCLevels(psState, psProg, GetFuncData(psProg, psProg->apsFuncOrder[i]));
	}
}

// Measures levels without inserting anything. The result owns its tables, and the caller has to
// release them with FreeProgramEMCData.
void CalcProgramEMCLevels(ZOR_STATE *psState, ZEL_UINT32 eProgram, const EMC_LIMITS *psLimits,
                          EMC_PROGRAM_DATA *psData)
{
	InitProgramEMCData(psState, eProgram, psLimits, psData);
	CalcLevelsPass(psState, psData);
}

/* Overflow regions. */

typedef struct EMC_REGION_TAG {
	// psStart and psEnd delimit the blocks whose levels the bracket covers, while psSave and
	// psRestore are the blocks to split for the two instructions. They can differ: for a loop the
	// save goes into the block ahead of the header.
	CODEBLOCK *psStart;
	CODEBLOCK *psEnd;
	CODEBLOCK *psSave;
	CODEBLOCK *psRestore;
	// Tell SplitBlockForEMC on which side of psSave and psRestore the instruction goes. For a
	// conditional the save precedes the ICNDST and the restore follows the ICNDEND, so the bracket
	// encloses both.
	ZEL_UINT32 bSaveBefore;
	ZEL_UINT32 bRestoreBefore;
	EMC_WORK_LIST sBlocks;
	ZEL_UINT32 bBlocksValid;
} EMC_REGION;

// The valid flag allows a region to be released repeatedly or before any blocks were collected,
// provided that the structure began zeroed.
static void FreeRegionBlocks(ZOR_STATE *psState, EMC_REGION *psRegion)
{
	if (psRegion->bBlocksValid) {
		EMCWorkList_Free(psState, &psRegion->sBlocks);
		psRegion->bBlocksValid = ZEL_FALSE;
	}
}

// The start, then every block reached backwards from psBlock until the
// blocks already collected.
static void CollectEMCRegionBlocks(ZOR_STATE *psState, CODEBLOCK *psStart, CODEBLOCK *psBlock, EMC_REGION *psRegion)
{
	FreeRegionBlocks(psState, psRegion);
	EMCWorkList_Init(psState, &psRegion->sBlocks, psStart->psOwner);
	psRegion->bBlocksValid = ZEL_TRUE;
	EMC_WORK_LIST *psList = &psRegion->sBlocks;
	// The start is entered first so that the backward walk stops there. It has to dominate
	// psBlock; otherwise the walk would run past it towards the function's entry.
	EMCWorkList_Push(psState, psStart, psList);
	ZOR_STACK *psStack = ZorStackCreate(psState, sizeof(CODEBLOCK *));
	ZorStackPush(psState, psStack, &psBlock);
	while (!ZorStackEmpty(psStack)) {
		CODEBLOCK *psCur = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		// A block can be on the stack several times when it precedes more than one collected
		// block, hence the second test on popping.
		if (EMCWorkList_Contains(psList, psCur)) {
			continue;
		}
		EMCWorkList_Push(psState, psCur, psList);
		for (ZEL_UINT32 uPred = 0; uPred < psCur->uNumPreds; uPred++) {
			CODEBLOCK *psPred = psCur->asPreds[uPred].psDest;
			if (!EMCWorkList_Contains(psList, psPred)) {
				ZorStackPush(psState, psStack, &psPred);
			}
		}
	}
	ZorStackDelete(psState, psStack);
}

// Depends on the loop having exactly two edges into its header, one from inside and one from
// outside. The inner one comes from the latch, which is returned.
static CODEBLOCK *FindLoopEndBlock(ZOR_STATE *psState, CODEBLOCK *psLoopHeader)
{
	ZOR_ASSERT(psLoopHeader != NULL);
	ZOR_ASSERT(IsLoopHeader(psState, psLoopHeader));
	ZOR_ASSERT(psLoopHeader->uNumPreds == 2);
	CODEBLOCK *psEndBlock = nullptr;
	for (ZEL_UINT32 uPred = 0; uPred < 2; uPred++) {
		CODEBLOCK *psPred = psLoopHeader->asPreds[uPred].psDest;
		if (BlockInLoop(psPred, psLoopHeader)) {
			ZOR_ASSERT(psEndBlock == NULL);
			psEndBlock = psPred;
		}
	}
	ZOR_ASSERT(psEndBlock != NULL);
	return psEndBlock;
}

// The counterpart of FindLoopEndBlock: the one predecessor outside the loop, where code runs once
// before the first iteration.
static CODEBLOCK *FindLoopSaveBlock(ZOR_STATE *psState, CODEBLOCK *psLoopHeader)
{
	ZOR_ASSERT(psLoopHeader != NULL);
	ZOR_ASSERT(IsLoopHeader(psState, psLoopHeader));
	ZOR_ASSERT(psLoopHeader->uNumPreds == 2);
	CODEBLOCK *psSaveBlock = nullptr;
	for (ZEL_UINT32 uPred = 0; uPred < 2; uPred++) {
		CODEBLOCK *psPred = psLoopHeader->asPreds[uPred].psDest;
		if (!BlockInLoop(psPred, psLoopHeader)) {
			ZOR_ASSERT(psSaveBlock == NULL);
			psSaveBlock = psPred;
		}
	}
	ZOR_ASSERT(psSaveBlock != NULL);
	return psSaveBlock;
}

// Takes successor 1 of the latch as the loop's exit, so the latch has to end in a condition with
// the back edge as successor 0.
static CODEBLOCK *FindLoopRestoreBlock(ZOR_STATE *psState, CODEBLOCK *psLoopHeader)
{
	CODEBLOCK *psEnd = FindLoopEndBlock(psState, psLoopHeader);
	ZOR_ASSERT((psEnd->eType == CBTYPE_COND) || (psEnd->eType == CBTYPE_EXECPRED_COND));
	ZOR_ASSERT(psEnd->uNumSuccs > 1);
	CODEBLOCK *psRestoreBlock = psEnd->asSuccs[1].psDest;
	ZOR_ASSERT(psRestoreBlock != NULL);
	return psRestoreBlock;
}

// Brackets an entire loop from outside: the save is appended to the block before the header and
// the restore goes ahead of the exit block's code, so neither runs once per iteration.
static ZEL_UINT32 GetLoopEMCBlocks(ZOR_STATE *psState, CODEBLOCK *psLoopHeader, EMC_REGION *psRegion)
{
	ZOR_ASSERT(IsLoopHeader(psState, psLoopHeader) == ZEL_TRUE);
	psRegion->psStart = psLoopHeader;
	psRegion->psEnd = FindLoopEndBlock(psState, psLoopHeader);
	psRegion->psSave = FindLoopSaveBlock(psState, psLoopHeader);
	psRegion->psRestore = FindLoopRestoreBlock(psState, psLoopHeader);
	psRegion->bSaveBefore = ZEL_FALSE;
	psRegion->bRestoreBefore = ZEL_TRUE;
	CollectEMCRegionBlocks(psState, psRegion->psStart, psRegion->psEnd, psRegion);
	return 1;
}

static ZEL_UINT32 FindEnclosingEMCRegion(ZOR_STATE *psState, CODEBLOCK *psBlock, EMC_REGION *psRegion);

static ZEL_UINT32 GetCndStEMCBlocks(ZOR_STATE *psState, CODEBLOCK *psCondBlock, EMC_REGION *psRegion,
                                    ZEL_BOOL bRecurse)
{
	INST *psLastInst = GetLastInst(psCondBlock);
	ZOR_ASSERT(psLastInst != NULL);
	ZOR_ASSERT(psLastInst->eOpcode == ICNDST);
	ZOR_ASSERT((psCondBlock->eType == CBTYPE_COND) || (psCondBlock->eType == CBTYPE_EXECPRED_COND));
	// Successor 1 of the start leads to the else block or straight to the end block. When it ends
	// with ICNDEF, one more step along successor 1 reaches the end.
	CODEBLOCK *psRestore = psCondBlock->asSuccs[1].psDest;
	psLastInst = GetLastInst(psRestore);
	ZOR_ASSERT(psLastInst != NULL);
	if (psLastInst->eOpcode == ICNDEF) {
		ZOR_ASSERT((psRestore->eType == CBTYPE_COND) || (psRestore->eType == CBTYPE_EXECPRED_COND));
		psRestore = psRestore->asSuccs[1].psDest;
		psLastInst = GetLastInst(psRestore);
		ZOR_ASSERT(psLastInst != NULL);
	}
	ZOR_ASSERT((psLastInst->eOpcode == ICNDEND) || (psLastInst->eOpcode == ICNDEND_NOEMIT));
	// Such a conditional offers no region of its own. For the overflow block itself the search
	// moves outwards; when called from FindEnclosingEMCRegion the result is 0, and that function
	// goes on climbing. The flag thus keeps the two from calling each other in turn.
	if (psLastInst->eOpcode == ICNDEND_NOEMIT) {
		return bRecurse ? FindEnclosingEMCRegion(psState, psCondBlock, psRegion) : 0U;
	}
	psRegion->psStart = psCondBlock;
	psRegion->psEnd = psRestore;
	psRegion->psSave = psCondBlock;
	psRegion->psRestore = psRestore;
	psRegion->bSaveBefore = ZEL_TRUE;
	psRegion->bRestoreBefore = ZEL_FALSE;
	CollectEMCRegionBlocks(psState, psCondBlock, psRestore, psRegion);
	return 1;
}

static ZEL_UINT32 GetSwitchEMCBlocks(ZOR_STATE *psState, CODEBLOCK *psSwitchStart, EMC_REGION *psRegion)
{
	INST *psLastInst = GetLastInst(psSwitchStart);
	ZOR_ASSERT(psLastInst != NULL);
	ZOR_ASSERT(psLastInst->eOpcode == ICNDSTSWITCH);
	ZOR_ASSERT(psSwitchStart->eType == CBTYPE_UNCOND);
	// A switch is laid out as a loop behind its start block, so its end is found through the loop
	// header. The bracket also takes in the ICNDSTSWITCH and the ICNDENDSWITCH, unlike that of a
	// plain loop.
	CODEBLOCK *psLoopHeader = psSwitchStart->asSuccs[0].psDest;
	ZOR_ASSERT(IsLoopHeader(psState, psLoopHeader) == ZEL_TRUE);
	CODEBLOCK *psRestore = FindLoopRestoreBlock(psState, psLoopHeader);
	psLastInst = GetLastInst(psRestore);
	ZOR_ASSERT(psLastInst != NULL);
	ZOR_ASSERT(psLastInst->eOpcode == ICNDENDSWITCH);
	psRegion->psStart = psSwitchStart;
	psRegion->psEnd = psRestore;
	psRegion->psSave = psSwitchStart;
	psRegion->psRestore = psRestore;
	psRegion->bSaveBefore = ZEL_TRUE;
	psRegion->bRestoreBefore = ZEL_FALSE;
	CollectEMCRegionBlocks(psState, psSwitchStart, psRestore, psRegion);
	return 1;
}

static ZEL_UINT32 FindEnclosingEMCRegion(ZOR_STATE *psState, CODEBLOCK *psBlock, EMC_REGION *psRegion)
{
	// Climbs the dominator tree, so the first region that contains the block is the innermost one
	// found. Dominance alone is not enough: a conditional may have ended before psBlock, which is
	// why the collected blocks are checked and a region without psBlock is dropped. Requires a
	// current dominator tree.
	for (CODEBLOCK *psDom = psBlock->sDomNode.psParent; psDom != nullptr; psDom = psDom->sDomNode.psParent) {
		const INST *psLast = GetLastInst(psDom);
		ZEL_UINT32 bFound = 0;
		if (psBlock->psLoopHeader == psDom && IsLoopHeader(psState, psDom)) {
			bFound = GetLoopEMCBlocks(psState, psDom, psRegion);
		} else if (psLast != nullptr && psLast->eOpcode == ICNDST) {
			bFound = GetCndStEMCBlocks(psState, psDom, psRegion, ZEL_FALSE);
		} else if (psLast != nullptr && psLast->eOpcode == ICNDSTSWITCH) {
			bFound = GetSwitchEMCBlocks(psState, psDom, psRegion);
		}
		if (bFound) {
			if (EMCWorkList_Contains(&psRegion->sBlocks, psBlock)) {
				return 1;
			}
			FreeRegionBlocks(psState, psRegion);
		}
	}
	return 0;
}

// One open search of FindEMCOverflowBlock: walking from psCur to psEnd, or,
// with psCond set, searching the successors of psCond up to psJoin.
typedef struct EMC_SEARCH_FRAME_TAG {
	// The frames replace recursion, so deeply nested programs do not use up the native stack.
	// psCur and psEnd describe the walk; psCond, psJoin and uNextSucc are used only while the arms
	// of a condition are being searched.
	CODEBLOCK *psCur;
	CODEBLOCK *psEnd;
	CODEBLOCK *psCond;
	CODEBLOCK *psJoin;
	ZEL_UINT32 uNextSucc;
} EMC_SEARCH_FRAME;

static CODEBLOCK *FindEMCOverflowBlock(ZOR_STATE *psState, const FUNC_EMC_DATA *psData, CODEBLOCK *psStart,
                                       CODEBLOCK *psEnd, EMC_WORK_LIST *psWL, const EMC_LIMITS *psLimits,
                                       const EMC_WORK_LIST *psPassedOver)
{
	// Walks forward in program order and returns the first block that a bracket could help, or
	// null. psWL collects the visited blocks, so no block is examined twice. The end block of the
	// walk is itself not examined.
	const ZEL_UINT32 uEMCLimit = psLimits->uEMCLimit;
	ZOR_STACK *psStack = ZorStackCreate(psState, sizeof(EMC_SEARCH_FRAME));
	EMC_SEARCH_FRAME sFirst = {psStart, psEnd, nullptr, nullptr, 0};
	ZorStackPush(psState, psStack, &sFirst);
	CODEBLOCK *psAnswer = nullptr;
	while (!ZorStackEmpty(psStack) && psAnswer == nullptr) {
		EMC_SEARCH_FRAME *psFrame = static_cast<EMC_SEARCH_FRAME *>(ZorStackTop(psStack));
		if (psFrame->psCond != nullptr) {
			CODEBLOCK *psCond = psFrame->psCond;
			ZEL_UINT32 uSucc = psFrame->uNextSucc;
			// Back edges are left out, since the loop's blocks were already met on the way here.
			while (uSucc < psCond->uNumSuccs && BlockInLoop(psCond, psCond->asSuccs[uSucc].psDest)) {
				uSucc++;
			}
			if (uSucc < psCond->uNumSuccs) {
				// The frame is updated before the push and not touched afterwards, so nothing
				// depends on psFrame once the stack has changed.
				psFrame->uNextSucc = uSucc + 1;
				EMC_SEARCH_FRAME sSub = {psCond->asSuccs[uSucc].psDest, psFrame->psJoin, nullptr, nullptr, 0};
				ZorStackPush(psState, psStack, &sSub);
			} else {
				// With all arms searched the frame turns back into a plain walk and goes on at the
				// join, which the arms stopped short of. The join is thereby examined once, after
				// both sides.
				psFrame->psCur = psFrame->psJoin;
				psFrame->psCond = nullptr;
			}
			continue;
		}
		CODEBLOCK *psBlock = psFrame->psCur;
		if (psBlock == psFrame->psEnd || EMCWorkList_Contains(psWL, psBlock)) {
			ZorStackPop(psState, psStack);
			continue;
		}
		EMCWorkList_Push(psState, psBlock, psWL);
		const EMC_LEVEL *psEntryEMCData = GetBlockEntryEMCData(psState, psData, psBlock);
		const EMC_LEVEL *psExitEMCData = GetBlockExitEMCData(psState, psData, psBlock);
		const ZEL_BOOL bPassedOver = EMCWorkList_Contains(psPassedOver, psBlock);
		if (bPassedOver) {
			// Its region is bracketed already: no region lowers it further.
		} else if (psEntryEMCData->uGlobal <= uEMCLimit) {
			if (psExitEMCData->uGlobal > uEMCLimit) {
				const INST *psLast = GetLastInst(psBlock);
				// A restore can end above the limit through its break and return marks. It closes
				// a bracket instead of opening a region, so it is no candidate.
				if (psLast == nullptr || psLast->eOpcode != IRESTOREEMC) {
					psAnswer = psBlock;
					break;
				}
			}
		} else if (IsLoopHeader(psState, psBlock)) {
			psAnswer = psBlock;
			break;
		} else if (psExitEMCData->uGlobal > psEntryEMCData->uGlobal) {
			// Entered above the limit after a passed-over block (instances
			// held at a break or return marker) and nesting further: a
			// bracket here saves those instances too.
			const INST *psLast = GetLastInst(psBlock);
			if (psLast == nullptr || psLast->eOpcode != IRESTOREEMC) {
				psAnswer = psBlock;
				break;
			}
		}
		// A level above the absolute limit that no bracket reaches is
		// refused once the search finds nothing more.
		switch (psBlock->eType) {
		case CBTYPE_EXIT:
			ZorStackPop(psState, psStack);
			break;
		case CBTYPE_UNCOND:
		case CBTYPE_EXECPRED_COND:
			// Successor 0 is followed for predicated conditions too, since the other edges lead to
			// blocks that this path reaches later.
			psFrame->psCur = psBlock->asSuccs[0].psDest;
			break;
		case CBTYPE_COND:
		case CBTYPE_SWITCH: {
			CODEBLOCK *psCondEnd = nullptr;
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
				if (BlockInLoop(psBlock, psSucc)) {
					continue;
				}
				// Folds the forward successors pairwise into one block where the arms meet. With
				// only one forward successor, as at a latch, that successor is itself the join and
				// its arm is empty.
				psCondEnd = psCondEnd == nullptr ? psSucc : FindCommonDominator(psState, psCondEnd, psSucc, ZEL_TRUE);
				ZOR_ASSERT(psCondEnd != NULL);
			}
			ZOR_ASSERT(psCondEnd != NULL);
			psFrame->psCond = psBlock;
			psFrame->psJoin = psCondEnd;
			psFrame->uNextSucc = 0;
			break;
		}
		default:
			ZOR_ASSERT(0);
		}
	}
	ZorStackDelete(psState, psStack);
	return psAnswer;
}

// Finds the region to bracket for the overflow block; its breaks and
// returns then get the marker adjusts. Returns the break and return values
// the restore gives back.
static void FixBreaksAndReturns(ZOR_STATE *psState, const FUNC_EMC_DATA *psData, EMC_REGION *psRegion,
                                ZEL_UINT32 *puBreakEMC, ZEL_UINT32 *puReturnEMC)
{
	// The level at which the bracket hands back control: before the exit block of a loop, or after
	// the end instruction of a conditional or switch. The nesting level is used so that marks held
	// by other breaks do not distort the difference.
	const EMC_LEVEL *psRestoreLevel = psRegion->bRestoreBefore
	                                      ? GetBlockEntryEMCData(psState, psData, psRegion->psRestore)
	                                      : GetBlockExitEMCData(psState, psData, psRegion->psRestore);
	const ZEL_UINT32 uRestoreEntryEMC = psRestoreLevel->uNestLocal;
	ZEL_UINT32 uBreakRestoreEMC = ZOR_UNDEF;
	ZEL_UINT32 uRetRestoreEMC = ZOR_UNDEF;
	const CFG *psCfg = &psData->psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psRegion->sBlocks.uCFGNumBlocks; uBlock++) {
		if (!psRegion->sBlocks.abInList[uBlock]) {
			continue;
		}
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		CODEBLOCK *psBreakDest = nullptr;
		CODEBLOCK *psRetDest = nullptr;
		ZEL_BOOL bBreak = BlockEndsWithCndOpcodeB(psState, psBlock, &psBreakDest);
		ZEL_BOOL bReturn = BlockEndsWithCndOpcodeA(psState, psBlock, &psRetDest);
		if (!bBreak && !bReturn) {
			continue;
		}
		CODEBLOCK *psBreakRetDest = bReturn ? psRetDest : psBreakDest;
		ZOR_ASSERT(psBreakRetDest != NULL);
		// A break that lands inside the region never crosses the restore and keeps its adjust. The
		// restore block itself may belong to the collected blocks but counts as outside, because
		// the restore is placed there.
		if (psBreakRetDest != psRegion->psRestore && EMCWorkList_Contains(&psRegion->sBlocks, psBreakRetDest)) {
			continue;
		}
		INST *psCNDSMInst = GetLastInst(psBlock);
		ZOR_ASSERT(psCNDSMInst->eOpcode == ICNDSM);
		const ZEL_UINT32 uBreakRetMaxExitEMC = GetBlockExitEMCData(psState, psData, psBlock)->uNestLocal;
		ZOR_ASSERT(uBreakRetMaxExitEMC >= uRestoreEntryEMC);
		// Splits the old adjust at the restore point. With a nesting level of 5 at the break, 2 at
		// the restore and an adjust of 7, 3 is spent on the way to the restore, and the remaining
		// 4 is what the restore gives back. The new adjust is 3 plus the break or return marker.
		const ZEL_UINT32 uEMCToReachRestore = uBreakRetMaxExitEMC - uRestoreEntryEMC;
		const ZEL_UINT32 uOrgBreakRetEMC = GetInstEMCAdjustValue(psState, psCNDSMInst);
		ZOR_ASSERT(uOrgBreakRetEMC >= uEMCToReachRestore);
		const ZEL_UINT32 uEMCToRestore = uOrgBreakRetEMC - uEMCToReachRestore;
		ZEL_UINT32 uNewBreakRetEMC = ZOR_UNDEF;
		if (bReturn) {
			// One restore carries a single return value and a single break value, so all returns
			// leaving the region must agree on the remainder, and likewise all breaks.
			ZOR_ASSERT((uRetRestoreEMC == ZOR_UNDEF) || (uRetRestoreEMC == uEMCToRestore));
			uRetRestoreEMC = uEMCToRestore;
			uNewBreakRetEMC = uEMCToReachRestore + EMC_OVERFLOW_RETURN_EMC;
		} else {
			ZOR_ASSERT((uBreakRestoreEMC == ZOR_UNDEF) || (uBreakRestoreEMC == uEMCToRestore));
			uBreakRestoreEMC = uEMCToRestore;
			uNewBreakRetEMC = uEMCToReachRestore + EMC_OVERFLOW_BREAK_EMC;
		}
		ZOR_ASSERT(uNewBreakRetEMC != ZOR_UNDEF);
		SetInstEMCAdjustValue(psState, psCNDSMInst, uNewBreakRetEMC);
	}
	*puBreakEMC = uBreakRestoreEMC == ZOR_UNDEF ? 0U : uBreakRestoreEMC;
	*puReturnEMC = uRetRestoreEMC == ZOR_UNDEF ? 0U : uRetRestoreEMC;
}

static ZEL_BOOL FindOverflowRegion(ZOR_STATE *psState, const FUNC_EMC_DATA *psData, CODEBLOCK *psOverflowBlock,
                                   const EMC_LIMITS *psLimits, EMC_REGION *psRegion)
{
	const EMC_LEVEL *psEntryEMCData = GetBlockEntryEMCData(psState, psData, psOverflowBlock);
	const EMC_LEVEL *psExitEMCData = GetBlockExitEMCData(psState, psData, psOverflowBlock);
	const ZEL_UINT32 uEMCLimit = psLimits->uEMCLimit;
	ZOR_ASSERT((psEntryEMCData->uGlobal > uEMCLimit) || (psExitEMCData->uGlobal > uEMCLimit));
	ZEL_UINT32 bFound = 0;
	// Entered above the limit: a loop header, or a block nesting further
	// after instances were held at a marker (bracketed by its last
	// instruction, as one entered below the limit).
	if (psEntryEMCData->uGlobal > uEMCLimit && IsLoopHeader(psState, psOverflowBlock)) {
		// Requires a header entered above the limit to leave above it as well. The whole loop is
		// bracketed, since its waiting instances are counted from the header on.
		ZOR_ASSERT(psExitEMCData->uGlobal > uEMCLimit);
		bFound = GetLoopEMCBlocks(psState, psOverflowBlock, psRegion);
	} else {
		INST *psLastInst = GetLastInst(psOverflowBlock);
		IOPCODE eOpcode = psLastInst != nullptr ? psLastInst->eOpcode : IINVALID;
		if (eOpcode == ICNDST) {
			bFound = GetCndStEMCBlocks(psState, psOverflowBlock, psRegion, ZEL_TRUE);
		} else if (eOpcode == ICNDSTLOOP) {
			CODEBLOCK *psHeader = psOverflowBlock;
			// Several ICNDSTLOOP blocks may follow each other before one loop. Successor 0 is
			// followed until a block that does not end with one, which must be the header.
			while (GetLastInst(psHeader) != nullptr && GetLastInst(psHeader)->eOpcode == ICNDSTLOOP) {
				ZOR_ASSERT(psHeader->uNumSuccs >= 1);
				psHeader = psHeader->asSuccs[0].psDest;
			}
			CODEBLOCK *psEnd = FindLoopEndBlock(psState, psHeader);
			// The last of these blocks is the loop's outer predecessor, so the region can begin at
			// the header. An earlier one has further starts between itself and the header and must
			// be the region's start itself. Either way the save goes ahead of the ICNDSTLOOP,
			// whose step is then counted from the reset level.
			if (psOverflowBlock->uNumSuccs >= 1 && psOverflowBlock->asSuccs[0].psDest == psHeader) {
				psRegion->psStart = psHeader;
				psRegion->psSave = FindLoopSaveBlock(psState, psHeader);
			} else {
				psRegion->psStart = psOverflowBlock;
				psRegion->psSave = psOverflowBlock;
			}
			psRegion->psEnd = psEnd;
			psRegion->psRestore = FindLoopRestoreBlock(psState, psHeader);
			psRegion->bSaveBefore = ZEL_TRUE;
			psRegion->bRestoreBefore = ZEL_TRUE;
			CollectEMCRegionBlocks(psState, psRegion->psStart, psEnd, psRegion);
			bFound = 1;
		} else if (eOpcode == ICNDSTSWITCH) {
			bFound = GetSwitchEMCBlocks(psState, psOverflowBlock, psRegion);
		} else if (eOpcode == ICNDSM) {
			// A mask instruction opens no region, so the enclosing conditional, switch or loop is
			// bracketed instead.
			bFound = FindEnclosingEMCRegion(psState, psOverflowBlock, psRegion);
		}
	}
	ZOR_ASSERT(bFound == ZEL_TRUE);
	return ZEL_TRUE;
}

// The first hardware temporary of a program's overflow temporaries: a pixel
// shader's main program keeps the ones below for its input links.
static ZEL_UINT32 OverflowTempBase(const ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	if (eProgram == PROGRAM_MAIN && psState->psSAOffsets != nullptr &&
	    psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		// With 3 input link registers in a pixel shader the first overflow temporary is number 12.
		// CheckOverflowTempFits and PinOverflowTemps both start from here, so the early check
		// agrees with the later numbering.
		return 4U * psState->uInputLinkInOutRegisterCount;
	}
	return 0U;
}

// Each region takes a temporary of its own; refusing as soon as one more
// would not fit the temporary file also bounds the work on a program that
// needs ever more regions.
static void CheckOverflowTempFits(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	ZEL_UINT32 uCount = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psState->sEMCOverflowTempList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount += OVERFLOW_TEMP_FROM_ENTRY(psEntry)->eProgram == eProgram ? 1U : 0U;
	}
	// The reserved temporaries are in the same list and are counted as well. From a base of 12,
	// 243 existing temporaries leave room for one more, since 12 + 243 + 1 is 256; with 244 the
	// program is refused. The sum is taken in 64 bits so that it cannot wrap.
	const ZEL_UINT64 uNeeded = static_cast<ZEL_UINT64>(OverflowTempBase(psState, eProgram)) + uCount + 1U;
	if (uNeeded > EMC_MAX_HW_TEMP_REGISTERS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many hardware temporary registers.");
	}
}

// Splits the chosen blocks and emits the pair. Both instructions share the save temporary
// allocated here, while the reserved temporaries are common to all brackets of the program. The
// block tables no longer match the CFG afterwards, so callers must compute the levels again before
// using them.
static void InsertResetRestore(ZOR_STATE *psState, FUNC_EMC_DATA *psData, const ARG *psEMC, ARG *const *apsReserved,
                               EMC_REGION *psRegion, ZEL_UINT32 uBreakEMC, ZEL_UINT32 uReturnEMC)
{
	const ZEL_UINT32 eProgram = psData->psFunc->eProgram;
	CheckOverflowTempFits(psState, eProgram);
	const ARG sSave = *AllocEMCOverflowTemp(psState, eProgram);

	CODEBLOCK *psResetBlock = SplitBlockForEMC(psState, psRegion->psSave, psRegion->bSaveBefore);
	INST *psReset = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psReset, IRESETEMC, 2);
	SetDestFromArg(psState, psReset, 0, psEMC);
	SetDestFromArg(psState, psReset, 1, &sSave);
	SetSrcFromArg(psState, psReset, 0, psEMC);
	// ApplyInstLevel reads the disabled value from source 1 of the reset, and the break and return
	// values from sources 3 and 4 of the restore. These positions must stay the same in both
	// places.
	SetSrc(psState, psReset, 1, ZOR_REGTYPE_IMMEDIATE, EMC_OVERFLOW_DISABLED_EMC);
	for (ZEL_UINT32 i = 0; i < ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT; i++) {
		SetSrcFromArg(psState, psReset, 2 + i, apsReserved[i]);
	}
	AppendInst(psState, psResetBlock, psReset);

	CODEBLOCK *psRestoreBlock = SplitBlockForEMC(psState, psRegion->psRestore, psRegion->bRestoreBefore);
	INST *psRestore = AllocateInst(psState, nullptr);
	SetOpcode(psState, psRestore, IRESTOREEMC);
	SetDestFromArg(psState, psRestore, 0, psEMC);
	SetSrcFromArg(psState, psRestore, 0, psEMC);
	SetSrcFromArg(psState, psRestore, 1, &sSave);
	SetSrc(psState, psRestore, 2, ZOR_REGTYPE_IMMEDIATE, EMC_OVERFLOW_DISABLED_EMC);
	SetSrc(psState, psRestore, 3, ZOR_REGTYPE_IMMEDIATE, uBreakEMC);
	SetSrc(psState, psRestore, 4, ZOR_REGTYPE_IMMEDIATE, uReturnEMC);
	for (ZEL_UINT32 i = 0; i < ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT; i++) {
		SetSrcFromArg(psState, psRestore, 5 + i, apsReserved[i]);
	}
	AppendInst(psState, psRestoreBlock, psRestore);

	EMC_RESET_RESTORE_PAIR *psPair = ZorAllocType<EMC_RESET_RESTORE_PAIR>(psState);
	psPair->psReset = psReset;
	psPair->psRestore = psRestore;
	// Remembered together with the two sides so that RegionIsBracketed can recognise the region in
	// later rounds, when the save and restore blocks have been split.
	psPair->psRegionStart = psRegion->psStart;
	psPair->bSaveBefore = psRegion->bSaveBefore;
	psPair->bRestoreBefore = psRegion->bRestoreBefore;
	psPair->sListEntry = ZOR_LIST_ENTRY{};
	AppendToListFixItrs(&psData->sResetRestorePairs, &psPair->sListEntry);
}

// The start alone does not identify a region. A loop bracketed from its header and the same loop
// bracketed together with the ICNDSTLOOP before it share the header as start but differ in
// bSaveBefore, and both may be needed.
static ZEL_BOOL RegionIsBracketed(const FUNC_EMC_DATA *psData, const EMC_REGION *psRegion)
{
	for (const ZOR_LIST_ENTRY *psEntry = psData->sResetRestorePairs.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const EMC_RESET_RESTORE_PAIR *psPair = ZOR_CONTAINING_RECORD(psEntry, EMC_RESET_RESTORE_PAIR, sListEntry);
		if (psPair->psRegionStart == psRegion->psStart && psPair->bSaveBefore == psRegion->bSaveBefore &&
		    psPair->bRestoreBefore == psRegion->bRestoreBefore) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// A block above the working limit whose enclosing region is bracketed
// already (a break or return whose marker adjust stays above it) cannot be
// lowered by another bracket: it is passed over, and the search goes on for
// a block that can, so that the same region is never bracketed twice. What
// stays above the absolute limit is refused by the caller.
static ZEL_BOOL InsertRegionInFunc(ZOR_STATE *psState, FUNC_EMC_DATA *psData, const EMC_LIMITS *psLimits,
                                   const ARG *psEMC, ARG *const *apsReserved)
{
	CFG *psCfg = &psData->psFunc->sCfg;
	// FindEnclosingEMCRegion climbs this tree, and a bracket inserted in the previous round has
	// changed the CFG, so it is built again here.
	CalcDominatorTree(psState, psCfg, ZEL_FALSE);
	EMC_WORK_LIST sPassedOver;
	EMCWorkList_Init(psState, &sPassedOver, psCfg);
	ZEL_BOOL bInserted = ZEL_FALSE;
	for (;;) {
		EMC_WORK_LIST sWL;
		EMCWorkList_Init(psState, &sWL, psCfg);
		CODEBLOCK *psOverflowBlock =
		    FindEMCOverflowBlock(psState, psData, psCfg->psEntry, psCfg->psExit, &sWL, psLimits, &sPassedOver);
		EMCWorkList_Free(psState, &sWL);
		if (psOverflowBlock == nullptr) {
			break;
		}
		// Zeroed so that bBlocksValid is false when the first collection tries to release earlier
		// blocks.
		EMC_REGION sRegion = {};
		FindOverflowRegion(psState, psData, psOverflowBlock, psLimits, &sRegion);
		if (RegionIsBracketed(psData, &sRegion)) {
			FreeRegionBlocks(psState, &sRegion);
			EMCWorkList_Push(psState, psOverflowBlock, &sPassedOver);
			continue;
		}
		ZEL_UINT32 uBreakEMC = 0;
		ZEL_UINT32 uReturnEMC = 0;
		// Has to come before the split: it looks up levels and region membership by block number,
		// which hold only for the unchanged CFG. Only the block pointers and the two side flags of
		// the region are used after its block list is freed.
		FixBreaksAndReturns(psState, psData, &sRegion, &uBreakEMC, &uReturnEMC);
		FreeRegionBlocks(psState, &sRegion);
		EMCWorkList_Free(psState, &sPassedOver);
		InsertResetRestore(psState, psData, psEMC, apsReserved, &sRegion, uBreakEMC, uReturnEMC);
		bInserted = ZEL_TRUE;
		break;
	}
	if (!bInserted) {
		EMCWorkList_Free(psState, &sPassedOver);
	}
	return bInserted;
}

// One examination of every function; true when a region was inserted.
static ZEL_BOOL InsertOneRegion(ZOR_STATE *psState, EMC_PROGRAM_DATA *psProg, const ARG *psEMC,
                                ARG *const *apsReserved)
{
	const EMC_LIMITS *psLimits = psProg->psLimits;
	// Goes through callers first and stops at the first insertion. A bracket around a call also
	// lowers the base level of the callee, so a callee that looked too deep may need nothing after
	// the next calculation.
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		FUNC_EMC_DATA *psData = GetFuncData(psProg, psProg->apsFuncOrder[i]);
		if (psData->uMaxGlobal > psLimits->uAbsoluteEMCLimit &&
		    InsertRegionInFunc(psState, psData, psLimits, psEMC, apsReserved)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// After the last examination: a function still above the absolute limit has
// control flow that no bracket can bring under it.
static void CheckLevelsFit(ZOR_STATE *psState, const EMC_PROGRAM_DATA *psProg)
{
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		if (GetFuncData(psProg, psProg->apsFuncOrder[i])->uMaxGlobal > psProg->psLimits->uAbsoluteEMCLimit) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Control flow is nested too deeply for the execution mask.");
		}
	}
}

// Looks for a counter operand among the sources of every instruction in the program. Without one,
// no temporaries are allocated and no levels are computed for that program.
static ZEL_BOOL ProgramUsesEMC(ZOR_STATE *psState, ZEL_UINT32 eProgram, const ARG *psEMC)
{
	if (psEMC->uType != ZOR_REGTYPE_EMC) {
		return ZEL_FALSE;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram != eProgram) {
			continue;
		}
		const CFG *psCfg = &psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
					if (psInst->asArg[uArg].uType == ZOR_REGTYPE_EMC) {
						return ZEL_TRUE;
					}
				}
			}
		}
	}
	return ZEL_FALSE;
}

static void FixDiscardLevels(ZOR_STATE *psState, EMC_PROGRAM_DATA *psProg)
{
	const EMC_LIMITS *psLimits = psProg->psLimits;
	for (ZEL_UINT32 i = 0; i < psProg->uNumFuncs; i++) {
		FUNC_EMC_DATA *psData = GetFuncData(psProg, psProg->apsFuncOrder[i]);
		const CFG *psCfg = &psData->psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				if (psInst->eOpcode != ICNDSMDISCARD || GetInstFlag(psInst, INST_NOEMIT)) {
					continue;
				}
				ZOR_ASSERT(GetInstEMCAdjustValue(psState, psInst) == ZOR_UNDEF);
				const ZEL_UINT32 uEntry = GetBlockEntryEMCData(psState, psData, psBlock)->uGlobal;
				// Too deep a discard comes from the caller's program.
				if (uEntry >= psLimits->uAbsoluteEMCLimit - EMC_OVERFLOW_DISCARD_EMC) {
					ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "A discard is nested too deeply in control flow.");
				}
				SetDiscardMaskLevel(psState, psInst, uEntry);
			}
		}
	}
}

static void PinOverflowTemps(ZOR_STATE *psState)
{
	ZEL_UINT32 auNext[PROGRAM_MAX];
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		auNext[eProgram] = OverflowTempBase(psState, eProgram);
	}
	const ZEL_UINT32 uTempLimit = EMC_MAX_HW_TEMP_REGISTERS;
	for (ZOR_LIST_ENTRY *psEntry = psState->sEMCOverflowTempList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		OVERFLOW_TEMP *psTemp = OVERFLOW_TEMP_FROM_ENTRY(psEntry);
		ZOR_ASSERT(psTemp->eProgram < PROGRAM_MAX);
		// Numbers are handed out per program in list order, so temporaries of different programs
		// may share a number. This happens once, after all programs are handled, when the list no
		// longer changes.
		const ZEL_UINT32 uHwNum = auNext[psTemp->eProgram]++;
		if (uHwNum >= uTempLimit) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many hardware temporary registers.");
		}
		psTemp->psInFixedReg =
		    CreateFixedReg(psState, psTemp->eProgram, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, uHwNum, 1);
		psTemp->psInFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		psTemp->psInFixedReg->auVRegNum[0] = psTemp->sTemp.uNumber;
		UseDefSetFixedRegDef(psState, psTemp->psInFixedReg, 0);
		// The output side uses the same hardware number and the same virtual register as the input
		// side, which ties the temporary to one register at both ends of the program.
		psTemp->psOutFixedReg =
		    CreateFixedReg(psState, psTemp->eProgram, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_HWTEMP, uHwNum, 1);
		psTemp->psOutFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		psTemp->psOutFixedReg->auVRegNum[0] = psTemp->sTemp.uNumber;
		UseDefSetFixedRegUse(psState, psTemp->psOutFixedReg, 0);
	}
}

// Handles each program that uses the counter on its own. asEMCReg is indexed by program and must
// have an entry for each one in the range of the loop.
void HandleEMCOverflowWithLimits(ZOR_STATE *psState, ARG *asEMCReg, const EMC_LIMITS *psLimits)
{
	for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram <= PROGRAM_LOCAL_MEMORY_UPDATE; eProgram++) {
		if (!ProgramUsesEMC(psState, eProgram, &asEMCReg[eProgram])) {
			continue;
		}
		OVERFLOW_TEMP *apsReservedRec[ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT];
		ARG *apsReserved[ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT];
		for (ZEL_UINT32 i = 0; i < ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT; i++) {
			apsReserved[i] = AllocEMCOverflowTemp(psState, eProgram);
			// Allocation returns only the embedded operand. The enclosing record is recovered here
			// because freeing a temporary needs the record, while the emitted instructions need
			// the operand.
			apsReservedRec[i] = ZOR_CONTAINING_RECORD(apsReserved[i], OVERFLOW_TEMP, sTemp);
		}
		EMC_PROGRAM_DATA sProg = {};
		InitProgramEMCData(psState, eProgram, psLimits, &sProg);
		ZEL_UINT32 uTotalBlocks = 0;
		for (ZEL_UINT32 i = 0; i < sProg.uNumFuncs; i++) {
			uTotalBlocks += sProg.apsFuncOrder[i]->sCfg.uNumBlocks;
		}
		ZEL_UINT32 uRegions = 0;
		for (;;) {
			// Computed afresh in every round, as the last insertion changed the blocks and the
			// levels. The round that inserts nothing leaves current levels for the two steps after
			// the loop.
			CalcLevelsPass(psState, &sProg);
			if (!InsertOneRegion(psState, &sProg, &asEMCReg[eProgram], apsReserved)) {
				break;
			}
			// Each region brackets a different start; more regions than
			// blocks means none of them helps.
			ZOR_ASSERT(++uRegions <= uTotalBlocks);
		}
		// The order matters: levels are first confirmed to fit, then discards are derived from
		// them, and only then are the tables released.
		CheckLevelsFit(psState, &sProg);
		FixDiscardLevels(psState, &sProg);
		FreeProgramEMCData(psState, &sProg);
		if (uRegions == 0) {
			for (ZEL_UINT32 i = 0; i < ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT; i++) {
				ZOR_LIST_ENTRY *psListEntry = &apsReservedRec[i]->sListEntry;
				ZOR_ASSERT(psListEntry != NULL);
				FreeOverflowTemp(psState, apsReservedRec[i]);
			}
		}
	}
	PinOverflowTemps(psState);
}

void HandleEMCOverflow(ZOR_STATE *psState, ARG *asEMCReg)
{
	HandleEMCOverflowWithLimits(psState, asEMCReg, &g_sDefaultEMCLimits);
}

// Chooses between bracketing and plain refusal by the compiler flag. With TV_NO_EMC_OVERFLOW set,
// the levels are only measured, and no instruction or temporary is added.
void HandleEMCOverflowForCompile(ZOR_STATE *psState, ARG *asEMCReg)
{
	if ((psState->uCompilerFlags & TV_NO_EMC_OVERFLOW) == 0) {
		HandleEMCOverflow(psState, asEMCReg);
		return;
	}
	// Without overflow handling a program deeper than the counter would run
	// wrongly: refuse it instead.
	for (ZEL_UINT32 eProgram = PROGRAM_MAIN; eProgram <= PROGRAM_LOCAL_MEMORY_UPDATE; eProgram++) {
		if (!ProgramUsesEMC(psState, eProgram, &asEMCReg[eProgram])) {
			continue;
		}
		EMC_PROGRAM_DATA sProg = {};
		CalcProgramEMCLevels(psState, eProgram, &g_sDefaultEMCLimits, &sProg);
		ZEL_UINT32 uMax = 0;
		for (ZEL_UINT32 i = 0; i < sProg.uNumFuncs; i++) {
			uMax = MaxU(uMax, GetFuncData(&sProg, sProg.apsFuncOrder[i])->uMaxGlobal);
		}
		// The tables are released before the comparison, so they are already gone when the error
		// is raised. Only the maximum over all functions is needed by then.
		FreeProgramEMCData(psState, &sProg);
		if (uMax > g_sDefaultEMCLimits.uAbsoluteEMCLimit) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Control flow is nested too deeply for the execution mask.");
		}
	}
}
