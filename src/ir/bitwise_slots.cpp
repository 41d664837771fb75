/*
 * Chooses the slot from which each source of an IINTHW or IGROUPBITWISE instruction is read,
 * treating it as a maximum-weight assignment of sources to slots. AssignBitwiseSources works out
 * which slots each source may take; AssignBitwiseSourcesToSlots then gathers weights, masks and
 * definitions in one BITWISE_ASSIGN that the helpers share. When no source prefers another slot,
 * the operands stay as they are. Otherwise the matrix is solved, sources left without a slot are
 * moved into other registers one per round, and the final map reorders the operands. After a
 * source is moved, its weights have to be recomputed before they are used again.
 */
#include "ir/bitwise_slots.h"

#include <cstring>

#include "data/assignment.h"
#include "ir/arg_precolour.h"
#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/group_bitwise.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

// Every register type but temporaries, hardware constants, internal and
// slot registers: the types that are banks of their own.
#define BANK_REG_TYPES_MASK 0x0FFFFCDEU
// Types a copy of a source into a move register can take.
#define NON_BANK_SLOT_TYPES ((1U << ZOR_REGTYPE_VERTEX_INPUT) | (1U << ZOR_REGTYPE_INTERNAL) | (1U << ZOR_REGTYPE_HWTEMP))
// For a source flagged bUniform, a slot that reads ZOR_REGTYPE_SLOT also counts as reachable by a
// move; for other sources it does not.
#define NON_BANK_SLOT_TYPES_UNIFORM (NON_BANK_SLOT_TYPES | (1U << ZOR_REGTYPE_SLOT))
// Preferences above neutral: a constant bank in a slot without temporaries,
// and such a slot taken while no source is unused.
#define BANK_SLOT_BENEFIT 30U
// One less than BANK_SLOT_BENEFIT, so a fixed bank register wins a contested slot. If slot 1 reads
// no temporaries and slot 2 does, the bank register in 1 and the temporary in 2 total 30 plus
// neutral, while the reverse totals neutral plus 29.
#define FULL_SLOT_BENEFIT 29U

// Grouped bitwise stages that read only slot 0, and the one that reads only slots 2 and 3.
#define GROUP_BITWISE_STAGE_SLOT0_A 0U
#define GROUP_BITWISE_STAGE_SLOT0_B 6U
#define GROUP_BITWISE_STAGE_SLOTS23 5U
#define GROUP_BITWISE_STAGE_COUNT 7U

/*
 * Queries of the instruction forms.
 */

