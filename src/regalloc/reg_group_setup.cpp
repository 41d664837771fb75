/*
 * Links virtual registers into chains that must occupy consecutive hardware registers, and inserts
 * moves where a value cannot take its place in such a chain. SetupRegisterGroups comes first: it
 * creates the group index and makes the links that hold for the whole program.
 * SetupInstRegisterGroups then walks one block, settling the destinations and then the sources of
 * an instruction. Moves made for sources are remembered in a map that lives for that block, and
 * the group of each remembered copy points back at its record, so a later run can reuse a chain
 * instead of copying again. Pixel blends whose operands cannot be placed are replaced by
 * arithmetic, which the walk then visits in turn.
 */
#include "regalloc/reg_group_setup.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_utils.h"
#include "hw/hw_const.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/consecutive_args.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/saprog_result.h"
#include "ir/shared_reg_budget.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Runs longer than these are hardware limits that no table allows.
#define ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT 36U

// Pixel blend: two output registers at most; the constant pair and the
// render-target data are sources 2 and 4.
#define PSB_BLEND_MAXIMUM_GROUP_COUNT 2U
// A blend has its colour in sources 0 and 1, the constant pair in 2 and 3, and the render-target
// data in 4 and 5; ExpandBlend reads them in that layout.
#define PSB_BLEND_ARG_CONST 2U
#define PSB_BLEND_ARG_OUTPUT 4U
// Indices into the blend's auWords. The state takes ten words from index 2, so it ends at 11, just
// before the channel count at 12.
#define PSB_BLEND_WORD_FORMAT 1U
#define PSB_BLEND_WORD_STATE 2U
#define PSB_BLEND_WORD_CHANNELS 12U
#define PSB_BLEND_WORD_CLAMP 13U
// ExpandBlend has a case for these two formats only; another value in the format word ends in its
// unreachable branch.
#define PSB_BLEND_FORMAT_F16F16 1U
#define PSB_BLEND_FORMAT_U8888 3U
// The front end's saturation kind that clamps to [0, 1].
#define PSB_BLEND_CLAMP_ZERO_ONE 1U

// An IMOVHW run that starts at this source is the data; with a register index it goes through
// LegaliseIndexedArgs instead of being linked.
#define MOVHW_DATA_START_ARGINDEX 3U
#define IDXRW_INDEX_ARGINDEX 1U

// How many of a source's copies are looked at for reuse, newest first: a
// source read by many runs of one block would otherwise be matched against
// every copy ever made of it.
#define CREG_MOVE_REUSE_WINDOW 8U

// A vector array of kind 0 whose registers are temporaries lives in input or
// hardware temporary registers.
#define NORMAL_ARRAY_HW_REG_MASK ((1U << ZOR_REGTYPE_VERTEX_INPUT) | (1U << ZOR_REGTYPE_HWTEMP))

/*
 * Set-up of the whole program.
 */

static void SetupVecArrayGroups(ZOR_STATE *psState)
{
	// Links each temporary array's registers in index order: base 40 with three registers gives
	// the chain 40, 41, 42. Empty slots of the array table and arrays held in another register
	// type are passed over.
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || psArray->uRegType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		if (psArray->eArrayType == ARRAY_TYPE_NORMAL) {
			psArray->sArrayVReg.sValidHwRegisterMask = NORMAL_ARRAY_HW_REG_MASK;
		}
		REGISTER_GROUP *psPrev = nullptr;
		for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
			ZEL_UINT32 uRegNum = psArray->uBaseReg + uReg;
			REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, uRegNum);
			if (psPrev != nullptr) {
				// An array is indexed from its base, so it must stay one run.
				ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrev->uRegister, psPrev, uRegNum, psNode, ZEL_FALSE,
				                                     REG_GROUP_PRI_MANDATORY);
				// The link is mandatory, so a refusal cannot be worked around here. Arrays are
				// linked right after the index is created, before the fixed registers and
				// constants of SetupRegisterGroups ask for links of their own.
				ZOR_ASSERT(bRet);
			}
			psPrev = psNode;
		}
	}
}

// A program without a fixed-register list is skipped, and within a list only entries whose virtual
// registers are temporaries take part in grouping.
static void SetupProgramFixedRegGroups(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
	if (psList == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->uVRegType == ZOR_REGTYPE_TEMP) {
			SetupFixedVRegGroups(psState, psFixedReg);
		}
	}
}

// The driver loads an explicit-range buffer's constants as one run, and a
// buffer read from memory needs its 64-bit base as one register pair.
static void JoinConstantRanges(ZOR_STATE *psState)
{
	// Neighbours are joined two at a time, so a list A, B, C gives the joins A-B and B-C. A list
	// with no entry or a single one has no neighbour to join and passes through unchanged.
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		const ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		for (const ZOR_LIST_ENTRY *psEntry = psExplicit->sConstList.psHead;
		     psEntry != nullptr && psEntry->psNext != nullptr; psEntry = psEntry->psNext) {
			JoinSharedRegGroups(psState, DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry),
			                    DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry->psNext));
		}
		if (psExplicit->bNeedsBaseConsts) {
			DRIVER_CONST *const *apsBase =
			    psState->asConstantBuffer[ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit].apsBaseConst;
			// A buffer marked as needing its base must have both halves by now. Explicit buffer n
			// finds them at ZOR_EXPLICIT_RANGE_FIRST_BUFFER + n in the general buffer table.
			ZOR_ASSERT(apsBase[0] != NULL && apsBase[1] != NULL);
			JoinSharedRegGroups(psState, apsBase[0], apsBase[1]);
		}
	}
}

// Follows a driver constant through its result to the fixed register that carries it, preferring
// the input side and falling back on the output side. The asserts require a single temporary, so
// auVRegNum[0] stands for the whole constant.
static ARG GetBaseConstTemp(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	ZOR_ASSERT(psConst != NULL);
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL);
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psFixedReg != NULL);
	ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0], &sArg);
	return sArg;
}

// The 64-bit base address of the scratch area is read as one aligned pair.
static void SetupTempBaseConstGroup(ZOR_STATE *psState)
{
	// The two address halves exist together or not at all; without them there is nothing to group.
	if (psState->apsTempBaseConst[0] == nullptr) {
		ZEL_UINT32 uAddrPart = 1;
		ZOR_ASSERT(psState->apsTempBaseConst[uAddrPart] == NULL);
		return;
	}
	ARG asPair[2];
	for (ZEL_UINT32 uAddrPart = 0; uAddrPart < 2; uAddrPart++) {
		asPair[uAddrPart] = GetBaseConstTemp(psState, psState->apsTempBaseConst[uAddrPart]);
	}
	// The last argument is a log2 alignment: 1 means a multiple of two, so the pair starts at an
	// even register.
	MakeArgsConsecutive(psState, asPair, 2, REG_GROUP_PRI_MANDATORY, 1);
}

// The index has to be created first, because the later steps find or create groups by register
// number. Run this once before any block goes through SetupInstRegisterGroups.
void SetupRegisterGroups(ZOR_STATE *psState)
{
	CreateRegisterGroupIndex(psState);
	SetupVecArrayGroups(psState);
	SetupProgramFixedRegGroups(psState, PROGRAM_SECONDARY);
	SetupProgramFixedRegGroups(psState, PROGRAM_MAIN);
	SetupProgramFixedRegGroups(psState, PROGRAM_LOCAL_MEMORY_UPDATE);
	JoinConstantRanges(psState);
	SetupTempBaseConstGroup(psState);
}

/*
 * Copies of sources, kept per block.
 */

static ZEL_INT32 CompareEquivSrcKeys(void *pvUnused, const void *pvA, const void *pvB)
{
	(void)pvUnused;
	// Orders by source type, then by number. The list pointers take no part, which lets a lookup
	// use a key with null ones. The fields are compared rather than subtracted, since the
	// difference of two unsigned numbers such as 1 and 0xFFFFFFFF would wrap and give the wrong
	// order.
	const EQUIV_SRC_NODE *psA = static_cast<const EQUIV_SRC_NODE *>(pvA);
	const EQUIV_SRC_NODE *psB = static_cast<const EQUIV_SRC_NODE *>(pvB);
	if (psA->uSourceType != psB->uSourceType) {
		return psA->uSourceType < psB->uSourceType ? -1 : 1;
	}
	if (psA->uSourceNum != psB->uSourceNum) {
		return psA->uSourceNum < psB->uSourceNum ? -1 : 1;
	}
	return 0;
}

