/*
 * Finds the temporaries, predicates and blocks that behave alike in every instance of a group, by
 * an optimistic fixed point over use-def chains. Registers start out uniform, seeding raises the
 * results of per-instance reads, and each raise pushes the register on a work stack whose consumer
 * passes the new state on to its uses. A raised branch condition also spreads through control
 * flow, to the blocks it controls and to the IPHIs where paths join. AnalyseUniformity fixes the
 * order: exit copies for loops come first, then seeds, propagation, flags and rewrites, and the
 * copies are removed again at the end. The steps share one UNIFORMITY_CONTEXT, and since states
 * only rise, the work ends.
 */
#include "opt/uniform.h"

#include <cstdint>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_order.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "data/queue.h"
#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/cfg_phi.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/opcode.h"
#include "ir/operand.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// The special register that reads the same in every instance.
#define UNIFORM_SPECIAL_REGISTER 31U

// Slot registers hold one value per group: only uniform temporaries may go there.
#define SLOT_HW_REGISTER_MASK (1U << ZOR_REGTYPE_SLOT)

// Names a register but not its state: Propagate looks the state up when it pops the item, so an
// item pushed before a second raise still carries the newer state.
typedef struct UNIFORM_WORK_ITEM_TAG {
	ZEL_UINT32 uType;
	ZEL_UINT32 uNumber;
} UNIFORM_WORK_ITEM;

// Queued while exit edges are being split and consumed once loop headers have been recomputed,
// because placing the copies needs settled loops.
typedef struct LOOP_EXIT_PAIR_TAG {
	CODEBLOCK *psHeader;
	CODEBLOCK *psExit;
} LOOP_EXIT_PAIR;

typedef struct UNIFORMITY_CONTEXT_TAG {
	UNIFORMITY_MAPS sMaps;
	// Registers whose state rose and whose uses have yet to hear of it; RaiseRegisterState does
	// the pushing.
	ZOR_STACK *psWork;
	// Header global index -> 1 for the loops with a single exit (given IETAs).
	TREE_MAP *psLoopMap;
	// Per block global index: the branch whose region walk met it last
	// (ZOR_UNDEF: none), so one walk visits a block once.
	ZEL_UINT32 *auWalkMark;
	ZEL_UINT32 uWalkMarkCount;
	// The walk's block list.
	CODEBLOCK **apsRegion;
	ZEL_UINT32 uRegionAllocated;
	// Goes up by one before each walk, which makes all older marks stale at once without clearing
	// auWalkMark.
	ZEL_UINT32 uWalkId;
} UNIFORMITY_CONTEXT;

// The zero fill is REGISTER_STATE_UNIFORM, so a register is uniform until something raises it. The
// sizes are taken before the exit copies create new registers; RaiseRegisterState grows the arrays
// for those when needed.
static void InitStates(ZOR_STATE *psState, UNIFORMITY_MAPS *psMaps)
{
	psMaps->uTempStates = 0;
	psMaps->aeTempStates = nullptr;
	psMaps->uPredStates = 0;
	psMaps->aePredStates = nullptr;
	ZorReserveArray(psState, &psMaps->aeTempStates, &psMaps->uTempStates, psState->uNumRegisters, 0);
	ZorReserveArray(psState, &psMaps->aePredStates, &psMaps->uPredStates, psState->uNumPredicates, 0);
}

static void FreeStates(ZOR_STATE *psState, UNIFORMITY_MAPS *psMaps)
{
	ZorFreeArray(psState, &psMaps->aeTempStates, psMaps->uTempStates);
	ZorFreeArray(psState, &psMaps->aePredStates, psMaps->uPredStates);
}

// Anything not listed falls to divergent, which costs an optimisation but stays correct. A TEMP or
// PREDICATE passed here would also come back divergent, so callers must sort those out first, as
// GetRegisterState does.
REGISTER_STATE GetNonTempRegisterState(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	switch (uType) {
	case ZOR_REGTYPE_SHARED:
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_NOINDEX:
		return REGISTER_STATE_UNIFORM;
	case ZOR_REGTYPE_REGARRAY: {
		// For a REGARRAY the number is an index into apsVecArrayReg; an index out of range or an
		// empty slot counts as divergent.
		if (uNumber < psState->uNumVecArrayRegs && psState->apsVecArrayReg[uNumber] != nullptr) {
			ZEL_UINT32 eKind = psState->apsVecArrayReg[uNumber]->eArrayType;
			if (eKind == ARRAY_TYPE_DRIVER_CONSTS || eKind == ARRAY_TYPE_EXPLICIT_SECATTR) {
				return REGISTER_STATE_UNIFORM;
			}
		}
		return REGISTER_STATE_DIVERGENT;
	}
	case ZOR_REGTYPE_SPECIAL_REGISTER:
		return uNumber == UNIFORM_SPECIAL_REGISTER ? REGISTER_STATE_UNIFORM : REGISTER_STATE_DIVERGENT;
	default:
		return REGISTER_STATE_DIVERGENT;
	}
}

