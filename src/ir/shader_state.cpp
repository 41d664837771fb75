/*
 * Allocates, initialises and frees the part of the compiler state that depends on the shader type.
 * Creation and release both switch on the type in the parameter block, so that type must stay the
 * same between them. Vertex and geometry shaders share one kind of state; a domain shader has that
 * state too, with a hull state hanging from it, which fixes the order: vertex part first when
 * building, last when freeing. Structures are zeroed, then the fields for which 0 could be a real
 * register or array index are set to ZOR_UNDEF.
 */
#include "ir/shader_state.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "ir/vec_array.h"

static ZEL_BOOL IsVertexLike(ZEL_UINT32 eShaderType)
{
	// These three types keep their state in psVS, which is why FreeShaderState uses the same test
	// for its default case.
	return (eShaderType == ZOR_SHADERTYPE_VERTEX || eShaderType == ZOR_SHADERTYPE_GEOMETRY ||
	        eShaderType == ZOR_SHADERTYPE_DOMAIN)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL IsVertexGeneratorShader(ZOR_STATE *psState)
{
	return IsVertexLike(psState->psSAOffsets->eShaderType);
}

void AllocVertexShaderState(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = ZorAllocType<VERTEXSHADER_STATE>(psState);
	std::memset(psVS, 0, sizeof(*psVS));
	// Operands get their empty form explicitly; zeroed memory is not relied on for that.
	for (ARG &sArg : psVS->asOutputArgs) {
		InitEmptyArg(&sArg);
	}
	for (ZEL_UINT32 i = 0; i < ZOR_MAX_SHADER_OUTPUTS; i++) {
		psVS->auOutputRemap[i] = ZOR_UNDEF;
		psVS->auOutputWidths[i] = 8;
	}
	ZEL_BOOL bUsed = ZEL_FALSE;
	// One non-zero word is enough to set the flag.
	for (ZEL_UINT32 uWord : psState->psSAOffsets->auVertexWords) {
		if (uWord != 0) {
			bUsed = ZEL_TRUE;
		}
	}
	psVS->bVertexWordsUsed = bUsed;
	psVS->uGSIArray = ZOR_UNDEF;
	InitEmptyArg(&psVS->sRedirectIndex);
	psVS->uOutputArrayIdx = ZOR_UNDEF;
	psVS->uOutputRegBase = ZOR_UNDEF;
	psVS->uScaledParamTemp = ZOR_UNDEF;
	psVS->uGSInputBaseTemp = ZOR_UNDEF;
	psVS->uGSInstanceTemp = ZOR_UNDEF;
	psVS->uGSVertexInputArray = ZOR_UNDEF;
	// Separate from the loop above because these arrays have 132 entries, not 256.
	for (ZEL_UINT32 i = 0; i < ZOR_MAX_GS_OUTPUTS; i++) {
		psVS->auOutputSlot[i] = ZOR_UNDEF;
		psVS->auOutputScratchTemp[i] = ZOR_UNDEF;
	}
	psState->sShader.psVS = psVS;
}

void FreeVertexShaderState(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	// The rename table goes first, as its pointer and count live in the state freed next. The size
	// is worked out from uOutputRenameCount, so the count must match the table's allocation.
	ZorFree(psState, &psVS->auOutputRename, ZorArraySize(psState, psVS->uOutputRenameCount, sizeof(ZEL_UINT32)));
	ZorFree(psState, &psState->sShader.psVS, sizeof(VERTEXSHADER_STATE));
}

static HULLSHADER_STATE **HullStateSlot(ZOR_STATE *psState)
{
	// Returns the address of the owning pointer rather than the state itself, so that allocation
	// can store through it and release can pass it to ZorFree. A domain shader's slot lies inside
	// its vertex state, which must therefore exist already. For types other than hull and domain
	// the assertion fails.
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	if (eShaderType != ZOR_SHADERTYPE_HULL && eShaderType != ZOR_SHADERTYPE_DOMAIN) {
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL);
	}
	if (eShaderType == ZOR_SHADERTYPE_DOMAIN) {
		ZOR_ASSERT(psState->sShader.psVS != NULL);
		return &psState->sShader.psVS->psHull;
	}
	return &psState->sShader.psHS;
}

