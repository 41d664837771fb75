/*
 * Talvern shader compiler back end: the public C interface.
 *
 * Everything a driver needs to call the compiler: result codes, the context,
 * the compile-parameter block and the exported entry points. Plain C99, so
 * that C and C++ callers alike can include it.
 */
#ifndef TALVERN_H
#define TALVERN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ZEL_UINT8;
typedef int8_t ZEL_INT8;
typedef uint16_t ZEL_UINT16;
typedef int16_t ZEL_INT16;
typedef uint32_t ZEL_UINT32;
typedef int32_t ZEL_INT32;
typedef uint64_t ZEL_UINT64;
typedef int64_t ZEL_INT64;
typedef float ZEL_FLOAT;
typedef ZEL_UINT32 ZEL_BOOL;

#define ZEL_TRUE 1U
#define ZEL_FALSE 0U

#if defined(ZOR_BUILDING_LIBRARY)
#define TALVERN_EXPORT __attribute__((visibility("default")))
#else
#define TALVERN_EXPORT
#endif

/* Result codes of the exported functions. 12 is not used. */
#define TV_OK 0U
#define TV_ERR_INVALID_OPCODE 1U
#define TV_ERR_INVALID_DST_REG 2U
#define TV_ERR_INVALID_SRC_REG 3U
#define TV_ERR_INVALID_DST_MOD 4U
#define TV_ERR_INVALID_SRC_MOD 5U
#define TV_ERR_TOO_MANY_INSTS 6U
#define TV_ERR_GENERIC 7U
#define TV_ERR_INTERNAL 8U
#define TV_ERR_NO_MEMORY 9U
#define TV_ERR_INVALID_PROG_STRUCT 10U
#define TV_ERR_INVALID_PROG 11U
#define TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED 13U

/* Shader types (eShaderType); 6 is a coefficient-array shader without a name. */
#define ZOR_SHADERTYPE_PIXEL 0U
#define ZOR_SHADERTYPE_VERTEX 1U
#define ZOR_SHADERTYPE_GEOMETRY 2U
#define ZOR_SHADERTYPE_COMPUTE 3U
#define ZOR_SHADERTYPE_HULL 4U
#define ZOR_SHADERTYPE_DOMAIN 5U
#define ZOR_SHADERTYPE_CTXSWITCH 7U

/*
 * Compile flags: word 0 (TV_), word 1 (TV2_) and word 2 (TV3_) of the
 * parameter block. Application hints can force each named flag on or off.
 */
#define TV_GLSL 0x4U
#define TV_OPENCL 0x200000U
#define TV_VULKAN 0x2000U
#define TV_NOCONSTREMAP 0x2U
#define TV_ENABLE_SOURCE_LINE_COSTS 0x10U
#define TV_MULTICORE_ATOMICS 0x20U
#define TV_DISCARD_IS_PROGRAM_EXIT 0x40U
#define TV_NOENDFLAG 0x20000U
#define TV_EXTRACTCONSTANTCALCS 0x100U
#define TV_SMPIMMCOORDOFFSETS 0x1000U
#define TV_ONEKERNELPERTASK 0x10000U
#define TV_RENAMEVERTEXOUT 0x100000U
#define TV_MSAA_RT 0x400000U
#define TV_REDIRECTVSOUTPUTS 0x200U
#define TV_ITERATION_SAMPLE_MASK 0x800000U
#define TV_ENABLE_EARLY_DISCARD_CHECK 0x1000000U
#define TV_ENABLE_DISCARD_OPT_DWD 0x2000000U
#define TV_ITERATION_TIR 0x8000000U
#define TV_IMAGES_ARE_READ_WRITE 0x20000000U
#define TV_FPMATH_SPECIAL_VALUES 0x40000000U
#define TV_NO_EMC_OVERFLOW 0x80000000U
#define TV2_TEST_SPILLING_DEBUG_ONLY 0x1U
#define TV2_UNPACKED_VSOUTPUTS 0x2U
#define TV2_SYNCMEMOPS 0x4U
#define TV2_STOP_PRECISE_PROPAGATION 0x10U
#define TV2_NEVERSPILL 0x20U
#define TV2_NO_FP_CONTRACT 0x40U
#define TV2_NO_INTERNALREGS_ALLOC 0x100U
#define TV2_NO_BANKCLASH_HANDLING 0x200U
#define TV2_STRICT_FPMATH 0x80U
#define TV2_FIRST_PHASE 0x400U
#define TV2_NO_LATENCY_REORDER 0x800U
#define TV2_NO_PRESSURE_REORDER 0x1000U
#define TV2_ENABLE_SAMPLE_RATE_SPLIT 0x2000U
#define TV2_NEGATE_BEFORE_SIGNEXT 0x4000U
#define TV2_TEST_SPILLING 0x8000U
#define TV2_ENABLE_DEBUG_TABLES 0x10000U
#define TV2_SAMPLE_RATE_LINK_IN 0x40000U
#define TV2_PACK_VERTEX_INPUTS 0x80000U
#define TV2_PROCESS_VI_USE_AND_PACK 0x100000U
#define TV2_ERRORCHECK_UNINITIALISED_TEMPS 0x200000U
#define TV2_ERRORCHECK_UNWRITTEN_OUTPUTS 0x400000U
#define TV2_DISABLE_DISCARD_DCE 0x800000U
#define TV2_NO_INLINING 0x1000000U
#define TV2_NO_FAST_CLEARS 0x4000000U
#define TV2_DISCARD_INHIBIT_FEEDBACK 0x8000000U
#define TV2_RANGE_CHECK_SSBOS 0x10000000U
#define TV2_NEVER_SPILL_CONSTANT_BUFFERS 0x20000000U
#define TV2_INITIALIZE_GRADIENTS 0x40000000U
#define TV2_DISABLE_F16_ALU 0x80000000U
#define TV3_TEST_INLINE_ON_PASS3_ONLY 0x1U
#define TV3_DISABLE_FOP_VECTORISATION 0x2U
/* Word 0 bits without a hint name. */
#define TV_KERNEL_COMPILE 0x1U
#define TV_USE_CONSTBUFFER_DESCS 0x8U
#define TV_CONSTBUFFER_RANGE_CHECK 0x400U
#define TV_OPTIMISATION_LEVEL_VALID 0x4000U
/* Word 1 bits without a hint name: the render-target setup gives the pixel
 * outputs' layout, and the load and store layouts at 3152 and 3160 do. */
#define TV2_MRT 0x8U
#define TV2_MRT_LOADSTORE 0x2000000U

#define ZOR_MSAA_MODE_PIXEL 1U

#define TV_CONSTBUFFERID_COUNT 40U
#define TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS 24U
#define RENDER_TARGET_OVERLAP_CHECKS_USER_MASK 2U

/* Caller callbacks. Sizes are 32-bit; the print callback is printf-like. */
typedef void *(*PFN_TALVERN_ALLOC)(void *pvAllocHandle, ZEL_UINT32 uSize);
typedef void (*PFN_TALVERN_FREE)(void *pvAllocHandle, void *pvBlock);
typedef void (*PFN_TALVERN_PRINT)(void *pvPrintHandle, const char *pszFormat, ...);

/*
 * The caller's long-lived context: its callbacks and the flag overrides and
 * tuning values read from the application hints when it was created.
 */
typedef struct TALVERN_CONTEXT_TAG {
	void *pvAllocHandle;
	PFN_TALVERN_ALLOC pfnAlloc;
	PFN_TALVERN_FREE pfnFree;
	void *pvPrintHandle;
	PFN_TALVERN_PRINT pfnPrint;
	void *pvCallerData0;
	void *pvCallerData1;
	void *pvCallerData2;
	ZEL_UINT32 auForceOnFlags[3];
	ZEL_UINT32 auForceOffFlags[3];
	ZEL_UINT32 uMaxALUInstsToFlatten;
	ZEL_UINT32 bInitializeGradients;
	ZEL_UINT32 bDisableF16ALU;
	ZEL_UINT32 bDisableFOPVectorisation;
} TALVERN_CONTEXT;

/* One row of the indexable temporary array table. */
typedef struct TALVERN_INDEXABLE_TEMP_SIZE_TAG {
	ZEL_UINT32 uTag;
	ZEL_UINT32 uSize;
} TALVERN_INDEXABLE_TEMP_SIZE;

/* One local-memory region of a compute shader. */
typedef struct TALVERN_LOCAL_MEMORY_TAG {
	ZEL_UINT32 uTag;
	ZEL_UINT32 uSizeInDwords;
	ZEL_UINT32 uFixedStart;
	ZEL_UINT32 bForceToMemory;
	ZEL_UINT32 bClear;
} TALVERN_LOCAL_MEMORY;

