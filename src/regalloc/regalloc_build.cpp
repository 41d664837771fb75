/*
 * Builds the interference graphs that register allocation colours. RegAlloc_BuildRegState first
 * prepares the nodes with their pool masks and flags, and repeats this while the alternative-copy
 * or array step reports a change. It then scans the program's blocks backwards in two passes that
 * share one live set: the main pass narrows the nodes' pool masks, and the slot pass relies on
 * those masks to pick the nodes that can still take pool 0. At each instruction the destinations
 * meet what is live after it and leave the set, then old destinations and sources become live. The
 * node lookups expect RegAlloc_IsArgNode to have accepted the operand first.
 */
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/walk.h"
#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"
#include "ir/hw_forms.h"
#include "ir/hw_moves.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/opcode.h"
#include "ir/reg_access.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/regalloc_state.h"

void RegAlloc_PrepareBuild(ZOR_STATE *psState, REGALLOC_STATE *psRegState);

// Size of the destination array that AddInstInterference keeps on the stack; an assertion there
// stops an instruction with more recorded destinations.
#define ZOR_MAX_NONSPECIAL_DEST_COUNT 64U
#define ALL_CHANNELS 0xFU
// Slot and internal registers cannot be reached through an index.
#define INDEXED_EXCLUDED_POOLS 0x3U
#define ALL_ALLOCABLE_POOLS ((1U << POOL_TYPE_ALLOCABLE_COUNT) - 1)
// Alternative copies settle every conflict in one round; the bound only guards.
#define MAX_BUILD_ROUNDS 8U

// One row per hardware register type an operand may take, with its pool list and first pool.
typedef struct POOL_SOURCE_TAG {
	ZEL_UINT32 eRegType;
	ZEL_UINT32 eColourType;
} POOL_SOURCE;

// A register type without a row adds no pools, so an operand that accepts none of these types ends
// up with an empty mask.
static const POOL_SOURCE g_asRegAllocPoolSources[] = {
    {ZOR_REGTYPE_HWTEMP, COLOUR_TYPE_TEMP},
    {ZOR_REGTYPE_INTERNAL, COLOUR_TYPE_INTERNAL},
    {ZOR_REGTYPE_SLOT, COLOUR_TYPE_SLOT},
    {ZOR_REGTYPE_SHARED, COLOUR_TYPE_SHARED},
    {ZOR_REGTYPE_VERTEX_INPUT, COLOUR_TYPE_VERTEX_INPUT},
};

// The pools of one row that a slot encoding numbers up to uMax (ZOR_UNDEF: no limit) reaches at uOffset.
static ZEL_UINT32 PoolsBelowLimit(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, ZEL_UINT32 eColourType,
                                  ZEL_UINT32 uMax, ZEL_UINT32 uOffset)
{
	// Each pool is judged by its first hardware number plus uOffset. With base 0, uMax 127 and
	// uOffset 4, a pool starting at 120 is reachable, while one starting at 124 is not, since 124
	// > 123.
	const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eColourType];
	// Testing uMax against uOffset here keeps the unsigned subtraction in the loop from wrapping
	// to a huge limit.
	if (psConfig->psPoolList == nullptr || uMax < uOffset) {
		return 0;
	}
	// Pools hold colour numbers; the slot limit is a hardware number.
	const ZEL_UINT32 uBase = psConfig->uBaseNum == ZOR_UNDEF ? 0 : psConfig->uBaseNum;
	ZEL_UINT32 uMask = 0;
	for (ZEL_UINT32 uPool = 0; uPool < psConfig->psPoolList->uCount; uPool++) {
		const POOL *psPool = &psConfig->psPoolList->asPools[uPool];
		// The sum is taken in 64 bits so that a large pool start plus the base cannot wrap and
		// pass the limit test.
		const ZEL_UINT64 uHwStart = static_cast<ZEL_UINT64>(psPool->uStart) + uBase;
		// Stopping at the first pool out of reach relies on the list being in ascending order of
		// start. Only the start is compared, so a pool that begins within the limit counts in
		// full.
		if (uMax != ZOR_UNDEF && uHwStart > uMax - uOffset) {
			break;
		}
		// Temporary slot limits are pool ends; a limit inside a pool would admit unencodable registers.
		ZOR_ASSERT(eColourType != COLOUR_TYPE_TEMP || uMax == ZOR_UNDEF || uOffset != 0 || psPool->uSize == 0 ||
		           uHwStart + psPool->uSize - 1 <= uMax);
		// Bits are numbered across all colour types: the type's first pool plus the position in
		// its own list. This is the numbering used by uPoolFlags in the nodes.
		uMask |= 1U << (psConfig->eFirstPool + uPool);
	}
	return uMask;
}

// The pools of every register type the operand slot accepts, each up to the slot's largest number.
static ZEL_UINT32 OperandPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psInst,
                                  ZEL_UINT32 uIdx, ZEL_BOOL bDest, ZEL_UINT32 uOffset)
{
	// The result is the union over the rows, so a slot that takes several register types offers
	// the pools of each. Zero means that no register can serve the operand directly; AddUseNode
	// asserts against that for a read.
	ZEL_UINT32 uMask = 0;
	for (const POOL_SOURCE &sRow : g_asRegAllocPoolSources) {
		// Under NO_INTERNALREGS_ALLOC there are no internal registers: a slot
		// must not look satisfiable through them, so that the value gets a
		// copy it can use instead of a pool that can never be filled.
		if (sRow.eColourType == COLOUR_TYPE_INTERNAL && psRegState->asColourConfig[sRow.eColourType].uMaxAvailRegs == 0) {
			continue;
		}
		// Reset for each row, so a limit reported for one register type cannot carry over to the
		// next.
		ZEL_UINT32 uMax = ZOR_UNDEF;
		const ZEL_BOOL bAccepted =
		    bDest ? CanUseDest(psState, psInst, uIdx, ZOR_REGTYPE_TEMP, sRow.eRegType, ZOR_UNDEF, &uMax)
		          : CanUseSrcWithLimit(psState, psInst, uIdx, sRow.eRegType, ZOR_UNDEF, &uMax);
		if (bAccepted) {
			uMask |= PoolsBelowLimit(psState, psRegState, sRow.eColourType, uMax, uOffset);
		}
	}
	return uMask;
}

