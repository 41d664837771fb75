/*
 * Maps every predicate of the program to the single hardware predicate register and keeps the ones
 * that do not fit in temporaries. After some rewriting that limits how many predicates an
 * instruction needs at once, each round builds an interference graph by walking the blocks
 * backwards, merges moves, removes predicates by degree and colours them in reverse order.
 * Predicates left without a colour are spilled, which adds new short-lived predicates, so the
 * graph is rebuilt and the round repeated until the spill list stays empty. Liveness and predicate
 * kinds last through all rounds and are kept up to date by the spill code, while PRED_STATE is
 * made afresh. At the end operands, live sets and fixed registers are renumbered.
 */
#include "regalloc/pregalloc.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/walk.h"
#include "data/bit_vector_tree.h"
#include "data/intfgraph.h"
#include "data/sort.h"
#include "data/tree_map.h"
#include "hw/hw_const.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/fop.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/pred_combine.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "regalloc/regalloc_state.h"

// Leaves of the kind set: 1024 bits, 512 predicates.
#define PREDALLOC_KIND_LEAF_BITS 1024U

// Working data of one round. The arrays are indexed by predicate number, apart from the lists, the
// stack, the sorted order and the heap.
typedef struct PRED_STATE_TAG {
	// The length used to allocate all the arrays, and needed unchanged to free them.
	ZEL_UINT32 uNrPredicates;
	INTF_GRAPH *psIntfGraph;
	// 1 for a predicate that may have the hardware register, 0 for one that is live across an
	// instruction that clobbers it and therefore has to spill.
	ZEL_UINT32 *auNumColours;
	// Includes the self-edge: 1 for a predicate that interferes with nothing.
	ZEL_UINT32 *auPredicateDegree;
	// Number of reads seen in the backward walk; it decides the sorted order between equal
	// degrees.
	ZEL_UINT32 *auUseCount;
	// Bit per predicate: set on removal from the graph and cleared when a colour is given. A
	// spilled predicate keeps the bit, so it does not block its neighbours.
	ZEL_UINT32 *auNodeRemoved;
	// Predicates live at the current point of the backward walk through a block.
	BIT_VECTOR_TREE sLive;
	// Predicates by falling degree, see CompareSortedOrder.
	ZEL_UINT32 *auSortedOrder;
	// Position of each predicate in auSortedOrder.
	ZEL_UINT32 *auSortedPos;
	// Filled by PredAlloc_Simplify and emptied from the top by PredAlloc_Select, so the predicate
	// removed last is coloured first.
	ZEL_UINT32 *auRemovedStack;
	ZEL_UINT32 uRemovedCount;
	// -1 until a colour is chosen.
	ZEL_INT32 *aiColour;
	// Predicates without a colour, followed by extra candidates that SpillUncoloured may add.
	ZEL_UINT32 *auSpillList;
	ZEL_UINT32 uSpillCount;
	// Bit per predicate: on auSpillList.
	ZEL_UINT32 *auInSpillList;
	// -1 stands for no preference.
	ZEL_INT32 *aiPreferredColour;
	// Min-heap of sorted positions of predicates that may be removed at low
	// degree (stale entries are skipped when popped).
	ZEL_UINT32 *auLowHeap;
	ZEL_UINT32 uLowHeapCount;
	BIT_VECTOR_TREE *psKinds;
	PROGRAM_LIVENESS *psLiveness;
} PRED_STATE;

// Describes the spill of one predicate and is handed to every block in turn.
typedef struct PRED_SPILL_DATA_TAG {
	ZEL_UINT32 uNode;
	// Holds the predicate's value for the whole program: 0 for false, not 0 for true.
	ZEL_UINT32 uSpillTemp;
	// A predicate that still holds the spilled value at this point of the block and can be read
	// again, or -1. It is reset at the start of each block.
	ZEL_INT32 iLastPredRestoreRegNum;
	BIT_VECTOR_TREE *psKinds;
	PROGRAM_LIVENESS *psLiveness;
	// Set once a reference was rewritten, and the result of PredAlloc_SpillPredicate.
	ZEL_UINT32 bChanged;
	// Block global index to its PRED_REF_RANGE: only blocks holding a
	// reference have code to rewrite; the others only trade live sets.
	struct TREE_MAP_TAG *psRefRanges;
	// A fixed output register names the predicate.
	ZEL_UINT32 bFixedOutput;
} PRED_SPILL_DATA;

// The references of a spilled predicate in one block, by instruction number:
// the walk covers only the first to the last.
typedef struct PRED_REF_RANGE_TAG {
	// Null while no numbered instruction with a reference was found; the block is then walked from
	// its first instruction.
	INST *psFirst;
	INST *psLast;
	// An instruction made since numbering refers to it: walk the block.
	ZEL_UINT32 bWholeBlock;
	// The block's end refers to it (a condition): walk to the end.
	ZEL_UINT32 bToEnd;
} PRED_REF_RANGE;

/* Kinds. */

static ZEL_UINT32 GetPredKind(BIT_VECTOR_TREE *psKinds, ZEL_UINT32 uPred)
{
	// Two bits per predicate, at 2 * uPred and the bit above: predicate 3 uses bits 6 and 7.
	return static_cast<ZEL_UINT32>(BitVectorTree_GetBitField(psKinds, 2U * uPred + 1U, 2U * uPred));
}

static void SetPredKind(ZOR_STATE *psState, BIT_VECTOR_TREE *psKinds, ZEL_UINT32 uPred, ZEL_UINT32 uKind)
{
	BitVectorTree_SetBitField(psState, psKinds, 2U * uPred + 1U, 2U * uPred, uKind);
}

// The kind given here is in neither spill mask, so a restore made for one use is not spilled
// again. That is what lets the rounds come to an end.
static ZEL_UINT32 PredAlloc_NewRestorePredicate(ZOR_STATE *psState, BIT_VECTOR_TREE *psKinds)
{
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	SetPredKind(psState, psKinds, uPred, PREDALLOC_KIND_RESTORE);
	return uPred;
}

static ZEL_BOOL IsPredArg(const ARG *psArg, ZEL_UINT32 uPred)
{
	return (psArg != nullptr && psArg->uType == ZOR_REGTYPE_PREDICATE && psArg->uNumber == uPred) ? ZEL_TRUE
	                                                                                               : ZEL_FALSE;
}

static ARG HwConstArg(ZOR_STATE *psState, ZEL_UINT32 uIndex)
{
	// Stops on ZOR_UNDEF, so an unsuccessful constant lookup cannot end up as a register number.
	ZOR_ASSERT(uIndex != ZOR_UNDEF);
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_HWCONST, uIndex, &sArg);
	return sArg;
}

// Changes one predicate in the live-in or live-out set of a block. The spill code calls it where a
// value now crosses a block edge it did not cross before.
static void SetPredicateLive(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, const CODEBLOCK *psBlock,
                             ZEL_BOOL bLiveOut, ZEL_UINT32 uPred, ZEL_BOOL bLive)
{
	REGISTER_LIVESET *psSet = &DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_TRUE)->sLiveIn;
	if (bLiveOut) {
		psSet = &DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_TRUE)->sLiveOut;
	}
	if (bLive) {
		LiveSet_SetRegister(psState, psSet, ZOR_REGTYPE_PREDICATE, uPred, 0);
	} else {
		LiveSet_ClearRegister(psState, psSet, ZOR_REGTYPE_PREDICATE, uPred, 0);
	}
}

/* Preparation. */

// Tied source of a destination: the source that must name the same register.
static ZEL_UINT32 GetLinkedSrc(const INST *psInst, ZEL_UINT32 uDest)
{
	if (psInst->eOpcode == IFOP && uDest == FOP_DST0_DEST_IDX) {
		return 3U;
	}
	return ZOR_UNDEF;
}

// Predicated IINTHW, IMOVC_PRED and IFOP write new registers unpredicated,
// and predicated moves commit them: the spill code of predicates gives
// these instructions no predicate of their own.
static void MovePredicateToCopies(ZOR_STATE *psState, INST *psInst)
{
	if (NoPredicate(psState, psInst)) {
		return;
	}
	// Without its predicate the instruction runs unconditionally, which is acceptable only if its
	// results are all it produces.
	ZOR_ASSERT_TEXT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) == 0,
	                "(g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) == 0");
	CODEBLOCK *psBlock = psInst->psBlock;
	// Taken before anything is inserted, so all the commits land between the instruction and its
	// former successor.
	INST *psAfter = GetNextInst(psInst);
	// For example, with old value o, (p) d = op(a) becomes n = op(a) followed by (p) d = n, and
	// the second move keeps o when p is false.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
		// A destination with no old value has nothing to preserve when the predicate is false, so
		// it can be written directly.
		if (psOld == nullptr || psInst->asDest[uDest].uType == ZOR_REGTYPE_UNUSEDDEST) {
			continue;
		}
		const ARG sDest = psInst->asDest[uDest];
		const ARG sOld = *psOld;
		ARG sNew = sDest.uType == ZOR_REGTYPE_PREDICATE ? MakeNewPredicateArg(psState) : MakeNewTempArg(psState);
		const ZEL_UINT32 uLinkedSrc = GetLinkedSrc(psInst, uDest);
		// The tied source has to follow the destination to the new register, so the value it reads
		// is copied there first.
		if (uLinkedSrc != ZOR_UNDEF) {
			ZOR_ASSERT_TEXT(uLinkedSrc < GetArgumentCount(psInst), "uLinkedSrc < GetArgumentCount(psInst)");
			ARG *psLinked = &psInst->asArg[uLinkedSrc];
			if (psLinked->uType != ZOR_REGTYPE_UNUSEDSOURCE) {
				ZOR_ASSERT_TEXT(psLinked->uType == sDest.uType && psLinked->uNumber == sDest.uNumber,
				                "EqualArgs(psLinkedSrc, psDest)");
				EmitMoveToDest(psState, psBlock, psInst, psInst, &sNew, &sDest);
				SetSrcFromArg(psState, psInst, uLinkedSrc, &sNew);
			}
		}
		INST *psCommit = EmitMoveToDest(psState, psBlock, psInst, psAfter, &sDest, &sNew);
		SetPartialDest(psState, psCommit, 0, &sOld);
		CopyPredicate(psState, psCommit, psInst);
		SetDestFromArg(psState, psInst, uDest, &sNew);
		SetPartialDest(psState, psInst, uDest, nullptr);
	}
	// Cleared only now, because the commits copied the predicate from this instruction.
	ClearPredicate(psState, psInst);
}

