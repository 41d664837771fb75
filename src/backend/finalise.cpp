// The last rewrites of allocated intermediate code before layout.
#include "backend/finalise.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/walk.h"
#include "hw/hw_inst.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"

// Memory dependency of the closing tessellation write: the patch data.
#define TESS_CLOSE_MEMDEP_BUFFER_TYPE 6U

// Several linked blocks without instructions do not count as empty, because the block count must
// be exactly 1. The answer changes once an end is appended: a lone block with 0 instructions is
// empty, and after AppendEnd it holds 1 and is not. Callers that care about an empty program have
// to ask before that point.
ZEL_BOOL IsEmptyProgram(const FUNC *psFunc)
{
	return (psFunc->sCfg.uNumBlocks == 1 && psFunc->sCfg.apsAllBlocks[0]->uInstCount == 0) ? ZEL_TRUE : ZEL_FALSE;
}

/*
 * Forms left by execution predication.
 */

static void ClearIfExitPredicateSource(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// IMOVPRED reads the predicate in source 0, the three counter instructions in source 1. The
	// count test below keeps a form with fewer sources from being read past its end.
	const ZEL_UINT32 uArg = psInst->eOpcode == IMOVPRED ? 0U : 1U;
	if (uArg < GetArgumentCount(psInst) && psInst->asArg[uArg].uType == ZOR_REGTYPE_IFEXITPRED) {
		SetSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, 0);
	}
}

// The if-exit predicate reads as 0, so the condition can be decided here: successor 1, the false
// one, becomes the sole destination. Successor 0 loses this edge and may end up without
// predecessors.
static void ClearIfExitCondition(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	// The block type is tested first because u is a union: sCond means something for a CBTYPE_COND
	// block alone.
	if (psBlock->eType == CBTYPE_COND && psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_IFEXITPRED) {
		ZOR_ASSERT_TEXT(psBlock->uNumSuccs == 2, "psBlock->uNumSuccs == 2");
		SetBlockUnconditional(psState, psBlock, psBlock->asSuccs[1].psDest);
	}
}

void RemoveIfExitPredicates(ZOR_STATE *psState)
{
	// Block conditions and instruction sources hold the predicate in different places, so two
	// walks are needed: one over the blocks, one over the instruction lists of the four reader
	// opcodes.
	DoOnAllFuncs(psState, nullptr, ClearIfExitCondition, ZEL_TRUE, nullptr);
	static const IOPCODE s_aeReaders[] = {ICNDST, ICNDSM, ICNDLT, IMOVPRED};
	ForAllInstsWithOpcodes(psState, sizeof(s_aeReaders) / sizeof(s_aeReaders[0]), s_aeReaders,
	                       ClearIfExitPredicateSource, nullptr);
}

/*
 * Per-opcode rewrites.
 */

static FUNC *InstFunc(ZOR_STATE *psState, const INST *psInst)
{
	// An instruction reaches its function through its block and the graph that owns the block, so
	// it must still be linked into a block when a callback asks.
	ZOR_ASSERT(psInst->psBlock != NULL && psInst->psBlock->psOwner != NULL);
	return psInst->psBlock->psOwner->psFunc;
}

// The call that enters the function saves the return address itself: the
// save only names the slot and goes with the other marked instructions.
void RecordPCSave(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	FUNC *psFunc = InstFunc(psState, psInst);
	// These checks together make the save the first thing a call executes, and executed once per
	// call: it heads the entry block, and no edge leads back to that block.
	ZOR_ASSERT_TEXT(psInst->psBlock == psFunc->sCfg.psEntry, "psInst->psBlock == psFunc->sCfg.psEntry");
	ZOR_ASSERT_TEXT(GetFirstInst(psInst->psBlock) == psInst, "IsFirstInstInBlock(psInst)");
	ZOR_ASSERT_TEXT(psInst->psBlock->uNumPreds == 0, "psInst->psBlock->uNumPreds == 0");
	ZOR_ASSERT(psInst->uDestCount == 1);
	ZOR_ASSERT_TEXT(psInst->asDest[0].uType == ZOR_REGTYPE_SLOT, "psInst->asDest[0].uType == ZOR_REGTYPE_SLOT");
	// A function may name one save slot. A second save would silently replace the first number, so
	// it is refused.
	ZOR_ASSERT_TEXT(psFunc->uPCSaveReg == ZOR_UNDEF, "psFunc->uPCSaveReg == ZOR_UNDEF");
	psFunc->uPCSaveReg = psInst->asDest[0].uNumber;
}

