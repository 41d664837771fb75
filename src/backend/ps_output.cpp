/*
 * Settles how a pixel shader's results reach the tile registers and how their previous contents
 * are read. FixPixelShaderOutputs runs the steps: final writes, early reads, pass-through copies,
 * folding into two-register accesses, and the last-write mark. They share the two fixed registers
 * in PS_OUTPUTS, where the same index stands for the same tile register. ReplaceAccumulationRegs
 * does the common work: a new temporary takes over the tile register, and an explicit IPOUTREAD or
 * IPOUTWRITE joins it to the old one. Dominators and loop headers must be current before the steps
 * start.
 */
#include "backend/ps_output.h"

#include <algorithm>
#include <cstring>

#include "backend/pout_rw.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/fold_placement.h"
#include "cfg/inst_dominance.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

// The buffer type of loads that read the tile's previous contents.
#define POUT_BUFFER_TYPE_TILE 5U

namespace {

// The output and input sides of the accumulation buffer. Both stay null when the shader has no
// pixel-shader state, so users of either pointer depend on the early return in
// FixPixelShaderOutputs.
typedef struct PS_OUTPUTS_TAG {
	FIXED_REG *psPOutReg;
	FIXED_REG *psInPOut;
} PS_OUTPUTS;

} // namespace

static PS_OUTPUTS GetAccumulationRegs(ZOR_STATE *psState)
{
	PS_OUTPUTS sRegs = {nullptr, nullptr};
	if (psState->sShader.psPS != nullptr) {
		sRegs.psPOutReg = psState->sShader.psPS->psOutAccumBufferFixedReg;
		sRegs.psInPOut = psState->sShader.psPS->psInAccumBufferFixedReg;
	}
	return sRegs;
}

static USEDEF_CHAIN *FixedRegChain(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uReg)
{
	return GetRegisterUseDefChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]);
}

static void FixedRegArg(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uReg, ARG *psArg)
{
	InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], psArg);
}

// A block follows the feedback when the single successor of the recorded pre-feedback block
// dominates it.
ZEL_BOOL BlockFollowsFeedback(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	const CODEBLOCK *psPreFeedback = psState->psPreFeedbackBlock;
	// Without a recorded feedback point nothing is known to follow it.
	if (psPreFeedback == nullptr) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psPreFeedback->uNumSuccs == 1);
	const CODEBLOCK *psSucc = psPreFeedback->asSuccs[0].psDest;
	// With split calculation the two blocks can lie in different functions, the first and the last
	// main fragment, where dominance inside one flow graph gives no answer. The last fragment runs
	// after the first, so the result is known without it.
	if ((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0 && psBlock->psOwner->psFunc == psState->psMainLastFragment &&
	    psSucc->psOwner->psFunc == psState->psMainFirstFragment) {
		return ZEL_TRUE;
	}
	return Dominates(psState, psSucc, psBlock);
}

// Looks for an instruction in psBlock that defines output uReg ahead of psInst; a null psInst
// means the whole block is searched. Other blocks are not looked at, so
// InputReadFollowsOutputWrite has to walk the predecessors itself.
ZEL_BOOL IsOutputDefinedBefore(ZOR_STATE *psState, const FIXED_REG *psPOutReg, const CODEBLOCK *psBlock,
                               const INST *psInst, ZEL_UINT32 uReg)
{
	const USEDEF_CHAIN *psChain = FixedRegChain(psState, psPOutReg, uReg);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	const FIXED_REG *psInPOut = GetAccumulationRegs(psState).psInPOut;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// A pass-through output shares its register with the input, whose definition on entry is
		// no write of the output and must not count as one.
		if (psRecord->eType == DEF_TYPE_FIXEDREG) {
			ZOR_ASSERT(psRecord->u.psFixedReg == psInPOut && psRecord->uLocation == uReg);
			continue;
		}
		if (psRecord->eType != DEF_TYPE_INST || psRecord->u.psInst->psBlock != psBlock) {
			continue;
		}
		if (psInst == nullptr || InstGetOrder(psRecord->u.psInst, psInst) < 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Appends each predecessor not yet stamped with uStamp, stamping it.
static void PushUnvisitedPreds(BLOCK_WORK_LIST *psList, ZEL_UINT32 *auVisitStamp, ZEL_UINT32 uStamp,
                               const CODEBLOCK *psBlock)
{
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
		// Stamping on insertion rather than on removal keeps a block that is reached along two
		// edges from being queued twice. A fresh stamp value also saves clearing the array between
		// searches.
		if (auVisitStamp[psPred->uGlobalIdx] != uStamp) {
			auVisitStamp[psPred->uGlobalIdx] = uStamp;
			AppendBlockToWorkList(psList, psPred);
		}
	}
}

/* The run of accumulation registers that move together. */

// The index in psFixedReg of the hardware register that the group's binding
// names, or ZOR_UNDEF. The two accumulation registers name the same tile
// registers, so a binding to either counts.
static ZEL_UINT32 BoundIndexIn(const REGISTER_GROUP *psNode, const FIXED_REG *psFixedReg)
{
	const FIXED_REG *psBinding = psNode != nullptr ? psNode->psFixedReg : nullptr;
	if (psBinding == nullptr) {
		return ZOR_UNDEF;
	}
	if (psBinding == psFixedReg) {
		return psNode->uFixedRegOffset;
	}
	if (psBinding->sPReg.uType != psFixedReg->sPReg.uType || psBinding->sPReg.uNumber == ZOR_UNDEF ||
	    psFixedReg->sPReg.uNumber == ZOR_UNDEF) {
		return ZOR_UNDEF;
	}
	// Goes through the hardware number when the binding names the other fixed register. A binding
	// based at 4 with offset 1 is hardware register 5, which is index 1 of a fixed register that
	// also starts at 4, and is out of range for one that starts at 6. The 64-bit sum cannot wrap.
	const ZEL_UINT64 uHw = static_cast<ZEL_UINT64>(psBinding->sPReg.uNumber) + psNode->uFixedRegOffset;
	if (uHw < psFixedReg->sPReg.uNumber || uHw - psFixedReg->sPReg.uNumber >= psFixedReg->uConsecutiveRegsCount) {
		return ZOR_UNDEF;
	}
	return static_cast<ZEL_UINT32>(uHw - psFixedReg->sPReg.uNumber);
}

// The linked registers around uReg's that are bound to consecutive registers
// of the fixed register move together.
static void GetAccumulationRun(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uReg,
                               REGISTER_GROUP **ppsFirst, REGISTER_GROUP **ppsLast)
{
	ZOR_ASSERT(uReg < psFixedReg->uConsecutiveRegsCount);
	REGISTER_GROUP *psNode = FindRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
	ZOR_ASSERT(psNode != NULL);
	REGISTER_GROUP *psFirst = psNode;
	REGISTER_GROUP *psLast = psNode;
	ZEL_UINT32 uFirst = BoundIndexIn(psNode, psFixedReg);
	ZEL_UINT32 uLast = uFirst;
	// The group may be unbound or bound to a different index. Both results are then null, and the
	// callers take that as nothing to move.
	if (uFirst != uReg) {
		*ppsFirst = nullptr;
		*ppsLast = nullptr;
		return;
	}
	// The test for zero comes first because uFirst - 1 would wrap. For linked registers bound to
	// indices 0, 1 and 2 and uReg 1, this loop ends at 0 and the next one at 2; a neighbour bound
	// elsewhere ends the run.
	while (psFirst->psPrev != nullptr && uFirst > 0 && BoundIndexIn(psFirst->psPrev, psFixedReg) == uFirst - 1) {
		psFirst = psFirst->psPrev;
		uFirst--;
	}
	while (psLast->psNext != nullptr && BoundIndexIn(psLast->psNext, psFixedReg) == uLast + 1) {
		psLast = psLast->psNext;
		uLast++;
	}
	*ppsFirst = psFirst;
	*ppsLast = psLast;
}

// A new temporary takes tile register uReg of the fixed register.
static void BindAccumulationReg(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uReg, const ARG *psNew)
{
	// The temporary must not be bound yet, since its binding would be overwritten. The mask then
	// confines it to the register type of the tile register, which MoveAccumulationBinding undoes
	// for the register that gives up its place.
	REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, psNew->uNumber);
	ZOR_ASSERT(psNode->psFixedReg == NULL);
	psNode->psFixedReg = psFixedReg;
	psNode->uFixedRegOffset = uReg;
	RestrictVRegHwRegMask(psState, psNew, 1U << psFixedReg->sPReg.uType);
}

