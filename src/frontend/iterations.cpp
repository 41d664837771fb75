/*
 * Carries pixel shader inputs from whole sets of plane-equation coefficients to numbered
 * coefficient registers, and reshapes the iteration instructions that read them.
 * SetupIndexedCoefficientArrays first trims inputs and indexed arrays to what is read,
 * GroupPointSpriteInputs then chains the point-sprite coordinates, and
 * AllocatePixelInputCoefficients numbers what is left and turns its reads into reads of one
 * hardware array. These passes share the input list, the texture coordinate arrays and the use-def
 * chains, and each relies on the chains matching the registers. The rest merges iterations that
 * are neighbours, pairs F16 ones into one register, or replaces an iteration by multiply-adds.
 */
#include "frontend/iterations.h"

#include <cstdlib>
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "frontend/pixel_inputs.h"
#include "frontend/shader_io_helpers.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/emit.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vf16.h"
#include "ir/vreg.h"
#include "ir/inst_copy.h"
#include "ir/shared_reg_budget.h"
#include "data/bit_utils.h"
#include "data/stack.h"
#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"

// Source slot of the first coefficient set. The set of repeat r begins at 8 + r * set size, so
// with three registers a set (A, B, C) repeat 0 reads slots 8 to 10 and repeat 1 reads 11 to 13.
#define FITERATION_COEFF_ARG_START 8U
// Bounds uSrcStart of a point-sprite input, which GroupPointSpriteInputs uses as an index into its
// local table.
#define ZOR_POINT_SPRITE_COORDS 4U
// Coefficient registers have been assigned to the pixel inputs.
#define ZOR_FLAGS_PIXEL_COEFFS_ALLOCATED 0x100000U

// The passes over the whole shader return at once when this is false, before they read
// sShader.psPS.
static ZEL_BOOL IsPixelShader(const ZOR_STATE *psState)
{
	return psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL ? ZEL_TRUE : ZEL_FALSE;
}

// Goes by the descriptor's type rather than by opcode, so plain and projected iterations both
// pass.
static ZEL_BOOL IsIteration(const INST *psInst)
{
	return g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION ? ZEL_TRUE : ZEL_FALSE;
}

// The list entry lies inside the input, so it is unlinked before the memory is freed. uInputCount
// is not changed here; SetupIndexedCoefficientArrays, which gets here through
// CompactTexCoordArrayElements, counts the inputs afresh afterwards.
void DeletePixelInput(ZOR_STATE *psState, PIXELSHADER_INPUT *psInput)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	DeleteFixedReg(psState, psInput->psFixedReg);
	RemoveFromListFixItrs(&psPS->sInputList, &psInput->sListEntry);
	ZorFree(psState, &psInput, sizeof(*psInput));
}

// A set counts as used when any channel of any of its registers is read, since a plane equation
// needs its coefficients together. A register without a chain counts as unread, so the answer
// means something only while use-def information is valid.
ZEL_BOOL IsCoeffSetUsed(ZOR_STATE *psState, const FIXED_REG *psFixedReg, ZEL_UINT32 uSet)
{
	ZEL_UINT32 uRegOffset = uSet * DVQ_ZOR_COEFFICIENT_SET_SIZE;
	ZOR_ASSERT(uRegOffset < psFixedReg->uConsecutiveRegsCount);
	for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
		const USEDEF_CHAIN *psChain =
		    GetRegisterUseDefChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegOffset + uReg]);
		if (psChain != nullptr && UseDefGetUsedChanMask(psState, psChain) != 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Moves the coefficient sets of psFrom into psTo, starting at repeat uFirstRepeat. With psTo at
// repeat 1, psFrom at repeat 2 and uFirstRepeat 1, psTo grows to repeat 3 and 17 sources, and
// slots 8 to 13 of psFrom land in 11 to 16. The sources are moved, not copied, so psFrom is good
// only for removal afterwards; destinations are left to the caller.
void AppendIterationCoeffArgs(ZOR_STATE *psState, INST *psTo, ZEL_UINT32 uFirstRepeat, INST *psFrom)
{
	ITERATION_PARAMS *psToParams = psTo->u.psIteration;
	ZEL_UINT32 uFromRepeat = psFrom->u.psIteration->uRepeat;
	ZEL_UINT32 uNewRepeat = uFirstRepeat + uFromRepeat;
	// psTo grows only when the sets reach past its present repeats; otherwise they replace sources
	// it already has.
	if (uNewRepeat > psToParams->uRepeat) {
		ZOR_ASSERT(GetArgumentCount(psTo) ==
		           (FITERATION_COEFF_ARG_START + psToParams->uRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE));
		SetArgumentCount(psState, psTo, FITERATION_COEFF_ARG_START + uNewRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE);
		psToParams->uRepeat = uNewRepeat;
	}
	for (ZEL_UINT32 uArg = 0; uArg < uFromRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE; uArg++) {
		MoveSrc(psState, psTo, FITERATION_COEFF_ARG_START + uFirstRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE + uArg, psFrom,
		        FITERATION_COEFF_ARG_START + uArg);
	}
}

// Folds each run of iterations that CanCombineIterations accepts into the first of the run, which
// collects the destinations and coefficient sets of the others in order. Only direct neighbours
// are tried, so any other instruction between two iterations ends the run.
void MergeConsecutiveIterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (!IsIteration(psInst)) {
			continue;
		}
		// Consecutive destinations mean nothing before registers are numbered.
		ZOR_ASSERT(psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS);
		// The same instruction is tried again after each merge: in a run A, B, C, A takes B, and
		// then C is its next instruction. The absorbed instruction is never the one the outer loop
		// stands on, so that loop can go on from psInst.
		for (;;) {
			INST *psNext = GetNextInst(psInst);
			if (psNext == nullptr || !IsIteration(psNext) ||
			    !CanCombineIterations(psState, psInst, psNext)) {
				break;
			}
			// Kept from before the resize, because it is the index at which the absorbed
			// instruction's destinations begin.
			ZEL_UINT32 uOldDestCount = psInst->uDestCount;
			SetDestCount(psState, psInst, uOldDestCount + psNext->uDestCount);
			for (ZEL_UINT32 uDest = 0; uDest < psNext->uDestCount; uDest++) {
				MoveDestAndPartialDest(psState, psInst, uOldDestCount + uDest, psNext, uDest);
			}
			// Passing the current repeat count as the first repeat puts the new sets behind the
			// existing ones, in the same order as the destinations just moved.
			AppendIterationCoeffArgs(psState, psInst, psInst->u.psIteration->uRepeat, psNext);
			RemoveAndFreeInst(psState, psNext);
		}
	}
}

