// SSA construction.
//
// The definitions of each function are gathered per function and variable,
// so that placing PHIs and renaming cost one walk of the code; renaming goes
// down the dominator tree with an explicit stack of blocks, popping each
// block's names on the way back.
#include "cfg/ssa.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_order.h"
#include "data/sort.h"
#include "data/tree_map.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

namespace {

/* Variables of the whole-program construction: temporaries, then predicates. */

ZEL_UINT32 GetTempOrPredVar(ZOR_STATE *psState, const SSA_VAR_DATA *psData, const ARG *psArg)
{
	// Temporaries take the variables from 0 to uOrigNumTemps - 1 and predicates follow: with 100
	// temporaries, predicate 3 is variable 103. The assertions keep the two ranges apart, since
	// temporary 100 would otherwise pass for predicate 0. ZOR_UNDEF tells callers that the operand
	// is not a variable of this construction.
	switch (psArg->uType) {
	case ZOR_REGTYPE_TEMP:
		ZOR_ASSERT_TEXT(psArg->uNumber < psData->uOrigNumTemps, "uNumber < psUserData->uOrigNumTemps");
		return psArg->uNumber;
	case ZOR_REGTYPE_PREDICATE:
		ZOR_ASSERT_TEXT(psArg->uNumber < psData->uOrigNumPreds, "uNumber < psUserData->uOrigNumPreds");
		return psData->uOrigNumTemps + psArg->uNumber;
	default:
		return ZOR_UNDEF;
	}
}

// The inverse of GetTempOrPredVar: with 100 temporaries, variable 103 gives back predicate 3.
// PlacePhis uses it to write a variable's original register into new PHIs, where renaming finds it
// again.
void GetTempOrPredVarArg(ZOR_STATE *psState, const SSA_VAR_DATA *psData, ZEL_UINT32 uVar, ARG *psArg)
{
	if (uVar < psData->uOrigNumTemps) {
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uVar, psArg);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uVar - psData->uOrigNumTemps, psArg);
	}
}

ZEL_BOOL IsArrayArg(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY) ? ZEL_TRUE : ZEL_FALSE;
}

// While renaming, array operands keep their numbers and join their array's chain.
void RelinkArrayRecord(ZOR_STATE *psState, ZEL_UINT32 uArrayNum, ARG *psSlot, USEDEF *psRecord)
{
	// The record has to leave its old chain before it joins the array's. A null psSlot means the
	// record has no operand to update, so only the chain changes.
	UseDefDropUse(psState, psRecord);
	if (psSlot != nullptr) {
		psSlot->psRegister = GetVecArrayRegister(psState, uArrayNum);
	}
	UseDefAddUseForReg(psState, ZOR_REGTYPE_REGARRAY, uArrayNum, psRecord);
}

// The register type of the variable's new names.
ZEL_UINT32 NameType(const SSA_VAR_DATA *psData, ZEL_UINT32 uVar)
{
	// With uArrayNum set, each variable is an element of that array and its names are temporaries,
	// whatever uOrigNumTemps holds.
	return (psData->uArrayNum != ZOR_UNDEF || uVar < psData->uOrigNumTemps) ? static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP)
	                                                                       : static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE);
}

// ResetRegisterBookkeeping sets this flag and ConvertToSSAForm clears it after the last function.
// The helpers shared with register arrays use it to tell whether array operands must be relinked
// too.
ZEL_BOOL RenamingInProgress(const ZOR_STATE *psState)
{
	return (psState->uFlags2 & ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// The operand of an instruction record, or NULL for records without one.
ARG *RecordSlot(ZOR_STATE *psState, USEDEF *psRecord)
{
	return UseDefIsInstUseDef(psRecord->eType) || UseDefIsBlockUseDef(psRecord->eType)
	           ? UseDefGetArg(psState, psRecord)
	           : nullptr;
}

// Makes uName the current name of uVar. Two lists record it: psStackedVars gets the variable once,
// when its stack is created, for FreeRenameStacks; psPushedVars gets it on each push, for
// PopVariableNames. Naming variable 5 twice and then variable 7 leaves 5, 7 in the first and 5, 5,
// 7 in the second.
void PushName(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 uVar, ZEL_UINT32 uName)
{
	SSA_VAR *psVar = &psData->asVars[uVar];
	if (psVar->psRenameStack == nullptr) {
		psVar->psRenameStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
		ZorStackPush(psState, psData->psStackedVars, &uVar);
	}
	ZEL_UINT32 *puStackTop = static_cast<ZEL_UINT32 *>(ZorStackPush(psState, psVar->psRenameStack, &uName));
	ZOR_ASSERT(puStackTop != NULL);
	ZorStackPush(psState, psData->psPushedVars, &uVar);
	psData->uPushedCount++;
}

// A new name for the variable, on its stack.
void NewName(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 uVar, ARG *psName)
{
	ZEL_UINT32 uType = NameType(psData, uVar);
	ZEL_UINT32 uName = uType == ZOR_REGTYPE_TEMP ? GetNextTempRegister(psState) : GetNextPredicateRegister(psState);
	InitInstArg(psState, uType, uName, psName);
	PushName(psState, psData, uVar, uName);
}

/* Gathering what each function defines. */

// The variable that bit uBit of a per-function set of uBitType stands for.
ZEL_UINT32 VarOfBit(ZOR_STATE *psState, const SSA_VAR_DATA *psData, ZEL_UINT32 uBitType, ZEL_UINT32 uBit)
{
	// For an array the bit is the element number itself, as MarkFuncVar stores it. Otherwise the
	// bit is a register number and has to be mapped: bit 3 of the predicates becomes variable 103
	// when there are 100 temporaries.
	if (psData->uArrayNum != ZOR_UNDEF) {
		return uBit;
	}
	ARG sReg;
	InitInstArg(psState, uBitType, uBit, &sReg);
	return psData->pfGetVar(psState, psData, &sReg);
}

// The block's live set, or NULL for a block no program's solve reached.
REGISTER_LIVESET *FindLiveSet(PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock, ZEL_BOOL bLiveOut)
{
	BLOCK_LIVENESS *psRecord =
	    static_cast<BLOCK_LIVENESS *>(TreeMapGetUInt(psLiveness->psBlockMap, psBlock->uGlobalIdx));
	if (psRecord == nullptr) {
		return nullptr;
	}
	return bLiveOut ? &psRecord->sLiveOut : &psRecord->sLiveIn;
}

// A missing set counts as live, so pruning drops only what is known to be dead. The test works on
// whichever set it is given; CollectDefBlocks passes live-out sets.
ZEL_BOOL IsLiveIn(ZOR_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg)
{
	return psSet == nullptr || LiveSet_CheckArgument(psState, psSet, psArg) ? ZEL_TRUE : ZEL_FALSE;
}

// Records, for each function, the blocks whose definitions can matter at a join. A value that is
// dead at the end of its block cannot reach another block, so it is left out and causes no PHI.
void CollectDefBlocks(ZOR_STATE *psState, SSA_BUILD *psBuild)
{
	SSA_VAR_DATA *psData = &psBuild->sData;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			REGISTER_LIVESET *psLiveOut = FindLiveSet(psData->psLiveness, psBlock, ZEL_TRUE);
			for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					const ARG *psDest = &psInst->asDest[uDest];
					ZEL_UINT32 uVar = psData->pfGetVar(psState, psData, psDest);
					if (uVar != ZOR_UNDEF && IsLiveIn(psState, psLiveOut, psDest)) {
						AddDefBlock(psState, psBuild, uVar, psBlock);
					}
				}
				for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
					// The result is dropped: for sources the call only runs the range assertions
					// of GetTempOrPredVar.
					psData->pfGetVar(psState, psData, &psInst->asArg[uArg]);
				}
			}
		}
	}
}

