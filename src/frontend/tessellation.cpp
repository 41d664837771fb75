/*
 * Emits the code that hull and domain shaders need for tessellation: their hardware inputs, the
 * patch base address, patch constant and control point accesses, and the tessellation factors.
 * InitTessellationState comes first, as it checks the description and reserves the temporaries
 * that the access converters refer to. SetupTessellationShader later adds the code that fills
 * those temporaries at the start of the main program, and a hull shader's factor writes at its
 * end. Patch constants and input control points are accessed in memory through EmitTessLoadStore,
 * while a hull shader's output control points are elements of an indexed array.
 */
#include "frontend/tessellation.h"

#include <cstring>

#include "api/talvern.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/regtype.h"
#include "ir/srcmod.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Registers of one output control point in the hull shader's array.
#define ZOR_CONTROL_POINT_REGS 128U
#define ARRAY_TYPE_OUTPUT_CONTROL_POINTS 10U
// Hardware type and numbers of the tessellation inputs.
#define ZOR_TESS_INPUT_REG_TYPE 1U
#define ZOR_TESS_HULL_INPUT_NUM 0U
#define ZOR_TESS_DOMAIN_LOCATION_NUM 0U
#define ZOR_TESS_DOMAIN_INPUT_NUM 2U
#define ZOR_TESS_OPTIONAL_INPUT_NUM 3U

// A domain shader keeps its tessellation state inside its vertex shader state, so the shader type
// decides the path. Other shader types have none and must be turned away before this call.
HULLSHADER_STATE *GetTessellationState(ZOR_STATE *psState)
{
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_HULL:
		return psState->sShader.psHS;
	case ZOR_SHADERTYPE_DOMAIN:
		return psState->sShader.psVS->psHull;
	default:
		ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL ||
		           psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_DOMAIN);
		return nullptr;
	}
}

// Only asserts, because InitTessellationState has already reported a null description as a user
// error.
static const TALVERN_TESSELLATION_DESC *GetTessellationDesc(ZOR_STATE *psState)
{
	const TALVERN_TESSELLATION_DESC *psDesc =
	    static_cast<const TALVERN_TESSELLATION_DESC *>(psState->psSAOffsets->psTessellationDesc);
	ZOR_ASSERT(psDesc != NULL);
	return psDesc;
}

// Reserves uCount consecutive temporaries, ties the hardware input to them and returns the first.
// Code can then read the input as ordinary temporaries.
static ZEL_UINT32 BindInputTemp(ZOR_STATE *psState, ZEL_UINT32 uNumber, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uBase = GetNextTempRegisters(psState, uCount);
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_TESS_INPUT_REG_TYPE, uNumber, uCount);
	BindFixedRegVRegs(psState, psFixedReg, ZOR_REGTYPE_TEMP, uBase, ZOR_UNDEF);
	return uBase;
}