/*
 * Where a memory buffer's base address and size are read from
 * (psMemoryBufferDescs of the parameter block): entry n for buffer tag n;
 * a buffer without an entry, or whose uBuffer is 0xFFFFFFFF, reads its base
 * from driver constant buffer 25 (dwords 2n, 2n + 1) and its size from
 * buffer 30 (dword n).
 */
typedef struct TALVERN_MEMORY_BUFFER_REMAP_ENTRY_TAG {
	ZEL_UINT32 uBuffer;
	ZEL_UINT32 uAddrOffset;
	ZEL_UINT32 uSizeOffset;
} TALVERN_MEMORY_BUFFER_REMAP_ENTRY;

typedef struct TALVERN_MEMORY_BUFFER_REMAP_TAG {
	TALVERN_MEMORY_BUFFER_REMAP_ENTRY *asEntries;
	ZEL_UINT32 uCount;
} TALVERN_MEMORY_BUFFER_REMAP;

/*
 * Tessellation description (psTessellationDesc of the parameter block), read
 * by hull and domain shaders. Factor locations are patch-constant dwords.
 */
#define TALVERN_TESS_DOMAIN_ISOLINE 0U
#define TALVERN_TESS_DOMAIN_TRIANGLE 1U
#define TALVERN_TESS_DOMAIN_QUAD 2U
/* Output control points a hull shader may write. */
#define TALVERN_MAX_CONTROL_POINTS 32U
typedef struct TALVERN_TESSELLATION_DESC_TAG {
	ZEL_UINT32 eDomain;
	ZEL_UINT32 auOuterFactorDword[4];
	ZEL_UINT32 auInnerFactorDword[2];
	/* Output control points of a hull shader (1 to TALVERN_MAX_CONTROL_POINTS). */
	ZEL_UINT32 uControlPointCount;
	/* Control points a patch is addressed by; 0xFFFFFFFF: read at run time. */
	ZEL_UINT32 uAddressingControlPointCount;
	/* Dwords per control point, and the dword offset of the data. */
	ZEL_UINT32 uControlPointStride;
	ZEL_UINT32 uBaseOffset;
} TALVERN_TESSELLATION_DESC;

/* A dword range {start, end} of a constant buffer. */
typedef struct TALVERN_CONST_RANGE_TAG {
	ZEL_UINT32 uStart;
	ZEL_UINT32 uEnd;
} TALVERN_CONST_RANGE;

/* Description of one constant buffer: 56 bytes. */
typedef struct TALVERN_CONST_BUFFER_DESC_TAG {
	ZEL_UINT32 uNumRanges;
	ZEL_UINT32 uReserved4;
	TALVERN_CONST_RANGE *asRanges;
	/* Taken over by the compiler's constant buffer together with the ranges:
	 * NULL, or one ZEL_UINT32 per range, non-zero when that range is to be
	 * kept in registers whole or not at all. */
	void *pvRangeData;
	/* Layout words read by the constant-buffer promotion (TV_CONSTBUFFERDESC_*). */
	ZEL_UINT32 auBufferWords[8];
} TALVERN_CONST_BUFFER_DESC;

/* Words of TALVERN_CONST_BUFFER_DESC.auBufferWords; without TV_USE_CONSTBUFFER_DESCS
 * every buffer reads as kind 0, size unknown, no explicit base range, remappable. */
/* Loads may become single in-register constants only when the kind is 0. */
#define TV_CONSTBUFFERDESC_KIND 0U
/* The size in dwords, 0xFFFFFFFF when unknown. */
#define TV_CONSTBUFFERDESC_SIZE_IN_DWORDS 1U
/* Non-zero: the buffer's base address (two dwords) and size are themselves
 * dwords of buffer 31 + the base-range buffer word (0 to 7), at the dword
 * offsets of the next two words (0xFFFFFFFF when absent). */
#define TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE 2U
#define TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER 3U
#define TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET 4U
#define TV_CONSTBUFFERDESC_SIZE_OFFSET 5U
/* Non-zero: the driver keeps the buffer whole rather than a compacted copy. */
#define TV_CONSTBUFFERDESC_DO_NOT_REMAP 6U

/* Memory-cache policy applied to loads, stores and atomics under OPENCL. */
typedef struct TALVERN_MEMORY_CACHE_POLICY_TAG {
	ZEL_UINT32 uPolicyMode;
	ZEL_UINT32 uPolicySubMode;
	ZEL_UINT32 uBaseCacheMode;
	ZEL_UINT32 bApplyToLoads;
	ZEL_UINT32 bApplyToStores;
	ZEL_UINT32 bApplyToAtomics;
} TALVERN_MEMORY_CACHE_POLICY;

/* A render-target surface as QXRTalvernCreateMRTDesc describes it: 32 bytes. */
typedef struct TALVERN_MRT_DESC_TAG {
	ZEL_UINT32 ui32IntermediateSizeInBytes;
	ZEL_UINT32 ui32SizeClass;
	ZEL_UINT32 auChannelMask[4];
	ZEL_UINT32 ui32Priority;
	ZEL_UINT32 ui32StoreCount;
} TALVERN_MRT_DESC;

/* Where a surface lives (eRenderTargetDest). */
#define TV_RT_NOT_PLACED 0U
#define TV_RT_OUTPUT_REGISTERS 1U
#define TV_RT_MEMORY 2U

/* One placed surface: 48 bytes. */
typedef struct TALVERN_MRT_RESOURCE_TAG {
	TALVERN_MRT_DESC sMRTDesc;
	ZEL_UINT32 eRenderTargetDest;
	ZEL_UINT32 ui32IntermediateSizeInBytes;
	union {
		struct {
			ZEL_UINT32 ui32RegisterIndex;
			ZEL_UINT32 ui32StartByteOffset;
		} sOutputRegisters;
		struct {
			ZEL_UINT32 ui32ChunkIndex;
			ZEL_UINT32 ui32RegisterOffset;
		} sTileBuffer;
	} u;
} TALVERN_MRT_RESOURCE;

#define TALVERN_MAX_OUT_SURFACES 16U

/* How a pixel shader's surfaces are packed into output registers and tile-buffer chunks. */
typedef struct TALVERN_RT_SETUP_TAG {
	ZEL_UINT32 ui32NumRenderTargets;
	ZEL_UINT32 ui32NumOutputRegisters;
	ZEL_UINT32 ui32NumTileBufferChunks;
	ZEL_UINT32 ui32TileBufferSize;
	TALVERN_MRT_RESOURCE *psResources;
	ZEL_UINT32 bUserFlagClear;
	ZEL_UINT32 ui32Checksum;
} TALVERN_RT_SETUP;

/* Tile-buffer chunks whose base an end-of-tile program can be given. */
#define TALVERN_EOT_MAX_CHUNKS 16U

/* Where the end-of-tile program stores one surface: 32 bytes. */
typedef struct TALVERN_EOT_DEST_TAG {
	ZEL_UINT32 auAddress[3];
	ZEL_UINT32 bAddValue;
	ZEL_UINT32 auReserved[2]; /* not read */
	ZEL_UINT32 uValue;
	ZEL_UINT32 bFlag;
} TALVERN_EOT_DEST;

/* The destinations of an end-of-tile program: 648 bytes. */
typedef struct TALVERN_EOT_DESTS_TAG {
	/* Above 1 a tile-buffer chunk holds ui32NumOutputRegisters x 2048 bytes, else x 1024. */
	ZEL_UINT32 uMode;
	/* Non-zero: the address words are immediates; 0: each is loaded into a temporary. */
	ZEL_UINT32 bAddressImmediate;
	TALVERN_EOT_DEST asDests[TALVERN_MAX_OUT_SURFACES];
	ZEL_UINT64 aui64ChunkBase[TALVERN_EOT_MAX_CHUNKS];
} TALVERN_EOT_DESTS;

/* An end-of-tile program; puCode comes from the context's allocator. */
typedef struct TALVERN_EOT_PROGRAM_TAG {
	ZEL_UINT32 uCodeSizeInBytes;
	ZEL_UINT32 uNumInsts;
	ZEL_UINT32 *puCode;
	/* 1 when the program transfers a tile-buffer chunk, else 0. */
	ZEL_UINT32 uNumTransferSlots;
} TALVERN_EOT_PROGRAM;

/*
 * Constant values known when the program is compiled: one channel per
 * component of each constant register (channel = 4 x register + component);
 * a set bit of puKnown says the channel's value in puValues is known.
 */
