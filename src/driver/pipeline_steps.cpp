// The steps that the pass pipeline writes out itself.
#include <algorithm>
#include <cstring>

#include "backend/loadstore.h"
#include "backend/expand_ops.h"
#include "backend/memory_order.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "cfg/inline.h"
#include "cfg/inst_dominance.h"
#include "cfg/dce.h"
#include "cfg/walk.h"
#include "data/bit_utils.h"
#include "data/tree_map.h"
#include "driver/pass_pipeline.h"
#include "frontend/local_memory.h"
#include "frontend/pending_passes.h"
#include "frontend/vertex_outputs.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "opt/lm_atom_barriers.h"
#include "opt/movhw.h"
#include "opt/pending_passes.h"
#include "regalloc/pending_passes.h"

// Temporaries a compile may number: arrays placed in registers may not take
// the count past it (their sizes come from the caller).
#define ZOR_MAX_VIRTUAL_TEMPS 0x01000000U
#define ZOR_MSAA_MODE_SAMPLE_SPLIT 2U
#define ZOR_MSAA_MODE_SAMPLE_ALL 3U
// Caps the caller's uTempRegisterLimit in ComputeSchedulingRegisterLimit. Measured pressure can
// still lift the final figure above this cap.
#define ZOR_SCHEDULER_MAX_TEMPS 21U
// Feedback bits cleared once a trivial feedback is removed (the split request among them).
#define ZOR_FLAGS_FEEDBACK_MASK (ZOR_FLAGS_FEEDBACK_SPLIT | 0x3000U)
#define C11_LEVEL_NEEDS_BARRIER 2U
#define C11_SCOPE_NEEDS_COHERENT_BARRIER 4U
#define BARRIER_CACHE_MODE_COHERENT 2U
#define LDST_BUFFER_TYPE_LOCALM_READONLY 4U
#define VS_OUTPUT_PHYSICAL_TYPE 7U

// OrderMemoryAccesses walks this list twice: once to see whether samples exist, and once to clear
// their dependencies. The second walk passes the count 4 as a literal, so a change to the list
// must change that number too.
static const IOPCODE g_aeSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD};

/* Step 1: geometry-shader instance count */

void SetGeometryShaderInstanceCount(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZEL_UINT32 uGSIArray = psVS->uGSIArray;
	// Without an input array there are no uses to scan, and the count is stored as 0, whereas an
	// existing array gives at least 1.
	if (uGSIArray == ZOR_UNDEF) {
		psVS->uGSInstanceCount = 0;
		return;
	}
	ZOR_ASSERT(uGSIArray < psState->uNumVecArrayRegs);
	// Starts at 1 so that an array with no source uses still yields one instance.
	ZEL_UINT32 uCount = 1;
	TREE_ITERATOR sItr;
	for (UseDefGetArrayUseIterator(psState->apsVecArrayReg[uGSIArray], &sItr); sItr.psCurrent != nullptr;
	     TreeMapNext(&sItr)) {
		const USEDEF *psUse = UseDefFromTreeNode(sItr.psCurrent);
		// Only source operands carry an array offset in asArg. For other kinds of reference
		// uLocation would not index that array.
		if (psUse->eType != USE_TYPE_SRC) {
			continue;
		}
		ZOR_ASSERT(psUse->uLocation < GetArgumentCount(psUse->u.psInst));
		ZEL_UINT32 uOffset = psUse->u.psInst->asArg[psUse->uLocation].uArrayOffset;
		ZOR_ASSERT(uOffset < ZOR_UNDEF);
		// Offsets are zero-based, so the count is the highest offset plus one. Uses at offsets 0
		// and 2 give max(1, 1, 3) = 3, even though offset 1 is not read.
		uCount = std::max(uCount, uOffset + 1U);
	}
	psVS->uGSInstanceCount = uCount;
}

/* Step 2: old values of predicated writes */

void DropUnneededPredOldDestCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		// An old destination matters here only when a predicate can suppress the write, so
		// unpredicated instructions are passed over.
		if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
			continue;
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			// The old value is kept while some reader of the destination may run under another
			// predicate, because that reader could see the result of a skipped write. Otherwise
			// the link only keeps the earlier value alive.
			if (psInst->apsOldDest[uDest] != nullptr && !DestUsedUnderOtherPredicate(psState, psInst, uDest)) {
				SetPartialDest(psState, psInst, uDest, nullptr);
			}
		}
	}
}

/* Step 4: arrays into registers */

typedef struct ARRAY_CANDIDATE_TAG {
	// Index into apsTempVecArray, carried along because sorting loses the original position.
	ZEL_UINT32 uArray;
	// Loads plus stores, saturated to 32 bits; a larger key is served first from the register
	// budget.
	ZEL_UINT32 uKey;
} ARRAY_CANDIDATE;