void MarkUsed(ZOR_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg)
{
	if (IsTempOrPredRegType(psArg->uType)) {
		LiveSet_SetArgument(psState, psSet, psArg);
	}
}

// Step a of the implicit parameters: what each ordinary function uses and defines.
void ScanFuncUsesAndDefs(ZOR_STATE *psState, SSA_BUILD *psBuild, FUNC *psFunc)
{
	// Both sets are rough on purpose: a register written first and read later still lands in the
	// used set. AddImplicitFuncParams intersects them with the liveness at the function's entry
	// and exit, which removes such registers.
	REGISTER_LIVESET *psUsed = &psBuild->asUsed[psFunc->uLabel];
	REGISTER_LIVESET *psDefined = &psBuild->asDefined[psFunc->uLabel];
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		// Where the block may be passed by, the old value can reach the exit.
		ZEL_BOOL bPostDominatesEntry = PostDominates(psState, psCfg->psEntry, psBlock);
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				const ARG *psDest = &psInst->asDest[uDest];
				if (IsTempOrPredRegType(psDest->uType)) {
					LiveSet_SetArgument(psState, psDefined, psDest);
					// Take a function that writes r5 only under a condition while r5 is live at
					// its exit. On the other path the exit must return the caller's r5, so r5 has
					// to come in as a parameter although no instruction reads it.
					if (!bPostDominatesEntry) {
						LiveSet_SetArgument(psState, psUsed, psDest);
					}
				}
				// The old destination is a value the instruction takes in; RenameBlock renames it
				// as a use as well.
				if (psInst->apsOldDest[uDest] != nullptr) {
					MarkUsed(psState, psUsed, psInst->apsOldDest[uDest]);
				}
			}
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				MarkUsed(psState, psUsed, &psInst->asArg[uArg]);
			}
			MarkUsed(psState, psUsed, &psInst->sPredSrc);
		}
		// These operands sit in the block, not in an instruction, so the loop above misses them.
		if (psBlock->eType == CBTYPE_COND) {
			MarkUsed(psState, psUsed, &psBlock->u.sCond.sPredSrc);
		} else if (psBlock->eType == CBTYPE_SWITCH) {
			MarkUsed(psState, psUsed, &psBlock->u.sSwitch.sArg);
		}
	}
	// An input the function already has brings its own value, never the caller's register.
	for (ZEL_UINT32 uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
		if (IsTempOrPredRegType(psFunc->sIn.asArray[uIn].uType)) {
			LiveSet_ClearArgument(psState, psUsed, &psFunc->sIn.asArray[uIn]);
		}
	}
}

// The variables of psBits whose registers are of uBitType and that psLive
// holds, as their registers, ascending.
void CollectLiveBits(ZOR_STATE *psState, const SSA_VAR_DATA *psData, REGISTER_LIVESET *psBits,
                     REGISTER_LIVESET *psLive, ZEL_UINT32 uBitType, ARG **pasRegs, ZEL_UINT32 *puCount,
                     ZEL_UINT32 *puAllocated)
{
	*puCount = 0;
	// If psBits holds registers 3, 7 and 9 and psLive holds 7 and 9, the result is 7, 9 with a
	// count of 2. A null psLive filters nothing. The array grows on demand and the caller frees it
	// with the size left in puAllocated.
	BVT_ITERATOR sIter;
	LiveSet_IterInitForType(psState, psBits, uBitType, &sIter);
	for (; BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
		ARG sReg;
		psData->pfGetVarArg(psState, psData, VarOfBit(psState, psData, uBitType, BitVectorTree_IterCurrent(&sIter)),
		                    &sReg);
		if (psLive != nullptr && !LiveSet_CheckArgument(psState, psLive, &sReg)) {
			continue;
		}
		ZorReserveArray(psState, pasRegs, puAllocated, *puCount + 1U, 0);
		(*pasRegs)[(*puCount)++] = sReg;
	}
}

/* Renaming. */

void RenameSrc(ZOR_STATE *psState, SSA_VAR_DATA *psData, INST *psInst, ZEL_UINT32 uArg)
{
	// A source that no definition reaches becomes uninitialized instead of getting a name. This
	// also covers PHI arguments on edges along which the variable was never written.
	if (!RenameUse(psState, psData, &psInst->asArg[uArg], &psInst->asArgUseDef[uArg], ZEL_TRUE)) {
		SetSrc(psState, psInst, uArg, ZOR_REGTYPE_UNINITIALIZED, 0);
	}
}

