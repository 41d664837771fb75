/*
 * Keeps the register allocator's shared state: the registers each program may use, one node per
 * fixed register or temporary, two interference graphs and the liveness edits that spilling needs.
 * RegAlloc_SetupColourConfig comes first, as it fixes the register counts and the node numbering;
 * RegAlloc_PrepareBuild then sizes and resets the nodes from that count, and
 * RegAlloc_SetupFixedRegNodes narrows the nodes that are bound to hardware. Hardware registers,
 * colours (a type and a number) and pools (a bit each in a node's flags) are converted into each
 * other through one descriptor table. Temporaries can be tied into groups, and much of the code
 * here works on a whole group or on its mandatory run. The last part serves spilling: new
 * temporaries, group links and live-set updates for the rewritten code.
 */
#include "regalloc/regalloc_state.h"

#include "base/pool_alloc.h"
#include "cfg/dataflow.h"
#include "data/bit_utils.h"
#include "data/sort.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/regtype.h"
#include "ir/saprog_result.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Indexed by register class: class 0 has a single bank, classes 1 and 2 have four each.
const ZEL_UINT32 g_auRegClassBankCount[REGISTER_CLASS_COUNT] = {1, 4, 4};

// Each row holds the number of pools, then the last register of each pool, inclusive. Row 3, {2,
// 0, 31}, describes two pools: register 0 alone, then registers 1 to 31.
const ZEL_INT32 g_auRegAllocPoolBounds[POOL_BOUNDS_ROW_COUNT][6] = {
    {1, 0},    {1, 7},   {1, 15},  {2, 0, 31}, {2, 127, 255},
    {1, 127}, {1, 131}, {1, 511}, {2, 0, 127}, {1, 1023},
};

// One row per colour type: the hardware register type, the register class
// (ZOR_UNDEF: not allocable), the pool-list row (ZOR_UNDEF: none) and the first pool.
typedef struct COLOUR_TYPE_DESC_TAG {
	ZEL_UINT32 eRegType;
	ZEL_UINT32 eRegisterClass;
	ZEL_UINT32 uPoolListRow;
	// Further pools of the same type follow this one directly. A pool's number is also its bit
	// position in a node's uPoolFlags, so this column and the flag masks used below have to agree.
	ZEL_UINT32 eFirstPool;
} COLOUR_TYPE_DESC;

// Indexed by colour type, so the row order must follow the type numbering. Two rows carry the
// hardware temporary type: index 4 for a program's own temporaries and index 11 for the common
// ones, which is why a register type alone cannot select between them.
static const COLOUR_TYPE_DESC g_asColourTypeDesc[COLOUR_TYPE_COUNT] = {
    {ZOR_REGTYPE_SLOT, 0, 2, 0},
    {ZOR_REGTYPE_INTERNAL, 0, 1, 1},
    {ZOR_REGTYPE_SHARED, 1, 7, 2},
    {ZOR_REGTYPE_VERTEX_INPUT, 2, 5, 4},
    {ZOR_REGTYPE_HWTEMP, 2, 4, 5},
    {ZOR_REGTYPE_PIXEL_OUTPUT, ZOR_UNDEF, ZOR_UNDEF, 7},
    {7, ZOR_UNDEF, ZOR_UNDEF, 8},
    {ZOR_REGTYPE_COEFFICIENT, ZOR_UNDEF, ZOR_UNDEF, 9},
    {ZOR_REGTYPE_SPECIAL_REGISTER, ZOR_UNDEF, ZOR_UNDEF, 10},
    {ZOR_REGTYPE_EMC, ZOR_UNDEF, ZOR_UNDEF, 11},
    {26, ZOR_UNDEF, ZOR_UNDEF, 12},
    {ZOR_REGTYPE_HWTEMP, ZOR_UNDEF, ZOR_UNDEF, 13},
    {ZOR_REGTYPE_LOCAL_MEM, ZOR_UNDEF, ZOR_UNDEF, 14},
};

// The bounds table has this row too, but the list is filled by FillTempPoolList, because its pools
// shift with the number of common temporaries.
#define TEMP_POOL_LIST_ROW 4U

// Pools of a table row: pool i runs from the previous pool's end to the
// row's bound + 1; the register counts are what lies below uCount.
static void FillPoolList(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eColourType, ZEL_UINT32 uCount)
{
	const COLOUR_TYPE_DESC *psDesc = &g_asColourTypeDesc[eColourType];
	POOL_LIST *psList = &psRegState->asPoolLists[psDesc->uPoolListRow];
	const ZEL_INT32 *aiRow = g_auRegAllocPoolBounds[psDesc->uPoolListRow];
	ZOR_ASSERT(aiRow[0] > 0 && static_cast<ZEL_UINT32>(aiRow[0]) <= POOL_LIST_MAX);
	psList->uCount = 0;
	ZEL_UINT32 uStart = 0;
	for (ZEL_UINT32 uPool = 0; uPool < static_cast<ZEL_UINT32>(aiRow[0]); uPool++) {
		// The bounds are inclusive, so the end is one past them. Slot registers use row 2, {1,
		// 15}: one pool with start 0 and size 16.
		const ZEL_UINT32 uEnd = static_cast<ZEL_UINT32>(aiRow[1 + uPool]) + 1;
		ZOR_ASSERT(uEnd >= uStart);
		psList->asPools[psList->uCount++] = {uStart, uEnd - uStart};
		uStart = uEnd;
	}
	// The secondary program gets one more shared pool from 512 upwards. With 600 shared registers
	// it is {512, 88}; with 512 or fewer it is still added but has size 0, so no number falls into
	// it.
	if (eColourType == COLOUR_TYPE_SHARED && psRegState->eProgram == PROGRAM_SECONDARY) {
		ZOR_ASSERT(psList->uCount < POOL_LIST_MAX);
		const ZEL_UINT32 uEnd = uCount > 512 ? uCount : 512;
		psList->asPools[psList->uCount++] = {512, uEnd - 512};
	}
	for (ZEL_UINT32 uPool = 0; uPool < psList->uCount; uPool++) {
		const POOL *psPool = &psList->asPools[uPool];
		const ZEL_UINT32 uEnd = psPool->uStart + psPool->uSize;
		ZOR_ASSERT(psDesc->eFirstPool + uPool < POOL_TYPE_ALLOCABLE_COUNT);
		// Counts the registers that exist, not the pool's nominal size. The slot pool spans 16
		// numbers but with uCount 4 reports 4; a pool that starts at or above uCount reports 0
		// instead of wrapping below zero.
		const ZEL_UINT32 uBelow = uEnd < uCount ? uEnd : uCount;
		psRegState->auPoolRegCount[psDesc->eFirstPool + uPool] = uBelow > psPool->uStart ? uBelow - psPool->uStart : 0;
	}
}