ZEL_UINT32 RegAlloc_GetSrcPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psInst,
                                   ZEL_UINT32 uArg, ZEL_UINT32 uOffset)
{
	ZEL_UINT32 uMask = OperandPoolMask(psState, psRegState, psInst, uArg, ZEL_FALSE, uOffset);
	// This bit is added after the operand query, so for these two opcodes the arguments past the
	// first are offered pool 3 even if the query did not yield it.
	if ((psInst->eOpcode == IMOVLOAD || psInst->eOpcode == IIDXLOAD) && uArg > 0) {
		uMask |= 1U << 3;
	}
	return uMask;
}

ZEL_UINT32 RegAlloc_GetDestPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const INST *psInst,
                                    ZEL_UINT32 uDest, ZEL_UINT32 uOffset)
{
	return OperandPoolMask(psState, psRegState, psInst, uDest, ZEL_TRUE, uOffset);
}

// Tells whether a predicated instruction has to be treated as depending on what its destinations
// held before. RegAlloc_GetCopySourceArg uses this to reject a move as a plain copy, because with
// the predicate false the destination would not equal the source.
ZEL_BOOL InstHasPredicatedOldDest(const INST *psInst)
{
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	// Instructions with either flag count as dependent without a look at their old destinations.
	if ((psDesc->uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 || (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0) {
		return ZEL_TRUE;
	}
	// apsOldDest may be null as a whole, and single entries may be null too; both mean that no old
	// value is recorded.
	for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
		if (psInst->apsOldDest[uDest] != nullptr) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Returns the index of the argument whose value the destination duplicates, or ZOR_UNDEF. The
// build leaves out the edge between such a pair, so a wrong answer here would let two different
// values share a register.
ZEL_UINT32 RegAlloc_GetCopySourceArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest)
{
	if (psInst->eOpcode == IMOV || psInst->eOpcode == ISELECT_FIRST_VALID) {
		ZOR_ASSERT(uDest == 0);
		if ((psInst->eOpcode == IMOV && GetInstFlag(psInst, INST_RESERVED7)) || InstHasPredicatedOldDest(psInst)) {
			return ZOR_UNDEF;
		}
		return 0;
	}
	return ZOR_UNDEF;
}

// The vector array an array operand names, when its elements are temporaries.
static const VEC_ARRAY_REG *TempArrayOfArg(ZOR_STATE *psState, const ARG *psArg)
{
	// The assertions demand a valid array number and an existing array. A null result therefore
	// means just one thing: the elements are not temporaries.
	ZOR_ASSERT(psArg->uNumber < psState->uNumVecArrayRegs);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
	ZOR_ASSERT(psArray != nullptr);
	return psArray->uRegType == ZOR_REGTYPE_TEMP ? psArray : nullptr;
}

// Maps a single-register operand to its node. The array case asserts a temporary array and an
// offset inside it, which RegAlloc_IsArgNode checks for operands that are not indexed.
ZEL_UINT32 RegAlloc_GetArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
	ZOR_STATE *psState = psRegState->psState;
	switch (psArg->uType) {
	case ZOR_REGTYPE_REGARRAY: {
		// Elements are consecutive temporaries: an array with base temporary 10 and offset 2 gives
		// the node of temporary 12.
		const VEC_ARRAY_REG *psArray = TempArrayOfArg(psState, psArg);
		ZOR_ASSERT(psArray != nullptr && psArg->uArrayOffset < psArray->uRegs);
		return RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg + psArg->uArrayOffset);
	}
	case ZOR_REGTYPE_SHARED:
		return RegAlloc_GetNode(psRegState, ZOR_REGTYPE_SHARED, psArg->uNumber);
	default:
		return RegAlloc_GetNode(psRegState, psArg->uType, psArg->uNumber);
	}
}

// Yields the half-open range of nodes, *puStart up to but not including *puEnd, that an indexed or
// whole-array operand may touch.
void RegAlloc_GetArrayNodeRange(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_UINT32 *puStart,
                                ZEL_UINT32 *puEnd)
{
	ZOR_STATE *psState = psRegState->psState;
	// An indexed shared operand carries no array bounds, so it is taken to reach from its own
	// number to the last shared register. With 8 shared registers and number 5, the range covers
	// 5, 6 and 7.
	if (psArg->uType == ZOR_REGTYPE_SHARED) {
		ZOR_ASSERT(psRegState->eProgram == PROGRAM_SECONDARY && psRegState->uSharedCount != 0);
		*puStart = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_SHARED, psArg->uNumber);
		*puEnd = psRegState->uSharedBase + psRegState->uSharedCount;
		return;
	}
	// The operand's own offset is ignored, as an index can land on any element. Base temporary 10
	// with 4 registers gives the nodes of temporaries 10 to 13. The array must not be empty, or
	// the "uRegs - 1" below would wrap.
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY);
	const VEC_ARRAY_REG *psArray = TempArrayOfArg(psState, psArg);
	ZOR_ASSERT(psArray != nullptr && psArray->uRegs != 0);
	*puStart = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg);
	*puEnd = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg + psArray->uRegs - 1) + 1;
}