void AllocHullShaderState(ZOR_STATE *psState)
{
	HULLSHADER_STATE **ppsHull = HullStateSlot(psState);
	*ppsHull = ZorAllocType<HULLSHADER_STATE>(psState);
	std::memset(*ppsHull, 0, sizeof(HULLSHADER_STATE));
	HULLSHADER_STATE *psHull = *ppsHull;
	// Zero would pass for a valid array or temporary number, so these start undefined until
	// something is bound to them.
	psHull->uOutputCPArrayIdx = ZOR_UNDEF;
	psHull->uInputValueTemp = ZOR_UNDEF;
	psHull->uOptionalInputTemp = ZOR_UNDEF;
	for (ZEL_UINT32 i = 0; i < 3; i++) {
		psHull->auDomainLocTemp[i] = ZOR_UNDEF;
	}
	InitEmptyArg(&psHull->asPatchBase[0]);
	InitEmptyArg(&psHull->asPatchBase[1]);
}

void FreeHullShaderState(ZOR_STATE *psState)
{
	HULLSHADER_STATE **ppsHull = HullStateSlot(psState);
	ZorFree(psState, ppsHull, sizeof(HULLSHADER_STATE));
}

void CreateShaderState(ZOR_STATE *psState)
{
	ZOR_ASSERT(psState->psSAOffsets);
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	switch (psParams->eShaderType) {
	case ZOR_SHADERTYPE_PIXEL: {
		PIXELSHADER_STATE *psPS = ZorAllocType<PIXELSHADER_STATE>(psState);
		std::memset(psPS, 0, sizeof(*psPS));
		InitEmptyArg(&psPS->sDiscardPred);
		InitEmptyArg(&psPS->sStencilOutput);
		InitEmptyArg(&psPS->sZOutput);
		InitEmptyArg(&psPS->sCoverageMaskOutput);
		psPS->uOutputRegsNoOverlapCheck = ZOR_UNDEF;
		psPS->uPixelOutputVRegBase = ZOR_UNDEF;
		psPS->uHwPixelOutputTempReg = ZOR_UNDEF;
		// Both program kinds start at mode 1, pixel rate.
		psPS->auPhaseMode[0] = 1;
		psPS->auPhaseMode[1] = 1;
		psPS->uPSLinkVRegStartNum = ZOR_UNDEF;
		psPS->uPSLinkRegArrayIdx = ZOR_UNDEF;
		psState->sShader.psPS = psPS;
		break;
	}
	case ZOR_SHADERTYPE_VERTEX:
	case ZOR_SHADERTYPE_GEOMETRY:
		AllocVertexShaderState(psState);
		break;
	case ZOR_SHADERTYPE_COMPUTE: {
		COMPUTESHADER_STATE *psCS = ZorAllocType<COMPUTESHADER_STATE>(psState);
		std::memset(psCS, 0, sizeof(*psCS));
		psCS->uWord1 = ZOR_UNDEF;
		psCS->uWord2 = ZOR_UNDEF;
		psCS->uLocalMemArrayIdx = ZOR_UNDEF;
		psCS->uFlatAddressLocalMemArrayIdx = ZOR_UNDEF;
		psCS->uLocalMemHighestDword = 0;
		psCS->uCoeffVarRegionStart = ZOR_UNDEF;
		psCS->uSpillSizeInBytes = 0;
		psCS->bSpillBufferIsVariableLength = ZEL_FALSE;
		// The region count is copied from the parameter block and later gives the size for freeing
		// asLocalMem, so it must not change in between.
		psCS->uLocalMemCount = psParams->uLocalMemoryCount;
		psCS->asLocalMem = ZorAllocArray<COMPUTE_LOCAL_MEM>(psState, psCS->uLocalMemCount);
		for (ZEL_UINT32 i = 0; i < psCS->uLocalMemCount; i++) {
			// A region starts with no array and no offsets, at location 0 and not flat-addressed.
			psCS->asLocalMem[i] = COMPUTE_LOCAL_MEM{ZOR_UNDEF, 0, ZOR_UNDEF, 0, ZOR_UNDEF};
		}
		psState->sShader.psCS = psCS;
		break;
	}
	case ZOR_SHADERTYPE_HULL:
		AllocHullShaderState(psState);
		break;
	case ZOR_SHADERTYPE_DOMAIN:
		// The order matters: HullStateSlot asserts that psVS is set before it hands out the hull
		// slot inside it.
		AllocVertexShaderState(psState);
		AllocHullShaderState(psState);
		break;
	case 6:
	case ZOR_SHADERTYPE_CTXSWITCH: {
		FIXED_ARRAY_SHADER_STATE *psFixed = ZorAllocType<FIXED_ARRAY_SHADER_STATE>(psState);
		std::memset(psFixed, 0, sizeof(*psFixed));
		psState->sShader.psFixedArray = psFixed;
		// Type 6 gets its array in coefficient registers, the context-switch shader in shared
		// registers.
		psFixed->uArrayIdx = psParams->eShaderType == 6U
		                         ? AddVecArrayReg(psState, ARRAY_TYPE_SHADER_FIXED, ZOR_UNDEF, ZOR_REGTYPE_COEFFICIENT, 396)
		                         : AddVecArrayReg(psState, ARRAY_TYPE_SHADER_FIXED, ZOR_UNDEF, ZOR_REGTYPE_SHARED, 5120);
		break;
	}
	default:
		ZOR_UNREACHABLE();
	}
}

