// Small rewrites beside move elimination: shader-group reductions branched on
// fold into the branch, comparisons of constant PHIs fold into moves, and
// register-array stores forward to later reads in their block.
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/move_elim.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"

/* Shader-group branches. */

void FoldShaderGroupBranch(ZOR_STATE *psState, INST *psInst)
{
	// Matches G = group(x); P = G compared with 0; branch on P. The result is P = x compared with
	// 0, with the group operation performed by the branch. Each mismatch returns before the first
	// change.
	ZOR_ASSERT(psInst->eOpcode == ISHADERGROUP);
	if (!NoPredicate(psState, psInst)) {
		return;
	}
	ZOR_ASSERT(psInst->uDestCount == 1);
	const ARG *psDest = &psInst->asDest[0];
	// The comparison will read x at a later point than the reduction did, so x must be in SSA
	// form.
	if (psDest->uType != ZOR_REGTYPE_TEMP || IsNonSSAArg(psState, psInst, &psInst->asArg[0])) {
		return;
	}
	ZEL_UINT32 uUseSrc = 0;
	// G is about to disappear, so the comparison must be its only reader.
	INST *psUseInst = UseDefGetSoleUseInst(psState, psDest, &uUseSrc);
	if (psUseInst == nullptr || (psUseInst->eOpcode != IUCOMP32 && psUseInst->eOpcode != IICOMP32) ||
	    !NoPredicate(psState, psUseInst)) {
		return;
	}
	ZOR_ASSERT(uUseSrc < 2);
	// 1 - uUseSrc is the other operand: 1 when G is source 0, and 0 when G is source 1.
	if (!IsZeroImmediateSrc(psState, &psUseInst->asArg[1U - uUseSrc])) {
		return;
	}
	ZEL_UINT32 eGroupOp = psInst->u.psShaderGroup->eGroupOp;
	ZEL_BOOL bInvertTest = ZEL_FALSE;
	TEST_TYPE eTest = GetInstTestType(psState, psUseInst);
	if (eTest == TEST_TYPE_EQ) {
		// Testing for equality with zero negates the group result. InvertGroupOp supplies the
		// operation for the negated form and reports in bInvertTest whether the comparison must
		// flip too. A test for not equal keeps the operation as it is.
		eGroupOp = InvertGroupOp(psState, eGroupOp, &bInvertTest);
	} else if (eTest != TEST_TYPE_NEQ) {
		return;
	}
	ZOR_ASSERT(psUseInst->uDestCount == 1);
	const ARG *psPredDest = &psUseInst->asDest[0];
	ZOR_ASSERT(psPredDest->uType == ZOR_REGTYPE_PREDICATE);
	// P changes from a group-wide answer to one per instance, so no reader besides this one branch
	// may exist.
	CODEBLOCK *psCondBlock = UseDefGetSoleCondUseBlock(psState, psPredDest);
	if (psCondBlock == nullptr) {
		return;
	}
	ZOR_ASSERT(psCondBlock->eType == CBTYPE_COND);
	// A branch holds a single group operation, so one that already has its own is left alone.
	if (psCondBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
		return;
	}
	// The first change; the conditions have all been met by now.
	psCondBlock->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(eGroupOp);
	// Takes x out of the reduction and puts it where the comparison read G.
	MoveSrc(psState, psUseInst, uUseSrc, psInst, 0);
	if (bInvertTest) {
		InvertInstTestType(psState, psUseInst);
	}
	DwarfFreeDestDbgData(psState, psInst, 0);
	RemoveAndFreeInst(psState, psInst);
}

/* Comparisons of constant PHIs. */

typedef enum PHI_COMPARE_KIND_TAG : ZEL_UINT32 {
	// Also the answer of GetPhiCompareKind for opcodes that are not in the table.
	PHI_COMPARE_NONE = 0,
	// Float tests writing a predicate, a select and a 1.0/0.0 boolean.
	PHI_COMPARE_FLOAT_TEST,
	PHI_COMPARE_FLOAT_SELECT,
	PHI_COMPARE_FLOAT_BOOL,
	// Integer tests writing a predicate, a select and an all-ones mask.
	PHI_COMPARE_INT_TEST,
	PHI_COMPARE_INT_SELECT,
	PHI_COMPARE_INT_MASK,
} PHI_COMPARE_KIND;