// Deletes the ISTARR instructions whose array has its bit set in auFreed.
// PlaceTempArraysInRegisters calls it once after its scan, so one walk of the store list serves
// all the freed arrays.
static void RemoveStoresToFreedArrays(ZOR_STATE *psState, const ZEL_UINT32 *auFreed)
{
	LIST_ITERATOR sItr;
	// The walk removes entries from the list it is visiting, hence the list iterator with its
	// Finish call and the test for an empty current entry.
	for (ListItr_Init(&psState->asOpcodeInstList[ISTARR], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psStore = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		ZEL_UINT32 uArray = psStore->u.psLdStArray->uArrayNum;
		// The bit array has one bit per indexable temporary array, so the range test must come
		// before GetBit.
		if (uArray < psState->uIndexableTempArrayCount && GetBit(auFreed, uArray)) {
			RemoveAndFreeInst(psState, psStore);
		}
	}
	ListItr_Finish(&sItr);
}

// Runs in two passes: the first frees arrays that are not loaded and collects candidates, the
// second gives register arrays to the candidates in order of use. Arrays that do not fit keep
// bInRegs as it was. The unspent budget is written back to the state at the end.
void PlaceTempArraysInRegisters(ZOR_STATE *psState)
{
	ZEL_UINT32 uBudget = psState->uArrayRegisterBudget;
	ZEL_UINT32 uNumArrays = psState->uIndexableTempArrayCount;
	if (uNumArrays == 0) {
		return;
	}
	ARRAY_CANDIDATE *asCandidates = ZorAllocArray<ARRAY_CANDIDATE>(psState, uNumArrays);
	ZEL_UINT32 *auFreed = ZorAllocBitArray(psState, uNumArrays);
	ZEL_BOOL bAnyFreed = ZEL_FALSE;
	ZEL_UINT32 uNumCandidates = 0;
	for (ZEL_UINT32 uCtr = 0; uCtr < uNumArrays; uCtr++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uCtr];
		// Empty slots and zero-sized arrays are neither freed nor placed.
		if (psArray == nullptr || psArray->uSize == 0) {
			continue;
		}
		if (psArray->uLoads == 0) {
			// Nothing reads the array: its stores are dead with it.
			ZorFree(psState, &psState->apsTempVecArray[uCtr], sizeof(TEMP_VEC_ARRAY));
			ZOR_ASSERT(psState->apsTempVecArray[uCtr] == NULL);
			// The slot is already null, so this bit is what later identifies the stores that still
			// name the array.
			SetBit(auFreed, uCtr, ZEL_TRUE);
			bAnyFreed = ZEL_TRUE;
			continue;
		}
		// A constant-indexed array qualifies whatever its size. A dynamically indexed one must fit
		// the full budget on its own; whether it still fits after earlier picks is tested again in
		// the second pass.
		if (psArray->bConstIndexed || psArray->uSize <= uBudget) {
			// The sum is formed in 64 bits and clamped, so two large 32-bit counts cannot wrap to
			// a small key and push a busy array to the end.
			ZEL_UINT64 uKey = static_cast<ZEL_UINT64>(psArray->uLoads) + psArray->uStores;
			asCandidates[uNumCandidates++] =
			    ARRAY_CANDIDATE{uCtr, uKey > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uKey)};
		}
	}
	if (bAnyFreed) {
		RemoveStoresToFreedArrays(psState, auFreed);
	}
	// Most accesses first; equal keys keep array order.
	std::stable_sort(asCandidates, asCandidates + uNumCandidates,
	                 [](const ARRAY_CANDIDATE &sA, const ARRAY_CANDIDATE &sB) { return sA.uKey > sB.uKey; });
	for (ZEL_UINT32 uCand = 0; uCand < uNumCandidates; uCand++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[asCandidates[uCand].uArray];
		// The budget shrinks as arrays are placed. With a budget of 16 and dynamically indexed
		// arrays of 10, 8 and 4 in sorted order, the 10 leaves 6, the 8 is skipped, and the 4 is
		// still taken, leaving 2.
		if (!psArray->bConstIndexed && psArray->uSize > uBudget) {
			continue;
		}
		// The register count is clamped to the limit before the subtraction, so the remaining room
		// bottoms out at 0 instead of wrapping. Comparing the size with the room also avoids an
		// addition that could overflow.
		if (psArray->uSize > ZOR_MAX_VIRTUAL_TEMPS - std::min(psState->uNumRegisters, ZOR_MAX_VIRTUAL_TEMPS)) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Indexable temporary array too large (psIndexableTempArraySizes).");
		}
		psArray->uRegArray =
		    AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, asCandidates[uCand].uArray, ZOR_REGTYPE_TEMP, psArray->uSize);
		psArray->bInRegs = ZEL_TRUE;
		// Constant-indexed arrays are not charged, so they do not compete with the others for the
		// budget.
		if (!psArray->bConstIndexed) {
			uBudget -= psArray->uSize;
		}
	}
	psState->uArrayRegisterBudget = uBudget;
	// The sizes given when freeing are rebuilt from uNumArrays, which therefore has to stay the
	// value used for the allocations.
	ZorFree(psState, &auFreed, ZorBitArraySize(uNumArrays));
	ZorFree(psState, &asCandidates, ZorArraySize(psState, uNumArrays, sizeof(ARRAY_CANDIDATE)));
}

/* Step 5: memory ordering */

static void AnyImageDepCallback(ZOR_STATE *psState, INST *psInst, void *pvFound)
{
	// Only ever raises the flag, so one result variable can serve several opcode walks in a row.
	if (MemDepsIncludeBufferType7(psState, psInst)) {
		*static_cast<ZEL_BOOL *>(pvFound) = ZEL_TRUE;
	}
}

static void MemOrderBlockInitCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData)
{
	MemOrder_BlockInit(psState, psBlock, pvProgData);
}

static void MemOrderInsertCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvProgData)
{
	MemOrder_InsertBarriers(psState, psBlock, pvProgData);
}

