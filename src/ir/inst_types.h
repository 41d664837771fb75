// Instruction types: the parameter record that each type of opcode carries in
// INST::u, and the table of operations that make, release, compare and copy
// those records. Only the instruction core calls the operations.
//
// Every record is a run of 32-bit words (a pointer takes two); passes address
// the words by these field names. Words named uWordN have no fixed meaning
// here: the passes that write them define it.
#ifndef ZOR_IR_INST_TYPES_H
#define ZOR_IR_INST_TYPES_H

#include <cstddef>

#include "api/talvern.h"
#include "ir/inst.h"
#include "ir/memdeps.h"
#include "ir/srcmod.h"

struct FUNC_TAG;

// Bytes in one register.
#define LONG_SIZE 4U

// A live-byte mask with every byte of a register live.
#define ALL_BYTES_LIVE 15U

// Cache details of a memory access. Records that compare them compare level,
// scope and persistence, never the cache mode.
#define LDST_C11ATOMIC_LEVEL_NONE 0U
#define LDST_C11ATOMIC_SCOPE_NONE 0U
#define LDST_CACHE_PERSIST_NONE 0U
#define LDST_CACHE_PERSIST_PRIORITY_1 1U
#define LDST_CACHE_PERSIST_PRIORITY_2 2U
#define LDST_CACHE_PERSIST_PRIORITY_3 3U

typedef struct MEM_CACHE_DETAILS_TAG {
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
	ZEL_UINT32 eCacheMode;
	ZEL_UINT32 ePersistence;
} MEM_CACHE_DETAILS;

// The leading level and scope of MEM_CACHE_DETAILS, for records whose next
// words are their own.
typedef struct MEM_C11_DETAILS_TAG {
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
} MEM_C11_DETAILS;

// Types 1 to 4: float, 8/16-bit integer and 32/64-bit integer arithmetic.
typedef struct MODIFIER_PARAMS_TAG {
	ZEL_UINT32 bDestMod;
	SRC_MOD asSrcMod[MAX_MODIFIER_SOURCES];
} MODIFIER_PARAMS;

// Data arguments start at source 0.
#define SMP_DATA_ARG_START 0U
// Static sampler numbers lie below this: the output record keeps the channels
// read from each one.
#define TV_MAX_SAMPLERS 32U
#define SMP_RETURNDATA_BOTH 3U
// Buffer type every new sample depends on.
#define SMP_DEFAULT_MEMDEP_BUFFER_TYPE 8U

typedef struct SMP_PARAMS_TAG {
	ZEL_UINT32 uDataSize;
	ZEL_UINT32 uWord1;
	ZEL_UINT32 uCoordCount;
	ZEL_UINT32 uGradientArgCount;
	// Static texture number; -1 while unknown.
	ZEL_UINT32 uTextureNum;
	// Dimensionality; 4 until set.
	ZEL_UINT32 eImageType;
	// 5 until set.
	ZEL_UINT32 eReturnData;
	// 3 until set.
	ZEL_UINT32 eFilterMode;
	// The projection divisor counts as one more coordinate.
	ZEL_UINT32 bProjected;
	ZEL_UINT32 uWord9;
	ZEL_UINT32 bArrayIndex;
	ZEL_UINT32 uWord11;
	ZEL_UINT32 uWord12;
	ZEL_UINT32 uChannelCount;
	ZEL_UINT32 uWord14;
	ZEL_UINT32 uWord15;
	ZEL_UINT32 uWord16;
	ZEL_UINT32 uWord17;
	INST_MEMDEPS sMemDeps;
	MEM_CACHE_DETAILS sCacheDetails;
	ZEL_UINT32 uWord26;
	ZEL_UINT32 uWord27;
	ZEL_UINT32 uWord28;
	ZEL_UINT32 uWord29;
	ZEL_UINT32 uWord30;
	ZEL_UINT32 uWord31;
} SMP_PARAMS;

// Two 16-bit coordinates share a register (set by later passes).
inline ZEL_UINT32 &SmpPackedCoords(SMP_PARAMS *p) { return p->uWord11; }
inline ZEL_UINT32 SmpPackedCoords(const SMP_PARAMS *p) { return p->uWord11; }

