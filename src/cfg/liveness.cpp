// Program liveness.
//
// Every function of a program is solved backwards with its own data-flow
// graph. A call makes its callee's solve run before the caller's goes on; the
// solves wait on an explicit stack of running functions, not on the native
// stack, so call chains of any depth cost no recursion. A callee's graph
// stays until the program is done: when the registers live after some call
// grow, its exit is queued again, and when what it needs on entry grows,
// every call of it is queued again, in any caller whose solve has started,
// so that every caller ends up seeing what its callees finally need.
#include "cfg/liveness.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_order.h"
#include "cfg/cdg.h"
#include "cfg/cleanup.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "data/tree_map.h"
#include "hw/hw_limits.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

namespace {

/* The solve of one program. */

typedef struct FUNC_SOLVE_TAG {
	FUNC *psFunc;
	// Set by SetUpFuncSolve. The table is zeroed first, so an entry without this flag belongs to a
	// label that the program does not reach.
	ZEL_BOOL bInProgram;
	// The function has no pchDesc. Such functions are scanned for what they touch, and a change in
	// what they need on entry queues their callers again.
	ZEL_BOOL bOrdinary;
	// Solved at least once in this program; on the stack of running solves.
	ZEL_BOOL bSolved;
	ZEL_BOOL bOnStack;
	// The next solve down the stack, which goes on when this one has no work left; null at the
	// bottom.
	struct FUNC_SOLVE_TAG *psBelow;
	CTRL_DEP_TABLE *psCtrlDeps;
	// Every register the function or a callee reads or writes, and what it
	// needs live on entry (within sTouched).
	REGISTER_LIVESET sTouched;
	REGISTER_LIVESET sEntryLiveIn;
	// Null until the function is first queued, so it also tells whether the solve has started. It
	// is kept until FreeFuncSolve, so that later growth can queue single blocks.
	DFG *psDFG;
	// By uIdx: the block's record, and whether its controlling blocks'
	// branches are already known to be needed.
	BLOCK_LIVENESS **apsBlocks;
	ZEL_UINT32 *auControllersQueued;
	ZEL_UINT32 uNumBlocks;
	// Points into the table of psLiveness, which outlives the solve; IsCallNeeded reads it there
	// by label.
	FUNC_LIVENESS *psFuncLiveness;
} FUNC_SOLVE;

typedef struct PROGRAM_SOLVE_TAG {
	PROGRAM_LIVENESS *psLiveness;
	ZEL_BOOL bExecPredFlow;
	// By label.
	FUNC_SOLVE *asFuncs;
	ZEL_UINT32 uNumLabels;
	// The program's functions, callees first.
	FUNC **apsFuncs;
	ZEL_UINT32 uNumFuncs;
	// The function whose blocks are being solved now; the ones below it wait.
	FUNC_SOLVE *psTop;
	ZEL_UINT32 uLatticeHeight;
	// Scratch sets of the transfer.
	REGISTER_LIVESET sWork;
	// One copy of each scratch set serves all functions, because transfers do not nest: a call
	// queues its callee instead of solving it on the spot. sWork holds the running set of a block,
	// sEdge the set of one successor edge, and sNew is used briefly inside TransferCall and again
	// for the entry block after the instruction walk.
	REGISTER_LIVESET sEdge;
	REGISTER_LIVESET sNew;
} PROGRAM_SOLVE;

BLOCK_LIVENESS *NewBlockRecord(ZOR_STATE *psState)
{
	BLOCK_LIVENESS *psRecord = ZorAllocType<BLOCK_LIVENESS>(psState);
	LiveSet_Initialise(psState, &psRecord->sLiveIn);
	LiveSet_Initialise(psState, &psRecord->sLiveOut);
	psRecord->bBranchNeeded = ZEL_FALSE;
	psRecord->bUseful = ZEL_FALSE;
	return psRecord;
}

void FreeBlockRecord(void *pvState, void *pvValue)
{
	// The tree map hands back the state it was given in TreeMapDestroyEx, which is why it arrives
	// untyped.
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	BLOCK_LIVENESS *psRecord = static_cast<BLOCK_LIVENESS *>(pvValue);
	LiveSet_Deinitialise(psState, &psRecord->sLiveIn);
	LiveSet_Deinitialise(psState, &psRecord->sLiveOut);
	ZorFree(psState, &psRecord, static_cast<ZEL_UINT32>(sizeof(BLOCK_LIVENESS)));
}

FUNC_LIVENESS *GetFuncLiveness(PROGRAM_LIVENESS *psLiveness, const FUNC *psFunc)
{
	// A function whose label was given out after the table was allocated has no entry.
	// IsCallNeeded takes the null as a reason to keep the call.
	return psFunc->uLabel < psLiveness->uFuncLivenessCount ? &psLiveness->asFuncLiveness[psFunc->uLabel] : nullptr;
}

// Whether psSrc adds something to psDest; adds it.
ZEL_BOOL UnionChanges(ZOR_STATE *psState, REGISTER_LIVESET *psDest, REGISTER_LIVESET *psSrc, REGISTER_LIVESET *psScratch)
{
	// The scratch set becomes psSrc less psDest, so it holds just what is new. With {r1, r2} in
	// psDest and {r2, r3} in psSrc it holds {r3}, which is added and reported; with {r1} in psSrc
	// it is empty and psDest stays as it was. psSrc is not changed.
	LiveSet_Copy(psState, psSrc, psScratch);
	LiveSet_Combine(psState, psScratch, psDest, BVT_OP_DIFFERENCE);
	if (LiveSet_IsEmpty(psScratch)) {
		return ZEL_FALSE;
	}
	LiveSet_Union(psState, psDest, psScratch);
	return ZEL_TRUE;
}

ZEL_BOOL DestIsRange(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest)
{
	// Such a destination is checked against its whole range in CheckDest, and RemoveInstDefs does
	// not take it out of a set.
	return LiveSet_ArgReachesRange(&psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest));
}

ZEL_BOOL CheckDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest, REGISTER_LIVESET *psSet)
{
	if (DestIsRange(psState, psInst, uDest)) {
		return LiveSet_CheckArgumentRange(psState, psSet, &psInst->asDest[uDest]);
	}
	return LiveSet_CheckArgument(psState, psSet, &psInst->asDest[uDest]);
}

void SetFixedRegLive(ZOR_STATE *psState, const FIXED_REG *psFixedReg, REGISTER_LIVESET *psSet, ZEL_BOOL bByChanMask)
{
	// Without bByChanMask each register is marked under its own virtual number, whatever its mask
	// or array. With it, registers with an empty channel mask are left out, and a member of a
	// register array is marked as an array element: with uRegArrayOffset 2, the register at uReg 3
	// becomes element 5.
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		if (!bByChanMask) {
			LiveSet_SetRegister(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], 0);
		} else if (GetFixedRegChanMask(psFixedReg, uReg) != 0) {
			if (psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
				LiveSet_SetRegister(psState, psSet, ZOR_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx,
				                    psFixedReg->uRegArrayOffset + uReg);
			} else {
				LiveSet_SetRegister(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], 0);
			}
		}
	}
}

FUNC_SOLVE *SolveOf(PROGRAM_SOLVE *psSolve, const FUNC *psFunc)
{
	// A result that is not null may still be the zeroed entry of a function outside the program;
	// bInProgram or psDFG tells them apart.
	return psFunc->uLabel < psSolve->uNumLabels ? &psSolve->asFuncs[psFunc->uLabel] : nullptr;
}

BLOCK_LIVENESS *SolveBlock(const FUNC_SOLVE *psFunc, const CODEBLOCK *psBlock)
{
	// The table is laid out by uIdx, so blocks must not be added, removed or renumbered while a
	// solve is running. ComputeProgramLiveness cleans up the graphs before it sets the table up.
	return psFunc->apsBlocks[psBlock->uIdx];
}

void *GetVertexData(ZOR_STATE *psState, DFG_VERTEX *psVertex, void *pvSolve)
{
	(void)psState;
	PROGRAM_SOLVE *psSolve = static_cast<PROGRAM_SOLVE *>(pvSolve);
	const CODEBLOCK *psBlock = psVertex->psBlock;
	// The data-flow value of a vertex is the live-in set inside the block's record. A change made
	// by a transfer is therefore seen at once by AddSuccessorLiveIn, which reads the record
	// directly.
	return &SolveBlock(SolveOf(psSolve, psBlock->psOwner->psFunc), psBlock)->sLiveIn;
}

void PushSolve(PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc)
{
	// A function already on the stack keeps its place, and its newly queued block waits there
	// until the function is on top again. Each function is thus on the stack at most once, and a
	// second push cannot overwrite psBelow and break the chain.
	if (!psFunc->bOnStack) {
		psFunc->bOnStack = ZEL_TRUE;
		psFunc->psBelow = psSolve->psTop;
		psSolve->psTop = psFunc;
	}
}