// Returns the map's own node, whose list callers may change, or null when no copy of the source
// was recorded. Only type and number form the key, so two elements of one register array share a
// node whatever their offsets; ReuseCRegMoves turns away runs with array elements for that reason.
static EQUIV_SRC_NODE *FindEquivSrcNode(TREE_MAP *psMap, const ARG *psArg)
{
	EQUIV_SRC_NODE sKey = {psArg->uType, psArg->uNumber, nullptr, nullptr};
	return static_cast<EQUIV_SRC_NODE *>(TreeMapGet(psMap, &sKey));
}

// Takes a copy out of its source's list and frees the record. The move instruction and its
// register stay as they are; the register is just no longer offered for reuse. The source node
// stays in the map even when its list becomes empty.
static void UnlinkCRegMove(ZOR_STATE *psState, CREG_MOVE *psCRegMove)
{
	EQUIV_SRC_NODE *psSource = psCRegMove->psSource;
	if (psCRegMove->psPrev != nullptr) {
		psCRegMove->psPrev->psNext = psCRegMove->psNext;
	} else {
		psSource->psFirst = psCRegMove->psNext;
	}
	if (psCRegMove->psNext != nullptr) {
		psCRegMove->psNext->psPrev = psCRegMove->psPrev;
	} else {
		psSource->psLast = psCRegMove->psPrev;
	}
	// Record and destination group point at each other, so the group's pointer must be cleared
	// before the record is freed or it would dangle.
	ZOR_ASSERT(psCRegMove->psDest->u.psCRegMove == psCRegMove);
	psCRegMove->psDest->u.psCRegMove = nullptr;
	ZorFree(psState, &psCRegMove, static_cast<ZEL_UINT32>(sizeof(CREG_MOVE)));
}

// Frees the copy records but not the node, which belongs to the map. The loop reads psFirst afresh
// each time because unlinking the head moves it on to the next record.
void FreeEquivSrcNode(ZOR_STATE *psState, EQUIV_SRC_NODE *psNode)
{
	while (psNode->psFirst != nullptr) {
		UnlinkCRegMove(psState, psNode->psFirst);
	}
}

// Handed to the map whenever nodes are removed. Groups outlive the map, so dropping a node without
// this would leave them pointing at records of a source that is gone.
static void FreeEquivSrcNodeCallback(void *pvState, void *pvElem)
{
	FreeEquivSrcNode(static_cast<ZOR_STATE *>(pvState), static_cast<EQUIV_SRC_NODE *>(pvElem));
}

// Records that psMoveInst put a copy of the source into the temporary psDestArg. The new record
// goes to the tail, so psLast is the newest, which is where ReuseCRegMoves starts. A register can
// be the copy of one source at a time: the assert fails if the destination already has a record.
void AddCRegMove(ZOR_STATE *psState, EQUIV_SRC_NODE *psSourceNode, INST *psMoveInst, const ARG *psDestArg,
                 const ARG *psSrcArg, ZEL_UINT32 uLastUseId)
{
	ZOR_ASSERT(psDestArg->uType == ZOR_REGTYPE_TEMP);
	REGISTER_GROUP *psGroup = GetOrCreateRegisterGroup(psState, psDestArg->uNumber);
	ZOR_ASSERT(psGroup->u.psCRegMove == NULL);
	CREG_MOVE *psCRegMove = ZorAllocType<CREG_MOVE>(psState);
	psCRegMove->psSource = psSourceNode;
	psCRegMove->sSrcArg = *psSrcArg;
	psCRegMove->uLastUseId = uLastUseId;
	psCRegMove->psDest = psGroup;
	psCRegMove->psMoveInst = psMoveInst;
	psCRegMove->psNext = nullptr;
	psCRegMove->psPrev = psSourceNode->psLast;
	if (psSourceNode->psLast != nullptr) {
		psSourceNode->psLast->psNext = psCRegMove;
	} else {
		psSourceNode->psFirst = psCRegMove;
	}
	psSourceNode->psLast = psCRegMove;
	psGroup->u.psCRegMove = psCRegMove;
}

void AddCRegMoveForSource(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, INST *psMoveInst, const ARG *psDestArg,
                          const ARG *psKeyArg, const ARG *psSrcArg, ZEL_UINT32 uLastUseId)
{
	EQUIV_SRC_NODE *psNode = FindEquivSrcNode(psEquivSrcMap, psKeyArg);
	if (psNode == nullptr) {
		EQUIV_SRC_NODE sNew = {psKeyArg->uType, psKeyArg->uNumber, nullptr, nullptr};
		// From here on the node returned by the map is used, not the local sNew, because the list
		// must hang off storage that lasts as long as the map.
		psNode = static_cast<EQUIV_SRC_NODE *>(TreeMapSet(psState, psEquivSrcMap, &sNew));
	}
	AddCRegMove(psState, psNode, psMoveInst, psDestArg, psSrcArg, uLastUseId);
}

// A copy recorded with use id 5 is dead for instruction 7 but not for instruction 5 itself, which
// may still read it through another run. A register without a record gives FALSE, so
// MatchCRegMoveChain does not take an ordinary register for one that may be replaced.
ZEL_BOOL IsCRegMoveDead(ZOR_STATE *psState, const ZEL_UINT32 *puInstId, const REGISTER_GROUP *psGroup)
{
	(void)psState;
	const CREG_MOVE *psCRegMove = psGroup->u.psCRegMove;
	if (psCRegMove == nullptr) {
		return ZEL_FALSE;
	}
	return psCRegMove->uLastUseId < *puInstId ? ZEL_TRUE : ZEL_FALSE;
}

// Whether the node stands for the argument: it is the argument's register or a copy of it.
static ZEL_BOOL NodeHoldsArg(const REGISTER_GROUP *psNode, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_TEMP && psNode->uRegister == psArg->uNumber) {
		return ZEL_TRUE;
	}
	const CREG_MOVE *psCRegMove = psNode->u.psCRegMove;
	return (psCRegMove != nullptr && psCRegMove->psSource->uSourceType == psArg->uType &&
	        psCRegMove->psSource->uSourceNum == psArg->uNumber)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Lays the run over the chain with psGroup at position uIdx and reports which positions already
// hold their value. For a run a, b, c with uIdx 1, a dead copy before psGroup and a copy of c
// after it, the mask is 0b110, the count 2 and overwrite is set. The outputs are written only on
// success.
ZEL_BOOL MatchCRegMoveChain(ZOR_STATE *psState, const INST *psInst, const ARG *asRunArg, REGISTER_GROUP *psGroup,
                            ZEL_UINT32 uIdx, ZEL_UINT32 uCount, ZEL_UINT64 *puMask, ZEL_UINT32 *puCount,
                            ZEL_BOOL *pbOverwrite, REGISTER_GROUP **ppsBaseNode)
{
	// The mask has one bit per position, hence the limit of 64. Position uIdx is counted as
	// matched without a test: the caller must pass the node that stands for that argument.
	ZOR_ASSERT(uIdx < uCount && uCount <= 64U);
	ZEL_UINT64 uMask = 1ULL << uIdx;
	ZEL_UINT32 uMatched = 1;
	ZEL_BOOL bOverwrite = ZEL_FALSE;
	REGISTER_GROUP *psNode = psGroup;
	for (ZEL_UINT32 uArg = uIdx + 1; uArg < uCount; uArg++) {
		psNode = psNode->psNext;
		if (psNode == nullptr) {
			// The chain ends before the run does, so it cannot hold all positions.
			return ZEL_FALSE;
		}
		if (NodeHoldsArg(psNode, &asRunArg[uArg])) {
			uMask |= 1ULL << uArg;
			uMatched++;
		} else if (IsCRegMoveDead(psState, &psInst->uId, psNode)) {
			bOverwrite = ZEL_TRUE;
		} else {
			return ZEL_FALSE;
		}
	}
	psNode = psGroup;
	// Positions before uIdx must be dead copies and are not tested for a match. ReuseCRegMoves
	// also starts from each earlier position, where the forward loop can count such a match.
	for (ZEL_UINT32 uArg = uIdx; uArg > 0; uArg--) {
		psNode = psNode->psPrev;
		if (psNode == nullptr || !IsCRegMoveDead(psState, &psInst->uId, psNode)) {
			return ZEL_FALSE;
		}
		bOverwrite = ZEL_TRUE;
	}
	*puMask = uMask;
	*puCount = uMatched;
	*pbOverwrite = bOverwrite;
	*ppsBaseNode = psNode;
	return ZEL_TRUE;
}

