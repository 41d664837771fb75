// The instruction-type table: per type, how its parameter record is made,
// released, compared and copied.
#include "ir/inst_types.h"

#include <algorithm>
#include <cstring>

#include "base/pool_alloc.h"
#include "data/sort.h"
#include "ir/cfg.h"
#include "ir/dwarf_hooks.h"
#include "ir/operand.h"

namespace {

// Field-by-field comparison: the first difference decides.
#define COMPARE_WORD(a, b)                              \
	do {                                                \
		ZEL_INT32 iCompare_ = CompareUInt32((a), (b));     \
		if (iCompare_ != 0) {                           \
			return iCompare_;                           \
		}                                               \
	} while (0)

// The same for a nested comparison that already yields a result. It returns from the enclosing
// function, so the code behind it runs only while everything so far was equal.
#define COMPARE_PART(expr)                              \
	do {                                                \
		ZEL_INT32 iCompare_ = (expr);                   \
		if (iCompare_ != 0) {                           \
			return iCompare_;                           \
		}                                               \
	} while (0)

// The field order is also the sort order: if both bNegate and uComponent differ, bNegate decides.
// Zero means that all five fields match.
ZEL_INT32 CompareSrcMod(const SRC_MOD *psA, const SRC_MOD *psB)
{
	COMPARE_WORD(psA->bNegate, psB->bNegate);
	COMPARE_WORD(psA->bAbsolute, psB->bAbsolute);
	COMPARE_WORD(psA->bFlr, psB->bFlr);
	COMPARE_WORD(psA->uComponent, psB->uComponent);
	COMPARE_WORD(psA->bClamp, psB->bClamp);
	return 0;
}

// Comparing the counts first keeps the loop inside both lists, and it ranks lists by length before
// content. The same buffers listed in another order count as a difference.
ZEL_INT32 CompareMemDeps(const INST_MEMDEPS *psA, const INST_MEMDEPS *psB)
{
	COMPARE_WORD(psA->uCount, psB->uCount);
	for (ZEL_UINT32 uIdx = 0; uIdx < psA->uCount; uIdx++) {
		COMPARE_WORD(psA->asBuffers[uIdx].eBufferType, psB->asBuffers[uIdx].eBufferType);
		COMPARE_WORD(psA->asBuffers[uIdx].uBufferNum, psB->asBuffers[uIdx].uBufferNum);
	}
	return 0;
}

// The cache mode takes no part.
ZEL_INT32 CompareCacheDetails(const MEM_CACHE_DETAILS *psA, const MEM_CACHE_DETAILS *psB)
{
	// A type for which the cache mode matters, such as the memory barrier, compares it on its own.
	COMPARE_WORD(psA->eLevel, psB->eLevel);
	COMPARE_WORD(psA->eScope, psB->eScope);
	COMPARE_WORD(psA->ePersistence, psB->ePersistence);
	return 0;
}

// The cast is unchecked, because pvRecord carries no tag. T must be the record type that
// g_asInstType uses for the instruction's type.
template <typename T>
T *Rec(const INST *psInst)
{
	return static_cast<T *>(psInst->u.pvRecord);
}

// Pool memory comes uncleared: every word starts at 0 so that words no
// initial value names are reproducible in copies, comparisons and output.
template <typename T>
T *InitRecord(ZOR_STATE *psState, INST *psInst)
{
	// An existing record is kept and reset in place, so a second initialisation does not allocate
	// again.
	if (psInst->u.pvRecord == nullptr) {
		psInst->u.pvRecord = ZorAlloc(psState, static_cast<ZEL_UINT32>(sizeof(T)));
	}
	std::memset(psInst->u.pvRecord, 0, sizeof(T));
	return Rec<T>(psInst);
}

// The size must be the one InitRecord allocated, so the init and clear functions of a type have to
// name the same T.
template <typename T>
void FreeRecord(ZOR_STATE *psState, INST *psInst)
{
	ZorFree(psState, &psInst->u.pvRecord, static_cast<ZEL_UINT32>(sizeof(T)));
}

/*
 * Generic operations.
 */

template <typename T>
void ClearPlainRecord(ZOR_STATE *psState, INST *psInst)
{
	// Enough only for records that own nothing. A dependency list or debug array inside the record
	// would be lost together with its only pointer.
	FreeRecord<T>(psState, psInst);
}

// Expects both records to exist already. A pointer inside would be shared by the two instructions
// afterwards, so types that own memory or are linked to a partner need a copy function of their
// own.
template <typename T>
void CopyWholeRecord(ZOR_STATE *, INST *psDestInst, const INST *psSrcInst)
{
	*Rec<T>(psDestInst) = *Rec<T>(psSrcInst);
}

// Records of one word.
template <typename T, ZEL_UINT32 uInitial>
void InitOneWordRecord(ZOR_STATE *psState, INST *psInst)
{
	// The word is written with memcpy, so the template works for any one-word record whatever its
	// field is called. The size check stops the build when such a record gains a second word,
	// which would otherwise keep 0 instead of an initial value.
	static_assert(sizeof(T) == sizeof(ZEL_UINT32), "one-word record");
	const ZEL_UINT32 uWord = uInitial;
	std::memcpy(InitRecord<T>(psState, psInst), &uWord, sizeof(uWord));
}

template <typename T>
ZEL_INT32 CompareOneWordRecord(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	// Without this check a record with a second field would be compared by its first word alone,
	// and different instructions would pass as equal.
	static_assert(sizeof(T) == sizeof(ZEL_UINT32), "one-word record");
	ZEL_UINT32 uWord1;
	ZEL_UINT32 uWord2;
	std::memcpy(&uWord1, Rec<T>(psInst1), sizeof(uWord1));
	std::memcpy(&uWord2, Rec<T>(psInst2), sizeof(uWord2));
	return CompareUInt32(uWord1, uWord2);
}

// Records that own a dependency list release it with themselves.
template <typename T>
void ClearMemDepsRecord(ZOR_STATE *psState, INST *psInst)
{
	// The list goes first, while the record that holds it still exists.
	FreeMemDepsBuffer(psState, &Rec<T>(psInst)->sMemDeps);
	FreeRecord<T>(psState, psInst);
}

// Every word, with a list of the destination's own.
template <typename T>
void CopyMemDepsRecord(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	// Source and destination must be different instructions: on a self-copy the list would be
	// freed before it is duplicated.
	T *psDest = Rec<T>(psDestInst);
	const T *psSrc = Rec<T>(psSrcInst);
	// Has to come before the assignment, which overwrites the destination's list fields and with
	// them the way to its old buffer.
	FreeMemDepsBuffer(psState, &psDest->sMemDeps);
	*psDest = *psSrc;
	// After the assignment the list fields are those of the source. The destination needs a list
	// of its own, because ClearMemDepsRecord frees the list of each instruction separately.
	DuplicateMemDeps(psState, &psDest->sMemDeps, &psSrc->sMemDeps);
}

// Fills the slot of a type without a record, so that the table needs no null entry.
void NoInit(ZOR_STATE *, INST *)
{
}

void NoClear(ZOR_STATE *, INST *)
{
}

// Not only for types without a record: PHIs, switches and moves have one, but their table entries
// use this function, so a difference in their records goes unreported.
ZEL_INT32 CompareAlwaysEqual(ZOR_STATE *, const INST *, const INST *)
{
	return 0;
}

// PHIs use this as well. Their record holds a back pointer and a list entry that belong to one
// instruction, and copying them over would corrupt the destination's place in its block's list.
void NoCopy(ZOR_STATE *, INST *, const INST *)
{
}

// Types whose instructions are never compared or copied, and the type of
// an instruction without an opcode.
void AbortInit(ZOR_STATE *psState, INST *)
{
	// Only the ZOR_INST_TYPE_INVALID entry leads here, so an instruction has to get its opcode
	// before its record can be made.
	ZOR_UNREACHABLE();
}

void AbortClear(ZOR_STATE *psState, INST *)
{
	// Like AbortInit, this serves the invalid type alone. An instruction whose opcode was never
	// set has no record to release.
	ZOR_UNREACHABLE();
}

ZEL_INT32 AbortCompare(ZOR_STATE *psState, const INST *, const INST *)
{
	// Also in the entries for IPHAS, entry-point jumps and branches. Code that compares
	// instructions of mixed types has to sort these out beforehand.
	ZOR_UNREACHABLE();
}

void AbortCopy(ZOR_STATE *psState, INST *, const INST *)
{
	// The types that end here are not the same as for AbortCompare: ISPMISC and the PHAS offset
	// load can be compared but not copied, while an entry-point jump can be copied but not
	// compared.
	ZOR_UNREACHABLE();
}

/*
 * Memory-cache policy of the parameter block (compute programs only).
 */

const TALVERN_MEMORY_CACHE_POLICY *GetMemoryCachePolicy(const ZOR_STATE *psState)
{
	// The policy itself may still be null when both conditions hold, so callers test the returned
	// pointer and not the flags.
	if (psState->psSAOffsets == nullptr || (psState->uCompilerFlags & TV_OPENCL) == 0) {
		return nullptr;
	}
	return psState->psSAOffsets->psMemoryCachePolicy;
}

/*
 * Types 1 to 4: arithmetic with source modifiers.
 */

static_assert(ZorPoolHasFittedClass(sizeof(MODIFIER_PARAMS)), "arithmetic parameters have a pool class of their size");

// The zeroed record is the complete initial state: neither the sources nor the destination carry a
// modifier.
void InitModifierInst(ZOR_STATE *psState, INST *psInst)
{
	InitRecord<MODIFIER_PARAMS>(psState, psInst);
}

// Four types share this record but rank bDestMod differently: types 1 and 4 look at it before the
// sources, types 2 and 3 after them. Whether two instructions are equal does not depend on that,
// only their sort order does.
ZEL_INT32 CompareModifierRecords(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2,
                                 ZEL_BOOL bDestModFirst)
{
	const MODIFIER_PARAMS *psA = Rec<MODIFIER_PARAMS>(psInst1);
	const MODIFIER_PARAMS *psB = Rec<MODIFIER_PARAMS>(psInst2);
	ZEL_UINT32 uArgCount = GetArgumentCount(psInst1);
	// The loop below takes its length from the first instruction alone, so both must have the same
	// number of sources.
	ZOR_ASSERT(uArgCount == GetArgumentCount(psInst2));

	if (bDestModFirst) {
		COMPARE_WORD(psA->bDestMod, psB->bDestMod);
	}
	// Sources past the modifier array have none.
	ZEL_UINT32 uModCount = std::min(uArgCount, MAX_MODIFIER_SOURCES);
	// With two sources only entries 0 and 1 are compared. Values left in entries behind the last
	// source cannot make two instructions differ.
	for (ZEL_UINT32 uArg = 0; uArg < uModCount; uArg++) {
		COMPARE_PART(CompareSrcMod(&psA->asSrcMod[uArg], &psB->asSrcMod[uArg]));
	}
	if (!bDestModFirst) {
		COMPARE_WORD(psA->bDestMod, psB->bDestMod);
	}
	return 0;
}

ZEL_INT32 CompareFloatInst(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	return CompareModifierRecords(psState, psInst1, psInst2, ZEL_TRUE);
}

ZEL_INT32 CompareInt816Inst(ZOR_STATE *psState, const INST *psInst1, const INST *psInst2)
{
	return CompareModifierRecords(psState, psInst1, psInst2, ZEL_FALSE);
}

/*
 * Type 5: texture samples.
 */

void InitSmpInst(ZOR_STATE *psState, INST *psInst)
{
	SMP_PARAMS *psSmp = InitRecord<SMP_PARAMS>(psState, psInst);
	// One past the last valid value: not set yet.
	psSmp->eImageType = 4;
	psSmp->eReturnData = 5;
	psSmp->eFilterMode = 3;
	psSmp->uWord16 = 1;
	psSmp->uWord17 = 0;
	// Needs the record, so it runs after InitRecord. A new sample starts out depending on the
	// default buffer type; CopyMemDepsRecord frees this entry again before it duplicates the
	// source's list.
	AddMemDepAny(psState, psInst, SMP_DEFAULT_MEMDEP_BUFFER_TYPE);
}

ZEL_INT32 CompareSmpInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const SMP_PARAMS *psA = Rec<SMP_PARAMS>(psInst1);
	const SMP_PARAMS *psB = Rec<SMP_PARAMS>(psInst2);
	// The texture and the gradients are sources, compared with the operands.
	COMPARE_WORD(psA->uDataSize, psB->uDataSize);
	COMPARE_WORD(psA->uWord1, psB->uWord1);
	COMPARE_WORD(psA->uCoordCount, psB->uCoordCount);
	COMPARE_WORD(psA->eImageType, psB->eImageType);
	COMPARE_WORD(psA->bProjected, psB->bProjected);
	COMPARE_WORD(psA->bArrayIndex, psB->bArrayIndex);
	COMPARE_WORD(psA->uWord26, psB->uWord26);
	COMPARE_WORD(psA->uWord29, psB->uWord29);
	COMPARE_WORD(psA->uWord14, psB->uWord14);
	COMPARE_WORD(psA->uWord9, psB->uWord9);
	COMPARE_WORD(psA->eReturnData, psB->eReturnData);
	COMPARE_WORD(psA->eFilterMode, psB->eFilterMode);
	COMPARE_WORD(psA->uWord15, psB->uWord15);
	COMPARE_WORD(psA->uWord16, psB->uWord16);
	COMPARE_WORD(psA->uWord17, psB->uWord17);
	COMPARE_WORD(psA->uChannelCount, psB->uChannelCount);
	COMPARE_WORD(psA->uWord30, psB->uWord30);
	COMPARE_WORD(psA->uWord31, psB->uWord31);
	// Samples that agree in all the words above still differ when their buffer lists or cache
	// settings do, so one is not taken for the other when they depend on different memory.
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	return CompareCacheDetails(&psA->sCacheDetails, &psB->sCacheDetails);
}