// The old register leaves the tile register unless the input register still
// names it there (an output's replacement leaves the input alone; an input's
// takes the output along); the new one takes its place.
static void MoveAccumulationBinding(ZOR_STATE *psState, const PS_OUTPUTS *psRegs, ZEL_BOOL bInput, ZEL_UINT32 uReg,
                                    const ARG *psOld, const ARG *psNew)
{
	FIXED_REG *psFixedReg = bInput ? psRegs->psInPOut : psRegs->psPOutReg;
	REGISTER_GROUP *psOldNode = FindRegisterGroup(psState, psOld->uNumber);
	ZOR_ASSERT(BoundIndexIn(psOldNode, psFixedReg) == uReg);
	FIXED_REG *psOther = bInput ? nullptr : psRegs->psInPOut;
	// An output's old register may be the input register at the same index, as with a pass-through
	// value. It then keeps the tile register, but through the input's fixed register. For an input
	// replacement psOther is null, so the old register is released.
	if (psOther != nullptr && uReg < psOther->uConsecutiveRegsCount && psOther->auVRegNum[uReg] == psOld->uNumber) {
		psOldNode->psFixedReg = psOther;
		psOldNode->uFixedRegOffset = uReg;
	} else {
		psOldNode->psFixedReg = nullptr;
		psOldNode->uFixedRegOffset = ZOR_UNDEF;
		// The binding confined it to the tile register; now any instruction may write it.
		VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psOld->uNumber);
		if (psVReg != nullptr) {
			// Widens the mask back to the initial one. The slot bit survives only if it was set
			// before, so a register that was not allowed in a slot does not gain that here.
			psVReg->sValidHwRegisterMask =
			    VREG_INITIAL_HW_MASK | (psVReg->sValidHwRegisterMask & (1U << ZOR_REGTYPE_SLOT));
		}
	}
	BindAccumulationReg(psState, psFixedReg, uReg, psNew);
}

static ZEL_BOOL IsBoundToPixelOutput(ZOR_STATE *psState, const ARG *psDest)
{
	return GetArgPrecolouredRegister(psState, psDest, nullptr) == ZOR_REGTYPE_PIXEL_OUTPUT ? ZEL_TRUE : ZEL_FALSE;
}

// A write or read of a pixel-output register whose operand is now an
// ordinary temporary is a plain move.
static void MakePOutAccessMove(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->uDestCount == 1);
	SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
}

// Handles one register of a run. A new temporary takes the tile register, the old one turns into
// an ordinary temporary, and one new instruction links them: for an input the old register is read
// from the new one, for an output the new one is written from the old. Instructions that use the
// old register elsewhere can stay as they are, apart from the two kinds collected below.
static void ReplaceOneAccumulationReg(ZOR_STATE *psState, const PS_OUTPUTS *psRegs, ZEL_UINT32 uReg, ZEL_BOOL bInput,
                                      const CFG_POINT *psPoint)
{
	FIXED_REG *psFixedReg = bInput ? psRegs->psInPOut : psRegs->psPOutReg;
	ARG sOld;
	FixedRegArg(psState, psFixedReg, uReg, &sOld);
	ARG sNew = MakeNewTempArg(psState);
	if (IsUniformRegister(&sOld)) {
		SetRegisterSlotValid(&sOld, ZEL_TRUE);
	}

	// Collected first: the rewrites below change the chain.
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, sOld.uType, sOld.uNumber);
	ZOR_ASSERT(psChain != NULL);
	// A record lands in at most one of the two arrays, so the chain's record count is enough room
	// for both.
	USEDEF **apsBlendUses = ZorAllocArray<USEDEF *>(psState, psChain->uUseDefCount);
	INST **apsAccesses = ZorAllocArray<INST *>(psState, psChain->uUseDefCount);
	// Kept aside because the replacements below change the chain, while the frees need the size
	// that was allocated.
	const ZEL_UINT32 uCapacity = psChain->uUseDefCount;
	ZEL_UINT32 uBlendUses = 0;
	ZEL_UINT32 uAccesses = 0;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord->eType != USE_TYPE_SRC) {
			continue;
		}
		INST *psInst = psRecord->u.psInst;
		// For an input, sources 4 and 5 of a blend are switched to the new register, so the blend
		// goes on naming the tile register itself instead of the copy that the IPOUTREAD makes.
		if (bInput && psInst->eOpcode == IPSB_BLEND && (psRecord->uLocation == 4 || psRecord->uLocation == 5)) {
			// Source 0 of these is about to become an ordinary temporary, so the instruction turns
			// into a move. Matching location 0 alone also means an instruction is collected once.
			apsBlendUses[uBlendUses++] = psRecord;
		} else if ((psInst->eOpcode == IPOUTWRITE || psInst->eOpcode == IPOUTREAD) && psRecord->uLocation == 0) {
			apsAccesses[uAccesses++] = psInst;
		}
	}
	for (ZEL_UINT32 uUse = 0; uUse < uBlendUses; uUse++) {
		UseDefReplaceUse(psState, apsBlendUses[uUse], &sNew);
	}
	MoveAccumulationBinding(psState, psRegs, bInput, uReg, &sOld, &sNew);
	for (ZEL_UINT32 uAccess = 0; uAccess < uAccesses; uAccess++) {
		MakePOutAccessMove(psState, apsAccesses[uAccess]);
	}
	ZorFreeArray(psState, &apsBlendUses, uCapacity);
	ZorFreeArray(psState, &apsAccesses, uCapacity);

	// The fixed register itself must name the new temporary from here on; later steps find the
	// register's chain through it.
	UseDefReplaceUse(psState, &psFixedReg->asVRegUseDef[uReg], &sNew);
	FIXED_REG *psPOutReg = psRegs->psPOutReg;
	// A pass-through output names the same old register. That register has just lost its binding,
	// so the output has to follow the input to the new one.
	if (bInput && psPOutReg != nullptr && uReg < psPOutReg->uConsecutiveRegsCount &&
	    psPOutReg->auVRegNum[uReg] == sOld.uNumber) {
		UseDefReplaceUse(psState, &psPOutReg->asVRegUseDef[uReg], &sNew);
	}

	// Created after the existing accesses were collected, so this access is not turned into a move
	// with them. The read goes before the point and the write after it, which keeps the old
	// register defined ahead of its uses and lets its final value reach the tile.
	INST *psAccess = AllocateInst(psState, nullptr);
	if (bInput) {
		SetOpcode(psState, psAccess, IPOUTREAD);
		SetDestFromArg(psState, psAccess, 0, &sOld);
		SetSrcFromArg(psState, psAccess, 0, &sNew);
		InsertInstBeforePoint(psState, psPoint, psAccess);
	} else {
		SetOpcode(psState, psAccess, IPOUTWRITE);
		SetDestFromArg(psState, psAccess, 0, &sNew);
		SetSrcFromArg(psState, psAccess, 0, &sOld);
		InsertInstAfterPoint(psState, psPoint, psAccess);
	}
}

