/*
 * Places the regions of compute local memory and turns accesses to arrays that do not fit into
 * memory operations on a per-work-group copy. AssignComputeLocalMemory drives this: regions with
 * fixed starts claim their dwords first, the remaining arrays go in by first fit with the
 * variable-length one last, and those without room are spilled. Spilled arrays are rewritten
 * reference by reference from their use-def chains, and the rewriting hands out one base address
 * pair per program. FinishSpill must come last, because it defines those pairs once the copy's
 * size is known. SetupCoeffUpdateProgram separately emits the zeroing of regions marked for
 * clearing; its stores name the arrays, so they must exist before spilling frees any.
 */
#include "frontend/local_memory.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "frontend/converters.h"
#include "ir/atomics.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"

/* The coefficient-update program */

// Elements cleared per round of the clearing loop.
#define CLEAR_LOOP_UNROLL 16U

// Writes zero to uSize elements from uFirstElem on. Whole groups of 16 go through a loop and the
// rest become single moves: a size of 35 gives two rounds and then three moves for elements 32 to
// 34. Below 16 no block is added. On return *ppsBlock is the block where further code must be
// appended, which is no longer the one passed in when a loop was made.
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
		// Each store adds its constant offset to the shared index register, so with index 16 the
		// sixteen stores of the second round clear elements 16 to 31 of the region.
		for (ZEL_UINT32 uElem = 0; uElem < CLEAR_LOOP_UNROLL; uElem++) {
			INST *psStore = EmitIndexedLoadStore(psState, psLoop, nullptr, nullptr, IIDXSTORE, nullptr, &sZero,
			                                     &sIndex);
			SetArrayDest(psState, psStore, 0, uArrayIdx, uFirstElem + uElem);
		}
		ARG sOne;
		ARG sStep;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, CLEAR_LOOP_UNROLL, &sStep);
		// Multiplying by one makes this a plain addition: next = index + 16.
		EmitInst3Src(psState, psLoop, nullptr, nullptr, IUMAD32, &sNext, &sIndex, &sOne, &sStep);
		ARG sLimit;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uLooped, &sLimit);
		ARG sPred;
		// The test sits at the bottom of the loop, so the body always runs once. That is right
		// only because the loop is built for sizes of at least 16.
		EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, &sNext, &sLimit);
		SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, psAfter, ZEL_FALSE);

		// The phi values belong to incoming edges, so they are set after both edges exist: 0 when
		// coming from psPre and the advanced index when coming round the loop.
		SetPhiArgForEdge(psState, psPhi, psPre, 0, &sZero);
		SetPhiArgForEdge(psState, psPhi, psLoop, 0, &sNext);
		*ppsBlock = psAfter;
	}
	for (ZEL_UINT32 uElem = uLooped; uElem < uSize; uElem++) {
		INST *psMove = EmitInst1Src(psState, *ppsBlock, nullptr, nullptr, IMOV, nullptr, &sZero);
		SetArrayDest(psState, psMove, 0, uArrayIdx, uFirstElem + uElem);
	}
}

// Finds or creates the update program, gives it a new entry block, lets ClearRegion extend the
// code from there for each marked region, and finally jumps to the former entry. With nothing to
// clear the new entry is just an empty block in front.
void SetupCoeffUpdateProgram(ZOR_STATE *psState)
{
	// One program, whether the input program brought its own or not: the
	// clearing goes in front of what it does.
	FUNC *psFunc = psState->psCoeffUpdateProg;
	if (psFunc == nullptr) {
		psFunc = CreateFunction(psState, "COEFF_UPDATE");
		psFunc->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
		psState->psCoeffUpdateProg = psFunc;
		// An existing list of fixed registers is kept; the compute inputs are created only along
		// with a new list.
		if (psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] == nullptr) {
			psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = AllocFixedRegList(psState);
			CreateComputeInputFixedRegs(psState, ZEL_TRUE);
		}
	}

	// The former entry is remembered before it is replaced, since the last clearing block has to
	// lead to it.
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
		// The loop limit and the number of single moves are constants of the generated code, so
		// the size must be known now.
		if (psSize->uSizeInDwords == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "A local-memory region of variable length cannot be cleared.");
		}
		// Regions may share an array: clear this region's elements only.
		ZEL_UINT32 uFirstElem = psRegion->uDwordOffset == ZOR_UNDEF ? 0 : psRegion->uDwordOffset;
		ClearRegion(psState, psFunc, &psBlock, psRegion->uArrayIdx, uFirstElem, psSize->uSizeInDwords);
	}
	// psBlock is wherever ClearRegion stopped, which may be several blocks after psEntry.
	SetBlockUnconditional(psState, psBlock, psOldEntry);
	SetCfgChanged(&psFunc->sCfg);
}

/* Placement */

typedef struct LM_FREE_MAP_TAG {
	// One bit per dword of local memory, set when the dword is taken, despite the type's name.
	// Dword 37 is bit 5 of word 1.
	ZEL_UINT32 auWords[ZOR_LOCAL_MEMORY_DWORDS / 32];
} LM_FREE_MAP;

static ZEL_BOOL LMIsTaken(const LM_FREE_MAP *psMap, ZEL_UINT32 uDword)
{
	return (psMap->auWords[uDword / 32] >> (uDword % 32)) & 1U ? ZEL_TRUE : ZEL_FALSE;
}

// Marks a range whose dwords must all be free and inside local memory. The assertion is no user
// check, so callers test for overlap and length beforehand.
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
	// uRun counts the free dwords ending at uLM and falls back to 0 at a taken one. With dwords 0
	// to 3 taken and uCount 2, the run reaches 2 at dword 5 and the result is 4. uCount must not
	// be 0, since a taken dword would then count as a match; PlaceArrayInLocalMemory turns empty
	// arrays away first.
	ZEL_UINT32 uRun = 0;
	for (ZEL_UINT32 uLM = 0; uLM < ZOR_LOCAL_MEMORY_DWORDS; uLM++) {
		uRun = LMIsTaken(psMap, uLM) ? 0 : uRun + 1;
		if (uRun == uCount) {
			return uLM + 1 - uCount;
		}
	}
	return ZOR_UNDEF;
}

// Callers must already have excluded regions without an array, whose index is ZOR_UNDEF and would
// fail the first assertion.
static VEC_ARRAY_REG *RegionArray(ZOR_STATE *psState, const COMPUTE_LOCAL_MEM *psRegion)
{
	ZOR_ASSERT(psRegion->uArrayIdx < psState->uNumVecArrayRegs);
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRegion->uArrayIdx];
	ZOR_ASSERT(psArray != NULL);
	return psArray;
}

// Claims the dwords of each region whose start the caller prescribed. This has to happen before
// any free array is placed, so that first fit works around these ranges. Unlike a free array, a
// fixed region has no fallback: running past the end or overlapping another one is a user error.
static void PlaceFixedRegions(ZOR_STATE *psState, LM_FREE_MAP *psMap)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const TALVERN_LOCAL_MEMORY *psSize = &psParams->psLocalMemory[uRegion];
		if (psSize->uFixedStart == ZOR_UNDEF) {
			continue;
		}
		// Added in 64 bits, so a large start plus a large size cannot wrap to a small end and pass
		// the limit.
		ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psSize->uFixedStart) + psSize->uSizeInDwords;
		if (uEnd > ZOR_LOCAL_MEMORY_DWORDS) {
			ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Max limit of local mem allowed crossed");
		}
		// Overlap comes from the caller's input, so it is reported here as a user error before
		// LMTake would hit its assertion.
		for (ZEL_UINT32 uLM = psSize->uFixedStart; uLM < uEnd; uLM++) {
			if (LMIsTaken(psMap, uLM)) {
				ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Local-memory regions with fixed starts overlap.");
			}
		}
		LMTake(psState, psMap, psSize->uFixedStart, psSize->uSizeInDwords);
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		psRegion->eLocation = LOCAL_MEMORY_LOCATION_LOCAL;
		psRegion->uOffset = psSize->uFixedStart;
		// A region without an array still occupies its dwords and gets its location, but there is
		// no base register to set.
		if (psRegion->uArrayIdx != ZOR_UNDEF) {
			RegionArray(psState, psRegion)->uBaseReg = psSize->uFixedStart;
		}
		// The highest end so far is also where a variable-length array will start, so each
		// placement must keep it up to date.
		if (uEnd > psCS->uLocalMemHighestDword) {
			psCS->uLocalMemHighestDword = static_cast<ZEL_UINT32>(uEnd);
		}
	}
}

// What SummariseArray learns about one array and PlaceArrayInLocalMemory decides by. The sum is 64
// bits wide because the sizes come from the caller and may add up past 32 bits.
typedef struct LM_ARRAY_SUMMARY_TAG {
	// Dwords of the array's sized regions; with bVariable the array's first
	// region has no size and takes whatever is left.
	ZEL_UINT64 uSum;
	ZEL_BOOL bVariable;
	// Set when at least one region asks for memory. An array is placed as a whole, so one such
	// region moves all of them.
	ZEL_BOOL bForceMemory;
} LM_ARRAY_SUMMARY;