typedef struct TALVERN_STATIC_CONSTS_TAG {
	ZEL_UINT32 uChannelCount;
	const ZEL_UINT32 *puKnown;
	const ZEL_UINT32 *puValues;
} TALVERN_STATIC_CONSTS;


/*
 * One range of shader outputs (psShaderOutputRanges of the parameter block):
 * outputs uStart to uEnd - 1, which an indexed output access may touch as a
 * whole. In a pixel shader the ranges give the link registers instead.
 */
typedef struct TALVERN_SHADER_OUTPUT_RANGE_TAG {
	ZEL_UINT32 uStart;
	ZEL_UINT32 uEnd;
} TALVERN_SHADER_OUTPUT_RANGE;

/*
 * The compile-parameter block: 3232 bytes with fixed offsets on a 64-bit
 * little-endian host (the "TVIR" form stores it byte for byte). Reserved
 * words are not read by the compiler.
 */
typedef struct TALVERN_COMPILE_PARAMS_TAG {
	ZEL_UINT32 uCompilerFlags;                          /*    0 */
	ZEL_UINT32 uCompilerFlags2;                         /*    4 */
	ZEL_UINT32 uCompilerFlags3;                         /*    8 */
	ZEL_UINT32 eShaderType;                             /*   12 */
	ZEL_UINT32 eMSAAMode;                               /*   16 */
	ZEL_UINT32 uSampleCount;                            /*   20 */
	ZEL_UINT32 uInRegisterConstantOffset;               /*   24 */
	ZEL_UINT32 uInRegisterConstantLimit;                /*   28 */
	ZEL_UINT32 uIndexableTempArrayCount;                /*   32 */
	ZEL_UINT32 uReserved36;                             /*   36 */
	TALVERN_INDEXABLE_TEMP_SIZE *psIndexableTempArraySizes; /* 40 */
	ZEL_UINT32 uLocalMemoryCount;                       /*   48 */
	ZEL_UINT32 uReserved52;                             /*   52 */
	TALVERN_LOCAL_MEMORY *psLocalMemory;                /*   56 */
	ZEL_UINT32 uTempRegisterLimit;                      /*   64 */
	ZEL_UINT32 aeRenderTargetOLCHK[16];                 /*   68 */
	ZEL_UINT32 uReserved132;                            /*  132 */
	ZEL_UINT32 uNumShaderOutputRanges;                  /*  136 */
	ZEL_UINT32 uReserved140;                            /*  140 */
	void *psShaderOutputRanges;                         /*  144 */
	ZEL_UINT32 uNumVertexInputs;                        /*  152 */
	ZEL_UINT32 uReserved156;                            /*  156 */
	void *psVertexInputs;                               /*  160 */
	ZEL_UINT32 auAccessedOutputMask[8];                 /*  168 */
	ZEL_UINT32 auInputPacking[4];                       /*  200 */
	ZEL_UINT32 auOutputRegisterTable[128];              /*  216 */
	ZEL_UINT32 auOverlapTestMask[8];                    /*  728 */
	ZEL_UINT32 uOptimisationLevel;                      /*  760 */
	ZEL_UINT32 uSchedulingLimit;                        /*  764 */
	ZEL_UINT32 uMaxALUInstsToFlatten;                   /*  768 */
	ZEL_UINT32 eInliningStrategy;                       /*  772 */
	ZEL_UINT32 uReserved776;                            /*  776 */
	ZEL_UINT32 auVertexWords[4];                        /*  780 */
	ZEL_UINT32 auReserved796[24];                       /*  796 */
	ZEL_UINT32 uEmitStreamWord;                         /*  892 */
	ZEL_UINT32 auReserved896[2];                        /*  896 */
	/* Entry 39 covers offset 3136, a word the front end reads. */
	TALVERN_CONST_BUFFER_DESC asConstBuffDesc[40];      /*  904 */
	struct TALVERN_RT_SETUP_TAG *psMRTSetup;            /* 3144 */
	struct TALVERN_RT_SETUP_TAG *psMRTSetupAlt0;        /* 3152 */
	struct TALVERN_RT_SETUP_TAG *psMRTSetupAlt1;        /* 3160 */
	void *psDebugEntries;                               /* 3168 */
	void *psTessellationDesc;                           /* 3176 */
	ZEL_UINT32 uNumConstBufferArrayRanges;              /* 3184 */
	ZEL_UINT32 uReserved3188;                           /* 3188 */
	TALVERN_CONST_RANGE *asConstBufferArrayRanges;      /* 3192 */
	void *psMemoryBufferDescs;                          /* 3200 */
	ZEL_UINT32 auReserved3208[4];                       /* 3208 */
	TALVERN_MEMORY_CACHE_POLICY *psMemoryCachePolicy;   /* 3224 */
} TALVERN_COMPILE_PARAMS;

/*
 * The Talvern input program
 *
 * A program is a list of INPUT_INST records linked through psNext. Only sDest
 * (and sDest2 for two-destination opcodes) and the first uNumSrcArgs sources
 * of an instruction are read.
 */

