// In-register constants: values the secondary program leaves in shared
// registers for the main program to read.
#ifndef ZOR_IR_IN_REG_CONST_H
#define ZOR_IR_IN_REG_CONST_H

#include "ir/inst.h"

struct SAPROG_RESULT_TAG;

// What the driver puts in the register of a driver-loaded constant.
#define INREGISTER_CONST_FORMAT_UNDEF 0U
#define INREGISTER_CONST_FORMAT_BUFFER_WORD 1U
#define INREGISTER_CONST_FORMAT_LITERAL 2U
#define INREGISTER_CONST_FORMAT_BUFFER_BASE 3U
#define INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE 4U
#define INREGISTER_CONST_FORMAT_SCRATCH_BASE 5U
// Entries of a switch's jump table: laid out with the table, or a branch
// offset the output builder fills in once the code is placed.
#define INREGISTER_CONST_FORMAT_JUMP_TABLE_LAYOUT 6U
// The driver need not fill the register (the output builder skips it): padding
// of the shared-register layout, scratch constants found unused.
#define INREGISTER_CONST_FORMAT_NOT_FILLED 6U
#define INREGISTER_CONST_FORMAT_EXPLICIT 10U
#define INREGISTER_CONST_FORMAT_EXPLICIT_UNREAD 11U
#define INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY 15U

// Constant lists of the output builder: one per constant buffer, then the
// constants without a buffer and the bases and sizes of the explicit-range
// buffers.
#define ZOR_CONSTBUFFERID_COUNT 42U
#define ZOR_CONST_LIST_NO_BUFFER 40U
#define ZOR_CONST_LIST_EXPLICIT_RANGE_BASES 41U
#define ZOR_EXPLICIT_RANGE_FIRST_BUFFER 31U
#define ZOR_EXPLICIT_RANGE_LAST_BUFFER 38U

// The buffer number that the scratch constants and the driver's own values name.
#define ZOR_DRIVER_CONSTS_BUFFER 39U
// The buffer number that stands for literal values at the start of a compile.
#define ZOR_DEFAULT_UNDEF_CONSTS_BUFFER 18U

// One driver-loaded constant, on the state's constant list.
typedef struct DRIVER_CONST_TAG {
	ZOR_LIST_ENTRY sListEntry;
	ZEL_UINT32 eFormat;
	ZEL_UINT32 uNum;
	ZEL_UINT32 uSrcBuffer;
	struct SAPROG_RESULT_TAG *psResult;
	// On its explicit-constant array's list, when it belongs to one.
	ZOR_LIST_ENTRY sArrayEntry;
	struct EXPLICIT_CONST_ARRAY_TAG *psArray;
	// On the value map's list of its value (literals made as literals; the
	// output builder may turn a constant into a literal later).
	ZOR_LIST_ENTRY sValueEntry;
	ZEL_UINT32 bInValueMap;
	// On its explicit-range buffer's list of explicit constants.
	ZOR_LIST_ENTRY sExplicitEntry;
} DRIVER_CONST;

#define DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, DRIVER_CONST, sExplicitEntry)

// A size constant of a constant buffer, on the buffer's sBufferRangeConstList.
typedef struct BUFFER_RANGE_CONST_TAG {
	ZOR_LIST_ENTRY sListEntry;
	DRIVER_CONST *psConst;
} BUFFER_RANGE_CONST;

#define BUFFER_RANGE_CONST_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, BUFFER_RANGE_CONST, sListEntry)

// Load formats of a constant-buffer read (LOADCONST_PARAMS::eFormat); the
// ray-tracing formats never become in-register constants.
#define TALVERN_CONST_FORMAT_F32 0U
#define TALVERN_CONST_FORMAT_RAY_STATE_PAYLOAD_BASE 11U
#define TALVERN_CONST_FORMAT_HIT_ATTRIBUTE_HEAP_STRIDE 15U
#define TALVERN_CONST_FORMAT_UNDEF 16U
#define TALVERN_LOAD_FORMAT_COUNT 17U

// The in-register constant format that holds a load of eFormat; a ray-tracing
// or unknown format is an internal error.
ZEL_UINT32 GetInRegisterConstFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat);

#define DRIVER_CONST_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, DRIVER_CONST, sListEntry)