void DefineFixedRegs(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 eProgram)
{
	const FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
	for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT) {
			continue;
		}
		// An input that lives in an array gets no names of its own, because its registers must
		// stay consecutive inside the array.
		if (psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
			if (!RenamingInProgress(psState)) {
				continue;
			}
			// It keeps the array's registers, which renaming gave a new base.
			ZOR_ASSERT(psFixedReg->uRegArrayIdx < psState->uNumVecArrayRegs);
			const VEC_ARRAY_REG *psRegArray = psState->apsVecArrayReg[psFixedReg->uRegArrayIdx];
			ZOR_ASSERT(psRegArray != NULL);
			ZOR_ASSERT(static_cast<ZEL_UINT64>(psFixedReg->uRegArrayOffset) + psFixedReg->uConsecutiveRegsCount <=
			           psRegArray->uRegs);
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				// With a base of 200, an offset of 4 and a count of 3, the registers become 204,
				// 205 and 206. This relies on ResetRegisterBookkeeping having set the new base
				// already.
				psFixedReg->auVRegNum[uReg] = psRegArray->uBaseReg + psFixedReg->uRegArrayOffset + uReg;
				USEDEF *psRecord = &psFixedReg->asVRegUseDef[uReg];
				UseDefDropUse(psState, psRecord);
				UseDefAddUseForReg(psState, ZOR_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx, psRecord);
			}
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			ARG sReg;
			InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], &sReg);
			// Each register of the run is a variable of its own and gets its own name.
			DefineVariable(psState, psData, &sReg, &psFixedReg->asVRegUseDef[uReg]);
		}
	}
}

void UseFixedRegs(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 eProgram)
{
	const FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
	for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT || psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			ARG sReg;
			InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], &sReg);
			// An output that was never written still needs a register, so the use may not stay
			// undefined: RenameUse then makes up a fresh name.
			RenameUse(psState, psData, &sReg, &psFixedReg->asVRegUseDef[uReg], ZEL_FALSE);
		}
	}
}

// Steps 1 to 5 of one block: what arrives at an entry, the instructions,
// the condition, what leaves at the exit, and the PHI arguments of the edges.
void RenameBlock(ZOR_STATE *psState, SSA_VAR_DATA *psData, FUNC *psFunc, CODEBLOCK *psBlock)
{
	// Values that exist before the first instruction need names before anything in the block reads
	// them. They come from fixed registers for the main program and psCoeffUpdateProg, and from
	// the input parameters for other functions. The first and last fragment of the main program
	// are compared separately, here and at the exit, because they can be different functions.
	if (psBlock == psFunc->sCfg.psEntry) {
		if (psFunc == psState->psMainFirstFragment) {
			DefineFixedRegs(psState, psData, PROGRAM_MAIN);
			DefineFixedRegs(psState, psData, PROGRAM_SECONDARY);
		} else if (psFunc == psState->psCoeffUpdateProg) {
			DefineFixedRegs(psState, psData, PROGRAM_LOCAL_MEMORY_UPDATE);
		} else {
			for (ZEL_UINT32 uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
				ARG sReg = psFunc->sIn.asArray[uIn];
				DefineVariable(psState, psData, &sReg, &psFunc->sIn.asArrayUseDef[uIn]);
			}
		}
	}

	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		// A PHI reads its arguments on the incoming edges, not in its own block, so only its
		// destination is named here. Its arguments are filled in while the predecessors are
		// renamed.
		if (psInst->eOpcode != IPHI) {
			// Sources come before destinations, so that r1 = r1 + 1 reads the name r1 had before
			// the instruction and then gets a new one.
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				RenameSrc(psState, psData, psInst, uArg);
			}
			RenameUse(psState, psData, &psInst->sPredSrc, &psInst->sPredSrcUseDef, ZEL_FALSE);
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				if (psInst->apsOldDest[uDest] != nullptr &&
				    !RenameUse(psState, psData, psInst->apsOldDest[uDest], psInst->apsOldDestUseDef[uDest], ZEL_TRUE)) {
					// With no earlier value to keep, the old destination is removed instead of
					// being named.
					SetPartialDest(psState, psInst, uDest, nullptr);
				}
			}
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			ARG sDest = psInst->asDest[uDest];
			DefineVariable(psState, psData, &sDest, &psInst->asDestUseDef[uDest]);
		}
	}

	// The condition is read after the last instruction, so it has to see the names that the block
	// itself has just defined.
	if (psBlock->eType == CBTYPE_COND) {
		RenameUse(psState, psData, &psBlock->u.sCond.sPredSrc, &psBlock->u.sCond.sPredSrcUse, ZEL_FALSE);
	} else if (psBlock->eType == CBTYPE_SWITCH) {
		RenameUse(psState, psData, &psBlock->u.sSwitch.sArg, &psBlock->u.sSwitch.sArgUse, ZEL_FALSE);
	}

	// Outputs are uses at the end of the exit block, and must be renamed while its names are still
	// on the stacks.
	if (psBlock == psFunc->sCfg.psExit) {
		if (psFunc == psState->psMainLastFragment) {
			UseFixedRegs(psState, psData, PROGRAM_MAIN);
			UseFixedRegs(psState, psData, PROGRAM_SECONDARY);
		} else {
			for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
				ARG sReg = psFunc->sOut.asArray[uOut];
				RenameUse(psState, psData, &sReg, &psFunc->sOut.asArrayUseDef[uOut], ZEL_FALSE);
			}
		}
	}

	// The stacks now hold the names valid at the end of this block, which is what each successor's
	// PHIs receive over this edge. uDestIdx selects the argument: if this block is predecessor 1
	// of the join, it fills argument 1 and leaves the others to the other predecessors. Two edges
	// to the same block fill one argument each.
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
		ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
		// PHIs stand at the head of a block, where PlacePhis prepends them, so the first other
		// instruction ends the loop.
		for (INST *psPhi = GetFirstInst(psSucc); psPhi != nullptr && psPhi->eOpcode == IPHI; psPhi = GetNextInst(psPhi)) {
			ZOR_ASSERT_TEXT(psPhi->eOpcode == IPHI, "psPHIInst->eOpcode == IPHI");
			ZOR_ASSERT_TEXT(psPhi->uArgumentCount == psSucc->uNumPreds, "uArgumentCount == psSucc->uNumPreds");
			ZOR_ASSERT_TEXT(uPredIdx < psPhi->uArgumentCount, "uPredIdx < uArgumentCount");
			RenameSrc(psState, psData, psPhi, uPredIdx);
		}
	}
}

