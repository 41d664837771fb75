#include "frontend/local_memory.h"

#include "base/pool_alloc.h"
#include "frontend/converters.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"

/* The coefficient-update program */

// Elements cleared per round of the clearing loop.
#define CLEAR_LOOP_UNROLL 16U

static void ClearRegion(ZOR_STATE *psState, FUNC *psFunc, CODEBLOCK **ppsBlock, ZEL_UINT32 uArrayIdx,
                        ZEL_UINT32 uFirstElem, ZEL_UINT32 uSize)
{
	ARG sZero;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
	ZEL_UINT32 uLooped = uSize - (uSize % CLEAR_LOOP_UNROLL);
	if (uSize >= CLEAR_LOOP_UNROLL) {
		CODEBLOCK *psPre = *ppsBlock;
		CODEBLOCK *psLoop = AllocateBlock(psState, &psFunc->sCfg);
		CODEBLOCK *psAfter = AllocateBlock(psState, &psFunc->sCfg);
		SetBlockUnconditional(psState, psPre, psLoop);

		ARG sIndex = MakeNewTempArg(psState);
		ARG sNext = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psLoop, nullptr, &sIndex);
		for (ZEL_UINT32 uElem = 0; uElem < CLEAR_LOOP_UNROLL; uElem++) {
			INST *psStore = EmitIndexedLoadStore(psState, psLoop, nullptr, nullptr, IIDXSTORE, nullptr, &sZero,
			                                     &sIndex);
			SetArrayDest(psState, psStore, 0, uArrayIdx, uFirstElem + uElem);
		}
		ARG sOne;
		ARG sStep;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, CLEAR_LOOP_UNROLL, &sStep);
		EmitInst3Src(psState, psLoop, nullptr, nullptr, IUMAD32, &sNext, &sIndex, &sOne, &sStep);
		ARG sLimit;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uLooped, &sLimit);
		ARG sPred;
		EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, &sNext, &sLimit);
		SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, psAfter, ZEL_FALSE);

		SetPhiArgForEdge(psState, psPhi, psPre, 0, &sZero);
		SetPhiArgForEdge(psState, psPhi, psLoop, 0, &sNext);
		*ppsBlock = psAfter;
	}
	for (ZEL_UINT32 uElem = uLooped; uElem < uSize; uElem++) {
		INST *psMove = EmitInst1Src(psState, *ppsBlock, nullptr, nullptr, IMOV, nullptr, &sZero);
		SetArrayDest(psState, psMove, 0, uArrayIdx, uFirstElem + uElem);
	}
}

void SetupCoeffUpdateProgram(ZOR_STATE *psState)
{
	// One program, whether the input program brought its own or not: the
	// clearing goes in front of what it does.
	FUNC *psFunc = psState->psCoeffUpdateProg;
	if (psFunc == nullptr) {
		psFunc = CreateFunction(psState, "COEFF_UPDATE");
		psFunc->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
		psState->psCoeffUpdateProg = psFunc;
		if (psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] == nullptr) {
			psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = AllocFixedRegList(psState);
			CreateComputeInputFixedRegs(psState, ZEL_TRUE);
		}
	}

	CODEBLOCK *psOldEntry = psFunc->sCfg.psEntry;
	CODEBLOCK *psEntry = AllocateBlock(psState, &psFunc->sCfg);
	psFunc->sCfg.psEntry = psEntry;
	CODEBLOCK *psBlock = psEntry;

	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	ZOR_ASSERT(psCS != NULL);
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const TALVERN_LOCAL_MEMORY *psSize = &psParams->psLocalMemory[uRegion];
		if (!psSize->bClear) {
			continue;
		}
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		ZOR_ASSERT(psRegion->uArrayIdx < psState->uNumVecArrayRegs);
		if (psSize->uSizeInDwords == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A local-memory region of variable length cannot be cleared.");
		}
		// Regions may share an array: clear this region's elements only.
		ZEL_UINT32 uFirstElem = psRegion->uDwordOffset == ZOR_UNDEF ? 0 : psRegion->uDwordOffset;
		ClearRegion(psState, psFunc, &psBlock, psRegion->uArrayIdx, uFirstElem, psSize->uSizeInDwords);
	}
	SetBlockUnconditional(psState, psBlock, psOldEntry);
	SetCfgChanged(&psFunc->sCfg);
}

