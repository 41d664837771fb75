// The rewrites that uniformity pays for, run by AnalyseUniformity once every
// register and block has its state.
#include <cstdint>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/call_order.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "cfg/walk.h"
#include "data/tree_map.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/opcode.h"
#include "ir/operand.h"
#include "ir/simplify.h"
#include "ir/test_type.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "opt/pending_passes.h"
#include "opt/uniform.h"
#include "opt/cse.h"

// Source of an iteration that indexes its input array.
#define ITERATION_INDEX_ARG 2U
// Source of a projected iteration where W's coefficients start.
#define FITERATION_WCOEFF_ARG_START 5U
// Buffer types of the flat forms' memory dependencies.
#define LDST_BUFFER_TYPE_GLOBAL 6U
// Passed to ResetMemDeps for the scratch form of a split flat access; the global form passes the
// type above, and the local form passes LDST_BUFFER_TYPE_LOCALM.
#define LDST_BUFFER_TYPE_SCRATCH 2U
// A flat address whose high word is this lies in local memory.
#define FLAT_LOCAL_ADDRESS_HIGH 0x10000U
// The special register holding an instance's slot number.
#define SPECIAL_REGISTER_INSTANCE_SLOT 14U
// Bound of the loop that LoopDivergentVertexOutputWrite builds. The counter takes the values 0 to
// 127 and the loop leaves when the incremented counter equals 128, so each slot number below 128
// gets exactly one round.
#define INSTANCE_SLOT_COUNT 128U
// Sources of a vertex-output write.
#define VSWRITE_OFFSET_ARG 1U
// At most this many coordinates feed a gradient.
#define MAX_GRADIENT_COORDS 4U

/*
 * Gradients of uniform values.
 */

typedef enum UNIFORM_GRADIENT_ACTION_TAG : ZEL_UINT32 {
	// A lane exchange of a uniform value reads the value itself.
	UNIFORM_GRADIENT_MOVE_SOURCE,
	// The derivative of a uniform value is zero.
	UNIFORM_GRADIENT_MOVE_ZERO,
	// Implicit derivatives of uniform coordinates select the base level.
	UNIFORM_GRADIENT_SAMPLE_LEVEL0,
} UNIFORM_GRADIENT_ACTION;

// One row per opcode that depends on differences between neighbouring instances, with the rewrite
// to use when its coordinates are uniform.
typedef struct GRADIENT_OPCODE_TAG {
	IOPCODE eOpcode;
	UNIFORM_GRADIENT_ACTION eUniformAction;
} GRADIENT_OPCODE;

// ApplyUniformityRewrites walks this table twice, first to simplify and later to lift iterations.
// Each action changes the opcode to IMOV or ISMPLOD, neither of which has a row here, so the
// second walk meets only the operations whose coordinates were not all uniform.
static const GRADIENT_OPCODE g_asGradientOpcodes[] = {
    {ISMP, UNIFORM_GRADIENT_SAMPLE_LEVEL0},      {ISMPBIAS, UNIFORM_GRADIENT_SAMPLE_LEVEL0},
    {IFDSX, UNIFORM_GRADIENT_MOVE_ZERO},         {IFDSY, UNIFORM_GRADIENT_MOVE_ZERO},
    {IFDSX_FINE, UNIFORM_GRADIENT_MOVE_ZERO},    {IFDSY_FINE, UNIFORM_GRADIENT_MOVE_ZERO},
    {IFDSX_ALT, UNIFORM_GRADIENT_MOVE_SOURCE},   {IFDSY_ALT, UNIFORM_GRADIENT_MOVE_SOURCE},
};
#define GRADIENT_OPCODE_COUNT (sizeof(g_asGradientOpcodes) / sizeof(g_asGradientOpcodes[0]))

// Handed to the callbacks as their untyped context pointer. It starts zeroed, and the two maps
// rely on that: null means not made yet.
typedef struct REWRITE_CONTEXT_TAG {
	const UNIFORMITY_MAPS *psMaps;
	// Set from the current table row before each walk of the first gradient pass; no other pass
	// reads it.
	UNIFORM_GRADIENT_ACTION eAction;
	// Set when a block's group condition was simplified; it decides whether dead instructions and
	// blocks are cleaned up afterwards.
	ZEL_BOOL bChanged;
	// Set once any iteration was expanded, which later calls for common subexpression elimination
	// and arithmetic simplification.
	ZEL_BOOL bIterationExpanded;
	// The gradient-lift map: {function label, iteration} by the iteration's content.
	TREE_MAP *psLiftMap;
	// Labels of the functions that run only inside the main program's first
	// fragment (itself included), made on first need.
	TREE_MAP *psMainOnlyFuncs;
} REWRITE_CONTEXT;

static ZEL_BOOL ArgUniform(ZOR_STATE *psState, const REWRITE_CONTEXT *psCtx, const ARG *psArg)
{
	return IsArgUniform(psState, psCtx->psMaps, psArg);
}

