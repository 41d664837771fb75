/*
 * Runs one colouring attempt of the register allocator, driven by RegAlloc_SimplifyAndSelect.
 * Nodes linked into chains need consecutive registers, so each used chain is weighed as one unit,
 * its data kept at the head's entry. Precoloured nodes leave the graph first; then chains move
 * from it to a stack, with a spill candidate picked by metric whenever none is easy. Fixed colours
 * are applied before the stack is popped, so select sees those registers as taken. Chains left
 * without a colour go on the spill list, and a conflicting fixed register is replaced by copies,
 * which sets pbRestart.
 */
#include <cstring>

#include "base/pool_alloc.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "data/stack.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/fixed_reg.h"
#include "ir/liveset.h"
#include "cfg/walk.h"
#include "data/index_heap.h"
#include "data/sort.h"
#include "ir/arg_precolour.h"
#include "ir/inst_query.h"
#include "ir/opcode.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/regalloc_state.h"

// Cost markers, unsigned: an unspillable chain, and a metric without benefit.
#define COST_UNSPILLABLE REGALLOC_COST_UNSPILLABLE
#define METRIC_NO_BENEFIT REGALLOC_METRIC_NO_BENEFIT
// Real costs and metrics saturate below both markers.
#define COST_SATURATED (METRIC_NO_BENEFIT - 1U)
// Three bits a nesting level: past ten levels the shift would leave 32 bits.
#define MAX_COST_NESTING_LEVEL 10U

typedef struct SIMPLIFY_NODE_TAG {
	// Links of the sorted simplify list by node number; ZOR_UNDEF at the ends.
	ZEL_UINT32 uPrev;
	ZEL_UINT32 uNext;
	// Position in the sorted list: simplify and the spill choice take the earliest.
	ZEL_UINT32 uListPos;
	// Cleared by UnlinkNode; a node outside the list must not enter either heap again, and
	// RemoveNodeFromGraph tests this before it sets a key.
	ZEL_UINT32 bInList;
	// Number of members in the chain this node heads. It stays ZOR_UNDEF for nodes that are not
	// candidates, that is, members behind a head and chains without a used member.
	ZEL_UINT32 uGroupSize;
	// Sum over the neighbouring chains of their size divided by this chain's size, rounded up.
	// RemoveNodeFromGraph lowers it as neighbours leave.
	ZEL_UINT32 uNeighboursWeight;
	// How many chains of this size the permitted pools are taken to hold. The chain is ready for
	// simplify once uNeighboursWeight is below it.
	ZEL_UINT32 uColourability;
	// Bank clashes of the chain's members added up; used for the sort alone, while the colour
	// choice reads the clash maps again.
	ZEL_UINT32 uClashWeight;
	ZEL_UINT32 uNumNeighbours;
	// Lowest is taken first as spill candidate. ZOR_UNDEF means not computed yet, which
	// RemoveNodeFromGraph uses to leave such nodes alone.
	ZEL_UINT32 uSpillMetric;
	// Depends on references and loop depth but not on the graph, so it is computed once and kept
	// while neighbours are removed.
	ZEL_UINT32 uStaticSpillCost;
	// Relief that removing this chain gives its remaining neighbours, in hundredths of their
	// colourability; it shrinks as neighbours leave.
	ZEL_UINT32 uBenefit;
	// The node's uOrder in a single-block program. Otherwise ZOR_UNDEF for each candidate, so that
	// this criterion ties and the next one decides.
	ZEL_UINT32 uSortKey;
} SIMPLIFY_NODE;

// The partner comes first because the map is created with TreeMapCompareUInt, so it is the key. A
// lookup can therefore pass an entry with whatever weight.
typedef struct CLASH_ENTRY_TAG {
	ZEL_UINT32 uPartner;
	ZEL_UINT32 uWeight;
} CLASH_ENTRY;

/* Clash counting. */

static ZEL_UINT32 ClashNode(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
	// ZOR_UNDEF tells the caller that the argument cannot take part in a bank clash: it is neither
	// a temporary nor a vertex input within range, or its node is marked NODE_FLAG_NONALLOC.
	ZOR_STATE *psState = psRegState->psState;
	ZEL_UINT32 uNode;
	if (psArg->uType == ZOR_REGTYPE_TEMP && psArg->uNumber < psState->uNumRegisters) {
		uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	} else if (psArg->uType == ZOR_REGTYPE_VERTEX_INPUT && psArg->uNumber < psRegState->uVertexInputCount) {
		uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_VERTEX_INPUT, psArg->uNumber);
	} else {
		return ZOR_UNDEF;
	}
	return (RegAlloc_Node(psRegState, uNode)->auFlags & NODE_FLAG_NONALLOC) != 0 ? ZOR_UNDEF : uNode;
}

// Records one direction only; CountSourceClashes calls it twice to keep the maps symmetric, so
// that whichever node is coloured second finds the first one. The map is created on the first
// clash, so a null map means no clashes.
static void AddClash(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_UINT32 uPartner)
{
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if (psNode->psClashMap == nullptr) {
		psNode->psClashMap = TreeMapCreate(psState, sizeof(CLASH_ENTRY), TreeMapCompareUInt, nullptr);
	}
	CLASH_ENTRY sEntry = {uPartner, 1};
	CLASH_ENTRY *psOld = static_cast<CLASH_ENTRY *>(TreeMapGet(psNode->psClashMap, &sEntry));
	if (psOld != nullptr) {
		psOld->uWeight++;
		return;
	}
	TreeMapSet(psState, psNode->psClashMap, &sEntry);
}

// Two nodes share a chain exactly when walking from each starts at the same head. A node without a
// group is a chain of its own, so the answer is then false without a walk.
static ZEL_BOOL AreNodesInSameGroup(const REGALLOC_STATE *psRegState, ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	if (RegAlloc_GetNodeGroup(psRegState, uA) == nullptr || RegAlloc_GetNodeGroup(psRegState, uB) == nullptr) {
		return ZEL_FALSE;
	}
	return RegAlloc_GroupIterInit(psRegState, uA) == RegAlloc_GroupIterInit(psRegState, uB) ? ZEL_TRUE : ZEL_FALSE;
}

// Visits each pair of sources of an instruction once and counts it for both nodes. Sources a, b, a
// give the pairs (a, b) and (b, a), so a and b each hold weight 2 for the other, while the pair
// (a, a) is passed over.
static void CountSourceClashes(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvRegState)
{
	REGALLOC_STATE *psRegState = static_cast<REGALLOC_STATE *>(pvRegState);
	if (psState->psConstCalcProg != nullptr && psBlock->psOwner == &psState->psConstCalcProg->sCfg) {
		return;
	}
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS)) {
			continue;
		}
		const ZEL_UINT32 uArgCount = GetArgumentCount(psInst);
		for (ZEL_UINT32 uI = 0; uI < uArgCount; uI++) {
			const ZEL_UINT32 uA = ClashNode(psRegState, &psInst->asArg[uI]);
			for (ZEL_UINT32 uJ = uI + 1; uA != ZOR_UNDEF && uJ < uArgCount; uJ++) {
				const ZEL_UINT32 uB = ClashNode(psRegState, &psInst->asArg[uJ]);
				// Members of one chain have a fixed distance between them, so their banks relative
				// to each other cannot be improved by choosing a start. SetupCandidates asserts
				// that no such pair is in the maps.
				if (uB == ZOR_UNDEF || uA == uB || AreNodesInSameGroup(psRegState, uA, uB)) {
					continue;
				}
				AddClash(psState, psRegState, uA, uB);
				AddClash(psState, psRegState, uB, uA);
			}
		}
	}
}

/* Costs. */

static ZEL_UINT32 SaturateCost(ZEL_UINT64 uValue) { return uValue > COST_SATURATED ? COST_SATURATED : static_cast<ZEL_UINT32>(uValue); }

// Weighted references of a chain, each shifted left by three bits a loop level.
static ZEL_UINT64 GetRefCost(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 uUseCost, ZEL_UINT32 uDefCost)
{
	// The sum is kept in 64 bits and left unsaturated: with the level capped, one reference adds
	// at most its weight shifted by 30. With a use cost of 5, a use two loops deep adds 5 << 6 =
	// 320. Callers saturate the total.
	ZEL_UINT64 uCost = 0;
	TREE_ITERATOR sIter;
	for (UseDefGetUseIterator(psState, psArg, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		ZEL_UINT32 uWeight;
		if (psRef->eType == DEF_TYPE_INST) {
			uWeight = uDefCost;
		} else if (psRef->eType >= USE_TYPE_FIRSTINSTUSE && psRef->eType <= USE_TYPE_LASTINSTUSE) {
			const INST *psInst = psRef->u.psInst;
			// A move or side effect mark carrying this flag costs nothing as a use, so such
			// references do not make a chain look expensive to spill.
			const ZEL_BOOL bFreeCopy = (psInst->eOpcode == IMOV || psInst->eOpcode == ISIDEEFFECTMARK) &&
			                           GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS);
			uWeight = bFreeCopy ? 0 : uUseCost;
		} else {
			// Other kinds of reference are left before psInst is read below, since only the two
			// kinds handled above are known to use that member of the union.
			continue;
		}
		const CODEBLOCK *psBlock = psRef->u.psInst->psBlock;
		ZEL_UINT32 uLevel = psBlock != nullptr ? GetLoopNestingLevel(psState, psBlock) : 0;
		uLevel = uLevel > MAX_COST_NESTING_LEVEL ? MAX_COST_NESTING_LEVEL : uLevel;
		uCost += static_cast<ZEL_UINT64>(uWeight) << (3 * uLevel);
	}
	return uCost;
}

ZEL_UINT32 GetTempVecArrayIndex(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		// Testing against the base first keeps the subtraction from wrapping, and comparing the
		// difference avoids the sum of base and length, which could overflow.
		if (psArray != nullptr && psArray->uRegType == ZOR_REGTYPE_TEMP && uRegister >= psArray->uBaseReg &&
		    uRegister - psArray->uBaseReg < psArray->uRegs) {
			return uArray;
		}
	}
	return ZOR_UNDEF;
}

static ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	ARG sArg = {};
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uRegister, &sArg);
	return sArg;
}

// Says whether the register's value can be computed afresh at a use instead of being stored and
// loaded. It needs a single unconditional definition without side effects whose sources are all
// constant where the program runs. An instruction without sources passes the argument loop and
// qualifies.
ZEL_BOOL RegAlloc_IsRematerialisable(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uRegister)
{
	(void)psRegState;
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uRegister);
	// Only the one definition of an instruction can be computed again: out of
	// SSA form a register may have several (the chain's psDef keeps only one),
	// and an input's value cannot be recomputed.
	const USEDEF *psDef = psChain != nullptr ? UseDefGetUniqueInstDef(psChain) : nullptr;
	if (psDef == nullptr) {
		return ZEL_FALSE;
	}
	const INST *psInst = psDef->u.psInst;
	// A predicated definition may leave the register's earlier value in place, so running it again
	// elsewhere would not give the same result.
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		return ZEL_FALSE;
	}
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0) {
		return ZEL_FALSE;
	}
	// The instruction must define this register and nothing else, or a repeated copy would write
	// other registers too.
	if (psInst->uDestCount != 1 || psDef->uLocation != 0) {
		return ZEL_FALSE;
	}
	// With an old destination the result depends on a previous value as well as on the listed
	// sources.
	if (psInst->apsOldDest != nullptr && psInst->apsOldDest[0] != nullptr) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		// These two arguments of IMOVHW may be left unused; they carry no value, so they must not
		// disqualify the instruction.
		if (psInst->eOpcode == IMOVHW && (uArg == 1 || uArg == 2) && psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
			continue;
		}
		ZEL_UINT32 uHwNum = 0;
		const ZEL_UINT32 eType = GetArgPrecolouredRegister(psState, psArg, &uHwNum);
		// The type checked is the one GetArgPrecolouredRegister returns, so an argument tied to a
		// hardware constant can pass too. Shared registers count as constant except in
		// PROGRAM_SECONDARY.
		const ZEL_BOOL bConstant = eType == ZOR_REGTYPE_IMMEDIATE || eType == ZOR_REGTYPE_HWCONST ||
		                           (eType == ZOR_REGTYPE_SHARED && psRegState->eProgram != PROGRAM_SECONDARY);
		if (!bConstant) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// Takes a node number, not a register number, and only nodes of temporaries are valid. Passing
