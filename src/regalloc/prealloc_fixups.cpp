/*
 * Rewrites instructions whose operands make demands that a plain assignment of registers would not
 * meet, and replaces PHIs with moves. RunPreAllocationFixups runs the fixes in a set order, and
 * most of them work alike: a new register takes the operand's place, a move before the instruction
 * brings the value in and a move after it takes the result out. Dot products are instead expanded
 * into chains of multiply-adds that share one pair of accumulators across the program. PHIs take
 * two full passes, because the moves that replace them are only correct once the PHIs have
 * registers of their own.
 */
#include "regalloc/prealloc_fixups.h"

#include "base/pool_alloc.h"
#include "cfg/cleanup.h"
#include "cfg/walk.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/arg_precolour.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/hw_moves.h"
#include "ir/hw_forms.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_reg_groups.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/vreg.h"

// Accepts null, so the result of a move helper can be tested directly. Callers set live byte masks
// on a plain IMOV only, not on whatever other instruction a helper may give back.
static ZEL_BOOL IsMove(const INST *psInst)
{
	return psInst != nullptr && psInst->eOpcode == IMOV ? ZEL_TRUE : ZEL_FALSE;
}

// Puts one new temporary into both operands, so they agree whatever register it is given. For
// example d = op(s) becomes t = s, t = op(t), d = t.
void RegAlloc_TieDestToSource(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(uDestIdx < psInst->uDestCount && uArg < GetArgumentCount(psInst));
	CODEBLOCK *psBlock = psInst->psBlock;
	// The operands are copied by value and the masks are read now, because the two Set calls below
	// overwrite both slots.
	const ARG sOldDest = psInst->asDest[uDestIdx];
	const ARG sOldSrc = psInst->asArg[uArg];
	const ZEL_UINT32 uReadBytes = GetLiveChansInArg(psState, psInst, uArg);
	const ZEL_UINT32 uDestBytes = GetLiveBytesInDest(psState, psInst, uDestIdx);
	const ARG sNew = MakeNewTempArg(psState);
	SetDestFromArg(psState, psInst, uDestIdx, &sNew);
	SetSrcFromArg(psState, psInst, uArg, &sNew);

	// Inserting before the next instruction places the copy out directly behind this one.
	INST *psOut = EmitInst1Src(psState, psBlock, psInst, GetNextInst(psInst), IMOV, &sOldDest, &sNew);
	SetLiveBytesInDest(psState, psOut, 0, uDestBytes);
	// An old value is what the destination keeps where the instruction does not write it. It has
	// to reach the final destination through one of the copies.
	const ARG *psOldValue = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDestIdx] : nullptr;
	if (psOldValue != nullptr) {
		if (EqualArgs(psOldValue, &sOldSrc)) {
			// The kept bytes and the read bytes come from one value: a single copy in serves both.
			SetPartialDest(psState, psInst, uDestIdx, &sNew);
			INST *psIn = EmitMoveFromSrc(psState, psBlock, psInst, psInst, &sNew, &sOldSrc);
			if (IsMove(psIn)) {
				// The one copy in must carry the bytes the source reads and the bytes the
				// destination keeps: masks 0x3 and 0xC give 0xF.
				SetLiveBytesInDest(psState, psIn, 0, uReadBytes | uDestBytes);
			}
			return;
		}
		// With a different old value the copy out takes over both the old value and the predicate,
		// so the final destination still keeps its former contents when the predicate is false.
		MovePartialDest(psState, psOut, 0, psInst, uDestIdx);
		CopyPredicate(psState, psOut, psInst);
	}
	INST *psIn = EmitMoveFromSrc(psState, psBlock, psInst, psInst, &sNew, &sOldSrc);
	if (IsMove(psIn)) {
		SetLiveBytesInDest(psState, psIn, 0, uReadBytes);
	}
}