// The temporary pools in colour numbers (hardware number minus the common
// temporaries): below hardware 128, and 128 to 255.
static void FillTempPoolList(REGALLOC_STATE *psRegState, ZEL_UINT32 uCommon)
{
	POOL_LIST *psList = &psRegState->asPoolLists[TEMP_POOL_LIST_ROW];
	// With 8 common temporaries the pools become {0, 120} and {120, 128}: colour 120 is hardware
	// register 128. With 130 common ones the low pool is empty and the high pool has 126
	// registers. The two tests keep the unsigned differences from wrapping.
	const ZEL_UINT32 uLowEnd = uCommon < 128 ? 128 - uCommon : 0;
	const ZEL_UINT32 uHighStart = uCommon > 128 ? uCommon : 128;
	psList->uCount = 2;
	psList->asPools[0] = {0, uLowEnd};
	psList->asPools[1] = {uLowEnd, uHighStart < 256 ? 256 - uHighStart : 0};
	// Pools 5 and 6 are the temporaries' pools in the descriptor table. The counts are the full
	// pool sizes; the program's budget is not applied here but kept in the colour configuration.
	psRegState->auPoolRegCount[5] = psList->asPools[0].uSize;
	psRegState->auPoolRegCount[6] = psList->asPools[1].uSize;
}

static void ConfigureType(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eColourType, ZEL_UINT32 uCount,
                          ZEL_UINT32 uBaseNum)
{
	const COLOUR_TYPE_DESC *psDesc = &g_asColourTypeDesc[eColourType];
	COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eColourType];
	psConfig->uMaxAvailRegs = uCount;
	// Both limits start equal. For temporaries the caller lowers the current one afterwards, so a
	// call made after that would undo the lowering.
	psConfig->uCurrentAvailRegs = uCount;
	psConfig->eRegType = psDesc->eRegType;
	psConfig->uBaseNum = uBaseNum;
	psConfig->eFirstPool = psDesc->eFirstPool;
	psConfig->eRegisterClass = psDesc->eRegisterClass == ZOR_UNDEF ? 0 : psDesc->eRegisterClass;
	// Types without a pool row keep the pool list that the caller's reset gave them. The temporary
	// type takes its list but skips the fill, which would replace the shifted ranges with plain
	// hardware ranges.
	if (psDesc->uPoolListRow != ZOR_UNDEF) {
		psConfig->psPoolList = &psRegState->asPoolLists[psDesc->uPoolListRow];
		if (eColourType != COLOUR_TYPE_TEMP) {
			FillPoolList(psState, psRegState, eColourType, uCount);
		}
	}
}

void RegAlloc_SetupColourConfig(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eProgram)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_ASSERT(psParams != nullptr);
	psRegState->eProgram = eProgram;
	const ZEL_UINT32 uCommon = psState->uNumCommonTemporaryRegisters;
	const ZEL_UINT32 uLimit = psParams->uTempRegisterLimit;
	// Tested before the subtraction below, which is unsigned and would wrap to a huge budget.
	if (uLimit < uCommon) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "The temporary register budget (uTempRegisterLimit) is below the common temporaries.");
	}
	// The common temporaries sit below every program's own registers.
	ZEL_UINT32 uTempBudget = uLimit - uCommon;
	ZEL_UINT32 uVertexInputs = psState->uNumVertexInputRegisters;
	ZEL_UINT32 uShared = 0;
	ZEL_UINT32 uChainLimit;
	// Bits 0, 1, 4, 5 and 6: slot, internal, vertex input and both temporary pools. The secondary
	// program's 0x7f adds bits 2 and 3, the shared pools, so only there do ordinary nodes start
	// out with shared registers allowed.
	psRegState->uDefaultPoolFlags = 0x73;
	switch (eProgram) {
	case PROGRAM_MAIN:
		// A group needs consecutive registers of one type, so the longest possible group is set by
		// the larger of the two types and not by their sum.
		uChainLimit = uVertexInputs > uTempBudget ? uVertexInputs : uTempBudget;
		break;
	case PROGRAM_MAIN_SAMPLERATE:
		// The zero test comes first so that the division cannot fault. The budget is split evenly
		// between the samples: a limit of 72 with 8 common temporaries and 4 samples leaves 64 / 4
		// = 16. A share that rounds down to 0 is reported as an error.
		if (psParams->uSampleCount == 0 || uTempBudget / psParams->uSampleCount == 0) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "No temporary registers for the sample-rate program (uSampleCount, uTempRegisterLimit).");
		}
		uTempBudget /= psParams->uSampleCount;
		uChainLimit = uVertexInputs > uTempBudget ? uVertexInputs : uTempBudget;
		break;
	case PROGRAM_LOCAL_MEMORY_UPDATE:
		uVertexInputs = 0;
		uChainLimit = uTempBudget;
		break;
	case PROGRAM_SECONDARY:
		uVertexInputs = 0;
		// The in-register constants start at the parameter block's offset,
		// saturated at the hardware's shared registers as set-up does.
		uShared = GetInRegisterConstantOffset(psState) + psState->sConstCalcProg.uInRegisterConstantLimit;
		psRegState->uDefaultPoolFlags = 0x7f;
		uChainLimit = uTempBudget;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	psRegState->uMaxGroupLength = uChainLimit;
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_COUNT; eType++) {
		psRegState->asColourConfig[eType] = {0, 0, 0, COLOUR_TYPE_NONE, ZOR_UNDEF, 16, nullptr};
	}
	// Pool 3 is filled only for the secondary program; without this reset it would keep the count
	// of an earlier set-up.
	for (ZEL_UINT32 uPool = 0; uPool < POOL_TYPE_ALLOCABLE_COUNT; uPool++) {
		psRegState->auPoolRegCount[uPool] = 0;
	}
	const ZEL_UINT32 uInternal = (psState->uCompilerFlags2 & TV2_NO_INTERNALREGS_ALLOC) != 0 ? 0 : 2;
	ConfigureType(psState, psRegState, COLOUR_TYPE_SLOT, 4, 0);
	ConfigureType(psState, psRegState, COLOUR_TYPE_INTERNAL, uInternal, 0);
	ConfigureType(psState, psRegState, COLOUR_TYPE_SHARED, uShared, 0);
	ConfigureType(psState, psRegState, COLOUR_TYPE_VERTEX_INPUT, uVertexInputs, 0);
	// Has to fill the temporary list before the list is put to use, since ConfigureType only
	// attaches it.
	FillTempPoolList(psRegState, uCommon);
	ConfigureType(psState, psRegState, COLOUR_TYPE_TEMP, uTempBudget, uCommon);
	COLOUR_CONFIG *psTemp = &psRegState->asColourConfig[COLOUR_TYPE_TEMP];
	// Starts with the temporaries up to hardware register 20 only: 4 common ones leave 17, colours
	// 0 to 16. The first test keeps 21 - uCommon positive, and a smaller budget is left as it is.
	// RegAlloc_SetupFixedRegNodes raises the limit when a bound register lies higher.
	if (uCommon <= 20 && 21 - uCommon < psTemp->uMaxAvailRegs) {
		psTemp->uCurrentAvailRegs = 21 - uCommon;
	}
	// Class 0 has a single bank, so temporaries then show no bank differences to whoever looks up
	// the bank count by class.
	if ((psState->uCompilerFlags2 & TV2_NO_BANKCLASH_HANDLING) != 0) {
		psTemp->eRegisterClass = 0;
	}
	for (ZEL_UINT32 eType = COLOUR_TYPE_ALLOCABLE_COUNT; eType < COLOUR_TYPE_COUNT; eType++) {
		// Only the sample-rate program sees common temporaries as available; the other types in
		// this range have no registers to hand out.
		const ZEL_UINT32 uCount = eType == COLOUR_TYPE_COMMON_TEMP && eProgram == PROGRAM_MAIN_SAMPLERATE ? uCommon : 0;
		ConfigureType(psState, psRegState, eType, uCount, 0);
	}
	// Node layout: vertex inputs, shared, internal, slot, then the temporaries.
	psRegState->uVertexInputBase = 0;
	psRegState->uVertexInputCount = uVertexInputs;
	psRegState->uSharedBase = uVertexInputs;
	psRegState->uSharedCount = uShared;
	psRegState->uInternalBase = psRegState->uSharedBase + uShared;
	psRegState->uInternalCount = uInternal;
	psRegState->uSlotBase = psRegState->uInternalBase + uInternal;
	psRegState->uSlotCount = 4;
	psRegState->uTempStart = psRegState->uSlotBase + 4;
	psRegState->uNrRegisters = psRegState->uTempStart + psState->uNumRegisters;
	// Fails when the sum above has wrapped around.
	ZOR_ASSERT(psRegState->uNrRegisters >= psRegState->uTempStart);
	// The sample-rate program takes two lists, the main program's and its own, so registers bound
	// in either one are seen. The other programs use their own list and leave the second null.
	psRegState->apsFixedRegList[0] = psState->apsProgram[eProgram == PROGRAM_MAIN_SAMPLERATE ? PROGRAM_MAIN : eProgram];
	psRegState->apsFixedRegList[1] =
	    eProgram == PROGRAM_MAIN_SAMPLERATE ? psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] : nullptr;
}