namespace {

// One way of laying a run over an existing chain. psBase is the node under the run's first
// position, or null while nothing has been found; bit n of uMask is set when position n already
// holds its value, and uMatched is the number of set bits.
typedef struct REUSE_CANDIDATE_TAG {
	REGISTER_GROUP *psBase;
	ZEL_UINT64 uMask;
	ZEL_UINT32 uMatched;
	// Set when at least one position holds a dead copy rather than the wanted value. The run then
	// needs new registers and cannot read the chain as it stands.
	ZEL_BOOL bOverwrite;
} REUSE_CANDIDATE;

} // namespace

static ARG GroupNodeArg(ZOR_STATE *psState, const REGISTER_GROUP *psNode)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psNode->uRegister, &sArg);
	return sArg;
}

// Tries psGroup at argument uIdx and keeps it when it matches more positions than the best so far.
static void TryReuseCandidate(ZOR_STATE *psState, const INST *psInst, const INST_REG_GROUP *psRun,
                              REGISTER_GROUP *psGroup, ZEL_UINT32 uIdx, REUSE_CANDIDATE *psBest)
{
	ARG sGroupArg = GroupNodeArg(psState, psGroup);
	// One register is tested at the run's first source, before the chain is walked, to see whether
	// the slot takes it.
	if (!CanConsecutiveArgsUseSlot(psState, psInst, ZEL_FALSE, psRun->uStart, 1, &sGroupArg)) {
		return;
	}
	REUSE_CANDIDATE sCandidate;
	if (!MatchCRegMoveChain(psState, psInst, &psInst->asArg[psRun->uStart], psGroup, uIdx, psRun->uCount,
	                        &sCandidate.uMask, &sCandidate.uMatched, &sCandidate.bOverwrite, &sCandidate.psBase)) {
		return;
	}
	// Registers read in place keep their places in the chain, so the run's
	// first register must sit where the run's alignment allows.
	if (!sCandidate.bOverwrite && (GetGroupNodePosition(sCandidate.psBase) % (1U << psRun->uKind)) != 0) {
		// With kind 1 the base must sit at an even place in its chain: place 3 gives 3 % 2 = 1 and
		// is refused. A candidate with overwrite set skips this test, since OverwriteCopies builds
		// a new chain with its own alignment.
		return;
	}
	// On a tie the earlier candidate stays, so the chain of a source itself is preferred to
	// copies, and a newer copy to an older one of the same source.
	if (psBest->psBase == nullptr || sCandidate.uMatched > psBest->uMatched) {
		*psBest = sCandidate;
	}
}

static ZEL_BOOL RunHasRegArray(const INST *psInst, const INST_REG_GROUP *psRun)
{
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		if (psInst->asArg[psRun->uStart + uArg].uType == ZOR_REGTYPE_REGARRAY) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Reads the copies in place: every position already holds its value.
static void ReadCopiesInPlace(ZOR_STATE *psState, INST *psInst, const INST_REG_GROUP *psRun,
                              const REUSE_CANDIDATE *psBest)
{
	// No links are made here: the nodes are already neighbours in one chain, and following psNext
	// from the base gives the run's order.
	REGISTER_GROUP *psNode = psBest->psBase;
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++, psNode = psNode->psNext) {
		ZEL_UINT32 uSrc = psRun->uStart + uArg;
		const ARG *psSrc = &psInst->asArg[uSrc];
		// The argument is this very register, so there is no copy behind it and nothing to change.
		if (psSrc->uType == ZOR_REGTYPE_TEMP && psSrc->uNumber == psNode->uRegister) {
			continue;
		}
		// With no position to overwrite, a node that is not the argument itself can only have
		// matched through its copy record.
		ZOR_ASSERT_TEXT(psNode->u.psCRegMove != NULL, "psGroup->u.psCRegMove != NULL");
		INST *psMoveInst = psNode->u.psCRegMove->psMoveInst;
		// The copy now serves an instruction under another predicate too.
		if (!EqualPredicates(psMoveInst, psInst)) {
			ClearPredicate(psState, psMoveInst);
		}
		ARG sNodeArg = GroupNodeArg(psState, psNode);
		SetSrcFromArg(psState, psInst, uSrc, &sNodeArg);
	}
}

// New copies for the whole run, taken from the candidate's registers where
// they hold the values already.
static void OverwriteCopies(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, INST *psInst, const INST_REG_GROUP *psRun,
                            const REUSE_CANDIDATE *psBest)
{
	// Builds a new chain with one move per position. With mask 0b101, positions 0 and 2 are moved
	// from the old chain and position 1 from its own source.
	ARG asNew[ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT];
	ZOR_ASSERT(psRun->uCount <= ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT);
	REGISTER_GROUP *psNode = psBest->psBase;
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++, psNode = psNode->psNext) {
		ZEL_UINT32 uSrc = psRun->uStart + uArg;
		// Taken by value, because the instruction's source is replaced below while the original is
		// still needed as the key of the copy.
		ARG sSrc = psInst->asArg[uSrc];
		MakeNewTempArgLike(psState, &sSrc, &asNew[uArg]);
		INST *psMove;
		if ((psBest->uMask >> uArg) & 1U) {
			ARG sNodeArg = GroupNodeArg(psState, psNode);
			psMove = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &asNew[uArg], &sNodeArg);
			if (psNode->u.psCRegMove != nullptr) {
				// The source has to be read before the unlink, which frees the record. The record
				// then passes to the new temporary, so later runs find the newer chain. A node
				// that is the argument's own register has no record to pass on.
				EQUIV_SRC_NODE *psSource = psNode->u.psCRegMove->psSource;
				UnlinkCRegMove(psState, psNode->u.psCRegMove);
				AddCRegMove(psState, psSource, psMove, &asNew[uArg], &sSrc, psInst->uId);
			}
		} else {
			psMove = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &asNew[uArg], &sSrc);
			// The old register held a dead copy of something else, so its record is dropped and
			// the new temporary is recorded under the source it really copies.
			if (psNode->u.psCRegMove != nullptr) {
				UnlinkCRegMove(psState, psNode->u.psCRegMove);
			}
			AddCRegMoveForSource(psState, psEquivSrcMap, psMove, &asNew[uArg], &sSrc, &sSrc, psInst->uId);
		}
		CopyPredicate(psState, psMove, psInst);
		SetSrcFromArg(psState, psInst, uSrc, &asNew[uArg]);
	}
	MakeArgsConsecutive(psState, asNew, psRun->uCount, REG_GROUP_PRI_MANDATORY, psRun->uKind);
}