// Each array's regions in region order, so that an array's walk costs its
// own regions only, however many the caller declares.
typedef struct LM_REGION_CHAINS_TAG {
	ZEL_UINT32 *auFirst; // by array, ZOR_UNDEF when the array has no region
	ZEL_UINT32 *auLast;  // by array
	ZEL_UINT32 *auNext;  // by region, ZOR_UNDEF at a chain's end
} LM_REGION_CHAINS;

// Appends each region to the chain of its array. If regions 0, 1 and 2 use arrays 5, 3 and 5, then
// auFirst[5] is 0, auNext[0] is 2 and auNext[2] is ZOR_UNDEF. Appending at the tail preserves
// region order, which the first-region check in SummariseArray depends on. Regions without an
// array are in no chain.
static void BuildRegionChains(ZOR_STATE *psState, LM_REGION_CHAINS *psChains)
{
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	const ZEL_UINT32 uArrays = psState->uNumVecArrayRegs;
	psChains->auFirst = ZorAllocArray<ZEL_UINT32>(psState, uArrays);
	psChains->auLast = ZorAllocArray<ZEL_UINT32>(psState, uArrays);
	psChains->auNext = ZorAllocArray<ZEL_UINT32>(psState, psCS->uLocalMemCount);
	// auLast needs no initial value, because it is read only for an array whose auFirst has been
	// set, and both are written together.
	for (ZEL_UINT32 uArray = 0; uArray < uArrays; uArray++) {
		psChains->auFirst[uArray] = ZOR_UNDEF;
	}
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		psChains->auNext[uRegion] = ZOR_UNDEF;
		const ZEL_UINT32 uArray = psCS->asLocalMem[uRegion].uArrayIdx;
		if (uArray == ZOR_UNDEF) {
			continue;
		}
		ZOR_ASSERT(uArray < uArrays);
		if (psChains->auFirst[uArray] == ZOR_UNDEF) {
			psChains->auFirst[uArray] = uRegion;
		} else {
			psChains->auNext[psChains->auLast[uArray]] = uRegion;
		}
		psChains->auLast[uArray] = uRegion;
	}
}

// The sizes are computed again from the same counts as in BuildRegionChains, so neither the number
// of arrays nor of regions may change in between.
static void FreeRegionChains(ZOR_STATE *psState, LM_REGION_CHAINS *psChains)
{
	const ZEL_UINT32 uArrays = psState->uNumVecArrayRegs;
	ZorFree(psState, &psChains->auFirst, ZorArraySize(psState, uArrays, sizeof(ZEL_UINT32)));
	ZorFree(psState, &psChains->auLast, ZorArraySize(psState, uArrays, sizeof(ZEL_UINT32)));
	ZorFree(psState, &psChains->auNext,
	        ZorArraySize(psState, psState->sShader.psCS->uLocalMemCount, sizeof(ZEL_UINT32)));
}

// Walks the array's chain and adds up its sized regions. The assertions state what placement
// relies on: no region of a free array has a fixed start, and none has been given a location yet.
static LM_ARRAY_SUMMARY SummariseArray(ZOR_STATE *psState, const LM_REGION_CHAINS *psChains, ZEL_UINT32 uArrayIdx)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	LM_ARRAY_SUMMARY sSummary = {0, ZEL_FALSE, ZEL_FALSE};
	ZEL_BOOL bFirst = ZEL_TRUE;
	for (ZEL_UINT32 uRegion = psChains->auFirst[uArrayIdx]; uRegion != ZOR_UNDEF;
	     uRegion = psChains->auNext[uRegion]) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		const TALVERN_LOCAL_MEMORY *psSize = &psParams->psLocalMemory[uRegion];
		ZOR_ASSERT(psSize->uFixedStart == ZOR_UNDEF);
		ZOR_ASSERT(psRegion->eLocation == LOCAL_MEMORY_LOCATION_UNASSIGNED);
		if (psSize->bForceToMemory) {
			sSummary.bForceMemory = ZEL_TRUE;
		}
		if (psSize->uSizeInDwords == ZOR_UNDEF) {
			// Together with the assertion in the other branch, this leaves a variable-length
			// region as the only region of its array.
			ZOR_ASSERT(bFirst);
			sSummary.bVariable = ZEL_TRUE;
		} else {
			ZOR_ASSERT(!sSummary.bVariable);
			sSummary.uSum += psSize->uSizeInDwords;
		}
		bFirst = ZEL_FALSE;
	}
	return sSummary;
}

// Each region of the array at uBase + uScale x its dword offset in the array:
// dwords in local memory, bytes in the spilled copy. False when an offset
// does not fit in 32 bits (only a spilled copy can be that large).
static ZEL_BOOL SetArrayRegions(ZOR_STATE *psState, const LM_REGION_CHAINS *psChains, ZEL_UINT32 uArrayIdx,
                                ZEL_UINT32 eLocation, ZEL_UINT64 uBase, ZEL_UINT32 uScale)
{
	// With base 64, scale 4 and a region 8 dwords into the array, the region's offset is 64 + 32 =
	// 96. After an offset that does not fit, the walk still goes on, so all regions get their
	// location and the caller can raise the error once its lists are freed.
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	ZEL_BOOL bFits = ZEL_TRUE;
	for (ZEL_UINT32 uRegion = psChains->auFirst[uArrayIdx]; uRegion != ZOR_UNDEF;
	     uRegion = psChains->auNext[uRegion]) {
		COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		ZEL_UINT64 uInArray = psRegion->uDwordOffset == ZOR_UNDEF ? 0 : psRegion->uDwordOffset;
		ZEL_UINT64 uOffset = uBase + uScale * uInArray;
		psRegion->eLocation = eLocation;
		psRegion->uOffset = static_cast<ZEL_UINT32>(uOffset);
		if (uOffset > 0xFFFFFFFFULL) {
			bFits = ZEL_FALSE;
		}
	}
	return bFits;
}

// Places a free array in local memory; false when it must be spilled.
static ZEL_BOOL PlaceArrayInLocalMemory(ZOR_STATE *psState, LM_FREE_MAP *psMap, const LM_REGION_CHAINS *psChains,
                                        ZEL_UINT32 uArrayIdx,
                                        const LM_ARRAY_SUMMARY *psSummary)
{
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	// Arrays of no known size and those forced to memory go down the spill path without a search.
	// This also guarantees LMFirstFit a count of at least 1.
	if ((psSummary->uSum == 0 && !psSummary->bVariable) || psSummary->bForceMemory) {
		return ZEL_FALSE;
	}
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayIdx];
	ZEL_UINT32 uStart;
	if (psSummary->bVariable) {
		// The variable-length array takes everything from the highest dword used up to the end and
		// ignores gaps further down. That range is free only if the sized arrays have all been
		// placed, which is why the caller puts this array last.
		uStart = psCS->uLocalMemHighestDword;
		if (uStart >= ZOR_LOCAL_MEMORY_DWORDS) {
			return ZEL_FALSE;
		}
		LMTake(psState, psMap, uStart, ZOR_LOCAL_MEMORY_DWORDS - uStart);
		ZOR_ASSERT(psCS->uCoeffVarRegionStart == ZOR_UNDEF);
		psCS->uCoeffVarRegionStart = uStart;
		psCS->uLocalMemHighestDword = ZOR_LOCAL_MEMORY_DWORDS;
		// The array's length becomes the room it really received.
		psArray->uRegs = ZOR_LOCAL_MEMORY_DWORDS - uStart;
	} else {
		// Tested before the sum is narrowed to 32 bits, so the cast below loses nothing.
		if (psSummary->uSum > ZOR_LOCAL_MEMORY_DWORDS) {
			return ZEL_FALSE;
		}
		ZEL_UINT32 uSum = static_cast<ZEL_UINT32>(psSummary->uSum);
		uStart = LMFirstFit(psMap, uSum);
		if (uStart == ZOR_UNDEF) {
			return ZEL_FALSE;
		}
		LMTake(psState, psMap, uStart, uSum);
		if (uStart + uSum > psCS->uLocalMemHighestDword) {
			psCS->uLocalMemHighestDword = uStart + uSum;
		}
	}
	// The array's base and the offsets of its regions must agree, so both are derived from uStart
	// here.
	psArray->uBaseReg = uStart;
	SetArrayRegions(psState, psChains, uArrayIdx, LOCAL_MEMORY_LOCATION_LOCAL, uStart, 1);
	return ZEL_TRUE;
}

/* Accesses of the spilled regions' copy */