void PredAlloc_MovePredicateToCopies(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	if (psInst->eOpcode != IINTHW && psInst->eOpcode != IMOVC_PRED && psInst->eOpcode != IFOP) {
		ZOR_UNREACHABLE();
	}
	// An IFOP can also read a predicate through an ordinary source slot; that slot may hold a
	// predicate or nothing.
	if (psInst->eOpcode == IFOP && psInst->uArgumentCount > FOP_PREDICATE_SOURCE_IDX) {
		const ARG *psPredSrc = &psInst->asArg[FOP_PREDICATE_SOURCE_IDX];
		ZOR_ASSERT_TEXT(psPredSrc->uType == ZOR_REGTYPE_UNUSEDSOURCE || psPredSrc->uType == ZOR_REGTYPE_PREDICATE,
		                "psPredSrc->uType == ZOR_REGTYPE_PREDICATE");
	}
	MovePredicateToCopies(psState, psInst);
}

// Whether a spilled predicate source is read through a restore predicate:
// IMOVPRED and IPREDCOMBINE read the spill temporary instead.
static ZEL_BOOL ReadsPredicateThroughRestore(const INST *psInst)
{
	if (psInst->eOpcode == IMOVPRED || psInst->eOpcode == IPREDCOMBINE) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (psInst->asArg[uArg].uType == ZOR_REGTYPE_PREDICATE) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Every predicate shares one hardware register: an instruction that both
// runs under a predicate and reads one could need two restores at once, so
// it gives up its own predicate as IINTHW, IMOVC_PRED and IFOP always do.
static void MovePredicateOfPredicateReaders(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;) {
		// Read first, so the commits inserted behind the instruction are not visited.
		INST *psNext = GetNextInst(psInst);
		if (!NoPredicate(psState, psInst) && ReadsPredicateThroughRestore(psInst)) {
			MovePredicateToCopies(psState, psInst);
		}
		psInst = psNext;
	}
}

void PredAlloc_ExpandPredCombine(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	ZOR_ASSERT_TEXT(psInst->eOpcode == IPREDCOMBINE, "psInst->eOpcode == IPREDCOMBINE");
	// Only this mode is expanded in advance. The others stay combined, and SpillPredCombineSrc can
	// later give them a spilled source as a value.
	if (psInst->u.psPredCombine->uWord0 == PREDCOMBINE_MODE_XOR) {
		ExpandPredCombine(psState, psInst);
	}
}

/* Spilling. */

static INST *PredAlloc_EmitRestore(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBeforeInst, ZEL_UINT32 uPred,
                                   const ZEL_UINT32 *puSpillTemp, PROGRAM_LIVENESS *psLiveness)
{
	// Rebuilds the predicate as temporary != 0, in front of psBeforeInst or, if that is null, at
	// the end of the block.
	INST *psRestore = AllocateInst(psState, psBeforeInst);
	SetOpcodeAndDestCount(psState, psRestore, IFCOMP, 1);
	SetDest(psState, psRestore, 0, ZOR_REGTYPE_PREDICATE, uPred);
	SetSrc(psState, psRestore, 0, ZOR_REGTYPE_TEMP, *puSpillTemp);
	const ARG sZero = HwConstArg(psState, FindHardwareConstantInt(psState, 0));
	SetSrcFromArg(psState, psRestore, 1, &sZero);
	SetInstTestType(psState, psRestore, TEST_TYPE_NEQ);
	if (psBeforeInst != nullptr) {
		InsertInstBeforeKeepLiveness(psState, psLiveness, nullptr, psBeforeInst, psRestore);
	} else {
		InsertInstAtEndKeepLiveness(psState, psLiveness, nullptr, psBlock, psRestore);
	}
	// Noted before the conversion, whose result takes the place of psRestore.
	CODEBLOCK *psRestoreBlock = psRestore->psBlock;
	INST *psFop = ConvertToFOP(psState, psRestore);
	if (psRestoreBlock != psBlock) {
		// The block keeps its instruction to itself: the restore went into a
		// new block in front of it.
		ZOR_ASSERT_TEXT(psRestoreBlock->uNumSuccs == 1 && psRestoreBlock->asSuccs[0].psDest == psBlock,
		                "psCodeBlock->uNumSuccs == 1 && psCodeBlock->asSuccs[0].psDest == psRestoreBlock");
		// The restored value now passes from the new block to the old one, so it must be live at
		// both ends of that edge.
		SetPredicateLive(psState, psLiveness, psRestoreBlock, ZEL_TRUE, uPred, ZEL_TRUE);
		SetPredicateLive(psState, psLiveness, psBlock, ZEL_FALSE, uPred, ZEL_TRUE);
	}
	return psFop;
}

static ZEL_UINT32 PredAlloc_GetRestorePredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBeforeInst,
                                                PRED_SPILL_DATA *psSpill)
{
	// A restore that serves a second use lives longer and may get in the way of others, so its
	// kind changes to one that can be spilled in turn.
	if (psSpill->iLastPredRestoreRegNum >= 0) {
		const ZEL_UINT32 uRestore = static_cast<ZEL_UINT32>(psSpill->iLastPredRestoreRegNum);
		SetPredKind(psState, psSpill->psKinds, uRestore, PREDALLOC_KIND_SHARED_RESTORE);
		return uRestore;
	}
	const ZEL_UINT32 uRestore = PredAlloc_NewRestorePredicate(psState, psSpill->psKinds);
	PredAlloc_EmitRestore(psState, psBlock, psBeforeInst, uRestore, &psSpill->uSpillTemp, psSpill->psLiveness);
	// Only a spilled program predicate has its restore remembered. When a shared restore is itself
	// spilled, each of its uses gets a separate one; sharing again would bring back the long live
	// range that caused the spill.
	if (GetPredKind(psSpill->psKinds, psSpill->uNode) == PREDALLOC_KIND_PROGRAM) {
		psSpill->iLastPredRestoreRegNum = static_cast<ZEL_INT32>(uRestore);
	}
	return uRestore;
}

// Whether the direct form applies: an integer test against 0 computes the
// spilled value itself (1.0 or 0) without a predicate in between.
static ZEL_BOOL IsDirectSpillForm(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uPredDest)
{
	if (psInst->eOpcode != IUCOMP32 || psInst->uDestCount != 1 || uPredDest != 0) {
		return ZEL_FALSE;
	}
	const ARG *psSrc1 = &psInst->asArg[1];
	if (psSrc1->uType != ZOR_REGTYPE_IMMEDIATE || psSrc1->uNumber != 0) {
		return ZEL_FALSE;
	}
	// Stand-in: IsIntHwPredicateOnly of instruction selection (an IINTHW keeps the general form)
	return GetInstTestType(psState, psInst) == TEST_TYPE_NEQ ? ZEL_TRUE : ZEL_FALSE;
}

// Turns the test in place into a select on the same condition: p = (x != 0) becomes t = (x != 0) ?
// 1.0 : 0. No predicate is written, so this definition needs no save.
static void SpillDirectForm(ZOR_STATE *psState, INST *psInst, PRED_SPILL_DATA *psSpill)
{
	// Copied before the opcode and the source count change.
	ARG sSrc0 = psInst->asArg[0];
	ModifyOpcode(psState, psInst, IMOVC_U32);
	SetArgumentCount(psState, psInst, 4);
	// The new opcode may not accept the operand in this slot; a bitwise move into a temporary then
	// brings it in.
	if (!CanUseSrcArg(psState, psInst, 0, &sSrc0)) {
		ARG sCopy = MakeNewTempArg(psState);
		EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV_BIT, &sCopy, &sSrc0);
		sSrc0 = sCopy;
	}
	SetSrcFromArg(psState, psInst, 0, &sSrc0);
	const ARG sZero = HwConstArg(psState, FindHardwareConstantInt(psState, 0));
	const ARG sOne = HwConstArg(psState, FindHardwareConstantFloat(psState, 1.0f));
	SetSrcFromArg(psState, psInst, 1, &sZero);
	SetSrcFromArg(psState, psInst, 2, &sOne);
	SetSrcFromArg(psState, psInst, 3, &sZero);
	SetInstTestType(psState, psInst, TEST_TYPE_NEQ);
	const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[0] : nullptr;
	// The predicate's old value is in the spill temporary as well, so the select updates that
	// temporary in place.
	if (psOld != nullptr) {
		ZOR_ASSERT_TEXT(psOld->uType == ZOR_REGTYPE_PREDICATE && psOld->uNumber == psSpill->uNode,
		                "psInst->apsOldDest[uPredDest]->uType == ZOR_REGTYPE_PREDICATE");
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp);
	}
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp);
	// The temporary changed under any restore made earlier in the block.
	psSpill->iLastPredRestoreRegNum = -1;
}

// Inserts a save of the restore predicate uRestore into the temporary uTemp
// right after psInst.
static void EmitSave(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uRestore, ZEL_UINT32 uTemp,
                     PRED_SPILL_DATA *psSpill, INST **ppsSave)
{
	// The saved value is a select on the restore predicate, 1.0 if it is set and 0 if not, which
	// PredAlloc_EmitRestore reads back with its test against 0.
	INST *psSave = AllocateInst(psState, psInst);
	SetOpcodeAndDestCount(psState, psSave, IMOVC_PRED, 1);
	SetArgumentCount(psState, psSave, 3);
	SetDest(psState, psSave, 0, ZOR_REGTYPE_TEMP, uTemp);
	SetSrc(psState, psSave, 0, ZOR_REGTYPE_PREDICATE, uRestore);
	const ARG sOne = HwConstArg(psState, FindHardwareConstantFloat(psState, 1.0f));
	const ARG sZero = HwConstArg(psState, FindHardwareConstantInt(psState, 0));
	SetSrcFromArg(psState, psSave, 1, &sOne);
	SetSrcFromArg(psState, psSave, 2, &sZero);
	// Noted first, since the insertion below may move psInst to another block.
	CODEBLOCK *psOrigInstBlock = psInst->psBlock;
	if (BlockHasCallOrFlaggedInst(psState, psOrigInstBlock)) {
		// The instruction keeps its block to itself: it moves into a new
		// block in front and the save follows in the old one.
		ZOR_ASSERT_TEXT(GetNextInst(psInst) == nullptr, "psOrigInstBlock == psSaveInst->psBlock");
		ZOR_ASSERT_TEXT(NoPredicate(psState, psInst), "NoPredicate(psState, psInst)");
		InsertInstAtEndKeepLiveness(psState, psSpill->psLiveness, nullptr, psOrigInstBlock, psSave);
		CODEBLOCK *psNewInstBlock = psInst->psBlock;
		ZOR_ASSERT_TEXT(psOrigInstBlock == psSave->psBlock, "psOrigInstBlock == psSaveInst->psBlock");
		if (psNewInstBlock != psOrigInstBlock) {
			ZOR_ASSERT_TEXT(psNewInstBlock->eType == CBTYPE_UNCOND, "psNewInstBlock->eType == CBTYPE_UNCOND");
			ZOR_ASSERT_TEXT(psNewInstBlock->uNumSuccs == 1, "psNewInstBlock->uNumSuccs == 1");
			ZOR_ASSERT_TEXT(psNewInstBlock->asSuccs[0].psDest == psOrigInstBlock,
			                "psNewInstBlock->asSuccs[0].psDest == psOrigInstBlock");
			// The new block has no liveness of its own yet. Once it is computed, the restore
			// predicate is added on the edge, because the save in the following block reads it.
			RecomputeBlockLiveness(psState, psSpill->psLiveness, psNewInstBlock);
			SetPredicateLive(psState, psSpill->psLiveness, psNewInstBlock, ZEL_TRUE, uRestore, ZEL_TRUE);
			SetPredicateLive(psState, psSpill->psLiveness, psOrigInstBlock, ZEL_FALSE, uRestore, ZEL_TRUE);
		}
	} else {
		InsertInstAfter(psState, psOrigInstBlock, psSave, psInst);
	}
	*ppsSave = ConvertToFOP(psState, psSave);
}