/* Input opcodes (eOpCode); the descriptor row of each is QXRTalvernGetInputInstDesc's. */
typedef enum TVOP_TAG {
	TVOP_ADD = 0,
	TVOP_ADD6432 = 1,
	TVOP_ADD64 = 2,
	TVOP_SUB = 3,
	TVOP_MUL = 4,
	TVOP_MAD = 5,
	TVOP_MAD64 = 6,
	TVOP_DOT2ADD = 7,
	TVOP_DOT3 = 8,
	TVOP_DOT4 = 9,
	TVOP_DOTU8 = 10,
	TVOP_RECIP = 11,
	TVOP_RSQRT = 12,
	TVOP_EXP = 13,
	TVOP_LOG = 14,
	TVOP_CMP = 15,
	TVOP_CND = 16,
	TVOP_FRC = 17,
	TVOP_FLR = 18,
	TVOP_TRC = 19,
	TVOP_RNE = 20,
	TVOP_RND = 21,
	TVOP_CEIL = 22,
	TVOP_LRP = 23,
	TVOP_POW = 24,
	TVOP_MIN = 25,
	TVOP_MAX = 26,
	TVOP_CRS = 27,
	TVOP_NRM = 28,
	TVOP_ABS = 29,
	TVOP_SINCOS = 30,
	TVOP_SINCOS2 = 31,
	TVOP_SIN = 32,
	TVOP_COS = 33,
	TVOP_SINMP = 34,
	TVOP_COSMP = 35,
	TVOP_SINHP = 36,
	TVOP_COSHP = 37,
	TVOP_M4X4 = 38,
	TVOP_M4X3 = 39,
	TVOP_M3X4 = 40,
	TVOP_M3X3 = 41,
	TVOP_M3X2 = 42,
	TVOP_DSX_COARSE = 43,
	TVOP_DSY_COARSE = 44,
	TVOP_DSX_FINE = 45,
	TVOP_DSY_FINE = 46,
	TVOP_DSX_FASTEST = 47,
	TVOP_DSY_FASTEST = 48,
	TVOP_DST = 49,
	TVOP_LIT = 50,
	TVOP_OGLLIT = 51,
	TVOP_SLT = 52,
	TVOP_SGE = 53,
	TVOP_SGN = 54,
	TVOP_SETBEQ = 55,
	TVOP_SETBGE = 56,
	TVOP_SETBLT = 57,
	TVOP_SETBNE = 58,
	TVOP_SETBGT = 59,
	TVOP_SETBLE = 60,
	TVOP_SETBINF = 61,
	TVOP_SETBNAN = 62,
	TVOP_MOVCBIT = 63,
	TVOP_SWAPC = 64,
	TVOP_DIV = 65,
	TVOP_SQRT = 66,
	TVOP_GCMP = 67,
	TVOP_GEXP = 68,
	TVOP_AND = 69,
	TVOP_SHL = 70,
	TVOP_ASR = 71,
	TVOP_NOT = 72,
	TVOP_OR = 73,
	TVOP_SHR = 74,
	TVOP_XOR = 75,
	TVOP_ROL = 76,
	TVOP_LASTSETBIT = 77,
	TVOP_FIRSTSETBIT = 78,
	TVOP_LASTSETBIT_S = 79,
	TVOP_LASTSETBIT_D3D = 80,
	TVOP_LASTSETBIT_S_D3D = 81,
	TVOP_COUNTBITS = 82,
	TVOP_BITREV = 83,
	TVOP_BFI = 84,
	TVOP_BFI_GLSL = 85,
	TVOP_UBFE = 86,
	TVOP_IBFE = 87,
	TVOP_UBFE_GLSL = 88,
	TVOP_IBFE_GLSL = 89,
	TVOP_LD = 90,
	TVOP_LDB = 91,
	TVOP_LDCB = 92,
	TVOP_LDL = 93,
	TVOP_LDCL = 94,
	TVOP_LDP = 95,
	TVOP_LDD = 96,
	TVOP_LDC = 97,
	TVOP_LDCLZ = 98,
	TVOP_LDLOD = 99,
	TVOP_LDGATHER4 = 100,
	TVOP_LDGATHER4_C = 101,
	TVOP_LDGATHER4_PO = 102,
	TVOP_LDGATHER4_C_PO = 103,
	TVOP_LD2DMS = 104,
	TVOP_IMAGE_ATOMIC_ADD = 105,
	TVOP_IMAGE_ATOMIC_SUB = 106,
	TVOP_IMAGE_ATOMIC_XCHG = 107,
	TVOP_IMAGE_ATOMIC_MIN = 108,
	TVOP_IMAGE_ATOMIC_MAX = 109,
	TVOP_IMAGE_ATOMIC_AND = 110,
	TVOP_IMAGE_ATOMIC_OR = 111,
	TVOP_IMAGE_ATOMIC_XOR = 112,
	TVOP_IMAGE_ATOMIC_CMPXCHG = 113,
	TVOP_TEXDIM = 114,
	TVOP_IMAGEDIM = 115,
	TVOP_IMAGELEVELS = 116,
	TVOP_IMAGESAMPLES = 117,
	TVOP_IMAGE_FENCE = 118,
	TVOP_EVALVARYING_SAMPLE = 119,
	TVOP_EVALVARYING_CENTROID = 120,
	TVOP_EVALVARYING_SNAPPED = 121,
	TVOP_EVALVARYING_ATOFFSET = 122,
	TVOP_TEXWRITE = 123,
	TVOP_KPLT = 124,
	TVOP_KPLE = 125,
	TVOP_KPNZBIT = 126,
	TVOP_KILLP = 127,
	TVOP_ELSE = 128,
	TVOP_ENDIF = 129,
	TVOP_CALL = 130,
	TVOP_RET = 131,
	TVOP_IFC = 132,
	TVOP_BREAK = 133,
	TVOP_BREAKC = 134,
	TVOP_SETP = 135,
	TVOP_LABEL = 136,
	TVOP_IFP = 137,
	TVOP_BREAKP = 138,
	TVOP_GLSLLOOP = 139,
	TVOP_GLSLSTATICLOOP = 140,
	TVOP_GLSLENDLOOP = 141,
	TVOP_GLSLCONTINUE = 142,
	TVOP_GLSLLOOPTAIL = 143,
	TVOP_BRANCH = 144,
	TVOP_JUMP = 145,
	TVOP_BLOCK = 146,
	TVOP_BREAKNZBIT = 147,
	TVOP_CALLNZBIT = 148,
	TVOP_RETNZBIT = 149,
	TVOP_CONTINUENZBIT = 150,
	TVOP_IFNZBIT = 151,
	TVOP_SWITCH = 152,
	TVOP_CASE = 153,
	TVOP_DEFAULT = 154,
	TVOP_ENDSWITCH = 155,
	TVOP_RETNZBIT_NEVERFIRST = 156,
	TVOP_SETANYINSTANCESTRUE = 157,
	TVOP_SETALLINSTANCESTRUE = 158,
	TVOP_SETALLINSTANCESEQUAL = 159,
	TVOP_BROADCAST = 160,
	TVOP_BROADCAST_FIRST = 161,
	TVOP_BROADCAST_SAFE = 162,
	TVOP_SUBGROUP_ADD = 163,
	TVOP_SUBGROUP_MUL = 164,
	TVOP_SUBGROUP_MIN = 165,
	TVOP_SUBGROUP_MAX = 166,
	TVOP_SUBGROUP_AND = 167,
	TVOP_SUBGROUP_OR = 168,
	TVOP_SUBGROUP_XOR = 169,
	TVOP_SUBGROUP_ADD64 = 170,
	TVOP_SUBGROUP_MUL64 = 171,
	TVOP_SUBGROUP_MIN64 = 172,
	TVOP_SUBGROUP_MAX64 = 173,
	TVOP_SUBGROUP_AND64 = 174,
	TVOP_SUBGROUP_OR64 = 175,
	TVOP_SUBGROUP_XOR64 = 176,
	TVOP_SUBGROUP_BALLOT = 177,
	TVOP_SUBGROUP_SHUFFLE = 178,
	TVOP_SUBGROUP_BROADCAST = 179,
	TVOP_NOP = 180,
	TVOP_MOV = 181,
	TVOP_MOV_RTE = 182,
	TVOP_MOVA_TRC = 183,
	TVOP_MOVA_RNE = 184,
	TVOP_MOVA_INT = 185,
	TVOP_MOVCB = 186,
	TVOP_EXPP = 187,
	TVOP_LOGP = 188,
	TVOP_UNPACKF32 = 189,
	TVOP_UNPACKF32FXD = 190,
	TVOP_PACKF32 = 191,
	TVOP_UNPACKF64 = 192,
	TVOP_PACKF64 = 193,
	TVOP_PACKINT = 194,
	TVOP_UNPACKINT = 195,
	TVOP_PROGPACK = 196,
	TVOP_MUL2 = 197,
	TVOP_DIV2 = 198,
	TVOP_MOVVI = 199,
	TVOP_GETVIBASE = 200,
	TVOP_LOADVI = 201,
	TVOP_EMIT = 202,
	TVOP_CUT = 203,
	TVOP_EMITCUT = 204,
	TVOP_EMIT_STREAM = 205,
	TVOP_CUT_STREAM = 206,
	TVOP_EMITCUT_STREAM = 207,
	TVOP_MEMLD = 208,
	TVOP_MEMST = 209,
	TVOP_FLAT_MEMLD = 210,
	TVOP_FLAT_MEMST = 211,
	TVOP_MKFLAT_ADRS = 212,
	TVOP_MKFLAT_ADRS_GLOABL = 213,
	TVOP_CAST_ADRS = 214,
	TVOP_ADD2 = 215,
	TVOP_MAD2 = 216,
	TVOP_LOCK = 217,
	TVOP_RELEASE = 218,
	TVOP_LOCK_GLOBAL = 219,
	TVOP_RELEASE_GLOBAL = 220,
	TVOP_BARRIER = 221,
	TVOP_FENCE_G = 222,
	TVOP_FENCE_L = 223,
	TVOP_FENCE = 224,
	TVOP_MEM_ADD = 225,
	TVOP_MEM_SUB = 226,
	TVOP_MEM_SUB_PRE = 227,
	TVOP_MEM_XCHG = 228,
	TVOP_MEM_MIN = 229,
	TVOP_MEM_MAX = 230,
	TVOP_MEM_AND = 231,
	TVOP_MEM_OR = 232,
	TVOP_MEM_XOR = 233,
	TVOP_MEM_CMPXCHG = 234,
	TVOP_ATOM_ADD = 235,
	TVOP_ATOM_SUB = 236,
	TVOP_ATOM_XCHG = 237,
	TVOP_ATOM_MIN = 238,
	TVOP_ATOM_MAX = 239,
	TVOP_ATOM_AND = 240,
	TVOP_ATOM_OR = 241,
	TVOP_ATOM_XOR = 242,
	TVOP_ATOM_ANDNR = 243,
	TVOP_ATOM_ORNR = 244,
	TVOP_ATOM_XORNR = 245,
	TVOP_ATOM_CMPXCHG = 246,
	TVOP_ATOM_LOAD = 247,
	TVOP_ATOM_STORE = 248,
	TVOP_ATOM_FLAT_ADD = 249,
	TVOP_ATOM_FLAT_SUB = 250,
	TVOP_ATOM_FLAT_XCHG = 251,
	TVOP_ATOM_FLAT_MIN = 252,
	TVOP_ATOM_FLAT_MAX = 253,
	TVOP_ATOM_FLAT_AND = 254,
	TVOP_ATOM_FLAT_OR = 255,
	TVOP_ATOM_FLAT_XOR = 256,
	TVOP_ATOM_FLAT_CMPXCHG = 257,
	TVOP_REINTERP = 258,
	TVOP_SAVEMASK = 259,
	TVOP_TRIGGER = 260,
	TVOP_LOGHP = 261,
	TVOP_ATANHP = 262,
	TVOP_CSLOAD = 263,
	TVOP_CSSTORE = 264,
	TVOP_GETICP = 265,
	TVOP_GETOCP = 266,
	TVOP_SETOCP = 267,
	TVOP_GETICPBASE = 268,
	TVOP_GETOCPBASE = 269,
	TVOP_GETICP2 = 270,
	TVOP_GETOCP2 = 271,
	TVOP_SETOCP2 = 272,
	TVOP_MUL64 = 273,
	TVOP_SUB64 = 274,
	TVOP_SHR64 = 275,
	TVOP_SHL64 = 276,
	TVOP_ASR64 = 277,
	TVOP_DIV64 = 278,
	TVOP_REM64 = 279,
	TVOP_ABS64 = 280,
	TVOP_FTB64 = 281,
	TVOP_ROL64 = 282,
	TVOP_MUL64HI = 283,
	TVOP_SETBEQ64 = 284,
	TVOP_SETBNE64 = 285,
	TVOP_SETBLT64 = 286,
	TVOP_SETBGE64 = 287,
	TVOP_ADD64HI = 288,
	TVOP_TEXELADDR = 289,
	TVOP_TEXELST = 290,
	TVOP_TEXEL_ATOMIC_ADD = 291,
	TVOP_TEXEL_ATOMIC_SUB = 292,
	TVOP_TEXEL_ATOMIC_XCHG = 293,
	TVOP_TEXEL_ATOMIC_MIN = 294,
	TVOP_TEXEL_ATOMIC_MAX = 295,
	TVOP_TEXEL_ATOMIC_AND = 296,
	TVOP_TEXEL_ATOMIC_OR = 297,
	TVOP_TEXEL_ATOMIC_XOR = 298,
	TVOP_TEXEL_ATOMIC_CMPXCHG = 299,
	TVOP_LOCALCOPY = 300,
	TVOP_2DLOAD = 301,
	TVOP_2DSTORE = 302,
	TVOP_INTERLEAVED_DOT = 303,
	TVOP_PIXEL_BLEND = 304,
	TVOP_RAY_READ = 305,
	TVOP_RAY_WRITE = 306,
	TVOP_RAY_GET_USERDATA_BASE = 307,
	TVOP_RAY_READ_USERDATA = 308,
	TVOP_RAY_WRITE_USERDATA = 309,
	TVOP_TRACE_RAY = 310,
	TVOP_CALL_SHADER = 311,
	TVOP_RAY_IGNORE_INTERSECTION = 312,
	TVOP_TERMINATE_RAY = 313,
	TVOP_TERMINATE_RAYTRIANGLE = 314,
	TVOP_END_TRAVERSE_SHADER_COMMITED_HIT = 315,
	TVOP_END_TRAVERSE_SHADER_TRIANGLE_COMMITED_HIT = 316,
	TVOP_END_TRAVERSE_SHADER = 317,
	TVOP_RAY_QUERY_PROCEED = 318,
	TVOP_RAY_GET_HITATTRIBUTE_BASE = 319,
	TVOP_RAY_GET_HITATTRIBUTE = 320,
	TVOP_RAY_SET_HITATTRIBUTE = 321,
	TVOP_RAY_GET_HITKIND = 322,
	TVOP_RAY_SET_HITKIND = 323,
	TVOP_CACHE_MOD = 324,
	TVOP_MAXIMUM = 325
} TVOP;

