/*
 * Drives the per-program counter through CND instructions and reads lowered code back by looking
 * at the first instruction of each block. That leading opcode decides what the finders, the
 * callback walk and the iterator take a block for, so putting another instruction in front of it
 * changes their answer. The callback walk leaves each move to its callbacks, while the iterator
 * works out the next block itself and keeps a stack of open switches. An iterator is initialised,
 * visited block by block and then finished, since a walk abandoned inside a switch still owns the
 * stack.
 */
#include "execpred/exec_mask.h"

#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"

// Must run before the first EmitCndInst on the array, because GetEMCReg reads the entry's type to
// decide whether the counter is already bound.
void InitEMCRegs(ARG *asEMCReg)
{
	for (ZEL_UINT32 uProgram = 0; uProgram < PROGRAM_MAX; uProgram++) {
		InitEmptyArg(&asEMCReg[uProgram]);
	}
}

// The function owning the block selects the program, so a block must already belong to a function.
// The first request for a program binds the counter and turns the entry into a ZOR_REGTYPE_EMC
// argument; later requests find that type and return the same entry.
static const ARG *GetEMCReg(ZOR_STATE *psState, ARG *asEMCReg, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->psOwner != nullptr && psBlock->psOwner->psFunc != nullptr);
	ZEL_UINT32 eProgram = psBlock->psOwner->psFunc->eProgram;
	ZOR_ASSERT(eProgram < PROGRAM_MAX);
	ARG *psEMC = &asEMCReg[eProgram];
	if (psEMC->uType == ZOR_REGTYPE_DUMMY) {
		// The binding is what matters: the counter is an input of the program.
		ARG sBound;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_EMC, 0, eProgram, &sBound, ZEL_FALSE);
		InitInstArg(psState, ZOR_REGTYPE_EMC, 0, psEMC);
	}
	return psEMC;
}

// Opcodes whose step the caller chooses; every other one steps by 1.
static ZEL_BOOL CallerChoosesAdjust(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case ICNDSM:
	case ICNDLT:
	case ICNDSTSWITCH:
	case ICNDSMSWITCH:
	case ICNDENDSWITCH:
	case ICNDSTLOOP:
	case ICNDEFLOOP:
	case ICNDSMDISCARD:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// The counter is both source 0 and destination 0, so the instruction reads and rewrites it. The
// remaining sources depend on the opcode: the end kinds hold the step in source 1, while the
// default layout is condition, sense, step in sources 1 to 3. With uAdjust 2, ICNDSTSWITCH gets
// step 2 but ICNDST still gets 1.
void EmitCndInst(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psCond,
                 ZEL_UINT32 bSense, ZEL_UINT32 uPredRegNum, ZEL_UINT32 uAdjust)
{
	const ARG *psEMC = GetEMCReg(psState, asEMCReg, psBlock);

	INST *psInst = AllocateInst(psState, nullptr);
	// Only ICNDLT has a second destination, so its count is raised to 2 before slot 1 is filled
	// with the predicate.
	if (eOpcode == ICNDLT) {
		SetOpcodeAndDestCount(psState, psInst, eOpcode, 2);
		SetDest(psState, psInst, 1, ZOR_REGTYPE_PREDICATE, uPredRegNum);
	} else {
		SetOpcode(psState, psInst, eOpcode);
	}
	SetDestFromArg(psState, psInst, 0, psEMC);
	SetSrcFromArg(psState, psInst, 0, psEMC);

	ZEL_UINT32 uAdjustSrc;
	switch (eOpcode) {
	case ICNDEND:
	case ICNDENDSWITCH:
	case ICNDENDFUNC:
		uAdjustSrc = 1;
		break;
	// These two carry no step: the counter is their single source, and ZOR_UNDEF suppresses the
	// write below.
	case ICNDSETLSWITCH:
	case ICNDLPCSWITCH:
		uAdjustSrc = ZOR_UNDEF;
		break;
	default:
		if (psCond != nullptr) {
			SetSrcFromArg(psState, psInst, 1, psCond);
		} else {
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0);
		}
		SetSrc(psState, psInst, 2, ZOR_REGTYPE_IMMEDIATE, bSense != 0 ? 1U : 0U);
		uAdjustSrc = 3;
		break;
	}
	if (uAdjustSrc != ZOR_UNDEF) {
		SetSrc(psState, psInst, uAdjustSrc, ZOR_REGTYPE_IMMEDIATE, CallerChoosesAdjust(eOpcode) ? uAdjust : 1U);
	}
	AppendInst(psState, psBlock, psInst);
}