// Stand-in: the integer pipeline's source routing of instruction selection gives the slots a source may take
ZEL_UINT32 GetIntHwSourceChannelMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc)
{
	(void)psInst;
	(void)uSrc;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the stage usage of grouped bitwise operations of instruction selection
void GetGroupBitwiseSrcUsage(ZOR_STATE *psState, const GROUPBITWISE_PARAMS *psParams, ZEL_UINT32 uSrc,
                             ZEL_UINT32 *puStages)
{
	(void)psParams;
	(void)uSrc;
	(void)puStages;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the source and bypass permutation of the integer pipeline of instruction selection
void PermuteIntHwSources(ZOR_STATE *psState, INST *psInst, const ZEL_UINT32 *auMap)
{
	(void)psInst;
	(void)auMap;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// The slots the instruction's parameters let source uSrc take.
static ZEL_UINT32 GetBitwiseAllowedSlots(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc)
{
	if (psInst->eOpcode == IINTHW) {
		return GetIntHwSourceChannelMask(psState, psInst, uSrc);
	}
	ZOR_ASSERT(psInst->eOpcode == IGROUPBITWISE);
	ZEL_UINT32 uStages = 0;
	GetGroupBitwiseSrcUsage(psState, psInst->u.psGroupBitwise, uSrc, &uStages);
	// Restrictions are intersected. Stage bits 0x40 leave mask 0x1, and 0x20 leaves 0xC. A source
	// with both 0x1 and 0x20 ends with no slot at all, which the assertions in
	// AssignBitwiseSourcesToSlots reject.
	ZEL_UINT32 uAllowed = ALL_PIP_ALU_SLOTS;
	if ((uStages & ((1U << GROUP_BITWISE_STAGE_SLOT0_A) | (1U << GROUP_BITWISE_STAGE_SLOT0_B))) != 0) {
		uAllowed &= 1U;
	}
	if ((uStages & (1U << GROUP_BITWISE_STAGE_SLOTS23)) != 0) {
		uAllowed &= 0xCU;
	}
	return uAllowed;
}

/*
 * The weights.
 */

static ZEL_UINT32 CountUnusedSources(const INST *psInst)
{
	ZEL_UINT32 uUnused = 0;
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		uUnused += psInst->asArg[uSrc].uType == ZOR_REGTYPE_UNUSEDSOURCE ? 1U : 0U;
	}
	return uUnused;
}

// Fills in the weights and both slot masks of one source. It reads bUniform and uDistanceOrder
// from psSrcData, so those must be set beforehand; everything else it writes is cleared first,
// which lets it run again after the operand has been replaced by a move.
void ComputeBitwiseSrcBenefits(ZOR_STATE *psState, const INST *psInst, const ZEL_UINT32 *auSlotRegTypes,
                               ZEL_UINT32 uSrc, ZEL_UINT32 uAllowedSlots, BITWISE_SRC_DATA *psSrcData)
{
	const ARG *psArg = &psInst->asArg[uSrc];
	psSrcData->uSourceMask = 0;
	psSrcData->uSourceNonBankMask = 0;
	std::memset(psSrcData->auBenefit, 0, sizeof(psSrcData->auBenefit));
	// An unused source fits everywhere at the lowest weight, so it yields to real operands and
	// fills whatever slot is left. It must not carry any slot restriction.
	if (psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		ZEL_UINT32 uValidModifierMask = uAllowedSlots;
		ZOR_ASSERT(uValidModifierMask == ((1 << PIP_ALU_SOURCE_COUNT) - 1));
		psSrcData->uSourceMask = ALL_PIP_ALU_SLOTS;
		psSrcData->uSourceNonBankMask = ALL_PIP_ALU_SLOTS;
		for (ZEL_UINT32 &uBenefit : psSrcData->auBenefit) {
			uBenefit = LOWEST_BENEFIT;
		}
		return;
	}
	ZEL_UINT32 uHwNum;
	ZEL_UINT32 eType = GetArgPrecolouredRegister(psState, psArg, &uHwNum);
	// The type is used as a shift count in a 32-bit mask just below.
	ZOR_ASSERT(eType < 32U);
	ZEL_BOOL bTemp = eType == ZOR_REGTYPE_TEMP ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uTypeMask = 1U << eType;
	// A source that is still a plain temporary has no single type and number to test. It is judged
	// by a mask of types instead, and a slot is legal when the two masks overlap.
	if (bTemp) {
		uTypeMask = GetArgRegTypeMask(psState, psArg, nullptr);
		uHwNum = ZOR_UNDEF;
	}
	ZEL_UINT32 uBankPart = uTypeMask & BANK_REG_TYPES_MASK;
	ZEL_BOOL bNoUnused = CountUnusedSources(psInst) == 0 ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uNonBankTypes = psSrcData->bUniform ? NON_BANK_SLOT_TYPES_UNIFORM : NON_BANK_SLOT_TYPES;
	for (ZEL_UINT32 uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
		if ((uAllowedSlots & (1U << uSlot)) == 0) {
			continue;
		}
		ZEL_UINT32 uSlotTypes = auSlotRegTypes[uSlot];
		ZEL_BOOL bSlotTakesTemps = (uSlotTypes & (1U << ZOR_REGTYPE_HWTEMP)) != 0 ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bLegal = bTemp ? ((uSlotTypes & uTypeMask) != 0 ? ZEL_TRUE : ZEL_FALSE)
		                        : CanUseSrc(psState, psInst, uSlot, eType, uHwNum);
		if (bLegal) {
			ZEL_UINT32 uBenefit;
			// A register of fixed type gets the top weight in a slot that cannot read temporaries,
			// which keeps the more flexible slots free for operands that need them. In a slot that
			// does read temporaries it gets only the neutral weight.
			if (!bTemp && !bSlotTakesTemps) {
				uBenefit = BANK_SLOT_BENEFIT;
			} else if (uBankPart != 0) {
				// A temporary that could live in a bank loses weight in a slot without temporaries
				// according to its distance order: order 3 gives neutral minus 3, order 0 stays
				// neutral. Values defined shortly before the instruction are thus preferred for
				// such slots over those defined further away.
				if (psSrcData->uDistanceOrder != 0 && !bSlotTakesTemps) {
					ZOR_ASSERT(psSrcData->uDistanceOrder <= NEUTRAL_BENEFIT);
					uBenefit = NEUTRAL_BENEFIT - psSrcData->uDistanceOrder;
					ZOR_ASSERT(uBenefit > LOWEST_BENEFIT);
				} else {
					uBenefit = NEUTRAL_BENEFIT;
				}
			} else {
				// With no unused source every slot has to be filled, so a temporary that can do
				// without one that reads temporaries is encouraged to. If some source is unused,
				// there is no such pressure and the weight stays neutral.
				uBenefit = (bNoUnused && !bSlotTakesTemps) ? FULL_SLOT_BENEFIT : NEUTRAL_BENEFIT;
			}
			psSrcData->auBenefit[uSlot] = uBenefit;
			psSrcData->uSourceMask |= 1U << uSlot;
		}
		// Recorded whether or not the slot is legal now: this mask tells where the source could go
		// once it has been copied by a move. MoveUnplacedSources compares it with uSourceMask.
		if ((uSlotTypes & uNonBankTypes) != 0 || eType == ZOR_REGTYPE_UNINITIALIZED) {
			psSrcData->uSourceNonBankMask |= 1U << uSlot;
		}
	}
}

// Sort order for distance: a negative result puts psA first.
ZEL_INT32 CompareBitwiseSrcData(ZOR_STATE *psState, const BITWISE_SRC_DATA *psA, const BITWISE_SRC_DATA *psB)
{
	(void)psState;
	// 0: no definition; 1: defined earlier in the block; 2: defined elsewhere.
	ZEL_UINT32 uClassA = psA->psDefInst == nullptr ? 0U : (psA->bNotLocal ? 2U : 1U);
	ZEL_UINT32 uClassB = psB->psDefInst == nullptr ? 0U : (psB->bNotLocal ? 2U : 1U);
	if (uClassA != uClassB) {
		return uClassA < uClassB ? -1 : 1;
	}
	// Class 1 means both definitions lie in the instruction's own block, so their positions can be
	// compared.
	if (uClassA == 1U) {
		// The later definition first.
		return -InstGetOrder(psA->psDefInst, psB->psDefInst);
	}
	// Ties in the other classes are left to the stable sort in SetDistanceOrders.
	return 0;
}

static void InitBitwiseSrcData(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, BITWISE_SRC_DATA *psSrcData)
{
	std::memset(psSrcData, 0, sizeof(*psSrcData));
	const ARG *psArg = &psInst->asArg[uSrc];
	psSrcData->uSrcNum = uSrc;
	psSrcData->bUniform = IsUniformRegister(psArg);
	if (psArg->uType == ZOR_REGTYPE_TEMP) {
		psSrcData->psDefInst = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psArg->uNumber, nullptr);
	}
	if (psSrcData->psDefInst != nullptr) {
		// A phi counts as not local even in the same block, because its value arrives from a
		// predecessor block.
		psSrcData->bNotLocal = (psSrcData->psDefInst->psBlock != psInst->psBlock || psSrcData->psDefInst->eOpcode == IPHI)
		                           ? ZEL_TRUE
		                           : ZEL_FALSE;
	}
}

// Each source's position in the order of CompareBitwiseSrcData (stable: equal ones by source number).
static void SetDistanceOrders(ZOR_STATE *psState, BITWISE_SRC_DATA *asSrcData)
{
	// Insertion sort. With five sources defined elsewhere, nowhere, late in the block, early in
	// the block and nowhere, the order becomes 1, 4, 2, 3, 0.
	ZEL_UINT32 auOrder[PIP_ALU_SOURCE_COUNT];
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		ZEL_UINT32 uPos = uSrc;
		while (uPos > 0 && CompareBitwiseSrcData(psState, &asSrcData[auOrder[uPos - 1]], &asSrcData[uSrc]) > 0) {
			auOrder[uPos] = auOrder[uPos - 1];
			uPos--;
		}
		auOrder[uPos] = uSrc;
	}
	for (ZEL_UINT32 uPos = 0; uPos < PIP_ALU_SOURCE_COUNT; uPos++) {
		BITWISE_SRC_DATA *psSrcData = &asSrcData[auOrder[uPos]];
		// Sources without a definition get 0 and so no penalty. In the example above, sources 2, 3
		// and 0 get 2, 3 and 4.
		psSrcData->uDistanceOrder = psSrcData->psDefInst != nullptr ? uPos : 0U;
	}
}