REGISTER_STATE GetRegisterState(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps, ZEL_UINT32 uType,
                                ZEL_UINT32 uNumber)
{
	if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_PREDICATE) {
		return GetNonTempRegisterState(psState, uType, uNumber);
	}
	const ZEL_UINT8 *aeStates = uType == ZOR_REGTYPE_TEMP ? psMaps->aeTempStates : psMaps->aePredStates;
	const ZEL_UINT32 uCount = uType == ZOR_REGTYPE_TEMP ? psMaps->uTempStates : psMaps->uPredStates;
	// Registers made after InitStates, such as the results of exit copies, may lie past the end:
	// with 40 states, register 45 reads as uniform until it is raised.
	return uNumber < uCount ? static_cast<REGISTER_STATE>(aeStates[uNumber]) : REGISTER_STATE_UNIFORM;
}

// A loop-uniform register gives FALSE here, since its value may differ once the instances have
// left the loop.
ZEL_BOOL IsArgUniform(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps, const ARG *psArg)
{
	return GetRegisterState(psState, psMaps, psArg->uType, psArg->uNumber) == REGISTER_STATE_UNIFORM ? ZEL_TRUE
	                                                                                                 : ZEL_FALSE;
}

// Every change of a state after InitStates goes through here. A state can rise at most twice (0 to
// 1 to 2, or straight to 2), so a register is pushed at most twice and propagation must end.
// Raising to REGISTER_STATE_UNIFORM does nothing, and other register types are ignored, so callers
// may pass any destination unchecked.
static void RaiseRegisterState(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                               REGISTER_STATE eState)
{
	if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_PREDICATE) {
		return;
	}
	if (GetRegisterState(psState, &psCtx->sMaps, uType, uNumber) >= eState) {
		return;
	}
	// Keeps uNumber + 1 below from wrapping to 0, which would reserve nothing before the write.
	ZOR_ASSERT(uNumber < UINT32_MAX);
	UNIFORMITY_MAPS *psMaps = &psCtx->sMaps;
	if (uType == ZOR_REGTYPE_TEMP) {
		ZorReserveArray(psState, &psMaps->aeTempStates, &psMaps->uTempStates, uNumber + 1U, 0);
		psMaps->aeTempStates[uNumber] = static_cast<ZEL_UINT8>(eState);
	} else {
		ZorReserveArray(psState, &psMaps->aePredStates, &psMaps->uPredStates, uNumber + 1U, 0);
		psMaps->aePredStates[uNumber] = static_cast<ZEL_UINT8>(eState);
	}
	UNIFORM_WORK_ITEM sItem = {uType, uNumber};
	ZorStackPush(psState, psCtx->psWork, &sItem);
}

static void RaiseArgsState(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, ZEL_UINT32 uCount, const ARG *asArgs,
                           REGISTER_STATE eState)
{
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		RaiseRegisterState(psState, psCtx, asArgs[uArg].uType, asArgs[uArg].uNumber, eState);
	}
}

static void RaiseInstDests(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, const INST *psInst, REGISTER_STATE eState)
{
	RaiseArgsState(psState, psCtx, psInst->uDestCount, psInst->asDest, eState);
}

static ZEL_BOOL IsSingleExitLoopHeader(const UNIFORMITY_CONTEXT *psCtx, const CODEBLOCK *psBlock)
{
	return TreeMapGetUInt(psCtx->psLoopMap, psBlock->uGlobalIdx) != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// A loop in the map has an IUNIFORMCOPY at its exit that turns loop-uniform into divergent for
// readers outside. Other loops have no such copy, so their header values must count as divergent
// from the start.
static REGISTER_STATE LoopHeaderPhiState(const UNIFORMITY_CONTEXT *psCtx, const CODEBLOCK *psBlock)
{
	return IsSingleExitLoopHeader(psCtx, psBlock) ? REGISTER_STATE_LOOP_UNIFORM : REGISTER_STATE_DIVERGENT;
}

static void RaisePhis(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, CODEBLOCK *psBlock, REGISTER_STATE eState)
{
	for (ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		INST *psPhi = PhiFromListEntry(psEntry);
		ZOR_ASSERT_TEXT(psPhi->eOpcode == IPHI, "psPHIInst->eOpcode == IPHI");
		RaiseInstDests(psState, psCtx, psPhi, eState);
	}
}

/*
 * Loop exits.
 */

// The only edge leaving the loop headed by psHeader, or FALSE when there are
// none or several.
static ZEL_BOOL FindSingleLoopExit(ZOR_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK **ppsFrom,
                                   ZEL_UINT32 *puSucc)
{
	ZEL_UINT32 uExits = 0;
	DOMTREE_ITR sItr;
	for (DomTreeItr_Init(psState, psHeader, nullptr, ZEL_TRUE, &sItr); sItr.psCurrent != nullptr;
	     DomTreeItr_Next(&sItr)) {
		CODEBLOCK *psBlock = sItr.psCurrent;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			// Edges are counted, not blocks: one block with two successors outside the loop makes
			// two exits. The outputs hold the last exit found and mean something only when the
			// result is TRUE.
			if (!BlockInLoop(psBlock->asSuccs[uSucc].psDest, psHeader)) {
				uExits++;
				*ppsFrom = psBlock;
				*puSucc = uSucc;
			}
		}
	}
	DomTreeItr_End(&sItr);
	return uExits == 1 ? ZEL_TRUE : ZEL_FALSE;
}