// An input of the sets [uFirstSet, uFirstSet + uCount) of psOld, taking over their registers.
static PIXELSHADER_INPUT *SplitPixelInput(ZOR_STATE *psState, const PIXELSHADER_INPUT *psOld, ZEL_UINT32 uFirstSet,
                                          ZEL_UINT32 uCount)
{
	// Copies register numbers only and touches no use-def record. The caller drops the old
	// definitions of these registers before the call and sets the new ones after it, so that no
	// register is defined by two fixed registers at once.
	const FIXED_REG *psOldReg = psOld->psFixedReg;
	PIXELSHADER_INPUT *psInput = ZorAllocType<PIXELSHADER_INPUT>(psState);
	std::memset(psInput, 0, sizeof(*psInput));
	psInput->eIterationType = psOld->eIterationType;
	// Stays undefined, like the physical register number below, until
	// AllocatePixelInputCoefficients fills in both.
	psInput->uCoeffSetIndex = ZOR_UNDEF;
	// The source position moves along with the first set kept: a run starting at set 2 of an input
	// whose uSrcStart is 4 starts at 6.
	psInput->uSrcStart = psOld->uSrcStart + uFirstSet;
	psInput->uCoeffSetCount = uCount;
	psInput->uFlags = psOld->uFlags;
	FIXED_REG *psNewReg = CreateFixedReg(psState, psOldReg->eProgram, psOldReg->eLocation, psOldReg->sPReg.uType,
	                                     ZOR_UNDEF, uCount * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	psNewReg->uVRegType = psOldReg->uVRegType;
	for (ZEL_UINT32 uReg = 0; uReg < uCount * DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
		// For uFirstSet 2 and three registers a set, old registers 6, 7 and 8 become registers 0,
		// 1 and 2 of the new input.
		psNewReg->auVRegNum[uReg] = psOldReg->auVRegNum[uFirstSet * DVQ_ZOR_COEFFICIENT_SET_SIZE + uReg];
	}
	psInput->psFixedReg = psNewReg;
	return psInput;
}

// Rewrites the reads recorded in psChain as reads of array uArrayIdx. For a plain register each
// read becomes element uOffset; for an array, the offset of the read itself is added, so the
// layout inside the old array is kept.
void RedirectUsesToArrayElement(ZOR_STATE *psState, USEDEF_CHAIN *psChain, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uOffset)
{
	const VREGISTER *psOldReg = psChain->psRegister;
	ZEL_BOOL bOldIsArray = psOldReg->eType == ZOR_REGTYPE_REGARRAY ? ZEL_TRUE : ZEL_FALSE;
	if (bOldIsArray) {
		ZOR_ASSERT(psOldReg->uNumber < psState->uNumVecArrayRegs);
		ZOR_ASSERT(psState->apsVecArrayReg[psOldReg->uNumber] != NULL);
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		// Definitions stay on the old register. AllocatePixelInputCoefficients drops those of the
		// fixed registers once all reads have been moved.
		if (!UseDefIsUse(psUse->eType) || psUse->eType == USE_TYPE_FIXEDREG) {
			continue;
		}
		ZEL_UINT32 uElemOffset = 0;
		if (bOldIsArray) {
			// A function output is recorded by function and position, so its argument comes from
			// the function's output list and not from an instruction.
			const ARG *psOldArg = psUse->eType == USE_TYPE_FUNCOUTPUT ? &psUse->u.psFunc->sOut.asArray[psUse->uLocation]
			                                                           : UseDefGetArg(psState, psUse);
			ZOR_ASSERT(psOldArg->uType == ZOR_REGTYPE_REGARRAY);
			// A read at offset 4 of an array whose first register goes to element 9 becomes a read
			// of element 13.
			uElemOffset = psOldArg->uArrayOffset;
		}
		ARG sElement;
		InitArrayArg(psState, uArrayIdx, uOffset + uElemOffset, &sElement);
		if (psUse->eType != USE_TYPE_FUNCOUTPUT) {
			UseDefReplaceUse(psState, psUse, &sElement);
			continue;
		}
		// A function's outputs are registers of its own: copy the element into one at the end.
		CODEBLOCK *psExit = psUse->u.psFunc->sCfg.psExit;
		ARG sCopy = MakeNewTempArg(psState);
		EmitInst1Src(psState, psExit, nullptr, nullptr, IMOV, &sCopy, &sElement);
		UseDefReplaceUse(psState, psUse, &sCopy);
	}
}

// A read-only array read at constant offsets only: each read takes the element's own register.
static void SplitTexCoordArrayReads(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray)
{
	const VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
	ZOR_ASSERT(psVecArray->uRegType == ZOR_REGTYPE_TEMP);
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psVecArray->sArrayVReg.sUseDefChain.sTree, &sIter); sIter.psCurrent != nullptr;
	     TreeMapNext(&sIter)) {
		USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		// The definitions belong to the inputs themselves; DissolveTexCoordArray renews them after
		// the reads have been split.
		if (psRecord->eType == DEF_TYPE_FIXEDREG) {
			continue;
		}
		if (psRecord->eType != USE_TYPE_SRC && psRecord->eType != USE_TYPE_OLDDEST) {
			// Written, or passed whole: only a real array-to-registers conversion can place these.
			ZOR_REFUSE_NO_CODE_GENERATION();
		}
		const ARG *psArg = UseDefGetArg(psState, psRecord);
		ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY);
		ZOR_ASSERT(psArg->uArrayOffset < psVecArray->uRegs);
		ARG sElement;
		// Element n of the array is temporary uBaseReg + n, so with base 20 a read at offset 4
		// becomes a read of temporary 24.
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psVecArray->uBaseReg + psArg->uArrayOffset, &sElement);
		UseDefReplaceUse(psState, psRecord, &sElement);
	}
}

// With no index into it, an array is only a run of separate inputs.
static void DissolveTexCoordArray(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray)
{
	// Takes the array apart in a fixed order: reads go to the element registers first, then each
	// input's definitions move from the array to those registers, and the array is freed last,
	// when nothing here refers to it any more.
	ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
	SplitTexCoordArrayReads(psState, psArray);
	for (ZEL_UINT32 uElem = 0; uElem < psArray->uArrayLengthInCoeffSets; uElem++) {
		PIXELSHADER_INPUT *psElem = psArray->apsElements[uElem];
		ZOR_ASSERT(psElem->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY);
		// Without the flag, the list rebuild in SetupIndexedCoefficientArrays treats the element
		// as an ordinary input and drops it if it is unread.
		psElem->uFlags &= ~PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY;
		FIXED_REG *psFixedReg = psElem->psFixedReg;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			// Dropped while the fixed register still names the array, and set again below once it
			// does not. Clearing uRegArrayIdx first would leave the old records behind in the
			// array's chain.
			UseDefDropFixedRegDef(psState, psFixedReg, uReg);
		}
		psFixedReg->uRegArrayIdx = ZOR_UNDEF;
		psFixedReg->uRegArrayOffset = 0;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			UseDefSetFixedRegDef(psState, psFixedReg, uReg);
		}
	}
	// Its registers are separate inputs now, each placed on its own.
	FreeVecArrayReg(psState, psArray->uRegArrayIdx);
	// ZOR_UNDEF marks the array as dissolved; GetBoundTexCoordArray and the array loop in
	// SetupIndexedCoefficientArrays skip it from here on.
	psArray->uRegArrayIdx = ZOR_UNDEF;
	ZorFree(psState, &psArray->apsElements,
	        ZorArraySize(psState, psArray->uArrayLengthInCoeffSets, sizeof(PIXELSHADER_INPUT *)));
}

/*
 * Coefficient arrays indexed through a multiply: when every index is a
 * multiple of G sets and each period of G sets is read only in sets F to
 * F + U - 1, the array keeps just those U sets a period.
 */

// Marks an index multiply already met in the array being looked at.
#define INST_ISIDXMUL INST_LOCAL0
#define IIDXLOAD_ARG_ARRAY 0U
#define IIDXLOAD_ARG_INDEX 1U
// The slot holds ZOR_REGTYPE_UNUSEDSOURCE when the iteration has no dynamic index.
#define ITERATION_ARG_INDEX 2U

// Facts gathered about one array at a time. A single instance serves all arrays in turn, so the
// stack must be empty and the marks cleared before the next array is looked at; otherwise a
// multiply shared by two arrays would be taken as already met.
typedef struct INDEX_MULTIPLIES_TAG {
	// The multiplies met, each once.
	ZOR_STACK *psMuls;
	// Greatest common divisor of their multipliers, in coefficient sets.
	ZEL_UINT32 uStrideGCDInSets;
	// Results of the secondary program the copies of its multiplies will need.
	SHADD sExtraSH;
} INDEX_MULTIPLIES;

// The source that indexes the array dynamically when psUse is the array read
// that carries one, else ZOR_UNDEF.
static ZEL_UINT32 GetDynamicIndexSrc(const USEDEF *psUse)
{
	if (psUse->eType != USE_TYPE_SRC) {
		return ZOR_UNDEF;
	}
	const INST *psInst = UseDefGetInst(psUse);
	// An iteration reads many coefficient registers but has one index, so only its first
	// coefficient source reports it. The other coefficient sources give ZOR_UNDEF and add nothing.
	if (IsIteration(psInst) && psUse->uLocation == FITERATION_COEFF_ARG_START) {
		return ITERATION_ARG_INDEX;
	}
	if (psInst->eOpcode == IIDXLOAD && psUse->uLocation == IIDXLOAD_ARG_ARRAY) {
		return IIDXLOAD_ARG_INDEX;
	}
	return ZOR_UNDEF;
}

static ZEL_UINT32 GetInstProgram(const INST *psInst)
{
	return psInst->psBlock->psOwner->psFunc->eProgram;
}

// Clears the mark of each multiply still on the stack and empties the stack, along with the
// reserved shared registers. It does not reset the stride, which the array loop sets to zero
// itself, and after a completed compaction it finds no multiply left.
static void ForgetIndexMultiplies(ZOR_STATE *psState, INDEX_MULTIPLIES *psMuls)
{
	while (!ZorStackEmpty(psMuls->psMuls)) {
		INST *psMul = *static_cast<INST **>(ZorStackTop(psMuls->psMuls));
		ZOR_ASSERT(GetBit(psMul->auFlag, INST_ISIDXMUL));
		SetBit(psMul->auFlag, INST_ISIDXMUL, ZEL_FALSE);
		ZorStackPop(psState, psMuls->psMuls);
	}
	SHAdd_Init(&psMuls->sExtraSH);
}

