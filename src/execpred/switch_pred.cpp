/*
 * Turns switch blocks into loops driven by a jump table held in constant registers, or into chains
 * of compares where no table can be had. The bExecPred flag marks a switch as a table candidate,
 * and its sSH data carries the table from allocation to lowering. BuildSwitchLoop puts
 * ICNDSETLSWITCH first in the switch block and ICNDLPCSWITCH first in the loop's end block, and
 * later steps find the loop by those first instructions. LowerSwitchTables must run before
 * ExpandSwitchLoops, which deletes the ICNDSETLSWITCH that the former asserts on. All tables draw
 * on one budget of in-register constants in psState, so an earlier switch can leave too little for
 * a later one.
 */
#include "execpred/switch_pred.h"

#include <cstring>

#include "api/talvern.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "data/sort.h"
#include "data/stack.h"
#include "execpred/exec_mask.h"
#include "ir/bank_rules.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/vec_array.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

// A table entry per case value counts ten times a compare: a table up to ten
// entries per case (plus ten) beats a chain of compares.
#define SWITCH_DENSITY_ENTRIES_PER_CASE 10U
#define SWITCH_DENSITY_EXTRA_ENTRIES 10U

// Integer bit width of each input format (0: no integer form).
static const ZEL_UINT32 g_auSelectorFormatBits[TV_REGFORMAT_COUNT] = {32, 16, 0, 8, 32, 32, 16, 16, 0, 8, 8, 0};

// One entry for each value from the smallest to the largest, gaps included, plus a last entry for
// selectors outside that range. Cases 3, 5 and 9 give 9 - 3 + 2 = 8: entries 0 to 6 stand for 3 to
// 9 and entry 7 for the rest. The order of the values does not matter and duplicates add nothing.
ZEL_UINT64 SwitchTableSize(const ZEL_UINT32 *auValues, ZEL_UINT32 uCount)
{
	// With no cases only the entry for everything else remains; returning here also keeps
	// auValues[0] from being read.
	if (uCount == 0) {
		return 1;
	}
	ZEL_UINT32 uMin = auValues[0];
	ZEL_UINT32 uMax = auValues[0];
	for (ZEL_UINT32 i = 1; i < uCount; i++) {
		uMin = auValues[i] < uMin ? auValues[i] : uMin;
		uMax = auValues[i] > uMax ? auValues[i] : uMax;
	}
	// Widened before the subtraction: values 0 and 0xFFFFFFFF need 0x100000001 entries, which
	// would wrap to 1 in 32 bits and pass for a tiny table.
	return static_cast<ZEL_UINT64>(uMax) - uMin + 2U;
}

// Three cases have a budget of 3 * 10 + 10 = 40 entries, so values 0, 1 and 38 (40 entries) still
// count as dense while 0, 1 and 39 (41 entries) do not.
ZEL_BOOL SwitchTableIsDense(ZEL_UINT32 uNumCases, ZEL_UINT64 uTableSize)
{
	ZEL_UINT64 uBudget =
	    static_cast<ZEL_UINT64>(uNumCases) * SWITCH_DENSITY_ENTRIES_PER_CASE + SWITCH_DENSITY_EXTRA_ENTRIES;
	return uBudget >= uTableSize ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL SwitchSelectorIs32Bit(ZEL_UINT32 eSelectorFormat)
{
	// An unknown format, such as -1 passed as unsigned, counts as a full register; the test also
	// keeps the index inside the array. Every known format that is not 32 bits wide, including
	// those with no integer form, answers false and so gets the 16-bit instructions.
	if (eSelectorFormat >= TV_REGFORMAT_COUNT) {
		return ZEL_TRUE;
	}
	return g_auSelectorFormatBits[eSelectorFormat] == 32 ? ZEL_TRUE : ZEL_FALSE;
}

// Block callback that only sets the candidate flag. It reserves no registers, so a marked switch
// can still lose the flag in AllocSwitchJumpTableConsts when the constants run out.
void MarkDenseSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)pvUserData;
	// A switch with a single successor has nothing to choose between, so a table would buy
	// nothing.
	if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1) {
		return;
	}
	const CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	if (psSwitch->uNumCases == 0) {
		return;
	}
	if (SwitchTableIsDense(psSwitch->uNumCases, SwitchTableSize(psSwitch->auCaseValues, psSwitch->uNumCases))) {
		psBlock->u.sSwitch.bExecPred = ZEL_TRUE;
	}
}

// The loop a block placed on the edge psFrom -> psTo lies in: the innermost
// loop holding both ends.
static CODEBLOCK *EdgeLoopHeader(CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	// A block that branches to itself is the header of its own loop, and a block on that edge
	// belongs inside it.
	if (psTo == psFrom) {
		return psTo;
	}
	// Walks outwards through the loops around psFrom. Meeting psTo means the edge goes back to the
	// header of a loop that holds psFrom, so the new block is still part of that loop.
	for (CODEBLOCK *psHeader = psFrom->psLoopHeader; psHeader != nullptr; psHeader = psHeader->psLoopHeader) {
		if (psHeader == psTo) {
			return psTo;
		}
	}
	// The edge runs from a loop header into its own body. The header's own psLoopHeader names the
	// loop outside, so the header itself is the answer here.
	if (psTo->psLoopHeader == psFrom) {
		return psFrom;
	}
	// The remaining edges stay at one level, leave a loop or enter an inner one. In each the
	// target's enclosing loop holds both ends; for an inner loop's header that is the loop around
	// it, not the one it heads.
	return psTo->psLoopHeader;
}