// Looks for a chain that already holds some of the run and rewrites the sources to use it. FALSE
// means that the instruction was left unchanged and the caller must make its own copies.
ZEL_BOOL ReuseCRegMoves(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, INST *psInst, const INST_REG_GROUP *psRun)
{
	if (RunHasRegArray(psInst, psRun)) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(psRun->uCount <= ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT);
	REUSE_CANDIDATE sBest = {nullptr, 0, 0, ZEL_FALSE};
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		const ARG *psSrc = &psInst->asArg[psRun->uStart + uArg];
		if (psSrc->uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psSrc->uNumber);
		if (psGroup != nullptr) {
			TryReuseCandidate(psState, psInst, psRun, psGroup, uArg, &sBest);
			// Only the first source that already has a group is tried as a chain in its own right;
			// copies of all the sources are tried in the next loop.
			break;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		const ARG *psSrc = &psInst->asArg[psRun->uStart + uArg];
		EQUIV_SRC_NODE *psNode = FindEquivSrcNode(psEquivSrcMap, psSrc);
		if (psNode == nullptr) {
			continue;
		}
		ZEL_UINT32 uLooked = 0;
		for (CREG_MOVE *psCRegMove = psNode->psLast; psCRegMove != nullptr && uLooked < CREG_MOVE_REUSE_WINDOW;
		     psCRegMove = psCRegMove->psPrev, uLooked++) {
			ZOR_ASSERT_TEXT(psCRegMove->psSource == psNode, "psCRegMove->psSource == psElem");
			// The map's key holds less than a whole argument, so this checks that the recorded
			// source is equal in full.
			ZOR_ASSERT_TEXT(EqualArgs(&psCRegMove->sSrcArg, psSrc), "EqualValues(psCRegMove->psSource, &asSetArg[uArg])");
			TryReuseCandidate(psState, psInst, psRun, psCRegMove->psDest, uArg, &sBest);
		}
	}
	// Overwriting emits a move for each position, so a single match would save nothing over plain
	// copies. A candidate that can be read in place needs no moves and is taken whatever its
	// count.
	if (sBest.psBase == nullptr || (sBest.bOverwrite && sBest.uMatched <= 1)) {
		return ZEL_FALSE;
	}
	if (sBest.bOverwrite) {
		OverwriteCopies(psState, psEquivSrcMap, psInst, psRun, &sBest);
	} else {
		ReadCopiesInPlace(psState, psInst, psRun, &sBest);
	}
	RestrictArgValidHwRegMask(psState, psInst, ZEL_FALSE, psRun->uStart, psRun->uCount);
	return ZEL_TRUE;
}

static void InsertAtFuncStart(ZOR_STATE *psState, FUNC *psFunc, INST *psMove)
{
	ZOR_ASSERT(psFunc != NULL);
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	InsertInstBefore(psState, psEntry, psMove, GetBlockStartInsertPoint(psEntry));
}

// Gives null for a block that has no owning graph; PlaceGradientCopy and BlendConstantsUniform
// test for that.
static FUNC *GetInstFunc(const INST *psInst)
{
	const CFG *psCfg = psInst->psBlock->psOwner;
	return psCfg != nullptr ? psCfg->psFunc : nullptr;
}

// A copy read by an instruction that reads neighbouring pixels is made where
// its source is defined, so that every pixel of the quad makes it.
static void PlaceGradientCopy(ZOR_STATE *psState, INST *psInst, const ARG *psSrc, INST *psMove)
{
	// Expects psMove to be detached from any block, and picks its new place from the kind of
	// definition that the source has.
	FUNC *psInstFunc = GetInstFunc(psInst);
	const USEDEF_CHAIN *psChain =
	    psSrc->uType == ZOR_REGTYPE_TEMP ? GetRegisterUseDefChain(psState, psSrc->uType, psSrc->uNumber) : nullptr;
	const USEDEF *psDef = psChain != nullptr ? psChain->psDef : nullptr;
	// Constants and other sources that are not temporaries have no chain and land here too. Their
	// value is available from the start of the program, so the copy can go there.
	if (psDef == nullptr || psDef->eType == DEF_TYPE_FIXEDREG) {
		// The main program's start; code of another program starts its own function.
		FUNC *psFunc = (psInstFunc != nullptr && psInstFunc->eProgram == PROGRAM_MAIN &&
		                psState->psMainFirstFragment != nullptr)
		                   ? psState->psMainFirstFragment
		                   : psInstFunc;
		InsertAtFuncStart(psState, psFunc, psMove);
		return;
	}
	if (psDef->eType == DEF_TYPE_FUNCINPUT) {
		InsertAtFuncStart(psState, psInstFunc, psMove);
		return;
	}
	ZOR_ASSERT(psDef->eType == DEF_TYPE_INST);
	INST *psDefInst = psDef->u.psInst;
	FUNC *psDefFunc = GetInstFunc(psDefInst);
	// The source is defined in a different program, where a copy would not belong to the code that
	// reads it; the start of the reader's function is used instead.
	if (psDefFunc == nullptr || psInstFunc == nullptr || psDefFunc->eProgram != psInstFunc->eProgram) {
		InsertAtFuncStart(psState, psInstFunc, psMove);
		return;
	}
	if (psDefInst->eOpcode == IPHI) {
		// PHIs have to stay together at the head of their block, so the copy goes to the block's
		// insert point and not directly behind this PHI.
		InsertInstBefore(psState, psDefInst->psBlock, psMove, GetBlockStartInsertPoint(psDefInst->psBlock));
		return;
	}
	InsertInstAfter(psState, psDefInst->psBlock, psMove, psDefInst);
}

// A copy of source uSrc into a new temporary, which the instruction then reads.
static void CopySourceForGroup(ZOR_STATE *psState, EQUIV_SRC_DATA *psEquivSrcData, INST *psInst, ZEL_UINT32 uSrc)
{
	// Kept by value: the instruction's source is overwritten at the end, after the move and its
	// record have been made from the original.
	ARG sSrc = psInst->asArg[uSrc];
	ARG sTemp;
	// No channel of this source is read, so a new temporary can hold the place in the run without
	// a move to fill it.
	if (GetLiveChansInArg(psState, psInst, uSrc) == 0) {
		sTemp = MakeNewUniformTempArg(psState);
		SetSrcFromArg(psState, psInst, uSrc, &sTemp);
		return;
	}
	MakeNewTempArgLike(psState, &sSrc, &sTemp);
	// There is no value to copy. IUNINIT gives the temporary a definition, and nothing is recorded
	// for reuse.
	if (sSrc.uType == ZOR_REGTYPE_UNINITIALIZED) {
		INST *psUninit = EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, &sTemp);
		CopyPredicate(psState, psUninit, psInst);
		SetSrcFromArg(psState, psInst, uSrc, &sTemp);
		return;
	}
	INST *psMove = EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &sTemp, &sSrc);
	// The copy for a predicated instruction stays out of the map, because its move normally takes
	// the same predicate and fills the temporary only where that holds.
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
		AddCRegMoveForSource(psState, psEquivSrcData->psEquivSrcMap, psMove, &sTemp, &sSrc, &sSrc, psInst->uId);
	}
	// The move is taken out of the block and put back near the definition, without a predicate, so
	// that neighbouring pixels have the value as well. Under a uniform block predicate it can stay
	// in front of the instruction.
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_GRADIENTS) != 0 && !psInst->psBlock->bUniformPred) {
		RemoveInst(psState, psMove->psBlock, psMove);
		PlaceGradientCopy(psState, psInst, &sSrc, psMove);
	} else {
		CopyPredicate(psState, psMove, psInst);
	}
	SetSrcFromArg(psState, psInst, uSrc, &sTemp);
}

// Makes a run consecutive by reuse if possible and otherwise by copying. A null auCopyMask lets
// every position be copied; otherwise positions whose bit is clear are left as they are.
void SetupSourceGroupCopies(ZOR_STATE *psState, EQUIV_SRC_DATA *psEquivSrcData, INST *psInst,
                            const INST_REG_GROUP *psRun, const ZEL_UINT32 *auCopyMask)
{
	if (ReuseCRegMoves(psState, psEquivSrcData->psEquivSrcMap, psInst, psRun)) {
		return;
	}
	ZEL_UINT32 uSlotMask = GetSrcRegTypeMask(psState, psInst, psRun->uStart);
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		if (auCopyMask != nullptr && !GetBit(auCopyMask, uArg)) {
			continue;
		}
		ZEL_UINT32 uSrc = psRun->uStart + uArg;
		const ARG *psSrc = &psInst->asArg[uSrc];
		if (psSrc->uType == ZOR_REGTYPE_TEMP && FindRegisterGroup(psState, psSrc->uNumber) == nullptr) {
			// One register cannot stand at two places of a chain: in a run a, a the first may stay
			// but the second needs a copy.
			ZEL_BOOL bRepeat = ZEL_FALSE;
			for (ZEL_UINT32 uEarlier = 0; uEarlier < uArg; uEarlier++) {
				bRepeat = bRepeat || EqualArgs(&psInst->asArg[psRun->uStart + uEarlier], psSrc);
			}
			ZEL_UINT32 uRegMask = GetArgRegTypeMask(psState, psSrc, nullptr);
			if (!bRepeat && (uRegMask & uSlotMask) != 0) {
				// The kinds allowed shrink with each source that is kept, since the chain needs
				// one kind that suits all of them. For instance, from 0b110 a source allowing
				// 0b010 leaves 0b010, and a later one allowing only 0b100 shares no bit and is
				// copied.
				uSlotMask &= uRegMask;
				continue;
			}
		}
		CopySourceForGroup(psState, psEquivSrcData, psInst, uSrc);
	}
	// Linking waits until all copies are made, because asArg then shows the final registers of the
	// run.
	MakeArgsConsecutive(psState, &psInst->asArg[psRun->uStart], psRun->uCount, REG_GROUP_PRI_MANDATORY, psRun->uKind);
	RestrictArgValidHwRegMask(psState, psInst, ZEL_FALSE, psRun->uStart, psRun->uCount);
}