// Maps an opcode to the way its result is written. The operand width and signedness are looked up
// from the instruction itself.
typedef struct PHI_COMPARE_ROW_TAG {
	IOPCODE eOpcode;
	PHI_COMPARE_KIND eKind;
} PHI_COMPARE_ROW;

static const PHI_COMPARE_ROW g_asPhiCompareRows[] = {
    {IFCOMP, PHI_COMPARE_FLOAT_TEST},         {IMOVC, PHI_COMPARE_FLOAT_SELECT},
    {IMOVC_I8, PHI_COMPARE_INT_SELECT},       {IMOVC_U8, PHI_COMPARE_INT_SELECT},
    {IMOVC_I32, PHI_COMPARE_INT_SELECT},      {IMOVC_U32, PHI_COMPARE_INT_SELECT},
    {IMOVC_I16, PHI_COMPARE_INT_SELECT},      {IMOVC_U16, PHI_COMPARE_INT_SELECT},
    {IUCOMPMASK8, PHI_COMPARE_INT_MASK},      {IUCOMPMASK16, PHI_COMPARE_INT_MASK},
    {IUCOMPMASK32, PHI_COMPARE_INT_MASK},     {IICOMPMASK8, PHI_COMPARE_INT_MASK},
    {IICOMPMASK16, PHI_COMPARE_INT_MASK},     {IICOMPMASK32, PHI_COMPARE_INT_MASK},
    {IFCOMPBOOL, PHI_COMPARE_FLOAT_BOOL},     {IUCOMP8, PHI_COMPARE_INT_TEST},
    {IUCOMP16, PHI_COMPARE_INT_TEST},         {IUCOMP32, PHI_COMPARE_INT_TEST},
    {IICOMP8, PHI_COMPARE_INT_TEST},          {IICOMP16, PHI_COMPARE_INT_TEST},
    {IICOMP32, PHI_COMPARE_INT_TEST},
};

static PHI_COMPARE_KIND GetPhiCompareKind(IOPCODE eOpcode)
{
	for (const PHI_COMPARE_ROW &sRow : g_asPhiCompareRows) {
		if (sRow.eOpcode == eOpcode) {
			return sRow.eKind;
		}
	}
	return PHI_COMPARE_NONE;
}