// A block passes over the stack twice: first to be renamed, then, after its whole subtree, to have
// its names removed.
typedef struct RENAME_FRAME_TAG {
	CODEBLOCK *psBlock;
	// ZOR_UNDEF on the way down; the names pushed before the block on the way back.
	ZEL_UINT32 uDepth;
} RENAME_FRAME;

// Renames psRoot's dominator subtree in pre-order, children in order.
void RenameSubtree(ZOR_STATE *psState, SSA_VAR_DATA *psData, FUNC *psFunc, CODEBLOCK *psRoot)
{
	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(RENAME_FRAME)));
	RENAME_FRAME sRoot = {psRoot, ZOR_UNDEF};
	ZorStackPush(psState, psStack, &sRoot);
	while (!ZorStackEmpty(psStack)) {
		// The frame is copied out and popped first, since new frames are pushed in its place
		// below.
		RENAME_FRAME sFrame = *static_cast<RENAME_FRAME *>(ZorStackTop(psStack));
		ZorStackPop(psState, psStack);
		if (sFrame.uDepth != ZOR_UNDEF) {
			PopVariableNames(psState, psData, sFrame.uDepth);
			continue;
		}
		// The depth has to be read before RenameBlock, or the block's own names would outlive it.
		// If 12 names are on the stacks and the block pushes 3, the way back pops from 15 down to
		// 12.
		RENAME_FRAME sBack = {sFrame.psBlock, psData->uPushedCount};
		RenameBlock(psState, psData, psFunc, sFrame.psBlock);
		// This frame goes below the children, so it comes up only when all of them and their
		// subtrees are finished.
		ZorStackPush(psState, psStack, &sBack);
		const CODEBLOCK_TREE_NODE *psNode = &sFrame.psBlock->sDomNode;
		// Pushing the children from last to first makes them come off the stack from first to
		// last.
		for (ZEL_UINT32 uChild = psNode->uNumChildren; uChild-- > 0;) {
			RENAME_FRAME sChild = {psNode->apsChildren[uChild], ZOR_UNDEF};
			ZorStackPush(psState, psStack, &sChild);
		}
	}
	ZorStackDelete(psState, psStack);
}

ZEL_INT32 CompareDefBlocks(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const SSA_DEF_BLOCK *psA = static_cast<const SSA_DEF_BLOCK *>(pvA);
	const SSA_DEF_BLOCK *psB = static_cast<const SSA_DEF_BLOCK *>(pvB);
	// The variable is the first key because PlacePhis takes each run of equal variables as one
	// group.
	if (psA->uVar != psB->uVar) {
		return CompareUInt32(psA->uVar, psB->uVar);
	}
	// Blocks are distinct within one variable: their creation order is total.
	return CompareUInt32(psA->psBlock->uGlobalIdx, psB->psBlock->uGlobalIdx);
}

// Converts one function. PHIs must be in place before renaming starts, since renaming names their
// destinations and fills their arguments along the edges. The dominators must already be valid,
// and any implicit parameters already added.
void ConvertFunc(ZOR_STATE *psState, SSA_BUILD *psBuild, FUNC *psFunc)
{
	SSA_VAR_DATA *psData = &psBuild->sData;
	CFG *psCfg = &psFunc->sCfg;
	FRONTIER_SET *asFrontiers = nullptr;
	CalcDominanceFrontiers(psState, psCfg, &asFrontiers);
	SSA_FUNC_DEFS *psDefs = &psBuild->asFuncDefs[psFunc->uLabel];
	SortDefBlocks(psDefs);
	PlacePhis(psState, psFunc, asFrontiers, psData, psDefs->asDefs, psDefs->uCount, ZEL_TRUE);
	InitRenameStacks(psState, psData);
	RenameSubtree(psState, psData, psFunc, psCfg->psEntry);
	// An exit without predecessors, as when the function loops forever, is not below the entry in
	// the dominator tree, so the first walk never gets there. Its outputs still need names, hence
	// a walk of its own. The first walk has popped all its names by then, so outputs not written
	// in this block get fresh registers.
	if (psCfg->psExit != nullptr && psCfg->psExit->uNumPreds == 0 && psCfg->psExit != psCfg->psEntry) {
		RenameSubtree(psState, psData, psFunc, psCfg->psExit);
	}
	FreeRenameStacks(psState, psData);
	ZorFreePairArray(psState, psCfg, &asFrontiers);
}

// Fresh register records; vector arrays of temporaries move to fresh runs.
void ResetRegisterBookkeeping(ZOR_STATE *psState)
{
	// Until renaming reaches them, operands keep their old numbers while the tables are already
	// new. The old numbers still identify variables because ConvertToSSAForm saved the original
	// counts before calling this.
	if (psState->uFlags2 & ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID) {
		UseDefDropInfoForType(psState, ZOR_REGTYPE_REGARRAY);
		UseDefDropInfoForType(psState, ZOR_REGTYPE_TEMP);
	}
	if (psState->uFlags2 & ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID) {
		UseDefDropInfoForType(psState, ZOR_REGTYPE_PREDICATE);
	}
	FreeRegisterTables(psState);
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray != nullptr && psArray->uRegType == ZOR_REGTYPE_TEMP) {
			// The whole run is requested at once because elements are addressed as base plus
			// offset and must stay consecutive.
			psArray->uBaseReg = GetNextTempRegisters(psState, psArray->uRegs);
		}
	}
	// The flag that RenamingInProgress tests has to be set before the first ConvertFunc, as
	// PlacePhis, DefineVariable and RenameUse all behave differently under it.
	psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM | ZOR_FLAGS2_SSA_CONSTRUCTED | ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE;
}

} // namespace

/* Shared with register arrays. */

