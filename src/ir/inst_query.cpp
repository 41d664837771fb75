/*
 * Answers questions about single instructions and edits their type-specific parameters. The opcode
 * leads through g_psInstDesc to an instruction type, and that type tells which parameter record u
 * points to, so the record accessors check it or switch on it first. Operand positions of memory
 * instructions come from one table shared by getters and setters. Lookups that may find nothing
 * report ZOR_UNDEF, NULL or a neutral default, while the setters and the Checked variants assert.
 * Pipe selection feeds the latency figures, and the later queries build on the earlier ones for
 * constants, precision and data outside SSA form.
 */
#include "ir/inst_query.h"

#include "base/state_flags.h"
#include "hw/hw_const.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/inst_copy.h"
#include "ir/int_const.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"

namespace {

// Index of the first coefficient source. Three sources per repeat start here, which
// CanCombineIterations uses to find the last one.
constexpr ZEL_UINT32 ITERATION_COEFF_SRC = 8U;
// The projected form has three more sources at 5, 6 and 7, right in front of the coefficients.
constexpr ZEL_UINT32 ITERATIONP_EXTRA_SRC = 5U;
// Inclusive limit on the sum of two repeat counts: 8 + 8 may be combined, 8 + 9 may not.
constexpr ZEL_UINT32 ITERATION_MAXIMUM_COMBINED_REPEAT = 16U;
// The buffer type that sends an ILD to the alternate load pipe in GetInstPipe.
constexpr ZEL_UINT32 BUFFER_TYPE_ALT_LOAD = 1U;

// Must run before the opcode is used as an index into g_psInstDesc.
void CheckOpcode(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT_TEXT(psInst->eOpcode < IOPCODE_MAX, "psInst->eOpcode < IOPCODE_MAX");
}

ZOR_INST_TYPE InstTypeOf(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	return g_psInstDesc[psInst->eOpcode].eType;
}

// The unpack record is what u points to only for this type, so each accessor below has to pass
// this check before it touches psUnpck.
void CheckUnpck(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_UNPCK);
}

void CheckPckTo(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_PCKTO);
}

void CheckSinCos(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst != NULL);
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SINCOS);
}

void CheckIteration(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_ITERATION);
}

// Where a type keeps destination 0's live bytes; NULL for types without.
ZEL_UINT32 *LiveBytesWord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	// Returns the address of the word itself, so SetLiveBytesInDest and GetLiveBytesInDest share
	// one mapping. A const instruction still yields a writable word because the record is reached
	// through a pointer.
	switch (InstTypeOf(psState, psInst)) {
	case ZOR_INST_TYPE_PCKMASK:
		ZOR_ASSERT(uDestIdx == 0);
		return &psInst->u.psPckMask->uLiveBytesInDest;
	case ZOR_INST_TYPE_PHI:
		ZOR_ASSERT(uDestIdx == 0);
		return &psInst->u.psPhi->uLiveBytesInDest;
	case ZOR_INST_TYPE_ELEMMOV:
		ZOR_ASSERT(uDestIdx == 0);
		return &psInst->u.psElemMov->uLiveBytesInDest;
	case ZOR_INST_TYPE_SINCOS:
		ZOR_ASSERT(uDestIdx == 0);
		// The sine and cosine record embeds a whole AF32 record, and the live bytes sit in that
		// part.
		return &psInst->u.psSinCos->sAF32.uLiveBytesInDest;
	case ZOR_INST_TYPE_AF32:
		ZOR_ASSERT(uDestIdx == 0);
		return &psInst->u.psAF32->uLiveBytesInDest;
	case ZOR_INST_TYPE_MOV:
		ZOR_ASSERT(uDestIdx == 0);
		return &psInst->u.psMov->uLiveBytesInDest;
	case ZOR_INST_TYPE_FOP:
		ZOR_ASSERT_TEXT(uDestIdx < FOP_DEST_COUNT, "uDestIdx < ARRAY_SIZE(psInst->u.psFOP->auLiveBytesInDest)");
		// This type keeps one word per destination; the other cases accept destination 0 only.
		return &psInst->u.psFOP->auLiveBytesInDest[uDestIdx];
	default:
		return nullptr;
	}
}

// Operand indices of the memory instructions that name them.
typedef struct MEM_ARG_LAYOUT_TAG {
	// The key of a row. The other fields are source indices, or ZOR_UNDEF where the instruction
	// has no such operand.
	IOPCODE eOpcode;
	ZEL_UINT32 uAddress;
	ZEL_UINT32 uDynOffset;
	ZEL_UINT32 uXBurstLength;
	ZEL_UINT32 uYBurstLength;
	// First of two consecutive sources; SetMemStartAddrSrcs writes this index and the next. For
	// ILD that is 8 and 9, just before the buffer size at 10.
	ZEL_UINT32 uStartAddr;
	ZEL_UINT32 uBufferSize;
	ZEL_UINT32 uBufferNum;
	ZEL_UINT32 uData;
} MEM_ARG_LAYOUT;

#define NA ZOR_UNDEF
// Loads have no data source because their data arrives in destinations. The burst-length columns
// of ILD (3, 4) and IST (0, 1) are repeated as constants in SetMemLoadStoreDataSize, so the two
// places have to change together.
constexpr MEM_ARG_LAYOUT g_asMemArgLayout[] = {
	{ILD, 0, 2, 3, 4, 8, 10, 11, NA},
	{ILDFLAT, 0, 2, NA, NA, NA, NA, NA, NA},
	{IST, 2, 4, 0, 1, 8, 10, 11, 12},
	{ISTFLAT, 2, 4, NA, NA, NA, NA, NA, 12},
	{IMEMATOM, 0, 2, NA, NA, 5, 7, NA, 3},
};
#undef NA

const MEM_ARG_LAYOUT *GetMemArgLayout(const INST *psInst)
{
	for (const MEM_ARG_LAYOUT &sLayout : g_asMemArgLayout) {
		if (sLayout.eOpcode == psInst->eOpcode) {
			return &sLayout;
		}
	}
	return nullptr;
}

// The immediate value of a source, or ZOR_UNDEF when it is not an immediate.
ZEL_UINT32 ImmediateSrcOrUndef(const INST *psInst, ZEL_UINT32 uSrcIdx)
{
	// The undefined index is accepted on purpose, so callers can pass a table column straight in.
	// The bound is tested before asArg is read.
	if (uSrcIdx == ZOR_UNDEF || uSrcIdx >= GetArgumentCount(psInst) ||
	    psInst->asArg[uSrcIdx].uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZOR_UNDEF;
	}
	return psInst->asArg[uSrcIdx].uNumber;
}

ZEL_BOOL IsSlotDest(const INST *psInst)
{
	// The count is tested first, since an instruction without destinations has no asDest[0] to
	// look at.
	return (psInst->uDestCount > 0 && psInst->asDest[0].uType == ZOR_REGTYPE_SLOT) ? ZEL_TRUE : ZEL_FALSE;
}

} // namespace

// Unpack records.

ZEL_UINT32 GetUNPCKParam0(ZOR_STATE *psState, const INST *psUNPCKInst)
{
	CheckOpcode(psState, psUNPCKInst);
	ZOR_ASSERT(g_psInstDesc[psUNPCKInst->eOpcode].eType == ZOR_INST_TYPE_UNPCK);
	return psUNPCKInst->u.psUnpck->uParam0;
}