// Selects the float evaluation of the constants, and IFMOV as the move when a select's operand has
// a modifier.
static ZEL_BOOL IsFloatCompareKind(PHI_COMPARE_KIND eKind)
{
	return (eKind == PHI_COMPARE_FLOAT_TEST || eKind == PHI_COMPARE_FLOAT_SELECT || eKind == PHI_COMPARE_FLOAT_BOOL)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The value a float source reads from the constant uBits; FALSE for the
// values whose handling the hardware and the host may disagree on (NaNs,
// denormals).
static ZEL_BOOL GetFloatOperand(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uBits,
                                ZEL_FLOAT *pfValue)
{
	ZEL_FLOAT fValue;
	memcpy(&fValue, &uBits, sizeof(fValue));
	// The modifier comes first, so the checks below judge the value that the comparison really
	// reads.
	fValue = ApplySourceModifierToValue(psState, psInst, uSrc, fValue);
	memcpy(&uBits, &fValue, sizeof(uBits));
	ZEL_UINT32 uExponent = uBits & 0x7F800000U;
	// An exponent of all ones with a nonzero mantissa is a NaN: 0x7FC00000 is refused, while
	// infinity, 0x7F800000, passes.
	if (uExponent == 0x7F800000U && (uBits & 0x007FFFFFU) != 0) {
		return ZEL_FALSE;
	}
	// A zero exponent with a nonzero mantissa is a denormal: 0x00000001 is refused, while 0 and
	// negative zero, 0x80000000, pass.
	if (uExponent == 0 && (uBits & 0x007FFFFFU) != 0) {
		return ZEL_FALSE;
	}
	*pfValue = fValue;
	return ZEL_TRUE;
}

// The comparison's result for one pair of constants (source 0 first).
static ZEL_BOOL EvaluatePhiCompare(ZOR_STATE *psState, const INST *psInst, PHI_COMPARE_KIND eKind,
                                   const ZEL_UINT32 *auValues, ZEL_BOOL *pbResult)
{
	TEST_TYPE eTest = GetInstTestType(psState, psInst);
	if (IsFloatCompareKind(eKind)) {
		ZEL_FLOAT afValues[2];
		for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
			if (!GetFloatOperand(psState, psInst, uSrc, auValues[uSrc], &afValues[uSrc])) {
				return ZEL_FALSE;
			}
		}
		*pbResult = EvaluateFloatTest(psState, eTest, afValues[0], afValues[1]);
		return ZEL_TRUE;
	}
	// Integer evaluation covers only the tests from TEST_TYPE_GT to TEST_TYPE_NEQ, so this depends
	// on the order of that enum. Source modifiers are not evaluated and block the fold.
	if (eTest < TEST_TYPE_GT || eTest > TEST_TYPE_NEQ || HasAnySourceModifier(psState, psInst, 0) ||
	    HasAnySourceModifier(psState, psInst, 1)) {
		return ZEL_FALSE;
	}
	// Width and sign change the answer: 0xFFFFFFFF is below 0 as a signed 32-bit value and above
	// it as an unsigned one.
	const INTEGER_DATA_TYPE_DESC *psType = GetIntegerDataTypeDesc(psState, psInst);
	*pbResult = EvaluateIntTest(psState, eTest, psType->uBitWidth, psType->bSigned, auValues[0], auValues[1]);
	return ZEL_TRUE;
}

// Whether every PHI input gives the comparison at uPhiSlot one result.
static ZEL_BOOL GetConstantPhiCompareResult(ZOR_STATE *psState, const INST *psInst, PHI_COMPARE_KIND eKind,
                                            ZEL_UINT32 uPhiSlot, const ZEL_UINT32 *auPhiValues,
                                            ZEL_UINT32 uPhiValueCount, ZEL_BOOL *pbResult)
{
	ZEL_UINT32 auValues[2];
	// The operand facing the PHI must be a constant. It is stored once, and only the PHI's slot
	// changes in the loop.
	if (!IsImmediateSrc(psState, &psInst->asArg[1U - uPhiSlot], &auValues[1U - uPhiSlot])) {
		return ZEL_FALSE;
	}
	// This starting value is overwritten by the first input; the caller passes at least one.
	ZEL_BOOL bResult = ZEL_FALSE;
	for (ZEL_UINT32 uIdx = 0; uIdx < uPhiValueCount; uIdx++) {
		auValues[uPhiSlot] = auPhiValues[uIdx];
		ZEL_BOOL bThis;
		if (!EvaluatePhiCompare(psState, psInst, eKind, auValues, &bThis)) {
			return ZEL_FALSE;
		}
		// With inputs 1, 2 and 5, a test for greater than 0 is true each time and folds. With
		// inputs 0 and 1 the answers differ, and the comparison stays.
		if (uIdx > 0 && bThis != bResult) {
			return ZEL_FALSE;
		}
		bResult = bThis;
	}
	*pbResult = bResult;
	return ZEL_TRUE;
}