// One coordinate that is not uniform is enough to refuse. An empty range counts as uniform,
// because the loop then finds nothing to object to.
static ZEL_BOOL CoordinatesUniform(ZOR_STATE *psState, const REWRITE_CONTEXT *psCtx, const INST *psInst)
{
	ZEL_UINT32 uFirst = 0;
	ZEL_UINT32 uCount = 0;
	GetCoordinateSrcRange(psState, psInst, &uFirst, &uCount);
	for (ZEL_UINT32 uArg = uFirst; uArg < uFirst + uCount; uArg++) {
		if (!ArgUniform(psState, psCtx, &psInst->asArg[uArg])) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

static void SimplifyUniformGradient(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	if (!CoordinatesUniform(psState, psCtx, psInst)) {
		return;
	}
	switch (psCtx->eAction) {
	case UNIFORM_GRADIENT_MOVE_SOURCE: {
		// Copied by value before the opcode changes and written back afterwards, so the move does
		// not depend on what SetOpcode leaves in the source array.
		ARG sSrc = psInst->asArg[0];
		SetOpcode(psState, psInst, IMOV);
		SetSrcFromArg(psState, psInst, 0, &sSrc);
		break;
	}
	case UNIFORM_GRADIENT_MOVE_ZERO:
		SetOpcode(psState, psInst, IMOV);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		break;
	case UNIFORM_GRADIENT_SAMPLE_LEVEL0:
		// The explicit level takes the same source that holds the bias of an ISMPBIAS, so the bias
		// is dropped here. With zero derivatives the base level is chosen whatever finite bias is
		// added.
		SetSrc(psState, psInst, SMP_LOD_ARG_START, ZOR_REGTYPE_IMMEDIATE, 0);
		ModifyOpcode(psState, psInst, ISMPLOD);
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

/*
 * Group operations of uniform values.
 */

static void ShaderGroupOfUniform(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	// Only source 0 decides. When it is the same for the whole group, the conversion helper
	// replaces the group operation with a move.
	if (ArgUniform(psState, static_cast<REWRITE_CONTEXT *>(pvCtx), &psInst->asArg[0])) {
		ConvertShaderGroupToMove(psState, psInst);
	}
}

static void SimplifyUniformGroupCond(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	// The block type is tested first because u.sCond is meaningful only for a conditional block;
	// the short circuit keeps the later tests from reading another member of the union.
	if (psBlock->eType != CBTYPE_COND || psBlock->u.sCond.eGroupOp == SHADER_GROUP_OP_NONE ||
	    !ArgUniform(psState, psCtx, &psBlock->u.sCond.sPredSrc)) {
		return;
	}
	switch (psBlock->u.sCond.eGroupOp) {
	// Any and all of a value that is the same everywhere are both that value. The block stays
	// conditional on the same predicate, only without the group operation.
	case SHADER_GROUP_OP_ANY:
	case SHADER_GROUP_OP_ALL:
		psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_NONE;
		break;
	// Every instance holds the same predicate value, so the test for equality is true whatever
	// that value is, and successor 0, the true side, is the one kept.
	case SHADER_GROUP_OP_EQUAL:
		RetainSingleSuccessor(psState, psBlock, 0, nullptr);
		break;
	// The opposite case: uniform values never differ, so the test is false and successor 1 is
	// kept.
	case SHADER_GROUP_OP_NOTEQUAL:
		RetainSingleSuccessor(psState, psBlock, 1, nullptr);
		break;
	default:
		ZOR_UNREACHABLE();
	}
	psCtx->bChanged = ZEL_TRUE;
}

// The first valid instance holds the same value as all the others when the source is uniform, so a
// plain move of source 0 gives the same result. Selections with a divergent source keep their
// opcode and reach SelectIntoUniformTemp later.
static void SelectFirstValidOfUniform(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	if (ArgUniform(psState, static_cast<REWRITE_CONTEXT *>(pvCtx), &psInst->asArg[0])) {
		SetOpcode(psState, psInst, IMOV);
	}
}

/*
 * Iterations and samples.
 */

static void CheckIteration(ZOR_STATE *psState, const INST *psIterInst)
{
	// Precondition shared by both passes over iterations: the opcode is one of the two iteration
	// forms, and a projected one must have its W coefficients in place.
	ZOR_ASSERT_TEXT(psIterInst->eOpcode == IFITERATION || psIterInst->eOpcode == IFITERATIONP,
	                "psIterInst->eOpcode == IFITERATION || psIterInst->eOpcode == IFITERATIONP");
	ZOR_ASSERT_TEXT(psIterInst->eOpcode == IFITERATION ||
	                    psIterInst->asArg[FITERATION_WCOEFF_ARG_START].uType != ZOR_REGTYPE_NOINDEX,
	                "psIterInst->eOpcode == IFITERATION || "
	                "psIterInst->asArg[FITERATION_WCOEFF_ARG_START].uType != ZOR_REGTYPE_NOINDEX");
}

// The iteration hardware indexes an input array with one index for the group.
static void ExpandDivergentlyIndexedIteration(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	CheckIteration(psState, psInst);
	const ARG *psIndex = &psInst->asArg[ITERATION_INDEX_ARG];
	// Only an index in the divergent state causes an expansion. An index in another state stays as
	// it is here, and CopyIterationIndexToUniform later gives it a uniform temporary if it is not
	// in one already.
	if (psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE ||
	    GetRegisterState(psState, psCtx->psMaps, psIndex->uType, psIndex->uNumber) != REGISTER_STATE_DIVERGENT) {
		return;
	}
	// A program with a divergently indexed iteration needs this hook installed; there is no
	// fallback.
	ZOR_ASSERT(psState->pfnExpandIterationHook != nullptr);
	psState->pfnExpandIterationHook(psState, psInst, ZEL_FALSE);
	psCtx->bIterationExpanded = ZEL_TRUE;
}

// The sample hardware reads a bias or level of detail for the whole group from
// source 18; a per-instance one goes among the data sources.
static void MoveDivergentLODToData(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	const ARG *psLOD = &psInst->asArg[SMP_LOD_ARG_START];
	// An absent level or bias and a uniform one both stay in source 18. The move below marks that
	// source unused, so an instruction already converted would also return here.
	if (psLOD->uType == ZOR_REGTYPE_UNUSEDSOURCE || ArgUniform(psState, psCtx, psLOD)) {
		return;
	}
	SMP_PARAMS *psSmp = psInst->u.psSmp;
	ZEL_UINT32 uIndex = GetSmpLODArgIndex(psState, psInst);
	// The data sources start at source 0, so the insertion index may equal the current size, which
	// appends. The size itself must be strictly below the maximum because one more source is about
	// to be added.
	ZOR_ASSERT(uIndex <= psSmp->uDataSize && psSmp->uDataSize < SMP_MAX_DATA_ARGS);
	// Shifts from the top down so that no source is overwritten before it has moved. With a data
	// size of 4 and an index of 2, source 3 goes to 4, then 2 goes to 3, and the level of detail
	// lands in source 2, making the size 5.
	for (ZEL_UINT32 uArg = psSmp->uDataSize; uArg > uIndex; uArg--) {
		MoveSrc(psState, psInst, uArg, psInst, uArg - 1);
	}
	MoveSrc(psState, psInst, uIndex, psInst, SMP_LOD_ARG_START);
	psSmp->uDataSize++;
	SetSrcUnused(psState, psInst, SMP_LOD_ARG_START);
}

/*
 * Lifting iterations and depth reads out of divergent code.
 */

typedef struct LIFT_ENTRY_TAG {
	// Label of the function the iteration is lifted into, which need not be the one it came from.
	// Iterations from several subroutines that all go to the main entry therefore share a label
	// and can be merged.
	ZEL_UINT32 uFuncLabel;
	INST *psInst;
} LIFT_ENTRY;

// Orders by function label first and by instruction content second. Two entries compare equal only
// within one function, which lets LiftIteration look for a common dominator of their blocks in a
// single flow graph.
static ZEL_INT32 CompareLiftEntries(void *pvState, const void *pvA, const void *pvB)
{
	const LIFT_ENTRY *psA = static_cast<const LIFT_ENTRY *>(pvA);
	const LIFT_ENTRY *psB = static_cast<const LIFT_ENTRY *>(pvB);
	if (psA->uFuncLabel != psB->uFuncLabel) {
		return psA->uFuncLabel < psB->uFuncLabel ? -1 : 1;
	}
	return CompareInstPtrs(static_cast<ZOR_STATE *>(pvState), &psA->psInst, &psB->psInst);
}

// Marks the functions that only the main program's first fragment reaches:
// a value computed in its entry block is there before any of them runs.
static void FindMainOnlyFuncs(ZOR_STATE *psState, REWRITE_CONTEXT *psCtx)
{
	// Membership in this map is the mark; lookups only compare the result with null. As an
	// example, if main calls A, and B is called both by A and by a function without a mark, A is
	// marked and B is not.
	psCtx->psMainOnlyFuncs = TreeMapCreateUInt(psState);
	ZEL_UINT32 uNumFuncs = 0;
	FUNC **apsFuncs = GetFuncsInCallOrder(psState, ZEL_FALSE, &uNumFuncs);
	for (ZEL_UINT32 uFunc = 0; uFunc < uNumFuncs; uFunc++) {
		FUNC *psFunc = apsFuncs[uFunc];
		ZEL_BOOL bMainOnly = psFunc == psState->psMainFirstFragment ? ZEL_TRUE : ZEL_FALSE;
		// A function with no call sites that is not the main fragment stays unmarked, since
		// nothing shows that the main entry runs before it.
		if (!bMainOnly && psFunc->psCallSiteHead != nullptr) {
			// Callers come first, so their marks are final.
			bMainOnly = ZEL_TRUE;
			// All callers must be marked; the first unmarked one clears the flag and ends the
			// loop.
			for (const INST *psCall = psFunc->psCallSiteHead; psCall != nullptr && bMainOnly;
			     psCall = psCall->u.psCall->psNextCallSite) {
				const FUNC *psCaller = psCall->psBlock->psOwner->psFunc;
				bMainOnly = TreeMapGetUInt(psCtx->psMainOnlyFuncs, psCaller->uLabel) != nullptr ? ZEL_TRUE : ZEL_FALSE;
			}
		}
		if (bMainOnly) {
			TreeMapSetUInt(psState, psCtx->psMainOnlyFuncs, psFunc->uLabel, psFunc);
		}
	}
	ZorFreeArray(psState, &apsFuncs, uNumFuncs);
}

// Where code of psBlock runs for the whole group: its nearest dominator that
// every instance reaches together, or the main program's entry when its
// function is not entered by the group together. A subroutine then reads the
// value across its calls, as it reads a constant input defined in the main
// program; NULL when the main entry does not run before every call of the
// function, or holds a call itself (the value would come after it).
static CODEBLOCK *GetUniformTargetBlock(ZOR_STATE *psState, REWRITE_CONTEXT *psCtx, CODEBLOCK *psBlock)
{
	CFG *psCfg = psBlock->psOwner;
	// An entry without bUniformPred means that the dominator walk below might find no uniform
	// block at all, so these functions take the route through the main program.
	if (!psCfg->psEntry->bUniformPred) {
		CFG *psMainCfg = &psState->psMainFirstFragment->sCfg;
		if (psMainCfg == psCfg) {
			return psMainCfg->psEntry;
		}
		// Made once and kept in the context, so later lifts and depth reads reuse it until
		// FreeLiftMaps.
		if (psCtx->psMainOnlyFuncs == nullptr) {
			FindMainOnlyFuncs(psState, psCtx);
		}
		if (TreeMapGetUInt(psCtx->psMainOnlyFuncs, psCfg->psFunc->uLabel) == nullptr ||
		    IsCall(psState, psMainCfg->psEntry, nullptr)) {
			return nullptr;
		}
		return psMainCfg->psEntry;
	}
	CODEBLOCK *psWalk = psBlock;
	// Climbs the dominator tree, so each step goes to a block that runs before psBlock on every
	// path. The entry was checked above to be uniform, so the walk stops there at the latest. The
	// dominators must be current, which ApplyUniformityRewrites sees to before lifting.
	while (!psWalk->bUniformPred) {
		psWalk = psWalk->sDomNode.psParent;
		ZOR_ASSERT_TEXT(psWalk != nullptr, "psDomBlock != NULL");
	}
	return psWalk;
}

static void MoveInstToEnd(ZOR_STATE *psState, INST *psInst, CODEBLOCK *psTo)
{
	RemoveInst(psState, psInst->psBlock, psInst);
	AppendInst(psState, psTo, psInst);
}

// Moves one iteration to the block its group reaches together, or folds it into an equal iteration
// lifted earlier. Without a target block the iteration is left untouched, predicate included.
static void LiftIteration(ZOR_STATE *psState, REWRITE_CONTEXT *psCtx, INST *psLiftInst)
{
	CODEBLOCK *psTarget = GetUniformTargetBlock(psState, psCtx, psLiftInst->psBlock);
	if (psTarget == nullptr) {
		return;
	}
	// The value must now be computed for instances that would have skipped it.
	// LiftGradientIterations has already kept out predicated iterations that fall back on an old
	// destination, so no result is lost. Clearing comes before the lookup so that the content
	// compared is that of the lifted form.
	ClearPredicate(psState, psLiftInst);
	if (psCtx->psLiftMap == nullptr) {
		psCtx->psLiftMap =
		    TreeMapCreate(psState, static_cast<ZEL_UINT32>(sizeof(LIFT_ENTRY)), CompareLiftEntries, psState);
	}
	LIFT_ENTRY sKey = {psTarget->psOwner->psFunc->uLabel, psLiftInst};
	const LIFT_ENTRY *psExisting = static_cast<const LIFT_ENTRY *>(TreeMapGet(psCtx->psLiftMap, &sKey));
	if (psExisting != nullptr) {
		INST *psExistingInst = psExisting->psInst;
		ZOR_ASSERT_TEXT(psExistingInst != psLiftInst, "psExistingInst != psLiftInst");
		// The earlier iteration may sit in a block that does not dominate this target. If the two
		// are opposite arms of a uniform branch, for example, the survivor has to move up to a
		// uniform block above both before it can serve the uses of each.
		CODEBLOCK *psDomBlock = FindCommonDominator(psState, psExistingInst->psBlock, psTarget, ZEL_FALSE);
		// No shared uniform dominator: the copies stay apart.
		if (psDomBlock != nullptr && psDomBlock->bUniformPred) {
			// The uses are redirected before the duplicate is freed. The freed instruction is the
			// one that was never entered in the map, so the map keeps pointing at a live
			// instruction.
			UseDefReplaceAllUses(psState, &psLiftInst->asDest[0], &psExistingInst->asDest[0]);
			if (psExistingInst->psBlock != psDomBlock) {
				MoveInstToEnd(psState, psExistingInst, psDomBlock);
			}
			RemoveAndFreeInst(psState, psLiftInst);
			return;
		}
	}
	MoveInstToEnd(psState, psLiftInst, psTarget);
	// When an equal iteration exists but could not be merged, the map keeps the first one, and
	// later duplicates are compared with that one only.
	if (psExisting == nullptr) {
		TreeMapSet(psState, psCtx->psLiftMap, &sKey);
	}
}

// A derivative compares the values of neighbouring instances, so its inputs must be computed even
// by instances that do not enter the divergent block. This moves the iterations that feed the
// coordinates; the gradient operation itself stays where it is.
static void LiftGradientIterations(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	if (psInst->psBlock->bUniformPred) {
		return;
	}
	ZEL_UINT32 uFirst = 0;
	ZEL_UINT32 uGradArgCount = 0;
	GetCoordinateSrcRange(psState, psInst, &uFirst, &uGradArgCount);
	INST *apsInstsToLift[MAX_GRADIENT_COORDS];
	ZOR_ASSERT_TEXT(uGradArgCount <= MAX_GRADIENT_COORDS, "uGradArgCount <= ARRAY_SIZE(apsInstsToLift)");
	ZEL_UINT32 uToLift = 0;
	// Candidates are collected first and lifted only after the loop. One coordinate that does not
	// come directly from an iteration returns from here with nothing moved, even if earlier
	// coordinates qualified.
	for (ZEL_UINT32 uArg = uFirst; uArg < uFirst + uGradArgCount; uArg++) {
		INST *psGradDefInst = UseDefGetDefInstOfSrc(psState, psInst, uArg, nullptr);
		if (psGradDefInst == nullptr ||
		    (psGradDefInst->eOpcode != IFITERATION && psGradDefInst->eOpcode != IFITERATIONP)) {
			return;
		}
		// An indexed iteration also reads its index register, which need not be available in the
		// target block. It is passed over, while the other coordinates can still be lifted.
		if (psGradDefInst->asArg[ITERATION_INDEX_ARG].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
			continue;
		}
		ZOR_ASSERT_TEXT(psGradDefInst->uDestCount == 1, "psGradDefInst->uDestCount == 1");
		// A predicated iteration with an old destination yields that old value wherever its
		// predicate is false. Lifting clears the predicate and would lose the old value, so such
		// an iteration stays.
		ZEL_BOOL bKeepsOld = (!NoPredicate(psState, psGradDefInst) && psGradDefInst->apsOldDest != nullptr &&
		                      psGradDefInst->apsOldDest[0] != nullptr)
		                         ? ZEL_TRUE
		                         : ZEL_FALSE;
		if (bKeepsOld || psGradDefInst->psBlock->bUniformPred) {
			continue;
		}
		// One iteration may feed two coordinates, as when both are the same value. Lifting it
		// twice would make it meet itself in the map or touch it after it was freed, so it is
		// listed once.
		ZEL_BOOL bSeen = ZEL_FALSE;
		for (ZEL_UINT32 uLift = 0; uLift < uToLift; uLift++) {
			bSeen = apsInstsToLift[uLift] == psGradDefInst ? ZEL_TRUE : bSeen;
		}
		if (!bSeen) {
			apsInstsToLift[uToLift++] = psGradDefInst;
		}
	}
	for (ZEL_UINT32 uLift = 0; uLift < uToLift; uLift++) {
		LiftIteration(psState, psCtx, apsInstsToLift[uLift]);
	}
}

static void HoistDepthStencilRead(ZOR_STATE *psState, INST *psReadInst, void *pvCtx)
{
	REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	ZOR_ASSERT_TEXT(psReadInst->eOpcode == IISP_READ_STENCIL || psReadInst->eOpcode == IISP_READ_DEPTH,
	                "psReadInst->eOpcode == IISP_READ_STENCIL || psReadInst->eOpcode == IISP_READ_DEPTH");
	// Here the group already runs the read together, so there is nothing to gain from a move.
	if (psReadInst->psBlock->bUniformPred) {
		return;
	}
	ZOR_ASSERT_TEXT(psReadInst->uDestCount == 1, "psReadInst->uDestCount == 1");
	CODEBLOCK *psTarget = GetUniformTargetBlock(psState, psCtx, psReadInst->psBlock);
	if (psTarget == nullptr) {
		return;
	}
	// The old destination supplies the result where the read does not write one. The read gets a
	// fresh temporary, and a move left at the original place takes over the destination, the old
	// value and the predicate. Then only the read itself has to travel.
	if (psReadInst->apsOldDest != nullptr && psReadInst->apsOldDest[0] != nullptr) {
		INST *psMove = AllocateInst(psState, psReadInst);
		SetOpcode(psState, psMove, IMOV);
		CopyPredicate(psState, psMove, psReadInst);
		MoveDestAndPartialDest(psState, psMove, 0, psReadInst, 0);
		ARG sNew = MakeNewTempArg(psState);
		SetDestFromArg(psState, psReadInst, 0, &sNew);
		SetSrcFromArg(psState, psMove, 0, &sNew);
		InsertInstAfter(psState, psReadInst->psBlock, psMove, psReadInst);
	}
	// Must follow the copying of the predicate to the move above, which still needs it.
	ClearPredicate(psState, psReadInst);
	// Unlike lifted iterations, equal reads are not merged here; each one moves on its own.
	MoveInstToEnd(psState, psReadInst, psTarget);
}

/*
 * Geometry emits, flat accesses and vertex-output writes.
 */

static void CheckDivergentEmits(ZOR_STATE *psState)
{
	LIST_ITERATOR sItr;
	for (InstListItrInit(psState, IEMIT, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
		if (sItr.psCurrent == nullptr) {
			continue;
		}
		INST *psEmitInst = INST_FROM_OPCODE_ENTRY(sItr.psCurrent);
		ZOR_ASSERT_TEXT(psEmitInst->eOpcode == IEMIT, "psEmitInst->eOpcode == IEMIT");
		ZEL_UINT32 eOperation = psEmitInst->u.psEmit->eOperation;
		ZOR_ASSERT_TEXT(eOperation == EMIT_OPERATION_EMIT || eOperation == EMIT_OPERATION_EMIT_THEN_CUT ||
		                    eOperation == EMIT_OPERATION_CUT,
		                "psEmitInst->u.psEmit->eOperation == EMIT_OPERATION_EMIT || psEmitInst->u.psEmit->eOperation "
		                "== EMIT_OPERATION_EMIT_THEN_CUT || psEmitInst->u.psEmit->eOperation == "
		                "EMIT_OPERATION_CUT");
		// One emit or cut outside uniform control flow marks the whole program, so the search can
		// end. It leaves by break and not by return so that the iterator is still finished below.
		if (!psEmitInst->psBlock->bUniformPred) {
			psState->uFlags |= ZOR_FLAGS_DIVERGENT_EMIT;
			break;
		}
	}
	ListItr_Finish(&sItr);
}

// Describes how one flat opcode is split: the opcode for each kind of memory and where its
// deciding sources sit.
typedef struct FLAT_ACCESS_DESC_TAG {
	IOPCODE eFlatOpcode;
	IOPCODE eGlobalOpcode;
	IOPCODE eLocalOpcode;
	IOPCODE eScratchOpcode;
	// Source with the low word of the address; the high word is the next source.
	ZEL_UINT32 uAddressArg;
	ZEL_UINT32 uIsGlobalArg;
} FLAT_ACCESS_DESC;

// The load has its address in sources 0 and 1, the store in sources 2 and 3. Both keep the
// predicate that says whether the address is global in source 6.
static const FLAT_ACCESS_DESC g_asFlatAccessDescs[] = {
    {ILDFLAT, ILDFLATGLOBAL, ILDMOVLOCAL, ILDMOVPRIVATE, 0, 6},
    {ISTFLAT, ISTFLATGLOBAL, ISTMOVLOCAL, ISTMOVPRIVATE, 2, 6},
};

// Splits at psInst and returns the new upper part, while the existing block object becomes the
// lower part. If that block was the function's entry, the upper part must take over, or the
// function would start in the middle of its old first block.
static CODEBLOCK *SplitBlockAround(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eSplitPos)
{
	CODEBLOCK *psLower = psInst->psBlock;
	CODEBLOCK *psUpper = SplitBlock(psState, psLower, eSplitPos, psInst);
	if (psLower->psOwner->psEntry == psLower) {
		psLower->psOwner->psEntry = psUpper;
	}
	return psUpper;
}

// PHI sources follow the order of a block's predecessors, so this index is also the number of the
// PHI source for psPred. The edge must already exist.
static ZEL_UINT32 PredIndexOf(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psPred)
{
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		if (psBlock->asPreds[uPred].psDest == psPred) {
			return uPred;
		}
	}
	ZOR_UNREACHABLE();
}

// The copy starts with the memory dependencies of the instruction it was made from, so they are
// reset for the new kind of memory.
static INST *MakeFlatForm(ZOR_STATE *psState, INST *psFrom, IOPCODE eOpcode, ZEL_UINT32 eBufferType,
                          CODEBLOCK *psBlock)
{
	INST *psForm = CopyInst(psState, psFrom);
	ModifyOpcode(psState, psForm, eOpcode);
	ResetMemDeps(psState, psForm, eBufferType);
	AppendInst(psState, psBlock, psForm);
	return psForm;
}

// A flat access through a per-instance address may reach global, local and
// scratch memory in one group: one path per kind of memory.
static void SplitDivergentFlatAccess(ZOR_STATE *psState, INST *psFlatInst, const FLAT_ACCESS_DESC *psDesc,
                                     const REWRITE_CONTEXT *psCtx)
{
	const ARG *psAddrLow = &psFlatInst->asArg[psDesc->uAddressArg];
	const ARG *psAddrHigh = &psFlatInst->asArg[psDesc->uAddressArg + 1];
	// Both words have to be uniform for the access to stay whole; the kind of memory is judged
	// from the high word and the global predicate, and the address needs both.
	if (IsArgUniform(psState, psCtx->psMaps, psAddrLow) && IsArgUniform(psState, psCtx->psMaps, psAddrHigh)) {
		return;
	}
	// A caller's program can predicate the access; the three paths are not
	// built under a predicate, so such a program is refused, not aborted.
	if (!NoPredicate(psState, psFlatInst)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Predicated flat memory access through a per-instance address.");
	}
	// Taken by value because this source is marked unused on the instruction further down.
	ARG sIsGlobalPred = psFlatInst->asArg[psDesc->uIsGlobalArg];
	ZOR_ASSERT_TEXT(sIsGlobalPred.uType == ZOR_REGTYPE_PREDICATE, "sIsGlobalPred.uType == ZOR_REGTYPE_PREDICATE");

	CODEBLOCK *psLower = psFlatInst->psBlock;
	// The resulting shape is: the upper block branches to the global path or to a second test,
	// that test branches to the local or scratch path, and all three paths meet in the lower
	// block.
	CODEBLOCK *psUpper = SplitBlockAround(psState, psFlatInst, SPLIT_POS_AFTER_INST);
	CFG *psCfg = psLower->psOwner;
	CODEBLOCK *psGlobal = AllocateBlock(psState, psCfg);
	CODEBLOCK *psTest = AllocateBlock(psState, psCfg);
	CODEBLOCK *psLocal = AllocateBlock(psState, psCfg);
	CODEBLOCK *psScratch = AllocateBlock(psState, psCfg);
	// The first block is taken when the predicate is true. An address with a false predicate and
	// high word 0x10000 goes through psTest to psLocal; with a false predicate and high word 0 it
	// ends in psScratch.
	SetBlockConditional(psState, psUpper, sIsGlobalPred.uNumber, psGlobal, psTest, ZEL_FALSE);
	ARG sIsLocal;
	ARG sLocalHigh = MakeImmediateArg(psState, FLAT_LOCAL_ADDRESS_HIGH);
	EmitTestToNewPredicate(psState, psTest, psFlatInst, nullptr, IUCOMP32, &sIsLocal, TEST_TYPE_EQ, psAddrHigh,
	                       &sLocalHigh);
	SetBlockConditional(psState, psTest, sIsLocal.uNumber, psLocal, psScratch, ZEL_FALSE);

	// The original instruction becomes the global form. The local and scratch forms are copied
	// from it afterwards, so they inherit the cleared predicate source and, in SSA form, the
	// missing destinations.
	MoveInstToEnd(psState, psFlatInst, psGlobal);
	ModifyOpcode(psState, psFlatInst, psDesc->eGlobalOpcode);
	ResetMemDeps(psState, psFlatInst, LDST_BUFFER_TYPE_GLOBAL);
	SetSrcUnused(psState, psFlatInst, psDesc->uIsGlobalArg);
	// In SSA form each form writes its own temporaries and a PHI per
	// destination joins them: the destinations leave before the copies.
	const ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	const ZEL_UINT32 uDestCount = psFlatInst->uDestCount;
	ARG *asDests = nullptr;
	if (bSSA && uDestCount > 0) {
		asDests = ZorAllocArray<ARG>(psState, uDestCount);
		// Only temporaries are taken away here. A destination of another type stays on the
		// instruction and is copied to all three forms.
		for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
			asDests[uDest] = psFlatInst->asDest[uDest];
			if (asDests[uDest].uType == ZOR_REGTYPE_TEMP) {
				SetDestUnused(psState, psFlatInst, uDest);
			}
		}
	}
	INST *apsForms[3] = {psFlatInst, nullptr, nullptr};
	apsForms[1] = MakeFlatForm(psState, psFlatInst, psDesc->eLocalOpcode, LDST_BUFFER_TYPE_LOCALM, psLocal);
	apsForms[2] = MakeFlatForm(psState, psFlatInst, psDesc->eScratchOpcode, LDST_BUFFER_TYPE_SCRATCH, psScratch);
	CODEBLOCK *apsFormBlocks[3] = {psGlobal, psLocal, psScratch};
	for (CODEBLOCK *psFormBlock : apsFormBlocks) {
		SetBlockUnconditional(psState, psFormBlock, psLower);
	}
	// Outside SSA form the three paths may write the same registers, so no join is needed. A store
	// without destinations also ends here.
	if (asDests == nullptr) {
		return;
	}
	for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
		if (asDests[uDest].uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		// The PHI defines the original destination, so the code after the access keeps reading the
		// register it read before.
		INST *psPhi = EmitPhiInst(psState, psLower, psFlatInst, &asDests[uDest]);
		// Counts the predecessors only after the three paths have been linked to psLower; made
		// earlier, the PHI would have too few sources.
		SetArgumentCount(psState, psPhi, psLower->uNumPreds);
		for (ZEL_UINT32 uForm = 0; uForm < 3; uForm++) {
			ARG sFormDest = MakeNewTempArg(psState);
			SetDestFromArg(psState, apsForms[uForm], uDest, &sFormDest);
			// The source is found by block and not by uForm, because the order of the predecessors
			// need not match the order of the forms.
			SetSrcFromArg(psState, psPhi, PredIndexOf(psState, psLower, apsFormBlocks[uForm]), &sFormDest);
		}
	}
	ZorFreeArray(psState, &asDests, uDestCount);
}

static void SplitDivergentFlatAccessCallback(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	// The callback gets only the shared context, so it finds the row again by opcode. None of the
	// three forms uses a flat opcode from the table, so an access that was split is not split
	// again.
	for (const FLAT_ACCESS_DESC &sDesc : g_asFlatAccessDescs) {
		if (sDesc.eFlatOpcode == psInst->eOpcode) {
			SplitDivergentFlatAccess(psState, psInst, &sDesc, static_cast<const REWRITE_CONTEXT *>(pvCtx));
			return;
		}
	}
}

// A vertex-output write takes one offset for the group: with per-instance
// offsets it runs once per instance slot, each round enabled for one instance.
static void LoopDivergentVertexOutputWrite(ZOR_STATE *psState, INST *psWrite, void *pvCtx)
{
	const REWRITE_CONTEXT *psCtx = static_cast<const REWRITE_CONTEXT *>(pvCtx);
	if (ArgUniform(psState, psCtx, &psWrite->asArg[VSWRITE_OFFSET_ARG])) {
		return;
	}
	// The split comes before the write, so the existing block keeps the write and what follows it.
	// The write then moves into the loop body, which leaves this block as the loop's exit.
	CODEBLOCK *psExit = psWrite->psBlock;
	CODEBLOCK *psPre = SplitBlockAround(psState, psWrite, SPLIT_POS_BEFORE_INST);
	CFG *psCfg = psExit->psOwner;
	CODEBLOCK *psHeader = AllocateBlock(psState, psCfg);
	CODEBLOCK *psBody = AllocateBlock(psState, psCfg);
	CODEBLOCK *psLatch = AllocateBlock(psState, psCfg);
	// All instances go round the loop together, so header and latch are as uniform as the block
	// before the loop. The body is not marked, since a round enables it for a single instance.
	psHeader->bUniformPred = psPre->bUniformPred;
	psLatch->bUniformPred = psPre->bUniformPred;

	ARG sSlot;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, SPECIAL_REGISTER_INSTANCE_SLOT, PROGRAM_MAIN,
	                         &sSlot, ZEL_FALSE);
	ARG sZero = MakeImmediateArg(psState, 0);
	ARG sOne = MakeImmediateArg(psState, 1);
	ARG sSlotCount = MakeImmediateArg(psState, INSTANCE_SLOT_COUNT);
	ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	// In SSA form the start value, the current value and the incremented value are three
	// temporaries joined by a PHI. Otherwise all three names stand for one register that is
	// updated in place.
	ARG sInitial = MakeNewUniformTempArg(psState);
	ARG sCounter = bSSA ? MakeNewUniformTempArg(psState) : sInitial;
	ARG sNext = bSSA ? MakeNewUniformTempArg(psState) : sInitial;
	EmitInst1Src(psState, psPre, psWrite, nullptr, IMOV, &sInitial, &sZero);
	SetBlockUnconditional(psState, psPre, psHeader);

	ARG sIsMine;
	// The body runs for the instance whose slot equals the counter. An instance in slot 5 skips
	// rounds 0 to 4, writes in round 5 and skips the rest.
	EmitTestToNewPredicate(psState, psHeader, psWrite, nullptr, IICOMP32, &sIsMine, TEST_TYPE_EQ, &sCounter, &sSlot);
	SetBlockConditional(psState, psHeader, sIsMine.uNumber, psBody, psLatch, ZEL_FALSE);

	ARG sOffset = MakeNewUniformTempArg(psState);
	// Only one instance is enabled here, so copying its offset into a uniform temporary loses
	// nothing. The copy is emitted before the write's offset source is replaced.
	EmitInst1Src(psState, psBody, psWrite, nullptr, ISWITCHVALUE, &sOffset, &psWrite->asArg[VSWRITE_OFFSET_ARG]);
	MoveInstToEnd(psState, psWrite, psBody);
	SetSrcFromArg(psState, psWrite, VSWRITE_OFFSET_ARG, &sOffset);
	SetBlockUnconditional(psState, psBody, psLatch);

	EmitInst2Src(psState, psLatch, psWrite, nullptr, IUADD32, &sNext, &sCounter, &sOne);
	ARG sDone;
	// Tests the incremented value: after the round for slot 127 it is 128 and the loop ends.
	// Testing the old counter would add a round that matches no slot.
	EmitTestToNewPredicate(psState, psLatch, psWrite, nullptr, IICOMP32, &sDone, TEST_TYPE_EQ, &sNext, &sSlotCount);
	SetBlockConditional(psState, psLatch, sDone.uNumber, psExit, psHeader, ZEL_TRUE);

	// Built last because the header needs both its edges, from psPre and from the latch, before
	// its predecessors can be counted and looked up.
	if (bSSA) {
		INST *psPhi = EmitPhiInst(psState, psHeader, psWrite, &sCounter);
		SetArgumentCount(psState, psPhi, psHeader->uNumPreds);
		SetSrcFromArg(psState, psPhi, PredIndexOf(psState, psHeader, psPre), &sInitial);
		SetSrcFromArg(psState, psPhi, PredIndexOf(psState, psHeader, psLatch), &sNext);
	}
}

/*
 * What the hardware needs of uniform operands.
 */

static void ClearVecArrayUniformFlags(ZOR_STATE *psState)
{
	// Entries of the array table can be null, and only arrays of temporaries are of interest.
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || psArray->uRegType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
			VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psArray->uBaseReg + uReg);
			if (psVReg != nullptr) {
				// The flag and the mask bit change together, so a register that belongs to an
				// array is no longer marked uniform and can no longer be given the
				// ZOR_REGTYPE_SLOT type.
				psVReg->bUniform = ZEL_FALSE;
				psVReg->sValidHwRegisterMask &= ~(1U << ZOR_REGTYPE_SLOT);
			}
		}
	}
}