static const ARG *Imm(ZOR_STATE *psState, ARG *psSlot, ZEL_UINT32 uValue)
{
	// Returning the slot lets a caller build an immediate inside an argument list. The result
	// points into the caller's storage, so immediates needed at the same time must each have a
	// slot of their own.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, psSlot);
	return psSlot;
}

// Memory operations of the spilled copy: store data from this source on.
#define SPILL_STORE_DATA_INDEX 12U
// The address takes two consecutive sources, starting at 0 in a load and at 2 in a store.
#define SPILL_LOAD_ADDRESS_INDEX 0U
#define SPILL_STORE_ADDRESS_INDEX 2U
// Memory dependency kind of the per-work-group copy.
#define SPILL_MEMDEP_BUFFER_TYPE 6U

// Byte offsets within the copy are 32-bit: sizes the caller chose that do not
// fit are refused rather than wrapped.
[[noreturn]] static void RefuseSpillRange(ZOR_STATE *psState)
{
	ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "Local memory spilled past the addressable range.");
}

// The limit is on bytes: 0x3FFFFFFF dwords still fit, while 0x40000000 dwords are exactly 4 GiB
// and are refused. Some callers ignore the result and want only the refusal.
static ZEL_UINT32 CheckedSpillBytes(ZOR_STATE *psState, ZEL_UINT64 uBytes)
{
	if (uBytes > 0xFFFFFFFFULL) {
		RefuseSpillRange(psState);
	}
	return static_cast<ZEL_UINT32>(uBytes);
}

// Clearing the flags is enough, because a pair in asBase is read only after its flag has been set.
void InitSpillBases(SPILL_BASES *psBases)
{
	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		psBases->abUsed[eProgram] = ZEL_FALSE;
	}
}

// Hands out the two TEMPs holding the copy's base address in the block's program, creating them on
// first request. Nothing defines them yet: FinishSpill emits the computation at the entry of each
// program flagged here, so a base first requested after that would stay undefined.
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

// Emits one memory operation of uRegCount registers on the copy. The address is the program's base
// plus a constant byte offset plus, when given, a scaled register. Data comes from the array
// psValues or, if psValueInst is set, is moved over from that instruction's operands from
// uFirstValue on. In the second form the instruction loses those operands, and the caller is
// expected to remove it.
INST *EmitSpillLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                         ZEL_BOOL bStore, ZEL_UINT32 uRegCount, ZEL_UINT32 uRegSizeInBytes, const ARG *psValues,
                         SPILL_BASES *psBases, ZEL_UINT32 uStaticOffsetInBytes, ZEL_UINT32 uExtraDwords,
                         const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale, INST *psValueInst,
                         ZEL_UINT32 uFirstValue)
{
	// The extra offset is in dwords and the static one in bytes: 64 bytes and 3 dwords give 76.
	ZEL_UINT32 uOffset = CheckedSpillBytes(
	    psState, static_cast<ZEL_UINT64>(uStaticOffsetInBytes) + static_cast<ZEL_UINT64>(uExtraDwords) * LONG_SIZE);
	const ARG *psBase = GetProgramSpillBase(psState, psBases, psBlock);
	INST *psMem = EmitLoadStore(psState, psBlock, psSrcPosInst, psInsertBefore, bStore ? ZEL_FALSE : ZEL_TRUE, 0,
	                            uRegCount, uRegSizeInBytes, psBase, uOffset,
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
	// With plain psValues no predicate is set here, so callers that need one must copy it
	// themselves, as SpillElements does for stores.
	if (psValueInst != nullptr) {
		CopyPredicate(psState, psMem, psValueInst);
	}
	AddMemDepAny(psState, psMem, SPILL_MEMDEP_BUFFER_TYPE);
	return psMem;
}

// Shortens psInst to its first uPrefixDwords dwords and returns a new access for the rest, placed
// directly after it. A 16-byte load split at 1 becomes a 4-byte load and a 12-byte one, whose
// destinations 0 to 2 are the old 1 to 3 and whose address is 4 bytes higher.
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
	// The rest must not be empty, so callers compare sizes before they split.
	ZOR_ASSERT(uSuffixStartInBytes < uOrigAccessCountInBytes);

	CODEBLOCK *psBlock = psInst->psBlock;
	// Copied while psInst still has its full operand list, so the new instruction has slots for
	// the operands moved into it below.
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
		// The counts shrink only after the moves, since the operands must still be within the list
		// while they are moved.
		SetDestCount(psState, psSuffix, uCount - uPrefixDwords);
		SetDestCount(psState, psInst, uPrefixDwords);
	} else {
		ZEL_UINT32 uArgs = GetArgumentCount(psInst);
		// Store data begins at source 12, after the address and other fixed sources. Those fixed
		// sources stay in both halves, and only data is shifted down.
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
	// The addition is inserted before the suffix, and both address sources of the suffix are then
	// switched to its result. psInst keeps the original address.
	EmitAdd6432(psState, psBlock, psSuffix, asNewAddr, &sStep, asAddr, ZEL_FALSE);
	SetSrcFromArg(psState, psSuffix, uAddrArg, &asNewAddr[0]);
	SetSrcFromArg(psState, psSuffix, uAddrArg + 1, &asNewAddr[1]);
	return psSuffix;
}

// uCount new TEMPs become the instruction's destinations, or its sources from
// uFirstSrc on; the caller frees the array.
static ARG *SetNewTempValues(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDests, ZEL_UINT32 uFirstSrc,
                             ZEL_UINT32 uCount)
{
	ARG *asTemps = ZorAllocArray<ARG>(psState, uCount);
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		asTemps[uReg] = MakeNewTempArg(psState);
	}
	// The operand count is set first so that the slots exist when they are filled. For sources the
	// count includes the fixed ones before uFirstSrc.
	if (bDests) {
		SetDestCount(psState, psInst, uCount);
		for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
			SetDestFromArg(psState, psInst, uReg, &asTemps[uReg]);
		}
	} else {
		SetArgumentCount(psState, psInst, uFirstSrc + uCount);
		for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
			SetSrcFromArg(psState, psInst, uFirstSrc + uReg, &asTemps[uReg]);
		}
	}
	return asTemps;
}

// Largest piece of a spilled run moved by one access.
#define SPILL_RUN_PIECE_DWORDS 34U
// Optional source of loads and stores dropped when their data is redirected.
#define SPILL_DROPPED_SOURCE_INDEX 5U

// A whole-array store has exactly two data sources, an element that tells where to begin and a
// whole-array operand. There is then no list of single elements to redirect.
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
	// A limit of 20 gives a largest power of 16 and so 8 dwords per round; limits of 64 and above
	// give 32. Comparing with half the limit keeps the doubling from overflowing, and limits below
	// 4 move one dword at a time.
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