// Decides how much ordering the program needs. Full ordering records dependencies on the six
// opcodes and normally solves a dataflow problem to place barriers; otherwise dependencies are
// recorded just for OpenCL. On each path except the one that places barriers, the samples lose
// their dependencies at the end.
void OrderMemoryAccesses(ZOR_STATE *psState)
{
	static const IOPCODE aeOrdered[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD, IST_TEXEL, IMEMATOM};
	ZEL_BOOL bAnySample = ZEL_FALSE;
	for (IOPCODE eOpcode : g_aeSampleOpcodes) {
		bAnySample = bAnySample || AnyInstWithOpcode(psState, eOpcode);
	}
	// Samples together with texel stores already demand full ordering, since a sample could read
	// what a store has written.
	ZEL_BOOL bFull = bAnySample && AnyInstWithOpcode(psState, IST_TEXEL);
	// When the first test is negative, an atomic or an existing barrier that depends on buffer
	// type 7 is enough to ask for full ordering.
	if (!bFull) {
		ForAllInstsWithOpcode(psState, IMEMATOM, AnyImageDepCallback, &bFull);
		ForAllInstsWithOpcode(psState, IMEMBARRIER, AnyImageDepCallback, &bFull);
	}
	ZEL_BOOL bOpenCL = (psState->uCompilerFlags & TV_OPENCL) != 0;
	if (bFull) {
		ForAllInstsWithOpcodes(psState, 6, aeOrdered, MemOrder_InstCallback, nullptr);
		// OpenCL without TV_IMAGES_ARE_READ_WRITE skips the barriers even when bFull is set, and
		// falls through to the clearing of sample dependencies below.
		if (!(bOpenCL && (psState->uCompilerFlags & TV_IMAGES_ARE_READ_WRITE) == 0)) {
			DFG_PROGRAM_DATA *psData = DFG_CreateProgramData(psState, sizeof(MEMORDER_BLOCK_DATA), ZEL_FALSE);
			// The per-block data has to be set up before the solver propagates it between blocks,
			// and the barriers are inserted from the solved result. The program data is destroyed
			// only after that last walk.
			DoOnAllFuncs(psState, nullptr, MemOrderBlockInitCallback, ZEL_TRUE, psData);
			DFG_Solve(psState, psData->psDFG, ZEL_FALSE, DFG_GetVertexData, psData, MemOrder_Meet, nullptr, nullptr);
			DoOnAllFuncs(psState, nullptr, MemOrderInsertCallback, ZEL_TRUE, psData);
			DFG_DestroyProgramData(psState, psData);
			// Samples keep their dependencies: the barriers order them.
			return;
		}
	} else if (bOpenCL) {
		ForAllInstsWithOpcodes(psState, 6, aeOrdered, MemOrder_InstCallback, nullptr);
	}
	// Reached when no barriers were placed by this step. Dropping the dependencies leaves the
	// samples free of ordering against other memory accesses.
	ForAllInstsWithOpcodes(psState, 4, g_aeSampleOpcodes, MemOrder_ClearDeps, nullptr);
}

/* Step 7: compute local memory */

static ZEL_BOOL ArrayIsWritten(const VEC_ARRAY_REG *psArray)
{
	TREE_ITERATOR sItr;
	for (UseDefGetArrayUseIterator(const_cast<VEC_ARRAY_REG *>(psArray), &sItr); sItr.psCurrent != nullptr;
	     TreeMapNext(&sItr)) {
		const USEDEF *psRef = UseDefFromTreeNode(sItr.psCurrent);
		// The iterator yields uses as well as definitions; only definitions can be writes.
		if (!UseDefIsDef(psRef->eType)) {
			continue;
		}
		// A definition that does not come from an instruction has no opcode to inspect, so it
		// counts as a write.
		if (psRef->eType != DEF_TYPE_INST) {
			return ZEL_TRUE;
		}
		const INST *psInst = psRef->u.psInst;
		// An ILFENCE that defines the whole array is there for ordering and stores no data, so it
		// does not count. The same opcode defining anything else does.
		if (psInst->eOpcode != ILFENCE || psInst->asDest[psRef->uLocation].uType != ZOR_REGTYPE_WHOLEARRAY) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Carries the region number through the untyped user pointer of the opcode walk.
typedef struct READONLY_REGION_TAG {
	ZEL_UINT32 uRegion;
} READONLY_REGION;

// Retypes just the dependencies that name the given region; an instruction that also depends on
// other buffers keeps those entries unchanged.
static void MarkLocalReadReadOnly(ZOR_STATE *psState, INST *psInst, void *pvRegion)
{
	ZEL_UINT32 uRegion = static_cast<const READONLY_REGION *>(pvRegion)->uRegion;
	INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	ZOR_ASSERT(psMemDeps != NULL);
	for (ZEL_UINT32 uDep = 0; uDep < psMemDeps->uCount; uDep++) {
		INST_MEMDEP *psDep = &psMemDeps->asBuffers[uDep];
		if (psDep->eBufferType == LDST_BUFFER_TYPE_LOCALM && psDep->uBufferNum == uRegion) {
			psDep->eBufferType = LDST_BUFFER_TYPE_LOCALM_READONLY;
		}
	}
}

// Checks the caller's region table, assigns the regions, then relaxes those that are not written.
// The last walk lowers flat-address instructions after the regions have been assigned.
void FinishComputeLocalMemory(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// The loop below indexes psLocalMemory up to the count, so a count without a table has to be
	// rejected first.
	if (psParams->uLocalMemoryCount != 0 && psParams->psLocalMemory == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Local-memory regions without their table (psLocalMemory).");
	}
	if ((psState->uCompilerFlags & (TV_OPENCL | TV_VULKAN)) != 0) {
		// One region that asks for clearing is enough: the setup is made once for the whole
		// program, and the loop stops there.
		for (ZEL_UINT32 uRegion = 0; uRegion < psParams->uLocalMemoryCount; uRegion++) {
			if (psParams->psLocalMemory[uRegion].bClear) {
				SetupCoeffUpdateProgram(psState);
				break;
			}
		}
	}
	AssignComputeLocalMemory(psState);
	if ((psState->uFlags2 & ZOR_FLAGS2_LOCAL_MEMORY_SPILLED) != 0) {
		// The spilled accesses went through moves.
		EliminateMoves(psState);
	}

	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psRegion = &psCS->asLocalMem[uRegion];
		// uArrayIdx is read only for regions at this location, where it must name a valid
		// local-memory array.
		if (psRegion->eLocation != 1) {
			continue;
		}
		ZOR_ASSERT(psRegion->uArrayIdx < psState->uNumVecArrayRegs);
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRegion->uArrayIdx];
		ZOR_ASSERT(psArray != NULL);
		ZOR_ASSERT(psArray->eArrayType == ARRAY_TYPE_LOCAL_MEMORY);
		// The test must come before the retyping: a region with even one real write keeps its
		// ordered type and its ordinary read dependencies.
		if (ArrayIsWritten(psArray)) {
			continue;
		}
		// With no writes the order of the reads cannot be observed. The array type and the
		// dependencies of its ILMREAD instructions are changed together so that both describe the
		// same read-only region.
		psArray->eArrayType = ARRAY_TYPE_LOCAL_MEMORY_UNORDERED;
		READONLY_REGION sRegion = {uRegion};
		ForAllInstsWithOpcode(psState, ILMREAD, MarkLocalReadReadOnly, &sRegion);
	}
	ForAllInstsWithOpcode(
	    psState, IMKFLATADRS, [](ZOR_STATE *psS, INST *psInst, void *) { LowerMakeFlatAddress(psS, psInst); },
	    nullptr);
}

