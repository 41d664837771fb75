/*
 * Keeps a set of live registers as one bit vector per register type, where bit n stands for
 * register n. Single-register queries and updates turn a type, number and array offset into a
 * vector and a bit through LiveSet_GetRegisterVector, and an array element lands on the bit of the
 * register beneath it. A register without a vector tests as live and is skipped when written.
 * Operands that can reach many registers go through the range functions, and the iterator walks
 * the types one after another. A set has to be initialised before use and its vectors cleared
 * before its memory goes.
 */
#include "ir/liveset.h"

#include "base/pool_alloc.h"
#include "hw/hw_limits.h"
#include "ir/fixed_reg.h"
#include "ir/vec_array.h"

#define LIVESET_SIZE_HINT 1024U

// The order in which the iterator visits the types, which is not the order of the members:
// temporaries come first here but are member 3. Each entry needs a case in MemberOfType, or
// starting that type trips an assert.
const ZEL_UINT32 g_aeLivesetTypes[LIVESET_MEMBER_COUNT] = {
    ZOR_REGTYPE_TEMP,     ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_SHARED,
    ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_SLOT,   7U,                       ZOR_REGTYPE_PREDICATE,
};

// The member of a register type, or -1 for an untracked type.
static ZEL_UINT32 MemberOfType(ZEL_UINT32 uType)
{
	// The results are indices into asMembers, one per type; two types sharing an index would mix
	// up their registers. A new type needs a case here, an entry in g_aeLivesetTypes and a larger
	// LIVESET_MEMBER_COUNT.
	switch (uType) {
	case ZOR_REGTYPE_PREDICATE:
		return 0;
	case ZOR_REGTYPE_VERTEX_INPUT:
		return 1;
	case ZOR_REGTYPE_SHARED:
		return 2;
	case ZOR_REGTYPE_TEMP:
		return 3;
	case ZOR_REGTYPE_INTERNAL:
		return 4;
	case ZOR_REGTYPE_SLOT:
		return 5;
	case 7U:
		return 6;
	case ZOR_REGTYPE_HWTEMP:
		return 7;
	default:
		return ZOR_UNDEF;
	}
}

// The caller owns the result and gives it back with LiveSet_Destroy.
REGISTER_LIVESET *LiveSet_Create(ZOR_STATE *psState)
{
	REGISTER_LIVESET *psLiveSet = ZorAllocType<REGISTER_LIVESET>(psState);
	LiveSet_InitVectors(psState, psLiveSet);
	return psLiveSet;
}

void LiveSet_Destroy(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet)
{
	if (psLiveSet == nullptr) {
		return;
	}
	// The vectors go first, because their roots lie inside the structure that is freed next.
	LiveSet_ClearVectors(psState, psLiveSet);
	ZorFree(psState, &psLiveSet, sizeof(REGISTER_LIVESET));
}

// For a set whose memory belongs to the caller: only the vectors are set up, and
// LiveSet_Deinitialise clears them without freeing the set. Both ignore null.
void LiveSet_Initialise(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet)
{
	if (psLiveSet != nullptr) {
		LiveSet_InitVectors(psState, psLiveSet);
	}
}

void LiveSet_Deinitialise(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet)
{
	if (psLiveSet != nullptr) {
		LiveSet_ClearVectors(psState, psLiveSet);
	}
}

void LiveSet_InitVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet)
{
	(void)psState;
	for (BIT_VECTOR_TREE &sMember : psLiveSet->asMembers) {
		BitVectorTree_Init(&sMember, LIVESET_SIZE_HINT, 0);
	}
}

void LiveSet_ClearVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet)
{
	for (BIT_VECTOR_TREE &sMember : psLiveSet->asMembers) {
		BitVectorTree_Clear(psState, &sMember);
	}
}

