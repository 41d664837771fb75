// Sets of live registers: exact bits for the eight register types that
// passes track; every other register counts as always live.
#ifndef ZOR_IR_LIVESET_H
#define ZOR_IR_LIVESET_H

#include "data/bit_vector_tree.h"
#include "ir/inst.h"

#define LIVESET_MEMBER_COUNT 8U

// Members in declaration order: PREDICATE, VERTEX_INPUT, SHARED, TEMP,
// INTERNAL, SLOT, type 7, HWTEMP.
typedef struct REGISTER_LIVESET_TAG {
	BIT_VECTOR_TREE asMembers[LIVESET_MEMBER_COUNT];
} REGISTER_LIVESET;

// The tracked register types in iteration order.
extern const ZEL_UINT32 g_aeLivesetTypes[LIVESET_MEMBER_COUNT];

REGISTER_LIVESET *LiveSet_Create(ZOR_STATE *psState);
void LiveSet_Destroy(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
void LiveSet_InitVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);
void LiveSet_ClearVectors(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet);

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

#endif // ZOR_IR_LIVESET_H
