// The per-compile compiler state, the abort path and warnings.
#ifndef ZOR_BASE_STATE_H
#define ZOR_BASE_STATE_H

#include "api/talvern.h"
#include "base/list.h"

#define ZOR_UNDEF 0xFFFFFFFFU

// Line numbers of a source position.
#define ZOR_SRCLINE_UNDEFINED (-1)
#define ZOR_SRCLINE_INTERNAL (-2)

// Where an instruction came from in the caller's program. The words after the
// line travel with it and are always copied whole.
typedef struct ZOR_SRC_POSITION_TAG {
	ZEL_INT32 uSrcLine;
	ZEL_UINT32 uSrcAux;
	const void *pvSrcAux;
	ZEL_UINT64 uSrcAux64;
} ZOR_SRC_POSITION;

struct ZOR_POOL_TAG;
struct ZOR_DWARF_STATE_TAG;
struct BVT_ELEMENT_ARRAY_TAG;
struct FUNC_TAG;
struct FIXED_REG_LIST_TAG;
struct VEC_ARRAY_REG_TAG;
struct TREE_MAP_TAG;
struct REGISTER_GROUP_INDEX_TAG;
struct PIXELSHADER_STATE_TAG;
struct VERTEXSHADER_STATE_TAG;
struct COMPUTESHADER_STATE_TAG;
struct HULLSHADER_STATE_TAG;
struct FIXED_ARRAY_SHADER_STATE_TAG;
struct TEMP_VEC_ARRAY_TAG;
struct CODEBLOCK_TAG;
struct ZOR_STATE_TAG;

struct ARG_TAG;
struct INST_TAG;

// Work of a pass that a lower layer needs, installed by the compile driver.
// The front end's blend arithmetic (EmitBlendEquation), for blends that the
// register-group step cannot place.
typedef void (*PFN_EMIT_BLEND_EQUATION)(struct ZOR_STATE_TAG *psState, struct CODEBLOCK_TAG *psBlock,
                                        struct INST_TAG *psBefore, const struct INST_TAG *psSrcPosInst,
                                        const struct ARG_TAG *asOutput, ZEL_UINT32 eOutputFormat,
                                        const TALVERN_PIXEL_BLEND *psBlend, ZEL_UINT32 uClampKind,
                                        ZEL_UINT32 uChanMask, const struct ARG_TAG *asSrc,
                                        const struct ARG_TAG *asConst, ZEL_UINT32 eSrcFormat,
                                        const struct ARG_TAG *asDestRegs);
// Moves an earlier instruction so that it dominates psUseInst (bank
// legalisation shares moves between instructions through it).
typedef void (*PFN_MOVE_INST_TO_DOMINATE)(struct ZOR_STATE_TAG *psState, struct INST_TAG *psInst,
                                          struct INST_TAG *psUseInst);

// Test hook of the compile drivers: called with each step's name before the
// step runs; the step runs only when it answers true.
typedef ZEL_BOOL (*PFN_DRIVER_STEP_HOOK)(struct ZOR_STATE_TAG *psState, const char *pszStep, void *pvData);

// One entry of the input register map: the input register (its uNum already
// holds the register of the channel), the channel and whether it was written.
typedef struct INPUT_REG_MAP_ENTRY_TAG {
	INPUT_REGISTER sInputReg;
	ZEL_UINT32 uChan;
	ZEL_UINT32 bWritten;
} INPUT_REG_MAP_ENTRY;

// The state of the compile's shader type; which member is live follows eShaderType.
typedef union SHADER_STATE_TAG {
	void *pvState;
	struct PIXELSHADER_STATE_TAG *psPS;
	struct VERTEXSHADER_STATE_TAG *psVS;
	struct COMPUTESHADER_STATE_TAG *psCS;
	struct HULLSHADER_STATE_TAG *psHS;
	struct FIXED_ARRAY_SHADER_STATE_TAG *psFixedArray;
} SHADER_STATE;