// Moves the whole run of linked registers around uReg, not just uReg, because they are bound to
// consecutive tile registers. psPoint must therefore suit the entire run: after the definitions
// for outputs, before the uses for inputs.
void ReplaceAccumulationRegs(ZOR_STATE *psState, ZEL_UINT32 uReg, ZEL_BOOL bInput, const CFG_POINT *psPoint)
{
	const PS_OUTPUTS sRegs = GetAccumulationRegs(psState);
	const FIXED_REG *psFixedReg = bInput ? sRegs.psInPOut : sRegs.psPOutReg;
	ZOR_ASSERT(psFixedReg != NULL);
	REGISTER_GROUP *psFirst;
	REGISTER_GROUP *psLast;
	GetAccumulationRun(psState, psFixedReg, uReg, &psFirst, &psLast);
	if (psFirst == nullptr) {
		return;
	}
	// Both indices are read before the loop, which changes the bindings they are derived from.
	const ZEL_UINT32 uFirst = BoundIndexIn(psFirst, psFixedReg);
	const ZEL_UINT32 uLast = BoundIndexIn(psLast, psFixedReg);
	// Cuts the run from linked neighbours that are not part of it. The run's registers give up
	// their tile binding below, while those neighbours keep whatever they have.
	if (psFirst->psPrev != nullptr) {
		DropRegisterGroupLink(psState, psFirst->psPrev);
	}
	if (psLast->psNext != nullptr) {
		DropRegisterGroupLink(psState, psLast);
	}
	for (ZEL_UINT32 uRunReg = uFirst; uRunReg <= uLast; uRunReg++) {
		ReplaceOneAccumulationReg(psState, &sRegs, uRunReg, bInput, psPoint);
	}
}

/* The steps of the pass. */

static void EndOfProgramPoint(ZOR_STATE *psState, CFG_POINT *psPoint)
{
	// The end of the last main fragment's exit block. AddFinalWrites puts its writes there, and
	// ReadInputsEarly starts from it as the latest possible point.
	ZOR_ASSERT(psState->psMainLastFragment != NULL);
	psPoint->psBlock = psState->psMainLastFragment->sCfg.psExit;
	psPoint->eType = CFG_POINT_TYPE_END;
	psPoint->psInst = nullptr;
	psPoint->uSubOrder = 0;
}

static ZEL_BOOL LoadsFromTile(ZOR_STATE *psState)
{
	for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[ILD].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const INST *psLoad = INST_FROM_OPCODE_ENTRY(psEntry);
		const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psLoad);
		ZOR_ASSERT(psMemDeps != NULL);
		// A load may depend on several buffers; one entry of the tile type is enough.
		for (ZEL_UINT32 uDep = 0; uDep < psMemDeps->uCount; uDep++) {
			if (psMemDeps->asBuffers[uDep].eBufferType == POUT_BUFFER_TYPE_TILE) {
				return ZEL_TRUE;
			}
		}
	}
	return ZEL_FALSE;
}

// Looks for a use of an input register beyond the record the fixed register itself holds in the
// chain. A pass-through output counts as such a use, since its own record sits in the same chain.
static ZEL_BOOL InputRegsReferenced(ZOR_STATE *psState, const FIXED_REG *psInPOut)
{
	if (psInPOut == nullptr) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uReg = 0; uReg < psInPOut->uConsecutiveRegsCount; uReg++) {
		const USEDEF_CHAIN *psChain = FixedRegChain(psState, psInPOut, uReg);
		if (psChain == nullptr) {
			continue;
		}
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
			if (psRecord != &psInPOut->asVRegUseDef[uReg]) {
				return ZEL_TRUE;
			}
		}
	}
	return ZEL_FALSE;
}

static void SetOrderingFlag(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	// Three separate reasons ask for ordered execution: a load from the tile, a reference to the
	// previous contents, or a feedback instruction while the discard option is on. The option
	// alone, or the instruction alone, does not set the flag.
	if (LoadsFromTile(psState) || InputRegsReferenced(psState, psRegs->psInPOut) ||
	    ((psState->uCompilerFlags2 & TV2_DISCARD_INHIBIT_FEEDBACK) != 0 && AnyInstWithOpcode(psState, IISPFEEDBACK))) {
		psState->uFlags2 |= ZOR_FLAGS2_PS_ORDERED;
	}
}