typedef struct LDST_PARAMS_TAG {
	INST_MEMDEPS sMemDeps;
	// Data size of the access; -1 until set.
	ZEL_UINT32 uBurstLengthInBytes;
	ZEL_UINT32 uWord5;
	ZEL_UINT32 uWord6;
	ZEL_UINT32 uWord7;
	ZEL_UINT32 uWord8;
	MEM_CACHE_DETAILS sCacheDetails;
	// Static dword offset of a spill slot; -1 otherwise.
	ZEL_UINT32 uFirstDword;
	// One debug-data set per dword of the access (uBurstLengthInBytes / 4), or NULL.
	struct SRC_DEF_SET_ENTRY_TAG **apsDwordDbgData;
	// The parameter block's policy that gave the cache details, or NULL.
	const TALVERN_MEMORY_CACHE_POLICY *psMemoryCachePolicy;
} LDST_PARAMS;

typedef struct LOADCONST_PARAMS_TAG {
	ZEL_UINT32 eFormat;
	// Stride of the dynamic offset; -1 when the index is an immediate.
	ZEL_UINT32 uRelativeStrideInBytes;
	ZEL_UINT32 uIndexStaticPart;
	ZEL_UINT32 uStaticOffset;
} LOADCONST_PARAMS;

typedef struct CALL_PARAMS_TAG {
	// Next ICALL of the same target: the target keeps its call sites in a list.
	struct INST_TAG *psNextCallSite;
	struct FUNC_TAG *psTarget;
	void *pvReserved;
} CALL_PARAMS;

// EMIT_PARAMS::eOperation.
#define EMIT_OPERATION_EMIT 1U
#define EMIT_OPERATION_CUT 2U
#define EMIT_OPERATION_EMIT_THEN_CUT 3U
// The emit that ends a geometry shader's output.
#define EMIT_OPERATION_GS_END 4U
// The one vertex of a vertex or domain shader whose outputs stay in registers.
#define EMIT_OPERATION_SINGLE_VERTEX 5U

typedef struct EMIT_PARAMS_TAG {
	ZEL_UINT32 eOperation;
	ZEL_UINT32 uStream;
} EMIT_PARAMS;

typedef struct EMITSTREAM_PARAMS_TAG {
	ZEL_UINT32 uStream;
} EMITSTREAM_PARAMS;

typedef struct UNPCK_PARAMS_TAG {
	ZEL_UINT32 uParam0;
	ZEL_UINT32 uParam1;
	ZEL_UINT32 uParam2;
	ZEL_UINT32 uWord3;
	// Source pack format; -1 until set.
	ZEL_UINT32 eSrcFormat;
} UNPCK_PARAMS;

#define MOVHW_INDEX_NONE 0U
#define MOVHW_INDEX_SRC 1U
#define MOVHW_INDEX_DST 2U
#define ISA_CONV_FMT_ECOUNT 96U
#define MOVHW_SWIZZLE_IDENTITY 0x3210U

typedef struct MOVHW_PARAMS_TAG {
	ZEL_UINT32 uBurstCount;
	ZEL_UINT32 eIndexType;
	ZEL_UINT32 uCopySizeInBytes;
	ZEL_UINT32 uIndexAlignment;
	INST_MEMDEPS sMemDeps;
	MEM_C11_DETAILS sCacheDetails;
	// ISA_CONV_FMT_ECOUNT: no conversion set.
	ZEL_UINT32 eConversion;
	// -1: no swizzle set.
	ZEL_UINT32 uSwizzle;
} MOVHW_PARAMS;

typedef struct PCKMASK_PARAMS_TAG {
	ZEL_UINT32 uDestElem;
	ZEL_UINT32 uLiveBytesInDest;
	ZEL_UINT32 uWord2;
} PCKMASK_PARAMS;

typedef struct PCKTO_PARAMS_TAG {
	ZEL_UINT32 uParam0;
	ZEL_UINT32 uChanCount;
	ZEL_UINT32 uParam2;
	ZEL_UINT32 uParam3;
} PCKTO_PARAMS;