// A definition of the spilled predicate in destination uPredDest.
static void SpillDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredDest, PRED_SPILL_DATA *psSpill,
                      ZEL_BOOL *pbPredReplaced)
{
	// There are three ways out. A simple test writes the temporary directly. Under another
	// predicate q the result is saved to a holding temporary and committed under q. Otherwise p =
	// test becomes r = test followed by t = r ? 1.0 : 0, with a restore into r in front if the old
	// value is needed.
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bNegate;
	GetPredicate(psInst, &uPredNum, &bNegate);
	const ZEL_BOOL bPredicatedByP = uPredNum == psSpill->uNode ? ZEL_TRUE : ZEL_FALSE;
	// A test predicated by the spilled predicate itself keeps the general
	// form: its restore gives the old value and the predicate at once.
	if (!bPredicatedByP && IsDirectSpillForm(psState, psInst, uPredDest)) {
		SpillDirectForm(psState, psInst, psSpill);
		return;
	}
	CODEBLOCK *psBlock = psInst->psBlock;
	const ZEL_UINT32 uRestore = PredAlloc_NewRestorePredicate(psState, psSpill->psKinds);
	const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uPredDest] : nullptr;
	const ZEL_BOOL bOtherPred = (uPredNum != ZOR_PREDREG_NONE && !bPredicatedByP) ? ZEL_TRUE : ZEL_FALSE;
	if (bPredicatedByP || (psOld != nullptr && !bOtherPred)) {
		// The old value reaches the new register through a restore into it.
		PredAlloc_EmitRestore(psState, psBlock, psInst, uRestore, &psSpill->uSpillTemp, psSpill->psLiveness);
		psBlock = psInst->psBlock;
	}
	if (bPredicatedByP) {
		// One restore serves as predicate and as old value, and the flag keeps SpillInstruction
		// from making a second one.
		SetPredSrc(psState, psInst, uRestore, bNegate);
		*pbPredReplaced = ZEL_TRUE;
	}
	SetDest(psState, psInst, uPredDest, ZOR_REGTYPE_PREDICATE, uRestore);
	INST *psSave = nullptr;
	if (bOtherPred) {
		// The other predicate now has to last until the commits behind the save. Its live range
		// has grown, so it must be open to spilling even if it was a single-use restore.
		SetPredKind(psState, psSpill->psKinds, uPredNum, PREDALLOC_KIND_PROGRAM);
		// The save already reads the restore predicate and could not run under a second one. It
		// therefore writes a holding temporary without condition, and a separate move commits that
		// under the other predicate.
		ARG sHold = MakeNewTempArg(psState);
		EmitSave(psState, psInst, uRestore, sHold.uNumber, psSpill, &psSave);
		ARG sTemp;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp, &sTemp);
		INST *psCommitBefore = GetNextInst(psSave);
		INST *psCommit = EmitInst1Src(psState, psSave->psBlock, psInst, psCommitBefore, IMOV, &sTemp, &sHold);
		// With itself as old value the temporary keeps its contents when the predicate is false.
		SetPartialDest(psState, psCommit, 0, &sTemp);
		SetPredSrc(psState, psCommit, uPredNum, bNegate);
		// The instruction is about to lose its predicate, so its other destinations with old
		// values need commits of the same sort.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ARG *psOtherOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
			if (uDest == uPredDest || psOtherOld == nullptr) {
				continue;
			}
			const ARG *psOtherDest = &psInst->asDest[uDest];
			ZOR_ASSERT_TEXT(psOtherDest->uType == ZOR_REGTYPE_TEMP || psOtherDest->uType == ZOR_REGTYPE_REGARRAY,
			                "psOtherDest->uType == ZOR_REGTYPE_TEMP || psOtherDest->uType == ZOR_REGTYPE_REGARRAY");
			const ARG sOtherDest = *psOtherDest;
			const ARG sOtherOld = *psOtherOld;
			ARG sNew = MakeNewTempArg(psState);
			SetDestFromArg(psState, psInst, uDest, &sNew);
			SetPartialDest(psState, psInst, uDest, nullptr);
			INST *psOtherCommit =
			    EmitInst1Src(psState, psSave->psBlock, psInst, GetNextInst(psCommit), IMOV, &sOtherDest, &sNew);
			SetPartialDest(psState, psOtherCommit, 0, &sOtherOld);
			SetPredSrc(psState, psOtherCommit, uPredNum, bNegate);
		}
		SetPartialDest(psState, psInst, uPredDest, nullptr);
		ClearPredicate(psState, psInst);
		// No restore is remembered here. The instruction now names uRestore, so the check at the
		// end of SpillInstruction also drops an earlier one, which the commit has made out of
		// date.
		return;
	}
	if (psOld != nullptr) {
		ZOR_ASSERT_TEXT(psOld->uType == ZOR_REGTYPE_PREDICATE && psOld->uNumber == psSpill->uNode,
		                "psInst->apsOldDest[uPredDest]->uNumber == psSpillData->uNode");
		// The old value and the destination must name the same predicate, and the restore above
		// has loaded that value into it.
		SetPartialDestReg(psState, psInst, uPredDest, ZOR_REGTYPE_PREDICATE, uRestore);
	}
	EmitSave(psState, psInst, uRestore, psSpill->uSpillTemp, psSpill, &psSave);
	// The result is still in uRestore after the save, so later reads in this block can use it
	// without a restore.
	psSpill->iLastPredRestoreRegNum = GetPredKind(psSpill->psKinds, psSpill->uNode) == PREDALLOC_KIND_PROGRAM
	                                      ? static_cast<ZEL_INT32>(uRestore)
	                                      : -1;
}

static void SpillPredCombineSrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, PRED_SPILL_DATA *psSpill)
{
	// Only source 0 can be a value here, tested as uWord2 says, so a spilled source 1 has to
	// change places or the instruction has to be expanded.
	PREDCOMBINE_PARAMS *psParams = psInst->u.psPredCombine;
	if (uArg == 0) {
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp);
		// Source 0 as a value counts as true when not zero.
		psParams->uWord2 = PREDCOMBINE_VALUE_TEST_NE_ZERO;
		return;
	}
	ZOR_ASSERT_TEXT(uArg == 1, "uArg == 1");
	// The remaining predicate moves to source 1 and the temporary takes source 0. If uWord1 is
	// set, it is cleared and the value is tested for being equal to 0 instead, which gives the
	// opposite of the saved predicate.
	if (psInst->asArg[0].uType == ZOR_REGTYPE_PREDICATE) {
		MoveSrc(psState, psInst, 1, psInst, 0);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp);
		if (psParams->uWord1 != 0) {
			psParams->uWord1 = 0;
			psParams->uWord2 = PREDCOMBINE_VALUE_TEST_EQ_ZERO;
		} else {
			psParams->uWord2 = PREDCOMBINE_VALUE_TEST_NE_ZERO;
		}
		return;
	}
	// Source 0 is a value already and there is no room for a second one, so the combination is
	// expanded into separate instructions.
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp);
	ExpandPredCombine(psState, psInst);
}

// Whether the instruction names a predicate other than uKeep (ZOR_UNDEF: any).
static ZEL_BOOL InstTouchesOtherPredicate(const INST *psInst, ZEL_UINT32 uKeep)
{
	auto fnOther = [uKeep](const ARG *psArg) {
		return psArg != nullptr && psArg->uType == ZOR_REGTYPE_PREDICATE && psArg->uNumber != uKeep;
	};
	if (fnOther(&psInst->sPredSrc)) {
		return ZEL_TRUE;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// Old values count as well, since a destination that is only partly written also depends
		// on them.
		if (fnOther(&psInst->asDest[uDest]) || (psInst->apsOldDest != nullptr && fnOther(psInst->apsOldDest[uDest]))) {
			return ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (fnOther(&psInst->asArg[uArg])) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Replaces what one instruction says about the spilled predicate: first a definition, then its own
// predicate, then its sources. The definition comes first because SpillDest may have to replace
// the predicate together with it.
static void SpillInstruction(ZOR_STATE *psState, INST *psInst, PRED_SPILL_DATA *psSpill)
{
	const ZEL_UINT32 uP = psSpill->uNode;
	ZEL_BOOL bPredReplaced = ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (IsPredArg(&psInst->asDest[uDest], uP)) {
			psSpill->bChanged = 1;
			SpillDest(psState, psInst, uDest, psSpill, &bPredReplaced);
			break;
		}
	}
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bNegate;
	GetPredicate(psInst, &uPredNum, &bNegate);
	if (uPredNum == uP && !bPredReplaced) {
		const ZEL_UINT32 uRestore = PredAlloc_GetRestorePredicate(psState, psInst->psBlock, psInst, psSpill);
		SetPredSrc(psState, psInst, uRestore, bNegate);
		psSpill->bChanged = 1;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (!IsPredArg(&psInst->asArg[uArg], uP)) {
			continue;
		}
		psSpill->bChanged = 1;
		if (psInst->eOpcode == IMOVPRED) {
			ZOR_ASSERT_TEXT(uArg == 0, "uArg == 0");
			const ZEL_BOOL bMoveNegates = psInst->u.psMovp != nullptr && psInst->u.psMovp->uWord0 != 0;
			ARG sTemp;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp, &sTemp);
			const ARG sZero = HwConstArg(psState, FindHardwareConstantInt(psState, 0));
			// A predicate move needs no restore: q = p becomes q = (t != 0), or q = (t == 0) if
			// the move negates.
			INST *psTest = EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUCOMP32, nullptr, &sTemp, &sZero);
			// The test keeps the move's position number, so ranges worked out from numbers still
			// cover it when another predicate is spilled before the next numbering.
			psTest->uId = psInst->uId;
			SetInstTestType(psState, psTest, bMoveNegates ? TEST_TYPE_EQ : TEST_TYPE_NEQ);
			MoveDestsAndPredicate(psState, psTest, psInst);
			DwarfFreeInstDbgData(psState, psInst);
			RemoveAndFreeInst(psState, psInst);
			// The move has been freed, so the check below must look at its replacement.
			psInst = psTest;
			break;
		}
		if (psInst->eOpcode == IPREDCOMBINE) {
			SpillPredCombineSrc(psState, psInst, uArg, psSpill);
			// Expansion may have replaced the instruction.
			return;
		}
		ZOR_ASSERT_TEXT(CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_PREDICATE, ANY_REG_NUMBER),
		                "CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_PREDICATE, ANY_REG_NUMBER)");
		// Several sources that name the spilled predicate may share one restore, if the first one
		// was remembered.
		const ZEL_UINT32 uRestore = PredAlloc_GetRestorePredicate(psState, psInst->psBlock, psInst, psSpill);
		SetSrc(psState, psInst, uArg, ZOR_REGTYPE_PREDICATE, uRestore);
	}
	// One hardware predicate: anything else naming a predicate overwrites it.
	if (psSpill->iLastPredRestoreRegNum >= 0 &&
	    (InstTouchesOtherPredicate(psInst, static_cast<ZEL_UINT32>(psSpill->iLastPredRestoreRegNum)) ||
	     InstClobbersHwPredicate(psInst))) {
		psSpill->iLastPredRestoreRegNum = -1;
	}
}