// Merges successor slots that lead to the same block, then puts a block holding an ICNDCASE on
// each remaining edge. With cases 1 to A, 2 to B, 3 to A and a default to B, the distinct list is
// A, B, the case successors become 0, 1, 0 and the default becomes 1. Afterwards no two slots
// share a destination, so each case region has an entry block of its own.
void GroupSwitchCasesBySucc(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1) {
		return;
	}
	CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	const ZEL_UINT32 uNumCases = psSwitch->uNumCases;
	const ZEL_UINT32 uOldSuccs = psBlock->uNumSuccs;

	// Distinct successors in the order of their first case; the default last
	// when no case reaches it.
	CODEBLOCK **apsDistinct = ZorAllocArray<CODEBLOCK *>(psState, uOldSuccs);
	// The old successor count is enough room, since merging can only shrink the list.
	ZEL_UINT32 uNumDistinct = 0;
	ZEL_UINT32 *auNewCaseSuccs = uNumCases != 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	ZEL_UINT32 *auNewCaseValues = uNumCases != 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	// Returns the slot of psSucc, adding it at the end when new. The search is linear, and slots
	// already handed out never move, so the indices stored for earlier cases stay valid.
	auto FindOrAdd = [&](CODEBLOCK *psSucc) {
		for (ZEL_UINT32 i = 0; i < uNumDistinct; i++) {
			if (apsDistinct[i] == psSucc) {
				return i;
			}
		}
		apsDistinct[uNumDistinct] = psSucc;
		return uNumDistinct++;
	};
	for (ZEL_UINT32 uCase = 0; uCase < uNumCases; uCase++) {
		ZEL_UINT32 uOldSucc = psSwitch->auCaseSuccs[uCase];
		ZOR_ASSERT(uOldSucc < uOldSuccs);
		// The values are copied into a fresh array because the old arrays belong to the switch
		// data that the rebuild below clears.
		auNewCaseValues[uCase] = psSwitch->auCaseValues[uCase];
		auNewCaseSuccs[uCase] = FindOrAdd(psBlock->asSuccs[uOldSucc].psDest);
	}
	// ZOR_UNDEF stays ZOR_UNDEF: a switch without a default must not gain one through the
	// renumbering.
	ZEL_UINT32 uNewDefault = ZOR_UNDEF;
	if (psSwitch->uDefaultSucc != ZOR_UNDEF) {
		ZOR_ASSERT(psSwitch->uDefaultSucc < uOldSuccs);
		uNewDefault = FindOrAdd(psBlock->asSuccs[psSwitch->uDefaultSucc].psDest);
	}

	// Rebuilding clears the kind, which would free the jump table: it stays.
	CODEBLOCK_SWITCH_SH sSH = psSwitch->sSH;
	ZEL_UINT32 bExecPred = psSwitch->bExecPred;
	// The block must not own the table while SetBlockSwitch runs. The saved sSH is put back
	// straight after it, along with bExecPred.
	psSwitch->sSH.apsSuccAddrConstReg = nullptr;
	psSwitch->sSH.uSuccAddrConstRegCount = 0;
	// Copied to the stack, since SetBlockSwitch rewrites the very field this would otherwise point
	// into. The two new case arrays are handed to the block and not freed here, unlike
	// apsDistinct.
	ARG sSelector = psSwitch->sArg;
	SetBlockSwitch(psState, psBlock, uNumDistinct, apsDistinct, &sSelector, psSwitch->eSelectorFormat,
	               psBlock->bStatic, uNewDefault, uNumCases, auNewCaseValues, auNewCaseSuccs);
	psBlock->u.sSwitch.sSH = sSH;
	psBlock->u.sSwitch.bExecPred = bExecPred;
	ZorFree(psState, &apsDistinct, ZorArraySize(psState, uOldSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));

	// The count is read after the rebuild, so this visits the merged slots and makes one case
	// block for each.
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psCase = psBlock->asSuccs[uSucc].psDest;
		CODEBLOCK *psCaseBlock = AllocateBlock(psState, psBlock->psOwner);
		psCaseBlock->sSrcPosition = psBlock->sSrcPosition;
		// Set by hand, as the loop information is not recomputed here and the new block would
		// otherwise have no place in it.
		psCaseBlock->psLoopHeader = EdgeLoopHeader(psBlock, psCase);
		INST *psCaseInst = AllocateInst(psState, nullptr);
		psCaseInst->sSrcPosition = psBlock->sSrcPosition;
		SetOpcode(psState, psCaseInst, ICNDCASE);
		SetDest(psState, psCaseInst, 0, ZOR_REGTYPE_DUMMY, 0);
		// The instruction only marks where a case starts; it writes a dummy destination and is
		// flagged not to be emitted.
		SetInstFlag(psCaseInst, INST_NOEMIT, ZEL_TRUE);
		AppendInst(psState, psCaseBlock, psCaseInst);
		// The case block is linked to its target first and only then takes over the switch's slot,
		// so the slot index, and with it the case numbering, is unchanged.
		SetBlockUnconditional(psState, psCaseBlock, psCase);
		SetBlockSuccessor(psState, psBlock, uSucc, psCaseBlock);
	}
}

// Sets source uSrc, going through a new temporary when the slot cannot take the operand. psInst
// must already sit in a block, because the move is placed there in front of it. *psArg is changed
// to the temporary, so a caller that passes the same ARG again reuses the move instead of making
// another.
void SetSrcOrMoveToTemp(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc, ARG *psArg)
{
	if (!CanUseSrcArg(psState, psInst, uSrc, psArg)) {
		ARG sTemp;
		MakeNewTempArgLike(psState, psArg, &sTemp);
		// Only the load-immediate instruction writes an arbitrary value.
		EmitInst1Src(psState, psInst->psBlock, psInst, psInst, psArg->uType == ZOR_REGTYPE_IMMEDIATE ? ILIMM : IMOV,
		             &sTemp, psArg);
		*psArg = sTemp;
	}
	SetSrcFromArg(psState, psInst, uSrc, psArg);
}

// Builds an unlinked block that sets one new predicate where the selector equals any of the
// values, and returns that predicate in *puPredOut. For values 4 and 7 it sets p to (selector ==
// 4), then, only where p is false, p to (selector == 7). The caller has to link the block and test
// the predicate.
CODEBLOCK *EmitCaseCompare(ZOR_STATE *psState, ZEL_UINT32 uNumValues, const ZEL_UINT32 *auValues,
                           ZEL_UINT32 *puPredOut, const ARG *psSelector, ZEL_UINT32 eSelectorFormat, CFG *psCfg,
                           const CODEBLOCK *psSrcPosBlock)
{
	ZOR_ASSERT(uNumValues > 0);
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = psSrcPosBlock->sSrcPosition;
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	const IOPCODE eOpcode = SwitchSelectorIs32Bit(eSelectorFormat) ? IICOMP32 : IICOMP16;
	// Kept outside the loop: if the selector needs a move, the first compare makes it and the
	// later ones use the same temporary.
	ARG sSelector = *psSelector;
	for (ZEL_UINT32 i = 0; i < uNumValues; i++) {
		INST *psInst = AllocateInst(psState, nullptr);
		psInst->sSrcPosition = psSrcPosBlock->sSrcPosition;
		SetOpcode(psState, psInst, eOpcode);
		SetInstTestType(psState, psInst, TEST_TYPE_EQ);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		// Appended before its sources are set, since SetSrcOrMoveToTemp needs the instruction's
		// block to place a move.
		AppendInst(psState, psBlock, psInst);
		// Later values only set the predicate where no earlier one matched.
		if (i > 0) {
			SetPredSrc(psState, psInst, uPred, ZEL_TRUE);
			// Where the negated predicate skips the compare, the old value has to survive. Naming
			// it as the partial destination keeps an earlier match from being treated as
			// overwritten.
			SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		}
		SetSrcOrMoveToTemp(psState, psInst, 0, &sSelector);
		// Banks are legal by now: a value the slot cannot encode goes through a move.
		ARG sValue;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, auValues[i], &sValue);
		SetSrcOrMoveToTemp(psState, psInst, 1, &sValue);
	}
	*puPredOut = uPred;
	return psBlock;
}

// Orders records by successor first and value second, which brings all values of one successor
// together: {5,1}, {2,1}, {9,0} sort to {9,0}, {2,1}, {5,1}. Comparing rather than subtracting
// keeps large unsigned values in the right order.
ZEL_INT32 CompareCaseSuccIdx(const void *pvA, const void *pvB)
{
	const ZEL_UINT32 *puA = static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 *puB = static_cast<const ZEL_UINT32 *>(pvB);
	// Records are {value, successor index}.
	if (puA[1] != puB[1]) {
		return puA[1] < puB[1] ? -1 : 1;
	}
	if (puA[0] != puB[0]) {
		return puA[0] < puB[0] ? -1 : 1;
	}
	return 0;
}