// Records the multiply behind every dynamic index of the array. False, with
// nothing recorded, when an index is not an unpredicated multiply by an
// immediate or a copy of one would not fit the shared registers.
static ZEL_BOOL CollectIndexMultiplies(ZOR_STATE *psState, VEC_ARRAY_REG *psVecArray, INDEX_MULTIPLIES *psMuls)
{
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psVecArray->sArrayVReg.sUseDefChain.sTree, &sIter); sIter.psCurrent != nullptr;
	     TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		ZEL_UINT32 uIndexSrc = GetDynamicIndexSrc(psUse);
		if (uIndexSrc == ZOR_UNDEF) {
			continue;
		}
		const INST *psInst = UseDefGetInst(psUse);
		// An iteration may read the array at a constant offset only, and then puts no condition on
		// the stride.
		if (psInst->asArg[uIndexSrc].uType == ZOR_REGTYPE_UNUSEDSOURCE) {
			continue;
		}
		ZEL_UINT32 uDestIdx;
		INST *psMul = UseDefGetDefInstOfSrc(psState, psInst, uIndexSrc, &uDestIdx);
		ZEL_UINT32 uMultiplier;
		// An index of any other form need not be a multiple of a known number of sets, so one of
		// them is enough to keep the whole array as it is.
		if (psMul == nullptr || psMul->eOpcode != IUMUL16 || !NoPredicate(psState, psMul) ||
		    GetFirstImmediateSrc(psState, psMul, &uMultiplier) == ZOR_UNDEF) {
			ForgetIndexMultiplies(psState, psMuls);
			return ZEL_FALSE;
		}
		// The stride starts at zero, and Gcd(0, m) is m, so the first multiplier is taken whole.
		// Multipliers 6 and then 4 give 6 and then 2: both indices step by whole periods of 2
		// sets.
		psMuls->uStrideGCDInSets = static_cast<ZEL_UINT32>(Gcd(psMuls->uStrideGCDInSets, uMultiplier));
		// One multiply can index several reads. It is stacked once, so that it is copied and
		// scaled once.
		if (GetBit(psMul->auFlag, INST_ISIDXMUL)) {
			continue;
		}
		if (GetInstProgram(psMul) == PROGRAM_SECONDARY) {
			// The copy of a multiply in the secondary program needs a shared register for its
			// result. Room is checked for one more at a time, before any code is changed, so
			// giving up here has nothing to undo but the marks.
			if (!SHAdd_Fits(psState, &psMuls->sExtraSH)) {
				ForgetIndexMultiplies(psState, psMuls);
				return ZEL_FALSE;
			}
			SHAdd_AddOne(&psMuls->sExtraSH);
		}
		SetBit(psMul->auFlag, INST_ISIDXMUL, ZEL_TRUE);
		ZorStackPush(psState, psMuls->psMuls, &psMul);
	}
	return ZEL_TRUE;
}

// A copy of the multiply after it, multiplying by uMultiplier * uUsedSets / G,
// takes over the indices of this array's reads that the multiply gave.
static void ScaleIndexMultiply(ZOR_STATE *psState, INST *psMul, ZEL_UINT32 uArrayIdx, INDEX_MULTIPLIES *psMuls,
                               ZEL_UINT32 uUsedSets)
{
	// Scales the multiplier from periods of G sets to periods of U sets. With multiplier 6, G = 3
	// and U = 1 the new multiplier is 6 / 3 * 1 = 2: an index that stepped over two periods of
	// three sets now steps over two periods of one set.
	ZEL_UINT32 uStride = psMuls->uStrideGCDInSets;
	ZEL_UINT32 uImmSrcValue;
	ZEL_UINT32 uImmSrc = GetFirstImmediateSrc(psState, psMul, &uImmSrcValue);
	ZOR_ASSERT(uImmSrc != ZOR_UNDEF);
	// Holds because G divides each multiplier that CollectIndexMultiplies accepted; a remainder
	// would be lost in the division.
	ZOR_ASSERT((uImmSrcValue % uStride) == 0);
	// uUsedSets < G, so the new multiplier is below the old one.
	ZEL_UINT32 uNewValue = static_cast<ZEL_UINT32>(static_cast<ZEL_UINT64>(uImmSrcValue / uStride) * uUsedSets);

	ARG sNewIndex;
	// The copy stays in the program of the original, so a secondary result goes into one of the
	// shared registers reserved earlier, and a result elsewhere into a new temporary.
	if (GetInstProgram(psMul) == PROGRAM_SECONDARY) {
		SHAdd_TakeSharedReg(psState, &psMuls->sExtraSH, &sNewIndex);
	} else {
		sNewIndex = MakeNewTempArg(psState);
	}
	// The original multiply keeps its value, because reads of other arrays and ordinary arithmetic
	// may still use it.
	INST *psCopy = CopyInst(psState, psMul);
	InsertInstAfter(psState, psMul->psBlock, psCopy, psMul);
	SetSrcImmediateValue(psState, psCopy, uImmSrc, uNewValue);
	SetDestFromArg(psState, psCopy, 0, &sNewIndex);

	const ARG *psOldIndex = &psMul->asDest[0];
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psOldIndex->uType, psOldIndex->uNumber);
	ZOR_ASSERT(psChain != NULL);
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (psUse->eType != USE_TYPE_SRC) {
			continue;
		}
		const INST *psReader = UseDefGetInst(psUse);
		ZEL_UINT32 uArraySrc;
		if (IsIteration(psReader) && psUse->uLocation == ITERATION_ARG_INDEX) {
			uArraySrc = FITERATION_COEFF_ARG_START;
		} else if (psReader->eOpcode == IIDXLOAD && psUse->uLocation == IIDXLOAD_ARG_INDEX) {
			uArraySrc = IIDXLOAD_ARG_ARRAY;
		} else {
			// Any use of the old product that is not the index slot of an iteration or an indexed
			// load keeps the unscaled value.
			continue;
		}
		// Reads of other arrays keep the index they were given.
		const ARG *psArray = &psReader->asArg[uArraySrc];
		if (psArray->uType == ZOR_REGTYPE_REGARRAY && psArray->uNumber == uArrayIdx) {
			UseDefReplaceUse(psState, psUse, &sNewIndex);
		}
	}
}

// Keeps sets F .. F + U - 1 of each period of G sets: the others are deleted
// and the kept ones move down, their registers renumbered.
static void CompactTexCoordArrayElements(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray, ZEL_UINT32 uStride,
                                         ZEL_UINT32 uFirstUsedCoeffSet, ZEL_UINT32 uUsedSets)
{
	// With G = 4, F = 1, U = 2 and ten sets, sets 1, 2, 5, 6 and 9 stay and become sets 0 to 4.
	// The array's base register does not change; only offsets from it do.
	VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
	ZEL_UINT32 uInCoeffSet = 0;
	ZEL_UINT32 uOutCoeffSet = 0;
	while (uInCoeffSet < psArray->uArrayLengthInCoeffSets) {
		// The second condition ends the last period early when the length is not a multiple of the
		// stride, as with sets 8 and 9 in a length of ten.
		for (ZEL_UINT32 uSetInPeriod = 0; uSetInPeriod < uStride && uInCoeffSet < psArray->uArrayLengthInCoeffSets;
		     uSetInPeriod++, uInCoeffSet++) {
			PIXELSHADER_INPUT *psElem = psArray->apsElements[uInCoeffSet];
			if (uSetInPeriod < uFirstUsedCoeffSet || uSetInPeriod >= uFirstUsedCoeffSet + uUsedSets) {
				// This frees the input, but its pointer stays in apsElements until a kept element
				// overwrites it or the shrink below cuts it off.
				DeletePixelInput(psState, psElem);
				continue;
			}
			FIXED_REG *psFixedReg = psElem->psFixedReg;
			ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
			ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == DVQ_ZOR_COEFFICIENT_SET_SIZE);
			ZOR_ASSERT(psFixedReg->uRegArrayIdx == psArray->uRegArrayIdx);
			ZOR_ASSERT(psFixedReg->uRegArrayOffset == uInCoeffSet * DVQ_ZOR_COEFFICIENT_SET_SIZE);
			ZEL_UINT32 uNewOffset = uOutCoeffSet * DVQ_ZOR_COEFFICIENT_SET_SIZE;
			for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
				ZOR_ASSERT(psFixedReg->auVRegNum[uReg] == psVecArray->uBaseReg + psFixedReg->uRegArrayOffset + uReg);
				// The definition is dropped under the old offset and register number, so this must
				// come before either of them changes.
				UseDefDropFixedRegDef(psState, psFixedReg, uReg);
			}
			psFixedReg->uRegArrayOffset = uNewOffset;
			// The new registers belong to this set or an earlier one, and earlier sets have been
			// deleted or moved down by now, so no two kept elements claim the same register.
			for (ZEL_UINT32 uReg = 0; uReg < DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg++) {
				psFixedReg->auVRegNum[uReg] = psVecArray->uBaseReg + uNewOffset + uReg;
				UseDefSetFixedRegDef(psState, psFixedReg, uReg);
			}
			// The output position never passes the input position, so no element is overwritten
			// before it has been looked at.
			psArray->apsElements[uOutCoeffSet++] = psElem;
		}
	}
	ZOR_ASSERT(uInCoeffSet == psArray->uArrayLengthInCoeffSets);
	psArray->apsElements = static_cast<PIXELSHADER_INPUT **>(
	    ZorRealloc(psState, psArray->apsElements,
	               ZorArraySize(psState, psArray->uArrayLengthInCoeffSets, sizeof(PIXELSHADER_INPUT *)),
	               ZorArraySize(psState, uOutCoeffSet, sizeof(PIXELSHADER_INPUT *))));
	psArray->uArrayLengthInCoeffSets = uOutCoeffSet;
	// Registers past the kept sets would only widen the array that coefficient allocation places.
	psVecArray->uRegs = uOutCoeffSet * DVQ_ZOR_COEFFICIENT_SET_SIZE;
}