// Records each loop that qualifies in psLoopMap and queues its header with the block that will
// take the copies. Loops that fail the tests are left out of both, which makes LoopHeaderPhiState
// treat them as divergent.
static void AddLoopExitsOfFunc(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, CFG *psCfg, QUEUE *psExits)
{
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
	}
	// Headers first: splitting exit edges adds blocks the dominator walk must not meet.
	CODEBLOCK **apsHeaders = nullptr;
	ZEL_UINT32 uHeaders = 0;
	ZEL_UINT32 uAllocated = 0;
	DOMTREE_POST_ITR sItr;
	for (DomTreePostItr_InitAtLoopHeader(psState, psCfg, &sItr); sItr.psCurrent != nullptr;
	     DomTreePostItr_SkipToLoopHeader(&sItr)) {
		ZorReserveArray(psState, &apsHeaders, &uAllocated, uHeaders + 1, 0);
		apsHeaders[uHeaders++] = sItr.psCurrent;
		DomTreePostItr_Next(&sItr);
	}
	DomTreePostItr_End(&sItr);

	for (ZEL_UINT32 uHeader = 0; uHeader < uHeaders; uHeader++) {
		CODEBLOCK *psHeader = apsHeaders[uHeader];
		CODEBLOCK *psFrom = nullptr;
		ZEL_UINT32 uSucc = 0;
		// Two predecessors mean one way in and one back edge.
		if (psHeader->uNumPreds != 2 || !FindSingleLoopExit(psState, psHeader, &psFrom, &uSucc)) {
			continue;
		}
		CODEBLOCK *psExit = psFrom->asSuccs[uSucc].psDest;
		// A copy placed in a block with other predecessors would also run on paths that never went
		// through the loop, so the exit edge gets a block of its own.
		if (psExit->uNumPreds > 1) {
			CODEBLOCK *psTarget = psExit;
			psExit = SplitPredEdge(psState, psTarget, psFrom->asSuccs[uSucc].uDestIdx);
			// Enclosing loops walked later must still see the new block inside them.
			for (CODEBLOCK *psLoop = psFrom->psLoopHeader; psLoop != nullptr; psLoop = psLoop->psLoopHeader) {
				// The new block belongs to the innermost loop that holds both ends of the edge. If
				// psFrom lies in loop B inside loop A and the target is in A but not in B, the
				// walk passes over B and stops at A.
				if (BlockInLoop(psTarget, psLoop)) {
					psExit->psLoopHeader = psLoop;
					break;
				}
			}
		}
		// The value 1 is a mere marker: IsSingleExitLoopHeader tests for a non-null entry.
		TreeMapSetUInt(psState, psCtx->psLoopMap, psHeader->uGlobalIdx, reinterpret_cast<void *>(uintptr_t{1}));
		LOOP_EXIT_PAIR sPair = {psHeader, psExit};
		Queue_Push(psState, psExits, &sPair);
	}
	ZorFreeArray(psState, &apsHeaders, uAllocated);
}