// Tests the budget without reserving anything; the count moves on when the constants are added.
// The sum is taken in 64 bits because a table size can exceed 32 bits, and callers may narrow
// uEntries only after this has returned true.
ZEL_BOOL SwitchTableFits(ZOR_STATE *psState, ZEL_UINT64 uEntries)
{
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	return static_cast<ZEL_UINT64>(psConstCalc->uInRegisterConstantCount) + uEntries <=
	               psConstCalc->uInRegisterConstantLimit
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Array type of a jump table: constant registers, the same in every instance.
#define SWITCH_TABLE_ARRAY_TYPE 5U

// Creates a register array of uNumRegs and ties one in-register constant to each element, element
// i living in register uBase + i. The result overwrites the three fields of *psSH without freeing
// what was there, so an old pointer array must be released by the caller. The caller also checks
// the budget first.
void AllocSwitchJumpTable(ZOR_STATE *psState, ZEL_UINT32 uNumRegs, ZEL_UINT32 uSrcBuffer, ZEL_BOOL bFlag,
                          CODEBLOCK_SWITCH_SH *psSH)
{
	ZOR_ASSERT(uNumRegs > 0);
	const ZEL_UINT32 uArrayIdx = AddVecArrayReg(psState, SWITCH_TABLE_ARRAY_TYPE, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uNumRegs);
	DRIVER_CONST **apsConsts = ZorAllocArray<DRIVER_CONST *>(psState, uNumRegs);
	const ZEL_UINT32 uBase = psState->apsVecArrayReg[uArrayIdx]->uBaseReg;
	for (ZEL_UINT32 i = 0; i < uNumRegs; i++) {
		// bFlag picks the format: the layout form for tables reserved ahead by
		// AllocSwitchJumpTableConsts, the entry form for tables made for immediate use.
		// ChooseSwitchJumpTable later turns the first kind into the second.
		AddInRegisterConstant(psState, 0,
		                      bFlag ? INREGISTER_CONST_FORMAT_JUMP_TABLE_LAYOUT : INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY,
		                      uSrcBuffer, uBase + i, uArrayIdx, i, &apsConsts[i], nullptr);
	}
	// Neighbours are tied pairwise, so four registers take the links 0-1, 1-2 and 2-3. A single
	// register has no neighbour to be tied to.
	if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0 && uNumRegs != 1U) {
		// The entries are indexed from the first: consecutive registers.
		for (ZEL_UINT32 i = 0; i + 1U < uNumRegs; i++) {
			ARG sThis;
			ARG sNext;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uBase + i, &sThis);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uBase + i + 1U, &sNext);
			const ZEL_BOOL bRet = CanMakeArgsConsecutive(psState, &sThis, &sNext, REG_GROUP_PRI_MANDATORY);
			ZOR_ASSERT(bRet);
			RequireConsecutiveArgs(psState, &sThis, &sNext, REG_GROUP_PRI_MANDATORY);
		}
	}
	psSH->uSwitchConstArrayIdx = uArrayIdx;
	psSH->apsSuccAddrConstReg = apsConsts;
	psSH->uSuccAddrConstRegCount = uNumRegs;
}

// Block callback that reserves tables for the switches flagged by MarkDenseSwitch, in the order
// the blocks are visited. A switch that no longer fits loses bExecPred, which makes
// ChooseSwitchJumpTable answer ZOR_UNDEF for it.
void AllocSwitchJumpTableConsts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_SWITCH || !psBlock->u.sSwitch.bExecPred || psBlock->u.sSwitch.uNumCases == 0) {
		return;
	}
	CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	const ZEL_UINT64 uEntries = SwitchTableSize(psSwitch->auCaseValues, psSwitch->uNumCases);
	if (SwitchTableFits(psState, uEntries)) {
		AllocSwitchJumpTable(psState, static_cast<ZEL_UINT32>(uEntries), SWITCH_TABLE_SRC_BUFFER, ZEL_TRUE,
		                     &psSwitch->sSH);
		return;
	}
	ZOR_ASSERT(psBlock->u.sSwitch.sSH.apsSuccAddrConstReg == NULL);
	psSwitch->bExecPred = ZEL_FALSE;
}

// A case value and the successor of the node it leads to.
typedef struct SWITCH_CASE_PAIR_TAG {
	ZEL_UINT32 uValue;
	// Index into the asSuccs array of the CTRL_DEP_SWITCH, not into a block's successors.
	ZEL_UINT32 uSucc;
} SWITCH_CASE_PAIR;

static int CompareCaseValue(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	return CompareUInt32(static_cast<const SWITCH_CASE_PAIR *>(pvA)->uValue,
	                     static_cast<const SWITCH_CASE_PAIR *>(pvB)->uValue);
}

// The node's (value, successor) pairs sorted by value, unsigned.
static SWITCH_CASE_PAIR *SortedCasePairs(ZOR_STATE *psState, const CTRL_DEP_SWITCH *psSwitch, ZEL_UINT32 *puCount)
{
	// Counts first so that the array is allocated once at its exact size; FreeCasePairs needs the
	// same count to release it.
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
		uCount += psSwitch->asSuccs[uSucc].uNumCaseValues;
	}
	*puCount = uCount;
	// Besides avoiding an empty allocation, this protects the sort below, which takes a pointer to
	// the last element and has none to point at when the count is 0.
	if (uCount == 0) {
		return nullptr;
	}
	SWITCH_CASE_PAIR *asPairs = ZorAllocArray<SWITCH_CASE_PAIR>(psState, uCount);
	ZEL_UINT32 uPair = 0;
	for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
		const CTRL_DEP_SWITCH_SUCC *psSucc = &psSwitch->asSuccs[uSucc];
		for (ZEL_UINT32 uValue = 0; uValue < psSucc->uNumCaseValues; uValue++) {
			asPairs[uPair++] = {psSucc->auCaseValues[uValue], uSucc};
		}
	}
	QuickSortWithContext(asPairs, asPairs + uCount - 1, sizeof(SWITCH_CASE_PAIR), CompareCaseValue, nullptr);
	return asPairs;
}

static void FreeCasePairs(ZOR_STATE *psState, SWITCH_CASE_PAIR **pasPairs, ZEL_UINT32 uCount)
{
	ZorFree(psState, pasPairs, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(SWITCH_CASE_PAIR))));
}

static ZEL_UINT32 NodeDefaultSucc(const CTRL_DEP_SWITCH *psSwitch)
{
	for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
		if (psSwitch->asSuccs[uSucc].bIsDefault) {
			return uSucc;
		}
	}
	return ZOR_UNDEF;
}