// Checks the description and reserves what later conversion refers to. Apart from the inputs bound
// here, the temporaries get their values only in SetupTessellationShader.
void InitTessellationState(ZOR_STATE *psState)
{
	ZEL_BOOL bHull = psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL;
	const TALVERN_TESSELLATION_DESC *psDesc =
	    static_cast<const TALVERN_TESSELLATION_DESC *>(psState->psSAOffsets->psTessellationDesc);
	if (psDesc == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Hull and domain shaders need a tessellation description.");
	}
	// EmitFactorEpilogue treats every domain other than isoline and triangle as a quad, so unknown
	// values have to stop here.
	if (psDesc->eDomain > TALVERN_TESS_DOMAIN_QUAD) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Unknown tessellation domain.");
	}
	HULLSHADER_STATE *psHull = GetTessellationState(psState);
	if (bHull) {
		// Each control point takes 128 registers, so 4 points need 512. The product is formed in
		// 64 bits so that a huge count is compared with the limit before it is narrowed.
		ZEL_UINT64 uRegs = static_cast<ZEL_UINT64>(ZOR_CONTROL_POINT_REGS) * psDesc->uControlPointCount;
		if (psDesc->uControlPointCount == 0 ||
		    uRegs > static_cast<ZEL_UINT64>(ZOR_CONTROL_POINT_REGS) * TALVERN_MAX_CONTROL_POINTS) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Output control point count out of range.");
		}
		psHull->uOutputCPArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_OUTPUT_CONTROL_POINTS, ZOR_UNDEF,
		                                           ZOR_REGTYPE_LOCAL_MEM, static_cast<ZEL_UINT32>(uRegs));
	} else {
		// A domain shader has no output control points, so the array number stays undefined.
		// RequireOutputControlPoints keeps it from being used.
		psHull->uOutputCPArrayIdx = ZOR_UNDEF;
	}
	psHull->uInputValueTemp = BindInputTemp(psState, bHull ? ZOR_TESS_HULL_INPUT_NUM : ZOR_TESS_DOMAIN_INPUT_NUM, 1);
	psHull->uKindWord = bHull ? 0U : 3U;
	if (!bHull) {
		// The shader reads three coordinates but the hardware delivers two. They get separate
		// temporaries, and EmitDomainLocation later copies two and works out the third.
		ZEL_UINT32 uLocations = GetNextTempRegisters(psState, 3);
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			psHull->auDomainLocTemp[i] = uLocations + i;
		}
		ZEL_UINT32 uHwLocation = GetNextTempRegisters(psState, 2);
		psHull->psDomainLocFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
		                                             ZOR_TESS_INPUT_REG_TYPE, ZOR_TESS_DOMAIN_LOCATION_NUM, 2);
		BindFixedRegVRegs(psState, psHull->psDomainLocFixedReg, ZOR_REGTYPE_TEMP, uHwLocation, ZOR_UNDEF);
	}
	MakeNewTempArgPair(psState, psHull->asPatchBase);
	// Reserved even if it is never read, since it isn't known yet whether the shader uses the
	// primitive number. The hardware input is bound to it only when that is the case.
	psHull->uOptionalInputTemp = GetNextTempRegister(psState);
}

// Emits one dword load or store at address pair + uByteOffset + dynamic offset. The dynamic offset
// has a scale of 1, so callers must pass it in bytes.
INST *EmitTessLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uByteOffset,
                        const ARG *psValue, const ARG *psAddressPair, const ARG *psDynOffset, ZEL_UINT32 eBufferType)
{
	// Offsets below 2^31 mean the same as signed or unsigned, so both are allowed; larger ones are
	// valid only as unsigned.
	ZEL_UINT32 eSigned =
	    uByteOffset < 0x80000000U ? (ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED) : ZOR_SIGNEDNESS_UNSIGNED;
	INST *psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, bLoad, 0, 1, 4, psAddressPair, uByteOffset,
	                             eSigned, psDynOffset, 1, ZOR_SIGNEDNESS_UNSIGNED);
	// A load writes to psValue, so the caller must have set it up as a destination; a store reads
	// it as its data source.
	if (bLoad) {
		SetDestFromArg(psState, psInst, 0, psValue);
	} else {
		SetSrcFromArg(psState, psInst, 12, psValue);
	}
	AddMemDepAny(psState, psInst, eBufferType);
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_DOMAIN) {
		SetMemCachePersistence(psState, psInst, LDST_CACHE_PERSIST_PRIORITY_1);
	}
	return psInst;
}