static ZEL_BOOL HasUseOutsideLoop(const USEDEF_CHAIN *psChain, const CODEBLOCK *psHeader)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsUse(psUse->eType)) {
			continue;
		}
		const CODEBLOCK *psBlock = UseDefGetOwnerBlock(psUse);
		// A use without an owner block cannot be placed inside the loop, so it counts as outside.
		// AddExitCopiesForInst makes the same choice when it replaces uses, and the two tests must
		// agree.
		if (psBlock == nullptr || !BlockInLoop(psBlock, psHeader)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Every use outside the loop of a value the loop defines reads it through an
// IUNIFORMCOPY at the loop's exit instead.
static void AddExitCopiesForInst(ZOR_STATE *psState, INST *psLoopInst, CODEBLOCK *psHeader, CODEBLOCK *psExit)
{
	for (ZEL_UINT32 uDest = 0; uDest < psLoopInst->uDestCount; uDest++) {
		const ARG *psDest = &psLoopInst->asDest[uDest];
		// Arrays have no state of their own in the maps, and the other two types hold no value to
		// read, so none of them needs a copy.
		if (psDest->uType == ZOR_REGTYPE_REGARRAY || psDest->uType == ZOR_REGTYPE_WHOLEARRAY ||
		    psDest->uType == ZOR_REGTYPE_DUMMY || psDest->uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		ZOR_ASSERT_TEXT(psDest->uType == ZOR_REGTYPE_TEMP || psDest->uType == ZOR_REGTYPE_PREDICATE,
		                "psDest->uType == ZOR_REGTYPE_DUMMY || psDest->uType == ZOR_REGTYPE_UNUSEDDEST");
		USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psDest->uType, psDest->uNumber);
		// No copy is made for a value read only within the loop.
		if (psChain == nullptr || !HasUseOutsideLoop(psChain, psHeader)) {
			continue;
		}
		ARG sLoopReg = *psDest;
		ARG sNew = psDest->uType == ZOR_REGTYPE_TEMP ? MakeNewTempArg(psState) : MakeNewPredicateArg(psState);
		// The copy goes to the front of the exit block, ahead of the instructions there that may
		// read the value.
		INST *psEta = EmitInst1Src(psState, psExit, psLoopInst, GetFirstInst(psExit), IUNIFORMCOPY, &sNew, &sLoopReg);
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
			// The copy's own read also sits outside the loop; without this test it would be
			// rewritten to read its own result.
			if (!UseDefIsUse(psUse->eType) || (UseDefIsInstUseDef(psUse->eType) && psUse->u.psInst == psEta)) {
				continue;
			}
			const CODEBLOCK *psBlock = UseDefGetOwnerBlock(psUse);
			if (psBlock == nullptr || !BlockInLoop(psBlock, psHeader)) {
				UseDefReplaceUse(psState, psUse, &sNew);
			}
		}
	}
}

// With nested loops the copies chain. A value defined in the inner loop and read outside both gets
// a copy at the inner exit, and that copy, being an instruction of the outer loop, is read through
// a second one at the outer exit.
static void AddExitCopies(ZOR_STATE *psState, const LOOP_EXIT_PAIR *psPair)
{
	DOMTREE_ITR sItr;
	for (DomTreeItr_Init(psState, psPair->psHeader, nullptr, ZEL_TRUE, &sItr); sItr.psCurrent != nullptr;
	     DomTreeItr_Next(&sItr)) {
		CODEBLOCK *psBlock = sItr.psCurrent;
		for (ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			AddExitCopiesForInst(psState, PhiFromListEntry(psEntry), psPair->psHeader, psPair->psExit);
		}
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			ZOR_ASSERT_TEXT(psInst->uDestCount == 0 || psInst->asDest != nullptr, "psLoopInst->asDest");
			AddExitCopiesForInst(psState, psInst, psPair->psHeader, psPair->psExit);
		}
	}
	DomTreeItr_End(&sItr);
}

// Runs in separate phases over all functions: split the exit edges, refresh dominators and loop
// headers, then insert the copies. Inserting them while edges were still being split would test
// loop membership on a graph that is still changing.
static void AddLoopExitCopies(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx)
{
	CalcLoopHeadersAllFuncs(psState);
	QUEUE *psExits = Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(LOOP_EXIT_PAIR)));
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		AddLoopExitsOfFunc(psState, psCtx, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg, psExits);
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->bDominatorsChanged) {
			CalcDominators(psState, psCfg);
		}
	}
	CalcLoopHeadersAllFuncs(psState);
	while (!Queue_IsEmpty(psExits)) {
		LOOP_EXIT_PAIR sPair;
		Queue_Pop(psState, psExits, &sPair);
		AddExitCopies(psState, &sPair);
	}
	Queue_Delete(psState, psExits);
	// Blocks and edges must stay as they are from here until propagation ends, because
	// MakeBranchDivergent follows sPostDomNode and psLoopHeader links.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CalcDominators(psState, &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg);
	}
}

/*
 * Seeds.
 */

// Whether the instruction's results differ per instance whatever its
// temporaries hold: it reads a per-instance register or per-instance memory.
static ZEL_BOOL ReadsPerInstanceData(ZOR_STATE *psState, const INST *psInst)
{
	// These are divergent whatever their operands are. For ICALL this means that the callee's
	// outputs need not be traced back to the call's results.
	switch (psInst->eOpcode) {
	case ICALL:
	case IMEMATOM:
	case ILDARR:
	case ILMATOM:
	case IFITERATION:
	case IFITERATIONP:
	case ILDMOVPRIVATE:
		return ZEL_TRUE;
	default:
		break;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		ZEL_UINT32 uType = psInst->asArg[uArg].uType;
		// Register arrays are seeded through their chains, with their own rules.
		if (uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE || uType == ZOR_REGTYPE_REGARRAY ||
		    uType == ZOR_REGTYPE_DUMMY) {
			// A DUMMY operand would otherwise reach the default case of GetNonTempRegisterState
			// and make the result divergent for no reason. Temporaries and predicates are skipped
			// because their state arrives later through their use-def chains.
			continue;
		}
		if (GetNonTempRegisterState(psState, uType, psInst->asArg[uArg].uNumber) == REGISTER_STATE_DIVERGENT) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Both flags start as TRUE and later steps only clear them, so this must reach a block before
// anything clears its flags; it also wipes what an earlier run left.
static void SeedBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCtx)
{
	UNIFORMITY_CONTEXT *psCtx = static_cast<UNIFORMITY_CONTEXT *>(pvCtx);
	psBlock->bStatic = ZEL_TRUE;
	psBlock->bUniformPred = ZEL_TRUE;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (ReadsPerInstanceData(psState, psInst)) {
			RaiseInstDests(psState, psCtx, psInst, REGISTER_STATE_DIVERGENT);
		}
	}
}