// The return jumps through the slot that the restore names.
void RecordPCRestore(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// The slot number recorded here is what AddBlockEndBranches later reads to build the return of
	// the function's exit block. Recording therefore has to come before the block ends are made
	// explicit.
	FUNC *psFunc = InstFunc(psState, psInst);
	ZOR_ASSERT_TEXT(psInst->psBlock == psFunc->sCfg.psExit, "psInst->psBlock == psFunc->sCfg.psExit");
	ZOR_ASSERT_TEXT(GetLastInst(psInst->psBlock) == psInst, "IsLastInstInBlock(psInst)");
	ZOR_ASSERT(GetArgumentCount(psInst) == 1);
	ZOR_ASSERT_TEXT(psInst->asArg[0].uType == ZOR_REGTYPE_SLOT, "psInst->asArg[0].uType == ZOR_REGTYPE_SLOT");
	// ZOR_UNDEF means that no restore has been seen yet. AddBlockEndBranches relies on the same
	// value to recognise a function whose restore is gone.
	ZOR_ASSERT_TEXT(psFunc->uPCRestoreReg == ZOR_UNDEF, "psFunc->uPCRestoreReg == ZOR_UNDEF");
	psFunc->uPCRestoreReg = psInst->asArg[0].uNumber;
}

// Index of the source that holds the value to broadcast; ExpandBroadcastSafe requires the
// instruction to have more sources than this.
#define BROADCAST_SAFE_VALUE_ARG 2U

// The value moves into the slot register of the destination's number first;
// what remains is the plain predicated broadcast.
void ExpandBroadcastSafe(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ZOR_ASSERT(psInst->uDestCount >= 1 && GetArgumentCount(psInst) > BROADCAST_SAFE_VALUE_ARG);
	ARG sSlot;
	// The slot shares its number with destination 0 but not its register type: a destination
	// numbered 3 is paired with slot register 3.
	InitInstArg(psState, ZOR_REGTYPE_SLOT, psInst->asDest[0].uNumber, &sSlot);
	EmitInst1Src(psState, psInst->psBlock, psInst, psInst, ISWITCHVALUE, &sSlot,
	             &psInst->asArg[BROADCAST_SAFE_VALUE_ARG]);
	// The opcode changes last, since the move above takes its operand from source 2 of the
	// instruction in its old form. The instruction itself stays in place and is not replaced by a
	// new one.
	ModifyOpcode(psState, psInst, IBROADCAST);
}

// The predicate becomes "argument 0 is not zero", set everywhere first so
// that inactive instances read it as true.
void ExpandPredicateFromValue(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// The expansion does not carry a predicate over to the two instructions it emits, so a
	// predicated original could not be expressed by them.
	ZOR_ASSERT_TEXT(NoPredicate(psState, psInst), "NoPredicate(psState, psInst)");
	ZOR_ASSERT(psInst->uDestCount == 1 && GetArgumentCount(psInst) >= 1);
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG sOne;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
	INST *psSetAll = EmitInst1Src(psState, psBlock, psInst, psInst, IMOVPRED, &psInst->asDest[0], &sOne);
	// The flag makes the move of 1 run in inactive instances too. The test that follows has no
	// such flag, so it overwrites the 1 for active instances: an active instance with argument 5
	// ends with true, one with argument 0 with false, and an inactive one keeps true.
	SetInstFlag(psSetAll, INST_ALWAYS_EXECUTE, ZEL_TRUE);
	ARG sZero;
	InitHwConstArg(psState, 0, &sZero);
	INST *psTest = EmitInst2Src(psState, psBlock, psInst, psInst, IUCOMP32, &psInst->asDest[0], &psInst->asArg[0], &sZero);
	SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
	// The original goes last because its destination and its argument are used as operands while
	// the two replacements are built.
	RemoveAndFreeInst(psState, psInst);
}