// Decides whether an operand stands for something this allocation colours. Callers ask this before
// RegAlloc_GetArgNode or RegAlloc_GetArrayNodeRange, whose assertions fail for operands refused
// here.
ZEL_BOOL RegAlloc_IsArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_BOOL bIndexed)
{
	ZOR_STATE *psState = psRegState->psState;
	switch (psArg->uType) {
	case ZOR_REGTYPE_TEMP:
		return (RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArg->uNumber))->auFlags &
		        NODE_FLAG_NONALLOC) == 0
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	case ZOR_REGTYPE_REGARRAY:
	case ZOR_REGTYPE_WHOLEARRAY: {
		const VEC_ARRAY_REG *psArray = TempArrayOfArg(psState, psArg);
		if (psArray == nullptr || psArray->uRegs == 0) {
			return ZEL_FALSE;
		}
		// A fixed offset past the end names no element. With an index the offset is not tested,
		// because the whole array is then used as the range.
		if (psArg->uType == ZOR_REGTYPE_REGARRAY && !bIndexed && psArg->uArrayOffset >= psArray->uRegs) {
			return ZEL_FALSE;
		}
		// The first element's flag answers for the whole array, so the elements must be marked
		// non-allocable together, as MarkSecondaryResultsNonAlloc does.
		return (RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg))->auFlags &
		        NODE_FLAG_NONALLOC) == 0
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	case ZOR_REGTYPE_SHARED:
		// Shared registers are coloured only while building the secondary program; elsewhere they
		// are not nodes of the allocation.
		return psRegState->eProgram == PROGRAM_SECONDARY && psArg->uNumber < psRegState->uSharedCount ? ZEL_TRUE
		                                                                                                : ZEL_FALSE;
	case ZOR_REGTYPE_VERTEX_INPUT:
	case ZOR_REGTYPE_INTERNAL:
	case ZOR_REGTYPE_SLOT:
	case ZOR_REGTYPE_HWTEMP:
		// These only appear once registers are assigned.
		ZOR_UNREACHABLE();
	default:
		return ZEL_FALSE;
	}
}


/* The scan's live set. */

typedef struct SCAN_LIVE_SET_TAG {
	// Nodes live at the current point of the backward scan. Entries of auChans and auKey have
	// meaning only for members of this set; MakeLive overwrites them when a node enters, so they
	// need no clearing.
	SPARSE_SET *psLive;
	// Four channel bits per node, eight nodes a word.
	ZEL_UINT32 *auChans;
	// Access class shared by the reads seen since the node became live, or 0 if there is none or
	// they differ.
	ZEL_UINT32 *auKey;
	INTF_GRAPH *psGraph;
	PROGRAM_LIVENESS *psLiveness;
	// True in the main pass. In the slot pass TakesPart limits the scan to nodes that may still
	// use pool 0.
	ZEL_BOOL bMain;
} SCAN_LIVE_SET;

static ZEL_UINT32 GetChans(const SCAN_LIVE_SET *psSet, ZEL_UINT32 uNode)
{
	// Node 10 lies in word 1 at shift 8, so its channels are bits 8 to 11 of that word.
	return (psSet->auChans[uNode / 8] >> ((uNode % 8) * 4)) & ALL_CHANNELS;
}

// Replaces the node's four bits and leaves its seven neighbours alone. uChans is not masked, so it
// must fit in four bits.
static void SetChans(SCAN_LIVE_SET *psSet, ZEL_UINT32 uNode, ZEL_UINT32 uChans)
{
	const ZEL_UINT32 uShift = (uNode % 8) * 4;
	psSet->auChans[uNode / 8] = (psSet->auChans[uNode / 8] & ~(ALL_CHANNELS << uShift)) | (uChans << uShift);
}