/* Placement */

typedef struct LM_FREE_MAP_TAG {
	ZEL_UINT32 auWords[ZOR_LOCAL_MEMORY_DWORDS / 32];
} LM_FREE_MAP;

static ZEL_BOOL LMIsTaken(const LM_FREE_MAP *psMap, ZEL_UINT32 uDword)
{
	return (psMap->auWords[uDword / 32] >> (uDword % 32)) & 1U ? ZEL_TRUE : ZEL_FALSE;
}

static void LMTake(ZOR_STATE *psState, LM_FREE_MAP *psMap, ZEL_UINT32 uStart, ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 uLM = uStart; uLM < uStart + uCount; uLM++) {
		ZOR_ASSERT(LMIsTaken(psMap, uLM) == 0);
		psMap->auWords[uLM / 32] |= 1U << (uLM % 32);
	}
}

// The lowest start of uCount free dwords in a row, ZOR_UNDEF when none.
static ZEL_UINT32 LMFirstFit(const LM_FREE_MAP *psMap, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uRun = 0;
	for (ZEL_UINT32 uLM = 0; uLM < ZOR_LOCAL_MEMORY_DWORDS; uLM++) {
		uRun = LMIsTaken(psMap, uLM) ? 0 : uRun + 1;
		if (uRun == uCount) {
			return uLM + 1 - uCount;
		}
	}
	return ZOR_UNDEF;
}

static VEC_ARRAY_REG *RegionArray(ZOR_STATE *psState, const COMPUTE_LOCAL_MEM *psRegion)
{
	ZOR_ASSERT(psRegion->uArrayIdx < psState->uNumVecArrayRegs);
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRegion->uArrayIdx];
	ZOR_ASSERT(psArray != NULL);
	return psArray;
}

static void PlaceFixedRegions(ZOR_STATE *psState, LM_FREE_MAP *psMap)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const TALVERN_LOCAL_MEMORY *psSize = &psParams->psLocalMemory[uRegion];
		if (psSize->uFixedStart == ZOR_UNDEF) {
			continue;
		}
		ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psSize->uFixedStart) + psSize->uSizeInDwords;
		if (uEnd > ZOR_LOCAL_MEMORY_DWORDS) {
			ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Max limit of local mem allowed crossed");
		}
		for (ZEL_UINT32 uLM = psSize->uFixedStart; uLM < uEnd; uLM++) {
			if (LMIsTaken(psMap, uLM)) {
				ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Local-memory regions with fixed starts overlap.");
			}
		}
		LMTake(psState, psMap, psSize->uFixedStart, psSize->uSizeInDwords);
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		psRegion->eLocation = LOCAL_MEMORY_LOCATION_LOCAL;
		psRegion->uOffset = psSize->uFixedStart;
		if (psRegion->uArrayIdx != ZOR_UNDEF) {
			RegionArray(psState, psRegion)->uBaseReg = psSize->uFixedStart;
		}
		if (uEnd > psCS->uLocalMemHighestDword) {
			psCS->uLocalMemHighestDword = static_cast<ZEL_UINT32>(uEnd);
		}
	}
}

typedef struct LM_ARRAY_SUMMARY_TAG {
	// Dwords of the array's regions; ZOR_UNDEF with a variable-length region.
	ZEL_UINT32 uSum;
	ZEL_BOOL bForceMemory;
} LM_ARRAY_SUMMARY;

static LM_ARRAY_SUMMARY SummariseArray(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	LM_ARRAY_SUMMARY sSummary = {0, ZEL_FALSE};
	ZEL_BOOL bFirst = ZEL_TRUE;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		if (psRegion->uArrayIdx != uArrayIdx) {
			continue;
		}
		const TALVERN_LOCAL_MEMORY *psSize = &psParams->psLocalMemory[uRegion];
		ZOR_ASSERT(psSize->uFixedStart == ZOR_UNDEF);
		ZOR_ASSERT(psRegion->eLocation == LOCAL_MEMORY_LOCATION_UNASSIGNED);
		if (psSize->bForceToMemory) {
			sSummary.bForceMemory = ZEL_TRUE;
		}
		if (psSize->uSizeInDwords == ZOR_UNDEF) {
			ZOR_ASSERT(bFirst);
			sSummary.uSum = ZOR_UNDEF;
		} else {
			ZOR_ASSERT(sSummary.uSum != ZOR_UNDEF);
			ZEL_UINT64 uSum = static_cast<ZEL_UINT64>(sSummary.uSum) + psSize->uSizeInDwords;
			// Past the local memory it can only be spilled; keep it from wrapping.
			sSummary.uSum = uSum > ZOR_LOCAL_MEMORY_DWORDS * 2ULL ? ZOR_LOCAL_MEMORY_DWORDS * 2U
			                                                      : static_cast<ZEL_UINT32>(uSum);
		}
		bFirst = ZEL_FALSE;
	}
	return sSummary;
}