// Narrows a lone source to the register kinds its slot accepts, and copies it into a new temporary
// only when the two have no kind in common. Sources that are not temporaries are left alone.
void RestrictSingleSrcHwRegMask(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg)
{
	const ARG *psSrc = &psInst->asArg[uArg];
	if (psSrc->uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	const REGISTER_GROUP *psNode = FindRegisterGroup(psState, psSrc->uNumber);
	// A register tied to a fixed one already has its place decided, so its mask is not narrowed
	// here.
	if (psNode != nullptr && psNode->psFixedReg != nullptr) {
		return;
	}
	ZEL_UINT32 uSlotMask = GetSrcRegTypeMask(psState, psInst, uArg);
	ZEL_UINT32 uMask = uSlotMask & GetArgRegTypeMask(psState, psSrc, nullptr);
	if (uMask != 0) {
		if (psNode != nullptr) {
			// A register in a group is narrowed through the group; only one without a group has
			// its own mask changed.
			SetGroupValidHwRegMask(psState, psNode, uMask);
		} else {
			RestrictVRegHwRegMask(psState, psSrc, uMask);
		}
		return;
	}
	ARG sSrc = *psSrc;
	ARG sTemp;
	MakeNewTempArgLike(psState, &sSrc, &sTemp);
	RestrictVRegHwRegMask(psState, &sTemp, uSlotMask);
	INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sTemp, &sSrc);
	CopyPredicate(psState, psMove, psInst);
	SetSrcFromArg(psState, psInst, uArg, &sTemp);
}

/*
 * Runs of one instruction.
 */

void SetupDestRegGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const INST_REG_GROUP *psRun,
                       void *pvUnused)
{
	(void)pvUnused;
	ZOR_ASSERT(bDest);
	ZEL_UINT32 uStart = psRun->uStart;
	ZEL_UINT32 uCount = psRun->uCount;
	// Written as a subtraction after uStart has been checked, so a huge uCount cannot wrap the sum
	// and slip through.
	ZOR_ASSERT(uCount > 0 && uStart < psInst->uDestCount && uCount <= psInst->uDestCount - uStart);
	// Indexed destinations and whole-array loads are legalised for the instruction as a whole, and
	// no run is linked here.
	if (IsDestIndexed(psState, psInst, uStart) || IsWholeArrayLoad(psState, psInst)) {
		LegaliseIndexedArgs(psState, psInst);
		return;
	}
	const ARG *asRun = &psInst->asDest[uStart];
	if (uCount < 2) {
		// An unused destination is not written at all: a register there would
		// turn on the write (an indexed load's test result, say).
		if (asRun[0].uType == ZOR_REGTYPE_UNUSEDDEST) {
			return;
		}
		if (CanConsecutiveArgsUseSlot(psState, psInst, ZEL_TRUE, uStart, 1, &asRun[0])) {
			RestrictArgValidHwRegMask(psState, psInst, ZEL_TRUE, uStart, 1);
			return;
		}
	} else if (asRun[0].uType == ZOR_REGTYPE_TEMP) {
		// The run is kept only if both its existing groups and its slot allow it. When either
		// refuses, control falls through to the new temporaries below.
		if (CheckArgsAgainstRegisterGroups(psState, uCount, asRun, psRun->uKind, nullptr) &&
		    CanConsecutiveArgsUseSlot(psState, psInst, ZEL_TRUE, uStart, uCount, &asRun[0])) {
			MakeArgsConsecutive(psState, asRun, uCount, REG_GROUP_PRI_MANDATORY, psRun->uKind);
			RestrictArgValidHwRegMask(psState, psInst, ZEL_TRUE, uStart, uCount);
			return;
		}
	} else if (CanNonTempArgsBeConsecutive(psState, asRun, uCount, psRun->uKind) &&
	           CanConsecutiveArgsUseSlot(psState, psInst, ZEL_TRUE, uStart, uCount, &asRun[0])) {
		RestrictArgValidHwRegMask(psState, psInst, ZEL_TRUE, uStart, uCount);
		return;
	}

	// New temporaries, each moved to its old destination after the instruction.
	INST *psInsertBefore = GetNextInst(psInst);
	// The insertion point was fixed before the loop, so the moves follow the instruction in
	// destination order.
	for (ZEL_UINT32 uDest = uStart; uDest < uStart + uCount; uDest++) {
		ARG sOldDest = psInst->asDest[uDest];
		ARG sTemp;
		MakeNewTempArgLike(psState, &sOldDest, &sTemp);
		ZEL_BOOL bLive = (psInst->abDestLive[uDest] && sOldDest.uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bPredicated = psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
		ZEL_BOOL bHasOldValue = psInst->apsOldDest[uDest] != nullptr ? ZEL_TRUE : ZEL_FALSE;
		ARG sOldValue;
		if (bHasOldValue) {
			// The old value is copied out because clearing the partial destination below drops the
			// instruction's hold on it.
			sOldValue = *psInst->apsOldDest[uDest];
		}
		// A predicated write keeps the old value through its move; a partial
		// write without a predicate keeps it itself, so that the whole new
		// register is defined when the move copies it.
		if (!bLive || bPredicated) {
			SetPartialDest(psState, psInst, uDest, nullptr);
		}
		SetDestFromArg(psState, psInst, uDest, &sTemp);
		// A dead destination still gets a temporary, so that the run has no gap, but there is
		// nothing to move back.
		if (!bLive) {
			continue;
		}
		INST *psMove = EmitMoveToDest(psState, psInst->psBlock, psInst, psInsertBefore, &sOldDest, &sTemp);
		if (bPredicated) {
			CopyPredicate(psState, psMove, psInst);
			if (bHasOldValue) {
				// When the predicate is false the move does not write, and the old value must show
				// through; it is therefore attached to the move instead of the instruction.
				SetPartialDest(psState, psMove, 0, &sOldValue);
			}
		}
	}
	// asRun points into the instruction's destinations, so at this stage it shows the new
	// temporaries.
	MakeArgsConsecutive(psState, asRun, uCount, REG_GROUP_PRI_MANDATORY, psRun->uKind);
	RestrictArgValidHwRegMask(psState, psInst, ZEL_TRUE, uStart, uCount);
}

// A run of constants that in-register constants hold consecutively already
// (or can be made to) reads those.
static ZEL_BOOL UseInRegisterConstRun(ZOR_STATE *psState, INST *psInst, const INST_REG_GROUP *psRun)
{
	// Collects the run's raw values from immediates and hardware constants; a source of another
	// type ends the attempt. The instruction is not touched until a place for the whole run has
	// been found.
	ZOR_ASSERT(psRun->uCount <= ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH);
	ZEL_UINT32 auValues[ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH];
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		const ARG *psSrc = &psInst->asArg[psRun->uStart + uArg];
		if (psSrc->uType == ZOR_REGTYPE_IMMEDIATE) {
			auValues[uArg] = psSrc->uNumber;
		} else if (psSrc->uType == ZOR_REGTYPE_HWCONST) {
			// Checked before the index is used, as it goes straight into the constant table.
			if (psSrc->uNumber >= ISA_C_ECOUNT) {
				AbortHwConstIndexRange(psState);
			}
			auValues[uArg] = g_auHwConstants[psSrc->uNumber];
		} else {
			return ZEL_FALSE;
		}
	}
	ARG asArgs[ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH];
	// The first call has nowhere to write its result and only asks whether the run can be had; the
	// second fills asArgs.
	if (!FindInRegisterConsts(psState, auValues, psRun->uCount, nullptr, nullptr, nullptr) ||
	    !FindInRegisterConsts(psState, auValues, psRun->uCount, nullptr, nullptr, asArgs)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		// A result in a register array has to be successive elements of one array: offsets 4, 5, 6
		// for a run of three that starts at 4.
		if (asArgs[0].uType == ZOR_REGTYPE_REGARRAY) {
			ZOR_ASSERT(asArgs[uArg].uType == ZOR_REGTYPE_REGARRAY);
			ZOR_ASSERT(asArgs[uArg].uNumber == asArgs[0].uNumber);
			ZOR_ASSERT(asArgs[uArg].uArrayOffset == (asArgs[0].uArrayOffset + uArg));
		}
		SetSrcFromArg(psState, psInst, psRun->uStart + uArg, &asArgs[uArg]);
	}
	// Separate temporaries must be linked to stay in order; array elements already follow one
	// another.
	if (asArgs[0].uType == ZOR_REGTYPE_TEMP) {
		MakeArgsConsecutive(psState, &psInst->asArg[psRun->uStart], psRun->uCount, REG_GROUP_PRI_MANDATORY,
		                    psRun->uKind);
	}
	return ZEL_TRUE;
}

