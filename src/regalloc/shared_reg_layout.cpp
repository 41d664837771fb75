// The shared-register layout: numbers every result of the secondary program
// and every driver-loaded constant, packing constants that one instruction
// reads together into one aligned block of four and keeping chains
// consecutive, then copies operands whose numbers did not end up consecutive.
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/walk.h"
#include "data/bit_utils.h"
#include "data/sort.h"
#include "data/tree_map.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/hw_forms.h"
#include "ir/in_reg_const.h"
#include "ir/inst_reg_groups.h"
#include "ir/inst_types.h"
#include "ir/opcode.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/pending_passes.h"

// Priorities run from 0 to 3 and index the first dimension of asList. Value 0 has no name here and
// no register is given it, so the placement loop finds its lists empty.
#define SHAREDREG_PRIORITY_COUNT 4U
// Alignments are kept as log2 values 0, 1 and 2, meaning 1, 2 and 4 registers. SetupPriorities
// clamps larger requests to 2, since the value indexes the second dimension of asList.
#define SHAREDREG_ALIGNMENT_COUNT 3U
// Priorities: placed from the lowest; a register's priority only decreases.
#define SHAREDREG_PRIORITY_SCRATCH 1U
#define SHAREDREG_PRIORITY_CONST 2U
#define SHAREDREG_PRIORITY_ARRAY 3U

// What a buffer list holds, which orders the lists: scratch constants alone
// first, then plain constants, both kinds, arrays, then the driver's own
// values and the literals, and untouched lists last.
#define SA_BUFFER_STATE_SCRATCH 1U
#define SA_BUFFER_STATE_CONSTS 2U
#define SA_BUFFER_STATE_BOTH 3U
#define SA_BUFFER_STATE_ARRAYS 4U
#define SA_BUFFER_STATE_DRIVER 5U
#define SA_BUFFER_STATE_UNDEF 6U
#define SA_BUFFER_STATE_UNTOUCHED 7U

// Registers of one block of four that one instruction may read together.
#define SA_BLOCK_SIZE 4U

// The layout's view of one driver-loaded constant.
typedef struct SHARED_REG_TAG {
	// The register's own chain node, which need not be the head. Records of non-head members exist
	// so that their results can be found, but they are on no priority list.
	REGISTER_GROUP *psGroup;
	// Links a chain head into asList[ePriority][uAlignmentLog2] of its buffer. Removal finds the
	// list through those two fields, so they must change together with the list, as
	// ChangeSharedRegPriority does.
	ZOR_LIST_ENTRY sListEntry;
	ZEL_UINT32 uAlignmentLog2;
	// Length of the chain, set on heads; other members keep 0. A value of 1 marks a register that
	// may have affinities.
	ZEL_UINT32 uNumRegs;
	DRIVER_CONST *psConst;
	ZEL_UINT32 ePriority;
	// SA_AFFINITY nodes, by uCount descending, then the other's register ascending.
	ZOR_LIST sAffinityList;
	// Other's uOrder -> SA_AFFINITY while the affinities are counted.
	TREE_MAP *psAffinityMap;
	// Total of shared reads counted while walking the code, not the number of partners. It stays
	// as it was when affinity nodes are removed later, so list order and FewestAffinities rest on
	// fixed values.
	ZEL_UINT32 uNumAffinities;
	// Log2 alignment that would help instructions reading several members of this chain. A wish,
	// unlike the group's own uSHAlignLog2, which takes its place in SetupPriorities.
	ZEL_UINT32 uAlignmentWish;
	// Affinity nodes of other registers may still point at a placed register, so the partner
	// search has to test this before using one.
	ZEL_UINT32 bPlaced;
	// The constant list the register belongs to.
	ZEL_UINT32 uBufferList;
	// Position on the state's constant list at the start: the tie-break of list orders.
	ZEL_UINT32 uOrder;
} SHARED_REG;

#define SHARED_REG_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, SHARED_REG, sListEntry)

typedef struct SA_AFFINITY_TAG {
	ZOR_LIST_ENTRY sEntry;
	// Points into asSharedRegs, which is allocated once and not moved, so the pointer holds until
	// FreeSharedRegs.
	SHARED_REG *psOther;
	ZEL_UINT32 uCount;
} SA_AFFINITY;

#define SA_AFFINITY_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, SA_AFFINITY, sEntry)

typedef struct SA_BUFFER_LIST_TAG {
	ZOR_LIST asList[SHAREDREG_PRIORITY_COUNT][SHAREDREG_ALIGNMENT_COUNT];
	ZEL_UINT32 eState;
	// Largest alignment given to a chain of this buffer. It breaks ties between buffers of equal
	// state, the larger first.
	ZEL_UINT32 uMaxAlignmentLog2;
	// Chains put on the lists, counted once in SetupPriorities and not lowered by placement. Zero
	// lets the placement skip the buffer.
	ZEL_UINT32 uCount;
	// Whether a register of this list has been placed (padding then copies it).
	ZEL_UINT32 bPlacedAny;
} SA_BUFFER_LIST;

typedef struct UNIFORM_SA_STATE_TAG {
	SA_BUFFER_LIST asBuffer[ZOR_CONSTBUFFERID_COUNT];
	// TEMP number -> SHARED_REG.
	TREE_MAP *psSAResultMap;
	// Results not yet placed. The list is taken from the state at the start and each placement
	// moves its result back, so it has to be empty at the end.
	ZOR_LIST sOrigResultsList;
	// The registers placed so far in the current block of four.
	SHARED_REG *apsPending[SA_BLOCK_SIZE];
	SHARED_REG *asSharedRegs;
	// Count at the time the records were made. Padding adds constants to the state afterwards, so
	// the array is walked and freed by this number and not by the state's.
	ZEL_UINT32 uNumSharedRegs;
} UNIFORM_SA_STATE;

// A result has an input fixed register, an output one or both. At least one must exist, as the
// output one is read without a test when the input one is null.
static ZEL_UINT32 GetResultTemp(const SAPROG_RESULT *psResult)
{
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	return psFixedReg->auVRegNum[0];
}

// Gives the result's fixed registers the shared register uHwNum.
static void SetResultSharedReg(ZOR_STATE *psState, SAPROG_RESULT *psResult, ZEL_UINT32 uHwNum)
{
	// Both sides are given the same number when both exist: the value written as a result and the
	// value read as an input must meet in one register.
	if (psResult->psInFixedReg != nullptr) {
		ModifyFixedRegPhysicalReg(psState, psResult->psInFixedReg, ZOR_REGTYPE_SHARED, uHwNum);
	}
	if (psResult->psOutFixedReg != nullptr) {
		ModifyFixedRegPhysicalReg(psState, psResult->psOutFixedReg, ZOR_REGTYPE_SHARED, uHwNum);
	}
}

// Takes uCount consecutive shared registers. Constants made without asking
// the budget (texture-state and scratch bases) can exceed a small caller
// limit: that is the caller's parameter, not a broken assumption.
static ZEL_UINT32 TakeSharedRegs(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uFirstFree;
	// This first call decides between the user error and going on; the number handed to the caller
	// comes from the second call, which is asserted to succeed. Both calls must ask for the same
	// count.
	if (!AllocConstSharedRegs(psState, uCount, nullptr, &uFirstFree)) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "The program needs more in-register constants than uInRegisterConstantLimit allows.");
	}
	ZEL_UINT32 uFirst;
	const ZEL_BOOL bRet = AllocConstSharedRegs(psState, uCount, &uFirst, nullptr);
	ZOR_ASSERT(bRet);
	return uFirst;
}

static void MoveResultToStateList(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, SAPROG_RESULT *psResult)
{
	// Relinks the entry, so a loop over sOrigResultsList must not follow psNext of a result after
	// moving it. Appending in placement order leaves the state's list with the computed results
	// first and the driver's constants after them.
	RemoveFromListFixItrs(&psSA->sOrigResultsList, &psResult->sListEntry);
	AppendToListFixItrs(&psState->sConstCalcProg.sResultList, &psResult->sListEntry);
}