void InitSSABuild(ZOR_STATE *psState, SSA_BUILD *psBuild)
{
	SSA_VAR_DATA *psData = &psBuild->sData;
	// The caller must have set uVarCount before this call. The zeroed entries mean that no
	// variable has a rename stack or a last defining block yet.
	psData->asVars = ZorAllocArray<SSA_VAR>(psState, psData->uVarCount);
	std::memset(psData->asVars, 0, sizeof(SSA_VAR) * psData->uVarCount);
	// The per-function arrays are indexed by label, so their size is fixed here; AddDefBlock
	// asserts that a function's label lies within it. FreeSSABuild relies on the same count.
	psBuild->uNumLabels = psState->uMaxLabel;
	psBuild->asFuncDefs = ZorAllocArray<SSA_FUNC_DEFS>(psState, psBuild->uNumLabels);
	psBuild->asUsed = ZorAllocArray<REGISTER_LIVESET>(psState, psBuild->uNumLabels);
	psBuild->asDefined = ZorAllocArray<REGISTER_LIVESET>(psState, psBuild->uNumLabels);
	std::memset(psBuild->asFuncDefs, 0, sizeof(SSA_FUNC_DEFS) * psBuild->uNumLabels);
	for (ZEL_UINT32 uLabel = 0; uLabel < psBuild->uNumLabels; uLabel++) {
		LiveSet_Initialise(psState, &psBuild->asUsed[uLabel]);
		LiveSet_Initialise(psState, &psBuild->asDefined[uLabel]);
	}
}

// Releases what InitSSABuild and AddDefBlock allocated, the contents of each label before the
// arrays that hold them. Rename stacks are not covered: FreeRenameStacks must have run first,
// because asVars holds the only pointers to them.
void FreeSSABuild(ZOR_STATE *psState, SSA_BUILD *psBuild)
{
	for (ZEL_UINT32 uLabel = 0; uLabel < psBuild->uNumLabels; uLabel++) {
		ZorFreeArray(psState, &psBuild->asFuncDefs[uLabel].asDefs, psBuild->asFuncDefs[uLabel].uAllocated);
		LiveSet_Deinitialise(psState, &psBuild->asUsed[uLabel]);
		LiveSet_Deinitialise(psState, &psBuild->asDefined[uLabel]);
	}
	ZorFreeArray(psState, &psBuild->asFuncDefs, psBuild->uNumLabels);
	ZorFreeArray(psState, &psBuild->asUsed, psBuild->uNumLabels);
	ZorFreeArray(psState, &psBuild->asDefined, psBuild->uNumLabels);
	ZorFreeArray(psState, &psBuild->sData.asVars, psBuild->sData.uVarCount);
}

// Notes that psBlock defines uVar, under the function that owns the block. Only the last block of
// each variable is remembered, which is enough to fold repeated definitions met while one block is
// being scanned. A block that comes up again later can be entered twice; PlacePhis queues it only
// once.
void AddDefBlock(ZOR_STATE *psState, SSA_BUILD *psBuild, ZEL_UINT32 uVar, CODEBLOCK *psBlock)
{
	SSA_VAR *psVar = &psBuild->sData.asVars[uVar];
	if (psVar->psLastDefBlock == psBlock) {
		return;
	}
	psVar->psLastDefBlock = psBlock;
	const ZEL_UINT32 uLabel = psBlock->psOwner->psFunc->uLabel;
	ZOR_ASSERT(uLabel < psBuild->uNumLabels);
	SSA_FUNC_DEFS *psDefs = &psBuild->asFuncDefs[uLabel];
	ZorReserveArray(psState, &psDefs->asDefs, &psDefs->uAllocated, psDefs->uCount + 1U, 0);
	psDefs->asDefs[psDefs->uCount++] = SSA_DEF_BLOCK{uVar, psBlock};
}

// Adds a variable to a per-function set in the form VarOfBit reads back: for an array, the element
// number stored as if it were a temporary, otherwise the variable's own register.
void MarkFuncVar(ZOR_STATE *psState, const SSA_BUILD *psBuild, REGISTER_LIVESET *psSet, ZEL_UINT32 uVar)
{
	const SSA_VAR_DATA *psData = &psBuild->sData;
	if (psData->uArrayNum != ZOR_UNDEF) {
		LiveSet_SetRegister(psState, psSet, ZOR_REGTYPE_TEMP, uVar, 0);
		return;
	}
	ARG sReg;
	psData->pfGetVarArg(psState, psData, uVar, &sReg);
	LiveSet_SetArgument(psState, psSet, &sReg);
}

void SortDefBlocks(SSA_FUNC_DEFS *psDefs)
{
	if (psDefs->uCount > 1) {
		// The sort takes a pointer to the last element, not one past it, so an empty list must not
		// get here.
		HeapSortWithContext(psDefs->asDefs, psDefs->asDefs + psDefs->uCount - 1, sizeof(SSA_DEF_BLOCK), CompareDefBlocks,
		                    nullptr);
	}
}