// Common temporaries keep their number while a program's own are counted from the first one after
// them. With 4 common, hardware temporary 3 becomes common colour 3 and hardware temporary 10
// becomes temporary colour 6. A type without a descriptor row ends in the unreachable case.
COLOUR RegAlloc_HwRegToColour(ZOR_STATE *psState, ZEL_UINT32 uNumCommon, ZEL_UINT32 eRegType, ZEL_UINT32 uNumber)
{
	if (eRegType == ZOR_REGTYPE_HWTEMP) {
		return uNumber < uNumCommon ? COLOUR{COLOUR_TYPE_COMMON_TEMP, uNumber} : COLOUR{COLOUR_TYPE_TEMP, uNumber - uNumCommon};
	}
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_COUNT; eType++) {
		if (eType != COLOUR_TYPE_TEMP && eType != COLOUR_TYPE_COMMON_TEMP && g_asColourTypeDesc[eType].eRegType == eRegType) {
			return COLOUR{eType, uNumber};
		}
	}
	ZOR_UNREACHABLE();
}

// The inverse of RegAlloc_HwRegToColour: the type's base number is added back, which for
// temporaries is the number of common ones. Colour 6 with 4 common gives hardware temporary 10.
void RegAlloc_ColourToHwReg(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uNum,
                            ZEL_UINT32 *peRegType, ZEL_UINT32 *puNumber)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(eType < COLOUR_TYPE_COUNT);
	if (eType == COLOUR_TYPE_COMMON_TEMP) {
		// The pixel-rate program chooses none but binds the values it hands over to them.
		ZOR_ASSERT(uNum < psState->uNumCommonTemporaryRegisters);
		*peRegType = ZOR_REGTYPE_HWTEMP;
		*puNumber = uNum;
		return;
	}
	// An undefined base counts as 0, so the number passes through unchanged.
	const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
	*peRegType = g_asColourTypeDesc[eType].eRegType;
	*puNumber = (psConfig->uBaseNum == ZOR_UNDEF ? 0 : psConfig->uBaseNum) + uNum;
}

ZEL_UINT32 RegAlloc_GetColourPool(const REGALLOC_STATE *psRegState, COLOUR sColour)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(sColour.eType < COLOUR_TYPE_COUNT);
	if (sColour.eType >= COLOUR_TYPE_ALLOCABLE_COUNT) {
		// The table numbers the pools of these types without gaps, one each, always two above the
		// type: index 5 has pool 7, index 6 has pool 8. The offset of two comes from the shared
		// and temporary types, which hold two pools each.
		return sColour.eType + 2;
	}
	const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[sColour.eType];
	ZOR_ASSERT(psConfig->psPoolList != nullptr);
	ZEL_UINT32 uNum = sColour.uNum;
	// Takes off the size of each pool passed, so uNum is always relative to the pool being tested.
	// With temporary pools of 120 and 128, colour 130 leaves 10 and lands in the second, pool 6.
	// Empty pools never match, and a number beyond the last pool is an error.
	for (ZEL_UINT32 uPool = 0; uPool < psConfig->psPoolList->uCount; uPool++) {
		const ZEL_UINT32 uSize = psConfig->psPoolList->asPools[uPool].uSize;
		if (uNum < uSize) {
			ZOR_ASSERT(psConfig->eFirstPool + uPool < POOL_TYPE_ALLOCABLE_COUNT);
			return psConfig->eFirstPool + uPool;
		}
		uNum -= uSize;
	}
	ZOR_UNREACHABLE();
}

ALLOC_NODE *RegAlloc_Node(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode < psRegState->uNrRegisters);
	return &psRegState->asNodes[uNode];
}

// Maps a virtual register to its node by adding the base of its class in the layout made by
// RegAlloc_SetupColourConfig. Hardware temporaries have no nodes of their own; they must first be
// turned into a colour.
ZEL_UINT32 RegAlloc_GetNode(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uNumber)
{
	ZOR_STATE *psState = psRegState->psState;
	switch (eType) {
	case ZOR_REGTYPE_TEMP:
		ZOR_ASSERT(uNumber < psState->uNumRegisters);
		return psRegState->uTempStart + uNumber;
	case ZOR_REGTYPE_VERTEX_INPUT:
		ZOR_ASSERT(uNumber < psRegState->uVertexInputCount);
		return psRegState->uVertexInputBase + uNumber;
	case ZOR_REGTYPE_SHARED:
		ZOR_ASSERT(uNumber < psRegState->uSharedCount);
		return psRegState->uSharedBase + uNumber;
	case ZOR_REGTYPE_INTERNAL:
		ZOR_ASSERT(uNumber < psRegState->uInternalCount);
		return psRegState->uInternalBase + uNumber;
	case ZOR_REGTYPE_SLOT:
		ZOR_ASSERT(uNumber < psRegState->uSlotCount);
		return psRegState->uSlotBase + uNumber;
	default:
		ZOR_UNREACHABLE();
	}
}