/* Step 19: denormal flushing */

static const IOPCODE g_aeDenormOpcodes[] = {IFMIN, IFMAX, IFCOMP, IFCOMPBOOL, IMOVC};

static void FindStrictInst(ZOR_STATE *psState, INST *psInst, void *pvFound)
{
	if (IsInstStrictFPMath(psState, psInst)) {
		*static_cast<ZEL_BOOL *>(pvFound) = ZEL_TRUE;
	}
}

typedef struct DENORM_CTX_TAG {
	// Filled once before the rewriting walk and passed to FlushDenormSource to tell which sources
	// need a flush.
	BIT_VECTOR_TREE *psDenormFree;
	// Temporary number -> its flush (an IFFLUSHDENORM) made last.
	TREE_MAP *psFlushMap;
} DENORM_CTX;

// Gives the function an instruction belongs to, by way of its block. Flushes are shared only
// inside one function.
static FUNC *InstFunc(const INST *psInst)
{
	return psInst->psBlock->psOwner->psFunc;
}

// Builds a flush into a fresh temporary just ahead of psInst and takes over its source uSrc. The
// caller must then point that source at the flush's destination, as FlushStrictSources does.
static INST *NewFlush(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc)
{
	INST *psFlush = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psFlush, IFFLUSHDENORM, 1);
	SetDest(psState, psFlush, 0, ZOR_REGTYPE_TEMP, GetNextRegister(psState, ZOR_REGTYPE_TEMP, nullptr));
	MoveSrc(psState, psFlush, 0, psInst, uSrc);
	SetSrcFloatConst(psState, psFlush, 1, 1.0f);
	InsertInstBefore(psState, psInst->psBlock, psFlush, psInst);
	return psFlush;
}

// Replaces each source that may hold a denormal with a flushed copy. Repeated reads of the same
// temporary within a function share one flush through psFlushMap, moved if necessary so that it
// comes before its new reader.
static void FlushStrictSources(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	if (!IsInstStrictFPMath(psState, psInst)) {
		return;
	}
	DENORM_CTX *psCtx = static_cast<DENORM_CTX *>(pvCtx);
	// At most the first two sources are looked at. An instruction with one argument has no second
	// source to read.
	ZEL_UINT32 uNumSrcs = GetArgumentCount(psInst) == 1 ? 1U : 2U;
	for (ZEL_UINT32 uSrc = 0; uSrc < uNumSrcs; uSrc++) {
		if (!FlushDenormSource(psState, psCtx->psDenormFree, psInst, uSrc, ZEL_TRUE)) {
			continue;
		}
		// Copied by value because NewFlush moves this source out of the instruction, and its
		// register number is still needed afterwards as the map key.
		const ARG sSrc = psInst->asArg[uSrc];
		INST *psFlush = nullptr;
		if (sSrc.uType == ZOR_REGTYPE_TEMP) {
			psFlush = static_cast<INST *>(TreeMapGetUInt(psCtx->psFlushMap, sSrc.uNumber));
			// The map holds one flush per temporary for the whole program. When the recorded one
			// sits in another function it cannot be reused, so a new flush is made and replaces
			// the entry.
			if (psFlush != nullptr && InstFunc(psFlush) == InstFunc(psInst)) {
				MoveInstToDominate(psState, psFlush, psInst);
			} else {
				psFlush = NewFlush(psState, psInst, uSrc);
				TreeMapSetUInt(psState, psCtx->psFlushMap, sSrc.uNumber, psFlush);
			}
		} else {
			// Sources that are not temporaries have no number to key on in this map, so each gets
			// its own flush.
			psFlush = NewFlush(psState, psInst, uSrc);
		}
		SetSrcFromArg(psState, psInst, uSrc, &psFlush->asDest[0]);
	}
}

void FlushDenormalSources(ZOR_STATE *psState)
{
	ZEL_BOOL bAnyStrict = ZEL_FALSE;
	ForAllInstsWithOpcodes(psState, 5, g_aeDenormOpcodes, FindStrictInst, &bAnyStrict);
	// Leaves before the denormal-free analysis and the map are built, as no flush would be made
	// without a strict instruction.
	if (!bAnyStrict) {
		return;
	}
	DENORM_CTX sCtx;
	sCtx.psDenormFree = BitVectorTree_Create(psState);
	// Must run before the rewriting walk, which consults the tree for each source it considers.
	ComputeDenormFreeTemps(psState, sCtx.psDenormFree);
	sCtx.psFlushMap = TreeMapCreateUInt(psState);
	ForAllInstsWithOpcodes(psState, 5, g_aeDenormOpcodes, FlushStrictSources, &sCtx);
	TreeMapDestroy(psState, sCtx.psFlushMap);
	BitVectorTree_Destroy(psState, &sCtx.psDenormFree);
}

/* Step 20: constant calculation */

void ExtractConstantCalculations(ZOR_STATE *psState)
{
	// Inlining comes before candidates are gathered, so code from inlined callees is seen in the
	// functions that call them.
	InlineFunctions(psState, 2);
	CONST_CALC_STATE sCState;
	BeginConstCalc(psState, &sCState);
	// Without candidates everything up to EndConstCalc is skipped; that call still runs, to pair
	// with BeginConstCalc.
	if (sCState.uNumCandidates != 0) {
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
			// The constant-calculation program is itself in the function list and must not have
			// regions moved out of it.
			if (psFunc != psState->psConstCalcProg) {
				MoveConstCalcRegions(psState, &sCState, psFunc);
			}
		}
		// Splitting a multiply-add can change how the result rounds, so it is not done under
		// strict float maths.
		if ((psState->uCompilerFlags2 & TV2_STRICT_FPMATH) == 0) {
			ForAllInstsWithOpcode(psState, IFMAD, SplitConstFMAD, &sCState);
		}
		ForAllInstsWithOpcode(psState, ISMP, ConstCalcFixSample, &sCState);
		// uNumResults is filled in by the steps above, so it can be tested only after the moves,
		// the splits and the sample fix-ups.
		if (sCState.uNumResults != 0) {
			FixupConstCalcResults(psState, &sCState);
		}
	}
	EndConstCalc(psState, &sCState);
}