// Compacts the array when its reads leave sets of every period unread;
// psMuls holds its index multiplies, all marked.
static void CompactIndexedTexCoordArray(ZOR_STATE *psState, TEXCOORD_ARRAY *psArray, INDEX_MULTIPLIES *psMuls)
{
	// Works in two steps: it finds which sets of a period are read, and then, if some can go,
	// rescales the multiplies, rewrites the constant offsets and moves the elements. All three
	// must use the same F, U and G, or reads would land in the wrong set.
	ZEL_UINT32 uStride = psMuls->uStrideGCDInSets;
	ZOR_ASSERT(uStride > 0);
	VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
	TREE_MAP_CORE *psUses = &psVecArray->sArrayVReg.sUseDefChain.sTree;

	// Sets read, modulo the stride (no set beyond the array is ever read).
	ZEL_UINT32 uPeriodSets = uStride < psArray->uArrayLengthInCoeffSets ? uStride : psArray->uArrayLengthInCoeffSets;
	// One bit a set, rounded up to whole words: 33 sets take 2 words.
	ZEL_UINT32 uWords = (uPeriodSets + 31U) / 32U;
	ZEL_UINT32 *auUsedSets = ZorAllocArray<ZEL_UINT32>(psState, uWords);
	std::memset(auUsedSets, 0, uWords * sizeof(ZEL_UINT32));
	TREE_ITERATOR sIter;
	for (TreeMapFirst(psUses, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord->eType == DEF_TYPE_FIXEDREG) {
			continue;
		}
		const ARG *psArg = UseDefGetArg(psState, psRecord);
		ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber == psArray->uRegArrayIdx);
		ZOR_ASSERT(psArg->uArrayOffset < psVecArray->uRegs);
		// A dynamic index adds whole multiples of G sets, so the constant offset alone tells the
		// place within the period. With three registers a set and G = 3, offset 13 is in set 4,
		// which is place 1.
		SetBit(auUsedSets, (psArg->uArrayOffset / DVQ_ZOR_COEFFICIENT_SET_SIZE) % uStride, ZEL_TRUE);
	}
	// Only the first and last used places matter; unused sets between them are kept. If places 0
	// and 2 of a period of 4 are read, F is 0 and U is 3.
	ZEL_UINT32 uFirstUsedCoeffSet = ZOR_UNDEF;
	ZEL_UINT32 uLastUsedCoeffSet = ZOR_UNDEF;
	for (ZEL_UINT32 uSet = 0; uSet < uPeriodSets; uSet++) {
		if (GetBit(auUsedSets, uSet)) {
			uFirstUsedCoeffSet = uFirstUsedCoeffSet == ZOR_UNDEF ? uSet : uFirstUsedCoeffSet;
			uLastUsedCoeffSet = uSet;
		}
	}
	ZorFree(psState, &auUsedSets, ZorArraySize(psState, uWords, sizeof(ZEL_UINT32)));
	ZOR_ASSERT(uFirstUsedCoeffSet != ZOR_UNDEF);
	ZEL_UINT32 uUsedSets = uLastUsedCoeffSet - uFirstUsedCoeffSet + 1U;
	// Every place lies between the first and the last used one, so nothing can be dropped. The
	// multiplies are still marked and stacked, and the caller clears them.
	if (uUsedSets >= uStride) {
		return;
	}

	while (!ZorStackEmpty(psMuls->psMuls)) {
		INST *psMul = *static_cast<INST **>(ZorStackTop(psMuls->psMuls));
		ZorStackPop(psState, psMuls->psMuls);
		// The mark goes before ScaleIndexMultiply copies the instruction, so the copy cannot carry
		// it into the look at a later array.
		SetBit(psMul->auFlag, INST_ISIDXMUL, ZEL_FALSE);
		ScaleIndexMultiply(psState, psMul, psArray->uRegArrayIdx, psMuls, uUsedSets);
	}
	// Each secondary multiply reserved one shared register and has now taken it; anything left
	// would mean that the two counts disagree.
	ZOR_ASSERT(SHAdd_IsEmptySet(&psMuls->sExtraSH));

	// Offsets fit in 32 bits: they stay below the array's length.
	ZEL_UINT32 uPeriodDwords = uStride * DVQ_ZOR_COEFFICIENT_SET_SIZE;
	ZEL_UINT32 uFirstUsedDwords = uFirstUsedCoeffSet * DVQ_ZOR_COEFFICIENT_SET_SIZE;
	for (TreeMapFirst(psUses, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRecord = UseDefFromTreeNode(sIter.psCurrent);
		if (psRecord->eType == DEF_TYPE_FIXEDREG) {
			continue;
		}
		// The argument is changed in place. The array has one chain for all its elements, and the
		// array number stays the same.
		ARG *psArg = UseDefGetArg(psState, psRecord);
		// With G = 4, F = 1, U = 2 and three registers a set, offset 19 is register 1 of set 6:
		// period 1, remainder 7. The new offset is 7 + 1 * 2 * 3 - 3 = 10, register 1 of set 3,
		// which is where CompactTexCoordArrayElements puts old set 6.
		ZEL_UINT32 uPeriod = psArg->uArrayOffset / uPeriodDwords;
		ZEL_UINT32 uIndexOffsetMod = psArg->uArrayOffset % uPeriodDwords;
		// F is the lowest place that any read marked, so the subtraction below cannot wrap.
		ZOR_ASSERT(uIndexOffsetMod >= uFirstUsedDwords);
		psArg->uArrayOffset =
		    uIndexOffsetMod + uPeriod * uUsedSets * DVQ_ZOR_COEFFICIENT_SET_SIZE - uFirstUsedDwords;
	}
	CompactTexCoordArrayElements(psState, psArray, uStride, uFirstUsedCoeffSet, uUsedSets);
}