static void PropagateStateToUses(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, USEDEF_CHAIN *psChain,
                                 REGISTER_STATE eState, ZEL_BOOL bMainProgramOnly);

// Gives the main program's inputs the state of the registers they arrive in. Entry i of auVRegNum
// pairs with hardware number sPReg.uNumber + i: a run of 3 starting at 4 is looked up as 4, 5 and
// 6. Inputs found uniform are left as they are.
static void SeedFixedReg(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvCtx)
{
	UNIFORMITY_CONTEXT *psCtx = static_cast<UNIFORMITY_CONTEXT *>(pvCtx);
	if (psFixedReg->eProgram != PROGRAM_MAIN || psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
	    (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP && psFixedReg->uVRegType != ZOR_REGTYPE_PREDICATE) ||
	    psFixedReg->uRegArrayIdx != ZOR_UNDEF || psFixedReg->uConsecutiveRegsCount == 0) {
		return;
	}
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		REGISTER_STATE eState =
		    GetNonTempRegisterState(psState, psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uReg);
		RaiseRegisterState(psState, psCtx, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], eState);
	}
}

// The maps have no entry for arrays, so nothing can be pushed on the work stack for them.
// Divergence goes straight to the instructions that use the array instead, and their results then
// enter the stack as usual.
static void SeedVecArrays(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr) {
			continue;
		}
		ZEL_UINT32 eKind = psArray->eArrayType;
		if (eKind == ARRAY_TYPE_DRIVER_CONSTS || eKind == ARRAY_TYPE_EXPLICIT_SECATTR) {
			continue;
		}
		ZEL_BOOL bMainOnly = ZEL_FALSE;
		// Local memory is left uniform under TV_ONEKERNELPERTASK. Otherwise it makes only its uses
		// in the main program divergent.
		if (eKind == ARRAY_TYPE_LOCAL_MEMORY || eKind == ARRAY_TYPE_LOCAL_MEMORY_UNORDERED) {
			if ((psState->uCompilerFlags & TV_ONEKERNELPERTASK) != 0) {
				continue;
			}
			bMainOnly = ZEL_TRUE;
		}
		PropagateStateToUses(psState, psCtx, &psArray->sArrayVReg.sUseDefChain, REGISTER_STATE_DIVERGENT, bMainOnly);
	}
}

// Clears the flag of psRoot and of the blocks it dominates; bStatic is left alone, as the branches
// there may still go one way for the whole group.
static void ClearUniformPredInSubtree(ZOR_STATE *psState, CODEBLOCK *psRoot)
{
	DOMTREE_ITR sItr;
	for (DomTreeItr_Init(psState, psRoot, nullptr, ZEL_FALSE, &sItr); sItr.psCurrent != nullptr;
	     DomTreeItr_Next(&sItr)) {
		sItr.psCurrent->bUniformPred = ZEL_FALSE;
	}
	DomTreeItr_End(&sItr);
}

/*
 * Propagation.
 */