/* Step 23: vertex outputs */

// Every use of the output array is an emit or an access to one element.
static ZEL_BOOL OutputArrayUsesArePlain(const VEC_ARRAY_REG *psArray)
{
	TREE_ITERATOR sItr;
	for (UseDefGetArrayUseIterator(const_cast<VEC_ARRAY_REG *>(psArray), &sItr); sItr.psCurrent != nullptr;
	     TreeMapNext(&sItr)) {
		const USEDEF *psUse = UseDefFromTreeNode(sItr.psCurrent);
		// Definitions are ignored: writing to the array does not stop it from being retargeted.
		if (!UseDefIsUse(psUse->eType)) {
			continue;
		}
		if (psUse->eType != USE_TYPE_SRC) {
			return ZEL_FALSE;
		}
		const INST *psInst = psUse->u.psInst;
		// An emit may refer to the array as a whole. Other instructions must address an element
		// through a REGARRAY operand.
		if (psInst->eOpcode != IEMIT && psInst->asArg[psUse->uLocation].uType != ZOR_REGTYPE_REGARRAY) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

void PlaceVertexOutputs(ZOR_STATE *psState)
{
	// Geometry shaders take a separate conversion and use none of the fixed-register handling
	// below.
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY) {
		ConvertVertexOutputArray(psState);
		return;
	}
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	FIXED_REG *psVSOut = psVS->psOutputFixedReg;
	// With no output register, or one of another physical type, there is nothing to place and the
	// state is left unchanged.
	if (psVSOut == nullptr || psVSOut->sPReg.uType != VS_OUTPUT_PHYSICAL_TYPE) {
		return;
	}
	// Outputs held in separate temporaries need a new register array, and each write is then
	// redirected into it. If the outputs already form an array, only its register type and base
	// are changed.
	if (psVS->uOutputArrayIdx == ZOR_UNDEF) {
		ZOR_ASSERT(psVSOut->uConsecutiveRegsCount == psVS->uVertexShaderOutputRegCount);
		ZEL_UINT32 uVSOutRegArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_SHADER_OUTPUT, ZOR_UNDEF,
		                                           VS_OUTPUT_PHYSICAL_TYPE, psVSOut->uConsecutiveRegsCount);
		ZOR_ASSERT(uVSOutRegArray < psState->uNumVecArrayRegs);
		psVS->uOutputArrayIdx = uVSOutRegArray;
		ZOR_ASSERT(psVSOut->uVRegType == ZOR_REGTYPE_TEMP);
		// Shared by the calls for all registers, so block states made for one output can be reused
		// for the next; freed once after the loop.
		VS_OUTPUT_BLOCK_STATES sStates = {nullptr, 0};
		for (ZEL_UINT32 uReg = 0; uReg < psVSOut->uConsecutiveRegsCount; uReg++) {
			PlaceVertexOutputWrite(psState, psVSOut, uReg, &sStates);
		}
		FreeVertexOutputBlockStates(psState, &sStates);
	} else {
		ZOR_ASSERT(psVSOut->uRegArrayIdx == psVS->uOutputArrayIdx);
		ZOR_ASSERT(psVS->uOutputArrayIdx < psState->uNumVecArrayRegs);
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psVS->uOutputArrayIdx];
		if (!OutputArrayUsesArePlain(psArray)) {
			// Writing through a temporary copy of the array is not built yet.
			ZOR_REFUSE_NO_CODE_GENERATION();
		}
		psArray->uRegType = VS_OUTPUT_PHYSICAL_TYPE;
		psArray->uBaseReg = 0;
	}
	if (psState->psMainLastFragment != nullptr) {
		CleanupCfg(psState, &psState->psMainLastFragment->sCfg, nullptr, nullptr);
	}
	// The fixed register has kept the output values in use. Once it is deleted and the pointer
	// cleared, instructions that only fed it have no readers left, which is why dead code is
	// removed last.
	DeleteFixedReg(psState, psVSOut);
	psVS->psOutputFixedReg = nullptr;
	UseDefEliminateDeadInsts(psState);
}

/* Step 27: barriers before cached accesses */

static const IOPCODE g_aeCachedOpcodes[] = {ILD, IST, IST_TEXEL, IMEMATOM, ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD, IMOVHW};

// Adds a barrier straight after an access whose C11 level is above 2. It copies the access's
// memory dependencies, so it orders the same buffers. IMEMBARRIER is not in the list being walked,
// so new barriers are not visited themselves.
static void BarrierAfterOrderedAccess(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	if (GetMemC11Level(psState, psInst) <= C11_LEVEL_NEEDS_BARRIER) {
		return;
	}
	INST *psBarrier = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	CopyMemDeps(psState, psBarrier, psInst);
	MEM_CACHE_DETAILS_REF sDetails = GetMemCacheDetails(psState, psInst);
	ZOR_ASSERT_TEXT(MemCacheDetailsExist(&sDetails), "psDetails != NULL");
	// Levels decide whether a barrier exists; the scope decides its cache mode. Scopes up to 4
	// keep the mode the new instruction starts with.
	if (*MemCacheDetailsScope(&sDetails) > C11_SCOPE_NEEDS_COHERENT_BARRIER) {
		psBarrier->u.psMemBarrier->sCacheDetails.eCacheMode = BARRIER_CACHE_MODE_COHERENT;
	}
	InsertInstAfter(psState, psInst->psBlock, psBarrier, psInst);
}

// Raises the cache persistence of accesses to shared buffers from none to priority 1. A
// persistence that was already chosen is not lowered or replaced.
static void PersistAcrossBarrier(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, static_cast<const INST *>(psInst));
	ZOR_ASSERT(psMemDeps != NULL);
	ZEL_BOOL bShared = ZEL_FALSE;
	for (ZEL_UINT32 uDep = 0; uDep < psMemDeps->uCount; uDep++) {
		// One dependency of a listed type is enough, even when the instruction also depends on
		// other buffers.
		ZEL_UINT32 eType = psMemDeps->asBuffers[uDep].eBufferType;
		if (eType == 6 || eType == 7 || eType == LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT) {
			bShared = ZEL_TRUE;
		}
	}
	if (bShared && GetMemCachePersistence(psState, psInst) == LDST_CACHE_PERSIST_NONE) {
		SetMemCachePersistence(psState, psInst, LDST_CACHE_PERSIST_PRIORITY_1);
	}
}

