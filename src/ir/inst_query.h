// Instruction parameters and queries: type-checked accessors of parameter
// records, memory-instruction operands, pipes and latencies, constant
// operands, precise flags and non-SSA data.
#ifndef ZOR_IR_INST_QUERY_H
#define ZOR_IR_INST_QUERY_H

#include "ir/inst.h"
#include "ir/inst_types.h"

// Largest X burst a load or store encodes as an immediate.
#define DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE 2048U

// Unpack records.
ZEL_UINT32 GetUNPCKParam0(ZOR_STATE *psState, const INST *psUNPCKInst);
void SetUNPCKParam0(ZOR_STATE *psState, INST *psUNPCKInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetUNPCKParam1(ZOR_STATE *psState, const INST *psInst);
void SetUNPCKParam1(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetUNPCKParam2(ZOR_STATE *psState, const INST *psInst);
void SetUNPCKParam2(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetUNPCKSrcFormat(ZOR_STATE *psState, const INST *psInst);
void SetUNPCKSrcFormat(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eFormat);

// Pack records.
ZEL_UINT32 GetPCKTOParam0(ZOR_STATE *psState, const INST *psInst);
void SetPCKTOParam0(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetPCKTOChanCount(ZOR_STATE *psState, const INST *psInst);
void SetPCKTOChanCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetPCKTOParam2(ZOR_STATE *psState, const INST *psInst);
void SetPCKTOParam2(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetPCKTOParam3(ZOR_STATE *psState, const INST *psInst);
void SetPCKTOParam3(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);

// Complex maths.
ZEL_UINT32 GetSINCOSParam0(ZOR_STATE *psState, const INST *psInst);
void SetSINCOSParam0(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
const AF32_PARAMS *GetAF32ParamsConst(ZOR_STATE *psState, const INST *psInst);
AF32_PARAMS *GetAF32Params(ZOR_STATE *psState, INST *psInst);
ZEL_UINT32 GetAF32SrcFormat(ZOR_STATE *psState, const INST *psInst);

ZEL_UINT32 GetMOVHWBurstCount(ZOR_STATE *psState, const INST *psInst);
// Index alignment of a one-register indexed move.
void SetIdxRWParam1(ZOR_STATE *psState, INST *psIDXRWInst, ZEL_UINT32 uValue);
// Bytes of the destination an IELEMMOV writes.
ZEL_UINT32 GetElemMovByteMask(ZOR_STATE *psState, const INST *psInst);
// Bytes of the destination an IPCKF16F32 writes.
ZEL_UINT32 GetPCKMASKDestMask(ZOR_STATE *psState, const INST *psInst);
// Coordinate sources, the projection divisor counted as one more.
ZEL_UINT32 GetSmpCoordCount(ZOR_STATE *psState, const INST *psInst);
// Repeat count of an iteration; 0 for other instructions.
ZEL_UINT32 GetInstItrCount(ZOR_STATE *psState, const INST *psInst);
// The first coefficient source of an iteration.
ARG *GetIterationCoeffArgs(ZOR_STATE *psState, INST *psInst);

// 4-bit byte mask of a destination's live bytes; 15 for types that keep none.
void SetLiveBytesInDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uMask);
ZEL_UINT32 GetLiveBytesInDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);

// Iterations.
typedef struct INST_ITERATION_DETAILS_TAG {
	ZEL_UINT32 bProjectedIteration;
	ZEL_UINT32 eSampleMode;
	ZEL_UINT32 uWord1;
	ZEL_UINT32 eWCacheMode;
	// Source 5 of an IFITERATIONP; NULL otherwise.
	const ARG *psExtraSrcs;
	const ARG *psSrc0;
	const ARG *psSrc1;
	const ARG *psSrc2;
	ZEL_UINT32 bF16Result;
} INST_ITERATION_DETAILS;

void GetIterationDetails(ZOR_STATE *psState, const INST *psInst, INST_ITERATION_DETAILS *psDetails);
ZEL_BOOL EqualIterationInsts(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2);
// Whether psInst2 can be folded into psInst1 as one iteration of both.
ZEL_BOOL CanCombineIterations(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2);

// Coordinate sources of a derivative or sample.
void GetCoordinateSrcRange(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puFirst, ZEL_UINT32 *puCount);
// Data-argument index of the level-of-detail group of a sample.
ZEL_UINT32 GetSmpLODArgIndex(ZOR_STATE *psState, const INST *psSmpInst);

// Integer data types.
typedef enum INTEGER_DATA_TYPE_TAG : ZEL_UINT32 {
	INTEGER_DATA_TYPE_U8 = 0,
	INTEGER_DATA_TYPE_I8 = 1,
	INTEGER_DATA_TYPE_U16 = 2,
	INTEGER_DATA_TYPE_I16 = 3,
	INTEGER_DATA_TYPE_U32 = 4,
	INTEGER_DATA_TYPE_I32 = 5,
	INTEGER_DATA_TYPE_COUNT = 6,
	// The opcode has no integer data type.
	INTEGER_DATA_TYPE_NONE = 7,
} INTEGER_DATA_TYPE;

typedef struct INTEGER_DATA_TYPE_DESC_TAG {
	IOPCODE eMovOp;
	IOPCODE eAddOp;
	IOPCODE eMulOp;
	IOPCODE eMadOp;
	// The test that writes a predicate, and the one that writes a mask.
	IOPCODE ePredCompOp;
	IOPCODE eMaskCompOp;
	ZEL_UINT32 uBitWidth;
	ZEL_UINT32 bSigned;
	ZEL_UINT64 uWidthMask;
	ZEL_INT64 iMinimum;
	ZEL_INT64 iMaximum;
	ZEL_UINT32 uUnsignedMaximum;
	ZEL_UINT32 uUsedByteMask;
	INTEGER_DATA_TYPE eOtherSignedness;
} INTEGER_DATA_TYPE_DESC;

extern const INTEGER_DATA_TYPE_DESC g_asIntegerDataType[INTEGER_DATA_TYPE_COUNT];

INTEGER_DATA_TYPE GetIntegerDataType(const INST *psInst);
const INTEGER_DATA_TYPE_DESC *GetIntegerDataTypeDesc(ZOR_STATE *psState, const INST *psInst);
ZEL_BOOL Int32ModUsesSecondDest(ZOR_STATE *psState, const INST *psInst);

// Constant operands. An immediate gives its number, a hardware constant
// register the word of the hardware constant table.
ZEL_BOOL IsImmediateSrc(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puValue);
// The first source for which IsImmediateSrc holds, or ZOR_UNDEF.
ZEL_UINT32 GetFirstImmediateSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puValue);
ZEL_BOOL IsImmediateSrcValue(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 uValue);
ZEL_BOOL IsZeroImmediateSrc(ZOR_STATE *psState, const ARG *psArg);
// Exactly immediate 0 or hardware constant register 0.
ZEL_BOOL IsZeroConstArg(const ARG *psArg);
// Sources that are known constants of the instruction's integer data type;
// index or ZOR_UNDEF.
ZEL_UINT32 GetFirstIntConstSrc(ZOR_STATE *psState, const INST *psInst, ZEL_INT64 *piValue);
ZEL_BOOL GetIntConstSrcValue(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_INT64 *piValue);
ZEL_UINT32 GetIntConstSrc01(ZOR_STATE *psState, const INST *psInst, ZEL_INT64 *piValue);

// Memory-instruction operands; ZOR_UNDEF or NULL for opcodes without them.
ZEL_UINT32 GetMemAddressArgIdx(const INST *psInst);
ARG *GetMemAddressSrcs(INST *psInst);
ZEL_UINT32 GetMemDynOffsetArgIdx(const INST *psInst);
ZEL_BOOL GetMemDynOffsetImmediate(const INST *psInst, ZEL_UINT32 *puValue);
// Burst lengths and the buffer number as immediates; ZOR_UNDEF when not immediate.
ZEL_UINT32 GetMemXBurstLength(const INST *psInst);
ZEL_UINT32 GetMemYBurstLength(const INST *psInst);
// Operand index of the X (bY false) or Y burst length; ZOR_UNDEF for none.
ZEL_UINT32 GetMemBurstLengthArgIdx(const INST *psInst, ZEL_BOOL bY);
ARG *GetMemStartAddrSrcs(INST *psInst);
// The first of the start-address pair and the buffer size; ZOR_UNDEF for none.
ZEL_UINT32 GetMemStartAddrArgIdx(const INST *psInst);
ZEL_UINT32 GetMemBufferSizeArgIdx(const INST *psInst);
// psStartAddrPair: the two halves of the start address.
void SetMemStartAddrSrcs(ZOR_STATE *psState, INST *psInst, const ARG *psStartAddrPair);
void SetMemBufferSizeSrc(ZOR_STATE *psState, INST *psInst, const ARG *psBufferSize);
ZEL_UINT32 GetMemBufferNumArgIdx(const INST *psInst);
ZEL_UINT32 GetMemBufferNum(const INST *psInst);
ZEL_BOOL SetMemBufferNum(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uValue);
ZEL_UINT32 GetMemDataArgIdx(const INST *psInst);
ZEL_UINT32 GetMemLoadStoreDataSize(const INST *psInst);
void SetMemLoadStoreDataSize(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uBurstLengthInBytes);
ZEL_BOOL IsWholeArrayLoad(ZOR_STATE *psState, const INST *psInst);

// Cache details. Loads, stores, samples, atomics, barriers and data fences
// keep four words; hardware and indexed moves and dot products only the
// level and scope, so psFull is NULL for them.
typedef struct MEM_CACHE_DETAILS_REF_TAG {
	MEM_C11_DETAILS *psC11;
	MEM_CACHE_DETAILS *psFull;
} MEM_CACHE_DETAILS_REF;

inline ZEL_BOOL MemCacheDetailsExist(const MEM_CACHE_DETAILS_REF *psRef)
{
	return (psRef->psC11 != nullptr || psRef->psFull != nullptr) ? ZEL_TRUE : ZEL_FALSE;
}
ZEL_UINT32 *MemCacheDetailsLevel(const MEM_CACHE_DETAILS_REF *psRef);
ZEL_UINT32 *MemCacheDetailsScope(const MEM_CACHE_DETAILS_REF *psRef);

MEM_CACHE_DETAILS *GetLdStCacheDetails(ZOR_STATE *psState, IOPCODE eOpcode, const INST_PARAMS *pu);
MEM_CACHE_DETAILS *GetLdStCacheDetailsChecked(ZOR_STATE *psState, IOPCODE eOpcode, const INST_PARAMS *pu);
MEM_CACHE_DETAILS_REF GetMemCacheDetails(ZOR_STATE *psState, const INST *psInst);
MEM_CACHE_DETAILS_REF GetMemCacheDetailsChecked(ZOR_STATE *psState, const INST *psInst);
ZEL_UINT32 GetMemC11Level(ZOR_STATE *psState, const INST *psInst);
// 0 for records that keep no persistence.
ZEL_UINT32 GetMemCachePersistence(ZOR_STATE *psState, const INST *psInst);
// 0 (the default mode) for records that keep no cache mode.
ZEL_UINT32 GetMemCacheMode(ZOR_STATE *psState, const INST *psInst);
void SetMemCachePersistence(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 ePersistence);

// Pipes and timing.
INST_PIPE GetInstPipe(ZOR_STATE *psState, const INST *psInst);
void GetInstLatency(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 *puLatency, ZEL_UINT32 *puOccupancy,
                    INST_PIPE *pePipe);
// ZOR_UNDEF for opcodes without a known latency.
ZEL_UINT32 GetAF32Latency(ZOR_STATE *psState, const INST *psInst);

typedef enum INST_ACCESS_CLASS_TAG : ZEL_UINT32 {
	INST_ACCESS_CLASS_NONE = 0,
	INST_ACCESS_CLASS_SAMPLE = 1,
	INST_ACCESS_CLASS_MEMORY = 2,
	INST_ACCESS_CLASS_ISPFEEDBACK = 3,
	INST_ACCESS_CLASS_ITERATION = 4,
	INST_ACCESS_CLASS_TEXELSTORE = 5,
} INST_ACCESS_CLASS;

INST_ACCESS_CLASS GetInstAccessClass(ZOR_STATE *psState, const INST *psInst);
ZEL_BOOL IsAsyncInst(ZOR_STATE *psState, const INST *psInst);

// Precise flags.
ZEL_BOOL IsInstPrecise(const INST *psInst);
ZEL_BOOL IsInstStrictFPMath(ZOR_STATE *psState, const INST *psInst);
ZEL_BOOL IsInstSpecialValuesPreserved(ZOR_STATE *psState, const INST *psInst);
// psState may be NULL; with a state, INST_PRECISE1 marks the compile as using it.
void SetInstPreciseFlags(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bPrecise0, ZEL_BOOL bPrecise1);
void CopyInstPreciseFlags(ZOR_STATE *psState, INST *psInst, const INST *psFromInst);

// Registers that are not in SSA form even while the program is.
ZEL_BOOL IsNonSSARegister(ZOR_STATE *psState, const INST *psScopeInst, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
ZEL_BOOL IsNonSSAArg(ZOR_STATE *psState, const INST *psScopeInst, const ARG *psArg);
ZEL_BOOL IsInstReferencingNonSSAData(ZOR_STATE *psState, const INST *psInst);

#endif // ZOR_IR_INST_QUERY_H