// Stricter than ArgUniform: an immediate or another kind of register is refused even if its value
// is uniform, since the callers need a temporary that is itself uniform.
static ZEL_BOOL IsUniformTemp(ZOR_STATE *psState, const REWRITE_CONTEXT *psCtx, const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_TEMP && ArgUniform(psState, psCtx, psArg)) ? ZEL_TRUE : ZEL_FALSE;
}

// The iteration hardware reads its index from a uniform register.
static void CopyIterationIndexToUniform(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	const REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	CheckIteration(psState, psInst);
	const ARG *psIndex = &psInst->asArg[ITERATION_INDEX_ARG];
	if (psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE || IsUniformTemp(psState, psCtx, psIndex)) {
		return;
	}
	ARG sCopy = MakeNewUniformTempArg(psState);
	// The copy goes in front of the iteration and reads the old index before the source is
	// replaced. A uniform index that is not a temporary, such as an immediate, is copied as well.
	EmitInst1Src(psState, psInst->psBlock, psInst, psInst, ISWITCHVALUE, &sCopy, psIndex);
	SetSrcFromArg(psState, psInst, ITERATION_INDEX_ARG, &sCopy);
}

// Group selections write a uniform register.
static void SelectIntoUniformTemp(ZOR_STATE *psState, INST *psSelectInst, void *pvCtx)
{
	const REWRITE_CONTEXT *psCtx = static_cast<REWRITE_CONTEXT *>(pvCtx);
	ZOR_ASSERT_TEXT(psSelectInst->eOpcode == ISELECT_FIRST_VALID || psSelectInst->eOpcode == IBROADCAST ||
	                    psSelectInst->eOpcode == IBROADCAST_SAFE,
	                "psSelectInst->eOpcode == ISELECT_FIRST_VALID || psSelectInst->eOpcode == IBROADCAST || "
	                "psSelectInst->eOpcode == IBROADCAST_SAFE");
	// A destination that is already a uniform temporary needs no extra move.
	if (IsUniformTemp(psState, psCtx, &psSelectInst->asDest[0])) {
		return;
	}
	ARG sUniform = MakeNewUniformTempArg(psState);
	INST *psMove = AllocateInst(psState, psSelectInst);
	SetOpcode(psState, psMove, IMOV);
	CopyPredicate(psState, psMove, psSelectInst);
	// The move takes over the old destination together with any partial one, and it carries the
	// same predicate, so the original register is written under the same condition as before. The
	// selection keeps its own predicate and writes the new temporary.
	MoveDestAndPartialDest(psState, psMove, 0, psSelectInst, 0);
	SetDestFromArg(psState, psSelectInst, 0, &sUniform);
	SetSrcFromArg(psState, psMove, 0, &sUniform);
	InsertInstAfter(psState, psSelectInst->psBlock, psMove, psSelectInst);
}