// Makes registers that pass silently between a function and its callers explicit. Inputs are the
// registers the function uses that are live at its entry; outputs are those it defines that are
// live at its exit. Whatever is added to a call is entered in the calling function's sets too, so
// callees must be handled before their callers. If r5 is read only in g, and main calls f, which
// calls g, then g gets r5 first, and f gets it next if r5 is live at its entry.
void AddImplicitFuncParams(ZOR_STATE *psState, SSA_BUILD *psBuild, FUNC *psFunc, ZEL_UINT32 uBitType)
{
	PROGRAM_LIVENESS *psLiveness = psBuild->sData.psLiveness;
	REGISTER_LIVESET *psEntryIn = FindLiveSet(psLiveness, psFunc->sCfg.psEntry, ZEL_FALSE);
	REGISTER_LIVESET *psExitOut = FindLiveSet(psLiveness, psFunc->sCfg.psExit, ZEL_TRUE);
	// Without liveness at both ends there is nothing to filter the sets with, so the function
	// keeps the parameters it has.
	if (psEntryIn == nullptr || psExitOut == nullptr) {
		return;
	}
	ARG *asIn = nullptr;
	ARG *asOut = nullptr;
	ZEL_UINT32 uInCount, uOutCount, uInAllocated = 0, uOutAllocated = 0;
	const SSA_VAR_DATA *psData = &psBuild->sData;
	CollectLiveBits(psState, psData, &psBuild->asUsed[psFunc->uLabel], psEntryIn, uBitType, &asIn, &uInCount,
	                &uInAllocated);
	CollectLiveBits(psState, psData, &psBuild->asDefined[psFunc->uLabel], psExitOut, uBitType, &asOut, &uOutCount,
	                &uOutAllocated);
	// Array elements are passed as elements.
	const ZEL_UINT32 eRegType = psData->uArrayNum != ZOR_UNDEF ? static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY) : uBitType;
	// The counts from before the change mark where the new operands start. All call sites must
	// agree with them, because parameters and call operands are matched by position only.
	const ZEL_UINT32 uOrigInCount = psFunc->sIn.uCount;
	const ZEL_UINT32 uOrigOutCount = psFunc->sOut.uCount;
	for (INST *psCallInst = psFunc->psCallSiteHead; psCallInst != nullptr;
	     psCallInst = psCallInst->u.psCall->psNextCallSite) {
		ZOR_ASSERT(psCallInst->eOpcode == ICALL);
		ZOR_ASSERT_TEXT(psCallInst->u.psCall->psTarget == psFunc, "psCallParams->psTarget == psFunc");
		ZOR_ASSERT_TEXT(psCallInst->uArgumentCount == uOrigInCount, "uArgumentCount == uOrigInCount");
		ZOR_ASSERT(psCallInst->uDestCount == uOrigOutCount);
	}
	AppendFuncParameters(psState, psFunc, ZEL_TRUE, asIn, uInCount);
	AppendFuncParameters(psState, psFunc, ZEL_FALSE, asOut, uOutCount);
	for (INST *psCallInst = psFunc->psCallSiteHead; psCallInst != nullptr;
	     psCallInst = psCallInst->u.psCall->psNextCallSite) {
		CODEBLOCK *psCallBlock = psCallInst->psBlock;
		FUNC *psCaller = psCallBlock != nullptr ? psCallBlock->psOwner->psFunc : nullptr;
		// As for the caller's own writes: a call the caller may pass by (in
		// a loop that can stop first) lets the old value reach its exit.
		const ZEL_BOOL bMayPassCall = (psCaller != nullptr && psCaller->pchDesc == nullptr &&
		                               !PostDominates(psState, psCaller->sCfg.psEntry, psCallBlock))
		                                  ? ZEL_TRUE
		                                  : ZEL_FALSE;
		// The call now writes these registers, so its block becomes a defining block that may need
		// PHIs in the caller.
		for (ZEL_UINT32 uOut = uOrigOutCount; uOut < psCallInst->uDestCount; uOut++) {
			const ARG *psDest = &psCallInst->asDest[uOut];
			ZOR_ASSERT_TEXT(psDest->uType == eRegType, "psDest->uType == eRegType");
			const ZEL_UINT32 uVar = psData->pfGetVar(psState, psData, psDest);
			if (psCallBlock != nullptr) {
				AddDefBlock(psState, psBuild, uVar, psCallBlock);
			}
			// Functions with a pchDesc get no implicit parameters, so their sets are not kept up
			// to date.
			if (psCaller != nullptr && psCaller->pchDesc == nullptr) {
				MarkFuncVar(psState, psBuild, &psBuild->asDefined[psCaller->uLabel], uVar);
				if (bMayPassCall) {
					MarkFuncVar(psState, psBuild, &psBuild->asUsed[psCaller->uLabel], uVar);
				}
			}
		}
		if (psCaller == nullptr || psCaller->pchDesc != nullptr) {
			continue;
		}
		for (ZEL_UINT32 uArg = uOrigInCount; uArg < psCallInst->uArgumentCount; uArg++) {
			const ARG *psSrc = &psCallInst->asArg[uArg];
			ZOR_ASSERT_TEXT(psSrc->uType == eRegType, "psSrc->uType == eRegType");
			// A new argument is a read in the caller, which may in turn have to receive the value
			// from its own callers.
			MarkFuncVar(psState, psBuild, &psBuild->asUsed[psCaller->uLabel], psData->pfGetVar(psState, psData, psSrc));
		}
	}
	ZorFreeArray(psState, &asIn, uInAllocated);
	ZorFreeArray(psState, &asOut, uOutAllocated);
}

// Gives each join block that BlockHasCallOrFlaggedInst picks out a new block in front, which takes
// over the incoming edges. PHIs for the join then land in the new block, and the old one is left
// with a single predecessor. As this changes the graph, it has to run before the dominators are
// computed.
void InsertJoinPredecessorBlocks(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CFG *psCfg)
{
	// Blocks made here go to the end and need no block of their own.
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psSucc = psCfg->apsAllBlocks[uBlock];
		if (psSucc->uNumPreds <= 1 || !BlockHasCallOrFlaggedInst(psState, psSucc)) {
			continue;
		}
		CODEBLOCK *psPred = InsertBlockBefore(psState, psSucc);
		// The new block is empty, so what is live on both its sides is what was live into the old
		// join. Without this record FindLiveSet would return null and PlacePhis would treat each
		// variable as live there.
		if (psLiveness != nullptr) {
			ZOR_ASSERT(psSucc->uNumPreds == 1);
			ZOR_ASSERT(psPred->uNumSuccs == 1);
			REGISTER_LIVESET *psOldIn = DceGetBlockLiveSet(psState, psLiveness, psSucc, ZEL_FALSE);
			BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psPred, ZEL_TRUE);
			LiveSet_Copy(psState, psOldIn, &psRecord->sLiveIn);
			LiveSet_Copy(psState, psOldIn, &psRecord->sLiveOut);
		}
	}
}