// Handles accesses whose length is not a list of single elements: whole-array operands, or bursts
// with a length that is not known. They become a loop that moves a fixed number of dwords per
// round through TEMPs, and psInst is freed. Returns false with nothing changed when the access is
// an ordinary one, which RedirectRegionAccessToSpill then splits itself.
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
	// One slot for each immediate used below, since Imm returns pointers into this array.
	ARG asImm[8];
	ZEL_UINT32 uUnroll = BurstUnrollFactor(psState);
	// The unroll factor is a power of two, so the division for the iteration count can be a shift
	// by this logarithm.
	ZEL_UINT32 uLog2 = 0;
	while ((1U << uLog2) < uUnroll) {
		uLog2++;
	}
	const ARG *psFirstElem = bLoad ? &psInst->asDest[0] : &psInst->asArg[SPILL_STORE_DATA_INDEX];
	ZOR_ASSERT(psFirstElem->uType == ZOR_REGTYPE_REGARRAY);
	ZEL_UINT32 uFirstElem = psFirstElem->uArrayOffset;

	CODEBLOCK *psAfter = psInst->psBlock;
	CODEBLOCK *psPre = SplitBlock(psState, psAfter, SPLIT_POS_BEFORE_INST, psInst);
	// psPre now holds the code ahead of psInst. If the split block was the entry, execution has to
	// begin at psPre instead.
	if (psAfter->psOwner->psEntry == psAfter) {
		psAfter->psOwner->psEntry = psPre;
	}
	ARG sTotal = MakeNewTempArg(psState);
	EmitInst2Src(psState, psPre, psInst, nullptr, IUMUL32, &sTotal, &psInst->asArg[uXBurstSizeArgIdx],
	             &psInst->asArg[uYBurstSizeArgIdx]);
	ARG sRoundUp = MakeNewTempArg(psState);
	ARG sIterations = MakeNewTempArg(psState);
	// Rounds up: a total of 70 dwords at 32 per round gives (70 + 31) >> 5 = 3 rounds.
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
	// Multiplying by 0 - u wraps modulo 2^32 and so subtracts. For a total of 70 and u = 32, round
	// 2 has 70 - 64 = 6 dwords left, and the minimum below picks 6.
	EmitInst3Src(psState, psLoop, psInst, nullptr, IUMAD32, &sLeft, &sCounter,
	             Imm(psState, &asImm[2], 0U - uUnroll), &sTotal);
	EmitInst2Src(psState, psLoop, psInst, nullptr, IUMIN32, &sCount, &sLeft, Imm(psState, &asImm[3], uUnroll));

	INST *psRound = CopyInst(psState, psInst);
	AppendInst(psState, psLoop, psRound);
	// Each round is a one-line burst, sCount long and 1 high, whatever shape the original had.
	// That works because the total was flattened to x times y.
	SetSrcFromArg(psState, psRound, uXBurstSizeArgIdx, &sCount);
	SetSrcFromArg(psState, psRound, uYBurstSizeArgIdx, Imm(psState, &asImm[4], 1));
	ARG *psAddr = GetMemAddressSrcs(psRound);
	// The original address is saved by value before the sources of the round's access are
	// replaced.
	ARG asAddr[2] = {psAddr[0], psAddr[1]};
	ARG asRoundAddr[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	// Each round starts counter x u x 4 bytes after the original address.
	EmitMulAdd64(psState, psLoop, psRound, asRoundAddr, &sCounter, Imm(psState, &asImm[5], uUnroll * LONG_SIZE),
	             asAddr, ZEL_FALSE);
	ZEL_UINT32 uAddrIdx = GetMemAddressArgIdx(psRound);
	SetSrcFromArg(psState, psRound, uAddrIdx, &asRoundAddr[0]);
	SetSrcFromArg(psState, psRound, uAddrIdx + 1, &asRoundAddr[1]);
	ARG *asTemps = SetNewTempValues(psState, psRound, bLoad, SPILL_STORE_DATA_INDEX, uUnroll);
	SetMemLoadStoreDataSize(psState, psRound, uUnroll * LONG_SIZE);
	// The direction flips: what is loaded from memory has to be stored to the copy, so bLoad is
	// passed as the store flag. That store goes at the end of the loop after the round's load,
	// whereas for an original store the copy is read before the round's store.
	EmitSpillLoadStore(psState, psLoop, psInst, bLoad ? nullptr : psRound, bLoad, uUnroll, LONG_SIZE, asTemps,
	                   psBases, uArrayByteOffset, uFirstElem, &sCounter, uUnroll * LONG_SIZE, nullptr, 0);
	ZorFree(psState, &asTemps, ZorArraySize(psState, uUnroll, sizeof(ARG)));

	EmitInst2Src(psState, psLoop, psInst, nullptr, IUADD32, &sNextCounter, &sCounter, Imm(psState, &asImm[6], 1));
	ARG sPred;
	EmitTestToNewPredicate(psState, psLoop, psInst, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, &sNextCounter,
	                       &sIterations);
	SetBlockConditional(psState, psLoop, sPred.uNumber, psLoop, psAfter, ZEL_FALSE);
	// Set once both edges into the loop exist: the counter starts at 0 and then takes the
	// incremented value.
	SetPhiArgForEdge(psState, psPhi, psPre, 0, Imm(psState, &asImm[7], 0));
	SetPhiArgForEdge(psState, psPhi, psLoop, 0, &sNextCounter);
	RemoveAndFreeInst(psState, psInst);
	return ZEL_TRUE;
}

// uRef counts from destination 0 for a load but from source 0 for a store, so the first data
// operand of a store is at 12.
static ARG *RefArg(INST *psInst, ZEL_BOOL bLoad, ZEL_UINT32 uRef)
{
	return bLoad ? &psInst->asDest[uRef] : &psInst->asArg[uRef];
}

// Redirects one run of consecutive array elements in an ILD or IST to the copy. Operands before
// and after the run are split off into accesses of their own, which may still name the array.
// RewriteSpilledArray finds those again and calls once more, so one call need not finish the whole
// instruction.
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
	// Taken by value, because the splits below move operands out of psInst while the first element
	// is still needed.
	const ARG sFirstArg = *RefArg(psInst, bLoad, uFirstRef);
	const ARG *psFirstArg = &sFirstArg;
	ZOR_ASSERT(psFirstArg->uType == ZOR_REGTYPE_REGARRAY);
	// A run needs the same array and offsets rising by one. Operands at elements 4, 5 and 7 give a
	// run of 2, and element 7 is left for a later call.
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
	// psInst keeps the operands in front of the run, and from here on psPiece begins with the
	// run's first element.
	if (uPos > 0) {
		psPiece = SplitMemAccessSuffix(psState, psPiece, uPos);
	}
	ZEL_UINT32 uPieceBytes = GetMemLoadStoreDataSize(psPiece);
	// Splits off what follows the run only if there is something. A 6-byte access with a run of 2
	// covers 8 bytes and is left whole.
	if (static_cast<ZEL_UINT64>(uRun) * LONG_SIZE < uPieceBytes) {
		SplitMemAccessSuffix(psState, psPiece, uRun);
	}
	ZEL_UINT32 uElem = psFirstArg->uArrayOffset;
	ZEL_UINT32 uDone = 0;
	while (uDone < uRun) {
		ZEL_UINT32 uCount = uRun - uDone;
		INST *psNext = nullptr;
		// A run of 70 dwords is moved as 34, 34 and 2. The rest is split off before the TEMPs are
		// put in, so it takes its own array operands along.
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
		// As in the loop, a load stores its TEMPs to the copy after the piece, and a store reads
		// them from the copy before it. uElem + uDone keeps each piece at its own place in the
		// array.
		EmitSpillLoadStore(psState, psBlock, psPiece, bLoad ? GetNextInst(psPiece) : psPiece, bLoad, uCount,
		                   LONG_SIZE, asTemps, psBases, uArrayByteOffset, uElem + uDone, nullptr, 0, nullptr, 0);
		ZorFree(psState, &asTemps, ZorArraySize(psState, uCount, sizeof(ARG)));
		uDone += uCount;
		psPiece = psNext;
	}
}

/* Spilled arrays: every access becomes a memory operation on the copy */

// In-register constants of an OpenCL spill (constant buffer 39): the
// per-work-group size when it is variable, and the copy's base address.
#define SPILL_CONST_FORMAT_BASE 13U
#define SPILL_CONST_FORMAT_GROUP_SIZE 14U
// Distance between the low and the high word of the base address among the constants.
#define SPILL_CONST_HIGH_WORD_OFFSET 32U
// The work-group slot: special register 9 x 61 + special register 56.
#define SPILL_SLOT_SPECIAL_REG_MUL 9U
#define SPILL_SLOT_SPECIAL_REG_ADD 56U
#define SPILL_SLOT_MULTIPLIER 61U
// Scratch dwords that each dword of the copy takes before the private area.
#define SPILL_SCRATCH_DWORDS_PER_DWORD 99552U
// Flat addresses of local memory carry this bit in their high word.
#define SPILL_FLAT_ADDRESS_LOCAL_BIT 0x20000U
#define ISA_FLAT_ADRS_MEM_TYPE_LOCAL 1U
// Sources of the moves, atomics and flat-address computations rewritten here.
#define SPILL_MOVHW_FIRST_DATA_SRC 3U
#define SPILL_LMATOM_INDEX_SRC 1U
#define SPILL_LMATOM_DATA_SRC 2U
#define SPILL_LMATOM_COMPARE_SRC 3U
// Destination 0 of a local atomic is the array element itself, so the value returned to the
// program is destination 1.
#define SPILL_LMATOM_RESULT_DEST 1U
#define MKFLATADRS_ADRSMEMTYPE_SRCIDX 0U
#define MKFLATADRS_ARRAYID_SRCIDX 1U
#define MKFLATADRS_ARRAYOFFSET_SRCIDX 2U
// The address's high word goes to destination 0, its low word to 1.
#define SPILL_MKFLAT_HIGH_DEST 0U
#define SPILL_MKFLAT_LOW_DEST 1U

// The copy of one run: its size so far and the base pair each program uses.
typedef struct LM_SPILL_TAG {
	ZEL_BOOL bUsed;
	// Counts sized regions only. A variable-length array adds nothing here and sets bVariableSize
	// instead.
	ZEL_UINT64 uSizeInDwords;
	ZEL_BOOL bVariableSize;
	// Filled while accesses are rewritten and read by FinishSpill, so all spilled arrays must
	// share this one object.
	SPILL_BASES sBases;
} LM_SPILL;

// The array being rewritten and its byte offset in the copy.
typedef struct SPILLED_ARRAY_TAG {
	ZEL_UINT32 uArrayIdx;
	// Outside OpenCL this already includes the scratch memory that precedes the copy.
	ZEL_UINT32 uByteOffset;
	SPILL_BASES *psBases;
} SPILLED_ARRAY;