// Inserts before the comparison the move that takes over its destination.
static INST *ReplaceCompareByMove(ZOR_STATE *psState, INST *psInst, PHI_COMPARE_KIND eKind, ZEL_BOOL bResult)
{
	// The comparison itself stays in the block with an unused destination, because the caller is
	// still walking the PHI's uses and removes it later.
	ARG sReplacement;
	const SRC_MOD *psMod = nullptr;
	switch (eKind) {
	case PHI_COMPARE_FLOAT_TEST:
	case PHI_COMPARE_INT_TEST:
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, bResult ? 1U : 0U, &sReplacement);
		break;
	case PHI_COMPARE_INT_MASK:
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, bResult ? 0xFFFFFFFFU : 0U, &sReplacement);
		break;
	case PHI_COMPARE_FLOAT_BOOL:
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, bResult ? 0x3F800000U : 0U, &sReplacement);
		break;
	default: {
		// Selects compare sources 0 and 1, then return source 2 when the test holds and source 3
		// when it does not.
		ZEL_UINT32 uSrc = bResult ? 2U : 3U;
		sReplacement = psInst->asArg[uSrc];
		const SRC_MOD *psSrcMod = GetSourceModifier(psState, psInst, uSrc);
		if (eKind == PHI_COMPARE_FLOAT_SELECT) {
			ZOR_ASSERT(psSrcMod != NULL);
		}
		// The chosen operand may be read through a modifier, which the move has to reproduce.
		if (psSrcMod != nullptr && IsSourceModifierUsed(psSrcMod)) {
			psMod = psSrcMod;
		}
		break;
	}
	}
	IOPCODE eMoveOpcode = IMOV;
	// Predicates are written by IMOVPRED, which takes the 0 or 1 built above and no modifier.
	if (psInst->asDest[0].uType == ZOR_REGTYPE_PREDICATE) {
		eMoveOpcode = IMOVPRED;
		psMod = nullptr;
	} else if (psMod != nullptr) {
		eMoveOpcode = IsFloatCompareKind(eKind) ? IFMOV : GetIntegerDataTypeDesc(psState, psInst)->eMovOp;
	}
	INST *psMove = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psMove, eMoveOpcode, 1);
	// The move writes under the same predicate and keeps the same old value as the comparison did.
	CopyPredicate(psState, psMove, psInst);
	MoveDestAndPartialDest(psState, psMove, 0, psInst, 0);
	// Releases the destination, so that the register is left with the move as its only definition.
	SetDestUnused(psState, psInst, 0);
	SetSrcFromArg(psState, psMove, 0, &sReplacement);
	if (psMod != nullptr) {
		// psMod still points into the comparison's operand, which is valid because the comparison
		// has not been freed.
		SRC_MOD *psMoveMod = GetSourceModifier(psState, psMove, 0);
		ZOR_ASSERT(psMoveMod != NULL);
		*psMoveMod = *psMod;
	}
	InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
	return psMove;
}

// PHIs with up to this many inputs avoid an allocation.
#define PHI_INLINE_VALUES 16U