/*
 * The assignment.
 */

typedef struct BITWISE_ASSIGN_TAG {
	// Indexed by slot: the register types that slot can read.
	ZEL_UINT32 auSlotRegTypes[PIP_ALU_SOURCE_COUNT];
	// Indexed by source: a bit mask of the slots it may take.
	ZEL_UINT32 auAllowedSlots[PIP_ALU_SOURCE_COUNT];
	BITWISE_SRC_DATA asSrcData[PIP_ALU_SOURCE_COUNT];
	// Row per source, column per slot.
	ZEL_UINT32 auWeights[PIP_ALU_SOURCE_COUNT * PIP_ALU_SOURCE_COUNT];
	// Indexed by source: the slot chosen, or ZOR_UNDEF when none was found.
	ZEL_UINT32 auMap[PIP_ALU_SOURCE_COUNT];
} BITWISE_ASSIGN;

// Copies a source's benefits into its matrix row; also used to undo the trial weights that
// MoveUnplacedSources writes there.
static void LoadWeightRow(BITWISE_ASSIGN *psAssign, ZEL_UINT32 uSrc)
{
	std::memcpy(&psAssign->auWeights[uSrc * PIP_ALU_SOURCE_COUNT], psAssign->asSrcData[uSrc].auBenefit,
	            sizeof(psAssign->asSrcData[uSrc].auBenefit));
}