// Settles the arrays first and then the input list, because a dissolved array turns its elements
// into ordinary inputs for the list pass to trim. It must come before
// AllocatePixelInputCoefficients, which expects inputs without numbers and numbers whatever is
// still listed.
void SetupIndexedCoefficientArrays(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	// Without chains every set would look unread, and inputs still read would be deleted.
	ZOR_ASSERT(psPS->uInputCount == 0 || UseDefInfoValidForRegType(&psState->uFlags2, ZOR_REGTYPE_TEMP));
	INDEX_MULTIPLIES sMuls;
	sMuls.psMuls = ZorStackCreate(psState, sizeof(INST *));
	for (ZEL_UINT32 uArray = 0; uArray < psPS->uTexCoordArrayCount; uArray++) {
		TEXCOORD_ARRAY *psArray = &psPS->asTexCoordArrays[uArray];
		if (psArray->uRegArrayIdx == ZOR_UNDEF) {
			continue;
		}
		ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
		sMuls.uStrideGCDInSets = 0;
		SHAdd_Init(&sMuls.sExtraSH);
		// An index of unsuitable form leaves the array whole and still bound; its elements keep
		// their flag and so survive the list pass below.
		if (!CollectIndexMultiplies(psState, psState->apsVecArrayReg[psArray->uRegArrayIdx], &sMuls)) {
			continue;
		}
		// No multiply means that no read carries a dynamic index, since any index of another kind
		// has already failed the collection.
		if (ZorStackEmpty(sMuls.psMuls)) {
			DissolveTexCoordArray(psState, psArray);
			continue;
		}
		// A stride of zero would be a divisor in the compaction, so this case leaves before it.
		if (sMuls.uStrideGCDInSets == 0) {
			// Every index is multiplied by zero: nothing to compact by.
			ForgetIndexMultiplies(psState, &sMuls);
			continue;
		}
		CompactIndexedTexCoordArray(psState, psArray, &sMuls);
		// Left when the array had nothing to drop.
		ForgetIndexMultiplies(psState, &sMuls);
	}
	ZorStackDelete(psState, sMuls.psMuls);

	// Rebuild the list: array elements stay, other inputs keep only the runs of sets read.
	ZOR_LIST sOld = psPS->sInputList;
	psPS->sInputList.psHead = nullptr;
	psPS->sInputList.psTail = nullptr;
	psPS->uInputCount = 0;
	ZOR_LIST_ENTRY *psNextEntry;
	for (ZOR_LIST_ENTRY *psEntry = sOld.psHead; psEntry != nullptr; psEntry = psNextEntry) {
		// Read before the links are cleared and before the input may be freed.
		psNextEntry = psEntry->psNext;
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		psEntry->psNext = nullptr;
		psEntry->psPrev = nullptr;
		// Elements of an indexed array stay even if they look unread, because an index may reach
		// them at run time.
		if (psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) {
			AppendToListFixItrs(&psPS->sInputList, psEntry);
			psPS->uInputCount++;
			continue;
		}
		FIXED_REG *psOldReg = psInput->psFixedReg;
		ZEL_UINT32 uSetCount = psInput->uCoeffSetCount;
		ZEL_UINT32 uSet = 0;
		while (uSet < uSetCount) {
			// Each run of neighbouring read sets becomes an input of its own. If sets 0, 1 and 3
			// of four are read, two inputs result: one of two sets, and one of a single set whose
			// uSrcStart is 3 higher.
			if (!IsCoeffSetUsed(psState, psOldReg, uSet)) {
				uSet++;
				continue;
			}
			ZEL_UINT32 uRunEnd = uSet + 1;
			while (uRunEnd < uSetCount && IsCoeffSetUsed(psState, psOldReg, uRunEnd)) {
				uRunEnd++;
			}
			for (ZEL_UINT32 uReg = uSet * DVQ_ZOR_COEFFICIENT_SET_SIZE; uReg < uRunEnd * DVQ_ZOR_COEFFICIENT_SET_SIZE;
			     uReg++) {
				// The new input takes over the same register numbers, so the old definitions have
				// to go before the new ones are set.
				UseDefDropFixedRegDef(psState, psOldReg, uReg);
			}
			PIXELSHADER_INPUT *psRun = SplitPixelInput(psState, psInput, uSet, uRunEnd - uSet);
			for (ZEL_UINT32 uReg = 0; uReg < psRun->psFixedReg->uConsecutiveRegsCount; uReg++) {
				UseDefSetFixedRegDef(psState, psRun->psFixedReg, uReg);
			}
			AppendToListFixItrs(&psPS->sInputList, &psRun->sListEntry);
			psPS->uInputCount++;
			uSet = uRunEnd;
		}
		// The old input goes whether or not a run was taken from it, so an input without a read
		// set disappears from the shader.
		DeleteFixedReg(psState, psOldReg);
		ZorFree(psState, &psInput, sizeof(*psInput));
	}
}

// Sorts the point-sprite inputs by coordinate, fills the gaps with new inputs and links their
// registers into one chain. It belongs after SetupIndexedCoefficientArrays, which would delete the
// fillers because nothing reads them.
void GroupPointSpriteInputs(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	PIXELSHADER_INPUT *apsPointSprite[ZOR_POINT_SPRITE_COORDS] = {};
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->eIterationType != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
			continue;
		}
		ZOR_ASSERT(psInput->uSrcStart < ZOR_POINT_SPRITE_COORDS);
		// Each coordinate may have one input; a second would displace the first and leave it
		// outside the chain.
		ZOR_ASSERT(apsPointSprite[psInput->uSrcStart] == NULL);
		apsPointSprite[psInput->uSrcStart] = psInput;
		// The count is the highest coordinate met plus one. If only coordinate 2 is read the count
		// is 3, and coordinates 0 and 1 are created below.
		uCount = psInput->uSrcStart + 1 > uCount ? psInput->uSrcStart + 1 : uCount;
	}
	// The hardware iterates the coordinates as one run from the first.
	REGISTER_GROUP *psPrevLast = nullptr;
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		if (apsPointSprite[uIdx] == nullptr) {
			apsPointSprite[uIdx] = CreatePixelInput(psState, TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, uIdx, ZOR_UNDEF);
			SetupFixedVRegGroups(psState, apsPointSprite[uIdx]->psFixedReg);
		}
		FIXED_REG *psFixedReg = apsPointSprite[uIdx]->psFixedReg;
		// Inputs covering several sets cannot be placed by coordinate here, so each one must be a
		// single set.
		ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == DVQ_ZOR_COEFFICIENT_SET_SIZE);
		ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
		ZOR_ASSERT(psGroup != NULL);
		ZOR_ASSERT(psGroup->psFixedReg == psFixedReg && psGroup->uFixedRegOffset == 0);
		// Links the last register of the previous coordinate to the first of this one.
		// AssignChainCoefficients follows these links, which is what gives the coordinates
		// consecutive numbers.
		if (psPrevLast != nullptr) {
			ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrevLast->uRegister, psPrevLast, psGroup->uRegister,
			                                     psGroup, ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
			ZOR_ASSERT(bRet);
		}
		psPrevLast = FindRegisterGroup(psState, psFixedReg->auVRegNum[DVQ_ZOR_COEFFICIENT_SET_SIZE - 1U]);
		ZOR_ASSERT(psPrevLast != NULL);
	}
}

// Numbers one array element from uNext and returns the next free register. Register groups are not
// looked at: the caller goes through the elements in order, and that alone makes the run unbroken.
static ZEL_UINT32 AssignCoefficients(ZOR_STATE *psState, PIXELSHADER_INPUT *psInput, ZEL_UINT32 uNext)
{
	FIXED_REG *psFixedReg = psInput->psFixedReg;
	ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_COEFFICIENT);
	ZOR_ASSERT(psFixedReg->sPReg.uNumber == ZOR_UNDEF);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == psInput->uCoeffSetCount * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_COEFFICIENT, uNext);
	return uNext + psFixedReg->uConsecutiveRegsCount;
}

// Numbers every input fixed register along the chain from psGroup, in order.
static ZEL_UINT32 AssignChainCoefficients(ZOR_STATE *psState, const REGISTER_GROUP *psGroup, ZEL_UINT32 uNext)
{
	// A fixed register covers as many chain entries as it has registers, and the inner loop steps
	// over them all, so the outer loop always stands on the first register of the next one. Two
	// chained inputs of three registers with uNext 6 get 6 to 8 and 9 to 11, and 12 is returned.
	while (psGroup != nullptr) {
		FIXED_REG *psFixedReg = psGroup->psFixedReg;
		ZOR_ASSERT(psFixedReg != NULL && psGroup->uFixedRegOffset == 0);
		ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_COEFFICIENT);
		ZOR_ASSERT(psFixedReg->sPReg.uNumber == ZOR_UNDEF);
		ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount % DVQ_ZOR_COEFFICIENT_SET_SIZE == 0);
		for (ZEL_UINT32 i = 0; i < psFixedReg->uConsecutiveRegsCount; i++) {
			ZOR_ASSERT(psGroup != NULL);
			ZOR_ASSERT(psGroup->uRegister == psFixedReg->auVRegNum[i]);
			psGroup = psGroup->psNext;
		}
		ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_COEFFICIENT, uNext);
		uNext += psFixedReg->uConsecutiveRegsCount;
	}
	return uNext;
}

// Compares rather than subtracts, because the difference of two unsigned indices need not fit the
// int result. Inputs own separate registers, so their indices differ and the order is fully
// determined.
static int ComparePixelInputs(const void *pvA, const void *pvB)
{
	const PIXELSHADER_INPUT *psA = *static_cast<PIXELSHADER_INPUT *const *>(pvA);
	const PIXELSHADER_INPUT *psB = *static_cast<PIXELSHADER_INPUT *const *>(pvB);
	return psA->uCoeffSetIndex < psB->uCoeffSetIndex ? -1 : (psA->uCoeffSetIndex > psB->uCoeffSetIndex ? 1 : 0);
}

// The arrays still indexed dynamically; the others were dissolved into their elements.
static TEXCOORD_ARRAY *GetBoundTexCoordArray(ZOR_STATE *psState, ZEL_UINT32 uArray)
{
	TEXCOORD_ARRAY *psArray = &psState->sShader.psPS->asTexCoordArrays[uArray];
	if (psArray->uRegArrayIdx == ZOR_UNDEF) {
		return nullptr;
	}
	ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
	ZOR_ASSERT(psArray->uArrayLengthInCoeffSets > 0);
	return psArray;
}