/* Register types (eType). 16, 19, 20 and 23 are read by the operand converters only. */
#define TVREG_TYPE_TEMP 0U
#define TVREG_TYPE_ITERATED1 1U
#define TVREG_TYPE_ITERATED0 2U
#define TVREG_TYPE_CONST 3U
#define TVREG_TYPE_FIXEDCONST 4U
#define TVREG_TYPE_PIXELOUTPUT 5U
#define TVREG_TYPE_LINK_IN 6U
#define TVREG_TYPE_LINK_OUT 7U
#define TVREG_TYPE_MISC 8U
#define TVREG_TYPE_COMPOP 9U
#define TVREG_TYPE_LABEL 10U
#define TVREG_TYPE_PREDICATE 11U
#define TVREG_TYPE_VERTEXINPUT 12U
#define TVREG_TYPE_OUTPUT 13U
#define TVREG_TYPE_ADDRESS 14U
#define TVREG_TYPE_INDEXABLETEMP 15U
#define TVREG_TYPE_IMMEDIATE 17U
#define TVREG_TYPE_POINTSPRITECOORD 18U
#define TVREG_TYPE_GLOBAL 21U
#define TVREG_TYPE_LOCAL 22U
#define TVREG_TYPE_CONTROLPOINT 24U
#define TVREG_TYPE_CONTROLPOINTDATA 25U
#define TVREG_TYPE_IMAGE_DIMENSIONALITY 26U
#define TVREG_TYPE_MEMORY_BUFFER 27U
#define TVREG_TYPE_MEMORY_BUFFER_COHERENT 28U
#define TVREG_TYPE_SHARED 29U
/* The names the operand converters use for the pixel-input, coefficient and patch-constant types. */
#define TVREG_TYPE_VARYING1 TVREG_TYPE_ITERATED1
#define TVREG_TYPE_VARYING TVREG_TYPE_ITERATED0
#define TVREG_TYPE_POINTSPRITE TVREG_TYPE_POINTSPRITECOORD
#define TVREG_TYPE_COEFFICIENT 19U
#define TVREG_TYPE_PATCHCONSTANT 23U

/* Pixel outputs 0..15 are colour outputs; 16 and 17 special outputs; 18 the stencil reference. */
#define TVREG_OUTPUT_MC15 15U

/* Value formats (eFormat); 8 and 11 have no name. */
#define TV_REGFORMAT_F32 0U
#define TV_REGFORMAT_F16 1U
#define TV_REGFORMAT_C10 2U
#define TV_REGFORMAT_U8 3U
#define TV_REGFORMAT_I32 4U
#define TV_REGFORMAT_U32 5U
#define TV_REGFORMAT_I16 6U
#define TV_REGFORMAT_U16 7U
#define TV_REGFORMAT_I8_UN 9U
#define TV_REGFORMAT_U8_UN 10U
#define TV_REGFORMAT_COUNT 12U

/*
 * Relative indexing (eRelativeIndex): a channel of the address register, or
 * (TVREG_RELATIVEINDEX_REGISTER) the register named by eIndexRegType,
 * uIndexRegNum and byIndexRegChan. 5 and values above 6 are invalid.
 */
#define TVREG_RELATIVEINDEX_NONE 0U
#define TVREG_RELATIVEINDEX_A0X 1U
#define TVREG_RELATIVEINDEX_A0Y 2U
#define TVREG_RELATIVEINDEX_A0Z 3U
#define TVREG_RELATIVEINDEX_A0W 4U
#define TVREG_RELATIVEINDEX_REGISTER 6U

/*
 * Source modifiers (byMod of a source): bits 0-2 a transform applied first,
 * then the absolute value, then the negation. Bit 5 is read by texture
 * sampling only.
 */
#define TVREG_SOURCE_COMPLEMENT 0x1U
#define TVREG_SOURCE_BX2 0x2U
#define TVREG_SOURCE_BIAS 0x3U
#define TVREG_SOURCE_X2 0x4U
#define TVREG_SOURCE_NEGATE 0x08U
#define TVREG_SOURCE_ABS 0x10U

/*
 * Source swizzle (u.uSwiz): three bits per channel, channel i at bit 3i.
 * Selectors 0-3 read x..w, 4-7 the constants 1.0, 0.0, 0.5 and 2.0.
 */
#define TVREG_SWIZ_X 0U
#define TVREG_SWIZ_Y 1U
#define TVREG_SWIZ_Z 2U
#define TVREG_SWIZ_W 3U
#define TVREG_SWIZ_NONE 0x688U

/*
 * Destination byMod: low nibble the saturation (0 none, 1 [0, 1], 2 [-1, 1],
 * 3 at least 0), high nibble the result scale applied before it (0 none,
 * 1..7 times 2, 4, 8, 1/16, 1/8, 1/4, 1/2).
 *
 * Predicate word: bit 31 negates, bits 28-30 the channel mode, bits 0-27 the
 * predicate register.
 */
#define TV_PRED_NONE 0U

/* Sources an input instruction can carry (TVOP_TRACE_RAY reads all of them). */
#define TV_MAX_INPUT_SRC_ARGS 13U