void SetUNPCKParam0(ZOR_STATE *psState, INST *psUNPCKInst, ZEL_UINT32 uValue)
{
	CheckOpcode(psState, psUNPCKInst);
	ZOR_ASSERT(g_psInstDesc[psUNPCKInst->eOpcode].eType == ZOR_INST_TYPE_UNPCK);
	psUNPCKInst->u.psUnpck->uParam0 = uValue;
}

ZEL_UINT32 GetUNPCKParam1(ZOR_STATE *psState, const INST *psInst)
{
	CheckUnpck(psState, psInst);
	return psInst->u.psUnpck->uParam1;
}

void SetUNPCKParam1(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckUnpck(psState, psInst);
	psInst->u.psUnpck->uParam1 = uValue;
}

ZEL_UINT32 GetUNPCKParam2(ZOR_STATE *psState, const INST *psInst)
{
	CheckUnpck(psState, psInst);
	return psInst->u.psUnpck->uParam2;
}

void SetUNPCKParam2(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckUnpck(psState, psInst);
	psInst->u.psUnpck->uParam2 = uValue;
}

ZEL_UINT32 GetUNPCKSrcFormat(ZOR_STATE *psState, const INST *psInst)
{
	CheckUnpck(psState, psInst);
	return psInst->u.psUnpck->eSrcFormat;
}

void SetUNPCKSrcFormat(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eFormat)
{
	CheckUnpck(psState, psInst);
	psInst->u.psUnpck->eSrcFormat = eFormat;
}

// Pack records.

ZEL_UINT32 GetPCKTOParam0(ZOR_STATE *psState, const INST *psInst)
{
	CheckPckTo(psState, psInst);
	return psInst->u.psPckTo->uParam0;
}

void SetPCKTOParam0(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckPckTo(psState, psInst);
	psInst->u.psPckTo->uParam0 = uValue;
}

ZEL_UINT32 GetPCKTOChanCount(ZOR_STATE *psState, const INST *psInst)
{
	CheckPckTo(psState, psInst);
	return psInst->u.psPckTo->uChanCount;
}

void SetPCKTOChanCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckPckTo(psState, psInst);
	psInst->u.psPckTo->uChanCount = uValue;
}

ZEL_UINT32 GetPCKTOParam2(ZOR_STATE *psState, const INST *psInst)
{
	CheckPckTo(psState, psInst);
	return psInst->u.psPckTo->uParam2;
}

void SetPCKTOParam2(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckPckTo(psState, psInst);
	psInst->u.psPckTo->uParam2 = uValue;
}

ZEL_UINT32 GetPCKTOParam3(ZOR_STATE *psState, const INST *psInst)
{
	CheckPckTo(psState, psInst);
	return psInst->u.psPckTo->uParam3;
}

void SetPCKTOParam3(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckPckTo(psState, psInst);
	psInst->u.psPckTo->uParam3 = uValue;
}

// Complex maths.

ZEL_UINT32 GetSINCOSParam0(ZOR_STATE *psState, const INST *psInst)
{
	CheckSinCos(psState, psInst);
	// The form also affects timing: GetAF32Latency gives 56 for a nonzero form and 64 for zero.
	return psInst->u.psSinCos->uForm;
}

void SetSINCOSParam0(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	CheckSinCos(psState, psInst);
	psInst->u.psSinCos->uForm = uValue;
}

// Two instruction types carry these parameters: one embeds them in its own record, the other has
// them as the record. Any other type is a caller error, not a NULL result.
const AF32_PARAMS *GetAF32ParamsConst(ZOR_STATE *psState, const INST *psInst)
{
	switch (InstTypeOf(psState, psInst)) {
	case ZOR_INST_TYPE_SINCOS:
		return &psInst->u.psSinCos->sAF32;
	case ZOR_INST_TYPE_AF32:
		return psInst->u.psAF32;
	default:
		ZOR_UNREACHABLE();
	}
}

AF32_PARAMS *GetAF32Params(ZOR_STATE *psState, INST *psInst)
{
	// The caller passed a modifiable instruction, so dropping const here grants nothing new and
	// keeps the type switch in one place.
	return const_cast<AF32_PARAMS *>(GetAF32ParamsConst(psState, psInst));
}

ZEL_UINT32 GetAF32SrcFormat(ZOR_STATE *psState, const INST *psInst)
{
	return GetAF32ParamsConst(psState, psInst)->eSrcFormat;
}

ZEL_UINT32 GetMOVHWBurstCount(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVHW);
	return psInst->u.psMovHw->uBurstCount;
}

void SetIdxRWParam1(ZOR_STATE *psState, INST *psIDXRWInst, ZEL_UINT32 uValue)
{
	CheckOpcode(psState, psIDXRWInst);
	ZOR_ASSERT(g_psInstDesc[psIDXRWInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW);
	// The index alignment may be set only on accesses that copy LONG_SIZE bytes.
	ZOR_ASSERT(psIDXRWInst->u.psIdxRW->uCopySizeInBytes == LONG_SIZE);
	psIDXRWInst->u.psIdxRW->uIndexAlignment = uValue;
}

// One bit per byte of the destination. Size 2 at start 2 gives ((1 << 2) - 1) << 2 = 0xC; size 4
// at start 0 gives 0xF.
ZEL_UINT32 GetElemMovByteMask(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IELEMMOV);
	const ELEMMOV_PARAMS *psElemMov = psInst->u.psElemMov;
	// Sizes and starts are within one register; wider values give the bytes
	// that fit rather than an undefined shift.
	ZEL_UINT64 uSizeMask = psElemMov->uElemSizeInBytes >= 32 ? 0xFFFFFFFFULL
	                                                           : (1ULL << psElemMov->uElemSizeInBytes) - 1ULL;
	ZEL_UINT64 uMask = psElemMov->uElemStartInBytes >= 32 ? 0 : uSizeMask << psElemMov->uElemStartInBytes;
	// The shift is done in 64 bits and cut to 32 here, so bytes past bit 31 drop out: size 4 at
	// start 30 leaves 0xC0000000.
	return static_cast<ZEL_UINT32>(uMask);
}

ZEL_UINT32 GetPCKMASKDestMask(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IPCKF16F32);
	ZEL_UINT32 uDestElem = psInst->u.psPckMask->uDestElem;
	ZOR_ASSERT(uDestElem < 2);
	// Each element covers two bytes: element 0 gives 0x3 and element 1 gives 0xC.
	return 3U << (2U * uDestElem);
}

ZEL_UINT32 GetSmpCoordCount(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
	const SMP_PARAMS *psSmp = psInst->u.psSmp;
	// Projection brings one more coordinate, so a projected sample with 2 coordinates counts 3.
	return psSmp->uCoordCount + (psSmp->bProjected ? 1U : 0U);
}

ZEL_UINT32 GetInstItrCount(ZOR_STATE *psState, const INST *psInst)
{
	// Other types count as 0 rather than asserting, so the question can be asked of any
	// instruction with a valid opcode.
	if (InstTypeOf(psState, psInst) != ZOR_INST_TYPE_ITERATION) {
		return 0;
	}
	return psInst->u.psIteration->uRepeat;
}

ARG *GetIterationCoeffArgs(ZOR_STATE *psState, INST *psInst)
{
	CheckIteration(psState, psInst);
	// The result points into the instruction's own sources. It is the first of 3 * uRepeat
	// coefficients, and the assertion proves only that this first one exists.
	ZOR_ASSERT(ITERATION_COEFF_SRC < GetArgumentCount(psInst));
	return &psInst->asArg[ITERATION_COEFF_SRC];
}