/*
 * Type 6: loads and stores.
 */

void InitLdStInst(ZOR_STATE *psState, INST *psInst)
{
	LDST_PARAMS *psLdSt = InitRecord<LDST_PARAMS>(psState, psInst);
	// GetSrcRegGroups relies on this marker: for a store with an undefined burst length it expects
	// exactly two data sources and groups them separately.
	psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
	psLdSt->uFirstDword = ZOR_UNDEF;

	const TALVERN_MEMORY_CACHE_POLICY *psPolicy = GetMemoryCachePolicy(psState);
	if (psPolicy == nullptr) {
		return;
	}
	// Only ILD and IST take the policy, each under its own switch. Other opcodes of this type keep
	// the zeroed cache details, and eOpcode must be set before this runs.
	if (!((psInst->eOpcode == ILD && psPolicy->bApplyToLoads != 0) ||
	      (psInst->eOpcode == IST && psPolicy->bApplyToStores != 0))) {
		return;
	}
	psLdSt->psMemoryCachePolicy = psPolicy;
	// The sub-mode counts only in mode 1: sub-mode 0 gives priority 1 and sub-mode 1 gives
	// priority 2. Mode 1 with sub-mode 2, or a mode of 2, matches no case, and the policy pointer
	// is taken back.
	if (psPolicy->uPolicyMode == 0) {
		psLdSt->sCacheDetails.ePersistence = LDST_CACHE_PERSIST_NONE;
	} else if (psPolicy->uPolicyMode == 1 && psPolicy->uPolicySubMode == 0) {
		psLdSt->sCacheDetails.ePersistence = LDST_CACHE_PERSIST_PRIORITY_1;
	} else if (psPolicy->uPolicyMode == 1 && psPolicy->uPolicySubMode == 1) {
		psLdSt->sCacheDetails.ePersistence = LDST_CACHE_PERSIST_PRIORITY_2;
	} else {
		psLdSt->psMemoryCachePolicy = nullptr;
	}
	// A base mode of 0 is stored as 1, which keeps it apart from the 0 in a record that no policy
	// has touched.
	psLdSt->sCacheDetails.eCacheMode = psPolicy->uBaseCacheMode + 1;
}

// The per-dword debug data of a load or store, with its array.
void FreeDwordDbgData(ZOR_STATE *psState, LDST_PARAMS *psLdSt)
{
	// Tested before the burst length is used, because that may still be ZOR_UNDEF while there is
	// no array.
	if (psLdSt->apsDwordDbgData == nullptr) {
		return;
	}
	// The array's length is stored nowhere else. With a LONG_SIZE of 4, a burst of 16 bytes means
	// 4 entries, so changing the burst length while the array exists would make this free the
	// wrong number of entries.
	ZOR_ASSERT((psLdSt->uBurstLengthInBytes % LONG_SIZE) == 0);
	ZEL_UINT32 uDwordCount = psLdSt->uBurstLengthInBytes / LONG_SIZE;
	// The entries go before the array that holds them.
	DwarfFreeDbgDataArray(psState, psLdSt->apsDwordDbgData, uDwordCount);
	ZorFree(psState, &psLdSt->apsDwordDbgData,
	        ZorArraySize(psState, uDwordCount, static_cast<ZEL_UINT32>(sizeof(*psLdSt->apsDwordDbgData))));
}

void ClearLdStInst(ZOR_STATE *psState, INST *psInst)
{
	LDST_PARAMS *psLdSt = Rec<LDST_PARAMS>(psInst);
	// The debug array and the list are released while the record can still tell where they are and
	// how long the array is.
	FreeDwordDbgData(psState, psLdSt);
	FreeMemDepsBuffer(psState, &psLdSt->sMemDeps);
	FreeRecord<LDST_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareLdStInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	// Two loads that differ only in burst length, say 4 and 16 bytes, are equal in this first step
	// and told apart by the next. Debug data is not compared.
	COMPARE_PART(CompareLdStParamsNoBurst(psInst1, psInst2));
	return CompareUInt32(Rec<LDST_PARAMS>(psInst1)->uBurstLengthInBytes,
	                  Rec<LDST_PARAMS>(psInst2)->uBurstLengthInBytes);
}

void CopyLdStInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	LDST_PARAMS *psDest = Rec<LDST_PARAMS>(psDestInst);
	const LDST_PARAMS *psLdSt = Rec<LDST_PARAMS>(psSrcInst);

	// Both old blocks must be gone before the assignment. It replaces their pointers, and
	// FreeDwordDbgData also needs the destination's own burst length to know the size of the old
	// array.
	FreeMemDepsBuffer(psState, &psDest->sMemDeps);
	FreeDwordDbgData(psState, psDest);
	*psDest = *psLdSt;
	// The assignment copied the source's pointer. It is cleared at once, so that the destination
	// does not end up owning the source's array when no new one is made below.
	psDest->apsDwordDbgData = nullptr;
	DuplicateMemDeps(psState, &psDest->sMemDeps, &psLdSt->sMemDeps);

	if (psLdSt->apsDwordDbgData != nullptr) {
		// The array's length comes from the burst length; never read past it.
		ZOR_ASSERT((psLdSt->uBurstLengthInBytes % LONG_SIZE) == 0);
		ZEL_UINT32 uDwordCount = psLdSt->uBurstLengthInBytes / LONG_SIZE;
		// A burst of 0 bytes leaves the destination without an array.
		if (uDwordCount > 0) {
			SRC_DEF_SET_ENTRY **apsSets = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uDwordCount);
			// Dwords without debug data are skipped in the loop, so their entries have to be null
			// from the start.
			std::memset(apsSets, 0, uDwordCount * sizeof(*apsSets));
			psDest->apsDwordDbgData = apsSets;
			for (ZEL_UINT32 uDword = 0; uDword < uDwordCount; uDword++) {
				if (psLdSt->apsDwordDbgData[uDword] != nullptr) {
					// A set is made for the destination instead of copying the pointer, because
					// FreeDwordDbgData frees the entries of each instruction's array on its own.
					apsSets[uDword] = DwarfMergeSrcDefSets(psState, nullptr, psLdSt->apsDwordDbgData[uDword]);
				}
			}
		}
	}
}

/*
 * Type 7: constant loads.
 */

void InitLoadConstInst(ZOR_STATE *psState, INST *psInst)
{
	// Stride, format and both offsets start at 0, and nothing in the record needs a marker for a
	// value that is not set.
	InitRecord<LOADCONST_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareLoadConstInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const LOADCONST_PARAMS *psA = Rec<LOADCONST_PARAMS>(psInst1);
	const LOADCONST_PARAMS *psB = Rec<LOADCONST_PARAMS>(psInst2);
	// The static offset comes last, so in sorted order loads that differ only in that offset end
	// up side by side.
	COMPARE_WORD(psA->uRelativeStrideInBytes, psB->uRelativeStrideInBytes);
	COMPARE_WORD(psA->eFormat, psB->eFormat);
	COMPARE_WORD(psA->uIndexStaticPart, psB->uIndexStaticPart);
	return CompareUInt32(psA->uStaticOffset, psB->uStaticOffset);
}

/*
 * Type 8: calls. A call in a block counts in its block and function.
 */