// Starts the function's solve (every block queued) or queues psBlock in it.
void QueueInSolve(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc, CODEBLOCK *psBlock)
{
	// The graph is made on the first request, and psBlock needs no separate entry then because all
	// blocks start out queued. Nothing is solved here: the transfer that asked runs to its end
	// with the results known so far, and is queued again if they grow.
	if (psFunc->psDFG == nullptr) {
		CFG *psCfg = &psFunc->psFunc->sCfg;
		psFunc->psDFG = DFG_Create(psState);
		DFG_AddVertices(psState, psCfg->uNumBlocks, psCfg->apsAllBlocks, psFunc->psDFG, psSolve->bExecPredFlow, NULL);
		psFunc->psDFG->uLatticeHeight = psSolve->uLatticeHeight;
		DFG_StartSolve(psState, psFunc->psDFG, ZEL_FALSE);
	} else if (psBlock != nullptr) {
		DFG_QueueBlock(psState, psFunc->psDFG, psBlock);
	}
	// The function is pushed even if its graph already existed, since it may have run out of work
	// and left the stack earlier.
	PushSolve(psSolve, psFunc);
}

void SetBranchNeeded(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc, CODEBLOCK *psBlock)
{
	BLOCK_LIVENESS *psRecord = SolveBlock(psFunc, psBlock);
	// The flag goes from false to true and is not taken back during a solve, so a block is queued
	// at most once for this reason.
	if (!psRecord->bBranchNeeded) {
		psRecord->bBranchNeeded = ZEL_TRUE;
		QueueInSolve(psState, psSolve, psFunc, psBlock);
	}
}

// Every block that controls psBlock must keep its branch.
void QueueControllingBlocks(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc, CODEBLOCK *psBlock)
{
	// The controlling blocks of a block do not change during the solve, so one walk over them is
	// enough.
	if (GetBit(psFunc->auControllersQueued, psBlock->uIdx)) {
		return;
	}
	SetBit(psFunc->auControllersQueued, psBlock->uIdx, ZEL_TRUE);
	CTRL_DEP_ITERATOR sItr;
	for (CtrlDepItr_Init(psState, psFunc->psCtrlDeps, psBlock, &sItr), CtrlDepItr_Next(&sItr); sItr.psEdge != NULL;
	     CtrlDepItr_Next(&sItr)) {
		// The source of a control-dependence edge is the block whose branch decides whether
		// psBlock runs. The effect spreads outwards by itself: a block whose branch is needed
		// counts as useful in its own transfer, which then queues the blocks that control it in
		// turn.
		SetBranchNeeded(psState, psSolve, psFunc, sItr.psEdge->psSrc);
	}
}

void SetUseful(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc, CODEBLOCK *psBlock)
{
	SolveBlock(psFunc, psBlock)->bUseful = ZEL_TRUE;
	QueueControllingBlocks(psState, psSolve, psFunc, psBlock);
}

// What flows into the block's live-out from successor psSucc along edge uSucc:
// its live-in less its PHI results (but a block looping to itself keeps
// them), plus the arguments of its live PHIs for the edge. When one of its
// PHIs is live, the edge taken matters to every predecessor.
void AddSuccessorLiveIn(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc, CODEBLOCK *psBlock,
                        ZEL_UINT32 uSucc, REGISTER_LIVESET *psLiveOut)
{
	CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
	REGISTER_LIVESET *psSuccIn = &SolveBlock(psFunc, psSucc)->sLiveIn;
	// Without PHIs all edges into the successor carry the same registers, so its live-in is taken
	// whole.
	if (psSucc->sPHIInstList.psHead == nullptr) {
		LiveSet_Union(psState, psLiveOut, psSuccIn);
		return;
	}
	REGISTER_LIVESET *psEdge = &psSolve->sEdge;
	LiveSet_Copy(psState, psSuccIn, psEdge);
	ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
	ZEL_BOOL bAnyLive = ZEL_FALSE;
	// The successor's live-in still contains its PHI results, because DceTransfer steps over PHIs.
	// They come into being on the edge, so they are taken out here. For r5 = PHI(r1, r2) and a
	// live-in of {r5, r7}, edge 0 carries {r7, r1} and edge 1 carries {r7, r2}.
	for (INST *psPhi = GetFirstInst(psSucc); psPhi != nullptr && psPhi->eOpcode == IPHI; psPhi = GetNextInst(psPhi)) {
		ZEL_BOOL bLive = LiveSet_CheckArgument(psState, psSuccIn, &psPhi->asDest[0]);
		psPhi->abDestLive[0] = bLive;
		if (psSucc != psBlock) {
			LiveSet_ClearArgument(psState, psEdge, &psPhi->asDest[0]);
		}
		if (bLive) {
			bAnyLive = ZEL_TRUE;
		}
	}
	// Arguments are added in a second walk, after all results have been removed, because one PHI
	// may read the result of another in the same block. With r5 = PHI(.., r6) followed by r6 =
	// PHI(.., r5), a single walk would add r6 for the first and erase it again at the second.
	for (INST *psPhi = GetFirstInst(psSucc); psPhi != nullptr && psPhi->eOpcode == IPHI; psPhi = GetNextInst(psPhi)) {
		if (psPhi->abDestLive[0]) {
			ZOR_ASSERT(uPredIdx < psPhi->uArgumentCount);
			LiveSet_SetArgument(psState, psEdge, &psPhi->asArg[uPredIdx]);
		}
	}
	LiveSet_Union(psState, psLiveOut, psEdge);
	if (!bAnyLive) {
		return;
	}
	// A predecessor with one successor makes no choice itself, so the choice lies with the
	// branches that control it. One with several successors picks the edge with its own branch.
	// All predecessors are visited, not just psBlock, because the PHI tells all its edges apart.
	for (ZEL_UINT32 uPred = 0; uPred < psSucc->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psSucc->asPreds[uPred].psDest;
		if (psPred->uNumSuccs == 1) {
			QueueControllingBlocks(psState, psSolve, psFunc, psPred);
		} else {
			SetBranchNeeded(psState, psSolve, psFunc, psPred);
		}
	}
}

// The call's step: results become the callee's outputs, the callee runs
// with what is live after the call, and arguments what its inputs need.
void TransferCall(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, INST *psCall, REGISTER_LIVESET *psWork)
{
	// Take r9 = f(r3), where f has input r0 and output r1 and touches just these, with {r9, r4}
	// live after the call. The results step gives {r1, r4}, which is added to the live-out of f's
	// exit. Taking away what f touches leaves {r4}, what f needs on entry makes it {r4, r0}, and
	// the argument step replaces r0 by r3, so {r4, r3} is live before the call.
	FUNC *psCallee = psCall->u.psCall->psTarget;
	for (ZEL_UINT32 uDest = 0; uDest < psCall->uDestCount; uDest++) {
		const ARG *psDest = &psCall->asDest[uDest];
		if (LiveSet_CheckArgument(psState, psWork, psDest)) {
			psCall->abDestLive[uDest] = ZEL_TRUE;
			ZOR_ASSERT(uDest < psCallee->sOut.uCount);
			LiveSet_SetArgument(psState, psWork, &psCallee->sOut.asArray[uDest]);
		} else {
			psCall->abDestLive[uDest] = ZEL_FALSE;
		}
		// The result is removed whether it was live or not, since the call is where it gets its
		// value.
		LiveSet_ClearArgument(psState, psWork, psDest);
	}
	FUNC_SOLVE *psCalleeSolve = SolveOf(psSolve, psCallee);
	ZOR_ASSERT(psCalleeSolve != NULL && psCalleeSolve->bInProgram);
	CODEBLOCK *psCalleeExit = psCallee->sCfg.psExit;
	REGISTER_LIVESET *psExitOut = &SolveBlock(psCalleeSolve, psCalleeExit)->sLiveOut;
	// The exit's live-out gathers what is live after all calls of the callee and does not shrink
	// during the solve. The union has to stand first in the condition, so that it happens on the
	// first call too; bSolved then starts a callee that has nothing live after it.
	if (UnionChanges(psState, psExitOut, psWork, &psSolve->sNew) || !psCalleeSolve->bSolved) {
		psCalleeSolve->bSolved = ZEL_TRUE;
		QueueInSolve(psState, psSolve, psCalleeSolve, psCalleeExit);
	}
	ZOR_ASSERT(psCall->eOpcode == ICALL);
	// Registers the callee does not touch pass through the call unchanged. Those it touches are
	// live before the call only if the callee needs them on entry. On the first visit that need
	// may still be empty; once it grows, DceTransfer queues this call's block again.
	LiveSet_Combine(psState, psWork, &psCalleeSolve->sTouched, BVT_OP_DIFFERENCE);
	LiveSet_Union(psState, psWork, &psCalleeSolve->sEntryLiveIn);
	for (ZEL_UINT32 uArg = 0; uArg < psCall->uArgumentCount; uArg++) {
		ZOR_ASSERT(uArg < psCallee->sIn.uCount);
		const ARG *psInput = &psCallee->sIn.asArray[uArg];
		ZEL_BOOL bLive = LiveSet_CheckArgument(psState, psWork, psInput);
		// The input register belongs to the callee, so it leaves the set in either case; the
		// caller's argument takes its place only when the callee reads it.
		LiveSet_ClearArgument(psState, psWork, psInput);
		if (bLive) {
			LiveSet_SetArgumentRange(psState, psWork, &psCall->asArg[uArg], IsSrcIndexed(psState, psCall, uArg));
		}
	}
}

