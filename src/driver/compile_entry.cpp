// One compile call: set up the state from the parameter block and the
// context, compile, fill the output record, tear everything down.
#include "driver/compile_entry.h"

#include <cstring>

#include "backend/hw_program.h"
#include "execpred/emc_overflow.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/inline.h"
#include "data/tree_map.h"
#include "driver/early_passes.h"
#include "driver/hw_binary.h"
#include "frontend/convert_program.h"
#include "hw/hw_limits.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/saprog_result.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// The largest uTempRegisterLimit a compile accepts. SetUpCompileState lets 256 itself through and
// refuses 257.
#define ZOR_MAX_HW_TEMP_REGISTERS 256U
// Arrays in scratch memory take at least one dword each of a per-instance
// area of at most 32768 dwords (offsets are 32-bit bytes over 32768 instances).
#define ZOR_MAX_INDEXABLE_TEMP_ARRAYS 32768U

// Gives arrays nine tenths of the limit but keeps at least 20 registers out of their reach. A
// limit of 256 gives 230.4, cut to 230, and the 26 left over are enough. A limit of 105 gives 94,
// which would leave only 11, so the result becomes 85.
ZEL_UINT32 ComputeArrayRegisterBudget(ZEL_UINT32 uRegisterLimit)
{
	// Single precision, truncated, as the budget has always been computed.
	ZEL_UINT32 uBudget = static_cast<ZEL_UINT32>(static_cast<ZEL_FLOAT>(uRegisterLimit) * 0.9f);
	if (uRegisterLimit - uBudget <= 19U) {
		// The subtraction is unsigned, so a limit of 20 or less must give 0 here instead of
		// wrapping to a huge budget.
		uBudget = uRegisterLimit > 20U ? uRegisterLimit - 20U : 0U;
	}
	return uBudget;
}

// Frees the nodes and the list head, but not what the pvPtr members point to. TearDownCompileState
// hands this to TreeMapDestroyEx for the values of psPtrListMap.
void FreePtrListCallback(void *pvState, void *pvList)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	PTR_LIST *psList = static_cast<PTR_LIST *>(pvList);
	while (psList->psHead != nullptr) {
		PTR_LIST_NODE *psNode = psList->psHead;
		// The head moves on before the node is freed, because psNext cannot be read afterwards.
		psList->psHead = psNode->psNext;
		ZorFree(psState, &psNode, sizeof(PTR_LIST_NODE));
	}
	ZorFree(psState, &psList, sizeof(PTR_LIST));
}

// Fills the state's constant-buffer tables from the parameter block. It runs before
// ApplyContextOverrides, so TV_USE_CONSTBUFFER_DESCS is tested as the block gave it, and a context
// override of that flag comes too late to matter here.
static void SetUpConstantBuffers(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
		std::memset(&sExplicit, 0, sizeof(sExplicit));
		// These fields need a marker for "not set", since the zero left by the memset could be a
		// real offset or index.
		sExplicit.uMinOffset = ZOR_UNDEF;
		sExplicit.uRegArrayIdx = ZOR_UNDEF;
		sExplicit.uExplicitConstStartOffset = ZOR_UNDEF;
		sExplicit.uBaseAddressRegister = ZOR_UNDEF;
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < TV_CONSTBUFFERID_COUNT; uBuffer++) {
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
		// The paths that skip a buffer below rely on this: it keeps a null range array and a count
		// of zero, which is what TearDownCompileState computes the size to free from.
		std::memset(psBuffer, 0, sizeof(*psBuffer));
		// This buffer gets one fixed range whether or not the caller uses descriptions, and
		// anything the caller describes for it is ignored.
		if (uBuffer == TV_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS) {
			psBuffer->uNumRanges = 1;
			psBuffer->asRanges = ZorAllocType<TALVERN_CONST_RANGE>(psState);
			psBuffer->asRanges[0] = TALVERN_CONST_RANGE{0, 16};
			continue;
		}
		// Buffers 16 and 17 stay empty even when the flag is set, so a description given for them
		// has no effect.
		if ((psState->uCompilerFlags & TV_USE_CONSTBUFFER_DESCS) == 0 || uBuffer == 16 || uBuffer == 17) {
			continue;
		}
		const TALVERN_CONST_BUFFER_DESC *psDesc = &psParams->asConstBuffDesc[uBuffer];
		// Only the pointer is taken, and it is taken even when the buffer has no ranges. The data
		// stays the caller's and must outlive the compile.
		psBuffer->pvRangeData = psDesc->pvRangeData;
		if (psDesc->uNumRanges == 0) {
			continue;
		}
		// The caller provides the ranges with the block.
		if (psDesc->asRanges == nullptr) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Constant-buffer ranges missing.");
		}
		// The ranges are copied into memory of the state, so TearDownCompileState can free them
		// without touching the caller's array. The count is stored after the copy and must stay as
		// allocated, because the size to free is derived from it.
		psBuffer->asRanges = ZorAllocArray<TALVERN_CONST_RANGE>(psState, psDesc->uNumRanges);
		std::memcpy(psBuffer->asRanges, psDesc->asRanges,
		            static_cast<size_t>(psDesc->uNumRanges) * sizeof(TALVERN_CONST_RANGE));
		psBuffer->uNumRanges = psDesc->uNumRanges;
	}
}