typedef struct PRED_FIXED_REG_CONTEXT_TAG {
	PRED_SPILL_DATA *psSpill;
	CODEBLOCK *psBlock;
	FIXED_REG_LOCATION eLocation;
	ZEL_UINT32 eProgram;
} PRED_FIXED_REG_CONTEXT;

static void SpillFixedRegs(ZOR_STATE *psState, PRED_FIXED_REG_CONTEXT *psCtx)
{
	// Spills fixed registers that name the predicate. An output gets a restore at the end of the
	// exit block, while an input arrives in a new predicate that is turned into the temporary at
	// the top of the entry block.
	FIXED_REG_LIST *psList = psState->apsProgram[psCtx->eProgram];
	if (psList == nullptr) {
		return;
	}
	PRED_SPILL_DATA *psSpill = psCtx->psSpill;
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->uVRegType != ZOR_REGTYPE_PREDICATE || psFixedReg->eLocation != psCtx->eLocation) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			if (psFixedReg->auVRegNum[uReg] != psSpill->uNode) {
				continue;
			}
			psSpill->bChanged = 1;
			if (psCtx->eLocation == FIXED_REG_LOCATION_OUTPUT) {
				const ZEL_UINT32 uRestore =
				    PredAlloc_GetRestorePredicate(psState, psCtx->psBlock, nullptr, psSpill);
				// The use-def chain belongs to the old number, so the entry is taken out before
				// the number changes and added again afterwards. The input case does the same with
				// the definition.
				UseDefDropFixedRegUse(psState, psFixedReg, uReg);
				psFixedReg->auVRegNum[uReg] = uRestore;
				UseDefSetFixedRegUse(psState, psFixedReg, uReg);
				// The exit block now hands over the restore instead of the spilled predicate.
				SetPredicateLive(psState, psSpill->psLiveness, psCtx->psBlock, ZEL_TRUE, psSpill->uNode, ZEL_FALSE);
				SetPredicateLive(psState, psSpill->psLiveness, psCtx->psBlock, ZEL_TRUE, uRestore, ZEL_TRUE);
			} else {
				const ZEL_UINT32 uInput = PredAlloc_NewRestorePredicate(psState, psSpill->psKinds);
				UseDefDropFixedRegDef(psState, psFixedReg, uReg);
				psFixedReg->auVRegNum[uReg] = uInput;
				UseDefSetFixedRegDef(psState, psFixedReg, uReg);
				SetPredicateLive(psState, psSpill->psLiveness, psCtx->psBlock, ZEL_FALSE, uInput, ZEL_TRUE);
				ARG sTemp;
				ARG sInput;
				InitInstArg(psState, ZOR_REGTYPE_TEMP, psSpill->uSpillTemp, &sTemp);
				InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uInput, &sInput);
				const ARG sOne = HwConstArg(psState, FindHardwareConstantInt(psState, 1));
				const ARG sZero = HwConstArg(psState, FindHardwareConstantInt(psState, 0));
				INST *psCps = EmitInst2Src(psState, psCtx->psBlock, nullptr, GetFirstInst(psCtx->psBlock), ICPS,
				                           &sTemp, &sOne, &sZero);
				// The incoming predicate selects which of the two constants goes into the
				// temporary.
				SetPredSrc(psState, psCps, uInput, ZEL_FALSE);
			}
		}
	}
}

static void PredAlloc_ReplaceInLiveSet(ZOR_STATE *psState, REGISTER_LIVESET *psLiveSet, PRED_SPILL_DATA *psSpill,
                                       const ZEL_UINT32 *puSpillTemp)
{
	// Where the predicate was live the temporary is live now, because it carries the same value.
	if (LiveSet_TestRegisterBit(psState, psLiveSet, ZOR_REGTYPE_PREDICATE, psSpill->uNode, 0)) {
		LiveSet_ClearRegister(psState, psLiveSet, ZOR_REGTYPE_PREDICATE, psSpill->uNode, 0);
		LiveSet_SetRegister(psState, psLiveSet, ZOR_REGTYPE_TEMP, *puSpillTemp, 0);
	}
}

static void PredAlloc_SpillInBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	PRED_SPILL_DATA *psSpill = static_cast<PRED_SPILL_DATA *>(pvUserData);
	// A restore is remembered within one block only, as another path into the next block may not
	// have made it.
	psSpill->iLastPredRestoreRegNum = -1;
	const FUNC *psFunc = psBlock->psOwner != nullptr ? psBlock->psOwner->psFunc : nullptr;
	// Inputs arrive in the entry block of the first fragment and outputs leave by the exit block
	// of the last one, so fixed registers are looked at in these two blocks only.
	const ZEL_BOOL bFirstEntry =
	    (psFunc != nullptr && psFunc == psState->psMainFirstFragment && psFunc->sCfg.psEntry == psBlock) ? ZEL_TRUE
	                                                                                                    : ZEL_FALSE;
	const ZEL_BOOL bLastExit =
	    (psFunc != nullptr && psFunc == psState->psMainLastFragment && psFunc->sCfg.psExit == psBlock) ? ZEL_TRUE
	                                                                                                  : ZEL_FALSE;
	const PRED_REF_RANGE *psRange =
	    static_cast<const PRED_REF_RANGE *>(TreeMapGetUInt(psSpill->psRefRanges, psBlock->uGlobalIdx));
	if (psRange != nullptr || bFirstEntry || bLastExit) {
		// Before the first reference nothing is remembered; after the last
		// nothing changes unless the block's end reads the predicate.
		const ZEL_BOOL bWhole = psRange != nullptr && (psRange->bWholeBlock || psRange->psFirst == nullptr);
		// The walk goes on to the end if a condition or fixed output reads the predicate there: it
		// has to know whether a remembered restore is still usable at that point.
		const ZEL_BOOL bToEnd =
		    bWhole || (bLastExit && psSpill->bFixedOutput) || (psRange != nullptr && psRange->bToEnd);
		INST *psInst = psRange == nullptr ? nullptr : (bWhole ? GetFirstInst(psBlock) : psRange->psFirst);
		if (psRange == nullptr && bToEnd) {
			psInst = GetFirstInst(psBlock);
		}
		// Null lets the loop run to the last instruction of the block.
		const INST *psLast = (bToEnd || psRange == nullptr) ? nullptr : psRange->psLast;
		while (psInst != nullptr) {
			// Saves and copies inserted after the instruction need no visit.
			INST *psNext = GetNextInst(psInst);
			// Decided beforehand, since SpillInstruction may free the instruction and put another
			// in its place.
			const ZEL_BOOL bStop = psInst == psLast ? ZEL_TRUE : ZEL_FALSE;
			SpillInstruction(psState, psInst, psSpill);
			psInst = bStop ? nullptr : psNext;
		}
		// The block's condition is read after the last instruction, so its restore goes to the end
		// of the block.
		if (psBlock->eType == CBTYPE_COND && IsPredArg(&psBlock->u.sCond.sPredSrc, psSpill->uNode)) {
			const ZEL_UINT32 uRestore = PredAlloc_GetRestorePredicate(psState, psBlock, nullptr, psSpill);
			SetCondBlockPredicate(psState, psBlock, uRestore);
			psSpill->bChanged = 1;
		}
		PRED_FIXED_REG_CONTEXT sCtx = {psSpill, psBlock, FIXED_REG_LOCATION_OUTPUT, PROGRAM_MAIN};
		if (bLastExit) {
			sCtx.eProgram = psFunc->eProgram;
			SpillFixedRegs(psState, &sCtx);
		}
		if (bFirstEntry) {
			sCtx.eLocation = FIXED_REG_LOCATION_INPUT;
			sCtx.eProgram = psFunc->eProgram;
			SpillFixedRegs(psState, &sCtx);
		}
	}
	// This applies to blocks without a reference too, because the predicate may be live all the
	// way through them.
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psSpill->psLiveness, psBlock, ZEL_FALSE);
	if (psInfo != nullptr) {
		PredAlloc_ReplaceInLiveSet(psState, &psInfo->sLiveOut, psSpill, &psSpill->uSpillTemp);
		// Nothing writes the temporary ahead of the program's entry. The input comes in under its
		// new name, so the old one is removed without a replacement.
		if (bFirstEntry) {
			LiveSet_ClearRegister(psState, &psInfo->sLiveIn, ZOR_REGTYPE_PREDICATE, psSpill->uNode, 0);
		} else {
			PredAlloc_ReplaceInLiveSet(psState, &psInfo->sLiveIn, psSpill, &psSpill->uSpillTemp);
		}
	}
}