// Matches a single element only. NamesSpilledArray also accepts operands that stand for the whole
// array, as fences use them.
static ZEL_BOOL IsSpilledElement(const ARG *psArg, const SPILLED_ARRAY *psArr)
{
	return (psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber == psArr->uArrayIdx) ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL NamesSpilledArray(const ARG *psArg, const SPILLED_ARRAY *psArr)
{
	return ((psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY) &&
	        psArg->uNumber == psArr->uArrayIdx)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Moves uRegCount values between psValues and the copy at element uElem: a
// load before psAt, or a store after it under its predicate.
static INST *SpillElements(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psAt, ZEL_BOOL bStore,
                           ZEL_UINT32 uElem, ZEL_UINT32 uRegCount, ZEL_UINT32 uRegSizeInBytes, const ARG *psValues,
                           const ARG *psDynOffset, ZEL_UINT32 uDynScale)
{
	// Placement keeps the order of effects: a load has to come before psAt reads the TEMP, and a
	// store after psAt has written it.
	INST *psMem = EmitSpillLoadStore(psState, psAt->psBlock, psAt, bStore ? GetNextInst(psAt) : psAt, bStore,
	                                 uRegCount, uRegSizeInBytes, psValues, psArr->psBases, psArr->uByteOffset, uElem,
	                                 psDynOffset, uDynScale, nullptr, 0);
	// A store must not happen when psAt is predicated off, or it would write a value never
	// computed. A load just fills a TEMP, so it gets no predicate here.
	if (bStore) {
		CopyPredicate(psState, psMem, psAt);
	}
	return psMem;
}

// Byte stride of an indexed access's index.
static ZEL_UINT32 IndexScaleInBytes(ZOR_STATE *psState, const REG_ACCESS *psAccess)
{
	// The index counts units, so one step is the unit size times the scale. The product is checked
	// because it must fit in 32 bits.
	return CheckedSpillBytes(psState,
	                         static_cast<ZEL_UINT64>(psAccess->uUnitSizeInBytes) * psAccess->uIndexScale);
}

// The copy's address of element uElem plus an offset in dwords (an immediate
// or a register), computed before psBefore.
static void SpillElementAddress(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, CODEBLOCK *psBlock,
                                INST *psBefore, const INST *psSrcPosInst, ZEL_UINT32 uElem,
                                const ARG *psDwordOffset, ARG *psAddrOut)
{
	const ARG *psBase = GetProgramSpillBase(psState, psArr->psBases, psBlock);
	// For an array at byte 256, element 3 and an immediate offset of 2 dwords, the constant part
	// is 256 + 12 + 8 = 276.
	ZEL_UINT64 uStatic = psArr->uByteOffset + static_cast<ZEL_UINT64>(uElem) * LONG_SIZE;
	ZEL_UINT32 uImmOffset = 0;
	ARG sOffset;
	// A missing or unused offset leaves uImmOffset at 0, and an immediate one fills it in. Either
	// way the offset is folded into the constant, and only a register needs the multiplication
	// below.
	if (psDwordOffset == nullptr || psDwordOffset->uType == ZOR_REGTYPE_UNUSEDSOURCE ||
	    IsImmediateSrc(psState, psDwordOffset, &uImmOffset)) {
		uStatic += static_cast<ZEL_UINT64>(uImmOffset) * LONG_SIZE;
		// With no offset the result is the program's own base pair, not a copy, so callers may
		// read psAddrOut but must never write to it.
		if (uStatic == 0) {
			psAddrOut[0] = psBase[0];
			psAddrOut[1] = psBase[1];
			return;
		}
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, CheckedSpillBytes(psState, uStatic), &sOffset);
	} else {
		ARG sFour;
		ARG sStatic;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, LONG_SIZE, &sFour);
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, CheckedSpillBytes(psState, uStatic), &sStatic);
		sOffset = MakeNewTempArg(psState);
		EmitInst3Src(psState, psBlock, psSrcPosInst, psBefore, IUMAD32, &sOffset, psDwordOffset, &sFour, &sStatic);
	}
	MakeNewTempArgPair(psState, psAddrOut);
	EmitAdd6432(psState, psBlock, psBefore, psAddrOut, &sOffset, psBase, ZEL_FALSE);
}

// Replaces a local-memory atomic with a memory atomic at the element's address in the copy. The
// block is split in front of the instruction, address and atomic are appended to the first half,
// and the old instruction is removed from the second.
static void RewriteSpilledAtomic(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst)
{
	const LMATOM_PARAMS *psLMAtom = psInst->u.psLMAtom;
	ZOR_ASSERT(!psLMAtom->bReinitBarrier);
	const ARG sElem = psInst->asDest[0];
	ZOR_ASSERT(IsSpilledElement(&sElem, psArr));
	// The element is read and written, so source 0 and destination 0 must name the same one; the
	// memory atomic has a single address for both.
	ZOR_ASSERT(psInst->asArg[0].uType == sElem.uType && psInst->asArg[0].uNumber == sElem.uNumber &&
	           psInst->asArg[0].uArrayOffset == sElem.uArrayOffset);

	// The memory atomic appends its code (locks and fences with it) to a block.
	CODEBLOCK *psAfter = psInst->psBlock;
	CODEBLOCK *psPre = SplitBlock(psState, psAfter, SPLIT_POS_BEFORE_INST, psInst);
	if (psAfter->psOwner->psEntry == psAfter) {
		psAfter->psOwner->psEntry = psPre;
	}
	SetBlockUnconditional(psState, psPre, psAfter);
	SetCfgChanged(psAfter->psOwner);

	ARG asAddr[2];
	// No insertion point is given, so the address code lands at the end of psPre, ahead of the
	// atomic that uses it.
	SpillElementAddress(psState, psArr, psPre, nullptr, psInst, sElem.uArrayOffset,
	                    &psInst->asArg[SPILL_LMATOM_INDEX_SRC], asAddr);
	ATOMIC_MODS sMods = {SPILL_MEMDEP_BUFFER_TYPE, LDST_BUFFER_ANY, 0, 0, 0};
	// The atomic is built without a result. If the old instruction's result is used, its
	// destination is moved over afterwards.
	ARG sNoResult;
	InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &sNoResult);
	INST *psAtomic = EmitMemAtomic(psState, psPre, psInst, psLMAtom->eOperation, &sMods, &sNoResult, asAddr, nullptr,
	                               &psInst->asArg[SPILL_LMATOM_COMPARE_SRC], &psInst->asArg[SPILL_LMATOM_DATA_SRC],
	                               ZEL_FALSE, nullptr, nullptr);
	CopyPredicate(psState, psAtomic, psInst);
	if (psInst->asDest[SPILL_LMATOM_RESULT_DEST].uType != ZOR_REGTYPE_UNUSEDDEST) {
		if (psInst->apsDestDbgData != nullptr) {
			// Debug data is handed on first, while the old instruction still holds the destination
			// it describes.
			DwarfTransferDbgDataToDefs(psState, &psInst->asDest[SPILL_LMATOM_RESULT_DEST],
			                           &psInst->apsDestDbgData[SPILL_LMATOM_RESULT_DEST], 1);
		}
		MoveDest(psState, psAtomic, 0, psInst, SPILL_LMATOM_RESULT_DEST);
	}
	RemoveAndFreeInst(psState, psInst);
}

// A flat address of a spilled element becomes the copy's address with the local bit set in its
// high word; a high word of 1 becomes 0x20001. Both words are written under the old instruction's
// predicate.
static void RewriteSpilledFlatAddress(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst)
{
	ZEL_UINT32 uMemType;
	ZOR_ASSERT(IsImmediateSrc(psState, &psInst->asArg[MKFLATADRS_ADRSMEMTYPE_SRCIDX], &uMemType) &&
	           uMemType == ISA_FLAT_ADRS_MEM_TYPE_LOCAL);
	const ARG sElem = psInst->asArg[MKFLATADRS_ARRAYID_SRCIDX];
	ZOR_ASSERT(IsSpilledElement(&sElem, psArr));
	CODEBLOCK *psBlock = psInst->psBlock;
	const ARG sOffset = psInst->asArg[MKFLATADRS_ARRAYOFFSET_SRCIDX];
	ARG asAddr[2];
	SpillElementAddress(psState, psArr, psBlock, psInst, psInst, sElem.uArrayOffset, &sOffset, asAddr);

	INST *psLow = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, nullptr, &asAddr[0]);
	MoveDest(psState, psLow, 0, psInst, SPILL_MKFLAT_LOW_DEST);
	CopyPredicate(psState, psLow, psInst);
	ARG sBit;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, SPILL_FLAT_ADDRESS_LOCAL_BIT, &sBit);
	INST *psHigh = EmitInst2Src(psState, psBlock, psInst, psInst, IOR, nullptr, &asAddr[1], &sBit);
	MoveDest(psState, psHigh, 0, psInst, SPILL_MKFLAT_HIGH_DEST);
	CopyPredicate(psState, psHigh, psInst);
	RemoveAndFreeInst(psState, psInst);
}