// Whether the output register's value is read besides being written out:
// only an output dependency of a blend or of an output write may read it.
static ZEL_BOOL OutputHasOtherReader(const USEDEF_CHAIN *psChain)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// An instruction that keeps part of its old destination reads the value, even though the
		// register is not among its sources.
		if (psRecord->eType == USE_TYPE_OLDDEST) {
			return ZEL_TRUE;
		}
		if (psRecord->eType != USE_TYPE_SRC) {
			continue;
		}
		const INST *psInst = psRecord->u.psInst;
		// Source 6 of a blend and sources from 2 upward of an output write are dependencies.
		// Sources 0 and 1 of a write carry values, so the register appearing there counts as
		// another reader.
		if (!(psInst->eOpcode == IPSB_BLEND && psRecord->uLocation == 6) &&
		    !(psInst->eOpcode == IPOUTWRITE && psRecord->uLocation >= 2)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Decides whether the defining instruction may itself be the final write. Refusing costs an extra
// copy: AddFinalWrites then moves the run to new registers and writes them at the end of the
// program.
static ZEL_BOOL CanWriteOutputDirectly(ZOR_STATE *psState, const FIXED_REG *psPOutReg, ZEL_UINT32 uReg,
                                       const INST *psDefInst, ZEL_UINT32 uDestIdx, const USEDEF_CHAIN *psChain)
{
	const CODEBLOCK *psBlock = psDefInst->psBlock;
	// Only a write that can carry the last-write mark may stay: any other
	// definition that ended up last would leave the outputs unmarked.
	if (psDefInst->eOpcode != IPOUTWRITE && psDefInst->eOpcode != IPSB_BLEND) {
		return ZEL_FALSE;
	}
	if (!NoPredicate(psState, psDefInst) || psDefInst->eOpcode == IPHI || psDefInst->eOpcode == ICALL) {
		return ZEL_FALSE;
	}
	// The block has to be reachable from its function's entry and lie outside loops, so that the
	// write is not repeated by an iteration.
	if (!Dominates(psState, psBlock->psOwner->psEntry, psBlock) || GetLoopNestingLevel(psState, psBlock) != 0) {
		return ZEL_FALSE;
	}
	// With a feedback split, a write ahead of the feedback point would come too early, so it is
	// replaced by one at the end.
	if ((psState->uFlags & ZOR_FLAGS_FEEDBACK_SPLIT) != 0 && !BlockFollowsFeedback(psState, psBlock)) {
		return ZEL_FALSE;
	}
	// A base of 4 and uReg 2 give hardware register 6. An unassigned base is passed on as
	// ZOR_UNDEF, because adding uReg to it would produce a meaningless number.
	const ZEL_UINT32 uHwNum = psPOutReg->sPReg.uNumber == ZOR_UNDEF ? ZOR_UNDEF : psPOutReg->sPReg.uNumber + uReg;
	if (!CanUseDest(psState, psDefInst, uDestIdx, psPOutReg->uVRegType, ZOR_REGTYPE_PIXEL_OUTPUT, uHwNum, nullptr)) {
		return ZEL_FALSE;
	}
	return OutputHasOtherReader(psChain) ? ZEL_FALSE : ZEL_TRUE;
}

// Sorts the outputs into three cases: a pass-through of the input is left to
// WritePassThroughOutputs, a suitable write stays where it is, and anything else, an output
// without a definition included, gets a write at the end of the program.
static void AddFinalWrites(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	const FIXED_REG *psPOutReg = psRegs->psPOutReg;
	for (ZEL_UINT32 uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++) {
		// Looked up anew for each register, because replacing an earlier one may already have
		// moved this one along with its run.
		const USEDEF_CHAIN *psChain = FixedRegChain(psState, psPOutReg, uReg);
		ZOR_ASSERT(psChain != NULL);
		const USEDEF *psDef = psChain->psDef;
		if (psDef != nullptr && psDef->eType == DEF_TYPE_FIXEDREG) {
			ZOR_ASSERT(psDef->u.psFixedReg == psRegs->psInPOut && psDef->uLocation == uReg);
			continue;
		}
		if (psDef != nullptr) {
			ZOR_ASSERT(psDef->eType == DEF_TYPE_INST);
			if (CanWriteOutputDirectly(psState, psPOutReg, uReg, psDef->u.psInst, psDef->uLocation, psChain)) {
				continue;
			}
		}
		CFG_POINT sEnd;
		EndOfProgramPoint(psState, &sEnd);
		ReplaceAccumulationRegs(psState, uReg, ZEL_FALSE, &sEnd);
	}
}

// Where a read of the previous contents can go: the latest point that comes
// before both. Points of different functions meet in the first fragment,
// which runs before the others.
static void MergeReadPoint(ZOR_STATE *psState, CFG_POINT *psInto, const CFG_POINT *psOther)
{
	CODEBLOCK *psIntoBlock = psInto->psBlock;
	CODEBLOCK *psOtherBlock = psOther->psBlock;
	const CFG *psIntoCfg = psIntoBlock->psOwner;
	const CFG *psOtherCfg = psOtherBlock->psOwner;
	// Inside one function the result is the dominating point. Points in the same block, and points
	// in blocks where neither dominates the other, go to FindCommonDominatingPoint.
	if (psIntoCfg == psOtherCfg) {
		// Dominance answers in constant time; the common dominator climbs.
		if (psIntoBlock != psOtherBlock && Dominates(psState, psIntoBlock, psOtherBlock)) {
			return;
		}
		if (psIntoBlock != psOtherBlock && Dominates(psState, psOtherBlock, psIntoBlock)) {
			*psInto = *psOther;
			return;
		}
		CFG_POINT sCommon;
		FindCommonDominatingPoint(psState, &sCommon, psInto, psOther, ZEL_FALSE);
		*psInto = sCommon;
		return;
	}
	FUNC *psFirst = psState->psMainFirstFragment;
	ZOR_ASSERT(psFirst != NULL);
	// A point already in the first fragment precedes the other function, so it stands; the next
	// test is the mirror case. If neither is there, the start of the first fragment's entry comes
	// before both.
	if (psIntoCfg->psFunc == psFirst) {
		return;
	}
	if (psOtherCfg->psFunc == psFirst) {
		*psInto = *psOther;
		return;
	}
	psInto->psBlock = psFirst->sCfg.psEntry;
	psInto->eType = CFG_POINT_TYPE_START;
	psInto->psInst = nullptr;
	psInto->uSubOrder = 0;
}

// Whether some read of input register uReg may come after a write of the
// output register that shares its hardware register: one backward search
// from all the reads, each block visited once.
static ZEL_BOOL InputReadFollowsOutputWrite(ZOR_STATE *psState, const PS_OUTPUTS *psRegs, ZEL_UINT32 uReg,
                                            ZEL_UINT32 *auVisitStamp)
{
	const USEDEF_CHAIN *psChain = FixedRegChain(psState, psRegs->psInPOut, uReg);
	// An input without references, or without an output of the same index, has nothing to conflict
	// with.
	if (psChain == nullptr || uReg >= psRegs->psPOutReg->uConsecutiveRegsCount) {
		return ZEL_FALSE;
	}
	// Stamps start at 1, so register 0 is told apart from the zeroed array. Sharing one array
	// between registers works because their stamps differ.
	const ZEL_UINT32 uStamp = uReg + 1;
	BLOCK_WORK_LIST sList = {nullptr, nullptr};
	ZEL_BOOL bFound = ZEL_FALSE;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr && !bFound; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (!UseDefIsInstUseDef(psRecord->eType) || psRecord->eType == DEF_TYPE_INST) {
			continue;
		}
		const INST *psRead = psRecord->u.psInst;
		// A source with no live channels does not need the previous contents, so its position does
		// not matter.
		if (psRecord->eType == USE_TYPE_SRC && GetLiveChansInArg(psState, psRead, psRecord->uLocation) == 0) {
			continue;
		}
		if (IsOutputDefinedBefore(psState, psRegs->psPOutReg, psRead->psBlock, psRead, uReg)) {
			bFound = ZEL_TRUE;
		} else {
			// The read's own block is not stamped here. If a loop leads back to it, it is queued
			// like any other block and searched in full, which finds a write that comes after the
			// read in the loop body.
			PushUnvisitedPreds(&sList, auVisitStamp, uStamp, psRead->psBlock);
		}
	}
	// After a hit the loop goes on popping but pushes nothing, so the work list is empty on
	// return.
	for (CODEBLOCK *psBlock = PopBlockFromWorkList(psState, &sList); psBlock != nullptr;
	     psBlock = PopBlockFromWorkList(psState, &sList)) {
		if (!bFound && IsOutputDefinedBefore(psState, psRegs->psPOutReg, psBlock, nullptr, uReg)) {
			bFound = ZEL_TRUE;
		}
		if (!bFound) {
			PushUnvisitedPreds(&sList, auVisitStamp, uStamp, psBlock);
		}
	}
	return bFound;
}