/*
 * Results the secondary program computes.
 */

static ZEL_UINT32 HeadPadding(ZEL_UINT32 uNext, ZEL_UINT32 uAlignLog2)
{
	const ZEL_UINT32 uAlign = 1U << uAlignLog2;
	// The outer remainder turns a full step into none. With an alignment of 4, uNext 6 gives 4 - 2
	// = 2, while uNext 8 gives 4 - 0 = 4 and then 0.
	return (uAlign - (uNext % uAlign)) % uAlign;
}

// Works in two steps: first every computed result is entered in a map by its temporary and the
// chain heads are gathered, then the heads are taken one by one, choosing again each time because
// every placement changes the next free number. Nothing is moved between lists during the first
// step, so its walk stays valid.
static void PlaceCalcResults(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA)
{
	TREE_MAP *psResultMap = TreeMapCreateUInt(psState);
	ZEL_UINT32 uNumHeads = 0;
	ZEL_UINT32 uAllocated = 0;
	REGISTER_GROUP **apsHeads = nullptr;
	for (ZOR_LIST_ENTRY *psEntry = psSA->sOrigResultsList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		// Results of other types stay on sOrigResultsList until PlaceSharedReg numbers them with
		// their constants.
		if (psResult->eType != SAPROG_RESULT_TYPE_CALC) {
			continue;
		}
		const ZEL_UINT32 uTempRegNum = GetResultTemp(psResult);
		ZOR_ASSERT(TreeMapGetUInt(psResultMap, uTempRegNum) == NULL);
		TreeMapSetUInt(psState, psResultMap, uTempRegNum, psResult);
		REGISTER_GROUP *psResultGroup = FindRegisterGroup(psState, uTempRegNum);
		ZOR_ASSERT(psResultGroup != NULL);
		// The rest of a chain is numbered with its head. A chain holding a computed result must
		// therefore begin with one, or its results would not be reached here.
		if (psResultGroup->psPrev == nullptr) {
			ZorReserveArray(psState, &apsHeads, &uAllocated, uNumHeads + 1U, 0);
			apsHeads[uNumHeads++] = psResultGroup;
		}
	}

	// Results are bounded by the shared registers, so the choice of the next
	// head may look at every head.
	for (ZEL_UINT32 uLeft = uNumHeads; uLeft > 0; uLeft--) {
		const ZEL_UINT32 uNext = psState->sConstCalcProg.uNextSharedRegisterHardwareNum;
		ZEL_UINT32 uBest = ZOR_UNDEF;
		ZEL_UINT32 uBestPadding = 0;
		for (ZEL_UINT32 i = 0; i < uNumHeads; i++) {
			const REGISTER_GROUP *psHead = apsHeads[i];
			if (psHead == nullptr) {
				continue;
			}
			// The clamp keeps the shift in HeadPadding below the width of a 32-bit value.
			const ZEL_UINT32 uAlignLog2 = psHead->uSHAlignLog2 < 31U ? psHead->uSHAlignLog2 : 31U;
			const ZEL_UINT32 uPadding = HeadPadding(uNext, uAlignLog2);
			// Least padding wins, and on a tie the larger alignment. With the next number at 2 and
			// heads of log2 alignment 0, 1 and 2, the paddings are 0, 0 and 2, so the head with
			// log2 1 is taken. A full tie keeps the head found first.
			if (uBest == ZOR_UNDEF || uPadding < uBestPadding ||
			    (uPadding == uBestPadding && psHead->uSHAlignLog2 > apsHeads[uBest]->uSHAlignLog2)) {
				uBest = i;
				uBestPadding = uPadding;
			}
		}
		REGISTER_GROUP *psHead = apsHeads[uBest];
		// An emptied slot marks the head as used. The outer loop runs once per head, so at least
		// one slot is still filled in each round and uBest is set.
		apsHeads[uBest] = nullptr;
		ZEL_UINT32 uChainResults = 0;
		for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
			// Members without a computed result take no register, and those after them close up: a
			// chain of three whose middle member is no result gets two numbers.
			if (TreeMapGetUInt(psResultMap, psNode->uRegister) != nullptr) {
				uChainResults++;
			}
		}
		ZEL_UINT32 uHwNum = TakeSharedRegs(psState, uChainResults);
		for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
			SAPROG_RESULT *psResult = static_cast<SAPROG_RESULT *>(TreeMapGetUInt(psResultMap, psNode->uRegister));
			if (psResult == nullptr) {
				continue;
			}
			SetResultSharedReg(psState, psResult, uHwNum++);
			MoveResultToStateList(psState, psSA, psResult);
		}
	}
	// The size passed is the reserved capacity, not the number of heads in use.
	ZorFreeArray(psState, &apsHeads, uAllocated);
	TreeMapDestroy(psState, psResultMap);
}

/*
 * Driver-loaded constants: set-up, affinities and priorities.
 */

static SHARED_REG *GetSharedRegForTemp(const UNIFORM_SA_STATE *psSA, ZEL_UINT32 uTemp)
{
	// Null for a temporary that holds no driver-loaded constant; callers use this as their test.
	return static_cast<SHARED_REG *>(TreeMapGetUInt(psSA->psSAResultMap, uTemp));
}

// Longer chains come first, then registers with more shared reads: a chain of four goes ahead of a
// single register with nine reads. Both values must be final before the first insertion, because a
// list is not sorted again afterwards.
static ZEL_INT32 CompareListPosition(const SHARED_REG *psA, const SHARED_REG *psB)
{
	if (psA->uNumRegs != psB->uNumRegs) {
		return psA->uNumRegs > psB->uNumRegs ? -1 : 1;
	}
	if (psA->uNumAffinities != psB->uNumAffinities) {
		return psA->uNumAffinities > psB->uNumAffinities ? -1 : 1;
	}
	return 0;
}

static ZEL_INT32 CompareListEntries(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB)
{
	return CompareListPosition(SHARED_REG_FROM_ENTRY(psA), SHARED_REG_FROM_ENTRY(psB));
}

// After every register that orders before or with it: stable.
static void InsertInPriorityList(ZOR_LIST *psList, SHARED_REG *psSharedReg)
{
	SortedListInsert(psList, CompareListEntries, &psSharedReg->sListEntry);
}

// Moves a chain head to another list of its buffer and updates the buffer's state. A priority may
// stay or fall and an alignment may stay or rise; the assertions stop any other change. The old
// list is found through the fields as they are, so the removal has to come before they are
// overwritten.
static void ChangeSharedRegPriority(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, const SAPROG_RESULT *psResult,
                                    ZEL_UINT32 ePriority, ZEL_UINT32 uAlignmentLog2)
{
	SHARED_REG *psSharedReg = GetSharedRegForTemp(psSA, GetResultTemp(psResult));
	ZOR_ASSERT(psSharedReg != NULL);
	// Only the head of a chain is on a list; the rest follow it.
	ZOR_ASSERT(psSharedReg->psGroup->psPrev == NULL);
	ZOR_ASSERT(psSharedReg->ePriority >= ePriority);
	ZOR_ASSERT(psSharedReg->uAlignmentLog2 <= uAlignmentLog2);
	ZOR_ASSERT(uAlignmentLog2 < SHAREDREG_ALIGNMENT_COUNT);
	SA_BUFFER_LIST *psBuffer = &psSA->asBuffer[psSharedReg->uBufferList];
	RemoveFromListFixItrs(&psBuffer->asList[psSharedReg->ePriority][psSharedReg->uAlignmentLog2],
	                      &psSharedReg->sListEntry);
	// Replaces whatever state the buffer had. SetupPriorities makes these calls last, so a buffer
	// with scratch constants gets this state even if it holds other constants too.
	if (ePriority == SHAREDREG_PRIORITY_SCRATCH) {
		psBuffer->eState = SA_BUFFER_STATE_SCRATCH;
	} else if (ePriority == SHAREDREG_PRIORITY_CONST) {
		// An untouched buffer becomes one of plain constants and one of arrays becomes mixed;
		// other states stay. An array followed by a plain constant thus goes from 7 to 4 to 3,
		// which sorts the buffer ahead of those with arrays alone.
		if (psBuffer->eState == SA_BUFFER_STATE_UNTOUCHED) {
			psBuffer->eState = SA_BUFFER_STATE_CONSTS;
		} else if (psBuffer->eState == SA_BUFFER_STATE_ARRAYS) {
			psBuffer->eState = SA_BUFFER_STATE_BOTH;
		}
	} else {
		if (psBuffer->eState == SA_BUFFER_STATE_UNTOUCHED) {
			psBuffer->eState = SA_BUFFER_STATE_ARRAYS;
		} else if (psBuffer->eState == SA_BUFFER_STATE_CONSTS) {
			psBuffer->eState = SA_BUFFER_STATE_BOTH;
		}
	}
	if (uAlignmentLog2 > psBuffer->uMaxAlignmentLog2) {
		psBuffer->uMaxAlignmentLog2 = uAlignmentLog2;
	}
	psSharedReg->ePriority = ePriority;
	psSharedReg->uAlignmentLog2 = uAlignmentLog2;
	// Inserted after the fields are set, so they name the list that holds the entry;
	// TakeAffinityPartner relies on this when it unlinks a register.
	InsertInPriorityList(&psBuffer->asList[ePriority][uAlignmentLog2], psSharedReg);
}