// Divides the shared registers at the in-register constant offset. With an offset of 10, registers
// 0 to 9 are pinned, the next register handed out is 10, and the free count is the hardware count
// less 10. The block must already be stored in the state, since the offset and limit come from
// there.
static void SetUpSecondaryProgram(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	std::memset(psConstCalc, 0, sizeof(*psConstCalc));
	psConstCalc->uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
	// An offset past the shared registers leaves none free; no fixed registers
	// are made for registers the hardware does not have.
	ZEL_UINT32 uOffset = GetInRegisterConstantOffset(psState);
	// Nor is a constant placed in one: a larger limit would only make numbers
	// the hardware cannot encode.
	const ZEL_UINT32 uHwRoom = ZOR_SHARED_REGISTER_COUNT - uOffset;
	psConstCalc->uInRegisterConstantLimit =
	    psParams->uInRegisterConstantLimit < uHwRoom ? psParams->uInRegisterConstantLimit : uHwRoom;
	psConstCalc->uNextSharedRegisterHardwareNum = uOffset;

	FUNC *psSecondary = CreateFunction(psState, "SECONDARY UPDATE");
	psSecondary->eProgram = PROGRAM_SECONDARY;
	psState->psConstCalcProg = psSecondary;

	// The shared registers below the offset are the driver's: pin them through the secondary program.
	for (ZEL_UINT32 uReg = 0; uReg < uOffset; uReg++) {
		// Each register is fixed both as an output and as an input of the secondary program, so
		// two entries per register end up for teardown to delete.
		CreateFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SHARED, uReg, 1);
		CreateFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, uReg, 1);
	}
	psState->uNumFreeSharedRegisters = ZOR_SHARED_REGISTER_COUNT - uOffset;
	// The values of this map are PTR_LIST records, which FreePtrListCallback releases at teardown.
	psState->psPtrListMap = TreeMapCreateUInt(psState);
}