void InitCallInst(ZOR_STATE *psState, INST *psInst)
{
	InitRecord<CALL_PARAMS>(psState, psInst);
	CODEBLOCK *psBlock = psInst->psBlock;
	// A call made outside a block is not counted here. ClearCallInst tests psBlock again, so code
	// that moves a call into, out of or between blocks has to keep both counters in step.
	if (psBlock != nullptr) {
		psBlock->uCallCount++;
		// A block may have no owner, or an owner without a function; then only the block's counter
		// goes up.
		if (psBlock->psOwner != nullptr && psBlock->psOwner->psFunc != nullptr) {
			psBlock->psOwner->psFunc->uCallCount++;
		}
	}
}

void ClearCallInst(ZOR_STATE *psState, INST *psInst)
{
	CODEBLOCK *psBlock = psInst->psBlock;
	if (psBlock != nullptr) {
		// The counters are unsigned: taking one from 0 would wrap to the largest value instead of
		// showing that a call was never counted.
		ZOR_ASSERT(psInst->psBlock->uCallCount > 0);
		ZEL_BOOL bInFunc = (psBlock->psOwner != nullptr && psBlock->psOwner->psFunc != nullptr) ? ZEL_TRUE : ZEL_FALSE;
		if (bInFunc) {
			ZOR_ASSERT(psInst->psBlock->psOwner->psFunc->uCallCount > 0);
			psBlock->psOwner->psFunc->uCallCount--;
		}
		psBlock->uCallCount--;
	}
	// Detaches the call from its target while the record still exists. The target is set through
	// SetCallTarget here and in CopyCallInst, not by writing the field.
	SetCallTarget(psState, psInst, nullptr);
	FreeRecord<CALL_PARAMS>(psState, psInst);
}

// A call without a target sorts last.
ZEL_UINT32 GetCallTargetLabel(const INST *psInst)
{
	const FUNC *psTarget = Rec<CALL_PARAMS>(psInst)->psTarget;
	return psTarget == nullptr ? ZOR_UNDEF : psTarget->uLabel;
}

// Calls are compared by the label of their target and not by its address, so the order does not
// depend on where the functions lie in memory.
ZEL_INT32 CompareCallInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	return CompareUInt32(GetCallTargetLabel(psInst1), GetCallTargetLabel(psInst2));
}

void CopyCallInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	// Only the target is taken over. The counters stay as they are, because InitCallInst already
	// counted the destination if it was in a block.
	SetCallTarget(psState, psDestInst, Rec<CALL_PARAMS>(psSrcInst)->psTarget);
}

/*
 * Type 9: geometry emits.
 */

void InitEmitInst(ZOR_STATE *psState, INST *psInst)
{
	EMIT_PARAMS *psEmit = InitRecord<EMIT_PARAMS>(psState, psInst);
	psEmit->eOperation = 0;
	// Keeps an emit whose stream was not given apart from one that names stream 0.
	psEmit->uStream = ZOR_UNDEF;
}

ZEL_INT32 CompareEmitInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const EMIT_PARAMS *psA = Rec<EMIT_PARAMS>(psInst1);
	const EMIT_PARAMS *psB = Rec<EMIT_PARAMS>(psInst2);
	COMPARE_WORD(psA->eOperation, psB->eOperation);
	return CompareUInt32(psA->uStream, psB->uStream);
}

/*
 * Type 11: unpacks.
 */

void InitUnpckInst(ZOR_STATE *psState, INST *psInst)
{
	UNPCK_PARAMS *psUnpck = InitRecord<UNPCK_PARAMS>(psState, psInst);
	// A cleared word would look the same as format 0, so a format that is not known yet gets a
	// value of its own.
	psUnpck->eSrcFormat = ZOR_UNDEF;
}

ZEL_INT32 CompareUnpckInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const UNPCK_PARAMS *psA = Rec<UNPCK_PARAMS>(psInst1);
	const UNPCK_PARAMS *psB = Rec<UNPCK_PARAMS>(psInst2);
	COMPARE_WORD(psA->uParam1, psB->uParam1);
	COMPARE_WORD(psA->uWord3, psB->uWord3);
	COMPARE_WORD(psA->uParam2, psB->uParam2);
	COMPARE_WORD(psA->eSrcFormat, psB->eSrcFormat);
	return CompareUInt32(psA->uParam0, psB->uParam0);
}

/*
 * Type 12: hardware moves.
 */

void InitMovHwInst(ZOR_STATE *psState, INST *psInst)
{
	MOVHW_PARAMS *psMovHw = InitRecord<MOVHW_PARAMS>(psState, psInst);
	// A new move is a single, unindexed one. The copy size, conversion and swizzle start as
	// markers instead of 0, so a value that was never set stays recognisable.
	psMovHw->uBurstCount = 1;
	psMovHw->eIndexType = MOVHW_INDEX_NONE;
	psMovHw->uCopySizeInBytes = ZOR_UNDEF;
	psMovHw->uIndexAlignment = 0;
	psMovHw->eConversion = ISA_CONV_FMT_ECOUNT;
	psMovHw->uSwizzle = ZOR_UNDEF;
}

ZEL_INT32 CompareMovHwInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const MOVHW_PARAMS *psA = Rec<MOVHW_PARAMS>(psInst1);
	const MOVHW_PARAMS *psB = Rec<MOVHW_PARAMS>(psInst2);
	COMPARE_WORD(psA->uBurstCount, psB->uBurstCount);
	COMPARE_WORD(psA->eIndexType, psB->eIndexType);
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	// Level and scope are compared one by one because CompareCacheDetails would also bring in the
	// persistence, which does not count for this type.
	COMPARE_WORD(psA->sCacheDetails.eLevel, psB->sCacheDetails.eLevel);
	COMPARE_WORD(psA->sCacheDetails.eScope, psB->sCacheDetails.eScope);
	COMPARE_WORD(psA->uIndexAlignment, psB->uIndexAlignment);
	COMPARE_WORD(psA->uCopySizeInBytes, psB->uCopySizeInBytes);
	COMPARE_WORD(psA->eConversion, psB->eConversion);
	return CompareUInt32(psA->uSwizzle, psB->uSwizzle);
}

/*
 * Type 13: masked packs.
 */

void InitPckMaskInst(ZOR_STATE *psState, INST *psInst)
{
	PCKMASK_PARAMS *psPckMask = InitRecord<PCKMASK_PARAMS>(psState, psInst);
	psPckMask->uDestElem = ZOR_UNDEF;
	// All bytes start as live, the cautious assumption: as long as nothing narrows the mask, no
	// byte can be dropped as unneeded.
	psPckMask->uLiveBytesInDest = ALL_BYTES_LIVE;
	psPckMask->uWord2 = 0;
}

ZEL_INT32 ComparePckMaskInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const PCKMASK_PARAMS *psA = Rec<PCKMASK_PARAMS>(psInst1);
	const PCKMASK_PARAMS *psB = Rec<PCKMASK_PARAMS>(psInst2);
	COMPARE_WORD(psA->uDestElem, psB->uDestElem);
	// The live bytes take part here, so two masked packs that write the same element still differ
	// when different bytes of the result are needed.
	COMPARE_WORD(psA->uLiveBytesInDest, psB->uLiveBytesInDest);
	return CompareUInt32(psA->uWord2, psB->uWord2);
}

/*
 * Type 14: packs.
 */

void InitPckToInst(ZOR_STATE *psState, INST *psInst)
{
	PCKTO_PARAMS *psPckTo = InitRecord<PCKTO_PARAMS>(psState, psInst);
	psPckTo->uParam0 = ZOR_UNDEF;
	// GetSrcRegGroups uses this count as the length of the source run and asserts that it equals
	// the number of sources, so it has to be raised along with them.
	psPckTo->uChanCount = 1;
}

ZEL_INT32 ComparePckToInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const PCKTO_PARAMS *psA = Rec<PCKTO_PARAMS>(psInst1);
	const PCKTO_PARAMS *psB = Rec<PCKTO_PARAMS>(psInst2);
	COMPARE_WORD(psA->uParam2, psB->uParam2);
	COMPARE_WORD(psA->uParam3, psB->uParam3);
	COMPARE_WORD(psA->uParam0, psB->uParam0);
	return CompareUInt32(psA->uChanCount, psB->uChanCount);
}

/*
 * Type 16: indexable array loads and stores.
 */

void InitLdStArrInst(ZOR_STATE *psState, INST *psInst)
{
	LDSTARR_PARAMS *psLdStArray = InitRecord<LDSTARR_PARAMS>(psState, psInst);
	// Element offset and array number get a marker, as 0 would read like the start of array 0. The
	// relative stride keeps its cleared value.
	psLdStArray->uElemOffsetInComponents = ZOR_UNDEF;
	psLdStArray->uArrayNum = ZOR_UNDEF;
}

ZEL_INT32 CompareLdStArrInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const LDSTARR_PARAMS *psA = Rec<LDSTARR_PARAMS>(psInst1);
	const LDSTARR_PARAMS *psB = Rec<LDSTARR_PARAMS>(psInst2);
	// With the array number first, sorting brings accesses to the same array together, ordered by
	// element offset and then by stride.
	COMPARE_WORD(psA->uArrayNum, psB->uArrayNum);
	COMPARE_WORD(psA->uElemOffsetInComponents, psB->uElemOffsetInComponents);
	return CompareUInt32(psA->uRelativeStrideInComponents, psB->uRelativeStrideInComponents);
}

/*
 * Type 18: PHIs, kept on their block's PHI list.
 */

void InitPhiInst(ZOR_STATE *psState, INST *psInst)
{
	PHI_PARAMS *psPhi = InitRecord<PHI_PARAMS>(psState, psInst);
	psPhi->uLiveBytesInDest = ALL_BYTES_LIVE;
	// Set before the insertion, because the list is ordered by the uGlobalId of the instructions
	// behind its entries. That id must be assigned by now as well.
	psPhi->psInst = psInst;
	// A PHI that is not in a block yet stays off the lists. It has to be inserted when it is
	// placed in one.
	if (psInst->psBlock != nullptr) {
		InsertPhiListEntry(&psInst->psBlock->sPHIInstList, &psPhi->sListEntry);
	}
}

