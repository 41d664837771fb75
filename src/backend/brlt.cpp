/*
 * Turns counted loops into loops whose closing branch works on a hardware counter register, in two
 * separate steps. FormLoopCounter takes a loop in PHI form that counts up from 0 to a uniform trip
 * count and makes it count down, continuing while the decremented value is at least 0.
 * ConvertLoopToBRLT works on IINTHW instructions: it finds the branch's test and the counter's
 * decrement, hands the counter to the block, and deletes the instructions this replaces. Each step
 * gathers its findings in a local structure through a chain of helpers, where later helpers read
 * what earlier ones stored, so their order matters. Both need current dominator and loop
 * information, since membership in the loop is asked throughout.
 */
#include "backend/brlt.h"

#include "base/list.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/inst_dominance.h"
#include "cfg/loops.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/saprog_result.h"
#include "ir/shared_reg_budget.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

// Integer-pipeline formats (rows of the format table) and the tests against
// zero that a counted loop can close with.
#define BRLT_FORMAT_U32 4U
#define BRLT_FORMAT_I32 5U
#define BRLT_TEST_EQ_ZERO 0U
#define BRLT_TEST_GT_ZERO 1U
#define BRLT_TEST_GTE_ZERO 2U
// Hardware constant registers.
#define BRLT_HWCONST_COUNT 128U

/* Queries. */

INST *GetPredicateDefInst(ZOR_STATE *psState, ZEL_UINT32 uPredNum, ZEL_UINT32 *puDestIdx)
{
	// Gives up with null unless the predicate has one unique instruction as its definition. The
	// destination index is optional and stays unwritten on failure, so callers must test the
	// result before reading it.
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uPredNum);
	if (psChain == nullptr) {
		return nullptr;
	}
	// Outside SSA form the chain keeps no single definition: look for it.
	const USEDEF *psDef = UseDefGetUniqueInstDef(psChain);
	if (psDef == nullptr) {
		return nullptr;
	}
	if (puDestIdx != nullptr) {
		*puDestIdx = psDef->uLocation;
	}
	return psDef->u.psInst;
}

// Finds the compile-time value of a temporary that is loaded before the program starts. The
// register's sole definition must be a fixed register, which is then matched against the
// in-register constants; the output is written only on success.
ZEL_BOOL GetConstBufferConstValue(ZOR_STATE *psState, ZEL_UINT32 uTemp, ZEL_UINT32 *puValue)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	// Outside SSA form the chain keeps no single definition: the loaded
	// register must have exactly one, its fixed register's.
	const FIXED_REG *psFixedReg = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsDef(psRecord->eType)) {
			continue;
		}
		// A definition by an instruction, or a second fixed register, means the value can't be
		// tied to one loaded constant.
		if (psRecord->eType != DEF_TYPE_FIXEDREG || psFixedReg != nullptr) {
			return ZEL_FALSE;
		}
		psFixedReg = psRecord->u.psFixedReg;
	}
	if (psFixedReg == nullptr) {
		return ZEL_FALSE;
	}
	for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (psConst->psResult == nullptr || psConst->psResult->psInFixedReg != psFixedReg) {
			continue;
		}
		// The matching entry settles the question: when it is not a literal, its value is unknown
		// here and searching further would not help.
		if (psConst->eFormat != INREGISTER_CONST_FORMAT_LITERAL) {
			return ZEL_FALSE;
		}
		*puValue = psConst->uNum;
		return ZEL_TRUE;
	}
	// Another input (a vertex input, a special register) holds no known value.
	return ZEL_FALSE;
}

ZEL_BOOL IsOnEveryIteration(ZOR_STATE *psState, const CODEBLOCK *psInstBlock, const CODEBLOCK *psBranchBlock,
                            const CODEBLOCK *psLoopHeader)
{
	(void)psState;
	if (!BlockInLoop(psInstBlock, psLoopHeader)) {
		return ZEL_FALSE;
	}
	const CODEBLOCK *psBlock = psInstBlock;
	// Climbs the immediate dominators and stops at the loop header or the branch block, whichever
	// comes first. An instruction already in one of these two passes without a step.
	while (psBlock != psLoopHeader && psBlock != psBranchBlock) {
		const CODEBLOCK *psIDom = psBlock->sDomNode.psParent;
		if (psIDom == nullptr) {
			return ZEL_FALSE;
		}
		if (psBlock->eType != CBTYPE_UNCOND &&
		    (psIDom->uNumSuccs == 0 || psIDom->asSuccs[0].psDest != psBlock)) {
			return ZEL_FALSE;
		}
		psBlock = psIDom;
	}
	return ZEL_TRUE;
}