// Makes one record for each constant on the state's list and enters it in psSAResultMap by
// temporary. The state's count must equal the length of that list, which the assertions check
// during and after the walk.
static void SetupSharedRegs(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	psSA->uNumSharedRegs = psConstCalc->uInRegisterConstantCount;
	psSA->asSharedRegs = nullptr;
	if (psSA->uNumSharedRegs != 0) {
		psSA->asSharedRegs = ZorAllocArray<SHARED_REG>(psState, psSA->uNumSharedRegs);
		// Zeroed memory stands for empty lists, no affinity map, alignment 0 and not placed, so
		// the loop below sets just the other fields.
		std::memset(psSA->asSharedRegs, 0, sizeof(SHARED_REG) * psSA->uNumSharedRegs);
	}
	ZEL_UINT32 uIdx = 0;
	for (ZOR_LIST_ENTRY *psEntry = psConstCalc->sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext, uIdx++) {
		ZOR_ASSERT(uIdx < psSA->uNumSharedRegs);
		DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		SHARED_REG *psSharedReg = &psSA->asSharedRegs[uIdx];
		ZOR_ASSERT(psConst->psResult != NULL);
		const ZEL_UINT32 uTemp = GetResultTemp(psConst->psResult);
		psSharedReg->psGroup = FindRegisterGroup(psState, uTemp);
		ZOR_ASSERT(psSharedReg->psGroup != NULL);
		psSharedReg->psConst = psConst;
		// Starts at the highest value because later changes can lower a priority but not raise it.
		psSharedReg->ePriority = SHAREDREG_PRIORITY_ARRAY;
		psSharedReg->uBufferList = GetBufferListForSharedRegister(psState, psConst);
		psSharedReg->uOrder = uIdx;
		ZOR_ASSERT(TreeMapGetUInt(psSA->psSAResultMap, uTemp) == NULL);
		TreeMapSetUInt(psState, psSA->psSAResultMap, uTemp, psSharedReg);
	}
	ZOR_ASSERT(uIdx == psSA->uNumSharedRegs);
}

// One source read by an ALU or sample instruction: a group head and a
// position in its chain.
typedef struct SA_SOURCE_TAG {
	SHARED_REG *psHead;
	ZEL_UINT32 uPosition;
} SA_SOURCE;

// The constant register a source reads and its position in its chain, when it reads one.
static ZEL_BOOL GetSourceSharedReg(ZOR_STATE *psState, const UNIFORM_SA_STATE *psSA, const ARG *psArg,
                                   SA_SOURCE *psSource)
{
	ZEL_UINT32 uTemp;
	if (psArg->uType == ZOR_REGTYPE_TEMP) {
		// Both operand forms are brought to a temporary number. An element of a driver-constant
		// array is its base temporary plus the offset: base 40 and offset 3 give temporary 43.
		// Arrays of other kinds and offsets past the end count as no constant.
		uTemp = psArg->uNumber;
	} else if (psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber < psState->uNumVecArrayRegs) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
		if (psArray == nullptr || psArray->eArrayType != ARRAY_TYPE_DRIVER_CONSTS ||
		    psArg->uArrayOffset >= psArray->uRegs) {
			return ZEL_FALSE;
		}
		uTemp = psArray->uBaseReg + psArg->uArrayOffset;
	} else {
		return ZEL_FALSE;
	}
	const SHARED_REG *psSharedReg = GetSharedRegForTemp(psSA, uTemp);
	if (psSharedReg == nullptr) {
		return ZEL_FALSE;
	}
	// A node without a head pointer stands for its own chain.
	const REGISTER_GROUP *psHeadGroup = psSharedReg->psGroup->psHead != nullptr ? psSharedReg->psGroup->psHead
	                                                                             : psSharedReg->psGroup;
	SHARED_REG *psHead = GetSharedRegForTemp(psSA, psHeadGroup->uRegister);
	if (psHead == nullptr) {
		return ZEL_FALSE;
	}
	// The head and the position together identify the constant, which is how the caller recognises
	// a register read twice.
	psSource->psHead = psHead;
	psSource->uPosition = GetGroupNodePosition(psSharedReg->psGroup);
	return ZEL_TRUE;
}

// Counted per pair while the instructions are walked; the lists are ordered once at the end.
static void AddAffinity(ZOR_STATE *psState, SHARED_REG *psReg, SHARED_REG *psOther)
{
	// Raised on every call, while the map has one node per partner. A register read with one
	// partner in three instructions and with another in one ends with a total of 4 and nodes
	// counting 3 and 1. This records one direction; the caller adds the other, and RemoveAffinity
	// needs both.
	psReg->uNumAffinities++;
	if (psReg->psAffinityMap == nullptr) {
		psReg->psAffinityMap = TreeMapCreateUInt(psState);
	}
	// Keyed by uOrder, which differs for every record, so two partners cannot share a node.
	SA_AFFINITY *psNode = static_cast<SA_AFFINITY *>(TreeMapGetUInt(psReg->psAffinityMap, psOther->uOrder));
	if (psNode != nullptr) {
		psNode->uCount++;
		return;
	}
	psNode = ZorAllocType<SA_AFFINITY>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->psOther = psOther;
	psNode->uCount = 1;
	TreeMapSetUInt(psState, psReg->psAffinityMap, psOther->uOrder, psNode);
}

// By count descending, then the other's register ascending.
static int CompareAffinities(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	// The sorted array holds pointers, so each argument is the address of a pointer and needs one
	// more dereference.
	const SA_AFFINITY *psA = *static_cast<SA_AFFINITY *const *>(pvA);
	const SA_AFFINITY *psB = *static_cast<SA_AFFINITY *const *>(pvB);
	if (psA->uCount != psB->uCount) {
		return psA->uCount > psB->uCount ? -1 : 1;
	}
	return CompareUInt32(psA->psOther->psGroup->uRegister, psB->psOther->psGroup->uRegister);
}