// A jump without arguments counts as static at once; bStatic is consulted only when there are
// arguments.
ZEL_BOOL IsStaticJump(ZOR_STATE *psState, const INST *psJumpInst)
{
	ZOR_ASSERT(psJumpInst != NULL);
	ZOR_ASSERT(g_psInstDesc[psJumpInst->eOpcode].eType == ZOR_INST_TYPE_EPJUMP);
	if (GetArgumentCount(psJumpInst) == 0) {
		return ZEL_TRUE;
	}
	return psJumpInst->u.psEPJump->bStatic != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// A null block is treated like an empty one: both end in the first assertion, not in a null
// access.
INST *GetCndStInst(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	INST *psCNDSTInst = psBlock != nullptr ? GetFirstInst(psBlock) : nullptr;
	ZOR_ASSERT(psCNDSTInst != NULL);
	ZOR_ASSERT(psCNDSTInst->eOpcode == ICNDST);
	return psCNDSTInst;
}

static ZEL_BOOL BlockLedBy(const CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	const INST *psFirst = GetFirstInst(psBlock);
	return (psFirst != nullptr && psFirst->eOpcode == eOpcode) ? ZEL_TRUE : ZEL_FALSE;
}

// The loop header must have exactly two predecessors, the opening block and the block led by
// ICNDLT. Their order in the predecessor list is not fixed, so both slots are tried.
INST *GetLoopTestInst(ZOR_STATE *psState, const CODEBLOCK *psCndStLoopBlock)
{
	ZOR_ASSERT(psCndStLoopBlock->uNumSuccs == 1);
	const CODEBLOCK *psLoopHeader = psCndStLoopBlock->asSuccs[0].psDest;
	ZOR_ASSERT(psLoopHeader->uNumPreds == 2);
	CODEBLOCK *psPred0 = psLoopHeader->asPreds[0].psDest;
	CODEBLOCK *psPred1 = psLoopHeader->asPreds[1].psDest;
	// One block filling both slots would leave no way to tell the loop's entry edge from its
	// closing edge.
	if (psPred0 == psPred1) {
		ZOR_UNREACHABLE();
	}
	if (BlockLedBy(psPred0, ICNDLT)) {
		return GetFirstInst(psPred0);
	}
	const CODEBLOCK *psPred = psPred0;
	// Slot 0 is not the loop test, so it has to be the opening block, and slot 1 must then hold
	// the test.
	ZOR_ASSERT(psPred == psCndStLoopBlock);
	ZOR_ASSERT(BlockLedBy(psPred1, ICNDLT));
	return GetFirstInst(psPred1);
}

// The first predecessor of psBlock led by eOpcode that reaches it through
// its successor 1.
static CODEBLOCK *FindPredLedBy(const CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		const CODEBLOCK_EDGE *psEdge = &psBlock->asPreds[uPred];
		// On a predecessor edge, psDest is the predecessor and uDestIdx the slot it uses in its
		// own successor list. A block with the right leading opcode that arrives through slot 0 is
		// passed over.
		if (psEdge->uDestIdx == 1 && BlockLedBy(psEdge->psDest, eOpcode)) {
			return psEdge->psDest;
		}
	}
	return nullptr;
}

