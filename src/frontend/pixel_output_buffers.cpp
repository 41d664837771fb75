// Colour outputs reach the hardware through the render-target layout of the
// parameter block: render targets in output-buffer registers are copied, those
// in tile buffers are loaded and stored per pixel (and per sample) in memory.
#include "frontend/pixel_output_buffers.h"

#include "api/talvern.h"
#include "base/state_flags.h"
#include "frontend/shader_io_helpers.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vreg.h"

// Dependencies are kept per output dword: column c of buffer b is slot 8b + c, so column 3 of
// buffer 2 is slot 19.
#define ZOR_TILE_BUFFER_DEP_KIND 5U
// Constant buffer holding the base pairs: tile buffer b has its two dwords at 2b and 2b + 1.
#define ZOR_TILE_BUFFER_BASE_CONSTS 22U
#define ZOR_LD_DOUBLE_SRC 4U
#define ZOR_LD_TILED_WIDTH_SRC 7U
#define ZOR_ST_BASE_SRC 2U
#define ZOR_ST_OFFSET_SRC 4U
#define ZOR_ST_DATA_SRC 12U
// Width of the read and written masks: four bits for each of up to 16 render targets.
#define ZOR_PIXEL_OUTPUT_MASK_BITS 64U
#define ZOR_MSAA_MODE_EDGE 3U

// Base, offset and data operands are left to the caller: AccessTileBuffer fills them in for a
// load, EmitTiledStore for a store.
INST *CreateTiledLoadStore(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uOutputOffset, ZEL_BOOL bDouble)
{
	ZOR_ASSERT(eOpcode == ILD || eOpcode == ISTTILED);
	INST *psInst = CreateLoadStoreInst(psState, nullptr, eOpcode);
	psInst->u.psLdSt->uWord6 = 1;
	AddMemDep(psState, psInst, ZOR_TILE_BUFFER_DEP_KIND, uOutputOffset);
	SetMemLoadStoreDataSize(psState, psInst, 4);
	if (bDouble) {
		// AccessTileBuffer only starts a pair on an even column, and 8 * buffer is even too, so
		// its offsets keep this rule.
		ZOR_ASSERT((uOutputOffset % 2) == 0);
		if (eOpcode == ILD) {
			// A load pair is widened through its burst length and two immediate sources, while a
			// store pair has its data size set to 8 instead.
			psInst->u.psLdSt->uBurstLengthInBytes *= 2;
			SetSrc(psState, psInst, ZOR_LD_DOUBLE_SRC, ZOR_REGTYPE_IMMEDIATE, 2);
			SetSrc(psState, psInst, ZOR_LD_TILED_WIDTH_SRC, ZOR_REGTYPE_IMMEDIATE, 16);
		} else {
			ZOR_ASSERT(eOpcode == ISTTILED);
			SetMemLoadStoreDataSize(psState, psInst, 8);
		}
		// The second dword has a slot of its own. Without this entry, an access to that dword
		// alone would share no dependency with the pair.
		AddMemDep(psState, psInst, ZOR_TILE_BUFFER_DEP_KIND, uOutputOffset + 1);
	}
	return psInst;
}

INST *EmitTiledStore(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psCoverage,
                     const ARG *psBasePair, const ARG *psOffset, ZEL_UINT32 uOutputOffset, ZEL_UINT32 uReg,
                     ZEL_UINT32 uReg2)
{
	ZEL_BOOL bDouble = uReg2 != ZOR_UNDEF;
	INST *psInst = CreateTiledLoadStore(psState, ISTTILED, uOutputOffset, bDouble);
	SetSrcFromArg(psState, psInst, ZOR_ST_BASE_SRC, &psBasePair[0]);
	SetSrcFromArg(psState, psInst, ZOR_ST_BASE_SRC + 1, &psBasePair[1]);
	SetSrcFromArg(psState, psInst, ZOR_ST_OFFSET_SRC, psOffset);
	SetSrc(psState, psInst, ZOR_ST_DATA_SRC, ZOR_REGTYPE_TEMP, uReg);
	if (bDouble) {
		// A pair carries one source more than a single store, so the count grows before that
		// source is set.
		SetArgumentCount(psState, psInst, psInst->uArgumentCount + 1);
		SetSrc(psState, psInst, ZOR_ST_DATA_SRC + 1, ZOR_REGTYPE_TEMP, uReg2);
	}
	ARG sPred;
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	// The test goes in at the same place as the store but ahead of it, so the predicate is defined
	// by the time the store reads it.
	EmitTestToNewPredicate(psState, psBlock, nullptr, psBefore, IUCOMP32, &sPred, TEST_TYPE_NEQ, psCoverage, &sZero);
	SetPredSrc(psState, psInst, sPred.uNumber, ZEL_FALSE);
	if (psBefore != nullptr) {
		InsertInstBefore(psState, psBlock, psInst, psBefore);
	} else {
		AppendInst(psState, psBlock, psInst);
	}
	return psInst;
}