// Turns the counting map into the ordered list that placement reads. The caller passes registers
// that have a map, and a map is created together with its first node, so there is at least one
// node to order.
static void OrderAffinityList(ZOR_STATE *psState, SHARED_REG *psSharedReg)
{
	TREE_ITERATOR sItr;
	ZEL_UINT32 uCount = 0;
	for (TreeMapFirst(psSharedReg->psAffinityMap, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		uCount++;
	}
	SA_AFFINITY **apsNodes = ZorAllocArray<SA_AFFINITY *>(psState, uCount);
	ZEL_UINT32 uIdx = 0;
	for (TreeMapFirst(psSharedReg->psAffinityMap, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		apsNodes[uIdx++] =
		    static_cast<SA_AFFINITY *>(static_cast<TREE_MAP_UINT_ELEMENT *>(TreeNodeElement(sItr.psCurrent))->pvValue);
	}
	if (uCount > 1U) {
		// The sort takes the address of the last element, not one past it.
		HeapSortWithContext(&apsNodes[0], &apsNodes[uCount - 1U], sizeof(apsNodes[0]), CompareAffinities, nullptr);
	}
	for (uIdx = 0; uIdx < uCount; uIdx++) {
		AppendToListFixItrs(&psSharedReg->sAffinityList, &apsNodes[uIdx]->sEntry);
	}
	ZorFreeArray(psState, &apsNodes, uCount);
	// The nodes themselves live on in the list; DropAffinities and RemoveAffinity free them.
	TreeMapDestroy(psState, psSharedReg->psAffinityMap);
	psSharedReg->psAffinityMap = nullptr;
}

// Gathers the different constants one instruction reads, then looks at every pair. Two members of
// one chain raise the alignment wish of their head; two single registers of one buffer become
// partners. Other pairs leave no trace.
static void RecordSharedRegAffinities(ZOR_STATE *psState, INST *psInst, void *pvSA)
{
	UNIFORM_SA_STATE *psSA = static_cast<UNIFORM_SA_STATE *>(pvSA);
	const INST_PIPE ePipe = g_psInstDesc[psInst->eOpcode].ePipe;
	if (ePipe != INST_PIPE_FALU && ePipe != INST_PIPE_SMP) {
		return;
	}
	SA_SOURCE asSources[PIP_ALU_SOURCE_COUNT];
	ZEL_UINT32 uSASrcCount = 0;
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		SA_SOURCE sSource;
		if (!GetSourceSharedReg(psState, psSA, &psInst->asArg[uArg], &sSource)) {
			continue;
		}
		// Repeats are dropped so that an instruction reading one constant twice and a second one
		// once adds one to their affinity, not two.
		ZEL_BOOL bSeen = ZEL_FALSE;
		for (ZEL_UINT32 i = 0; i < uSASrcCount; i++) {
			if (asSources[i].psHead == sSource.psHead && asSources[i].uPosition == sSource.uPosition) {
				bSeen = ZEL_TRUE;
			}
		}
		if (!bSeen) {
			ZOR_ASSERT(uSASrcCount < PIP_ALU_SOURCE_COUNT);
			asSources[uSASrcCount++] = sSource;
		}
	}
	for (ZEL_UINT32 i = 0; i < uSASrcCount; i++) {
		for (ZEL_UINT32 j = i + 1U; j < uSASrcCount; j++) {
			SA_SOURCE *psA = &asSources[i];
			SA_SOURCE *psB = &asSources[j];
			if (psA->psHead == psB->psHead) {
				// Positions are compared by their blocks of four counted from the head. Members 1
				// and 6 fall into blocks 0 and 1, so the pair asks nothing of the alignment.
				if (psA->uPosition / SA_BLOCK_SIZE != psB->uPosition / SA_BLOCK_SIZE) {
					continue;
				}
				const ZEL_UINT32 uPA = psA->uPosition % SA_BLOCK_SIZE;
				const ZEL_UINT32 uPB = psB->uPosition % SA_BLOCK_SIZE;
				const ZEL_UINT32 uDist = uPA > uPB ? uPA - uPB : uPB - uPA;
				ZEL_UINT32 uLog2 = 0;
				// Finds the smallest power of two above the distance. Positions 4 and 5 are 1
				// apart and wish for log2 1; positions 4 and 6 are 2 apart and wish for log2 2.
				// The distance is at most 3, so the wish does not exceed 2.
				while ((1U << uLog2) <= uDist) {
					uLog2++;
				}
				// The head keeps the largest wish of all instructions.
				if (uLog2 > psA->psHead->uAlignmentWish) {
					psA->psHead->uAlignmentWish = uLog2;
				}
			} else if (psA->psHead->uNumRegs == 1U && psB->psHead->uNumRegs == 1U &&
			           psA->psHead->uBufferList == psB->psHead->uBufferList) {
				// Recorded on both registers, as either may be placed first and then has to find
				// the other. The same-buffer condition above is what the assertion in
				// TakeAffinityPartner counts on.
				AddAffinity(psState, psA->psHead, psB->psHead);
				AddAffinity(psState, psB->psHead, psA->psHead);
			}
		}
	}
}

static ZEL_UINT32 ChainLength(const REGISTER_GROUP *psHead)
{
	return 1U + GetGroupNodeSuccessorCount(psHead);
}

// The steps depend on their order: chain lengths decide which registers can have affinities, the
// walk over the code then fixes the affinity totals and alignment wishes, and the lists are filled
// last because their order is computed from lengths and totals.
static void SetupPriorities(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA)
{
	// Chain lengths first: affinities are only between single registers.
	for (ZEL_UINT32 i = 0; i < psSA->uNumSharedRegs; i++) {
		SHARED_REG *psSharedReg = &psSA->asSharedRegs[i];
		if (psSharedReg->psGroup->psPrev == nullptr) {
			psSharedReg->uNumRegs = ChainLength(psSharedReg->psGroup);
		}
	}
	DoOnAllInsts(psState, RecordSharedRegAffinities, psSA);
	for (ZEL_UINT32 i = 0; i < psSA->uNumSharedRegs; i++) {
		if (psSA->asSharedRegs[i].psAffinityMap != nullptr) {
			OrderAffinityList(psState, &psSA->asSharedRegs[i]);
		}
	}

	for (ZEL_UINT32 i = 0; i < psSA->uNumSharedRegs; i++) {
		SHARED_REG *psSharedReg = &psSA->asSharedRegs[i];
		if (psSharedReg->psGroup->psPrev != nullptr) {
			continue;
		}
		SA_BUFFER_LIST *psBuffer = &psSA->asBuffer[psSharedReg->uBufferList];
		psBuffer->uCount++;
		// Every head first goes on the list its fresh record names, array priority and alignment
		// 0, because ChangeSharedRegPriority begins by unlinking it from there.
		InsertInPriorityList(&psBuffer->asList[SHAREDREG_PRIORITY_ARRAY][0], psSharedReg);
		const SAPROG_RESULT *psResult = psSharedReg->psConst->psResult;
		const ZEL_UINT32 uWish =
		    psSharedReg->uAlignmentWish < SHAREDREG_ALIGNMENT_COUNT ? psSharedReg->uAlignmentWish : SHAREDREG_ALIGNMENT_COUNT - 1U;
		// An alignment set on the group takes the place of the wish and gives the chain the
		// constant priority, even if it belongs to an array. A group log2 of 1 with a wish of 2
		// results in 1.
		if (psSharedReg->psGroup->uSHAlignLog2 != 0) {
			const ZEL_UINT32 uAlign = psSharedReg->psGroup->uSHAlignLog2;
			ChangeSharedRegPriority(psState, psSA, psResult, SHAREDREG_PRIORITY_CONST,
			                        uAlign < SHAREDREG_ALIGNMENT_COUNT ? uAlign : SHAREDREG_ALIGNMENT_COUNT - 1U);
		} else if (psSharedReg->psConst->psArray == nullptr) {
			ChangeSharedRegPriority(psState, psSA, psResult, SHAREDREG_PRIORITY_CONST, uWish);
		} else {
			const EXPLICIT_CONST_ARRAY *psArray = psSharedReg->psConst->psArray;
			ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
			// The chain head has to be the first constant of its array, so that the alignment
			// chosen for the head applies to the start of the array.
			const DRIVER_CONST *psFirst =
			    psArray->sConstList.psHead != nullptr
			        ? ZOR_CONTAINING_RECORD(psArray->sConstList.psHead, DRIVER_CONST, sArrayEntry)
			        : nullptr;
			ZOR_ASSERT(psFirst != NULL && psFirst->psResult == psResult);
			ChangeSharedRegPriority(psState, psSA, psResult, SHAREDREG_PRIORITY_ARRAY, uWish);
		}
	}

	if (psState->apsTempBaseConst[0] != nullptr) {
		// Done after the loop because the constant must already be on a list. It must be a chain
		// head that left the loop with a log2 alignment of at most 1, since an alignment may not
		// be lowered.
		ChangeSharedRegPriority(psState, psSA, psState->apsTempBaseConst[0]->psResult, SHAREDREG_PRIORITY_SCRATCH, 1);
	} else {
		ZEL_UINT32 uDword = 1;
		ZOR_ASSERT(psState->apsTempBaseConst[uDword] == NULL);
	}
	if (psState->psScratchSizeConst != nullptr) {
		ChangeSharedRegPriority(psState, psSA, psState->psScratchSizeConst->psResult, SHAREDREG_PRIORITY_SCRATCH, 0);
	}
}

/*
 * Placement.
 */

static void DropAffinities(ZOR_STATE *psState, SHARED_REG *psSharedReg)
{
	// Empty slots of the pending row are passed in as null.
	if (psSharedReg == nullptr) {
		return;
	}
	// Frees this register's side. Partners may keep nodes that point back here, which does no harm
	// because the record outlives them and bPlaced makes the search pass over it.
	while (psSharedReg->sAffinityList.psHead != nullptr) {
		SA_AFFINITY *psNode = SA_AFFINITY_FROM_ENTRY(psSharedReg->sAffinityList.psHead);
		RemoveFromListFixItrs(&psSharedReg->sAffinityList, &psNode->sEntry);
		ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(SA_AFFINITY)));
	}
}

