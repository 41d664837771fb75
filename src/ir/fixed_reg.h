// Fixed registers: runs of virtual registers bound to given physical
// registers of one program (inputs, outputs, special registers).
#ifndef ZOR_IR_FIXED_REG_H
#define ZOR_IR_FIXED_REG_H

#include "ir/inst.h"

typedef enum FIXED_REG_LOCATION_TAG : ZEL_UINT32 {
	FIXED_REG_LOCATION_INPUT = 0,
	FIXED_REG_LOCATION_OUTPUT = 1,
	FIXED_REG_LOCATION_SAMPLE_RATE_INPUT = 2,
} FIXED_REG_LOCATION;

typedef enum PROGRAM_TAG : ZEL_UINT32 {
	PROGRAM_MAIN = 0,
	PROGRAM_SECONDARY = 1,
	PROGRAM_MAIN_SAMPLERATE = 2,
	PROGRAM_LOCAL_MEMORY_UPDATE = 3,
	PROGRAM_MAX = 4,
	// A function not yet assigned to a program.
	PROGRAM_UNASSIGNED = 5,
} PROGRAM;

typedef struct FIXED_REG_PREG_TAG {
	ZEL_UINT32 uType;
	ZEL_UINT32 uNumber;
} FIXED_REG_PREG;

typedef struct FIXED_REG_TAG {
	ZEL_UINT32 uVRegType;
	ZEL_UINT32 *auVRegNum;
	USEDEF *asVRegUseDef;
	FIXED_REG_PREG sPReg;
	// Kept by register allocation; cleared whenever the physical register changes.
	void *pvRegAllocData;
	ZEL_UINT32 uRegAllocWord;
	FIXED_REG_LOCATION eLocation;
	ZEL_UINT32 eProgram;
	ZEL_UINT32 uConsecutiveRegsCount;
	ZEL_UINT32 uRegArrayIdx;
	ZEL_UINT32 uRegArrayOffset;
	ZOR_LIST_ENTRY sListEntry;
	ZEL_UINT32 uFixedRegId;
	// One nibble per bound register; NULL means every channel.
	ZEL_UINT32 *puChanMasks;
} FIXED_REG;

#define FIXED_REG_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, FIXED_REG, sListEntry)

// A program's fixed registers, ordered by CompareFixedRegs.
typedef struct FIXED_REG_LIST_TAG {
	ZOR_LIST sList;
} FIXED_REG_LIST;

FIXED_REG *CreateFixedReg(ZOR_STATE *psState, ZEL_UINT32 eProgram, ZEL_UINT32 eLocation, ZEL_UINT32 uType,
                          ZEL_UINT32 uNumber, ZEL_UINT32 uCount);
ZEL_INT32 CompareFixedRegs(const FIXED_REG *psA, const FIXED_REG *psB);
void ModifyFixedRegPhysicalReg(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
ZEL_UINT32 GetFixedRegChanMask(const FIXED_REG *psFixedReg, ZEL_UINT32 uReg);
void ReleaseFixedRegUseDefs(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx);
void DeleteFixedReg(ZOR_STATE *psState, FIXED_REG *psFixedReg);
ZEL_BOOL IsConstCalcSpecialRegister(ZEL_UINT32 uSpecialRegNum);
void GetFixedRegForSpecialReg(ZOR_STATE *psState, ZEL_UINT32 eSpecialRegType, ZEL_UINT32 uSpecialRegNum,
                              ZEL_UINT32 eProgram, ARG *psArgOut, ZEL_BOOL bArray);
void GetFixedRegForSpecialReg48(ZOR_STATE *psState, ARG *psArgOut);

FIXED_REG_LIST *AllocFixedRegList(ZOR_STATE *psState);

typedef void (*PFN_FIXED_REG_CALLBACK)(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvUserData);
// Every fixed register of the four programs, program 0 first, each list in order.
void ForAllFixedRegs(ZOR_STATE *psState, PFN_FIXED_REG_CALLBACK pfCallback, void *pvUserData);

#endif // ZOR_IR_FIXED_REG_H