static ZEL_BOOL FindCndStPred(const CODEBLOCK *psBlock, CODEBLOCK **ppsCNDSTBlock)
{
	*ppsCNDSTBlock = FindPredLedBy(psBlock, ICNDST);
	return *ppsCNDSTBlock != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

void FindIfHeadBlocks(ZOR_STATE *psState, CODEBLOCK *psCndEndBlock, CODEBLOCK **ppsElseBlock,
                      CODEBLOCK **ppsCNDSTBlock)
{
	*ppsElseBlock = FindPredLedBy(psCndEndBlock, ICNDEF);
	// With an else, successor 1 of the ICNDST block is the ICNDEF block; without one it is the end
	// block itself. The search for the head therefore starts from whichever of the two was found.
	ZEL_BOOL bRet = FindCndStPred(*ppsElseBlock != nullptr ? *ppsElseBlock : psCndEndBlock, ppsCNDSTBlock);
	ZOR_ASSERT(bRet);
	ZOR_ASSERT((*ppsCNDSTBlock) != NULL);
}

static PFN_EXECPRED_BLOCK PickCallback(ZOR_STATE *psState, const EXECPRED_WALK_CALLBACKS *psCallbacks,
                                       const CODEBLOCK *psBlock)
{
	const INST *psFirst = GetFirstInst(psBlock);
	PFN_EXECPRED_BLOCK pfCallback;
	// An empty block has no opcode and falls to pfDefault through IINVALID, as do CND opcodes
	// without a case here, such as ICNDSM.
	switch (psFirst != nullptr ? psFirst->eOpcode : IINVALID) {
	case IBREAK: pfCallback = psCallbacks->pfBreak; break;
	case ICONTINUE: pfCallback = psCallbacks->pfContinue; break;
	case IRETURN: pfCallback = psCallbacks->pfReturn; break;
	case ICNDST: pfCallback = psCallbacks->pfCndSt; break;
	case ICNDEF: pfCallback = psCallbacks->pfCndEf; break;
	case ICNDEND:
	case ICNDEND_NOEMIT: pfCallback = psCallbacks->pfCndEnd; break;
	case ICNDSTSWITCH: pfCallback = psCallbacks->pfCndStSwitch; break;
	case ICNDSETLSWITCH: pfCallback = psCallbacks->pfCndSetLSwitch; break;
	case ICNDLPCSWITCH: pfCallback = psCallbacks->pfCndLpcSwitch; break;
	case ICNDENDSWITCH: pfCallback = psCallbacks->pfCndEndSwitch; break;
	case ICNDSTLOOP: pfCallback = psCallbacks->pfCndStLoop; break;
	case ICNDEFLOOP: pfCallback = psCallbacks->pfCndEfLoop; break;
	case ICNDLT: pfCallback = psCallbacks->pfCndLt; break;
	case ICNDENDFUNC: pfCallback = psCallbacks->pfCndEndFunc; break;
	default: pfCallback = psCallbacks->pfDefault; break;
	}
	// Most callbacks may be left null by a walk that does not expect that kind of block; meeting
	// such a block is then an error.
	if (pfCallback == nullptr) {
		ZOR_UNREACHABLE();
	}
	return pfCallback;
}

void ExecPredWalkToSucc0(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsCursor,
                         void *pvUserData)
{
	(void)pbStop;
	(void)pvUserData;
	// This step drops every successor but the first, so a block with two ways out is accepted only
	// as CBTYPE_EXECPRED_COND.
	ZOR_ASSERT(psBlock->uNumSuccs <= 1U || psBlock->eType == CBTYPE_EXECPRED_COND);
	*ppsCursor = psBlock->uNumSuccs > 0 ? psBlock->asSuccs[0].psDest : nullptr;
}

void ExecPredWalkNoEnd(ZOR_STATE *psState, ZEL_BOOL *pbStop, void *pvUserData)
{
	(void)psState;
	(void)pbStop;
	(void)pvUserData;
}

// Each callback has to move the cursor or set *pbStop, otherwise the same block is visited
// forever. On a stop, *ppsStopBlock receives the cursor as the callback left it and pfEnd does not
// run. When the chain runs out, pfEnd is called and *ppsStopBlock stays unwritten, so the caller
// must not read it without a stop. A null first block goes straight to pfEnd.
void ExecPred_WalkBlocks(ZOR_STATE *psState, CODEBLOCK *psFirstBlock, ZEL_BOOL *pbStop, CODEBLOCK **ppsStopBlock,
                         const EXECPRED_WALK_CALLBACKS *psCallbacks, void *pvUserData)
{
	ZOR_ASSERT(psCallbacks->pfCndSt != nullptr && psCallbacks->pfCndStSwitch != nullptr &&
	           psCallbacks->pfCndStLoop != nullptr && psCallbacks->pfReturn != nullptr &&
	           psCallbacks->pfDefault != nullptr);
	CODEBLOCK *psCursor = psFirstBlock;
	while (psCursor != nullptr) {
		CODEBLOCK *psBlock = psCursor;
		PickCallback(psState, psCallbacks, psBlock)(psState, psBlock, pbStop, &psCursor, pvUserData);
		if (*pbStop) {
			*ppsStopBlock = psCursor;
			return;
		}
	}
	if (psCallbacks->pfEnd == nullptr) {
		ZOR_UNREACHABLE();
	}
	psCallbacks->pfEnd(psState, pbStop, pvUserData);
}

void ExecPredIterInit(EXECPRED_ITER *psIter, CODEBLOCK *psStopBlock)
{
	psIter->eKind = EXECPRED_ITER_END;
	psIter->psBlock = nullptr;
	psIter->psNext = nullptr;
	psIter->psStopBlock = psStopBlock;
	psIter->psSwitchStack = nullptr;
}

// Classifies psBlock and leaves in psNext the block to pass to the next visit. A null block gives
// EXECPRED_ITER_END, so feeding psNext back in until that kind appears ends the walk. After the
// call psIter->psBlock can differ from the argument, because a switch loop block is replaced by
// the next case body.
void ExecPredIterVisit(ZOR_STATE *psState, EXECPRED_ITER *psIter, CODEBLOCK *psBlock)
{
	// A switch loop block hands the walk on to the switch's next case body
	// until every case was visited: a loop, not a recursion.
	for (;;) {
		psIter->psBlock = psBlock;
		if (psBlock == nullptr) {
			psIter->eKind = EXECPRED_ITER_END;
			psIter->psNext = nullptr;
			return;
		}
		const INST *psFirst = GetFirstInst(psBlock);
		IOPCODE eOpcode = psFirst != nullptr ? psFirst->eOpcode : IINVALID;
		ZEL_UINT32 uNextSucc = 0;
		EXECPRED_ITER_KIND eKind;
		switch (eOpcode) {
		case IBREAK: eKind = EXECPRED_ITER_BREAK; break;
		case ICONTINUE: eKind = EXECPRED_ITER_CONTINUE; break;
		case IRETURN: eKind = EXECPRED_ITER_RETURN; break;
		case ICNDST: eKind = EXECPRED_ITER_CNDST; break;
		case ICNDEF: eKind = EXECPRED_ITER_CNDEF; break;
		case ICNDEND:
		case ICNDEND_NOEMIT: eKind = EXECPRED_ITER_CNDEND; break;
		case ICNDSTSWITCH: eKind = EXECPRED_ITER_CNDSTSWITCH; break;
		case ICNDSETLSWITCH: {
			eKind = EXECPRED_ITER_CNDSETLSWITCH;
			if (psIter->psSwitchStack == nullptr) {
				psIter->psSwitchStack = ZorStackCreate(psState, sizeof(EXECPRED_ITER_SWITCH));
			}
			// Counting starts at 1 because successor 0 is followed right away through uNextSucc.
			// With three successors, the first two arrivals at ICNDLPCSWITCH go to cases 1 and 2,
			// and the third finds 3 < 3 false and leaves the switch.
			EXECPRED_ITER_SWITCH sSwitch = {psBlock, 1};
			ZorStackPush(psState, psIter->psSwitchStack, &sSwitch);
			break;
		}
		case ICNDLPCSWITCH: {
			ZOR_ASSERT(psIter->psSwitchStack != NULL);
			// The top of the stack is the innermost open switch, so a switch nested in a case body
			// finishes its own cases before the outer one goes on.
			EXECPRED_ITER_SWITCH *psSwitch = static_cast<EXECPRED_ITER_SWITCH *>(
				ZorStackEmpty(psIter->psSwitchStack) ? nullptr : ZorStackTop(psIter->psSwitchStack));
			ZOR_ASSERT(psSwitch != NULL);
			if (psSwitch->uNextCase < psSwitch->psBlock->uNumSuccs) {
				ZEL_UINT32 uCase = psSwitch->uNextCase++;
				psBlock = psSwitch->psBlock->asSuccs[uCase].psDest;
				continue;
			}
			// All cases are done: the switch is closed and the walk leaves through successor 1.
			// The stack is deleted with its last entry, so a walk that completes its switches
			// holds no memory.
			ZorStackPop(psState, psIter->psSwitchStack);
			if (ZorStackEmpty(psIter->psSwitchStack)) {
				ZorStackDelete(psState, psIter->psSwitchStack);
				psIter->psSwitchStack = nullptr;
			}
			eKind = EXECPRED_ITER_CNDLPCSWITCH;
			uNextSucc = 1;
			break;
		}
		case ICNDENDSWITCH: eKind = EXECPRED_ITER_CNDENDSWITCH; break;
		case ICNDSTLOOP: eKind = EXECPRED_ITER_CNDSTLOOP; break;
		case ICNDEFLOOP: eKind = EXECPRED_ITER_CNDEFLOOP; break;
		case ICNDLT:
			eKind = EXECPRED_ITER_CNDLT;
			// The walk goes on past the loop test through successor 1; it does not follow the edge
			// back to the header, which would make it circle.
			uNextSucc = 1;
			break;
		case ICNDENDFUNC: eKind = EXECPRED_ITER_CNDENDFUNC; break;
		case ICNDSM: ZOR_UNREACHABLE();
		default:
			eKind = EXECPRED_ITER_OTHER;
			ZOR_ASSERT(psBlock->uNumSuccs <= 1);
			break;
		}
		psIter->eKind = eKind;
		// An exit block has no next block, so its kind must not be one that asks for successor 1.
		if (psBlock->eType == CBTYPE_EXIT) {
			ZOR_ASSERT(uNextSucc == 0);
			psIter->psNext = nullptr;
		} else {
			ZOR_ASSERT(uNextSucc < psBlock->uNumSuccs);
			psIter->psNext = psBlock->asSuccs[uNextSucc].psDest;
		}
		// The stop block is never handed out as psNext; the chain simply appears to end before it.
		// With a null stop block this test changes nothing.
		if (psIter->psNext == psIter->psStopBlock) {
			psIter->psNext = nullptr;
		}
		return;
	}
}

// Needed when a walk is given up inside a switch. Clearing the pointer makes a repeated call
// harmless.
void ExecPredIterFinish(ZOR_STATE *psState, EXECPRED_ITER *psIter)
{
	if (psIter->psSwitchStack != nullptr) {
		ZorStackDelete(psState, psIter->psSwitchStack);
		psIter->psSwitchStack = nullptr;
	}
}

// The size is repeated in the header's declaration, so adding an opcode means changing both.
const IOPCODE g_aeNoEmitCndOpcodes[13] = {ICNDST,       ICNDEF,         ICNDEND,      ICNDLT,     ICNDSM,
                                          ICNDSTSWITCH, ICNDSMSWITCH,   ICNDLPCSWITCH, ICNDENDSWITCH, ICNDCASE,
                                          ICNDEFLOOP,   ICNDSTLOOP,     ICNDENDFUNC};

// An ICNDLT of a static loop becomes a plain predicate move of its condition.
static void ReplaceStaticLoopTest(ZOR_STATE *psState, INST *psInst)
{
	// Taken by value, because the destination is cleared before the move that uses these operands
	// is built. Clearing it leaves the move as the one that writes the predicate.
	ARG sPred = psInst->asDest[1];
	ARG sCond = psInst->asArg[1];
	ZEL_UINT32 uSense = psInst->asArg[2].uNumber;
	ClearDest(psState, psInst, 1);
	// The move cannot share the loop test's block: it lands in a new block
	// in front, which falls into the test's block.
	INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sCond);
	CODEBLOCK *psMoveBlock = psMove->psBlock;

	// Sense 1 asks for the inverted condition. If a single conditional block is the predicate's
	// sole use, swapping its successors does the inversion; otherwise the move carries it in
	// uWord0.
	if (uSense != 0) {
		CODEBLOCK *psCondBlock = UseDefGetSoleCondUseBlock(psState, &sPred);
		if (psCondBlock != nullptr) {
			ZOR_ASSERT(psCondBlock->eType == CBTYPE_COND);
			SwapCondBlockSuccessors(psState, psCondBlock);
		} else {
			psMove->u.psMovp->uWord0 = 1;
		}
	}

	CODEBLOCK *psCondBlock = UseDefGetSoleCondUseBlock(psState, &sPred);
	if (sCond.uType == ZOR_REGTYPE_IMMEDIATE && psCondBlock != nullptr) {
		ZEL_BOOL bImmZero = sCond.uNumber == 0 ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bNegZero = psMove->u.psMovp->uWord0 == 0 ? ZEL_TRUE : ZEL_FALSE;
		// A constant condition decides the branch now. Immediate 0 with uWord0 0 compares equal
		// and keeps successor 1; immediate 1 with uWord0 0 keeps successor 0. After a swap for
		// sense 1, the successor kept for immediate 0 is the one that was first before.
		RetainSingleSuccessor(psState, psCondBlock, bImmZero == bNegZero ? 1U : 0U, nullptr);
		RemoveAndFreeInst(psState, psMove);
	} else if (sCond.uType == ZOR_REGTYPE_IFEXITPRED && psMoveBlock->eType == CBTYPE_UNCOND) {
		CODEBLOCK *psSucc = psMoveBlock->asSuccs[0].psDest;
		// The branch may read the condition directly only if nothing else leads to it and it tests
		// this very predicate; another predecessor could arrive with a different value.
		if (psSucc->uNumPreds == 1 && psSucc->eType == CBTYPE_COND &&
		    psSucc->u.sCond.sPredSrc.uType == sPred.uType && psSucc->u.sCond.sPredSrc.uNumber == sPred.uNumber) {
			SetBlockSourceArg(psState, psSucc, &sCond);
		}
	}
}

void RemoveNoEmitCnd(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	if (!GetInstFlag(psInst, INST_NOEMIT)) {
		return;
	}
	// Has to come before the removal below, as the replacement takes its operands and position
	// from this instruction.
	if (psInst->eOpcode == ICNDLT) {
		ReplaceStaticLoopTest(psState, psInst);
	}
	RemoveAndFreeInst(psState, psInst);
}