void ClearPhiInst(ZOR_STATE *psState, INST *psInst)
{
	// Catches a record that ended up on another instruction, whose list entry would then be taken
	// off in place of this one's.
	ZOR_ASSERT(psInst->u.psPhi->psInst == psInst);
	PHI_PARAMS *psPhi = Rec<PHI_PARAMS>(psInst);
	if (psInst->psBlock != nullptr) {
		ZOR_LIST *psList = &psInst->psBlock->sPHIInstList;
		// Removing the PHI from its block already took it off the list.
		if (IsEntryInList(psList, &psPhi->sListEntry)) {
			// The entry lies inside the record, so leaving it linked would make the block's list
			// point into freed memory.
			RemoveFromListFixItrs(psList, &psPhi->sListEntry);
		}
	}
	FreeRecord<PHI_PARAMS>(psState, psInst);
}

/*
 * Type 20: element moves.
 */

void InitElemMovInst(ZOR_STATE *psState, INST *psInst)
{
	ELEMMOV_PARAMS *psElemMov = InitRecord<ELEMMOV_PARAMS>(psState, psInst);
	// Unlike the live bytes of a plain move, this mask is compared as well as copied, so narrowing
	// it on one of two equal moves makes them differ.
	psElemMov->uLiveBytesInDest = ALL_BYTES_LIVE;
}

ZEL_INT32 CompareElemMovInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const ELEMMOV_PARAMS *psA = Rec<ELEMMOV_PARAMS>(psInst1);
	const ELEMMOV_PARAMS *psB = Rec<ELEMMOV_PARAMS>(psInst2);
	// Size and start together say which bytes are moved: size 2 with start 0 and size 2 with start
	// 2 are different moves even between the same operands.
	COMPARE_WORD(psA->uElemSizeInBytes, psB->uElemSizeInBytes);
	COMPARE_WORD(psA->uElemStartInBytes, psB->uElemStartInBytes);
	return CompareUInt32(psA->uLiveBytesInDest, psB->uLiveBytesInDest);
}

/*
 * Type 21: iterations.
 */

void InitIterationInst(ZOR_STATE *psState, INST *psInst)
{
	ITERATION_PARAMS *psIteration = InitRecord<ITERATION_PARAMS>(psState, psInst);
	// Depends on the opcode, which must be set first: IFITERATIONP starts with 1, any other opcode
	// with 0.
	psIteration->eWCacheMode = psInst->eOpcode == IFITERATIONP ? 1U : 0U;
	// One repeat stands for a run of three sources from source 8 in GetSrcRegGroups.
	psIteration->uRepeat = 1;
}

ZEL_INT32 CompareIterationInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const ITERATION_PARAMS *psA = Rec<ITERATION_PARAMS>(psInst1);
	const ITERATION_PARAMS *psB = Rec<ITERATION_PARAMS>(psInst2);
	COMPARE_WORD(psA->eSampleMode, psB->eSampleMode);
	COMPARE_WORD(psA->uWord1, psB->uWord1);
	COMPARE_WORD(psA->eWCacheMode, psB->eWCacheMode);
	return CompareUInt32(psA->bF16Result, psB->bF16Result);
}

/*
 * Types 22 and 23: integer and float comparisons.
 */

void InitIntCompareInst(ZOR_STATE *psState, INST *psInst)
{
	// InitRecord would quietly reuse a record left over from before; this type insists that there
	// is none.
	ZOR_ASSERT(psInst->u.psIntCompare == NULL);
	InitRecord<INT_COMPARE_PARAMS>(psState, psInst)->eTestType = 0;
}

void InitFltCompareInst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->u.psFltCompare == NULL);
	FLT_COMPARE_PARAMS *psFltCompare = InitRecord<FLT_COMPARE_PARAMS>(psState, psInst);
	psFltCompare->eTestType = 0;
	// The defaults come from ClearSourceModifier and not from the cleared memory, so they stay
	// right should a neutral modifier ever need a value other than 0.
	ClearSourceModifier(&psFltCompare->asSrcMod[0]);
	ClearSourceModifier(&psFltCompare->asSrcMod[1]);
}

ZEL_INT32 CompareFltCompareInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const FLT_COMPARE_PARAMS *psA = Rec<FLT_COMPARE_PARAMS>(psInst1);
	const FLT_COMPARE_PARAMS *psB = Rec<FLT_COMPARE_PARAMS>(psInst2);
	// Modifiers are compared by source position, so a negation on source 0 and the same negation
	// on source 1 are different comparisons.
	COMPARE_WORD(psA->eTestType, psB->eTestType);
	COMPARE_PART(CompareSrcMod(&psA->asSrcMod[0], &psB->asSrcMod[0]));
	return CompareSrcMod(&psA->asSrcMod[1], &psB->asSrcMod[1]);
}

/*
 * Type 24: the two instructions of a switch, paired.
 */

void InitCndSwitchInst(ZOR_STATE *psState, INST *psInst)
{
	// Starts unpaired. Code that pairs two instructions has to set psOtherInst in both records,
	// since ClearCndSwitchInst asserts that each one points back to the other.
	InitRecord<CNDSWITCH_PARAMS>(psState, psInst);
}

void ClearCndSwitchInst(ZOR_STATE *psState, INST *psInst)
{
	// Works in either order of deletion: the first one cleared resets its partner's link, so the
	// second finds null here and has nothing to undo.
	INST *psOtherInst = psInst->u.psCndSwitch->psOtherInst;
	if (psOtherInst != nullptr) {
		ZOR_ASSERT_TEXT(psOtherInst->eOpcode < IOPCODE_MAX &&
		                    g_psInstDesc[psOtherInst->eOpcode].eType == ZOR_INST_TYPE_CNDSWITCH,
		                "g_psInstDesc[psOtherInst->eOpcode].eType == ZOR_INST_TYPE_CNDSWITCH");
		ZOR_ASSERT(psOtherInst->u.psCndSwitch->psOtherInst == psInst);
		// The partner survives, unpaired.
		psOtherInst->u.psCndSwitch->psOtherInst = nullptr;
	}
	FreeRecord<CNDSWITCH_PARAMS>(psState, psInst);
}

void CopyCndSwitchInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	// Pairs are never copied.
	ZOR_ASSERT(psSrcInst->u.psCndSwitch->psOtherInst == NULL);
	ZOR_ASSERT(psDestInst->u.psCndSwitch->psOtherInst == NULL);
}

/*
 * Type 25: depth and discard feedback.
 */

void InitISPFeedbackInst(ZOR_STATE *psState, INST *psInst)
{
	// All flags start off, so whoever creates the instruction has to switch on the feedback it
	// wants.
	InitRecord<ISPFEEDBACK_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareISPFeedbackInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const ISPFEEDBACK_PARAMS *psA = Rec<ISPFEEDBACK_PARAMS>(psInst1);
	const ISPFEEDBACK_PARAMS *psB = Rec<ISPFEEDBACK_PARAMS>(psInst2);
	// Depth, coverage and stencil rank before the inversion, so in sorted order an instruction and
	// its inverted form, otherwise alike, are neighbours.
	COMPARE_WORD(psA->bDepth, psB->bDepth);
	COMPARE_WORD(psA->bCoverage, psB->bCoverage);
	COMPARE_WORD(psA->bStencil, psB->bStencil);
	return CompareUInt32(psA->bInvert, psB->bInvert);
}

/*
 * Types 26 and 38: IPHAS and its ILOAD_PHAS_OFFSET, paired.
 */

void InitPhasInst(ZOR_STATE *psState, INST *psInst)
{
	// The link to the offset load starts as null. Both sides have to be set when the two are
	// paired, because clearing either one checks them.
	InitRecord<PHAS_PARAMS>(psState, psInst);
}

void ClearPhasInst(ZOR_STATE *psState, INST *psInst)
{
	// Clearing either half of the pair resets the link in the other, so the survivor does not keep
	// a pointer to an instruction that is going away.
	INST *psLoadInst = psInst->u.psPhas->psLoadInst;
	if (psLoadInst != nullptr) {
		ZOR_ASSERT_TEXT(psLoadInst->eOpcode < IOPCODE_MAX, "psLoadInst->eOpcode < ARRAY_SIZE(g_psInstDesc)");
		ZOR_ASSERT(g_psInstDesc[psLoadInst->eOpcode].eType == ZOR_INST_TYPE_LOADPHASOFFSET);
		// If the partner pointed to some other IPHAS, resetting its link would break a pair that
		// has nothing to do with this instruction.
		ZOR_ASSERT(psLoadInst->u.psLoadPHASOffset->psPHASInst == psInst);
		psLoadInst->u.psLoadPHASOffset->psPHASInst = nullptr;
	}
	FreeRecord<PHAS_PARAMS>(psState, psInst);
}

void InitLoadPhasOffsetInst(ZOR_STATE *psState, INST *psInst)
{
	InitRecord<LOADPHASOFFSET_PARAMS>(psState, psInst);
}

void ClearLoadPhasOffsetInst(ZOR_STATE *psState, INST *psInst)
{
	// The counterpart of ClearPhasInst, with the same checks in the other direction. Whichever
	// half is cleared second finds a null link and only frees its record.
	INST *psPHASInst = psInst->u.psLoadPHASOffset->psPHASInst;
	if (psPHASInst != nullptr) {
		ZOR_ASSERT_TEXT(psPHASInst->eOpcode < IOPCODE_MAX, "psPHASInst->eOpcode < ARRAY_SIZE(g_psInstDesc)");
		ZOR_ASSERT(g_psInstDesc[psPHASInst->eOpcode].eType == ZOR_INST_TYPE_PHAS);
		ZOR_ASSERT(psPHASInst->u.psPhas->psLoadInst == psInst);
		psPHASInst->u.psPhas->psLoadInst = nullptr;
	}
	FreeRecord<LOADPHASOFFSET_PARAMS>(psState, psInst);
}

// An instruction without partner counts as -1, the largest id.
ZEL_UINT32 GetPhasPartnerId(const INST *psInst)
{
	const INST *psPHASInst = Rec<LOADPHASOFFSET_PARAMS>(psInst)->psPHASInst;
	return psPHASInst == nullptr ? ZOR_UNDEF : psPHASInst->uGlobalId;
}

ZEL_INT32 CompareLoadPhasOffsetInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	// The partner's id stands for the load: two unpaired loads are equal, and an unpaired one
	// sorts behind a paired one.
	return CompareUInt32(GetPhasPartnerId(psInst1), GetPhasPartnerId(psInst2));
}

/*
 * Type 27: IISP243.
 */

void InitISPMiscInst(ZOR_STATE *psState, INST *psInst)
{
	ISPMISC_PARAMS *psISPMisc = InitRecord<ISPMISC_PARAMS>(psState, psInst);
	// The marker sets an unassigned first word apart from 0. The dependency list needs no setup,
	// as the cleared record already holds an empty one.
	psISPMisc->uWord0 = ZOR_UNDEF;
	psISPMisc->uWord1 = 0;
}