void FreeShaderState(ZOR_STATE *psState)
{
	// Makes the call harmless when no state was created.
	if (psState->sShader.pvState == nullptr) {
		return;
	}
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	switch (eShaderType) {
	case ZOR_SHADERTYPE_PIXEL: {
		PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		// Takes the head until the list is empty. Each input is unlinked before it is freed
		// because the list entry is embedded in it.
		while (psPS->sInputList.psHead != nullptr) {
			PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psPS->sInputList.psHead);
			RemoveFromListFixItrs(&psPS->sInputList, &psInput->sListEntry);
			ZorFree(psState, &psInput, sizeof(PIXELSHADER_INPUT));
		}
		// Frees just the pointer arrays; the inputs were released through the list above. This has
		// to precede freeing the table, which holds the pointers and lengths used here.
		for (ZEL_UINT32 i = 0; i < psPS->uTexCoordArrayCount; i++) {
			TEXCOORD_ARRAY *psArray = &psPS->asTexCoordArrays[i];
			ZorFree(psState, &psArray->apsElements,
			        ZorArraySize(psState, psArray->uArrayLengthInCoeffSets, sizeof(PIXELSHADER_INPUT *)));
		}
		ZorFree(psState, &psPS->asTexCoordArrays,
		        ZorArraySize(psState, psPS->uTexCoordArrayCount, sizeof(TEXCOORD_ARRAY)));
		ZorFree(psState, &psState->sShader.psPS, sizeof(PIXELSHADER_STATE));
		break;
	}
	case ZOR_SHADERTYPE_COMPUTE: {
		COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
		ZorFree(psState, &psCS->asLocalMem, ZorArraySize(psState, psCS->uLocalMemCount, sizeof(COMPUTE_LOCAL_MEM)));
		ZorFree(psState, &psState->sShader.psCS, sizeof(COMPUTESHADER_STATE));
		break;
	}
	case ZOR_SHADERTYPE_HULL:
		FreeHullShaderState(psState);
		break;
	case 6:
	case ZOR_SHADERTYPE_CTXSWITCH:
		ZorFree(psState, &psState->sShader.psFixedArray, sizeof(FIXED_ARRAY_SHADER_STATE));
		break;
	default:
		// Vertex, geometry and domain shaders end up here; any other type fails the assertion.
		ZOR_ASSERT(IsVertexLike(eShaderType));
		// The hull state is reachable only through psVS, so it must go before the vertex state.
		// The check allows for a domain shader whose hull part is absent.
		if (eShaderType == ZOR_SHADERTYPE_DOMAIN && psState->sShader.psVS->psHull != nullptr) {
			FreeHullShaderState(psState);
		}
		FreeVertexShaderState(psState);
		break;
	}
}