ZEL_BOOL LiveSet_GetArrayElementVector(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uArrayNumber,
                                       ZEL_UINT32 uArrayOffset, BIT_VECTOR_TREE **ppsVector, ZEL_UINT32 *puBit)
{
	ZOR_ASSERT(uArrayNumber < psState->uNumVecArrayRegs);
	ZOR_ASSERT(psState->apsVecArrayReg != NULL);
	ZOR_ASSERT(psState->apsVecArrayReg[uArrayNumber] != NULL);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNumber];
	// An offset past the end has no bit, so the caller must handle false; LiveSet_TestRegisterBit
	// turns it into "live".
	if (uArrayOffset >= psArray->uRegs || psArray->uRegType == ZOR_REGTYPE_VSOUTPUT) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uMember = MemberOfType(psArray->uRegType);
	// An array based at register 20 puts element 3 on bit 23, the same bit a direct access to
	// register 23 uses. The sum is taken in 64 bits so that it cannot wrap onto a low register,
	// and ZOR_UNDEF is kept out as a bit number.
	ZEL_UINT64 uBit = static_cast<ZEL_UINT64>(psArray->uBaseReg) + uArrayOffset;
	if (uMember == ZOR_UNDEF || uBit >= ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	*ppsVector = &psLiveSet->asMembers[uMember];
	*puBit = static_cast<ZEL_UINT32>(uBit);
	return ZEL_TRUE;
}

ZEL_BOOL LiveSet_GetRegisterVector(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType,
                                   ZEL_UINT32 uNumber, ZEL_UINT32 uArrayOffset, BIT_VECTOR_TREE **ppsVector,
                                   ZEL_UINT32 *puBit)
{
	// For this type uNumber is the number of the array, not of a register, and uArrayOffset picks
	// the element. The other types ignore the offset.
	if (uType == ZOR_REGTYPE_REGARRAY) {
		return LiveSet_GetArrayElementVector(psState, psLiveSet, uNumber, uArrayOffset, ppsVector, puBit);
	}
	ZEL_UINT32 uMember = MemberOfType(uType);
	if (uMember == ZOR_UNDEF || uNumber == ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	*ppsVector = &psLiveSet->asMembers[uMember];
	*puBit = uNumber;
	return ZEL_TRUE;
}

ZEL_BOOL LiveSet_TestRegisterBit(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType,
                                 ZEL_UINT32 uNumber, ZEL_UINT32 uArrayOffset)
{
	BIT_VECTOR_TREE *psVector;
	ZEL_UINT32 uBit;
	if (!LiveSet_GetRegisterVector(psState, psLiveSet, uType, uNumber, uArrayOffset, &psVector, &uBit)) {
		// The cautious answer for a register nobody tracks: a caller must not conclude that its
		// value is unneeded.
		return ZEL_TRUE;
	}
	return BitVectorTree_GetBit(psVector, uBit) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL LiveSet_CheckRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                               ZEL_UINT32 uArrayOffset)
{
	// Has to come before the test, which would call this untracked type live although nothing can
	// read it.
	if (uType == ZOR_REGTYPE_UNUSEDDEST) {
		return ZEL_FALSE;
	}
	return LiveSet_TestRegisterBit(psState, psLiveSet, uType, uNumber, uArrayOffset);
}

// Writes to untracked registers are dropped without an error. Clearing one therefore has no
// effect, and it still tests as live afterwards.
static void WriteRegisterBit(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                             ZEL_UINT32 uArrayOffset, ZEL_UINT32 uValue)
{
	BIT_VECTOR_TREE *psVector;
	ZEL_UINT32 uBit;
	if (LiveSet_GetRegisterVector(psState, psLiveSet, uType, uNumber, uArrayOffset, &psVector, &uBit)) {
		BitVectorTree_SetBit(psState, psVector, uBit, uValue);
	}
}

void LiveSet_SetRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                         ZEL_UINT32 uArrayOffset)
{
	WriteRegisterBit(psState, psLiveSet, uType, uNumber, uArrayOffset, 1);
}

void LiveSet_ClearRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                           ZEL_UINT32 uArrayOffset)
{
	WriteRegisterBit(psState, psLiveSet, uType, uNumber, uArrayOffset, 0);
}

void LiveSet_CopyVectors(ZOR_STATE *psState, REGISTER_LIVESET *psSrc, REGISTER_LIVESET *psDest)
{
	for (ZEL_UINT32 uMember = 0; uMember < LIVESET_MEMBER_COUNT; uMember++) {
		BitVectorTree_Copy(psState, &psSrc->asMembers[uMember], &psDest->asMembers[uMember]);
	}
}