// Filters the nodes for the current pass. In the slot pass the answer rests on pool masks that the
// main pass has already narrowed, which is why the main pass has to run first.
static ZEL_BOOL TakesPart(const REGALLOC_STATE *psRegState, const SCAN_LIVE_SET *psSet, ZEL_UINT32 uNode)
{
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if ((psNode->auFlags & NODE_FLAG_NONALLOC) != 0) {
		return ZEL_FALSE;
	}
	return psSet->bMain || (psNode->uPoolFlags & 1U) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Adds a node to the live set or merges a further read into its entry. Channels accumulate: a read
// of 0x1 followed by one of 0x4 leaves 0x5.
static void MakeLive(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet, ZEL_UINT32 uNode,
                     ZEL_UINT32 uChans, ZEL_UINT32 uKey)
{
	if (!TakesPart(psRegState, psSet, uNode)) {
		return;
	}
	if (SparseSet_IsMember(psSet->psLive, uNode)) {
		SetChans(psSet, uNode, GetChans(psSet, uNode) | uChans);
		// Reads with different keys cancel the access-class exception. After keys 5 and 7 the
		// entry is 0, and a later 5 does not restore it, since 0 differs from 5.
		if (psSet->auKey[uNode] != uKey) {
			psSet->auKey[uNode] = 0;
		}
		return;
	}
	SparseSet_Add(psState, psSet->psLive, uNode);
	SetChans(psSet, uNode, uChans);
	psSet->auKey[uNode] = uKey;
}

// One destination of an instruction, as the half-open node range uStart to uEnd. uCopySource is a
// node or ZOR_UNDEF, and eAccessClass 0 means no class.
typedef struct DEF_RECORD_TAG {
	ZEL_UINT32 uStart;
	ZEL_UINT32 uEnd;
	ZEL_UINT32 uCopySource;
	ZEL_UINT32 eAccessClass;
	ZEL_UINT32 uPoolMask;
	ZEL_BOOL bNoSpill;
	ZEL_UINT32 uChans;
	// An indexed write may leave any element as it was: the range stays live.
	ZEL_BOOL bIndexed;
} DEF_RECORD;

// Enters an instruction's destinations while the live set still describes the point just after it.
// Edges are added for unused destinations as well, because their registers are overwritten all the
// same.
static void AddDefInterference(ZOR_STATE *psState, REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet,
                               const DEF_RECORD *asDefs, ZEL_UINT32 uDefCount, ZEL_UINT32 uOrder)
{
	for (ZEL_UINT32 uDef = 0; uDef < uDefCount; uDef++) {
		const DEF_RECORD *psDef = &asDefs[uDef];
		for (ZEL_UINT32 uNode = psDef->uStart; uNode < psDef->uEnd; uNode++) {
			ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
			psNode->uPoolFlags &= psDef->uPoolMask;
			if (psDef->bNoSpill) {
				psNode->auFlags |= NODE_FLAG_NO_SPILL;
			}
			psNode->auFlags |= NODE_FLAG_USED;
			for (ZEL_UINT32 uIdx = 0; uIdx < psSet->psLive->uCount; uIdx++) {
				const ZEL_UINT32 uLive = psSet->psLive->auDense[uIdx];
				// A copy's source holds the same value as the destination, so both may sit in one
				// register even while the source lives on.
				if (uLive == uNode || uLive == psDef->uCopySource) {
					continue;
				}
				// No edge is needed here if the live node's reads all carried the access class of
				// this definition. Class 0 is shut out first, or else two values without a class
				// would match.
				if (psDef->eAccessClass != 0 && psSet->auKey[uLive] == psDef->eAccessClass) {
					continue;
				}
				// Only overlapping channels conflict: a write of 0x3 does not disturb a node of
				// which just 0xC is still read.
				if ((GetChans(psSet, uLive) & psDef->uChans) != 0) {
					IntfGraphAddEdge(psState, psSet->psGraph, uNode, uLive);
				}
			}
			// Destinations of one instruction are written together, so they get edges among
			// themselves whether or not they are live and whatever their channels.
			for (ZEL_UINT32 uOther = 0; uOther < uDefCount; uOther++) {
				// A range is one chain: its members never share a register anyway.
				if (uOther == uDef && psDef->uEnd - psDef->uStart > 1) {
					continue;
				}
				for (ZEL_UINT32 uOtherNode = asDefs[uOther].uStart; uOtherNode < asDefs[uOther].uEnd; uOtherNode++) {
					if (uOtherNode != uNode) {
						IntfGraphAddEdge(psState, psSet->psGraph, uNode, uOtherNode);
					}
				}
			}
			if (psDef->bIndexed) {
				psNode->uPoolFlags &= ~INDEXED_EXCLUDED_POOLS;
			}
			// Blocks are scanned from last to first instruction, so within a block the number of
			// the earliest definition is the one that remains.
			psNode->uOrder = uOrder;
		}
	}
	// Removal waits for a second loop so that each destination is compared with the same live set,
	// and so that the set does not change while its dense array is being walked.
	for (ZEL_UINT32 uDef = 0; uDef < uDefCount; uDef++) {
		if (asDefs[uDef].bIndexed) {
			continue;
		}
		for (ZEL_UINT32 uNode = asDefs[uDef].uStart; uNode < asDefs[uDef].uEnd; uNode++) {
			// A destination that nothing reads later was not live, hence the membership test
			// before the removal.
			if (SparseSet_IsMember(psSet->psLive, uNode)) {
				SparseSet_Remove(psState, psSet->psLive, uNode);
			}
		}
	}
}

// A multi-register IMOVHW that moves register k to register k, one whole
// register each, has read every source before it writes the same register.
static ZEL_BOOL MovHwReadsEachSourceOnce(const INST *psInst)
{
	const MOVHW_PARAMS *psParams = psInst->u.psMovHw;
	// These conversions are accepted at once, without a look at swizzle, index or element format.
	if (psParams->eConversion <= MOVHW_CONV_FMT_LAST_PLAIN) {
		return ZEL_TRUE;
	}
	// The range test on eConversion must come before the table lookup below. An unset swizzle or
	// an indexed side means that the register pairing is not known to be k to k.
	if (psParams->eConversion >= MOVHW_CONV_FORMAT_COUNT || psParams->uSwizzle == ZOR_UNDEF ||
	    psParams->eIndexType == MOVHW_INDEX_SRC || psParams->eIndexType == MOVHW_INDEX_DST) {
		return ZEL_FALSE;
	}
	const MOVHW_CONVERSION *psConversion = &g_asConversion[psParams->eConversion];
	// Both sides must hold one element per register; otherwise one register would be touched by
	// more than one step of the move.
	const ZEL_UINT32 aeFormats[] = {psConversion->eDestElemFormat, psConversion->eSrcElemFormat};
	for (ZEL_UINT32 eFormat : aeFormats) {
		if (eFormat >= CONV_ELEM_FORMAT_COUNT || g_asConvElementFormat[eFormat].uElementsPerReg != 1) {
			return ZEL_FALSE;
		}
	}
	// The identity swizzle over the registers moved.
	if (psParams->uBurstCount > MOVHW_MAX_BURST_COUNT) {
		return ZEL_FALSE;
	}
	// Only the swizzle nibbles of registers really moved are compared. With four bits per nibble
	// and a burst of 2 the mask is 0xFF, so the low byte has to be 0x10.
	const ZEL_UINT32 uMask = (1U << (psParams->uBurstCount * MOVHW_SWIZZLE_NIBBLE_BITS)) - 1;
	return (psParams->uSwizzle & uMask) == (0x3210U & uMask) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether an IMOVHW's sources and destinations may share registers.
static ZEL_BOOL SourcesMustAvoidDests(const INST *psInst)
{
	// A true result means that sources and destinations must be kept apart. Any opcode with this
	// flag bit gets it, not just IMOVHW.
	if ((g_psInstDesc[psInst->eOpcode].uFlags2 & 0x2U) != 0) {
		return ZEL_TRUE;
	}
	// An IMOVHW with at most one destination, or with four arguments, is exempt from the check on
	// how its registers pair up.
	if (psInst->eOpcode != IMOVHW || psInst->uDestCount <= 1 || GetArgumentCount(psInst) == 4) {
		return ZEL_FALSE;
	}
	return MovHwReadsEachSourceOnce(psInst) ? ZEL_FALSE : ZEL_TRUE;
}

// Records one read of one node: it becomes live above the instruction and its pools shrink to
// those the operand accepts. Block terminators pass a null psInst and no destinations.
static void AddUseNode(ZOR_STATE *psState, REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet, const INST *psInst,
                       ZEL_UINT32 uNode, ZEL_UINT32 uChans, ZEL_UINT32 uPools, const DEF_RECORD *asDefs,
                       ZEL_UINT32 uDefCount)
{
	if (!TakesPart(psRegState, psSet, uNode)) {
		return;
	}
	// An empty mask would leave the node without any pool to be coloured from, so it is caught
	// here, after nodes outside this pass have been dropped.
	ZOR_ASSERT(uPools != 0);
	// Only an ISIDEEFFECTMARK with a mark supplies a key. Any other read passes 0, which cancels a
	// key that the node already had.
	const ZEL_UINT32 uKey =
	    psInst != nullptr && psInst->eOpcode == ISIDEEFFECTMARK && psInst->u.psMark != nullptr ? psInst->u.psMark->uWord0 : 0;
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if (uChans != ALL_CHANNELS) {
		psNode->auFlags |= NODE_FLAG_PARTIAL_USE;
	}
	MakeLive(psState, psRegState, psSet, uNode, uChans, uKey);
	psNode->auFlags |= NODE_FLAG_USED;
	psNode->uPoolFlags &= uPools;
	// A source that dies here has normally no edge to the destinations, as they were entered
	// before it became live. Instructions that need the two apart get those edges explicitly.
	if (psInst != nullptr && SourcesMustAvoidDests(psInst)) {
		for (ZEL_UINT32 uDef = 0; uDef < uDefCount; uDef++) {
			for (ZEL_UINT32 uDefNode = asDefs[uDef].uStart; uDefNode < asDefs[uDef].uEnd; uDefNode++) {
				if (uDefNode != uNode) {
					IntfGraphAddEdge(psState, psSet->psGraph, uNode, uDefNode);
				}
			}
		}
	}
}

// An operand that reaches a range of nodes: an indexed one or a whole array.
static ZEL_BOOL IsRangeArg(const ARG *psArg, ZEL_BOOL bIndexed)
{
	// Without an index, an array element or shared register is a single node; a whole-array
	// operand is a range in either case.
	return psArg->uType == ZOR_REGTYPE_WHOLEARRAY || (bIndexed && (psArg->uType == ZOR_REGTYPE_REGARRAY ||
	                                                               psArg->uType == ZOR_REGTYPE_SHARED))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Every node an indexed or whole-array read may reach is live before it.
static void AddRangeUse(ZOR_STATE *psState, REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet, const INST *psInst,
                        const ARG *psArg, const DEF_RECORD *asDefs, ZEL_UINT32 uDefCount)
{
	// In the main pass these reads take pool 0 away from the nodes they reach, so the slot pass
	// has nothing left to record for them.
	if (!psSet->bMain) {
		return;
	}
	ZEL_UINT32 uStart = 0;
	ZEL_UINT32 uEnd = 0;
	RegAlloc_GetArrayNodeRange(psRegState, psArg, &uStart, &uEnd);
	// Which element is read is unknown, so each is taken as read in full and barred from the pools
	// an index cannot reach.
	for (ZEL_UINT32 uNode = uStart; uNode < uEnd; uNode++) {
		AddUseNode(psState, psRegState, psSet, psInst, uNode, ALL_CHANNELS, ALL_ALLOCABLE_POOLS & ~INDEXED_EXCLUDED_POOLS,
		           asDefs, uDefCount);
	}
}

// Moves the live set from just after an instruction to just before it. The order matters: first
// the destinations with their edges and removal, then the old destinations and arguments as reads,
// so that a register both read and written stays live above.
static void AddInstInterference(ZOR_STATE *psState, REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet,
                                const INST *psInst, ZEL_UINT32 uOrder)
{
	DEF_RECORD asDefs[ZOR_MAX_NONSPECIAL_DEST_COUNT];
	ZEL_UINT32 uDefCount = 0;
	const ZEL_UINT32 eAccessClass = GetInstAccessClass(psState, psInst);
	// Values defined by these instructions are flagged so that the allocator does not spill them.
	const ZEL_BOOL bNoSpill = psInst->eOpcode == ISWITCHVALUE ||
	                                  (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0
	                              ? ZEL_TRUE
	                              : ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		const ZEL_BOOL bIndexed = IsDestIndexed(psState, psInst, uDest);
		if (!RegAlloc_IsArgNode(psRegState, psDest, bIndexed)) {
			continue;
		}
		DEF_RECORD sDef = {};
		sDef.bIndexed = bIndexed;
		if (IsRangeArg(psDest, bIndexed)) {
			// The slot graph holds no value an index can reach.
			if (!psSet->bMain) {
				continue;
			}
			RegAlloc_GetArrayNodeRange(psRegState, psDest, &sDef.uStart, &sDef.uEnd);
		} else {
			sDef.uStart = RegAlloc_GetArgNode(psRegState, psDest);
			sDef.uEnd = sDef.uStart + 1;
			// Destinations outside this pass are left out of asDefs, so neither edges nor source
			// conflicts are made for them.
			if (!TakesPart(psRegState, psSet, sDef.uStart)) {
				continue;
			}
		}
		ZOR_ASSERT(uDefCount < ZOR_MAX_NONSPECIAL_DEST_COUNT);
		DEF_RECORD *psDef = &asDefs[uDefCount++];
		*psDef = sDef;
		psDef->uCopySource = ZOR_UNDEF;
		const ZEL_UINT32 uCopyArg = RegAlloc_GetCopySourceArg(psState, psInst, uDest);
		if (uCopyArg != ZOR_UNDEF) {
			ZOR_ASSERT(uCopyArg < GetArgumentCount(psInst));
			const ARG *psCopy = &psInst->asArg[uCopyArg];
			// Only a copy source that is one node can be exempted. An indexed or whole-array
			// source leaves uCopySource at ZOR_UNDEF, and the destination then conflicts with
			// everything live.
			if (!IsRangeArg(psCopy, IsSrcIndexed(psState, psInst, uCopyArg)) &&
			    RegAlloc_IsArgNode(psRegState, psCopy, ZEL_FALSE)) {
				psDef->uCopySource = RegAlloc_GetArgNode(psRegState, psCopy);
			}
		}
		psDef->eAccessClass = eAccessClass;
		psDef->uPoolMask = RegAlloc_GetDestPoolMask(psState, psRegState, psInst, uDest, 0);
		psDef->bNoSpill = bNoSpill;
		// The first destination of an IFOP conflicts only on the channels it writes; other
		// destinations count as whole registers.
		psDef->uChans = psInst->eOpcode == IFOP && uDest == 0 ? FOP_GetDestWriteMask(psState, psInst) : ALL_CHANNELS;
	}
	// This has to precede the reads below: had they been made live first, each source would
	// conflict with the destinations and could not share their register.
	AddDefInterference(psState, psRegState, psSet, asDefs, uDefCount, uOrder);
	// The previous value of a destination is entered as a read, so it is live before the
	// instruction although the destination itself was just removed.
	for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
		const ARG *psOld = psInst->apsOldDest[uDest];
		const ZEL_BOOL bIndexed = psOld != nullptr ? IsDestIndexed(psState, psInst, uDest) : ZEL_FALSE;
		if (psOld == nullptr || !RegAlloc_IsArgNode(psRegState, psOld, bIndexed)) {
			continue;
		}
		if (IsRangeArg(psOld, bIndexed)) {
			AddRangeUse(psState, psRegState, psSet, psInst, psOld, asDefs, uDefCount);
		} else {
			AddUseNode(psState, psRegState, psSet, psInst, RegAlloc_GetArgNode(psRegState, psOld),
			           GetLiveBytesInDest(psState, psInst, uDest), 0x7fU, asDefs, uDefCount);
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		const ZEL_BOOL bIndexed = IsSrcIndexed(psState, psInst, uArg);
		if (!RegAlloc_IsArgNode(psRegState, psArg, bIndexed)) {
			continue;
		}
		if (IsRangeArg(psArg, bIndexed)) {
			AddRangeUse(psState, psRegState, psSet, psInst, psArg, asDefs, uDefCount);
		} else {
			AddUseNode(psState, psRegState, psSet, psInst, RegAlloc_GetArgNode(psRegState, psArg),
			           GetLiveChansInArg(psState, psInst, uArg),
			           RegAlloc_GetSrcPoolMask(psState, psRegState, psInst, uArg, 0), asDefs, uDefCount);
		}
	}
}

// The entry of the sample-rate phase of a split program.
static ZEL_BOOL IsSampleRateEntry(const ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const CODEBLOCK *psBlock)
{
	return psRegState->eProgram == PROGRAM_MAIN_SAMPLERATE && (psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0 &&
	               psState->psMainLastFragment != nullptr && psBlock == psState->psMainLastFragment->sCfg.psEntry
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The sample-rate phase has no definition of what it is handed at the phase
// change: the change itself writes every such value while everything live
// at the entry is, in whole registers (no channel or access-class exception).
static void AddPhaseChangeInterference(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, SCAN_LIVE_SET *psSet,
                                       REGISTER_LIVESET *psLiveIn)
{
	// Expects the scan of the entry block to be finished, so that the live set describes the
	// block's start.
	BVT_ITERATOR sIter;
	for (LiveSet_IterInitForType(psState, psLiveIn, ZOR_REGTYPE_TEMP, &sIter); BitVectorTree_IterContinue(&sIter);
	     BitVectorTree_IterNext(&sIter)) {
		const ZEL_UINT32 uTemp = BitVectorTree_IterCurrent(&sIter);
		// Numbers at or above the current temporary count have no node and must not reach the
		// lookup.
		if (uTemp >= psState->uNumRegisters) {
			continue;
		}
		const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp);
		if (!TakesPart(psRegState, psSet, uNode)) {
			continue;
		}
		// Every live-in temporary is set against everything live at the entry, even where the
		// normal scan had left out an edge because of channels, a copy or an access class.
		for (ZEL_UINT32 uIdx = 0; uIdx < psSet->psLive->uCount; uIdx++) {
			const ZEL_UINT32 uLive = psSet->psLive->auDense[uIdx];
			if (uLive != uNode) {
				IntfGraphAddEdge(psState, psSet->psGraph, uNode, uLive);
			}
		}
	}
}

typedef struct BUILD_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	SCAN_LIVE_SET *psSet;
} BUILD_CONTEXT;

static void BuildBlockCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	BUILD_CONTEXT *psCtx = static_cast<BUILD_CONTEXT *>(pvContext);
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	SCAN_LIVE_SET *psSet = psCtx->psSet;
	// Each block starts from its own live-out set; nothing carries over from the block scanned
	// before.
	psSet->psLive->uCount = 0;
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psSet->psLiveness, psBlock, ZEL_FALSE);
	if (psInfo != nullptr) {
		BVT_ITERATOR sIter;
		LiveSet_IterInitForType(psState, &psInfo->sLiveOut, ZOR_REGTYPE_TEMP, &sIter);
		for (; BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
			const ZEL_UINT32 uTemp = BitVectorTree_IterCurrent(&sIter);
			if (uTemp < psState->uNumRegisters) {
				// A value that leaves the block is taken as fully live with key 0, so inside this
				// block it gets neither the channel nor the access-class exception.
				MakeLive(psState, psRegState, psSet, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp),
				         ALL_CHANNELS, 0);
			}
		}
		// Shared registers are nodes only for the secondary program, and they join only in the
		// main pass.
		if (psSet->bMain && psRegState->eProgram == PROGRAM_SECONDARY) {
			LiveSet_IterInitForType(psState, &psInfo->sLiveOut, ZOR_REGTYPE_SHARED, &sIter);
			for (; BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
				const ZEL_UINT32 uReg = BitVectorTree_IterCurrent(&sIter);
				if (uReg < psRegState->uSharedCount) {
					MakeLive(psState, psRegState, psSet, psRegState->uSharedBase + uReg, ALL_CHANNELS, 0);
				}
			}
		}
	}
	// The terminator's reads happen after every instruction.
	const ARG *psTermArg = nullptr;
	if (psBlock->eType == CBTYPE_SWITCH) {
		psTermArg = &psBlock->u.sSwitch.sArg;
	}
	if (psTermArg != nullptr && RegAlloc_IsArgNode(psRegState, psTermArg, ZEL_FALSE)) {
		// The switch value is restricted to pool 0, the slot pool, like the counter of a BRLT
		// block.
		AddUseNode(psState, psRegState, psSet, nullptr, RegAlloc_GetArgNode(psRegState, psTermArg), ALL_CHANNELS, 1U, nullptr, 0);
	}
	if (psBlock->eType == CBTYPE_BRLT) {
		// The counter is read and rewritten by the branch, in a slot register.
		const CODEBLOCK_BRLT *psBRLT = &psBlock->u.sBRLT;
		// In backward order the write of the counter comes first and its read second. If both name
		// the same node, it is removed and then made live again.
		if (RegAlloc_IsArgNode(psRegState, &psBRLT->sDest, ZEL_FALSE)) {
			DEF_RECORD sDef = {};
			sDef.uStart = RegAlloc_GetArgNode(psRegState, &psBRLT->sDest);
			sDef.uEnd = sDef.uStart + 1;
			sDef.uCopySource = ZOR_UNDEF;
			sDef.uPoolMask = 1U;
			sDef.uChans = ALL_CHANNELS;
			if (TakesPart(psRegState, psSet, sDef.uStart)) {
				AddDefInterference(psState, psRegState, psSet, &sDef, 1, psBlock->uInstCount);
			}
		}
		if (RegAlloc_IsArgNode(psRegState, &psBRLT->sSource, ZEL_FALSE)) {
			AddUseNode(psState, psRegState, psSet, nullptr, RegAlloc_GetArgNode(psRegState, &psBRLT->sSource),
			           ALL_CHANNELS, 1U, nullptr, 0);
		}
	}
	// Numbers match positions in the block: with 5 instructions the branch above has order 5, the
	// last instruction 4 and the first 0.
	ZEL_UINT32 uOrder = psBlock->uInstCount;
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		uOrder--;
		AddInstInterference(psState, psRegState, psSet, psInst, uOrder);
	}
	// All instructions have been scanned by now, so the live set holds what is live at the block's
	// entry.
	if (psInfo != nullptr && IsSampleRateEntry(psState, psRegState, psBlock)) {
		AddPhaseChangeInterference(psState, psRegState, psSet, &psInfo->sLiveIn);
	}
}