// The node must exist: affinities are entered and removed in pairs, so a missing one means that
// the two lists no longer agree, and the assertion at the end fires.
static void RemoveAffinity(ZOR_STATE *psState, SHARED_REG *psFrom, const SHARED_REG *psOther)
{
	for (ZOR_LIST_ENTRY *psEntry = psFrom->sAffinityList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		SA_AFFINITY *psNode = SA_AFFINITY_FROM_ENTRY(psEntry);
		if (psNode->psOther == psOther) {
			RemoveFromListFixItrs(&psFrom->sAffinityList, &psNode->sEntry);
			ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(SA_AFFINITY)));
			return;
		}
	}
	ZEL_BOOL bOtherListEntryFound = ZEL_FALSE;
	ZOR_ASSERT_TEXT(bOtherListEntryFound, "psOtherListEntry != NULL");
}

// After a register takes the number uHwNum: the pending row of its block of four.
static void NotePlaced(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, SHARED_REG *psSharedReg, ZEL_UINT32 uHwNum)
{
	const ZEL_UINT32 uSlot = uHwNum % SA_BLOCK_SIZE;
	// The last number of a block closes it. No later register can join, so the affinities of its
	// members are of no more use. Number 6 goes into slot 2 and waits for partners, while number 7
	// clears the row.
	if (uSlot == SA_BLOCK_SIZE - 1U) {
		for (ZEL_UINT32 i = 0; i < SA_BLOCK_SIZE; i++) {
			DropAffinities(psState, psSA->apsPending[i]);
			psSA->apsPending[i] = nullptr;
		}
		// The closing register was not put in the row, so its affinities are dropped separately.
		DropAffinities(psState, psSharedReg);
	} else {
		psSA->apsPending[uSlot] = psSharedReg;
	}
}

static void AddPaddingConsts(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, const SHARED_REG *psSharedReg,
                             ZEL_UINT32 uPadding)
{
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// All of the padding or none is added. If the limit leaves no room for it, the chain goes at
	// the next number as it is, and RecheckSharedOperands later copies operands that do not fit
	// their slots. The sum is made in 64 bits so that it cannot wrap.
	if (uPadding == 0 ||
	    static_cast<ZEL_UINT64>(psConstCalc->uConstSharedRegCount) + uPadding > psConstCalc->uInRegisterConstantLimit) {
		return;
	}
	const SA_BUFFER_LIST *psBuffer = &psSA->asBuffer[psSharedReg->uBufferList];
	for (ZEL_UINT32 i = 0; i < uPadding; i++) {
		// Read again in each round and before the constant is added, as this is the number the
		// padding takes and NotePlaced needs it.
		const ZEL_UINT32 uHwNum = psConstCalc->uNextSharedRegisterHardwareNum;
		// Once the buffer has a placed register, padding repeats the constant that is about to be
		// placed. Before that, an unfilled entry of the driver's buffer is used, so the buffer's
		// own run does not begin with padding.
		if (psBuffer->bPlacedAny) {
			const DRIVER_CONST *psCopy = psSharedReg->psConst;
			AddInRegisterConstant(psState, psCopy->uNum, psCopy->eFormat, psCopy->uSrcBuffer, ZOR_UNDEF, ZOR_UNDEF,
			                      ZOR_UNDEF, nullptr, nullptr);
		} else {
			AddInRegisterConstant(psState, ZOR_UNDEF, INREGISTER_CONST_FORMAT_NOT_FILLED, ZOR_DRIVER_CONSTS_BUFFER,
			                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, nullptr, nullptr);
		}
		// Padding has no record: its slot in the pending row is emptied, or the block is closed if
		// it took the last number.
		NotePlaced(psState, psSA, nullptr, uHwNum);
	}
}

// Numbers a whole chain. Padding, if wanted, must be added before the registers are taken, as it
// moves the next free number. The caller must have unlinked the head from its priority list.
static void PlaceSharedReg(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, SHARED_REG *psSharedReg, ZEL_BOOL bPad)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	if (bPad) {
		AddPaddingConsts(psState, psSA, psSharedReg,
		                 HeadPadding(psConstCalc->uNextSharedRegisterHardwareNum, psSharedReg->uAlignmentLog2));
	}
	ZEL_UINT32 uHwNum = TakeSharedRegs(psState, psSharedReg->uNumRegs);
	// Starts at the head and gives rising numbers along the chain, so every member must be a
	// driver-loaded constant with a record. A chain of six starting at number 8 closes a block at
	// 11 and leaves its last two members in slots 0 and 1.
	for (const REGISTER_GROUP *psNode = psSharedReg->psGroup; psNode != nullptr; psNode = psNode->psNext) {
		SHARED_REG *psMember = GetSharedRegForTemp(psSA, psNode->uRegister);
		ZOR_ASSERT(psMember != NULL);
		SAPROG_RESULT *psResult = psMember->psConst->psResult;
		SetResultSharedReg(psState, psResult, uHwNum);
		// The constant list was emptied before placement began, so appending here puts it in the
		// order of placement.
		AppendToListFixItrs(&psConstCalc->sInRegisterConstList, &psMember->psConst->sListEntry);
		MoveResultToStateList(psState, psSA, psResult);
		psMember->bPlaced = ZEL_TRUE;
		NotePlaced(psState, psSA, psMember, uHwNum);
		uHwNum++;
	}
	psSA->asBuffer[psSharedReg->uBufferList].bPlacedAny = ZEL_TRUE;
}