// Converts an access to a patch constant into a memory access relative to the patch base. The
// caller gets a new temporary in *psArg for both directions: a load writes it and a store reads
// it.
void ConvertPatchConstantAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, const INPUT_REGISTER *psOperand,
                                ZEL_UINT32 uChan, ZEL_BOOL bLoad)
{
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	if (eShaderType != ZOR_SHADERTYPE_HULL && eShaderType != ZOR_SHADERTYPE_DOMAIN) {
		ZOR_USER_ERROR(uCode, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL || "
		                      "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_DOMAIN");
	}
	if (!bLoad && eShaderType == ZOR_SHADERTYPE_DOMAIN) {
		ZOR_USER_ERROR(uCode, "Domain shaders can't write patch constants.");
	}
	// Register 3, channel 2 is dword 14, or byte 56. The 64-bit product lets the check below catch
	// register numbers whose byte offset doesn't fit in 32 bits.
	ZEL_UINT64 uByteOffset = 4ULL * (uChan + 4ULL * psOperand->uNum);
	if (uByteOffset > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(uCode, "Patch constant offset out of range.");
	}
	ARG sDynOffset;
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ARG sDwords;
		// The relative index counts dwords, while EmitTessLoadStore expects bytes, hence the
		// multiplication by four.
		GetRelativeIndexInDwords(psState, psBlock, psOperand, &sDwords);
		ARG sFour;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 4, &sFour);
		sDynOffset = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUMUL32, &sDynOffset, &sDwords, &sFour);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sDynOffset);
	}
	*psArg = MakeNewTempArg(psState);
	HULLSHADER_STATE *psHull = GetTessellationState(psState);
	// Hull and domain shaders use different buffer types for patch constants, so the memory
	// dependency has to follow the stage.
	ZEL_UINT32 eBufferType = eShaderType == ZOR_SHADERTYPE_HULL ? LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT
	                                                            : LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT;
	EmitTessLoadStore(psState, psBlock, bLoad, static_cast<ZEL_UINT32>(uByteOffset), psArg, psHull->asPatchBase,
	                  &sDynOffset, eBufferType);
}

// Reads a factor back from the patch constants through a made-up operand and hands it to the
// hardware with its factor number.
INST *EmitTessFactorWrite(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uFactor, ZEL_UINT32 uDword)
{
	INPUT_REGISTER sReg;
	// Clearing the operand first gives the fields that aren't set below a defined value.
	std::memset(&sReg, 0, sizeof(sReg));
	sReg.eType = TVREG_TYPE_PATCHCONSTANT;
	// The dword number splits into register and channel: dword 13 is register 3, channel 1.
	sReg.uNum = uDword >> 2;
	sReg.eFormat = TV_REGFORMAT_U32;
	sReg.u.uSwiz = TVREG_SWIZ_NONE;
	sReg.eRelativeIndex = TVREG_RELATIVEINDEX_NONE;
	ARG sValue;
	ConvertPatchConstantAccess(psState, psBlock, &sValue, &sReg, uDword & 3U, ZEL_TRUE);
	ARG sFactor;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uFactor, &sFactor);
	INST *psInst = EmitInst2Src(psState, psBlock, nullptr, nullptr, IISP243, nullptr, &sValue, &sFactor);
	psInst->u.psISPMisc->uWord0 = uFactor;
	return psInst;
}

// The factors of each domain kind, in the order they are written: outer
// factors then inner ones, each {factor number, which location}.
typedef struct TESS_FACTOR_TAG {
	ZEL_UINT32 uFactor;
	ZEL_BOOL bInner;
	// Index into auInnerFactorDword or auOuterFactorDword, depending on bInner. Those tables give
	// the dword among the patch constants that holds the factor.
	ZEL_UINT32 uLocation;
} TESS_FACTOR;

static const TESS_FACTOR g_asIsolineFactors[] = {{1, ZEL_FALSE, 0}, {2, ZEL_FALSE, 1}};
static const TESS_FACTOR g_asTriangleFactors[] = {{1, ZEL_FALSE, 0}, {2, ZEL_FALSE, 1}, {3, ZEL_FALSE, 2},
                                                   {4, ZEL_TRUE, 0}};
// Factor numbers don't follow the order of the table. Numbers 4 and 5 belong to the inner factors,
// so the fourth outer factor has number 6.
static const TESS_FACTOR g_asQuadFactors[] = {{1, ZEL_FALSE, 0}, {2, ZEL_FALSE, 1}, {3, ZEL_FALSE, 2},
                                               {6, ZEL_FALSE, 3}, {4, ZEL_TRUE, 0},  {5, ZEL_TRUE, 1}};