// An F16 result with a used mask-destination source has to share that source's register. With
// another format, or with the slot unused, the instruction stays as it is.
void RegAlloc_FixFop(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	ZOR_ASSERT_TEXT(psInst->eOpcode == IFOP, "psInst->eOpcode == IFOP");
	if (psInst->u.psFOP->eDestFormat == FLOAT_FMT_F16 &&
	    psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
		RegAlloc_TieDestToSource(psState, psInst, 0, FOP_MASKDEST_SOURCE_IDX);
	}
}

// Source 0, when used, must be in the register of destination 0. An unused one leaves nothing to
// tie.
void RegAlloc_FixPackF16F32(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	ZOR_ASSERT_TEXT(psInst->eOpcode == IPCKF16F32, "psInst->eOpcode == IPCKF16F32");
	if (psInst->asArg[0].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
		RegAlloc_TieDestToSource(psState, psInst, 0, 0);
	}
}

// With bSrc1InPlace set, source 1 and destination 1 must be one register. The tie asserts that
// both operands exist.
void RegAlloc_FixIndexedRW(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	ZOR_ASSERT_TEXT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW,
	                "g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_IDXRW");
	if (psInst->u.psIdxRW->bSrc1InPlace != 0) {
		RegAlloc_TieDestToSource(psState, psInst, 1, 1);
	}
}

/* The dot-product intrinsic. */

// Sources: 0 the index into local memory, 1 and 2 the addends, then the N
// components of A, then B interleaved two per component.
#define DOT_INTRIN_INDEX_ARG 0U
#define DOT_INTRIN_ADDEND_ARG 1U
#define DOT_INTRIN_ARG_A_START 3U
// Two dot products are computed side by side. They share the A components, but each has its own
// addend, its own half of B and its own destination.
#define DOT_INTRIN_NUM_PRODUCTS 2U
// Components taken together: one IMOVHW loads their B values.
#define DOT_INTRIN_CHUNK 2U

// Two temporaries bound to internal registers 0 and 1 for the whole
// compile: the fused multiply-adds chain through them.
static void MakeDotAccumulators(ZOR_STATE *psState, DOT_INTRIN_ACCUMULATORS *psAcc)
{
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_INTERNAL, 0, DOT_INTRIN_NUM_PRODUCTS);
	// The binding pairs virtual temporaries with registers of the internal bank.
	psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
	// No channel is read at the end: the binding only fixes the registers.
	psFixedReg->puChanMasks = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, sizeof(ZEL_UINT32)));
	psFixedReg->puChanMasks[0] = 0;
	for (ZEL_UINT32 uAcc = 0; uAcc < DOT_INTRIN_NUM_PRODUCTS; uAcc++) {
		psAcc->asAcc[uAcc] = MakeNewTempArg(psState);
		psFixedReg->auVRegNum[uAcc] = psAcc->asAcc[uAcc].uNumber;
		// Enters the binding in the temporary's use-def chain, which must match the number just
		// stored in auVRegNum.
		UseDefSetFixedRegUse(psState, psFixedReg, uAcc);
	}
}