// Keeps the source data and its matrix row in step. Call it whenever the operand changes, or the
// solver works with the weights of the old one.
static void RecomputeSource(ZOR_STATE *psState, const INST *psInst, BITWISE_ASSIGN *psAssign, ZEL_UINT32 uSrc)
{
	ComputeBitwiseSrcBenefits(psState, psInst, psAssign->auSlotRegTypes, uSrc, psAssign->auAllowedSlots[uSrc],
	                          &psAssign->asSrcData[uSrc]);
	LoadWeightRow(psAssign, uSrc);
}

// Solves the assignment; returns how many sources found no slot.
static ZEL_UINT32 SolveBitwiseAssignment(ZOR_STATE *psState, const BITWISE_ASSIGN *psAssign, ZEL_UINT32 *auMap)
{
	ASSIGNMENT_MATRIX sMatrix = {PIP_ALU_SOURCE_COUNT, psAssign->auWeights};
	SolveMaxWeightAssignment(psState, &sMatrix, auMap);
	ZEL_UINT32 uUnassigned = 0;
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		uUnassigned += auMap[uSrc] == ZOR_UNDEF ? 1U : 0U;
	}
	return uUnassigned;
}

// Reads of the register by instructions after psInst in its block.
static ZEL_UINT32 CountLaterUsesInBlock(ZOR_STATE *psState, const INST *psInst, const ARG *psArg)
{
	// Only temporaries are counted; other types return ZOR_UNDEF, which IsBetterMoveCandidate
	// compares as if it were a count.
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return ZOR_UNDEF;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	if (psChain == nullptr) {
		return 0;
	}
	ZEL_UINT32 uCount = 0;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (psUse->eType != USE_TYPE_SRC) {
			continue;
		}
		const INST *psUser = psUse->u.psInst;
		// The strict comparison leaves out psInst itself and anything before it.
		if (psUser->psBlock == psInst->psBlock && InstGetOrder(psInst, psUser) < 0) {
			uCount++;
		}
	}
	return uCount;
}