ZEL_INT32 CompareISPMiscInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const ISPMISC_PARAMS *psA = Rec<ISPMISC_PARAMS>(psInst1);
	const ISPMISC_PARAMS *psB = Rec<ISPMISC_PARAMS>(psInst2);
	// The two words come before the list, so the loop over the buffers runs only if both words
	// agree.
	COMPARE_WORD(psA->uWord0, psB->uWord0);
	COMPARE_WORD(psA->uWord1, psB->uWord1);
	return CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps);
}

/*
 * Type 28: IIDF.
 */

void InitIdfInst(ZOR_STATE *psState, INST *psInst)
{
	// Everything starts at 0, which also makes the dependency list empty, so a copy or clear can
	// follow at once.
	InitRecord<IDF_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareIdfInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const IDF_PARAMS *psA = Rec<IDF_PARAMS>(psInst1);
	const IDF_PARAMS *psB = Rec<IDF_PARAMS>(psInst2);
	COMPARE_WORD(psA->uWord0, psB->uWord0);
	COMPARE_WORD(psA->sCacheDetails.eLevel, psB->sCacheDetails.eLevel);
	COMPARE_WORD(psA->sCacheDetails.eScope, psB->sCacheDetails.eScope);
	return CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps);
}

// Only w0 and the list travel.
void CopyIdfInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	IDF_PARAMS *psDest = Rec<IDF_PARAMS>(psDestInst);
	const IDF_PARAMS *psSrc = Rec<IDF_PARAMS>(psSrcInst);
	psDest->uWord0 = psSrc->uWord0;
	// The old list has to go before DuplicateMemDeps fills the same fields, or its buffer would be
	// lost.
	FreeMemDepsBuffer(psState, &psDest->sMemDeps);
	DuplicateMemDeps(psState, &psDest->sMemDeps, &psSrc->sMemDeps);
}

/*
 * Type 29: memory atomics.
 */

void InitMemAtomicInst(ZOR_STATE *psState, INST *psInst)
{
	MEMATOMIC_PARAMS *psMemAtomic = InitRecord<MEMATOMIC_PARAMS>(psState, psInst);
	const TALVERN_MEMORY_CACHE_POLICY *psPolicy = GetMemoryCachePolicy(psState);
	// Atomics have their own switch in the policy, apart from those for loads and stores. Without
	// it the record stays as cleared.
	if (psPolicy == nullptr || psPolicy->bApplyToAtomics == 0) {
		return;
	}
	psMemAtomic->psMemoryCachePolicy = psPolicy;
	// The sub-mode is not looked at for atomics: mode 1 gives priority 1 whatever the sub-mode is.
	// A mode of 2 or more takes the policy pointer back.
	if (psPolicy->uPolicyMode == 0) {
		psMemAtomic->sCacheDetails.ePersistence = LDST_CACHE_PERSIST_NONE;
	} else if (psPolicy->uPolicyMode == 1) {
		psMemAtomic->sCacheDetails.ePersistence = LDST_CACHE_PERSIST_PRIORITY_1;
	} else {
		psMemAtomic->psMemoryCachePolicy = nullptr;
	}
	psMemAtomic->sCacheDetails.eCacheMode = psPolicy->uBaseCacheMode + 1;
}

ZEL_INT32 CompareMemAtomicInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const MEMATOMIC_PARAMS *psA = Rec<MEMATOMIC_PARAMS>(psInst1);
	const MEMATOMIC_PARAMS *psB = Rec<MEMATOMIC_PARAMS>(psInst2);
	// Memory comes before the operation here, so sorting brings atomics on the same buffers
	// together rather than those with the same operation.
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	COMPARE_PART(CompareCacheDetails(&psA->sCacheDetails, &psB->sCacheDetails));
	COMPARE_WORD(psA->eOperation, psB->eOperation);
	COMPARE_WORD(psA->uWord10, psB->uWord10);
	return CompareUInt32(psA->uWord11, psB->uWord11);
}

// The policy pointer stays the destination's own.
void CopyMemAtomicInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	MEMATOMIC_PARAMS *psDest = Rec<MEMATOMIC_PARAMS>(psDestInst);
	const MEMATOMIC_PARAMS *psSrc = Rec<MEMATOMIC_PARAMS>(psSrcInst);
	FreeMemDepsBuffer(psState, &psDest->sMemDeps);
	DuplicateMemDeps(psState, &psDest->sMemDeps, &psSrc->sMemDeps);
	// Cache mode and persistence do come from the source, so after a copy they may stem from
	// another policy than the one the destination points to.
	psDest->sCacheDetails = psSrc->sCacheDetails;
	psDest->uWord10 = psSrc->uWord10;
	psDest->uWord11 = psSrc->uWord11;
	psDest->eOperation = psSrc->eOperation;
}

/*
 * Type 33: sine and cosine; type 41: the other complex maths. Source 1 is
 * never used.
 */

void InitAF32Block(AF32_PARAMS *psAF32)
{
	// Serves both the block inside SINCOS_PARAMS and a whole AF32_PARAMS record, so a changed
	// default reaches both types.
	ClearSourceModifier(&psAF32->sSrcMod);
	psAF32->eSrcFormat = 2;
	psAF32->uWord6 = 2;
	psAF32->uWord7 = 0;
	psAF32->uLiveBytesInDest = ALL_BYTES_LIVE;
}

// Shared by the same two types as InitAF32Block. A field added to the block has to be added here
// too, or instructions that differ in it pass as equal.
ZEL_INT32 CompareAF32Block(const AF32_PARAMS *psA, const AF32_PARAMS *psB)
{
	COMPARE_PART(CompareSrcMod(&psA->sSrcMod, &psB->sSrcMod));
	COMPARE_WORD(psA->eSrcFormat, psB->eSrcFormat);
	COMPARE_WORD(psA->uWord6, psB->uWord6);
	COMPARE_WORD(psA->uWord7, psB->uWord7);
	return CompareUInt32(psA->uLiveBytesInDest, psB->uLiveBytesInDest);
}

void InitSinCosInst(ZOR_STATE *psState, INST *psInst)
{
	SINCOS_PARAMS *psSinCos = InitRecord<SINCOS_PARAMS>(psState, psInst);
	psSinCos->uForm = 0;
	InitAF32Block(&psSinCos->sAF32);
	// Changes the operands and not the record, so the instruction must already have its source 1
	// when its type is initialised.
	SetSrcUnused(psState, psInst, 1);
}

ZEL_INT32 CompareSinCosInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const SINCOS_PARAMS *psA = Rec<SINCOS_PARAMS>(psInst1);
	const SINCOS_PARAMS *psB = Rec<SINCOS_PARAMS>(psInst2);
	// The form ranks above the shared block, so it settles the result before any modifier or
	// format is looked at.
	COMPARE_WORD(psA->uForm, psB->uForm);
	return CompareAF32Block(&psA->sAF32, &psB->sAF32);
}

void InitAF32Inst(ZOR_STATE *psState, INST *psInst)
{
	InitAF32Block(InitRecord<AF32_PARAMS>(psState, psInst));
	// As for sine and cosine, the source has to exist by now; marking it keeps a leftover operand
	// from being read as an input.
	SetSrcUnused(psState, psInst, 1);
}

ZEL_INT32 CompareAF32Inst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	return CompareAF32Block(Rec<AF32_PARAMS>(psInst1), Rec<AF32_PARAMS>(psInst2));
}

/*
 * Type 34: execution-mask counter instructions.
 */

void InitCndInst(ZOR_STATE *psState, INST *psInst)
{
	CND_PARAMS *psCnd = InitRecord<CND_PARAMS>(psState, psInst);
	psCnd->bNoEMCSource = 0;
	psCnd->bSrcLimitSet = 0;
	// Goes together with bSrcLimitSet being 0. The comparison reads both fields whatever the flag
	// says, so a limit left behind after the flag is cleared would make like instructions differ.
	psCnd->uSrcLimit = ZOR_UNDEF;
}

ZEL_INT32 CompareCndInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const CND_PARAMS *psA = Rec<CND_PARAMS>(psInst1);
	const CND_PARAMS *psB = Rec<CND_PARAMS>(psInst2);
	COMPARE_WORD(psA->bNoEMCSource, psB->bNoEMCSource);
	COMPARE_WORD(psA->bSrcLimitSet, psB->bSrcLimitSet);
	return CompareUInt32(psA->uSrcLimit, psB->uSrcLimit);
}

/*
 * Type 35: indexed register loads and stores.
 */

void InitIdxRWInst(ZOR_STATE *psState, INST *psInst)
{
	IDXRW_PARAMS *psIdxRW = InitRecord<IDXRW_PARAMS>(psState, psInst);
	// Starts as a copy of a single LONG_SIZE unit with neither an index operation nor a test. The
	// test field uses the enumeration's end marker for that, the index field has a value of its
	// own for none.
	psIdxRW->uCopySizeInBytes = LONG_SIZE;
	psIdxRW->uIndexAlignment = 1;
	psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
	psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
	psIdxRW->bThreeRegisterForm = 0;
}

ZEL_INT32 CompareIdxRWInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const IDXRW_PARAMS *psA = Rec<IDXRW_PARAMS>(psInst1);
	const IDXRW_PARAMS *psB = Rec<IDXRW_PARAMS>(psInst2);
	COMPARE_WORD(psA->uIndexAlignment, psB->uIndexAlignment);
	COMPARE_WORD(psA->uCopySizeInBytes, psB->uCopySizeInBytes);
	COMPARE_WORD(psA->eIdxOperation, psB->eIdxOperation);
	COMPARE_WORD(psA->eTestOperation, psB->eTestOperation);
	COMPARE_WORD(psA->bThreeRegisterForm, psB->bThreeRegisterForm);
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	// As with hardware moves, only level and scope of the cache details count; mode and
	// persistence are left out.
	COMPARE_WORD(psA->sCacheDetails.eLevel, psB->sCacheDetails.eLevel);
	return CompareUInt32(psA->sCacheDetails.eScope, psB->sCacheDetails.eScope);
}

/*
 * Types 36 and 37: local memory.
 */

void InitLocalMemInst(ZOR_STATE *psState, INST *psInst)
{
	InitRecord<LOCALMEM_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareLocalMemInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	// The dependency list is all that is compared, so anything else that tells two of these apart
	// has to be found outside the record, for example in the operands.
	return CompareMemDeps(&Rec<LOCALMEM_PARAMS>(psInst1)->sMemDeps, &Rec<LOCALMEM_PARAMS>(psInst2)->sMemDeps);
}