ZEL_BOOL DceTransfer(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData, ZEL_UINT32 uNumInputs,
                     void **apvInputData, void *pvSolve)
{
	(void)psDFG;
	(void)apvInputData;
	PROGRAM_SOLVE *psSolve = static_cast<PROGRAM_SOLVE *>(pvSolve);
	FUNC_SOLVE *psFunc = SolveOf(psSolve, psBlock->psOwner->psFunc);
	BLOCK_LIVENESS *psRecord = SolveBlock(psFunc, psBlock);
	REGISTER_LIVESET *psValue = static_cast<REGISTER_LIVESET *>(pvBlockData);

	// Live-out. Edges are followed as the graph has them, so that the
	// execution-predicated flow sees only the successors it takes.
	if (psBlock->uNumSuccs > 0) {
		// A block with successors rebuilds its live-out from nothing on each visit. A block
		// without any keeps what it was given from outside: an exit gets it from
		// SetProgramExitLiveOut or from the calls handled in TransferCall.
		LiveSet_ClearVectors(psState, &psRecord->sLiveOut);
		ZEL_UINT32 uVertex = psBlock->uIdx;
		for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
			CODEBLOCK *psSucc = DFG_GetAdjacent(psState, psDFG, uVertex, ZEL_TRUE, uInput)->psBlock;
			ZEL_BOOL bEdge = ZEL_FALSE;
			// The search goes on after a match, because two edges of the block may lead to the
			// same successor and each brings its own PHI arguments.
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				if (psBlock->asSuccs[uSucc].psDest == psSucc) {
					AddSuccessorLiveIn(psState, psSolve, psFunc, psBlock, uSucc, &psRecord->sLiveOut);
					bEdge = ZEL_TRUE;
				}
			}
			// A skip over an else-start leads past it into the else part: no
			// edge of the block's own, and no PHI once control flow runs on
			// the execution mask.
			if (!bEdge) {
				ZOR_ASSERT(psSucc->sPHIInstList.psHead == nullptr);
				LiveSet_Union(psState, &psRecord->sLiveOut, &SolveBlock(psFunc, psSucc)->sLiveIn);
			}
		}
	} else {
		ZOR_ASSERT((psBlock->eType == CBTYPE_EXIT && IsExitBlock(psBlock)) || psBlock->eType == CBTYPE_NORETURN);
	}

	// The walk works on a scratch copy, because the old live-in is still needed for the comparison
	// at the end.
	REGISTER_LIVESET *psWork = &psSolve->sWork;
	LiveSet_Copy(psState, &psRecord->sLiveOut, psWork);
	ZEL_BOOL bUseful = ZEL_FALSE;
	// The registers a branch reads become live only once the branch is known to matter. Until then
	// the condition and the code computing it can count as dead.
	if (psRecord->bBranchNeeded) {
		AddBlockTerminatorUses(psState, psBlock, psWork);
		bUseful = ZEL_TRUE;
	}

	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			// The flags are set from what is live after the instruction, before InstIsNeeded and
			// AddInstUses read them.
			psInst->abDestLive[uDest] = CheckDest(psState, psInst, uDest, psWork);
		}
		// The results and arguments of a PHI belong to the edges into the block;
		// AddSuccessorLiveIn accounts for them in the predecessors.
		if (psInst->eOpcode == IPHI) {
			continue;
		}
		if (psInst->eOpcode == ICALL) {
			// A call that is not needed leaves the set as it is and does not start its callee. It
			// can become needed on a later visit, when more is live after it.
			if (IsCallNeeded(psState, psSolve->psLiveness, psInst, psWork)) {
				TransferCall(psState, psSolve, psInst, psWork);
				bUseful = ZEL_TRUE;
			}
			continue;
		}
		if (InstIsNeeded(psInst)) {
			bUseful = ZEL_TRUE;
			// Going backwards, definitions leave the set before uses enter it. For r1 = r1 + r2
			// with {r1} live after, this gives {r1, r2}; the other order would lose r1. An
			// instruction that is not needed is passed over, so its sources do not become live
			// through it.
			RemoveInstDefs(psState, psInst, psWork);
			AddInstUses(psState, psInst, psWork);
		}
	}
	if (bUseful) {
		SetUseful(psState, psSolve, psFunc, psBlock);
	}

	if (psFunc->bOrdinary && psBlock == psFunc->psFunc->sCfg.psEntry) {
		REGISTER_LIVESET *psEntryIn = &psSolve->sNew;
		LiveSet_Copy(psState, psWork, psEntryIn);
		// Callers' registers that merely pass through the function are in its live-in as well,
		// brought in by the exit. The intersection drops them, so that what is live after one call
		// does not seem needed at another.
		LiveSet_Combine(psState, psEntryIn, &psFunc->sTouched, BVT_OP_INTERSECT);
		if (!LiveSet_Equal(psState, psEntryIn, &psFunc->sEntryLiveIn)) {
			LiveSet_Copy(psState, psEntryIn, &psFunc->sEntryLiveIn);
			// The call-site list covers callers in any function. One whose solve has not started
			// reads the new set when it gets there, and a caller outside this program has a zeroed
			// entry, so a null psDFG rules out both.
			for (INST *psCall = psFunc->psFunc->psCallSiteHead; psCall != nullptr;
			     psCall = psCall->u.psCall->psNextCallSite) {
				CODEBLOCK *psCallBlock = psCall->psBlock;
				FUNC_SOLVE *psCaller = psCallBlock != nullptr ? SolveOf(psSolve, psCallBlock->psOwner->psFunc) : nullptr;
				if (psCaller != nullptr && psCaller->psDFG != nullptr) {
					QueueInSolve(psState, psSolve, psCaller, psCallBlock);
				}
			}
		}
	}

	// The result tells the solver whether the live-in changed, and so whether the blocks that
	// depend on it must be looked at again.
	if (LiveSet_Equal(psState, psWork, psValue)) {
		return ZEL_FALSE;
	}
	LiveSet_Copy(psState, psWork, psValue);
	return ZEL_TRUE;
}

// Runs the solves until no function has work left.
void SolveProgram(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psEntry)
{
	psEntry->bSolved = ZEL_TRUE;
	QueueInSolve(psState, psSolve, psEntry, nullptr);
	while (psSolve->psTop != nullptr) {
		// The top is read afresh each time, because the last step may have pushed a callee or a
		// caller above the function it worked on. That one then runs first.
		FUNC_SOLVE *psTop = psSolve->psTop;
		if (!DFG_SolveStep(psState, psTop->psDFG, ZEL_FALSE, GetVertexData, psSolve, DceTransfer, psSolve)) {
			// The function leaves the stack but keeps its graph, so a later QueueInSolve can push
			// it again. The pop relies on a step without work not having pushed anything, since
			// the new top is taken from psBelow.
			psTop->bOnStack = ZEL_FALSE;
			psSolve->psTop = psTop->psBelow;
			psTop->psBelow = nullptr;
		}
	}
}

// Whether the walk up the post-dominator tree from psBlock reaches the exit,
// for every block at once.
ZEL_UINT32 *FindBlocksReachingExit(ZOR_STATE *psState, const CFG *psCfg)
{
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	ZEL_UINT32 *auKnown = ZorAllocBitArray(psState, uNumBlocks);
	ZEL_UINT32 *auReaches = ZorAllocBitArray(psState, uNumBlocks);
	std::memset(auKnown, 0, ZorBitArraySize(uNumBlocks));
	std::memset(auReaches, 0, ZorBitArraySize(uNumBlocks));
	// Each climb stops at the first block already answered, so the tree is walked about once in
	// total. If block 4 leads to 2 and 2 to the exit, the first climb answers 4, 2 and the exit,
	// and a later climb from 5, whose parent is 2, stops at 2. A climb that runs out of parents
	// answers no for all blocks on its way.
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		// Climb to the first block whose answer is known, then give every
		// block on the way that answer.
		const CODEBLOCK *psTop = psCfg->apsAllBlocks[uBlock];
		ZEL_BOOL bReaches = ZEL_FALSE;
		while (psTop != nullptr && !GetBit(auKnown, psTop->uIdx)) {
			if (psTop == psCfg->psExit) {
				bReaches = ZEL_TRUE;
				break;
			}
			psTop = psTop->sPostDomNode.psParent;
		}
		if (psTop != nullptr && GetBit(auKnown, psTop->uIdx)) {
			bReaches = GetBit(auReaches, psTop->uIdx);
		}
		for (const CODEBLOCK *psWalk = psCfg->apsAllBlocks[uBlock]; psWalk != psTop && psWalk != nullptr;
		     psWalk = psWalk->sPostDomNode.psParent) {
			SetBit(auKnown, psWalk->uIdx, ZEL_TRUE);
			SetBit(auReaches, psWalk->uIdx, bReaches);
		}
		// The walk above stops short of psTop, so the exit itself gets its answer here. For a
		// block that was known before, this writes the same answer again.
		if (psTop != nullptr) {
			SetBit(auKnown, psTop->uIdx, ZEL_TRUE);
			SetBit(auReaches, psTop->uIdx, bReaches);
		}
	}
	ZorFree(psState, &auKnown, ZorBitArraySize(uNumBlocks));
	// The caller frees the returned array.
	return auReaches;
}