/* An operand of an input instruction: 48 bytes. */
typedef struct INPUT_REGISTER_TAG {
	ZEL_UINT32 uNum;
	ZEL_UINT32 eType;
	ZEL_UINT32 eFormat;
	union {
		ZEL_UINT8 byMask;  /* destinations: bit i writes channel i */
		ZEL_UINT16 uSwiz;  /* sources */
	} u;
	ZEL_UINT8 byMod;
	ZEL_UINT32 eRelativeIndex;
	ZEL_UINT32 eIndexRegType;
	ZEL_UINT32 uIndexRegNum;
	ZEL_UINT8 byIndexRegChan;
	ZEL_UINT32 uArrayTag;
	ZEL_UINT32 uIndexStride;
	ZEL_UINT32 bPrecise;
	ZEL_UINT32 bPreciseStrict;
} INPUT_REGISTER;

/* Where an input instruction came from: line -1 is none; the rest travels with the line. */
typedef struct TALVERN_SRC_POSITION_TAG {
	ZEL_INT32 uSrcLine;
	ZEL_UINT32 uSrcAux;
	const void *pvSrcAux;
	ZEL_UINT64 uSrcAux64;
} TALVERN_SRC_POSITION;

/* One instruction of the input program: 776 bytes. */
typedef struct INPUT_INST_TAG {
	ZEL_INT32 eOpCode;
	INPUT_REGISTER sDest;
	INPUT_REGISTER sDest2;
	INPUT_REGISTER asSrc[TV_MAX_INPUT_SRC_ARGS];
	ZEL_UINT32 uPredicate;
	struct INPUT_INST_TAG *psNext;
	struct INPUT_INST_TAG *psPrev;
	ZEL_UINT32 uMemoryFlags;
	TALVERN_SRC_POSITION sSrcPosition;
} INPUT_INST;

/* Descriptor of an input opcode. */
typedef struct INPUT_INST_DESC_TAG {
	ZEL_UINT32 uNumDests;
	ZEL_UINT32 uNumSrcArgs;
	const char *pszName;
} INPUT_INST_DESC;

/* Pack formats of TVOP_PIXEL_BLEND outputs and of the pack/unpack opcodes. */
#define TV_PCK_FORMAT_U8888 0U
#define TV_PCK_FORMAT_S8888 1U
#define TV_PCK_FORMAT_U1616 2U
#define TV_PCK_FORMAT_S1616 3U
#define TV_PCK_FORMAT_U32 4U
#define TV_PCK_FORMAT_S32 5U
#define TV_PCK_FORMAT_U1010102 6U
#define TV_PCK_FORMAT_S1010102 7U
#define TV_PCK_FORMAT_F111110 8U
#define TV_PCK_FORMAT_F16F16 9U
#define TV_PCK_FORMAT_F32 10U
#define TV_PCK_FORMAT_COVMASK 11U
#define TV_PCK_FORMAT_D24S8 12U
#define TV_PCK_FORMAT_S8D24 13U
#define TV_PCK_FORMAT_RESERVED 14U
#define TV_PCK_FORMAT_COUNT 15U
#define TV_PCK_FORMAT_INVALID 0xFFFFFFFFU

/* Blend operations of a pixel-blend word. */
#define ZOR_ALPHA_BLEND_OPERATION_ADD 0U
#define ZOR_ALPHA_BLEND_OPERATION_SUB 1U
#define ZOR_ALPHA_BLEND_OPERATION_RSUB 2U
#define ZOR_ALPHA_BLEND_OPERATION_MIN 3U
#define ZOR_ALPHA_BLEND_OPERATION_MAX 4U

/* Blend factor types; any but SRCALPHASAT may be complemented (1 - x). */
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_ZERO 0U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR 1U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA 2U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR 3U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA 4U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR 5U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA 6U
#define ZOR_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT 7U

typedef struct TALVERN_BLEND_FACTOR_TAG {
	ZEL_UINT32 eType;
	ZEL_UINT32 bComplement;
} TALVERN_BLEND_FACTOR;

/*
 * A decoded pixel-blend word: ten words, in the order of the word's fields
 * from bit 0 (operations 3 bits each, factors 3 bits and a complement bit).
 */
typedef struct TALVERN_PIXEL_BLEND_TAG {
	ZEL_UINT32 eColourOp;
	ZEL_UINT32 eAlphaOp;
	TALVERN_BLEND_FACTOR sSrcColourFactor;
	TALVERN_BLEND_FACTOR sSrcAlphaFactor;
	TALVERN_BLEND_FACTOR sDestColourFactor;
	TALVERN_BLEND_FACTOR sDestAlphaFactor;
} TALVERN_PIXEL_BLEND;

/*
 * The output program record
 *
 * Filled by a compile; its arrays come from the context's allocator and go
 * back with QXRCleanupTalvernHw. The first TALVERN_HW_HEAD_SIZE bytes are the
 * head that the hardware binary stores as it is.
 */

/* One 16-byte entry of the iteration list. */
typedef struct TALVERN_ITERATION_TAG {
	ZEL_UINT32 eIterationType;
	ZEL_UINT32 uDest;
	ZEL_UINT32 uSrcStart;
	ZEL_UINT32 uCount;
} TALVERN_ITERATION;

/* One constant load of a mapping table: 20 bytes; the source words depend on eSrcFormat. */
typedef struct CONST_LOAD_ENTRY_TAG {
	ZEL_UINT32 auSrc[2];
	ZEL_UINT32 uDest;
	ZEL_UINT32 eSrcFormat;
	ZEL_UINT32 uCount;
} CONST_LOAD_ENTRY;

/* Mapping of one constant-buffer list: 40 bytes. */
typedef struct TALVERN_CONST_BUFFER_MAP_TAG {
	ZEL_UINT32 uRegConstCount;
	CONST_LOAD_ENTRY *psRegConsts;
	ZEL_UINT32 uMemConstCount;
	CONST_LOAD_ENTRY *psMemConsts;
	ZEL_UINT32 auBufferWords[2];
} TALVERN_CONST_BUFFER_MAP;

/* 40 constant buffers and a list for constants without a buffer. */
#define TV_CONST_BUFFER_MAP_COUNT 41U

/* A constant-buffer mapping set: 1648 bytes. */
typedef struct TALVERN_CONST_BUFFER_SET_TAG {
	ZEL_UINT32 uInRegisterConstantOffset;
	ZEL_UINT32 uConstSharedRegCount;
	TALVERN_CONST_BUFFER_MAP asBuffers[TV_CONST_BUFFER_MAP_COUNT];
} TALVERN_CONST_BUFFER_SET;

/* Source line of a code address; the list runs from the highest address down. */
typedef struct LINE_RECORD_TAG {
	ZEL_UINT32 uAddressInBytes;
	ZEL_UINT32 uLine;
	struct LINE_RECORD_TAG *psNext;
	void *psScope; /* the debug scope; opaque to callers */
	ZEL_UINT32 uFile;
} LINE_RECORD;

typedef struct TALVERN_LINE_COST_TAG {
	ZEL_UINT32 uLine;
	ZEL_UINT32 uCost;
} TALVERN_LINE_COST;

typedef struct TALVERN_VERTEX_INPUT_MAP_ENTRY_TAG {
	ZEL_UINT32 uMappedRegister;
	ZEL_UINT8 byFlags;
	ZEL_UINT8 abyReserved[3];
} TALVERN_VERTEX_INPUT_MAP_ENTRY;

typedef struct TALVERN_HW_STATE_RECORD_TAG {
	ZEL_UINT32 auWords[5];
} TALVERN_HW_STATE_RECORD;

typedef struct TALVERN_HW_EXTRA_ENTRY_TAG {
	ZEL_UINT32 auWords[3];
} TALVERN_HW_EXTRA_ENTRY;

#define TALVERN_HW_HEAD_SIZE 2252U