// B values read from local memory come into new temporaries, one IMOVHW a chunk.
static void LoadDotChunkFromLocalMemory(ZOR_STATE *psState, INST *psDot, ARG *asB, ZEL_UINT32 uCount,
                                        ZEL_BOOL bUniform)
{
	const ARG *psIndex = &psDot->asArg[DOT_INTRIN_INDEX_ARG];
	// Without an index the load's index slot is marked unused and its index type is set to none,
	// so the two settings must change together.
	const ZEL_BOOL bIndexed = psIndex->uType != ZOR_REGTYPE_UNUSEDSOURCE ? ZEL_TRUE : ZEL_FALSE;
	INST *psLoad = AllocateInst(psState, psDot);
	SetOpcodeAndDestCount(psState, psLoad, IMOVHW, uCount);
	SetArgumentCount(psState, psLoad, MOVHW_DATA_START_ARGINDEX + uCount);
	SetSrc(psState, psLoad, MOVHW_CONV_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, 0);
	if (bIndexed) {
		SetSrcFromArg(psState, psLoad, MOVHW_INDEX_ARGINDEX, psIndex);
	} else {
		SetSrcUnused(psState, psLoad, MOVHW_INDEX_ARGINDEX);
	}
	SetSrc(psState, psLoad, MOVHW_UNUSED_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, uCount);
	psLoad->u.psMovHw->uBurstCount = uCount;
	psLoad->u.psMovHw->eIndexType = bIndexed ? MOVHW_INDEX_SRC : MOVHW_INDEX_NONE;
	// Room for a full chunk: 2 components times 2 products, so uCount must not exceed 4.
	ARG asLoaded[DOT_INTRIN_CHUNK * DOT_INTRIN_NUM_PRODUCTS];
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		// The load has to read the original operand before asB is switched to the new temporary,
		// which is what the multiply-adds will read.
		SetSrcFromArg(psState, psLoad, MOVHW_DATA_START_ARGINDEX + uReg, &asB[uReg]);
		asLoaded[uReg] = MakeNewTempArg(psState);
		if (bUniform) {
			MarkUniformRegister(&asLoaded[uReg]);
			SetRegisterSlotValid(&asLoaded[uReg], ZEL_TRUE);
		}
		SetDestFromArg(psState, psLoad, uReg, &asLoaded[uReg]);
		asB[uReg] = asLoaded[uReg];
	}
	InsertInstBefore(psState, psDot->psBlock, psLoad, psDot);
	// One load writes all these temporaries, so they must be given consecutive registers.
	MakeArgsConsecutive(psState, asLoaded, uCount, REG_GROUP_PRI_MANDATORY, 0);
}