static void SetArrayRegions(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx, ZEL_UINT32 eLocation, ZEL_UINT32 uBase,
                            ZEL_UINT32 uScale)
{
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		if (psRegion->uArrayIdx == uArrayIdx) {
			ZEL_UINT32 uInArray = psRegion->uDwordOffset == ZOR_UNDEF ? 0 : psRegion->uDwordOffset;
			psRegion->eLocation = eLocation;
			psRegion->uOffset = uBase + uScale * uInArray;
		}
	}
}

// Places a free array in local memory; false when it must be spilled.
static ZEL_BOOL PlaceArrayInLocalMemory(ZOR_STATE *psState, LM_FREE_MAP *psMap, ZEL_UINT32 uArrayIdx,
                                        const LM_ARRAY_SUMMARY *psSummary)
{
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	if (psSummary->uSum == 0 || psSummary->bForceMemory) {
		return ZEL_FALSE;
	}
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayIdx];
	ZEL_UINT32 uStart;
	if (psSummary->uSum == ZOR_UNDEF) {
		uStart = psCS->uLocalMemHighestDword;
		if (uStart >= ZOR_LOCAL_MEMORY_DWORDS) {
			return ZEL_FALSE;
		}
		LMTake(psState, psMap, uStart, ZOR_LOCAL_MEMORY_DWORDS - uStart);
		ZOR_ASSERT(psCS->uCoeffVarRegionStart == ZOR_UNDEF);
		psCS->uCoeffVarRegionStart = uStart;
		psCS->uLocalMemHighestDword = ZOR_LOCAL_MEMORY_DWORDS;
		psArray->uRegs = ZOR_LOCAL_MEMORY_DWORDS - uStart;
	} else {
		if (psSummary->uSum > ZOR_LOCAL_MEMORY_DWORDS) {
			return ZEL_FALSE;
		}
		uStart = LMFirstFit(psMap, psSummary->uSum);
		if (uStart == ZOR_UNDEF) {
			return ZEL_FALSE;
		}
		LMTake(psState, psMap, uStart, psSummary->uSum);
		if (uStart + psSummary->uSum > psCS->uLocalMemHighestDword) {
			psCS->uLocalMemHighestDword = uStart + psSummary->uSum;
		}
	}
	psArray->uBaseReg = uStart;
	SetArrayRegions(psState, uArrayIdx, LOCAL_MEMORY_LOCATION_LOCAL, uStart, 1);
	return ZEL_TRUE;
}