// Returns the array index of the table psBranch should use, or ZOR_UNDEF when the switch has to
// become compares. It works from the cases left in the node psSwitch, which need not be those of
// psOrig, and may allocate a table, so it is more than a query.
ZEL_UINT32 ChooseSwitchJumpTable(ZOR_STATE *psState, const CODEBLOCK *psOrig, CODEBLOCK *psBranch, ZEL_BOOL bCopy,
                                 const CTRL_DEP_SWITCH *psSwitch)
{
	if (psOrig->eType != CBTYPE_SWITCH || !psOrig->u.sSwitch.bExecPred) {
		return ZOR_UNDEF;
	}
	ZEL_UINT32 uCount;
	SWITCH_CASE_PAIR *asPairs = SortedCasePairs(psState, psSwitch, &uCount);
	if (uCount == 0) {
		return ZOR_UNDEF;
	}
	ZEL_BOOL bCompares = ZEL_FALSE;
	if (NodeDefaultSucc(psSwitch) == ZOR_UNDEF) {
		// Without a default, a value missing from the range has nowhere to go.
		for (ZEL_UINT32 i = 1; i < uCount; i++) {
			// Values 3, 4 and 6 have a gap at 5, and with no default nothing could fill that
			// entry. Duplicates differ by 0 and do no harm.
			bCompares = (bCompares || asPairs[i].uValue - asPairs[i - 1].uValue > 1U) ? ZEL_TRUE : ZEL_FALSE;
		}
	}
	// The same size as SwitchTableSize gives, read from the two ends of the sorted pairs. It must
	// be computed before they are freed.
	const ZEL_UINT64 uRequired = static_cast<ZEL_UINT64>(asPairs[uCount - 1].uValue) - asPairs[0].uValue + 2U;
	FreeCasePairs(psState, &asPairs, uCount);
	if (bCompares) {
		return ZOR_UNDEF;
	}
	const CODEBLOCK_SWITCH_SH *psOwn = &psOrig->u.sSwitch.sSH;
	// The original may keep the table reserved for it. That table was sized from the block's own
	// case values, hence the check that it still covers the node's range.
	if (!bCopy && psOwn->uSwitchConstArrayIdx != ZOR_UNDEF) {
		const ZEL_UINT32 uSwitchConstArrayIdx = psOwn->uSwitchConstArrayIdx;
		ZOR_ASSERT(uSwitchConstArrayIdx < psState->uNumVecArrayRegs);
		ZOR_ASSERT((psState->apsVecArrayReg[uSwitchConstArrayIdx]->uRegs) >= uRequired);
		ZOR_ASSERT(psOwn->apsSuccAddrConstReg != NULL);
	} else {
		// A copy (or a switch the constant layout gave no table) needs one of
		// its own, or takes the compares when it does not fit.
		if (!SwitchTableFits(psState, uRequired)) {
			return ZOR_UNDEF;
		}
		CODEBLOCK_SWITCH_SH sTable;
		AllocSwitchJumpTable(psState, static_cast<ZEL_UINT32>(uRequired), SWITCH_TABLE_SRC_BUFFER, ZEL_FALSE, &sTable);
		CODEBLOCK_SWITCH_SH *psSH = &psBranch->u.sSwitch.sSH;
		if (psBranch != psOrig) {
			ZOR_ASSERT(psSH->apsSuccAddrConstReg == NULL);
		} else {
			// The branch is the original block here, so it may still hold an older pointer array;
			// that is released before the new table replaces it.
			ZorFree(psState, &psSH->apsSuccAddrConstReg,
			        ZorArraySize(psState, psSH->uSuccAddrConstRegCount,
			                     static_cast<ZEL_UINT32>(sizeof(*psSH->apsSuccAddrConstReg))));
		}
		*psSH = sTable;
	}
	const CODEBLOCK_SWITCH_SH *psSH = &psBranch->u.sSwitch.sSH;
	// The table is now certain to be used, so its constants leave the layout format and become
	// real entries.
	for (ZEL_UINT32 i = 0; i < psSH->uSuccAddrConstRegCount; i++) {
		psSH->apsSuccAddrConstReg[i]->eFormat = INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY;
	}
	return psSH->uSwitchConstArrayIdx;
}

static CODEBLOCK *NewBlockLike(ZOR_STATE *psState, CFG *psCfg, const CODEBLOCK *psLike)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = psLike->sSrcPosition;
	psBlock->bUniformPred = psLike->bUniformPred;
	return psBlock;
}

// Rebuilds a switch block over new successors; its table and flag stay.
static void RebuildSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uNumSuccs, CODEBLOCK *const *apsSuccs,
                          const ARG *psSelector, ZEL_UINT32 eFormat, ZEL_BOOL bStatic, ZEL_UINT32 uDefault,
                          ZEL_UINT32 uNumCases, ZEL_UINT32 *auValues, ZEL_UINT32 *auSuccs)
{
	// The table and flag are saved and detached first, as clearing the old switch would free a
	// table still attached to it. The copied selector covers callers whose psSelector points into
	// this same block. auValues and auSuccs pass to the block.
	CODEBLOCK_SWITCH_SH sSH = psBlock->u.sSwitch.sSH;
	const ZEL_UINT32 bExecPred = psBlock->u.sSwitch.bExecPred;
	psBlock->u.sSwitch.sSH.apsSuccAddrConstReg = nullptr;
	psBlock->u.sSwitch.sSH.uSuccAddrConstRegCount = 0;
	const ARG sSelector = *psSelector;
	SetBlockSwitch(psState, psBlock, uNumSuccs, apsSuccs, &sSelector, eFormat, bStatic, uDefault, uNumCases, auValues,
	               auSuccs);
	psBlock->u.sSwitch.sSH = sSH;
	psBlock->u.sSwitch.bExecPred = bExecPred;
}