// The inverse of RegAlloc_GetNode. Whatever lies in none of the four fixed ranges is a temporary,
// since the temporaries come last in the layout.
void RegAlloc_GetNodeRegister(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 *peType,
                              ZEL_UINT32 *puNumber)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode < psRegState->uNrRegisters);
	const struct {
		ZEL_UINT32 eType, uBase, uCount;
	} asClasses[] = {
	    {ZOR_REGTYPE_VERTEX_INPUT, psRegState->uVertexInputBase, psRegState->uVertexInputCount},
	    {ZOR_REGTYPE_SHARED, psRegState->uSharedBase, psRegState->uSharedCount},
	    {ZOR_REGTYPE_INTERNAL, psRegState->uInternalBase, psRegState->uInternalCount},
	    {ZOR_REGTYPE_SLOT, psRegState->uSlotBase, psRegState->uSlotCount},
	};
	// A class with count 0 shares its base with the next one but matches no node, so the order of
	// equal bases does not matter.
	for (const auto &sClass : asClasses) {
		if (uNode >= sClass.uBase && uNode < sClass.uBase + sClass.uCount) {
			*peType = sClass.eType;
			*puNumber = uNode - sClass.uBase;
			return;
		}
	}
	*peType = ZOR_REGTYPE_TEMP;
	*puNumber = uNode - psRegState->uTempStart;
}

// Fixed registers never belong to a group and give null. The array is indexed by the temporary's
// number, not by its node, hence the subtraction.
REGISTER_GROUP *RegAlloc_GetNodeGroup(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode < psRegState->uNrRegisters);
	return uNode < psRegState->uTempStart ? nullptr : psRegState->apsNodeGroup[uNode - psRegState->uTempStart];
}

// Valid for temporaries only. The group itself lives in the compiler state; the pointer is also
// stored here because RegAlloc_GetNodeGroup reads nothing but this array, which
// RegAlloc_PrepareBuild clears for every build.
REGISTER_GROUP *RegAlloc_CreateNodeGroup(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode >= psRegState->uTempStart && uNode < psRegState->uNrRegisters);
	REGISTER_GROUP *psGroup = GetOrCreateRegisterGroup(psState, uNode - psRegState->uTempStart);
	psRegState->apsNodeGroup[uNode - psRegState->uTempStart] = psGroup;
	return psGroup;
}

ZEL_UINT32 RegAlloc_GroupNodeToNode(const REGALLOC_STATE *psRegState, const REGISTER_GROUP *psGroup)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(psGroup->uRegister < psState->uNumRegisters);
	return psRegState->uTempStart + psGroup->uRegister;
}

// Takes the pools in uMask away from the node and from all members tied to it by mandatory links,
// so that the run can still be placed in one pool. Returns the flags that uNode itself had before,
// which lets a caller see what changed.
ZEL_UINT32 RegAlloc_RemoveNodePools(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 uMask)
{
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	const ZEL_UINT32 uOld = psNode->uPoolFlags;
	REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
	if (psGroup == nullptr) {
		psNode->uPoolFlags &= ~uMask;
		return uOld;
	}
	// The whole run of mandatory links through the node shares its pools.
	REGISTER_GROUP *psFirst = psGroup;
	// A member's priority describes the link to its successor, so the link to the left is judged
	// by the predecessor's priority.
	while (psFirst->psPrev != nullptr && psFirst->psPrev->ePriority == REG_GROUP_PRI_MANDATORY) {
		psFirst = psFirst->psPrev;
	}
	for (REGISTER_GROUP *psMember = psFirst; psMember != nullptr; psMember = psMember->psNext) {
		RegAlloc_Node(psRegState, RegAlloc_GroupNodeToNode(psRegState, psMember))->uPoolFlags &= ~uMask;
		// The member is cleared before its link is tested, because the last one of a run still
		// belongs to it. With A-B mandatory and B-C low, a call on A or B clears A and B and stops
		// before C.
		if (psMember->ePriority != REG_GROUP_PRI_MANDATORY) {
			break;
		}
	}
	return uOld;
}

// The masks are the pool bits of the two types: bit 0 for slot and bit 1 for internal registers.
const REVOCABLE_POOL g_asRevocablePools[REVOCABLE_POOL_COUNT] = {
    {ZOR_REGTYPE_SLOT, 1U},
    {ZOR_REGTYPE_INTERNAL, 2U},
};

// Collects the pools whose hardware type the temporary may not use. A temporary without a register
// record loses only the slot pool; the internal pool stays open to it.
ZEL_UINT32 RegAlloc_RevokedPools(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	if (GetVRegister(psState, ZOR_REGTYPE_TEMP, uTemp) == nullptr) {
		return g_asRevocablePools[0].uPoolMask;
	}
	ZEL_UINT32 uRevoked = 0;
	for (const REVOCABLE_POOL &sRow : g_asRevocablePools) {
		if (!IsRegisterHwTypeValid(psState, uTemp, sRow.eHwType)) {
			uRevoked |= sRow.uPoolMask;
		}
	}
	return uRevoked;
}

void RegAlloc_MarkNodeNonAlloc(REGALLOC_STATE *psRegState, ZEL_UINT32 uTemp)
{
	// The argument is a temporary's number, not a node, so the base is added here.
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, psRegState->uTempStart + uTemp);
	psNode->auFlags |= NODE_FLAG_NONALLOC;
	// Only the type is written. The number keeps its value, which is 0 after
	// RegAlloc_PrepareBuild.
	psNode->sColour.eType = COLOUR_TYPE_SHARED;
}

// Gives the node its colour and puts its vertex back into both graphs, so that its neighbours
// count it again. The graphs have to change together here and in RegAlloc_RemoveNodeVertex, as
// RegAlloc_IsNodeRemoved asserts that they agree.
void RegAlloc_SetNodeColour(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, COLOUR sColour)
{
	ZOR_STATE *psState = psRegState->psState;
	RegAlloc_Node(psRegState, uNode)->sColour = sColour;
	IntfGraphRestoreVertex(psState, psRegState->psIntfGraph, uNode);
	IntfGraphRestoreVertex(psState, psRegState->psSlotIntfGraph, uNode);
}

void RegAlloc_RemoveNodeVertex(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode < psRegState->uNrRegisters);
	IntfGraphRemoveVertex(psState, psRegState->psIntfGraph, uNode);
	IntfGraphRemoveVertex(psState, psRegState->psSlotIntfGraph, uNode);
}