// What the output record reads of the caller's render-target setup and
// sample count, refused here rather than found broken there.
static void CheckPixelOutputParams(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Only the per-pixel mode may leave the sample count at zero.
	if (psParams->eMSAAMode != ZOR_MSAA_MODE_PIXEL && psParams->uSampleCount == 0) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "A shader that runs per sample needs a sample count (uSampleCount).");
	}
	const TALVERN_RT_SETUP *psSetup = psParams->psMRTSetup;
	if (psSetup == nullptr) {
		return;
	}
	for (ZEL_UINT32 uRT = 0; uRT < psSetup->ui32NumRenderTargets; uRT++) {
		const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uRT];
		if (psResource->eRenderTargetDest != TV_RT_OUTPUT_REGISTERS) {
			continue;
		}
		// The sums are done in 64 bits so that large 32-bit values from the caller cannot wrap and
		// slip under the limits below.
		const ZEL_UINT64 uStart = psResource->u.sOutputRegisters.ui32StartByteOffset;
		// One past the last register used, with the byte count rounded up to whole registers.
		// Index 2, start byte 2 and size 4 give 2 + (2 + 4 + 3) / 4 = 4, so registers 2 and 3 are
		// used.
		const ZEL_UINT64 uEnd = psResource->u.sOutputRegisters.ui32RegisterIndex +
		                        (uStart + psResource->ui32IntermediateSizeInBytes + 3U) / 4U;
		// The register index picks the register and the byte offset only a place inside it, so
		// offsets 0 to 3 are accepted.
		if (uStart >= 4U) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A render target starts past its first output register "
			                               "(psMRTSetup->psResources[].u.sOutputRegisters.ui32StartByteOffset).");
		}
		// Since uEnd is exclusive, a target that ends exactly at the register count passes.
		if (uEnd > psSetup->ui32NumOutputRegisters) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A render target reaches past the output registers of its setup "
			                               "(psMRTSetup->ui32NumOutputRegisters).");
		}
	}
}

// Clears the bit of every output register a checked render target occupies.
static void AdjustOverlapChecks(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// The pixel state has to exist by now, which is why SetUpCompileState calls CreateShaderState
	// first.
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	const TALVERN_RT_SETUP *psSetup = psParams->psMRTSetup;
	if (psSetup != nullptr) {
		// The count is bounded before the loop because uRT also indexes aeRenderTargetOLCHK. A
		// count equal to the maximum is refused as well.
		if (psSetup->ui32NumRenderTargets >= TALVERN_MAX_OUT_SURFACES) {
			ZOR_USER_ERROR(TV_ERR_GENERIC,
			               "psState->psSAOffsets->psMRTSetup->ui32NumRenderTargets < TALVERN_MAX_OUT_SURFACES");
		}
		if (psSetup->ui32NumRenderTargets != 0 && psSetup->psResources == nullptr) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Render-target setup without resources.");
		}
		for (ZEL_UINT32 uRT = 0; uRT < psSetup->ui32NumRenderTargets; uRT++) {
			const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uRT];
			if (psParams->aeRenderTargetOLCHK[uRT] == 0 || psResource->eRenderTargetDest != TV_RT_OUTPUT_REGISTERS) {
				continue;
			}
			ZEL_UINT64 uEndByte = static_cast<ZEL_UINT64>(psResource->u.sOutputRegisters.ui32StartByteOffset) +
			                      psResource->ui32IntermediateSizeInBytes;
			// An empty target must be skipped explicitly: with start byte 1 the rounding below
			// would still give it one register.
			if (psResource->ui32IntermediateSizeInBytes == 0) {
				continue;
			}
			// Bytes are rounded up to whole registers. Start byte 1 and size 4 end at byte 5, and
			// (5 + 3) / 4 gives 2 registers.
			ZEL_UINT64 uRegCount = (uEndByte + 3U) / 4U;
			for (ZEL_UINT64 uIdx = 0; uIdx < uRegCount; uIdx++) {
				ZEL_UINT64 uReg64 = psResource->u.sOutputRegisters.ui32RegisterIndex + uIdx;
				// A register number past 32 bits is turned into ZOR_UNDEF so that it fails the
				// range check, where a plain cast could wrap it to a low, valid-looking register.
				ZEL_UINT32 uReg = uReg64 > 0xFFFFFFFFULL ? ZOR_UNDEF : static_cast<ZEL_UINT32>(uReg64);
				if (uReg >= DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "A render target reaches past output register 7 "
					                               "(psMRTSetup->psResources[].u.sOutputRegisters).");
				}
				// The range check above has to come first, as it also keeps the shift within the
				// width of the mask. Register 2 clears bit 2, the value 0x4.
				psPS->uOutputRegsNoOverlapCheck &= ~(1U << uReg);
				if (psParams->aeRenderTargetOLCHK[uRT] == RENDER_TARGET_OVERLAP_CHECKS_USER_MASK) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "psState->psSAOffsets->aeRenderTargetOLCHK[uRT] != "
					                               "RENDER_TARGET_OVERLAP_CHECKS_USER_MASK");
				}
			}
		}
	} else {
		// Without a render-target setup the entries of aeRenderTargetOLCHK are read per output
		// register instead of per target, so entry 3 clears bit 3.
		for (ZEL_UINT32 uOut = 0; uOut < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL; uOut++) {
			if (psParams->aeRenderTargetOLCHK[uOut] == 0) {
				continue;
			}
			psPS->uOutputRegsNoOverlapCheck &= ~(1U << uOut);
			if (psParams->aeRenderTargetOLCHK[uOut] == RENDER_TARGET_OVERLAP_CHECKS_USER_MASK) {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "psState->psSAOffsets->aeRenderTargetOLCHK[uOut] != "
				                               "RENDER_TARGET_OVERLAP_CHECKS_USER_MASK");
			}
		}
	}
}

