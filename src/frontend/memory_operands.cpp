// Operands that live in memory rather than registers: compute local memory
// (regions laid out as register arrays before the main function converts)
// and memory buffers addressed through base addresses in driver constants;
// and the input registers of the compute local-memory-update program.
#include "api/talvern.h"
#include "base/state_flags.h"
#include "frontend/convert_program.h"
#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/regtype.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Dwords of the array that backs local memory as a whole.
#define ZOR_LOCAL_MEMORY_ARRAY_DWORDS 7168U
// Driver constant buffers of memory-buffer base addresses (two words each) and sizes.
#define ZOR_MEMORY_BUFFER_BASE_CONST_BUFFER 25U
// Indexed by the buffer tag itself, one dword per buffer, while the base-address buffer is indexed
// by twice the tag.
#define ZOR_MEMORY_BUFFER_SIZE_CONST_BUFFER 30U
#define ZOR_MEMORY_BUFFER_BUFFER_TYPE 6U

/*
 * Compute local memory.
 */

void SetUpComputeLocalMemory(ZOR_STATE *psState)
{
	// Runs after the flat-addressed marks are set and before operands are resolved, because it
	// turns those marks into array numbers and offsets that GetLocalMemoryRegister only looks up.
	// There are three layouts: no declared regions, exactly one, or several, where flat-addressed
	// regions share one array and the others get their own.
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	psCS->uLocalMemArrayIdx = ZOR_UNDEF;
	psCS->uFlatAddressLocalMemArrayIdx = ZOR_UNDEF;
	psCS->bUndefinedForcedRegion = ZEL_FALSE;
	ZEL_UINT32 uRegions = psParams->uLocalMemoryCount;
	for (ZEL_UINT32 uRegion = 0; uRegion < uRegions; uRegion++) {
		const TALVERN_LOCAL_MEMORY *psDesc = &psParams->psLocalMemory[uRegion];
		// A region forced to memory with an unknown size is only recorded here. The loop comes
		// ahead of the early returns, so the flag is valid for all the layouts.
		if (psDesc->bForceToMemory && psDesc->uSizeInDwords == ZOR_UNDEF) {
			psCS->bUndefinedForcedRegion = ZEL_TRUE;
		}
	}
	if (uRegions == 0) {
		psCS->uLocalMemArrayIdx =
		    AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, ZOR_LOCAL_MEMORY_ARRAY_DWORDS);
		return;
	}
	ZOR_ASSERT(psCS->asLocalMem != NULL && psCS->uLocalMemCount == uRegions);
	// A single region takes the whole backing array whatever its declared size, so an undefined
	// size is accepted here. Its offset of 0 means that the addition in GetLocalMemoryRegister
	// changes nothing when the region is also marked flat-addressed.
	if (uRegions == 1) {
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[0];
		psRegion->uArrayIdx =
		    AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, ZOR_LOCAL_MEMORY_ARRAY_DWORDS);
		psRegion->uDwordOffset = 0;
		return;
	}
	// Flat-addressed regions are placed end to end in declaration order. With sizes 16, 8 and 32
	// where the second is not flat, the first gets offset 0, the third gets 16, and the shared
	// array has 48 dwords. The running total is 64-bit so that the limit check below sees a sum
	// that a 32-bit counter would have wrapped.
	ZEL_UINT64 uFlatDwords = 0;
	ZEL_BOOL bAnyFlat = ZEL_FALSE;
	for (ZEL_UINT32 uRegion = 0; uRegion < uRegions; uRegion++) {
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		ZEL_UINT32 uSize = psParams->psLocalMemory[uRegion].uSizeInDwords;
		if (!psRegion->bFlatAddressed) {
			psRegion->uArrayIdx =
			    AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, uSize);
			continue;
		}
		// An unknown size would leave the start of the next flat region undetermined, so it is
		// refused for regions that go into the shared array.
		if (uSize == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "uSizeInDwords != ZOR_UNDEF");
		}
		psRegion->uDwordOffset = static_cast<ZEL_UINT32>(uFlatDwords);
		uFlatDwords += uSize;
		// Offsets of later regions must stay below the undefined marker.
		if (uFlatDwords >= ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Flat-addressed local memory is too large.");
		}
		bAnyFlat = ZEL_TRUE;
	}
	if (!bAnyFlat) {
		return;
	}
	// The shared array can be created only once the total is known, which is why the flat regions
	// get their array number in a second pass.
	ZEL_UINT32 uShared = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM,
	                                    static_cast<ZEL_UINT32>(uFlatDwords));
	psCS->uFlatAddressLocalMemArrayIdx = uShared;
	for (ZEL_UINT32 uRegion = 0; uRegion < uRegions; uRegion++) {
		if (psCS->asLocalMem[uRegion].bFlatAddressed) {
			psCS->asLocalMem[uRegion].uArrayIdx = uShared;
		}
	}
}