// Live bytes.

void SetLiveBytesInDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uMask)
{
	ZEL_UINT32 *puWord = LiveBytesWord(psState, psInst, uDestIdx);
	// Setting needs a type that stores the mask; only the getter has a fallback for the rest.
	if (puWord == nullptr) {
		ZOR_UNREACHABLE();
	}
	*puWord = uMask;
}

ZEL_UINT32 GetLiveBytesInDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	const ZEL_UINT32 *puWord = LiveBytesWord(psState, psInst, uDestIdx);
	// A type that records no mask is taken to have all bytes live, which can never lose a byte
	// that is still needed.
	return puWord != nullptr ? *puWord : ALL_BYTES_LIVE;
}

// Iterations.

void GetIterationDetails(ZOR_STATE *psState, const INST *psInst, INST_ITERATION_DETAILS *psDetails)
{
	CheckIteration(psState, psInst);
	const ITERATION_PARAMS *psIteration = psInst->u.psIteration;
	ZEL_BOOL bProjected = psInst->eOpcode == IFITERATIONP ? ZEL_TRUE : ZEL_FALSE;
	// The highest index read is 7 for the projected form (5 + 2) and 2 otherwise, so at least 8 or
	// 3 sources are required.
	ZOR_ASSERT(GetArgumentCount(psInst) > (bProjected ? ITERATIONP_EXTRA_SRC + 2U : 2U));
	psDetails->bProjectedIteration = bProjected;
	psDetails->eSampleMode = psIteration->eSampleMode;
	psDetails->uWord1 = psIteration->uWord1;
	psDetails->eWCacheMode = psIteration->eWCacheMode;
	// NULL for the plain form; readers have to test bProjectedIteration before using it. All the
	// source pointers refer to psInst and hold only as long as its sources do.
	psDetails->psExtraSrcs = bProjected ? &psInst->asArg[ITERATIONP_EXTRA_SRC] : nullptr;
	psDetails->psSrc0 = &psInst->asArg[0];
	psDetails->psSrc1 = &psInst->asArg[1];
	psDetails->psSrc2 = &psInst->asArg[2];
	psDetails->bF16Result = psIteration->bF16Result;
}

// Says whether two iterations do the same kind of work on the same leading sources under the same
// predicate. Repeat counts, coefficients and destinations are not compared; CanCombineIterations
// checks those itself.
ZEL_BOOL EqualIterationInsts(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	if (ComparePredicates(psInst1, psInst2) != 0) {
		return ZEL_FALSE;
	}
	INST_ITERATION_DETAILS sDetails1;
	INST_ITERATION_DETAILS sDetails2;
	GetIterationDetails(psState, psInst1, &sDetails1);
	GetIterationDetails(psState, psInst2, &sDetails2);
	if (sDetails1.bProjectedIteration != sDetails2.bProjectedIteration ||
	    sDetails1.eSampleMode != sDetails2.eSampleMode || sDetails1.uWord1 != sDetails2.uWord1 ||
	    sDetails1.eWCacheMode != sDetails2.eWCacheMode || sDetails1.bF16Result != sDetails2.bF16Result) {
		return ZEL_FALSE;
	}
	if (!EqualArgs(sDetails1.psSrc0, sDetails2.psSrc0) || !EqualArgs(sDetails1.psSrc1, sDetails2.psSrc1) ||
	    !EqualArgs(sDetails1.psSrc2, sDetails2.psSrc2)) {
		return ZEL_FALSE;
	}
	if (sDetails1.bProjectedIteration) {
		// Both sides are projected at this point because the flags compared equal above, so
		// neither pointer is NULL. The three extras are sources 5 to 7.
		for (ZEL_UINT32 uExtra = 0; uExtra < 3; uExtra++) {
			if (!EqualArgs(&sDetails1.psExtraSrcs[uExtra], &sDetails2.psExtraSrcs[uExtra])) {
				return ZEL_FALSE;
			}
		}
	}
	return ZEL_TRUE;
}

