/*
 * Rewrites single memory instructions of the intermediate code into forms the hardware runs.
 * Loads, stores and atomics trade start and size operands for compares that predicate the access,
 * and register-array transfers too long for one burst are spread over new blocks. Flat accesses
 * take two steps in a fixed order: SetFlatAccessPredicate tests the address and turns the access's
 * own predicate into a branch, then SplitFlatAccess puts a global and a local access under
 * opposite senses of that test. LowerMakeFlatAddress builds the local addresses the test must
 * recognise, so the flat constants have to agree. Rewrites that can decline return ZEL_FALSE and
 * leave the instruction unchanged.
 */
#include "backend/loadstore.h"

#include "base/state_flags.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

namespace {

// One access of a register-array burst encodes this many elements at most.
constexpr ZEL_UINT32 REGARRAY_BURST_MAX = DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
// Must stay the base-two logarithm of the burst maximum (1 << 11 = 2048): the split divides by
// shifting with it and finds the remainder by masking with the maximum minus one.
constexpr ZEL_UINT32 REGARRAY_BURST_SHIFT = 11U;
constexpr ZEL_UINT32 LDST_INDEX_SRC = 5U;
constexpr ZEL_UINT32 LDST_ROW_STRIDE_SRC = 7U;

// Where a register-array load or store keeps its burst operands.
typedef struct REGARRAY_LDST_LAYOUT_TAG {
	IOPCODE eOpcode;
	ZEL_UINT32 uCountSrc;
	ZEL_UINT32 uRepeatSrc;
	ZEL_UINT32 uOffsetSrc;
	// The array operand: a destination of a load, a source of a store.
	ZEL_UINT32 bRegIsDest;
	ZEL_UINT32 uRegIdx;
} REGARRAY_LDST_LAYOUT;

// Filled by position: count, repeat and offset sources, then the side and index of the array
// operand. A load has its count in source 3 and fills destination 0; a store has its count in
// source 0 and reads the array from source 12.
constexpr REGARRAY_LDST_LAYOUT g_asRegArrayLdStLayout[] = {
    {ILD, 3, 4, 2, ZEL_TRUE, 0},
    {IST, 0, 1, 4, ZEL_FALSE, 12},
};

// Flat accesses: the operand that says whether the address (its high word)
// is global, and where the global range starts.
constexpr ZEL_UINT32 FLAT_PREDICATE_SRC = 6U;
// One past the highest local flat address: type 1 shifted by 16 is 0x10000, which with the largest
// 16-bit byte address makes 0x1FFFF. One unsigned compare therefore separates the two ranges.
constexpr ZEL_UINT32 FLAT_GLOBAL_ADDRESS_START = 0x20000U;

typedef struct FLAT_ACCESS_FORM_TAG {
	IOPCODE eOpcode;
	ZEL_UINT32 uAddressSrc;
	// The opcode of its local-memory copy.
	IOPCODE eLocalOpcode;
} FLAT_ACCESS_FORM;

// The address to test is source 1 of a load but source 3 of a store, while the predicate operand
// has the same index in both.
constexpr FLAT_ACCESS_FORM g_asFlatAccessForms[] = {
    {ILDFLAT, 1, ILDMOVPACKED},
    {ISTFLAT, 3, ISTMOVPACKED},
};

// Make-flat-address operands.
constexpr ZEL_UINT32 MKFLATADRS_ADRSMEMTYPE_SRCIDX = 0U;
constexpr ZEL_UINT32 MKFLATADRS_ARRAYID_SRCIDX = 1U;
constexpr ZEL_UINT32 MKFLATADRS_ARRAYOFFSET_SRCIDX = 2U;
constexpr ZEL_UINT32 ISA_FLAT_ADRS_MEM_TYPE_LOCAL = 1U;
constexpr ZEL_UINT32 FLAT_ADRS_MEM_TYPE_SHIFT = 16U;
// A local flat address holds a 16-bit byte address under the memory type.
constexpr ZEL_UINT32 FLAT_ADRS_LOCAL_LIMIT = 0x10000U;

constexpr ZEL_UINT32 BUFFER_TYPE_GLOBAL = 6U;
constexpr ZEL_UINT32 CACHE_PERSIST_HIGHEST = 3U;

// An index past the argument count also counts as unused. That test comes first, so asArg is not
// read beyond the operands the instruction has.
ZEL_BOOL IsUnusedSrc(const INST *psInst, ZEL_UINT32 uArg)
{
	return (uArg >= GetArgumentCount(psInst) || psInst->asArg[uArg].uType == ZOR_REGTYPE_UNUSEDSOURCE) ? ZEL_TRUE
	                                                                                                 : ZEL_FALSE;
}

// Lets callers leave out an addition that would change nothing. Only a literal 0 qualifies, not a
// register that may hold 0.
ZEL_BOOL IsImmediateZeroOrUnused(const INST *psInst, ZEL_UINT32 uArg)
{
	return (IsUnusedSrc(psInst, uArg) ||
	        (psInst->asArg[uArg].uType == ZOR_REGTYPE_IMMEDIATE && psInst->asArg[uArg].uNumber == 0))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Stand-in: the integer-pipeline conversion ConvertIntALUToIntHw
INST *ConvertAddressAddToIntHw(ZOR_STATE *psState, INST *psAdd)
{
	(void)psAdd;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

/* Bounds checks */

// A new predicate that is the 64-bit compare of two pairs, run under the
// guard predicate (when there is one) and keeping its value otherwise.
ARG EmitPairCompare(ZOR_STATE *psState, INST *psInst, const ARG *asA, const ARG *asB, TEST_TYPE eTestType,
                    ZEL_UINT32 uGuardPred, ZEL_BOOL bNegate)
{
	ARG sResult = MakeNewPredicateArg(psState);
	INST *psCompare = EmitInst4Src(psState, psInst->psBlock, psInst, psInst, ICOMP231, &sResult, &asA[0], &asA[1],
	                               &asB[0], &asB[1]);
	SetInstTestType(psState, psCompare, eTestType);
	// The guard is also the value kept where the compare does not run, so compares can be chained.
	// With a plain guard, false stays false, which works as a logical AND. With a negated guard,
	// true means blocked, and it stays true.
	if (uGuardPred != ZOR_PREDREG_NONE) {
		SetPredSrc(psState, psCompare, uGuardPred, bNegate);
		ARG sGuard;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uGuardPred, &sGuard);
		SetPartialDest(psState, psCompare, 0, &sGuard);
	}
	return sResult;
}

// One source that is not a uniform register is enough for ZEL_FALSE; an instruction without
// sources counts as uniform.
ZEL_BOOL InstSourcesUniform(const INST *psInst)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (!IsUniformRegister(&psInst->asArg[uArg])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// What a load or atomic leaves when the bounds suppress it: 0, or under a
// predicate that is false the value it kept.
void GiveSuppressedDestsValues(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bNegate)
{
	ARG sZero = MakeImmediateArg(psState, 0);
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		// Zero alone will do when there is no predicate, or no old value recorded for this
		// destination.
		if (uPredNum == ZOR_PREDREG_NONE || psInst->apsOldDest[uDest] == nullptr) {
			SetPartialDest(psState, psInst, uDest, &sZero);
			continue;
		}
		// The access will have one predicate for two reasons not to run, so one fallback must
		// serve both. The move writes 0 only where the old predicate held: with an old value of 7,
		// a false predicate leaves 7, and a true one with an address out of bounds leaves 0.
		ARG sKept = MakeNewTempArg(psState);
		INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sKept, &sZero);
		SetPredSrc(psState, psMove, uPredNum, bNegate);
		SetPartialDest(psState, psMove, 0, psInst->apsOldDest[uDest]);
		SetPartialDest(psState, psInst, uDest, &sKept);
	}
}

/* Register-array bursts */

const REGARRAY_LDST_LAYOUT *RegArrayLdStLayout(ZOR_STATE *psState, const INST *psInst)
{
	// Only ILD and IST have an entry, so callers must not pass another opcode, atomics included.
	for (const REGARRAY_LDST_LAYOUT &sLayout : g_asRegArrayLdStLayout) {
		if (sLayout.eOpcode == psInst->eOpcode) {
			return &sLayout;
		}
	}
	ZOR_UNREACHABLE();
}

// A copy in a new block; an array operand has many definitions, so in SSA
// form too the copy writes the original's destinations.
INST *CopyAccessInto(ZOR_STATE *psState, const INST *psInst, CODEBLOCK *psBlock)
{
	INST *psCopy = CopyInstWithDestDebugData(psState, psInst);
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psCopy->asDest[uDest].uType != psInst->asDest[uDest].uType ||
		    psCopy->asDest[uDest].uNumber != psInst->asDest[uDest].uNumber) {
			SetDestFromArg(psState, psCopy, uDest, &psInst->asDest[uDest]);
		}
	}
	AppendInst(psState, psBlock, psCopy);
	return psCopy;
}