// One load of a constant buffer's memory constants, on the buffer's list:
// the driver loads uCount values of eSrcFormat (TALVERN_CONST_FORMAT_*)
// from uSrc (an offset, or the value itself for literals).
typedef struct MEM_CONST_LOAD_TAG {
	ZOR_LIST_ENTRY sListEntry;
	ZEL_UINT32 eSrcFormat;
	ZEL_UINT32 uSrc;
	ZEL_UINT32 uCount;
	// The mapping table gives each dword an entry of its own.
	ZEL_UINT32 bPerDword;
} MEM_CONST_LOAD;

#define MEM_CONST_LOAD_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, MEM_CONST_LOAD, sListEntry)

// A run of driver-loaded constants held in one register array, so that code can index it.
typedef struct EXPLICIT_CONST_ARRAY_TAG {
	ZOR_LIST_ENTRY sListEntry;
	ZOR_LIST sConstList;
	ZEL_UINT32 eFormat;
	ZEL_UINT32 uRegArrayIdx;
	ZEL_UINT32 uSrcBuffer;
} EXPLICIT_CONST_ARRAY;

// Whether uCount consecutive in-register constants hold auValues (or can be
// made to); gives the first one's shared register (ZOR_UNDEF before shared
// registers are numbered), the constants and operands that read them.
ZEL_BOOL FindInRegisterConsts(ZOR_STATE *psState, const ZEL_UINT32 *auValues, ZEL_UINT32 uCount,
                              ZEL_UINT32 *puFirstSharedReg, DRIVER_CONST **apsConsts, ARG *asArgs);
// FindInRegisterConsts for one value.
ZEL_BOOL FindInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 *puSharedRegNum, ARG *psArgOut);

// The driver-loaded constant a temporary holds, when it holds one.
ZEL_BOOL GetConstantForRegister(ZOR_STATE *psState, ZEL_UINT32 uRegNum, DRIVER_CONST **ppsConst);
// The constant list (0 to ZOR_CONSTBUFFERID_COUNT - 1) of the output builder
// that the constant belongs to.
ZEL_UINT32 GetBufferListForSharedRegister(ZOR_STATE *psState, const DRIVER_CONST *psConst);
// Links the registers of two driver-loaded constants so that B's directly
// follows A's; the link must be allowed.
void JoinSharedRegGroups(ZOR_STATE *psState, const DRIVER_CONST *psConstA, const DRIVER_CONST *psConstB);

// A driver-loaded constant bound to uRegNum (a new temporary when ZOR_UNDEF),
// or to element uArrayOffset of register array uRegArrayIdx when that is not ZOR_UNDEF.
void AddInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                           ZEL_UINT32 uRegNum, ZEL_UINT32 uRegArrayIdx, ZEL_UINT32 uArrayOffset,
                           DRIVER_CONST **ppsConst, ZEL_UINT32 *puRegNum);
// As AddInRegisterConstant for register uResultRegNum of the array psArrayNode
// (a plain register when psArrayNode is NULL).
void AddArrayInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                ZEL_UINT32 uResultRegNum, EXPLICIT_CONST_ARRAY *psArrayNode,
                                DRIVER_CONST **ppsConst);
// A new array of uLength registers for driver-loaded constants.
EXPLICIT_CONST_ARRAY *AddExplicitConstArray(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                            ZEL_UINT32 uLength);
// The operand through which code reads the constant.
void GetInRegisterConstArg(ZOR_STATE *psState, const DRIVER_CONST *psConst, ARG *psArg);

// Drops the constant's result, unlinks and frees the record.
void RemoveInRegisterConstant(ZOR_STATE *psState, DRIVER_CONST *psConst);
// Removes the constant when no instruction reads its register (an element of
// an explicit-constant array is only marked unread); whether it was removed.
ZEL_BOOL RemoveUnusedInRegisterConstant(ZOR_STATE *psState, DRIVER_CONST *psConst);

// The scratch area's base pair and per-core size constants, made when missing.
void EnsureScratchConstants(ZOR_STATE *psState);

// Frees what the constant buffers' lists hold (loaded ranges, size-constant nodes).
void ReleaseConstBufferLists(ZOR_STATE *psState);

// Frees every driver-loaded constant, explicit-constant array node and
// secondary-program result record (their fixed registers stay with the program lists).
void ReleaseInRegisterConstants(ZOR_STATE *psState);

#endif // ZOR_IR_IN_REG_CONST_H