/* The output program record: 2344 bytes on a 64-bit little-endian host. */
typedef struct TALVERN_HW_TAG {
	ZEL_UINT32 uHwFlags;                              /*    0 */
	ZEL_UINT32 uMainCodeSizeInBytes;                  /*    4 */
	ZEL_UINT32 uMainInstCount;                        /*    8 */
	ZEL_UINT32 uMainEntryOffsetInBytes;               /*   12 */
	ZEL_UINT32 uCoeffUpdateEntryOffsetInBytes;        /*   16 */
	ZEL_UINT32 uSecondaryCodeSizeInBytes;             /*   20 */
	ZEL_UINT32 uSecondaryInstCount;                   /*   24 */
	ZEL_UINT32 uInputRegisterCount;                   /*   28 */
	ZEL_UINT32 uTemporaryRegisterCount;               /*   32 */
	ZEL_UINT32 uSecondaryTemporaryRegisterCount;      /*   36 */
	ZEL_UINT32 uCoeffUpdateTemporaryRegisterCount;    /*   40 */
	ZEL_UINT32 uOutputRegisterCount;                  /*   44 */
	ZEL_UINT32 auExtraOutputRegisterCounts[3];        /*   48 */
	ZEL_UINT32 uIterationCount;                       /*   60 */
	ZEL_UINT32 auShaderWords[2];                      /*   64 */
	ZEL_UINT32 uConstBufferSetCount;                  /*   72 */
	ZEL_UINT32 uInRegisterConstCount;                 /*   76 */
	ZEL_UINT32 uMemorySizeInBytes;                    /*   80 */
	ZEL_UINT32 uComputeWord;                          /*   84 */
	ZEL_UINT32 uConstSharedRegCount;                  /*   88 */
	ZEL_UINT32 uInRegisterConstantOffset;             /*   92 */
	union {                                           /*   96 */
		ZEL_UINT64 auVertexWords[2];                  /* vertex shaders */
		ZEL_UINT32 auInputRegistersUsed[4];           /* compute shaders */
	} u;
	TALVERN_VERTEX_INPUT_MAP_ENTRY asVertexInputMap[32]; /* 112 */
	ZEL_UINT32 uGSWord;                               /*  368 */
	ZEL_UINT32 uPerPixelTempCount;                    /*  372 */
	ZEL_UINT32 auOutputMask[8];                       /*  376 */
	ZEL_UINT32 auOutputRemap[256];                    /*  408 */
	ZEL_UINT16 auOutputRemapValues[256];              /* 1432 */
	ZEL_UINT32 auLinkInRegistersUsed[8];              /* 1944 */
	ZEL_UINT32 auLinkOutRegistersUsed[8];             /* 1976 */
	ZEL_UINT32 eFirstPhaseMode;                       /* 2008 */
	ZEL_UINT32 eLastPhaseMode;                        /* 2012 */
	ZEL_UINT32 uSampleCount;                          /* 2016 */
	ZEL_UINT32 uDebugImageSize;                       /* 2020 */
	ZEL_UINT32 auIteratedInputs[8];                   /* 2024 */
	ZEL_UINT32 uOPTDWD_LastISPFeedbackOffsetInDwords; /* 2056 */
	ZEL_UINT32 uOPTDWD_ISPCFB_Count;                  /* 2060 */
	TALVERN_HW_STATE_RECORD asStateRecords[8];        /* 2064 */
	ZEL_UINT32 eShaderType;                           /* 2224 */
	ZEL_UINT32 bPhaseFlag;                            /* 2228 */
	ZEL_UINT32 uExtraEntryCount;                      /* 2232 */
	ZEL_UINT32 auSamplerChannels[4];                  /* 2236 */
	ZEL_UINT32 uReserved2252;                         /* 2252: not part of the head */
	TALVERN_ITERATION *psIterations;                  /* 2256 */
	ZEL_UINT32 *puSecondaryCode;                      /* 2264 */
	ZEL_UINT32 *puMainCode;                           /* 2272 */
	TALVERN_CONST_BUFFER_SET *psConstBufferSets;      /* 2280 */
	const TALVERN_COMPILE_PARAMS *psSAOffsets;        /* 2288: the compile's parameter block, not owned */
	void *pvDebugImage;                               /* 2296 */
	ZEL_UINT32 *puISPCFBOffsets;                      /* 2304 */
	LINE_RECORD *psLineRecords;                       /* 2312 */
	ZEL_UINT32 uLineCostCount;                        /* 2320 */
	ZEL_UINT32 uTotalLineCost;                        /* 2324 */
	TALVERN_LINE_COST *psLineCosts;                   /* 2328 */
	TALVERN_HW_EXTRA_ENTRY *psExtraEntries;           /* 2336 */
} TALVERN_HW;

/*
 * Compute programs
 *
 * A compute program is a parameter block shared by a number of kernels, each
 * a Talvern program with the tables the compute path needs. Programs, their
 * kernels and everything hung on them are blocks of the process heap
 * (malloc/calloc/free), not of a context. The kernel record is stored in
 * "TVIR" images field by field, so its layout is fixed; pointers are never
 * stored (an image holds zeros in their place).
 */

/* One 12-byte entry of a kernel's tables A and B: three words, not interpreted. */
typedef struct TALVERN_KERNEL_TABLE_ENTRY_TAG {
	ZEL_UINT32 auWords[3];
} TALVERN_KERNEL_TABLE_ENTRY;

/* One buffer of a kernel: 16 bytes, with uSizeInBytes bytes of data. */
typedef struct TALVERN_KERNEL_BUFFER_TAG {
	ZEL_UINT32 uBufferWord; /* not interpreted */
	ZEL_UINT32 uSizeInBytes;
	void *pvData;
} TALVERN_KERNEL_BUFFER;

#define TALVERN_KERNEL_ATTRIBUTE_BYTES 18U

/*
 * One kernel: 160 bytes. The uReserved fields only align what follows them;
 * images hold zeros there. uNumStaticConsts and the two arrays after it form
 * the static-constant table that the compile takes (TALVERN_STATIC_CONSTS):
 * ceil(uNumStaticConsts / 32) validity words and uNumStaticConsts values.
 * A "TVIR" image stores uNumStaticConsts validity words, the words past
 * ceil(uNumStaticConsts / 32) as zeros.
 */
typedef struct TALVERN_KERNEL_TAG {
	ZEL_UINT32 uKernelWord;                          /*   0: not interpreted */
	ZEL_UINT32 uNameLength;                          /*   4: bytes, without terminator */
	char *pszName;                                   /*   8 */
	ZEL_UINT32 uNumTableA;                           /*  16 */
	ZEL_UINT32 uReserved20;                          /*  20 */
	ZEL_UINT8 abyKernelData[16];                     /*  24: not interpreted */
	TALVERN_KERNEL_TABLE_ENTRY *psTableA;            /*  40 */
	ZEL_UINT32 auIndexableTempArraySizes[2];         /*  48: arrays with tags 0 and 1 */
	ZEL_UINT8 abyAttributes[TALVERN_KERNEL_ATTRIBUTE_BYTES]; /* 56 */
	ZEL_UINT8 abyReserved74[2];                      /*  74 */
	ZEL_UINT32 uNumTableB;                           /*  76 */
	TALVERN_KERNEL_TABLE_ENTRY *psTableB;            /*  80 */
	ZEL_UINT32 uNumBuffers;                          /*  88 */
	ZEL_UINT32 uReserved92;                          /*  92 */
	TALVERN_KERNEL_BUFFER *psBuffers;                /*  96 */
	ZEL_UINT32 uNumStaticConsts;                     /* 104: static-constant channels */
	ZEL_UINT32 uReserved108;                         /* 108 */
	ZEL_UINT32 *puStaticConstValid;                  /* 112: bit c of word c / 32: channel c is known */
	ZEL_UINT32 *puStaticConstValues;                 /* 120 */
	ZEL_UINT32 uNumConstRanges;                      /* 128: ranges of constant buffer 1 */
	ZEL_UINT32 uReserved132;                         /* 132 */
	TALVERN_CONST_RANGE *psConstRanges;              /* 136 */
	INPUT_INST *psFirstInst;                         /* 144: the kernel's program */
	TALVERN_HW *psHw;                                /* 152: set by QXRTalvernCompileKernels */
} TALVERN_KERNEL;

typedef struct TALVERN_COMPUTE_PROGRAM_TAG {
	ZEL_UINT32 uProgramWord;                  /* kept in the image, not interpreted */
	ZEL_UINT32 uInRegisterConstantOffsetCopy; /* set by QXRTalvernCompileKernels */
	ZEL_UINT32 uNumKernels;
	/*
	 * Set by the readers: each kernel's instructions are one block of the
	 * program, released with it. Callers that build a program leave it 0 and
	 * keep their instruction lists.
	 */
	ZEL_UINT32 bOwnsInputInsts;
	TALVERN_KERNEL *psKernels;
	TALVERN_COMPILE_PARAMS *psParams;
} TALVERN_COMPUTE_PROGRAM;

/* Context. */
TALVERN_EXPORT TALVERN_CONTEXT *QXRTalvernCreateContext(void *pvAllocHandle,
                                                        PFN_TALVERN_ALLOC pfnAlloc,
                                                        PFN_TALVERN_FREE pfnFree,
                                                        void *pvPrintHandle,
                                                        PFN_TALVERN_PRINT pfnPrint,
                                                        void *pvCallerData0,
                                                        void *pvCallerData1,
                                                        void *pvCallerData2);