// Decides whether psInst2 can continue psInst1 as one longer iteration. The order of the arguments
// matters: the coefficients and results of psInst2 have to come directly after those of psInst1.
ZEL_BOOL CanCombineIterations(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	ZOR_ASSERT(psInst1 != NULL);
	ZOR_ASSERT(psInst2 != NULL);

	// A first iteration with F16 results must have an even repeat count to be continued: 2 or 4
	// pass, 3 is refused.
	if (InstTypeOf(psState, psInst1) == ZOR_INST_TYPE_ITERATION && psInst1->u.psIteration->bF16Result != 0 &&
	    (psInst1->u.psIteration->uRepeat % 2) != 0) {
		return ZEL_FALSE;
	}
	if (!EqualIterationInsts(psState, psInst1, psInst2)) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uRepeat1 = GetInstItrCount(psState, psInst1);
	ZEL_UINT32 uRepeat2 = GetInstItrCount(psState, psInst2);
	// Added in 64 bits so that two large counts cannot wrap round to a small sum.
	if (static_cast<ZEL_UINT64>(uRepeat1) + uRepeat2 > ITERATION_MAXIMUM_COMBINED_REPEAT) {
		return ZEL_FALSE;
	}

	// The coefficients of the two must follow each other.
	ZEL_UINT32 uLastCoeff1 = 3U * uRepeat1 + 7U;
	// With repeat 1 the last coefficient is source 3 + 7 = 10, the end of 8, 9, 10; with repeat 2
	// it is source 13.
	ZOR_ASSERT(uLastCoeff1 < GetArgumentCount(psInst1));
	ZOR_ASSERT(ITERATION_COEFF_SRC < GetArgumentCount(psInst2));
	ZEL_UINT32 uInst1RegNum;
	ZEL_UINT32 uInst2RegNum;
	ZEL_UINT32 eInst1RegType = GetArgPrecolouredRegister(psState, &psInst1->asArg[uLastCoeff1], &uInst1RegNum);
	ZEL_UINT32 eInst2RegType =
	    GetArgPrecolouredRegister(psState, &psInst2->asArg[ITERATION_COEFF_SRC], &uInst2RegNum);
	ZOR_ASSERT(eInst1RegType == ZOR_REGTYPE_COEFFICIENT);
	ZOR_ASSERT(eInst2RegType == ZOR_REGTYPE_COEFFICIENT);
	// An undefined register for the first instruction is refused before its successor is compared.
	// Otherwise a last coefficient in register 10 must be followed by one in 11.
	if (uInst1RegNum == ZOR_UNDEF || uInst2RegNum != uInst1RegNum + 1U) {
		return ZEL_FALSE;
	}

	// And so must their results.
	ZOR_ASSERT(psInst1->uDestCount > 0 && psInst2->uDestCount > 0);
	// The seam lies between the last destination of the first and the first destination of the
	// second.
	const ARG *psDest1 = &psInst1->asDest[psInst1->uDestCount - 1];
	const ARG *psDest2 = &psInst2->asDest[0];
	if (psDest1->uType != psDest2->uType) {
		return ZEL_FALSE;
	}
	if (psDest1->uType == ZOR_REGTYPE_REGARRAY) {
		// Both results have to be in the same array at neighbouring offsets, such as 3 and then 4.
		// This holds whether or not temporaries are numbered yet.
		return (psDest1->uNumber == psDest2->uNumber && psDest2->uArrayOffset == psDest1->uArrayOffset + 1U)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	// Consecutive numbers are demanded only once temporaries have their assigned registers. Before
	// that, matching register types are enough.
	if (psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) {
		return psDest2->uNumber == psDest1->uNumber + 1U ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// Gives the run of sources that hold coordinates: just source 0 for the derivative opcodes, and
// for samples a run that includes the projection value. Opcodes outside the switch must not be
// passed.
void GetCoordinateSrcRange(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puFirst, ZEL_UINT32 *puCount)
{
	switch (psInst->eOpcode) {
	case IFDSX:
	case IFDSY:
	case IFDSX_FINE:
	case IFDSY_FINE:
	case IFDSX_ALT:
	case IFDSY_ALT:
		*puFirst = 0;
		*puCount = 1;
		break;
	case ISMP:
	case ISMPBIAS:
		*puFirst = SMP_DATA_ARG_START;
		*puCount = GetSmpCoordCount(psState, psInst);
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

// Integer data types.

#define INT_ROW(eMov, eAdd, eMul, eMad, ePredComp, eMaskComp, uWidth, bSigned, iMin, iMax, uBytes, eOther)   \
	{eMov, eAdd, eMul, eMad, ePredComp, eMaskComp, uWidth, bSigned, (1ULL << (uWidth)) - 1ULL, iMin, iMax,  \
	 static_cast<ZEL_UINT32>((1ULL << (uWidth)) - 1ULL), uBytes, eOther}

// Indexed directly by INTEGER_DATA_TYPE, so rows must stay in the order of that enumeration. The
// value mask is (1ULL << width) - 1, where the 64-bit constant keeps width 32 defined and gives
// 0xFFFFFFFF. The small masks 1, 3 and 15 have one bit per byte, and the last entry names the type
// of equal width and opposite sign.
const INTEGER_DATA_TYPE_DESC g_asIntegerDataType[INTEGER_DATA_TYPE_COUNT] = {
	INT_ROW(IUMOV8, IUADD8, IUMUL8, IUMAD8, IUCOMP8, IUCOMPMASK8, 8, ZEL_FALSE, 0, 255, 1, INTEGER_DATA_TYPE_I8),
	INT_ROW(IIMOV8, IIADD8, IIMUL8, IIMAD8, IICOMP8, IICOMPMASK8, 8, ZEL_TRUE, -128, 127, 1, INTEGER_DATA_TYPE_U8),
	INT_ROW(IUMOV16, IUADD16, IUMUL16, IUMAD16, IUCOMP16, IUCOMPMASK16, 16, ZEL_FALSE, 0, 65535, 3,
	        INTEGER_DATA_TYPE_I16),
	INT_ROW(IIMOV16, IIADD16, IIMUL16, IIMAD16, IICOMP16, IICOMPMASK16, 16, ZEL_TRUE, -32768, 32767, 3,
	        INTEGER_DATA_TYPE_U16),
	INT_ROW(IUMOV32, IUADD32, IUMUL32, IUMAD32, IUCOMP32, IUCOMPMASK32, 32, ZEL_FALSE, 0, 0xFFFFFFFFLL, 15,
	        INTEGER_DATA_TYPE_I32),
	INT_ROW(IIMOV32, IIADD32, IIMUL32, IIMAD32, IICOMP32, IICOMPMASK32, 32, ZEL_TRUE, -0x80000000LL, 0x7FFFFFFFLL, 15,
	        INTEGER_DATA_TYPE_U32),
};

#undef INT_ROW

// The opcode alone decides; operands are not looked at. Opcodes outside the list give
// INTEGER_DATA_TYPE_NONE, so test for that before asking for a descriptor.
INTEGER_DATA_TYPE GetIntegerDataType(const INST *psInst)
{
	switch (psInst->eOpcode) {
	case IUMOV8:
	case IUADD8:
	case IUMUL8:
	case IUMAD8:
	// The conditional moves and the DIVMOD opcodes have a data type although no table row names
	// them, so this switch cannot be replaced by a search of the table.
	case IMOVC_U8:
	case IUCOMPMASK8:
	case IUCOMP8:
	case IUDIVMOD8:
		return INTEGER_DATA_TYPE_U8;
	case IIMOV8:
	case IIADD8:
	case IIMUL8:
	case IIMAD8:
	case IMOVC_I8:
	case IICOMPMASK8:
	case IICOMP8:
	case IIDIVMOD8:
		return INTEGER_DATA_TYPE_I8;
	case IUMOV16:
	case IUADD16:
	case IUMUL16:
	case IUMAD16:
	case IMOVC_U16:
	case IUCOMPMASK16:
	case IUCOMP16:
	case IUDIVMOD16:
		return INTEGER_DATA_TYPE_U16;
	case IIMOV16:
	case IIADD16:
	case IIMUL16:
	case IIMAD16:
	case IMOVC_I16:
	case IICOMPMASK16:
	case IICOMP16:
	case IIDIVMOD16:
		return INTEGER_DATA_TYPE_I16;
	case IMOVC_U32:
	case IUMOV32:
	case IUADD32:
	case IUMUL32:
	case IUMAD32:
	case IUCOMPMASK32:
	case IUCOMP32:
	case IUDIVMOD32:
		return INTEGER_DATA_TYPE_U32;
	case IMOVC_I32:
	case IIMOV32:
	case IIADD32:
	case IIMUL32:
	case IIMAD32:
	case IICOMPMASK32:
	case IICOMP32:
	case IIDIVMOD32:
		return INTEGER_DATA_TYPE_I32;
	default:
		return INTEGER_DATA_TYPE_NONE;
	}
}

const INTEGER_DATA_TYPE_DESC *GetIntegerDataTypeDesc(ZOR_STATE *psState, const INST *psInst)
{
	INTEGER_DATA_TYPE eDataType = GetIntegerDataType(psInst);
	ZOR_ASSERT_TEXT(eDataType < INTEGER_DATA_TYPE_COUNT, "eDataType < ARRAY_SIZE(g_asIntegerDataType)");
	return &g_asIntegerDataType[eDataType];
}

ZEL_BOOL Int32ModUsesSecondDest(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_INT32MOD);
	ZOR_ASSERT(psInst->uDestCount <= 2);
	// A second destination may exist and still be marked unused; only one that is really written
	// counts.
	return (psInst->uDestCount == 2 && psInst->asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE : ZEL_FALSE;
}

// Constant operands.

ZEL_BOOL IsImmediateSrc(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puValue)
{
	// Two register types count as constants: an immediate holds the value in uNumber, while a
	// hardware constant holds an index into g_auHwConstants.
	ZEL_UINT32 uValue;
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE) {
		uValue = psArg->uNumber;
	} else if (psArg->uType == ZOR_REGTYPE_HWCONST) {
		ZEL_UINT32 uConstIdx = psArg->uNumber;
		if (uConstIdx >= ISA_C_ECOUNT) {
			AbortHwConstIndexRange(psState);
		}
		uValue = g_auHwConstants[uConstIdx];
	} else {
		return ZEL_FALSE;
	}
	// Pass NULL to test only. On a ZEL_FALSE result the caller's value has not been written.
	if (puValue != nullptr) {
		*puValue = uValue;
	}
	return ZEL_TRUE;
}

// Returns the index of the lowest-numbered constant source and its value. With none it returns
// ZOR_UNDEF and leaves the value untouched, so check the index first.
ZEL_UINT32 GetFirstImmediateSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puValue)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (IsImmediateSrc(psState, &psInst->asArg[uArg], puValue)) {
			return uArg;
		}
	}
	return ZOR_UNDEF;
}

ZEL_BOOL IsImmediateSrcValue(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 uValue)
{
	ZEL_UINT32 uArgValue;
	// The order of the two tests matters: uArgValue is set only when IsImmediateSrc succeeds.
	return (IsImmediateSrc(psState, psArg, &uArgValue) && uArgValue == uValue) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsZeroImmediateSrc(ZOR_STATE *psState, const ARG *psArg)
{
	return IsImmediateSrcValue(psState, psArg, 0);
}

ZEL_BOOL IsZeroConstArg(const ARG *psArg)
{
	// A hardware constant passes here by having index 0; the table is not read. IsZeroImmediateSrc
	// instead compares the value found in the table.
	return ((psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) && psArg->uNumber == 0)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Sign and width come from the opcode, so IIADD8 asks for a signed 8-bit reading and IUADD8 for an
// unsigned one. The opcode must have an integer data type.
ZEL_BOOL GetIntConstSrcValue(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_INT64 *piValue)
{
	const INTEGER_DATA_TYPE_DESC *psDataType = GetIntegerDataTypeDesc(psState, psInst);
	return GetIntConstantSource(psState, psInst, uArg, psDataType->bSigned, psDataType->uBitWidth, piValue);
}

ZEL_UINT32 GetFirstIntConstSrc(ZOR_STATE *psState, const INST *psInst, ZEL_INT64 *piValue)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (GetIntConstSrcValue(psState, psInst, uArg, piValue)) {
			return uArg;
		}
	}
	return ZOR_UNDEF;
}

ZEL_UINT32 GetIntConstSrc01(ZOR_STATE *psState, const INST *psInst, ZEL_INT64 *piValue)
{
	// Only sources 0 and 1 are tried, so a constant in source 2 of a multiply-add is not reported.
	// The second bound covers instructions with fewer than two sources.
	for (ZEL_UINT32 uArg = 0; uArg < 2 && uArg < GetArgumentCount(psInst); uArg++) {
		if (GetIntConstSrcValue(psState, psInst, uArg, piValue)) {
			return uArg;
		}
	}
	return ZOR_UNDEF;
}

// Memory-instruction operands.

ZEL_UINT32 GetMemAddressArgIdx(const INST *psInst)
{
	// The index lookups of this group give ZOR_UNDEF both for opcodes without a table row and for
	// rows that lack the operand.
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? psLayout->uAddress : ZOR_UNDEF;
}

ARG *GetMemAddressSrcs(INST *psInst)
{
	ZEL_UINT32 uArgIdx = GetMemAddressArgIdx(psInst);
	return uArgIdx != ZOR_UNDEF ? &psInst->asArg[uArgIdx] : nullptr;
}

ZEL_UINT32 GetMemDynOffsetArgIdx(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? psLayout->uDynOffset : ZOR_UNDEF;
}

ZEL_BOOL GetMemDynOffsetImmediate(const INST *psInst, ZEL_UINT32 *puValue)
{
	ZEL_UINT32 uArgIdx = GetMemDynOffsetArgIdx(psInst);
	// Success is reported apart from the value, so an immediate of any value is told from a
	// missing or non-immediate offset. *puValue is written only on ZEL_TRUE.
	if (uArgIdx == ZOR_UNDEF || uArgIdx >= GetArgumentCount(psInst) ||
	    psInst->asArg[uArgIdx].uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZEL_FALSE;
	}
	*puValue = psInst->asArg[uArgIdx].uNumber;
	return ZEL_TRUE;
}

ZEL_UINT32 GetMemXBurstLength(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	// ZOR_UNDEF can mean that the opcode has no burst length, as with ILDFLAT, or that the length
	// is not an immediate. GetMemBurstLengthArgIdx tells the two apart.
	return psLayout != nullptr ? ImmediateSrcOrUndef(psInst, psLayout->uXBurstLength) : ZOR_UNDEF;
}

ZEL_UINT32 GetMemYBurstLength(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? ImmediateSrcOrUndef(psInst, psLayout->uYBurstLength) : ZOR_UNDEF;
}

// Yields the source index and not the length: for IST 0 for X and 1 for Y, for ILD 3 and 4.
ZEL_UINT32 GetMemBurstLengthArgIdx(const INST *psInst, ZEL_BOOL bY)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	if (psLayout == nullptr) {
		return ZOR_UNDEF;
	}
	return bY ? psLayout->uYBurstLength : psLayout->uXBurstLength;
}