// One constant buffer of the compile.
typedef struct ZOR_CONST_BUFFER_TAG {
	ZEL_UINT32 bExplicitConst;
	// The ranges the caller declared, copied when word 0 bit 0x8 asks for them.
	ZEL_UINT32 uNumRanges;
	TALVERN_CONST_RANGE *asRanges;
	void *pvRangeData;
	// Loads the driver makes from this buffer before the program runs
	// (MEM_CONST_LOAD records, in destination order) and the two words the
	// output record's mapping carries with them.
	ZOR_LIST sMemConstList;
	ZEL_UINT32 auMapWords[2];
	// Dwords of the compacted copy (the loaded ranges' counts added up), or
	// for a buffer kept whole the highest dword read plus one.
	ZEL_UINT32 uLoadedSize;
	ZEL_UINT32 uNumLoadedRanges;
	// The driver-loaded constants of the base address (low, high word).
	struct DRIVER_CONST_TAG *apsBaseConst[2];
	ZEL_UINT32 bReferenced;
	ZEL_UINT32 bLoadedFromMemory;
	// The base address must itself be fetched from the explicit-range buffer.
	ZEL_UINT32 bBaseAddressInMemory;
	// Its size constants (BUFFER_RANGE_CONST nodes), and the explicit
	// constant that holds its size when bExplicitConst is set.
	ZOR_LIST sBufferRangeConstList;
	struct DRIVER_CONST_TAG *psExplicitConstRange;
} ZOR_CONST_BUFFER;

// The explicit-range buffers (31 to 38) hold other buffers' base addresses
// and sizes.
#define ZOR_EXPLICIT_CONST_BUFFER_COUNT 8U
typedef struct ZOR_EXPLICIT_CONST_BUFFER_TAG {
	// Its explicit constants (DRIVER_CONST through sExplicitEntry), by uNum.
	ZOR_LIST sConstList;
	// The constants did not fit: the buffer is read from memory through its
	// two base constants, which must be consecutive registers.
	ZEL_UINT32 bNeedsBaseConsts;
	// The dword span the program needs; empty when uMaxOffset < uMinOffset.
	ZEL_UINT32 uMinOffset;
	ZEL_UINT32 uMaxOffset;
	ZEL_UINT32 uRegArrayIdx;
	// Set by the shared-register layout for the output builder (ZOR_UNDEF
	// when absent): the register of the first explicit constant, and the
	// first of the two registers of the base address.
	ZEL_UINT32 uExplicitConstStartOffset;
	ZEL_UINT32 uBaseAddressRegister;
} ZOR_EXPLICIT_CONST_BUFFER;

// Bookkeeping of in-register constants and the secondary update program.
typedef struct ZOR_CONSTCALC_STATE_TAG {
	ZEL_UINT32 uInRegisterConstantLimit;
	ZEL_UINT32 uInRegisterConstantCount;
	ZEL_UINT32 uConstSharedRegCount;
	// One past the highest shared-register offset register allocation has
	// assigned: the count never shrinks below it.
	ZEL_UINT32 uSharedRegHighWaterMark;
	struct TREE_MAP_TAG *psInRegisterConstSharedRegister;
	ZEL_UINT32 uNextSharedRegisterHardwareNum;
	// Results of the secondary update program: all of them, and the driver-loaded ones.
	ZOR_LIST sResultList;
	ZOR_LIST sDriverLoadedResultList;
	ZEL_UINT32 uNumResults;
	ZEL_UINT32 uNumInstResults;
	// Every driver-loaded constant, in creation order.
	ZOR_LIST sInRegisterConstList;
	// Runs of driver-loaded constants held in one register array.
	ZOR_LIST sExplicitConstArrayList;
	// Literal value -> ZOR_LIST of the literal constants holding it, in
	// creation order; NULL until the first literal constant.
	struct TREE_MAP_TAG *psConstValueMap;
	// The buffer number that stands for literals and constants without a real
	// buffer, and whether a constant was made with no buffer at all.
	ZEL_UINT32 uUndefConstsBuffer;
	ZEL_UINT32 bUndefConstsBufferInUse;
} ZOR_CONSTCALC_STATE;