// *pbEmptied is set but never cleared here, so a caller can pass one flag for many blocks and must
// initialise it. A block that was already empty on entry does not set it, since nothing was
// removed from it.
void RemoveMarkedInsts(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbEmptied)
{
	ZEL_BOOL bRemoved = ZEL_FALSE;
	INST *psNext;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
		// The successor is fetched before the instruction may be freed; reading it afterwards
		// would touch released memory.
		psNext = GetNextInst(psInst);
		if (GetInstFlag(psInst, INST_NOEMIT)) {
			RemoveAndFreeInst(psState, psInst);
			bRemoved = ZEL_TRUE;
		}
	}
	if (bRemoved && psBlock->uInstCount == 0) {
		*pbEmptied = ZEL_TRUE;
	}
}

// Positions of the two successors that survive ConvertExecPredCond. Successor 1 of the old block
// kind has no place in the new condition.
#define EXECPRED_COND_TRUE_SUCC 0U
#define EXECPRED_COND_FALSE_SUCC 2U

void ConvertExecPredCond(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_EXECPRED_COND) {
		return;
	}
	ZOR_ASSERT_TEXT(psBlock->uNumSuccs == CFG_EXECPRED_COND_SUCC_COUNT,
	                "psBlock->uNumSuccs == CFG_EXECPRED_COND_SUCC_COUNT");
	// The destinations and bStatic are read out of the block as arguments before the call rewrites
	// it as a condition with two successors. Other block kinds have returned above, so the walk
	// may pass each block.
	SetBlockExecPredCond(psState, psBlock, psBlock->asSuccs[EXECPRED_COND_TRUE_SUCC].psDest,
	                     psBlock->asSuccs[EXECPRED_COND_FALSE_SUCC].psDest, psBlock->bStatic);
}

/*
 * Program ends.
 */

void MarkEmptyMainProgram(ZOR_STATE *psState)
{
	// This has to run before AppendProgramEnds: the IEND added there gives the block an
	// instruction, and the program would no longer test as empty. The null test comes first
	// because IsEmptyProgram dereferences the function.
	if (psState->psMainLastFragment != nullptr && IsEmptyProgram(psState->psMainLastFragment)) {
		psState->uFlags2 |= ZOR_FLAGS2_EMPTY_MAIN_PROGRAM;
	}
}

// The opcode is set before the instruction is returned because callers go on to fill the operands
// or the parameter record that belong to that opcode. Appending puts it after whatever the block
// already holds, so the order of calls is the order of execution.
static INST *AppendNewInst(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDestCount)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
	psInst->sSrcPosition = psBlock->sSrcPosition;
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

INST *AppendEnd(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	return AppendNewInst(psState, psBlock, IEND, 0);
}

INST *AppendEmit(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eOperation)
{
	INST *psInst = AppendNewInst(psState, psBlock, IEMIT, 0);
	psInst->u.psEmit->eOperation = eOperation;
	return psInst;
}

INST *AppendJumpThroughSlot(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uSlot, ZEL_BOOL bSwitch)
{
	INST *psInst = AppendNewInst(psState, psBlock, bSwitch ? ILAPC_REL : ILAPC_ABS, 0);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_SLOT, uSlot);
	return psInst;
}