// Lets the settings stored in the context win over the parameter block. Constant buffers, the
// secondary program and the shader state are set up earlier and do not see these changes, while
// the optimisation level is derived afterwards and does.
static void ApplyContextOverrides(ZOR_STATE *psState)
{
	const TALVERN_CONTEXT *psContext = psState->psContext;
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZEL_UINT32 *apuFlags[3] = {&psState->uCompilerFlags, &psState->uCompilerFlags2, &psState->uCompilerFlags3};
	// Bits are forced off before they are forced on, so a bit named in both masks ends up set.
	// Flags 0110 with off mask 0011 and on mask 0001 become 0100 and then 0101.
	for (ZEL_UINT32 uWord = 0; uWord < 3; uWord++) {
		*apuFlags[uWord] &= ~psContext->auForceOffFlags[uWord];
		*apuFlags[uWord] |= psContext->auForceOnFlags[uWord];
	}
	// The block's scheduling limit is taken only together with its optimisation level.
	psState->uSchedulingLimit =
	    (psState->uCompilerFlags & TV_OPTIMISATION_LEVEL_VALID) ? psParams->uSchedulingLimit : ZOR_UNDEF;
	// ZOR_UNDEF in the context means no override. Any other value replaces the block's limit, and
	// that includes zero.
	psState->uMaxALUInstsToFlatten = psContext->uMaxALUInstsToFlatten != ZOR_UNDEF ? psContext->uMaxALUInstsToFlatten
	                                                                                : psParams->uMaxALUInstsToFlatten;
	// These three switches can only set a flag. They come after the masks, so a forced-off bit is
	// set again when its switch is on.
	if (psContext->bInitializeGradients) {
		psState->uCompilerFlags2 |= TV2_INITIALIZE_GRADIENTS;
	}
	if (psContext->bDisableF16ALU) {
		psState->uCompilerFlags2 |= TV2_DISABLE_F16_ALU;
	}
	if (psContext->bDisableFOPVectorisation) {
		psState->uCompilerFlags3 |= TV3_DISABLE_FOP_VECTORISATION;
	}
}