static ZEL_UINT32 FindLocalMemoryRegion(ZOR_STATE *psState, ZEL_UINT32 uTag)
{
	// Regions are found by tag, not by position; when a tag occurs twice the first region wins.
	// ZOR_UNDEF means no match, and both callers turn it into a user error.
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	for (ZEL_UINT32 uRegion = 0; uRegion < psParams->uLocalMemoryCount; uRegion++) {
		if (psParams->psLocalMemory[uRegion].uTag == uTag) {
			return uRegion;
		}
	}
	return ZOR_UNDEF;
}

void MarkLocalMemoryFlatAddressed(ZOR_STATE *psState, ZEL_UINT32 uRegionTag)
{
	// Without declared regions there is nothing to mark, so the call returns quietly, as it does
	// outside compute shaders. A mark set after the layout would have no offset in the shared
	// array behind it.
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE || psState->psSAOffsets->uLocalMemoryCount == 0) {
		return;
	}
	ZEL_UINT32 uRegion = FindLocalMemoryRegion(psState, uRegionTag);
	if (uRegion == ZOR_UNDEF) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uRegion < psState->psSAOffsets->uLocalMemoryCount");
	}
	psState->sShader.psCS->asLocalMem[uRegion].bFlatAddressed = ZEL_TRUE;
}

void GetLocalMemoryRegister(ZOR_STATE *psState, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChannel,
                            ZEL_UINT32 *puArrayIdx, ZEL_UINT32 *puOffset)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE");
	}
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	ZOR_ASSERT(uChannel < 4);
	// Registers hold four dwords each: register 3, channel 2 gives 2 + 4 * 3 = 14. The 64-bit sum
	// keeps a huge register number from wrapping to a small offset that would pass the bound
	// check.
	ZEL_UINT64 uOffset = uChannel + 4ULL * psOperand->uNum;
	ZEL_UINT32 uArray;
	if (psState->psSAOffsets->uLocalMemoryCount != 0) {
		ZEL_UINT32 uRegion = FindLocalMemoryRegion(psState, psOperand->uArrayTag);
		if (uRegion == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uRegion < psState->psSAOffsets->uLocalMemoryCount");
		}
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		uArray = psRegion->uArrayIdx;
		// Regions with an array of their own start at dword 0; those in the shared array need
		// their start added. A region starting at 16 turns offset 14 into 30.
		if (psRegion->bFlatAddressed) {
			uOffset += psRegion->uDwordOffset;
		}
	} else {
		if (psOperand->uArrayTag != 0) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psOperand->uArrayTag == 0");
		}
		uArray = psCS->uLocalMemArrayIdx;
	}
	ZOR_ASSERT(uArray != ZOR_UNDEF && uArray < psState->uNumVecArrayRegs);
	// A constant offset past its array would name another region's dwords.
	if (uOffset >= psState->apsVecArrayReg[uArray]->uRegs) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Local memory offset past its region.");
	}
	*puArrayIdx = uArray;
	*puOffset = static_cast<ZEL_UINT32>(uOffset);
}