// Replaces only the operand being switched on. Successors, default and case values stay as they
// were, even when the new selector is a table address, as in LowerSwitchTable, and no longer
// compares with those values.
void SetSwitchSelector(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psSelector)
{
	ZOR_ASSERT(psBlock->eType == CBTYPE_SWITCH);
	CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	const ZEL_UINT32 uNumCases = psSwitch->uNumCases;
	ZEL_UINT32 *auValues = nullptr;
	ZEL_UINT32 *auSuccs = nullptr;
	if (uNumCases != 0) {
		auValues = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
		auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
		// Copies are needed because the rebuild clears the arrays it would otherwise be reading
		// from.
		std::memcpy(auValues, psSwitch->auCaseValues, sizeof(ZEL_UINT32) * uNumCases);
		std::memcpy(auSuccs, psSwitch->auCaseSuccs, sizeof(ZEL_UINT32) * uNumCases);
	}
	const ZEL_UINT32 uNumSuccs = psBlock->uNumSuccs;
	CODEBLOCK **apsSuccs = ZorAllocArray<CODEBLOCK *>(psState, uNumSuccs);
	for (ZEL_UINT32 uSucc = 0; uSucc < uNumSuccs; uSucc++) {
		apsSuccs[uSucc] = psBlock->asSuccs[uSucc].psDest;
	}
	RebuildSwitch(psState, psBlock, uNumSuccs, apsSuccs, psSelector, psSwitch->eSelectorFormat, psBlock->bStatic,
	              psSwitch->uDefaultSucc, uNumCases, auValues, auSuccs);
	ZorFree(psState, &apsSuccs, ZorArraySize(psState, uNumSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
}

// Wires the case regions into a loop: psBranch switches to a case, every case ends in psLpc, and
// psLpc goes back to psBranch or on to the returned exit block, which the caller links further.
// apsCaseFirst and apsCaseLast are indexed like psSwitch->asSuccs. *ppsFirst receives the block
// through which the loop is entered.
CODEBLOCK *BuildSwitchLoop(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, CODEBLOCK *psBranch,
                           const CODEBLOCK *psOrig, const CTRL_DEP_SWITCH *psSwitch, CODEBLOCK *const *apsCaseFirst,
                           CODEBLOCK *const *apsCaseLast, ZEL_UINT32 uTableIdx, CODEBLOCK **ppsFirst)
{
	// Read before anything is rebuilt, since psBranch and psOrig can be the same block.
	const ZEL_BOOL bStatic = psOrig->bStatic;
	const ARG sSelector = psOrig->u.sSwitch.sArg;
	const ZEL_UINT32 eFormat = psOrig->u.sSwitch.eSelectorFormat;
	*ppsFirst = psBranch;
	// Instructions already in the block move in front of the loop. Left in place they would run
	// again on every trip, and ICNDSETLSWITCH would not be the block's first instruction, which is
	// how later steps recognise the loop.
	if (psBranch->uInstCount != 0U) {
		CODEBLOCK *psFront = NewBlockLike(psState, psCfg, psBranch);
		MoveInstsToBlockStart(psState, psBranch, psFront);
		SetBlockUnconditional(psState, psFront, psBranch);
		*ppsFirst = psFront;
	}
	EmitCndInst(psState, asEMCReg, psBranch, ICNDSETLSWITCH, nullptr, 0, 0, 0);
	SetSrc(psState, GetLastInst(psBranch), 1, ZOR_REGTYPE_REGARRAY, uTableIdx);
	CODEBLOCK *psLpc = NewBlockLike(psState, psCfg, psBranch);
	EmitCndInst(psState, asEMCReg, psLpc, ICNDLPCSWITCH, nullptr, 0, 0, 0);

	// The case regions, and an empty one for the selectors outside every case
	// when the switch has no default.
	ZEL_UINT32 uDefault = NodeDefaultSucc(psSwitch);
	// With three successors and no default, a fourth slot at index 3 is added. Its empty block
	// goes straight to psLpc, so instances matching no case still take part in the loop's end.
	const ZEL_UINT32 uNumSuccs = psSwitch->uSuccCount + (uDefault == ZOR_UNDEF ? 1U : 0U);
	CODEBLOCK **apsSuccs = ZorAllocArray<CODEBLOCK *>(psState, uNumSuccs);
	for (ZEL_UINT32 uSucc = 0; uSucc < psSwitch->uSuccCount; uSucc++) {
		apsSuccs[uSucc] = apsCaseFirst[uSucc];
		SetBlockUnconditional(psState, apsCaseLast[uSucc], psLpc);
	}
	if (uDefault == ZOR_UNDEF) {
		uDefault = psSwitch->uSuccCount;
		apsSuccs[uDefault] = NewBlockLike(psState, psCfg, psBranch);
		SetBlockUnconditional(psState, apsSuccs[uDefault], psLpc);
	}
	ZEL_UINT32 uNumCases;
	SWITCH_CASE_PAIR *asPairs = SortedCasePairs(psState, psSwitch, &uNumCases);
	ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
	ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
	for (ZEL_UINT32 i = 0; i < uNumCases; i++) {
		auValues[i] = asPairs[i].uValue;
		auSuccs[i] = asPairs[i].uSucc;
	}
	FreeCasePairs(psState, &asPairs, uNumCases);
	RebuildSwitch(psState, psBranch, uNumSuccs, apsSuccs, &sSelector, eFormat, bStatic, uDefault, uNumCases, auValues,
	              auSuccs);
	psBranch->u.sSwitch.bExecPred = ZEL_TRUE;
	ZorFree(psState, &apsSuccs, ZorArraySize(psState, uNumSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
	CODEBLOCK *psExit = NewBlockLike(psState, psCfg, psBranch);
	// Slot 0 leads back to the switch and slot 1 out of the loop; LowerSwitchTable and
	// SwitchLoopToCompares both read the edges by these positions.
	SetBlockExecPredCond(psState, psLpc, psBranch, psExit, bStatic);
	return psExit;
}

static CODEBLOCK *NewCndBlockLike(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, const CODEBLOCK *psLike,
                                  IOPCODE eOpcode, const ARG *psCond, ZEL_UINT32 bSense, ZEL_UINT32 uAdjust)
{
	CODEBLOCK *psBlock = NewBlockLike(psState, psCfg, psLike);
	EmitCndInst(psState, asEMCReg, psBlock, eOpcode, psCond, bSense, 0, uAdjust);
	return psBlock;
}

// Computes each instance's target address from the table ahead of the loop and makes the switch
// use that address as its selector. It starts from the ICNDLPCSWITCH block and finds the switch
// through successor 0.
static void LowerSwitchTable(ZOR_STATE *psState, ARG *asEMCReg, CODEBLOCK *psLpcBlock)
{
	CFG *psCfg = psLpcBlock->psOwner;
	INST *psCndLpcInst = GetFirstInst(psLpcBlock);
	ZOR_ASSERT(psCndLpcInst != NULL);
	ZOR_ASSERT(psCndLpcInst->eOpcode == ICNDLPCSWITCH);
	ZOR_ASSERT(psLpcBlock->uNumSuccs == 2U);
	CODEBLOCK *psSwitchBlock = psLpcBlock->asSuccs[0].psDest;
	CODEBLOCK *psOldExit = psLpcBlock->asSuccs[1].psDest;
	INST *psCndSetlInst = GetFirstInst(psSwitchBlock);
	ZOR_ASSERT(psCndSetlInst != NULL);
	ZOR_ASSERT(psCndSetlInst->eOpcode == ICNDSETLSWITCH);
	ZOR_ASSERT(psSwitchBlock->eType == CBTYPE_SWITCH);
	CODEBLOCK_SWITCH *psSwitch = &psSwitchBlock->u.sSwitch;
	const ZEL_UINT32 uTableIdx = psSwitch->sSH.uSwitchConstArrayIdx;
	ZOR_ASSERT(uTableIdx != ZOR_UNDEF && uTableIdx < psState->uNumVecArrayRegs);
	ZOR_ASSERT(psSwitch->uNumCases > 0);
	// A format outside the table (the caller's -1) is a full register.
	const ZEL_BOOL b32 = SwitchSelectorIs32Bit(psSwitch->eSelectorFormat);
	ZEL_UINT32 uMin = psSwitch->auCaseValues[0];
	ZEL_UINT32 uMax = uMin;
	for (ZEL_UINT32 uCase = 1; uCase < psSwitch->uNumCases; uCase++) {
		uMin = psSwitch->auCaseValues[uCase] < uMin ? psSwitch->auCaseValues[uCase] : uMin;
		uMax = psSwitch->auCaseValues[uCase] > uMax ? psSwitch->auCaseValues[uCase] : uMax;
	}
	const ZEL_UINT32 uTableRegs = psState->apsVecArrayReg[uTableIdx]->uRegs;
	// The table may be larger than the cases need, but it must cover the range and the extra last
	// entry.
	ZOR_ASSERT(static_cast<ZEL_UINT64>(uMax) - uMin + 2U <= uTableRegs);

	// 1, 2, 3: the selector relative to the smallest value, and whether it
	// lies outside the table.
	CODEBLOCK *psPre = NewBlockLike(psState, psCfg, psSwitchBlock);
	// This moves the loop's back edge to psPre as well. The last SetBlockExecPredCond below points
	// it at the switch block again, so the address is computed once before the loop and not on
	// every trip.
	MovePredecessors(psState, psSwitchBlock, psPre);
	if (psCfg->psEntry == psSwitchBlock) {
		psCfg->psEntry = psPre;
	}
	ARG sSelector = psSwitch->sArg;
	// For cases 10 to 13 this adds 0xFFFFFFF6: selector 12 becomes 2, and selector 9 becomes
	// 0xFFFFFFFF. A smallest value of 0 needs no instruction.
	if (uMin != 0U) {
		ARG sRelative = MakeNewTempArg(psState);
		ARG sNegMin;
		// Adding the two's complement subtracts in 32 and in 16 bits alike.
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0U - uMin, &sNegMin);
		INST *psSub = EmitInst2Src(psState, psPre, nullptr, nullptr, b32 ? IUADD32 : IUADD16, &sRelative, nullptr,
		                           &sNegMin);
		SetSrcOrMoveToTemp(psState, psSub, 0, &sSelector);
		SetSrcOrMoveToTemp(psState, psSub, 1, &sNegMin);
		sSelector = sRelative;
	}
	ARG sOutOfRange = MakeNewPredicateArg(psState);
	ARG sSpan;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uMax - uMin, &sSpan);
	// One unsigned compare covers both ends. With cases 10 to 13 the span is 3, so 2 is inside,
	// while 4 (from 14) and 0xFFFFFFFF (from 9) are both greater and count as outside.
	INST *psCmp = EmitInst2Src(psState, psPre, nullptr, nullptr, b32 ? IUCOMP32 : IUCOMP16, &sOutOfRange, nullptr,
	                           &sSpan);
	SetInstTestType(psState, psCmp, TEST_TYPE_GT);
	SetSrcOrMoveToTemp(psState, psCmp, 0, &sSelector);
	SetSrcOrMoveToTemp(psState, psCmp, 1, &sSpan);

	// 4: the address, from the last entry or the selector's one.
	if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0) {
		const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psState->apsVecArrayReg[uTableIdx]->uBaseReg);
		ZOR_ASSERT(psGroup != NULL);
	}
	ARG sAddress = MakeNewTempArg(psState);
	CODEBLOCK *psOutBlock = NewBlockLike(psState, psCfg, psSwitchBlock);
	ARG sLast;
	InitInstArg(psState, ZOR_REGTYPE_REGARRAY, uTableIdx, &sLast);
	// The last register of the array, not uMax - uMin + 1, so the entry for everything else is
	// found even when the table is larger than the range.
	sLast.uArrayOffset = uTableRegs - 1U;
	EmitMoveFromSrc(psState, psOutBlock, nullptr, nullptr, &sAddress, &sLast);
	CODEBLOCK *psInBlock = NewBlockLike(psState, psCfg, psSwitchBlock);
	ARG sBase;
	InitInstArg(psState, ZOR_REGTYPE_REGARRAY, uTableIdx, &sBase);
	INST *psLoad = EmitIndexedLoadStore(psState, psInBlock, nullptr, nullptr, IIDXLOAD, &sAddress, &sBase, nullptr);
	// Indexes with the relative selector. If the compare above had to move it to a temporary,
	// sSelector already names that one, and psPre runs before this block.
	SetSrcOrMoveToTemp(psState, psLoad, 1, &sSelector);
	LegaliseIndexedArgs(psState, psLoad);

	// 5: the if between them, the switch-loop start and end around the loop.
	CODEBLOCK *psSt = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDST, &sOutOfRange, 0, 1);
	CODEBLOCK *psEf = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDEF, nullptr, 1, 1);
	CODEBLOCK *psEnd = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDEND, nullptr, 0, 1);
	CODEBLOCK *psStSwitch =
	    NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDSTSWITCH, nullptr, 1, EXECPRED_SWITCH_LOOP_ADJUST);
	CODEBLOCK *psEndSwitch =
	    NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDENDSWITCH, nullptr, 0, EXECPRED_SWITCH_LOOP_ADJUST);
	// The resulting order is psPre, ICNDST, the out-of-range load, ICNDEF, the indexed load,
	// ICNDEND, ICNDSTSWITCH, then the switch. Each instance runs just one of the two loads, so an
	// outside selector never indexes the array.
	SetBlockUnconditional(psState, psPre, psSt);
	SetBlockExecPredCond(psState, psSt, psOutBlock, psEf, ZEL_FALSE);
	SetBlockUnconditional(psState, psOutBlock, psEf);
	SetBlockExecPredCond(psState, psEf, psInBlock, psEnd, ZEL_FALSE);
	SetBlockUnconditional(psState, psInBlock, psEnd);
	SetBlockUnconditional(psState, psEnd, psStSwitch);
	SetBlockUnconditional(psState, psStSwitch, psSwitchBlock);

	SetSwitchSelector(psState, psSwitchBlock, &sAddress);
	SetBlockUnconditional(psState, psEndSwitch, psOldExit);
	SetBlockExecPredCond(psState, psLpcBlock, psSwitchBlock, psEndSwitch, psLpcBlock->bStatic);

	// The two loop instructions are made to refer to each other. Both links must still be empty,
	// so a switch loop can be lowered only once.
	ZOR_ASSERT(psCndSetlInst->u.psCndSwitch->psOtherInst == NULL && psCndLpcInst->u.psCndSwitch->psOtherInst == NULL);
	psCndSetlInst->u.psCndSwitch->psOtherInst = psCndLpcInst;
	psCndLpcInst->u.psCndSwitch->psOtherInst = psCndSetlInst;
}