// A run of one register array keeps its alignment through the array's base.
static void AlignRegArrayRun(ZOR_STATE *psState, const ARG *psBaseArg, ZEL_UINT32 uSHAlignLog2)
{
	// An element is aligned when both the array's base and its offset are. For log2 1, offset 4 on
	// an even base is even, while offset 3 would fail the assert below.
	ZOR_ASSERT(uSHAlignLog2 < 32U);
	ZOR_ASSERT((psBaseArg->uArrayOffset % (1U << uSHAlignLog2)) == 0);
	ZOR_ASSERT(psBaseArg->uNumber < psState->uNumVecArrayRegs);
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psBaseArg->uNumber];
	ZOR_ASSERT(psArray->uRegType == ZOR_REGTYPE_TEMP);
	REGISTER_GROUP *psBaseGroup = FindRegisterGroup(psState, psArray->uBaseReg);
	ZOR_ASSERT(psBaseGroup != NULL);
	// Alignment is only ever raised here, since another user of the array may already have asked
	// for more.
	if (psBaseGroup->uSHAlignLog2 < uSHAlignLog2) {
		SetGroupAlignment(psState, psBaseGroup, uSHAlignLog2);
	}
}

// Tries the cheapest outcome first: link the run as it stands, then read it from constants held in
// registers, and only then make copies.
static void SetupSrcRegGroup(ZOR_STATE *psState, EQUIV_SRC_DATA *psEquivSrcData, INST *psInst,
                             const INST_REG_GROUP *psRun)
{
	if (psRun->uCount < 2) {
		RestrictSingleSrcHwRegMask(psState, psInst, psRun->uStart);
		return;
	}
	if (psInst->eOpcode == IMOVHW && psRun->uStart == MOVHW_DATA_START_ARGINDEX &&
	    psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC) {
		LegaliseIndexedArgs(psState, psInst);
		return;
	}
	// Marks these sources as members of a run, whichever of the outcomes below is taken.
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		SetBit(psInst->sArgGrouped.puVec, psRun->uStart + uArg, ZEL_TRUE);
	}
	const ARG *asRun = &psInst->asArg[psRun->uStart];
	ZEL_BOOL bConsecutive;
	ZEL_BOOL bSlotValid;
	CanSrcJoinRegisterGroup(psState, psInst, psRun->uStart, psRun->uCount, psRun->uKind, &bConsecutive, &bSlotValid);
	if (bConsecutive && bSlotValid) {
		if (asRun[0].uType == ZOR_REGTYPE_TEMP) {
			// Separate temporaries need links. A register array is a chain already and needs at
			// most its alignment raised.
			MakeArgsConsecutive(psState, asRun, psRun->uCount, REG_GROUP_PRI_MANDATORY, psRun->uKind);
		} else if (asRun[0].uType == ZOR_REGTYPE_REGARRAY && psRun->uKind != 0) {
			AlignRegArrayRun(psState, &asRun[0], psRun->uKind);
		}
		RestrictArgValidHwRegMask(psState, psInst, ZEL_FALSE, psRun->uStart, psRun->uCount);
		return;
	}
	// The slot must accept shared registers before in-register constants are looked for, because
	// the search may have to create them.
	if (asRun[0].uType != ZOR_REGTYPE_TEMP &&
	    CanUseSrc(psState, psInst, psRun->uStart, ZOR_REGTYPE_SHARED, ANY_REG_NUMBER) &&
	    UseInRegisterConstRun(psState, psInst, psRun)) {
		return;
	}

	ZOR_ASSERT(psRun->uCount <= ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT);
	ZEL_UINT32 auReplaceMask[ReplaceMaskWords(ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT)];
	if (CheckArgsAgainstRegisterGroups(psState, psRun->uCount, asRun, psRun->uKind, auReplaceMask)) {
		// The groups allow the run; its slot does not.
		SetupSourceGroupCopies(psState, psEquivSrcData, psInst, psRun, nullptr);
		return;
	}
	// When the only obstacles are constants and shared registers, and the
	// plain temporaries can stand in the slot, only those are copied.
	ZEL_UINT32 auOtherMask[ReplaceMaskWords(ZOR_MAXIMUM_NONSPECIAL_ARG_COUNT)] = {};
	ZEL_BOOL bAnyMarked = ZEL_FALSE;
	ZEL_BOOL bAnyTemp = ZEL_FALSE;
	ZEL_UINT32 uTempMask = VREG_INITIAL_HW_MASK;
	for (ZEL_UINT32 uArg = 0; uArg < psRun->uCount; uArg++) {
		const ARG *psSrc = &asRun[uArg];
		// A temporary already bound to a shared register counts as an obstacle, just like a
		// constant.
		if (psSrc->uType != ZOR_REGTYPE_TEMP ||
		    GetArgPrecolouredRegister(psState, psSrc, nullptr) == ZOR_REGTYPE_SHARED) {
			SetBit(auOtherMask, uArg, ZEL_TRUE);
			bAnyMarked = ZEL_TRUE;
		} else {
			bAnyTemp = ZEL_TRUE;
			// Collects the kinds that all plain temporaries of the run accept, since they would
			// have to sit together in the slot.
			uTempMask &= GetArgRegTypeMask(psState, psSrc, nullptr);
		}
	}
	// For a run of one constant and two plain temporaries auOtherMask is 0b001. If the group check
	// also wants only position 0 replaced, just the constant is copied; if the masks differ, all
	// positions are open to copying. Only the words that cover the run are compared, as
	// auReplaceMask has no initial value here.
	ZEL_BOOL bOnlyMarked = (bAnyMarked && bAnyTemp &&
	                        std::memcmp(auOtherMask, auReplaceMask,
	                                    ReplaceMaskWords(psRun->uCount) * sizeof(ZEL_UINT32)) == 0 &&
	                        (GetSrcRegTypeMask(psState, psInst, psRun->uStart) & uTempMask) != 0)
	                           ? ZEL_TRUE
	                           : ZEL_FALSE;
	SetupSourceGroupCopies(psState, psEquivSrcData, psInst, psRun, bOnlyMarked ? auReplaceMask : nullptr);
}

static void SetupSrcRegGroups(ZOR_STATE *psState, EQUIV_SRC_DATA *psEquivSrcData, INST *psInst)
{
	INST_REG_GROUPS sGroups;
	GetSrcRegGroups(psState, psInst, &sGroups);
	if (sGroups.uCount == 0) {
		// Without any run, each source is still narrowed to what its own slot accepts.
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			RestrictSingleSrcHwRegMask(psState, psInst, uArg);
		}
		return;
	}
	for (ZEL_UINT32 uGroup = 0; uGroup < sGroups.uCount; uGroup++) {
		SetupSrcRegGroup(psState, psEquivSrcData, psInst, &sGroups.asGroups[uGroup]);
	}
}