ZEL_BOOL PredAlloc_SpillPredicate(ZOR_STATE *psState, BIT_VECTOR_TREE *psKinds, PROGRAM_LIVENESS *psLiveness,
                                  ZEL_UINT32 uPred)
{
	// A predicate without a chain is not referred to anywhere, so there is nothing to spill and
	// the caller has to try another.
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uPred);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	PRED_SPILL_DATA sSpill = {};
	sSpill.uNode = uPred;
	sSpill.uSpillTemp = GetNextTempRegister(psState);
	sSpill.iLastPredRestoreRegNum = -1;
	sSpill.psKinds = psKinds;
	sSpill.psLiveness = psLiveness;
	ZEL_UINT32 uRefCount = 0;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		// The number of references is an upper limit for the number of blocks that hold one, so
		// the range array cannot run out.
		uRefCount++;
	}
	PRED_REF_RANGE *asRanges = uRefCount != 0 ? ZorAllocArray<PRED_REF_RANGE>(psState, uRefCount) : nullptr;
	ZEL_UINT32 uRanges = 0;
	sSpill.psRefRanges = TreeMapCreateUInt(psState);
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		const CODEBLOCK *psRefBlock = UseDefGetOwnerBlock(psRef);
		if (psRef->eType == USE_TYPE_FIXEDREG) {
			sSpill.bFixedOutput = 1;
		}
		if (psRefBlock == nullptr) {
			continue;
		}
		PRED_REF_RANGE *psRange =
		    static_cast<PRED_REF_RANGE *>(TreeMapGetUInt(sSpill.psRefRanges, psRefBlock->uGlobalIdx));
		if (psRange == nullptr) {
			psRange = &asRanges[uRanges++];
			*psRange = {nullptr, nullptr, 0, 0};
			TreeMapSetUInt(psState, sSpill.psRefRanges, psRefBlock->uGlobalIdx, psRange);
		}
		// A reference outside any instruction, such as a branch condition, is read at the end of
		// its block.
		if (!UseDefIsInstUseDef(psRef->eType)) {
			psRange->bToEnd = 1;
			continue;
		}
		INST *psRefInst = psRef->u.psInst;
		// An instruction without a number was made after the last numbering. Its position is
		// unknown, so no range can be trusted to include it.
		if (psRefInst->uId == ZOR_UNDEF) {
			psRange->bWholeBlock = 1;
			continue;
		}
		// Numbers rise through the block, so the smallest and largest mark the two ends of the
		// walk.
		if (psRange->psFirst == nullptr || psRefInst->uId < psRange->psFirst->uId) {
			psRange->psFirst = psRefInst;
		}
		if (psRange->psLast == nullptr || psRefInst->uId > psRange->psLast->uId) {
			psRange->psLast = psRefInst;
		}
	}
	DoOnAllFuncs(psState, nullptr, PredAlloc_SpillInBlock, ZEL_FALSE, &sSpill);
	TreeMapDestroy(psState, sSpill.psRefRanges);
	ZorFreeArray(psState, &asRanges, uRefCount);
	return sSpill.bChanged != 0 ? ZEL_TRUE : ZEL_FALSE;
}

/* Colouring. */

static void PredAlloc_FreeState(ZOR_STATE *psState, PRED_STATE *psPredState)
{
	// Also works on a zeroed state, which is what the first round passes in. The count is kept
	// until the end because the free calls need the original sizes.
	const ZEL_UINT32 uCount = psPredState->uNrPredicates;
	if (psPredState->psIntfGraph != nullptr) {
		IntfGraphDestroy(psState, psPredState->psIntfGraph);
		psPredState->psIntfGraph = nullptr;
	}
	ZorFreeArray(psState, &psPredState->auNumColours, uCount);
	ZorFreeArray(psState, &psPredState->auPredicateDegree, uCount);
	ZorFreeArray(psState, &psPredState->auUseCount, uCount);
	if (psPredState->auNodeRemoved != nullptr) {
		ZorFreeBlock(psState, reinterpret_cast<void **>(&psPredState->auNodeRemoved), ZorBitArraySize(uCount));
	}
	if (psPredState->auInSpillList != nullptr) {
		ZorFreeBlock(psState, reinterpret_cast<void **>(&psPredState->auInSpillList), ZorBitArraySize(uCount));
	}
	BitVectorTree_Clear(psState, &psPredState->sLive);
	ZorFreeArray(psState, &psPredState->auSortedOrder, uCount);
	ZorFreeArray(psState, &psPredState->auSortedPos, uCount);
	ZorFreeArray(psState, &psPredState->auRemovedStack, uCount);
	ZorFreeArray(psState, &psPredState->aiColour, uCount);
	ZorFreeArray(psState, &psPredState->auSpillList, uCount);
	ZorFreeArray(psState, &psPredState->aiPreferredColour, uCount);
	ZorFreeArray(psState, &psPredState->auLowHeap, uCount);
	psPredState->uNrPredicates = 0;
}

static void PredAlloc_InitState(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness, BIT_VECTOR_TREE *psKinds,
                                PRED_STATE *psPredState)
{
	PredAlloc_FreeState(psState, psPredState);
	// Read anew each round, since spilling adds restore predicates.
	const ZEL_UINT32 uCount = psState->uNumPredicates;
	psPredState->uNrPredicates = uCount;
	psPredState->psKinds = psKinds;
	psPredState->psLiveness = psLiveness;
	psPredState->uRemovedCount = 0;
	psPredState->uSpillCount = 0;
	psPredState->uLowHeapCount = 0;
	BitVectorTree_Init(&psPredState->sLive, 0, 0);
	if (uCount == 0) {
		return;
	}
	psPredState->psIntfGraph = IntfGraphCreate(psState, uCount);
	psPredState->auNumColours = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->auPredicateDegree = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->auUseCount = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->auNodeRemoved = ZorAllocBitArray(psState, uCount);
	psPredState->auInSpillList = ZorAllocBitArray(psState, uCount);
	psPredState->auSortedOrder = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->auSortedPos = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->auRemovedStack = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->aiColour = ZorAllocArray<ZEL_INT32>(psState, uCount);
	psPredState->auSpillList = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psPredState->aiPreferredColour = ZorAllocArray<ZEL_INT32>(psState, uCount);
	psPredState->auLowHeap = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	for (ZEL_UINT32 uPred = 0; uPred < uCount; uPred++) {
		// Each predicate starts with one possible colour and a degree of 1 for its edge to itself.
		psPredState->auNumColours[uPred] = 1;
		psPredState->auPredicateDegree[uPred] = 1;
		psPredState->auUseCount[uPred] = 0;
		psPredState->aiColour[uPred] = -1;
		psPredState->aiPreferredColour[uPred] = -1;
		SetBit(psPredState->auNodeRemoved, uPred, ZEL_FALSE);
		SetBit(psPredState->auInSpillList, uPred, ZEL_FALSE);
	}
}

static void PredAlloc_AddInterference(ZOR_STATE *psState, PRED_STATE *psPredState, ZEL_UINT32 uNode1,
                                      ZEL_UINT32 uNode2)
{
	// The self-edge is counted from the start.
	if (uNode1 == uNode2 || IntfGraphIsEdge(psPredState->psIntfGraph, uNode1, uNode2)) {
		return;
	}
	IntfGraphAddEdge(psState, psPredState->psIntfGraph, uNode1, uNode2);
	psPredState->auPredicateDegree[uNode1]++;
	psPredState->auPredicateDegree[uNode2]++;
}

static void PredAlloc_MarkPredicateUse(ZOR_STATE *psState, PRED_STATE *psPredState, ZEL_UINT32 uPred)
{
	ZOR_ASSERT_TEXT(uPred < psPredState->uNrPredicates, "psMoveSrc->uNumber < psState->uNumPredicates");
	BitVectorTree_SetBit(psState, &psPredState->sLive, uPred, 1);
	psPredState->auUseCount[uPred]++;
	// A 0 set by a clobbering instruction must stay, or a later mark in the walk would make the
	// predicate colourable again.
	if (psPredState->auNumColours[uPred] != 0) {
		psPredState->auNumColours[uPred] = 1;
	}
}

// Only a move that copies the value unchanged counts. One that negates it, or that keeps an old
// value under a predicate, cannot be replaced by one shared predicate.
static ZEL_BOOL IsCoalescableMove(const INST *psInst)
{
	return (psInst->eOpcode == IMOVPRED && !InstHasPredicatedOldDest(psInst) && psInst->uArgumentCount > 0 &&
	        psInst->asArg[0].uType == ZOR_REGTYPE_PREDICATE &&
	        (psInst->u.psMovp == nullptr || psInst->u.psMovp->uWord0 == 0))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static void PredAlloc_BuildBlockInterference(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	// Goes backwards from the block's live-out set. At each instruction the set holds what is live
	// behind it, until the destinations are taken out and the operands put in.
	PRED_STATE *psPredState = static_cast<PRED_STATE *>(pvUserData);
	BIT_VECTOR_TREE *psLive = &psPredState->sLive;
	BitVectorTree_Clear(psState, psLive);
	BitVectorTree_Init(psLive, 0, 0);
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psPredState->psLiveness, psBlock, ZEL_FALSE);
	if (psInfo != nullptr) {
		BitVectorTree_Copy(psState, &psInfo->sLiveOut.asMembers[0], psLive);
	}
	// The condition is read behind the last instruction, so it is live when the walk starts.
	if (psBlock->eType == CBTYPE_COND && psBlock->u.sCond.sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		BitVectorTree_SetBit(psState, psLive, psBlock->u.sCond.sPredSrc.uNumber, 1);
	}
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		if (InstClobbersHwPredicate(psInst)) {
			// No colour survives the instruction: what is live across it spills.
			BVT_ITERATOR sIter;
			for (BitVectorTree_IterFirst(psLive, &sIter); BitVectorTree_IterContinue(&sIter);
			     BitVectorTree_IterNext(&sIter)) {
				psPredState->auNumColours[BitVectorTree_IterCurrent(&sIter)] = 0;
			}
		}
		if (IsCoalescableMove(psInst)) {
			ZOR_ASSERT_TEXT(psInst->asArg[0].uNumber < psPredState->uNrPredicates,
			                "psMoveSrc->uNumber < psState->uNumPredicates");
			// The source of a plain move is left out while edges are added, as both sides hold the
			// same value. Otherwise a source that is still needed later would stop the move from
			// being merged. The loop over the sources below puts it back.
			BitVectorTree_SetBit(psState, psLive, psInst->asArg[0].uNumber, 0);
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ARG *psDest = &psInst->asDest[uDest];
			if (psDest->uType != ZOR_REGTYPE_PREDICATE) {
				continue;
			}
			ZOR_ASSERT_TEXT(psDest->uNumber < psPredState->uNrPredicates,
			                "psDest->uNumber < psState->uNumPredicates");
			BVT_ITERATOR sIter;
			for (BitVectorTree_IterFirst(psLive, &sIter); BitVectorTree_IterContinue(&sIter);
			     BitVectorTree_IterNext(&sIter)) {
				// A result that nobody reads gets its edges as well, since writing it still
				// overwrites the register.
				PredAlloc_AddInterference(psState, psPredState, psDest->uNumber, BitVectorTree_IterCurrent(&sIter));
			}
		}
		// A loop of its own, so that two predicates written by one instruction still meet in the
		// loop above and get an edge.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE) {
				BitVectorTree_SetBit(psState, psLive, psInst->asDest[uDest].uNumber, 0);
			}
		}
		// The instruction needs the old value to keep what it does not write, so that value is
		// live in front of it.
		for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
			const ARG *psOld = psInst->apsOldDest[uDest];
			if (psOld != nullptr && psOld->uType == ZOR_REGTYPE_PREDICATE) {
				ZOR_ASSERT_TEXT(psOld->uNumber < psPredState->uNrPredicates,
				                "psDest->uNumber < psState->uNumPredicates");
				BitVectorTree_SetBit(psState, psLive, psOld->uNumber, 1);
			}
		}
		if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
			PredAlloc_MarkPredicateUse(psState, psPredState, psInst->sPredSrc.uNumber);
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			if (psInst->asArg[uArg].uType == ZOR_REGTYPE_PREDICATE) {
				PredAlloc_MarkPredicateUse(psState, psPredState, psInst->asArg[uArg].uNumber);
			}
		}
	}
}