// Expands the instruction in front of itself and then deletes it. With two components and both
// products this gives acc0 = a0 * b0 + addend0, acc1 = a0 * b1 + addend1, dest0 = a1 * b2 + acc0
// and dest1 = a1 * b3 + acc1.
void RegAlloc_FixDotIntrinsic(ZOR_STATE *psState, INST *psInst, void *pvAccumulators)
{
	ZOR_ASSERT_TEXT(psInst->eOpcode == IDOT_INTRIN, "psDotInst->eOpcode == IDOT_INTRIN");
	DOT_INTRIN_ACCUMULATORS *psAcc = static_cast<DOT_INTRIN_ACCUMULATORS *>(pvAccumulators);
	const ZEL_UINT32 uCount = psInst->u.psDot_Intrin->uCount;
	ZOR_ASSERT(uCount != ZOR_UNDEF);
	if (uCount == 0) {
		// A caller's dot product of no components: each result is its addend.
		for (ZEL_UINT32 uProduct = 0; uProduct < DOT_INTRIN_NUM_PRODUCTS; uProduct++) {
			INST *psMove = AllocateInst(psState, psInst);
			SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
			SetSrcFromArg(psState, psMove, 0, &psInst->asArg[DOT_INTRIN_ADDEND_ARG + uProduct]);
			InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
			MoveDest(psState, psMove, 0, psInst, uProduct);
		}
		// Debug data hangs on the instruction, so it is released while the instruction still
		// exists.
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
		return;
	}
	// With 3 components A takes sources 3 to 5 and B sources 6 to 11, so the instruction must have
	// 3 + 3 + 6 = 12 sources.
	const ZEL_UINT32 uBStart = DOT_INTRIN_ARG_A_START + uCount;
	// The sum is made in 64 bits so that a very large count cannot wrap round and match the
	// argument count by accident.
	ZOR_ASSERT(static_cast<ZEL_UINT64>(uBStart) + static_cast<ZEL_UINT64>(uCount) * DOT_INTRIN_NUM_PRODUCTS ==
	           GetArgumentCount(psInst));
	// The dummy type means no accumulators exist yet. The first dot product that has components
	// makes them and later ones reuse the same pair.
	if (psAcc->asAcc[0].uType == ZOR_REGTYPE_DUMMY) {
		MakeDotAccumulators(psState, psAcc);
	}
	const ARG *psIndex = &psInst->asArg[DOT_INTRIN_INDEX_ARG];
	// The first B operand decides for the whole of B whether loads are needed.
	const ZEL_BOOL bBIsLM =
	    GetArgPrecolouredRegister(psState, &psInst->asArg[uBStart], nullptr) == ZOR_REGTYPE_LOCAL_MEM ? ZEL_TRUE
	                                                                                                 : ZEL_FALSE;
	ZOR_ASSERT_TEXT(psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE || bBIsLM,
	                "psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE || bBIsLM");
	const ZEL_BOOL bOneKernel = (psState->uCompilerFlags & TV_ONEKERNELPERTASK) != 0 ? ZEL_TRUE : ZEL_FALSE;
	// The loaded values count as uniform only with one kernel per task, and then only if the index
	// is absent or itself uniform.
	const ZEL_BOOL bUniform = bOneKernel && (psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE || IsUniformRegister(psIndex))
	                              ? ZEL_TRUE
	                              : ZEL_FALSE;
	CODEBLOCK *psBlock = psInst->psBlock;
	for (ZEL_UINT32 uFirst = 0; uFirst < uCount; uFirst += DOT_INTRIN_CHUNK) {
		// The last chunk may be short: 3 components give chunks of 2 and 1, with 4 and 2 values of
		// B.
		const ZEL_UINT32 uComponents = uCount - uFirst < DOT_INTRIN_CHUNK ? uCount - uFirst : DOT_INTRIN_CHUNK;
		const ZEL_UINT32 uBCount = uComponents * DOT_INTRIN_NUM_PRODUCTS;
		ARG asB[DOT_INTRIN_CHUNK * DOT_INTRIN_NUM_PRODUCTS];
		for (ZEL_UINT32 uB = 0; uB < uBCount; uB++) {
			// B is copied to a local array because the load replaces its entries with temporaries,
			// while the dot product's own operands stay as they are.
			asB[uB] = psInst->asArg[uBStart + uFirst * DOT_INTRIN_NUM_PRODUCTS + uB];
		}
		if (bBIsLM) {
			LoadDotChunkFromLocalMemory(psState, psInst, asB, uBCount, bUniform);
		}
		for (ZEL_UINT32 uComponent = uFirst; uComponent < uFirst + uComponents; uComponent++) {
			for (ZEL_UINT32 uProduct = 0; uProduct < DOT_INTRIN_NUM_PRODUCTS; uProduct++) {
				INST *psFmad = AllocateInst(psState, psInst);
				SetOpcodeAndDestCount(psState, psFmad, IFOP, 1);
				FOP_PARAMS *psFop = psFmad->u.psFOP;
				psFop->eOp = FOP_OP_FMAD;
				psFop->eDestFormat = FLOAT_FMT_F32;
				psFop->eTestOp1 = ISA_FOP_TST_OP1_TST;
				// Every source from 2 up starts as unused; source 2 then receives the value to
				// add.
				for (ZEL_UINT32 uArg = 2; uArg < GetArgumentCount(psFmad); uArg++) {
					SetSrcUnused(psState, psFmad, uArg);
				}
				SetSrcFromArg(psState, psFmad, 0, &psInst->asArg[DOT_INTRIN_ARG_A_START + uComponent]);
				SetSrcFromArg(psState, psFmad, 1, &asB[(uComponent - uFirst) * DOT_INTRIN_NUM_PRODUCTS + uProduct]);
				// The chain starts from the caller's addend and afterwards continues from the
				// accumulator written by the previous component.
				SetSrcFromArg(psState, psFmad, 2,
				              uComponent == 0 ? &psInst->asArg[DOT_INTRIN_ADDEND_ARG + uProduct] : &psAcc->asAcc[uProduct]);
				InsertInstBefore(psState, psBlock, psFmad, psInst);
				// The last component writes the dot product's real destination, so with a single
				// component the accumulators are not written at all.
				if (uComponent + 1 < uCount) {
					SetDestFromArg(psState, psFmad, 0, &psAcc->asAcc[uProduct]);
				} else {
					MoveDest(psState, psFmad, 0, psInst, uProduct);
				}
			}
		}
	}
	DwarfFreeInstDbgData(psState, psInst);
	RemoveAndFreeInst(psState, psInst);
}