// A local-memory write out of its slot's reach stores through an index.
static void LowerLocalMemoryWrite(ZOR_STATE *psState, INST *psInst)
{
	// The slot can take the destination directly, so the write stays as it is.
	if (CanUseDestArg(psState, psInst, 0, &psInst->asDest[0])) {
		return;
	}
	ARG sIndex;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sIndex);
	ARG sData = psInst->asArg[0];
	// The index is an immediate 0, so the store goes to the same location; only the way of
	// addressing it changes.
	INST *psStore = EmitIndexedLoadStore(psState, psInst->psBlock, psInst, psInst, IIDXSTORE, nullptr, &sData, &sIndex);
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		CopyPredicate(psState, psStore, psInst);
	}
	MoveDestAndPartialDest(psState, psStore, 0, psInst, 0);
	CopyMemDeps(psState, psStore, psInst);
	RemoveAndFreeInst(psState, psInst);
	// The store stands before the instruction it replaces, where the block walk will not come by
	// again, so its operands are legalised here.
	LegaliseIndexedArgs(psState, psStore);
}

/*
 * Pixel blends.
 */

static const INST_REG_GROUP *FindRunAt(const INST_REG_GROUPS *psGroups, ZEL_UINT32 uStart)
{
	// Only a run that begins at uStart counts: with a run of two at source 2, asking for 3 gives
	// null.
	for (ZEL_UINT32 uGroup = 0; uGroup < psGroups->uCount; uGroup++) {
		if (psGroups->asGroups[uGroup].uStart == uStart) {
			return &psGroups->asGroups[uGroup];
		}
	}
	return nullptr;
}

// Whether the blend's output sits in pixel-output registers as the blend
// hardware reads and writes them.
static ZEL_BOOL BlendOutputPlaced(ZOR_STATE *psState, const INST *psInst, const INST_REG_GROUP *psDestRun,
                                  const INST_REG_GROUP *psSrcRun)
{
	// Compares source and destination position by position. Known numbers must agree within a
	// position and rise by one from the first: 4 then 5 passes, 4 then 6 does not, and neither
	// does a known second register after an unknown first.
	ZEL_UINT32 uSrcCount = psSrcRun != nullptr ? psSrcRun->uCount : 0U;
	ZEL_UINT32 uCount = uSrcCount > psDestRun->uCount ? uSrcCount : psDestRun->uCount;
	ZEL_UINT32 uFirst = ZOR_UNDEF;
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		const ARG *apsArgs[2] = {uIdx < uSrcCount ? &psInst->asArg[PSB_BLEND_ARG_OUTPUT + uIdx] : nullptr,
		                         uIdx < psDestRun->uCount ? &psInst->asDest[psDestRun->uStart + uIdx] : nullptr};
		ZEL_UINT32 uKnown = ZOR_UNDEF;
		for (const ARG *psArg : apsArgs) {
			if (psArg == nullptr || psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE || psArg->uType == ZOR_REGTYPE_UNUSEDDEST) {
				continue;
			}
			ZEL_UINT32 uHwNum;
			if (GetArgPrecolouredRegister(psState, psArg, &uHwNum) != ZOR_REGTYPE_PIXEL_OUTPUT) {
				return ZEL_FALSE;
			}
			// A pixel output whose number is not decided yet puts no limit on this position.
			if (uHwNum == ZOR_UNDEF) {
				continue;
			}
			if (uKnown != ZOR_UNDEF && uKnown != uHwNum) {
				return ZEL_FALSE;
			}
			uKnown = uHwNum;
		}
		if (uKnown == ZOR_UNDEF) {
			continue;
		}
		if (uIdx == 0) {
			// The sum below is formed in 64 bits, so a large first number cannot wrap round to a
			// false match.
			uFirst = uKnown;
		} else if (uFirst == ZOR_UNDEF || static_cast<ZEL_UINT64>(uFirst) + uIdx != uKnown) {
			return ZEL_FALSE;
		}
	}
	const PSBBLEND_PARAMS *psParams = psInst->u.psPSBBlend;
	// With more than two channels in this format the first register must be known and even;
	// otherwise the output does not count as placed.
	if (psParams->auWords[PSB_BLEND_WORD_FORMAT] == PSB_BLEND_FORMAT_F16F16 &&
	    psParams->auWords[PSB_BLEND_WORD_CHANNELS] > 2U && (uFirst == ZOR_UNDEF || (uFirst % 2U) != 0)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

static ZEL_BOOL IsAbsentArg(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE || psArg->uType == ZOR_REGTYPE_UNINITIALIZED) ? ZEL_TRUE
	                                                                                               : ZEL_FALSE;
}

// Whether a value can be read by a move at the end of the secondary program.
static ZEL_BOOL IsSecondaryProgramValue(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE || psArg->uType == ZOR_REGTYPE_HWCONST) {
		return ZEL_TRUE;
	}
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psArg->uNumber);
	return (psChain != nullptr && IsConstCalcDef(psState, psChain)) ? ZEL_TRUE : ZEL_FALSE;
}

// The blend constant pair is read from two consecutive shared registers: its
// first value moves into a new shared register where the second already is one.
static void PlaceBlendConstantPair(ZOR_STATE *psState, INST *psInst)
{
	// Returning early leaves the instruction unchanged. BlendConstantsUniform tests the pair
	// afterwards and decides whether the blend can stay.
	ARG sFirst = psInst->asArg[PSB_BLEND_ARG_CONST];
	const ARG *psSecond = &psInst->asArg[PSB_BLEND_ARG_CONST + 1U];
	if (psSecond->uType != ZOR_REGTYPE_TEMP || sFirst.uType != ZOR_REGTYPE_TEMP) {
		// A register-array pair is consecutive only as two neighbouring
		// elements, which the source run checks; another value can take
		// neither's place.
		return;
	}
	SHADD sSHAdd;
	SHAdd_Init(&sSHAdd);
	DRIVER_CONST *psFirstConst;
	ARG sNewFirst;
	// Where the second value is a driver constant, the first must be one too, so that it can be
	// added again as a new constant.
	if (GetConstantForRegister(psState, psSecond->uNumber, nullptr)) {
		if (!GetConstantForRegister(psState, sFirst.uNumber, &psFirstConst) || !SHAdd_Fits(psState, &sSHAdd)) {
			return;
		}
		SHAdd_AddOne(&sSHAdd);
		SHAdd_AddConstant(psState, &sSHAdd, psFirstConst, &sNewFirst);
	} else {
		// Here the second value is computed by the secondary program, so the first must be
		// readable there as well: the move that fills its new register goes into that program's
		// exit block.
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psSecond->uNumber);
		if (psChain == nullptr || !IsConstCalcDef(psState, psChain) || !IsSecondaryProgramValue(psState, &sFirst) ||
		    psState->psConstCalcProg == nullptr || !SHAdd_Fits(psState, &sSHAdd)) {
			return;
		}
		SHAdd_AddOne(&sSHAdd);
		SHAdd_TakeSharedReg(psState, &sSHAdd, &sNewFirst);
		EmitInst1Src(psState, psState->psConstCalcProg->sCfg.psExit, nullptr, nullptr, IMOV, &sNewFirst, &sFirst);
	}
	SetSrcFromArg(psState, psInst, PSB_BLEND_ARG_CONST, &sNewFirst);
}