typedef struct PACKCOUNT_PARAMS_TAG {
	ZEL_UINT32 uCount;
} PACKCOUNT_PARAMS;

typedef struct LDSTARR_PARAMS_TAG {
	ZEL_UINT32 uElemOffsetInComponents;
	ZEL_UINT32 uArrayNum;
	ZEL_UINT32 uRelativeStrideInComponents;
} LDSTARR_PARAMS;

typedef struct MUTEX_PARAMS_TAG {
	ZEL_UINT32 uMutexNum;
} MUTEX_PARAMS;

typedef struct PHI_PARAMS_TAG {
	ZEL_UINT32 uLiveBytesInDest;
	struct INST_TAG *psInst;
	// Entry in the block's sPHIInstList, ordered by ComparePhiListEntries.
	ZOR_LIST_ENTRY sListEntry;
} PHI_PARAMS;

typedef struct MOVP_PARAMS_TAG {
	ZEL_UINT32 uWord0;
} MOVP_PARAMS;

typedef struct ELEMMOV_PARAMS_TAG {
	ZEL_UINT32 uElemStartInBytes;
	ZEL_UINT32 uElemSizeInBytes;
	ZEL_UINT32 uLiveBytesInDest;
} ELEMMOV_PARAMS;

typedef struct ITERATION_PARAMS_TAG {
	ZEL_UINT32 eSampleMode;
	ZEL_UINT32 uWord1;
	// 1 for a new IFITERATIONP, else 0.
	ZEL_UINT32 eWCacheMode;
	ZEL_UINT32 uIndexStride;
	ZEL_UINT32 uRepeat;
	ZEL_UINT32 bF16Result;
	ZEL_UINT32 uWord6;
} ITERATION_PARAMS;

typedef struct INT_COMPARE_PARAMS_TAG {
	ZEL_UINT32 eTestType;
} INT_COMPARE_PARAMS;

typedef struct FLT_COMPARE_PARAMS_TAG {
	ZEL_UINT32 eTestType;
	SRC_MOD asSrcMod[MAX_FLTCOMPARE_MODIFIER_SOURCES];
} FLT_COMPARE_PARAMS;

// The two switch instructions of a pair point at each other.
typedef struct CNDSWITCH_PARAMS_TAG {
	struct INST_TAG *psOtherInst;
} CNDSWITCH_PARAMS;

typedef struct ISPFEEDBACK_PARAMS_TAG {
	ZEL_UINT32 bCoverage;
	ZEL_UINT32 bDepth;
	ZEL_UINT32 bStencil;
	ZEL_UINT32 bInvert;
} ISPFEEDBACK_PARAMS;

// IPHAS and its ILOAD_PHAS_OFFSET point at each other.
typedef struct PHAS_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	struct INST_TAG *psLoadInst;
} PHAS_PARAMS;

typedef struct ISPMISC_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	INST_MEMDEPS sMemDeps;
} ISPMISC_PARAMS;

typedef struct IDF_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	INST_MEMDEPS sMemDeps;
	MEM_CACHE_DETAILS sCacheDetails;
} IDF_PARAMS;

typedef struct MEMATOMIC_PARAMS_TAG {
	ZEL_UINT32 eOperation;
	INST_MEMDEPS sMemDeps;
	MEM_CACHE_DETAILS sCacheDetails;
	ZEL_UINT32 uWord10;
	ZEL_UINT32 uWord11;
	const TALVERN_MEMORY_CACHE_POLICY *psMemoryCachePolicy;
} MEMATOMIC_PARAMS;

typedef struct EPJUMP_PARAMS_TAG {
	ZEL_UINT32 bStatic;
} EPJUMP_PARAMS;

typedef struct MARK_PARAMS_TAG {
	ZEL_UINT32 uWord0;
} MARK_PARAMS;

#define SHADERGROUP_DEFAULT_OP 5U

typedef struct SHADERGROUP_PARAMS_TAG {
	ZEL_UINT32 eGroupOp;
} SHADERGROUP_PARAMS;