// Whether a predicate is named by anything a rename cannot follow.
static ZEL_BOOL HasFixedOrParamRef(ZOR_STATE *psState, ZEL_UINT32 uPred)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uPred);
	// Without a chain nothing can be renamed through it, so the answer blocks the merge.
	if (psChain == nullptr) {
		return ZEL_TRUE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		// Fixed registers and function parameters hold the number themselves; the merge has to
		// leave such predicates alone.
		const USEDEF_CONTAINER_TYPE eContainer = UseDefGetContainerType(UseDefFromTreeNode(sIter.psCurrent)->eType);
		if (eContainer == USEDEF_CONTAINER_TYPE_FIXEDREG || eContainer == USEDEF_CONTAINER_TYPE_FUNC) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Moves every edge of uFrom to uTo and renames uFrom to uTo everywhere.
static void RenamePredicate(ZOR_STATE *psState, PRED_STATE *psPredState, ZEL_UINT32 uTo, ZEL_UINT32 uFrom)
{
	INTF_GRAPH *psGraph = psPredState->psIntfGraph;
	const ADJACENCY_LIST *psAdj = &psGraph->asVertices[uFrom].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		if (uOther == uFrom || uOther == uTo) {
			continue;
		}
		// Only a neighbour new to uTo adds an edge. If uFrom has neighbours x and y and uTo has x,
		// then uTo gains 1, x loses 1 and y stays the same. This has to be worked out before the
		// vertices are merged.
		if (!IntfGraphIsEdge(psGraph, uTo, uOther)) {
			psPredState->auPredicateDegree[uTo]++;
			psPredState->auPredicateDegree[uOther]++;
		}
		ZOR_ASSERT_TEXT(psPredState->auPredicateDegree[uFrom] > 0, "psPredState->auPredicateDegree[uNode1] > 0");
		ZOR_ASSERT_TEXT(psPredState->auPredicateDegree[uOther] > 0, "psPredState->auPredicateDegree[uNode2] > 0");
		psPredState->auPredicateDegree[uFrom]--;
		psPredState->auPredicateDegree[uOther]--;
	}
	IntfGraphMergeVertices(psState, psGraph, uTo, uFrom);
	// The smaller count wins, so a predicate that may not have the register passes that on to the
	// merged one.
	if (psPredState->auNumColours[uFrom] < psPredState->auNumColours[uTo]) {
		psPredState->auNumColours[uTo] = psPredState->auNumColours[uFrom];
	}
	psPredState->auUseCount[uTo] += psPredState->auUseCount[uFrom];
	psPredState->auUseCount[uFrom] = 0;

	ARG sTo;
	ARG sFrom;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uTo, &sTo);
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uFrom, &sFrom);
	USEDEF_CHAIN *psFromChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_PREDICATE, uFrom);
	TREE_ITERATOR sRefIter;
	for (UseDefGetUseIterator(psState, &sFrom, &sRefIter); sRefIter.psCurrent != nullptr; TreeMapNext(&sRefIter)) {
		USEDEF *psRef = UseDefFromTreeNode(sRefIter.psCurrent);
		ZOR_ASSERT_TEXT(psRef->psUseDefChain == psFromChain, "psUseDef->psUseDefChain == psPredRenameFromUseDef");
		UseDefReplaceUse(psState, psRef, &sTo);
	}
	// The live sets outlast this round, and the next one builds its graph from them.
	ReplaceRegInLiveSets(psState, psPredState->psLiveness, &sFrom, &sTo);
}

static void PredAlloc_CoalesceMoves(ZOR_STATE *psState, PRED_STATE *psPredState)
{
	LIST_ITERATOR sIter;
	for (InstListItrInit(psState, IMOVPRED, &sIter); sIter.bValid; ListItr_Next(&sIter)) {
		if (sIter.psCurrent == nullptr) {
			continue;
		}
		INST *psInst = INST_FROM_OPCODE_ENTRY(sIter.psCurrent);
		if (psInst->asArg[0].uType != ZOR_REGTYPE_PREDICATE ||
		    (psInst->u.psMovp != nullptr && psInst->u.psMovp->uWord0 != 0) || psInst->psBlock == nullptr) {
			continue;
		}
		ZOR_ASSERT_TEXT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVP,
		                "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MOVP");
		ZOR_ASSERT_TEXT(psInst->uDestCount == 1, "psMOVPInst->uDestCount == 1");
		ZOR_ASSERT_TEXT(psInst->asDest[0].uType == ZOR_REGTYPE_PREDICATE,
		                "psMOVPInst->asDest[0].uType == ZOR_REGTYPE_PREDICATE");
		if (InstHasPredicatedOldDest(psInst)) {
			continue;
		}
		const ZEL_UINT32 uSrc = psInst->asArg[0].uNumber;
		const ZEL_UINT32 uDest = psInst->asDest[0].uNumber;
		// Earlier merges can leave a move that copies a predicate to itself.
		if (uSrc == uDest) {
			DwarfFreeInstDbgData(psState, psInst);
			RemoveAndFreeInst(psState, psInst);
			continue;
		}
		// Predicates that interfere must stay apart. Only the destination is checked for fixed
		// references, because it is the one whose name disappears.
		if (IntfGraphIsEdge(psPredState->psIntfGraph, uSrc, uDest) || HasFixedOrParamRef(psState, uDest)) {
			continue;
		}
		// Removed before the rename, which would otherwise turn the move into a copy of a
		// predicate to itself.
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
		RenamePredicate(psState, psPredState, uSrc, uDest);
	}
	ListItr_Finish(&sIter);
}

// Sorts by falling degree, then by falling use count.
static int CompareSortedOrder(const void *pvA, const void *pvB, void *pvContext)
{
	const PRED_STATE *psPredState = static_cast<const PRED_STATE *>(pvContext);
	const ZEL_UINT32 uA = *static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 uB = *static_cast<const ZEL_UINT32 *>(pvB);
	if (psPredState->auPredicateDegree[uA] != psPredState->auPredicateDegree[uB]) {
		return psPredState->auPredicateDegree[uA] > psPredState->auPredicateDegree[uB] ? -1 : 1;
	}
	if (psPredState->auUseCount[uA] != psPredState->auUseCount[uB]) {
		return psPredState->auUseCount[uA] > psPredState->auUseCount[uB] ? -1 : 1;
	}
	// Equal keys keep predicate order, as a stable sort would.
	return CompareUInt32(uA, uB);
}

// Moves the new entry up while its parent is larger. Under one colour a predicate is pushed at
// most once, because its degree only falls and reaches 1 a single time, so the array of one entry
// per predicate is enough.
static void LowHeapPush(PRED_STATE *psPredState, ZEL_UINT32 uPos)
{
	ZEL_UINT32 *auHeap = psPredState->auLowHeap;
	ZEL_UINT32 uIdx = psPredState->uLowHeapCount++;
	auHeap[uIdx] = uPos;
	while (uIdx > 0 && auHeap[(uIdx - 1) / 2] > auHeap[uIdx]) {
		const ZEL_UINT32 uParent = (uIdx - 1) / 2;
		const ZEL_UINT32 uTmp = auHeap[uParent];
		auHeap[uParent] = auHeap[uIdx];
		auHeap[uIdx] = uTmp;
		uIdx = uParent;
	}
}

// Returns the smallest position, puts the last entry at the top and lets it sink. The heap must
// not be empty, or the count would wrap.
static ZEL_UINT32 LowHeapPop(PRED_STATE *psPredState)
{
	ZEL_UINT32 *auHeap = psPredState->auLowHeap;
	const ZEL_UINT32 uTop = auHeap[0];
	auHeap[0] = auHeap[--psPredState->uLowHeapCount];
	ZEL_UINT32 uIdx = 0;
	for (;;) {
		ZEL_UINT32 uSmallest = uIdx;
		// The children of entry 1 are 3 and 4. The second bound matters when the last parent has
		// one child or none.
		for (ZEL_UINT32 uChild = 2 * uIdx + 1; uChild <= 2 * uIdx + 2 && uChild < psPredState->uLowHeapCount;
		     uChild++) {
			if (auHeap[uChild] < auHeap[uSmallest]) {
				uSmallest = uChild;
			}
		}
		if (uSmallest == uIdx) {
			break;
		}
		const ZEL_UINT32 uTmp = auHeap[uSmallest];
		auHeap[uSmallest] = auHeap[uIdx];
		auHeap[uIdx] = uTmp;
		uIdx = uSmallest;
	}
	return uTop;
}

// The degree includes the predicate itself, so with one colour only degree 1, no neighbour left,
// is low. Degree 0 marks a removed predicate, and one with 0 colours is never low.
static ZEL_BOOL IsLowDegree(const PRED_STATE *psPredState, ZEL_UINT32 uPred)
{
	const ZEL_UINT32 uDegree = psPredState->auPredicateDegree[uPred];
	return (uDegree != 0 && psPredState->auNumColours[uPred] >= uDegree) ? ZEL_TRUE : ZEL_FALSE;
}