// When a write may come before a read of the same tile register, the previous contents would be
// lost. This finds a point ahead of both and copies the input there into an ordinary temporary,
// which the later reads then use. Inputs without that conflict are left alone.
static void ReadInputsEarly(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	const FIXED_REG *psInPOut = psRegs->psInPOut;
	const FIXED_REG *psPOutReg = psRegs->psPOutReg;
	// The next free global index bounds the index of every existing block. The replacements below
	// add instructions and no blocks, so the array stays large enough.
	const ZEL_UINT32 uNumBlocks = psState->uNextBlockGlobalIdx;
	ZEL_UINT32 *auVisitStamp = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	std::memset(auVisitStamp, 0, sizeof(ZEL_UINT32) * uNumBlocks);
	for (ZEL_UINT32 uReg = 0; uReg < psInPOut->uConsecutiveRegsCount; uReg++) {
		if (!InputReadFollowsOutputWrite(psState, psRegs, uReg, auVisitStamp)) {
			continue;
		}
		CFG_POINT sPoint;
		// Starting at the end of the program lets each merge only pull the point earlier.
		EndOfProgramPoint(psState, &sPoint);
		// The whole linked run is read at the one point, so it must come
		// before the uses of every register of the run.
		REGISTER_GROUP *psFirst;
		REGISTER_GROUP *psLast;
		GetAccumulationRun(psState, psInPOut, uReg, &psFirst, &psLast);
		if (psFirst == nullptr) {
			continue;
		}
		// Covers the uses of every register in the run, because ReplaceAccumulationRegs moves the
		// run as one. Taking uReg's uses alone could put the read behind a use of a neighbour.
		for (ZEL_UINT32 uRunReg = BoundIndexIn(psFirst, psInPOut); uRunReg <= BoundIndexIn(psLast, psInPOut);
		     uRunReg++) {
			const USEDEF_CHAIN *psChain = FixedRegChain(psState, psInPOut, uRunReg);
			if (psChain == nullptr) {
				continue;
			}
			TREE_ITERATOR sIter;
			for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
				const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
				// The register is defined on entry; the read only has to come before its uses.
				if (UseDefIsDef(psRecord->eType)) {
					continue;
				}
				CFG_POINT sRef;
				GetRefPoint(psState, psRecord, &sRef);
				MergeReadPoint(psState, &sPoint, &sRef);
			}
		}
		// The point must also precede the instructions that define outputs, whatever their index,
		// since the run may cover several tile registers and a write to one of them would destroy
		// what is still to be read.
		for (ZEL_UINT32 uOut = 0; uOut < psPOutReg->uConsecutiveRegsCount; uOut++) {
			const USEDEF_CHAIN *psOutChain = FixedRegChain(psState, psPOutReg, uOut);
			if (psOutChain == nullptr || psOutChain->psDef == nullptr || psOutChain->psDef->eType != DEF_TYPE_INST) {
				continue;
			}
			CFG_POINT sDef;
			GetRefPoint(psState, psOutChain->psDef, &sDef);
			MergeReadPoint(psState, &sPoint, &sDef);
		}
		ReplaceAccumulationRegs(psState, uReg, ZEL_TRUE, &sPoint);
	}
	ZorFreeArray(psState, &auVisitStamp, uNumBlocks);
}

// The instruction that defines output uReg, with the destination's position stored if puDestIdx is
// given. Null covers a missing chain as well, and callers treat it as an output that no
// instruction writes.
static INST *OutputDefInst(ZOR_STATE *psState, const FIXED_REG *psPOutReg, ZEL_UINT32 uReg, ZEL_UINT32 *puDestIdx)
{
	const USEDEF_CHAIN *psChain = FixedRegChain(psState, psPOutReg, uReg);
	return psChain != nullptr ? UseDefChainGetDefInst(psChain, puDestIdx) : nullptr;
}

// Outputs the program leaves as they were still get written when earlier
// passes may have cleared the tile or another pass writes it.
static void WritePassThroughOutputs(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	if ((psState->uCompilerFlags2 & TV2_MRT) == 0) {
		return;
	}
	FIXED_REG *psPOutReg = psRegs->psPOutReg;
	ZEL_BOOL bAnyWritten = ZEL_FALSE;
	for (ZEL_UINT32 uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++) {
		if (OutputDefInst(psState, psPOutReg, uReg, nullptr) != nullptr) {
			bAnyWritten = ZEL_TRUE;
		}
	}
	// The render-target setup carries no pass index, so only a written
	// output with fast clears on calls for it.
	if (!bAnyWritten || (psState->uCompilerFlags2 & TV2_NO_FAST_CLEARS) != 0) {
		return;
	}
	CFG *psLastCfg = &psState->psMainLastFragment->sCfg;
	for (ZEL_UINT32 uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++) {
		// Outputs with an empty channel mask need no value, and those with a defining instruction
		// are written already. With four full outputs of which only register 0 is written,
		// registers 1 to 3 get a copy.
		if (GetFixedRegChanMask(psPOutReg, uReg) == 0 || OutputDefInst(psState, psPOutReg, uReg, nullptr) != nullptr) {
			continue;
		}
		const USEDEF_CHAIN *psChain = FixedRegChain(psState, psPOutReg, uReg);
		ZOR_ASSERT(psChain != NULL && psChain->psDef != NULL && psChain->psDef->eType == DEF_TYPE_FIXEDREG);
		ZOR_ASSERT(psChain->psDef->u.psFixedReg == psRegs->psInPOut && psChain->psDef->uLocation == uReg);
		// Copies through an unbound temporary: the read goes to the front of the last fragment's
		// entry block and the write to the end of its exit block. The output gets a register of
		// its own, since until now it shared the input's.
		ARG sInput;
		FixedRegArg(psState, psRegs->psInPOut, uReg, &sInput);
		ARG sValue = MakeNewTempArg(psState);
		ARG sOutput = MakeNewTempArg(psState);
		BindAccumulationReg(psState, psPOutReg, uReg, &sOutput);
		INST *psRead = AllocateInst(psState, nullptr);
		SetOpcode(psState, psRead, IPOUTREAD);
		SetDestFromArg(psState, psRead, 0, &sValue);
		SetSrcFromArg(psState, psRead, 0, &sInput);
		PrependInst(psState, psLastCfg->psEntry, psRead);
		INST *psWrite = AllocateInst(psState, nullptr);
		SetOpcode(psState, psWrite, IPOUTWRITE);
		SetDestFromArg(psState, psWrite, 0, &sOutput);
		SetSrcFromArg(psState, psWrite, 0, &sValue);
		AppendInst(psState, psLastCfg->psExit, psWrite);
		// Detaches the output from the input register, so its definition is now the new write.
		// CombineOutputWrites and MarkLastWrite find it through that.
		UseDefReplaceUse(psState, &psPOutReg->asVRegUseDef[uReg], &sOutput);
	}
}