// bNoTemp as true bypasses the TV2_NEVERSPILL restriction but not the no-spill bit or the node
// flag.
ZEL_BOOL RegAlloc_IsNodeSpillable(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_BOOL bNoTemp)
{
	ZOR_ASSERT(uNode >= psRegState->uTempStart && uNode < psRegState->uNrRegisters);
	const ZEL_UINT32 uTemp = uNode - psRegState->uTempStart;
	if (BitVectorTree_GetBit(&psRegState->sNoSpillRegs, uTemp) != 0) {
		return ZEL_FALSE;
	}
	if ((psState->uCompilerFlags2 & TV2_NEVERSPILL) != 0 && !bNoTemp) {
		// Without spilling only recomputation can free the chain's registers.
		const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		if (!RegAlloc_IsRematerialisable(psState, psRegState, uTemp)) {
			return ZEL_FALSE;
		}
		// A mandatory run is spilled together, so the members linked behind this node must qualify
		// as well. The walk goes forward only and ends at the first link that is not mandatory.
		for (; psGroup != nullptr && psGroup->psNext != nullptr && psGroup->ePriority == REG_GROUP_PRI_MANDATORY;
		     psGroup = psGroup->psNext) {
			if (!RegAlloc_IsRematerialisable(psState, psRegState, psGroup->psNext->uRegister)) {
				return ZEL_FALSE;
			}
		}
	}
	return (RegAlloc_Node(psRegState, uNode)->auFlags & NODE_FLAG_NO_SPILL) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Loosens the chain around psGroup so that SelectGroupColour can try a shorter one. The return
// value tells whether a link went; false ends the caller's retries.
ZEL_BOOL RegAlloc_DropWeakGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psGroup)
{
	ZEL_BOOL bDropped = RegAlloc_DropForwardGroupLink(psState, psGroup);
	for (REGISTER_GROUP *psPrev = psGroup->psPrev; psPrev != nullptr; psPrev = psPrev->psPrev) {
		ZOR_ASSERT(psPrev->ePriority != REG_GROUP_PRI_NONE);
		// A link's priority is stored on the member before it. With A weakly linked to B and B
		// tied to C by a mandatory link, a call for C passes B's link and cuts A's, so B and C
		// stay together.
		if (psPrev->ePriority != REG_GROUP_PRI_MANDATORY) {
			DropRegisterGroupLink(psState, psPrev);
			bDropped = ZEL_TRUE;
			break;
		}
	}
	return bDropped;
}

/* Simplify. */

typedef struct SIMPLIFY_CONTEXT_TAG {
	ZOR_STATE *psState;
	REGALLOC_STATE *psRegState;
	SIMPLIFY_NODE *asData;
	// First node of the sorted list, ZOR_UNDEF once it is empty, which is the end of the simplify
	// loop.
	ZEL_UINT32 uListHead;
	// Listed nodes whose weight is below their colourability, by list position.
	INDEX_HEAP sSimplifyHeap;
	// Listed nodes by spill metric, then list position; filled on the first spill choice.
	INDEX_HEAP sSpillHeap;
	// Until this is set, metrics are only stored; afterwards UpdateSpillMetric also has to refresh
	// the heap key.
	ZEL_BOOL bSpillHeapBuilt;
	// With TV2_NEVERSPILL the metric measures how far a chain is from being colourable, and costs
	// and benefits are not computed.
	ZEL_BOOL bNeverSpill;
	// Single nodes rather than chains, in the order they leave the graph. It borrows the memory of
	// the sorted candidate array.
	ZEL_UINT32 *auStack;
	ZEL_UINT32 uStackCount;
	// Number of nodes that must end up on the stack: the used ones minus the precoloured ones.
	// Exceeding it asserts in PushStack.
	ZEL_UINT32 uStackCapacity;
	// Neighbour heads of one node, copied out of the shared set.
	ZEL_UINT32 *auNeighbours;
} SIMPLIFY_CONTEXT;

// Adding in 64 bits avoids a wrap for large operands. A zero divisor gives 0, which together with
// GroupSizeOf makes a neighbour that is not a candidate count for nothing.
static ZEL_UINT32 CeilDiv(ZEL_UINT32 uA, ZEL_UINT32 uB) { return uB == 0 ? 0 : static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(uA) + uB - 1) / uB); }

static ZEL_UINT32 GroupSizeOf(const SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	const ZEL_UINT32 uSize = psCtx->asData[uNode].uGroupSize;
	return uSize == ZOR_UNDEF ? 0 : uSize;
}

// Copies the node's neighbour heads into auNeighbours; returns their number.
static ZEL_UINT32 CollectNeighbours(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	// The neighbour set belongs to psRegState and is shared by the iterations, hence the copy and
	// prompt release. The buffer holds one result at a time: a second call overwrites it, so a
	// loop over auNeighbours must not reach this method again.
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	RegAlloc_NeighbourIterInit(psRegState, uNode);
	const SPARSE_SET *psSet = psRegState->psNeighbourSet;
	const ZEL_UINT32 uCount = psSet->uCount;
	std::memcpy(psCtx->auNeighbours, psSet->auDense, static_cast<size_t>(uCount) * sizeof(ZEL_UINT32));
	RegAlloc_NeighbourIterFree(psRegState);
	return uCount;
}

// Small chains, then those with few clashes, come first in the list. Simplify takes the earliest
// eligible position and select pops in reverse, so larger chains tend to be coloured before the
// registers are fragmented by small ones.
static ZEL_INT32 CompareSimplifyNodes(const void *pvA, const void *pvB, void *pvContext)
{
	const SIMPLIFY_NODE *asData = static_cast<const SIMPLIFY_NODE *>(pvContext);
	const ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	const SIMPLIFY_NODE *psA = &asData[uA];
	const SIMPLIFY_NODE *psB = &asData[uB];
	if (psA->uGroupSize != psB->uGroupSize) {
		return CompareUInt32(psA->uGroupSize, psB->uGroupSize);
	}
	if (psA->uClashWeight != psB->uClashWeight) {
		return CompareUInt32(psA->uClashWeight, psB->uClashWeight);
	}
	// The operands are swapped here and in the neighbour test below, so the larger value sorts
	// first.
	if (psA->uSortKey != psB->uSortKey) {
		return CompareUInt32(psB->uSortKey, psA->uSortKey);
	}
	if (psA->uNumNeighbours != psB->uNumNeighbours) {
		return CompareUInt32(psB->uNumNeighbours, psA->uNumNeighbours);
	}
	// Node numbers differ, so no two candidates compare equal. A heap sort does not keep the order
	// of equal elements, and this last test makes the result depend on the criteria alone.
	return CompareUInt32(uA, uB);
}

static ZEL_UINT64 SimplifyKey(const SIMPLIFY_NODE *psData) { return psData->uListPos; }

static ZEL_UINT64 SpillKey(const SIMPLIFY_NODE *psData)
{
	// The metric fills the upper 32 bits and the list position the lower ones: metric 7 at
	// position 3 sorts before metric 7 at position 5, and both sort before metric 8 at position 0.
	return (static_cast<ZEL_UINT64>(psData->uSpillMetric) << 32) | psData->uListPos;
}

// Takes the node out of the list and out of whichever heaps hold it, so that neither heap can
// return it again. Its weights stay readable, which RemoveNodeFromGraph relies on afterwards.
static void UnlinkNode(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	if (psData->uPrev != ZOR_UNDEF) {
		psCtx->asData[psData->uPrev].uNext = psData->uNext;
	} else {
		psCtx->uListHead = psData->uNext;
	}
	if (psData->uNext != ZOR_UNDEF) {
		psCtx->asData[psData->uNext].uPrev = psData->uPrev;
	}
	psData->uPrev = ZOR_UNDEF;
	psData->uNext = ZOR_UNDEF;
	psData->bInList = ZEL_FALSE;
	if (IndexHeap_IsMember(&psCtx->sSimplifyHeap, uNode)) {
		IndexHeap_Remove(psCtx->psState, &psCtx->sSimplifyHeap, uNode);
	}
	if (IndexHeap_IsMember(&psCtx->sSpillHeap, uNode)) {
		IndexHeap_Remove(psCtx->psState, &psCtx->sSpillHeap, uNode);
	}
}

// Recomputes the metric from the stored cost, benefit and weight. It must be called again whenever
// one of these changes, or the heap would order by an old key.
static void UpdateSpillMetric(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psCtx->psState;
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	if (psCtx->bNeverSpill) {
		if (psData->uNeighboursWeight < psData->uColourability) {
			// Simplify takes it before the next choice.
			return;
		}
		// Size times the excess over what simplify accepts. A chain of 2 with weight 9 and
		// colourability 7 gets 2 * (9 - 7 + 1) = 6. The test above guarantees that the subtraction
		// does not go below zero.
		const ZEL_UINT64 uMetric = static_cast<ZEL_UINT64>(psData->uGroupSize) *
		                           (static_cast<ZEL_UINT64>(psData->uNeighboursWeight) - psData->uColourability + 1);
		psData->uSpillMetric = SaturateCost(uMetric);
	} else {
		ZOR_ASSERT(psData->uStaticSpillCost != ZOR_UNDEF && psData->uBenefit != ZOR_UNDEF);
		if (psData->uStaticSpillCost == COST_UNSPILLABLE) {
			psData->uSpillMetric = COST_UNSPILLABLE;
		} else if (psData->uBenefit == 0) {
			// Also keeps the division below from dividing by zero. Real metrics saturate under
			// this marker, so such a chain is chosen only after those with a benefit.
			psData->uSpillMetric = METRIC_NO_BENEFIT;
		} else {
			// The factor keeps precision in the integer division: cost 40 with benefit 200 gives
			// 4000000 / 200 = 20000.
			psData->uSpillMetric =
			    SaturateCost(static_cast<ZEL_UINT64>(psData->uStaticSpillCost) * 100000U / psData->uBenefit);
		}
	}
	if (psCtx->bSpillHeapBuilt && psData->bInList) {
		IndexHeap_Set(psState, &psCtx->sSpillHeap, uNode, SpillKey(psData));
	}
}