// Works in stages that depend on each other: number the registers, put the list in register order,
// move the reads over to the hardware array, and last give the fixed registers their hardware
// numbers. The temporary numbers must survive until the reads have been moved, since the chains
// are found by them.
void AllocatePixelInputCoefficients(ZOR_STATE *psState)
{
	if (!IsPixelShader(psState)) {
		return;
	}
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;

	// Inputs chained by register groups (the point-sprite coordinates) take
	// consecutive sets in chain order, where the chain's head is met.
	ZEL_UINT32 uNext = 0;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) {
			continue;
		}
		const FIXED_REG *psFixedReg = psInput->psFixedReg;
		ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_COEFFICIENT);
		ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount > 0);
		const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
		ZOR_ASSERT(psGroup != NULL);
		// An input further along a chain is skipped here and numbered with its head, wherever in
		// the list that head stands.
		if (psGroup->psPrev == nullptr) {
			uNext = AssignChainCoefficients(psState, psGroup, uNext);
		}
	}

	// An array read through an index needs its sets in one run, after the single inputs.
	for (ZEL_UINT32 uArray = 0; uArray < psPS->uTexCoordArrayCount; uArray++) {
		TEXCOORD_ARRAY *psArray = GetBoundTexCoordArray(psState, uArray);
		if (psArray == nullptr) {
			continue;
		}
		// Elements are numbered in array order, so an offset into the array stays valid as an
		// offset from its first coefficient register.
		for (ZEL_UINT32 uElem = 0; uElem < psArray->uArrayLengthInCoeffSets; uElem++) {
			PIXELSHADER_INPUT *psElem = psArray->apsElements[uElem];
			ZOR_ASSERT(psElem->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY);
			uNext = AssignCoefficients(psState, psElem, uNext);
		}
	}

	ZEL_UINT32 uInputCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		// An element of no array still indexed would be left unnumbered.
		ZOR_ASSERT(psInput->psFixedReg->sPReg.uNumber < uNext);
		// With three registers a set, register 12 gives set index 4.
		psInput->uCoeffSetIndex = psInput->psFixedReg->sPReg.uNumber / DVQ_ZOR_COEFFICIENT_SET_SIZE;
		uInputCount++;
	}
	ZOR_ASSERT(uInputCount == psPS->uInputCount);
	psPS->uCoeffRegCount = uNext;

	if (uInputCount > 0) {
		// The list is sorted through an array of pointers and then linked again from empty, so
		// that its order matches the coefficient numbers.
		PIXELSHADER_INPUT **apsInputs = ZorAllocArray<PIXELSHADER_INPUT *>(psState, uInputCount);
		ZEL_UINT32 uInput = 0;
		for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			apsInputs[uInput++] = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		}
		std::qsort(apsInputs, uInputCount, sizeof(apsInputs[0]), ComparePixelInputs);
		psPS->sInputList.psHead = nullptr;
		psPS->sInputList.psTail = nullptr;
		for (uInput = 0; uInput < uInputCount; uInput++) {
			apsInputs[uInput]->sListEntry.psNext = nullptr;
			apsInputs[uInput]->sListEntry.psPrev = nullptr;
			AppendToListFixItrs(&psPS->sInputList, &apsInputs[uInput]->sListEntry);
		}
		ZorFree(psState, &apsInputs, ZorArraySize(psState, uInputCount, sizeof(PIXELSHADER_INPUT *)));
	}
	// Set even when the shader has no inputs, because allocation is finished in that case too.
	psState->uFlags |= ZOR_FLAGS_PIXEL_COEFFS_ALLOCATED;
	if (uInputCount == 0) {
		return;
	}

	// Every read of an input becomes a read of the coefficient registers themselves.
	ZEL_UINT32 uHwCoeffRegArray =
	    AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_INPUTS, ZOR_UNDEF, ZOR_REGTYPE_COEFFICIENT, uNext);
	ZOR_ASSERT(uHwCoeffRegArray < psState->uNumVecArrayRegs);
	for (ZEL_UINT32 uArray = 0; uArray < psPS->uTexCoordArrayCount; uArray++) {
		TEXCOORD_ARRAY *psArray = GetBoundTexCoordArray(psState, uArray);
		if (psArray == nullptr) {
			continue;
		}
		const PIXELSHADER_INPUT *psFirstElem = psArray->apsElements[0];
		ZEL_UINT32 uFirstReg = psFirstElem->psFixedReg->sPReg.uNumber;
		// Checks that the elements lie one after another; the redirect below uses a single base
		// for the whole array and would read wrong sets if there were a gap.
		for (ZEL_UINT32 uElem = 1; uElem < psArray->uArrayLengthInCoeffSets; uElem++) {
			const PIXELSHADER_INPUT *psElem = psArray->apsElements[uElem];
			ZOR_ASSERT(psElem->psFixedReg->sPReg.uNumber ==
			           psFirstElem->psFixedReg->sPReg.uNumber + uElem * DVQ_ZOR_COEFFICIENT_SET_SIZE);
		}
		VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
		RedirectUsesToArrayElement(psState, &psVecArray->sArrayVReg.sUseDefChain, uHwCoeffRegArray, uFirstReg);
		// The array's own record now describes the coefficient registers in place of the
		// temporaries, so IsCoefficientSource accepts an argument that still names it.
		psVecArray->uRegType = ZOR_REGTYPE_COEFFICIENT;
		psVecArray->uBaseReg = uFirstReg;
	}
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		if (psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) {
			continue;
		}
		FIXED_REG *psFixedReg = psInput->psFixedReg;
		ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		ZOR_ASSERT(psFixedReg->uRegArrayIdx == ZOR_UNDEF);
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
			// A register without a chain has no reads to move.
			if (psChain != nullptr) {
				RedirectUsesToArrayElement(psState, psChain, uHwCoeffRegArray, psFixedReg->sPReg.uNumber + uReg);
			}
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = PIXELSHADER_INPUT_FROM_ENTRY(psEntry)->psFixedReg;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			// The definition is dropped under the temporary's number, before that number is
			// overwritten with the hardware one. From here on the fixed register holds the same
			// numbers on both sides.
			UseDefDropFixedRegDef(psState, psFixedReg, uReg);
			psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
		}
		psFixedReg->uVRegType = ZOR_REGTYPE_COEFFICIENT;
		psFixedReg->uRegArrayIdx = ZOR_UNDEF;
		psFixedReg->uRegArrayOffset = 0;
	}
}

/*
 * Merging and pairing of single iterations.
 */

#define ITERATION_ARG_SAMPLE 1U
// W's set fills the slots just below the ordinary sets: 5, 6 and 7, with slot 8 starting the first
// of them.
#define ITERATIONP_ARG_WCOEFF 5U
// Sets how many registers an F16 iteration writes: repeat 3 needs two, the second half empty.
#define F16_PER_REGISTER 2U
// Sizes the array of results in ExpandIterationToArithmetic, which asserts this bound first.
#define ITERATION_MAX_REPEAT 16U
// The last coefficient of a one-component iteration.
#define ITERATION_LAST_COEFF_ARG (FITERATION_COEFF_ARG_START + DVQ_ZOR_COEFFICIENT_SET_SIZE - 1U)

// Makes psDest a two-repeat iteration that reads psLow's set and then psHigh's. Destinations are
// untouched, and removing the other instruction is the caller's task. If psDest is psLow, psHigh
// loses its coefficient sources; if it is psHigh, psLow keeps its own, because they are copied.
void MergeIterations(ZOR_STATE *psState, INST *psDest, INST *psLow, INST *psHigh)
{
	ZOR_ASSERT(psDest == psLow || psDest == psHigh);
	ZOR_ASSERT(GetInstItrCount(psState, psLow) == 1);
	ZOR_ASSERT(GetInstItrCount(psState, psHigh) == 1);
	// Ties the last coefficient of the low set to the first of the high one, so that the two sets
	// are placed as one run of registers.
	RequireConsecutiveArgs(psState, &psLow->asArg[ITERATION_LAST_COEFF_ARG], &psHigh->asArg[FITERATION_COEFF_ARG_START],
	                       REG_GROUP_PRI_MANDATORY);
	if (psDest == psLow) {
		AppendIterationCoeffArgs(psState, psLow, 1, psHigh);
		return;
	}
	ZOR_ASSERT(GetArgumentCount(psHigh) == FITERATION_COEFF_ARG_START + DVQ_ZOR_COEFFICIENT_SET_SIZE);
	SetArgumentCount(psState, psHigh, FITERATION_COEFF_ARG_START + 2U * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	for (ZEL_UINT32 uCoeff = 0; uCoeff < DVQ_ZOR_COEFFICIENT_SET_SIZE; uCoeff++) {
		// The instruction's own coefficient moves up to the second set first; the copy from psLow
		// then overwrites the slot it left.
		MoveSrc(psState, psHigh, FITERATION_COEFF_ARG_START + DVQ_ZOR_COEFFICIENT_SET_SIZE + uCoeff, psHigh,
		        FITERATION_COEFF_ARG_START + uCoeff);
		CopySrc(psState, psHigh, FITERATION_COEFF_ARG_START + uCoeff, psLow, FITERATION_COEFF_ARG_START + uCoeff);
	}
	psHigh->u.psIteration->uRepeat = 2;
}

// Accepts an unpredicated F16 iteration of a single component. A merged pair has repeat 2 and
// fails, so PairF16Iterations never takes the same instruction twice.
ZEL_BOOL IsF16IterationCandidate(ZOR_STATE *psState, const INST *psInst)
{
	if (!IsIteration(psInst) || !NoPredicate(psState, psInst) || !psInst->u.psIteration->bF16Result ||
	    psInst->u.psIteration->uRepeat != 1) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psInst->uDestCount == 1);
	return ZEL_TRUE;
}