// Complex maths: the modifier of source 0 first (source 1 is unused).
typedef struct AF32_PARAMS_TAG {
	SRC_MOD sSrcMod;
	ZEL_UINT32 eSrcFormat;
	ZEL_UINT32 uWord6;
	ZEL_UINT32 uWord7;
	ZEL_UINT32 uLiveBytesInDest;
} AF32_PARAMS;

typedef struct SINCOS_PARAMS_TAG {
	// The form; it selects the latency.
	ZEL_UINT32 uForm;
	AF32_PARAMS sAF32;
} SINCOS_PARAMS;

typedef struct CND_PARAMS_TAG {
	ZEL_UINT32 bNoEMCSource;
	ZEL_UINT32 bSrcLimitSet;
	ZEL_UINT32 uSrcLimit;
} CND_PARAMS;

#define ISA_MOV_IDX_OP_NONE 0U
#define ISA_MOV_IDX_OP_ADD 1U
#define ISA_MOV_TST_OP_ECOUNT 12U

typedef struct IDXRW_PARAMS_TAG {
	ZEL_UINT32 uCopySizeInBytes;
	ZEL_UINT32 uIndexAlignment;
	INST_MEMDEPS sMemDeps;
	ZEL_UINT32 eIdxOperation;
	ZEL_UINT32 eTestOperation;
	MEM_C11_DETAILS sCacheDetails;
	// Moves three registers; uCopySizeInBytes is then LONG_SIZE.
	ZEL_UINT32 bThreeRegisterForm;
	// Destination 1 (the advanced index) goes into source 1's register.
	ZEL_UINT32 bSrc1InPlace;
} IDXRW_PARAMS;

typedef struct LOCALMEM_PARAMS_TAG {
	INST_MEMDEPS sMemDeps;
} LOCALMEM_PARAMS;

typedef struct LMATOM_PARAMS_TAG {
	ZEL_UINT32 eOperation;
	ZEL_UINT32 bReinitBarrier;
	INST_MEMDEPS sMemDeps;
} LMATOM_PARAMS;

typedef struct LOADPHASOFFSET_PARAMS_TAG {
	struct INST_TAG *psPHASInst;
} LOADPHASOFFSET_PARAMS;

typedef struct GROUP14_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uSamplerIndex;
	ZEL_UINT32 bCountSampler;
	ZEL_UINT32 uWord4;
	ZEL_UINT32 uWord5;
} GROUP14_PARAMS;

typedef struct MEMBARRIER_PARAMS_TAG {
	INST_MEMDEPS sMemDeps;
	MEM_CACHE_DETAILS sCacheDetails;
	ZEL_UINT32 uWord8;
} MEMBARRIER_PARAMS;

// Integer pipeline instruction.
#define INTHW_SOURCE_COUNT 5U
#define INTHW_ALU_SOURCE_COUNT 4U
#define INTHW_OPCODE_NONE 0U
#define INTHW_OPCODE_MOV 1U
#define INTHW_OPCODE_MUL 2U
#define INTHW_OPCODE_ADD 3U
#define INTHW_OPCODE_MAD 4U
#define INTHW_TEST_NONE 12U

typedef struct INTHW_SRC_TAG {
	// Index of the integer format table.
	ZEL_UINT32 eFormat;
	ZEL_UINT32 bNegate;
	ZEL_UINT32 bAbsolute;
	ZEL_UINT32 uComponent;
} INTHW_SRC;

typedef struct INTHW_PARAMS_TAG {
	// Slots 0-3 the ALU sources, 4 the predicate slot.
	INTHW_SRC asSrcMod[INTHW_SOURCE_COUNT];
	ZEL_UINT32 eOp;
	ZEL_UINT32 bDestMod;
	// Source slots routed unchanged to the output stage; -1 none.
	ZEL_UINT32 uBypass0;
	ZEL_UINT32 uBypass1;
	ZEL_UINT32 uResultElementMask;
	ZEL_UINT32 eResultFormat;
	ZEL_UINT32 eMOVC;
	ZEL_UINT32 eTestOp;
	ZEL_UINT32 ePredCombine;
	// Slot of the test's right-hand source; -1 compares with zero.
	ZEL_UINT32 uTestRHS;
	ZEL_UINT32 uAuxField;
	// The 64-bit result keeps the destinations even when they are dead.
	ZEL_UINT32 b64BitDest;
} INTHW_PARAMS;