// The branch stores an index into the block's successor list, not an address, so it stays
// meaningful while block addresses are still unknown. The index must name an existing successor at
// the time of the call.
INST *AppendBranch(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eBCC, ZEL_UINT32 uSucc)
{
	ZOR_ASSERT(uSucc < psBlock->uNumSuccs);
	INST *psInst = AppendNewInst(psState, psBlock, IBR, 0);
	psInst->u.psBranch->eBCC = eBCC;
	psInst->u.psBranch->uWord1 = uSucc;
	return psInst;
}

// A predicated last instruction may be skipped by some instances, so it cannot take over the
// closing work and the caller must append its own. *ppsInst is written on success only.
static ZEL_BOOL EndsWithUnpredicated(ZOR_STATE *psState, const CODEBLOCK *psBlock, IOPCODE eOpcode, INST **ppsInst)
{
	INST *psLast = GetLastInst(psBlock);
	if (psLast == nullptr || psLast->eOpcode != eOpcode || !NoPredicate(psState, psLast)) {
		return ZEL_FALSE;
	}
	*ppsInst = psLast;
	return ZEL_TRUE;
}

// What a shader type's first fragment does before the program ends.
static void AppendShaderTypeEnd(ZOR_STATE *psState, CODEBLOCK *psExit)
{
	INST *psLast = nullptr;
	// The cases either append a closing instruction or turn the block's last one into it. Shader
	// types without a case, pixel and compute among them, need nothing before their end.
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_GEOMETRY:
		AppendEmit(psState, psExit, EMIT_OPERATION_GS_END);
		break;
	case ZOR_SHADERTYPE_VERTEX:
	case ZOR_SHADERTYPE_DOMAIN:
		// With redirected outputs no vertex is closed here, neither by an emit nor by marking a
		// stream write.
		if ((psState->uCompilerFlags & TV_REDIRECTVSOUTPUTS) != 0) {
			break;
		}
		// A last stream write closes the vertex itself.
		if (EndsWithUnpredicated(psState, psExit, IEMIT163, &psLast)) {
			psLast->u.psEmitStream->uStream = 1;
		} else {
			AppendEmit(psState, psExit, EMIT_OPERATION_SINGLE_VERTEX);
		}
		break;
	case ZOR_SHADERTYPE_HULL:
		// An unpredicated IISP243 at the very end is reused. Otherwise a new one is appended, with
		// ZOR_UNDEF in its first word.
		if (!EndsWithUnpredicated(psState, psExit, IISP243, &psLast)) {
			psLast = AppendNewInst(psState, psExit, IISP243, 0);
			psLast->u.psISPMisc->uWord0 = ZOR_UNDEF;
		}
		// Both paths meet here, so a reused write and a new one get the same closing mark and the
		// same memory dependency.
		psLast->u.psISPMisc->uWord1 = 1;
		AddMemDepAny(psState, psLast, TESS_CLOSE_MEMDEP_BUFFER_TYPE);
		break;
	default:
		break;
	}
}

void AppendProgramEnds(ZOR_STATE *psState)
{
	// Without a main program (nothing was converted) there is nothing to end.
	if ((psState->uCompilerFlags & TV_NOENDFLAG) != 0 || psState->psMainFirstFragment == nullptr) {
		return;
	}
	ZOR_ASSERT(psState->psMainLastFragment != NULL);
	// The shader type's closing work goes to the first fragment, the program end to the last. When
	// both are the same function, this order of the two calls keeps the closing emit in front of
	// the IEND.
	AppendShaderTypeEnd(psState, psState->psMainFirstFragment->sCfg.psExit);
	AppendEnd(psState, psState->psMainLastFragment->sCfg.psExit);
	// An empty constant program is left without an end on purpose: it keeps testing as empty, and
	// the program builder then gives it no code buffer. The coefficient-update program below gets
	// its end even when it has no instructions.
	if (psState->psConstCalcProg != nullptr && !IsEmptyProgram(psState->psConstCalcProg)) {
		AppendEnd(psState, psState->psConstCalcProg->sCfg.psExit);
	}
	if (psState->psCoeffUpdateProg != nullptr) {
		AppendEnd(psState, psState->psCoeffUpdateProg->sCfg.psExit);
	}
}