// Appends the factor writes to the exit block of the last main fragment, because they read patch
// constants that the shader body has to store first.
static void EmitFactorEpilogue(ZOR_STATE *psState, const TALVERN_TESSELLATION_DESC *psDesc)
{
	CODEBLOCK *psExit = psState->psMainLastFragment->sCfg.psExit;
	const TESS_FACTOR *asFactors;
	ZEL_UINT32 uCount;
	switch (psDesc->eDomain) {
	case TALVERN_TESS_DOMAIN_ISOLINE:
		asFactors = g_asIsolineFactors;
		uCount = 2;
		break;
	case TALVERN_TESS_DOMAIN_TRIANGLE:
		asFactors = g_asTriangleFactors;
		uCount = 4;
		break;
	default:
		// InitTessellationState has already rejected values above quad, so only quad is left here.
		ZOR_ASSERT(psDesc->eDomain == TALVERN_TESS_DOMAIN_QUAD);
		asFactors = g_asQuadFactors;
		uCount = 6;
		break;
	}
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		const TESS_FACTOR *psFactor = &asFactors[i];
		ZEL_UINT32 uDword = psFactor->bInner ? psDesc->auInnerFactorDword[psFactor->uLocation]
		                                     : psDesc->auOuterFactorDword[psFactor->uLocation];
		EmitTessFactorWrite(psState, psExit, psFactor->uFactor, uDword);
	}
	// After the last factor comes one more IISP243 with zero as value and as factor number,
	// whatever the domain.
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	INST *psClose = EmitInst2Src(psState, psExit, nullptr, nullptr, IISP243, nullptr, &sZero, &sZero);
	psClose->u.psISPMisc->uWord0 = 0;
}

static ARG ImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

static ARG SpecialRegArg(ZOR_STATE *psState, ZEL_UINT32 uNum)
{
	ARG sArg;
	// Registers that hold the same value for a whole draw belong to the secondary program.
	ZEL_UINT32 eProgram = IsConstCalcSpecialRegister(uNum) ? PROGRAM_SECONDARY : PROGRAM_MAIN;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uNum, eProgram, &sArg, ZEL_FALSE);
	return sArg;
}

// The patch's base address, computed ahead of everything in the entry block.
static void EmitPatchBase(ZOR_STATE *psState, HULLSHADER_STATE *psHull)
{
	CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
	// The first instruction is fetched once and everything is inserted before it, so the new code
	// keeps the order in which it is emitted here.
	INST *psFirst = GetFirstInst(psEntry);
	ARG sInput;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psHull->uInputValueTemp, &sInput);

	ARG sDword0;
	LoadDriverConstant(psState, psEntry, psFirst, ZOR_TESSELLATION_CONST_BUFFER, 0, nullptr, 0, &sDword0);
	// Driver constant 0 is multiplied by four to give the distance between patches: a value of 64
	// gives 256.
	ARG sFour = ImmediateArg(psState, 4);
	ARG sA = MakeNewTempArg(psState);
	EmitInst2Src(psState, psEntry, nullptr, psFirst, IUMUL32, &sA, &sFour, &sDword0);

	ARG sTwo = ImmediateArg(psState, 2);
	ARG sZero = ImmediateArg(psState, 0);
	ARG sReg5 = SpecialRegArg(psState, 5);
	ARG sB = MakeNewTempArg(psState);
	// 2 x 0 + register 5, so sB has the value of special register 5.
	EmitInst3Src(psState, psEntry, nullptr, psFirst, IUMAD32, &sB, &sTwo, &sZero, &sReg5);

	ARG sForty = ImmediateArg(psState, 40);
	ARG sReg6 = SpecialRegArg(psState, 6);
	ARG sC = MakeNewTempArg(psState);
	// Combines the two special registers into one number, register 5 x 40 + register 6: values 2
	// and 3 give 83.
	EmitInst3Src(psState, psEntry, nullptr, psFirst, IUMAD32, &sC, &sB, &sForty, &sReg6);

	ARG sInstances = ImmediateArg(psState, 0x8000);
	ARG sD = MakeNewTempArg(psState);
	// Each such number has a range of 0x8000 to itself, so 83 starts at 83 x 32768 = 2719744.
	EmitInst2Src(psState, psEntry, nullptr, psFirst, IUMUL32, &sD, &sInstances, &sC);

	ARG sE = MakeNewTempArg(psState);
	// Adds the patch's place within that range: with a distance of 256, input value 5 adds 1280.
	EmitInst3Src(psState, psEntry, nullptr, psFirst, IUMAD32, &sE, &sInput, &sA, &sD);

	ARG asBuffer[2];
	// Driver constants 1 and 2 are the two halves of the buffer's address. The offset so far is 32
	// bits wide, and only this last addition is done in 64 bits.
	LoadDriverConstant(psState, psEntry, psFirst, ZOR_TESSELLATION_CONST_BUFFER, 1, nullptr, 0, &asBuffer[0]);
	LoadDriverConstant(psState, psEntry, psFirst, ZOR_TESSELLATION_CONST_BUFFER, 2, nullptr, 0, &asBuffer[1]);
	EmitAdd6432(psState, psEntry, psFirst, psHull->asPatchBase, &sE, asBuffer, ZEL_FALSE);
}