// The form that two writes must have before they are paired: no last-write mark, one destination,
// no predicate, and source 1 absent or an unused placeholder, so that the partner's value can take
// its place.
static ZEL_BOOL IsWritePairOperand(ZOR_STATE *psState, const INST *psWrite)
{
	return (psWrite->u.psPOutWrite->bLast == 0 && psWrite->uDestCount == 1 && NoPredicate(psState, psWrite) &&
	        (GetArgumentCount(psWrite) == 1 || psWrite->asArg[1].uType == ZOR_REGTYPE_UNUSEDSOURCE))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The position in the pair (0 or 1) of the instruction the fold keeps in place.
static ZEL_UINT32 KeptPosition(ZOR_STATE *psState, FOLD_MODE eMode, ZEL_UINT32 uEarlierPos)
{
	// If the odd register's instruction comes first, uEarlierPos is 1, giving 1 for
	// FOLD_MODE_FIRST_FORWARD and 0 for FOLD_MODE_SECOND_BACKWARD. FOLD_MODE_NONE must be ruled
	// out by the caller, as PlanPairFold does.
	switch (eMode) {
	case FOLD_MODE_FIRST_FORWARD:
		return uEarlierPos;
	case FOLD_MODE_SECOND_BACKWARD:
		return 1 - uEarlierPos;
	default:
		ZOR_UNREACHABLE();
	}
}

namespace {

// Two single-register writes or reads of an even/odd pair, in register order.
typedef struct POUT_PAIR_TAG {
	INST *apsInst[2];
	// Links register order to program order: 0 when the even register's instruction comes first in
	// the block, 1 when the odd one's does. The move helpers use it to choose which operand has to
	// shift.
	ZEL_UINT32 uEarlierPos;
	INST *psEarlier;
	INST *psLater;
	FOLD_MODE eMode;
} POUT_PAIR;

} // namespace

// Whether the two of one block can become one instruction: they fold, and
// register uReg + the kept position of psCheckReg is not referenced (only
// defined, with bDefsOnly) between them.
static ZEL_BOOL PlanPairFold(ZOR_STATE *psState, INST *psFirst, INST *psSecond, ZEL_UINT32 uReg,
                             const FIXED_REG *psCheckReg, ZEL_BOOL bDefsOnly, POUT_PAIR *psPair)
{
	// Both instructions must be distinct and in one block, because the order between them is what
	// decides which is the earlier. The pair is filled in even when the answer is false; callers
	// use it only after a true result.
	ZOR_ASSERT(psFirst != psSecond);
	psPair->apsInst[0] = psFirst;
	psPair->apsInst[1] = psSecond;
	psPair->uEarlierPos = InstGetOrder(psFirst, psSecond) < 0 ? 0U : 1U;
	psPair->psEarlier = psPair->apsInst[psPair->uEarlierPos];
	psPair->psLater = psPair->apsInst[1 - psPair->uEarlierPos];
	psPair->eMode = GetInstFoldMode(psState, psPair->psEarlier, psPair->psLater);
	if (psPair->eMode == FOLD_MODE_NONE) {
		return ZEL_FALSE;
	}
	// For uReg 2 with the odd register's instruction first and FOLD_MODE_FIRST_FORWARD, the
	// position is 1 and register 3 is checked. An index beyond psCheckReg has no counterpart
	// there, so nothing can stand in the way.
	const ZEL_UINT32 uKept = uReg + KeptPosition(psState, psPair->eMode, psPair->uEarlierPos);
	return (psCheckReg != nullptr && uKept < psCheckReg->uConsecutiveRegsCount &&
	        IsRegRedefinedBetween(psState, psCheckReg, uKept, psPair->psEarlier, psPair->psLater, bDefsOnly))
	           ? ZEL_FALSE
	           : ZEL_TRUE;
}

// Sources 0 and 1 of the earlier take the two instructions' sources 0 in
// register order; the earlier must have room for them.
static void MovePairSources(ZOR_STATE *psState, const POUT_PAIR *psPair)
{
	if (psPair->uEarlierPos == 0) {
		MoveSrc(psState, psPair->psEarlier, 1, psPair->psLater, 0);
	} else {
		// The earlier instruction holds the odd register's value here. It must leave slot 0 before
		// the later one's value arrives, or it would be overwritten.
		MoveSrc(psState, psPair->psEarlier, 1, psPair->psEarlier, 0);
		MoveSrc(psState, psPair->psEarlier, 0, psPair->psLater, 0);
	}
}

// The earlier takes both destinations in register order with their old
// values, and the fold removes the later.
static void FinishPairFold(ZOR_STATE *psState, const POUT_PAIR *psPair)
{
	INST *psEarlier = psPair->psEarlier;
	// The second slot must exist before a destination moves into it. As with the sources, the odd
	// register's destination is shifted to slot 1 first when the earlier instruction holds it. The
	// later instruction has given up its destination by the time the fold is applied.
	SetDestCount(psState, psEarlier, 2);
	if (psPair->uEarlierPos == 0) {
		MoveDestAndPartialDest(psState, psEarlier, 1, psPair->psLater, 0);
	} else {
		MoveDestAndPartialDest(psState, psEarlier, 1, psEarlier, 0);
		MoveDestAndPartialDest(psState, psEarlier, 0, psPair->psLater, 0);
	}
	ApplyInstFold(psState, psEarlier, psPair->psLater, psPair->eMode);
}

static void CombineOutputWrites(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	const FIXED_REG *psPOutReg = psRegs->psPOutReg;
	// Rounds down to an even count: with 5 registers the pairs are 0-1 and 2-3, and register 4
	// keeps its single write.
	const ZEL_UINT32 uPairEnd = psPOutReg->uConsecutiveRegsCount & ~1U;
	for (ZEL_UINT32 uReg = 0; uReg < uPairEnd; uReg += 2) {
		INST *psFirst = OutputDefInst(psState, psPOutReg, uReg, nullptr);
		INST *psSecond = OutputDefInst(psState, psPOutReg, uReg + 1, nullptr);
		if (psFirst == nullptr || psSecond == nullptr || psFirst->eOpcode != IPOUTWRITE ||
		    psSecond->eOpcode != IPOUTWRITE || psFirst->psBlock != psSecond->psBlock) {
			continue;
		}
		ZOR_ASSERT(IsWritePairOperand(psState, psFirst) && IsWritePairOperand(psState, psSecond));
		POUT_PAIR sPair;
		// Any reference to the input register between the two writes blocks the fold, reads
		// included: it names the same tile register, and a write moved across a read would change
		// what is read.
		if (!PlanPairFold(psState, psFirst, psSecond, uReg, psRegs->psInPOut, ZEL_FALSE, &sPair) ||
		    !CanMakeArgsConsecutive(psState, &psFirst->asArg[0], &psSecond->asArg[0], REG_GROUP_PRI_MANDATORY)) {
			continue;
		}
		// Values in output order; the output dependencies of both follow.
		INST *psEarlier = sPair.psEarlier;
		INST *psLater = sPair.psLater;
		// Dependencies begin at source 2. If the earlier write has 4 sources and the later 3, the
		// extras are 2 and 1, the new count is 5, and the later one's dependency goes to slot 4.
		// The count has to grow before the moves.
		const ZEL_UINT32 uEarlierExtra = GetArgumentCount(psEarlier) > 2 ? GetArgumentCount(psEarlier) - 2 : 0;
		const ZEL_UINT32 uLaterExtra = GetArgumentCount(psLater) > 2 ? GetArgumentCount(psLater) - 2 : 0;
		SetArgumentCount(psState, psEarlier, 2 + uEarlierExtra + uLaterExtra);
		MovePairSources(psState, &sPair);
		for (ZEL_UINT32 uExtra = 0; uExtra < uLaterExtra; uExtra++) {
			MoveSrc(psState, psEarlier, 2 + uEarlierExtra + uExtra, psLater, 2 + uExtra);
		}
		RequireConsecutiveArgs(psState, &psEarlier->asArg[0], &psEarlier->asArg[1], REG_GROUP_PRI_MANDATORY);
		FinishPairFold(psState, &sPair);
	}
}

namespace {

// The reads of the odd register by block, each block's in list order, so
// that a read of the even register meets only its own block's candidates.
typedef struct POUT_READ_BUCKETS_TAG {
	const POUT_READ_USES *psReads;
	// Positions in psReads sorted by (block, position).
	ZEL_UINT32 *auOrder;
	// Per sorted slot: the next slot whose read is not taken yet, or itself.
	ZEL_UINT32 *auNextFree;
} POUT_READ_BUCKETS;

} // namespace

// Follows the links to the first free slot, then points the slots passed on the way straight at
// it, so repeated searches stay short. With 2 leading to 3, 3 to 4, and 4 free, the result is 4
// and slot 2 now leads there directly.
static ZEL_UINT32 NextFreeSlot(POUT_READ_BUCKETS *psBuckets, ZEL_UINT32 uSlot)
{
	ZEL_UINT32 uFree = uSlot;
	while (psBuckets->auNextFree[uFree] != uFree) {
		uFree = psBuckets->auNextFree[uFree];
	}
	while (psBuckets->auNextFree[uSlot] != uFree) {
		const ZEL_UINT32 uNext = psBuckets->auNextFree[uSlot];
		psBuckets->auNextFree[uSlot] = uFree;
		uSlot = uNext;
	}
	return uFree;
}

static void InitReadBuckets(ZOR_STATE *psState, const POUT_READ_USES *psReads, POUT_READ_BUCKETS *psBuckets)
{
	const ZEL_UINT32 uCount = psReads->uCount;
	psBuckets->psReads = psReads;
	// The extra slot at uCount belongs to no read and stays free. It ends the search when the last
	// real slot is taken, and a result of uCount means none is left.
	psBuckets->auOrder = ZorAllocArray<ZEL_UINT32>(psState, uCount + 1);
	psBuckets->auNextFree = ZorAllocArray<ZEL_UINT32>(psState, uCount + 1);
	for (ZEL_UINT32 uSlot = 0; uSlot <= uCount; uSlot++) {
		psBuckets->auOrder[uSlot] = uSlot;
		psBuckets->auNextFree[uSlot] = uSlot;
	}
	INST *const *apsInsts = psReads->apsInsts;
	std::sort(psBuckets->auOrder, psBuckets->auOrder + uCount, [apsInsts](ZEL_UINT32 uA, ZEL_UINT32 uB) {
		const ZEL_UINT32 uBlockA = apsInsts[uA]->psBlock->uGlobalIdx;
		const ZEL_UINT32 uBlockB = apsInsts[uB]->psBlock->uGlobalIdx;
		// The position breaks ties within a block, which fixes the order even though std::sort
		// does not keep equal elements in place.
		return uBlockA != uBlockB ? uBlockA < uBlockB : uA < uB;
	});
}

static void FreeReadBuckets(ZOR_STATE *psState, POUT_READ_BUCKETS *psBuckets)
{
	const ZEL_UINT32 uCount = psBuckets->psReads->uCount + 1;
	ZorFreeArray(psState, &psBuckets->auOrder, uCount);
	ZorFreeArray(psState, &psBuckets->auNextFree, uCount);
}

// The first sorted slot of the block's bucket.
static ZEL_UINT32 FirstSlotOfBlock(const POUT_READ_BUCKETS *psBuckets, const CODEBLOCK *psBlock)
{
	// If the block has no read of the odd register, this gives the first slot of a block with a
	// higher index, or uCount. The caller must compare blocks before it uses the slot.
	INST *const *apsInsts = psBuckets->psReads->apsInsts;
	const ZEL_UINT32 *puFirst = std::lower_bound(
	    psBuckets->auOrder, psBuckets->auOrder + psBuckets->psReads->uCount, psBlock->uGlobalIdx,
	    [apsInsts](ZEL_UINT32 uPos, ZEL_UINT32 uBlockIdx) { return apsInsts[uPos]->psBlock->uGlobalIdx < uBlockIdx; });
	return static_cast<ZEL_UINT32>(puFirst - psBuckets->auOrder);
}

// Tries to fold the two reads of a pair into one; true when it did.
static ZEL_BOOL TryCombineReads(ZOR_STATE *psState, const PS_OUTPUTS *psRegs, ZEL_UINT32 uReg, INST *psRead1,
                                INST *psRead2)
{
	POUT_PAIR sPair;
	// A write of the output register between the reads changes the tile contents and blocks the
	// fold; other reads in between do no harm, hence the check of definitions alone.
	if (!EqualPredicates(psRead1, psRead2) ||
	    !PlanPairFold(psState, psRead1, psRead2, uReg, psRegs->psPOutReg, ZEL_TRUE, &sPair) ||
	    !CanMakeArgsConsecutive(psState, &psRead1->asDest[0], &psRead2->asDest[0], REG_GROUP_PRI_MANDATORY)) {
		return ZEL_FALSE;
	}
	// Done while both destinations still sit in their own instructions; the fold below removes the
	// later one.
	RequireConsecutiveArgs(psState, &psRead1->asDest[0], &psRead2->asDest[0], REG_GROUP_PRI_MANDATORY);
	SetArgumentCount(psState, sPair.psEarlier, 2);
	MovePairSources(psState, &sPair);
	FinishPairFold(psState, &sPair);
	return ZEL_TRUE;
}

static void CombineInputReads(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	const FIXED_REG *psInPOut = psRegs->psInPOut;
	const ZEL_UINT32 uPairEnd = psInPOut->uConsecutiveRegsCount & ~1U;
	for (ZEL_UINT32 uReg = 0; uReg < uPairEnd; uReg += 2) {
		const USEDEF_CHAIN *psFirstChain = FixedRegChain(psState, psInPOut, uReg);
		const USEDEF_CHAIN *psSecondChain = FixedRegChain(psState, psInPOut, uReg + 1);
		if (psFirstChain == nullptr || psSecondChain == nullptr) {
			continue;
		}
		POUT_READ_USES sFirst;
		POUT_READ_USES sSecond;
		// Both lists are taken before folding, which alters the chains they come from.
		CollectPOutReadUses(psState, psFirstChain, &sFirst);
		CollectPOutReadUses(psState, psSecondChain, &sSecond);
		POUT_READ_BUCKETS sBuckets;
		InitReadBuckets(psState, &sSecond, &sBuckets);
		for (ZEL_UINT32 uRead1 = 0; uRead1 < sFirst.uCount; uRead1++) {
			INST *psRead1 = sFirst.apsInsts[uRead1];
			for (ZEL_UINT32 uSlot = NextFreeSlot(&sBuckets, FirstSlotOfBlock(&sBuckets, psRead1->psBlock));
			     uSlot < sSecond.uCount; uSlot = NextFreeSlot(&sBuckets, uSlot + 1)) {
				INST *psRead2 = sSecond.apsInsts[sBuckets.auOrder[uSlot]];
				// The slots are sorted by block, so the first read from another block ends the
				// candidates for this one.
				if (psRead2->psBlock != psRead1->psBlock) {
					break;
				}
				if (TryCombineReads(psState, psRegs, uReg, psRead1, psRead2)) {
					// Takes the slot out of the search. Its read has been folded and may be gone,
					// so a later round must not touch it.
					sBuckets.auNextFree[uSlot] = uSlot + 1;
					break;
				}
			}
		}
		// The buckets take their size from sSecond.uCount, which FreePOutReadUses resets to 0, so
		// they have to be freed first.
		FreeReadBuckets(psState, &sBuckets);
		FreePOutReadUses(psState, &sFirst);
		FreePOutReadUses(psState, &sSecond);
	}
}

// Marks the output write that comes after the others on the way to the exit. It runs after the
// folding, because paired writes must not carry the mark yet.
static void MarkLastWrite(ZOR_STATE *psState, const PS_OUTPUTS *psRegs)
{
	const FIXED_REG *psPOutReg = psRegs->psPOutReg;
	INST *psLast = nullptr;
	for (ZEL_UINT32 uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++) {
		INST *psDef = OutputDefInst(psState, psPOutReg, uReg, nullptr);
		// A two-register write defines both outputs of its pair and turns up twice. An IUNINIT
		// writes nothing and cannot carry the mark.
		if (psDef == nullptr || psDef->eOpcode == IUNINIT || psDef == psLast) {
			continue;
		}
		// The current choice is replaced only by a definition that post-dominates it. Two
		// definitions on separate branches would have no last one, which the assertion rules out.
		if (psLast == nullptr || InstPostDominates(psState, psLast, psDef)) {
			psLast = psDef;
			continue;
		}
		ZOR_ASSERT(InstPostDominates(psState, psDef, psLast));
	}
	if (psLast == nullptr) {
		return;
	}
	if (psLast->eOpcode == IPOUTWRITE) {
		psLast->u.psPOutWrite->bLast = ZEL_TRUE;
	} else {
		ZOR_ASSERT(psLast->eOpcode == IPSB_BLEND);
		psLast->u.psPSBBlend->auWords[PSBBLEND_LAST_WRITE_WORD] = 1;
	}
}

static void UnboundWritesToMoves(ZOR_STATE *psState)
{
	LIST_ITERATOR sItr;
	// Goes through the list iterator rather than the plain links, as turning a write into a move
	// changes the opcode by which this list is kept.
	for (InstListItrInit(psState, IPOUTWRITE, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psWrite = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		if (!IsBoundToPixelOutput(psState, &psWrite->asDest[0])) {
			MakePOutAccessMove(psState, psWrite);
		}
	}
	ListItr_Finish(&sItr);
}

// Dominance, post-dominance and loop nesting answer the placement questions.
static void RefreshTrees(ZOR_STATE *psState)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->psEntry == nullptr) {
			continue;
		}
		// Dominators are recomputed where the flow graph was marked as changed, loop headers in
		// each function that has an entry block.
		if (psCfg->bDominatorsChanged) {
			CalcDominators(psState, psCfg);
		}
		CalcLoopHeaders(psState, psCfg);
	}
}