TALVERN_EXPORT void QXRTalvernDestroyContext(TALVERN_CONTEXT *psContext);

/*
 * Compiles a Talvern program (its first instruction) with a parameter block
 * into the caller's output record. On success the record's arrays belong to
 * the caller (release them with QXRCleanupTalvernHw); on failure the record
 * holds no arrays. Returns TV_OK or a TV_ERR_* code.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernCompileToHw(TALVERN_CONTEXT *psContext, const INPUT_INST *psInputProgram,
                                                const TALVERN_STATIC_CONSTS *psStaticConsts,
                                                const TALVERN_COMPILE_PARAMS *psSAOffsets, TALVERN_HW *psHw);

/* Name of a result code; "Unknown Error" for values that are not codes. */
TALVERN_EXPORT const char *QXRTalvernGetErrorString(ZEL_UINT32 uError);

/*
 * Input-language services. None of them needs a context or a compile.
 */

/* Row of the opcode's descriptor table; NULL unless 0 <= eOpCode < TVOP_MAXIMUM. */
TALVERN_EXPORT const INPUT_INST_DESC *QXRTalvernGetInputInstDesc(ZEL_INT32 eOpCode);

/* Clears the whole instruction and sets eOpCode to -1. The first argument is not used. */
TALVERN_EXPORT void QXRTalvernInitInst(void *pvReserved, INPUT_INST *psInst);

/* Splits a pixel-blend word into its ten fields; returns the word's bit 21. */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernDecodePixelBlend(ZEL_UINT32 uBlendWord, TALVERN_PIXEL_BLEND *psBlend);

/*
 * Makes psReg the immediate source holding the blend word of psBlend (each
 * field masked to its width); returns psReg, or NULL when an argument is NULL.
 */
TALVERN_EXPORT INPUT_REGISTER *QXRTalvernEncodePixelBlendParams(INPUT_REGISTER *psReg,
                                                                const TALVERN_PIXEL_BLEND *psBlend);

/*
 * Pack-format word of a pixel format for a kind (0, 4 or 5): channel order in
 * bits 16-31, format code in bits 0-15; 0xFFFFFFFF when there is none.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernPixToPackFormat(ZEL_UINT32 ePixelFormat, ZEL_UINT32 uKind);

/*
 * Render-target setups and end-of-tile programs.
 */

/*
 * Describes a surface of ui32SizeInBytes bytes in pack format iPackFormat
 * (TV_PCK_FORMAT_*, or -1 for all bits); channel codes 1, 2, 3 and 4 ask for
 * 1, 4, 2 and 3 channels, any other code for 4. Returns 1 when the
 * description is complete, 0 for a format or channel count it cannot describe.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernCreateMRTDesc(ZEL_UINT32 ui32Priority, ZEL_UINT32 ui32SizeInBytes,
                                                  ZEL_INT32 iPackFormat, ZEL_UINT32 ui32StoreCount,
                                                  ZEL_UINT32 uChannelCode, TALVERN_MRT_DESC *psDesc);

/*
 * Places uNumDescs surfaces (at most TALVERN_MAX_OUT_SURFACES, each at most 32
 * bytes) into output registers and tile-buffer chunks. uUserFlag 0 sets
 * bUserFlagClear. Returns NULL when an argument is refused or an allocation
 * fails; release the setup with QXRTalvernDestroyRenderTargetSetup.
 */
TALVERN_EXPORT TALVERN_RT_SETUP *QXRTalvernCreateRenderTargetSetup(const TALVERN_CONTEXT *psContext,
                                                                   const TALVERN_MRT_DESC *pasDescs,
                                                                   ZEL_UINT32 uNumDescs,
                                                                   ZEL_UINT32 uNumReservedOutputRegs,
                                                                   ZEL_UINT32 uUserFlag);
TALVERN_EXPORT void QXRTalvernDestroyRenderTargetSetup(const TALVERN_CONTEXT *psContext, TALVERN_RT_SETUP *psSetup);

/* Bytes of the tile buffer: 0x400000. */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernGetTileBufferSize(void);

/*
 * Writes the program that stores a shaded tile to its render targets: the
 * surfaces of psSetup (or, without a setup, output register 0 to destination
 * 0) in the order of puOrderList (a count followed by that many resource
 * indices; NULL for array order). Returns TV_OK, TV_ERR_INTERNAL when the
 * order, the setup or the destinations cannot be encoded (the program then
 * holds no code), TV_ERR_NO_MEMORY, or TV_ERR_GENERIC when a required
 * argument is NULL. Release the code with QXRTalvernCleanupEndOfTileProgram.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernGenerateEndOfTileProgram(const TALVERN_CONTEXT *psContext,
                                                             const TALVERN_RT_SETUP *psSetup,
                                                             const ZEL_UINT32 *puOrderList,
                                                             const TALVERN_EOT_DESTS *psDests,
                                                             TALVERN_EOT_PROGRAM *psProgram);
TALVERN_EXPORT void QXRTalvernCleanupEndOfTileProgram(const TALVERN_CONTEXT *psContext,
                                                      TALVERN_EOT_PROGRAM *psProgram);

/*
 * Hardware binary: the record's head followed by its arrays, little-endian,
 * without magic or checksum.
 */

/*
 * Size in bytes of the binary of psHw; with a destination also writes it
 * there (the caller provides at least that many bytes). A part whose array
 * is NULL is written as zeros. 0 when psHw is NULL or the binary would not
 * fit in 32 bits.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernWriteHWBinary(void *pvDest, const TALVERN_HW *psHw);

/*
 * Rebuilds psHw from a binary of uStreamSize bytes, allocating its arrays
 * through the context. Returns the bytes read, or 0 when the binary does not
 * fit its size or is inconsistent, an allocation fails or an argument is
 * NULL; psHw is then cleared and nothing stays allocated.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernReadHWBinaryEx(const TALVERN_CONTEXT *psContext, const void *pvStream,
                                                   ZEL_UINT32 uStreamSize, TALVERN_HW *psHw);

/*
 * As QXRTalvernReadHWBinaryEx without a size: the stream is trusted to hold
 * everything its counts announce. Use it only on binaries this library wrote.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernReadHWBinary(const TALVERN_CONTEXT *psContext, const void *pvStream,
                                                 TALVERN_HW *psHw);

/* Releases the record's arrays through the context; leaves no pointer and no count behind. */
TALVERN_EXPORT void QXRCleanupTalvernHw(const TALVERN_CONTEXT *psContext, TALVERN_HW *psHw);

/*
 * Compute programs. These functions report failures on the standard error
 * stream.
 */

/*
 * Writes the program as a "TVIR" image into a new block of the process heap
 * (the caller frees it) and its size through puSize. NULL (and size 0) when
 * an argument is NULL, a count has no array, the image would not fit a
 * 32-bit size or memory runs out.
 */
TALVERN_EXPORT void *QXRTalvernSerialise(const TALVERN_COMPUTE_PROGRAM *psProgram, ZEL_UINT32 *puSize);

/*
 * Reads a "TVIR" image of uSize bytes into the caller's record, whose fields
 * it overwrites. Returns 1, or 0 when the image is refused or memory runs
 * out; the record is then cleared and nothing stays allocated. Release a
 * program that was read with QXRTalvernFreeComputeProgram.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernDeserialiseBuffer(const void *pvImage, ZEL_UINT32 uSize,
                                                      TALVERN_COMPUTE_PROGRAM *psProgram);

/* As QXRTalvernDeserialiseBuffer, from the whole of a file (at most 4 GiB - 1). */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernDeserialise(const char *pszPath, TALVERN_COMPUTE_PROGRAM *psProgram);

/*
 * Compiles every kernel in order with QXRTalvernCompileToHw and keeps each
 * output record in its kernel. Returns 1 when all compiled, 0 at the first
 * failure (the kernels before it keep their records). Sets bits 0x1 (and,
 * for a kernel with ranges, 0x8) of the parameter block's word 0 for good.
 */
TALVERN_EXPORT ZEL_UINT32 QXRTalvernCompileKernels(TALVERN_COMPUTE_PROGRAM *psProgram, TALVERN_CONTEXT *psContext);

/*
 * Releases everything hung on the program with free (output records and
 * their arrays through the context that compiled them) and clears the
 * record. The record itself stays the caller's, and so do the instruction
 * lists of a program the caller built (bOwnsInputInsts 0). NULL does
 * nothing.
 */
TALVERN_EXPORT void QXRTalvernFreeComputeProgram(TALVERN_COMPUTE_PROGRAM *psProgram, const TALVERN_CONTEXT *psContext);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_H */