ZEL_BOOL RegAlloc_IsNodeRemoved(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	ZOR_ASSERT(uNode < psRegState->uNrRegisters);
	const ZEL_BOOL bRemoved = IntfGraphIsVertexRemoved(psRegState->psIntfGraph, uNode);
	ZOR_ASSERT(bRemoved == IntfGraphIsVertexRemoved(psRegState->psSlotIntfGraph, uNode));
	return bRemoved;
}

// Gives the first uCount fixed registers of a class the colour of their own hardware number.
// uCount must not exceed the number of nodes the class has, which RegAlloc_GetNode asserts.
void RegAlloc_ColourClassNodes(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eRegType,
                               ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		const COLOUR sColour = RegAlloc_HwRegToColour(psState, psState->uNumCommonTemporaryRegisters, eRegType, uReg);
		RegAlloc_SetNodeColour(psRegState, RegAlloc_GetNode(psRegState, eRegType, uReg), sColour);
	}
}

// Applies hardware bindings to the nodes of one list; a null list does nothing. It needs the
// colour configuration and must run after RegAlloc_PrepareBuild, which would wipe the flags, pools
// and colours set here.
void RegAlloc_SetupFixedRegNodes(REGALLOC_STATE *psRegState, FIXED_REG_LIST *psList)
{
	ZOR_STATE *psState = psRegState->psState;
	if (psList == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->uVRegType == ZOR_REGTYPE_SHARED) {
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				// Shared registers at or above the count have no node, so they are passed over.
				if (psFixedReg->auVRegNum[uReg] < psRegState->uSharedCount) {
					RegAlloc_Node(psRegState, psRegState->uSharedBase + psFixedReg->auVRegNum[uReg])->auFlags |=
					    NODE_FLAG_USED;
				}
			}
			continue;
		}
		if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ZOR_ASSERT(psFixedReg->sPReg.uNumber != ZOR_UNDEF);
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
			ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
			psNode->auFlags |= NODE_FLAG_USED;
			const COLOUR sColour = RegAlloc_HwRegToColour(psState, psState->uNumCommonTemporaryRegisters,
			                                              psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uReg);
			// Replaces the node's pools with those of the bound type, from its first pool up to
			// the one that holds the colour. A temporary in pool 6 gets 0x7f without 0x1f, which
			// is 0x60, so pools 5 and 6; one in pool 5 gets 0x20 alone.
			if (sColour.eType < COLOUR_TYPE_ALLOCABLE_COUNT) {
				const ZEL_UINT32 uFirst = psRegState->asColourConfig[sColour.eType].eFirstPool;
				const ZEL_UINT32 uPool = RegAlloc_GetColourPool(psRegState, sColour);
				psNode->uPoolFlags = ((1U << (uPool + 1)) - 1) & ~((1U << uFirst) - 1);
			}
			if (sColour.eType == COLOUR_TYPE_TEMP) {
				COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[COLOUR_TYPE_TEMP];
				// Inputs the caller's layout binds (link registers of a pixel shader)
				// can lie above a small budget.
				if (sColour.uNum >= psConfig->uMaxAvailRegs) {
					ZOR_USER_ERROR(TV_ERR_GENERIC,
					               "A register that inputs or outputs are bound to lies beyond the temporary register "
					               "budget (uTempRegisterLimit).");
				}
				// Opens enough registers to reach the bound one: colour 30 with 17 available
				// raises the limit to 31. It is never lowered here. The node's colour is left
				// open, unlike in the two cases below.
				if (psConfig->uCurrentAvailRegs < sColour.uNum + 1) {
					psConfig->uCurrentAvailRegs = sColour.uNum + 1;
				}
			} else if (sColour.eType == COLOUR_TYPE_SHARED) {
				psNode->sColour = sColour;
			} else if (sColour.eType >= COLOUR_TYPE_ALLOCABLE_COUNT) {
				// Registers of these types are outside the allocator's choice, so the node keeps
				// the bound colour and is flagged as not allocable.
				psNode->auFlags |= NODE_FLAG_NONALLOC;
				psNode->sColour = sColour;
			}
		}
	}
}

// Goes back to the first member over links of every priority, so an iteration covers the whole
// group and not just the mandatory run. A node without a group is its own head, and
// RegAlloc_GroupIterNext then ends at once.
ZEL_UINT32 RegAlloc_GroupIterInit(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
	if (psGroup == nullptr) {
		return uNode;
	}
	while (psGroup->psPrev != nullptr) {
		psGroup = psGroup->psPrev;
	}
	return RegAlloc_GroupNodeToNode(psRegState, psGroup);
}

ZEL_UINT32 RegAlloc_GroupIterNext(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
	if (psGroup == nullptr || psGroup->psNext == nullptr) {
		return ZOR_UNDEF;
	}
	return RegAlloc_GroupNodeToNode(psRegState, psGroup->psNext);
}

static ZEL_UINT32 ChainHead(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	return RegAlloc_GroupIterInit(psRegState, uNode);
}

// Adds the group heads of the vertices that interfere with uMember in psGraph and share at least
// one pool with it, looking only at pools in uCompareMask. The pools tested are those of the
// neighbour itself, not those of its head.
static void AddNeighbours(REGALLOC_STATE *psRegState, const INTF_GRAPH *psGraph, ZEL_UINT32 uMember,
                          ZEL_UINT32 uCompareMask)
{
	ZOR_STATE *psState = psRegState->psState;
	const ZEL_UINT32 uMemberPools = RegAlloc_Node(psRegState, uMember)->uPoolFlags & uCompareMask;
	const ADJACENCY_LIST *psAdj = &psGraph->asVertices[uMember].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		// Several neighbours in one group yield the same head, so a group is represented by a
		// single node.
		const ZEL_UINT32 uHead = ChainHead(psRegState, uOther);
		if ((RegAlloc_Node(psRegState, uOther)->uPoolFlags & uMemberPools) == 0) {
			continue;
		}
		SparseSet_Add(psState, psRegState->psNeighbourSet, uHead);
	}
}

// Collects the groups that interfere with any member of the node's group into psNeighbourSet.
// There is one such set in the state, so a second call replaces the result of the first, and two
// iterations cannot be nested.
void RegAlloc_NeighbourIterInit(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psRegState->psState;
	SPARSE_SET *psSet = psRegState->psNeighbourSet;
	psSet->uCount = 0;
	const ZEL_UINT32 uPools = RegAlloc_Node(psRegState, uNode)->uPoolFlags;
	for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
	     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
		// The slot pool has an interference graph of its own. A node that allows only slot
		// registers consults just that graph, one that allows no slot registers just the main one,
		// and a node with both kinds consults both. The choice follows uNode's flags for the whole
		// group.
		if ((uPools & ~1U) != 0) {
			AddNeighbours(psRegState, psRegState->psIntfGraph, uMember, 0x7fU);
		}
		if ((uPools & 1U) != 0) {
			AddNeighbours(psRegState, psRegState->psSlotIntfGraph, uMember, 1U);
		}
	}
	// Members that interfere with each other bring in their own group's head. It is taken out here
	// when uNode is that head.
	if (SparseSet_IsMember(psSet, uNode)) {
		SparseSet_Remove(psState, psSet, uNode);
	}
}