// The secondary program's results become shared registers: no other
// program colours them.
static void MarkSecondaryResultsNonAlloc(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	// Must run before MarkUsedTemps, which skips nodes marked here and so does not flag them as
	// used.
	const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_SECONDARY];
	for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		// Results that belong to an array are passed over; the second loop marks arrays by their
		// type instead.
		if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP || psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			ZOR_ASSERT(psFixedReg->auVRegNum[uReg] < psState->uNumRegisters);
			RegAlloc_MarkNodeNonAlloc(psRegState, psFixedReg->auVRegNum[uReg]);
		}
	}
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || psArray->uRegType != ZOR_REGTYPE_TEMP ||
		    (psArray->eArrayType != ARRAY_TYPE_DRIVER_CONSTS && psArray->eArrayType != ARRAY_TYPE_EXPLICIT_SECATTR)) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
			ZOR_ASSERT(psArray->uBaseReg + uReg < psState->uNumRegisters);
			RegAlloc_MarkNodeNonAlloc(psRegState, psArray->uBaseReg + uReg);
		}
	}
}

static void MarkUsedTemps(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
		const ZEL_UINT32 uNode = psRegState->uTempStart + uTemp;
		ALLOC_NODE *psNode = &psRegState->asNodes[uNode];
		if (GetVRegister(psState, ZOR_REGTYPE_TEMP, uTemp) != nullptr) {
			// Revoked pools are taken away before the non-allocable test, so this also applies to
			// nodes that the rest of the loop skips.
			const ZEL_UINT32 uRevoked = RegAlloc_RevokedPools(psState, uTemp);
			if (uRevoked != 0) {
				RegAlloc_RemoveNodePools(psRegState, uNode, uRevoked);
			}
		}
		if ((psNode->auFlags & NODE_FLAG_NONALLOC) != 0) {
			continue;
		}
		// A temporary with a use or definition in this program counts as used even before the scan
		// has met it.
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp);
		if (psChain != nullptr && UseDefIsUsedInProgram(psChain, psRegState->eProgram)) {
			psNode->auFlags |= NODE_FLAG_USED;
		}
	}
}