// Every use of the register is an instruction use by psFirst or psSecond.
static ZEL_BOOL OnlyUsedBy(const USEDEF_CHAIN *psChain, const INST *psFirst, const INST *psSecond)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (UseDefIsDef(psRecord->eType)) {
			continue;
		}
		// A use that is not by an instruction, such as a block's switch, also fails, because the
		// caller is about to change the register's value and rewrites instructions only.
		if (!UseDefIsInstUseDef(psRecord->eType) ||
		    (psRecord->u.psInst != psFirst && psRecord->u.psInst != psSecond)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

/* FormLoopCounter. */

namespace {

// Findings about one count-up loop, filled in stages: FormLoopCounter sets the header and
// predecessors, FindLatchTest the latch and test, FindCounterIncrement the add and PHI. The trip
// count comes last, in a copy made for each attempt.
typedef struct LOOP_COUNTER_TAG {
	CODEBLOCK *psHeader;
	// Predecessor positions of the header: the back edge and the entry edge.
	ZEL_UINT32 uLoopPred;
	ZEL_UINT32 uEntryPred;
	CODEBLOCK *psLatch;
	// The latch's successor that continues the loop.
	ZEL_UINT32 uBackSucc;
	INST *psTest;
	// The test as an exit condition "counter X trip count".
	TEST_TYPE eExitTest;
	ZEL_BOOL bSignedTest;
	// The increment, its constant source, and the counter PHI.
	INST *psAdd;
	// Position of the constant 1 in the add; the counter is the other source, at 1 minus this
	// index.
	ZEL_UINT32 uAddImmSrc;
	INST *psPhi;
	ARG sTripCount;
} LOOP_COUNTER;

} // namespace

// Latches until the exit test first holds for counter values 1, 2, ...; 0
// when it never does.
static ZEL_UINT64 ImmediateTripCount(TEST_TYPE eExitTest, ZEL_BOOL bSigned, ZEL_UINT32 uTripCount)
{
	const ZEL_INT32 iTripCount = static_cast<ZEL_INT32>(uTripCount);
	switch (eExitTest) {
	case TEST_TYPE_EQ:
		// The counter meets N on the Nth pass, but meets 0 only after wrapping, which takes 2^32
		// passes. This is why the result is 64 bits wide; MakeStartValue refuses a count that
		// large.
		return uTripCount == 0 ? (1ULL << 32) : uTripCount;
	case TEST_TYPE_GTE:
		if (bSigned) {
			// The first value tested is already 1, so a limit of 0 or -5 ends the loop after one
			// pass, while a limit of 10 takes 10.
			return iTripCount < 1 ? 1U : static_cast<ZEL_UINT64>(iTripCount);
		}
		return uTripCount < 1 ? 1U : uTripCount;
	case TEST_TYPE_GT:
		if (bSigned) {
			if (iTripCount < 0) {
				return 1;
			}
			// Exceeding the limit takes one pass more than reaching it: a limit of 10 gives 11. No
			// signed value exceeds 0x7FFFFFFF, so that limit reports 0 for never.
			return iTripCount == 0x7FFFFFFF ? 0U : static_cast<ZEL_UINT64>(iTripCount) + 1;
		}
		return uTripCount == 0xFFFFFFFFU ? 0U : static_cast<ZEL_UINT64>(uTripCount) + 1;
	default:
		return 0;
	}
}

// The increment and PHI of the counter that test source uCounterSrc reads.
static ZEL_BOOL FindCounterIncrement(ZOR_STATE *psState, LOOP_COUNTER *psLoop, ZEL_UINT32 uCounterSrc)
{
	ZEL_UINT32 uDestIdx;
	INST *psAdd = UseDefGetDefInstOfSrc(psState, psLoop->psTest, uCounterSrc, &uDestIdx);
	// A predicated add could skip a step on some passes, and an add outside the loop is no
	// increment, so both are refused.
	if (psAdd == nullptr || psAdd->psBlock == nullptr || !BlockInLoop(psAdd->psBlock, psLoop->psHeader) ||
	    !NoPredicate(psState, psAdd) || (psAdd->eOpcode != IUADD32 && psAdd->eOpcode != IIADD32) ||
	    psAdd->uDestCount != 1) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(GetArgumentCount(psAdd) == 2);
	// A saturating or modified add does not count by one.
	if (GetDestModFlag(psState, psAdd) || InstHasAnySourceModifier(psState, psAdd)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uImmSrc = ZOR_UNDEF;
	// Either source may hold the 1, since addition commutes; the remaining source is then taken as
	// the counter.
	for (ZEL_UINT32 uSrc = 0; uSrc < 2 && uImmSrc == ZOR_UNDEF; uSrc++) {
		if (IsImmediateSrcValue(psState, &psAdd->asArg[uSrc], 1)) {
			uImmSrc = uSrc;
		}
	}
	if (uImmSrc == ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(uImmSrc < 2);
	INST *psPhi = UseDefGetDefInstOfSrc(psState, psAdd, 1 - uImmSrc, &uDestIdx);
	if (psPhi == nullptr || psPhi->eOpcode != IPHI || psPhi->psBlock != psLoop->psHeader) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(GetArgumentCount(psPhi) == 2);
	// Starting at 0 and taking the add's result on the back edge means the test sees 1, 2, 3 and
	// so on, the sequence ImmediateTripCount assumes.
	if (!IsZeroImmediateSrc(psState, &psPhi->asArg[psLoop->uEntryPred]) ||
	    !EqualArgs(&psPhi->asArg[psLoop->uLoopPred], &psAdd->asDest[0])) {
		return ZEL_FALSE;
	}
	const ARG *psCounter = &psPhi->asDest[0];
	const ARG *psNext = &psAdd->asDest[0];
	// The rewrite gives both registers different values, so nobody else may read them. A loop
	// whose body uses its index is therefore refused: the counter may feed only the add, and the
	// sum only the test and the PHI.
	if (psCounter->psRegister == nullptr || psNext->psRegister == nullptr ||
	    !OnlyUsedBy(&psCounter->psRegister->sUseDefChain, psAdd, psAdd) ||
	    !OnlyUsedBy(&psNext->psRegister->sUseDefChain, psLoop->psTest, psPhi)) {
		return ZEL_FALSE;
	}
	psLoop->psAdd = psAdd;
	psLoop->uAddImmSrc = uImmSrc;
	psLoop->psPhi = psPhi;
	return ZEL_TRUE;
}

// Every block of the loop whose branch may diverge stays inside the loop.
static ZEL_BOOL LoopExitsAreUniform(ZOR_STATE *psState, CODEBLOCK *psHeader)
{
	ZEL_BOOL bUniform = ZEL_TRUE;
	DOMTREE_ITR sItr;
	for (DomTreeItr_Init(psState, psHeader, nullptr, ZEL_TRUE, &sItr); sItr.psCurrent != nullptr && bUniform;
	     DomTreeItr_Next(&sItr)) {
		const CODEBLOCK *psBlock = sItr.psCurrent;
		// A static block sends all invocations the same way and can't split them. The new counter
		// is a uniform register shared by all of them, so they must leave the loop together.
		if (psBlock->bStatic) {
			continue;
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			if (!BlockInLoop(psBlock->asSuccs[uSucc].psDest, psHeader)) {
				bUniform = ZEL_FALSE;
				break;
			}
		}
	}
	// The search above ends through its flag rather than an early return so that the iterator is
	// closed on failure too.
	DomTreeItr_End(&sItr);
	return bUniform;
}

static ZEL_BOOL FindLatchTest(ZOR_STATE *psState, LOOP_COUNTER *psLoop)
{
	CODEBLOCK *psHeader = psLoop->psHeader;
	CODEBLOCK *psLatch = psHeader->asPreds[psLoop->uLoopPred].psDest;
	CODEBLOCK *psBackTarget = psHeader;
	// A lone unconditional block on the back edge is looked through. The conditional block before
	// it becomes the latch, and the edge to compare then leads to the skipped block instead of the
	// header.
	if (psLatch->eType == CBTYPE_UNCOND && psLatch->uNumPreds == 1) {
		psBackTarget = psLatch;
		psLatch = psLatch->asPreds[0].psDest;
	}
	if (psLatch->eType != CBTYPE_COND || psLatch->uNumSuccs != 2 ||
	    psLatch->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE ||
	    psLatch->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
		return ZEL_FALSE;
	}
	const CODEBLOCK *psTrue = psLatch->asSuccs[0].psDest;
	const CODEBLOCK *psFalse = psLatch->asSuccs[1].psDest;
	// Exactly one of the two edges has to lead back, otherwise the branch does not decide whether
	// the loop goes on.
	if (psTrue == psFalse || (psTrue != psBackTarget && psFalse != psBackTarget)) {
		return ZEL_FALSE;
	}
	psLoop->uBackSucc = psTrue == psBackTarget ? 0U : 1U;
	// The other edge must leave the loop, or the test is no exit test.
	if (BlockInLoop(psLatch->asSuccs[1 - psLoop->uBackSucc].psDest, psHeader)) {
		return ZEL_FALSE;
	}
	psLoop->psLatch = psLatch;

	ZEL_UINT32 uDestIdx;
	INST *psTest = GetPredicateDefInst(psState, psLatch->u.sCond.sPredSrc.uNumber, &uDestIdx);
	// RewriteLoopCounter changes what this compare means, so its predicate may serve no reader but
	// the latch. It also has to run unconditionally inside the loop to give a new answer on each
	// pass.
	if (psTest == nullptr || psTest->psBlock == nullptr || !NoPredicate(psState, psTest) ||
	    !BlockInLoop(psTest->psBlock, psHeader) || (psTest->eOpcode != IUCOMP32 && psTest->eOpcode != IICOMP32) ||
	    psTest->uDestCount != 1 || UseDefGetSoleCondUseBlock(psState, &psTest->asDest[0]) != psLatch) {
		return ZEL_FALSE;
	}
	psLoop->psTest = psTest;
	psLoop->bSignedTest = psTest->eOpcode == IICOMP32 ? ZEL_TRUE : ZEL_FALSE;
	TEST_TYPE eTest = GetInstTestType(psState, psTest);
	// When the true edge continues the loop, the exit condition is the inverse of the test:
	// continuing while counter < N means leaving once counter >= N.
	psLoop->eExitTest = psLoop->uBackSucc == 0 ? InvertTestType(eTest) : eTest;
	return ZEL_TRUE;
}

// Appends S = max(N, 1) - 1 to psBlock: without wrapping for any N, so the
// count runs down from at most 2^31 - 2.
static void EmitRuntimeStartValue(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psTripCount,
                                  const ARG *psStart)
{
	ARG sAtLeastOne = MakeNewUniformTempArg(psState);
	ARG sOne;
	ARG sMinusOne;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0xFFFFFFFFU, &sMinusOne);
	// The maximum has to come before the subtraction: 0x80000000 less one would wrap to a huge
	// positive count, whereas clamping first yields 0. N = 10 gives 9 and N = -5 gives 0, which is
	// a single pass.
	EmitInst2Src(psState, psBlock, psSrcPos, nullptr, IIMAX32, &sAtLeastOne, psTripCount, &sOne);
	EmitInst2Src(psState, psBlock, psSrcPos, nullptr, IIADD32, psStart, &sAtLeastOne, &sMinusOne);
}

// The start value of the down counter: an immediate, or a new uniform
// temporary computed before the loop (in the secondary program when the trip
// count comes from there).
static ZEL_BOOL MakeStartValue(ZOR_STATE *psState, const LOOP_COUNTER *psLoop, ARG *psStart)
{
	// Expects the exit test already turned so that the counter stands on the left. A false result
	// means nothing was emitted and the caller may try the other source.
	const ARG *psTripCount = &psLoop->sTripCount;
	ZEL_UINT32 uTripCount;
	if (IsImmediateSrc(psState, psTripCount, &uTripCount)) {
		ZEL_UINT64 uTrips = ImmediateTripCount(psLoop->eExitTest, psLoop->bSignedTest, uTripCount);
		// The new counter is tested as a signed value.
		if (uTrips == 0 || uTrips > (1ULL << 31)) {
			return ZEL_FALSE;
		}
		// The latch tests the value after the decrement, so the start is one less than the number
		// of passes. For 3 passes it starts at 2, and the latch sees 1, 0 and then -1, which
		// leaves. The largest accepted count, 2^31, starts at 0x7FFFFFFF.
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(uTrips - 1), psStart);
		return ZEL_TRUE;
	}
	// A run-time count is exact only as a signed "counter >= N".
	if (psLoop->eExitTest != TEST_TYPE_GTE || !psLoop->bSignedTest) {
		return ZEL_FALSE;
	}
	FUNC *psFunc = psLoop->psHeader->psOwner->psFunc;
	FUNC *psSecondary = psState->psConstCalcProg;
	// A trip count defined in the secondary program can have its start value computed there too,
	// provided the loop is not in that program itself and a result register can be had. Otherwise
	// control falls through to the computation in front of the loop.
	if (psSecondary != nullptr && psFunc != psSecondary && psTripCount->uType == ZOR_REGTYPE_TEMP &&
	    psTripCount->psRegister != nullptr && IsConstCalcDef(psState, &psTripCount->psRegister->sUseDefChain) &&
	    psSecondary->sCfg.psExit != nullptr && SHAdd_TryNewResultReg(psState, psStart)) {
		MarkUniformRegister(psStart);
		EmitRuntimeStartValue(psState, psSecondary->sCfg.psExit, psLoop->psTest, psTripCount, psStart);
		return ZEL_TRUE;
	}
	ZOR_ASSERT(IsUniformRegister(psTripCount));
	*psStart = MakeNewUniformTempArg(psState);
	// The entry predecessor runs before the PHI reads its entry source, so the start value is
	// ready there.
	EmitRuntimeStartValue(psState, psLoop->psHeader->asPreds[psLoop->uEntryPred].psDest, psLoop->psTest, psTripCount,
	                      psStart);
	return ZEL_TRUE;
}

// K = PHI(S, D); D = K - 1; the latch continues while D >= 0.
static void RewriteLoopCounter(ZOR_STATE *psState, const LOOP_COUNTER *psLoop, const ARG *psStart)
{
	// Reuses the three instructions in place and gives the counter and its successor new uniform
	// registers. It has no way to fail, so every check must be done before the call.
	INST *psPhi = psLoop->psPhi;
	INST *psAdd = psLoop->psAdd;
	INST *psTest = psLoop->psTest;
	ARG sCounter = MakeNewUniformTempArg(psState);
	ARG sNext = MakeNewUniformTempArg(psState);

	// The registers now hold other values than any variable they described.
	DwarfFreeDestDbgData(psState, psPhi, 0);
	SetDestFromArg(psState, psPhi, 0, &sCounter);
	SetSrcFromArg(psState, psPhi, psLoop->uEntryPred, psStart);
	SetSrcFromArg(psState, psPhi, psLoop->uLoopPred, &sNext);

	if (psAdd->eOpcode != IIADD32) {
		ModifyOpcode(psState, psAdd, IIADD32);
	}
	ZOR_ASSERT(psAdd->eOpcode == IIADD32);
	DwarfFreeDestDbgData(psState, psAdd, 0);
	SetDestFromArg(psState, psAdd, 0, &sNext);
	SetSrcFromArg(psState, psAdd, 1 - psLoop->uAddImmSrc, &sCounter);
	// Negating the existing constant 1 turns the add into a step of -1. FindCounterIncrement
	// accepted only adds without source modifiers, so no earlier negation is overwritten.
	SetNegateModifier(psState, psAdd, psLoop->uAddImmSrc, ZEL_TRUE);

	if (psTest->eOpcode != IICOMP32) {
		ModifyOpcode(psState, psTest, IICOMP32);
	}
	SetInstTestType(psState, psTest, TEST_TYPE_GTE);
	// Both sources are set anew, so it does not matter on which side the trip count used to stand.
	SetSrcFromArg(psState, psTest, 0, &sNext);
	SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 0);
	// The new test holds while the loop goes on, so the edge back must be successor 0. If it was
	// successor 1, the two edges are exchanged.
	if (psLoop->uBackSucc == 1) {
		SwapCondBlockSuccessors(psState, psLoop->psLatch);
	}
}

