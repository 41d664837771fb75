#include "ir/liveset.h"

#include "base/pool_alloc.h"
#include "ir/vec_array.h"

#define LIVESET_SIZE_HINT 1024U

const ZEL_UINT32 g_aeLivesetTypes[LIVESET_MEMBER_COUNT] = {
    ZOR_REGTYPE_TEMP,     ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_SHARED,
    ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_SLOT,   7U,                       ZOR_REGTYPE_PREDICATE,
};

// The member of a register type, or -1 for an untracked type.
static ZEL_UINT32 MemberOfType(ZEL_UINT32 uType)
{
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
	LiveSet_ClearVectors(psState, psLiveSet);
	ZorFree(psState, &psLiveSet, sizeof(REGISTER_LIVESET));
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
	if (uArrayOffset >= psArray->uRegs || psArray->uRegType == ZOR_REGTYPE_VSOUTPUT) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uMember = MemberOfType(psArray->uRegType);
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
		return ZEL_TRUE;
	}
	return BitVectorTree_GetBit(psVector, uBit) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL LiveSet_CheckRegister(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, ZEL_UINT32 uType, ZEL_UINT32 uNumber,
                               ZEL_UINT32 uArrayOffset)
{
	if (uType == ZOR_REGTYPE_UNUSEDDEST) {
		return ZEL_FALSE;
	}
	return LiveSet_TestRegisterBit(psState, psLiveSet, uType, uNumber, uArrayOffset);
}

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