/* Destination groups of iteration runs. */

void RegAlloc_FixDestGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const INST_REG_GROUP *psGroup,
                           void *pvRange)
{
	// Callback for one destination group of one instruction. If an old value is in another
	// register than its destination, the group moves to new registers: old values are copied in
	// before the run, results are copied out after it, and the instruction then updates the new
	// registers in place.
	ZOR_ASSERT_TEXT(bDest, "bDest");
	const DEST_GROUP_RANGE *psRange = static_cast<const DEST_GROUP_RANGE *>(pvRange);
	const ZEL_UINT32 uStart = psGroup->uStart;
	const ZEL_UINT32 uCount = psGroup->uCount;
	ZOR_ASSERT(uStart + uCount <= psInst->uDestCount);
	ZEL_BOOL bAllUnused = ZEL_TRUE;
	ZEL_BOOL bForeignOld = ZEL_FALSE;
	for (ZEL_UINT32 uIdx = uStart; uIdx < uStart + uCount; uIdx++) {
		bAllUnused = bAllUnused && psInst->asDest[uIdx].uType == ZOR_REGTYPE_UNUSEDDEST ? ZEL_TRUE : ZEL_FALSE;
		const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uIdx] : nullptr;
		// An old value in the destination's own register needs no copy; any other one makes the
		// whole group move.
		if (psOld != nullptr && !EqualArgs(psOld, &psInst->asDest[uIdx])) {
			bForeignOld = ZEL_TRUE;
		}
	}
	// Nothing reads a group that is entirely unused, so the old values can be dropped, and with
	// them their demand on registers.
	if (bAllUnused) {
		for (ZEL_UINT32 uIdx = uStart; uIdx < uStart + uCount; uIdx++) {
			SetPartialDest(psState, psInst, uIdx, nullptr);
		}
		return;
	}
	if (!bForeignOld) {
		return;
	}
	ZOR_ASSERT_TEXT(psInst->eOpcode != IIDXSTORE, "psInst->eOpcode != IIDXSTORE");
	ZOR_ASSERT_TEXT(psInst->eOpcode != ILMWRITE, "psInst->eOpcode != ILMWRITE");
	ZOR_ASSERT_TEXT(!(psInst->eOpcode == IMOVHW && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_DST),
	                "!(psInst->eOpcode == IMOVHW && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_DST)");
	ZOR_ASSERT_TEXT(uCount <= ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH,
	                "uGroupCount <= ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH");
	CODEBLOCK *psBlock = psInst->psBlock;
	const ZEL_BOOL bNoGroups = GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS);
	ARG asRepl[ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH];
	ZEL_UINT32 auOldBytes[ZOR_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH];
	// New registers and masks are collected for the whole group first, since the next loop
	// overwrites the destinations.
	for (ZEL_UINT32 uJ = 0; uJ < uCount; uJ++) {
		const ZEL_UINT32 uIdx = uStart + uJ;
		auOldBytes[uJ] = GetLiveChansInOldDest(psState, psInst, uIdx);
		if (psInst->asDest[uIdx].uType == ZOR_REGTYPE_PREDICATE) {
			asRepl[uJ] = MakeNewPredicateArg(psState);
			const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uIdx] : nullptr;
			ZOR_ASSERT_TEXT(psOld == nullptr || psOld->uType == ZOR_REGTYPE_PREDICATE ||
			                    psOld->uType == ZOR_REGTYPE_IMMEDIATE,
			                "psOldDest->uType == ZOR_REGTYPE_PREDICATE || psOldDest->uType == ZOR_REGTYPE_IMMEDIATE");
		} else {
			MakeNewTempArgLike(psState, &psInst->asDest[uIdx], &asRepl[uJ]);
		}
	}
	for (ZEL_UINT32 uJ = 0; uJ < uCount; uJ++) {
		const ARG sFormer = psInst->asDest[uStart + uJ];
		SetDestFromArg(psState, psInst, uStart + uJ, &asRepl[uJ]);
		// Copies out go behind the whole run, not behind this instruction, so that the members of
		// the run stay together.
		INST *psMove = EmitMoveToDest(psState, psBlock, psInst, psRange->psRangeEnd, &sFormer, &asRepl[uJ]);
		if (IsMove(psMove)) {
			SetLiveBytesInDest(psState, psMove, 0, auOldBytes[uJ]);
			SetInstFlag(psMove, INST_NO_DEST_REG_GROUPS, bNoGroups);
		}
	}
	for (ZEL_UINT32 uJ = 0; uJ < uCount; uJ++) {
		const ZEL_UINT32 uIdx = uStart + uJ;
		const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uIdx] : nullptr;
		INST *psMove;
		// Without an old value the new register still needs a definition ahead of the instruction
		// that partly writes it. IUNINIT gives it one without copying anything.
		if (psOld == nullptr) {
			psMove = EmitInst0Src(psState, psBlock, psInst, psInst, IUNINIT, &asRepl[uJ]);
		} else {
			// Copied by value, because SetPartialDest below replaces the operand psOld points to.
			const ARG sOld = *psOld;
			// Reading the old value as early as the start of the run is correct only because
			// RunWritesOldValue kept out members whose old value an earlier member writes.
			psMove = EmitMoveFromSrc(psState, psBlock, psInst, psRange->psRangeStart, &asRepl[uJ], &sOld);
		}
		SetPartialDest(psState, psInst, uIdx, &asRepl[uJ]);
		if (IsMove(psMove)) {
			SetLiveBytesInDest(psState, psMove, 0, auOldBytes[uJ]);
			SetInstFlag(psMove, INST_NO_DEST_REG_GROUPS, bNoGroups);
		}
	}
	// The new registers are in no group yet, so the demand for consecutive numbers has to be
	// stated again for them.
	if (uCount > 1) {
		MakeArgsConsecutive(psState, &psInst->asDest[uStart], uCount, REG_GROUP_PRI_MANDATORY, 0);
	}
}