// The blocks whose branch is needed for the shape of the graph alone: a
// loop's back edge, and a branch to where the exit cannot be reached.
void MarkStructuralBranches(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc)
{
	const CFG *psCfg = &psFunc->psFunc->sCfg;
	ZEL_UINT32 *auReachesExit = FindBlocksReachingExit(psState, psCfg);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			// One such successor is enough to keep the branch. The flag is set directly, without
			// queueing, because the solve has not started yet and will visit all blocks anyway.
			// IsLoopHeader needs the headers that ComputeProgramLiveness has calculated before.
			if ((IsLoopHeader(psState, psSucc) && BlockInLoop(psBlock, psSucc)) || !GetBit(auReachesExit, psSucc->uIdx)) {
				SolveBlock(psFunc, psBlock)->bBranchNeeded = ZEL_TRUE;
				break;
			}
		}
	}
	(void)psSolve;
	ZorFree(psState, &auReachesExit, ZorBitArraySize(psCfg->uNumBlocks));
}

// What an ordinary function touches and writes, its callees' included
// (callees are scanned first).
void ScanOrdinaryFunc(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC_SOLVE *psFunc)
{
	FUNC_LIVENESS *psFuncLiveness = psFunc->psFuncLiveness;
	const CFG *psCfg = &psFunc->psFunc->sCfg;
	LiveSet_ClearVectors(psState, &SolveBlock(psFunc, psCfg->psExit)->sLiveOut);
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == ICALL) {
				FUNC_SOLVE *psCallee = SolveOf(psSolve, psInst->u.psCall->psTarget);
				ZOR_ASSERT(psCallee != NULL && psCallee->bInProgram);
				// A callee that is not ordinary is not scanned itself and so adds nothing here.
				if (psCallee->bOrdinary) {
					psFuncLiveness->bKeepCalls |= psCallee->psFuncLiveness->bKeepCalls;
					LiveSet_Union(psState, &psFunc->sTouched, &psCallee->sTouched);
					LiveSet_Union(psState, &psFuncLiveness->sWritten, &psCallee->psFuncLiveness->sWritten);
				}
			} else if (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) {
				// An instruction with side effects makes each call of the function needed, and
				// through the line above also the calls of the functions that call it.
				psFuncLiveness->bKeepCalls = ZEL_TRUE;
			}
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				const ARG *psDest = &psInst->asDest[uDest];
				LiveSet_SetArgumentRange(psState, &psFuncLiveness->sWritten, psDest,
				                         IsDestIndexed(psState, psInst, uDest));
				if (psDest->uType == ZOR_REGTYPE_REGARRAY) {
					ZOR_ASSERT(psDest->uNumber < psState->uNumVecArrayRegs);
					const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psDest->uNumber];
					ZOR_ASSERT(psArray != NULL);
					// Writing to an array that is not made of temporaries counts as an effect
					// beyond the function, so its calls are kept even if no register it writes is
					// read afterwards.
					if (psArray->uRegType != ZOR_REGTYPE_TEMP) {
						psFuncLiveness->bKeepCalls = ZEL_TRUE;
					}
				}
				// All results count as live for the scan, so that AddInstUses also takes in the
				// sources of instructions that may turn out dead. sTouched must not miss a
				// register that the solve may later find in use. DceTransfer replaces these flags
				// with the real ones.
				psInst->abDestLive[uDest] = ZEL_TRUE;
			}
			AddInstUses(psState, psInst, &psFunc->sTouched);
		}
		AddBlockTerminatorUses(psState, psBlock, &psFunc->sTouched);
	}
	// TransferCall takes sTouched away from what is live after a call, so writes belong in it as
	// much as reads.
	LiveSet_Union(psState, &psFunc->sTouched, &psFuncLiveness->sWritten);
}

// The functions a program's entry reaches through calls, callees first.
void CollectProgramFuncs(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC *psEntry)
{
	ZEL_UINT32 uCount;
	FUNC **apsAll = GetFuncsInCallOrder(psState, ZEL_FALSE, &uCount);
	ZEL_UINT32 *auReached = ZorAllocBitArray(psState, psState->uMaxLabel);
	std::memset(auReached, 0, ZorBitArraySize(psState->uMaxLabel));
	SetBit(auReached, psEntry->uLabel, ZEL_TRUE);
	// Callers come before their callees, so one walk marks everything reached.
	ZEL_UINT32 uReached = 0;
	for (ZEL_UINT32 uFunc = 0; uFunc < uCount; uFunc++) {
		const CFG *psCfg = &apsAll[uFunc]->sCfg;
		if (!GetBit(auReached, apsAll[uFunc]->uLabel)) {
			continue;
		}
		// Marks are set only on functions further on in the list, so this count agrees with the
		// second walk, and the array can be allocated at its exact size.
		uReached++;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			INST *psCall;
			if (IsCall(psState, psCfg->apsAllBlocks[uBlock], &psCall)) {
				SetBit(auReached, psCall->u.psCall->psTarget->uLabel, ZEL_TRUE);
			}
		}
	}
	psSolve->apsFuncs = ZorAllocArray<FUNC *>(psState, uReached);
	psSolve->uNumFuncs = 0;
	// Walking the list from its end turns callers-first into callees-first. The test comes before
	// the decrement takes effect, so the unsigned index stops properly at 0, also for an empty
	// list.
	for (ZEL_UINT32 uFunc = uCount; uFunc-- > 0;) {
		if (GetBit(auReached, apsAll[uFunc]->uLabel)) {
			psSolve->apsFuncs[psSolve->uNumFuncs++] = apsAll[uFunc];
		}
	}
	ZOR_ASSERT(psSolve->uNumFuncs == uReached);
	ZorFree(psState, &auReached, ZorBitArraySize(psState->uMaxLabel));
	ZorFreeArray(psState, &apsAll, uCount);
}

void FreeProgramFuncs(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve)
{
	// The array is freed with uNumFuncs as its length, so the count is reset only afterwards.
	ZorFreeArray(psState, &psSolve->apsFuncs, psSolve->uNumFuncs);
	psSolve->uNumFuncs = 0;
}

void SetUpFuncSolve(ZOR_STATE *psState, PROGRAM_SOLVE *psSolve, FUNC *psFunc)
{
	FUNC_SOLVE *psFuncSolve = SolveOf(psSolve, psFunc);
	ZOR_ASSERT(psFuncSolve != NULL);
	CFG *psCfg = &psFunc->sCfg;
	psFuncSolve->psFunc = psFunc;
	psFuncSolve->bInProgram = ZEL_TRUE;
	psFuncSolve->bOrdinary = psFunc->pchDesc == nullptr ? ZEL_TRUE : ZEL_FALSE;
	psFuncSolve->bSolved = ZEL_FALSE;
	psFuncSolve->bOnStack = ZEL_FALSE;
	psFuncSolve->psBelow = nullptr;
	psFuncSolve->psDFG = nullptr;
	LiveSet_Initialise(psState, &psFuncSolve->sTouched);
	LiveSet_Initialise(psState, &psFuncSolve->sEntryLiveIn);
	psFuncSolve->psFuncLiveness = GetFuncLiveness(psSolve->psLiveness, psFunc);
	ZOR_ASSERT(psFuncSolve->psFuncLiveness != NULL);
	psFuncSolve->psFuncLiveness->bKeepCalls = ZEL_FALSE;
	LiveSet_ClearVectors(psState, &psFuncSolve->psFuncLiveness->sWritten);

	psFuncSolve->uNumBlocks = psCfg->uNumBlocks;
	psFuncSolve->apsBlocks = ZorAllocArray<BLOCK_LIVENESS *>(psState, psCfg->uNumBlocks);
	psFuncSolve->auControllersQueued = ZorAllocBitArray(psState, psCfg->uNumBlocks);
	std::memset(psFuncSolve->auControllersQueued, 0, ZorBitArraySize(psCfg->uNumBlocks));
	const CODEBLOCK *psProgramExit = nullptr;
	// A function that is the entry of some program has its exit's live-out left alone below. For
	// the secondary program that set was filled while another program was computed, and clearing
	// it would make all its results look unread.
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		if (GetProgramFunction(psState, eProgram) == psFunc) {
			psProgramExit = psCfg->psExit;
		}
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psSolve->psLiveness, psBlock, ZEL_TRUE);
		// The table is filled by position and read by uIdx, so the two must agree for the blocks
		// of apsAllBlocks.
		psFuncSolve->apsBlocks[uBlock] = psRecord;
		// The solve starts from nothing; only a program's exit keeps what the
		// program computation gave it.
		LiveSet_ClearVectors(psState, &psRecord->sLiveIn);
		if (psBlock != psProgramExit) {
			LiveSet_ClearVectors(psState, &psRecord->sLiveOut);
		}
	}
}