INST *ConvertLocalMemoryAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArgOut, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uChannel, ZEL_BOOL bLoad)
{
	ZEL_UINT32 uArray, uOffset;
	GetLocalMemoryRegister(psState, psOperand, uChannel, &uArray, &uOffset);
	ARG sElement;
	InitArrayArg(psState, uArray, uOffset, &sElement);
	RecordInputRegisterMapping(psState, psOperand, uChannel, &sElement, !bLoad);

	INST *psInst;
	// A store reads its data from a temporary created here, so the caller has to put the value
	// into it ahead of the returned instruction. A load gets its temporary further down, or inside
	// EmitIndexedAccessAt when it is indexed.
	if (!bLoad) {
		*psArgOut = MakeNewTempArg(psState);
	}
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ARG sIndex;
		GetRelativeIndexInDwords(psState, psBlock, psOperand, &sIndex);
		psInst = EmitIndexedAccessAt(psState, psBlock, bLoad, uArray, uOffset, &sIndex, psArgOut);
	} else if (bLoad) {
		*psArgOut = MakeNewTempArg(psState);
		psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMREAD, psArgOut, &sElement);
	} else {
		psInst = EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMWRITE, &sElement, psArgOut);
	}
	// Dependencies are keyed by region tag, or by 0 when no regions are declared, which is then
	// the one tag GetLocalMemoryRegister accepts.
	ZEL_UINT32 uIndex = psState->psSAOffsets->uLocalMemoryCount != 0 ? psOperand->uArrayTag : 0U;
	AddMemDep(psState, psInst, LDST_BUFFER_TYPE_LOCALM, uIndex);
	return psInst;
}

void CreateComputeInputFixedRegs(ZOR_STATE *psState, ZEL_BOOL bInArray)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Only compute programs have a local-memory update program.");
	}
	FIXED_REG **apsTable = psState->sShader.psCS->apsUpdateInputFixedReg;
	for (ZEL_UINT32 i = 0; i < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS; i++) {
		apsTable[i] = nullptr;
	}
	CreateInputFixedRegRange(psState, PROGRAM_LOCAL_MEMORY_UPDATE, apsTable, 0, ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS,
	                         bInArray);
}

/*
 * Memory buffers.
 */

// The caller's remap entry of a buffer tag, or NULL when the defaults apply.
static const TALVERN_MEMORY_BUFFER_REMAP_ENTRY *FindMemoryBufferRemap(ZOR_STATE *psState, ZEL_UINT32 uBufferTag)
{
	const TALVERN_MEMORY_BUFFER_REMAP *psRemap =
	    static_cast<const TALVERN_MEMORY_BUFFER_REMAP *>(psState->psSAOffsets->psMemoryBufferDescs);
	// The tag is a direct index into the caller's table. No table, a tag past its end, and an
	// entry whose buffer is undefined all mean the same thing: use the default constant buffers.
	if (psRemap == nullptr || psRemap->asEntries == nullptr || uBufferTag >= psRemap->uCount) {
		return nullptr;
	}
	const TALVERN_MEMORY_BUFFER_REMAP_ENTRY *psEntry = &psRemap->asEntries[uBufferTag];
	return psEntry->uBuffer == ZOR_UNDEF ? nullptr : psEntry;
}

// A driver-constant dword named by the caller, refused when the buffer is not one.
static void LoadRemappedConstant(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uBuffer, ZEL_UINT64 uDword,
                                 ARG *psResult)
{
	// uDword arrives as 64 bits so that the address offset plus one, formed in
	// GetMemoryBufferBase, cannot wrap to 0 before this check.
	if (uBuffer >= sizeof(psState->psSAOffsets->asConstBuffDesc) / sizeof(psState->psSAOffsets->asConstBuffDesc[0]) || uDword >= ZOR_UNDEF) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Memory buffer remap entry out of range.");
	}
	LoadDriverConstant(psState, psBlock, nullptr, uBuffer, static_cast<ZEL_UINT32>(uDword), nullptr, 0, psResult);
}

void GetMemoryBufferBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uBufferTag, ARG *psBasePair)
{
	const TALVERN_MEMORY_BUFFER_REMAP_ENTRY *psEntry = FindMemoryBufferRemap(psState, uBufferTag);
	if (psEntry != nullptr) {
		LoadRemappedConstant(psState, psBlock, psEntry->uBuffer, psEntry->uAddrOffset, &psBasePair[0]);
		LoadRemappedConstant(psState, psBlock, psEntry->uBuffer, psEntry->uAddrOffset + 1ULL, &psBasePair[1]);
		return;
	}
	// Each base address takes two consecutive dwords, so tag 3 reads dwords 6 and 7. The check
	// covers the second dword, the higher of the two.
	ZEL_UINT64 uLow = 2ULL * uBufferTag;
	if (uLow + 1 >= ZOR_UNDEF) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Memory buffer number out of range.");
	}
	LoadDriverConstant(psState, psBlock, nullptr, ZOR_MEMORY_BUFFER_BASE_CONST_BUFFER, static_cast<ZEL_UINT32>(uLow),
	                   nullptr, 0, &psBasePair[0]);
	LoadDriverConstant(psState, psBlock, nullptr, ZOR_MEMORY_BUFFER_BASE_CONST_BUFFER,
	                   static_cast<ZEL_UINT32>(uLow + 1), nullptr, 0, &psBasePair[1]);
}