// Builds the whole state for one compile, and the order of its steps matters. It must run inside
// ZorCallGuarded, because a refused parameter leaves through the abort path with the state half
// built. Both the parameter block and the static constants are kept by pointer and must stay valid
// until teardown.
void SetUpCompileState(ZOR_STATE *psState, const TALVERN_COMPILE_PARAMS *psSAOffsets,
                       const TALVERN_STATIC_CONSTS *psStaticConsts)
{
	// Reset before anything is allocated, because CompileToHw drops the state's allocation list
	// when a compile aborts.
	psState->psAllocationListHead = nullptr;
	ZorInitPools(psState);

	psState->uFlags = 0;
	psState->uFlags2 = 0;
	psState->uCompilerFlags = psSAOffsets->uCompilerFlags;
	psState->uCompilerFlags2 = psSAOffsets->uCompilerFlags2;
	psState->uCompilerFlags3 = psSAOffsets->uCompilerFlags3;
	psState->psStaticConsts = psStaticConsts;
	psState->uNumRegisters = 9;
	psState->uNumPredicates = 1;
	psState->sCurSrcPosition = ZOR_SRC_POSITION{ZOR_SRCLINE_UNDEFINED, 0, nullptr, 0};
	psState->uTotalLines = ZOR_UNDEF;
	psState->bWarningPrinted = ZEL_FALSE;

	// Decided from the block's own flags, before any override.
	if (psSAOffsets->uCompilerFlags2 & TV2_ENABLE_DEBUG_TABLES) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Debug tables are not available.");
	}
	psState->psDwarfState = nullptr;

	// Checked before the count is used to size the pointer table below.
	if (psSAOffsets->uIndexableTempArrayCount > ZOR_MAX_INDEXABLE_TEMP_ARRAYS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many indexable temporary arrays (uIndexableTempArrayCount).");
	}
	if (psSAOffsets->uIndexableTempArrayCount != 0 && psSAOffsets->psIndexableTempArraySizes == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Indexable temporary arrays without their table (psIndexableTempArraySizes).");
	}
	// Only compute shaders are held to this. Other shader types may carry a region count without a
	// table.
	if (psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE && psSAOffsets->uLocalMemoryCount != 0 &&
	    psSAOffsets->psLocalMemory == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Local-memory regions without their table (psLocalMemory).");
	}
	psState->uIndexableTempArrayCount = psSAOffsets->uIndexableTempArrayCount;
	psState->apsTempVecArray = ZorAllocArray<TEMP_VEC_ARRAY *>(psState, psState->uIndexableTempArrayCount);
	if (psState->apsTempVecArray != nullptr) {
		// Teardown walks every slot of this table, so slots that never receive an array must hold
		// null and not leftover memory.
		std::memset(psState->apsTempVecArray, 0,
		            static_cast<size_t>(psState->uIndexableTempArrayCount) * sizeof(TEMP_VEC_ARRAY *));
	}
	psState->uNumVecArrayRegs = 0;
	psState->apsVecArrayReg = nullptr;

	psState->uArrayRegisterBudget = ComputeArrayRegisterBudget(psSAOffsets->uTempRegisterLimit);

	// All slots are cleared, though only two get a list, because teardown tells unused programs by
	// their null pointer.
	for (FIXED_REG_LIST *&psProgram : psState->apsProgram) {
		psProgram = nullptr;
	}
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	psState->uMaxLabel = 0;
	// The helpers called from here on read the block through the state, so this must stay ahead of
	// them.
	psState->psSAOffsets = psSAOffsets;

	SetUpConstantBuffers(psState);

	SetUpSecondaryProgram(psState);

	if (psState->uCompilerFlags & TV_GLSL) {
		ZOR_ASSERT(psState->psSAOffsets);
		psState->bGLSLOverlapFlag = ZEL_FALSE;
		// A single bit shared by both masks in any of the eight words is enough: 0x6 accessed and
		// 0x4 tested set the flag.
		for (ZEL_UINT32 uWord = 0; uWord < 8; uWord++) {
			if (psSAOffsets->auAccessedOutputMask[uWord] & psSAOffsets->auOverlapTestMask[uWord]) {
				psState->bGLSLOverlapFlag = ZEL_TRUE;
			}
		}
	}

	psState->psTempVRegTable = nullptr;
	psState->psPredVRegTable = nullptr;
	CreateShaderState(psState);
	if (psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		// Keep this order. AdjustOverlapChecks refuses render targets without a resource array,
		// and CheckPixelOutputParams then indexes that array without testing it.
		AdjustOverlapChecks(psState);
		CheckPixelOutputParams(psState);
	}

	ApplyContextOverrides(psState);
	// Computed after the overrides, so a context that forces the valid bit off leaves the level
	// undefined whatever the block says.
	psState->uOptimisationLevel =
	    (psState->uCompilerFlags & TV_OPTIMISATION_LEVEL_VALID) ? psSAOffsets->uOptimisationLevel : ZOR_UNDEF;

	psState->uNumEMCOverflowTemps = 0;
	psState->psMainFirstFragment = nullptr;
	psState->psMainLastFragment = nullptr;
	psState->psCoeffUpdateProg = nullptr;

	if (psSAOffsets->uTempRegisterLimit > ZOR_MAX_HW_TEMP_REGISTERS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many hardware temporary registers.");
	}
}