void RegAlloc_NeighbourIterFree(REGALLOC_STATE *psRegState) { psRegState->psNeighbourSet->uCount = 0; }

// Counts single neighbours in the main graph, not groups, and requires all pools in uMask, whereas
// the neighbour iteration is content with one in common. With mask 0x60, a neighbour that allows
// only pool 5 is not counted.
ZEL_UINT32 RegAlloc_CountNeighboursWithPools(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 uMask)
{
	ZEL_UINT32 uCount = 0;
	const ADJACENCY_LIST *psAdj = &psRegState->psIntfGraph->asVertices[uNode].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		if ((RegAlloc_Node(psRegState, uOther)->uPoolFlags & uMask) == uMask) {
			uCount++;
		}
	}
	return uCount;
}

// Releases what belongs to a single build: the clash maps and both graphs. Pointers are cleared as
// they go, so a second call finds nothing to free.
static void FreeBuildParts(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	if (psRegState->asNodes != nullptr) {
		// Uses the allocated count, since uNrRegisters may already hold the size of the next
		// build.
		for (ZEL_UINT32 uNode = 0; uNode < psRegState->uNodesAllocated; uNode++) {
			if (psRegState->asNodes[uNode].psClashMap != nullptr) {
				TreeMapDestroy(psState, psRegState->asNodes[uNode].psClashMap);
				psRegState->asNodes[uNode].psClashMap = nullptr;
			}
		}
	}
	if (psRegState->psIntfGraph != nullptr) {
		IntfGraphDestroy(psState, psRegState->psIntfGraph);
		psRegState->psIntfGraph = nullptr;
	}
	if (psRegState->psSlotIntfGraph != nullptr) {
		IntfGraphDestroy(psState, psRegState->psSlotIntfGraph);
		psRegState->psSlotIntfGraph = nullptr;
	}
}

// Frees the node arrays, and with bAll also the spill data and the state itself. Without bAll the
// no-spill set and the resolve list survive, which is what RegAlloc_PrepareBuild relies on when it
// resizes the arrays between builds. A null state is accepted.
void RegAlloc_FreeRegState(ZOR_STATE *psState, REGALLOC_STATE **ppsRegState, ZEL_BOOL bAll)
{
	REGALLOC_STATE *psRegState = *ppsRegState;
	if (psRegState == nullptr) {
		return;
	}
	// Must come before the node array is freed, because the clash maps are reached through the
	// nodes.
	FreeBuildParts(psState, psRegState);
	if (psRegState->asNodes != nullptr) {
		ZorFree(psState, &psRegState->asNodes, psRegState->uNodesAllocated * static_cast<ZEL_UINT32>(sizeof(ALLOC_NODE)));
	}
	if (psRegState->apsNodeGroup != nullptr) {
		ZorFree(psState, &psRegState->apsNodeGroup,
		        psRegState->uNodesAllocated * static_cast<ZEL_UINT32>(sizeof(REGISTER_GROUP *)));
	}
	if (psRegState->psNeighbourSet != nullptr) {
		SparseSet_Delete(psState, psRegState->psNeighbourSet);
		psRegState->psNeighbourSet = nullptr;
	}
	// Cleared only after the frees above, which need the count for their sizes. It also makes the
	// next build with a nonzero count allocate afresh.
	psRegState->uNodesAllocated = 0;
	if (bAll) {
		BitVectorTree_Clear(psState, &psRegState->sNoSpillRegs);
		// The block set exists only once RegAlloc_InitSpillState has run.
		if (psRegState->bSpillStateReady != 0) {
			BitVectorTree_Clear(psState, &psRegState->sResolveBlocks);
		}
		ZorFreeArray(psState, &psRegState->psResolveList, psRegState->uResolveAllocated);
		ZorFree(psState, ppsRegState, static_cast<ZEL_UINT32>(sizeof(REGALLOC_STATE)));
	}
}

// The per-build parts: made anew by every build, reusing the arrays when the node count is unchanged.
void RegAlloc_PrepareBuild(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	FreeBuildParts(psState, psRegState);
	const ZEL_UINT32 uCount = psRegState->uNrRegisters;
	// Spilling adds temporaries and so can change the node count between builds; only then are the
	// arrays replaced.
	if (psRegState->uNodesAllocated != uCount) {
		RegAlloc_FreeRegState(psState, &psRegState, ZEL_FALSE);
		// Multiplied in 64 bits so that the assertion sees the true size before it is narrowed to
		// 32 bits.
		ZEL_UINT64 uBytes = static_cast<ZEL_UINT64>(uCount) * sizeof(ALLOC_NODE);
		ZOR_ASSERT(uBytes <= 0xFFFFFFFFULL);
		psRegState->asNodes = static_cast<ALLOC_NODE *>(ZorAlloc(psState, static_cast<ZEL_UINT32>(uBytes)));
		psRegState->apsNodeGroup = static_cast<REGISTER_GROUP **>(
		    ZorAlloc(psState, uCount * static_cast<ZEL_UINT32>(sizeof(REGISTER_GROUP *))));
		// The set is created with room for at least one entry, even when there are no nodes.
		psRegState->psNeighbourSet = SparseSet_Create(psState, uCount == 0 ? 1 : uCount);
		psRegState->uNodesAllocated = uCount;
	}
	psRegState->psIntfGraph = IntfGraphCreate(psState, uCount);
	psRegState->psSlotIntfGraph = IntfGraphCreate(psState, uCount);
	// Runs for reused arrays as well, since their nodes still hold the colours, flags and links of
	// the previous build. The group pointers are reset too and have to be filled in again.
	for (ZEL_UINT32 uNode = 0; uNode < uCount; uNode++) {
		ALLOC_NODE *psNode = &psRegState->asNodes[uNode];
		psNode->auFlags = 0;
		psNode->sColour = {COLOUR_TYPE_NONE, 0};
		psNode->sHintColour = {COLOUR_TYPE_NONE, 0};
		psNode->uSpillPrev = ZOR_UNDEF;
		psNode->uSpillNext = ZOR_UNDEF;
		psNode->uPoolFlags = psRegState->uDefaultPoolFlags;
		psNode->psClashMap = nullptr;
		psNode->uOrder = ZOR_UNDEF;
		psRegState->apsNodeGroup[uNode] = nullptr;
	}
	// The spill list is linked through node numbers, with ZOR_UNDEF as its end mark, so an
	// undefined head means an empty list.
	psRegState->uSpillListHead = ZOR_UNDEF;
	psRegState->uSpillListTail = ZOR_UNDEF;
}