// A move of (count x size + 3) / 4 dwords between the array and registers.
static void RewriteSpilledBurstMove(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst, ZEL_BOOL bDest,
                                    const REG_ACCESS *psAccess)
{
	MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
	ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(psMovHw->uBurstCount) * psMovHw->uCopySizeInBytes;
	ZOR_ASSERT(uBytes > 0 && uBytes <= 0xFFFFU * LONG_SIZE);
	// Three one-byte elements make (3 + 3) / 4 = 1 dword, and the register size below is then 3
	// bytes.
	ZEL_UINT32 uDwords = static_cast<ZEL_UINT32>((uBytes + LONG_SIZE - 1) / LONG_SIZE);
	// A move narrower than a dword moves exactly its bytes.
	ZEL_UINT32 uRegSize = uDwords == 1 ? static_cast<ZEL_UINT32>(uBytes) : LONG_SIZE;
	ARG sIndex;
	const ARG *psIndex = nullptr;
	ZEL_UINT32 uScale = 0;
	if (psAccess->psIndexArg != nullptr) {
		// Copied by value so that changing the operands of psInst below cannot alter the index.
		sIndex = *psAccess->psIndexArg;
		psIndex = &sIndex;
		uScale = IndexScaleInBytes(psState, psAccess);
	}
	ZEL_UINT32 uElem = psAccess->psRegArg->uArrayOffset;
	CODEBLOCK *psBlock = psInst->psBlock;

	// Kinds 0 to 2, which include those EmitPackedMove produces, change no values. The register
	// operands can therefore move straight to the memory operation, which also takes over the
	// predicate, and the move itself disappears.
	if (psMovHw->eConversion <= 2) {
		if (bDest) {
			// The memory operation takes one register per dword, so the move must have exactly
			// that many data operands.
			ZOR_ASSERT(GetArgumentCount(psInst) == SPILL_MOVHW_FIRST_DATA_SRC + uDwords);
			EmitSpillLoadStore(psState, psBlock, psInst, psInst, ZEL_TRUE, uDwords, uRegSize, nullptr, psArr->psBases,
			                   psArr->uByteOffset, uElem, psIndex, uScale, psInst, SPILL_MOVHW_FIRST_DATA_SRC);
		} else {
			ZOR_ASSERT(psInst->uDestCount == uDwords);
			EmitSpillLoadStore(psState, psBlock, psInst, psInst, ZEL_FALSE, uDwords, uRegSize, nullptr, psArr->psBases,
			                   psArr->uByteOffset, uElem, psIndex, uScale, psInst, 0);
		}
		RemoveAndFreeInst(psState, psInst);
		return;
	}

	// A converting move keeps its work and moves registers.
	ARG *asTemps = SetNewTempValues(psState, psInst, bDest, SPILL_MOVHW_FIRST_DATA_SRC, uDwords);
	SpillElements(psState, psArr, psInst, bDest, uElem, uDwords, uRegSize, asTemps, psIndex, uScale);
	// The instruction now works on plain registers, because the index has gone into the address of
	// the memory operation.
	psMovHw->eIndexType = MOVHW_INDEX_NONE;
	ZorFree(psState, &asTemps, ZorArraySize(psState, uDwords, sizeof(ARG)));
}

// IIDXLOAD of the array (source 0) or IIDXSTORE to it (destination 0): the
// element moves through a TEMP at the index, and the instruction is a move.
static void RewriteSpilledIndexedMove(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst, ZEL_BOOL bDest,
                                      const REG_ACCESS *psAccess)
{
	const IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
	ZOR_ASSERT_TEXT(psInst->uDestCount == 3, "psIndexLSInst->uDestCount == 3");
	// Only the plain form can be replaced. An extra index or test operation would have effects
	// that a load or store does not reproduce.
	ZOR_ASSERT_TEXT(psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_NONE,
	                "psIndexLSInst->u.psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_NONE");
	ZOR_ASSERT_TEXT(psIdxRW->eTestOperation == ISA_MOV_TST_OP_ECOUNT,
	                "psIndexLSInst->u.psIdxRW->eTestOperation == ISA_MOV_TST_OP_ECOUNT");
	ZOR_ASSERT(!psIdxRW->bThreeRegisterForm && psIdxRW->uCopySizeInBytes <= LONG_SIZE);
	ZEL_UINT32 uCopySize = psIdxRW->uCopySizeInBytes;
	// Index, scale and element are read out first, because psInst is freed at the end.
	ARG sIndex = *psAccess->psIndexArg;
	ZEL_UINT32 uScale = IndexScaleInBytes(psState, psAccess);
	ZEL_UINT32 uElem = psAccess->psRegArg->uArrayOffset;
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMove;
	if (bDest) {
		psMove = EmitInst0Src(psState, psBlock, psInst, psInst, IMOV, &sTemp);
		MoveSrc(psState, psMove, 0, psInst, 0);
		// Must come before the store is emitted, since SpillElements copies the store's predicate
		// from psMove.
		CopyPredicate(psState, psMove, psInst);
		SpillElements(psState, psArr, psMove, ZEL_TRUE, uElem, 1, uCopySize, &sTemp, &sIndex, uScale);
	} else {
		INST *psLoad = SpillElements(psState, psArr, psInst, ZEL_FALSE, uElem, 1, uCopySize, &sTemp, &sIndex, uScale);
		// SpillElements leaves loads without a predicate, so the one of the replaced instruction
		// is added here.
		CopyPredicate(psState, psLoad, psInst);
		psMove = EmitInst1Src(psState, psBlock, psInst, psInst, IMOV, nullptr, &sTemp);
		MoveDest(psState, psMove, 0, psInst, 0);
		CopyPredicate(psState, psMove, psInst);
	}
	RemoveAndFreeInst(psState, psInst);
}

// ILMREAD and ILMWRITE are plain moves once the element is in a register.
static INST *LocalMoveToMove(ZOR_STATE *psState, INST *psInst)
{
	// The value kept by a partial or predicated write moves along with the destination. psInst is
	// freed, so the caller has to go on with the returned instruction.
	INST *psMove = EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IMOV, nullptr);
	MoveDestAndPartialDest(psState, psMove, 0, psInst, 0);
	MoveSrc(psState, psMove, 0, psInst, 0);
	CopyPredicate(psState, psMove, psInst);
	RemoveAndFreeInst(psState, psInst);
	return psMove;
}

// Handles one reference to a single element according to its role: the old value of a partial
// write, a destination or a source. Burst and indexed moves go to their own functions. A plain
// operand is replaced by a TEMP, which is loaded before the instruction or stored after it.
static void RewriteSpilledOperand(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst, ZEL_UINT32 eType,
                                  ZEL_UINT32 uLocation)
{
	if (eType == USE_TYPE_OLDDEST) {
		// The value a predicated or partial write keeps.
		ARG sTemp = MakeNewTempArg(psState);
		SpillElements(psState, psArr, psInst, ZEL_FALSE, psInst->apsOldDest[uLocation]->uArrayOffset, 1, LONG_SIZE,
		              &sTemp, nullptr, 0);
		SetPartialDest(psState, psInst, uLocation, &sTemp);
		return;
	}
	ZEL_BOOL bDest = eType == DEF_TYPE_INST ? ZEL_TRUE : ZEL_FALSE;
	ZOR_ASSERT(bDest || eType == USE_TYPE_SRC);
	// Done before the access is examined, as the data in sAccess must describe the instruction
	// that stays.
	if (psInst->eOpcode == ILMREAD || psInst->eOpcode == ILMWRITE) {
		ZOR_ASSERT(uLocation == 0);
		psInst = LocalMoveToMove(psState, psInst);
	}
	REG_ACCESS sAccess;
	if (bDest) {
		GetDestRegAccess(psState, psInst, uLocation, &sAccess);
	} else {
		GetSrcRegAccess(psState, psInst, uLocation, &sAccess);
	}
	ZOR_ASSERT(IsSpilledElement(sAccess.psRegArg, psArr));
	// Tested ahead of the index, because a burst move can cover several elements whether it is
	// indexed or not.
	if (psInst->eOpcode == IMOVHW) {
		RewriteSpilledBurstMove(psState, psArr, psInst, bDest, &sAccess);
		return;
	}
	if (sAccess.psIndexArg != nullptr) {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW);
		RewriteSpilledIndexedMove(psState, psArr, psInst, bDest, &sAccess);
		return;
	}
	ZEL_UINT32 uElem = sAccess.psRegArg->uArrayOffset;
	ARG sTemp = MakeNewTempArg(psState);
	if (bDest) {
		SetDestFromArg(psState, psInst, uLocation, &sTemp);
		// The store follows the instruction and carries its predicate, so a write that does not
		// happen leaves the copy unchanged.
		SpillElements(psState, psArr, psInst, ZEL_TRUE, uElem, 1, LONG_SIZE, &sTemp, nullptr, 0);
	} else {
		SpillElements(psState, psArr, psInst, ZEL_FALSE, uElem, 1, LONG_SIZE, &sTemp, nullptr, 0);
		SetSrcFromArg(psState, psInst, uLocation, &sTemp);
	}
}