static void RemoveNode(ZOR_STATE *psState, PRED_STATE *psPredState, ZEL_UINT32 uPred)
{
	ZOR_ASSERT_TEXT(GetBit(psPredState->auNodeRemoved, uPred) == 0,
	                "GetBit(psPredState->auNodeRemoved, uReg) == 0");
	psPredState->auRemovedStack[psPredState->uRemovedCount++] = uPred;
	// The self-edge.
	psPredState->auPredicateDegree[uPred]--;
	const ADJACENCY_LIST *psAdj = &psPredState->psIntfGraph->asVertices[uPred].sAdjacent;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter); AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		// Neighbours removed earlier have already taken their edge off this degree.
		if (uOther == uPred || GetBit(psPredState->auNodeRemoved, uOther)) {
			continue;
		}
		psPredState->auPredicateDegree[uPred]--;
		psPredState->auPredicateDegree[uOther]--;
		// The loss of this edge may have made the neighbour colourable, so it joins the
		// candidates.
		if (IsLowDegree(psPredState, uOther)) {
			LowHeapPush(psPredState, psPredState->auSortedPos[uOther]);
		}
	}
	ZOR_ASSERT_TEXT(psPredState->auPredicateDegree[uPred] == 0, "psPredState->auPredicateDegree[uReg] == 0");
	SetBit(psPredState->auNodeRemoved, uPred, ZEL_TRUE);
}

// Removal in sorted order: low-degree predicates until none is left, then
// high-degree ones until none is left, again until all are removed. Degrees
// only fall, so the high-degree scan never goes back and the low-degree
// candidates wait in a heap by sorted position.
static void PredAlloc_Simplify(ZOR_STATE *psState, PRED_STATE *psPredState)
{
	const ZEL_UINT32 uCount = psPredState->uNrPredicates;
	// Starts the heap with the predicates that are low from the beginning; others are added by
	// RemoveNode as their degrees fall.
	for (ZEL_UINT32 uPos = 0; uPos < uCount; uPos++) {
		if (IsLowDegree(psPredState, psPredState->auSortedOrder[uPos])) {
			LowHeapPush(psPredState, uPos);
		}
	}
	ZEL_UINT32 uHighPos = 0;
	while (psPredState->uRemovedCount < uCount) {
		while (psPredState->uLowHeapCount > 0) {
			const ZEL_UINT32 uPred = psPredState->auSortedOrder[LowHeapPop(psPredState)];
			if (!GetBit(psPredState->auNodeRemoved, uPred) && IsLowDegree(psPredState, uPred)) {
				RemoveNode(psState, psPredState, uPred);
			}
		}
		for (; uHighPos < uCount; uHighPos++) {
			const ZEL_UINT32 uPred = psPredState->auSortedOrder[uHighPos];
			// Takes out a predicate that may fail to get a colour. With a, b and c all
			// interfering, a and b are removed here and c falls to degree 1 and goes through the
			// heap. PredAlloc_Select then colours c first and lists b and a for spilling.
			if (psPredState->auPredicateDegree[uPred] != 0 && !IsLowDegree(psPredState, uPred)) {
				RemoveNode(psState, psPredState, uPred);
			}
		}
		ZOR_ASSERT_TEXT(psPredState->uLowHeapCount > 0 || psPredState->uRemovedCount == uCount,
		                "every predicate is removed");
	}
}

static ZEL_BOOL InSpillList(const PRED_STATE *psPredState, ZEL_UINT32 uPred)
{
	return GetBit(psPredState->auInSpillList, uPred);
}

static void AppendToSpillList(PRED_STATE *psPredState, ZEL_UINT32 uPred)
{
	// A predicate is added at most once per round, as PredAlloc_ChooseExtraSpill skips listed
	// ones, so the list fits its array.
	psPredState->auSpillList[psPredState->uSpillCount++] = uPred;
	SetBit(psPredState->auInSpillList, uPred, ZEL_TRUE);
}

static void PredAlloc_Select(ZOR_STATE *psState, PRED_STATE *psPredState)
{
	INTF_GRAPH *psGraph = psPredState->psIntfGraph;
	while (psPredState->uRemovedCount > 0) {
		const ZEL_UINT32 uPred = psPredState->auRemovedStack[--psPredState->uRemovedCount];
		const ZEL_UINT32 uNumColours = psPredState->auNumColours[uPred];
		// No neighbour needs to be looked at: the register does not survive this predicate's live
		// range.
		if (uNumColours == 0) {
			AppendToSpillList(psPredState, uPred);
			continue;
		}
		const ADJACENCY_LIST *psAdj = &psGraph->asVertices[uPred].sAdjacent;
		const ZEL_INT32 iPreferred = psPredState->aiPreferredColour[uPred];
		ZEL_INT32 iChosen = -1;
		// Try 0 is the preferred colour, if it is in range; tries 1 to uNumColours are the colours
		// from 0 up without the preferred one.
		for (ZEL_UINT32 uTry = 0; uTry <= uNumColours && iChosen < 0; uTry++) {
			ZEL_INT32 iColour;
			if (uTry == 0) {
				if (iPreferred < 0 || static_cast<ZEL_UINT32>(iPreferred) >= uNumColours) {
					continue;
				}
				iColour = iPreferred;
			} else {
				iColour = static_cast<ZEL_INT32>(uTry - 1);
				if (iColour == iPreferred) {
					continue;
				}
			}
			ZEL_BOOL bFree = ZEL_TRUE;
			ADJACENCY_LIST_ITERATOR sIter;
			for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter) && bFree;
			     AdjacencyList_IterNext(&sIter)) {
				const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
				// Only neighbours already back in the graph have a colour that counts.
				if (uOther != uPred && !GetBit(psPredState->auNodeRemoved, uOther) &&
				    psPredState->aiColour[uOther] == iColour) {
					bFree = ZEL_FALSE;
				}
			}
			if (bFree) {
				iChosen = iColour;
			}
		}
		// The removed bit stays set, so predicates coloured later take no notice of this one.
		if (iChosen < 0) {
			AppendToSpillList(psPredState, uPred);
			continue;
		}
		psPredState->aiColour[uPred] = iChosen;
		ZOR_ASSERT_TEXT(GetBit(psPredState->auNodeRemoved, uPred) == 1,
		                "GetBit(psPredState->auNodeRemoved, uReg) == 1");
		SetBit(psPredState->auNodeRemoved, uPred, ZEL_FALSE);
		// Puts the predicate back with its self-edge and counts the edges to neighbours that are
		// back too, which reverses RemoveNode.
		psPredState->auPredicateDegree[uPred] = 1;
		ADJACENCY_LIST_ITERATOR sIter;
		for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter);
		     AdjacencyList_IterNext(&sIter)) {
			const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
			if (uOther != uPred && !GetBit(psPredState->auNodeRemoved, uOther)) {
				psPredState->auPredicateDegree[uPred]++;
				psPredState->auPredicateDegree[uOther]++;
			}
		}
	}
}

// The lowest-numbered predicate of a kind in uKindMask, not listed, that
// interferes with a listed one; ZOR_UNDEF when there is none.
static ZEL_UINT32 PredAlloc_ChooseExtraSpill(PRED_STATE *psPredState, ZEL_UINT32 uKindMask)
{
	ZEL_UINT32 uBest = ZOR_UNDEF;
	for (ZEL_UINT32 uIdx = 0; uIdx < psPredState->uSpillCount; uIdx++) {
		const ZEL_UINT32 uListed = psPredState->auSpillList[uIdx];
		const ADJACENCY_LIST *psAdj = &psPredState->psIntfGraph->asVertices[uListed].sAdjacent;
		ADJACENCY_LIST_ITERATOR sIter;
		for (AdjacencyList_IterFirst(psAdj, &sIter); AdjacencyList_IterContinue(&sIter);
		     AdjacencyList_IterNext(&sIter)) {
			const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
			// The first test keeps the lowest number found so far. It starts at ZOR_UNDEF, which
			// therefore has to be above every predicate number.
			if (uOther >= uBest || ((1U << GetPredKind(psPredState->psKinds, uOther)) & uKindMask) == 0 ||
			    InSpillList(psPredState, uOther)) {
				continue;
			}
			uBest = uOther;
		}
	}
	return uBest;
}

// Spills the listed predicates of the kinds in uKindMask; whether the
// program changed.
static ZEL_BOOL SpillListed(ZOR_STATE *psState, PRED_STATE *psPredState, ZEL_UINT32 uKindMask)
{
	ZEL_BOOL bChanged = ZEL_FALSE;
	// Goes through the whole list even after a success, so one round can spill several predicates
	// before the graph is rebuilt.
	for (ZEL_UINT32 uIdx = 0; uIdx < psPredState->uSpillCount; uIdx++) {
		const ZEL_UINT32 uPred = psPredState->auSpillList[uIdx];
		if (((1U << GetPredKind(psPredState->psKinds, uPred)) & uKindMask) != 0 &&
		    PredAlloc_SpillPredicate(psState, psPredState->psKinds, psPredState->psLiveness, uPred)) {
			bChanged = ZEL_TRUE;
		}
	}
	return bChanged;
}

#define KIND_MASK_PROGRAM (1U << PREDALLOC_KIND_PROGRAM)
// Restores made for a single use are in neither mask, since spilling one would only create another
// just like it.
#define KIND_MASK_SPILLABLE ((1U << PREDALLOC_KIND_PROGRAM) | (1U << PREDALLOC_KIND_SHARED_RESTORE))

// The spill choice after an uncoloured selection: listed predicates first,
// then with one more interfering candidate, then shared restores too.
static void SpillUncoloured(ZOR_STATE *psState, PRED_STATE *psPredState)
{
	ZEL_UINT32 uKindMask = KIND_MASK_PROGRAM;
	ZEL_UINT32 uAttempt = 0;
	for (;;) {
		// One changed predicate is enough to return, as the graph is out of date from then on.
		if (SpillListed(psState, psPredState, uKindMask)) {
			return;
		}
		// The listed predicates may all be restores. Spilling a program predicate that interferes
		// with one can free the register for it.
		if (uAttempt == 0) {
			const ZEL_UINT32 uExtra = PredAlloc_ChooseExtraSpill(psPredState, uKindMask);
			if (uExtra != ZOR_UNDEF) {
				AppendToSpillList(psPredState, uExtra);
				uAttempt = 1;
			} else {
				uKindMask = KIND_MASK_SPILLABLE;
				uAttempt = 2;
			}
			continue;
		}
		if (uAttempt == 1) {
			uKindMask = KIND_MASK_SPILLABLE;
			uAttempt = 2;
			continue;
		}
		// Only restores of single uses would be left if one instruction needed two at once, which the
		// preparation rules out.
		const ZEL_UINT32 uExtra = PredAlloc_ChooseExtraSpill(psPredState, KIND_MASK_SPILLABLE);
		// Running out of candidates would mean that nothing more can change, so the loop stops
		// here instead of repeating for ever.
		ZOR_ASSERT_TEXT(uExtra != ZOR_UNDEF, "bInsertSpill == ZEL_TRUE");
		AppendToSpillList(psPredState, uExtra);
	}
}

