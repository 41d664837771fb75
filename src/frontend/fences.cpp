/*
 * Turns input fences and cache operations into barrier instructions appended to the current block.
 * ConvertFence reads the C11 level and scope once and picks the path by opcode and memory flags: a
 * memory barrier for global and image memory, a barrier followed by two IIDF instructions for a
 * cache operation, or a local fence in compute shaders. What each instruction orders is expressed
 * by the memory dependencies attached to it before it is appended.
 */
#include "frontend/fences.h"

#include "frontend/converters.h"
#include "frontend/memory_access.h"
#include "frontend/memory_flags.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"

#define CACHE_MOD_FLAG_WORD7 0x20000000U
#define CACHE_MOD_FLAG_WORD8 0x40000000U
#define IDF_SECOND_OFFSET 0x8000U

// Buffer kinds of fence dependencies.
#define FENCE_BUFFER_LOCAL 3U
#define FENCE_BUFFER_GLOBAL 6U
#define FENCE_BUFFER_IMAGE 7U

// The barrier comes back without dependencies and in no block; the caller adds the dependencies
// for the memory it orders and then appends it.
static INST *NewBarrier(ZOR_STATE *psState, const INPUT_INST *, ZEL_UINT32 eLevel, ZEL_UINT32 eScope)
{
	INST *psBarrier = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	psBarrier->u.psMemBarrier->sCacheDetails.eLevel = eLevel;
	psBarrier->u.psMemBarrier->sCacheDetails.eScope = eScope;
	return psBarrier;
}

static void ConvertGlobalFence(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                               ZEL_UINT32 eLevel, ZEL_UINT32 eScope)
{
	// The opcode adds its own kind to the flagged ones, so a TVOP_FENCE_G with no kind bits still
	// orders global memory.
	ZEL_UINT32 uKinds = psInputInst->uMemoryFlags & (FENCE_KIND_LOCAL | FENCE_KIND_GLOBAL | FENCE_KIND_IMAGE);
	if (psInputInst->eOpCode == TVOP_FENCE_G) {
		uKinds |= FENCE_KIND_GLOBAL;
	} else if (psInputInst->eOpCode == TVOP_IMAGE_FENCE) {
		uKinds |= FENCE_KIND_IMAGE;
	}
	// Only an image fence orders image accesses without a C11 order of its own.
	if (eLevel == LDST_C11ATOMIC_LEVEL_NONE && psInputInst->eOpCode != TVOP_IMAGE_FENCE) {
		return;
	}
	INST *psBarrier = NewBarrier(psState, psInputInst, eLevel, eScope);
	if (eScope > 4) {
		psBarrier->u.psMemBarrier->sCacheDetails.eCacheMode = 2;
	}
	if (uKinds & FENCE_KIND_GLOBAL) {
		AddMemDepAny(psState, psBarrier, FENCE_BUFFER_GLOBAL);
	}
	if (uKinds & FENCE_KIND_IMAGE) {
		AddMemDepAny(psState, psBarrier, FENCE_BUFFER_IMAGE);
	}
	// A level above 4 orders local memory even when the fence does not name it. The local fence in
	// ConvertFence does the reverse and adds global memory at the same levels.
	if (eLevel > 4 || (uKinds & FENCE_KIND_LOCAL) != 0) {
		AddMemDepAny(psState, psBarrier, FENCE_BUFFER_LOCAL);
	}
	AppendInst(psState, psBlock, psBarrier);
}

static void ConvertCacheMod(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ZEL_UINT32 eLevel,
                            ZEL_UINT32 eScope)
{
	INST *psBarrier = NewBarrier(psState, psInputInst, eLevel, eScope);
	MEMBARRIER_PARAMS *psParams = psBarrier->u.psMemBarrier;
	// Both flags are stored at their original bit position: this word becomes 0 or 0x40000000, not
	// 0 or 1.
	psParams->uWord8 = psInputInst->uMemoryFlags & CACHE_MOD_FLAG_WORD8;
	psParams->sCacheDetails.ePersistence = psInputInst->uMemoryFlags & CACHE_MOD_FLAG_WORD7;
	// Scope 4 gives cache mode 1 and scope 5 gives mode 2.
	psParams->sCacheDetails.eCacheMode = eScope < 5 ? 1U : 2U;
	AddMemDepAny(psState, psBarrier, FENCE_BUFFER_GLOBAL);
	AppendInst(psState, psBlock, psBarrier);
	// The two IIDF instructions follow the barrier and differ in their second source: 0, then
	// 0x8000. They depend on global memory like the barrier, which ties the three together.
	for (ZEL_UINT32 uIdf = 0; uIdf < 2; uIdf++) {
		INST *psIdf = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psIdf, IIDF, 0);
		SetSrc(psState, psIdf, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		SetSrc(psState, psIdf, 1, ZOR_REGTYPE_IMMEDIATE, uIdf == 0 ? 0U : IDF_SECOND_OFFSET);
		SetSrc(psState, psIdf, 2, ZOR_REGTYPE_IMMEDIATE, 0);
		IDF_PARAMS *psIdfParams = psIdf->u.psIdf;
		psIdfParams->uWord0 = 1;
		psIdfParams->sCacheDetails.eLevel = eLevel;
		psIdfParams->sCacheDetails.eScope = eScope;
		psIdfParams->sCacheDetails.eCacheMode = 1;
		AddMemDepAny(psState, psIdf, FENCE_BUFFER_GLOBAL);
		AppendInst(psState, psBlock, psIdf);
	}
}

void ConvertFence(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
	GetC11MemoryOrder(psState, psInputInst, &eLevel, &eScope);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	switch (psInputInst->eOpCode) {
	case TVOP_CACHE_MOD:
		ConvertCacheMod(psState, psBlock, psInputInst, eLevel, eScope);
		return;
	case TVOP_IMAGE_FENCE:
	case TVOP_FENCE_G:
		ConvertGlobalFence(psState, psBlock, psInputInst, eLevel, eScope);
		return;
	case TVOP_FENCE:
		// A fence naming local memory besides global or image memory becomes one barrier; its
		// local bit is turned into a dependency there, and no separate ILFENCE is made.
		if (psInputInst->uMemoryFlags & (FENCE_KIND_GLOBAL | FENCE_KIND_IMAGE)) {
			ConvertGlobalFence(psState, psBlock, psInputInst, eLevel, eScope);
			return;
		}
		break;
	case TVOP_FENCE_L:
		break;
	default:
		ZOR_UNREACHABLE();
	}
	// Only compute shaders have local memory to fence.
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		return;
	}
	INST *psFence = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psFence, ILFENCE, 0);
	// The fence reads and writes all of local memory, so nothing moves across it.
	AttachLocalMemoryArrays(psState, psFence, 0, 0);
	AddMemDepAny(psState, psFence, FENCE_BUFFER_LOCAL);
	if (eLevel > 4) {
		AddMemDepAny(psState, psFence, FENCE_BUFFER_GLOBAL);
	}
	AppendInst(psState, psBlock, psFence);
}