// Frees every function; functions that only recursion keeps alive lose a call first.
static void FreeAllFunctions(ZOR_STATE *psState)
{
	while (psState->sFuncList.psHead != nullptr) {
		ZEL_BOOL bFreed = ZEL_FALSE;
		LIST_ITERATOR sItr;
		// Repeated passes are needed because freeing a caller can make the functions it called
		// free to go in a later pass.
		for (ListItr_Init(&psState->sFuncList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr && FreeFunction(psState, FUNC_FROM_LIST_ENTRY(sItr.psCurrent))) {
				bFreed = ZEL_TRUE;
			}
		}
		ListItr_Finish(&sItr);
		// A pass that frees nothing means the remaining functions are held by calls among
		// themselves. Removing the target of one call to the first function breaks the cycle, and
		// the next pass tries again.
		if (!bFreed) {
			FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead);
			SetCallTarget(psState, psFunc->psCallSiteHead, nullptr);
		}
	}
}

// Takes the state apart after a compile that returned, with or without an error code. When a
// compile aborts, CompileToHw drops the allocation list instead. The sizes passed to ZorFree are
// recomputed from counts in the state, so those counts must still match what was allocated.
void TearDownCompileState(ZOR_STATE *psState)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_WORK_LIST_ACTIVE) == 0);
	FreeEMCOverflowTemps(psState);
	ZOR_ASSERT_TEXT((psState->uNumEMCOverflowTemps == 0) && (psState->sEMCOverflowTempList.psHead == NULL),
	                "(psState->uNumEMCOverflowTemps == 0) && (IsListEmpty(psOverflowTempList) == ZEL_TRUE)");

	FreeAllFunctions(psState);
	FreeInputRegisterMaps(psState);
	// There is use-def information to drop only when this flag is set.
	if (psState->uFlags2 & ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID) {
		UseDefDropInfoForType(psState, ZOR_REGTYPE_REGARRAY);
		UseDefDropInfoForType(psState, ZOR_REGTYPE_TEMP);
	}

	for (ZOR_CONST_BUFFER &sBuffer : psState->asConstantBuffer) {
		ZorFree(psState, &sBuffer.asRanges, ZorArraySize(psState, sBuffer.uNumRanges, sizeof(TALVERN_CONST_RANGE)));
		sBuffer.uNumRanges = 0;
	}
	if (psState->apsTempVecArray != nullptr) {
		for (ZEL_UINT32 i = 0; i < psState->uIndexableTempArrayCount; i++) {
			ZorFree(psState, &psState->apsTempVecArray[i], sizeof(TEMP_VEC_ARRAY));
		}
		ZorFree(psState, &psState->apsTempVecArray,
		        ZorArraySize(psState, psState->uIndexableTempArrayCount, sizeof(TEMP_VEC_ARRAY *)));
	}
	// The array registers go before the table that holds them, and the count is cleared only after
	// it has given the table's size.
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		FreeVecArrayReg(psState, uArray);
	}
	ZorFree(psState, &psState->apsVecArrayReg, VecArrayTableSize(psState, psState->uNumVecArrayRegs));
	psState->uNumVecArrayRegs = 0;

	for (FIXED_REG_LIST *&psProgram : psState->apsProgram) {
		if (psProgram == nullptr) {
			continue;
		}
		// The loop ends only because DeleteFixedReg takes the entry off the list, so the head is
		// read afresh each time.
		while (psProgram->sList.psHead != nullptr) {
			DeleteFixedReg(psState, FIXED_REG_FROM_ENTRY(psProgram->sList.psHead));
		}
		ZorFree(psState, &psProgram, sizeof(FIXED_REG_LIST));
	}
	FreeInliningParams(psState);
	FreeRegisterGroupIndex(psState);
	if (psState->psPtrListMap != nullptr) {
		TreeMapDestroyEx(psState, psState->psPtrListMap, FreePtrListCallback, psState);
		psState->psPtrListMap = nullptr;
	}

	FreeShaderState(psState);
	FreeRegisterTables(psState);
	ZorReleaseStateMemory(psState);
}