void FoldConstantPHIComparisons(ZOR_STATE *psState, INST *psPhiInst)
{
	// Works in three steps: insert a move for each comparison that folds, eliminate those moves,
	// then delete the comparisons. Deleting earlier would remove use records under the running
	// iterator.
	ZOR_ASSERT_TEXT(psPhiInst->eOpcode == IPHI, "psPHIInst->eOpcode == IPHI");
	ZOR_ASSERT(NoPredicate(psState, psPhiInst));
	if (psPhiInst->uDestCount != 1 || psPhiInst->asDest[0].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	ZEL_UINT32 uCount = psPhiInst->uArgumentCount;
	ZEL_UINT32 auInline[PHI_INLINE_VALUES];
	ZEL_UINT32 *auValues = auInline;
	if (uCount > PHI_INLINE_VALUES) {
		auValues = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uCount * sizeof(ZEL_UINT32)));
	}
	ZEL_BOOL bAllConst = ZEL_TRUE;
	// Stops at the first input that is not an immediate. The rest of auValues is then unset, and
	// the fold below does not run.
	for (ZEL_UINT32 uArg = 0; uArg < uCount && bAllConst; uArg++) {
		bAllConst = IsImmediateSrc(psState, &psPhiInst->asArg[uArg], &auValues[uArg]);
	}
	// A PHI without arguments counts as 0.
	ZEL_UINT32 uZero = 0;
	const ZEL_UINT32 *auInputs = uCount > 0 ? auValues : &uZero;
	ZEL_UINT32 uInputCount = uCount > 0 ? uCount : 1U;

	WEAK_REF_LIST sNewMoves = {nullptr, nullptr};
	WEAK_REF_LIST sReplaced = {nullptr, nullptr};
	if (bAllConst) {
		ARG sDest = psPhiInst->asDest[0];
		TREE_ITERATOR sIter;
		for (UseDefGetUseIterator(psState, &sDest, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
			// Locations 0 and 1 are the compared operands. At 2 or 3 the PHI is a value that a
			// select returns, which says nothing about the test.
			if (psUse->eType != USE_TYPE_SRC || psUse->uLocation > 1) {
				continue;
			}
			INST *psInst = psUse->u.psInst;
			PHI_COMPARE_KIND eKind = GetPhiCompareKind(psInst->eOpcode);
			// An unused destination leaves no result for a move to take over.
			if (eKind == PHI_COMPARE_NONE || psInst->uDestCount != 1 ||
			    psInst->asDest[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
				continue;
			}
			ZEL_BOOL bResult;
			if (!GetConstantPhiCompareResult(psState, psInst, eKind, psUse->uLocation, auInputs, uInputCount,
			                                 &bResult)) {
				continue;
			}
			INST *psMove = ReplaceCompareByMove(psState, psInst, eKind, bResult);
			WeakRefListAddInst(psState, &sNewMoves, psMove);
			WeakRefListAddInst(psState, &sReplaced, psInst);
		}
	}
	// The values are not needed after the scan, so they are released ahead of the early return
	// below.
	if (uCount > PHI_INLINE_VALUES) {
		ZorFree(psState, &auValues, uCount * sizeof(ZEL_UINT32));
	}
	if (sNewMoves.psHead == nullptr) {
		return;
	}
	// A move may delete code predicated on its result, other moves included.
	INST *psInst = nullptr;
	CODEBLOCK *psBlock = nullptr;
	// Handlers may free other listed moves, which is why the list holds weak references and not
	// plain pointers.
	while (WeakRefListPop(psState, &sNewMoves, &psInst, &psBlock)) {
		ZOR_ASSERT(psInst != NULL);
		switch (psInst->eOpcode) {
		case IMOVPRED:
			EliminateMOVP(psState, psInst, nullptr);
			break;
		case IFMOV:
			EliminateFMOV(psState, psInst, nullptr);
			break;
		case IMOV:
			EliminateMOV(psState, psInst, nullptr);
			break;
		// Other move opcodes, as eMovOp may supply, have no handler here and remain as moves.
		default:
			break;
		}
	}
	// Runs last, once the moves have been processed. These are weak references too, since a
	// comparison may already have gone with code predicated on a folded result.
	while (WeakRefListPop(psState, &sReplaced, &psInst, &psBlock)) {
		ZOR_ASSERT(psInst != NULL);
		RemoveAndFreeInst(psState, psInst);
	}
	// The PHI, or whatever fed a folded select, may have lost its last reader.
	UseDefEliminateDeadInsts(psState);
}

/* Register-array store forwarding. */

static void ForgetArray(ZOR_STATE *psState, TREE_MAP **apsArrayMaps, ZEL_UINT32 uArray)
{
	// A null map means that nothing is known about the array. Clearing the pointer after the
	// destroy lets this be called repeatedly and lets the next store start a new map.
	if (uArray < psState->uNumVecArrayRegs && apsArrayMaps[uArray] != nullptr) {
		TreeMapDestroy(psState, apsArrayMaps[uArray]);
		apsArrayMaps[uArray] = nullptr;
	}
}

static void ForgetAllArrays(ZOR_STATE *psState, TREE_MAP **apsArrayMaps)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		ForgetArray(psState, apsArrayMaps, uArray);
	}
}