// Fused float operation.
#define FOP_ALU_SOURCE_COUNT 3U
#define FOP_DEST_COUNT 3U
#define FLOAT_FMT_F16 1U
#define FLOAT_FMT_F32 2U

typedef struct FOP_SRC_TAG {
	ZEL_UINT32 eFormat;
	SRC_MOD sMod;
	ZEL_UINT32 uComponent;
} FOP_SRC;

typedef struct FOP_PARAMS_TAG {
	ZEL_UINT32 bSaturate;
	ZEL_UINT32 eDestFormat;
	ZEL_UINT32 uDestComponent;
	ZEL_UINT32 uSecondDestSrc;
	FOP_SRC asSrc[FOP_ALU_SOURCE_COUNT];
	ZEL_UINT32 eOp;
	ZEL_UINT32 eTestOp0;
	ZEL_UINT32 eTestOp1;
	ZEL_UINT32 eMovc;
	// Not compared: liveness does not make two operations different.
	ZEL_UINT32 auLiveBytesInDest[FOP_DEST_COUNT];
} FOP_PARAMS;

// Pixel blend: sixteen words (see the blend folding for their use).
#define PSBBLEND_WORD_COUNT 16U

typedef struct PSBBLEND_PARAMS_TAG {
	ZEL_UINT32 auWords[PSBBLEND_WORD_COUNT];
} PSBBLEND_PARAMS;

typedef struct POUTWRITE_PARAMS_TAG {
	ZEL_UINT32 bLast;
} POUTWRITE_PARAMS;

#define BRANCH_DEFAULT_BCC 7U

typedef struct BRANCH_PARAMS_TAG {
	ZEL_UINT32 eBCC;
	ZEL_UINT32 uWord1;
} BRANCH_PARAMS;

// Grouped bitwise instruction.
#define LUT_INPUT_COUNT 4U
#define ISA_BIT_MSK_MLB_OP_BYP 1U
#define ISA_BIT_MSK_MLB_OP_ECOUNT 2U
#define ISA_BIT_SH_OP_BYP 3U
#define ISA_BIT_SH_OP_ECOUNT 4U

// A stage operand: source slot (-1 none) and the byte holding its value.
typedef struct GROUPBITWISE_BYTE_OPERAND_TAG {
	ZEL_UINT32 uSrc;
	ZEL_UINT32 uByteSelect;
} GROUPBITWISE_BYTE_OPERAND;

// The shift stage's value operand: source slot and a one-bit select.
typedef struct GROUPBITWISE_HALF_OPERAND_TAG {
	ZEL_UINT32 uSrc;
	ZEL_UINT32 bHigh;
} GROUPBITWISE_HALF_OPERAND;

typedef struct GROUPBITWISE_PARAMS_TAG {
	GROUPBITWISE_BYTE_OPERAND sMSK_MLB_A;
	GROUPBITWISE_BYTE_OPERAND sMSK_MLB_B;
	ZEL_UINT32 eMSK_MLB_OP;
	GROUPBITWISE_BYTE_OPERAND sSH_C;
	GROUPBITWISE_HALF_OPERAND sSH_E;
	ZEL_UINT32 eSH_OP;
	ZEL_UINT32 uLUT_F;
	ZEL_UINT32 uAuxWord;
	ZEL_UINT32 uLUT;
	// Not compared.
	ZEL_UINT32 abLUTInputUsed[LUT_INPUT_COUNT];
	ZEL_UINT32 uAuxStageSel;
	ZEL_UINT32 eAuxStageOp;
	ZEL_UINT32 eFinalShift;
	ZEL_UINT32 bTestEnable;
	ZEL_UINT32 bTestNotEqual;
	ZEL_UINT32 ePredCombine;
} GROUPBITWISE_PARAMS;

typedef struct PREDCOMBINE_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	ZEL_UINT32 uWord2;
} PREDCOMBINE_PARAMS;

typedef struct CTRLMARK_PARAMS_TAG {
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	ZEL_UINT32 uWord2;
	ZEL_UINT32 uWord3;
} CTRLMARK_PARAMS;