// u and v from the hardware's domain location; the third coordinate completes a triangle's.
static void EmitDomainLocation(ZOR_STATE *psState, HULLSHADER_STATE *psHull, ZEL_UINT32 eDomain)
{
	CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
	INST *psFirst = GetFirstInst(psEntry);
	ARG asLoc[3];
	for (ZEL_UINT32 i = 0; i < 3; i++) {
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psHull->auDomainLocTemp[i], &asLoc[i]);
	}
	// The hardware input is copied rather than used directly, so the shader finds all three
	// coordinates in consecutive temporaries.
	for (ZEL_UINT32 i = 0; i < 2; i++) {
		ARG sHw;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psHull->psDomainLocFixedReg->auVRegNum[i], &sHw);
		EmitInst1Src(psState, psEntry, nullptr, psFirst, IMOV, &asLoc[i], &sHw);
	}
	// The three coordinates of a triangle add up to 1, so the third is 1 - u - v: u = 0.25 and v =
	// 0.5 give 0.25. 0x3F800000 is 1.0 as a float.
	if (eDomain == TALVERN_TESS_DOMAIN_TRIANGLE) {
		ARG sOne = ImmediateArg(psState, 0x3F800000U);
		ARG sPartial = MakeNewTempArg(psState);
		INST *psSub = EmitInst2Src(psState, psEntry, nullptr, psFirst, IFADD, &sPartial, &sOne, &asLoc[0]);
		// IFADD with its second source negated does the subtraction, here and in the next step.
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
		psSub = EmitInst2Src(psState, psEntry, nullptr, psFirst, IFADD, &asLoc[2], &sPartial, &asLoc[1]);
		SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
	} else {
		// Other domains have only two coordinates, but the third temporary still needs a value in
		// case the shader reads it.
		ARG sZero = ImmediateArg(psState, 0);
		EmitInst1Src(psState, psEntry, nullptr, psFirst, IMOV, &asLoc[2], &sZero);
	}
}