// One render target as the conversion reads it from any of the layouts.
typedef struct PIXEL_RT_TAG {
	// TV_RT_OUTPUT_REGISTERS or TV_RT_MEMORY; ConvertPixelOutputBuffers raises an error for
	// another value once it meets an accessed dword of the target.
	ZEL_UINT32 eDest;
	ZEL_UINT64 uRegisters;
	// First output register of a target in registers, or the tile-buffer number of a target in
	// memory.
	ZEL_UINT32 uLocation;
	// First column inside the tile buffer; stays 0 for a target in output registers.
	ZEL_UINT32 uBufferOffset;
} PIXEL_RT;

// The registers of one tile buffer in use, by column.
typedef struct PIXEL_TILE_BUFFER_TAG {
	ZEL_UINT32 uBuffer;
	// The output temporary held by each column, or ZOR_UNDEF where no accessed output lies.
	ZEL_UINT32 auInternalReg[DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL];
} PIXEL_TILE_BUFFER;

// TV2_MRT wins over TV2_MRT_LOADSTORE and gives loads and stores the same layout; the latter has
// one layout for each direction. A null result means neither flag is set, and GetRenderTarget then
// supplies the default target.
static const TALVERN_RT_SETUP *GetRenderTargetLayout(ZOR_STATE *psState, ZEL_BOOL bLoad)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	const TALVERN_RT_SETUP *psSetup = nullptr;
	if (psState->uCompilerFlags2 & TV2_MRT) {
		psSetup = psParams->psMRTSetup;
	} else if (psState->uCompilerFlags2 & TV2_MRT_LOADSTORE) {
		psSetup = bLoad ? psParams->psMRTSetupAlt0 : psParams->psMRTSetupAlt1;
	} else {
		return nullptr;
	}
	if (psSetup == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "A render-target layout is asked for but not given.");
	}
	if (psSetup->ui32NumRenderTargets > TALVERN_MAX_OUT_SURFACES) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "More than 16 render targets.");
	}
	// A layout with no targets may leave out its resources, as no target is then looked up.
	if (psSetup->ui32NumRenderTargets != 0 && psSetup->psResources == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Render-target setup without resources.");
	}
	return psSetup;
}

static PIXEL_RT GetRenderTarget(const TALVERN_RT_SETUP *psSetup, ZEL_UINT32 uRT)
{
	PIXEL_RT sRT = {};
	if (psSetup == nullptr) {
		// No layout: one render target of four output registers from 0.
		sRT.eDest = TV_RT_OUTPUT_REGISTERS;
		sRT.uRegisters = 4;
		return sRT;
	}
	const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uRT];
	sRT.eDest = psResource->eRenderTargetDest;
	// Sizes round up to whole dwords: 6 bytes give (6 + 3) / 4 = 2. The sum is 64-bit because a
	// size just below the 32-bit limit would otherwise wrap to 0 registers.
	sRT.uRegisters = (static_cast<ZEL_UINT64>(psResource->ui32IntermediateSizeInBytes) + 3) / 4;
	if (sRT.eDest == TV_RT_MEMORY) {
		sRT.uLocation = psResource->u.sTileBuffer.ui32ChunkIndex;
		sRT.uBufferOffset = psResource->u.sTileBuffer.ui32RegisterOffset;
	} else {
		sRT.uLocation = psResource->u.sOutputRegisters.ui32RegisterIndex;
	}
	return sRT;
}