// Outcome of pretending that one source has been moved: how many sources would still lack a slot,
// the map that results, and the values that break ties.
typedef struct MOVE_CANDIDATE_TAG {
	ZEL_UINT32 uSrcNum;
	ZEL_UINT32 uUnassigned;
	ZEL_UINT32 uLaterUses;
	ZEL_UINT32 eBoundType;
	ZEL_UINT32 auMap[PIP_ALU_SOURCE_COUNT];
} MOVE_CANDIDATE;

static ZEL_BOOL IsBetterMoveCandidate(const MOVE_CANDIDATE *psCandidate, const MOVE_CANDIDATE *psBest)
{
	// Fewest unplaced sources decides first, then more later uses in the block, then a pixel
	// output binding. One unplaced with no later uses beats two unplaced with five. On a full tie
	// the earlier source is kept.
	if (psBest->uSrcNum == ZOR_UNDEF || psCandidate->uUnassigned < psBest->uUnassigned) {
		return ZEL_TRUE;
	}
	if (psCandidate->uUnassigned != psBest->uUnassigned) {
		return ZEL_FALSE;
	}
	if (psCandidate->uLaterUses != psBest->uLaterUses) {
		return psCandidate->uLaterUses > psBest->uLaterUses ? ZEL_TRUE : ZEL_FALSE;
	}
	return (psCandidate->eBoundType == ZOR_REGTYPE_PIXEL_OUTPUT && psBest->eBoundType != ZOR_REGTYPE_PIXEL_OUTPUT)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Moves sources into temporaries, the most helpful first, until every source has a slot.
static void MoveUnplacedSources(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, BITWISE_ASSIGN *psAssign,
                                ZEL_UINT32 uUnassigned)
{
	// Each move leaves its source placeable wherever a temporary is, so at
	// most every source is moved once.
	for (ZEL_UINT32 uRound = 0; uUnassigned != 0; uRound++) {
		ZOR_ASSERT(uRound < PIP_ALU_SOURCE_COUNT);
		MOVE_CANDIDATE sBestCandidate;
		std::memset(&sBestCandidate, 0, sizeof(sBestCandidate));
		sBestCandidate.uSrcNum = ZOR_UNDEF;
		for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
			const BITWISE_SRC_DATA *psSrcData = &psAssign->asSrcData[uSrc];
			// Slots that only a move would open up. With a non-bank mask of 0x7 and a source mask
			// of 0x3 the gain is 0x4; with no gain, moving the source cannot help.
			ZEL_UINT32 uGain = psSrcData->uSourceNonBankMask & ~psSrcData->uSourceMask;
			if (uGain == 0) {
				continue;
			}
			MOVE_CANDIDATE sCandidate;
			sCandidate.uSrcNum = uSrc;
			ZEL_UINT32 *puRow = &psAssign->auWeights[uSrc * PIP_ALU_SOURCE_COUNT];
			for (ZEL_UINT32 uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
				// The trial overwrites this source's row in the shared matrix as if the move had
				// been made. The row has to be restored after solving, or the next candidate would
				// be judged with two sources moved.
				puRow[uSlot] = (psSrcData->uSourceNonBankMask & (1U << uSlot)) != 0 ? NEUTRAL_BENEFIT : 0U;
			}
			sCandidate.uUnassigned = SolveBitwiseAssignment(psState, psAssign, sCandidate.auMap);
			LoadWeightRow(psAssign, uSrc);
			sCandidate.uLaterUses = CountLaterUsesInBlock(psState, psInst, &psInst->asArg[uSrc]);
			sCandidate.eBoundType = GetArgPrecolouredRegister(psState, &psInst->asArg[uSrc], nullptr);
			if (BankFix_InsertMove(psState, psMoveMap, psInst, uSrc, ZEL_TRUE)) {
				// An existing move serves it at no cost.
				sBestCandidate = sCandidate;
				break;
			}
			if (IsBetterMoveCandidate(&sCandidate, &sBestCandidate)) {
				sBestCandidate = sCandidate;
			}
		}
		// Sources are still unplaced here, so finding no candidate to move would leave the loop
		// unable to progress.
		ZOR_ASSERT(sBestCandidate.uSrcNum != ZOR_UNDEF);
		BankFix_InsertMove(psState, psMoveMap, psInst, sBestCandidate.uSrcNum, ZEL_FALSE);
		// The map solved during the trial is adopted without solving again; the refreshed row
		// matters for any further round.
		std::memcpy(psAssign->auMap, sBestCandidate.auMap, sizeof(psAssign->auMap));
		RecomputeSource(psState, psInst, psAssign, sBestCandidate.uSrcNum);
		uUnassigned = sBestCandidate.uUnassigned;
	}
}