// A single iteration instruction whose one destination is a grouped temporary.
static REGISTER_GROUP *IterationDestGroup(ZOR_STATE *psState, const INST *psInst)
{
	// Null means that the instruction can neither start nor extend a run; RegAlloc_GroupBlockDests
	// then handles it by itself.
	if (g_psInstDesc[psInst->eOpcode].eType != ZOR_INST_TYPE_ITERATION || psInst->uDestCount != 1 ||
	    psInst->asDest[0].uType != ZOR_REGTYPE_TEMP) {
		return nullptr;
	}
	return FindRegisterGroup(psState, psInst->asDest[0].uNumber);
}

// Tests the instructions from psStart up to, but not including, psEnd. A write found there ends
// the run, as a copy made in front of the run would read the value too early.
static ZEL_BOOL RunWritesOldValue(ZOR_STATE *psState, INST *psStart, INST *psEnd, const INST *psInst)
{
	const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[0] : nullptr;
	if (psOld == nullptr) {
		return ZEL_FALSE;
	}
	REG_ACCESS sAccess;
	InitPlainRegAccess(psOld, &sAccess);
	for (INST *psRun = psStart; psRun != psEnd; psRun = GetNextInst(psRun)) {
		if (InstWritesRegAccess(psState, psRun, &sAccess)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Cuts the block into runs and fixes the destination groups of each. A run is one instruction, or
// several neighbouring iterations whose destinations follow one another in a register group.
void RegAlloc_GroupBlockDests(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUnused)
{
	(void)pvUnused;
	INST *psStart = GetFirstInst(psBlock);
	while (psStart != nullptr) {
		INST *psEnd = GetNextInst(psStart);
		REGISTER_GROUP *psLastGroup = IterationDestGroup(psState, psStart);
		if (psLastGroup != nullptr) {
			INST *psLast = psStart;
			while (psEnd != nullptr) {
				REGISTER_GROUP *psGroup = IterationDestGroup(psState, psEnd);
				// The destination must be the very next member of the group: with members r0, r1,
				// r2 a run that ends in r0 accepts r1 but not r2.
				if (psGroup == nullptr || RunWritesOldValue(psState, psStart, psEnd, psEnd) ||
				    !CanCombineIterations(psState, psLast, psEnd) || psLastGroup->psNext != psGroup) {
					break;
				}
				psLast = psEnd;
				psLastGroup = psGroup;
				psEnd = GetNextInst(psEnd);
			}
		}
		DEST_GROUP_RANGE sRange = {psStart, psEnd};
		// The fixes insert before psRangeStart and psRangeEnd only, so the run's members stay in place.
		for (INST *psInst = psStart; psInst != psEnd;) {
			// Read before the fix, which may insert moves directly behind this instruction.
			INST *psNext = GetNextInst(psInst);
			ForEachDestRegGroup(psState, psInst, RegAlloc_FixDestGroup, &sRange);
			psInst = psNext;
		}
		// Going on from psEnd leaves out the moves just inserted in front of it.
		psStart = psEnd;
	}
}

/* Leaving SSA form. */

// The block that receives the moves for PHI argument uPred: the predecessor,
// or a new block on the edge when the predecessor has other successors.
static CODEBLOCK *PhiMoveBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPred)
{
	CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
	// A move at the end of a predecessor with several successors would also run on paths that do
	// not lead to this PHI.
	if (psPred->uNumSuccs > 1) {
		psPred = SplitPredEdge(psState, psBlock, uPred);
	}
	return psPred;
}

static ARG NewRegisterLike(ZOR_STATE *psState, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_PREDICATE) {
		return MakeNewPredicateArg(psState);
	}
	ARG sNew;
	MakeNewTempArgLike(psState, psArg, &sNew);
	return sNew;
}

// Separates the PHI from the registers around it: every register argument is first copied to a new
// one in its predecessor, and the result goes through a new one too. With two PHIs that swap x and
// y, both old values are thus saved before either x or y is written.
void RegAlloc_LowerPhiToCopies(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	CODEBLOCK *psBlock = psInst->psBlock;
	ZOR_ASSERT_TEXT(GetArgumentCount(psInst) == psBlock->uNumPreds,
	                "GetArgumentCount(psPHIInst) == psPHIBlock->uNumPreds");
	const ARG sDest = psInst->asDest[0];
	ZOR_ASSERT_TEXT(sDest.uType == ZOR_REGTYPE_TEMP || sDest.uType == ZOR_REGTYPE_PREDICATE ||
	                    sDest.uType == ZOR_REGTYPE_SHARED,
	                "psPHIDest->uType == ZOR_REGTYPE_TEMP || psPHIDest->uType == ZOR_REGTYPE_PREDICATE || "
	                "psPHIDest->uType == ZOR_REGTYPE_SHARED");
	const ZEL_UINT32 uLiveBytes = GetLiveBytesInDest(psState, psInst, 0);
	const ARG sNewDest = NewRegisterLike(psState, &sDest);
	// PHIs read their arguments in parallel, so the move after all of them is the same as directly after this one.
	INST *psMove = CreateMoveInst(psState, &sDest, &sNewDest, psInst);
	InsertInstBefore(psState, psBlock, psMove, GetFirstInst(psBlock));
	if (IsMove(psMove)) {
		SetLiveBytesInDest(psState, psMove, 0, uLiveBytes);
	}
	SetDestFromArg(psState, psInst, 0, &sNewDest);
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		const ARG sArg = psInst->asArg[uArg];
		// Other operand kinds stay on the PHI, and RegAlloc_ReplacePhiWithMoves turns them into
		// moves directly.
		if (sArg.uType != ZOR_REGTYPE_TEMP && sArg.uType != ZOR_REGTYPE_PREDICATE) {
			continue;
		}
		CODEBLOCK *psPred = PhiMoveBlock(psState, psBlock, uArg);
		const ARG sNew = NewRegisterLike(psState, &sArg);
		INST *psCopy = EmitMoveFromSrc(psState, psPred, psInst, nullptr, &sNew, &sArg);
		if (IsMove(psCopy)) {
			SetLiveBytesInDest(psState, psCopy, 0, uLiveBytes);
		}
		SetSrcFromArg(psState, psInst, uArg, &sNew);
	}
}