// Sums the reference costs of the chain's used members, with a separate path for temporaries that
// belong to an array. The node must be a temporary, since its register number is the node number
// minus uTempStart.
static void ComputeStaticSpillCost(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psCtx->psState;
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	ZOR_ASSERT(uNode >= psRegState->uTempStart);
	const ZEL_UINT32 uArray = GetTempVecArrayIndex(psState, uNode - psRegState->uTempStart);
	if (uArray != ZOR_UNDEF) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		ARG sArrayArg = {};
		InitArrayArg(psState, uArray, 0, &sArrayArg);
		// An array is costed through its own argument, and the result is multiplied by its
		// register count. The benefit is left undefined here, so EnsureSpillMetric computes it.
		psData->uStaticSpillCost =
		    SaturateCost(GetRefCost(psState, &sArrayArg, 5, 4) * static_cast<ZEL_UINT64>(psArray->uRegs));
		return;
	}
	ZEL_UINT64 uCost = 0;
	for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
	     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
		if ((RegAlloc_Node(psRegState, uMember)->auFlags & NODE_FLAG_USED) == 0) {
			continue;
		}
		ZOR_ASSERT(uMember >= psRegState->uTempStart);
		if (!RegAlloc_IsNodeSpillable(psState, psRegState, uMember, ZEL_FALSE)) {
			// One used member that cannot be spilled rules out the whole chain. The benefit of 1
			// is a filler that keeps EnsureSpillMetric from walking the neighbours for a value
			// that would not be used.
			psData->uStaticSpillCost = COST_UNSPILLABLE;
			psData->uBenefit = 1;
			return;
		}
		const ZEL_UINT32 uTemp = uMember - psRegState->uTempStart;
		const ARG sArg = TempArg(psState, uTemp);
		// Recomputing is weighted 1 for a use and nothing for the definition, against 5 and 4 for
		// a register that goes through memory, so chains that can be recomputed are preferred as
		// candidates.
		uCost += RegAlloc_IsRematerialisable(psState, psRegState, uTemp) ? GetRefCost(psState, &sArg, 1, 0)
		                                                                 : GetRefCost(psState, &sArg, 5, 4);
	}
	psData->uStaticSpillCost = SaturateCost(uCost);
}

// Adds up how much room each neighbour still in the graph would gain. If this chain has 3 members
// and a neighbour has 2 with colourability 8, the neighbour counts this chain as 2, which adds 2 *
// 100 / 8 = 25.
static void ComputeBenefit(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	const ZEL_UINT32 uCount = CollectNeighbours(psCtx, uNode);
	ZEL_UINT64 uBenefit = 0;
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		const ZEL_UINT32 uOther = psCtx->auNeighbours[uIdx];
		const SIMPLIFY_NODE *psOther = &psCtx->asData[uOther];
		// Neighbours already out of the graph gain nothing, and a colourability of 0 would be a
		// division by zero.
		if (IntfGraphIsVertexRemoved(psCtx->psRegState->psIntfGraph, uOther) || psOther->uColourability == 0) {
			continue;
		}
		uBenefit += static_cast<ZEL_UINT64>(CeilDiv(psData->uGroupSize, GroupSizeOf(psCtx, uOther))) * 100U /
		            psOther->uColourability;
	}
	psData->uBenefit = SaturateCost(uBenefit);
}

// Computes cost and benefit on first need only, since many programs are simplified without a spill
// choice. Later changes of the benefit are made in place by RemoveNodeFromGraph.
static void EnsureSpillMetric(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	if (!psCtx->bNeverSpill && psData->uStaticSpillCost == ZOR_UNDEF) {
		ComputeStaticSpillCost(psCtx, uNode);
		if (psData->uBenefit == ZOR_UNDEF) {
			ComputeBenefit(psCtx, uNode);
		}
	}
	UpdateSpillMetric(psCtx, uNode);
}

static void PushStack(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psCtx->psState;
	ZOR_ASSERT(psCtx->uStackCount < psCtx->uStackCapacity);
	psCtx->auStack[psCtx->uStackCount++] = uNode;
}

// Takes a chain out of the list, lowers the weight and benefit of its remaining neighbours, which
// may make them eligible for simplify, and pushes its members. Both Simplify and
// ChooseSpillCandidate go through here, so a candidate is treated like an easy chain until select.
static void RemoveNodeFromGraph(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode)
{
	ZOR_STATE *psState = psCtx->psState;
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
	const ZEL_UINT32 uSize = psData->uGroupSize;
	UnlinkNode(psCtx, uNode);
	const ZEL_UINT32 uCount = CollectNeighbours(psCtx, uNode);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		const ZEL_UINT32 uOther = psCtx->auNeighbours[uIdx];
		if (IntfGraphIsVertexRemoved(psRegState->psIntfGraph, uOther)) {
			continue;
		}
		SIMPLIFY_NODE *psOther = &psCtx->asData[uOther];
		// Mirrors the term that SetColourabilityAndWeights added for this chain: a removed chain
		// of 3 takes 3 off a single node and 2 off a chain of 2.
		const ZEL_UINT32 uLoss = CeilDiv(uSize, GroupSizeOf(psCtx, uOther));
		// The neighbour relation filters by each side's own pools, so the
		// other side may not have counted this node: never wrap below 0.
		psOther->uNeighboursWeight = uLoss > psOther->uNeighboursWeight ? 0 : psOther->uNeighboursWeight - uLoss;
		// A neighbour outside the list, such as a precoloured one, has no key to maintain.
		if (!psOther->bInList) {
			continue;
		}
		// The key is the list position, which does not change, so a node already in the heap needs
		// no update.
		if (psOther->uNeighboursWeight < psOther->uColourability &&
		    !IndexHeap_IsMember(&psCtx->sSimplifyHeap, uOther)) {
			IndexHeap_Set(psState, &psCtx->sSimplifyHeap, uOther, SimplifyKey(psOther));
		}
		if (psCtx->bNeverSpill) {
			// In this mode the metric follows the weight just lowered; before the heap exists, the
			// first spill choice will compute it from the current weight anyway.
			if (psCtx->bSpillHeapBuilt) {
				UpdateSpillMetric(psCtx, uOther);
			}
		} else if (psOther->uSpillMetric != ZOR_UNDEF && psOther->uStaticSpillCost != COST_UNSPILLABLE) {
			// The share this chain had in the neighbour's benefit, with the roles of
			// ComputeBenefit swapped: the neighbour's size over this size, by this chain's
			// colourability. Taking it off spares a new walk over the neighbour's own neighbours.
			const ZEL_UINT32 uLost =
			    psData->uColourability == 0
			        ? 0
			        : static_cast<ZEL_UINT32>(static_cast<ZEL_UINT64>(CeilDiv(GroupSizeOf(psCtx, uOther), uSize)) *
			                                  100U / psData->uColourability);
			psOther->uBenefit = uLost > psOther->uBenefit ? 0 : psOther->uBenefit - uLost;
			UpdateSpillMetric(psCtx, uOther);
		}
	}
	// Last member first, so that the head pops first.
	ZEL_UINT32 auMembersStart = psCtx->uStackCount;
	for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
	     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
		if (RegAlloc_IsNodeRemoved(psRegState, uMember)) {
			// A precoloured member is already out of the graphs and coloured on its own.
			continue;
		}
		RegAlloc_RemoveNodeVertex(psRegState, uMember);
		PushStack(psCtx, uMember);
	}
	// Reverses the part just pushed, uHi being one past its end. Members A, B, C are pushed in
	// that order and become C, B, A, so A is on top. An odd middle element stays where it is.
	for (ZEL_UINT32 uLo = auMembersStart, uHi = psCtx->uStackCount; uLo + 1 < uHi; uLo++, uHi--) {
		const ZEL_UINT32 uTmp = psCtx->auStack[uLo];
		psCtx->auStack[uLo] = psCtx->auStack[uHi - 1];
		psCtx->auStack[uHi - 1] = uTmp;
	}
}

// Each removal may add neighbours to the heap, so the top is read anew every round. On return, no
// listed chain has a weight below its colourability.
static void Simplify(SIMPLIFY_CONTEXT *psCtx)
{
	for (;;) {
		const ZEL_UINT32 uNode = IndexHeap_Top(&psCtx->sSimplifyHeap);
		if (uNode == ZOR_UNDEF) {
			return;
		}
		RemoveNodeFromGraph(psCtx, uNode);
	}
}

// Picks the listed chain with the lowest metric and removes it from the graph. Nothing is spilled
// yet: the chain goes on the stack, and select may still find a colour for it if its neighbours
// happen to share registers.
static void ChooseSpillCandidate(SIMPLIFY_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	if (!psCtx->bSpillHeapBuilt) {
		for (ZEL_UINT32 uNode = psCtx->uListHead; uNode != ZOR_UNDEF; uNode = psCtx->asData[uNode].uNext) {
			EnsureSpillMetric(psCtx, uNode);
			// The flag is still false here, so UpdateSpillMetric has not entered the node; this
			// call does it for every listed node, after which the heap is kept up to date.
			IndexHeap_Set(psState, &psCtx->sSpillHeap, uNode, SpillKey(&psCtx->asData[uNode]));
		}
		psCtx->bSpillHeapBuilt = ZEL_TRUE;
	}
	const ZEL_UINT32 uBest = IndexHeap_Top(&psCtx->sSpillHeap);
	ZOR_ASSERT(uBest != ZOR_UNDEF);
	// Holds because Simplify has emptied its heap just before. A failure would mean that a lowered
	// weight was not followed by an entry in that heap.
	ZOR_ASSERT(psCtx->asData[uBest].uNeighboursWeight >= psCtx->asData[uBest].uColourability);
	RemoveNodeFromGraph(psCtx, uBest);
}

/* Candidates and their weights. */

static void SetupCandidates(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 *auSorted, ZEL_UINT32 *puCount)
{
	// Counts the used nodes, makes one candidate of each chain with a used member, sorts them and
	// links them into the list. auSorted needs room for one entry per node.
	ZOR_STATE *psState = psCtx->psState;
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	const ZEL_BOOL bClashes = (psState->uCompilerFlags2 & TV2_NO_BANKCLASH_HANDLING) == 0 ? ZEL_TRUE : ZEL_FALSE;
	psRegState->uNumUsedRegisters = 0;
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uNode = 0; uNode < psRegState->uNrRegisters; uNode++) {
		// Every entry is reset, including nodes that never become candidates, because neighbours
		// are later looked up by number and their undefined size has to be recognisable.
		SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
		*psData = {ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZEL_FALSE, ZOR_UNDEF, 0, 0, 0, 0, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		           ZOR_UNDEF};
		if ((RegAlloc_Node(psRegState, uNode)->auFlags & NODE_FLAG_USED) != 0) {
			psRegState->uNumUsedRegisters++;
		}
	}
	for (ZEL_UINT32 uNode = 0; uNode < psRegState->uNrRegisters; uNode++) {
		const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		// Only the head stands for a chain; a member with a predecessor is covered when its head
		// is reached.
		if (psGroup != nullptr && psGroup->psPrev != nullptr) {
			continue;
		}
		ZEL_UINT32 uMembers = 0;
		ZEL_BOOL bUsed = ZEL_FALSE;
		ZEL_UINT64 uClash = 0;
		for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
		     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
			uMembers++;
			const ALLOC_NODE *psMember = RegAlloc_Node(psRegState, uMember);
			bUsed = bUsed || (psMember->auFlags & NODE_FLAG_USED) != 0 ? ZEL_TRUE : ZEL_FALSE;
			if (bClashes && psMember->psClashMap != nullptr) {
				TREE_ITERATOR sIter;
				for (TreeMapFirst(psMember->psClashMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
					const CLASH_ENTRY *psEntry = static_cast<const CLASH_ENTRY *>(TreeNodeElement(sIter.psCurrent));
					ZOR_ASSERT(!AreNodesInSameGroup(psRegState, uMember, psEntry->uPartner));
					uClash += psEntry->uWeight;
				}
			}
		}
		// One used member is enough to keep the whole chain, since its registers must be
		// consecutive, and uGroupSize then counts the unused members too.
		if (!bUsed) {
			continue;
		}
		SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
		psData->uGroupSize = uMembers;
		psData->uClashWeight = SaturateCost(uClash);
		psData->uSortKey = psRegState->bSingleBlockProgram ? RegAlloc_Node(psRegState, uNode)->uOrder : ZOR_UNDEF;
		RegAlloc_NeighbourIterInit(psRegState, uNode);
		psData->uNumNeighbours = psRegState->psNeighbourSet->uCount;
		RegAlloc_NeighbourIterFree(psRegState);
		auSorted[uCount++] = uNode;
	}
	if (uCount > 1) {
		// The bounds are the first and last element, both inclusive, so an empty array would give
		// a last position before the start; one element needs no sorting.
		HeapSortWithContext(&auSorted[0], &auSorted[uCount - 1], sizeof(ZEL_UINT32), CompareSimplifyNodes, psCtx->asData);
	}
	for (ZEL_UINT32 uPos = 0; uPos < uCount; uPos++) {
		SIMPLIFY_NODE *psData = &psCtx->asData[auSorted[uPos]];
		psData->uListPos = uPos;
		psData->bInList = ZEL_TRUE;
		psData->uPrev = uPos == 0 ? ZOR_UNDEF : auSorted[uPos - 1];
		psData->uNext = uPos + 1 == uCount ? ZOR_UNDEF : auSorted[uPos + 1];
	}
	psCtx->uListHead = uCount == 0 ? ZOR_UNDEF : auSorted[0];
	*puCount = uCount;
}