// 2048 x uHalf + psAdd, or 2048 x uHalf when psAdd is NULL.
ARG EmitBurstStep(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psRows, const ARG *psAdd)
{
	// psRows counts the full bursts already moved, so the result is where the next element starts:
	// 2 rows and an addend of 10 give 2 x 2048 + 10 = 4106.
	ARG sBurst = MakeImmediateArg(psState, REGARRAY_BURST_MAX);
	ARG sResult;
	MakeNewTempArgLike(psState, psRows, &sResult);
	if (psAdd == nullptr) {
		EmitInst2Src(psState, psBlock, psSrcPos, nullptr, IUMUL32, &sResult, &sBurst, psRows);
	} else {
		EmitInst3Src(psState, psBlock, psSrcPos, nullptr, IUMAD32, &sResult, &sBurst, psRows, psAdd);
	}
	return sResult;
}

} // namespace

// psInst and all that follows it stay in their block; what came before moves to the returned one.
// Callers rely on this to use the original block as the point where their new paths meet again.
CODEBLOCK *SplitBlockBeforeInst(ZOR_STATE *psState, INST *psInst)
{
	CODEBLOCK *psBlock = psInst->psBlock;
	CODEBLOCK *psUpper = SplitBlock(psState, psBlock, SPLIT_POS_BEFORE_INST, psInst);
	// Without this, a function whose entry block is split would start at psInst and skip the
	// instructions moved to the upper block.
	if (psBlock->psOwner->psEntry == psBlock) {
		psBlock->psOwner->psEntry = psUpper;
	}
	return psUpper;
}