// Tries each source of the latch's compare as the trip count and the other as the counter. It
// returns true only after rewriting the loop; on the false paths the PHI, add and test are left as
// they were.
ZEL_BOOL FormLoopCounter(ZOR_STATE *psState, CODEBLOCK *psLoopHeader)
{
	LOOP_COUNTER sLoop = {};
	sLoop.psHeader = psLoopHeader;
	// Two predecessors leave room for one back edge and one entry edge, which lets the other
	// position be computed as 1 minus the first.
	if (psLoopHeader->uNumPreds != 2) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uLoopPred = ZOR_UNDEF;
	ZEL_UINT32 uInLoop = 0;
	for (ZEL_UINT32 uPred = 0; uPred < 2; uPred++) {
		if (BlockInLoop(psLoopHeader->asPreds[uPred].psDest, psLoopHeader)) {
			uLoopPred = uPred;
			uInLoop++;
		}
	}
	ZOR_ASSERT(uLoopPred != ZOR_UNDEF);
	// A loop entered from nowhere (the function's entry) has no place for a start value.
	if (uInLoop != 1) {
		return ZEL_FALSE;
	}
	sLoop.uLoopPred = uLoopPred;
	sLoop.uEntryPred = 1 - uLoopPred;
	if (!FindLatchTest(psState, &sLoop)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uTripSrc = 0; uTripSrc < 2; uTripSrc++) {
		const ARG *psTripCount = &sLoop.psTest->asArg[uTripSrc];
		// The start value is computed once in front of the loop, so the limit must not change
		// inside it, and it must be the same for all invocations because the counter is uniform.
		if (!IsArgLoopInvariant(psState, psLoopHeader, psTripCount) || !IsUniformRegister(psTripCount)) {
			continue;
		}
		const ZEL_UINT32 uCounterSrc = 1 - uTripSrc;
		if (!FindCounterIncrement(psState, &sLoop, uCounterSrc)) {
			continue;
		}
		// Works on a copy so that swapping the operands for this source does not carry over to the
		// next attempt.
		LOOP_COUNTER sTry = sLoop;
		if (uTripSrc == 0) {
			// With the limit on the left, N < counter has to be read as counter > N before the
			// pass count can be worked out.
			sTry.eExitTest = SwapTestTypeOperands(sLoop.eExitTest);
			if (sTry.eExitTest == TEST_TYPE_INVALID) {
				continue;
			}
		}
		sTry.sTripCount = *psTripCount;
		// Checked last: it walks the whole loop.
		if (!LoopExitsAreUniform(psState, psLoopHeader)) {
			// This answer does not depend on which source is the limit, so there is no point in
			// trying the other one.
			return ZEL_FALSE;
		}
		ARG sStart;
		if (!MakeStartValue(psState, &sTry, &sStart)) {
			continue;
		}
		RewriteLoopCounter(psState, &sTry, &sStart);
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

/* ConvertLoopToBRLT. */

namespace {

// Findings about one loop for the conversion: FindBranchTest sets the test, FindCounter the update
// and counter, and CheckTestForm the continuing successor.
typedef struct BRLT_LOOP_TAG {
	CODEBLOCK *psBlock;
	CODEBLOCK *psHeader;
	INST *psTest;
	// A predicate copy standing between the test and the branch, or null when the branch reads the
	// test directly.
	INST *psMovPred;
	// The decrement of the counter; it may be the same instruction as psTest, a case that the
	// deletions must respect.
	INST *psUpdate;
	ARG sCounter;
	// The successor that goes round the loop once more.
	ZEL_UINT32 uContinueSucc;
} BRLT_LOOP;

} // namespace

static ZEL_BOOL IsIntHwFormat32(ZEL_UINT32 eFormat)
{
	return (eFormat == BRLT_FORMAT_U32 || eFormat == BRLT_FORMAT_I32) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether some destination of the instruction other than uKeepDest has a use.
static ZEL_BOOL OtherDestUsed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uKeepDest)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (uDest != uKeepDest && GetArgRegUsedChanMask(psState, &psInst->asDest[uDest]) != 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// The step of one constant source of the update: a hardware constant or a
// driver-loaded literal.
static ZEL_BOOL GetStepSource(ZOR_STATE *psState, const INST *psUpdate, ZEL_UINT32 uSrc, ZEL_INT32 *piStep)
{
	const ARG *psSrc = &psUpdate->asArg[uSrc];
	ZEL_UINT32 uValue;
	if (psSrc->uType == ZOR_REGTYPE_HWCONST && psSrc->uNumber < BRLT_HWCONST_COUNT) {
		if (!IsImmediateSrc(psState, psSrc, &uValue)) {
			return ZEL_FALSE;
		}
	} else if (psSrc->uType != ZOR_REGTYPE_TEMP || !GetConstBufferConstValue(psState, psSrc->uNumber, &uValue)) {
		return ZEL_FALSE;
	}
	// Widened to 64 bits so that negating the smallest 32-bit integer gives 2^31, which the range
	// check then refuses instead of overflowing. A constant 1 with the negate modifier gives the
	// step -1.
	ZEL_INT64 iStep = static_cast<ZEL_INT32>(uValue);
	if (psUpdate->u.psIntHw->asSrcMod[uSrc].bNegate) {
		iStep = -iStep;
	}
	if (iStep < INT32_MIN || iStep > INT32_MAX) {
		return ZEL_FALSE;
	}
	*piStep = static_cast<ZEL_INT32>(iStep);
	return ZEL_TRUE;
}

// Searches the counter's definitions for an unpredicated add in the loop that writes the counter
// to destination 0 from the counter plus a constant. Returns the first match; the step is
// meaningful only when the result is not null.
INST *FindCounterUpdate(ZOR_STATE *psState, const INST *psTestInst, const ARG *psCounterArg,
                        const CODEBLOCK *psLoopHeader, ZEL_INT32 *piStep)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psCounterArg->uType, psCounterArg->uNumber);
	if (psChain == nullptr) {
		return nullptr;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord->eType != DEF_TYPE_INST) {
			continue;
		}
		INST *psUpdate = psRecord->u.psInst;
		if (psUpdate->eOpcode != IINTHW || psUpdate->psBlock == nullptr || !NoPredicate(psState, psUpdate) ||
		    !BlockInLoop(psUpdate->psBlock, psLoopHeader) || psRecord->uLocation != 0) {
			continue;
		}
		const INTHW_PARAMS *psParams = psUpdate->u.psIntHw;
		// Modifiers and side options would make the result something other than counter plus step,
		// so only a plain 32-bit add qualifies.
		if (psParams->eOp != INTHW_OPCODE_ADD || psParams->eMOVC != 0 || psParams->bDestMod ||
		    psParams->uAuxField != 0 || !IsIntHwFormat32(psParams->eResultFormat) ||
		    !IsIntHwFormat32(psParams->asSrcMod[0].eFormat) || !IsIntHwFormat32(psParams->asSrcMod[1].eFormat) ||
		    psParams->asSrcMod[0].bAbsolute || psParams->asSrcMod[1].bAbsolute) {
			continue;
		}
		ZOR_ASSERT(EqualArgs(psCounterArg, &psUpdate->asDest[0]));
		// The update may also be the test, whose predicate is then read.
		ZEL_BOOL bOtherUse = ZEL_FALSE;
		for (ZEL_UINT32 uDest = 1; uDest < psUpdate->uDestCount; uDest++) {
			// The predicate result of the test itself is exempt here, because FindBranchTest has
			// already established who reads it. Any other used result would be lost if the update
			// were deleted.
			if (uDest == 2 && psUpdate == psTestInst && psUpdate->asDest[2].uType == ZOR_REGTYPE_PREDICATE) {
				continue;
			}
			if (GetArgRegUsedChanMask(psState, &psUpdate->asDest[uDest]) != 0) {
				bOtherUse = ZEL_TRUE;
			}
		}
		if (bOtherUse) {
			continue;
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			// A negated counter would give the constant minus the counter, which is no step. Both
			// positions are tried because the add commutes.
			if (!EqualArgs(&psUpdate->asArg[uSrc], psCounterArg) || psParams->asSrcMod[uSrc].bNegate) {
				continue;
			}
			if (GetStepSource(psState, psUpdate, 1 - uSrc, piStep)) {
				return psUpdate;
			}
		}
	}
	return nullptr;
}