/* Rewriting. */

static void RewritePredArg(ZOR_STATE *psState, const PRED_STATE *psPredState, ARG *psArg)
{
	// Null is accepted because a destination may have no old value.
	if (psArg == nullptr || psArg->uType != ZOR_REGTYPE_PREDICATE) {
		return;
	}
	ZOR_ASSERT_TEXT(psArg->uNumber < psPredState->uNrPredicates, "psPredArg->uNumber < psPredState->uNrPredicates");
	const ZEL_INT32 iColour = psPredState->aiColour[psArg->uNumber];
	// Every predicate still in use must have a colour by now, because the loop only ends with an
	// empty spill list.
	ZOR_ASSERT_TEXT(iColour >= 0, "psArg->uType == ZOR_REGTYPE_PREDICATE");
	psArg->uNumber = static_cast<ZEL_UINT32>(iColour);
	// The pointer belongs to the old number, whose use-def information has been dropped.
	psArg->psRegister = nullptr;
}

static void PredAlloc_RemapLiveSet(ZOR_STATE *psState, const PRED_STATE *psPredState, REGISTER_LIVESET *psLiveSet)
{
	BIT_VECTOR_TREE *psPreds = &psLiveSet->asMembers[0];
	ZEL_BOOL bAny = ZEL_FALSE;
	ZEL_UINT32 auColours[1] = {0};
	BVT_ITERATOR sIter;
	for (BitVectorTree_IterFirst(psPreds, &sIter); BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
		const ZEL_UINT32 uPred = BitVectorTree_IterCurrent(&sIter);
		ZOR_ASSERT_TEXT(uPred < psPredState->uNrPredicates, "psPredArg->uNumber < psPredState->uNrPredicates");
		// There is only one colour, so whatever was live becomes predicate 0 and the set shrinks
		// to a single bit.
		ZOR_ASSERT(psPredState->aiColour[uPred] == 0);
		bAny = ZEL_TRUE;
	}
	// Emptied after the loop, as the iterator reads the same tree.
	BitVectorTree_Clear(psState, psPreds);
	BitVectorTree_Init(psPreds, 0, 0);
	if (bAny) {
		BitVectorTree_SetBit(psState, psPreds, auColours[0], 1);
	}
}

static void PredAlloc_RewriteBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	const PRED_STATE *psPredState = static_cast<const PRED_STATE *>(pvUserData);
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psPredState->psLiveness, psBlock, ZEL_FALSE);
	// The live sets are renumbered together with the code, so that both use the same names.
	if (psInfo != nullptr) {
		PredAlloc_RemapLiveSet(psState, psPredState, &psInfo->sLiveIn);
		PredAlloc_RemapLiveSet(psState, psPredState, &psInfo->sLiveOut);
	}
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		RewritePredArg(psState, psPredState, &psInst->sPredSrc);
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			RewritePredArg(psState, psPredState, &psInst->asDest[uDest]);
			if (psInst->apsOldDest != nullptr) {
				RewritePredArg(psState, psPredState, psInst->apsOldDest[uDest]);
			}
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			RewritePredArg(psState, psPredState, &psInst->asArg[uArg]);
		}
	}
	// The condition sits on the block, not on an instruction, and needs a rewrite of its own.
	if (psBlock->eType == CBTYPE_COND) {
		RewritePredArg(psState, psPredState, &psBlock->u.sCond.sPredSrc);
	}
}

static void NameFixedPredicatesZero(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvUserData)
{
	(void)psState;
	(void)pvUserData;
	if (psFixedReg->uVRegType != ZOR_REGTYPE_PREDICATE) {
		return;
	}
	// With a single hardware predicate, each fixed one is number 0.
	for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
		psFixedReg->auVRegNum[uReg] = 0;
	}
}

/* The allocation. */

// Numbers instructions by position: a spill walks only from the first to the
// last reference of its predicate in each block.
static void NumberBlockInsts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)pvUserData;
	// Numbers start again at 0 in each block, so they can be compared only within one block.
	ZEL_UINT32 uId = 0;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		psInst->uId = uId++;
	}
}

// Spills every predicate live out of the pixel-rate part of a split program:
// nothing carries a predicate over to the sample-rate part.
static void SpillAcrossPhaseSplit(ZOR_STATE *psState, BIT_VECTOR_TREE *psKinds, PROGRAM_LIVENESS *psLiveness)
{
	// With one fragment or none there is no boundary to cross.
	if (psState->psMainFirstFragment == nullptr || psState->psMainFirstFragment == psState->psMainLastFragment) {
		return;
	}
	ZOR_ASSERT_TEXT(psState->psMainLastFragment != nullptr &&
	                    psState->psMainLastFragment->eProgram == PROGRAM_MAIN_SAMPLERATE,
	                "psState->psMainLastFragment->eProgram == PROGRAM_MAIN_SAMPLERATE");
	// What is live out of the first fragment's exit is what the last fragment still expects to
	// read.
	const CODEBLOCK *psExit = psState->psMainFirstFragment->sCfg.psExit;
	BLOCK_LIVENESS *psInfo = DceGetBlockLiveInfo(psState, psLiveness, psExit, ZEL_FALSE);
	if (psInfo == nullptr) {
		return;
	}
	// The set changes as predicates are spilled: take the members first.
	BIT_VECTOR_TREE sLiveOut;
	BitVectorTree_Init(&sLiveOut, 0, 0);
	BitVectorTree_Copy(psState, &psInfo->sLiveOut.asMembers[0], &sLiveOut);
	BVT_ITERATOR sIter;
	for (BitVectorTree_IterFirst(&sLiveOut, &sIter); BitVectorTree_IterContinue(&sIter); BitVectorTree_IterNext(&sIter)) {
		PredAlloc_SpillPredicate(psState, psKinds, psLiveness, BitVectorTree_IterCurrent(&sIter));
	}
	BitVectorTree_Clear(psState, &sLiveOut);
}

void AllocatePredicateRegisters(ZOR_STATE *psState)
{
	static const IOPCODE aeCopyOpcodes[] = {IINTHW, IMOVC_PRED, IFOP};
	// These rewrites add registers and moves, so they come before liveness is computed.
	ForAllInstsWithOpcodes(psState, sizeof(aeCopyOpcodes) / sizeof(aeCopyOpcodes[0]), aeCopyOpcodes,
	                       PredAlloc_MovePredicateToCopies, nullptr);
	DoOnAllFuncs(psState, nullptr, MovePredicateOfPredicateReaders, ZEL_FALSE, nullptr);
	ForAllInstsWithOpcode(psState, IPREDCOMBINE, PredAlloc_ExpandPredCombine, nullptr);

	PROGRAM_LIVENESS sLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
	BIT_VECTOR_TREE sKinds;
	BitVectorTree_Init(&sKinds, PREDALLOC_KIND_LEAF_BITS, 0);
	// The spills in the next step already depend on position numbers.
	DoOnAllFuncs(psState, nullptr, NumberBlockInsts, ZEL_FALSE, nullptr);
	SpillAcrossPhaseSplit(psState, &sKinds, &sLiveness);

	PRED_STATE sPredState = {};
	// The limit grows with the number of predicates at the start. The 1 added allows for a program
	// without any, which still enters the loop once.
	const ZEL_UINT32 uMaxIterations =
	    PREDALLOC_ITERATIONS_PER_PREDICATE * (psState->uNumPredicates + 1U);
	for (ZEL_UINT32 uIteration = 0;; uIteration++) {
		ZOR_ASSERT_TEXT(uIteration < uMaxIterations, "predicate allocation does not converge");
		PredAlloc_InitState(psState, &sLiveness, &sKinds, &sPredState);
		if (sPredState.uNrPredicates == 0) {
			break;
		}
		DoOnAllFuncs(psState, nullptr, PredAlloc_BuildBlockInterference, ZEL_FALSE, &sPredState);
		// Merging changes degrees and use counts, so it has to come before the sort that uses
		// them.
		PredAlloc_CoalesceMoves(psState, &sPredState);
		for (ZEL_UINT32 uPred = 0; uPred < sPredState.uNrPredicates; uPred++) {
			sPredState.auSortedOrder[uPred] = uPred;
		}
		if (sPredState.uNrPredicates > 1) {
			// The sort takes the address of the last element, not the one behind it.
			HeapSortWithContext(&sPredState.auSortedOrder[0], &sPredState.auSortedOrder[sPredState.uNrPredicates - 1],
			                     sizeof(ZEL_UINT32), CompareSortedOrder, &sPredState);
		}
		// The reverse of the sorted order: if predicate 5 is at position 2, entry 5 holds 2. The
		// heap uses it to take candidates in sorted order.
		for (ZEL_UINT32 uPos = 0; uPos < sPredState.uNrPredicates; uPos++) {
			sPredState.auSortedPos[sPredState.auSortedOrder[uPos]] = uPos;
		}
		PredAlloc_Simplify(psState, &sPredState);
		PredAlloc_Select(psState, &sPredState);
		// Leaves with the colours still in sPredState, where the rewrite below reads them.
		if (sPredState.uSpillCount == 0) {
			break;
		}
		// Merged moves are gone and earlier spills have added instructions, so positions are
		// numbered again before the next spill.
		DoOnAllFuncs(psState, nullptr, NumberBlockInsts, ZEL_FALSE, nullptr);
		SpillUncoloured(psState, &sPredState);
	}

	// The chains are kept by predicate number. They are dropped before the rewrite, which changes
	// operands directly without updating them.
	UseDefDropInfoForType(psState, ZOR_REGTYPE_PREDICATE);
	if (sPredState.uNrPredicates != 0) {
		DoOnAllFuncs(psState, nullptr, PredAlloc_RewriteBlock, ZEL_TRUE, &sPredState);
	}
	PredAlloc_FreeState(psState, &sPredState);
	BitVectorTree_Clear(psState, &sKinds);
	FreeProgramLiveness(psState, &sLiveness);
	ForAllFixedRegs(psState, NameFixedPredicatesZero, nullptr);
	// Set last, when all operands and fixed registers carry their final numbers.
	psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
}