static ZEL_BOOL IsGroupResultOpcode(IOPCODE eOpcode)
{
	// These give the group one common result even from differing sources, so a divergent source
	// must not raise their destinations.
	return (eOpcode == ISHADERGROUP || eOpcode == ISELECT_FIRST_VALID || eOpcode == IBROADCAST ||
	        eOpcode == IBROADCAST_SAFE)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static void PushRegion(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, ZEL_UINT32 *puCount, CODEBLOCK *psBlock)
{
	// Growing may move the array, so callers hold indices into apsRegion and read it afresh rather
	// than keep pointers to its entries.
	ZorReserveArray(psState, &psCtx->apsRegion, &psCtx->uRegionAllocated, *puCount + 1, 0);
	psCtx->apsRegion[(*puCount)++] = psBlock;
}

// Marks psBlock met by the current walk; FALSE when it was already.
static ZEL_BOOL MarkWalked(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uIdx = psBlock->uGlobalIdx;
	// The 0xFF fill gives new entries the value ZOR_UNDEF, which no walk has as its id, so a block
	// seen for the first time is never taken for a visited one.
	ZorReserveArray(psState, &psCtx->auWalkMark, &psCtx->uWalkMarkCount, uIdx + 1, 0xFF);
	if (psCtx->auWalkMark[uIdx] == psCtx->uWalkId) {
		return ZEL_FALSE;
	}
	psCtx->auWalkMark[uIdx] = psCtx->uWalkId;
	return ZEL_TRUE;
}

// The innermost loop holding psBlock (itself when it heads one), or NULL.
static CODEBLOCK *InnermostLoop(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	return IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
}

// A branch on a value that differs per instance: the blocks it controls are
// no longer reached by the group together, and the values merged where its
// paths join (or where the instances leave a loop in different iterations)
// differ.
static void MakeBranchDivergent(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, CODEBLOCK *psBranch)
{
	// Cleared before anything else: PropagateToUse tests this flag, so each branch is handled once
	// however many times its condition is raised.
	psBranch->bStatic = ZEL_FALSE;
	psCtx->uWalkId++;
	ZEL_UINT32 uCount = 0;
	PushRegion(psState, psCtx, &uCount, psBranch);
	MarkWalked(psState, psCtx, psBranch);
	// Collects the blocks that depend on the branch. From each successor it climbs the
	// post-dominator tree up to the source's own post-dominator, which all paths reach again. If A
	// branches to B and C and both go on to D, the stop is D: B and C lose bUniformPred and D
	// keeps it. Blocks found are then treated as sources themselves, which brings in indirect
	// dependence.
	for (ZEL_UINT32 uNext = 0; uNext < uCount; uNext++) {
		CODEBLOCK *psFrom = psCtx->apsRegion[uNext];
		CODEBLOCK *psStop = psFrom->sPostDomNode.psParent;
		for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
			for (CODEBLOCK *psWalk = psFrom->asSuccs[uSucc].psDest; psWalk != nullptr && psWalk != psStop;
			     psWalk = psWalk->sPostDomNode.psParent) {
				if (!MarkWalked(psState, psCtx, psWalk)) {
					break;
				}
				psWalk->bUniformPred = ZEL_FALSE;
				PushRegion(psState, psCtx, &uCount, psWalk);
			}
		}
	}

	// Where an edge leaves the branch or a block of its region, the instances
	// that arrive there together came by different paths (the others took
	// another successor, or arrived from outside the region), so what the
	// block's IPHIs merge differs, however its dominator lies.
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		CODEBLOCK *psBlock = psCtx->apsRegion[uIdx];
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			// In the example of A, B, C and D, the edges from B and C lead to D, so D's IPHIs are
			// raised although D itself is not in the region.
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			if (psSucc->sPHIInstList.psHead != nullptr) {
				RaisePhis(psState, psCtx, psSucc, LoopHeaderPhiState(psCtx, psSucc));
			}
		}
	}

	// Instances leave the loops the region leaves in different iterations:
	// what the headers merge differs once the loop is left.
	for (CODEBLOCK *psHeader = InnermostLoop(psState, psBranch); psHeader != nullptr;
	     psHeader = psHeader->psLoopHeader) {
		ZEL_BOOL bLeaves = ZEL_FALSE;
		// Starts at 1 because entry 0 is the branch itself, which lies inside the loop; its
		// successors are checked by the next loop.
		for (ZEL_UINT32 uIdx = 1; uIdx < uCount && !bLeaves; uIdx++) {
			bLeaves = BlockInLoop(psCtx->apsRegion[uIdx], psHeader) ? ZEL_FALSE : ZEL_TRUE;
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBranch->uNumSuccs && !bLeaves; uSucc++) {
			bLeaves = BlockInLoop(psBranch->asSuccs[uSucc].psDest, psHeader) ? ZEL_FALSE : ZEL_TRUE;
		}
		// An enclosing loop holds every block of this one, so a region that stays within this loop
		// cannot leave an outer one either.
		if (!bLeaves) {
			break;
		}
		RaisePhis(psState, psCtx, psHeader, LoopHeaderPhiState(psCtx, psHeader));
	}
}