// The source comes first here, whereas LiveSet_Union and LiveSet_Combine take the destination
// first. Null sets and a copy onto itself do nothing.
void LiveSet_Copy(ZOR_STATE *psState, REGISTER_LIVESET *psSrc, REGISTER_LIVESET *psDest)
{
	if (psSrc != nullptr && psDest != nullptr && psSrc != psDest) {
		LiveSet_CopyVectors(psState, psSrc, psDest);
	}
}

ZEL_BOOL LiveSet_Equal(ZOR_STATE *psState, REGISTER_LIVESET *psA, REGISTER_LIVESET *psB)
{
	for (ZEL_UINT32 uMember = 0; uMember < LIVESET_MEMBER_COUNT; uMember++) {
		if (!BitVectorTree_Equal(psState, &psA->asMembers[uMember], &psB->asMembers[uMember])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Works in place: psDest is both the left operand and the result, so the order of the two sets
// matters for an operation that is not symmetric.
void LiveSet_Combine(ZOR_STATE *psState, REGISTER_LIVESET *psDest, REGISTER_LIVESET *psSrc, BVT_OP eOp)
{
	for (ZEL_UINT32 uMember = 0; uMember < LIVESET_MEMBER_COUNT; uMember++) {
		BitVectorTree_SetOp(psState, eOp, &psDest->asMembers[uMember], &psDest->asMembers[uMember],
		                    &psSrc->asMembers[uMember]);
	}
}

void LiveSet_Union(ZOR_STATE *psState, REGISTER_LIVESET *psDest, REGISTER_LIVESET *psSrc)
{
	LiveSet_Combine(psState, psDest, psSrc, BVT_OP_UNION);
}

ZEL_BOOL LiveSet_Intersects(ZOR_STATE *psState, REGISTER_LIVESET *psA, REGISTER_LIVESET *psB)
{
	for (ZEL_UINT32 uMember = 0; uMember < LIVESET_MEMBER_COUNT; uMember++) {
		if (!BitVectorTree_AreDisjoint(psState, &psA->asMembers[uMember], &psB->asMembers[uMember])) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

ZEL_BOOL LiveSet_IsEmpty(const REGISTER_LIVESET *psLiveSet)
{
	for (const BIT_VECTOR_TREE &sMember : psLiveSet->asMembers) {
		// Looks for a first leaf instead of testing bits, so emptiness here rests on a vector
		// without set bits holding no leaf.
		if (sMember.psFirstLeaf != nullptr) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

ZEL_BOOL LiveSet_CheckArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg)
{
	return LiveSet_CheckRegister(psState, psLiveSet, psArg->uType, psArg->uNumber, psArg->uArrayOffset);
}

void LiveSet_SetArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg)
{
	LiveSet_SetRegister(psState, psLiveSet, psArg->uType, psArg->uNumber, psArg->uArrayOffset);
}

void LiveSet_ClearArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg)
{
	LiveSet_ClearRegister(psState, psLiveSet, psArg->uType, psArg->uNumber, psArg->uArrayOffset);
}

// Tells whether an operand stands for many registers or one. A whole array always does; shared
// registers, array elements and coefficients do only when indexed, since the register reached is
// then unknown.
ZEL_BOOL LiveSet_ArgReachesRange(const ARG *psArg, ZEL_BOOL bIndexed)
{
	switch (psArg->uType) {
	case ZOR_REGTYPE_WHOLEARRAY:
		return ZEL_TRUE;
	case ZOR_REGTYPE_SHARED:
	case ZOR_REGTYPE_REGARRAY:
	case ZOR_REGTYPE_COEFFICIENT:
		return bIndexed;
	default:
		return ZEL_FALSE;
	}
}

namespace {

// The bits [*puFirst, *puEnd) of one member that an indexed operand reaches;
// false when the range has no member (untracked or empty).
typedef struct LIVESET_RANGE_TAG {
	BIT_VECTOR_TREE *psVector;
	ZEL_UINT32 uFirst;
	ZEL_UINT32 uEnd;
} LIVESET_RANGE;

// In 64 bits and clipped, so that a caller's counts cannot wrap or make a
// walk over 2^32 registers.
void ClipRange(ZEL_UINT64 uFirst, ZEL_UINT64 uCount, ZEL_UINT64 uLimit, LIVESET_RANGE *psRange)
{
	// The result always satisfies first <= end <= limit. With limit 128, first 100 and a count of
	// 0xFFFFFFFF give [100, 128), while first 200 gives the empty [128, 128).
	ZEL_UINT64 uEnd = uFirst + uCount;
	if (uEnd > uLimit) {
		uEnd = uLimit;
	}
	if (uFirst > uEnd) {
		uFirst = uEnd;
	}
	psRange->uFirst = static_cast<ZEL_UINT32>(uFirst);
	psRange->uEnd = static_cast<ZEL_UINT32>(uEnd);
}

// False for a range in no tracked member.
ZEL_BOOL GetArgRange(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg, LIVESET_RANGE *psRange)
{
	switch (psArg->uType) {
	case ZOR_REGTYPE_SHARED: {
		psRange->psVector = &psLiveSet->asMembers[MemberOfType(ZOR_REGTYPE_SHARED)];
		const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
		// Without parameters the range is empty, yet the function still returns true. That makes
		// LiveSet_CheckArgumentRange answer "not live", where false would make it answer "live".
		if (psParams == nullptr) {
			ClipRange(0, 0, 0, psRange);
		} else {
			ClipRange(psParams->uInRegisterConstantOffset, psParams->uInRegisterConstantLimit,
			          ZOR_SHARED_REGISTER_COUNT, psRange);
		}
		return ZEL_TRUE;
	}
	case ZOR_REGTYPE_REGARRAY:
	case ZOR_REGTYPE_WHOLEARRAY: {
		// The element offset is ignored: an indexed access may hit any element, so the range
		// covers the whole array.
		ZEL_UINT32 uArrayNum = psArg->uNumber;
		ZOR_ASSERT(uArrayNum < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNum];
		ZOR_ASSERT(psArray != NULL);
		ZEL_UINT32 uMember = MemberOfType(psArray->uRegType);
		if (uMember == ZOR_UNDEF || psArray->uRegType == ZOR_REGTYPE_VSOUTPUT) {
			return ZEL_FALSE;
		}
		psRange->psVector = &psLiveSet->asMembers[uMember];
		// The limit keeps ZOR_UNDEF from becoming a bit number, as for single elements.
		ClipRange(psArray->uBaseReg, psArray->uRegs, ZOR_UNDEF, psRange);
		return ZEL_TRUE;
	}
	default:
		return ZEL_FALSE;
	}
}

} // namespace

ZEL_BOOL LiveSet_CheckArgumentRange(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg)
{
	// The operand is taken as indexed here; LiveSet_SetArgumentRange leaves that to its caller.
	if (!LiveSet_ArgReachesRange(psArg, ZEL_TRUE)) {
		return LiveSet_CheckArgument(psState, psLiveSet, psArg);
	}
	LIVESET_RANGE sRange;
	if (!GetArgRange(psState, psLiveSet, psArg, &sRange)) {
		// Coefficients and untracked element types are always live.
		return ZEL_TRUE;
	}
	for (ZEL_UINT32 uFirst = sRange.uFirst; uFirst < sRange.uEnd;) {
		// Tests at most 64 bits per step, with uLast inclusive. The range [10, 100) is read as 10
		// to 73, then 74 to 99. Comparing the remaining count, not uFirst + 63, avoids wrapping
		// near the top of the 32-bit range.
		ZEL_UINT32 uLast = sRange.uEnd - uFirst > 64U ? uFirst + 63U : sRange.uEnd - 1U;
		if (BitVectorTree_GetBitField(sRange.psVector, uLast, uFirst) != 0) {
			return ZEL_TRUE;
		}
		uFirst = uLast + 1U;
	}
	return ZEL_FALSE;
}

void LiveSet_SetArgumentRange(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg, ZEL_BOOL bIndexed)
{
	if (!LiveSet_ArgReachesRange(psArg, bIndexed)) {
		LiveSet_SetArgument(psState, psLiveSet, psArg);
		return;
	}
	LIVESET_RANGE sRange;
	// The range setter takes an inclusive last bit, so an empty range must be stopped here: with
	// uEnd at 0, uEnd - 1 would wrap to the largest number. An untracked range is skipped, as it
	// counts as live anyway.
	if (GetArgRange(psState, psLiveSet, psArg, &sRange) && sRange.uFirst < sRange.uEnd) {
		BitVectorTree_SetRange(psState, sRange.psVector, sRange.uEnd - 1U, sRange.uFirst);
	}
}

void LiveSet_ClearRegisterList(ZOR_STATE *psState, const FIXED_REG *psFixedReg, REGISTER_LIVESET *psLiveSet)
{
	// The register numbers come from a list and need not be adjacent.
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		LiveSet_ClearRegister(psState, psLiveSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], 0);
	}
}

// Counts the registers of one type that are in psBase but not in psSubtract: {1, 2, 5} against {2,
// 9} gives 2. Only the five types listed are accepted; shared registers, for one, have a member
// but still trip the assert.
ZEL_UINT32 LiveSet_CountSubtract(ZOR_STATE *psState, REGISTER_LIVESET *psBase, REGISTER_LIVESET *psSubtract,
                                 ZEL_UINT32 uType)
{
	BIT_VECTOR_TREE *psBaseVector = nullptr;
	BIT_VECTOR_TREE *psSubtractVector = nullptr;
	switch (uType) {
	case ZOR_REGTYPE_TEMP:
	case ZOR_REGTYPE_VERTEX_INPUT:
	case ZOR_REGTYPE_INTERNAL:
	case ZOR_REGTYPE_SLOT:
	case ZOR_REGTYPE_PREDICATE:
		psBaseVector = &psBase->asMembers[MemberOfType(uType)];
		psSubtractVector = &psSubtract->asMembers[MemberOfType(uType)];
		break;
	default:
		break;
	}
	ZOR_ASSERT(psBaseVector != NULL && psSubtractVector != NULL);
	return BitVectorTree_CountDifference(psState, psBaseVector, psSubtractVector);
}

void LiveSet_IterInitForType(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, BVT_ITERATOR *psBitIter)
{
	ZEL_UINT32 uMember = MemberOfType(uType);
	BIT_VECTOR_TREE *psVector = uMember != ZOR_UNDEF ? &psLiveSet->asMembers[uMember] : nullptr;
	// Asking for an untracked type is a caller error, not an empty walk.
	ZOR_ASSERT(psVector != NULL);
	BitVectorTree_IterFirst(psVector, psBitIter);
}

void LiveSet_IterStartType(REGISTER_LIVESET_ITERATOR *psIter)
{
	ZOR_STATE *psState = psIter->psState;
	ZOR_ASSERT_TEXT(psIter->uTypeIndex < LIVESET_MEMBER_COUNT, "psIter->uTypeIndex < ARRAY_SIZE(g_aeLivesetTypes)");
	LiveSet_IterInitForType(psState, psIter->psLiveSet, g_aeLivesetTypes[psIter->uTypeIndex], &psIter->sBitIter);
}

// On return either the bit iterator stands on a set bit, or uTypeIndex equals
// LIVESET_MEMBER_COUNT, which marks the end of the walk.
void LiveSet_IterSkipEmptyTypes(REGISTER_LIVESET_ITERATOR *psIter)
{
	while (!BitVectorTree_IterContinue(&psIter->sBitIter)) {
		// The last type is recognised before the increment, because LiveSet_IterStartType asserts
		// that the index is in range.
		if (psIter->uTypeIndex == LIVESET_MEMBER_COUNT - 1U) {
			psIter->uTypeIndex = LIVESET_MEMBER_COUNT;
			return;
		}
		psIter->uTypeIndex++;
		LiveSet_IterStartType(psIter);
	}
}

void LiveSet_IterFirst(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, REGISTER_LIVESET_ITERATOR *psIter)
{
	psIter->psState = psState;
	psIter->psLiveSet = psLiveSet;
	psIter->uTypeIndex = 0;
	// Reads the three fields set above, so they must be filled in first.
	LiveSet_IterStartType(psIter);
	LiveSet_IterSkipEmptyTypes(psIter);
}

void LiveSet_IterNext(REGISTER_LIVESET_ITERATOR *psIter)
{
	// With only temporary 4 and predicate 2 live, the walk starts at index 0 on bit 4, this step
	// passes the empty types up to index 7 and bit 2, and the next one ends it.
	BitVectorTree_IterNext(&psIter->sBitIter);
	LiveSet_IterSkipEmptyTypes(psIter);
}