// Writes the sources into the slots the assignment chose.
static void RewriteBitwiseSources(ZOR_STATE *psState, INST *psInst, const BITWISE_ASSIGN *psAssign)
{
	if (psInst->eOpcode == IINTHW) {
		PermuteIntHwSources(psState, psInst, psAssign->auMap);
		return;
	}
	ZOR_ASSERT(psInst->eOpcode == IGROUPBITWISE);
	// A source that only slot 0 may take must stay there.
	if (psAssign->auAllowedSlots[0] == 1U) {
		ZOR_ASSERT(psAssign->auMap[0] == 0);
	}
	// All operands are saved and cleared before any is written back, since the map may form a
	// cycle: with source 0 going to slot 2 and source 2 to slot 0, writing in place would lose one
	// of them.
	ARG asSaved[PIP_ALU_SOURCE_COUNT];
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		asSaved[uSrc] = psInst->asArg[uSrc];
		SetSrcUnused(psState, psInst, uSrc);
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		if (psAssign->auMap[uSrc] != ZOR_UNDEF) {
			ZOR_ASSERT(psAssign->auMap[uSrc] < PIP_ALU_SOURCE_COUNT);
			SetSrcFromArg(psState, psInst, psAssign->auMap[uSrc], &asSaved[uSrc]);
		}
	}
	GROUPBITWISE_PARAMS *psParams = psInst->u.psGroupBitwise;
	// The parameters name their operands by source number, so they must follow the same map. If
	// source 2 went to slot 3, a uLUT_F of 2 becomes 3; fields set to ZOR_UNDEF name no source and
	// stay as they are.
	ZEL_UINT32 *apuFields[] = {&psParams->sMSK_MLB_A.uSrc, &psParams->sMSK_MLB_B.uSrc, &psParams->sSH_C.uSrc,
	                           &psParams->sSH_E.uSrc, &psParams->uLUT_F};
	for (ZEL_UINT32 *puField : apuFields) {
		if (*puField == ZOR_UNDEF) {
			continue;
		}
		ZOR_ASSERT(*puField < PIP_ALU_SOURCE_COUNT);
		ZOR_ASSERT(psAssign->auMap[*puField] != ZOR_UNDEF);
		*puField = psAssign->auMap[*puField];
	}
}