/*
 * Layout order and block ends.
 */

void FixLayoutOrder(ZOR_STATE *psState)
{
	// The steps depend on their order. Every graph is marked changed before the cleanup, and the
	// blocks are ordered after it, on the graphs it leaves. AddBlockEndBranches takes the block at
	// index uIdx + 1 as the one placed next, so it must run after this.
	psState->uFlags2 |= ZOR_FLAGS2_CODE_FINALISED;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		SetCfgChanged(&FUNC_FROM_LIST_ENTRY(psEntry)->sCfg);
	}
	CleanupAllCfgs(psState);
	DoOnAllFuncs(psState, LayoutBlockOrder, nullptr, ZEL_TRUE, nullptr);
}

// pvCursor points at the caller's write position, which moves on by one with each instruction.
// There is no bound check, so the array must have been sized with the count of the same opcode.
static void CollectInst(ZOR_STATE *psState, INST *psInst, void *pvCursor)
{
	(void)psState;
	INST ***pppsNext = static_cast<INST ***>(pvCursor);
	*(*pppsNext)++ = psInst;
}

// The flag is raised and never lowered, so one sample with a nonzero persistence is enough
// whatever order the samples come in.
static void FindPersistentSample(ZOR_STATE *psState, INST *psInst, void *pvFound)
{
	if (GetMemCachePersistence(psState, psInst) != 0) {
		*static_cast<ZEL_BOOL *>(pvFound) = ZEL_TRUE;
	}
}

void DoubleMemoryBarriers(ZOR_STATE *psState)
{
	static const IOPCODE s_aeSamples[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD};
	ZEL_BOOL bPersistent = ZEL_FALSE;
	ForAllInstsWithOpcodes(psState, sizeof(s_aeSamples) / sizeof(s_aeSamples[0]), s_aeSamples, FindPersistentSample,
	                       &bPersistent);
	if (!bPersistent) {
		return;
	}
	// The copies join the same list: take the barriers first.
	const ZEL_UINT32 uCount = CountInstsWithOpcode(psState, IMEMBARRIER);
	if (uCount == 0) {
		return;
	}
	// The snapshot fixes which barriers are doubled. Walking the live list while adding copies to
	// it could meet the copies and double them again.
	INST **apsBarriers = ZorAllocArray<INST *>(psState, uCount);
	INST **ppsCursor = apsBarriers;
	ForAllInstsWithOpcode(psState, IMEMBARRIER, CollectInst, &ppsCursor);
	for (ZEL_UINT32 i = uCount; i-- > 0;) {
		INST *psBarrier = apsBarriers[i];
		INST *psCopy = CopyInstWithDestDebugData(psState, psBarrier);
		// The plain copy keeps only the cache mode: the double must order the same way.
		const MEMBARRIER_PARAMS *psFrom = psBarrier->u.psMemBarrier;
		psCopy->u.psMemBarrier->sCacheDetails = psFrom->sCacheDetails;
		psCopy->u.psMemBarrier->uWord8 = psFrom->uWord8;
		// The copy goes directly before its original, in the original's block, so the pair runs
		// back to back.
		InsertInstBefore(psState, psBarrier->psBlock, psCopy, psBarrier);
	}
	ZorFreeArray(psState, &apsBarriers, uCount);
}

// The branch conditions a block condition gives: towards the true successor
// and, where one exists, its negation towards the false successor.
typedef struct COND_BRANCH_ROW_TAG {
	// Register type and group operation together form the lookup key of a row.
	ZEL_UINT32 uRegType;
	ZEL_UINT32 eGroupOp;
	// Condition of the branch to successor 0.
	ZEL_UINT32 eTrueBCC;
	// Condition of the branch to successor 1, or NO_NEGATED_BCC when no single branch condition
	// expresses the negation.
	ZEL_UINT32 eFalseBCC;
} COND_BRANCH_ROW;