// Passes one register's state across one use. Data uses raise the destinations of the reading
// instruction, while a use as a branch condition changes control flow instead.
static void PropagateToUse(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, USEDEF *psUse, REGISTER_STATE eState)
{
	switch (psUse->eType) {
	case USE_TYPE_SRC:
	case USE_TYPE_OLDDEST: {
		INST *psUseInst = psUse->u.psInst;
		// Applies to true sources only: an old destination may show through in the result, so its
		// state still carries over.
		if (psUse->eType == USE_TYPE_SRC && IsGroupResultOpcode(psUseInst->eOpcode)) {
			return;
		}
		REGISTER_STATE eOut = eState;
		// Here the loop is left. Instances may leave in different iterations, so a value that
		// agreed within each iteration no longer agrees afterwards.
		if (psUseInst->eOpcode == IUNIFORMCOPY && eState == REGISTER_STATE_LOOP_UNIFORM) {
			eOut = REGISTER_STATE_DIVERGENT;
		}
		RaiseInstDests(psState, psCtx, psUseInst, eOut);
		if (psUseInst->eOpcode == ICALL) {
			FUNC *psTarget = psUseInst->u.psCall->psTarget;
			ZOR_ASSERT_TEXT(psTarget->sIn.uCount == GetArgumentCount(psUseInst),
			                "psTarget->sIn.uCount == GetArgumentCount(psUseInst)");
			// Inputs are not matched to arguments: one raised argument raises all inputs of the
			// callee.
			RaiseArgsState(psState, psCtx, psTarget->sIn.uCount, psTarget->sIn.asArray, eOut);
		}
		return;
	}
	case USE_TYPE_PREDICATE: {
		INST *psUseInst = psUse->u.psInst;
		ZOR_ASSERT_TEXT(psUseInst->eOpcode != ICALL, "psUseInst->eOpcode != ICALL");
		// Where the predicate is false the old destination remains, so a differing predicate mixes
		// two values across the group. Destinations without an old value have nothing to mix in
		// and keep their state.
		for (ZEL_UINT32 uDest = 0; uDest < psUseInst->uDestCount; uDest++) {
			if (psUseInst->apsOldDest != nullptr && psUseInst->apsOldDest[uDest] != nullptr) {
				RaiseRegisterState(psState, psCtx, psUseInst->asDest[uDest].uType, psUseInst->asDest[uDest].uNumber,
				                   eState);
			}
		}
		return;
	}
	case USE_TYPE_COND:
	case USE_TYPE_SWITCH: {
		CODEBLOCK *psBlock = psUse->u.psBlock;
		// A branch with a group operation is decided for the group as a whole, so it stays static
		// even on a divergent condition.
		if (psBlock->eType == CBTYPE_COND && psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
			return;
		}
		// eState plays no part here: a condition that is merely loop-uniform makes the branch
		// divergent too.
		if (psBlock->bStatic) {
			MakeBranchDivergent(psState, psCtx, psBlock);
		}
		return;
	}
	default:
		// Fixed-register and function outputs pass nothing on.
		return;
	}
}

static void PropagateStateToUses(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx, USEDEF_CHAIN *psChain,
                                 REGISTER_STATE eState, ZEL_BOOL bMainProgramOnly)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsUse(psUse->eType)) {
			continue;
		}
		// The filter looks at the program that holds the use, not at the one that defines the
		// value.
		if (bMainProgramOnly && UseDefGetRefProgram(psUse) != PROGRAM_MAIN) {
			continue;
		}
		PropagateToUse(psState, psCtx, psUse, eState);
	}
}

// A register raised again while still on the stack is handled twice with the same final state; the
// second pass raises nothing new.
static void Propagate(ZOR_STATE *psState, UNIFORMITY_CONTEXT *psCtx)
{
	while (!ZorStackEmpty(psCtx->psWork)) {
		UNIFORM_WORK_ITEM sItem = *static_cast<UNIFORM_WORK_ITEM *>(ZorStackTop(psCtx->psWork));
		ZorStackPop(psState, psCtx->psWork);
		REGISTER_STATE eState = GetRegisterState(psState, &psCtx->sMaps, sItem.uType, sItem.uNumber);
		// Only raised registers are pushed and states never fall, so a uniform one cannot turn up
		// here.
		ZOR_ASSERT_TEXT(eState == REGISTER_STATE_LOOP_UNIFORM || eState == REGISTER_STATE_DIVERGENT,
		                "eWorkRegState == REGISTER_STATE_LOOP_UNIFORM || eWorkRegState == REGISTER_STATE_DIVERGENT");
		ZOR_ASSERT_TEXT(sItem.uType == ZOR_REGTYPE_TEMP || sItem.uType == ZOR_REGTYPE_PREDICATE,
		                "eWorkRegType == ZOR_REGTYPE_TEMP || eWorkRegType == ZOR_REGTYPE_PREDICATE");
		USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, sItem.uType, sItem.uNumber);
		if (psChain != nullptr) {
			PropagateStateToUses(psState, psCtx, psChain, eState, ZEL_FALSE);
		}
	}
}

/*
 * Calls and register flags.
 */

static void ClearUniformPredOfCallees(ZOR_STATE *psState)
{
	ZEL_UINT32 uCount = 0;
	// Callers first: a callee of a function that lost its flags loses them too.
	FUNC **apsFuncs = GetFuncsInCallOrder(psState, ZEL_FALSE, &uCount);
	for (ZEL_UINT32 uFunc = 0; uFunc < uCount; uFunc++) {
		FUNC *psFunc = apsFuncs[uFunc];
		for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
			ZOR_ASSERT_TEXT(psCall->eOpcode == ICALL, "psCallSite->eOpcode == ICALL");
			if (psCall->psBlock->bUniformPred) {
				continue;
			}
			CFG *psCfg = &psFunc->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				psCfg->apsAllBlocks[uBlock]->bUniformPred = ZEL_FALSE;
			}
			// All blocks are cleared by now, so further call sites could change nothing.
			break;
		}
	}
	ZorFreeArray(psState, &apsFuncs, uCount);
}