ARG *GetMemStartAddrSrcs(INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	// Two ways to have no start address: the opcode is not in the table, or its row leaves the
	// column undefined, as for ILDFLAT and ISTFLAT.
	if (psLayout == nullptr || psLayout->uStartAddr == ZOR_UNDEF) {
		return nullptr;
	}
	return &psInst->asArg[psLayout->uStartAddr];
}

ZEL_UINT32 GetMemStartAddrArgIdx(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? psLayout->uStartAddr : ZOR_UNDEF;
}

ZEL_UINT32 GetMemBufferSizeArgIdx(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? psLayout->uBufferSize : ZOR_UNDEF;
}

void SetMemStartAddrSrcs(ZOR_STATE *psState, INST *psInst, const ARG *psStartAddrPair)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	ZEL_UINT32 uStartAddrArgIdx = psLayout != nullptr ? psLayout->uStartAddr : ZOR_UNDEF;
	// Unlike the getters, the setter requires the operand to exist. psStartAddrPair must point to
	// two arguments, which for IMEMATOM become sources 5 and 6.
	ZOR_ASSERT(uStartAddrArgIdx != ZOR_UNDEF);
	SetSrcFromArg(psState, psInst, uStartAddrArgIdx, &psStartAddrPair[0]);
	SetSrcFromArg(psState, psInst, uStartAddrArgIdx + 1, &psStartAddrPair[1]);
}

void SetMemBufferSizeSrc(ZOR_STATE *psState, INST *psInst, const ARG *psBufferSize)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	ZEL_UINT32 uBufferSizeArgIdx = psLayout != nullptr ? psLayout->uBufferSize : ZOR_UNDEF;
	ZOR_ASSERT(uBufferSizeArgIdx != ZOR_UNDEF);
	SetSrcFromArg(psState, psInst, uBufferSizeArgIdx, psBufferSize);
}

ZEL_UINT32 GetMemBufferNumArgIdx(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	return psLayout != nullptr ? psLayout->uBufferNum : ZOR_UNDEF;
}

ZEL_UINT32 GetMemBufferNum(const INST *psInst)
{
	return ImmediateSrcOrUndef(psInst, GetMemBufferNumArgIdx(psInst));
}