// Places PHIs on the iterated dominance frontier of each variable's defining blocks. asDefs must
// be sorted by variable. A PHI is itself a definition, so its block joins the worklist: if block 3
// defines the variable, the frontier of 3 is 6 and that of 6 is 9, both 6 and 9 get one. With
// bPruned, a join where the variable is not live in gets none.
void PlacePhis(ZOR_STATE *psState, FUNC *psFunc, const FRONTIER_SET *asFrontiers, SSA_VAR_DATA *psData,
               const SSA_DEF_BLOCK *asDefs, ZEL_UINT32 uNumDefs, ZEL_BOOL bPruned)
{
	const CFG *psCfg = &psFunc->sCfg;
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	if (uNumDefs == 0 || uNumBlocks == 0) {
		return;
	}
	// Per block, 1 + the last variable that put a PHI there and that queued
	// it: marks of earlier variables need no clearing.
	ZEL_UINT32 *auPhiMark = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	ZEL_UINT32 *auQueuedMark = ZorAllocArray<ZEL_UINT32>(psState, uNumBlocks);
	std::memset(auPhiMark, 0, sizeof(ZEL_UINT32) * uNumBlocks);
	std::memset(auQueuedMark, 0, sizeof(ZEL_UINT32) * uNumBlocks);
	// A block is queued at most once per variable and the list is empty again before the next one,
	// so one slot per block is enough.
	CODEBLOCK **apsWork = ZorAllocArray<CODEBLOCK *>(psState, uNumBlocks);
	const ZEL_BOOL bRenaming = RenamingInProgress(psState);

	for (ZEL_UINT32 uFirst = 0; uFirst < uNumDefs;) {
		const ZEL_UINT32 uVar = asDefs[uFirst].uVar;
		// The added 1 keeps variable 0 apart from the zeroed marks.
		const ZEL_UINT32 uMark = uVar + 1U;
		ZEL_UINT32 uWork = 0;
		ZEL_UINT32 uNext = uFirst;
		for (; uNext < uNumDefs && asDefs[uNext].uVar == uVar; uNext++) {
			CODEBLOCK *psBlock = asDefs[uNext].psBlock;
			// uIdx counts blocks within one graph, so a block owned by another graph would index
			// the wrong frontier and marks. The mark also drops blocks entered twice.
			if (psBlock->psOwner == psCfg && auQueuedMark[psBlock->uIdx] != uMark) {
				auQueuedMark[psBlock->uIdx] = uMark;
				apsWork[uWork++] = psBlock;
			}
		}
		uFirst = uNext;
		ARG sVarArg;
		psData->pfGetVarArg(psState, psData, uVar, &sVarArg);
		while (uWork > 0) {
			CODEBLOCK *psBlock = apsWork[--uWork];
			const FRONTIER_SET *psFrontier = &asFrontiers[psBlock->uIdx];
			for (ZEL_UINT32 uF = 0; uF < psFrontier->uCount; uF++) {
				CODEBLOCK *psJoin = psFrontier->asBlocks[uF];
				if (auPhiMark[psJoin->uIdx] == uMark) {
					continue;
				}
				if (bPruned && !IsLiveIn(psState, FindLiveSet(psData->psLiveness, psJoin, ZEL_FALSE), &sVarArg)) {
					continue;
				}
				auPhiMark[psJoin->uIdx] = uMark;
				INST *psPhi = AllocateInst(psState, GetFirstInst(psJoin));
				SetOpcode(psState, psPhi, IPHI);
				// One argument per predecessor, in the order of the incoming edges, as RenameBlock
				// expects. Each starts out as the variable's original register, which lets
				// renaming recognise it.
				SetArgumentCount(psState, psPhi, psJoin->uNumPreds);
				if (bRenaming) {
					// Renaming links every operand as it names it.
					psPhi->asDest[0] = sVarArg;
					for (ZEL_UINT32 uArg = 0; uArg < psPhi->uArgumentCount; uArg++) {
						psPhi->asArg[uArg] = sVarArg;
					}
				} else {
					SetDestFromArg(psState, psPhi, 0, &sVarArg);
					for (ZEL_UINT32 uArg = 0; uArg < psPhi->uArgumentCount; uArg++) {
						SetSrcFromArg(psState, psPhi, uArg, &sVarArg);
					}
				}
				PrependInst(psState, psJoin, psPhi);
				// A join that defines the variable itself may already have been queued, and its
				// frontier needs only one visit.
				if (auQueuedMark[psJoin->uIdx] != uMark) {
					auQueuedMark[psJoin->uIdx] = uMark;
					apsWork[uWork++] = psJoin;
				}
			}
		}
	}
	ZorFreeArray(psState, &auPhiMark, uNumBlocks);
	ZorFreeArray(psState, &auQueuedMark, uNumBlocks);
	ZorFreeArray(psState, &apsWork, uNumBlocks);
}

// Gives the variable in psArg a new name and writes it through psDef. Returns false if psArg is
// not a variable of this construction; an array operand is then still moved to its array's chain
// during whole-program renaming.
ZEL_BOOL DefineVariable(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARG *psArg, USEDEF *psDef)
{
	ZEL_UINT32 uVar = psData->pfGetVar(psState, psData, psArg);
	if (uVar != ZOR_UNDEF) {
		ARG sName;
		NewName(psState, psData, uVar, &sName);
		UseDefReplaceUse(psState, psDef, &sName);
		return ZEL_TRUE;
	}
	if (RenamingInProgress(psState) && IsArrayArg(psArg)) {
		ZOR_ASSERT_TEXT(psDef->eType != USEDEF_TYPE_UNDEF, "psDef->eType != USEDEF_TYPE_UNDEF");
		RelinkArrayRecord(psState, psArg->uNumber, RecordSlot(psState, psDef), psDef);
	}
	return ZEL_FALSE;
}

// Replaces a use by the name on top of the variable's stack. As the walk goes down the dominator
// tree, that is the nearest definition above the use. False is returned only when there is no name
// and bMayBeUndefined is set; the operand is then untouched and the caller has to clear it. True
// also covers operands that are not variables.
ZEL_BOOL RenameUse(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARG *psArg, USEDEF *psUse,
                   ZEL_BOOL bMayBeUndefined)
{
	ZEL_UINT32 uVar = psData->pfGetVar(psState, psData, psArg);
	if (uVar == ZOR_UNDEF) {
		if (RenamingInProgress(psState) && IsArrayArg(psArg)) {
			ZOR_ASSERT_TEXT(psUse->eType != USEDEF_TYPE_UNDEF, "psUse->eType != USEDEF_TYPE_UNDEF");
			RelinkArrayRecord(psState, psArg->uNumber, RecordSlot(psState, psUse), psUse);
		}
		return ZEL_TRUE;
	}
	ZOR_STACK *psStack = psData->asVars[uVar].psRenameStack;
	ARG sName;
	if (psStack != nullptr && !ZorStackEmpty(psStack)) {
		InitInstArg(psState, NameType(psData, uVar), *static_cast<ZEL_UINT32 *>(ZorStackTop(psStack)), &sName);
	} else if (bMayBeUndefined) {
		return ZEL_FALSE;
	} else {
		// Read where nothing was written: a register nothing writes.
		NewName(psState, psData, uVar, &sName);
	}
	UseDefReplaceUse(psState, psUse, &sName);
	return ZEL_TRUE;
}

