// Vector-array registers: runs of consecutive registers that instructions
// address as a whole or by index.
#ifndef ZOR_IR_VEC_ARRAY_H
#define ZOR_IR_VEC_ARRAY_H

#include "ir/vreg.h"

typedef enum ARRAY_TYPE_TAG : ZEL_UINT32 {
	ARRAY_TYPE_NORMAL = 0,
	ARRAY_TYPE_VERTEX_SHADER_OUTPUT = 4,
	ARRAY_TYPE_DRIVER_CONSTS = 5,
	ARRAY_TYPE_EXPLICIT_SECATTR = 6,
	ARRAY_TYPE_LOCAL_MEMORY = 7,
	ARRAY_TYPE_LOCAL_MEMORY_UNORDERED = 8,
	ARRAY_TYPE_SHADER_FIXED = 9,
	// Pixel inputs read through one array (so that they can be indexed).
	ARRAY_TYPE_PIXEL_INPUTS = 11,
	ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT = 12,
} ARRAY_TYPE;

typedef struct VEC_ARRAY_REG_TAG {
	ZEL_UINT32 uSourceArrayIdx;
	ZEL_UINT32 uRegType;
	ZEL_UINT32 uBaseReg;
	ZEL_UINT32 uRegs;
	ZEL_UINT32 eArrayType;
	ZEL_UINT32 uSpillAddress;
	ZEL_UINT32 uReserved0;
	ZEL_UINT32 uReserved1;
	// The array as one register; its chain collects every array operand.
	VREGISTER sArrayVReg;
	ZEL_UINT32 uPhaseClass;
} VEC_ARRAY_REG;

// One indexable temporary array of the program (apsTempVecArray), made on
// its first access.
typedef struct TEMP_VEC_ARRAY_TAG {
	ZEL_UINT32 uArrayTag;
	// Size in components, twice: the second copy is the one lowering to memory tests.
	ZEL_UINT32 uSize;
	ZEL_UINT32 uSize2;
	ZEL_UINT32 uLoads;
	ZEL_UINT32 uStores;
	// The vector-array register holding the array; ZOR_UNDEF until it gets one.
	ZEL_UINT32 uRegArray;
	// Cleared by any access with a register index.
	ZEL_UINT32 bConstIndexed;
	ZEL_UINT32 bInRegs;
	ZEL_UINT32 uScratchOffsetInDwords;
	ZEL_UINT32 uBlockSizeInDwords;
} TEMP_VEC_ARRAY;

ZEL_UINT32 AddVecArrayReg(ZOR_STATE *psState, ZEL_UINT32 eArrayType, ZEL_UINT32 uSourceArrayIdx, ZEL_UINT32 uRegType,
                          ZEL_UINT32 uRegs);
void FreeVecArrayReg(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx);
// Byte size of the state's table apsVecArrayReg while it holds uCount arrays
// (it has room for the next power of two); the table is freed with it.
ZEL_UINT32 VecArrayTableSize(ZOR_STATE *psState, ZEL_UINT32 uCount);

// Five u32 keys compared in turn as unsigned numbers.
ZEL_INT32 CompareFiveKeys(const void *pvA, const void *pvB);

#endif // ZOR_IR_VEC_ARRAY_H