ZEL_BOOL SetMemBufferNum(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue)
{
	ZEL_UINT32 uArgIdx = GetMemBufferNumArgIdx(psInst);
	// ZEL_FALSE means nothing was changed, which is the case for IMEMATOM and the flat accesses,
	// so callers need not test the opcode first.
	if (uArgIdx == ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	SetSrc(psState, psInst, uArgIdx, ZOR_REGTYPE_IMMEDIATE, uValue);
	return ZEL_TRUE;
}

ZEL_UINT32 GetMemDataArgIdx(const INST *psInst)
{
	const MEM_ARG_LAYOUT *psLayout = GetMemArgLayout(psInst);
	// Defined for the stores (12) and IMEMATOM (3); ILD and ILDFLAT give ZOR_UNDEF.
	return psLayout != nullptr ? psLayout->uData : ZOR_UNDEF;
}

ZEL_UINT32 GetMemLoadStoreDataSize(const INST *psInst)
{
	// An opcode out of range yields ZOR_UNDEF, where the accessors that call CheckOpcode assert.
	if (psInst->eOpcode >= IOPCODE_MAX) {
		return ZOR_UNDEF;
	}
	if (g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST) {
		// The stored size can itself be ZOR_UNDEF; IsWholeArrayLoad shows the one form of ILD in
		// which that is allowed.
		return psInst->u.psLdSt->uBurstLengthInBytes;
	}
	if (psInst->eOpcode == IMEMATOM) {
		return LONG_SIZE;
	}
	return ZOR_UNDEF;
}

// Keeps three things in step: the size in the record and the X and Y burst sources, whose product
// is that size. Changing the record alone would leave the sources describing another transfer.
void SetMemLoadStoreDataSize(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uBurstLengthInBytes)
{
	CheckOpcode(psState, psInst);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST);
	ZEL_UINT32 uBurstLengthXSrc;
	ZEL_UINT32 uBurstLengthYSrc;
	// Loads and stores keep the burst lengths at different sources; these are the positions in the
	// ILD and IST rows of g_asMemArgLayout.
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0) {
		uBurstLengthXSrc = 3;
		uBurstLengthYSrc = 4;
	} else {
		ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMSTORE) != 0);
		uBurstLengthXSrc = 0;
		uBurstLengthYSrc = 1;
	}
	psInst->u.psLdSt->uBurstLengthInBytes = uBurstLengthInBytes;
	ZEL_UINT32 uX;
	ZEL_UINT32 uY;
	// With M for the X limit, a size up to M becomes X = size, Y = 1. A larger one must be a
	// multiple of M: 3 * M becomes X = M, Y = 3.
	if (uBurstLengthInBytes <= DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) {
		uX = uBurstLengthInBytes;
		uY = 1;
	} else {
		ZOR_ASSERT((uBurstLengthInBytes % DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) == 0);
		uX = DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
		uY = uBurstLengthInBytes / DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
	}
	SetSrc(psState, psInst, uBurstLengthXSrc, ZOR_REGTYPE_IMMEDIATE, uX);
	SetSrc(psState, psInst, uBurstLengthYSrc, ZOR_REGTYPE_IMMEDIATE, uY);
	// Checked after both sources are set, because the test is given the arguments as they now
	// stand in the instruction.
	ZOR_ASSERT(CanUseSrcArg(psState, psInst, uBurstLengthXSrc, &psInst->asArg[uBurstLengthXSrc]));
	ZOR_ASSERT(CanUseSrcArg(psState, psInst, uBurstLengthYSrc, &psInst->asArg[uBurstLengthYSrc]));
}

// The form is recognised by its destinations, a register array followed by the WHOLEARRAY marker,
// and not by its size.
ZEL_BOOL IsWholeArrayLoad(ZOR_STATE *psState, const INST *psInst)
{
	if (psInst->eOpcode != ILD) {
		return ZEL_FALSE;
	}
	ZEL_BOOL bWholeArray = ((psInst->uDestCount == 2) && (psInst->asDest[0].uType == ZOR_REGTYPE_REGARRAY) &&
	                        (psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY))
	                           ? ZEL_TRUE
	                           : ZEL_FALSE;
	// An undefined size is legal only for a whole-array load. The reverse is not required: such a
	// load may also have a known size.
	if (psInst->u.psLdSt->uBurstLengthInBytes == ZOR_UNDEF) {
		ZOR_ASSERT_TEXT(bWholeArray, "(psInst->uDestCount == 2) && (psInst->asDest[0].uType == ZOR_REGTYPE_REGARRAY) && "
		                             "(psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY)");
	}
	return bWholeArray;
}

// Cache details.

ZEL_UINT32 *MemCacheDetailsLevel(const MEM_CACHE_DETAILS_REF *psRef)
{
	// Level and scope exist in both kinds of record, so callers need not know which one they have.
	// The result points into the instruction's record and is NULL when it has neither.
	if (psRef->psFull != nullptr) {
		return &psRef->psFull->eLevel;
	}
	return psRef->psC11 != nullptr ? &psRef->psC11->eLevel : nullptr;
}

ZEL_UINT32 *MemCacheDetailsScope(const MEM_CACHE_DETAILS_REF *psRef)
{
	if (psRef->psFull != nullptr) {
		return &psRef->psFull->eScope;
	}
	return psRef->psC11 != nullptr ? &psRef->psC11->eScope : nullptr;
}

// Takes the opcode and parameters separately, so the caller does not need a whole instruction.
// Types other than the three here give NULL.
MEM_CACHE_DETAILS *GetLdStCacheDetails(ZOR_STATE *psState, IOPCODE eOpcode, const INST_PARAMS *pu)
{
	ZOR_ASSERT_TEXT(eOpcode < IOPCODE_MAX, "eOpType < IOPCODE_MAX");
	switch (g_psInstDesc[eOpcode].eType) {
	case ZOR_INST_TYPE_SMP:
		return &pu->psSmp->sCacheDetails;
	case ZOR_INST_TYPE_LDST:
		return &pu->psLdSt->sCacheDetails;
	case ZOR_INST_TYPE_MEMATOMIC:
		return &pu->psMemAtomic->sCacheDetails;
	default:
		return nullptr;
	}
}

MEM_CACHE_DETAILS *GetLdStCacheDetailsChecked(ZOR_STATE *psState, IOPCODE eOpcode, const INST_PARAMS *pu)
{
	MEM_CACHE_DETAILS *psDetails = GetLdStCacheDetails(psState, eOpcode, pu);
	ZOR_ASSERT(psDetails != NULL);
	return psDetails;
}

MEM_CACHE_DETAILS_REF GetMemCacheDetails(ZOR_STATE *psState, const INST *psInst)
{
	// At most one of the two pointers gets set: psC11 for records with level and scope only,
	// psFull for complete ones. Both stay NULL for types without cache details, which
	// MemCacheDetailsExist can test.
	MEM_CACHE_DETAILS_REF sRef = {nullptr, nullptr};
	switch (InstTypeOf(psState, psInst)) {
	case ZOR_INST_TYPE_MOVHW:
		sRef.psC11 = &psInst->u.psMovHw->sCacheDetails;
		break;
	case ZOR_INST_TYPE_IDXRW:
		sRef.psC11 = &psInst->u.psIdxRW->sCacheDetails;
		break;
	case ZOR_INST_TYPE_DOT_INTRIN:
		sRef.psC11 = &psInst->u.psDot_Intrin->sCacheDetails;
		break;
	case ZOR_INST_TYPE_IDF:
		sRef.psFull = &psInst->u.psIdf->sCacheDetails;
		break;
	case ZOR_INST_TYPE_MEMBARRIER:
		sRef.psFull = &psInst->u.psMemBarrier->sCacheDetails;
		break;
	default:
		sRef.psFull = GetLdStCacheDetails(psState, psInst->eOpcode, &psInst->u);
		break;
	}
	return sRef;
}