static ZEL_BOOL IsAlignedFor(ZEL_UINT32 uNext, const SHARED_REG *psSharedReg)
{
	return (uNext % (1U << psSharedReg->uAlignmentLog2)) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// A register that a register of the current block reads with and that fits
// the next number without padding.
static SHARED_REG *TakeAffinityPartner(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, ZEL_UINT32 uBufferList,
                                       ZEL_UINT32 uNext, ZEL_UINT32 uGap)
{
	// Looks at the slots already filled in this block, from the first. With uNext 6 the gap is 2
	// and the registers at 4 and 5 are tried. Each affinity list starts with its most frequent
	// partner, so the first one that fits is the best of that slot.
	for (ZEL_UINT32 k = 1; k <= uGap; k++) {
		SHARED_REG *psPlaced = psSA->apsPending[k - 1U];
		if (psPlaced == nullptr) {
			continue;
		}
		for (ZOR_LIST_ENTRY *psEntry = psPlaced->sAffinityList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			SHARED_REG *psOther = SA_AFFINITY_FROM_ENTRY(psEntry)->psOther;
			if (psOther->bPlaced || !IsAlignedFor(uNext, psOther)) {
				continue;
			}
			ZOR_ASSERT(psOther->psGroup->psPrev == NULL);
			ZOR_ASSERT_TEXT(psOther->uBufferList == uBufferList,
			                "(GetBufferListForSharedRegister(psState, psOther->psConst) + "
			                "psUniformSAState->asBuffer) == psConstantBuffer");
			// The partner may have another priority than the one being placed, so it is unlinked
			// through its own fields. It is then placed earlier than its priority alone would
			// allow.
			RemoveFromListFixItrs(&psSA->asBuffer[uBufferList].asList[psOther->ePriority][psOther->uAlignmentLog2],
			                      &psOther->sListEntry);
			// Both directions go, which keeps the two lists in step while the placed register goes
			// on waiting for further partners.
			RemoveAffinity(psState, psOther, psPlaced);
			RemoveAffinity(psState, psPlaced, psOther);
			return psOther;
		}
	}
	return nullptr;
}

// The register of the list with the fewest affinities (the first of equals).
static SHARED_REG *FewestAffinities(ZOR_LIST *psList)
{
	SHARED_REG *psBest = nullptr;
	for (ZOR_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		SHARED_REG *psCand = SHARED_REG_FROM_ENTRY(psEntry);
		// The strict comparison keeps the earlier entry on a tie.
		if (psBest == nullptr || psCand->uNumAffinities < psBest->uNumAffinities) {
			psBest = psCand;
		}
	}
	return psBest;
}

// Places one register of the priority; false when the priority has none left.
static ZEL_BOOL PlaceNextOfPriority(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA, ZEL_UINT32 uBufferList,
                                    ZEL_UINT32 ePriority)
{
	SA_BUFFER_LIST *psBuffer = &psSA->asBuffer[uBufferList];
	const ZEL_UINT32 uNext = psState->sConstCalcProg.uNextSharedRegisterHardwareNum;
	const ZEL_UINT32 uGap = uNext % SA_BLOCK_SIZE;
	ZEL_UINT32 uStart = 2;
	if (uGap != 0) {
		SHARED_REG *psPartner = TakeAffinityPartner(psState, psSA, uBufferList, uNext, uGap);
		if (psPartner != nullptr) {
			PlaceSharedReg(psState, psSA, psPartner, ZEL_FALSE);
			return ZEL_TRUE;
		}
		// Inside a block the next number is aligned to 2 or not at all, as uStart 2 applies at the
		// start of a block. Number 6 gives 1, number 7 gives 0.
		uStart = (uNext % 2U) == 0 ? 1U : 0U;
	}
	// Alignments from the one the next number has, down, then up.
	ZEL_UINT32 auOrder[SHAREDREG_ALIGNMENT_COUNT];
	ZEL_UINT32 uOrderCount = 0;
	// Trying lower alignments first avoids padding, as they fit the number as it stands. The order
	// is 2, 1, 0 at the start of a block, 1, 0, 2 at its middle and 0, 1, 2 at an odd number.
	for (ZEL_UINT32 g = uStart + 1U; g-- > 0;) {
		auOrder[uOrderCount++] = g;
	}
	for (ZEL_UINT32 g = uStart + 1U; g < SHAREDREG_ALIGNMENT_COUNT; g++) {
		auOrder[uOrderCount++] = g;
	}
	for (ZEL_UINT32 i = 0; i < uOrderCount; i++) {
		ZOR_LIST *psList = &psBuffer->asList[ePriority][auOrder[i]];
		if (psList->psHead == nullptr) {
			continue;
		}
		// The last number of a block leaves no room for a partner after it, so it goes to the
		// register that loses least by that. Registers with many affinities are kept for a place
		// where partners can follow.
		SHARED_REG *psChosen = uGap == SA_BLOCK_SIZE - 1U ? FewestAffinities(psList) : SHARED_REG_FROM_ENTRY(psList->psHead);
		RemoveFromListFixItrs(psList, &psChosen->sListEntry);
		PlaceSharedReg(psState, psSA, psChosen, ZEL_TRUE);
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

static int CompareBufferLists(const void *pvA, const void *pvB, void *pvSA)
{
	const UNIFORM_SA_STATE *psSA = static_cast<const UNIFORM_SA_STATE *>(pvSA);
	const ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	const SA_BUFFER_LIST *psA = &psSA->asBuffer[uA];
	const SA_BUFFER_LIST *psB = &psSA->asBuffer[uB];
	if (psA->eState != psB->eState) {
		return CompareUInt32(psA->eState, psB->eState);
	}
	if (psA->uMaxAlignmentLog2 != psB->uMaxAlignmentLog2) {
		// The arguments are swapped to put the larger alignment first. The index decides last, so
		// no two buffers compare equal and the order does not depend on the sort.
		return CompareUInt32(psB->uMaxAlignmentLog2, psA->uMaxAlignmentLog2);
	}
	return CompareUInt32(uA, uB);
}

// Orders the buffers by what they hold, then places each one completely before the next, priority
// by priority. It needs the lists and states left by SetupPriorities, and empties the state's
// constant list so that placement can rebuild it.
static void PlaceDriverLoadedConsts(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// Constants are re-appended as they are placed.
	psConstCalc->sInRegisterConstList = ZOR_LIST{};
	ZOR_ASSERT(psConstCalc->bUndefConstsBufferInUse == ZEL_FALSE);
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
	// The driver's buffer and the undefined-constants buffer are moved to the end if offset and
	// count together are at most 256: 100 and 156 pass, 100 and 157 do not. Otherwise both keep
	// the state their contents gave them and are sorted among the others.
	if (static_cast<ZEL_UINT64>(GetInRegisterConstantOffset(psState)) + psConstCalc->uInRegisterConstantCount <= 256U) {
		psSA->asBuffer[ZOR_DRIVER_CONSTS_BUFFER].eState = SA_BUFFER_STATE_DRIVER;
		// The number may lie outside the array, in which case there is no such buffer to mark.
		if (psConstCalc->uUndefConstsBuffer < ZOR_CONSTBUFFERID_COUNT) {
			psSA->asBuffer[psConstCalc->uUndefConstsBuffer].eState = SA_BUFFER_STATE_UNDEF;
		}
	}

	ZEL_UINT32 auOrder[ZOR_CONSTBUFFERID_COUNT];
	for (ZEL_UINT32 i = 0; i < ZOR_CONSTBUFFERID_COUNT; i++) {
		auOrder[i] = i;
	}
	HeapSortWithContext(&auOrder[0], &auOrder[ZOR_CONSTBUFFERID_COUNT - 1U], sizeof(auOrder[0]), CompareBufferLists,
	                    psSA);

	for (ZEL_UINT32 uBufferList : auOrder) {
		if (psSA->asBuffer[uBufferList].uCount == 0) {
			continue;
		}
		for (ZEL_UINT32 ePriority = 0; ePriority < SHAREDREG_PRIORITY_COUNT; ePriority++) {
			while (PlaceNextOfPriority(psState, psSA, uBufferList, ePriority)) {
			}
		}
		// A block may be left half filled when the next buffer starts. Dropping these affinities
		// keeps the partner search from looking back into the finished buffer.
		for (SHARED_REG *psPending : psSA->apsPending) {
			DropAffinities(psState, psPending);
		}
	}
	psConstCalc->bUndefConstsBufferInUse = ZEL_TRUE;
	// Every result must have been numbered either as a computed result or through its constant.
	ZOR_ASSERT_TEXT(psSA->sOrigResultsList.psHead == nullptr, "IsListEmpty(&sUniformSAState.sOrigResultsList)");
}

/*
 * Operands of shared registers that did not end up where their slots need them.
 */

static void LegaliseSharedRegGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const INST_REG_GROUP *psGroup,
                                   void *pvUserData)
{
	(void)pvUserData;
	const ARG *asArgs = bDest ? psInst->asDest : psInst->asArg;
	const ZEL_UINT32 uGroupStart = psGroup->uStart;
	const ZEL_UINT32 uCount = psGroup->uCount;
	if (uCount == 0) {
		return;
	}
	ZEL_UINT32 uFirstNum;
	// The first operand decides whether the group concerns shared registers. A single source is
	// left alone, but a single destination is still tested against its slot.
	if (GetArgPrecolouredRegister(psState, &asArgs[uGroupStart], &uFirstNum) != ZOR_REGTYPE_SHARED ||
	    (!bDest && uCount < 2U)) {
		return;
	}
	ZEL_BOOL bLegal = bDest ? CanUseDestArg(psState, psInst, uGroupStart, &asArgs[uGroupStart])
	                        : CanUseSrcArg(psState, psInst, uGroupStart, &asArgs[uGroupStart]);
	for (ZEL_UINT32 uOff = 1; bLegal && uOff < uCount; uOff++) {
		ZEL_UINT32 uNum;
		// With the first operand at 8, the third has to be at 10. An operand that is not a shared
		// register breaks the run as well.
		if (GetArgPrecolouredRegister(psState, &asArgs[uGroupStart + uOff], &uNum) != ZOR_REGTYPE_SHARED ||
		    uFirstNum == ZOR_UNDEF || uNum != uFirstNum + uOff) {
			bLegal = ZEL_FALSE;
		}
	}
	if (bLegal) {
		return;
	}
	ZOR_ASSERT(uCount <= ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH);
	ARG asNew[ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH];
	for (ZEL_UINT32 uOff = 0; uOff < uCount; uOff++) {
		const ZEL_UINT32 uTemp = GetNextTempRegister(psState);
		MarkUniformVRegister(psState, ZOR_REGTYPE_TEMP, uTemp);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &asNew[uOff]);
		// Copied by value, because asArgs points into the instruction and setting the new operand
		// overwrites this slot.
		const ARG sOld = asArgs[uGroupStart + uOff];
		if (bDest) {
			ZOR_ASSERT(!IsDestIndexed(psState, psInst, uGroupStart + uOff));
			SetDestFromArg(psState, psInst, uGroupStart + uOff, &asNew[uOff]);
			// For a destination, the instruction writes the new temporary and a move placed after
			// it copies the value to the old register. For a source, the move goes before the
			// instruction.
			EmitMoveToDest(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sOld, &asNew[uOff]);
		} else {
			ZOR_ASSERT(!IsSrcIndexed(psState, psInst, uGroupStart + uOff));
			EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &asNew[uOff], &sOld);
			SetSrcFromArg(psState, psInst, uGroupStart + uOff, &asNew[uOff]);
		}
	}
	// The mandatory link makes the new temporaries one consecutive run, which is what the group's
	// slots need.
	MakeArgsConsecutive(psState, asNew, uCount, REG_GROUP_PRI_MANDATORY, psGroup->uKind);
}