// Takes precoloured nodes out of the graphs and the list; returns how many of them are used.
static ZEL_UINT32 RemovePrecolouredNode(SIMPLIFY_CONTEXT *psCtx, ZEL_UINT32 uNode, ZEL_BOOL bClassNode)
{
	ZOR_STATE *psState = psCtx->psState;
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	// A node can be named by more than one fixed register. Returning 0 the second time keeps it
	// from being counted twice, which would make the stack capacity too small.
	if (RegAlloc_IsNodeRemoved(psRegState, uNode)) {
		return 0;
	}
	RegAlloc_RemoveNodeVertex(psRegState, uNode);
	const ZEL_BOOL bUsed = (RegAlloc_Node(psRegState, uNode)->auFlags & NODE_FLAG_USED) != 0 ? ZEL_TRUE : ZEL_FALSE;
	ZOR_ASSERT(!bClassNode || !bUsed || psCtx->asData[uNode].bInList);
	if (psCtx->asData[uNode].bInList) {
		// Must happen before the weights are set up, so that no precoloured node is offered to
		// simplify.
		UnlinkNode(psCtx, uNode);
	}
	return bUsed ? 1 : 0;
}

// Covers the temporaries bound to fixed registers and the nodes below uTempStart, which are not
// temporaries. The result is subtracted from the used nodes to size the stack.
static ZEL_UINT32 RemovePrecolouredNodes(SIMPLIFY_CONTEXT *psCtx)
{
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	ZEL_UINT32 uRemoved = 0;
	for (FIXED_REG_LIST *psList : psRegState->apsFixedRegList) {
		if (psList == nullptr) {
			continue;
		}
		for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
			if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
				continue;
			}
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
				uRemoved += RemovePrecolouredNode(psCtx, uNode, ZEL_FALSE);
			}
		}
	}
	for (ZEL_UINT32 uNode = 0; uNode < psRegState->uTempStart; uNode++) {
		uRemoved += RemovePrecolouredNode(psCtx, uNode, ZEL_TRUE);
	}
	return uRemoved;
}

// Fills in the two numbers that simplify compares and enters the chains that are eligible from the
// start. It runs after the precoloured nodes have left the list and before the first removal.
static void SetColourabilityAndWeights(SIMPLIFY_CONTEXT *psCtx)
{
	ZOR_STATE *psState = psCtx->psState;
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	for (ZEL_UINT32 uNode = psCtx->uListHead; uNode != ZOR_UNDEF; uNode = psCtx->asData[uNode].uNext) {
		SIMPLIFY_NODE *psData = &psCtx->asData[uNode];
		const ZEL_UINT32 uSize = psData->uGroupSize;
		// All seven low bits set, narrowed by each member: the chain may only use pools that suit
		// every one of them.
		ZEL_UINT32 uPools = 127;
		for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
		     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
			const ALLOC_NODE *psMember = RegAlloc_Node(psRegState, uMember);
			// A member that already has a colour settles the pool for the whole chain, since the
			// others must lie next to it; the remaining members need not be looked at.
			if (psMember->sColour.eType != COLOUR_TYPE_NONE) {
				const ZEL_UINT32 uPool = RegAlloc_GetColourPool(psRegState, psMember->sColour);
				ZOR_ASSERT(uPool < POOL_TYPE_ALLOCABLE_COUNT && (uPools & (1U << uPool)) != 0);
				uPools = 1U << uPool;
				break;
			}
			uPools &= psMember->uPoolFlags;
		}
		ZEL_UINT64 uColourability = 0;
		for (ZEL_UINT32 uPool = 0; uPool < POOL_TYPE_ALLOCABLE_COUNT; uPool++) {
			const ZEL_UINT32 uRegs = psRegState->auPoolRegCount[uPool];
			if ((uPools & (1U << uPool)) != 0 && uRegs >= uSize) {
				// This is the register count divided by 2 * size - 1, rounded up, because a chain
				// of that size can block up to that many start positions for another one. 16
				// registers give 16 for a single node and (4 + 16 - 2) / 3 = 6 for a chain of 2.
				// Pools smaller than the chain add nothing.
				uColourability += (2ULL * uSize + uRegs - 2) / (2ULL * uSize - 1);
			}
		}
		psData->uColourability = SaturateCost(uColourability);
		const ZEL_UINT32 uCount = CollectNeighbours(psCtx, uNode);
		ZEL_UINT64 uWeight = 0;
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
			const ZEL_UINT32 uOther = psCtx->auNeighbours[uIdx];
			ZOR_ASSERT(psCtx->asData[uOther].uGroupSize != ZOR_UNDEF);
			// A neighbouring chain of 3 counts as 3 for a single node, but as 2 for a chain of 2.
			uWeight += CeilDiv(psCtx->asData[uOther].uGroupSize, uSize);
		}
		psData->uNeighboursWeight = SaturateCost(uWeight);
		ZOR_ASSERT(uNode >= psRegState->uTempStart);
		if (psData->uNeighboursWeight < psData->uColourability) {
			IndexHeap_Set(psState, &psCtx->sSimplifyHeap, uNode, SimplifyKey(psData));
		}
	}
}

/* Colour choice. */

typedef struct COLOUR_TYPE_STATUS_TAG {
	// Log2 of the start alignment. It is nonzero for COLOUR_TYPE_SHARED alone, and positions count
	// aligned starts rather than registers.
	ZEL_UINT32 uShift;
	// Number of banks told apart among the start positions; at least 1, so that it can serve as a
	// divisor.
	ZEL_UINT32 uBanks;
	// Sum of auBankFree. MarkColourTaken lowers both together, and zero lets the colour choice
	// skip the type.
	ZEL_UINT32 uFreeCount;
	// Start positions that exist in each bank, free or not: the bound for valid bits in apuFree.
	ZEL_UINT32 auBankPositions[MAXIMUM_REGISTER_BANK_SIZE];
	ZEL_UINT32 auBankFree[MAXIMUM_REGISTER_BANK_SIZE];
	// One bit a free start position, per bank.
	ZEL_UINT32 *apuFree[MAXIMUM_REGISTER_BANK_SIZE];
	// Allocated length of each bit array in words, fixed for the lifetime of the status and needed
	// again to free it.
	ZEL_UINT32 auBankWords[MAXIMUM_REGISTER_BANK_SIZE];
} COLOUR_TYPE_STATUS;

typedef struct COLOUR_STATUS_TAG {
	ZEL_UINT32 uPoolFlags;
	COLOUR_TYPE_STATUS asTypes[COLOUR_TYPE_ALLOCABLE_COUNT];
	// Clash weight that a start in this bank would cause, by register class.
	ZEL_UINT32 auClash[REGISTER_CLASS_COUNT][MAXIMUM_REGISTER_BANK_SIZE];
} COLOUR_STATUS;

// Allocates the bit arrays once for a whole select phase; RegAlloc_InitColourStatus refills them
// for each node without allocating. FreeColourStatus must be given the same status.
static void AllocColourStatus(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, COLOUR_STATUS *psStatus)
{
	*psStatus = {};
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_ALLOCABLE_COUNT; eType++) {
		COLOUR_TYPE_STATUS *psType = &psStatus->asTypes[eType];
		const ZEL_UINT32 uCount = psRegState->asColourConfig[eType].uMaxAvailRegs;
		// Without alignment every bank holds the most positions.
		for (ZEL_UINT32 uBank = 0; uBank < MAXIMUM_REGISTER_BANK_SIZE; uBank++) {
			const ZEL_UINT32 uPositions = uCount + 1;
			psType->auBankWords[uBank] = (uPositions + 31) / 32;
			psType->apuFree[uBank] = ZorAllocArray<ZEL_UINT32>(psState, psType->auBankWords[uBank]);
		}
	}
}

static void FreeColourStatus(ZOR_STATE *psState, COLOUR_STATUS *psStatus)
{
	for (COLOUR_TYPE_STATUS &sType : psStatus->asTypes) {
		for (ZEL_UINT32 uBank = 0; uBank < MAXIMUM_REGISTER_BANK_SIZE; uBank++) {
			ZorFreeArray(psState, &sType.apuFree[uBank], sType.auBankWords[uBank]);
		}
	}
}

// Returns one past the last register of the permitted pools, or 0 if there are none. The last
// matching pool overwrites earlier ones, so the pool list has to be in ascending order.
static ZEL_UINT32 HighestPoolEnd(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uPoolFlags)
{
	const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
	if (psConfig->psPoolList == nullptr) {
		return 0;
	}
	ZEL_UINT32 uEnd = 0;
	for (ZEL_UINT32 uPool = 0; uPool < psConfig->psPoolList->uCount; uPool++) {
		if (psConfig->eFirstPool + uPool < POOL_TYPE_ALLOCABLE_COUNT &&
		    (uPoolFlags & (1U << (psConfig->eFirstPool + uPool))) != 0) {
			uEnd = psConfig->psPoolList->asPools[uPool].uStart + psConfig->psPoolList->asPools[uPool].uSize;
		}
	}
	return uEnd;
}