// Loop-uniform registers lose the slot bit as well, since a slot holds one value for the whole
// group. The bit is written both ways so that no earlier answer survives.
static void SetRegisterFlags(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps)
{
	for (ZEL_UINT32 uReg = 0; uReg < psState->uNumRegisters; uReg++) {
		VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, uReg);
		if (psVReg == nullptr) {
			continue;
		}
		if (GetRegisterState(psState, psMaps, ZOR_REGTYPE_TEMP, uReg) == REGISTER_STATE_UNIFORM) {
			psVReg->bUniform = ZEL_TRUE;
			psVReg->sValidHwRegisterMask |= SLOT_HW_REGISTER_MASK;
		} else {
			psVReg->bUniform = ZEL_FALSE;
			psVReg->sValidHwRegisterMask &= ~SLOT_HW_REGISTER_MASK;
		}
	}
}

// Lets readers of the copy use the loop's register directly again and then deletes the copy.
static void RemoveExitCopy(ZOR_STATE *psState, INST *psEta, void *pvUnused)
{
	(void)pvUnused;
	ZOR_ASSERT_TEXT(psEta->uDestCount == 1, "psETAInst->uDestCount == 1");
	ZOR_ASSERT_TEXT(GetArgumentCount(psEta) == 1, "GetArgumentCount(psETAInst) == 1");
	ZOR_ASSERT_TEXT(psEta->asDest[0].uType == ZOR_REGTYPE_TEMP || psEta->asDest[0].uType == ZOR_REGTYPE_PREDICATE,
	                "psETAInst->asDest[0].uType == ZOR_REGTYPE_TEMP || psETAInst->asDest[0].uType == "
	                "ZOR_REGTYPE_PREDICATE");
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psEta->asDest[0].uType, psEta->asDest[0].uNumber);
	// Copied out because the instruction is freed below. A copy without a chain has no readers to
	// redirect.
	ARG sSrc = psEta->asArg[0];
	if (psChain != nullptr) {
		UseDefReplaceChainUses(psState, &psEta->sSrcPosition, psChain, &sSrc, nullptr);
	}
	RemoveAndFreeInst(psState, psEta);
}

void AnalyseUniformity(ZOR_STATE *psState)
{
	UNIFORMITY_CONTEXT sCtx = {};
	InitStates(psState, &sCtx.sMaps);
	sCtx.psWork = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(UNIFORM_WORK_ITEM)));
	sCtx.psLoopMap = TreeMapCreateUInt(psState);

	// Must precede seeding and propagation: RaisePhis needs psLoopMap to choose a state, and the
	// copies must already be in the chains when states pass through them.
	AddLoopExitCopies(psState, &sCtx);

	DoOnAllFuncs(psState, nullptr, SeedBlock, ZEL_TRUE, &sCtx);
	ForAllFixedRegs(psState, SeedFixedReg, &sCtx);
	SeedVecArrays(psState, &sCtx);
	if (psState->psPreFeedbackBlock != nullptr) {
		ZOR_ASSERT_TEXT(psState->psPreFeedbackBlock->uNumSuccs == 1, "psState->psPreFeedbackBlock->uNumSuccs == 1");
		// From the block after psPreFeedbackBlock onwards, blocks are not counted as run by the
		// whole group together, whatever the branches say.
		ClearUniformPredInSubtree(psState, psState->psPreFeedbackBlock->asSuccs[0].psDest);
	}

	Propagate(psState, &sCtx);
	// Needs the final block flags of the callers, so it has to wait until no branch can turn
	// divergent any more.
	ClearUniformPredOfCallees(psState);
	SetRegisterFlags(psState, &sCtx.sMaps);

	// Reads the maps, so they may be freed only afterwards. The exit copies are also still in
	// place, so values read after a loop keep their own state, apart from that of the loop's
	// register.
	ApplyUniformityRewrites(psState, &sCtx.sMaps);

	FreeStates(psState, &sCtx.sMaps);
	ZorStackDelete(psState, sCtx.psWork);
	ZorFreeArray(psState, &sCtx.auWalkMark, sCtx.uWalkMarkCount);
	ZorFreeArray(psState, &sCtx.apsRegion, sCtx.uRegionAllocated);
	ForAllInstsWithOpcode(psState, IUNIFORMCOPY, RemoveExitCopy, nullptr);
	TreeMapDestroy(psState, sCtx.psLoopMap);
	// Splitting exit edges may have left blocks that are empty now that the copies are gone.
	CleanupAllCfgs(psState);
}