static ZEL_BOOL FindBranchTest(ZOR_STATE *psState, BRLT_LOOP *psLoop)
{
	CODEBLOCK *psBlock = psLoop->psBlock;
	const ARG *psPred = &psBlock->u.sCond.sPredSrc;
	// The test is deleted after the conversion, so its predicate may have no reader besides this
	// branch.
	if (UseDefGetSoleCondUseBlock(psState, psPred) != psBlock) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uDestIdx;
	INST *psTest = GetPredicateDefInst(psState, psPred->uNumber, &uDestIdx);
	if (psTest == nullptr || psTest->psBlock == nullptr || !BlockInLoop(psTest->psBlock, psLoop->psHeader)) {
		return ZEL_FALSE;
	}
	psLoop->psMovPred = nullptr;
	// Looks through a single predicate copy. If the conditions on its source fail, psTest remains
	// the copy itself and the opcode check further down refuses it.
	if (psTest->eOpcode == IMOVPRED && NoPredicate(psState, psTest) && psTest->u.psMovp->uWord0 == 0 &&
	    psTest->asArg[0].uType == ZOR_REGTYPE_PREDICATE) {
		ZEL_UINT32 uSrcDestIdx;
		INST *psSrcTest = GetPredicateDefInst(psState, psTest->asArg[0].uNumber, &uSrcDestIdx);
		if (psSrcTest != nullptr && psSrcTest->psBlock != nullptr &&
		    BlockInLoop(psSrcTest->psBlock, psLoop->psHeader) && InstDominates(psState, psSrcTest, psTest) &&
		    UseDefGetSoleUseInst(psState, &psTest->asArg[0], nullptr) == psTest) {
			psLoop->psMovPred = psTest;
			psTest = psSrcTest;
			uDestIdx = uSrcDestIdx;
		}
	}
	if (psTest->eOpcode != IINTHW || !NoPredicate(psState, psTest) || psTest->uDestCount < 3 || uDestIdx != 2 ||
	    psTest->asDest[2].uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	const INTHW_PARAMS *psParams = psTest->u.psIntHw;
	if (psParams->ePredCombine != 0 || psParams->bDestMod || !IsIntHwFormat32(psParams->eResultFormat)) {
		return ZEL_FALSE;
	}
	// A MOV only compares its source with zero, so its other results must be unused before it can
	// be deleted.
	if (psParams->eOp == INTHW_OPCODE_MOV) {
		if (OtherDestUsed(psState, psTest, 2)) {
			return ZEL_FALSE;
		}
	} else if (psParams->eOp == INTHW_OPCODE_ADD) {
		// An ADD decrements and tests at once: destination 0 is the new counter and must have a
		// use, while destination 1 must have none.
		if (GetArgRegUsedChanMask(psState, &psTest->asDest[0]) == 0 ||
		    GetArgRegUsedChanMask(psState, &psTest->asDest[1]) != 0) {
			return ZEL_FALSE;
		}
	} else {
		return ZEL_FALSE;
	}
	psLoop->psTest = psTest;
	return ZEL_TRUE;
}

// The counter: the one source of the test that an add in the loop updates by
// a step of -1.
static ZEL_BOOL FindCounter(ZOR_STATE *psState, BRLT_LOOP *psLoop)
{
	const INST *psTest = psLoop->psTest;
	const INTHW_PARAMS *psParams = psTest->u.psIntHw;
	// Only tests against zero; a right-hand source gives up.
	if (psParams->eTestOp != BRLT_TEST_EQ_ZERO && psParams->eTestOp != BRLT_TEST_GT_ZERO &&
	    psParams->eTestOp != BRLT_TEST_GTE_ZERO) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uSrcCount = psParams->eOp == INTHW_OPCODE_MOV ? 1U : 2U;
	ZEL_UINT32 uCounterSrcIdx = ZOR_UNDEF;
	INST *psUpdate = nullptr;
	ZEL_INT32 iStep = 0;
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		const ARG *psSrc = &psTest->asArg[uSrc];
		if (psSrc->uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ZEL_INT32 iSrcStep;
		INST *psSrcUpdate = FindCounterUpdate(psState, psTest, psSrc, psLoop->psHeader, &iSrcStep);
		if (psSrcUpdate == nullptr) {
			continue;
		}
		// Two sources that both look like counters leave it unclear which one controls the loop.
		if (uCounterSrcIdx != ZOR_UNDEF) {
			return ZEL_FALSE;
		}
		uCounterSrcIdx = uSrc;
		psUpdate = psSrcUpdate;
		iStep = iSrcStep;
	}
	// The conversion accepts a decrement by one and nothing else; a loop stepping by -2 or
	// counting up stays as it is.
	if (uCounterSrcIdx == ZOR_UNDEF || iStep != -1) {
		return ZEL_FALSE;
	}
	const INTHW_SRC *psMod = &psParams->asSrcMod[uCounterSrcIdx];
	if (psMod->eFormat != psParams->eResultFormat || psMod->bNegate || psMod->bAbsolute) {
		return ZEL_FALSE;
	}
	// A test apart from the update must read the counter itself.
	if (psUpdate != psTest && psParams->eOp != INTHW_OPCODE_MOV) {
		return ZEL_FALSE;
	}
	psLoop->psUpdate = psUpdate;
	psLoop->sCounter = psTest->asArg[uCounterSrcIdx];
	return ZEL_TRUE;
}

// The accepted pairs of test, signedness and order of test and update.
static ZEL_BOOL CheckTestForm(ZOR_STATE *psState, BRLT_LOOP *psLoop)
{
	const INST *psTest = psLoop->psTest;
	const INST *psUpdate = psLoop->psUpdate;
	const INTHW_PARAMS *psParams = psTest->u.psIntHw;
	if (!IsOnEveryIteration(psState, psTest->psBlock, psLoop->psBlock, psLoop->psHeader) ||
	    !IsOnEveryIteration(psState, psUpdate->psBlock, psLoop->psBlock, psLoop->psHeader) ||
	    GetLoopPreheader(psLoop->psHeader) == nullptr) {
		return ZEL_FALSE;
	}
	// The order decides whether the test sees the counter before or after its decrement, and each
	// accepted test fits just one of the two.
	const ZEL_BOOL bTestFirst = InstDominates(psState, psTest, psUpdate);
	switch (psParams->eTestOp) {
	case BRLT_TEST_GT_ZERO:
		if (psParams->eResultFormat != BRLT_FORMAT_U32 || !bTestFirst) {
			return ZEL_FALSE;
		}
		psLoop->uContinueSucc = 0;
		break;
	case BRLT_TEST_GTE_ZERO:
		// Tested after the decrement: a counter of 1 becomes 0 and continues, a counter of 0
		// becomes -1 and leaves. The unsigned test above sees the counter beforehand and likewise
		// stops at 0.
		if (psParams->eResultFormat != BRLT_FORMAT_I32 || bTestFirst) {
			return ZEL_FALSE;
		}
		psLoop->uContinueSucc = 0;
		break;
	case BRLT_TEST_EQ_ZERO:
		if (!bTestFirst) {
			return ZEL_FALSE;
		}
		// Equality with zero is the condition for leaving, so the loop continues along the false
		// edge.
		psLoop->uContinueSucc = 1;
		break;
	default:
		return ZEL_FALSE;
	}
	// The test must hold exactly while the loop goes on.
	return BlockInLoop(psLoop->psBlock->asSuccs[psLoop->uContinueSucc].psDest, psLoop->psHeader);
}

// Whether the counter's other references allow the block to update it at its end.
static ZEL_BOOL CounterUsesAllowTakeOver(ZOR_STATE *psState, const BRLT_LOOP *psLoop)
{
	const CODEBLOCK *psBlock = psLoop->psBlock;
	const CODEBLOCK *psHeader = psLoop->psHeader;
	const INST *psUpdate = psLoop->psUpdate;
	const CODEBLOCK *psUpdateBlock = psUpdate->psBlock;
	const CODEBLOCK *psContinue = psBlock->asSuccs[psLoop->uContinueSucc].psDest;
	// The decrement is about to move to the end of the branch block. This tells the direction:
	// true when the update sits in a block below the branch and so moves up, false when it moves
	// down.
	const ZEL_BOOL bUpdateBelow = (psUpdateBlock != psBlock && Dominates(psState, psBlock, psUpdateBlock)) ? ZEL_TRUE
	                                                                                                        : ZEL_FALSE;
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psLoop->sCounter.uType, psLoop->sCounter.uNumber);
	ZOR_ASSERT(psChain != NULL);
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		const ZEL_BOOL bInstRef = UseDefIsInstUseDef(psRecord->eType);
		const CODEBLOCK *psRefBlock = nullptr;
		if (bInstRef) {
			psRefBlock = psRecord->u.psInst->psBlock;
		} else if (psRecord->eType == USE_TYPE_SWITCH) {
			psRefBlock = psRecord->u.psBlock;
		}
		const ZEL_BOOL bInLoop =
		    (psRefBlock != nullptr && BlockInLoop(psRefBlock, psHeader)) ? ZEL_TRUE : ZEL_FALSE;
		if (!bUpdateBelow) {
			// When the update is not below the branch, the counter may be referenced only by
			// instructions in the loop, apart from definitions by instructions elsewhere such as
			// its initialisation.
			if (!(psRecord->eType == DEF_TYPE_INST || (bInstRef && bInLoop))) {
				return ZEL_FALSE;
			}
		}
		// Only the update itself is exempt. A separate test counts as a reader like any other,
		// although it will be deleted.
		if (!bInLoop || (bInstRef && psRecord->u.psInst == psUpdate)) {
			continue;
		}
		if (bInstRef && psRefBlock == psUpdateBlock) {
			const ZEL_INT32 iOrder = InstGetOrder(psRecord->u.psInst, psUpdate);
			// Readers in the update's own block must not end up on the other side of the
			// decrement: those ahead of it would see the new value too early if it moves up, those
			// behind it the old value if it moves down.
			if (bUpdateBelow ? iOrder < 0 : iOrder > 0) {
				return ZEL_FALSE;
			}
			continue;
		}
		const ZEL_BOOL bUnderUpdate = Dominates(psState, psUpdateBlock, psRefBlock);
		const ZEL_BOOL bUnderContinue = Dominates(psState, psContinue, psRefBlock);
		// The same rule for other blocks. Moving up harms blocks on the continuing path that the
		// update does not dominate; moving down harms blocks after the update that do not lie on
		// the continuing path.
		if (bUpdateBelow ? (bUnderContinue && !bUnderUpdate) : (bUnderUpdate && !bUnderContinue)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// A new counter copied before the loop from the uniform start value of the
// counter; NULL when the preheader gives none.
static ZEL_BOOL CopyCounterStart(ZOR_STATE *psState, const BRLT_LOOP *psLoop, ARG *psNewCounter)
{
	CODEBLOCK *psPreheader = GetLoopPreheader(psLoop->psHeader);
	if (psPreheader == nullptr) {
		return ZEL_FALSE;
	}
	const INST *psInit = nullptr;
	// The first instruction in the preheader that writes the counter is taken as its
	// initialisation, and it must be a plain move from a uniform register.
	for (const INST *psInst = GetFirstInst(psPreheader); psInst != nullptr && psInit == nullptr;
	     psInst = GetNextInst(psInst)) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (EqualArgs(&psInst->asDest[uDest], &psLoop->sCounter)) {
				psInit = psInst;
				if (psInst->eOpcode == IMOV) {
					ZOR_ASSERT(uDest == 0);
				}
				break;
			}
		}
	}
	if (psInit == nullptr || psInit->eOpcode != IMOV || !NoPredicate(psState, psInit) ||
	    !IsUniformRegister(&psInit->asArg[0])) {
		return ZEL_FALSE;
	}
	const ARG *psInitArg = &psInit->asArg[0];
	ZOR_ASSERT(psInitArg != NULL);
	*psNewCounter = MakeNewUniformTempArg(psState);
	// The new counter serves the branch alone. The old counter and its update stay in place for
	// their remaining readers.
	EmitInst1Src(psState, psPreheader, psInit, nullptr, IMOV, psNewCounter, psInitArg);
	return ZEL_TRUE;
}