void InitLMAtomInst(ZOR_STATE *psState, INST *psInst)
{
	// The operation starts at 0. Set it before asking for register groups, because GetSrcRegGroups
	// derives from it whether there is data and whether it takes one register or two.
	InitRecord<LMATOM_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareLMAtomInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const LMATOM_PARAMS *psA = Rec<LMATOM_PARAMS>(psInst1);
	const LMATOM_PARAMS *psB = Rec<LMATOM_PARAMS>(psInst2);
	COMPARE_WORD(psA->eOperation, psB->eOperation);
	// A barrier that reinitialises is not equal to one that does not, even when operation and
	// buffers match.
	COMPARE_WORD(psA->bReinitBarrier, psB->bReinitBarrier);
	return CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps);
}

/*
 * Type 39: IGROUP14.
 */

void InitGroup14Inst(ZOR_STATE *psState, INST *psInst)
{
	// uWord0 has to be set before the sources are grouped, since GetSrcRegGroups takes the length
	// of the first source run from it.
	InitRecord<GROUP14_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareGroup14Inst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const GROUP14_PARAMS *psA = Rec<GROUP14_PARAMS>(psInst1);
	const GROUP14_PARAMS *psB = Rec<GROUP14_PARAMS>(psInst2);
	// The length of the first source run is compared first, so instructions with different source
	// layouts are told apart before the other words matter.
	COMPARE_WORD(psA->uWord0, psB->uWord0);
	COMPARE_WORD(psA->uCount, psB->uCount);
	COMPARE_WORD(psA->uWord4, psB->uWord4);
	return CompareUInt32(psA->uWord5, psB->uWord5);
}

/*
 * Type 40: memory barriers and fences.
 */

void InitMemBarrierInst(ZOR_STATE *psState, INST *psInst)
{
	MEMBARRIER_PARAMS *psMemBarrier = InitRecord<MEMBARRIER_PARAMS>(psState, psInst);
	// The same value InitLdStInst stores for a base cache mode of 0, so a new barrier does not
	// start with the 0 of a cleared record.
	psMemBarrier->sCacheDetails.eCacheMode = 1;
}

ZEL_INT32 CompareMemBarrierInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const MEMBARRIER_PARAMS *psA = Rec<MEMBARRIER_PARAMS>(psInst1);
	const MEMBARRIER_PARAMS *psB = Rec<MEMBARRIER_PARAMS>(psInst2);
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	// All four cache fields are written out because the cache mode counts for a barrier and
	// CompareCacheDetails would leave it out.
	COMPARE_WORD(psA->sCacheDetails.eLevel, psB->sCacheDetails.eLevel);
	COMPARE_WORD(psA->sCacheDetails.eScope, psB->sCacheDetails.eScope);
	COMPARE_WORD(psA->sCacheDetails.eCacheMode, psB->sCacheDetails.eCacheMode);
	COMPARE_WORD(psA->sCacheDetails.ePersistence, psB->sCacheDetails.ePersistence);
	return CompareUInt32(psA->uWord8, psB->uWord8);
}

// The list and the cache mode travel; the rest keeps its initial values.
void CopyMemBarrierInst(ZOR_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
	MEMBARRIER_PARAMS *psDest = Rec<MEMBARRIER_PARAMS>(psDestInst);
	const MEMBARRIER_PARAMS *psSrc = Rec<MEMBARRIER_PARAMS>(psSrcInst);
	// Same order as in the other copies: release the old list, then duplicate, so that each
	// barrier frees only its own buffer.
	FreeMemDepsBuffer(psState, &psDest->sMemDeps);
	DuplicateMemDeps(psState, &psDest->sMemDeps, &psSrc->sMemDeps);
	psDest->sCacheDetails.eCacheMode = psSrc->sCacheDetails.eCacheMode;
}

/*
 * Type 42: integer pipeline instructions.
 */

void InitIntHwInst(ZOR_STATE *psState, INST *psInst)
{
	INTHW_PARAMS *psIntHw = InitRecord<INTHW_PARAMS>(psState, psInst);
	// Bypasses and the test's right-hand side start as markers because 0 could be a real value
	// there. The remaining fields are off or neutral at the values given.
	psIntHw->uBypass0 = ZOR_UNDEF;
	psIntHw->uBypass1 = ZOR_UNDEF;
	psIntHw->eMOVC = 0;
	psIntHw->uTestRHS = ZOR_UNDEF;
	psIntHw->eTestOp = INTHW_TEST_NONE;
	psIntHw->ePredCombine = 0;
	psIntHw->uAuxField = 0;
	psIntHw->b64BitDest = 0;
}

ZEL_INT32 CompareIntHwInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const INTHW_PARAMS *psA = Rec<INTHW_PARAMS>(psInst1);
	const INTHW_PARAMS *psB = Rec<INTHW_PARAMS>(psInst2);
	COMPARE_WORD(psA->eOp, psB->eOp);
	COMPARE_WORD(psA->uBypass0, psB->uBypass0);
	COMPARE_WORD(psA->uBypass1, psB->uBypass1);
	COMPARE_WORD(psA->uResultElementMask, psB->uResultElementMask);
	COMPARE_WORD(psA->eResultFormat, psB->eResultFormat);
	COMPARE_WORD(psA->bDestMod, psB->bDestMod);
	COMPARE_WORD(psA->eMOVC, psB->eMOVC);
	COMPARE_WORD(psA->uAuxField, psB->uAuxField);
	COMPARE_WORD(psA->eTestOp, psB->eTestOp);
	COMPARE_WORD(psA->ePredCombine, psB->ePredCombine);
	COMPARE_WORD(psA->uTestRHS, psB->uTestRHS);
	COMPARE_WORD(psA->b64BitDest, psB->b64BitDest);
	// All source slots are compared, in use or not. Slots the instruction does not need should
	// keep their initial zeros, or two instructions that do the same will differ.
	for (ZEL_UINT32 uSrc = 0; uSrc < INTHW_SOURCE_COUNT; uSrc++) {
		const INTHW_SRC *psSrcA = &psA->asSrcMod[uSrc];
		const INTHW_SRC *psSrcB = &psB->asSrcMod[uSrc];
		COMPARE_WORD(psSrcA->eFormat, psSrcB->eFormat);
		COMPARE_WORD(psSrcA->bNegate, psSrcB->bNegate);
		COMPARE_WORD(psSrcA->bAbsolute, psSrcB->bAbsolute);
		COMPARE_WORD(psSrcA->uComponent, psSrcB->uComponent);
	}
	return 0;
}

/*
 * Type 43: fused float operations.
 */

void InitFopInst(ZOR_STATE *psState, INST *psInst)
{
	FOP_PARAMS *psFOP = InitRecord<FOP_PARAMS>(psState, psInst);
	// Each ALU source starts as an unmodified F32 value read from component 0. The format is
	// written explicitly and does not rely on F32 being the zero value.
	for (ZEL_UINT32 uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
		psFOP->asSrc[uSrc].eFormat = FLOAT_FMT_F32;
		ClearSourceModifier(&psFOP->asSrc[uSrc].sMod);
		psFOP->asSrc[uSrc].uComponent = 0;
	}
	// Every destination starts with all bytes live, so nothing is treated as dead before some code
	// has narrowed the mask.
	for (ZEL_UINT32 uDest = 0; uDest < FOP_DEST_COUNT; uDest++) {
		psFOP->auLiveBytesInDest[uDest] = ALL_BYTES_LIVE;
	}
}

// Every field the encoder reads; the live-byte masks take no part.
ZEL_INT32 CompareFopInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const FOP_PARAMS *psA = Rec<FOP_PARAMS>(psInst1);
	const FOP_PARAMS *psB = Rec<FOP_PARAMS>(psInst2);
	COMPARE_WORD(psA->bSaturate, psB->bSaturate);
	COMPARE_WORD(psA->eDestFormat, psB->eDestFormat);
	COMPARE_WORD(psA->uDestComponent, psB->uDestComponent);
	COMPARE_WORD(psA->uSecondDestSrc, psB->uSecondDestSrc);
	// Runs over all ALU sources and not just the operands present, unlike CompareModifierRecords,
	// so settings left in an unused slot count as a difference.
	for (ZEL_UINT32 uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
		COMPARE_WORD(psA->asSrc[uSrc].eFormat, psB->asSrc[uSrc].eFormat);
		COMPARE_PART(CompareSrcMod(&psA->asSrc[uSrc].sMod, &psB->asSrc[uSrc].sMod));
		COMPARE_WORD(psA->asSrc[uSrc].uComponent, psB->asSrc[uSrc].uComponent);
	}
	COMPARE_WORD(psA->eOp, psB->eOp);
	COMPARE_WORD(psA->eTestOp0, psB->eTestOp0);
	COMPARE_WORD(psA->eTestOp1, psB->eTestOp1);
	// Two operations that differ only in their live-byte masks are equal here, yet CopyWholeRecord
	// does copy the masks. Code that replaces one of them by the other has to combine the masks
	// itself.
	return CompareUInt32(psA->eMovc, psB->eMovc);
}

/*
 * Type 44: pixel blends.
 */

void InitPSBBlendInst(ZOR_STATE *psState, INST *psInst)
{
	// All words are 0, word 15 included, so the sources of a new blend count as not initialised.
	InitRecord<PSBBLEND_PARAMS>(psState, psInst);
}

// Word 15 only marks the sources as initialised.
const ZEL_UINT32 g_auPSBBlendCompareOrder[] = {0, 1, 4, 5, 8, 9, 6, 7, 10, 11, 2, 3, 12, 13, 14};

ZEL_INT32 ComparePSBBlendInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const PSBBLEND_PARAMS *psA = Rec<PSBBLEND_PARAMS>(psInst1);
	const PSBBLEND_PARAMS *psB = Rec<PSBBLEND_PARAMS>(psInst2);
	// The table names each of the words 0 to 14 once, so its order affects only sorting: if words
	// 2 and 4 both differ, word 4 decides because it stands earlier. A word missing from the table
	// would be ignored.
	for (ZEL_UINT32 uWord : g_auPSBBlendCompareOrder) {
		COMPARE_WORD(psA->auWords[uWord], psB->auWords[uWord]);
	}
	return 0;
}

/*
 * Type 46: branches.
 */

void InitBranchInst(ZOR_STATE *psState, INST *psInst)
{
	BRANCH_PARAMS *psBranch = InitRecord<BRANCH_PARAMS>(psState, psInst);
	// A branch can be neither compared nor copied through the table, so code that duplicates a
	// branch has to make a new one, starting from these defaults, and fill it in.
	psBranch->eBCC = BRANCH_DEFAULT_BCC;
	psBranch->uWord1 = ZOR_UNDEF;
}

