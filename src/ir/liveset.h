// Sets of live registers: exact bits for the eight register types that
// passes track; every other register counts as always live.
#ifndef ZOR_IR_LIVESET_H
#define ZOR_IR_LIVESET_H

#include "data/bit_vector_tree.h"
#include "ir/inst.h"

struct FIXED_REG_TAG;

#define LIVESET_MEMBER_COUNT 8U

// Members in declaration order: PREDICATE, VERTEX_INPUT, SHARED, TEMP,
// INTERNAL, SLOT, type 7, HWTEMP.
typedef struct REGISTER_LIVESET_TAG {
	BIT_VECTOR_TREE asMembers[LIVESET_MEMBER_COUNT];
} REGISTER_LIVESET;

// The tracked register types in iteration order.
extern const ZEL_UINT32 g_aeLivesetTypes[LIVESET_MEMBER_COUNT];

// A walk over the registers of a set: type by type in g_aeLivesetTypes
// order, ascending numbers within a type. uTypeIndex is
// LIVESET_MEMBER_COUNT once the walk is over.
typedef struct REGISTER_LIVESET_ITERATOR_TAG {
	ZOR_STATE *psState;
	REGISTER_LIVESET *psLiveSet;
	ZEL_UINT32 uTypeIndex;
	BVT_ITERATOR sBitIter;
} REGISTER_LIVESET_ITERATOR;

REGISTER_LIVESET *LiveSet_Create(ZOR_STATE *psState);
void LiveSet_Destroy(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
// For sets embedded in other records.
void LiveSet_Initialise(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
void LiveSet_Deinitialise(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
void LiveSet_InitVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
void LiveSet_ClearVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);

// Nothing happens when either set is absent.
void LiveSet_Copy(ZOR_STATE *psState, REGISTER_LIVESET *psSrc, REGISTER_LIVESET *psDest);
void LiveSet_CopyVectors(ZOR_STATE *psState, REGISTER_LIVESET *psSrc, REGISTER_LIVESET *psDest);
ZEL_BOOL LiveSet_Equal(ZOR_STATE *psState, REGISTER_LIVESET *psA, REGISTER_LIVESET *psB);
// psDest := psDest op psSrc, member by member.
void LiveSet_Combine(ZOR_STATE *psState, REGISTER_LIVESET *psDest, REGISTER_LIVESET *psSrc, BVT_OP eOp);
void LiveSet_Union(ZOR_STATE *psState, REGISTER_LIVESET *psDest, REGISTER_LIVESET *psSrc);
// Whether some member holds a register of both sets.
ZEL_BOOL LiveSet_Intersects(ZOR_STATE *psState, REGISTER_LIVESET *psA, REGISTER_LIVESET *psB);
ZEL_BOOL LiveSet_IsEmpty(const REGISTER_LIVESET *psLiveSet);

// The member and bit of a register; false for a register without a bit.
ZEL_BOOL LiveSet_GetRegisterVector(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType,
                                   ZEL_UINT32 uNumber, ZEL_UINT32 uArrayOffset, BIT_VECTOR_TREE **ppsVector,
                                   ZEL_UINT32 *puBit);
ZEL_BOOL LiveSet_GetArrayElementVector(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uArrayNumber,
                                       ZEL_UINT32 uArrayOffset, BIT_VECTOR_TREE **ppsVector, ZEL_UINT32 *puBit);
ZEL_BOOL LiveSet_TestRegisterBit(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType,
                                 ZEL_UINT32 uNumber, ZEL_UINT32 uArrayOffset);
ZEL_BOOL LiveSet_CheckRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                               ZEL_UINT32 uArrayOffset);
void LiveSet_SetRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                         ZEL_UINT32 uArrayOffset);
void LiveSet_ClearRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                           ZEL_UINT32 uArrayOffset);

ZEL_BOOL LiveSet_CheckArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg);
void LiveSet_SetArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg);
void LiveSet_ClearArgument(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg);

// Operands accessed through an index reach a range of registers: the
// in-register constants for a shared register, every element for a register
// array. A whole-array operand reaches every element without an index. Any
// other operand reaches its own register: an index into memory or into a
// sample's data does not change which register is named.
ZEL_BOOL LiveSet_ArgReachesRange(const ARG *psArg, ZEL_BOOL bIndexed);
// Whether any register the indexed operand can reach is live.
ZEL_BOOL LiveSet_CheckArgumentRange(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg);
// Without bIndexed LiveSet_SetArgument; with it every register the operand can reach.
void LiveSet_SetArgumentRange(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, const ARG *psArg, ZEL_BOOL bIndexed);

// Clears every register of a fixed register.
void LiveSet_ClearRegisterList(ZOR_STATE *psState, const struct FIXED_REG_TAG *psFixedReg, REGISTER_LIVESET *psLiveSet);

// Registers of uType in psBase and not in psSubtract; uType is TEMP,
// VERTEX_INPUT, INTERNAL, SLOT or PREDICATE.
ZEL_UINT32 LiveSet_CountSubtract(ZOR_STATE *psState, REGISTER_LIVESET *psBase, REGISTER_LIVESET *psSubtract,
                                 ZEL_UINT32 uType);

// Walking: LiveSet_IterFirst, then while LiveSet_IterContinue use
// LiveSet_IterCurrentType / LiveSet_IterCurrentNumber and LiveSet_IterNext.
// The set must not change during the walk.
void LiveSet_IterInitForType(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, BVT_ITERATOR *psBitIter);
void LiveSet_IterStartType(REGISTER_LIVESET_ITERATOR *psIter);
void LiveSet_IterSkipEmptyTypes(REGISTER_LIVESET_ITERATOR *psIter);
void LiveSet_IterFirst(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, REGISTER_LIVESET_ITERATOR *psIter);
void LiveSet_IterNext(REGISTER_LIVESET_ITERATOR *psIter);
inline ZEL_BOOL LiveSet_IterContinue(const REGISTER_LIVESET_ITERATOR *psIter)
{
	return psIter->uTypeIndex < LIVESET_MEMBER_COUNT ? ZEL_TRUE : ZEL_FALSE;
}
inline ZEL_UINT32 LiveSet_IterCurrentType(const REGISTER_LIVESET_ITERATOR *psIter)
{
	return g_aeLivesetTypes[psIter->uTypeIndex];
}
inline ZEL_UINT32 LiveSet_IterCurrentNumber(const REGISTER_LIVESET_ITERATOR *psIter)
{
	return BitVectorTree_IterCurrent(&psIter->sBitIter);
}

#endif // ZOR_IR_LIVESET_H