// Writes the destination at the end of every predecessor and deletes the PHI, so one register now
// has several definitions. RegAlloc_LowerPhiToCopies must have handled all PHIs before this runs
// on the first one.
void RegAlloc_ReplacePhiWithMoves(ZOR_STATE *psState, INST *psInst, void *pvUnused)
{
	(void)pvUnused;
	CODEBLOCK *psBlock = psInst->psBlock;
	ZOR_ASSERT_TEXT(GetArgumentCount(psInst) == psBlock->uNumPreds,
	                "GetArgumentCount(psPHIInst) == psPHIBlock->uNumPreds");
	const ARG sDest = psInst->asDest[0];
	ZOR_ASSERT_TEXT(sDest.uType == ZOR_REGTYPE_TEMP || sDest.uType == ZOR_REGTYPE_PREDICATE,
	                "psPHIDest->uType == ZOR_REGTYPE_TEMP || psPHIDest->uType == ZOR_REGTYPE_PREDICATE");
	const ZEL_UINT32 uLiveBytes = GetLiveBytesInDest(psState, psInst, 0);
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		CODEBLOCK *psPred = PhiMoveBlock(psState, psBlock, uArg);
		const ARG sArg = psInst->asArg[uArg];
		INST *psMove;
		// A path that brings no value still gets a definition of the destination, but no move.
		if (sArg.uType == ZOR_REGTYPE_UNINITIALIZED) {
			psMove = EmitInst0Src(psState, psPred, psInst, nullptr, IUNINIT, &sDest);
		} else {
			psMove = EmitMoveFromSrc(psState, psPred, psInst, nullptr, &sDest, &sArg);
		}
		// Every move needs the debug data, so it is copied here and only released after the loop.
		DwarfCopyDestDbgData(psState, psMove, 0, psInst, 0);
		if (IsMove(psMove)) {
			SetLiveBytesInDest(psState, psMove, 0, uLiveBytes);
		}
	}
	DwarfFreeInstDbgData(psState, psInst);
	RemoveAndFreeInst(psState, psInst);
}

