/*
 * Works out which register bytes an operand can reach and tests such accesses against each other
 * and against whole instructions. GetSrcRegAccess and GetDestRegAccess start from a single plain
 * register and widen it when the opcode reaches that operand through an index. RegAccessesOverlap
 * then compares two accesses as byte ranges, repeated at the index period where there is one, and
 * answers TRUE when it cannot tell them apart. The instruction and range queries are loops over
 * these parts, so an indexed opcode has to be known to the two access builders for the queries to
 * see its reach.
 */
#include "ir/reg_access.h"

#include "data/bit_utils.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"

namespace {

// Sources holding the index of indexed accesses.
constexpr ZEL_UINT32 IDXRW_INDEX_SRC = 1U;
constexpr ZEL_UINT32 LMATOM_INDEX_SRC = 1U;
constexpr ZEL_UINT32 LDST_INDEX_SRC = 5U;
// Sources below this one stay plain even when the store is indexed.
constexpr ZEL_UINT32 ST_FIRST_DATA_SRC = 12U;
constexpr ZEL_UINT32 MOVHW_INDEX_ARG = 1U;
constexpr ZEL_UINT32 MOVHW_FIRST_DATA_SRC = 3U;
constexpr ZEL_UINT32 DOT_INTRIN_INDEX_SRC = 0U;
constexpr ZEL_UINT32 ITERATION_INDEX_SRC = 2U;
constexpr ZEL_UINT32 ITERATION_FIRST_COEFF_SRC = 8U;

ZEL_BOOL SrcIsUsed(const INST *psInst, ZEL_UINT32 uSrcIdx)
{
	return (uSrcIdx < GetArgumentCount(psInst) && psInst->asArg[uSrcIdx].uType != ZOR_REGTYPE_UNUSEDSOURCE)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The index operand is kept as a pointer into the instruction, so the access is valid only while
// psInst and its source array stay in place.
void SetIndexedAccess(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uIndexSrc, ZEL_UINT32 uUnitSize,
                      ZEL_UINT32 uScale, ZEL_UINT32 uUnitCount, REG_ACCESS *psAccess)
{
	ZOR_ASSERT(uIndexSrc < GetArgumentCount(psInst));
	psAccess->psIndexArg = &psInst->asArg[uIndexSrc];
	psAccess->uUnitSizeInBytes = uUnitSize;
	psAccess->uIndexScale = uScale;
	psAccess->uUnitCount = uUnitCount;
}

// Opcodes from IOPCODE_MAX up get the invalid type instead of a read past the descriptor table.
ZEL_UINT32 InstType(const INST *psInst)
{
	return psInst->eOpcode < IOPCODE_MAX ? static_cast<ZEL_UINT32>(g_psInstDesc[psInst->eOpcode].eType)
	                                     : static_cast<ZEL_UINT32>(ZOR_INST_TYPE_INVALID);
}

// Byte position of the access's first unit (before any index is added).
ZEL_UINT64 AccessStart(const REG_ACCESS *psAccess)
{
	const ARG *psArg = psAccess->psRegArg;
	ZEL_UINT64 uUnit = psArg->uType == ZOR_REGTYPE_REGARRAY ? psArg->uArrayOffset : psArg->uNumber;
	// Register 3 starts at byte 12. Element 5 of an array starts at byte 20, and the array number
	// is left to the overlap test.
	return uUnit * LONG_SIZE;
}

ZEL_UINT64 AccessExtent(const REG_ACCESS *psAccess)
{
	return static_cast<ZEL_UINT64>(psAccess->uUnitSizeInBytes) * psAccess->uUnitCount;
}

// Bytes that one index step moves the access: a 4-byte unit at scale 2 gives 8. It has a meaning
// only with an index operand, which the callers check.
ZEL_UINT64 AccessPeriod(const REG_ACCESS *psAccess)
{
	return static_cast<ZEL_UINT64>(psAccess->uUnitSizeInBytes) * psAccess->uIndexScale;
}

// Two unindexed accesses count as alike; an indexed and an unindexed one do not. The test is on
// the register named, not on the value it holds.
ZEL_BOOL SameIndex(const REG_ACCESS *psAccessA, const REG_ACCESS *psAccessB)
{
	const ARG *psIndexA = psAccessA->psIndexArg;
	const ARG *psIndexB = psAccessB->psIndexArg;
	if (psIndexA == nullptr || psIndexB == nullptr) {
		return (psIndexA == nullptr && psIndexB == nullptr) ? ZEL_TRUE : ZEL_FALSE;
	}
	return (psIndexA->uType == psIndexB->uType && psIndexA->uNumber == psIndexB->uNumber &&
	        psIndexA->uArrayOffset == psIndexB->uArrayOffset)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL AccessOverlapsAny(ZOR_STATE *psState, const ARG *psArg, const REG_ACCESS *psAccess)
{
	REG_ACCESS sPlain;
	InitPlainRegAccess(psArg, &sPlain);
	return RegAccessesOverlap(psState, &sPlain, psAccess);
}

} // namespace

void InitPlainRegAccess(const ARG *psArg, REG_ACCESS *psAccess)
{
	psAccess->psRegArg = psArg;
	psAccess->psIndexArg = nullptr;
	psAccess->uUnitSizeInBytes = LONG_SIZE;
	psAccess->uIndexScale = 1;
	psAccess->uUnitCount = 1;
}

ZEL_UINT32 GetIdxRWCopySize(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW);
	const IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
	if (psIdxRW->bThreeRegisterForm) {
		ZOR_ASSERT(psInst->u.psIdxRW->uCopySizeInBytes == LONG_SIZE);
		return 3 * LONG_SIZE;
	}
	return psIdxRW->uCopySizeInBytes;
}

// Only operands reached through the index are widened. The index operand itself remains a plain
// one-register access, so a write to it is still seen as a dependency.
void GetSrcRegAccess(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, REG_ACCESS *psAccess)
{
	ZOR_ASSERT(uSrcIdx < GetArgumentCount(psInst));
	InitPlainRegAccess(&psInst->asArg[uSrcIdx], psAccess);

	switch (psInst->eOpcode) {
	case IIDXLOAD:
		if (uSrcIdx == 0) {
			SetIndexedAccess(psState, psInst, IDXRW_INDEX_SRC, GetIdxRWCopySize(psState, psInst),
			                 psInst->u.psIdxRW->uIndexAlignment, 1, psAccess);
		}
		return;
	case ILMATOM:
	case ILMATOM_BARRIER:
		if (uSrcIdx == 0) {
			SetIndexedAccess(psState, psInst, LMATOM_INDEX_SRC, LONG_SIZE, 1, 1, psAccess);
		}
		return;
	case IST:
		if (uSrcIdx >= ST_FIRST_DATA_SRC && SrcIsUsed(psInst, LDST_INDEX_SRC)) {
			// Byte units at scale 1 make the period 1, so against an access not moved by the same
			// index, the store may read any register of the operand's type, or any element of its
			// array.
			SetIndexedAccess(psState, psInst, LDST_INDEX_SRC, 1, 1, psInst->u.psLdSt->uBurstLengthInBytes, psAccess);
		}
		return;
	case IMOVHW: {
		const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
		if (uSrcIdx >= MOVHW_FIRST_DATA_SRC && psMovHw->eIndexType == MOVHW_INDEX_SRC) {
			SetIndexedAccess(psState, psInst, MOVHW_INDEX_ARG, psMovHw->uCopySizeInBytes, psMovHw->uIndexAlignment, 1,
			                 psAccess);
		}
		return;
	}
	case IDOT_INTRIN: {
		ZEL_UINT32 uCount = psInst->u.psDot_Intrin->uCount;
		if (SrcIsUsed(psInst, DOT_INTRIN_INDEX_SRC) && uSrcIdx >= uCount + 3U) {
			// With uCount 3, sources from 6 on are indexed and each spans 2 x 3 registers, which
			// is 24 bytes.
			SetIndexedAccess(psState, psInst, DOT_INTRIN_INDEX_SRC, LONG_SIZE, 1, 2U * uCount, psAccess);
		}
		return;
	}
	default:
		break;
	}

	if (InstType(psInst) == ZOR_INST_TYPE_ITERATION && uSrcIdx >= ITERATION_FIRST_COEFF_SRC &&
	    SrcIsUsed(psInst, ITERATION_INDEX_SRC)) {
		SetIndexedAccess(psState, psInst, ITERATION_INDEX_SRC, LONG_SIZE, 1, psInst->u.psIteration->uRepeat, psAccess);
	}
}

void GetDestRegAccess(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, REG_ACCESS *psAccess)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount);
	InitPlainRegAccess(&psInst->asDest[uDestIdx], psAccess);

	switch (psInst->eOpcode) {
	case IIDXSTORE:
		if (uDestIdx == 0) {
			SetIndexedAccess(psState, psInst, IDXRW_INDEX_SRC, GetIdxRWCopySize(psState, psInst),
			                 psInst->u.psIdxRW->uIndexAlignment, 1, psAccess);
		}
		break;
	case ILMATOM:
	case ILMATOM_BARRIER:
		if (uDestIdx == 0) {
			SetIndexedAccess(psState, psInst, LMATOM_INDEX_SRC, LONG_SIZE, 1, 1, psAccess);
		}
		break;
	case ILD:
		// Destination 1 of a whole-array load keeps the plain access, whatever the index source
		// is.
		if (SrcIsUsed(psInst, LDST_INDEX_SRC) && !(uDestIdx == 1 && IsWholeArrayLoad(psState, psInst))) {
			SetIndexedAccess(psState, psInst, LDST_INDEX_SRC, 1, 1, psInst->u.psLdSt->uBurstLengthInBytes, psAccess);
		}
		break;
	case IMOVHW: {
		const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
		if (psMovHw->eIndexType == MOVHW_INDEX_DST) {
			SetIndexedAccess(psState, psInst, MOVHW_INDEX_ARG, psMovHw->uCopySizeInBytes, psMovHw->uIndexAlignment, 1,
			                 psAccess);
		}
		break;
	}
	default:
		break;
	}
}