void AssignComputeLocalMemory(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_ASSERT(psParams->eShaderType == ZOR_SHADERTYPE_COMPUTE);
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	if (psCS->uLocalMemCount == 0) {
		return;
	}
	LM_FREE_MAP sMap = {};
	PlaceFixedRegions(psState, &sMap);

	// Arrays of the free regions, each once, the variable-length one last.
	ZEL_UINT32 *auArrays = ZorAllocArray<ZEL_UINT32>(psState, psCS->uLocalMemCount);
	ZEL_UINT32 uArrayCount = 0;
	ZEL_UINT32 uVarLengthOrder = ZOR_UNDEF;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		if (psParams->psLocalMemory[uRegion].uFixedStart != ZOR_UNDEF || psRegion->uArrayIdx == ZOR_UNDEF) {
			continue;
		}
		RegionArray(psState, psRegion);
		ZEL_UINT32 uOrder = 0;
		while (uOrder < uArrayCount && auArrays[uOrder] != psRegion->uArrayIdx) {
			uOrder++;
		}
		if (uOrder == uArrayCount) {
			auArrays[uArrayCount++] = psRegion->uArrayIdx;
		}
		if (psParams->psLocalMemory[uRegion].uSizeInDwords == ZOR_UNDEF && uVarLengthOrder != uOrder) {
			ZOR_ASSERT(uVarLengthOrder == ZOR_UNDEF);
			uVarLengthOrder = uOrder;
		}
	}
	if (uVarLengthOrder != ZOR_UNDEF) {
		ZEL_UINT32 uVarArray = auArrays[uVarLengthOrder];
		for (ZEL_UINT32 uOrder = uVarLengthOrder; uOrder + 1 < uArrayCount; uOrder++) {
			auArrays[uOrder] = auArrays[uOrder + 1];
		}
		auArrays[uArrayCount - 1] = uVarArray;
	}

	ZEL_BOOL bSpilled = ZEL_FALSE;
	for (ZEL_UINT32 uOrder = 0; uOrder < uArrayCount; uOrder++) {
		ZEL_UINT32 uArrayIdx = auArrays[uOrder];
		LM_ARRAY_SUMMARY sSummary = SummariseArray(psState, uArrayIdx);
		if (PlaceArrayInLocalMemory(psState, &sMap, uArrayIdx, &sSummary)) {
			continue;
		}
		// The per-work-group copy: byte offsets within it.
		ZEL_UINT32 uBase = psCS->uSpillSizeInDwords * LONG_SIZE;
		SetArrayRegions(psState, uArrayIdx, LOCAL_MEMORY_LOCATION_MEMORY, uBase, LONG_SIZE);
		if (sSummary.uSum == ZOR_UNDEF) {
			ZOR_ASSERT(!psCS->bSpillBufferIsVariableLength);
			psCS->bSpillBufferIsVariableLength = ZEL_TRUE;
		} else {
			psCS->uSpillSizeInDwords += sSummary.uSum;
		}
		bSpilled = ZEL_TRUE;
	}
	ZorFree(psState, &auArrays, ZorArraySize(psState, psCS->uLocalMemCount, sizeof(ZEL_UINT32)));

	if (bSpilled) {
		// Stand-in: rewriting spilled regions' accesses into memory operations at the work-group's copy, once the scratch base and per-group size constants exist
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

/* Accesses of the spilled regions' copy */

static const ARG *Imm(ZOR_STATE *psState, ARG *psSlot, ZEL_UINT32 uValue)
{
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, psSlot);
	return psSlot;
}

// Memory operations of the spilled copy: store data from this source on.
#define SPILL_STORE_DATA_INDEX 12U
#define SPILL_LOAD_ADDRESS_INDEX 0U
#define SPILL_STORE_ADDRESS_INDEX 2U
// Memory dependency kind of the per-work-group copy.
#define SPILL_MEMDEP_BUFFER_TYPE 6U

void InitSpillBases(SPILL_BASES *psBases)
{
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		psBases->abUsed[eProgram] = ZEL_FALSE;
	}
}

const ARG *GetProgramSpillBase(ZOR_STATE *psState, SPILL_BASES *psBases, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->psOwner != nullptr && psBlock->psOwner->psFunc != nullptr);
	ZEL_UINT32 eProgram = psBlock->psOwner->psFunc->eProgram;
	ZOR_ASSERT_TEXT(eProgram < PROGRAM_MAX, "eProgram < ARRAY_SIZE(psBase->asBase)");
	if (!psBases->abUsed[eProgram]) {
		psBases->asBase[eProgram][0] = MakeNewTempArg(psState);
		psBases->asBase[eProgram][1] = MakeNewTempArg(psState);
		psBases->abUsed[eProgram] = ZEL_TRUE;
	}
	return psBases->asBase[eProgram];
}