// Marks a row for which AddCondBlockBranches has to emit two branches where one negated branch
// would otherwise do.
#define NO_NEGATED_BCC ZOR_UNDEF

static const COND_BRANCH_ROW g_asCondBranchRows[] = {
    {ZOR_REGTYPE_PREDICATE, SHADER_GROUP_OP_NONE, ISA_BCC_P0_ALL_TRUE, ISA_BCC_P0_FALSE},
    {ZOR_REGTYPE_PREDICATE, SHADER_GROUP_OP_ANY, ISA_BCC_P0_TRUE, ISA_BCC_P0_FALSE},
    {ZOR_REGTYPE_PREDICATE, SHADER_GROUP_OP_ALL, ISA_BCC_P0_ALL_TRUE, NO_NEGATED_BCC},
    {ZOR_REGTYPE_EXECPRED, SHADER_GROUP_OP_NONE, ISA_BCC_T_ANYPET, ISA_BCC_F_ALLPET},
};

static const COND_BRANCH_ROW *GetCondBranchRow(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	const CODEBLOCK_COND *psCond = &psBlock->u.sCond;
	const ZEL_UINT32 uType = psCond->sPredSrc.uType;
	ZOR_ASSERT_TEXT(uType == ZOR_REGTYPE_PREDICATE || uType == ZOR_REGTYPE_EXECPRED,
	                "psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE");
	if (uType == ZOR_REGTYPE_EXECPRED) {
		ZOR_ASSERT_TEXT(psCond->eGroupOp == SHADER_GROUP_OP_NONE,
		                "psBlock->u.sCond.eGroupOp == SHADER_GROUP_OP_NONE");
	} else {
		// The hardware branches on predicate 0 only. No pass leaves a
		// condition on "no predicate", whose branch would have no direction.
		ZOR_ASSERT_TEXT(psCond->sPredSrc.uNumber == 0, "uPredicate == 0");
	}
	for (const COND_BRANCH_ROW &sRow : g_asCondBranchRows) {
		if (sRow.uRegType == uType && sRow.eGroupOp == psCond->eGroupOp) {
			return &sRow;
		}
	}
	// Reached when a predicate comes with a group operation that has no row. A new group operation
	// therefore needs a row in the table first.
	ZOR_UNREACHABLE();
}

static void AddCondBlockBranches(ZOR_STATE *psState, CODEBLOCK *psBlock, const CODEBLOCK *psNext)
{
	// At most one of the two successors can be the next block, and that one may be reached by
	// falling through. If block 3 has true successor 4 and false successor 7, a single negated
	// branch to 7 is enough. With true successor 9 and false successor 4, a single branch to 9 is
	// enough. With neither next, a conditional branch and an unconditional one are needed, in that
	// order.
	ZOR_ASSERT_TEXT(psBlock->uNumSuccs == 2, "psBlock->uNumSuccs == 2");
	const ZEL_UINT32 uTrue = 0;
	const ZEL_UINT32 uFalse = 1;
	const CODEBLOCK *psTrue = psBlock->asSuccs[uTrue].psDest;
	const CODEBLOCK *psFalse = psBlock->asSuccs[uFalse].psDest;
	if (psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_EXECPRED && psBlock->bStatic) {
		// A static execution predicate needs no test here.
		if (psFalse != psNext) {
			AppendBranch(psState, psBlock, ISA_BCC_ALWAYS, uFalse);
		}
		return;
	}
	const COND_BRANCH_ROW *psRow = GetCondBranchRow(psState, psBlock);
	if (psTrue == psNext) {
		if (psRow->eFalseBCC != NO_NEGATED_BCC) {
			AppendBranch(psState, psBlock, psRow->eFalseBCC, uFalse);
		} else {
			// Without a negated condition the true successor needs its own branch although it is
			// the next block: the unconditional branch behind it would otherwise take every
			// instance to the false successor.
			AppendBranch(psState, psBlock, psRow->eTrueBCC, uTrue);
			AppendBranch(psState, psBlock, ISA_BCC_ALWAYS, uFalse);
		}
		return;
	}
	AppendBranch(psState, psBlock, psRow->eTrueBCC, uTrue);
	if (psFalse != psNext) {
		AppendBranch(psState, psBlock, ISA_BCC_ALWAYS, uFalse);
	}
}