/*
 * Type 47: grouped bitwise instructions.
 */

void InitGroupBitwiseInst(ZOR_STATE *psState, INST *psInst)
{
	GROUPBITWISE_PARAMS *psParams = InitRecord<GROUPBITWISE_PARAMS>(psState, psInst);
	// ZOR_UNDEF marks a stage input that has not been chosen, and the ECOUNT values do the same
	// for the operations of the two stages. A stage that stays unused keeps these markers.
	psParams->sMSK_MLB_A.uSrc = ZOR_UNDEF;
	psParams->sMSK_MLB_A.uByteSelect = ZOR_UNDEF;
	psParams->sMSK_MLB_B.uSrc = ZOR_UNDEF;
	psParams->sMSK_MLB_B.uByteSelect = ZOR_UNDEF;
	psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
	psParams->sSH_C.uSrc = ZOR_UNDEF;
	psParams->sSH_C.uByteSelect = ZOR_UNDEF;
	psParams->sSH_E.uSrc = ZOR_UNDEF;
	psParams->sSH_E.bHigh = ZOR_UNDEF;
	psParams->eSH_OP = ISA_BIT_SH_OP_ECOUNT;
	psParams->uLUT_F = ZOR_UNDEF;
	psParams->uAuxWord = 0;
	psParams->uLUT = 0;
	psParams->uAuxStageSel = 2;
	psParams->eAuxStageOp = 4;
	psParams->eFinalShift = 8;
	// Both flags start at 2, which is neither true nor false. Until they are set, a plain test for
	// nonzero would take them as true.
	psParams->bTestEnable = 2;
	psParams->bTestNotEqual = 2;
	psParams->ePredCombine = 0;
}

// The truth-table input flags follow from the rest and take no part.
ZEL_INT32 CompareGroupBitwiseInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const GROUPBITWISE_PARAMS *psA = Rec<GROUPBITWISE_PARAMS>(psInst1);
	const GROUPBITWISE_PARAMS *psB = Rec<GROUPBITWISE_PARAMS>(psInst2);
	// Stages that neither instruction uses hold the same initial markers on both sides and so
	// compare as equal. Resetting an unused stage to 0 instead of its marker would make like
	// instructions differ.
	COMPARE_WORD(psA->sMSK_MLB_A.uSrc, psB->sMSK_MLB_A.uSrc);
	COMPARE_WORD(psA->sMSK_MLB_A.uByteSelect, psB->sMSK_MLB_A.uByteSelect);
	COMPARE_WORD(psA->sMSK_MLB_B.uSrc, psB->sMSK_MLB_B.uSrc);
	COMPARE_WORD(psA->sMSK_MLB_B.uByteSelect, psB->sMSK_MLB_B.uByteSelect);
	COMPARE_WORD(psA->eMSK_MLB_OP, psB->eMSK_MLB_OP);
	COMPARE_WORD(psA->sSH_C.uSrc, psB->sSH_C.uSrc);
	COMPARE_WORD(psA->sSH_C.uByteSelect, psB->sSH_C.uByteSelect);
	COMPARE_WORD(psA->sSH_E.uSrc, psB->sSH_E.uSrc);
	COMPARE_WORD(psA->sSH_E.bHigh, psB->sSH_E.bHigh);
	COMPARE_WORD(psA->eSH_OP, psB->eSH_OP);
	COMPARE_WORD(psA->uLUT_F, psB->uLUT_F);
	COMPARE_WORD(psA->uAuxWord, psB->uAuxWord);
	COMPARE_WORD(psA->uLUT, psB->uLUT);
	COMPARE_WORD(psA->uAuxStageSel, psB->uAuxStageSel);
	COMPARE_WORD(psA->eAuxStageOp, psB->eAuxStageOp);
	COMPARE_WORD(psA->eFinalShift, psB->eFinalShift);
	COMPARE_WORD(psA->bTestEnable, psB->bTestEnable);
	COMPARE_WORD(psA->bTestNotEqual, psB->bTestNotEqual);
	return CompareUInt32(psA->ePredCombine, psB->ePredCombine);
}

/*
 * Types 48 and 49.
 */

void InitPredCombineInst(ZOR_STATE *psState, INST *psInst)
{
	// Three cleared words are the whole initial state; none of them has a marker for a value that
	// is not set.
	InitRecord<PREDCOMBINE_PARAMS>(psState, psInst);
}

ZEL_INT32 ComparePredCombineInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const PREDCOMBINE_PARAMS *psA = Rec<PREDCOMBINE_PARAMS>(psInst1);
	const PREDCOMBINE_PARAMS *psB = Rec<PREDCOMBINE_PARAMS>(psInst2);
	// The words are compared as plain numbers in record order, so the result gives a stable sort
	// order but says nothing about which instruction comes first in the program.
	COMPARE_WORD(psA->uWord0, psB->uWord0);
	COMPARE_WORD(psA->uWord1, psB->uWord1);
	return CompareUInt32(psA->uWord2, psB->uWord2);
}

void InitCtrlMarkInst(ZOR_STATE *psState, INST *psInst)
{
	// Both words start at 0, so two marks that nobody has filled in compare as equal.
	InitRecord<CTRLMARK_PARAMS>(psState, psInst);
}

ZEL_INT32 CompareCtrlMarkInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const CTRLMARK_PARAMS *psA = Rec<CTRLMARK_PARAMS>(psInst1);
	const CTRLMARK_PARAMS *psB = Rec<CTRLMARK_PARAMS>(psInst2);
	// The second word matters only between marks that share the first, which keeps marks with the
	// same first word together when sorted.
	COMPARE_WORD(psA->uWord0, psB->uWord0);
	return CompareUInt32(psA->uWord1, psB->uWord1);
}

/*
 * Types 50, 51 and 52.
 */

void InitDot8Inst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->u.psDot8 == NULL);
	// The table compares this record with CompareOneWordRecord, whose size check stops the build
	// if a second field is added without a comparison of its own.
	InitRecord<DOT8_PARAMS>(psState, psInst)->uWord0 = 0;
}

void InitMovInst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->u.psMov == NULL);
	// The mask travels with a copy but is never compared: the table entry for moves uses
	// CompareAlwaysEqual. Equal moves may therefore need different bytes.
	InitRecord<MOV_PARAMS>(psState, psInst)->uLiveBytesInDest = ALL_BYTES_LIVE;
}

void InitDotIntrinInst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->u.psDot_Intrin == NULL);
	// A count that was never set stays different from a count of 0.
	InitRecord<DOT_INTRIN_PARAMS>(psState, psInst)->uCount = ZOR_UNDEF;
}

ZEL_INT32 CompareDotIntrinInst(ZOR_STATE *, const INST *psInst1, const INST *psInst2)
{
	const DOT_INTRIN_PARAMS *psA = Rec<DOT_INTRIN_PARAMS>(psInst1);
	const DOT_INTRIN_PARAMS *psB = Rec<DOT_INTRIN_PARAMS>(psInst2);
	COMPARE_WORD(psA->uCount, psB->uCount);
	// The count decides first, then the buffers, then cache level and scope. Cache mode and
	// persistence take no part.
	COMPARE_PART(CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps));
	COMPARE_WORD(psA->sCacheDetails.eLevel, psB->sCacheDetails.eLevel);
	return CompareUInt32(psA->sCacheDetails.eScope, psB->sCacheDetails.eScope);
}

#undef COMPARE_WORD
#undef COMPARE_PART

} // namespace

// Serves callers that accept loads or stores of different length as alike. The first dword, the
// policy pointer and the debug data are not compared either, so a result of 0 does not promise
// that two records are identical.
ZEL_INT32 CompareLdStParamsNoBurst(const INST *psInst1, const INST *psInst2)
{
	const LDST_PARAMS *psA = Rec<LDST_PARAMS>(psInst1);
	const LDST_PARAMS *psB = Rec<LDST_PARAMS>(psInst2);
	// Each step runs only while the earlier ones were equal, so the first difference decides, just
	// as with the macros that end above.
	ZEL_INT32 iCompare = CompareUInt32(psA->uWord6, psB->uWord6);
	if (iCompare == 0) {
		iCompare = CompareUInt32(psA->uWord7, psB->uWord7);
	}
	if (iCompare == 0) {
		iCompare = CompareUInt32(psA->uWord8, psB->uWord8);
	}
	if (iCompare == 0) {
		iCompare = CompareMemDeps(&psA->sMemDeps, &psB->sMemDeps);
	}
	if (iCompare == 0) {
		iCompare = CompareCacheDetails(&psA->sCacheDetails, &psB->sCacheDetails);
	}
	return iCompare;
}

// Orders by instruction id and not by address, so the order of a block's PHIs does not change with
// the memory layout. InsertPhiListEntry depends on it.
ZEL_INT32 ComparePhiListEntries(const ZOR_LIST_ENTRY *psEntryA, const ZOR_LIST_ENTRY *psEntryB)
{
	return CompareUInt32(PhiListEntryInst(psEntryA)->uGlobalId, PhiListEntryInst(psEntryB)->uGlobalId);
}

void InsertPhiListEntry(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry)
{
	// PHIs are mostly made and placed in ascending order, so the search
	// starts at the tail and usually stops there.
	ZOR_LIST_ENTRY *psAfter = psList->psTail;
	// Stops at the first entry that is not larger, so an entry with an equal id goes behind the
	// one already there. With 3, 7 and 9 in the list, 8 passes 9 and stops at 7.
	while (psAfter != nullptr && ComparePhiListEntries(psEntry, psAfter) < 0) {
		psAfter = psAfter->psPrev;
	}
	psEntry->psPrev = psAfter;
	// Without a predecessor the entry goes in front of the old head. In an empty list that head is
	// null, and the entry becomes both tail and head below.
	psEntry->psNext = psAfter != nullptr ? psAfter->psNext : psList->psHead;
	if (psEntry->psNext != nullptr) {
		psEntry->psNext->psPrev = psEntry;
	} else {
		psList->psTail = psEntry;
	}
	if (psAfter != nullptr) {
		psAfter->psNext = psEntry;
	} else {
		psList->psHead = psEntry;
	}
}

// For records without owned memory or links to other instructions. Clear and copy use the same T,
// but the init function is passed in and has to allocate that type too.
#define INST_TYPE_PLAIN(T, pfInit, pfCompare) {pfInit, ClearPlainRecord<T>, pfCompare, CopyWholeRecord<T>}
// The initial word is a template argument, so no init function has to be written for each type;
// packs of a count start at 1 this way.
#define INST_TYPE_ONE_WORD(T, uInitial) \
	{InitOneWordRecord<T, uInitial>, ClearPlainRecord<T>, CompareOneWordRecord<T>, CopyWholeRecord<T>}