// Frees the instruction when its one destination is unused, so the caller must not touch psInst
// after the call. An instruction with several destinations stays, even if all are unused.
void RemoveUnusedDestInst(ZOR_STATE *psState, INST *psInst)
{
	if (psInst->uDestCount == 1 && psInst->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
		RemoveAndFreeInst(psState, psInst);
	}
}

// A trial without changes to the code: the instructions must match, their coefficients must be
// able to follow each other, and both results must be able to live as halves of one register.
// PairF16Iterations repeats the packing for real and asserts that it succeeds.
static ZEL_BOOL CanPairF16Iterations(ZOR_STATE *psState, INST *psInst, INST *psPartner, void *pvLowpUses)
{
	if (!EqualIterationInsts(psState, psInst, psPartner) ||
	    !CanMakeArgsConsecutive(psState, &psInst->asArg[ITERATION_LAST_COEFF_ARG],
	                            &psPartner->asArg[FITERATION_COEFF_ARG_START], REG_GROUP_PRI_MANDATORY)) {
		return ZEL_FALSE;
	}
	VF16_LINKED_SET sSet;
	VF16_LinkedSet_Init(psState, 0, pvLowpUses, &sSet);
	ZEL_BOOL bOk = VF16_PackDestsAsHalves(psState, &sSet, psInst, psPartner, ZEL_TRUE, nullptr);
	VF16_LinkedSet_Delete(psState, &sSet);
	return bOk;
}

// Joins each single F16 iteration with the first later one in the block that fits, not necessarily
// its neighbour. The earlier instruction survives, so the packed value exists before the readers
// of either half.
void PairF16Iterations(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvLowpUses)
{
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (!IsF16IterationCandidate(psState, psInst)) {
			continue;
		}
		INST *psPartner = nullptr;
		for (INST *psLater = GetNextInst(psInst); psLater != nullptr; psLater = GetNextInst(psLater)) {
			if (IsF16IterationCandidate(psState, psLater) && CanPairF16Iterations(psState, psInst, psLater, pvLowpUses)) {
				psPartner = psLater;
				break;
			}
		}
		if (psPartner == nullptr) {
			continue;
		}
		MergeIterations(psState, psInst, psInst, psPartner);
		ARG sPacked = MakeNewTempArg(psState);
		// The new register takes over the limits of the old destination, so this is read before
		// that destination is replaced.
		RestrictVRegHwRegMask(psState, &sPacked, GetDestRegTypeMask(psState, psInst, 0));
		VF16_LINKED_SET sSet;
		VF16_LinkedSet_Init(psState, 0, pvLowpUses, &sSet);
		// Same call as in the trial, now with a register to hold the halves and with changes
		// allowed. Both instructions must still have their old destinations at this point.
		ZEL_BOOL bRet = VF16_PackDestsAsHalves(psState, &sSet, psInst, psPartner, ZEL_FALSE, &sPacked);
		VF16_LinkedSet_Delete(psState, &sSet);
		ZOR_ASSERT(bRet);
		SetDestFromArg(psState, psInst, 0, &sPacked);
		RemoveAndFreeInst(psState, psPartner);
	}
}

/*
 * Iterations as arithmetic.
 */

static void SpecialRegArg(ZOR_STATE *psState, ZEL_UINT32 uNum, ARG *psArg)
{
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, PROGRAM_MAIN, psArg, ZEL_FALSE);
}

// The x and y the iteration's plane equations are evaluated at.
static void GetIterationPosition(ZOR_STATE *psState, INST *psInst, ARG asPos[2])
{
	// Picks the registers by sample mode, with every mode except 1 and 2 using the default pair.
	// It may emit code before psInst and reads its sample source, so it has to run while that
	// source is still in place.
	CODEBLOCK *psBlock = psInst->psBlock;
	switch (psInst->u.psIteration->eSampleMode) {
	case 1:
		SpecialRegArg(psState, 34, &asPos[0]);
		SpecialRegArg(psState, 36, &asPos[1]);
		return;
	case 2:
		if ((psState->uCompilerFlags & TV_ITERATION_TIR) == 0) {
			SpecialRegArg(psState, 52, &asPos[0]);
			SpecialRegArg(psState, 53, &asPos[1]);
			return;
		}
		// Here each coordinate is computed from a special register and the iteration's sample
		// source, in front of the iteration.
		for (ZEL_UINT32 uComp = 0; uComp < 2; uComp++) {
			ARG sSpecial;
			SpecialRegArg(psState, 54 + uComp, &sSpecial);
			asPos[uComp] = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psInst, psInst, IOP213, &asPos[uComp], &sSpecial,
			             &psInst->asArg[ITERATION_ARG_SAMPLE]);
		}
		return;
	default:
		SpecialRegArg(psState, 33, &asPos[0]);
		SpecialRegArg(psState, 35, &asPos[1]);
		return;
	}
}

// A x + B y + C of the coefficient set at asCoeff, read through the
// iteration's dynamic index (plus uIndexAdd) when it has one.
static void EmitPlaneEquation(ZOR_STATE *psState, INST *psInst, const ARG *asCoeff, const ARG asPos[2],
                              const ARG *psIndex, ARG *psResult)
{
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG asPlaneEquation[DVQ_ZOR_COEFFICIENT_SET_SIZE];
	for (ZEL_UINT32 uPart = 0; uPart < DVQ_ZOR_COEFFICIENT_SET_SIZE; uPart++) {
		// Works on copies, so the iteration keeps its own coefficient sources. With an index, each
		// coefficient is first loaded into a temporary of its own, which the multiply-adds then
		// read.
		asPlaneEquation[uPart] = asCoeff[uPart];
		if (psIndex == nullptr) {
			continue;
		}
		ZOR_ASSERT(asPlaneEquation[uPart].uType == ZOR_REGTYPE_REGARRAY);
		ARG sLoaded = MakeNewTempArg(psState);
		INST *psLoad = EmitIndexedLoadStore(psState, psBlock, psInst, psInst, IIDXLOAD, &sLoaded,
		                                    &asPlaneEquation[uPart], psIndex);
		SetIdxRWParam1(psState, psLoad, psInst->u.psIteration->uIndexStride);
		asPlaneEquation[uPart] = sLoaded;
	}
	ARG sPartial = MakeNewTempArg(psState);
	// Computes B y + C first and adds A x to it below. With A = 2, B = 3, C = 1 at x = 4, y = 5
	// this gives 16 and then 24.
	EmitInst3Src(psState, psBlock, psInst, psInst, IFMAD, &sPartial, &asPlaneEquation[1], &asPos[1],
	             &asPlaneEquation[2]);
	*psResult = MakeNewTempArg(psState);
	EmitInst3Src(psState, psBlock, psInst, psInst, IFMAD, psResult, &asPlaneEquation[0], &asPos[0], &sPartial);
}

// W of a projected iteration, by its own plane equation or a new iteration.
static void EmitIterationW(ZOR_STATE *psState, INST *psInst, const ARG asPos[2], ZEL_BOOL bComputeW, ARG *psW)
{
	// Either way W is evaluated for the same sample mode as the iteration. W's set is read without
	// the dynamic index, which applies to the ordinary sets.
	if (bComputeW) {
		EmitPlaneEquation(psState, psInst, &psInst->asArg[ITERATIONP_ARG_WCOEFF], asPos, nullptr, psW);
		return;
	}
	INST *psWInst = AllocateInst(psState, psInst);
	SetOpcode(psState, psWInst, IFITERATION);
	SetArgumentCount(psState, psWInst, FITERATION_COEFF_ARG_START + DVQ_ZOR_COEFFICIENT_SET_SIZE);
	*psW = MakeNewTempArg(psState);
	SetDestFromArg(psState, psWInst, 0, psW);
	for (ZEL_UINT32 uArg = 0; uArg < FITERATION_COEFF_ARG_START; uArg++) {
		// These sources are moved out of psInst, the sample source in slot 1 among them, which is
		// why ExpandIterationToArithmetic gets the position first. Slot 2, the index, and slots 5
		// to 7, W's set, have no place in a plain iteration and are marked unused.
		if (uArg == 0 || uArg == 1 || uArg == 3 || uArg == 4) {
			MoveSrc(psState, psWInst, uArg, psInst, uArg);
		} else {
			SetSrcUnused(psState, psWInst, uArg);
		}
	}
	for (ZEL_UINT32 uCoeff = 0; uCoeff < DVQ_ZOR_COEFFICIENT_SET_SIZE; uCoeff++) {
		// W's set becomes the ordinary coefficient set of the new iteration, going from slots 5 to
		// 7 to slots 8 to 10.
		CopySrc(psState, psWInst, FITERATION_COEFF_ARG_START + uCoeff, psInst, ITERATIONP_ARG_WCOEFF + uCoeff);
	}
	ITERATION_PARAMS *psParams = psWInst->u.psIteration;
	psParams->eSampleMode = psInst->u.psIteration->eSampleMode;
	psParams->uRepeat = 1;
	InsertInstBefore(psState, psInst->psBlock, psWInst, psInst);
}

