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
	/* Taken over by the compiler's constant buffer together with the ranges. */
	void *pvRangeData;
	/* Layout words read by the constant-buffer promotion. */
	ZEL_UINT32 auBufferWords[8];
} TALVERN_CONST_BUFFER_DESC;

/* Memory-cache policy applied to loads, stores and atomics under OPENCL. */
typedef struct TALVERN_MEMORY_CACHE_POLICY_TAG {
	ZEL_UINT32 uPolicyMode;
	ZEL_UINT32 uPolicySubMode;
	ZEL_UINT32 uBaseCacheMode;
	ZEL_UINT32 bApplyToLoads;
	ZEL_UINT32 bApplyToStores;
	ZEL_UINT32 bApplyToAtomics;
} TALVERN_MEMORY_CACHE_POLICY;

struct TALVERN_RT_SETUP_TAG;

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

/* Name of a result code; "Unknown Error" for values that are not codes. */
TALVERN_EXPORT const char *QXRTalvernGetErrorString(ZEL_UINT32 uError);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_H */