// The row of tile buffer uBuffer, made on first use; rows stay in increasing
// buffer order so the accesses come out in a fixed order.
static PIXEL_TILE_BUFFER *GetTileBufferRow(ZOR_STATE *psState, PIXEL_TILE_BUFFER *asRows, ZEL_UINT32 *puRowCount, ZEL_UINT32 uBuffer)
{
	// Stops at the first row not below uBuffer. With rows for buffers 1 and 4, buffer 2 stops at
	// position 1, row 4 moves up to position 2 and the new row goes between them. As rows can
	// move, a returned pointer holds only until the next call.
	ZEL_UINT32 uPos = 0;
	while (uPos < *puRowCount && asRows[uPos].uBuffer < uBuffer) {
		uPos++;
	}
	if (uPos < *puRowCount && asRows[uPos].uBuffer == uBuffer) {
		return &asRows[uPos];
	}
	// Each render target names one tile buffer and GetRenderTargetLayout limits the targets, so
	// there are never more rows than targets.
	ZOR_ASSERT(*puRowCount < TALVERN_MAX_OUT_SURFACES);
	for (ZEL_UINT32 uMove = *puRowCount; uMove > uPos; uMove--) {
		asRows[uMove] = asRows[uMove - 1];
	}
	(*puRowCount)++;
	asRows[uPos].uBuffer = uBuffer;
	// The row holds either uninitialised memory or the columns of the row that was just moved up,
	// so each column has to be reset.
	for (ZEL_UINT32 &uReg : asRows[uPos].auInternalReg) {
		uReg = ZOR_UNDEF;
	}
	return &asRows[uPos];
}

// The pixel's coverage: the sample mask, narrowed by the coverage-mask output.
static void GetStoreCoverage(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psCoverage)
{
	ZEL_UINT32 uMaskReg = (psState->uCompilerFlags & TV_MSAA_RT) != 0 ? 48U : 49U;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uMaskReg, PROGRAM_MAIN, psCoverage, ZEL_FALSE);
	if (psState->uFlags & ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT) {
		const ARG *psCoverageMask = &psState->sShader.psPS->sCoverageMaskOutput;
		// FinishPixelShader runs MakeUnreachedSpecialOutputs before the stores, so the mask has a
		// register even if only unreachable code writes it.
		ZOR_ASSERT(psCoverageMask->uType != ZOR_REGTYPE_DUMMY);
		ARG sAnd = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sAnd, psCoverage, psCoverageMask);
		*psCoverage = sAnd;
	}
}

// Distance from one sample's copy to the next. From 2 samples up, stride times count is 16384 (4 *
// 4096, 8 * 2048); with 1 sample the stride is never added. Other counts, 0 included, are errors.
static ZEL_UINT32 GetSampleStride(ZOR_STATE *psState, ZEL_UINT32 uSamples)
{
	switch (uSamples) {
	case 1:
	case 2:
		return 8192;
	case 4:
		return 4096;
	case 8:
		return 2048;
	default:
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Tile-buffer stores need 1, 2, 4 or 8 samples.");
	}
}

// Emits either one store for the whole pixel or one for each sample. The two forms take their
// offset from different register banks and differ in what they test: the full coverage or a single
// bit of it.
static void StoreTileBufferColumn(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psCoverage,
                                  const ARG *psBasePair, ZEL_UINT32 uColumn, ZEL_UINT32 uOutputOffset,
                                  ZEL_UINT32 uReg, ZEL_UINT32 uReg2)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ARG sOffset;
	if (psParams->eMSAAMode == ZOR_MSAA_MODE_EDGE) {
		GetPixelOutputBufferSpecialReg(psState, ZEL_TRUE, uColumn, &sOffset);
		EmitTiledStore(psState, psBlock, nullptr, psCoverage, psBasePair, &sOffset, uOutputOffset, uReg, uReg2);
		return;
	}
	// Without TV_MSAA_RT the sample count of the parameter block is ignored, and the single store
	// depends on bit 0 of the coverage.
	ZEL_UINT32 uSamples = (psState->uCompilerFlags & TV_MSAA_RT) != 0 ? psParams->uSampleCount : 1U;
	ZEL_UINT32 uStride = GetSampleStride(psState, uSamples);
	GetPixelOutputBufferSpecialReg(psState, ZEL_FALSE, uColumn, &sOffset);
	for (ZEL_UINT32 uSample = 0; uSample < uSamples; uSample++) {
		ARG sImm;
		// The offset builds up from sample to sample: with 4 samples the stores go to the base
		// offset plus 0, 4096, 8192 and 12288.
		if (uSample > 0) {
			ARG sNext = MakeNewTempArg(psState);
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uStride, &sImm);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sNext, &sOffset, &sImm);
			sOffset = sNext;
		}
		// Keeps only this sample's bit, for example 4 for sample 2. EmitTiledStore tests the
		// result against 0, so an uncovered sample keeps its old contents in memory.
		ARG sSampleCoverage = MakeNewTempArg(psState);
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1U << uSample, &sImm);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sSampleCoverage, psCoverage, &sImm);
		EmitTiledStore(psState, psBlock, nullptr, &sSampleCoverage, psBasePair, &sOffset, uOutputOffset, uReg,
		               uReg2);
	}
}