// One per intermediate opcode (IOPCODE_MAX).
#define ZOR_OPCODE_LIST_COUNT 260U
#define ZOR_PROGRAM_COUNT 4U

// Hardware register counts that input packing and register allocation settle.
typedef struct ZOR_HW_REGS_TAG {
	ZEL_UINT32 uNumInputRegisters;
	ZEL_UINT32 uNumOutputRegisters;
	ZEL_UINT32 uPixelOutputRegCount;
	// Temporaries both phases of a split pixel shader share (a multiple of 4).
	ZEL_UINT32 uNumCommonTemporaryRegisters;
	// Hardware temporaries each program uses, by program kind (PROGRAM_*).
	ZEL_UINT32 auHwTempCount[ZOR_PROGRAM_COUNT];
} ZOR_HW_REGS;

// The state records whose leading words the output record carries.
#define ZOR_STATE_RECORD_COUNT 8U

// What a guarded entry point leaves through when a compile is abandoned.
typedef struct ZOR_EXCEPTION_RETURN_TAG {
	ZEL_UINT32 uCode;
} ZOR_EXCEPTION_RETURN;

typedef struct ZOR_STATE_TAG {
	ZOR_EXCEPTION_RETURN *psExceptionReturn;
	ZEL_UINT32 uFlags;
	ZEL_UINT32 uFlags2;
	TALVERN_CONTEXT *psContext;
	struct LARGE_BLOCK_HEADER_TAG *psAllocationListHead;
	ZEL_UINT32 uCompilerFlags;
	ZEL_UINT32 uCompilerFlags2;
	ZEL_UINT32 uCompilerFlags3;
	const TALVERN_STATIC_CONSTS *psStaticConsts;
	// Register records of temporaries and predicates, indexed by number.
	struct BVT_ELEMENT_ARRAY_TAG *psTempVRegTable;
	struct BVT_ELEMENT_ARRAY_TAG *psPredVRegTable;
	// Temporaries made by the execution-mask-counter overflow handling.
	ZEL_UINT32 uNumEMCOverflowTemps;
	ZOR_LIST sEMCOverflowTempList;
	ZEL_UINT32 uMaxLabel;
	// Every function of the compile, newest first.
	ZOR_LIST sFuncList;
	ZEL_UINT32 uNumRegisters;
	ZEL_UINT32 uNumPredicates;
	ZOR_CONST_BUFFER asConstantBuffer[TV_CONSTBUFFERID_COUNT];
	ZOR_EXPLICIT_CONST_BUFFER asExplicitConstBuffer[ZOR_EXPLICIT_CONST_BUFFER_COUNT];
	struct FUNC_TAG *psMainFirstFragment;
	struct FUNC_TAG *psMainLastFragment;
	struct FUNC_TAG *psConstCalcProg;
	struct FUNC_TAG *psCoeffUpdateProg;
	const TALVERN_COMPILE_PARAMS *psSAOffsets;
	struct TEMP_VEC_ARRAY_TAG **apsTempVecArray;
	ZEL_UINT32 uIndexableTempArrayCount;
	ZEL_UINT32 uArrayRegisterBudget;
	ZEL_UINT32 uNumVecArrayRegs;
	struct VEC_ARRAY_REG_TAG **apsVecArrayReg;
	// Per program its fixed registers; main and secondary exist from the start.
	struct FIXED_REG_LIST_TAG *apsProgram[ZOR_PROGRAM_COUNT];
	ZEL_UINT32 bExceptionReturnValid;
	ZOR_SRC_POSITION sCurSrcPosition;
	ZEL_UINT32 uTotalLines;
	ZEL_UINT32 bWarningPrinted;
	struct ZOR_DWARF_STATE_TAG *psDwarfState;
	ZEL_UINT32 bGLSLOverlapFlag;
	ZEL_UINT32 uOptimisationLevel;
	ZEL_UINT32 uSchedulingLimit;
	SHADER_STATE sShader;
	ZOR_LIST asOpcodeInstList[ZOR_OPCODE_LIST_COUNT];
	ZOR_CONSTCALC_STATE sConstCalcProg;
	// The private scratch area: its 64-bit base (low, high), one core's size,
	// the dwords each instance takes, and the dwords taken before them.
	struct DRIVER_CONST_TAG *apsTempBaseConst[2];
	struct DRIVER_CONST_TAG *psScratchSizeConst;
	ZEL_UINT32 uPrivateScratchAreaSizeInDwords;
	ZEL_UINT32 uPrivateScratchPrefixInDwords;
	ZOR_HW_REGS sHWRegs;
	TALVERN_HW_STATE_RECORD asStateRecords[ZOR_STATE_RECORD_COUNT];
	ZEL_UINT32 uNumFreeSharedRegisters;
	ZEL_UINT32 uMaxALUInstsToFlatten;
	struct ZOR_POOL_TAG *psPools;

	// Creation counters: instructions, blocks and fixed registers are ordered by them.
	ZEL_UINT32 uNextInstGlobalId;
	ZEL_UINT32 uNextBlockGlobalIdx;
	ZEL_UINT32 uNextFixedRegId;
	// Chains that may have lost their last use, for the dead-code drain.
	ZOR_LIST sDeadChainList;
	// Functions left without calls, freed one after another rather than by
	// recursion through each other's calls.
	ZOR_LIST sPendingFreeFuncs;
	ZEL_UINT32 bFreeingPendingFuncs;
	// Lists of pointers kept by key (a UInt map whose values are PTR_LIST heads).
	struct TREE_MAP_TAG *psPtrListMap;

	// Front end: the input program's register spaces, the input register map
	// and the shader-output facts gathered while the program is converted.
	// Input temporary n, channel c is temporary uInputTempRegisterBase + 4n + c;
	// input predicates likewise from uInputPredicateRegisterBase.
	ZEL_UINT32 uInputTempRegisterCount;
	ZEL_UINT32 uInputPredicateRegisterCount;
	ZEL_UINT32 uInputVIRegisterCount;
	ZEL_UINT32 uInputLinkInOutRegisterCount;
	ZEL_UINT32 uInputTempRegisterBase;
	ZEL_UINT32 uInputPredicateRegisterBase;
	// The program's own reach, without the temporaries expansion adds.
	ZEL_UINT32 uMappedInputTempLimit;
	ZEL_UINT32 uMappedInputPredicateLimit;
	// ZOR_REGTYPE_MAXIMUM maps keyed by intermediate register number, or NULL
	// when no debug or error-check flag asks for them.
	struct TREE_MAP_TAG **apsInputRegMap;
	// 256-bit sets: outputs the next stage reads, and those kept live.
	ZEL_UINT32 auShaderOutputsUsed[8];
	ZEL_UINT32 auShaderOutputsLive[8];
	// Accessed output ranges of vertex-generating shaders, four words each:
	// start, end, packed start, packed end.
	ZEL_UINT32 uAccessedOutputRangeCount;
	ZEL_UINT32 *auAccessedOutputRanges;
	ZEL_UINT32 bPreciseOutputsPresent;
	// The constant buffer whose values psStaticConsts describes.
	ZEL_UINT32 uStaticConstBuffer;
	// Texture lowering: the texture-state base address pair once made, and the
	// cube gradient function with its nine input and four output temporaries.
	ZEL_UINT32 bTextureStateBaseMade;
	ZEL_UINT32 auTextureStateBase[2];
	struct FUNC_TAG *psCubeGradientFunc;
	ZEL_UINT32 uCubeGradientInputBase;
	ZEL_UINT32 uCubeGradientOutputBase;
	ZEL_UINT32 uCubeGradientCallCount;
	// Called at the end of input conversion when set (tests inspect the code there).
	void (*pfnInputConversionHook)(struct ZOR_STATE_TAG *psState, void *pvData);
	void *pvInputConversionHookData;
	// The unconditional block just before the depth/discard feedback; with
	// ZOR_FLAGS_FEEDBACK_SPLIT it asks for the feedback split there.
	struct CODEBLOCK_TAG *psPreFeedbackBlock;
	// Register-group nodes, from the grouping step of the pipeline until
	// register allocation.
	struct REGISTER_GROUP_INDEX_TAG *psRegGroupIndex;
	// Hooks of the register-group and bank steps; NULL until the driver installs them.
	PFN_EMIT_BLEND_EQUATION pfnEmitBlendEquation;
	PFN_MOVE_INST_TO_DOMINATE pfnMoveInstToDominate;
	// Execution predication's jump-table constants of a switch block, which
	// the shared-register layout makes before it numbers the constants.
	void (*pfnAllocSwitchJumpTableConsts)(struct ZOR_STATE_TAG *psState, struct CODEBLOCK_TAG *psBlock, void *pvUserData);
	// The inlining limits of the compile, made by the first inlining round.
	struct INLINING_PARAMS_TAG *psInliningParams;
	// The counted-loop conversion the predication stage runs on every block,
	// with a word it sets to 1 on a change; installed by the pass pipeline.
	void (*pfnCountedLoopBlockHook)(struct ZOR_STATE_TAG *psState, struct CODEBLOCK_TAG *psBlock, void *pvChanged);
	// Replaces an iteration by plane-equation arithmetic (bComputeW: a
	// projected one's W too); installed by the pass pipeline.
	void (*pfnExpandIterationHook)(struct ZOR_STATE_TAG *psState, struct INST_TAG *psInst, ZEL_UINT32 bComputeW);
	// The compares of the conditional-move expansion in progress, or NULL.
	struct MOVC_EXPANSION_TAG *psMovcExpansion;
	// NULL outside tests, where it costs one test per step.
	PFN_DRIVER_STEP_HOOK pfnDriverStepHook;
	void *pvDriverStepHookData;
	// Tests set it to have return insertion rebuild its post-dominator facts
	// after every reroute instead of following the reroute in place, and
	// compare the two.
	ZEL_UINT32 bTestRebuildReturnFacts;
	// Set by the refusal for missing code generation just before it leaves,
	// so that tests and fuzzing tell it apart from any other internal error.
	ZEL_UINT32 bRefusedNoCodeGeneration;
	// Register allocation: the hardware temporaries the pixel-rate and
	// sample-rate programs share at the bottom of the file, the vertex-input
	// registers the program reads, and per program the hardware temporaries used.
	ZEL_UINT32 uNumCommonTemporaryRegisters;
	ZEL_UINT32 uNumVertexInputRegisters;
	ZEL_UINT32 auHwTempCount[ZOR_PROGRAM_COUNT];
	// The predication stage's fix-ups and coalescing, installed by the pass
	// pipeline (the allocator lives in a layer the stage cannot include).
	void (*pfnPreAllocationFixups)(struct ZOR_STATE_TAG *psState);
	void (*pfnCoalesceRegisters)(struct ZOR_STATE_TAG *psState, ZEL_UINT32 eProgram, struct PROGRAM_LIVENESS_TAG *psLiveness,
	                             struct PROGRAM_LIVENESS_TAG *psSlotLiveness);
	// Undoes the pixel-rate/sample-rate split, keeping one phase (sample rate
	// when bSampleRate); installed by the pass pipeline for register
	// allocation, which cannot include the split's layer.
	void (*pfnMergeToSinglePhase)(struct ZOR_STATE_TAG *psState, ZEL_BOOL bSampleRate);
	// Tests: called with the allocator state (REGALLOC_STATE) once the colours
	// are chosen and before any operand is rewritten.
	void (*pfnRegAllocApplyHook)(struct ZOR_STATE_TAG *psState, const void *pvRegState, void *pvData);
	void *pvRegAllocApplyHookData;
} ZOR_STATE;