// Fences and barrier atomics name every local-memory array; the copy is
// ordinary memory, so those operands go.
static void DropSpilledArrayOperands(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, INST *psInst)
{
	ZOR_ASSERT_TEXT(psInst->eOpcode == ILFENCE || psInst->eOpcode == ILMATOM_BARRIER,
	                "psUse->u.psInst->eOpcode == ILFENCE || psUse->u.psInst->eOpcode == ILMATOM_BARRIER");
	// Here the array is what the barrier atomic works on, not just one of the arrays it names.
	// Dropping it would lose the operation, so the program is refused.
	if (psInst->eOpcode == ILMATOM_BARRIER && NamesSpilledArray(&psInst->asDest[0], psArr)) {
		ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED,
		               "A barrier atomic needs its local-memory region in local memory, and the region did not fit.");
	}
	// The operands are marked unused instead of being taken out, so the others keep their
	// positions.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (NamesSpilledArray(&psInst->asDest[uDest], psArr)) {
			SetDestUnused(psState, psInst, uDest);
		}
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
		if (NamesSpilledArray(&psInst->asArg[uSrc], psArr)) {
			SetSrcUnused(psState, psInst, uSrc);
		}
	}
}

// The first element of the array among an ILD's destinations or an IST's data.
static ZEL_UINT32 FirstSpilledRef(const INST *psInst, const SPILLED_ARRAY *psArr)
{
	// The use-def chain can present any operand of the access first. Beginning with the lowest one
	// lets RedirectRegionAccessToSpill find a run from its start. Store sources below 12 are not
	// data and are skipped.
	if (psInst->eOpcode == ILD) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (IsSpilledElement(&psInst->asDest[uDest], psArr)) {
				return uDest;
			}
		}
	} else {
		for (ZEL_UINT32 uSrc = SPILL_STORE_DATA_INDEX; uSrc < GetArgumentCount(psInst); uSrc++) {
			if (IsSpilledElement(&psInst->asArg[uSrc], psArr)) {
				return uSrc;
			}
		}
	}
	return ZOR_UNDEF;
}

// Chooses the rewrite for one reference by its kind and by the opcode. Each path must take this
// reference, or another to the same array, off the chain, as RewriteSpilledArray asserts.
static void RewriteSpilledRef(ZOR_STATE *psState, const SPILLED_ARRAY *psArr, const USEDEF *psRef)
{
	if (UseDefIsBlockUseDef(psRef->eType)) {
		// A block's condition or switch reads the element loaded at its end.
		CODEBLOCK *psBlock = psRef->u.psBlock;
		ZEL_UINT32 uElem = UseDefGetArg(psState, psRef)->uArrayOffset;
		ARG sTemp = MakeNewTempArg(psState);
		// Without an insertion point the load is appended to the block, after its other
		// instructions and ahead of the branch that reads the TEMP.
		EmitSpillLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 1, LONG_SIZE, &sTemp, psArr->psBases,
		                   psArr->uByteOffset, uElem, nullptr, 0, nullptr, 0);
		SetBlockSourceArg(psState, psBlock, &sTemp);
		return;
	}
	ZOR_ASSERT_TEXT(UseDefIsInstUseDef(psRef->eType), "UseDefIsBlockUseDef(psUse)");
	INST *psInst = psRef->u.psInst;
	const ARG *psArg = UseDefGetArg(psState, psRef);
	switch (psInst->eOpcode) {
	case ILMATOM:
		RewriteSpilledAtomic(psState, psArr, psInst);
		return;
	case ILD:
	case IST:
		// Only data operands can be redirected as a run. An old destination value or a non-data
		// source of a store is treated as an ordinary operand after the switch.
		if (psRef->eType != USE_TYPE_OLDDEST && (psInst->eOpcode == ILD || psRef->uLocation >= SPILL_STORE_DATA_INDEX)) {
			ZEL_UINT32 uFirst = FirstSpilledRef(psInst, psArr);
			ZOR_ASSERT(uFirst != ZOR_UNDEF);
			RedirectRegionAccessToSpill(psState, psInst, uFirst, psArr->psBases, psArr->uByteOffset);
			return;
		}
		break;
	case IMKFLATADRS:
		if (psRef->eType == USE_TYPE_SRC && psRef->uLocation == MKFLATADRS_ARRAYID_SRCIDX) {
			RewriteSpilledFlatAddress(psState, psArr, psInst);
			return;
		}
		break;
	case ILFENCE:
	case ILMATOM_BARRIER:
		DropSpilledArrayOperands(psState, psArr, psInst);
		return;
	default:
		break;
	}
	// Only single elements can be loaded or stored one by one. A whole-array operand in another
	// kind of instruction ends at the assertion in DropSpilledArrayOperands.
	if (psArg->uType != ZOR_REGTYPE_REGARRAY) {
		DropSpilledArrayOperands(psState, psArr, psInst);
		return;
	}
	RewriteSpilledOperand(psState, psArr, psInst, psRef->eType, psRef->uLocation);
}

// Rewrites references to the array until none is left, then frees it. The freed slot also tells
// AssignComputeLocalMemory that further regions of this array need no work.
static void RewriteSpilledArray(ZOR_STATE *psState, const SPILLED_ARRAY *psArr)
{
	// Without the chains the accesses cannot be found, and none may stay.
	ZOR_ASSERT(UseDefInfoValidForRegType(&psState->uFlags2, ZOR_REGTYPE_REGARRAY));
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArr->uArrayIdx];
	const USEDEF_CHAIN *psChain = &psArray->sArrayVReg.sUseDefChain;
	// Each rewrite takes at least one reference off the chain; what it leaves
	// (the rest of a split access) is met again from the front.
	for (;;) {
		// The iterator is set up anew in each round, because a rewrite changes the tree it walks
		// and may free the instruction just visited.
		TREE_ITERATOR sItr;
		UseDefGetArrayUseIterator(psArray, &sItr);
		if (sItr.psCurrent == nullptr) {
			break;
		}
		ZEL_UINT32 uBefore = psChain->uUseDefCount;
		RewriteSpilledRef(psState, psArr, UseDefFromTreeNode(sItr.psCurrent));
		// The falling count is what guarantees that the loop ends.
		ZOR_ASSERT(psChain->uUseDefCount < uBefore);
	}
	FreeVecArrayReg(psState, psArr->uArrayIdx);
}

static void GetConstPair(ZOR_STATE *psState, ZEL_UINT32 eFormat, ARG *psPairOut)
{
	// Word 0 is the low half, at offset 0, and word 1 the high half, at offset 32.
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, uWord * SPILL_CONST_HIGH_WORD_OFFSET, eFormat, ZOR_DRIVER_CONSTS_BUFFER,
		                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psConst, nullptr);
		GetInRegisterConstArg(psState, psConst, &psPairOut[uWord]);
	}
}