void FreeFuncSolve(ZOR_STATE *psState, FUNC_SOLVE *psFuncSolve)
{
	// Entries of labels outside the program own nothing. The flag is cleared at the end, so a
	// second call does nothing either.
	if (!psFuncSolve->bInProgram) {
		return;
	}
	if (psFuncSolve->psCtrlDeps != nullptr) {
		FreeControlDependences(psState, psFuncSolve->psCtrlDeps, &psFuncSolve->psFunc->sCfg);
		psFuncSolve->psCtrlDeps = nullptr;
	}
	DFG_Destroy(psState, psFuncSolve->psDFG);
	psFuncSolve->psDFG = nullptr;
	LiveSet_Deinitialise(psState, &psFuncSolve->sTouched);
	LiveSet_Deinitialise(psState, &psFuncSolve->sEntryLiveIn);
	// This frees the table of pointers alone; the block records stay in the map of psLiveness as
	// the result of the solve.
	ZorFreeArray(psState, &psFuncSolve->apsBlocks, psFuncSolve->uNumBlocks);
	ZorFree(psState, &psFuncSolve->auControllersQueued, ZorBitArraySize(psFuncSolve->uNumBlocks));
	psFuncSolve->bInProgram = ZEL_FALSE;
}

/* Constant-calculation results nothing reads. */

void RemoveUnusedConstCalcResults(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	if (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) {
		return;
	}
	// Collects what the programs reading the constant results need on entry. Their blocks must
	// already have records, as DceGetBlockLiveSet asserts, so this runs after the last of those
	// programs has been computed.
	REGISTER_LIVESET sNeeded;
	LiveSet_Initialise(psState, &sNeeded);
	FUNC *psFirst = psState->psMainFirstFragment;
	if (psFirst != nullptr) {
		LiveSet_Union(psState, &sNeeded, DceGetBlockLiveSet(psState, psLiveness, psFirst->sCfg.psEntry, ZEL_FALSE));
	}
	FUNC *psLast = psState->psMainLastFragment;
	if ((psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED) != 0 && psLast != nullptr && psLast != psFirst) {
		LiveSet_Union(psState, &sNeeded, DceGetBlockLiveSet(psState, psLiveness, psLast->sCfg.psEntry, ZEL_FALSE));
	}
	FUNC *psUpdate = GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE);
	if (psUpdate != nullptr) {
		LiveSet_Union(psState, &sNeeded, DceGetBlockLiveSet(psState, psLiveness, psUpdate->sCfg.psEntry, ZEL_FALSE));
	}

	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psConstCalc->sResultList.psHead; psEntry != nullptr; psEntry = psNext) {
		// The next entry is fetched first, because dropping a result may take it off the list.
		psNext = psEntry->psNext;
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		FIXED_REG *psFixedReg = psResult->psOutFixedReg;
		// This also passes over driver-loaded results whose output register was removed in an
		// earlier run.
		if (psFixedReg == nullptr) {
			continue;
		}
		// The scratch base is kept whether or not the needed set contains it.
		if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED && psResult->psDriverConst != nullptr &&
		    psResult->psDriverConst->eFormat == INREGISTER_CONST_FORMAT_SCRATCH_BASE) {
			continue;
		}
		ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
		ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		ZEL_UINT32 uTemp = psFixedReg->auVRegNum[0];
		// A result with a group neighbour is placed by its chain, read or not.
		REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
		if (LiveSet_CheckRegister(psState, &sNeeded, ZOR_REGTYPE_TEMP, uTemp, 0) ||
		    (psGroup != nullptr && (psGroup->psPrev != nullptr || psGroup->psNext != nullptr))) {
			continue;
		}
		if (psResult->eType == SAPROG_RESULT_TYPE_CALC) {
			ARG sTemp;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sTemp);
			SetRegisterSlotValid(&sTemp, ZEL_TRUE);
			MarkUniformRegister(&sTemp);
			DropConstCalcResult(psState, psResult);
		} else {
			ZOR_ASSERT(psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED);
			ZOR_ASSERT(psResult->psOutFixedReg != NULL);
			// A driver-loaded value still arrives in its input register, so only the separate
			// output register goes and the result stays on the list.
			DeleteFixedReg(psState, psResult->psOutFixedReg);
			psResult->psOutFixedReg = nullptr;
			// The group keeps the register the driver loads.
			if (psGroup != nullptr && psGroup->psFixedReg == NULL) {
				ZOR_ASSERT(psGroup->uFixedRegOffset == ZOR_UNDEF);
				ZOR_ASSERT(psResult->psInFixedReg != NULL);
				psGroup->psFixedReg = psResult->psInFixedReg;
				psGroup->uFixedRegOffset = 0;
			}
		}
	}
	LiveSet_Deinitialise(psState, &sNeeded);
}

/* One program. */

void SetProgramExitLiveOut(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, ZEL_UINT32 eProgram, FUNC *psEntryFunc)
{
	REGISTER_LIVESET *psExitOut =
	    &DceGetBlockLiveInfo(psState, psLiveness, psEntryFunc->sCfg.psExit, ZEL_TRUE)->sLiveOut;
	switch (eProgram) {
	case PROGRAM_MAIN: {
		FUNC *psLast = psState->psMainLastFragment;
		// When the main program is the last fragment or no sample-rate program follows, its exit
		// hands over the final outputs.
		if (psLast == nullptr || psLast == psEntryFunc || psLast->eProgram != PROGRAM_MAIN_SAMPLERATE) {
			MarkFixedRegistersLive(psState, psExitOut, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT);
		} else if (psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED) {
			MarkFixedRegistersLive(psState, psExitOut, PROGRAM_MAIN, FIXED_REG_LOCATION_SAMPLE_RATE_INPUT);
		} else {
			// The sample-rate program goes on from the main program's registers, so what it needs
			// on entry is what must be live here. Its liveness therefore has to be computed before
			// the main program's.
			LiveSet_Copy(psState, DceGetBlockLiveSet(psState, psLiveness, psLast->sCfg.psEntry, ZEL_FALSE), psExitOut);
		}
		break;
	}
	case PROGRAM_MAIN_SAMPLERATE:
		ZOR_ASSERT(psState->psMainLastFragment != NULL &&
		           psState->psMainLastFragment->eProgram == PROGRAM_MAIN_SAMPLERATE);
		MarkFixedRegistersLive(psState, psExitOut, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT);
		break;
	case PROGRAM_LOCAL_MEMORY_UPDATE:
		// No register is read after this program ends.
		LiveSet_ClearVectors(psState, psExitOut);
		break;
	case PROGRAM_SECONDARY:
		// Set by the program whose results it computes.
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

void ComputeProgramLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, ZEL_UINT32 eProgram,
                            ZEL_BOOL bExecPredFlow)
{
	FUNC *psEntryFunc = GetProgramFunction(psState, eProgram);
	ZOR_ASSERT(psEntryFunc != NULL);

	PROGRAM_SOLVE sSolve;
	std::memset(&sSolve, 0, sizeof(sSolve));
	sSolve.psLiveness = psLiveness;
	sSolve.bExecPredFlow = bExecPredFlow;

	// Clean-up may free a callee that does nothing, so the functions are
	// taken again afterwards.
	CollectProgramFuncs(psState, &sSolve, psEntryFunc);
	// Cleaning up comes before any table is sized or indexed by block number, since it can change
	// the blocks.
	for (ZEL_UINT32 uFunc = 0; uFunc < sSolve.uNumFuncs; uFunc++) {
		CleanupCfg(psState, &sSolve.apsFuncs[uFunc]->sCfg, NULL, NULL);
	}
	FreeProgramFuncs(psState, &sSolve);
	CollectProgramFuncs(psState, &sSolve, psEntryFunc);
	for (ZEL_UINT32 uFunc = 0; uFunc < sSolve.uNumFuncs; uFunc++) {
		CalcLoopHeaders(psState, &sSolve.apsFuncs[uFunc]->sCfg);
	}

	sSolve.uNumLabels = psState->uMaxLabel;
	sSolve.asFuncs = ZorAllocArray<FUNC_SOLVE>(psState, sSolve.uNumLabels);
	std::memset(sSolve.asFuncs, 0, sizeof(FUNC_SOLVE) * sSolve.uNumLabels);
	// A set can grow at most once per register, so the height follows from the number of
	// registers. The sum is formed in 64 bits, where it cannot wrap, and is then held below
	// ZOR_UNDEF.
	ZEL_UINT64 uHeight = static_cast<ZEL_UINT64>(psState->uNumRegisters) + psState->uNumPredicates +
	                     ZOR_SHARED_REGISTER_COUNT + DFG_DEFAULT_LATTICE_HEIGHT;
	sSolve.uLatticeHeight = uHeight < ZOR_UNDEF ? static_cast<ZEL_UINT32>(uHeight) : ZOR_UNDEF - 1U;
	LiveSet_Initialise(psState, &sSolve.sWork);
	LiveSet_Initialise(psState, &sSolve.sEdge);
	LiveSet_Initialise(psState, &sSolve.sNew);

	// All functions are set up before the first is scanned. The scan goes callees first, because a
	// caller's touched and written sets take in the finished sets of its callees.
	for (ZEL_UINT32 uFunc = 0; uFunc < sSolve.uNumFuncs; uFunc++) {
		SetUpFuncSolve(psState, &sSolve, sSolve.apsFuncs[uFunc]);
	}
	for (ZEL_UINT32 uFunc = 0; uFunc < sSolve.uNumFuncs; uFunc++) {
		FUNC_SOLVE *psFuncSolve = SolveOf(&sSolve, sSolve.apsFuncs[uFunc]);
		if (psFuncSolve->bOrdinary) {
			ScanOrdinaryFunc(psState, &sSolve, psFuncSolve);
		}
		MarkStructuralBranches(psState, &sSolve, psFuncSolve);
		psFuncSolve->psCtrlDeps = CalcControlDependences(psState, &psFuncSolve->psFunc->sCfg);
	}

	// This has to follow the set-up, which clears the exits of functions that are not a program's
	// entry, and the scan, which clears the exit of each ordinary function.
	SetProgramExitLiveOut(psState, psLiveness, eProgram, psEntryFunc);
	SolveProgram(psState, &sSolve, SolveOf(&sSolve, psEntryFunc));

	for (ZEL_UINT32 uFunc = 0; uFunc < sSolve.uNumFuncs; uFunc++) {
		FreeFuncSolve(psState, SolveOf(&sSolve, sSolve.apsFuncs[uFunc]));
	}
	LiveSet_Deinitialise(psState, &sSolve.sWork);
	LiveSet_Deinitialise(psState, &sSolve.sEdge);
	LiveSet_Deinitialise(psState, &sSolve.sNew);
	ZorFreeArray(psState, &sSolve.asFuncs, sSolve.uNumLabels);
	FreeProgramFuncs(psState, &sSolve);

	// The secondary program's results are read by the main program's first
	// fragment, or else by the local-memory update program that runs after it.
	const FUNC *psFirst = psState->psMainFirstFragment;
	const ZEL_BOOL bFirstFragmentProgram = psFirst != nullptr && eProgram == psFirst->eProgram ? ZEL_TRUE : ZEL_FALSE;
	// The condition picks the last computed program that reads the secondary results: the update
	// program if there is one, otherwise the one holding the first fragment. Unread results can be
	// recognised only then.
	if (eProgram == PROGRAM_LOCAL_MEMORY_UPDATE ||
	    (GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE) == nullptr && bFirstFragmentProgram)) {
		RemoveUnusedConstCalcResults(psState, psLiveness);
		FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
		if (psSecondary != nullptr) {
			// The secondary exit is marked from the fixed registers that are left after the
			// removal, so code that computed a removed result can turn out dead when the secondary
			// program is solved.
			MarkFixedRegistersLive(psState,
			                       &DceGetBlockLiveInfo(psState, psLiveness, psSecondary->sCfg.psExit, ZEL_TRUE)->sLiveOut,
			                       PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT);
		}
	}
}