void InsertCachedAccessBarriers(ZOR_STATE *psState)
{
	constexpr ZEL_UINT32 uCount = sizeof(g_aeCachedOpcodes) / sizeof(g_aeCachedOpcodes[0]);
	ForAllInstsWithOpcodes(psState, uCount, g_aeCachedOpcodes, BarrierAfterOrderedAccess, nullptr);
	// Tested after the first walk so that barriers just added count along with those already in
	// the program. With none at all, persistence is left as it was.
	if (AnyInstWithOpcode(psState, IMEMBARRIER)) {
		// IMOVHW is last in the list and is left out here.
		ForAllInstsWithOpcodes(psState, uCount - 1, g_aeCachedOpcodes, PersistAcrossBarrier, nullptr);
	}
}

/* Step 34: final load forms */

// Drops the load's dead tail channels; FALSE when nothing of it is live (it is then freed).
static ZEL_BOOL TrimLoad(ZOR_STATE *psState, INST *psLoadInst)
{
	ZEL_UINT32 uDataSize = GetMemLoadStoreDataSize(psLoadInst);
	// Only loads whose size is known, a multiple of 4 and equal to the burst length are trimmed;
	// any others are kept whole and still lowered by the caller.
	if (uDataSize == ZOR_UNDEF || (uDataSize % 4U) != 0 || uDataSize != GetMemXBurstLength(psLoadInst)) {
		return ZEL_TRUE;
	}
	ZOR_ASSERT(uDataSize == (psLoadInst->uDestCount * LONG_SIZE));
	ZEL_UINT32 uDest = psLoadInst->uDestCount;
	while (uDest > 0) {
		uDest--;
		// Trimming stops at the last live channel, so dead channels before it remain. For four
		// channels with live flags 1, 0, 1, 0 only the last is dropped, and the size becomes 3 *
		// LONG_SIZE.
		if (psLoadInst->abDestLive[uDest] != 0) {
			SetMemLoadStoreDataSize(psState, psLoadInst, LONG_SIZE * (uDest + 1U));
			SetDestCount(psState, psLoadInst, uDest + 1U);
			return ZEL_TRUE;
		}
		// The debug data belongs to the destination, so it is released while the destination still
		// exists.
		DwarfFreeDestDbgData(psState, psLoadInst, uDest);
	}
	RemoveAndFreeInst(psState, psLoadInst);
	return ZEL_FALSE;
}

static void LowerOpcodeList(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_BOOL bTrim)
{
	LIST_ITERATOR sItr;
	for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		// A FALSE result means the instruction has been freed, so it must not be touched again.
		if (bTrim && !TrimLoad(psState, psInst)) {
			continue;
		}
		LowerLoadStoreInst(psState, psInst);
	}
	ListItr_Finish(&sItr);
}

void LowerFinalLoadForms(ZOR_STATE *psState)
{
	// Only loads are trimmed. A store or an atomic changes memory, so unused results are no reason
	// to drop it.
	LowerOpcodeList(psState, ILD, ZEL_TRUE);
	LowerOpcodeList(psState, IST, ZEL_FALSE);
	LowerOpcodeList(psState, IMEMATOM, ZEL_FALSE);
}

/* Step 37: depth feedback and the phase split */

static void RemoveTrivialFeedback(ZOR_STATE *psState, INST *psInst, void *pvRemoved)
{
	ZEL_UINT32 uValue = 0;
	// The first source has to be a true non-zero immediate. IsImmediateSrc alone is not enough, so
	// the register type is tested as well.
	if (!IsImmediateSrc(psState, &psInst->asArg[0], &uValue) || psInst->asArg[0].uType != ZOR_REGTYPE_IMMEDIATE ||
	    uValue == 0) {
		return;
	}
	const ISPFEEDBACK_PARAMS *psParams = psInst->u.psISPFeedback;
	// Feedback that carries depth or stencil, or has no coverage, is kept.
	if (psParams->bCoverage == 0 || psParams->bDepth != 0 || psParams->bStencil != 0) {
		return;
	}
	ZEL_UINT32 uMask = 0;
	// All eight bits of the mask's second byte must be set: 0xFFFF passes, while 0x0FFF gives
	// 0x0F00 and the feedback stays.
	if (!IsImmediateSrc(psState, &psInst->asArg[1], &uMask) || (uMask & 0xFF00U) != 0xFF00U) {
		return;
	}
	RemoveAndFreeInst(psState, psInst);
	*static_cast<ZEL_BOOL *>(pvRemoved) = ZEL_TRUE;
}

// Puts a new empty block ahead of the current entry. The old entry has to become its successor
// before psEntry is overwritten, or the link to the rest of the program would be lost.
static CODEBLOCK *NewPixelRateExit(ZOR_STATE *psState, FUNC *psMain)
{
	CFG *psCfg = &psMain->sCfg;
	CODEBLOCK *psExitBlock = AllocateBlock(psState, psCfg);
	SetBlockUnconditional(psState, psExitBlock, psCfg->psEntry);
	psCfg->psEntry = psExitBlock;
	// The split point must outlive the clean-up below.
	psExitBlock->uFlags |= ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
	SetCfgChanged(psCfg);
	return psExitBlock;
}