INST *EmitSpillLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                         ZEL_BOOL bStore, ZEL_UINT32 uRegCount, ZEL_UINT32 uRegSizeInBytes, const ARG *psValues,
                         SPILL_BASES *psBases, ZEL_UINT32 uStaticOffsetInBytes, ZEL_UINT32 uExtraDwords,
                         const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale, INST *psValueInst,
                         ZEL_UINT32 uFirstValue)
{
	// Offsets come from region sizes the caller chose: refuse rather than wrap.
	ZEL_UINT64 uOffset = static_cast<ZEL_UINT64>(uStaticOffsetInBytes) + static_cast<ZEL_UINT64>(uExtraDwords) * LONG_SIZE;
	if (uOffset > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Local memory spilled past the addressable range.");
	}
	const ARG *psBase = GetProgramSpillBase(psState, psBases, psBlock);
	INST *psMem = EmitLoadStore(psState, psBlock, psSrcPosInst, psInsertBefore, bStore ? ZEL_FALSE : ZEL_TRUE, 0,
	                            uRegCount, uRegSizeInBytes, psBase, static_cast<ZEL_UINT32>(uOffset),
	                            ZOR_SIGNEDNESS_UNSIGNED, psDynamicOffset, uDynOffsetScale, ZOR_SIGNEDNESS_UNSIGNED);
	for (ZEL_UINT32 uReg = 0; uReg < uRegCount; uReg++) {
		if (bStore) {
			if (psValueInst != nullptr) {
				MoveSrc(psState, psMem, SPILL_STORE_DATA_INDEX + uReg, psValueInst, uFirstValue + uReg);
			} else {
				SetSrcFromArg(psState, psMem, SPILL_STORE_DATA_INDEX + uReg, &psValues[uReg]);
			}
		} else {
			if (psValueInst != nullptr) {
				MoveDest(psState, psMem, uReg, psValueInst, uFirstValue + uReg);
			} else {
				SetDestFromArg(psState, psMem, uReg, &psValues[uReg]);
			}
		}
	}
	if (psValueInst != nullptr) {
		CopyPredicate(psState, psMem, psValueInst);
	}
	AddMemDepAny(psState, psMem, SPILL_MEMDEP_BUFFER_TYPE);
	return psMem;
}

INST *SplitMemAccessSuffix(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPrefixDwords)
{
	ZEL_BOOL bLoad = psInst->eOpcode == ILD ? ZEL_TRUE : ZEL_FALSE;
	if (!bLoad) {
		ZOR_ASSERT_TEXT(psInst->eOpcode == IST, "psSrcInst->eOpcode == IST");
	}
	ZEL_UINT32 uOrigAccessCountInBytes = GetMemLoadStoreDataSize(psInst);
	if (bLoad) {
		ZOR_ASSERT_TEXT(psInst->uDestCount == ((uOrigAccessCountInBytes + LONG_SIZE - 1) / LONG_SIZE),
		                "psSrcInst->uDestCount == ((uOrigAccessCountInBytes + LONG_SIZE - 1) / LONG_SIZE)");
	}
	ZEL_UINT64 uSuffixStartInBytes = static_cast<ZEL_UINT64>(uPrefixDwords) * LONG_SIZE;
	ZOR_ASSERT(uSuffixStartInBytes < uOrigAccessCountInBytes);

	CODEBLOCK *psBlock = psInst->psBlock;
	INST *psSuffix = CopyInst(psState, psInst);
	InsertInstAfter(psState, psBlock, psSuffix, psInst);
	ZEL_UINT32 uPrefixBytes = static_cast<ZEL_UINT32>(uSuffixStartInBytes);
	SetMemLoadStoreDataSize(psState, psInst, uPrefixBytes);
	SetMemLoadStoreDataSize(psState, psSuffix, uOrigAccessCountInBytes - uPrefixBytes);

	if (bLoad) {
		ZEL_UINT32 uCount = psInst->uDestCount;
		for (ZEL_UINT32 uDest = uPrefixDwords; uDest < uCount; uDest++) {
			MoveDest(psState, psSuffix, uDest - uPrefixDwords, psInst, uDest);
		}
		SetDestCount(psState, psSuffix, uCount - uPrefixDwords);
		SetDestCount(psState, psInst, uPrefixDwords);
	} else {
		ZEL_UINT32 uArgs = GetArgumentCount(psInst);
		ZEL_UINT32 uSplitArg = SPILL_STORE_DATA_INDEX + uPrefixDwords;
		for (ZEL_UINT32 uArg = uSplitArg; uArg < uArgs; uArg++) {
			MoveSrc(psState, psSuffix, uArg - uPrefixDwords, psInst, uArg);
		}
		SetArgumentCount(psState, psSuffix, uArgs - uPrefixDwords);
		SetArgumentCount(psState, psInst, uSplitArg < uArgs ? uSplitArg : uArgs);
	}

	ZEL_UINT32 uAddrArg = bLoad ? SPILL_LOAD_ADDRESS_INDEX : SPILL_STORE_ADDRESS_INDEX;
	ARG asAddr[2] = {psInst->asArg[uAddrArg], psInst->asArg[uAddrArg + 1]};
	ARG asNewAddr[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	ARG sStep;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uPrefixBytes, &sStep);
	EmitAdd6432(psState, psBlock, psSuffix, asNewAddr, &sStep, asAddr, ZEL_FALSE);
	SetSrcFromArg(psState, psSuffix, uAddrArg, &asNewAddr[0]);
	SetSrcFromArg(psState, psSuffix, uAddrArg + 1, &asNewAddr[1]);
	return psSuffix;
}