void FixPixelShaderOutputs(ZOR_STATE *psState)
{
	const PS_OUTPUTS sRegs = GetAccumulationRegs(psState);
	// Runs before the return below, so a shader without output registers can get the flag too. It
	// also has to precede the steps that add reads of the input registers, which would otherwise
	// count as references.
	SetOrderingFlag(psState, &sRegs);
	if (sRegs.psPOutReg == nullptr) {
		return;
	}
	ZOR_ASSERT(sRegs.psInPOut != NULL);
	ZOR_ASSERT(sRegs.psInPOut->uConsecutiveRegsCount == sRegs.psPOutReg->uConsecutiveRegsCount);
	ZOR_ASSERT(sRegs.psInPOut->uVRegType == ZOR_REGTYPE_TEMP && sRegs.psPOutReg->uVRegType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	RefreshTrees(psState);
	// The final writes come first because ReadInputsEarly compares reads against the definitions
	// of the outputs. Pass-through writes must exist before the folding, so that they can be
	// paired as well.
	AddFinalWrites(psState, &sRegs);
	ReadInputsEarly(psState, &sRegs);
	WritePassThroughOutputs(psState, &sRegs);
	CombineOutputWrites(psState, &sRegs);
	CombineInputReads(psState, &sRegs);
	MarkLastWrite(psState, &sRegs);
	UnboundWritesToMoves(psState);
}