/* The optional map from temporaries to the sets that hold them. */

void AddSetToRegList(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, ZEL_UINT32 uTemp, REGISTER_LIVESET *psSet)
{
	LIVESET_LIST_ENTRY *psEntry = ZorAllocType<LIVESET_LIST_ENTRY>(psState);
	psEntry->psSet = psSet;
	// The new entry goes in front of the temporary's list, so walking the list of another
	// temporary is not disturbed.
	psEntry->psNext = static_cast<LIVESET_LIST_ENTRY *>(TreeMapGetUInt(psLiveness->psRegSetMap, uTemp));
	TreeMapSetUInt(psState, psLiveness->psRegSetMap, uTemp, psEntry);
}

void AddSetTempsToRegMap(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, REGISTER_LIVESET *psSet)
{
	BVT_ITERATOR sIter;
	LiveSet_IterInitForType(psState, psSet, ZOR_REGTYPE_TEMP, &sIter);
	for (; BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
		ZEL_UINT32 uTemp = BitVectorTree_IterCurrent(&sIter);
		if (uTemp < psLiveness->uRegSetMapCount) {
			AddSetToRegList(psState, psLiveness, uTemp, psSet);
		}
	}
}

void BuildRegSetMap(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	psLiveness->psRegSetMap = TreeMapCreateUInt(psState);
	// The count is fixed here. Temporaries made later have higher numbers and are not in the map,
	// and ReplaceRegInLiveSets goes through all blocks for them.
	psLiveness->uRegSetMapCount = psState->uNumRegisters;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psCfg->apsAllBlocks[uBlock], ZEL_TRUE);
			AddSetTempsToRegMap(psState, psLiveness, &psRecord->sLiveIn);
			AddSetTempsToRegMap(psState, psLiveness, &psRecord->sLiveOut);
		}
	}
}

void FreeRegSetList(void *pvState, void *pvValue)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	for (LIVESET_LIST_ENTRY *psEntry = static_cast<LIVESET_LIST_ENTRY *>(pvValue); psEntry != nullptr;) {
		LIVESET_LIST_ENTRY *psNext = psEntry->psNext;
		// Only the list entry is freed; the set it points to belongs to a block record.
		ZorFree(psState, &psEntry, static_cast<ZEL_UINT32>(sizeof(LIVESET_LIST_ENTRY)));
		psEntry = psNext;
	}
}

// In one set: A dead, B live, when A was live there.
void ReplaceRegInSet(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, REGISTER_LIVESET *psSet, const ARG *psRegA,
                     const ARG *psRegB)
{
	// Lists in the map are not shortened when a register is replaced, so a set listed for A may no
	// longer hold it. This test passes over such sets.
	if (!LiveSet_CheckArgument(psState, psSet, psRegA)) {
		return;
	}
	// Taken before the set is changed. If B was live already, the set is on B's list from before
	// and must not be entered twice.
	ZEL_BOOL bBWasLive = LiveSet_CheckArgument(psState, psSet, psRegB);
	LiveSet_ClearArgument(psState, psSet, psRegA);
	LiveSet_SetArgument(psState, psSet, psRegB);
	if (psLiveness != nullptr && psLiveness->psRegSetMap != nullptr && !bBWasLive && psRegB->uType == ZOR_REGTYPE_TEMP &&
	    psRegB->uNumber < psLiveness->uRegSetMapCount) {
		AddSetToRegList(psState, psLiveness, psRegB->uNumber, psSet);
	}
}

// The sets of a new block psNew in front of psOld, and of psOld when its code
// changed (its sets until then being those of the code now in psNew).
void RecomputeSplitEdge(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psNew, CODEBLOCK *psOld,
                        ZEL_BOOL bOldChanged)
{
	// Callers may keep one or two liveness records and pass null for one they do not have.
	if (psLiveness == nullptr) {
		return;
	}
	// With a single edge between the two blocks, the live-out of the new one is exactly the
	// live-in of the old one.
	ZOR_ASSERT_TEXT(psOld->uNumPreds == 1, "psSucc->uNumPreds == 1");
	ZOR_ASSERT_TEXT(psNew->uNumSuccs == 1, "psPred->uNumSuccs == 1");
	BLOCK_LIVENESS *psNewRecord = DceGetBlockLiveInfo(psState, psLiveness, psNew, ZEL_TRUE);
	const ZEL_BOOL bNewIsCall = IsCall(psState, psNew, NULL);
	if (bOldChanged) {
		if (bNewIsCall) {
			// The old block's live-in still describes the code before the call. It has to be
			// copied out before the recomputation on the next step overwrites it.
			LiveSet_Copy(psState, DceGetBlockLiveSet(psState, psLiveness, psOld, ZEL_FALSE), &psNewRecord->sLiveIn);
		}
		RecomputeBlockLiveness(psState, psLiveness, psOld);
	}
	REGISTER_LIVESET *psOldIn = DceGetBlockLiveSet(psState, psLiveness, psOld, ZEL_FALSE);
	LiveSet_Copy(psState, psOldIn, &psNewRecord->sLiveOut);
	if (!bNewIsCall) {
		RecomputeBlockLiveness(psState, psLiveness, psNew);
		return;
	}
	// A call cannot be stepped over outside the solve. Before the call, what
	// it needed before plus what the code behind it now reads is enough: the
	// call only passes registers through, or needs what its callee needs.
	LiveSet_Union(psState, &psNewRecord->sLiveIn, psOldIn);
}

} // namespace