MEM_CACHE_DETAILS_REF GetMemCacheDetailsChecked(ZOR_STATE *psState, const INST *psInst)
{
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
	ZOR_ASSERT(MemCacheDetailsExist(&sRef));
	return sRef;
}

ZEL_UINT32 GetMemC11Level(ZOR_STATE *psState, const INST *psInst)
{
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
	const ZEL_UINT32 *peLevel = MemCacheDetailsLevel(&sRef);
	// An instruction without cache details counts as having no atomic level, so this can be asked
	// without checking first.
	return peLevel != nullptr ? *peLevel : LDST_C11ATOMIC_LEVEL_NONE;
}

ZEL_UINT32 GetMemCacheMode(ZOR_STATE *psState, const INST *psInst)
{
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
	// Records with level and scope only have no cache mode and read as 0, just like instructions
	// without details.
	return sRef.psFull != nullptr ? sRef.psFull->eCacheMode : 0U;
}

ZEL_UINT32 GetMemCachePersistence(ZOR_STATE *psState, const INST *psInst)
{
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
	// Stricter than the level and mode queries: an instruction with no cache details at all is a
	// caller error here.
	ZOR_ASSERT_TEXT(MemCacheDetailsExist(&sRef), "psDetails != NULL");
	return sRef.psFull != nullptr ? sRef.psFull->ePersistence : LDST_CACHE_PERSIST_NONE;
}

void SetMemCachePersistence(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 ePersistence)
{
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetails(psState, psInst);
	ZOR_ASSERT_TEXT(MemCacheDetailsExist(&sRef), "psDetails != NULL");
	if (sRef.psFull != nullptr) {
		sRef.psFull->ePersistence = ePersistence;
	} else {
		// Records with level and scope only have nowhere to keep a persistence.
		ZOR_ASSERT(ePersistence == LDST_CACHE_PERSIST_NONE);
	}
}

// Pipes and timing.

INST_PIPE GetInstPipe(ZOR_STATE *psState, const INST *psInst)
{
	// The descriptor gives a default pipe, which the instruction's record or destination can
	// refine. ILD is settled before the switch because its buffer dependencies decide.
	CheckOpcode(psState, psInst);
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];

	if (psInst->eOpcode == ILD && psDesc->eType == ZOR_INST_TYPE_LDST) {
		const INST_MEMDEPS *psMemDeps = &psInst->u.psLdSt->sMemDeps;
		// Only a single known buffer of the alternate type selects the alternate pipe. With no
		// dependency or several, the plain load pipe is used.
		if (psMemDeps->uCount == 1 && psMemDeps->asBuffers[0].eBufferType == BUFFER_TYPE_ALT_LOAD) {
			return INST_PIPE_LOAD_ALT;
		}
		return INST_PIPE_LOAD;
	}

	switch (psDesc->ePipe) {
	case INST_PIPE_MEMBARRIER: {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MEMBARRIER);
		const MEMBARRIER_PARAMS *psBarrier = psInst->u.psMemBarrier;
		// Either a persistence or a nonzero uWord8 makes the barrier an ordered one.
		if (psBarrier->sCacheDetails.ePersistence != 0 || psBarrier->uWord8 != 0) {
			return INST_PIPE_MEMBARRIER_ORDERED;
		}
		return INST_PIPE_MEMBARRIER;
	}
	case INST_PIPE_SFU:
		ZOR_ASSERT(psInst->uDestCount == 1);
		// The same operation goes to a separate pipe when its result is written to a slot.
		return IsSlotDest(psInst) ? INST_PIPE_SFU_SLOT : INST_PIPE_SFU;
	case INST_PIPE_MOV:
		return IsSlotDest(psInst) ? INST_PIPE_MOV_SLOT : INST_PIPE_MOV;
	default:
		return psDesc->ePipe;
	}
}

// ZOR_UNDEF marks an opcode without a figure. GetInstLatency asserts on it, so a new opcode on the
// SFU pipe needs an entry here.
ZEL_UINT32 GetAF32Latency(ZOR_STATE *psState, const INST *psInst)
{
	switch (psInst->eOpcode) {
	case IFRCP:
	case IFRSQ:
		return 4;
	case IFLOG:
	case IFEXP:
	case IFSQRT:
	case IFGCMP:
	case IFGEXP:
		return 16;
	case IFLOG_HP:
		return 24;
	case IFSIN:
	case IFCOS:
		return GetSINCOSParam0(psState, psInst) != 0 ? 56 : 64;
	case IFATANHP:
		return 48;
	default:
		return ZOR_UNDEF;
	}
}

void GetInstLatency(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puLatency, ZEL_UINT32 *puOccupancy,
                    INST_PIPE *pePipe)
{
	// Latency and occupancy both follow from the refined pipe, not from the descriptor's default.
	// Occupancy stays 1 unless a case changes it.
	INST_PIPE ePipe = GetInstPipe(psState, psInst);
	ZEL_UINT32 uLatency;
	ZEL_UINT32 uOccupancy = 1;

	switch (ePipe) {
	// Occupancy is larger than latency here: the result is ready after 1, but the pipe stays taken
	// for 4.
	case INST_PIPE_IALU:
		uLatency = 1;
		uOccupancy = 4;
		break;
	case INST_PIPE_MOV:
		uLatency = 2;
		// Each register of an IMOVHW burst costs 2, so a burst of 4 has latency and occupancy 8.
		// Other moves have 2 and 2.
		if (psInst->eOpcode == IMOVHW) {
			uLatency = 2 * GetMOVHWBurstCount(psState, psInst);
		}
		uOccupancy = uLatency;
		break;
	case INST_PIPE_ITR: {
		const ITERATION_PARAMS *psIteration = psInst->u.psIteration;
		ZEL_UINT32 uCount = psIteration->uRepeat;
		// W cache modes 1 and 2 of the projected form count as one more iteration: repeat 3 costs
		// 4 * 4 = 16 instead of 12.
		if (psInst->eOpcode == IFITERATIONP && (psIteration->eWCacheMode == 1 || psIteration->eWCacheMode == 2)) {
			uCount++;
		}
		uLatency = 4 * uCount;
		break;
	}
	case INST_PIPE_LOAD:
	case INST_PIPE_LOAD_ALT:
	case INST_PIPE_MEMBARRIER:
	case INST_PIPE_SMP:
		uLatency = 20;
		break;
	case INST_PIPE_SFU:
	case INST_PIPE_SFU_SLOT:
		uLatency = GetAF32Latency(psState, psInst);
		ZOR_ASSERT_TEXT(uLatency != ZOR_UNDEF, "(*puLatency) != ZOR_UNDEF");
		break;
	default:
		uLatency = 1;
		break;
	}

	// Each output is optional; a caller passes NULL for what it does not need.
	if (puLatency != nullptr) {
		*puLatency = uLatency;
	}
	if (puOccupancy != nullptr) {
		*puOccupancy = uOccupancy;
	}
	if (pePipe != nullptr) {
		*pePipe = ePipe;
	}
}