void LowerSwitchTables(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg)
{
	// The lowering adds blocks: the switch loops are listed first.
	ZEL_UINT32 uCount = 0;
	// The first pass only counts, which lets the list be allocated at its exact size.
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const INST *psFirst = GetFirstInst(psCfg->apsAllBlocks[uBlock]);
		uCount += (psFirst != nullptr && psFirst->eOpcode == ICNDLPCSWITCH) ? 1U : 0U;
	}
	if (uCount == 0) {
		return;
	}
	CODEBLOCK **apsLpc = ZorAllocArray<CODEBLOCK *>(psState, uCount);
	ZEL_UINT32 uFound = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const INST *psFirst = GetFirstInst(psCfg->apsAllBlocks[uBlock]);
		if (psFirst != nullptr && psFirst->eOpcode == ICNDLPCSWITCH) {
			apsLpc[uFound++] = psCfg->apsAllBlocks[uBlock];
		}
	}
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		LowerSwitchTable(psState, asEMCReg, apsLpc[i]);
	}
	ZorFree(psState, &apsLpc, ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));
}

// A case body of a switch loop going back to compares: its successor, its
// first and last blocks and its values.
typedef struct SWITCH_CASE_BODY_TAG {
	ZEL_UINT32 uSucc;
	ZEL_BOOL bDefault;
	CODEBLOCK *psFirst;
	CODEBLOCK *psEnd;
	// uFirstValue indexes the shared value array and uNumValues is the length of this body's run
	// in it; the bodies do not own the values.
	ZEL_UINT32 uFirstValue;
	ZEL_UINT32 uNumValues;
} SWITCH_CASE_BODY;

// (default flag, value, successor) of a switch; the default's entry has no value.
typedef struct SWITCH_ENTRY_TAG {
	ZEL_UINT32 bDefault;
	ZEL_UINT32 uValue;
	ZEL_UINT32 uSucc;
} SWITCH_ENTRY;

// Brings all entries of one successor together, its values in ascending order and the default
// entry after them. SwitchLoopToCompares relies on this to start a new body whenever uSucc
// changes.
static int CompareEntrySucc(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const SWITCH_ENTRY *psA = static_cast<const SWITCH_ENTRY *>(pvA);
	const SWITCH_ENTRY *psB = static_cast<const SWITCH_ENTRY *>(pvB);
	if (psA->uSucc != psB->uSucc) {
		return CompareUInt32(psA->uSucc, psB->uSucc);
	}
	if (psA->bDefault != psB->bDefault) {
		return CompareUInt32(psA->bDefault, psB->bDefault);
	}
	return CompareUInt32(psA->uValue, psB->uValue);
}