void PlaceFeedbackAndSplitPhases(ZOR_STATE *psState)
{
	ZEL_BOOL bRemoved = ZEL_FALSE;
	ForAllInstsWithOpcode(psState, IISPFEEDBACK, RemoveTrivialFeedback, &bRemoved);
	if (bRemoved) {
		psState->uFlags &= ~ZOR_FLAGS_FEEDBACK_MASK;
		if (psState->psPreFeedbackBlock != nullptr) {
			// Lifting the flag lets the clean-up merge this block with its successor, as it no
			// longer has to stay separate for the feedback. The pointer is cleared first, so it
			// does not outlive a block that gets merged away.
			psState->psPreFeedbackBlock->uFlags &= ~ZOR_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
			psState->psPreFeedbackBlock = nullptr;
			CleanupAllCfgs(psState);
		}
	}
	PlaceISPFeedback(psState);

	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Pixel-rate shaders, and those compiled without sample-rate splitting, need only the feedback
	// placement above.
	if (psParams->eMSAAMode == ZOR_MSAA_MODE_PIXEL || (psState->uCompilerFlags2 & TV2_ENABLE_SAMPLE_RATE_SPLIT) == 0) {
		return;
	}
	ZOR_ASSERT(psState->psMainFirstFragment == psState->psMainLastFragment);
	FUNC *psMain = psState->psMainFirstFragment;
	ZOR_ASSERT(psMain != NULL);
	// Without optimisation no work is moved to pixel rate: an empty block becomes the split point
	// and the whole program follows it.
	CODEBLOCK *psPixelRateExit =
	    psState->uOptimisationLevel != 0 ? CreateSampleRateSplitBlock(psState) : NewPixelRateExit(psState, psMain);
	ZOR_ASSERT(psPixelRateExit->eType == CBTYPE_UNCOND);
	CODEBLOCK *psSampleStart = psPixelRateExit->asSuccs[0].psDest;

	ZEL_UINT32 eMode = psParams->eMSAAMode;
	INST *psFeedback = FindISPFeedbackInst(psState);
	if (psFeedback != nullptr) {
		CleanupAllCfgs(psState);
		if (eMode == ZOR_MSAA_MODE_SAMPLE_SPLIT) {
			// Dominators are recomputed after the clean-up because it may have changed the graph.
			// If the sample part dominates the feedback, the feedback runs at sample rate anyway,
			// so the split mode becomes the all-samples mode.
			CalcDominators(psState, psSampleStart->psOwner);
			if (Dominates(psState, psSampleStart, psFeedback->psBlock)) {
				eMode = ZOR_MSAA_MODE_SAMPLE_ALL;
			}
		}
	}
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	// Nothing is left to run per sample, so both phases get mode 1 and no split is made.
	if (psSampleStart->uInstCount == 0 && IsExitBlock(psSampleStart)) {
		psPS->auPhaseMode[0] = 1;
		psPS->auPhaseMode[1] = 1;
	} else if (eMode == ZOR_MSAA_MODE_SAMPLE_SPLIT || psPixelRateExit->uInstCount != 0 ||
	           psPixelRateExit != psPixelRateExit->psOwner->psEntry) {
		SplitPixelAndSampleRate(psState, psSampleStart, eMode);
	} else {
		// The split point is an empty entry block and the mode is not split, so the whole main
		// program can run at sample rate in one piece.
		psPS->auPhaseMode[0] = eMode;
		psPS->auPhaseMode[1] = eMode;
		psMain->eProgram = PROGRAM_MAIN_SAMPLERATE;
	}
}

/* Step 45: pixel-blend folding */

static void FoldOutputWriteCallback(ZOR_STATE *psState, INST *psInst, void *pvChanged)
{
	if (FoldPixelOutputWrite(psState, psInst)) {
		*static_cast<ZEL_BOOL *>(pvChanged) = ZEL_TRUE;
	}
}

void FoldPixelBlend(ZOR_STATE *psState)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ZEL_BOOL bChanged = ZEL_FALSE;
	ForAllInstsWithOpcode(psState, IPOUTWRITE, FoldOutputWriteCallback, &bChanged);
	FIXED_REG *psOutput = psPS->psPixelOutputFixedReg;
	for (ZEL_UINT32 uReg = 0; uReg < psOutput->uConsecutiveRegsCount; uReg++) {
		if (FoldBlendIntoOutput(psState, psOutput, uReg)) {
			bChanged = ZEL_TRUE;
		}
	}
	if (bChanged) {
		// Runs before the blends are collected, so blends left without users by the folding are
		// not expanded below.
		UseDefEliminateDeadInsts(psState);
	}

	ZOR_LIST sBlendList;
	// An all-zero list is the empty list that PSBCollectBlendInsts appends to.
	std::memset(&sBlendList, 0, sizeof(sBlendList));
	ForAllInstsWithOpcode(psState, IPSB_BLEND, PSBCollectBlendInsts, &sBlendList);
	while (sBlendList.psHead != nullptr) {
		PSB_BLEND_ENTRY *psEntry = ZOR_CONTAINING_RECORD(sBlendList.psHead, PSB_BLEND_ENTRY, sListEntry);
		// The entry is unlinked before it is freed, so the loop can read the new head safely. Each
		// pass removes one entry, which ends the loop.
		RemoveFromListFixItrs(&sBlendList, &psEntry->sListEntry);
		ExpandPSBInit(psState, psEntry);
		ZorFree(psState, &psEntry, sizeof(PSB_BLEND_ENTRY));
	}
	ForAllInstsWithOpcode(psState, IPSB_BLEND, PSBFoldRegArraySources, nullptr);
	if (psPS->pvBlendState != nullptr) {
		ForAllInstsWithOpcode(psState, IPSB_BLEND, PSBFoldPOutWrite, nullptr);
		ForAllInstsWithOpcode(psState, IPOUTWRITE, PSBFoldPOutWrite, nullptr);
	}
}

/* Step 47: scheduling */