static void FreeLiftMaps(ZOR_STATE *psState, REWRITE_CONTEXT *psCtx)
{
	// Each map exists only if some lift needed it, and the pointers are cleared so that a later
	// use would build them anew.
	if (psCtx->psLiftMap != nullptr) {
		TreeMapDestroy(psState, psCtx->psLiftMap);
		psCtx->psLiftMap = nullptr;
	}
	if (psCtx->psMainOnlyFuncs != nullptr) {
		TreeMapDestroy(psState, psCtx->psMainOnlyFuncs);
		psCtx->psMainOnlyFuncs = nullptr;
	}
}

// The order matters: simplifications come first so that the costlier rewrites see less, lifting
// follows while dominators are current, and the rewrites that add blocks come after it, as nothing
// in them asks for dominators. The operand fixes run last and so also cover instructions made by
// the earlier steps.
void ApplyUniformityRewrites(ZOR_STATE *psState, const UNIFORMITY_MAPS *psMaps)
{
	REWRITE_CONTEXT sCtx = {};
	sCtx.psMaps = psMaps;

	for (const GRADIENT_OPCODE &sRow : g_asGradientOpcodes) {
		sCtx.eAction = sRow.eUniformAction;
		ForAllInstsWithOpcode(psState, sRow.eOpcode, SimplifyUniformGradient, &sCtx);
	}
	ForAllInstsWithOpcode(psState, ISHADERGROUP, ShaderGroupOfUniform, &sCtx);
	sCtx.bChanged = ZEL_FALSE;
	DoOnAllFuncs(psState, nullptr, SimplifyUniformGroupCond, ZEL_TRUE, &sCtx);
	if (sCtx.bChanged) {
		UseDefEliminateDeadInsts(psState);
		// The arms left behind must go before dominators are asked again.
		CleanupAllCfgs(psState);
	}
	ForAllInstsWithOpcode(psState, ISELECT_FIRST_VALID, SelectFirstValidOfUniform, &sCtx);

	static const IOPCODE aeIterations[] = {IFITERATION, IFITERATIONP};
	ForAllInstsWithOpcodes(psState, 2, aeIterations, ExpandDivergentlyIndexedIteration, &sCtx);
	static const IOPCODE aeExplicitLODSamples[] = {ISMPBIAS, ISMPLOD};
	ForAllInstsWithOpcodes(psState, 2, aeExplicitLODSamples, MoveDivergentLODToData, &sCtx);

	// Removing branches and expanding iterations can change the flow graph. GetUniformTargetBlock
	// and LiftIteration depend on the dominator tree, so functions marked as changed are
	// recomputed before either runs.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		if (psCfg->bDominatorsChanged) {
			CalcDominators(psState, psCfg);
		}
	}
	for (const GRADIENT_OPCODE &sRow : g_asGradientOpcodes) {
		ForAllInstsWithOpcode(psState, sRow.eOpcode, LiftGradientIterations, &sCtx);
	}
	static const IOPCODE aeDepthStencilReads[] = {IISP_READ_STENCIL, IISP_READ_DEPTH};
	ForAllInstsWithOpcodes(psState, 2, aeDepthStencilReads, HoistDepthStencilRead, &sCtx);
	// The lift map holds pointers to instructions, and it goes before the later rewrites and
	// eliminations change them.
	FreeLiftMaps(psState, &sCtx);

	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY) {
		CheckDivergentEmits(psState);
	}
	for (const FLAT_ACCESS_DESC &sDesc : g_asFlatAccessDescs) {
		ForAllInstsWithOpcode(psState, sDesc.eFlatOpcode, SplitDivergentFlatAccessCallback, &sCtx);
	}
	ForAllInstsWithOpcode(psState, IEMIT163, LoopDivergentVertexOutputWrite, &sCtx);
	// Expansion can leave repeated computations behind; this cleanup is skipped at optimisation
	// level 0.
	if (sCtx.bIterationExpanded && psState->uOptimisationLevel != 0) {
		EliminateCommonSubexpressions(psState);
		SimplifyArithmetic(psState);
	}

	ClearVecArrayUniformFlags(psState);
	ForAllInstsWithOpcodes(psState, 2, aeIterations, CopyIterationIndexToUniform, &sCtx);
	// First-valid selections with a uniform source have become moves by now, so the ones found
	// here need a real selection.
	static const IOPCODE aeSelections[] = {ISELECT_FIRST_VALID, IBROADCAST, IBROADCAST_SAFE};
	ForAllInstsWithOpcodes(psState, 3, aeSelections, SelectIntoUniformTemp, &sCtx);
}