// Records the copy's size, and gives every program that reaches the copy its
// base: the copy of this work group's slot.
static void FinishSpill(ZOR_STATE *psState, LM_SPILL *psSpill)
{
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	psState->uFlags2 |= ZOR_FLAGS2_LOCAL_MEMORY_SPILLED;
	// The sum is kept in 64 bits and narrowed only through this check.
	ZEL_UINT32 uSizeInBytes = CheckedSpillBytes(psState, psSpill->uSizeInDwords * LONG_SIZE);
	psCS->bSpillBufferIsVariableLength = psSpill->bVariableSize;
	ARG asSpillBase[2];
	if ((psState->uCompilerFlags & TV_OPENCL) != 0) {
		// For OpenCL the size is recorded in the shader state and the base address is read from
		// constants. Otherwise the copy lives in scratch memory and uses its base.
		psCS->uSpillSizeInBytes = uSizeInBytes;
		GetConstPair(psState, SPILL_CONST_FORMAT_BASE, asSpillBase);
	} else {
		// Only OpenCL sizes the copy when the program runs.
		if (psCS->bSpillBufferIsVariableLength) {
			ZOR_USER_ERROR(TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED,
			               "A variable-length local-memory region that does not fit in local memory needs OpenCL.");
		}
		// The copy lies in front of the private area, so the prefix may grow only while that area
		// has no size yet.
		ZOR_ASSERT(psState->uPrivateScratchAreaSizeInDwords == 0);
		// The prefix grows with each dword of the copy: 10 dwords add 995520. The check that
		// follows refuses sizes whose byte count no longer fits, before the value is narrowed.
		ZEL_UINT64 uPrefix = psState->uPrivateScratchPrefixInDwords +
		                     psSpill->uSizeInDwords * static_cast<ZEL_UINT64>(SPILL_SCRATCH_DWORDS_PER_DWORD);
		CheckedSpillBytes(psState, uPrefix * LONG_SIZE);
		psState->uPrivateScratchPrefixInDwords = static_cast<ZEL_UINT32>(uPrefix);
		EnsureScratchConstants(psState);
		GetInRegisterConstArg(psState, psState->apsTempBaseConst[0], &asSpillBase[0]);
		GetInRegisterConstArg(psState, psState->apsTempBaseConst[1], &asSpillBase[1]);
	}
	ARG sGroupSize;
	// A fixed size goes into the code as an immediate; a variable one is read from a constant at
	// run time.
	if (psSpill->bVariableSize) {
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, 0, SPILL_CONST_FORMAT_GROUP_SIZE, ZOR_DRIVER_CONSTS_BUFFER, ZOR_UNDEF, ZOR_UNDEF,
		                      ZOR_UNDEF, &psConst, nullptr);
		GetInRegisterConstArg(psState, psConst, &sGroupSize);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uSizeInBytes, &sGroupSize);
	}

	for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
		// A program that never asked for a base has no accesses to the copy and gets no code.
		if (!psSpill->sBases.abUsed[eProgram]) {
			continue;
		}
		FUNC *psProgEntry = GetProgramFunction(psState, eProgram);
		ZOR_ASSERT(psProgEntry != NULL);
		// Read only now, because splitting blocks during the rewrite may have made another block
		// the entry.
		CODEBLOCK *psEntry = psProgEntry->sCfg.psEntry;
		// Code inserted before the first instruction defines the base ahead of every use in the
		// program.
		INST *psFirst = GetFirstInst(psEntry);
		ARG sGroup;
		ARG sInGroup;
		// Constant-calculation special registers are read by the secondary program.
		ZEL_UINT32 eMulProgram = IsConstCalcSpecialRegister(SPILL_SLOT_SPECIAL_REG_MUL) ? PROGRAM_SECONDARY : eProgram;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, SPILL_SLOT_SPECIAL_REG_MUL, eMulProgram,
		                         &sGroup, ZEL_FALSE);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, SPILL_SLOT_SPECIAL_REG_ADD, eProgram,
		                         &sInGroup, ZEL_FALSE);
		ARG sMul;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, SPILL_SLOT_MULTIPLIER, &sMul);
		ARG sSlot = MakeNewTempArg(psState);
		// Slot = group x 61 + place in the group: 2 and 5 give 127. With 1024 bytes per group, the
		// base below is then 130048 bytes past the start of the copies.
		EmitInst3Src(psState, psEntry, nullptr, psFirst, IUMAD32, &sSlot, &sGroup, &sMul, &sInGroup);
		// Writes the very TEMPs that GetProgramSpillBase handed out, which gives the addresses
		// emitted earlier their definition.
		EmitMulAdd64(psState, psEntry, psFirst, psSpill->sBases.asBase[eProgram], &sSlot, &sGroupSize, asSpillBase,
		             ZEL_FALSE);
	}
}

// Decides for each region whether it stays in local memory, and spills the arrays that do not.
// Layout is finished for all arrays before any access is rewritten, since rewriting needs the
// final byte offsets and frees arrays that the region chains refer to.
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
	LM_REGION_CHAINS sChains;
	BuildRegionChains(psState, &sChains);
	// There is at most one new array per region, so the region count is a sufficient size.
	ZEL_UINT32 *auArrays = ZorAllocArray<ZEL_UINT32>(psState, psCS->uLocalMemCount);
	// Each array's place in auArrays, ZOR_UNDEF until listed.
	ZEL_UINT32 *auOrderOf = ZorAllocArray<ZEL_UINT32>(psState, psState->uNumVecArrayRegs);
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		auOrderOf[uArray] = ZOR_UNDEF;
	}
	ZEL_UINT32 uArrayCount = 0;
	ZEL_UINT32 uVarLengthOrder = ZOR_UNDEF;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		// Fixed regions are placed already, and a region without an array has no accesses to
		// direct.
		if (psParams->psLocalMemory[uRegion].uFixedStart != ZOR_UNDEF || psRegion->uArrayIdx == ZOR_UNDEF) {
			continue;
		}
		RegionArray(psState, psRegion);
		// Regions that share an array list it once, at the position of the first of them.
		if (auOrderOf[psRegion->uArrayIdx] == ZOR_UNDEF) {
			auOrderOf[psRegion->uArrayIdx] = uArrayCount;
			auArrays[uArrayCount++] = psRegion->uArrayIdx;
		}
		const ZEL_UINT32 uOrder = auOrderOf[psRegion->uArrayIdx];
		// At most one array may be of variable length; a second one fails the assertion.
		if (psParams->psLocalMemory[uRegion].uSizeInDwords == ZOR_UNDEF && uVarLengthOrder != uOrder) {
			ZOR_ASSERT(uVarLengthOrder == ZOR_UNDEF);
			uVarLengthOrder = uOrder;
		}
	}
	if (uVarLengthOrder != ZOR_UNDEF) {
		ZEL_UINT32 uVarArray = auArrays[uVarLengthOrder];
		// Moves the later arrays down by one and puts the variable-length one at the end: A, V, B
		// becomes A, B, V. There it gets all the space left over, or in the copy the open end.
		for (ZEL_UINT32 uOrder = uVarLengthOrder; uOrder + 1 < uArrayCount; uOrder++) {
			auArrays[uOrder] = auArrays[uOrder + 1];
		}
		auArrays[uArrayCount - 1] = uVarArray;
	}

	LM_SPILL sSpill = {};
	InitSpillBases(&sSpill.sBases);
	ZEL_BOOL bOpenCL = (psState->uCompilerFlags & TV_OPENCL) != 0 ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bOffsetsFit = ZEL_TRUE;
	for (ZEL_UINT32 uOrder = 0; uOrder < uArrayCount; uOrder++) {
		ZEL_UINT32 uArrayIdx = auArrays[uOrder];
		LM_ARRAY_SUMMARY sSummary = SummariseArray(psState, &sChains, uArrayIdx);
		if (PlaceArrayInLocalMemory(psState, &sMap, &sChains, uArrayIdx, &sSummary)) {
			continue;
		}
		// Outside OpenCL the copy sits in the scratch memory, after what precedes the private area.
		ZEL_UINT64 uByteOffset = sSpill.uSizeInDwords * LONG_SIZE;
		if (!bOpenCL) {
			uByteOffset += static_cast<ZEL_UINT64>(psState->uPrivateScratchPrefixInDwords) * LONG_SIZE;
		}
		// The variable-length array adds no size. Being last, it begins after the sized arrays and
		// nothing has to be placed behind it.
		if (sSummary.bVariable) {
			ZOR_ASSERT(!sSpill.bVariableSize);
			sSpill.bVariableSize = ZEL_TRUE;
		} else {
			sSpill.uSizeInDwords += sSummary.uSum;
		}
		sSpill.bUsed = ZEL_TRUE;
		// An offset that does not fit is only noted here, because raising the error now would skip
		// the frees below.
		if (!SetArrayRegions(psState, &sChains, uArrayIdx, LOCAL_MEMORY_LOCATION_MEMORY, uByteOffset, LONG_SIZE)) {
			bOffsetsFit = ZEL_FALSE;
		}
	}
	// Refusals wait until the list is freed.
	ZorFree(psState, &auArrays, ZorArraySize(psState, psCS->uLocalMemCount, sizeof(ZEL_UINT32)));
	ZorFree(psState, &auOrderOf, ZorArraySize(psState, psState->uNumVecArrayRegs, sizeof(ZEL_UINT32)));
	FreeRegionChains(psState, &sChains);
	if (!sSpill.bUsed) {
		return;
	}
	if (!bOffsetsFit) {
		RefuseSpillRange(psState);
	}
	// Called only for its refusal: a copy that is too large stops here, before any instruction is
	// changed.
	CheckedSpillBytes(psState, sSpill.uSizeInDwords * LONG_SIZE);

	// Each spilled array once, at its byte offset in the copy (a region's
	// offset less its place in the array); a rewritten array is freed.
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		// The location is tested first, so the array index is used only for regions that
		// SetArrayRegions has handled. A null entry means that an earlier region of the same array
		// already had it rewritten.
		if (psRegion->eLocation != LOCAL_MEMORY_LOCATION_MEMORY || psState->apsVecArrayReg[psRegion->uArrayIdx] == nullptr) {
			continue;
		}
		ZEL_UINT32 uInArray = psRegion->uDwordOffset == ZOR_UNDEF ? 0 : psRegion->uDwordOffset;
		// Goes back from the region to the array's start: offset 96 for a region 8 dwords in gives
		// 96 - 32 = 64.
		SPILLED_ARRAY sArray = {psRegion->uArrayIdx, psRegion->uOffset - uInArray * LONG_SIZE, &sSpill.sBases};
		RewriteSpilledArray(psState, &sArray);
	}
	FinishSpill(psState, &sSpill);
}