/* Records. */

void CreateProgramLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, ZEL_BOOL bExecPredFlow,
                           ZEL_BOOL bRegSetMap)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS) == 0);
	ZOR_ASSERT((psState->uFlags & ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS) == 0);
	std::memset(psLiveness, 0, sizeof(*psLiveness));
	psLiveness->psBlockMap = TreeMapCreateUInt(psState);
	// Sized by the labels that exist now; functions made later fall outside, which GetFuncLiveness
	// reports as null.
	psLiveness->uFuncLivenessCount = psState->uMaxLabel;
	psLiveness->asFuncLiveness = ZorAllocArray<FUNC_LIVENESS>(psState, psState->uMaxLabel);
	for (ZEL_UINT32 uLabel = 0; uLabel < psState->uMaxLabel; uLabel++) {
		psLiveness->asFuncLiveness[uLabel].bKeepCalls = ZEL_FALSE;
		LiveSet_Initialise(psState, &psLiveness->asFuncLiveness[uLabel].sWritten);
	}

	FUNC *psLast = psState->psMainLastFragment;
	if (psLast != nullptr && psLast->eProgram == PROGRAM_MAIN_SAMPLERATE) {
		// The programs are computed against their running order, because each exit depends on what
		// the following program reads. The secondary program comes last, since its exit is filled
		// in by the computation of the program that uses its results.
		ComputeProgramLiveness(psState, psLiveness, PROGRAM_MAIN_SAMPLERATE, bExecPredFlow);
	}
	FUNC *psFirst = psState->psMainFirstFragment;
	if (psFirst != nullptr && psFirst->eProgram == PROGRAM_MAIN) {
		ComputeProgramLiveness(psState, psLiveness, PROGRAM_MAIN, bExecPredFlow);
	}
	if (GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE) != nullptr) {
		ComputeProgramLiveness(psState, psLiveness, PROGRAM_LOCAL_MEMORY_UPDATE, bExecPredFlow);
	}
	ComputeProgramLiveness(psState, psLiveness, PROGRAM_SECONDARY, bExecPredFlow);

	// The map lists the sets by their contents, so it is built once all programs are solved.
	if (bRegSetMap) {
		BuildRegSetMap(psState, psLiveness);
	}
}

void FreeProgramLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	if (psLiveness->psBlockMap != nullptr) {
		TreeMapDestroyEx(psState, psLiveness->psBlockMap, FreeBlockRecord, psState);
		psLiveness->psBlockMap = nullptr;
	}
	// The sets of the functions go before the array that holds them. The pointers and counts are
	// reset, so a second call finds nothing to free.
	for (ZEL_UINT32 uLabel = 0; uLabel < psLiveness->uFuncLivenessCount; uLabel++) {
		LiveSet_Deinitialise(psState, &psLiveness->asFuncLiveness[uLabel].sWritten);
	}
	ZorFreeArray(psState, &psLiveness->asFuncLiveness, psLiveness->uFuncLivenessCount);
	psLiveness->uFuncLivenessCount = 0;
	if (psLiveness->psRegSetMap != nullptr) {
		TreeMapDestroyEx(psState, psLiveness->psRegSetMap, FreeRegSetList, psState);
		psLiveness->psRegSetMap = nullptr;
	}
	psLiveness->uRegSetMapCount = 0;
}

void UpdateProgramLiveness(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS *psLiveness,
                           ZEL_BOOL bExecPredFlow)
{
	// Only the given program is solved again; what it takes over from the others is read from
	// their sets as they stand.
	if (GetProgramFunction(psState, eProgram) != nullptr) {
		ComputeProgramLiveness(psState, psLiveness, eProgram, bExecPredFlow);
	}
}

BLOCK_LIVENESS *DceGetBlockLiveInfo(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                    ZEL_BOOL bCreate)
{
	BLOCK_LIVENESS *psRecord =
	    static_cast<BLOCK_LIVENESS *>(TreeMapGetUInt(psLiveness->psBlockMap, psBlock->uGlobalIdx));
	// Records are found by uGlobalIdx, since uIdx counts within one function and the map covers
	// all of them. A new record starts with empty sets; with bCreate false, a missing one is an
	// error.
	if (psRecord == nullptr) {
		ZOR_ASSERT(bCreate);
		psRecord = NewBlockRecord(psState);
		TreeMapSetUInt(psState, psLiveness->psBlockMap, psBlock->uGlobalIdx, psRecord);
	}
	return psRecord;
}

REGISTER_LIVESET *DceGetBlockLiveSetBody(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                         ZEL_BOOL bLiveOut)
{
	BLOCK_LIVENESS *psSets =
	    static_cast<BLOCK_LIVENESS *>(TreeMapGetUInt(psLiveness->psBlockMap, psBlock->uGlobalIdx));
	// Unlike DceGetBlockLiveInfo this makes no record, so the block must have been computed or
	// entered before.
	ZOR_ASSERT(psSets != NULL);
	return bLiveOut ? &psSets->sLiveOut : &psSets->sLiveIn;
}

REGISTER_LIVESET *DceGetBlockLiveSet(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                                     ZEL_BOOL bLiveOut)
{
	return DceGetBlockLiveSetBody(psState, psLiveness, psBlock, bLiveOut);
}

void AddBlockTerminatorUses(ZOR_STATE *psState, const CODEBLOCK *psBlock, REGISTER_LIVESET *psSet)
{
	switch (psBlock->eType) {
	case CBTYPE_EXIT:
	case CBTYPE_UNCOND:
	case CBTYPE_NORETURN:
	case CBTYPE_EXECPRED_COND:
		break;
	case CBTYPE_COND:
		ZOR_ASSERT(psBlock->u.sCond.sPredSrc.uNumber != ZOR_PREDREG_NONE);
		// The execution predicate is not tracked in the live sets, so a branch on it adds nothing.
		if (psBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_EXECPRED) {
			LiveSet_SetArgument(psState, psSet, &psBlock->u.sCond.sPredSrc);
		}
		break;
	case CBTYPE_SWITCH:
		LiveSet_SetArgument(psState, psSet, &psBlock->u.sSwitch.sArg);
		break;
	case CBTYPE_BRLT:
		// This terminator writes one register and reads another. Clearing first keeps the register
		// live when both are the same.
		LiveSet_ClearArgument(psState, psSet, &psBlock->u.sBRLT.sDest);
		LiveSet_SetArgument(psState, psSet, &psBlock->u.sBRLT.sSource);
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

void GetLiveSetAtBlockEnd(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                          REGISTER_LIVESET *psSet)
{
	// The set describes the point after the last instruction and before the branch. The branch's
	// registers are added whatever bBranchNeeded says, unlike in DceTransfer.
	LiveSet_Copy(psState, DceGetBlockLiveSet(psState, psLiveness, psBlock, ZEL_TRUE), psSet);
	AddBlockTerminatorUses(psState, psBlock, psSet);
}

/* Instructions. */

ZEL_BOOL InstIsNeeded(const INST *psInst)
{
	if (InstHasSideEffects(psInst)) {
		return ZEL_TRUE;
	}
	// This reads the stored flags, so they must be up to date; DceTransfer refreshes them for each
	// instruction just before asking.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->abDestLive[uDest]) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL IsCallNeeded(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const INST *psCallInst,
                      REGISTER_LIVESET *psLiveAfter)
{
	const FUNC *psCallee = psCallInst->u.psCall->psTarget;
	const FUNC_LIVENESS *psFuncLiveness = GetFuncLiveness(psLiveness, psCallee);
	// A function made after the computation is not known: keep its calls.
	if (psFuncLiveness == nullptr || psFuncLiveness->bKeepCalls) {
		return ZEL_TRUE;
	}
	const ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psCallInst->uDestCount; uDest++) {
		// A result read after the call is a reason of its own, in SSA form or not.
		if ((bSSA && psCallInst->abDestLive[uDest]) ||
		    LiveSet_CheckArgument(psState, psLiveAfter, &psCallInst->asDest[uDest])) {
			return ZEL_TRUE;
		}
	}
	// Even without a result that is read, the call matters if it writes a register that is live
	// after it. The cast only removes const for the interface of LiveSet_Intersects.
	return LiveSet_Intersects(psState, const_cast<REGISTER_LIVESET *>(&psFuncLiveness->sWritten), psLiveAfter);
}

void RemoveInstDefs(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// An indexed write changes some element of its range without saying which, so the old
		// values of the others may still be read and the range stays live.
		if (!DestIsRange(psState, psInst, uDest)) {
			LiveSet_ClearArgument(psState, psSet, &psInst->asDest[uDest]);
		}
	}
}