typedef struct SA_INST_LIST_TAG {
	INST **apsInsts;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} SA_INST_LIST;

static void AddInstToRecheck(ZOR_STATE *psState, SA_INST_LIST *psList, INST *psInst)
{
	// The flag marks instructions already on the list, so one reading several shared registers is
	// entered once. It must be clear on all instructions beforehand; RecheckSharedOperands clears
	// it again.
	if (GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
	ZorReserveArray(psState, &psList->apsInsts, &psList->uAllocated, psList->uCount + 1U, 0);
	psList->apsInsts[psList->uCount++] = psInst;
}

static void AddChainInsts(ZOR_STATE *psState, SA_INST_LIST *psList, const USEDEF_CHAIN *psChain)
{
	if (psChain == nullptr) {
		return;
	}
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		const USEDEF *psUseDef = UseDefFromTreeNode(sItr.psCurrent);
		// Other kinds of reference do not stand for an instruction's operand, so psInst of the
		// union is read for these two kinds alone.
		if (psUseDef->eType == USE_TYPE_SRC || psUseDef->eType == DEF_TYPE_INST) {
			AddInstToRecheck(psState, psList, psUseDef->u.psInst);
		}
	}
}

// Readers and writers of the whole array and of each of its elements.
static void AddArrayInsts(ZOR_STATE *psState, SA_INST_LIST *psList, VEC_ARRAY_REG *psVecArray)
{
	// References to the array as a whole are on its own chain and those to single elements on the
	// chains of the temporaries, so both have to be searched.
	AddChainInsts(psState, psList, &psVecArray->sArrayVReg.sUseDefChain);
	for (ZEL_UINT32 uReg = 0; uReg < psVecArray->uRegs; uReg++) {
		AddChainInsts(psState, psList, GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psVecArray->uBaseReg + uReg));
	}
}

static const FIXED_REG *GetConstFixedReg(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	ZOR_ASSERT(psConst->psResult != NULL);
	const SAPROG_RESULT *psResult = psConst->psResult;
	return psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

// The register array that holds an explicit-range buffer's constants, which
// must begin at its first constant.
static VEC_ARRAY_REG *GetExplicitRangeArray(ZOR_STATE *psState, const ZOR_EXPLICIT_CONST_BUFFER *psLayout)
{
	ZOR_ASSERT(psLayout->uRegArrayIdx < psState->uNumVecArrayRegs);
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psLayout->uRegArrayIdx];
	ZOR_ASSERT(psArray != NULL);
	ZOR_ASSERT(psArray->eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR);
	ZOR_ASSERT(psArray->uRegType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT_TEXT(psLayout->sConstList.psHead != NULL, "psLayout->sExplicitConstList.psHead != NULL");
	const FIXED_REG *psFixedReg = GetConstFixedReg(psState, DRIVER_CONST_FROM_EXPLICIT_ENTRY(psLayout->sConstList.psHead));
	ZOR_ASSERT(psArray->uBaseReg == psFixedReg->auVRegNum[0]);
	return psArray;
}

typedef struct SA_RECHECK_TAG {
	INST *psInst;
	ZEL_UINT32 uBlockIdx;
	// Place in the collected list. It settles the order within a block, since a heap sort does not
	// keep equal elements in order.
	ZEL_UINT32 uSeq;
} SA_RECHECK;

static int CompareRecheck(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const SA_RECHECK *psA = static_cast<const SA_RECHECK *>(pvA);
	const SA_RECHECK *psB = static_cast<const SA_RECHECK *>(pvB);
	if (psA->uBlockIdx != psB->uBlockIdx) {
		return CompareUInt32(psA->uBlockIdx, psB->uBlockIdx);
	}
	return CompareUInt32(psA->uSeq, psB->uSeq);
}

// Collects all affected instructions before changing one, because the copies made while legalising
// alter the use-def chains that the collection walks. Sorting by block then makes the order of the
// rewrites follow the program's blocks.
static void RecheckSharedOperands(ZOR_STATE *psState)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	SA_INST_LIST sList = {nullptr, 0, 0};
	for (ZOR_LIST_ENTRY *psEntry = psConstCalc->sResultList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		// Members of a range are not looked up here; the two loops below go through the register
		// arrays.
		if (!psResult->bPartOfRange) {
			AddChainInsts(psState, &sList, GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, GetResultTemp(psResult)));
		}
	}
	for (ZOR_LIST_ENTRY *psEntry = psConstCalc->sExplicitConstArrayList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const EXPLICIT_CONST_ARRAY *psArray = ZOR_CONTAINING_RECORD(psEntry, EXPLICIT_CONST_ARRAY, sListEntry);
		ZOR_ASSERT(psArray->uRegArrayIdx < psState->uNumVecArrayRegs);
		VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
		if (psVecArray != nullptr) {
			AddArrayInsts(psState, &sList, psVecArray);
		}
	}
	// An explicit-range buffer has its array exactly when it has constants.
	for (const ZOR_EXPLICIT_CONST_BUFFER &sLayout : psState->asExplicitConstBuffer) {
		if (sLayout.sConstList.psHead != nullptr) {
			AddArrayInsts(psState, &sList, GetExplicitRangeArray(psState, &sLayout));
		}
	}

	// In block order; instructions of one block keep the order they were found in.
	SA_RECHECK *asRecheck = ZorAllocArray<SA_RECHECK>(psState, sList.uCount);
	for (ZEL_UINT32 i = 0; i < sList.uCount; i++) {
		INST *psInst = sList.apsInsts[i];
		asRecheck[i].psInst = psInst;
		asRecheck[i].uBlockIdx = psInst->psBlock != nullptr ? psInst->psBlock->uGlobalIdx : ZOR_UNDEF;
		asRecheck[i].uSeq = i;
	}
	if (sList.uCount > 1U) {
		HeapSortWithContext(&asRecheck[0], &asRecheck[sList.uCount - 1U], sizeof(SA_RECHECK), CompareRecheck, nullptr);
	}
	for (ZEL_UINT32 i = 0; i < sList.uCount; i++) {
		INST *psInst = asRecheck[i].psInst;
		// Cleared for each collected instruction, so the flag is free again for its next user.
		SetInstFlag(psInst, INST_LOCAL0, ZEL_FALSE);
		if (psInst->eOpcode == IIDXLOAD ||
		    (psInst->eOpcode == IMOVHW && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC)) {
			// Comes before the group checks, so that they see the operands this call leaves
			// behind.
			LegaliseIndexedArgs(psState, psInst);
		}
		ForEachSrcRegGroup(psState, psInst, LegaliseSharedRegGroup, nullptr);
		ForEachDestRegGroup(psState, psInst, LegaliseSharedRegGroup, nullptr);
	}
	ZorFreeArray(psState, &asRecheck, sList.uCount);
	ZorFreeArray(psState, &sList.apsInsts, sList.uAllocated);
}