void RunPreAllocationFixups(ZOR_STATE *psState)
{
	ForAllInstsWithOpcode(psState, IFOP, RegAlloc_FixFop, nullptr);
	ForAllInstsWithOpcode(psState, IPCKF16F32, RegAlloc_FixPackF16F32, nullptr);
	DOT_INTRIN_ACCUMULATORS sAccumulators = {};
	// The dummy type tells RegAlloc_FixDotIntrinsic that the accumulators are still to be made.
	sAccumulators.asAcc[0].uType = ZOR_REGTYPE_DUMMY;
	sAccumulators.asAcc[1].uType = ZOR_REGTYPE_DUMMY;
	ForAllInstsWithOpcode(psState, IDOT_INTRIN, RegAlloc_FixDotIntrinsic, &sAccumulators);
	DoOnAllFuncs(psState, nullptr, RegAlloc_GroupBlockDests, ZEL_FALSE, nullptr);
	ForAllInstsWithOpcode(psState, IIDXLOAD, RegAlloc_FixIndexedRW, nullptr);
	ForAllInstsWithOpcode(psState, IIDXSTORE, RegAlloc_FixIndexedRW, nullptr);
	ForAllInstsWithOpcode(psState, IMOVLOAD, RegAlloc_FixIndexedRW, nullptr);
	// All PHIs must have their own registers before the first one is replaced; with both steps in
	// one pass, a move could overwrite a value that a later PHI still has to read.
	ForAllInstsWithOpcode(psState, IPHI, RegAlloc_LowerPhiToCopies, nullptr);
	ForAllInstsWithOpcode(psState, IPHI, RegAlloc_ReplacePhiWithMoves, nullptr);
}