// A source counts as a coefficient in two ways: as an element of an array held in coefficient
// registers, or, while ZOR_FLAGS_COEFFICIENT_TEMPS is set, as a temporary defined by a fixed
// register of that type.
ZEL_BOOL IsCoefficientSource(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc)
{
	const ARG *psSrc = &psInst->asArg[uSrc];
	if (psSrc->uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(psSrc->uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psSrc->uNumber];
		ZOR_ASSERT(psArray != NULL);
		return psArray->uRegType == ZOR_REGTYPE_COEFFICIENT ? ZEL_TRUE : ZEL_FALSE;
	}
	if (psSrc->uType != ZOR_REGTYPE_TEMP || (psState->uFlags & ZOR_FLAGS_COEFFICIENT_TEMPS) == 0) {
		return ZEL_FALSE;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psSrc->uType, psSrc->uNumber);
	if (psChain == nullptr || psChain->psDef == nullptr || psChain->psDef->eType != DEF_TYPE_FIXEDREG) {
		return ZEL_FALSE;
	}
	return psChain->psDef->u.psFixedReg->sPReg.uType == ZOR_REGTYPE_COEFFICIENT ? ZEL_TRUE : ZEL_FALSE;
}

// One source outside the coefficient registers is enough to expand the whole instruction. W is
// then computed by arithmetic as well, because a new iteration for it could meet the same
// obstacle.
void ExpandIterationIfNotCoefficients(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(IsIteration(psInst));
	const ZEL_UINT32 uEnd = FITERATION_COEFF_ARG_START + psInst->u.psIteration->uRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE;
	ZOR_ASSERT(GetArgumentCount(psInst) >= uEnd);
	// A projected iteration also reads W's coefficient set, just before the others.
	const ZEL_UINT32 uStart = psInst->eOpcode == IFITERATIONP ? ITERATIONP_ARG_WCOEFF : FITERATION_COEFF_ARG_START;
	for (ZEL_UINT32 uSrc = uStart; uSrc < uEnd; uSrc++) {
		if (!IsCoefficientSource(psState, psInst, uSrc)) {
			// The expansion frees psInst, so the loop must not go on.
			ExpandIterationToArithmetic(psState, psInst, ZEL_TRUE);
			return;
		}
	}
}

// Replaces the iteration by one plane equation for each repeat, times 1/W if it is projected,
// followed by packs or moves into the old destinations. All values are computed into new
// temporaries before the first destination is written.
void ExpandIterationToArithmetic(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bComputeW)
{
	ZOR_ASSERT(IsIteration(psInst));
	CODEBLOCK *psBlock = psInst->psBlock;
	const ITERATION_PARAMS *psParams = psInst->u.psIteration;
	ZEL_UINT32 uRepeat = psParams->uRepeat;
	ZOR_ASSERT(uRepeat >= 1 && uRepeat <= ITERATION_MAX_REPEAT);
	ZOR_ASSERT(GetArgumentCount(psInst) >= FITERATION_COEFF_ARG_START + uRepeat * DVQ_ZOR_COEFFICIENT_SET_SIZE);
	if (psParams->bF16Result) {
		// Two results share a register and an odd one takes its own: repeat 3 gives (3 + 2 - 1) /
		// 2 = 2 destinations.
		ZOR_ASSERT(psInst->uDestCount == ((psInst->u.psIteration->uRepeat + F16_PER_REGISTER - 1) /
		                                  F16_PER_REGISTER));
	} else {
		ZOR_ASSERT(psInst->uDestCount == psInst->u.psIteration->uRepeat);
	}

	ARG asPos[2];
	GetIterationPosition(psState, psInst, asPos);
	ARG sRcpW;
	ZEL_BOOL bProjected = psInst->eOpcode == IFITERATIONP ? ZEL_TRUE : ZEL_FALSE;
	if (bProjected) {
		ARG sW;
		EmitIterationW(psState, psInst, asPos, bComputeW, &sW);
		sRcpW = MakeNewTempArg(psState);
		// The reciprocal is computed once, and each repeat multiplies by it.
		EmitInst1Src(psState, psBlock, psInst, psInst, IFRCP, &sRcpW, &sW);
	}

	ZEL_BOOL bIndexed = psInst->asArg[ITERATION_ARG_INDEX].uType != ZOR_REGTYPE_UNUSEDSOURCE ? ZEL_TRUE : ZEL_FALSE;
	ARG asValue[ITERATION_MAX_REPEAT];
	for (ZEL_UINT32 uItr = 0; uItr < uRepeat; uItr++) {
		ARG sIndex = psInst->asArg[ITERATION_ARG_INDEX];
		// Repeat 0 uses the index as it stands, and repeat n uses the index plus n, computed into
		// a temporary.
		if (bIndexed && uItr > 0) {
			ARG sStep;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uItr, &sStep);
			sIndex = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psInst, psInst, IUADD32, &sIndex, &psInst->asArg[ITERATION_ARG_INDEX],
			             &sStep);
		}
		ARG sValue;
		EmitPlaneEquation(psState, psInst,
		                  &psInst->asArg[FITERATION_COEFF_ARG_START + uItr * DVQ_ZOR_COEFFICIENT_SET_SIZE], asPos,
		                  bIndexed ? &sIndex : nullptr, &sValue);
		if (bProjected) {
			asValue[uItr] = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psInst, psInst, IFMUL, &asValue[uItr], &sValue, &sRcpW);
		} else {
			asValue[uItr] = sValue;
		}
	}

	if (psParams->bF16Result) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			ZEL_UINT32 uFirst = uDest * F16_PER_REGISTER;
			// The last pack may have a single channel. With repeat 3, destination 0 packs values 0
			// and 1, and destination 1 packs value 2 alone.
			ZEL_UINT32 uChans = uRepeat - uFirst < F16_PER_REGISTER ? uRepeat - uFirst
			                                                                       : F16_PER_REGISTER;
			// The values packed together must sit in consecutive registers, so they are tied
			// before the pack takes them as sources.
			MakeArgsConsecutive(psState, &asValue[uFirst], uChans, REG_GROUP_PRI_MANDATORY, 0);
			INST *psPack = AllocateInst(psState, psInst);
			SetOpcode(psState, psPack, IPCK);
			SetArgumentCount(psState, psPack, uChans);
			for (ZEL_UINT32 uChan = 0; uChan < uChans; uChan++) {
				SetSrcFromArg(psState, psPack, uChan, &asValue[uFirst + uChan]);
			}
			psPack->u.psPckTo->uParam0 = TV_PCK_FORMAT_F16F16;
			psPack->u.psPckTo->uChanCount = uChans;
			// The predicate goes on the final write, the one that touches the iteration's own
			// destination; the arithmetic before it fills temporaries that nothing else reads.
			CopyPredicate(psState, psPack, psInst);
			// The partial destination moves along, so what the iteration would have left unwritten
			// is still carried over from the old value.
			MoveDestAndPartialDest(psState, psPack, 0, psInst, uDest);
			InsertInstBefore(psState, psBlock, psPack, psInst);
		}
	} else {
		for (ZEL_UINT32 uDest = 0; uDest < uRepeat; uDest++) {
			INST *psMove = AllocateInst(psState, psInst);
			SetOpcode(psState, psMove, IMOV);
			SetSrcFromArg(psState, psMove, 0, &asValue[uDest]);
			CopyPredicate(psState, psMove, psInst);
			MoveDestAndPartialDest(psState, psMove, 0, psInst, uDest);
			InsertInstBefore(psState, psBlock, psMove, psInst);
		}
	}
	// Comes last, because the code above reads the iteration's sources, predicate and destinations
	// and inserts in front of it.
	RemoveAndFreeInst(psState, psInst);
}