// Returns the add in its final form, after any conversion, so a caller may inspect its sources, as
// LowerLoadStoreInst does for the end address.
INST *EmitAddressAdd(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *asDestPair, const ARG *psSrc32,
                     const ARG *asSrcPair)
{
	INST *psAdd = EmitAdd6432(psState, psBlock, psBefore, asDestPair, psSrc32, asSrcPair, ZEL_FALSE);
	if ((psState->uFlags & ZOR_FLAGS_INTHW_SELECTED) == 0) {
		return psAdd;
	}
	psAdd = ConvertAddressAddToIntHw(psState, psAdd);
	// A source the converted add cannot take in its slot is first loaded into a temporary just
	// ahead of it. The operand is held by value because its slot is overwritten at the end of the
	// pass.
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psAdd); uArg++) {
		const ARG sSrc = psAdd->asArg[uArg];
		if (sSrc.uType == ZOR_REGTYPE_UNUSEDSOURCE || CanUseSrc(psState, psAdd, uArg, sSrc.uType, sSrc.uNumber)) {
			continue;
		}
		ARG sTemp;
		MakeNewTempArgLike(psState, &sSrc, &sTemp);
		EmitInst1Src(psState, psBlock, psAdd, psAdd, sSrc.uType == ZOR_REGTYPE_IMMEDIATE ? ILIMM : IMOV, &sTemp, &sSrc);
		SetSrcFromArg(psState, psAdd, uArg, &sTemp);
	}
	return psAdd;
}