void AddBlockEndBranches(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	const CFG *psCfg = psBlock->psOwner;
	ZOR_ASSERT(psCfg != NULL && psCfg->psFunc != NULL);
	// The last block has no next block. nullptr equals no successor, so each comparison below then
	// asks for an explicit branch.
	const CODEBLOCK *psNext = psBlock->uIdx + 1U < psCfg->uNumBlocks ? psCfg->apsAllBlocks[psBlock->uIdx + 1U] : nullptr;
	switch (psBlock->eType) {
	case CBTYPE_EXIT: {
		const FUNC *psFunc = psCfg->psFunc;
		// A function that never returns (an endless loop) lost its
		// unreachable restore with the rest of its unreachable exit path.
		const ZEL_BOOL bNeverReached = psFunc->uPCRestoreReg == ZOR_UNDEF && psBlock->uNumPreds == 0 &&
		                               psBlock != psCfg->psEntry;
		if (psFunc->pchDesc == nullptr && !bNeverReached) {
			// The slot number comes from RecordPCRestore. A reachable exit without a recorded
			// restore still holds ZOR_UNDEF and is stopped here.
			ZOR_ASSERT_TEXT(psFunc->uPCRestoreReg < DVQ_FEATURE_ZOR_SLOT_REGS,
			                "psFunc->uPCRestoreReg < DVQ_FEATURE_ZOR_SLOT_REGS");
			AppendJumpThroughSlot(psState, psBlock, psFunc->uPCRestoreReg, ZEL_FALSE);
		}
		break;
	}
	case CBTYPE_UNCOND:
		ZOR_ASSERT_TEXT(psBlock->uNumSuccs == 1, "psBlock->uNumSuccs == 1");
		if (psBlock->asSuccs[0].psDest != psNext) {
			AppendBranch(psState, psBlock, ISA_BCC_ALWAYS, 0);
		}
		break;
	case CBTYPE_SWITCH: {
		const ARG *psSwitchArg = &psBlock->u.sSwitch.sArg;
		ZOR_ASSERT_TEXT(psSwitchArg->uType == ZOR_REGTYPE_SLOT, "psSwitchArg->uType == ZOR_REGTYPE_SLOT");
		// The jump reads its target from the slot, so no successor is reached by falling through,
		// and the next block makes no difference here.
		AppendJumpThroughSlot(psState, psBlock, psSwitchArg->uNumber, ZEL_TRUE);
		break;
	}
	case CBTYPE_BRLT: {
		ZOR_ASSERT_TEXT(psBlock->uNumSuccs == 2, "psBlock->uNumSuccs == 2");
		const CODEBLOCK_BRLT *psBRLT = &psBlock->u.sBRLT;
		// IBRC has one source and one destination, and both must be the same register.
		ZOR_ASSERT_TEXT(EqualArgs(&psBRLT->sSource, &psBRLT->sDest),
		                "EqualArgs(&psBlock->u.sBRLT.sSource, &psBlock->u.sBRLT.sDest)");
		INST *psCount = AppendNewInst(psState, psBlock, IBRC, 1);
		SetDestFromArg(psState, psCount, 0, &psBRLT->sDest);
		SetSrcFromArg(psState, psCount, 0, &psBRLT->sSource);
		psCount->u.psBranch->eBCC = ISA_BCC_T_ANYPET;
		psCount->u.psBranch->uWord1 = 0;
		// Successor 0 is the target of the IBRC itself, even when it is the next block; successor
		// 1 takes whatever does not branch and may fall through.
		if (psBlock->asSuccs[1].psDest != psNext) {
			AppendBranch(psState, psBlock, ISA_BCC_ALWAYS, 1);
		}
		break;
	}
	case CBTYPE_COND:
		AddCondBlockBranches(psState, psBlock, psNext);
		break;
	default:
		// A CBTYPE_EXECPRED_COND block would end up here, so ConvertExecPredCond must have run
		// over the function before.
		ZOR_UNREACHABLE();
	}
}