// Undoes pushes, newest first, until uDepth of them remain. With 5, 5, 7 pushed and a depth of 1,
// variable 7 loses its name, then variable 5 its second one, and the first name of 5 is current
// again.
void PopVariableNames(ZOR_STATE *psState, SSA_VAR_DATA *psData, ZEL_UINT32 uDepth)
{
	while (psData->uPushedCount > uDepth) {
		ZEL_UINT32 *puVar = static_cast<ZEL_UINT32 *>(ZorStackTop(psData->psPushedVars));
		ZOR_ASSERT_TEXT(puVar != NULL, "psStackTop != NULL");
		SSA_VAR *psVar = &psData->asVars[*puVar];
		ZorStackPop(psState, psData->psPushedVars);
		psData->uPushedCount--;
		ZOR_ASSERT_TEXT(psVar->psRenameStack != NULL, "psVar->psRenameStack != NULL");
		ZorStackPop(psState, psVar->psRenameStack);
	}
}

// Must run before any name is pushed. The stacks of the single variables are not made here but on
// first use in PushName, so variables a function never touches cost nothing.
void InitRenameStacks(ZOR_STATE *psState, SSA_VAR_DATA *psData)
{
	psData->psStackedVars = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	psData->psPushedVars = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	psData->uPushedCount = 0;
}

void FreeRenameStacks(ZOR_STATE *psState, SSA_VAR_DATA *psData)
{
	// Nothing to do if the stacks were never set up or are already gone.
	if (psData->psStackedVars == nullptr) {
		return;
	}
	while (!ZorStackEmpty(psData->psStackedVars)) {
		SSA_VAR *psVar = &psData->asVars[*static_cast<ZEL_UINT32 *>(ZorStackTop(psData->psStackedVars))];
		ZorStackPop(psState, psData->psStackedVars);
		ZorStackDelete(psState, psVar->psRenameStack);
		// The pointer must be cleared: PushName creates a stack only when it is null, and asVars
		// is reused for the next function.
		psVar->psRenameStack = nullptr;
	}
	ZorStackDelete(psState, psData->psStackedVars);
	ZorStackDelete(psState, psData->psPushedVars);
	psData->psStackedVars = nullptr;
	psData->psPushedVars = nullptr;
	psData->uPushedCount = 0;
}

// Converts the whole program. The graphs are settled and the dominators computed first, then
// definitions are gathered and implicit parameters added, then the register tables are replaced,
// and last each function gets its PHIs and names. Later steps rely on earlier ones, so the order
// matters.
void ConvertToSSAForm(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	// Newest first: the state's list from its head.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		InsertJoinPredecessorBlocks(psState, psLiveness, psCfg);
		CalcDominators(psState, psCfg);
	}

	SSA_BUILD sBuild;
	std::memset(&sBuild, 0, sizeof(sBuild));
	SSA_VAR_DATA *psData = &sBuild.sData;
	// The counts must be taken before ResetRegisterBookkeeping replaces the register tables; they
	// fix the variable numbers for the whole conversion.
	psData->uOrigNumTemps = psState->uNumRegisters;
	psData->uOrigNumPreds = psState->uNumPredicates;
	ZOR_ASSERT(psData->uOrigNumPreds <= 0xFFFFFFFFU - psData->uOrigNumTemps);
	psData->uVarCount = psData->uOrigNumTemps + psData->uOrigNumPreds;
	psData->pfGetVar = GetTempOrPredVar;
	psData->pfGetVarArg = GetTempOrPredVarArg;
	psData->uArrayNum = ZOR_UNDEF;
	psData->psLiveness = psLiveness;
	InitSSABuild(psState, &sBuild);

	CollectDefBlocks(psState, &sBuild);

	// Callees first, so that a caller already carries its callees' new parameters.
	ZEL_UINT32 uNumFuncs;
	FUNC **apsFuncs = GetFuncsInCallOrder(psState, ZEL_TRUE, &uNumFuncs);
	// All functions are scanned before any parameter is added, so the sets start from the original
	// code and AddImplicitFuncParams alone enters what the new call operands add.
	for (ZEL_UINT32 uFunc = 0; uFunc < uNumFuncs; uFunc++) {
		if (apsFuncs[uFunc]->pchDesc == nullptr) {
			ScanFuncUsesAndDefs(psState, &sBuild, apsFuncs[uFunc]);
		}
	}
	for (ZEL_UINT32 uFunc = 0; uFunc < uNumFuncs; uFunc++) {
		if (apsFuncs[uFunc]->pchDesc == nullptr) {
			// One pass per register type. The predicate pass counts the temporaries just added
			// among the existing parameters, so its own come after them.
			AddImplicitFuncParams(psState, &sBuild, apsFuncs[uFunc], ZOR_REGTYPE_TEMP);
			AddImplicitFuncParams(psState, &sBuild, apsFuncs[uFunc], ZOR_REGTYPE_PREDICATE);
		}
	}
	ZorFreeArray(psState, &apsFuncs, uNumFuncs);

	// This has to wait until the parameters are complete, since finding them depends on the old
	// register numbers and the liveness that goes with them.
	ResetRegisterBookkeeping(psState);

	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		ConvertFunc(psState, &sBuild, FUNC_FROM_LIST_ENTRY(psEntry));
	}
	// The flag goes only after the last function, because renaming any of them depends on it.
	psState->uFlags2 &= ~ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE;

	FreeSSABuild(psState, &sBuild);

	if (psState->psDwarfState != nullptr) {
		// Stand-in: the debug information's propagation of source-variable definitions through PHIs and calls
	}
}