// Makes every start free at which uCount consecutive registers fit below the pool end and the
// limit. Each start then has one bit, found by its bank and its index within that bank; the
// marking methods clear bits afterwards.
static void RegAlloc_InitColourStatus(const REGALLOC_STATE *psRegState, COLOUR_STATUS *psStatus, ZEL_UINT32 uCount,
                               ZEL_UINT32 uAlignLog2, ZEL_UINT32 uPoolFlags)
{
	ZOR_STATE *psState = psRegState->psState;
	psStatus->uPoolFlags = uPoolFlags;
	std::memset(psStatus->auClash, 0, sizeof(psStatus->auClash));
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_ALLOCABLE_COUNT; eType++) {
		const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
		COLOUR_TYPE_STATUS *psType = &psStatus->asTypes[eType];
		psType->uShift = eType == COLOUR_TYPE_SHARED ? uAlignLog2 : 0;
		ZOR_ASSERT(psType->uShift < 32);
		const ZEL_UINT32 uClassBanks = g_auRegClassBankCount[psConfig->eRegisterClass];
		psType->uBanks = (uClassBanks >> psType->uShift) > 1 ? uClassBanks >> psType->uShift : 1;
		const ZEL_UINT32 uPoolEnd = HighestPoolEnd(psRegState, eType, uPoolFlags);
		const ZEL_UINT32 uLimit = uPoolEnd < psConfig->uMaxAvailRegs ? uPoolEnd : psConfig->uMaxAvailRegs;
		// With a limit of 10 and a chain of 3, the starts 0 to 7 are possible, which is 8
		// positions. With a shift of 1 it is (7 >> 1) + 1 = 4, the starts 0, 2, 4 and 6. A chain
		// longer than the limit gets none, and the test also prevents the subtraction from
		// wrapping.
		const ZEL_UINT32 uPositions = uLimit >= uCount && uCount > 0 ? ((uLimit - uCount) >> psType->uShift) + 1 : 0;
		psType->uFreeCount = uPositions;
		for (ZEL_UINT32 uBank = 0; uBank < MAXIMUM_REGISTER_BANK_SIZE; uBank++) {
			ZEL_UINT32 uBankPositions = 0;
			if (uBank < psType->uBanks) {
				// Positions go round the banks in turn, so the first ones get the remainder: 10
				// positions over 4 banks make 3, 3, 2 and 2.
				uBankPositions = uPositions / psType->uBanks + (uBank < uPositions % psType->uBanks ? 1U : 0U);
			}
			ZOR_ASSERT(uBankPositions <= psType->auBankWords[uBank] * 32);
			psType->auBankPositions[uBank] = uBankPositions;
			psType->auBankFree[uBank] = uBankPositions;
			ZEL_UINT32 *puWords = psType->apuFree[uBank];
			for (ZEL_UINT32 uWord = 0; uWord < (uBankPositions + 31) / 32; uWord++) {
				const ZEL_UINT32 uLeft = uBankPositions - uWord * 32;
				// The full word is a case of its own because shifting a 32-bit value by 32 is
				// undefined. Bits past the last position stay clear, so they are never offered.
				puWords[uWord] = uLeft >= 32 ? 0xFFFFFFFFU : (1U << uLeft) - 1;
			}
		}
	}
}

// Rules out the start at which the chain member at uOffset would land on sColour. With a neighbour
// at 9 and a member at offset 2, start 7 is removed. Calls for the same colour may repeat; the
// counts drop once.
static void RegAlloc_MarkColourTaken(const REGALLOC_STATE *psRegState, COLOUR_STATUS *psStatus, COLOUR sColour,
                              ZEL_UINT32 uOffset)
{
	ZOR_STATE *psState = psRegState->psState;
	if (sColour.eType >= COLOUR_TYPE_ALLOCABLE_COUNT) {
		return;
	}
	COLOUR_TYPE_STATUS *psType = &psStatus->asTypes[sColour.eType];
	const ZEL_UINT32 uColour = sColour.uNum;
	// Colours handed out by RegAlloc_ChooseColour lie below uCurrentAvailRegs, since it raises
	// that count first. A colour below the offset would belong to a negative start, so it blocks
	// nothing.
	if (uColour >= psRegState->asColourConfig[sColour.eType].uCurrentAvailRegs || uColour < uOffset) {
		return;
	}
	const ZEL_UINT32 uStart = uColour - uOffset;
	// A start that breaks the alignment has no bit and could not have been chosen anyway.
	if ((uStart & ((1U << psType->uShift) - 1)) != 0) {
		return;
	}
	const ZEL_UINT32 uPos = uStart >> psType->uShift;
	const ZEL_UINT32 uBank = uPos % psType->uBanks;
	const ZEL_UINT32 uIdx = uPos / psType->uBanks;
	if (uIdx >= psType->auBankPositions[uBank]) {
		return;
	}
	ZEL_UINT32 *puWord = &psType->apuFree[uBank][uIdx / 32];
	const ZEL_UINT32 uBit = 1U << (uIdx % 32);
	// Several neighbours may hold the same colour. Without this test the free counts would be
	// lowered twice and could reach zero while bits are still set.
	if ((*puWord & uBit) == 0) {
		return;
	}
	*puWord &= ~uBit;
	ZOR_ASSERT(psType->auBankFree[uBank] > 0 && psType->uFreeCount > 0);
	psType->auBankFree[uBank]--;
	psType->uFreeCount--;
}

// Scans from the lowest word, so a bank offers its lowest free start. The zero test is needed for
// __builtin_ctz too, whose result is undefined for 0.
static ZEL_UINT32 LowestFreeIndex(const COLOUR_TYPE_STATUS *psType, ZEL_UINT32 uBank)
{
	const ZEL_UINT32 uWords = (psType->auBankPositions[uBank] + 31) / 32;
	for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
		const ZEL_UINT32 uBits = psType->apuFree[uBank][uWord];
		if (uBits != 0) {
			return uWord * 32 + static_cast<ZEL_UINT32>(__builtin_ctz(uBits));
		}
	}
	return ZOR_UNDEF;
}

// Compares the lowest free start of each bank in each type and returns the best one, or false if
// no start is left. Picking a start beyond the registers in use raises uCurrentAvailRegs, so the
// budget grows only when it has to.
static ZEL_BOOL RegAlloc_ChooseColour(REGALLOC_STATE *psRegState, const COLOUR_STATUS *psStatus, ZEL_UINT32 uCount,
                               COLOUR *psColour)
{
	ZOR_STATE *psState = psRegState->psState;
	ZEL_BOOL bHaveBest = ZEL_FALSE;
	ZEL_UINT32 eBestType = 0;
	ZEL_UINT32 uBestColour = 0;
	ZEL_UINT32 uBestClash = 0;
	ZEL_BOOL bBestExceeds = ZEL_FALSE;
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_ALLOCABLE_COUNT; eType++) {
		const COLOUR_TYPE_STATUS *psType = &psStatus->asTypes[eType];
		if (psType->uFreeCount == 0) {
			continue;
		}
		const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
		for (ZEL_UINT32 uBank = 0; uBank < psType->uBanks; uBank++) {
			if (psType->auBankFree[uBank] == 0) {
				continue;
			}
			const ZEL_UINT32 uIdx = LowestFreeIndex(psType, uBank);
			ZOR_ASSERT(uIdx != ZOR_UNDEF);
			// Inverse of the split in RegAlloc_MarkColourTaken: bank 2 of 4 with index 3 is
			// position 14, and a shift of 1 makes it colour 28.
			const ZEL_UINT32 uColour = (uBank + psType->uBanks * uIdx) << psType->uShift;
			const ZEL_UINT32 uClash = psStatus->auClash[psConfig->eRegisterClass][uBank];
			const ZEL_BOOL bExceeds = static_cast<ZEL_UINT64>(psConfig->uCurrentAvailRegs) <
			                                  static_cast<ZEL_UINT64>(uCount) + uColour
			                              ? ZEL_TRUE
			                              : ZEL_FALSE;
			ZEL_BOOL bTake;
			if (!bHaveBest) {
				bTake = ZEL_TRUE;
			} else if (bExceeds != bBestExceeds) {
				// A start within the registers already in use wins over one that would raise the
				// count, whatever their clashes.
				bTake = !bExceeds;
			} else if (bExceeds) {
				// When both raise the count, the lower start is kept and clashes are ignored.
				bTake = uColour < uBestColour;
			} else {
				// Fewer clashes win. On a tie the lower colour wins within one type, while between
				// types the one tried first is kept.
				bTake = uClash < uBestClash || (uClash == uBestClash && eType == eBestType && uColour < uBestColour);
			}
			if (bTake) {
				bHaveBest = ZEL_TRUE;
				eBestType = eType;
				uBestColour = uColour;
				uBestClash = uClash;
				bBestExceeds = bExceeds;
			}
		}
		// A clash-free start that needs no further registers cannot be beaten by a later type, so
		// the search ends here.
		if (bHaveBest && uBestClash == 0 && !bBestExceeds) {
			break;
		}
	}
	if (!bHaveBest) {
		return ZEL_FALSE;
	}
	COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eBestType];
	if (psConfig->uCurrentAvailRegs < uCount + uBestColour) {
		psConfig->uCurrentAvailRegs = uCount + uBestColour;
	}
	ZOR_ASSERT(psConfig->uCurrentAvailRegs <= psConfig->uMaxAvailRegs);
	*psColour = {eBestType, uBestColour};
	return ZEL_TRUE;
}

// Once a node holds a colour, a neighbour must not keep it as its hint, because
// RegAlloc_SelectColour takes a hint without checking it against the neighbours.
static void RegAlloc_ClearNeighbourHints(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, COLOUR sColour)
{
	const ADJACENCY_LIST *psAdj = &psRegState->psIntfGraph->asVertices[uNode].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		ALLOC_NODE *psOther = RegAlloc_Node(psRegState, AdjacencyList_IterCurrent(&sIter));
		if (psOther->sHintColour.eType == sColour.eType && psOther->sHintColour.uNum == sColour.uNum) {
			psOther->sHintColour = {COLOUR_TYPE_NONE, 0};
		}
	}
}

static void MarkGraphNeighbours(REGALLOC_STATE *psRegState, COLOUR_STATUS *psStatus, const INTF_GRAPH *psGraph,
                                ZEL_UINT32 uMember, ZEL_UINT32 uOffset, ZEL_BOOL bSlotGraph, ZEL_BOOL bHintPass)
{
	const ADJACENCY_LIST *psAdj = &psGraph->asVertices[uMember].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		const ALLOC_NODE *psOther = RegAlloc_Node(psRegState, uOther);
		// Tested before the removed check below, because a hinted node is still waiting on the
		// stack and has no colour of its own. In the hint pass its intended register is thus left
		// free for it.
		if (bHintPass && psOther->sHintColour.eType != COLOUR_TYPE_NONE &&
		    (!bSlotGraph || psOther->sHintColour.eType == COLOUR_TYPE_SLOT)) {
			RegAlloc_MarkColourTaken(psRegState, psStatus, psOther->sHintColour, uOffset);
		}
		// Nodes still out of the graph have not been coloured in this attempt, so they block
		// nothing.
		if (IntfGraphIsVertexRemoved(psGraph, uOther) || psOther->sColour.eType == COLOUR_TYPE_NONE) {
			continue;
		}
		// Edges of the slot graph matter only between nodes in slots; other colours are covered by
		// the first graph.
		if (bSlotGraph && psOther->sColour.eType != COLOUR_TYPE_SLOT) {
			continue;
		}
		RegAlloc_MarkColourTaken(psRegState, psStatus, psOther->sColour, uOffset);
	}
}