// The base pair is loaded once and shared by the accesses to this buffer. Loads are not predicated
// and leave psCoverage unread.
static void AccessTileBuffer(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_BOOL bLoad,
                             const PIXEL_TILE_BUFFER *psTB, const ARG *psCoverage)
{
	ZEL_UINT32 uBuffer = psTB->uBuffer;
	ARG asBase[2];
	LoadDriverConstant(psState, psBlock, psBefore, ZOR_TILE_BUFFER_BASE_CONSTS, 2 * uBuffer, nullptr, 0, &asBase[0]);
	LoadDriverConstant(psState, psBlock, psBefore, ZOR_TILE_BUFFER_BASE_CONSTS, 2 * uBuffer + 1, nullptr, 0,
	                   &asBase[1]);
	for (ZEL_UINT32 uColumn = 0; uColumn < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL; uColumn++) {
		ZEL_UINT32 uReg = psTB->auInternalReg[uColumn];
		if (uReg == ZOR_UNDEF) {
			continue;
		}
		ZEL_UINT32 uReg2 = ZOR_UNDEF;
		// Only an even column pairs with its right neighbour: 2 and 3 go together, 1 and 2 do not,
		// because CreateTiledLoadStore needs an even offset. The two temporaries need not be
		// consecutive, as each is an operand of its own.
		if ((uColumn % 2) == 0 && uColumn + 1 < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL) {
			uReg2 = psTB->auInternalReg[uColumn + 1];
		}
		ZEL_BOOL bPair = uReg2 != ZOR_UNDEF;
		ZEL_UINT32 uOutputOffset = 8 * uBuffer + uColumn;
		if (bLoad) {
			INST *psLoad = CreateTiledLoadStore(psState, ILD, uOutputOffset, bPair);
			SetDestCount(psState, psLoad, bPair ? 2 : 1);
			SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, uReg);
			if (bPair) {
				SetDest(psState, psLoad, 1, ZOR_REGTYPE_TEMP, uReg2);
			}
			SetSrcFromArg(psState, psLoad, 0, &asBase[0]);
			SetSrcFromArg(psState, psLoad, 1, &asBase[1]);
			ARG sOffset;
			// Loads take their offset from the first bank in every MSAA mode; only stores switch
			// banks.
			GetPixelOutputBufferSpecialReg(psState, ZEL_TRUE, uColumn, &sOffset);
			SetSrcFromArg(psState, psLoad, 2, &sOffset);
			if (psBefore != nullptr) {
				InsertInstBefore(psState, psBlock, psLoad, psBefore);
			} else {
				AppendInst(psState, psBlock, psLoad);
			}
		} else {
			StoreTileBufferColumn(psState, psBlock, psCoverage, asBase, uColumn, uOutputOffset, uReg, uReg2);
		}
		// The second column went with the pair, so it is skipped rather than accessed again by
		// itself.
		if (bPair) {
			uColumn++;
		}
	}
}