// Lets the access run only when all its bytes lie within the bounds. With start 0x1000 and size
// 0x100 the end is 0x1100: a 16-byte access at 0x10F0 ends at 0x10FF and runs, one at 0x10F4 ends
// at 0x1103 and is suppressed.
ZEL_BOOL LowerLoadStoreInst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == ILD || psInst->eOpcode == IST || psInst->eOpcode == IMEMATOM);
	ZEL_UINT32 uStartIdx = GetMemStartAddrArgIdx(psInst);
	ZEL_UINT32 uSizeIdx = GetMemBufferSizeArgIdx(psInst);
	// An atomic made without bounds has no operands for them.
	if (uSizeIdx >= GetArgumentCount(psInst) || psInst->asArg[uStartIdx].uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		return ZEL_FALSE;
	}
	const ARG asStart[2] = {psInst->asArg[uStartIdx], psInst->asArg[uStartIdx + 1]};
	const ARG sSize = psInst->asArg[uSizeIdx];
	// Bounds held wholly in uniform registers stay on the instruction. Nothing has been emitted
	// yet, so returning here changes nothing.
	if (IsUniformRegister(&asStart[0]) && IsUniformRegister(&asStart[1]) && IsUniformRegister(&sSize)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uDataSize = GetMemLoadStoreDataSize(psInst);
	ZOR_ASSERT(uDataSize != ZOR_UNDEF && uDataSize != 0);
	CODEBLOCK *psBlock = psInst->psBlock;

	ZEL_UINT32 uOldPred;
	ZEL_BOOL bNegate;
	GetPredicate(psInst, &uOldPred, &bNegate);
	// Has to happen while the old predicate is still known and in place, since the fallback values
	// depend on it.
	if (psInst->eOpcode != IST) {
		GiveSuppressedDestsValues(psState, psInst, uOldPred, bNegate);
	}

	ARG asEnd[2];
	MakeNewTempArgPair(psState, asEnd);
	INST *psEndAdd = EmitAddressAdd(psState, psBlock, psInst, asEnd, &sSize, asStart);
	// A sum of uniform sources is itself uniform, so the mark is handed on to both words of the
	// end address.
	if (InstSourcesUniform(psEndAdd)) {
		MarkUniformRegister(&asEnd[0]);
		MarkUniformRegister(&asEnd[1]);
	}

	const ARG *psAddress = GetMemAddressSrcs(psInst);
	ARG asFirst[2] = {psAddress[0], psAddress[1]};
	ZEL_UINT32 uOffsetIdx = GetMemDynOffsetArgIdx(psInst);
	if (!IsImmediateZeroOrUnused(psInst, uOffsetIdx)) {
		const ARG sOffset = psInst->asArg[uOffsetIdx];
		MakeNewTempArgPair(psState, asFirst);
		EmitAddressAdd(psState, psBlock, psInst, asFirst, &sOffset, psAddress);
	}
	ARG asLast[2];
	MakeNewTempArgPair(psState, asLast);
	// The end is exclusive, so the last byte touched is what must lie below it. The assertion that
	// uDataSize is not 0 keeps this subtraction from wrapping.
	ARG sLastByte = MakeImmediateArg(psState, uDataSize - 1U);
	EmitAddressAdd(psState, psBlock, psInst, asLast, &sLastByte, asFirst);

	// The access runs when its first byte is at or after the start and its
	// last before the end; the compares keep the old predicate's sense.
	ZEL_UINT32 uInRange = uOldPred;
	// An access whose first byte is given by the very operands of the start meets the lower bound
	// by itself. The compare is then left out and the next one is guarded by the old predicate
	// directly.
	if (!EqualArgs(&asFirst[0], &asStart[0]) || !EqualArgs(&asFirst[1], &asStart[1])) {
		// Under a negated predicate the access runs where the result is false, so each test is
		// inverted: an address below the start yields true, which blocks the access.
		ARG sAfterStart =
		    EmitPairCompare(psState, psInst, asFirst, asStart, bNegate ? TEST_TYPE_LT : TEST_TYPE_GTE, uOldPred, bNegate);
		uInRange = sAfterStart.uNumber;
	}
	ARG sBeforeEnd =
	    EmitPairCompare(psState, psInst, asLast, asEnd, bNegate ? TEST_TYPE_GTE : TEST_TYPE_LT, uInRange, bNegate);
	SetPredSrc(psState, psInst, sBeforeEnd.uNumber, bNegate);

	// The predicate now carries the bounds. An unused start operand also makes a second call on
	// this instruction return ZEL_FALSE at the top.
	SetSrcUnused(psState, psInst, uStartIdx);
	SetSrcUnused(psState, psInst, uStartIdx + 1);
	SetSrcUnused(psState, psInst, uSizeIdx);
	ZEL_UINT32 uBufferNumIdx = GetMemBufferNumArgIdx(psInst);
	if (uBufferNumIdx != ZOR_UNDEF && uBufferNumIdx < GetArgumentCount(psInst)) {
		SetSrcUnused(psState, psInst, uBufferNumIdx);
	}
	return ZEL_TRUE;
}