ZEL_UINT32 ComputeSchedulingRegisterLimit(ZOR_STATE *psState, ZEL_UINT32 uMeasuredPressure)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Worked example: a limit of 32 is cut to 21. For a sample-rate pixel shader with 5 link-in
	// registers and 4 samples, (21 - 5) / 4 = 4. If the measured pressure is 9, the result is 9.
	ZEL_UINT32 uHwTempRegLimit = std::min(psParams->uTempRegisterLimit, ZOR_SCHEDULER_MAX_TEMPS);
	if (psParams->eShaderType == ZOR_SHADERTYPE_PIXEL && psParams->eMSAAMode != ZOR_MSAA_MODE_PIXEL) {
		const FIXED_REG *psLinkIn = psState->sShader.psPS->psPixelLinkInFixedReg;
		if (psLinkIn != nullptr && (psState->uCompilerFlags2 & TV2_SAMPLE_RATE_LINK_IN) == 0) {
			// Checked before the subtraction, which would wrap around on unsigned values.
			if (uHwTempRegLimit < psLinkIn->uConsecutiveRegsCount) {
				ZOR_USER_ERROR(TV_ERR_GENERIC, "Too few temporary registers for the pixel inputs (uTempRegisterLimit).");
			}
			uHwTempRegLimit -= psLinkIn->uConsecutiveRegsCount;
		}
		uHwTempRegLimit = psParams->uSampleCount == 0 ? 0U : uHwTempRegLimit / psParams->uSampleCount;
	}
	// A limit below what the program already needs could not be met, so the measured pressure is
	// the floor.
	return std::max(uHwTempRegLimit, uMeasuredPressure);
}

void ScheduleInstructions(ZOR_STATE *psState)
{
	// Filled by EliminateDeadCode, shared by the pressure and scheduling walks, and released only
	// after the last block has been scheduled.
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS *psLiveness = &sLiveness;
	EliminateDeadCode(psState, psLiveness);
	DoOnAllFuncs(psState, nullptr, FormMOVHWBursts, ZEL_FALSE, nullptr);
	REG_PRESSURE sPressure = {psLiveness, nullptr, 0, 0};
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	// Hull, domain and geometry shaders skip the measurement. uMaxTemps then stays 0, and the
	// scheduling limit comes from the hardware figure alone.
	if ((psState->uCompilerFlags2 & TV2_NO_PRESSURE_REORDER) == 0 && eShaderType != ZOR_SHADERTYPE_HULL &&
	    eShaderType != ZOR_SHADERTYPE_DOMAIN && eShaderType != ZOR_SHADERTYPE_GEOMETRY) {
		REGISTER_LIVESET *psFixedRegs = LiveSet_Create(psState);
		ForAllFixedRegs(psState, MarkFixedRegLiveCallback, psFixedRegs);
		sPressure.psFixedRegs = psFixedRegs;
		// Pressure is measured over all functions before any block is reordered for it. The fixed
		// registers must be in the live set first, as both walks receive it.
		DoOnAllFuncs(psState, nullptr, MeasureBlockRegisterPressure, ZEL_FALSE, &sPressure);
		DoOnAllFuncs(psState, nullptr, RegisterPressureScheduleBlock, ZEL_FALSE, &sPressure);
		LiveSet_Destroy(psState, psFixedRegs);
	}
	SCHEDULE_DATA sData = {ComputeSchedulingRegisterLimit(psState, sPressure.uMaxTemps), psLiveness};
	DoOnAllFuncs(psState, nullptr, ScheduleBlock, ZEL_FALSE, &sData);
	FreeProgramLiveness(psState, psLiveness);
}

/* Step 54: local-memory atomic barriers */

typedef struct BARRIER_SCAN_TAG {
	ZEL_BOOL bAny;
	ZEL_UINT32 uMaxNumber;
	// One bit for each barrier number up to uMaxNumber; stands for a barrier whose number is not
	// known.
	ZEL_UINT32 uAllMask;
	DFG_PROGRAM_DATA *psProgData;
} BARRIER_SCAN;

static void FindLargestBarrierNumber(ZOR_STATE *psState, INST *psInst, void *pvScan)
{
	(void)psState;
	BARRIER_SCAN *psScan = static_cast<BARRIER_SCAN *>(pvScan);
	if (!psInst->u.psLMAtom->bReinitBarrier) {
		return;
	}
	psScan->bAny = ZEL_TRUE;
	psScan->uMaxNumber = std::max(psScan->uMaxNumber, psInst->asArg[0].uNumber);
}

static void SetBarrierGen(ZOR_STATE *psState, INST *psInst, void *pvScan)
{
	const BARRIER_SCAN *psScan = static_cast<const BARRIER_SCAN *>(pvScan);
	if (!psInst->u.psLMAtom->bReinitBarrier) {
		return;
	}
	BARRIER_MASKS *psMasks = static_cast<BARRIER_MASKS *>(DFG_GetBlockData(psState, psScan->psProgData, psInst->psBlock));
	// An indexed source may name any barrier, so it sets all the bits. Bits are or-ed in because a
	// block can hold several reinitialising barriers.
	psMasks->uBarrierGen |=
	    IsSrcIndexed(psState, psInst, 0) ? psScan->uAllMask : BarrierNumberBit(psInst->asArg[0].uNumber);
}

void RemoveRedundantLocalMemoryBarriers(ZOR_STATE *psState)
{
	BARRIER_SCAN sScan = {ZEL_FALSE, 0, 0, nullptr};
	ForAllInstsWithOpcode(psState, ILMATOM_BARRIER, FindLargestBarrierNumber, &sScan);
	// No barrier reinitialises, so the dataflow problem is not built.
	if (!sScan.bAny) {
		return;
	}
	// A largest number of 3 gives (1 << 4) - 1 = 0xF. From 31 on the mask is written out, because
	// shifting a 32-bit value by 32 is undefined.
	sScan.uAllMask = sScan.uMaxNumber >= 31U ? 0xFFFFFFFFU : (1U << (sScan.uMaxNumber + 1U)) - 1U;
	sScan.psProgData = DFG_CreateProgramData(psState, sizeof(BARRIER_MASKS), ZEL_TRUE);
	// The generated bits have to be in the block data before the solver runs, and the removal walk
	// relies on the solved masks.
	ForAllInstsWithOpcode(psState, ILMATOM_BARRIER, SetBarrierGen, &sScan);
	DFG_Solve(psState, sScan.psProgData->psDFG, ZEL_FALSE, DFG_GetVertexData, sScan.psProgData, BarrierMask_Merge,
	          nullptr, nullptr);
	LMATOM_BARRIER_CTX sCtx = {sScan.uAllMask, sScan.psProgData};
	DoOnAllFuncs(psState, nullptr, RemoveRedundantLMAtomBarriers, ZEL_TRUE, &sCtx);
	DFG_DestroyProgramData(psState, sScan.psProgData);
}