// Adds the code around the converted shader body. It has to run after conversion, because the flag
// for reading the primitive number must be final and the factor writes must follow the body's own
// code.
void SetupTessellationShader(ZOR_STATE *psState)
{
	ZEL_BOOL bHull = psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL;
	const TALVERN_TESSELLATION_DESC *psDesc = GetTessellationDesc(psState);
	HULLSHADER_STATE *psHull = GetTessellationState(psState);
	if (psState->uFlags2 & ZOR_FLAGS2_PRIMITIVE_ID_READ) {
		if (bHull) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Hull shaders can't read the primitive number.");
		}
		// The temporary was reserved in InitTessellationState, so instructions that already read
		// it need no change; binding the input gives it its value.
		FIXED_REG *psOptional = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
		                                       ZOR_TESS_INPUT_REG_TYPE, ZOR_TESS_OPTIONAL_INPUT_NUM, 1);
		BindFixedRegVRegs(psState, psOptional, ZOR_REGTYPE_TEMP, psHull->uOptionalInputTemp, ZOR_UNDEF);
	}
	if (!bHull) {
		EmitDomainLocation(psState, psHull, psDesc->eDomain);
	} else {
		EmitFactorEpilogue(psState, psDesc);
	}
	// Comes after EmitDomainLocation and inserts before the entry block's first instruction, so
	// the base address ends up ahead of the location moves.
	EmitPatchBase(psState, psHull);
	if (bHull) {
		// The barrier depends on both control point and patch constant memory, so accesses of
		// either kind are ordered against it.
		INST *psBarrier = EmitInst0Src(psState, psState->psMainFirstFragment->sCfg.psExit, nullptr, nullptr,
		                               IMEMBARRIER, nullptr);
		AddMemDepAny(psState, psBarrier, LDST_BUFFER_TYPE_CONTROL_POINT);
		AddMemDepAny(psState, psBarrier, LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT);
		psBarrier->u.psMemBarrier->sCacheDetails.eCacheMode = 0;
	}
}

static void RequireHullOrDomain(ZOR_STATE *psState, ZEL_UINT32 uCode)
{
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	if (eShaderType != ZOR_SHADERTYPE_HULL && eShaderType != ZOR_SHADERTYPE_DOMAIN) {
		ZOR_USER_ERROR(uCode, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL || "
		                      "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_DOMAIN");
	}
}

// Only hull shaders have the output control point array. For a domain shader uOutputCPArrayIdx is
// undefined, so this check has to come before any use of it.
static void RequireOutputControlPoints(ZOR_STATE *psState, ZEL_BOOL bLoad)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_HULL) {
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_HULL");
	}
}

// Finds where a control point starts, in one of two forms. For an output point, asOut[0] is an
// index into the array and asOut[1] is just a placeholder; for an input point, asOut is a 64-bit
// byte address.
void ComputeControlPointAddress(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *asOut, ZEL_BOOL bOutput,
                                const INPUT_REGISTER *psControlPoint, ZEL_BOOL bScaleBy4)
{
	if (bOutput) {
		RequireOutputControlPoints(psState, ZEL_TRUE);
	}
	const TALVERN_TESSELLATION_DESC *psDesc = GetTessellationDesc(psState);
	HULLSHADER_STATE *psHull = GetTessellationState(psState);
	// Only a plain number can be checked here, since a relative index is known only at run time.
	if (psControlPoint->eRelativeIndex == TVREG_RELATIVEINDEX_NONE && psControlPoint->uNum >= TALVERN_MAX_CONTROL_POINTS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Control point number out of range.");
	}
	ARG sPoint = ImmediateArg(psState, psControlPoint->uNum);
	if (psControlPoint->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ARG sIndex;
		GetRelativeIndexInDwords(psState, psBlock, psControlPoint, &sIndex);
		ARG sSum = MakeNewTempArg(psState);
		// With a relative index, the operand's own number is a constant part added to it: point 2
		// with index 3 is point 5.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sSum, &sPoint, &sIndex);
		sPoint = sSum;
	}
	if (bOutput) {
		ARG sCount;
		// All ones in the description means that the count isn't known at compile time, so it is
		// read from driver constant 3 instead.
		if (psDesc->uAddressingControlPointCount == 0xFFFFFFFFU) {
			LoadDriverConstant(psState, psBlock, nullptr, ZOR_TESSELLATION_CONST_BUFFER, 3, nullptr, 0, &sCount);
		} else {
			sCount = ImmediateArg(psState, psDesc->uAddressingControlPointCount);
		}
		asOut[1] = MakeNewTempArg(psState);
		// Callers pass the pair around as a whole, so the unused half is defined as uninitialised.
		EmitInst0Src(psState, psBlock, nullptr, nullptr, IUNINIT, &asOut[1]);
		ARG sInput;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psHull->uInputValueTemp, &sInput);
		ARG sPatchStride;
		LoadDriverConstant(psState, psBlock, nullptr, ZOR_TESSELLATION_CONST_BUFFER, 4, nullptr, 0, &sPatchStride);
		ARG sFirst = MakeNewTempArg(psState);
		// The index is (input x patch stride + point) x count: input 2, stride 3, point 1 and
		// count 4 give 28.
		EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sFirst, &sInput, &sPatchStride, &sPoint);
		asOut[0] = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUMUL32, &asOut[0], &sFirst, &sCount);
		// Scaled to bytes for GetControlPointBase, so 28 becomes 112.
		// ConvertControlPointOutputAccess undoes this with a shift.
		if (bScaleBy4) {
			ARG sFour = ImmediateArg(psState, 4);
			ARG sBytes = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUMUL32, &sBytes, &asOut[0], &sFour);
			asOut[0] = sBytes;
		}
		return;
	}
	// The description counts in dwords and the address in bytes. The 64-bit products allow both to
	// be checked before they are narrowed.
	ZEL_UINT64 uStrideBytes = 4ULL * psDesc->uControlPointStride;
	ZEL_UINT64 uBaseBytes = 4ULL * psDesc->uBaseOffset;
	if (uStrideBytes > 0xFFFFFFFFULL || uBaseBytes > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Control point stride or offset out of range.");
	}
	ARG sStride = ImmediateArg(psState, static_cast<ZEL_UINT32>(uStrideBytes));
	ARG sBase = ImmediateArg(psState, static_cast<ZEL_UINT32>(uBaseBytes));
	ARG sOffset = MakeNewTempArg(psState);
	// With a stride of 8 dwords and a base offset of 16, point 3 starts at 3 x 32 + 64 = 160 bytes
	// from the patch base.
	EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sOffset, &sPoint, &sStride, &sBase);
	MakeNewTempArgPair(psState, asOut);
	EmitAdd6432(psState, psBlock, nullptr, asOut, &sOffset, psHull->asPatchBase, ZEL_FALSE);
}