// Instructions after which no stored value is known: other instances may
// have written the arrays (barriers), or the callee may have.
static ZEL_BOOL ForgetsAllArrays(IOPCODE eOpcode)
{
	return (eOpcode == ICALL || eOpcode == ILFENCE || eOpcode == IMEMBARRIER || eOpcode == ILMATOM_BARRIER)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Walks the block in order and keeps, per array, a map from element offset to the last write whose
// value is still in that element. A read of a known element becomes an IMOV of the stored value.
void ForwardArrayElementStores(ZOR_STATE *psState, CODEBLOCK *psBlock, TREE_MAP **apsArrayMaps)
{
	// The caller need not initialise the entries; the maps live only within this call.
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		apsArrayMaps[uArray] = nullptr;
	}
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		// Only writes to a fixed element are handled here. Indexed ones fall through to the
		// destination loop at the bottom.
		if (psInst->eOpcode == ILMWRITE && psInst->asDest[0].uType == ZOR_REGTYPE_REGARRAY &&
		    !IsDestIndexed(psState, psInst, 0)) {
			ZOR_ASSERT(psInst->uDestCount == 1);
			const ARG *psDest = &psInst->asDest[0];
			ZOR_ASSERT(psDest->uNumber < psState->uNumVecArrayRegs);
			TREE_MAP **ppsMap = &apsArrayMaps[psDest->uNumber];
			// An unpredicated write certainly happens, and an SSA source still has the same value
			// at a later read. Setting the key replaces any earlier write to that element.
			if (NoPredicate(psState, psInst) && !IsNonSSAArg(psState, psInst, &psInst->asArg[0])) {
				if (*ppsMap == nullptr) {
					*ppsMap = TreeMapCreateUInt(psState);
				}
				TreeMapSetUInt(psState, *ppsMap, psDest->uArrayOffset, psInst);
			} else if (*ppsMap != nullptr) {
				// The write may not happen, or its source may change later, so the element's value
				// is unknown from here on. Other offsets of the array stay known.
				TREE_MAP_UINT_ELEMENT sKey = {};
				sKey.uKey = psDest->uArrayOffset;
				TreeMapRemove(psState, *ppsMap, &sKey, nullptr, nullptr);
			}
			continue;
		}
		if (psInst->eOpcode == ILMREAD && psInst->asArg[0].uType == ZOR_REGTYPE_REGARRAY &&
		    !IsSrcIndexed(psState, psInst, 0)) {
			ZOR_ASSERT(GetArgumentCount(psInst) == 1);
			const ARG *psSrc = &psInst->asArg[0];
			ZOR_ASSERT(psSrc->uNumber < psState->uNumVecArrayRegs);
			TREE_MAP *psMap = apsArrayMaps[psSrc->uNumber];
			// Null when the array has no map, or when no usable write to this offset came earlier
			// in the block.
			void *pvWrite = psMap != nullptr ? TreeMapGetUInt(psMap, psSrc->uArrayOffset) : nullptr;
			if (pvWrite != nullptr) {
				// After a write of x to element 3, a read of element 3 becomes a move from x. The
				// write stays, since other blocks may read the element.
				ARG sStored = static_cast<INST *>(pvWrite)->asArg[0];
				SetOpcode(psState, psInst, IMOV);
				SetSrcFromArg(psState, psInst, 0, &sStored);
			}
			// Reading changes no element, so the maps stay valid.
			continue;
		}
		if (ForgetsAllArrays(psInst->eOpcode)) {
			ForgetAllArrays(psState, apsArrayMaps);
			continue;
		}
		// Any other write to an array, an indexed ILMWRITE included, may hit an element that
		// cannot be told here, so the whole array is forgotten.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			ZEL_UINT32 uType = psInst->asDest[uDest].uType;
			if (uType == ZOR_REGTYPE_REGARRAY || uType == ZOR_REGTYPE_WHOLEARRAY) {
				ForgetArray(psState, apsArrayMaps, psInst->asDest[uDest].uNumber);
			}
		}
	}
	// Frees the maps still alive; nothing known here carries over to another block.
	ForgetAllArrays(psState, apsArrayMaps);
}