ZEL_BOOL IsSrcIndexed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx)
{
	REG_ACCESS sAccess;
	GetSrcRegAccess(psState, psInst, uSrcIdx, &sAccess);
	return sAccess.psIndexArg != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsDestIndexed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	REG_ACCESS sAccess;
	GetDestRegAccess(psState, psInst, uDestIdx, &sAccess);
	return sAccess.psIndexArg != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL RegAccessesOverlap(ZOR_STATE *psState, const REG_ACCESS *psAccessA, const REG_ACCESS *psAccessB)
{
	(void)psState;
	const ARG *psArgA = psAccessA->psRegArg;
	const ARG *psArgB = psAccessB->psRegArg;

	// A whole array meets every access to the same array.
	ZEL_BOOL bArrayA = psArgA->uType == ZOR_REGTYPE_REGARRAY || psArgA->uType == ZOR_REGTYPE_WHOLEARRAY;
	ZEL_BOOL bArrayB = psArgB->uType == ZOR_REGTYPE_REGARRAY || psArgB->uType == ZOR_REGTYPE_WHOLEARRAY;
	if (bArrayA && bArrayB &&
	    (psArgA->uType == ZOR_REGTYPE_WHOLEARRAY || psArgB->uType == ZOR_REGTYPE_WHOLEARRAY)) {
		return psArgA->uNumber == psArgB->uNumber ? ZEL_TRUE : ZEL_FALSE;
	}
	// Registers of different types never meet; a whole array against an operand that is no array
	// ends here too.
	if (psArgA->uType != psArgB->uType) {
		return ZEL_FALSE;
	}
	if (psArgA->uType == ZOR_REGTYPE_REGARRAY && psArgA->uNumber != psArgB->uNumber) {
		return ZEL_FALSE;
	}

	// Byte arithmetic in 64 bits: register numbers, unit counts and sizes are
	// 32-bit and their products must not wrap.
	ZEL_UINT64 uStartA = AccessStart(psAccessA);
	ZEL_UINT64 uStartB = AccessStart(psAccessB);
	ZEL_UINT64 uExtentA = AccessExtent(psAccessA);
	ZEL_UINT64 uExtentB = AccessExtent(psAccessB);

	// Disjoint runs stay apart only while the index moves both alike.
	if (SameIndex(psAccessA, psAccessB) &&
	    (psAccessA->psIndexArg == nullptr || AccessPeriod(psAccessA) == AccessPeriod(psAccessB))) {
		// Registers 0 and 1 under the same index with a 4-byte period cover bytes 0 to 4 and 4 to
		// 8 and stay apart. By residues alone both would start at 0 and appear to meet.
		if (uStartA + uExtentA <= uStartB || uStartB + uExtentB <= uStartA) {
			return ZEL_FALSE;
		}
	}

	ZEL_UINT64 uPeriod;
	if (psAccessA->psIndexArg != nullptr) {
		uPeriod = AccessPeriod(psAccessA);
		if (psAccessB->psIndexArg != nullptr) {
			// Two independent indices can shift the accesses against each other by any multiple of
			// the greatest common divisor: periods 8 and 12 leave 4.
			uPeriod = Gcd(uPeriod, AccessPeriod(psAccessB));
		}
	} else if (psAccessB->psIndexArg != nullptr) {
		uPeriod = AccessPeriod(psAccessB);
	} else {
		return ZEL_TRUE;
	}

	// With a period of 1 any start can be reached. A period of 0 also has to stop here, before the
	// modulo divides by it.
	if (uPeriod <= 1) {
		return ZEL_TRUE;
	}
	// Register 2 with period 8 reaches bytes 8, 16 and 24; plain register 5 is at byte 20.
	// Residues 0 and 4 with 4-byte extents give 0 to 4 and 4 to 8, so they do not meet.
	ZEL_UINT64 uResA = uStartA % uPeriod;
	ZEL_UINT64 uResB = uStartB % uPeriod;
	ZEL_UINT64 uEndA = uResA + uExtentA;
	ZEL_UINT64 uEndB = uResB + uExtentB;
	// A range that wraps past the period may meet anything.
	if (uPeriod < (uEndA > uEndB ? uEndA : uEndB)) {
		return ZEL_TRUE;
	}
	return (uResA < uEndB && uResB < uEndA) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL InstWritesRegAccess(ZOR_STATE *psState, const INST *psInst, const REG_ACCESS *psAccess)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		REG_ACCESS sDestAccess;
		GetDestRegAccess(psState, psInst, uDest, &sDestAccess);
		if (RegAccessesOverlap(psState, &sDestAccess, psAccess)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL InstReadsRegAccess(ZOR_STATE *psState, const INST *psInst, const REG_ACCESS *psAccess)
{
	for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
		REG_ACCESS sSrcAccess;
		GetSrcRegAccess(psState, psInst, uSrc, &sSrcAccess);
		if (RegAccessesOverlap(psState, &sSrcAccess, psAccess)) {
			return ZEL_TRUE;
		}
	}
	// Old destination values and the guard predicate are held outside asArg, so the source loop
	// alone would miss these reads.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		if (psOldDest != nullptr && AccessOverlapsAny(psState, psOldDest, psAccess)) {
			return ZEL_TRUE;
		}
	}
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && AccessOverlapsAny(psState, &psInst->sPredSrc, psAccess)) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// Tests the reads of psReader against all destinations of psWriter. bSkipOldDests leaves out reads
// of old destination values, while the sources and the predicate still count.
ZEL_BOOL InstReadsResultOf(ZOR_STATE *psState, const INST *psWriter, const INST *psReader, ZEL_BOOL bSkipOldDests)
{
	for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psReader); uSrc++) {
		REG_ACCESS sSrcAccess;
		GetSrcRegAccess(psState, psReader, uSrc, &sSrcAccess);
		if (InstWritesRegAccess(psState, psWriter, &sSrcAccess)) {
			return ZEL_TRUE;
		}
	}
	if (!bSkipOldDests) {
		for (ZEL_UINT32 uDest = 0; uDest < psReader->uDestCount; uDest++) {
			const ARG *psOldDest = psReader->apsOldDest[uDest];
			if (psOldDest == nullptr) {
				continue;
			}
			REG_ACCESS sOldAccess;
			InitPlainRegAccess(psOldDest, &sOldAccess);
			if (InstWritesRegAccess(psState, psWriter, &sOldAccess)) {
				return ZEL_TRUE;
			}
		}
	}
	if (psReader->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		REG_ACCESS sPredAccess;
		InitPlainRegAccess(&psReader->sPredSrc, &sPredAccess);
		if (InstWritesRegAccess(psState, psWriter, &sPredAccess)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL IsRegAccessWrittenInRange(ZOR_STATE *psState, const REG_ACCESS *psAccess, const INST *psFirst,
                                   const INST *psLast, ZEL_BOOL bAlsoReads)
{
	// An instruction that is in no block gives the cautious TRUE as well. psFirst equal to psLast
	// is an empty range and gives FALSE.
	if (psFirst == nullptr || psLast == nullptr || psFirst->psBlock == nullptr ||
	    psFirst->psBlock != psLast->psBlock) {
		return ZEL_TRUE;
	}
	const INST *psRangeFirstInst = psFirst;
	const INST *psRangeLastInst = psLast;
	// The walk below only moves forward, so it would not meet psLast if psFirst came after it.
	ZOR_ASSERT(InstGetOrder(psRangeFirstInst, psRangeLastInst) <= 0);

	for (const INST *psInst = psFirst; psInst != psLast; psInst = GetNextInst(psInst)) {
		if (InstWritesRegAccess(psState, psInst, psAccess)) {
			return ZEL_TRUE;
		}
		if (bAlsoReads && InstReadsRegAccess(psState, psInst, psAccess)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}