typedef struct DOT8_PARAMS_TAG {
	ZEL_UINT32 uWord0;
} DOT8_PARAMS;

typedef struct MOV_PARAMS_TAG {
	ZEL_UINT32 uLiveBytesInDest;
} MOV_PARAMS;

typedef struct DOT_INTRIN_PARAMS_TAG {
	// Number of components; -1 until set.
	ZEL_UINT32 uCount;
	INST_MEMDEPS sMemDeps;
	MEM_C11_DETAILS sCacheDetails;
} DOT_INTRIN_PARAMS;

// Record sizes in 32-bit words where they are fixed.
#define ZOR_RECORD_WORDS(T) (sizeof(T) / sizeof(ZEL_UINT32))
static_assert(sizeof(void *) == 8, "records count a pointer as two words");
static_assert(sizeof(SRC_MOD) == 5 * 4, "a source modifier is five words");
static_assert(sizeof(INST_MEMDEPS) == 4 * 4, "a dependency list is four words");
static_assert(ZOR_RECORD_WORDS(MODIFIER_PARAMS) == 21, "modifier record");
static_assert(ZOR_RECORD_WORDS(SMP_PARAMS) == 32, "sample record");
static_assert(offsetof(SMP_PARAMS, sMemDeps) == 18 * 4 && offsetof(SMP_PARAMS, sCacheDetails) == 22 * 4,
              "sample record layout");
static_assert(ZOR_RECORD_WORDS(LDST_PARAMS) == 18, "load/store record");
static_assert(offsetof(LDST_PARAMS, sCacheDetails) == 9 * 4 && offsetof(LDST_PARAMS, apsDwordDbgData) == 14 * 4 &&
                  offsetof(LDST_PARAMS, psMemoryCachePolicy) == 16 * 4,
              "load/store record layout");
static_assert(ZOR_RECORD_WORDS(LOADCONST_PARAMS) == 4, "constant load record");
static_assert(ZOR_RECORD_WORDS(UNPCK_PARAMS) == 5, "unpack record");
static_assert(ZOR_RECORD_WORDS(MOVHW_PARAMS) == 12 && offsetof(MOVHW_PARAMS, sMemDeps) == 4 * 4 &&
                  offsetof(MOVHW_PARAMS, eConversion) == 10 * 4,
              "hardware move record");
static_assert(ZOR_RECORD_WORDS(PCKMASK_PARAMS) == 3, "masked pack record");
static_assert(ZOR_RECORD_WORDS(PCKTO_PARAMS) == 4, "pack record");
static_assert(ZOR_RECORD_WORDS(LDSTARR_PARAMS) == 3, "array access record");
static_assert(ZOR_RECORD_WORDS(ELEMMOV_PARAMS) == 3, "element move record");
static_assert(ZOR_RECORD_WORDS(ITERATION_PARAMS) == 7, "iteration record");
static_assert(ZOR_RECORD_WORDS(FLT_COMPARE_PARAMS) == 11, "float compare record");
static_assert(ZOR_RECORD_WORDS(ISPFEEDBACK_PARAMS) == 4, "feedback record");
static_assert(ZOR_RECORD_WORDS(PHAS_PARAMS) == 4, "phase record");
static_assert(ZOR_RECORD_WORDS(ISPMISC_PARAMS) == 6, "ISP record");
static_assert(ZOR_RECORD_WORDS(IDF_PARAMS) == 10 && offsetof(IDF_PARAMS, sCacheDetails) == 6 * 4,
              "data fence record");
static_assert(ZOR_RECORD_WORDS(MEMATOMIC_PARAMS) == 14 && offsetof(MEMATOMIC_PARAMS, sMemDeps) == 2 * 4 &&
                  offsetof(MEMATOMIC_PARAMS, uWord10) == 10 * 4,
              "memory atomic record");
static_assert(ZOR_RECORD_WORDS(AF32_PARAMS) == 9, "complex maths record");
static_assert(ZOR_RECORD_WORDS(SINCOS_PARAMS) == 10, "sine/cosine record");
static_assert(ZOR_RECORD_WORDS(CND_PARAMS) == 3, "execution-mask record");
static_assert(ZOR_RECORD_WORDS(IDXRW_PARAMS) == 12 && offsetof(IDXRW_PARAMS, eIdxOperation) == 6 * 4,
              "indexed access record");