// A switch loop whose copied table does not fit: the same cases as a chain
// of compares, each case body under its own if, the default innermost.
static void SwitchLoopToCompares(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, CODEBLOCK *psSwitchBlock)
{
	// The switch can be entered from several blocks. The one wanted reaches it through its
	// successor 0 and starts with ICNDLPCSWITCH, which is the loop's back edge.
	CODEBLOCK *psSwitchLpcBlock = nullptr;
	for (ZEL_UINT32 uPred = 0; uPred < psSwitchBlock->uNumPreds && psSwitchLpcBlock == nullptr; uPred++) {
		CODEBLOCK *psPred = psSwitchBlock->asPreds[uPred].psDest;
		const INST *psFirst = GetFirstInst(psPred);
		if (psSwitchBlock->asPreds[uPred].uDestIdx == 0 && psFirst != nullptr && psFirst->eOpcode == ICNDLPCSWITCH) {
			psSwitchLpcBlock = psPred;
		}
	}
	ZOR_ASSERT(psSwitchLpcBlock != NULL);
	ZOR_ASSERT(psSwitchLpcBlock->uNumSuccs == 2U);
	INST *psInstToFree = GetFirstInst(psSwitchBlock);
	ZOR_ASSERT(psInstToFree->eOpcode == ICNDSETLSWITCH);
	RemoveInst(psState, psSwitchBlock, psInstToFree);
	FreeInst(psState, psInstToFree);
	psInstToFree = GetFirstInst(psSwitchLpcBlock);
	ZOR_ASSERT(psInstToFree->eOpcode == ICNDLPCSWITCH);
	RemoveInst(psState, psSwitchLpcBlock, psInstToFree);
	FreeInst(psState, psInstToFree);
	// Drops the back edge, so the former loop end becomes the plain join after all the cases. This
	// has to come before CalcDominators, which then sees the graph without the loop.
	SetBlockUnconditional(psState, psSwitchLpcBlock, psSwitchLpcBlock->asSuccs[1].psDest);
	// A body that also leaves the switch (a conditional continue) ends in a
	// branch: its edge into the loop gets a block of its own to end it.
	for (ZEL_UINT32 uPred = 0; uPred < psSwitchLpcBlock->uNumPreds; uPred++) {
		if (psSwitchLpcBlock->asPreds[uPred].psDest->eType != CBTYPE_UNCOND) {
			SplitPredEdge(psState, psSwitchLpcBlock, uPred);
		}
	}
	// The search for each body's end below relies on dominance, and the blocks just made by
	// splitting edges must be included in it.
	CalcDominators(psState, psCfg);

	const CODEBLOCK_SWITCH *psSwitch = &psSwitchBlock->u.sSwitch;
	const ZEL_BOOL bStatic = psSwitchBlock->bStatic;
	// The selector, like the format and the static flag, is taken now because the first compare
	// turns the switch block into an unconditional one while later compares still need them.
	const ARG sSelector = psSwitch->sArg;
	const ZEL_UINT32 eFormat = psSwitch->eSelectorFormat;
	const ZEL_BOOL bHasDefault = psSwitch->uDefaultSucc != ZOR_UNDEF ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_UINT32 uNumEntries = psSwitch->uNumCases + (bHasDefault ? 1U : 0U);
	SWITCH_ENTRY *asEntries = ZorAllocArray<SWITCH_ENTRY>(psState, uNumEntries);
	for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
		asEntries[uCase] = {ZEL_FALSE, psSwitch->auCaseValues[uCase], psSwitch->auCaseSuccs[uCase]};
	}
	if (bHasDefault) {
		asEntries[psSwitch->uNumCases] = {ZEL_TRUE, 0, psSwitch->uDefaultSucc};
	}
	// Cases 1 and 2 to successor 0, 5 to successor 1 and the default to 1 sort into two runs: body
	// 0 with values 1 and 2, and body 1, the default, with value 5. The pointer to the last entry
	// is valid because the caller asserts at least one case.
	QuickSortWithContext(asEntries, asEntries + uNumEntries - 1, sizeof(SWITCH_ENTRY), CompareEntrySucc, nullptr);
	ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uNumEntries);
	ZEL_UINT32 uBodyCount = 0;
	for (ZEL_UINT32 i = 0; i < uNumEntries; i++) {
		uBodyCount += (i == 0 || asEntries[i].uSucc != asEntries[i - 1].uSucc) ? 1U : 0U;
	}
	SWITCH_CASE_BODY *asBodies = ZorAllocArray<SWITCH_CASE_BODY>(psState, uBodyCount);
	ZEL_UINT32 uBody = 0;
	ZEL_UINT32 uDefaultBodyIdx = ZOR_UNDEF;
	ZEL_UINT32 uNumValues = 0;
	for (ZEL_UINT32 i = 0; i < uNumEntries; i++) {
		if (i == 0 || asEntries[i].uSucc != asEntries[i - 1].uSucc) {
			SWITCH_CASE_BODY *psBody = &asBodies[uBody++];
			psBody->uSucc = asEntries[i].uSucc;
			psBody->bDefault = ZEL_FALSE;
			// Recorded here, as the switch block's successor list is gone once the chain is
			// linked.
			psBody->psFirst = psSwitchBlock->asSuccs[psBody->uSucc].psDest;
			psBody->uFirstValue = uNumValues;
			psBody->uNumValues = 0;
			CODEBLOCK *psCaseBodyEnd = nullptr;
			for (ZEL_UINT32 uPred = 0; uPred < psSwitchLpcBlock->uNumPreds; uPred++) {
				CODEBLOCK *psPred = psSwitchLpcBlock->asPreds[uPred].psDest;
				// The body's end is the block before the join that can be reached only through the
				// body's first block. The asserts demand exactly one, because a single edge is
				// redirected later.
				if (Dominates(psState, psBody->psFirst, psPred)) {
					ZOR_ASSERT(psCaseBodyEnd == NULL);
					psCaseBodyEnd = psPred;
				}
			}
			ZOR_ASSERT(psCaseBodyEnd != NULL);
			ZOR_ASSERT(psCaseBodyEnd->eType == CBTYPE_UNCOND);
			psBody->psEnd = psCaseBodyEnd;
		}
		SWITCH_CASE_BODY *psBody = &asBodies[uBody - 1U];
		if (asEntries[i].bDefault) {
			ZOR_ASSERT(uDefaultBodyIdx == ZOR_UNDEF);
			uDefaultBodyIdx = uBody - 1U;
			psBody->bDefault = ZEL_TRUE;
		} else {
			auValues[uNumValues++] = asEntries[i].uValue;
			psBody->uNumValues++;
		}
	}
	ZOR_ASSERT(uBody == uBodyCount);
	// Moves the default body to the end and closes the gap, keeping the others in order. It gets
	// no compare of its own, so it has to be what remains after all the others have failed.
	if (uDefaultBodyIdx != ZOR_UNDEF && uDefaultBodyIdx != uBodyCount - 1U) {
		const SWITCH_CASE_BODY sDefault = asBodies[uDefaultBodyIdx];
		for (ZEL_UINT32 i = uDefaultBodyIdx; i + 1U < uBodyCount; i++) {
			asBodies[i] = asBodies[i + 1U];
		}
		asBodies[uBodyCount - 1U] = sDefault;
	}

	// The else-if chain: the switch block leads to the first compare, each
	// case's skip to the next compare, every end to the one outside it.
	CODEBLOCK *psPrevEf = nullptr;
	CODEBLOCK *psPrevEnd = nullptr;
	CODEBLOCK *psOutside = psSwitchLpcBlock;
	for (ZEL_UINT32 i = 0; i < uBodyCount; i++) {
		const SWITCH_CASE_BODY *psBody = &asBodies[i];
		// A default that also has values is reached by its values through the
		// default branch all the same.
		if (psBody->bDefault) {
			// With no earlier body the default is the whole switch, so the switch block enters it
			// directly and it ends at the join. Otherwise it fills the else part of the last
			// compare.
			if (psPrevEf == nullptr) {
				SetBlockUnconditional(psState, psSwitchBlock, psBody->psFirst);
			} else {
				SetBlockExecPredCond(psState, psPrevEf, psBody->psFirst, psPrevEnd, bStatic);
			}
			SetBlockUnconditional(psState, psBody->psEnd, psPrevEnd != nullptr ? psPrevEnd : psOutside);
			psPrevEf = nullptr;
			break;
		}
		ZEL_UINT32 uPred = 0;
		CODEBLOCK *psCompare = EmitCaseCompare(psState, psBody->uNumValues, auValues + psBody->uFirstValue, &uPred,
		                                       &sSelector, eFormat, psCfg, psSwitchBlock);
		ARG sPred;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
		CODEBLOCK *psSt = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDST, &sPred, 0, 1);
		CODEBLOCK *psEnd = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDEND, nullptr, 0, 1);
		if (psPrevEf == nullptr) {
			// The first if closes into the join; each later one lies in the else part of the one
			// before it, so its end leads to that one's end. For bodies A, B and C the ends run C,
			// B, A, join.
			SetBlockUnconditional(psState, psEnd, psOutside);
		} else {
			SetBlockExecPredCond(psState, psPrevEf, psCompare, psPrevEnd, bStatic);
			SetBlockUnconditional(psState, psEnd, psPrevEnd);
		}
		SetBlockUnconditional(psState, psCompare, psSt);
		CODEBLOCK *psEf = nullptr;
		// An else part exists only when another body follows. Without one, a failed compare and
		// the end of the body both go straight to ICNDEND.
		if (i + 1U < uBodyCount) {
			psEf = NewCndBlockLike(psState, asEMCReg, psCfg, psSwitchBlock, ICNDEF, nullptr, 1, 1);
		}
		CODEBLOCK *psSkip = psEf != nullptr ? psEf : psEnd;
		SetBlockExecPredCond(psState, psSt, psBody->psFirst, psSkip, bStatic);
		SetBlockUnconditional(psState, psBody->psEnd, psSkip);
		psPrevEf = psEf;
		psPrevEnd = psEnd;
		if (i == 0) {
			// Set last: the switch block's successors are the bodies' firsts.
			SetBlockUnconditional(psState, psSwitchBlock, psCompare);
		}
	}
	ZorFree(psState, &asEntries, ZorArraySize(psState, uNumEntries, static_cast<ZEL_UINT32>(sizeof(SWITCH_ENTRY))));
	ZorFree(psState, &auValues, ZorArraySize(psState, uNumEntries, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
	ZorFree(psState, &asBodies,
	        ZorArraySize(psState, uBodyCount, static_cast<ZEL_UINT32>(sizeof(SWITCH_CASE_BODY))));
}

// Gives every switch loop under psRootCfg a table of its own, or turns it into compares when the
// constants do not suffice. Loops must arrive without a table, as the assert requires. Each table
// uses up budget, so the order of the walk decides which loops keep the table form.
void ExecSwitchFallbackToCompares(ZOR_STATE *psState, ARG *asEMCReg, CFG *psRootCfg)
{
	ZOR_STACK *psCfgs = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(CFG *)));
	ZorStackPush(psState, psCfgs, &psRootCfg);
	while (!ZorStackEmpty(psCfgs)) {
		CFG *psCfg = *static_cast<CFG **>(ZorStackTop(psCfgs));
		ZorStackPop(psState, psCfgs);
		// The compare form adds blocks: only those there now are looked at.
		const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
		for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
			CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
				// Nested graphs are put on the stack and handled later, so the depth of nesting
				// costs no recursion.
				ZorStackPush(psState, psCfgs, &psBlock->u.psNestedCfg);
				continue;
			}
			INST *psSetlInst = GetFirstInst(psBlock);
			if (psBlock->eType != CBTYPE_SWITCH || psSetlInst == nullptr || psSetlInst->eOpcode != ICNDSETLSWITCH) {
				continue;
			}
			CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
			ZOR_ASSERT(psSwitch->uNumCases > 0);
			const ZEL_UINT64 uEntries = SwitchTableSize(psSwitch->auCaseValues, psSwitch->uNumCases);
			if (!SwitchTableFits(psState, uEntries)) {
				SwitchLoopToCompares(psState, asEMCReg, psCfg, psBlock);
				continue;
			}
			ZOR_ASSERT(psSwitch->sSH.apsSuccAddrConstReg == NULL);
			AllocSwitchJumpTable(psState, static_cast<ZEL_UINT32>(uEntries), SWITCH_TABLE_SRC_BUFFER, ZEL_FALSE,
			                     &psSwitch->sSH);
			ZOR_ASSERT(psSetlInst->eOpcode == ICNDSETLSWITCH);
			// The instruction's array operand has to name the new table, matching what
			// BuildSwitchLoop set up from its uTableIdx.
			SetSrc(psState, psSetlInst, 1, ZOR_REGTYPE_REGARRAY, psSwitch->sSH.uSwitchConstArrayIdx);
			psSwitch->bExecPred = ZEL_TRUE;
		}
	}
	ZorStackDelete(psState, psCfgs);
}