// Adds the weights of partners that already have a colour to the bank of the chain start that
// would put the member into the same bank. Clashes only steer the choice and never rule out a
// start.
static void MarkClashes(REGALLOC_STATE *psRegState, COLOUR_STATUS *psStatus, ZEL_UINT32 uMember, ZEL_UINT32 uOffset,
                        ZEL_UINT32 uShift)
{
	ZOR_STATE *psState = psRegState->psState;
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uMember);
	if (psNode->psClashMap == nullptr) {
		return;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(psNode->psClashMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const CLASH_ENTRY *psEntry = static_cast<const CLASH_ENTRY *>(TreeNodeElement(sIter.psCurrent));
		const ALLOC_NODE *psPartner = RegAlloc_Node(psRegState, psEntry->uPartner);
		if (RegAlloc_IsNodeRemoved(psRegState, psEntry->uPartner) || psPartner->sColour.eType >= COLOUR_TYPE_ALLOCABLE_COUNT) {
			continue;
		}
		const ZEL_UINT32 eClass = psRegState->asColourConfig[psPartner->sColour.eType].eRegisterClass;
		const ZEL_UINT32 uBanks = g_auRegClassBankCount[eClass];
		ZOR_ASSERT(uBanks <= MAXIMUM_REGISTER_BANK_SIZE);
		if (uBanks <= 1) {
			continue;
		}
		// Goes back from the partner's bank to that of the start. With 4 banks, a partner at
		// colour 5 and a member at offset 2, this is (4 + 1 - 2) % 4 = 3, and a start in bank 3
		// does put the member into bank 1. Adding uBanks first keeps the unsigned difference from
		// wrapping.
		const ZEL_UINT32 uBank = (uBanks + psPartner->sColour.uNum % uBanks - uOffset % uBanks) % uBanks;
		if ((uBank & ((1U << uShift) - 1)) == 0) {
			psStatus->auClash[eClass][uBank >> uShift] += psEntry->uWeight;
		}
	}
}

typedef struct SELECT_CONTEXT_TAG {
	COLOUR_STATUS sStatus;
	ZEL_BOOL bClashes;
} SELECT_CONTEXT;

// Marks what the member's neighbours (and bank partners) hold, for a chain member at uOffset.
static void MarkMemberNeighbours(REGALLOC_STATE *psRegState, SELECT_CONTEXT *psSel, ZEL_UINT32 uMember,
                                 ZEL_UINT32 uOffset, ZEL_BOOL bHintPass)
{
	ZOR_STATE *psState = psRegState->psState;
	const ZEL_UINT32 uPools = psSel->sStatus.uPoolFlags;
	// The pools in use must be permitted for this member, which holds when the caller has combined
	// the flags of all members.
	ZOR_ASSERT((uPools & ~RegAlloc_Node(psRegState, uMember)->uPoolFlags) == 0);
	MarkGraphNeighbours(psRegState, &psSel->sStatus, psRegState->psIntfGraph, uMember, uOffset, ZEL_FALSE, bHintPass);
	// Pool bit 0 is the one that brings the slot graph into play; without it no slot can be
	// chosen, and its edges need not be walked.
	if ((uPools & 1U) != 0) {
		MarkGraphNeighbours(psRegState, &psSel->sStatus, psRegState->psSlotIntfGraph, uMember, uOffset, ZEL_TRUE,
		                    bHintPass);
	}
	if (psSel->bClashes) {
		MarkClashes(psRegState, &psSel->sStatus, uMember, uOffset, psSel->sStatus.asTypes[COLOUR_TYPE_SHARED].uShift);
	}
}

static void ColourAndClearHints(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, COLOUR sColour, ZEL_BOOL bHintPass)
{
	RegAlloc_SetNodeColour(psRegState, uNode, sColour);
	// In the hint pass the neighbours' hints were marked as taken, so the chosen colour cannot
	// equal one. Without that protection, equal hints have to be withdrawn here.
	if (!bHintPass) {
		RegAlloc_ClearNeighbourHints(psRegState, uNode, sColour);
	}
}

// Finds a start for the whole chain that uNode belongs to. If none fits, it cuts weak links around
// uNode and tries again with what is left; every round removes at least one link, so the loop
// ends. Links cut in a failed hint pass stay cut for the pass after it.
static ZEL_BOOL SelectGroupColour(REGALLOC_STATE *psRegState, SELECT_CONTEXT *psSel, ZEL_UINT32 uNode,
                                  ZEL_BOOL bHintPass)
{
	ZOR_STATE *psState = psRegState->psState;
	for (;;) {
		// Looked up again each round, since cutting a link behind uNode gives it a new head.
		const ZEL_UINT32 uHead = RegAlloc_GroupIterInit(psRegState, uNode);
		ZEL_UINT32 uPools = 127;
		ZEL_UINT32 uCount = 0;
		for (ZEL_UINT32 uMember = uHead; uMember != ZOR_UNDEF; uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
			uPools &= RegAlloc_Node(psRegState, uMember)->uPoolFlags;
			uCount++;
		}
		const REGISTER_GROUP *psHeadGroup = RegAlloc_GetNodeGroup(psRegState, uHead);
		// The alignment is taken from the head because it applies to the chain's start.
		const ZEL_UINT32 uAlign = psHeadGroup != nullptr ? psHeadGroup->uSHAlignLog2 : 0;
		RegAlloc_InitColourStatus(psRegState, &psSel->sStatus, uCount, uAlign, uPools);
		ZEL_UINT32 uOffset = 0;
		for (ZEL_UINT32 uMember = uHead; uMember != ZOR_UNDEF; uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
			// Each member is marked with its own offset into the same status, so a start survives
			// only if it suits every member.
			MarkMemberNeighbours(psRegState, psSel, uMember, uOffset++, bHintPass);
		}
		COLOUR sStart;
		if (RegAlloc_ChooseColour(psRegState, &psSel->sStatus, uCount, &sStart)) {
			ZEL_BOOL bRunColoured = ZEL_FALSE;
			uOffset = 0;
			for (ZEL_UINT32 uMember = uHead; uMember != ZOR_UNDEF;
			     uMember = RegAlloc_GroupIterNext(psRegState, uMember), uOffset++) {
				const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uMember);
				const ZEL_BOOL bMandatoryNext = psGroup != nullptr && psGroup->psNext != nullptr &&
				                                psGroup->ePriority == REG_GROUP_PRI_MANDATORY;
				const COLOUR sColour = {sStart.eType, sStart.uNum + uOffset};
				// Members of mandatory runs, and uNode itself, are coloured at once; a lone member
				// behind a weak link gets a hint. If A is tied to B by a mandatory link, B is
				// weakly linked to C, and the start is 4, then A gets 4, B gets 5 and C the hint
				// 6.
				if (!bMandatoryNext && uMember != uNode && !bRunColoured) {
					RegAlloc_Node(psRegState, uMember)->sHintColour = sColour;
				} else {
					ColourAndClearHints(psRegState, uMember, sColour, bHintPass);
					bRunColoured = ZEL_TRUE;
				}
				// The run ends with the member that has no mandatory link forward, so the next
				// member is judged afresh.
				if (!bMandatoryNext) {
					bRunColoured = ZEL_FALSE;
				}
			}
			return ZEL_TRUE;
		}
		REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		ZOR_ASSERT(psGroup != nullptr);
		if (!RegAlloc_DropWeakGroupLink(psState, psGroup)) {
			return ZEL_FALSE;
		}
	}
}

// Returns true if the node has a colour afterwards. A chain is coloured through its first popped
// member, so later members often return at the first test or take their hint.
static ZEL_BOOL RegAlloc_SelectColour(REGALLOC_STATE *psRegState, SELECT_CONTEXT *psSel, ZEL_UINT32 uNode, ZEL_BOOL bHintPass)
{
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if (psNode->sColour.eType != COLOUR_TYPE_NONE) {
		return ZEL_TRUE;
	}
	// The hint can be used unchecked, since RegAlloc_ClearNeighbourHints withdraws it when a
	// neighbour is given the same colour.
	if (psNode->sHintColour.eType != COLOUR_TYPE_NONE) {
		const COLOUR sHint = psNode->sHintColour;
		RegAlloc_SetNodeColour(psRegState, uNode, sHint);
		RegAlloc_ClearNeighbourHints(psRegState, uNode, sHint);
		return ZEL_TRUE;
	}
	const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
	if (psGroup != nullptr && (psGroup->psPrev != nullptr || psGroup->psNext != nullptr)) {
		return SelectGroupColour(psRegState, psSel, uNode, bHintPass);
	}
	RegAlloc_InitColourStatus(psRegState, &psSel->sStatus, 1, 0, psNode->uPoolFlags);
	MarkMemberNeighbours(psRegState, psSel, uNode, 0, bHintPass);
	COLOUR sColour;
	if (!RegAlloc_ChooseColour(psRegState, &psSel->sStatus, 1, &sColour)) {
		return ZEL_FALSE;
	}
	ColourAndClearHints(psRegState, uNode, sColour, bHintPass);
	return ZEL_TRUE;
}

/* Chains no budget can hold. */

// The most consecutive colours any allocable type offers within the pools.
static ZEL_UINT32 LongestRunInPools(const REGALLOC_STATE *psRegState, ZEL_UINT32 uPoolFlags)
{
	ZEL_UINT32 uLongest = 0;
	for (ZEL_UINT32 eType = 0; eType < COLOUR_TYPE_ALLOCABLE_COUNT; eType++) {
		const ZEL_UINT32 uEnd = HighestPoolEnd(psRegState, eType, uPoolFlags);
		const ZEL_UINT32 uMax = psRegState->asColourConfig[eType].uMaxAvailRegs;
		// Pools that end at 8 under a limit of 6 give 6. These are the bounds
		// RegAlloc_InitColourStatus uses, so a run longer than the result has no start position in
		// any type.
		const ZEL_UINT32 uLimit = uEnd < uMax ? uEnd : uMax;
		uLongest = uLimit > uLongest ? uLimit : uLongest;
	}
	return uLongest;
}

// A temporary array goes into the scratch area whole: its run then needs no registers.
static ZEL_BOOL MayMoveToScratch(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	if ((psState->uCompilerFlags2 & TV2_NEVERSPILL) != 0 || uNode < psRegState->uTempStart) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uArray = GetTempVecArrayIndex(psState, uNode - psRegState->uTempStart);
	return uArray != ZOR_UNDEF && psState->apsVecArrayReg[uArray]->eArrayType == ARRAY_TYPE_NORMAL ? ZEL_TRUE
	                                                                                               : ZEL_FALSE;
}

// Spilling relinks a mandatory run but never shortens it, so a run longer
// than every type's registers would fail every attempt: refuse it up front.
// A run whose pools conflict is left to the copies that spilling makes.
static void RefuseUncolourableChains(ZOR_STATE *psState, const REGALLOC_STATE *psRegState)
{
	if (psState->psRegGroupIndex == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		// Counts the current mandatory run while walking the chain and combines its pools. With 4
		// registers on offer, a run of 5 is refused at its fifth member.
		ZEL_UINT32 uRun = 0;
		ZEL_UINT32 uPools = 127;
		for (const REGISTER_GROUP *psNode = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry); psNode != nullptr;
		     psNode = psNode->psNext) {
			const ZEL_UINT32 uNode = RegAlloc_GroupNodeToNode(psRegState, psNode);
			const ALLOC_NODE *psAllocNode = RegAlloc_Node(psRegState, uNode);
			uRun++;
			uPools &= psAllocNode->uPoolFlags;
			const ZEL_BOOL bUsed = (psAllocNode->auFlags & NODE_FLAG_USED) != 0 ? ZEL_TRUE : ZEL_FALSE;
			// Members that are unused, not allocated or already coloured do not raise the error
			// themselves, though they do count towards the run's length.
			if (bUsed && (psAllocNode->auFlags & NODE_FLAG_NONALLOC) == 0 && psAllocNode->sColour.eType == COLOUR_TYPE_NONE &&
			    uRun > 1 && uPools != 0 && uRun > LongestRunInPools(psRegState, uPools) &&
			    !MayMoveToScratch(psState, psRegState, uNode)) {
				ZOR_USER_ERROR(TV_ERR_GENERIC,
				               "A register group needs more consecutive registers than the budget (uTempRegisterLimit) has.");
			}
			// A weak link can be cut by select, so the count starts again behind it.
			if (psNode->ePriority != REG_GROUP_PRI_MANDATORY) {
				uRun = 0;
				uPools = 127;
			}
		}
	}
}