// auAllowedSlots holds one slot mask per source, PIP_ALU_SOURCE_COUNT entries in all.
void AssignBitwiseSourcesToSlots(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst,
                                 const ZEL_UINT32 *auAllowedSlots)
{
	ZOR_ASSERT(psInst->eOpcode == IINTHW || psInst->eOpcode == IGROUPBITWISE);
	ZOR_ASSERT(GetArgumentCount(psInst) >= PIP_ALU_SOURCE_COUNT);
	// Must come before the masks and definitions are gathered, as those describe the operands as
	// they stand at that point.
	LegaliseBitwiseImmediates(psState, psMoveMap, psInst);

	BITWISE_ASSIGN sAssign;
	std::memset(&sAssign, 0, sizeof(sAssign));
	for (ZEL_UINT32 uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
		sAssign.auSlotRegTypes[uSlot] = GetSrcRegTypeMask(psState, psInst, uSlot);
		sAssign.auAllowedSlots[uSlot] = auAllowedSlots[uSlot];
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		InitBitwiseSrcData(psState, psInst, uSrc, &sAssign.asSrcData[uSrc]);
	}
	// Needs the definitions of all sources, hence the separate loop above, and must precede
	// RecomputeSource, whose weights depend on the order.
	SetDistanceOrders(psState, sAssign.asSrcData);

	ZEL_BOOL bBetterElsewhere = ZEL_FALSE;
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		BITWISE_SRC_DATA *psSrcData = &sAssign.asSrcData[uSrc];
		RecomputeSource(psState, psInst, &sAssign, uSrc);
		if (psSrcData->uSourceMask == 0) {
			// No slot takes it as it is: it is moved now.
			ZOR_ASSERT(psSrcData->uSourceNonBankMask != 0);
			BankFix_InsertMove(psState, psMoveMap, psInst, uSrc, ZEL_FALSE);
			RecomputeSource(psState, psInst, &sAssign, uSrc);
			ZOR_ASSERT(psSrcData->uSourceMask != 0);
		}
		// Any slot that takes the source directly must also be one it could use after a move, so a
		// move never narrows its choice.
		ZOR_ASSERT((psSrcData->uSourceNonBankMask & psSrcData->uSourceMask) == psSrcData->uSourceMask);
		for (ZEL_UINT32 uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
			// Source n currently sits in slot n, so auBenefit[uSrc] is the weight of staying put.
			if (psSrcData->auBenefit[uSlot] > psSrcData->auBenefit[uSrc]) {
				bBetterElsewhere = ZEL_TRUE;
			}
		}
	}
	// Each source already has its own highest weight where it is, so no reordering could raise the
	// total.
	if (!bBetterElsewhere) {
		return;
	}
	ZEL_UINT32 uUnassigned = SolveBitwiseAssignment(psState, &sAssign, sAssign.auMap);
	MoveUnplacedSources(psState, psMoveMap, psInst, &sAssign, uUnassigned);
	RewriteBitwiseSources(psState, psInst, &sAssign);
}

void AssignBitwiseSources(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst)
{
	// Slot masks come from the instruction's parameters, which still use the original source
	// numbers at this point.
	ZEL_UINT32 auAllowedSlots[PIP_ALU_SOURCE_COUNT];
	for (ZEL_UINT32 uSrc = 0; uSrc < PIP_ALU_SOURCE_COUNT; uSrc++) {
		auAllowedSlots[uSrc] = GetBitwiseAllowedSlots(psState, psInst, uSrc);
	}
	AssignBitwiseSourcesToSlots(psState, psMoveMap, psInst, auAllowedSlots);
}