static void CollectSetlSwitch(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	ZOR_STACK *psInsts = static_cast<ZOR_STACK *>(pvUserData);
	ZorStackPush(psState, psInsts, &psInst);
}

// Makes each trip of a switch loop serve one selector value. If three instances hold X, Y and X,
// the first trip takes X and runs the first and third, and the second trip takes Y. The switch
// itself then works on a uniform operand.
void ExpandSwitchLoops(ZOR_STATE *psState, ARG *asEMCReg)
{
	ZOR_STACK *psInsts = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(INST *)));
	// Collected up front, because the loop below removes and frees the very instructions being
	// searched for.
	ForAllInstsWithOpcode(psState, ICNDSETLSWITCH, CollectSetlSwitch, psInsts);
	while (!ZorStackEmpty(psInsts)) {
		INST *psSetl = *static_cast<INST **>(ZorStackTop(psInsts));
		ZorStackPop(psState, psInsts);
		CODEBLOCK *psCndSetlBlock = psSetl->psBlock;
		ZOR_ASSERT(psCndSetlBlock->eType == CBTYPE_SWITCH);
		CFG *psCfg = psCndSetlBlock->psOwner;
		// Taken before SetSwitchSelector replaces it, since both the broadcast and the compare
		// need each instance's own value.
		const ARG sSelector = psCndSetlBlock->u.sSwitch.sArg;
		// The trip's value: the selector of the first enabled instance.
		CODEBLOCK *psBroadcast = NewBlockLike(psState, psCfg, psCndSetlBlock);
		ARG sUniform = MakeNewUniformTempArg(psState);
		EmitInst1Src(psState, psBroadcast, psSetl, nullptr, ISELECT_FIRST_VALID, &sUniform, &sSelector);
		ARG sSame = MakeNewPredicateArg(psState);
		INST *psCmp = EmitInst2Src(psState, psBroadcast, psSetl, nullptr, IUCOMP32, &sSame, &sUniform, &sSelector);
		SetInstTestType(psState, psCmp, TEST_TYPE_EQ);
		// The others wait for a later trip.
		CODEBLOCK *psSetMask = NewCndBlockLike(psState, asEMCReg, psCfg, psCndSetlBlock, ICNDSMSWITCH, &sSame, 1, 1);
		// The back edge moves along with the entry edges, and here that is wanted: a new value has
		// to be picked and the mask set again on every trip.
		MovePredecessors(psState, psCndSetlBlock, psBroadcast);
		SetBlockUnconditional(psState, psBroadcast, psSetMask);
		SetBlockUnconditional(psState, psSetMask, psCndSetlBlock);
		// psSetl has served as the source for the new instructions up to here, so it can only be
		// freed now.
		RemoveInst(psState, psCndSetlBlock, psSetl);
		FreeInst(psState, psSetl);
		SetSwitchSelector(psState, psCndSetlBlock, &sUniform);
	}
	ZorStackDelete(psState, psInsts);
}