// Splits a transfer of more than 2048 elements. For 5000 elements, 5000 >> 11 gives 2 rows of 2048
// and 5000 & 2047 leaves 904, which start 4096 further on. Control goes from the upper block
// through the bursts, and the remainder if there is one, to the rest; a count known only at run
// time adds a path with the single original access.
ZEL_BOOL SplitRegArrayLoadStore(ZOR_STATE *psState, INST *psInst)
{
	const REGARRAY_LDST_LAYOUT *psLayout = RegArrayLdStLayout(psState, psInst);
	const ARG sCount = psInst->asArg[psLayout->uCountSrc];
	if (sCount.uType == ZOR_REGTYPE_IMMEDIATE && sCount.uNumber <= REGARRAY_BURST_MAX) {
		return ZEL_FALSE;
	}
	const ARG *psRepeat = &psInst->asArg[psLayout->uRepeatSrc];
	// The split needs the repeat operand for its own row count and assumes rows that follow each
	// other, so an access that already repeats or has a row stride is left alone.
	if (psRepeat->uType != ZOR_REGTYPE_IMMEDIATE || psRepeat->uNumber != 1 ||
	    !IsUnusedSrc(psInst, LDST_ROW_STRIDE_SRC)) {
		return ZEL_FALSE;
	}
	const ARG *psReg = psLayout->bRegIsDest ? &psInst->asDest[psLayout->uRegIdx] : &psInst->asArg[psLayout->uRegIdx];
	if (psReg->uType == ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psReg->uType == ZOR_REGTYPE_REGARRAY);
	ZOR_ASSERT(psReg->uNumber < psState->uNumVecArrayRegs);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psReg->uNumber];
	ZOR_ASSERT(psArray != NULL);
	if (psArray->uBaseReg == ZOR_UNDEF) {
		return ZEL_FALSE;
	}

	// The graph changes from here on, so each reason to decline has to be tested above this point.
	CODEBLOCK *psRest = psInst->psBlock;
	CFG *psCfg = psRest->psOwner;
	CODEBLOCK *psUpper = SplitBlockBeforeInst(psState, psInst);
	CODEBLOCK *psBursts = AllocateBlock(psState, psCfg);
	CODEBLOCK *psRemainder = AllocateBlock(psState, psCfg);

	// One access when the count fits. A count known to be too large gets no
	// such access: its immediate could not be encoded.
	ARG sBurst = MakeImmediateArg(psState, REGARRAY_BURST_MAX);
	if (sCount.uType == ZOR_REGTYPE_IMMEDIATE) {
		SetBlockUnconditional(psState, psUpper, psBursts);
	} else {
		CODEBLOCK *psWhole = AllocateBlock(psState, psCfg);
		ARG sFits;
		EmitTestToNewPredicate(psState, psUpper, psInst, nullptr, IUCOMP32, &sFits, TEST_TYPE_LTE, &sCount, &sBurst);
		SetBlockConditional(psState, psUpper, sFits.uNumber, psWhole, psBursts, ZEL_FALSE);
		CopyAccessInto(psState, psInst, psWhole);
		SetBlockUnconditional(psState, psWhole, psRest);
	}

	// Rows of 2048 elements, then what is left in one more access.
	ARG sRows;
	MakeNewTempArgLike(psState, &sCount, &sRows);
	ARG sShift = MakeImmediateArg(psState, REGARRAY_BURST_SHIFT);
	// This block is reached only with a count above 2048, so there is at least one row and the
	// repeat is not 0.
	EmitInst2Src(psState, psBursts, psInst, nullptr, ISHR, &sRows, &sCount, &sShift);
	INST *psRowsCopy = CopyAccessInto(psState, psInst, psBursts);
	SetSrcFromArg(psState, psRowsCopy, psLayout->uCountSrc, &sBurst);
	SetSrcFromArg(psState, psRowsCopy, psLayout->uRepeatSrc, &sRows);
	ARG sLeft;
	MakeNewTempArgLike(psState, &sCount, &sLeft);
	ARG sLeftMask = MakeImmediateArg(psState, REGARRAY_BURST_MAX - 1U);
	EmitInst2Src(psState, psBursts, psInst, nullptr, IAND, &sLeft, &sCount, &sLeftMask);
	ARG sZero = MakeImmediateArg(psState, 0);
	ARG sAnyLeft;
	// An exact multiple has no remainder: 4096 gives 2 rows and 0 left, and goes straight on
	// instead of issuing an access with a count of 0.
	EmitTestToNewPredicate(psState, psBursts, psInst, nullptr, IUCOMP32, &sAnyLeft, TEST_TYPE_GT, &sLeft, &sZero);
	SetBlockConditional(psState, psBursts, sAnyLeft.uNumber, psRemainder, psRest, ZEL_FALSE);

	// The offset and the array index both advance by the same rows x 2048. An operand that is
	// absent starts from 0, so the product alone is its new value.
	const ARG sOffset = psInst->asArg[psLayout->uOffsetSrc];
	ARG sNewOffset =
	    EmitBurstStep(psState, psRemainder, psInst, &sRows, IsImmediateZeroOrUnused(psInst, psLayout->uOffsetSrc)
	                                                             ? nullptr
	                                                             : &sOffset);
	const ARG sIndex = psInst->asArg[LDST_INDEX_SRC];
	ARG sNewIndex =
	    EmitBurstStep(psState, psRemainder, psInst, &sRows, IsUnusedSrc(psInst, LDST_INDEX_SRC) ? nullptr : &sIndex);
	// The array index of an access is the same in every instance.
	ARG sUniformIndex = MakeNewUniformTempArg(psState);
	EmitInst1Src(psState, psRemainder, psInst, nullptr, ISELECT_FIRST_VALID, &sUniformIndex, &sNewIndex);
	INST *psLeftCopy = CopyAccessInto(psState, psInst, psRemainder);
	SetSrcFromArg(psState, psLeftCopy, psLayout->uCountSrc, &sLeft);
	SetSrc(psState, psLeftCopy, psLayout->uRepeatSrc, ZOR_REGTYPE_IMMEDIATE, 1);
	SetSrcFromArg(psState, psLeftCopy, psLayout->uOffsetSrc, &sNewOffset);
	SetSrcFromArg(psState, psLeftCopy, LDST_INDEX_SRC, &sUniformIndex);
	SetBlockUnconditional(psState, psRemainder, psRest);

	// Freed last, because the copies and the pointers into its operands need it until here.
	RemoveAndFreeInst(psState, psInst);
	return ZEL_TRUE;
}