// Converts the loop closed or left by this block if all checks pass, and otherwise leaves the
// branch alone. The flag behind pvChanged is only ever set, so one flag can gather the outcome of
// several calls.
void ConvertLoopToBRLT(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvChanged)
{
	if (psBlock->eType != CBTYPE_COND || psBlock->uNumSuccs != 2 ||
	    psBlock->u.sCond.sPredSrc.uType != ZOR_REGTYPE_PREDICATE ||
	    psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
		return;
	}
	CFG *psCfg = psBlock->psOwner;
	// Loop membership and dominance are queried from here on, so stale results are recomputed
	// first, dominators before loop headers.
	if (psCfg->bDominatorsChanged) {
		CalcDominators(psState, psCfg);
		CalcLoopHeaders(psState, psCfg);
	}
	BRLT_LOOP sLoop = {};
	sLoop.psBlock = psBlock;
	sLoop.psHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
	if (sLoop.psHeader == nullptr) {
		return;
	}
	const ZEL_BOOL bFirstIn = BlockInLoop(psBlock->asSuccs[0].psDest, sLoop.psHeader);
	const ZEL_BOOL bSecondIn = BlockInLoop(psBlock->asSuccs[1].psDest, sLoop.psHeader);
	// Exactly one edge may leave the loop; a branch with both edges inside or both outside does
	// not control it.
	if (bFirstIn == bSecondIn) {
		return;
	}
	if (!FindBranchTest(psState, &sLoop) || !FindCounter(psState, &sLoop) || !CheckTestForm(psState, &sLoop)) {
		return;
	}
	ARG sHwCounter;
	ZEL_BOOL bRemoveUpdate = ZEL_FALSE;
	// Preferably the block takes over the existing counter, and its update goes away. Failing
	// that, a second counter is set up before the loop.
	if (CounterUsesAllowTakeOver(psState, &sLoop) && sLoop.sCounter.uType == ZOR_REGTYPE_TEMP &&
	    IsRegisterSlotValid(psState, sLoop.sCounter.uNumber)) {
		sHwCounter = sLoop.sCounter;
		bRemoveUpdate = ZEL_TRUE;
	} else if (sLoop.psUpdate == sLoop.psTest || !CopyCounterStart(psState, &sLoop, &sHwCounter)) {
		return;
	}

	ZOR_ASSERT(sHwCounter.uType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(IsRegisterSlotValid(psState, sHwCounter.uNumber));
	// The edges stay, so the dominator trees remain true until the walk ends.
	const ZEL_UINT32 bDominatorsChanged = psCfg->bDominatorsChanged;
	// The continuing edge has to be successor 0 before the block changes type, so a test for zero
	// gets its edges exchanged.
	if (sLoop.uContinueSucc != 0) {
		SwapCondBlockSuccessors(psState, psBlock);
	}
	SetBlockBRLT(psState, psBlock, &sHwCounter);
	psCfg->bDominatorsChanged = bDominatorsChanged;
	GetVRegister(psState, ZOR_REGTYPE_TEMP, sHwCounter.uNumber)->sValidHwRegisterMask = 1U << ZOR_REGTYPE_SLOT;
	psBlock->bStatic = ZEL_TRUE;
	// If the update is also the test, the removal below frees it; the comparison prevents freeing
	// it twice.
	if (bRemoveUpdate && sLoop.psUpdate != sLoop.psTest) {
		RemoveAndFreeInst(psState, sLoop.psUpdate);
	}
	RemoveAndFreeInst(psState, sLoop.psTest);
	// The copy read the predicate of the test just removed, and the branch no longer reads the
	// copy.
	if (sLoop.psMovPred != nullptr) {
		RemoveAndFreeInst(psState, sLoop.psMovPred);
	}
	*static_cast<ZEL_UINT32 *>(pvChanged) = 1;
}