void AddInstUses(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		// The old destination supplies the channels the instruction does not write, so it is a
		// source whenever one of those is live.
		if (psOldDest != nullptr && GetLiveChansInOldDest(psState, psInst, uDest) != 0) {
			LiveSet_SetArgumentRange(psState, psSet, psOldDest, IsDestIndexed(psState, psInst, uDest));
		}
	}
	if (!InstIsNeeded(psInst)) {
		return;
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && psInst->sPredSrc.uNumber != ZOR_PREDREG_NONE) {
		LiveSet_SetArgument(psState, psSet, &psInst->sPredSrc);
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		// A source none of whose channels are used does not keep its register alive.
		if (GetLiveChansInArg(psState, psInst, uArg) != 0) {
			LiveSet_SetArgumentRange(psState, psSet, &psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg));
		}
	}
}

void UpdateInstLiveness(ZOR_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet)
{
	// Removal comes before addition, as in DceTransfer, so a register both read and written stays
	// live. The stored abDestLive flags are used as they are, and definitions are removed even if
	// the instruction is not needed.
	RemoveInstDefs(psState, psInst, psSet);
	AddInstUses(psState, psInst, psSet);
}

/* Keeping the sets right across edits. */

void RecomputeBlockLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock)
{
	// The effect of a call depends on its callee's touched and entry sets, which exist only during
	// a solve.
	ZOR_ASSERT_TEXT(!IsCall(psState, psBlock, NULL), "!IsCall(psState, psBlock, NULL )");
	REGISTER_LIVESET *psLiveIn = &DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_TRUE)->sLiveIn;
	// The live-in set itself serves as the running set. The block's live-out is taken as given,
	// and predecessors are not updated, so a changed live-in does not spread further from here.
	GetLiveSetAtBlockEnd(psState, psLiveness, psBlock, psLiveIn);
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		if (psInst->eOpcode != IPHI) {
			UpdateInstLiveness(psState, psInst, psLiveIn);
		}
	}
}

void InsertInstAtEndKeepLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessA, PROGRAM_LIVENESS *psLivenessB,
                                 CODEBLOCK *psBlock, INST *psInst)
{
	if (!BlockHasCallOrFlaggedInst(psState, psBlock)) {
		AppendInst(psState, psBlock, psInst);
		return;
	}
	// The code with the call moves into the new block and psBlock keeps the old branch, so the
	// instruction goes in after the call in a block of its own. As psBlock now holds different
	// code, both records are recomputed with bOldChanged set.
	CODEBLOCK *psCodeBlock = SplitBlock(psState, psBlock, SPLIT_POS_END, NULL);
	SetBlockUnconditional(psState, psCodeBlock, psBlock);
	AppendInst(psState, psBlock, psInst);
	RecomputeSplitEdge(psState, psLivenessA, psCodeBlock, psBlock, ZEL_TRUE);
	RecomputeSplitEdge(psState, psLivenessB, psCodeBlock, psBlock, ZEL_TRUE);
}

void RecomputeSplitBlockLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psNew,
                                 CODEBLOCK *psOld, ZEL_BOOL bOldChanged)
{
	RecomputeSplitEdge(psState, psLiveness, psNew, psOld, bOldChanged);
}

void InsertInstBeforeKeepLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLivenessA, PROGRAM_LIVENESS *psLivenessB,
                                  INST *psBefore, INST *psInst)
{
	CODEBLOCK *psBlock = psBefore->psBlock;
	if (!BlockHasCallOrFlaggedInst(psState, psBlock)) {
		InsertInstBefore(psState, psBlock, psInst, psBefore);
		return;
	}
	// The instruction gets a new block in front, so the block with the call remains as it is.
	CODEBLOCK *psNew = InsertBlockBefore(psState, psBlock);
	AppendInst(psState, psNew, psInst);
	// The block itself (a call block, perhaps) is unchanged.
	RecomputeSplitEdge(psState, psLivenessA, psNew, psBlock, ZEL_FALSE);
	RecomputeSplitEdge(psState, psLivenessB, psNew, psBlock, ZEL_FALSE);
}

void ReplaceRegInBlockLiveSet(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	REPLACE_REG_IN_LIVESETS *psContext = static_cast<REPLACE_REG_IN_LIVESETS *>(pvContext);
	BLOCK_LIVENESS *psRecord =
	    static_cast<BLOCK_LIVENESS *>(TreeMapGetUInt(psContext->psLiveness->psBlockMap, psBlock->uGlobalIdx));
	// A block made after the computation may have no record and so nothing to replace.
	if (psRecord == nullptr) {
		return;
	}
	ReplaceRegInSet(psState, psContext->psLiveness, &psRecord->sLiveOut, &psContext->sRegA, &psContext->sRegB);
	ReplaceRegInSet(psState, psContext->psLiveness, &psRecord->sLiveIn, &psContext->sRegA, &psContext->sRegB);
}

void ReplaceRegInLiveSets(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const ARG *psRegA, const ARG *psRegB)
{
	// With a map, only the sets listed for A are visited. Any other kind of register, or a
	// temporary newer than the map, needs the walk over all blocks of all functions below.
	if (psLiveness->psRegSetMap != nullptr && psRegA->uType == ZOR_REGTYPE_TEMP &&
	    psRegA->uNumber < psLiveness->uRegSetMapCount) {
		for (LIVESET_LIST_ENTRY *psEntry =
		         static_cast<LIVESET_LIST_ENTRY *>(TreeMapGetUInt(psLiveness->psRegSetMap, psRegA->uNumber));
		     psEntry != nullptr; psEntry = psEntry->psNext) {
			ReplaceRegInSet(psState, psLiveness, psEntry->psSet, psRegA, psRegB);
		}
		return;
	}
	REPLACE_REG_IN_LIVESETS sContext = {psLiveness, *psRegA, *psRegB};
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			ReplaceRegInBlockLiveSet(psState, psCfg->apsAllBlocks[uBlock], &sContext);
		}
	}
}

/* Fixed registers and register pressure. */

void MarkFixedRegLiveCallback(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvLiveSet)
{
	// Here all consecutive registers are marked, including those with an empty channel mask.
	SetFixedRegLive(psState, psFixedReg, static_cast<REGISTER_LIVESET *>(pvLiveSet), ZEL_FALSE);
}

void MarkFixedRegistersLive(ZOR_STATE *psState, REGISTER_LIVESET *psSet, ZEL_UINT32 eProgram, ZEL_UINT32 eLocation)
{
	// The set is replaced, not added to, and it ends up empty when the program has no list of
	// fixed registers.
	LiveSet_ClearVectors(psState, psSet);
	ZOR_ASSERT(eProgram < PROGRAM_MAX);
	const FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
	if (psList == nullptr) {
		return;
	}
	for (const ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation == eLocation) {
			SetFixedRegLive(psState, psFixedReg, psSet, ZEL_TRUE);
		}
	}
}

void MeasureBlockRegisterPressure(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvPressure)
{
	REG_PRESSURE *psPressure = static_cast<REG_PRESSURE *>(pvPressure);
	REGISTER_LIVESET sLive;
	REGISTER_LIVESET sNone;
	LiveSet_Initialise(psState, &sLive);
	LiveSet_Initialise(psState, &sNone);
	// An empty set stands in when the caller excludes nothing, so the counting below needs no
	// second form.
	REGISTER_LIVESET *psExcluded = psPressure->psFixedRegs != nullptr ? psPressure->psFixedRegs : &sNone;
	GetLiveSetAtBlockEnd(psState, psPressure->psLiveness, psBlock, &sLive);
	// The count starts with the registers live at the end of the block, and the walk then adds one
	// count in front of each instruction. With 3 temporaries live at the end and 5 and 4 further
	// up, the block's maximum is 5.
	ZEL_UINT32 uMaxTemps = LiveSet_CountSubtract(psState, &sLive, psExcluded, ZOR_REGTYPE_TEMP);
	ZEL_UINT32 uMaxPreds = LiveSet_CountSubtract(psState, &sLive, psExcluded, ZOR_REGTYPE_PREDICATE);
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		if (psInst->eOpcode == IPHI) {
			continue;
		}
		UpdateInstLiveness(psState, psInst, &sLive);
		ZEL_UINT32 uTemps = LiveSet_CountSubtract(psState, &sLive, psExcluded, ZOR_REGTYPE_TEMP);
		ZEL_UINT32 uPreds = LiveSet_CountSubtract(psState, &sLive, psExcluded, ZOR_REGTYPE_PREDICATE);
		uMaxTemps = uTemps > uMaxTemps ? uTemps : uMaxTemps;
		uMaxPreds = uPreds > uMaxPreds ? uPreds : uMaxPreds;
	}
	// The maxima are merged into the caller's record, so one record can gather many blocks: a
	// stored 7 stays 7 after a block that reaches 5. The caller has to set the starting values.
	psPressure->uMaxTemps = uMaxTemps > psPressure->uMaxTemps ? uMaxTemps : psPressure->uMaxTemps;
	psPressure->uMaxPreds = uMaxPreds > psPressure->uMaxPreds ? uMaxPreds : psPressure->uMaxPreds;
	LiveSet_Deinitialise(psState, &sLive);
	LiveSet_Deinitialise(psState, &sNone);
}