// Works in two steps. The walk over the render targets copies register outputs at once but only
// notes memory outputs in their tile-buffer rows. The rows are accessed afterwards, when they are
// complete, so that neighbouring columns can pair up even if they belong to different render
// targets.
void ConvertPixelOutputBuffers(ZOR_STATE *psState, ZEL_BOOL bLoad)
{
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	const TALVERN_RT_SETUP *psSetup = GetRenderTargetLayout(psState, bLoad);
	ZEL_UINT32 uRTCount = psSetup != nullptr ? psSetup->ui32NumRenderTargets : 1U;
	ZEL_UINT64 uMask = bLoad ? psPS->uOutputReadMask : psPS->uOutputWrittenMask;
	CODEBLOCK *psBlock = bLoad ? psState->psMainFirstFragment->sCfg.psEntry : psState->psMainLastFragment->sCfg.psExit;
	// Taken before anything is inserted, so the loads come out in the order they are emitted,
	// ahead of the code already in the block. Stores have no such point and are appended.
	INST *psBefore = bLoad ? GetFirstInst(psBlock) : nullptr;

	PIXEL_TILE_BUFFER asTileBuffers[TALVERN_MAX_OUT_SURFACES];
	ZEL_UINT32 uTileBufferCount = 0;
	for (ZEL_UINT32 uRT = 0; uRT < uRTCount; uRT++) {
		PIXEL_RT sRT = GetRenderTarget(psSetup, uRT);
		// Dword d of target t is bit 4t + d, so dword 1 of target 3 is bit 13. A target of more
		// than four dwords runs on into the bits of the next targets, and the 64-bit limit keeps
		// the shift below defined.
		for (ZEL_UINT64 uDword = 0; uDword < sRT.uRegisters && 4ULL * uRT + uDword < ZOR_PIXEL_OUTPUT_MASK_BITS;
		     uDword++) {
			ZEL_UINT32 uBit = static_cast<ZEL_UINT32>(4ULL * uRT + uDword);
			if ((uMask & (1ULL << uBit)) == 0) {
				continue;
			}
			ZEL_UINT32 uOutput = psPS->uPixelOutputVRegBase + uBit;
			if (sRT.eDest == TV_RT_OUTPUT_REGISTERS) {
				// uDword is 64-bit, so a huge register index cannot wrap past this check.
				if (sRT.uLocation + uDword >= DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "A render target beyond the output registers.");
				}
				ARG sOutput;
				ARG sBuffer;
				InitInstArg(psState, ZOR_REGTYPE_TEMP, uOutput, &sOutput);
				// SetUpPixelShaderEntry binds this block of temporaries to the pixel-output fixed
				// registers, so a plain move is all a register target needs.
				InitInstArg(psState, ZOR_REGTYPE_TEMP,
				            psPS->uHwPixelOutputTempReg + sRT.uLocation + static_cast<ZEL_UINT32>(uDword), &sBuffer);
				EmitInst1Src(psState, psBlock, nullptr, psBefore, IMOV, bLoad ? &sOutput : &sBuffer,
				             bLoad ? &sBuffer : &sOutput);
			} else if (sRT.eDest == TV_RT_MEMORY) {
				// psSetup is not null here: without a layout, GetRenderTarget only returns a
				// target in output registers.
				if (sRT.uLocation >= psSetup->ui32NumTileBufferChunks) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "A render target in a tile buffer the layout does not have.");
				}
				// Tile-buffer numbers reach dword 2b + 1 of the base constants and slot 8b + 7.
				if (sRT.uLocation >= 0x1FFFFFFFU) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "Tile-buffer number out of range.");
				}
				ZEL_UINT64 uColumn = sRT.uBufferOffset + uDword;
				if (uColumn >= DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "uBufferOffset < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL");
				}
				PIXEL_TILE_BUFFER *psTB = GetTileBufferRow(psState, asTileBuffers, &uTileBufferCount, sRT.uLocation);
				// A taken column means that two outputs overlap in the tile buffer, and the row
				// can hold only one of them.
				if (psTB->auInternalReg[uColumn] != ZOR_UNDEF) {
					ZOR_USER_ERROR(TV_ERR_GENERIC, "psTB->auInternalReg[uBufferOffset] == ZOR_UNDEF");
				}
				psTB->auInternalReg[uColumn] = uOutput;
			} else {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "psMRTResource->eRenderTargetDest == TV_RT_MEMORY");
			}
		}
	}
	// With register targets only, the work is done, and no coverage has to be fetched.
	if (uTileBufferCount == 0) {
		return;
	}
	ARG sCoverage = {};
	if (!bLoad) {
		GetStoreCoverage(psState, psBlock, &sCoverage);
	}
	for (ZEL_UINT32 uRow = 0; uRow < uTileBufferCount; uRow++) {
		AccessTileBuffer(psState, psBlock, psBefore, bLoad, &asTileBuffers[uRow], &sCoverage);
	}
}