// Prints the abort line and leaves the compile with uCode. pszFile is the
// check's source path; only its base name, without extension, is printed.
[[noreturn]] void ZorAbort(ZOR_STATE *psState, ZEL_UINT32 uCode, const char *pszExpr, const char *pszFile,
                           ZEL_UINT32 uLine);

// The abort line alone, on a context: for entry points that refuse their
// arguments before a state exists.
void ZorPrintAbortLine(const TALVERN_CONTEXT *psContext, ZEL_UINT32 uCode, const char *pszExpr, const char *pszFile,
                       ZEL_UINT32 uLine);

// Leaves the compile with uCode without printing (allocation failure).
[[noreturn]] void ZorLeave(ZOR_STATE *psState, ZEL_UINT32 uCode);

// Prints a warning when a warning flag is set; never stops the compile.
void ZorWarning(ZOR_STATE *psState, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Internal checks stay on in every build. They expect psState in scope.
#define ZOR_ASSERT(expr)                                                                    \
	do {                                                                                   \
		if (!(expr)) {                                                                     \
			ZorAbort(psState, TV_ERR_INTERNAL, #expr, __FILE__, static_cast<ZEL_UINT32>(__LINE__)); \
		}                                                                                  \
	} while (0)

// A check whose printed text is given rather than taken from the expression.
#define ZOR_ASSERT_TEXT(expr, text)                                                          \
	do {                                                                                   \
		if (!(expr)) {                                                                     \
			ZorAbort(psState, TV_ERR_INTERNAL, text, __FILE__, static_cast<ZEL_UINT32>(__LINE__)); \
		}                                                                                  \
	} while (0)

// Unconditional internal failure (an impossible case) with no expression.
#define ZOR_UNREACHABLE() ZorAbort(psState, TV_ERR_INTERNAL, nullptr, __FILE__, static_cast<ZEL_UINT32>(__LINE__))

// A limit the caller's input can reach: the message replaces the expression.
#define ZOR_USER_ERROR(code, msg) ZorAbort(psState, code, msg, __FILE__, static_cast<ZEL_UINT32>(__LINE__))

// Every compile ends with this until code generation exists: the passes the
// hardware needs and that are not built yet refuse with it. It leaves with
// TV_ERR_INTERNAL and marks the state (bRefusedNoCodeGeneration).
#define ZOR_MSG_NO_CODE_GENERATION "Code generation is not available yet."
[[noreturn]] void ZorRefuseNoCodeGeneration(ZOR_STATE *psState, const char *pszFile, ZEL_UINT32 uLine);
#define ZOR_REFUSE_NO_CODE_GENERATION() ZorRefuseNoCodeGeneration(psState, __FILE__, static_cast<ZEL_UINT32>(__LINE__))

// Runs fnBody with the abort path armed. Returns TV_OK when the body finished,
// or the code it was abandoned with. Only exported entry points (and tests)
// call this; nothing else catches the abort.
template <typename F>
ZEL_UINT32 ZorCallGuarded(ZOR_STATE *psState, F &&fnBody) noexcept
{
	ZOR_EXCEPTION_RETURN *psOldReturn = psState->psExceptionReturn;
	ZEL_UINT32 bOldValid = psState->bExceptionReturnValid;
	ZOR_EXCEPTION_RETURN sReturn = {TV_OK};
	psState->psExceptionReturn = &sReturn;
	psState->bExceptionReturnValid = ZEL_TRUE;
	try {
		fnBody();
	} catch (const ZOR_EXCEPTION_RETURN &sLeft) {
		sReturn.uCode = sLeft.uCode;
	}
	psState->psExceptionReturn = psOldReturn;
	psState->bExceptionReturnValid = bOldValid;
	return sReturn.uCode;
}

// Allocates a zeroed state on the context with the start values every compile
// begins from; NULL when the context's allocator fails. No pools yet.
ZOR_STATE *ZorCreateState(TALVERN_CONTEXT *psContext);

// Normal teardown: releases the pools and checks that every large block was
// freed by its owner. Runs under the caller's guard (the check can abort).
void ZorReleaseStateMemory(ZOR_STATE *psState);

// Abort path: hands every block still on the allocation list back to the
// caller's allocator, pools included.
void ZorDropAllocationList(ZOR_STATE *psState);

// Returns the state record itself to the context's allocator.
void ZorDestroyState(ZOR_STATE *psState);

#endif // ZOR_BASE_STATE_H