/* Services of the spill code. */

void RegAlloc_InitSpillState(REGALLOC_STATE *psRegState)
{
	// May be called any number of times; later calls keep the resolve data already gathered.
	if (psRegState->bSpillStateReady != 0) {
		return;
	}
	ZOR_STATE *psState = psRegState->psState;
	BitVectorTree_Init(&psRegState->sResolveBlocks, 1024, 0);
	InitInstArg(psState, ZOR_REGTYPE_DUMMY, 0, &psRegState->sResolveReg);
	InitInstArg(psState, ZOR_REGTYPE_DUMMY, 0, &psRegState->sResolveRegHigh);
	psRegState->bResolveLiveness = 0;
	psRegState->uResolveCount = 0;
	psRegState->bSpillStateReady = 1;
}

ARG RegAlloc_MakeNoSpillTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	ARG sTemp = MakeNewTempArg(psState);
	// Records the new temporary by number, so the mark outlasts the rebuild of the nodes. It is
	// dropped only when the whole state is freed.
	BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, sTemp.uNumber, 1);
	return sTemp;
}

// Lists the members from psGroup along mandatory links, with their use-def chains in the same
// order. psGroup has to be the head of the run for the list to be complete; with a null group the
// result is uRegister alone. The caller owns both arrays, whose length is the returned count.
ZEL_UINT32 RegAlloc_GetGroupChains(ZOR_STATE *psState, ZEL_UINT32 uRegister, REGISTER_GROUP *psGroup,
                                   USEDEF_CHAIN ***papsChains, ZEL_UINT32 **pauRegs)
{
	ZEL_UINT32 uCount = 1;
	for (const REGISTER_GROUP *psWalk = psGroup;
	     psWalk != nullptr && psWalk->psNext != nullptr && psWalk->ePriority == REG_GROUP_PRI_MANDATORY;
	     psWalk = psWalk->psNext) {
		// Counts links, starting from 1 for the first member, so the last member is included
		// although its own link ends the walk.
		uCount++;
	}
	USEDEF_CHAIN **apsChains = ZorAllocArray<USEDEF_CHAIN *>(psState, uCount);
	ZEL_UINT32 *auRegs = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	const REGISTER_GROUP *psWalk = psGroup;
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		auRegs[uMember] = psWalk == nullptr ? uRegister : psWalk->uRegister;
		apsChains[uMember] = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auRegs[uMember]);
		ZOR_ASSERT_TEXT(apsChains[uMember] != nullptr, "psUseDefChain");
		psWalk = psWalk != nullptr ? psWalk->psNext : nullptr;
	}
	*papsChains = apsChains;
	*pauRegs = auRegs;
	return uCount;
}

void RegAlloc_SetSourcePair(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                            INST *psInsertBefore, INST *psInst, ZEL_UINT32 uArg, const ARG *psArgs)
{
	// The check on the first half decides for the pair. If the instruction accepts it, both are
	// used directly and no code is added.
	if (CanUseSrcArg(psState, psInst, uArg, &psArgs[0])) {
		SetSrcFromArg(psState, psInst, uArg, &psArgs[0]);
		SetSrcFromArg(psState, psInst, uArg + 1, &psArgs[1]);
		return;
	}
	ARG asCopies[2];
	for (ZEL_UINT32 uHalf = 0; uHalf < 2; uHalf++) {
		asCopies[uHalf] = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		EmitMoveFromSrc(psState, psBlock, psInst, psInsertBefore, &asCopies[uHalf], &psArgs[uHalf]);
		SetSrcFromArg(psState, psInst, uArg + uHalf, &asCopies[uHalf]);
	}
	// The copies replace two adjacent sources, so they are tied together to get consecutive
	// registers in the same order.
	MakeArgsConsecutive(psState, asCopies, 2, REG_GROUP_PRI_MANDATORY, 0);
}

// Sort order: accesses without an index come before all indexed ones, then by ascending array
// offset. An unindexed reference at offset 9 therefore precedes an indexed one at offset 0.
ZEL_INT32 RegAlloc_CompareArrayRefs(const void *pvA, const void *pvB)
{
	const ARRAY_REF *psA = static_cast<const ARRAY_REF *>(pvA);
	const ARRAY_REF *psB = static_cast<const ARRAY_REF *>(pvB);
	if (psA->bIndexed != psB->bIndexed) {
		return psA->bIndexed == 0 ? -1 : 1;
	}
	return CompareUInt32(psA->psArg->uArrayOffset, psB->psArg->uArrayOffset);
}

// Marks the register live across the whole block, on entry and on exit, and asks for a liveness
// record to be made if the block has none.
void RegAlloc_SetRegLiveInBlock(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock,
                                const ARG *psReg)
{
	BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_TRUE);
	LiveSet_SetArgument(psState, &psRecord->sLiveIn, psReg);
	LiveSet_SetArgument(psState, &psRecord->sLiveOut, psReg);
}

void RegAlloc_SetRegLiveInBlockBoth(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                                    const ARG *psReg)
{
	RegAlloc_SetRegLiveInBlock(psState, psRegState->apsLiveness[0], psBlock, psReg);
	// Both entries may point to the same liveness data, which then needs only one update.
	if (psRegState->apsLiveness[1] != psRegState->apsLiveness[0]) {
		RegAlloc_SetRegLiveInBlock(psState, psRegState->apsLiveness[1], psBlock, psReg);
	}
}

void RegAlloc_ClearArrayLiveOut(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, CODEBLOCK *psBlock,
                                ZEL_UINT32 uArray)
{
	ZOR_ASSERT(uArray < psState->uNumVecArrayRegs && psState->apsVecArrayReg[uArray] != nullptr);
	BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE);
	// A block without a record has nothing live to clear.
	if (psRecord == nullptr) {
		return;
	}
	for (ZEL_UINT32 uElem = 0; uElem < psState->apsVecArrayReg[uArray]->uRegs; uElem++) {
		LiveSet_ClearRegister(psState, &psRecord->sLiveOut, ZOR_REGTYPE_REGARRAY, uArray, uElem);
	}
}

void RegAlloc_FixupLiveSetsBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	REGALLOC_STATE *psRegState = static_cast<REGALLOC_STATE *>(pvContext);
	// Both entries are visited even when they are the same data, as clearing a register twice
	// changes nothing.
	for (PROGRAM_LIVENESS *psLiveness : psRegState->apsLiveness) {
		BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE);
		if (psRecord == nullptr) {
			continue;
		}
		// A spilled register has no reference left anywhere: it is live nowhere.
		for (ZEL_UINT32 uIdx = 0; uIdx < psRegState->uResolveCount; uIdx++) {
			LiveSet_ClearRegister(psState, &psRecord->sLiveOut, ZOR_REGTYPE_TEMP, psRegState->psResolveList[uIdx], 0);
			LiveSet_ClearRegister(psState, &psRecord->sLiveIn, ZOR_REGTYPE_TEMP, psRegState->psResolveList[uIdx], 0);
		}
	}
}