static void FillNodeGroups(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	if (psState->psRegGroupIndex == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		// The outer list holds only chain heads, so the inner loop follows psNext to reach the
		// other members. Temporaries outside any group get no entry here.
		for (REGISTER_GROUP *psNode = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry); psNode != nullptr;
		     psNode = psNode->psNext) {
			ZOR_ASSERT(psNode->uRegister < psState->uNumRegisters);
			psRegState->apsNodeGroup[psNode->uRegister] = psNode;
		}
	}
}

static ZEL_BOOL IsSingleBlockProgram(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	ZEL_UINT32 uFuncs = 0;
	ZEL_UINT32 uBlocks = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram == eProgram) {
			uFuncs++;
			uBlocks = psFunc->sCfg.uNumBlocks;
		}
	}
	// A program without functions also counts as single-block. uBlocks keeps the count of the last
	// match, which is why it is trusted only when exactly one function matched.
	return uFuncs == 0 || (uFuncs == 1 && uBlocks == 1) ? ZEL_TRUE : ZEL_FALSE;
}

// Prepares the allocator state for one program and fills both graphs. apsLiveness[0] serves the
// main pass and apsLiveness[1] the slot pass; the two may be the same object.
void RegAlloc_BuildRegState(ZOR_STATE *psState, REGALLOC_STATE **ppsRegState, ZEL_UINT32 eProgram,
                            PROGRAM_LIVENESS **apsLiveness, ZEL_BOOL bAltSets)
{
	// The state is created on the first call and reused afterwards, so sNoSpillRegs is initialised
	// once and lives on across builds.
	if (*ppsRegState == nullptr) {
		REGALLOC_STATE *psNew = static_cast<REGALLOC_STATE *>(ZorAlloc(psState, sizeof(REGALLOC_STATE)));
		*psNew = {};
		psNew->psState = psState;
		BitVectorTree_Init(&psNew->sNoSpillRegs, 1024, 0);
		*ppsRegState = psNew;
	}
	REGALLOC_STATE *psRegState = *ppsRegState;
	psRegState->apsLiveness[0] = apsLiveness[0];
	psRegState->apsLiveness[1] = apsLiveness[1];
	// Splitting a temporary into alternative copies changes the code: the
	// data steps then run again on it with fresh liveness.
	for (ZEL_UINT32 uRound = 0;; uRound++) {
		ZOR_ASSERT(uRound < MAX_BUILD_ROUNDS);
		RegAlloc_SetupColourConfig(psState, psRegState, eProgram);
		psRegState->bSingleBlockProgram = IsSingleBlockProgram(psState, eProgram);
		RegAlloc_PrepareBuild(psState, psRegState);
		// apsNodeGroup is indexed by temporary number.
		FillNodeGroups(psState, psRegState);
		// Each shared node is tied to the single pool that contains its own register number. The
		// mask is assigned, not narrowed, so this belongs before the steps that take pools away.
		for (ZEL_UINT32 uShared = 0; uShared < psRegState->uSharedCount; uShared++) {
			const COLOUR sColour = {COLOUR_TYPE_SHARED, uShared};
			psRegState->asNodes[psRegState->uSharedBase + uShared].uPoolFlags =
			    1U << RegAlloc_GetColourPool(psRegState, sColour);
		}
		if (eProgram != PROGRAM_SECONDARY) {
			MarkSecondaryResultsNonAlloc(psState, psRegState);
		}
		MarkUsedTemps(psState, psRegState);
		RegAlloc_SetupFixedRegNodes(psRegState, psRegState->apsFixedRegList[0]);
		RegAlloc_SetupFixedRegNodes(psRegState, psRegState->apsFixedRegList[1]);
		// Without alternative sets nothing changes the code, so one round is enough.
		if (!bAltSets) {
			break;
		}
		const ZEL_BOOL bAltSetsChanged = RegAlloc_SetupAltSets(psState, psRegState);
		// RegAlloc_FitArrayPools stands on the left of the && so that it runs in each round, even
		// if the alternative sets have already changed. The loop ends once neither reports a
		// change.
		if (!RegAlloc_FitArrayPools(psState, psRegState) && !bAltSetsChanged) {
			break;
		}
		UpdateProgramLiveness(psState, eProgram, apsLiveness[0], ZEL_TRUE);
		// When both passes share one liveness object, it must not be updated a second time.
		if (apsLiveness[1] != apsLiveness[0]) {
			UpdateProgramLiveness(psState, eProgram, apsLiveness[1], ZEL_FALSE);
		}
	}

	// Counts calls that reach the scan, not the rounds of the loop above.
	psRegState->uBuilds++;
	SCAN_LIVE_SET sSet = {};
	// At least one node is assumed, so that the set and arrays are not created with size zero when
	// the program has no registers.
	const ZEL_UINT32 uCount = psRegState->uNrRegisters == 0 ? 1 : psRegState->uNrRegisters;
	sSet.psLive = SparseSet_Create(psState, uCount);
	// Rounded up to whole words of eight nodes: 9 nodes need 2 words.
	const ZEL_UINT32 uChanWords = (uCount + 7) / 8;
	sSet.auChans = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uChanWords * 4));
	sSet.auKey = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uCount * 4));
	BUILD_CONTEXT sCtx = {psRegState, &sSet};
	// The main pass comes first because its operand limits decide which nodes still have pool 0
	// for the slot pass.
	for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
		sSet.bMain = uPass == 0 ? ZEL_TRUE : ZEL_FALSE;
		sSet.psGraph = uPass == 0 ? psRegState->psIntfGraph : psRegState->psSlotIntfGraph;
		sSet.psLiveness = apsLiveness[uPass];
		DoOnProgramFuncs(psState, nullptr, BuildBlockCallback, &sCtx, eProgram);
	}
	ZorFree(psState, &sSet.auKey, uCount * 4);
	ZorFree(psState, &sSet.auChans, uChanWords * 4);
	SparseSet_Delete(psState, sSet.psLive);

	// A chain takes part as a whole.
	if (psState->psRegGroupIndex != nullptr) {
		for (ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			REGISTER_GROUP *psHead = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry);
			ZOR_ASSERT(psHead->psPrev == nullptr);
			ZEL_BOOL bUsed = ZEL_FALSE;
			// One used member is enough to make the whole chain used, since its registers are
			// allocated together; the next loop spreads the flag.
			for (REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
				bUsed = bUsed || (psRegState->asNodes[RegAlloc_GroupNodeToNode(psRegState, psNode)].auFlags &
				                  NODE_FLAG_USED) != 0
				            ? ZEL_TRUE
				            : ZEL_FALSE;
			}
			// With bUsed false the loop body never runs, so an unused chain keeps its flags as
			// they are.
			for (REGISTER_GROUP *psNode = psHead; bUsed && psNode != nullptr; psNode = psNode->psNext) {
				psRegState->asNodes[RegAlloc_GroupNodeToNode(psRegState, psNode)].auFlags |= NODE_FLAG_USED;
			}
		}
	}
}