// T needs a member called sMemDeps. A record that owns anything besides that list, as a load or
// store does, must bring its own clear and copy functions.
#define INST_TYPE_MEMDEPS(T, pfInit, pfCompare) \
	{pfInit, ClearMemDepsRecord<T>, pfCompare, CopyMemDepsRecord<T>}

// The position is the type number, so the entries must keep the order of the enumeration; the
// names in front are only comments. A new type needs its entry at the right place, since a missing
// one shifts all those behind it and leaves null functions at the end. The four slots are init,
// clear, compare and copy, and those of one entry must agree on the record type.
const INST_TYPE_DESC g_asInstType[ZOR_INST_TYPE_COUNT] = {
	/* ZOR_INST_TYPE_NONE */ {NoInit, NoClear, CompareAlwaysEqual, NoCopy},
	/* ZOR_INST_TYPE_FLOAT */ INST_TYPE_PLAIN(MODIFIER_PARAMS, InitModifierInst, CompareFloatInst),
	/* ZOR_INST_TYPE_INT8ALU */ INST_TYPE_PLAIN(MODIFIER_PARAMS, InitModifierInst, CompareInt816Inst),
	/* ZOR_INST_TYPE_INT16ALU */ INST_TYPE_PLAIN(MODIFIER_PARAMS, InitModifierInst, CompareInt816Inst),
	/* ZOR_INST_TYPE_INT32MOD */ INST_TYPE_PLAIN(MODIFIER_PARAMS, InitModifierInst, CompareFloatInst),
	/* ZOR_INST_TYPE_SMP */ INST_TYPE_MEMDEPS(SMP_PARAMS, InitSmpInst, CompareSmpInst),
	/* ZOR_INST_TYPE_LDST */ {InitLdStInst, ClearLdStInst, CompareLdStInst, CopyLdStInst},
	/* ZOR_INST_TYPE_LOADCONST */ INST_TYPE_PLAIN(LOADCONST_PARAMS, InitLoadConstInst, CompareLoadConstInst),
	/* ZOR_INST_TYPE_CALL */ {InitCallInst, ClearCallInst, CompareCallInst, CopyCallInst},
	/* ZOR_INST_TYPE_EMIT */ INST_TYPE_PLAIN(EMIT_PARAMS, InitEmitInst, CompareEmitInst),
	/* ZOR_INST_TYPE_EMITSTREAM */ INST_TYPE_ONE_WORD(EMITSTREAM_PARAMS, 0U),
	/* ZOR_INST_TYPE_UNPCK */ INST_TYPE_PLAIN(UNPCK_PARAMS, InitUnpckInst, CompareUnpckInst),
	/* ZOR_INST_TYPE_MOVHW */ INST_TYPE_MEMDEPS(MOVHW_PARAMS, InitMovHwInst, CompareMovHwInst),
	/* ZOR_INST_TYPE_PCKMASK */ INST_TYPE_PLAIN(PCKMASK_PARAMS, InitPckMaskInst, ComparePckMaskInst),
	/* ZOR_INST_TYPE_PCKTO */ INST_TYPE_PLAIN(PCKTO_PARAMS, InitPckToInst, ComparePckToInst),
	/* ZOR_INST_TYPE_PACKCOUNT */ INST_TYPE_ONE_WORD(PACKCOUNT_PARAMS, 1U),
	/* ZOR_INST_TYPE_LDSTARR */ INST_TYPE_PLAIN(LDSTARR_PARAMS, InitLdStArrInst, CompareLdStArrInst),
	/* ZOR_INST_TYPE_MUTEX */ INST_TYPE_ONE_WORD(MUTEX_PARAMS, 0U),
	/* ZOR_INST_TYPE_PHI */ {InitPhiInst, ClearPhiInst, CompareAlwaysEqual, NoCopy},
	/* ZOR_INST_TYPE_MOVP */ INST_TYPE_ONE_WORD(MOVP_PARAMS, 0U),
	/* ZOR_INST_TYPE_ELEMMOV */ INST_TYPE_PLAIN(ELEMMOV_PARAMS, InitElemMovInst, CompareElemMovInst),
	/* ZOR_INST_TYPE_ITERATION */ INST_TYPE_PLAIN(ITERATION_PARAMS, InitIterationInst, CompareIterationInst),
	/* ZOR_INST_TYPE_INTCOMPARE */
	{InitIntCompareInst, ClearPlainRecord<INT_COMPARE_PARAMS>, CompareOneWordRecord<INT_COMPARE_PARAMS>,
	 CopyWholeRecord<INT_COMPARE_PARAMS>},
	/* ZOR_INST_TYPE_FLTCOMPARE */ INST_TYPE_PLAIN(FLT_COMPARE_PARAMS, InitFltCompareInst, CompareFltCompareInst),
	/* ZOR_INST_TYPE_CNDSWITCH */ {InitCndSwitchInst, ClearCndSwitchInst, CompareAlwaysEqual, CopyCndSwitchInst},
	/* ZOR_INST_TYPE_ISPFEEDBACK */ INST_TYPE_PLAIN(ISPFEEDBACK_PARAMS, InitISPFeedbackInst, CompareISPFeedbackInst),
	/* ZOR_INST_TYPE_PHAS */ {InitPhasInst, ClearPhasInst, AbortCompare, AbortCopy},
	/* ZOR_INST_TYPE_ISPMISC */
	{InitISPMiscInst, ClearMemDepsRecord<ISPMISC_PARAMS>, CompareISPMiscInst, AbortCopy},
	/* ZOR_INST_TYPE_IDF */ {InitIdfInst, ClearMemDepsRecord<IDF_PARAMS>, CompareIdfInst, CopyIdfInst},
	/* ZOR_INST_TYPE_MEMATOMIC */
	{InitMemAtomicInst, ClearMemDepsRecord<MEMATOMIC_PARAMS>, CompareMemAtomicInst, CopyMemAtomicInst},
	/* ZOR_INST_TYPE_EPJUMP */
	{InitOneWordRecord<EPJUMP_PARAMS, 0U>, ClearPlainRecord<EPJUMP_PARAMS>, AbortCompare,
	 CopyWholeRecord<EPJUMP_PARAMS>},
	/* ZOR_INST_TYPE_MARK */ INST_TYPE_ONE_WORD(MARK_PARAMS, 0U),
	/* ZOR_INST_TYPE_SHADERGROUP */ INST_TYPE_ONE_WORD(SHADERGROUP_PARAMS, SHADERGROUP_DEFAULT_OP),
	/* ZOR_INST_TYPE_SINCOS */ INST_TYPE_PLAIN(SINCOS_PARAMS, InitSinCosInst, CompareSinCosInst),
	/* ZOR_INST_TYPE_CND */ INST_TYPE_PLAIN(CND_PARAMS, InitCndInst, CompareCndInst),
	/* ZOR_INST_TYPE_IDXRW */ INST_TYPE_MEMDEPS(IDXRW_PARAMS, InitIdxRWInst, CompareIdxRWInst),
	/* ZOR_INST_TYPE_LOCALMEM */ INST_TYPE_MEMDEPS(LOCALMEM_PARAMS, InitLocalMemInst, CompareLocalMemInst),
	/* ZOR_INST_TYPE_LMATOM */ INST_TYPE_MEMDEPS(LMATOM_PARAMS, InitLMAtomInst, CompareLMAtomInst),
	/* ZOR_INST_TYPE_LOADPHASOFFSET */
	{InitLoadPhasOffsetInst, ClearLoadPhasOffsetInst, CompareLoadPhasOffsetInst, AbortCopy},
	/* ZOR_INST_TYPE_GROUP14 */ INST_TYPE_PLAIN(GROUP14_PARAMS, InitGroup14Inst, CompareGroup14Inst),
	/* ZOR_INST_TYPE_MEMBARRIER */
	{InitMemBarrierInst, ClearMemDepsRecord<MEMBARRIER_PARAMS>, CompareMemBarrierInst, CopyMemBarrierInst},
	/* ZOR_INST_TYPE_AF32 */ INST_TYPE_PLAIN(AF32_PARAMS, InitAF32Inst, CompareAF32Inst),
	/* ZOR_INST_TYPE_INTHW */ INST_TYPE_PLAIN(INTHW_PARAMS, InitIntHwInst, CompareIntHwInst),
	/* ZOR_INST_TYPE_FOP */ INST_TYPE_PLAIN(FOP_PARAMS, InitFopInst, CompareFopInst),
	/* ZOR_INST_TYPE_PSBBLEND */ INST_TYPE_PLAIN(PSBBLEND_PARAMS, InitPSBBlendInst, ComparePSBBlendInst),
	/* ZOR_INST_TYPE_POUTWRITE */ INST_TYPE_ONE_WORD(POUTWRITE_PARAMS, 0U),
	/* ZOR_INST_TYPE_BRANCH */ {InitBranchInst, ClearPlainRecord<BRANCH_PARAMS>, AbortCompare, AbortCopy},
	/* ZOR_INST_TYPE_GROUPBITWISE */
	INST_TYPE_PLAIN(GROUPBITWISE_PARAMS, InitGroupBitwiseInst, CompareGroupBitwiseInst),
	/* ZOR_INST_TYPE_PREDCOMBINE */ INST_TYPE_PLAIN(PREDCOMBINE_PARAMS, InitPredCombineInst, ComparePredCombineInst),
	/* ZOR_INST_TYPE_CTRLMARK */ INST_TYPE_PLAIN(CTRLMARK_PARAMS, InitCtrlMarkInst, CompareCtrlMarkInst),
	/* ZOR_INST_TYPE_DOT8 */
	{InitDot8Inst, ClearPlainRecord<DOT8_PARAMS>, CompareOneWordRecord<DOT8_PARAMS>, CopyWholeRecord<DOT8_PARAMS>},
	/* ZOR_INST_TYPE_MOV */
	{InitMovInst, ClearPlainRecord<MOV_PARAMS>, CompareAlwaysEqual, CopyWholeRecord<MOV_PARAMS>},
	/* ZOR_INST_TYPE_DOT_INTRIN */
	INST_TYPE_MEMDEPS(DOT_INTRIN_PARAMS, InitDotIntrinInst, CompareDotIntrinInst),
	/* ZOR_INST_TYPE_INVALID */ {AbortInit, AbortClear, AbortCompare, AbortCopy},
};