INST_ACCESS_CLASS GetInstAccessClass(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	// The tests run in order and the first match wins, so a sampling instruction is classed as
	// SAMPLE even if it also has memory flags.
	if (psDesc->uFlags & DESC_FLAGS_TEXTURESAMPLE) {
		return INST_ACCESS_CLASS_SAMPLE;
	}
	if (psInst->eOpcode == IMEMBARRIER || psInst->eOpcode == IIDF ||
	    (psDesc->uFlags & (DESC_FLAGS_MEMLOAD | DESC_FLAGS_MEMSTORE)) != 0 ||
	    (psDesc->uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0) {
		return INST_ACCESS_CLASS_MEMORY;
	}
	if (psInst->eOpcode == IISPFEEDBACK || psInst->eOpcode == IISPCFB) {
		return INST_ACCESS_CLASS_ISPFEEDBACK;
	}
	if (psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP) {
		return INST_ACCESS_CLASS_ITERATION;
	}
	if (psInst->eOpcode == IST_TEXEL) {
		return INST_ACCESS_CLASS_TEXELSTORE;
	}
	return INST_ACCESS_CLASS_NONE;
}

ZEL_BOOL IsAsyncInst(ZOR_STATE *psState, const INST *psInst)
{
	CheckOpcode(psState, psInst);
	// Every opcode but IMOVHW is settled by its descriptor flag; for IMOVHW the answer depends on
	// burst, index and source.
	if (psInst->eOpcode != IMOVHW) {
		return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_ASYNC) != 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
	ZOR_ASSERT(GetArgumentCount(psInst) > 0);
	ZEL_BOOL bZeroSource = IsZeroImmediateSrc(psState, &psInst->asArg[0]);
	// Writing a constant zero with no index and a burst of one is the plain synchronous case.
	if (psMovHw->uBurstCount == 1 && psMovHw->eIndexType == MOVHW_INDEX_NONE && bZeroSource) {
		return ZEL_FALSE;
	}
	if (psMovHw->uBurstCount != 1) {
		return ZEL_TRUE;
	}
	if (psInst->uDestCount == 1 && psInst->asDest[0].uType == ZOR_REGTYPE_SLOT) {
		// A zero source gets this far only with an index in use, since the unindexed case returned
		// above. Into a slot it is still synchronous.
		return bZeroSource ? ZEL_FALSE : ZEL_TRUE;
	}
	return ZEL_TRUE;
}

// Precise flags.

ZEL_BOOL IsInstPrecise(const INST *psInst)
{
	return (GetInstFlag(psInst, INST_PRECISE0) || GetInstFlag(psInst, INST_PRECISE1)) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsInstStrictFPMath(ZOR_STATE *psState, const INST *psInst)
{
	// The float queries nest: a precise instruction is also strict, and a strict one also
	// preserves special values. The compiler flags can switch on either level for the whole
	// program.
	return ((psState->uCompilerFlags2 & TV2_STRICT_FPMATH) != 0 || IsInstPrecise(psInst)) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsInstSpecialValuesPreserved(ZOR_STATE *psState, const INST *psInst)
{
	return ((psState->uCompilerFlags & TV_FPMATH_SPECIAL_VALUES) != 0 || IsInstStrictFPMath(psState, psInst))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

void SetInstPreciseFlags(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bPrecise0, ZEL_BOOL bPrecise1)
{
	SetInstFlag(psInst, INST_PRECISE0, bPrecise0 ? ZEL_TRUE : ZEL_FALSE);
	SetInstFlag(psInst, INST_PRECISE1, bPrecise1 ? ZEL_TRUE : ZEL_FALSE);
	// Notes for the whole program that the second flag has been used. Clearing the flag on an
	// instruction does not take the note back, and a NULL state skips it.
	if (bPrecise1 && psState != nullptr) {
		psState->uFlags2 |= ZOR_FLAGS2_PRECISE1_USED;
	}
}

void CopyInstPreciseFlags(ZOR_STATE *psState, INST *psInst, const INST *psFromInst)
{
	// Goes through the setter so that the program-wide note is made for the copy as well.
	SetInstPreciseFlags(psState, psInst, GetInstFlag(psFromInst, INST_PRECISE0),
	                    GetInstFlag(psFromInst, INST_PRECISE1));
}

// Non-SSA data.

ZEL_BOOL IsNonSSARegister(ZOR_STATE *psState, const INST *psScopeInst, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	// For a register array uNumber is the index of the array, and the array's type alone decides;
	// psScopeInst is not consulted.
	if (uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
		ZOR_ASSERT(psArray != NULL);
		switch (psArray->eArrayType) {
		// The two lists together cover types 0 to 12. A new array type has to be added to one of
		// them, or it ends in the unreachable default.
		case 0:
		case 4:
		case 7:
		case 9:
		case 12:
			return ZEL_TRUE;
		case 1:
		case 2:
		case 3:
		case 5:
		case 6:
		case 8:
		case 10:
		case 11:
			return ZEL_FALSE;
		default:
			ZOR_UNREACHABLE();
		}
	}

	// Needed for every register outside arrays, so the instruction must already be linked into a
	// block.
	ZOR_ASSERT(psScopeInst->psBlock != NULL);
	if (uType != ZOR_REGTYPE_SHARED) {
		return ZEL_FALSE;
	}
	// Shared registers count as outside SSA form only inside the constant calculation program.
	// With no owning graph or no such program the answer is ZEL_FALSE.
	const CFG *psCfg = psScopeInst->psBlock->psOwner;
	return (psCfg != nullptr && psState->psConstCalcProg != nullptr && psCfg->psFunc == psState->psConstCalcProg)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsNonSSAArg(ZOR_STATE *psState, const INST *psScopeInst, const ARG *psArg)
{
	return IsNonSSARegister(psState, psScopeInst, psArg->uType, psArg->uNumber);
}

ZEL_BOOL IsInstReferencingNonSSAData(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst != NULL);
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uType = psInst->asDest[uDest].uType;
		// Destinations are judged more strictly than sources: anything but a temporary, predicate
		// or unused marker counts at once, so a register array does too, whatever its array type.
		if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_PREDICATE && uType != ZOR_REGTYPE_UNUSEDDEST) {
			return ZEL_TRUE;
		}
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		// An old destination is a value that is read, so it gets the same test as a source.
		if (psOldDest != nullptr && IsNonSSAArg(psState, psInst, psOldDest)) {
			return ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (IsNonSSAArg(psState, psInst, &psInst->asArg[uArg])) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_UINT32 GetSmpLODArgIndex(ZOR_STATE *psState, const INST *psSmpInst)
{
	ZOR_ASSERT(g_psInstDesc[psSmpInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
	SMP_PARAMS *psSmp = psSmpInst->u.psSmp;
	ZEL_BOOL bPacked = SmpPackedCoords(psSmp) ? ZEL_TRUE : ZEL_FALSE;
	// Packed coordinates go two to a source, rounded up: 3 coordinates take (3 + 1) / 2 = 2
	// sources, unpacked they take 3.
	ZEL_UINT32 uIndex = bPacked ? (psSmp->uCoordCount + 1) / 2 : psSmp->uCoordCount;
	// An odd packed count leaves half a source free, and the projection value fits there without a
	// source of its own. So 3 packed projected coordinates stay at 2, while 2 packed ones go from
	// 1 to 2.
	if (psSmp->bProjected && !(bPacked && (psSmp->uCoordCount % 2) == 1)) {
		uIndex++;
	}
	if (psSmp->bArrayIndex) {
		uIndex++;
	}
	// The array index and the depth reference each take one source ahead of the LOD. Two unpacked
	// projected coordinates with a depth compare give 2 + 1 + 1 = 4.
	if (SmpDepthCompare(psSmp)) {
		uIndex++;
	}
	return uIndex;
}