static_assert(ZOR_RECORD_WORDS(LMATOM_PARAMS) == 6, "local atomic record");
static_assert(ZOR_RECORD_WORDS(GROUP14_PARAMS) == 6, "texture address record");
static_assert(offsetof(MEMBARRIER_PARAMS, uWord8) == 8 * 4, "barrier record layout");
static_assert(ZOR_RECORD_WORDS(INTHW_PARAMS) == 32 && offsetof(INTHW_PARAMS, eOp) == 20 * 4,
              "integer pipeline record");
static_assert(ZOR_RECORD_WORDS(FOP_PARAMS) == 32 && offsetof(FOP_PARAMS, eOp) == 25 * 4 &&
                  offsetof(FOP_PARAMS, auLiveBytesInDest) == 29 * 4,
              "fused float record");
static_assert(ZOR_RECORD_WORDS(PSBBLEND_PARAMS) == 16, "pixel blend record");
static_assert(ZOR_RECORD_WORDS(GROUPBITWISE_PARAMS) == 23 && offsetof(GROUPBITWISE_PARAMS, uAuxStageSel) == 17 * 4,
              "grouped bitwise record");
static_assert(ZOR_RECORD_WORDS(PREDCOMBINE_PARAMS) == 3, "predicate combine record");
static_assert(ZOR_RECORD_WORDS(CTRLMARK_PARAMS) == 4, "control mark record");
static_assert(ZOR_RECORD_WORDS(DOT_INTRIN_PARAMS) == 8 && offsetof(DOT_INTRIN_PARAMS, sCacheDetails) == 6 * 4,
              "dot product record");

// The four operations of one instruction type, in table order.
typedef void (*PFN_INIT_INST)(ZOR_STATE *psState, struct INST_TAG *psInst);
typedef void (*PFN_CLEAR_INST)(ZOR_STATE *psState, struct INST_TAG *psInst);
typedef ZEL_INT32 (*PFN_COMPARE_INST)(ZOR_STATE *psState, const struct INST_TAG *psInst1,
                                      const struct INST_TAG *psInst2);
typedef void (*PFN_COPY_INST)(ZOR_STATE *psState, struct INST_TAG *psDestInst, const struct INST_TAG *psSrcInst);

typedef struct INST_TYPE_DESC_TAG {
	// Gives the instruction a record with the type's initial values.
	PFN_INIT_INST pfInitInst;
	// Releases the record, what it owns and the links it holds; empties u.
	PFN_CLEAR_INST pfClearInst;
	// -1, 0 or 1.
	PFN_COMPARE_INST pfCompareInst;
	// Into the destination's existing record; owned memory is duplicated.
	PFN_COPY_INST pfCopyInst;
} INST_TYPE_DESC;

extern const INST_TYPE_DESC g_asInstType[ZOR_INST_TYPE_COUNT];

// Load/store records compared on everything but the burst length, so that
// accesses differing only in length are found.
ZEL_INT32 CompareLdStParamsNoBurst(const struct INST_TAG *psInst1, const struct INST_TAG *psInst2);

// Order of a block's PHI list: ascending uGlobalId (for SortedListInsert).
ZEL_INT32 ComparePhiListEntries(const ZOR_LIST_ENTRY *psEntryA, const ZOR_LIST_ENTRY *psEntryB);
// Puts a PHI's entry into its block's list in that order, after the PHIs
// that do not order after it. Iterators are not repaired.
void InsertPhiListEntry(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry);

// The instruction of a PHI list entry.
inline struct INST_TAG *PhiListEntryInst(const ZOR_LIST_ENTRY *psEntry)
{
	const PHI_PARAMS *psPhi = ZOR_CONTAINING_RECORD(const_cast<ZOR_LIST_ENTRY *>(psEntry), PHI_PARAMS, sListEntry);
	return psPhi == nullptr ? nullptr : psPhi->psInst;
}

#endif // ZOR_IR_INST_TYPES_H