// Largest piece of a spilled run moved by one access.
#define SPILL_RUN_PIECE_DWORDS 34U
// Optional source of loads and stores dropped when their data is redirected.
#define SPILL_DROPPED_SOURCE_INDEX 5U

static ZEL_BOOL IsWholeArrayStore(const INST *psInst)
{
	return (GetArgumentCount(psInst) == SPILL_STORE_DATA_INDEX + 2 &&
	        psInst->asArg[SPILL_STORE_DATA_INDEX].uType == ZOR_REGTYPE_REGARRAY &&
	        psInst->asArg[SPILL_STORE_DATA_INDEX + 1].uType == ZOR_REGTYPE_WHOLEARRAY)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Dwords moved per round of a looped burst: half the largest power of two
// within the hardware temporary limit, at most 32.
static ZEL_UINT32 BurstUnrollFactor(ZOR_STATE *psState)
{
	ZEL_UINT32 uLimit = psState->psSAOffsets->uTempRegisterLimit;
	if (uLimit < 4) {
		return 1;
	}
	ZEL_UINT32 uPow2 = 1;
	while (uPow2 <= uLimit / 2) {
		uPow2 *= 2;
	}
	ZEL_UINT32 uUnrollFactor = uPow2 / 2 > 32 ? 32 : uPow2 / 2;
	ZOR_ASSERT_TEXT((uUnrollFactor & (uUnrollFactor - 1)) == 0, "IsPower2(uUnrollFactor)");
	return uUnrollFactor;
}

ZEL_BOOL LoopRegionBurst(ZOR_STATE *psState, INST *psInst, SPILL_BASES *psBases, ZEL_UINT32 uArrayByteOffset)
{
	ZEL_BOOL bLoad = psInst->eOpcode == ILD ? ZEL_TRUE : ZEL_FALSE;
	if (!bLoad) {
		ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMSTORE) != 0);
	}
	ZEL_BOOL bWhole = bLoad ? IsWholeArrayLoad(psState, psInst) : IsWholeArrayStore(psInst);
	if (!bWhole && GetMemXBurstLength(psInst) != ZOR_UNDEF && GetMemYBurstLength(psInst) != ZOR_UNDEF) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uXBurstSizeArgIdx = GetMemBurstLengthArgIdx(psInst, ZEL_FALSE);
	ZEL_UINT32 uYBurstSizeArgIdx = GetMemBurstLengthArgIdx(psInst, ZEL_TRUE);
	ZOR_ASSERT(uXBurstSizeArgIdx != ZOR_UNDEF);
	ZOR_ASSERT(uYBurstSizeArgIdx != ZOR_UNDEF);
	ARG asImm[8];
	ZEL_UINT32 uUnroll = BurstUnrollFactor(psState);
	ZEL_UINT32 uLog2 = 0;
	while ((1U << uLog2) < uUnroll) {
		uLog2++;
	}
	const ARG *psFirstElem = bLoad ? &psInst->asDest[0] : &psInst->asArg[SPILL_STORE_DATA_INDEX];
	ZOR_ASSERT(psFirstElem->uType == ZOR_REGTYPE_REGARRAY);
	ZEL_UINT32 uFirstElem = psFirstElem->uArrayOffset;

	CODEBLOCK *psAfter = psInst->psBlock;
	CODEBLOCK *psPre = SplitBlock(psState, psAfter, SPLIT_POS_BEFORE_INST, psInst);
	if (psAfter->psOwner->psEntry == psAfter) {
		psAfter->psOwner->psEntry = psPre;
	}
	ARG sTotal = MakeNewTempArg(psState);
	EmitInst2Src(psState, psPre, psInst, nullptr, IUMUL32, &sTotal, &psInst->asArg[uXBurstSizeArgIdx],
	             &psInst->asArg[uYBurstSizeArgIdx]);
	ARG sRoundUp = MakeNewTempArg(psState);
	ARG sIterations = MakeNewTempArg(psState);
	EmitInst2Src(psState, psPre, psInst, nullptr, IUADD32, &sRoundUp, &sTotal, Imm(psState, &asImm[0], uUnroll - 1));
	EmitInst2Src(psState, psPre, psInst, nullptr, ISHR, &sIterations, &sRoundUp, Imm(psState, &asImm[1], uLog2));

	CODEBLOCK *psLoop = AllocateBlock(psState, psPre->psOwner);
	SetBlockUnconditional(psState, psPre, psLoop);
	ARG sCounter = MakeNewTempArg(psState);
	ARG sNextCounter = MakeNewTempArg(psState);
	INST *psPhi = EmitPhiInst(psState, psLoop, psInst, &sCounter);
	// This round's count: min(total - counter x u, u).
	ARG sLeft = MakeNewTempArg(psState);
	ARG sCount = MakeNewTempArg(psState);
	EmitInst3Src(psState, psLoop, psInst, nullptr, IUMAD32, &sLeft, &sCounter,
	             Imm(psState, &asImm[2], 0U - uUnroll), &sTotal);
	EmitInst2Src(psState, psLoop, psInst, nullptr, IUMIN32, &sCount, &sLeft, Imm(psState, &asImm[3], uUnroll));

	INST *psRound = CopyInst(psState, psInst);
	AppendInst(psState, psLoop, psRound);
	SetSrcFromArg(psState, psRound, uXBurstSizeArgIdx, &sCount);
	SetSrcFromArg(psState, psRound, uYBurstSizeArgIdx, Imm(psState, &asImm[4], 1));
	ARG *psAddr = GetMemAddressSrcs(psRound);
	ARG asAddr[2] = {psAddr[0], psAddr[1]};
	ARG asRoundAddr[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	EmitMulAdd64(psState, psLoop, psRound, asRoundAddr, &sCounter, Imm(psState, &asImm[5], uUnroll * LONG_SIZE),
	             asAddr, ZEL_FALSE);
	ZEL_UINT32 uAddrIdx = GetMemAddressArgIdx(psRound);
	SetSrcFromArg(psState, psRound, uAddrIdx, &asRoundAddr[0]);
	SetSrcFromArg(psState, psRound, uAddrIdx + 1, &asRoundAddr[1]);
	ARG *asTemps = ZorAllocArray<ARG>(psState, uUnroll);
	for (ZEL_UINT32 uReg = 0; uReg < uUnroll; uReg++) {
		asTemps[uReg] = MakeNewTempArg(psState);
	}
	if (bLoad) {
		SetDestCount(psState, psRound, uUnroll);
		for (ZEL_UINT32 uReg = 0; uReg < uUnroll; uReg++) {
			SetDestFromArg(psState, psRound, uReg, &asTemps[uReg]);
		}
	} else {
		SetArgumentCount(psState, psRound, SPILL_STORE_DATA_INDEX + uUnroll);
		for (ZEL_UINT32 uReg = 0; uReg < uUnroll; uReg++) {
			SetSrcFromArg(psState, psRound, SPILL_STORE_DATA_INDEX + uReg, &asTemps[uReg]);
		}
	}
	SetMemLoadStoreDataSize(psState, psRound, uUnroll * LONG_SIZE);
	EmitSpillLoadStore(psState, psLoop, psInst, bLoad ? nullptr : psRound, bLoad, uUnroll, LONG_SIZE, asTemps,
	                   psBases, uArrayByteOffset, uFirstElem, &sCounter, uUnroll * LONG_SIZE, nullptr, 0);
	ZorFree(psState, &asTemps, ZorArraySize(psState, uUnroll, sizeof(ARG)));

	EmitInst2Src(psState, psLoop, psInst, nullptr, IUADD32, &sNextCounter, &sCounter, Imm(psState, &asImm[6], 1));
	ARG sPred;
	EmitTestToNewPredicate(psState, psLoop, psInst, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, &sNextCounter,
	                       &sIterations);
	SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, psAfter, ZEL_FALSE);
	SetPhiArgForEdge(psState, psPhi, psPre, 0, Imm(psState, &asImm[7], 0));
	SetPhiArgForEdge(psState, psPhi, psLoop, 0, &sNextCounter);
	RemoveAndFreeInst(psState, psInst);
	return ZEL_TRUE;
}