// TRUE also covers the cases with nothing to check: no constant run, code outside the main
// program, a run that is not a pair, or a constant that is absent.
static ZEL_BOOL BlendConstantsUniform(ZOR_STATE *psState, INST *psInst, const INST_REG_GROUP *psConstRun)
{
	FUNC *psFunc = GetInstFunc(psInst);
	if (psConstRun == nullptr || psFunc == nullptr || psFunc->eProgram != PROGRAM_MAIN || psConstRun->uCount != 2 ||
	    IsAbsentArg(&psInst->asArg[PSB_BLEND_ARG_CONST]) || IsAbsentArg(&psInst->asArg[PSB_BLEND_ARG_CONST + 1U])) {
		return ZEL_TRUE;
	}
	PlaceBlendConstantPair(psState, psInst);
	for (ZEL_UINT32 uArg = 0; uArg < psConstRun->uCount; uArg++) {
		// Tested after the placement attempt, so a pair that was just mended passes.
		if (!IsUniformRegister(&psInst->asArg[PSB_BLEND_ARG_CONST + uArg])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// The blend as float arithmetic, in place of the instruction.
static void ExpandBlend(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psState->pfnEmitBlendEquation != NULL);
	const PSBBLEND_PARAMS *psParams = psInst->u.psPSBBlend;
	ZEL_UINT32 eOutputFormat;
	switch (psParams->auWords[PSB_BLEND_WORD_FORMAT]) {
	case PSB_BLEND_FORMAT_F16F16:
		eOutputFormat = TV_PCK_FORMAT_F16F16;
		break;
	case PSB_BLEND_FORMAT_U8888:
		eOutputFormat = TV_PCK_FORMAT_U8888;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	// Ten words in a row: puState[0] is word 2 and puState[9] is word 11.
	const ZEL_UINT32 *puState = &psParams->auWords[PSB_BLEND_WORD_STATE];
	TALVERN_PIXEL_BLEND sBlend;
	sBlend.eColourOp = puState[0];
	sBlend.eAlphaOp = puState[1];
	sBlend.sSrcColourFactor.eType = puState[2];
	sBlend.sSrcColourFactor.bComplement = puState[3];
	sBlend.sSrcAlphaFactor.eType = puState[4];
	sBlend.sSrcAlphaFactor.bComplement = puState[5];
	sBlend.sDestColourFactor.eType = puState[6];
	sBlend.sDestColourFactor.bComplement = puState[7];
	sBlend.sDestAlphaFactor.eType = puState[8];
	sBlend.sDestAlphaFactor.bComplement = puState[9];
	ZEL_UINT32 uChannels = psParams->auWords[PSB_BLEND_WORD_CHANNELS];
	ZOR_ASSERT(uChannels <= 4U);
	// Any nonzero clamp word selects the clamp to [0, 1].
	ZEL_UINT32 uClampKind = psParams->auWords[PSB_BLEND_WORD_CLAMP] != 0 ? PSB_BLEND_CLAMP_ZERO_ONE : 0U;

	ZOR_ASSERT(psInst->uDestCount <= PSB_BLEND_MAXIMUM_GROUP_COUNT);
	ARG asOutput[4];
	ARG asSrc[4];
	ARG asConst[4];
	ARG asDestRegs[4];
	// The emitter is given four entries per operand, but the blend has at most two registers for
	// each; the rest stay marked as unused.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &asOutput[uChan]);
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDSOURCE, 0, &asSrc[uChan]);
		asConst[uChan] = asSrc[uChan];
		asDestRegs[uChan] = asSrc[uChan];
	}
	ZOR_ASSERT(GetArgumentCount(psInst) >= PSB_BLEND_ARG_OUTPUT + 2U);
	for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
		asSrc[uReg] = psInst->asArg[uReg];
		asConst[uReg] = psInst->asArg[PSB_BLEND_ARG_CONST + uReg];
		asDestRegs[uReg] = psInst->asArg[PSB_BLEND_ARG_OUTPUT + uReg];
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		asOutput[uDest] = psInst->asDest[uDest];
		// The blend gives up its outputs before the arithmetic defines them, so a register never
		// has two definitions.
		SetDestUnused(psState, psInst, uDest);
	}
	// The channel count becomes a mask: 3 channels give (1 << 3) - 1 = 7. The code goes in behind
	// the blend, which is still passed along and so can be removed only afterwards.
	psState->pfnEmitBlendEquation(psState, psInst->psBlock, GetNextInst(psInst), psInst, asOutput, eOutputFormat,
	                              &sBlend, uClampKind, (1U << uChannels) - 1U, asSrc, asConst, TV_PCK_FORMAT_F16F16,
	                              asDestRegs);
	RemoveAndFreeInst(psState, psInst);
}

// FALSE when the blend was replaced by its arithmetic.
static ZEL_BOOL SetupBlendRegisterGroups(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IPSB_BLEND);
	INST_REG_GROUPS sDestGroups;
	GetDestRegGroups(psState, psInst, &sDestGroups);
	ZOR_ASSERT(sDestGroups.uCount == 1);
	const INST_REG_GROUP *psDestGroup = &sDestGroups.asGroups[0];
	ZOR_ASSERT(psDestGroup->uCount <= PSB_BLEND_MAXIMUM_GROUP_COUNT);
	INST_REG_GROUPS sSrcGroups;
	GetSrcRegGroups(psState, psInst, &sSrcGroups);
	const INST_REG_GROUP *psSrcGroup = FindRunAt(&sSrcGroups, PSB_BLEND_ARG_OUTPUT);
	const INST_REG_GROUP *psDetails = FindRunAt(&sSrcGroups, PSB_BLEND_ARG_CONST);
	ZOR_ASSERT(psSrcGroup == NULL || psSrcGroup->uCount <= PSB_BLEND_MAXIMUM_GROUP_COUNT);
	ZOR_ASSERT(psDetails == NULL || psDetails->uCount <= PSB_BLEND_MAXIMUM_GROUP_COUNT);
	// The constants are looked at only when the output is placed, because that check may rewrite
	// the first constant, which would be wasted on a blend about to be expanded.
	if (BlendOutputPlaced(psState, psInst, psDestGroup, psSrcGroup) && BlendConstantsUniform(psState, psInst, psDetails)) {
		return ZEL_TRUE;
	}
	ExpandBlend(psState, psInst);
	// The instruction has been freed by now, so the caller must not touch it again.
	return ZEL_FALSE;
}

/*
 * The walk of one block.
 */

static void ForgetOverwrittenCopies(ZOR_STATE *psState, TREE_MAP *psEquivSrcMap, const INST *psInst)
{
	// Once a temporary is written again, the copies taken from it hold an old value, so the whole
	// list for that source is dropped.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		if (psDest->uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		EQUIV_SRC_NODE sKey = {psDest->uType, psDest->uNumber, nullptr, nullptr};
		if (TreeMapGet(psEquivSrcMap, &sKey) != nullptr) {
			TreeMapRemove(psState, psEquivSrcMap, &sKey, FreeEquivSrcNodeCallback, psState);
		}
	}
}

void SetupInstRegisterGroups(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUnused)
{
	(void)pvUnused;
	EQUIV_SRC_DATA sEquivSrcData;
	// The map starts empty for each block, so a copy made in one block is not offered in another.
	sEquivSrcData.psEquivSrcMap =
	    TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(EQUIV_SRC_NODE)), CompareEquivSrcKeys, nullptr);
	ZEL_UINT32 uId = 0;
	INST *psNextInst;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNextInst) {
		// Taken before any change, so moves placed around the instruction are not visited and the
		// walk survives its removal.
		psNextInst = GetNextInst(psInst);
		// Ids rise in walk order; IsCRegMoveDead relies on that to tell whether a copy's recorded
		// use lies behind the current instruction.
		psInst->uId = uId++;
		if (psInst->eOpcode == ILMWRITE) {
			LowerLocalMemoryWrite(psState, psInst);
			continue;
		}
		// A PHI has no operand slots: its registers take what their other
		// references allow (its destination rule names register kinds, which
		// would narrow a temporary to predicates).
		if (psInst->eOpcode == IPHI) {
			continue;
		}
		if (psInst->eOpcode == IPSB_BLEND) {
			INST *psPrevInst = GetPrevInst(psInst);
			if (!SetupBlendRegisterGroups(psState, psInst)) {
				// The blend is gone, so the walk picks up after its former predecessor, or at the
				// head of the block if it had none. That way the new arithmetic gets its own
				// register groups.
				psNextInst = psPrevInst != nullptr ? GetNextInst(psPrevInst) : GetFirstInst(psBlock);
				continue;
			}
		}
		if (!GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS)) {
			ForEachDestRegGroup(psState, psInst, SetupDestRegGroup, nullptr);
		}
		ZOR_INST_TYPE eType = g_psInstDesc[psInst->eOpcode].eType;
		// These two types get no source set-up in this walk, though their destinations have been
		// grouped above.
		if (eType != ZOR_INST_TYPE_FLOAT && eType != ZOR_INST_TYPE_FLTCOMPARE) {
			SetupSrcRegGroups(psState, &sEquivSrcData, psInst);
		}
		// Must follow the source set-up: the instruction reads its sources before it writes, so
		// copies of the old value are still good for it.
		ForgetOverwrittenCopies(psState, sEquivSrcData.psEquivSrcMap, psInst);
	}
	// The callback also clears the pointers from the groups to their copies. Without that, a later
	// block would see records from this one, and AddCRegMove would fail its assert.
	TreeMapFree(psState, sEquivSrcData.psEquivSrcMap, FreeEquivSrcNodeCallback, psState);
}