// Checks its arguments, then runs setup, compile, output and teardown under one guard. Arguments
// are refused through ZorPrintAbortLine because no state exists yet to raise an error on.
ZEL_UINT32 CompileToHw(TALVERN_CONTEXT *psContext, const INPUT_INST *psInputProgram,
                       const TALVERN_STATIC_CONSTS *psStaticConsts, const TALVERN_COMPILE_PARAMS *psSAOffsets,
                       TALVERN_HW *psHw, ZEL_UINT32 *pbRefusedNoCodeGeneration)
{
	if (pbRefusedNoCodeGeneration != nullptr) {
		*pbRefusedNoCodeGeneration = ZEL_FALSE;
	}
	// Without a whole context there is nowhere to print and nothing to free with.
	if (psContext == nullptr || psContext->pfnAlloc == nullptr || psContext->pfnFree == nullptr ||
	    psContext->pfnPrint == nullptr) {
		return TV_ERR_GENERIC;
	}
	// On failure the record holds no arrays, whatever the caller left in it.
	if (psHw != nullptr) {
		ClearHwArrays(psHw);
	}
	if (psSAOffsets == nullptr) {
		ZorPrintAbortLine(psContext, TV_ERR_GENERIC, "No compile parameter block (psSAOffsets).", __FILE__, __LINE__);
		return TV_ERR_GENERIC;
	}
	if (psHw == nullptr) {
		ZorPrintAbortLine(psContext, TV_ERR_GENERIC, "No output record (psHw).", __FILE__, __LINE__);
		return TV_ERR_GENERIC;
	}
	if (psSAOffsets->eShaderType > ZOR_SHADERTYPE_CTXSWITCH) {
		ZorPrintAbortLine(psContext, TV_ERR_GENERIC, "Unknown shader type (eShaderType).", __FILE__, __LINE__);
		return TV_ERR_GENERIC;
	}

	ZOR_STATE *psState = ZorCreateState(psContext);
	if (psState == nullptr) {
		return TV_ERR_NO_MEMORY;
	}

	ZEL_UINT32 uResult = TV_OK;
	// Failures arrive in two ways: steps that return an error leave it in uResult, while an abort
	// comes back as uCode and replaces uResult. After a returned error, output generation is
	// skipped but teardown still runs.
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, psSAOffsets, psStaticConsts);
		uResult = CompileIntermediateProgram(psState, psInputProgram);
		if (uResult == TV_OK) {
			uResult = GenerateHwProgram(psState, psHw);
		}
		TearDownCompileState(psState);
	});
	if (uCode != TV_OK) {
		// An abort can leave the guarded steps anywhere, even inside teardown, so memory is
		// released through the allocation list and not by walking structures that may be half
		// built.
		ZorDropAllocationList(psState);
		// The output arrays are released through the context's free callback, separately from the
		// state's own memory, so the caller is not left with a partly filled record.
		FreeHwArrays(psContext->pvAllocHandle, psContext->pfnFree, psHw);
		uResult = uCode;
	}
	// Has to be read before the state is destroyed.
	if (pbRefusedNoCodeGeneration != nullptr) {
		*pbRefusedNoCodeGeneration = psState->bRefusedNoCodeGeneration;
	}
	ZorDestroyState(psState);
	return uResult;
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernCompileToHw(TALVERN_CONTEXT *psContext, const INPUT_INST *psInputProgram,
                                                           const TALVERN_STATIC_CONSTS *psStaticConsts,
                                                           const TALVERN_COMPILE_PARAMS *psSAOffsets, TALVERN_HW *psHw)
{
	return CompileToHw(psContext, psInputProgram, psStaticConsts, psSAOffsets, psHw, nullptr);
}