// Accesses data at a base that was computed earlier. If bIndexed is set, psIndex is a single index
// scaled by four; otherwise it must point to both halves of a memory address.
void ConvertControlPointOutputAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psValue, ZEL_BOOL bIndexed,
                                     const ARG *psIndex, ZEL_UINT32 uDwordOffset, ZEL_BOOL bLoad)
{
	RequireHullOrDomain(psState, bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG);
	if (!bLoad && psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_HULL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG,
		               "!(!bLoad && psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_HULL)");
	}
	if (bIndexed) {
		RequireOutputControlPoints(psState, bLoad);
		// One control point has 128 registers, so a larger offset would land in the next one.
		if (uDwordOffset >= ZOR_CONTROL_POINT_REGS) {
			ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
			               "Control point data offset out of range.");
		}
		// The base index was multiplied by four in ComputeControlPointAddress, but the array is
		// indexed by register: 112 becomes 28 again.
		ARG sTwo = ImmediateArg(psState, 2);
		ARG sElement = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sElement, psIndex, &sTwo);
		EmitIndexedAccessAt(psState, psBlock, bLoad, GetTessellationState(psState)->uOutputCPArrayIdx, uDwordOffset,
		                    &sElement, psValue);
		return;
	}
	if (static_cast<ZEL_UINT64>(uDwordOffset) * 4ULL > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG,
		               "Control point data offset out of range.");
	}
	if (bLoad) {
		*psValue = MakeNewTempArg(psState);
	}
	// The address already contains everything that varies at run time, so the dynamic offset is
	// zero.
	ARG sZero = ImmediateArg(psState, 0);
	EmitTessLoadStore(psState, psBlock, bLoad, 4U * uDwordOffset, psValue, psIndex, &sZero,
	                  LDST_BUFFER_TYPE_CONTROL_POINT);
}