static ARG *RefArg(INST *psInst, ZEL_BOOL bLoad, ZEL_UINT32 uRef)
{
	return bLoad ? &psInst->asDest[uRef] : &psInst->asArg[uRef];
}

void RedirectRegionAccessToSpill(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uFirstRef, SPILL_BASES *psBases,
                                 ZEL_UINT32 uArrayByteOffset)
{
	ZEL_BOOL bLoad = psInst->eOpcode == ILD ? ZEL_TRUE : ZEL_FALSE;
	if (!bLoad) {
		ZOR_ASSERT(psInst->eOpcode == IST);
		ZOR_ASSERT(uFirstRef >= SPILL_STORE_DATA_INDEX);
	}
	if (LoopRegionBurst(psState, psInst, psBases, uArrayByteOffset)) {
		return;
	}

	ZEL_UINT32 uRefCount = bLoad ? psInst->uDestCount : GetArgumentCount(psInst);
	ZOR_ASSERT(uFirstRef < uRefCount);
	const ARG sFirstArg = *RefArg(psInst, bLoad, uFirstRef);
	const ARG *psFirstArg = &sFirstArg;
	ZOR_ASSERT(psFirstArg->uType == ZOR_REGTYPE_REGARRAY);
	ZEL_UINT32 uRun = 1;
	while (uFirstRef + uRun < uRefCount) {
		const ARG *psNextArg = RefArg(psInst, bLoad, uFirstRef + uRun);
		if (psNextArg->uType != ZOR_REGTYPE_REGARRAY || psNextArg->uNumber != psFirstArg->uNumber ||
		    psNextArg->uArrayOffset != psFirstArg->uArrayOffset + uRun) {
			break;
		}
		uRun++;
	}

	// Cut out exactly the run, then cut it into pieces one access can move.
	ZEL_UINT32 uPos = bLoad ? uFirstRef : uFirstRef - SPILL_STORE_DATA_INDEX;
	INST *psPiece = psInst;
	if (uPos > 0) {
		psPiece = SplitMemAccessSuffix(psState, psPiece, uPos);
	}
	ZEL_UINT32 uPieceBytes = GetMemLoadStoreDataSize(psPiece);
	if (static_cast<ZEL_UINT64>(uRun) * LONG_SIZE < uPieceBytes) {
		SplitMemAccessSuffix(psState, psPiece, uRun);
	}
	ZEL_UINT32 uElem = psFirstArg->uArrayOffset;
	ZEL_UINT32 uDone = 0;
	while (uDone < uRun) {
		ZEL_UINT32 uCount = uRun - uDone;
		INST *psNext = nullptr;
		if (uCount > SPILL_RUN_PIECE_DWORDS) {
			uCount = SPILL_RUN_PIECE_DWORDS;
			psNext = SplitMemAccessSuffix(psState, psPiece, uCount);
		}
		ARG *asTemps = ZorAllocArray<ARG>(psState, uCount);
		for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
			asTemps[uReg] = MakeNewTempArg(psState);
			if (bLoad) {
				SetDestFromArg(psState, psPiece, uReg, &asTemps[uReg]);
			} else {
				SetSrcFromArg(psState, psPiece, SPILL_STORE_DATA_INDEX + uReg, &asTemps[uReg]);
			}
		}
		SetSrcUnused(psState, psPiece, SPILL_DROPPED_SOURCE_INDEX);
		CODEBLOCK *psBlock = psPiece->psBlock;
		EmitSpillLoadStore(psState, psBlock, psPiece, bLoad ? GetNextInst(psPiece) : psPiece, bLoad, uCount,
		                   LONG_SIZE, asTemps, psBases, uArrayByteOffset, uElem + uDone, nullptr, 0, nullptr, 0);
		ZorFree(psState, &asTemps, ZorArraySize(psState, uCount, sizeof(ARG)));
		uDone += uCount;
		psPiece = psNext;
	}
}