// Dataflow step that spreads the need for the resolve registers backwards, from successors to
// predecessors. A block needs them if a successor does, if the first of them is already live out,
// or if the block is in sResolveBlocks. The result tells the solver whether this block's flag
// changed and its predecessors must be looked at again.
ZEL_BOOL RegAlloc_UpdateRegLivenessBlock(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                                         ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData)
{
	(void)psDFG;
	const REGALLOC_RESOLVE_CONTEXT *psCtx = static_cast<const REGALLOC_RESOLVE_CONTEXT *>(pvUserData);
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	ZEL_UINT32 *puFlag = static_cast<ZEL_UINT32 *>(pvBlockData);
	ZEL_BOOL bNeeded = ZEL_FALSE;
	for (ZEL_UINT32 uSucc = 0; uSucc < uNumInputs; uSucc++) {
		// An input can be null and then counts as not needed.
		if (apvInputData[uSucc] != nullptr && *static_cast<const ZEL_UINT32 *>(apvInputData[uSucc]) != 0) {
			bNeeded = ZEL_TRUE;
		}
	}
	// Blocks of other programs take part in the solve but never need it:
	// they get no record.
	BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psCtx->psLiveness, psBlock, ZEL_FALSE);
	if (!bNeeded) {
		const ZEL_BOOL bLiveOut =
		    psRecord != nullptr && LiveSet_CheckArgument(psState, &psRecord->sLiveOut, &psRegState->sResolveReg);
		bNeeded = bLiveOut || BitVectorTree_GetBit(&psRegState->sResolveBlocks, psBlock->uGlobalIdx) != 0 ? ZEL_TRUE
		                                                                                                : ZEL_FALSE;
	}
	const ZEL_UINT32 uOld = *puFlag;
	*puFlag = bNeeded ? 1U : 0U;
	// A record is requested only once the need is established. Both registers become live out and
	// live in, so the need carries on to the predecessors.
	if (bNeeded) {
		psRecord = DceGetBlockLiveInfo(psState, psCtx->psLiveness, psBlock, ZEL_TRUE);
		const ARG *apsRegs[] = {&psRegState->sResolveReg, &psRegState->sResolveRegHigh};
		for (const ARG *psReg : apsRegs) {
			LiveSet_SetArgument(psState, &psRecord->sLiveOut, psReg);
			// Blocks where the register was not yet live on entry are remembered, so a later solve
			// treats them as needing it from the start.
			if (!LiveSet_CheckArgument(psState, &psRecord->sLiveIn, psReg)) {
				LiveSet_SetArgument(psState, &psRecord->sLiveIn, psReg);
				BitVectorTree_SetBit(psState, &psRegState->sResolveBlocks, psBlock->uGlobalIdx, 1);
			}
		}
	}
	return uOld != *puFlag ? ZEL_TRUE : ZEL_FALSE;
}

// Drops the first low or high priority link at or after psGroup and reports whether there was one.
// Mandatory links are stepped over and links before psGroup are not examined. One call removes one
// link, so a caller that needs more has to repeat it.
ZEL_BOOL RegAlloc_DropForwardGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psGroup)
{
	for (REGISTER_GROUP *psWalk = psGroup; psWalk != nullptr && psWalk->psNext != nullptr; psWalk = psWalk->psNext) {
		if (psWalk->ePriority == REG_GROUP_PRI_LOW || psWalk->ePriority == REG_GROUP_PRI_HIGH) {
			DropRegisterGroupLink(psState, psWalk);
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// A null mask selects every argument.
static ZEL_BOOL MaskHas(const ZEL_UINT32 *auMask, ZEL_UINT32 uIdx)
{
	return auMask == nullptr || GetBit(auMask, uIdx) ? ZEL_TRUE : ZEL_FALSE;
}

// Restores the mandatory links between neighbouring arguments that an instruction needs in
// consecutive registers, after some of them were replaced. A pair is handled when either side is
// in the mask: for a run of arguments 2 to 4 with only 3 in the mask, both 2-3 and 3-4 are linked.
void RegAlloc_RelinkArgGroups(ZOR_STATE *psState, const ARG *asArgs, const INST_REG_GROUPS *psGroups,
                              const ZEL_UINT32 *auMask)
{
	for (ZEL_UINT32 uGroup = 0; uGroup < psGroups->uCount; uGroup++) {
		const INST_REG_GROUP *psRun = &psGroups->asGroups[uGroup];
		for (ZEL_UINT32 uIdx = psRun->uStart + 1; uIdx < psRun->uStart + psRun->uCount; uIdx++) {
			const ARG *psPrev = &asArgs[uIdx - 1];
			const ARG *psNext = &asArgs[uIdx];
			// Groups exist for temporaries only, so a pair with another register type is skipped.
			if (psPrev->uType != ZOR_REGTYPE_TEMP || psNext->uType != ZOR_REGTYPE_TEMP ||
			    (!MaskHas(auMask, uIdx - 1) && !MaskHas(auMask, uIdx))) {
				continue;
			}
			REGISTER_GROUP *psPrevNode = FindRegisterGroup(psState, psPrev->uNumber);
			REGISTER_GROUP *psNextNode = FindRegisterGroup(psState, psNext->uNumber);
			// The test for a null successor matters: a group's last member next to an argument
			// without a group would otherwise compare null with null and pass as already linked.
			if (psPrevNode != nullptr && psPrevNode->psNext != nullptr && psPrevNode->psNext == psNextNode) {
				continue;
			}
			const ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrev->uNumber, psPrevNode, psNext->uNumber, psNextNode,
			                                           ZEL_TRUE, REG_GROUP_PRI_MANDATORY);
			// The instruction cannot do without the link, so a refusal is an error and not a case
			// to skip.
			ZOR_ASSERT_TEXT(bRet, "bRet");
		}
	}
}

void RegAlloc_RelinkInstGroups(ZOR_STATE *psState, INST *psInst, const ZEL_UINT32 *auDestMask,
                               const ZEL_UINT32 *auSrcMask)
{
	// One structure serves both queries, so the destinations have to be linked before the source
	// groups overwrite it.
	INST_REG_GROUPS sGroups;
	GetDestRegGroups(psState, psInst, &sGroups);
	RegAlloc_RelinkArgGroups(psState, psInst->asDest, &sGroups, auDestMask);
	GetSrcRegGroups(psState, psInst, &sGroups);
	RegAlloc_RelinkArgGroups(psState, psInst->asArg, &sGroups, auSrcMask);
}