// Computes the control point's address and accesses its data in one go. Output points use the
// indexed array and input points use memory, so the same offset counts registers in one case and
// is turned into bytes in the other.
void ConvertControlPointAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psValue, ZEL_BOOL bOutput,
                               const INPUT_REGISTER *psControlPoint, const INPUT_REGISTER *psData,
                               ZEL_UINT32 uDwordOffset, ZEL_BOOL bLoad)
{
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	RequireHullOrDomain(psState, uCode);
	if (!bLoad && psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_HULL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG,
		               "!(!bLoad && psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_HULL)");
	}
	if (bOutput) {
		RequireOutputControlPoints(psState, bLoad);
	}
	// Data registers are four dwords, as their relative index counts them.
	ZEL_UINT64 uOffset = static_cast<ZEL_UINT64>(uDwordOffset) + 4ULL * psData->uNum;
	// Output offsets must stay within the point's 128 registers. The memory limit makes sure that
	// the byte offset fits in 32 bits: 0x3FFFFFFF x 4 is 0xFFFFFFFC.
	if (uOffset >= (bOutput ? ZOR_CONTROL_POINT_REGS : 0x40000000ULL)) {
		ZOR_USER_ERROR(uCode, "Control point data offset out of range.");
	}
	ARG asAddress[2];
	// The index is wanted unscaled here, because it goes straight into the array access without
	// the shift used for a stored base.
	ComputeControlPointAddress(psState, psBlock, asAddress, bOutput, psControlPoint, ZEL_FALSE);
	ZEL_BOOL bDynamic = psData->eRelativeIndex != TVREG_RELATIVEINDEX_NONE ? ZEL_TRUE : ZEL_FALSE;
	ARG sDynamic;
	if (bDynamic) {
		GetRelativeIndexInDwords(psState, psBlock, psData, &sDynamic);
	}
	if (bOutput) {
		ARG sIndex = asAddress[0];
		if (bDynamic) {
			sIndex = MakeNewTempArg(psState);
			// Both the control point index and the relative index count single registers, so they
			// can be added directly.
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sIndex, &asAddress[0], &sDynamic);
		}
		EmitIndexedAccessAt(psState, psBlock, bLoad, GetTessellationState(psState)->uOutputCPArrayIdx,
		                    static_cast<ZEL_UINT32>(uOffset), &sIndex, psValue);
		return;
	}
	// Memory offsets are in bytes, so the dynamic index is multiplied by four, and so is the
	// constant part: data register 2, channel 1 is dword 9, byte 36.
	ARG sDynBytes = ImmediateArg(psState, 0);
	if (bDynamic) {
		ARG sFour = ImmediateArg(psState, 4);
		sDynBytes = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUMUL32, &sDynBytes, &sDynamic, &sFour);
	}
	if (bLoad) {
		*psValue = MakeNewTempArg(psState);
	}
	EmitTessLoadStore(psState, psBlock, bLoad, static_cast<ZEL_UINT32>(4ULL * uOffset), psValue, asAddress,
	                  &sDynBytes, LDST_BUFFER_TYPE_CONTROL_POINT);
}

// Computes a base that can be kept and used for several reads. The matching ReadControlPointData
// calls must pass the same bOutput, because it decides whether asOut holds a scaled index or an
// address pair.
void GetControlPointBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput,
                         const INPUT_REGISTER *psControlPoint, ARG *asOut)
{
	RequireHullOrDomain(psState, TV_ERR_INVALID_SRC_REG);
	ComputeControlPointAddress(psState, psBlock, asOut, bOutput, psControlPoint, ZEL_TRUE);
}

void ReadControlPoint(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput, const INPUT_REGISTER *psControlPoint,
                      const INPUT_REGISTER *psData, ZEL_UINT32 uChan, ARG *psArgOut)
{
	ConvertControlPointAccess(psState, psBlock, psArgOut, bOutput, psControlPoint, psData, uChan, ZEL_TRUE);
}

// The channel is passed on as a dword offset from the base, which must come from
// GetControlPointBase: for output points the index is expected to be scaled by four.
void ReadControlPointData(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput, const ARG *asBase,
                          ZEL_UINT32 uChan, ARG *psArgOut)
{
	ConvertControlPointOutputAccess(psState, psBlock, psArgOut, bOutput, asBase, uChan, ZEL_TRUE);
}