/* Fixed colours. */

static ZEL_BOOL IsColouredFixedReg(const FIXED_REG *psFixedReg)
{
	if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP || psFixedReg->uConsecutiveRegsCount == 0) {
		return ZEL_FALSE;
	}
	// Temporaries bound to these register types get no colour from their binding, and
	// RegAlloc_ApplyFixedColours passes them over. An unknown type is treated as coloured.
	switch (psFixedReg->sPReg.uType) {
	case ZOR_REGTYPE_PIXEL_OUTPUT:
	case ZOR_REGTYPE_EMC:
	case ZOR_REGTYPE_COEFFICIENT:
	case ZOR_REGTYPE_SPECIAL_REGISTER:
	case ZOR_REGTYPE_LOCAL_MEM:
		return ZEL_FALSE;
	default:
		return ZEL_TRUE;
	}
}

// Tells whether a bound node cannot take its register, either because a neighbour already holds it
// or because no pool is left to the node. Which graph counts depends on whether the colour is a
// slot.
static ZEL_BOOL FixedColourConflicts(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, COLOUR sColour)
{
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if (psNode->uPoolFlags == 0) {
		return ZEL_TRUE;
	}
	const INTF_GRAPH *psGraph =
	    sColour.eType == COLOUR_TYPE_SLOT ? psRegState->psSlotIntfGraph : psRegState->psIntfGraph;
	const ADJACENCY_LIST *psAdj = &psGraph->asVertices[uNode].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		const ALLOC_NODE *psOther = RegAlloc_Node(psRegState, uOther);
		// Hints are only set later, by select: they never block a fixed colour.
		if (!IntfGraphIsVertexRemoved(psGraph, uOther) && psOther->sColour.eType == sColour.eType &&
		    psOther->sColour.uNum == sColour.uNum) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Marks the temporary live out of every block from the program's exit back
// to the block where its copy was made, in both livenesses.
static void MarkLiveBackToBlock(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psExit,
                                const CODEBLOCK *psStop, ZEL_UINT32 uTemp)
{
	for (PROGRAM_LIVENESS *psLiveness : psRegState->apsLiveness) {
		if (psLiveness == nullptr) {
			continue;
		}
		ZOR_STACK *psStack = ZorStackCreate(psState, sizeof(CODEBLOCK *));
		ZorStackPush(psState, psStack, &psExit);
		while (!ZorStackEmpty(psStack)) {
			CODEBLOCK *psBlock = *static_cast<CODEBLOCK **>(ZorStackTop(psStack));
			ZorStackPop(psState, psStack);
			REGISTER_LIVESET *psOut = DceGetBlockLiveSet(psState, psLiveness, psBlock, ZEL_TRUE);
			// A block already marked ends this path, which also makes the walk stop in loops. If
			// both entries of apsLiveness are the same object, the second round ends at the exit
			// for this reason.
			if (LiveSet_CheckRegister(psState, psOut, ZOR_REGTYPE_TEMP, uTemp, 0)) {
				continue;
			}
			LiveSet_SetRegister(psState, psOut, ZOR_REGTYPE_TEMP, uTemp, 0);
			// The copy is made inside this block, so it is live out of it but not in its
			// predecessors.
			if (psBlock == psStop) {
				continue;
			}
			for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
				CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
				ZorStackPush(psState, psStack, &psPred);
			}
		}
		ZorStackDelete(psState, psStack);
	}
}

// The bound member is cut from its fixed register: a new temporary takes its
// place there, with a copy where the register is read or written, so that
// the member itself may take any colour on the next attempt.
static INST *MakeMove(ZOR_STATE *psState, const ARG *psDest, const ARG *psSrc)
{
	INST *psMove = AllocateInst(psState, nullptr);
	SetOpcode(psState, psMove, IMOV);
	SetDestFromArg(psState, psMove, 0, psDest);
	SetSrcFromArg(psState, psMove, 0, psSrc);
	return psMove;
}

// Moves one binding from its temporary to a fresh one and joins the two by a move: at the end for
// an output, before the phase change for a sample-rate input, at the entry for an input. Code,
// both livenesses, use-def records and groups are all updated. puPrevCopy carries the last copy,
// to which the next one is linked.
static void ReplaceBoundMemberByCopy(ZOR_STATE *psState, REGALLOC_STATE *psRegState, FIXED_REG *psFixedReg,
                                     ZEL_UINT32 uReg, ZEL_UINT32 *puPrevCopy)
{
	ZOR_ASSERT(psRegState->eProgram != PROGRAM_SECONDARY);
	const ZEL_UINT32 uOld = psFixedReg->auVRegNum[uReg];
	const ARG sOld = TempArg(psState, uOld);
	const ARG sCopy = MakeNewTempArg(psState);
	// Null if both programs share one liveness, so that the same sets are not updated twice.
	PROGRAM_LIVENESS *psLivenessB =
	    psRegState->apsLiveness[1] != psRegState->apsLiveness[0] ? psRegState->apsLiveness[1] : nullptr;
	if (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT) {
		CODEBLOCK *psExit = psState->psMainLastFragment->sCfg.psExit;
		INST *psMove = MakeMove(psState, &sCopy, &sOld);
		InsertInstAtEndKeepLiveness(psState, psRegState->apsLiveness[0], psLivenessB, psExit, psMove);
		// Read again after the insertion, and the stop block is taken from the move itself, so
		// neither depends on the move having stayed in the earlier exit block.
		psExit = psState->psMainLastFragment->sCfg.psExit;
		MarkLiveBackToBlock(psState, psRegState, psExit, psMove->psBlock, sCopy.uNumber);
		PROGRAM_LIVENESS *apsUpdated[] = {psRegState->apsLiveness[0], psLivenessB};
		for (PROGRAM_LIVENESS *psLiveness : apsUpdated) {
			if (psLiveness != nullptr) {
				// From now on the exit reads the copy. Leaving the old temporary live out would
				// keep it interfering with the copy and everything else live there.
				LiveSet_ClearRegister(psState, DceGetBlockLiveSet(psState, psLiveness, psExit, ZEL_TRUE), ZOR_REGTYPE_TEMP,
				                      uOld, 0);
			}
		}
	} else if (psFixedReg->eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT) {
		CODEBLOCK *psPhasBlock = psState->psMainFirstFragment->sCfg.psExit;
		INST *psPhas = GetFirstInst(psPhasBlock);
		// The move goes before IPHAS, which has to be the only instruction of its block.
		ZOR_ASSERT(psPhas != nullptr && psPhas->eOpcode == IPHAS && GetNextInst(psPhas) == nullptr);
		INST *psMove = MakeMove(psState, &sCopy, &sOld);
		InsertInstBeforeKeepLiveness(psState, psRegState->apsLiveness[0], psLivenessB, psPhas, psMove);
		// The sample-rate part reads the copy's register, so the copy is kept live from the move
		// through to the end of the last fragment.
		MarkLiveBackToBlock(psState, psRegState, psState->psMainLastFragment->sCfg.psExit, psMove->psBlock,
		                    sCopy.uNumber);
	} else {
		// An input: the copy takes the register at the entry and the member reads the copy.
		ZOR_ASSERT(psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT);
		CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
		// The direction is reversed for an input: the copy arrives in the fixed register, and the
		// old temporary receives its value before its first use.
		INST *psMove = MakeMove(psState, &sOld, &sCopy);
		INST *psFirst = GetFirstInst(psEntry);
		if (psFirst != nullptr) {
			InsertInstBeforeKeepLiveness(psState, psRegState->apsLiveness[0], psLivenessB, psFirst, psMove);
		} else {
			InsertInstAtEndKeepLiveness(psState, psRegState->apsLiveness[0], psLivenessB, psEntry, psMove);
		}
	}
	const ZEL_BOOL bInput = psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT ? ZEL_TRUE : ZEL_FALSE;
	// Both records are addressed by the fixed register and an index, so the old one is dropped
	// while auVRegNum still names the old temporary, and the new one is set after the change.
	if (bInput) {
		UseDefDropFixedRegDef(psState, psFixedReg, uReg);
	} else {
		UseDefDropFixedRegUse(psState, psFixedReg, uReg);
	}
	psFixedReg->auVRegNum[uReg] = sCopy.uNumber;
	if (bInput) {
		UseDefSetFixedRegDef(psState, psFixedReg, uReg);
	} else {
		UseDefSetFixedRegUse(psState, psFixedReg, uReg);
	}
	if (psState->psRegGroupIndex != nullptr) {
		REGISTER_GROUP *psOldGroup = FindRegisterGroup(psState, uOld);
		// The old group gives up the binding so that it no longer forces its member into the fixed
		// register.
		if (psOldGroup != nullptr && psOldGroup->psFixedReg == psFixedReg) {
			psOldGroup->psFixedReg = nullptr;
			psOldGroup->uFixedRegOffset = ZOR_UNDEF;
		}
		REGISTER_GROUP *psNewGroup = GetOrCreateRegisterGroup(psState, sCopy.uNumber);
		psNewGroup->psFixedReg = psFixedReg;
		psNewGroup->uFixedRegOffset = uReg;
		// The copies have to sit in consecutive hardware registers, so each is tied to the one
		// before by a mandatory link. The first has none.
		if (*puPrevCopy != ZOR_UNDEF) {
			const ZEL_BOOL bLinked = AddRegisterGroupLink(psState, *puPrevCopy, FindRegisterGroup(psState, *puPrevCopy),
			                                              sCopy.uNumber, psNewGroup, ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
			ZOR_ASSERT(bLinked);
		}
	}
	*puPrevCopy = sCopy.uNumber;
}

// Replaces every register of the fixed register by a copy; the chain's other
// links go with the members, and the copies form the bound run instead.
static void ReplaceFixedRegByCopies(ZOR_STATE *psState, REGALLOC_STATE *psRegState, FIXED_REG *psFixedReg)
{
	if (psState->psRegGroupIndex != nullptr) {
		// The bound run leaves its chain: cut the links into and out of it.
		const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
		if (psFirst != nullptr && psFirst->psPrev != nullptr) {
			DropRegisterGroupLink(psState, psFirst->psPrev);
		}
		const ZEL_UINT32 uLast = psFixedReg->uConsecutiveRegsCount - 1;
		REGISTER_GROUP *psLast = FindRegisterGroup(psState, psFixedReg->auVRegNum[uLast]);
		if (psLast != nullptr && psLast->psNext != nullptr) {
			DropRegisterGroupLink(psState, psLast);
		}
	}
	// Starts undefined so that the first copy is not linked to anything in front of it.
	ZEL_UINT32 uPrevCopy = ZOR_UNDEF;
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		ReplaceBoundMemberByCopy(psState, psRegState, psFixedReg, uReg, &uPrevCopy);
	}
}