// A flat access reads the test of its address as a predicate and the
// hardware has one predicate register, so the access's own predicate
// becomes a branch around it; its results join their old values after it.
static void BranchAroundPredicatedAccess(ZOR_STATE *psState, INST *psInst)
{
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bPredNegate;
	GetPredicate(psInst, &uPredNum, &bPredNegate);
	if (uPredNum == ZOR_PREDREG_NONE) {
		return;
	}
	CODEBLOCK *psJoin = psInst->psBlock;
	CODEBLOCK *psUpper = SplitBlockBeforeInst(psState, psInst);
	CODEBLOCK *psAccess = AllocateBlock(psState, psJoin->psOwner);
	psAccess->bUniformPred = ZEL_FALSE;
	// The true successor comes first: the access for a plain predicate, the join for a negated
	// one. The phi edges below depend on this order.
	SetBlockConditional(psState, psUpper, uPredNum, bPredNegate ? psJoin : psAccess, bPredNegate ? psAccess : psJoin,
	                    ZEL_FALSE);
	SetBlockUnconditional(psState, psAccess, psJoin);
	// The split left the access at the head of the join block, where both paths would run it.
	RemoveInst(psState, psJoin, psInst);
	AppendInst(psState, psAccess, psInst);
	ClearPredicate(psState, psInst);
	for (ZEL_UINT32 uDest = psInst->uDestCount; uDest-- > 0;) {
		// Array elements are not in SSA form: their write in the branch is all they need.
		if (psInst->asDest[uDest].uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ARG sOld;
		if (psInst->apsOldDest != nullptr && psInst->apsOldDest[uDest] != nullptr) {
			sOld = *psInst->apsOldDest[uDest];
		} else {
			// With no old value recorded, the path around the access has nothing defined to
			// deliver.
			InitInstArg(psState, ZOR_REGTYPE_UNINITIALIZED, 0, &sOld);
		}
		ARG sNew;
		MakeNewTempArgLike(psState, &psInst->asDest[uDest], &sNew);
		// The phi takes over the original destination, so later readers need no change, and the
		// access writes a new temporary. The old value now arrives through the phi, so the
		// access's partial destination is cleared.
		INST *psPhi = EmitPhiTakingDest(psState, psJoin, psInst, uDest);
		SetDestFromArg(psState, psInst, uDest, &sNew);
		SetPartialDest(psState, psInst, uDest, nullptr);
		// Edge 0 of a conditional block leads to its true successor.
		SetPhiArgForEdge(psState, psPhi, psUpper, bPredNegate ? 0U : 1U, &sOld);
		SetPhiArgForEdge(psState, psPhi, psAccess, 0, &sNew);
	}
}

// Has to run before SplitFlatAccess, which reads the predicate operand set here and requires the
// access to have no predicate of its own.
void SetFlatAccessPredicate(ZOR_STATE *psState, INST *psInst)
{
	const FLAT_ACCESS_FORM *psForm = nullptr;
	for (const FLAT_ACCESS_FORM &sForm : g_asFlatAccessForms) {
		psForm = sForm.eOpcode == psInst->eOpcode ? &sForm : psForm;
	}
	ZOR_ASSERT(psForm != NULL);
	ZOR_ASSERT(GetArgumentCount(psInst) > FLAT_PREDICATE_SRC);
	ZOR_ASSERT(psInst->asArg[FLAT_PREDICATE_SRC].uType == ZOR_REGTYPE_UNUSEDSOURCE);
	// This may move psInst into a block of its own, so the test below takes the block from psInst
	// afterwards.
	BranchAroundPredicatedAccess(psState, psInst);
	ARG sGlobalStart = MakeImmediateArg(psState, FLAT_GLOBAL_ADDRESS_START);
	ARG sGlobal;
	const ARG sAddress = psInst->asArg[psForm->uAddressSrc];
	EmitTestToNewPredicate(psState, psInst->psBlock, psInst, psInst, IUCOMP32, &sGlobal, TEST_TYPE_GTE, &sAddress,
	                       &sGlobalStart);
	SetSrcFromArg(psState, psInst, FLAT_PREDICATE_SRC, &sGlobal);
}

void SplitFlatAccess(ZOR_STATE *psState, INST *psInst)
{
	const FLAT_ACCESS_FORM *psForm = nullptr;
	for (const FLAT_ACCESS_FORM &sForm : g_asFlatAccessForms) {
		psForm = sForm.eOpcode == psInst->eOpcode ? &sForm : psForm;
	}
	ZOR_ASSERT(psForm != NULL);
	ZEL_UINT32 uDataSize = GetMemLoadStoreDataSize(psInst);
	ZOR_ASSERT(uDataSize != ZOR_UNDEF);

	// The local copy: a record of its own kind, every operand kept.
	INST *psCopy = CopyInst(psState, psInst);
	ZEL_UINT32 uArgCount = GetArgumentCount(psInst);
	// The sources are filled in again from the original after the opcode change, so the operand
	// list does not depend on what that change keeps.
	SetOpcodeAndDestCount(psState, psCopy, psForm->eLocalOpcode, psInst->uDestCount);
	SetArgumentCount(psState, psCopy, uArgCount);
	for (ZEL_UINT32 uArg = 0; uArg < uArgCount; uArg++) {
		CopySrc(psState, psCopy, uArg, psInst, uArg);
	}
	// The data size is in bytes, the pack count in units of LONG_SIZE.
	psCopy->u.psPackCount->uCount = uDataSize / LONG_SIZE;
	InsertInstAfter(psState, psInst->psBlock, psCopy, psInst);

	const ARG *psGlobal = &psInst->asArg[FLAT_PREDICATE_SRC];
	if (psGlobal->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		return;
	}
	ZOR_ASSERT(psGlobal->uType == ZOR_REGTYPE_PREDICATE);
	// The test is about to take the instruction's predicate slot, so a predicate still there would
	// be lost.
	ZOR_ASSERT(NoPredicate(psState, psInst));
	ZEL_UINT32 uGlobalPred = psGlobal->uNumber;
	SetPredSrc(psState, psInst, uGlobalPred, ZEL_FALSE);
	if (psInst->eOpcode == ILDFLAT && GetMemCachePersistence(psState, psInst) == CACHE_PERSIST_HIGHEST) {
		// The barrier shares the global load's predicate, so it does not run where the address is
		// local.
		INST *psBarrier = InsertMemBarrierBefore(psState, psInst->psBlock, BUFFER_TYPE_GLOBAL, psInst);
		SetPredSrc(psState, psBarrier, uGlobalPred, ZEL_FALSE);
	}
	// The opposite sense of the same predicate: for each address exactly one of the two accesses
	// runs.
	SetPredSrc(psState, psCopy, uGlobalPred, ZEL_TRUE);
}

// Both result words receive the same tagged value, so either one compares below the global start.
// Byte address 0x0104 becomes 0x0104 | 0x10000 = 0x10104 in each.
void LowerMakeFlatAddress(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IMKFLATADRS);
	const ARG *psMemType = &psInst->asArg[MKFLATADRS_ADRSMEMTYPE_SRCIDX];
	ZOR_ASSERT(psMemType->uType == ZOR_REGTYPE_IMMEDIATE && psMemType->uNumber == ISA_FLAT_ADRS_MEM_TYPE_LOCAL);
	const ARG *psElement = &psInst->asArg[MKFLATADRS_ARRAYID_SRCIDX];
	ZOR_ASSERT(psElement->uType == ZOR_REGTYPE_REGARRAY);
	ZOR_ASSERT(psElement->uNumber < psState->uNumVecArrayRegs);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psElement->uNumber];
	ZOR_ASSERT(psArray != NULL && psArray->uRegType == ZOR_REGTYPE_LOCAL_MEM);

	// In 64 bits, so no offset from the program wraps into range.
	ZEL_UINT64 uStaticBytes = (static_cast<ZEL_UINT64>(psElement->uArrayOffset) + psArray->uBaseReg) * LONG_SIZE;
	CODEBLOCK *psBlock = psInst->psBlock;
	const ARG sOffset = psInst->asArg[MKFLATADRS_ARRAYOFFSET_SRCIDX];
	ZEL_UINT32 uOffset;
	ARG sAddress;
	if (IsImmediateSrc(psState, &sOffset, &uOffset)) {
		ZEL_UINT64 uBytes = uStaticBytes + static_cast<ZEL_UINT64>(uOffset) * LONG_SIZE;
		// The limit is exclusive: 0xFFFF is the last byte address accepted.
		if (uBytes >= FLAT_ADRS_LOCAL_LIMIT) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A flat address lies beyond local memory.");
		}
		sAddress = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uBytes));
	} else {
		// With a run-time index only the fixed part can be checked here; the mask below confines
		// the sum.
		if (uStaticBytes >= FLAT_ADRS_LOCAL_LIMIT) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A flat address lies beyond local memory.");
		}
		ARG sBytes;
		MakeNewTempArgLike(psState, &sOffset, &sBytes);
		ARG sDwordBytes = MakeImmediateArg(psState, LONG_SIZE);
		ARG sStatic = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uStaticBytes));
		EmitInst3Src(psState, psBlock, psInst, psInst, IUMAD32, &sBytes, &sOffset, &sDwordBytes, &sStatic);
		// No index may carry the address out of local memory into the global range.
		MakeNewTempArgLike(psState, &sOffset, &sAddress);
		// The limit is a power of two, so the mask keeps the low 16 bits: a sum of 0x10004 becomes
		// 0x0004, which is still a local address.
		ARG sMask = MakeImmediateArg(psState, FLAT_ADRS_LOCAL_LIMIT - 1U);
		EmitInst2Src(psState, psBlock, psInst, psInst, IAND, &sAddress, &sBytes, &sMask);
	}
	// The address fills only the bits below the shift, so the OR cannot disturb it.
	ARG sMemTypeBits = MakeImmediateArg(psState, psMemType->uNumber << FLAT_ADRS_MEM_TYPE_SHIFT);
	INST *psOr = EmitInst2Src(psState, psBlock, psInst, psInst, IOR, nullptr, &sAddress, &sMemTypeBits);
	// Only the two final writes need the original predicate; the arithmetic before them writes new
	// temporaries.
	CopyPredicate(psState, psOr, psInst);
	MoveDestAndPartialDest(psState, psOr, 0, psInst, 0);
	// Reads the destination the OR has just taken over, so that hand-over has to come first.
	INST *psMove = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, nullptr, &psOr->asDest[0]);
	CopyPredicate(psState, psMove, psInst);
	MoveDestAndPartialDest(psState, psMove, 0, psInst, 1);
	RemoveAndFreeInst(psState, psInst);
}