/*
 * Register arrays.
 */

static void CheckFixedRegArrayRef(ZOR_STATE *psState, const USEDEF *psRef, ZEL_UINT32 uArray,
                                  const VEC_ARRAY_REG *psArray)
{
	// An operand bound to a fixed register is not rewritten, only compared with the array's
	// placement. With base register 8 and array offset 3, the fixed register must be number 11.
	// The sum is taken in 64 bits so that it cannot wrap to a matching number.
	const FIXED_REG *psFixedReg = psRef->u.psFixedReg;
	ZOR_ASSERT_TEXT(psFixedReg->uRegArrayIdx == uArray, "psFixedReg->uRegArrayIdx == uArray");
	ZOR_ASSERT_TEXT(psArray->uRegType == psFixedReg->sPReg.uType, "psArray->uRegType == psFixedReg->sPReg.uType");
	ZOR_ASSERT_TEXT(static_cast<ZEL_UINT64>(psArray->uBaseReg) + psFixedReg->uRegArrayOffset ==
	                    psFixedReg->sPReg.uNumber,
	                "(psArray->uBaseReg + psFixedReg->uRegArrayOffset) == psFixedReg->sPReg.uNumber");
}

static void ReplaceArrayOperand(ZOR_STATE *psState, USEDEF *psRef, ZEL_UINT32 uArray, const VEC_ARRAY_REG *psArray)
{
	ZOR_ASSERT(UseDefIsInstUseDef(psRef->eType));
	const ARG *psArg = UseDefGetArg(psState, psRef);
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY);
	ZOR_ASSERT(psArg->uNumber == uArray);
	ZOR_ASSERT(psArray->uRegType != ZOR_REGTYPE_TEMP);
	// A reference to the whole array names no single element, so there is no one register to put
	// in its place and the operand stays.
	if (psArg->uType == ZOR_REGTYPE_WHOLEARRAY) {
		return;
	}
	// Base plus element offset gives the register: base 8 and offset 3 give 11. The 64-bit sum
	// lets the check below refuse a result that would wrap or collide with ZOR_UNDEF.
	const ZEL_UINT64 uRegister = static_cast<ZEL_UINT64>(psArray->uBaseReg) + psArg->uArrayOffset;
	ZOR_ASSERT(uRegister < ZOR_UNDEF);
	ARG sRegister;
	InitInstArg(psState, psArray->uRegType, static_cast<ZEL_UINT32>(uRegister), &sRegister);
	UseDefReplaceUse(psState, psRef, &sRegister);
}

void ReplaceRegisterArrayOperands(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		// Array numbers are indices into this table and stay fixed, so an unused number leaves a
		// null entry.
		if (psArray == nullptr) {
			continue;
		}
		TREE_ITERATOR sItr;
		for (UseDefGetArrayUseIterator(psArray, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
			USEDEF *psRef = UseDefFromTreeNode(sItr.psCurrent);
			if (psRef->eType == USE_TYPE_FIXEDREG || psRef->eType == DEF_TYPE_FIXEDREG) {
				CheckFixedRegArrayRef(psState, psRef, uArray, psArray);
			} else {
				ReplaceArrayOperand(psState, psRef, uArray, psArray);
			}
		}
	}
}