static void GetMemoryBufferSize(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uBufferTag, ARG *psSize)
{
	const TALVERN_MEMORY_BUFFER_REMAP_ENTRY *psEntry = FindMemoryBufferRemap(psState, uBufferTag);
	if (psEntry != nullptr) {
		LoadRemappedConstant(psState, psBlock, psEntry->uBuffer, psEntry->uSizeOffset, psSize);
		return;
	}
	LoadDriverConstant(psState, psBlock, nullptr, ZOR_MEMORY_BUFFER_SIZE_CONST_BUFFER, uBufferTag, nullptr, 0, psSize);
}

void ConvertMemoryBufferAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uChannel, ZEL_BOOL bLoad, ZEL_UINT32 uTempNum)
{
	ZOR_ASSERT(psOperand->eType == TVREG_TYPE_MEMORY_BUFFER || psOperand->eType == TVREG_TYPE_MEMORY_BUFFER_COHERENT);
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	// Register 1, channel 2 gives 4 * (2 + 4) = 24 bytes.
	ZEL_UINT64 uByteOffset = 4ULL * (uChannel + 4ULL * psOperand->uNum);
	// The offset is an unsigned 32-bit byte count.
	if (uByteOffset > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(uCode, "Memory buffer offset out of range.");
	}
	ARG asBase[2];
	GetMemoryBufferBase(psState, psBlock, psOperand->uArrayTag, asBase);
	ARG sIndex;
	ZEL_UINT32 uStride;
	GetRelativeIndexArg(psState, psBlock, psOperand, &sIndex, &uStride);
	ZEL_BOOL bIndexed = psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE;

	ARG sLive;
	if (!bLoad && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		// Discarded pixels must not write memory either: the store runs
		// under "not skipped", which covers the sample mask and the discard.
		sLive = MakeNewPredicateArg(psState);
		EmitPixelWritePredicate(psState, psBlock, ZEL_TRUE, ZEL_FALSE, &sLive);
	}

	ARG sSize;
	ZEL_BOOL bRangeCheck = (psState->uCompilerFlags2 & TV2_RANGE_CHECK_SSBOS) != 0;
	// The size is loaded before the access is emitted, because these calls append to the block and
	// the access reads it.
	if (bRangeCheck) {
		GetMemoryBufferSize(psState, psBlock, psOperand->uArrayTag, &sSize);
	}

	ZEL_UINT32 uOffset = static_cast<ZEL_UINT32>(uByteOffset);
	// Below 2^31 the offset has the same value read as signed or unsigned, so both are allowed;
	// from 0x80000000 up only the unsigned reading is right.
	ZEL_UINT32 eStaticSigned = uOffset < 0x80000000U ? (ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED)
	                                                 : ZOR_SIGNEDNESS_UNSIGNED;
	INST *psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, bLoad, 0, 1, 4, asBase, uOffset, eStaticSigned,
	                             bIndexed ? &sIndex : nullptr, bIndexed ? uStride : 0,
	                             bIndexed ? ZOR_SIGNEDNESS_UNSIGNED : ZOR_SIGNEDNESS_UNKNOWN);
	// uTempNum is the register for both directions: a load writes it and a store reads it, so for
	// a store the caller must have filled it already.
	if (bLoad) {
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uTempNum);
	} else {
		SetSrc(psState, psInst, 12, ZOR_REGTYPE_TEMP, uTempNum);
		// This must repeat the condition that created sLive, which holds nothing in other cases.
		if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
			SetPredSrc(psState, psInst, sLive.uNumber, ZEL_TRUE);
		}
	}
	if (bRangeCheck) {
		SetMemStartAddrSrcs(psState, psInst, asBase);
		SetMemBufferSizeSrc(psState, psInst, &sSize);
	}
	AddMemDepAny(psState, psInst, ZOR_MEMORY_BUFFER_BUFFER_TYPE);
	if (psOperand->eType == TVREG_TYPE_MEMORY_BUFFER_COHERENT) {
		SetMemCachePersistence(psState, psInst, LDST_CACHE_PERSIST_PRIORITY_1);
	}
}