/*
 * The pass.
 */

static void AllocSwitchTablesCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	psState->pfnAllocSwitchJumpTableConsts(psState, psBlock, pvUserData);
}

static void FreeSharedRegs(ZOR_STATE *psState, UNIFORM_SA_STATE *psSA)
{
	// Covers every record, including those whose list is already empty. It has to run before the
	// array is freed, as the list heads are inside the records.
	for (ZEL_UINT32 i = 0; i < psSA->uNumSharedRegs; i++) {
		DropAffinities(psState, &psSA->asSharedRegs[i]);
	}
	ZorFreeArray(psState, &psSA->asSharedRegs, psSA->uNumSharedRegs);
	TreeMapDestroy(psState, psSA->psSAResultMap);
	psSA->psSAResultMap = nullptr;
}

static ZEL_UINT32 GetConstSharedRegNum(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	const FIXED_REG *psFixedReg = GetConstFixedReg(psState, psConst);
	// Holds after placement; before it, the fixed register need not name a shared register yet.
	ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_SHARED);
	return psFixedReg->sPReg.uNumber;
}

// The driver loads an explicit-range buffer's constants as one run from its
// first register, and its base address into a pair: both for the output builder.
static void RecordExplicitRangeRegisters(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		ZOR_EXPLICIT_CONST_BUFFER *psLayout = &psState->asExplicitConstBuffer[uExplicit];
		// Both values are reset first, so a buffer without constants or without base constants
		// reports ZOR_UNDEF.
		psLayout->uExplicitConstStartOffset = ZOR_UNDEF;
		psLayout->uBaseAddressRegister = ZOR_UNDEF;
		ZEL_UINT32 uFirstECConstNum = ZOR_UNDEF;
		ZEL_UINT32 uLastHwRegNum = ZOR_UNDEF;
		for (const ZOR_LIST_ENTRY *psEntry = psLayout->sConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			const DRIVER_CONST *psConst = DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry);
			const ZEL_UINT32 uHwRegNum = GetConstSharedRegNum(psState, psConst);
			// The first constant fixes the start; each later one must sit one register above the
			// one before and as far from the start as its number is from the first. If constant 4
			// is in register 20, constant 6 must be in 22.
			if (uFirstECConstNum == ZOR_UNDEF) {
				uFirstECConstNum = psConst->uNum;
				psLayout->uExplicitConstStartOffset = uHwRegNum;
			} else {
				const ZEL_UINT32 uExplicitConstStartOffset = psLayout->uExplicitConstStartOffset;
				ZOR_ASSERT(uHwRegNum == (uLastHwRegNum + 1));
				ZOR_ASSERT_TEXT(psConst->uNum >= uFirstECConstNum, "psEC->psConst->uNum >= uFirstECConstNum");
				ZOR_ASSERT(uHwRegNum >= uExplicitConstStartOffset);
				ZOR_ASSERT_TEXT((psConst->uNum - uFirstECConstNum) == (uHwRegNum - uExplicitConstStartOffset),
				                "(psEC->psConst->uNum - uFirstECConstNum) == (uHwRegNum - uExplicitConstStartOffset)");
			}
			uLastHwRegNum = uHwRegNum;
		}
		if (!psLayout->bNeedsBaseConsts) {
			continue;
		}
		DRIVER_CONST *const *apsBaseConst =
		    psState->asConstantBuffer[ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit].apsBaseConst;
		ZOR_ASSERT(apsBaseConst[0] != NULL && apsBaseConst[1] != NULL);
		// One number is recorded for the pair, so the second base constant must be in the register
		// right after the first.
		psLayout->uBaseAddressRegister = GetConstSharedRegNum(psState, apsBaseConst[0]);
		ZOR_ASSERT_TEXT(GetConstSharedRegNum(psState, apsBaseConst[1]) == (psLayout->uBaseAddressRegister + 1),
		                "psBuffer->apsBaseConst[1]->psResult->psInFixedReg->sPReg.uNumber == "
		                "(psLayout->sUsage.uBaseAddressRegister + 1)");
	}
}

// Runs the steps in the order they need: computed results take their numbers first, then the
// driver's constants are recorded, ranked and placed, and operands are checked once all numbers
// are known.
void AssignSharedRegisterLayout(ZOR_STATE *psState)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	psState->uFlags |= ZOR_FLAGS_SHARED_LAYOUT_BEGUN;
	if (psState->pfnAllocSwitchJumpTableConsts != nullptr) {
		// Runs before the lists are taken over, so that constants added for jump tables are
		// numbered with the rest.
		DoOnAllFuncs(psState, nullptr, AllocSwitchTablesCallback, ZEL_FALSE, nullptr);
	}

	UNIFORM_SA_STATE sUniformSAState;
	std::memset(&sUniformSAState, 0, sizeof(sUniformSAState));
	for (SA_BUFFER_LIST &sBuffer : sUniformSAState.asBuffer) {
		// Zero is not one of the buffer states, so the cleared memory needs this value before
		// priorities update it.
		sBuffer.eState = SA_BUFFER_STATE_UNTOUCHED;
	}
	sUniformSAState.psSAResultMap = TreeMapCreateUInt(psState);
	// The list head is copied and the state's list emptied, so the state's list fills up again in
	// the order of placement.
	sUniformSAState.sOrigResultsList = psConstCalc->sResultList;
	psConstCalc->sResultList = ZOR_LIST{};

	PlaceCalcResults(psState, &sUniformSAState);
	SetupSharedRegs(psState, &sUniformSAState);
	SetupPriorities(psState, &sUniformSAState);
	PlaceDriverLoadedConsts(psState, &sUniformSAState);
	FreeSharedRegs(psState, &sUniformSAState);

	RecheckSharedOperands(psState);

	if (psConstCalc->psInRegisterConstSharedRegister != nullptr) {
		TreeMapDestroy(psState, psConstCalc->psInRegisterConstSharedRegister);
		psConstCalc->psInRegisterConstSharedRegister = nullptr;
	}
	RecordExplicitRangeRegisters(psState);
}