// Gives bound temporaries the colour of their hardware register. Each fixed register is first
// checked as a whole and only then coloured, so a conflict at a later member leaves no earlier one
// coloured. On a conflict the program is changed and pbRestart set, but the remaining entries are
// still handled.
void RegAlloc_ApplyFixedColours(ZOR_STATE *psState, REGALLOC_STATE *psRegState, FIXED_REG_LIST *psList,
                                ZEL_BOOL *pbRestart)
{
	if (psList == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (!IsColouredFixedReg(psFixedReg)) {
			continue;
		}
		const COLOUR sFirst = RegAlloc_HwRegToColour(psState, psState->uNumCommonTemporaryRegisters,
		                                             psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber);
		ZEL_BOOL bConflict = ZEL_FALSE;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			const ZEL_UINT32 uTemp = psFixedReg->auVRegNum[uReg];
			// A copy made earlier in this attempt has a number beyond the node table, which was
			// sized before it existed. This can happen only once a restart is due, and the next
			// attempt gives it a node.
			if (psRegState->uTempStart + static_cast<ZEL_UINT64>(uTemp) >= psRegState->uNrRegisters) {
				ZOR_ASSERT(*pbRestart);
				continue;
			}
			const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp);
			const COLOUR sColour = {sFirst.eType, sFirst.uNum + uReg};
			const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
			// A node back in the graph already has its colour, which must be this very one: a
			// temporary cannot be bound to two registers.
			if (!RegAlloc_IsNodeRemoved(psRegState, uNode)) {
				ZOR_ASSERT(psNode->sColour.eType == sColour.eType && psNode->sColour.uNum == sColour.uNum);
				continue;
			}
			if (FixedColourConflicts(psRegState, uNode, sColour)) {
				bConflict = ZEL_TRUE;
				break;
			}
		}
		if (bConflict) {
			ReplaceFixedRegByCopies(psState, psRegState, psFixedReg);
			*pbRestart = ZEL_TRUE;
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			const ZEL_UINT32 uTemp = psFixedReg->auVRegNum[uReg];
			if (psRegState->uTempStart + static_cast<ZEL_UINT64>(uTemp) >= psRegState->uNrRegisters) {
				continue;
			}
			const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp);
			// Nodes found coloured by the check above are passed over here as well, so each is
			// coloured once.
			if (RegAlloc_IsNodeRemoved(psRegState, uNode)) {
				RegAlloc_SetNodeColour(psRegState, uNode, COLOUR{sFirst.eType, sFirst.uNum + uReg});
			}
		}
		if (psFixedReg->sPReg.uType == ZOR_REGTYPE_HWTEMP) {
			// One past the last register of the run, computed in 64 bits so that the range check
			// sees a possible overflow.
			const ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psFixedReg->sPReg.uNumber) + psFixedReg->uConsecutiveRegsCount;
			ZOR_ASSERT(uEnd <= 0xFFFFFFFFULL);
			if (psRegState->uMaxHwTempUsed < uEnd) {
				psRegState->uMaxHwTempUsed = static_cast<ZEL_UINT32>(uEnd);
			}
		}
	}
}

/* The attempt. */

static void AppendToSpillList(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	// Appends at the tail, so the list keeps the order in which select failed. The links live in
	// the nodes, so a node can be on the list once.
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	psNode->auFlags |= NODE_FLAG_ON_SPILL_LIST;
	psNode->uSpillPrev = psRegState->uSpillListTail;
	psNode->uSpillNext = ZOR_UNDEF;
	if (psRegState->uSpillListTail != ZOR_UNDEF) {
		RegAlloc_Node(psRegState, psRegState->uSpillListTail)->uSpillNext = uNode;
	} else {
		psRegState->uSpillListHead = uNode;
	}
	psRegState->uSpillListTail = uNode;
}

// Undoes flags and links of the previous contents node by node; resetting head and tail alone
// would leave stale flags behind.
static void EmptySpillList(REGALLOC_STATE *psRegState)
{
	for (ZEL_UINT32 uNode = psRegState->uSpillListHead; uNode != ZOR_UNDEF;) {
		ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
		// Saved first, because the link is overwritten before the loop moves on.
		const ZEL_UINT32 uNext = psNode->uSpillNext;
		psNode->auFlags &= ~NODE_FLAG_ON_SPILL_LIST;
		psNode->uSpillPrev = ZOR_UNDEF;
		psNode->uSpillNext = ZOR_UNDEF;
		uNode = uNext;
	}
	psRegState->uSpillListHead = ZOR_UNDEF;
	psRegState->uSpillListTail = ZOR_UNDEF;
}

// Pops the nodes in reverse order of removal and gives each a colour or a place on the spill list.
// The list is emptied first, so afterwards it describes this attempt only.
static void SelectColours(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ZEL_UINT32 *auStack, ZEL_UINT32 uCount)
{
	SELECT_CONTEXT sSel;
	AllocColourStatus(psState, psRegState, &sSel.sStatus);
	sSel.bClashes = (psState->uCompilerFlags2 & TV2_NO_BANKCLASH_HANDLING) == 0 ? ZEL_TRUE : ZEL_FALSE;
	EmptySpillList(psRegState);
	for (ZEL_UINT32 uIdx = uCount; uIdx-- > 0;) {
		const ZEL_UINT32 uNode = auStack[uIdx];
		// The first try respects the hints of neighbours still waiting; only if that fails is the
		// node allowed to take a hinted register. The outcome is read from the node's colour
		// below, not from the return value.
		if (!RegAlloc_SelectColour(psRegState, &sSel, uNode, ZEL_TRUE)) {
			RegAlloc_SelectColour(psRegState, &sSel, uNode, ZEL_FALSE);
		}
		if (RegAlloc_Node(psRegState, uNode)->sColour.eType != COLOUR_TYPE_NONE) {
			continue;
		}
		const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		// A member tied to its predecessor stays off the list, since the first member of the run
		// stands for all of it.
		if (psGroup != nullptr && psGroup->psPrev != nullptr && psGroup->psPrev->ePriority == REG_GROUP_PRI_MANDATORY) {
			continue;
		}
		AppendToSpillList(psRegState, uNode);
	}
	FreeColourStatus(psState, &sSel.sStatus);
}

// The order of steps is fixed: clashes are counted before the sort reads them, precoloured nodes
// go before weights are set, and the fixed colours are in place before select runs. On return the
// caller has to look at both pbRestart and the spill list.
void RegAlloc_SimplifyAndSelect(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_BOOL *pbRestart)
{
	*pbRestart = ZEL_FALSE;
	if ((psState->uCompilerFlags2 & TV2_NO_BANKCLASH_HANDLING) == 0) {
		DoOnProgramFuncs(psState, nullptr, CountSourceClashes, psRegState, psRegState->eProgram);
	}
	const ZEL_UINT32 uNodes = psRegState->uNrRegisters;
	SIMPLIFY_CONTEXT sCtx = {};
	sCtx.psState = psState;
	sCtx.psRegState = psRegState;
	sCtx.bNeverSpill = (psState->uCompilerFlags2 & TV2_NEVERSPILL) != 0 ? ZEL_TRUE : ZEL_FALSE;
	// At least one element is allocated even without nodes; the same count has to be passed when
	// the arrays are freed.
	const ZEL_UINT32 uSlots = uNodes == 0 ? 1 : uNodes;
	sCtx.asData = ZorAllocArray<SIMPLIFY_NODE>(psState, uSlots);
	// Reachable through psRegState only while the array exists; it is reset to null right after
	// the array is freed.
	psRegState->asSimplifyData = sCtx.asData;
	sCtx.auNeighbours = ZorAllocArray<ZEL_UINT32>(psState, uSlots);
	ZEL_UINT32 *auSorted = ZorAllocArray<ZEL_UINT32>(psState, uSlots);
	IndexHeap_Init(psState, &sCtx.sSimplifyHeap, uNodes);
	IndexHeap_Init(psState, &sCtx.sSpillHeap, uNodes);

	RefuseUncolourableChains(psState, psRegState);
	ZEL_UINT32 uCandidates = 0;
	SetupCandidates(&sCtx, auSorted, &uCandidates);
	const ZEL_UINT32 uRemoved = RemovePrecolouredNodes(&sCtx);
	ZOR_ASSERT(uRemoved <= psRegState->uNumUsedRegisters);
	// Of 20 used nodes with 5 precoloured, 15 must be stacked. The assertion after the loop checks
	// that none was lost or pushed twice.
	sCtx.uStackCapacity = psRegState->uNumUsedRegisters - uRemoved;
	// The sorted array's room serves as the stack: every candidate is out of it by now.
	sCtx.auStack = auSorted;
	ZOR_ASSERT(sCtx.uStackCapacity <= uSlots);
	for (ZEL_UINT32 uNode = sCtx.uListHead; uNode != ZOR_UNDEF; uNode = sCtx.asData[uNode].uNext) {
		ZOR_ASSERT(uNode >= psRegState->uTempStart);
	}
	SetColourabilityAndWeights(&sCtx);
	Simplify(&sCtx);
	// Every pass removes at least the chosen candidate from the list, so the loop ends, and each
	// choice is followed by simplify because it may have made neighbours eligible.
	while (sCtx.uListHead != ZOR_UNDEF) {
		ChooseSpillCandidate(&sCtx);
		Simplify(&sCtx);
	}
	ZOR_ASSERT(sCtx.uStackCount == sCtx.uStackCapacity);

	IndexHeap_Free(psState, &sCtx.sSpillHeap);
	IndexHeap_Free(psState, &sCtx.sSimplifyHeap);
	ZorFreeArray(psState, &sCtx.auNeighbours, uSlots);
	ZorFreeArray(psState, &sCtx.asData, uSlots);
	psRegState->asSimplifyData = nullptr;

	// These nodes left the graph in RemovePrecolouredNodes and get their colours back here, before
	// fixed registers are checked for conflicts with them.
	RegAlloc_ColourClassNodes(psState, psRegState, ZOR_REGTYPE_SHARED, psRegState->uSharedCount);
	RegAlloc_ColourClassNodes(psState, psRegState, ZOR_REGTYPE_VERTEX_INPUT, psRegState->uVertexInputCount);
	RegAlloc_ColourClassNodes(psState, psRegState, ZOR_REGTYPE_INTERNAL, psRegState->uInternalCount);
	RegAlloc_ColourClassNodes(psState, psRegState, ZOR_REGTYPE_SLOT, psRegState->uSlotCount);
	// The sample-rate program starts above the common temporaries; RegAlloc_ApplyFixedColours then
	// only raises the value.
	psRegState->uMaxHwTempUsed =
	    psRegState->eProgram == PROGRAM_MAIN_SAMPLERATE ? psState->uNumCommonTemporaryRegisters : 0;
	psRegState->uMaxVertexInputUsed = 0;
	for (FIXED_REG_LIST *psList : psRegState->apsFixedRegList) {
		RegAlloc_ApplyFixedColours(psState, psRegState, psList, pbRestart);
	}
	SelectColours(psState, psRegState, sCtx.auStack, sCtx.uStackCount);
	// Freed last, because the stack that select reads lies in this array.
	ZorFreeArray(psState, &auSorted, uSlots);
}
